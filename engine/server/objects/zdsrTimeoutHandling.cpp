#include "engine/server/objects/zdsrTimeoutHandling.h"

#include <chrono>
#include <limits>
#include <optional>

#include "engine/base/zdllSync.h"
#include "engine/base/zdllUtils.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosThread.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrTimeoutHandling";
// At least this many milliseconds must be left for work to go on.
constexpr uint64_t kMinimumLeft = 10;
constexpr uint64_t kBreathInterval = 1000;
// The priority a reduction sets: normal.
constexpr int kReducedPriority = 0;

// One per thread, touched only by its own thread except Cancelled, which a
// simple lock sets from another thread.
struct TThreadTimeout {
  bool HasDeadline = false;
  uint64_t Deadline = 0;
  int32_t ScopeNesting = 0;
  uint64_t LastBreath = 0;
  std::atomic<bool> Cancelled{false};
  int32_t PriorityNesting = 0;
  bool PriorityPending = false;
  uint64_t PriorityDue = 0;
  std::optional<int> SavedPriority;
};

thread_local TThreadTimeout tTimeout;

// Info outlives the lock that set it (Set says whether it is reported):
// a holder taking the same lock again, its context unchanged (Stamp), skips
// copying the strings on every call.
struct TThreadHookInfo {
  bool Set = false;
  uint64_t Stamp = 0;  // the lock context Info is a copy of; 0: none
  TzdExceptionHookInfo Info;
  // Info.Query is the thread's own (zdSetThreadExceptionHookQuery), the
  // rest still the copy of Stamp's context, whose Query is LockQuery: a
  // statement names its query at every execution, and the next hold puts
  // the lock's back without copying the whole context again.
  bool QueryOwn = false;
  std::u16string LockQuery;
};
thread_local TThreadHookInfo tHookInfo;

// Stamps of lock contexts: a new one for every new or changed context, never
// reused, so that a stamp cannot match a freed lock's successor.
std::atomic<uint64_t> gNextHookStamp{1};
uint64_t NewHookStamp() { return gNextHookStamp.fetch_add(1, std::memory_order_relaxed); }

std::atomic<TzdTimeoutTickSource> gTickSource{nullptr};

// The lock context's Query back in a thread's copy of that context.
void RestoreLockQuery(TThreadHookInfo& aHook) {
  if (!aHook.QueryOwn) return;
  aHook.Info.Query = aHook.LockQuery;
  aHook.QueryOwn = false;
}

[[noreturn]] void RaiseCancelled() { throw EzdServerException(15461, kzdProcessingCancelledText); }

void ApplyPriorityReduction(TThreadTimeout& aState) {
  aState.PriorityPending = false;
  aState.SavedPriority = zdosGetCurrentThreadNice();
  zdosSetCurrentThreadNice(kReducedPriority);
}

void ApplyDueReduction(TThreadTimeout& aState, uint64_t aNow) {
  if (aState.PriorityPending && aState.PriorityDue < aNow) ApplyPriorityReduction(aState);
}

}  // namespace

// ---------------------------------------------------------------------------
// Deadlines

uint64_t zdTimeoutTickCount() {
  TzdTimeoutTickSource source = gTickSource.load(std::memory_order_acquire);
  return source != nullptr ? source() : zdosTickCount64();
}

TzdTimeoutTickSource zdSetTimeoutTickSource(TzdTimeoutTickSource aSource) { return gTickSource.exchange(aSource); }

void zdSetThreadTimeout(uint32_t aTimeout, bool aForce) {
  TThreadTimeout& state = tTimeout;
  if (!aForce && state.ScopeNesting >= 1) return;
  state.HasDeadline = aTimeout != 0;
  state.Deadline = state.HasDeadline ? zdTimeoutTickCount() + aTimeout : 0;
}

void zdEnterTimeoutScope() { ++tTimeout.ScopeNesting; }

void zdLeaveTimeoutScope() {
  TThreadTimeout& state = tTimeout;
  zdAssert(state.ScopeNesting > 0, kUnit);
  --state.ScopeNesting;
}

