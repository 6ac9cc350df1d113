#include "engine/base/zdllHandles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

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
  {
    auto found = zdLookupHandle<TCursor>(h, u"TzdAbstractCursor");
    ASSERT_EQ(found.Get(), &cursor);
    EXPECT_EQ(found->Value, 42);
    EXPECT_EQ(zdHandlePinCount(h), 1u);
  }
  EXPECT_EQ(zdHandlePinCount(h), 0u);

  // A handle of the wrong class, a forged one and the empty one give nil.
  EXPECT_EQ(zdLookupHandleRaw(h, u"TzdAbstractStatement").Get(), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(h + 1, u"TzdAbstractCursor").Get(), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(h ^ (TzdHandle(1) << 40), u"TzdAbstractCursor").Get(), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(kzdNoHandle, u"TzdAbstractCursor").Get(), nullptr);
  EXPECT_EQ(zdLookupHandleRaw(reinterpret_cast<uintptr_t>(&cursor), u"TzdAbstractCursor").Get(), nullptr);

  // Once unregistered the handle is stale for good.
  EXPECT_TRUE(zdUnregisterHandle(h));
  EXPECT_FALSE(zdUnregisterHandle(h));
  EXPECT_FALSE(zdLookupHandleRaw(h, u"TzdAbstractCursor"));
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
    EXPECT_FALSE(zdLookupHandleRaw(first, u"A"));
    zdUnregisterHandle(h);
  }
}

TEST(zdHandles, ConcurrentRegistrationAndLookup) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      TCursor mine;
      for (int i = 0; i < kRounds; ++i) {
        TzdHandle h = zdRegisterHandle(&mine, u"T");
        if (zdLookupHandle<TCursor>(h, u"T").Get() != &mine) ++failures;
        if (!zdUnregisterHandle(h)) ++failures;
        if (zdLookupHandleRaw(h, u"T")) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// A lookup pins the object: unregistering it (in the object's destruction)
// waits until other threads have released their pins; the unregistering
// thread's own pins are not waited for.
TEST(zdHandles, UnregisteringWaitsForThePinsOfOtherThreads) {
  TCursor cursor{7};
  const TzdHandle h = zdRegisterHandle(&cursor, u"C");
  std::atomic<bool> pinned{false}, release{false}, unregistered{false};
  TzdTestThread user([&] {
    auto c = zdLookupHandle<TCursor>(h, u"C");
    EXPECT_TRUE(c);
    pinned.store(true);
    while (!release.load()) std::this_thread::yield();
    c->Value = 8;  // still whole
  });
  while (!pinned.load()) std::this_thread::yield();
  TzdTestThread owner([&] {
    EXPECT_TRUE(zdUnregisterHandle(h));
    unregistered.store(true);
  });
  // Stale at once for new lookups, but not gone while pinned.
  while (zdLookupHandleRaw(h, u"C")) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(unregistered.load());
  release.store(true);
  owner.join();
  user.join();
  EXPECT_TRUE(unregistered.load());
  EXPECT_EQ(cursor.Value, 8);

  // Own pins: unregistering returns at once; the slot is reused only after
  // the pin goes.
  TCursor other{1};
  const TzdHandle g = zdRegisterHandle(&other, u"C");
  auto mine = zdLookupHandle<TCursor>(g, u"C");
  EXPECT_TRUE(zdUnregisterHandle(g));
  EXPECT_FALSE(zdLookupHandleRaw(g, u"C"));
  mine.Release();
  EXPECT_FALSE(mine);
}

TEST(zdHandles, CompactHandlesNameOnlyLiveObjects) {
  TCursor a, b;
  const TzdHandle h = zdRegisterHandle(&a, u"A");
  const uint32_t compact = zdCompactHandle(h);
  ASSERT_NE(compact, kzdNoCompactHandle);
  EXPECT_EQ(zdExpandHandle(compact), h);
  EXPECT_EQ(zdExpandHandle(compact ^ (1u << kzdCompactSlotBits)), kzdNoHandle) << "another generation";
  EXPECT_EQ(zdExpandHandle(kzdNoCompactHandle), kzdNoHandle);
  EXPECT_EQ(zdExpandHandle(0xFFFFFu), kzdNoHandle) << "a slot never used";
  zdUnregisterHandle(h);
  EXPECT_EQ(zdCompactHandle(h), kzdNoCompactHandle);
  EXPECT_EQ(zdExpandHandle(compact), kzdNoHandle);
  // The slot comes back for other objects; the old compact form stays stale.
  for (int i = 0; i < 3000; ++i) {
    const TzdHandle other = zdRegisterHandle(&b, u"A");
    EXPECT_NE(zdCompactHandle(other), compact);
    zdUnregisterHandle(other);
  }
}

// The registration that also gives the compact form agrees with asking for
// it afterwards, and the class name is the table's own copy: a caller's
// buffer that changes or goes after the registration changes nothing.
TEST(zdHandles, RegistrationWithCompactFormKeepsItsOwnClassName) {
  TCursor a, b;
  std::u16string name = u"TzdSomeLongServerObjectClassName";
  uint32_t compact = 12345;
  const TzdHandle h = zdRegisterHandle(&a, name, compact);
  ASSERT_NE(h, kzdNoHandle);
  EXPECT_EQ(compact, zdCompactHandle(h));
  EXPECT_EQ(zdExpandHandle(compact), h);
  name.assign(u"SomethingElseOfTheSameLengthXXXX");
  EXPECT_TRUE(zdLookupHandleRaw(h, u"TzdSomeLongServerObjectClassName"));
  EXPECT_FALSE(zdLookupHandleRaw(h, name));
  // Another object under the changed text is of that class only.
  const TzdHandle g = zdRegisterHandle(&b, name, compact);
  EXPECT_EQ(zdLookupHandleRaw(g, name).Get(), &b);
  EXPECT_FALSE(zdLookupHandleRaw(g, u"TzdSomeLongServerObjectClassName"));
  EXPECT_TRUE(zdUnregisterHandle(h));
  EXPECT_TRUE(zdUnregisterHandle(g));
  EXPECT_EQ(zdCompactHandle(h), kzdNoCompactHandle);
  // A nil object gets no handle and no compact form.
  compact = 7;
  EXPECT_EQ(zdRegisterHandle(nullptr, u"A", compact), kzdNoHandle);
  EXPECT_EQ(compact, kzdNoCompactHandle);
}
