/*
 * Keeps index entries, each a key and a record reference, in a tree with linked leaves and changes
 * it under a transaction. InsertKey, DeleteKey and DeleteKeyRun work through a TModify, which
 * opens the header for change and holds every block it fetches until it ends. The way down is
 * recorded as levels, and splits, borrowing and merging use these to repair the parents from the
 * leaf upwards. Key i of an internal node is the greatest key under child i, a rule each change
 * must restore. Raised change counters tell paths that a node's slots may have moved.
 */
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <typeinfo>
#include <utility>

#include "engine/base/zdllFormat.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree_Bulk.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree_Internal.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "platform/os/zdosRandom.h"

namespace {

// dynamic_cast<T*>(aObject), answered by one comparison of type
// information when the object is exactly a T: every operation on a path
// casts it, and the search through the class tree cost more than many of
// those operations themselves.
template <class T, class U>
T* PathCast(U* aObject) {
  // typeid of a dereferenced null pointer would throw, so null is answered first.
  if (aObject == nullptr) return nullptr;
  if (typeid(*aObject) == typeid(T)) return static_cast<T*>(aObject);
  return dynamic_cast<T*>(aObject);
}

constexpr const TzdUnit* kUsesBstarTree[] = {&zdsrIndexEngineBaseUnit, &zdsrTypesUnit};

int CompareRefs(int64_t aLeft, int64_t aRight) { return aLeft < aRight ? -1 : (aLeft > aRight ? 1 : 0); }

// 16 random bits for a new node's change counter, from a generator seeded
// once per thread by the system's source: a system call for every split
// is work a load of many keys does not need.
uint16_t NodeCounterSalt() {
  // Each thread has its own state, so no lock is needed; the lambda runs once per thread, at the
  // first call.
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    if (!zdosRandomBytes(&seed, sizeof seed)) seed = 0;
    return seed;
  }();
  // One step of the SplitMix64 generator: the state advances by an odd constant, two multiply
  // rounds mix it, and the top 16 bits of the result are returned.
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint16_t>((z ^ (z >> 31)) >> 48);
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry

TzdBstarTreeGeometry zdBstarTreeGeometry(uint32_t aUsableBlockSize, uint32_t aKeyLength, bool aDups,
                                         bool aKeysAreRefs) {
  TzdBstarTreeGeometry g;
  g.KeyLength = static_cast<uint16_t>(aKeyLength);
  g.DescKeyLength = static_cast<uint16_t>(zdBtDescKeyLength(aKeyLength));
  g.KeysAreRefs = aKeysAreRefs;
  g.AddKeyRefsToKeys = aDups && !aKeysAreRefs;
  // With duplicates the separators carry the reference too, since equal keys could not be told
  // apart in an internal node otherwise. For a DescKeyLength of 8 this gives a NodeKeyLength of
  // 16, a leaf pair of 16 and an internal pair of 20 with its 4-byte child pointer. A separator
  // can be copied straight out of a leaf slot because the reference follows the key there as well.
  g.NodeKeyLength = static_cast<uint16_t>(g.DescKeyLength + (g.AddKeyRefsToKeys ? 8 : 0));
  g.SizeOfLeafNodeKeyPair = static_cast<uint16_t>(g.DescKeyLength + (aKeysAreRefs ? 0 : 8));
  g.SizeOfInternalNodeKeyPair = static_cast<uint16_t>(g.NodeKeyLength + 4);
  // The size is compared before the subtraction, which would wrap round for a block smaller than
  // the node's fixed part.
  const uint32_t leaf = aUsableBlockSize > kzdBtSlots ? (aUsableBlockSize - kzdBtSlots) / g.SizeOfLeafNodeKeyPair : 0;
  const uint32_t internal =
      aUsableBlockSize > kzdBtInternalKeys ? (aUsableBlockSize - kzdBtInternalKeys) / g.SizeOfInternalNodeKeyPair : 0;
  // A leaf must take 3 entries and an internal node 4 keys, and both counts must fit in 16 bits.
  // Otherwise the maximum counts stay unset, and the engine's constructor takes a leaf count of 0
  // as a key that is too long.
  if (leaf >= 3 && internal >= 4 && leaf <= 0xFFFF && internal <= 0xFFFF) {
    g.MaxLeafNodeKeyCount = static_cast<uint16_t>(leaf);
    g.MaxInternalNodeKeyCount = static_cast<uint16_t>(internal);
  }
  return g;
}

uint32_t zdBstarTreeNeededBlockSize(uint32_t aKeyLength, bool aAddKeyRefsToKeys, bool aKeysAreRefs) {
  // The reverse of zdBstarTreeGeometry: the smallest usable size that reaches its minimums of 4
  // internal keys and 3 leaf entries, so both must change together. With a DescKeyLength of 8 and
  // appended references, the internal pairs need 4 * 20 = 80 bytes and the leaf pairs 3 * 16 = 48,
  // each after its own fixed part.
  const uint32_t desc = zdBtDescKeyLength(aKeyLength);
  const uint32_t internalKey = desc + (aAddKeyRefsToKeys ? 8 : 0);
  const uint32_t leafPair = desc + (aKeysAreRefs ? 0 : 8);
  return std::max(kzdBtInternalKeys + 4 * (internalKey + 4), kzdBtSlots + 3 * leafPair);
}

// ---------------------------------------------------------------------------
// Path

void TzdStaticKeyBstarTreeIndexPath::Assign(const TzdPersistent* aSource) {
  TzdBaseIndexPath::Assign(aSource);
  const auto* other = PathCast<const TzdStaticKeyBstarTreeIndexPath>(aSource);
  // Page, slot, counter and LSN name a place in one engine's tree and mean nothing in another, so
  // they are taken only from a path of the same engine.
  if (other != nullptr && other != this && other->GetIndexEngine() == GetIndexEngine()) {
    bpipPage = other->bpipPage;
    bpipItem = other->bpipItem;
    bpipIdentCounter = other->bpipIdentCounter;
    bpipLSN = other->bpipLSN;
  }
}

void TzdStaticKeyBstarTreeIndexPath::Clear() {
  TzdBaseIndexPath::Clear();
  bpipPage = 0;
  bpipItem = 0;
  bpipIdentCounter = 0;
  bpipLSN = 0;
}

// Puts the path on a slot together with the counter and LSN the leaf had at that moment; comparing
// them later with the leaf shows whether the slot can still be relied on. The key is copied, so
// the path does not depend on the block staying held.
void TzdStaticKeyBstarTreeIndexPath::Place(uint32_t aPage, uint32_t aItem, TzdIndexPathPosition aPosition,
                                           const void* aKey, int64_t aRefNr, bool aDeleted, uint64_t aIdentCounter,
                                           TzdLSN aLSN) {
  zdAssert(aPosition != ippUnknown && aKey != nullptr && GetKeyEngine() != nullptr, kzdBstarTreeUnit);
  // The caller may pass the path's own buffer, and there is nothing to copy then.
  if (aKey != Key) GetKeyEngine()->CopyKey(aKey, Key);
  KeyValid = true;
  RefNr = aRefNr;
  Position = aPosition;
  Deleted = aDeleted;
  bpipPage = aPage;
  bpipItem = aItem;
  bpipIdentCounter = aIdentCounter;
  bpipLSN = aLSN;
}

// ---------------------------------------------------------------------------
// Engine set-up

TzdStaticKeyBstarTreeIndexEngine::TzdStaticKeyBstarTreeIndexEngine(TzdBaseIndicesEngine* aIndicesEngine,
                                                                   TzdIndexDescriptor* aIndexDescriptor,
                                                                   TzdKeyEnginePtr& aKeyEngine)
    : TzdBaseIndexEngine(aIndicesEngine, aIndexDescriptor, aKeyEngine) {
  zdAssert(GetIndexFile() != nullptr, kzdBstarTreeUnit);
  ieRecordEngine = aIndicesEngine->GetRecordEngine();
  // The file's usable bytes: the owner field and the encryption reserve at
  // the end of each block are not the node's.
  ieUsableBlockSize = GetIndexFile()->GetBlockSizeBytes();
  ieGeometry = zdBstarTreeGeometry(ieUsableBlockSize, GetKeyEngine()->GetKeyLength(), GetDups(), GetKeysAreRefs());
  if (ieGeometry.MaxLeafNodeKeyCount == 0) {
    throw EzdStaticKeyBstarTreeIndexEngineException(15494, u"Maximum key size has been exceeded. Index: #%d %s",
                                                    {GetIndexNumber(), GetIndexName()});
  }
  const uint32_t leafPair = ieGeometry.SizeOfLeafNodeKeyPair;
  const uint32_t internalPair = ieGeometry.SizeOfInternalNodeKeyPair;
  // Place of the reference inside a pair: behind the key, or at its start when the key itself is
  // the reference.
  const uint32_t refAfter = GetKeysAreRefs() ? 0 : ieGeometry.DescKeyLength;
  // Sized once: an index is opened with every table, and a short key has
  // hundreds of slots.
  ieLeafNodeKeyOffset.reserve(ieGeometry.MaxLeafNodeKeyCount + 1u);
  ieLeafNodeKeyRefOffset.reserve(ieGeometry.MaxLeafNodeKeyCount + 1u);
  ieInternalNodeKeyOffset.reserve(ieGeometry.MaxInternalNodeKeyCount + 1u);
  ieInternalNodeKeyRefOffset.reserve(ieGeometry.MaxInternalNodeKeyCount + 1u);
  ieTreePointerOffset.reserve(ieGeometry.MaxInternalNodeKeyCount + 2u);
  for (uint32_t i = 0; i <= ieGeometry.MaxLeafNodeKeyCount; ++i) {
    ieLeafNodeKeyOffset.push_back(kzdBtSlots + i * leafPair);
    ieLeafNodeKeyRefOffset.push_back(kzdBtSlots + i * leafPair + refAfter);
  }
  for (uint32_t i = 0; i <= ieGeometry.MaxInternalNodeKeyCount; ++i) {
    ieInternalNodeKeyOffset.push_back(kzdBtInternalKeys + i * internalPair);
    ieInternalNodeKeyRefOffset.push_back(kzdBtInternalKeys + i * internalPair + refAfter);
  }
  // One child more than keys, and one more again for the overfull node that InsertSeparator builds
  // in its scratch. With at most 4 keys a node has 5 children, the overfull one 6, so offsets 0 to
  // 5 are needed.
  for (uint32_t i = 0; i <= ieGeometry.MaxInternalNodeKeyCount + 1u; ++i) {
    ieTreePointerOffset.push_back(kzdBtSlots + i * internalPair);
  }
  ieScratchOwned.reset(new TScratch);
  // The atomic pointer is the loan, ieScratchOwned the ownership: a TModify takes the pointer out
  // and puts it back, and nil means that the lists are in use.
  ieScratch.store(ieScratchOwned.get(), std::memory_order_release);
}

void TzdStaticKeyBstarTreeIndexEngine::TScratchDeleter::operator()(TScratch* aScratch) const { delete aScratch; }

TzdStaticKeyBstarTreeIndexEngine::~TzdStaticKeyBstarTreeIndexEngine() = default;

void TzdStaticKeyBstarTreeIndexEngine::CheckValidDescriptor(TzdIndexDescriptor* aDescriptor) {
  TzdBaseIndexEngine::CheckValidDescriptor(aDescriptor);
  TzdBaseKeyDescriptor* key = aDescriptor->GetKeyDescriptor();
  // Without a key descriptor there is no length to measure against a block.
  if (key == nullptr) return;
  const bool keysAreRefs = dynamic_cast<TzdRefKeyDescriptor*>(key) != nullptr;
  const TzdIndexDups dups = aDescriptor->GetDups();
  // Duplicates of NULL keys count only when the key can hold NULLs. An idNull index on a key that
  // cannot is sized like one without duplicates, with no reference in its separators.
  const bool withDups = dups != idNone && (dups != idNull || key->CanContainNulls());
  const uint32_t needed =
      zdBstarTreeNeededBlockSize(static_cast<uint32_t>(key->GetKeyLen()), withDups && !keysAreRefs, keysAreRefs);

  auto* dictionary = aDescriptor->FindParentOfType<TzdDataDictionary>();
  TzdFilesDescriptor* files = dictionary != nullptr ? dictionary->GetFilesDescriptor() : nullptr;
  const int32_t number = aDescriptor->GetFileNumber();
  TzdFileDescriptor* file =
      files != nullptr && number >= 0 && number < files->GetFileCount() ? files->GetFileDescriptor(number) : nullptr;
  const auto usableOf = [&](TzdBlockSize aSize) {
    return dictionary != nullptr ? dictionary->UsableBlockSize(aSize) : zdBlockSizeBytes(aSize);
  };
  // Starts at the file's present size, so a block size can grow here but not shrink. Without a
  // file the loop makes one pass, for 64k, which tells whether the key fits at all.
  for (int32_t c = file != nullptr ? file->GetBlockSize() : zdbs64k; c <= zdbs64k; ++c) {
    const auto size = static_cast<TzdBlockSize>(c);
    if (usableOf(size) < needed) continue;
    // Only a size that must grow is set: a read-only dictionary that already
    // fits is left alone.
    if (file != nullptr && file->GetBlockSize() != size) file->SetBlockSize(size);
    return;
  }
  throw EzdStaticKeyBstarTreeIndexEngineException(15494, u"Maximum key size has been exceeded. Index: #%d %s",
                                                  {aDescriptor->GetNumber(), aDescriptor->GetName()});
}

const TzdIndexBulkBuilderClassInfo& TzdStaticKeyBstarTreeIndexEngine::GetBulkBuilderClass() const {
  return TzdStaticKeyBstarTreeIndexBulkBuilder::ClassInfo();
}

const TzdIndexPathClassInfo& TzdStaticKeyBstarTreeIndexEngine::GetIndexPathClass() const {
  return TzdStaticKeyBstarTreeIndexPath::ClassInfo();
}

// Does not return. Callers go on after it as if the tested condition held, so it has to keep
// throwing.
void TzdStaticKeyBstarTreeIndexEngine::RaiseCorrupt(uint32_t aBlock, const char16_t* aWhat) const {
  throw EzdStaticKeyBstarTreeIndexEngineException(8961, u"Corrupt index structure in block %d of file \"%s\": %s",
                                                  {static_cast<int64_t>(aBlock), GetIndexFile()->GetFileName(),
                                                   std::u16string(aWhat)});
}

int TzdStaticKeyBstarTreeIndexEngine::CompareEntries(const void* aKey1, int64_t aRefNr1, const void* aKey2,
                                                     int64_t aRefNr2) const {
  const int c = GetKeyEngine()->CompareKey(aKey1, aKey2);
  return c != 0 ? c : CompareRefs(aRefNr1, aRefNr2);
}

void TzdStaticKeyBstarTreeIndexEngine::SetLeafSlot(uint8_t* aNode, uint32_t aSlot, const void* aKey,
                                                   int64_t aRefNr) const {
  uint8_t* key = aNode + ieLeafNodeKeyOffset[aSlot];
  // Reads KeyLength bytes from aKey and no more; when DescKeyLength is larger, the rest of the
  // key's room in the slot stays as it was. Where the key is the reference, aRefNr is not stored
  // separately.
  std::memcpy(key, aKey, ieGeometry.KeyLength);
  if (!GetKeysAreRefs()) zdStoreLE64(aNode + ieLeafNodeKeyRefOffset[aSlot], static_cast<uint64_t>(aRefNr));
}

TzdStaticKeyBstarTreeIndexPath& TzdStaticKeyBstarTreeIndexEngine::OwnPath(TzdBaseIndexPath* aPath) const {
  auto* path = PathCast<TzdStaticKeyBstarTreeIndexPath>(aPath);
  // A path of another engine would name pages of another tree, so it is refused before its fields
  // are used.
  zdAssert(path != nullptr && aPath->GetIndexEngine() == this, kzdBstarTreeUnit);
  return *path;
}

// ---------------------------------------------------------------------------
// Nodes

TzdHeldBlock TzdStaticKeyBstarTreeIndexEngine::ReadNode(TzdBaseTransaction* aTrans, uint32_t aBlock,
                                                        bool aForChange) const {
  TzdHeldBlock held = zdReadIndexBlock(aTrans, *GetIndexFile(), GetID(), aBlock, aForChange);
  const uint8_t* n = held.Get();
  // Checked at every read, because the code that follows indexes the offset tables and copies
  // whole runs by these two values without testing them again. A leaf's run may start at a later
  // slot; the pairs of an internal node start at slot 0.
  const uint32_t first = zdBtFirstSlot(n);
  const uint32_t count = zdBtKeyCount(n);
  switch (zdBtNodeKind(n)) {
    case kzdBtLeaf:
      if (first + count > ieGeometry.MaxLeafNodeKeyCount) RaiseCorrupt(aBlock, u"leaf run out of the slots");
      break;
    case kzdBtInternal:
      if (first != 0) RaiseCorrupt(aBlock, u"internal node with a first slot");
      if (count > ieGeometry.MaxInternalNodeKeyCount) RaiseCorrupt(aBlock, u"internal key count");
      break;
    default:
      RaiseCorrupt(aBlock, u"not a tree node");
  }
  return held;
}

TzdHeldBlock TzdStaticKeyBstarTreeIndexEngine::NewNode(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                       uint8_t aKind) const {
  zdAssert(aTrans != nullptr && (aKind == kzdBtLeaf || aKind == kzdBtInternal), kzdBstarTreeUnit);
  TzdReleaseMethod release;
  void* block = aHeader.GetFileHeader()->GetNewBlock(aTrans, GetID(), release);
  TzdHeldBlock held(block, release);
  uint8_t* n = held.Get();
  // Cleared by the header access: only the node's own fields are set.
  zdSetBlockSignature(n, kzdIndexBlockSignature);
  // A block freed and made again for another node is unlikely to repeat
  // an old counter: the high bits are the creating transaction's and
  // random.
  const uint64_t counter = static_cast<uint64_t>(NodeCounterSalt() % 65535u) << 48 |
                           (static_cast<uint64_t>(aTrans->GetLSN()) & 0xFFFFu) << 32;
  zdBtSetChangeCounter(n, counter);
  zdBtSetPrevLeaf(n, kzdBtNoBlock);
  zdBtSetNextLeaf(n, kzdBtNoBlock);
  zdBtSetFirstSlot(n, 0);
  zdBtSetKeyCount(n, 0);
  n[kzdBtNodeKind] = aKind;
  n[kzdBtIndexNumber] = static_cast<uint8_t>(GetIndexNumber());
  // Every new node is counted here and uncounted in FreeNode; CollapseRoot relies on the count
  // when the last leaf goes.
  aHeader.SetIndexPageCount(aHeader.GetIndexPageCount() + 1);
  return held;
}

void TzdStaticKeyBstarTreeIndexEngine::FreeNode(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                uint32_t aBlock, bool aKeepPageCount) const {
  // A freed leaf keeps its bytes: the insert hint must not lead to it.
  if (ieInsertLeaf.load(std::memory_order_relaxed) == aBlock) {
    ieInsertLeaf.store(kzdBtNoBlock, std::memory_order_relaxed);
  }
  aHeader.GetFileHeader()->DeleteBlock(aTrans, aBlock);
  // DeleteAllKeys has already set the count to 0 and asks to keep it, since lowering it further
  // would run below zero.
  if (!aKeepPageCount) aHeader.SetIndexPageCount(aHeader.GetIndexPageCount() - 1);
}

// ---------------------------------------------------------------------------
// Held blocks of one change

TzdStaticKeyBstarTreeIndexEngine::TModify::TModify(TzdStaticKeyBstarTreeIndexEngine& aEngine,
                                                   TzdBaseTransaction* aTrans)
    : mEngine(aEngine), mTrans(aTrans), mHeader(aEngine.CreateHeaderAccess(aTrans, true, true, 0, 0)) {
  // The exchange lets one change at a time have the reusable lists. Another change running
  // meanwhile gets nil and works with its own empty lists, which costs allocations but nothing
  // else. Acquire pairs with the release in the destructor, so the lists are seen as they were put
  // back.
  mScratch = aEngine.ieScratch.exchange(nullptr, std::memory_order_acquire);
  if (mScratch != nullptr) {
    mEntries.swap(mScratch->Entries);
    mLevels.swap(mScratch->Levels);
    mHeld.swap(mScratch->Held);
  }
  if (mHeld.capacity() < 16) mHeld.reserve(16);
}

TzdStaticKeyBstarTreeIndexEngine::TModify::~TModify() {
  // The blocks go back before the header access (which goes after this
  // body); the lists keep their capacity for the next change.
  mHeld.clear();
  mEntries.clear();
  mLevels.clear();
  if (mScratch != nullptr) {
    mEntries.swap(mScratch->Entries);
    mLevels.swap(mScratch->Levels);
    mHeld.swap(mScratch->Held);
    // Must follow the swaps: as soon as the pointer is stored, a change in another thread may take
    // the lists.
    mEngine.ieScratch.store(mScratch, std::memory_order_release);
  }
}

// Searches in line, which suits the few blocks of one change. The pointer leads into mEntries and
// goes bad when an entry is added or removed, so it must not be kept across Read, Change, New or
// Free.
TzdStaticKeyBstarTreeIndexEngine::TModify::TEntry* TzdStaticKeyBstarTreeIndexEngine::TModify::Find(uint32_t aBlock) {
  for (TEntry& e : mEntries) {
    if (e.Block == aBlock) return &e;
  }
  return nullptr;
}

// A block this change has already fetched is answered from its entry, so reads see the edits made
// so far. A pointer got here must be replaced by the one Change returns once the block is fetched
// for change, or later reads through it may miss the edits.
uint8_t* TzdStaticKeyBstarTreeIndexEngine::TModify::Read(uint32_t aBlock) {
  if (TEntry* e = Find(aBlock)) return e->Pointer;
  mHeld.push_back(mEngine.ReadNode(mTrans, aBlock, false));
  mEntries.push_back({aBlock, mHeld.back().Get(), false});
  return mEntries.back().Pointer;
}

// Fetching for change raises the node's counter, and aFetched tells whether this call did so. A
// block that is already changeable comes back without a further raise, so a caller that moves
// slots once more has to raise the counter itself.
uint8_t* TzdStaticKeyBstarTreeIndexEngine::TModify::Change(uint32_t aBlock, bool* aFetched) {
  if (aFetched != nullptr) *aFetched = false;
  TEntry* e = Find(aBlock);
  if (e != nullptr && e->Changeable) return e->Pointer;
  if (aFetched != nullptr) *aFetched = true;
  // A read-only pointer taken before stays held until the end but is never
  // used again: the entry now names the changeable one.
  mHeld.push_back(mEngine.ReadNode(mTrans, aBlock, true));
  uint8_t* p = mHeld.back().Get();
  // Still good here, since the fetch above added to mHeld and not to mEntries.
  if (e != nullptr) {
    e->Pointer = p;
    e->Changeable = true;
  } else {
    mEntries.push_back({aBlock, p, true});
  }
  return p;
}

uint8_t* TzdStaticKeyBstarTreeIndexEngine::TModify::New(uint8_t aKind, uint32_t& aBlock) {
  mHeld.push_back(mEngine.NewNode(mTrans, *mHeader, aKind));
  uint8_t* p = mHeld.back().Get();
  aBlock = zdBlockThisBlock(p);
  // Keeps one entry per block number, so that Find cannot meet an outdated pointer before the new
  // one.
  if (TEntry* e = Find(aBlock)) {
    *e = {aBlock, p, true};
  } else {
    mEntries.push_back({aBlock, p, true});
  }
  return p;
}

// Called when the search finds nothing to change. The leaf was raised in advance; taking that back
// lets paths placed on it keep their slots. The flag is cleared first, so a second call does
// nothing.
void TzdStaticKeyBstarTreeIndexEngine::TModify::LeaveLeaf(uint32_t aBlock) {
  if (!mLeafRaised) return;
  mLeafRaised = false;
  TEntry* e = Find(aBlock);
  zdAssert(e != nullptr && e->Changeable, kzdBstarTreeUnit);
  zdBtSetChangeCounter(e->Pointer, zdBtChangeCounter(e->Pointer) - 1);
}

void TzdStaticKeyBstarTreeIndexEngine::TModify::Free(uint32_t aBlock) {
  // The entry goes, but the hold in mHeld lasts until the change ends. Without its entry, a later
  // use of the same number in this change fetches or makes the block afresh.
  std::erase_if(mEntries, [&](const TEntry& e) { return e.Block == aBlock; });
  mEngine.FreeNode(mTrans, *mHeader, aBlock);
}

// ---------------------------------------------------------------------------
// Searching a node

int TzdStaticKeyBstarTreeIndexEngine::CompareSlot(const uint8_t* aNode, uint32_t aSlot, const TSearch& aSearch) const {
  // The sign is that of the search key against the slot: negative when the searched key sorts
  // before it.
  const bool leaf = zdBtIsLeaf(aNode);
  const uint8_t* key = leaf ? LeafKey(aNode, aSlot) : InternalKey(aNode, aSlot);
  const TzdBaseKeyEngine* ke = GetKeyEngine();
  int c = 0;
  if (aSearch.Kind == bskPartial || aSearch.Kind == bskFirstLast) {
    c = ke->CompareKey(aSearch.Key, key, aSearch.FieldCount, aSearch.PartialLen);
  } else {
    c = ke->CompareKey(aSearch.Key, key);
  }
  if (c != 0) return c;
  // Leaves hold a separate reference unless the key is the reference; internal nodes hold one only
  // when references are added to the keys.
  const bool refThere = leaf ? !GetKeysAreRefs() : ieGeometry.AddKeyRefsToKeys;
  switch (aSearch.Kind) {
    case bskKeyRef:
      return refThere ? CompareRefs(aSearch.RefNr, leaf ? LeafRef(aNode, aSlot) : InternalRef(aNode, aSlot)) : 0;
    case bskNullOnly:
      // Equal keys without NULLs compare as equal whatever their references, which makes them
      // duplicates; keys with NULLs are ordered by reference. Key 7 with reference 10 against 7
      // with 12 gives 0, while NULL with 10 against NULL with 12 gives -1.
      if (!ke->KeyContainsNulls(key) || !refThere) return 0;
      return CompareRefs(aSearch.RefNr, leaf ? LeafRef(aNode, aSlot) : InternalRef(aNode, aSlot));
    default:
      return 0;
  }
}

// Binary search over the node's run, answering with physical slots. Without a match the result is
// the first slot that sorts after the key, which may be one past the run and is where an insert
// belongs. With keys 10, 20 and 30 in slots 5 to 7, a search for 25 tries slot 6, then 7, and
// returns 7 with aFound false.
uint32_t TzdStaticKeyBstarTreeIndexEngine::SearchNode(const uint8_t* aNode, const TSearch& aSearch,
                                                      bool& aFound) const {
  // CompareSlot with everything that is the same for every slot of the
  // node decided once: the search is the hottest loop of every descent.
  const bool leaf = zdBtIsLeaf(aNode);
  const uint8_t* const keys = aNode + (leaf ? kzdBtSlots : kzdBtInternalKeys);
  const uint32_t pair = leaf ? ieGeometry.SizeOfLeafNodeKeyPair : ieGeometry.SizeOfInternalNodeKeyPair;
  const uint32_t refAfter = GetKeysAreRefs() ? 0 : ieGeometry.DescKeyLength;
  const bool refThere = leaf ? !GetKeysAreRefs() : ieGeometry.AddKeyRefsToKeys;
  const TzdBaseKeyEngine* const ke = GetKeyEngine();
  const TzdBtSearchKind kind = aSearch.Kind;
  const bool partial = kind == bskPartial || kind == bskFirstLast;
  // A key of integer parts compares through the key engine's plan, without
  // a call per slot.
  const TzdKeyComparePlan* const plan = ke->GetComparePlan();
  // A partial search compares just the leading steps of the plan that cover its fields; a full one
  // uses them all.
  const int32_t steps =
      plan == nullptr ? 0 : (partial ? plan->StepsFor(aSearch.FieldCount, aSearch.PartialLen) : plan->Count);
  const auto compare = [&](uint32_t aSlot) {
    const uint8_t* key = keys + static_cast<size_t>(aSlot) * pair;
    const int c = plan != nullptr ? plan->Compare(aSearch.Key, key, steps)
                  : partial       ? ke->CompareKey(aSearch.Key, key, aSearch.FieldCount, aSearch.PartialLen)
                                  : ke->CompareKey(aSearch.Key, key);
    if (c != 0 || !refThere) return c;
    if (kind == bskKeyRef || (kind == bskNullOnly && ke->KeyContainsNulls(key))) {
      return CompareRefs(aSearch.RefNr, static_cast<int64_t>(zdLoadLE64(key + refAfter)));
    }
    return 0;
  };
  const int64_t first = leaf ? zdBtFirstSlot(aNode) : 0;
  int64_t lo = first;
  // Signed, because an empty run at slot 0 makes hi -1, which ends the loop before it starts.
  int64_t hi = first + zdBtKeyCount(aNode) - 1;
  int64_t remembered = -1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    const int c = compare(static_cast<uint32_t>(mid));
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else if (aSearch.Kind == bskFirstLast && aSearch.Direction != 0) {
      // An equal slot is noted and the search goes on towards the wanted end of the equal keys.
      // For the first 7 in 5, 7, 7, 7, 9 it meets slot 2, moves on to slot 0, then notes slot 1
      // and ends there.
      remembered = mid;
      if (aSearch.Direction < 0) {
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    } else {
      aFound = true;
      return static_cast<uint32_t>(mid);
    }
  }
  aFound = remembered >= 0;
  return static_cast<uint32_t>(aFound ? remembered : lo);
}

// Chooses the child to descend into. With separators 10 and 20, a search for 10 goes to child 0,
// 15 to child 1 and 25 to child 2: a key equal to a separator lies at the end of the child on its
// left.
uint32_t TzdStaticKeyBstarTreeIndexEngine::ChildPosition(const uint8_t* aNode, const TSearch& aSearch) const {
  // An edge search has no key to compare: it takes the first child or, since there is one child
  // more than keys, the one at the key count.
  if (aSearch.Kind == bskEdge) return aSearch.Direction < 0 ? 0 : zdBtKeyCount(aNode);
  bool found = false;
  const uint32_t pos = SearchNode(aNode, aSearch, found);
  // K(pos) is the greatest key under P(pos): the last equal key and the
  // first greater one lie under the child after the last equal separator.
  return found && aSearch.Kind == bskFirstLast && aSearch.Direction > 0 ? pos + 1 : pos;
}

// ---------------------------------------------------------------------------
// Insertion

void TzdStaticKeyBstarTreeIndexEngine::InsertIntoLeaf(uint8_t* aLeaf, uint32_t aSlot, const void* aKey,
                                                      int64_t aRefNr, uint32_t& aPlacedAt) const {
  // A leaf's b entries form one unbroken run from slot a, with free slots in front, behind or
  // both. An insert moves the part of the run that costs little and recentres the run when the
  // side it wants has no room. The caller makes sure that a slot is free and that aSlot lies in
  // the run or just behind it.
  const uint32_t m = ieGeometry.MaxLeafNodeKeyCount;
  const uint32_t a = zdBtFirstSlot(aLeaf);
  const uint32_t b = zdBtKeyCount(aLeaf);
  const uint32_t i = aSlot;
  const uint32_t pair = ieGeometry.SizeOfLeafNodeKeyPair;
  zdAssert(b < m && a <= i && i <= a + b, kzdBstarTreeUnit);
  // Moves slots aFrom .. aFrom + aCount - 1 to start at slot aTo.
  const auto move = [&](uint32_t aFrom, uint32_t aCount, uint32_t aTo) {
    if (aCount == 0 || aFrom == aTo) return;
    zdAssert(aTo + aCount <= m, kzdBstarTreeUnit);
    std::memmove(aLeaf + ieLeafNodeKeyOffset[aTo], aLeaf + ieLeafNodeKeyOffset[aFrom],
                 static_cast<size_t>(aCount) * pair);
  };
  uint32_t at = 0;
  uint32_t newFirst = a;
  if (i <= a + b / 2) {
    if (a > 0) {
      // The front part moves one slot down. With entries in slots 3 to 6, an insert at 4 moves
      // slot 3 to 2 and puts the new entry in 3, so the run is 2 to 6.
      move(a, i - a, a - 1);
      at = i - 1;
      newFirst = a - 1;
    } else {
      // No room in front: the run is centred, the odd free slot behind it.
      const uint32_t c = (m - b - 1) / 2;
      // The back part must move first, since the front part's target may cover it. With m = 10, b
      // = 4 and i = 1, c is 2: slots 1 to 3 go to 4 to 6, slot 0 goes to 2, and the new entry
      // takes 3.
      move(i, b - i, i + c + 1);
      move(0, i, c);
      at = i + c;
      newFirst = c;
    }
  } else if (a + b >= m) {
    // The run ends at the last slot, so it moves down, front part first because everything goes
    // towards lower slots. With m = 10, entries in 6 to 9 and i = 9, c is 2: slots 6 to 8 go to 2
    // to 4, slot 9 goes to 6, and the new entry takes 5.
    const uint32_t c = (m - b - 1) / 2;
    zdAssert(c < a, kzdBstarTreeUnit);
    move(a, i - a, c);
    // When the run starts just one slot lower, the entries behind the new one are already where
    // they belong.
    if (a - c != 1) move(i, m - i, c + (i - a) + 1);
    at = i + c - a;
    newFirst = c;
  } else {
    // Room behind: the back part moves up by one and the new entry takes aSlot itself.
    move(i, a + b - i, i + 1);
    at = i;
  }
  SetLeafSlot(aLeaf, at, aKey, aRefNr);
  zdBtSetFirstSlot(aLeaf, newFirst);
  zdBtSetKeyCount(aLeaf, b + 1);
  aPlacedAt = at;
}

// Copies the leaf's counter into the path, so it must be called after the last raise of that
// counter; a raise afterwards would make the new position look outdated at once.
void TzdStaticKeyBstarTreeIndexEngine::PlaceOnSlot(TzdStaticKeyBstarTreeIndexPath& aPath, const uint8_t* aLeaf,
                                                   uint32_t aBlock, uint32_t aSlot,
                                                   TzdIndexPathPosition aPosition) const {
  aPath.Place(aBlock, aSlot, aPosition, LeafKey(aLeaf, aSlot), LeafRef(aLeaf, aSlot), false,
              zdBtChangeCounter(aLeaf), zdBlockLSN(aLeaf));
}

TzdStaticKeyBstarTreeIndexEngine::TSearch TzdStaticKeyBstarTreeIndexEngine::EntrySearch(const void* aKey,
                                                                                   int64_t aRefNr) const {
  TSearch search;
  // Without references in the separators the key alone identifies an entry. In such an index an
  // equal key with another reference is therefore found too, and InsertKey refuses it.
  search.Kind = ieGeometry.AddKeyRefsToKeys ? bskKeyRef : bskPlain;
  search.Key = aKey;
  search.RefNr = aRefNr;
  return search;
}

void TzdStaticKeyBstarTreeIndexEngine::InsertFirstKey(TModify& aModify, const void* aKey, int64_t aRefNr,
                                                      TzdStaticKeyBstarTreeIndexPath* aPath) {
  uint32_t block = 0;
  uint8_t* leaf = aModify.New(kzdBtLeaf, block);
  // The middle slot leaves room on both sides, so the next entries move little whichever way the
  // keys run.
  const uint32_t slot = ieGeometry.MaxLeafNodeKeyCount / 2u;
  SetLeafSlot(leaf, slot, aKey, aRefNr);
  zdBtSetFirstSlot(leaf, slot);
  zdBtSetKeyCount(leaf, 1);
  aModify.Header().SetIndexRoot(block);
  aModify.Header().SetIndexKeyCount(1);
  if (aPath != nullptr) PlaceOnSlot(*aPath, leaf, block, slot);
}

// Looks for an equal key just across the border of the leaf. The descent goes by key and
// reference: if the previous leaf ends with key 7 and reference 10, a new 7 with reference 12
// comes to the start of the next leaf, where the search alone would miss the duplicate.
bool TzdStaticKeyBstarTreeIndexEngine::NeighbourHoldsKey(TModify& aModify, const uint8_t* aLeaf, uint32_t aPos,
                                                         const TSearch& aSearch) {
  const uint32_t first = zdBtFirstSlot(aLeaf);
  uint32_t neighbour = kzdBtNoBlock;
  if (aPos == first) {
    neighbour = zdBtPrevLeaf(aLeaf);
  } else if (aPos == first + zdBtKeyCount(aLeaf)) {
    neighbour = zdBtNextLeaf(aLeaf);
  }
  // Reached for a position inside the run as well as at an end of the leaf chain; equal keys would
  // lie side by side, so there is no other leaf to look in.
  if (neighbour == kzdBtNoBlock) return false;
  const uint8_t* other = aModify.Read(neighbour);
  if (!zdBtIsLeaf(other)) RaiseCorrupt(neighbour, u"leaf link to an internal node");
  bool there = false;
  SearchNode(other, aSearch, there);
  return there;
}

// Tries to place an entry in the leaf of the last insert without a descent. It answers true only
// when the leaf is unchanged since it was noted, has a free slot, and its own entries or its place
// at an end of the chain prove that the key belongs there.
bool TzdStaticKeyBstarTreeIndexEngine::HintedLeaf(TzdBaseTransaction* aTrans, const TSearch& aSearch,
                                                  uint32_t& aBlock, uint32_t& aPos) const {
  aBlock = ieInsertLeaf.load(std::memory_order_relaxed);
  if (aBlock == kzdBtNoBlock) return false;
  const TzdHeldBlock held = PeekLeaf(aTrans, aBlock);
  const uint8_t* leaf = held.Get();
  // The three values of the hint are stored one by one and other threads may be storing theirs, so
  // they are judged against the leaf as it is now and not taken on trust.
  if (leaf == nullptr || zdBtChangeCounter(leaf) != ieInsertLeafCounter.load(std::memory_order_relaxed) ||
      zdBlockLSN(leaf) != ieInsertLeafLSN.load(std::memory_order_relaxed)) {
    return false;
  }
  const uint32_t first = zdBtFirstSlot(leaf);
  const uint32_t count = zdBtKeyCount(leaf);
  // A full leaf needs the recorded way down for its parent, and an empty one has no entries to
  // prove where the key belongs.
  if (count == 0 || count >= ieGeometry.MaxLeafNodeKeyCount || first + count > ieGeometry.MaxLeafNodeKeyCount) {
    return false;
  }
  bool found = false;
  aPos = SearchNode(leaf, aSearch, found);
  // Past the first key, the parent's separator below the leaf is passed
  // (the first leaf has none below); before the last key, the one above it
  // is not reached (the last leaf has none above). An equal key found is
  // left to the descent's checks.
  return !found && (aPos > first || zdBtPrevLeaf(leaf) == kzdBtNoBlock) &&
         (aPos < first + count || zdBtNextLeaf(leaf) == kzdBtNoBlock);
}

// Must run after the entry is in place, since the ends of the run and the counter are read from
// the finished leaf.
void TzdStaticKeyBstarTreeIndexEngine::NoteInsertLeaf(uint32_t aBlock, const uint8_t* aLeaf, uint32_t aPlacedAt) {
  // Only a key that began or ended its leaf's run leads the next insert
  // there: keys in no order would pay for the look at the leaf and rarely
  // use it.
  if (aPlacedAt != zdBtFirstSlot(aLeaf) && aPlacedAt + 1 != zdBtFirstSlot(aLeaf) + zdBtKeyCount(aLeaf)) {
    ieInsertLeaf.store(kzdBtNoBlock, std::memory_order_relaxed);
    return;
  }
  ieInsertLeafCounter.store(zdBtChangeCounter(aLeaf), std::memory_order_relaxed);
  ieInsertLeafLSN.store(zdBlockLSN(aLeaf), std::memory_order_relaxed);
  ieInsertLeaf.store(aBlock, std::memory_order_relaxed);
}

// Adds one entry and answers false, with the tree as it was, when an equal one is present. The
// order is: find the leaf by hint or descent, refuse duplicates, insert directly, else through a
// sibling, else by a split, and count the key last. A path of another engine is ignored rather
// than refused.
bool TzdStaticKeyBstarTreeIndexEngine::InsertKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr,
                                                 TzdBaseIndexPath* aPath) {
  auto* path = aPath != nullptr && aPath->GetIndexEngine() == this
                   ? dynamic_cast<TzdStaticKeyBstarTreeIndexPath*>(aPath)
                   : nullptr;
  TModify m(*this, aTrans);
  TzdBaseIndexHeaderAccess& header = m.Header();
  // An empty index has no root, so there is nothing to descend or compare with; the first leaf
  // becomes the root.
  if (header.GetIndexRoot() == kzdBtNoBlock) {
    InsertFirstKey(m, aKey, aRefNr, path);
    return true;
  }

  // Two searches: this one leads down through the separators, with the reference where they hold
  // one. In the leaf an index that allows duplicates of NULL keys alone needs the other, for which
  // equal keys without NULLs match whatever their references.
  const TSearch search = EntrySearch(aKey, aRefNr);
  TSearch leafSearch = search;
  const bool nullOnly = ieGeometry.AddKeyRefsToKeys && GetDupsNullOnly();
  if (nullOnly) leafSearch.Kind = bskNullOnly;
  uint32_t block = 0;
  uint32_t pos = 0;
  // The leaf of the last insert, when it takes this key, spares the
  // descent; it has room then, so the levels are never needed.
  const bool hinted = HintedLeaf(aTrans, leafSearch, block, pos);
  std::vector<TLevel>& levels = m.Levels();
  if (!hinted) {
    const uint8_t* node = m.DescendToLeaf(search, levels, block);
    bool found = false;
    pos = SearchNode(node, leafSearch, found);
    // An equal key without NULLs may end the previous leaf or begin the
    // next one.
    if (found ||
        (nullOnly && !GetKeyEngine()->KeyContainsNulls(aKey) && NeighbourHoldsKey(m, node, pos, leafSearch))) {
      // Nothing was changed, so the raise made on the way down is taken back.
      m.LeaveLeaf(block);
      return false;
    }
  }

  uint8_t* leaf = m.Change(block);
  // Change does not raise a leaf that is already held for change, so the raise for the insert is
  // made here, before PlaceOnSlot and NoteInsertLeaf copy the counter.
  zdBtSetChangeCounter(leaf, zdBtChangeCounter(leaf) + 1);
  if (zdBtKeyCount(leaf) < ieGeometry.MaxLeafNodeKeyCount) {
    uint32_t at = 0;
    InsertIntoLeaf(leaf, pos, aKey, aRefNr, at);
    if (path != nullptr) PlaceOnSlot(*path, leaf, block, at);
    NoteInsertLeaf(block, leaf, at);
  } else {
    // The full leaf is about to give up entries or be split. The hint is dropped first and set
    // again by the routine that places the entry.
    ieInsertLeaf.store(kzdBtNoBlock, std::memory_order_relaxed);
    if (!ShiftToSibling(m, levels, block, pos, aKey, aRefNr, path)) SplitLeaf(m, levels, block, pos, aKey, aRefNr, path);
  }
  header.SetIndexKeyCount(header.GetIndexKeyCount() + 1);
  return true;
}

