// Per-thread deadlines and the session's simple lock: what bounds and
// interrupts engine work, which always runs on the caller's thread.
//
// Deadline. Every public operation of a session, database, cursor or
// statement arms the calling thread's deadline from the object's time-out
// (zdSetThreadTimeout); long loops call zdCheckTimeout, which raises 15461
// once fewer than 10 ms are left or the thread was cancelled, lets the
// thread's breath run once a second and lowers the priority of long
// statements; lock waits ask zdRemainingTimeout how long they may wait.
// Inside a time-out scope (zdEnterTimeoutScope) the deadline is not armed
// again, so that inner calls keep the outer operation's deadline.
//
// What this unit keeps true:
// - "No deadline" is a state of its own, never a tick value: a time-out of 0
//   means none, and neither a clock that has run for 49.7 days nor a
//   deadline that happens to read 0 is taken for "none".
// - Deadlines are computed on the 64-bit monotonic tick, so they never wrap.
// - The cancelled flag is atomic: another thread (a cancelling client, a
//   session's end) sets it while the owner reads it.
//
// Simple lock. One TzdSimpleLock per session is shared by every object of
// the session. It admits one thread at a time (re-entrant for that thread)
// and refuses a second thread at once with 8455 instead of queueing it, so a
// client serialises its own calls on one session and concurrency comes from
// many sessions. It carries the session's failed state: a cancel reaches the
// working thread through its cancelled flag, a permanent failure runs the
// session's clean-up once. What it keeps true:
// - Owner, depth and the failed state change together under one lock, so a
//   Lock that refuses never leaves a half-taken acquisition behind, and
//   Failed from another thread sees a consistent owner.
// - A pending cancel is consumed exactly once: by the next Lock (which
//   raises 15461) or by the final Unlock (which turns a 0 result into
//   15461).
// - The clean-up of a permanent failure runs once, on the thread that
//   releases the last hold (or at once when nobody holds the lock).
// - Taking a free lock, re-entering it and the last release take no mutex
//   while no cancel or permanent failure is pending (slSlow): every call of
//   a session passes here twice. The owner is taken by a compare-and-swap;
//   Failed sets slSlow before it reads the owner and its cancelled flag,
//   and a Lock or last Unlock without the mutex reads slSlow after storing
//   them (all sequentially consistent), so one of the two sees the other
//   and the loser finishes under the mutex. Debug builds still check the
//   mutex's rank on that path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllUnits.h"

// ---------------------------------------------------------------------------
// Deadlines

// Re-arms the calling thread's deadline: aTimeout ms from now, 0 = none.
// Outside a time-out scope, or always with aForce.
void zdSetThreadTimeout(uint32_t aTimeout, bool aForce);
// The time-out scope (nesting count). Leaving more often than entering is an
// internal consistency failure.
void zdEnterTimeoutScope();
void zdLeaveTimeoutScope();
// Raises EzdServerException 15461: "Processing cancelled" when the thread
// was cancelled, the code's standard text when fewer than 10 ms are left of
// its deadline. Runs the thread's breath (zdInvokeThreadCallback) at most
// once a second and applies a due priority reduction. Allocates nothing.
void zdCheckTimeout();
// Milliseconds left: 0 without a deadline; otherwise at least 1 (1 when the
// thread is cancelled or the deadline has passed), at most INT32_MAX.
int32_t zdRemainingTimeout();
// True and the deadline (on the tick of zdTimeoutTickCount) when the thread
// has one.
bool zdThreadDeadline(uint64_t& aDeadline);
// The calling thread's cancelled flag.
std::atomic<bool>* zdThreadCancelFlag();

// Lock waits: waits on aEvent for what is left of the calling thread's
// deadline when more than kzdMinLockWait ms are left, never without a
// deadline; true when the event was signalled.
inline constexpr int32_t kzdMinLockWait = 5;
bool zdWaitForLockEvent(TzdEvent& aEvent);

// A priority-reduction scope: with a delay other than 0 and 0xFFFFFFFF the
// thread runs at normal priority once the delay has passed (applied by
// zdCheckTimeout and zdRemainingTimeout); the outermost end restores the
// priority it had.
void zdBeginPriorityReduction(uint32_t aDelay);
void zdEndPriorityReduction();

// The millisecond tick all deadlines are measured on (monotonic).
uint64_t zdTimeoutTickCount();
// Replaces the tick (nil: the system's monotonic clock); for tests that must
// not depend on how long a step takes. Answers the previous one.
using TzdTimeoutTickSource = uint64_t (*)();
TzdTimeoutTickSource zdSetTimeoutTickSource(TzdTimeoutTickSource aSource);

// ---------------------------------------------------------------------------
// The context reported with exceptions raised on a thread that works for a
// session: who the session is. It never holds a password.

struct TzdExceptionHookInfo {
  std::u16string UserName;
  std::u16string ConnectedFrom;
  std::u16string Query;
  uint64_t SessionID = 0;
  std::u16string Client;
};

// Sets (nil clears) the calling thread's context; a copy is kept.
void zdSetThreadExceptionHookInfo(const TzdExceptionHookInfo* aInfo);
// False and nothing when the thread has no context.
bool zdGetThreadExceptionHookInfo(TzdExceptionHookInfo& aInfo);
// Whether the calling thread has a context.
bool zdHasThreadExceptionHookInfo();
// Replaces the Query of the calling thread's context, as setting a copy
// with only the Query changed would, without copying the rest; false and
// nothing when the thread has no context.
bool zdSetThreadExceptionHookQuery(const std::u16string& aQuery);

