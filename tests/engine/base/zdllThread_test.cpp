/*
 * Exercises the engine's thread classes from creation to end: the handshake that keeps a creator
 * waiting for a new thread's set-up, the handling of exceptions in the body, calls run on the main
 * thread, timers and message loops. Small derived classes override the hooks and record in fields
 * what happened, and the tests compare those records with what is expected. The hooks run on
 * another thread, so a field read while that thread may still run is atomic or under a mutex.
 * Plain fields are read only after a wait or the creation handshake has ordered the accesses.
 * Where no call waits for a state, Eventually polls for it.
 */
#include "engine/base/zdllThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/zdosThread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (at most a minute, so that a fault fails instead of hanging) until
// aReady answers true.
template <class F>
bool Eventually(F&& aReady) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // The condition is asked before the clock, so one that already holds returns without a sleep.
  // aReady runs on the calling thread, about once a millisecond, and must itself take any lock its
  // data needs.
  while (!aReady()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// --- set-up handshake -------------------------------------------------------------------------

class TFailingSetup : public TzdInitThread {
 public:
  // The counters belong to the test, not to the object: creation raises, so the test never gets a
  // pointer through which it could read fields.
  TFailingSetup(std::atomic<int>* aInner, std::atomic<int>* aAfter) : tInner(aInner), tAfter(aAfter) {}

 protected:
  void DoBeforeExecute() override { throw EzdBaseException(9986, u"set-up failed"); }
  void InnerExecute() override { ++*tInner; }
  void DoAfterExecute() override {
    ++*tAfter;
    TzdInitThread::DoAfterExecute();
  }

 private:
  std::atomic<int>* tInner;
  std::atomic<int>* tAfter;
};

TEST(InitThreadTest, ASetupFailureIsRaisedInTheCreator) {
  std::atomic<int> inner{0}, after{0};
  try {
    zdCreate<TFailingSetup>(&inner, &after);
    FAIL() << "the creator got no failure";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9986u);
    EXPECT_EQ(e.GetErrorString(), u"set-up failed");
  }
  // A failed set-up skips the work and the closing hook alike, so neither counter moves from 0.
  EXPECT_EQ(inner.load(), 0);
  EXPECT_EQ(after.load(), 0);
}

class TSetupThenWork : public TzdInitThread {
 public:
  std::atomic<bool> SetupDone{false};
  std::atomic<bool> SeenSetupInCreator{false};
  std::atomic<int> Worked{0};

 protected:
  void DoBeforeExecute() override {
    // The delay exposes a creator that does not wait: without it the flag could be set by luck
    // before the creator looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetupDone.store(true);
  }
  void InnerExecute() override { ++Worked; }
};

TEST(InitThreadTest, TheCreatorWaitsForTheSetupAndTheThreadEndsAfterItsWork) {
  auto* thread = zdCreate<TSetupThenWork>();
  // zdCreate returned only after DoBeforeExecute.
  EXPECT_TRUE(thread->SetupDone.load());
  EXPECT_TRUE(Eventually([&] { return thread->GetFinished(); }));
  EXPECT_EQ(thread->Worked.load(), 1);
  // The name expected is that of the base class, not of TSetupThenWork, which sets none of its
  // own.
  EXPECT_EQ(thread->GetName(), u"TzdInitThread");
  thread->Free();
}

class TParked : public TzdInternalWaitThread {
 public:
  std::atomic<bool> Worked{false};

 protected:
  void InnerExecute() override { Worked.store(true); }
};

TEST(InternalWaitThreadTest, StaysParkedUntilDestroyed) {
  auto* thread = zdCreate<TParked>();
  // Waiting is polled first because the work comes before the parking: once the thread reports
  // that it waits, Worked must already be true.
  EXPECT_TRUE(Eventually([&] { return thread->GetWaiting(); }));
  EXPECT_TRUE(thread->Worked.load());
  EXPECT_FALSE(thread->GetFinished());
  thread->Free();
}

// --- the body ----------------------------------------------------------------------------------------

class TWork : public TzdThread {
 public:
  // The tests pass true, so that Body and the other settings are in place before Start lets the
  // thread read them.
  explicit TWork(bool aSuspended) : TzdThread(aSuspended) {}
  std::function<void()> Body;
  std::atomic<int> Handled{0};
  std::u16string HandledText;

