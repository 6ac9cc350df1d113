// A prepared aggregate or GROUP BY query writes each execution's rows into
// the result table of the execution before, emptied in the same
// transaction level as the fill. Every execution must give the rows, in
// the order, a statement prepared afresh gives (ties, NULL groups and an
// empty result included); a cursor the caller still reads keeps its rows;
// a DROP or ALTER in between must be seen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;
using TStatementPtr = std::unique_ptr<TzdSqlStatement, TzdFreeDeleter>;

class SelectGroupReuseTest : public SelectFixture {
 protected:
  // R (K, C, G, V): K = 1..aRows, C = K mod 4 (the chapter), G = K mod 3
  // (NULL where K mod 5 = 0), V = K mod 7 (NULL where K mod 6 = 0).
  void MakeR(int32_t aRows) {
    Make(u"CREATE TABLE R (K INTEGER, C INTEGER, G INTEGER, V INTEGER)");
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t k = 1; k <= aRows; ++k)
      rows.push_back({I(k), I(k % 4), k % 5 == 0 ? N() : I(k % 3), k % 6 == 0 ? N() : I(k % 7)});
    Fill(u"R", {u"K", u"C", u"G", u"V"}, rows);
  }
};

// Each query prepared once, run with parameters that give no row, one row,
// several and ties; compared with a statement prepared for that run alone.
TEST_F(SelectGroupReuseTest, EveryExecutionGivesTheRowsOfAFreshStatement) {
  MakeR(60);
  const std::u16string queries[] = {
      u"SELECT AVG(V) FROM R WHERE C = :n",
      u"SELECT COUNT(*), COUNT(V), MIN(V), MAX(V), SUM(V) FROM R WHERE C = :n",
      u"SELECT AVG(V) FROM R WHERE K <= :n HAVING COUNT(*) > 2",
      u"SELECT G, COUNT(*), SUM(V) FROM R WHERE K <= :n GROUP BY G",
      // Ties in the order: the groups of equal counts.
      u"SELECT G, COUNT(*) FROM R WHERE K <= :n GROUP BY G ORDER BY 2 DESC",
      u"SELECT C, G, MAX(V) FROM R WHERE K <= :n GROUP BY C, G ORDER BY G DESC, C",
      u"SELECT DISTINCT COUNT(*) FROM R WHERE K <= :n GROUP BY G",
      u"SELECT TOP 2 G, SUM(K) FROM R WHERE K <= :n GROUP BY G ORDER BY G",
  };
  const int32_t params[] = {1, 0, 3, 2, 60, 9, -1, 4, 12, 1};
  for (const std::u16string& query : queries) {
    TStatementPtr kept(PrepareNew(query));
    for (int32_t n : params) {
      const TRows rows = RunPrepared(kept.get(), {n});
      EXPECT_EQ(rows, Fresh(query, {n})) << zdUtf16ToUtf8(query) << " with n = " << n;
      ASSERT_FALSE(rows.size() == 1 && rows[0].rfind(u"error", 0) == 0) << zdUtf16ToUtf8(rows[0]);
    }
  }
  // The answers themselves, so that a fault both statements share shows.
  TStatementPtr extremes(PrepareNew(u"SELECT MIN(V), MAX(K), COUNT(G) FROM R WHERE C = :n"));
  EXPECT_EQ(RunPrepared(extremes.get(), {2}), (TRows{u"0|58|12"}));
  EXPECT_EQ(RunPrepared(extremes.get(), {9}), (TRows{u"<null>|<null>|0"}));
  EXPECT_EQ(RunPrepared(extremes.get(), {3}), (TRows{u"0|59|12"}));
  TStatementPtr count(PrepareNew(u"SELECT COUNT(*) FROM R"));
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"60"}));
  Make(u"INSERT INTO R (K) VALUES (61)");
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"61"}));
  Make(u"DELETE FROM R WHERE K > 10");
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"10"}));
  Make(u"INSERT INTO R SELECT K + 10, C, G, V FROM R");
  TStatementPtr grouped(PrepareNew(queries[3]));
  EXPECT_EQ(RunPrepared(grouped.get(), {5}), (TRows{u"<null>|1|5", u"0|1|3", u"1|2|5", u"2|1|2"}));
  EXPECT_EQ(RunPrepared(grouped.get(), {0}), TRows{});
  EXPECT_EQ(RunPrepared(grouped.get(), {2}), (TRows{u"1|1|1", u"2|1|2"}));
}

// A caller that still reads the last execution's cursor keeps its rows
// while the next execution writes its own.
TEST_F(SelectGroupReuseTest, AnOpenCursorKeepsItsRows) {
  MakeR(20);
  const std::u16string queries[] = {
      u"SELECT SUM(V) FROM R WHERE C = :n",
      u"SELECT G, SUM(V) FROM R WHERE C = :n GROUP BY G ORDER BY G",
  };
  for (const std::u16string& query : queries) {
    TStatementPtr kept(PrepareNew(query));
    RunPrepared(kept.get(), {1});
    SetParams(kept.get(), {2});
    TzdAbstractCursor* first = nullptr;
    ASSERT_EQ(TryExec(kept.get(), &first), u"");
    const TRows second = RunPrepared(kept.get(), {3});
    EXPECT_EQ(ReadCursorRows(first), Fresh(query, {2})) << zdUtf16ToUtf8(query);
    EXPECT_EQ(second, Fresh(query, {3})) << zdUtf16ToUtf8(query);
    EXPECT_EQ(RunPrepared(kept.get(), {1}), Fresh(query, {1})) << zdUtf16ToUtf8(query);
  }
}

