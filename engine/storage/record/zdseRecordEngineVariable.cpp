/*
 * Stores records of changing length as heap segments: a flag byte, then the record raw or
 * compressed. Writing goes through Encode to a TPayload and on to the heap; reading goes through
 * CheckSegment and DecodeHead to DecodeStored. A record that outgrows its block moves to a second
 * segment, its body, and its head becomes a forward, so the reference stays the same. The header
 * handler given to the heap engine keeps the data blocks in a doubly linked chain, which TWalk
 * follows for neighbours, iterations and record numbers. AfterConstruction must have made the heap
 * and compression engines before any record method runs.
 */
#include "engine/storage/record/zdseRecordEngineVariable.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/record/zdseHeapEngineCached.h"
#include "engine/storage/record/zdseRecordCompressionEngineSmart.h"

namespace {

constexpr char16_t kUnit[] = u"zdseRecordEngineVariable";

// A segment number above every directory entry: GetPrevSegment starts there.
constexpr uint32_t kFromTheEnd = 0xFFFFFFFFu;
// Usable bytes a block needs beyond a record: the heap's block header
// rounded (28) and the block heap's directory words (12), and the flag byte.
constexpr uint32_t kSegmentOverhead = 41;

uint32_t Load32(const uint8_t* aBlock, uint32_t aOffset) { return zdLoadLE32(aBlock + aOffset); }
void Store32(uint8_t* aBlock, uint32_t aOffset, uint32_t aValue) { zdStoreLE32(aBlock + aOffset, aValue); }

// Turns an inactive filter into nullptr, so callers have one test for "no filter". That test also
// decides whether a record is decoded at all when the caller wants no data.
IzdFilterEngine* ActiveFilter(IzdFilterEngine* aFilter) {
  return aFilter != nullptr && aFilter->GetActive() ? aFilter : nullptr;
}

// Ties the block to its release method at once, so that the block is let go on every way out of
// the caller, an exception included.
TzdHeldBlock HeapBlock(TzdBaseHeapEngine& aHeap, TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty) {
  TzdReleaseMethod release;
  void* b = aHeap.ReadBlockHeap(aTrans, aBlock, aDirty, release);
  return TzdHeldBlock(b, release);
}

// A segment of the heap with its block held.
uint8_t* HeapSegment(TzdBaseHeapEngine& aHeap, TzdBaseTransaction* aTrans, TzdHeapRef aRef, bool aDirty,
                     uint16_t& aSize, TzdHeldBlock& aHeld) {
  void* block = nullptr;
  TzdReleaseMethod release;
  uint8_t* p = aHeap.GetSegment(aTrans, aRef, aDirty, aSize, block, release);
  // The returned pointer leads into this block, so the caller must keep aHeld for as long as it
  // uses the segment. Assigning here also gives up whatever aHeld kept before.
  aHeld = TzdHeldBlock(block, release);
  return p;
}

// "Smart" is the compression a new compression descriptor names.
constexpr const TzdUnit* kUsesRecordEngineVariable[] = {&zdsrRecordEngineBaseUnit, &zdseHeapEngineCachedUnit,
                                                        &zdsrRecordCompressionEngineBaseUnit,
                                                        &zdseRecordCompressionEngineSmartUnit};

}  // namespace

// ---------------------------------------------------------------------------
// The heap header handler

uint8_t* TzdVariableRecordHeapHeaderHandler::Section(TzdBaseFileHeaderAccess* aHeaderAccess) const {
  return aHeaderAccess->GetHeader() + rhhhHeaderSection;
}

// Fetched for change, since both callers go on to write one of the neighbour's links once their
// checks have passed.
TzdHeldBlock TzdVariableRecordHeapHeaderHandler::Neighbour(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) {
  return HeapBlock(*GetEngine(), aTrans, aBlock, true);
}

void TzdVariableRecordHeapHeaderHandler::RaiseCorrupt(TzdBlockNumber aBlock, const char16_t* aWhat) {
  throw EzdVariableRecordEngineException(8961, u"Corrupt record structure in block %d of file \"%s\": %s",
                                         {aBlock, GetEngine()->GetDataFile()->GetFileName(), std::u16string(aWhat)});
}

// Appends the block at the end of the chain. With blocks 5 and 9 chained and 12 new, block 9 must
// have no successor; then 12 gets next 0 and previous 9, block 9 gets next 12 and the header's
// last block becomes 12. In an empty chain both header fields become 12.
void TzdVariableRecordHeapHeaderHandler::DataBlockAdded(TzdBaseTransaction* aTrans,
                                                        TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock) {
  uint8_t* section = Section(aHeaderAccess);
  auto* b = static_cast<uint8_t*>(aBlock);
  const TzdBlockNumber number = zdBlockThisBlock(b);
  const TzdBlockNumber last = Load32(section, kzdVrhLastBlock);
  // The links are checked before anything changes.
  TzdHeldBlock old;
  if (last != 0) {
    old = Neighbour(aTrans, last);
    if (Load32(old.Get(), kzdVdbNextBlock) != 0) RaiseCorrupt(last, u"the last data block has a successor");
  } else if (Load32(section, kzdVrhFirstBlock) != 0) {
    RaiseCorrupt(aHeaderAccess->GetHeaderBlockNumber(), u"first data block without a last one");
  }
  Store32(b, kzdVdbNextBlock, 0);
  Store32(b, kzdVdbPrevBlock, last);
  // Empty exactly when the header named no last block; the new block is then the first one too.
  if (old) {
    Store32(old.Get(), kzdVdbNextBlock, number);
  } else {
    Store32(section, kzdVrhFirstBlock, number);
  }
  Store32(section, kzdVrhLastBlock, number);
}

