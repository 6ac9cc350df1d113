// The engine's threads: a thread base whose body catches everything, threads
// whose creator waits for their set-up (and gets a set-up failure raised in
// its own thread), threads that stay parked after their work until their
// object is destroyed, a thread with its own message queue, and timer
// threads that tick at a fixed interval measured from the end of the
// previous tick.
//
// A thread object is made with zdCreate and destroyed with Free: the thread
// starts in AfterConstruction, once every constructor has run (never from a
// base constructor), and Free stops it (marks it terminated, wakes it where
// the class knows how, waits for its end) in BeforeDestruction, while the
// whole object still lives. Work, ticks and message hooks run inside
// handlers: their failures go to HandleException (dropped by the base
// classes) and never escape the thread. When a thread's work ends its
// pending message is cleared.
//
// The main thread: zdllMainThreadStartup marks the calling thread as the
// main thread. Waits of this unit made on the main thread serve the calls
// that other threads hand to it with zdSynchronize, so a thread that
// synchronises during its set-up cannot lock against a creator that waits
// for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllHandles.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"

// ---------------------------------------------------------------------------
// The main thread and synchronisation with it

// Marks the calling thread as the main thread.
void zdllMainThreadStartup();
// True on the thread marked by zdllMainThreadStartup.
bool zdIsMainThread();

using TzdThreadMethod = std::function<void()>;

// Runs aMethod on the main thread: at once when called there (or when no
// main thread is marked); otherwise hands it to the main thread and waits
// until it has run there. A failure of aMethod is raised again in the
// caller.
void zdSynchronize(const TzdThreadMethod& aMethod);
// Runs the calls handed to the main thread; for the main thread's event
// loop. Answers whether one ran. Does nothing on another thread.
bool zdCheckSynchronize();

// ---------------------------------------------------------------------------
// Priorities

// The platform's priority levels of a thread.
enum TzdPlatformThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread priority as an integer, as settings hold it.
using TzdThreadPriority = int32_t;
inline constexpr TzdThreadPriority kzdThreadPriorityIdle = -15;
inline constexpr TzdThreadPriority kzdThreadPriorityLowest = -2;
inline constexpr TzdThreadPriority kzdThreadPriorityBelowNormal = -1;
inline constexpr TzdThreadPriority kzdThreadPriorityNormal = 0;
inline constexpr TzdThreadPriority kzdThreadPriorityAboveNormal = 1;
inline constexpr TzdThreadPriority kzdThreadPriorityHighest = 2;
inline constexpr TzdThreadPriority kzdThreadPriorityTimeCritical = 15;

// The names under which the values are streamed as text: "IDLE", "LOWEST",
// "BELOW_NORMAL", "NORMAL", "ABOVE_NORMAL", "HIGHEST", "TIME_CRITICAL".
// False for a value or a name (letter case ignored) without a match.
bool zdThreadPriorityToIdent(TzdThreadPriority aPriority, std::u16string& aIdent);
bool zdIdentToThreadPriority(std::u16string_view aIdent, TzdThreadPriority& aPriority);
TzdPlatformThreadPriority zdToPlatformThreadPriority(TzdThreadPriority aPriority);
TzdThreadPriority zdFromPlatformThreadPriority(TzdPlatformThreadPriority aPriority);

// ---------------------------------------------------------------------------
// TzdThread

class TzdThread;
using TzdThreadNotifyEvent = std::function<void(TzdThread* aSender)>;

// A semaphore of this unit (initial count 0): releasing above the maximum
// is ignored; a wait on the main thread serves zdSynchronize.
class TzdThreadSemaphore {
 public:
  explicit TzdThreadSemaphore(int32_t aMaximum = 1) : tsMaximum(aMaximum) {}
  TzdThreadSemaphore(const TzdThreadSemaphore&) = delete;
  TzdThreadSemaphore& operator=(const TzdThreadSemaphore&) = delete;
  void Release();
  void Wait();

 private:
  int32_t tsCount = 0;
  int32_t tsMaximum = 1;
};

class TzdThread : public TzdObject {
 public:
  // The thread is started in AfterConstruction unless aCreateSuspended
  // (then Start starts it).
  explicit TzdThread(bool aCreateSuspended, TzdPlatformThreadPriority aPriority = tpNormal);
  // Waits for a thread that is still running (an object deleted without
  // Free).
  ~TzdThread() override;
  ZD_CLASS_NAME(TzdThread)

  void AfterConstruction() override;
  // Marks the thread terminated and waits for its end (on the thread itself,
  // as with FreeOnTerminate, the thread is let go instead).
  void BeforeDestruction() override;

  // Starts a thread made suspended; once.
  void Start();
  void Terminate();
  bool GetTerminated() const { return tTerminated.load(std::memory_order_acquire); }
  bool GetStarted() const { return tStarted.load(std::memory_order_acquire); }
  bool GetSuspended() const { return !GetStarted(); }
  // True once the thread's body has returned.
  bool GetFinished() const;
  // Waits for the end of the thread (serving zdSynchronize on the main
  // thread).
  void WaitFor();
  // The same with a limit in milliseconds; the outcome is not reported.
  void WaitForEx(uint32_t aTimeout);

