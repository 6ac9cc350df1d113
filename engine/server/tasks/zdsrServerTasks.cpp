/*
 * Carries out the long table operations that a client polls: rebuilding one index, counting a
 * cursor's records, verifying file checksums and recovering the records of a table. Each Execute
 * signals the start event, turns exceptions into error codes, gives its final counts and code to
 * MakeSnapshot and then calls MarkFinished. When MakeSnapshot answers true the task was cancelled,
 * which the rebuild, the count and the recover report as 13062. The rebuild commits in portions,
 * while the recover stores its records in one transaction, fed by a container that walks the files
 * and routes blocks to nodes.
 */
#include "engine/server/tasks/zdsrServerTasks.h"

#include <algorithm>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/rules/zdsdFilterEngineHub.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"

namespace {

// A rebuild takes a snapshot (and sees a cancel) once per this many records.
constexpr uint32_t kRebuildSnapshotEvery = 10;
// Recover and checksum verification may run this long (ms).
constexpr uint32_t kLongTaskDeadline = 86400000;

uint32_t TableRecordCount(TzdServerTableCursor* aCursor) {
  uint32_t count = 0;
  aCursor->GetTable()->GetRecordEngine()->GetRecordCount(aCursor->ActiveTrans(), count);
  return count;
}

TzdAbstractSession* SessionOf(TzdServerTableCursor* aCursor) {
  return static_cast<TzdAbstractSession*>(aCursor->GetSessionObject());
}

// The deadline of a long task, inside a time-out scope for its whole run.
class TLongDeadline {
 public:
  TLongDeadline() {
    // The deadline is set before the scope is entered, so that engine calls made inside the scope
    // keep these 24 hours instead of arming shorter time-outs of their own.
    zdSetThreadTimeout(kLongTaskDeadline, true);
    zdEnterTimeoutScope();
  }
  ~TLongDeadline() { zdLeaveTimeoutScope(); }
  TLongDeadline(const TLongDeadline&) = delete;
  TLongDeadline& operator=(const TLongDeadline&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseServerRebuildIndexTaskInfo

TzdBaseServerRebuildIndexTaskInfo::TzdBaseServerRebuildIndexTaskInfo(TzdServerTableCursor* aCursor, int32_t aIndexID)
    : TzdServerTaskInfo(SessionOf(aCursor), TableRecordCount(aCursor), tpNormal),
      riiDatabase(static_cast<TzdServerDatabase*>(aCursor->GetDatabase())),
      riiCursor(aCursor),
      riiIndexID(aIndexID) {}

TzdBaseServerRebuildIndexTaskInfo::~TzdBaseServerRebuildIndexTaskInfo() = default;

uint32_t TzdBaseServerRebuildIndexTaskInfo::Execute() {
  GetStartEvent().SignalEvent();
  riiError = 0;
  try {
    riiError = Rebuild();
    // Gives the final counts and looks for a cancel once more, since the last periodic snapshot
    // may lie up to nine records back. An error the rebuild already has takes precedence over
    // 13062.
    if (MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0) && riiError == 0) riiError = 13062;
  } catch (...) {
    riiError = asoConvertCurrentException();
  }
  MakeSnapshot(riiRecordsRead, riiRecordsWritten, riiError);
  const uint32_t error = riiError;
  // Comes before MarkFinished, so that whoever sees the task finished finds the cursor and
  // database of an owning task already closed.
  ReleaseBeforeFinished();
  MarkFinished();
  return error;
}

// Empties the index and inserts a key for each record again, in as many transactions as the size
// limit calls for. On the way out the index's invalid flag in memory is brought in line with what
// is committed: cleared after success, otherwise read back from the stored incomplete flag.
uint32_t TzdBaseServerRebuildIndexTaskInfo::Rebuild() {
  TzdBaseIndicesEngine* indices = riiCursor->GetTable()->GetIndicesEngine();
  if (indices == nullptr || riiIndexID < 0 || riiIndexID >= indices->GetIndexCount()) {
    return uint32_t(zdSetMessage(9997, u"Index does not exist."));
  }
  riiIndexEngine = indices->biseGetIndex(riiIndexID);
  const std::vector<TzdBaseFile*>& files = riiCursor->GetRootTable()->GetFiles();
  const int64_t ramMB = riiCursor->GetRootTable()->GetFolder()->GetBufferManager()->GetMaxRAM();
  const int64_t blockBytes = files.empty() ? 4096 : files[0]->BlockBytes();
  // A portion may dirty a third of the cache, at most 256 MB, expressed in blocks. With 300 MB of
  // cache and 4096-byte blocks that is 100 * 1048576 / 4096 = 25600 blocks; from 768 MB upwards it
  // stays at 65536. The arithmetic is 64-bit and is narrowed at the end.
  riiMaxTransSize = static_cast<int32_t>(std::min<int64_t>(ramMB / 3, 256) * 1048576 / blockBytes);
  riiBuffer.assign(riiCursor->GetTable()->GetRecordEngine()->GetRecordLength(), 0);
  riiRecordsRead = 0;
  riiRecordsWritten = 0;

  uint32_t result = StartPortion();
  if (result == 0) {
    try {
      // The keys are deleted inside the first portion, so a failure before its commit rolls the
      // deletion back and the old index is there again.
      riiIndexEngine->DeleteAllKeys(riiCursor->ActiveTrans());
      // From here until the rebuild is through, the keys are partial: the
      // stored flag goes with the first portion, so a failure (or a crash)
      // after a commit leaves it set.
      riiIndexEngine->SetInvalid(true);
      MarkIncomplete(true);
      result = InsertKeys();
      // Cleared in the same transaction as the last keys: the stored flag says complete exactly
      // when those keys are committed too.
      if (result == 0) MarkIncomplete(false);
    } catch (...) {
      result = riiCursor->asoConvertCurrentException();
    }
  }
  // InsertRecordKey allocates this one key buffer at the first record and reuses it for the rest;
  // it is still null here if the table is empty or the first portion could not start.
  if (riiKey != nullptr) riiIndexEngine->GetKeyEngine()->FreeKey(riiKey);
  if (result == 0) {
    riiTransactionStarted = false;
    result = riiCursor->GetTransContext()->stcTransactionCommit();
    // Written records are those whose keys are committed, so after a failure this count stays at
    // the last portion that went through.
    if (result == 0) riiRecordsWritten = riiRecordsRead;
  }
  if (result != 0) {
    RollbackPortion();
    // Read after the rollback, because the answer depends on how far the run got. If no portion
    // was committed, the stored flag is as it was before the run; if one was, the flag is set and
    // the index stays invalid.
    riiIndexEngine->SetInvalid(CommittedIncomplete());
    return result;
  }
  riiIndexEngine->SetInvalid(false);
  return 0;
}

void TzdBaseServerRebuildIndexTaskInfo::MarkIncomplete(bool aValue) {
  // The header access takes part in the active transaction, so the flag commits or rolls back
  // together with the keys of the same portion.
  TzdIndexHeaderAccessPtr header(riiIndexEngine->CreateHeaderAccess(riiCursor->ActiveTrans(), true, true, 0, 0));
  header->SetIndexIncomplete(aValue);
}

bool TzdBaseServerRebuildIndexTaskInfo::CommittedIncomplete() {
  try {
    // Opened without a transaction and for reading, because the caller has just rolled its portion
    // back and wants the flag as it is stored.
    TzdIndexHeaderAccessPtr header(riiIndexEngine->CreateHeaderAccess(nullptr, false, false, 0, 0));
    return header->GetIndexIncomplete();
  } catch (...) {
    // Unreadable: trust the index no more than what this run knows.
    EzdBaseException::ClearPendingMessage();
    return true;
  }
}

uint32_t TzdBaseServerRebuildIndexTaskInfo::StartPortion() {
  TzdServerTransContext* context = riiCursor->GetTransContext();
  uint32_t result = context->stcTransactionStart(false, false, false, true, false);
  // Recorded before the content lock is requested: if the lock is refused, the transaction is
  // already open and RollbackPortion must undo it.
  riiTransactionStarted = result == 0;
  if (result == 0) result = riiCursor->sbcBeginContentLock(true, false);
  return result;
}

void TzdBaseServerRebuildIndexTaskInfo::RollbackPortion() {
  if (!riiTransactionStarted) return;
  riiTransactionStarted = false;
  try {
    riiCursor->GetTransContext()->stcTransactionRollback();
  } catch (...) {
    // The rebuild's own failure is what the task reports.
  }
}

uint32_t TzdBaseServerRebuildIndexTaskInfo::InsertKeys() {
  // Storage order straight from the record engine: no filter or range of
  // the cursor can leave a record out.
  TzdBaseRecordEngine* records = riiCursor->GetTable()->GetRecordEngine();
  // Reference 0 has two meanings here: as the start it asks for the first record, and as the
  // answer it says that there are no more. The position is a plain reference rather than cursor
  // state, so the scan carries on unchanged after a portion has been committed and the next one
  // started.
  TzdRecordRef from = 0;
  for (;;) {
    TzdRecordRef refNr = 0;
    records->ReadNextRecord(riiCursor->ActiveTrans(), from, refNr, riiBuffer.data());
    if (refNr == 0) return 0;
    from = refNr;
    uint32_t result = InsertRecordKey(refNr);
    if (result == 0) result = AfterKey();
    if (result != 0) return result;
  }
}

uint32_t TzdBaseServerRebuildIndexTaskInfo::InsertRecordKey(int64_t aRefNr) {
  // Counted before the key is built, so a record that a conditional index leaves out still moves
  // the progress on.
  ++riiRecordsRead;
  const TzdBaseKeyEngine* keys = riiIndexEngine->GetKeyEngine();
  if (riiKey == nullptr) riiKey = keys->AllocKey();
  const uint32_t built = keys->BuildKey(riiBuffer.data(), riiKey, aRefNr, false);
  // 1: the record has no key in this (conditional) index.
  if (built == 1) return 0;
  if (built != 0) return built;
  // A refused insert brings no code of its own; the index engine is asked for the one that fits
  // this key and record, and that code ends the rebuild.
  if (!riiIndexEngine->InsertKey(riiCursor->ActiveTrans(), riiKey, aRefNr, nullptr)) {
    return riiIndexEngine->GetKeyError(etInsert, riiKey, aRefNr);
  }
  return 0;
}

uint32_t TzdBaseServerRebuildIndexTaskInfo::AfterKey() {
  TzdServerTransaction* trans = riiCursor->ActiveTrans();
  // The size is tested after each key, so a portion goes over the limit by what the last key
  // touched: with a limit of 25600 blocks, the commit comes at 25601 or a little more.
  if (trans != nullptr && static_cast<int64_t>(trans->GetBlockCount()) > riiMaxTransSize) {
    riiTransactionStarted = false;
    uint32_t result = riiCursor->GetTransContext()->stcTransactionCommit();
    if (result != 0) return result;
    riiRecordsWritten = riiRecordsRead;
    result = StartPortion();
    if (result != 0) return result;
    // The new portion is already open when the cancel is looked for. Rebuild then rolls back this
    // empty portion, while the committed ones stay and leave the index marked incomplete.
    return MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0) ? 13062 : 0;
  }
  if (riiRecordsRead % kRebuildSnapshotEvery == 0 && MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0)) return 13062;
  return 0;
}