// Takes the block out of the chain. For 5, 9, 12 and the removal of 9, block 5 must name 9 as next
// and 12 must name it as previous; then 5 is linked to 12 and 12 back to 5. When the only block
// goes, both header fields become 0. The removed block's own links are left as they were.
void TzdVariableRecordHeapHeaderHandler::DataBlockRemoved(TzdBaseTransaction* aTrans,
                                                          TzdBaseFileHeaderAccess* aHeaderAccess, void* aBlock) {
  uint8_t* section = Section(aHeaderAccess);
  const auto* b = static_cast<const uint8_t*>(aBlock);
  const TzdBlockNumber number = zdBlockThisBlock(b);
  const TzdBlockNumber next = Load32(b, kzdVdbNextBlock);
  const TzdBlockNumber prev = Load32(b, kzdVdbPrevBlock);
  TzdHeldBlock before;
  TzdHeldBlock after;
  // Both neighbours are fetched and compared before the first store, so an exception here leaves
  // the chain as it was. A side without a neighbour is checked against the header field instead.
  if (prev != 0) {
    before = Neighbour(aTrans, prev);
    if (Load32(before.Get(), kzdVdbNextBlock) != number) RaiseCorrupt(prev, u"next link");
  } else if (Load32(section, kzdVrhFirstBlock) != number) {
    RaiseCorrupt(number, u"a first data block the header does not name");
  }
  if (next != 0) {
    after = Neighbour(aTrans, next);
    if (Load32(after.Get(), kzdVdbPrevBlock) != number) RaiseCorrupt(next, u"previous link");
  } else if (Load32(section, kzdVrhLastBlock) != number) {
    RaiseCorrupt(number, u"a last data block the header does not name");
  }
  if (before) {
    Store32(before.Get(), kzdVdbNextBlock, next);
  } else {
    Store32(section, kzdVrhFirstBlock, next);
  }
  if (after) {
    Store32(after.Get(), kzdVdbPrevBlock, prev);
  } else {
    Store32(section, kzdVrhLastBlock, prev);
  }
}

// The constructor clears the whole section when it creates it, so this answers 0 until
// SetFirstManagementBlock has stored a block.
TzdBlockNumber TzdVariableRecordHeapHeaderHandler::GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess) {
  return Load32(Section(aHeaderAccess), kzdVrhFirstManagementBlock);
}

void TzdVariableRecordHeapHeaderHandler::SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess,
                                                                 TzdBlockNumber aBlockNumber) {
  Store32(Section(aHeaderAccess), kzdVrhFirstManagementBlock, aBlockNumber);
}

// ---------------------------------------------------------------------------
// Helpers of the engine

// The engine's header section, held for one operation.
class TzdVariableRecordEngine::THeader : public TzdRecordEngineSection {
 public:
  // The callers that ask for UsedBlocks pass aFull as true; those that need only the section's own
  // fields leave it false.
  THeader(const TzdVariableRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aDirty, bool aFull = false)
      : TzdRecordEngineSection(aEngine, aEngine.reHeaderSection, aTrans, aDirty, aFull) {}
};

// A buffer from the engine's pool, taken on first need and given back when
// it goes.
class TzdVariableRecordEngine::TPoolBuffer {
 public:
  explicit TPoolBuffer(const TzdMemoryPool& aPool) : pbPool(aPool) {}
  // Dispose gets nullptr when Get was never called. The pool is held by reference, so the buffer
  // must not outlive the engine that owns the pool.
  ~TPoolBuffer() { pbPool.Dispose(pbBuffer); }
  TPoolBuffer(const TPoolBuffer&) = delete;
  TPoolBuffer& operator=(const TPoolBuffer&) = delete;
  uint8_t* Get() {
    if (pbBuffer == nullptr) pbBuffer = static_cast<uint8_t*>(pbPool.Alloc());
    return pbBuffer;
  }

 private:
  const TzdMemoryPool& pbPool;
  uint8_t* pbBuffer = nullptr;
};

// Where a walk along the chain of data blocks stands: a block and the
// segment last handed out in it.
class TzdVariableRecordEngine::TWalk {
 public:
  // At an end of the chain, read from the header section.
  TWalk(TzdVariableRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aBackward)
      : wEngine(aEngine), wTrans(aTrans), wBackward(aBackward) {
    // Held only inside this constructor: the walk notes its starting block and lets the header go,
    // so an iterator can change the table without meeting it.
    THeader header(aEngine, aTrans, false, false);
    Block = header.Get(aBackward ? kzdVrhLastBlock : kzdVrhFirstBlock);
    Segment = aBackward ? kFromTheEnd : 0;
    wLimit = aEngine.WalkBound();
  }
  // After (before) aSegment of aBlock: the header is not read (a cursor
  // stepping in storage order would fetch its block for every record).
  TWalk(TzdVariableRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aBackward, TzdBlockNumber aBlock,
        uint32_t aSegment)
      : Block(aBlock), Segment(aSegment), wEngine(aEngine), wTrans(aTrans), wBackward(aBackward) {
    // The starting block was not reached by a link, so there is nothing to compare its back link
    // with. The other constructor leaves 0 here, which makes CheckLinks demand that the end block
    // of the chain links back to none.
    wCameFrom = kNoBlockYet;
    wLimit = aEngine.WalkBound();
  }
  // Each block reached by a link must then link back to the block the walk
  // came from (the first block of the chain to none), else 8961: a cursor
  // that steps once per call never goes round a damaged chain, which the
  // walk's own count sees only within one call. Not for iterations, whose
  // iterators may give back the block just left.
  void CheckLinks() { wCheckLinks = true; }
  // The next record segment in walk order, decoded into aRecord when that
  // is given: false at the end.
  bool Next(void* aRecord, TzdRecordRef& aRefNr);

  TzdBlockNumber Block = 0;
  uint32_t Segment = 0;

 private:
  void NextBlock();
  // 8961 naming the file and aBlock.
  [[noreturn]] void RaiseChain(TzdBlockNumber aBlock, const char16_t* aWhat) const {
    throw EzdVariableRecordEngineException(8961, u"Corrupt record structure in block %d of file \"%s\": %s",
                                           {aBlock, wEngine.breDataFile->GetFileName(), std::u16string(aWhat)});
  }

  TzdVariableRecordEngine& wEngine;
  TzdBaseTransaction* wTrans;
  bool wBackward;
  // The block has been read in this walk: if it is gone when read again,
  // an iterator gave it back and the walk goes on at wLink.
  bool wSeen = false;
  // The link in walk direction, read again at every fetch of the block. It is the way on when the
  // block has gone in the meantime.
  TzdBlockNumber wLink = 0;
  // The block the walk came from to Block (kNoBlockYet when it started
  // inside the chain).
  static constexpr TzdBlockNumber kNoBlockYet = 0xFFFFFFFFu;
  bool wCheckLinks = false;
  TzdBlockNumber wCameFrom = 0;
  // The most links the walk may follow before it asks the header again; wWalked counts the links
  // followed, wVisited the records met.
  uint32_t wLimit = 0;
  uint32_t wWalked = 0;
  uint32_t wVisited = 0;
};