  // The thread frees its object when it ends.
  void SetFreeOnTerminate(bool aValue) { tFreeOnTerminate.store(aValue); }
  bool GetFreeOnTerminate() const { return tFreeOnTerminate.load(); }
  // Called on the ending thread.
  void SetOnTerminate(TzdThreadNotifyEvent aEvent) { tOnTerminate = std::move(aEvent); }

  TzdPlatformThreadPriority GetPriority() const { return tPriority.load(); }
  // Best effort: applied to the running thread as its scheduling weight.
  void SetPriority(TzdPlatformThreadPriority aPriority);

  // The name given, or the class name when none was given.
  std::u16string GetName() const;
  void SetName(std::u16string_view aName) { zdtName = aName; }
  // The kernel's id of the thread; 0 before it runs.
  uint32_t GetThreadID() const { return tThreadID.load(); }

  // ExceptionClass (EzdThread here) with the code, unless the code is 0.
  void CheckError(int64_t aErrorCode) const;
  [[noreturn]] void RaiseError(int64_t aErrorCode) const;
  [[noreturn]] void RaiseError(std::u16string_view aMsg) const;

 protected:
  // Raises an exception of the class's ExceptionClass: with aText nil from
  // the code alone. Every override raises.
  virtual void ThrowError(int64_t aErrorCode, const std::u16string* aText) const;

  // The body: DoExecute inside a handler that passes every failure to
  // HandleException, then the pending message is cleared.
  virtual void Execute();
  // The thread's work; empty here.
  virtual void DoExecute() {}
  // A failure of the work; dropped here.
  virtual void HandleException(std::exception_ptr aException);
  // Calls OnTerminate on the ending thread.
  virtual void DoTerminate();

 private:
  void ThreadProc();
  void StartThread();
  void ApplyPriority();
  void JoinThread();

  std::u16string zdtName;
  std::thread tThread;
  std::atomic<bool> tCreateSuspended{false};
  std::atomic<bool> tStarted{false};
  std::atomic<bool> tTerminated{false};
  bool tThreadAssigned = false;  // guarded by the unit's lock
  bool tFinished = false;        // guarded by the unit's lock
  std::atomic<bool> tFreeOnTerminate{false};
  std::atomic<TzdPlatformThreadPriority> tPriority{tpNormal};
  std::atomic<uint32_t> tThreadID{0};
  TzdThreadNotifyEvent tOnTerminate;
};

// ---------------------------------------------------------------------------
// TzdInternalInitThread: the creator waits in AfterConstruction until the
// thread has run DoBeforeExecute; a failure of it ends the thread and is
// raised again in the creator (zdCreate then fails). After a successful
// set-up the thread runs InnerExecute and then, also when InnerExecute
// raised, DoAfterExecute.

class TzdInternalInitThread : public TzdThread {
 public:
  explicit TzdInternalInitThread(TzdPlatformThreadPriority aPriority = tpNormal);
  ZD_CLASS_NAME(TzdInternalInitThread)

  void AfterConstruction() override;

 protected:
  void ThrowError(int64_t aErrorCode, const std::u16string* aText) const override;
  void DoExecute() override;
  virtual void DoBeforeExecute() {}
  virtual void DoAfterExecute() {}
  virtual void InnerExecute() {}

 private:
  TzdThreadSemaphore itInitSemaphore;
  std::exception_ptr itInitException;
};

// TzdInternalWaitThread: after its work the thread stays parked (GetWaiting
// true) until its object is destroyed.
class TzdInternalWaitThread : public TzdInternalInitThread {
 public:
  explicit TzdInternalWaitThread(TzdPlatformThreadPriority aPriority = tpNormal);
  ZD_CLASS_NAME(TzdInternalWaitThread)

  // Lets the parked thread go, then stops it.
  void BeforeDestruction() override;
  bool GetWaiting() const { return wtWaiting.load(); }

 protected:
  void ThrowError(int64_t aErrorCode, const std::u16string* aText) const override;
  void DoAfterExecute() override;
  // Lets the thread end once its work is done.
  void ReleaseWait() { wtWaitSemaphore.Release(); }

 private:
  std::atomic<bool> wtWaiting{false};
  TzdThreadSemaphore wtWaitSemaphore;
};

// TzdInitThread: the set-up handshake without the parking: the thread ends
// as soon as InnerExecute returns.
class TzdInitThread : public TzdInternalWaitThread {
 public:
  explicit TzdInitThread(TzdPlatformThreadPriority aPriority = tpNormal);
  ZD_CLASS_NAME(TzdInitThread)

  void AfterConstruction() override;

 protected:
  void ThrowError(int64_t aErrorCode, const std::u16string* aText) const override;
};

