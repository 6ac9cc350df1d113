#include "engine/storage/record/zdseRecordEngineStatic.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"

namespace {

constexpr char16_t kUnit[] = u"zdseRecordEngineStatic";

// --- data block fields ---

uint32_t Load32(const uint8_t* aBlock, uint32_t aOffset) { return zdLoadLE32(aBlock + aOffset); }
void Store32(uint8_t* aBlock, uint32_t aOffset, uint32_t aValue) { zdStoreLE32(aBlock + aOffset, aValue); }
uint16_t Load16(const uint8_t* aBlock, uint32_t aOffset) { return zdLoadLE16(aBlock + aOffset); }
void Store16(uint8_t* aBlock, uint32_t aOffset, uint16_t aValue) { zdStoreLE16(aBlock + aOffset, aValue); }

bool InUse(const uint8_t* aBlock, uint32_t aSlot) {
  return (aBlock[kzdSdbInUseArray + (aSlot - 1) / 8] >> ((aSlot - 1) % 8) & 1) != 0;
}
void SetInUse(uint8_t* aBlock, uint32_t aSlot, bool aInUse) {
  uint8_t& byte = aBlock[kzdSdbInUseArray + (aSlot - 1) / 8];
  const auto bit = static_cast<uint8_t>(1u << ((aSlot - 1) % 8));
  byte = static_cast<uint8_t>(aInUse ? byte | bit : byte & ~bit);
}

// The bits set in aWord. The build targets CPUs without a population
// count instruction, where std::popcount is a library call per word: this
// runs inline, after every record a walk hands over in a table that may
// have changed under it.
uint32_t BitsSet(uint64_t aWord) {
  aWord -= (aWord >> 1) & 0x5555555555555555ull;
  aWord = (aWord & 0x3333333333333333ull) + ((aWord >> 2) & 0x3333333333333333ull);
  aWord = (aWord + (aWord >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((aWord * 0x0101010101010101ull) >> 56);
}

// An active filter, or nil (an inactive one counts as absent).
IzdFilterEngine* ActiveFilter(IzdFilterEngine* aFilter) {
  return aFilter != nullptr && aFilter->GetActive() ? aFilter : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry and the deadline check

TzdStaticRecordGeometry zdStaticRecordGeometry(uint32_t aUsable, uint32_t aRecordLength) {
  const uint32_t length = aRecordLength;
  if (length < kzdStaticMinRecordLength) {
    throw EzdStaticRecordEngineException(10004, u"A record of %d bytes is shorter than the %d bytes of a free slot",
                                         {length, kzdStaticMinRecordLength});
  }
  // One record with the block header and one bitmap byte must fit.
  if (length > 65535 || aUsable > 65536 || aUsable < kzdSdbInUseArray + length + 1) {
    throw EzdStaticRecordEngineException(15495);
  }
  TzdStaticRecordGeometry g;
  // Each slot costs its bytes and one bitmap bit after the block header.
  const uint32_t recs = (aUsable - kzdSdbInUseArray) * 8 / (length * 8 + 1);
  const uint32_t inUse = (recs + 7) / 8;
  uint32_t slot = (aUsable - inUse - kzdSdbInUseArray) / recs;
  // Low-order bits go one at a time while the slot stays long enough.
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t cleared = slot & ~(1u << k);
    if (cleared < length) break;
    slot = cleared;
  }
  const uint32_t first = aUsable - slot * recs;
  zdAssert(recs <= 65535 && first >= inUse + kzdSdbInUseArray && first <= 65535, kUnit);
  g.RecsPerBlock = static_cast<uint16_t>(recs);
  g.InUseArraySize = static_cast<uint16_t>(inUse);
  g.RecordLength = static_cast<uint16_t>(slot);
  g.FirstRecordOffset = static_cast<uint16_t>(first);
  return g;
}

// ---------------------------------------------------------------------------
// The engine's header section, held for one operation

class TzdStaticRecordEngine::THeader : public TzdRecordEngineSection {
 public:
  THeader(const TzdStaticRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aDirty, bool aFull = false)
      : TzdRecordEngineSection(aEngine, aEngine.reHeaderSection, aTrans, aDirty, aFull) {}
};

// A walk along the chain of data blocks: where it starts, read from the
// header section, which is not held during the walk (an iterator may change
// the table). A walk longer than the file has met a loop; the file's length
// is looked up again before that is said (the walk's own transaction may
// have appended blocks meanwhile).
class TzdStaticRecordEngine::TWalk {
 public:
  // aFromHeader: the walk starts at an end of the chain, read from the
  // header section. A step from a record the caller names needs nothing of
  // the header: a cursor stepping in storage order would otherwise fetch
  // the header block once more for every record.
  TWalk(const TzdStaticRecordEngine& aEngine, TzdBaseTransaction* aTrans, bool aBackward, bool aFromHeader = true)
      : wEngine(aEngine), wTrans(aTrans) {
    if (aFromHeader) {
      THeader header(aEngine, aTrans, false, false);
      Start = header.Get(aBackward ? kzdSrhLastBlock : kzdSrhFirstBlock);
      RecordCount = header.Get(kzdSrhRecordCount);
      HeaderBlock = header.Number();
    }
    wLimit = aEngine.WalkBound();
  }
  // Counts one more block.
  void Step() {
    if (++wWalked <= wLimit) return;
    THeader header(wEngine, wTrans, false, true);
    wLimit = header.UsedBlocks();
    if (wWalked > wLimit) wEngine.RaiseCorrupt(header.Number(), u"the chain of data blocks loops");
  }

  TzdBlockNumber Start = 0;
  uint32_t RecordCount = 0;
  TzdBlockNumber HeaderBlock = 0;

 private:
  const TzdStaticRecordEngine& wEngine;
  TzdBaseTransaction* wTrans;
  uint32_t wLimit = 0;
  uint32_t wWalked = 0;
};

// How an iteration hands records over through the caller's record-pointer
// variable: copied into the buffer it points to on entry, or pointed to
// while the iterator runs when it is nil on entry (and nil again on exit).
struct TzdStaticRecordEngine::TFill {
  TFill(void** aData, uint16_t aLength)
      : fData(aData), fBuffer(aData != nullptr ? *aData : nullptr), fLength(aLength) {}
  ~TFill() {
    if (fData != nullptr && fBuffer == nullptr) *fData = nullptr;
  }
  TFill(const TFill&) = delete;
  TFill& operator=(const TFill&) = delete;

  void Hand(const uint8_t* aRecord) {
    if (fData == nullptr) return;
    if (fBuffer != nullptr) {
      std::memcpy(fBuffer, aRecord, fLength);
    } else {
      *fData = const_cast<uint8_t*>(aRecord);
    }
  }

 private:
  void** fData;
  void* fBuffer;
  uint16_t fLength;
};

// ---------------------------------------------------------------------------
// Kept fields
//
// A walk that reads a few fields of each record (TzdRecordFieldRequest) has
// their bytes kept here, per record reference, so that the next walk over
// the same records reads them without fetching a block per record. What
// makes them exact:
// - Every write through the engine counts a change when it is done
//   (reMade, on every way out). Kept bytes are tagged with the count read
//   before their record was read, and serve only while the count is still
//   that: a write that began later drops them all.
// - Nothing is kept or served while a transaction writes the file
//   (fiTrans): its reads see its own copies, other readers the committed
//   contents, and its nested or full rollback (which undoes blocks without
//   this engine) ends before the file is released. The file is released
//   only after a commit put the new contents in place, and the write was
//   counted after the file was taken, so a record read with a count taken
//   before the release was read either after it (the committed contents)
//   or with a count that the write has moved.
// - A snapshot sees older contents: it neither reads nor keeps.
// - Another process or engine could write the file unseen: only a file
//   opened exclusively (not temporary) keeps fields.
// - One layout at a time: a request for other ranges starts afresh.
// Memory: all engines together keep at most kHotBudget bytes (a place per
// record number up to the highest kept, used or not), beside the block
// cache; records whose place lies past the budget are read as usual.

namespace {

constexpr size_t kHotBudget = size_t(64) << 20;
std::atomic<size_t> gHotBytes{0};

// The kept bytes of one layout: a flat array with a place per record
// number (block * records per block + slot - 1), each place the epoch it
// was kept in (4 bytes) and the ranges' bytes laid end to end. A walk in
// key order meets records of neighbouring numbers at neighbouring places,
// which a table keyed by a hash of the reference scattered (a cache miss
// per record). A later count drops everything at once by a new epoch.
class THotLayout {
 public:
  THotLayout() = default;
  ~THotLayout() { Free(); }
  THotLayout(const THotLayout&) = delete;
  THotLayout& operator=(const THotLayout&) = delete;

  bool Fits(const TzdRecordFieldRequest& aRequest) const {
    return fLength == aRequest.RecordLength && fRanges == aRequest.Ranges;
  }
  // Starts afresh for aRequest's layout, records of aRecsPerBlock per
  // block.
  void Reset(const TzdRecordFieldRequest& aRequest, uint32_t aRecsPerBlock) {
    Free();
    fMade = 0;
    fEpoch = 1;
    fLength = aRequest.RecordLength;
    fRanges = aRequest.Ranges;
    fBytes = aRequest.Bytes;
    fStride = sizeof(uint32_t) + fBytes;
    fRecsPerBlock = aRecsPerBlock;
  }

  bool Serve(uint64_t aMade, TzdRecordRef aRef, uint8_t* aRow) const {
    if (fMade != aMade) return false;
    const uint8_t* v = Place(aRef);
    if (v == nullptr || Load32(v) != fEpoch) return false;
    v += sizeof(uint32_t);
    for (const auto& [offset, length] : fRanges) {
      std::memcpy(aRow + offset, v, length);
      v += length;
    }
    return true;
  }

  bool Keep(uint64_t aMade, TzdRecordRef aRef, const uint8_t* aRecord) {
    if (aMade < fMade) return false;
    if (aMade != fMade) {
      // A later count: what is kept was read before a write.
      NewEpoch();
      fMade = aMade;
    }
    const size_t at = Index(aRef);
    if (at == kNoPlace) return false;
    if (at >= fPlaces && !Grow(at)) return false;
    uint8_t* v = fValues.data() + at * fStride;
    std::memcpy(v, &fEpoch, sizeof(uint32_t));
    v += sizeof(uint32_t);
    for (const auto& [offset, length] : fRanges) {
      std::memcpy(v, aRecord + offset, length);
      v += length;
    }
    return true;
  }

  uint64_t LastUse = 0;

 private:
  static constexpr size_t kNoPlace = ~size_t(0);

  static uint32_t Load32(const uint8_t* aAt) {
    uint32_t v;
    std::memcpy(&v, aAt, sizeof v);
    return v;
  }

  // The place of record aRef, kNoPlace for a slot no record has.
  size_t Index(TzdRecordRef aRef) const {
    const uint32_t slot = zdRecordRefSlot(aRef);
    if (slot < 1 || slot > fRecsPerBlock) return kNoPlace;
    return size_t(zdRecordRefBlock(aRef)) * fRecsPerBlock + (slot - 1);
  }

  const uint8_t* Place(TzdRecordRef aRef) const {
    const size_t at = Index(aRef);
    return at < fPlaces ? fValues.data() + at * fStride : nullptr;
  }

  void NewEpoch() {
    if (++fEpoch != 0) return;
    // Wrapped: no place may keep an old epoch that comes round again.
    std::fill(fValues.begin(), fValues.end(), uint8_t(0));
    fEpoch = 1;
  }

  // Room for place aAt, within the budget of all engines.
  bool Grow(size_t aAt) {
    const size_t most = kHotBudget / fStride;
    if (aAt >= most) return false;
    size_t places = std::max<size_t>(fPlaces * 2, 1024);
    while (places <= aAt) places *= 2;
    places = std::min(places, most);
    const size_t bytes = places * fStride;
    const size_t old = Footprint();
    size_t now = gHotBytes.load(std::memory_order_relaxed);
    do {
      if (now - old + bytes > kHotBudget) return false;
    } while (!gHotBytes.compare_exchange_weak(now, now - old + bytes, std::memory_order_relaxed));
    // New places start with epoch 0, which never serves.
    std::vector<uint8_t> values(bytes, 0);
    if (!fValues.empty()) std::memcpy(values.data(), fValues.data(), fValues.size());
    fValues.swap(values);
    fPlaces = places;
    return true;
  }

  size_t Footprint() const { return fValues.size(); }

  void Free() {
    gHotBytes.fetch_sub(Footprint(), std::memory_order_relaxed);
    std::vector<uint8_t>().swap(fValues);
    fPlaces = 0;
  }

  uint64_t fMade = 0;
  // The epoch of the places kept under fMade (0: none).
  uint32_t fEpoch = 1;
  uint32_t fLength = 0;
  std::vector<std::pair<uint32_t, uint32_t>> fRanges;
  uint32_t fBytes = 0;
  size_t fStride = sizeof(uint32_t);
  uint32_t fRecsPerBlock = 0;
  size_t fPlaces = 0;
  std::vector<uint8_t> fValues;
};

}  // namespace

// A few layouts at a time (the queries of a table read different fields);
// a request for another one takes the place of the one used longest ago.
class TzdStaticRecordEngine::THotFields {
 public:
  static constexpr size_t kLayouts = 4;

  // Copies record aRef's kept ranges into aRow: true when they serve under
  // aMade for aRequest's layout.
  bool Serve(uint64_t aMade, const TzdRecordFieldRequest& aRequest, TzdRecordRef aRef, uint8_t* aRow) {
    std::shared_lock lock(fMutex);
    for (const auto& layout : fLayouts)
      if (layout->Fits(aRequest)) return layout->Serve(aMade, aRef, aRow);
    return false;
  }

  // Keeps aRecord's ranges under aMade (the count read before the record
  // was); nothing when a later count was seen or the budget is spent.
  bool Keep(uint64_t aMade, const TzdRecordFieldRequest& aRequest, uint32_t aRecsPerBlock, TzdRecordRef aRef,
            const uint8_t* aRecord) {
    std::unique_lock lock(fMutex);
    ++fUses;
    THotLayout* use = nullptr;
    for (const auto& layout : fLayouts)
      if (layout->Fits(aRequest)) use = layout.get();
    if (use == nullptr) {
      if (fLayouts.size() < kLayouts) {
        fLayouts.push_back(std::make_unique<THotLayout>());
        use = fLayouts.back().get();
      } else {
        use = std::min_element(fLayouts.begin(), fLayouts.end(), [](const auto& a, const auto& b) {
                return a->LastUse < b->LastUse;
              })->get();
      }
      use->Reset(aRequest, aRecsPerBlock);
    }
    use->LastUse = fUses;
    return use->Keep(aMade, aRef, aRecord);
  }

 private:
  std::shared_mutex fMutex;
  std::vector<std::unique_ptr<THotLayout>> fLayouts;
  uint64_t fUses = 0;
};

TzdStaticRecordEngine::~TzdStaticRecordEngine() { delete reHot.load(std::memory_order_acquire); }

bool TzdStaticRecordEngine::KeptFieldsApply(TzdBaseTransaction* aTrans) const {
  const TzdBaseFile* file = breDataFile->GetFile();
  return (aTrans == nullptr || !aTrans->IsSnapshot()) && file->ReadsStayCurrent();
}

// ---------------------------------------------------------------------------
// Construction and the class check

TzdStaticRecordEngine::TzdStaticRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                             const TzdBlockAccessList& aFiles)
    : TzdBaseRecordEngine(aDescriptor, aTrans, aFiles) {
  const TzdStaticRecordGeometry g = zdStaticRecordGeometry(breDataFile->GetBlockSizeBytes(), breRecordLength);
  reRecsPerBlock = g.RecsPerBlock;
  reInUseArraySize = g.InUseArraySize;
  reRecordLength = g.RecordLength;
  reFirstRecordOffset = g.FirstRecordOffset;
  reFileIsV1 = breDataFile->GetFile()->fiHeaderSignature == kzdHeaderSignature1x;

  const bool create = aTrans != nullptr;
  TzdHeaderAccessPtr header(breDataFile->HeaderAccess(aTrans, create));
  reHeaderSection = header->RegisterHeaderSection(aDescriptor->GetHeaderSection(), kzdSrhSize, create, false);
  if (create) std::memset(header->GetHeader() + reHeaderSection, 0, kzdSrhSize);
}

void TzdStaticRecordEngine::CheckValidDescriptor(TzdBaseTableDescriptor* aTable) {
  const int32_t length = aTable->GetFieldsDescriptor()->GetRecordLength();
  if (length < static_cast<int32_t>(kzdStaticMinRecordLength)) {
    throw EzdStaticRecordEngineException(10004, u"A record of %d bytes is shorter than the %d bytes of a free slot",
                                         {length, kzdStaticMinRecordLength});
  }
  auto* dictionary = dynamic_cast<TzdDataDictionary*>(aTable);
  if (dictionary == nullptr) dictionary = aTable->FindParentOfType<TzdDataDictionary>();
  int32_t code = -1;
  for (int32_t c = zdbs4k; c <= zdbs64k && code < 0; ++c) {
    const auto size = static_cast<TzdBlockSize>(c);
    const uint32_t usable = dictionary != nullptr ? dictionary->UsableBlockSize(size) : zdBlockSizeBytes(size);
    if (static_cast<int64_t>(usable) >= static_cast<int64_t>(length) + kzdSdbInUseArray + 1) code = c;
  }
  if (code < 0) throw EzdStaticRecordEngineException(15495);

  TzdBaseRecordDescriptor* record = aTable->GetRecordDescriptor();
  TzdFilesDescriptor* files = dictionary != nullptr ? dictionary->GetFilesDescriptor() : nullptr;
  if (record == nullptr || files == nullptr) return;
  const int32_t number = record->GetFileNumber();
  // A file number outside the files is the record descriptor's own refusal.
  if (number < 0 || number >= files->GetFileCount()) return;
  TzdFileDescriptor* file = files->GetFileDescriptor(number);
  if (file->GetBlockSize() < code) file->SetBlockSize(static_cast<TzdBlockSize>(code));
}

// ---------------------------------------------------------------------------
// Blocks and references

void TzdStaticRecordEngine::RaiseCorrupt(TzdBlockNumber aBlock, const char16_t* aWhat) const {
  throw EzdStaticRecordEngineException(8961, u"Corrupt record structure in block %d of file \"%s\": %s",
                                       {aBlock, breDataFile->GetFileName(), std::u16string(aWhat)});
}

void TzdStaticRecordEngine::ValidateRef(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, TzdBlockNumber& aBlock,
                                        uint32_t& aSlot) const {
  aBlock = zdRecordRefBlock(aRefNr);
  aSlot = zdRecordRefSlot(aRefNr);
  if (!breDataFile->ValidBlock(aBlock, aTrans)) {
    throw EzdStaticRecordEngineException(15409,
                                         u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                         {breDataFile->GetFileName(), aBlock});
  }
  if (aSlot < 1 || aSlot > reRecsPerBlock) {
    throw EzdStaticRecordEngineException(15412, u"Number is not a valid KavroDB record reference number [%s, ref %d]",
                                         {breDataFile->GetFileName(), aRefNr});
  }
}

TzdHeldBlock TzdStaticRecordEngine::FetchBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty) const {
  if (!breDataFile->ValidBlock(aBlock, aTrans)) {
    throw EzdStaticRecordEngineException(15409,
                                         u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                         {breDataFile->GetFileName(), aBlock});
  }
  TzdHeldBlock held = TzdHeldBlock::Fetch(*breDataFile, aTrans, aBlock, aDirty, bseID);
  const uint8_t* b = held.Get();
  if (zdBlockSignature(b) != kzdStaticDataSignature || zdBlockThisBlock(b) != aBlock) {
    throw EzdStaticRecordEngineException(15413, u"Block just read from file is not a valid data block [%s, block %d]",
                                         {breDataFile->GetFileName(), aBlock});
  }
  if (Load16(b, kzdSdbFirstFreeSlot) > reRecsPerBlock) RaiseCorrupt(aBlock, u"first free slot out of range");
  if (Load16(b, kzdSdbInUseCount) > reRecsPerBlock) RaiseCorrupt(aBlock, u"in-use count out of range");
  return held;
}

bool TzdStaticRecordEngine::WalkMayBeChanged(TzdBaseTransaction* aTrans) const {
  // A temporary file's blocks change in place when written without a
  // transaction.
  const TzdBaseFile* file = breDataFile->GetFile();
  return file->IsTemporary() || (aTrans != nullptr && file->fiTrans.load(std::memory_order_acquire) == aTrans);
}

uint32_t TzdStaticRecordEngine::NextInUse(const uint8_t* aBlock, uint32_t aSlot) const {
  // Bit i stands for slot i + 1: the search starts at bit aSlot.
  const uint8_t* map = aBlock + kzdSdbInUseArray;
  uint32_t i = aSlot;
  while (i < reRecsPerBlock) {
    const auto bits = static_cast<uint8_t>(map[i / 8] >> (i % 8));
    if (bits == 0) {
      i = (i | 7) + 1;
      continue;
    }
    i += static_cast<uint32_t>(std::countr_zero(bits));
    return i < reRecsPerBlock ? i + 1 : 0;
  }
  return 0;
}

uint32_t TzdStaticRecordEngine::PrevInUse(const uint8_t* aBlock, uint32_t aSlot) const {
  // The search starts at bit aSlot - 2 (slot aSlot - 1).
  const uint8_t* map = aBlock + kzdSdbInUseArray;
  int64_t i = static_cast<int64_t>(std::min<uint32_t>(aSlot, reRecsPerBlock + 1u)) - 2;
  while (i >= 0) {
    const auto keep = static_cast<uint8_t>(0xFFu >> (7 - i % 8));
    const auto bits = static_cast<uint8_t>(map[i / 8] & keep);
    if (bits == 0) {
      i = (i & ~int64_t{7}) - 1;
      continue;
    }
    return static_cast<uint32_t>((i & ~int64_t{7}) + 7 - std::countl_zero(bits)) + 1;
  }
  return 0;
}

TzdHeldBlock TzdStaticRecordEngine::AddDataBlock(TzdBaseTransaction* aTrans, THeader& aHeader) {
  // The file header access allocates; it is taken before any data block.
  TzdBaseFileHeaderAccess& access = aHeader.Access();
  const TzdBlockNumber last = aHeader.Get(kzdSrhLastBlock);
  if (aHeader.Get(kzdSrhFirstFreeBlock) != 0) RaiseCorrupt(aHeader.Number(), u"free-slot chain not empty");
  // The links are checked before anything changes.
  TzdHeldBlock lastBlock;
  if (last != 0) {
    lastBlock = FetchBlock(aTrans, last, true);
    if (Load32(lastBlock.Get(), kzdSdbNextBlock) != 0) RaiseCorrupt(last, u"the last data block has a successor");
  } else if (aHeader.Get(kzdSrhFirstBlock) != 0) {
    RaiseCorrupt(aHeader.Number(), u"first data block without a last one");
  }

  TzdReleaseMethod release;
  void* fresh = access.GetNewBlock(aTrans, bseID, release);
  TzdHeldBlock held(fresh, release);
  uint8_t* b = held.Get();
  const TzdBlockNumber number = zdBlockThisBlock(b);
  // The header access hands the block over cleared (the LSN is the
  // cache's): only the fields set below are written.
  zdSetBlockSignature(b, kzdStaticDataSignature);

  Store32(b, kzdSdbNextBlock, 0);
  Store32(b, kzdSdbPrevBlock, last);
  if (lastBlock) {
    Store32(lastBlock.Get(), kzdSdbNextBlock, number);
    lastBlock.Release();
  } else {
    aHeader.Set(kzdSrhFirstBlock, number);
  }
  aHeader.Set(kzdSrhLastBlock, number);

  aHeader.Set(kzdSrhFirstFreeBlock, number);
  Store32(b, kzdSdbNextFreeBlock, 0);
  Store16(b, kzdSdbFirstFreeSlot, 1);
  Store16(b, kzdSdbInUseCount, 0);
  for (uint32_t slot = 1; slot <= reRecsPerBlock; ++slot) {
    Store32(b, reFirstRecordOffset + (slot - 1) * reRecordLength, slot < reRecsPerBlock ? slot + 1 : 0);
  }
  aHeader.Set(kzdSrhFreeSlots, aHeader.Get(kzdSrhFreeSlots) + reRecsPerBlock);
  return held;
}

// ---------------------------------------------------------------------------
// Records

namespace {

// The header's free-slot count is 0 exactly when its free-slot chain is
// empty.
bool HeaderAgrees(uint32_t aFreeSlots, uint32_t aFirstFreeBlock) { return (aFreeSlots == 0) == (aFirstFreeBlock == 0); }

}  // namespace

void TzdStaticRecordEngine::AddRecord(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, const void* aRecData) {
  zdAssert(aRecData != nullptr, kUnit);
  TChange change(*this);
  THeader header(*this, aTrans, true);
  if (!HeaderAgrees(header.Get(kzdSrhFreeSlots), header.Get(kzdSrhFirstFreeBlock))) {
    RaiseCorrupt(header.Number(), u"free-slot count and free-slot chain disagree");
  }
  const TzdBlockNumber firstFree = header.Get(kzdSrhFirstFreeBlock);
  TzdHeldBlock held = firstFree != 0 ? FetchBlock(aTrans, firstFree, true) : AddDataBlock(aTrans, header);
  uint8_t* b = held.Get();
  const TzdBlockNumber number = zdBlockThisBlock(b);

  const uint32_t slot = Load16(b, kzdSdbFirstFreeSlot);
  if (slot == 0) RaiseCorrupt(number, u"a block of the free-slot chain has no free slot");
  if (InUse(b, slot)) RaiseCorrupt(number, u"the first free slot is in use");
  uint8_t* record = b + reFirstRecordOffset + (slot - 1) * reRecordLength;
  const uint16_t link = zdLoadLE16(record);
  if (link > reRecsPerBlock || link == slot) RaiseCorrupt(number, u"free slot link out of range");
  const uint16_t count = Load16(b, kzdSdbInUseCount);
  if (count >= reRecsPerBlock) RaiseCorrupt(number, u"in-use count of a block with a free slot");
  if (header.Get(kzdSrhFreeSlots) == 0) RaiseCorrupt(header.Number(), u"free-slot count");

  Store16(b, kzdSdbFirstFreeSlot, link);
  if (link == 0) {
    // The block is full: it leaves the free-slot chain.
    header.Set(kzdSrhFirstFreeBlock, Load32(b, kzdSdbNextFreeBlock));
    Store32(b, kzdSdbNextFreeBlock, 0);
  }
  std::memcpy(record, aRecData, breRecordLength);
  SetInUse(b, slot, true);
  Store16(b, kzdSdbInUseCount, static_cast<uint16_t>(count + 1));
  header.Set(kzdSrhRecordCount, header.Get(kzdSrhRecordCount) + 1);
  header.Set(kzdSrhFreeSlots, header.Get(kzdSrhFreeSlots) - 1);
  if (!HeaderAgrees(header.Get(kzdSrhFreeSlots), header.Get(kzdSrhFirstFreeBlock))) {
    RaiseCorrupt(header.Number(), u"free-slot count and free-slot chain disagree");
  }
  aRefNr = zdMakeRecordRef(number, slot);
}

void TzdStaticRecordEngine::DeleteRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr) {
  DeleteRecords(aTrans, &aRefNr, 1);
}

