// Grouped and aggregated SELECTs run end to end through the server
// statement: GROUP BY with HAVING, the aggregates without GROUP BY, the
// rows they read, and the select-list rules.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class SelectGroupTest : public SelectFixture {
 protected:
  // T (K, V): K NULL, 1 or 2, with an index on K when aIndexed.
  void MakeT(bool aIndexed) {
    Make(u"CREATE TABLE T (K INTEGER, V INTEGER)");
    Fill(u"T", {u"K", u"V"}, {{N(), I(1)}, {I(1), I(2)}, {N(), I(3)}, {I(1), I(4)}, {I(2), I(5)}});
    if (aIndexed) Make(u"CREATE INDEX ParK ON T (K)");
  }
};

// The application's own query, run as the application runs it: prepared
// once, the parameter set before each execution.
TEST_F(SelectGroupTest, TheMainRoadAverageAnswersPerChapter) {
  Make(u"CREATE TABLE Projet_Detail (PD_ID INTEGER, PD_CHAPITRE INTEGER, PD_TAUX SHORTINT)");
  Fill(u"Projet_Detail", {u"PD_ID", u"PD_CHAPITRE", u"PD_TAUX"},
       {{I(1), I(1), I(1)}, {I(2), I(1), I(2)}, {I(3), I(3), N()}, {I(4), I(3), I(-7)}});
  const std::u16string query = u"Select AVG(PD_TAUX) From Projet_Detail Where PD_CHAPITRE=:PD_CHAPITRE";
  for (bool indexed : {false, true}) {
    if (indexed) Make(u"CREATE INDEX ParChapitre ON Projet_Detail (PD_CHAPITRE)");
    Prepared.clear();
    // The average of integers truncates; no row gives 0; a NULL is not
    // counted.
    EXPECT_EQ(RunQuery(query, {1}), TRows{u"1"}) << indexed;
    EXPECT_EQ(RunQuery(query, {2}), TRows{u"0"}) << indexed;
    EXPECT_EQ(RunQuery(query, {3}), TRows{u"-7"}) << indexed;
    EXPECT_EQ(RunQuery(query, {1}), TRows{u"1"}) << indexed;
  }
}

// The doubles are averaged as stored, with or without grouping (the
// grouping table's field is not rounded to its decimals).
TEST_F(SelectGroupTest, AverageOfDoublesIsExactOnBothPaths) {
  Make(u"CREATE TABLE D (K INTEGER, X DOUBLE PRECISION)");
  Fill(u"D", {u"K", u"X"}, {{I(1), TzdVariant::Double(0.125)}, {I(1), TzdVariant::Double(0.25)}});
  const TRows plain = RunQuery(u"SELECT AVG(X) FROM D");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0], TzdVariant::Double(0.1875).AsText());
  EXPECT_EQ(RunQuery(u"SELECT K, AVG(X) FROM D GROUP BY K"), TRows{u"1|" + TzdVariant::Double(0.1875).AsText()});
}

TEST_F(SelectGroupTest, NullGroupValuesFormOneGroupAndHavingFiltersGroups) {
  MakeT(false);
  EXPECT_EQ(RunQuery(u"SELECT K, COUNT(*), SUM(V), MIN(V), MAX(V) FROM T GROUP BY K"),
            (TRows{u"<null>|2|4|1|3", u"1|2|6|2|4", u"2|1|5|5|5"}));
  EXPECT_EQ(RunQuery(u"SELECT K, COUNT(V) AS N FROM T GROUP BY K HAVING COUNT(*) > 1"), (TRows{u"<null>|2", u"1|2"}));
  EXPECT_EQ(RunQuery(u"SELECT K FROM T GROUP BY K HAVING SUM(V) > 100"), TRows{});
  // A grouped value takes part in an expression of the select list.
  EXPECT_EQ(RunQuery(u"SELECT K * 10 + COUNT(*) FROM T WHERE K IS NOT NULL GROUP BY K"), (TRows{u"12", u"21"}));
  // Without GROUP BY, a HAVING that is not True gives no row.
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) FROM T HAVING COUNT(*) > 100"), TRows{});
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) FROM T HAVING COUNT(*) > 1"), TRows{u"5"});
}

