#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/zdmmBlockManagerCommitted.h"
#include "engine/base/zdmmBlockManagerPhysical.h"
#include "tests/engine/base/native/zdmmTestMemory.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

struct BlockManagerTest : ::testing::Test {
  TzdTestMemory Memory;
  TzdmmChunkManager Chunks{Memory, 64};
  TzdmmBlockManagerCommitted Blocks{Chunks};

  uint32_t ChunkOf(void* aBlock) { return Chunks.Region().OffsetOf(aBlock) >> kzdChunkShift; }
  TzdmmChunkEntry& EntryOf(void* aBlock) { return Chunks.Region().Entry(ChunkOf(aBlock)); }
};

}  // namespace

TEST_F(BlockManagerTest, BlocksOfEveryClassAreAlignedAndDistinct) {
  for (int c = 0; c < kzdBlockClassCount; ++c) {
    auto cls = static_cast<TzdBlockSizeAll>(c);
    size_t size = zdBlockClassSize(cls);
    std::vector<uint8_t*> blocks;
    for (int i = 0; i < 3; ++i) {
      auto* b = static_cast<uint8_t*>(Blocks.AllocBlock(c));
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % size, 0u);
      b[0] = static_cast<uint8_t>(i);
      b[size - 1] = static_cast<uint8_t>(i);
      EXPECT_EQ(EntryOf(b).ceOwner.load(), &Blocks.Class(cls));
      blocks.push_back(b);
    }
    // From the top of the chunk down.
    if (cls != zdbs4M) {
      EXPECT_EQ(blocks[0] - blocks[1], static_cast<ptrdiff_t>(size));
      EXPECT_EQ(Chunks.Region().OffsetOf(blocks[0]) % kzdChunkSize, kzdChunkSize - size);
    }
    for (uint8_t* b : blocks) EXPECT_TRUE(Blocks.FreeBlock(c, b));
  }
  EXPECT_EQ(Blocks.AllocBlock(6), nullptr);
  EXPECT_EQ(Blocks.AllocBlock(-1), nullptr);
}

// Freeing with the wrong class, at a misaligned address, or twice is refused
// and changes nothing.
TEST_F(BlockManagerTest, BadFreesAreRefusedAndChangeNothing) {
  auto* b8 = static_cast<uint8_t*>(Blocks.AllocBlock(zdbs8k));
  auto* other = static_cast<uint8_t*>(Blocks.AllocBlock(zdbs8k));
  TzdMMBitmap& bits = EntryOf(b8).ceFreeBlocks;
  uint32_t before[kzdBitmapData + kzdBitmapDataWords];
  for (int i = 0; i < kzdBitmapData + kzdBitmapDataWords; ++i) before[i] = bits.bmWords[i].load();
  auto unchanged = [&] {
    for (int i = 0; i < kzdBitmapData + kzdBitmapDataWords; ++i)
      if (bits.bmWords[i].load() != before[i]) return false;
    return true;
  };
  EXPECT_FALSE(Blocks.FreeBlock(zdbs4k, b8));         // wrong class
  EXPECT_FALSE(Blocks.FreeBlock(zdbs8k, b8 + 4096));  // inside the block
  EXPECT_FALSE(Blocks.FreeBlock(zdbs8k, b8 + 1));
  EXPECT_FALSE(Blocks.FreeBlock(b8 + 8));             // by address: not 4 KB aligned
  EXPECT_FALSE(Blocks.FreeBlock(nullptr, b8));
  TzdmmChunkManager otherChunks(Memory, 4);
  TzdmmBlockManagerCommitted otherManager(otherChunks);
  EXPECT_FALSE(Blocks.FreeBlock(&otherManager.Class(zdbs8k), b8));  // another manager's class
  int local = 0;
  EXPECT_FALSE(Blocks.FreeBlock(zdbs8k, &local));
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(Blocks.FreeBlock(zdbs8k, b8));
  EXPECT_FALSE(Blocks.FreeBlock(zdbs8k, b8));  // twice
  EXPECT_FALSE(Blocks.FreeBlock(b8));
  EXPECT_TRUE(Blocks.FreeBlock(other));  // by address: the chunk's class
  // A 4 MB block is the chunk itself and goes back to the chunk manager.
  void* big = Blocks.AllocBlock(zdbs4M);
  EXPECT_EQ(Chunks.Region().OffsetOf(big) % kzdChunkSize, 0u);
  uint32_t cached = Chunks.CachedCommittedCount();
  EXPECT_TRUE(Blocks.FreeBlock(zdbs4M, big));
  EXPECT_EQ(Chunks.CachedCommittedCount(), cached + 1);
  EXPECT_FALSE(Blocks.FreeBlock(zdbs4M, big));
}

