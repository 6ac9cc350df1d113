// The table cursor's record operations: reading along the current index
// (or record order) through the range and both filters, and the writes
// with their record locks.
//
// What it keeps true:
// - A record is visible when its key lies inside the range, the active
//   key filter passes its key and the active record filter passes the
//   record; reads return only visible records, and a write with a lock
//   (insert) or one that keeps its lock (modify) refuses a record that
//   would not be.
// - Record locks are taken before the content lock; a lock an operation
//   took for itself goes when the operation ends, a lock the cursor held
//   already stays. A step onto a record another cursor locked leaves the
//   path on the crack before it (after it, backwards), so that the next
//   step meets the same record again.
// - A write that fails leaves the path where it found it. Inside a
//   transaction of its own the level's rollback undoes it; inside the
//   caller's transaction the write undoes what it did to the record, and
//   its keys with it. Only a failure whose damage it cannot undo (the
//   full-text index, the extenders, the BLOB handler after the change)
//   marks the caller's transaction corrupted, so that it must roll back.
// - A modify that takes the record out of the cursor's view leaves the
//   path on a deleted position where the record was: next and prior go on
//   from there.
#include <utility>

#include "engine/base/zdllException.h"
#include "engine/server/rules/zdsrRefIntegrityEngineBase.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/server/tables/zdsrBlobHandlerBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

