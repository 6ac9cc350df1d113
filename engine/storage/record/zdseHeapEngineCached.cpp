/*
 * Stores variable-sized segments in the data blocks of a file and keeps a directory of the data
 * blocks that still have room, once as a chain of management blocks in the file and once in
 * memory, indexed by block number and by free space. An allocation takes the listed block with the
 * most free space or adds a data block, and leaves the work inside the block to the block heap
 * engine. The block heap's change notice goes to BlockChanged, which brings both copies of the
 * directory up to date and gives emptied blocks back. The notice carries no transaction, so
 * ChangesIn must record it before a block is changed. EnsureLoaded reads the directory when it is
 * first needed; DropCache discards it after a rollback or a failure midway.
 */
#include "engine/storage/record/zdseHeapEngineCached.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"

namespace {

// Runs an action when its scope is left by an exception, without catching
// it: a damaged heap fails many calls, and a catch and rethrow costs one
// more unwinding each time.
template <class F>
class TOnFailure {
 public:
  // The number of exceptions in flight is noted at construction, so that a guard built while
  // another exception is already unwinding does not take that one for its own.
  explicit TOnFailure(F aAction) : ofAction(std::move(aAction)), ofExceptions(std::uncaught_exceptions()) {}
  TOnFailure(const TOnFailure&) = delete;
  TOnFailure& operator=(const TOnFailure&) = delete;
  ~TOnFailure() {
    // A higher count than at construction means that this scope is being unwound. The action runs
    // inside a destructor and so must not throw.
    if (std::uncaught_exceptions() > ofExceptions) ofAction();
  }

