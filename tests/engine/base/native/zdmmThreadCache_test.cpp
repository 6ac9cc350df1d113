#include "engine/base/zdmmThreadCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/base/zdllMemoryManagerImpl.h"
#include "engine/base/zdllRuntime.h"
#include "tests/engine/base/native/zdmmTestMemory.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

TzdmmManagerOptions Options(bool aThread, uint32_t aChunks = 64) {
  TzdmmManagerOptions o;
  o.moChunkCount = aChunks;
  o.moCleanupThread = aThread;
  o.moTickMilliseconds = 60000;  // only triggered passes
  return o;
}

// Items allocated in the pools, whether callers or thread caches hold them
// (the large-block map's nodes included: tests compare with a count taken
// before).
uint32_t PoolItems(TzdmmMemoryManager& aManager) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < kzdPoolCount; ++i) count += aManager.Items().Pool(i).CountAllocated();
  return count;
}

uint64_t InUse(TzdmmMemoryManager& aManager) {
  TzdMMStatistics s;
  aManager.GetStatistics(s);
  return s.InUse;
}

uint64_t ItemBytes(TzdmmMemoryManager& aManager, size_t aRequest) {
  return aManager.Items().Geometry(aManager.Items().PoolNumberFor(aRequest)).pgItemSize;
}

