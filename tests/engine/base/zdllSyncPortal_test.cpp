#include "engine/base/zdllSyncPortal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/zdosThread.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

using namespace std::chrono_literals;

// Runs aWork on another thread and tells whether it finished within the time.
// A thread that did not finish is left behind (the test has failed then).
bool FinishesWithin(std::function<void()> aWork, std::chrono::milliseconds aLimit = 5000ms) {
  auto done = std::make_shared<std::binary_semaphore>(0);
  TzdTestThread worker([aWork = std::move(aWork), done] {
    struct TDone {
      std::shared_ptr<std::binary_semaphore> Done;
      ~TDone() { Done->release(); }
    } signal{done};
    aWork();
  });
  bool finished = done->try_acquire_for(aLimit);
  if (finished) {
    worker.join();
  } else {
    worker.detach();
  }
  return finished;
}

// What the calling thread holds, at each step of a read, an upgrade, a read
// inside a write and the ends in either order; (read or write, write).
TEST(ReadWritePortalTest, HeldByThisThreadForReadWriteAndUpgrade) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  auto held = [portal] { return std::pair(portal->HeldByThisThread(), portal->HeldForWriteByThisThread()); };
  const auto none = std::pair(false, false), reading = std::pair(true, false), writing = std::pair(true, true);
  auto heldElsewhere = [&] {
    std::pair<bool, bool> other{true, true};
    EXPECT_TRUE(FinishesWithin([&] { other = held(); }));
    return other;
  };
  EXPECT_EQ(held(), none);

  portal->BeginRead();
  EXPECT_EQ(held(), reading);
  EXPECT_EQ(heldElsewhere(), none);
  portal->BeginRead();
  portal->EndRead();
  EXPECT_EQ(held(), reading) << "one nested read ended, one left";

  EXPECT_TRUE(portal->BeginWrite());  // the upgrade
  EXPECT_EQ(held(), writing);
  EXPECT_EQ(heldElsewhere(), none);
  portal->EndWrite();
  EXPECT_EQ(held(), reading) << "the write ended before the read";
  portal->EndRead();
  EXPECT_EQ(held(), none);

  portal->BeginRead();
  EXPECT_TRUE(portal->BeginWrite());
  portal->EndRead();
  EXPECT_EQ(held(), writing) << "the read ended before the write";
  portal->BeginRead();  // a read inside the write
  portal->EndWrite();
  EXPECT_EQ(held(), reading);
  portal->EndRead();
  EXPECT_EQ(held(), none);

  // Another thread's hold is not this thread's.
  std::binary_semaphore taken(0), release(0);
  TzdTestThread reader([&] {
    portal->BeginRead();
    taken.release();
    release.acquire();
    portal->EndRead();
  });
  taken.acquire();
  EXPECT_EQ(held(), none);
  release.release();
  reader.join();
  portal->Free();
}

TEST(ReadWritePortalTest, UpgradeEndedReadFirstLeavesThePortalFree) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  portal->BeginRead();
  EXPECT_TRUE(portal->BeginWrite());
  portal->EndRead();
  portal->EndWrite();
  EXPECT_TRUE(portal->IsFree());
  EXPECT_EQ(portal->GetReaderCount(), 0);
  ASSERT_TRUE(FinishesWithin([portal] {
    portal->BeginWrite();
    portal->EndWrite();
  }));
  portal->Free();
}

TEST(ReadWritePortalTest, UpgradeEndedWriteFirstKeepsTheReadUntilItEnds) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  portal->BeginRead();
  EXPECT_TRUE(portal->BeginWrite());
  portal->EndWrite();
  // Still reading: other readers may come in, a writer may not.
  EXPECT_EQ(portal->GetReaderCount(), 1);
  ASSERT_TRUE(FinishesWithin([portal] {
    portal->BeginRead();
    portal->EndRead();
  }));
  std::atomic<bool> wrote{false};
  TzdTestThread writer([&] {
    portal->BeginWrite();
    wrote = true;
    portal->EndWrite();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote.load());
  portal->EndRead();
  writer.join();
  EXPECT_TRUE(wrote.load());
  EXPECT_TRUE(portal->IsFree());
  portal->Free();
}

