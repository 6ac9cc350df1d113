/*
 * Tests the deadline a thread carries, the lock a session holds during an operation, and a delayed
 * change of thread priority. They meet in zdCheckTimeout, which working code calls: it raises
 * 15461 when the time is nearly up or the thread's cancel flag is set, runs the periodic callback
 * and applies a priority change that is due. The lock passes a cancel on to the flag of the thread
 * holding it and turns a result of 0 into 15461 at the outermost release. Deadline, flag, callback
 * and exception context belong to the thread, so what one test leaves set would reach the next.
 */
#include "engine/server/objects/zdsrTimeoutHandling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosThread.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using zdtest::PendingText;
using zdtest::Raised;
using zdtest::RaisedCode;
using zdtest::TFakeClock;

class DeadlineTest : public ::testing::Test {
 protected:
  // A deadline or cancel flag left behind would stop a later test at its first check. The true
  // forces the reset, as an unforced one is ignored while a timeout scope is open.
  void TearDown() override {
    zdSetThreadTimeout(0, true);
    zdThreadCancelFlag()->store(false);
  }
  // As a member it outlives TearDown, so the reset there still runs on the fake clock.
  TFakeClock Clock;
};

TEST_F(DeadlineTest, AtLeastTenMillisecondsMustBeLeft) {
  struct TCase {
    uint32_t Timeout;
    uint64_t Elapsed;
    uint32_t Code;
  };
  const TCase cases[] = {
      {10, 0, 0},        // 10 ms left: work goes on
      {9, 0, 15461},     // 9 ms left: too little
      {100, 90, 0},      // 10 left after 90
      {100, 91, 15461},  // 9 left after 91
      {100, 150, 15461}, // passed
  };
  for (const TCase& c : cases) {
    // Armed anew from the current tick, so the time advanced by earlier cases does not count
    // against this one.
    zdSetThreadTimeout(c.Timeout, true);
    TFakeClock::Advance(c.Elapsed);
    EXPECT_EQ(RaisedCode([] { zdCheckTimeout(); }), c.Code) << c.Timeout << " ms, " << c.Elapsed << " elapsed";
  }
  // 5 ms is under the minimum of 10 from the start, so the check raises without the clock moving.
  zdSetThreadTimeout(5, true);
  EXPECT_TRUE(Raised([] { zdCheckTimeout(); }).Says(u"The operation could not be completed in the allotted time."));
}

