// A prepared GROUP BY keeps its grouping table from one execution to the
// next while the table stays small: every execution must give exactly the
// rows, in exactly the order, a statement prepared afresh gives (equal keys
// included, whose last row shows in the group's output), whatever the
// rows of the last execution were; a DROP or ALTER in between must be
// seen; and nothing may pile up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/tables/zdsrServerFolder.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;
using TStatementPtr = std::unique_ptr<TzdSqlStatement, TzdFreeDeleter>;

// More rows than a kept grouping table may hold, so that one parameter
// makes the grouping table too large to keep.
constexpr int32_t kRows = 1500;

// Names that compare equal under the column's collation share a group
// ("e" and "\u00e9"); the group shows the name of its last row in the
// grouping order, which follows the order the rows were written in.
const std::u16string kNames[] = {u"e", u"\u00e9", u"f", u"g", u"\u00e9", u"h", u"e"};

class SelectGroupKeptTest : public SelectFixture {
 protected:
  // G (K, Nom, V): K = 1..aRows, Nom cycling through kNames, V = K.
  void MakeG(int32_t aRows) {
    Make(u"CREATE TABLE G (K INTEGER, Nom VARCHAR(10) LOCALE 1036 IGNORE NONSPACE, V INTEGER)");
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t k = 1; k <= aRows; ++k) rows.push_back({I(k), S(kNames[(k - 1) % 7]), I(k)});
    Fill(u"G", {u"K", u"Nom", u"V"}, rows);
  }
};

// Each query prepared once and run with a row count that changes between
// no row, one row, many rows and more rows than a kept table holds; the
// rows must be those of a statement prepared for that execution alone.
TEST_F(SelectGroupKeptTest, EveryExecutionGivesTheRowsOfAFreshStatement) {
  MakeG(kRows);
  const std::u16string queries[] = {
      u"SELECT Nom, COUNT(*), SUM(V) FROM G WHERE K <= :n GROUP BY Nom",
      u"SELECT Nom, COUNT(*), MIN(V), MAX(V) FROM G WHERE K <= :n GROUP BY Nom HAVING COUNT(*) > 1",
      u"SELECT Nom, SUM(V) FROM G WHERE K <= :n GROUP BY Nom ORDER BY Nom DESC",
      u"SELECT K, COUNT(*) FROM G WHERE K <= :n GROUP BY K ORDER BY K DESC",
  };
  const int32_t counts[] = {2, 0, 1, 7, 40, 2, kRows, 3, 0, 2, 40, 1, 2};
  for (const std::u16string& query : queries) {
    std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(PrepareNew(query));
    for (int32_t n : counts) {
      const TRows rows = RunPrepared(kept.get(), {n});
      EXPECT_EQ(rows, Fresh(query, {n})) << zdUtf16ToUtf8(query) << " with n = " << n;
      if (n == 0) EXPECT_TRUE(rows.empty()) << zdUtf16ToUtf8(query);
    }
  }
  // The order among equal keys is that of a new table: after three rows
  // written last time, the group of "e" and "\u00e9" still shows its last
  // row's name.
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(
      PrepareNew(u"SELECT Nom, COUNT(*) FROM G WHERE K <= :n GROUP BY Nom"));
  EXPECT_EQ(RunPrepared(kept.get(), {3}), (TRows{u"\u00e9|2", u"f|1"}));
  EXPECT_EQ(RunPrepared(kept.get(), {2}), (TRows{u"\u00e9|2"}));
  EXPECT_EQ(RunPrepared(kept.get(), {1}), (TRows{u"e|1"}));
  EXPECT_EQ(RunPrepared(kept.get(), {7}), (TRows{u"e|4", u"f|1", u"g|1", u"h|1"}));
}

