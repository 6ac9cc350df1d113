/*
 * Builds a B*-tree index bottom-up from records arriving in any order, by external merge sort. The
 * bulk builder's InsertKey fills scratch blocks with key slots, and each block is sorted when it
 * is finished. Finalize, which may run once and after the last insert, chains blocks with disjoint
 * key ranges into runs, merges runs until at most two are left, and streams the last merge into
 * TzdTreeBuilder, which fills leaves left to right and passes separators up. Containers link
 * themselves into the builder's list at bsibbCurrentContainer, and only the head of that list is
 * being filled.
 */
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree_Bulk.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "engine/base/zdllUtils.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"

namespace {

constexpr char16_t kUnit[] = u"zdseIndexEngineStaticKeyBstarTree";
// The size of a scratch block.
constexpr uint32_t kContainerBytes = 4194304;
// Pending ranges of the in-place sort: the larger part waits, the smaller is
// sorted next, so the stack never holds more than log2(slots) ranges.
constexpr int32_t kSortStackSize = 32;
// Ranges of more than this many slots take the median of three as pivot.
constexpr int32_t kMedianOfThreeAbove = 15;

}  // namespace

// ---------------------------------------------------------------------------
// TzdBulkTreePlan

uint16_t TzdBulkTreePlan::LeafFill(uint16_t aMaxLeafKeys) {
  // 80 % of the slots, at least one free and at least half plus one used
  // (when 80 % is below half).
  uint32_t fill = aMaxLeafKeys * 4u / 5u;
  if (fill >= aMaxLeafKeys) fill = aMaxLeafKeys - 1u;
  if (fill < aMaxLeafKeys / 2u) fill = aMaxLeafKeys / 2u + 1u;
  return static_cast<uint16_t>(fill);
}

// Takes 80 % rounded down, so 101 slots give 80 keys. A result equal to half is raised too, unlike
// in LeafFill: for 2 slots 80 % gives 1, which becomes 2.
uint16_t TzdBulkTreePlan::InternalFill(uint16_t aMaxInternalKeys) {
  uint32_t fill = aMaxInternalKeys * 4u / 5u;
  if (fill >= aMaxInternalKeys) fill = aMaxInternalKeys - 1u;
  if (fill <= aMaxInternalKeys / 2u) fill = aMaxInternalKeys / 2u + 1u;
  return static_cast<uint16_t>(fill);
}

// Fixes the shape of the whole tree before the first node is written. A fill of 0 internal keys
// must be refused, because the loop below would then get as many nodes as children and never end.
TzdBulkTreePlan::TzdBulkTreePlan(uint32_t aTotalKeys, uint16_t aLeafFill, uint16_t aInternalFill)
    : TotalKeys(aTotalKeys), LeafFillKeys(aLeafFill), InternalFillKeys(aInternalFill) {
  zdAssert(aTotalKeys > 0 && aLeafFill > 0 && aInternalFill > 0, kUnit);
  // Rounds up, in 64 bits so that the sum cannot overflow: 1000 keys at 80 per leaf give 1079 / 80
  // = 13 leaves.
  LeafNodes = static_cast<uint32_t>((static_cast<uint64_t>(aTotalKeys) + aLeafFill - 1) / aLeafFill);
  // Each level gets as few nodes as hold its children at k + 1 per node;
  // the level above has one child per node of this one.
  uint32_t children = LeafNodes;
  while (children > 1) {
    const uint32_t nodes =
        static_cast<uint32_t>((static_cast<uint64_t>(children) + aInternalFill) / (aInternalFill + 1u));
    // A node with k keys has k + 1 children, so a level holds one key less per node than it has
    // children. With 13 leaves and 4 keys per node the first level gets 17 / 5 = 3 nodes with 10
    // keys, the next 7 / 5 = 1 node with 2 keys, and the loop ends at that root. A single leaf
    // gives no levels at all.
    Levels.push_back(TLevel{nodes, children - nodes});
    children = nodes;
  }
}

// ---------------------------------------------------------------------------
// TzdKeyContainer

