// The result table of a prepared SELECT is made once and emptied and filled
// again by the next execution once the caller has freed the cursor it was
// given. Refilling must give exactly the rows, in exactly the order, a new
// table would; a cursor the caller still holds must keep its own rows; a
// DROP or ALTER in between must be seen; and nothing may pile up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

using TRows = std::vector<std::u16string>;

// T(K, A): K = 1..200 (unique index), A = K * 37 mod 101, so that an order
// by A is no order by K.
constexpr int32_t kRows = 200;
int32_t ValueOf(int32_t aKey) { return aKey * 37 % 101; }

class PreparedResultTest : public SqlEngineFixture {
 protected:
  // Executes aStatement as TryExec does, and reads the reply as a client
  // reads it.
  static std::u16string ExecRead(TzdAbstractStatement* aStatement, TzdAbstractCursor** aCursor) {
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    const std::u16string message = TryExec(aStatement, &cursor, &reply);
    if (cursor != nullptr) {
      const TzdSqlExecReply decoded = zdSqlReadExecReply(reply, 20000);
      EXPECT_EQ(decoded.CursorID, cursor->GetRemoteID());
      EXPECT_NE(decoded.Dictionary, nullptr);
      if (decoded.Dictionary != nullptr) {
        EXPECT_EQ(Layout(*decoded.Dictionary), Layout(*cursor->GetDictionary()));
      }
    }
    if (aCursor != nullptr) {
      *aCursor = cursor;
    } else if (cursor != nullptr) {
      cursor->Free();
    }
    return message;
  }
  // The names and types of a dictionary's fields, "name:type" each.
  static std::vector<std::u16string> Layout(const TzdDataDictionary& aDictionary) {
    std::vector<std::u16string> fields;
    const TzdFieldsDescriptor& descriptor = *aDictionary.GetFieldsDescriptor();
    for (int32_t i = 0; i < descriptor.GetFieldCount(); ++i) {
      const TzdFieldDescriptor* field = descriptor.GetFieldDescriptor(i);
      fields.push_back(field->GetName() + u":" + zdIntToStr(int32_t(field->GetFieldType())) + u":" +
                       zdIntToStr(field->GetUnits()));
    }
    return fields;
  }
  static TzdAbstractCursor* Exec(TzdAbstractStatement* aStatement) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(ExecRead(aStatement, &cursor), u"");
    EXPECT_NE(cursor, nullptr);
    return cursor;
  }
  // The rows of aCursor in the order it gives them, "v|v|..." each; the
  // cursor is freed.
  static TRows Read(TzdAbstractCursor* aCursor) { return ReadCursorRows(aCursor, nullptr, u"NULL"); }
  void MakeTable() {
    ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, A INTEGER)"), u"");
    ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
    for (int32_t k = 1; k <= kRows; ++k) {
      ASSERT_EQ(Run(u"INSERT INTO T (K, A) VALUES (" + zdIntToStr(k) + u", " + zdIntToStr(ValueOf(k)) + u")"), u"");
    }
  }
};

// The keys from aLow to aHigh within the table, ordered by aLess.
std::vector<int32_t> Keys(int32_t aLow, int32_t aHigh, const std::function<bool(int32_t, int32_t)>& aLess) {
  std::vector<int32_t> keys;
  for (int32_t k = std::max(aLow, 1); k <= std::min(aHigh, kRows); ++k) keys.push_back(k);
  std::stable_sort(keys.begin(), keys.end(), aLess);
  return keys;
}

TRows KeyAndValue(const std::vector<int32_t>& aKeys) {
  TRows rows;
  for (int32_t k : aKeys) rows.push_back(zdIntToStr(k) + u"|" + zdIntToStr(ValueOf(k)));
  return rows;
}

// Ranges giving many rows, one, none, a few, then many again: a table
// emptied of many rows and filled with fewer (and the reverse) must show
// only the new rows, in their order.
const std::vector<std::pair<int32_t, int32_t>> kRanges = {{1, 150}, {5, 5},   {300, 400}, {10, 12}, {9, 9},
                                                          {1, 200}, {50, 20}, {7, 7},     {8, 8},   {120, 180}};

