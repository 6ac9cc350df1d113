/*
 * Runs threads whose creator can wait for set-up, and whose start, messages, semaphores and end
 * all meet on one lock, gLock, and one condition, gChanged. A state change under that lock wakes
 * every waiter, which then tests its own condition again. Each class adds one layer to the same
 * path: ThreadProc calls Execute, Execute calls DoExecute, and from the init thread on DoExecute
 * brackets InnerExecute with a set-up and a closing step. Work for the main thread is queued by
 * zdSynchronize and run there by zdCheckSynchronize or during a wait of this unit. Destruction
 * first ends and joins the thread, while the derived parts still exist.
 */
#include "engine/base/zdllThread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "platform/os/zdosThread.h"

namespace {

// One lock and one condition for every wait of this unit: semaphores, the
// end of threads, message queues and the calls handed to the main thread.
// A waiting main thread is woken by any of them and serves its calls.
// Never destroyed: a thread that frees itself may still be on its way out
// when the process ends.
TzdRankedMutex& gLock = *new TzdRankedMutex(kzdLockRankThreads);
// The _any form is needed because gLock is not a std::mutex. Waiters with unrelated conditions
// share it, so changes are announced with notify_all: notify_one could wake a waiter that has no
// use for the change and leave the right one asleep.
std::condition_variable_any& gChanged = *new std::condition_variable_any;

// Zero until zdllMainThreadStartup has run; until then no thread counts as the main one and
// zdSynchronize runs its calls in place.
std::atomic<uint32_t> gMainThreadID{0};

// Lives on the stack of the thread inside zdSynchronize, and the queue holds only its address.
// Failure is written before Done is set under gLock, so the caller reads a complete result once it
// sees Done.
struct TSyncCall {
  const TzdThreadMethod* Method = nullptr;
  std::exception_ptr Failure;
  bool Done = false;
};
std::deque<TSyncCall*>& gSyncCalls = *new std::deque<TSyncCall*>;  // guarded by gLock

// Runs one call handed to the main thread; the lock is held on entry and on
// return.
void RunSyncCall(std::unique_lock<TzdRankedMutex>& aGuard) {
  zdAssertLockHeld(gLock.HeldByThisThread(), u"zdllThread");
  TSyncCall* call = gSyncCalls.front();
  // Taken off the queue before it runs, so that a wait inside the method, which serves calls too,
  // does not run it a second time.
  gSyncCalls.pop_front();
  // The method runs without the lock because it may itself post, wait or synchronize. The queue
  // can change meanwhile, so callers must test it again afterwards.
  aGuard.unlock();
  try {
    (*call->Method)();
  } catch (...) {
    call->Failure = std::current_exception();
  }
  aGuard.lock();
  // From the moment the lock is released with Done set, the caller may return and its TSyncCall is
  // gone; nothing may use the pointer after that.
  call->Done = true;
  gChanged.notify_all();
}

// Waits under gLock until aReady answers true; on the main thread the calls
// handed to it are served meanwhile. aReady runs under the lock.
template <class F>
void WaitServing(std::unique_lock<TzdRankedMutex>& aGuard, F&& aReady) {
  zdAssertLockHeld(gLock.HeldByThisThread(), u"zdllThread");
  const bool serve = zdIsMainThread();
  while (!aReady()) {
    if (serve && !gSyncCalls.empty()) {
      RunSyncCall(aGuard);
      // The condition is tested again after each call, so a wait ends as soon as it holds and
      // leaves further calls queued for the next wait or zdCheckSynchronize.
      continue;
    }
    gChanged.wait(aGuard);
  }
}

// The same with a limit; false at the time-out.
template <class F>
bool WaitServingFor(std::unique_lock<TzdRankedMutex>& aGuard, uint32_t aMilliseconds, F&& aReady) {
  zdAssertLockHeld(gLock.HeldByThisThread(), u"zdllThread");
  const bool serve = zdIsMainThread();
  // Fixed once, because unrelated changes wake this wait too: with a limit of 100 ms and a wake-up
  // after 40 ms, only 60 ms remain. A call being served is not cut short, so the return can come
  // later than the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMilliseconds);
  while (!aReady()) {
    if (serve && !gSyncCalls.empty()) {
      RunSyncCall(aGuard);
      continue;
    }
    // The condition gets a last test at the time-out, since it may have come true just as the
    // limit passed. With a limit of 0 this makes it a plain test without a real wait.
    if (gChanged.wait_until(aGuard, deadline) == std::cv_status::timeout) return aReady();
  }
  return true;
}

struct TPriorityName {
  TzdThreadPriority Value;
  const char16_t* Name;
};
constexpr TPriorityName kPriorityNames[] = {
    {kzdThreadPriorityIdle, u"IDLE"},
    {kzdThreadPriorityLowest, u"LOWEST"},
    {kzdThreadPriorityBelowNormal, u"BELOW_NORMAL"},
    {kzdThreadPriorityNormal, u"NORMAL"},
    {kzdThreadPriorityAboveNormal, u"ABOVE_NORMAL"},
    {kzdThreadPriorityHighest, u"HIGHEST"},
    {kzdThreadPriorityTimeCritical, u"TIME_CRITICAL"},
};

// The scheduling weight (nice value) of each platform level.
constexpr int kPriorityNice[] = {19, 10, 5, 0, -5, -10, -20};

// Passed both when the handle is registered and when FromHandle looks it up, so the two must stay
// the same text.
constexpr char16_t kMessageThreadClass[] = u"TzdMessageThread";

TzdHandle DefaultAllocateWindow(TzdMessageThread* aThread) { return zdRegisterHandle(aThread, kMessageThreadClass); }

void DefaultDeallocateWindow(TzdHandle aHandle) { zdUnregisterHandle(aHandle); }

TzdWindowService gWindowService{&DefaultAllocateWindow, &DefaultDeallocateWindow};  // guarded by gLock
constexpr char16_t kNoWindowServiceText[] =
    u"A platform implementation unit (e.g. zdpvPlatformImplementation or Fmx.zdpvPlatformImplementation) must "
    u"be added to the USES clause.";

}  // namespace