TzdKeyContainer::TzdKeyContainer(TzdStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer) : kcBulkIndexer(aBulkIndexer) {
  zdAssert(aBulkIndexer != nullptr, kUnit);
  TzdKeyContainer* head = aBulkIndexer->bsibbCurrentContainer;
  // The previous head must have been finished, that is sorted, unlocked and with its first key
  // saved, before another container may go on top of it.
  zdAssert(head == nullptr || (!head->IsLocked() && head->kcFirstKey != nullptr), kUnit);
  TzdBufferManager* bm = aBulkIndexer->bsibbBufferManager;
  // The capacity test in IsFull comes from kContainerBytes, so the block asked for here must be at
  // least that large, or keys would be written past its end.
  kcScratchHandle = bm->CreateScratchBlock(zdbs4M);
  try {
    kcScratchPointer = static_cast<uint8_t*>(bm->LockScratchBlock(kcScratchHandle));
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the block has to be
    // freed here.
    bm->FreeScratchBlock(kcScratchHandle);
    throw;
  }
  kcCurrentPointer = kcScratchPointer;
  // Linking comes after every step that can fail, so a failed construction leaves the list as it
  // was. From here on the builder's list owns the container.
  kcNext = head;
  aBulkIndexer->bsibbCurrentContainer = this;
  ++aBulkIndexer->bsibbContainerCount;
}

TzdKeyContainer::~TzdKeyContainer() {
  TzdBufferManager* bm = kcBulkIndexer->bsibbBufferManager;
  try {
    // The block is still locked when a container is dropped while being filled or merged, as after
    // an error.
    if (kcScratchPointer != nullptr) bm->UnlockScratchBlock(kcScratchHandle, kcScratchPointer);
    if (kcScratchHandle.sbhScratchBlock != nullptr) bm->FreeScratchBlock(kcScratchHandle);
  } catch (...) {
    // The handle was checked when the block was made; a refusal here cannot
    // be reported from a destructor.
  }
  zdFreeMem(kcFirstKey);
  zdFreeMem(kcLastKey);
}

bool TzdKeyContainer::IsFull() const { return kcKeyCount >= kcBulkIndexer->bsibbKeysPerContainer; }

// Builds the key directly in the next free slot. Pointer and counts move only on success, so the
// slot of a record without a key, or with an error, is simply written over by the next one. Codes
// other than 0 and 1 go back to the caller.
uint32_t TzdKeyContainer::InsertKey(int64_t aRefNr, const void* aRecord) {
  zdAssert(IsLocked() && !IsFull(), kUnit);
  TzdStaticKeyBstarTreeIndexBulkBuilder& builder = *kcBulkIndexer;
  const uint32_t result = builder.bibbKeyEngine->BuildKey(aRecord, kcCurrentPointer, aRefNr, false);
  if (result == 1) return 0;  // the record has no key in this index
  if (result != 0) return result;
  // The last 8 bytes of a slot hold the reference number. CompareSlots, kcGetRefNr and the tree
  // builder read it from the same place.
  zdStoreLE64(kcCurrentPointer + builder.bsibbKeyLength - 8, static_cast<uint64_t>(aRefNr));
  kcCurrentPointer += builder.bsibbKeyLength;
  ++kcKeyCount;
  ++builder.bsibbTotalKeyCount;
  return 0;
}

// Appends a key that is already in order. The builder's total is left alone, because InsertKey
// counted the key when it first came in; counting again would spoil the tree plan.
void TzdKeyContainer::InsertMergedKey(const void* aKey) {
  if (IsFull()) {
    // Must precede the new container, whose constructor insists on a finished head. A full
    // container is not empty, so Finish does not free this object here.
    Finish();
    NewOfSameClass()->InsertMergedKey(aKey);
    return;
  }
  zdAssert(IsLocked(), kUnit);
  std::memcpy(kcCurrentPointer, aKey, kcBulkIndexer->bsibbKeyLength);
  kcCurrentPointer += kcBulkIndexer->bsibbKeyLength;
  ++kcKeyCount;
}

// The result need not be kept by the caller, since the constructor makes the new container the
// head of the builder's list.
TzdKeyContainer* TzdKeyContainer::NewOfSameClass() const { return zdCreate<TzdKeyContainer>(kcBulkIndexer); }

TzdKeyContainer* TzdPreSortedKeyContainer::NewOfSameClass() const {
  return zdCreate<TzdPreSortedKeyContainer>(kcBulkIndexer);
}

void TzdKeyContainer::Lock() {
  zdAssert(!IsLocked(), kUnit);
  kcScratchPointer = static_cast<uint8_t*>(kcBulkIndexer->bsibbBufferManager->LockScratchBlock(kcScratchHandle));
  // Unlock cleared the write position, so it is worked out again from the key count and the
  // address that this lock returned.
  kcCurrentPointer = kcScratchPointer + static_cast<size_t>(kcKeyCount) * kcBulkIndexer->bsibbKeyLength;
}

