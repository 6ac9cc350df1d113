// Predicates over columns of real tables: the relations they report to the
// planner, the session options of the operand rule, the field-bound IS
// NULL test, native comparers, and unbinding and binding again to new
// table proxies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace {

using namespace zdtest;

// Runs each test against a real table t with columns a, b and f, while the predicates under test
// are built as trees by hand instead of being parsed. The table side comes from TableProxyFixture
// and the tree side from CondTestBase. Col joins the two by giving a column node the field proxy
// of an open table, so an evaluation reads the row that table currently stands on. A test
// therefore posts a row and moves to it before it evaluates anything.
class SqlPredicateTableTest : public TableProxyFixture, public CondTestBase {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would go on with a half-built fixture.
    if (HasFailure()) return;
    StartCond();
    Statement->SetDatabase(Proxy.get());
    Build(u"t", {{u"a"}, {u"b"}, {u"f", zdtBoolean}});
    T = OpenTable(u"t");
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the condition side, whose nodes hold field proxies,
    // goes before the tables.
    StopCond();
    TableProxyFixture::TearDown();
  }
  TzdSqlFieldProxy* F(const char16_t* aName, TzdSqlTableProxy* aTable = nullptr) {
    return (aTable != nullptr ? aTable : T)->FieldByName(aName);
  }
  // The name written in the node is t whatever aTable is; only the bound field comes from aTable.
  TExprMaker Col(const char16_t* aName, TzdSqlTableProxy* aTable = nullptr) {
    return zdtest::Column(u"t", aName, F(aName, aTable));
  }
  // The out parameters of IsRelationTo, gathered in one value. The defaults are what a test sees
  // in a field that the call leaves alone.
  struct TRelation {
    bool Related = false;
    TzdSqlFieldProxy* Field = nullptr;
    TzdSqlRelOp Op = roNone;
    TzdSqlNode* Arg = nullptr;
    bool NullTest = false;
  };
  // The question is put about T, so a predicate over another table's proxy needs its own call. The
  // sameCase result is dropped.
  TRelation Relation(TzdSqlCP* aPredicate) {
    TRelation r;
    bool sameCase = false;
    r.Related = aPredicate->IsRelationTo(nullptr, T, r.Field, r.Op, r.Arg, sameCase, r.NullTest, true);
    return r;
  }
  // The literal of an argument expression of one literal factor.
  static TzdSqlLiteral* LiteralOf(TzdSqlNode* aArg) {
    // The casts are unchecked: pass only an argument already known to be a single literal, or the
    // behaviour is undefined.
    auto* e = static_cast<TzdSqlSimpleExpression*>(aArg);
    return static_cast<TzdSqlFacLit*>(e->GetTerm(0)->GetFactor(0))->GetLiteral();
  }

  // Drop does not clear this pointer, so a test that drops T continues with a local proxy and must
  // not call F or Col without a table.
  TzdSqlTableProxy* T = nullptr;
};

// Returns a maker, not a node: nothing is created until the parent is known, and the operand is
// then made with the new predicate as its parent. The captures are copies because the maker
// outlives this call.
TPredMaker Is(TExprMaker x, TzdSqlIsOp aOp, bool aNot) {
  return [=](TzdSqlNode* p) {
    auto* is = zdCreate<TzdSqlCPIs>(p);
    is->SetSimpleExp(x(is));
    is->SetIsOp(aOp);
    is->SetUnaryNot(aNot);
    return static_cast<TzdSqlCP*>(is);
  };
}

TPredMaker InList(TExprMaker x, std::vector<TExprMaker> aItems, bool aNot) {
  return [=](TzdSqlNode* p) {
    auto* in = zdCreate<TzdSqlCPIn>(p);
    in->SetSimpleExp(x(in));
    auto* clause = zdCreate<TzdSqlInSimple>(in);
    // NOT is kept on the IN clause, not on the predicate or its factor, so this builds a NOT IN
    // (...) and not NOT (a IN (...)).
    clause->SetNegated(aNot);
    auto* list = zdCreate<TzdSqlSimpleExpressionList>(clause);
    for (auto& item : aItems) list->Add(item(list));
    clause->SetSimpleExpList(list);
    in->SetInClause(clause);
    return static_cast<TzdSqlCP*>(in);
  };
}

