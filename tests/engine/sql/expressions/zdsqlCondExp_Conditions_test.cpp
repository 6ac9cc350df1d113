// Three-valued conditions and the predicates over literals and stand-in
// subqueries: truth tables, conditions read as values, known values and
// levels, BETWEEN, IN, IS, ALL/ANY, EXISTS, UNIQUE, the filter checks and
// the stream forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace {

using namespace zdtest;

// Each test gets a fresh fixture, with StartCond run before its body and StopCond after it.
// Conditions are written as nested braces: the outer list holds the terms joined by OR, each inner
// list the factors joined by AND, and a factor is a predicate maker with an optional NOT flag. So
// {{{x}, {y}}} is x AND y, while {{{x}}, {{y}}} is x OR y.
class SqlConditionTest : public ::testing::Test, public CondTestBase {
 protected:
  void SetUp() override { StartCond(); }
  void TearDown() override { StopCond(); }
};

// Unknown is carried as a Null variant wherever a condition is read as a value, so expecting kU
// and expecting tsbUnknown are two sides of the same state.
const TzdVariant kU = TzdVariant::Null();
const TzdVariant kF = TzdVariant::Boolean(false);
const TzdVariant kT = TzdVariant::Boolean(true);

// Null has to be tested first, so that AsBoolean is reached only by a variant that holds a value.
TzdSqlTriStateBool Tri(const TzdVariant& v) {
  return v.IsNull() ? tsbUnknown : v.AsBoolean() ? tsbTrue : tsbFalse;
}

// ---------------------------------------------------------------------------
// Three-valued logic

TEST_F(SqlConditionTest, TruthTablesInBothOrders) {
  // This order is also the row and column order of both tables below; changing one means changing
  // all three.
  const TzdVariant values[] = {kU, kF, kT};
  // Rows and columns U, F, T.
  const TzdSqlTriStateBool kAnd[3][3] = {{tsbUnknown, tsbFalse, tsbUnknown},
                                         {tsbFalse, tsbFalse, tsbFalse},
                                         {tsbUnknown, tsbFalse, tsbTrue}};
  // Unknown gives way only to True here: U OR F is kOr[0][1], Unknown, while U OR T is kOr[0][2],
  // True.
  const TzdSqlTriStateBool kOr[3][3] = {{tsbUnknown, tsbUnknown, tsbTrue},
                                        {tsbUnknown, tsbFalse, tsbTrue},
                                        {tsbTrue, tsbTrue, tsbTrue}};
  // Running over all nine pairs covers both operand orders: a=0, b=1 is U AND F and a=1, b=0 is F
  // AND U, and both must be False.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      TzdSqlCondExp* conj = Cond({{{Counting(values[a])}, {Counting(values[b])}}});
      TzdSqlCondExp* disj = Cond({{{Counting(values[a])}}, {{Counting(values[b])}}});
      EXPECT_EQ(kAnd[a][b], conj->AsBoolean(nullptr)) << a << " AND " << b;
      EXPECT_EQ(kOr[a][b], disj->AsBoolean(nullptr)) << a << " OR " << b;
      // NOT keeps Unknown.
      TzdSqlCondExp* negated = Cond({{{Counting(values[a]), true}}});
      EXPECT_EQ(zdSqlTriStateNot(Tri(values[a])), negated->AsBoolean(nullptr));
    }
  // With no factor that could fail, an empty term is True, whereas an expression without terms is
  // Unknown rather than False. The vector types are spelled out to fix which level of the nesting
  // is empty.
  EXPECT_EQ(tsbTrue, Cond({std::vector<TFactorSpec>{}})->AsBoolean(nullptr));  // an empty term
  EXPECT_EQ(tsbUnknown, Cond(std::vector<std::vector<TFactorSpec>>{})->AsBoolean(nullptr));  // no term
}

TEST_F(SqlConditionTest, ShortCutsStopAtTheDecidingItem) {
  // Counting stores the address of the predicate it builds through its second argument. Both
  // pointers are set anew by the second condition, so each check of Calls looks at the predicate
  // built just before it.
  TCountingCP *first = nullptr, *second = nullptr;
  // False decides an AND whatever follows, so the second factor must not be touched.
  EXPECT_EQ(tsbFalse, Cond({{{Counting(kF, &first)}, {Counting(kT, &second)}}})->AsBoolean(nullptr));
  EXPECT_EQ(0, second->Calls);
  // True decides an OR in the same way, this time across terms instead of factors.
  EXPECT_EQ(tsbTrue, Cond({{{Counting(kT, &first)}}, {{Counting(kF, &second)}}})->AsBoolean(nullptr));
  EXPECT_EQ(0, second->Calls);
}

