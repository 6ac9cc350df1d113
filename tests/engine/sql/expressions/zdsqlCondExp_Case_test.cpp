// CASE, COALESCE and NULLIF over trees built by hand.
#include <gtest/gtest.h>

#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"
#include "tests/engine/sql/expressions/zdsqlFuncTestSupport.h"

namespace {

using zdtest::SqlFuncFixture;

// A value expression of one function factor under aParent; aMake builds the
// function under the factor.
template <class F>
TzdSqlSimpleExpression* InFactor(TzdSqlNode* aParent, F&& aMake) {
  // The function is made under the factor, not under the expression, so aMake can run only once
  // the factor exists. The result is the whole expression, ready to be set as an operand of
  // aParent.
  auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
  auto* fac = static_cast<TzdSqlFacFunc*>(zdtest::AddFactor(e, zdCreate<TzdSqlFacFunc>(e)));
  fac->SetScalarFunc(aMake(fac));
  return e;
}

// Builds CASE trees under Statement from literals with a chosen value, type and source text. A
// literal can also count its evaluations, which shows which parts of a CASE were really computed.
class SqlCaseTest : public SqlFuncFixture {
 protected:
  // A searched CASE: one clause per (condition, result); a nil result is
  // THEN NULL.
  struct TBranch {
    TzdVariant Truth;
    TzdVariant Value;
    // The declared type is independent of Value: tests that only ask for types pair an Integer
    // value with a text or BLOB type.
    TzdFieldType Type;
    const char16_t* Source;  // nil: THEN NULL
    // If set, goes up when the result is evaluated; a count of 0 proves that the branch was never
    // touched.
    int* Calls = nullptr;
  };
  // A branch with no Source leaves its clause without a THEN expression, and a nil aElse leaves
  // the CASE without ELSE; both stand for NULL. The Truth of aElse is not read.
  TzdSqlsfCase* Searched(std::vector<TBranch> aBranches, const TBranch* aElse = nullptr) {
    auto* node = Own(zdCreate<TzdSqlsfCase>(Statement));
    auto* list = zdCreate<TzdSqlWhenClauseList>(node);
    node->SetWhenClauseList(list);
    for (auto& b : aBranches) {
      auto* clause = static_cast<TzdSqlWhenClause*>(list->Add(zdCreate<TzdSqlWhenClause>(node)));
      clause->SetWhenExp(Cond(clause, b.Truth));
      if (b.Source != nullptr) clause->SetThenExp(Lit(clause, b.Value, b.Type, b.Source, b.Calls));
    }
    if (aElse != nullptr) node->SetElseExp(Lit(node, aElse->Value, aElse->Type, aElse->Source, aElse->Calls));
    return node;
  }
  // CASE operand WHEN value THEN result ... (results numbered 1, 2, ...).
  TzdSqlsfCase* Simple(TzdVariant aOperand, TzdFieldType aType, std::vector<TzdVariant> aWhens,
                       int* aCalls = nullptr) {
    auto* node = Own(zdCreate<TzdSqlsfCase>(Statement));
    node->SetCaseOperand(Lit(node, aOperand, aType, u"x", aCalls));
    auto* list = zdCreate<TzdSqlSimpleWhenClauseList>(node);
    node->SetSimpleWhenClauseList(list);
    // Numbers the results, so the answer tells which WHEN matched: 2 means the second one.
    int32_t n = 0;
    for (auto& w : aWhens) {
      auto* clause = static_cast<TzdSqlSimpleWhenClause*>(list->Add(zdCreate<TzdSqlSimpleWhenClause>(node)));
      clause->SetWhenExp(Lit(clause, w, aType, u"w", aCalls));
      clause->SetThenExp(Lit(clause, TzdVariant::Integer(++n), zdtInt32, u"r", aCalls));
    }
    // 0 is no clause's number, so an answer of 0 means that no WHEN matched.
    node->SetElseExp(Lit(node, TzdVariant::Integer(0), zdtInt32, u"0", aCalls));
    return node;
  }
};

// The result type is built up branch by branch, so it depends on their order: Byte then Int8 gives
// Int16, but Int8 then Byte gives Int32. Single then Int64 stays Single, while the reverse gives
// Double. Even two Bytes widen, to Word16.
TEST_F(SqlCaseTest, BranchOrderDecidesTheUnion) {
  struct TCase {
    TzdFieldType A, B;
    TzdFieldType Want;
  } cases[] = {
      {zdtByte, zdtInt8, zdtInt16},          {zdtInt8, zdtByte, zdtInt32},
      {zdtByte, zdtByte, zdtWord16},         {zdtInt64, zdtSingle, zdtDouble},
      {zdtSingle, zdtInt64, zdtSingle},      {zdtWideString, zdtShortString, zdtWideString},
      {zdtInterval, zdtDateTime, zdtInterval}, {zdtBlob, zdtBlobGraphic, zdtBlobGraphic},
  };
  for (auto& c : cases) {
    // Only the type is asked for, so the conditions and the values 1 and 2 play no part.
    TzdSqlsfCase* node = Searched({{TzdVariant::Boolean(true), TzdVariant::Integer(1), c.A, u"a"},
                                   {TzdVariant::Boolean(true), TzdVariant::Integer(2), c.B, u"b"}});
    EXPECT_EQ(c.Want, node->GetType(nullptr)) << int(c.A) << " then " << int(c.B);
  }
}

TEST_F(SqlCaseTest, TypeMismatchesBetweenBranches) {
  const std::string mismatch = "Error: Type mismatch between cases in CASE statement";
  // A first THEN NULL starts the union at Boolean.
  TzdSqlsfCase* nullFirst = Searched({{TzdVariant::Boolean(false), {}, zdtInt32, nullptr},
                                      {TzdVariant::Boolean(true), TzdVariant::Integer(1), zdtInt32, u"1"}});
  // The union has already started at Boolean when the integer arrives, and the two do not unite.
  // The same branches in the other order are accepted below.
  EXPECT_EQ(mismatch, ErrorOf([&] { nullFirst->GetType(nullptr); }));
  // A later THEN NULL takes no part.
  TzdSqlsfCase* nullLater = Searched({{TzdVariant::Boolean(false), TzdVariant::Integer(1), zdtInt32, u"1"},
                                      {TzdVariant::Boolean(true), {}, zdtInt32, nullptr}});
  EXPECT_EQ(zdtInt32, nullLater->GetType(nullptr));
  const TBranch text{{}, TzdVariant::UString(u"x"), zdtWideString, u"'x'"};
  // The text comes in as the ELSE, which shows that ELSE takes part in the union like a THEN.
  TzdSqlsfCase* numberAndText = Searched({{TzdVariant::Boolean(true), TzdVariant::Integer(1), zdtInt32, u"1"}}, &text);
  EXPECT_EQ(mismatch, ErrorOf([&] { numberAndText->GetType(nullptr); }));
}

TEST_F(SqlCaseTest, SearchedTakesTheFirstTrueBranchOnly) {
  int later = 0;
  // The first condition is NULL and is passed over, the second is true and gives 2. The third is
  // true as well, but its result must not be evaluated, which the counter checks.
  TzdSqlsfCase* node = Searched({{TzdVariant::Null(), TzdVariant::Integer(1), zdtInt32, u"1"},
                                 {TzdVariant::Boolean(true), TzdVariant::Integer(2), zdtInt32, u"2"},
                                 {TzdVariant::Boolean(true), TzdVariant::Integer(3), zdtInt32, u"3", &later}});
  EXPECT_EQ(TzdVariant::Integer(2), Eval(node));
  EXPECT_EQ(0, later);
  // Neither NULL nor False takes a branch; without ELSE the result is NULL.
  TzdSqlsfCase* none = Searched({{TzdVariant::Boolean(false), TzdVariant::Integer(1), zdtInt32, u"1"},
                                 {TzdVariant::Null(), TzdVariant::Integer(2), zdtInt32, u"2"}});
  EXPECT_TRUE(Eval(none).IsNull());
  // Each clause puts a blank in front of the list's text so far.
  EXPECT_EQ(u" CASE    WHEN  c THEN  1 WHEN  c THEN  2 ELSE NULL END", none->ToString());
  // A branch is returned as it was produced, not converted to the union.
  TzdSqlsfCase* mixed = Searched({{TzdVariant::Boolean(true), TzdVariant::Byte(7), zdtByte, u"7"},
                                  {TzdVariant::Boolean(false), TzdVariant::Int64(8), zdtInt64, u"8"}});
  // The declared type is Int64, yet the value comes back as the Byte the branch produced, so a
  // caller cannot take the variant's type from GetType.
  EXPECT_EQ(zdtInt64, mixed->GetType(nullptr));
  EXPECT_EQ(TzdVariant::Byte(7), Eval(mixed));
}

// The comparison is not that of SQL's = sign: a NULL operand matches WHEN NULL. Case and trailing
// blanks count for texts, but the kind of string does not, and a number equals a text that reads
// as the same number. Wanted results are 1 for a match and 0 for the ELSE.
TEST_F(SqlCaseTest, SimpleCaseComparesByValueEquality) {
  struct TCase {
    TzdVariant Operand;
    TzdFieldType Type;
    TzdVariant When;
    TzdVariant Want;
  } cases[] = {
      {TzdVariant::Null(), zdtInt32, TzdVariant::Null(), TzdVariant::Integer(1)},
      {TzdVariant::Integer(1), zdtInt32, TzdVariant::Null(), TzdVariant::Integer(0)},
      {TzdVariant::UString(u"A"), zdtWideString, TzdVariant::UString(u"a"), TzdVariant::Integer(0)},
      {TzdVariant::UString(u"a "), zdtWideString, TzdVariant::UString(u"a"), TzdVariant::Integer(0)},
      {TzdVariant::UString(u"a"), zdtWideString, TzdVariant::OleStr(u"a"), TzdVariant::Integer(1)},
      {TzdVariant::Integer(2), zdtInt32, TzdVariant::Double(2.0), TzdVariant::Integer(1)},
      {TzdVariant::UString(u"2"), zdtWideString, TzdVariant::Integer(2), TzdVariant::Integer(1)},
  };
  for (auto& c : cases) EXPECT_EQ(c.Want, Eval(Simple(c.Operand, c.Type, {c.When}))) << zdUtf16ToUtf8(c.Operand.AsText());
  // A string that is no number meets a number: the conversion error.
  TzdSqlsfCase* bad = Simple(TzdVariant::UString(u"abc"), zdtWideString, {TzdVariant::Integer(2)});
  // ErrorOf answers "no exception" when nothing was raised, so this only asks for some error and
  // leaves its wording open.
  EXPECT_NE("no exception", ErrorOf([&] { Eval(bad); }));
}

// One counter is shared by the operand, the WHEN values, the results and the ELSE, so a single
// evaluation anywhere in the CASE would show.
TEST_F(SqlCaseTest, StaticCaseEvaluatesOnce) {
  int calls = 0;
  TzdSqlsfCase* node = Simple(TzdVariant::Integer(2), zdtInt32, {TzdVariant::Integer(1), TzdVariant::Integer(2)},
                              &calls);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TzdVariant::Integer(2), Eval(node));
  EXPECT_TRUE(node->HasStaticValue(nullptr));
  // Taken after three evaluations, so the test does not say at which of them the value was stored,
  // only that a later one computes nothing.
  const int once = calls;
  EXPECT_EQ(TzdVariant::Integer(2), Eval(node));
  EXPECT_EQ(once, calls);
  // A searched CASE over a condition that varies is not static.
  int branch = 0;
  // The result is a constant, but which branch is taken depends on the condition, so the value may
  // not be kept.
  TzdSqlsfCase* varying = Searched({{TzdVariant::Boolean(true), TzdVariant::Integer(1), zdtInt32, u"1", &branch}});
  Eval(varying);
  Eval(varying);
  EXPECT_FALSE(varying->HasStaticValue(nullptr));
}