TEST_F(SqlPredicateTableTest, ComparisonRelations) {
  // 5 < t.a is t.a > 5.
  auto* mirrored = Pred<TzdSqlCPSimple>(Cond({{{Cmp(Int(5), roL, Col(u"a"))}}}));
  TRelation r = Relation(mirrored);
  EXPECT_TRUE(r.Related);
  EXPECT_EQ(roG, r.Op);
  EXPECT_EQ(F(u"a"), r.Field);
  // The argument is the predicate's own operand node, not a copy, so it lives no longer than the
  // tree.
  EXPECT_EQ(mirrored->GetSimpleExp1(), r.Arg);
  EXPECT_FALSE(r.NullTest);
  // Prefix and list operators cannot be mirrored.
  EXPECT_FALSE(Relation(Pred(Cond({{{Cmp(Int(5), roBeginsWith, Col(u"a"))}}}))).Related);
  EXPECT_FALSE(Relation(Pred(Cond({{{Cmp(Int(5), roInList, Col(u"a"))}}}))).Related);
  r = Relation(Pred(Cond({{{Cmp(Col(u"a"), roBeginsWith, Int(5))}}})));
  EXPECT_TRUE(r.Related);
  EXPECT_EQ(roBeginsWith, r.Op);
  // A bare column is no relation.
  EXPECT_FALSE(Relation(Pred(Cond({{{Cmp(Col(u"f"))}}}))).Related);

  TzdSqlCP* filter = Pred(Cond({{{Cmp(Col(u"a"), roEQ, Int(5))}}}));
  // The capital T is deliberate: the table name is matched without regard to letter case.
  EXPECT_TRUE(filter->IsRelationOnlyTo(u"T"));
  EXPECT_TRUE(filter->IsConstantFilterOn(nullptr, T));
  EXPECT_TRUE(filter->IsConstantFilterOnName(u"t"));
  EXPECT_TRUE(filter->IsNonNullFilterOn(u"t"));
  // Both sides are columns of t, so a = b offers no constant to filter by.
  TzdSqlCP* join = Pred(Cond({{{Cmp(Col(u"a"), roEQ, Col(u"b"))}}}));
  EXPECT_FALSE(join->IsRelationOnlyTo(u"t"));
  EXPECT_FALSE(join->IsConstantFilterOnName(u"t"));
  TzdSqlFieldProxy *c1 = nullptr, *c2 = nullptr;
  // T stands for both sides here; c1 receives the left column and c2 the right.
  EXPECT_TRUE(join->IsSimpleRelationBetween(nullptr, T, T, c1, c2, false));
  EXPECT_EQ(F(u"a"), c1);
  EXPECT_EQ(F(u"b"), c2);
}

TEST_F(SqlPredicateTableTest, IsAndInRelations) {
  TRelation r = Relation(Pred(Cond({{{Is(Col(u"a"), ioNull, true)}}})));
  ASSERT_TRUE(r.Related);
  EXPECT_EQ(roNE, r.Op);
  // NullTest sets a IS NOT NULL apart from an ordinary a <> NULL, which has the same operator and
  // literal but is never true.
  EXPECT_TRUE(r.NullTest);
  EXPECT_NE(nullptr, dynamic_cast<TzdSqlNullLiteral*>(LiteralOf(r.Arg)));
  r = Relation(Pred(Cond({{{Is(Col(u"a"), ioNull, false)}}})));
  EXPECT_EQ(roEQ, r.Op);
  // IS TRUE / IS FALSE are equalities; their NOT forms also accept NULL and
  // report nothing.
  r = Relation(Pred(Cond({{{Is(Col(u"f"), ioTrue, false)}}})));
  ASSERT_TRUE(r.Related);
  EXPECT_EQ(roEQ, r.Op);
  EXPECT_FALSE(r.NullTest);
  EXPECT_EQ(TzdVariant::Boolean(true), static_cast<TzdSqlBooleanLiteral*>(LiteralOf(r.Arg))->GetValue());
  r = Relation(Pred(Cond({{{Is(Col(u"f"), ioFalse, false)}}})));
  EXPECT_EQ(TzdVariant::Boolean(false), static_cast<TzdSqlBooleanLiteral*>(LiteralOf(r.Arg))->GetValue());
  EXPECT_FALSE(Relation(Pred(Cond({{{Is(Col(u"f"), ioTrue, true)}}}))).Related);
  EXPECT_FALSE(Relation(Pred(Cond({{{Is(Col(u"f"), ioFalse, true)}}}))).Related);
  EXPECT_FALSE(Relation(Pred(Cond({{{Is(Col(u"f"), ioUnknown, false)}}}))).Related);
  // IN lists: roInList with the list; none for NOT IN.
  auto* in = Pred<TzdSqlCPIn>(Cond({{{InList(Col(u"a"), {Int(1), Int(2)}, false)}}}));
  r = Relation(in);
  ASSERT_TRUE(r.Related);
  EXPECT_EQ(roInList, r.Op);
  EXPECT_EQ(static_cast<TzdSqlInSimple*>(in->GetInClause())->GetSimpleExpList(), r.Arg);
  EXPECT_TRUE(in->IsConstantFilterOn(nullptr, T));
  EXPECT_TRUE(in->IsRelationOnlyTo(u"t"));
  TzdSqlCP* notIn = Pred(Cond({{{InList(Col(u"a"), {Int(1), Int(2)}, true)}}}));
  EXPECT_FALSE(Relation(notIn).Related);
  EXPECT_FALSE(notIn->IsRelationOnlyTo(u"t"));
}