// Makes room in a full leaf by passing entries to a neighbour under the same parent, which saves a
// new node and touches a single separator. The right neighbour is tried before the left. False
// means that neither has enough room, and nothing was changed.
bool TzdStaticKeyBstarTreeIndexEngine::ShiftToSibling(TModify& aModify, const std::vector<TLevel>& aLevels,
                                                      uint32_t aBlock, uint32_t aPos, const void* aKey, int64_t aRefNr,
                                                      TzdStaticKeyBstarTreeIndexPath* aPath) {
  // The root leaf has no parent and so no neighbour to shift to.
  if (aLevels.empty()) return false;
  const uint32_t m = ieGeometry.MaxLeafNodeKeyCount;
  const uint32_t pair = ieGeometry.SizeOfLeafNodeKeyPair;
  const TLevel& up = aLevels.back();
  const uint32_t j = up.Pos;
  const uint8_t* parent = aModify.Read(up.Block);
  const uint32_t n = zdBtKeyCount(parent);
  if (j > n || TreePointer(parent, j) != aBlock) RaiseCorrupt(up.Block, u"parent does not point to the child");
  for (const bool toRight : {true, false}) {
    // The last child has no right neighbour under this parent, the first no left one. A leaf under
    // another parent would need a separator further up to change.
    if (toRight ? j >= n : j == 0) continue;
    const uint32_t siblingBlock = TreePointer(parent, toRight ? j + 1 : j - 1);
    const uint8_t* leaf = aModify.Read(aBlock);
    // The parent and the leaf chain must name the same neighbour; moving entries between leaves
    // that are not adjacent would break the key order.
    if (siblingBlock != (toRight ? zdBtNextLeaf(leaf) : zdBtPrevLeaf(leaf))) {
      RaiseCorrupt(aBlock, u"leaf link that is not the sibling");
    }
    const uint8_t* peek = aModify.Read(siblingBlock);
    if (!zdBtIsLeaf(peek)) RaiseCorrupt(siblingBlock, u"sibling on another level");
    const uint32_t sc = zdBtKeyCount(peek);
    // The sibling takes half its room, and at least one key more than the
    // new one would need.
    if (sc + 2 > m) continue;
    // With m = 10 and 4 entries in the sibling, h is 3: the sibling grows to 7 and the leaf
    // shrinks to 7, so either can take the new entry. The test above keeps h at 1 or more.
    const uint32_t h = (m - sc) / 2;
    uint8_t* node = aModify.Change(aBlock);
    uint8_t* sibling = aModify.Change(siblingBlock);
    uint8_t* changedParent = aModify.Change(up.Block);
    if (zdBtFirstSlot(node) != 0) RaiseCorrupt(aBlock, u"full leaf whose run does not start at slot 0");
    uint8_t* target = node;
    uint32_t targetBlock = aBlock;
    uint32_t slot = aPos;
    if (toRight) {
      // The leaf's last h keys go in front of the sibling's run.
      if (zdBtFirstSlot(sibling) < h) MoveLeafRun(sibling, h + (m - sc - h) / 2, siblingBlock, nullptr);
      const uint32_t sf = zdBtFirstSlot(sibling) - h;
      std::memcpy(sibling + ieLeafNodeKeyOffset[sf], node + ieLeafNodeKeyOffset[m - h], static_cast<size_t>(h) * pair);
      zdBtSetFirstSlot(sibling, sf);
      zdBtSetKeyCount(sibling, sc + h);
      zdBtSetKeyCount(node, m - h);
      // The leaf's last entry is now an earlier one, and the separator must follow it. The copied
      // length takes in the reference where separators hold one.
      std::memcpy(InternalKey(changedParent, j), LeafKey(node, m - h - 1), ieGeometry.NodeKeyLength);
      // Slots from m - h on have moved to the sibling. With m = 10 and h = 3, position 7 becomes
      // the sibling's first slot, position 8 the one behind it.
      if (aPos >= m - h) {
        target = sibling;
        targetBlock = siblingBlock;
        slot = sf + (aPos - (m - h));
      }
    } else {
      // The leaf's first h keys go behind the sibling's run.
      if (zdBtFirstSlot(sibling) + sc + h > m) MoveLeafRun(sibling, (m - sc - h) / 2, siblingBlock, nullptr);
      const uint32_t se = zdBtFirstSlot(sibling) + sc;
      std::memcpy(sibling + ieLeafNodeKeyOffset[se], node + ieLeafNodeKeyOffset[0], static_cast<size_t>(h) * pair);
      zdBtSetKeyCount(sibling, sc + h);
      // The remaining entries stay where they are and the run just starts later, so aPos is still
      // right for an insert into this leaf.
      zdBtSetFirstSlot(node, h);
      zdBtSetKeyCount(node, m - h);
      // The separator before the leaf bounds the left sibling, whose last entry is now the last
      // one it received.
      std::memcpy(InternalKey(changedParent, j - 1), LeafKey(sibling, se + h - 1), ieGeometry.NodeKeyLength);
      if (aPos < h) {
        target = sibling;
        targetBlock = siblingBlock;
        slot = se + aPos;
      }
    }
    // The sibling's run changed (it took keys, and may have moved within
    // the node): paths placed on it look again, as on the leaf itself,
    // whose raise is done.
    zdBtSetChangeCounter(sibling, zdBtChangeCounter(sibling) + 1);
    uint32_t at = 0;
    InsertIntoLeaf(target, slot, aKey, aRefNr, at);
    if (aPath != nullptr) PlaceOnSlot(*aPath, target, targetBlock, at);
    NoteInsertLeaf(targetBlock, target, at);
    return true;
  }
  return false;
}