void TzdKeyContainer::Unlock() {
  zdAssert(IsLocked(), kUnit);
  // The pointer is cleared before the call, so that if unlocking throws, the destructor does not
  // try to unlock a second time.
  uint8_t* pointer = std::exchange(kcScratchPointer, nullptr);
  kcCurrentPointer = nullptr;
  kcBulkIndexer->bsibbBufferManager->UnlockScratchBlock(kcScratchHandle, pointer);
}

// Closes the head container: sorts it if needed, saves its first and last key and unlocks the
// block. An empty container is deleted instead, so the caller must not touch the object afterwards
// without looking at the builder's list again.
void TzdKeyContainer::Finish() {
  TzdStaticKeyBstarTreeIndexBulkBuilder& builder = *kcBulkIndexer;
  zdAssert(builder.bsibbCurrentContainer == this && IsLocked(), kUnit);
  if (kcKeyCount == 0) {
    // Happens when no record put into this container had a key. It must leave the list before it
    // is freed, or FreeAll would free it again.
    builder.bsibbCurrentContainer = kcNext;
    --builder.bsibbContainerCount;
    kcNext = nullptr;
    Free();
    return;
  }
  const uint32_t length = builder.bsibbKeyLength;
  // Allocated before sorting because Sort uses this buffer as its swap space; the real first key
  // is stored only afterwards.
  if (kcFirstKey == nullptr) kcFirstKey = static_cast<uint8_t*>(zdGetMem(length));
  if (kcLastKey == nullptr) kcLastKey = static_cast<uint8_t*>(zdGetMem(length));
  if (NeedsSort() && kcKeyCount > 1) Sort();
  // These copies let BuildRuns compare whole containers without locking their blocks.
  std::memcpy(kcFirstKey, kcGetKey(0), length);
  std::memcpy(kcLastKey, kcGetKey(kcKeyCount - 1), length);
  Unlock();
}

// The pointer is good only while the block stays locked.
uint8_t* TzdKeyContainer::kcGetKey(int32_t aIndex) const {
  zdAssert(IsLocked() && aIndex >= 0 && aIndex < kcKeyCount, kUnit);
  return kcScratchPointer + static_cast<size_t>(aIndex) * kcBulkIndexer->bsibbKeyLength;
}

int64_t TzdKeyContainer::kcGetRefNr(int32_t aIndex) const {
  return static_cast<int64_t>(zdLoadLE64(kcGetKey(aIndex) + kcBulkIndexer->bsibbKeyLength - 8));
}

// Quicksort in place over the fixed-length slots, with its own stack instead of recursion.
// CompareSlots throws on a forbidden duplicate, so duplicates within one container come to light
// here and the sort is abandoned.
void TzdKeyContainer::Sort() {
  const TzdStaticKeyBstarTreeIndexBulkBuilder& builder = *kcBulkIndexer;
  const size_t length = builder.bsibbKeyLength;
  uint8_t* const base = kcScratchPointer;
  uint8_t* const temp = kcFirstKey;
  auto at = [&](int32_t aIndex) { return base + static_cast<size_t>(aIndex) * length; };
  auto cmp = [&](int32_t aIndex1, int32_t aIndex2) { return builder.CompareSlots(at(aIndex1), at(aIndex2)); };
  auto swap = [&](int32_t aIndex1, int32_t aIndex2) {
    // Needed because memcpy must not be given overlapping ranges.
    if (aIndex1 == aIndex2) return;
    std::memcpy(temp, at(aIndex1), length);
    std::memcpy(at(aIndex1), at(aIndex2), length);
    std::memcpy(at(aIndex2), temp, length);
  };

  struct TRange {
    int32_t Lo;
    int32_t Hi;
  };
  TRange stack[kSortStackSize];
  int32_t pending = 0;
  int32_t lo = 0;
  int32_t hi = kcKeyCount - 1;
  for (;;) {
    while (hi > lo) {
      const int32_t size = hi - lo + 1;
      const int32_t mid = lo + size / 2;
      int32_t pivotAt = 0;
      if (size > kMedianOfThreeAbove) {
        // First, middle and last in order; the median goes next to the last
        // and the two ends stop the scans.
        if (cmp(mid, lo) < 0) swap(mid, lo);
        if (cmp(hi, lo) < 0) swap(hi, lo);
        if (cmp(hi, mid) < 0) swap(hi, mid);
        // For 16 slots from 0 to 15 the middle is 8, the pivot is parked in slot 14, and the scans
        // work on slots 1 to 13.
        swap(mid, hi - 1);
        const int32_t pivot = hi - 1;
        int32_t i = lo;
        int32_t j = hi - 1;
        for (;;) {
          // No bounds check is needed: upwards the scan stops at the pivot's own slot at the
          // latest, where CompareSlots returns 0 for equal addresses, and downwards at lo, which
          // is not above the pivot.
          while (cmp(++i, pivot) < 0) {
          }
          while (cmp(--j, pivot) > 0) {
          }
          if (i >= j) break;
          swap(i, j);
        }
        // Slot i is the first one not below the pivot, so this swap puts the pivot in its final
        // place.
        swap(i, hi - 1);
        pivotAt = i;
      } else {
        // Small ranges park the middle slot at the end as pivot and gather the lower keys at the
        // front; pivotAt is where the next lower key goes and finally where the pivot belongs.
        swap(mid, hi);
        pivotAt = lo;
        for (int32_t k = lo; k < hi; ++k) {
          if (cmp(k, hi) < 0) swap(pivotAt++, k);
        }
        swap(pivotAt, hi);
      }
      zdAssert(pending < kSortStackSize, kUnit);
      // The larger part must be the one that waits. Pushing the smaller would break the bound on
      // the stack depth.
      if (pivotAt - lo > hi - pivotAt) {
        stack[pending++] = TRange{lo, pivotAt - 1};
        lo = pivotAt + 1;
      } else {
        stack[pending++] = TRange{pivotAt + 1, hi};
        hi = pivotAt - 1;
      }
    }
    if (pending == 0) break;
    --pending;
    lo = stack[pending].Lo;
    hi = stack[pending].Hi;
  }
}

