/*
 * Base part shared by the record engines: it finds the engine class a descriptor names, checks a
 * table through it, and builds the engine on its data file. The constructor settles file, record
 * length and scratch buffer once, and later operations rely on them. Header access has a fast and
 * a slow path: a header block number found by a full access is kept in the engine, later
 * operations fetch that block directly, and a failed check falls back to the full access. A
 * rollback listener forgets the number. A per-thread field request, with its ranges merged
 * beforehand, is also kept here.
 */
#include "engine/storage/record/zdsrRecordEngineBase.h"

#include <algorithm>

#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrRecordEngineBase";
constexpr char16_t kKind[] = u"Record";

// The registry of record engine classes.
TzdStringList* gRecordEngines = nullptr;

// Runs while the base class is being initialised, before the file list is checked, so an empty
// list or a nil first entry must give 0 here.
int32_t TableVersionOf(const TzdBlockAccessList& aFiles) {
  return !aFiles.empty() && aFiles[0] != nullptr ? aFiles[0]->GetFile()->fiKavroVersion : 0;
}

TzdBlockAccess* DataFileOf(const TzdBaseRecordDescriptor* aDescriptor, const TzdBlockAccessList& aFiles) {
  const int32_t number = aDescriptor->GetFileNumber();
  // With two files, numbers 0 and 1 pass if their entries are set; 2, -1 or a nil entry raises
  // 9999.
  if (number < 0 || static_cast<size_t>(number) >= aFiles.size() || aFiles[number] == nullptr) {
    throw EzdBaseRecordEngineException(9999, u"Invalid file number: %d", {number});
  }
  return aFiles[number];
}

uint16_t RecordLengthOf(const TzdBaseRecordDescriptor* aDescriptor) {
  // The length belongs to the table's fields, so the descriptor must already hang below a table
  // descriptor that has them.
  const auto* table = aDescriptor->FindParentOfType<TzdBaseTableDescriptor>();
  zdAssert(table != nullptr && table->GetFieldsDescriptor() != nullptr, kUnit);
  const int32_t length = table->GetFieldsDescriptor()->GetRecordLength();
  // The record buffer length is kept in 16 bits everywhere below (slots,
  // segments, keys); a longer record cannot be stored.
  if (length < 0 || length > 65535) throw EzdBaseRecordEngineException(15495);
  // Narrowed only after the range check: 65535 still fits, while 65536 would wrap to 0.
  return static_cast<uint16_t>(length);
}

const TzdRecordEngineClassInfo& FindClass(const TzdBaseRecordDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdRecordEngineClassInfo, EzdBaseRecordEngineException>(
      TzdBaseRecordEngine::ClassInfo(), kKind, aDescriptor->GetRecordEngine());
}

constexpr const TzdUnit* kUsesRecordEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsrBufferManagerUnit};

}  // namespace

// The nil test in the initialiser is needed because the base is built before the assertion in the
// body runs.
TzdBaseRecordEngine::TzdBaseRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction*,
                                         const TzdBlockAccessList& aFiles)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, TableVersionOf(aFiles)) {
  zdAssert(aDescriptor != nullptr, kUnit);
  breDataFile = DataFileOf(aDescriptor, aFiles);
  breRecordLength = RecordLengthOf(aDescriptor);
  // Allocated after the steps that raise: a throwing constructor does not run its own destructor,
  // so an earlier buffer would leak. A zero record length still gets one byte.
  TempRecBuf = static_cast<uint8_t*>(zdGetMem(breRecordLength != 0 ? breRecordLength : 1));
  breKeepsHeaderBlock = breDataFile->GetFile()->fiHeaderSignature == kzdHeaderSignature2x;
}

TzdBaseRecordEngine::~TzdBaseRecordEngine() {
  uint8_t* buffer = TempRecBuf;
  TempRecBuf = nullptr;
  zdFreeMem(buffer);
}

TzdStringList** TzdBaseRecordEngine::GetList() { return &gRecordEngines; }