// A chunk whose blocks are all free stays with its class until the cleanup
// pass; the pass hands it back and takes it out of the class's set of chunks
// with free blocks, so the next allocation gets a fresh chunk instead of
// looking forever at one that has nothing left (the loop this guards against).
TEST_F(BlockManagerTest, CleanupTakesBackFreeChunksAndAllocationGoesOn) {
  TzdmmBlockClass& cls = Blocks.Class(zdbs16k);
  void* a = Blocks.AllocBlock(cls);
  void* b = Blocks.AllocBlock(cls);
  uint32_t chunk = ChunkOf(a);
  EXPECT_TRUE(Blocks.FreeBlock(&cls, a));
  Blocks.Cleanup();  // b is still in use: the chunk stays
  EXPECT_EQ(Chunks.Region().Entry(chunk).ceOwner.load(), &cls);
  EXPECT_TRUE(Blocks.FreeBlock(&cls, b));
  EXPECT_EQ(Chunks.Region().Entry(chunk).ceOwner.load(), &cls);  // not at once
  int resets = Memory.ResetCalls.load();
  Blocks.Cleanup();
  EXPECT_EQ(Chunks.Region().Entry(chunk).ceOwner.load(), nullptr);
  EXPECT_EQ(Memory.ResetCalls.load(), resets + 1);
  ASSERT_FALSE(zdMMBitmapIsSet(cls.bcChunksWithFree, static_cast<int32_t>(chunk)));
  ASSERT_TRUE(zdMMBitmapIsEmpty(cls.bcChunksWithFree));
  EXPECT_EQ(Chunks.CachedCommittedCount(), 1u);
  void* c = Blocks.AllocBlock(cls);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ChunkOf(c), chunk);  // the cached chunk, reassigned
  EXPECT_TRUE(Blocks.FreeBlock(&cls, c));
}

// Racing threads' summary updates may land in any order, so a free cannot
// trust the summary to say whether the chunk was empty before it. Here the
// class has lost its bit for a chunk that still holds a free block, as such a
// race leaves it: the next free into the chunk must restore the bit, or the
// chunk's free blocks would be hidden from allocation and cleanup for good.
TEST_F(BlockManagerTest, AFreeRestoresALostChunkBit) {
  TzdmmBlockClass& cls = Blocks.Class(zdbs32k);
  void* a = Blocks.AllocBlock(cls);
  void* b = Blocks.AllocBlock(cls);
  uint32_t chunk = ChunkOf(a);
  ASSERT_EQ(ChunkOf(b), chunk);
  EXPECT_TRUE(Blocks.FreeBlock(&cls, a));
  zdMMBitmapReset(cls.bcChunksWithFree, static_cast<int32_t>(chunk));
  EXPECT_TRUE(Blocks.FreeBlock(&cls, b));
  EXPECT_TRUE(zdMMBitmapIsSet(cls.bcChunksWithFree, static_cast<int32_t>(chunk)));
  Blocks.Cleanup();
  EXPECT_EQ(Chunks.Region().Entry(chunk).ceOwner.load(), nullptr);
}