// --- the main thread -----------------------------------------------------------------

void zdllMainThreadStartup() { gMainThreadID.store(zdosCurrentThreadId()); }

bool zdIsMainThread() {
  const uint32_t main = gMainThreadID.load();
  return main != 0 && main == zdosCurrentThreadId();
}

void zdSynchronize(const TzdThreadMethod& aMethod) {
  // On the main thread the call must run in place: queued, it would wait for the very thread that
  // is waiting. An exception then passes straight to the caller.
  if (gMainThreadID.load() == 0 || zdIsMainThread()) {
    aMethod();
    return;
  }
  TSyncCall call;
  call.Method = &aMethod;
  {
    std::unique_lock<TzdRankedMutex> guard(gLock);
    gSyncCalls.push_back(&call);
    gChanged.notify_all();
    // A plain wait is enough, as only threads other than the main one get here and they have no
    // calls to serve. It lasts until the main thread serves its queue, so the caller must not hold
    // anything the main thread needs to get there.
    gChanged.wait(guard, [&] { return call.Done; });
  }
  // Rethrown here after the lock is released, so a failing method looks to the caller as if it had
  // run in place.
  if (call.Failure) std::rethrow_exception(call.Failure);
}

// True when at least one call was run. Calls queued while others run are served in the same pass,
// because the queue is tested again after each one.
bool zdCheckSynchronize() {
  if (!zdIsMainThread()) return false;
  std::unique_lock<TzdRankedMutex> guard(gLock);
  if (gSyncCalls.empty()) return false;
  while (!gSyncCalls.empty()) RunSyncCall(guard);
  return true;
}

// --- priorities ------------------------------------------------------------------------

bool zdThreadPriorityToIdent(TzdThreadPriority aPriority, std::u16string& aIdent) {
  // Without a match aIdent keeps its former value and only the result tells.
  for (const TPriorityName& entry : kPriorityNames) {
    if (entry.Value == aPriority) {
      aIdent = entry.Name;
      return true;
    }
  }
  return false;
}

