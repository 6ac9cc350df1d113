/*
 * Exercises the registry of session notifiers: what registering, unregistering, disconnecting and
 * destroying do to the handles, to the order of calls and to reference counts. Notifiers write
 * their id into a vector shared with the test, so the vector shows who was told and in what order.
 * The reference count shows whether the registry still holds an object. The last test runs the
 * same calls from four threads and checks its results after they have joined.
 */
#include "engine/base/zdllSessionNotifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

namespace {

// Offers the notifier interface through FindInterface and leaves other ids to the base class. The
// log belongs to the test and must outlive the notifier.
class TNotifier : public TzdInterfacedObject, public IzdSessionNotifier {
 public:
  explicit TNotifier(std::vector<int>* aLog, int aId, bool aFail = false) : nLog(aLog), nId(aId), nFail(aFail) {}
  void SessionDisconnected() override {
    nLog->push_back(nId);
    // The id is logged before the throw, so a failing notifier still shows up as told.
    if (nFail) throw EzdBaseException(9986);
  }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdSessionNotifier::IID) return zdOfferInterface<IzdSessionNotifier>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }

 private:
  std::vector<int>* nLog;
  int nId;
  bool nFail;
};

TzdInterfaceRef<IzdSessionNotifier> MakeNotifier(std::vector<int>* aLog, int aId, bool aFail = false) {
  return zdCreateInterfaced<IzdSessionNotifier, TNotifier>(aLog, aId, aFail);
}

// The caller's own reference counts too: 1 means nobody else holds the object, 2 means the
// registry does as well. The reference must point to a TNotifier, or the cast gives null.
int32_t RefCount(const TzdInterfaceRef<IzdSessionNotifier>& aRef) {
  return dynamic_cast<TNotifier*>(aRef.Get())->GetRefCount();
}

TEST(SessionNotificationsTest, NilRegistersNothingAndGivesTheNullHandle) {
  auto* n = zdCreate<TzdSessionNotifications>(nullptr);
  TzdNotifierHandle handle;
  // A non-zero field beforehand proves that registering nil resets the handle, not that it was
  // null all along.
  handle.Owner = 5;
  n->RegisterNotifier(nullptr, handle);
  EXPECT_TRUE(handle.IsNull());
  n->UnregisterNotifier(handle);
  EXPECT_EQ(n->GetCount(), 0);
  n->Free();
}

TEST(SessionNotificationsTest, StaleForgedAndForeignHandlesAreIgnored) {
  std::vector<int> told;
  auto* first = zdCreate<TzdSessionNotifications>(nullptr);
  auto* second = zdCreate<TzdSessionNotifications>(nullptr);
  auto notifier = MakeNotifier(&told, 1);
  TzdNotifierHandle handle;
  first->RegisterNotifier(notifier.Get(), handle);
  EXPECT_FALSE(handle.IsNull());
  EXPECT_EQ(handle.Check, handle.Owner ^ handle.Item ^ handle.TickCount);
  EXPECT_EQ(RefCount(notifier), 2);

  second->UnregisterNotifier(handle);  // another session's handle
  TzdNotifierHandle forged = handle;
  // One flipped bit breaks the rule that Check is the xor of the other three fields. The later
  // forgeries recompute Check, so they have to be refused for another reason.
  forged.Check ^= 1;
  first->UnregisterNotifier(forged);
  forged = handle;
  forged.TickCount += 1;
  forged.Check = forged.Owner ^ forged.Item ^ forged.TickCount;
  first->UnregisterNotifier(forged);  // consistent, but not the live item's tick
  forged = handle;
  forged.Item += 100;
  forged.Check = forged.Owner ^ forged.Item ^ forged.TickCount;
  first->UnregisterNotifier(forged);  // no such item
  EXPECT_EQ(first->GetCount(), 1);
  EXPECT_EQ(RefCount(notifier), 2);

  first->UnregisterNotifier(handle);
  EXPECT_EQ(first->GetCount(), 0);
  EXPECT_EQ(RefCount(notifier), 1);
  first->UnregisterNotifier(handle);  // twice: ignored
  EXPECT_EQ(RefCount(notifier), 1);
  first->Free();
  second->Free();
  EXPECT_TRUE(told.empty());
}