// ---------------------------------------------------------------------------
// TzdServerRebuildIndexTaskInfo

TzdServerRebuildIndexTaskInfo::TzdServerRebuildIndexTaskInfo(TzdServerDatabase* aDatabase,
                                                             TzdServerTableCursor* aCursor, int32_t aIndexID)
    : TzdBaseServerRebuildIndexTaskInfo(aCursor, aIndexID) {
  // The base constructor took the database from the cursor; this replaces it with the one handed
  // over, which FreeOwned frees.
  riiDatabase = aDatabase;
}

// Covers a task that is destroyed without having run. After a run, ReleaseBeforeFinished has
// already set both pointers to nil and nothing is left to free.
TzdServerRebuildIndexTaskInfo::~TzdServerRebuildIndexTaskInfo() { FreeOwned(); }

void TzdServerRebuildIndexTaskInfo::FreeOwned() {
  // The cursor first: it is one of the database's.
  zdFreeAndNil(riiCursor);
  zdFreeAndNil(riiDatabase);
}

void TzdServerRebuildIndexTaskInfo::ReleaseBeforeFinished() {
  try {
    FreeOwned();
  } catch (...) {
    // The task has reported; closing the tables cannot change its outcome.
  }
}

// ---------------------------------------------------------------------------
// TzdServerGetRecCountTaskInfo

