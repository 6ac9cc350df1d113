// CAST over operands built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/zdllRuntime.h"
#include "engine/sql/core/zdsqlBase.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"
#include "tests/engine/sql/expressions/zdsqlFuncTestSupport.h"

namespace {

using zdtest::SqlFuncFixture;

// A value expression of one function factor under aParent; aMake builds the
// function under the factor.
template <class F>
TzdSqlSimpleExpression* InFactor(TzdSqlNode* aParent, F&& aMake) {
  // AddFactor puts the factor under a new term of e and hands the same factor back, so aMake gets
  // a factor that already has its place in the tree and can create the function with it as parent.
  auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
  auto* fac = static_cast<TzdSqlFacFunc*>(zdtest::AddFactor(e, zdCreate<TzdSqlFacFunc>(e)));
  fac->SetScalarFunc(aMake(fac));
  return e;
}

class SqlCastTest : public SqlFuncFixture {
 protected:
  // The operand is a one-literal expression that claims aSource as its type, so value and declared
  // type are chosen separately. aDecimals always goes to SetDecimalPlaces. For character targets
  // the tests use it as a padding switch: size 5 with 1 turns "ab" into "ab   ", with 0 it stays
  // "ab".
  TzdSqlsfCast* Cast(TzdVariant aValue, TzdFieldType aSource, TzdFieldType aTarget, int32_t aSize = 0,
                     int32_t aDecimals = 0) {
    auto* node = Own(zdCreate<TzdSqlsfCast>(Statement));
    node->SetExp(Lit(node, std::move(aValue), aSource, u"v"));
    node->SetDataType(aTarget);
    node->SetSize(aSize);
    node->SetDecimalPlaces(aDecimals);
    return node;
  }
  // Returns the error text of the evaluation. Tests that care only about the failure, not its
  // wording, compare this text with "no exception".
  std::string CastError(TzdVariant aValue, TzdFieldType aSource, TzdFieldType aTarget, int32_t aSize = 0,
                        int32_t aDecimals = 0) {
    TzdSqlsfCast* node = Cast(std::move(aValue), aSource, aTarget, aSize, aDecimals);
    return ErrorOf([&] { Eval(node); });
  }
  // Date variants hold whole days with the time of day as a fraction, so Day(2024, 1, 5) + 0.5 is
  // noon on that day. An impossible date is recorded as a test failure but does not stop the test.
  static double Day(int32_t y, int32_t m, int32_t d) {
    double v = 0;
    EXPECT_TRUE(zdSqlTryEncodeDate(y, m, d, v));
    return v;
  }
};

TEST_F(SqlCastTest, Nulls) {
  // Leaving out SetExp is how CAST(NULL AS ...) is represented: the node has no operand at all.
  auto* castNull = Own(zdCreate<TzdSqlsfCast>(Statement));
  castNull->SetDataType(zdtInt32);
  EXPECT_TRUE(Eval(castNull).IsNull());
  // " AS " is followed by the type keyword, which has a blank of its own.
  EXPECT_EQ(u" CAST(NULL AS  INT )", castNull->ToString());
  // Here an operand exists and evaluates to NULL, which is a different path from the missing
  // operand above. NULL has to pass through for text to integer as well as for integer to date.
  EXPECT_TRUE(Eval(Cast(TzdVariant::Null(), zdtWideString, zdtInt32)).IsNull());
  EXPECT_TRUE(Eval(Cast(TzdVariant::Null(), zdtInt32, zdtDate)).IsNull());
}

TEST_F(SqlCastTest, IntegerTargets) {
  // Fractions are cut toward zero: 3.99 gives 3 and -3.99 gives -3. Currency holds its value times
  // 10000, so -39900 is -3.99 and also ends as -3. The unsigned 32-bit target answers with a
  // Double, since 4294967295 does not fit a signed 32-bit integer. A date keeps its day number and
  // loses the time, 45000.75 becoming 45000.
  struct TCase {
    TzdVariant Value;
    TzdFieldType Source, Target;
    TzdVariant Want;
  } cases[] = {
      {TzdVariant::Double(3.99), zdtDouble, zdtInt32, TzdVariant::Integer(3)},
      {TzdVariant::Double(-3.99), zdtDouble, zdtInt32, TzdVariant::Integer(-3)},
      {TzdVariant::Currency(-39900), zdtCurrency, zdtInt16, TzdVariant::SmallInt(-3)},
      {TzdVariant::UString(u"12"), zdtWideString, zdtInt32, TzdVariant::Integer(12)},
      {TzdVariant::Boolean(true), zdtBoolean, zdtByte, TzdVariant::Byte(1)},
      {TzdVariant::Integer(255), zdtInt32, zdtByte, TzdVariant::Byte(255)},
      {TzdVariant::Int64(4294967295LL), zdtInt64, zdtWord32, TzdVariant::Double(4294967295.0)},
      {TzdVariant::Date(45000.75), zdtDateTime, zdtInt64, TzdVariant::Int64(45000)},
  };
  // The target type is printed with a failure because every row shares this one source line.
  for (auto& c : cases) EXPECT_EQ(c.Want, Eval(Cast(c.Value, c.Source, c.Target))) << int(c.Target);
  // Each value lies just outside its target: 256 is one above the 255 accepted in the table, -1
  // one below the unsigned minimum, and 2147483648 one above the largest signed 32-bit integer.
  // The message must end with the rejected value.
  EXPECT_EQ("Range error while casting: byte value out of range:256",
            CastError(TzdVariant::Integer(256), zdtInt32, zdtByte));
  EXPECT_EQ("Range error while casting: word value out of range:-1",
            CastError(TzdVariant::Integer(-1), zdtInt32, zdtWord16));
  EXPECT_EQ("Range error while casting: integer value out of range:2147483648",
            CastError(TzdVariant::Int64(2147483648LL), zdtInt64, zdtInt32));
  // A text that is no number fails with an SQL error naming the text, so
  // that the statement's caller sees that text.
  EXPECT_EQ("'1.5' is not a valid integer value",
            CastError(TzdVariant::UString(u"1.5"), zdtWideString, zdtInt32));
  // Values without an integer form fail cleanly instead of converting.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_NE(std::string::npos,
              CastError(TzdVariant::Double(bad), zdtDouble, zdtInt32).find("Arithmetic overflow."));
}