TEST_F(SqlPredicateTableTest, SessionOptionsOfTheOperandRule) {
  // Each call uses a fresh node under Statement, so a changed option shows in the next call. Any
  // SQL error counts as raised.
  auto raised = [&](TzdFieldType l, TzdFieldType r) {
    TzdSqlOwned<TzdSqlCPSimple> node(zdCreate<TzdSqlCPSimple>(Statement.get()));
    return SqlRaised([&] { zdSqlCheckComparable(node.get(), nullptr, l, r, u"X"); }) != 0;
  };
  EXPECT_TRUE(raised(zdtBoolean, zdtInt32));
  EXPECT_TRUE(raised(zdtDate, zdtDateTime));
  ASSERT_EQ(0u, Database->OptionSet(u"NONSTRICTASSIGNMENT", u"yes"));
  EXPECT_TRUE(raised(zdtBoolean, zdtInt32));  // only "1" counts
  ASSERT_EQ(0u, Database->OptionSet(u"NONSTRICTASSIGNMENT", u"1"));
  EXPECT_FALSE(raised(zdtBoolean, zdtInt32));
  // Each option opens only its own pairs: Boolean against integer is now accepted, Date against
  // DateTime still is not.
  EXPECT_TRUE(raised(zdtDate, zdtDateTime));
  ASSERT_EQ(0u, Database->OptionSet(u"EXTENDED_DATETIME_COMPATIBLE", u"1"));
  EXPECT_FALSE(raised(zdtDate, zdtDateTime));
  EXPECT_FALSE(raised(zdtTime, zdtDate));
  EXPECT_TRUE(raised(zdtGuid, zdtInt32));
  // A Boolean column against an integer literal, with the option.
  ASSERT_EQ(0u, PostRow(T, {TzdVariant::Integer(1), TzdVariant::Integer(1), TzdVariant::Boolean(true)}));
  ASSERT_TRUE(T->First());
  EXPECT_EQ(tsbTrue, Cond({{{Cmp(Col(u"f"), roEQ, Int(1))}}})->AsBoolean(nullptr));
}

TEST_F(SqlPredicateTableTest, FieldBoundIsNullBindsAgainAfterUnbind) {
  ASSERT_EQ(0u, PostRow(T, {TzdVariant(), TzdVariant::Integer(1)}));
  ASSERT_TRUE(T->First());
  TzdSqlCondExp* exp = Cond({{{Is(Col(u"a"), ioNull, false)}}});
  TzdSqlCondFactor* factor = exp->GetCondTerm(0)->GetCondFactor(0);
  // The field-bound form is expected after this call, before the condition has been evaluated at
  // all.
  factor->CheckIfStatic2(nullptr);
  auto* is = Pred<TzdSqlCPIs>(exp);
  ASSERT_TRUE(is->GetFieldBound());
  EXPECT_EQ(tsbTrue, exp->AsBoolean(nullptr));
  // Unbound, the old proxy goes; bound to a new one, the test reads it.
  exp->Unbind();
  Drop(T);
  Build(u"t2", {{u"a"}});
  TzdSqlTableProxy* other = OpenTable(u"t2");
  ASSERT_EQ(0u, PostRow(other, {TzdVariant::Integer(5)}));
  ASSERT_TRUE(other->First());
  // Only the column reference is given the new field. The value 5 makes IS NULL false where the
  // old row gave true, so a stale field would be noticed.
  RefOf(is->GetSimpleExp())->SetField(other->FieldByName(u"a"));
  EXPECT_EQ(tsbFalse, exp->AsBoolean(nullptr));
  EXPECT_TRUE(is->GetFieldBound());
}

