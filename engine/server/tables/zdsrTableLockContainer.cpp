/*
 * Decides under one gate whether a cursor may have a read, write or record lock on a table, and
 * lets the requester wait when it may not. The three Get calls pack their arguments into a
 * TRequest for Request, which loops over Evaluate; the evaluators enter a grant into the lock
 * lists themselves. A refused request that may wait joins a queue and sleeps outside the gate on
 * its own event. The release and clear calls change the same lists and signal the head of that
 * queue, so a signal is a hint to evaluate again and not a grant.
 */
#include "engine/server/tables/zdsrTableLockContainer.h"

#include <algorithm>
#include <functional>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllList.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrTableLockContainer";
// The arrays grow by this many entries at a time.
constexpr size_t kGrowBy = 64;

const char16_t* RequestText(TzdLockRequestType aType) {
  switch (aType) {
    case lrtRecordLock:
      return u"record lock";
    case lrtReadLock:
      return u"read lock";
    case lrtWriteLock:
      return u"write lock";
  }
  return u"lock";
}

// Single and multiple conflicts share one wording here; Request picks the singular or plural
// sentence around it. The two grants and lrConflictUnknown have no case and read as unknown.
const char16_t* ConflictText(TzdLockResult aResult) {
  switch (aResult) {
    case lrConflictCursorWriteLock:
      return u"write lock";
    case lrConflictCursorReadLockSingle:
    case lrConflictCursorReadLockMultiple:
      return u"read lock";
    case lrConflictCursorRecordLockSingle:
    case lrConflictCursorRecordLockMultiple:
      return u"record lock";
    case lrConflictTransaction:
      return u"transaction";
    default:
      return u"unknown";
  }
}

template <class T>
void InsertAt(std::vector<T>& aList, size_t aAt, const T& aEntry) {
  // Adds room for 64 more entries once the array is full, so a list of 64 in 64 places is moved to
  // room for 128. The move would invalidate a reference into the list itself, so aEntry must live
  // outside it, as the callers' temporaries do.
  if (aList.size() == aList.capacity()) aList.reserve(aList.size() + kGrowBy);
  aList.insert(aList.begin() + static_cast<std::ptrdiff_t>(aAt), aEntry);
}

}  // namespace

std::u16string zdLockRequestTypeName(TzdLockRequestType aType) {
  // Indexed by the enumeration's value, so the names must stand in the order of
  // TzdLockRequestType, and a new member needs its name at the same place.
  static const char16_t* const kNames[] = {u"lrtRecordLock", u"lrtReadLock", u"lrtWriteLock"};
  return kNames[aType];
}

std::u16string zdLockResultName(TzdLockResult aResult) {
  // Indexed in the same way by TzdLockResult: lrConflictTransaction has the value 8 and picks the
  // ninth name.
  static const char16_t* const kNames[] = {
      u"lrGrantedNew",
      u"lrGrantedExisting",
      u"lrConflictUnknown",
      u"lrConflictCursorWriteLock",
      u"lrConflictCursorReadLockSingle",
      u"lrConflictCursorReadLockMultiple",
      u"lrConflictCursorRecordLockSingle",
      u"lrConflictCursorRecordLockMultiple",
      u"lrConflictTransaction",
  };
  return kNames[aResult];
}

void zdDescribeLockConflict(TzdLockFailureReason& aReason, const std::u16string& aLine,
                            TzdAbstractSession* aRequester, TzdAbstractSession* aOther, bool aSeveral) {
  // Lines are added to what aReason already holds, so a caller that reuses a reason clears it
  // first, as Request does.
  aReason.Add(aLine);
  aReason.Add(u"");
  if (aOther == nullptr) {
    aReason.Add(u"The conflict occurred with an unknown session." + zdCustomInfoTag(u"LockError.UnknownSession", u"1"));
  } else if (aOther == aRequester) {
    aReason.Add(zdCustomInfoTag(u"LockError.SameSession", u"1"));
    aReason.SetSameSession(true);
  } else {
    aReason.Add(aSeveral ? u"One of the conflicting Sessions is:" : u"The conflict occurred with the following session:");
    aOther->GetUserInfo(aReason);
  }
}