// Lets threads park until released.
class TzdGate {
 public:
  void Arrive() {
    std::unique_lock<std::mutex> lock(gLock);
    ++gArrived;
    gChanged.notify_all();
    gChanged.wait(lock, [this] { return gOpen; });
  }
  void WaitFor(int aThreads) {
    std::unique_lock<std::mutex> lock(gLock);
    gChanged.wait(lock, [&] { return gArrived >= aThreads; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(gLock);
    gOpen = true;
    gChanged.notify_all();
  }

 private:
  std::mutex gLock;
  std::condition_variable gChanged;
  int gArrived = 0;
  bool gOpen = false;
};

}  // namespace

// Freed items stay with the freeing thread, at most the pool's bound of them;
// past the bound, half goes back to the pool. The statistics count cached
// items as not in use.
TEST(zdmmThreadCache, FreedItemsStayWithTheThreadUpToTheBound) {
  TzdmmMemoryManager manager(Options(false));
  ASSERT_TRUE(manager.IsReady());
  const uint32_t baseItems = PoolItems(manager);
  TzdmmThreadCaches& caches = manager.Caches();
  uint32_t pool = manager.Items().PoolNumberFor(40);
  uint32_t bound = caches.Capacity(pool);
  ASSERT_GE(bound, 2u);
  EXPECT_LE(bound, kzdCacheMaxItems);
  std::vector<void*> items;
  for (uint32_t i = 0; i < 3 * bound; ++i) items.push_back(manager.GetMem(40));
  EXPECT_EQ(InUse(manager), 3 * bound * ItemBytes(manager, 40));
  for (void* p : items) ASSERT_EQ(manager.FreeMem(p), 0);
  uint32_t cached = caches.CurrentThreadCached(pool);
  EXPECT_LE(cached, bound);
  EXPECT_GE(cached, bound / 2);
  EXPECT_EQ(manager.Items().Pool(pool).CountAllocated(), cached);  // the rest went back
  EXPECT_EQ(InUse(manager), 0u);
  // The item freed last comes back first.
  void* again = manager.GetMem(40);
  EXPECT_EQ(again, items.back());
  EXPECT_EQ(manager.FreeMem(again), 0);
  caches.FlushCurrentThread();
  EXPECT_EQ(caches.CurrentThreadCached(pool), 0u);
  EXPECT_EQ(PoolItems(manager), baseItems);
  EXPECT_EQ(caches.Dropped(), 0u);
}

// A thread that ends hands its cache back; what it still held stays
// allocated and may be freed by another thread.
TEST(zdmmThreadCache, EndingThreadReturnsItsCache) {
  TzdmmMemoryManager manager(Options(false));
  const uint32_t baseItems = PoolItems(manager);
  std::vector<void*> kept;
  uint32_t before = manager.Caches().CacheCount();
  TzdTestThread worker([&] {
    std::vector<void*> items;
    for (int i = 0; i < 300; ++i) items.push_back(manager.GetMem(8 + (i * 37) % 3000));
    for (int i = 0; i < 300; ++i) {
      if (i % 10 == 0)
        kept.push_back(items[i]);
      else
        EXPECT_EQ(manager.FreeMem(items[i]), 0);
    }
    EXPECT_EQ(manager.Caches().CacheCount(), before + 1);
    EXPECT_GT(manager.Caches().CachedBytes(), 0u);
  });
  worker.join();
  EXPECT_EQ(manager.Caches().CacheCount(), before);
  EXPECT_EQ(manager.Caches().CachedBytes(), 0u);
  EXPECT_EQ(PoolItems(manager), baseItems + kept.size());
  uint64_t keptBytes = 0;
  for (int i = 0; i < 300; i += 10) keptBytes += ItemBytes(manager, 8 + (i * 37) % 3000);
  EXPECT_EQ(InUse(manager), keptBytes);
  for (void* p : kept) EXPECT_EQ(manager.FreeMem(p), 0);
  manager.Caches().FlushCurrentThread();
  EXPECT_EQ(PoolItems(manager), baseItems);
  EXPECT_EQ(InUse(manager), 0u);
}

// Threads hold items and keep freed ones in their caches while they wait.
// The statistics are exact meanwhile; a triggered cleanup empties the idle
// threads' caches, after which the pools hold exactly what the threads hold
// and only the pool blocks with such items stay; once those are freed too,
// everything goes back.
TEST(zdmmThreadCache, TriggerCleanupEmptiesIdleCachesAndStatisticsAreExact) {
  TzdmmMemoryManager manager(Options(true, 128));
  ASSERT_TRUE(manager.CleanupThreadRunning());
  manager.TriggerCleanup();
  const uint32_t baseItems = PoolItems(manager);
  TzdMMStatistics baseline;
  manager.GetStatistics(baseline);
  // The manager's own items (the map's root) keep their block: held items
  // stay out of that pool so that the blocks they keep can be counted.
  const uint32_t mapPool = manager.Items().PoolNumberFor(2048);
  constexpr int kThreads = 4, kItems = 400;
  std::mutex heldLock;
  std::set<uintptr_t> heldBlocks;
  uint64_t heldBytes = 0;
  uint32_t heldItems = 0;
  TzdGate parked, done;
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(99 + t);
      std::vector<std::pair<void*, size_t>> held;
      for (int i = 0; i < kItems; ++i) {
        size_t size = 1 + rng() % 5000;
        void* p = manager.GetMem(size);
        std::memset(p, t, size);
        if (i % 4 == 0 && manager.Items().PoolNumberFor(size) != mapPool) {
          held.push_back({p, size});
          std::lock_guard<std::mutex> guard(heldLock);
          heldBlocks.insert(reinterpret_cast<uintptr_t>(p) >> 16);
          heldBytes += ItemBytes(manager, size);
          ++heldItems;
        } else {
          EXPECT_EQ(manager.FreeMem(p), 0);
        }
      }
      parked.Arrive();
      for (auto& [p, size] : held) {
        EXPECT_EQ(static_cast<uint8_t*>(p)[size - 1], t);
        EXPECT_EQ(manager.FreeMem(p), 0);
      }
      done.Arrive();
    });
  }
  parked.WaitFor(kThreads);
  EXPECT_GT(manager.Caches().CachedBytes(), 0u);
  EXPECT_EQ(InUse(manager), baseline.InUse + heldBytes);
  manager.TriggerCleanup();
  EXPECT_EQ(manager.Caches().CachedBytes(), 0u);
  EXPECT_EQ(PoolItems(manager), baseItems + heldItems);
  TzdMMStatistics flushed;
  manager.GetStatistics(flushed);
  EXPECT_EQ(flushed.InUse, baseline.InUse + heldBytes);
  EXPECT_EQ(flushed.Committed, baseline.Committed + heldBlocks.size() * kzdPoolBlockSize);
  parked.Open();
  done.WaitFor(kThreads);
  // The threads wait, their frees sit in their caches: another pass.
  manager.TriggerCleanup();
  EXPECT_EQ(PoolItems(manager), baseItems);
  TzdMMStatistics after;
  manager.GetStatistics(after);
  EXPECT_EQ(after.InUse, baseline.InUse);
  EXPECT_EQ(after.Committed, baseline.Committed);
  EXPECT_EQ(after.AddressReserved, baseline.AddressReserved);
  done.Open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(manager.Caches().Dropped(), 0u);
}

