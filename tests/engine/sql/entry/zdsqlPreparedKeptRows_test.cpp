// A prepared SELECT keeps a result table of several rows too: the next
// execution empties it and writes the new rows into it. The rows must come
// back exactly as a newly prepared statement gives them (content and
// order), a cursor still held keeps its own rows, a DROP or ALTER in between
// is seen, and many executions leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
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

// T(K, A, N): K = 1..kRows (unique index), A = K * 37 mod 101 (an order by
// A is no order by K), N a text of some length so that a few hundred rows
// take several blocks of the result table.
constexpr int32_t kRows = 1500;
int32_t ValueOf(int32_t aKey) { return aKey * 37 % 101; }
std::u16string NameOf(int32_t aKey) { return u"nom-" + zdIntToStr(aKey) + std::u16string(40, u'x'); }

class PreparedKeptRowsTest : public SelectFixture {
 protected:
  void MakeTable() {
    Make(u"CREATE TABLE T (K INTEGER, A INTEGER, N VARCHAR(60))");
    Make(u"CREATE UNIQUE INDEX TK ON T (K)");
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t k = 1; k <= kRows; ++k) rows.push_back({I(k), I(ValueOf(k)), S(NameOf(k))});
    Fill(u"T", {u"K", u"A", u"N"}, rows);
  }
  // One execution: the caller's cursor (nullptr and a failure noted when
  // it fails).
  static TzdAbstractCursor* Exec(TzdAbstractStatement* aStatement) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(TryExec(aStatement, &cursor), u"");
    return cursor;
  }
  static TRows Read(TzdAbstractCursor* aCursor) { return ReadCursorRows(aCursor, nullptr, u"NULL"); }
  // The rows a statement prepared for this one execution gives.
  TRows Fresh(const std::u16string& aText, const std::vector<int32_t>& aValues) {
    TzdAbstractStatement* fresh = Prepare(aText);
    SetInts(fresh, aValues);
    const TRows rows = Read(Exec(fresh));
    Statements.pop_back();
    return rows;
  }
  int32_t CursorsOnTables() {
    int32_t count = 0;
    for (TzdServerRootTable* table : Database->GetFolder()->sfGetTables()) count += table->GetTreeCursorCount();
    return count;
  }

};

// The keys from aLow to aHigh within the table, ordered by aLess.
std::vector<int32_t> Keys(int32_t aLow, int32_t aHigh, const std::function<bool(int32_t, int32_t)>& aLess) {
  std::vector<int32_t> keys;
  for (int32_t k = std::max(aLow, 1); k <= std::min(aHigh, kRows); ++k) keys.push_back(k);
  std::stable_sort(keys.begin(), keys.end(), aLess);
  return keys;
}
TRows Expected(const std::vector<int32_t>& aKeys) {
  TRows rows;
  for (int32_t k : aKeys) rows.push_back(zdIntToStr(k) + u"|" + zdIntToStr(ValueOf(k)) + u"|" + NameOf(k));
  return rows;
}

// Many rows, then more, fewer, one, none, and many again: each refill shows
// only its own rows, in their order, across several blocks of the table.
const std::vector<std::pair<int32_t, int32_t>> kRanges = {
    {1, 300}, {100, 700}, {5, 40}, {9, 9}, {2000, 3000}, {1, 600}, {650, 20}, {301, 302}, {7, 500}, {1, 1}, {40, 45}};

TEST_F(PreparedKeptRowsTest, RefilledRowsComeInTheirOrder) {
  MakeTable();
  struct TCase {
    std::u16string Sql;
    std::function<bool(int32_t, int32_t)> Less;  // nullptr: as a fresh statement reads them
  };
  const std::vector<TCase> cases = {
      {u"SELECT K, A, N FROM T WHERE K BETWEEN :a AND :b ORDER BY K", std::less<int32_t>()},
      {u"SELECT K, A, N FROM T WHERE K BETWEEN :a AND :b ORDER BY K DESC", std::greater<int32_t>()},
      // Sorted after the fill: an index of the result's own.
      {u"SELECT K, A, N FROM T WHERE K BETWEEN :a AND :b ORDER BY A DESC, K",
       [](int32_t x, int32_t y) { return ValueOf(x) > ValueOf(y); }},
      {u"SELECT K, A, N FROM T WHERE K BETWEEN :a AND :b", nullptr},
      // Read in no key order: the rows come as the scan finds them.
      {u"SELECT K, A, N FROM T WHERE A BETWEEN :a AND :b", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Sql));
    TzdAbstractStatement* select = Prepare(c.Sql);
    TzdServerRootTable* previous = nullptr;
    size_t previousRows = 0;
    for (int round = 0; round < 2; ++round) {
      for (const auto& [low, high] : kRanges) {
        SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
        SetInts(select, {low, high});
        TzdAbstractCursor* cursor = Exec(select);
        ASSERT_NE(cursor, nullptr);
        // A table of at most the bound of kept rows is filled again, not
        // made anew.
        if (previous != nullptr && previousRows <= 1000) EXPECT_EQ(TableOf(cursor), previous);
        previous = TableOf(cursor);
        const TRows rows = Read(cursor);
        previousRows = rows.size();
        if (c.Less != nullptr) EXPECT_EQ(rows, Expected(Keys(low, high, c.Less)));
        EXPECT_EQ(rows, Fresh(c.Sql, {low, high}));
      }
    }
  }
}