TzdAbstractSession* zdCursorSession(TzdAbstractCursor* aCursor) {
  // A null result stands for an unknown session. NoteHolder and BoundElsewhere test for it before
  // they compare, so two cursors without a session are not taken for one and the same session.
  TzdAbstractDatabase* database = aCursor != nullptr ? aCursor->GetDatabase() : nullptr;
  return database != nullptr ? database->GetSession() : nullptr;
}

// ---------------------------------------------------------------------------
// TzdWaitingLockRequest

TzdWaitingLockRequest::TzdWaitingLockRequest(TzdTableLockContainer* aContainer, TzdLockRequestType aType)
    : wlrContainer(aContainer), wlrType(aType) {
  // Links itself into the queue, so the creator must hold the gate. Request creates it in the same
  // hold in which the evaluation failed, and no release can slip in between the two.
  wlrContainer->Enqueue(this);
}

// Unlinks itself from wherever it stands in the queue, which changes its neighbours' links and so
// needs the gate as well.
TzdWaitingLockRequest::~TzdWaitingLockRequest() { wlrContainer->Dequeue(this); }

// ---------------------------------------------------------------------------
// TzdTableLockContainer

TzdTableLockContainer::TzdTableLockContainer()
    : tlcGate(zdCreate<TzdPadlock>(false, kzdsrLockRankLockContainer)) {}

// A waiting request keeps a plain pointer to its container and unlinks itself through it when
// freed, so the queue must be empty before the container goes.
TzdTableLockContainer::~TzdTableLockContainer() { zdAssert(tlcWaitingHead == nullptr, kUnit); }

void TzdTableLockContainer::Enqueue(TzdWaitingLockRequest* aRequest) {
  zdListAppend<&TzdWaitingLockRequest::wlrNext, &TzdWaitingLockRequest::wlrPrev>(tlcWaitingHead, tlcWaitingTail,
                                                                                 aRequest);
}

void TzdTableLockContainer::Dequeue(TzdWaitingLockRequest* aRequest) {
  zdListUnlink<&TzdWaitingLockRequest::wlrNext, &TzdWaitingLockRequest::wlrPrev>(tlcWaitingHead, tlcWaitingTail,
                                                                                 aRequest);
}

// The caller holds the gate. Only the head is woken; those behind it depend on Request passing the
// signal on. With an empty queue nothing is remembered, and nothing needs to be, because a later
// request evaluates the lists before it waits.
void TzdTableLockContainer::SignalFirst() {
  if (tlcWaitingHead != nullptr) tlcWaitingHead->wlrEvent.SignalEvent();
}

TzdLockResult TzdTableLockContainer::GetRecordLock(TzdBaseTransaction* aTrans, TzdAbstractCursor* aCursor,
                                                   TzdLockFailureReason* aReason, bool aConditional,
                                                   TzdRecordRef aRefNr) {
  // The session is looked up once, before the gate is taken, and is what later tells a conflict
  // with the requester's own session from one with another.
  return Request({lrtRecordLock, aTrans, aCursor, zdCursorSession(aCursor), aRefNr}, aReason, aConditional);
}

TzdLockResult TzdTableLockContainer::GetReadLock(TzdBaseTransaction* aTrans, TzdAbstractCursor* aCursor,
                                                 TzdLockFailureReason* aReason, bool aConditional) {
  // The record reference 0 is a filler here and in GetWriteLock, as the evaluators of the table
  // locks do not look at it.
  return Request({lrtReadLock, aTrans, aCursor, zdCursorSession(aCursor), 0}, aReason, aConditional);
}

TzdLockResult TzdTableLockContainer::GetWriteLock(TzdBaseTransaction* aTrans, TzdAbstractCursor* aCursor,
                                                  TzdLockFailureReason* aReason, bool aConditional) {
  return Request({lrtWriteLock, aTrans, aCursor, zdCursorSession(aCursor), 0}, aReason, aConditional);
}