// ---------------------------------------------------------------------------
// TzdTreeBuilder

TzdTreeBuilder::TzdTreeBuilder(TzdStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer, TzdBaseTransaction* aTrans)
    : tbBulkIndexer(aBulkIndexer),
      tbIndexEngine(aBulkIndexer->bsibbIndexEngine),
      tbTrans(aTrans),
      tbPlan(aBulkIndexer->bsibbTotalKeyCount,
             TzdBulkTreePlan::LeafFill(aBulkIndexer->bsibbIndexEngine->GetMaxLeafNodeKeyCount()),
             TzdBulkTreePlan::InternalFill(aBulkIndexer->bsibbIndexEngine->GetMaxInternalNodeKeyCount())) {
  tbIndexHeaderAccess.reset(tbIndexEngine->CreateHeaderAccess(aTrans, true, true, 0, 0));
  tbInternalNodeKeyCount = tbPlan.InternalFillKeys;
  tbLeafNodeKeyCount = tbPlan.LeafFillKeys;
  // A full leaf's keys sit in the middle of its slots, so that later
  // inserts at either end find room.
  tbLeafNodeFirstKey = static_cast<uint16_t>((tbIndexEngine->GetMaxLeafNodeKeyCount() - tbLeafNodeKeyCount) / 2);
  // Sized once and never grown, because PassUp keeps a reference to an element while it calls
  // itself for the level above.
  tbCurrentInternal.resize(tbPlan.Levels.size());
  tbSeparator.resize(tbIndexEngine->GetNodeKeyLength());
}

// Matters when the build stops halfway; after Finalize the nodes have already been let go.
TzdTreeBuilder::~TzdTreeBuilder() {
  tbCurrentLeafNode.Release();
  for (TLevelState& level : tbCurrentInternal) level.Node.Release();
}

TzdHeldBlock TzdTreeBuilder::NewNode(bool aLeaf, uint32_t& aBlockNumber) {
  TzdHeldBlock node = tbIndexEngine->NewNode(tbTrans, *tbIndexHeaderAccess, aLeaf ? kzdBtLeaf : kzdBtInternal);
  aBlockNumber = zdBlockThisBlock(node.Get());
  // With 100 slots and 80 keys per leaf the first slot is 10, which leaves slots 0 to 9 and 90 to
  // 99 free.
  if (aLeaf) zdBtSetFirstSlot(node.Get(), tbLeafNodeFirstKey);
  return node;
}