// A result above the bound of kept rows goes with its cursor; the results
// before and after it are right.
TEST_F(PreparedKeptRowsTest, ALargeResultIsNotKeptAndTheNextIsRight) {
  MakeTable();
  const std::u16string text = u"SELECT K, A, N FROM T WHERE K BETWEEN :a AND :b ORDER BY K";
  TzdAbstractStatement* select = Prepare(text);
  for (const auto& [low, high] : std::vector<std::pair<int32_t, int32_t>>{{1, 20}, {1, kRows}, {3, 30}, {1, kRows}}) {
    SetInts(select, {low, high});
    EXPECT_EQ(Read(Exec(select)), Expected(Keys(low, high, std::less<int32_t>())));
  }
}

// A caller that keeps a result's cursor keeps its rows, read after later
// executions; the statement goes on with tables of its own.
TEST_F(PreparedKeptRowsTest, HeldCursorKeepsItsRows) {
  MakeTable();
  TzdAbstractStatement* select = Prepare(u"SELECT K, A, N FROM T WHERE K BETWEEN :a AND :b ORDER BY A DESC, K");
  auto expected = [](int32_t aLow, int32_t aHigh) {
    return Expected(Keys(aLow, aHigh, [](int32_t x, int32_t y) { return ValueOf(x) > ValueOf(y); }));
  };
  SetInts(select, {1, 200});
  EXPECT_EQ(Read(Exec(select)), expected(1, 200));  // a table to keep
  SetInts(select, {50, 400});
  TzdAbstractCursor* first = Exec(select);  // filled into the kept table
  SetInts(select, {10, 30});
  TzdAbstractCursor* second = Exec(select);
  EXPECT_NE(TableOf(first), TableOf(second));
  SetInts(select, {700, 900});
  TzdAbstractCursor* third = Exec(select);
  EXPECT_NE(TableOf(third), TableOf(second));
  EXPECT_NE(TableOf(third), TableOf(first));
  EXPECT_EQ(Read(second), expected(10, 30));
  SetInts(select, {3, 4});
  EXPECT_EQ(Read(Exec(select)), expected(3, 4));
  EXPECT_EQ(Read(third), expected(700, 900));
  EXPECT_EQ(Read(first), expected(50, 400));
  SetInts(select, {100, 350});
  EXPECT_EQ(Read(Exec(select)), expected(100, 350));
}

// A DROP, a CREATE with other columns and an ALTER between executions of a
// statement whose kept table holds many rows.
TEST_F(PreparedKeptRowsTest, DropAndAlterBetweenExecutions) {
  MakeTable();
  TzdAbstractStatement* select = Prepare(u"SELECT * FROM T WHERE K BETWEEN :a AND :b");
  SetInts(select, {1, 300});
  EXPECT_EQ(Read(Exec(select)).size(), 300u);
  Make(u"ALTER TABLE T ADD COLUMN B VARCHAR(20)");
  Make(u"UPDATE T SET B = 'b' WHERE K = 4");
  const TRows altered = Read(Exec(select));
  ASSERT_EQ(altered.size(), 300u);
  EXPECT_EQ(altered[3], u"4|" + zdIntToStr(ValueOf(4)) + u"|" + NameOf(4) + u"|b");
  EXPECT_EQ(altered[4], u"5|" + zdIntToStr(ValueOf(5)) + u"|" + NameOf(5) + u"|NULL");
  Make(u"DROP TABLE T");
  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream reply;
  EXPECT_NE(select->Exec(cursor, omReadOnly, &reply), 0u);
  if (cursor != nullptr) cursor->Free();
  Make(u"CREATE TABLE T (K INTEGER, N VARCHAR(30))");
  std::vector<std::vector<TzdVariant>> rows;
  for (int32_t k = 1; k <= 400; ++k) rows.push_back({I(k), S(u"n" + zdIntToStr(k))});
  Fill(u"T", {u"K", u"N"}, rows);
  const TRows fresh = Read(Exec(select));
  ASSERT_EQ(fresh.size(), 300u);
  EXPECT_EQ(fresh.front(), u"1|n1");
  EXPECT_EQ(fresh.back(), u"300|n300");
  SetInts(select, {399, 500});
  EXPECT_EQ(Read(Exec(select)), (TRows{u"399|n399", u"400|n400"}));
}