bool zdIdentToThreadPriority(std::u16string_view aIdent, TzdThreadPriority& aPriority) {
  for (const TPriorityName& entry : kPriorityNames) {
    if (TzdStringList::CompareOrdinalIgnoreCase(entry.Name, aIdent) == 0) {
      aPriority = entry.Value;
      return true;
    }
  }
  return false;
}

TzdPlatformThreadPriority zdToPlatformThreadPriority(TzdThreadPriority aPriority) {
  // The two ends are tested first, so values beyond them are clamped, and Idle itself is not
  // caught by the wider test for Lowest. A value between Idle and Lowest gives tpLowest; an
  // unnamed one between Lowest and Highest gives tpNormal.
  if (aPriority <= kzdThreadPriorityIdle) return tpIdle;
  if (aPriority >= kzdThreadPriorityTimeCritical) return tpTimeCritical;
  if (aPriority <= kzdThreadPriorityLowest) return tpLowest;
  if (aPriority >= kzdThreadPriorityHighest) return tpHighest;
  switch (aPriority) {
    case kzdThreadPriorityBelowNormal:
      return tpLower;
    case kzdThreadPriorityAboveNormal:
      return tpHigher;
    default:
      return tpNormal;
  }
}

TzdThreadPriority zdFromPlatformThreadPriority(TzdPlatformThreadPriority aPriority) {
  switch (aPriority) {
    case tpIdle:
      return kzdThreadPriorityIdle;
    case tpLowest:
      return kzdThreadPriorityLowest;
    case tpLower:
      return kzdThreadPriorityBelowNormal;
    case tpHigher:
      return kzdThreadPriorityAboveNormal;
    case tpHighest:
      return kzdThreadPriorityHighest;
    case tpTimeCritical:
      return kzdThreadPriorityTimeCritical;
    case tpNormal:
    default:
      return kzdThreadPriorityNormal;
  }
}

// --- TzdThreadSemaphore --------------------------------------------------------------------

void TzdThreadSemaphore::Release() {
  std::lock_guard<TzdRankedMutex> guard(gLock);
  // Releases beyond the maximum are dropped: with a maximum of 1, two releases in a row let only
  // one Wait pass. A release before the Wait is kept in the count, so the order of the two does
  // not matter.
  if (tsCount < tsMaximum) ++tsCount;
  gChanged.notify_all();
}

void TzdThreadSemaphore::Wait() {
  std::unique_lock<TzdRankedMutex> guard(gLock);
  // Test and decrement happen together under gLock, so two waiters woken by one release cannot
  // both take it; the second finds 0 and sleeps on.
  WaitServing(guard, [this] {
    if (tsCount == 0) return false;
    --tsCount;
    return true;
  });
}

// --- TzdThread ----------------------------------------------------------------------------

TzdThread::TzdThread(bool aCreateSuspended, TzdPlatformThreadPriority aPriority) {
  // The thread is not started here because it calls virtual methods, and the derived parts are not
  // built yet. AfterConstruction starts it, or Start when it was created suspended.
  tCreateSuspended.store(aCreateSuspended);
  tPriority.store(aPriority);
}

TzdThread::~TzdThread() {
  // Only for an object deleted without Free (zdCreate does so when
  // AfterConstruction fails): the thread must not outlive its object.
  Terminate();
  JoinThread();
}

void TzdThread::AfterConstruction() {
  TzdObject::AfterConstruction();
  if (!tCreateSuspended.load()) StartThread();
}

void TzdThread::BeforeDestruction() {
  // Ended and joined before any destructor runs, while the overrides the thread may be executing
  // still have their object.
  Terminate();
  JoinThread();
  TzdObject::BeforeDestruction();
}

void TzdThread::JoinThread() {
  // Not joinable means not started, or already joined or detached, which makes the second call
  // from the destructor harmless after BeforeDestruction.
  if (!tThread.joinable()) return;
  if (tThread.get_id() == std::this_thread::get_id()) {
    // Freed by its own thread (FreeOnTerminate): the body is at its end.
    tThread.detach();
    return;
  }
  // The main thread must wait here before it joins: WaitFor serves queued calls, while a bare join
  // would hang if the thread were inside zdSynchronize.
  WaitFor();
  tThread.join();
}

void TzdThread::Start() {
  if (GetStarted()) return;
  StartThread();
}