TEST_F(SqlCastTest, FloatAndDecimalTargets) {
  EXPECT_EQ(TzdVariant::Double(2.5), Eval(Cast(TzdVariant::UString(u"2.5"), zdtWideString, zdtDouble)));
  // A single-precision target still yields a Double, but one that went through float: 0.1 comes
  // back as about 0.1000000015, so comparing with plain 0.1 would fail.
  EXPECT_EQ(TzdVariant::Double(static_cast<float>(0.1)),
            Eval(Cast(TzdVariant::Double(0.1), zdtDouble, zdtSingle)));
  // "." is the only decimal separator, whatever the locale.
  EXPECT_EQ("'2,5' is not a valid floating point value",
            CastError(TzdVariant::UString(u"2,5"), zdtWideString, zdtDouble));
  // Digits below the scale are dropped, not rounded.
  EXPECT_EQ(TzdVariant::Currency(12300), Eval(Cast(TzdVariant::Double(1.23456), zdtDouble, zdtBCD, 10, 2)));
  // The scaled value of -1.23456 is cut to two decimals, -1.23, stored as -12300. Rounding down
  // instead of toward zero would give -12400, which is why the negative case is checked as well.
  EXPECT_EQ(TzdVariant::Currency(-12300), Eval(Cast(TzdVariant::Double(-1.23456), zdtDouble, zdtBCD, 10, 2)));
  EXPECT_EQ(TzdVariant::Currency(25000), Eval(Cast(TzdVariant::UString(u"2.5"), zdtWideString, zdtCurrency, 16, 4)));
  // Precision 4 with scale 2 leaves two digits before the point, so a six-digit integer cannot
  // fit.
  EXPECT_EQ("BCD overflow", CastError(TzdVariant::Integer(123456), zdtInt32, zdtBCD, 4, 2));
  // Equal precision and scale is the boundary case, and it is already refused.
  EXPECT_EQ("DECIMAL precision must be greater than scale", CastError(TzdVariant::Integer(1), zdtInt32, zdtBCD, 2, 2));
  // Beyond the range of the scaled 64-bit value: refused before converting.
  std::u16string message;
  // 1e15 has 16 digits and so fits a precision of 18, but times 10000 it is 1e19, above the signed
  // 64-bit limit of about 9.22e18. The range check has to catch what the precision check lets
  // through.
  EXPECT_EQ(9985u, zdtest::SqlRaised([&] { Eval(Cast(TzdVariant::Double(1e15), zdtDouble, zdtBCD, 18, 0)); }, &message));
  // NaN compares false with any bound, so a test of the form "value > limit" would not stop it. It
  // must end in the same error as the value that is too large.
  EXPECT_EQ(9985u, zdtest::SqlRaised([&] {
              Eval(Cast(TzdVariant::Double(std::numeric_limits<double>::quiet_NaN()), zdtDouble, zdtBCD, 18, 0));
            }));
}

