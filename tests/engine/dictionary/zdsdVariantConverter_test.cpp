/*
 * Checks how variants become raw field images and how images become variants again. Write sizes a
 * buffer from a TFormat and converts into it, Read converts an image back, and Failure turns a
 * raised engine error into text that a test can compare. Most tests combine these three, either
 * against literal bytes or as a round trip. The last test calls zdVariantToBytesFmt directly,
 * which sizes its vector itself and follows looser rules than Write. Tests that need other date or
 * number formats change a copy of the default settings.
 */
#include "engine/dictionary/zdsdVariantConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdFmtBcd.h"

namespace {

using TBytes = std::vector<uint8_t>;

// A field format and the length its image takes.
struct TFormat {
  TzdFieldType Type;
  int32_t Units = 0;
  int32_t DecPl = 0;
  uint32_t CodePage = 1252;
  // Passes copies of Units and DecPl, so this const method leaves the format as given. The length
  // covers the overhead too: a NullString of 3 takes 4 bytes with its terminator, a WideString of
  // 2 takes 6.
  int32_t Length() const {
    int32_t units = Units, decPl = DecPl, length = 0;
    bool required = false;
    zdSetupFieldType(Type, units, decPl, required, length);
    return length;
  }
};

const TzdFormatSettings& Settings() { return zdDefaultFormatSettings(); }

TBytes Write(const TFormat& aFormat, const TzdVariant& aValue, bool aTruncate = false,
             const TzdFormatSettings& aSettings = Settings()) {
  // The 0xEE filler exposes bytes the converter leaves unwritten: an expected image that ends in
  // zeros matches only if the converter cleared the tail itself.
  TBytes image(static_cast<size_t>(aFormat.Length()), 0xEE);
  zdVariantToFieldBufferFmt(aSettings, aFormat.Type, aFormat.CodePage, aTruncate, aFormat.Length(), image.data(),
                            aValue, aFormat.DecPl, aFormat.Units);
  return image;
}

// Passes the size of the image given, not aFormat.Length(), so tests can hand over images that are
// shorter or longer than the format asks for.
TzdVariant Read(const TFormat& aFormat, const TBytes& aImage) {
  TzdVariant value;
  zdFieldBufferToVariant(aFormat.Type, aFormat.CodePage, aFormat.Units, value, static_cast<int32_t>(aImage.size()),
                         aImage.data(), aFormat.DecPl);
  return value;
}

// The message of whatever aCall raises: engine exceptions by their text,
// runtime errors by their message; with the class name in front.
std::u16string Failure(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return std::u16string(e.ClassName()) + u": " + e.GetProcessedErrorString();
  } catch (const EzdRuntimeError& e) {
    return std::u16string(e.ClassName()) + u": " + e.Message();
  }
  return u"<none>";
}

TEST(VariantConverterTest, StringsKeepTheirWidthRules) {
  const TzdVariant abc = TzdVariant::UString(u"Abc   ");
  // Blanks beyond the field go; the text then fits exactly.
  EXPECT_EQ(Write({zdtNullString, 3}, abc), (TBytes{65, 98, 99, 0}));
  // The reported width is 3, not 6, because the trailing blanks are dropped before the text is
  // measured.
  EXPECT_EQ(Failure([&] { Write({zdtNullString, 2}, abc); }),
            u"Exception: Source string data is too wide (3) for the target field (2)");
  EXPECT_EQ(Write({zdtNullString, 2}, abc, true), (TBytes{65, 98, 0}));
  // Blanks that fit stay.
  EXPECT_EQ(Write({zdtNullString, 8}, abc), (TBytes{65, 98, 99, 32, 32, 32, 0, 0, 0}));
  // A fixed-width field drops them all and pads them back when read.
  const TFormat fixed{zdtShortString, 5, 5};
  // DecPl equal to Units makes this field fixed-width. The length byte counts the one character
  // kept, and the reader pads it to five.
  const TBytes x = Write(fixed, TzdVariant::UString(u"x"));
  EXPECT_EQ(x, (TBytes{1, 'x', 0, 0, 0, 0}));
  EXPECT_EQ(Read(fixed, x), TzdVariant::UString(u"x    "));
  EXPECT_EQ(Read({zdtWideString, 4, 4}, Write({zdtWideString, 4, 4}, TzdVariant::UString(u"ab  "))),
            TzdVariant::UString(u"ab  "));
  // The image holds little-endian UTF-16 units, E9 00 here, and then zeros up to its 6 bytes.
  EXPECT_EQ(Write({zdtWideString, 2}, TzdVariant::UString(u"\u00e9")), (TBytes{0xE9, 0, 0, 0, 0, 0}));
  // Wide fields count characters in the message, not bytes: 3 against 2.
  EXPECT_EQ(Failure([] { Write({zdtWideString, 2}, TzdVariant::UString(u"abc")); }),
            u"Exception: Source string data is too wide (3) for the target field (2)");
}