void TzdThread::StartThread() {
  // The exchange lets exactly one of several simultaneous callers create the thread.
  if (tStarted.exchange(true)) return;
  try {
    tThread = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error& e) {
    // With the flag taken back, waits return at once instead of waiting for a thread that does not
    // exist, and Start can be tried again.
    tStarted.store(false);
    throw zdOSErrorException<EzdThread>(0, e.code().value(), u"TzdThread.Create");
  }
  // The thread waits for this before it runs anything, so that it never
  // sees (or, freeing itself, detaches) a half-assigned std::thread.
  std::lock_guard<TzdRankedMutex> guard(gLock);
  tThreadAssigned = true;
  gChanged.notify_all();
}

void TzdThread::Terminate() {
  // Only a request: the body has to look at the flag. It is set before the lock is taken, so a
  // waiter either sees it in its test or is already asleep when the notification comes.
  tTerminated.store(true, std::memory_order_release);
  // Wake the waits of this unit that look at the flag.
  std::lock_guard<TzdRankedMutex> guard(gLock);
  gChanged.notify_all();
}

bool TzdThread::GetFinished() const {
  std::lock_guard<TzdRankedMutex> guard(gLock);
  return tFinished;
}

void TzdThread::WaitFor() {
  // A thread that was not started would never set tFinished, and one waiting for itself could not
  // reach that point, so both cases return at once.
  if (!GetStarted() || tThread.get_id() == std::this_thread::get_id()) return;
  std::unique_lock<TzdRankedMutex> guard(gLock);
  WaitServing(guard, [this] { return tFinished; });
}

void TzdThread::WaitForEx(uint32_t aTimeout) {
  if (!GetStarted() || tThread.get_id() == std::this_thread::get_id()) return;
  std::unique_lock<TzdRankedMutex> guard(gLock);
  // The outcome is not passed on; GetFinished tells an end from a time-out.
  WaitServingFor(guard, aTimeout, [this] { return tFinished; });
}

void TzdThread::SetPriority(TzdPlatformThreadPriority aPriority) {
  tPriority.store(aPriority);
  // The nice value can be set only from within the thread concerned. A call from elsewhere just
  // stores the level, which ThreadProc applies if it has not yet come that far.
  if (tThreadID.load() == zdosCurrentThreadId()) ApplyPriority();
}

void TzdThread::ApplyPriority() {
  const TzdPlatformThreadPriority p = tPriority.load();
  // The level is the index into kPriorityNice, so the order of the enumeration and of the table
  // must agree; the test keeps larger values from reading past its end.
  if (p <= tpTimeCritical) zdosSetCurrentThreadNice(kPriorityNice[p]);
}

std::u16string TzdThread::GetName() const { return zdtName.empty() ? std::u16string(ClassName()) : zdtName; }

void TzdThread::CheckError(int64_t aErrorCode) const {
  if (aErrorCode != 0) ThrowError(aErrorCode, nullptr);
}

// An override of ThrowError has to throw, since coming back from it is an assertion failure.
void TzdThread::RaiseError(int64_t aErrorCode) const {
  ThrowError(aErrorCode, nullptr);
  zdAssertionFailure(u"ThrowError returned", u"zdllThread", __LINE__);
}

void TzdThread::RaiseError(std::u16string_view aMsg) const {
  const std::u16string text(aMsg);
  ThrowError(0, &text);
  zdAssertionFailure(u"ThrowError returned", u"zdllThread", __LINE__);
}

// Derived classes override this to raise their own exception type, so CheckError and both forms of
// RaiseError need no overrides.
void TzdThread::ThrowError(int64_t aErrorCode, const std::u16string* aText) const {
  zdThrowEngineError<EzdThread>(aErrorCode, aText);
}