// A second free of an item is refused wherever the item is: in the freeing
// thread's cache, in another thread's, or back in its pool; so is the free of
// an item the caller never had. None of them corrupts anything: afterwards no
// item is handed out twice.
TEST(zdmmThreadCache, DoubleFreesAreRefused) {
  TzdmmMemoryManager manager(Options(false));
  uint32_t pool = manager.Items().PoolNumberFor(40);
  const uint32_t itemSize = manager.Items().Geometry(pool).pgItemSize;
  // In this thread's cache.
  void* a = manager.GetMem(40);
  EXPECT_EQ(manager.FreeMem(a), 0);
  EXPECT_EQ(manager.FreeMem(a), 1);
  EXPECT_THROW(manager.ReallocMem(a, 100), EzdInvalidPointer);
  // In another thread's cache, freed again here, and the other way round.
  void* b = manager.GetMem(40);
  void* c = manager.GetMem(40);
  TzdTestThread([&] {
    EXPECT_EQ(manager.FreeMem(b), 0);
  }).join();  // the thread's cache went back to the pool when it ended
  EXPECT_EQ(manager.FreeMem(b), 1);
  EXPECT_EQ(manager.FreeMem(c), 0);
  TzdTestThread([&] {
    EXPECT_EQ(manager.FreeMem(c), 1);
  }).join();
  // Back in the pool.
  manager.Caches().FlushCurrentThread();
  EXPECT_EQ(manager.FreeMem(a), 1);
  EXPECT_EQ(manager.FreeMem(c), 1);
  // Never handed out: an item of the block that the pool still holds, and
  // one that this thread's cache holds (taken with the last refill).
  auto* d = static_cast<uint8_t*>(manager.GetMem(40));
  uint8_t* inPool = nullptr;
  uint8_t* inCache = nullptr;
  for (uint32_t i = 0; i < manager.Items().Geometry(pool).pgItemsPerBlock; ++i) {
    uint8_t* n = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(d) & ~uintptr_t(kzdPoolBlockSize - 1)) +
                 manager.Items().Geometry(pool).pgHeaderSize + size_t(i) * itemSize;
    if (n == d) continue;
    if (manager.Items().Pool(pool).IsAllocatedItem(n)) {
      if (inCache == nullptr) inCache = n;
    } else if (inPool == nullptr) {
      inPool = n;
    }
  }
  ASSERT_NE(inPool, nullptr);
  ASSERT_NE(inCache, nullptr);
  EXPECT_EQ(manager.FreeMem(inPool), 1);
  EXPECT_EQ(manager.FreeMem(inCache), 1);
  EXPECT_EQ(manager.FreeMem(d + 1), 1);
  EXPECT_EQ(manager.FreeMem(d), 0);

  std::set<void*> seen;
  std::vector<void*> all;
  for (int i = 0; i < 500; ++i) {
    void* p = manager.GetMem(40);
    EXPECT_TRUE(seen.insert(p).second) << "handed out twice: " << p;
    all.push_back(p);
  }
  for (void* p : all) EXPECT_EQ(manager.FreeMem(p), 0);
  EXPECT_EQ(InUse(manager), 0u);
  EXPECT_EQ(manager.Caches().Dropped(), 0u);
}

// An item written after it was freed is found when its cache hands it out
// again: it is dropped (never handed out) and the corruption is reported.
TEST(zdmmThreadCache, ItemWrittenAfterItsFreeIsDroppedAndReported) {
  TzdmmMemoryManager manager(Options(false));
  auto* p = static_cast<uint64_t*>(manager.GetMem(200));
  EXPECT_EQ(manager.FreeMem(p), 0);
  *p = 0x1234;  // use after free
  EXPECT_THROW(manager.GetMem(200), EzdInvalidPointer);
  EXPECT_EQ(manager.Caches().Dropped(), 1u);
  std::vector<void*> items;
  for (int i = 0; i < 200; ++i) {
    items.push_back(manager.GetMem(200));
    EXPECT_NE(items.back(), p);
  }
  for (void* q : items) EXPECT_EQ(manager.FreeMem(q), 0);
}

