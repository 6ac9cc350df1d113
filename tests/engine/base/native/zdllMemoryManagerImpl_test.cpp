#include "engine/base/zdllMemoryManagerImpl.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "platform/os/zdosSystemInfo.h"
#include "tests/engine/base/native/zdmmTestMemory.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

TzdmmManagerOptions Options(TzdosVirtualMemory* aMemory, uint32_t aChunks, bool aThread, uint32_t aTick = 500) {
  TzdmmManagerOptions o;
  o.moMemory = aMemory;
  o.moChunkCount = aChunks;
  o.moCleanupThread = aThread;
  o.moTickMilliseconds = aTick;
  return o;
}

}  // namespace

// The backend table the engine's memory interface calls when the release
// build selects the native allocator.
TEST(zdllMemoryManagerImpl, BackendTableServesTheEngineInterface) {
  const TzdMemoryBackend& b = zdNativeMemoryBackend();
  EXPECT_STREQ(b.Name, "native");
  b.AddRef();
  ASSERT_NE(zdmmProcessManager(), nullptr);
  void* p = b.GetMem(0);
  ASSERT_NE(p, nullptr);
  void* q = b.GetMem(0);
  EXPECT_NE(p, q);  // unique even for 0 bytes
  EXPECT_EQ(b.FreeMem(p), 0);
  EXPECT_EQ(b.FreeMem(p), 1);
  auto* r = static_cast<char*>(b.ReallocMem(q, 5000));
  ASSERT_NE(r, nullptr);
  std::memset(r, 1, 5000);
  EXPECT_THROW(b.ReallocMem(r + 8, 10), EzdInvalidPointer);
  EXPECT_EQ(b.FreeMem(r), 0);

  EXPECT_EQ(b.GetPool(9), 16u);
  EXPECT_EQ(b.GetPool(16), 16u);
  void* item = b.PoolAlloc(b.GetPool(24));
  EXPECT_EQ(b.PoolDispose(b.GetPool(24), item), 0);
  EXPECT_NE(b.PoolDispose(b.GetPool(24), item), 0);

  for (int c = 0; c < kzdBlockClassCount; ++c) {
    auto cls = static_cast<TzdBlockSizeAll>(c);
    void* block = b.BlockAlloc(cls);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % zdBlockClassSize(cls), 0u);
    EXPECT_FALSE(b.BlockFree(cls == zdbs4k ? zdbs8k : zdbs4k, block));
    EXPECT_TRUE(b.BlockFree(cls, block));
    EXPECT_FALSE(b.BlockFree(cls, block));
  }
  TzdMMBlockHandle h = b.AllocBlockHandle(zdbs16k);
  ASSERT_NE(h, 0u);
  void* mapped = b.MapBlockHandle(h);
  EXPECT_TRUE(b.UnmapBlockHandle(h, mapped));
  EXPECT_FALSE(b.UnmapBlockHandle(h, static_cast<char*>(mapped) + 4096));
  EXPECT_TRUE(b.FreeBlockHandle(h));
  EXPECT_FALSE(b.FreeBlockHandle(h));

  // A block that serves an item pool is never a caller's block.
  void* small = b.GetMem(48);
  void* poolBlock = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(small) & ~uintptr_t(65535));
  EXPECT_FALSE(b.FreeBlockHandle(reinterpret_cast<TzdMMBlockHandle>(poolBlock)));
  EXPECT_FALSE(b.BlockFree(zdbs64k, poolBlock));
  EXPECT_EQ(b.FreeMem(small), 0);

  const auto* zero = static_cast<const uint8_t*>(b.ZeroBlock());
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zero) % 65536, 0u);
  for (size_t i = 0; i < kzdZeroBlockSize; i += 511) ASSERT_EQ(zero[i], 0);
  TzdMMStatistics s;
  b.GetStatistics(s);
  EXPECT_GE(s.Committed, s.InUse);
  EXPECT_FALSE(b.ChunkEmergency());
  EXPECT_FALSE(b.PhysicalEmergency());
  b.TriggerCleanup();
  b.Release();
}

namespace {

std::thread RefuseThread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

}  // namespace