// 'e' and 'é' are one value for an accent-insensitive column: the sort
// that brings the groups together and the group break must agree, or the
// group is cut in two around 'f'.
TEST_F(SelectGroupTest, AccentInsensitiveValuesFormOneGroup) {
  Make(u"CREATE TABLE G (Nom VARCHAR(10) LOCALE 1036 IGNORE NONSPACE, V INTEGER)");
  Fill(u"G", {u"Nom", u"V"}, {{S(u"e"), I(1)}, {S(u"f"), I(2)}, {S(u"\u00e9"), I(3)}, {S(u"e"), I(4)}});
  const TRows rows = RunQuery(u"SELECT Nom, COUNT(*), SUM(V) FROM G GROUP BY Nom");
  ASSERT_EQ(rows.size(), 2u) << zdUtf16ToUtf8(rows.empty() ? u"" : rows[0]);
  EXPECT_EQ(rows[0].substr(1), u"|3|8");
  EXPECT_EQ(rows[1], u"f|1|2");
  // A collation written in GROUP BY does the same for a column without one.
  Make(u"CREATE TABLE H (Nom VARCHAR(10))");
  Fill(u"H", {u"Nom"}, {{S(u"e")}, {S(u"f")}, {S(u"\u00e9")}});
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) FROM H GROUP BY Nom").size(), 3u);
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) FROM H GROUP BY Nom LOCALE 1036 IGNORE NONSPACE"), (TRows{u"2", u"1"}));
}

// With an index on K, MIN and MAX read from its end; the NULLs at the
// start of the ascending index do not count as the one row.
TEST_F(SelectGroupTest, MinAndMaxOfAnIndexedFieldReadOneRow) {
  Make(u"CREATE TABLE M (K INTEGER, V INTEGER)");
  Fill(u"M", {u"K", u"V"}, {{I(5), I(1)}, {N(), I(2)}, {I(3), I(3)}, {N(), I(4)}, {I(7), I(5)}, {I(4), I(6)}});
  Make(u"CREATE INDEX ParK ON M (K)");
  int32_t read = -1;
  EXPECT_EQ(RunQuery(u"SELECT MAX(K) FROM M", {}, &read), TRows{u"7"});
  EXPECT_EQ(read, 1);
  EXPECT_EQ(RunQuery(u"SELECT MIN(K) FROM M", {}, &read), TRows{u"3"});
  EXPECT_EQ(read, 3);  // two NULL keys, then the smallest value
  // A WHERE filters the rows before the one row counts.
  EXPECT_EQ(RunQuery(u"SELECT MIN(K) FROM M WHERE V > 3"), TRows{u"4"});
  EXPECT_EQ(RunQuery(u"SELECT MAX(K) FROM M WHERE V < 3"), TRows{u"5"});
  EXPECT_EQ(RunQuery(u"SELECT MAX(K) FROM M WHERE K < 5"), TRows{u"4"});
  EXPECT_EQ(RunQuery(u"SELECT MIN(K) FROM M WHERE K IS NULL"), TRows{u"<null>"});
  // Without an index every row is read.
  EXPECT_EQ(RunQuery(u"SELECT MIN(V), MAX(V) FROM M", {}, &read), TRows{u"1|6"});
  EXPECT_EQ(read, 6);
}

TEST_F(SelectGroupTest, IntegerSumsPastInt32OnEveryPath) {
  Make(u"CREATE TABLE S (K INTEGER, V INTEGER)");
  Fill(u"S", {u"K", u"V"}, {{I(1), I(2000000000)}, {I(1), I(2000000000)}});
  EXPECT_EQ(RunQuery(u"SELECT SUM(V) FROM S"), TRows{u"4000000000"});
  EXPECT_EQ(RunQuery(u"SELECT SUM(V) * 1 FROM S"), TRows{u"4000000000"});
  EXPECT_EQ(RunQuery(u"SELECT K, SUM(V) FROM S GROUP BY K"), TRows{u"1|4000000000"});
  // Two aggregates in one column, each typed on its own.
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) + SUM(V), MAX(V) FROM S"), (TRows{u"4000000002|2000000000"}));
}

TEST_F(SelectGroupTest, CountingWithoutReadingRows) {
  MakeT(true);
  int32_t read = -1;
  TRows columns;
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) FROM T", {}, &read), TRows{u"5"});
  EXPECT_EQ(read, 0);
  EXPECT_EQ(RunQuery(u"SELECT COUNT(*) FROM T WHERE V > 2", {}, &read), TRows{u"3"});
  EXPECT_EQ(read, 5);
  // GROUP BY an indexed column with COUNT(*) only: the keys give it all.
  EXPECT_EQ(RunQuery(u"SELECT K, COUNT(*) FROM T GROUP BY K", {}, &read), (TRows{u"<null>|2", u"1|2", u"2|1"}));
  EXPECT_EQ(read, 0);
  // A COUNT of a column leaves its NULLs out, which needs the rows.
  EXPECT_EQ(RunQuery(u"SELECT K, COUNT(K) FROM T GROUP BY K", {}, &read), (TRows{u"<null>|0", u"1|2", u"2|1"}));
  EXPECT_EQ(read, 5);
}