// ---------------------------------------------------------------------------
// TzdMessageThread: a thread with its own message queue. Messages posted to
// it (PostThreadMessage, or PerformPost / PerformSend to its Handle) are taken
// one at a time: BeforeDispatch, then, unless it handled the message,
// WindowProc, then AfterDispatch; the quit message ends the loop. With no
// message waiting, Idle runs; when it answers done the thread sleeps until
// the next message.
//
// Handle comes from the process's window service, which this unit installs
// (handles of the live-object table); without a service the thread cannot
// be made.

struct TzdMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

inline constexpr uint32_t kzdWmQuit = 18;

class TzdMessageThread;

struct TzdWindowService {
  // A handle for the thread's messages, or kzdNoHandle.
  TzdHandle (*Allocate)(TzdMessageThread* aThread) = nullptr;
  void (*Deallocate)(TzdHandle aHandle) = nullptr;
};
// Installs a service (both operations nil: none).
void zdSetWindowService(const TzdWindowService& aService);
TzdWindowService zdGetWindowService();
// The service this unit installs by default.
TzdWindowService zdDefaultWindowService();

class TzdMessageThread : public TzdInitThread {
 public:
  explicit TzdMessageThread(TzdPlatformThreadPriority aPriority = tpNormal);
  ZD_CLASS_NAME(TzdMessageThread)

  // Posts the quit message first, so that the loop ends.
  void BeforeDestruction() override;

  TzdHandle GetHandle() const { return mtHandle.load(); }

  void PostThreadMessage(uint32_t aMsg, uintptr_t aWParam, intptr_t aLParam);
  void PostQuitMessage() { PostThreadMessage(kzdWmQuit, 0, 0); }
  // Post to, or send to and wait for the result of, the thread behind
  // aHandle; nothing, or 0, when the handle names no live message thread.
  static void PerformPost(TzdHandle aHandle, uint32_t aMsg, uintptr_t aWParam, intptr_t aLParam);
  static intptr_t PerformSend(TzdHandle aHandle, uint32_t aMsg, uintptr_t aWParam, intptr_t aLParam);
  // Unless the thread has ended or never started: posts the quit message,
  // marks it terminated and waits for its end.
  void WaitForQuit();

  // The thread that owns a handle of the default service, pinned (its
  // destruction waits for the pin), or nil.
  static TzdPinned<TzdMessageThread> FromHandle(TzdHandle aHandle);

 protected:
  void ThrowError(int64_t aErrorCode, const std::u16string* aText) const override;
  void DoBeforeExecute() override;
  void DoExecute() override;
  void InnerExecute() override;

  // Dispatches a message: DispatchMessage, else DefaultHandler.
  virtual void WindowProc(TzdMessage& aMessage);
  // The thread's message handlers; true when the message was handled.
  virtual bool DispatchMessage(TzdMessage& aMessage);
  // An unhandled message: result 0.
  virtual void DefaultHandler(TzdMessage& aMessage);
  virtual void BeforeDispatch(TzdMessage& aMessage, bool& aHandled);
  virtual void AfterDispatch(TzdMessage& aMessage, intptr_t aResult);
  virtual void Idle(bool& aDone);

 private:
  struct TSent;
  struct TQueued {
    TzdMessage Message;
    TSent* Sent = nullptr;  // a sent message whose sender waits
  };
  // Queues under the unit's lock.
  void Enqueue(const TQueued& aItem);
  // Completes every sent message still queued with result 0.
  void FailPendingSends();

  std::atomic<TzdHandle> mtHandle{kzdNoHandle};
  std::deque<TQueued> mtQueue;  // guarded by the unit's lock
  bool mtAcceptsMessages = true;  // guarded by the unit's lock
};

// ---------------------------------------------------------------------------
// Timer threads: every interval (milliseconds, measured from the end of the
// previous tick) TimerTick runs; a failing tick goes to HandleException and
// the timer goes on. Destroying the object wakes the waiting thread at once.
// An interval of 0 waits without limit (no tick runs).

class TzdTimerThread : public TzdInitThread {
 public:
  explicit TzdTimerThread(uint32_t aInterval, TzdPlatformThreadPriority aPriority = tpNormal);
  ZD_CLASS_NAME(TzdTimerThread)

  void BeforeDestruction() override;
  uint32_t GetInterval() const { return ttTimerInterval; }

 protected:
  void InnerExecute() override;
  virtual void TimerTick() = 0;

 private:
  std::unique_ptr<TzdEvent, TzdFreeDeleter> ttTimerEvent;
  uint32_t ttTimerInterval = 0;
};

class TzdSimpleTimerThread;
using TzdTimerCallback = std::function<void(TzdSimpleTimerThread* aSender)>;

class TzdSimpleTimerThread : public TzdTimerThread {
 public:
  TzdSimpleTimerThread(uint32_t aInterval, TzdPlatformThreadPriority aPriority, TzdTimerCallback aCallback);
  ZD_CLASS_NAME(TzdSimpleTimerThread)

 protected:
  // Calls the callback with the thread when one is set.
  void TimerTick() override;

 private:
  TzdTimerCallback sttCallback;
};
