// Views read by queries through the server's statement interface: every
// shape of view gives the rows, names and order of the same query written
// with the view's query inline; a view merged into the query reads the
// base table through its index; a statement prepared once follows the view
// and its table when they change between executions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

// A result as text: the column names, then one line per row.
struct TResult {
  std::string Error;
  std::vector<std::string> Names;
  std::vector<std::string> Rows;
  int64_t RecordsRead = -1;
};

class ViewMergeTest : public SqlEngineFixture {
 protected:
  void SetUp() override {
    SqlEngineFixture::SetUp();
    if (HasFailure()) return;
    Fill();
  }
  void TearDown() override {
    Statements.clear();
    SqlEngineFixture::TearDown();
  }

  using TStatementPtr = std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter>;

  TzdAbstractStatement* Prepare(const std::string& aSql, std::string& aError) {
    TzdAbstractStatement* statement = nullptr;
    EXPECT_EQ(Database->StatementAlloc(statement, 0), 0u);
    Statements.emplace_back(statement);
    TzdMemoryStream prepare;
    if (statement->Prepare(stQuery, zdUtf8ToUtf16(aSql), &prepare) != 0) {
      aError = "prepare: " + zdUtf16ToUtf8(zdSqlReadErrorStream(prepare));
    }
    return statement;
  }
  // Runs a prepared statement and reads its result.
  TResult Exec(TzdAbstractStatement* aStatement) {
    TResult result;
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    if (const uint32_t code = aStatement->Exec(cursor, omReadOnly, &reply); code != 0) {
      if (cursor != nullptr) cursor->Free();
      uint32_t last = 0;
      std::u16string message;
      EzdBaseException::GetLastConvertedException(last, message);
      result.Error = "code " + std::to_string(code) + ": " + zdUtf16ToUtf8(zdStripCustomInfos(message));
      return result;
    }
    reply.SetPosition(0);
    result.RecordsRead = zdSqlReadExecReply(reply, Session->GetClientVersion()).RecordsRead;
    std::vector<std::u16string> names;
    for (const std::u16string& row : ReadCursorRows(cursor, &names, u"")) result.Rows.push_back(zdUtf16ToUtf8(row));
    for (const std::u16string& name : names) result.Names.push_back(zdUtf16ToUtf8(name));
    return result;
  }
  TResult Query(const std::string& aSql) {
    std::string error;
    TzdAbstractStatement* statement = Prepare(aSql, error);
    if (!error.empty()) return TResult{error, {}, {}, -1};
    return Exec(statement);
  }
  void Ok(const std::string& aSql) {
    const TResult result = Query(aSql);
    ASSERT_EQ(result.Error, "") << aSql;
  }

  // t: 60 rows, k unique and indexed, a = k*7 mod 10, s a text; u: every
  // third k with b = k + 1000; t2 like t with a = k + 500.
  void Fill() {
    Ok("CREATE TABLE t (k INTEGER, a INTEGER, s VARCHAR(10))");
    Ok("CREATE UNIQUE INDEX tk ON t (k)");
    Ok("CREATE TABLE u (k INTEGER, b INTEGER)");
    Ok("CREATE TABLE t2 (k INTEGER, a INTEGER)");
    for (int k = 1; k <= 60; ++k) {
      const std::string key = std::to_string(k);
      Ok("INSERT INTO t (k, a, s) VALUES (" + key + ", " + std::to_string(k * 7 % 10) + ", 's" + key + "')");
      if (k % 3 == 0) Ok("INSERT INTO u (k, b) VALUES (" + key + ", " + std::to_string(k + 1000) + ")");
      Ok("INSERT INTO t2 (k, a) VALUES (" + key + ", " + std::to_string(k + 500) + ")");
    }
  }

  std::vector<TStatementPtr> Statements;
};

