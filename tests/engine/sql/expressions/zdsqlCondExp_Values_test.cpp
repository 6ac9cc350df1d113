// Value comparison, arithmetic value expressions and factors, over trees
// built by hand with stand-in literals and functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

std::string Text(const EzdBaseException& e) { return zdUtf16ToUtf8(e.Message()); }

// ---------------------------------------------------------------------------
// Comparison

TEST(SqlCompare, TolerancesOnlyForEquality) {
  TzdVariant one = TzdVariant::Double(1.0), near = TzdVariant::Double(1.00000000005);
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, one, near, nullptr, nullptr, false, false, true));
  EXPECT_FALSE(zdSqlEvalRelOp(roNE, one, near, nullptr, nullptr, false, false, true));
  EXPECT_TRUE(zdSqlEvalRelOp(roG, near, one, nullptr, nullptr, false, false, true));
  // One millisecond as a fraction of a day, the unit of the date values. Half of it is forgiven,
  // two of them are not.
  const double ms = 1.0 / 86400000.0;
  TzdVariant day = TzdVariant::Date(36526.5);
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, day, TzdVariant::Date(36526.5 + 0.5 * ms), nullptr, nullptr, false, false, true));
  EXPECT_FALSE(zdSqlEvalRelOp(roEQ, day, TzdVariant::Date(36526.5 + 2 * ms), nullptr, nullptr, false, false, true));
  EXPECT_TRUE(zdSqlEvalRelOp(roNE, day, TzdVariant::Date(36526.5 + 2 * ms), nullptr, nullptr, false, false, true));
  // A Single against a Double goes through the exact comparison.
  EXPECT_FALSE(zdSqlEvalRelOp(roEQ, TzdVariant::Single(0.1f), TzdVariant::Double(0.1), nullptr, nullptr, false,
                              false, true));
  // Currency counts ten-thousandths, so these are 1.0000 and 1.0001; the smallest possible step
  // already makes them unequal.
  EXPECT_FALSE(zdSqlEvalRelOp(roEQ, TzdVariant::Currency(10000), TzdVariant::Currency(10001), nullptr, nullptr,
                              false, false, true));
}

TEST(SqlCompare, NullAndBoolean) {
  TzdVariant null = TzdVariant::Null();
  // With a NULL operand all six operators answer false, even roNE, so roNE is not simply the
  // opposite of roEQ.
  for (TzdSqlRelOp op : {roEQ, roNE, roL, roLE, roG, roGE}) {
    EXPECT_FALSE(zdSqlEvalRelOp(op, null, null, nullptr, nullptr, false, false, true));
    EXPECT_FALSE(zdSqlEvalRelOp(op, TzdVariant::Int64(1), null, nullptr, nullptr, false, false, true));
  }
  // For the same two NULLs the first function reports 1 and the plain one 3, so callers have to
  // choose which treatment of NULL they need.
  EXPECT_EQ(1, zdSqlCompareVariantsNullsEqual(null, null, 0, 0));
  EXPECT_EQ(3, zdSqlCompareVariants(null, null, 0, 0));
  // A Boolean against an Int64: only 1 counts as True.
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, TzdVariant::Boolean(true), TzdVariant::Int64(1), nullptr, nullptr, false, false, true));
  EXPECT_FALSE(zdSqlEvalRelOp(roEQ, TzdVariant::Boolean(true), TzdVariant::Int64(2), nullptr, nullptr, false, false, true));
  // As 2 does not count as True, it compares equal to False, and the next line expects the same
  // with the operands swapped.
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, TzdVariant::Boolean(false), TzdVariant::Int64(2), nullptr, nullptr, false, false, true));
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, TzdVariant::Int64(2), TzdVariant::Boolean(false), nullptr, nullptr, false, false, true));
  // Both values have the same 32 bits, so the comparison has to take place in a wider signed range
  // to find the first one greater.
  EXPECT_TRUE(zdSqlEvalRelOp(roG, TzdVariant::LongWord(4294967295u), TzdVariant::Integer(-1), nullptr, nullptr, false,
                             false, true));
}