// Steps to wLink and forgets all that was known of the old block. The step onto block 0 counts as
// well: with a bound of 3, a chain of three blocks takes three steps and stays within it. A fourth
// step reads the number of used blocks anew; if that is now 5 the walk goes on, if it is still 3
// the chain must loop.
void TzdVariableRecordEngine::TWalk::NextBlock() {
  wCameFrom = Block;
  Block = wLink;
  Segment = wBackward ? kFromTheEnd : 0;
  wSeen = false;
  if (++wWalked > wLimit) {
    // The walk's own transaction may have appended blocks meanwhile.
    THeader header(wEngine, wTrans, false, true);
    wLimit = header.UsedBlocks();
    if (wWalked > wLimit) {
      RaiseChain(header.Number(), u"the chain of data blocks loops");
    }
  }
  zdStorageCheckTimeout();
}

// The position lives in Block and Segment, and the block is fetched anew for each record and let
// go on return. An iterator therefore runs with no block held by the walk, and changes it made to
// the current block are seen at the next call.
bool TzdVariableRecordEngine::TWalk::Next(void* aRecord, TzdRecordRef& aRefNr) {
  TzdBaseHeapEngine& heap = *wEngine.reHeapEngine;
  TzdBaseBlockHeapEngine& blocks = *heap.GetBlockHeapEngine();
  while (Block != 0) {
    TzdHeldBlock held;
    // Only a block this walk has already read may fail to come back: the walk then goes on at the
    // link noted last. A failure at the first fetch goes to the caller, since no link beyond that
    // block is known yet.
    if (wSeen) {
      try {
        held = HeapBlock(heap, wTrans, Block, false);
      } catch (const EzdBaseException&) {
        NextBlock();
        continue;
      }
    } else {
      held = HeapBlock(heap, wTrans, Block, false);
      wSeen = true;
      // The back link is the one against the walk's direction. Going forward from 5 to 9, block 9
      // must name 5 as previous; going backward from 9 to 5, block 5 must name 9 as next.
      if (wCheckLinks && wCameFrom != kNoBlockYet &&
          Load32(held.Get(), wBackward ? kzdVdbNextBlock : kzdVdbPrevBlock) != wCameFrom) {
        RaiseChain(Block, u"a data block that does not link back");
      }
    }
    uint8_t* b = held.Get();
    // Noted before a record is handed out, because the iterator may delete the last record here
    // and the block with it.
    wLink = Load32(b, wBackward ? kzdVdbPrevBlock : kzdVdbNextBlock);
    uint16_t size = 0;
    for (;;) {
      const uint8_t* p = wBackward ? blocks.GetPrevSegment(b, Segment, size) : blocks.GetNextSegment(b, Segment, size);
      if (p == nullptr) break;
      const TzdRecordRef ref = zdMakeRecordRef(Block, Segment);
      // A moved body is passed over because its record is reported at its head; otherwise a moved
      // record would come up twice, once under a reference the other methods refuse. The block
      // heap has already advanced Segment, so the loop goes on behind it.
      if ((wEngine.CheckSegment(ref, p, size) & kzdVrfMovedBody) != 0) continue;
      // The deadline is checked at the 2nd, 1002nd, 2002nd record and so on. A walk made for a
      // single step stops at its first record and skips the check.
      if (++wVisited % 1000 == 2) zdStorageCheckTimeout();
      // Runs while the block is held, since p leads into it. For a forward, DecodeHead fetches the
      // body's block as well.
      if (aRecord != nullptr) wEngine.DecodeHead(wTrans, ref, p, size, aRecord);
      aRefNr = ref;
      return true;
    }
    // Let go first, so that this block is not held while NextBlock reads the header or checks the
    // deadline.
    held.Release();
    NextBlock();
  }
  return false;
}

// What a record is stored as: the flag byte, then the data and the padding.
struct TzdVariableRecordEngine::TPayload {
  // Data and Padding are borrowed: they point to the caller's record or to buffers of the engine,
  // so a payload is good only until the next Encode or a change of that record. Padding is used
  // only for raw records below the minimum payload; a compressed record carries its padding inside
  // Data.
  uint8_t Flag = 0;
  const uint8_t* Data = nullptr;
  uint16_t DataSize = 0;
  const uint8_t* Padding = nullptr;
  uint16_t PaddingSize = 0;

  // A raw record of 100 bytes needs 101. Encode fills the data up to at least kzdVrMinPayload
  // bytes, so the total is at least one byte more than that, and a head is always larger than the
  // forward that may replace it.
  uint32_t Total() const { return 1u + DataSize + PaddingSize; }
  // The segment must hold Total() bytes and must not overlap Data or Padding. Needed only where a
  // segment is rewritten in place; AllocSegment takes the parts as they are.
  void WriteTo(uint8_t* aSegment) const {
    aSegment[0] = Flag;
    std::memcpy(aSegment + 1, Data, DataSize);
    if (PaddingSize != 0) std::memcpy(aSegment + 1 + DataSize, Padding, PaddingSize);
  }
};

// ---------------------------------------------------------------------------
// Construction and the class check

