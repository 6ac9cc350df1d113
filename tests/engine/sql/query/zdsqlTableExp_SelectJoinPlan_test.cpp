// Which join method a SELECT's join gets when it runs through the server
// statement: the method is read from the statement's verbose log, and the
// rows must be the same whatever the method.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

class SelectJoinPlanTest : public SelectFixture {
 protected:
  // L (K, A) and R (K, B) without indexes: 40 and 30 rows, K from 0 to 19
  // on both sides (L twice each, R up to 19 then NULLs).
  void MakeTables() {
    ASSERT_EQ(Exec(u"CREATE TABLE L (K INTEGER, A INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    ASSERT_EQ(Exec(u"CREATE TABLE R (K INTEGER, B INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    std::vector<std::vector<TzdVariant>> left, right;
    for (int32_t i = 0; i < 40; ++i) left.push_back({I(i % 20), I(i)});
    for (int32_t i = 0; i < 30; ++i) right.push_back({i < 20 ? I(i) : N(), I(100 + i)});
    Fill(u"L", {u"K", u"A"}, left);
    Fill(u"R", {u"K", u"B"}, right);
  }
};

TEST_F(SelectJoinPlanTest, AnEquiJoinWithoutIndexesIsAHashJoin) {
  MakeTables();
  for (const char16_t* query : {u"SELECT L.A, R.B FROM L, R WHERE L.K = R.K",
                                u"SELECT L.A, R.B FROM L INNER JOIN R ON L.K = R.K",
                                u"SELECT L.A, R.B FROM L LEFT OUTER JOIN R ON R.K = L.K"}) {
    const std::vector<std::string> log = PlanLog(query);
    EXPECT_TRUE(Mentions(log, "Hash join. Driving")) << zdUtf16ToUtf8(query) << "\n" << Joined(log);
  }
}

TEST_F(SelectJoinPlanTest, TheHashJoinAnswersWhatTheNestedLoopAnswers) {
  MakeTables();
  std::vector<std::u16string> hashed = Rows(u"SELECT L.A, R.B FROM L INNER JOIN R ON L.K = R.K WHERE R.B < 115");
  std::vector<std::u16string> expected;
  for (int32_t i = 0; i < 40; ++i)
    if (i % 20 < 15) expected.push_back(zdIntToStr(i) + u"|" + zdIntToStr(100 + i % 20));
  std::sort(hashed.begin(), hashed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hashed, expected);
}

// A LIKE with a fixed prefix on an indexed column reads only the rows of
// the prefix's key range.
TEST_F(SelectJoinPlanTest, APrefixLikeReadsOnlyItsKeyRange) {
  ASSERT_EQ(Exec(u"CREATE TABLE N (Id INTEGER, Nom VARCHAR(20))"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"CREATE INDEX ParNom ON N (Nom)"), 0u) << zdUtf16ToUtf8(Error);
  std::vector<std::vector<TzdVariant>> rows;
  const char16_t* prefixes[] = {u"abc", u"abd", u"xyz", u"ab"};
  for (int32_t i = 0; i < 200; ++i) rows.push_back({I(i), S(std::u16string(prefixes[i % 4]) + zdIntToStr(i))});
  Fill(u"N", {u"Id", u"Nom"}, rows);
  const std::vector<std::string> log = PlanLog(u"SELECT Id FROM N WHERE Nom LIKE 'abc%'");
  EXPECT_TRUE(Mentions(log, "Rows read:50 ")) << Joined(log);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM N WHERE Nom LIKE 'abc%'"), std::vector<std::u16string>{u"50"});
}

}  // namespace