TEST(zdmmThreadCache, ZeroOnFreeClearsItemsThatACacheKeeps) {
  TzdmmMemoryManager manager(Options(false));
  auto* p = static_cast<uint8_t*>(manager.GetMem(100));
  std::memset(p, 0xEE, 100);
  manager.ZeroOnFree().store(1);
  EXPECT_EQ(manager.FreeMem(p), 0);
  auto* q = static_cast<uint8_t*>(manager.GetMem(100));
  ASSERT_EQ(q, p);
  for (uint32_t i = 0; i < ItemBytes(manager, 100); ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(manager.FreeMem(q), 0);
}

// Caches are flushed from another thread while their owners allocate and
// free without pause; nothing is lost or handed out twice.
TEST(zdmmThreadCache, FlushesWhileOwnersWork) {
  TzdmmMemoryManager manager(Options(false, 256));
  const uint32_t baseItems = PoolItems(manager);
  std::atomic<bool> stop{false};
  std::atomic<int> corrupt{0};
  std::atomic<int> flushes{0};
  TzdTestThread flusher([&] {
    while (!stop.load()) {
      manager.Caches().FlushAll();
      ++flushes;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  std::vector<TzdTestThread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 rng(7 + t);
      std::vector<std::pair<uint32_t*, uint32_t>> held;
      while (std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 1000; ++i) {
          if (held.size() < 64 && (rng() % 2 == 0 || held.empty())) {
            auto* p = static_cast<uint32_t*>(manager.GetMem(8 + rng() % 600));
            uint32_t tag = rng();
            p[0] = tag;
            p[1] = ~tag;
            held.push_back({p, tag});
          } else {
            size_t k = rng() % held.size();
            auto [p, tag] = held[k];
            held[k] = held.back();
            held.pop_back();
            if (p[0] != tag || p[1] != ~tag) ++corrupt;
            if (manager.FreeMem(p) != 0) ++corrupt;
          }
        }
      }
      for (auto [p, tag] : held) {
        if (p[0] != tag || p[1] != ~tag) ++corrupt;
        if (manager.FreeMem(p) != 0) ++corrupt;
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  flusher.join();
  EXPECT_GT(flushes.load(), 10);
  EXPECT_EQ(corrupt.load(), 0);
  EXPECT_EQ(manager.Caches().Dropped(), 0u);
  manager.FullPass();
  EXPECT_EQ(PoolItems(manager), baseItems);
  EXPECT_EQ(InUse(manager), 0u);
}

// A manager that goes while threads still have caches for it: the caches
// are dropped, and a manager made afterwards (perhaps at the same address)
// gets caches of its own.
TEST(zdmmThreadCache, CachesOfAManagerThatIsGoneAreNotReused) {
  auto use = [] {
    for (int round = 0; round < 3; ++round) {
      auto manager = std::make_unique<TzdmmMemoryManager>(Options(false, 16));
      const uint32_t baseItems = PoolItems(*manager);
      std::vector<void*> items;
      for (int i = 0; i < 50; ++i) items.push_back(manager->GetMem(24));
      for (void* p : items) EXPECT_EQ(manager->FreeMem(p), 0);
      EXPECT_EQ(manager->Caches().CacheCount(), 1u);
      EXPECT_EQ(PoolItems(*manager),
                baseItems + manager->Caches().CurrentThreadCached(manager->Items().PoolNumberFor(24)));
    }
  };
  use();
  TzdTestThread(use).join();
}

// Past the numbered thread slots, threads count on the shared counters:
// the statistics stay exact, and the numbers come free again when threads
// end.
TEST(zdmmThreadCache, StatisticsStayExactBeyondTheThreadSlots) {
  TzdmmMemoryManager manager(Options(false, 256));
  TzdMMStatistics before;
  manager.GetStatistics(before);
  constexpr int kThreads = kzdThreadSlots + 16;
  TzdGate allThere;
  std::atomic<int> noSlot{0};
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* large = manager.GetMem(40000 + t);
      std::vector<void*> items;
      for (int i = 0; i < 40; ++i) items.push_back(manager.GetMem(16 + 8 * (i % 30)));
      allThere.Arrive();  // every thread lives at once
      if (zdmmThreadSlot() == 0) ++noSlot;
      for (void* p : items) EXPECT_EQ(manager.FreeMem(p), 0);
      EXPECT_EQ(manager.FreeMem(large), 0);
    });
  }
  allThere.WaitFor(kThreads);
  allThere.Open();
  for (auto& t : threads) t.join();
  EXPECT_GE(noSlot.load(), kThreads - int(kzdThreadSlots) + 1);
  TzdMMStatistics after;
  manager.GetStatistics(after);
  EXPECT_EQ(after.InUse, before.InUse);
  manager.FullPass();
  EXPECT_EQ(manager.Items().LargeCacheCount(), 0u);
  uint32_t slot = 0;
  TzdTestThread([&] { slot = zdmmThreadSlot(); }).join();
  EXPECT_NE(slot, 0u);
}

// Freed 4 MB blocks stay with the freeing thread, at most kzdCacheChunks of
// them, the one freed last coming back first. While kept, a block is nobody's:
// a second free is refused from any thread and by address. Every flush, and
// the end of the thread, hands them back to the chunk manager.
TEST(zdmmThreadCache, FreedChunkBlocksStayWithTheThreadUntilAFlush) {
  TzdmmMemoryManager manager(Options(false, 64));
  TzdmmThreadCaches& caches = manager.Caches();
  const uint32_t cached = manager.Chunks().CachedCommittedCount();
  constexpr uint32_t kBlocks = kzdCacheChunks + 4;
  std::vector<uint64_t*> blocks;
  for (uint32_t i = 0; i < kBlocks; ++i) {
    auto* b = static_cast<uint64_t*>(manager.BlockAlloc(zdbs4M));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % kzdChunkSize, 0u);
    b[0] = i;
    b[kzdChunkSize / 8 - 1] = ~uint64_t(i);
    blocks.push_back(b);
  }
  EXPECT_EQ(std::set<uint64_t*>(blocks.begin(), blocks.end()).size(), kBlocks);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(blocks[i][0], i);
    EXPECT_EQ(blocks[i][kzdChunkSize / 8 - 1], ~uint64_t(i));
    EXPECT_TRUE(manager.BlockFree(zdbs4M, blocks[i]));
  }
  const uint32_t kept = caches.CurrentThreadChunks();
  EXPECT_LE(kept, kzdCacheChunks);
  EXPECT_GE(kept, kzdCacheChunks / 2);
  EXPECT_EQ(manager.Chunks().CachedCommittedCount(), cached + kBlocks - kept);

  uint64_t* last = blocks.back();  // kept by this thread
  EXPECT_FALSE(manager.BlockFree(zdbs4M, last));
  EXPECT_FALSE(manager.FreeBlockHandle(reinterpret_cast<TzdMMBlockHandle>(last)));
  TzdTestThread([&] { EXPECT_FALSE(manager.BlockFree(zdbs4M, last)); }).join();
  EXPECT_EQ(caches.CurrentThreadChunks(), kept);
  void* again = manager.BlockAlloc(zdbs4M);
  EXPECT_EQ(again, last);
  EXPECT_FALSE(manager.BlockFree(zdbs64k, again));  // wrong class
  EXPECT_TRUE(manager.FreeBlockHandle(reinterpret_cast<TzdMMBlockHandle>(again)));

  caches.FlushCurrentThread();
  EXPECT_EQ(caches.CurrentThreadChunks(), 0u);
  EXPECT_EQ(manager.Chunks().CachedCommittedCount(), cached + kBlocks);
  manager.FullPass();
  EXPECT_EQ(manager.Chunks().CachedCommittedCount(), 0u);

  // What an ending thread kept goes back with its cache.
  TzdTestThread([&] {
    void* a = manager.BlockAlloc(zdbs4M);
    void* b = manager.BlockAlloc(zdbs4M);
    EXPECT_TRUE(manager.BlockFree(zdbs4M, a));
    EXPECT_TRUE(manager.BlockFree(zdbs4M, b));
    EXPECT_EQ(manager.Caches().CurrentThreadChunks(), 2u);
  }).join();
  EXPECT_EQ(manager.Chunks().CachedCommittedCount(), 2u);
}

