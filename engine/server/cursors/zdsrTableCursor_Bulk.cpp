// The table cursor over many records at once: counting what it sees,
// copying its records into another table, deleting all it sees (see the
// header for what the cursor keeps true).
#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/server/tasks/zdsrServerTasks.h"
#include "engine/server/cursors/zdsrSortEngine.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/server/tables/zdsrBlobHandlerBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/record/zdseRecordEngineStatic.h"

namespace {

// The most records whose references a refill in place keeps for the next.
constexpr int64_t kRefillKeptRecords = 4096;

TzdNotifyArg Ptr(const void* aValue) { return TzdNotifyArg(aValue); }

bool IsFilteredCount(TzdRecordCountOption aOption) {
  return aOption == rcoServerFilteredKeyCount || aOption == rcoClientFilteredKeyCount;
}

// The filter time-out is off while it lives.
class TNoFilterTimeout {
 public:
  explicit TNoFilterTimeout(TzdServerBaseCursor& aCursor) : nftCursor(aCursor) { aCursor.sbcDisableFilterTimeout(); }
  ~TNoFilterTimeout() { nftCursor.sbcEnableFilterTimeout(); }
  TNoFilterTimeout(const TNoFilterTimeout&) = delete;
  TNoFilterTimeout& operator=(const TNoFilterTimeout&) = delete;

 private:
  TzdServerBaseCursor& nftCursor;
};

}  // namespace

// ---------------------------------------------------------------------------
// Counting

uint32_t TzdServerTableCursor::sbcGetRecordCount(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  aRecCount = 0;
  if (GetIsWriteOnly()) return 0;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  TzdServerTransaction* trans = ActiveTrans();
  const bool filterActive = RecordFilterActive() || KeyFilterActive();
  if (stcIndexEngine == nullptr || aOption == rcoTotalRecordCount) {
    if (IsFilteredCount(aOption) && filterActive) return stcCountByWalking(aOption, aRecCount);
    TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
    if (RefillKeptStill(records)) {
      // The records the last refill left are all the table holds.
      aRecCount = uint32_t(stcRefillKept.Refs.size());
#ifndef NDEBUG
      uint32_t stored = 0;
      records->GetRecordCount(trans, stored);
      zdAssert(stored == aRecCount, u"zdsrTableCursor_Bulk");
#endif
      return 0;
    }
    records->GetRecordCount(trans, aRecCount);
    return 0;
  }
  const bool rangeSet = stcRangeStart.riValid || stcRangeEnd.riValid;
  if ((aOption == rcoRangedKeyCount || IsFilteredCount(aOption)) && (rangeSet || filterActive)) {
    if (aEstimate) return stcIndexEngine->EstimateRecordCount(trans, stcRangeStart, stcRangeEnd, aRecCount, false);
    return stcCountByWalking(aOption, aRecCount);
  }
  stcIndexEngine->GetKeyCount(trans, aRecCount);
  return 0;
}

uint32_t TzdServerTableCursor::stcCountByWalking(TzdRecordCountOption aOption, uint32_t& aRecCount) {
  aRecCount = 0;
  TzdIndexPathPtr saved(stcIndexPath->Duplicate());
  // Below the filtered counts only the range counts: the filters step
  // aside for the walk and come back whatever happens.
  const bool withoutFilters = aOption <= rcoRangedKeyCount;
  TzdBaseFilterEngine* filter = nullptr;
  TzdBaseFilterEngine* keyFilter = nullptr;
  if (withoutFilters) sbcSwapFilters(filter, keyFilter);
  struct TRestore {
    TzdServerTableCursor& Cursor;
    TzdIndexPathPtr& Saved;
    bool Filters;
    TzdBaseFilterEngine*& Filter;
    TzdBaseFilterEngine*& KeyFilter;
    ~TRestore() {
      if (Filters) {
        Cursor.sbcSwapFilters(Filter, KeyFilter);
        // Nothing may have filed a filter meanwhile.
        zdAssert(Filter == nullptr && KeyFilter == nullptr, u"zdsrTableCursor_Bulk");
      }
      Cursor.RestorePath(Saved);
    }
  } restore{*this, saved, withoutFilters, filter, keyFilter};
  TNoFilterTimeout noTimeout(*this);

  sbcSetToEnd();
  uint32_t result = sbcRecordGetPrior(zdltNoLock, nullptr);
  if (result == 8705) return 0;
  if (result != 0) return result;
  uint32_t recNo = 0;
  if (sbcRecNoGet(recNo, false) == 0) {
    aRecCount = recNo;
    return 0;
  }
  // No record numbers here: every visible record is counted.
  sbcSetToBegin();
  uint32_t count = 0;
  while ((result = sbcRecordGetNext(zdltNoLock, nullptr)) == 0) ++count;
  if (result != 8706) return result;
  aRecCount = count;
  return 0;
}

uint32_t TzdServerTableCursor::FirstCount(TzdRecordCountOption aOption, uint32_t& aCount, bool& aNeedsTask) {
  aCount = 0;
  aNeedsTask = false;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  const bool filterActive = RecordFilterActive() || KeyFilterActive();
  if (stcIndexEngine != nullptr && aOption != rcoTotalRecordCount) {
    stcIndexEngine->GetKeyCount(ActiveTrans(), aCount);
    aNeedsTask = aOption > rcoTotalKeyCount && (stcRangeStart.riValid || stcRangeEnd.riValid || filterActive);
  } else {
    stcTable->GetRecordEngine()->GetRecordCount(ActiveTrans(), aCount);
    aNeedsTask = IsFilteredCount(aOption) && filterActive;
  }
  return 0;
}

void TzdServerTableCursor::FreeTaskInfo() {
  if (sbcTaskInfo != nullptr) zdFreeAndNil(sbcTaskInfo);
}

uint32_t TzdServerTableCursor::GetRecordCountExAsync(TzdRecordCountOption aOption, TzdAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  zdSetThreadTimeout(GetTimeout(), false);
  TSessionEntry entry;
  if (const uint32_t refused = EnterSession(u"GetRecordCountExAsync", entry); refused != 0) return refused;
  bool locked = true;
  auto unlock = [&](uint32_t& aResult) {
    if (!locked) return;
    locked = false;
    aResult = LeaveSession(entry, aResult);
  };
  uint32_t result = 0;
  TzdServerTaskInfo* started = nullptr;
  try {
    if (sbcTaskInfo != nullptr) {
      bool completed = false;
      TzdTaskStatus status;
      sbcTaskInfo->GetStatus(completed, status);
      if (completed) {
        // Its poller has had its answer: the task goes with the next count.
        FreeTaskInfo();
      } else {
        result = uint32_t(zdSetMessage(8455, u"The cursor's record count is still running."));
      }
    }
    uint32_t count = 0;
    bool needsTask = false;
    if (result == 0 && !GetIsWriteOnly()) result = FirstCount(aOption, count, needsTask);
    if (result == 0 && !needsTask) {
      sbcTaskInfo = TzdServerDoNothingTaskInfo::CreateFinished(static_cast<TzdAbstractSession*>(GetSessionObject()),
                                                               count);
      aTaskInfo = sbcTaskInfo;
    } else if (result == 0) {
      // The task takes the session's lock for its whole run; the content
      // lock ended with FirstCount.
      sbcTaskInfo = zdCreate<TzdServerGetRecCountTaskInfo>(aOption, count, this);
      started = sbcTaskInfo;
      unlock(result);
      if (result != 0) {
        // A cancel that came meanwhile: nothing is started.
        FreeTaskInfo();
        return result;
      }
      zdsrStartServerTask(started);
      aTaskInfo = started;
    }
  } catch (...) {
    result = asoConvertCurrentException();
    // A task that could not be started goes at once.
    if (started != nullptr && sbcTaskInfo == started) FreeTaskInfo();
    aTaskInfo = nullptr;
  }
  unlock(result);
  return result;
}