TEST_F(SqlCastTest, DateAndTimeTargets) {
  EXPECT_EQ(TzdVariant::Date(Day(2024, 1, 5)), Eval(Cast(TzdVariant::UString(u"2024-01-05"), zdtWideString, zdtDate)));
  // Single quotes inside the text, around the whole date, are accepted and give the same day as
  // the bare form.
  EXPECT_EQ(TzdVariant::Date(Day(2024, 1, 5)), Eval(Cast(TzdVariant::UString(u"'2024-01-05'"), zdtWideString, zdtDate)));
  // The text has the right shape but names no calendar day, so checking the digits alone is not
  // enough.
  EXPECT_EQ("Error in statement: Cast error: The string \"2024-02-30\" does not represent a valid SQL date",
            CastError(TzdVariant::UString(u"2024-02-30"), zdtWideString, zdtDate));
  EXPECT_EQ("Error in statement: Cast error: The string \"25:00:00\" does not represent a valid SQL time",
            CastError(TzdVariant::UString(u"25:00:00"), zdtWideString, zdtTime));
  // A date without a time is not completed to midnight here; a timestamp target refuses it.
  EXPECT_EQ("Error in statement: Cast error: The string \"2024-01-05\" does not represent a valid SQL timestamp",
            CastError(TzdVariant::UString(u"2024-01-05"), zdtWideString, zdtDateTime));
  EXPECT_EQ(TzdVariant::Date(0.5), Eval(Cast(TzdVariant::UString(u"12:00:00.000"), zdtWideString, zdtTime)));
  EXPECT_EQ(TzdVariant::Date(Day(2024, 1, 5) + 0.5),
            Eval(Cast(TzdVariant::UString(u"2024-01-05 12:00:00"), zdtWideString, zdtDateTime)));
  // The two casts split one timestamp: the date target keeps the whole days, the time target keeps
  // the fraction 0.25, which is 06:00.
  EXPECT_EQ(TzdVariant::Date(Day(2024, 1, 5)), Eval(Cast(TzdVariant::Date(Day(2024, 1, 5) + 0.25), zdtDateTime, zdtDate)));
  EXPECT_EQ(TzdVariant::Date(0.25), Eval(Cast(TzdVariant::Date(Day(2024, 1, 5) + 0.25), zdtDateTime, zdtTime)));
  EXPECT_NE("no exception", CastError(TzdVariant::Integer(1), zdtInt32, zdtTime));
  EXPECT_NE("no exception", CastError(TzdVariant::Boolean(true), zdtBoolean, zdtDate));
  // A time-only value takes the day the statement started, not the clock's.
  TzdSqlOwned<TzdSqlContext> context(zdCreate<TzdSqlContext>(nullptr, Day(2001, 2, 3) + 0.9, nullptr));
  // The context starts late on 3 February 2001, at fraction 0.9. Only its day is used: the result
  // is that day plus 0.25, not 0.9 plus 0.25, which would run into the next day.
  EXPECT_EQ(TzdVariant::Date(Day(2001, 2, 3) + 0.25),
            Eval(Cast(TzdVariant::Date(0.25), zdtTime, zdtDateTime), context.get()));
}