TEST_F(SqlConditionTest, CheckPassesUnlessFalse) {
  // a > 0 OR b > 0 and a > 0 AND b > 0, with a NULL and b = -1, both orders.
  auto a = Cmp(NullInt(), roG, Int(0));
  // With these operands a > 0 is Unknown and b > 0 is False, so the OR comes to Unknown and the
  // AND to False. A check constraint rejects only False, which is why the two outcomes must stay
  // apart.
  auto b = Cmp(Int(-1), roG, Int(0));
  // Swapping the operands shows that the result doesn't hang on which of Unknown and False is met
  // first.
  for (bool swapped : {false, true}) {
    auto x = swapped ? b : a, y = swapped ? a : b;
    EXPECT_EQ(tsbUnknown, Cond({{{x}}, {{y}}})->AsBoolean(nullptr)) << swapped;  // passes
    EXPECT_EQ(tsbFalse, Cond({{{x}, {y}}})->AsBoolean(nullptr)) << swapped;      // fails
  }
  // NOT of a comparison with a NULL operand is Unknown, not True.
  EXPECT_EQ(tsbUnknown, Cond({{{Cmp(NullInt(), roG, Int(1)), true}}})->AsBoolean(nullptr));
}

// Reading a condition with Value is not the same as asking AsBoolean. Several factors are folded
// to a plain Boolean in which Unknown becomes False, while a single factor without NOT hands on
// the value of its predicate, NULL included.
TEST_F(SqlConditionTest, ConditionsReadAsValues) {
  // SELECT a > 1 AND b > 1 with a NULL: False; a single comparison: NULL.
  EXPECT_EQ(kF, Value(Cond({{{Cmp(NullInt(), roG, Int(1))}, {Cmp(Int(5), roG, Int(1))}}})));
  EXPECT_TRUE(Value(Cond({{{Cmp(NullInt(), roG, Int(1))}}})).IsNull());
  // NOT (a > 1 AND b > 1) with a NULL and b = 5: the inner AND is read as a
  // value (False), so the NOT is True.
  auto inner = Parenthesised({{{Cmp(NullInt(), roG, Int(1))}, {Cmp(Int(5), roG, Int(1))}}});
  // Were the inner condition carried on as three-valued, U AND T would be Unknown and its NOT
  // Unknown too. The parenthesised condition enters the outer one as an operand, so it has already
  // become False when NOT is applied.
  EXPECT_EQ(tsbTrue, Cond({{{Cmp(inner), true}}})->AsBoolean(nullptr));
  // A bare Boolean value is its own value, NULL included.
  EXPECT_TRUE(Value(Cond({{{Cmp(Bool(kU))}}})).IsNull());
  // The same bare NULL asked for as a truth value is Unknown, so both ways of reading agree as
  // long as there is one factor and no NOT.
  EXPECT_EQ(tsbUnknown, Cond({{{Cmp(Bool(kU))}}})->AsBoolean(nullptr));
  // A negated factor gives a Boolean.
  EXPECT_EQ(kF, Value(Cond({{{Cmp(Bool(kU)), true}}})));
}

TEST_F(SqlConditionTest, TitlesAndTypes) {
  TzdSqlCondExp* two = Cond({{{Cmp(Int(1), roEQ, Int(1))}}, {{Cmp(Int(2), roEQ, Int(2))}}});
  EXPECT_EQ(u"COND", two->GetTitle(false));
  EXPECT_EQ(zdtBoolean, two->GetType(nullptr));
  EXPECT_EQ(u"COND", Cond({{{Cmp(Int(1), roEQ, Int(1))}}})->GetTitle(false));
  // A lone value without an operator passes its own type through, so the condition is not Boolean
  // by default.
  EXPECT_EQ(zdtInt32, Cond({{{Cmp(Int(7))}}})->GetType(nullptr));
  // Two terms of which one is not Boolean: the type mismatch.
  TzdSqlCondExp* mixed = Cond({{{Cmp(Int(7))}}, {{Cmp(Int(1), roEQ, Int(1))}}});
  // The Int32 that was fine on its own is refused once a second term makes the expression an OR,
  // and the refusal comes from asking for the type, before anything is evaluated.
  EXPECT_THROW(mixed->GetType(nullptr), EzdInternalSQLException);
}

TEST_F(SqlConditionTest, KnownValuesSpareTheEvaluation) {
  TCountingCP *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
  // Both predicates would answer False if asked, so a True result can come only from the known
  // values set below.
  TzdSqlCondExp* exp = Cond({{{Counting(kF, &p1)}, {Counting(kF, &p2)}}});
  TzdSqlCondTerm* term = exp->GetCondTerm(0);
  term->GetCondFactor(0)->SetAlwaysTrue();
  term->GetCondFactor(1)->SetAlwaysTrue();
  // The term is known to be True only because every one of its factors is; the expression then
  // answers without calling either predicate.
  EXPECT_EQ(kvTrue, term->GetKnownValue());
  EXPECT_EQ(tsbTrue, exp->AsBoolean(nullptr));
  EXPECT_EQ(0, p1->Calls + p2->Calls);
  // One known False among known True: the term is evaluated.
  term->GetCondFactor(1)->SetAlwaysFalse();
  // A mix of known values leaves the term itself undecided, even though a single False would
  // settle an AND. The result is still False, but it comes from evaluating the term.
  EXPECT_EQ(kvUnknown, term->GetKnownValue());
  EXPECT_EQ(tsbFalse, exp->AsBoolean(nullptr));
  // Two factors known to be True are skipped and the third decides: T AND T AND U is Unknown, with
  // one call to p3 and none to p1 or p2.
  TzdSqlCondExp* partly = Cond({{{Counting(kT, &p1)}, {Counting(kT, &p2)}, {Counting(kU, &p3)}}});
  partly->GetCondTerm(0)->GetCondFactor(0)->SetAlwaysTrue();
  partly->GetCondTerm(0)->GetCondFactor(1)->SetAlwaysTrue();
  EXPECT_EQ(tsbUnknown, partly->AsBoolean(nullptr));
  EXPECT_EQ(0, p1->Calls + p2->Calls);
  EXPECT_EQ(1, p3->Calls);
  // SetUnknown withdraws the known value, so the next evaluation has to ask p1 again and its count
  // goes from 0 to 1.
  partly->GetCondTerm(0)->GetCondFactor(0)->SetUnknown();
  EXPECT_EQ(tsbUnknown, partly->AsBoolean(nullptr));
  EXPECT_EQ(1, p1->Calls);
}