TzdLockResult TzdTableLockContainer::Request(const TRequest& aRequest, TzdLockFailureReason* aReason,
                                             bool aConditional) {
  // Made only when the request first has to wait and kept over the later rounds, so a woken
  // request that is still blocked keeps its place in the queue.
  std::unique_ptr<TzdWaitingLockRequest, TzdFreeDeleter> own;
  bool conditional = aConditional;
  for (;;) {
    {
      // The gate makes evaluating and joining or leaving the queue one step. It is given up at the
      // end of this block, before the wait, since no holder could release its lock otherwise.
      TzdPadlockGuard gate(tlcGate.get());
      TConflict conflict;
      // The queue plays no part in the evaluation, so a newly arrived request can be granted ahead
      // of those already waiting.
      const TzdLockResult result = Evaluate(aRequest, conflict);
      const bool granted = zdLockGranted(result);
      // Waiting for oneself cannot help.
      if (!granted && conflict.SameSession) conditional = true;
      if (granted || conditional) {
        if (own) {
          // Leaves the queue first, so that SignalFirst reaches the next request instead of this
          // one.
          own.reset();
          // What was let go may serve the next one too.
          if (granted) SignalFirst();
        }
        if (!granted && aReason != nullptr) {
          aReason->Clear();
          // Chooses the plural wording. A read lock refused because of two record locks gives "The
          // requested content read lock could not be granted due to multiple record lock
          // conflicts."
          const bool multiple = result == lrConflictCursorReadLockMultiple || result == lrConflictCursorRecordLockMultiple;
          const std::u16string line =
              zdFormat(u"The requested content %s could not be granted due to ", {RequestText(aRequest.Type)}) +
              zdFormat(multiple ? u"multiple %s conflicts." : u"a %s conflict.", {ConflictText(result)}) +
              zdCustomInfoTag(u"LockError.Type", u"content") +
              zdCustomInfoTag(u"LockError.Request", zdLockRequestTypeName(aRequest.Type)) +
              zdCustomInfoTag(u"LockError.Result", zdLockResultName(result));
          zdDescribeLockConflict(*aReason, line, aRequest.Session,
                                 conflict.SameSession ? aRequest.Session : conflict.Other, false);
        }
        return result;
      }
      if (!own) {
        own.reset(zdCreate<TzdWaitingLockRequest>(this, aRequest.Type));
      } else if (own->wlrNext != nullptr) {
        // Woken but still blocked: the signal may serve the one behind.
        own->wlrNext->wlrEvent.SignalEvent();
      }
    }
    // A wait that ends without the signal leaves one last look.
    if (!zdWaitForLockEvent(own->wlrEvent)) conditional = true;
  }
}

// Needs the gate. Since a grant is entered at once, a request must not be evaluated again after it
// succeeded: a read or write lock would be counted twice.
TzdLockResult TzdTableLockContainer::Evaluate(const TRequest& aRequest, TConflict& aConflict) {
  switch (aRequest.Type) {
    case lrtRecordLock:
      return EvaluateRecordLock(aRequest, aConflict);
    case lrtReadLock:
      return EvaluateReadLock(aRequest, aConflict);
    case lrtWriteLock:
      return EvaluateWriteLock(aRequest, aConflict);
  }
  return lrConflictUnknown;
}

bool TzdTableLockContainer::BoundElsewhere(const TRequest& aRequest, TConflict& aConflict) const {
  // Work outside a transaction comes with a null Trans, which differs from a bound one and is
  // therefore refused too. An owner without a session leaves Other null, which is later described
  // as an unknown session.
  if (tlcTrans == nullptr || tlcTrans == aRequest.Trans) return false;
  TzdAbstractSession* other = static_cast<TzdAbstractSession*>(tlcTrans->GetOwningSession());
  aConflict.SameSession = other != nullptr && other == aRequest.Session;
  aConflict.Other = other;
  return true;
}