namespace {

// The leaf filter engines of a filter (a hub's members, recursively).
void CollectFilters(TzdBaseFilterEngine* aFilter, std::vector<TzdBaseFilterEngine*>& aList) {
  // A cursor without a filter gives null, which adds nothing to the list, so callers can pass the
  // cursor's getters straight in.
  if (aFilter == nullptr) return;
  if (auto* hub = dynamic_cast<TzdFilterEngineHub*>(aFilter)) {
    for (int32_t i = 0; i < hub->FilterCount(); ++i) CollectFilters(hub->fehGetFilter(i), aList);
    return;
  }
  aList.push_back(aFilter);
}

// Switches the active filters of a cursor off for a count and back on
// afterwards, each as it was.
class TFiltersAside {
 public:
  TFiltersAside(TzdServerTableCursor& aCursor) : faCursor(aCursor) {
    faRecordFilter = aCursor.GetFilter();
    faKeyFilter = aCursor.GetKeyFilter();
    std::vector<TzdBaseFilterEngine*> all;
    CollectFilters(faRecordFilter, all);
    CollectFilters(faKeyFilter, all);
    for (TzdBaseFilterEngine* filter : all) {
      // Inactive filters are not put on the list; otherwise the destructor would switch on filters
      // that were off before the count.
      if (!filter->GetActive()) continue;
      filter->DeactivateFilter(kzdAllFilters);
      faSwitchedOff.push_back(filter);
    }
  }
  ~TFiltersAside() {
    // Nothing may have replaced the filters meanwhile.
    zdAssert(faCursor.GetFilter() == faRecordFilter && faCursor.GetKeyFilter() == faKeyFilter,
             u"zdsrServerTasks");
    for (TzdBaseFilterEngine* filter : faSwitchedOff) filter->ActivateFilter(kzdAllFilters);
  }
  TFiltersAside(const TFiltersAside&) = delete;
  TFiltersAside& operator=(const TFiltersAside&) = delete;

