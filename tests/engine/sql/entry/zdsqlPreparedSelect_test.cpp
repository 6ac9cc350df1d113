// A SELECT prepared once and run many times through the server statement:
// what it keeps between executions (tables, bindings, plan) must never
// show an old table, an old column list or rows of an old parameter value,
// must not stop another statement from dropping or altering its tables,
// and must not pile up tables or cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

// A result as read by a client: the column names joined by "," then one
// "v|v|..." per row, rows sorted.
struct TRead {
  std::u16string Columns;
  std::vector<std::u16string> Rows;
};

class PreparedSelectTest : public SqlEngineFixture {
 protected:
  // Executes the prepared statement: its result cursor, owned by the caller.
  // With Live set each execution asks for a live result and must get one.
  TzdAbstractCursor* Exec(TzdAbstractStatement* aStatement) {
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    EXPECT_EQ(TryExec(aStatement, &cursor, &reply, Live ? omReadWrite : omReadOnly), u"");
    EXPECT_NE(cursor, nullptr);
    if (Live && cursor != nullptr) EXPECT_TRUE(zdSqlReadExecReply(reply, Session->GetClientVersion()).Live);
    return cursor;
  }
  // Reads aCursor to its end and frees it.
  static TRead Read(TzdAbstractCursor* aCursor) {
    TRead read;
    std::vector<std::u16string> columns;
    read.Rows = ReadCursorRows(aCursor, &columns, u"NULL");
    for (size_t i = 0; i < columns.size(); ++i) read.Columns += (i > 0 ? u"," : u"") + columns[i];
    std::sort(read.Rows.begin(), read.Rows.end());
    return read;
  }
  TRead ExecRead(TzdAbstractStatement* aStatement) { return Read(Exec(aStatement)); }

  // T(K, A) with K = 1..aCount (unique index) and A = K * aFactor.
  void MakeTable(int32_t aCount, int32_t aFactor) {
    ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, A INTEGER)"), u"");
    ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
    for (int32_t k = 1; k <= aCount; ++k) {
      ASSERT_EQ(Run(u"INSERT INTO T (K, A) VALUES (" + zdIntToStr(k) + u", " + zdIntToStr(k * aFactor) + u")"), u"");
    }
  }
  // The table changes under the prepared statement in every way a client
  // can change it (see the tests below).
  void ExecuteWhileTheTableChanges();
  // Three results of other parameter values read after later executions.
  void KeepEarlierResultsOpen();
  // 10,000 executions leave the tables and cursors 100 leave.
  void ExecuteManyTimes();

  bool Live = false;
};

std::vector<std::u16string> Expected(const std::vector<std::vector<int32_t>>& aRows) {
  std::vector<std::u16string> rows;
  for (const auto& values : aRows) {
    std::u16string row;
    for (size_t i = 0; i < values.size(); ++i) row += (i > 0 ? u"|" : u"") + zdIntToStr(values[i]);
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The table changes under the prepared statement in every way a client
// can change it: rows, a new table under the old name, a column added or
// dropped, from this session and from another. Each execution must show
// the table as it is, and none of the changes may be refused because the
// statement keeps the table between executions.
void PreparedSelectTest::ExecuteWhileTheTableChanges() {
  MakeTable(3, 10);
  TzdAbstractStatement* select = Prepare(u"SELECT * FROM T WHERE K >= 2");
  ASSERT_NE(select, nullptr);
  TzdServerDatabase* other = OtherDatabase();
  // The state the table is in, step by step: its columns and rows.
  std::u16string columns = u"K,A";
  std::vector<std::vector<int32_t>> rows = {{2, 20}, {3, 30}};
  bool wide = false;
  for (int32_t run = 0; run < 1000; ++run) {
    // Every 50 executions one change, in a cycle of five.
    if (run % 50 == 25) {
      switch ((run / 50) % 5) {
        case 0:
          // A new table of the same name with other rows.
          ASSERT_EQ(Run(u"DROP TABLE T"), u"");
          ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, A INTEGER)"), u"");
          ASSERT_EQ(Run(u"INSERT INTO T (K, A) VALUES (5, " + zdIntToStr(run) + u")"), u"");
          columns = u"K,A";
          wide = false;
          rows = {{5, run}};
          break;
        case 1:
          ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN B INTEGER", other), u"");
          ASSERT_EQ(Run(u"UPDATE T SET B = K + 100", other), u"");
          columns = u"K,A,B";
          wide = true;
          for (auto& row : rows) row.push_back(row[0] + 100);
          break;
        case 2:
          ASSERT_EQ(Run(u"INSERT INTO T (K, A) VALUES (" + zdIntToStr(run) + u", 7)"), u"");
          if (wide) {
            ASSERT_EQ(Run(u"UPDATE T SET B = K + 100"), u"");
            rows.push_back({run, 7, run + 100});
          } else {
            rows.push_back({run, 7});
          }
          break;
        case 3:
          ASSERT_EQ(Run(u"ALTER TABLE T DROP COLUMN B"), u"");
          columns = u"K,A";
          wide = false;
          for (auto& row : rows) row.pop_back();
          break;
        default:
          // Dropped and made again, other columns, by the other session.
          ASSERT_EQ(Run(u"DROP TABLE T", other), u"");
          ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, K INTEGER, C INTEGER)", other), u"");
          ASSERT_EQ(Run(u"INSERT INTO T (A, K, C) VALUES (1, 9, 3)", other), u"");
          columns = u"A,K,C";
          rows = {{1, 9, 3}};
          break;
      }
    }
    const TRead read = ExecRead(select);
    ASSERT_EQ(read.Columns, columns) << "execution " << run;
    ASSERT_EQ(read.Rows, Expected(rows)) << "execution " << run;
  }
}