// Appends the next key to the rightmost leaf; keys must arrive in ascending order. A leaf is
// closed only when another key follows it, so no empty leaf is created at the end.
void TzdTreeBuilder::InsertKey(const uint8_t* aKey) {
  zdAssert(tbCurrentLeafKeys < tbPlan.TotalKeys, kUnit);
  TzdHeldBlock closed;
  uint32_t closedBlock = 0;
  if (tbCurrentLeafNode && tbPlan.LeafDone(tbCurrentLeafCount, tbCurrentLeafKeys, tbCurrentLeafNodes)) {
    closed = std::move(tbCurrentLeafNode);
    closedBlock = tbCurrentLeafBlock;
  }
  if (!tbCurrentLeafNode) {
    tbCurrentLeafNode = NewNode(true, tbCurrentLeafBlock);
    tbCurrentLeafCount = 0;
    ++tbCurrentLeafNodes;
  }
  uint8_t* leaf = tbCurrentLeafNode.Get();
  // Both leaves are still held at this point, so the links can be set in both directions.
  if (closed) {
    zdBtSetPrevLeaf(leaf, closedBlock);
    zdBtSetNextLeaf(closed.Get(), tbCurrentLeafBlock);
  }
  const int64_t refNr = static_cast<int64_t>(zdLoadLE64(aKey + tbBulkIndexer->bsibbKeyLength - 8));
  tbIndexEngine->SetLeafSlot(leaf, tbLeafNodeFirstKey + tbCurrentLeafCount, aKey, refNr);
  ++tbCurrentLeafCount;
  zdBtSetKeyCount(leaf, tbCurrentLeafCount);
  ++tbCurrentLeafKeys;
  if (closed) {
    // The closed leaf's last key (with its reference where internal keys
    // carry one) separates it from the new leaf.
    const uint8_t* c = closed.Get();
    // Keys do not start at slot 0: with first slot 10 and 80 keys the last one is in slot 89.
    const uint32_t last = zdBtFirstSlot(c) + zdBtKeyCount(c) - 1;
    std::memcpy(tbSeparator.data(), tbIndexEngine->LeafKey(c, last), tbSeparator.size());
    PassUp(0, closedBlock, tbCurrentLeafBlock, tbSeparator.data());
    closed.Release();
  }
}

// Records at one level that aSeparator divides the children aLeft and aRight. Children come from
// left to right, so aLeft is already the last child of the open node unless that node is the
// level's first. For example, if the open node holds children A, B, C and is done, the call for C
// and D opens a new node with D as its child 0, and the separator moves to the level above instead
// of being stored here.
void TzdTreeBuilder::PassUp(size_t aLevel, uint32_t aLeft, uint32_t aRight, const uint8_t* aSeparator) {
  zdAssert(aLevel < tbCurrentInternal.size(), kUnit);
  TLevelState& level = tbCurrentInternal[aLevel];
  TzdHeldBlock closed;
  uint32_t closedBlock = 0;
  if (level.Node) {
    const uint32_t count = zdBtKeyCount(level.Node.Get());
    if (tbPlan.NodeDone(aLevel, count, level.Keys, level.Nodes)) {
      zdAssert(tbIndexEngine->TreePointer(level.Node.Get(), count) == aLeft, kUnit);
      closed = std::move(level.Node);
      closedBlock = level.NodeBlock;
    }
  }
  if (!level.Node) {
    level.Node = NewNode(false, level.NodeBlock);
    ++level.Nodes;
  }
  uint8_t* node = level.Node.Get();
  if (closed) {
    // The separator goes up between the closed node and the new one.
    tbIndexEngine->SetTreePointer(node, 0, aRight);
    PassUp(aLevel + 1, closedBlock, level.NodeBlock, aSeparator);
    closed.Release();
    return;
  }
  const uint32_t count = zdBtKeyCount(node);
  // Either this is the first node of the level, which still lacks its left child, or it was just
  // opened after a close, in which case pointer 0 already equals aLeft.
  if (count == 0) {
    tbIndexEngine->SetTreePointer(node, 0, aLeft);
  } else {
    zdAssert(tbIndexEngine->TreePointer(node, count) == aLeft, kUnit);
  }
  std::memcpy(tbIndexEngine->InternalKey(node, count), aSeparator, tbSeparator.size());
  tbIndexEngine->SetTreePointer(node, count + 1, aRight);
  zdBtSetKeyCount(node, count + 1);
  ++level.Keys;
}