void TzdTableLockContainer::NoteHolder(const TRequest& aRequest, TzdAbstractCursor* aHolder,
                                       TConflict& aConflict) const {
  TzdAbstractSession* session = zdCursorSession(aHolder);
  // One holder from the requester's session is enough to rule out waiting, even among strangers.
  // With holders of sessions A and B and a request from B, Other becomes A but SameSession is
  // true, and Request reports the requester's own session.
  if (session != nullptr && session == aRequest.Session) aConflict.SameSession = true;
  if (aConflict.Other == nullptr) aConflict.Other = session;
}

TzdLockResult TzdTableLockContainer::EvaluateRecordLock(const TRequest& aRequest, TConflict& aConflict) {
  // The cursor's own write lock is no obstacle; the record is then entered in the list beside it.
  if (tlcWriteLockPresent > 0 && tlcWriteLockCursor != aRequest.Cursor) {
    NoteHolder(aRequest, tlcWriteLockCursor, aConflict);
    return lrConflictCursorWriteLock;
  }
  // A table read lock keeps every record as it is, the reader's own too.
  if (!tlcReadLockList.empty()) {
    for (const TzdCursorLock& entry : tlcReadLockList) NoteHolder(aRequest, entry.clCursor, aConflict);
    return tlcReadLockList.size() == 1 ? lrConflictCursorReadLockSingle : lrConflictCursorReadLockMultiple;
  }
  const size_t at = RecordLockAt(aRequest.RefNr);
  if (at < tlcRecordLockList.size() && tlcRecordLockList[at].rlRefNr == aRequest.RefNr) {
    // Record locks are not counted. Asking twice leaves one entry, and a single ReleaseRecordLock
    // frees it.
    if (tlcRecordLockList[at].rlCursor == aRequest.Cursor) return lrGrantedExisting;
    NoteHolder(aRequest, tlcRecordLockList[at].rlCursor, aConflict);
    return lrConflictCursorRecordLockSingle;
  }
  if (BoundElsewhere(aRequest, aConflict)) return lrConflictTransaction;
  // The position found above still holds, as the gate was kept and the list has not changed since.
  // Inserting there keeps the list sorted for RecordLockAt.
  InsertAt(tlcRecordLockList, at, TzdRecordLock{aRequest.Cursor, aRequest.RefNr});
  return lrGrantedNew;
}

TzdLockResult TzdTableLockContainer::EvaluateReadLock(const TRequest& aRequest, TConflict& aConflict) {
  if (BoundElsewhere(aRequest, aConflict)) return lrConflictTransaction;
  if (!tlcRecordLockList.empty()) {
    // The requester's own record locks count as conflicts too. With a known session they set
    // SameSession, so the request is refused at once instead of waiting for itself.
    for (const TzdRecordLock& entry : tlcRecordLockList) NoteHolder(aRequest, entry.rlCursor, aConflict);
    // Entries are counted and not cursors: two records locked by one cursor already give the
    // multiple result.
    return tlcRecordLockList.size() == 1 ? lrConflictCursorRecordLockSingle : lrConflictCursorRecordLockMultiple;
  }
  if (tlcWriteLockPresent > 0 && tlcWriteLockCursor != aRequest.Cursor) {
    NoteHolder(aRequest, tlcWriteLockCursor, aConflict);
    return lrConflictCursorWriteLock;
  }
  const size_t at = ReadLockAt(aRequest.Cursor);
  if (at < tlcReadLockList.size() && tlcReadLockList[at].clCursor == aRequest.Cursor) {
    // Each repeated grant needs its own ReleaseReadLock; after three grants the third release
    // removes the entry.
    ++tlcReadLockList[at].clCount;
    return lrGrantedExisting;
  }
  InsertAt(tlcReadLockList, at, TzdCursorLock{aRequest.Cursor, 1});
  return lrGrantedNew;
}