TEST_F(DeadlineTest, TimeoutZeroIsNoDeadlineWhateverTheClockReads) {
  zdSetThreadTimeout(0, true);
  uint64_t deadline = 1;
  EXPECT_FALSE(zdThreadDeadline(deadline));
  EXPECT_EQ(zdRemainingTimeout(), 0);
  // Neither 49.7 days of uptime nor any later tick is taken for a deadline.
  TFakeClock::Advance(0xFFFFFFFFull);
  EXPECT_EQ(RaisedCode([] { zdCheckTimeout(); }), 0u);
  // Adding exactly 2^32 leaves the low 32 bits of the tick as they were, so a value cut to 32 bits
  // would show no change here.
  TFakeClock::Advance(0x100000000ull);
  EXPECT_EQ(RaisedCode([] { zdCheckTimeout(); }), 0u);
  EXPECT_EQ(zdRemainingTimeout(), 0);

  // A deadline armed at such a tick does not wrap either.
  zdSetThreadTimeout(0xFFFFFFFFu, true);
  EXPECT_TRUE(zdThreadDeadline(deadline));
  // 4294967295 ms does not fit into an int32_t. The result is capped at 2147483647, where a plain
  // conversion would give -1.
  EXPECT_EQ(zdRemainingTimeout(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RaisedCode([] { zdCheckTimeout(); }), 0u);
}

TEST_F(DeadlineTest, RemainingIsAtLeastOneOnceTheDeadlineIsArmed) {
  zdSetThreadTimeout(50, true);
  EXPECT_EQ(zdRemainingTimeout(), 50);
  TFakeClock::Advance(50);
  // 0 already means that there is no deadline, so an expired one has to read 1. A caller that
  // takes 0 for no limit would otherwise wait without end just when its time is up.
  EXPECT_EQ(zdRemainingTimeout(), 1) << "the deadline itself";
  TFakeClock::Advance(1000);
  EXPECT_EQ(zdRemainingTimeout(), 1);
  zdThreadCancelFlag()->store(true);
  // Dropping the deadline does not clear the cancel flag. With the flag set the answer is 1,
  // although no deadline is armed and it would otherwise be 0.
  zdSetThreadTimeout(0, true);
  EXPECT_EQ(zdRemainingTimeout(), 1) << "a cancelled thread may not wait";
}

TEST_F(DeadlineTest, ScopesKeepTheOuterDeadline) {
  zdSetThreadTimeout(100, true);
  zdEnterTimeoutScope();
  zdEnterTimeoutScope();
  // Two scopes are open, so this unforced set is ignored and the 100 ms stay. After one leave a
  // scope is still open and the same holds. A forced set goes through at any depth, as the 30
  // below shows.
  zdSetThreadTimeout(0, false);
  EXPECT_EQ(zdRemainingTimeout(), 100);
  zdLeaveTimeoutScope();
  zdSetThreadTimeout(0, false);
  EXPECT_EQ(zdRemainingTimeout(), 100);
  zdSetThreadTimeout(30, true);
  EXPECT_EQ(zdRemainingTimeout(), 30) << "forced";
  zdLeaveTimeoutScope();
  // The last scope is closed, so an unforced set takes effect again and removes the deadline.
  zdSetThreadTimeout(0, false);
  EXPECT_EQ(zdRemainingTimeout(), 0);
  EXPECT_THROW(zdLeaveTimeoutScope(), EzdAssertionFailed);
}

TEST_F(DeadlineTest, ACancelledThreadStopsAtItsNextCheck) {
  zdThreadCancelFlag()->store(true);
  // A cancel and a passed deadline share the code 15461; the text is what tells them apart.
  const zdtest::TRaised raised = Raised([] { zdCheckTimeout(); });
  EXPECT_EQ(raised.Code, 15461u);
  EXPECT_TRUE(raised.Says(u"Processing cancelled"));
}

TEST_F(DeadlineTest, TheBreathRunsAtMostOnceASecond) {
  // The callback captures nothing, so its counter has to be static. A static keeps its value when
  // the test is repeated in one process, hence the reset below.
  static int breaths = 0;
  int object = 0;
  zdSetThreadCallback(TzdThreadCallback{[](void*) { ++breaths; }, &object});
  breaths = 0;
  // Moves well past a second, so the first check is due whenever the last breath was.
  TFakeClock::Advance(2000);
  zdCheckTimeout();
  const int first = breaths;
  EXPECT_EQ(first, 1);
  // The clock stands still during these 100 checks, and 999 ms later it is still too early. 2 ms
  // more make 1001, and one breath follows.
  for (int i = 0; i < 100; ++i) zdCheckTimeout();
  TFakeClock::Advance(999);
  zdCheckTimeout();
  EXPECT_EQ(breaths, first);
  TFakeClock::Advance(2);
  zdCheckTimeout();
  EXPECT_EQ(breaths, first + 1);
  // The callback holds a pointer to a local of this test, so it must be removed before the
  // function returns.
  zdClearThreadCallback();
}

// ---------------------------------------------------------------------------
// The simple lock

class SimpleLockTest : public ::testing::Test {
 protected:
  // The callback touches Lock and Cleanups when it runs, not when it is created, so it does not
  // matter that Cleanups is declared after Lock. It has to report its own end through
  // SetFailedCleanupDone, because Failed(true, true) waits for the clean-up.
  TzdSimpleLockRef Lock = zdCreateInterfaced<IzdSimpleLock, TzdSimpleLock>([this] {
    ++Cleanups;
    Lock->SetFailedCleanupDone();
  });
  std::atomic<int> Cleanups{0};

  // A code of Lock() on another thread.
  uint32_t LockOnOtherThread() {
    uint32_t code = 0;
    TzdTestThread thread([&] {
      code = RaisedCode([&] { Lock->Lock(); });
      // A refused Lock holds nothing, and releasing it would raise 8455, so the release follows a
      // code of 0 only.
      if (code == 0) {
        uint32_t result = 0;
        Lock->Unlock(result);
      }
    });
    thread.join();
    return code;
  }
};

TEST_F(SimpleLockTest, ASecondThreadIsRefusedAtOnceAndTheHolderMayReenter) {
  // Holds are counted: two Locks need two Unlocks. The count goes 2, 1, 0, and another thread gets
  // in only at 0.
  Lock->Lock();
  Lock->Lock();
  EXPECT_EQ(LockOnOtherThread(), 8455u);
  uint32_t result = 0;
  Lock->Unlock(result);
  EXPECT_EQ(LockOnOtherThread(), 8455u) << "still held once";
  Lock->Unlock(result);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(LockOnOtherThread(), 0u);
  // Having held the lock earlier is not enough: with no hold left, the release raises the same
  // 8455 that a second thread gets.
  EXPECT_EQ(RaisedCode([&] { Lock->Unlock(result); }), 8455u) << "not the holder";
}

TEST_F(SimpleLockTest, ACancelWhileIdleIsConsumedByExactlyOneLock) {
  // Nobody holds the lock, so there is no thread to tell. The lock keeps the cancel for the next
  // Lock, which is refused and thereby uses it up.
  Lock->Failed(false, false);
  const zdtest::TRaised raised = Raised([&] { Lock->Lock(); });
  EXPECT_EQ(raised.Code, 15461u);
  EXPECT_TRUE(raised.Says(u"Processing cancelled"));
  EXPECT_EQ(RaisedCode([&] { Lock->Lock(); }), 0u) << "the next one succeeds";
  uint32_t result = 0;
  Lock->Unlock(result);
  EXPECT_EQ(result, 0u);
  auto* lock = static_cast<TzdSimpleLock*>(Lock.Get());
  // Had the refused Lock left a hold behind, the single Unlock above would not have brought this
  // to 0.
  EXPECT_EQ(lock->GetLockingThread(), 0u) << "a refused Lock keeps nothing";
}

TEST_F(SimpleLockTest, ACancelDuringWorkReachesTheWorkerAndItsResult) {
  Lock->Lock();
  // Fetched on the worker, because zdThreadCancelFlag gives the flag of the thread that calls it.
  // The canceller would get its own.
  std::atomic<bool>* flag = zdThreadCancelFlag();
  EXPECT_FALSE(flag->load());
  uint32_t intruder = 0;
  TzdTestThread canceller([&] {
    Lock->Failed(false, false);
    // Another caller is refused as ever; the cancel stays the worker's.
    intruder = RaisedCode([&] { Lock->Lock(); });
  });
  canceller.join();
  EXPECT_EQ(intruder, 8455u);
  EXPECT_TRUE(flag->load()) << "the worker's next check stops it";
  // The check raises but does not use up the cancel: the release below still finds it and reports
  // it.
  EXPECT_EQ(RaisedCode([] { zdCheckTimeout(); }), 15461u);
  // A worker that finished without checking: its 0 becomes 15461.
  uint32_t result = 0;
  Lock->Unlock(result);
  EXPECT_EQ(result, 15461u);
  EXPECT_NE(PendingText(15461).find(u"Operation may have partially or fully succeeded"), std::u16string::npos);
  EXPECT_FALSE(flag->load()) << "the thread's flag is its own again";
  // A failing result is kept; the cancel was reported once only.
  Lock->Lock();
  result = 0;
  Lock->Unlock(result);
  EXPECT_EQ(result, 0u);
}

TEST_F(SimpleLockTest, OnlyTheOutermostReleaseReportsACancel) {
  Lock->Lock();
  Lock->Lock();
  Lock->Failed(false, false);
  uint32_t inner = 0;
  // One hold remains after this release, so the operation is not over. The result stays 0 and the
  // cancel is kept for the outer release.
  Lock->Unlock(inner);
  EXPECT_EQ(inner, 0u);
  // Only a 0 is replaced by 15461. An operation that already failed keeps its own code, so the
  // cause is not hidden behind the cancel.
  uint32_t outer = 9729;
  Lock->Unlock(outer);
  EXPECT_EQ(outer, 9729u) << "an error result is not replaced";
}

TEST_F(SimpleLockTest, APermanentFailureCleansUpOnceAndRefusesForGood) {
  // Free: the clean-up runs at once, and the caller waits for it.
  Lock->Failed(true, true);
  EXPECT_EQ(Cleanups, 1);
  EXPECT_TRUE(Lock->IsFailedPermanent());
  const zdtest::TRaised raised = Raised([&] { Lock->Lock(); });
  EXPECT_EQ(raised.Code, 9990u);
  EXPECT_TRUE(raised.Says(u"This session has been marked as permanently failed"));
  // A second permanent failure has no clean-up to start or wait for: it must return, and the count
  // stays 1.
  Lock->Failed(true, true);
  EXPECT_EQ(Cleanups, 1);
}

TEST_F(SimpleLockTest, APermanentFailureWhileHeldCleansUpAtTheLastRelease) {
  Lock->Lock();
  Lock->Lock();
  // The second argument must be false here. The clean-up cannot run before this thread releases
  // its two holds, and this thread is waiting in join, so a waiting Failed would never return.
  TzdTestThread other([&] { Lock->Failed(true, false); });
  other.join();
  EXPECT_EQ(Cleanups, 0);
  uint32_t result = 0;
  // The count goes from 2 to 1 and the clean-up must still wait, as the outer operation may be
  // using the objects it removes. The next release reaches 0 and runs it.
  Lock->Unlock(result);
  EXPECT_EQ(Cleanups, 0);
  Lock->Unlock(result);
  EXPECT_EQ(Cleanups, 1);
  EXPECT_EQ(static_cast<TzdSimpleLock*>(Lock.Get())->GetLockingThread(), 0u);
}

// Threads racing for the lock while another cancels and finally fails the
// session for good: one holder at a time, every code one the lock may
// give, each thread's cancelled flag its own again after every call, and
// the clean-up run once, never while another thread holds the lock.
TEST(SimpleLockRaceTest, RacingHoldersCancelsAndAPermanentFailure) {
  for (int round = 0; round < 40; ++round) {
    // The workers only count, and the checks are made after both joins. The counters are declared
    // before the lock so that they outlive its clean-up callback, which refers to them.
    std::atomic<int> inside{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> strays{0};
    std::atomic<int> stuckFlags{0};
    std::atomic<int> holds{0};
    TzdSimpleLockRef lock;
    lock = zdCreateInterfaced<IzdSimpleLock, TzdSimpleLock>([&] {
      if (inside.load() != 0) overlaps.fetch_add(1);
      cleanups.fetch_add(1);
    });
    auto worker = [&] {
      for (;;) {
        const uint32_t code = RaisedCode([&] { lock->Lock(); });
        // A set flag is wrong only after a refusal. With code 0 the thread holds the lock, and a
        // cancel may rightly have set its flag already.
        if (zdThreadCancelFlag()->load() && code != 0) stuckFlags.fetch_add(1);
        // This is the loop's only way out, so the workers run until the permanent failure at the
        // end of the round.
        if (code == 9990) return;
        if (code == 0) {
          // fetch_add returns the old value: 0 for a sole holder, 1 if the other worker is inside
          // as well.
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          holds.fetch_add(1);
          // A nested hold, as a call inside a call.
          const uint32_t nested = RaisedCode([&] { lock->Lock(); });
          // A cancel or the permanent failure may arrive between the two Locks, so 15461 and 9990
          // are allowed and leave nothing to release. 8455 would be a stray, since this thread is
          // the holder.
          if (nested == 0) {
            uint32_t result = 0;
            lock->Unlock(result);
          } else if (nested != 15461 && nested != 9990) {
            strays.fetch_add(1);
          }
          // Must come before the outer Unlock. That release may let the other worker in or run the
          // clean-up, and either would still see 1 and count an overlap that did not happen.
          inside.fetch_sub(1);
          uint32_t result = 0;
          if (RaisedCode([&] { lock->Unlock(result); }) != 0) strays.fetch_add(1);
          if (result != 0 && result != 15461) strays.fetch_add(1);
          if (zdThreadCancelFlag()->load()) stuckFlags.fetch_add(1);
        } else if (code != 8455 && code != 15461) {
          strays.fetch_add(1);
        }
      }
    };
    TzdTestThread a(worker);
    TzdTestThread b(worker);
    while (holds.load() < 50) std::this_thread::yield();
    // At least 50 holds have been made by now, so the cancels fall among workers already using the
    // lock.
    for (int i = 0; i < 20; ++i) {
      lock->Failed(false, false);
      std::this_thread::yield();
    }
    // Does not wait for the clean-up, which may have to run at a worker's release. The joins below
    // make sure it is over before the counters are read.
    lock->Failed(true, false);
    a.join();
    b.join();
    EXPECT_EQ(cleanups.load(), 1) << "round " << round;
    EXPECT_EQ(overlaps.load(), 0) << "round " << round;
    EXPECT_EQ(strays.load(), 0) << "round " << round;
    EXPECT_EQ(stuckFlags.load(), 0) << "round " << round;
    EXPECT_EQ(static_cast<TzdSimpleLock*>(lock.Get())->GetLockingThread(), 0u);
  }
}

TEST_F(SimpleLockTest, TheFatalErrorStateRefusesEveryLock) {
  zdSetFatalError(true);
  EXPECT_EQ(RaisedCode([&] { Lock->Lock(); }), 15443u);
  // The state is not tied to this lock, so it has to be reset here or later tests would be refused
  // too. Unlike a permanent failure, it leaves the lock usable afterwards.
  zdSetFatalError(false);
  EXPECT_EQ(RaisedCode([&] { Lock->Lock(); }), 0u);
  uint32_t result = 0;
  Lock->Unlock(result);
}

TEST_F(SimpleLockTest, TheHolderReportsTheSessionsContext) {
  auto* lock = static_cast<TzdSimpleLock*>(Lock.Get());
  TzdExceptionHookInfo info;
  info.UserName = u"admin";
  info.SessionID = 7;
  lock->SetExceptionHookInfo(info);
  TzdExceptionHookInfo seen;
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.UserName, u"admin");
  EXPECT_EQ(seen.SessionID, 7u);
  uint32_t result = 0;
  Lock->Unlock(result);
  // The context is reported only during a hold; after the outermost release the thread has none.
  EXPECT_FALSE(zdGetThreadExceptionHookInfo(seen));
}

// The thread keeps its copy of the context between calls; a change of the
// lock's context, or a context the thread set itself, must not leave the old
// copy reported.
TEST_F(SimpleLockTest, ALaterHoldReportsTheContextAsItIsThen) {
  auto* lock = static_cast<TzdSimpleLock*>(Lock.Get());
  uint32_t result = 0;
  TzdExceptionHookInfo info;
  info.UserName = u"first";
  lock->SetExceptionHookInfo(info);
  Lock->Lock();
  Lock->Unlock(result);

  TzdExceptionHookInfo seen;
  info.UserName = u"second";
  lock->SetExceptionHookInfo(info);
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.UserName, u"second");
  Lock->Unlock(result);

  // Changes the client text alone, so the user name set before must still be reported with it.
  lock->SetExceptionHookClient(u"client 2");
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.UserName, u"second");
  EXPECT_EQ(seen.Client, u"client 2");
  Lock->Unlock(result);

  TzdExceptionHookInfo other;
  other.UserName = u"set by the thread";
  // Set outside a hold. The Lock below replaces it with the lock's context, and the release does
  // not bring it back: the thread then reports none.
  zdSetThreadExceptionHookInfo(&other);
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.UserName, u"second");
  Lock->Unlock(result);
  EXPECT_FALSE(zdGetThreadExceptionHookInfo(seen));

  // Another lock's context is not mistaken for this one's.
  TzdSimpleLockRef secondRef = zdCreateInterfaced<IzdSimpleLock, TzdSimpleLock>();
  info.UserName = u"other lock";
  static_cast<TzdSimpleLock*>(secondRef.Get())->SetExceptionHookInfo(info);
  secondRef->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.UserName, u"other lock");
  secondRef->Unlock(result);
}