// Divides a full leaf into itself and a new right neighbour, inserts the entry into one of them,
// links the new leaf into the chain and hands a separator to the parents. The old leaf keeps its
// block number, so the parent's pointer to it stays good.
void TzdStaticKeyBstarTreeIndexEngine::SplitLeaf(TModify& aModify, std::vector<TLevel>& aLevels, uint32_t aBlock,
                                                 uint32_t aPos, const void* aKey, int64_t aRefNr,
                                                 TzdStaticKeyBstarTreeIndexPath* aPath) {
  const uint32_t maxLeaf = ieGeometry.MaxLeafNodeKeyCount;
  uint8_t* leaf = aModify.Change(aBlock);
  if (zdBtFirstSlot(leaf) != 0) RaiseCorrupt(aBlock, u"full leaf whose run does not start at slot 0");
  const uint32_t next = zdBtNextLeaf(leaf);
  uint32_t rightBlock = 0;
  uint8_t* right = aModify.New(kzdBtLeaf, rightBlock);
  if (aPos == maxLeaf && next == kzdBtNoBlock) {
    // A key past the last key of the index: keys loaded in ascending order
    // come next, so the leaf stays full and the new leaf starts with the
    // key at its first slot (a split at the middle would leave every leaf
    // of such a load half empty).
    SetLeafSlot(right, 0, aKey, aRefNr);
    zdBtSetKeyCount(right, 1);
    zdBtSetPrevLeaf(right, aBlock);
    zdBtSetNextLeaf(leaf, rightBlock);
    if (aPath != nullptr) PlaceOnSlot(*aPath, right, rightBlock, 0);
    // The next entry of the load goes to the new leaf without a descent.
    NoteInsertLeaf(rightBlock, right, 0);
    // The full leaf's last key becomes the separator; the new entry sorts after it and so belongs
    // to the new leaf.
    std::vector<uint8_t> separator(LeafKey(leaf, maxLeaf - 1), LeafKey(leaf, maxLeaf - 1) + ieGeometry.NodeKeyLength);
    InsertSeparator(aModify, aLevels, static_cast<int32_t>(aLevels.size()) - 1, separator.data(), aBlock, rightBlock,
                    true);
    return;
  }
  // The right half goes to a new leaf, centred there.
  uint32_t s = maxLeaf / 2;
  // With an odd maximum one half is larger, and the new entry should go to the other. For 11
  // entries and position 8, s becomes 6: the left keeps 6, the right gets 5 and the new one. For
  // position 3, s stays 5 and the left gets it, again 6 and 6.
  if (aPos > s && maxLeaf % 2 == 1) ++s;
  const uint32_t rightFirst = s / 2;
  std::memcpy(right + ieLeafNodeKeyOffset[rightFirst], leaf + ieLeafNodeKeyOffset[s],
              static_cast<size_t>(maxLeaf - s) * ieGeometry.SizeOfLeafNodeKeyPair);
  zdBtSetFirstSlot(right, rightFirst);
  zdBtSetKeyCount(right, maxLeaf - s);
  zdBtSetKeyCount(leaf, s);
  zdBtSetNextLeaf(right, next);
  zdBtSetPrevLeaf(right, aBlock);
  zdBtSetNextLeaf(leaf, rightBlock);
  // The former right neighbour must point back to the new leaf, or a walk from right to left would
  // step over it.
  if (next != kzdBtNoBlock) {
    uint8_t* nextLeaf = aModify.Change(next);
    if (!zdBtIsLeaf(nextLeaf)) RaiseCorrupt(next, u"leaf link to an internal node");
    zdBtSetPrevLeaf(nextLeaf, rightBlock);
  }
  // The new key goes to the side of its slot; at the split point to the
  // smaller half.
  const bool toRight = aPos > s || (aPos == s && zdBtKeyCount(leaf) >= zdBtKeyCount(right));
  uint8_t* target = toRight ? right : leaf;
  const uint32_t targetBlock = toRight ? rightBlock : aBlock;
  uint32_t at = 0;
  // Turns the position in the old leaf into a slot of the new one. With 10 entries s is 5 and
  // rightFirst 2, so position 8 becomes 8 - 5 + 2 = 5.
  InsertIntoLeaf(target, toRight ? aPos - s + rightFirst : aPos, aKey, aRefNr, at);
  if (aPath != nullptr) PlaceOnSlot(*aPath, target, targetBlock, at);
  NoteInsertLeaf(targetBlock, target, at);
  // Read after the insert, because the new entry may have become the left leaf's last one.
  const uint32_t last = zdBtFirstSlot(leaf) + zdBtKeyCount(leaf) - 1;
  std::vector<uint8_t> separator(LeafKey(leaf, last), LeafKey(leaf, last) + ieGeometry.NodeKeyLength);
  InsertSeparator(aModify, aLevels, static_cast<int32_t>(aLevels.size()) - 1, separator.data(), aBlock, rightBlock,
                  false);
}

