#include "engine/base/zdmmChunkManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "tests/engine/base/native/zdmmTestMemory.h"

namespace {

// A small arena: chunks 1 to 15, of which 5 go to the emergency reserve.
constexpr uint32_t kChunks = 16;
constexpr uint32_t kFreeChunks = kChunks - 1 - kzdEmergencyChunks;

struct ChunkManagerTest : ::testing::Test {
  TzdTestMemory Memory;
  TzdmmChunkManager Chunks{Memory, kChunks};
  int LowMemoryCalls = 0;

  void SetUp() override {
    ASSERT_TRUE(Chunks.IsReady());
    Chunks.SetLowMemoryCallback([](void* c) { ++static_cast<ChunkManagerTest*>(c)->LowMemoryCalls; }, this);
  }
};

}  // namespace

TEST_F(ChunkManagerTest, HandsOutAlignedChunksFromTheTopDown) {
  EXPECT_EQ(Chunks.ReservedCommittedCount(), kzdEmergencyChunks);
  EXPECT_EQ(Chunks.FreeSlotCount(), kFreeChunks);
  EXPECT_FALSE(Chunks.EmergencyDrawn());
  auto* first = static_cast<uint8_t*>(Chunks.GetCommittedChunk());
  auto* second = static_cast<uint8_t*>(Chunks.GetCommittedChunk());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kzdChunkSize, 0u);
  EXPECT_EQ(first - second, static_cast<ptrdiff_t>(kzdChunkSize));
  first[0] = 1;
  first[kzdChunkSize - 1] = 2;  // committed from end to end
  // Anything but a chunk start of the arena is refused.
  EXPECT_FALSE(Chunks.FreeCommittedChunk(first + 4096));
  EXPECT_FALSE(Chunks.FreeCommittedChunk(Chunks.Region().Base()));  // chunk 0 is never handed out
  int local = 0;
  EXPECT_FALSE(Chunks.FreeCommittedChunk(&local));
  // A chunk given back is cached committed and reused without a system call.
  EXPECT_TRUE(Chunks.FreeCommittedChunk(first));
  EXPECT_FALSE(Chunks.FreeCommittedChunk(first));  // twice
  EXPECT_EQ(Chunks.CachedCommittedCount(), 1u);
  int commits = Memory.CommitCalls.load();
  EXPECT_EQ(Chunks.GetCommittedChunk(), first);
  EXPECT_EQ(Memory.CommitCalls.load(), commits);
  // ReleaseCached gives the memory back; the slot is free again.
  EXPECT_TRUE(Chunks.FreeCommittedChunk(first));
  uint32_t freeSlots = Chunks.FreeSlotCount();
  Chunks.ReleaseCached();
  EXPECT_EQ(Chunks.CachedCommittedCount(), 0u);
  EXPECT_EQ(Chunks.FreeSlotCount(), freeSlots + 1);
}

// Chunks go back and come out of the cache several at a time; a batch
// handed back while the reserve is short refills the reserve first.
TEST_F(ChunkManagerTest, CachedChunksMoveInBatches) {
  void* none[4];
  EXPECT_EQ(Chunks.TakeCachedChunks(none, 4), 0u);
  std::vector<void*> held;
  for (int i = 0; i < 6; ++i) held.push_back(Chunks.GetCommittedChunk());
  Chunks.FreeCommittedChunks(held.data(), 6);
  EXPECT_EQ(Chunks.CachedCommittedCount(), 6u);
  int commits = Memory.CommitCalls.load();
  void* got[4];
  ASSERT_EQ(Chunks.TakeCachedChunks(got, 4), 4u);
  EXPECT_EQ(Memory.CommitCalls.load(), commits);
  EXPECT_EQ(std::set<void*>(got, got + 4).size(), 4u);
  for (void* c : got) EXPECT_NE(std::find(held.begin(), held.end(), c), held.end());
  EXPECT_EQ(Chunks.TakeCachedChunks(got, 4), 2u);

  // Draw the reserve once; a batch back refills it before the cache.
  while (Chunks.FreeSlotCount() > 0) held.push_back(Chunks.GetCommittedChunk());
  void* drawn = Chunks.GetCommittedChunk();
  ASSERT_NE(drawn, nullptr);
  ASSERT_TRUE(Chunks.EmergencyDrawn());
  void* back[2] = {drawn, held.back()};
  Chunks.FreeCommittedChunks(back, 2);
  EXPECT_FALSE(Chunks.EmergencyDrawn());
  EXPECT_EQ(Chunks.ReservedCommittedCount(), kzdEmergencyChunks);
  EXPECT_EQ(Chunks.CachedCommittedCount(), 1u);
}

// No chunk can be committed any more: the failed slots are tried a second
// time, then the low-memory callback runs once, then the emergency reserve
// serves its five chunks, then nil.
TEST_F(ChunkManagerTest, ExhaustionFallsBackStepByStep) {
  Memory.FailNewCommits = true;
  std::set<void*> reserve;
  for (uint32_t i = 0; i < kzdEmergencyChunks; ++i) {
    int failedBefore = Memory.FailedCommits.load();
    LowMemoryCalls = 0;
    void* chunk = Chunks.GetCommittedChunk();
    ASSERT_NE(chunk, nullptr) << i;
    EXPECT_EQ(LowMemoryCalls, 1);
    // Each slot fails once, is given its second chance as a failed slot and
    // fails again; later requests find the free slots already used up.
    EXPECT_EQ(Memory.FailedCommits.load() - failedBefore, static_cast<int>((i == 0 ? 2 : 1) * kFreeChunks));
    static_cast<uint8_t*>(chunk)[123] = 7;
    reserve.insert(chunk);
    EXPECT_TRUE(Chunks.EmergencyDrawn());
  }
  EXPECT_EQ(reserve.size(), kzdEmergencyChunks);
  EXPECT_EQ(Chunks.ReservedCommittedCount(), 0u);
  LowMemoryCalls = 0;
  EXPECT_EQ(Chunks.GetCommittedChunk(), nullptr);
  EXPECT_EQ(LowMemoryCalls, 1);

  // A chunk handed back refills the reserve (decommitted) before the cache.
  int decommits = Memory.DecommitCalls.load();
  EXPECT_TRUE(Chunks.FreeCommittedChunk(*reserve.begin()));
  EXPECT_EQ(Chunks.ReservedCommittedCount(), 1u);
  EXPECT_EQ(Chunks.CachedCommittedCount(), 0u);
  EXPECT_EQ(Memory.DecommitCalls.load(), decommits + 1);

  // Once the system has memory again, the failed slots serve again.
  Memory.FailNewCommits = false;
  EXPECT_NE(Chunks.GetCommittedChunk(), nullptr);
}

TEST_F(ChunkManagerTest, CallbackThatFreesChunksAvoidsTheReserve) {
  std::vector<void*> held;
  while (held.size() < kFreeChunks) held.push_back(Chunks.GetCommittedChunk());
  // The callback stands for a cleanup pass that hands a chunk back.
  struct Context {
    TzdmmChunkManager* Chunks;
    std::vector<void*>* Held;
  } context{&Chunks, &held};
  Chunks.SetLowMemoryCallback(
      [](void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->Chunks->FreeCommittedChunk(ctx->Held->back());
        ctx->Held->pop_back();
        ctx->Chunks->ReleaseCached();
      },
      &context);
  EXPECT_NE(Chunks.GetCommittedChunk(), nullptr);
  EXPECT_FALSE(Chunks.EmergencyDrawn());
  EXPECT_EQ(Chunks.ReservedCommittedCount(), kzdEmergencyChunks);
}