// A query named while the lock is held changes only the query; a hold
// taken again after it reports the lock's own context, without the query.
// Without a context there is nothing to name it in.
TEST_F(SimpleLockTest, AQueryNamedInTheContextChangesOnlyTheQuery) {
  auto* lock = static_cast<TzdSimpleLock*>(Lock.Get());
  uint32_t result = 0;
  TzdExceptionHookInfo seen;
  EXPECT_FALSE(zdHasThreadExceptionHookInfo());
  // Returns false and creates nothing, so the thread still has no context afterwards.
  EXPECT_FALSE(zdSetThreadExceptionHookQuery(u"SELECT 1"));
  EXPECT_FALSE(zdGetThreadExceptionHookInfo(seen));

  TzdExceptionHookInfo info;
  info.UserName = u"admin";
  info.Client = u"desk";
  info.SessionID = 7;
  lock->SetExceptionHookInfo(info);
  Lock->Lock();
  EXPECT_TRUE(zdHasThreadExceptionHookInfo());
  EXPECT_TRUE(zdSetThreadExceptionHookQuery(u"SELECT 1"));
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.Query, u"SELECT 1");
  EXPECT_EQ(seen.UserName, u"admin");
  EXPECT_EQ(seen.Client, u"desk");
  EXPECT_EQ(seen.SessionID, 7u);
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.Query, u"") << "the nested hold reports the lock's context again";
  EXPECT_EQ(seen.UserName, u"admin");
  Lock->Unlock(result);
  // One hold is left, so a query can still be named. An empty text removes it again and leaves the
  // other fields alone.
  EXPECT_TRUE(zdSetThreadExceptionHookQuery(u"SELECT 2"));
  EXPECT_TRUE(zdSetThreadExceptionHookQuery(u""));
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.Query, u"");
  EXPECT_EQ(seen.Client, u"desk");
  Lock->Unlock(result);
  EXPECT_FALSE(zdHasThreadExceptionHookInfo());

  // The next hold copies the context anew: the query named before is gone.
  EXPECT_FALSE(zdSetThreadExceptionHookQuery(u"SELECT 3"));
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.Query, u"");
  EXPECT_EQ(seen.UserName, u"admin");
  Lock->Unlock(result);

  // A context with a query of its own: the next hold puts it back after
  // the thread named another, and a changed context is copied anew.
  info.Query = u"EXEC Batch";
  lock->SetExceptionHookInfo(info);
  Lock->Lock();
  EXPECT_TRUE(zdSetThreadExceptionHookQuery(u"SELECT 4"));
  Lock->Unlock(result);
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.Query, u"EXEC Batch");
  EXPECT_EQ(seen.UserName, u"admin");
  EXPECT_TRUE(zdSetThreadExceptionHookQuery(u"SELECT 5"));
  // Changed while the lock is held once. The nested Lock below picks the new context up, so it
  // reports guest and drops SELECT 5 for the context's own query.
  info.UserName = u"guest";
  lock->SetExceptionHookInfo(info);
  Lock->Lock();
  ASSERT_TRUE(zdGetThreadExceptionHookInfo(seen));
  EXPECT_EQ(seen.Query, u"EXEC Batch");
  EXPECT_EQ(seen.UserName, u"guest");
  Lock->Unlock(result);
  Lock->Unlock(result);
}