std::vector<std::string> Sorted(std::vector<std::string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

// One shape of view, a column to filter and aggregate on, and an ORDER BY
// that leaves no ties.
struct TViewShape {
  const char* Name;
  const char* Query;
  const char* Column;
  const char* Order;
};

const TViewShape kShapes[] = {
    {"simple", "SELECT k, a, s FROM t", "k", "k DESC"},
    {"with_where", "SELECT k, a FROM t WHERE a > 3 AND k <> 12", "k", "k DESC"},
    {"expressions", "SELECT k, a * 2 AS twice, s FROM t", "twice", "k DESC"},
    {"comma_join", "SELECT t.k, a, b FROM t, u WHERE t.k = u.k", "a", "k"},
    {"inner_join", "SELECT t.k, a, b FROM t INNER JOIN u ON t.k = u.k WHERE a < 8", "a", "k DESC"},
    {"over_view", "SELECT k, a FROM v_with_where WHERE k < 40", "a", "k"},
    {"group_by", "SELECT a, COUNT(*) AS n FROM t GROUP BY a", "a", "a DESC"},
    {"distinct", "SELECT DISTINCT a FROM t", "a", "a"},
    {"top", "SELECT TOP 7 k, a FROM t WHERE k > 20 ORDER BY k", "k", "k DESC"},
    {"union", "SELECT k, a FROM t WHERE k < 10 UNION SELECT k, b FROM u WHERE k > 50", "k", "k"},
    {"left_join", "SELECT t.k, a, b FROM t LEFT OUTER JOIN u ON t.k = u.k", "k", "k DESC"},
    {"column_list", "SELECT k AS kk, a FROM t", "kk", "kk"},
};

// Every shape answers a WHERE, an ORDER BY, an aggregate and "*" as the
// same query over the view's query written inline does, column names
// included; and a second run of the prepared statement agrees.
TEST_F(ViewMergeTest, EveryShapeAnswersAsTheInlineQuery) {
  for (const TViewShape& shape : kShapes) {
    ASSERT_NO_FATAL_FAILURE(Ok(std::string("CREATE VIEW v_") + shape.Name + " AS " + shape.Query)) << shape.Name;
  }
  for (const TViewShape& shape : kShapes) {
    SCOPED_TRACE(shape.Name);
    const std::string view = std::string("v_") + shape.Name;
    std::string inlineQuery = shape.Query;
    if (std::string(shape.Name) == "over_view") {
      inlineQuery = "SELECT k, a FROM (SELECT k, a FROM t WHERE a > 3 AND k <> 12) AS w WHERE k < 40";
    }
    const std::string inlineSource = "(" + inlineQuery + ") AS " + view;
    const std::string col = shape.Column;
    const std::vector<std::pair<std::string, bool>> outer = {
        {"SELECT * FROM %s WHERE " + col + " > 5", true},
        {"SELECT * FROM %s ORDER BY " + std::string(shape.Order), false},
        {"SELECT COUNT(*) AS n, MAX(" + col + ") AS m, MIN(" + col + ") AS l FROM %s WHERE " + col + " < 30", false},
        {"SELECT " + view + "." + col + " FROM %s WHERE " + view + "." + col + " BETWEEN 3 AND 33", true},
    };
    for (const auto& entry : outer) {
      const std::string pattern = entry.first;
      const bool sort = entry.second;
      auto text = [&](const std::string& aSource) {
        std::string sql = pattern;
        sql.replace(sql.find("%s"), 2, aSource);
        return sql;
      };
      std::string error;
      TzdAbstractStatement* statement = Prepare(text(view), error);
      ASSERT_EQ(error, "") << text(view);
      const TResult first = Exec(statement);
      const TResult again = Exec(statement);
      const TResult expected = Query(text(inlineSource));
      ASSERT_EQ(first.Error, "") << text(view);
      ASSERT_EQ(expected.Error, "") << text(inlineSource);
      EXPECT_FALSE(expected.Rows.empty()) << text(inlineSource);
      EXPECT_EQ(first.Names, expected.Names) << text(view);
      EXPECT_EQ(sort ? Sorted(first.Rows) : first.Rows, sort ? Sorted(expected.Rows) : expected.Rows) << text(view);
      EXPECT_EQ(again.Rows, first.Rows) << text(view);
    }
  }
}

// A point query through a plain view reads one record through t's index,
// as the inline query does, where the view opened as a table reads all.
TEST_F(ViewMergeTest, MergedViewReadsThroughTheIndex) {
  Ok("CREATE VIEW v AS SELECT k, a, s FROM t");
  Ok("CREATE VIEW vx AS SELECT k, a + 0 AS a, s FROM t");
  const TResult inlined = Query("SELECT k, a, s FROM t WHERE k = 17");
  const TResult merged = Query("SELECT k, a, s FROM v WHERE k = 17");
  const TResult materialised = Query("SELECT k, a, s FROM vx WHERE k = 17");
  ASSERT_EQ(merged.Error, "");
  ASSERT_EQ(materialised.Error, "");
  EXPECT_EQ(merged.Rows, std::vector<std::string>{"17|9|s17"});
  EXPECT_EQ(merged.Rows, materialised.Rows);
  EXPECT_EQ(inlined.RecordsRead, 1);
  EXPECT_EQ(merged.RecordsRead, inlined.RecordsRead);
  EXPECT_GE(materialised.RecordsRead, 60);
}

// A statement prepared once follows the view across DROP VIEW and CREATE
// VIEW (merged or not), a table altered under it, a view gone and a table
// renamed away, failing then as a statement prepared afresh fails.
TEST_F(ViewMergeTest, PreparedQueryFollowsTheView) {
  const std::string sql = "SELECT a FROM v WHERE k = 7";
  Ok("CREATE VIEW v AS SELECT k, a FROM t");
  std::string error;
  TzdAbstractStatement* statement = Prepare(sql, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"9"});

  Ok("DROP VIEW v");
  Ok("CREATE VIEW v AS SELECT k, a FROM t2");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"507"});

  Ok("DROP VIEW v");
  Ok("CREATE VIEW v AS SELECT k, a * 10 AS a FROM t");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"90"});
  // A view opened as a table computes its rows again at every run.
  Ok("UPDATE t SET a = 5 WHERE k = 7");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"50"});

  Ok("DROP VIEW v");
  Ok("CREATE VIEW v AS SELECT k, a FROM t WHERE k > 10");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{});
  Ok("DROP VIEW v");
  Ok("CREATE VIEW v AS SELECT k, a FROM t");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"5"});

  Ok("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7");
  Ok("UPDATE t SET a = 42 WHERE k = 7");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"42"});

  Ok("DROP VIEW v");
  const TResult gone = Exec(statement);
  const TResult fresh = Query(sql);
  EXPECT_NE(gone.Error, "");
  EXPECT_EQ(gone.Error, fresh.Error);

  Ok("CREATE VIEW v AS SELECT k, a FROM t");
  EXPECT_EQ(Exec(statement).Rows, std::vector<std::string>{"42"});
  Ok("ALTER TABLE t RENAME TO t3 IGNORE");
  const TResult renamed = Exec(statement);
  const TResult freshRenamed = Query(sql);
  EXPECT_NE(renamed.Error, "");
  EXPECT_EQ(renamed.Error, freshRenamed.Error);
}