// ---------------------------------------------------------------------------
// Deleting every visible record

uint32_t TzdServerTableCursor::sbcDeleteRecords() { return DeleteVisibleRecords(true); }

uint32_t TzdServerTableCursor::stcDeleteRecordsFromEnd() { return DeleteVisibleRecords(false); }

uint32_t TzdServerTableCursor::DeleteVisibleRecords(bool aForward) {
  if (GetIsWriteOnly()) return 0;
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  const uint32_t endCode = aForward ? 8706 : 8705;
  return stcRecordWriteFrame(rwDelete, false, [&]() -> uint32_t {
    uint32_t result = 0;
    try {
      if (aForward) {
        sbcSetToBegin();
      } else {
        sbcSetToEnd();
      }
      TNoFilterTimeout noTimeout(*this);
      for (uint32_t handled = 1;; ++handled) {
        result = aForward ? sbcRecordGetNext(zdltNoLock, sbcRecordBuffer) : sbcRecordGetPrior(zdltNoLock, sbcRecordBuffer);
        if (result == endCode) {
          result = 0;
          break;
        }
        if (result == 0) result = DeleteVisibleRecord();
        if (result != 0) break;
        if (handled % 500 == 1) zdCheckTimeout();
      }
    } catch (...) {
      result = asoConvertCurrentException();
    }
    // Records deleted so far cannot be given back inside the caller's
    // transaction.
    if (result != 0 && !stcFrameOwn) MarkCorrupted();
    return result;
  });
}

uint32_t TzdServerTableCursor::DeleteVisibleRecord() {
  const int64_t refNr = stcIndexPath->RefNr;
  bool lockedNew = false;
  uint32_t result = LockRecord(refNr, false, 10241, lockedNew);
  if (result != 0) return result;
  TzdServerTransaction* trans = ActiveTrans();
  void* record = sbcRecordBuffer;
  result = NotifyExtenders(eaRecordDelete, true, {Ptr(record), Ptr(&refNr)});
  if (result == 0) {
    if (TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine())
      result = indices->DeleteKeys(trans, refNr, record, stcIndexPath.get());
    if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, record, refNr, nullptr, 0);
    if (result == 0) {
      stcTable->GetRecordEngine()->DeleteRecord(trans, refNr);
      if (stcIndexEngine == nullptr) stcIndexPath->SetToDeleted();
      result = NotifyExtenders(eaRecordDelete, false, {Ptr(record), Ptr(&refNr)});
    }
    if (result == 0 && stcBlobHandler) result = stcBlobHandler->AfterDelete(trans, record);
    if (result != 0) MarkCorrupted();
  }
  // The lock this delete took goes with the transaction.
  if (lockedNew) UnlockRecord(refNr, trans);
  return result;
}

// ---------------------------------------------------------------------------
// Deleting a list of records

bool TzdServerTableCursor::stcCanDeleteRecordList() {
  // Whatever is told of single records (extenders, triggers and
  // referential integrity among them, the full-text index, BLOBs) or sees
  // them through the cursor (index order, a filter, a range) wants them
  // deleted one by one; so does a write frame with a level of its own.
  TzdServerTransaction* running = ActiveTrans();
  return !GetIsWriteOnly() && !GetIsReadOnly() && running != nullptr && running->stForceNested == 0 &&
         !sbcUseNestedTransaction && stcIndexEngine == nullptr && !stcRefIntEngine && !stcFulltextEngine &&
         GetExtenderCount() == 0 && stcTable->GetBlobFields().empty() && !RecordFilterActive() &&
         !stcRangeStart.riValid && !stcRangeEnd.riValid;
}

uint32_t TzdServerTableCursor::stcDeleteRecordList(const int64_t* aRefNrs, size_t aCount, int64_t& aDeleted,
                                                   TzdBaseIndicesEngine::TzdRefKeysLater* aLater) {
  aDeleted = 0;
  if (!stcCanDeleteRecordList()) return 8709;
  if (aCount == 0) return 0;
  return stcRecordWriteFrame(rwDelete, false, [&]() -> uint32_t {
    for (size_t at = 0; at < aCount; at += kDeleteListChunk) {
      const uint32_t result =
          DeleteRecordChunk(aRefNrs + at, std::min(kDeleteListChunk, aCount - at), aDeleted, aLater);
      if (result != 0) return result;
    }
    return 0;
  });
}

uint32_t TzdServerTableCursor::stcDeleteRefKeysLater(TzdBaseIndicesEngine::TzdRefKeysLater& aLater) {
  bool any = false;
  for (const std::vector<int64_t>& refs : aLater) any = any || !refs.empty();
  TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine();
  if (!any || indices == nullptr) {
    aLater.clear();
    return 0;
  }
  const uint32_t result = stcRecordWriteFrame(rwDelete, false, [&]() -> uint32_t {
    try {
      return indices->DeleteRefKeysLater(ActiveTrans(), aLater);
    } catch (...) {
      return asoConvertCurrentException();
    }
  });
  // Keys left in the index of records that are gone: the transaction is
  // not to commit.
  if (result != 0) MarkCorrupted();
  aLater.clear();
  return result;
}

// The chunk's records are locked and read before anything changes (a
// failure there leaves the table as the chunks before it left it); then
// the records go, and the keys of all of them, index by index.
uint32_t TzdServerTableCursor::DeleteRecordChunk(const int64_t* aRefNrs, size_t aCount, int64_t& aDeleted,
                                                 TzdBaseIndicesEngine::TzdRefKeysLater* aLater) {
  TzdServerTransaction* trans = ActiveTrans();
  const size_t stride = (size_t(stcTable->GetFieldsDescriptor()->GetRecordLength()) + 4u + 7u) & ~size_t(7);
  stcDeleteBuffer.assign(stride * aCount, 0);
  std::vector<int64_t> refs;
  std::vector<const void*> records;
  refs.reserve(aCount);
  records.reserve(aCount);
  std::vector<int64_t> lockedNew;
  // Every lock this delete took goes with the transaction, as a single
  // delete's does.
  struct TUnlock {
    TzdServerTableCursor& Cursor;
    std::vector<int64_t>& Locked;
    TzdServerTransaction* Trans;
    ~TUnlock() {
      for (const int64_t refNr : Locked) Cursor.UnlockRecord(refNr, Trans);
    }
  } unlock{*this, lockedNew, trans};
  TzdBaseRecordEngine* engine = stcTable->GetRecordEngine();
  // The records lie in blocks scattered over the file: their misses are
  // asked for together rather than met one read after another.
  engine->PrefetchRecords(trans, aRefNrs, aCount);
  uint32_t result = 0;
  for (size_t i = 0; i < aCount; ++i) {
    const int64_t refNr = aRefNrs[i];
    bool taken = false;
    result = LockRecord(refNr, false, 10241, taken);
    if (result != 0) return result;
    if (taken) lockedNew.push_back(refNr);
    void* record = stcDeleteBuffer.data() + stride * records.size();
    try {
      engine->ReadRecord(trans, refNr, record);
    } catch (...) {
      result = asoConvertCurrentException();
    }
    // A record another session deleted since it was found is passed over.
    if (result == 8708) {
      result = 0;
      continue;
    }
    if (result != 0) return result;
    refs.push_back(refNr);
    records.push_back(record);
  }
  if (refs.empty()) return 0;
  try {
    // The records go while the blocks their reads fetched are still in the
    // processor's cache (the keys' removal touches as many index blocks
    // again); the keys are built from the copies read. A failure here
    // flags the transaction itself.
    engine->DeleteRecords(trans, refs.data(), refs.size());
    if (TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine())
      result = indices->DeleteKeysOfRecords(trans, refs.data(), records.data(), refs.size(), aLater);
    for (size_t i = 0; i < refs.size() && result == 0; ++i) {
      if (stcBlobHandler) result = stcBlobHandler->AfterDelete(trans, records[i]);
      if (result == 0) ++aDeleted;
    }
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result != 0) {
    MarkCorrupted();
    return result;
  }
  stcIndexPath->SetToDeleted();
  return 0;
}