TzdVariableRecordEngine::TzdVariableRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                                 const TzdBlockAccessList& aFiles)
    : TzdBaseRecordEngine(aDescriptor, aTrans, aFiles) {
  auto* descriptor = dynamic_cast<TzdHeapRecordDescriptor*>(aDescriptor);
  if (descriptor == nullptr) throw EzdVariableRecordEngineException(10004, u"TzdHeapRecordDescriptor is required");
  if (descriptor->GetHeapDescriptor() == nullptr) {
    throw EzdVariableRecordEngineException(10004, u"A HeapDescriptor is required");
  }
  // One pool serves for compressed output, decoded records and raw padding, so its buffers fit the
  // largest of them. Compression may take up to four bytes more than the record, hence at least
  // 104 bytes for a record of 100.
  reRecordAllocator = zdGetPool(std::max<size_t>(breRecordLength + 4u, kzdVrMinPayload));
  try {
    reRecordBuffer = static_cast<uint8_t*>(reRecordAllocator.Alloc());
    std::memset(reRecordBuffer, 0, std::max<size_t>(breRecordLength + 4u, kzdVrMinPayload));
    // Short records need filler behind them when stored raw, so that a forward can later take
    // their place. That reRawPadding is set is what Encode goes by to mark such records as padded.
    if (breRecordLength < kzdVrMinPayload) {
      reRawPaddingSize = static_cast<uint16_t>(kzdVrMinPayload - breRecordLength);
      reRawPadding = static_cast<uint8_t*>(reRecordAllocator.Alloc());
      std::memset(reRawPadding, 0, kzdVrMinPayload);
    }
    // The transaction alone decides between creating the header section and finding an existing
    // one. Clearing must stay tied to creation: on an existing section it would wipe the record
    // count and the ends of the chain.
    const bool create = aTrans != nullptr;
    TzdHeaderAccessPtr header(breDataFile->HeaderAccess(aTrans, create));
    reHeaderSection = header->RegisterHeaderSection(aDescriptor->GetHeaderSection(), kzdVrhSize, create, false);
    // A new section must read as zeros.
    if (create) std::memset(header->GetHeader() + reHeaderSection, 0, kzdVrhSize);
    reDescriptor = descriptor;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the buffers are given
    // back here; either may still be nullptr.
    reRecordAllocator.Dispose(reRecordBuffer);
    reRecordAllocator.Dispose(reRawPadding);
    throw;
  }
}

// Until this has run both engine pointers are null. The heap's handler needs the section offset
// that the constructor registered, so the two cannot change places.
void TzdVariableRecordEngine::AfterConstruction() {
  TzdBaseRecordEngine::AfterConstruction();
  // Made here, where the handler's factory answers for the most derived
  // class.
  reHeapEngine.reset(
      TzdBaseHeapEngine::CreateEngine(reDescriptor->GetHeapDescriptor(), breDataFile, CreateHeapHeaderHandler()));
  reCompressionEngine.reset(
      TzdBaseRecordCompressionEngine::CreateEngine(reDescriptor->GetRecordCompressionDescriptor(), bseTableVersion));
}

TzdVariableRecordEngine::~TzdVariableRecordEngine() {
  reCompressionEngine.reset();
  reHeapEngine.reset();
  reRecordAllocator.Dispose(reRecordBuffer);
  reRecordAllocator.Dispose(reRawPadding);
}

TzdHeapHeaderHandler* TzdVariableRecordEngine::CreateHeapHeaderHandler() {
  return zdCreate<TzdVariableRecordHeapHeaderHandler>(reHeaderSection);
}

// Besides checking, this changes the table: it may raise the block size of the record's data file.
// The size taken is the smallest whose usable bytes hold the record, or the minimum payload if
// that is more, plus the overhead. A record of 5000 bytes needs 5041, so 4 KB is passed over and
// the next size is tried.
void TzdVariableRecordEngine::CheckValidDescriptor(TzdBaseTableDescriptor* aTable) {
  auto* record = dynamic_cast<TzdHeapRecordDescriptor*>(aTable->GetRecordDescriptor());
  if (record == nullptr) {
    throw EzdVariableRecordEngineException(10004, u"Record descriptor must be a TzdHeapRecordDescriptor is required");
  }
  if (record->GetHeapDescriptor() == nullptr) {
    throw EzdVariableRecordEngineException(10004, u"A HeapDescriptor is required");
  }
  TzdBaseHeapEngine::CheckValidBaseFromDescriptor(record->GetHeapDescriptor());
  TzdBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(record->GetRecordCompressionDescriptor());

  const int64_t length = aTable->GetFieldsDescriptor()->GetRecordLength();
  // The table may itself be a dictionary or sit inside one. Without either, the whole block counts
  // as usable and there is no file descriptor to adjust.
  auto* dictionary = dynamic_cast<TzdDataDictionary*>(aTable);
  if (dictionary == nullptr) dictionary = aTable->FindParentOfType<TzdDataDictionary>();
  int32_t code = -1;
  for (int32_t c = zdbs4k; c <= zdbs64k && code < 0; ++c) {
    const auto size = static_cast<TzdBlockSize>(c);
    const uint32_t usable = dictionary != nullptr ? dictionary->UsableBlockSize(size) : zdBlockSizeBytes(size);
    // Compared in 64 bits, so that a very long record fails the test instead of wrapping round to
    // a small need.
    if (static_cast<int64_t>(usable) >= std::max<int64_t>(length, kzdVrMinPayload) + kSegmentOverhead) code = c;
  }
  if (code < 0) throw EzdVariableRecordEngineException(15495);

  TzdFilesDescriptor* files = dictionary != nullptr ? dictionary->GetFilesDescriptor() : nullptr;
  if (files == nullptr) return;
  const int32_t number = record->GetFileNumber();
  if (number < 0 || number >= files->GetFileCount()) return;
  TzdFileDescriptor* file = files->GetFileDescriptor(number);
  // The size is only ever raised; a larger one set before is kept.
  if (file->GetBlockSize() < code) file->SetBlockSize(static_cast<TzdBlockSize>(code));
}

// ---------------------------------------------------------------------------
// Segments

void TzdVariableRecordEngine::RaiseCorrupt(TzdRecordRef aRefNr, const char16_t* aWhat) const {
  throw EzdVariableRecordEngineException(8961, u"Corrupt record segment in file \"%s\" [ref %d]: %s",
                                         {breDataFile->GetFileName(), aRefNr, std::u16string(aWhat)});
}

// Kept apart from RaiseCorrupt: a moved body is a proper segment, but it may be reached only
// through its head. Here the reference is wrong, not the file.
void TzdVariableRecordEngine::RaiseMovedBody(TzdRecordRef aRefNr) const {
  throw EzdVariableRecordEngineException(15412, u"Record reference number is invalid [%s, ref %d]",
                                         {breDataFile->GetFileName(), aRefNr});
}

