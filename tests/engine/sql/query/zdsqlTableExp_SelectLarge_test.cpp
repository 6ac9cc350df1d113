// Large statements: long AND lists, a WHERE mixing OR lists, IN subqueries
// and ranges, a UNION ALL of many branches, and joins of many tables. Each
// must prepare (simplification and planning stay near-linear in the
// statement's size and never refuse a valid statement) and give the rows
// the text asks for. The sizes are those where the work used to grow with
// the square, the cube or the power of the size; the speed itself is
// measured in bench/zdsqlPlanSize_bench.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

std::u16string Num(int32_t aValue) { return zdIntToStr(aValue); }

class SelectLargeTest : public SelectFixture {
 protected:
  // T (K, A, B): K 0..59, A = K mod 7, B = K mod 5; U (K, C): K 0..59
  // step 2, C = K mod 11.
  void MakeTables() {
    ASSERT_EQ(Exec(u"CREATE TABLE T (K INTEGER, A INTEGER, B INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    ASSERT_EQ(Exec(u"CREATE TABLE U (K INTEGER, C INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    std::vector<std::vector<TzdVariant>> t, u;
    for (int32_t k = 0; k < 60; ++k) t.push_back({I(k), I(k % 7), I(k % 5)});
    for (int32_t k = 0; k < 60; k += 2) u.push_back({I(k), I(k % 11)});
    Fill(u"T", {u"K", u"A", u"B"}, t);
    Fill(u"U", {u"K", u"C"}, u);
  }

  // aCount tables C1 .. C<aCount> (K, V) of ten rows each, K 0..9 and
  // V = K + table number; with aIndexed an index on K.
  void MakeChain(int32_t aCount, bool aIndexed) {
    for (int32_t n = 1; n <= aCount; ++n) {
      const std::u16string name = u"C" + Num(n);
      ASSERT_EQ(Exec(u"CREATE TABLE " + name + u" (K INTEGER, V INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
      if (aIndexed) ASSERT_EQ(Exec(u"CREATE INDEX " + name + u"K ON " + name + u" (K)"), 0u) << zdUtf16ToUtf8(Error);
      std::vector<std::vector<TzdVariant>> rows;
      for (int32_t k = 0; k < 10; ++k) rows.push_back({I(k), I(k + n)});
      Fill(name, {u"K", u"V"}, rows);
    }
  }

  // SELECT C1.K, C<n>.V FROM C1, ..., C<n> WHERE C1.K = C2.K AND ... AND
  // C1.K < 4: each table is joined to the next.
  static std::u16string ChainQuery(int32_t aCount) {
    std::u16string from, where;
    for (int32_t n = 1; n <= aCount; ++n) {
      from += (n > 1 ? u", C" : u"C") + Num(n);
      if (n > 1) where += u"C" + Num(n - 1) + u".K = C" + Num(n) + u".K AND ";
    }
    return u"SELECT C1.K, C" + Num(aCount) + u".V FROM " + from + u" WHERE " + where + u"C1.K < 4";
  }
  static std::vector<std::u16string> ChainRows(int32_t aCount) {
    std::vector<std::u16string> rows;
    for (int32_t k = 0; k < 4; ++k) rows.push_back(Num(k) + u"|" + Num(k + aCount));
    return rows;
  }
};

// Thousands of AND-ed comparisons, with duplicates, NOTs and BETWEENs
// among them: every one of them still filters.
TEST_F(SelectLargeTest, ALongAndOfComparisonsPreparesAndFilters) {
  MakeTables();
  std::u16string where = u"K >= 0";
  for (int32_t i = 0; i < 1500; ++i) {
    where += u" AND K <> " + Num(100 + i);                       // always true
    where += u" AND NOT (A = 9)";                                // duplicates of one another
    if (i % 100 == 0) where += u" AND K BETWEEN 0 AND " + Num(40 + i / 100);
  }
  where += u" AND NOT (K < 20) AND A <> 3";
  std::vector<std::u16string> expected;
  for (int32_t k = 20; k <= 40; ++k)
    if (k % 7 != 3) expected.push_back(Num(k));
  EXPECT_EQ(Sorted(Rows(u"SELECT K FROM T WHERE " + where)), Sorted(expected));
}

// A WHERE of a few hundred characters mixing OR lists, IN subqueries and
// ranges: its distribution gives many terms, each with copies of the
// subqueries, which all settle.
TEST_F(SelectLargeTest, AWhereMixingOrListsSubqueriesAndRangesPrepares) {
  MakeTables();
  const std::u16string query =
      u"SELECT K FROM T WHERE (A = 1 OR A = 2 OR A = 4 OR B = 0) "
      u"AND (K IN (SELECT K FROM U WHERE C > 3) OR K IN (SELECT U.K + 1 FROM U WHERE U.C < 2)) "
      u"AND K BETWEEN 3 AND 55 AND (B <> 2 OR A = 1) AND NOT (K > 50 AND A = 2) "
      u"AND (K < 10 OR K > 14 OR B = 4) AND (A IN (0, 1, 2, 4, 5) OR B IN (1, 3))";
  std::vector<std::u16string> expected;
  auto inU = [](int32_t aK, bool aHigh) {
    for (int32_t k = 0; k < 60; k += 2)
      if (aHigh ? (k == aK && k % 11 > 3) : (k + 1 == aK && k % 11 < 2)) return true;
    return false;
  };
  for (int32_t k = 0; k < 60; ++k) {
    const int32_t a = k % 7, b = k % 5;
    if (!(a == 1 || a == 2 || a == 4 || b == 0)) continue;
    if (!(inU(k, true) || inU(k, false))) continue;
    if (k < 3 || k > 55 || !(b != 2 || a == 1) || (k > 50 && a == 2)) continue;
    if (!(k < 10 || k > 14 || b == 4)) continue;
    if (!(a == 0 || a == 1 || a == 2 || a == 4 || a == 5 || b == 1 || b == 3)) continue;
    expected.push_back(Num(k));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Sorted(Rows(query)), Sorted(expected));
}

// Five hundred branches, each with a condition to simplify.
TEST_F(SelectLargeTest, AUnionAllOfFiveHundredBranchesPrepares) {
  MakeTables();
  std::u16string query;
  std::vector<std::u16string> expected;
  for (int32_t i = 0; i < 500; ++i) {
    if (i > 0) query += u" UNION ALL ";
    const int32_t k = i % 60;
    query += u"SELECT K FROM T WHERE K BETWEEN " + Num(k) + u" AND " + Num(k) + u" AND NOT (A = 9)";
    expected.push_back(Num(k));
  }
  EXPECT_EQ(Sorted(Rows(query)), Sorted(expected));
}

// Chains of 16 and 20 tables, joined through WHERE and through JOIN ... ON,
// with and without indexes.
TEST_F(SelectLargeTest, ChainsOfManyTablesJoin) {
  MakeChain(20, false);
  for (int32_t count : {16, 20})
    EXPECT_EQ(Sorted(Rows(ChainQuery(count))), ChainRows(count)) << count;
  std::u16string joined = u"SELECT C1.K, C16.V FROM C1";
  for (int32_t n = 2; n <= 16; ++n)
    joined += u" INNER JOIN C" + Num(n) + u" ON C" + Num(n - 1) + u".K = C" + Num(n) + u".K";
  EXPECT_EQ(Sorted(Rows(joined + u" WHERE C1.K < 4")), ChainRows(16));
}

// Sixty-four tables, the most a join takes: each table equals the next,
// so every K is equal to every other, but the planner gets no pair for
// each two of them. Every equality still filters: rows missing from two
// tables in the middle of the chain leave their K out, whichever end the
// constant filter is written on.
TEST_F(SelectLargeTest, AChainOfSixtyFourTablesJoinsAndFilters) {
  MakeChain(64, false);
  EXPECT_EQ(Sorted(Rows(ChainQuery(64))), ChainRows(64));
  ASSERT_EQ(Exec(u"DELETE FROM C37 WHERE K = 2"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"DELETE FROM C50 WHERE K = 0"), 0u) << zdUtf16ToUtf8(Error);
  const std::vector<std::u16string> expected{u"1|65", u"3|67"};
  EXPECT_EQ(Sorted(Rows(ChainQuery(64))), expected);
  std::u16string otherEnd = ChainQuery(64);
  otherEnd.replace(otherEnd.rfind(u"C1.K < 4"), 8, u"C64.K < 4");
  EXPECT_EQ(Sorted(Rows(otherEnd)), expected);
}

TEST_F(SelectLargeTest, AChainOfManyIndexedTablesJoins) {
  MakeChain(64, true);
  for (int32_t count : {24, 64})
    EXPECT_EQ(Sorted(Rows(ChainQuery(count))), ChainRows(count)) << count;
}

}  // namespace
