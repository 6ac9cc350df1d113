/*
 * Checks fixed-position date and time texts and turns them into a day number with the time as its
 * fraction. The checks test the length first, then separators and digits, then ranges. The
 * converters read the same 1-based positions without testing them, so a text must pass the
 * matching check before it is converted. The variant functions do both steps in that order and
 * throw when the check fails. No state is kept between calls.
 */
#include "engine/dictionary/zdsdDateTimeLiterals.h"

#include <limits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// The result is a view into the caller's text, so it is valid only as long as that text. The size
// test keeps a lone quote from counting as both the opening and the closing one.
std::u16string_view Unquote(std::u16string_view aText) {
  if (aText.size() >= 2 && aText.front() == u'\'' && aText.back() == u'\'') return aText.substr(1, aText.size() - 2);
  return aText;
}

// True when the characters at the 1-based positions aStart .. aStart +
// aCount - 1 are all decimal digits.
bool Digits(std::u16string_view aText, size_t aStart, size_t aCount) {
  for (size_t i = aStart - 1; i < aStart - 1 + aCount; ++i) {
    // A position past the end fails the check, whereas zdParseDigits skips it.
    if (i >= aText.size() || aText[i] < u'0' || aText[i] > u'9') return false;
  }
  return true;
}

bool At(std::u16string_view aText, size_t aPosition, char16_t aChar) {
  return aPosition - 1 < aText.size() && aText[aPosition - 1] == aChar;
}

bool IsLeapYear(int32_t aYear) { return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0); }

bool ValidDate(int32_t aYear, int32_t aMonth, int32_t aDay) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month range must be tested before the month indexes kDays.
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1) return false;
  // February gets its 29th day here: 2000-02-29 passes, 1900-02-29 does not.
  const int32_t days = kDays[aMonth - 1] + (aMonth == 2 && IsLeapYear(aYear) ? 1 : 0);
  return aDay <= days;
}

// Days from 1899-12-30 in the proleptic Gregorian calendar.
double DateValue(int32_t aYear, int32_t aMonth, int32_t aDay) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the end of its year.
  const int32_t y = aYear - (aMonth <= 2 ? 1 : 0);
  const int32_t era = y / 400;  // years are positive
  const int32_t yearOfEra = y - era * 400;
  // March is month 0 and February month 11; (153 * m + 2) / 5 gives the days before month m, for
  // example 31 for April (m = 1) and 306 for January (m = 10).
  const int32_t dayOfYear = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years, or 146097 days. For 1970-01-01, era 4 and day 135080 of it give 584388 +
  // 135080 - 719468 = 0, and the result is 25569.
  const int64_t daysSince1970 = int64_t(era) * 146097 + dayOfEra - 719468;
  return static_cast<double>(daysSince1970 + 25569);
}

double TimeValue(int32_t aHour, int32_t aMinute, int32_t aSecond, int32_t aMillisecond) {
  // The sum is done in integers and reaches at most 86399999 for a checked time, so it fits 32
  // bits; only the division is in floating point. 06:00 gives 21600000 / 86400000 = 0.25.
  return (((aHour * 60 + aMinute) * 60 + aSecond) * 1000 + aMillisecond) / kMillisecondsPerDay;
}

// The date fields of a date or timestamp text (already unquoted).
bool DatePartValid(std::u16string_view aText) {
  // Digits must come before the parsing, because zdParseDigits skips other characters and would
  // read "1x" as month 1.
  return At(aText, 5, u'-') && At(aText, 8, u'-') && Digits(aText, 1, 4) && Digits(aText, 6, 2) &&
         Digits(aText, 9, 2) &&
         ValidDate(zdParseDigits(aText, 1, 4), zdParseDigits(aText, 6, 2), zdParseDigits(aText, 9, 2));
}

// The time fields from 1-based position aAt (1 for a time, 12 for a
// timestamp); the text has aShort or aShort + 4 characters.
bool TimePartValid(std::u16string_view aText, size_t aAt, size_t aShort) {
  if (!At(aText, aAt + 2, u':') || !At(aText, aAt + 5, u':')) return false;
  if (!Digits(aText, aAt, 2) || !Digits(aText, aAt + 3, 2) || !Digits(aText, aAt + 6, 2)) return false;
  if (aText.size() == aShort + 4 && At(aText, aAt + 8, u'.') && !Digits(aText, aAt + 9, 3)) return false;
  const auto at = static_cast<int32_t>(aAt);
  // Hour 24 and second 60 are refused, which keeps the fraction from TimeValue below 1.
  return zdParseDigits(aText, at, 2) < 24 && zdParseDigits(aText, at + 3, 2) < 60 &&
         zdParseDigits(aText, at + 6, 2) < 60;
}