void zdCheckTimeout() {
  TThreadTimeout& state = tTimeout;
  uint64_t now = zdTimeoutTickCount();
  if (state.LastBreath + kBreathInterval < now) {
    zdInvokeThreadCallback();
    now = zdTimeoutTickCount();
    state.LastBreath = now;
  } else if (state.LastBreath > now) {
    state.LastBreath = now;
  }
  if (state.Cancelled.load(std::memory_order_acquire)) RaiseCancelled();
  if (state.HasDeadline && (state.Deadline < now || state.Deadline - now < kMinimumLeft))
    throw EzdServerException(15461);
  ApplyDueReduction(state, now);
}

int32_t zdRemainingTimeout() {
  TThreadTimeout& state = tTimeout;
  if (state.Cancelled.load(std::memory_order_acquire)) return 1;
  if (!state.HasDeadline) return 0;
  const uint64_t now = zdTimeoutTickCount();
  if (state.Deadline <= now) return 1;
  const uint64_t left = state.Deadline - now;
  if (left > 1) ApplyDueReduction(state, now);
  return left > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                            : static_cast<int32_t>(left);
}

bool zdWaitForLockEvent(TzdEvent& aEvent) {
  const int32_t left = zdRemainingTimeout();
  if (left <= kzdMinLockWait) return false;
  return aEvent.WaitForQuietly(static_cast<uint32_t>(left)) == kzdosWaitObject0;
}

bool zdThreadDeadline(uint64_t& aDeadline) {
  const TThreadTimeout& state = tTimeout;
  aDeadline = state.Deadline;
  return state.HasDeadline;
}

std::atomic<bool>* zdThreadCancelFlag() { return &tTimeout.Cancelled; }

void zdBeginPriorityReduction(uint32_t aDelay) {
  TThreadTimeout& state = tTimeout;
  if (++state.PriorityNesting > 1) return;
  state.SavedPriority.reset();
  state.PriorityPending = aDelay != 0 && aDelay != 0xFFFFFFFFu;
  state.PriorityDue = state.PriorityPending ? zdTimeoutTickCount() + aDelay : 0;
}

void zdEndPriorityReduction() {
  TThreadTimeout& state = tTimeout;
  zdAssert(state.PriorityNesting > 0, kUnit);
  if (--state.PriorityNesting > 0) return;
  if (!state.PriorityPending && state.SavedPriority) zdosSetCurrentThreadNice(*state.SavedPriority);
  state.PriorityPending = false;
  state.PriorityDue = 0;
  state.SavedPriority.reset();
}

// ---------------------------------------------------------------------------
// Exception context

void zdSetThreadExceptionHookInfo(const TzdExceptionHookInfo* aInfo) {
  TThreadHookInfo& hook = tHookInfo;
  hook.Set = aInfo != nullptr;
  hook.Stamp = 0;
  hook.QueryOwn = false;
  hook.Info = aInfo != nullptr ? *aInfo : TzdExceptionHookInfo{};
}

bool zdGetThreadExceptionHookInfo(TzdExceptionHookInfo& aInfo) {
  const TThreadHookInfo& hook = tHookInfo;
  if (hook.Set) aInfo = hook.Info;
  return hook.Set;
}

bool zdHasThreadExceptionHookInfo() { return tHookInfo.Set; }

bool zdSetThreadExceptionHookQuery(const std::u16string& aQuery) {
  TThreadHookInfo& hook = tHookInfo;
  if (!hook.Set) return false;
  // No longer the copy of a lock's context: the next hold of that lock
  // puts its Query back, any other lock copies its own context.
  if (hook.Stamp != 0) hook.QueryOwn = true;
  hook.Info.Query = aQuery;
  return true;
}

// ---------------------------------------------------------------------------
// TzdSimpleLock

TzdSimpleLock::TzdSimpleLock(std::function<void()> aFailedCleanup)
    : slFailedCleanup(std::move(aFailedCleanup)), slHookStamp(NewHookStamp()) {}