// ---------------------------------------------------------------------------
// The simple lock

class IzdSimpleLock : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x4E8A16C3, 0x2B57, 0x4D90, {0x8C, 0x1F, 0x73, 0xA2, 0x05, 0xE6, 0x9B, 0x41}};
  // Takes the lock for the calling thread (again, when it holds it). Raises
  // 15443 in the engine's fatal-error state, 9990 after a permanent failure,
  // 8455 when another thread holds it (at once, without waiting), 15461
  // "Processing cancelled" for a pending cancel (consuming it).
  virtual void Lock() = 0;
  // Releases one hold; 8455 when the caller does not hold it. The last
  // release runs a pending clean-up, or reports a cancel that arrived
  // meanwhile by turning a 0 aResult into 15461.
  virtual void Unlock(uint32_t& aResult) = 0;
  // A cancel (any thread): the holder's next zdCheckTimeout raises;
  // aPermanent fails the session for good and runs its clean-up (at once
  // when nobody holds the lock, else at the last release); aWait then waits
  // up to 60 s for the clean-up to be done.
  virtual void Failed(bool aPermanent, bool aWait) = 0;
  virtual void SetFailedCleanupDone() = 0;
  virtual bool IsFailedPermanent() = 0;

 protected:
  ~IzdSimpleLock() = default;
};

using TzdSimpleLockRef = TzdInterfaceRef<IzdSimpleLock>;

class TzdSimpleLock : public TzdInterfacedObject, public IzdSimpleLock {
 public:
  explicit TzdSimpleLock(std::function<void()> aFailedCleanup = {});
  ZD_CLASS_NAME(TzdSimpleLock)

  // Destroying a lock that is still held is an internal consistency
  // failure.
  void BeforeDestruction() override;

  void Lock() override;
  void Unlock(uint32_t& aResult) override;
  void Failed(bool aPermanent, bool aWait) override;
  void SetFailedCleanupDone() override;
  bool IsFailedPermanent() override;

  // The clean-up run once after a permanent failure (set before the lock is
  // shared).
  void SetFailedCleanup(std::function<void()> aCleanup);
  // The context the holding thread reports with its exceptions.
  void SetExceptionHookInfo(const TzdExceptionHookInfo& aInfo);
  void SetExceptionHookClient(const std::u16string& aClient);
  TzdExceptionHookInfo GetExceptionHookInfo();
  // The holding thread's id (0: free) and its depth: for tests.
  uint32_t GetLockingThread();
  int32_t GetLockCount();

  // How long Failed(.., true) waits for the clean-up.
  static constexpr uint32_t kFailedCleanupWait = 60000;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  // Runs the clean-up (outside slMutex); failures are swallowed.
  void RunCleanup();
  // The calling thread's context := this lock's (mutex held).
  void ReportContext();
  // The same, taking the mutex only when the thread's copy is not this
  // context's (the holder calls it).
  void ReportContextHeld();
  // The lock taken or the call refused, under slMutex.
  void LockSlow(uint32_t aSelf);
  // A Lock that took the free lock without the mutex and then saw slSlow:
  // a failure that came first refuses it as LockSlow would.
  void LockLate();
  // A last release that let go without the mutex and then saw slSlow: the
  // clean-up a failure left to the holder runs.
  void ReleaseLate();
  // Debug builds: the rank check of taking slMutex, where it is not taken.
  void CheckRank();

  // A leaf: held for moments, the clean-up runs outside it.
  TzdRankedMutex slMutex{kzdLockRankLeaf};
  std::condition_variable_any slCleanupDoneSignal;
  // Stored by the taking thread (0 by the holder); see the header.
  std::atomic<uint32_t> slLockingThread{0};
  std::atomic<int32_t> slLockCount{0};  // changed by the holder only
  // The holder's cancelled flag (stored by the holder, read by Failed).
  std::atomic<std::atomic<bool>*> slFailedFlag{nullptr};
  bool slFailedOrg = false;  // the holder's only
  // A cancel or a permanent failure is pending: Lock and the last Unlock
  // take the mutex. Changed under slMutex.
  std::atomic<bool> slSlow{false};
  bool slFailed = false;
  bool slFailedPermanent = false;
  bool slFailedCleanedup = false;
  bool slFailedCleanupDone = false;
  std::function<void()> slFailedCleanup;
  TzdExceptionHookInfo slExceptionHookInfo;
  // New with every change of slExceptionHookInfo (changed under slMutex).
  std::atomic<uint64_t> slHookStamp{0};
};

// The texts of the lock's refusals.
inline constexpr char16_t kzdFatalErrorText[] =
    u"A fatal error has occurred. Server operations are suspended until the server is restarted. Check exception "
    u"log at server for further information";
inline constexpr char16_t kzdSessionFailedText[] = u"This session has been marked as permanently failed";
inline constexpr char16_t kzdProcessingCancelledText[] = u"Processing cancelled";
inline constexpr char16_t kzdCancelledAfterWorkText[] =
    u"Processing cancelled. Operation may have partially or fully succeeded";

// Installs the time-out scope hooks of the foundation and the storage
// layer's scan check (zdCheckTimeout), so that a long B*-tree or record walk
// ends with 15461 when its session's deadline passes; shut-down takes them
// out again.
extern const TzdUnit zdsrTimeoutHandlingUnit;
