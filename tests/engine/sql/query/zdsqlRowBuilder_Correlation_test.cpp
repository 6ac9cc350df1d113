// Correlated subqueries and key relations in the join loop: a factor is
// tested once every table it reads has its row, also through a subquery,
// and an argument that changes with a table's row never limits that table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

class RowBuilderCorrelationTest : public SelectFixture {
 protected:
  // X (2 rows) and Y (4 rows), both with their key's index; Y.C has an
  // index of its own.
  void MakeTables() {
    ASSERT_EQ(Exec(u"CREATE TABLE X (ID INT NOT NULL PRIMARY KEY, C INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    ASSERT_EQ(Exec(u"CREATE TABLE Y (ID INT NOT NULL PRIMARY KEY, C INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    ASSERT_EQ(Exec(u"CREATE INDEX YC ON Y (C)"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"X", {u"ID", u"C"}, {{I(1), I(1)}, {I(2), I(2)}});
    Fill(u"Y", {u"ID", u"C"}, {{I(1), I(0)}, {I(2), I(3)}, {I(3), N()}, {I(4), I(0)}});
  }

  std::vector<std::u16string> Sorted(const std::u16string& aQuery) {
    std::vector<std::u16string> rows = Rows(aQuery);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// Y is looked up by its key for each X, so the subquery on Y's row must
// wait for the inner level: tested at X's level it saw no Y row at all.
TEST_F(RowBuilderCorrelationTest, ASubqueryOnTheInnerTableIsTestedWithItsRow) {
  MakeTables();
  const std::u16string query =
      u"SELECT X.ID, Y.ID FROM X, Y WHERE Y.ID <= X.ID AND 0 < (SELECT COUNT(*) FROM X Z WHERE Y.C = 0)";
  const std::vector<std::string> log = PlanLog(query);
  ASSERT_TRUE(Mentions(log, "Primary relation:ID <=  X.ID")) << "the fixture no longer puts Y inside X";
  EXPECT_EQ(Sorted(query), (std::vector<std::u16string>{u"1|1", u"2|1"}));
}

TEST_F(RowBuilderCorrelationTest, AnArgumentOverTheTablesOwnRowIsNoKey) {
  MakeTables();
  struct TCase {
    const char16_t* Query;
    std::vector<std::u16string> Rows;
  };
  const TCase cases[] = {
      // A key list on Y.C computed once, for no row of Y.
      {u"SELECT Y.ID FROM Y WHERE Y.C IN (SELECT X.ID - 1 FROM X WHERE X.C >= Y.ID)", {u"1"}},
      // The same subquery naming Y in its select list only.
      {u"SELECT Y.ID FROM Y WHERE Y.C IN (SELECT Y.ID - 1 FROM X)", {u"1"}},
      // A negated column is not the column: no range Y.ID <= X.ID.
      {u"SELECT X.ID, Y.ID FROM X LEFT JOIN Y ON X.ID >= -Y.ID AND Y.ID > 3", {u"1|4", u"2|4"}},
      {u"SELECT X.ID, Y.ID FROM X, Y WHERE -Y.ID = X.C - 5", {u"1|4", u"2|3"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Sorted(c.Query), c.Rows) << zdUtf16ToUtf8(c.Query);
}

// In a self-join on the indexed C, B is looked up by B.C = A.C inside A;
// A's key range may take A.ID >= 2 but not A.ID <= B.ID, whose B has no
// row yet when A's range is set.
TEST_F(RowBuilderCorrelationTest, ASecondBoundOverAnInnerTableIsLeftToTheFilter) {
  MakeTables();
  EXPECT_EQ(Sorted(u"SELECT A.ID, B.ID FROM Y A, Y B WHERE B.C = A.C AND A.ID BETWEEN 2 AND B.ID"),
            (std::vector<std::u16string>{u"2|2", u"4|4"}));
}

}  // namespace