IzdInterface* TzdSimpleLock::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdSimpleLock::IID) return zdOfferInterface<IzdSimpleLock>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

void TzdSimpleLock::BeforeDestruction() {
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    zdAssert(slLockingThread.load() == 0, kUnit);
  }
  TzdInterfacedObject::BeforeDestruction();
}

void TzdSimpleLock::SetFailedCleanup(std::function<void()> aCleanup) {
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  slFailedCleanup = std::move(aCleanup);
}

void TzdSimpleLock::SetExceptionHookInfo(const TzdExceptionHookInfo& aInfo) {
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  slExceptionHookInfo = aInfo;
  slHookStamp.store(NewHookStamp(), std::memory_order_release);
}

void TzdSimpleLock::SetExceptionHookClient(const std::u16string& aClient) {
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  slExceptionHookInfo.Client = aClient;
  slHookStamp.store(NewHookStamp(), std::memory_order_release);
}

TzdExceptionHookInfo TzdSimpleLock::GetExceptionHookInfo() {
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  return slExceptionHookInfo;
}

uint32_t TzdSimpleLock::GetLockingThread() { return slLockingThread.load(); }

int32_t TzdSimpleLock::GetLockCount() { return slLockCount.load(); }

void TzdSimpleLock::ReportContext() {
  zdAssertLockHeld(slMutex.HeldByThisThread(), kUnit);
  TThreadHookInfo& hook = tHookInfo;
  hook.Set = true;
  const uint64_t stamp = slHookStamp.load(std::memory_order_relaxed);
  if (hook.Stamp == stamp) {
    RestoreLockQuery(hook);
    return;
  }
  hook.Info = slExceptionHookInfo;
  hook.LockQuery = hook.Info.Query;
  hook.QueryOwn = false;
  hook.Stamp = stamp;
}

void TzdSimpleLock::ReportContextHeld() {
  // Stamps are never reused: the thread's copy under this stamp is this
  // context as it is now.
  TThreadHookInfo& hook = tHookInfo;
  if (hook.Stamp == slHookStamp.load(std::memory_order_acquire)) {
    hook.Set = true;
    RestoreLockQuery(hook);
    return;
  }
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  ReportContext();
}

void TzdSimpleLock::CheckRank() {
#ifndef NDEBUG
  zdLockRankEnter(&slMutex, slMutex.GetRank());
  zdLockRankLeaving(&slMutex, slMutex.GetRank());
#endif
}

