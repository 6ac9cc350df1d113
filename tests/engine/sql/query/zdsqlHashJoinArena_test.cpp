// The hash join's arena: commits in large steps, keeps its memory from one
// run to the next, refuses a second holder and stays inside its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/sql/query/zdsqlHashJoinArena.h"
#include "platform/os/zdosVirtualMemory.h"

namespace {

// The system's virtual memory, counting reservations and commits, with a
// commit failure on request.
class TCountingMemory : public TzdosVirtualMemory {
 public:
  int Reserves = 0;
  int Commits = 0;
  size_t Committed = 0;
  bool FailCommit = false;
  void* Reserve(size_t aSize, size_t aAlignment) override {
    ++Reserves;
    return zdosSystemVirtualMemory().Reserve(aSize, aAlignment);
  }
  bool Commit(void* aAddress, size_t aSize) override {
    if (FailCommit) return false;
    ++Commits;
    Committed += aSize;
    return zdosSystemVirtualMemory().Commit(aAddress, aSize);
  }
  bool Decommit(void* aAddress, size_t aSize) override { return zdosSystemVirtualMemory().Decommit(aAddress, aSize); }
  bool Release(void* aAddress, size_t aSize) override { return zdosSystemVirtualMemory().Release(aAddress, aSize); }
};

// 100,000 items of 112 bytes (about 11 MB): a handful of commits, not one
// per page; the second run finds every page committed and reserves and
// commits nothing more.
TEST(JoinArenaTest, CommitsInLargeStepsAndKeepsItsPagesForTheNextRun) {
  TCountingMemory memory;
  TzdSqlJoinArena arena(&memory);
  constexpr size_t kItems = 100000;
  constexpr size_t kItem = 112;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(arena.Begin(kItems * kItem));
    for (size_t i = 0; i < kItems; ++i) {
      auto* item = static_cast<uint8_t*>(arena.Alloc(kItem));
      ASSERT_NE(item, nullptr) << i;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(item) % 16, 0u);
      std::memset(item, int(i), kItem);
    }
    EXPECT_EQ(arena.UsedBytes(), kItems * kItem);
    arena.End();
    EXPECT_EQ(arena.UsedBytes(), 0u);
    EXPECT_EQ(memory.Reserves, 1);
    EXPECT_LE(memory.Commits, 4);  // 2, 4, 8 and 16 MB
    EXPECT_GE(memory.Committed, kItems * kItem);
  }
  // A larger run reserves anew, once.
  ASSERT_TRUE(arena.Begin(4 * kItems * kItem));
  EXPECT_EQ(memory.Reserves, 2);
  EXPECT_NE(arena.Alloc(3 * kItems * kItem), nullptr);
  arena.End();
}

TEST(JoinArenaTest, StaysInsideItsBoundAndRefusesASecondHolder) {
  TCountingMemory memory;
  TzdSqlJoinArena arena(&memory);
  EXPECT_EQ(arena.Alloc(16), nullptr);  // no run
  ASSERT_TRUE(arena.Begin(8192));
  EXPECT_FALSE(arena.Begin(16));  // a nested run takes an arena of its own
  EXPECT_NE(arena.Alloc(8000), nullptr);
  EXPECT_EQ(arena.Alloc(4096), nullptr);  // past the run's bound
  EXPECT_NE(arena.Alloc(100, 8), nullptr);
  EXPECT_EQ(arena.Alloc(SIZE_MAX - 8), nullptr);  // no wrap-around
  arena.End();
  EXPECT_TRUE(arena.Begin(16));
  arena.End();
}

TEST(JoinArenaTest, ARefusedCommitGivesNoMemory) {
  TCountingMemory memory;
  memory.FailCommit = true;
  TzdSqlJoinArena arena(&memory);
  ASSERT_TRUE(arena.Begin(1 << 20));
  EXPECT_EQ(arena.Alloc(64), nullptr);
  arena.End();
  memory.FailCommit = false;
  ASSERT_TRUE(arena.Begin(1 << 20));
  EXPECT_NE(arena.Alloc(64), nullptr);
  arena.End();
}

// What a huge run committed beyond the kept amount goes back at its end.
TEST(JoinArenaTest, AHugeRunGivesBackWhatIsNotKept) {
  TCountingMemory memory;
  TzdSqlJoinArena arena(&memory);
  const size_t huge = TzdSqlJoinArena::kKeptBytes + (size_t(8) << 20);
  ASSERT_TRUE(arena.Begin(huge));
  ASSERT_NE(arena.Alloc(huge - 4096), nullptr);
  EXPECT_GT(arena.CommittedBytes(), TzdSqlJoinArena::kKeptBytes);
  arena.End();
  EXPECT_EQ(arena.CommittedBytes(), TzdSqlJoinArena::kKeptBytes);
  // The next run grows into the given-back pages again.
  ASSERT_TRUE(arena.Begin(huge));
  auto* item = static_cast<uint8_t*>(arena.Alloc(huge - 4096));
  ASSERT_NE(item, nullptr);
  item[huge - 4097] = 1;
  arena.End();
}

}  // namespace