TEST(ReadWritePortalTest, ReadInsideWriteEndedAfterTheWrite) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  EXPECT_TRUE(portal->BeginWrite());
  for (int i = 0; i < 3; ++i) portal->BeginRead();  // the writer reads without waiting
  for (int i = 0; i < 2; ++i) portal->EndRead();
  portal->EndWrite();
  EXPECT_EQ(portal->GetReaderCount(), 1);
  portal->EndRead();
  EXPECT_TRUE(portal->IsFree());
  ASSERT_TRUE(FinishesWithin([portal] {
    portal->BeginWrite();
    portal->EndWrite();
  }));
  portal->Free();
}

TEST(ReadWritePortalTest, NestedWritesAndMisuse) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  EXPECT_THROW(portal->EndWrite(), EzdAssertionFailed);
  EXPECT_TRUE(portal->BeginWrite());
  EXPECT_TRUE(portal->BeginWrite());
  EXPECT_EQ(portal->GetWriterID(), zdosCurrentThreadId());
  ASSERT_TRUE(FinishesWithin([portal] { EXPECT_THROW(portal->EndWrite(), EzdAssertionFailed); }));
  portal->EndWrite();
  EXPECT_FALSE(portal->IsFree());
  portal->EndWrite();
  EXPECT_TRUE(portal->IsFree());
  EXPECT_THROW(portal->EndRead(), EzdAssertionFailed);
  portal->Free();
}

TEST(ReadWritePortalTest, BeginWriteTellsWhetherAnotherWriterCameFirst) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  portal->BeginRead();
  std::atomic<int> results[2] = {-1, -1};
  auto writer = [&](int i) {
    results[i] = portal->BeginWrite() ? 1 : 0;
    portal->EndWrite();
  };
  TzdTestThread a(writer, 0), b(writer, 1);
  // Both wait before either gets in: the second to get in saw the first
  // acquire and release the portal while it waited.
  while (portal->GetWaitingWriterCount() < 2) std::this_thread::yield();
  portal->EndRead();
  a.join();
  b.join();
  EXPECT_EQ(results[0] + results[1], 1);

  // A writer that was done before the call started does not count.
  TzdTestThread later([&] { results[0] = portal->BeginWrite() ? 1 : 0; portal->EndWrite(); });
  later.join();
  EXPECT_EQ(results[0].load(), 1);
  portal->Free();
}

TEST(ReadWritePortalTest, TwoUpgradersBothFinishAndOneLearnsItCameSecond) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  for (int round = 0; round < 50; ++round) {
    std::barrier sync(2);
    bool first[2] = {false, false};
    int shared = 0;
    auto upgrader = [&](int i) {
      portal->BeginRead();
      sync.arrive_and_wait();
      first[i] = portal->BeginWrite();
      ++shared;
      portal->EndWrite();
      portal->EndRead();
    };
    ASSERT_TRUE(FinishesWithin([&] {
      TzdTestThread a(upgrader, 0), b(upgrader, 1);
      a.join();
      b.join();
    }));
    EXPECT_NE(first[0], first[1]) << round;
    EXPECT_EQ(shared, 2);
    EXPECT_TRUE(portal->IsFree());
  }
  portal->Free();
}