// The record count's one row is written over the last execution's where
// nothing else holds the table: a cursor still open on it keeps its count,
// and runs inside a transaction, after its rollback and after its commit
// count what the table holds then.
TEST_F(SelectGroupReuseTest, TheCountRowAcrossCursorsAndTransactions) {
  MakeR(20);
  TStatementPtr count(PrepareNew(u"SELECT COUNT(*) FROM R"));
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"20"}));
  TzdAbstractCursor* first = nullptr;
  ASSERT_EQ(TryExec(count.get(), &first), u"");
  Make(u"INSERT INTO R (K) VALUES (21)");
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"21"}));
  EXPECT_EQ(ReadCursorRows(first), (TRows{u"20"}));
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"21"}));
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    Make(u"INSERT INTO R (K) VALUES (22)");
    EXPECT_EQ(RunPrepared(count.get()), (TRows{u"22"}));
    Make(u"DELETE FROM R WHERE K <= 5");
    EXPECT_EQ(RunPrepared(count.get()), (TRows{u"17"}));
    if (commit) {
      ASSERT_EQ(Database->TransactionCommit(), 0u);
      EXPECT_EQ(RunPrepared(count.get()), (TRows{u"17"}));
    } else {
      ASSERT_EQ(Database->TransactionRollback(), 0u);
      EXPECT_EQ(RunPrepared(count.get()), (TRows{u"21"}));
    }
  }
  Make(u"DELETE FROM R");
  EXPECT_EQ(RunPrepared(count.get()), (TRows{u"0"}));
}

// An ALTER, a DROP and a new table of the same name between executions:
// each execution binds again and writes its own rows.
TEST_F(SelectGroupReuseTest, DropAndAlterBetweenExecutions) {
  const std::u16string queries[] = {
      u"SELECT MAX(V) FROM S",
      u"SELECT V, COUNT(*) FROM S GROUP BY V ORDER BY V",
  };
  for (const std::u16string& query : queries) {
    Make(u"CREATE TABLE S (K INTEGER, V VARCHAR(2))");
    Fill(u"S", {u"K", u"V"}, {{I(1), S(u"ab")}, {I(2), S(u"b")}, {I(3), S(u"ab")}});
    TStatementPtr kept(PrepareNew(query));
    const TRows first = RunPrepared(kept.get());
    EXPECT_EQ(first, Fresh(query, {}));
    Make(u"ALTER TABLE S ADD COLUMN B VARCHAR(20)");
    EXPECT_EQ(RunPrepared(kept.get()), first);
    Make(u"DROP TABLE S");
    const TRows dropped = RunPrepared(kept.get());
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].substr(0, 6), u"error ");
    Make(u"CREATE TABLE S (K INTEGER, V VARCHAR(2))");
    Fill(u"S", {u"K", u"V"}, {{I(1), S(u"cd")}, {I(2), N()}, {I(3), S(u"a")}, {I(4), N()}});
    const TRows again = RunPrepared(kept.get());
    EXPECT_EQ(again, Fresh(query, {}));
    EXPECT_EQ(again, query == queries[0] ? TRows{u"cd"} : (TRows{u"<null>|2", u"a|1", u"cd|1"}));
    Make(u"DROP TABLE S");
  }
}

// A table dropped and made again with another type or size for a column
// the query reads: the next execution must take the new column's type (a
// kept expression type would read text as a number or cut it to the old
// size), whether or not an execution failed while the table was gone.
TEST_F(SelectGroupReuseTest, ANewColumnTypeIsTakenAfterDropAndCreate) {
  struct TCase {
    const char16_t* Before;
    const char16_t* After;
    std::vector<std::vector<TzdVariant>> Rows;
  };
  const TCase cases[] = {
      {u"V INTEGER", u"V VARCHAR(12)", {{I(1), S(u"b")}, {I(2), S(u"abcdefghij")}}},
      {u"V VARCHAR(2)", u"V VARCHAR(12)", {{I(1), S(u"ab")}, {I(2), S(u"abcdefghij")}}},
      {u"V VARCHAR(8)", u"V INTEGER", {{I(1), I(70000)}, {I(2), I(-3)}}},
  };
  const std::u16string queries[] = {
      u"SELECT MAX(V) FROM S",
      u"SELECT V FROM S ORDER BY V",
      u"SELECT V, COUNT(*) FROM S GROUP BY V ORDER BY V",
  };
  for (const bool failInBetween : {false, true}) {
    for (const TCase& c : cases) {
      for (const std::u16string& query : queries) {
        const std::string where = zdUtf16ToUtf8(query + u" / " + c.Before + u" -> " + c.After) +
                                  (failInBetween ? " (failed run in between)" : "");
        Make(u"CREATE TABLE S (K INTEGER, " + std::u16string(c.Before) + u")");
        Fill(u"S", {u"K", u"V"}, {{I(1), N()}});
        TStatementPtr kept(PrepareNew(query));
        EXPECT_EQ(RunPrepared(kept.get()), Fresh(query, {})) << where;
        Make(u"DROP TABLE S");
        if (failInBetween) {
          const TRows dropped = RunPrepared(kept.get());
          ASSERT_EQ(dropped.size(), 1u) << where;
          EXPECT_EQ(dropped[0].substr(0, 6), u"error ") << where;
        }
        Make(u"CREATE TABLE S (K INTEGER, " + std::u16string(c.After) + u")");
        Fill(u"S", {u"K", u"V"}, c.Rows);
        EXPECT_EQ(RunPrepared(kept.get()), Fresh(query, {})) << where;
        Make(u"DROP TABLE S");
      }
    }
  }
}

