// Access-path planning, automatic join indexes and the output order, seen
// through the row builder: which source is looked up by which index, what
// the planned loops yield, and when the rows come out in the requested
// order.
#include <gtest/gtest.h>

#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "tests/engine/sql/query/zdsqlRowBuilderTestSupport.h"

namespace {

using namespace zdtest;

TPredMaker IsNull(TExprMaker aValue) {
  return [=](TzdSqlNode* aParent) {
    auto* is = zdCreate<TzdSqlCPIs>(aParent);
    is->SetSimpleExp(aValue(is));
    is->SetIsOp(ioNull);
    return static_cast<TzdSqlCP*>(is);
  };
}

TPredMaker InList(TExprMaker aValue, std::vector<TExprMaker> aItems) {
  return [=](TzdSqlNode* aParent) {
    auto* in = zdCreate<TzdSqlCPIn>(aParent);
    in->SetSimpleExp(aValue(in));
    auto* clause = zdCreate<TzdSqlInSimple>(in);
    auto* list = zdCreate<TzdSqlSimpleExpressionList>(clause);
    for (auto& item : aItems) list->Add(item(list));
    clause->SetSimpleExpList(list);
    in->SetInClause(clause);
    return static_cast<TzdSqlCP*>(in);
  };
}

class SqlRowBuilderPlanTest : public RowBuilderFixture {
 protected:
  void SetUp() override {
    RowBuilderFixture::SetUp();
    if (HasFailure()) return;
    Context->DefineLocals(TzdFastStringListIC());
    Context->SetValue(kzdSqlNoHashJoinLocal, TzdVariant::Boolean(true), nullptr);
    Context->SetValue(kzdSqlNoMergeJoinLocal, TzdVariant::Boolean(true), nullptr);
  }
  // The requested order: one key per (field number, ascending), named
  // after the scope's columns.
  TzdIndexDescriptor* OrderBy(const std::vector<std::pair<int32_t, bool>>& aKeys,
                              const std::vector<std::u16string>& aNames) {
    Scope.reset(zdCreate<TzdSqlOrderByScope>());
    for (const std::u16string& name : aNames) Scope->AddColumn(name);
    TzdIndexDescriptor* order = TzdIndexDescriptor::CreateStandalone(0, u"OrderByIndex", 0, nullptr);
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(order->GetKeyDescriptor());
    for (const auto& [field, ascending] : aKeys) {
      TzdKeyFieldDescriptor* keyField = key->Add(field);
      keyField->SetAscend(ascending);
      keyField->GetCustomStrings().SetValue(u"Name", aNames[size_t(field)]);
    }
    return order;
  }
  TzdSqlKeyRelation* RelationOf(TzdSqlRowBuilder* aBuilder, int32_t aPosition, int32_t aTerm = 0) {
    TzdSqlRowRangeList* list = aBuilder->GetOrderedSources(aTerm);
    return list != nullptr && aPosition < list->Count() ? list->GetItem(aPosition)->GetKeyRelation() : nullptr;
  }

  TzdSqlOwned<TzdSqlOrderByScope> Scope;
};

TEST_F(SqlRowBuilderPlanTest, IndexedSideIsLookedUp) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}, {4}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"y"}, {{2}, {4}, {4}, {6}}, {{u"by", {0}}});
  TzdSqlRowBuilder* builder = NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"y"))}}}));
  int32_t read = 0;
  const auto rows = Run(builder, {a->FieldC(0), b->FieldC(0)}, true, jmNone, &read);
  EXPECT_EQ((std::vector<TRow>{{2, 2}, {4, 4}, {4, 4}}), Sorted(rows));
  EXPECT_TRUE(builder->WasOptimized);
  EXPECT_EQ((std::vector<TzdSqlTableProxy*>{b, a}), Order(builder));
  ASSERT_NE(nullptr, RelationOf(builder, 0));
  EXPECT_EQ(u"by", RelationOf(builder, 0)->GetIndexName());
  // The outer table once, the inner one only where keys match.
  EXPECT_EQ(4 + 3, read);
  // The key relation is passed back to the looked-up source only.
  EXPECT_EQ(nullptr, builder->GetSources()->GetItem(0)->GetKeyRelationRef());
  EXPECT_NE(nullptr, builder->GetSources()->GetItem(1)->GetKeyRelationRef());
}