TEST(SqlCompare, TextPaddingAndBlobs) {
  TzdVariant padded = TzdVariant::OleStr(u"abc  "), plain = TzdVariant::OleStr(u"abc");
  // The sixth argument decides whether trailing blanks are ignored; this line and the next differ
  // in nothing else.
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, padded, plain, nullptr, nullptr, true, false, true));
  EXPECT_FALSE(zdSqlEvalRelOp(roEQ, padded, plain, nullptr, nullptr, false, false, true));
  TzdVariant leading = TzdVariant::OleStr(u" abc");
  // Leading blanks still count, even with both flags set.
  EXPECT_FALSE(zdSqlEvalRelOp(roEQ, leading, plain, nullptr, nullptr, true, true, true));
  // Without a locale the character codes decide, and 'B' (0x42) comes before 'a' (0x61).
  EXPECT_TRUE(zdSqlEvalRelOp(roL, TzdVariant::OleStr(u"B"), TzdVariant::OleStr(u"a"), nullptr, nullptr, false, false,
                             true));
  EXPECT_TRUE(zdSqlEvalRelOp(roL, TzdVariant::OleStr(u""), TzdVariant::OleStr(u"a"), nullptr, nullptr, false, false,
                             true));
  // A byte array is compared with a text as one character per byte.
  TzdVariant blob = TzdVariant::ByteArray({'A', 'B', 'C'});
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, blob, TzdVariant::OleStr(u"ABC"), nullptr, nullptr, false, false, true));
  EXPECT_FALSE(zdSqlEvalRelOp(roNE, blob, TzdVariant::OleStr(u"ABC"), nullptr, nullptr, false, false, true));
  EXPECT_TRUE(zdSqlEvalRelOp(roL, blob, TzdVariant::OleStr(u"ABD"), nullptr, nullptr, false, false, true));
}

class SqlCompareLocale : public ::testing::Test {
 protected:
  // Owned keeps the descriptor alive for the length of the test; the returned pointer is only
  // borrowed.
  TzdLocaleDescriptor* Locale(uint32_t aLcid, bool aIgnoreNonSpace = false, bool aLiteral = false) {
    auto* l = zdCreate<TzdLocaleDescriptor>(nullptr);
    Owned.emplace_back(l);
    l->SetLocale(aLcid);
    l->SetIgnoreNonSpace(aIgnoreNonSpace);
    l->SetIsDefaultStringLiteralLocale(aLiteral);
    return l;
  }
  std::vector<std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter>> Owned;
};

TEST_F(SqlCompareLocale, FlagsButCaseAlwaysCounts) {
  TzdLocaleDescriptor* en = Locale(1033, true);
  // The last argument is false here, so the locales are checked against each other; using en on
  // both sides lets that check pass.
  auto eq = [&](const char16_t* a, const char16_t* b) {
    return zdSqlEvalRelOp(roEQ, TzdVariant::OleStr(a), TzdVariant::OleStr(b), en, en, false, false, false);
  };
  EXPECT_TRUE(eq(u"\u00e9", u"e"));
  EXPECT_FALSE(eq(u"A", u"a"));
  // Hashes follow the comparison: equal under the locale, equal hash.
  EXPECT_EQ(zdSqlValueHash(TzdVariant::OleStr(u"\u00e9"), en), zdSqlValueHash(TzdVariant::OleStr(u"e"), en));
  // Without a locale the two texts are different values, so different hashes are expected. Hashing
  // and comparing must use the same locale, or a hashed lookup would miss equal values.
  EXPECT_NE(zdSqlValueHash(TzdVariant::OleStr(u"\u00e9"), nullptr), zdSqlValueHash(TzdVariant::OleStr(u"e"), nullptr));
}

TEST_F(SqlCompareLocale, IncompatibleLocales) {
  TzdLocaleDescriptor* en = Locale(1033);
  TzdLocaleDescriptor* fr = Locale(1036);
  // Has the same locale number as fr but is marked as the default for string literals, which lets
  // it give way to the other side.
  TzdLocaleDescriptor* literal = Locale(1036, false, true);
  TzdVariant a = TzdVariant::OleStr(u"a");
  try {
    zdSqlEvalRelOp(roEQ, a, a, en, fr, false, false, false);
    FAIL() << "no exception";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_NE(std::string::npos, Text(e).find("Incompatible locales"));
  }
  // The same pair that raised above passes once the last argument is true.
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, a, a, en, fr, false, false, true));
  EXPECT_TRUE(zdSqlEvalRelOp(roEQ, a, a, en, literal, false, false, false));
  EXPECT_TRUE(zdSqlLocalesCompatible(nullptr, fr));
  const TzdLocaleDescriptor* combined = nullptr;
  ASSERT_TRUE(zdSqlCombineLocales(literal, en, combined));
  // The locale not marked as a literal default wins, although it was passed second.
  EXPECT_EQ(en, combined);
  EXPECT_FALSE(zdSqlCombineLocales(en, fr, combined));
}

