// The table lock container: the cursor-level locks of one table (root or
// child). A cursor may hold the table's read lock (counted per cursor), its
// write lock (one cursor, counted) and record locks (one cursor per record
// reference); requests that must wait queue first in first out, and the
// container is bound to at most one transaction at a time.
//
// What it keeps true, all under its gate:
// - The read locks are sorted by cursor and the record locks by record
//   reference, each key once, so both are found by halving; the arrays grow
//   by 64 entries and shrink only in their used count.
// - A record lock and a table read lock never stand side by side (not even
//   of one cursor), nor a write lock of one cursor and any lock of
//   another.
// - Once a record changed inside a transaction has its lock released
//   (ReleaseRecordLock with the transaction), the container is bound to
//   that transaction: every other transaction (and work outside any) is
//   refused read, write and record locks until EndTransaction.
// - Every change that removes something signals the first waiting request;
//   a woken request that still cannot proceed passes the signal to the one
//   behind it, so a release is never lost on a waiter that cannot use it.
// - Waits happen outside the gate and last at most the thread's deadline
//   (only when more than 5 ms are left; never without a deadline). A
//   conflict with the requester's own session turns the request
//   conditional at once: its own thread is the one that would have to let
//   go.
//
// The gate is a leaf lock: nothing else is locked under it. The rollback of
// a transaction level ends the transaction here while it holds a table's
// links padlock (zdsrServerEngine_ContentLocks.h), never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllSync.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/zdsrTypes.h"

class TzdAbstractCursor;
class TzdAbstractSession;
class TzdBaseTransaction;
class TzdTableLockContainer;

// The lock order of the server's table locks (zdllSync.h has the scale): a
// transaction context's padlock, a root table's commit padlock, its content
// portal, its links padlock, then the lock containers (leaf locks).
inline constexpr TzdLockRank kzdsrLockRankTransContext = kzdLockRankTableCursors + 500;
inline constexpr TzdLockRank kzdsrLockRankTableCommit = kzdLockRankTableContent - 100;
inline constexpr TzdLockRank kzdsrLockRankTableLinks = kzdLockRankTableContent + 100;
inline constexpr TzdLockRank kzdsrLockRankLockContainer = kzdLockRankLeaf;

enum TzdLockRequestType : uint8_t { lrtRecordLock, lrtReadLock, lrtWriteLock };

// The first two are successes.
enum TzdLockResult : uint8_t {
  lrGrantedNew,
  lrGrantedExisting,
  lrConflictUnknown,
  lrConflictCursorWriteLock,
  lrConflictCursorReadLockSingle,
  lrConflictCursorReadLockMultiple,
  lrConflictCursorRecordLockSingle,
  lrConflictCursorRecordLockMultiple,
  lrConflictTransaction,
};

inline bool zdLockGranted(TzdLockResult aResult) { return aResult <= lrGrantedExisting; }
// The enumeration names, as the conflict descriptions carry them.
std::u16string zdLockRequestTypeName(TzdLockRequestType aType);
std::u16string zdLockResultName(TzdLockResult aResult);

// Fills aReason with a conflict: aLine (which carries its own infos), an
// empty line, then the other side: "The conflict occurred with an unknown
// session." for nil, the info "LockError.SameSession" (and SameSession) for
// the requester's own session, else the heading ("One of the conflicting
// Sessions is:" when aSeveral) and the session's user information lines.
void zdDescribeLockConflict(TzdLockFailureReason& aReason, const std::u16string& aLine,
                            TzdAbstractSession* aRequester, TzdAbstractSession* aOther, bool aSeveral);

// The session a cursor works for (nil without a database).
TzdAbstractSession* zdCursorSession(TzdAbstractCursor* aCursor);

struct TzdCursorLock {
  TzdAbstractCursor* clCursor = nullptr;
  int32_t clCount = 0;
};

struct TzdRecordLock {
  TzdAbstractCursor* rlCursor = nullptr;
  TzdRecordRef rlRefNr = 0;
};

// A request that waits for its container; made at the tail of the queue by
// the requesting thread and freed by it, both under the gate.
class TzdWaitingLockRequest : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdWaitingLockRequest)
  TzdWaitingLockRequest(TzdTableLockContainer* aContainer, TzdLockRequestType aType);
  ~TzdWaitingLockRequest() override;

  TzdTableLockContainer* wlrContainer = nullptr;
  TzdLockRequestType wlrType = lrtRecordLock;
  TzdWaitingLockRequest* wlrPrev = nullptr;
  TzdWaitingLockRequest* wlrNext = nullptr;
  TzdEvent wlrEvent;
};