TEST_F(SqlRowBuilderPlanTest, PreservedSideIsNeverLookedUp) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}}, {{u"ax", {0}}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{2}, {3}, {3}, {4}}, {{u"bx", {0}}});
  TzdSqlCondExp* on = Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}});
  const std::vector<TzdSqlFieldProxy*> columns{a->FieldC(0), b->FieldC(0)};
  TzdSqlRowBuilder* left = NewBuilder({a, b}, on);
  auto rows = Run(left, columns, true, jmLeft);
  EXPECT_EQ((std::vector<TRow>{{1, -1}, {2, 2}, {3, 3}, {3, 3}}), Sorted(rows));
  EXPECT_EQ((std::vector<TzdSqlTableProxy*>{b, a}), Order(left));
  EXPECT_EQ(nullptr, RelationOf(left, 1));
  // RIGHT: the preserved right side is outermost and the left one is
  // NULL-extended.
  TzdSqlRowBuilder* right = NewBuilder({a, b}, on);
  rows = Run(right, columns, true, jmRight);
  EXPECT_EQ((std::vector<TRow>{{-1, 4}, {2, 2}, {3, 3}, {3, 3}}), Sorted(rows));
  EXPECT_EQ((std::vector<TzdSqlTableProxy*>{a, b}), Order(right));
  EXPECT_EQ(nullptr, RelationOf(right, 1));
}

TEST_F(SqlRowBuilderPlanTest, WhereFiltersSpareTheNullSupplyingSide) {
  // a LEFT JOIN b ON a.x = b.x WHERE b.x IS NULL: the anti-join. The
  // builder must give every matched pair (which the WHERE then drops) and
  // the unmatched rows NULL-extended, so that the result equals NOT EXISTS.
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}, {4}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{2}, {4}, {5}}, {{u"bx", {0}}});
  auto* select = zdCreate<TzdSqlSELECT>(Statement.get());
  TzdSqlOwned<TzdSqlSELECT> owner(select);
  select->SetCondExpWhere(Condition(select, {{{IsNull(Col(b, u"x"))}}}));
  TzdSqlRowBuilder* builder = NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}}), select);
  const auto rows = Run(builder, {a->FieldC(0), b->FieldC(0)}, true, jmLeft);
  EXPECT_TRUE(builder->WasOptimized);
  EXPECT_EQ((std::vector<TRow>{{1, -1}, {2, 2}, {3, -1}, {4, 4}}), Sorted(rows));
}

TEST_F(SqlRowBuilderPlanTest, TwoOrTermsGiveAPairOnce) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x", u"y"}, {{1, 10}, {2, 20}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x", u"y"}, {{1, 10}, {3, 20}, {2, 99}}, {{u"bx", {0}}, {u"by", {1}}});
  TzdSqlCondExp* on = Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}, {{Eq(Col(a, u"y"), Col(b, u"y"))}}});
  TzdSqlRowBuilder* builder = NewBuilder({a, b}, on);
  const auto rows = Run(builder, {a->FieldC(0), b->FieldC(0), b->FieldC(1)});
  EXPECT_TRUE(builder->WasOptimized);
  EXPECT_EQ((std::vector<TRow>{{1, 1, 10}, {2, 2, 99}, {2, 3, 20}}), Sorted(rows));
}

TEST_F(SqlRowBuilderPlanTest, ClosedDeeperEqualityWins) {
  // x = 5 AND x < 9 over an index (x, y) and one on x alone.
  TzdSqlTableProxy* t = MakeTable(u"t", {u"x", u"y"}, {{5, 1}, {5, 2}, {7, 1}, {9, 1}},
                                  {{u"tx", {0}}, {u"txy", {0, 1}}});
  TzdSqlCondExp* where =
      Cond({{{Cmp(Col(t, u"x"), roL, Int(9))}, {Eq(Col(t, u"x"), Int(5))}, {Eq(Col(t, u"y"), Int(2))}}});
  TzdSqlRowBuilder* builder = NewBuilder({t}, where);
  const auto rows = Run(builder, {t->FieldC(0), t->FieldC(1)});
  EXPECT_EQ((std::vector<TRow>{{5, 2}}), rows);
  TzdSqlKeyRelation* relation = RelationOf(builder, 0);
  ASSERT_NE(nullptr, relation);
  EXPECT_EQ(u"txy", relation->GetIndexName());
  EXPECT_EQ(2, relation->EqualKeyDepth());
}

