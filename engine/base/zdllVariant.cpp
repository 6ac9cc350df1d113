/*
 * Holds one tagged value and converts it on demand to text, a 64-bit integer, a Boolean or a
 * double. Each factory sets the kind and the storage that kind uses: a shared 64-bit integer slot,
 * a double, a UTF-16 text or a byte string. The conversions switch on the kind, hand text and
 * packed decimals to the helpers in the anonymous namespace, and end in ConvertError when the
 * value has no such form. Packed decimals travel as custom values, so their digits and scale are
 * checked before a helper reads them. Date-times become text through day-number arithmetic and the
 * separators of the default format settings.
 */
#include "engine/base/zdllVariant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"

namespace {

std::u16string Decimal(int64_t aValue) { return zdAsciiToUtf16(std::to_string(aValue)); }

// Round half to even, as the runtime's Round does.
bool RoundToInt64(double aValue, int64_t& aResult) {
  // NaN compares false with both bounds below and would reach the cast, so it has to be turned
  // away here.
  if (!std::isfinite(aValue)) return false;
  double r = std::nearbyint(aValue);  // default rounding mode: half to even
  // The bounds are not symmetric: -2^63 is a valid Int64 and an exact double, while 2^63 is
  // already one too many. The largest Int64 has no exact double, hence the test with >= against
  // 2^63. Casting a value outside this range would be undefined.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
  aResult = static_cast<int64_t>(r);
  return true;
}

std::u16string CurrencyText(int64_t aScaled) {
  const bool negative = aScaled < 0;
  // Negating in unsigned arithmetic also works for the smallest Int64, whose magnitude does not
  // fit a signed 64-bit integer.
  uint64_t a = negative ? 0 - static_cast<uint64_t>(aScaled) : static_cast<uint64_t>(aScaled);
  std::string s = std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Zeros on the left restore the place value before those on the right are cut: 10005 has frac
    // 5, padded to "0005", and gives "1.0005"; -12500 has frac 2500, cut to "25", and gives
    // "-1.25".
    f.insert(f.begin(), 4 - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += '.';
    s += f;
  }
  if (negative) s.insert(s.begin(), '-');
  return zdAsciiToUtf16(s);
}

bool ParseInt64(std::u16string_view aText, int64_t& aResult) {
  std::string s = zdUtf16ToUtf8(zdTrim(aText));
  if (s.empty()) return false;
  const char* first = s.data();
  // from_chars accepts a leading minus but no plus, so the plus is stepped over by hand.
  if (*first == '+') ++first;
  auto [p, ec] = std::from_chars(first, s.data() + s.size(), aResult);
  // The number must use up the whole trimmed text, so "12a" and "1.5" fail. A value outside Int64
  // fails through ec.
  return ec == std::errc() && p == s.data() + s.size();
}

bool ParseDouble(std::u16string_view aText, double& aResult) {
  std::string s = zdUtf16ToUtf8(zdTrim(aText));
  if (s.empty()) return false;
  const char* first = s.data();
  if (*first == '+') ++first;
  auto [p, ec] = std::from_chars(first, s.data() + s.size(), aResult);
  // from_chars ignores the locale and knows only the point as separator: "1,5" stops at the comma
  // and is refused. Callers that build text for this function must write a point.
  return ec == std::errc() && p == s.data() + s.size();
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead, so that the leap day is the last day of a counted year. Day 0
  // becomes 719468, which gives era 4, year of era 369, day of year 306 and mp 10, hence 1
  // January, and the year 1969 is raised to 1970.
  z += 719468;
  // Division truncates towards zero; the offset for negative days makes it round down, which keeps
  // doe within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March = 0, so 10 and 11 are January and February. They belong to the
  // next civil year, which the line below adds.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Must pass before BcdText or BcdToInt64 is called: it keeps the digit index inside the 64 stored
// digits and the count of integer digits from going negative. A precision of 0 with scale 0 passes
// and reads as zero.
bool BcdWellFormed(const TzdBcd& aBcd) {
  if (aBcd.Precision > kzdBcdMaxDigits || aBcd.Scale() > aBcd.Precision) return false;
  for (int32_t i = 0; i < aBcd.Precision; ++i) {
    if (aBcd.Digit(i) > 9) return false;
  }
  return true;
}

// The decimal's text: no leading zeros, no trailing fraction zeros, "0" for
// any zero, "-" in front of a negative number.
std::u16string BcdText(const TzdBcd& aBcd, char16_t aSeparator) {
  const int32_t intDigits = aBcd.Precision - aBcd.Scale();
  std::u16string whole, fraction;
  for (int32_t i = 0; i < aBcd.Precision; ++i) {
    const char16_t c = static_cast<char16_t>(u'0' + aBcd.Digit(i));
    if (i < intDigits) {
      // Drops zeros only while no other digit has been kept, so 007 becomes 7 and 100 keeps its
      // zeros.
      if (!(whole.empty() && c == u'0')) whole += c;
    } else {
      fraction += c;
    }
  }
  while (!fraction.empty() && fraction.back() == u'0') fraction.pop_back();
  // Tested before the sign is written, so a zero with the sign bit set gives "0" and not "-0".
  if (whole.empty() && fraction.empty()) return u"0";
  std::u16string text = aBcd.IsNegative() ? u"-" : u"";
  text += whole.empty() ? u"0" : whole;
  if (!fraction.empty()) text += aSeparator + fraction;
  return text;
}

// The decimal rounded half to even to an integer; false outside Int64.
bool BcdToInt64(const TzdBcd& aBcd, int64_t& aResult) {
  const int32_t intDigits = aBcd.Precision - aBcd.Scale();
  unsigned __int128 magnitude = 0;
  for (int32_t i = 0; i < intDigits; ++i) {
    magnitude = magnitude * 10 + aBcd.Digit(i);
    // Stopping once the magnitude passes 2^63 keeps up to 64 digits from overflowing the 128-bit
    // accumulator. Exactly 2^63 goes on, because it is valid for a negative number.
    if (magnitude > (static_cast<unsigned __int128>(1) << 63)) return false;
  }
  if (intDigits < aBcd.Precision) {
    const uint8_t first = aBcd.Digit(intDigits);
    bool restNonZero = false;
    for (int32_t i = intDigits + 1; i < aBcd.Precision; ++i) restNonZero = restNonZero || aBcd.Digit(i) != 0;
    // Only an exact half looks at the parity: 2.5 stays 2, 3.5 becomes 4, and 2.51 becomes 3
    // because a later digit is not zero. The sign plays no part, as the magnitude is rounded.
    if (first > 5 || (first == 5 && (restNonZero || (magnitude & 1) != 0))) ++magnitude;
  }
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
  if (aBcd.IsNegative()) {
    if (magnitude > limit) return false;
    // The magnitude 2^63 cannot be cast to int64_t and then negated, so the minimum is given
    // directly. The range is tested after rounding, which may have added the last unit.
    aResult = magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude >= limit) return false;
    aResult = static_cast<int64_t>(magnitude);
  }
  return true;
}

std::u16string TwoDigits(unsigned v) {
  std::u16string s;
  s += static_cast<char16_t>(u'0' + (v / 10) % 10);
  s += static_cast<char16_t>(u'0' + v % 10);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------

TzdVariant TzdVariant::Null() {
  TzdVariant v;
  v.vType = TzdVarType::Null;
  return v;
}

// Name serves both as the factory and as the enumerator, so the two must be spelled alike. All
// these kinds share vInt: narrower unsigned values keep their value, while a UInt64 from 2^63 up
// is stored as a negative number and must be cast back when read.
#define ZD_VARIANT_INT(Name, CType)        \
  TzdVariant TzdVariant::Name(CType aValue) { \
    TzdVariant v;                           \
    v.vType = TzdVarType::Name;             \
    v.vInt = static_cast<int64_t>(aValue);  \
    return v;                               \
  }
ZD_VARIANT_INT(ShortInt, int8_t)
ZD_VARIANT_INT(SmallInt, int16_t)
ZD_VARIANT_INT(Integer, int32_t)
ZD_VARIANT_INT(Byte, uint8_t)
ZD_VARIANT_INT(Word, uint16_t)
ZD_VARIANT_INT(LongWord, uint32_t)
ZD_VARIANT_INT(Int64, int64_t)
ZD_VARIANT_INT(UInt64, uint64_t)
ZD_VARIANT_INT(Currency, int64_t)
#undef ZD_VARIANT_INT

TzdVariant TzdVariant::Boolean(bool aValue) {
  TzdVariant v;
  v.vType = TzdVarType::Boolean;
  v.vInt = aValue ? 1 : 0;
  return v;
}

TzdVariant TzdVariant::Single(float aValue) {
  TzdVariant v;
  v.vType = TzdVarType::Single;
  v.vFloat = aValue;
  return v;
}

TzdVariant TzdVariant::Double(double aValue) {
  TzdVariant v;
  v.vType = TzdVarType::Double;
  v.vFloat = aValue;
  return v;
}

TzdVariant TzdVariant::Date(double aDateTime) {
  TzdVariant v;
  v.vType = TzdVarType::Date;
  v.vFloat = aDateTime;
  return v;
}

TzdVariant TzdVariant::OleStr(std::u16string aText) {
  TzdVariant v;
  v.vType = TzdVarType::OleStr;
  v.vText = std::move(aText);
  return v;
}

TzdVariant TzdVariant::UString(std::u16string aText) {
  TzdVariant v;
  v.vType = TzdVarType::UString;
  v.vText = std::move(aText);
  return v;
}

TzdVariant TzdVariant::AnsiString(std::string aBytes, uint32_t aCodePage) {
  TzdVariant v;
  v.vType = TzdVarType::AnsiString;
  v.vBytes = std::move(aBytes);
  // The bytes stay undecoded until AsText, so their code page has to be kept with them.
  v.vCodePage = aCodePage;
  return v;
}

TzdVariant TzdVariant::ByteArray(std::vector<uint8_t> aBytes) {
  TzdVariant v;
  v.vType = TzdVarType::ByteArray;
  v.vBytes.assign(aBytes.begin(), aBytes.end());
  return v;
}

TzdVariant TzdVariant::Custom(std::u16string aClassName, std::vector<uint8_t> aBytes) {
  TzdVariant v;
  v.vType = TzdVarType::Custom;
  v.vText = std::move(aClassName);
  v.vBytes.assign(aBytes.begin(), aBytes.end());
  return v;
}

// Copies the packed struct byte for byte without checking its digits; the conversions do that when
// they read it.
TzdVariant TzdVariant::FmtBcd(const TzdBcd& aValue) {
  std::vector<uint8_t> bytes(kzdBcdSize);
  std::memcpy(bytes.data(), &aValue, kzdBcdSize);
  return Custom(kzdFmtBcdVariantClass, std::move(bytes));
}

// The size is part of the test because GetBcd copies kzdBcdSize bytes: a custom value with the
// right class name but another length is not taken for a decimal.
bool TzdVariant::IsFmtBcd() const {
  return vType == TzdVarType::Custom && vBytes.size() == static_cast<size_t>(kzdBcdSize) &&
         vText == kzdFmtBcdVariantClass;
}

TzdBcd TzdVariant::GetBcd() const {
  if (!IsFmtBcd()) ConvertError(u"FMTBcd");
  TzdBcd bcd;
  std::memcpy(&bcd, vBytes.data(), kzdBcdSize);
  return bcd;
}

// Currency and Boolean also live in vInt but do not count as integers here.
bool TzdVariant::IsInteger() const {
  switch (vType) {
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
    case TzdVarType::UInt64:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> TzdVariant::GetBytes() const { return std::vector<uint8_t>(vBytes.begin(), vBytes.end()); }

const char16_t* TzdVariant::TypeName(TzdVarType aType) {
  switch (aType) {
    case TzdVarType::Empty: return u"Empty";
    case TzdVarType::Null: return u"Null";
    case TzdVarType::ShortInt: return u"ShortInt";
    case TzdVarType::SmallInt: return u"Smallint";
    case TzdVarType::Integer: return u"Integer";
    case TzdVarType::Byte: return u"Byte";
    case TzdVarType::Word: return u"Word";
    case TzdVarType::LongWord: return u"LongWord";
    case TzdVarType::Int64: return u"Int64";
    case TzdVarType::UInt64: return u"UInt64";
    case TzdVarType::Single: return u"Single";
    case TzdVarType::Double: return u"Double";
    case TzdVarType::Currency: return u"Currency";
    case TzdVarType::Date: return u"Date";
    case TzdVarType::Boolean: return u"Boolean";
    case TzdVarType::OleStr: return u"OleStr";
    case TzdVarType::UString: return u"UnicodeString";
    case TzdVarType::AnsiString: return u"String";
    case TzdVarType::ByteArray: return u"Array Byte";
    case TzdVarType::Custom: return u"Custom";
  }
  return u"Unknown";
}

void TzdVariant::ConvertError(const char16_t* aTarget) const {
  throw EzdVariantError(
      zdFormat(u"Could not convert variant of type (%s) into type (%s)", {TypeName(vType), aTarget}));
}

std::u16string TzdVariant::AsText() const {
  switch (vType) {
    case TzdVarType::Empty:
    case TzdVarType::Null:
      return std::u16string();
    case TzdVarType::UInt64:
      // Cast back to unsigned, or values from 2^63 up would print as negative.
      return zdAsciiToUtf16(std::to_string(static_cast<uint64_t>(vInt)));
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
      return Decimal(vInt);
    case TzdVarType::Single:
      // A Single is held widened to double, so 0.1 is stored as about 0.100000001. Seven
      // significant digits hide the widening, where fifteen would show it.
      return zdFloatToText(vFloat, TzdFloatFormat::General, 7, 0, zdDefaultFormatSettings());
    case TzdVarType::Double:
      return zdFloatToText(vFloat, TzdFloatFormat::General, 15, 0, zdDefaultFormatSettings());
    case TzdVarType::Currency:
      return CurrencyText(vInt);
    case TzdVarType::Date:
      return zdDateTimeToText(vFloat);
    case TzdVarType::Boolean:
      return vInt != 0 ? u"True" : u"False";
    case TzdVarType::OleStr:
    case TzdVarType::UString:
      return vText;
    case TzdVarType::AnsiString:
      return zdStringToWideString(vBytes, vCodePage);
    case TzdVarType::Custom:
      // A malformed decimal leaves the switch and raises, as does a custom value of another class.
      if (IsFmtBcd() && BcdWellFormed(GetBcd())) return BcdText(GetBcd(), zdDefaultFormatSettings().DecimalSeparator);
      break;
    case TzdVarType::ByteArray:
      break;
  }
  ConvertError(u"UnicodeString");
}

int64_t TzdVariant::AsInt64() const {
  int64_t result = 0;
  switch (vType) {
    case TzdVarType::Empty:
      return 0;
    case TzdVarType::UInt64:
      if (static_cast<uint64_t>(vInt) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) break;
      return vInt;
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
      return vInt;
    case TzdVarType::Boolean:
      // True converts to -1, although it is stored as 1 and GetInt returns 1.
      return vInt != 0 ? -1 : 0;
    case TzdVarType::Currency: {
      // Half-even rounding of the scaled integer, exact.
      int64_t q = vInt / 10000, r = vInt % 10000;
      // Division truncates, so r carries the sign of the value and each direction has its own
      // test. 25000 gives q 2 and r 5000 and stays 2; 35000 gives q 3 and becomes 4; -35000 gives
      // q -3 and becomes -4.
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Date:
      if (RoundToInt64(vFloat, result)) return result;
      break;
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString:
      // Text must be a whole number: "2.5" raises, whereas a Double of 2.5 is rounded to 2.
      if (ParseInt64(AsText(), result)) return result;
      break;
    case TzdVarType::Custom:
      if (IsFmtBcd() && BcdWellFormed(GetBcd()) && BcdToInt64(GetBcd(), result)) return result;
      break;
    default:
      break;
  }
  ConvertError(u"Int64");
}

bool TzdVariant::AsBoolean() const {
  switch (vType) {
    case TzdVarType::Empty:
      return false;
    case TzdVarType::Boolean:
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
    case TzdVarType::UInt64:
    case TzdVarType::Currency:
      return vInt != 0;
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Date:
      return vFloat != 0;
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString: {
      std::u16string t = zdTrim(AsText());
      if (TzdStringList::CompareOrdinalIgnoreCase(t, u"True") == 0) return true;
      if (TzdStringList::CompareOrdinalIgnoreCase(t, u"False") == 0) return false;
      double d = 0;
      // Text other than True or False counts by its number, so "0.0" is False and "-1" is True.
      // Anything that does not parse raises.
      if (ParseDouble(t, d)) return d != 0;
      break;
    }
    case TzdVarType::Custom:
      // BcdText writes every zero as "0", whatever its scale or sign, so comparing the text is
      // enough to find a non-zero value.
      if (IsFmtBcd() && BcdWellFormed(GetBcd())) return BcdText(GetBcd(), u'.') != u"0";
      break;
    default:
      break;
  }
  ConvertError(u"Boolean");
}

double TzdVariant::AsDouble() const {
  switch (vType) {
    case TzdVarType::Empty:
      return 0;
    case TzdVarType::UInt64:
      return static_cast<double>(static_cast<uint64_t>(vInt));
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
      return static_cast<double>(vInt);
    case TzdVarType::Boolean:
      return vInt != 0 ? -1.0 : 0.0;
    case TzdVarType::Currency:
      return static_cast<double>(vInt) / 10000.0;
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Date:
      return vFloat;
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString: {
      double d = 0;
      if (ParseDouble(AsText(), d)) return d;
      break;
    }
    case TzdVarType::Custom: {
      double d = 0;
      // Uses a fixed point rather than the default settings' separator, because ParseDouble
      // accepts nothing else.
      if (IsFmtBcd() && BcdWellFormed(GetBcd()) && ParseDouble(BcdText(GetBcd(), u'.'), d)) return d;
      break;
    }
    default:
      break;
  }
  ConvertError(u"Double");
}

bool operator==(const TzdVariant& a, const TzdVariant& b) {
  // Kinds are never converted for the comparison: an Integer 1 and an Int64 1 are different.
  if (a.vType != b.vType) return false;
  switch (a.vType) {
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Date:
      // NaN is unequal to itself under ==, so two NaN values are matched explicitly; otherwise a
      // variant holding one would differ from its own copy.
      return a.vFloat == b.vFloat || (std::isnan(a.vFloat) && std::isnan(b.vFloat));
    default:
      // Slots that a kind does not use keep their defaults, so comparing all of them suits every
      // remaining kind. The code page counts for 8-bit text only.
      return a.vInt == b.vInt && a.vText == b.vText && a.vBytes == b.vBytes &&
             (a.vType != TzdVarType::AnsiString || a.vCodePage == b.vCodePage);
  }
}

// ---------------------------------------------------------------------------

std::u16string zdDateTimeToText(double aDateTime) {
  // Values that are not finite or lie too far out are shown as plain numbers, which also keeps the
  // cast to int64_t below in range.
  if (!std::isfinite(aDateTime) || std::fabs(aDateTime) > 2958466.0) {
    return zdFloatToText(aDateTime, TzdFloatFormat::General, 15, 0, zdDefaultFormatSettings());
  }
  double dayPart = std::trunc(aDateTime);
  int64_t days = static_cast<int64_t>(dayPart);
  // The fraction is a time of day that runs forward even for negative values: -1.25 is day -1 at
  // 06:00, not six hours before it.
  int64_t ms = std::llround(std::fabs(aDateTime - dayPart) * 86400000.0);
  // Rounding to milliseconds can reach a full day. The carry moves away from zero, in the
  // direction of the day number's sign.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += aDateTime < 0 ? -1 : 1;
  }
  const TzdFormatSettings& fs = zdDefaultFormatSettings();
  std::u16string result;
  // Day 0 shows its date only when there is no time: 0.25 gives the time alone, 0 gives the date
  // 30/12/1899 with the default separators.
  if (days != 0 || ms == 0) {
    int64_t y;
    unsigned m, d;
    CivilFromDays(days - 25569, y, m, d);  // 1899-12-30 is 25569 days before 1970-01-01
    result = TwoDigits(d) + fs.DateSeparator + TwoDigits(m) + fs.DateSeparator;
    std::u16string year = zdAsciiToUtf16(std::to_string(y < 0 ? -y : y));
    while (year.size() < 4) year.insert(year.begin(), u'0');
    if (y < 0) year.insert(year.begin(), u'-');
    result += year;
  }
  if (ms != 0) {
    if (!result.empty()) result += u' ';
    int64_t s = ms / 1000;
    result += TwoDigits(static_cast<unsigned>(s / 3600)) + fs.TimeSeparator +
              TwoDigits(static_cast<unsigned>((s / 60) % 60)) + fs.TimeSeparator +
              TwoDigits(static_cast<unsigned>(s % 60));
  }
  return result;
}
