// Prepared INSERT and DELETE run many times: what a statement keeps between
// executions (the option values it reads at every run, whether an explicit
// transaction is open) must follow every change made between two runs, a
// failing run must undo only its own rows, and the table's indexes must
// agree with its rows whichever index a query goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllSync.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;


class PreparedDeleteTest : public PreparedChangeFixture {};

// The model of a table K (unique), V, S as the rows "K|V|S", sorted as the
// queries' rows are.
using TModel = std::map<int32_t, std::pair<int32_t, std::string>>;

std::vector<std::u16string> RowsOf(const TModel& aModel) {
  std::vector<std::u16string> rows;
  for (const auto& [k, vs] : aModel)
    rows.push_back(zdIntToStr(k) + u"|" + zdIntToStr(vs.first) + u"|" + zdUtf8ToUtf16(vs.second));
  std::sort(rows.begin(), rows.end());
  return rows;
}

class PreparedDeleteTableTest : public PreparedDeleteTest {
 protected:
  void SetUp() override {
    PreparedDeleteTest::SetUp();
    if (HasFailure()) return;
    ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER, S VARCHAR(20))"), u"");
    ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
    ASSERT_EQ(Run(u"CREATE INDEX TV ON T (V)"), u"");
    ASSERT_EQ(Run(u"CREATE INDEX TS ON T (S)"), u"");
    Insert = Prepare(u"INSERT INTO T (K, V, S) VALUES (:k, :v, :s)");
    Delete = Prepare(u"DELETE FROM T WHERE K BETWEEN :lo AND :hi");
    ASSERT_TRUE(Insert != nullptr && Delete != nullptr);
  }
  void Add(int32_t aKey) {
    const std::string text = "s" + std::to_string(aKey % 17) + "-" + std::to_string(aKey);
    ASSERT_EQ(Exec(Insert, {aKey, aKey % 13, text}), u"") << aKey;
    ASSERT_EQ(Affected, 1);
    Model[aKey] = {aKey % 13, text};
  }
  void Remove(int32_t aLo, int32_t aHi) {
    int64_t expected = 0;
    for (auto it = Model.lower_bound(aLo); it != Model.end() && it->first <= aHi;) {
      it = Model.erase(it);
      ++expected;
    }
    ASSERT_EQ(Exec(Delete, {aLo, aHi}), u"") << aLo << ".." << aHi;
    EXPECT_EQ(Affected, expected) << aLo << ".." << aHi;
  }

  // Every way into the table gives the model's rows: the whole table, and a
  // range through each index (an index that kept a deleted row's key, or
  // lost a kept row's, gives another answer than the table).
  void ExpectTableIs(const TModel& aModel, const std::string& aWhen) {
    EXPECT_EQ(Rows(u"SELECT K, V, S FROM T"), RowsOf(aModel)) << aWhen;
    EXPECT_EQ(Rows(u"SELECT K, V, S FROM T WHERE K BETWEEN -1000000 AND 1000000"), RowsOf(aModel))
        << aWhen << " (through the key index)";
    EXPECT_EQ(Rows(u"SELECT K, V, S FROM T WHERE V BETWEEN -1000000 AND 1000000"), RowsOf(aModel))
        << aWhen << " (through the V index)";
    EXPECT_EQ(Rows(u"SELECT K, V, S FROM T WHERE S >= ''"), RowsOf(aModel)) << aWhen << " (through the S index)";
  }

  TzdAbstractStatement* Insert = nullptr;
  TzdAbstractStatement* Delete = nullptr;
  TModel Model;
};