class TzdTableLockContainer : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdTableLockContainer)
  TzdTableLockContainer();
  // No request may wait any more (assertion).
  ~TzdTableLockContainer() override;

  // The requests. aTrans: the requester's transaction (nil outside one);
  // aReason (nil: no description wanted) is filled on a conflict; a
  // conditional request never waits.
  TzdLockResult GetRecordLock(TzdBaseTransaction* aTrans, TzdAbstractCursor* aCursor, TzdLockFailureReason* aReason,
                              bool aConditional, TzdRecordRef aRefNr);
  TzdLockResult GetReadLock(TzdBaseTransaction* aTrans, TzdAbstractCursor* aCursor, TzdLockFailureReason* aReason,
                            bool aConditional);
  TzdLockResult GetWriteLock(TzdBaseTransaction* aTrans, TzdAbstractCursor* aCursor, TzdLockFailureReason* aReason,
                             bool aConditional);

  // True when the cursor held that record lock. With a transaction whose
  // innermost level is sound the container is bound to it (unless it is
  // bound already).
  bool ReleaseRecordLock(TzdAbstractCursor* aCursor, TzdBaseTransaction* aTrans, TzdRecordRef aRefNr);
  // True when the cursor held one; its count drops by one.
  bool ReleaseReadLock(TzdAbstractCursor* aCursor);
  bool ReleaseWriteLock(TzdAbstractCursor* aCursor);

  TzdLockPresent IsRecordLocked(TzdAbstractCursor* aCursor, TzdRecordRef aRefNr);
  TzdLockPresent IsReadLocked(TzdAbstractCursor* aCursor);
  TzdLockPresent IsWriteLocked(TzdAbstractCursor* aCursor);

  // The cursor's read and write lock, whatever their counts.
  void ClearCursorLocks(TzdAbstractCursor* aCursor);
  void ClearRecordLocks(TzdAbstractCursor* aCursor);
  void ClearAllLocks(TzdAbstractCursor* aCursor);
  // Unbinds the container when it is bound to aTrans.
  void EndTransaction(TzdBaseTransaction* aTrans);

  // For checks: the transaction bound, the requests waiting.
  TzdBaseTransaction* GetTransaction();
  int32_t GetWaitingCount();

 private:
  // The other side of a conflict: whether one of the holders in the way
  // belongs to the requester's session, else the first holder's session
  // (nil: unknown).
  struct TConflict {
    bool SameSession = false;
    TzdAbstractSession* Other = nullptr;
  };
  struct TRequest {
    TzdLockRequestType Type;
    TzdBaseTransaction* Trans;
    TzdAbstractCursor* Cursor;
    TzdAbstractSession* Session;
    TzdRecordRef RefNr;
  };

  // The one loop of every request (see the head of the file).
  TzdLockResult Request(const TRequest& aRequest, TzdLockFailureReason* aReason, bool aConditional);
  // The answer as things stand (gate held); a grant is applied.
  TzdLockResult Evaluate(const TRequest& aRequest, TConflict& aConflict);
  TzdLockResult EvaluateRecordLock(const TRequest& aRequest, TConflict& aConflict);
  TzdLockResult EvaluateReadLock(const TRequest& aRequest, TConflict& aConflict);
  TzdLockResult EvaluateWriteLock(const TRequest& aRequest, TConflict& aConflict);
  // Conflict with the bound transaction, when it is not the requester's.
  bool BoundElsewhere(const TRequest& aRequest, TConflict& aConflict) const;
  void NoteHolder(const TRequest& aRequest, TzdAbstractCursor* aHolder, TConflict& aConflict) const;

  // Positions by halving: the first entry not below the key.
  size_t ReadLockAt(TzdAbstractCursor* aCursor) const;
  size_t RecordLockAt(TzdRecordRef aRefNr) const;
  bool HasReadLock(TzdAbstractCursor* aCursor) const;
  // Erases the cursor's read lock entry (all counts).
  bool EraseReadLock(TzdAbstractCursor* aCursor);

  void SignalFirst();
  void Enqueue(TzdWaitingLockRequest* aRequest);
  void Dequeue(TzdWaitingLockRequest* aRequest);

  std::unique_ptr<TzdPadlock, TzdFreeDeleter> tlcGate;
  TzdBaseTransaction* tlcTrans = nullptr;
  TzdWaitingLockRequest* tlcWaitingHead = nullptr;
  TzdWaitingLockRequest* tlcWaitingTail = nullptr;
  int32_t tlcWriteLockPresent = 0;
  TzdAbstractCursor* tlcWriteLockCursor = nullptr;
  std::vector<TzdCursorLock> tlcReadLockList;
  std::vector<TzdRecordLock> tlcRecordLockList;

  friend class TzdWaitingLockRequest;
};
