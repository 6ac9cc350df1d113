// POSITION, SUBSTRING, TRIM, CHAR_LENGTH and OCTET_LENGTH over trees built
// by hand.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/sql/core/zdsqlBase.h"
#include "tests/engine/sql/expressions/zdsqlFuncTestSupport.h"

namespace {

using zdtest::SqlFuncFixture;

// Builds trees of the SQL string functions by hand, evaluates them and compares value, type,
// printed text, copies and stream form with fixed expectations. Position, Sub and Trim create a
// function node under the fixture's Statement, register it with Own and then hang operands made by
// Str, Int or Null below that node. Settings such as the result unit are changed between building
// and evaluating, so one builder serves several cases. Where a builder cannot express a case, such
// as a NULL source, the test assembles the node itself.
class SqlStringFuncTest : public SqlFuncFixture {
 protected:
  // The text serves as value and as source, so trees print it without quotes. The 20 is the size
  // that SubstringNullsUnitsAndTyping later expects back from GetSize.
  TzdSqlSimpleExpression* Str(TzdSqlNode* aParent, const char16_t* aText, TzdFieldType aType = zdtWideString) {
    return Lit(aParent, TzdVariant::UString(aText), aType, aText, nullptr, 20);
  }
  // The source text is a fixed n whatever the number, which is why printed trees read FROM  n FOR
  // n.
  TzdSqlSimpleExpression* Int(TzdSqlNode* aParent, int64_t aValue) {
    return Lit(aParent, TzdVariant::Int64(aValue), zdtInt32, u"n");
  }
  // Assembles expression, term and factor by hand, each created with its holder as parent, so that
  // the leaf is a real TzdSqlNullLiteral and not a literal carrying a null value.
  TzdSqlSimpleExpression* Null(TzdSqlNode* aParent) {
    auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
    TzdSqlTerm* t = e->AddTerm(zdCreate<TzdSqlTerm>(e));
    auto* f = static_cast<TzdSqlFacLit*>(t->AddFactor(zdCreate<TzdSqlFacLit>(t)));
    f->SetLiteral(zdCreate<TzdSqlNullLiteral>(f));
    return e;
  }
  // A nullptr becomes a NULL literal here, not a missing operand; both operands are set either
  // way.
  TzdSqlsfPosition* Position(const char16_t* aSought, const char16_t* aSearched) {
    auto* node = Own(zdCreate<TzdSqlsfPosition>(Statement));
    node->SetArg1(aSought != nullptr ? Str(node, aSought) : Null(node));
    node->SetArg2(aSearched != nullptr ? Str(node, aSearched) : Null(node));
    return node;
  }
  // aFor is a pointer so that a missing FOR (nullptr) stays distinct from any number, including 0
  // and -1.
  TzdSqlsfSubString* Sub(const char16_t* aText, int64_t aFrom, const int64_t* aFor) {
    auto* node = Own(zdCreate<TzdSqlsfSubString>(Statement));
    node->SetArg1(Str(node, aText));
    node->SetArg2(Int(node, aFrom));
    if (aFor != nullptr) node->SetArg3(Int(node, *aFor));
    return node;
  }
  // The first operand has three states: a NULL literal if aCharNull is set, whatever aChar holds,
  // a text, or absent. A nullptr aFrom leaves the second operand unset, the form in which the
  // first operand is the source.
  TzdSqlsfTrim* Trim(TzdSqlLTB aSide, const char16_t* aChar, const char16_t* aFrom, bool aCharNull = false) {
    auto* node = Own(zdCreate<TzdSqlsfTrim>(Statement));
    node->SetLTB(aSide);
    if (aCharNull) node->SetArg1(Null(node));
    else if (aChar != nullptr) node->SetArg1(Str(node, aChar));
    if (aFrom != nullptr) node->SetArg2(Str(node, aFrom));
    return node;
  }
  std::u16string Text(TzdSqlExprNode* aNode) {
    TzdVariant v = Eval(aNode);
    EXPECT_FALSE(v.IsNull());
    return v.AsText();
  }
};

// NULL on either side is expected to give 0, the same as no match, and an empty sought text is
// found at 1. Case and trailing blanks count: neither 'B' nor 'c ' is found in 'abc'.
TEST_F(SqlStringFuncTest, Position) {
  struct TCase {
    const char16_t* Sought;
    const char16_t* Searched;
    int32_t Want;
  } cases[] = {
      {u"", u"abc", 1},   {u"x", u"abc", 0},    {nullptr, u"abc", 0}, {u"a", nullptr, 0},
      {u"b", u"abc", 2},  {u"B", u"abc", 0},    {u"c ", u"abc", 0},   {u"\U0001F600", u"a\U0001F600b", 2},
      // Characters: a surrogate pair counts one.
      {u"b", u"a\U0001F600b", 3},
  };
  for (const TCase& c : cases) {
    TzdSqlsfPosition* node = Position(c.Sought, c.Searched);
    EXPECT_EQ(zdtInt32, node->GetType(nullptr));
    EXPECT_EQ(TzdVariant::Integer(c.Want), Eval(node)) << (c.Sought ? zdUtf16ToUtf8(c.Sought) : "NULL");
  }
  // USING OCTETS on a wide string: the match at character 3 is byte 6.
  TzdSqlsfPosition* octets = Position(u"c", u"abc");
  // The octet position is the character position times the two bytes of a wide character: 3 * 2 =
  // 6.
  octets->SetResultUnit(clruBytes);
  EXPECT_EQ(TzdVariant::Integer(6), Eval(octets));
  // The operands are again passed in as UString values; only the declared type differs from the
  // case above, and it brings the result down from 6 to 3.
  TzdSqlsfPosition* narrow = Own(zdCreate<TzdSqlsfPosition>(Statement));
  narrow->SetArg1(Str(narrow, u"c", zdtNullString));
  narrow->SetArg2(Str(narrow, u"abc", zdtNullString));
  narrow->SetResultUnit(clruBytes);
  EXPECT_EQ(TzdVariant::Integer(3), Eval(narrow));
  // The octet unit set above leaves no mark in the printed text.
  EXPECT_EQ(u" POSITION( c IN  abc)", octets->ToString());
}

// A start below 1 is raised to 1 without shortening the length, so 0 FOR 3 and -5 FOR 3 both give
// 'abc'. A start past the end or a negative length gives an empty text, not an error, and 5 FOR 10
// is cut to 'ef'.
TEST_F(SqlStringFuncTest, SubstringBounds) {
  const int64_t k3 = 3, kMinus1 = -1, k10 = 10;
  struct TCase {
    int64_t From;
    const int64_t* For;
    const char16_t* Want;
  } cases[] = {
      {2, &k3, u"bcd"}, {0, &k3, u"abc"}, {-5, &k3, u"abc"}, {7, nullptr, u""}, {2, &kMinus1, u""},
      {5, &k10, u"ef"}, {1, nullptr, u"abcdef"},
      // 32-bit start + length would wrap; in 64 bits it is simply past the end.
      {2147483647, &k10, u""}, {-2147483647 - 1, &k3, u"abc"},
  };
  for (const TCase& c : cases) {
    TzdSqlsfSubString* node = Sub(u"abcdef", c.From, c.For);
    EXPECT_EQ(std::u16string(c.Want), Text(node)) << c.From;
  }
  // A surrogate pair is one character, never cut in half.
  const int64_t k1 = 1, k2 = 2;
  // The pair fills UTF-16 units 2 and 3, so length 1 has to copy two units and length 2 three.
  EXPECT_EQ(u"\U0001F600", Text(Sub(u"a\U0001F600b", 2, &k1)));
  EXPECT_EQ(u"\U0001F600b", Text(Sub(u"a\U0001F600b", 2, &k2)));
}

// A NULL source or start makes the whole result NULL, unlike POSITION, which answers 0.
TEST_F(SqlStringFuncTest, SubstringNullsUnitsAndTyping) {
  TzdSqlsfSubString* nullSource = Own(zdCreate<TzdSqlsfSubString>(Statement));
  nullSource->SetArg1(Null(nullSource));
  nullSource->SetArg2(Int(nullSource, 1));
  EXPECT_TRUE(Eval(nullSource).IsNull());
  TzdSqlsfSubString* nullStart = Own(zdCreate<TzdSqlsfSubString>(Statement));
  nullStart->SetArg1(Str(nullStart, u"a"));
  nullStart->SetArg2(Null(nullStart));
  EXPECT_TRUE(Eval(nullStart).IsNull());
  // USING OCTETS on a wide string halves start and length: bytes 3..6 are
  // characters 1..3.
  const int64_t k6 = 6;
  TzdSqlsfSubString* octets = Sub(u"abcdef", 3, &k6);
  // In whole numbers 3 / 2 = 1 and 6 / 2 = 3, hence FROM 1 FOR 3.
  octets->SetPositionUnits(clruBytes);
  EXPECT_EQ(u"abc", Text(octets));
  EXPECT_EQ(zdtWideString, octets->GetType(nullptr));
  // The size is that of the source literal, not the length asked for.
  EXPECT_EQ(20, octets->GetSize(nullptr));
  TzdSqlsfSubString* badStart = Own(zdCreate<TzdSqlsfSubString>(Statement));
  badStart->SetArg1(Str(badStart, u"a"));
  badStart->SetArg2(Str(badStart, u"x"));
  // GetType alone raises the error, so a text as start is refused before anything is evaluated.
  EXPECT_NE(std::string::npos, ErrorOf([&] { badStart->GetType(nullptr); }).find("Type mismatch"));
  EXPECT_EQ(u" SUBSTRING( abcdef FROM  n FOR  n)", octets->ToString());
}

TEST_F(SqlStringFuncTest, Trim) {
  // With no second operand the first one is the source, so it may be longer than one character and
  // blanks are trimmed from it.
  EXPECT_EQ(u"a", Text(Trim(ltbBoth, u"  a  ", nullptr)));
  EXPECT_EQ(u"a  ", Text(Trim(ltbLeading, nullptr, u"  a  ")));
  EXPECT_EQ(u"  a", Text(Trim(ltbTrailing, nullptr, u"  a  ")));
  EXPECT_EQ(u"xxa", Text(Trim(ltbTrailing, u"x", u"xxaxx")));
  EXPECT_EQ(u"a", Text(Trim(ltbBoth, u"x", u"xxaxx")));
  // Trimming everything away leaves an empty text, not NULL; Text checks that difference.
  EXPECT_EQ(u"", Text(Trim(ltbBoth, u"x", u"xxxx")));
  TzdSqlsfTrim* fromNull = Own(zdCreate<TzdSqlsfTrim>(Statement));
  fromNull->SetArg1(Str(fromNull, u"x"));
  fromNull->SetArg2(Null(fromNull));
  EXPECT_TRUE(Eval(fromNull).IsNull());
  EXPECT_TRUE(Eval(Trim(ltbBoth, nullptr, u"a", true)).IsNull());
  // The trim character must be a single character.
  std::string error = ErrorOf([&] { Trim(ltbBoth, u"xy", u"xa")->GetType(nullptr); });
  EXPECT_NE(std::string::npos,
            error.find("Type mismatch in Trim. First parameter character must be of type CHAR or a string of length 1!"))
      << error;
  // An absent trim character prints as nothing. Two of the four blanks after FROM belong to the
  // literal itself.
  EXPECT_EQ(u" TRIM(LEADING  FROM    a  )", Trim(ltbLeading, nullptr, u"  a  ")->ToString());
}

TEST_F(SqlStringFuncTest, Lengths) {
  auto charLen = [&](const char16_t* aText, TzdFieldType aType, TzdSqlCharLenResultUnit aUnit) {
    auto* node = Own(zdCreate<TzdSqlsfCharLen>(Statement));
    node->SetArg1(aText != nullptr ? Str(node, aText, aType) : Null(node));
    node->SetResultUnit(aUnit);
    return Eval(node);
  };
  auto octetLen = [&](const char16_t* aText, TzdFieldType aType) {
    auto* node = Own(zdCreate<TzdSqlsfOctetLen>(Statement));
    node->SetArg1(Str(node, aText, aType));
    return Eval(node);
  };
  EXPECT_EQ(TzdVariant::Integer(3), charLen(u"abc", zdtWideString, clruCharCount));
  EXPECT_EQ(TzdVariant::Integer(6), charLen(u"abc", zdtWideString, clruBytes));
  EXPECT_EQ(TzdVariant::Integer(3), charLen(u"abc", zdtNullString, clruBytes));
  // CHAR_LENGTH counts UTF-16 units, so the pair is 2 here, while POSITION and SUBSTRING count it
  // as one character.
  EXPECT_EQ(TzdVariant::Integer(2), charLen(u"\U0001F600", zdtWideString, clruCharCount));
  EXPECT_TRUE(charLen(nullptr, zdtWideString, clruCharCount).IsNull());
  EXPECT_EQ(TzdVariant::Integer(3), octetLen(u"abc", zdtNullString));
  EXPECT_EQ(TzdVariant::Integer(6), octetLen(u"abc", zdtWideString));
}

TEST_F(SqlStringFuncTest, TreeQuestionsAskEveryOperand) {
  // SUBSTRING('abc' FROM 1 FOR T.N), inside a function factor.
  auto* fac = Own(zdCreate<TzdSqlFacFunc>(Statement));
  auto* sub = zdCreate<TzdSqlsfSubString>(fac);
  fac->SetScalarFunc(sub);
  sub->SetArg1(Str(sub, u"abc"));
  sub->SetArg2(Int(sub, 1));
  sub->SetArg3(Col(sub, u"T", u"N"));
  // The column is the third operand, so an answer that looked at the first two would miss it. The
  // lower-case t also shows that table names match without regard to case.
  EXPECT_TRUE(fac->RefersTo(u"t"));
  EXPECT_FALSE(fac->RefersTo(u"U"));
  EXPECT_TRUE(fac->RefersTo2(u"T", u"N"));
  EXPECT_FALSE(fac->RefersTo2(u"T", u"M"));
  EXPECT_EQ(u"SUBSTRING", fac->GetTitle(false));
  // An unbound column is deterministic for no one; literals are.
  EXPECT_FALSE(fac->IsDeterministic(nullptr, true));
  EXPECT_FALSE(fac->Simplify());
  TzdSqlsfPosition* position = Position(u"b", u"abc");
  EXPECT_TRUE(position->IsDeterministic(nullptr, false));
  EXPECT_FALSE(position->RefersTo(u"T"));
  // A factor matches through its function: SUBSTRING gives a text.
  auto* textFac = Own(zdCreate<TzdSqlFacFunc>(Statement));
  auto* text = zdCreate<TzdSqlsfSubString>(textFac);
  textFac->SetScalarFunc(text);
  text->SetArg1(Str(text, u"abc"));
  text->SetArg2(Int(text, 2));
  textFac->MatchType(nullptr, zdtWideString);
  // ErrorOf returns "no exception" when nothing is thrown, so any other text means the mismatch
  // was refused.
  EXPECT_NE("no exception", ErrorOf([&] { textFac->MatchType(nullptr, zdtInt32); }));
}

TEST_F(SqlStringFuncTest, CopiesAndStreams) {
  const int64_t k3 = 3;
  TzdSqlsfSubString* sub = Sub(u"abcdef", 2, &k3);
  sub->SetPositionUnits(clruBytes);
  TzdSqlsfTrim* leading = Trim(ltbLeading, nullptr, u"  a");
  TzdSqlsfPosition* pos = Position(u"b", u"abc");
  auto* len = Own(zdCreate<TzdSqlsfCharLen>(Statement));
  len->SetArg1(Str(len, u"abc"));
  len->SetResultUnit(clruBytes);
  auto* octets = Own(zdCreate<TzdSqlsfOctetLen>(Statement));
  octets->SetArg1(Str(octets, u"abc"));
  // The element type is spelled out because the five pointers have different types and a plain
  // braced list could not be deduced.
  for (TzdSqlNode* node : std::initializer_list<TzdSqlNode*>{sub, leading, pos, len, octets}) {
    TzdSqlNodePtr back = RoundTrip(node);
    // Equals is needed beside the text comparison, since a unit lost on the way would not show in
    // ToString.
    EXPECT_TRUE(node->Equals(back.get())) << zdUtf16ToUtf8(node->ToString());
    EXPECT_EQ(node->ToString(), back->ToString());
    TzdSqlNodePtr copy = node->Clone(Statement);
    EXPECT_TRUE(node->Equals(copy.get()));
    EXPECT_EQ(node->ToString(), copy->ToString());
  }
  // TRIM without its first operand keeps its side and reads back empty-handed.
  TzdSqlNodePtr back = RoundTrip(leading);
  auto* trim = static_cast<TzdSqlsfTrim*>(back.get());
  EXPECT_EQ(nullptr, trim->GetArg1());
  EXPECT_EQ(ltbLeading, trim->GetLTB());
  // CHAR_LENGTH's unit counts for equality.
  auto* chars = static_cast<TzdSqlsfCharLen*>(len->Clone(Statement).release());
  // The clone was released from its smart pointer for the cast, so Nodes takes it over.
  Nodes.emplace_back(chars);
  chars->SetResultUnit(clruCharCount);
  EXPECT_FALSE(len->Equals(chars));
}

TEST_F(SqlStringFuncTest, TrimVersionOneStillReads) {
  // The older form: the first operand as a required node.
  TzdSqlsfTrim* source = Trim(ltbTrailing, u"x", u"axx");
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteByte(kzdSqlNodeMarker);
  writer.WriteInt(1);
  writer.WritePString("TzdSqlsfTrim");
  // A required first operand is what sets this form apart; CopiesAndStreams shows that the current
  // one may leave it out. The writes must keep the order in which the reader consumes them.
  writer.WriteNode(source->GetArg1());
  writer.WriteNodeOpt(source->GetArg2());
  writer.WriteInt(ltbTrailing);
  // Writing leaves the position at the end, so the stream is rewound before reading.
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlNodePtr back = reader.ReadNode(Statement);
  EXPECT_TRUE(source->Equals(back.get()));
  // The side is written last, so a correct value here also shows that the fields before it were
  // read in step.
  EXPECT_EQ(ltbTrailing, static_cast<TzdSqlsfTrim*>(back.get())->GetLTB());
}

}  // namespace