// A start-up that cannot start the cleanup thread is out of memory, never a
// std::system_error out of an allocation, and it leaves no reference
// behind: the next start-up makes the manager. Where the system grants less
// address space than the arena asks for, the arena is what it grants, and
// the statistics say so.
TEST(zdllMemoryManagerImpl, FailedStartUpIsOutOfMemoryAndTriedAgain) {
  if (zdmmProcessManager() != nullptr) GTEST_SKIP() << "the process's manager is up already";
  const TzdMemoryBackend& b = zdNativeMemoryBackend();
  TzdTestMemory memory;
  TzdmmManagerOptions noThread = Options(&memory, 32, true);
  noThread.moStartThread = &RefuseThread;
  zdmmSetProcessManagerOptions(&noThread);
  EXPECT_THROW(b.AddRef(), EzdOutOfMemory);
  EXPECT_EQ(zdmmProcessManager(), nullptr);
  EXPECT_EQ(b.GetMem(64), nullptr);
  memory.FailProtect = true;  // no read-only zero block either
  TzdmmManagerOptions plain = Options(&memory, 32, true);
  zdmmSetProcessManagerOptions(&plain);
  EXPECT_THROW(b.AddRef(), EzdOutOfMemory);
  memory.FailProtect = false;

  // The address space holds 70 MB: of 128 MB asked for, 64 MB are taken.
  memory.ReserveLimit = size_t(70) << 20;
  b.AddRef();
  ASSERT_NE(zdmmProcessManager(), nullptr);
  void* p = b.GetMem(64);
  EXPECT_NE(p, nullptr);
  TzdMMStatistics s;
  b.GetStatistics(s);
  EXPECT_EQ(s.ArenaReserved, uint64_t(64) << 20);
  EXPECT_EQ(b.FreeMem(p), 0);
  b.Release();
  EXPECT_EQ(zdmmProcessManager(), nullptr);
  zdmmSetProcessManagerOptions(nullptr);
}

// A manager whose arena could not be reserved answers nil (out of memory)
// to every request instead of failing inside.
TEST(zdllMemoryManagerImpl, AManagerWithoutArenaAnswersNil) {
  TzdTestMemory memory;
  memory.FailReserve = true;
  TzdmmMemoryManager manager(Options(&memory, 16, true));
  EXPECT_FALSE(manager.IsReady());
  EXPECT_FALSE(manager.CleanupThreadRunning());
  EXPECT_EQ(manager.GetMem(64), nullptr);
  EXPECT_EQ(manager.GetMem(1 << 20), nullptr);
  EXPECT_EQ(manager.BlockAlloc(zdbs4k), nullptr);
  EXPECT_EQ(manager.AllocBlockHandle(zdbs64k), 0u);
  int local = 0;
  EXPECT_EQ(manager.FreeMem(&local), 1);
  EXPECT_FALSE(manager.BlockFree(zdbs4k, &local));
  EXPECT_THROW(manager.ReallocMem(&local, 8), EzdInvalidPointer);
  TzdMMStatistics s;
  manager.GetStatistics(s);
  EXPECT_EQ(s.ArenaReserved, 0u);
  EXPECT_EQ(s.InUse, 0u);
  manager.TriggerCleanup();
  manager.FullPass();
  EXPECT_FALSE(manager.ChunkEmergency());
}