 protected:
  void DoExecute() override {
    if (Body) Body();
  }
  // The exception arrives as a pointer, and rethrowing it is how its type and text are reached.
  // Anything but an engine exception is only counted and leaves HandledText empty.
  void HandleException(std::exception_ptr aException) override {
    ++Handled;
    try {
      std::rethrow_exception(aException);
    } catch (const EzdBaseException& e) {
      HandledText = e.GetErrorString();
    } catch (...) {
    }
  }
};

TEST(ThreadTest, TheBodyCatchesEverythingAndClearsThePendingMessage) {
  // Both start with values other than those expected at the end, so the 0 and the empty text can
  // only come from the terminate callback having run.
  uint32_t codeAtEnd = 1;
  std::u16string textAtEnd = u"x";
  auto* thread = zdCreate<TWork>(true);
  thread->Body = [] {
    zdSetMessage(10024, u"pending");
    throw EzdBaseException(8708, u"work failed");
  };
  thread->SetOnTerminate([&](TzdThread*) { EzdBaseException::GetLastConvertedException(codeAtEnd, textAtEnd); });
  EXPECT_FALSE(thread->GetStarted());
  thread->Start();
  thread->WaitFor();
  EXPECT_EQ(thread->Handled.load(), 1);
  EXPECT_EQ(thread->HandledText, u"work failed");
  EXPECT_EQ(codeAtEnd, 0u);
  EXPECT_EQ(textAtEnd, u"");
  thread->Free();

  // A raised object that is no standard exception is caught as well.
  auto* other = zdCreate<TWork>(true);
  other->Body = [] { throw 42; };
  other->Start();
  other->WaitFor();
  EXPECT_EQ(other->Handled.load(), 1);
  other->Free();
}

TEST(ThreadTest, ErrorsUseTheClassException) {
  auto* thread = zdCreate<TWork>(true);
  EXPECT_THROW(thread->RaiseError(9986), EzdThread);
  EXPECT_NO_THROW(thread->CheckError(0));
  try {
    thread->RaiseError(u"oops");
    FAIL();
  } catch (const EzdThread& e) {
    // An error raised from a text alone carries the code 0.
    EXPECT_EQ(e.GetErrorCode(), 0u);
    EXPECT_EQ(e.GetErrorString(), u"oops");
  }
  thread->Free();
  auto* init = zdCreate<TSetupThenWork>();
  EXPECT_THROW(init->RaiseError(9986), EzdInitThread);
  init->Free();
}

class TSelfFreeing : public TzdThread {
 public:
  // Set in the constructor, before Start: once the thread runs, it may delete the object at any
  // moment.
  explicit TSelfFreeing(std::atomic<bool>* aGone) : TzdThread(true), sfGone(aGone) { SetFreeOnTerminate(true); }
  ~TSelfFreeing() override { sfGone->store(true); }

 private:
  std::atomic<bool>* sfGone;
};

TEST(ThreadTest, AThreadMayFreeItselfWhenItEnds) {
  std::atomic<bool> gone{false};
  auto* thread = zdCreate<TSelfFreeing>(&gone);
  thread->Start();
  // The pointer must not be used after Start, so the test watches a flag that lives outside the
  // object.
  EXPECT_TRUE(Eventually([&] { return gone.load(); }));
}

TEST(ThreadTest, PrioritiesHaveNamesAndPlatformLevels) {
  std::u16string name;
  ASSERT_TRUE(zdThreadPriorityToIdent(kzdThreadPriorityTimeCritical, name));
  EXPECT_EQ(name, u"TIME_CRITICAL");
  EXPECT_FALSE(zdThreadPriorityToIdent(7, name));
  TzdThreadPriority value = 0;
  ASSERT_TRUE(zdIdentToThreadPriority(u"below_normal", value));
  EXPECT_EQ(value, -1);
  EXPECT_FALSE(zdIdentToThreadPriority(u"FAST", value));
  // Each level must survive the way to its number and back, which fails if two levels share one
  // number.
  for (TzdPlatformThreadPriority p : {tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical}) {
    EXPECT_EQ(zdToPlatformThreadPriority(zdFromPlatformThreadPriority(p)), p);
  }
  // A lower priority is applied to the running thread (raising may be
  // refused to an unprivileged process).
  std::atomic<int> nice{-100};
  // The start value -100 lies outside the range of nice values, so a body that never ran fails the
  // check. A higher nice value means a lower priority, hence "at least 10" for tpLowest.
  auto* thread = zdCreate<TWork>(true);
  thread->SetPriority(tpLowest);
  thread->Body = [&] { nice.store(zdosGetCurrentThreadNice()); };
  thread->Start();
  thread->WaitFor();
  EXPECT_GE(nice.load(), 10);
  thread->Free();
}