 private:
  F ofAction;
  int ofExceptions;
};

constexpr char16_t kUnit[] = u"zdseHeapEngineCached";

uint32_t Load32(const uint8_t* aBlock, uint32_t aOffset) { return zdLoadLE32(aBlock + aOffset); }
void Store32(uint8_t* aBlock, uint32_t aOffset, uint32_t aValue) { zdStoreLE32(aBlock + aOffset, aValue); }
uint16_t Load16(const uint8_t* aBlock, uint32_t aOffset) { return zdLoadLE16(aBlock + aOffset); }
void Store16(uint8_t* aBlock, uint32_t aOffset, uint16_t aValue) { zdStoreLE16(aBlock + aOffset, aValue); }

uint32_t EntryOffset(uint32_t aIndex) { return kzdHmbEntries + aIndex * kzdHmbEntrySize; }

// An entry is the 32-bit block number followed at +4 by the 16-bit free space. This writes the
// block in the file cache only; the caller keeps the vectors and indexes in memory in step.
void StoreEntry(uint8_t* aBlock, uint32_t aIndex, const TzdHeapDataBlockInfo& aInfo) {
  Store32(aBlock, EntryOffset(aIndex), aInfo.hdbiBlockNumber);
  Store16(aBlock, EntryOffset(aIndex) + 4, aInfo.hdbiFreeSpace);
}

// The sum of piece sizes, in 64 bits so that nothing wraps.
template <class T>
uint64_t SumOf(std::span<const T> aSizes) {
  uint64_t sum = 0;
  for (T s : aSizes) sum += s;
  return sum;
}

// The largest size aFixed + k x aUnit that does not exceed aLimit (which is
// at least aFixed).
uint32_t Granted(uint64_t aLimit, uint16_t aFixed, uint16_t aUnit) {
  // The division rounds down: a limit of 100 with aFixed 10 and aUnit 12 gives 90 / 12 = 7 units,
  // so 94. A limit below aFixed would wrap around; the callers rule that out by asserting aMinSize
  // >= aFixed + aUnit and passing no limit below aMinSize.
  return static_cast<uint32_t>(aFixed + aUnit * ((aLimit - aFixed) / aUnit));
}

// Fills a segment of aGranted bytes with the parts in turn, as far as it
// reaches: a part without a source keeps the bytes at its place in aOld (of
// aOldSize bytes), or is left as it is where aOld has none.
void CopyParts(uint8_t* aTarget, uint32_t aGranted, std::span<const void* const> aParts,
               std::span<const uint32_t> aSizes, const uint8_t* aOld = nullptr, uint32_t aOldSize = 0) {
  // The same offset counts in the new and the old segment, so a part without a source keeps its
  // bytes only if it starts where it started before.
  uint32_t at = 0;
  for (size_t i = 0; i < aParts.size() && at < aGranted; ++i) {
    // The part that crosses the end of the grant is cut, and the loop condition then skips the
    // parts behind it.
    const uint32_t take = std::min(aSizes[i], aGranted - at);
    if (aParts[i] != nullptr) {
      std::memcpy(aTarget + at, aParts[i], take);
    } else if (at < aOldSize) {
      // The old segment may end inside this part: with 20 old bytes and a part of 10 at offset 16,
      // 4 bytes are copied and the other 6 stay as they are in the target.
      std::memcpy(aTarget + at, aOld + at, std::min<uint32_t>(take, aOldSize - at));
    }
    at += take;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TzdCachedHeapEngine::TzdCachedHeapEngine(const TzdBaseHeapDescriptor* aDescriptor,
                                         TzdHeapHeaderHandler* aHeaderHandler, TzdBlockAccess* aDataFile)
    : TzdBaseHeapEngine(aDescriptor, aHeaderHandler, aDataFile),
      heRollbackListener([this](TzdBaseTransaction* aTrans) { Rollback(aTrans); }) {
  const uint32_t usable = bheDataFile->GetBlockSizeBytes();
  zdAssert(usable > kzdHmbEntries + kzdHmbEntrySize, kUnit);
  // As many whole entries as fit behind the block's own fields, capped because the entry count is
  // stored in a 16-bit word.
  heMaxEntries = static_cast<uint16_t>(std::min<uint32_t>((usable - kzdHmbEntries) / kzdHmbEntrySize, 0xFFFF));
  // A data block with less free space than this is not listed, so allocations pass it over until a
  // later change lifts it to the cutoff again.
  heCutoffSize = kzdHeapCutoffSize;
  heFirstNonFullIndex = kNoIndex;
}

// ---------------------------------------------------------------------------
// Blocks

void TzdCachedHeapEngine::RaiseCorrupt(TzdBlockNumber aBlock, const char16_t* aWhat) const {
  throw EzdCachedHeapEngineException(8961, u"Corrupt heap structure in block %d of file \"%s\": %s",
                                     {aBlock, bheDataFile->GetFileName(), std::u16string(aWhat)});
}

void TzdCachedHeapEngine::RaiseInvalidBlock(TzdBlockNumber aBlock) const {
  throw EzdCachedHeapEngineException(15409,
                                     u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                     {bheDataFile->GetFileName(), aBlock});
}

// A number outside the file raises 15409 at once, while a block that is not of the wanted kind
// answers an empty holder, for the caller to report. With aMisplaced, a block whose header names
// another number is also answered empty, with that number stored there.
TzdHeldBlock TzdCachedHeapEngine::FindHeapBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty,
                                                TzdBlockSignature aSignature, TzdBlockNumber* aMisplaced) {
  if (!bheDataFile->ValidBlock(aBlock, aTrans)) RaiseInvalidBlock(aBlock);
  TzdHeldBlock held = aMisplaced != nullptr
                          ? TzdHeldBlock::Find(*bheDataFile, aTrans, aBlock, aDirty, bseID, *aMisplaced)
                          : TzdHeldBlock::Fetch(*bheDataFile, aTrans, aBlock, aDirty, bseID);
  if (!held) return held;
  const uint8_t* b = held.Get();
  // Both tests are needed: the signature tells data blocks from management blocks, and the stored
  // number shows that the block belongs at this place.
  if (zdBlockSignature(b) != aSignature || zdBlockThisBlock(b) != aBlock) return {};
  return held;
}

// Records the error instead of throwing it. The lambda settles the exception class now; the throw
// comes when somebody calls Raise on the fault, as GetSegment does.
void TzdCachedHeapEngine::MisplacedBlock(TzdBlockNumber aBlock, TzdBlockNumber aStored, TzdHeapFault& aFault) const {
  // What the block access raises for it (zdsrWrongBlockNumber).
  aFault.Set(
      [](uint32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) {
        throw EzdFileHeaderAccessException(aCode, aFormat, aArgs);
      },
      8962, kzdsrWrongBlockNumberFormat, {aBlock, aStored, aFault.Keep(bheDataFile->GetFile()->FileName())});
}

// Shared by FindSegment, which hands the fault on, and FetchHeapBlock, which raises it at once, so
// that both report the same error 15416.
void TzdCachedHeapEngine::NoHeapBlock(TzdBlockNumber aBlock, TzdHeapFault& aFault) const {
  // The file's name lives as long as the heap that reads it.
  aFault.Set(
      [](uint32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) {
        throw EzdCachedHeapEngineException(aCode, aFormat, aArgs);
      },
      15416, u"Block just read from file is not a valid heap block [%s, block %d]",
      {std::u16string_view(bheDataFile->GetFileName()), aBlock});
}

TzdHeldBlock TzdCachedHeapEngine::FetchHeapBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty,
                                                 TzdBlockSignature aSignature) {
  // No aMisplaced is passed, so a block with a wrong number in its header is left to the block
  // access to raise; an empty holder here becomes 15416.
  TzdHeldBlock held = FindHeapBlock(aTrans, aBlock, aDirty, aSignature);
  if (!held) {
    TzdHeapFault fault;
    NoHeapBlock(aBlock, fault);
    fault.Raise();
  }
  return held;
}

TzdHeldBlock TzdCachedHeapEngine::FetchDataBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty) {
  return FetchHeapBlock(aTrans, aBlock, aDirty, kzdHeapDataSignature);
}

// Makes an empty data block that is not yet in the directory. It is listed by the change notice of
// the first allocation on it, provided that enough room is left then.
TzdHeldBlock TzdCachedHeapEngine::AddDataBlock(TzdBaseTransaction* aTrans) {
  TzdHeaderAccessPtr header(bheDataFile->HeaderAccess(aTrans, true));
  TzdReleaseMethod release;
  void* fresh = header->GetNewBlock(aTrans, bseID, release);
  TzdHeldBlock held(fresh, release);
  uint8_t* b = held.Get();
  // Read before the try block: the handler needs the number after it has released the holder, when
  // b can no longer be used.
  const TzdBlockNumber number = zdBlockThisBlock(b);
  try {
    // The header access hands the block over cleared (the LSN is the
    // cache's).
    zdSetBlockSignature(b, kzdHeapDataSignature);
    bheBlockHeapEngine->InitBlock(b);
    DoDataBlockAdded(aTrans, header.get(), b);
  } catch (...) {
    // The block is released before it is deleted by number, so that the holder does not outlive
    // the block's place in the heap.
    held.Release();
    header->DeleteBlock(aTrans, number);
    throw;
  }
  return held;
}

