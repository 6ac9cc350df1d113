// A prepared DISTINCT finds its distinct rows by sorting the rows' keys in
// memory, and a prepared aggregate keeps the aggregates it collected while
// its binding holds. Every execution must give the rows a statement
// prepared afresh gives (no row, one, many, NULLs and text that differs
// only in case included), and a table dropped, altered or made again with
// other column types or sizes between executions must be seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;
using TStatementPtr = std::unique_ptr<TzdSqlStatement, TzdFreeDeleter>;

class SelectDistinctReuseTest : public SelectFixture {
 protected:
  // D (K, G, V, T): K = 1..aRows, G = K mod 3 (NULL where K mod 5 = 0),
  // V = K mod 4, T one of "ab", "AB", "b", NULL by K mod 4.
  void MakeD(int32_t aRows) {
    Make(u"CREATE TABLE D (K INTEGER, G INTEGER, V INTEGER, T VARCHAR(4))");
    const TzdVariant texts[] = {S(u"ab"), S(u"AB"), S(u"b"), N()};
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t k = 1; k <= aRows; ++k) rows.push_back({I(k), k % 5 == 0 ? N() : I(k % 3), I(k % 4), texts[k % 4]});
    Fill(u"D", {u"K", u"G", u"V", u"T"}, rows);
  }
};

// Each DISTINCT prepared once, run with parameters that give no row, one
// row and many (with duplicates and NULLs); compared with a statement
// prepared for that run alone, and with the answer itself.
TEST_F(SelectDistinctReuseTest, EveryExecutionGivesTheRowsOfAFreshStatement) {
  MakeD(40);
  const std::u16string queries[] = {
      u"SELECT DISTINCT G FROM D WHERE K <= :n",
      u"SELECT DISTINCT T FROM D WHERE K <= :n",
      u"SELECT DISTINCT G, T FROM D WHERE K <= :n",
      u"SELECT DISTINCT V, G FROM D WHERE K <= :n ORDER BY G DESC, V",
      u"SELECT DISTINCT TOP 2 T, V FROM D WHERE K <= :n ORDER BY V",
      u"SELECT COUNT(*) FROM (SELECT DISTINCT G, V FROM D WHERE K <= :n) X",
  };
  const int32_t params[] = {0, 1, 40, 3, -2, 12, 1, 40};
  for (const std::u16string& query : queries) {
    TStatementPtr kept(PrepareNew(query));
    for (int32_t n : params) {
      const TRows rows = RunPrepared(kept.get(), {n});
      ASSERT_FALSE(rows.size() == 1 && rows[0].rfind(u"error", 0) == 0) << zdUtf16ToUtf8(rows[0]);
      EXPECT_EQ(rows, Fresh(query, {n})) << zdUtf16ToUtf8(query) << " with n = " << n;
    }
  }
  TStatementPtr groups(PrepareNew(queries[0]));
  EXPECT_EQ(RunPrepared(groups.get(), {0}), TRows{});
  EXPECT_EQ(RunPrepared(groups.get(), {1}), TRows{u"1"});
  EXPECT_EQ(Sorted(RunPrepared(groups.get(), {40})), (TRows{u"0", u"1", u"2", u"<null>"}));
  EXPECT_EQ(Sorted(RunPrepared(groups.get(), {4})), (TRows{u"0", u"1", u"2"}));
  // Text that differs only in case stays apart; NULL is one value.
  TStatementPtr texts(PrepareNew(queries[1]));
  EXPECT_EQ(Sorted(RunPrepared(texts.get(), {40})), (TRows{u"<null>", u"AB", u"ab", u"b"}));
  EXPECT_EQ(RunPrepared(texts.get(), {1}), TRows{u"AB"});
  EXPECT_EQ(Sorted(RunPrepared(texts.get(), {2})), (TRows{u"AB", u"b"}));
  // Pairs: as many as GROUP BY over the same columns gives.
  TStatementPtr pairs(PrepareNew(queries[2]));
  for (int32_t n : {40, 7, 0, 40}) {
    EXPECT_EQ(Sorted(RunPrepared(pairs.get(), {n})),
              Sorted(Fresh(u"SELECT G, T FROM D WHERE K <= :n GROUP BY G, T", {n})))
        << "n = " << n;
  }
}