// Two threads free the same 4 MB block at the same moment: exactly one free
// is accepted, and the block is handed out once afterwards.
TEST(zdmmThreadCache, RacingFreesOfAChunkBlockAcceptOne) {
  TzdmmMemoryManager manager(Options(false, 64));
  constexpr int kRounds = 300;
  std::atomic<void*> target{nullptr};
  std::atomic<int> ready{0};
  std::atomic<int> accepted[kRounds] = {};
  auto racer = [&](int aRound) {
    while (target.load() == nullptr) {
    }
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    if (manager.BlockFree(zdbs4M, target.load())) accepted[aRound].fetch_add(1);
  };
  for (int round = 0; round < kRounds; ++round) {
    ready = 0;
    target = nullptr;
    TzdTestThread a([&] { racer(round); });
    TzdTestThread b([&] { racer(round); });
    target = manager.BlockAlloc(zdbs4M);
    a.join();
    b.join();
    ASSERT_EQ(accepted[round].load(), 1) << round;
  }
  // The racers' caches went back when they ended: every chunk is handed
  // out once.
  std::set<void*> seen;
  std::vector<void*> all;
  while (void* p = manager.BlockAlloc(zdbs4M)) {
    EXPECT_TRUE(seen.insert(p).second) << "handed out twice: " << p;
    all.push_back(p);
    if (manager.ChunkEmergency()) break;
  }
  for (void* p : all) EXPECT_TRUE(manager.BlockFree(zdbs4M, p));
}