TEST(PriorityReductionTest, APendingReductionAppliesWhenDueAndTheOutermostEndRestores) {
  TFakeClock clock;
  ASSERT_TRUE(zdosSetCurrentThreadNice(5));
  zdBeginPriorityReduction(100);
  // With 0 ms this one would be due at once. As the outer scope decides, the check below must
  // still find 5.
  zdBeginPriorityReduction(0);  // an inner scope changes nothing
  zdCheckTimeout();
  EXPECT_EQ(zdosGetCurrentThreadNice(), 5) << "not due yet";
  // Ends the inner scope only: the outer one stays pending and is due after 100 ms, which the 101
  // below pass.
  zdEndPriorityReduction();
  TFakeClock::Advance(101);
  zdCheckTimeout();
  // Going from 5 to 0 may be denied by the system, so the outcome is only noted. The checks below
  // hold either way, and the test is marked as skipped at the very end.
  const bool raised = zdosGetCurrentThreadNice() == 0;
  zdEndPriorityReduction();
  EXPECT_EQ(zdosGetCurrentThreadNice(), 5) << "the saved priority is back";
  EXPECT_THROW(zdEndPriorityReduction(), EzdAssertionFailed);
  zdosSetCurrentThreadNice(0);
  if (!raised) GTEST_SKIP() << "raising a thread's priority needs privileges on this machine";
}

}  // namespace
