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
  // The statement's FROM item is still a LEFT or RIGHT outer join after
  // the run.
  bool OuterJoin() {
    TzdSqlSELECT* select = nullptr;
    Statement->GetRootNode()->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          if (select == nullptr) select = dynamic_cast<TzdSqlSELECT*>(aNode);
        },
        nullptr, true);
    EXPECT_NE(select, nullptr);
    TzdSqlJoinTableExp* join = nullptr;
    return select != nullptr && select->GetTableRefList()->GetTableRef(0)->IsLeftOrRightJoin(join);
  }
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

}  // namespace
