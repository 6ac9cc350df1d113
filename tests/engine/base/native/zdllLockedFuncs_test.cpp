/*
 * Exercises atomic arithmetic and a lock-free list whose links live outside the list head. Entries
 * are named by index, with 0 meaning none, and each call gets a function that maps an index to its
 * link word. The head's word carries a sequence number that guards pops, and bounded lists keep
 * their depth there too. Single-threaded tests fix the exact results before a threaded one
 * stresses pop and push.
 */
#include "engine/base/zdllLockedFuncs.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

namespace {

// Entries 1..N of a table; an entry's link word is its slot.
struct TzdEntries {
  // One slot more than the entries, because index 0 marks the end of a chain.
  explicit TzdEntries(uint32_t aCount) : Links(aCount + 1, 0) {}
  // The returned function captures this and hands out pointers into Links, so the object must
  // outlive it and Links must not be resized meanwhile.
  auto Link() {
    return [this](uint32_t aRef) { return &Links[aRef]; };
  }
  std::vector<uint32_t> Links;
};

}  // namespace

TEST(zdllLockedFuncs, InterlockedOperationsReturnNewOrPreviousValues) {
  std::atomic<int32_t> v{5};
  EXPECT_EQ(zdInterlockedIncrement(v), 6);
  EXPECT_EQ(zdInterlockedDecrement(v), 5);
  EXPECT_EQ(zdInterlockedAdd(v, 10), 15);
  EXPECT_EQ(zdInterlockedSub(v, 3), 12);
  // Unlike the add above, this answers the value from before: 12 comes back while v becomes 13.
  EXPECT_EQ(zdInterlockedExchangeAdd(v, 1), 12);
  EXPECT_EQ(zdInterlockedExchange(v, 40), 13);
  // The new value comes before the expected one.
  EXPECT_EQ(zdInterlockedCompareExchange(v, 7, 1), 40);  // no match: unchanged
  EXPECT_EQ(v.load(), 40);
  EXPECT_EQ(zdInterlockedCompareExchange(v, 7, 40), 40);
  EXPECT_EQ(v.load(), 7);
  int a = 0, b = 0;
  std::atomic<int*> p{nullptr};
  EXPECT_EQ(zdInterlockedCompareExchangePointer(p, &a, static_cast<int*>(nullptr)), nullptr);
  EXPECT_EQ(zdInterlockedCompareExchangePointer(p, &b, static_cast<int*>(nullptr)), &a);  // lost the race
  EXPECT_EQ(p.load(), &a);
}

TEST(zdllLockedFuncs, ListHeadPushPopAndChains) {
  TzdEntries e(6);
  TzdListHead head;
  zdListHeadInit(head);
  EXPECT_EQ(zdListHeadPop(head, e.Link()), 0u);
  zdListHeadPush(head, 1, e.Link());
  zdListHeadPush(head, 2, e.Link());
  uint32_t sequence = zdListHeadSequence(head.lhWord.load());
  EXPECT_EQ(sequence, 2u);
  // A chain 3 -> 4 -> 5 goes on top in one step.
  e.Links[3] = 4;
  e.Links[4] = 5;
  // The call itself links 5 to the old top 2, giving 3, 4, 5, 2, 1.
  EXPECT_EQ(zdListHeadPushChain(head, 3, 5, e.Link()), 2u);
  std::vector<uint32_t> order;
  while (uint32_t r = zdListHeadPop(head, e.Link())) order.push_back(r);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 5, 2, 1}));
  // The chain counts once and each successful pop once; the last pop, on an empty list, adds
  // nothing.
  EXPECT_EQ(zdListHeadSequence(head.lhWord.load()), sequence + 1 + 5);

  zdListHeadPush(head, 6, e.Link());
  zdListHeadPush(head, 1, e.Link());
  uint32_t before = zdListHeadSequence(head.lhWord.load());
  EXPECT_EQ(zdListHeadPopAll(head), 1u);
  // The detached chain keeps its links, so the caller can walk it from 1 to 6.
  EXPECT_EQ(e.Links[1], 6u);
  EXPECT_TRUE(zdListHeadIsEmpty(head));
  EXPECT_EQ(zdListHeadSequence(head.lhWord.load()), before);
}

TEST(zdllLockedFuncs, BoundedListKeepsItsDepthLimits) {
  TzdEntries e(4);
  TzdListHead head;
  EXPECT_EQ(zdListHeadPushLimited(head, 1, 2, e.Link()), 1u);
  EXPECT_EQ(zdListHeadPushLimited(head, 2, 2, e.Link()), 2u);
  EXPECT_EQ(zdListHeadPushLimited(head, 3, 2, e.Link()), 0u);  // at the limit: nothing pushed
  EXPECT_EQ(zdListHeadDepth(head.lhWord.load()), 2u);
  // For a pop the limit is the depth that must remain.
  EXPECT_EQ(zdListHeadPopLimited(head, 1, e.Link()), 2u);
  EXPECT_EQ(zdListHeadPopLimited(head, 1, e.Link()), 0u);  // would leave fewer than 1
  EXPECT_EQ(zdListHeadPopLimited(head, 0, e.Link()), 1u);
  EXPECT_EQ(zdListHeadPopLimited(head, 0, e.Link()), 0u);
  // The sequence wraps at 16 bits without touching the depth.
  for (int i = 0; i < 70000; ++i) {
    zdListHeadPushLimited(head, 1, 4, e.Link());
    zdListHeadPopLimited(head, 0, e.Link());
  }
  EXPECT_EQ(zdListHeadDepth(head.lhWord.load()), 0u);
  EXPECT_TRUE(zdListHeadIsEmpty(head));
}

// Threads pop and push the same few entries as fast as they can: with the
// sequence guard no entry is ever lost or held twice.
TEST(zdllLockedFuncs, ConcurrentPopAndPushLoseNothing) {
  constexpr uint32_t kEntries = 8;
  TzdEntries e(kEntries);
  TzdListHead head;
  for (uint32_t r = 1; r <= kEntries; ++r) zdListHeadPush(head, r, e.Link());
  std::vector<std::atomic<int>> held(kEntries + 1);
  std::atomic<bool> doubleHeld{false};
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; ++i) {
        uint32_t r = zdListHeadPop(head, e.Link());
        if (r == 0) continue;
        // A nonzero previous count means another thread holds the same entry.
        if (held[r].fetch_add(1) != 0) doubleHeld = true;
        // This must precede the push, after which another thread may already pop the entry.
        held[r].fetch_sub(1);
        zdListHeadPush(head, r, e.Link());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(doubleHeld.load());
  uint32_t count = 0;
  while (zdListHeadPop(head, e.Link()) != 0) ++count;
  EXPECT_EQ(count, kEntries);
}