// Checks that leaves and levels came out as planned before the header is changed, then publishes
// the root and the key count.
void TzdTreeBuilder::Finalize() {
  zdAssert(tbCurrentLeafNodes == tbPlan.LeafNodes && tbCurrentLeafKeys == tbPlan.TotalKeys, kUnit);
  // A tree of one leaf has no levels, so the leaf is the root. Otherwise the loop ends on the top
  // level, which is planned with a single node.
  uint32_t root = tbCurrentLeafBlock;
  for (size_t n = 0; n < tbCurrentInternal.size(); ++n) {
    const TLevelState& level = tbCurrentInternal[n];
    zdAssert(level.Node && level.Nodes == tbPlan.Levels[n].Nodes && level.Keys == tbPlan.Levels[n].Keys, kUnit);
    root = level.NodeBlock;
  }
  tbIndexHeaderAccess->SetIndexRoot(root);
  tbIndexHeaderAccess->SetIndexKeyCount(tbIndexHeaderAccess->GetIndexKeyCount() + tbCurrentLeafKeys);
  tbCurrentLeafNode.Release();
  for (TLevelState& level : tbCurrentInternal) level.Node.Release();
}

// ---------------------------------------------------------------------------
// TzdStaticKeyBstarTreeIndexBulkBuilder

TzdStaticKeyBstarTreeIndexBulkBuilder::TzdStaticKeyBstarTreeIndexBulkBuilder(TzdBaseTransaction* aTrans,
                                                                             TzdBaseIndexEngine* aIndexEngine)
    : TzdBaseIndexBulkBuilder(aTrans, aIndexEngine) {
  bsibbIndexEngine = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(aIndexEngine);
  zdAssert(bsibbIndexEngine != nullptr && aTrans != nullptr, kUnit);
  bsibbBufferManager = aTrans->GetTransBufferManager();
  zdAssert(bsibbBufferManager != nullptr, kUnit);
  // Room for the key and the 8-byte reference number, rounded up to a multiple of 16: a key of 20
  // bytes needs 28 and gets a slot of 32, so a container holds 131072 keys.
  bsibbKeyLength = (static_cast<uint32_t>(bibbKeyEngine->GetKeyLength()) + 23u) & ~15u;
  bsibbKeysPerContainer = static_cast<int32_t>(kContainerBytes / bsibbKeyLength);
}

TzdStaticKeyBstarTreeIndexBulkBuilder::~TzdStaticKeyBstarTreeIndexBulkBuilder() { FreeAll(); }

void TzdStaticKeyBstarTreeIndexBulkBuilder::FreeRun(TRun& aRun) noexcept {
  for (TzdKeyContainer*& container : aRun) zdFreeAndNil(container);
  aRun.clear();
}

// Containers can be in three places, depending on how far the work got: the current list,
// bsibbPending or bsibbRuns. Each one is owned by exactly one of them.
void TzdStaticKeyBstarTreeIndexBulkBuilder::FreeAll() noexcept {
  bsibbTreeBuilder.reset();
  while (bsibbCurrentContainer != nullptr) {
    TzdKeyContainer* container = bsibbCurrentContainer;
    // The next pointer has to be read before the container is gone.
    bsibbCurrentContainer = container->kcNext;
    --bsibbContainerCount;
    container->Free();
  }
  FreeRun(bsibbPending);
  for (TRun& run : bsibbRuns) FreeRun(run);
  bsibbRuns.clear();
}

// Gives a strict order in which 0 comes back only for the same address. Two different slots are
// either ordered, by key and then where duplicates are allowed by reference number, or end in an
// exception. Sorting and merging rely on this to detect violations without a separate pass.
int TzdStaticKeyBstarTreeIndexBulkBuilder::CompareSlots(const uint8_t* aSlot1, const uint8_t* aSlot2) const {
  // Sort algorithms may compare an element with itself, which must not count as a duplicate.
  if (aSlot1 == aSlot2) return 0;
  const int result = bibbKeyEngine->CompareKey(aSlot1, aSlot2);
  if (result != 0) return result;
  TzdBaseIndexEngine* engine = bibbIndexEngine;
  if (engine->GetDups()) {
    // With duplicates allowed for nulls only, equal keys pass if at least one of them contains a
    // null.
    if (engine->GetDupsNullOnly() && !bibbKeyEngine->KeyContainsNulls(aSlot1) &&
        !bibbKeyEngine->KeyContainsNulls(aSlot2)) {
      RaiseKeyViolation(aSlot1);
    }
    const auto ref1 = static_cast<int64_t>(zdLoadLE64(aSlot1 + bsibbKeyLength - 8));
    const auto ref2 = static_cast<int64_t>(zdLoadLE64(aSlot2 + bsibbKeyLength - 8));
    if (ref1 != ref2) return ref1 < ref2 ? -1 : 1;
  }
  // Reached for equal keys when duplicates are not allowed, or when even the reference numbers are
  // equal. The call throws, so no return value is needed.
  RaiseKeyViolation(aSlot1);
}