// Enters the new right node in the parent behind the left one and splits full parents on the way
// up. Each round places one separator and one pointer; a split yields the pair for the next level.
// An aLevel of -1, as for a split root leaf, goes straight to the making of a new root.
void TzdStaticKeyBstarTreeIndexEngine::InsertSeparator(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel,
                                                       const uint8_t* aSeparator, uint32_t aLeft, uint32_t aRight,
                                                       bool aAppend) {
  const uint32_t maxInternal = ieGeometry.MaxInternalNodeKeyCount;
  const uint32_t pair = ieGeometry.SizeOfInternalNodeKeyPair;
  const uint32_t keyLength = ieGeometry.NodeKeyLength;
  std::vector<uint8_t> separator(aSeparator, aSeparator + keyLength);
  std::vector<uint8_t> scratch;
  uint32_t left = aLeft;
  uint32_t right = aRight;
  for (int32_t d = aLevel; d >= 0; --d) {
    const uint32_t block = aLevels[d].Block;
    const uint32_t j = aLevels[d].Pos;
    uint8_t* node = aModify.Change(block);
    const uint32_t n = zdBtKeyCount(node);
    if (TreePointer(node, j) != left) RaiseCorrupt(block, u"parent does not point to the child");
    // Inserts K(j) and P(j + 1) into the pairs of aInto, which hold aCount
    // keys.
    const auto insertPair = [&](uint8_t* aInto, uint32_t aCount) {
      if (j < aCount) {
        // P(j) stays, since it points to the left half. The old K(j) moves up by one pair, as it
        // bounds the right half now: P0 K0 P1 K1 P2 with j = 1 becomes P0 K0 P1 new right K1 P2.
        std::memmove(aInto + ieInternalNodeKeyOffset[j + 1], aInto + ieInternalNodeKeyOffset[j],
                     ieTreePointerOffset[aCount] + 4 - ieInternalNodeKeyOffset[j]);
      }
      std::memcpy(aInto + ieInternalNodeKeyOffset[j], separator.data(), keyLength);
      zdStoreLE32(aInto + ieTreePointerOffset[j + 1], right);
    };
    if (n < maxInternal) {
      insertPair(node, n);
      zdBtSetKeyCount(node, n + 1);
      return;
    }
    // One pair longer than the block, to hold the node with one key too many while it is divided.
    if (scratch.empty()) scratch.resize(static_cast<size_t>(ieUsableBlockSize) + pair);
    std::memcpy(scratch.data() + kzdBtSlots, node + kzdBtSlots, ieTreePointerOffset[n] + 4 - kzdBtSlots);
    insertPair(scratch.data(), n);
    // The last node of its level taking a separator past its last key
    // (only an append leads there) keeps all its keys but the one that
    // goes up; the new node starts with the last key.
    const uint32_t s = aAppend && j == n ? maxInternal - 1 : maxInternal / 2;
    std::memcpy(node + kzdBtSlots, scratch.data() + kzdBtSlots, ieTreePointerOffset[s] + 4 - kzdBtSlots);
    zdBtSetKeyCount(node, s);
    uint32_t newBlock = 0;
    uint8_t* fresh = aModify.New(kzdBtInternal, newBlock);
    // Starts with the child behind the key that goes up, so that key is in neither half: its place
    // is the parent.
    std::memcpy(fresh + kzdBtSlots, scratch.data() + ieTreePointerOffset[s + 1],
                ieTreePointerOffset[maxInternal + 1] + 4 - ieTreePointerOffset[s + 1]);
    zdBtSetKeyCount(fresh, maxInternal - s);
    std::memcpy(separator.data(), scratch.data() + ieInternalNodeKeyOffset[s], keyLength);
    // For the level above, the divided node is the left child under its old number and the fresh
    // node the right one.
    left = block;
    right = newBlock;
  }
  // The root was split: a new root above the two halves.
  uint32_t rootBlock = 0;
  // Reached when no level is left to take the separator. The tree grows by one level here, at the
  // top, so all leaves stay at the same depth.
  uint8_t* root = aModify.New(kzdBtInternal, rootBlock);
  SetTreePointer(root, 0, left);
  std::memcpy(InternalKey(root, 0), separator.data(), keyLength);
  SetTreePointer(root, 1, right);
  zdBtSetKeyCount(root, 1);
  aModify.Header().SetIndexRoot(rootBlock);
}