void TzdCachedHeapEngine::RemoveDataBlock(TzdBaseTransaction* aTrans, void* aBlock) {
  TzdHeaderAccessPtr header(bheDataFile->HeaderAccess(aTrans, true));
  // The hook runs while the block is still part of the heap; only then does the header access take
  // it back.
  DoDataBlockRemoved(aTrans, header.get(), aBlock);
  header->DeleteBlock(aTrans, zdBlockThisBlock(aBlock));
}

// ---------------------------------------------------------------------------
// The directory

void TzdCachedHeapEngine::DropCache() {
  // Touches memory only, not the file. The vector and the two indexes refer to the same entries,
  // by position and by value, so they are emptied together.
  heManagmentBlocksLoaded = false;
  heManagmentBlocks.clear();
  heByBlockNumber.clear();
  heByFreeSpace.clear();
  heFirstNonFullIndex = kNoIndex;
}

// Finds the lowest management block with a free entry. kNoIndex is left when there is none, which
// tells BlockChanged to add a management block first.
void TzdCachedHeapEngine::FindFirstNonFull() {
  heFirstNonFullIndex = kNoIndex;
  for (size_t i = 0; i < heManagmentBlocks.size(); ++i) {
    if (heManagmentBlocks[i].hmpiBlockInfos.size() < heMaxEntries) {
      heFirstNonFullIndex = static_cast<uint32_t>(i);
      return;
    }
  }
}

void TzdCachedHeapEngine::EnsureLoaded(TzdBaseTransaction* aTrans) {
  if (heManagmentBlocksLoaded) return;
  DropCache();
  {
    // A raise anywhere in the chain discards what was read so far, so that no partial directory
    // stays behind.
    const TOnFailure dropHalfRead([this] { DropCache(); });
    TzdHeaderAccessPtr header(bheDataFile->HeaderAccess(aTrans, false));
    const uint32_t limit = header->GetUsedBlocks();
    const uint16_t maxFree = bheBlockHeapEngine->GetMaxSegmentSize();
    for (TzdBlockNumber next = GetFirstManagementBlock(header.get()); next != 0;) {
      // A chain cannot have more blocks than the file uses, so reaching that number proves a loop;
      // without this test a damaged link could keep the loop running for ever.
      if (heManagmentBlocks.size() >= limit) RaiseCorrupt(next, u"the chain of management blocks loops");
      TzdHeldBlock held = FetchHeapBlock(aTrans, next, false, kzdHeapManagementSignature);
      const uint8_t* m = held.Get();
      const uint32_t count = Load16(m, kzdHmbEntryCount);
      // Checked before the entries are read, because a larger count would make EntryOffset point
      // past the end of the block.
      if (count > heMaxEntries) RaiseCorrupt(next, u"entry count above the block's capacity");
      const auto index = static_cast<uint32_t>(heManagmentBlocks.size());
      TzdHeapManagmentBlockInfo& info = heManagmentBlocks.emplace_back();
      info.hmpiBlockNumber = next;
      info.hmpiBlockInfos.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        TzdHeapDataBlockInfo entry{Load32(m, EntryOffset(i)), Load16(m, EntryOffset(i) + 4)};
        if (!bheDataFile->ValidBlock(entry.hdbiBlockNumber, aTrans)) RaiseCorrupt(next, u"entry names no block");
        // An empty block offers GetMaxSegmentSize bytes, so a larger figure can only come from a
        // damaged entry.
        if (entry.hdbiFreeSpace > maxFree) RaiseCorrupt(next, u"entry with more free space than a block has");
        // The index maps a block number to its management block and entry position. The emplace
        // fails for a number already present, which would leave two entries for one block.
        if (!heByBlockNumber.emplace(entry.hdbiBlockNumber, std::make_pair(index, i)).second) {
          RaiseCorrupt(next, u"a data block is listed twice");
        }
        heByFreeSpace.emplace(entry.hdbiFreeSpace, entry.hdbiBlockNumber);
        info.hmpiBlockInfos.push_back(entry);
      }
      next = Load32(m, kzdHmbNextBlock);
    }
  }
  FindFirstNonFull();
  // Set last, after the chain has been read and the first block with room is known, since other
  // methods trust the directory once this is true.
  heManagmentBlocksLoaded = true;
}

// The set is ordered by free space and then by block number, so its last element has the most
// room: of (40, 7), (96, 3) and (96, 9) it answers (96, 9). The pair {0, 0} means that nothing is
// listed.
std::pair<uint16_t, TzdBlockNumber> TzdCachedHeapEngine::MostFree() const {
  if (heByFreeSpace.empty()) return {0, 0};
  return *heByFreeSpace.rbegin();
}

// Fetches a block for modification and compares its real free space with the listed one before the
// allocation relies on it. A mismatch raises 8961 with the block still unchanged.
TzdHeldBlock TzdCachedHeapEngine::FetchListed(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, uint16_t aListed) {
  TzdHeldBlock held = FetchDataBlock(aTrans, aBlock, true);
  if (bheBlockHeapEngine->GetFreespace(held.Get()) != aListed) {
    RaiseCorrupt(aBlock, u"the free-space directory disagrees with the block");
  }
  return held;
}