void TzdStaticRecordEngine::DeleteRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount) {
  if (aCount == 0) return;
  TChange change(*this);
  THeader header(*this, aTrans, true);
  if (!HeaderAgrees(header.Get(kzdSrhFreeSlots), header.Get(kzdSrhFirstFreeBlock))) {
    RaiseCorrupt(header.Number(), u"free-slot count and free-slot chain disagree");
  }
  // Records of a list lie mostly side by side: the block of one serves the
  // next ones in it. Only this call writes through the copy it holds, so
  // the copy stays the one a new fetch would give.
  TzdHeldBlock held;
  TzdBlockNumber heldNumber = 0;
  for (size_t i = 0; i < aCount; ++i) {
    const TzdRecordRef refNr = aRefNrs[i];
    TzdBlockNumber number = 0;
    uint32_t slot = 0;
    ValidateRef(aTrans, refNr, number, slot);
    if (!held || heldNumber != number) {
      held.Release();
      held = FetchBlock(aTrans, number, true);
      heldNumber = number;
    }
    uint8_t* b = held.Get();
    if (!InUse(b, slot)) {
      throw EzdStaticRecordEngineException(8708, u"Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                           {breDataFile->GetFileName(), refNr});
    }
    const uint16_t count = Load16(b, kzdSdbInUseCount);
    if (count == 0) RaiseCorrupt(number, u"a slot in use in a block that counts none");
    if (header.Get(kzdSrhRecordCount) == 0) RaiseCorrupt(header.Number(), u"record count");
    const uint16_t firstFree = Load16(b, kzdSdbFirstFreeSlot);
    if (firstFree == 0) {
      // A full block joins the head of the free-slot chain.
      if (Load32(b, kzdSdbNextFreeBlock) != 0) RaiseCorrupt(number, u"a full block is linked in the free-slot chain");
      Store32(b, kzdSdbNextFreeBlock, header.Get(kzdSrhFirstFreeBlock));
      header.Set(kzdSrhFirstFreeBlock, number);
    }
    // The freed slot is the first to be reused.
    Store32(b, reFirstRecordOffset + (slot - 1) * reRecordLength, firstFree);
    Store16(b, kzdSdbFirstFreeSlot, static_cast<uint16_t>(slot));
    Store16(b, kzdSdbInUseCount, static_cast<uint16_t>(count - 1));
    SetInUse(b, slot, false);
    header.Set(kzdSrhFreeSlots, header.Get(kzdSrhFreeSlots) + 1);
    header.Set(kzdSrhRecordCount, header.Get(kzdSrhRecordCount) - 1);
    if (!HeaderAgrees(header.Get(kzdSrhFreeSlots), header.Get(kzdSrhFirstFreeBlock))) {
      RaiseCorrupt(header.Number(), u"free-slot count and free-slot chain disagree");
    }
  }
}

void TzdStaticRecordEngine::ReadRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData) {
  TzdBlockNumber number = 0;
  uint32_t slot = 0;
  ValidateRef(aTrans, aRefNr, number, slot);
  TzdHeldBlock held = FetchBlock(aTrans, number, false);
  const uint8_t* b = held.Get();
  if (!InUse(b, slot)) {
    throw EzdStaticRecordEngineException(8708, u"Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->GetFileName(), aRefNr});
  }
  if (aRecData != nullptr) {
    std::memcpy(aRecData, b + reFirstRecordOffset + (slot - 1) * reRecordLength, breRecordLength);
  }
}

void TzdStaticRecordEngine::PrefetchRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount) {
  aCount = std::min(aCount, TzdBufferManager::kPrefetchMost);
  TzdBlockNumber blocks[TzdBufferManager::kPrefetchMost];
  uint32_t offsets[TzdBufferManager::kPrefetchMost];
  for (size_t i = 0; i < aCount; ++i) {
    blocks[i] = zdRecordRefBlock(aRefNrs[i]);
    // A slot out of range gives an offset past the block, which is left.
    const uint32_t slot = zdRecordRefSlot(aRefNrs[i]);
    offsets[i] = slot >= 1 && slot <= reRecsPerBlock ? reFirstRecordOffset + (slot - 1) * reRecordLength : UINT32_MAX;
  }
  breDataFile->PrefetchBlocks(aTrans, blocks, offsets, aCount);
}