// AddValue returns true only for a value not yet in the list. Equality crosses number types, so
// Double 1.0 and Currency 10000 repeat the Integer 1, and a second NULL is a duplicate, unlike in
// zdSqlEvalRelOp.
TEST(SqlCompare, UniqueVariantList) {
  TzdSqlUniqueVariantList list(nullptr);
  EXPECT_TRUE(list.AddValue(TzdVariant::Integer(1)));
  EXPECT_FALSE(list.AddValue(TzdVariant::Integer(1)));
  EXPECT_FALSE(list.AddValue(TzdVariant::Double(1.0)));
  EXPECT_FALSE(list.AddValue(TzdVariant::Currency(10000)));
  EXPECT_TRUE(list.AddValue(TzdVariant::OleStr(u"1x")));
  EXPECT_TRUE(list.AddValue(TzdVariant::Null()));
  EXPECT_FALSE(list.AddValue(TzdVariant::Null()));
  // Of the numbers 0 to 2999 only 1 is already present, added above as an Integer.
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(i != 1, list.AddValue(TzdVariant::Int64(i))) << i;
  list.Clear();
  EXPECT_TRUE(list.AddValue(TzdVariant::Integer(1)));
}

TEST(SqlCompare, CompareFlagsNode) {
  zdStartupUnits(zdSqlUnits());
  TzdSqlOwned<TzdSqlCompareFlags> flags(zdCreate<TzdSqlCompareFlags>(nullptr));
  EXPECT_EQ(u"", flags->ToString());
  flags->SetIgnoreWidth(true);
  flags->SetIgnoreKanaType(true);
  // The words come in a fixed order, not in the order the flags were set: width was set first but
  // is printed last.
  EXPECT_EQ(u" IGNORE KANA TYPE IGNORE WIDTH", flags->ToString());
  TzdSqlNodePtr copy = flags->Clone(nullptr);
  EXPECT_TRUE(flags->Equals(copy.get()));
  static_cast<TzdSqlCompareFlags*>(copy.get())->SetUseStringSort(true);
  EXPECT_FALSE(flags->Equals(copy.get()));
  zdShutdownUnits(zdSqlUnits());
}

// ---------------------------------------------------------------------------
// Expression trees

// A literal stand-in: a value and a type, counting its evaluations.
class TTestLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TTestLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
  TzdVariant Value;
  TzdFieldType Type = zdtInt32;
  std::u16string Source;
  // Points to a counter held by the test; null means no counting. Assign copies the pointer, so a
  // clone adds to the same counter.
  int* Calls = nullptr;
  TzdVariant GetValue(TzdSqlContext*) override {
    if (Calls != nullptr) ++*Calls;
    return Value;
  }
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  // The leading blank belongs to the text, which explains the double blanks after operators in the
  // expected strings.
  std::u16string ToString() override { return u" " + Source; }
  // The cast is unchecked, so the source must be a TTestLiteral.
  void Assign(TzdSqlNode* aSource) override {
    auto* s = static_cast<TTestLiteral*>(aSource);
    Value = s->Value;
    Type = s->Type;
    Source = s->Source;
    Calls = s->Calls;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(zdCreate<TTestLiteral>(aParent));
    copy->Assign(this);
    return copy;
  }
  // Compares the source text alone. Literals with the same text are equal whatever their value or
  // type, so tests have to give different literals different texts.
  bool Equals(TzdSqlNode* aNode) override {
    auto* o = dynamic_cast<TTestLiteral*>(aNode);
    return o != nullptr && o->Source == Source;
  }
  // Reports the node itself and nothing more, since it has no children.
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
};

// A function stand-in: never static, counting its evaluations.
class TTestFunc : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TTestFunc, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  int Calls = 0;
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override {
    ++Calls;
    aResult = TzdVariant::Int64(1);
  }
  TzdFieldType GetType(TzdSqlContext*) override { return zdtInt32; }
  std::u16string ToString() override { return u" F(X)"; }
};

class SqlExpressionTest : public zdtest::SqlCoreFixture {
 protected:
  void SetUp() override {
    SqlCoreFixture::SetUp();
    Block.reset(zdCreate<TzdSqlBlock>(nullptr));
    Statement = zdtest::NewStatement(Block.get(), u"S");
    Block->AddStatement(Statement);
  }
  // Undoes SetUp in reverse: the block goes before the base fixture is torn down.
  void TearDown() override {
    Block.reset();
    SqlCoreFixture::TearDown();
  }

