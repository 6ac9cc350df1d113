// Aggregates over an index range read only their arguments' fields, which
// the record engine may serve from bytes it kept of earlier reads. What must
// hold: every run gives what a read of whole records gives (a model of the
// table, and the same query with a per-row test that reads whole records),
// after writes through SQL and through a table cursor, inside a transaction
// and after its rollback (nested or whole), after a failed statement's
// undo, while another session writes without committing, in a snapshot, and
// after the table's structure changed.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

constexpr int32_t kChapters = 10;
constexpr int32_t kPerChapter = 20;

class KeptFieldsTest : public SelectFixture {
 protected:
  // D: a key, a chapter (indexed), a rate that may be NULL, a wide text and
  // an amount, as the model keeps them.
  void MakeTable() {
    Make(u"CREATE TABLE D (K INTEGER, CH INTEGER, T INTEGER, NAME VARCHAR(400), R DOUBLE PRECISION)");
    Make(u"CREATE UNIQUE INDEX DK ON D (K)");
    Make(u"CREATE INDEX DCH ON D (CH)");
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t k = 1; k <= kChapters * kPerChapter; ++k) {
      const int32_t ch = k % kChapters;
      const std::optional<int32_t> t = k % 13 == 0 ? std::nullopt : std::optional<int32_t>(k * 7 % 101);
      Model[k] = {ch, t};
      rows.push_back({I(k), I(ch), t ? I(*t) : N(), S(u"name " + zdIntToStr(k)), TzdVariant::Double(k / 8.0)});
    }
    Fill(u"D", {u"K", u"CH", u"T", u"NAME", u"R"}, rows);
  }

  // SUM, COUNT, MIN and MAX of T in chapter aChapter as the model has them.
  std::vector<std::u16string> Expected(int32_t aChapter) const {
    int64_t sum = 0;
    int32_t count = 0, low = 0, high = 0;
    for (const auto& [k, row] : Model) {
      if (row.Chapter != aChapter || !row.Rate) continue;
      const int32_t t = *row.Rate;
      sum += t;
      low = count == 0 ? t : std::min(low, t);
      high = count == 0 ? t : std::max(high, t);
      ++count;
    }
    if (count == 0) return {u"<null>|0|<null>|<null>"};
    return {zdIntToStr(sum) + u"|" + zdIntToStr(count) + u"|" + zdIntToStr(low) + u"|" + zdIntToStr(high)};
  }

  // Every chapter through the prepared aggregates against the model, and
  // AVG of R against the same query with a per-row test (whole records).
  void ExpectAllChapters(const char* aWhen) {
    SCOPED_TRACE(aWhen);
    for (int32_t ch = 0; ch < kChapters + 1; ++ch) {
      SCOPED_TRACE(ch);
      EXPECT_EQ(RunPrepared(Aggregates, {ch}), Expected(ch));
      EXPECT_EQ(RunPrepared(Average, {ch}), RunPrepared(AverageWhole, {ch}));
    }
  }

  void PrepareQueries(TzdServerDatabase* aDatabase = nullptr) {
    Aggregates = Prepare(u"SELECT SUM(T), COUNT(T), MIN(T), MAX(T) FROM D WHERE CH = :c", aDatabase);
    Average = Prepare(u"SELECT AVG(R) FROM D WHERE CH = :c", aDatabase);
    AverageWhole = Prepare(u"SELECT AVG(R) FROM D WHERE CH = :c AND NAME <> 'none'", aDatabase);
  }

  static uint64_t Served() { return zdRecordFieldsServed().load(); }

  struct TRow {
    int32_t Chapter = 0;
    std::optional<int32_t> Rate;
  };
  std::map<int32_t, TRow> Model;
  TzdAbstractStatement* Aggregates = nullptr;
  TzdAbstractStatement* Average = nullptr;
  TzdAbstractStatement* AverageWhole = nullptr;
};