TEST_F(SqlPredicateTableTest, NativeComparerSurvivesUnbindAndRebind) {
  ASSERT_EQ(0u, PostRow(T, {TzdVariant::Integer(3), TzdVariant::Integer(3)}));
  ASSERT_TRUE(T->First());
  TzdSqlCondExp* equal = Cond({{{Cmp(Col(u"a"), roEQ, Col(u"b"))}}});
  TzdSqlCondExp* differ = Cond({{{Cmp(Col(u"a"), roNE, Col(u"b"))}}});
  auto* p = Pred<TzdSqlCPSimple>(equal);
  EXPECT_EQ(tsbTrue, equal->AsBoolean(nullptr));
  EXPECT_EQ(tsbFalse, differ->AsBoolean(nullptr));
  // Checked after an evaluation, and again after the rebind below.
  EXPECT_TRUE(p->HasNativeComparer());
  equal->Unbind();
  differ->Unbind();
  EXPECT_FALSE(p->HasNativeComparer());
  Drop(T);
  TzdSqlTableProxy* again = OpenTable(u"t");
  ASSERT_EQ(0u, PostRow(again, {TzdVariant::Integer(4), TzdVariant()}));
  // Unbind forgets the columns too: bind them to the new proxy.
  auto bind = [&](TzdSqlCondExp* aExp) {
    auto* c = Pred<TzdSqlCPSimple>(aExp);
    RefOf(c->GetSimpleExp1())->SetField(again->FieldByName(u"a"));
    RefOf(c->GetSimpleExp2())->SetField(again->FieldByName(u"b"));
  };
  bind(equal);
  bind(differ);
  // Rows in insert order: (4, NULL) comes after (3, 3).
  ASSERT_TRUE(again->First());
  // Dropping the proxy left the stored row in place, so First finds (3, 3) again.
  EXPECT_EQ(tsbTrue, equal->AsBoolean(nullptr));
  ASSERT_TRUE(again->Next());
  // With b NULL, both 4 = NULL and 4 <> NULL are Unknown; a comparer that ignored NULL would make
  // one of them true.
  EXPECT_EQ(tsbUnknown, equal->AsBoolean(nullptr));
  EXPECT_EQ(tsbUnknown, differ->AsBoolean(nullptr));
  EXPECT_TRUE(p->HasNativeComparer());
  // A catalog table's field never gets a native comparer.
  equal->Unbind();
  // Set while the condition is unbound, so that the next evaluation meets a catalog field. The row
  // is still (4, NULL), hence the same Unknown without the native comparer.
  again->SetIsMetaTable(true);
  bind(equal);
  EXPECT_EQ(tsbUnknown, equal->AsBoolean(nullptr));
  EXPECT_FALSE(p->HasNativeComparer());
  again->SetIsMetaTable(false);
}

}  // namespace

namespace {

TEST_F(SqlPredicateTableTest, InSubqueryRelation) {
  TCondTestSelect* select = nullptr;
  auto inSub = [&](bool aNot, int32_t aColumns, bool aDependent) {
    // The flags are copied because the maker runs after inSub has returned, while select is
    // captured by reference and so points to the subquery built last.
    return [=, &select, this](TzdSqlNode* p) {
      auto* in = zdCreate<TzdSqlCPIn>(p);
      in->SetSimpleExp(Col(u"a")(in));
      auto* clause = zdCreate<TzdSqlInSub>(in);
      clause->SetNegated(aNot);
      select = zdCreate<TCondTestSelect>(clause);
      select->Columns = aColumns;
      select->Dependent = aDependent;
      clause->SetSubQuery(select);
      in->SetInClause(clause);
      return static_cast<TzdSqlCP*>(in);
    };
  };
  TRelation r = Relation(Pred(Cond({{{inSub(false, 1, false)}}})));
  ASSERT_TRUE(r.Related);
  EXPECT_EQ(roInList, r.Op);
  EXPECT_EQ(select, r.Arg);
  // Asking for the relation may bind the subquery, but must leave as many unbinds as binds; the
  // check is repeated below for the call that raises an error.
  EXPECT_EQ(select->Binds, select->Unbinds);
  EXPECT_FALSE(Relation(Pred(Cond({{{inSub(true, 1, false)}}}))).Related);
  // A dependent subquery has no fixed list to offer, since its result can change with the outer
  // row.
  EXPECT_FALSE(Relation(Pred(Cond({{{inSub(false, 1, true)}}}))).Related);
  TzdSqlCP* wide = Pred(Cond({{{inSub(false, 2, false)}}}));
  std::u16string text;
  SqlRaised([&] { Relation(wide); }, &text);
  EXPECT_NE(std::string::npos, zdUtf16ToUtf8(text).find("Error in IN clause: Single-column query expected"));
  EXPECT_EQ(select->Binds, select->Unbinds);
  EXPECT_TRUE(wide->RequiresTableScan());
}

}  // namespace