void TzdSimpleLock::Lock() {
  if (zdGetFatalError()) throw EzdBaseException(15443, kzdFatalErrorText);
  const uint32_t self = zdosCurrentThreadId();
  CheckRank();
  if (!slSlow.load()) {
    // Only this thread stores its own id: reading it, the thread holds.
    const uint32_t owner = slLockingThread.load(std::memory_order_relaxed);
    if (owner == self) {
      zdAssert(slLockCount.load(std::memory_order_relaxed) >= 1, kUnit);
      slLockCount.store(slLockCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      ReportContextHeld();
      return;
    }
    uint32_t expected = 0;
    if (owner == 0 && slLockingThread.compare_exchange_strong(expected, self)) {
      zdAssert(slLockCount.load(std::memory_order_relaxed) == 0, kUnit);
      slLockCount.store(1, std::memory_order_relaxed);
      std::atomic<bool>* flag = zdHookThreadCancelFlag();
      slFailedOrg = flag != nullptr && flag->exchange(false);
      slFailedFlag.store(flag);
      // Failed stores slSlow before it reads the owner and the flag.
      if (slSlow.load()) {
        LockLate();
      } else {
        ReportContextHeld();
      }
      return;
    }
  }
  LockSlow(self);
}

void TzdSimpleLock::LockSlow(uint32_t aSelf) {
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  if (slFailedPermanent) throw EzdBaseException(9990, kzdSessionFailedText);
  // Another thread is refused before a pending cancel is looked at: the
  // cancel belongs to the holder's operation, which reports it.
  const uint32_t owner = slLockingThread.load();
  if (owner != 0 && owner != aSelf) {
    ReportContext();
    throw EzdBaseException(8455);
  }
  if (slFailed) {
    // A cancel that arrived while nobody worked (or, for the holder, during
    // its operation): consumed by this call.
    slFailed = false;
    slSlow.store(slFailedPermanent);
    RaiseCancelled();
  }
  slSlow.store(false);
  if (owner == aSelf) {
    zdAssert(slLockCount.load() >= 1, kUnit);
    slLockCount.store(slLockCount.load() + 1);
  } else {
    // A Lock without the mutex may have taken it meanwhile.
    uint32_t expected = 0;
    if (!slLockingThread.compare_exchange_strong(expected, aSelf)) {
      ReportContext();
      throw EzdBaseException(8455);
    }
    zdAssert(slLockCount.load() == 0, kUnit);
    slLockCount.store(1);
    // The holder's cancelled flag carries a cancel that arrives while it
    // works; it gets its own value back at the last release.
    std::atomic<bool>* flag = zdHookThreadCancelFlag();
    slFailedOrg = flag != nullptr && flag->exchange(false);
    slFailedFlag.store(flag);
  }
  ReportContext();
}

void TzdSimpleLock::LockLate() {
  bool cleanup = false;
  bool permanent = false;
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    if (!slFailedPermanent && !slFailed) {
      // Left over from a failure already consumed.
      slSlow.store(false);
      ReportContext();
      return;
    }
    // The failure came first: the lock is let go again, as LockSlow would
    // have refused to take it.
    if (std::atomic<bool>* flag = slFailedFlag.exchange(nullptr)) flag->store(slFailedOrg);
    slLockCount.store(0);
    slLockingThread.store(0);
    permanent = slFailedPermanent;
    if (permanent) {
      // Failed saw this thread as the holder and left the clean-up to it.
      if (!slFailedCleanedup) {
        slFailedCleanedup = true;
        cleanup = true;
      }
    } else {
      slFailed = false;
      slSlow.store(false);
    }
  }
  if (cleanup) RunCleanup();
  if (permanent) throw EzdBaseException(9990, kzdSessionFailedText);
  RaiseCancelled();
}

void TzdSimpleLock::Unlock(uint32_t& aResult) {
  const uint32_t self = zdosCurrentThreadId();
  CheckRank();
  if (slLockingThread.load(std::memory_order_relaxed) == self) {
    const int32_t count = slLockCount.load(std::memory_order_relaxed);
    if (count > 1) {
      slLockCount.store(count - 1, std::memory_order_relaxed);
      return;
    }
    if (count == 1) {
      // Failed stores slSlow before it reads the flag: taken away first,
      // the flag is not set by a Failed this call does not see.
      std::atomic<bool>* flag = slFailedFlag.exchange(nullptr);
      if (!slSlow.load()) {
        if (flag != nullptr) flag->store(slFailedOrg);
        slLockCount.store(0, std::memory_order_relaxed);
        slLockingThread.store(0);
        if (slSlow.load()) ReleaseLate();
        // The copy stays for the next call of this thread (see
        // TThreadHookInfo).
        tHookInfo.Set = false;
        return;
      }
      // Given back: the release under the mutex restores it.
      slFailedFlag.store(flag);
    }
  }
  bool cleanup = false;
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    if (slLockingThread.load() != self) {
      ReportContext();
      throw EzdBaseException(8455);
    }
    const int32_t count = slLockCount.load() - 1;
    slLockCount.store(count);
    if (count > 0) return;
    if (std::atomic<bool>* flag = slFailedFlag.exchange(nullptr)) flag->store(slFailedOrg);
    if (slFailedPermanent && !slFailedCleanedup) {
      slFailedCleanedup = true;
      cleanup = true;
    } else if (slFailed) {
      slFailed = false;
      if (aResult == 0) aResult = static_cast<uint32_t>(zdSetMessage(15461, kzdCancelledAfterWorkText));
    }
    slSlow.store(slFailed || slFailedPermanent);
    // The clean-up runs while this thread still owns the lock (with depth
    // 0): no other thread takes it meanwhile, and a Lock inside the
    // clean-up is refused with 9990.
    if (!cleanup) slLockingThread.store(0);
  }
  if (cleanup) {
    RunCleanup();
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    slLockingThread.store(0);
  }
  // The copy stays for the next call of this thread (see TThreadHookInfo).
  tHookInfo.Set = false;
}