// ---------------------------------------------------------------------------
// Deletion

void TzdStaticKeyBstarTreeIndexEngine::MoveLeafRun(uint8_t* aLeaf, uint32_t aNewFirst, uint32_t aLeafBlock,
                                                   TSpot* aSpot) const {
  // Slides the run within the leaf without changing its order or its entries. It does not raise
  // the change counter: that is up to the callers.
  const uint32_t first = zdBtFirstSlot(aLeaf);
  const uint32_t count = zdBtKeyCount(aLeaf);
  zdAssert(aNewFirst + count <= ieGeometry.MaxLeafNodeKeyCount, kzdBstarTreeUnit);
  if (aNewFirst == first) return;
  if (count > 0) {
    std::memmove(aLeaf + ieLeafNodeKeyOffset[aNewFirst], aLeaf + ieLeafNodeKeyOffset[first],
                 static_cast<size_t>(count) * ieGeometry.SizeOfLeafNodeKeyPair);
  }
  zdBtSetFirstSlot(aLeaf, aNewFirst);
  // The noted slot moves with the run: from first slot 5 to 2, item 6 becomes 3. The addition
  // comes before the subtraction, so the unsigned value does not dip below zero on the way.
  if (aSpot != nullptr && aSpot->Block == aLeafBlock) aSpot->Item = aSpot->Item + aNewFirst - first;
}