// Every segment passes through here before its content is used, and the answered flag can then be
// relied on. A forward must carry no other flag and have its exact size, which guarantees the
// eight bytes ForwardOf reads. In particular, no segment can be both a forward and a moved body.
uint8_t TzdVariableRecordEngine::CheckSegment(TzdRecordRef aRefNr, const uint8_t* aSegment, uint16_t aSize) const {
  if (aSize < 1) RaiseCorrupt(aRefNr, u"an empty segment");
  const uint8_t flag = aSegment[0];
  if ((flag & ~(kzdVrfMovedBody | kzdVrfRaw | kzdVrfForward | kzdVrfPadded)) != 0) {
    RaiseCorrupt(aRefNr, u"unknown segment flags");
  }
  if ((flag & kzdVrfForward) != 0) {
    // The raw flag is tested before the padded one because the two can stand together: a raw
    // record's length is known from the table, and its filler holds no count.
    if (flag != kzdVrfForward || aSize != kzdVrMinPayload) RaiseCorrupt(aRefNr, u"a malformed forward");
  } else if ((flag & kzdVrfRaw) != 0) {
    if (aSize < 1u + breRecordLength) RaiseCorrupt(aRefNr, u"a raw record shorter than the record");
  } else if ((flag & kzdVrfPadded) != 0) {
    // The count may cover all the data but not the flag byte: in a segment of 11 bytes a last byte
    // of 10 passes and 11 is refused.
    if (aSize < 2 || aSegment[aSize - 1] > aSize - 1) RaiseCorrupt(aRefNr, u"a pad count beyond the segment");
  }
  return flag;
}

// Byte 0 is the flag, bytes 1 to 8 hold the body's reference in little-endian order. Call it only
// after CheckSegment has answered the forward flag.
TzdRecordRef TzdVariableRecordEngine::ForwardOf(const uint8_t* aSegment) const {
  return static_cast<TzdRecordRef>(zdLoadLE64(aSegment + 1));
}

// Decodes what lies in this very segment, be it a head or a moved body; following a forward is
// DecodeHead's part, so callers rule forwards out first. aRecord must have room for the full
// record length.
void TzdVariableRecordEngine::DecodeStored(TzdRecordRef aRefNr, const uint8_t* aSegment, uint16_t aSize,
                                           void* aRecord) {
  const uint8_t flag = CheckSegment(aRefNr, aSegment, aSize);
  zdAssert((flag & kzdVrfForward) == 0, kUnit);
  if ((flag & kzdVrfRaw) != 0) {
    std::memcpy(aRecord, aSegment + 1, breRecordLength);
    return;
  }
  // The "Null" engine stores every record raw: a compressed one is damage.
  if (dynamic_cast<TzdNullRecordCompressionEngine*>(reCompressionEngine.get()) != nullptr) {
    RaiseCorrupt(aRefNr, u"a compressed record in a table that stores records raw");
  }
  // The count in the last byte includes that byte itself. A segment of 12 bytes ending in 4 holds
  // 12 - 1 - 4 = 7 compressed bytes.
  uint32_t length = aSize - 1u;
  if ((flag & kzdVrfPadded) != 0) length -= aSegment[aSize - 1];
  reCompressionEngine->DecompressRecord(aSegment + 1, static_cast<uint16_t>(length), aRecord);
}

// Reads a record by its head. With aRecord null nothing is decoded, yet the head and the body
// behind a forward are still checked, so a bad reference or link is reported all the same.
void TzdVariableRecordEngine::DecodeHead(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const uint8_t* aSegment,
                                         uint16_t aSize, void* aRecord) {
  const uint8_t flag = CheckSegment(aRefNr, aSegment, aSize);
  if ((flag & kzdVrfMovedBody) != 0) RaiseMovedBody(aRefNr);
  if ((flag & kzdVrfForward) == 0) {
    if (aRecord != nullptr) DecodeStored(aRefNr, aSegment, aSize, aRecord);
    return;
  }
  const TzdRecordRef body = ForwardOf(aSegment);
  TzdHeldBlock held;
  uint16_t size = 0;
  const uint8_t* p = HeapSegment(*reHeapEngine, aTrans, body, false, size, held);
  // The target must be a body and must not forward again, so one hop is enough. UpdateRecord keeps
  // to this by pointing the head straight at the new body each time a record moves.
  if ((CheckSegment(body, p, size) & (kzdVrfMovedBody | kzdVrfForward)) != kzdVrfMovedBody) {
    RaiseCorrupt(aRefNr, u"a forward to a segment that is not a moved body");
  }
  if (aRecord != nullptr) DecodeStored(body, p, size, aRecord);
}

// Compresses into reRecordBuffer, which all calls share, and falls back to the raw record when the
// compression engine answers 0. In the raw case Data is the caller's own memory, not a copy.
TzdVariableRecordEngine::TPayload TzdVariableRecordEngine::Encode(const void* aRecord) {
  TPayload payload;
  const uint16_t n = reCompressionEngine->CompressRecord(aRecord, reRecordBuffer);
  if (n > 0) {
    zdAssert(n <= breRecordLength + 4u, kUnit);
    payload.Data = reRecordBuffer;
    payload.DataSize = n;
    // Seven compressed bytes are filled with zeros up to the minimum payload, and the last byte
    // then says how many to drop: the minimum less 7. When a single byte is missing, the count is
    // 1 and is itself the only filler.
    if (n < kzdVrMinPayload) {
      std::memset(reRecordBuffer + n, 0, kzdVrMinPayload - n);
      reRecordBuffer[kzdVrMinPayload - 1] = static_cast<uint8_t>(kzdVrMinPayload - n);
      payload.Flag = kzdVrfPadded;
      payload.DataSize = kzdVrMinPayload;
    }
    return payload;
  }
  payload.Flag = reRawPadding != nullptr ? kzdVrfRaw | kzdVrfPadded : kzdVrfRaw;
  payload.Data = static_cast<const uint8_t*>(aRecord);
  payload.DataSize = breRecordLength;
  payload.Padding = reRawPadding;
  payload.PaddingSize = reRawPaddingSize;
  return payload;
}

// The target is checked before it is freed, so a damaged forward cannot take away another record's
// segment. aRefNr, the head, serves only to name the record in the error.
void TzdVariableRecordEngine::FreeBody(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, TzdRecordRef aBody) {
  TzdHeldBlock held;
  uint16_t size = 0;
  const uint8_t* p = HeapSegment(*reHeapEngine, aTrans, aBody, true, size, held);
  if ((CheckSegment(aBody, p, size) & (kzdVrfMovedBody | kzdVrfForward)) != kzdVrfMovedBody) {
    RaiseCorrupt(aRefNr, u"a forward to a segment that is not a moved body");
  }
  reHeapEngine->GetBlockHeapEngine()->FreeSegment(held.Get(), zdHeapRefSegment(aBody));
}

// ---------------------------------------------------------------------------
// Records