// A DROP, a CREATE with another type for the group column and an ALTER
// between executions: the kept table never takes rows of columns it no
// longer matches.
TEST_F(SelectGroupKeptTest, DropAndAlterBetweenExecutions) {
  MakeG(10);
  const std::u16string query = u"SELECT Nom, COUNT(*), SUM(V) FROM G GROUP BY Nom ORDER BY Nom";
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(PrepareNew(query));
  const TRows before = RunPrepared(kept.get());
  EXPECT_EQ(before, (TRows{u"\u00e9|6|32", u"f|2|13", u"g|1|4", u"h|1|6"}));
  Make(u"ALTER TABLE G ADD COLUMN B VARCHAR(20)");
  EXPECT_EQ(RunPrepared(kept.get()), before);
  Make(u"DROP TABLE G");
  const TRows dropped = RunPrepared(kept.get());
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].substr(0, 6), u"error ");
  Make(u"CREATE TABLE G (K INTEGER, Nom INTEGER, V INTEGER)");
  Fill(u"G", {u"K", u"Nom", u"V"}, {{I(1), I(7), I(1)}, {I(2), I(5), I(2)}, {I(3), I(7), I(4)}});
  EXPECT_EQ(RunPrepared(kept.get()), (TRows{u"5|1|2", u"7|2|5"}));
  // Back to text, of another size.
  Make(u"DROP TABLE G");
  Make(u"CREATE TABLE G (K INTEGER, Nom VARCHAR(4), V INTEGER)");
  Fill(u"G", {u"K", u"Nom", u"V"}, {{I(1), S(u"b"), I(1)}, {I(2), S(u"a"), I(8)}, {I(3), S(u"b"), I(4)}});
  EXPECT_EQ(RunPrepared(kept.get()), Fresh(query, {}));
  EXPECT_EQ(RunPrepared(kept.get()), (TRows{u"a|1|8", u"b|2|5"}));
}

// Only the group column's collation, then only an aggregate argument's type
// changes: a kept table of the old shape would merge or order the groups
// by the old collation, or hold the argument in a field of the old type.
TEST_F(SelectGroupKeptTest, ACollationOrAnArgumentTypeChangeIsSeen) {
  MakeG(7);
  const std::u16string query = u"SELECT Nom, COUNT(*), MIN(V) FROM G GROUP BY Nom ORDER BY Nom";
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(PrepareNew(query));
  EXPECT_EQ(RunPrepared(kept.get()), (TRows{u"e|4|1", u"f|1|3", u"g|1|4", u"h|1|6"}));
  const std::vector<std::vector<TzdVariant>> rows = {{I(1), S(u"e"), I(10)}, {I(2), S(u"\u00e9"), I(2)},
                                                     {I(3), S(u"e"), I(3)}};
  Make(u"DROP TABLE G");
  Make(u"CREATE TABLE G (K INTEGER, Nom VARCHAR(10), V INTEGER)");
  Fill(u"G", {u"K", u"Nom", u"V"}, rows);
  const TRows plain = RunPrepared(kept.get());
  EXPECT_EQ(plain, Fresh(query, {}));
  EXPECT_EQ(plain.size(), 2u);
  Make(u"DROP TABLE G");
  Make(u"CREATE TABLE G (K INTEGER, Nom VARCHAR(10), V VARCHAR(5))");
  Fill(u"G", {u"K", u"Nom", u"V"}, {{I(1), S(u"e"), S(u"10")}, {I(2), S(u"\u00e9"), S(u"2")}, {I(3), S(u"e"), S(u"3")}});
  const TRows text = RunPrepared(kept.get());
  EXPECT_EQ(text, Fresh(query, {}));
  // Compared as text, "10" comes before "3".
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0], u"e|2|10");
}

// A grouping table that holds rows (a CLOB argument keeps them out of the
// in-memory sort), left empty by runs inside the caller's transaction and
// by runs outside it, with rows written between runs: the results of runs
// inside the transaction, after its rollback and after a commit are those
// of a fresh statement.
TEST_F(SelectGroupKeptTest, RunsAroundARolledBackTransaction) {
  Make(u"CREATE TABLE B (K INTEGER, A INTEGER, M CLOB(100))");
  for (int32_t k = 1; k <= 40; ++k) {
    Make(u"INSERT INTO B (K, A, M) VALUES (" + zdIntToStr(k) + u", " + zdIntToStr(k % 6) + u", " +
         (k % 4 == 0 ? std::u16string(u"NULL") : u"'m" + zdIntToStr(k % 4) + u"'") + u")");
  }
  const std::u16string query = u"SELECT A, COUNT(M), COUNT(*) FROM B WHERE K <= :n GROUP BY A";
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(PrepareNew(query));
  const auto expect = [&](int32_t aN) {
    EXPECT_EQ(RunPrepared(kept.get(), {aN}), Fresh(query, {aN})) << "n = " << aN;
  };
  expect(30);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    expect(0);
    Make(u"INSERT INTO B (K, A, M) VALUES (0, 9, 'x')");
    expect(0);
    expect(3);
    expect(0);
    if (commit) {
      ASSERT_EQ(Database->TransactionCommit(), 0u);
    } else {
      ASSERT_EQ(Database->TransactionRollback(), 0u);
    }
    expect(0);
    expect(5);
    expect(40);
  }
  EXPECT_EQ(RunPrepared(kept.get(), {0}), (TRows{u"9|1|1"}));
}

