#include "engine/base/zdllSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

namespace {

using namespace std::chrono_literals;

TEST(PadlockTest, ReentrantAndExclusive) {
  auto* padlock = zdCreate<TzdPadlock>(true);
  padlock->Lock();
  EXPECT_TRUE(padlock->TryLock());
  bool otherGotIt = true;
  TzdTestThread other([&] { otherGotIt = padlock->TryLock(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
  padlock->Unlock();
  padlock->Unlock();
  TzdTestThread again([&] {
    otherGotIt = padlock->TryLock();
    if (otherGotIt) padlock->Unlock();
  });
  again.join();
  EXPECT_TRUE(otherGotIt);
  padlock->Free();
}

// The owner's question is answered for the calling thread only: through
// re-entries, after a try, and never for a thread that does not hold it.
TEST(PadlockTest, HeldByThisThreadFollowsTheOwner) {
  auto* padlock = zdCreate<TzdPadlock>();
  auto heldElsewhere = [&] {
    bool held = true;
    TzdTestThread other([&] { held = padlock->HeldByThisThread(); });
    other.join();
    return held;
  };
  EXPECT_FALSE(padlock->HeldByThisThread());
  padlock->Lock();
  EXPECT_TRUE(padlock->HeldByThisThread());
  EXPECT_FALSE(heldElsewhere());
  padlock->Lock();
  padlock->Unlock();
  EXPECT_TRUE(padlock->HeldByThisThread()) << "one re-entry let go, one hold left";
  padlock->Unlock();
  EXPECT_FALSE(padlock->HeldByThisThread());
  EXPECT_TRUE(padlock->TryLock());
  EXPECT_TRUE(padlock->HeldByThisThread());
  padlock->Unlock();

  // Held by another thread: not by this one, which still is not let in.
  std::binary_semaphore taken(0), release(0);
  TzdTestThread holder([&] {
    padlock->Lock();
    taken.release();
    release.acquire();
    padlock->Unlock();
  });
  taken.acquire();
  EXPECT_FALSE(padlock->HeldByThisThread());
  EXPECT_FALSE(padlock->TryLock());
  release.release();
  holder.join();
  padlock->Free();
}

TEST(PadlockTest, SpinningAndWaitingThreadsTakeTurns) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "plain");
    auto* padlock = zdCreate<TzdPadlock>(fast);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    int64_t counter = 0;  // guarded by the padlock only
    std::atomic<int> inside{0};
    {
      std::vector<TzdTestThread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          for (int i = 0; i < kRounds; ++i) {
            padlock->Lock();
            if (i % 7 == 0) padlock->Lock();  // re-entry
            EXPECT_EQ(inside.fetch_add(1), 0);
            ++counter;
            inside.fetch_sub(1);
            if (i % 7 == 0) padlock->Unlock();
            padlock->Unlock();
          }
        });
      }
    }
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
    padlock->Free();
  }
}

TEST(PadlockTest, AThreadThatOutlastsTheSpinWaitsForTheUnlock) {
  auto* padlock = zdCreate<TzdPadlock>(true);
  std::atomic<bool> released{false};
  std::atomic<bool> waiting{false};
  padlock->Lock();
  TzdTestThread other([&] {
    waiting = true;
    padlock->Lock();
    EXPECT_TRUE(released.load()) << "taken only after the owner let go";
    EXPECT_TRUE(padlock->TryLock()) << "re-entry by the new owner";
    padlock->Unlock();
    padlock->Unlock();
  });
  while (!waiting.load()) std::this_thread::yield();
  // Longer than any spin: the other thread has gone to wait by now.
  std::this_thread::sleep_for(50ms);
  released = true;
  padlock->Unlock();
  other.join();
  EXPECT_TRUE(padlock->TryLock());
  padlock->Unlock();
  padlock->Free();
}

TEST(PadlockTest, CreateAndLockInstallsOnePadlock) {
  for (int round = 0; round < 50; ++round) {
    TzdPadlock* padlock = nullptr;
    int shared = 0;
    std::barrier sync(2);
    TzdPadlock* used[2] = {nullptr, nullptr};
    auto work = [&](int i) {
      sync.arrive_and_wait();
      used[i] = TzdPadlock::CreateAndLock(padlock, i == 0);
      ++shared;
      used[i]->Unlock();
    };
    TzdTestThread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(used[0], used[1]);
    EXPECT_EQ(used[0], padlock);
    EXPECT_EQ(shared, 2);
    zdFreeAndNil(padlock);
  }
}