// Many executions leave what a hundred leave: the folder's tables, the
// tables held in memory and the cursors on tables stay as they were.
TEST_F(PreparedKeptRowsTest, ManyExecutionsLeaveNothingBehind) {
  MakeTable();
  TzdAbstractStatement* range = Prepare(u"SELECT K, A FROM T WHERE K BETWEEN :a AND :b ORDER BY A, K");
  TzdAbstractStatement* filtered = Prepare(u"SELECT K, N FROM T WHERE K BETWEEN :a AND :b AND A >= :c");
  TzdServerFolder* folder = Database->GetFolder();
  auto run = [&](int32_t aFrom, int32_t aTo) {
    for (int32_t i = aFrom; i < aTo; ++i) {
      const int32_t low = 1 + i % 1000;
      const int32_t count = i % 37;
      SetInts(range, {low, low + count - 1});
      ASSERT_EQ(Read(Exec(range)).size(), size_t(count));
      const int32_t atLeast = i % 101;
      SetInts(filtered, {low, low + 49, atLeast});
      const std::vector<int32_t> keys = Keys(low, low + 49, std::less<int32_t>());
      ASSERT_EQ(Read(Exec(filtered)).size(),
                size_t(std::count_if(keys.begin(), keys.end(), [&](int32_t k) { return ValueOf(k) >= atLeast; })));
    }
  };
  run(0, 100);
  const size_t tables = folder->sfGetTables().size();
  const int32_t inMemory = folder->GetInMemoryCount();
  const int32_t cursors = CursorsOnTables();
  run(100, 10000);
  EXPECT_EQ(folder->sfGetTables().size(), tables);
  EXPECT_EQ(folder->GetInMemoryCount(), inMemory);
  EXPECT_EQ(CursorsOnTables(), cursors);
  Statements.clear();
  EXPECT_LT(folder->sfGetTables().size(), tables);
}

// The reply describes the cursor it goes with, whether its dictionary is
// written anew or the last one's bytes serve again: through refills, a
// sort that gives the result an index of its own, an ALTER and a DROP.
TEST_F(PreparedKeptRowsTest, TheReplyDescribesItsCursor) {
  MakeTable();
  auto names = [](TzdDataDictionary* aDictionary) {
    std::vector<std::u16string> fields;
    TzdFieldsDescriptor* descriptor = aDictionary->GetFieldsDescriptor();
    for (int32_t i = 0; i < descriptor->GetFieldCount(); ++i) {
      fields.push_back(descriptor->GetFieldDescriptor(i)->GetName() + u":" +
                       zdIntToStr(int32_t(descriptor->GetFieldDescriptor(i)->GetFieldType())));
    }
    TzdMainIndicesDescriptor* indices = aDictionary->GetIndicesDescriptor();
    fields.push_back(u"indexes " + zdIntToStr(indices != nullptr ? indices->GetIndexCount() : 0));
    return fields;
  };
  TzdAbstractStatement* sorted = Prepare(u"SELECT K, A FROM T WHERE K BETWEEN :a AND :b ORDER BY A, K");
  TzdAbstractStatement* all = Prepare(u"SELECT * FROM T WHERE K BETWEEN :a AND :b");
  auto check = [&](TzdAbstractStatement* aStatement, int32_t aLow, int32_t aHigh, size_t aFields) {
    SetInts(aStatement, {aLow, aHigh});
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    ASSERT_EQ(aStatement->Exec(cursor, omReadOnly, &reply), 0u);
    ASSERT_NE(cursor, nullptr);
    const TzdSqlExecReply decoded = zdSqlReadExecReply(reply, Session->GetClientVersion());
    ASSERT_NE(decoded.Dictionary, nullptr);
    EXPECT_EQ(decoded.CursorID, cursor->GetRemoteID());
    EXPECT_EQ(names(decoded.Dictionary.get()), names(cursor->GetDictionary()));
    EXPECT_EQ(size_t(decoded.Dictionary->GetFieldsDescriptor()->GetFieldCount()), aFields);
    cursor->Free();
  };
  for (int i = 0; i < 5; ++i) {
    check(sorted, 1 + i, 3 + i * 20, 2);
    check(all, 10, 10 + i, 3);
  }
  Make(u"ALTER TABLE T ADD COLUMN B VARCHAR(20)");
  for (int i = 0; i < 3; ++i) {
    check(all, 10, 10 + i, 4);
    check(sorted, 1, 2 + i, 2);
  }
  Make(u"DROP TABLE T");
  Make(u"CREATE TABLE T (K INTEGER, A VARCHAR(10))");
  Make(u"INSERT INTO T (K, A) VALUES (1, 'un')");
  check(all, 1, 1, 2);
  check(all, 1, 1, 2);
}

}  // namespace