  // The Statement is the parent, while Exprs holds the expression, so tests can use the plain
  // pointer without freeing it.
  TzdSqlSimpleExpression* NewExpr() {
    auto* e = zdCreate<TzdSqlSimpleExpression>(Statement);
    Exprs.emplace_back(e);
    return e;
  }
  // The operator sits on the term it precedes and joins that term to the one before it.
  TzdSqlTerm* AddTerm(TzdSqlSimpleExpression* aExpr, TzdSqlAddOp aOp = aoPlus) {
    TzdSqlTerm* t = aExpr->AddTerm(zdCreate<TzdSqlTerm>(aExpr));
    t->SetAddOp(aOp);
    return t;
  }
  // The operator joins this factor to the previous one in the same term, so 7 / 2 carries moDiv on
  // the 2. The factor is returned so that a caller can add a unary minus.
  TzdSqlFacLit* AddLit(TzdSqlTerm* aTerm, TzdVariant aValue, TzdFieldType aType, const char16_t* aSource,
                       TzdSqlMulOp aOp = moMul, int* aCalls = nullptr) {
    auto* f = static_cast<TzdSqlFacLit*>(aTerm->AddFactor(zdCreate<TzdSqlFacLit>(aTerm)));
    f->SetMulOp(aOp);
    auto* lit = zdCreate<TTestLiteral>(f);
    lit->Value = std::move(aValue);
    lit->Type = aType;
    lit->Source = aSource;
    lit->Calls = aCalls;
    f->SetLiteral(lit);
    return f;
  }
  // a op b as one expression (op + - || on terms, * / inside one term).
  TzdVariant Eval(TzdSqlSimpleExpression* aExpr) {
    TzdVariant v;
    aExpr->GetValue(nullptr, v);
    return v;
  }
  // Asks for the type before the value, so an operand mismatch is reported ahead of any arithmetic
  // error.
  std::string ErrorOf(TzdSqlSimpleExpression* aExpr) {
    try {
      aExpr->GetType(nullptr);
      Eval(aExpr);
    } catch (const EzdBaseException& e) {
      return Text(e);
    }
    return "no exception";
  }

  TzdSqlOwned<TzdSqlBlock> Block;
  TzdSqlRootNode* Statement = nullptr;
  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> Exprs;
};

// Integers divide toward zero: 7 / 2 = 3 and -7 / 2 = -3, not -4. A Double on the left makes it a
// real division, 3.5.
TEST_F(SqlExpressionTest, IntegerAndRealDivision) {
  struct TCase {
    TzdVariant A;
    TzdFieldType TA;
    bool Negate;
    TzdVariant Want;
  } cases[] = {
      {TzdVariant::Integer(7), zdtInt32, false, TzdVariant::Int64(3)},
      {TzdVariant::Integer(7), zdtInt32, true, TzdVariant::Int64(-3)},
      {TzdVariant::Double(7.0), zdtDouble, false, TzdVariant::Double(3.5)},
  };
  for (auto& c : cases) {
    TzdSqlSimpleExpression* e = NewExpr();
    TzdSqlTerm* t = AddTerm(e);
    AddLit(t, c.A, c.TA, u"7")->SetUnaryMinus(c.Negate);
    AddLit(t, TzdVariant::Integer(2), zdtInt32, u"2", moDiv);
    EXPECT_EQ(c.Want, Eval(e));
  }
}

TEST_F(SqlExpressionTest, StaticNodeEvaluatesOnce) {
  int calls = 0;
  TzdSqlSimpleExpression* e = NewExpr();
  TzdSqlTerm* t = AddTerm(e);
  AddLit(t, TzdVariant::Integer(5), zdtInt32, u"5", moMul, &calls)->SetUnaryMinus(true);
  AddLit(AddTerm(e), TzdVariant::Integer(2), zdtInt32, u"2");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TzdVariant::Int64(-3), Eval(e));
  // Three evaluations of -5 + 2 read the literal a single time, because the first one folds it.
  EXPECT_EQ(1, calls);
  e->ResetStaticCheck();
  EXPECT_EQ(TzdVariant::Int64(-3), Eval(e));
  EXPECT_EQ(1, calls);  // the term and factor keep their folded values
  // The text is still built from the source of the literals, not from the folded value.
  EXPECT_EQ(u" -  5 +  2", e->ToString());
}