TEST(EventTest, WaitForTimesOutWithItsCode) {
  auto* event = zdCreate<TzdEvent>();
  try {
    event->WaitFor(50);
    ADD_FAILURE() << "no time-out";
  } catch (const EzdSyncException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15461u);
    EXPECT_NE(e.Message().find(u"allotted time"), std::u16string::npos);
  }
  EXPECT_EQ(event->WaitForQuietly(10), kzdosWaitTimeout);
  event->Free();
}

TEST(EventTest, AutoResetReleasesOneWait) {
  auto* event = zdCreate<TzdEvent>();
  event->SignalEvent();
  event->WaitFor(1000);
  EXPECT_EQ(event->WaitForQuietly(10), kzdosWaitTimeout);
  event->Free();
}

TEST(EventTest, ZeroTimeOutWaitsWithoutLimit) {
  auto* event = zdCreate<TzdEvent>();
  std::atomic<bool> returned{false};
  TzdTestThread waiter([&] {
    event->WaitFor(0);
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  event->SignalEvent();
  waiter.join();
  EXPECT_TRUE(returned.load());
  event->Free();
}

TEST(EventTest, PoolRecyclesHandlesUnsignalled) {
  auto* pool = zdCreate<TzdEventPool>(3, 2);
  EXPECT_EQ(pool->GetCount(), 3);
  TzdosEvent* a = pool->Get();
  TzdosEvent* b = pool->Get();
  TzdosEvent* c = pool->Get();
  TzdosEvent* d = pool->Get();  // empty pool: a new event
  ASSERT_NE(d, nullptr);
  zdosSetEvent(a);
  pool->Put(a);
  TzdosEvent* again = pool->Get();
  EXPECT_EQ(again, a);
  EXPECT_EQ(zdosWaitForEvent(again, 0), kzdosWaitTimeout);
  for (TzdosEvent* h : {again, b, c, d}) pool->Put(h);
  pool->Flush();
  EXPECT_EQ(pool->GetCount(), 2);
  pool->Free();
}

TEST(ThreadSafeStackTest, PagesAndOrder) {
  auto* stack = zdCreate<TzdThreadSafeStack>();
  EXPECT_EQ(stack->Pop(), nullptr);
  EXPECT_EQ(stack->GetPageCount(), 1);
  for (uintptr_t i = 1; i <= TzdThreadSafeStack::kNodesPerPage; ++i) stack->Push(reinterpret_cast<void*>(i));
  EXPECT_EQ(stack->GetPageCount(), 1);
  stack->Push(reinterpret_cast<void*>(uintptr_t{512}));
  EXPECT_EQ(stack->GetPageCount(), 2);
  EXPECT_EQ(stack->GetCount(), 512);
  for (uintptr_t i = 512; i >= 1; --i) ASSERT_EQ(stack->Pop(), reinterpret_cast<void*>(i));
  EXPECT_EQ(stack->Pop(), nullptr);
  EXPECT_EQ(stack->GetCount(), 0);
  stack->Free();
}

TEST(ThreadSafeStackTest, ThreadsLoseNothing) {
  auto* stack = zdCreate<TzdThreadSafeStack>();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<uintptr_t>> popped(kThreads);
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        stack->Push(reinterpret_cast<void*>(static_cast<uintptr_t>(t * kPerThread + i + 1)));
        if (i % 2 == 1) popped[t].push_back(reinterpret_cast<uintptr_t>(stack->Pop()));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<uintptr_t> seen;
  for (auto& values : popped) seen.insert(values.begin(), values.end());
  while (void* value = stack->Pop()) seen.insert(reinterpret_cast<uintptr_t>(value));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  EXPECT_EQ(seen.count(0), 0u);
  stack->Free();
}

TEST(ManualEventTest, SignalReleasesEveryWaiter) {
  TzdInterfaceRef<IzdManualEvent> event = zdGetManualEvent();
  std::atomic<int> released{0};
  std::vector<TzdTestThread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([event, &released] {
      event->WaitFor();
      ++released;
    });
  }
  event->Signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(zdosWaitForEvent(event->Handle(), 0), kzdosWaitObject0);  // stays signalled
}

TEST(ManualEventTest, CacheKeepsAtMost128AndServesThemReset) {
  zdllSyncShutdown();  // start from an empty cache
  std::vector<TzdInterfaceRef<IzdManualEvent>> events;
  for (int i = 0; i < 129; ++i) events.push_back(zdGetManualEvent());
  events[0]->Signal();
  IzdManualEvent* first = events[0].Get();
  for (auto& event : events) event.Reset();  // in order: the last one finds the cache full
  events.clear();
  // The 129th release found the cache full and destroyed its event (the leak
  // check would report it otherwise).
  EXPECT_EQ(zdManualEventCacheCount(), 128);
  std::set<IzdManualEvent*> served;
  for (int i = 0; i < 128; ++i) {
    TzdInterfaceRef<IzdManualEvent> event = zdGetManualEvent();
    EXPECT_EQ(zdosWaitForEvent(event->Handle(), 0), kzdosWaitTimeout);
    served.insert(event.Get());
    events.push_back(event);
  }
  EXPECT_EQ(served.size(), 128u);
  EXPECT_EQ(served.count(first), 1u);  // cached, and served reset although it was signalled
  events.clear();
  zdllSyncShutdown();
  EXPECT_EQ(zdManualEventCacheCount(), 0);
}

struct TCallbackTarget {
  int Calls = 0;
  static void Tick(void* aObject) { ++static_cast<TCallbackTarget*>(aObject)->Calls; }
};

TEST(ThreadCallbackTest, SetInvokeClear) {
  TCallbackTarget target;
  zdInvokeThreadCallback();  // empty: nothing
  zdSetThreadCallback({&TCallbackTarget::Tick, &target});
  EXPECT_THROW(zdSetThreadCallback({&TCallbackTarget::Tick, &target}), EzdAssertionFailed);
  zdInvokeThreadCallback();
  TzdTestThread other([] { zdInvokeThreadCallback(); });  // another thread's slot is its own
  other.join();
  EXPECT_EQ(target.Calls, 1);
  zdClearThreadCallback();
  EXPECT_THROW(zdClearThreadCallback(), EzdAssertionFailed);
  zdInvokeThreadCallback();
  EXPECT_EQ(target.Calls, 1);
}

}  // namespace