void TzdStaticRecordEngine::UpdateRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const void* aNewRecord,
                                         void* aOldRecord) {
  zdAssert(aNewRecord != nullptr, kUnit);
  TChange change(*this);
  TzdBlockNumber number = 0;
  uint32_t slot = 0;
  ValidateRef(aTrans, aRefNr, number, slot);
  TzdHeldBlock held = FetchBlock(aTrans, number, true);
  uint8_t* b = held.Get();
  if (!InUse(b, slot)) {
    throw EzdStaticRecordEngineException(8708, u"Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->GetFileName(), aRefNr});
  }
  uint8_t* record = b + reFirstRecordOffset + (slot - 1) * reRecordLength;
  if (aOldRecord != nullptr) std::memcpy(aOldRecord, record, breRecordLength);
  std::memcpy(record, aNewRecord, breRecordLength);
}

void TzdStaticRecordEngine::GetRecordCount(TzdBaseTransaction* aTrans, uint32_t& aCount) {
  THeader header(*this, aTrans, false);
  aCount = header.Get(kzdSrhRecordCount);
}

void TzdStaticRecordEngine::ReadNeighbour(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                                          void* aRecData, bool aBackward) {
  aRefNr = 0;
  TWalk walk(*this, aTrans, aBackward, aFromRefNr == 0);
  TzdBlockNumber number = 0;
  uint32_t from = 0;
  // Each block reached by a link must link back to the block the step
  // came from (the first block of the chain to none): a cursor that steps
  // once per call then never goes round a damaged chain, which the walk's
  // own count sees only within one call.
  TzdBlockNumber cameFrom = 0;
  bool linked = true;
  if (aFromRefNr != 0) {
    ValidateRef(aTrans, aFromRefNr, number, from);
    linked = false;
  } else {
    number = walk.Start;
    from = aBackward ? reRecsPerBlock + 1u : 0;
    if (number == 0 && walk.RecordCount != 0) RaiseCorrupt(walk.HeaderBlock, u"records without blocks");
  }
  while (number != 0) {
    walk.Step();
    TzdHeldBlock held = FetchBlock(aTrans, number, false);
    const uint8_t* b = held.Get();
    if (linked && Load32(b, aBackward ? kzdSdbNextBlock : kzdSdbPrevBlock) != cameFrom) {
      RaiseCorrupt(number, u"a data block that does not link back");
    }
    if (Load16(b, kzdSdbInUseCount) != 0) {
      const uint32_t slot = aBackward ? PrevInUse(b, from) : NextInUse(b, from);
      if (slot != 0) {
        aRefNr = zdMakeRecordRef(number, slot);
        if (aRecData != nullptr) {
          std::memcpy(aRecData, b + reFirstRecordOffset + (slot - 1) * reRecordLength, breRecordLength);
        }
        return;
      }
    }
    cameFrom = number;
    linked = true;
    number = Load32(b, aBackward ? kzdSdbPrevBlock : kzdSdbNextBlock);
    from = aBackward ? reRecsPerBlock + 1u : 0;
  }
}

void TzdStaticRecordEngine::ReadNextRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                                           void* aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, false);
}