TzdLockResult TzdTableLockContainer::EvaluateWriteLock(const TRequest& aRequest, TConflict& aConflict) {
  if (BoundElsewhere(aRequest, aConflict)) return lrConflictTransaction;
  if (tlcWriteLockPresent > 0) {
    if (tlcWriteLockCursor == aRequest.Cursor) {
      ++tlcWriteLockPresent;
      return lrGrantedExisting;
    }
    NoteHolder(aRequest, tlcWriteLockCursor, aConflict);
    return lrConflictCursorWriteLock;
  }
  int32_t readers = 0;
  for (const TzdCursorLock& entry : tlcReadLockList) {
    // The cursor's own read lock is passed over, so a sole reader can move up to the write lock.
    // It keeps its read entry, which has to be released separately.
    if (entry.clCursor == aRequest.Cursor) continue;
    NoteHolder(aRequest, entry.clCursor, aConflict);
    ++readers;
  }
  if (readers > 0) return readers == 1 ? lrConflictCursorReadLockSingle : lrConflictCursorReadLockMultiple;
  int32_t records = 0;
  // Runs from the highest reference down, so Other names the session found nearest the end. If the
  // requester holds records 4 and 9 and another cursor holds 7, records ends at 1 and the result
  // is the single conflict.
  for (auto it = tlcRecordLockList.rbegin(); it != tlcRecordLockList.rend(); ++it) {
    if (it->rlCursor == aRequest.Cursor) continue;
    NoteHolder(aRequest, it->rlCursor, aConflict);
    ++records;
  }
  if (records > 0) return records == 1 ? lrConflictCursorRecordLockSingle : lrConflictCursorRecordLockMultiple;
  tlcWriteLockCursor = aRequest.Cursor;
  tlcWriteLockPresent = 1;
  return lrGrantedNew;
}

size_t TzdTableLockContainer::ReadLockAt(TzdAbstractCursor* aCursor) const {
  const auto it = std::lower_bound(tlcReadLockList.begin(), tlcReadLockList.end(), aCursor,
                                   [](const TzdCursorLock& aEntry, TzdAbstractCursor* aKey) {
                                     // std::less gives a total order even for pointers to
                                     // unrelated objects, which the plain operator does not
                                     // promise and the halving needs.
                                     return std::less<TzdAbstractCursor*>()(aEntry.clCursor, aKey);
                                   });
  return static_cast<size_t>(it - tlcReadLockList.begin());
}

size_t TzdTableLockContainer::RecordLockAt(TzdRecordRef aRefNr) const {
  const auto it = std::lower_bound(
      tlcRecordLockList.begin(), tlcRecordLockList.end(), aRefNr,
      [](const TzdRecordLock& aEntry, TzdRecordRef aKey) { return aEntry.rlRefNr < aKey; });
  // With references 4, 7 and 9 the key 7 gives 1, 8 gives 2 and 12 gives 3. That last one equals
  // the size, so callers check the bound before they look at the entry.
  return static_cast<size_t>(it - tlcRecordLockList.begin());
}

bool TzdTableLockContainer::HasReadLock(TzdAbstractCursor* aCursor) const {
  const size_t at = ReadLockAt(aCursor);
  return at < tlcReadLockList.size() && tlcReadLockList[at].clCursor == aCursor;
}

bool TzdTableLockContainer::EraseReadLock(TzdAbstractCursor* aCursor) {
  if (!HasReadLock(aCursor)) return false;
  tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<std::ptrdiff_t>(ReadLockAt(aCursor)));
  return true;
}

bool TzdTableLockContainer::ReleaseRecordLock(TzdAbstractCursor* aCursor, TzdBaseTransaction* aTrans,
                                              TzdRecordRef aRefNr) {
  // The level's state is read before the gate (the buffer manager's
  // padlock is no leaf lock): a corrupted or deadlocked level reserves
  // nothing, it is going to be rolled back.
  const bool bind = aTrans != nullptr && aTrans->CheckState() == 0;
  TzdPadlockGuard gate(tlcGate.get());
  const size_t at = RecordLockAt(aRefNr);
  if (at >= tlcRecordLockList.size() || tlcRecordLockList[at].rlRefNr != aRefNr ||
      tlcRecordLockList[at].rlCursor != aCursor) {
    return false;
  }
  tlcRecordLockList.erase(tlcRecordLockList.begin() + static_cast<std::ptrdiff_t>(at));
  // Bound before the signal and in the same hold of the gate, so the request that wakes up already
  // meets the transaction. A container that is bound keeps the transaction it has.
  if (bind && tlcTrans == nullptr) tlcTrans = aTrans;
  SignalFirst();
  return true;
}