void TzdStaticKeyBstarTreeIndexBulkBuilder::RaiseKeyViolation(const uint8_t* aSlot) const {
  const auto refNr = static_cast<int64_t>(zdLoadLE64(aSlot + bsibbKeyLength - 8));
  const uint32_t code = bibbIndexEngine->GetKeyError(etBulkCreate, aSlot, refNr);
  throw EzdBaseBulkBuilder(code);
}

uint32_t TzdStaticKeyBstarTreeIndexBulkBuilder::InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction*) {
  zdAssert(!bsibbFinalized, kUnit);
  // A full container is finished only when the next record arrives, so the last one stays open
  // until Finalize.
  if (bsibbCurrentContainer != nullptr && bsibbCurrentContainer->IsFull()) bsibbCurrentContainer->Finish();
  // The new container makes itself the current one, so the result is not needed here.
  if (bsibbCurrentContainer == nullptr || !bsibbCurrentContainer->IsLocked()) zdCreate<TzdKeyContainer>(this);
  return bsibbCurrentContainer->InsertKey(aRefNr, aRecord);
}

// Detaches the builder's list and returns it as a vector. The list has the newest container first;
// reversing it restores the order of creation, which for the output of a merge is ascending key
// order, as a run requires.
TzdStaticKeyBstarTreeIndexBulkBuilder::TRun TzdStaticKeyBstarTreeIndexBulkBuilder::TakeList() {
  TRun run;
  run.reserve(static_cast<size_t>(bsibbContainerCount));
  for (TzdKeyContainer* c = bsibbCurrentContainer; c != nullptr; c = c->kcNext) run.push_back(c);
  std::reverse(run.begin(), run.end());
  for (TzdKeyContainer* c : run) c->kcNext = nullptr;
  bsibbCurrentContainer = nullptr;
  bsibbContainerCount = 0;
  return run;
}

// Orders runs by number of containers, longest first, and equal lengths by first key. Neither run
// may be empty.
bool TzdStaticKeyBstarTreeIndexBulkBuilder::RunBefore(const TRun& aRun1, const TRun& aRun2) const {
  if (aRun1.size() != aRun2.size()) return aRun1.size() > aRun2.size();
  return CompareSlots(aRun1.front()->GetFirstKey(), aRun2.front()->GetFirstKey()) < 0;
}

// Chains containers with disjoint key ranges so that they need no merging among themselves. Ranges
// 1-5, 3-9, 6-8 and 10-12 give the run 1-5, 6-8, 10-12 and a second run 3-9. Records that arrive
// in key order end up as a single run.
void TzdStaticKeyBstarTreeIndexBulkBuilder::BuildRuns(std::vector<TzdKeyContainer*>& aContainers) {
  // By first key; the order is found on a copy, so that a failing
  // comparison leaves every container where it is freed.
  std::vector<TzdKeyContainer*> sorted = aContainers;
  std::sort(sorted.begin(), sorted.end(), [&](const TzdKeyContainer* a, const TzdKeyContainer* b) {
    return CompareSlots(a->GetFirstKey(), b->GetFirstKey()) < 0;
  });
  aContainers = std::move(sorted);
  // Greedy runs: each takes the first container left and then every later
  // one that starts above its last key.
  size_t left = aContainers.size();
  // Each pass takes at least the first container left, so the loop ends. Taken entries become null
  // and are skipped by later passes.
  while (left > 0) {
    bsibbRuns.emplace_back();
    TRun& run = bsibbRuns.back();
    for (TzdKeyContainer*& container : aContainers) {
      if (container == nullptr) continue;
      if (run.empty() || CompareSlots(container->GetFirstKey(), run.back()->GetLastKey()) > 0) {
        run.push_back(std::exchange(container, nullptr));
        --left;
      }
    }
  }
  aContainers.clear();
  // Longest first, so that the shortest runs, at the end, are merged first.
  std::vector<size_t> order(bsibbRuns.size());
  // Indexes are sorted rather than the runs themselves, so that an exception from a comparison
  // leaves bsibbRuns complete for FreeAll.
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return RunBefore(bsibbRuns[a], bsibbRuns[b]); });
  std::vector<TRun> runs;
  runs.reserve(order.size());
  for (size_t n : order) runs.push_back(std::move(bsibbRuns[n]));
  bsibbRuns = std::move(runs);
}

// The same merge serves both purposes: while no tree builder exists keys go to new containers, in
// the last merge straight into the tree.
void TzdStaticKeyBstarTreeIndexBulkBuilder::Emit(const uint8_t* aSlot) {
  if (bsibbTreeBuilder) {
    bsibbTreeBuilder->InsertKey(aSlot);
  } else {
    bsibbCurrentContainer->InsertMergedKey(aSlot);
  }
}