void TzdThread::ThreadProc() {
  {
    std::unique_lock<TzdRankedMutex> guard(gLock);
    gChanged.wait(guard, [this] { return tThreadAssigned; });
  }
  tThreadID.store(zdosCurrentThreadId());
  zdosSetCurrentThreadName(zdUtf16ToUtf8(GetName()).c_str());
  if (tPriority.load() != tpNormal) ApplyPriority();
  Execute();
  try {
    DoTerminate();
  } catch (...) {
    // OnTerminate failures cannot be handed to anyone.
  }
  // Read before tFinished is set: once a waiter sees the end it may delete the object, and the
  // flag with it.
  const bool freeSelf = tFreeOnTerminate.load();
  {
    std::lock_guard<TzdRankedMutex> guard(gLock);
    tFinished = true;
    gChanged.notify_all();
  }
  // Unless the thread frees itself, the object may be gone from here on.
  if (freeSelf) {
    // Free leads back to JoinThread, which detaches on the thread's own call. An exception leaving
    // the thread's function would end the process, so it stops here.
    try {
      Free();
    } catch (...) {
    }
  }
}

void TzdThread::Execute() {
  try {
    DoExecute();
  } catch (...) {
    try {
      // Called inside its own try, because an exception raised by the handler would otherwise
      // leave the thread's function as well.
      HandleException(std::current_exception());
    } catch (...) {
      // A handler that raises itself cannot be handed to anyone either.
    }
  }
  EzdBaseException::ClearPendingMessage();
}

// Drops the failure by default; an override is the place to record it.
void TzdThread::HandleException(std::exception_ptr) {}

void TzdThread::DoTerminate() {
  // Runs on the ending thread, before tFinished is set, so whoever returns from a completed
  // WaitFor knows that the handler is over.
  if (tOnTerminate) tOnTerminate(this);
}

// --- TzdInternalInitThread -------------------------------------------------------------------

TzdInternalInitThread::TzdInternalInitThread(TzdPlatformThreadPriority aPriority) : TzdThread(false, aPriority) {}

void TzdInternalInitThread::AfterConstruction() {
  TzdThread::AfterConstruction();
  // Blocks the creator until set-up has succeeded or failed. On the main thread this wait serves
  // calls, so set-up may use zdSynchronize.
  itInitSemaphore.Wait();
  if (itInitException) {
    // The thread ends at once after a failed set-up; let it finish before
    // the failure makes zdCreate delete the object.
    WaitFor();
    std::exception_ptr failure = std::move(itInitException);
    std::rethrow_exception(failure);
  }
}

void TzdInternalInitThread::ThrowError(int64_t aErrorCode, const std::u16string* aText) const {
  zdThrowEngineError<EzdInternalInitThread>(aErrorCode, aText);
}

void TzdInternalInitThread::DoExecute() {
  try {
    DoBeforeExecute();
  } catch (...) {
    Terminate();
    // Stored before the release, since the creator looks at it as soon as its wait ends.
    itInitException = std::current_exception();
    itInitSemaphore.Release();
    // A failed set-up skips both InnerExecute and DoAfterExecute and goes to the creator instead
    // of HandleException. Skipping DoAfterExecute matters for the waiting threads below: they
    // would park there while the creator waits for their end.
    return;
  }
  itInitSemaphore.Release();
  try {
    InnerExecute();
  } catch (...) {
    // The closing step runs after a failed body too; the failure then goes on to Execute and
    // HandleException.
    DoAfterExecute();
    throw;
  }
  DoAfterExecute();
}

// --- TzdInternalWaitThread ---------------------------------------------------------------------

TzdInternalWaitThread::TzdInternalWaitThread(TzdPlatformThreadPriority aPriority)
    : TzdInternalInitThread(aPriority) {}

void TzdInternalWaitThread::BeforeDestruction() {
  // Must come before the inherited step, which joins: a thread parked in DoAfterExecute would
  // otherwise not finish. If it is not parked yet, the count keeps the release for it.
  wtWaitSemaphore.Release();
  TzdInternalInitThread::BeforeDestruction();
}

void TzdInternalWaitThread::ThrowError(int64_t aErrorCode, const std::u16string* aText) const {
  zdThrowEngineError<EzdInternalWaitThread>(aErrorCode, aText);
}

void TzdInternalWaitThread::DoAfterExecute() {
  TzdInternalInitThread::DoAfterExecute();
  wtWaiting.store(true);
  // The thread is not finished while it is parked here. Terminate alone does not end this wait,
  // which looks only at the semaphore's count.
  wtWaitSemaphore.Wait();
}