// --- the main thread ----------------------------------------------------------------------------------

class TSynchronizingSetup : public TzdInitThread {
 public:
  uint32_t RanOn = 0;

 protected:
  void DoBeforeExecute() override {
    zdSynchronize([this] { RanOn = zdosCurrentThreadId(); });
  }
};

// The creator is the main thread and waits for the set-up, while the set-up waits for a call on
// the main thread. This ends only if the creator runs such calls during its wait; RanOn shows that
// it did.
TEST(SynchronizeTest, ASetupThatSynchronisesDoesNotLockAgainstAWaitingCreator) {
  zdllMainThreadStartup();
  ASSERT_TRUE(zdIsMainThread());
  auto* thread = zdCreate<TSynchronizingSetup>();
  EXPECT_EQ(thread->RanOn, zdosCurrentThreadId());
  thread->Free();

  // A failure of the synchronised call reaches the thread that asked.
  std::atomic<bool> failed{false};
  auto* worker = zdCreate<TWork>(true);
  worker->Body = [&] {
    try {
      zdSynchronize([] { throw EzdBaseException(9986); });
    } catch (const EzdBaseException&) {
      failed.store(true);
    }
  };
  worker->Start();
  // The main thread waits here while the worker needs it for the synchronised call, so this wait
  // has to serve calls too.
  worker->WaitFor();
  EXPECT_TRUE(failed.load());
  worker->Free();
  EXPECT_FALSE(zdCheckSynchronize());
}

// --- timers ----------------------------------------------------------------------------------------------

class TCountingTimer : public TzdTimerThread {
 public:
  // The reaction is given before the thread starts.
  explicit TCountingTimer(uint32_t aInterval, std::function<void(int)> aOnTick = nullptr)
      : TzdTimerThread(aInterval), OnTick(std::move(aOnTick)) {}
  std::atomic<int> Ticks{0};
  std::atomic<int> Handled{0};
  // Constant because creation also starts the thread: a reaction assigned afterwards would race
  // with the first tick.
  const std::function<void(int)> OnTick;

 protected:
  void TimerTick() override {
    const int n = ++Ticks;
    if (OnTick) OnTick(n);
  }
  void HandleException(std::exception_ptr) override { ++Handled; }
};

TEST(TimerThreadTest, ATimerDestroyedDuringItsWaitEndsAtOnce) {
  auto* timer = zdCreate<TCountingTimer>(60000);
  // Gives the thread time to enter its 60-second wait, so that Free has a wait to cut short.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  timer->Free();
  // Well below the interval: the wait was cut short, not run out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST(TimerThreadTest, AFailingTickDoesNotStopTheTimer) {
  auto* timer = zdCreate<TCountingTimer>(1, [](int n) {
    if (n == 1) throw EzdBaseException(9986);
  });
  EXPECT_TRUE(Eventually([&] { return timer->Ticks.load() >= 3; }));
  // Tick 1 raises and ticks 2 and 3 follow, so three ticks leave exactly one handled exception.
  EXPECT_EQ(timer->Handled.load(), 1);
  timer->Free();
}

TEST(TimerThreadTest, TheIntervalRunsFromTheEndOfTheTick) {
  std::mutex lock;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> ticks;
  auto* timer = zdCreate<TCountingTimer>(20, [&](int) {
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::lock_guard<std::mutex> guard(lock);
    ticks.push_back({start, Clock::now()});
  });
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> guard(lock);
    return ticks.size() >= 3;
  }));
  // Free comes before the mutex is taken: a tick still running needs that mutex to finish, and
  // holding it here could block both threads.
  timer->Free();
  std::lock_guard<std::mutex> guard(lock);
  for (size_t i = 1; i < ticks.size(); ++i) {
    // A tick lasts 30 ms, longer than the 20 ms interval. Were the interval counted from the start
    // of a tick, the next would be due at once, with no gap of 20 ms.
    EXPECT_GE(ticks[i].first - ticks[i - 1].second, std::chrono::milliseconds(20));
  }
}

TEST(TimerThreadTest, TheSimpleTimerCallsItsCallbackWithItself) {
  std::atomic<int> calls{0};
  std::atomic<TzdSimpleTimerThread*> sender{nullptr};
  // The callback stores its argument instead of using timer, since it may run before zdCreate has
  // returned and timer is set.
  auto* timer = zdCreate<TzdSimpleTimerThread>(1, tpNormal, [&](TzdSimpleTimerThread* aSender) {
    sender.store(aSender);
    ++calls;
  });
  EXPECT_TRUE(Eventually([&] { return calls.load() >= 2; }));
  EXPECT_EQ(sender.load(), timer);
  timer->Free();
  const int after = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Ten milliseconds are ten intervals of this timer, so a thread that outlived Free would show in
  // the count.
  EXPECT_EQ(calls.load(), after);
}