// Merges two runs and uses them up, freeing each container as soon as its last key is out. At most
// three blocks are locked at a time: one per input run and one for output. The second run may be
// empty, which makes this a plain copy of the first.
void TzdStaticKeyBstarTreeIndexBulkBuilder::Merge(TRun& aRun1, TRun& aRun2) {
  struct TChain {
    TRun* Run;
    size_t Container = 0;
    int32_t Slot = 0;
    bool HasKey() const { return Container < Run->size(); }
    const uint8_t* Key() const { return (*Run)[Container]->kcGetKey(Slot); }
    void Start() {
      if (HasKey()) (*Run)[Container]->Lock();
    }
    // The next slot; a used-up container is freed and the next locked.
    void Advance() {
      // A reference into the run, so that freeing also clears the entry there and a later FreeAll
      // does not meet a dangling pointer.
      TzdKeyContainer*& container = (*Run)[Container];
      if (++Slot < container->GetKeyCount()) return;
      container->Unlock();
      zdFreeAndNil(container);
      ++Container;
      Slot = 0;
      Start();
    }
  };
  if (!bsibbTreeBuilder) zdCreate<TzdPreSortedKeyContainer>(this);
  TChain chain1{&aRun1};
  TChain chain2{&aRun2};
  chain1.Start();
  chain2.Start();
  while (chain1.HasKey() && chain2.HasKey()) {
    // Equal keys from the two runs either get an order by reference number or make CompareSlots
    // throw, so the else branch means that chain2 is strictly lower.
    TChain& lower = CompareSlots(chain1.Key(), chain2.Key()) < 0 ? chain1 : chain2;
    // Must come before Advance, which may free the block that holds this key.
    Emit(lower.Key());
    lower.Advance();
  }
  for (TChain* rest : {&chain1, &chain2}) {
    while (rest->HasKey()) {
      Emit(rest->Key());
      rest->Advance();
    }
  }
  aRun1.clear();
  aRun2.clear();
  if (!bsibbTreeBuilder) bsibbCurrentContainer->Finish();
}

// Sorts and merges what was inserted and writes the tree. Failures leave as exceptions, and with
// no keys the index is left untouched.
uint32_t TzdStaticKeyBstarTreeIndexBulkBuilder::Finalize(TzdBaseTransaction* aTrans) {
  zdAssert(!bsibbFinalized, kUnit);
  bsibbFinalized = true;
  if (bsibbCurrentContainer == nullptr) return 0;
  try {
    bsibbCurrentContainer->Finish();
    // The only container was empty and Finish has freed it.
    if (bsibbContainerCount == 0) return 0;
    bsibbPending = TakeList();
    BuildRuns(bsibbPending);
    bsibbRunCount = static_cast<int32_t>(bsibbRuns.size());
    // Stopping at two runs lets the last merge feed the tree directly instead of writing all keys
    // to scratch blocks once more. Five runs take three merges here, as each replaces two runs by
    // one.
    while (bsibbRuns.size() > 2) {
      const size_t n = bsibbRuns.size();
      Merge(bsibbRuns[n - 2], bsibbRuns[n - 1]);
      ++bsibbMergeCount;
      bsibbRuns.resize(n - 2);
      TRun merged = TakeList();
      // The merged run goes back to its place by length, so the two shortest runs are again at the
      // end for the next round.
      auto at = std::upper_bound(bsibbRuns.begin(), bsibbRuns.end(), merged,
                                 [&](const TRun& a, const TRun& b) { return RunBefore(a, b); });
      bsibbRuns.insert(at, std::move(merged));
    }
    // Created only now because it plans the tree from the final key count, and because its
    // existence switches Emit from containers to the tree.
    bsibbTreeBuilder.reset(zdCreate<TzdTreeBuilder>(this, aTrans));
    TRun none;
    Merge(bsibbRuns[0], bsibbRuns.size() > 1 ? bsibbRuns[1] : none);
    bsibbTreeBuilder->Finalize();
    bsibbTreeBuilder.reset();
    bsibbRuns.clear();
  } catch (...) {
    // Once the tree builder exists the index may hold part of a tree.
    if (bsibbTreeBuilder && aTrans != nullptr) aTrans->MarkCorrupted();
    // Has to follow the test above, since it resets bsibbTreeBuilder.
    FreeAll();
    throw;
  }
  return 0;
}