TEST_F(PreparedSelectTest, EveryExecutionSeesTheTableAsItIsNow) { ExecuteWhileTheTableChanges(); }

// The same for a live result: the cursor over the table is made at every
// execution from what the statement kept.
TEST_F(PreparedSelectTest, EveryLiveExecutionSeesTheTableAsItIsNow) {
  Live = true;
  ExecuteWhileTheTableChanges();
}

// A dropped table makes the next execution fail as a statement prepared
// afresh would, and a table made again lets it run again.
TEST_F(PreparedSelectTest, ADroppedTableFailsTheNextExecutionUntilItIsBack) {
  MakeTable(2, 1);
  TzdAbstractStatement* select = Prepare(u"SELECT K FROM T");
  ASSERT_EQ(ExecRead(select).Rows, Expected({{1}, {2}}));
  ASSERT_EQ(Run(u"DROP TABLE T"), u"");
  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream reply;
  EXPECT_NE(select->Exec(cursor, omReadOnly, &reply), 0u);
  EXPECT_EQ(cursor, nullptr);
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO T (K) VALUES (8)"), u"");
  EXPECT_EQ(ExecRead(select).Rows, Expected({{8}}));
}

// Each execution takes the values the parameters have now: the key range,
// an equality on the key, a filter on a column without an index, and the
// aggregate the application runs per chapitre.
TEST_F(PreparedSelectTest, ParametersChosenBetweenExecutionsGiveTheirOwnRows) {
  MakeTable(20, 3);
  ASSERT_EQ(Run(u"CREATE INDEX TA ON T (A)"), u"");
  struct TCase {
    const char16_t* Text;
    std::vector<std::vector<int32_t>> Params;
    std::vector<std::vector<std::vector<int32_t>>> Rows;
  };
  const TCase cases[] = {
      {u"SELECT K, A FROM T WHERE K = :k",
       {{4}, {17}, {25}, {4}},
       {{{4, 12}}, {{17, 51}}, {}, {{4, 12}}}},
      {u"SELECT K FROM T WHERE K BETWEEN :lo AND :hi",
       {{2, 4}, {18, 30}, {5, 3}, {1, 1}},
       {{{2}, {3}, {4}}, {{18}, {19}, {20}}, {}, {{1}}}},
      {u"SELECT K FROM T WHERE A > :a AND K < :k",
       {{54, 20}, {0, 3}, {54, 21}},
       {{{19}}, {{1}, {2}}, {{19}, {20}}}},
      {u"SELECT COUNT(*), SUM(K) FROM T WHERE A = :a",
       {{30}, {31}, {60}},
       {{{1, 10}}, {{0}}, {{1, 20}}}},
  };
  for (const TCase& c : cases) {
    TzdAbstractStatement* select = Prepare(c.Text);
    ASSERT_NE(select, nullptr);
    for (size_t i = 0; i < c.Params.size(); ++i) {
      SetInts(select, c.Params[i]);
      TRead read = ExecRead(select);
      // SUM over no row is NULL.
      for (std::u16string& row : read.Rows) {
        if (row == u"0|NULL") row = u"0";
      }
      EXPECT_EQ(read.Rows, Expected(c.Rows[i])) << zdUtf16ToUtf8(c.Text) << " run " << i;
    }
  }
}