void TzdStaticRecordEngine::ReadPrevRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                                           void* aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, true);
}

// ---------------------------------------------------------------------------
// Iterations and record numbers

void TzdStaticRecordEngine::DoIterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                                      const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter,
                                      bool aBackward) {
  aRefNr = 0;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  TFill fill(aData, breRecordLength);
  TWalk walk(*this, aTrans, aBackward);
  uint32_t visited = 0;
  auto following = [&](const uint8_t* aBlock, uint32_t aSlot) {
    return aBackward ? PrevInUse(aBlock, aSlot) : NextInUse(aBlock, aSlot);
  };
  // A temporary file changes only through this engine: its walk knows from
  // the engine's change count whether the block it holds is still current.
  // Otherwise the block may have changed only when the walk's own
  // transaction writes the file (WalkMayBeChanged), looked up after each
  // record: the iterator may have begun to write it.
  const TzdBaseFile* file = breDataFile->GetFile();
  const bool counted = file->IsTemporary();
  for (TzdBlockNumber number = walk.Start; number != 0;) {
    walk.Step();
    uint64_t changes = Changes();
    TzdHeldBlock held = FetchBlock(aTrans, number, false);
    const uint8_t* b = held.Get();
    uint32_t count = Load16(b, kzdSdbInUseCount);
    uint32_t seen = 0;
    for (uint32_t slot = following(b, aBackward ? reRecsPerBlock + 1u : 0); slot != 0 && seen < count;
         slot = following(b, slot)) {
      ++seen;
      if (++visited % 1000 == 2) zdStorageCheckTimeout();
      const uint8_t* record = b + reFirstRecordOffset + (slot - 1) * reRecordLength;
      aRefNr = zdMakeRecordRef(number, slot);
      if (filter != nullptr && !filter->MatchesBuffer(record)) continue;
      fill.Hand(record);
      if (aIterator(aCookie, aRefNr, record) == rirStop) return;
      // An iterator that changed the table in this transaction changed a
      // copy of the block: the walk goes on in the block as it is now, so
      // that a record deleted meanwhile is not handed over. A walk whose
      // transaction does not write the file goes on in the block it holds,
      // which nothing changes (other transactions' commits put new contents
      // in place of the one held): no fetch per record.
      // In a temporary file, an iterator that wrote nothing through the
      // engine left the block as it was.
      const bool stale = counted ? Changes() != changes
                                 : aTrans != nullptr && file->fiTrans.load(std::memory_order_acquire) == aTrans;
      if (!stale) continue;
      held.Release();
      changes = Changes();
      held = FetchBlock(aTrans, number, false);
      b = held.Get();
      count = Load16(b, kzdSdbInUseCount);
      seen = InUseUpTo(b, slot, aBackward);
    }
    number = Load32(b, aBackward ? kzdSdbPrevBlock : kzdSdbNextBlock);
    held.Release();
    zdStorageCheckTimeout();
  }
  aRefNr = 0;
}