void TzdCachedHeapEngine::AddManagementBlock(TzdBaseTransaction* aTrans) {
  TzdHeaderAccessPtr header(bheDataFile->HeaderAccess(aTrans, true));
  // The links are checked before anything changes.
  TzdHeldBlock last;
  // The present last block must have no successor, and an empty directory must match a header
  // without a first block; otherwise linking a new block would cut off a part of the chain.
  if (!heManagmentBlocks.empty()) {
    const TzdBlockNumber number = heManagmentBlocks.back().hmpiBlockNumber;
    last = FetchHeapBlock(aTrans, number, true, kzdHeapManagementSignature);
    if (Load32(last.Get(), kzdHmbNextBlock) != 0) RaiseCorrupt(number, u"the last management block has a successor");
  } else if (GetFirstManagementBlock(header.get()) != 0) {
    RaiseCorrupt(header->GetHeaderBlockNumber(), u"a first management block the directory does not know");
  }
  TzdReleaseMethod release;
  void* fresh = header->GetNewBlock(aTrans, bseID, release);
  TzdHeldBlock held(fresh, release);
  uint8_t* m = held.Get();
  const TzdBlockNumber number = zdBlockThisBlock(m);
  // Cleared by the header access: only the block's own fields are set.
  zdSetBlockSignature(m, kzdHeapManagementSignature);
  Store32(m, kzdHmbNextBlock, 0);
  Store16(m, kzdHmbEntryCount, 0);
  try {
    // The new block becomes reachable here, through the last block or through the header. If that
    // fails, the handler below gives the new block back.
    if (last) {
      Store32(last.Get(), kzdHmbNextBlock, number);
    } else {
      SetFirstManagementBlock(header.get(), number);
    }
  } catch (...) {
    held.Release();
    header->DeleteBlock(aTrans, number);
    throw;
  }
  // Memory follows only after the link in the file is made, so a failure above leaves the vector
  // without an entry for a deleted block.
  heManagmentBlocks.push_back({number, {}});
  // Works for kNoIndex too, as long as that value compares above every real index.
  heFirstNonFullIndex = std::min(heFirstNonFullIndex, static_cast<uint32_t>(heManagmentBlocks.size() - 1));
}

void TzdCachedHeapEngine::TrimManagementChain(TzdBaseTransaction* aTrans) {
  // Empty blocks are taken off the end only; one in the middle stays in the chain and can be
  // filled again.
  if (heManagmentBlocks.empty() || !heManagmentBlocks.back().hmpiBlockInfos.empty()) return;
  TzdHeaderAccessPtr header(bheDataFile->HeaderAccess(aTrans, true));
  // Goes on past the last block, because empty blocks before it now end the chain: with 5, 0 and 0
  // entries, two blocks go and the first one becomes the last.
  while (!heManagmentBlocks.empty() && heManagmentBlocks.back().hmpiBlockInfos.empty()) {
    header->DeleteBlock(aTrans, heManagmentBlocks.back().hmpiBlockNumber);
    heManagmentBlocks.pop_back();
  }
  if (!heManagmentBlocks.empty()) {
    const TzdBlockNumber number = heManagmentBlocks.back().hmpiBlockNumber;
    TzdHeldBlock last = FetchHeapBlock(aTrans, number, true, kzdHeapManagementSignature);
    // The successor was deleted just above, so this link must still be set. A zero shows that the
    // file and the directory in memory had already parted.
    if (Load32(last.Get(), kzdHmbNextBlock) == 0) RaiseCorrupt(number, u"management block without its successor");
    Store32(last.Get(), kzdHmbNextBlock, 0);
  } else {
    if (GetFirstManagementBlock(header.get()) == 0) {
      RaiseCorrupt(header->GetHeaderBlockNumber(), u"no first management block to take back");
    }
    SetFirstManagementBlock(header.get(), 0);
  }
  // Blocks below this index are full, so when the index falls behind the shortened chain, no block
  // with room is left.
  if (heFirstNonFullIndex != kNoIndex && heFirstNonFullIndex >= heManagmentBlocks.size()) {
    heFirstNonFullIndex = kNoIndex;
  }
}