TEST_F(SqlCastTest, CharacterTargets) {
  // Fixed is handed to Cast as the decimals argument. Text longer than the size is cut without an
  // error, and the memo row with size 0 is not cut at all. Doubles are written with 15 significant
  // digits, as 1/3 shows, and date and time values come out as typed literals with their keyword
  // and quotes.
  struct TCase {
    TzdVariant Value;
    TzdFieldType Source, Target;
    int32_t Size, Fixed;
    std::u16string Want;
  } cases[] = {
      {TzdVariant::UString(u"abcdef"), zdtWideString, zdtNullString, 3, 0, u"abc"},
      {TzdVariant::UString(u"ab"), zdtWideString, zdtNullString, 5, 1, u"ab   "},
      {TzdVariant::UString(u"ab"), zdtWideString, zdtNullString, 5, 0, u"ab"},
      {TzdVariant::UString(u"abcdef"), zdtWideString, zdtBlobWideMemo, 0, 0, u"abcdef"},
      {TzdVariant::Boolean(true), zdtBoolean, zdtNullString, 4, 0, u"TRUE"},
      {TzdVariant::Int64(-12), zdtInt64, zdtWideString, 10, 0, u"-12"},
      {TzdVariant::Double(1.5), zdtDouble, zdtWideString, 10, 0, u"1.5"},
      {TzdVariant::Currency(25000), zdtCurrency, zdtWideString, 10, 0, u"2.5"},
      {TzdVariant::Double(1.0 / 3), zdtDouble, zdtWideString, 40, 0, u"0.333333333333333"},
      {TzdVariant::Date(Day(2024, 1, 5) + (13 * 3600 + 7 * 60 + 9) / 86400.0), zdtDateTime, zdtNullString, 40, 0,
       u"TIMESTAMP'2024-01-05 13:07:09'"},
      {TzdVariant::Date(Day(2024, 1, 5)), zdtDate, zdtNullString, 40, 0, u"DATE'2024-01-05'"},
      {TzdVariant::Date(0.5), zdtTime, zdtNullString, 40, 0, u"TIME'12:00:00'"},
  };
  for (auto& c : cases)
    EXPECT_EQ(TzdVariant::UString(c.Want), Eval(Cast(c.Value, c.Source, c.Target, c.Size, c.Fixed)))
        << zdUtf16ToUtf8(c.Want);
  // Only text is cut to size; converted values must fit whole. 12345 needs 5 characters and has 3,
  // 1.5 needs 3 and has 2, FALSE needs 5 and has 4, while TRUE fits into 4 in the table above.
  const std::string truncation = "Error in statement: Invalid cast string data truncation";
  EXPECT_EQ(truncation, CastError(TzdVariant::Integer(12345), zdtInt32, zdtNullString, 3));
  EXPECT_EQ(truncation, CastError(TzdVariant::Double(1.5), zdtDouble, zdtNullString, 2));
  EXPECT_EQ(truncation, CastError(TzdVariant::Boolean(false), zdtBoolean, zdtNullString, 4));
}