TEST(ReadWritePortalTest, WaitingWriterBlocksNewReadersButNotNestedOnes) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  std::binary_semaphore readerIn(0), nestNow(0), nestDone(0), endRead(0);
  std::atomic<int> order{0};
  std::atomic<int> writerAt{0}, newReaderAt{0};

  TzdTestThread reader([&] {
    portal->BeginRead();
    readerIn.release();
    nestNow.acquire();
    portal->BeginRead();  // nested: must not wait for the writer
    portal->EndRead();
    nestDone.release();
    endRead.acquire();
    portal->EndRead();
  });
  readerIn.acquire();

  TzdTestThread writer([&] {
    portal->BeginWrite();
    writerAt = ++order;
    portal->EndWrite();
  });
  while (portal->GetWaitingWriterCount() == 0) std::this_thread::yield();

  TzdTestThread newReader([&] {
    portal->BeginRead();
    newReaderAt = ++order;
    portal->EndRead();
  });

  nestNow.release();
  EXPECT_TRUE(nestDone.try_acquire_for(5s)) << "a nested read waited for the writer";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(newReaderAt.load(), 0) << "a new reader passed a waiting writer";
  EXPECT_EQ(writerAt.load(), 0);

  endRead.release();
  reader.join();
  writer.join();
  newReader.join();
  EXPECT_EQ(writerAt.load(), 1);
  EXPECT_EQ(newReaderAt.load(), 2);
  EXPECT_TRUE(portal->IsFree());
  portal->Free();
}

TEST(ReadWritePortalTest, ReadersShareAndWritersExclude) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  int64_t counter = 0;
  std::atomic<int> readersInside{0};
  std::atomic<int> maxReadersInside{0};
  std::barrier start(4);
  auto work = [&](bool aWriter) {
    start.arrive_and_wait();
    for (int i = 0; i < 2000; ++i) {
      if (aWriter) {
        portal->BeginWrite();
        EXPECT_EQ(readersInside.load(), 0);
        ++counter;
        portal->EndWrite();
      } else {
        portal->BeginRead();
        int inside = ++readersInside;
        int seen = maxReadersInside.load();
        while (inside > seen && !maxReadersInside.compare_exchange_weak(seen, inside)) {
        }
        volatile int64_t value = counter;
        (void)value;
        --readersInside;
        portal->EndRead();
      }
    }
  };
  TzdTestThread w1(work, true), w2(work, true), r1(work, false), r2(work, false);
  w1.join();
  w2.join();
  r1.join();
  r2.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_TRUE(portal->IsFree());
  portal->Free();
}

// A thread keeps its reads of a few portals in a table of its own and the
// rest in the portals' lists: holding many at once, nesting, upgrading and
// ending them in mixed order must answer as for one, wherever each state is.
TEST(ReadWritePortalTest, ManyPortalsReadAtOnceByOneThread) {
  constexpr int kPortals = 40;
  std::vector<TzdInternalReadWritePortal*> portals;
  for (int i = 0; i < kPortals; ++i) portals.push_back(zdCreate<TzdInternalReadWritePortal>());
  for (auto* portal : portals) {
    portal->BeginRead();
    portal->BeginRead();
  }
  for (auto* portal : portals) {
    EXPECT_TRUE(portal->HeldByThisThread());
    EXPECT_FALSE(portal->HeldForWriteByThisThread());
    EXPECT_EQ(portal->GetReaderCount(), 1) << "a nested read takes no second share";
  }
  // An upgrade, ended while the thread still reads; a writer elsewhere then
  // waits for the reads of the first portal (in the thread's table) and of
  // the last (in its list), and a nested read still passes it.
  for (auto* portal : {portals.front(), portals.back()}) {
    EXPECT_TRUE(portal->BeginWrite());
    EXPECT_TRUE(portal->HeldForWriteByThisThread());
    EXPECT_EQ(portal->GetReaderCount(), 0) << "the upgrade gave its share back";
    portal->EndWrite();
    EXPECT_EQ(portal->GetReaderCount(), 1);
    std::atomic<bool> wrote{false};
    TzdTestThread writer([&] {
      portal->BeginWrite();
      wrote = true;
      portal->EndWrite();
    });
    while (portal->GetWaitingWriterCount() == 0) std::this_thread::yield();
    portal->BeginRead();
    portal->EndRead();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(wrote.load());
    portal->EndRead();
    portal->EndRead();
    writer.join();
    EXPECT_TRUE(wrote.load());
    EXPECT_FALSE(portal->HeldByThisThread());
    portal->BeginRead();
    portal->BeginRead();
    EXPECT_EQ(portal->GetReaderCount(), 1);
  }
  // Ended from the middle outwards, each twice.
  for (int i = 0; i < kPortals; ++i) {
    auto* portal = portals[(i * 7) % kPortals];
    portal->EndRead();
    EXPECT_TRUE(portal->HeldByThisThread());
    portal->EndRead();
    EXPECT_FALSE(portal->HeldByThisThread());
    EXPECT_TRUE(portal->IsFree());
    EXPECT_TRUE(FinishesWithin([portal] {
      portal->BeginWrite();
      portal->EndWrite();
    }));
  }
  for (auto* portal : portals) portal->Free();
  // Portals freed while the freeing thread still reads them leave nothing
  // behind for a portal made later (possibly at the same address).
  for (int i = 0; i < 3 * kPortals; ++i) {
    auto* portal = zdCreate<TzdInternalReadWritePortal>();
    EXPECT_FALSE(portal->HeldByThisThread());
    portal->BeginRead();
    portal->Free();
  }
  auto* later = zdCreate<TzdInternalReadWritePortal>();
  EXPECT_FALSE(later->HeldByThisThread());
  later->BeginRead();
  EXPECT_EQ(later->GetReaderCount(), 1);
  later->EndRead();
  EXPECT_TRUE(later->IsFree());
  later->Free();
}