TEST_F(PreparedResultTest, RefilledTableGivesTheRowsInTheirOrder) {
  MakeTable();
  struct TCase {
    std::u16string Sql;
    std::function<TRows(int32_t, int32_t)> Expected;
  };
  const std::vector<TCase> cases = {
      // Sorted after the fill (an index of the result's own).
      {u"SELECT K, A FROM T WHERE K BETWEEN :a AND :b ORDER BY A DESC, K",
       [](int32_t aLow, int32_t aHigh) {
         return KeyAndValue(Keys(aLow, aHigh, [](int32_t x, int32_t y) { return ValueOf(x) > ValueOf(y); }));
       }},
      // In the order the rows were written.
      {u"SELECT K, A FROM T WHERE K BETWEEN :a AND :b ORDER BY K",
       [](int32_t aLow, int32_t aHigh) { return KeyAndValue(Keys(aLow, aHigh, std::less<int32_t>())); }},
      {u"SELECT K, A FROM T WHERE K BETWEEN :a AND :b ORDER BY K DESC",
       [](int32_t aLow, int32_t aHigh) { return KeyAndValue(Keys(aLow, aHigh, std::greater<int32_t>())); }},
      {u"SELECT COUNT(*), SUM(A) FROM T WHERE K BETWEEN :a AND :b",
       [](int32_t aLow, int32_t aHigh) {
         const std::vector<int32_t> keys = Keys(aLow, aHigh, std::less<int32_t>());
         int32_t sum = 0;
         for (int32_t k : keys) sum += ValueOf(k);
         return TRows{zdIntToStr(int32_t(keys.size())) + u"|" + (keys.empty() ? u"NULL" : zdIntToStr(sum))};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Sql));
    TzdAbstractStatement* select = Prepare(c.Sql);
    TzdServerRootTable* previous = nullptr;
    size_t previousRows = 2;
    for (int round = 0; round < 3; ++round) {
      for (const auto& [low, high] : kRanges) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        SetInts(select, {low, high});
        TzdAbstractCursor* cursor = Exec(select);
        TzdServerRootTable* table = TableOf(cursor);
        // A table that held one row or none is filled again, whatever
        // comes next.
        if (previousRows <= 1) EXPECT_EQ(table, previous);
        previous = table;
        const TRows rows = Read(cursor);
        EXPECT_EQ(rows, c.Expected(low, high));
        previousRows = rows.size();
      }
    }
  }
}

// Without ORDER BY the rows come as the statement reads them: a refilled
// table gives them as a newly prepared statement's table does.
TEST_F(PreparedResultTest, RefilledTableKeepsTheNaturalOrder) {
  MakeTable();
  const std::u16string text = u"SELECT A, K FROM T WHERE A BETWEEN :a AND :b";
  TzdAbstractStatement* select = Prepare(text);
  // A = 0 only for K = 101: one row.
  for (const auto& [low, high] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 100}, {0, 0}, {40, 60}, {0, 0}, {200, 300}, {0, 100}}) {
    SetInts(select, {low, high});
    const TRows refilled = Read(Exec(select));
    TzdAbstractStatement* fresh = Prepare(text);
    SetInts(fresh, {low, high});
    EXPECT_EQ(refilled, Read(Exec(fresh)));
    Statements.pop_back();
  }
}

// A caller that keeps a result's cursor keeps its rows: the next execution
// writes into a table of its own, and both read right, in any order.
TEST_F(PreparedResultTest, HeldCursorKeepsItsRows) {
  MakeTable();
  TzdAbstractStatement* select = Prepare(u"SELECT K, A FROM T WHERE K BETWEEN :a AND :b ORDER BY A DESC, K");
  auto expected = [](int32_t aLow, int32_t aHigh) {
    return KeyAndValue(Keys(aLow, aHigh, [](int32_t x, int32_t y) { return ValueOf(x) > ValueOf(y); }));
  };
  SetInts(select, {2, 2});
  EXPECT_EQ(Read(Exec(select)), expected(2, 2));  // a table to keep
  SetInts(select, {7, 7});
  TzdAbstractCursor* first = Exec(select);  // the kept table, kept again
  SetInts(select, {9, 9});
  TzdAbstractCursor* second = Exec(select);
  EXPECT_NE(TableOf(first), TableOf(second));
  SetInts(select, {300, 400});
  TzdAbstractCursor* third = Exec(select);
  EXPECT_NE(TableOf(third), TableOf(second));
  EXPECT_NE(TableOf(third), TableOf(first));
  EXPECT_EQ(Read(second), expected(9, 9));
  EXPECT_EQ(Read(third), expected(300, 400));
  // The first cursor read last, after two executions and two frees.
  EXPECT_EQ(Read(first), expected(7, 7));
  SetInts(select, {10, 40});
  EXPECT_EQ(Read(Exec(select)), expected(10, 40));
  SetInts(select, {150, 155});
  EXPECT_EQ(Read(Exec(select)), expected(150, 155));
  SetInts(select, {5, 5});
  EXPECT_EQ(Read(Exec(select)), expected(5, 5));
}