 private:
  TzdServerTableCursor& faCursor;
  TzdBaseFilterEngine* faRecordFilter = nullptr;
  TzdBaseFilterEngine* faKeyFilter = nullptr;
  std::vector<TzdBaseFilterEngine*> faSwitchedOff;
};

// The cursor's position, put back when the count is over: by bookmark on a
// record, else at the end it was at.
class TPositionKept {
 public:
  explicit TPositionKept(TzdServerTableCursor& aCursor) : pkCursor(aCursor) {
    pkPosition = aCursor.sbcGetPosition();
    const int32_t size = aCursor.sbcGetBookmarkSize();
    if (size > 0) {
      pkBookmark.resize(size_t(size));
      // If no bookmark can be had, the flag stays false and the destructor sends the cursor to the
      // beginning instead.
      pkHasBookmark = aCursor.sbcGetBookmark(pkBookmark.data(), size) == 0;
    }
  }
  ~TPositionKept() {
    try {
      // The end is tested first, since it needs no bookmark. A cursor on a record goes back by
      // bookmark, and if that record can no longer be found it falls back to the beginning.
      // Exceptions are held here because one leaving a destructor during unwinding would end the
      // program.
      if (pkPosition == ippEof) {
        pkCursor.sbcSetToEnd();
      } else if (pkPosition == ippBof || !pkHasBookmark ||
                 pkCursor.sbcSetToBookmark(pkBookmark.data(), int32_t(pkBookmark.size())) != 0) {
        pkCursor.sbcSetToBegin();
      }
    } catch (...) {
      // The count's result stands; the cursor is left at the beginning.
    }
  }
  TPositionKept(const TPositionKept&) = delete;
  TPositionKept& operator=(const TPositionKept&) = delete;

 private:
  TzdServerTableCursor& pkCursor;
  TzdIndexPathPosition pkPosition;
  std::vector<uint8_t> pkBookmark;
  bool pkHasBookmark = false;
};

}  // namespace

TzdServerGetRecCountTaskInfo::TzdServerGetRecCountTaskInfo(TzdRecordCountOption aOption, uint32_t aEstimatedCount,
                                                           TzdServerTableCursor* aCursor)
    : TzdServerTaskInfo(SessionOf(aCursor), aEstimatedCount, tpNormal),
      rciDatabase(static_cast<TzdServerDatabase*>(aCursor->GetDatabase())),
      rciCursor(aCursor),
      rciOption(aOption),
      rciTotal(aEstimatedCount) {}

// One snapshot per hundredth of the estimate: 25000 records give one every 250. For an estimate
// below 100 the division gives 0, and the lower bound of 1 keeps Count from taking a remainder by
// zero.
uint32_t TzdServerGetRecCountTaskInfo::GetSnapshotInterval() const { return std::max<uint32_t>(1, rciTotal / 100); }

uint32_t TzdServerGetRecCountTaskInfo::Execute() {
  uint32_t count = 0;
  uint32_t result = 0;
  TzdSimpleLockRef lock = rciCursor->GetLock();
  bool locked = false;
  try {
    if (lock) {
      lock->Lock();
      locked = true;
    }
  } catch (...) {
    // Another thread of the session is working (8455): the count cannot
    // run, and its pollers learn it from the status.
    result = asoConvertCurrentException();
  }
  // Signalled after the attempt to lock, so a starter woken by the event finds the session either
  // already held by this thread or the count already failed. It is signalled in both cases, so a
  // failure does not leave the starter waiting for its full time.
  GetStartEvent().SignalEvent();
  if (result == 0) {
    zdSetThreadTimeout(0, true);
    try {
      result = Count(count);
    } catch (...) {
      result = asoConvertCurrentException();
    }
  }
  MakeSnapshot(count, count, result);
  // The session goes back before the count says it finished: a poller
  // that sees it finished uses the cursor at once.
  if (locked) {
    uint32_t unlockResult = 0;
    try {
      lock->Unlock(unlockResult);
    } catch (...) {
      // The count has its result: the status says it.
    }
  }
  MarkFinished();
  return result;
}

// Steps through the cursor from its beginning and counts what it yields. The order of the locals
// matters because they are undone in reverse: the filter time-out is enabled again, then the
// filters are switched back on, and the position is restored last, with the cursor filtered as it
// was before.
uint32_t TzdServerGetRecCountTaskInfo::Count(uint32_t& aCount) {
  TzdServerTableCursor& cursor = *rciCursor;
  TPositionKept position(cursor);
  std::unique_ptr<TFiltersAside> aside;
  // These three options count without filters. With other options the filters stay active and the
  // count covers what passes them.
  if (rciOption == rcoTotalRecordCount || rciOption == rcoTotalKeyCount || rciOption == rcoRangedKeyCount) {
    aside = std::make_unique<TFiltersAside>(cursor);
  }
  cursor.sbcDisableFilterTimeout();
  struct TEnableTimeout {
    TzdServerTableCursor& Cursor;
    ~TEnableTimeout() { Cursor.sbcEnableFilterTimeout(); }
  } enable{cursor};

  const uint32_t interval = GetSnapshotInterval();
  std::vector<uint8_t> record(cursor.GetTable()->GetRecordEngine()->GetRecordLength());
  uint32_t result = cursor.sbcSetToBegin();
  while (result == 0) {
    // The content lock is held for one record at a time, so a long count does not hold it
    // throughout. The price is that the table may change between two steps, and the count is then
    // not that of a single moment.
    result = cursor.sbcBeginContentLock(false, false);
    if (result != 0) break;
    try {
      result = cursor.sbcRecordGetNext(zdltNoLock, record.data());
    } catch (...) {
      cursor.sbcEndContentLock();
      throw;
    }
    cursor.sbcEndContentLock();
    if (result != 0) break;
    ++aCount;
    if (aCount % interval == 0 && MakeSnapshot(aCount, aCount, 0)) result = 13062;
  }
  // 8706 is how the walk ends normally, so it becomes success. Other codes, among them the 13062
  // of a cancel, are passed on as they are.
  return result == 8706 ? 0 : result;
}