TEST_F(SqlExpressionTest, NullStopsTheExpression) {
  TzdSqlSimpleExpression* e = NewExpr();
  AddLit(AddTerm(e), TzdVariant::Null(), zdtInt32, u"NULL");
  TzdSqlTerm* t = AddTerm(e);
  auto* fac = static_cast<TzdSqlFacFunc*>(t->AddFactor(zdCreate<TzdSqlFacFunc>(t)));
  auto* f = zdCreate<TTestFunc>(fac);
  fac->SetScalarFunc(f);
  EXPECT_TRUE(Eval(e).IsNull());
  EXPECT_TRUE(Eval(e).IsNull());
  // The function is never folded, so a count of 0 shows that neither evaluation went past the NULL
  // in the first term.
  EXPECT_EQ(0, f->Calls);
}

// A function stand-in that counts what its factor passes on.
class TUnbindFunc : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TUnbindFunc, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  int Unbinds = 0;
  int TypeChecks = 0;
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = TzdVariant::Int64(1); }
  TzdFieldType GetType(TzdSqlContext*) override {
    ++TypeChecks;
    return zdtInt32;
  }
  void Unbind() override { ++Unbinds; }
  std::u16string ToString() override { return u" G(X)"; }
};

// The factor remembers its function's type: two questions cost one check. Unbind travels from the
// expression down to the function and also drops the remembered type, so the next question raises
// the count to 2.
TEST_F(SqlExpressionTest, FunctionFactorPassesOnUnbindAndQuestions) {
  TzdSqlSimpleExpression* e = NewExpr();
  TzdSqlTerm* t = AddTerm(e);
  auto* fac = static_cast<TzdSqlFacFunc*>(t->AddFactor(zdCreate<TzdSqlFacFunc>(t)));
  auto* f = zdCreate<TUnbindFunc>(fac);
  fac->SetScalarFunc(f);
  EXPECT_EQ(zdtInt32, fac->GetType(nullptr));
  EXPECT_EQ(zdtInt32, fac->GetType(nullptr));
  EXPECT_EQ(1, f->TypeChecks);
  e->Unbind();
  EXPECT_EQ(1, f->Unbinds);
  EXPECT_EQ(zdtInt32, fac->GetType(nullptr));
  EXPECT_EQ(2, f->TypeChecks);
  // The base's answers: no rewrite, no table, independent; the questions
  // only a kind can answer raise the abstract error.
  EXPECT_FALSE(fac->Simplify());
  EXPECT_FALSE(fac->DependsOn(nullptr, nullptr));
  EXPECT_TRUE(fac->IsIndependent());
  EXPECT_THROW(fac->GetTitle(false), EzdAbstractError);
  EXPECT_THROW(fac->RefersTo(u"T"), EzdAbstractError);
  EXPECT_THROW(fac->IsDeterministic(nullptr, true), EzdAbstractError);
  EXPECT_THROW(fac->MatchType(nullptr, zdtInt32), EzdAbstractError);
}

// Appends a negated aggregate factor of aFunction to aTerm.
TzdSqlAggregate* AddNegatedAggregate(TzdSqlTerm* aTerm, TzdSQLAggFunction aFunction) {
  // The sign is set on the factor, not on the aggregate. The aggregate is returned so that the
  // test can feed it rows through Update.
  auto* fac = static_cast<TzdSqlFacAgg*>(aTerm->AddFactor(zdCreate<TzdSqlFacAgg>(aTerm)));
  fac->SetUnaryMinus(true);
  auto* aggregate = zdCreate<TzdSqlAggregate>(fac);
  aggregate->SetAgFunction(aFunction);
  fac->SetAggregate(aggregate);
  return aggregate;
}

