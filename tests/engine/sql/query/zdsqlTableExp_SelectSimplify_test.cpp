// The SELECT's rewrites before its first bind, run through the server
// statement: the rows stay those of the query as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class SelectSimplifyTest : public SelectFixture {
 protected:
  void MakeTables() {
    ASSERT_EQ(Exec(u"CREATE TABLE A (Id INTEGER, X INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"A", {u"Id", u"X"}, {{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}});
    ASSERT_EQ(Exec(u"CREATE TABLE B (Id INTEGER, Y INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"B", {u"Id", u"Y"}, {{I(1), I(5)}, {I(2), N()}});
  }
  // The statement's outermost SELECT (after the run: rewritten).
  TzdSqlSELECT* TopSelect() {
    TzdSqlSELECT* select = nullptr;
    Statement->GetRootNode()->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          if (select == nullptr) select = dynamic_cast<TzdSqlSELECT*>(aNode);
        },
        nullptr, true);
    EXPECT_NE(select, nullptr);
    return select;
  }
  // The statement's FROM item is still a LEFT or RIGHT outer join after
  // the run.
  bool OuterJoin() {
    TzdSqlSELECT* select = TopSelect();
    TzdSqlJoinTableExp* join = nullptr;
    return select != nullptr && select->GetTableRefList()->GetTableRef(0)->IsLeftOrRightJoin(join);
  }
  // The text of the statement's outermost SELECT after the run.
  std::string Text() {
    TzdSqlSELECT* select = TopSelect();
    return select != nullptr ? zdUtf16ToUtf8(select->ToString()) : std::string();
  }
  // M's A values meet T's C values with duplicates on T's side, a NULL on
  // M's side and a value (9) that only T has.
  void MakeSubqueryTables() {
    ASSERT_EQ(Exec(u"CREATE TABLE M (Id INTEGER, A INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"M", {u"Id", u"A"}, {{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}, {I(4), N()}});
    ASSERT_EQ(Exec(u"CREATE TABLE T (K INTEGER, C INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"T", {u"K", u"C"}, {{I(1), I(10)}, {I(2), I(10)}, {I(3), I(10)}, {I(3), I(30)}, {I(4), I(9)}});
  }
};

bool Has(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

struct TRewriteCase {
  const char16_t* Query;
  TRows Expected;
  // A part of the rewritten SELECT's text that shows whether it was
  // rewritten, and whether it must be there.
  const char* Mark;
  bool Present;
};

// A LEFT or RIGHT join whose NULL-extended rows WHERE rejects in every
// OR-term becomes an inner join; an IS NULL test, an OR-term without such
// a test, or no WHERE keep it outer.
TEST_F(SelectSimplifyTest, OuterJoinRejectedByWhereBecomesInner) {
  MakeTables();
  EXPECT_EQ(Rows(u"SELECT A.Id, B.Y FROM A LEFT JOIN B ON A.Id = B.Id WHERE B.Y > 0"), (TRows{u"1|5"}));
  EXPECT_FALSE(OuterJoin());
  EXPECT_EQ(Rows(u"SELECT A.Id FROM A LEFT JOIN B ON A.Id = B.Id WHERE B.Y > 0 OR B.Id = 2"), (TRows{u"1", u"2"}));
  EXPECT_FALSE(OuterJoin());
  EXPECT_EQ(Rows(u"SELECT B.Id FROM B RIGHT JOIN A ON A.Id = B.Id WHERE B.Y = 5"), (TRows{u"1"}));
  EXPECT_FALSE(OuterJoin());
  Rows(u"SELECT A.Id FROM A LEFT JOIN B ON A.Id = B.Id WHERE B.Id IS NULL");
  EXPECT_TRUE(OuterJoin());
  Rows(u"SELECT A.Id FROM A LEFT JOIN B ON A.Id = B.Id WHERE B.Y > 0 OR A.Id = 3");
  EXPECT_TRUE(OuterJoin());
  Rows(u"SELECT B.Id FROM B RIGHT JOIN A ON A.Id = B.Id WHERE A.X = 10");
  EXPECT_TRUE(OuterJoin());
  Rows(u"SELECT A.Id FROM A LEFT JOIN B ON A.Id = B.Id");
  EXPECT_TRUE(OuterJoin());
}

// Parenthesised select items lose their parentheses (every item of the
// list in the same pass) and keep their signs, aggregates and subqueries:
// the rows are those of the items as written.
TEST_F(SelectSimplifyTest, ParenthesisedSelectItemsOpenWithTheirSigns) {
  MakeTables();
  EXPECT_EQ(Rows(u"SELECT (Id), -(X), -(-(X)), ((Id + 1)) * 2, (-Id) FROM A WHERE Id = 2"),
            (TRows{u"2|-20|20|6|-2"}));
  EXPECT_EQ(Rows(u"SELECT (MAX(X)), -(SUM(X)), ((SELECT MAX(Y) FROM B)) FROM A"), (TRows{u"30|-60|5"}));
  EXPECT_EQ(Rows(u"SELECT (A.Id), (B.Y) FROM A JOIN B ON A.Id = B.Id WHERE (A.X) > 5 ORDER BY A.Id"), (TRows{u"1|5", u"2|<null>"}));
}

// An IN subquery over one table becomes a join with the distinct values of
// its column; each matching row still comes out once. NOT IN, a select
// list not fully qualified by the alias, an OR and a subquery with a WHERE
// of its own (correlated or not) keep the IN.
TEST_F(SelectSimplifyTest, InSubqueryBecomesJoinOnlyWhereRowsStay) {
  MakeSubqueryTables();
  const TRewriteCase cases[] = {
      {u"SELECT m.Id FROM M AS m WHERE m.A IN (SELECT C FROM T) ORDER BY m.Id", {u"1", u"3"},
       "flattened_in_table_1", true},
      {u"SELECT m.Id, m.A FROM M m WHERE A IN (SELECT T.C FROM T) AND m.Id > 1", {u"3|30"}, "flattened_in_table_1",
       true},
      {u"SELECT m.Id FROM M AS m WHERE m.A NOT IN (SELECT C FROM T) ORDER BY m.Id", {u"2"}, "flattened", false},
      {u"SELECT Id FROM M AS m WHERE m.A IN (SELECT C FROM T) ORDER BY Id", {u"1", u"3"}, "flattened", false},
      {u"SELECT m.Id FROM M AS m WHERE m.A IN (SELECT C FROM T) OR m.Id = 2 ORDER BY m.Id", {u"1", u"2", u"3"},
       "flattened", false},
      {u"SELECT m.Id FROM M AS m WHERE m.A IN (SELECT C FROM T WHERE T.K = m.Id) ORDER BY m.Id", {u"1", u"3"},
       "flattened", false},
      {u"SELECT m.Id FROM M AS m WHERE m.A IN (SELECT C FROM T WHERE T.K = 3) ORDER BY m.Id", {u"1", u"3"},
       "flattened", false},
      {u"SELECT m.Id FROM M AS m WHERE m.A IN (SELECT K FROM T WHERE T.C = m.A) ORDER BY m.Id", {}, "flattened",
       false},
  };
  for (const TRewriteCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    EXPECT_EQ(Rows(c.Query), c.Expected);
    EXPECT_EQ(Has(Text(), c.Mark), c.Present) << Text();
  }
}

// A flattened IN whose new column name the query also uses unqualified
// elsewhere stays an IN: the name would become ambiguous.
TEST_F(SelectSimplifyTest, InSubqueryKeptWhenItsColumnNameIsUsedUnqualified) {
  MakeSubqueryTables();
  ASSERT_EQ(Exec(u"CREATE TABLE U (A INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"U", {u"A"}, {{I(10)}, {I(10)}, {I(20)}});
  EXPECT_EQ(Rows(u"SELECT m.Id FROM M m WHERE m.A IN (SELECT A FROM U) AND A > 10"), (TRows{u"2"}));
  EXPECT_FALSE(Has(Text(), "flattened")) << Text();
}

// A correlated EXISTS over one table whose WHERE is one equality with the
// enclosing table becomes an IN (and, with an alias, a join) with the same
// rows; NOT EXISTS, an aggregate that always gives a row, a TOP 0, a
// second condition or a correlation inside the subquery's own table keep
// the EXISTS.
TEST_F(SelectSimplifyTest, CorrelatedExistsBecomesInWithTheSameRows) {
  MakeSubqueryTables();
  const TRewriteCase cases[] = {
      {u"SELECT Id FROM M WHERE EXISTS (SELECT * FROM T WHERE T.C = M.A) ORDER BY Id", {u"1", u"3"}, "EXISTS",
       false},
      {u"SELECT Id FROM M m WHERE m.Id < 3 AND EXISTS (SELECT K FROM T WHERE m.A = C)", {u"1"},
       "flattened_in_table_1", true},
      {u"SELECT Id FROM M WHERE NOT EXISTS (SELECT * FROM T WHERE T.C = M.A) ORDER BY Id", {u"2", u"4"}, "EXISTS",
       true},
      {u"SELECT Id FROM M WHERE EXISTS (SELECT COUNT(*) FROM T WHERE T.C = M.A) ORDER BY Id",
       {u"1", u"2", u"3", u"4"}, "EXISTS", true},
      {u"SELECT Id FROM M WHERE EXISTS (SELECT TOP 0 * FROM T WHERE T.C = M.A) ORDER BY Id", {}, "EXISTS", true},
      {u"SELECT Id FROM M WHERE EXISTS (SELECT * FROM T WHERE T.C = M.A AND T.K > 2) ORDER BY Id", {u"1", u"3"},
       "EXISTS", true},
      {u"SELECT Id FROM M WHERE EXISTS (SELECT * FROM T M WHERE M.C = M.K) ORDER BY Id", {}, "EXISTS", true},
      {u"SELECT Id FROM M WHERE EXISTS (SELECT * FROM T WHERE T.C = M.A) OR Id = 2 ORDER BY Id",
       {u"1", u"2", u"3"}, "EXISTS", true},
  };
  for (const TRewriteCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    EXPECT_EQ(Rows(c.Query), c.Expected);
    EXPECT_EQ(Has(Text(), c.Mark), c.Present) << Text();
  }
}

// The base table of a correlated subquery becomes a derived table under
// its own name; the answers per outer row stay.
TEST_F(SelectSimplifyTest, CorrelatedBaseTableBecomesDerivedTable) {
  MakeSubqueryTables();
  EXPECT_EQ(Rows(u"SELECT Id, (SELECT COUNT(*) FROM T WHERE T.C = M.A) FROM M ORDER BY Id"),
            (TRows{u"1|3", u"2|0", u"3|1", u"4|0"}));
  EXPECT_TRUE(Has(Text(), "FROM T) AS T WHERE")) << Text();
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE A > (SELECT MIN(t.C) FROM T t WHERE t.K = M.Id) ORDER BY Id"),
            (TRows{u"2", u"3"}));
  EXPECT_TRUE(Has(Text(), "FROM T AS t) AS t WHERE")) << Text();
  // Uncorrelated: read as written.
  EXPECT_EQ(Rows(u"SELECT Id FROM M WHERE A = (SELECT MAX(C) FROM T WHERE T.K = 3) ORDER BY Id"), (TRows{u"3"}));
  EXPECT_FALSE(Has(Text(), ") AS T")) << Text();
}

}  // namespace

namespace {

// The FROM list length of a prepared statement's outermost SELECT.
int32_t FromCount(TzdAbstractStatement* aStatement) {
  auto* statement = dynamic_cast<TzdSqlStatement*>(aStatement);
  if (statement == nullptr || statement->GetRootNode() == nullptr) return -1;
  TzdSqlSELECT* select = nullptr;
  statement->GetRootNode()->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (select == nullptr) select = dynamic_cast<TzdSqlSELECT*>(aNode);
      },
      nullptr, true);
  return select != nullptr ? select->GetTableRefList()->GetCount() : -1;
}

}  // namespace

// Inner joins of three and four tables, alone and next to a LEFT join, are
// taken apart into the FROM list (their sides moved, not copied): a
// statement prepared once gives the rows of the joins as written on every
// run, and frees cleanly afterwards.
TEST_F(SelectSimplifyTest, FlattenedJoinsKeepTheirRowsOverRuns) {
  MakeTables();
  ASSERT_EQ(Exec(u"CREATE TABLE C (Id INTEGER, Z INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"C", {u"Id", u"Z"}, {{I(1), I(100)}, {I(3), I(300)}});
  ASSERT_EQ(Exec(u"CREATE TABLE D (Id INTEGER, W INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"D", {u"Id", u"W"}, {{I(1), I(7)}, {I(2), I(8)}});
  struct TCase {
    const char16_t* Query;
    TRows Expected;
    int32_t FromItems;  // after the rewrite
  };
  const TCase cases[] = {
      {u"SELECT A.Id, B.Y, C.Z FROM A JOIN B ON A.Id = B.Id JOIN C ON C.Id = A.Id WHERE A.X > 5 ORDER BY A.Id",
       {u"1|5|100"}, 3},
      {u"SELECT A.Id, B.Y, C.Z, D.W FROM A JOIN B ON A.Id = B.Id JOIN C ON C.Id = A.Id JOIN D ON D.Id = B.Id "
       u"WHERE C.Z > 0",
       {u"1|5|100|7"}, 4},
      {u"SELECT A.Id, B.Y, D.W FROM (A JOIN B ON A.Id = B.Id) JOIN D ON D.Id = A.Id WHERE D.W < 100 ORDER BY A.Id",
       {u"1|5|7", u"2|<null>|8"}, 3},
      {u"SELECT A.Id, B.Y, C.Z FROM A JOIN B ON A.Id = B.Id LEFT JOIN C ON C.Id = A.Id WHERE A.X < 30 ORDER BY A.Id",
       {u"1|5|100", u"2|<null>|<null>"}, 1},
      {u"SELECT A.Id, C.Z, B.Y, D.W FROM A LEFT JOIN C ON C.Id = A.Id JOIN B ON B.Id = A.Id JOIN D ON D.Id = A.Id "
       u"WHERE A.Id >= 1 ORDER BY A.Id",
       {u"1|100|5|7", u"2|<null>|<null>|8"}, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    TzdAbstractStatement* statement = Prepare(c.Query);
    ASSERT_NE(statement, nullptr);
    for (int run = 0; run < 3; ++run) {
      TzdAbstractCursor* cursor = nullptr;
      ASSERT_EQ(TryExec(statement, &cursor), u"");
      EXPECT_EQ(ReadCursorRows(cursor), c.Expected) << "run " << run;
    }
    EXPECT_EQ(FromCount(statement), c.FromItems);
    Statements.pop_back();
  }
}
