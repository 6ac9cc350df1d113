// The row builder's pipeline: the plain nested loop, limits and offsets,
// loop procedures, outer joins and their completion, no-processing mode
// and the context restored on every way out.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "tests/engine/sql/query/zdsqlRowBuilderTestSupport.h"

namespace {

using namespace zdtest;

class SqlRowBuilderTest : public RowBuilderFixture {
 protected:
  void SetUp() override {
    RowBuilderFixture::SetUp();
    if (HasFailure()) return;
    // The joins of their own are tested with their units: here every
    // two-table join goes through the builder's loops.
    Context->DefineLocals(TzdFastStringListIC());
    Context->SetValue(kzdSqlNoHashJoinLocal, TzdVariant::Boolean(true), nullptr);
    Context->SetValue(kzdSqlNoMergeJoinLocal, TzdVariant::Boolean(true), nullptr);
  }
  TzdSqlTableProxy* Numbers(const std::u16string& aName, int32_t aCount) {
    std::vector<TRow> rows;
    for (int32_t i = 1; i <= aCount; ++i) rows.push_back({i});
    return MakeTable(aName, {u"x"}, rows);
  }
  // Runs aBuilder into its target table as the query nodes do: in a
  // transaction level of the target's database. The rows read.
  static int32_t WriteInto(TzdSqlRowBuilder* aBuilder, TzdSqlContext* aContext) {
    TzdSqlFillTransaction fill(aBuilder->GetTargetTable()->GetDatabase());
    int32_t read = 0;
    aBuilder->Execute(aContext, true, nullptr, jmNone, nullptr, read);
    fill.Commit();
    return read;
  }
};

TEST_F(SqlRowBuilderTest, PlainInnerJoin) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{2}, {3}, {3}, {4}});
  TzdSqlRowBuilder* builder = NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}}));
  int32_t read = 0;
  const auto rows = Run(builder, {a->FieldC(0), b->FieldC(0)}, false, jmNone, &read);
  EXPECT_EQ((std::vector<TRow>{{2, 2}, {3, 3}, {3, 3}}), Sorted(rows));
  EXPECT_FALSE(builder->WasOptimized);
  // The outer source once, the inner one per outer row.
  EXPECT_EQ(4 + 4 * 3, read);
}

TEST_F(SqlRowBuilderTest, LimitsWriteIntoTheTarget) {
  TzdSqlTableProxy* t = Numbers(u"t", 10);
  TzdSqlTableProxy* r = MakeTable(u"r", {u"x"}, {});
  struct TCase {
    int64_t Limit, Start;
    std::vector<int64_t> Written;
    int32_t Read;
  };
  // TOP 0 stops at the first row and writes none; TOP 3 from the third
  // row skips two, writes three and reads no further.
  for (const TCase& c : {TCase{0, 0, {}, 1}, TCase{3, 2, {3, 4, 5}, 5}, TCase{-1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10}}) {
    r->Empty();
    TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
    builder->SetTargetTable(r);
    builder->AddColumnField(t->FieldC(0), r->FieldC(0));
    builder->Limit = c.Limit;
    builder->LimitStart = c.Start;
    const int32_t read = WriteInto(builder, Context.get());
    // The emptied table reuses its slots: which rows, not where they went.
    std::vector<int64_t> written = Column(r);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(c.Written, written) << c.Limit;
    EXPECT_EQ(c.Read, read) << c.Limit;
  }
  // Rows are written from inside the scan: a caller that opened no level
  // for them, or gave no target, is told at once, before any row is read.
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  int32_t read = 0;
  EXPECT_THROW(builder->Execute(Context.get(), true, nullptr, jmNone, nullptr, read), EzdAssertionFailed);
  builder->SetTargetTable(r);
  builder->AddColumnField(t->FieldC(0), r->FieldC(0));
  EXPECT_THROW(builder->Execute(Context.get(), true, nullptr, jmNone, nullptr, read), EzdAssertionFailed);
  EXPECT_EQ(0, read);
}

TEST_F(SqlRowBuilderTest, ComputedColumnsAfterCopiedOnes) {
  TzdSqlTableProxy* t = MakeTable(u"t", {u"x", u"y"}, {{1, 5}, {2, 6}});
  TzdSqlTableProxy* r = MakeTable(u"r", {u"x", u"y"}, {});
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  builder->SetTargetTable(r);
  builder->AddColumnField(t->FieldC(0), r->FieldC(0));
  // An empty slot writes 1.
  builder->AddColumnExpression(nullptr, r->FieldC(1));
  WriteInto(builder, Context.get());
  EXPECT_EQ((std::vector<int64_t>{1, 2}), Column(r, 0));
  EXPECT_EQ((std::vector<int64_t>{1, 1}), Column(r, 1));
}

TEST_F(SqlRowBuilderTest, LimitCountsLoopProcedureRows) {
  // The MIN shortcut: a limit of one row with a loop procedure stops after
  // the first row.
  TzdSqlTableProxy* t = Numbers(u"t", 50);
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  builder->Limit = 1;
  int32_t read = 0;
  EXPECT_EQ(1u, Run(builder, {t->FieldC(0)}, true, jmNone, &read).size());
  EXPECT_EQ(1, read);
  EXPECT_EQ(1, builder->RecordsWritten);
}