TEST_F(SqlCaseTest, SizeDecimalsAndMatchType) {
  auto* node = Own(zdCreate<TzdSqlsfCase>(Statement));
  auto* list = zdCreate<TzdSqlWhenClauseList>(node);
  node->SetWhenClauseList(list);
  auto* clause = static_cast<TzdSqlWhenClause*>(list->Add(zdCreate<TzdSqlWhenClause>(node)));
  clause->SetWhenExp(Cond(clause, TzdVariant::Boolean(true)));
  // The last two arguments are size and decimals: 10 and 2 here, 4 and 7 for the integer ELSE. The
  // 7 is larger on purpose, so an answer of 2 proves that the ELSE was left out.
  clause->SetThenExp(Lit(clause, TzdVariant::Integer(1), zdtBCD, u"1.5", nullptr, 10, 2));
  node->SetElseExp(Lit(node, TzdVariant::Integer(1), zdtInt32, u"1", nullptr, 4, 7));
  EXPECT_EQ(zdtBCD, node->GetType(nullptr));
  EXPECT_EQ(10, node->GetSize(nullptr));
  EXPECT_EQ(2, node->GetDecimals(nullptr));  // only BCD branches count
  // A decimal result fits only a decimal: the number rule covers the
  // integer types and Single to Currency.
  node->MatchType(nullptr, zdtBCD);
  // The message carries the whole text of the CASE, so it is built from ToString instead of being
  // written out.
  const std::string mismatch = "Error in statement: Type mismatch [" + zdUtf16ToUtf8(node->ToString()) + "]";
  EXPECT_EQ(mismatch, ErrorOf([&] { node->MatchType(nullptr, zdtDouble); }));
  EXPECT_NE("no exception", ErrorOf([&] { node->MatchType(nullptr, zdtWideString); }));
  EXPECT_EQ(u"CASE", node->GetTitle(false));
  // A float branch and an integer branch unite to the float, which fits
  // integer and float targets alike.
  const TBranch one{{}, TzdVariant::Integer(1), zdtInt32, u"1"};
  TzdSqlsfCase* real = Searched({{TzdVariant::Boolean(true), TzdVariant::Double(1.5), zdtDouble, u"1.5"}}, &one);
  EXPECT_EQ(zdtDouble, real->GetType(nullptr));
  real->MatchType(nullptr, zdtDouble);
  real->MatchType(nullptr, zdtInt32);
  // The float result fits the integer and float targets above, but not a decimal one.
  EXPECT_NE("no exception", ErrorOf([&] { real->MatchType(nullptr, zdtBCD); }));
}

