// A prepared query keeps, with its binding and plan, the WHERE filters it
// prunes its scanned sources with. Whatever changes between executions (a
// parameter, an index made or dropped, a column added, the table made
// again) must give the rows a statement prepared afresh gives.
#include <gtest/gtest.h>

#include <algorithm>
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
  const std::u16string texts[] = {
      u"SELECT T.K, U.V FROM T, U WHERE T.K = U.K AND U.V > :v AND T.V < :w",
      u"SELECT T.K FROM T, U WHERE U.K = T.V AND U.V = :v AND T.K > :w",
      u"SELECT K, V FROM U WHERE V >= :v AND (K < :w OR K > 30)",
      u"SELECT K FROM U WHERE V = :v OR V = :w",
  };
  std::vector<TzdAbstractStatement*> statements;
  for (const std::u16string& text : texts) {
    statements.push_back(Prepare(text));
    ASSERT_NE(statements.back(), nullptr);
  }
  const std::vector<std::vector<int32_t>> params = {{10, 30}, {0, 5}, {36, 36}, {20, 100}, {3, 8}};
  // Between rounds: the change made, so that a filter kept from before it
  // would name a column, an index or rows that are no longer there.
  const std::u16string changes[] = {
      u"",
      u"CREATE INDEX UV ON U (V)",
      u"CREATE INDEX TV ON T (V)",
      u"DROP INDEX T.TV",
      u"ALTER TABLE U ADD COLUMN W INTEGER",
      u"DROP TABLE U",
  };
  int32_t checked = 0;
  for (const std::u16string& change : changes) {
    if (!change.empty()) {
      ASSERT_EQ(Run(change), u"") << zdUtf16ToUtf8(change);
      if (change == u"DROP TABLE U") {
        ASSERT_EQ(Run(u"CREATE TABLE U (V INTEGER, K INTEGER)"), u"");
        ASSERT_EQ(Run(u"CREATE INDEX UK ON U (K)"), u"");
        Fill(u"U", 55, 5);
      }
    }
    for (const std::vector<int32_t>& values : params) {
      for (size_t i = 0; i < statements.size(); ++i) {
        SetInts(statements[i], values);
        const std::vector<std::u16string> expected = FreshRows(texts[i], values);
        ASSERT_EQ(ExecRows(statements[i]), expected)
            << zdUtf16ToUtf8(texts[i]) << " after \"" << zdUtf16ToUtf8(change) << "\" with " << values[0] << ", "
            << values[1];
        if (!expected.empty()) ++checked;
      }
    }
  }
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
  const std::u16string texts[] = {
      u"SELECT AVG(V) FROM T WHERE K = :v AND V <> :w",
      u"SELECT SUM(V), COUNT(*), MIN(K) FROM T WHERE K BETWEEN :v AND :w",
      u"SELECT MAX(K), AVG(V) FROM T WHERE V > :v AND K < :w",
      u"SELECT COUNT(V) FROM T WHERE V = :v OR K = :w",
      // The row comes and goes between executions.
      u"SELECT SUM(V) FROM T WHERE K < :v HAVING COUNT(*) * 4 > :w",
  };
  std::vector<TzdAbstractStatement*> statements;
  for (const std::u16string& text : texts) {
    statements.push_back(Prepare(text));
    ASSERT_NE(statements.back(), nullptr);
  }
  const std::vector<std::vector<int32_t>> params = {{10, 30}, {0, 5}, {36, 36}, {20, 100}, {3, 8}};
  const std::u16string changes[] = {
      u"",
      u"UPDATE T SET V = V + 3 WHERE K < 40",
      u"INSERT INTO T (K, V) VALUES (10, 30)",
      u"CREATE INDEX TV ON T (V)",
      u"DELETE FROM T WHERE K > 70",
      u"DROP INDEX T.TK",
      u"ALTER TABLE T ADD COLUMN W INTEGER",
      u"DROP TABLE T",
  };
  int32_t checked = 0;
  for (const std::u16string& change : changes) {
    if (!change.empty()) {
      ASSERT_EQ(Run(change), u"") << zdUtf16ToUtf8(change);
      if (change == u"DROP TABLE T") {
        ASSERT_EQ(Run(u"CREATE TABLE T (V INTEGER, K INTEGER)"), u"");
        ASSERT_EQ(Run(u"CREATE INDEX TK ON T (K)"), u"");
        Fill(u"T", 55, 5);
      }
    }
    for (const std::vector<int32_t>& values : params) {
      for (size_t i = 0; i < statements.size(); ++i) {
        SetInts(statements[i], values);
        const std::vector<std::u16string> expected = FreshRows(texts[i], values);
        ASSERT_EQ(ExecRows(statements[i]), expected)
            << zdUtf16ToUtf8(texts[i]) << " after \"" << zdUtf16ToUtf8(change) << "\" with " << values[0] << ", "
            << values[1];
        if (!expected.empty() && expected[0].find(u"NULL") == std::u16string::npos) ++checked;
      }
    }
  }
  // The comparison saw values, not only NULLs on both sides.
  EXPECT_GT(checked, 80);
}

}  // namespace