// Decommit, reset and remap refused by the system: requests that need them
// answer nil with the caller's block untouched, cleanup keeps what it could
// not give back, and everything works again once the system agrees.
TEST(zdllMemoryManagerImpl, RefusedDecommitResetAndRemapLeaveItWorking) {
  TzdTestMemory memory;
  TzdmmMemoryManager manager(Options(&memory, 32, false));
  ASSERT_TRUE(manager.IsReady());
  memory.FailDecommit = true;
  memory.FailReset = true;
  memory.FailRemap = true;

  auto* large = static_cast<uint8_t*>(manager.GetMem(200000));
  ASSERT_NE(large, nullptr);
  std::memset(large, 0x33, 200000);
  // Past its reservation the pages must move: refused, the block stays.
  EXPECT_EQ(manager.ReallocMem(large, 20 << 20), nullptr);
  EXPECT_EQ(large[199999], 0x33);
  // Shrinking within it needs no system call that matters.
  large = static_cast<uint8_t*>(manager.ReallocMem(large, 70000));
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large[69999], 0x33);

  std::vector<void*> items;
  for (int i = 0; i < 3000; ++i) items.push_back(manager.GetMem(1000 + i % 3000));
  for (void* item : items) EXPECT_EQ(manager.FreeMem(item), 0);
  manager.FullPass();  // every decommit refused
  TzdMMStatistics s;
  manager.GetStatistics(s);
  EXPECT_GE(s.Committed, s.InUse);
  for (int i = 0; i < 100; ++i) {
    void* again = manager.GetMem(5000);
    ASSERT_NE(again, nullptr);
    std::memset(again, 1, 5000);
    EXPECT_EQ(manager.FreeMem(again), 0);
  }

  memory.FailDecommit = false;
  memory.FailReset = false;
  memory.FailRemap = false;
  large = static_cast<uint8_t*>(manager.ReallocMem(large, 20 << 20));
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large[69999], 0x33);
  large[(20 << 20) - 1] = 1;
  EXPECT_EQ(manager.FreeMem(large), 0);
  manager.FullPass();
  manager.GetStatistics(s);
  EXPECT_EQ(s.InUse, 0u);
}