TEST_F(SqlCaseTest, CopiesAndStreams) {
  TzdSqlsfCase* simple = Simple(TzdVariant::Integer(1), zdtInt32, {TzdVariant::Integer(1)});
  TzdSqlsfCase* searched = Searched({{TzdVariant::Boolean(true), {}, zdtInt32, nullptr}});
  auto* coalesce = Own(zdCreate<TzdSqlsfCoalesce>(Statement));
  coalesce->AddArg(Lit(coalesce, TzdVariant::Null(), zdtInt32, u"a"));
  coalesce->AddArg(Lit(coalesce, TzdVariant::Integer(2), zdtInt32, u"b"));
  auto* nullIf = Own(zdCreate<TzdSqlsfNullIf>(Statement));
  nullIf->SetArg1(Lit(nullIf, TzdVariant::Integer(1), zdtInt32, u"a"));
  nullIf->SetArg2(Lit(nullIf, TzdVariant::Integer(2), zdtInt32, u"b"));
  // The blanks inside these texts come from the parts, as each literal's text begins with one of
  // its own.
  EXPECT_EQ(u" COALESCE( a,  b)", coalesce->ToString());
  EXPECT_EQ(u" NULLIF( a ,  b)", nullIf->ToString());
  EXPECT_EQ(u" CASE  x  WHEN  w THEN  r ELSE  0 END", simple->ToString());
  EXPECT_EQ(u" CASE   WHEN  c THEN  NULL ELSE NULL END", searched->ToString());
  for (TzdSqlNode* node : std::vector<TzdSqlNode*>{simple, searched, coalesce, nullIf}) {
    // Both a clone and a node read back from its stream must equal the original. All four kinds go
    // through the same checks, the searched CASE with a missing THEN and no ELSE, so absent parts
    // are covered too.
    TzdSqlNodePtr copy = node->Clone(Statement);
    EXPECT_TRUE(node->Equals(copy.get()));
    EXPECT_EQ(node->ToString(), copy->ToString());
    TzdSqlNodePtr back = RoundTrip(node);
    TzdSqlNode* read = back.get();
    // typeid looks at the class of the object itself, so a node read back as another class fails
    // here whatever Equals says.
    EXPECT_EQ(typeid(*node), typeid(*read));
    EXPECT_TRUE(node->Equals(back.get())) << zdUtf16ToUtf8(node->ToString());
  }
  // Nodes of the same class but of different form are unequal, and so are nodes of different
  // classes.
  EXPECT_FALSE(simple->Equals(searched));
  EXPECT_FALSE(coalesce->Equals(nullIf));
  // The check is only a lower bound, so the test does not depend on how many inner nodes an
  // expression has.
  int visited = 0;
  simple->Traverse([&](TzdSqlNode*, void*) { ++visited; }, nullptr, false);
  EXPECT_GT(visited, 4);  // the CASE, the operand and each clause with its parts
}