TEST_F(SqlExpressionTest, AggregateFactorCarriesTheSign) {
  // - COUNT(*) * 2
  TzdSqlSimpleExpression* e = NewExpr();
  TzdSqlTerm* t = AddTerm(e);
  TzdSqlAggregate* count = AddNegatedAggregate(t, agCount);
  AddLit(t, TzdVariant::Integer(2), zdtInt32, u"2");
  // The cast gives the null pointer a type, so the right CreateCounter can be chosen; COUNT(*) has
  // no argument expression.
  count->CreateCounter(static_cast<TzdSqlSimpleExpression*>(nullptr), nullptr);
  for (int i = 0; i < 3; ++i) count->Update(nullptr);
  TzdVariant value;
  // Asking the factor alone gives -3 after three rows, so the minus is applied there, before the
  // term multiplies by 2 to reach -6.
  t->GetFactor(0)->GetValue(nullptr, value);
  EXPECT_EQ(TzdVariant::Int64(-3), value);
  EXPECT_EQ(TzdVariant::Int64(-6), Eval(e));
  // Never folded: the next group's value is read.
  count->ResetCounters();
  // One row after the reset gives -1 * 2 = -2.
  count->Update(nullptr);
  EXPECT_EQ(TzdVariant::Int64(-2), Eval(e));
  EXPECT_EQ(u" -  COUNT(*) *  2", e->ToString());

  // - SUM(5): NULL over no row stays NULL.
  TzdSqlSimpleExpression* s = NewExpr();
  TzdSqlAggregate* sum = AddNegatedAggregate(AddTerm(s), agSum);
  TzdSqlSimpleExpression* arg = zdCreate<TzdSqlSimpleExpression>(sum);
  AddLit(AddTerm(arg), TzdVariant::Integer(5), zdtInt32, u"5");
  sum->SetSimpleExpression(arg);
  // The counter takes the same expression that the aggregate holds, and Update evaluates it for a
  // row.
  sum->CreateCounter(arg, nullptr);
  EXPECT_TRUE(Eval(s).IsNull());
  sum->Update(nullptr);
  EXPECT_EQ(-5, Eval(s).AsInt64());
}

TEST_F(SqlExpressionTest, TypesAndMismatches) {
  TzdSqlSimpleExpression* sum = NewExpr();
  AddLit(AddTerm(sum), TzdVariant::Integer(1), zdtInt32, u"a");
  AddLit(AddTerm(sum), TzdVariant::Integer(2), zdtInt32, u"b");
  // Adding two Int32 operands is typed as Int64, so the sum has more room than its operands.
  EXPECT_EQ(zdtInt64, sum->GetType(nullptr));

  TzdSqlSimpleExpression* mixed = NewExpr();
  TzdSqlTerm* t = AddTerm(mixed);
  AddLit(t, TzdVariant::Single(1), zdtSingle, u"s");
  AddLit(t, TzdVariant::Double(2), zdtDouble, u"d");
  // Multiplying Single by Double gives a type wider than either.
  EXPECT_EQ(zdtExtended, mixed->GetType(nullptr));

  TzdSqlSimpleExpression* datePlus = NewExpr();
  AddLit(AddTerm(datePlus), TzdVariant::Date(36526), zdtDate, u"DATE '2000-01-01'");
  AddLit(AddTerm(datePlus), TzdVariant::Integer(1), zdtInt32, u"1");
  // The whole message is compared here, including the expression's printed text between the
  // brackets; the cases below look for a part of it.
  EXPECT_EQ("KavroDB: Error in statement: Operator/operand mismatch  [ DATE '2000-01-01' +  1] [no error code]",
            ErrorOf(datePlus));

  TzdSqlSimpleExpression* concat = NewExpr();
  AddLit(AddTerm(concat), TzdVariant::OleStr(u"a"), zdtWideString, u"'a'");
  AddLit(AddTerm(concat, aoConcat), TzdVariant::Integer(1), zdtInt32, u"1");
  // Concatenation does not turn a number into text; it is refused.
  EXPECT_NE(std::string::npos, ErrorOf(concat).find("Operator/operand mismatch  [ 'a' ||  1]"));

  TzdSqlSimpleExpression* strings = NewExpr();
  AddLit(AddTerm(strings), TzdVariant::OleStr(u"a"), zdtShortString, u"'a'");
  AddLit(AddTerm(strings, aoConcat), TzdVariant::OleStr(u"b"), zdtChar, u"'b'");
  EXPECT_EQ(zdtShortString, strings->GetType(nullptr));
  EXPECT_EQ(TzdVariant::UString(u"ab"), Eval(strings));
  EXPECT_EQ(zdtShortString, zdSqlStringResultType(zdtShortString, zdtChar));
  // The order matters: ShortString then Char stays ShortString, but Char then ShortString becomes
  // NullString.
  EXPECT_EQ(zdtNullString, zdSqlStringResultType(zdtChar, zdtShortString));
  // A wide left side and a memo on the right combine into the wide memo.
  EXPECT_EQ(zdtBlobWideMemo, zdSqlStringResultType(zdtWideChar, zdtBlobMemo));
  EXPECT_EQ(zdtSingle, zdSqlNumericResultType(zdtSingle, zdtInt64));

  TzdSqlSimpleExpression* minusText = NewExpr();
  AddLit(AddTerm(minusText), TzdVariant::OleStr(u"a"), zdtWideString, u"'a'")->SetUnaryMinus(true);
  EXPECT_NE(std::string::npos, ErrorOf(minusText).find("Operator/operand mismatch  [ -  'a']"));
}