// --- TzdInitThread ---------------------------------------------------------------------------

TzdInitThread::TzdInitThread(TzdPlatformThreadPriority aPriority) : TzdInternalWaitThread(aPriority) {}

void TzdInitThread::AfterConstruction() {
  TzdInternalWaitThread::AfterConstruction();
  // Reached only after a successful set-up, because the inherited step throws otherwise.
  ReleaseWait();
}

void TzdInitThread::ThrowError(int64_t aErrorCode, const std::u16string* aText) const {
  zdThrowEngineError<EzdInitThread>(aErrorCode, aText);
}

// --- the window service ---------------------------------------------------------------------------

TzdWindowService zdDefaultWindowService() {
  TzdWindowService service;
  service.Allocate = &DefaultAllocateWindow;
  service.Deallocate = &DefaultDeallocateWindow;
  return service;
}

void zdSetWindowService(const TzdWindowService& aService) {
  std::lock_guard<TzdRankedMutex> guard(gLock);
  // The pair is replaced as a whole under the lock, so zdGetWindowService cannot return one
  // function of the old service with one of the new.
  gWindowService = aService;
}

TzdWindowService zdGetWindowService() {
  std::lock_guard<TzdRankedMutex> guard(gLock);
  return gWindowService;
}

// --- TzdMessageThread -------------------------------------------------------------------------------

struct TzdMessageThread::TSent {
  // Stays 0 when the message is not dispatched, which makes 0 the answer of a thread that has
  // ended.
  intptr_t Result = 0;
  // The structure is on the stack of PerformSend and queued items point to it; once Done is set
  // and the lock released, the pointer must not be used.
  bool Done = false;
};

TzdMessageThread::TzdMessageThread(TzdPlatformThreadPriority aPriority) : TzdInitThread(aPriority) {}

void TzdMessageThread::BeforeDestruction() {
  WaitForQuit();
  TzdInitThread::BeforeDestruction();
}

void TzdMessageThread::ThrowError(int64_t aErrorCode, const std::u16string* aText) const {
  zdThrowEngineError<EzdMessageThread>(aErrorCode, aText);
}

TzdPinned<TzdMessageThread> TzdMessageThread::FromHandle(TzdHandle aHandle) {
  return zdLookupHandle<TzdMessageThread>(aHandle, kMessageThreadClass);
}

void TzdMessageThread::DoBeforeExecute() {
  // Runs on the new thread before the creator is let go, so the handle is in place when
  // construction returns, and an error raised here reaches the creator as an exception.
  TzdInitThread::DoBeforeExecute();
  const TzdWindowService service = zdGetWindowService();
  if (service.Allocate == nullptr || service.Deallocate == nullptr) RaiseError(kNoWindowServiceText);
  const TzdHandle handle = service.Allocate(this);
  if (handle == kzdNoHandle) RaiseError(kNoWindowServiceText);
  mtHandle.store(handle);
}

void TzdMessageThread::DoExecute() {
  try {
    TzdInitThread::DoExecute();
  } catch (...) {
    FailPendingSends();
    throw;
  }
  // Also reached after a failed set-up, which returns normally; either way the queue is closed
  // before tFinished is set.
  FailPendingSends();
}

void TzdMessageThread::FailPendingSends() {
  // The handle goes first, under the lock, so that no sender finds the
  // thread afterwards; then every waiting sender is answered.
  std::lock_guard<TzdRankedMutex> guard(gLock);
  // From here on Enqueue answers sent messages on the spot and drops posted ones, so nothing can
  // enter the queue after it is cleared.
  mtAcceptsMessages = false;
  const TzdHandle handle = mtHandle.exchange(kzdNoHandle);
  if (handle != kzdNoHandle && gWindowService.Deallocate != nullptr) gWindowService.Deallocate(handle);
  for (TQueued& item : mtQueue) {
    if (item.Sent != nullptr) item.Sent->Done = true;
  }
  mtQueue.clear();
  gChanged.notify_all();
}