namespace {

// The messages of an insert refused because the record would not be
// visible; a modify refuses with the same code and no message.
constexpr std::u16string_view kNotInConditionalIndex =
    u"Record does not match filter on conditional index. Record not inserted";
constexpr std::u16string_view kOutsideRange = u"Record outside current range. Record not inserted";
constexpr std::u16string_view kFilterRejects = u"Record does not match active filter. Record not inserted";
constexpr std::u16string_view kKeyFilterRejects = u"Record does not match active key filter. Record not inserted";

uint32_t NotVisible(std::u16string_view aMessage, bool aWithMessage) {
  if (!aWithMessage) return 10258;
  std::u16string text(kzdLockFailureMarker);
  text += u" ";
  text += aMessage;
  return uint32_t(zdSetMessage(10258, text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Visibility

bool TzdServerTableCursor::RecordFilterActive() const { return GetFilter() != nullptr && GetFilter()->GetActive(); }

bool TzdServerTableCursor::KeyFilterActive() const {
  return stcIndexEngine != nullptr && GetKeyFilter() != nullptr && GetKeyFilter()->GetActive();
}

bool TzdServerTableCursor::RecordFilterAccepts(const void* aRecord) {
  sbcBeginReadOrgOverride();
  struct TEnd {
    TzdServerTableCursor* Cursor;
    ~TEnd() { Cursor->sbcEndReadOrgOverride(); }
  } end{this};
  return GetFilter()->MatchesBuffer(aRecord);
}

bool TzdServerTableCursor::PathKeyAccepted() const {
  return stcIndexPath->KeyValid && GetKeyFilter()->MatchesBuffer(stcIndexPath->Key);
}

uint32_t TzdServerTableCursor::stcRecordRangeCheck(const void* aRecord, int& aSide) {
  aSide = 0;
  if (stcIndexEngine == nullptr) return 0;
  const uint32_t result = stcIndexEngine->GetKeyEngine()->BuildKey(aRecord, stcKeyBuffer, 0, false);
  if (result != 0) return result;
  aSide = stcKeyRangeCheck(stcKeyBuffer);
  return 0;
}

bool TzdServerTableCursor::stcRecordMatchesKeyFilter(const void* aRecord, int64_t aRefNr) {
  if (!KeyFilterActive()) return true;
  if (stcIndexEngine->GetKeyEngine()->BuildKey(aRecord, stcKeyBuffer, aRefNr, false) != 0) return false;
  return GetKeyFilter()->MatchesBuffer(stcKeyBuffer);
}

uint32_t TzdServerTableCursor::CheckVisible(const void* aData, int64_t aRefNr, bool aWithMessage) {
  int side = 0;
  const uint32_t result = stcRecordRangeCheck(aData, side);
  if (result == 1) return NotVisible(kNotInConditionalIndex, aWithMessage);
  if (result != 0) return result;
  if (side != 0) return NotVisible(kOutsideRange, aWithMessage);
  if (RecordFilterActive() && !RecordFilterAccepts(aData)) return NotVisible(kFilterRejects, aWithMessage);
  if (!stcRecordMatchesKeyFilter(aData, aRefNr)) return NotVisible(kKeyFilterRejects, aWithMessage);
  return 0;
}

// ---------------------------------------------------------------------------
// Record locks

uint32_t TzdServerTableCursor::LockRecord(int64_t aRefNr, bool aConditional, uint32_t aConflictCode,
                                          bool& aGrantedNew) {
  aGrantedNew = false;
  const TzdLockResult result =
      stcTable->GetLocks().GetRecordLock(ActiveTrans(), this, &GetLockFailureReason(), aConditional, aRefNr);
  if (!zdLockGranted(result)) return sbcLockFailureResult(aConflictCode);
  aGrantedNew = result == lrGrantedNew;
  return 0;
}

void TzdServerTableCursor::UnlockRecord(int64_t aRefNr, TzdBaseTransaction* aTrans) {
  stcTable->GetLocks().ReleaseRecordLock(this, aTrans, aRefNr);
}

uint32_t TzdServerTableCursor::sbcRecordIsLocked(TzdLockType, TzdLockPresent& aLockPresent) {
  aLockPresent = lpNotAtAll;
  const uint32_t result = stcIndexPath->CheckCurrentState();
  if (result == 0) aLockPresent = stcTable->GetLocks().IsRecordLocked(this, stcIndexPath->RefNr);
  return result;
}

uint32_t TzdServerTableCursor::sbcRecordLockRelease(bool aAllLocks) {
  if (aAllLocks) {
    stcTable->GetLocks().ClearRecordLocks(this);
    return 0;
  }
  const uint32_t result = stcIndexPath->CheckCurrentState();
  if (result == 0) UnlockRecord(stcIndexPath->RefNr, nullptr);
  return result;
}

// ---------------------------------------------------------------------------
// Referential integrity and the extenders

uint32_t TzdServerTableCursor::NotifyExtenders(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) {
  if (stcRefIntEngine) {
    // The engine's own cursors arm no deadline of their own: the write's
    // deadline covers them.
    zdEnterTimeoutScope();
    uint32_t result = 0;
    try {
      result = stcRefIntEngine->Notify(aAction, aBefore, aArgs);
    } catch (...) {
      result = asoConvertCurrentException();
    }
    zdLeaveTimeoutScope();
    if (result != 0) return result;
  }
  return TzdServerBaseCursor::NotifyExtenders(aAction, aBefore, aArgs);
}

// ---------------------------------------------------------------------------
// Reading

uint32_t TzdServerTableCursor::sbcRecordGet(TzdLockType aLockType, void* aData) {
  if (GetIsWriteOnly()) return 8709;
  // The lock goes on the record the position names now; the check under
  // the content lock tells whether that is still the record there.
  const int64_t locked = aLockType != zdltNoLock ? stcIndexPath->RefNr : 0;
  bool lockedNew = false;
  if (aLockType != zdltNoLock) {
    uint32_t result = stcIndexPath->CheckCurrentState();
    if (result == 0) result = LockRecord(locked, false, 10241, lockedNew);
    if (result != 0) return result;
  }
  uint32_t result = 0;
  try {
    TContentRead read(*this);
    result = read.Result() != 0 ? read.Result() : ReadCurrent(aLockType, aData, locked);
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result != 0 && lockedNew) UnlockRecord(locked, nullptr);
  return result;
}

uint32_t TzdServerTableCursor::CheckCurrentRecord(int64_t aLocked) {
  if (stcIndexEngine != nullptr) stcIndexEngine->ValidateIndexPath(ActiveTrans(), stcIndexPath.get());
  const uint32_t result = stcIndexPath->CheckCurrentState();
  if (result != 0) return result;
  // The key the cursor stood on now names another record (its own was
  // deleted, and its slot may hold a third one): the lock taken before the
  // content lock protects a record that is no longer the current one.
  if (aLocked != 0 && stcIndexPath->RefNr != aLocked) return uint32_t(zdSetMessage(10259, u""));
  if (KeyFilterActive() && !PathKeyAccepted()) return 8709;
  return 0;
}

uint32_t TzdServerTableCursor::ReadCurrent(TzdLockType aLockType, void* aData, int64_t aLocked) {
  uint32_t result = CheckCurrentRecord(aLocked);
  if (result != 0) return result;
  const int64_t refNr = stcIndexPath->RefNr;
  const bool filtered = RecordFilterActive();
  void* buffer = aData == nullptr && filtered ? sbcRecordBuffer : aData;
  if (buffer != nullptr) {
    stcTable->GetRecordEngine()->ReadRecord(ActiveTrans(), refNr, buffer);
    if (filtered && !RecordFilterAccepts(buffer)) return 8709;
  }
  const TzdLockType lockType = aLockType;
  return NotifyExtenders(eaRecordGet, false,
                         {TzdNotifyArg(static_cast<const void*>(&lockType)), TzdNotifyArg(static_cast<const void*>(buffer)),
                          TzdNotifyArg(static_cast<const void*>(&refNr))});
}

uint32_t TzdServerTableCursor::StepVisible(TzdLockType aLockType, void* aData, bool aForward) {
  const uint32_t endCode = aForward ? 8706 : 8705;
  if (GetIsWriteOnly() || (aForward ? stcIndexPath->IsEof() : stcIndexPath->IsBof())) return endCode;
  uint32_t result = 0;
  try {
    TContentRead read(*this);
    if (read.Result() != 0) return read.Result();
    result = EnterRange(aForward);
    const bool bounded = (aForward ? stcRangeEnd : stcRangeStart).riValid;
    void* buffer = aData == nullptr && (RecordFilterActive() || bounded) ? sbcRecordBuffer : aData;
    if (result == 0) result = StepFiltered(aForward, buffer);
    if (result == 0 && aLockType != zdltNoLock) {
      bool lockedNew = false;
      result = LockRecord(stcIndexPath->RefNr, false, 10241, lockedNew);
      // The same record comes again on the next step.
      if (result != 0) aForward ? stcIndexPath->SetToCrackBefore() : stcIndexPath->SetToCrackAfter();
    }
    if (result == 0) {
      const TzdLockType lockType = aLockType;
      const int64_t refNr = stcIndexPath->RefNr;
      result = NotifyExtenders(eaRecordGet, false,
                               {TzdNotifyArg(static_cast<const void*>(&lockType)),
                                TzdNotifyArg(static_cast<const void*>(buffer)),
                                TzdNotifyArg(static_cast<const void*>(&refNr))});
    }
  } catch (...) {
    result = asoConvertCurrentException();
  }
  return result;
}

uint32_t TzdServerTableCursor::EnterRange(bool aForward) {
  const TzdRangeInfo& bound = aForward ? stcRangeStart : stcRangeEnd;
  if (stcIndexEngine == nullptr || !bound.riValid || !(aForward ? stcIndexPath->IsBof() : stcIndexPath->IsEof()))
    return 0;
  const TzdSearchKeyAction action = aForward ? (bound.riExclusive ? skaGreater : skaGreaterEqual)
                                             : (bound.riExclusive ? skaSmaller : skaSmallerEqual);
  const bool found = stcIndexEngine->FindKey(ActiveTrans(), bound.riKey, bound.riFieldCount, bound.riPartitial, 0,
                                             stcIndexPath.get(), action, GetKeyFilter());
  if (!found || (aForward ? stcIndexPath->IsEof() : stcIndexPath->IsBof())) {
    aForward ? stcIndexPath->SetToEof() : stcIndexPath->SetToBof();
    return aForward ? 8706 : 8705;
  }
  aForward ? stcIndexPath->SetToCrackBefore() : stcIndexPath->SetToCrackAfter();
  return 0;
}

uint32_t TzdServerTableCursor::StepFiltered(bool aForward, void* aBuffer) {
  const bool filtered = RecordFilterActive();
  if (filtered) sbcFilterBeginTimeout();
  for (;;) {
    uint32_t result = StepPath(aForward, aBuffer);
    if (result != 0 || !filtered || RecordFilterAccepts(aBuffer)) return result;
    if (sbcFilterCheckTimeout(result)) return result;
  }
}

uint32_t TzdServerTableCursor::StepPath(bool aForward, void* aBuffer) {
  const uint32_t endCode = aForward ? 8706 : 8705;
  uint32_t result = 0;
  if (stcIndexEngine == nullptr) {
    result = StepRecordOrder(aForward, aBuffer);
  } else {
    TzdBaseTransaction* trans = ActiveTrans();
    const bool found = aForward ? stcIndexEngine->NextKey(trans, stcIndexPath.get(), GetKeyFilter())
                                : stcIndexEngine->PrevKey(trans, stcIndexPath.get(), GetKeyFilter());
    if (!found) {
      result = endCode;
    } else {
      zdAssert(stcIndexPath->KeyValid, u"zdsrTableCursor_Records");
      const int side = stcKeyRangeCheck(stcIndexPath->Key);
      if (aForward ? side > 0 : side < 0) result = endCode;
      if (result == 0 && aBuffer != nullptr)
        stcTable->GetRecordEngine()->ReadRecord(trans, stcIndexPath->RefNr, aBuffer);
    }
  }
  if (result == endCode) aForward ? stcIndexPath->SetToEof() : stcIndexPath->SetToBof();
  return result;
}

uint32_t TzdServerTableCursor::StepRecordOrder(bool aForward, void* aBuffer) {
  TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
  TzdBaseTransaction* trans = ActiveTrans();
  TzdRecordRef from = stcIndexPath->RefNr;
  // A crack on the stepping side of a record (after a refused lock, or a
  // deleted record) is entered from its neighbour: the record comes next
  // when it is still there, else the one after it.
  const bool onNearCrack = stcIndexPath->Position == (aForward ? ippOnCrackBefore : ippOnCrackAfter);
  if (onNearCrack && from != 0) {
    TzdRecordRef neighbour = 0;
    aForward ? records->ReadPrevRecord(trans, from, neighbour, nullptr)
             : records->ReadNextRecord(trans, from, neighbour, nullptr);
    from = neighbour;
  }
  TzdRecordRef refNr = 0;
  aForward ? records->ReadNextRecord(trans, from, refNr, aBuffer) : records->ReadPrevRecord(trans, from, refNr, aBuffer);
  if (refNr == 0) return aForward ? 8706 : 8705;
  stcIndexPath->RefNr = refNr;
  stcIndexPath->Position = ippOnKey;
  stcIndexPath->Deleted = false;
  return 0;
}

// ---------------------------------------------------------------------------
// Shared by the writes

TzdIndexPathPtr TzdServerTableCursor::SavePath() {
  if (!stcSparePath) return TzdIndexPathPtr(stcIndexPath->Duplicate());
  TzdIndexPathPtr saved = std::move(stcSparePath);
  saved->Assign(stcIndexPath.get());
  return saved;
}

void TzdServerTableCursor::KeepSpare(TzdIndexPathPtr& aSaved) {
  // Only a copy of the path the cursor still has: a write that changed the
  // index (or left the table) leaves a copy of another one.
  if (aSaved && !stcSparePath && stcIndexPath && aSaved->GetIndexEngine() == stcIndexPath->GetIndexEngine() &&
      &aSaved->GetClassInfo() == &stcIndexPath->GetClassInfo())
    stcSparePath = std::move(aSaved);
}

void TzdServerTableCursor::RestorePath(TzdIndexPathPtr& aSaved) {
  if (aSaved) stcIndexPath->Assign(aSaved.get());
}

void TzdServerTableCursor::MarkCorrupted() {
  if (TzdServerTransaction* trans = ActiveTrans()) trans->MarkCorrupted();
}

uint32_t TzdServerTableCursor::ReadStoredCurrent(int64_t aRefNr) {
  const uint32_t result = CheckCurrentRecord(aRefNr);
  if (result != 0) return result;
  stcTable->GetRecordEngine()->ReadRecord(ActiveTrans(), aRefNr, sbcRecordBuffer);
  if (RecordFilterActive() && !RecordFilterAccepts(sbcRecordBuffer)) return 8709;
  return 0;
}