// A second pass is served from the kept fields, and each kind of write
// through SQL shows in the next run: a kept value that a write did not
// drop would give the old sums.
TEST_F(KeptFieldsTest, RunsFollowEveryKindOfWrite) {
  MakeTable();
  PrepareQueries();
  ExpectAllChapters("first pass");
  const uint64_t before = Served();
  ExpectAllChapters("second pass");
  EXPECT_GT(Served(), before) << "the second pass reads kept fields";

  Make(u"UPDATE D SET T = 1000 WHERE K = 21");
  Model[21].Rate = 1000;
  ExpectAllChapters("after an update");
  Make(u"UPDATE D SET T = NULL WHERE K = 31");
  Model[31].Rate.reset();
  Make(u"UPDATE D SET T = 5 WHERE K = 26");
  Model[26].Rate = 5;
  ExpectAllChapters("after NULL set and cleared");
  Make(u"DELETE FROM D WHERE K = 41");
  Model.erase(41);
  ExpectAllChapters("after a delete");
  // The freed slot is reused by the insert: a kept value under its
  // reference would be the deleted row's.
  Make(u"INSERT INTO D (K, CH, T, NAME, R) VALUES (1001, 1, 777, 'new', 3.5)");
  Model[1001] = {1, 777};
  ExpectAllChapters("after an insert");
  Make(u"UPDATE D SET CH = 10 WHERE K = 22");
  Model[22].Chapter = 10;
  ExpectAllChapters("after a row moved to another chapter");
}

// Writes through a table cursor (no SQL statement) show in the next run.
TEST_F(KeptFieldsTest, WritesThroughATableCursor) {
  MakeTable();
  PrepareQueries();
  ExpectAllChapters("first pass");
  ExpectAllChapters("second pass");
  TzdServerTableCursor* cursor = Open(u"D");
  ASSERT_NE(cursor, nullptr);
  std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, u"D", false));
  table->SetOwnCursor(false);
  table->First();
  ASSERT_FALSE(table->Eof());
  const auto key = static_cast<int32_t>(table->GetFieldByName(u"K").AsInt64());
  table->Edit();
  table->SetFieldByName(u"T", I(4242));
  table->Post();
  Model[key].Rate = 4242;
  ExpectAllChapters("after a cursor's update");
  table->First();
  ASSERT_FALSE(table->Eof());
  Model.erase(static_cast<int32_t>(table->GetFieldByName(u"K").AsInt64()));
  table->Delete();
  ExpectAllChapters("after a cursor's delete");
  table->EmptyTable();
  Model.clear();
  ExpectAllChapters("after the table was emptied");
}

// Inside a transaction the runs see its writes; a nested level's rollback
// and the whole transaction's rollback give the earlier rows back, and a
// commit keeps them.
TEST_F(KeptFieldsTest, TransactionsNestedLevelsAndRollbacks) {
  MakeTable();
  PrepareQueries();
  ExpectAllChapters("first pass");
  ExpectAllChapters("second pass");
  const auto saved = Model;

  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  Make(u"UPDATE D SET T = 900 WHERE CH = 3");
  for (auto& [k, row] : Model)
    if (row.Chapter == 3) row.Rate = 900;
  ExpectAllChapters("in the transaction");
  const auto outer = Model;
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  Make(u"UPDATE D SET T = 1 WHERE CH = 4");
  Make(u"DELETE FROM D WHERE K = 5");
  for (auto& [k, row] : Model)
    if (row.Chapter == 4) row.Rate = 1;
  Model.erase(5);
  ExpectAllChapters("in the nested level");
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  Model = outer;
  ExpectAllChapters("after the nested level's rollback");
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  Model = saved;
  ExpectAllChapters("after the rollback");
  ExpectAllChapters("after the rollback, again");

  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  Make(u"UPDATE D SET T = 12 WHERE CH = 6");
  ASSERT_EQ(Database->TransactionCommit(), 0u);
  for (auto& [k, row] : Model)
    if (row.Chapter == 6) row.Rate = 12;
  ExpectAllChapters("after the commit");
}

// A statement that fails after it changed rows is undone without the
// record engine: the runs after it give the rows as they were.
TEST_F(KeptFieldsTest, FailedStatementsUndo) {
  MakeTable();
  PrepareQueries();
  ExpectAllChapters("first pass");
  ExpectAllChapters("second pass");
  // Every row of chapter 2 takes K = 2: the second one breaks the unique
  // index after the first was written.
  EXPECT_NE(Exec(u"UPDATE D SET T = T + 500, K = 2 WHERE CH = 2"), 0u);
  ExpectAllChapters("after the failed statement");
  const auto saved = Model;
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  Make(u"UPDATE D SET T = 50 WHERE CH = 7");
  EXPECT_NE(Exec(u"UPDATE D SET T = T + 500, K = 2 WHERE CH = 2"), 0u);
  for (auto& [k, row] : Model)
    if (row.Chapter == 7) row.Rate = 50;
  ExpectAllChapters("after a failed statement in a transaction");
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  Model = saved;
  ExpectAllChapters("after the rollback");
}