TEST(VariantConverterTest, TextIsEncodedInTheFieldsCodePage) {
  const TzdVariant text = TzdVariant::UString(u"\u0416\u0443\u043a");  // three Cyrillic letters
  EXPECT_EQ(Write({zdtNullString, 3, 0, 1251}, text), (TBytes{0xC6, 0xF3, 0xEA, 0}));
  EXPECT_EQ(Read({zdtNullString, 3, 0, 1251}, TBytes{0xC6, 0xF3, 0xEA, 0}), text);
  // Two bytes a letter in UTF-8: a cut keeps whole characters.
  EXPECT_EQ(Failure([&] { Write({zdtNullString, 5, 0, 65001}, text); }),
            u"Exception: Source string data is too wide (6) for the target field (5)");
  // Five bytes would end in the middle of the third letter, so only two letters (4 bytes) are
  // stored. The spare byte and the terminator are zero.
  EXPECT_EQ(Write({zdtNullString, 5, 0, 65001}, text, true), (TBytes{0xD0, 0x96, 0xD1, 0x83, 0, 0}));
  // A byte array stands for 8-bit text in the default code page.
  EXPECT_EQ(Write({zdtShortString, 4, 0, 65001}, TzdVariant::ByteArray({0xE9})), (TBytes{2, 0xC3, 0xA9, 0, 0}));
  // A code page the engine cannot convert is the system error, in context.
  EXPECT_NE(Failure([&] { Write({zdtShortString, 4, 0, 12345}, text); }).find(u"ShortStringToBuffer"),
            std::u16string::npos);
}

TEST(VariantConverterTest, CharIsExactlyOneByte) {
  const TzdVariant e = TzdVariant::UString(u"\u00e9");
  EXPECT_EQ(Write({zdtChar, 1, 0, 1252}, e), TBytes{233});
  // The same letter takes two bytes in UTF-8, so the length is judged after encoding and not by
  // the number of characters.
  EXPECT_EQ(Failure([&] { Write({zdtChar, 1, 0, 65001}, e); }),
            u"EzdBaseException: Invalid char format (length must be exactly 1)");
  EXPECT_EQ(Failure([] { Write({zdtChar, 1, 0, 1252}, TzdVariant::UString(u"")); }),
            u"EzdBaseException: Invalid char format (length must be exactly 1)");
  EXPECT_EQ(Failure([] { Write({zdtWideChar, 1}, TzdVariant::UString(u"ab")); }),
            u"EzdBaseException: Invalid char format (length must be exactly 1)");
  // Without a code page an integer is the character code.
  EXPECT_EQ(Write({zdtChar, 1, 0, 0}, TzdVariant::Integer(65)), TBytes{65});
  // 256 is one more than a byte holds; it is refused instead of wrapping to 0.
  EXPECT_THROW(Write({zdtChar, 1, 0, 0}, TzdVariant::Integer(256)), EzdBaseException);
  // Without a code page the default one reads the byte back as it was written.
  EXPECT_EQ(Read({zdtChar, 1, 0, 0}, Write({zdtChar, 1, 0, 0}, TzdVariant::UString(u"\u20ac"))),
            TzdVariant::UString(u"\u20ac"));
}