// Ranges that take nothing, one row, rows already gone and most of the
// table, inside and outside explicit transactions, with the indexes
// checked against the model after each phase.
TEST_F(PreparedDeleteTableTest, ManyDeletesWithChangingRangesKeepRowsAndIndexesAgreeing) {
  for (int32_t k = 0; k < 300; ++k) Add(k * 2);
  ExpectTableIs(Model, "after the inserts");
  const std::vector<std::pair<int32_t, int32_t>> ranges = {
      {1, 1}, {10, 10}, {10, 10}, {-5, 3}, {100, 160}, {101, 103}, {590, 700}, {400, 399}, {250, 251}};
  for (const auto& [lo, hi] : ranges) Remove(lo, hi);
  ExpectTableIs(Model, "after the autocommitted deletes");

  TzdAbstractStatement* transaction = Prepare(u"START TRANSACTION");
  TzdAbstractStatement* commit = Prepare(u"COMMIT");
  TzdAbstractStatement* rollback = Prepare(u"ROLLBACK");
  ASSERT_EQ(Exec(transaction), u"");
  for (int32_t step = 0; step < 40; ++step) {
    const int32_t lo = (step * 53) % 560;
    Remove(lo, lo + step % 9);
    Add(1001 + step * 2);
  }
  ASSERT_EQ(Exec(commit), u"");
  ExpectTableIs(Model, "after a committed transaction");

  // A rolled-back transaction leaves the table and its indexes as they
  // were before it, whatever the deletes and inserts inside it did.
  const TModel before = Model;
  ASSERT_EQ(Exec(transaction), u"");
  Remove(0, 300);
  Add(-7);
  Remove(1000, 1100);
  ASSERT_EQ(Exec(rollback), u"");
  Model = before;
  ExpectTableIs(Model, "after a rolled-back transaction");
}

// Inside an explicit transaction, an INSERT that an index refuses undoes
// its own row only: the rows the transaction wrote before and after it
// stay, and COMMIT keeps them all.
TEST_F(PreparedDeleteTableTest, AFailingStatementInATransactionUndoesOnlyItself) {
  for (int32_t k = 0; k < 20; ++k) Add(k);
  TzdAbstractStatement* transaction = Prepare(u"START TRANSACTION");
  TzdAbstractStatement* commit = Prepare(u"COMMIT");
  ASSERT_EQ(Exec(transaction), u"");
  Add(100);
  Remove(0, 4);
  // Key 10 is there: the unique index refuses the row.
  EXPECT_NE(Exec(Insert, {10, 99, "double"}), u"");
  // A DELETE whose condition fails part-way (a division by zero on one
  // row) takes none of its rows.
  TzdAbstractStatement* failing = Prepare(u"DELETE FROM T WHERE K BETWEEN :lo AND :hi AND 10 / (K - 15) > -100");
  EXPECT_NE(Exec(failing, {5, 19}), u"");
  Add(101);
  Remove(6, 6);
  ASSERT_EQ(Exec(commit), u"");
  ExpectTableIs(Model, "after the commit");
}

// The transaction mark a statement reads at each run follows the
// transactions other statements open and end between its runs: after
// COMMIT, the next INSERT is committed on its own and a later ROLLBACK
// does not take it back.
TEST_F(PreparedDeleteTableTest, TransactionsOpenedAndEndedByOtherStatementsAreFollowed) {
  TzdAbstractStatement* transaction = Prepare(u"START TRANSACTION");
  TzdAbstractStatement* commit = Prepare(u"COMMIT");
  TzdAbstractStatement* rollback = Prepare(u"ROLLBACK");
  for (int round = 0; round < 5; ++round) {
    const int32_t base = round * 10;
    ASSERT_EQ(Exec(transaction), u"");
    Add(base + 1);
    ASSERT_EQ(Exec(commit), u"");
    Add(base + 2);  // in a transaction of its own
    ASSERT_EQ(Exec(transaction), u"");
    const TModel kept = Model;
    Add(base + 3);
    Remove(base + 1, base + 2);
    ASSERT_EQ(Exec(rollback), u"");
    Model = kept;
    ExpectTableIs(Model, "round " + std::to_string(round));
  }
}