// ---------------------------------------------------------------------------
// Checksum verification

TzdChecksumVerifyResult zdsrVerifyFileChecksum(TzdBaseFile& aFile, bool aRaw, bool aForceRecheck) {
  TzdChecksumVerifyResult outcome;
  const uint32_t size = aFile.fiCheckSumSize;
  // A file without a checksum, an engine or a header factory comes back with Verified still false
  // and no error, which Execute treats as passed over.
  if (size == 0 || aFile.fiEncryptionEngine == nullptr || aFile.fiHeaderAccessFactory == nullptr) return outcome;
  // A file that matched before is not read again unless the caller forces it; the flag is set and
  // cleared at the end of this function.
  if (aFile.fiCheckSumVerified && !aForceRecheck) return outcome;
  // Verified means that the blocks were read, not that they matched; a mismatch shows in Error.
  outcome.Verified = true;
  TzdBaseEncryptionEngine& engine = *aFile.fiEncryptionEngine;
  std::vector<uint8_t> computed(size, 0);
  std::vector<uint8_t> stored;
  bool headerRead = false;
  const uint32_t used = aFile.fiUsedBlocks.load();
  const uint32_t blockBytes = aFile.BlockBytes();
  // Block 0 holds the stored checksum; every other block up to the last
  // used one is folded in.
  const auto header = [&](const void* aBlock) {
    if (aBlock == nullptr) return;
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(aBlock), static_cast<const uint8_t*>(aBlock) + blockBytes);
    const auto* area = static_cast<const uint8_t*>(aFile.fiHeaderAccessFactory->GetTableChecksum(copy.data()));
    if (area != nullptr) stored.assign(area, area + size);
    headerRead = true;
  };
  if (aRaw) {
    aFile.IterateBlocksRaw(nullptr, [&](void*, TzdBlockNumber aNumber, const void* aBlock) {
      // The count of used blocks is taken once, before the walk. With 10 in use, block 0 supplies
      // the stored checksum, blocks 1 to 9 are folded in and block 10 ends the walk.
      if (aNumber >= used) return birStop;
      if (aNumber == 0) {
        header(aBlock);
      } else if (aBlock != nullptr) {
        engine.beeAddChecksumForBlock(aBlock, blockBytes, computed);
      }
      return birContinue;
    });
  } else {
    // The header is read raw: its checksum area is not enciphered.
    aFile.IterateBlocksRaw(nullptr, [&](void*, TzdBlockNumber aNumber, const void* aBlock) {
      header(aBlock);
      (void)aNumber;
      return birStop;
    });
    aFile.IterateBlockCookies(nullptr, [&](void*, TzdBlockNumber aNumber, const std::vector<uint8_t>& aCookie,
                                           const void* aBlock) {
      if (aNumber >= used) return birStop;
      // Here the checksum is built from each block's cookie and number instead of from the block's
      // bytes as in the raw case.
      if (aNumber != 0 && aBlock != nullptr) engine.beeAddChecksumForCookie(aCookie, aNumber, computed);
      return birContinue;
    });
  }
  // The engine was given the vector by reference; this makes sure that exactly the stored length
  // is compared. A header that yielded no checksum area leaves the stored one empty, which fails
  // the size test and counts as a mismatch.
  computed.resize(size, 0);
  if (headerRead && stored.size() == size && std::equal(computed.begin(), computed.end(), stored.begin())) {
    aFile.fiCheckSumVerified = true;
    return outcome;
  }
  aFile.fiCheckSumVerified = false;
  outcome.Error = uint32_t(zdSetMessage(8961, u"Corrupt table/index header."));
  return outcome;
}

namespace {

uint32_t UsedBlocksOf(TzdServerTableCursor* aCursor) {
  uint32_t total = 0;
  for (TzdBaseFile* file : aCursor->GetRootTable()->GetFiles()) {
    if (file != nullptr) total += file->fiUsedBlocks.load();
  }
  return total;
}

}  // namespace

TzdServerVerifyChecksumTaskInfo::TzdServerVerifyChecksumTaskInfo(TzdServerTableCursor* aCursor, bool aRaw,
                                                                 bool aForceRecheck)
    : TzdServerTaskInfo(SessionOf(aCursor), UsedBlocksOf(aCursor), tpNormal),
      vctiRaw(aRaw),
      vctiForceRecheck(aForceRecheck),
      vctiTable(aCursor->GetRootTable()),
      vctiFiles(aCursor->GetRootTable()->GetFiles()) {}