// The same under a real limit on the address space (as "ulimit -v" sets):
// the full arena does not fit, a smaller one does, and 64 bytes are served.
TEST(zdllMemoryManagerImplDeathTest, ServesUnderALimitedAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs the whole address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const uint64_t used = zdosResidentBytes();  // a floor for what is mapped already
        TzdosMemoryStatus status;
        zdosGetMemoryStatus(status);
        const uint64_t mapped = status.TotalVirtual - status.AvailVirtual;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::max(mapped, used) + (uint64_t(3) << 30));
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        TzdmmMemoryManager manager(Options(nullptr, kzdMaxChunks, true));
        TzdMMStatistics s;
        manager.GetStatistics(s);
        void* p = manager.GetMem(64);
        std::_Exit(manager.IsReady() && p != nullptr && s.ArenaReserved < (uint64_t(4) << 30) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST(zdllMemoryManagerImplDeathTest, ZeroBlockIsReadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TzdmmMemoryManager manager(Options(nullptr, 8, false));
  ASSERT_TRUE(manager.IsReady());
  auto* zero = static_cast<volatile uint8_t*>(const_cast<void*>(manager.ZeroBlock()));
  EXPECT_DEATH(zero[100] = 1, "");
}

TEST(zdllMemoryManagerImpl, StatisticsCountReservedCommittedAndInUse) {
  TzdmmMemoryManager manager(Options(nullptr, 16, false));
  TzdMMStatistics before;
  manager.GetStatistics(before);
  void* item = manager.GetMem(100);
  void* large = manager.GetMem(200000);
  TzdMMStatistics during;
  manager.GetStatistics(during);
  EXPECT_EQ(during.InUse - before.InUse, 128u + 200000u);
  EXPECT_EQ(during.Committed - before.Committed, 65536u + 49u * 4096u);  // a pool block, 49 pages
  EXPECT_EQ(during.AddressReserved - before.AddressReserved, 65536u + 4u * 65536u);
  EXPECT_EQ(during.ReservedNotCommitted, during.AddressReserved - during.Committed);
  EXPECT_GT(during.Overhead, 0u);
  manager.FreeMem(item);
  manager.FreeMem(large);
  TzdMMStatistics after;
  manager.GetStatistics(after);
  EXPECT_EQ(after.InUse, before.InUse);
}

// A trigger runs a full pass and waits for it: afterwards the pool blocks
// and chunks that were free are back with the system.
TEST(zdllMemoryManagerImpl, TriggerRunsAFullPassAndWaits) {
  TzdmmMemoryManager manager(Options(nullptr, 32, true, 60000));
  ASSERT_TRUE(manager.CleanupThreadRunning());
  uint32_t freeSlots = manager.Chunks().FreeSlotCount();
  std::vector<void*> items;
  for (int i = 0; i < 20000; ++i) items.push_back(manager.GetMem(500));
  EXPECT_LT(manager.Chunks().FreeSlotCount(), freeSlots);
  for (void* p : items) manager.FreeMem(p);
  manager.TriggerCleanup();
  EXPECT_EQ(manager.Chunks().FreeSlotCount(), freeSlots);
  EXPECT_EQ(manager.Chunks().CachedCommittedCount(), 0u);
  // Once the thread has stopped, a trigger returns at once.
  manager.StopCleanupThread();
  EXPECT_FALSE(manager.CleanupThreadRunning());
  auto start = std::chrono::steady_clock::now();
  manager.TriggerCleanup();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

namespace {

// Resetting pages fails with an exception while the switch is on.
class TzdThrowingMemory : public TzdTestMemory {
 public:
  std::atomic<bool> Throw{false};
  bool Reset(void* aAddress, size_t aSize) override {
    if (Throw.load()) throw std::runtime_error("reset failed");
    return TzdTestMemory::Reset(aAddress, aSize);
  }
};

}  // namespace

TEST(zdllMemoryManagerImpl, CleanupThreadEndsAtTheEleventhFailure) {
  TzdThrowingMemory memory;
  TzdmmMemoryManager manager(Options(&memory, 32, true, 1));
  // Twelve chunks of free 64 KB blocks: each cleanup pass that meets one fails.
  std::vector<void*> blocks;
  for (int i = 0; i < 12 * 64; ++i) blocks.push_back(manager.BlockAlloc(zdbs64k));
  memory.Throw = true;
  for (void* b : blocks) manager.BlockFree(zdbs64k, b);
  for (int i = 0; i < 500 && manager.CleanupThreadRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(manager.CleanupThreadRunning());
  EXPECT_EQ(manager.CleanupFailures(), 11u);
  memory.Throw = false;
}

// The arena runs out while pools hold free blocks: the low-memory callback
// has the cleanup thread run a pass that frees them, and the request is
// served without the emergency reserve. Only when nothing can be freed is the
// reserve drawn on, and then nil comes back.
TEST(zdllMemoryManagerImpl, LowMemoryRunsACleanupPassBeforeTheReserve) {
  TzdmmMemoryManager manager(Options(nullptr, 12, true, 60000));  // 6 chunks besides the reserve
  std::vector<void*> items;
  while (void* p = manager.GetMem(30000)) {
    items.push_back(p);
    if (manager.ChunkEmergency()) break;
  }
  ASSERT_TRUE(manager.ChunkEmergency()) << "the reserve is drawn on once nothing can be freed";
  for (void* p : items) manager.FreeMem(p);
  items.clear();
  manager.TriggerCleanup();  // chunks back; one refills the reserve
  while (manager.ChunkEmergency()) {
    void* chunk = manager.Chunks().GetCommittedChunk();  // use up the slots
    if (chunk == nullptr) break;
    manager.Chunks().FreeCommittedChunk(chunk);
  }
  ASSERT_FALSE(manager.ChunkEmergency());

  // Fill the arena with 30000-byte items, free them: the pool keeps its
  // blocks until a cleanup step.
  while (manager.Chunks().FreeSlotCount() > 0) items.push_back(manager.GetMem(30000));
  for (void* p : items) manager.FreeMem(p);
  items.clear();
  void* other = manager.GetMem(1000);  // another pool needs a chunk of its own
  EXPECT_NE(other, nullptr);
  EXPECT_FALSE(manager.ChunkEmergency());
  manager.FreeMem(other);

  // Nothing free left to take back: the reserve, then nil.
  void* p;
  while ((p = manager.GetMem(30000)) != nullptr) items.push_back(p);
  EXPECT_TRUE(manager.ChunkEmergency());
  for (void* q : items) EXPECT_EQ(manager.FreeMem(q), 0);
}

// After a burst of small allocations is freed, the resident memory falls
// within a round of the cleanup thread (read from the system, polled).
TEST(zdllMemoryManagerImpl, ResidentMemoryFallsAfterABurst) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's shadow of the burst stays resident";
#endif
  TzdmmMemoryManager manager(Options(nullptr, kzdMaxChunks, true, 500));
  uint64_t before = zdosResidentBytes();
  ASSERT_GT(before, 0u);
  constexpr size_t kItem = 480, kCount = (128u << 20) / kItem;
  std::vector<void*> items(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    items[i] = manager.GetMem(kItem);
    ASSERT_NE(items[i], nullptr);
    std::memset(items[i], 0x77, kItem);
  }
  uint64_t peak = zdosResidentBytes();
  ASSERT_GT(peak, before + (100u << 20));
  for (void* p : items) manager.FreeMem(p);
  uint64_t target = before + (peak - before) / 4;
  uint64_t now = peak;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);  // four rounds
  while ((now = zdosResidentBytes()) > target && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(now, target) << "before " << before << " peak " << peak;
}

// Threads allocate, fill, check, resize and free blocks of every size while
// the cleanup thread runs without pause and another thread keeps triggering
// full passes. Nothing is corrupted and everything comes back.
TEST(zdllMemoryManagerImpl, StressWithContinuousCleanup) {
  TzdmmMemoryManager manager(Options(nullptr, kzdMaxChunks, true, 1));
  std::atomic<bool> stop{false};
  std::atomic<int> corrupt{0};
  std::atomic<int> refused{0};
  TzdTestThread trigger([&] {
    while (!stop.load()) {
      manager.TriggerCleanup();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Every 61st byte and the last one hold a value made from the seed and
  // the position, so that any prefix can be checked.
  auto value = [](size_t i, uint8_t seed) { return static_cast<uint8_t>(seed + i * 7); };
  auto fill = [&](uint8_t* p, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; i += 61) p[i] = value(i, seed);
    if (n > 0) p[n - 1] = value(n - 1, seed);
  };
  auto check = [&](const uint8_t* p, size_t n, size_t written, uint8_t seed) {
    for (size_t i = 0; i < n; i += 61)
      if (p[i] != value(i, seed)) return false;
    return written == 0 || written > n || p[written - 1] == value(written - 1, seed);
  };
  std::vector<TzdTestThread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      struct Held {
        uint8_t* P;
        size_t N;
        uint8_t Seed;
      };
      std::vector<Held> held;
      auto pickSize = [&]() -> size_t {
        uint32_t r = rng() % 1000;
        if (r < 700) return rng() % 65;
        if (r < 950) return 65 + rng() % 4000;
        if (r < 995) return 4065 + rng() % 28000;
        return 32736 + rng() % 400000;
      };
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
      for (uint32_t i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        uint32_t action = rng() % 10;
        if (held.size() < 200 && (action < 5 || held.empty())) {
          size_t n = pickSize();
          auto* p = static_cast<uint8_t*>(manager.GetMem(n));
          if (p == nullptr) {
            ++refused;
            continue;
          }
          uint8_t seed = static_cast<uint8_t>(rng());
          fill(p, n, seed);
          held.push_back({p, n, seed});
        } else if (action < 7) {
          Held& h = held[rng() % held.size()];
          if (!check(h.P, h.N, h.N, h.Seed)) ++corrupt;
          size_t n = pickSize();
          auto* q = static_cast<uint8_t*>(manager.ReallocMem(h.P, n));
          if (q == nullptr) {
            ++refused;
            continue;
          }
          // The kept part is intact; then the block is filled anew.
          size_t kept = std::min(h.N, n);
          if (!check(q, kept, h.N, h.Seed)) ++corrupt;
          h = Held{q, n, static_cast<uint8_t>(rng())};
          fill(h.P, h.N, h.Seed);
        } else {
          size_t k = rng() % held.size();
          Held h = held[k];
          held[k] = held.back();
          held.pop_back();
          if (!check(h.P, h.N, h.N, h.Seed)) ++corrupt;
          if (manager.FreeMem(h.P) != 0) ++corrupt;
        }
      }
      for (const Held& h : held) {
        if (!check(h.P, h.N, h.N, h.Seed)) ++corrupt;
        if (manager.FreeMem(h.P) != 0) ++corrupt;
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  trigger.join();
  EXPECT_EQ(corrupt.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  TzdMMStatistics s;
  manager.GetStatistics(s);
  EXPECT_EQ(s.InUse, 0u);
  manager.FullPass();
  for (uint32_t i = 0; i < kzdPoolCount; ++i) {
    const TzdmmMemoryPool& pool = manager.Items().Pool(i);
    if (pool.ItemSize() != 2048) {
      EXPECT_EQ(pool.CountAllocated(), 0u) << pool.ItemSize();
    }
  }
}
