// A prepared query keeps, with its binding and plan, the WHERE filters it
// prunes its scanned sources with. Whatever changes between executions (a
// parameter, an index made or dropped, a column added, the table made
// again) must give the rows a statement prepared afresh gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

class PreparedFiltersTest : public SqlEngineFixture {
 protected:
  // The rows of one execution of aStatement, sorted.
  static std::vector<std::u16string> ExecRows(TzdAbstractStatement* aStatement) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(TryExec(aStatement, &cursor), u"");
    if (cursor == nullptr) return {};
    std::vector<std::u16string> rows = ReadCursorRows(cursor, nullptr, u"NULL");
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The rows aText gives prepared now, with aParams.
  std::vector<std::u16string> FreshRows(const std::u16string& aText, const std::vector<int32_t>& aParams) {
    TzdAbstractStatement* statement = Prepare(aText);
    if (statement == nullptr) return {};
    SetInts(statement, aParams);
    std::vector<std::u16string> rows = ExecRows(statement);
    Statements.pop_back();
    return rows;
  }
  void Fill(const std::u16string& aTable, int32_t aCount, int32_t aFactor) {
    for (int32_t k = 1; k <= aCount; ++k) {
      ASSERT_EQ(Run(u"INSERT INTO " + aTable + u" (K, V) VALUES (" + zdIntToStr(k) + u", " +
                    zdIntToStr((k * aFactor) % 37) + u")"),
                u"");
    }
  }
  // Prepares aTexts once, then after each of aChanges (the first may be
  // empty: none) runs every statement with every parameter set and
  // compares its rows with the same text prepared afresh. aRemake, when a
  // change drops aTable, makes it again. Answers how many comparisons saw
  // a result aCounts accepts.
  template <class TCounts>
  int32_t CompareWithFresh(const std::vector<std::u16string>& aTexts, const std::vector<std::u16string>& aChanges,
                           const std::u16string& aDrop, const std::function<void()>& aRemake, TCounts aCounts) {
    std::vector<TzdAbstractStatement*> statements;
    for (const std::u16string& text : aTexts) {
      statements.push_back(Prepare(text));
      EXPECT_NE(statements.back(), nullptr) << zdUtf16ToUtf8(text);
      if (statements.back() == nullptr) return 0;
    }
    const std::vector<std::vector<int32_t>> params = {{10, 30}, {0, 5}, {36, 36}, {20, 100}, {3, 8}};
    int32_t checked = 0;
    for (const std::u16string& change : aChanges) {
      if (!change.empty()) {
        EXPECT_EQ(Run(change), u"") << zdUtf16ToUtf8(change);
        if (change == aDrop) aRemake();
      }
      for (const std::vector<int32_t>& values : params) {
        for (size_t i = 0; i < statements.size(); ++i) {
          SetInts(statements[i], values);
          const std::vector<std::u16string> expected = FreshRows(aTexts[i], values);
          EXPECT_EQ(ExecRows(statements[i]), expected)
              << zdUtf16ToUtf8(aTexts[i]) << " after \"" << zdUtf16ToUtf8(change) << "\" with " << values[0] << ", "
              << values[1];
          if (aCounts(expected)) ++checked;
        }
      }
    }
    return checked;
  }
};

// Queries whose planned sources are scanned and pruned by kept filters
// (joins, a filter beside an OR, a filter on a column without index), run
// with changing parameters while indexes come and go, a column is added
// and a table is made again with other rows. Each execution is compared
// with the same text prepared afresh.
TEST_F(PreparedFiltersTest, KeptFiltersFollowParametersAndStructureChanges) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE U (K INTEGER, V INTEGER)"), u"");
  Fill(u"T", 60, 7);
  Fill(u"U", 40, 11);
  const std::vector<std::u16string> texts = {
      u"SELECT T.K, U.V FROM T, U WHERE T.K = U.K AND U.V > :v AND T.V < :w",
      u"SELECT T.K FROM T, U WHERE U.K = T.V AND U.V = :v AND T.K > :w",
      u"SELECT K, V FROM U WHERE V >= :v AND (K < :w OR K > 30)",
      u"SELECT K FROM U WHERE V = :v OR V = :w",
  };
  // Between rounds: the change made, so that a filter kept from before it
  // would name a column, an index or rows that are no longer there.
  const std::vector<std::u16string> changes = {
      u"",
      u"CREATE INDEX UV ON U (V)",
      u"CREATE INDEX TV ON T (V)",
      u"DROP INDEX T.TV",
      u"ALTER TABLE U ADD COLUMN W INTEGER",
      u"DROP TABLE U",
  };
  const int32_t checked = CompareWithFresh(
      texts, changes, u"DROP TABLE U",
      [&] {
        ASSERT_EQ(Run(u"CREATE TABLE U (V INTEGER, K INTEGER)"), u"");
        ASSERT_EQ(Run(u"CREATE INDEX UK ON U (K)"), u"");
        Fill(u"U", 55, 5);
      },
      [](const std::vector<std::u16string>& aRows) { return !aRows.empty(); });
  // The comparison saw rows, not only empty results on both sides.
  EXPECT_GT(checked, 60);
}

// Aggregates without GROUP BY keep their plan (factor levels and filters)
// with their binding too. A prepared one, run with changing parameters
// while rows are written, an index comes and goes, a column is added and
// the table is made again, answers as the same text prepared afresh.
TEST_F(PreparedFiltersTest, KeptAggregatePlansFollowWritesAndStructureChanges) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE INDEX TK ON T (K)"), u"");
  Fill(u"T", 80, 7);
  const std::vector<std::u16string> texts = {
      u"SELECT AVG(V) FROM T WHERE K = :v AND V <> :w",
      u"SELECT SUM(V), COUNT(*), MIN(K) FROM T WHERE K BETWEEN :v AND :w",
      u"SELECT MAX(K), AVG(V) FROM T WHERE V > :v AND K < :w",
      u"SELECT COUNT(V) FROM T WHERE V = :v OR K = :w",
      // The row comes and goes between executions.
      u"SELECT SUM(V) FROM T WHERE K < :v HAVING COUNT(*) * 4 > :w",
  };
  const std::vector<std::u16string> changes = {
      u"",
      u"UPDATE T SET V = V + 3 WHERE K < 40",
      u"INSERT INTO T (K, V) VALUES (10, 30)",
      u"CREATE INDEX TV ON T (V)",
      u"DELETE FROM T WHERE K > 70",
      u"DROP INDEX T.TK",
      u"ALTER TABLE T ADD COLUMN W INTEGER",
      u"DROP TABLE T",
  };
  const int32_t checked = CompareWithFresh(
      texts, changes, u"DROP TABLE T",
      [&] {
        ASSERT_EQ(Run(u"CREATE TABLE T (V INTEGER, K INTEGER)"), u"");
        ASSERT_EQ(Run(u"CREATE INDEX TK ON T (K)"), u"");
        Fill(u"T", 55, 5);
      },
      [](const std::vector<std::u16string>& aRows) {
        return !aRows.empty() && aRows[0].find(u"NULL") == std::u16string::npos;
      });
  // The comparison saw values, not only NULLs on both sides.
  EXPECT_GT(checked, 80);
}

}  // namespace
