// Table content locks: links granted, waiting, upgraded and failed, the
// deadlock between two upgrades, snapshots, conflicts within a session, the
// links through nested levels, and many threads against a model of the
// grant rules.
#include "engine/server/sessions/zdsrServerEngine_ContentLocks.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerTransactionTestSupport.h"

namespace {

using namespace zdtest;
using std::chrono::steady_clock;

class ContentLockTest : public LockFixture {
 protected:
  void SetUp() override {
    LockFixture::SetUp();
    bob = NewSession(u"bob");
    carol = NewSession(u"carol");
  }
  void TearDown() override {
    zdSetThreadTimeout(0, true);
    LockFixture::TearDown();
  }
  // Waits (a little at a time) until aCondition holds; false after 10 s.
  static bool Eventually(const std::function<bool()>& aCondition) {
    const auto until = steady_clock::now() + std::chrono::seconds(10);
    while (!aCondition()) {
      if (steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // aHolder's exclusive request on a thread of its own, with time enough
  // to wait; aResult is ~0 until it is answered.
  static TzdTestThread LockElsewhere(THolder& aHolder, TzdServerTransaction* aTrans, TTestLockedTable& aTable,
                                     std::atomic<uint32_t>& aResult) {
    return TzdTestThread([&aHolder, aTrans, &aTable, &aResult] {
      zdSetThreadTimeout(20000, true);
      aResult = aHolder.Lock(aTrans, aTable, true);
      zdSetThreadTimeout(0, true);
    });
  }

  TzdAbstractSession* bob = nullptr;
  TzdAbstractSession* carol = nullptr;
};

TEST_F(ContentLockTest, AWriterWaitsForTwoReadersOrTimesOut) {
  THolder first, second, writer;
  TzdServerTransaction* reader1 = Begin(bob);
  TzdServerTransaction* reader2 = Begin(carol);
  ASSERT_EQ(first.Lock(reader1, Table, false), 0u);
  ASSERT_EQ(second.Lock(reader2, Table, false), 0u);
  EXPECT_EQ(Table.ContentLocks.CheckLists().Granted, 2);

  TzdServerTransaction* trans = Begin(Session);
  zdSetThreadTimeout(60, true);
  const auto started = steady_clock::now();
  EXPECT_EQ(writer.Lock(trans, Table, true), 10249u);
  EXPECT_GE(steady_clock::now() - started, std::chrono::milliseconds(40)) << "it waited";
  EXPECT_EQ(writer.Holder.GetLink(), nullptr);
  EXPECT_TRUE(writer.Says(u"The requested exclusive content lock could not be granted due to a conflict with a "
                          u"shared content lock."));
  EXPECT_TRUE(writer.Says(u"One of the conflicting Sessions is:")) << "two readers are in the way";
  EXPECT_FALSE(writer.Reason.GetSameSession());
  EXPECT_EQ(Table.ContentLocks.CheckLists().Pending, 0) << "the timed-out request left";

  // With time enough, it gets the table once both readers are done.
  std::atomic<uint32_t> result{~0u};
  TzdTestThread waiting = LockElsewhere(writer, trans, Table, result);
  ASSERT_TRUE(Eventually([&] { return Table.ContentLocks.CheckLists().Pending == 1; }));
  Commit(reader1);
  EXPECT_EQ(result.load(), ~0u) << "one reader is left";
  Commit(reader2);
  waiting.join();
  EXPECT_EQ(result.load(), 0u);
  const auto counts = Table.ContentLocks.CheckLists();
  EXPECT_TRUE(counts.GrantedExclusive);
  EXPECT_EQ(writer.Holder.GetLink(), trans->FindTableLink(Table.cltLinkKey()));
  Commit(trans);
  EXPECT_FALSE(Table.ContentLocks.HasLinks());
  EXPECT_EQ(writer.Holder.GetLink(), nullptr);
}

TEST_F(ContentLockTest, OfTwoReadersUpgradingTheSecondIsRolledBackAsDeadlocked) {
  THolder first, second, elsewhere;
  TzdServerTransaction* reader1 = Begin(bob);
  TzdServerTransaction* reader2 = Begin(carol);
  ASSERT_EQ(first.Lock(reader1, Table, false), 0u);
  ASSERT_EQ(second.Lock(reader2, Table, false), 0u);
  // The second reader is one level further in, and also holds another
  // table at that level.
  reader2->StartNested(false);
  ASSERT_EQ(elsewhere.Lock(reader2, Other, true), 0u);

  std::atomic<uint32_t> upgraded{~0u};
  TzdTestThread upgrading = LockElsewhere(first, reader1, Table, upgraded);
  ASSERT_TRUE(Eventually([&] { return Table.ContentLocks.CheckLists().PendingUpgrade; }));
  zdSetThreadTimeout(20000, true);
  EXPECT_EQ(second.Lock(reader2, Table, true), 10255u);
  upgrading.join();
  EXPECT_EQ(upgraded.load(), 0u) << "the first upgrade got through";
  EXPECT_TRUE(Table.ContentLocks.CheckLists().GrantedExclusive);

  // Everything from the level of the second reader's shared link went.
  EXPECT_EQ(second.Holder.GetLink(), nullptr);
  EXPECT_EQ(elsewhere.Holder.GetLink(), nullptr);
  EXPECT_FALSE(Other.ContentLocks.HasLinks());
  EXPECT_EQ(reader2->GetTableLinkCount(), 0);
  EXPECT_EQ(reader2->CheckState(), 10255);
  // The application still ends both of its levels.
  EXPECT_EQ(reader2->GetTransLevel()->GetLevel(), 1);
  Rollback(reader2);
  EXPECT_EQ(reader2->CheckState(), 10255);
  Rollback(reader2);
  Commit(reader1);
  EXPECT_FALSE(Table.ContentLocks.HasLinks());
}

TEST_F(ContentLockTest, WithoutADeadlineOrConditionallyNothingWaits) {
  THolder reader, writer;
  TzdServerTransaction* reading = Begin(bob);
  ASSERT_EQ(reader.Lock(reading, Table, false), 0u);
  TzdServerTransaction* trans = Begin(Session);
  for (const bool conditional : {false, true}) {
    SCOPED_TRACE(conditional ? "conditional, with a deadline" : "no deadline");
    zdSetThreadTimeout(conditional ? 20000 : 0, true);
    const auto started = steady_clock::now();
    EXPECT_EQ(writer.Lock(trans, Table, true, conditional), 10249u);
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(Table.ContentLocks.CheckLists().Pending, 0);
    EXPECT_EQ(trans->GetTableLinkCount(), 0);
  }
}

TEST_F(ContentLockTest, AConflictWithinTheSessionFailsAtOnce) {
  // Two transactions of one session (two contexts): the session's own
  // thread would have to let go, so neither waits.
  THolder first, second;
  TzdServerTransaction* mine = Begin(Session);
  TzdServerTransaction* alsoMine = Begin(Session);
  zdSetThreadTimeout(20000, true);
  struct TCase {
    const char* What;
    bool HeldExclusive, Exclusive;
  };
  for (const TCase& c : {TCase{"exclusive after shared", false, true}, TCase{"shared after exclusive", true, false}}) {
    SCOPED_TRACE(c.What);
    ASSERT_EQ(first.Lock(mine, Table, c.HeldExclusive), 0u);
    const auto started = steady_clock::now();
    EXPECT_EQ(second.Lock(alsoMine, Table, c.Exclusive), 10249u);
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(second.Reason.GetSameSession());
    EXPECT_TRUE(second.Says(zdCustomInfoTag(u"LockError.SameSession", u"1")));
    EXPECT_EQ(Table.ContentLocks.CheckLists().Pending, 0);
    Rollback(mine);
    mine = Begin(Session);
  }
}

TEST_F(ContentLockTest, SnapshotsNeverWaitNorHoldBack) {
  THolder writer, snapshot, temporary;
  TzdServerTransaction* writing = Begin(bob);
  ASSERT_EQ(writer.Lock(writing, Table, true), 0u);
  TzdServerTransaction* past = Begin(carol, true);
  EXPECT_EQ(snapshot.Lock(past, Table, false, true), 0u) << "granted beside a writer";
  EXPECT_EQ(snapshot.Lock(past, Table, true), 10763u) << "a snapshot does not write";
  const auto counts = Table.ContentLocks.CheckLists();
  EXPECT_EQ(counts.Snapshot, 1);
  EXPECT_TRUE(counts.GrantedExclusive);
  Commit(writing);
  // Another writer does not wait for the snapshot either.
  THolder next;
  writing = Begin(bob);
  EXPECT_EQ(next.Lock(writing, Table, true, true), 0u);
  Commit(writing);

  // An unnamed temporary table is the snapshot's own to write.
  TTestLockedTable scratch(u" UnnamedTable_1", tsTempUnnamed);
  EXPECT_EQ(temporary.Lock(past, scratch, true), 0u);
  EXPECT_TRUE(scratch.ContentLocks.CheckLists().GrantedExclusive);
  Commit(past);
  EXPECT_FALSE(scratch.ContentLocks.HasLinks());
  EXPECT_FALSE(Table.ContentLocks.HasLinks());
}

TEST_F(ContentLockTest, ARequestThatTimedOutIsNeverGrantedLater) {
  THolder reader, writer, late;
  TzdServerTransaction* reading = Begin(bob);
  ASSERT_EQ(reader.Lock(reading, Table, false), 0u);
  TzdServerTransaction* writing = Begin(carol);
  zdSetThreadTimeout(30, true);
  ASSERT_EQ(writer.Lock(writing, Table, true), 10249u);
  zdSetThreadTimeout(0, true);
  Commit(reading);
  // Had the writer's request stayed in the list, it would now hold the
  // table for a requester that has gone.
  EXPECT_FALSE(Table.ContentLocks.HasLinks());
  reading = Begin(bob);
  EXPECT_EQ(late.Lock(reading, Table, false, true), 0u);

  // The same for an upgrade: its slot is free again, so the next upgrade
  // waits instead of being taken for a deadlock.
  THolder other;
  ASSERT_EQ(other.Lock(writing, Table, false), 0u);
  zdSetThreadTimeout(30, true);
  EXPECT_EQ(late.Lock(reading, Table, true), 10249u);
  EXPECT_FALSE(Table.ContentLocks.CheckLists().PendingUpgrade);
  EXPECT_EQ(other.Lock(writing, Table, true), 10249u) << "not 10255";
  EXPECT_EQ(writing->CheckState(), 0);
}

TEST_F(ContentLockTest, AnUpgradeOnAnInnerLevelLastsAsLongAsThatLevel) {
  THolder holder, sameLink, outsider;
  TzdServerTransaction* trans = Begin(Session);
  ASSERT_EQ(holder.Lock(trans, Table, false), 0u);
  ASSERT_EQ(sameLink.Lock(trans, Table, false), 0u);
  TzdServerTransactionLevelTableLink* shared = holder.Holder.GetLink();
  EXPECT_EQ(sameLink.Holder.GetLink(), shared) << "the transaction's link is taken over";

  trans->StartNested(false);
  ASSERT_EQ(holder.Lock(trans, Table, true), 0u);
  TzdServerTransactionLevelTableLink* upgrade = holder.Holder.GetLink();
  EXPECT_NE(upgrade, shared) << "the shared link belongs to the outer level";
  EXPECT_EQ(trans->FindTableLink(Table.cltLinkKey()), upgrade);
  EXPECT_EQ(sameLink.Lock(trans, Table, true), 0u);
  EXPECT_EQ(sameLink.Holder.GetLink(), upgrade) << "a cursor of the upgraded link follows the upgrade";
  TzdServerTransaction* reading = Begin(bob);
  EXPECT_EQ(outsider.Lock(reading, Table, false, true), 10249u);

  // Rolling the inner level back gives the table back to the shared link.
  Rollback(trans);
  EXPECT_EQ(trans->FindTableLink(Table.cltLinkKey()), shared);
  EXPECT_EQ(holder.Holder.GetLink(), shared);
  EXPECT_EQ(sameLink.Holder.GetLink(), shared);
  EXPECT_FALSE(Table.ContentLocks.CheckLists().GrantedExclusive);
  EXPECT_EQ(outsider.Lock(reading, Table, false, true), 0u);
  Commit(reading);

  // Committed, the upgrade takes the shared link's place on the outer level.
  trans->StartNested(false);
  ASSERT_EQ(holder.Lock(trans, Table, true), 0u);
  Commit(trans);
  TzdServerTransactionLevelTableLink* kept = trans->GetCurrentLevel()->GetTableLinksHead();
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->GetExclusive());
  EXPECT_EQ(kept->GetLevelNext(), nullptr) << "the shared link went";
  EXPECT_EQ(holder.Holder.GetLink(), kept);
  EXPECT_EQ(sameLink.Holder.GetLink(), kept);
  Commit(trans);
  EXPECT_FALSE(Table.ContentLocks.HasLinks());
}

// A transaction finds each table's link by its key among keys of the same
// length that differ at one end or the other, and keys that contain one
// another; a level rolled back takes its own links out and no other.
TEST_F(ContentLockTest, ATransactionFindsEachTablesLinkByItsKey) {
  TTestLockedTable ab{u"AB"}, ba{u"BA"}, aa{u"AA"}, abc{u"ABC"}, b{u"B"}, bb{u"BB"};
  THolder onAb, onBa, onAa, onAbc, onB;
  TzdServerTransaction* trans = Begin(Session);
  EXPECT_EQ(onAb.Lock(trans, ab, false), 0u);
  EXPECT_EQ(onBa.Lock(trans, ba, true), 0u);
  trans->StartNested(false);
  EXPECT_EQ(onAa.Lock(trans, aa, false), 0u);
  EXPECT_EQ(onAbc.Lock(trans, abc, true), 0u);
  EXPECT_EQ(onB.Lock(trans, b, false), 0u);
  const std::vector<std::pair<TTestLockedTable*, THolder*>> held = {
      {&ab, &onAb}, {&ba, &onBa}, {&aa, &onAa}, {&abc, &onAbc}, {&b, &onB}};
  for (const auto& [table, holder] : held) {
    EXPECT_NE(holder->Holder.GetLink(), nullptr) << zdUtf16ToUtf8(table->Name);
    EXPECT_EQ(trans->FindTableLink(table->cltLinkKey()), holder->Holder.GetLink()) << zdUtf16ToUtf8(table->Name);
  }
  EXPECT_EQ(trans->FindTableLink(bb.cltLinkKey()), nullptr);
  EXPECT_EQ(trans->FindTableLink(u"/db\\A"), nullptr);
  EXPECT_EQ(trans->GetTableLinkCount(), 5);

  Rollback(trans);
  EXPECT_EQ(trans->GetTableLinkCount(), 2);
  EXPECT_EQ(trans->FindTableLink(ab.cltLinkKey()), onAb.Holder.GetLink());
  EXPECT_EQ(trans->FindTableLink(ba.cltLinkKey()), onBa.Holder.GetLink());
  for (TTestLockedTable* gone : {&aa, &abc, &b}) {
    EXPECT_EQ(trans->FindTableLink(gone->cltLinkKey()), nullptr) << zdUtf16ToUtf8(gone->Name);
    EXPECT_FALSE(gone->ContentLocks.HasLinks());
  }
  // A table asked again takes a new link under its key.
  EXPECT_EQ(onAa.Lock(trans, aa, false), 0u);
  EXPECT_EQ(trans->FindTableLink(aa.cltLinkKey()), onAa.Holder.GetLink());
  Commit(trans);
  for (const auto& [table, holder] : held) EXPECT_FALSE(table->ContentLocks.HasLinks());
}

// A link keeps its own copy of the key it was registered under: the
// table's key may change (a rename) while the link is held, and the
// registration, the upgrade's and the way out still use the old one.
TEST_F(ContentLockTest, ALinkKeepsTheKeyItWasRegisteredUnder) {
  TTestLockedTable renamed{u"OLD"};
  const std::u16string oldKey = renamed.Key;
  THolder holder;
  TzdServerTransaction* trans = Begin(Session);
  ASSERT_EQ(holder.Lock(trans, renamed, false), 0u);
  TzdServerTransactionLevelTableLink* shared = holder.Holder.GetLink();
  // A longer key: the table's string takes a new buffer.
  renamed.Key = u"/db\\A_MUCH_LONGER_NAME_THAN_THE_OLD_ONE_" + std::u16string(200, u'X');
  EXPECT_EQ(trans->FindTableLink(oldKey), shared);
  EXPECT_EQ(trans->FindTableLink(renamed.Key), nullptr);
  // An upgrade on an inner level is a new link, under the held link's key.
  trans->StartNested(false);
  ASSERT_EQ(holder.Lock(trans, renamed, true), 0u);
  TzdServerTransactionLevelTableLink* upgrade = holder.Holder.GetLink();
  EXPECT_NE(upgrade, shared);
  EXPECT_EQ(trans->FindTableLink(oldKey), upgrade);
  EXPECT_EQ(trans->GetTableLinkCount(), 1);
  Rollback(trans);
  EXPECT_EQ(trans->FindTableLink(oldKey), shared);
  EXPECT_EQ(trans->GetTableLinkCount(), 1);
  Commit(trans);
  EXPECT_FALSE(renamed.ContentLocks.HasLinks());
}

TEST_F(ContentLockTest, TheOnlyReaderUpgradesInPlaceAnotherWaitsForItsPlace) {
  THolder holder, sibling, reader;
  TzdServerTransaction* trans = Begin(Session);
  ASSERT_EQ(holder.Lock(trans, Table, false), 0u);
  TzdServerTransactionLevelTableLink* link = holder.Holder.GetLink();
  ASSERT_EQ(holder.Lock(trans, Table, true), 0u);
  EXPECT_EQ(holder.Holder.GetLink(), link);
  EXPECT_TRUE(link->GetExclusive());
  Commit(trans);

  // With another reader, the upgrade is a link of its own that takes the
  // old one's place (and its cursors) once granted.
  trans = Begin(Session);
  ASSERT_EQ(holder.Lock(trans, Table, false), 0u);
  ASSERT_EQ(sibling.Lock(trans, Table, false), 0u);
  TzdServerTransaction* reading = Begin(bob);
  ASSERT_EQ(reader.Lock(reading, Table, false), 0u);
  std::atomic<uint32_t> result{~0u};
  TzdTestThread upgrading = LockElsewhere(holder, trans, Table, result);
  ASSERT_TRUE(Eventually([&] { return Table.ContentLocks.CheckLists().PendingUpgrade; }));
  Commit(reading);
  upgrading.join();
  ASSERT_EQ(result.load(), 0u);
  EXPECT_TRUE(holder.Holder.GetLink()->GetExclusive());
  EXPECT_EQ(sibling.Holder.GetLink(), holder.Holder.GetLink());
  EXPECT_EQ(holder.Holder.GetLink()->GetLevelNext(), nullptr);
  Commit(trans);
}

TEST_F(ContentLockTest, OutsideATransactionReadersUseThePortal) {
  THolder reader;
  TzdInternalReadWritePortal* portal = Table.ContentLocks.GetContentPortal();
  ASSERT_EQ(reader.Lock(nullptr, Table, false), 0u);
  EXPECT_EQ(portal->GetReaderCount(), 1);
  reader.Holder.End(nullptr, Table.ContentLocks, smShared);
  EXPECT_TRUE(portal->IsFree());
  // An exclusive cursor has the table to itself.
  ASSERT_EQ(reader.Holder.Begin(nullptr, Table.ContentLocks, smExclusive, false, false, nullptr), 0u);
  EXPECT_TRUE(portal->IsFree());
  reader.Holder.End(nullptr, Table.ContentLocks, smExclusive);
  EXPECT_EQ(reader.Lock(nullptr, Table, true), 10257u);
}

// ---------------------------------------------------------------------------
// Many threads against a model of the grant rules

// What each thread holds of each table, as the rules allow it: nobody may
// hold a table beside another's exclusive hold. A thread notes a grant after
// it was given and a release before it happens, so its notes never outlast
// what it really holds.
class TGrantModel {
 public:
  enum THold : uint8_t { None, Shared, Exclusive };

  explicit TGrantModel(int aThreads) : gmHolds(aThreads) {}
  void Set(int aThread, int aTable, THold aHold) {
    std::lock_guard<std::mutex> lock(gmMutex);
    if (aHold > gmHolds[aThread][aTable]) {
      for (size_t other = 0; other < gmHolds.size(); ++other) {
        if (static_cast<int>(other) == aThread) continue;
        const THold held = gmHolds[other][aTable];
        EXPECT_FALSE(held == Exclusive || (aHold == Exclusive && held != None))
            << "thread " << aThread << " got table " << aTable << " while thread " << other << " holds it";
      }
    }
    gmHolds[aThread][aTable] = aHold;
  }

 private:
  std::mutex gmMutex;
  std::vector<std::array<THold, 2>> gmHolds;
};

// One thread's transaction as levels of what each took: S a new shared
// link, X a new exclusive one, U an upgrade of a shared link below.
struct TLevels {
  std::vector<std::array<char, 2>> Levels;
  TGrantModel::THold Hold(int aTable, size_t aBelow = SIZE_MAX) const {
    TGrantModel::THold hold = TGrantModel::None;
    for (size_t i = 0; i < Levels.size() && i < aBelow; ++i) {
      const char took = Levels[i][aTable];
      if (took == 'X' || took == 'U') hold = TGrantModel::Exclusive;
      if (took == 'S' && hold == TGrantModel::None) hold = TGrantModel::Shared;
    }
    return hold;
  }
  // The level of the table's shared link.
  size_t SharedAt(int aTable) const {
    for (size_t i = 0; i < Levels.size(); ++i) {
      if (Levels[i][aTable] == 'S') return i;
    }
    return SIZE_MAX;
  }
};

TEST_F(ContentLockTest, ManyThreadsKeepTheGrantRules) {
  constexpr int kThreads = 4;
  constexpr int kTransactions = 120;
  TTestLockedTable* tables[2] = {&Table, &Other};
  // Two threads share a session: their conflicts fail at once.
  TzdAbstractSession* sessions[kThreads] = {Session, bob, carol, Session};
  TGrantModel model(kThreads);
  std::atomic<int> deadlocks{0}, timeouts{0}, grants{0};

  const auto work = [&](int aThread) {
    std::mt19937 random(1234 + aThread);
    const auto chance = [&](int aPercent) { return static_cast<int>(random() % 100) < aPercent; };
    THolder holders[2];
    for (int n = 0; n < kTransactions; ++n) {
      auto* trans = zdCreate<TzdServerTransaction>(bm.get(), sessions[aThread], false, false);
      TLevels levels;
      levels.Levels.push_back({0, 0});
      const auto note = [&](size_t aBelow) {
        for (int t = 0; t < 2; ++t) model.Set(aThread, t, levels.Hold(t, aBelow));
      };
      bool dead = false;
      const int steps = 1 + static_cast<int>(random() % 8);
      for (int step = 0; step < steps && !dead; ++step) {
        if (chance(15) && levels.Levels.size() < 3) {
          trans->StartNested(false);
          levels.Levels.push_back({0, 0});
          continue;
        }
        if (chance(15) && levels.Levels.size() > 1) {
          // A nested level ends: a commit hands its links down, a rollback
          // gives them back first.
          if (chance(50)) {
            trans->Commit();
            const std::array<char, 2> inner = levels.Levels.back();
            levels.Levels.pop_back();
            for (int t = 0; t < 2; ++t) {
              char& below = levels.Levels.back()[t];
              if (inner[t] == 'S' || inner[t] == 'X') below = inner[t];
              if (inner[t] == 'U') below = below == 'S' ? 'X' : 'U';
            }
          } else {
            note(levels.Levels.size() - 1);
            trans->Rollback();
            levels.Levels.pop_back();
          }
          continue;
        }
        const int t = static_cast<int>(random() % 2);
        const bool exclusive = chance(40);
        const bool conditional = chance(20);
        const TGrantModel::THold before = levels.Hold(t);
        const size_t sharedAt = levels.SharedAt(t);
        const bool upgrade = exclusive && before == TGrantModel::Shared;
        // A colliding upgrade rolls back from the shared link's level.
        if (upgrade) note(sharedAt);
        zdSetThreadTimeout(static_cast<uint32_t>(random() % 3) * 6, true);
        const uint32_t code = holders[t].Lock(trans, *tables[t], exclusive, conditional);
        zdSetThreadTimeout(0, true);
        if (code == 0) {
          ++grants;
          if (before == TGrantModel::None) levels.Levels.back()[t] = exclusive ? 'X' : 'S';
          if (upgrade) levels.Levels.back()[t] = sharedAt == levels.Levels.size() - 1 ? 'X' : 'U';
          EXPECT_EQ(holders[t].Holder.GetLink(), trans->FindTableLink(tables[t]->cltLinkKey()));
          EXPECT_EQ(holders[t].Holder.GetLink()->GetExclusive(), levels.Hold(t) == TGrantModel::Exclusive);
        } else if (code == 10255) {
          ASSERT_TRUE(upgrade);
          ++deadlocks;
          for (size_t i = sharedAt; i < levels.Levels.size(); ++i) levels.Levels[i] = {0, 0};
          dead = true;
        } else {
          ASSERT_EQ(code, 10249u);
          ++timeouts;
        }
        note(SIZE_MAX);
        if (chance(10)) tables[t]->ContentLocks.CheckLists();
      }
      // The end: every level goes by a commit (unless deadlocked) or a
      // rollback.
      note(0);
      const bool commit = !dead && chance(60);
      for (size_t i = trans->GetTransLevel()->GetLevel() + 1; i > 0; --i) {
        if (commit) {
          trans->Commit();
        } else {
          trans->Rollback();
        }
      }
      EXPECT_EQ(holders[0].Holder.GetLink(), nullptr);
      EXPECT_EQ(holders[1].Holder.GetLink(), nullptr);
    }
  };
  {
    std::vector<TzdTestThread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  }
  EXPECT_FALSE(Table.ContentLocks.HasLinks());
  EXPECT_FALSE(Other.ContentLocks.HasLinks());
  EXPECT_GT(grants.load(), 0);
  RecordProperty("grants", grants.load());
  RecordProperty("timeouts", timeouts.load());
  RecordProperty("deadlocks", deadlocks.load());
}

}  // namespace