double TimePartValue(std::u16string_view aText, size_t aAt, size_t aShort) {
  const auto at = static_cast<int32_t>(aAt);
  // The same test as in TimePartValid decides whether milliseconds count, so the digits read here
  // are those checked there.
  const int32_t ms =
      aText.size() == aShort + 4 && At(aText, aAt + 8, u'.') ? zdParseDigits(aText, at + 9, 3) : 0;
  return TimeValue(zdParseDigits(aText, at, 2), zdParseDigits(aText, at + 3, 2), zdParseDigits(aText, at + 6, 2),
                   ms);
}

std::u16string VariantText(const TzdVariant& aValue) { return aValue.AsText(); }

}  // namespace

int32_t zdParseDigits(std::u16string_view aText, int32_t aStart, int32_t aCount) {
  int32_t value = 0;
  for (int32_t i = aStart - 1; i < aStart - 1 + aCount; ++i) {
    if (i < 0 || static_cast<size_t>(i) >= aText.size()) continue;
    const char16_t c = aText[static_cast<size_t>(i)];
    if (c < u'0' || c > u'9') continue;
    // More digits than 32 bits hold answer the largest value.
    const int32_t digit = c - u'0';
    // Tested before multiplying, so the value never overflows: after 214748364 a digit 7 still
    // fits and gives 2147483647, while a digit 8 returns the limit.
    if (value > (std::numeric_limits<int32_t>::max() - digit) / 10) return std::numeric_limits<int32_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

bool zdIsDateLiteral(std::u16string_view aText) {
  const std::u16string_view text = Unquote(aText);
  // The exact length is needed because DatePartValid looks only at the first ten characters and
  // would accept trailing text.
  return text.size() == 10 && DatePartValid(text);
}

bool zdIsTimeLiteral(std::u16string_view aText) {
  const std::u16string_view text = Unquote(aText);
  return (text.size() == 8 || text.size() == 12) && TimePartValid(text, 1, 8);
}

bool zdIsTimestampLiteral(std::u16string_view aText) {
  const std::u16string_view text = Unquote(aText);
  // The date fills positions 1 to 10, the blank is at 11 and the time starts at 12; 19 is the
  // length without milliseconds.
  return (text.size() == 19 || text.size() == 23) && DatePartValid(text) && At(text, 11, u' ') &&
         TimePartValid(text, 12, 19);
}

double zdDateLiteralToDateTime(std::u16string_view aText) {
  const std::u16string_view text = Unquote(aText);
  return DateValue(zdParseDigits(text, 1, 4), zdParseDigits(text, 6, 2), zdParseDigits(text, 9, 2));
}

double zdTimeLiteralToDateTime(std::u16string_view aText) { return TimePartValue(Unquote(aText), 1, 8); }

double zdTimestampLiteralToDateTime(std::u16string_view aText) {
  const std::u16string_view text = Unquote(aText);
  // The date converter reads only the first ten characters, so the whole timestamp can be passed
  // to it.
  const double date = zdDateLiteralToDateTime(text);
  const double time = TimePartValue(text, 12, 19);
  // Before 1899-12-30 the whole part counts back and the fraction forward:
  // 1899-12-29 06:00 is -1.25, not -0.75.
  return date < 0 ? date - time : date + time;
}

double zdDateVariantToDateTime(const TzdVariant& aValue) {
  const std::u16string text = VariantText(aValue);
  // The message shows the text as it was given, with its quotes if it has them.
  if (!zdIsDateLiteral(text)) throw EzdRuntimeError(zdFormatMessage(u"Invalid date format %s", {text}));
  return zdDateLiteralToDateTime(text);
}

double zdTimeVariantToDateTime(const TzdVariant& aValue) {
  const std::u16string text = VariantText(aValue);
  if (!zdIsTimeLiteral(text)) throw EzdRuntimeError(zdFormatMessage(u"Invalid time format %s", {text}));
  return zdTimeLiteralToDateTime(text);
}

double zdTimestampVariantToDateTime(const TzdVariant& aValue) {
  const std::u16string text = VariantText(aValue);
  if (!zdIsTimestampLiteral(text)) throw EzdRuntimeError(zdFormatMessage(u"Invalid date/time format %s", {text}));
  return zdTimestampLiteralToDateTime(text);
}