// An aggregate whose argument is a plain column of the one table read
// takes the value from the column's field. Every function, DISTINCT and
// NULLs must give what the same values give computed through an
// expression (a double sign) and through a GROUP BY, in every execution of
// a kept statement, also after rows and the table's columns changed
// between two executions.
TEST_F(SelectGroupReuseTest, APlainColumnArgumentGivesWhatItsExpressionGives) {
  Make(u"CREATE TABLE P (K INTEGER, C INTEGER, I INTEGER, R DOUBLE PRECISION, T VARCHAR(6))");
  Make(u"CREATE INDEX PC ON P (C)");
  std::vector<std::vector<TzdVariant>> rows;
  for (int32_t k = 1; k <= 40; ++k) {
    const std::u16string text = u"t" + std::u16string(1, static_cast<char16_t>(u'a' + k % 9));
    rows.push_back({I(k), I(k % 4), k % 6 == 0 ? N() : I(k % 7 - 3),
                    k % 5 == 0 ? N() : TzdVariant::Double(k * 0.25 - 3), k % 3 == 0 ? N() : S(text)});
  }
  Fill(u"P", {u"K", u"C", u"I", u"R", u"T"}, rows);
  struct TQuery {
    std::u16string Plain;
    std::u16string Grouped;
    std::u16string Signed;  // empty for text
    TStatementPtr Kept;
  };
  std::vector<TQuery> queries;
  for (const std::u16string f : {u"COUNT(", u"SUM(", u"AVG(", u"MIN(", u"MAX(", u"COUNT(DISTINCT ", u"SUM(DISTINCT "}) {
    for (const std::u16string column : {u"I", u"R", u"T"}) {
      const bool text = column == u"T";
      if (text && (f.find(u"SUM") != std::u16string::npos || f == u"AVG(")) continue;
      TQuery q;
      q.Plain = u"SELECT " + f + column + u") FROM P WHERE C = :n";
      q.Grouped = u"SELECT " + f + column + u") FROM P WHERE C = :n GROUP BY C";
      if (!text) q.Signed = u"SELECT " + f + u"-(-" + column + u")) FROM P WHERE C = :n";
      q.Kept.reset(PrepareNew(q.Plain));
      queries.push_back(std::move(q));
    }
  }
  const auto check = [&](const std::string& aWhen) {
    for (TQuery& q : queries) {
      for (const int32_t n : {1, 3, 0, 2, 9}) {
        const std::string where = aWhen + ": " + zdUtf16ToUtf8(q.Plain) + " with n = " + std::to_string(n);
        const TRows got = RunPrepared(q.Kept.get(), {n});
        ASSERT_EQ(got.size(), 1u) << where;
        EXPECT_NE(got[0].rfind(u"error", 0), 0u) << where << ": " << zdUtf16ToUtf8(got[0]);
        // Chapter 9 has no rows, and so no group.
        if (n != 9) EXPECT_EQ(got, Fresh(q.Grouped, {n})) << where;
        if (!q.Signed.empty()) EXPECT_EQ(got, Fresh(q.Signed, {n})) << where;
      }
    }
  };
  check("as filled");
  Make(u"UPDATE P SET I = I * 2, R = R + 1, T = 'z' WHERE K < 9");
  Make(u"DELETE FROM P WHERE K > 36");
  check("after writes");
  Make(u"ALTER TABLE P ADD COLUMN B VARCHAR(20)");
  check("after a column was added");
  // The answers themselves for one chapter, so that a fault all paths
  // share shows: I of chapter 1 after the writes is -4, 4, -1, 3, 0, -3,
  // 1, -2 and 2 (K 1, 5, 9, 13, 17, 21, 25, 29, 33).
  TStatementPtr sum(PrepareNew(u"SELECT SUM(I), COUNT(I), MIN(I), MAX(I) FROM P WHERE C = :n"));
  EXPECT_EQ(RunPrepared(sum.get(), {1}), (TRows{u"0|9|-4|4"}));
}

}  // namespace