// The statements nested in a prepared query that depend on its parameters
// are told of new values from a list kept between calls: whatever changes
// in between (a view defined again, a column added, the table made again,
// the statement prepared again), each run gives the rows of the same query
// prepared afresh with the values written in.
TEST_F(PreparedSelectTest, NestedQueriesTakeNewParametersAfterTheTreeChanged) {
  MakeTable(12, 2);
  ASSERT_EQ(Run(u"CREATE VIEW V AS SELECT K, A FROM T"), u"");
  const std::u16string text =
      u"SELECT K FROM T WHERE A > (SELECT MAX(A) FROM V WHERE K < :k) AND K IN (SELECT K FROM T WHERE K <= :m)";
  TzdAbstractStatement* select = Prepare(text);
  ASSERT_NE(select, nullptr);
  for (int32_t run = 0; run < 60; ++run) {
    switch (run % 20) {
      case 5:
        ASSERT_EQ(Run(u"DROP VIEW V"), u"");
        ASSERT_EQ(Run(u"CREATE VIEW V AS SELECT K, A + " + zdIntToStr(run) + u" AS A FROM T"), u"");
        break;
      case 10:
        ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN B INTEGER"), u"");
        ASSERT_EQ(Run(u"INSERT INTO T (K, A) VALUES (" + zdIntToStr(20 + run) + u", 100)"), u"");
        break;
      case 12: {
        // The same statement prepared again: a new tree under the old list.
        TzdMemoryStream reply;
        ASSERT_EQ(select->Prepare(stQuery, text, &reply), 0u);
        break;
      }
      case 15:
        ASSERT_EQ(Run(u"DROP VIEW V"), u"");
        ASSERT_EQ(Run(u"DROP TABLE T"), u"");
        MakeTable(12 + run / 20, 3);
        ASSERT_EQ(Run(u"CREATE VIEW V AS SELECT K, A FROM T"), u"");
        break;
      default:
        break;
    }
    const int32_t k = 2 + (run * 7) % 11;
    const int32_t m = 4 + (run * 5) % 40;
    SetInts(select, {k, m});
    std::u16string literal = text;
    literal.replace(literal.find(u":k"), 2, zdIntToStr(k));
    literal.replace(literal.find(u":m"), 2, zdIntToStr(m));
    TzdAbstractStatement* fresh = Prepare(literal);
    ASSERT_NE(fresh, nullptr);
    const TRead expected = ExecRead(fresh);
    Statements.pop_back();
    EXPECT_EQ(ExecRead(select).Rows, expected.Rows) << "run " << run << " k " << k << " m " << m;
    if (run == 0) EXPECT_FALSE(expected.Rows.empty());
  }
}

// A client may keep a result while it runs the statement again: the first
// result stays as it was, the second has the new parameter's rows, and the
// first may be freed after the second.
void PreparedSelectTest::KeepEarlierResultsOpen() {
  MakeTable(10, 2);
  TzdAbstractStatement* select = Prepare(u"SELECT K, A FROM T WHERE K BETWEEN :lo AND :hi");
  SetInts(select, {1, 2});
  TzdAbstractCursor* first = Exec(select);
  SetInts(select, {9, 10});
  TzdAbstractCursor* second = Exec(select);
  SetInts(select, {5, 5});
  TzdAbstractCursor* third = Exec(select);
  EXPECT_EQ(Read(second).Rows, Expected({{9, 18}, {10, 20}}));
  SetInts(select, {3, 3});
  EXPECT_EQ(ExecRead(select).Rows, Expected({{3, 6}}));
  EXPECT_EQ(Read(first).Rows, Expected({{1, 2}, {2, 4}}));
  EXPECT_EQ(Read(third).Rows, Expected({{5, 10}}));
}

TEST_F(PreparedSelectTest, AnEarlierResultKeptOpenStaysAsItWas) { KeepEarlierResultsOpen(); }

// Live cursors of earlier executions keep their own key range and filter.
TEST_F(PreparedSelectTest, AnEarlierLiveResultKeepsItsOwnRange) {
  Live = true;
  KeepEarlierResultsOpen();
}

// Many executions leave what a few leave: the folder's tables and the
// cursors on the table read do not grow with the count.
void PreparedSelectTest::ExecuteManyTimes() {
  MakeTable(50, 1);
  TzdAbstractStatement* select = Prepare(u"SELECT K, A FROM T WHERE K = :k");
  TzdServerFolder* folder = Database->GetFolder();
  auto run = [&](int32_t aCount) {
    for (int32_t i = 0; i < aCount; ++i) {
      SetInts(select, {1 + i % 50});
      const TRead read = ExecRead(select);
      ASSERT_EQ(read.Rows.size(), 1u);
    }
  };
  auto cursorsOnT = [&] {
    int32_t count = 0;
    for (TzdServerRootTable* table : folder->sfGetTables()) {
      if (table->GetName() == u"T") count += table->GetTreeCursorCount();
    }
    return count;
  };
  run(100);
  const size_t tables = folder->sfGetTables().size();
  const int32_t inMemory = folder->GetInMemoryCount();
  const int32_t cursors = cursorsOnT();
  run(10000);
  EXPECT_EQ(folder->sfGetTables().size(), tables);
  EXPECT_EQ(folder->GetInMemoryCount(), inMemory);
  EXPECT_EQ(cursorsOnT(), cursors);
}

TEST_F(PreparedSelectTest, ManyExecutionsLeaveNothingBehind) { ExecuteManyTimes(); }

TEST_F(PreparedSelectTest, ManyLiveExecutionsLeaveNothingBehind) {
  Live = true;
  ExecuteManyTimes();
}

}  // namespace