TEST_F(SqlRowBuilderTest, LeftAndRightJoinPlainPath) {
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x"}, {{1}, {2}, {3}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x"}, {{2}, {3}, {3}, {4}});
  const std::vector<TzdSqlFieldProxy*> columns{a->FieldC(0), b->FieldC(0)};
  TzdSqlCondExp* on = Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}});
  // LEFT: the matched rows, then the unmatched left row once.
  auto rows = Run(NewBuilder({a, b}, on), columns, false, jmLeft);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ((TRow{1, -1}), rows.back());
  EXPECT_EQ((std::vector<TRow>{{2, 2}, {3, 3}, {3, 3}}), Sorted({rows.begin(), rows.end() - 1}));
  // RIGHT: the unmatched right row last.
  rows = Run(NewBuilder({a, b}, on), columns, false, jmRight);
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ((TRow{-1, 4}), rows.back());
  // FULL: matched, then unmatched left, then unmatched right.
  rows = Run(NewBuilder({a, b}, on), columns, true, jmFull);
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ((TRow{1, -1}), rows[3]);
  EXPECT_EQ((TRow{-1, 4}), rows[4]);
}

TEST_F(SqlRowBuilderTest, LeftJoinWithTwoOrTermsMatchesHandWorkedResult) {
  // a LEFT JOIN b ON (a.x = b.x OR a.y = b.y), with indexes that would let
  // each term be planned on its own.
  TzdSqlTableProxy* a = MakeTable(u"a", {u"x", u"y"}, {{1, 10}, {2, 20}, {3, 30}});
  TzdSqlTableProxy* b = MakeTable(u"b", {u"x", u"y"}, {{1, 99}, {9, 20}, {1, 10}},
                                  {{u"bx", {0}}, {u"by", {1}}});
  TzdSqlCondExp* on = Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}, {{Eq(Col(a, u"y"), Col(b, u"y"))}}});
  const auto rows = Run(NewBuilder({a, b}, on), {a->FieldC(0), b->FieldC(0), b->FieldC(1)}, true, jmLeft);
  // Row 2 is matched by the second term only and must not come out
  // NULL-extended as well; row 3 has no partner.
  EXPECT_EQ((std::vector<TRow>{{1, 1, 10}, {1, 1, 99}, {2, 9, 20}, {3, -1, -1}}), Sorted(rows));
}

TEST_F(SqlRowBuilderTest, NoProcessingProducesNothing) {
  TzdSqlTableProxy* a = Numbers(u"a", 5);
  TzdSqlTableProxy* b = Numbers(u"b", 5);
  TzdSqlNoProcessingScope noProcessing;
  for (TzdSqlOuterJoinMode mode : {jmNone, jmLeft}) {
    TzdSqlRowBuilder* builder = NewBuilder({a, b}, Cond({{{Eq(Col(a, u"x"), Col(b, u"x"))}}}));
    int32_t read = 0;
    EXPECT_TRUE(Run(builder, {a->FieldC(0)}, false, mode, &read).empty());
    EXPECT_EQ(0, read);
  }
}

TEST_F(SqlRowBuilderTest, ContextRestoredOnEveryWayOut) {
  TzdSqlTableProxy* t = Numbers(u"t", 3);
  Context->Generation = 77;
  Context->RecordsRead = 5;
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  uint32_t seen = 0;
  int32_t read = 0;
  EXPECT_EQ(1u, SqlRaised([&] {
              builder->Execute(
                  Context.get(), false,
                  [&](void*) -> bool {
                    seen = Context->Generation;
                    throw EzdInternalSQLException(u"stop");
                  },
                  jmNone, nullptr, read);
            }));
  EXPECT_NE(77u, seen);
  EXPECT_EQ(77u, Context->Generation);
  EXPECT_EQ(5, Context->RecordsRead);
}

TEST_F(SqlRowBuilderTest, CancelReachesAScanThatQualifiesNothing) {
  TzdSqlTableProxy* a = Numbers(u"a", 1500);
  TzdSqlRowBuilder* builder = NewBuilder({a}, Cond({{{Cmp(Col(a, u"x"), roL, Int(0))}}}));
  std::atomic<bool>* cancel = zdThreadCancelFlag();
  cancel->store(true);
  std::u16string message;
  const uint32_t code = SqlRaised([&] { Run(builder, {a->FieldC(0)}, false); }, &message);
  cancel->store(false);
  EXPECT_EQ(15461u, code);
  // The check runs no later than the 1024th row, whether or not one qualified.
  EXPECT_LE(builder->GetRecordRead(), 1024);
}

TEST_F(SqlRowBuilderTest, UserDataDefaultsToTheBuilder) {
  TzdSqlTableProxy* t = Numbers(u"t", 1);
  TzdSqlRowBuilder* builder = NewBuilder({t}, nullptr);
  void* received = nullptr;
  int32_t read = 0;
  builder->Execute(
      Context.get(), false,
      [&](void* aData) {
        received = aData;
        return true;
      },
      jmNone, nullptr, read);
  EXPECT_EQ(builder, received);
}

TEST_F(SqlRowBuilderTest, JoinColumnsOwnTheirExpressions) {
  TzdSQLJoinColumns columns;
  TzdSqlTableProxy* t = Numbers(u"t", 1);
  columns.AddField(u"x", t->FieldC(0));
  columns.AddExpression(u"y", Int(1)(Statement.get()));
  columns.AddExpression(u"Z", Int(2)(Statement.get()));
  EXPECT_EQ(2, columns.ExpressionCount());
  int index = -1;
  EXPECT_TRUE(columns.Find(u"z", index));
  columns.FreeExpressions();
  EXPECT_EQ(0, columns.ExpressionCount());
  EXPECT_EQ(3, columns.Count());
  // The destructor frees what is left (ASan watches).
  columns.AddExpression(u"w", Int(3)(Statement.get()));
}

}  // namespace