// --- message threads ---------------------------------------------------------------------------------------

class TEcho : public TzdMessageThread {
 public:
  std::mutex Lock;
  std::vector<uint32_t> Seen;
  std::atomic<int> Idles{0};

 protected:
  // The message is recorded before anything else, so one whose handler raises is in Seen too.
  // Result reaches the sender of a sent message: 1000 with WParam 21 answers 42, and 502, which is
  // not handled, answers 0.
  bool DispatchMessage(TzdMessage& aMessage) override {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Seen.push_back(aMessage.Msg);
    }
    if (aMessage.Msg == 1000) {
      aMessage.Result = static_cast<intptr_t>(aMessage.WParam * 2);
      return true;
    }
    if (aMessage.Msg == 1001) throw EzdBaseException(9986);
    return false;
  }
  void BeforeDispatch(TzdMessage& aMessage, bool& aHandled) override { aHandled = aMessage.Msg == 1002; }
  void Idle(bool& aDone) override {
    ++Idles;
    aDone = true;
  }
};

TEST(MessageThreadTest, MessagesAreDispatchedInOrderAndSentOnesAnswer) {
  auto* thread = zdCreate<TEcho>();
  const TzdHandle handle = thread->GetHandle();
  ASSERT_NE(handle, kzdNoHandle);
  EXPECT_EQ(TzdMessageThread::FromHandle(handle).Get(), thread);
  thread->PostThreadMessage(500, 0, 0);
  TzdMessageThread::PerformPost(handle, 501, 0, 0);
  TzdMessageThread::PerformPost(handle, 1002, 0, 0);  // handled before dispatch
  TzdMessageThread::PerformPost(handle, 1001, 0, 0);  // the handler raises
  // Sent messages go before posted ones: let the posted ones through first.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> guard(thread->Lock);
    // Four messages were posted but three are expected: 1002 is marked handled in BeforeDispatch
    // and never gets to DispatchMessage.
    return thread->Seen.size() == 3;
  }));
  EXPECT_EQ(TzdMessageThread::PerformSend(handle, 1000, 21, 0), 42);
  EXPECT_EQ(TzdMessageThread::PerformSend(handle, 502, 0, 0), 0);
  {
    std::lock_guard<std::mutex> guard(thread->Lock);
    EXPECT_EQ(thread->Seen, (std::vector<uint32_t>{500, 501, 1001, 1000, 502}));
  }
  // With the queue empty the thread idles.
  EXPECT_TRUE(Eventually([&] { return thread->Idles.load() >= 1; }));
  thread->WaitForQuit();
  EXPECT_TRUE(thread->GetFinished());
  // The handle is gone with the loop.
  EXPECT_FALSE(TzdMessageThread::FromHandle(handle));
  // With the loop gone a send answers 0, not the 2 that a live thread would give, and a post to
  // the old handle is dropped without an error.
  EXPECT_EQ(TzdMessageThread::PerformSend(handle, 1000, 1, 0), 0);
  TzdMessageThread::PerformPost(handle, 1000, 1, 0);
  thread->Free();
}

TEST(MessageThreadTest, WithoutAWindowServiceTheThreadCannotBeMade) {
  zdSetWindowService(TzdWindowService());
  try {
    zdCreate<TEcho>();
    // ADD_FAILURE lets the test go on, where FAIL would return and skip the restoring of the
    // window service.
    ADD_FAILURE() << "made without a window service";
  } catch (const EzdMessageThread& e) {
    EXPECT_EQ(e.GetErrorString(),
              u"A platform implementation unit (e.g. zdpvPlatformImplementation or Fmx.zdpvPlatformImplementation) "
              u"must be added to the USES clause.");
  }
  // The service is shared by the whole program: left empty, it would make later tests fail to
  // create their message threads.
  zdSetWindowService(zdDefaultWindowService());
}

TEST(MessageThreadTest, DestroyingTheObjectEndsTheLoop) {
  auto* thread = zdCreate<TEcho>();
  // An idle call proves that the loop is running, so Free has to end a live loop and not a thread
  // still starting.
  EXPECT_TRUE(Eventually([&] { return thread->Idles.load() >= 1; }));
  thread->Free();
}

}  // namespace