TEST_F(SelectGroupTest, SelectListAndGroupingMessages) {
  MakeT(false);
  Make(u"CREATE TABLE W (Nom VARCHAR(10))");
  struct TCase {
    std::u16string Query;
    std::u16string Message;
  };
  const TCase cases[] = {
      {u"SELECT K, V FROM T GROUP BY K", u"Column references must either be in aggregate functions or grouped on: \"V\""},
      {u"SELECT V, COUNT(*) FROM T", u"Column references must either be in aggregate functions or grouped on: \"V\""},
      {u"SELECT K, COUNT(*) FROM T GROUP BY K, K", u"Duplicate Group by item: K"},
      {u"SELECT V + 1, COUNT(*) FROM T GROUP BY K",
       u"The column reference \"V\" must either appear in the grouping list or in an aggregate expression"},
      {u"SELECT COUNT(*) FROM T HAVING V > 1",
       u"The column reference \"V\" must either appear in the grouping list or in an aggregate expression"},
      {u"SELECT SUM(Nom) FROM W", u"The SUM aggregate function requires a numeric expression as its argument."},
      {u"SELECT Nom, AVG(Nom) FROM W GROUP BY Nom",
       u"The AVG aggregate function requires a numeric expression as its argument."},
      {u"SELECT COUNT(*) FROM T GROUP BY X.K",
       u"Grouping field \"X.K\" references a table that is not valid in this context."},
  };
  for (const TCase& c : cases) {
    const TRows rows = RunQuery(c.Query);
    ASSERT_EQ(rows.size(), 1u) << zdUtf16ToUtf8(c.Query);
    EXPECT_NE(rows[0].find(c.Message), std::u16string::npos) << zdUtf16ToUtf8(rows[0]);
  }
}

// A grouped result is ordered and cut like any other, and serves as a
// derived table.
TEST_F(SelectGroupTest, GroupsAreOrderedCutAndUsedAsSubqueries) {
  MakeT(false);
  EXPECT_EQ(RunQuery(u"SELECT TOP 2 K, SUM(V) AS Total FROM T GROUP BY K ORDER BY Total DESC"),
            (TRows{u"1|6", u"2|5"}));
  // DISTINCT applies to the output rows of the groups.
  EXPECT_EQ(RunQuery(u"SELECT DISTINCT COUNT(*) FROM T GROUP BY K"), (TRows{u"1", u"2"}));
  EXPECT_EQ(RunQuery(u"SELECT D.K, D.N FROM (SELECT K, COUNT(*) AS N FROM T GROUP BY K) D WHERE D.N = 1"),
            TRows{u"2|1"});
  EXPECT_EQ(RunQuery(u"SELECT T.V FROM T, (SELECT MAX(V) AS M FROM T) D WHERE T.V = D.M"), TRows{u"5"});
  // The statement runs again with the same answers (bindings restored).
  EXPECT_EQ(RunQuery(u"SELECT K, SUM(V) FROM T GROUP BY K"), RunQuery(u"SELECT K, SUM(V) FROM T GROUP BY K"));
}

// A name stands for an output column by whole name segments: "id" is
// "p.id", never "p.pid".
TEST_F(SelectGroupTest, GroupAndSortNamesMatchWholeSegments) {
  Make(u"CREATE TABLE P (pid INTEGER, id INTEGER)");
  TzdAbstractCursor* cursor = nullptr;
  ASSERT_EQ(Exec(u"SELECT p.pid AS PX, p.id AS IX FROM P p", &cursor), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_NE(cursor, nullptr);
  TzdSqlSELECT* select = nullptr;
  Statement->GetRootNode()->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (select == nullptr && aNode->IsSqlSelect()) select = static_cast<TzdSqlSELECT*>(aNode);
      },
      nullptr, true);
  ASSERT_NE(select, nullptr);
  auto* dictionary = dynamic_cast<TzdDataDictionary*>(cursor->GetTableDescriptor());
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(select->GroupColumnFieldIndex(nullptr, dictionary, u"id"), 1);
  EXPECT_EQ(select->GroupColumnFieldIndex(nullptr, dictionary, u"p.id"), 1);
  EXPECT_EQ(select->GroupColumnFieldIndex(nullptr, dictionary, u"pid"), 0);
  EXPECT_EQ(select->GroupColumnFieldIndex(nullptr, dictionary, u"\"IX\""), 1);
  EXPECT_EQ(select->GroupColumnFieldIndex(nullptr, dictionary, u"d"), -1);
  cursor->Free();
}

}  // namespace