uint32_t TzdServerVerifyChecksumTaskInfo::Execute() {
  GetStartEvent().SignalEvent();
  vctiError = 0;
  vctiCount = 0;
  try {
    TLongDeadline deadline;
    for (TzdBaseFile* file : vctiFiles) {
      if (file == nullptr) continue;
      vctiFile = file;
      const TzdChecksumVerifyResult outcome = zdsrVerifyFileChecksum(*file, vctiRaw, vctiForceRecheck);
      // Only the blocks of files that are not read count as progress.
      if (!outcome.Verified) vctiCount += file->fiUsedBlocks.load();
      vctiError = outcome.Error;
      // Tested after each file, so a cancel does not break off a file that is being read, and the
      // first mismatch leaves the remaining files unread.
      if (GetCancelled() || vctiError != 0) break;
      MakeSnapshot(vctiCount, vctiCount, 0);
    }
  } catch (...) {
    vctiError = asoConvertCurrentException();
  }
  vctiFile = nullptr;
  MakeSnapshot(vctiCount, vctiCount, vctiError);
  const uint32_t error = vctiError;
  ReleaseBeforeFinished();
  MarkFinished();
  return error;
}

// ---------------------------------------------------------------------------
// Recover

std::u16string zdsrUniqueTableName(TzdServerDatabase* aDatabase, std::u16string_view aBaseName) {
  TzdStringList names;
  const uint32_t result = aDatabase->sdTableGetList(names, true);
  if (result != 0) throw EzdServerEngineException(result);
  const auto taken = [&](const std::u16string& aName) {
    for (int i = 0; i < names.Count(); ++i) {
      if (TzdStringList::CompareOrdinalIgnoreCase(names.Get(i), aName) == 0) return true;
    }
    return false;
  };
  std::u16string name(aBaseName);
  // The numbering starts at 2 and names are compared without regard to case: if "Orders" and
  // "ORDERS_2" exist, the answer is "Orders_3". The name is not reserved, so it is free as of the
  // moment the list was read.
  for (int32_t n = 2; taken(name); ++n) name = std::u16string(aBaseName) + u"_" + zdIntToStr(n);
  return name;
}

// ---------------------------------------------------------------------------
// TzdServerRecoverNode

TzdServerRecoverNode::TzdServerRecoverNode(TzdServerRecoverContainer* /*aOwner*/, TzdServerTableCursor* aSourceCursor,
                                           TzdServerTableCursor* aTargetCursor, TzdServerTableCursor* aFailedCursor)
    : srnSourceCursor(aSourceCursor),
      srnTargetCursor(aTargetCursor),
      srnFailedCursor(aFailedCursor) {
  TzdServerBaseTable* source = aSourceCursor->GetTable();
  TzdBaseRecordEngine* records = source->GetRecordEngine();
  srnID = records->GetRecoverID();
  const std::vector<TzdBaseFile*>& files = aSourceCursor->GetRootTable()->GetFiles();
  TzdBaseFile* dataFile = records->GetDataFile() != nullptr ? records->GetDataFile()->GetFile() : nullptr;
  for (size_t i = 0; i < files.size(); ++i) {
    // The position in the root table's file list is what ties this node to a file; the container
    // uses it to index its own per-file lists.
    if (files[i] == dataFile) srnFileNumber = int32_t(i);
  }
  // Records are taken over field by field only if both tables have the same fields. The check also
  // fills the list of BLOB fields that IterateBlock later passes on with each block.
  if (!aTargetCursor->GetTable()->GetFieldsDescriptor()->HasSameFields(source->GetFieldsDescriptor(),
                                                                       &srnBlobFields)) {
    throw EzdServerEngineException(8962, u"The fields of \"%s\" differ from those of \"%s\"",
                                   {aTargetCursor->GetFullName(), aSourceCursor->GetFullName()});
  }
}

TzdServerRecoverNode::~TzdServerRecoverNode() = default;

void TzdServerRecoverNode::CopyAutoInc() {
  TzdBaseAutoIncEngine* source = srnSourceCursor->GetTable()->GetAutoIncEngine();
  if (source == nullptr) return;
  const uint32_t value = source->ReadAutoIncValue(nullptr);
  // Both output tables get the source's counter, so numbering can go on from there in either one.
  // Runs inside the recover's transaction.
  for (TzdServerTableCursor* target : {srnTargetCursor.get(), srnFailedCursor.get()}) {
    TzdBaseAutoIncEngine* engine = target->GetTable()->GetAutoIncEngine();
    if (engine != nullptr) engine->SetAutoIncValue(target->ActiveTrans(), value);
  }
}