void TzdMessageThread::Enqueue(const TQueued& aItem) {
  zdAssertLockHeld(gLock.HeldByThisThread(), u"zdllThread");
  if (!mtAcceptsMessages) {
    // Completing the item here keeps the sender from waiting for a loop that no longer runs; it
    // gets the result 0.
    if (aItem.Sent != nullptr) aItem.Sent->Done = true;
    return;
  }
  if (aItem.Sent != nullptr) {
    // Sent messages go before the posted ones.
    auto it = mtQueue.begin();
    while (it != mtQueue.end() && it->Sent != nullptr) ++it;
    // Sent messages keep their own order: with sent A and B before posted C, a new sent D goes
    // between B and C.
    mtQueue.insert(it, aItem);
  } else {
    mtQueue.push_back(aItem);
  }
  gChanged.notify_all();
}

void TzdMessageThread::PostThreadMessage(uint32_t aMsg, uintptr_t aWParam, intptr_t aLParam) {
  std::lock_guard<TzdRankedMutex> guard(gLock);
  TQueued item;
  item.Message.Msg = aMsg;
  item.Message.WParam = aWParam;
  item.Message.LParam = aLParam;
  Enqueue(item);
}

void TzdMessageThread::PerformPost(TzdHandle aHandle, uint32_t aMsg, uintptr_t aWParam, intptr_t aLParam) {
  if (aHandle == kzdNoHandle) return;
  std::lock_guard<TzdRankedMutex> guard(gLock);
  // The unit's lock keeps the thread: its handle is withdrawn under the
  // lock before it goes. The pin ends at once, so that withdrawing (which
  // waits for pins) never waits for a thread blocked on the lock.
  TzdMessageThread* thread = FromHandle(aHandle).Get();
  if (thread == nullptr) return;
  TQueued item;
  item.Message.Msg = aMsg;
  item.Message.WParam = aWParam;
  item.Message.LParam = aLParam;
  thread->Enqueue(item);
}

intptr_t TzdMessageThread::PerformSend(TzdHandle aHandle, uint32_t aMsg, uintptr_t aWParam, intptr_t aLParam) {
  if (aHandle == kzdNoHandle) return 0;
  std::unique_lock<TzdRankedMutex> guard(gLock);
  TzdMessageThread* thread = FromHandle(aHandle).Get();  // kept by the lock, as above
  if (thread == nullptr) return 0;
  TzdMessage message;
  message.Msg = aMsg;
  message.WParam = aWParam;
  message.LParam = aLParam;
  if (thread->GetThreadID() == zdosCurrentThreadId()) {
    // Sent by the thread to itself: dispatched at once.
    guard.unlock();
    // Queued, the message would wait for the thread that is sending it. This way round
    // BeforeDispatch and AfterDispatch are not called, and an exception goes to the sender. The
    // lock is released first because the handler may use this unit.
    thread->WindowProc(message);
    return message.Result;
  }
  TSent sent;
  TQueued item;
  item.Message = message;
  item.Sent = &sent;
  thread->Enqueue(item);
  // If Enqueue refused the item, Done is already set and this returns at once. A sending main
  // thread serves calls meanwhile, so the handler may use zdSynchronize; a sending message thread
  // does not dispatch its own queue while it waits.
  WaitServing(guard, [&] { return sent.Done; });
  return sent.Result;
}

void TzdMessageThread::WaitForQuit() {
  if (!GetStarted() || GetFinished()) return;
  if (!GetTerminated()) PostQuitMessage();
  // Set right after the quit message is posted, so the loop may stop before it has dispatched what
  // was queued earlier; FailPendingSends then answers the senders and drops the rest.
  Terminate();
  WaitFor();
}