// Brings the directory in line with a block whose free space has changed: a listed block is
// updated or taken off, an unlisted one is added once it reaches the cutoff, and a block without
// live segments goes back to the file.
void TzdCachedHeapEngine::BlockChanged(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable,
                                       uint16_t aChunkCapacity) {
  // Added in 32 bits because the sum of two 16-bit values need not fit in 16; the assertion then
  // ties it to the figure that FetchListed compares later.
  const uint32_t f = static_cast<uint32_t>(aReclaimable) + aChunkCapacity;
  zdAssert(f == bheBlockHeapEngine->GetFreespace(aBlock), kUnit);
  // The transaction noted by the last ChangesIn. Calling the block heap without a ChangesIn before
  // it would charge the change to the wrong transaction or fail the assertion below.
  TzdBaseTransaction* trans = heCurrentTrans;
  zdAssert(trans != nullptr, kUnit);
  const TzdBlockNumber number = zdBlockThisBlock(aBlock);
  // A failure below leaves the directory unsure: it is read again.
  const TOnFailure dropUnsure([this] { DropCache(); });
  EnsureLoaded(trans);
  auto found = heByBlockNumber.find(number);
  if (found != heByBlockNumber.end()) {
    // The position is copied out of the index, so mi and ei stay usable after the index entry is
    // erased further down.
    const auto [mi, ei] = found->second;
    TzdHeapManagmentBlockInfo& info = heManagmentBlocks[mi];
    std::vector<TzdHeapDataBlockInfo>& entries = info.hmpiBlockInfos;
    const uint16_t listed = entries[ei].hdbiFreeSpace;
    if (listed == f) return;
    TzdHeldBlock held = FetchHeapBlock(trans, info.hmpiBlockNumber, true, kzdHeapManagementSignature);
    uint8_t* m = held.Get();
    // Compared before an entry is written, since a position taken from memory is meaningless if
    // the block in the file holds a different number of entries.
    if (Load16(m, kzdHmbEntryCount) != entries.size()) {
      RaiseCorrupt(info.hmpiBlockNumber, u"entry count differs from the directory read before");
    }
    // The free space is part of the key, so the old pair has to be removed with its old value
    // before a new one can be entered.
    heByFreeSpace.erase({listed, number});
    if (aSegmentCount != 0 && f >= heCutoffSize) {
      entries[ei].hdbiFreeSpace = static_cast<uint16_t>(f);
      StoreEntry(m, ei, entries[ei]);
      heByFreeSpace.emplace(static_cast<uint16_t>(f), number);
      return;
    }
    // The entry goes: the last one takes its place.
    heByBlockNumber.erase(found);
    const auto lastIndex = static_cast<uint32_t>(entries.size() - 1);
    // With entries A, B, C, D and B leaving, D moves to position 1 in memory and in the block, and
    // the index must learn its new position. Nothing moves if the last entry itself leaves.
    if (ei != lastIndex) {
      entries[ei] = entries[lastIndex];
      StoreEntry(m, ei, entries[ei]);
      heByBlockNumber[entries[ei].hdbiBlockNumber] = {mi, ei};
    }
    // The vacated slot is cleared because CheckStructure expects zeros behind the last entry.
    std::memset(m + EntryOffset(lastIndex), 0, kzdHmbEntrySize);
    entries.pop_back();
    Store16(m, kzdHmbEntryCount, static_cast<uint16_t>(entries.size()));
    // Released here because TrimManagementChain may delete this very management block.
    held.Release();
    // A block that fell below the cutoff but has live segments remains a data block; it is merely
    // no longer listed.
    if (aSegmentCount == 0) RemoveDataBlock(trans, aBlock);
    heFirstNonFullIndex = std::min(heFirstNonFullIndex, mi);
    // TrimManagementChain works from the end of the chain, so it is called only when the block
    // that ran empty is the last one.
    if (entries.empty() && mi + 1 == heManagmentBlocks.size()) TrimManagementChain(trans);
    return;
  }
  // An unlisted block was below the cutoff until now, so there is no entry to take away before it
  // is given back.
  if (aSegmentCount == 0) {
    RemoveDataBlock(trans, aBlock);
    return;
  }
  if (f < heCutoffSize) return;
  // Must come before the reference to the vector element is taken: adding a management block can
  // move the vector's elements.
  if (heFirstNonFullIndex == kNoIndex) AddManagementBlock(trans);
  const uint32_t mi = heFirstNonFullIndex;
  TzdHeapManagmentBlockInfo& info = heManagmentBlocks[mi];
  TzdHeldBlock held = FetchHeapBlock(trans, info.hmpiBlockNumber, true, kzdHeapManagementSignature);
  uint8_t* m = held.Get();
  if (Load16(m, kzdHmbEntryCount) != info.hmpiBlockInfos.size()) {
    RaiseCorrupt(info.hmpiBlockNumber, u"entry count differs from the directory read before");
  }
  const auto ei = static_cast<uint32_t>(info.hmpiBlockInfos.size());
  zdAssert(ei < heMaxEntries, kUnit);
  const TzdHeapDataBlockInfo entry{number, static_cast<uint16_t>(f)};
  StoreEntry(m, ei, entry);
  Store16(m, kzdHmbEntryCount, static_cast<uint16_t>(ei + 1));
  info.hmpiBlockInfos.push_back(entry);
  heByBlockNumber.emplace(number, std::make_pair(mi, ei));
  heByFreeSpace.emplace(entry.hdbiFreeSpace, number);
  // The first block with room changes only when this entry filled it, so the search is not needed
  // otherwise.
  if (ei + 1 == heMaxEntries) FindFirstNonFull();
}

// ---------------------------------------------------------------------------
// Segments

TzdHeapRef TzdCachedHeapEngine::AllocSegment(TzdBaseTransaction* aTrans, std::span<const void* const> aParts,
                                             std::span<const uint16_t> aSizes) {
  zdAssert(aParts.size() == aSizes.size(), kUnit);
  const uint64_t n = SumOf(aSizes);
  // A total of 0 or one that no empty block can hold answers reference 0 before anything is
  // changed or loaded.
  if (n == 0 || n > bheBlockHeapEngine->GetMaxSegmentSize()) return 0;
  ChangesIn(aTrans);
  EnsureLoaded(aTrans);
  const auto [free, listed] = MostFree();
  // Taking the block with the most room settles the question in one look: if that one is too
  // small, no listed block will do and a new one is added.
  TzdHeldBlock held = listed != 0 && free >= n ? FetchListed(aTrans, listed, free) : AddDataBlock(aTrans);
  uint32_t segment = 0;
  // The directory is updated inside this call, by the change notice, so nothing about it remains
  // to be done afterwards.
  uint8_t* p = bheBlockHeapEngine->AllocSegment(held.Get(), static_cast<uint16_t>(n), segment);
  if (p == nullptr) RaiseCorrupt(zdBlockThisBlock(held.Get()), u"the block does not hold what its free space says");
  for (size_t i = 0; i < aParts.size(); ++i) {
    // A part without a source still takes up its size; its bytes are left for the caller to fill.
    if (aParts[i] != nullptr) std::memcpy(p, aParts[i], aSizes[i]);
    p += aSizes[i];
  }
  return zdMakeHeapRef(zdBlockThisBlock(held.Get()), segment);
}