void TzdSimpleLock::ReleaseLate() {
  // A failure that came while the lock was let go: Failed saw this thread
  // as the holder (the clean-up is left to it here), or nobody (it ran
  // the clean-up itself). A cancel stays for the next Lock.
  bool cleanup = false;
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    if (slFailedPermanent && !slFailedCleanedup && slLockingThread.load() == 0) {
      slFailedCleanedup = true;
      cleanup = true;
    }
  }
  if (cleanup) RunCleanup();
}

void TzdSimpleLock::Failed(bool aPermanent, bool aWait) {
  bool cleanup = false;
  bool heldBySelf = false;
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    if (aPermanent) slFailedPermanent = true;
    if (!slFailed || (slFailedPermanent && !slFailedCleanedup)) {
      slFailed = true;
      // Before the holder and its flag are read (see the header).
      slSlow.store(true);
      if (std::atomic<bool>* flag = slFailedFlag.load()) flag->store(true, std::memory_order_release);
      if (slFailedPermanent && !slFailedCleanedup && slLockingThread.load() == 0) {
        slFailedCleanedup = true;
        cleanup = true;
      }
    }
    if (slFailedPermanent) slSlow.store(true);
    heldBySelf = slLockingThread.load() == zdosCurrentThreadId();
  }
  if (cleanup) RunCleanup();
  // The holder runs the clean-up at its last release: a holder asking
  // itself would wait for nobody.
  if (aPermanent && aWait && !heldBySelf) {
    std::unique_lock<TzdRankedMutex> guard(slMutex);
    slCleanupDoneSignal.wait_for(guard, std::chrono::milliseconds(kFailedCleanupWait),
                                 [this] { return slFailedCleanupDone; });
  }
}

void TzdSimpleLock::SetFailedCleanupDone() {
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    slFailedCleanupDone = true;
  }
  slCleanupDoneSignal.notify_all();
}

bool TzdSimpleLock::IsFailedPermanent() {
  std::lock_guard<TzdRankedMutex> guard(slMutex);
  return slFailedPermanent;
}

void TzdSimpleLock::RunCleanup() {
  std::function<void()> cleanup;
  {
    std::lock_guard<TzdRankedMutex> guard(slMutex);
    cleanup = slFailedCleanup;
  }
  if (!cleanup) return;
  try {
    cleanup();
  } catch (...) {
    // The session is failed for good either way.
  }
}

// ---------------------------------------------------------------------------
// Unit

namespace {

TzdCheckTimeoutProc gPreviousStorageCheck = nullptr;

void Startup() {
  TzdTimeoutScopeHooks hooks;
  hooks.EnterTimeoutScope = &zdEnterTimeoutScope;
  hooks.LeaveTimeoutScope = &zdLeaveTimeoutScope;
  hooks.ThreadCancelFlag = &zdThreadCancelFlag;
  zdSetTimeoutScopeHooks(hooks);
  gPreviousStorageCheck = zdSetStorageCheckTimeout(&zdCheckTimeout);
}

void Shutdown() {
  zdSetStorageCheckTimeout(gPreviousStorageCheck);
  gPreviousStorageCheck = nullptr;
  zdSetTimeoutScopeHooks(TzdTimeoutScopeHooks{});
}

constexpr const TzdUnit* kUses[] = {&zdllExceptionUnit, &zdllSyncUnit, &zdsrTypesUnit};

}  // namespace

constinit const TzdUnit zdsrTimeoutHandlingUnit{u"zdsrTimeoutHandling", &Startup, &Shutdown, kUses};