TEST_F(SqlCaseTest, BetweenOverCaseAnswersThePlanningQuestions) {
  using zdtest::Cmp;
  using zdtest::Column;
  // CASE WHEN T.N > 0 THEN 1 ELSE 2 END BETWEEN 1 AND 2
  TzdSqlsfCase* node = nullptr;
  auto* between = Own(zdCreate<TzdSqlCPBetween>(Statement));
  // The function runs inside InFactor and also stores the CASE in node, so the CASE can be
  // questioned directly once the BETWEEN is complete.
  between->SetSimpleExp(InFactor(between, [&](TzdSqlNode* aFactor) {
    node = zdCreate<TzdSqlsfCase>(aFactor);
    auto* list = zdCreate<TzdSqlWhenClauseList>(node);
    node->SetWhenClauseList(list);
    auto* clause = static_cast<TzdSqlWhenClause*>(list->Add(zdCreate<TzdSqlWhenClause>(node)));
    // This is the one place in the tree with a column. Both results and both bounds are constants,
    // so every positive answer below must have been found by way of the WHEN condition.
    clause->SetWhenExp(zdtest::Condition(clause, {{{Cmp(Column(u"T", u"N"), roG, zdtest::Int(0))}}}));
    clause->SetThenExp(Lit(clause, TzdVariant::Integer(1), zdtInt32, u"1"));
    node->SetElseExp(Lit(node, TzdVariant::Integer(2), zdtInt32, u"2"));
    return node;
  }));
  between->SetSimpleLow(Lit(between, TzdVariant::Integer(1), zdtInt32, u"1"));
  between->SetSimpleHigh(Lit(between, TzdVariant::Integer(2), zdtInt32, u"2"));
  // Within the row the column is fixed; across rows the condition varies,
  // so the CASE does too although both results are constants.
  EXPECT_TRUE(between->IsDeterministic(nullptr, true));
  // The second argument chooses the question: true asks within one row, false across rows.
  EXPECT_FALSE(between->IsDeterministic(nullptr, false));
  // Simplify reports whether it changed anything, and this tree has nothing to reduce.
  EXPECT_FALSE(between->Simplify());
  // The column was built with T and is found as t, so table names are compared without regard to
  // case; the same holds for the column name n below.
  EXPECT_TRUE(between->RefersTo(u"t"));
  // The CASE itself: the references are found in its WHEN condition.
  EXPECT_TRUE(node->RefersTo(u"T"));
  EXPECT_FALSE(node->RefersTo(u"U"));
  EXPECT_TRUE(node->RefersTo2(u"T", u"n"));
  EXPECT_FALSE(node->RefersTo2(u"T", u"M"));
  EXPECT_FALSE(node->DependsOn(nullptr, nullptr));
}