uint32_t TzdStaticRecordEngine::InUseUpTo(const uint8_t* aBlock, uint32_t aSlot, bool aBackward) const {
  // Slots 1 .. aSlot (aSlot .. the last, backward) in use.
  const uint8_t* map = aBlock + kzdSdbInUseArray;
  const uint32_t from = aBackward ? aSlot - 1 : 0;
  const uint32_t to = aBackward ? reRecsPerBlock : aSlot;  // bits [from, to)
  uint32_t n = 0;
  for (uint32_t i = from; i < to;) {
    // Eight map bytes at a time: this runs after every record an iteration
    // hands over, so a byte-wise count made a walk quadratic in the slots
    // of a block. Little-endian bytes keep bit i at bit i % 64.
    if (i % 64 == 0 && i + 64 <= to) {
      uint64_t word = 0;
      for (uint32_t k = 0; k < 8; ++k) word |= uint64_t(map[i / 8 + k]) << (8 * k);
      n += BitsSet(word);
      i += 64;
    } else if (i % 8 == 0 && i + 8 <= to) {
      n += BitsSet(map[i / 8]);
      i += 8;
    } else {
      n += (map[i / 8] >> (i % 8)) & 1u;
      ++i;
    }
  }
  return n;
}

void TzdStaticRecordEngine::Iterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                                    const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, false);
}