void TzdVariableRecordEngine::AddRecord(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, const void* aRecData) {
  // The count is raised only when the segment exists, and aRefNr is set last, so a failed add
  // leaves the caller's variable as it was.
  zdAssert(aRecData != nullptr, kUnit);
  const TPayload payload = Encode(aRecData);
  const void* parts[] = {&payload.Flag, payload.Data, payload.Padding};
  const uint16_t sizes[] = {1, payload.DataSize, payload.PaddingSize};
  const TzdHeapRef ref = reHeapEngine->AllocSegment(aTrans, parts, sizes);
  if (ref == 0) throw EzdVariableRecordEngineException(15495);
  THeader header(*this, aTrans, true);
  header.Set(kzdVrhRecordCount, header.Get(kzdVrhRecordCount) + 1);
  aRefNr = ref;
}

void TzdVariableRecordEngine::DeleteRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr) {
  TzdHeldBlock held;
  uint16_t size = 0;
  const uint8_t* p = HeapSegment(*reHeapEngine, aTrans, aRefNr, true, size, held);
  const uint8_t flag = CheckSegment(aRefNr, p, size);
  if ((flag & kzdVrfMovedBody) != 0) RaiseMovedBody(aRefNr);
  // The body goes first: the forward that leads to it is part of the head's segment and must be
  // read before that is freed.
  if ((flag & kzdVrfForward) != 0) FreeBody(aTrans, aRefNr, ForwardOf(p));
  reHeapEngine->GetBlockHeapEngine()->FreeSegment(held.Get(), zdRecordRefSlot(aRefNr));
  held.Release();
  THeader header(*this, aTrans, true);
  const uint32_t count = header.Get(kzdVrhRecordCount);
  // Taking one from 0 would wrap the count to 4294967295.
  if (count == 0) RaiseCorrupt(aRefNr, u"a record count of 0 with a record in the table");
  header.Set(kzdVrhRecordCount, count - 1);
}

void TzdVariableRecordEngine::ReadRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData) {
  TzdHeldBlock held;
  uint16_t size = 0;
  const uint8_t* p = HeapSegment(*reHeapEngine, aTrans, aRefNr, false, size, held);
  DecodeHead(aTrans, aRefNr, p, size, aRecData);
}

// The reference stays the same whatever the new length. If the head's block can hold the new
// record, it is written there, which also brings home a record that had moved before. Otherwise it
// goes to a new body and the head shrinks to a forward. In both cases a former body is freed at
// the end.
void TzdVariableRecordEngine::UpdateRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const void* aNewRecord,
                                           void* aOldRecord) {
  zdAssert(aNewRecord != nullptr, kUnit);
  TzdHeldBlock held;
  uint16_t size = 0;
  const uint8_t* p = HeapSegment(*reHeapEngine, aTrans, aRefNr, true, size, held);
  const uint8_t flag = CheckSegment(aRefNr, p, size);
  if ((flag & kzdVrfMovedBody) != 0) RaiseMovedBody(aRefNr);
  // The old body is let go of only once the new record stands.
  const TzdRecordRef oldBody = (flag & kzdVrfForward) != 0 ? ForwardOf(p) : 0;
  // The new record is taken before the old one is handed back: the caller
  // may pass one buffer for both.
  TPayload payload = Encode(aNewRecord);
  // A raw payload still points at the caller's buffer, which the next step may overwrite with the
  // old record. A compressed one already lies in reRecordBuffer.
  if (payload.Data == aNewRecord) {
    std::memcpy(reRecordBuffer, aNewRecord, breRecordLength);
    payload.Data = reRecordBuffer;
  }
  // Must come before ReAllocSegment, which may reshape the segment p points to.
  DecodeHead(aTrans, aRefNr, p, size, aOldRecord);

  TzdBaseBlockHeapEngine& blocks = *reHeapEngine->GetBlockHeapEngine();
  const uint32_t segment = zdRecordRefSlot(aRefNr);
  if (uint8_t* q = blocks.ReAllocSegment(held.Get(), static_cast<uint16_t>(payload.Total()), segment)) {
    payload.WriteTo(q);
  } else {
    // The record moves; its head becomes a forward to it.
    payload.Flag |= kzdVrfMovedBody;
    const void* parts[] = {&payload.Flag, payload.Data, payload.Padding};
    const uint16_t sizes[] = {1, payload.DataSize, payload.PaddingSize};
    const TzdHeapRef body = reHeapEngine->AllocSegment(aTrans, parts, sizes);
    if (body == 0) throw EzdVariableRecordEngineException(15495);
    // The head is given up only now that the body exists. Shrinking should succeed, as any
    // record's segment is larger than a forward and an old forward has just this size; a refusal
    // is therefore taken as damage.
    uint8_t* head = blocks.ReAllocSegment(held.Get(), kzdVrMinPayload, segment);
    if (head == nullptr) RaiseCorrupt(aRefNr, u"a head segment that cannot hold a forward");
    head[0] = kzdVrfForward;
    zdStoreLE64(head + 1, static_cast<uint64_t>(body));
  }
  held.Release();
  if (oldBody != 0) FreeBody(aTrans, aRefNr, oldBody);
}

void TzdVariableRecordEngine::GetRecordCount(TzdBaseTransaction* aTrans, uint32_t& aCount) {
  aCount = THeader(*this, aTrans, false).Get(kzdVrhRecordCount);
}

void TzdVariableRecordEngine::ReadNeighbour(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                                            void* aRecData, bool aBackward) {
  // Cleared first, so 0 tells the caller that there is no further record. aFromRefNr is passed by
  // value, so a caller may step along with one variable for both.
  aRefNr = 0;
  // A reference must name one of the heap's data blocks (the walk reads it
  // first); its segment need not be live.
  TWalk walk = aFromRefNr != 0 ? TWalk(*this, aTrans, aBackward, zdRecordRefBlock(aFromRefNr),
                                       zdRecordRefSlot(aFromRefNr))
                               : TWalk(*this, aTrans, aBackward);
  walk.CheckLinks();
  TzdRecordRef ref = 0;
  if (walk.Next(aRecData, ref)) aRefNr = ref;
}

void TzdVariableRecordEngine::ReadNextRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr,
                                             TzdRecordRef& aRefNr, void* aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, false);
}

void TzdVariableRecordEngine::ReadPrevRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr,
                                             TzdRecordRef& aRefNr, void* aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, true);
}

// ---------------------------------------------------------------------------
// Iterations and record numbers

