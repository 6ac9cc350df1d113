#include "engine/base/zdllHandles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {
struct TCursor {
  int Value = 0;
};
}  // namespace

TEST(zdHandles, LookupChecksLivenessAndClass) {
  TCursor cursor{42};
  const size_t before = zdLiveHandleCount();
  TzdHandle h = zdRegisterHandle(&cursor, u"TzdAbstractCursor");
  ASSERT_NE(h, kzdNoHandle);
  EXPECT_EQ(zdLiveHandleCount(), before + 1);
  TCursor* found = zdLookupHandle<TCursor>(h, u"TzdAbstractCursor");
  ASSERT_EQ(found, &cursor);
  EXPECT_EQ(found->Value, 42);

  // A handle of the wrong class, a forged one and the empty one give nil.
  EXPECT_EQ(zdLookupHandleRaw(h, u"TzdAbstractStatement"), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(h + 1, u"TzdAbstractCursor"), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(h ^ (TzdHandle(1) << 40), u"TzdAbstractCursor"), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(kzdNoHandle, u"TzdAbstractCursor"), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(reinterpret_cast<uintptr_t>(&cursor), u"TzdAbstractCursor"), nullptr);

  // Once unregistered the handle is stale for good.
  EXPECT_TRUE(zdUnregisterHandle(h));
  EXPECT_FALSE(zdUnregisterHandle(h));
  EXPECT_EQ(zdLookupHandleRaw(h, u"TzdAbstractCursor"), nullptr);
  EXPECT_EQ(zdLiveHandleCount(), before);
  EXPECT_EQ(zdRegisterHandle(nullptr, u"TzdAbstractCursor"), kzdNoHandle);
}

TEST(zdHandles, StaleHandlesAreNotIssuedAgainSoon) {
  TCursor a, b;
  std::set<TzdHandle> seen;
  TzdHandle first = zdRegisterHandle(&a, u"A");
  seen.insert(first);
  zdUnregisterHandle(first);
  // Many registrations later, the first handle still names nothing, even
  // when its slot has been reused by another object.
  for (int i = 0; i < 5000; ++i) {
    TzdHandle h = zdRegisterHandle(&b, u"A");
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_EQ(zdLookupHandleRaw(first, u"A"), nullptr);
    zdUnregisterHandle(h);
  }
}

TEST(zdHandles, ConcurrentRegistrationAndLookup) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      TCursor mine;
      for (int i = 0; i < kRounds; ++i) {
        TzdHandle h = zdRegisterHandle(&mine, u"T");
        if (zdLookupHandle<TCursor>(h, u"T") != &mine) ++failures;
        if (!zdUnregisterHandle(h)) ++failures;
        if (zdLookupHandleRaw(h, u"T") != nullptr) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}