// Removes one entry and, when a path is given, leaves it on the gap. The spot follows the entry's
// place through the shifts, borrowing and merging that the removal sets off, so the path is placed
// in the tree as it ends up.
bool TzdStaticKeyBstarTreeIndexEngine::DeleteKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr,
                                                 TzdBaseIndexPath* aPath) {
  auto* path = aPath != nullptr && aPath->GetIndexEngine() == this
                   ? dynamic_cast<TzdStaticKeyBstarTreeIndexPath*>(aPath)
                   : nullptr;
  TModify m(*this, aTrans);
  std::vector<uint8_t> removed;
  int64_t removedRef = 0;
  TSpot spot;
  if (!RemoveEntry(m, aKey, aRefNr, path != nullptr ? &removed : nullptr, removedRef, spot)) return false;
  if (path == nullptr) return true;
  // The tree lost its last entry and with it its last leaf, so there is no slot to stand beside.
  if (spot.Block == kzdBtNoBlock) {
    path->SetToBof();
    return true;
  }
  // On the crack where the key was, in the leaf as it ends: before the key
  // that followed it, or after the last key when none did.
  const uint8_t* leaf = m.Read(spot.Block);
  const uint32_t first = zdBtFirstSlot(leaf);
  const uint32_t count = zdBtKeyCount(leaf);
  uint32_t item = spot.Item;
  TzdIndexPathPosition position = ippOnCrackBefore;
  // Nothing follows the gap in this leaf, so the path stands behind the last entry. With entries
  // in slots 2 to 4 and the gap at 5, it is placed on slot 4 with a crack after it.
  if (count > 0 && item >= first + count) {
    item = first + count - 1;
    position = ippOnCrackAfter;
  } else if (count > 0 && item < first) {
    item = first;
  }
  // The path keeps the key and reference of the removed entry, not those of the slot it stands
  // beside, and is marked as deleted.
  path->Place(spot.Block, item, position, removed.data(), removedRef, true, zdBtChangeCounter(leaf),
              zdBlockLSN(leaf));
  return true;
}

// One change per run of entries: the header, the way down and the leaves
// are fetched (and their counters raised) once for the run rather than for
// every entry. A change searches its blocks one by one, so a run is cut
// into short ones.
size_t TzdStaticKeyBstarTreeIndexEngine::DeleteKeyRun(TzdBaseTransaction* aTrans, const uint8_t* aKeys,
                                                      size_t aStride, const int64_t* aRefNrs, size_t aCount) {
  constexpr size_t kEntriesPerChange = 128;
  size_t i = 0;
  while (i < aCount) {
    // Ends with each pass of the outer loop and gives its blocks and the header back. A run of 300
    // entries is done in changes of 128, 128 and 44.
    TModify m(*this, aTrans);
    for (const size_t end = std::min(aCount, i + kEntriesPerChange); i < end; ++i) {
      int64_t removedRef = 0;
      TSpot spot;
      // Stops at the first entry that is not there and answers its index; the entries before it
      // have been removed. A result equal to aCount means that all were found.
      if (!RemoveEntry(m, aKeys + i * aStride, aRefNrs[i], nullptr, removedRef, spot)) return i;
    }
  }
  return aCount;
}

// Takes one entry out within an open change, so that several removals can share the blocks already
// held. The stored key and reference are copied before the slot is closed, because the shift
// overwrites them.
bool TzdStaticKeyBstarTreeIndexEngine::RemoveEntry(TModify& aModify, const void* aKey, int64_t aRefNr,
                                                   std::vector<uint8_t>* aRemoved, int64_t& aRemovedRef,
                                                   TSpot& aSpot) {
  TzdBaseIndexHeaderAccess& header = aModify.Header();
  if (header.GetIndexRoot() == kzdBtNoBlock) return false;

  // The entry is found by key and reference (by key alone in an index
  // without duplicates), recording the way down for the parents.
  const TSearch search = EntrySearch(aKey, aRefNr);
  std::vector<TLevel>& levels = aModify.Levels();
  // A run uses one change for many entries, and the levels of the previous one would name the
  // wrong parents.
  levels.clear();
  uint32_t block = 0;
  // An entry that sorts from the first key of the leaf the last removal
  // changed to before its last key can only lie in that leaf (a run of
  // ascending entries takes each leaf's first key in turn); when taking it
  // out leaves the leaf at least half full and its last key in place, no
  // parent changes, and the way down is not needed.
  if (const uint8_t* leaf = aModify.LastLeaf(block)) {
    const uint32_t first = zdBtFirstSlot(leaf);
    const uint32_t count = zdBtKeyCount(leaf);
    // With a maximum of 10 the half is 11 / 2 = 5, so the leaf needs 6 entries or more. The two
    // comparisons place the searched entry at or after the first and before the last one.
    if (count >= 3 && count - 1 >= (ieGeometry.MaxLeafNodeKeyCount + 1u) / 2 &&
        CompareSlot(leaf, first, search) >= 0 && CompareSlot(leaf, first + count - 1, search) < 0) {
      bool found = false;
      const uint32_t slot = SearchNode(leaf, search, found);
      // The leaf's bounds cover the entry, so its absence here means that it is absent from the
      // index.
      if (!found) return false;
      if (aRemoved != nullptr)
        aRemoved->assign(LeafKey(leaf, slot), LeafKey(leaf, slot) + GetKeyEngine()->GetKeyLength());
      aRemovedRef = LeafRef(leaf, slot);
      // The leaf stands alone as level 0. RemoveSlot would treat it as the root, but the tests
      // above keep it from reaching the rebalancing, so the missing parents are not asked for.
      levels.push_back({block, slot, count});
      RemoveSlot(aModify, levels, 0, slot, &aSpot);
      header.SetIndexKeyCount(header.GetIndexKeyCount() - 1);
      return true;
    }
  }
  const uint8_t* node = aModify.DescendToLeaf(search, levels, block);
  bool found = false;
  const uint32_t slot = SearchNode(node, search, found);
  if (!found) {
    aModify.LeaveLeaf(block);
    return false;
  }
  aModify.SetLastLeaf(block);
  // The entry as stored: a path keeps it.
  if (aRemoved != nullptr)
    aRemoved->assign(LeafKey(node, slot), LeafKey(node, slot) + GetKeyEngine()->GetKeyLength());
  aRemovedRef = LeafRef(node, slot);
  // The leaf joins the list as its last level, so that RemoveSlot finds its parent one level
  // before it.
  levels.push_back({block, slot, zdBtKeyCount(node)});
  RemoveSlot(aModify, levels, static_cast<int32_t>(levels.size()) - 1, slot, &aSpot);
  header.SetIndexKeyCount(header.GetIndexKeyCount() - 1);
  return true;
}