namespace {

// The caller's record-pointer variable during an iteration: a buffer it
// points to on entry receives the records; a nil one is pointed at the
// engine's buffer while the iterator runs and is nil again on exit.
class TRecordTarget {
 public:
  // With neither a data variable nor a filter there is no target, and records are walked without
  // being decoded. With a filter alone, the engine's buffer is filled for the filter's sake and
  // the caller's side stays untouched.
  TRecordTarget(void** aData, bool aFilter, uint8_t* (*aTake)(void*), void* aPool)
      : rtData(aData), rtCallerBuffer(aData != nullptr ? static_cast<uint8_t*>(*aData) : nullptr) {
    if (aData == nullptr && !aFilter) return;
    rtTarget = rtCallerBuffer != nullptr ? rtCallerBuffer : aTake(aPool);
    if (aData != nullptr && rtCallerBuffer == nullptr) *aData = rtTarget;
  }
  ~TRecordTarget() {
    if (rtData != nullptr && rtCallerBuffer == nullptr) *rtData = nullptr;
  }
  TRecordTarget(const TRecordTarget&) = delete;
  TRecordTarget& operator=(const TRecordTarget&) = delete;
  uint8_t* Get() const { return rtTarget; }

 private:
  void** rtData;
  uint8_t* rtCallerBuffer;
  uint8_t* rtTarget = nullptr;
};

}  // namespace

// When the iterator stops the walk, aRefNr keeps the record it stopped at; a walk that runs to the
// end leaves 0. Each record is decoded into the same buffer, so an iterator that wants to keep one
// must copy it.
void TzdVariableRecordEngine::DoIterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                                        const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter,
                                        bool aBackward) {
  aRefNr = 0;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  // Declared before the target, hence destroyed after it: the caller's variable is nil again
  // before the buffer it pointed to goes back to the pool.
  TPoolBuffer pool(reRecordAllocator);
  TRecordTarget target(
      aData, filter != nullptr, [](void* aPool) { return static_cast<TPoolBuffer*>(aPool)->Get(); }, &pool);
  TWalk walk(*this, aTrans, aBackward);
  TzdRecordRef ref = 0;
  while (walk.Next(target.Get(), ref)) {
    aRefNr = ref;
    if (filter != nullptr && !filter->MatchesBuffer(target.Get())) continue;
    if (aIterator(aCookie, ref, target.Get()) == rirStop) return;
  }
  aRefNr = 0;
}

void TzdVariableRecordEngine::Iterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                                      const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, false);
}

void TzdVariableRecordEngine::IterateBackward(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                                              const TzdRecordIterator& aIterator, void* aCookie,
                                              IzdFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, true);
}

// Numbers count from 1 in walk order, and only records that pass the filter count. If the filter
// drops B from A, B, C, then C is number 2, while B answers 8709 with aRecNo at 1. A reference the
// walk does not meet answers 8706, with aRecNo at the number of all passing records.
int32_t TzdVariableRecordEngine::RecNoGet(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, IzdFilterEngine* aFilter,
                                          uint32_t& aRecNo, bool aFlipOrder) {
  aRecNo = 0;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  TPoolBuffer pool(reRecordAllocator);
  uint8_t* record = filter != nullptr ? pool.Get() : nullptr;
  TWalk walk(*this, aTrans, aFlipOrder);
  TzdRecordRef ref = 0;
  while (walk.Next(record, ref)) {
    const bool passes = filter == nullptr || filter->MatchesBuffer(record);
    if (passes) ++aRecNo;
    if (ref == aRefNr) return passes ? 0 : 8709;
  }
  return 8706;
}

int32_t TzdVariableRecordEngine::RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdRecordRef& aRefNr,
                                          IzdFilterEngine* aFilter, bool aFlipOrder) {
  aRefNr = 0;
  // There is no record 0, and counting down from 0 would wrap instead of ending.
  if (aRecNo == 0) return 8706;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  TPoolBuffer pool(reRecordAllocator);
  uint8_t* record = filter != nullptr ? pool.Get() : nullptr;
  uint32_t remaining = aRecNo;
  TWalk walk(*this, aTrans, aFlipOrder);
  TzdRecordRef ref = 0;
  // The reverse of RecNoGet: of A, B, C with B filtered out, number 2 gives C. Without a filter
  // the walk decodes nothing.
  while (walk.Next(record, ref)) {
    if (filter != nullptr && !filter->MatchesBuffer(record)) continue;
    if (--remaining == 0) {
      aRefNr = ref;
      return 0;
    }
  }
  return 8706;
}

int32_t TzdVariableRecordEngine::GetRecoverID() { return reHeapEngine->GetID(); }

TzdRecordIteratorResult TzdVariableRecordEngine::RecoverIterate(const void* aBlock, TzdBlockNumber aBlockNumber,
                                                                void** aData, const TzdRecordIterator& aIterator,
                                                                void* aCookie) {
  const auto* b = static_cast<const uint8_t*>(aBlock);
  // The image comes from outside the block reads of this engine, so it counts only when it carries
  // the heap's data block signature and the number it was asked for. Anything else is passed over
  // without an error.
  if (b == nullptr || zdBlockSignature(b) != reHeapEngine->SigDataBlock() || zdBlockThisBlock(b) != aBlockNumber) {
    return rirContinue;
  }
  // The block heap reads the image only; it checks every word it reads.
  auto* image = const_cast<uint8_t*>(b);
  TzdBaseBlockHeapEngine& blocks = *reHeapEngine->GetBlockHeapEngine();
  TPoolBuffer pool(reRecordAllocator);
  TRecordTarget target(
      aData, false, [](void* aPool) { return static_cast<TPoolBuffer*>(aPool)->Get(); }, &pool);
  uint32_t segment = 0;
  for (;;) {
    uint16_t size = 0;
    const uint8_t* p = nullptr;
    try {
      p = blocks.GetNextSegment(image, segment, size);
    } catch (const EzdBaseBlockHeapEngineException&) {
      // A damaged directory ends what can be salvaged of the block.
      return rirContinue;
    }
    if (p == nullptr || size <= 1) return rirContinue;
    // The opposite choice to TWalk::Next: forwards are skipped and bodies are taken. The body may
    // lie in another block, which a single image cannot reach, and each moved record still comes
    // up once, where its data is.
    if ((p[0] & kzdVrfForward) != 0) continue;
    if (target.Get() != nullptr) {
      try {
        // The reference 0 appears only in the text of an error, and that error is caught below.
        DecodeStored(0, p, size, target.Get());
      } catch (const EzdBaseException&) {
        continue;  // a damaged record is passed over
      }
    }
    if (aIterator(aCookie, 0, target.Get()) == rirStop) return rirStop;
  }
}