TEST_F(SqlRowBuilderPlanTest, AutomaticJoinIndexOnTheMiddleTable) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x", u"y"}, {{1, 10}, {2, 20}, {3, 30}, {3, 31}});
  TzdSqlTableProxy* c = MakeTable(u"c", {u"y"}, {{10}, {30}, {31}, {40}});
  TzdSqlCondExp* on = Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}, {Eq(Col(b, u"y"), Col(c, u"y"))}}});
  TzdSqlRowBuilder* builder = NewBuilder({a, b, c}, on);
  // A statement that changes rows gets no external index.
  EXPECT_TRUE(builder->NoExternalAutoIndexes);
  builder->NoExternalAutoIndexes = false;
  const auto rows = Run(builder, {a->FieldC(0), b->FieldC(1), c->FieldC(0)});
  EXPECT_EQ((std::vector<TRow>{{1, 10, 10}, {3, 30, 30}, {3, 31, 31}}), Sorted(rows));
  EXPECT_TRUE(b->IndexExists(u"$AUTO_JOIN_INDEX#1"));
  EXPECT_TRUE(b->IndexExists(u"$AUTO_JOIN_INDEX#2"));
  // Single join columns and one-row tables get none.
  EXPECT_FALSE(a->IndexExists(u"$AUTO_JOIN_INDEX#1"));
  EXPECT_FALSE(c->IndexExists(u"$AUTO_JOIN_INDEX#1"));
  EXPECT_TRUE(builder->WasOptimized);

  TzdSqlTableProxy* one = MakeTable(u"one", {u"x", u"y"}, {{1, 10}});
  TzdSqlRowBuilder* small = NewBuilder(
      {a, one, c}, Cond({{{Eq(Col(a, u"x"), Col(one, u"x"))}, {Eq(Col(one, u"y"), Col(c, u"y"))}}}));
  small->NoExternalAutoIndexes = false;
  EXPECT_EQ((std::vector<TRow>{{1, 10}}), Run(small, {a->FieldC(0), c->FieldC(0)}));
  EXPECT_FALSE(one->IndexExists(u"$AUTO_JOIN_INDEX#1"));
}

TEST_F(SqlRowBuilderPlanTest, DescendingOrderReadsAnAscendingIndexBackwards) {
  TzdSqlTableProxy* t = MakeTable(u"t", {u"a"}, {{3}, {1}, {2}}, {{u"ta", {0}}});
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  builder->SetOrderByDescriptor(OrderBy({{0, false}}, {u"a"}));
  builder->OrderByScope = Scope.get();
  EXPECT_EQ((std::vector<TRow>{{3}, {2}, {1}}), Run(builder, {t->FieldC(0)}));
  EXPECT_EQ(ssOrdered, builder->SortedState);
  EXPECT_TRUE(builder->ReadReversed);
}

TEST_F(SqlRowBuilderPlanTest, BackwardReadKeepsNullsFirst) {
  // An ascending index holds its NULL keys first; read backwards they would
  // come last, where DESC (NULLs first) does not want them: the builder
  // leaves the order to the sort.
  TzdSqlTableProxy* t = MakeTable(u"t", {u"a"}, {{3}, {-1}, {1}}, {{u"ta", {0}}});
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  builder->SetOrderByDescriptor(OrderBy({{0, false}}, {u"a"}));
  builder->OrderByScope = Scope.get();
  EXPECT_EQ(3u, Run(builder, {t->FieldC(0)}).size());
  EXPECT_EQ(ssUnordered, builder->SortedState);
  EXPECT_FALSE(builder->ReadReversed);
}

TEST_F(SqlRowBuilderPlanTest, TopWithoutMatchingIndexReadsAll) {
  TzdSqlTableProxy* t = MakeTable(u"t", {u"a"}, {{3}, {1}, {2}});
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  builder->SetOrderByDescriptor(OrderBy({{0, true}}, {u"a"}));
  builder->OrderByScope = Scope.get();
  builder->Limit = 1;
  builder->LimitDependsOnMatchingSort = true;
  EXPECT_EQ(3u, Run(builder, {t->FieldC(0)}).size());
  EXPECT_EQ(ssUnordered, builder->SortedState);
  EXPECT_EQ(-1, builder->Limit);
}