TEST_F(SqlExpressionTest, ArithmeticErrorsNameTheOperand) {
  TzdSqlSimpleExpression* over = NewExpr();
  AddLit(AddTerm(over), TzdVariant::Int64(INT64_MAX), zdtInt64, u"9223372036854775807");
  AddLit(AddTerm(over), TzdVariant::Integer(1), zdtInt32, u"1");
  // The message shows the carriage return as a line break.
  EXPECT_NE(std::string::npos, ErrorOf(over).find("Arithmetic overflow.\r\nOperand source:  1")) << ErrorOf(over);

  // Integer, Double and Currency zeros all raise the error, so a real division does not end in
  // infinity. The literals are all declared zdtInt32; only the value's own kind varies.
  for (TzdVariant zero : {TzdVariant::Integer(0), TzdVariant::Double(0.0), TzdVariant::Currency(0)}) {
    TzdSqlSimpleExpression* div = NewExpr();
    TzdSqlTerm* t = AddTerm(div);
    AddLit(t, TzdVariant::Integer(5), zdtInt32, u"5");
    AddLit(t, zero, zdtInt32, u"0", moDiv);
    EXPECT_NE(std::string::npos, ErrorOf(div).find("Division by 0.\r\nOperand source:  0")) << ErrorOf(div);
  }
}

TEST_F(SqlExpressionTest, CopiesAndStreams) {
  TzdSqlSimpleExpression* e = NewExpr();
  TzdSqlTerm* t = AddTerm(e);
  AddLit(t, TzdVariant::Integer(3), zdtInt32, u"a");
  AddLit(t, TzdVariant::Integer(2), zdtInt32, u"2", moMul);
  AddLit(AddTerm(e, aoMinus), TzdVariant::Integer(1), zdtInt32, u"b");
  EXPECT_EQ(u" a *  2 -  b", e->ToString());
  TzdSqlNodePtr copy = e->Clone(Statement);
  EXPECT_TRUE(e->Equals(copy.get()));
  EXPECT_EQ(e->ToString(), copy->ToString());
  TzdVariant v;
  static_cast<TzdSqlSimpleExpression*>(copy.get())->GetValue(nullptr, v);
  // 3 * 2 - 1 = 5, so the copy evaluates without its original.
  EXPECT_EQ(TzdVariant::Int64(5), v);
  // Only the operator of the second term changes, from minus to plus, and that is enough to make
  // the trees unequal.
  static_cast<TzdSqlSimpleExpression*>(copy.get())->GetTerm(1)->SetAddOp(aoPlus);
  EXPECT_FALSE(e->Equals(copy.get()));
}

// ---------------------------------------------------------------------------
// Parameters

class SqlParameterTest : public SqlExpressionTest {
 protected:
  TzdSqlFacParm* AddParm(TzdSqlSimpleExpression* aExpr) {
    TzdSqlTerm* t = AddTerm(aExpr);
    return static_cast<TzdSqlFacParm*>(t->AddFactor(zdCreate<TzdSqlFacParm>(t)));
  }
};

// Parameters take their index from the block in the order they are created, starting at 0. Until a
// value is supplied they print as a question mark with that index.
TEST_F(SqlParameterTest, NumberingCopiesAndText) {
  TzdSqlSimpleExpression* e = NewExpr();
  TzdSqlFacParm* p0 = AddParm(e);
  TzdSqlFacParm* p1 = AddParm(e);
  TzdSqlFacParm* p2 = AddParm(e);
  EXPECT_EQ(0, p0->GetParmIndex());
  EXPECT_EQ(2, p2->GetParmIndex());
  EXPECT_EQ(3, Block->GetParmCount());
  EXPECT_EQ(u" ? /* 2 */", p2->ToString());
  // A copy keeps its source's index and does not count as a new parameter.
  TzdSqlNodePtr copy = e->Clone(Statement);
  EXPECT_EQ(3, Block->GetParmCount());
  EXPECT_TRUE(e->Equals(copy.get()));
  EXPECT_TRUE(p1->Equals(static_cast<TzdSqlSimpleExpression*>(copy.get())->GetTerm(1)->GetFactor(0)));
  EXPECT_FALSE(p1->Equals(p2));
  // Parameters never stream.
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  try {
    p0->SaveToStream(writer);
    FAIL() << "no exception";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_NE(std::string::npos, Text(e).find(":-style parameter references cannot be streamed"));
  }
}