#include "engine/base/zdllSyncPortal.h"
#include "engine/base/zdllUtils.h"

namespace {

using TPadlockPtr = std::unique_ptr<TzdPadlock, TzdFreeDeleter>;
using TPortalPtr = std::unique_ptr<TzdInternalReadWritePortal, TzdFreeDeleter>;

}  // namespace

// Debug builds check the lock order whenever a thread takes a ranked lock
// while it holds others: ascending ranks and re-entries pass, a lower rank
// fails before it waits.
TEST(LockRankTest, ADebugBuildAssertsTheOrder) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check the lock order";
#else
  TPadlockPtr folders(zdCreate<TzdPadlock>(false, kzdLockRankEngineFolders));
  TPadlockPtr cursors(zdCreate<TzdPadlock>(false, kzdLockRankTableCursors));
  TPadlockPtr otherCursors(zdCreate<TzdPadlock>(false, kzdLockRankTableCursors));
  TPortalPtr content(zdCreate<TzdInternalReadWritePortal>(kzdLockRankTableContent));
  TPadlockPtr unranked(zdCreate<TzdPadlock>());

  folders->Lock();
  cursors->Lock();
  otherCursors->Lock();  // the same rank
  content->BeginRead();
  EXPECT_TRUE(content->BeginWrite());  // an upgrade is the same lock
  folders->Lock();                     // re-entry of a lock held lower down
  unranked->Lock();                    // no part in the order
  EXPECT_EQ(zdLockRankHeldCount(), 4);
  try {
    TPadlockPtr tables(zdCreate<TzdPadlock>(false, kzdLockRankFolderTables));
    tables->Lock();
    ADD_FAILURE() << "a lower rank was taken";
    tables->Unlock();
  } catch (const EzdAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"rank 2000 taken while one of rank 4000"), std::u16string::npos)
        << zdUtf16ToUtf8(e.Message());
  }
  unranked->Unlock();
  folders->Unlock();
  content->EndWrite();
  content->EndRead();
  otherCursors->Unlock();
  cursors->Unlock();

  // Ended in another order than taken: the holds are still counted right.
  EXPECT_EQ(zdLockRankHeldCount(), 1);
  folders->Unlock();
  EXPECT_EQ(zdLockRankHeldCount(), 0);

  // A try never waits: it may take a lower rank, which then counts.
  cursors->Lock();
  EXPECT_TRUE(folders->TryLock());
  EXPECT_EQ(zdLockRankHeldCount(), 2);
  folders->Unlock();
  cursors->Unlock();
  EXPECT_EQ(zdLockRankHeldCount(), 0);

  // Each thread has its own holds.
  content->BeginWrite();
  TzdTestThread other([&] {
    EXPECT_EQ(zdLockRankHeldCount(), 0);
    folders->Lock();
    folders->Unlock();
  });
  other.join();
  content->EndWrite();
#endif
}

