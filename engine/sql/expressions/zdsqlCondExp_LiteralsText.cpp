// The literal printer: the one SQL text of a value that compiles back to
// the same value (see zdSqlLiteralText in zdsqlCondExp_Literals.h).
#include <charconv>
#include <cmath>
#include <new>
#include <string>

#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"

namespace {

// Turns a value and its field type into SQL literal text. zdSqlLiteralText settles NULL and the
// kinds it refuses, then TextByType picks the form by the declared type and hands over to
// TextByValue when that type does not decide. Dates and times are both cut from the whole
// milliseconds of zdSqlDateTimeToMs, so the two halves of a TIMESTAMP agree. The helpers share no
// state, and a value without a literal ends as a false result with an empty text.
std::u16string Ascii(std::string_view aText) { return std::u16string(aText.begin(), aText.end()); }

// Keeps the last two decimal digits of a non-negative value: 7 gives "07", and 1234 gives "34".
std::u16string TwoDigits(int64_t aValue) {
  std::u16string r;
  r += static_cast<char16_t>(u'0' + aValue / 10 % 10);
  r += static_cast<char16_t>(u'0' + aValue % 10);
  return r;
}

// "yyyy-mm-dd" of a date-time (days since 1899-12-30).
std::u16string DateText(double aValue) {
  int64_t days = zdSqlDateTimeToMs(aValue);
  // Rounds down, not toward zero, so that a moment before the base date falls on the previous day:
  // -1 ms gives day -1, which matches the 23:59:59.999 that TimeText gives for it.
  days = days >= 0 ? days / 86400000 : -((-days + 86399999) / 86400000);
  // Civil from days, relative to 1970-01-01.
  const int64_t z = days - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  // The computed year starts in March, so January and February belong to the next calendar year.
  if (m <= 2) ++y;
  std::u16string year;
  for (int64_t v = y, i = 0; i < 4; ++i, v /= 10) year.insert(year.begin(), static_cast<char16_t>(u'0' + v % 10));
  return year + u"-" + TwoDigits(m) + u"-" + TwoDigits(d);
}

// "hh:nn:ss.zzz" of a date-time.
std::u16string TimeText(double aValue) {
  int64_t ms = zdSqlDateTimeToMs(aValue) % 86400000;
  if (ms < 0) ms += 86400000;
  std::u16string r =
      TwoDigits(ms / 3600000) + u":" + TwoDigits(ms / 60000 % 60) + u":" + TwoDigits(ms / 1000 % 60) + u".";
  // The milliseconds take three digits: 1234 ms leaves 234, written as "2" here and "34" below.
  r += static_cast<char16_t>(u'0' + ms % 1000 / 100);
  return r + TwoDigits(ms % 100);
}

// The shortest text that reads back as the same double, with "." whatever
// the locale, and always a float literal ("3.0", not "3").
bool FloatText(double aValue, std::u16string& aText) {
  if (!std::isfinite(aValue)) return false;
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), aValue);
  if (error != std::errc()) return false;
  std::string text(buffer, end);
  // An exponent already marks a float, so "1e+20" stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  aText = Ascii(text);
  return true;
}

bool IsFloatType(TzdFieldType aType) { return aType == zdtSingle || aType == zdtDouble || aType == zdtExtended; }
bool IsDecimalType(TzdFieldType aType) { return aType == zdtCurrency || aType == zdtBCD || aType == zdtFmtBCD; }

// By the value's own kind, for a type that does not decide.
bool TextByValue(const TzdVariant& aValue, std::u16string& aText) {
  switch (zdVarKind(aValue.GetType()).Class) {
    case TzdVarClass::Integer: aText = aValue.AsText(); return true;
    case TzdVarClass::Float: return FloatText(aValue.GetFloat(), aText);
    case TzdVarClass::Boolean: aText = aValue.GetInt() != 0 ? u"TRUE" : u"FALSE"; return true;
    case TzdVarClass::Text:
    case TzdVarClass::AnsiText: aText = zdSqlQuoteStr(aValue.AsText()); return true;
    case TzdVarClass::Date:
      aText = u"TIMESTAMP " + zdSqlQuoteStr(DateText(aValue.GetFloat()) + u" " + TimeText(aValue.GetFloat()));
      return true;
    default: return false;
  }
}

// The declared type wins over the value's own kind. An integer type holding a float value passes
// every test here and reaches TextByValue, so 2.5 is written as 2.5 and not cut to 2.
bool TextByType(const TzdVariant& aValue, TzdFieldType aType, std::u16string& aText) {
  if (zdIsTextType(aType)) {
    aText = zdSqlQuoteStr(zdSqlValueToText(aValue));
    return true;
  }
  if (zdSqlIsIntegerType(aType) && aValue.IsInteger()) {
    aText = aValue.AsText();
    return true;
  }
  if (IsFloatType(aType)) return FloatText(aValue.AsDouble(), aText);
  if (IsDecimalType(aType)) {
    std::u16string text = zdSqlValueToText(aValue);
    // A whole decimal gets a fraction, 12 becoming 12.0, so that it does not read as an integer.
    if (text.find(u'.') == std::u16string::npos) text += u".0";
    aText = text;
    return true;
  }
  switch (aType) {
    case zdtBoolean: aText = aValue.AsBoolean() ? u"TRUE" : u"FALSE"; return true;
    case zdtDate: aText = u"DATE " + zdSqlQuoteStr(DateText(aValue.AsDouble())); return true;
    case zdtTime: aText = u"TIME " + zdSqlQuoteStr(TimeText(aValue.AsDouble())); return true;
    case zdtDateTime:
      aText = u"TIMESTAMP " + zdSqlQuoteStr(DateText(aValue.AsDouble()) + u" " + TimeText(aValue.AsDouble()));
      return true;
    case zdtGuid: aText = u"GUID " + zdSqlQuoteStr(zdSqlValueToText(aValue)); return true;
    default: return TextByValue(aValue, aText);
  }
}

}  // namespace

bool zdSqlLiteralText(const TzdVariant& aValue, TzdFieldType aType, std::u16string& aText) {
  aText.clear();
  if (aValue.IsNull() || aValue.IsEmpty()) {
    aText = u"NULL";
    return true;
  }
  // BLOB values and kinds without a literal have no text; a value the type
  // cannot convert has none either.
  if (aValue.GetType() == TzdVarType::ByteArray || (aValue.GetType() == TzdVarType::Custom && !aValue.IsFmtBcd())) {
    return false;
  }
  try {
    return TextByType(aValue, aType, aText);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the value, so it goes on to the caller and is not
    // reported as "no literal".
    throw;
  } catch (...) {
    aText.clear();
    return false;
  }
}