// A point query through a merged view, prepared once, answers as the same
// query written over the table, prepared once too, while the table loses
// and regains its index and a column the view shows; the view gone fails
// as a statement prepared afresh fails.
TEST_F(ViewMergeTest, PreparedViewFollowsTheTablesIndexesAndColumns) {
  Ok("CREATE VIEW v AS SELECT k, a, s FROM t");
  std::string error;
  TzdAbstractStatement* view = Prepare("SELECT k, a, s FROM v WHERE k = 17", error);
  TzdAbstractStatement* inlined = Prepare("SELECT k, a, s FROM t WHERE k = 17", error);
  ASSERT_EQ(error, "");
  const auto same = [&](const std::vector<std::string>& aRows, int64_t aMaxRead, const char* aStep) {
    const TResult throughView = Exec(view), direct = Exec(inlined);
    EXPECT_EQ(throughView.Error, "") << aStep;
    EXPECT_EQ(throughView.Rows, aRows) << aStep;
    EXPECT_EQ(direct.Rows, aRows) << aStep;
    EXPECT_EQ(throughView.RecordsRead, direct.RecordsRead) << aStep;
    EXPECT_LE(throughView.RecordsRead, aMaxRead) << aStep;
  };
  same({"17|9|s17"}, 1, "indexed");
  Ok("CREATE INDEX ts ON t (s)");
  Ok("DROP INDEX t.tk");
  same({"17|9|s17"}, 60, "index dropped");
  Ok("CREATE INDEX tk2 ON t (k)");
  Ok("UPDATE t SET s = 'new' WHERE k = 17");
  same({"17|9|new"}, 1, "index made again");

  // The view holds its column; without the view the column goes and
  // comes back at the end of the row, the view made again over it.
  EXPECT_NE(Query("ALTER TABLE t DROP COLUMN a").Error.find("referred to from the view"), std::string::npos);
  Ok("DROP VIEW v");
  Ok("ALTER TABLE t DROP COLUMN a");
  const TResult gone = Exec(view);
  EXPECT_NE(gone.Error, "");
  EXPECT_EQ(gone.Error, Query("SELECT k, a, s FROM v WHERE k = 17").Error);
  Ok("ALTER TABLE t ADD COLUMN a INTEGER DEFAULT 3");
  Ok("UPDATE t SET a = 3");
  Ok("CREATE VIEW v AS SELECT k, a, s FROM t");
  same({"17|3|new"}, 1, "column back");
}

// The references a merge must not take over stay with the view opened as a
// table: a column the view does not show, a correlated subquery, a second
// FROM item with the same column names.
TEST_F(ViewMergeTest, QueriesThatCannotMergeKeepTheirMeaning) {
  Ok("CREATE VIEW v AS SELECT k, a FROM t");
  const TResult hidden = Query("SELECT s FROM v");
  EXPECT_NE(hidden.Error, "");
  EXPECT_EQ(Query("SELECT * FROM v WHERE k = 4").Names, (std::vector<std::string>{"k", "a"}));
  const TResult correlated =
      Query("SELECT k FROM u WHERE EXISTS (SELECT * FROM v WHERE v.k = u.k AND a = 1) ORDER BY k");
  EXPECT_EQ(correlated.Rows, (std::vector<std::string>{"3", "33"}));
  const TResult joined = Query("SELECT v.k, u.b FROM v, u WHERE v.k = u.k AND v.a = 1 ORDER BY v.k");
  EXPECT_EQ(joined.Rows, (std::vector<std::string>{"3|1003", "33|1033"}));
}

}  // namespace