TEST_F(SqlConditionTest, ConstantConditionsAreComputedOnce) {
  TzdSqlCondExp* exp = Cond({{{Cmp(Int(2), roG, Int(1))}}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tsbTrue, exp->AsBoolean(nullptr));
  // A comparison of two literals has no input that could change between reads, which is what lets
  // it report a static value.
  EXPECT_TRUE(exp->HasStaticValue(nullptr));
  // A counting predicate is never static: evaluated every time.
  TCountingCP* p = nullptr;
  TzdSqlCondExp* live = Cond({{{Counting(kT, &p)}}});
  for (int i = 0; i < 3; ++i) live->AsBoolean(nullptr);
  // Three reads must give three calls; a lower count would mean that a result was kept for a
  // predicate that may change.
  EXPECT_EQ(3, p->Calls);
}

TEST_F(SqlConditionTest, LevelsKeepTheSmallestDependency) {
  // Stand-in tables: only their addresses matter.
  auto* t0 = reinterpret_cast<TzdSqlTableProxy*>(0x10);
  auto* t1 = reinterpret_cast<TzdSqlTableProxy*>(0x20);
  TCountingCP *a = nullptr, *b = nullptr, *c = nullptr;
  TzdSqlCondExp* exp = Cond({{{Counting(kF, &a)}, {Counting(kF, &b)}, {Counting(kF, &c)}}});
  // The tables are assigned before SetLevelDep, which works out the levels from them.
  a->Table = t1;
  b->Table = t0;
  // A factor's level is the position of its table in this list, so t0 gives 0 and t1 gives 1. A
  // factor that depends on neither gets the length of the list, here 2.
  exp->SetLevelDep(nullptr, {t0, t1});
  TzdSqlCondTerm* term = exp->GetCondTerm(0);
  EXPECT_EQ(1, term->GetCondFactor(0)->GetEvalLevel());
  EXPECT_EQ(0, term->GetCondFactor(1)->GetEvalLevel());
  EXPECT_EQ(2, term->GetCondFactor(2)->GetEvalLevel());  // depends on none
  // At level 1 the factor of level 0 counts as True and is not evaluated.
  EXPECT_EQ(tsbFalse, exp->AsBooleanLevel(1, nullptr));
  EXPECT_EQ(0, b->Calls);
  // The factor at level 1 is the one evaluated, and its False makes the whole level False.
  EXPECT_EQ(1, a->Calls);
  // Levels 1, 0 and 2 all lie below 3, so every factor counts as True and the result is True,
  // although each predicate would answer False.
  EXPECT_EQ(tsbTrue, exp->AsBooleanLevel(3, nullptr));
}

TEST_F(SqlConditionTest, TermListOperations) {
  TzdSqlCondExp* exp = Cond({{{Counting(kT)}, {Counting(kF)}}});
  TzdSqlCondTerm* term = exp->GetCondTerm(0);
  // The stray factor has the term as its parent but was never put into its list, so removal has to
  // go by list membership, not by parent. The owning pointer frees it, since the term won't.
  TzdSqlOwned<TzdSqlCondFactor> stray(zdCreate<TzdSqlCondFactor>(term));
  try {
    term->RemoveFactor(stray.get());
    FAIL() << "no exception";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_NE(std::string::npos, ErrorText(e).find("Factor not found"));
  }
  // The failed removal must leave the list as it was.
  EXPECT_EQ(2, term->GetCondFactorCount());
  TzdSqlCondFactor* second = term->GetCondFactor(1);
  // RemoveFactor detaches the factor without freeing it, so the caller owns it from here on and
  // must hold it or give it back.
  term->RemoveFactor(second);
  TzdSqlOwned<TzdSqlCondFactor> taken(second);
  EXPECT_EQ(1, term->GetCondFactorCount());
  // The release hands ownership back to the term. Keeping it in the pointer as well would free the
  // factor twice.
  term->InsertCondFactor(0, taken.release());
  EXPECT_EQ(second, term->GetCondFactor(0));
  // The factor now in front is the kF one. Deleting it leaves kT alone, which turns the condition
  // from False to True.
  term->DeleteCondFactor(0);
  EXPECT_EQ(tsbTrue, exp->AsBoolean(nullptr));
}

// ---------------------------------------------------------------------------
// Comparison

TEST_F(SqlConditionTest, ComparisonWithNull) {
  // x = NULL is True when x is NULL, Unknown otherwise; NULL = x is NULL.
  EXPECT_EQ(kT, Value(Pred(Cond({{{Cmp(NullInt(), roEQ, NullLiteral())}}}))));
  // The operator makes no difference against a NULL literal on the right: even x < NULL is True
  // when x is NULL.
  EXPECT_EQ(kT, Value(Pred(Cond({{{Cmp(NullInt(), roL, NullLiteral())}}}))));
  EXPECT_TRUE(Value(Pred(Cond({{{Cmp(Int(5), roEQ, NullLiteral())}}}))).IsNull());
  EXPECT_TRUE(Value(Pred(Cond({{{Cmp(NullLiteral(), roEQ, Int(5))}}}))).IsNull());
  // Both sides are NULL here, yet the literal stands on the left, so the special reading doesn't
  // apply and the result is NULL.
  EXPECT_TRUE(Value(Pred(Cond({{{Cmp(NullLiteral(), roEQ, NullInt())}}}))).IsNull());
}

TEST_F(SqlConditionTest, OperandTypeRule) {
  TzdSqlRootNode* s = Statement.get();
  // Returns the text of the error raised by the check, or an empty string if the pair of types is
  // accepted.
  auto message = [&](TzdFieldType l, TzdFieldType r) {
    std::u16string text;
    SqlRaised([&] { zdSqlCheckComparable(s, nullptr, l, r, u"X"); }, &text);
    return zdUtf16ToUtf8(text);
  };
  EXPECT_EQ("", message(zdtInt32, zdtBoolean));
  EXPECT_EQ("", message(zdtSingle, zdtBCD));
  EXPECT_EQ("", message(zdtNullString, zdtWideString));
  EXPECT_EQ("", message(zdtBlob, zdtByteArray));
  // The rule depends on the order of the operands: Int32 against Boolean passed above, while
  // Boolean against Int32 is refused.
  EXPECT_NE(std::string::npos, message(zdtBoolean, zdtInt32).find("Type mismatch (zdtBoolean <> zdtInt32) when comparing X"));
  EXPECT_NE(std::string::npos, message(zdtDate, zdtDateTime).find("Type mismatch (zdtDate <> zdtDateTime) when comparing X"));
  EXPECT_NE(std::string::npos, message(zdtGuid, zdtWideString).find("Type mismatch (zdtGuid <> zdtWideString)"));
  // Guid and WideString are refused in both orders, unlike Int32 and Boolean.
  EXPECT_NE(std::string::npos, message(zdtWideString, zdtGuid).find("Type mismatch (zdtWideString <> zdtGuid)"));
  EXPECT_EQ("", message(zdtGuid, zdtGuid));
  // Through a comparison: the predicate's text follows.
  std::u16string text;
  SqlRaised([&] { Value(Pred(Cond({{{Cmp(Bool(kT), roEQ, Int(1))}}}))); }, &text);
  EXPECT_NE(std::string::npos, zdUtf16ToUtf8(text).find("Type mismatch (zdtBoolean <> zdtInt32) when comparing  [ B = 1]"))
      << zdUtf16ToUtf8(text);
}

TEST_F(SqlConditionTest, QuantifiedComparisons) {
  // A negative aValue stands for a NULL left operand, so negative numbers can't be tested through
  // this helper.
  auto quantified = [&](int32_t aValue, bool aAll, TzdSqlRelOp aOp, std::vector<TzdVariant> aRows) {
    // The comparison is built without a right operand, because the quantified clause attached
    // below supplies that side.
    TzdSqlCondExp* exp = Cond({{{Cmp(aValue < 0 ? NullInt() : Int(aValue), aOp)}}});
    auto* p = Pred<TzdSqlCPSimple>(exp);
    auto* clause = zdCreate<TzdSqlAllOrAnyClause>(p);
    clause->SetAll(aAll);
    auto* select = zdCreate<TCondTestSelect>(clause);
    select->Rows = std::move(aRows);
    clause->SetSubQuery(select);
    p->SetAllOrAnyClause(clause);
    return Value(p);
  };
  // Over no rows ANY is False and ALL is True, whatever the operator.
  EXPECT_EQ(kF, quantified(3, false, roG, {}));
  EXPECT_EQ(kT, quantified(3, true, roG, {}));
  // Rows count in their order: 3 > 1 holds, the NULL then makes the result NULL, and the 5 after
  // it no longer changes that.
  EXPECT_TRUE(quantified(3, true, roG, {TzdVariant::Integer(1), TzdVariant::Null(), TzdVariant::Integer(5)}).IsNull());
  // Here the 5 comes first, 3 > 5 is False, and that settles ALL before the NULL matters.
  EXPECT_EQ(kF, quantified(3, true, roG, {TzdVariant::Integer(5), TzdVariant::Null()}));
  // For ANY a NULL row doesn't settle anything, so the later 3 > 1 can still make the result True.
  EXPECT_EQ(kT, quantified(3, false, roG, {TzdVariant::Null(), TzdVariant::Integer(1)}));
  // A NULL value: Unknown, never an unassigned value.
  EXPECT_TRUE(quantified(-1, true, roG, {TzdVariant::Integer(1)}).IsNull());
}

// ---------------------------------------------------------------------------
// BETWEEN, IN, IS

TzdSqlCondExp* Between(CondTestBase*, TzdSqlNode* aParent, TExprMaker x, TExprMaker lo, TExprMaker hi, bool aNot) {
  // The lambda captures the makers by value, because it runs later, when the condition is built.
  // Each operand is created with the BETWEEN node as its parent, and negation is set on the
  // predicate itself, not on the enclosing factor.
  return Condition(aParent, {{{[=](TzdSqlNode* p) {
                                auto* b = zdCreate<TzdSqlCPBetween>(p);
                                b->SetSimpleExp(x(b));
                                b->SetSimpleLow(lo(b));
                                b->SetSimpleHigh(hi(b));
                                b->SetNegated(aNot);
                                return static_cast<TzdSqlCP*>(b);
                              }}}});
}

TEST_F(SqlConditionTest, BetweenBounds) {
  auto between = [&](TExprMaker x, TExprMaker lo, TExprMaker hi, bool aNot) {
    return Value(Keep(Between(this, Statement.get(), x, lo, hi, aNot)));
  };
  EXPECT_TRUE(between(NullInt(), Int(1), Int(5), false).IsNull());
  EXPECT_TRUE(between(Int(3), NullInt(), Int(5), false).IsNull());
  EXPECT_TRUE(between(Int(3), Int(1), NullInt(), false).IsNull());
  // NOT doesn't turn the missing upper bound into an answer; the result stays NULL as in the plain
  // form.
  EXPECT_TRUE(between(Int(3), Int(1), NullInt(), true).IsNull());
  // Reversed bounds are not swapped: 3 >= 5 already fails, so BETWEEN is False and NOT BETWEEN
  // True.
  EXPECT_EQ(kT, between(Int(3), Int(5), Int(1), true));
  // The lower bound itself belongs to the range.
  EXPECT_EQ(kT, between(Int(3), Int(3), Int(5), false));
  EXPECT_EQ(kF, between(Int(6), Int(3), Int(5), false));
}

TEST_F(SqlConditionTest, BetweenUnderALocaleIsNeverBothWays) {
  auto* locale = zdCreate<TzdLocaleDescriptor>(nullptr);
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> owned(locale);
  locale->SetLocale(1036);
  auto text = [&](const char16_t* s, int32_t aDecimals = 0) {
    return Lit(TzdVariant::OleStr(s), zdtChar, s, aDecimals, locale);
  };
  const char16_t* values[] = {u"a", u"B", u"b  ", u"\u00e9", u"E", u"z"};
  for (const char16_t* v : values) {
    TzdVariant in = Value(Keep(Between(this, Statement.get(), text(v, 5), text(u"b"), text(u"e"), false)));
    TzdVariant out = Value(Keep(Between(this, Statement.get(), text(v, 5), text(u"b"), text(u"e"), true)));
    EXPECT_FALSE(in.AsBoolean() && out.AsBoolean()) << zdUtf16ToUtf8(v);
    // No operand is NULL, so exactly one of the two forms must hold. If the negated form compared
    // its bounds by another rule than the plain one, some value could satisfy both or neither.
    EXPECT_NE(in.AsBoolean(), out.AsBoolean()) << zdUtf16ToUtf8(v);
    // The split form agrees.
    TzdSqlCondExp* split =
        Cond({{{Cmp(text(v, 5), roGE, text(u"b"))}, {Cmp(text(v, 5), roLE, text(u"e"))}}});
    EXPECT_EQ(in.AsBoolean(), split->AsBoolean(nullptr) == tsbTrue) << zdUtf16ToUtf8(v);
  }
}

// Makes an IN predicate over a value list. NOT is stored in the clause, not in the predicate or
// its factor, and the makers are copied into the lambda so that it can run after the call has
// returned.
TPredMaker In(TExprMaker x, std::vector<TExprMaker> aItems, bool aNot) {
  return [=](TzdSqlNode* p) {
    auto* in = zdCreate<TzdSqlCPIn>(p);
    in->SetSimpleExp(x(in));
    auto* clause = zdCreate<TzdSqlInSimple>(in);
    clause->SetNegated(aNot);
    auto* list = zdCreate<TzdSqlSimpleExpressionList>(clause);
    // Every call of a maker creates a new node under the given parent, so one maker can serve
    // several conditions, as ab does below.
    for (auto& item : aItems) list->Add(item(list));
    clause->SetSimpleExpList(list);
    in->SetInClause(clause);
    return static_cast<TzdSqlCP*>(in);
  };
}

TEST_F(SqlConditionTest, InValueLists) {
  // A NULL item simply doesn't match: 2 against 1 and NULL is False, not NULL, and so NOT IN is
  // True on the next line. Only a NULL tested value gives NULL.
  EXPECT_EQ(kF, Value(Pred(Cond({{{In(Int(2), {Int(1), NullInt()}, false)}}}))));
  EXPECT_EQ(kT, Value(Pred(Cond({{{In(Int(2), {Int(1), NullInt()}, true)}}}))));
  EXPECT_TRUE(Value(Pred(Cond({{{In(NullInt(), {Int(1), Int(2)}, false)}}}))).IsNull());
  EXPECT_EQ(kT, Value(Pred(Cond({{{In(Int(2), {Int(1), Int(2)}, false)}}}))));
  // A padded CHAR value meets the list trimmed.
  auto padded = Lit(TzdVariant::OleStr(u"ab  "), zdtChar, u"'ab  '", 4);
  auto ab = Lit(TzdVariant::OleStr(u"ab"), zdtChar, u"'ab'");
  EXPECT_EQ(kT, Value(Pred(Cond({{{In(padded, {ab}, false)}}}))));
  // Same text as padded but without the 4 as last argument, so the trailing blanks stay and the
  // value no longer equals 'ab'.
  auto plain = Lit(TzdVariant::OleStr(u"ab  "), zdtChar, u"'ab  '");
  EXPECT_EQ(kF, Value(Pred(Cond({{{In(plain, {ab}, false)}}}))));
  EXPECT_EQ(u" 2 NOT IN ( 1,  NULL)", Pred(Cond({{{In(Int(2), {Int(1), NullInt()}, true)}}}))->ToString());
}

// The NOT of IS NOT goes to the predicate's own flag, which is separate from the NOT flag of the
// factor around it.
TPredMaker Is(TExprMaker x, TzdSqlIsOp aOp, bool aNot) {
  return [=](TzdSqlNode* p) {
    auto* is = zdCreate<TzdSqlCPIs>(p);
    is->SetSimpleExp(x(is));
    is->SetIsOp(aOp);
    is->SetUnaryNot(aNot);
    return static_cast<TzdSqlCP*>(is);
  };
}

TEST_F(SqlConditionTest, IsForms) {
  struct TCase {
    TzdVariant B;
    TzdSqlIsOp Op;
    bool Not;
    bool Want;
  } cases[] = {
      {kU, ioTrue, true, true},     {kU, ioTrue, false, false},  {kF, ioTrue, true, true},
      {kT, ioTrue, false, true},    {kU, ioFalse, true, true},   {kF, ioFalse, false, true},
      {kT, ioFalse, true, true},    {kU, ioUnknown, false, true}, {kT, ioUnknown, true, true},
      {kU, ioNull, false, true},    {kT, ioNull, true, true},    {kT, ioNull, false, false},
  };
  // IS has an answer for NULL operands too, so the expected result is a plain bool. For instance,
  // NULL IS TRUE is False and NULL IS NOT TRUE is True.
  for (auto& c : cases) {
    TzdVariant v = Value(Pred(Cond({{{Is(Bool(c.B), c.Op, c.Not)}}})));
    EXPECT_EQ(TzdVariant::Boolean(c.Want), v) << c.Op << c.Not;
  }
  // IS UNKNOWN of an integer.
  std::u16string text;
  SqlRaised([&] { Value(Pred(Cond({{{Is(Int(1), ioUnknown, false)}}}))); }, &text);
  EXPECT_NE(std::string::npos,
            zdUtf16ToUtf8(text).find("Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression"));
  // The filter check answers False for the mismatch that evaluation raises as an error.
  EXPECT_FALSE(Pred(Cond({{{Is(Int(1), ioUnknown, false)}}}))->IsValidFilterStatement());
  EXPECT_TRUE(Pred(Cond({{{Is(Bool(kT), ioUnknown, false)}}}))->IsValidFilterStatement());
  // A composite condition read as a value has no Unknown left.
  auto composite = Parenthesised({{{Cmp(NullInt(), roG, Int(1))}, {Cmp(Int(5), roG, Int(1))}}});
  // Evaluated with three values the inner condition would be U AND T, Unknown. As an operand it
  // has become False, so IS UNKNOWN is False.
  EXPECT_EQ(kF, Value(Pred(Cond({{{Is(composite, ioUnknown, false)}}}))));
}

// ---------------------------------------------------------------------------
// Subqueries

template <class T>
TPredMaker Sub(TCondTestSelect** aSelect, std::vector<TzdVariant> aRows, bool aDependent = false) {
  // The select is created only when the condition is built, and aSelect is written at that moment,
  // so it must still be valid then. The node hangs under its predicate; the caller gets a pointer
  // to look at, not to free.
  return [=](TzdSqlNode* p) {
    auto* predicate = zdCreate<T>(p);
    auto* select = zdCreate<TCondTestSelect>(predicate);
    select->Rows = aRows;
    select->Dependent = aDependent;
    predicate->SetSubQuery(select);
    if (aSelect != nullptr) *aSelect = select;
    return static_cast<TzdSqlCP*>(predicate);
  };
}

TEST_F(SqlConditionTest, ExistsAndUnique) {
  EXPECT_EQ(kF, Value(Pred(Cond({{{Sub<TzdSqlCPExists>(nullptr, {})}}}))));
  EXPECT_EQ(tsbTrue, Cond({{{Sub<TzdSqlCPExists>(nullptr, {}), true}}})->AsBoolean(nullptr));
  // EXISTS counts rows, not values, so a single row holding NULL is enough.
  EXPECT_EQ(kT, Value(Pred(Cond({{{Sub<TzdSqlCPExists>(nullptr, {kU})}}}))));
  EXPECT_EQ(kF, Value(Pred(Cond({{{Sub<TzdSqlCPUnique>(nullptr, {TzdVariant::Integer(1), TzdVariant::Integer(1)})}}}))));
  // NULLs are not duplicates of each other, so two NULL rows leave the subquery unique.
  EXPECT_EQ(kT, Value(Pred(Cond({{{Sub<TzdSqlCPUnique>(nullptr, {kU, kU, TzdVariant::Integer(1)})}}}))));
  EXPECT_EQ(kT, Value(Pred(Cond({{{Sub<TzdSqlCPUnique>(nullptr, {})}}}))));
  TzdSqlCP* unique = Pred(Cond({{{Sub<TzdSqlCPUnique>(nullptr, {})}}}));
  EXPECT_TRUE(unique->RequiresTableScan());
  // UNIQUE reports itself as correlated even though this select is not marked as dependent.
  EXPECT_TRUE(unique->IsCorrelatedSubquery(nullptr));
}

TEST_F(SqlConditionTest, FilterChecksOfSubqueries) {
  // Every condition built with &select points this at its own new subquery, so the checks after it
  // concern the latest one.
  TCondTestSelect* select = nullptr;
  // EXISTS: only an uncorrelated subquery that binds, and it is unbound
  // again.
  TzdSqlCondExp* plain = Cond({{{Sub<TzdSqlCPExists>(&select, {})}}});
  EXPECT_TRUE(plain->IsValidFilterStatement());
  // The filter check binds the subquery only to try it, and each bind must be undone before the
  // check returns.
  EXPECT_EQ(select->Binds, select->Unbinds);
  TzdSqlCondExp* correlated = Cond({{{Sub<TzdSqlCPExists>(&select, {}, true)}}});
  EXPECT_FALSE(correlated->IsValidFilterStatement());
  EXPECT_TRUE(Pred(correlated)->RequiresTableScan());
  // With the dependency gone, the bind failure set next is the only reason left for a False.
  select->Dependent = false;
  select->BindFailure = 1;
  EXPECT_FALSE(correlated->IsValidFilterStatement());
  // Running out of memory is not a "no".
  select->BindFailure = 2;
  EXPECT_THROW(correlated->IsValidFilterStatement(), EzdOutOfMemory);
  // The counts must match on the failing paths too, including the one left by the exception.
  EXPECT_EQ(select->Binds, select->Unbinds);

  // IN with a subquery.
  auto inSub = [&](bool aDependent, int aFailure) {
    // The flags are copied because the maker runs after inSub has returned, while select is taken
    // by reference so that the test sees the node created inside.
    return [=, &select](TzdSqlNode* p) {
      auto* in = zdCreate<TzdSqlCPIn>(p);
      in->SetSimpleExp(Int(1)(in));
      auto* clause = zdCreate<TzdSqlInSub>(in);
      select = zdCreate<TCondTestSelect>(clause);
      select->Dependent = aDependent;
      select->BindFailure = aFailure;
      select->Rows = {TzdVariant::Integer(1)};
      clause->SetSubQuery(select);
      in->SetInClause(clause);
      return static_cast<TzdSqlCP*>(in);
    };
  };
  EXPECT_TRUE(Cond({{{inSub(false, 0)}}})->IsValidFilterStatement());
  EXPECT_FALSE(Cond({{{inSub(true, 0)}}})->IsValidFilterStatement());
  EXPECT_FALSE(Cond({{{inSub(false, 1)}}})->IsValidFilterStatement());
  TzdSqlCondExp* oom = Cond({{{inSub(false, 2)}}});
  EXPECT_THROW(oom->IsValidFilterStatement(), EzdOutOfMemory);
  // With nothing in the way the subquery is read, and its single row 1 matches the tested 1.
  EXPECT_EQ(kT, Value(Pred(Cond({{{inSub(false, 0)}}}))));
  // Value lists, comparisons, BETWEEN and UNIQUE always pass.
  EXPECT_TRUE(Cond({{{In(Int(2), {Int(1)}, false)}, {Cmp(Int(1), roEQ, Int(1))}},
                    {{Sub<TzdSqlCPUnique>(nullptr, {})}}})
                  ->IsValidFilterStatement());
}

// ---------------------------------------------------------------------------
// Copies and streams

TzdSqlNodePtr RoundTrip(TzdSqlNode* aNode, TzdSqlNode* aParent) {
  // Writer and reader work on this one stream in turn. It ends with the function, while the node
  // that was read goes to the caller as an owning pointer.
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNode(aNode);
  // Without the rewind the reader would start behind the data just written.
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  return reader.ReadNode(aParent);
}

TEST_F(SqlConditionTest, StreamAndCopyEveryClass) {
  auto quantified = [](TzdSqlNode* p) {
    // The maker returns the base type, so a cast is needed to reach SetAllOrAnyClause.
    auto* c = static_cast<TzdSqlCPSimple*>(Cmp(Int(3), roGE)(p));
    auto* clause = zdCreate<TzdSqlAllOrAnyClause>(c);
    clause->SetAll(true);
    clause->SetSubQuery(zdCreate<TCondTestSelect>(clause));
    c->SetAllOrAnyClause(clause);
    return static_cast<TzdSqlCP*>(c);
  };
  auto inSub = [](TzdSqlNode* p) {
    auto* in = zdCreate<TzdSqlCPIn>(p);
    in->SetSimpleExp(Int(1)(in));
    auto* clause = zdCreate<TzdSqlInSub>(in);
    clause->SetNegated(true);
    clause->SetSubQuery(zdCreate<TCondTestSelect>(clause));
    in->SetInClause(clause);
    return static_cast<TzdSqlCP*>(in);
  };
  auto between = [](TzdSqlNode* p) {
    auto* b = zdCreate<TzdSqlCPBetween>(p);
    b->SetSimpleExp(Int(3)(b));
    b->SetSimpleLow(Int(1)(b));
    b->SetSimpleHigh(Int(5)(b));
    b->SetNegated(true);
    return static_cast<TzdSqlCP*>(b);
  };
  // The four terms cover each predicate kind, with NOT set in its different places: on the factor
  // for the first comparison and EXISTS, in the predicate for BETWEEN and IS, and in the clause
  // for the IN subquery.
  TzdSqlCondExp* exp = Cond({{{Cmp(Int(1), roLE, Int(2)), true}, {quantified}, {between}},
                             {{In(Int(2), {Int(1), Int(3)}, false)}, {inSub}},
                             {{Is(Int(4), ioNull, true)}, {Sub<TzdSqlCPExists>(nullptr, {}), true}},
                             {{Sub<TzdSqlCPUnique>(nullptr, {})}}});
  const std::u16string text =
      u" NOT 1 <= 2 AND 3 >= ALL ( SELECT a FROM t) AND 3 NOT BETWEEN  1 AND  5 OR 2 IN ( 1,  3) AND 1 NOT IN "
      u"( SELECT a FROM t) OR 4 IS NOT NULL AND NOT EXISTS ( SELECT a FROM t) OR UNIQUE ( SELECT a FROM t)";
  // The text is compared to the letter, double blanks included, since nodes print their own
  // leading blank.
  EXPECT_EQ(text, exp->ToString());
  TzdSqlNodePtr loaded = RoundTrip(exp, Statement.get());
  EXPECT_TRUE(exp->Equals(loaded.get()));
  // Comparing the text as well as Equals means that a part lost in the stream is noticed even if
  // Equals doesn't look at it.
  EXPECT_EQ(text, loaded->ToString());
  TzdSqlNodePtr copy = exp->Clone(Statement.get());
  EXPECT_TRUE(exp->Equals(copy.get()));
  EXPECT_EQ(text, copy->ToString());
  // The IN predicate streams its clause before the tested expression.
  TzdSqlCP* in = exp->GetCondTerm(1)->GetCondFactor(0)->GetCondPrimary();
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  // Called on the predicate directly, this writes its contents without the node itself, so the
  // first node read back is its first part. Loading has to follow the same order.
  in->SaveToStream(writer);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  EXPECT_EQ(u"TzdSqlInSimple", std::u16string(reader.ReadNode(Statement.get())->ClassName()));
  // A copy differs once a part differs.
  static_cast<TzdSqlCondExp*>(copy.get())->GetCondTerm(0)->GetCondFactor(0)->SetUnaryNot(false);
  // The copy has only lost the NOT of its first factor, and the original keeps its own, which
  // shows that the two trees share no factor there.
  EXPECT_FALSE(exp->Equals(copy.get()));
}

TEST_F(SqlConditionTest, NotOfABareValueBecomesEqualsFalse) {
  TzdSqlCondExp* exp = Cond({{{Cmp(Bool(kU)), true}}});
  auto* p = Pred<TzdSqlCPSimple>(exp);
  // Simplify returns True when it has changed something. The checks below read the rewritten
  // predicate, so the test stops here if nothing was done.
  ASSERT_TRUE(p->Simplify());
  // The NOT moves from the factor into the comparison: NOT B becomes B = FALSE. Leaving the flag
  // set would negate twice.
  EXPECT_FALSE(exp->GetCondTerm(0)->GetCondFactor(0)->GetUnaryNot());
  EXPECT_EQ(roEQ, p->GetRelOp());
  // The new right operand is a whole simple expression, so the literal sits in the first factor of
  // its first term. The dynamic_cast yields null if it is another kind of literal, which the
  // assertion catches.
  auto* literal = dynamic_cast<TzdSqlBooleanLiteral*>(
      static_cast<TzdSqlFacLit*>(p->GetSimpleExp2()->GetTerm(0)->GetFactor(0))->GetLiteral());
  ASSERT_NE(nullptr, literal);
  EXPECT_EQ(kF, literal->GetValue());
  // A second call finds a comparison without NOT and has nothing left to rewrite.
  EXPECT_FALSE(p->Simplify());
}

}  // namespace
