/*
 * Checks how date, time and timestamp texts are recognised, optionally in single quotes, and how
 * they become day numbers. The result counts days from 1899-12-30, with the time of day as a
 * fraction. The literal converters are given well-formed text here, while the variant converters
 * test the format first and raise an error that quotes the text.
 */
#include "engine/dictionary/zdsdDateTimeLiterals.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/zdllRuntime.h"

namespace {

TEST(zdDateTimeLiterals, RecognisesTheFixedForms) {
  // A text goes through all three recognisers, so a case also shows that the other forms do not
  // claim it.
  struct TCase {
    const char16_t* Text;
    bool Date, Time, Timestamp;
  };
  const TCase cases[] = {
      {u"2024-02-29", true, false, false},
      {u"'2024-02-29'", true, false, false},
      {u"2023-02-29", false, false, false},  // not a leap year
      {u"1900-02-29", false, false, false},
      {u"2000-02-29", true, false, false},
      {u"2024-2-29", false, false, false},   // length 9
      {u"2024/02/29", false, false, false},
      {u"2024-1x-05", false, false, false},  // the fields are digits
      {u"0000-01-01", false, false, false},
      {u"9999-12-31", true, false, false},
      {u"2024-13-01", false, false, false},
      {u"2024-04-31", false, false, false},
      {u"'2024-02-29", false, false, false},  // one quote is not a pair
      {u"23:59:59", false, true, false},
      {u"23:59:59.999", false, true, false},
      {u"'00:00:00.000'", false, true, false},
      {u"24:00:00", false, false, false},
      {u"12:60:00", false, false, false},
      {u"12:00:60", false, false, false},
      {u"12:34:56x123", false, true, false},  // no ".": the last four are not read
      {u"12:34:56.1x3", false, false, false},
      {u"12:34:56.12", false, false, false},
      {u"2024-01-31 08:00:00", false, false, true},
      {u"'2024-01-31 08:00:00.250'", false, false, true},
      {u"2024-01-31T08:00:00", false, false, false},
      {u"2024-02-30 08:00:00", false, false, false},
      {u"2024-01-31 24:00:00", false, false, false},
      {u"", false, false, false},
      {u"''", false, false, false},
  };
  for (const TCase& c : cases) {
    // The failure text is built by narrowing each char16_t to a char, which suits these cases
    // because they are plain ASCII.
    EXPECT_EQ(zdIsDateLiteral(c.Text), c.Date) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(zdIsTimeLiteral(c.Text), c.Time) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
    EXPECT_EQ(zdIsTimestampLiteral(c.Text), c.Timestamp)
        << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text));
  }
}

TEST(zdDateTimeLiterals, ParseDigitsSkipsOtherCharacters) {
  // The arguments are a start position, counted from 1, and a number of characters, so 1 and 4
  // cover "2024".
  EXPECT_EQ(zdParseDigits(u"2024-02-29", 1, 4), 2024);
  EXPECT_EQ(zdParseDigits(u"1x2", 1, 3), 12);
  EXPECT_EQ(zdParseDigits(u"12", 2, 5), 2);  // positions past the end are skipped
  EXPECT_EQ(zdParseDigits(u"2147483647", 1, 10), 2147483647);
  // One above the largest 32-bit value stays at that value instead of wrapping to a negative
  // number.
  EXPECT_EQ(zdParseDigits(u"2147483648", 1, 10), 2147483647) << "no overflow";
  EXPECT_EQ(zdParseDigits(u"99999999999999999999", 1, 20), 2147483647);
  // Two characters from position 0 are positions 0 and 1. Nothing stands at 0, so only the "1" is
  // read.
  EXPECT_EQ(zdParseDigits(u"12", 0, 2), 1);
}

TEST(zdDateTimeLiterals, ConvertsToDateTimeValues) {
  EXPECT_EQ(zdDateLiteralToDateTime(u"1899-12-30"), 0.0);
  // 1900-01-01 lies two days after the zero day, and the quotes do not change the result.
  EXPECT_EQ(zdDateLiteralToDateTime(u"'1900-01-01'"), 2.0);
  EXPECT_EQ(zdDateLiteralToDateTime(u"2024-01-31"), 45322.0);
  EXPECT_EQ(zdDateLiteralToDateTime(u"0001-01-01"), -693593.0);
  EXPECT_EQ(zdDateLiteralToDateTime(u"9999-12-31"), 2958465.0);
  EXPECT_DOUBLE_EQ(zdTimeLiteralToDateTime(u"12:00:00"), 0.5);
  EXPECT_DOUBLE_EQ(zdTimeLiteralToDateTime(u"00:00:01.500"), 1.5 / 86400);
  // The unread ending adds nothing: 43200 + 2040 + 56 = 45296 seconds, divided by the 86400 of a
  // day.
  EXPECT_DOUBLE_EQ(zdTimeLiteralToDateTime(u"12:34:56x123"), (12 * 3600 + 34 * 60 + 56) / 86400.0);
  EXPECT_DOUBLE_EQ(zdTimestampLiteralToDateTime(u"2024-01-31 08:00:00"), 45322.0 + 1.0 / 3);
  // Before 1899-12-30 the time still counts forward within its day.
  EXPECT_DOUBLE_EQ(zdTimestampLiteralToDateTime(u"1899-12-29 06:00:00"), -1.25);
  // Day 0 is not negative, so the quarter day is added. For the day before, -1, it is subtracted
  // and gives -1.25, where plain addition would give -0.75.
  EXPECT_DOUBLE_EQ(zdTimestampLiteralToDateTime(u"1899-12-30 06:00:00"), 0.25);
}

TEST(zdDateTimeLiterals, VariantsAreCheckedFirst) {
  // The three string kinds of variant are accepted alike, with or without quotes. 2024-02-29 is 29
  // days after 45322, hence 45351.
  EXPECT_EQ(zdDateVariantToDateTime(TzdVariant::UString(u"2024-02-29")), 45351.0);
  EXPECT_EQ(zdDateVariantToDateTime(TzdVariant::AnsiString("'2024-02-29'")), 45351.0);
  EXPECT_DOUBLE_EQ(zdTimeVariantToDateTime(TzdVariant::OleStr(u"18:00:00")), 0.75);
  EXPECT_DOUBLE_EQ(zdTimestampVariantToDateTime(TzdVariant::UString(u"2024-02-29 18:00:00")), 45351.75);
  struct TCase {
    double (*Convert)(const TzdVariant&);
    TzdVariant Value;
    std::u16string Message;
  };
  // The message ends with the text of the variant. Null has no text, so its message stops after
  // the blank.
  const TCase cases[] = {
      {zdDateVariantToDateTime, TzdVariant::UString(u"2023-02-29"), u"Invalid date format 2023-02-29"},
      {zdTimeVariantToDateTime, TzdVariant::UString(u"24:00:00"), u"Invalid time format 24:00:00"},
      {zdTimestampVariantToDateTime, TzdVariant::UString(u"2024-01-31"), u"Invalid date/time format 2024-01-31"},
      {zdDateVariantToDateTime, TzdVariant::Null(), u"Invalid date format "},
  };
  for (const TCase& c : cases) {
    try {
      c.Convert(c.Value);
      // Reached when the conversion returns instead of throwing. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE();
    } catch (const EzdRuntimeError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

}  // namespace