// The assignment rule is an option of the database: a prepared INSERT
// follows it when it changes between two runs, either way.
TEST_F(PreparedDeleteTableTest, AnOptionChangedBetweenRunsIsSeenByTheNextRun) {
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T (K, V, S) VALUES (:k, :v, 'x')");
  // A text for an integer column: refused under the strict rule.
  EXPECT_NE(Exec(insert, {"1", 1}), u"");
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Database->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
    EXPECT_EQ(Exec(insert, {std::to_string(10 + round), 1}), u"") << round;
    EXPECT_EQ(Affected, 1);
    ASSERT_EQ(Database->OptionClear(u"NONSTRICTASSIGNMENT"), 0u);
    EXPECT_NE(Exec(insert, {std::to_string(20 + round), 1}), u"") << round;
  }
  EXPECT_EQ(Rows(u"SELECT K FROM T"), (std::vector<std::u16string>{u"10", u"11", u"12"}));
}

// DROP, CREATE and ALTER by other statements between runs: the prepared
// statements bind again and work on the table as it is now.
TEST_F(PreparedDeleteTableTest, DropAndAlterBetweenRunsAreFollowed) {
  for (int32_t k = 0; k < 30; ++k) Add(k);
  Remove(3, 5);
  ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN W INTEGER"), u"");
  Remove(6, 8);
  Add(40);
  ExpectTableIs(Model, "after ALTER");
  EXPECT_EQ(Rows(u"SELECT W FROM T WHERE K = 40"), std::vector<std::u16string>{u"NULL"});

  ASSERT_EQ(Run(u"DROP TABLE T"), u"");
  EXPECT_NE(Exec(Delete, {0, 100}), u"");
  ASSERT_EQ(Run(u"CREATE TABLE T (S VARCHAR(20), K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  ASSERT_EQ(Run(u"CREATE INDEX TV ON T (V)"), u"");
  ASSERT_EQ(Run(u"CREATE INDEX TS ON T (S)"), u"");
  Model.clear();
  for (int32_t k = 0; k < 50; ++k) Add(k);
  Remove(10, 19);
  Remove(45, 60);
  ExpectTableIs(Model, "after the table was made again");
}

// DELETE takes the rows it found and their keys a list at a time where
// nothing is told of single rows. Whatever the ranges (runs longer than a
// list, ranges that empty leaves and shrink the trees, the whole table),
// the rows left must be the model's, every index must find exactly them,
// and a rollback must give every deleted row back to every index.
TEST_F(PreparedDeleteTest, ARunOfRowsDeletedAtOnceEndsAsRowByRowDeletes) {
  for (const char16_t* table : {u"A", u"B"}) {
    const std::u16string name(table);
    ASSERT_EQ(Run(u"CREATE TABLE " + name + u" (K INTEGER, V INTEGER, S VARCHAR(20))"), u"");
    ASSERT_EQ(Run(u"CREATE UNIQUE INDEX I" + name + u"K ON " + name + u" (K)"), u"");
    ASSERT_EQ(Run(u"CREATE INDEX I" + name + u"V ON " + name + u" (V)"), u"");
    ASSERT_EQ(Run(u"CREATE INDEX I" + name + u"S ON " + name + u" (S)"), u"");
  }
  TzdAbstractStatement* insertA = Prepare(u"INSERT INTO A (K, V, S) VALUES (:k, :v, :s)");
  TzdAbstractStatement* insertB = Prepare(u"INSERT INTO B (K, V, S) VALUES (:k, :v, :s)");
  TzdAbstractStatement* bareA = Prepare(u"INSERT INTO A (K, V, S) VALUES (:k, NULL, NULL)");
  TzdAbstractStatement* bareB = Prepare(u"INSERT INTO B (K, V, S) VALUES (:k, NULL, NULL)");
  TzdAbstractStatement* deleteA = Prepare(u"DELETE FROM A WHERE K BETWEEN :lo AND :hi");
  TzdAbstractStatement* deleteB = Prepare(u"DELETE FROM B WHERE K BETWEEN :lo AND :hi");
  ASSERT_TRUE(insertA != nullptr && insertB != nullptr && bareA != nullptr && bareB != nullptr &&
              deleteA != nullptr && deleteB != nullptr);
  std::set<int32_t> model;
  const auto add = [&](int32_t aFrom, int32_t aTo) {
    for (int32_t k = aFrom; k < aTo; ++k) {
      model.insert(k);
      // NULLs in V and S on some rows.
      const bool bare = k % 11 == 0;
      const std::vector<TSqlParam> row =
          bare ? std::vector<TSqlParam>{k} : std::vector<TSqlParam>{k, k % 7, "s" + std::to_string(k % 29)};
      ASSERT_EQ(Exec(bare ? bareA : insertA, row), u"") << k;
      ASSERT_EQ(Exec(bare ? bareB : insertB, row), u"") << k;
    }
  };
  const auto expectAlike = [&](const std::string& aWhen) {
    std::vector<std::u16string> keys;
    for (const int32_t k : model) keys.push_back(zdIntToStr(k));
    std::sort(keys.begin(), keys.end());
    std::vector<std::u16string> found = Rows(u"SELECT K FROM A WHERE K BETWEEN -1000000 AND 1000000");
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, keys) << aWhen;
    for (const std::u16string& where :
         {std::u16string(), std::u16string(u" WHERE K BETWEEN -1000000 AND 1000000"),
          std::u16string(u" WHERE V BETWEEN -1000000 AND 1000000"), std::u16string(u" WHERE S >= ''"),
          std::u16string(u" WHERE V IS NULL")}) {
      const std::vector<std::u16string> a = Rows(u"SELECT K, V, S FROM A" + where);
      EXPECT_EQ(a, Rows(u"SELECT K, V, S FROM B" + where)) << aWhen << ": " << zdUtf16ToUtf8(where);
    }
  };
  const auto remove = [&](int32_t aLo, int32_t aHi) {
    ASSERT_EQ(Exec(deleteA, {aLo, aHi}), u"");
    const int64_t fromA = Affected;
    ASSERT_EQ(Exec(deleteB, {aLo, aHi}), u"");
    EXPECT_EQ(fromA, Affected) << aLo << ".." << aHi;
    int64_t expected = 0;
    for (auto it = model.lower_bound(aLo); it != model.end() && *it <= aHi; ++expected) it = model.erase(it);
    EXPECT_EQ(fromA, expected) << aLo << ".." << aHi;
  };
  add(0, 3000);
  expectAlike("after the inserts");
  const std::vector<std::pair<int32_t, int32_t>> ranges = {{5, 5},       {100, 99},    {0, 300},  {290, 310},
                                                           {1000, 1999}, {2500, 2520}, {-10, 5},  {2990, 4000},
                                                           {400, 401},   {2000, 2499}, {302, 900}};
  for (const auto& [lo, hi] : ranges) remove(lo, hi);
  expectAlike("after the deletes");

  // A rolled-back DELETE of most of the rows: they are all back, through
  // every index.
  const std::vector<std::u16string> before = Rows(u"SELECT K, V, S FROM A");
  TzdAbstractStatement* transaction = Prepare(u"START TRANSACTION");
  TzdAbstractStatement* rollback = Prepare(u"ROLLBACK");
  ASSERT_EQ(Exec(transaction), u"");
  ASSERT_EQ(Exec(deleteA, {-1000000, 2980}), u"");
  EXPECT_GT(Affected, 500);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM A WHERE K BETWEEN -1000000 AND 1000000"), std::vector<std::u16string>{u"9"});
  ASSERT_EQ(Exec(rollback), u"");
  EXPECT_EQ(Rows(u"SELECT K, V, S FROM A"), before);
  expectAlike("after the rollback");

  // The whole table, then rows again in the emptied trees.
  remove(-1000000, 1000000);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM A"), std::vector<std::u16string>{u"0"});
  add(500, 1200);
  remove(600, 1100);
  expectAlike("after the tables were emptied and filled again");
}

// The reference index's keys of a long DELETE go after its last list, in
// reference order, while the rows come in key order. The table is built
// from a dictionary, as the application builds its own (its index 0 is the
// reference index), and its rows are loaded in shuffled key order, so they
// lie scattered in that index. Every key must go: the rows inserted
// afterwards take the references freed, and a key left behind refuses them.
class PreparedRefIndexDeleteTest : public PreparedDeleteTest {
 protected:
  void SetUp() override {
    PreparedDeleteTest::SetUp();
    if (HasFailure()) return;
    {
      TzdDataDictionary dictionary;
      TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
      fields.AddField(u"K", u"", zdtInt32, 0, 0, false);
      fields.AddField(u"V", u"", zdtInt32, 0, 0, false);
      ASSERT_EQ(Database->TableBuild(false, u"R", u"", &dictionary, tsPersistent, false), 0u);
    }
    ASSERT_EQ(Run(u"CREATE UNIQUE INDEX RK ON R (K)"), u"");
    Insert = Prepare(u"INSERT INTO R (K, V) VALUES (:k, :v)");
    Remove = Prepare(u"DELETE FROM R WHERE K BETWEEN :lo AND :hi");
    ASSERT_TRUE(Insert != nullptr && Remove != nullptr);
    constexpr int32_t kRows = 2000;
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t k = static_cast<int32_t>((int64_t{i} * 7919) % kRows);
      ASSERT_EQ(Exec(Insert, {k, i}), u"") << k;
      Model.insert(k);
    }
  }

  // The keys aFrom..aTo-1 inserted, in order.
  void AddRange(int32_t aFrom, int32_t aTo) {
    for (int32_t k = aFrom; k < aTo; ++k) {
      ASSERT_EQ(Exec(Insert, {k, 0}), u"") << k;
      Model.insert(k);
    }
  }

  void Take(int32_t aLo, int32_t aHi) {
    for (auto it = Model.lower_bound(aLo); it != Model.end() && *it <= aHi;) it = Model.erase(it);
  }

  // The rows through the table and through the key, the count, and the key
  // count of every index (queries do not read the reference index).
  void ExpectModel(const std::string& aWhen) {
    std::vector<std::u16string> keys;
    for (const int32_t k : Model) keys.push_back(zdIntToStr(k));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(Rows(u"SELECT K FROM R"), keys) << aWhen;
    EXPECT_EQ(Rows(u"SELECT K FROM R WHERE K BETWEEN -1000000 AND 1000000"), keys) << aWhen;
    EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM R"), std::vector<std::u16string>{zdIntToStr(int32_t(Model.size()))})
        << aWhen;
    TzdAbstractCursor* opened = nullptr;
    ASSERT_EQ(Database->CursorOpen(opened, u"R", u"", omReadOnly, smShared, 0, false), 0u);
    auto* cursor = dynamic_cast<TzdServerTableCursor*>(opened);
    ASSERT_NE(cursor, nullptr);
    TzdBaseIndicesEngine* indices = cursor->GetTable()->GetIndicesEngine();
    ASSERT_NE(indices, nullptr);
    bool seen = false;
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
      TzdBaseIndexEngine* index = indices->biseGetIndex(i);
      uint32_t count = 0;
      index->GetKeyCount(nullptr, count);
      EXPECT_EQ(count, Model.size()) << aWhen << ": index " << i;
      seen = seen || index->GetKeysAreRefs();
    }
    EXPECT_TRUE(seen) << aWhen << ": the table has a reference index";
    opened->Free();
  }

  // The DELETE of aLo..aHi with aBreath run at every deadline check, the
  // clock jumping two milliseconds a call: its message.
  std::u16string RemoveWithBreaths(int32_t aLo, int32_t aHi, std::function<void()>& aBreath) {
    struct THook {
      static uint64_t Tick() {
        static uint64_t now = 1000000;
        return now += 2000;
      }
      static void Breath(void* aObject) { (*static_cast<std::function<void()>*>(aObject))(); }
    };
    const TzdTimeoutTickSource previous = zdSetTimeoutTickSource(&THook::Tick);
    zdSetThreadCallback({&THook::Breath, &aBreath});
    const std::u16string message = Exec(Remove, {aLo, aHi});
    zdClearThreadCallback();
    zdSetTimeoutTickSource(previous);
    return message;
  }

  TzdAbstractStatement* Insert = nullptr;
  TzdAbstractStatement* Remove = nullptr;
  std::set<int32_t> Model;
};

