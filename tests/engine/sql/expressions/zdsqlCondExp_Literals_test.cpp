// Literal nodes: types, lazy conversion and its errors, Unicode escapes,
// BLOB texts, date-time kinds, GUIDs, interval arithmetic, text forms and
// the node stream.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// Expected texts here are narrow strings, so UTF-16 results pass through this before a comparison
// or a trace.
std::string U8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// The message of what aBody raises ("" when nothing).
template <class F>
std::string Raised(F&& aBody) {
  // The library's exceptions give their text in UTF-16 through GetErrorString, so they have a
  // handler of their own. An exception of neither kind leaves this function and fails the test. An
  // exception with an empty message gives the same result as no exception at all.
  try {
    aBody();
  } catch (const EzdBaseException& e) {
    return U8(e.GetErrorString());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Builds an expected date-time by adding the time of day in whole milliseconds before turning the
// sum into a double. Date(2000, 1, 1, 0, 0, 1, 5) adds 1 * 1000 + 5 = 1005 ms to midnight. The
// time parts have no range check, while an impossible calendar day fails the calling test through
// EXPECT_TRUE but does not stop it.
double Date(int32_t y, int32_t m, int32_t d, int32_t h = 0, int32_t n = 0, int32_t s = 0, int32_t ms = 0) {
  double day = 0;
  EXPECT_TRUE(zdSqlTryEncodeDate(y, m, d, day));
  return zdSqlMsToDateTime(zdSqlDateTimeToMs(day) + ((h * 60 + n) * 60 + s) * int64_t(1000) + ms);
}

// Adds the milliseconds to the printed date so that results differing by less than a second still
// compare as different. The double remainder keeps the number positive before the zero date: -1 %
// 1000 is -1, which becomes 999. The number is not padded, so 5 ms prints as ".5" and 500 ms as
// ".500".
std::string DateText(double aValue) {
  const int64_t ms = zdSqlDateTimeToMs(aValue);
  return U8(zdDateTimeToText(aValue)) + "." + std::to_string(((ms % 1000) + 1000) % 1000);
}

// Builds literal nodes directly from hand-made tokens, without a parser. The helpers return plain
// pointers, while the fixture owns the nodes, tokens and texts until the test ends.
class LiteralTest : public SqlCoreFixture {
 protected:
  // A token over aText at line 1, position aPos (the text is kept).
  PTokenRecord Token(const std::u16string& aText, int32_t aPos = 7) {
    // The token gets pointers into the kept string, not into the argument, which may be a
    // temporary. A deque leaves its elements in place when it grows at the end. A vector would
    // move them, and a short string's characters move with it, leaving earlier tokens with
    // dangling pointers.
    const std::u16string& kept = Texts.emplace_back(aText);
    Tokens.AddToken(kept.data(), kept.data() + kept.size(), 1, aPos, 0);
    return Tokens.TokenPtr(Tokens.GetTokenCount() - 1);
  }
  template <class T>
  T* Make() {
    // The node goes into Nodes at once, so a test must not delete the pointer it gets back.
    auto* node = zdCreate<T>(nullptr);
    Nodes.emplace_back(node);
    return node;
  }
  template <class T>
  T* WithToken(const std::u16string& aText) {
    // For literals whose whole text is one token. String, Unicode and BLOB literals take their
    // text through other setters.
    T* node = Make<T>();
    node->SetValueToken(Token(aText));
    return node;
  }
  TzdSQLStringLiteral* String(std::initializer_list<std::u16string> aParts, bool aNational = false) {
    auto* node = Make<TzdSQLStringLiteral>();
    // Each part becomes a token of its own, as adjacent quoted strings in a statement would. All
    // of them get the default position 7, which the expected error texts repeat.
    for (const std::u16string& part : aParts) node->AddValue(Token(part));
    node->SetIsUnicode(aNational);
    return node;
  }
  TzdSqlIntervalLiteral* Interval(const std::u16string& aText, TzdSqlIntervalDef aStart, TzdSqlIntervalDef aEnd,
                                  bool aNegated = false) {
    // An interval with a single field passes iUnspec as aEnd.
    auto* node = WithToken<TzdSqlIntervalLiteral>(aText);
    node->SetStartDef(aStart);
    node->SetEndDef(aEnd);
    node->SetNegated(aNegated);
    return node;
  }
  // aNode written and read back into a new node of its class.
  TzdSqlLiteral* RoundTrip(TzdSqlLiteral* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    aNode->SaveToStream(writer);
    TzdStaticMemoryStream in(stream.GetMemory(), stream.GetSize());
    TzdSqlPSMReader reader(in);
    // The class information of the source node creates the copy, so the copy has the same class
    // although the parameter is the common base. The copy enters Nodes before it is loaded, so it
    // is still released if loading throws.
    auto* copy = static_cast<TzdSqlLiteral*>(
        static_cast<const TzdSqlNodeClassInfo&>(aNode->GetClassInfo()).Create(nullptr));
    Nodes.emplace_back(copy);
    copy->LoadFromStream(reader);
    // Reading must end exactly where writing ended. A field that is saved but not loaded, or the
    // reverse, shows up here even when the two nodes compare equal.
    EXPECT_EQ(in.GetPosition(), stream.GetSize());
    return copy;
  }

  // Members are destroyed in reverse order: nodes first, then the tokens they were given, then the
  // characters those tokens point to. Keep this order of declaration.
  std::deque<std::u16string> Texts;
  TTokenList Tokens;
  std::vector<TzdSqlNodePtr> Nodes;
};

TEST_F(LiteralTest, IntegerTypesAndTheBooleanRule) {
  struct TCase {
    int64_t Value;
    TzdFieldType Type;
  };
  // The 32-bit range is symmetric here: -2147483648 would fit a 32-bit integer but is expected as
  // zdtInt64, just like 2147483648 on the positive side.
  for (const TCase& c : {TCase{2147483647, zdtInt32}, TCase{2147483648, zdtInt64}, TCase{-2147483647, zdtInt32},
                         TCase{-2147483648LL, zdtInt64}}) {
    auto* literal = Make<TzdSqlIntegerLiteral>();
    literal->SetValue(c.Value);
    EXPECT_EQ(literal->GetType(nullptr), c.Type) << c.Value;
    EXPECT_EQ(literal->GetValue(nullptr).AsInt64(), c.Value);
  }
  auto* one = Make<TzdSqlIntegerLiteral>();
  one->SetValue(1);
  EXPECT_EQ(U8(one->ToString()), " 1");
  // MatchType reports a refusal by raising, so a plain call that returns is the check.
  for (TzdFieldType type : {zdtNullString, zdtInt8, zdtCurrency, zdtFmtBCD, zdtWideString}) one->MatchType(nullptr, type);
  EXPECT_EQ(Raised([&] { one->MatchType(nullptr, zdtBoolean); }),
            "Error in statement: Type mismatch(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT option "
            "for query if needed.) [ 1]");
  EXPECT_NE(Raised([&] { one->MatchType(nullptr, zdtDate); }), "");
}

class LiteralOptionTest : public TableProxyFixture {};

TEST_F(LiteralOptionTest, IntegerMeetsBooleanOnlyWithNonStrictAssignment) {
  // This fixture keeps no list of nodes, so the test owns its literal itself.
  TzdSqlOwned<TzdSqlIntegerLiteral> one(zdCreate<TzdSqlIntegerLiteral>(nullptr));
  one->SetValue(1);
  TzdSqlContext context(Proxy.get(), 0, nullptr);
  EXPECT_THROW(one->MatchType(&context, zdtBoolean), EzdInternalSQLException);
  // The option is set after the context was built, and the same context must then accept the
  // match. The setting therefore has to be looked up during MatchType, not copied when the context
  // is created. ASSERT stops the test here because the next check means nothing if the option was
  // refused.
  ASSERT_EQ(Database->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
  EXPECT_NO_THROW(one->MatchType(&context, zdtBoolean));
}

TEST_F(LiteralTest, FloatsAreDoublesReadWithAPoint) {
  for (const char16_t* text : {u"1.5", u"1E10", u"2.5e-3"}) {
    auto* literal = WithToken<TzdSqlFloatLiteral>(text);
    EXPECT_EQ(literal->GetType(nullptr), zdtDouble);
    EXPECT_EQ(literal->GetSize(nullptr), 4);
    EXPECT_EQ(literal->GetDecimals(nullptr), 4);
    // The text comes back as written: 1E10 is not reformatted from its numeric value.
    EXPECT_EQ(literal->ToString(), text);
  }
  EXPECT_EQ(WithToken<TzdSqlFloatLiteral>(u"1.5")->GetValue(nullptr).AsDouble(), 1.5);
  EXPECT_EQ(WithToken<TzdSqlFloatLiteral>(u"1E10")->GetValue(nullptr).AsDouble(), 1e10);
  EXPECT_THROW(WithToken<TzdSqlFloatLiteral>(u"1.5")->MatchType(nullptr, zdtDate), EzdInternalSQLException);
}

TEST_F(LiteralTest, StringsJoinPartsAndUndoubleQuotes) {
  TzdSQLStringLiteral* its = String({u"'It''s'"});
  // The token has seven characters. Dropping the outer quotes leaves five, and merging the doubled
  // quote leaves the four that GetSize reports. ToString doubles the quote again.
  EXPECT_EQ(its->GetValue(nullptr).AsText(), u"It's");
  EXPECT_EQ(its->GetSize(nullptr), 4);
  EXPECT_EQ(its->ToString(), u"'It''s'");
  EXPECT_EQ(its->GetType(nullptr), zdtNullString);
  // Four quotes in a row inside the literal are two doubled pairs, so two quotes remain.
  EXPECT_EQ(String({u"'a''''b'"})->GetValue(nullptr).AsText(), u"a''b");
  EXPECT_EQ(String({u"'ab'", u"'cd'"})->GetValue(nullptr).AsText(), u"abcd");
  // A national string keeps its N when printed, so a text parsed again
  // stays wide.
  TzdSQLStringLiteral* national = String({u"'x'"}, true);
  EXPECT_EQ(national->ToString(), u"N'x'");
  EXPECT_EQ(national->GetType(nullptr), zdtWideString);
  // Accepted for text and BLOB targets; refused elsewhere with the position.
  its->MatchType(nullptr, zdtBlobMemo);
  // Matching a BLOB target must leave the value as it was.
  EXPECT_EQ(its->GetValue(nullptr).AsText(), u"It's");
  EXPECT_EQ(Raised([&] { its->MatchType(nullptr, zdtInt32); }),
            "Error in statement: Type mismatch at line 1, pos 7 ['It''s']");
}

TEST_F(LiteralTest, UnicodeEscapes) {
  struct TCase {
    std::u16string Text;
    std::u16string Escape;  // empty: the default
    std::u16string Value;   // empty: an error
    std::string Error;
  };
  const std::string syntax = "Syntax error in Unicode escape sequence";
  // The backslashes are doubled for C++, so the first text is 'a\0041b'. The short form takes four
  // hex digits, the form with a plus sign takes six. 01F600 lies above FFFF and becomes a
  // surrogate pair: 1F600 - 10000 = F600, whose upper bits 3D give D83D and whose lower ten bits
  // 200 give DE00. Code point zero is refused, as are five digits after the plus sign.
  const TCase cases[] = {
      {u"'a\\0041b'", u"", u"aAb", ""},
      {u"'\\+01F600'", u"", u"\xD83D\xDE00", ""},
      {u"'\\\\'", u"", u"\\", ""},
      {u"'x!0041'", u"'!'", u"xA", ""},
      {u"'\\D83D\\DE00'", u"", u"\xD83D\xDE00", ""},  // a pair written as two escapes
      {u"'It''s'", u"", u"It's", ""},
      {u"'ab\\'", u"", u"", syntax},
      {u"'\\00G1'", u"", u"", syntax},
      {u"'\\+00000'", u"", u"", syntax},
      {u"'\\+000000'", u"", u"", syntax},
      {u"'\\+110000'", u"", u"", syntax},  // beyond the last code point
      {u"'\\D800'", u"", u"", syntax},     // a lone surrogate
      {u"'\\DE00x'", u"", u"", syntax},
      {u"'\\+00D800'", u"", u"", syntax},
      {u"'a'", u"'+'", u"", "Invalid Unicode escape character specified"},
      {u"'a'", u"'a'", u"", "Invalid Unicode escape character specified"},
      {u"'a'", u"'!!'", u"", "A Unicode escape sequence must be a single character"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text + u" " + c.Escape));
    auto* literal = Make<TzdSqlUnicodeLiteral>();
    literal->AddValue(Token(c.Text));
    if (!c.Escape.empty()) literal->SetEscape(Token(c.Escape));
    // An empty Value marks an error case, so this table cannot hold a literal whose correct result
    // is an empty string.
    if (c.Value.empty()) {
      EXPECT_EQ(Raised([&] { literal->GetValue(nullptr); }), c.Error);
      EXPECT_EQ(Raised([&] { literal->GetValue(nullptr); }), c.Error);  // still unconverted
    } else {
      EXPECT_EQ(literal->GetValue(nullptr).AsText(), c.Value);
    }
  }
  auto* printed = Make<TzdSqlUnicodeLiteral>();
  printed->AddValue(Token(u"'a\\0041'''"));
  // Printing uses the converted value: \0041 has become A, and the one remaining quote is doubled
  // again. The result is an ordinary national string that no longer needs its escape character.
  EXPECT_EQ(printed->ToString(), u"N'aA'''");
}

TEST_F(LiteralTest, BlobTexts) {
  // The two setters stand for the two notations, bracketed and quoted. They differ in how they
  // treat an odd number of digits.
  auto blob = [&](const std::u16string& aText, bool aBracketed = false) {
    auto* literal = Make<TzdSqlBlobLiteral>();
    if (aBracketed) {
      literal->SetValueOldFormat(Token(aText));
    } else {
      literal->AddValueNewFormat(Token(aText));
    }
    return literal;
  };
  TzdSqlBlobLiteral* quoted = blob(u"'0a1B'");
  EXPECT_EQ(quoted->GetValue(nullptr).GetBytes(), (std::vector<uint8_t>{0x0A, 0x1B}));
  EXPECT_EQ(quoted->GetSize(nullptr), 2);
  // A quoted BLOB also prints in brackets, with upper-case digits.
  EXPECT_EQ(quoted->ToString(), u"[0A1B]");
  // In brackets an odd last digit is dropped, so ABC gives the single byte AB. The same digits in
  // quotes raise an error below.
  EXPECT_EQ(blob(u"[ABC]", true)->GetValue(nullptr).GetBytes(), (std::vector<uint8_t>{0xAB}));
  EXPECT_EQ(Raised([&] { blob(u"''")->GetValue(nullptr); }), "BLOB literal can't be empty");
  EXPECT_EQ(Raised([&] { blob(u"'ABC'")->GetValue(nullptr); }), "BLOB literal does not have an even number of characters");
  EXPECT_EQ(Raised([&] { blob(u"'AG'")->GetValue(nullptr); }), "Invalid character in BLOB literal: G");
}

TEST_F(LiteralTest, DateTimeKindsAndGuids) {
  auto* date = WithToken<TzdSqlDateLiteral>(u"'2020-02-29'");
  EXPECT_EQ(date->GetValue(nullptr).GetFloat(), Date(2020, 2, 29));
  EXPECT_EQ(date->ToString(), u" DATE '2020-02-29'");
  EXPECT_EQ(Raised([&] { WithToken<TzdSqlDateLiteral>(u"'2020-02-30'")->GetValue(nullptr); }),
            "Error in statement: Syntax error in date literal at line 1, pos 7");
  EXPECT_EQ(Raised([&] { WithToken<TzdSqlTimeLiteral>(u"'25:00:00'")->GetValue(nullptr); }),
            "Error in statement: Syntax error in time literal");
  // Six hours are 6 / 24 = 0.25 of a day, which a double holds exactly, so the plain comparison is
  // sound.
  EXPECT_EQ(WithToken<TzdSqlTimeLiteral>(u"'06:00:00'")->GetValue(nullptr).GetFloat(), 0.25);
  // The type test comes first: a refused literal reports the mismatch.
  auto* stamp = WithToken<TzdSqlTimestampLiteral>(u"'2020-01-02 03:04:05'");
  EXPECT_NO_THROW(stamp->MatchType(nullptr, zdtTime));
  EXPECT_NO_THROW(stamp->MatchType(nullptr, zdtDateTime));
  // rfind with start 0 finds the text at the very beginning or not at all, so this tests the
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(Raised([&] { stamp->MatchType(nullptr, zdtDate); }).rfind("Error in statement: Type mismatch", 0), 0u);
  EXPECT_NO_THROW(date->MatchType(nullptr, zdtDate));
  EXPECT_NO_THROW(date->MatchType(nullptr, zdtDateTime));
  EXPECT_THROW(WithToken<TzdSqlDateLiteral>(u"'2020-02-30'")->MatchType(nullptr, zdtTime), EzdInternalSQLException);

  auto* guid = WithToken<TzdSqlGuidLiteral>(u"'{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}'");
  // The value is normalised to upper case and keeps its braces.
  EXPECT_EQ(guid->GetValue(nullptr).AsText(), u"{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}");
  EXPECT_EQ(guid->ToString(), u" GUID '{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}'");
  // Without braces the text is refused. The message quotes it in upper case already, so the change
  // of case comes before this check.
  EXPECT_EQ(Raised([&] { WithToken<TzdSqlGuidLiteral>(u"'0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d'")->GetValue(nullptr); }),
            "'0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D' n'est pas une valeur GUID correcte");
}

TEST_F(LiteralTest, IntervalArithmetic) {
  TzdSqlIntervalLiteral* yearMonth = Interval(u"'2-3'", iYear, iMonth);
  // 2-3 is 2 * 12 + 3 = 27 months, which leads from January 2020 to April 2022. April has no 31st,
  // so the day is cut to 30. Subtracting the same interval then gives 30 January, not 31: month
  // arithmetic cannot always be undone.
  EXPECT_EQ(DateText(yearMonth->AddIntervalTo(nullptr, Date(2020, 1, 31))), DateText(Date(2022, 4, 30)));
  EXPECT_EQ(DateText(yearMonth->SubtractIntervalFrom(nullptr, Date(2022, 4, 30))), DateText(Date(2020, 1, 30)));
  TzdSqlIntervalLiteral* dayMinute = Interval(u"'1 2:30'", iDay, iMinute);
  // From 1 January 23:00, one day leads to 2 January 23:00, and 2:30 more crosses midnight to 3
  // January 01:30.
  EXPECT_EQ(DateText(dayMinute->AddIntervalTo(nullptr, Date(2000, 1, 1, 23))), DateText(Date(2000, 1, 3, 1, 30)));
  EXPECT_EQ(dayMinute->ToString(), u" INTERVAL '1 2:30' DAY TO MINUTE");
  // The digits after the point count milliseconds as written.
  EXPECT_EQ(DateText(Interval(u"'1.5'", iSecond, iUnspec)->AddIntervalTo(nullptr, Date(2000, 1, 1))),
            DateText(Date(2000, 1, 1, 0, 0, 1, 5)));
  EXPECT_EQ(DateText(Interval(u"'1:02:03.4'", iHour, iSecond)->AddIntervalTo(nullptr, Date(2000, 1, 1))),
            DateText(Date(2000, 1, 1, 1, 2, 3, 4)));
  // A negated interval gives the same earlier date at every evaluation.
  TzdSqlIntervalLiteral* back = Interval(u"'3'", iDay, iUnspec, true);
  // Evaluated twice on the same node, because a sign applied to stored state would turn the second
  // result around.
  EXPECT_EQ(back->AddIntervalTo(nullptr, Date(2000, 1, 10)), Date(2000, 1, 7));
  EXPECT_EQ(back->AddIntervalTo(nullptr, Date(2000, 1, 10)), Date(2000, 1, 7));
  EXPECT_EQ(back->ToString(), u" INTERVAL - '3' DAY");
  // AddIntervalTo can be called on other literals too, but one that is not an interval raises.
  EXPECT_THROW(Make<TzdSqlDateLiteral>()->AddIntervalTo(nullptr, 0), EzdInternalSQLException);
}

TEST_F(LiteralTest, IntervalErrors) {
  struct TCase {
    std::u16string Text;
    TzdSqlIntervalDef Start, End;
    std::string Error;
  };
  const std::string syntax = "Error in statement: Syntax error in interval literal";
  // The details follow the common prefix exactly as the messages do, some without a space or a
  // final full stop. The range cases have valid syntax and fail in the date arithmetic: 2020 +
  // 8000 is year 10020, 3000000 days are over 8200 years, and 2147483648 is one more than a signed
  // 32-bit integer holds.
  const TCase cases[] = {
      {u"'1:30'", iSecond, iUnspec, syntax + "Use \".\" to specify milliseconds."},
      {u"'1'", iYear, iDay, syntax},
      {u"'1x'", iDay, iUnspec, "Invalid character in interval literal at line 1, pos 7:x"},
      {u"'1 2'", iDay, iMinute, syntax + ": \":\" expected."},
      {u"'12'", iDay, iHour, syntax + ": \" \" expected."},
      {u"'12'", iYear, iMonth, syntax + ": \"-\" expected"},
      {u"'99999999999999999999'", iDay, iUnspec, syntax},  // beyond 64 bits
      {u"'8000'", iYear, iUnspec, "Date out of range"},
      {u"'3000000'", iDay, iUnspec, "Date out of range"},
      {u"'2147483648'", iMonth, iUnspec, "Date out of range"},  // once a silent 32-bit wrap
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    TzdSqlIntervalLiteral* interval = Interval(c.Text, c.Start, c.End);
    EXPECT_EQ(Raised([&] { interval->AddIntervalTo(nullptr, Date(2020, 1, 1)); }), c.Error);
  }
  // The lower end of the calendar: there is no day before 1 January of year 1.
  EXPECT_EQ(Raised([&] { Interval(u"'1'", iDay, iUnspec)->SubtractIntervalFrom(nullptr, Date(1, 1, 1)); }),
            "Date out of range");
}

TEST_F(LiteralTest, NullBooleanAndText) {
  auto* null = Make<TzdSqlNullLiteral>();
  // Without a context NULL has no type. The context below allows it through AllowNull, and the
  // type is then Boolean.
  EXPECT_EQ(Raised([&] { null->GetType(nullptr); }), "Literal NULL cannot be used in this context");
  TzdSqlContext context(nullptr, 0, nullptr);
  context.AllowNull = true;
  EXPECT_EQ(null->GetType(&context), zdtBoolean);
  EXPECT_EQ(null->ToString(), u"NULL");
  auto* unknown = Make<TzdSqlBooleanLiteral>();
  unknown->SetValue(TzdVariant::Null());
  EXPECT_TRUE(unknown->GetValue(nullptr).IsNull());
  // The unknown Boolean prints with a leading space, unlike the NULL literal above.
  EXPECT_EQ(unknown->ToString(), u" NULL");
  EXPECT_THROW(unknown->MatchType(nullptr, zdtInt32), EzdInternalSQLException);
}

TEST_F(LiteralTest, StreamRoundTripAndCopies) {
  auto* truth = Make<TzdSqlBooleanLiteral>();
  truth->SetValue(TzdVariant::Boolean(true));
  auto* integer = Make<TzdSqlIntegerLiteral>();
  integer->SetValue(-5);
  auto* unicode = Make<TzdSqlUnicodeLiteral>();
  unicode->AddValue(Token(u"'a!0041'"));
  // The escape character has to survive saving and copying. Without it !0041 would stay plain text
  // and the copy would print differently.
  unicode->SetEscape(Token(u"'!'"));
  auto* oldBlob = Make<TzdSqlBlobLiteral>();
  oldBlob->SetValueOldFormat(Token(u"[0A]"));
  auto* newBlob = Make<TzdSqlBlobLiteral>();
  newBlob->AddValueNewFormat(Token(u"'0B'"));
  // The checks after the loop use positions 2 (the integer) and 3 (the float 1.5), so new literals
  // belong at the end of this list.
  const std::vector<TzdSqlLiteral*> literals = {
      Make<TzdSqlNullLiteral>(),
      truth,
      integer,
      WithToken<TzdSqlFloatLiteral>(u"1.5"),
      String({u"'It''s'", u"' x'"}, true),
      unicode,
      oldBlob,
      newBlob,
      WithToken<TzdSqlDateLiteral>(u"'2020-02-29'"),
      WithToken<TzdSqlTimeLiteral>(u"'01:02:03'"),
      WithToken<TzdSqlTimestampLiteral>(u"'2020-02-29 01:02:03'"),
      WithToken<TzdSqlGuidLiteral>(u"'{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}'"),
      Interval(u"'1 2'", iDay, iHour, true),
  };
  for (TzdSqlLiteral* literal : literals) {
    SCOPED_TRACE(U8(literal->ToString()));
    TzdSqlLiteral* copy = RoundTrip(literal);
    // Equality is tested in both directions, since each node runs its own comparison against the
    // other.
    EXPECT_TRUE(copy->Equals(literal));
    EXPECT_TRUE(literal->Equals(copy));
    EXPECT_EQ(copy->ToString(), literal->ToString());
    TzdSqlNodePtr clone = literal->Clone(nullptr);
    EXPECT_TRUE(clone->Equals(literal));
  }
  EXPECT_FALSE(literals[3]->Equals(literals[2]));
  // Assign refuses a source of another literal class instead of converting it.
  EXPECT_THROW(literals[3]->Assign(literals[2]), EzdInternalSQLException);
  auto* otherFloat = WithToken<TzdSqlFloatLiteral>(u"1.50");
  // 1.50 and 1.5 are the same number, yet the literals differ: equality follows the written text.
  EXPECT_FALSE(otherFloat->Equals(literals[3]));
}

}  // namespace