// The arena runs out while an idle thread keeps freed 4 MB blocks: the
// low-memory pass takes them from its cache, and the request is served
// without the emergency reserve.
TEST(zdmmThreadCache, LowMemoryTakesTheBlocksThatIdleThreadsKeep) {
  TzdmmMemoryManager manager(Options(true, 16));  // 10 chunks besides chunk 0 and the reserve
  ASSERT_TRUE(manager.CleanupThreadRunning());
  const uint32_t usable = manager.Chunks().FreeSlotCount();
  ASSERT_GT(usable, kzdCacheChunks / 2);
  TzdGate parked, leave;
  uint32_t keptThere = 0;
  TzdTestThread idle([&] {
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < usable; ++i) blocks.push_back(manager.BlockAlloc(zdbs4M));
    for (void* b : blocks) EXPECT_TRUE(manager.BlockFree(zdbs4M, b));
    keptThere = manager.Caches().CurrentThreadChunks();
    parked.Arrive();
    leave.Arrive();
  });
  parked.WaitFor(1);
  EXPECT_GT(keptThere, 0u);
  std::vector<void*> mine;
  for (uint32_t i = 0; i < usable; ++i) mine.push_back(manager.BlockAlloc(zdbs4M));
  const bool emergency = manager.ChunkEmergency();
  parked.Open();
  leave.Open();
  idle.join();
  EXPECT_FALSE(emergency);
  for (void* b : mine) {
    EXPECT_NE(b, nullptr);
    if (b != nullptr) EXPECT_TRUE(manager.BlockFree(zdbs4M, b));
  }
}

// Threads take, fill, check and free 4 MB blocks, some freed by another
// thread than the one that took them, while caches are flushed without
// pause: no block is handed out twice, nothing is lost.
TEST(zdmmThreadCache, ChunkBlocksSurviveFlushesAndCrossThreadFrees) {
  TzdmmMemoryManager manager(Options(false, 128));
  const uint32_t freeSlots = manager.Chunks().FreeSlotCount();
  std::atomic<bool> stop{false};
  std::atomic<int> corrupt{0};
  TzdTestThread flusher([&] {
    while (!stop.load()) {
      manager.Caches().FlushAll();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  std::mutex handoverLock;
  std::vector<std::pair<uint64_t*, uint64_t>> handover;  // freed by whoever comes next
  auto freeChecked = [&](uint64_t* aBlock, uint64_t aTag) {
    if (aBlock[0] != aTag || aBlock[kzdChunkSize / 8 - 1] != ~aTag) ++corrupt;
    if (!manager.BlockFree(zdbs4M, aBlock)) ++corrupt;
  };
  std::vector<TzdTestThread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 rng(31 + t);
      std::vector<std::pair<uint64_t*, uint64_t>> held;
      for (int i = 0; i < 3000; ++i) {
        if (held.size() < 6 && (rng() % 2 == 0 || held.empty())) {
          auto* b = static_cast<uint64_t*>(manager.BlockAlloc(zdbs4M));
          if (b == nullptr) {
            ++corrupt;
            continue;
          }
          uint64_t tag = (uint64_t(t) << 32) | uint32_t(i);
          b[0] = tag;
          b[kzdChunkSize / 8 - 1] = ~tag;
          held.push_back({b, tag});
          continue;
        }
        size_t k = rng() % held.size();
        auto h = held[k];
        held[k] = held.back();
        held.pop_back();
        if (rng() % 4 == 0) {
          std::lock_guard<std::mutex> guard(handoverLock);
          handover.push_back(h);
          continue;
        }
        freeChecked(h.first, h.second);
        std::pair<uint64_t*, uint64_t> other{nullptr, 0};
        {
          std::lock_guard<std::mutex> guard(handoverLock);
          if (!handover.empty()) {
            other = handover.back();
            handover.pop_back();
          }
        }
        if (other.first != nullptr) freeChecked(other.first, other.second);
      }
      for (auto h : held) freeChecked(h.first, h.second);
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  flusher.join();
  for (auto h : handover) freeChecked(h.first, h.second);
  EXPECT_EQ(corrupt.load(), 0);
  manager.FullPass();
  EXPECT_EQ(manager.Chunks().CachedCommittedCount(), 0u);
  EXPECT_EQ(manager.Chunks().FreeSlotCount(), freeSlots);
}