void TzdMessageThread::InnerExecute() {
  while (!GetTerminated()) {
    TQueued item;
    bool got = false;
    {
      std::lock_guard<TzdRankedMutex> guard(gLock);
      if (!mtQueue.empty()) {
        // Copied out under the lock and dispatched without it, so handlers can post and send, and
        // other threads can go on queueing.
        item = mtQueue.front();
        mtQueue.pop_front();
        got = true;
      }
    }
    if (got) {
      if (item.Message.Msg == kzdWmQuit) {
        // The quit message ends the loop without reaching BeforeDispatch or WindowProc. Its sender
        // must be answered here, as the item has left the queue that FailPendingSends goes
        // through.
        Terminate();
        if (item.Sent != nullptr) {
          std::lock_guard<TzdRankedMutex> guard(gLock);
          item.Sent->Done = true;
          gChanged.notify_all();
        }
        break;
      }
      bool handled = false;
      try {
        // Setting the flag skips WindowProc and AfterDispatch, and a sender then receives whatever
        // result was put into the message. If this call fails before setting it, the message is
        // still dispatched.
        BeforeDispatch(item.Message, handled);
      } catch (...) {
        HandleException(std::current_exception());
      }
      if (!handled) {
        try {
          WindowProc(item.Message);
        } catch (...) {
          HandleException(std::current_exception());
        }
        try {
          AfterDispatch(item.Message, item.Message.Result);
        } catch (...) {
          HandleException(std::current_exception());
        }
      }
      if (item.Sent != nullptr) {
        std::lock_guard<TzdRankedMutex> guard(gLock);
        // Result is stored before Done, and both under gLock, so the woken sender reads the final
        // value.
        item.Sent->Result = item.Message.Result;
        item.Sent->Done = true;
        gChanged.notify_all();
      }
      continue;
    }
    // Starts as true, so an Idle that leaves it alone lets the thread sleep. An override that sets
    // it to false is called again as long as the queue is empty.
    bool done = true;
    try {
      Idle(done);
    } catch (...) {
      HandleException(std::current_exception());
      // A failing Idle counts as done; otherwise it could fail again and again without a pause.
      done = true;
    }
    if (done) {
      std::unique_lock<TzdRankedMutex> guard(gLock);
      // Terminate notifies this condition too, so a thread asleep on an empty queue also notices a
      // request to end.
      gChanged.wait(guard, [this] { return !mtQueue.empty() || GetTerminated(); });
    }
  }
}

void TzdMessageThread::WindowProc(TzdMessage& aMessage) {
  // DispatchMessage answers whether it handled the message; only a refused one gets the default
  // result of 0.
  if (!DispatchMessage(aMessage)) DefaultHandler(aMessage);
}

bool TzdMessageThread::DispatchMessage(TzdMessage&) { return false; }

void TzdMessageThread::DefaultHandler(TzdMessage& aMessage) { aMessage.Result = 0; }

void TzdMessageThread::BeforeDispatch(TzdMessage&, bool&) {}

void TzdMessageThread::AfterDispatch(TzdMessage&, intptr_t) {}

void TzdMessageThread::Idle(bool&) {}

// --- timer threads --------------------------------------------------------------------------------

TzdTimerThread::TzdTimerThread(uint32_t aInterval, TzdPlatformThreadPriority aPriority)
    : TzdInitThread(aPriority), ttTimerEvent(zdCreate<TzdEvent>()), ttTimerInterval(aInterval) {}

void TzdTimerThread::BeforeDestruction() {
  Terminate();
  // Signalled after the flag is set, so the woken thread finds it. Without the signal the join
  // would last for the rest of the interval.
  ttTimerEvent->SignalEvent();
  TzdInitThread::BeforeDestruction();
}

void TzdTimerThread::InnerExecute() {
  while (!GetTerminated()) {
    // The first tick comes after one interval, not at the start. The wait begins anew after each
    // tick, so with an interval of 100 and a tick that takes 30 the ticks start about 130 apart.
    ttTimerEvent->WaitForQuietly(ttTimerInterval);
    // Tested again because the wait may have ended through BeforeDestruction, which must not cause
    // a last tick.
    if (GetTerminated()) break;
    try {
      TimerTick();
    } catch (...) {
      // A failed tick is reported and the timer goes on, provided that the handler does not raise
      // itself.
      HandleException(std::current_exception());
    }
  }
}

TzdSimpleTimerThread::TzdSimpleTimerThread(uint32_t aInterval, TzdPlatformThreadPriority aPriority,
                                           TzdTimerCallback aCallback)
    : TzdTimerThread(aInterval, aPriority), sttCallback(std::move(aCallback)) {}

void TzdSimpleTimerThread::TimerTick() {
  // The callback runs on the timer's own thread; one that needs the main thread has to go through
  // zdSynchronize.
  if (sttCallback) sttCallback(this);
}