TzdHeapRef TzdCachedHeapEngine::AllocSegmentEx(TzdBaseTransaction* aTrans, std::span<const void* const> aParts,
                                               std::span<const uint32_t> aSizes, uint16_t aMinSize,
                                               uint16_t& aSegmentSize, uint16_t aFixed, uint16_t aUnit, bool aExact) {
  zdAssert(aParts.size() == aSizes.size(), kUnit);
  // Guarantees that a grant holds the fixed part and at least one unit, and that the division in
  // Granted is never by zero.
  zdAssert(aUnit > 0 && aMinSize >= aFixed + aUnit, kUnit);
  aSegmentSize = 0;
  // Parts that add up to less than aMinSize still ask for aMinSize bytes; those behind the last
  // part are not written here.
  const uint64_t n = std::max<uint64_t>(SumOf(aSizes), aMinSize);
  ChangesIn(aTrans);
  EnsureLoaded(aTrans);
  TzdHeldBlock held;
  uint32_t segment = 0;
  uint32_t granted = 0;
  uint8_t* p = AllocGranted(aTrans, n, aMinSize, aFixed, aUnit, aExact, held, segment, granted);
  if (p == nullptr) return 0;
  CopyParts(p, granted, aParts, aSizes);
  aSegmentSize = static_cast<uint16_t>(granted);
  return zdMakeHeapRef(zdBlockThisBlock(held.Get()), segment);
}

uint8_t* TzdCachedHeapEngine::AllocGranted(TzdBaseTransaction* aTrans, uint64_t aWanted, uint16_t aMinSize,
                                           uint16_t aFixed, uint16_t aUnit, bool aExact, TzdHeldBlock& aHeld,
                                           uint32_t& aSegment, uint32_t& aGranted) {
  const uint32_t maxSize = bheBlockHeapEngine->GetMaxSegmentSize();
  const auto [free, listed] = MostFree();
  uint64_t size = aWanted;
  // With 5000 bytes wanted, at least 100 accepted and 900 free in the best listed block, the 900
  // are used unless aExact is set; then a new block is added. More than maxSize goes straight to a
  // new block, which yields the largest piece.
  if (listed != 0 && aWanted <= maxSize && free >= aMinSize && (free >= aWanted || !aExact)) {
    size = std::min<uint64_t>(aWanted, free);
    aHeld = FetchListed(aTrans, listed, free);
  } else if (aMinSize <= maxSize) {
    aHeld = AddDataBlock(aTrans);
    size = std::min<uint64_t>(aWanted, maxSize);
  } else {
    return nullptr;
  }
  // Rounded down to the fixed part plus whole units, so a few bytes of the limit may stay unused.
  aGranted = Granted(size, aFixed, aUnit);
  uint8_t* p = bheBlockHeapEngine->AllocSegment(aHeld.Get(), static_cast<uint16_t>(aGranted), aSegment);
  if (p == nullptr) RaiseCorrupt(zdBlockThisBlock(aHeld.Get()), u"the block does not hold what its free space says");
  return p;
}

TzdHeapRef TzdCachedHeapEngine::ReAllocSegmentEx(TzdBaseTransaction* aTrans, void* aBlock, uint32_t aSegment,
                                                 std::span<const void* const> aParts, std::span<const uint32_t> aSizes,
                                                 uint16_t aMinSize, uint16_t& aSegmentSize, uint16_t aFixed,
                                                 uint16_t aUnit, bool aExact) {
  zdAssert(aParts.size() == aSizes.size(), kUnit);
  zdAssert(aUnit > 0 && aMinSize >= aFixed + aUnit, kUnit);
  aSegmentSize = 0;
  const uint64_t n = std::max<uint64_t>(SumOf(aSizes), aMinSize);
  ChangesIn(aTrans);
  EnsureLoaded(aTrans);
  const uint32_t maxSize = bheBlockHeapEngine->GetMaxSegmentSize();
  const TzdBlockNumber oldBlock = zdBlockThisBlock(aBlock);

  // In place first.
  const uint64_t inPlace = std::min<uint64_t>(n, maxSize);
  // Skipped when even an empty block could not hold aMinSize; AllocGranted then answers nil as
  // well and the old segment stays as it was.
  if (inPlace >= aMinSize) {
    const uint32_t granted = Granted(inPlace, aFixed, aUnit);
    // Only the full size, capped at maxSize, is tried here, not a smaller one. Nil leaves the
    // segment with its old size and content, so the way below can still copy from it.
    if (uint8_t* p = bheBlockHeapEngine->ReAllocSegment(aBlock, static_cast<uint16_t>(granted), aSegment)) {
      // No old bytes are passed: the resize has kept the leading bytes, so a part without a source
      // is already in its place.
      CopyParts(p, granted, aParts, aSizes);
      aSegmentSize = static_cast<uint16_t>(granted);
      return zdMakeHeapRef(oldBlock, aSegment);
    }
  }

  // Elsewhere.
  TzdHeldBlock held;
  uint32_t segment = 0;
  uint32_t granted = 0;
  // With aExact off this may pick the same block again for a smaller grant, so the old and the new
  // segment can lie side by side in it.
  uint8_t* p = AllocGranted(aTrans, n, aMinSize, aFixed, aUnit, aExact, held, segment, granted);
  if (p == nullptr) return 0;
  // The old segment is looked up only now: the allocation may have
  // compacted its block.
  uint16_t oldSize = 0;
  const uint8_t* old = bheBlockHeapEngine->GetSegment(aBlock, aSegment, oldSize);
  CopyParts(p, granted, aParts, aSizes, old, oldSize);
  const TzdHeapRef result = zdMakeHeapRef(zdBlockThisBlock(held.Get()), segment);
  held.Release();
  // Comes last because the old segment is the source of the copy. If it was the block's last live
  // one, the change notice gives aBlock back to the file, and the caller must not go on using it
  // as a heap block.
  bheBlockHeapEngine->FreeSegment(aBlock, aSegment);
  aSegmentSize = static_cast<uint16_t>(granted);
  return result;
}