// Closes one slot in a leaf or in an internal node, then has the node rebalanced if it fell below
// half. A merge calls it again for the parent, so one removal can work its way up to the root.
void TzdStaticKeyBstarTreeIndexEngine::RemoveSlot(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel,
                                                  uint32_t aSlot, TSpot* aSpot) {
  const uint32_t block = aLevels[aLevel].Block;
  uint8_t* node = aModify.Change(block);
  const uint32_t a = zdBtFirstSlot(node);
  const uint32_t c = zdBtKeyCount(node);
  const uint32_t s = aSlot;
  if (!zdBtIsLeaf(node)) {
    zdAssert(s < c, kzdBstarTreeUnit);
    if (s < c - 1) {
      // Takes out K(s) and the child behind it, P(s + 1): P0 K0 P1 K1 P2 with s = 0 becomes P0 K1
      // P2. The last pair needs no move, as the lower count cuts it off.
      std::memmove(node + ieInternalNodeKeyOffset[s], node + ieInternalNodeKeyOffset[s + 1],
                   ieTreePointerOffset[c] + 4 - ieInternalNodeKeyOffset[s + 1]);
    }
    zdBtSetKeyCount(node, c - 1);
    if (c - 1 < (ieGeometry.MaxInternalNodeKeyCount + 1u) / 2) Rebalance(aModify, aLevels, aLevel, aSpot);
    return;
  }
  zdAssert(c > 0 && a <= s && s < a + c, kzdBstarTreeUnit);
  const uint32_t pair = ieGeometry.SizeOfLeafNodeKeyPair;
  const bool wasLast = s == a + c - 1;
  // Only the last key is looked for in the parents.
  std::vector<uint8_t> removed;
  // Copied now, since FollowLastKey compares it with the separators after the entry has left the
  // leaf.
  if (wasLast) removed.assign(LeafKey(node, s), LeafKey(node, s) + ieGeometry.NodeKeyLength);
  // The shorter side of the run closes the gap.
  uint32_t item = s;
  if (!wasLast) {
    if (s < a + c / 2) {
      // The front part moves up over the gap and the run starts one slot later, so the entry that
      // followed stays at s + 1. In the other branch that entry moves down to s itself. Either way
      // item names the follower.
      std::memmove(node + ieLeafNodeKeyOffset[a + 1], node + ieLeafNodeKeyOffset[a], static_cast<size_t>(s - a) * pair);
      zdBtSetFirstSlot(node, a + 1);
      item = s + 1;
    } else {
      std::memmove(node + ieLeafNodeKeyOffset[s], node + ieLeafNodeKeyOffset[s + 1],
                   static_cast<size_t>(a + c - 1 - s) * pair);
    }
  }
  zdBtSetKeyCount(node, c - 1);
  if (aSpot != nullptr) *aSpot = {block, item};
  // An emptied leaf has no last entry to copy; the rebalancing below deals with it. A root leaf
  // has no separator above it.
  if (wasLast && aLevel > 0 && c > 1) FollowLastKey(aModify, aLevels, aLevel, node, removed.data());
  if (c - 1 < (ieGeometry.MaxLeafNodeKeyCount + 1u) / 2) Rebalance(aModify, aLevels, aLevel, aSpot);
}

// After a leaf lost its greatest entry, puts the new greatest into the ancestor that holds the
// copy. Where the way down took the last child there is no key beside it, so the copy lies further
// up; the first ancestor with a key at its position is the one, and the walk ends there.
void TzdStaticKeyBstarTreeIndexEngine::FollowLastKey(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel,
                                                     const uint8_t* aLeaf, const uint8_t* aRemoved) {
  const uint8_t* newLast = LeafKey(aLeaf, zdBtFirstSlot(aLeaf) + zdBtKeyCount(aLeaf) - 1);
  for (int32_t e = aLevel - 1; e >= 0; --e) {
    const uint32_t j = aLevels[e].Pos;
    const uint8_t* ancestor = aModify.Read(aLevels[e].Block);
    if (j >= zdBtKeyCount(ancestor)) continue;  // the last child: its parent holds no copy
    // The direct parent's key bounds just this leaf and is replaced in any case. Further up the
    // key is replaced only when it is really the removed entry's copy.
    if (e == aLevel - 1 || CompareNodeKeys(InternalKey(ancestor, j), aRemoved) == 0) {
      uint8_t* changed = aModify.Change(aLevels[e].Block);
      std::memcpy(InternalKey(changed, j), newLast, ieGeometry.NodeKeyLength);
    }
    return;
  }
}

int TzdStaticKeyBstarTreeIndexEngine::CompareNodeKeys(const uint8_t* aLeft, const uint8_t* aRight) const {
  const int c = GetKeyEngine()->CompareKey(aLeft, aRight);
  // Separators with references are ordered by both, as the same key may stand in several of them.
  if (c != 0 || !ieGeometry.AddKeyRefsToKeys) return c;
  return CompareRefs(static_cast<int64_t>(zdLoadLE64(aLeft + ieGeometry.DescKeyLength)),
                     static_cast<int64_t>(zdLoadLE64(aRight + ieGeometry.DescKeyLength)));
}

// Brings a node that fell below half back up with the help of one neighbour: the right one for a
// first child, otherwise the left one. A neighbour with more than half lends, any other is merged
// with the node if the two fit together.
void TzdStaticKeyBstarTreeIndexEngine::Rebalance(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel,
                                                 TSpot* aSpot) {
  const uint32_t block = aLevels[aLevel].Block;
  // The root has no neighbour and no lower limit, and is replaced only once it is empty.
  if (aLevel == 0) {
    CollapseRoot(aModify, block, aSpot);
    return;
  }
  TPair pair;
  pair.Block = block;
  pair.ParentBlock = aLevels[aLevel - 1].Block;
  pair.J = aLevels[aLevel - 1].Pos;
  const uint8_t* parent = aModify.Read(pair.ParentBlock);
  if (TreePointer(parent, pair.J) != block) RaiseCorrupt(pair.ParentBlock, u"parent does not point to the child");
  // A parent without keys has a single child, so there is no neighbour to borrow from or merge
  // with.
  if (zdBtKeyCount(parent) == 0) return;
  pair.SiblingBlock = TreePointer(parent, pair.NodeIsLeft() ? 1 : pair.J - 1);
  if (pair.SiblingBlock == block) RaiseCorrupt(pair.ParentBlock, u"a child listed twice");
  pair.Sibling = aModify.Change(pair.SiblingBlock);
  pair.Node = aModify.Change(block);
  const bool leaf = zdBtIsLeaf(pair.Node);
  if (zdBtIsLeaf(pair.Sibling) != leaf) RaiseCorrupt(pair.SiblingBlock, u"sibling on another level");
  const uint32_t max = leaf ? ieGeometry.MaxLeafNodeKeyCount : ieGeometry.MaxInternalNodeKeyCount;
  // A lender must stay at half or above itself. With a maximum of 10 the half is 5, so a sibling
  // with 6 keys lends and one with 5 is merged.
  const bool siblingLends = zdBtKeyCount(pair.Sibling) > (max + 1) / 2;
  if (leaf) {
    if (siblingLends) {
      BorrowLeafKeys(aModify, pair, aSpot);
    } else {
      MergeLeaves(aModify, aLevels, aLevel, pair, aSpot);
    }
  } else if (siblingLends) {
    RotateInternalKey(aModify, pair);
  } else {
    MergeInternalNodes(aModify, aLevels, aLevel, pair);
  }
}

void TzdStaticKeyBstarTreeIndexEngine::CollapseRoot(TModify& aModify, uint32_t aBlock, TSpot* aSpot) {
  // Only an empty root changes.
  const uint8_t* root = aModify.Read(aBlock);
  if (zdBtKeyCount(root) > 0) return;
  TzdBaseIndexHeaderAccess& header = aModify.Header();
  if (zdBtIsLeaf(root)) {
    header.SetIndexRoot(kzdBtNoBlock);
    // The last leaf goes, so the header must count exactly this page; the test comes before
    // FreeNode lowers the count to 0.
    if (header.GetIndexPageCount() != 1) RaiseCorrupt(aBlock, u"a tree of one leaf counts other pages");
    aModify.Free(aBlock);
    // The cleared spot tells DeleteKey that no leaf is left.
    if (aSpot != nullptr) *aSpot = {};
    return;
  }
  // An internal node without keys still has one child, which becomes the root and takes a level
  // off the tree. The pointer is read before the block is freed.
  const uint32_t child = TreePointer(root, 0);
  header.SetIndexRoot(child);
  aModify.Free(aBlock);
  uint8_t* newRoot = aModify.Change(child);
  // A root has no neighbours, so its links are cleared of the numbers of nodes merged away.
  zdBtSetPrevLeaf(newRoot, kzdBtNoBlock);
  zdBtSetNextLeaf(newRoot, kzdBtNoBlock);
}

void TzdStaticKeyBstarTreeIndexEngine::BorrowLeafKeys(TModify& aModify, const TPair& aPair, TSpot* aSpot) {
  const uint32_t m = ieGeometry.MaxLeafNodeKeyCount;
  const uint32_t pair = ieGeometry.SizeOfLeafNodeKeyPair;
  uint8_t* node = aPair.Node;
  uint8_t* sibling = aPair.Sibling;
  const uint32_t nc = zdBtKeyCount(node);
  const uint32_t sc = zdBtKeyCount(sibling);
  // Evens the two leaves out. With 4 entries here and 8 in the sibling, h is 12 / 2 - 4 = 2, which
  // leaves 6 in each. A lender above half against a node below it makes h at least 1.
  const uint32_t h = (sc + nc) / 2 - nc;
  uint8_t* parent = aModify.Change(aPair.ParentBlock);
  if (aPair.NodeIsLeft()) {
    // From the right sibling: its first h keys go behind N's run.
    if (m - (zdBtFirstSlot(node) + nc) < h) MoveLeafRun(node, (m - nc - h) / 2, aPair.Block, aSpot);
    const uint32_t nf = zdBtFirstSlot(node);
    const uint32_t sf = zdBtFirstSlot(sibling);
    std::memcpy(node + ieLeafNodeKeyOffset[nf + nc], sibling + ieLeafNodeKeyOffset[sf], static_cast<size_t>(h) * pair);
    // The sibling's entries stay in place; its run just begins h slots later.
    zdBtSetFirstSlot(sibling, sf + h);
    zdBtSetKeyCount(sibling, sc - h);
    zdBtSetKeyCount(node, nc + h);
    // The separator between the two leaves must name the last entry the left one received.
    std::memcpy(InternalKey(parent, aPair.J), LeafKey(node, nf + nc + h - 1), ieGeometry.NodeKeyLength);
    return;
  }
  // From the left sibling: its last h keys go in front of N's run.
  if (zdBtFirstSlot(node) < h) MoveLeafRun(node, h, aPair.Block, aSpot);
  const uint32_t nf = zdBtFirstSlot(node);
  const uint32_t sf = zdBtFirstSlot(sibling);
  std::memcpy(node + ieLeafNodeKeyOffset[nf - h], sibling + ieLeafNodeKeyOffset[sf + sc - h],
              static_cast<size_t>(h) * pair);
  zdBtSetFirstSlot(node, nf - h);
  zdBtSetKeyCount(node, nc + h);
  zdBtSetKeyCount(sibling, sc - h);
  // The left sibling gave up its last entries, so its separator becomes the last one it kept.
  std::memcpy(InternalKey(parent, aPair.J - 1), LeafKey(sibling, sf + sc - h - 1), ieGeometry.NodeKeyLength);
}