void TzdBaseRecordEngine::CheckValidTable(TzdBaseTableDescriptor* aTable) {
  TzdBaseRecordDescriptor* descriptor = aTable->GetRecordDescriptor();
  if (descriptor == nullptr) return;
  FindClass(descriptor).CheckValidDescriptor(aTable);
}

void TzdBaseRecordEngine::CheckValidDescriptor(TzdBaseTableDescriptor*) {}

TzdBaseRecordEngine* TzdBaseRecordEngine::CreateEngine(TzdBaseTableDescriptor* aDataDict,
                                                       const TzdBlockAccessList& aFiles, TzdBaseTransaction* aTrans) {
  return CreateEngine(aDataDict != nullptr ? aDataDict->GetRecordDescriptor() : nullptr, aFiles, aTrans);
}

TzdBaseRecordEngine* TzdBaseRecordEngine::CreateEngine(TzdBaseRecordDescriptor* aDescriptor,
                                                       const TzdBlockAccessList& aFiles, TzdBaseTransaction* aTrans) {
  if (aDescriptor == nullptr) return nullptr;
  return FindClass(aDescriptor).Create(aDescriptor, aTrans, aFiles);
}

TzdRecordFieldRequest*& zdRecordFieldRequest() {
  // Returned by reference so that a scope can swap the pointer and put it back; each thread starts
  // with nil.
  thread_local TzdRecordFieldRequest* request = nullptr;
  return request;
}

std::atomic<uint64_t>& zdRecordFieldsServed() {
  static std::atomic<uint64_t> served{0};
  return served;
}

void TzdRecordFieldRequest::Set(uint32_t aRecordLength, std::vector<std::pair<uint32_t, uint32_t>> aRanges) {
  RecordLength = aRecordLength;
  // Sorting by offset lets one pass merge everything, as a range can then only touch or overlap
  // the last one kept.
  std::sort(aRanges.begin(), aRanges.end());
  Ranges.clear();
  for (const auto& [offset, length] : aRanges) {
    if (length == 0) continue;
    // Adjacent ranges merge too: (8,4), (0,4), (4,4), (20,2) become (0,12), (20,2), and Bytes is
    // 14.
    if (!Ranges.empty() && offset <= Ranges.back().first + Ranges.back().second) {
      // The larger end wins, so a range inside the last one, such as (2,3) in (0,8), does not
      // shorten it.
      const uint32_t end = std::max(Ranges.back().first + Ranges.back().second, offset + length);
      Ranges.back().second = end - Ranges.back().first;
    } else {
      Ranges.emplace_back(offset, length);
    }
  }
  Bytes = 0;
  for (const auto& range : Ranges) Bytes += range.second;
  // Clears what an earlier walk left in Row.
  Row.assign(aRecordLength, 0);
  // Unbinds the request from the engine of an earlier walk; Served and Kept run on across calls.
  Engine = nullptr;
}

void TzdBaseRecordEngine::Rollback(TzdBaseTransaction*) {}

TzdRecordIteratorResult TzdBaseRecordEngine::ReadRecordForWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr,
                                                               void** aData, const TzdRecordIterator& aIterator,
                                                               void* aCookie, IzdFilterEngine* aFilter,
                                                               TzdRecordWalkBlock& aHeld) {
  aHeld.Release();
  return ReadRecordForIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter);
}

void TzdBaseRecordEngine::DeleteRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount) {
  for (size_t i = 0; i < aCount; ++i) DeleteRecord(aTrans, aRefNrs[i]);
}

void TzdBaseRecordEngine::ReadRecordWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData,
                                         TzdRecordWalkBlock& aHeld) {
  aHeld.Release();
  ReadRecord(aTrans, aRefNr, aRecData);
}

uint32_t TzdBaseRecordEngine::WalkBound() const {
  // Relaxed order is enough, since a walk passing this bound looks the length up again.
  return breDataFile->GetFile()->fiUsedBlocks.load(std::memory_order_relaxed);
}