TEST(VariantConverterTest, IntegersAreCutAndRangeChecked) {
  EXPECT_EQ(Failure([] { Write({zdtByte}, TzdVariant::Integer(256)); }),
            u"Exception: Value out of range for the target column type: 256");
  EXPECT_EQ(Write({zdtByte}, TzdVariant::Double(2.9)), TBytes{2});
  // The cut goes toward zero: -1.5 becomes -1 (0xFF), where rounding down would give -2 (0xFE).
  EXPECT_EQ(Write({zdtInt8}, TzdVariant::Double(-1.5)), TBytes{0xFF});
  // Text is parsed as a number first and then cut: -300 is 0xFED4, stored low byte first.
  EXPECT_EQ(Write({zdtInt16}, TzdVariant::UString(u"-300.7")), (TBytes{0xD4, 0xFE}));
  // Currency takes its value in ten-thousandths, so this is 4294967295.9999. It fits only because
  // the fraction is cut; rounding up would leave the Word32 range.
  EXPECT_EQ(Write({zdtWord32}, TzdVariant::Currency(42949672959999)), (TBytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Write({zdtInt32}, TzdVariant::Integer(-2)), (TBytes{0xFE, 0xFF, 0xFF, 0xFF}));
  // Values without an integer form are out of range, never cast.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (TzdFieldType type : {zdtByte, zdtWord16, zdtInt32, zdtInt64}) {
    SCOPED_TRACE(type);
    // NaN compares false with both bounds, so a check that only looks for values below or above
    // the range would let it through. 1e300 is finite but beyond all four types.
    for (double bad : {nan, inf, -inf, 1e300}) {
      EXPECT_NE(Failure([&] { Write({type}, TzdVariant::Double(bad)); }).find(u"Value out of range"),
                std::u16string::npos);
    }
  }
  EXPECT_EQ(Write({zdtInt64}, TzdVariant::Double(-9.99)), (TBytes{0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // In ten-thousandths this is -9.9999, which is cut to -9 just like the Double above.
  EXPECT_EQ(Write({zdtInt64}, TzdVariant::Currency(-99999)), (TBytes{0xF7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Auto-increment and record revisions are unsigned 32-bit.
  EXPECT_EQ(Write({zdtAutoInc}, TzdVariant::Int64(4294967295)), (TBytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Failure([] { Write({zdtAutoInc}, TzdVariant::Int64(4294967296)); }),
            u"Exception: Value out of range for the target column type: 4294967296");
  EXPECT_EQ(Failure([] { Write({zdtRecRev}, TzdVariant::Integer(-1)); }),
            u"Exception: Value out of range for the target column type: -1");
  // With false as the first argument these checks give their answer as the result. 128 and -32769
  // lie one step outside their ranges.
  EXPECT_TRUE(zdCheckWord32Range(false, 4294967295));
  EXPECT_FALSE(zdCheckInt8Range(false, 128));
  EXPECT_FALSE(zdCheckInt16Range(false, -32769));
}

TEST(VariantConverterTest, ReadingGivesTheKindOfEachType) {
  // Double holds the upper half of the unsigned range, which a signed 32-bit integer cannot.
  EXPECT_EQ(Read({zdtWord32}, TBytes{0xFF, 0xFF, 0xFF, 0xFF}), TzdVariant::Double(4294967295.0));
  EXPECT_EQ(Read({zdtAutoInc}, TBytes{0xFF, 0xFF, 0xFF, 0x7F}), TzdVariant::Integer(2147483647));
  EXPECT_EQ(Read({zdtWord16}, TBytes{0x34, 0x12}), TzdVariant::Word(0x1234));
  EXPECT_EQ(Read({zdtInt8}, TBytes{0x80}), TzdVariant::ShortInt(-128));
  // A stored byte other than 1 also reads as true.
  EXPECT_EQ(Read({zdtBoolean}, TBytes{7}), TzdVariant::Boolean(true));
  // The 8 bytes are a little-endian count of ten-thousandths: 0x2710 is 10000, that is 1.0000.
  EXPECT_EQ(Read({zdtBCD, 10, 2}, TBytes{0x10, 0x27, 0, 0, 0, 0, 0, 0}), TzdVariant::Currency(10000));
  // The zero in the middle is data here, not a terminator.
  EXPECT_EQ(Read({zdtByteArray, 3}, TBytes{1, 0, 2}), TzdVariant::ByteArray({1, 0, 2}));
  EXPECT_EQ(Read({zdtDate}, TBytes{0x5A, 0x95, 0x0A, 0x00}), TzdVariant::Date(0));  // day 693594
  // A time is stored as milliseconds since midnight: 0x36EE80 is 3600000, one hour.
  EXPECT_EQ(Read({zdtTime}, TBytes{0x80, 0xEE, 0x36, 0x00}), TzdVariant::Date(3600000.0 / 86400000));  // 01:00
  EXPECT_THROW(Read({zdtInterval}, TBytes(8, 0)), EzdAssertionFailed);
}

TEST(VariantConverterTest, ReadersStayInsideTheImage) {
  // A length byte or a missing terminator never leads past the bytes given.
  EXPECT_EQ(Read({zdtShortString, 3}, TBytes{200, 'a', 'b', 'c'}), TzdVariant::UString(u"abc"));
  // Without a terminator the text runs to the end of the image, so all four bytes are read
  // although Units is 3.
  EXPECT_EQ(Read({zdtNullString, 3}, TBytes{'a', 'b', 'c', 'd'}), TzdVariant::UString(u"abcd"));
  // The fifth byte is half a UTF-16 unit and is dropped.
  EXPECT_EQ(Read({zdtBlobWideMemo}, TBytes{'a', 0, 'b', 0, 'c'}), TzdVariant::UString(u"ab"));
  EXPECT_EQ(Read({zdtBlobMemo}, TBytes{}), TzdVariant::UString(u""));
  // An empty image lacks even the length byte, and still gives an empty text.
  EXPECT_EQ(Read({zdtShortString}, TBytes{}), TzdVariant::UString(u""));
  // The first two bytes are the digit count and the decimals; the digits follow, two to a byte.
  EXPECT_EQ(Read({zdtFmtBCD, 4, 2}, TBytes{4, 2, 0x12, 0x34}).AsText(), u"12.34");
  // A stored NaN date stays a value (no cast of it to an integer).
  TBytes nanImage(8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(nanImage.data(), &nan, 8);
  // NaN is not equal to itself, so an equality check could not confirm the value.
  EXPECT_TRUE(std::isnan(Read({zdtDateTime}, nanImage).GetFloat()));
}

TEST(VariantConverterTest, DatesAndTimes) {
  EXPECT_EQ(Failure([] { Write({zdtDateTime}, TzdVariant::Integer(0)); }),
            u"Exception: 0 (zero) is not a valid timestamp");
  TzdFormatSettings iso = Settings();
  iso.ShortDateFormat = u"yyyy-MM-dd";
  iso.DateSeparator = u'-';
  // An integer zero is refused as a timestamp, but the same day given as text is accepted. It is
  // stored as 693594 days of 86400000 milliseconds.
  const TBytes epoch = Write({zdtDateTime}, TzdVariant::UString(u"1899-12-30"), false, iso);
  double ms = 0;
  std::memcpy(&ms, epoch.data(), 8);
  EXPECT_EQ(ms, 693594.0 * 86400000.0);
  // Before 1899-12-30 the day counts back and the time forward.
  const TBytes early = Write({zdtDateTime}, TzdVariant::Date(-1.25));
  std::memcpy(&ms, early.data(), 8);
  // -1.25 splits into day -1, which is 693593, and a quarter of a day added to it: 06:00.
  EXPECT_EQ(ms, 693593.0 * 86400000.0 + 6 * 3600000.0);
  EXPECT_EQ(Read({zdtDateTime}, early), TzdVariant::Date(-1.25));
  const TzdVariant when = TzdVariant::Date(45351.75);  // 2024-02-29 18:00
  EXPECT_EQ(Read({zdtDateTime}, Write({zdtDateTime}, when)), when);
  // A Date field keeps only the whole days of the value, and the Time field below only the
  // fraction.
  EXPECT_EQ(Read({zdtDate}, Write({zdtDate}, when)), TzdVariant::Date(45351));
  EXPECT_EQ(Read({zdtTime}, Write({zdtTime}, when)), TzdVariant::Date(0.75));
  EXPECT_EQ(Read({zdtDate}, Write({zdtDate}, TzdVariant::UString(u"29/02/2024"))), TzdVariant::Date(45351));
  EXPECT_NE(Failure([] { Write({zdtDate}, TzdVariant::UString(u"29/02/2023")); }).find(u"not a valid date"),
            std::u16string::npos);
  // The value must be refused before it is turned into a day number, because 1e300 has no integer
  // form.
  EXPECT_NE(Failure([] { Write({zdtDate}, TzdVariant::Double(1e300)); }).find(u"out of range"), std::u16string::npos);
}

TEST(VariantConverterTest, TextParsingFollowsTheSettings) {
  TzdFormatSettings fr = Settings();
  fr.DecimalSeparator = u',';
  fr.ShortDateFormat = u"dd.MM.yyyy";
  fr.DateSeparator = u'.';
  double v = 0;
  EXPECT_TRUE(zdTryTextToFloat(u" -1,5e2 ", fr, v));
  EXPECT_EQ(v, -150.0);
  // With a comma as the decimal separator, a point is refused and not taken as a second spelling.
  EXPECT_FALSE(zdTryTextToFloat(u"1.5", fr, v));
  // C library parsers accept "nan" as a number; this one must not.
  EXPECT_FALSE(zdTryTextToFloat(u"nan", fr, v));
  EXPECT_FALSE(zdTryTextToFloat(u"", fr, v));
  EXPECT_TRUE(zdTryTextToDateTime(u"01.03.2024 13:30", fr, v));
  EXPECT_DOUBLE_EQ(v, 45352 + 13.5 / 24);
  // Text without a date gives only the fraction of a day, and PM turns hour 1 into 13.
  EXPECT_TRUE(zdTryTextToDateTime(u"1:30:15.500 PM", fr, v));
  EXPECT_DOUBLE_EQ(v, (13 * 3600 + 30 * 60 + 15.5) / 86400);
  EXPECT_FALSE(zdTryTextToDateTime(u"24:00", fr, v));
  // The format puts the day first, so 13 is read as the month and refused.
  EXPECT_FALSE(zdTryTextToDateTime(u"01.13.2024", fr, v));
  EXPECT_FALSE(zdTryTextToDateTime(u"01.03.2024x", fr, v));
  TzdFormatSettings us = Settings();
  us.ShortDateFormat = u"M/d/yyyy";
  EXPECT_TRUE(zdTryTextToDateTime(u"2/29/2024", us, v));
  EXPECT_EQ(v, 45351);
  EXPECT_EQ(Write({zdtDouble}, TzdVariant::UString(u"2,5"), false, fr), Write({zdtDouble}, TzdVariant::Double(2.5)));
  EXPECT_EQ(Failure([] { Write({zdtSingle}, TzdVariant::UString(u"abc")); }),
            u"EzdConvertError: 'abc' is not a valid floating point value");
  // A Single ends near 3.4e38, so this Double must raise an error and not be stored as infinity.
  EXPECT_NE(Failure([] { Write({zdtSingle}, TzdVariant::Double(1e300)); }).find(u"out of range"),
            std::u16string::npos);
}

TEST(VariantConverterTest, NumbersRoundTrip) {
  // Expected is what Read returns, which differs from Value where the format rounds, changes the
  // variant's kind or normalises the text.
  struct TCase {
    TFormat Format;
    TzdVariant Value;
    TzdVariant Expected;
  };
  // Currency and BCD round where integers cut: 1.23456 becomes 1.2346, and 123.456 with 2 decimals
  // becomes 123.46. The largest Currency text has more digits than a double holds, so it must not
  // pass through one.
  const TCase cases[] = {
      {{zdtInt64}, TzdVariant::Int64(-1234567890123456789), TzdVariant::Int64(-1234567890123456789)},
      {{zdtSingle}, TzdVariant::Double(0.5), TzdVariant::Double(0.5)},
      {{zdtDouble}, TzdVariant::Currency(12345), TzdVariant::Double(1.2345)},
      {{zdtExtended}, TzdVariant::Double(-1e-300), TzdVariant::Double(-1e-300)},
      {{zdtCurrency}, TzdVariant::Double(1.23456), TzdVariant::Currency(12346)},
      {{zdtCurrency}, TzdVariant::UString(u"922337203685477.5807"), TzdVariant::Currency(INT64_MAX)},
      {{zdtBCD, 10, 2}, TzdVariant::UString(u"123.456"), TzdVariant::Currency(1234600)},
      {{zdtWideChar}, TzdVariant::UString(u"\u20ac"), TzdVariant::UString(u"\u20ac")},
      {{zdtGuid}, TzdVariant::UString(u"{01234567-89ab-CDEF-0123-456789ABCDEF}"),
       TzdVariant::UString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}")},
      {{zdtBoolean}, TzdVariant::UString(u"true"), TzdVariant::Boolean(true)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Format.Type));
    EXPECT_EQ(Read(c.Format, Write(c.Format, c.Value)), c.Expected);
  }
  // Four digits with 2 decimals leave two before the point, so 101 does not fit.
  EXPECT_EQ(Failure([] { Write({zdtBCD, 4, 2}, TzdVariant::Integer(101)); }), u"EzdBcdOverflow: BCD overflow");
  EXPECT_EQ(Read({zdtFmtBCD, 6, 3}, Write({zdtFmtBCD, 6, 3}, TzdVariant::UString(u"-123.45"))).AsText(), u"-123.45");
  EXPECT_EQ(Failure([] { Write({zdtGuid}, TzdVariant::UString(u"{0123}")); }),
            u"EzdConvertError: '{0123}' n'est pas une valeur GUID correcte");
  // The GUID's first three groups are little-endian numbers.
  const TBytes guid = Write({zdtGuid}, TzdVariant::UString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  // Nine bytes reach one past the third group: 01 shows that the rest keeps the order in which it
  // is written.
  EXPECT_EQ(TBytes(guid.begin(), guid.begin() + 9), (TBytes{0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01}));
}

TEST(VariantConverterTest, ByteArrays) {
  // The image has no length of its own, so the two padding zeros cannot be told from data
  // afterwards.
  EXPECT_EQ(Write({zdtByteArray, 4}, TzdVariant::ByteArray({1, 2})), (TBytes{1, 2, 0, 0}));
  EXPECT_EQ(Failure([] { Write({zdtByteArray, 2}, TzdVariant::ByteArray({1, 2, 3})); }),
            u"Exception: Source string data is too wide (3) for the target field (2)");
  EXPECT_EQ(Write({zdtByteArray, 2}, TzdVariant::ByteArray({1, 2, 3}), true), (TBytes{1, 2}));
  // Anything else would store zeros that look like a value.
  EXPECT_THROW(Write({zdtByteArray, 2}, TzdVariant::UString(u"ab")), EzdVariantError);
  // The expected string is built with an explicit length, because a plain literal would end at the
  // zero that must be kept.
  EXPECT_EQ(zdVarBytesToString(TzdVariant::ByteArray({0x41, 0xE9, 0})), std::u16string(u"A\u00e9\0", 3));
  EXPECT_EQ(zdVarBytesToString(TzdVariant::Integer(7)), u"7");
  EXPECT_THROW(Write({zdtBlob}, TzdVariant::ByteArray({1})), EzdAssertionFailed);
}

TEST(VariantConverterTest, FreeStandingImages) {
  const TzdFormatSettings& fs = Settings();
  TBytes bytes{9};
  // Null gives an empty vector for each type, Interval and the blobs included. Refilling the
  // vector on each pass keeps an earlier result from hiding a missed clear.
  for (int32_t t = 0; t <= kzdLastFieldType; ++t) {
    SCOPED_TRACE(t);
    bytes = {9};
    zdVariantToBytesFmt(fs, static_cast<TzdFieldType>(t), 1252, bytes, TzdVariant::Null(), 0, 0);
    EXPECT_TRUE(bytes.empty());
  }
  // Dates in text are read here as year-month-day, although the same default settings make Write
  // accept day first. Quotes around the date are allowed, as the next call shows.
  EXPECT_EQ(Failure([&] { zdVariantToBytesFmt(fs, zdtDate, 0, bytes, TzdVariant::UString(u"2024-02-30"), 0, 0); }),
            u"Exception: Invalid date format 2024-02-30");
  zdVariantToBytesFmt(fs, zdtDate, 0, bytes, TzdVariant::UString(u"'2024-02-29'"), 0, 0);
  EXPECT_EQ(bytes, (TBytes{0x81, 0x46, 0x0B, 0x00}));  // day 738945
  // Integers give their low bytes; strings are as long as their text.
  zdVariantToBytesFmt(fs, zdtByte, 0, bytes, TzdVariant::Integer(258), 0, 3);
  // 258 is 0x0102 and only its low byte stays; Write raises a range error for such a value.
  EXPECT_EQ(bytes, TBytes{2});
  zdVariantToBytesFmt(fs, zdtShortString, 1252, bytes, TzdVariant::UString(u"ab  "), 4, 4);
  // The fixed-width blanks are dropped and the image is not filled up: three bytes, where Write
  // would give five.
  EXPECT_EQ(bytes, (TBytes{2, 'a', 'b'}));
  zdVariantToBytesFmt(fs, zdtShortString, 1252, bytes, TzdVariant::UString(u""), 0, 4);
  EXPECT_EQ(bytes, TBytes{0});
  // 255 is the most a length byte can state, so one character more is an error here too.
  EXPECT_EQ(Failure([&] {
              zdVariantToBytesFmt(fs, zdtShortString, 1252, bytes, TzdVariant::UString(std::u16string(256, u'x')), 0,
                                  255);
            }),
            u"Exception: Source string data is too wide (256) for the target field (255)");
  zdVariantToBytesFmt(fs, zdtNullString, 65001, bytes, TzdVariant::UString(u"\u00e9"), 0, 1);
  // Units is 1, but the two UTF-8 bytes are accepted: the image grows with the text.
  EXPECT_EQ(bytes, (TBytes{0xC3, 0xA9, 0}));
  zdVariantToBytesFmt(fs, zdtWideString, 0, bytes, TzdVariant::UString(u"a"), 0, 1);
  EXPECT_EQ(bytes, (TBytes{'a', 0, 0, 0}));
  zdVariantToBytesFmt(fs, zdtFmtBCD, 0, bytes, TzdVariant::UString(u"1.5"), 1, 3);
  // Three digits with 1 decimal are 0, 1 and 5; the last half-byte is filler.
  EXPECT_EQ(bytes, (TBytes{3, 1, 0x01, 0x50}));
  zdVariantToBytesFmt(fs, zdtByteArray, 0, bytes, TzdVariant::UString(u"x"), 0, 4);
  // Text gives an empty image here, whereas Write raises EzdVariantError for it.
  EXPECT_TRUE(bytes.empty());
  bytes = {5};
  zdVariantToBytesFmt(fs, zdtBlob, 0, bytes, TzdVariant::ByteArray({1}), 0, 0);
  // A Blob leaves the vector as it was, so the caller still sees the 5.
  EXPECT_EQ(bytes, TBytes{5});
  EXPECT_THROW(zdVariantToBytesFmt(fs, zdtBlobGraphic, 0, bytes, TzdVariant::ByteArray({1}), 0, 0),
               EzdAssertionFailed);
  // The vector held 5 before the call, so it was cleared before the assertion was raised.
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