// The ranked mutex: one owner at a time, known exactly, and a wait on a
// condition gives it up and takes it back.
TEST(RankedMutexTest, ExclusiveAndHeldByThisThread) {
  TzdRankedMutex mutex(kzdLockRankLeaf);
  std::condition_variable_any changed;
  bool ready = false;
  EXPECT_FALSE(mutex.HeldByThisThread());
  {
    std::unique_lock<TzdRankedMutex> guard(mutex);
    EXPECT_TRUE(mutex.HeldByThisThread());
    bool otherTook = true;
    bool otherHeld = true;
    TzdTestThread other([&] {
      otherHeld = mutex.HeldByThisThread();
      otherTook = mutex.try_lock();
    });
    other.join();
    EXPECT_FALSE(otherHeld);
    EXPECT_FALSE(otherTook);
    EXPECT_FALSE(mutex.try_lock()) << "the holder's try: the mutex is not free";

    // The waiter lets the mutex go while it waits: the other thread takes
    // it, owns it (the waiter does not), and signals.
    TzdTestThread signaller([&] {
      std::lock_guard<TzdRankedMutex> inner(mutex);
      EXPECT_TRUE(mutex.HeldByThisThread());
      ready = true;
      changed.notify_all();
    });
    changed.wait(guard, [&] { return ready; });
    EXPECT_TRUE(mutex.HeldByThisThread()) << "taken back after the wait";
    signaller.join();
  }
  EXPECT_FALSE(mutex.HeldByThisThread());
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(mutex.HeldByThisThread());
  mutex.unlock();
}

// The held-lock assertion checks in debug builds only, and a release build
// does not even evaluate the question.
TEST(LockRankTest, TheHeldAssertionChecksInDebugBuildsOnly) {
  TzdRankedMutex mutex(kzdLockRankLeaf);
  int asked = 0;
  auto held = [&] {
    ++asked;
    return mutex.HeldByThisThread();
  };
#ifdef NDEBUG
  EXPECT_NO_THROW(zdAssertLockHeld(held(), u"zdllSync_test"));
  EXPECT_EQ(asked, 0);
#else
  try {
    zdAssertLockHeld(held(), u"zdllSync_test");
    ADD_FAILURE() << "a lock that is not held passed";
  } catch (const EzdAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"Lock not held by this thread"), std::u16string::npos) << zdUtf16ToUtf8(e.Message());
    EXPECT_NE(e.Message().find(u"zdllSync_test"), std::u16string::npos) << zdUtf16ToUtf8(e.Message());
  }
  std::lock_guard<TzdRankedMutex> guard(mutex);
  EXPECT_NO_THROW(zdAssertLockHeld(held(), u"zdllSync_test"));
  EXPECT_EQ(asked, 2);
#endif
}

// A ranked mutex takes part in the order beside padlocks and portals: taken
// out of order it raises before it waits and is not taken; taken in order it
// counts among the thread's locks. Misuse that std::mutex leaves undefined
// (the holder taking it again, a thread letting go what it does not hold)
// raises too.
TEST(LockRankTest, ADebugBuildCatchesARankedMutexOutOfOrder) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check the lock order";
#else
  TzdRankedMutex journal(kzdLockRankStorage + 300);
  TzdRankedMutex leaf(kzdLockRankLeaf);
  TPadlockPtr storage(zdCreate<TzdPadlock>(false, kzdLockRankStorage));

  storage->Lock();
  journal.lock();
  leaf.lock();
  EXPECT_EQ(zdLockRankHeldCount(), 3);
  leaf.unlock();
  journal.unlock();
  storage->Unlock();
  EXPECT_EQ(zdLockRankHeldCount(), 0);

  // Out of order, twice: a mutex under a padlock of a higher rank, and a
  // padlock under a mutex.
  leaf.lock();
  try {
    std::lock_guard<TzdRankedMutex> guard(journal);
    ADD_FAILURE() << "a lower rank was taken";
  } catch (const EzdAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"rank 5300 taken while one of rank 9000"), std::u16string::npos)
        << zdUtf16ToUtf8(e.Message());
  }
  EXPECT_FALSE(journal.HeldByThisThread());
  EXPECT_EQ(zdLockRankHeldCount(), 1) << "the refused mutex is not counted";
  EXPECT_THROW(storage->Lock(), EzdAssertionFailed);
  EXPECT_FALSE(storage->HeldByThisThread());

  // Taken again by its holder.
  try {
    leaf.lock();
    ADD_FAILURE() << "the holder took the mutex again";
  } catch (const EzdAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"taken again by the thread that holds it"), std::u16string::npos)
        << zdUtf16ToUtf8(e.Message());
  }
  // Let go by a thread that does not hold it.
  bool raised = false;
  TzdTestThread other([&] {
    try {
      leaf.unlock();
    } catch (const EzdAssertionFailed&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
  EXPECT_TRUE(leaf.HeldByThisThread());
  leaf.unlock();
  EXPECT_EQ(zdLockRankHeldCount(), 0);
#endif
}