// A run whose HAVING fails while its groups are written (its rows sorted in
// memory, the result table kept from the run before) leaves neither a
// transaction level open nor a row of its own behind: the caller's
// transaction, the next runs and a rollback see what they would without it.
TEST_F(SelectGroupKeptTest, ARunFailingWhileItsGroupsAreWritten) {
  MakeG(30);
  // A group of two rows divides by zero: with n = 2 the e group has two.
  const std::u16string query =
      u"SELECT Nom, SUM(V) FROM G WHERE K <= :n GROUP BY Nom HAVING 10 / (COUNT(*) - 2) >= -10";
  TStatementPtr kept(PrepareNew(query));
  const auto expect = [&](int32_t aN) {
    EXPECT_EQ(RunPrepared(kept.get(), {aN}), Fresh(query, {aN})) << "n = " << aN;
  };
  const auto fails = [&](const char* aWhere) {
    const TRows rows = RunPrepared(kept.get(), {2});
    ASSERT_EQ(rows.size(), 1u) << aWhere;
    EXPECT_EQ(rows[0].substr(0, 6), u"error ") << aWhere;
  };
  expect(9);
  fails("outside a transaction");
  // No level of the failed run is left to end.
  EXPECT_NE(Database->TransactionRollback(), 0u);
  expect(6);
  expect(1);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    Make(u"INSERT INTO G (K, Nom, V) VALUES (0, 'z', 100)");
    expect(7);
    fails("inside a transaction");
    expect(7);
    // The caller's level is the only one open.
    if (commit) {
      ASSERT_EQ(Database->TransactionCommit(), 0u);
      EXPECT_NE(Database->TransactionCommit(), 0u);
    } else {
      ASSERT_EQ(Database->TransactionRollback(), 0u);
      EXPECT_NE(Database->TransactionRollback(), 0u);
    }
    expect(7);
  }
  // K 0..7: z, the e group (e and \u00e9 alike), f, g and h.
  const TRows rows = RunPrepared(kept.get(), {7});
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_NE(std::find(rows.begin(), rows.end(), u"z|100"), rows.end());
}

// Many executions leave what a few leave: the folder's tables and the
// tables held in memory stay as they were; the kept table goes with its
// statement.
TEST_F(SelectGroupKeptTest, ManyExecutionsLeaveNothingBehind) {
  MakeG(30);
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(
      PrepareNew(u"SELECT Nom, COUNT(*), SUM(V) FROM G WHERE K <= :n GROUP BY Nom HAVING COUNT(*) >= 1 ORDER BY Nom"));
  TzdServerFolder* folder = Database->GetFolder();
  // The groups among the first n rows: kNames put rows 1, 2, 5 and 7 of
  // each seven in one group, and the others in one group per name.
  auto groups = [](int32_t aN) {
    const int32_t firstWith[] = {1, 3, 4, 6};
    int32_t count = 0;
    for (int32_t first : firstWith) count += aN >= first ? 1 : 0;
    return size_t(count);
  };
  auto run = [&](int32_t aCount) {
    for (int32_t i = 0; i < aCount; ++i) {
      const int32_t n = i % 31;
      ASSERT_EQ(RunPrepared(kept.get(), {n}).size(), groups(n)) << "n = " << n;
    }
  };
  run(100);
  const size_t tables = folder->sfGetTables().size();
  const int32_t inMemory = folder->GetInMemoryCount();
  run(10000);
  EXPECT_EQ(folder->sfGetTables().size(), tables);
  EXPECT_EQ(folder->GetInMemoryCount(), inMemory);
  kept.reset();
  EXPECT_LT(folder->sfGetTables().size(), tables);
}

}  // namespace