// ---------------------------------------------------------------------------
// Refilling a result set in place

bool TzdServerTableCursor::stcOverwriteBegin() {
  stcOverwrite = TOverwrite();
  stcFillTrack = TFillTrack();
  TzdServerRootTable* root = GetRootTable();
  if (GetIsReadOnly() || GetIsWriteOnly() || root->GetTableScope() != tsTempUnnamed ||
      root->GetTreeCursorCount() != 1) {
    stcRefillKept = TRefillKept();
    return false;
  }
  // Whatever sees records one by one (keys, full text, BLOBs, a filter or
  // range that hides some, an extender told of each write) wants them
  // deleted and inserted.
  if (stcTable->GetIndicesEngine() != nullptr || stcIndexEngine != nullptr || stcFulltextEngine ||
      !stcTable->GetBlobFields().empty() || RecordFilterActive() || stcRangeStart.riValid || stcRangeEnd.riValid ||
      GetExtenderCount() != 0) {
    // What the last fill left still describes the table while its write
    // count stands: the emptying the caller does instead may take it.
    return false;
  }
  stcOverwrite.Armed = true;
  if (auto* records = dynamic_cast<TzdStaticRecordEngine*>(stcTable->GetRecordEngine())) {
    stcOverwrite.Engine = records;
    stcOverwrite.Stamp = records->WriteCount();
  }
  stcOverwrite.Gathered = TakeRefillKept(stcOverwrite.Slots);
  return true;
}

bool TzdServerTableCursor::RefillKeptStill(const TzdBaseRecordEngine* aRecords) const {
  return stcRefillKept.Valid && RefillKeptMatches(aRecords);
}

bool TzdServerTableCursor::RefillKeptMatches(const TzdBaseRecordEngine* aRecords) const {
  if (aRecords == nullptr || stcRefillKept.Engine == nullptr) return false;
  const auto* records = static_cast<const TzdStaticRecordEngine*>(stcRefillKept.Engine);
  return records == aRecords && records->WriteCount() == stcRefillKept.Stamp;
}

bool TzdServerTableCursor::TakeRefillKept(std::vector<int64_t>& aSlots) {
  const bool still = RefillKeptStill(stcTable->GetRecordEngine());
  TRefillKept kept = std::exchange(stcRefillKept, TRefillKept());
  if (!still) return false;
#ifndef NDEBUG
  // What the walk the kept references stand for would gather.
  std::vector<int64_t> walked;
  CollectRecordsAfter(ActiveTrans(), 0, walked);
  zdAssert(walked == kept.Refs, u"zdsrTableCursor_Bulk");
#endif
  aSlots = std::move(kept.Refs);
  return true;
}

void TzdServerTableCursor::KeepRefill(const void* aEngine, std::vector<int64_t>&& aRefs) {
  stcRefillKept = TRefillKept();
  const auto* records = static_cast<const TzdStaticRecordEngine*>(aEngine);
  if (records == nullptr || records != stcTable->GetRecordEngine()) return;
  stcRefillKept.Pending = true;
  stcRefillKept.Engine = records;
  stcRefillKept.Stamp = records->WriteCount();
  stcRefillKept.Refs = std::move(aRefs);
}

void TzdServerTableCursor::stcRefillCommitted() {
  if (!stcRefillKept.Pending) {
    stcRefillKept = TRefillKept();
    return;
  }
  stcRefillKept.Pending = false;
  // Committed into an outer transaction, the refill could still be rolled
  // back, and a rollback counts no write.
  stcRefillKept.Valid = ActiveTrans() == nullptr && RefillKeptMatches(stcTable->GetRecordEngine());
  if (!stcRefillKept.Valid) stcRefillKept = TRefillKept();
}

bool TzdServerTableCursor::OverwriteSlot(TzdServerTransaction* aTrans, int64_t& aRefNr) {
  if (!stcOverwrite.Armed) return false;
  ++stcOverwrite.Written;
  if (stcOverwrite.Exhausted) return false;
  if (!stcOverwrite.Gathered) {
    stcOverwrite.Gathered = true;
    CollectRecordsAfter(aTrans, 0, stcOverwrite.Slots);
  }
  if (stcOverwrite.Next >= stcOverwrite.Slots.size()) {
    stcOverwrite.Exhausted = true;
    return false;
  }
  stcOverwrite.Last = stcOverwrite.Slots[stcOverwrite.Next++];
  aRefNr = stcOverwrite.Last;
  return true;
}

void TzdServerTableCursor::CollectRecordsAfter(TzdServerTransaction* aTrans, int64_t aLast,
                                               std::vector<int64_t>& aRefs) {
  aRefs.clear();
  TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
  if (aLast == 0) {
    TzdRecordRef at = 0;
    records->Iterate(
        aTrans, at, nullptr,
        [&aRefs](void*, TzdRecordRef aRefNr, const void*) {
          aRefs.push_back(aRefNr);
          return rirContinue;
        },
        nullptr, nullptr);
    return;
  }
  for (TzdRecordRef at = aLast, next = 0;; at = next) {
    records->ReadNextRecord(aTrans, at, next, nullptr);
    if (next == 0) break;
    aRefs.push_back(next);
  }
}