// Another session's writes: its own runs see them while uncommitted (its
// content lock keeps the other session's runs out), all runs see them once
// committed, and a snapshot keeps what it saw.
TEST_F(KeptFieldsTest, AnotherSessionsWritesAndASnapshot) {
  MakeTable();
  TzdServerDatabase* other = OtherDatabase();
  ASSERT_NE(other, nullptr);
  {
    PrepareQueries();
    TzdAbstractStatement* theirs = Prepare(u"SELECT SUM(T), COUNT(T), MIN(T), MAX(T) FROM D WHERE CH = :c", other);
    TzdAbstractStatement* theirUpdate = Prepare(u"UPDATE D SET T = 333 WHERE CH = 8", other);
    ExpectAllChapters("first pass");
    ExpectAllChapters("second pass");
    ASSERT_EQ(other->TransactionStart(false, false), 0u);
    EXPECT_EQ(TryExec(theirUpdate), u"");
    for (auto& [k, row] : Model)
      if (row.Chapter == 8) row.Rate = 333;
    EXPECT_EQ(RunPrepared(theirs, {8}), Expected(8)) << "the writer sees its rows";
    // Its content lock keeps this session's runs out until it commits:
    // they neither see its rows nor keep fields meanwhile.
    const std::vector<std::u16string> refused = RunPrepared(Aggregates, {8});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].substr(0, 11), u"error 10249");
    ASSERT_EQ(other->TransactionCommit(), 0u);
    ExpectAllChapters("after the other session's commit");

    // A snapshot keeps the rows as they were when it started, also after
    // the other session committed a change and this one's runs kept it.
    ASSERT_EQ(Database->TransactionStart(false, true), 0u);
    ExpectAllChapters("in the snapshot");
    TzdAbstractStatement* again = Prepare(u"UPDATE D SET T = 444 WHERE CH = 9", other);
    EXPECT_EQ(TryExec(again), u"");
    ExpectAllChapters("in the snapshot after another session's commit");
    ASSERT_EQ(Database->TransactionCommit(), 0u);
    for (auto& [k, row] : Model)
      if (row.Chapter == 9) row.Rate = 444;
    ExpectAllChapters("after the snapshot");
    Statements.clear();
  }
}

// A changed structure moves the fields: the runs after ALTER (a column
// added and one dropped before the rate) and after the table was made
// again with other types give the new table's rows.
TEST_F(KeptFieldsTest, StructureChanges) {
  MakeTable();
  PrepareQueries();
  ExpectAllChapters("first pass");
  ExpectAllChapters("second pass");
  Make(u"ALTER TABLE D ADD COLUMN X INTEGER");
  ExpectAllChapters("after a column was added");
  ExpectAllChapters("after a column was added, again");
  Make(u"ALTER TABLE D DROP COLUMN NAME");
  AverageWhole = Prepare(u"SELECT AVG(R) FROM D WHERE CH = :c AND X IS NULL");
  ExpectAllChapters("after a column was dropped");
  ExpectAllChapters("after a column was dropped, again");
  Statements.clear();
  Make(u"DROP TABLE D");
  Model.clear();
  Make(u"CREATE TABLE D (CH INTEGER, K INTEGER, R DOUBLE PRECISION, T INTEGER, NAME VARCHAR(10))");
  Make(u"CREATE INDEX DCH ON D (CH)");
  std::vector<std::vector<TzdVariant>> rows;
  for (int32_t k = 1; k <= 50; ++k) {
    Model[k] = {k % 5, k + 1};
    rows.push_back({I(k % 5), I(k), TzdVariant::Double(k), I(k + 1), S(u"n")});
  }
  Fill(u"D", {u"CH", u"K", u"R", u"T", u"NAME"}, rows);
  PrepareQueries();
  ExpectAllChapters("after the table was made again");
  ExpectAllChapters("after the table was made again, again");
}

}  // namespace
