/*
 * Expands "%" specifications against a typed argument list and converts numbers to text on its
 * own, so separators come from the settings passed in and not from the C locale. zdFormat scans
 * the format once, picks an argument for each specification, checks its kind, builds a piece of
 * text and pads it to the width. Floating-point and currency values go through zdFloatToText,
 * which takes a decimal digit image from RawDecimal, rounds it with RoundDigits and lays it out
 * with one of the text helpers. Rounding has to come before layout, because a carry can change the
 * exponent and a value can round to zero. No state is kept between calls apart from the constant
 * default settings.
 */
#include "engine/base/zdllFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/base/zdllUtils.h"

namespace {

// A decimal image of a floating-point value: 0.d1d2d3... x 10^Exponent,
// without trailing zeros; no digits means zero.
struct TDecimal {
  // Also set for negative zero and for values that later round to zero, so the sign is printed
  // only after checking that Digits is not empty.
  bool Negative = false;
  std::string Digits;
  // When positive, the count of digits before the decimal point: 1234.5 is "12345" with 4. Zero or
  // less means zeros follow the point first: 0.05 is "5" with -1.
  int Exponent = 0;
};

// Below the 20 digits RawDecimal delivers, so a rounding at this limit still has a following digit
// to look at.
constexpr int kMaxPrecision = 18;

// The value as 20 significant digits, before any rounding.
TDecimal RawDecimal(long double aValue) {
  // Expects a finite value: the text for NaN or infinity has no digits and would pass for zero.
  // Trailing zeros are still present in the result; RoundDigits removes them.
  TDecimal d;
  d.Negative = std::signbit(aValue);
  long double a = std::fabs(aValue);
  if (a == 0) return d;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.19Le", a);
  // buf: d.ddddddddddddddddddde[+-]xx
  const char* p = buf;
  std::string digits;
  // Collects digits alone, which skips the decimal point whatever character the C locale uses for
  // it.
  while (*p && *p != 'e') {
    if (*p >= '0' && *p <= '9') digits += *p;
    ++p;
  }
  int e10 = (*p == 'e') ? std::atoi(p + 1) : 0;
  d.Digits = digits;
  // The printed form has one digit before the point, the image has none, so the exponent grows by
  // one: 1.5e+03 becomes 0.15 x 10^4.
  d.Exponent = e10 + 1;
  return d;
}

// Rounds to aCount significant digits, half away from zero, and drops
// trailing zeros.
void RoundDigits(TDecimal& d, int aCount) {
  if (d.Digits.empty()) return;
  // A negative count means the first digit lies at least two places past the last one kept, so the
  // value is below half a unit: 0.0004 to two decimals gives count -1 and becomes zero.
  if (aCount < 0) {
    d.Digits.clear();
    d.Exponent = 0;
    return;
  }
  if (static_cast<size_t>(aCount) < d.Digits.size()) {
    bool up = d.Digits[aCount] >= '5';
    d.Digits.resize(aCount);
    if (up) {
      int i = aCount - 1;
      // Carries through trailing nines; i ends at -1 when every kept digit was a nine, or when
      // none was kept.
      while (i >= 0 && d.Digits[i] == '9') {
        d.Digits[i] = '0';
        --i;
      }
      if (i >= 0) {
        ++d.Digits[i];
      } else {
        // The carry adds a leading digit: 9.99 to two digits goes "99", "00", "10" with the
        // exponent raised from 1 to 2. With a count of 0, 0.006 to two decimals becomes "1" with
        // exponent -1, which is 0.01.
        d.Digits.insert(d.Digits.begin(), '1');
        d.Digits.resize(aCount > 0 ? aCount : 1);
        ++d.Exponent;
      }
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  if (d.Digits.empty()) d.Exponent = 0;
}

// Positions outside the image read as '0' on both sides. The layout helpers rely on this for the
// zeros RoundDigits stripped and for those between the decimal point and the first digit of a
// small value.
char16_t DigitAt(const TDecimal& d, int i) {
  return (i >= 0 && static_cast<size_t>(i) < d.Digits.size()) ? static_cast<char16_t>(d.Digits[i]) : u'0';
}

std::u16string ExponentText(int aExp, int aMinDigits, bool aForceSign) {
  std::u16string s = u"E";
  if (aExp < 0) {
    s += u'-';
    aExp = -aExp;
  } else if (aForceSign) {
    s += u'+';
  }
  std::u16string num = zdAsciiToUtf16(std::to_string(aExp));
  while (static_cast<int>(num.size()) < aMinDigits) num.insert(num.begin(), u'0');
  return s + num;
}

// Integer part and aDecimals decimals of a rounded decimal image.
std::u16string FixedText(const TDecimal& d, int aDecimals, char16_t aThousands, const TzdFormatSettings& s) {
  // Yields the magnitude without a sign; callers add it. For 0.05 with two decimals the integer
  // part is "0", then positions -1 and 0 give "05".
  std::u16string intPart;
  if (d.Exponent <= 0) {
    intPart = u"0";
  } else {
    for (int i = 0; i < d.Exponent; ++i) intPart += DigitAt(d, i);
  }
  if (aThousands != 0 && intPart.size() > 3) {
    std::u16string grouped;
    size_t n = intPart.size();
    for (size_t i = 0; i < n; ++i) {
      grouped += intPart[i];
      // Counts the digits still to come, so groups of three line up from the right: in 1234567 a
      // separator follows the 1 (six left) and the 4 (three left).
      size_t rest = n - 1 - i;
      if (rest > 0 && rest % 3 == 0) grouped += aThousands;
    }
    intPart = grouped;
  }
  std::u16string result = intPart;
  if (aDecimals > 0) {
    result += s.DecimalSeparator;
    for (int i = 0; i < aDecimals; ++i) result += DigitAt(d, d.Exponent + i);
  }
  return result;
}

// Takes the image by value because it rounds it. Trailing zeros are not printed, and zero returns
// before the sign is written, so there is no "-0".
std::u16string GeneralText(TDecimal d, int aPrecision, int aDigits, const TzdFormatSettings& s) {
  RoundDigits(d, aPrecision);
  if (d.Digits.empty()) return u"0";
  std::u16string r = d.Negative ? u"-" : u"";
  const int n = static_cast<int>(d.Digits.size());
  // Scientific form is for values with more integer digits than the precision, or with more than
  // three zeros after the point: 0.0001234 stays plain, 0.00001234 becomes 1.234E-005 when three
  // exponent digits are asked for.
  if (d.Exponent > aPrecision || d.Exponent < -3) {
    r += DigitAt(d, 0);
    if (n > 1) {
      r += s.DecimalSeparator;
      for (int i = 1; i < n; ++i) r += DigitAt(d, i);
    }
    r += ExponentText(d.Exponent - 1, aDigits, false);
    return r;
  }
  if (d.Exponent <= 0) {
    r += u'0';
    r += s.DecimalSeparator;
    for (int i = d.Exponent; i < 0; ++i) r += u'0';
    for (int i = 0; i < n; ++i) r += DigitAt(d, i);
    return r;
  }
  for (int i = 0; i < d.Exponent; ++i) r += DigitAt(d, i);
  if (n > d.Exponent) {
    r += s.DecimalSeparator;
    for (int i = d.Exponent; i < n; ++i) r += DigitAt(d, i);
  }
  return r;
}

// aNumber must be the unsigned magnitude, since the pattern places the minus or the brackets.
// Setting values beyond the listed cases fall into the default pattern.
std::u16string CurrencyText(const std::u16string& aNumber, bool aNegative, const TzdFormatSettings& s) {
  const std::u16string& c = s.CurrencyString;
  const std::u16string& n = aNumber;
  if (!aNegative) {
    switch (s.CurrencyFormat) {
      case 0: return c + n;
      case 1: return n + c;
      case 2: return c + u" " + n;
      default: return n + u" " + c;
    }
  }
  switch (s.NegCurrFormat) {
    case 0: return u"(" + c + n + u")";
    case 1: return u"-" + c + n;
    case 2: return c + u"-" + n;
    case 3: return c + n + u"-";
    case 4: return u"(" + n + c + u")";
    case 5: return u"-" + n + c;
    case 6: return n + u"-" + c;
    case 7: return n + c + u"-";
    case 8: return u"-" + n + u" " + c;
    case 9: return u"-" + c + u" " + n;
    case 10: return n + u" " + c + u"-";
    case 11: return c + u" " + n + u"-";
    case 12: return c + u" -" + n;
    case 13: return n + u"- " + c;
    case 14: return u"(" + c + u" " + n + u")";
    default: return u"(" + n + u" " + c + u")";
  }
}

// Must not return: callers leave variables such as the magnitude unassigned on the branch that
// ends here.
[[noreturn]] void InvalidFormat(std::u16string_view aFormat) {
  throw EzdConvertError(u"Format '" + std::u16string(aFormat) + u"' invalid or incompatible with argument");
}

[[noreturn]] void MissingArgument(std::u16string_view aFormat) {
  throw EzdConvertError(u"No argument for format '" + std::u16string(aFormat) + u"'");
}

std::u16string DecimalText(uint64_t aMagnitude) { return zdAsciiToUtf16(std::to_string(aMagnitude)); }

}  // namespace

const TzdFormatSettings& zdDefaultFormatSettings() {
  static const TzdFormatSettings settings;
  return settings;
}

std::u16string zdIntToHex(uint64_t aValue, int aDigits) {
  static const char16_t hex[] = u"0123456789ABCDEF";
  std::u16string s;
  // Runs at least once so that zero gives "0". aDigits is a minimum, so longer values are not cut.
  do {
    s.insert(s.begin(), hex[aValue & 0xF]);
    aValue >>= 4;
  } while (aValue != 0);
  while (static_cast<int>(s.size()) < aDigits) s.insert(s.begin(), u'0');
  return s;
}

// aPrecision counts significant digits. aDigits is the minimum number of exponent digits for
// General and Exponent, but the number of decimals for Fixed, Number and Currency.
std::u16string zdFloatToText(long double aValue, TzdFloatFormat aFormat, int aPrecision, int aDigits,
                             const TzdFormatSettings& aSettings) {
  if (std::isnan(aValue)) return u"NAN";
  if (std::isinf(aValue)) return aValue < 0 ? u"-INF" : u"INF";
  if (aPrecision < 1) aPrecision = 1;
  if (aPrecision > kMaxPrecision) aPrecision = kMaxPrecision;
  if (aDigits < 0) aDigits = 0;
  TDecimal d = RawDecimal(aValue);
  switch (aFormat) {
    case TzdFloatFormat::General:
      return GeneralText(d, aPrecision, aDigits, aSettings);
    case TzdFloatFormat::Exponent: {
      RoundDigits(d, aPrecision);
      std::u16string r = (d.Negative && !d.Digits.empty()) ? u"-" : u"";
      r += DigitAt(d, 0);
      // Prints exactly aPrecision digits, zeros included: 1500 with precision 3 gives 1.50E+003.
      if (aPrecision > 1) {
        r += aSettings.DecimalSeparator;
        for (int i = 1; i < aPrecision; ++i) r += DigitAt(d, i);
      }
      // Zero has exponent 0 in the image, and subtracting one would print it as E-001.
      int exp = d.Digits.empty() ? 0 : d.Exponent - 1;
      r += ExponentText(exp, aDigits, true);
      return r;
    }
    case TzdFloatFormat::Fixed:
    case TzdFloatFormat::Number:
    case TzdFloatFormat::Currency: {
      if (aDigits > kMaxPrecision) aDigits = kMaxPrecision;
      // Too many integer digits for the precision: falls back to the general form, without
      // thousands separators or currency symbol. With precision 18, 1e18 prints as 1E18.
      if (d.Exponent > aPrecision) return GeneralText(d, aPrecision, 0, aSettings);
      // Turns decimals into significant digits: 1234.567 with two decimals keeps 4 + 2 = 6 digits,
      // giving 1234.57. Decimals beyond the precision cap print as zeros.
      int count = d.Exponent + aDigits;
      if (count > aPrecision) count = aPrecision;
      RoundDigits(d, count);
      char16_t thousands = (aFormat == TzdFloatFormat::Fixed) ? 0 : aSettings.ThousandSeparator;
      std::u16string number = FixedText(d, aDigits, thousands, aSettings);
      // Tested after rounding, so -0.001 with two decimals gives "0.00" without a minus.
      bool negative = d.Negative && !d.Digits.empty();
      if (aFormat == TzdFloatFormat::Currency) return CurrencyText(number, negative, aSettings);
      return negative ? u"-" + number : number;
    }
  }
  return std::u16string();
}

std::u16string zdFormat(std::u16string_view aFormat, TzdFormatArgs aArgs) {
  return zdFormat(aFormat, aArgs.begin(), aArgs.size(), zdDefaultFormatSettings());
}

std::u16string zdFormat(std::u16string_view aFormat, TzdFormatArgs aArgs, const TzdFormatSettings& aSettings) {
  return zdFormat(aFormat, aArgs.begin(), aArgs.size(), aSettings);
}

std::u16string zdFormat(std::u16string_view aFormat, const TzdFormatArg* aArgs, size_t aCount,
                        const TzdFormatSettings& aSettings) {
  std::u16string out;
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = aFormat.size();

  // Consumes the argument, so after an explicit index later specifications carry on from there:
  // "%1:s %s" uses arguments 1 and 2, counted from 0.
  auto nextArg = [&]() -> const TzdFormatArg& {
    if (argIndex >= aCount) MissingArgument(aFormat);
    return aArgs[argIndex++];
  };
  // Reads a number or "*" (taken from the next integer argument); -1 when absent.
  auto readNumber = [&]() -> int64_t {
    if (i < n && aFormat[i] == u'*') {
      ++i;
      const TzdFormatArg& a = nextArg();
      // A "*" accepts the Int32 kind alone; an unsigned int is stored as Int64 and is rejected. A
      // negative value passes: as a width it adds no padding, as a precision it counts as 0, as an
      // index it raises.
      if (a.GetKind() != TzdFormatArg::Kind::Int32) InvalidFormat(aFormat);
      return a.GetInt();
    }
    if (i >= n || aFormat[i] < u'0' || aFormat[i] > u'9') return -1;
    int64_t v = 0;
    while (i < n && aFormat[i] >= u'0' && aFormat[i] <= u'9') {
      v = v * 10 + (aFormat[i] - u'0');
      // Checked at each digit, so v cannot overflow and later casts to int keep the value.
      if (v > 0x7FFFFFFF) InvalidFormat(aFormat);
      ++i;
    }
    return v;
  };

  while (i < n) {
    char16_t c = aFormat[i];
    if (c != u'%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= n) InvalidFormat(aFormat);
    if (aFormat[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // Optional argument index ("%1:s" or "%*:s").
    const size_t savePos = i;
    const size_t saveArg = argIndex;
    int64_t num = readNumber();
    if (i < n && aFormat[i] == u':') {
      if (num < 0) InvalidFormat(aFormat);
      argIndex = static_cast<size_t>(num);
      ++i;
    } else {
      i = savePos;
      argIndex = saveArg;
    }
    bool leftJustify = false;
    if (i < n && aFormat[i] == u'-') {
      leftJustify = true;
      ++i;
    }
    int64_t width = readNumber();
    int64_t precision = -1;
    if (i < n && aFormat[i] == u'.') {
      ++i;
      precision = readNumber();
      // A point with no number means precision 0, as in "%.f"; -1 is kept for no point at all,
      // which selects the type's default.
      if (precision < 0) precision = 0;
    }
    if (i >= n) InvalidFormat(aFormat);
    char16_t type = aFormat[i++];
    if (type >= u'a' && type <= u'z') type = static_cast<char16_t>(type - 32);

    std::u16string piece;
    // Fetched after any "*" values: "%*.*f" takes width, precision, then the number, so 8, 2,
    // 3.14159 gives 3.14 padded to eight characters.
    const TzdFormatArg& a = nextArg();
    using K = TzdFormatArg::Kind;
    switch (type) {
      case u'D':
      case u'U': {
        bool negative = false;
        uint64_t mag;
        if (a.GetKind() == K::Int32) {
          int64_t v = a.GetInt();
          if (type == u'U') {
            // Reinterprets the 32 bits, so -1 prints as 4294967295 and not as a 64-bit value.
            mag = static_cast<uint32_t>(v);
          } else {
            negative = v < 0;
            mag = negative ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
          }
        } else if (a.GetKind() == K::Int64) {
          int64_t v = a.GetInt();
          if (type == u'U') {
            mag = static_cast<uint64_t>(v);
          } else {
            negative = v < 0;
            // Negates in unsigned arithmetic because the lowest int64_t has no positive
            // counterpart and -v would overflow.
            mag = negative ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
          }
        } else if (a.GetKind() == K::UInt64) {
          // Holds unsigned bits in a signed field; the cast restores them, so even %d shows large
          // values without a minus.
          mag = static_cast<uint64_t>(a.GetInt());
        } else {
          InvalidFormat(aFormat);
        }
        std::u16string digits = DecimalText(mag);
        while (precision > 0 && static_cast<int64_t>(digits.size()) < precision) digits.insert(digits.begin(), u'0');
        // The sign goes on after zero padding and is not counted in the precision: -5 with "%.3d"
        // gives -005.
        piece = negative ? u"-" + digits : digits;
        break;
      }
      case u'X': {
        uint64_t v;
        if (a.GetKind() == K::Int32) {
          // Drops the sign extension, so an int of -1 shows 8 hex digits, not 16.
          v = static_cast<uint32_t>(a.GetInt());
        } else if (a.GetKind() == K::Int64 || a.GetKind() == K::UInt64) {
          v = static_cast<uint64_t>(a.GetInt());
        } else {
          InvalidFormat(aFormat);
        }
        piece = zdIntToHex(v, precision > 0 ? static_cast<int>(precision) : 0);
        break;
      }
      case u'P': {
        if (a.GetKind() != K::Pointer) InvalidFormat(aFormat);
        piece = zdIntToHex(static_cast<uint64_t>(a.GetInt()), static_cast<int>(sizeof(void*) * 2));
        break;
      }
      case u'S': {
        if (a.GetKind() == K::String) {
          piece.assign(a.GetStr());
        } else if (a.GetKind() == K::Char) {
          piece.assign(1, static_cast<char16_t>(a.GetInt()));
        } else {
          InvalidFormat(aFormat);
        }
        // For strings the precision is a maximum length in UTF-16 units, unlike the minimum it
        // sets for integers.
        if (precision >= 0 && static_cast<int64_t>(piece.size()) > precision) piece.resize(precision);
        break;
      }
      case u'E':
      case u'F':
      case u'G':
      case u'N':
      case u'M': {
        long double v;
        if (a.GetKind() == K::Extended) {
          v = a.GetFloat();
        } else if (a.GetKind() == K::Currency) {
          v = static_cast<long double>(a.GetInt()) / 10000.0L;
        } else {
          InvalidFormat(aFormat);
        }
        // For E and G the precision is passed as significant digits, so "%.3e" of 1234.5 gives
        // 1.23E+003. For F, N and M it is passed as decimals.
        switch (type) {
          case u'E':
            piece = zdFloatToText(v, TzdFloatFormat::Exponent, precision < 0 ? 15 : static_cast<int>(precision), 3,
                                  aSettings);
            break;
          case u'F':
            piece = zdFloatToText(v, TzdFloatFormat::Fixed, kMaxPrecision, precision < 0 ? 2 : static_cast<int>(precision),
                                  aSettings);
            break;
          case u'G':
            piece = zdFloatToText(v, TzdFloatFormat::General, precision < 0 ? 15 : static_cast<int>(precision), 3,
                                  aSettings);
            break;
          case u'N':
            piece = zdFloatToText(v, TzdFloatFormat::Number, kMaxPrecision, precision < 0 ? 2 : static_cast<int>(precision),
                                  aSettings);
            break;
          default:
            piece = zdFloatToText(v, TzdFloatFormat::Currency, kMaxPrecision,
                                  precision < 0 ? aSettings.CurrencyDecimals : static_cast<int>(precision), aSettings);
            break;
        }
        break;
      }
      default:
        InvalidFormat(aFormat);
    }
    // The width is a minimum and pads with spaces only; a leading zero is just part of the number,
    // so "%05d" of 42 gives three spaces and 42.
    if (width > 0 && static_cast<int64_t>(piece.size()) < width) {
      std::u16string pad(static_cast<size_t>(width) - piece.size(), u' ');
      piece = leftJustify ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}