// Readers that take and leave the portal without its mutex, upgraders and
// writers at once: writes stay exclusive and no writer misses its wake-up
// (the run would hang).
TEST(ReadWritePortalTest, ReadersUpgradersAndWritersRaceWithoutLosingAWakeUp) {
  auto* portal = zdCreate<TzdInternalReadWritePortal>();
  std::atomic<int> writersInside{0};
  std::atomic<int> readersInside{0};
  std::atomic<int> violations{0};
  int64_t counter = 0;
  auto work = [&](int aKind) {
    for (int i = 0; i < 3000; ++i) {
      const bool upgrade = aKind == 2;
      if (aKind == 0 || upgrade) {
        portal->BeginRead();
        ++readersInside;
        if (writersInside.load() != 0 && !upgrade) ++violations;
        --readersInside;
      }
      if (aKind != 0) {
        portal->BeginWrite();
        if (++writersInside != 1 || readersInside.load() != 0) ++violations;
        ++counter;
        --writersInside;
        portal->EndWrite();
      }
      if (aKind == 0 || upgrade) portal->EndRead();
    }
  };
  EXPECT_TRUE(FinishesWithin(
      [&] {
        TzdTestThread r1(work, 0), r2(work, 0), r3(work, 0), w(work, 1), u1(work, 2), u2(work, 2);
        r1.join();
        r2.join();
        r3.join();
        w.join();
        u1.join();
        u2.join();
      },
      60000ms));
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(counter, 9000);
  EXPECT_TRUE(portal->IsFree());
  EXPECT_EQ(portal->GetWaitingWriterCount(), 0);
  portal->Free();
}

TEST(ReadWritePortalTest, LazyCreationInstallsOnePortal) {
  for (int round = 0; round < 50; ++round) {
    TzdInternalReadWritePortal* portal = nullptr;
    int shared = 0;
    std::barrier sync(2);
    auto writer = [&] {
      sync.arrive_and_wait();
      TzdInternalReadWritePortal::CreateAndWrite(portal);
      ++shared;
      portal->EndWrite();
    };
    TzdTestThread a(writer), b(writer);
    a.join();
    b.join();
    EXPECT_EQ(shared, 2);
    TzdInternalReadWritePortal* same = TzdInternalReadWritePortal::CreateAndRead(portal);
    EXPECT_EQ(same, portal);
    portal->EndRead();
    zdFreeAndNil(portal);
  }
}

}  // namespace