TEST_F(SqlCastTest, BooleanAndFixedTargets) {
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(Cast(TzdVariant::UString(u"true"), zdtWideString, zdtBoolean)));
  EXPECT_EQ(TzdVariant::Boolean(false), Eval(Cast(TzdVariant::UString(u"False"), zdtWideString, zdtBoolean)));
  // 0.5 must count as true, so the value is compared with zero before any cut to an integer, which
  // would make it 0 and thus false.
  EXPECT_EQ(TzdVariant::Boolean(true), Eval(Cast(TzdVariant::Double(0.5), zdtDouble, zdtBoolean)));
  // Letter case is ignored, as "False" shows, but a leading blank is not trimmed.
  EXPECT_EQ("Error in statement: Invalid cast", CastError(TzdVariant::UString(u" true"), zdtWideString, zdtBoolean));
  EXPECT_NE("no exception", CastError(TzdVariant::Integer(1), zdtInt32, zdtInterval));
  EXPECT_NE("no exception", CastError(TzdVariant::Integer(1), zdtInt32, zdtBlob));
  EXPECT_NE("no exception", CastError(TzdVariant::Integer(1), zdtInt32, zdtGuid));
  // GUID text and binary data pass through unchanged when the operand already has a matching form,
  // whereas the integers above are refused for the same kinds of target.
  const TzdVariant guid = TzdVariant::UString(u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(guid, Eval(Cast(guid, zdtWideString, zdtGuid)));
  const TzdVariant blob = TzdVariant::ByteArray({1, 2});
  EXPECT_EQ(blob, Eval(Cast(blob, zdtBlob, zdtBlobGraphic)));
}

TEST_F(SqlCastTest, StaticTypingAndMatchType) {
  int calls = 0;
  auto* node = Own(zdCreate<TzdSqlsfCast>(Statement));
  // The last argument counts how often the operand is read. Three evaluations must leave it at 1,
  // because the result over a constant operand is kept.
  node->SetExp(Lit(node, TzdVariant::Integer(7), zdtInt32, u"7", &calls));
  node->SetDataType(zdtInt16);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TzdVariant::SmallInt(7), Eval(node));
  EXPECT_EQ(1, calls);
  EXPECT_EQ(zdtInt16, node->GetType(nullptr));
  // MatchType reports a mismatch by throwing. A 16-bit integer CAST is acceptable where a double
  // is wanted, so this call has to return normally; the wide string below must throw.
  node->MatchType(nullptr, zdtDouble);
  EXPECT_NE("no exception", ErrorOf([&] { node->MatchType(nullptr, zdtWideString); }));
  EXPECT_EQ(u"CAST", node->GetTitle(false));
}