TEST_F(PreparedRefIndexDeleteTest, ALongDeleteTakesEveryReferenceKey) {
  // Ten lists and more in one statement.
  ASSERT_EQ(Exec(Remove, {300, 1499}), u"");
  EXPECT_EQ(Affected, 1200);
  Take(300, 1499);
  ExpectModel("after the long delete");
  AddRange(5000, 6200);
  ExpectModel("after the references were taken again");
  ASSERT_EQ(Exec(Remove, {-1000000, 1000000}), u"");
  Model.clear();
  ExpectModel("after the table was emptied");
  AddRange(0, 500);
  ExpectModel("after the table was filled again");
}

// A breath between two lists may run other statements on the table: it
// inserts a row of its own and counts the table both ways.
TEST_F(PreparedRefIndexDeleteTest, ABreathBetweenItsListsSeesTheTableWhole) {
  int32_t calls = 0;
  bool inside = false;
  // The statements a breath runs check their deadline too: not again.
  std::function<void()> breath = [&] {
    if (inside) return;
    inside = true;
    ++calls;
    const int32_t k = 9000 + calls;
    EXPECT_EQ(Exec(Insert, {k, 0}), u"") << k;
    const std::vector<std::u16string> all = Rows(u"SELECT COUNT(*) FROM R");
    const std::vector<std::u16string> keyed = Rows(u"SELECT COUNT(*) FROM R WHERE K BETWEEN -1000000 AND 1000000");
    EXPECT_EQ(all, keyed) << "breath " << calls;
    inside = false;
  };
  ASSERT_EQ(RemoveWithBreaths(100, 999, breath), u"");
  EXPECT_EQ(Affected, 900);
  EXPECT_GE(calls, 5);
  Take(100, 999);
  for (int32_t c = 1; c <= calls; ++c) Model.insert(9000 + c);
  ExpectModel("after a delete with breaths");
  AddRange(7000, 7900);
  ExpectModel("after the references were taken again");
}

