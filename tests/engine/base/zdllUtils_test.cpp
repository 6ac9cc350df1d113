/*
 * Exercises the general helpers: message text, UTF conversion, comparisons, bit arrays, names,
 * versions, number and date text, system errors and descriptors. Most tests run a table of inputs
 * through one function and attach the input to a failing check. The number tests build on one
 * another: zdScanInt is checked against zdTryStrToInt, and the output of zdScanDecimal feeds the
 * conversions to the three floating-point types. Several helpers work on state outside their
 * arguments, such as errno, the pending message, the thread's version or a global hook, so the
 * order of steps within those tests matters.
 */
#include "engine/base/zdllUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

TEST(zdTrimMessageText, DropsTrailingBlankLines) {
  // Blanks at the end of the last kept line go as well as the blank lines, and a single line ends
  // without a line break.
  EXPECT_EQ(zdTrimMessageText(u"one line\r\n\r\n  \r\n"), u"one line");
  EXPECT_EQ(zdTrimMessageText(u"one line   "), u"one line");
  EXPECT_EQ(zdTrimMessageText(u""), u"");
  EXPECT_EQ(zdTrimMessageText(u"\r\n \r\n"), u"");
}

TEST(zdTrimMessageText, SeveralLinesEndWithTwoLineBreaks) {
  // The lone "\n" becomes "\r\n", and a text of several lines ends with exactly two breaks,
  // however many it came with.
  EXPECT_EQ(zdTrimMessageText(u"first\nsecond\r\n\r\n"), u"first\r\nsecond\r\n\r\n");
  // Inner blank lines and the blanks of kept lines stay.
  EXPECT_EQ(zdTrimMessageText(u"a \r\n\r\nb"), u"a \r\n\r\nb\r\n\r\n");
}

TEST(zdSplitAtFirstOf, SplitsAtFirstSeparator) {
  std::u16string before, after;
  zdSplitAtFirstOf(u"User=bob=x", u"=", before, after);
  EXPECT_EQ(before, u"User");
  EXPECT_EQ(after, u"bob=x");
  // The second argument is a set, not a string to find. The separator that comes first in the text
  // wins, here ";" although "," is listed before it.
  zdSplitAtFirstOf(u"a;b,c", u",;", before, after);
  EXPECT_EQ(before, u"a");
  EXPECT_EQ(after, u"b,c");
  zdSplitAtFirstOf(u"no separator", u"=", before, after);
  EXPECT_EQ(before, u"no separator");
  // The variable still held "b,c" from the call above, so this also shows that it is cleared when
  // no separator is found.
  EXPECT_EQ(after, u"");
  // Characters above 255 never match, even when listed.
  zdSplitAtFirstOf(u"a\u0100b", u"\u0100", before, after);
  EXPECT_EQ(before, u"a\u0100b");
}