void TzdStaticRecordEngine::IterateBackward(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                                            const TzdRecordIterator& aIterator, void* aCookie,
                                            IzdFilterEngine* aFilter) {
  DoIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, true);
}

int32_t TzdStaticRecordEngine::RecNoGet(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, IzdFilterEngine* aFilter,
                                        uint32_t& aRecNo, bool aFlipOrder) {
  aRecNo = 0;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  const TzdBlockNumber refBlock = zdRecordRefBlock(aRefNr);
  const uint32_t refSlot = zdRecordRefSlot(aRefNr);
  TWalk walk(*this, aTrans, aFlipOrder);
  for (TzdBlockNumber number = walk.Start; number != 0;) {
    walk.Step();
    TzdHeldBlock held = FetchBlock(aTrans, number, false);
    const uint8_t* b = held.Get();
    const uint32_t count = Load16(b, kzdSdbInUseCount);
    if (count != 0) {
      if (number != refBlock && filter == nullptr) {
        // Without a filter a whole block counts by its in-use count.
        aRecNo += count;
      } else {
        uint32_t seen = 0;
        for (uint32_t slot = aFlipOrder ? PrevInUse(b, reRecsPerBlock + 1u) : NextInUse(b, 0);
             slot != 0 && seen < count; slot = aFlipOrder ? PrevInUse(b, slot) : NextInUse(b, slot)) {
          ++seen;
          const bool passes =
              filter == nullptr || filter->MatchesBuffer(b + reFirstRecordOffset + (slot - 1) * reRecordLength);
          if (passes) ++aRecNo;
          if (number == refBlock && slot == refSlot) return passes ? 0 : 8709;
        }
      }
    }
    // The reference's block did not hold it: forward this ends the walk,
    // backward the walk goes on to the end.
    if (number == refBlock && !aFlipOrder) return 8709;
    number = Load32(b, aFlipOrder ? kzdSdbPrevBlock : kzdSdbNextBlock);
    held.Release();
    zdStorageCheckTimeout();
  }
  return 8706;
}