void TzdBaseRecordEngine::RememberHeaderBlock(TzdBlockNumber aBlock, TzdBaseTransaction* aTrans) const {
  if (!breKeepsHeaderBlock || breHeaderBlock.load(std::memory_order_acquire) == aBlock) return;
  // Block 0 is never made; a snapshot changes nothing, so it cannot take
  // the block back.
  if (aBlock != 0 && aTrans != nullptr && !aTrans->IsSnapshot()) breRollbackListener.Join(aTrans);
  // Stored after the join, so a join that raises leaves no number that a rollback could not take
  // back.
  breHeaderBlock.store(aBlock, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// TzdRecordEngineHeader

TzdRecordEngineHeader::TzdRecordEngineHeader(const TzdBaseRecordEngine& aEngine, TzdBaseTransaction* aTrans,
                                             bool aDirty, bool aFull)
    : rhEngine(aEngine), rhTrans(aTrans), rhDirty(aDirty) {
  // FetchKnown may give up with blocks already held; Open releases them.
  if (aFull || !FetchKnown()) Open();
}

TzdBaseFileHeaderAccess& TzdRecordEngineHeader::Access() {
  if (!rhAccess) Open();
  return *rhAccess;
}

bool TzdRecordEngineHeader::FetchKnown() {
  // A snapshot only counts records here: not worth a view check.
  if (!rhEngine.breKeepsHeaderBlock || (rhTrans != nullptr && rhTrans->IsSnapshot())) return false;
  const TzdBlockNumber number = rhEngine.breHeaderBlock.load(std::memory_order_acquire);
  if (number == TzdBaseRecordEngine::kUnknownHeaderBlock) return false;
  TzdBlockAccess& file = *rhEngine.breDataFile;
  // A reader that does not see the block yet has no header there.
  if (number != 0 && !file.ValidBlock(number, rhTrans)) return false;
  // The access takes block 0 first, for change when the sub-engine's header
  // is changed: that moves the file's LSN, by which the table's changes are
  // seen.
  if (TzdBlockAccess* main = file.GetMain(); main != nullptr && rhDirty) {
    // Held as a member, so block 0 stays fetched for change as long as this header does, unless
    // Open replaces it.
    rhMain = TzdHeldBlock::Fetch(*main, rhTrans, 0, true, 0);
    if (zdBlockSignature(rhMain.Get()) != kzdHeaderSignature2x) return false;
  }
  // The owner is checked here, not by the fetch: a block the number no
  // longer names in this view is read again through the access.
  rhBlock = TzdHeldBlock::Fetch(file, rhTrans, number, rhDirty, 0);
  const uint8_t* b = rhBlock.Get();
  TzdBaseFileHeaderAccessFactory* factory = file.GetFile()->fiHeaderAccessFactory;
  if (zdBlockSignature(b) != kzdHeaderSignature2x || factory->GetID(b) != file.GetID()) return false;
  // Set only once signature and owner match, so a refused block is never exposed through Get.
  rhHeader = rhBlock.Get();
  rhNumber = number;
  return true;
}

void TzdRecordEngineHeader::Open() {
  // Also reached from Access after a successful direct fetch; header pointer and number are then
  // taken anew from the access.
  rhBlock.Release();
  rhMain.Release();
  rhAccess.reset(rhEngine.breDataFile->HeaderAccess(rhTrans, rhDirty));
  rhHeader = rhAccess->GetHeader();
  rhNumber = rhAccess->GetHeaderBlockNumber();
  rhEngine.RememberHeaderBlock(rhNumber, rhTrans);
}

// Opens the file header access if the section was fetched directly, so it costs more than reading
// a field.
uint32_t TzdRecordEngineSection::UsedBlocks() { return rsBlock.Access().GetUsedBlocks(); }

void zdsrRecordEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseRecordEngine::ClassInfo()); }

void zdsrRecordEngineBaseShutdown() {
  // Unregistered before the list goes, because GetList hands out the address of this very pointer;
  // nil afterwards lets a later startup begin afresh.
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseRecordEngine::ClassInfo());
  delete gRecordEngines;
  gRecordEngines = nullptr;
}

constinit const TzdUnit zdsrRecordEngineBaseUnit{u"zdsrRecordEngineBase", &zdsrRecordEngineBaseStartup,
                                                 &zdsrRecordEngineBaseShutdown, kUsesRecordEngineBase};