TEST_F(BlockManagerTest, ChunksChangeClassesThroughCleanup) {
  std::vector<void*> small;
  for (int i = 0; i < 1024 + 5; ++i) small.push_back(Blocks.AllocBlock(zdbs4k));  // two chunks
  for (void* p : small) EXPECT_TRUE(Blocks.FreeBlock(zdbs4k, p));
  Blocks.Cleanup();
  EXPECT_TRUE(zdMMBitmapIsEmpty(Blocks.Class(zdbs4k).bcChunksWithFree));
  // The same chunks now serve 64 KB blocks; the old class never sees them.
  std::vector<void*> large;
  for (int i = 0; i < 64 * 2; ++i) large.push_back(Blocks.AllocBlock(zdbs64k));
  EXPECT_TRUE(zdMMBitmapIsEmpty(Blocks.Class(zdbs4k).bcChunksWithFree));
  EXPECT_FALSE(Blocks.FreeBlock(zdbs4k, large[0]));
  for (void* p : large) EXPECT_TRUE(Blocks.FreeBlock(zdbs64k, p));
}

TEST(zdmmBlockManagerPhysical, NeverGetsAChunk) {
  TzdmmChunkManager chunks(zdosSystemVirtualMemory(), 8);
  TzdmmBlockManagerPhysical physical(chunks);
  EXPECT_EQ(physical.AllocBlock(physical.Class(zdbs64k)), nullptr);
  EXPECT_FALSE(physical.FreeBlock(&physical.Class(zdbs64k), chunks.Region().ChunkAddress(3)));
}

// Threads allocate blocks of all classes, mark them, check the marks and free
// them while another thread runs the cleanup pass without pause: no block is
// ever handed out twice and every free is accepted.
TEST_F(BlockManagerTest, ConcurrentAllocationWithContinuousCleanup) {
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  TzdTestThread cleaner([&] {
    while (!done.load()) {
      Blocks.Cleanup();
      Chunks.ReleaseCached();
    }
  });
  std::vector<TzdTestThread> workers;
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&, t] {
      std::mt19937 rng(t);
      struct Held {
        uint64_t* Block;
        int Class;
        uint64_t Mark;
      };
      std::vector<Held> held;
      for (int i = 0; i < 20000; ++i) {
        if (held.size() < 32 && (rng() % 3 != 0 || held.empty())) {
          int c = static_cast<int>(rng() % 5);
          if (rng() % 500 == 0) c = zdbs4M;
          auto* b = static_cast<uint64_t*>(Blocks.AllocBlock(c));
          if (b == nullptr) {
            ++failures;
            continue;
          }
          uint64_t mark = (uint64_t(t) << 32) | uint64_t(i);
          size_t words = zdBlockClassSize(static_cast<TzdBlockSizeAll>(c)) / 8;
          b[0] = mark;
          b[words - 1] = ~mark;
          held.push_back({b, c, mark});
        } else {
          size_t k = rng() % held.size();
          Held h = held[k];
          held[k] = held.back();
          held.pop_back();
          size_t words = zdBlockClassSize(static_cast<TzdBlockSizeAll>(h.Class)) / 8;
          if (h.Block[0] != h.Mark || h.Block[words - 1] != ~h.Mark) ++failures;
          if (!Blocks.FreeBlock(h.Class, h.Block)) ++failures;
        }
      }
      for (const Held& h : held)
        if (!Blocks.FreeBlock(h.Class, h.Block)) ++failures;
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  cleaner.join();
  EXPECT_EQ(failures.load(), 0);
  // Everything is free: one pass takes every chunk back.
  Blocks.Cleanup();
  for (uint32_t n = 1; n < Chunks.Region().ChunkCount(); ++n)
    EXPECT_EQ(Chunks.Region().Entry(n).ceOwner.load(), nullptr) << n;
}