TEST_F(SqlCaseTest, TreeQuestionsAskEveryPart) {
  using zdtest::Column;
  // CASE 1 WHEN 1 THEN 2 ELSE (T.N) END: the operand, the clause and the
  // ELSE are asked; Simplify opens the parenthesis once.
  TzdSqlsfCase* simple = Simple(TzdVariant::Integer(1), zdtInt32, {TzdVariant::Integer(1)});
  // Every part is a literal at this point, so the answers are the plain ones until the ELSE is
  // replaced.
  EXPECT_TRUE(simple->IsDeterministic(nullptr, false));
  EXPECT_FALSE(simple->RefersTo(u"T"));
  EXPECT_FALSE(simple->RefersToContextVars(nullptr));
  EXPECT_FALSE(simple->Simplify());
  // The ELSE is now the only part with a column, so a question that stopped at the operand or at
  // the clauses would miss it.
  simple->SetElseExp(zdtest::Parenthesised({{{zdtest::Cmp(Column(u"T", u"N"))}}})(simple));
  EXPECT_TRUE(simple->RefersTo2(u"T", u"N"));
  EXPECT_TRUE(simple->Simplify());
  // The column has taken the place of the parenthesis as the first factor of the ELSE. The second
  // call then finds nothing left to do and reports false.
  EXPECT_NE(nullptr, dynamic_cast<TzdSqlFacColumn*>(simple->GetElseExp()->GetTerm(0)->GetFactor(0)));
  EXPECT_FALSE(simple->Simplify());
  EXPECT_FALSE(simple->IsDeterministic(nullptr, false));
  // A table is depended on through a WHEN condition as well.
  int marker = 0;
  auto* table = reinterpret_cast<TzdSqlTableProxy*>(&marker);  // compared, never used
  auto* onTable = Own(zdCreate<TzdSqlsfCase>(Statement));
  auto* list = zdCreate<TzdSqlWhenClauseList>(onTable);
  onTable->SetWhenClauseList(list);
  auto* clause = static_cast<TzdSqlWhenClause*>(list->Add(zdCreate<TzdSqlWhenClause>(onTable)));
  // Filled in while the condition is being built, so that the predicate can be given its table
  // afterwards.
  zdtest::TCountingCP* predicate = nullptr;
  clause->SetWhenExp(zdtest::Condition(clause, {{{zdtest::Counting(TzdVariant::Boolean(true), &predicate)}}}));
  predicate->Table = table;
  EXPECT_TRUE(onTable->DependsOn(nullptr, table));
  // The same CASE denies depending on nil, so the answer above really compares the table.
  EXPECT_FALSE(onTable->DependsOn(nullptr, nullptr));
  // COALESCE and NULLIF ask every argument.
  auto* coalesce = Own(zdCreate<TzdSqlsfCoalesce>(Statement));
  coalesce->AddArg(Lit(coalesce, TzdVariant::Integer(1), zdtInt32, u"1"));
  coalesce->AddArg(Lit(coalesce, TzdVariant::Integer(2), zdtInt32, u"2"));
  auto* nullIf = Own(zdCreate<TzdSqlsfNullIf>(Statement));
  nullIf->SetArg1(Lit(nullIf, TzdVariant::Integer(1), zdtInt32, u"1"));
  nullIf->SetArg2(Lit(nullIf, TzdVariant::Integer(2), zdtInt32, u"2"));
  // With literals only, both functions are constant, refer to no table and have nothing to
  // simplify.
  for (TzdSqlSimpleFunc* func : std::vector<TzdSqlSimpleFunc*>{coalesce, nullIf}) {
    EXPECT_TRUE(func->IsDeterministic(nullptr, false));
    EXPECT_FALSE(func->RefersTo(u"T"));
    EXPECT_FALSE(func->Simplify());
  }
  // The column becomes the last argument of each function, so the answers below turn only if the
  // questions reach the end of the list.
  coalesce->AddArg(Col(coalesce, u"T", u"N"));
  nullIf->SetArg2(Col(nullIf, u"T", u"N"));
  for (TzdSqlSimpleFunc* func : std::vector<TzdSqlSimpleFunc*>{coalesce, nullIf}) {
    EXPECT_FALSE(func->IsDeterministic(nullptr, false));
    EXPECT_TRUE(func->RefersTo(u"T"));
    EXPECT_TRUE(func->RefersTo2(u"T", u"N"));
    EXPECT_FALSE(func->RefersTo2(u"T", u"M"));
  }
  EXPECT_EQ(u"COALESCE", coalesce->GetTitle(false));
  EXPECT_EQ(u"NULLIF", nullIf->GetTitle(true));
}