uint32_t TzdServerTableCursor::stcOverwriteEnd() {
  stcRefillKept = TRefillKept();
  if (!stcOverwrite.Armed) return 0;
  TOverwrite overwrite = std::exchange(stcOverwrite, TOverwrite());
  // The records the refill leaves are kept for the next one only when the
  // refill's own writes are all the engine saw: one per row written.
  // Records added once the old ones ran out may have taken freed places
  // anywhere in record order: the next refill gathers them again.
  // A large result keeps no list: one walk per refill matters little there.
  const auto* records = static_cast<const TzdStaticRecordEngine*>(overwrite.Engine);
  const bool keep = records != nullptr && !overwrite.Exhausted && overwrite.Written <= kRefillKeptRecords &&
                    records->WriteCount() == overwrite.Stamp + uint64_t(overwrite.Written);
  // No row came: the table is emptied as a whole.
  if (overwrite.Written == 0) {
    const uint32_t result = DeleteVisibleRecords(false);
    if (result == 0 && keep) KeepRefill(overwrite.Engine, {});
    return result;
  }
  if (overwrite.Exhausted) return 0;
  std::vector<int64_t> left;
  if (keep) {
    left.assign(overwrite.Slots.begin(),
                overwrite.Slots.begin() + std::ptrdiff_t(std::min(overwrite.Next, overwrite.Slots.size())));
  }
  const auto keepLeft = [&] {
    if (keep) KeepRefill(overwrite.Engine, std::move(left));
  };
  // The records not overwritten are those gathered after the last slot
  // taken (no record was added: the old ones did not run out). None left:
  // the table holds the rows written, and no write frame is needed.
  if (overwrite.Gathered && overwrite.Next >= overwrite.Slots.size()) {
    keepLeft();
    return 0;
  }
  overwrite.Slots.erase(overwrite.Slots.begin(),
                        overwrite.Slots.begin() + std::ptrdiff_t(std::min(overwrite.Next, overwrite.Slots.size())));
  const uint32_t result =
      DeleteRecordsAfter(overwrite.Last, overwrite.Written, false, overwrite.Gathered ? &overwrite.Slots : nullptr);
  if (result == 0) keepLeft();
  return result;
}

uint32_t TzdServerTableCursor::stcEmptyFromEnd() {
  stcFillTrack = TFillTrack();
  if (RecordFilterActive() || stcRangeStart.riValid || stcRangeEnd.riValid) return DeleteVisibleRecords(false);
  if (GetIsWriteOnly()) return 0;
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  // Nobody else reads the table or is told of its records: the keys need
  // not go one by one.
  TzdServerRootTable* root = GetRootTable();
  const bool whole = root->GetTableScope() == tsTempUnnamed && root->GetTreeCursorCount() == 1 &&
                     !stcFulltextEngine && !stcRefIntEngine && stcTable->GetBlobFields().empty() &&
                     GetExtenderCount() == 0;
  if (!whole && stcIndexEngine == nullptr) return DeleteVisibleRecords(false);
  // The records the last fill after such an emptying left, when nothing
  // else wrote the table since its level committed: no walk finds them.
  std::vector<int64_t> kept;
  const bool fromKept = whole && TakeRefillKept(kept);
  int64_t deleted = 0;
  const uint32_t result = DeleteRecordsAfter(0, 0, whole, fromKept ? &kept : nullptr, &deleted);
  if (result != 0) return result;
  sbcSetToBegin();
  // The table is empty: what this cursor adds from now on is all it holds,
  // while nothing else writes it. Only records freed here, from the end,
  // are handed out again in record order; a table found empty may hold
  // free places in another order, and its next fill is not followed.
  if (whole && deleted > 0) {
    if (auto* records = dynamic_cast<TzdStaticRecordEngine*>(stcTable->GetRecordEngine())) {
      stcFillTrack.Armed = true;
      stcFillTrack.Engine = records;
      stcFillTrack.Stamp = records->WriteCount();
    }
  }
  return 0;
}

void TzdServerTableCursor::TrackAdded(int64_t aRefNr) {
  if (!stcFillTrack.Armed || stcFillTrack.Overflow) return;
  if (int64_t(stcFillTrack.Refs.size()) >= kRefillKeptRecords) {
    stcFillTrack.Overflow = true;
    stcFillTrack.Refs = {};
    return;
  }
  stcFillTrack.Refs.push_back(aRefNr);
}

bool TzdServerTableCursor::stcFillEnd() {
  TFillTrack track = std::exchange(stcFillTrack, TFillTrack());
  if (!track.Armed) return false;
  stcRefillKept = TRefillKept();
  // Every write the engine saw since the emptying is one of the additions
  // noted: the table holds exactly those records.
  // The references must stand in record order, as a walk gathers them: the
  // places freed from the end come back first to last along the chain of
  // blocks, in rising block and slot numbers; any other order (a block
  // taken anew below an older one) leaves the next emptying to walk.
  const auto* records = static_cast<const TzdStaticRecordEngine*>(track.Engine);
  if (!track.Overflow && records == stcTable->GetRecordEngine() &&
      records->WriteCount() == track.Stamp + uint64_t(track.Refs.size()) &&
      std::adjacent_find(track.Refs.begin(), track.Refs.end(), std::greater_equal<int64_t>()) ==
          track.Refs.end()) {
    KeepRefill(track.Engine, std::move(track.Refs));
  }
  return true;
}

uint32_t TzdServerTableCursor::DeleteRecordsAfter(int64_t aLast, int64_t aKept, bool aKeysGone,
                                                  std::vector<int64_t>* aLeft, int64_t* aDeleted) {
  if (aDeleted != nullptr) *aDeleted = 0;
  return stcRecordWriteFrame(rwDelete, false, [&]() -> uint32_t {
    uint32_t result = 0;
    try {
      TzdServerTransaction* trans = ActiveTrans();
      TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
      uint32_t count = 0;
      records->GetRecordCount(trans, count);
      if (int64_t(count) <= aKept) return 0;
      std::vector<int64_t> walked;
      if (aLeft == nullptr) CollectRecordsAfter(trans, aLast, walked);
      std::vector<int64_t>& left = aLeft != nullptr ? *aLeft : walked;
      // A failure from here on is undone by the frame's own level, or
      // marks the cursor's work as damaged (below).
      TzdBaseIndicesEngine* indices = aKeysGone ? stcTable->GetIndicesEngine() : nullptr;
      for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
        indices->biseGetIndex(i)->DeleteAllKeys(trans);
      }
      if (aKeysGone) {
        // The last first, as below, in one pass of the record engine.
        std::reverse(left.begin(), left.end());
        records->DeleteRecords(trans, left.data(), left.size());
        if (aDeleted != nullptr) *aDeleted = int64_t(left.size());
        left.clear();
      }
      for (size_t i = left.size(); i > 0 && result == 0; --i) {
        records->ReadRecord(trans, left[i - 1], sbcRecordBuffer);
        result = stcIndexPath->SetToRecord(sbcRecordBuffer, left[i - 1]);
        if (result == 0) result = DeleteVisibleRecord();
        if (result == 0 && aDeleted != nullptr) ++*aDeleted;
      }
    } catch (...) {
      result = asoConvertCurrentException();
    }
    if (result != 0 && !stcFrameOwn) MarkCorrupted();
    return result;
  });
}

// ---------------------------------------------------------------------------
// Copying into another table