// Cancelled at its last deadline check, between its lists, inside a
// transaction: its rows stay, the references are still the rows', and the
// transaction commits what it did before.
TEST_F(PreparedRefIndexDeleteTest, ACancelledDeleteLeavesEveryKey) {
  TzdAbstractStatement* transaction = Prepare(u"START TRANSACTION");
  TzdAbstractStatement* commit = Prepare(u"COMMIT");
  TzdAbstractStatement* rollback = Prepare(u"ROLLBACK");
  int32_t calls = 0;
  int32_t cancelAt = -1;
  std::atomic<bool>* cancel = zdThreadCancelFlag();
  std::function<void()> breath = [&] {
    if (++calls == cancelAt) cancel->store(true);
  };
  const auto run = [&] {
    calls = 0;
    const std::u16string message = RemoveWithBreaths(-1000000, 1000000, breath);
    cancel->store(false);
    return message;
  };
  ASSERT_EQ(Exec(transaction), u"");
  ASSERT_EQ(run(), u"");
  ASSERT_EQ(Exec(rollback), u"");
  ASSERT_GE(calls, 5);
  cancelAt = calls;
  ASSERT_EQ(Exec(transaction), u"");
  ASSERT_EQ(Exec(Insert, {-5, 0}), u"");
  Model.insert(-5);
  // The message carries the exception's data after its text.
  EXPECT_EQ(run().substr(0, 20), u"Processing cancelled");
  ASSERT_EQ(Exec(commit), u"");
  ExpectModel("after a cancelled delete");
  AddRange(3000, 3500);
  ExpectModel("after rows were added");
}

}  // namespace
