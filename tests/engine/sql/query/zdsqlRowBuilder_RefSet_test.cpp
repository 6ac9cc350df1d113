// The row builder's record-reference sets: the same answers in memory and
// past the working-memory budget, where they move to a temporary table.
#include <gtest/gtest.h>

#include "engine/sql/query/zdsqlRowBuilder_RefSet.h"
#include "tests/engine/sql/query/zdsqlRowBuilderTestSupport.h"

namespace {

using namespace zdtest;

class SqlRowRefSetTest : public RowBuilderFixture {};

TEST_F(SqlRowRefSetTest, SameAnswersInMemoryAndSpilled) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{1}});
  for (int64_t budget : {int64_t(1) << 30, int64_t(0)}) {
    Context->SetWorkMemBudget(budget);
    TzdSqlRowRefSet set(Context.get());
    set.AddTable(a);
    set.AddTable(b);
    for (int64_t i = 1; i <= 300; ++i) {
      const int64_t key[2] = {i, i * 7};
      set.AddKey(key);
      set.AddKey(key);
    }
    EXPECT_EQ(300, set.GetCount()) << budget;
    EXPECT_EQ(budget == 0, set.GetSpilled());
    for (int64_t i = 1; i <= 300; ++i) {
      const int64_t key[2] = {i, i * 7}, other[2] = {i, i * 7 + 1};
      ASSERT_TRUE(set.ExistsKey(key)) << i;
      ASSERT_FALSE(set.ExistsKey(other)) << i;
    }
  }
}

TEST_F(SqlRowRefSetTest, OuterJoinPastTheBudget) {
  Context->DefineLocals(TzdFastStringListIC());
  Context->SetValue(kzdSqlNoHashJoinLocal, TzdVariant::Boolean(true), nullptr);
  Context->SetValue(kzdSqlNoMergeJoinLocal, TzdVariant::Boolean(true), nullptr);
  Context->SetWorkMemBudget(0);
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{2}, {3}, {3}, {4}});
  TzdSqlRowBuilder* builder = NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}}));
  const auto rows = Run(builder, {a->FieldC(0), b->FieldC(0)}, false, jmFull);
  EXPECT_EQ((std::vector<TRow>{{-1, 4}, {1, -1}, {2, 2}, {3, 3}, {3, 3}}), Sorted(rows));
  // The spill table is made in the middle of the scan, which only the
  // caller's transaction level allows: a run outside one is refused
  // before reading, whether or not it would spill.
  Context->SetWorkMemBudget(int64_t(1) << 30);
  int32_t read = 0;
  EXPECT_THROW(NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}}))
                   ->Execute(Context.get(), false, [](void*) { return true; }, jmLeft, nullptr, read),
               EzdAssertionFailed);
  EXPECT_EQ(0, read);
}

}  // namespace