TEST(zdUtf, RoundTripsAndReplacesMalformedInput) {
  // The four characters take two, three, four and one bytes in UTF-8, and the third is a surrogate
  // pair in UTF-16.
  std::u16string text = u"é€\U0001F600a";
  EXPECT_EQ(zdUtf8ToUtf16(zdUtf16ToUtf8(text)), text);
  EXPECT_EQ(zdUtf16ToUtf8(u"\u00E9"), "\xC3\xA9");
  // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, which is EF BF BD.
  EXPECT_EQ(zdUtf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  // A malformed sequence gives one replacement character as a whole, not one per byte: the three
  // bytes of the encoded surrogate below also yield a single U+FFFD.
  EXPECT_EQ(zdUtf8ToUtf16("\xC3"), u"\xFFFD");
  EXPECT_EQ(zdUtf8ToUtf16("\xC0\x80"), u"\xFFFD");  // overlong
  EXPECT_EQ(zdUtf8ToUtf16("\xED\xA0\x80"), u"\xFFFD");  // encoded surrogate
}

#include "engine/base/zdllRuntime.h"

TEST(zdAssert, NamesUnitAndLine) {
  try {
    zdAssert(1 + 1 == 3, u"zdllUtils");
    FAIL();
  } catch (const EzdAssertionFailed& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line number itself is left out, so moving the code does not break the test.
    EXPECT_EQ(e.Message().rfind(u"Assertion failure (zdllUtils, line ", 0), 0u);
  }
  EXPECT_NO_THROW(zdAssert(true, u"zdllUtils"));
}

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/base/zdllException.h"
#include "tests/engine/base/zdllTestThread.h"

namespace {

// The text of the pending message that zdCheckValidName left for aCode.
std::u16string PendingText(int32_t aCode) {
  // An exception built with the same code picks up the message left pending under it. This must
  // therefore run after the refused check, and with the code passed to that check.
  EzdBaseException e(aCode);
  return e.GetErrorString();
}

}  // namespace

TEST(zdCompare, Int64AcrossTheSignAndThe32BitBoundary) {
  struct Case {
    int64_t a, b;
    int expected;
  };
  const Case cases[] = {
      {-1, 0, -1},                                  // high halves differ in sign
      {int64_t(1) << 32, 0xFFFFFFFFLL, 1},           // 2^32 against 2^32 - 1
      {0x1'0000'0001LL, 0x1'FFFF'FFFFLL, -1},        // same high half, low halves unsigned
      {-0x1'0000'0000LL, -1, -1},                     // -2^32 against -1
      {INT64_MIN, INT64_MAX, -1},
      {0x7FFFFFFF80000000LL, 0x7FFFFFFF7FFFFFFFLL, 1},  // low half with its top bit set
      {42, 42, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zdCompareInt64(c.a, c.b), c.expected) << c.a << " " << c.b;
    // Swapping the operands must flip the sign, so each pair tests both directions.
    EXPECT_EQ(zdCompareInt64(c.b, c.a), -c.expected) << c.a << " " << c.b;
    EXPECT_EQ(zdCompareInt64Ref(c.a, c.b), c.expected);
  }
}

TEST(zdCompare, UnsignedAndSignedWidths) {
  // As a signed byte, 0x80 would be -128 and sort below 0x7F.
  EXPECT_EQ(zdCompareByte(0x80, 0x7F), 1);
  EXPECT_EQ(zdCompareShortInt(-128, 127), -1);
  EXPECT_EQ(zdCompareWord(0xFFFF, 1), 1);
  EXPECT_EQ(zdCompareSmallInt(-1, 1), -1);
  EXPECT_EQ(zdCompareCardinal(0x80000000u, 1), 1);
  EXPECT_EQ(zdCompareInteger(INT32_MIN, 1), -1);
  EXPECT_EQ(zdCompareDouble(-0.0, 0.0), 0);
  EXPECT_EQ(zdCompareSingle(1.5f, 2.5f), -1);
}

TEST(zdCompare, BuffersAndShortStrings) {
  const uint8_t a[] = {1, 0xF0, 3}, b[] = {1, 0x10, 9};
  // The second byte decides, 0xF0 against 0x10, and the larger third byte of b no longer matters.
  EXPECT_EQ(zdCompareBytes(a, b, 3), 1);  // unsigned bytes
  EXPECT_EQ(zdCompareBytes(a, b, 1), 0);
  // Null buffers are accepted when the length is 0.
  EXPECT_EQ(zdCompareBytes(nullptr, nullptr, 0), 0);
  const std::vector<uint8_t> x = {1, 2}, y = {1, 2, 0};
  // When one array is the start of the other, the shorter one sorts first.
  EXPECT_EQ(zdCompareByteArrays(x, y), -1);
  EXPECT_FALSE(zdSameByteArrays(x, y));
  EXPECT_TRUE(zdSameByteArrays(y, std::vector<uint8_t>{1, 2, 0}));

  // The first byte of a short string is its length, and the characters follow without a
  // terminator.
  const uint8_t s1[] = {4, 'a', 'b', 'c', 'd'}, s2[] = {4, 'a', 'b', 'c', 'e'}, s3[] = {2, 'A', 'B'};
  EXPECT_EQ(zdCompareShortString(s1, s2, 3), 0);  // the fourth character is past the maximum
  EXPECT_EQ(zdCompareShortString(s1, s2, 4), -1);
  EXPECT_EQ(zdCompareShortString(s3, s1, 255), -1);  // 'A' < 'a'
  EXPECT_EQ(zdCompareShortStringIC(s3, s1, 255), -1);  // equal prefix, shorter first
  // A maximum of 2 cuts both strings to two characters, so the difference in length disappears.
  EXPECT_EQ(zdCompareShortStringIC(s3, s1, 2), 0);
}

TEST(zdCompare, SystemLocaleCollation) {
  // By code units "B" (0x42) would come before "a" (0x61) and the result would be 1.
  EXPECT_EQ(zdCompareStringSystemLocale(u"a", u"B"), -1);  // collation, not code units
  EXPECT_EQ(zdCompareStringSystemLocale(u"abc", u"ABC"), -1);
  EXPECT_EQ(zdCompareTextSystemLocale(u"abc", u"ABC"), 0);
}

TEST(zdStrings, PrefixesAndSearches) {
  EXPECT_TRUE(zdStartsWith(u"ab", u"abc"));
  EXPECT_FALSE(zdStartsWith(u"abcd", u"abc"));
  EXPECT_FALSE(zdStartsWith(u"AB", u"abc"));
  const char16_t text[] = u"hello world";
  EXPECT_EQ(zdStrPosW(text, u"wor"), text + 6);
  // An empty search text is never found, unlike with strstr, which returns the start of the text.
  EXPECT_EQ(zdStrPosW(text, u""), nullptr);
  EXPECT_EQ(zdStrPosW(text, u"xyz"), nullptr);
  // The answer has the form of a comparison: 0 means contained and -1 means not contained, so it
  // must not be read as a boolean.
  EXPECT_EQ(zdCompareContains(u"hello", u"ell"), 0);
  EXPECT_EQ(zdCompareContains(u"hello", u"elk"), -1);
  EXPECT_EQ(zdStrLCompW(u"abcX", u"abcY", 3), 0);
  // The result is the difference of the first code units that differ, here -1, and not a value
  // limited to -1, 0 and 1.
  EXPECT_EQ(zdStrLCompW(u"abcX", u"abcY", 4), u'X' - u'Y');
  EXPECT_EQ(zdStrLCompW(u"ab", u"ab", 10), 0);  // stops at the terminator
  EXPECT_EQ(zdStrLICompW(u"aBc", u"AbC", 3), 0);
  // The text is lowered in place, so it cannot grow. U+0130 therefore becomes a plain "i", without
  // the combining dot that full Unicode lowering would add as a second unit.
  char16_t lower[] = u"\u00C9COLE \u0130";
  zdCharLower(lower);
  EXPECT_EQ(std::u16string(lower), u"\u00E9cole i");
  // The limit of 3 does not count the terminator, so the buffer needs a fourth unit. It is filled
  // with "x" so that a missing terminator would show.
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  zdStrToWideBuffer(u"abcdef", buffer, 3);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  zdStrToWideBuffer(u"abc", nullptr, 3);  // ignored
  char16_t swapped[] = {0x1234, 0x00FF};
  zdSwapWideBytes(swapped, 2);
  EXPECT_EQ(swapped[0], 0x3412);
  EXPECT_EQ(swapped[1], 0xFF00);
  char16_t wide[2];
  zdAnsiToWideChars("\xE9\x41", wide, 2);
  EXPECT_EQ(wide[0], 0x00E9);  // widened, no code page involved
}

TEST(zdHashELF, KnownValues) {
  // Each step multiplies by 16 and adds a byte: 97, then 97 * 16 + 98 = 1650, then 1650 * 16 + 99
  // = 26499.
  EXPECT_EQ(zdHashELF("abc", 3), 26499u);
  EXPECT_EQ(zdHashELF("", 0), 0u);
  // Long input exercises the high-nibble folding.
  const char* text = "The quick brown fox jumps over the lazy dog";
  uint32_t h = 0;
  for (const char* p = text; *p; ++p) {
    h = (h << 4) + static_cast<uint8_t>(*p);
    uint32_t g = h & 0xF0000000u;
    // Once the top four bits are in use they are folded back into bits 4 to 7 and then cleared, so
    // the hash never exceeds 28 bits.
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  EXPECT_EQ(zdHashELF(text, std::strlen(text)), h);
  EXPECT_EQ(h & 0xF0000000u, 0u);
  EXPECT_EQ(zdHashELFString(u""), 0u);
  // The string form hashes the bytes of the UTF-16 units, low byte first, so the hash of u"abc" is
  // not the 26499 of the one-byte text.
  const uint8_t utf16[] = {'a', 0, 'b', 0, 'c', 0};
  EXPECT_EQ(zdHashELFString(u"abc"), zdHashELF(utf16, sizeof utf16));
}

TEST(zdBits, SetClearFindAndOr) {
  uint32_t bits[3] = {0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF};
  // The count is rounded up to whole bytes: 70 bits take 9 bytes, so bits 70 and 71 are cleared
  // too, while the other three bytes of the last word keep their pattern.
  zdClearAllBits(bits, 70);  // 9 bytes
  EXPECT_EQ(bits[0], 0u);
  EXPECT_EQ(bits[1], 0u);
  EXPECT_EQ(bits[2], 0xDEADBE00u);  // only the first byte of the last word
  EXPECT_EQ(zdFindFirstClearBit(bits, 70), 0);
  zdSetAllBits(bits, 64);
  EXPECT_EQ(zdFindFirstClearBit(bits, 64), -1);
  bits[2] = 0;
  EXPECT_EQ(zdFindFirstClearBit(bits, 70), 64);
  // Bit 33 is bit 1 of the second word; its neighbour, bit 32, must stay set.
  zdClearBit(bits, 33);
  EXPECT_FALSE(zdIsBitSet(bits, 33));
  EXPECT_TRUE(zdIsBitSet(bits, 32));
  EXPECT_EQ(zdFindFirstClearBit(bits, 70), 33);
  zdSetBit(bits, 33);
  bits[1] = 0xFFFFFFFF;
  EXPECT_EQ(zdFindFirstClearBit(bits, 64), -1);  // bit 64 is clear but past the count
  uint32_t a[2] = {0x1, 0x0}, b[2] = {0x100, 0xFF};
  // Forty bits cover the four bytes of the first word and the lowest byte of the second.
  zdOrBits(a, b, 40);  // five bytes
  EXPECT_EQ(a[0], 0x101u);
  EXPECT_EQ(a[1], 0xFFu);
}

TEST(zdCheckValidName, AcceptsAndRejectsWithReasons) {
  // The function returns 0 for a valid name and otherwise the code it was given. The first flag
  // permits an empty name and the second a leading "$"; a "$" further on is accepted without it.
  EXPECT_EQ(zdCheckValidName(u"a b", 10038, false, false), 0);
  EXPECT_EQ(zdCheckValidName(u"a$b", 10038, false, false), 0);
  EXPECT_EQ(zdCheckValidName(u"$sys", 10038, false, true), 0);
  EXPECT_EQ(zdCheckValidName(u"", 10038, true, false), 0);
  // 128 characters is the longest name accepted; the table below refuses 129.
  EXPECT_EQ(zdCheckValidName(std::u16string(128, u'x'), 10038, false, false), 0);

  // One refused name, with the reason that must appear in the pending message.
  struct Case {
    std::u16string name;
    bool allowReserved;
    const char16_t* reason;
  };
  const Case cases[] = {
      {u"", true, u"Empty string is not allowed."},
      {u" a", true, u"Leading/trailing spaces are not allowed."},
      {u"a ", true, u"Leading/trailing spaces are not allowed."},
      {std::u16string(129, u'x'), true, u"Maximum length of 128 characters has been exceeded."},
      {u"a*b", true, u"\"*\" is not a valid character."},
      {u"caf\u00E9", true, u"\"\u00E9\" is not a valid character."},
      {u"a\tb", true, u"\"\t\" is not a valid character."},
      {u"$sys", false, u"Reserved Identifier not allowed."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zdCheckValidName(c.name, 10022, false, c.allowReserved), 10022);
    // The text is fetched right after the refusal, before another check can leave a new message
    // under the same code.
    std::u16string text = PendingText(10022);
    EXPECT_NE(text.find(c.reason), std::u16string::npos) << zdUtf16ToUtf8(text);
  }
  // The checks run in order: a trailing blank is reported before a bad
  // character.
  EXPECT_EQ(zdCheckValidName(u"a*b ", 10068, false, true), 10068);
  EXPECT_NE(PendingText(10068).find(u"Leading/trailing"), std::u16string::npos);
}

TEST(zdMakeValidName, ReplacesBlanksAtTheEndsAndBadCharacters) {
  EXPECT_EQ(zdMakeValidName(u" a:b "), u"_a_b_");
  // Each blank at either end is replaced by its own underscore, while the inner blank is valid and
  // stays.
  EXPECT_EQ(zdMakeValidName(u"  a b  "), u"__a b__");
  EXPECT_EQ(zdMakeValidName(u"caf\u00E9"), u"caf_");
  EXPECT_EQ(zdMakeValidName(std::u16string(200, u'n')).size(), 128u);
  // Whatever the repair returns must pass the check. Here the result is "_x_y__", as the Chinese
  // character counts as a bad one.
  EXPECT_EQ(zdCheckValidName(zdMakeValidName(u" x*y\u4E00 "), 10038, false, true), 0);
}

TEST(zdIsValidTableName, RefusesPathCharacters) {
  EXPECT_TRUE(zdIsValidTableName(u"Projet_Detail"));
  EXPECT_TRUE(zdIsValidTableName(u"a b$"));
  EXPECT_FALSE(zdIsValidTableName(u""));
  // Each name has one refused character between two letters, so nothing else can be the cause.
  for (const char16_t* bad : {u"a.b", u"a/b", u"a\\b", u"a:b", u"a<b", u"a>b", u"a?b", u"a|b", u"a*b", u"a\"b"}) {
    EXPECT_FALSE(zdIsValidTableName(bad)) << zdUtf16ToUtf8(bad);
  }
}

TEST(zdThreadVersion, DefaultsToTheEngineVersionPerThread) {
  EXPECT_EQ(zdGetThreadVersion(), 41100);
  zdSetThreadVersion(30000);
  EXPECT_EQ(zdGetThreadVersion(), 30000);
  // The minimum version is the lower of the thread's and the engine's: 30000 here, but 41100 when
  // the thread is set to 50000 below.
  EXPECT_EQ(zdGetThreadMinVersion(), 30000);
  int32_t other = 0;
  // The new thread starts from the engine's version even while this one is set to 30000.
  TzdTestThread([&] { other = zdGetThreadVersion(); }).join();
  EXPECT_EQ(other, 41100);
  zdSetThreadVersion(50000);
  EXPECT_EQ(zdGetThreadMinVersion(), 41100);
  // Setting 0 removes the thread's own version, so the engine's applies again for the tests that
  // follow.
  zdSetThreadVersion(0);
  EXPECT_EQ(zdGetThreadVersion(), 41100);
}

TEST(zdConversions, NumbersGuidsAndIntegerParsing) {
  EXPECT_EQ(zdIntToStr(-42), u"-42");
  // The smallest value has no positive counterpart, so a conversion that first negated it would
  // overflow.
  EXPECT_EQ(zdInt64ToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(zdIntToStrA(7), "7");
  TzdGUID g;
  g.D1 = 0x0123ABCD;
  g.D2 = 0x4567;
  g.D3 = 0x89EF;
  // The first two bytes form the fourth group, 0001, and the other six the last group,
  // 0203A4B5C6FF.
  const uint8_t d4[8] = {0, 1, 2, 3, 0xA4, 0xB5, 0xC6, 0xFF};
  std::memcpy(g.D4, d4, 8);
  EXPECT_EQ(zdGUIDToStr(g), u"{0123ABCD-4567-89EF-0001-0203A4B5C6FF}");
  EXPECT_EQ(zdGUIDToStrA(g), "{0123ABCD-4567-89EF-0001-0203A4B5C6FF}");
  TzdGUID h = g;
  EXPECT_TRUE(zdIsEqualGUID(g, h));
  // Only the last byte changes, so the comparison has to reach the end of the structure.
  h.D4[7] = 0;
  EXPECT_FALSE(zdIsEqualGUID(g, h));

  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {{"123", 123},  {"  -5", -5},       {"+7", 7},           {"$FF", 255},
                        {"0x10", 16},  {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
                        {"2147483648", -1}, {"$FFFFFFFF", -1}, {"12a", -1},        {"", -1},
                        {"-", -1},     {"1 ", 1},          {"99999999999999999999", -1}};
  for (const Case& c : cases) EXPECT_EQ(zdAnsiStrToIntDef(c.text, -1), c.expected) << c.text;
  // With 99 as the default, the result cannot be mistaken for a parsed -1.
  EXPECT_EQ(zdAnsiStrToIntDef("x", 99), 99);

  TzdTimeStamp ts = zdMakeTimeStamp(730000, 1234);
  EXPECT_EQ(ts.Date, 730000);
  EXPECT_EQ(ts.Time, 1234);
}

TEST(zdFormatDateTime, RuntimeSpecifiers) {
  // This is a copy, so the changes below do not touch the engine's default settings.
  TzdFormatSettings s = zdDefaultFormatSettings();
  s.ShortDateFormat = u"dd/mm/yyyy";
  s.LongTimeFormat = u"hh:nn:ss";
  s.DateSeparator = u'.';
  // 2023-03-15 13:05:09.007 (a Wednesday).
  const double value = 45000 + (13 * 3600000.0 + 5 * 60000 + 9 * 1000 + 7) / 86400000.0;
  EXPECT_EQ(zdFormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", value, s), u"2023-03-15 13:05:09.007");
  // A "/" in the format stands for the date separator of the settings, which is "." here. A single
  // d or m writes no leading zero.
  EXPECT_EQ(zdFormatDateTime(u"d/m/yy", value, s), u"15.3.23");
  EXPECT_EQ(zdFormatDateTime(u"ddd dddd mmm mmmm", value, s), u"Wed Wednesday Mar March");
  EXPECT_EQ(zdFormatDateTime(u"hh:mm", value, s), u"13:05");  // m after an hour is minutes
  // The marker switches to the 12-hour clock, so 13 becomes 1, and its spelling in the format sets
  // the case of the output.
  EXPECT_EQ(zdFormatDateTime(u"h:nn am/pm", value, s), u"1:05 pm");
  EXPECT_EQ(zdFormatDateTime(u"h:nn AMPM", value, s), u"1:05 PM");
  // Quoted text, in either kind of quotes, is copied as it is; only the last d is a specifier.
  EXPECT_EQ(zdFormatDateTime(u"'yyyy' \"d\" d", value, s), u"yyyy d 15");
  // "c" joins the short date and the long time, but the time is dropped when it is exactly
  // midnight, as the next line shows.
  EXPECT_EQ(zdFormatDateTime(u"c", value, s), u"15.03.2023 13:05:09");
  EXPECT_EQ(zdDateTimeToStr(45000.0, s), u"15.03.2023");  // midnight: no time
  EXPECT_EQ(zdDateToStr(value, s), u"15.03.2023");
  EXPECT_EQ(zdTimeToStr(value, s), u"13:05:09");
  // Day 0 and a negative day (OLE: the fraction counts forward from midnight).
  EXPECT_EQ(zdFormatDateTime(u"yyyy-mm-dd ddd", 0.0, s), u"1899-12-30 Sat");
  // The day is -1, or 1899-12-29, and 0.25 of a day is 06:00. Read as a plain distance from day 0,
  // -1.25 would be 18:00 on 1899-12-28.
  EXPECT_EQ(zdFormatDateTime(u"yyyy-mm-dd hh:nn", -1.25, s), u"1899-12-29 06:00");
  EXPECT_EQ(zdFloatToStr(1.5, s), u"1.5");
  s.DecimalSeparator = u',';
  EXPECT_EQ(zdFloatToStr(-0.25, s), u"-0,25");
}

// The one integer parser at the edges of both widths and both bases: no
// value wraps, none is negated out of range.
TEST(zdTryStrToInt, EdgesOfEveryBaseAndWidth) {
  struct Case {
    const char16_t* text;
    int bits;
    bool ok;
    int64_t value;
  };
  // Decimal digits must fit the signed range, while hexadecimal digits are taken as a bit pattern
  // of the given width, so "$FFFFFFFF" is -1 in 32 bits. Negating the pattern $80000000 gives the
  // same smallest value again.
  const Case cases[] = {
      {u"9223372036854775807", 64, true, INT64_MAX},
      {u"9223372036854775808", 64, false, 0},
      {u"-9223372036854775808", 64, true, INT64_MIN},
      {u"-9223372036854775809", 64, false, 0},
      {u"18446744073709551616", 64, false, 0},
      {u"$FFFFFFFFFFFFFFFF", 64, true, -1},
      {u"0x7fffffffffffffff", 64, true, INT64_MAX},
      {u"$8000000000000000", 64, true, INT64_MIN},
      {u"-$8000000000000000", 64, true, INT64_MIN},
      {u"-0x1", 64, true, -1},
      {u"$10000000000000000", 64, false, 0},  // 65 bits: once wrapped to 0
      {u"0x0000000000000000000001", 64, true, 1},
      {u"2147483647", 32, true, INT32_MAX},
      {u"2147483648", 32, false, 0},
      {u"-2147483648", 32, true, INT32_MIN},
      {u"-2147483649", 32, false, 0},
      {u"$FFFFFFFF", 32, true, -1},
      {u"$100000000", 32, false, 0},
      {u"-$80000000", 32, true, INT32_MIN},
      {u"  +42\t", 64, true, 42},
      {u"", 64, false, 0},
      {u"-", 64, false, 0},
      {u"$", 64, false, 0},
      {u"0x", 64, false, 0},
      {u"--1", 64, false, 0},
      {u"1 2", 64, false, 0},
      {u"12a", 64, false, 0},
      {u"$1G", 64, false, 0},
      {u"\u0661", 64, false, 0},  // digits of other scripts are not digits
  };
  for (const Case& c : cases) {
    // The 77 shows that a refused text leaves the output as it was.
    int64_t value = 77;
    EXPECT_EQ(zdTryStrToInt(c.text, c.bits, value), c.ok) << zdUtf16ToUtf8(c.text) << " / " << c.bits;
    EXPECT_EQ(value, c.ok ? c.value : 77) << zdUtf16ToUtf8(c.text) << " / " << c.bits;
  }
  EXPECT_EQ(zdStrToInt64Def(u"oops", -5), -5);
}

// The integer parser read as far as it goes: the value read, whether the
// whole text is an integer, and on which side of the width's range a number
// too large for it lies.
TEST(zdScanInt, PartialValuesAndNumbersBeyondTheWidth) {
  // The loneX field says whether an "x" without a leading 0 may start a hexadecimal number: "x1F"
  // is 31 with it and reads nothing without it.
  struct Case {
    const char16_t* text;
    int bits;
    bool loneX;
    int64_t value;
    bool whole, overflow, negative;
  };
  // When digits run past the range, the value keeps what was read before: "2147483648" stops at
  // 214748364, because ten times that plus 8 exceeds the 32-bit maximum.
  const Case cases[] = {
      {u"42abc", 32, false, 42, false, false, false},
      {u" \t-17 ", 32, false, -17, true, false, true},
      {u"12 3", 64, false, 12, false, false, false},
      {u"x1F", 32, true, 31, true, false, false},
      {u"x1F", 32, false, 0, false, false, false},
      {u"-X10", 64, true, -16, true, false, true},
      {u"0x", 32, false, 0, false, false, false},
      {u"+", 32, false, 0, false, false, false},
      {u"", 64, false, 0, false, false, false},
      {u"$FFFFFFFF", 32, false, -1, true, false, false},
      {u"$FFFFFFFF", 64, false, 4294967295LL, true, false, false},
      {u"-2147483648", 32, false, INT32_MIN, true, false, true},
      {u"-9223372036854775808", 64, false, INT64_MIN, true, false, true},
      {u"-$8000000000000001", 64, false, INT64_MAX, true, false, true},  // the pattern negated
      // Beyond the width: the value stops before the digit that leaves the
      // range, the rest of the digits is read past.
      {u"2147483648", 32, false, 214748364, true, true, false},
      {u"-2147483649", 32, false, -214748364, true, true, true},
      {u"99999999999abc", 32, false, 999999999, false, true, false},
      {u"$1FFFFFFFF", 32, false, 0x1FFFFFFF, true, true, false},
      {u"-$1FFFFFFFF", 32, false, -0x1FFFFFFF, true, true, true},
      {u"9223372036854775808", 64, false, 922337203685477580LL, true, true, false},
      {u"-99999999999999999999", 64, false, -999999999999999999LL, true, true, true},
      {u"$10000000000000000", 64, false, 0x1000000000000000LL, true, true, false},
      {u"7", 16, false, 0, false, false, false},  // widths 32 and 64 only
  };
  for (const Case& c : cases) {
    const std::string label = zdUtf16ToUtf8(c.text) + " / " + std::to_string(c.bits);
    const TzdIntegerScan scan = zdScanInt(c.text, c.bits, c.loneX);
    EXPECT_EQ(scan.Value, c.value) << label;
    EXPECT_EQ(scan.Whole, c.whole) << label;
    EXPECT_EQ(scan.Overflow, c.overflow) << label;
    // The sign is compared only on overflow, where it tells whether the number lies above or below
    // the range.
    if (c.overflow) {
      EXPECT_EQ(scan.Negative, c.negative) << label;
    }
    // zdTryStrToInt has no setting for a lone "x", so those rows are left out. For the others it
    // must succeed exactly when the scan read the whole text without overflow.
    if (!c.loneX) {
      int64_t value = 0;
      EXPECT_EQ(zdTryStrToInt(c.text, c.bits, value), c.whole && !c.overflow) << label;
    }
  }
}

TEST(zdScanDecimal, KeepsTheNumberExactly) {
  // The value is 0.DIGITS times ten to the exponent. "12.50" gives the digits 125 and exponent 2,
  // since 0.125 * 100 is 12.5. Zeros at both ends are dropped, so a zero has no digits at all, but
  // it keeps its sign.
  struct Case {
    const char16_t* text;
    bool negative;
    const char* digits;
    int32_t exponent;
  };
  const Case numbers[] = {
      {u"0", false, "", 0},
      {u"-0.000", true, "", 0},
      {u"  +12.50\t", false, "125", 2},
      {u".5", false, "5", 0},
      {u"5.", false, "5", 1},
      {u"-0.00123", true, "123", -2},
      {u"000100", false, "1", 3},
      {u"1.5E3", false, "15", 4},
      {u"1e-3", false, "1", -2},
      {u"12345E-4", false, "12345", 1},
      {u"1E+0", false, "1", 1},
      {u"-9.87e-0005", true, "987", -4},
  };
  for (const Case& c : numbers) {
    TzdDecimalDigits decimal;
    ASSERT_TRUE(zdScanDecimal(c.text, decimal)) << zdUtf16ToUtf8(c.text);
    EXPECT_EQ(decimal.Negative, c.negative) << zdUtf16ToUtf8(c.text);
    EXPECT_EQ(decimal.Digits, c.digits) << zdUtf16ToUtf8(c.text);
    EXPECT_EQ(decimal.Exponent, c.exponent) << zdUtf16ToUtf8(c.text);
  }
  // The whole text must be one number with a digit in the mantissa and, after an "e", in the
  // exponent. The decimal separator is the point and does not depend on a locale.
  for (const char16_t* text : {u"", u".", u"-", u"+.", u"1e", u"1e+", u"1.5.", u"1,5", u"e5", u"1 2", u"--1",
                               u"0x10", u"$10", u"inf", u"nan", u"1e5x", u"1.5E3.0", u"\u0661"}) {
    TzdDecimalDigits decimal;
    EXPECT_FALSE(zdScanDecimal(text, decimal)) << zdUtf16ToUtf8(text);
  }
  // Exponents beyond every type stay beyond it, on their side.
  TzdDecimalDigits huge, tiny;
  ASSERT_TRUE(zdScanDecimal(u"1E99999999999999999999", huge));
  ASSERT_TRUE(zdScanDecimal(u"1E-99999999999999999999", tiny));
  // An exponent with twenty digits must not wrap round into the usual range: it stays very large
  // or very small, so the conversions can turn it into an infinity or a zero.
  EXPECT_GT(huge.Exponent, 100000);
  EXPECT_LT(tiny.Exponent, -100000);
}

namespace {
// Lets the tables below hand their texts straight to a conversion. A text that does not scan is
// reported here as a failed check.
TzdDecimalDigits Decimal(const std::u16string& aText) {
  TzdDecimalDigits decimal;
  EXPECT_TRUE(zdScanDecimal(aText, decimal)) << zdUtf16ToUtf8(aText);
  return decimal;
}
}  // namespace

// Rounded once, to the nearest value of each type, halves to even; beyond
// the largest value an infinity, below half the smallest a zero, with the
// sign.
TEST(zdDecimalToBinary, CorrectlyRoundedInEveryType) {
  const double inf = std::numeric_limits<double>::infinity();
  struct DoubleCase {
    const char16_t* text;
    double expected;
  };
  const DoubleCase doubles[] = {
      {u"0.1", 0x1.999999999999ap-4},
      {u"-1.1569800213234E-24", -0x1.661166b21ae47p-80},  // not the tie an Extended gives
      {u"9007199254740993", 0x1p53},                              // 2^53 + 1: a tie, to even
      {u"9007199254740995", 0x1.0000000000002p53},                // a tie, to even
      {u"9007199254740993.00000000000000000001", 0x1.0000000000001p53},
      {u"1.00000000000000011102230246251565404236316680908203125", 1.0},  // 1 + 2^-53
      {u"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p0},
      {u"4.9406564584124654E-324", 0x1p-1074},
      {u"2.4703282292062327E-324", 0.0},  // below half the smallest subnormal
      {u"2.4703282292062328E-324", 0x1p-1074},
      {u"2.2250738585072011E-308", 0x0.fffffffffffffp-1022},
      {u"1.7976931348623157E308", DBL_MAX},
      {u"1.7976931348623158E308", DBL_MAX},
      {u"1.7976931348623159E308", inf},
      {u"1E400", inf},
      {u"-1E99999999999999999999", -inf},
      {u"1E-99999999999999999999", 0.0},
      {u"-1e-400", -0.0},
      {u"-0", -0.0},
  };
  for (const DoubleCase& c : doubles) {
    const double value = zdDecimalToDouble(Decimal(c.text));
    EXPECT_EQ(value, c.expected) << zdUtf16ToUtf8(c.text);
    // -0.0 equals 0.0 in the comparison above, so a lost sign would be seen only here.
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << zdUtf16ToUtf8(c.text);
  }
  char text[32];
  // Seventeen significant digits are enough to tell any two doubles apart.
  std::snprintf(text, sizeof(text), "%.17g", zdDecimalToDouble(Decimal(u"-1.1569800213234E-24")));
  EXPECT_STREQ(text, "-1.1569800213234001e-24");
  // A long mantissa is read whole.
  EXPECT_EQ(zdDecimalToDouble(Decimal(u"1" + std::u16string(800, u'0') + u"e-800")), 1.0);
  EXPECT_EQ(zdDecimalToDouble(Decimal(u"0." + std::u16string(400, u'0') + u"1e400")), 0.1);

  struct SingleCase {
    const char16_t* text;
    float expected;
  };
  // A float has 24 bits of mantissa, so from 2^24 on it holds only even integers: 16777217 is a
  // tie that goes down to 2^24, and 16777219 one that goes up to 2^24 + 4.
  const SingleCase singles[] = {
      {u"0.1", 0x1.99999ap-4f},
      {u"16777217", 0x1p24f},
      {u"16777219", 0x1.000004p24f},
      {u"1.000000059604644775390625", 1.0f},  // 1 + 2^-24: a tie, to even
      // Just above the tie: rounded through a double it would tie to even.
      {u"1.000000059604644775390625000000000001", 0x1.000002p0f},
      {u"1.40129846E-45", 0x1p-149f},
      {u"7E-46", 0.0f},
      {u"7.1E-46", 0x1p-149f},
      {u"3.40282356E38", FLT_MAX},
      {u"3.4028236E38", std::numeric_limits<float>::infinity()},
      {u"-1e-50", -0.0f},
  };
  for (const SingleCase& c : singles) {
    const float value = zdDecimalToSingle(Decimal(c.text));
    EXPECT_EQ(value, c.expected) << zdUtf16ToUtf8(c.text);
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << zdUtf16ToUtf8(c.text);
  }

  struct ExtendedCase {
    const char16_t* text;
    long double expected;
  };
  // These values need the 64-bit mantissa of the x86 long double. The second ends in 0x400,
  // exactly half of the 11 bits a double drops, so rounding it again would go to even and give
  // ...ae46, where the double table expects ...ae47.
  const ExtendedCase extendeds[] = {
      {u"0.1", 0xcccccccccccccccdp-67L},
      {u"-1.1569800213234E-24", -0xb308b3590d723400p-143L},
      {u"1.0000000000000000000542101086242752217003726400434970855712890625", 1.0L},  // 1 + 2^-64
      {u"1.00000000000000000005421010862427522170037264004349708557128906250000001", 0x1.0000000000000002p0L},
      {u"3.6451995318824746025E-4951", 0x1p-16445L},
      {u"1E-5000", 0.0L},
      {u"1.18973149535723176502E4932", LDBL_MAX},
      {u"-1E5000", -std::numeric_limits<long double>::infinity()},
  };
  for (const ExtendedCase& c : extendeds) {
    const long double value = zdDecimalToExtended(Decimal(c.text));
    EXPECT_EQ(value, c.expected) << zdUtf16ToUtf8(c.text);
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << zdUtf16ToUtf8(c.text);
  }
}

TEST(zdRaiseOSError, CarriesTheNumberCapturedAtTheFailingCall) {
  // EIO differs from the ENOENT passed below, so the test shows that the argument is used and
  // errno is not.
  errno = EIO;  // whatever ran after the failing call
  try {
    zdRaiseOSError(ENOENT, u"OpenTable", 8450);
    FAIL();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 8450u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    EXPECT_NE(e.GetErrorString().find(u"No such file or directory"), std::u16string::npos);
  }
  errno = 0;
  EzdBaseException e = zdOSErrorException<EzdBaseException>(0, EACCES, u"x");
  EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EACCES));
  // Passing 0 as the engine's code selects 11047.
  EXPECT_EQ(e.GetErrorCode(), 11047u);
}

TEST(zdRaiseLastOSError, CarriesTheSystemErrorAndTheAction) {
  // Set directly before the call that reads it, as other library calls may change errno.
  errno = ENOENT;
  try {
    zdRaiseLastOSError(u"OpenTable", 8450);
    FAIL();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 8450u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    EXPECT_NE(e.GetErrorString().find(u"OpenTable"), std::u16string::npos);
  }
  errno = EACCES;
  // With true, a pending system error becomes an EzdAbort, and an errno of 0 lets the call return.
  // With false, the call throws an EzdBaseException even when errno is 0.
  EXPECT_THROW(zdRaiseLastOSErrorOrAbort(true, u"x", 0), EzdAbort);
  errno = 0;
  EXPECT_NO_THROW(zdRaiseLastOSErrorOrAbort(true, u"x", 0));
  EXPECT_THROW(zdRaiseLastOSErrorOrAbort(false, u"x", 0), EzdBaseException);
  // A true condition is simply handed back; a false one is turned into an exception.
  EXPECT_TRUE(zdCheckOS(true, u"x"));
  errno = EIO;
  EXPECT_THROW(zdCheckOS(false, u"x"), EzdBaseException);
}

TEST(zdCloseHandleAndNil, ClosesOnceAndLeavesTheInvalidValue) {
  int fd = open("/dev/null", O_RDONLY);
  // Makes sure that the test does not close one of the standard streams.
  ASSERT_GT(fd, 2);
  // The helper overwrites fd, so the number is kept for asking the system about it afterwards.
  const int closedFd = fd;
  zdCloseHandleAndNil(fd);
  EXPECT_EQ(fd, kzdInvalidHandle);
  EXPECT_EQ(fcntl(closedFd, F_GETFD), -1);  // really closed
  EXPECT_NO_THROW(zdCloseHandleAndNil(fd));  // the invalid value is ignored
  int bogus = 1000000;  // never open: close fails
  try {
    zdCloseHandleAndNil(bogus);
    FAIL();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EBADF));
  }
  // The variable is reset even when the close fails, so a second call does not try the same number
  // again.
  EXPECT_EQ(bogus, kzdInvalidHandle);
}

// Descriptor 0 is a descriptor like any other: it is closed, not skipped.
TEST(zdCloseHandleAndNil, ClosesDescriptorZero) {
  // Descriptor 0 is standard input, so a duplicate numbered 3 or higher is kept while the test
  // closes the original.
  const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);  // -1 when 0 is not open
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  ASSERT_EQ(dup2(null, 0), 0);
  close(null);
  int zero = 0;
  zdCloseHandleAndNil(zero);
  EXPECT_EQ(zero, kzdInvalidHandle);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  // Puts standard input back and releases the duplicate; nothing is restored if 0 was closed to
  // begin with.
  if (saved >= 0) {
    dup2(saved, 0);
    close(saved);
  }
}

TEST(zdGetMemoryStatus, ReportsConsistentFigures) {
  TzdMemoryStatus m = zdGetMemoryStatus();
  EXPECT_EQ(m.Length, 64u);
  EXPECT_GT(m.TotalPhys, 0u);
  // The figures differ between machines and moments, so mostly their relations are checked.
  EXPECT_LE(m.AvailPhys, m.TotalPhys);
  EXPECT_LE(m.MemoryLoad, 100u);
  EXPECT_GE(m.TotalPageFile, m.TotalPhys);
  EXPECT_LE(m.AvailVirtual, m.TotalVirtual);
}

TEST(zdUnicodeStrings, ArraysAndLists) {
  // An empty string gives an array without elements, not one that holds an empty string.
  EXPECT_TRUE(zdUnicodeStringsFromString(u"").empty());
  TzdUnicodeStrings a = zdUnicodeStringsFromString(u"x");
  zdUnicodeStringsAdd(a, u"y");
  zdUnicodeStringsAdd(a, u"z");
  // Extracting returns the element and removes it, and the later ones move up. Index 2 is
  // therefore past the end in the check that expects the exception.
  EXPECT_EQ(zdUnicodeStringsExtract(a, 1), u"y");
  EXPECT_EQ(a, (TzdUnicodeStrings{u"x", u"z"}));
  EXPECT_THROW(zdUnicodeStringsExtract(a, 2), EzdListError);
  TzdStringList list;
  zdUnicodeStringsToStrings(a, list);
  // Each line ends with a line break, the last one included.
  EXPECT_EQ(list.GetText(), u"x\r\nz\r\n");
  EXPECT_EQ(zdStringsToDynArray(list), a);
}

TEST(zdCallDatabaseDestroyHook, AnswersNotImplementedWithoutHook) {
  int db = 0;
  EXPECT_EQ(zdCallDatabaseDestroyHook(&db), kzdE_NOTIMPL);
  // The hook receives the pointer given to the call, and its result is passed back: 2 + 5 is 7.
  zdSetDatabaseDestroyHook([](void* p) { return *static_cast<int*>(p) + 5; });
  db = 2;
  EXPECT_EQ(zdCallDatabaseDestroyHook(&db), 7);
  // The hook is global, so it is removed again; otherwise a repeated run would find it at its
  // first check.
  zdSetDatabaseDestroyHook(nullptr);
}

TEST(zdFindCmdLineSwitch, FindsAnArgumentIgnoringCase) {
  EXPECT_FALSE(zdFindCmdLineSwitch(u"Disable30900LocaleFixesNotGiven"));
  for (const std::string& arg : ::testing::internal::GetArgvs()) {
    // Skips the program's path and plain arguments, as well as a dash on its own.
    if (arg.size() < 2 || arg[0] != '-') continue;
    // Only the first dash is removed, so an argument with two dashes keeps the second one in its
    // name.
    std::u16string name = zdUtf8ToUtf16(arg.substr(1));
    // Turning the name into capitals makes it differ from the real argument in case, so an exact
    // comparison would not find it.
    for (char16_t& c : name) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    EXPECT_TRUE(zdFindCmdLineSwitch(name));
    // One switch is enough. The skip below is reached only when the program was started without
    // any.
    return;
  }
  GTEST_SKIP() << "run without switches";
}