// A DROP, a CREATE with other columns and an ALTER between executions: the
// kept table is not filled with columns it no longer matches.
TEST_F(PreparedResultTest, DropAndAlterBetweenExecutions) {
  MakeTable();
  TzdAbstractStatement* select = Prepare(u"SELECT * FROM T WHERE K = :k");
  SetInts(select, {4});
  EXPECT_EQ(Read(Exec(select)), TRows{u"4|" + zdIntToStr(ValueOf(4))});
  ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN B VARCHAR(20)"), u"");
  ASSERT_EQ(Run(u"UPDATE T SET B = 'b4' WHERE K = 4"), u"");
  EXPECT_EQ(Read(Exec(select)), TRows{u"4|" + zdIntToStr(ValueOf(4)) + u"|b4"});
  ASSERT_EQ(Run(u"DROP TABLE T"), u"");
  EXPECT_NE(ExecRead(select, nullptr), u"");
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, N VARCHAR(30))"), u"");
  ASSERT_EQ(Run(u"INSERT INTO T (K, N) VALUES (4, 'quatre')"), u"");
  EXPECT_EQ(Read(Exec(select)), TRows{u"4|quatre"});
  SetInts(select, {5});
  EXPECT_EQ(Read(Exec(select)), TRows{});
}

// The reply's dictionary is written once and repeated while the result's
// layout stays; the sort and grouping tables other statements make between
// the runs do not keep it, and neither does an ALTER that leaves the same
// number of columns with other names and types.
TEST_F(PreparedResultTest, ReplyDictionaryFollowsTheLayout) {
  MakeTable();
  TzdAbstractStatement* select = Prepare(u"SELECT * FROM T WHERE K = :k");
  TzdAbstractStatement* ordered = Prepare(u"SELECT K, A FROM T WHERE K < 4 ORDER BY A, K");
  TzdAbstractStatement* grouped = Prepare(u"SELECT A, COUNT(*) FROM T WHERE K < 4 GROUP BY A");
  auto others = [&] {
    EXPECT_EQ(Read(Exec(ordered)).size(), 3u);
    EXPECT_EQ(Read(Exec(grouped)).size(), 3u);
  };
  // ExecRead compares the decoded dictionary with the cursor's at each run.
  SetInts(select, {4});
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Read(Exec(select)), TRows{u"4|" + zdIntToStr(ValueOf(4))});
    others();
  }
  ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN B VARCHAR(20)"), u"");
  ASSERT_EQ(Run(u"UPDATE T SET B = 'b4' WHERE K = 4"), u"");
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Read(Exec(select)), TRows{u"4|" + zdIntToStr(ValueOf(4)) + u"|b4"});
    others();
  }
  ASSERT_EQ(Run(u"ALTER TABLE T DROP COLUMN B"), u"");
  ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN C INTEGER"), u"");
  ASSERT_EQ(Run(u"UPDATE T SET C = 44 WHERE K = 4"), u"");
  for (int32_t i = 0; i < 2; ++i) {
    TzdAbstractCursor* cursor = Exec(select);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->GetDictionary()->GetFieldsDescriptor()->GetFieldDescriptor(2)->GetName(), u"C");
    EXPECT_EQ(Read(cursor), TRows{u"4|" + zdIntToStr(ValueOf(4)) + u"|44"});
    others();
  }
}

// Many executions leave what a few leave: the folder's tables, the tables
// held in memory and the cursors on the table read stay as they were.
TEST_F(PreparedResultTest, ManyExecutionsLeaveNothingBehind) {
  MakeTable();
  TzdAbstractStatement* point = Prepare(u"SELECT K, A FROM T WHERE K = :k");
  TzdAbstractStatement* range = Prepare(u"SELECT COUNT(*), MAX(A) FROM T WHERE K BETWEEN :a AND :b");
  TzdServerFolder* folder = Database->GetFolder();
  auto run = [&](int32_t aCount) {
    for (int32_t i = 0; i < aCount; ++i) {
      SetInts(point, {1 + i % kRows});
      ASSERT_EQ(Read(Exec(point)).size(), 1u);
      SetInts(range, {1 + i % 50, 1 + i % 50 + i % 7});
      ASSERT_EQ(Read(Exec(range)).front().substr(0, 2), zdIntToStr(1 + i % 7) + u"|");
    }
  };
  auto cursorsOnTables = [&] {
    int32_t count = 0;
    for (TzdServerRootTable* table : folder->sfGetTables()) count += table->GetTreeCursorCount();
    return count;
  };
  run(100);
  const size_t tables = folder->sfGetTables().size();
  const int32_t inMemory = folder->GetInMemoryCount();
  const int32_t cursors = cursorsOnTables();
  run(10000);
  EXPECT_EQ(folder->sfGetTables().size(), tables);
  EXPECT_EQ(folder->GetInMemoryCount(), inMemory);
  EXPECT_EQ(cursorsOnTables(), cursors);
  // The kept tables go with their statements.
  Statements.clear();
  EXPECT_LT(folder->sfGetTables().size(), tables);
}

}  // namespace