TzdBlockIteratorResult TzdServerRecoverNode::IterateBlock(void*, TzdBlockNumber aBlockNr, const void* aBlock) {
  srnBlockNr = aBlockNr;
  TzdRecordIteratorResult records = rirContinue;
  // The source cursor's recover step stores each decoded record, with the
  // BLOBs it can copy, in the recovered table or else the failed one.
  TzdServerRecoverContext context;
  context.rcTargetCursor = srnTargetCursor.get();
  context.rcFailedCursor = srnFailedCursor.get();
  context.rcBlobFields = srnBlobFields.empty() ? nullptr : &srnBlobFields;
  context.rcFileIndex = srnFileNumber;
  context.rcBlockNr = aBlockNr;
  try {
    void* data = nullptr;
    records = srnSourceCursor->GetTable()->GetRecordEngine()->RecoverIterate(
        aBlock, aBlockNr, &data,
        [this](void* aCookie, TzdRecordRef aRefNr, const void* aRecord) {
          return srnSourceCursor->stcRecoverRecord(aCookie, aRefNr, aRecord);
        },
        &context);
    // The record callback can answer only whether to go on, so the error code travels back in the
    // context.
    srnError = context.rcErrorCode;
  } catch (...) {
    srnError = srnTargetCursor->asoConvertCurrentException();
  }
  // The context lives outside the try block, so records handled before an exception are still
  // counted.
  srnRecovered += context.rcRecovered;
  srnFailed += context.rcFailed;
  return srnError != 0 || records == rirStop ? birStop : birContinue;
}

// ---------------------------------------------------------------------------
// TzdServerRecoverContainer

TzdServerRecoverContainer::TzdServerRecoverContainer(TzdServerTableCursor* aSourceCursor,
                                                     TzdServerTableCursor* aTargetCursor,
                                                     TzdServerTableCursor* aFailedCursor)
    : srcSourceRootTable(aSourceCursor->GetRootTable()), srcSession(SessionOf(aSourceCursor)) {
  // Execute opens and commits one transaction, through the target's context, for the recovered and
  // the failed table together; this relies on both being in one database.
  zdAssert(aTargetCursor->GetDatabase() == aFailedCursor->GetDatabase(), u"zdsrServerTasks");
  srcNodes.emplace_back(zdCreate<TzdServerRecoverNode>(this, aSourceCursor, aTargetCursor, aFailedCursor));
  const std::vector<TzdBaseFile*>& files = srcSourceRootTable->GetFiles();
  srcIDMap.resize(files.size());
  srcFiles.assign(files.size(), nullptr);
  for (const TzdServerRecoverNodePtr& node : srcNodes) {
    const int32_t file = node->GetFileNumber();
    if (file < 0 || size_t(file) >= files.size()) continue;
    // Files can hold blocks of several owners. ReadFile looks up the ID found in a block here to
    // learn which node decodes it, and a file without an entry keeps its null slot and is not
    // read.
    srcIDMap[size_t(file)][node->GetID()] = node.get();
    srcFiles[size_t(file)] = files[size_t(file)];
  }
  // The whole recover is one transaction: what the cache cannot hold is
  // written through instead of being spilled.
  for (TzdServerTableCursor* target : {aTargetCursor, aFailedCursor}) {
    for (TzdBaseFile* file : target->GetRootTable()->GetFiles()) {
      if (file == nullptr || file->IsTemporary() || file->fiAttributes.Has(zdfaMemTable)) continue;
      file->fiAttributes.Include(zdfaTransWriteThrough);
    }
  }
}

TzdServerRecoverContainer::~TzdServerRecoverContainer() = default;

uint32_t TzdServerRecoverContainer::GetTotalBlockCount() {
  // Adds up the same files that ReadFiles walks, so that the blocks reported as read can reach the
  // task's total.
  uint32_t total = 0;
  for (TzdBaseFile* file : srcFiles) {
    if (file != nullptr) total += file->PhysicalBlockCount();
  }
  return total;
}

bool TzdServerRecoverContainer::MakeSnapshot(uint32_t aBlocksRead, uint32_t aBlocksWritten, uint32_t aErrorCode) {
  if (srcOwner == nullptr) return false;
  // The base counts hold the files already finished: after a file of 100 blocks, the 20th block of
  // the next is reported as 120. Without an owner nothing is reported and the answer is "not
  // cancelled".
  return srcOwner->MakeSnapshot(srcBaseBlocksRead + aBlocksRead, srcBaseBlocksWritten + aBlocksWritten, aErrorCode);
}

void TzdServerRecoverContainer::CopyTableStreams() {
  TzdServerRecoverNode& node = *srcNodes[0];
  TzdServerTableCursor* target = node.GetTargetCursor();
  TzdBaseStreamEngine* from = srcSourceRootTable->GetStreamEngine();
  TzdBaseStreamEngine* to = target->GetRootTable()->GetStreamEngine();
  if (from == nullptr || to == nullptr) return;
  TzdServerTransContext* context = target->GetTransContext();
  // This transaction is separate from the one for the records, so a failure here is rolled back
  // without touching the recover that follows.
  if (context->stcTransactionStart(false, false, false, true, false) != 0) return;
  uint32_t result = 0;
  try {
    result = target->sbcBeginContentLock(true, false);
    TzdStringList names;
    if (result == 0 && from->GetNamedStreamList(nullptr, names) == 0) {
      for (int i = 0; i < names.Count(); ++i) {
        const std::u16string& name = names.Get(i);
        // The target was created with a dictionary and stored name of its own; the source's would
        // overwrite them.
        if (TzdStringList::CompareOrdinalIgnoreCase(name, u"DICT") == 0 ||
            TzdStringList::CompareOrdinalIgnoreCase(name, kzdTableNameStreamName) == 0) {
          continue;
        }
        TzdMemoryStream bytes;
        if (from->ReadNamedStream(nullptr, name, bytes) != 0) continue;
        // Filling the stream left its position at the end, and the writer is to start from the
        // first byte.
        bytes.SetPosition(0);
        to->WriteNamedStream(target->ActiveTrans(), name, bytes);
      }
    }
  } catch (...) {
    result = 1;
  }
  // The streams are a courtesy: whatever failed here is left out.
  try {
    if (result == 0) result = context->stcTransactionCommit();
    if (result != 0) context->stcTransactionRollback();
  } catch (...) {
  }
  // Drops the message a failed stream may have left on the thread, so that it is not taken for the
  // recover's own.
  EzdBaseException::ClearPendingMessage();
}