// ---------------------------------------------------------------------------
// COALESCE and NULLIF

TEST_F(SqlCaseTest, CoalesceStopsAtTheFirstValue) {
  // Counts evaluations of the third argument. The first is NULL and the second gives 2, so the
  // count has to stay at 0.
  int later = 0;
  auto* node = Own(zdCreate<TzdSqlsfCoalesce>(Statement));
  node->AddArg(Lit(node, TzdVariant::Null(), zdtInt32, u"a"));
  node->AddArg(Lit(node, TzdVariant::Integer(2), zdtInt32, u"b"));
  node->AddArg(Lit(node, TzdVariant::Integer(3), zdtInt32, u"c", &later));
  EXPECT_EQ(TzdVariant::Integer(2), Eval(node));
  EXPECT_EQ(0, later);
  // After this one evaluation no value is held as static, although all the arguments are literals.
  EXPECT_FALSE(node->HasStaticValue(nullptr));
  // When every argument is NULL there is no value to stop at, and the result is NULL.
  auto* nulls = Own(zdCreate<TzdSqlsfCoalesce>(Statement));
  nulls->AddArg(Lit(nulls, TzdVariant::Null(), zdtInt32, u"a"));
  nulls->AddArg(Lit(nulls, TzdVariant::Null(), zdtInt32, u"b"));
  EXPECT_TRUE(Eval(nulls).IsNull());
}