TEST_F(SqlRowBuilderPlanTest, InListIsNotIndexOrder) {
  // WHERE k IN (3, 1) ORDER BY k with TOP 1: the list is read in its own
  // order, so the limit must wait for the sort.
  TzdSqlTableProxy* t = MakeTable(u"t", {u"k"}, {{1}, {2}, {3}}, {{u"tk", {0}}});
  TzdSqlRowBuilder* builder = NewBuilder({t}, Cond({{{InList(Col(t, u"k"), {Int(3), Int(1)})}}}));
  builder->SetOrderByDescriptor(OrderBy({{0, true}}, {u"k"}));
  builder->OrderByScope = Scope.get();
  builder->Limit = 1;
  builder->LimitDependsOnMatchingSort = true;
  const auto rows = Run(builder, {t->FieldC(0)});
  EXPECT_TRUE(builder->WasOptimized);
  EXPECT_EQ((std::vector<TRow>{{1}, {3}}), Sorted(rows));
  EXPECT_EQ(ssUnordered, builder->SortedState);
}

TEST_F(SqlRowBuilderPlanTest, NormalLogShowsThePathOnly) {
  TzdSqlOwned<TzdSqlBlock> block(zdCreate<TzdSqlBlock>());
  block->SetLogging(true);
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{2}, {3}}, {{u"bx", {0}}});
  TzdSqlRowBuilder* builder = NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}}), nullptr, block.get());
  EXPECT_EQ(1u, Run(builder, {a->FieldC(0)}).size());
  std::u16string log;
  for (int i = 0; i < block->GetLogList()->Count(); ++i) log += block->GetLogList()->Get(i) + u"\n";
  for (const char16_t* line : {u"Participating tables:a, b", u"Hash join deemed unsuitable",
                               u"Merge join deemed unsuitable", u"Using standard join", u"Using access path:",
                               u"Index name:bx", u"Was optimized", u"Rows written: 1"})
    EXPECT_NE(std::u16string::npos, log.find(line)) << zdUtf16ToUtf8(line);
  EXPECT_EQ(std::u16string::npos, log.find(u"Looking for relations on"));
}

TEST_F(SqlRowBuilderPlanTest, TheCheapestOrderReplacesAWorseGreedyOne) {
  // big (100 rows) and small (2 rows) have no index; mid (20 rows) is
  // looked up through either of its indexes. The greedy placement leaves
  // the unindexed sources outermost in FROM order, so big drives and
  // small is read again for each of its rows; by cost, small drives, mid
  // is looked up and big read for mid's one match only.
  std::vector<TRow> bigRows, midRows;
  for (int64_t i = 0; i < 100; ++i) bigRows.push_back({i});
  for (int64_t i = 0; i < 20; ++i) midRows.push_back({i, 1000 + i});
  TzdSqlTableProxy* big = MakeTable(u"big", {u"k"}, bigRows);
  TzdSqlTableProxy* small = MakeTable(u"small", {u"k"}, {{1007}, {5000}});
  TzdSqlTableProxy* mid = MakeTable(u"mid", {u"a", u"b"}, midRows, {{u"ma", {0}}, {u"mb", {1}}});
  const auto on = [&] {
    return Cond({{{Eq(Col(big, u"k"), Col(mid, u"a"))}, {Eq(Col(small, u"k"), Col(mid, u"b"))}}});
  };
  const std::vector<TzdSqlFieldProxy*> columns{big->FieldC(0), small->FieldC(0), mid->FieldC(0)};
  TzdSqlRowBuilder* greedy = NewBuilder({big, small, mid}, on());
  greedy->JoinOrderSources = 0;
  int32_t greedyRead = 0;
  EXPECT_EQ((std::vector<TRow>{{7, 1007, 7}}), Run(greedy, columns, true, jmNone, &greedyRead));
  EXPECT_EQ((std::vector<TzdSqlTableProxy*>{mid, small, big}), Order(greedy));

  TzdSqlRowBuilder* byCost = NewBuilder({big, small, mid}, on());
  int32_t read = 0;
  EXPECT_EQ((std::vector<TRow>{{7, 1007, 7}}), Run(byCost, columns, true, jmNone, &read));
  EXPECT_TRUE(byCost->WasOptimized);
  EXPECT_EQ((std::vector<TzdSqlTableProxy*>{big, mid, small}), Order(byCost));
  ASSERT_NE(nullptr, RelationOf(byCost, 1));
  EXPECT_EQ(u"mb", RelationOf(byCost, 1)->GetIndexName());
  // small twice, mid's one match, big once: against big once and small
  // for each of big's rows.
  EXPECT_LT(read, greedyRead / 2) << read << " " << greedyRead;
}

}  // namespace