uint32_t TzdServerTableCursor::sbcCopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                                              int32_t aMaxTransSize, bool aCheckValFields) {
  auto* dest = dynamic_cast<TzdServerTableCursor*>(aDestCursor);
  if (dest == nullptr) return uint32_t(zdSetMessage(9990, u"Invalid handle to the function."));
  if (dest->GetSessionObject() != GetSessionObject())
    return uint32_t(zdSetMessage(10760, u"Objects are not owned by the same session."));
  if (dest->stcTable == stcTable)
    return uint32_t(zdSetMessage(15489, u"The cursors may not reference the same table for this operation."));
  std::vector<int32_t> blobFields;
  if (!dest->stcTable->GetFieldsDescriptor()->HasSameFields(stcTable->GetFieldsDescriptor(), &blobFields))
    return uint32_t(zdSetMessage(15488,
                                 u"The cursor dictionaries are incompatible. Verify the correct field types, lengths, "
                                 u"units, and decimal places have been specified."));
  TzdIndexPathPtr mine(stcIndexPath->Duplicate());
  TzdIndexPathPtr theirs(dest->stcIndexPath->Duplicate());
  uint32_t result = 0;
  bool ownOpen = false;
  bool contentRead = false;
  try {
    if (dest->GetIsReadOnly()) {
      result = dest->sbcGetReadOnlyResult();
    } else {
      result = dest->sbcCheckTransactionState();
      if (result == 0 && dest->GetDictionary()->GetVersion() < 2)
        result = uint32_t(zdSetMessage(12040, u"Higher table level required"));
    }
    TWriteGuard guard(*dest);
    if (result == 0) result = guard.Begin();
    if (result == 0) {
      result = dest->StartOwnTransaction(true);
      ownOpen = result == 0;
    }
    if (result == 0) result = dest->sbcBeginContentLock(true, false);
    if (result == 0) {
      result = sbcBeginContentLock(false, false);
      contentRead = result == 0;
    }
    if (result == 0)
      result = CopyVisibleRecords(*dest, aBlobCopyMode, aMaxTransSize, aCheckValFields, blobFields, ownOpen);
    if (contentRead) {
      contentRead = false;
      sbcEndContentLock();
    }
    if (result == 0) {
      ownOpen = false;
      result = dest->GetTransContext()->stcTransactionCommit();
    }
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (contentRead) sbcEndContentLock();
  if (result != 0) {
    // What an earlier commit of the copy left in the caller's transaction stays:
    // that transaction must not commit.
    if (ownOpen)
      dest->GetTransContext()->stcTransactionRollback();
    else
      dest->MarkCorrupted();
  }
  RestorePath(mine);
  dest->RestorePath(theirs);
  return result;
}

uint32_t TzdServerTableCursor::CopyVisibleRecords(TzdServerTableCursor& aDest, TzdBlobCopyMode aBlobCopyMode,
                                                  int32_t aMaxTransSize, bool aCheckValFields,
                                                  const std::vector<int32_t>& aBlobFields, bool& aOwnOpen) {
  sbcSetToBegin();
  TNoFilterTimeout noTimeout(*this);
  TzdServerBaseTable* table = aDest.stcTable;
  TzdBaseAutoIncEngine* autoInc = table->GetAutoIncField() >= 0 ? table->GetAutoIncEngine() : nullptr;
  uint32_t highest = autoInc != nullptr ? autoInc->ReadAutoIncValue(aDest.ActiveTrans()) : 0;
  TzdFieldsDescriptor* fields = table->GetFieldsDescriptor();
  void* record = sbcRecordBuffer;
  uint32_t result = 0;
  for (;;) {
    result = sbcRecordGetNext(zdltNoLock, record);
    if (result == 8706) {
      result = 0;
      break;
    }
    if (result != 0) return result;
    if (aCheckValFields && aDest.GetValidationsHandler() != nullptr)
      aDest.GetValidationsHandler()->ValidateRecord(nullptr, record);
    result = CopyRecordBlobs(aDest, aBlobCopyMode, aBlobFields);
    const TzdLockType noLock = zdltNoLock;
    int64_t refNr = 0;
    if (result == 0) result = aDest.NotifyExtenders(eaRecordInsert, true, {Ptr(&noLock), Ptr(record), Ptr(&refNr)});
    if (result != 0) return result;
    table->sbtEnsureRecRev(record);
    TzdServerTransaction* trans = aDest.ActiveTrans();
    TzdRecordRef added = 0;
    table->GetRecordEngine()->AddRecord(trans, added, record);
    refNr = added;
    if (TzdBaseIndicesEngine* indices = table->GetIndicesEngine())
      result = indices->InsertKeys(trans, refNr, record, nullptr);
    if (result == 0 && aDest.stcFulltextEngine)
      result = aDest.stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, refNr);
    if (result == 0) result = aDest.NotifyExtenders(eaRecordInsert, false, {Ptr(&noLock), Ptr(record), Ptr(&refNr)});
    if (result != 0) return result;
    // Records keep their values; the counter follows the largest.
    if (autoInc != nullptr) {
      uint32_t value = 0;
      bool isNull = true;
      fields->GetRecordField(table->GetAutoIncField(), record, isNull, &value);
      if (!isNull && value > highest) highest = value;
    }
    if (aMaxTransSize > 0 && trans->GetTransLevel()->GetBlockCount() > aMaxTransSize) {
      if (autoInc != nullptr) autoInc->SetAutoIncValue(trans, highest);
      aOwnOpen = false;
      result = aDest.GetTransContext()->stcTransactionCommit();
      if (result == 0) result = aDest.StartOwnTransaction(true);
      if (result != 0) return result;
      aOwnOpen = true;
      result = aDest.sbcBeginContentLock(true, false);
      if (result != 0) return result;
      if (autoInc != nullptr) highest = std::max(highest, autoInc->ReadAutoIncValue(aDest.ActiveTrans()));
    }
  }
  if (autoInc != nullptr) autoInc->SetAutoIncValue(aDest.ActiveTrans(), highest);
  return 0;
}