uint8_t* TzdCachedHeapEngine::GetSegment(TzdBaseTransaction* aTrans, TzdHeapRef aHeapRef, bool aMarkDirty,
                                         uint16_t& aSegmentSize, void*& aBlock, TzdReleaseMethod& aReleaseMethod) {
  TzdHeapFault fault;
  uint8_t* p = FindSegment(aTrans, aHeapRef, aMarkDirty, aSegmentSize, aBlock, aReleaseMethod, fault);
  if (p == nullptr) fault.Raise();
  return p;
}

uint8_t* TzdCachedHeapEngine::FindSegment(TzdBaseTransaction* aTrans, TzdHeapRef aHeapRef, bool aMarkDirty,
                                          uint16_t& aSegmentSize, void*& aBlock, TzdReleaseMethod& aReleaseMethod,
                                          TzdHeapFault& aFault) {
  // Set first, so that on a nil answer the caller has no block to release.
  aBlock = nullptr;
  aFault.Clear();
  if (aMarkDirty) ChangesIn(aTrans);
  const TzdBlockNumber number = zdHeapRefBlock(aHeapRef);
  // Set only for a block whose header names another number.
  TzdBlockNumber misplaced = number;
  TzdHeldBlock held = FindHeapBlock(aTrans, number, aMarkDirty, kzdHeapDataSignature, &misplaced);
  if (!held) {
    if (misplaced != number) {
      MisplacedBlock(number, misplaced, aFault);
    } else {
      NoHeapBlock(number, aFault);
    }
    return nullptr;
  }
  uint8_t* p = bheBlockHeapEngine->FindSegment(held.Get(), zdHeapRefSegment(aHeapRef), aSegmentSize, aFault);
  // The holder has not been detached on this path, so the block stays its responsibility and not
  // the caller's.
  if (p == nullptr) return nullptr;
  // From here on the caller owns the hold on the block and must end it with aReleaseMethod when it
  // is done with the payload.
  aBlock = held.Detach(aReleaseMethod);
  return p;
}

void* TzdCachedHeapEngine::ReadBlockHeap(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, bool aMarkDirty,
                                         TzdReleaseMethod& aReleaseMethod) {
  // Recorded up front because the caller may change the returned block through the block heap,
  // whose notice needs the transaction.
  if (aMarkDirty) ChangesIn(aTrans);
  TzdHeldBlock held = FetchDataBlock(aTrans, aBlockNumber, aMarkDirty);
  return held.Detach(aReleaseMethod);
}

void TzdCachedHeapEngine::Rollback(TzdBaseTransaction* aTrans) {
  // The directory may describe changes that are being undone, so it is read again at the next use.
  // The rollback of a transaction other than the last one to change the heap leaves it alone.
  if (aTrans == heCurrentTrans) DropCache();
}

void TzdCachedHeapEngine::ChangesIn(TzdBaseTransaction* aTrans) {
  // The change notice reads the transaction from here, and joining the listener makes sure that a
  // rollback of it reaches Rollback.
  heCurrentTrans = aTrans;
  heRollbackListener.Join(aTrans);
}

// ---------------------------------------------------------------------------
// The structure check