// A prepared join runs again with the same answer: nothing bound to the
// tables of the first run survives into the second.
TEST_F(SelectGroupTest, APreparedJoinRunsAgain) {
  MakeT(false);
  Make(u"CREATE TABLE U (K INTEGER, W INTEGER)");
  Fill(u"U", {u"K", u"W"}, {{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}});
  for (const char16_t* query : {u"SELECT T.V, U.W FROM T JOIN U ON T.K = U.K",
                                u"SELECT T.V, U.W FROM T, U WHERE T.K = U.K",
                                u"SELECT T.V, U.W FROM T LEFT JOIN U ON T.K = U.K"}) {
    Prepared.clear();
    TRows first = RunQuery(query);
    std::sort(first.begin(), first.end());
    for (int32_t run = 0; run < 2; ++run) {
      TRows again = RunQuery(query);
      std::sort(again.begin(), again.end());
      EXPECT_EQ(again, first) << zdUtf16ToUtf8(query);
    }
  }
}

// A prepared query keeps its index range on every run: the second run of
// a keyed read reads as few rows as the first.
TEST_F(SelectGroupTest, APreparedKeyedReadKeepsItsRange) {
  MakeT(true);
  const std::u16string query = u"SELECT V FROM T WHERE K = :K";
  int32_t first = -1;
  EXPECT_EQ(RunQuery(query, {2}, &first), TRows{u"5"});
  for (int32_t key : {2, 1}) {
    int32_t again = -1;
    EXPECT_EQ(RunQuery(query, {key}, &again).size(), key == 2 ? 1u : 2u);
    EXPECT_EQ(again, key == 2 ? first : 2) << key;
  }
  EXPECT_EQ(first, 1);
}

// An aggregate of the outer query inside a subquery of HAVING has the
// group's value on every run of the prepared statement: the subquery is
// bound again for each run, and its aggregate keeps reading the outer
// group's counter, not a counter of its own or of the previous run.
TEST_F(SelectGroupTest, AnOuterAggregateInASubqueryAnswersPerGroupOnEveryRun) {
  MakeT(false);
  Make(u"CREATE TABLE U (W INTEGER)");
  Fill(u"U", {u"W"}, {{I(10)}});
  // Sums per group: NULL 4, 1 6, 2 5.
  const std::u16string grouped = u"SELECT K FROM T GROUP BY K HAVING EXISTS (SELECT 1 FROM U WHERE U.W = SUM(T.V) + :P)";
  EXPECT_EQ(RunQuery(grouped, {6}), TRows{u"<null>"});
  EXPECT_EQ(RunQuery(grouped, {4}), TRows{u"1"});
  EXPECT_EQ(RunQuery(grouped, {5}), TRows{u"2"});
  EXPECT_EQ(RunQuery(grouped, {0}), TRows{});
  const std::u16string whole = u"SELECT COUNT(*) FROM T HAVING EXISTS (SELECT 1 FROM U WHERE U.W = SUM(T.V) - :P)";
  EXPECT_EQ(RunQuery(whole, {5}), TRows{u"5"});
  EXPECT_EQ(RunQuery(whole, {4}), TRows{});
  EXPECT_EQ(RunQuery(whole, {5}), TRows{u"5"});
}

// An outer aggregate in a subquery's own select list keeps the group's
// value on every run of the prepared statement (the subquery binds again
// for each group and run, and must keep the node whose counter the outer
// query fills); and a query whose only aggregates are such ones gives one
// row, also over no row at all.
TEST_F(SelectGroupTest, AnOuterAggregateInASubquerySelectListAnswersOnEveryRun) {
  MakeT(false);
  Make(u"CREATE TABLE U (W INTEGER)");
  Fill(u"U", {u"W"}, {{I(10)}, {I(20)}});
  // Sums per group: NULL 4, 1 6, 2 5.
  const std::u16string grouped = u"SELECT K, 0 + (SELECT SUM(T.V) + :P FROM U WHERE U.W = 10) FROM T GROUP BY K";
  EXPECT_EQ(RunQuery(grouped, {0}), (TRows{u"<null>|4", u"1|6", u"2|5"}));
  EXPECT_EQ(RunQuery(grouped, {100}), (TRows{u"<null>|104", u"1|106", u"2|105"}));
  const std::u16string whole = u"SELECT (SELECT MAX(T.V) - :P FROM U WHERE U.W = 20) FROM T WHERE T.V > 1";
  EXPECT_EQ(RunQuery(whole, {1}), TRows{u"4"});
  EXPECT_EQ(RunQuery(whole, {2}), TRows{u"3"});
  // Over no row of T the outer MAX is NULL; the subquery's one row reads it.
  EXPECT_EQ(RunQuery(u"SELECT (SELECT MAX(T.V) FROM U WHERE U.W = 20) FROM T WHERE T.V > 9"), TRows{u"<null>"});
  // Over no row of U the subquery itself gives no row: NULL, not a count.
  EXPECT_EQ(RunQuery(u"SELECT (SELECT COUNT(T.V) FROM U WHERE U.W = 0) FROM T"), TRows{u"<null>"});
}