uint32_t TzdServerTableCursor::CopyRecordBlobs(TzdServerTableCursor& aDest, TzdBlobCopyMode aBlobCopyMode,
                                               const std::vector<int32_t>& aBlobFields) {
  TzdFieldsDescriptor* fields = stcTable->GetFieldsDescriptor();
  void* record = sbcRecordBuffer;
  for (int32_t field : aBlobFields) {
    TzdBlobNumber blob = 0;
    bool isNull = true;
    fields->GetRecordField(field, record, isNull, &blob);
    if (isNull) continue;
    if (aBlobCopyMode == zdbcmNoCopy || blob == 0) {
      // The number would name a BLOB of the source table.
      fields->SetRecordFieldNull(field, record, true);
      continue;
    }
    TzdBlobNumber copy = 0;
    if (aBlobCopyMode == zdbcmCopyFull) {
      const uint32_t result = aDest.sbcBlobCopyPrim(this, field, blob, field, copy, 0xFFFFFFFF);
      if (result != 0) return result;
    } else {
      TzdBaseBlobEngine* blobs = aDest.stcTable->GetBlobEngine();
      if (blobs == nullptr) return uint32_t(zdSetMessage(12289, u"The table keeps no BLOBs"));
      blobs->AddBlobLink(aDest.ActiveTrans(), GetFullName(), blob, copy);
    }
    fields->SetRecordField(field, record, &copy);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Index builds and sorting

uint32_t TzdServerTableCursor::stcCreateBulkBuilder(TzdBaseBulkBuilder*& aBulkBuilder) {
  aBulkBuilder = nullptr;
  try {
    if (TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine())
      aBulkBuilder = indices->CreateBulkBuilder(ActiveTrans());
    return 0;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerTableCursor::stcSortRecords(const TzdIndexDescriptor* aIndexDesc) {
  zdAssert(stcIndexEngine == nullptr, u"zdsrTableCursor_Bulk");
  TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine();
  if ((indices != nullptr && indices->GetIndexCount() > 1) || stcFulltextEngine)
    return uint32_t(zdSetMessage(12289, u"Records can only be sorted in a table without indexes of its own"));
  std::unique_ptr<TzdBaseSortEngine, TzdFreeDeleter> sorter;
  TzdServerTransContext* context = GetTransContext();
  uint32_t result = 0;
  try {
    sorter.reset(zdCreateDefaultSortEngine(static_cast<TzdServerDatabase*>(GetDatabase()), GetDictionary(),
                                           aIndexDesc));
    // Every record into the sort engine, in a transaction of its own.
    result = context->stcTransactionStart(false, false, GetRootTable()->GetTableScope() != tsPersistent, true, false);
    if (result != 0) return result;
    try {
      void* buffer = sbcRecordBuffer;
      result = sbcIterate(
          &buffer, nullptr,
          [&](void*, TzdRecordRef, const void* aRecord) {
            if (const uint32_t put = sorter->Put(aRecord); put != 0) throw EzdServerEngineException(put);
            return rirContinue;
          },
          false, nullptr);
    } catch (...) {
      result = asoConvertCurrentException();
    }
    if (result != 0) {
      context->stcTransactionRollback();
      return result;
    }
    result = context->stcTransactionCommit();
    if (result != 0) return result;
    // Then back in their new order, in place.
    result = stcShortWriteFrame(true, [&]() -> uint32_t {
      stcTable->GetRecordEngine()->ReplaceAllRecords(
          ActiveTrans(), [&](void* aRecord) { return int32_t(sorter->Get(aRecord)); });
      return sorter->Get(sbcRecordBuffer) == 8706 ? 0 : zdResultCode(15520);
    });
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result == 0) sbcSetToBegin();
  return result;
}

// ---------------------------------------------------------------------------
// Adding an index

uint32_t TzdServerTableCursor::stcAddIndex(const TzdIndexDescriptor* aIndexDesc, bool aIsNewDefault) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  TzdServerRootTable* root = GetRootTable();
  TzdServerDataDict* dictionary = root->GetDictionary();
  if (dictionary->GetVersion() < 3) return uint32_t(zdSetMessage(12040, u"Higher table level required"));
  TzdBaseTableDescriptor* table = stcTable->GetTableDescriptor();
  if (aIndexDesc == nullptr || !table->IsIndexDescValid(const_cast<TzdIndexDescriptor*>(aIndexDesc)))
    return uint32_t(zdSetMessage(10023, u"Invalid index descriptor."));
  if (TzdMainIndicesDescriptor* indices = table->GetIndicesDescriptor()) {
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
      if (TzdStringList::CompareOrdinalIgnoreCase(indices->GetIndexDescriptor(i)->GetName(), aIndexDesc->GetName()) ==
          0)
        return uint32_t(zdSetMessage(10027, u"Index already exists."));
    }
    if (indices->GetIndexCount() >= 256) return uint32_t(zdSetMessage(9487, u"Too many indexes on table."));
  }
  // The engine is made with the table; a table opened without one (a
  // recover) has nothing to build the index in. A table without indexes has
  // no engine either: its first index brings one.
  TzdBaseIndicesEngine* engine = stcTable->GetIndicesEngine();
  if (engine == nullptr && table->GetIndicesDescriptor() != nullptr)
    return uint32_t(zdSetMessage(12289, u"The table was opened without its indexes"));
  result = stcShortWriteFrame(false, [&]() -> uint32_t {
    const bool readOnly = dictionary->GetReadOnly();
    const bool created = table->GetIndicesDescriptor() == nullptr;
    if (readOnly) dictionary->ForceOffReadOnly();
    TzdMainIndicesDescriptor* indices = table->EnsureIndicesDescriptor();
    const int32_t oldDefault = indices->GetDefaultIndex();
    int32_t number = -1;
    bool engineAdded = false;
    TzdBaseIndicesEngine* made = nullptr;
    uint32_t built = 0;
    try {
      number = indices->AddIndex(*aIndexDesc)->GetNumber();
      root->RaiseFilesMaxID();
      if (aIsNewDefault) indices->SetDefaultIndex(number);
      if (readOnly) dictionary->ForceOnReadOnly();
      dictionary->WriteToFile(*root->GetStreamEngine(), ActiveTrans(), kzdEngineVersion);
      if (engine != nullptr) {
        // The engine takes its new index out again when making it fails.
        engine->AddIndex(ActiveTrans(), number);
        engineAdded = true;
        built = BuildIndex(engine->biseGetIndex(number));
      } else {
        made = TzdBaseIndicesEngine::CreateEngine(table, stcTable->GetBlockAccess(), stcTable->GetRecordEngine(),
                                                  ActiveTrans(), true);
        built = BuildIndex(made->biseGetIndex(number));
      }
    } catch (...) {
      built = asoConvertCurrentException();
    }
    if (built == 0) {
      if (made != nullptr) stcTable->sbtReplaceIndicesEngine(made);
      return 0;
    }
    // The file's changes go with the transaction; what memory holds is put
    // back here: a new engine before the descriptor it was made for, the
    // dictionary, then an engine that follows it.
    zdFree(made);
    UndoAddIndex(created, number, oldDefault, readOnly);
    if (engineAdded) engine->RemoveIndex(ActiveTrans(), number);
    return built;
  });
  if (result == 0) NoteStructureChanged();
  return result;
}

void TzdServerTableCursor::NoteStructureChanged() {
  // Cursors and statements that know the table's structure learn that it
  // changed.
  const TzdTableScope scope = GetRootTable()->GetTableScope();
  if (auto* database = dynamic_cast<TzdServerDatabase*>(GetDatabase());
      database != nullptr && (scope == tsPersistent || scope == tsTempGlobal || scope == tsTempDatabase))
    database->sdStructureChanged(scope != tsTempDatabase);
}

void TzdServerTableCursor::UndoAddIndex(bool aCreated, int32_t aNumber, int32_t aOldDefault, bool aReadOnly) {
  TzdServerDataDict* dictionary = GetRootTable()->GetDictionary();
  TzdBaseTableDescriptor* table = stcTable->GetTableDescriptor();
  dictionary->ForceOffReadOnly();
  if (TzdMainIndicesDescriptor* indices = table->GetIndicesDescriptor()) {
    if (aNumber >= 0) indices->RemoveIndex(aNumber);
    if (indices->GetDefaultIndex() != aOldDefault && aOldDefault < indices->GetIndexCount())
      indices->SetDefaultIndex(aOldDefault);
    if (aCreated && indices->GetIndexCount() == 0) table->RemoveIndicesDescriptor();
  }
  if (aReadOnly) dictionary->ForceOnReadOnly();
}

uint32_t TzdServerTableCursor::BuildIndex(TzdBaseIndexEngine* aIndex) {
  TzdServerTransaction* trans = ActiveTrans();
  TzdBulkBuilderPtr builder(aIndex->CreateBulkBuilder(trans));
  uint32_t result = 0;
  TzdRecordRef refNr = 0;
  void* record = nullptr;
  uint32_t handled = 0;
  stcTable->GetRecordEngine()->Iterate(
      trans, refNr, &record,
      [&](void*, TzdRecordRef aRefNr, const void* aRecord) {
        result = builder->InsertKey(aRefNr, aRecord, trans);
        if (++handled % 500 == 0) zdCheckTimeout();
        return result == 0 ? rirContinue : rirStop;
      },
      nullptr, nullptr);
  if (result == 0) result = builder->Finalize(trans);
  return result;
}

// ---------------------------------------------------------------------------
// Dropping an index

// What a drop took out of the dictionary, to put it back at its place with
// its own item ID (its index's blocks carry it as their owner); with the
// table's last index, the indices descriptor too (whose ID its engine's
// blocks carry).
struct TzdServerTableCursor::TDroppedIndex {
  bool Removed = false;
  bool ReadOnly = false;
  int32_t OldDefault = -1;
  std::u16string Name;
  int32_t FileNumber = 0;
  TzdIndexDups Dups = idNone;
  std::u16string Desc;
  const TzdDictionaryItemClassInfo* KeyClass = nullptr;
  const TzdIndexDescriptorClassInfo* IndexClass = nullptr;
  TzdMemoryStream Body;
  bool IndicesRemoved = false;
  const TzdSectionedItemClassInfo* IndicesClass = nullptr;
  TzdMemoryStream IndicesBody;
};

uint32_t TzdServerTableCursor::stcDropIndex(std::u16string_view aIndexName, int32_t aIndexID) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  int32_t number = -1;
  result = CheckDropIndex(aIndexName, aIndexID, number);
  if (result != 0) return result;
  int32_t previous = -1;
  sbcGetIndexID(previous);
  result = sbcSwitchToIndex(u"", -1, false);
  if (result != 0) return result;

  TDroppedIndex undo;
  auto work = [&]() -> uint32_t { return DropIndexLevel(number, undo); };
  result = StartOwnTransaction(false);
  if (result == 0) result = RunInOwnTransaction(true, &CallWork<decltype(work)>, &work);
  if (result != 0) {
    // A commit that failed after the level above had succeeded: the
    // table's files still hold the index, so memory must again.
    if (undo.Removed) {
      const uint32_t restored = stcShortWriteFrame(false, [&]() -> uint32_t {
        UndoDropIndex(number, undo);
        return 0;
      });
      (void)restored;
    }
    if (previous >= 0) sbcSwitchToIndex(u"", previous, false);
    return result;
  }
  NoteStructureChanged();
  // Without indexes the cursor stays in record order.
  if (TzdMainIndicesDescriptor* indices = stcTable->GetTableDescriptor()->GetIndicesDescriptor())
    sbcSwitchToIndex(u"", indices->GetDefaultIndex(), false);
  return 0;
}

uint32_t TzdServerTableCursor::CheckDropIndex(std::u16string_view aIndexName, int32_t aIndexID, int32_t& aNumber) {
  TzdServerDataDict* dictionary = GetRootTable()->GetDictionary();
  TzdMainIndicesDescriptor* indices = stcTable->GetTableDescriptor()->GetIndicesDescriptor();
  aNumber = aIndexName.empty() ? aIndexID : (indices != nullptr ? indices->GetIndexFromName(aIndexName) : -1);
  if (dictionary->GetVersion() < 3) return uint32_t(zdSetMessage(12040, u"Higher table level required"));
  if (indices == nullptr) return uint32_t(zdSetMessage(10757, u"Table is not indexed."));
  if (aNumber < 0 || aNumber >= indices->GetIndexCount())
    return uint32_t(zdSetMessage(9997, u"Index does not exist."));
  TzdBaseIndicesEngine* engine = stcTable->GetIndicesEngine();
  if (engine == nullptr) return uint32_t(zdSetMessage(12289, u"The table was opened without its indexes"));
  // A cursor standing on the index would be left on an engine that no
  // longer exists.
  TzdBaseIndexEngine* dropped = engine->biseGetIndex(aNumber);
  TzdPadlockGuard guard(stcTable->GetCursorsPadlock());
  bool inUse = false;
  stcTable->ForEachCursor([&](TzdServerTableCursorLink& aLink) {
    auto* other = dynamic_cast<TzdServerTableCursor*>(&aLink);
    if (other != nullptr && other != this && other->stcIndexEngine == dropped) inUse = true;
  });
  return inUse ? uint32_t(zdSetMessage(10253, u"The index is in use by another cursor.")) : 0;
}

uint32_t TzdServerTableCursor::DropIndexLevel(int32_t aNumber, TDroppedIndex& aUndo) {
  // The changes run in a level of their own, so that a failure rolls the
  // files back while this cursor still holds the table: memory is put back
  // before anyone else can see it.
  TzdServerTransContext* context = GetTransContext();
  uint32_t code = context->stcTransactionStart(false, false, false, true, false);
  if (code != 0) return code;
  try {
    code = sbcBeginContentLock(true, false);
    if (code == 0) {
      TzdServerRootTable* root = GetRootTable();
      RemoveIndexInMemory(aNumber, aUndo);
      stcTable->GetIndicesEngine()->RemoveIndex(ActiveTrans(), aNumber);
      // An indices descriptor needs an index: without any, the table has
      // neither descriptor nor engine until an index comes again.
      if (stcTable->GetTableDescriptor()->GetIndicesDescriptor()->GetIndexCount() == 0) RemoveIndicesInMemory(aUndo);
      // Deleting a large index's keys takes time: the caller may have
      // given up meanwhile.
      zdCheckTimeout();
      root->GetDictionary()->WriteToFile(*root->GetStreamEngine(), ActiveTrans(), kzdEngineVersion);
    }
  } catch (...) {
    code = asoConvertCurrentException();
  }
  if (code == 0) return context->stcTransactionCommit();
  context->stcTransactionRollback();
  UndoDropIndex(aNumber, aUndo);
  return code;
}

void TzdServerTableCursor::RemoveIndexInMemory(int32_t aNumber, TDroppedIndex& aUndo) {
  TzdServerDataDict* dictionary = GetRootTable()->GetDictionary();
  TzdMainIndicesDescriptor* indices = stcTable->GetTableDescriptor()->GetIndicesDescriptor();
  TzdIndexDescriptor* index = indices->GetIndexDescriptor(aNumber);
  aUndo.ReadOnly = dictionary->GetReadOnly();
  aUndo.OldDefault = indices->GetDefaultIndex();
  aUndo.Name = index->GetName();
  aUndo.FileNumber = index->GetFileNumber();
  aUndo.Dups = index->GetDups();
  aUndo.Desc = index->GetDesc();
  aUndo.KeyClass = &dynamic_cast<const TzdDictionaryItemClassInfo&>(index->GetKeyDescriptor()->GetClassInfo());
  aUndo.IndexClass = &dynamic_cast<const TzdIndexDescriptorClassInfo&>(index->GetClassInfo());
  {
    TzdWriter writer(aUndo.Body);
    index->SaveToWriter(writer, kzdEngineVersion);
    writer.FlushBuffer();
  }
  if (aUndo.ReadOnly) dictionary->ForceOffReadOnly();
  try {
    // Refused (an index a full-text index names), it stays: nothing to
    // put back.
    indices->RemoveIndex(aNumber);
  } catch (...) {
    if (aUndo.ReadOnly) dictionary->ForceOnReadOnly();
    throw;
  }
  aUndo.Removed = true;
  if (aUndo.ReadOnly) dictionary->ForceOnReadOnly();
}

void TzdServerTableCursor::RemoveIndicesInMemory(TDroppedIndex& aUndo) {
  TzdServerDataDict* dictionary = GetRootTable()->GetDictionary();
  TzdBaseTableDescriptor* table = stcTable->GetTableDescriptor();
  TzdMainIndicesDescriptor* indices = table->GetIndicesDescriptor();
  aUndo.IndicesClass = &dynamic_cast<const TzdSectionedItemClassInfo&>(indices->GetClassInfo());
  {
    TzdWriter writer(aUndo.IndicesBody);
    indices->SaveToWriter(writer, kzdEngineVersion);
    writer.FlushBuffer();
  }
  // The engine and the full-text engine's link to it go before the
  // descriptor the engine was made for.
  stcTable->sbtReplaceIndicesEngine(nullptr);
  dictionary->ForceOffReadOnly();
  try {
    table->RemoveIndicesDescriptor();
  } catch (...) {
    if (aUndo.ReadOnly) dictionary->ForceOnReadOnly();
    throw;
  }
  aUndo.IndicesRemoved = true;
  if (aUndo.ReadOnly) dictionary->ForceOnReadOnly();
}

void TzdServerTableCursor::UndoDropIndex(int32_t aNumber, TDroppedIndex& aUndo) {
  if (!aUndo.Removed) return;
  TzdServerDataDict* dictionary = GetRootTable()->GetDictionary();
  TzdBaseTableDescriptor* table = stcTable->GetTableDescriptor();
  dictionary->ForceOffReadOnly();
  try {
    if (aUndo.IndicesRemoved) {
      // Read back as stored, with its ID and engine name, still without
      // indexes.
      TzdMainIndicesDescriptor* restored = table->AddIndicesDescriptor(aUndo.IndicesClass);
      aUndo.IndicesBody.SetPosition(0);
      TzdReader reader(aUndo.IndicesBody);
      restored->LoadFromReader(reader);
      aUndo.IndicesRemoved = false;
    }
    TzdMainIndicesDescriptor* indices = table->GetIndicesDescriptor();
    TzdIndexDescriptor* index = indices->InsertIndexAt(aNumber, aUndo.Name, aUndo.FileNumber, aUndo.Dups, aUndo.Desc,
                                                       aUndo.KeyClass, aUndo.IndexClass);
    // Read back as stored, the ID with it (a copy would get a new one).
    aUndo.Body.SetPosition(0);
    TzdReader reader(aUndo.Body);
    index->LoadFromReader(reader);
    indices->SetDefaultIndex(aUndo.OldDefault);
  } catch (...) {
    if (aUndo.ReadOnly) dictionary->ForceOnReadOnly();
    throw;
  }
  if (aUndo.ReadOnly) dictionary->ForceOnReadOnly();
  aUndo.Removed = false;
  // An engine freed with the last index is opened again over the files as
  // they were rolled back.
  if (TzdBaseIndicesEngine* engine = stcTable->GetIndicesEngine())
    engine->RestoreIndex(aNumber);
  else
    stcTable->sbtReplaceIndicesEngine(TzdBaseIndicesEngine::CreateEngine(table, stcTable->GetBlockAccess(),
                                                                         stcTable->GetRecordEngine(), nullptr, false));
}

// ---------------------------------------------------------------------------
// The recover step

TzdRecordIteratorResult TzdServerTableCursor::stcRecoverRecord(void* aCookie, TzdRecordRef, const void* aRecord) {
  auto& context = *static_cast<TzdServerRecoverContext*>(aCookie);
  zdAssert(context.rcTransDepth == 1, u"zdsrTableCursor_Bulk");
  context.rcRecord = aRecord;
  TzdServerTableCursor& target = *context.rcTargetCursor;
  TzdServerTransContext* transContext = target.GetTransContext();
  uint32_t code = 0;
  bool intoFailed = false;
  try {
    code = transContext->stcTransactionStart(false, false, false, false, false);
    if (code == 0) {
      context.rcTransDepth = 2;
      code = RecoverInto(target, aRecord, context.rcBlobFields, true);
      if (code == 0) code = target.sbcRecordInsert(zdltNoLock, zdInsertOptionSet(ioValidate), target.sbcRecordBuffer);
      if (code != 0) {
        // The recovered table refused it: the record goes to the failed
        // table as it was read, with what of its BLOBs can be copied.
        context.rcTransDepth = 1;
        transContext->stcTransactionRollback();
        code = transContext->stcTransactionStart(false, false, false, false, false);
        if (code == 0) {
          context.rcTransDepth = 2;
          intoFailed = true;
          TzdServerTableCursor& failed = *context.rcFailedCursor;
          RecoverInto(failed, aRecord, context.rcBlobFields, false);
          code = failed.sbcRecordInsert(zdltNoLock, 0, failed.sbcRecordBuffer);
        }
      }
    }
  } catch (...) {
    code = target.asoConvertCurrentException();
  }
  context.rcErrorCode = code;
  if (context.rcTransDepth == 2) {
    context.rcTransDepth = 1;
    try {
      if (code != 0) {
        transContext->stcTransactionRollback();
      } else {
        context.rcErrorCode = transContext->stcTransactionCommit();
        if (context.rcErrorCode == 0) ++(intoFailed ? context.rcFailed : context.rcRecovered);
      }
    } catch (...) {
      context.rcErrorCode = target.asoConvertCurrentException();
    }
  }
  return context.rcErrorCode != 0 ? rirStop : rirContinue;
}

uint32_t TzdServerTableCursor::RecoverInto(TzdServerTableCursor& aInto, const void* aRecord,
                                           const std::vector<int32_t>* aBlobFields, bool aStopAtFailure) {
  TzdFieldsDescriptor* fields = aInto.stcTable->GetFieldsDescriptor();
  std::memcpy(aInto.sbcRecordBuffer, aRecord, size_t(fields->GetRecordLength()));
  if (aBlobFields == nullptr) return 0;
  uint32_t first = 0;
  for (int32_t field : *aBlobFields) {
    bool isNull = true;
    TzdBlobNumber blob = 0;
    fields->GetRecordField(field, aInto.sbcRecordBuffer, isNull, &blob);
    if (isNull) continue;
    TzdServerTransContext* context = aInto.GetTransContext();
    uint32_t code = context->stcTransactionStart(false, false, false, false, false);
    TzdBlobNumber copy = 0;
    if (code == 0) {
      try {
        code = RecoverBlob(aInto, field, blob, copy);
      } catch (...) {
        code = asoConvertCurrentException();
      }
      if (code == 0) {
        code = context->stcTransactionCommit();
      } else {
        context->stcTransactionRollback();
      }
    }
    if (code == 0) {
      fields->SetRecordField(field, aInto.sbcRecordBuffer, &copy);
      continue;
    }
    fields->SetRecordFieldNull(field, aInto.sbcRecordBuffer, true);
    if (first == 0) first = code;
    if (aStopAtFailure) break;
  }
  return first;
}

uint32_t TzdServerTableCursor::RecoverBlob(TzdServerTableCursor& aInto, int32_t aField, TzdBlobNumber aBlob,
                                           TzdBlobNumber& aCopy) {
  TzdBaseBlobEngine* source = stcTable->GetBlobEngine();
  if (source == nullptr || aInto.stcTable->GetBlobEngine() == nullptr)
    return uint32_t(zdSetMessage(12289, u"The table keeps no BLOBs"));
  uint32_t code = aInto.sbcBeginContentLock(true, false);
  if (code != 0) return code;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  // What a damaged table names as a link or a file may point anywhere:
  // only its own BLOBs are copied.
  std::u16string name;
  TzdBlobNumber linked = 0;
  if (source->IsBlobLink(ActiveTrans(), aBlob, name, linked) || source->IsFileBlob(ActiveTrans(), aBlob, name))
    return uint32_t(zdSetMessage(10502, u"A recovered BLOB must be the table's own"));
  return aInto.sbcBlobCopyPrim(this, aField, aBlob, aField, aCopy, 0xFFFFFFFF);
}