TEST_F(SqlParameterTest, NewValuesWithoutRebinding) {
  TzdSqlSimpleExpression* e = NewExpr();
  AddParm(e);
  AddLit(AddTerm(e), TzdVariant::Integer(1), zdtInt32, u"1");
  Block->SetParameter(0, TzdVariant::Integer(10), zdptInput, nullptr, zdtInt32);
  EXPECT_EQ(TzdVariant::Int64(11), Eval(e));
  Block->SetParameter(0, TzdVariant::Integer(20), zdptInput, nullptr, zdtInt32);
  // The second value reaches the same tree, 20 + 1 = 21, so a parameter is not folded as a literal
  // is.
  EXPECT_EQ(TzdVariant::Int64(21), Eval(e));
  // Once a value is present it is printed in place of the question mark.
  EXPECT_EQ(u" 20 +  1", e->ToString());
}

TEST_F(SqlParameterTest, NoParameterValues) {
  // A parameter outside any batch: no parameters are known.
  TzdSqlOwned<TzdSqlRootNode> lone(zdtest::NewStatement(nullptr, u"L"));
  auto* p = zdCreate<TzdSqlFacParm>(lone.get());
  // Declared after lone, so it is destroyed first, while its parent still exists.
  TzdSqlOwned<TzdSqlFacParm> owned(p);
  try {
    p->GetType(nullptr);
    FAIL() << "no exception";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_NE(std::string::npos,
              Text(e).find("No parameter values specified for query. Verify that the parameters listed in the "
                           "TzdQuery.Params property matches the parameters specified in the TzdQuery.SQL  "
                           "property."));
  }
}

// Writes the signature, the type and, for zdtShortString, a count and the raw bytes. The count is
// passed apart from the bytes so that a test can make the two disagree.
std::vector<uint8_t> Envelope(int32_t aType, int32_t aCount, const std::string& aBytes) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    // The signature as a tagged short string: tag 6, length 5.
    const uint8_t head[] = {6, 5, 'z', 'd', 'e', 'n', 'v'};
    writer.Write(head, sizeof head);
    writer.WriteInteger(aType);
    if (aType == zdtShortString) {
      writer.WriteInteger(aCount);
      writer.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    }
    // Moves what the writer still holds into the stream, so that the size read below covers all of
    // it.
    writer.FlushBuffer();
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

TEST_F(SqlParameterTest, BlobEnvelope) {
  TzdSqlSimpleExpression* exprs[4];
  TzdSqlFacParm* parms[4];
  for (int i = 0; i < 4; ++i) {
    exprs[i] = NewExpr();
    parms[i] = AddParm(exprs[i]);
  }
  std::vector<uint8_t> good = Envelope(zdtShortString, 3, "abc");
  // Index 2 is the first letter of the signature, after the tag and the length. The check makes
  // sure that the change to plain below really damages the signature.
  ASSERT_EQ('z', good[2]);
  Block->SetParameter(0, TzdVariant::ByteArray(good), zdptInput, nullptr, zdtBlob);
  // The type comes from the envelope and replaces the zdtBlob declared for the parameter.
  EXPECT_EQ(zdtShortString, parms[0]->GetType(nullptr));
  EXPECT_EQ(TzdVariant::AnsiString("abc", 0), Eval(exprs[0]));

  // Without the signature the value stays a BLOB.
  std::vector<uint8_t> plain = good;
  plain[2] = 'x';
  Block->SetParameter(1, TzdVariant::ByteArray(plain), zdptInput, nullptr, zdtBlob);
  EXPECT_EQ(zdtBlob, parms[1]->GetType(nullptr));

  // A count beyond the bytes, or below zero, is the reader's error.
  Block->SetParameter(2, TzdVariant::ByteArray(Envelope(zdtShortString, 1000000, "abc")), zdptInput, nullptr, zdtBlob);
  EXPECT_THROW(parms[2]->GetType(nullptr), EzdReadError);
  Block->SetParameter(3, TzdVariant::ByteArray(Envelope(zdtShortString, -1, "abc")), zdptInput, nullptr, zdtBlob);
  EXPECT_THROW(parms[3]->GetType(nullptr), EzdReadError);
}

}  // namespace