TzdCachedHeapStructure TzdCachedHeapEngine::CheckStructure(TzdBaseTransaction* aTrans,
                                                            const std::set<TzdBlockNumber>* aDataBlocks) {
  TzdCachedHeapStructure found;
  TzdHeaderAccessPtr header(bheDataFile->HeaderAccess(aTrans, false));
  const uint32_t limit = header->GetUsedBlocks();
  // The chain is read afresh from the file rather than through EnsureLoaded, so that the directory
  // in memory can be compared with it at the end.
  std::vector<TzdHeapManagmentBlockInfo> chain;
  std::set<TzdBlockNumber> listed;
  for (TzdBlockNumber next = GetFirstManagementBlock(header.get()); next != 0;) {
    if (chain.size() >= limit) RaiseCorrupt(next, u"the chain of management blocks loops");
    TzdHeldBlock held = FetchHeapBlock(aTrans, next, false, kzdHeapManagementSignature);
    const uint8_t* m = held.Get();
    const uint32_t count = Load16(m, kzdHmbEntryCount);
    if (count > heMaxEntries) RaiseCorrupt(next, u"entry count above the block's capacity");
    TzdHeapManagmentBlockInfo& info = chain.emplace_back();
    info.hmpiBlockNumber = next;
    for (uint32_t i = 0; i < count; ++i) {
      const TzdHeapDataBlockInfo entry{Load32(m, EntryOffset(i)), Load16(m, EntryOffset(i) + 4)};
      if (!listed.insert(entry.hdbiBlockNumber).second) RaiseCorrupt(next, u"a data block is listed twice");
      info.hmpiBlockInfos.push_back(entry);
    }
    // New management blocks come cleared and a removed entry is zeroed, so anything else here is a
    // leftover or damage.
    for (uint32_t i = count; i < heMaxEntries; ++i) {
      if (Load32(m, EntryOffset(i)) != 0 || Load16(m, EntryOffset(i) + 4) != 0) {
        RaiseCorrupt(next, u"bytes after the last entry are not zero");
      }
    }
    next = Load32(m, kzdHmbNextBlock);
  }
  // TrimManagementChain leaves no empty block at the end, while an empty one in the middle is
  // allowed.
  if (!chain.empty() && chain.back().hmpiBlockInfos.empty()) {
    RaiseCorrupt(chain.back().hmpiBlockNumber, u"empty last management block");
  }
  // The check inside a block exists for this block heap only; with another engine it is skipped
  // and the tests of the listing still run.
  auto* nonfragmenting = dynamic_cast<TzdNonfragmentingBlockHeapEngine*>(bheBlockHeapEngine.get());
  for (const TzdHeapManagmentBlockInfo& info : chain) {
    for (const TzdHeapDataBlockInfo& entry : info.hmpiBlockInfos) {
      TzdHeldBlock held = FetchDataBlock(aTrans, entry.hdbiBlockNumber, false);
      if (nonfragmenting != nullptr) nonfragmenting->GetHeap().CheckStructure(held.Get());
      if (bheBlockHeapEngine->GetFreespace(held.Get()) != entry.hdbiFreeSpace) {
        RaiseCorrupt(entry.hdbiBlockNumber, u"listed free space differs from the block's");
      }
      if (entry.hdbiFreeSpace < heCutoffSize) RaiseCorrupt(entry.hdbiBlockNumber, u"listed below the cutoff");
      // Starting at 0 asks for the first live segment; a block without one should have been given
      // back, not listed.
      uint32_t segment = 0;
      uint16_t size = 0;
      if (bheBlockHeapEngine->GetNextSegment(held.Get(), segment, size) == nullptr) {
        RaiseCorrupt(entry.hdbiBlockNumber, u"a listed block has no live segment");
      }
      ++found.Entries;
    }
    ++found.ManagementBlocks;
  }
  // The optional set names the heap's data blocks and is compared both ways: a listed block must
  // be in it, and an unlisted one must have less room than the cutoff.
  if (aDataBlocks != nullptr) {
    for (TzdBlockNumber listedBlock : listed) {
      if (aDataBlocks->count(listedBlock) == 0) RaiseCorrupt(listedBlock, u"a listed block is not a data block");
    }
    for (TzdBlockNumber block : *aDataBlocks) {
      if (listed.count(block) != 0) continue;
      TzdHeldBlock held = FetchDataBlock(aTrans, block, false);
      if (bheBlockHeapEngine->GetFreespace(held.Get()) >= heCutoffSize) {
        RaiseCorrupt(block, u"a data block with room is not listed");
      }
    }
  }
  // The directory in memory mirrors the blocks when it is loaded for this
  // transaction.
  if (heManagmentBlocksLoaded && heCurrentTrans == aTrans) {
    bool same = chain.size() == heManagmentBlocks.size();
    for (size_t i = 0; same && i < chain.size(); ++i) {
      const auto& a = chain[i].hmpiBlockInfos;
      const auto& b = heManagmentBlocks[i].hmpiBlockInfos;
      same = chain[i].hmpiBlockNumber == heManagmentBlocks[i].hmpiBlockNumber && a.size() == b.size();
      for (size_t j = 0; same && j < a.size(); ++j) {
        same = a[j].hdbiBlockNumber == b[j].hdbiBlockNumber && a[j].hdbiFreeSpace == b[j].hdbiFreeSpace;
        const auto at = heByBlockNumber.find(a[j].hdbiBlockNumber);
        // The position index must point to this very entry and the free-space set must hold its
        // pair; the size comparison below then rules out surplus index entries.
        same = same && at != heByBlockNumber.end() && at->second == std::make_pair(uint32_t(i), uint32_t(j)) &&
               heByFreeSpace.count({a[j].hdbiFreeSpace, a[j].hdbiBlockNumber}) == 1;
      }
    }
    same = same && heByBlockNumber.size() == found.Entries && heByFreeSpace.size() == found.Entries;
    // FindFirstNonFull writes the member itself, so the value is saved and put back before a
    // mismatch is raised; the check leaves the engine as it found it.
    const uint32_t firstNonFull = heFirstNonFullIndex;
    FindFirstNonFull();
    same = same && firstNonFull == heFirstNonFullIndex;
    heFirstNonFullIndex = firstNonFull;
    if (!same) RaiseCorrupt(header->GetHeaderBlockNumber(), u"the directory in memory differs from the blocks");
  }
  return found;
}

// ---------------------------------------------------------------------------
// Unit

namespace {
constexpr const TzdUnit* kUsesHeapEngineCached[] = {&zdsrHeapEngineBaseUnit, &zdseBlockHeapEngineNonfragmentingUnit};
}  // namespace

// Makes this class the one found under the default engine name; the shutdown below takes the
// registration back.
void zdseHeapEngineCachedStartup() { TzdCachedHeapEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName); }

void zdseHeapEngineCachedShutdown() { TzdCachedHeapEngine::ClassInfo().UnregisterEngineClass(); }

// Initialised at compile time, so other units can refer to it whatever the order of static
// initialisation.
constinit const TzdUnit zdseHeapEngineCachedUnit{u"zdseHeapEngineCached", &zdseHeapEngineCachedStartup,
                                                 &zdseHeapEngineCachedShutdown, kUsesHeapEngineCached};