// An ALTER, a DROP and a table of the same name made again with another
// type or size for the column read: each execution binds again and gives
// the new table's distinct values at their new type and size.
TEST_F(SelectDistinctReuseTest, DropAlterAndCreateBetweenExecutions) {
  struct TCase {
    const char16_t* Before;
    const char16_t* After;
    std::vector<std::vector<TzdVariant>> RowsBefore;
    std::vector<std::vector<TzdVariant>> RowsAfter;
    TRows Expected;
  };
  const TCase cases[] = {
      {u"V INTEGER",
       u"V VARCHAR(12)",
       {{I(1), I(5)}, {I(2), I(5)}},
       {{I(1), S(u"abcdefghij")}, {I(2), S(u"b")}, {I(3), S(u"b")}},
       {u"abcdefghij", u"b"}},
      {u"V VARCHAR(2)",
       u"V VARCHAR(12)",
       {{I(1), S(u"ab")}, {I(2), S(u"ab")}},
       {{I(1), S(u"abcdefghij")}, {I(2), S(u"abcdefghiX")}, {I(3), S(u"abcdefghij")}},
       {u"abcdefghiX", u"abcdefghij"}},
      {u"V VARCHAR(8)",
       u"V INTEGER",
       {{I(1), S(u"z")}},
       {{I(1), I(70000)}, {I(2), I(-3)}, {I(3), I(-3)}},
       {u"-3", u"70000"}},
  };
  const std::u16string query = u"SELECT DISTINCT V FROM W WHERE K >= :n";
  for (const TCase& c : cases) {
    Make(u"CREATE TABLE W (K INTEGER, " + std::u16string(c.Before) + u")");
    Fill(u"W", {u"K", u"V"}, c.RowsBefore);
    TStatementPtr kept(PrepareNew(query));
    const TRows first = RunPrepared(kept.get(), {1});
    EXPECT_EQ(first, Fresh(query, {1}));
    EXPECT_EQ(first.size(), 1u);
    Make(u"ALTER TABLE W ADD COLUMN B VARCHAR(20)");
    EXPECT_EQ(RunPrepared(kept.get(), {1}), first);
    EXPECT_EQ(RunPrepared(kept.get(), {9}), TRows{});
    Make(u"DROP TABLE W");
    const TRows dropped = RunPrepared(kept.get(), {1});
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].substr(0, 6), u"error ");
    Make(u"CREATE TABLE W (K INTEGER, " + std::u16string(c.After) + u")");
    Fill(u"W", {u"K", u"V"}, c.RowsAfter);
    const TRows again = RunPrepared(kept.get(), {1});
    EXPECT_EQ(again, Fresh(query, {1})) << zdUtf16ToUtf8(c.After);
    EXPECT_EQ(Sorted(again), c.Expected) << zdUtf16ToUtf8(c.After);
    EXPECT_EQ(RunPrepared(kept.get(), {3}).size(), 1u) << zdUtf16ToUtf8(c.After);
    Make(u"DROP TABLE W");
  }
}

// An aggregate prepared once over a table dropped and made again between
// runs (other columns, another type for the argument, an index the query
// may use): the aggregates found at the first bind belong to that bind, and
// the next one must find its own.
TEST_F(SelectDistinctReuseTest, AnAggregateOverATableMadeAgain) {
  const std::u16string queries[] = {
      u"SELECT AVG(V), COUNT(*), MAX(V) FROM A WHERE C = :n",
      u"SELECT C, SUM(V), MIN(V) FROM A WHERE C >= :n GROUP BY C HAVING "
      u"COUNT(V) > 0",
  };
  for (const std::u16string& query : queries) {
    Make(u"CREATE TABLE A (K INTEGER, C INTEGER, V INTEGER)");
    Fill(u"A", {u"K", u"C", u"V"}, {{I(1), I(1), I(10)}, {I(2), I(1), I(20)}, {I(3), I(2), I(7)}});
    TStatementPtr kept(PrepareNew(query));
    for (int32_t n : {1, 2, 9, 1}) EXPECT_EQ(RunPrepared(kept.get(), {n}), Fresh(query, {n})) << "n = " << n;
    Make(u"DROP TABLE A");
    Make(
        u"CREATE TABLE A (X VARCHAR(10), C INTEGER, V DOUBLE PRECISION, K "
        u"INTEGER)");
    Make(u"CREATE INDEX AC ON A (C)");
    Fill(u"A", {u"K", u"C", u"V", u"X"},
         {{I(1), I(1), TzdVariant::Double(1.5)}, {I(2), I(1), N()}, {I(3), I(2), TzdVariant::Double(2.25)}});
    for (int32_t n : {1, 2, 9, 1}) {
      const TRows rows = RunPrepared(kept.get(), {n});
      ASSERT_FALSE(rows.size() == 1 && rows[0].rfind(u"error", 0) == 0) << zdUtf16ToUtf8(rows[0]);
      EXPECT_EQ(rows, Fresh(query, {n})) << zdUtf16ToUtf8(query) << " with n = " << n;
    }
    Make(u"ALTER TABLE A ADD COLUMN B INTEGER");
    EXPECT_EQ(RunPrepared(kept.get(), {2}), Fresh(query, {2}));
    Make(u"DROP TABLE A");
  }
  // The answers themselves for the first query over the table made again.
  Make(u"CREATE TABLE A (C INTEGER, V INTEGER)");
  Fill(u"A", {u"C", u"V"}, {{I(1), I(4)}, {I(1), I(8)}});
  TStatementPtr avg(PrepareNew(u"SELECT AVG(V), COUNT(*) FROM A WHERE C = :n"));
  EXPECT_EQ(RunPrepared(avg.get(), {1}), (TRows{u"6|2"}));
  Make(u"DROP TABLE A");
  Make(u"CREATE TABLE A (V INTEGER, C INTEGER)");
  Fill(u"A", {u"C", u"V"}, {{I(1), I(3)}, {I(2), I(100)}});
  EXPECT_EQ(RunPrepared(avg.get(), {1}), (TRows{u"3|1"}));
  EXPECT_EQ(RunPrepared(avg.get(), {3}), Fresh(u"SELECT AVG(V), COUNT(*) FROM A WHERE C = :n", {3}));
  EXPECT_EQ(RunPrepared(avg.get(), {2}), (TRows{u"100|1"}));
}