TEST_F(SqlCastTest, LikeOverCastAnswersThePlanningQuestions) {
  // CAST((T.N) AS VARCHAR(5)) LIKE 'a%'
  TzdSqlsfCast* node = nullptr;
  auto* like = Own(zdCreate<TzdSqlCPLike>(Statement));
  like->SetSimpleExp(InFactor(like, [&](TzdSqlNode* aFactor) {
    // node is captured by reference, so the test can go on asking the CAST directly while it sits
    // inside the LIKE.
    node = zdCreate<TzdSqlsfCast>(aFactor);
    // The nested braces are the list of terms, the list of factors in a term, and one factor spec.
    // Together they make a condition of a single bare column, which is what a parenthesised column
    // looks like as a value.
    node->SetExp(zdtest::Parenthesised({{{zdtest::Cmp(zdtest::Column(u"T", u"N"))}}})(node));
    node->SetDataType(zdtWideString);
    node->SetSize(5);
    return node;
  }));
  like->SetPatternExp(Lit(like, TzdVariant::UString(u"a%"), zdtWideString, u"'a%'"));
  EXPECT_FALSE(like->IsDeterministic(nullptr, false));
  EXPECT_TRUE(like->RefersTo(u"T"));
  // The column was created as T.N, so finding it as t.n shows that names are matched without
  // regard to case.
  EXPECT_TRUE(node->RefersTo2(u"t", u"n"));
  EXPECT_FALSE(node->RefersTo(u"U"));
  // The operand's parenthesis is opened, once.
  EXPECT_TRUE(like->Simplify());
  // The first factor is now the column itself. Had the parenthesis stayed, it would be a
  // TzdSqlFacCond and the cast would give null.
  EXPECT_NE(nullptr, dynamic_cast<TzdSqlFacColumn*>(node->GetExp()->GetTerm(0)->GetFactor(0)));
  EXPECT_FALSE(like->Simplify());
  // Over a constant the LIKE holds the same for every row.
  node->SetExp(Lit(node, TzdVariant::UString(u"abc"), zdtWideString, u"'abc'"));
  // The answers follow the operand set last: after the column is replaced by a literal, nothing
  // remembered from it may remain.
  EXPECT_TRUE(like->IsDeterministic(nullptr, false));
  EXPECT_FALSE(like->RefersTo(u"T"));
  EXPECT_FALSE(node->DependsOn(nullptr, nullptr));
  EXPECT_FALSE(node->RefersToContextVars(nullptr));
  // CAST(NULL AS ...) refers to nothing, has nothing to simplify and, with
  // no operand to ask, is not counted as deterministic.
  auto* castNull = Own(zdCreate<TzdSqlsfCast>(Statement));
  castNull->SetDataType(zdtInt32);
  EXPECT_FALSE(castNull->RefersTo(u"T"));
  EXPECT_FALSE(castNull->RefersTo2(u"T", u"N"));
  EXPECT_FALSE(castNull->Simplify());
  EXPECT_FALSE(castNull->IsDeterministic(nullptr, false));
}

TEST_F(SqlCastTest, Streams) {
  TzdSqlsfCast* node = Cast(TzdVariant::Integer(7), zdtInt32, zdtNullString, 20, 1);
  node->SetCharacterSetStr(u"WIN1252");
  node->SetCollationNameStr(u"ENU");
  auto* flags = zdCreate<TzdSqlCompareFlags>(node);
  flags->SetIgnoreWidth(true);
  node->SetCompareFlags(flags);
  TzdSqlNodePtr back = RoundTrip(node);
  EXPECT_TRUE(node->Equals(back.get()));
  auto* cast = static_cast<TzdSqlsfCast*>(back.get());
  EXPECT_EQ(u"WIN1252", cast->GetCharacterSetStr());
  // An assertion that ends the test is needed here, since the next line dereferences the flags.
  ASSERT_NE(nullptr, cast->GetCompareFlags());
  EXPECT_TRUE(cast->GetCompareFlags()->GetIgnoreWidth());
  TzdSqlNodePtr copy = node->Clone(Statement);
  EXPECT_TRUE(node->Equals(copy.get()));
  // Raising the size of the copy from 20 to 21 must break equality. This shows that Equals looks
  // at the size and that the clone does not share it with its source.
  static_cast<TzdSqlsfCast*>(copy.get())->SetSize(21);
  EXPECT_FALSE(node->Equals(copy.get()));

  // The older form: no tag, the data type first, nothing after the size.
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  // The values are written by hand because the order matters: the data type comes first, and the
  // absent node in third place stands for a CAST without an operand.
  writer.WriteInt(zdtInt32);
  writer.WriteInt(0);
  writer.WriteNodeOpt(nullptr);
  writer.WriteInt(0);
  // Writer and reader share one stream position, so it has to go back to the start before loading.
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  auto* old = Own(zdCreate<TzdSqlsfCast>(Statement));
  old->LoadFromStream(reader);
  EXPECT_EQ(zdtInt32, old->GetDataType());
  EXPECT_EQ(nullptr, old->GetExp());
  // The loader must consume these four values exactly. Stopping early or reading on would put
  // whatever follows in a longer stream out of step.
  EXPECT_EQ(stream.GetSize(), stream.GetPosition());
}

}  // namespace