TEST_F(SqlCaseTest, CoalesceTypes) {
  struct TArg {
    TzdFieldType Type;
    int32_t Size, Decimals;
  };
  // A and B are the arguments in order, Strict goes to SetStrictTypes, and the rest is expected.
  // Without Strict the largest size is taken, so Double of 8 and Single of 4 give a Single of size
  // 8. With Strict the size follows the argument that changed the type, here 4; two BCD arguments
  // change nothing, so the first one's 10 and 2 stay.
  struct TCase {
    TArg A, B;
    bool Strict;
    TzdFieldType Type;
    int32_t Size, Decimals;
  } cases[] = {
      // The common type (Extended) differs, so the argument's own type wins.
      {{zdtDouble, 8, 0}, {zdtSingle, 4, 0}, false, zdtSingle, 8, 0},
      {{zdtInt32, 4, 0}, {zdtNullString, 20, 0}, false, zdtNullString, 20, 0},
      {{zdtBCD, 10, 2}, {zdtBCD, 12, 4}, false, zdtBCD, 12, 4},
      {{zdtWideString, 10, 0}, {zdtWideString, 5, 3}, false, zdtWideString, 10, 0},
      // Fixed texts stay fixed only at one length: 'Bc' and '_a_' give a
      // varying text, whatever the order.
      {{zdtNullString, 3, 3}, {zdtNullString, 3, 3}, false, zdtNullString, 3, 3},
      {{zdtNullString, 2, 2}, {zdtNullString, 3, 3}, false, zdtNullString, 3, 0},
      {{zdtNullString, 3, 3}, {zdtNullString, 2, 2}, false, zdtNullString, 3, 0},
      // USING columns take the changing argument's size and decimals.
      {{zdtDouble, 8, 0}, {zdtSingle, 4, 0}, true, zdtSingle, 4, 0},
      {{zdtBCD, 10, 2}, {zdtBCD, 12, 4}, true, zdtBCD, 10, 2},
  };
  for (auto& c : cases) {
    auto* node = Own(zdCreate<TzdSqlsfCoalesce>(Statement));
    node->SetStrictTypes(c.Strict);
    // The values are NULL because only the type, size and decimals are asked for. For the fixed
    // texts, decimals equal to the size mark a fixed length: sizes 2 and 3 give size 3 with
    // decimals 0, a varying text.
    node->AddArg(Lit(node, TzdVariant::Null(), c.A.Type, u"a", nullptr, c.A.Size, c.A.Decimals));
    node->AddArg(Lit(node, TzdVariant::Null(), c.B.Type, u"b", nullptr, c.B.Size, c.B.Decimals));
    EXPECT_EQ(c.Type, node->GetType(nullptr)) << int(c.A.Type) << "," << int(c.B.Type);
    EXPECT_EQ(c.Size, node->GetSize(nullptr));
    EXPECT_EQ(c.Decimals, node->GetDecimals(nullptr));
  }
}