bool TzdTableLockContainer::ReleaseReadLock(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  const size_t at = ReadLockAt(aCursor);
  if (at >= tlcReadLockList.size() || tlcReadLockList[at].clCursor != aCursor) return false;
  // Only the last count changes what others may get. From a count of 2 the first release leaves 1
  // and wakes nobody.
  if (--tlcReadLockList[at].clCount == 0) {
    tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<std::ptrdiff_t>(at));
    SignalFirst();
  }
  return true;
}

bool TzdTableLockContainer::ReleaseWriteLock(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  if (tlcWriteLockPresent == 0 || tlcWriteLockCursor != aCursor) return false;
  if (--tlcWriteLockPresent == 0) {
    tlcWriteLockCursor = nullptr;
    SignalFirst();
  }
  return true;
}

TzdLockPresent TzdTableLockContainer::IsRecordLocked(TzdAbstractCursor* aCursor, TzdRecordRef aRefNr) {
  TzdPadlockGuard gate(tlcGate.get());
  const size_t at = RecordLockAt(aRefNr);
  if (at >= tlcRecordLockList.size() || tlcRecordLockList[at].rlRefNr != aRefNr) return lpNotAtAll;
  return tlcRecordLockList[at].rlCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

TzdLockPresent TzdTableLockContainer::IsReadLocked(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  // The cursor's own lock is looked up first, so with several readers each of them gets lpYesByUs
  // while a cursor that does not read gets lpYesByAnother.
  if (HasReadLock(aCursor)) return lpYesByUs;
  return tlcReadLockList.empty() ? lpNotAtAll : lpYesByAnother;
}

TzdLockPresent TzdTableLockContainer::IsWriteLocked(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  if (tlcWriteLockPresent == 0) return lpNotAtAll;
  return tlcWriteLockCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

void TzdTableLockContainer::ClearCursorLocks(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  bool removed = EraseReadLock(aCursor);
  if (tlcWriteLockPresent > 0 && tlcWriteLockCursor == aCursor) {
    tlcWriteLockPresent = 0;
    tlcWriteLockCursor = nullptr;
    removed = true;
  }
  // One signal covers both locks, because a request that is granted after waiting signals the next
  // one itself.
  if (removed) SignalFirst();
}

void TzdTableLockContainer::ClearRecordLocks(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  const size_t before = tlcRecordLockList.size();
  // The list is sorted by reference and not by cursor, so each entry is tested. The remaining ones
  // keep their order, on which the halving depends.
  std::erase_if(tlcRecordLockList, [&](const TzdRecordLock& aEntry) { return aEntry.rlCursor == aCursor; });
  if (tlcRecordLockList.size() != before) SignalFirst();
}

void TzdTableLockContainer::ClearAllLocks(TzdAbstractCursor* aCursor) {
  TzdPadlockGuard gate(tlcGate.get());
  // The outer hold of the gate makes both steps one for other threads; each of the two calls takes
  // the gate again on this same thread.
  ClearCursorLocks(aCursor);
  ClearRecordLocks(aCursor);
}

void TzdTableLockContainer::EndTransaction(TzdBaseTransaction* aTrans) {
  TzdPadlockGuard gate(tlcGate.get());
  // A null aTrans is turned away first, as it would match the tlcTrans of an unbound container and
  // cause a pointless signal.
  if (aTrans == nullptr || tlcTrans != aTrans) return;
  tlcTrans = nullptr;
  SignalFirst();
}

TzdBaseTransaction* TzdTableLockContainer::GetTransaction() {
  TzdPadlockGuard gate(tlcGate.get());
  return tlcTrans;
}

int32_t TzdTableLockContainer::GetWaitingCount() {
  TzdPadlockGuard gate(tlcGate.get());
  int32_t count = 0;
  for (TzdWaitingLockRequest* r = tlcWaitingHead; r != nullptr; r = r->wlrNext) ++count;
  return count;
}