// GROUP BY puts its grouping rows in group order in memory: rows written in
// scattered order, NULL groups and text that differs only in case must
// give every group once with its own counts, in group order, at every run.
TEST_F(SelectDistinctReuseTest, GroupsSortedInMemoryKeepTheirRowsAndOrder) {
  Make(u"CREATE TABLE Q (K INTEGER, G VARCHAR(3), H INTEGER, V INTEGER)");
  const TzdVariant texts[] = {S(u"b"), S(u"a"), S(u"B"), N(), S(u"ab")};
  const std::u16string names[] = {u"b", u"a", u"B", u"<null>", u"ab"};
  std::vector<std::vector<TzdVariant>> rows;
  std::map<std::pair<std::u16string, std::u16string>, std::pair<int32_t, int32_t>> expected;
  for (int32_t k = 1; k <= 300; ++k) {
    const int32_t g = (k * 7) % 5;
    const bool nullH = k % 11 == 0;
    rows.push_back({I(k), texts[g], nullH ? N() : I(k % 3), I(k)});
    auto& [count, sum] = expected[{names[g], nullH ? u"<null>" : zdIntToStr(k % 3)}];
    ++count;
    sum += k;
  }
  Fill(u"Q", {u"K", u"G", u"H", u"V"}, rows);
  TRows want;
  for (const auto& [group, totals] : expected)
    want.push_back(group.first + u"|" + group.second + u"|" + zdIntToStr(totals.first) + u"|" +
                   zdIntToStr(totals.second));
  TStatementPtr kept(PrepareNew(u"SELECT G, H, COUNT(*), SUM(V) FROM Q WHERE K >= :n GROUP BY G, H"));
  for (int32_t run = 0; run < 3; ++run) EXPECT_EQ(Sorted(RunPrepared(kept.get(), {1})), Sorted(want)) << run;
  EXPECT_EQ(RunPrepared(kept.get(), {301}), TRows{});
  EXPECT_EQ(RunPrepared(kept.get(), {300}), (TRows{u"b|0|1|300"}));
  EXPECT_EQ(RunPrepared(kept.get(), {297}),
            Fresh(u"SELECT G, H, COUNT(*), SUM(V) FROM Q WHERE K >= :n GROUP BY G, H", {297}));
  // In group order: NULL first, then ascending.
  TStatementPtr byH(PrepareNew(u"SELECT H, COUNT(*) FROM Q WHERE K >= :n GROUP BY H"));
  const TRows hs = RunPrepared(byH.get(), {1});
  ASSERT_EQ(hs.size(), 4u);
  EXPECT_EQ(hs[0].substr(0, 7), u"<null>|");
  EXPECT_EQ(hs[1].substr(0, 2), u"0|");
  EXPECT_EQ(hs[2].substr(0, 2), u"1|");
  EXPECT_EQ(hs[3].substr(0, 2), u"2|");
  EXPECT_EQ(RunPrepared(byH.get(), {1}), hs);
  // ORDER BY over the group columns and against them.
  const std::u16string ordered[] = {
      u"SELECT G, H, COUNT(*) FROM Q WHERE K >= :n GROUP BY G, H ORDER BY G, H",
      u"SELECT G, H, COUNT(*) FROM Q WHERE K >= :n GROUP BY G, H ORDER BY H "
      u"DESC, G DESC",
      u"SELECT G, SUM(V) FROM Q WHERE K >= :n GROUP BY G ORDER BY 2",
  };
  for (const std::u16string& query : ordered) {
    TStatementPtr statement(PrepareNew(query));
    for (int32_t n : {1, 150, 1}) EXPECT_EQ(RunPrepared(statement.get(), {n}), Fresh(query, {n})) << n;
  }
}

}  // namespace