int32_t TzdStaticRecordEngine::RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdRecordRef& aRefNr,
                                        IzdFilterEngine* aFilter, bool aFlipOrder) {
  aRefNr = 0;
  if (aRecNo == 0) return 8706;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  uint32_t remaining = aRecNo;
  TWalk walk(*this, aTrans, aFlipOrder);
  for (TzdBlockNumber number = walk.Start; number != 0;) {
    walk.Step();
    TzdHeldBlock held = FetchBlock(aTrans, number, false);
    const uint8_t* b = held.Get();
    const uint32_t count = Load16(b, kzdSdbInUseCount);
    if (count != 0) {
      if (filter == nullptr && count < remaining) {
        remaining -= count;
      } else {
        uint32_t seen = 0;
        for (uint32_t slot = aFlipOrder ? PrevInUse(b, reRecsPerBlock + 1u) : NextInUse(b, 0);
             slot != 0 && seen < count; slot = aFlipOrder ? PrevInUse(b, slot) : NextInUse(b, slot)) {
          ++seen;
          if (filter != nullptr && !filter->MatchesBuffer(b + reFirstRecordOffset + (slot - 1) * reRecordLength)) {
            continue;
          }
          if (--remaining == 0) {
            aRefNr = zdMakeRecordRef(number, slot);
            return 0;
          }
        }
      }
    }
    number = Load32(b, aFlipOrder ? kzdSdbPrevBlock : kzdSdbNextBlock);
    held.Release();
    zdStorageCheckTimeout();
  }
  return 8706;
}

int32_t TzdStaticRecordEngine::GetRecoverID() { return reFileIsV1 ? 0 : bseID; }

TzdRecordIteratorResult TzdStaticRecordEngine::RecoverIterate(const void* aBlock, TzdBlockNumber aBlockNumber,
                                                              void** aData, const TzdRecordIterator& aIterator,
                                                              void* aCookie) {
  const auto* b = static_cast<const uint8_t*>(aBlock);
  if (b == nullptr || zdBlockSignature(b) != kzdStaticDataSignature || zdBlockThisBlock(b) != aBlockNumber) {
    return rirContinue;
  }
  TFill fill(aData, breRecordLength);
  const uint32_t count = Load16(b, kzdSdbInUseCount);
  uint32_t seen = 0;
  for (uint32_t slot = NextInUse(b, 0); slot != 0 && seen < count; slot = NextInUse(b, slot)) {
    ++seen;
    const uint8_t* record = b + reFirstRecordOffset + (slot - 1) * reRecordLength;
    fill.Hand(record);
    if (aIterator(aCookie, 0, record) == rirStop) return rirStop;
  }
  return rirContinue;
}

TzdRecordIteratorResult TzdStaticRecordEngine::ReadRecordForIterate(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr,
                                                                    void** aData, const TzdRecordIterator& aIterator,
                                                                    void* aCookie, IzdFilterEngine* aFilter) {
  TzdBlockNumber number = 0;
  uint32_t slot = 0;
  ValidateRef(aTrans, aRefNr, number, slot);
  TzdHeldBlock held = FetchBlock(aTrans, number, false);
  const uint8_t* b = held.Get();
  if (!InUse(b, slot)) {
    throw EzdStaticRecordEngineException(8708, u"Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->GetFileName(), aRefNr});
  }
  const uint8_t* record = b + reFirstRecordOffset + (slot - 1) * reRecordLength;
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  if (filter != nullptr && !filter->MatchesBuffer(record)) return rirContinue;
  TFill fill(aData, breRecordLength);
  fill.Hand(record);
  return aIterator(aCookie, aRefNr, record);
}

const uint8_t* TzdStaticRecordEngine::WalkRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr,
                                                 TzdRecordWalkBlock& aHeld) const {
  TzdBlockNumber number = 0;
  uint32_t slot = 0;
  ValidateRef(aTrans, aRefNr, number, slot);
  // The block kept from the last record serves only while it is the one
  // the buffer manager would hand out now: any write through this engine
  // (by any cursor of the table, the iterator's own included) may have
  // changed it or made a new copy, and a transaction that writes the file
  // reads copies that change under it (and that its rollback drops: a
  // block fetched while it wrote is never kept). Commits of other
  // transactions put new contents in place of the block held, never into
  // it.
  const bool writing =
      aTrans != nullptr && breDataFile->GetFile()->fiTrans.load(std::memory_order_acquire) == aTrans;
  if (aHeld.Held && (aHeld.Number != number || aHeld.Trans != aTrans || aHeld.Changes != Changes() || writing)) {
    aHeld.Release();
  }
  if (!aHeld.Held) {
    aHeld.Changes = Changes();
    aHeld.Held = FetchBlock(aTrans, number, false);
    // Number 0 names no block: this one serves the record at hand only.
    aHeld.Number = writing ? 0 : number;
    aHeld.Trans = aTrans;
  }
  const uint8_t* b = aHeld.Held.Get();
  if (!InUse(b, slot)) {
    throw EzdStaticRecordEngineException(8708, u"Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                         {breDataFile->GetFileName(), aRefNr});
  }
  return b + reFirstRecordOffset + (slot - 1) * reRecordLength;
}

void TzdStaticRecordEngine::ReadRecordWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData,
                                           TzdRecordWalkBlock& aHeld) {
  const uint8_t* record = WalkRecord(aTrans, aRefNr, aHeld);
  if (aRecData != nullptr) std::memcpy(aRecData, record, breRecordLength);
}