TEST_F(SqlCaseTest, NullIf) {
  struct TCase {
    TzdVariant A, B, Want;
  } cases[] = {
      {TzdVariant::Null(), TzdVariant::Null(), TzdVariant::Null()},
      {TzdVariant::Integer(1), TzdVariant::Null(), TzdVariant::Integer(1)},
      {TzdVariant::Integer(1), TzdVariant::Double(1.0), TzdVariant::Null()},
      {TzdVariant::UString(u"a"), TzdVariant::UString(u"A"), TzdVariant::UString(u"a")},
  };
  for (auto& c : cases) {
    auto* node = Own(zdCreate<TzdSqlsfNullIf>(Statement));
    // Both arguments are declared Int32 even where the value is a text, so the type checked below
    // is the declared one and not that of the value.
    node->SetArg1(Lit(node, c.A, zdtInt32, u"a"));
    node->SetArg2(Lit(node, c.B, zdtInt32, u"b"));
    EXPECT_EQ(c.Want, Eval(node));
    EXPECT_EQ(zdtInt32, node->GetType(nullptr));
  }
}

}  // namespace

namespace {

// Where a CASE, COALESCE or NULLIF result may stand: the three share the
// text, BLOB and date rules and differ on numbers.
TEST(zdsqlResultTypeFits, TheThreeRulesSideBySide) {
  struct TRow {
    // Own is the type the function yields, Expected the type wanted where its result stands.
    TzdFieldType Own, Expected;
    bool Case, Coalesce, NullIf;
  };
  // The rules part only in the first four rows: COALESCE lets any of these number pairs through,
  // CASE refuses those with a decimal, and NULLIF refuses all four. The other eight rows get one
  // answer from all three rules, such as BLOB and text fitting each other, while numbers and texts
  // do not.
  const TRow rows[] = {
      {zdtInt32, zdtDouble, true, true, false},         {zdtBCD, zdtInt32, false, true, false},
      {zdtCurrency, zdtBCD, false, true, false},        {zdtRecRev, zdtInt32, true, true, false},
      {zdtInt32, zdtNullString, false, false, false},   {zdtNullString, zdtInt32, false, false, false},
      {zdtBlob, zdtWideString, true, true, true},       {zdtChar, zdtBlobGraphic, true, true, true},
      {zdtDate, zdtDateTime, true, true, true},         {zdtBoolean, zdtBoolean, true, true, true},
      {zdtGuid, zdtNullString, false, false, false},    {zdtDouble, zdtDate, false, false, false},
  };
  for (const TRow& row : rows) {
    // Names the failing row by the ordinals of its two types, since the three checks below look
    // the same for each row.
    SCOPED_TRACE(testing::Message() << int(row.Own) << " as " << int(row.Expected));
    EXPECT_EQ(zdSqlResultTypeFits(TzdSqlResultRule::Case, row.Own, row.Expected), row.Case);
    EXPECT_EQ(zdSqlResultTypeFits(TzdSqlResultRule::Coalesce, row.Own, row.Expected), row.Coalesce);
    EXPECT_EQ(zdSqlResultTypeFits(TzdSqlResultRule::NullIf, row.Own, row.Expected), row.NullIf);
  }
}

}  // namespace