uint32_t TzdServerRecoverContainer::ReadFile(size_t aFileNumber) {
  TzdBaseFile* file = srcFiles[aFileNumber];
  const std::map<int32_t, TzdServerRecoverNode*>& owners = srcIDMap[aFileNumber];
  srcBlocksRead = 0;
  srcBlocksWritten = 0;
  uint32_t error = 0;
  const TzdBlockIteratorResult outcome =
      file->IterateBlocks(nullptr, [&](void*, TzdBlockNumber aNumber, const void* aBlock) {
        ++srcBlocksRead;
        TzdBlockIteratorResult next = birContinue;
        if (aBlock != nullptr) {
          ++srcBlocksWritten;
          // Block 0 is the file's header and holds no records, so its ID is not read and it is not
          // given to a node. Blocks whose ID belongs to no node are counted and passed over.
          const int32_t id = aNumber == 0 ? 0 : file->fiHeaderAccessFactory->GetID(aBlock);
          if (auto found = owners.find(id); aNumber != 0 && found != owners.end()) {
            next = found->second->IterateBlock(nullptr, aNumber, aBlock);
            error = found->second->GetError();
          }
        }
        // Looked at for every block, including those that could not be read. A cancel replaces
        // whatever the node answered.
        if (MakeSnapshot(srcBlocksRead, srcBlocksWritten, 0)) {
          error = 13062;
          return birStop;
        }
        return next;
      });
  // Moved into the base counts before the errors are examined, so the final snapshot includes a
  // file that was broken off.
  srcBaseBlocksRead += srcBlocksRead;
  srcBaseBlocksWritten += srcBlocksWritten;
  if (error != 0) return error;
  // The walk was stopped but no code was left to say why, so a general failure is reported rather
  // than success.
  if (outcome == birStop) return uint32_t(zdSetMessage(15509, u"Recovery failed."));
  return 0;
}

uint32_t TzdServerRecoverContainer::ReadFiles() {
  for (size_t i = 0; i < srcFiles.size(); ++i) {
    if (srcFiles[i] == nullptr) continue;
    const uint32_t result = ReadFile(i);
    if (result != 0) return result;
  }
  return 0;
}

uint32_t TzdServerRecoverContainer::Execute() {
  uint32_t result = 0;
  {
    TLongDeadline deadline;
    CopyTableStreams();
    TzdServerTableCursor* target = srcNodes[0]->GetTargetCursor();
    TzdServerTransContext* context = target->GetTransContext();
    result = context->stcTransactionStart(false, false, false, false, false);
    if (result == 0) {
      try {
        for (const TzdServerRecoverNodePtr& node : srcNodes) node->CopyAutoInc();
        result = ReadFiles();
      } catch (...) {
        result = target->asoConvertCurrentException();
      }
      // What was recovered stays, whatever ended the reading.
      uint32_t committed = 0;
      try {
        committed = context->stcTransactionCommit();
      } catch (...) {
        committed = target->asoConvertCurrentException();
      }
      if (committed != 0) {
        try {
          context->stcTransactionRollback();
        } catch (...) {
          // The commit's failure is what is reported.
        }
        // The error that ended the reading came first and is the one reported; a failed commit
        // counts when the reading itself went well.
        if (result == 0) result = committed;
      }
    }
  }
  // ReadFile has already added its blocks to the base counts, so zeros here repeat the totals
  // reached and add the final code.
  MakeSnapshot(0, 0, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzdServerRecoverTaskInfo

TzdServerRecoverTaskInfo::TzdServerRecoverTaskInfo(TzdServerRecoverContainer* aContainer)
    : TzdServerTaskInfo(aContainer->GetSession(), aContainer->GetTotalBlockCount(), tpNormal),
      rtiContainer(aContainer) {
  // From here on the container's snapshots reach this task, and through them a cancel reaches the
  // container.
  aContainer->SetOwner(this);
}

TzdServerRecoverTaskInfo::~TzdServerRecoverTaskInfo() = default;

uint32_t TzdServerRecoverTaskInfo::Execute() {
  GetStartEvent().SignalEvent();
  uint32_t result = 0;
  try {
    result = rtiContainer->Execute();
  } catch (...) {
    result = asoConvertCurrentException();
    // The container sends its own final snapshot when it returns normally; an exception skips that
    // one, so it is made up for here.
    MakeSnapshot(0, 0, result);
  }
  MarkFinished();
  return result;
}