// Moves the right leaf's entries behind the left one's, unlinks the right leaf and frees it. The
// left block survives whichever of the two fell below half, so the link of the leaf before it
// needs no change.
void TzdStaticKeyBstarTreeIndexEngine::MergeLeaves(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel,
                                                   const TPair& aPair, TSpot* aSpot) {
  const uint32_t m = ieGeometry.MaxLeafNodeKeyCount;
  if (zdBtKeyCount(aPair.Sibling) + zdBtKeyCount(aPair.Node) > m) return;  // no room: N stays below half
  const bool nodeIsLeft = aPair.NodeIsLeft();
  const uint32_t leftBlock = nodeIsLeft ? aPair.Block : aPair.SiblingBlock;
  const uint32_t rightBlock = nodeIsLeft ? aPair.SiblingBlock : aPair.Block;
  uint8_t* left = nodeIsLeft ? aPair.Node : aPair.Sibling;
  const uint8_t* right = nodeIsLeft ? aPair.Sibling : aPair.Node;
  const uint32_t rightPos = nodeIsLeft ? 1 : aPair.J;
  const uint32_t lc = zdBtKeyCount(left);
  const uint32_t rc = zdBtKeyCount(right);
  // With m = 10, 4 entries from slot 4 and 3 to come, 2 free slots behind are too few: the run
  // moves to (10 - 7) / 2 = 1 and the merged one fills 1 to 7.
  if (m - (zdBtFirstSlot(left) + lc) < rc) MoveLeafRun(left, (m - lc - rc) / 2, leftBlock, aSpot);
  const uint32_t lf = zdBtFirstSlot(left);
  const uint32_t rf = zdBtFirstSlot(right);
  if (rc > 0) {
    std::memcpy(left + ieLeafNodeKeyOffset[lf + lc], right + ieLeafNodeKeyOffset[rf],
                static_cast<size_t>(rc) * ieGeometry.SizeOfLeafNodeKeyPair);
  }
  zdBtSetKeyCount(left, lc + rc);
  // Carries the spot over to the left leaf. With lf = 1, lc = 4 and rf = 3, item 5 of the right
  // leaf becomes 1 + 4 + 2 = 7. It uses lc as it was before the merge.
  if (aSpot != nullptr && aSpot->Block == rightBlock) *aSpot = {leftBlock, lf + lc + (aSpot->Item - rf)};
  const uint32_t next = zdBtNextLeaf(right);
  zdBtSetNextLeaf(left, next);
  if (next != kzdBtNoBlock) {
    uint8_t* nextLeaf = aModify.Change(next);
    if (!zdBtIsLeaf(nextLeaf)) RaiseCorrupt(next, u"leaf link to an internal node");
    zdBtSetPrevLeaf(nextLeaf, leftBlock);
  }
  // Removes the separator between the two and the pointer to the right leaf; the separator that
  // bounded the right leaf then bounds the merged one. No spot is passed, since the slot removed
  // here is an internal node's and not an entry.
  RemoveSlot(aModify, aLevels, aLevel - 1, rightPos - 1, nullptr);
  aModify.Free(rightBlock);
}

void TzdStaticKeyBstarTreeIndexEngine::RotateInternalKey(TModify& aModify, const TPair& aPair) {
  // One key goes round through the parent.
  const uint32_t keyLength = ieGeometry.NodeKeyLength;
  uint8_t* node = aPair.Node;
  uint8_t* sibling = aPair.Sibling;
  const uint32_t nc = zdBtKeyCount(node);
  const uint32_t sc = zdBtKeyCount(sibling);
  uint8_t* parent = aModify.Change(aPair.ParentBlock);
  const uint32_t j = aPair.J;
  // Node keys 5, parent key 10 and sibling keys 15, 20, 25 become 5, 10, then 15, then 20, 25. The
  // key has to go through the parent because the sibling's first child, which moves along, holds
  // keys between 10 and 15.
  if (aPair.NodeIsLeft()) {
    std::memcpy(InternalKey(node, nc), InternalKey(parent, j), keyLength);
    SetTreePointer(node, nc + 1, TreePointer(sibling, 0));
    std::memcpy(InternalKey(parent, j), InternalKey(sibling, 0), keyLength);
    std::memmove(sibling + ieTreePointerOffset[0], sibling + ieTreePointerOffset[1],
                 ieTreePointerOffset[sc] + 4 - ieTreePointerOffset[1]);
  } else {
    // The mirror case first shifts the node's pairs up to free P(0) and K(0). Sibling keys 5, 10,
    // 15, parent key 20 and node key 30 become 5, 10, then 15, then 20, 30.
    std::memmove(node + ieTreePointerOffset[1], node + ieTreePointerOffset[0], ieTreePointerOffset[nc] + 4 - kzdBtSlots);
    SetTreePointer(node, 0, TreePointer(sibling, sc));
    std::memcpy(InternalKey(node, 0), InternalKey(parent, j - 1), keyLength);
    std::memcpy(InternalKey(parent, j - 1), InternalKey(sibling, sc - 1), keyLength);
  }
  zdBtSetKeyCount(node, nc + 1);
  zdBtSetKeyCount(sibling, sc - 1);
}

void TzdStaticKeyBstarTreeIndexEngine::MergeInternalNodes(TModify& aModify, std::vector<TLevel>& aLevels,
                                                          int32_t aLevel, const TPair& aPair) {
  const bool nodeIsLeft = aPair.NodeIsLeft();
  uint8_t* left = nodeIsLeft ? aPair.Node : aPair.Sibling;
  const uint8_t* right = nodeIsLeft ? aPair.Sibling : aPair.Node;
  const uint32_t rightBlock = nodeIsLeft ? aPair.SiblingBlock : aPair.Block;
  const uint32_t rightPos = nodeIsLeft ? 1 : aPair.J;
  const uint32_t lc = zdBtKeyCount(left);
  const uint32_t rc = zdBtKeyCount(right);
  // The separator comes down as well, hence the 1. With a maximum of 5 the half is 3: a sibling
  // with 3 keys and a node with 2 would need 6, so both stay as they are and the node remains
  // below half.
  if (lc + rc + 1 > ieGeometry.MaxInternalNodeKeyCount) return;
  // The separator between the two comes down between their pairs.
  const uint8_t* parent = aModify.Read(aPair.ParentBlock);
  std::memcpy(InternalKey(left, lc), InternalKey(parent, rightPos - 1), ieGeometry.NodeKeyLength);
  // The left node had lc + 1 children and gains rc + 1; the separator that came down supplies the
  // one key by which lc + rc falls short of bounding them.
  std::memcpy(left + ieTreePointerOffset[lc + 1], right + ieTreePointerOffset[0],
              ieTreePointerOffset[rc] + 4 - kzdBtSlots);
  zdBtSetKeyCount(left, lc + rc + 1);
  // Follows the copy of the separator, which is taken out of the parent here. The parent may fall
  // below half in turn and be rebalanced.
  RemoveSlot(aModify, aLevels, aLevel - 1, rightPos - 1, nullptr);
  aModify.Free(rightBlock);
}

void TzdStaticKeyBstarTreeIndexEngine::FreeSubtree(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                   uint32_t aBlock, int32_t aDepth, std::set<uint32_t>& aFreed) {
  if (aDepth > kzdBtMaxLevels) RaiseCorrupt(aBlock, u"tree too deep");
  // A node reached twice (a damaged pointer) is freed once, and a tree
  // whose pointers share nodes is not walked over and over.
  if (!aFreed.insert(aBlock).second) RaiseCorrupt(aBlock, u"node reached twice");
  std::vector<uint32_t> children;
  {
    // Read for change, which raises the node's counter before it is freed, so a path that still
    // names the node can see a difference. The children are copied out so that the block is not
    // held during the recursion.
    TzdHeldBlock node = ReadNode(aTrans, aBlock, true);
    if (!zdBtIsLeaf(node.Get())) {
      for (uint32_t i = 0; i <= zdBtKeyCount(node.Get()); ++i) children.push_back(TreePointer(node.Get(), i));
    }
  }
  for (uint32_t child : children) FreeSubtree(aTrans, aHeader, child, aDepth + 1, aFreed);
  // Children go before their parent. The page count is kept because DeleteAllKeys has already
  // cleared it.
  FreeNode(aTrans, aHeader, aBlock, true);
}

void TzdStaticKeyBstarTreeIndexEngine::DeleteAllKeys(TzdBaseTransaction* aTrans) {
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, true, true, 0, 0));
  // Taken before the header is cleared, since it is the one way into the nodes that must be freed.
  const uint32_t root = header->GetIndexRoot();
  header->SetIndexRoot(kzdBtNoBlock);
  header->SetIndexPageCount(0);
  header->SetIndexKeyCount(0);
  std::set<uint32_t> freed;
  if (root != kzdBtNoBlock) FreeSubtree(aTrans, *header, root, 0, freed);
}

// Walks the whole tree and writes the engine's present index number into nodes that hold another.
// Each node is read without change first, so nodes that are already right keep their counters and
// the paths on them stay good.
void TzdStaticKeyBstarTreeIndexEngine::StoreIndexNumber(TzdBaseTransaction* aTrans) {
  uint32_t root = kzdBtNoBlock;
  {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    root = header->GetIndexRoot();
  }
  if (root == kzdBtNoBlock) return;
  const auto number = static_cast<uint8_t>(GetIndexNumber());
  // Depth first, without recursion; a node reached twice or a tree too
  // deep is damage, as for every other walk.
  std::set<uint32_t> seen;
  std::vector<std::pair<uint32_t, int32_t>> pending{{root, 0}};
  while (!pending.empty()) {
    // The pair is copied out, so it outlives the pop and the children added below.
    const auto [block, depth] = pending.back();
    pending.pop_back();
    if (depth > kzdBtMaxLevels) RaiseCorrupt(block, u"tree too deep");
    if (!seen.insert(block).second) RaiseCorrupt(block, u"node reached twice");
    bool stale = false;
    {
      TzdHeldBlock node = ReadNode(aTrans, block, false);
      const uint8_t* n = node.Get();
      if (!zdBtIsLeaf(n)) {
        for (uint32_t i = 0; i <= zdBtKeyCount(n); ++i) pending.emplace_back(TreePointer(n, i), depth + 1);
      }
      stale = zdBtIndexNumber(n) != number;
    }
    if (stale) {
      // Fetched anew for change after the read hold above has ended with its block.
      TzdHeldBlock node = ReadNode(aTrans, block, true);
      node.Get()[kzdBtIndexNumber] = number;
    }
  }
}

void TzdStaticKeyBstarTreeIndexEngine::GetKeyCount(TzdBaseTransaction* aTrans, uint32_t& aCount) {
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  // Taken from the header without a walk, which works because InsertKey, RemoveEntry and
  // DeleteAllKeys each keep the stored count in step.
  aCount = header->GetIndexKeyCount();
}

// ---------------------------------------------------------------------------
// Unit

void zdseIndexEngineStaticKeyBstarTreeStartup() {
  // Makes this engine the one found under the default engine name; shutdown withdraws it again.
  TzdStaticKeyBstarTreeIndexEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
}

void zdseIndexEngineStaticKeyBstarTreeShutdown() { TzdStaticKeyBstarTreeIndexEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseIndexEngineStaticKeyBstarTreeUnit{u"zdseIndexEngineStaticKeyBstarTree",
                                                              &zdseIndexEngineStaticKeyBstarTreeStartup,
                                                              &zdseIndexEngineStaticKeyBstarTreeShutdown,
                                                              kUsesBstarTree};