TEST(SessionNotificationsTest, DisconnectedTellsEachOnceAndGoesPastAFailingOne) {
  std::vector<int> told;
  auto* n = zdCreate<TzdSessionNotifications>(nullptr);
  std::vector<TzdInterfaceRef<IzdSessionNotifier>> notifiers;
  std::vector<TzdNotifierHandle> handles(4);
  for (int i = 0; i < 4; ++i) {
    notifiers.push_back(MakeNotifier(&told, i, i == 1));
    n->RegisterNotifier(notifiers.back().Get(), handles[static_cast<size_t>(i)]);
  }
  n->UnregisterNotifier(handles[2]);
  n->Disconnected();
  // Notifier 2 was unregistered, and 1 logged itself before throwing, so 3 being present shows
  // that the failure did not end the round.
  EXPECT_EQ(told, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(n->GetCount(), 0);
  for (const auto& notifier : notifiers) EXPECT_EQ(RefCount(notifier), 1);
  // A handle of an item released by the disconnection is stale.
  n->UnregisterNotifier(handles[0]);
  n->Disconnected();
  EXPECT_EQ(told.size(), 3u);
  TzdSessionNotifications::Disconnected(nullptr);
  n->Free();
}

TEST(SessionNotificationsTest, DestructionDisconnects) {
  std::vector<int> told;
  auto* n = zdCreate<TzdSessionNotifications>(nullptr);
  auto notifier = MakeNotifier(&told, 7);
  TzdNotifierHandle handle;
  // Reached through the interface the object offers.
  TzdInterfaceRef<IzdInterface> own(static_cast<TzdAggregatableObject*>(n));
  auto notifications = own.Query<IzdSessionNotifications>();
  ASSERT_TRUE(notifications);
  notifications->RegisterNotifier(notifier.Get(), handle);
  // Both interface references are dropped before Free, so neither outlives the object it points
  // to.
  notifications.Reset();
  own.Reset();
  n->Free();
  EXPECT_EQ(told, std::vector<int>{7});
  EXPECT_EQ(RefCount(notifier), 1);
}

TEST(SessionNotificationsTest, RegisteringAndDisconnectingFromSeveralThreads) {
  class TCounter : public TzdInterfacedObject, public IzdSessionNotifier {
   public:
    void SessionDisconnected() override { ++Told; }
    std::atomic<int> Told{0};
  };
  // Ref keeps the counter alive, which keeps the plain Counter pointer valid until the checks
  // after the join.
  struct TEntry {
    TzdInterfaceRef<IzdSessionNotifier> Ref;
    TCounter* Counter = nullptr;
    bool Unregistered = false;
  };
  auto* n = zdCreate<TzdSessionNotifications>(nullptr);
  std::vector<std::vector<TEntry>> entries(4);
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied because the loop goes on changing it. Each thread appends to its
    // own inner vector, and the outer one is already at full size, so the entries need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        TEntry entry;
        entry.Counter = zdCreate<TCounter>();
        entry.Ref = TzdInterfaceRef<IzdSessionNotifier>(entry.Counter);
        TzdNotifierHandle handle;
        n->RegisterNotifier(entry.Ref.Get(), handle);
        if ((i + t) % 2 == 0) {
          n->UnregisterNotifier(handle);
          entry.Unregistered = true;
        }
        // Runs at i = 0, 50, 100 and 150 in each thread, so disconnections race with the other
        // threads' registrations.
        if (i % 50 == 0) n->Disconnected();
        entries[static_cast<size_t>(t)].push_back(std::move(entry));
      }
    });
  }
  for (TzdTestThread& t : threads) t.join();
  // Tells whatever was registered after the last disconnection inside the threads; without it the
  // exact count of 1 below would not hold.
  n->Disconnected();
  EXPECT_EQ(n->GetCount(), 0);
  for (const auto& list : entries) {
    for (const TEntry& entry : list) {
      // Told once unless unregistered first; never twice; not held any more.
      if (entry.Unregistered) {
        // Another thread may disconnect between this entry's registration and its removal, so both
        // 0 and 1 are right.
        EXPECT_LE(entry.Counter->Told.load(), 1);
      } else {
        EXPECT_EQ(entry.Counter->Told.load(), 1);
      }
      EXPECT_EQ(entry.Counter->GetRefCount(), 1);
    }
  }
  n->Free();
}

}  // namespace