TzdRecordIteratorResult TzdVariableRecordEngine::ReadRecordForIterate(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr,
                                                                      void** aData,
                                                                      const TzdRecordIterator& aIterator,
                                                                      void* aCookie, IzdFilterEngine* aFilter) {
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  TPoolBuffer pool(reRecordAllocator);
  TRecordTarget target(
      aData, filter != nullptr, [](void* aPool) { return static_cast<TPoolBuffer*>(aPool)->Get(); }, &pool);
  {
    // This scope ends the hold on the record's block before the filter and the iterator run; they
    // work on the decoded copy.
    TzdHeldBlock held;
    uint16_t size = 0;
    const uint8_t* p = HeapSegment(*reHeapEngine, aTrans, aRefNr, false, size, held);
    DecodeHead(aTrans, aRefNr, p, size, target.Get());
  }
  if (filter != nullptr && !filter->MatchesBuffer(target.Get())) return rirContinue;
  return aIterator(aCookie, aRefNr, target.Get());
}

void TzdVariableRecordEngine::ReplaceAllRecords(TzdBaseTransaction*, const TzdGetRecordCallback&) {
  throw EzdVariableRecordEngineException(12289, u"ReplaceAllRecords is not supported by TzdVariableRecordEngine");
}

void TzdVariableRecordEngine::Rollback(TzdBaseTransaction* aTrans) { reHeapEngine->Rollback(aTrans); }

// ---------------------------------------------------------------------------
// The structure check

TzdVariableRecordStructure TzdVariableRecordEngine::CheckStructure(TzdBaseTransaction* aTrans) {
  TzdVariableRecordStructure found;
  THeader header(*this, aTrans, false, true);
  const TzdBlockNumber headerBlock = header.Number();
  const TzdBlockNumber first = header.Get(kzdVrhFirstBlock);
  const TzdBlockNumber last = header.Get(kzdVrhLastBlock);
  const uint32_t count = header.Get(kzdVrhRecordCount);
  const uint32_t limit = header.UsedBlocks();
  auto corrupt = [&](TzdBlockNumber aBlock, const char16_t* aWhat) {
    throw EzdVariableRecordEngineException(8961, u"Corrupt record structure in block %d of file \"%s\": %s",
                                           {aBlock, breDataFile->GetFileName(), std::u16string(aWhat)});
  };
  if ((first == 0) != (last == 0)) corrupt(headerBlock, u"first and last data block disagree");
  TzdBaseBlockHeapEngine& blocks = *reHeapEngine->GetBlockHeapEngine();
  std::set<TzdBlockNumber> chain;
  std::set<TzdRecordRef> bodies;
  std::map<TzdRecordRef, TzdRecordRef> forwards;  // body -> head
  TPoolBuffer pool(reRecordAllocator);
  TzdBlockNumber previous = 0;
  for (TzdBlockNumber number = first; number != 0;) {
    // The set catches a block met twice; the limit ends the walk once it has passed as many blocks
    // as the file uses.
    if (chain.size() >= limit || !chain.insert(number).second) corrupt(headerBlock, u"the chain of data blocks loops");
    TzdHeldBlock held = HeapBlock(*reHeapEngine, aTrans, number, false);
    uint8_t* b = held.Get();
    if (Load32(b, kzdVdbPrevBlock) != previous) corrupt(number, u"previous link");
    uint32_t segment = 0;
    uint16_t size = 0;
    uint32_t live = 0;
    while (const uint8_t* p = blocks.GetNextSegment(b, segment, size)) {
      ++live;
      const TzdRecordRef ref = zdMakeRecordRef(number, segment);
      const uint8_t flag = CheckSegment(ref, p, size);
      if ((flag & kzdVrfMovedBody) != 0) {
        bodies.insert(ref);
        // Decoded only to find damage in the stored bytes; the result is thrown away.
        DecodeStored(ref, p, size, pool.Get());
        continue;
      }
      ++found.Records;
      if ((flag & kzdVrfForward) != 0) {
        ++found.Forwards;
        if (!forwards.emplace(ForwardOf(p), ref).second) corrupt(number, u"two forwards to one body");
      } else {
        DecodeStored(ref, p, size, pool.Get());
      }
    }
    // A block must leave the chain when its last segment is freed, so one without live segments
    // breaks the rule.
    if (live == 0) corrupt(number, u"an empty data block was kept");
    ++found.DataBlocks;
    previous = number;
    number = Load32(b, kzdVdbNextBlock);
  }
  // In an empty chain both are 0, so no special case is needed.
  if (previous != last) corrupt(headerBlock, u"last data block");
  if (found.Records != count) corrupt(headerBlock, u"record count");
  for (const auto& [body, head] : forwards) {
    if (bodies.count(body) == 0) corrupt(zdRecordRefBlock(head), u"a forward to a segment that is not a moved body");
  }
  // The forwards name distinct bodies, and each of those was found above. Equal numbers then mean
  // that no body is left without a head.
  if (bodies.size() != forwards.size()) corrupt(headerBlock, u"a moved body without its forward");
  // Other heap engines are skipped here. The cached one gets the set of chained blocks to check
  // its own records of them.
  if (auto* cached = dynamic_cast<TzdCachedHeapEngine*>(reHeapEngine.get())) cached->CheckStructure(aTrans, &chain);
  return found;
}

// ---------------------------------------------------------------------------
// Unit

void zdseRecordEngineVariableStartup() { TzdVariableRecordEngine::ClassInfo().RegisterEngineClass(u"Variable"); }

void zdseRecordEngineVariableShutdown() { TzdVariableRecordEngine::ClassInfo().UnregisterEngineClass(); }

// constinit fixes the value at compile time, so the unit is usable before any dynamic
// initialisation, whatever the order of the source files.
constinit const TzdUnit zdseRecordEngineVariableUnit{u"zdseRecordEngineVariable", &zdseRecordEngineVariableStartup,
                                                     &zdseRecordEngineVariableShutdown, kUsesRecordEngineVariable};
