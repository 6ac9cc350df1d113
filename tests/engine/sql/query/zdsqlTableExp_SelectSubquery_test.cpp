// The SELECT as a subquery, run through the server statement: scalar
// values, EXISTS, IN and NOT IN, ALL and ANY with NULL rows, and the held
// result against the one computed again per outer row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class SelectSubqueryTest : public SelectFixture {
 protected:
  // M (Id, X): the outer rows. V (Seq, W): 1, NULL, 5 in Seq order.
  void MakeTables() {
    ASSERT_EQ(Exec(u"CREATE TABLE M (Id INTEGER, X INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"M", {u"Id", u"X"}, {{I(1), I(3)}, {I(2), I(7)}, {I(3), N()}});
    ASSERT_EQ(Exec(u"CREATE TABLE V (Seq INTEGER, W INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"V", {u"Seq", u"W"}, {{I(1), I(1)}, {I(2), N()}, {I(3), I(5)}});
    ASSERT_EQ(Exec(u"CREATE TABLE E (W INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  }
  void ExpectError(const std::u16string& aQuery, const std::u16string& aText) {
    const TRows rows = Rows(aQuery);
    ASSERT_EQ(rows.size(), 1u) << zdUtf16ToUtf8(aQuery);
    EXPECT_NE(rows[0].find(aText), std::u16string::npos) << zdUtf16ToUtf8(rows[0]);
  }
};

TEST_F(SelectSubqueryTest, ScalarSubqueries) {
  MakeTables();
  EXPECT_EQ(Rows(u"SELECT Id, (SELECT W FROM V WHERE Seq = 3) FROM M WHERE Id = 1"), (TRows{u"1|5"}));
  // No row: NULL.
  EXPECT_EQ(Rows(u"SELECT Id, (SELECT W FROM E) FROM M WHERE Id = 1"), (TRows{u"1|<null>"}));
  // Correlated: computed again for every outer row.
  EXPECT_EQ(Rows(u"SELECT Id, (SELECT W FROM V WHERE Seq = M.Id) FROM M"),
            (TRows{u"1|1", u"2|<null>", u"3|5"}));
  ExpectError(u"SELECT Id, (SELECT W FROM V WHERE Seq < 3) FROM M", u"Scalar sub-query expected:\"SELECT ");
  ExpectError(u"SELECT Id, (SELECT W FROM V WHERE Seq < 3) FROM M",
              u"\". First two row values in sub-query result were: (1),(<null>)");
}

TEST_F(SelectSubqueryTest, ExistsAndIn) {
  MakeTables();
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE EXISTS (SELECT W FROM V WHERE W = M.X)"), TRows{});
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE EXISTS (SELECT W FROM V WHERE W > M.X)"), (TRows{u"1"}));
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE NOT EXISTS (SELECT W FROM E)"), (TRows{u"1", u"2", u"3"}));
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE Id IN (SELECT W FROM V)"), (TRows{u"1"}));
  // A NULL row does not make an unmatched value Unknown (as for a list of
  // values); a NULL value is never in the result.
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE Id NOT IN (SELECT W FROM V)"), (TRows{u"2", u"3"}));
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE 2 NOT IN (1, NULL) AND Id = 2"), (TRows{u"2"}));
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE X IN (SELECT W FROM V WHERE W >= 0) OR X IS NULL"), (TRows{u"3"}));
  ExpectError(u"SELECT Id FROM M WHERE Id IN (SELECT Seq, W FROM V)",
              u"Error in IN clause: Single-column query expected");
  // A column only ORDER BY needs is no second column.
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE Id IN (SELECT W FROM V ORDER BY Seq)"), (TRows{u"1"}));
}

// MATCH looks the value up in the result: any row, or exactly one with
// UNIQUE; a NULL value always matches.
TEST_F(SelectSubqueryTest, MatchFindsARowOrExactlyOne) {
  MakeTables();
  ASSERT_EQ(Exec(u"CREATE TABLE D (W INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"D", {u"W"}, {{I(1)}, {I(1)}, {I(2)}});
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE Id MATCH (SELECT W FROM D)"), (TRows{u"1", u"2"}));
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE Id MATCH UNIQUE (SELECT W FROM D)"), (TRows{u"2"}));
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE X MATCH (SELECT W FROM D)"), (TRows{u"3"}));
  ExpectError(u"SELECT Id FROM M WHERE Id MATCH (SELECT W, W FROM D)", u"Single-column sub-query expected");
}

// 3 > ALL over 1, NULL, 5 meets the NULL row first: Unknown, not False.
// ANY is Unknown when nothing matched and a row was NULL.
TEST_F(SelectSubqueryTest, AllAndAnyWithNullRows) {
  MakeTables();
  struct TCase {
    const char16_t* Condition;
    TRows Expected;
  };
  const TCase cases[] = {
      {u"X > ALL (SELECT W FROM V ORDER BY Seq)", {}},
      {u"NOT (X > ALL (SELECT W FROM V ORDER BY Seq))", {}},
      // Over no row ALL is True for a value, Unknown for NULL.
      {u"X > ALL (SELECT W FROM E)", {u"1", u"2"}},
      {u"X > ALL (SELECT W FROM V WHERE W IS NOT NULL)", {u"2"}},
      {u"X > ANY (SELECT W FROM V)", {u"1", u"2"}},
      {u"X < ANY (SELECT W FROM V WHERE Seq >= 2)", {u"1"}},
      // 7 matches nothing; the NULL row leaves it Unknown, so NOT is no
      // help either.
      {u"NOT (X < ANY (SELECT W FROM V WHERE Seq >= 2))", {}},
      {u"NOT (X < ANY (SELECT W FROM V WHERE Seq = 3))", {u"2"}},
      {u"X = ANY (SELECT W FROM E)", {}},
      {u"NOT (X = ANY (SELECT W FROM E))", {u"1", u"2"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE " + std::u16string(c.Condition)), c.Expected)
        << zdUtf16ToUtf8(c.Condition);
  }
}

// A held IN result (uncorrelated) and a result scanned per outer row
// (correlated) agree on trailing blanks and on the column's collation.
TEST_F(SelectSubqueryTest, InAnswersAlikeCorrelatedOrNot) {
  ASSERT_EQ(Exec(u"CREATE TABLE S (K INTEGER, T CHAR(5))"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"S", {u"K", u"T"}, {{I(1), S(u"AB")}, {I(2), S(u"cd ")}, {I(3), S(u"ef")}});
  ASSERT_EQ(Exec(u"CREATE TABLE Q (K INTEGER, T VARCHAR(10))"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"Q", {u"K", u"T"}, {{I(1), S(u"ab ")}, {I(2), S(u"cd")}, {I(3), S(u"EF")}, {I(4), S(u"zz")}});
  const TRows held = Rows(u"SELECT K FROM Q WHERE T IN (SELECT T FROM S)");
  const TRows scanned = Rows(u"SELECT K FROM Q WHERE T IN (SELECT T FROM S WHERE S.K > Q.K - 100)");
  // The padded "cd " matches "cd"; letter case counts.
  EXPECT_EQ(held, (TRows{u"2"}));
  EXPECT_EQ(scanned, held);
  EXPECT_EQ(Rows(u"SELECT K FROM Q WHERE T NOT IN (SELECT T FROM S)"),
            Rows(u"SELECT K FROM Q WHERE T NOT IN (SELECT T FROM S WHERE S.K > Q.K - 100)"));
}

// The prepared statement runs again with new parameters and after a change
// of the subquery's table: the held result of an earlier run is not used.
TEST_F(SelectSubqueryTest, AHeldResultServesOneExecutionOnly) {
  MakeTables();
  TzdMemoryStream prepare;
  ASSERT_EQ(Statement->Prepare(stQuery, u"SELECT Id FROM M WHERE X > (SELECT W FROM V WHERE Seq = :s)", &prepare),
            0u);
  auto run = [&](int32_t aSeq) {
    if (aSeq > 0) {
      const std::vector<uint8_t> bytes = {uint8_t(aSeq), 0, 0, 0};
      TzdSqlParamList params = {{u"", zdptInput, zdtInt32, bytes}};
      EXPECT_EQ(Statement->SetParams(&params, nullptr), 0u);
    }
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    EXPECT_EQ(Statement->Exec(cursor, omReadOnly, &reply), 0u);
    TRows rows;
    if (cursor == nullptr) return rows;
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, u"", true));
    table->SetOwnCursor(true);
    for (; !table->Eof(); table->Next()) rows.push_back(table->GetFieldByIndex(0).AsText());
    return rows;
  };
  EXPECT_EQ(run(3), (TRows{u"2"}));
  EXPECT_EQ(run(3), (TRows{u"2"}));
  EXPECT_EQ(run(1), (TRows{u"1", u"2"}));
  EXPECT_EQ(run(2), TRows{});
  ASSERT_EQ(Statement->Prepare(stQuery, u"SELECT Id FROM M WHERE X > ALL (SELECT W FROM V WHERE W IS NOT NULL)",
                               &prepare),
            0u);
  EXPECT_EQ(run(0), (TRows{u"2"}));
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> other(Alloc());
  TzdMemoryStream otherPrepare;
  ASSERT_EQ(other->Prepare(stQuery, u"INSERT INTO V VALUES (4, 8)", &otherPrepare), 0u);
  TzdAbstractCursor* none = nullptr;
  TzdMemoryStream otherReply;
  ASSERT_EQ(other->Exec(none, omReadOnly, &otherReply), 0u);
  if (none != nullptr) none->Free();
  EXPECT_EQ(run(0), TRows{});
}

}  // namespace