TzdRecordIteratorResult TzdStaticRecordEngine::ReadRecordForWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr,
                                                                 void** aData, const TzdRecordIterator& aIterator,
                                                                 void* aCookie, IzdFilterEngine* aFilter,
                                                                 TzdRecordWalkBlock& aHeld) {
  IzdFilterEngine* filter = ActiveFilter(aFilter);
  TzdRecordFieldRequest* request = zdRecordFieldRequest();
  // Only a read in place without a filter hands on a row of kept fields.
  const uint8_t* record = nullptr;
  if (request != nullptr && filter == nullptr && aData != nullptr && *aData == nullptr &&
      request->RecordLength == breRecordLength && (request->Engine == nullptr || request->Engine == this)) {
    request->Engine = this;
    const uint64_t made = reMade.load(std::memory_order_seq_cst);
    if (KeptFieldsApply(aTrans)) {
      THotFields* hot = reHot.load(std::memory_order_acquire);
      if (hot == nullptr) {
        auto* made_ = new THotFields();
        if (reHot.compare_exchange_strong(hot, made_, std::memory_order_acq_rel)) {
          hot = made_;
        } else {
          delete made_;
        }
      }
      uint8_t* row = request->Row.data();
      if (hot->Serve(made, *request, aRefNr, row)) {
        ++request->Served;
        record = row;
      } else {
        record = WalkRecord(aTrans, aRefNr, aHeld);
        if (KeptFieldsApply(aTrans) && hot->Keep(made, *request, reRecsPerBlock, aRefNr, record)) ++request->Kept;
      }
    }
  }
  if (record == nullptr) record = WalkRecord(aTrans, aRefNr, aHeld);
  if (filter != nullptr && !filter->MatchesBuffer(record)) return rirContinue;
  TFill fill(aData, breRecordLength);
  fill.Hand(record);
  return aIterator(aCookie, aRefNr, record);
}

void TzdStaticRecordEngine::ReplaceAllRecords(TzdBaseTransaction* aTrans, const TzdGetRecordCallback& aCallback) {
  TChange change(*this);
  TWalk walk(*this, aTrans, false);
  uint32_t visited = 0;
  for (TzdBlockNumber number = walk.Start; number != 0;) {
    walk.Step();
    TzdHeldBlock held = FetchBlock(aTrans, number, true);
    uint8_t* b = held.Get();
    const uint32_t count = Load16(b, kzdSdbInUseCount);
    uint32_t seen = 0;
    for (uint32_t slot = NextInUse(b, 0); slot != 0 && seen < count; slot = NextInUse(b, slot)) {
      ++seen;
      if (++visited % 1000 == 2) zdStorageCheckTimeout();
      const int32_t code = aCallback(b + reFirstRecordOffset + (slot - 1) * reRecordLength);
      if (code != 0) throw EzdStaticRecordEngineException(code);
    }
    number = Load32(b, kzdSdbNextBlock);
    held.Release();
    zdStorageCheckTimeout();
  }
}

// ---------------------------------------------------------------------------
// The structure check

TzdStaticRecordStructure TzdStaticRecordEngine::CheckStructure(TzdBaseTransaction* aTrans) {
  TzdStaticRecordStructure found;
  THeader header(*this, aTrans, false, true);
  const TzdBlockNumber headerBlock = header.Number();
  const uint32_t recordCount = header.Get(kzdSrhRecordCount);
  const TzdBlockNumber first = header.Get(kzdSrhFirstBlock);
  const TzdBlockNumber last = header.Get(kzdSrhLastBlock);
  const uint32_t freeSlots = header.Get(kzdSrhFreeSlots);
  const TzdBlockNumber firstFree = header.Get(kzdSrhFirstFreeBlock);
  if (!HeaderAgrees(freeSlots, firstFree)) RaiseCorrupt(headerBlock, u"free-slot count and free-slot chain disagree");
  if ((first == 0) != (last == 0)) RaiseCorrupt(headerBlock, u"first and last data block disagree");
  const uint32_t limit = header.UsedBlocks();

  std::set<TzdBlockNumber> chain;
  std::set<TzdBlockNumber> withFree;
  std::vector<bool> onList(reRecsPerBlock + 1u);
  TzdBlockNumber previous = 0;
  for (TzdBlockNumber number = first; number != 0;) {
    if (chain.size() >= limit || !chain.insert(number).second) {
      RaiseCorrupt(headerBlock, u"the chain of data blocks loops");
    }
    TzdHeldBlock held = FetchBlock(aTrans, number, false);
    const uint8_t* b = held.Get();
    if (Load32(b, kzdSdbPrevBlock) != previous) RaiseCorrupt(number, u"previous link");
    uint32_t bits = 0;
    for (uint32_t i = 0; i < reInUseArraySize * 8u; ++i) {
      if ((b[kzdSdbInUseArray + i / 8] >> (i % 8) & 1) == 0) continue;
      if (i >= reRecsPerBlock) RaiseCorrupt(number, u"in-use bit beyond the last slot");
      ++bits;
    }
    const uint32_t count = Load16(b, kzdSdbInUseCount);
    if (bits != count) RaiseCorrupt(number, u"in-use count and bitmap disagree");
    std::fill(onList.begin(), onList.end(), false);
    uint32_t free = 0;
    for (uint32_t slot = Load16(b, kzdSdbFirstFreeSlot); slot != 0;
         slot = zdLoadLE16(b + reFirstRecordOffset + (slot - 1) * reRecordLength)) {
      if (slot > reRecsPerBlock || onList[slot] || InUse(b, slot)) RaiseCorrupt(number, u"free slot chain");
      onList[slot] = true;
      ++free;
    }
    if (free != reRecsPerBlock - count) RaiseCorrupt(number, u"free slots missing from the block's chain");
    if (free == 0 && Load32(b, kzdSdbNextFreeBlock) != 0) {
      RaiseCorrupt(number, u"a full block is linked in the free-slot chain");
    }
    if (free != 0) withFree.insert(number);
    found.Records += count;
    found.FreeSlots += free;
    ++found.DataBlocks;
    previous = number;
    number = Load32(b, kzdSdbNextBlock);
  }
  if (previous != last) RaiseCorrupt(headerBlock, u"last data block");
  if (found.Records != recordCount) RaiseCorrupt(headerBlock, u"record count");
  if (found.FreeSlots != freeSlots) RaiseCorrupt(headerBlock, u"free-slot count");

  std::set<TzdBlockNumber> freeChain;
  for (TzdBlockNumber number = firstFree; number != 0;) {
    if (withFree.count(number) == 0 || !freeChain.insert(number).second) RaiseCorrupt(number, u"free-slot chain");
    TzdHeldBlock held = FetchBlock(aTrans, number, false);
    number = Load32(held.Get(), kzdSdbNextFreeBlock);
  }
  if (freeChain.size() != withFree.size()) RaiseCorrupt(headerBlock, u"blocks with free slots missing from the chain");
  found.FreeChainBlocks = static_cast<uint32_t>(freeChain.size());
  return found;
}

// ---------------------------------------------------------------------------
// Unit

namespace {
constexpr const TzdUnit* kUsesRecordEngineStatic[] = {&zdsrRecordEngineBaseUnit};
}  // namespace

void zdseRecordEngineStaticStartup() {
  TzdStaticRecordEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
  TzdStaticRecordEngine::ClassInfo().RegisterEngineClass(u"Static");
}

void zdseRecordEngineStaticShutdown() { TzdStaticRecordEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseRecordEngineStaticUnit{u"zdseRecordEngineStatic", &zdseRecordEngineStaticStartup,
                                                   &zdseRecordEngineStaticShutdown, kUsesRecordEngineStatic};
