/*
 * Converts exact decimals between packed BCD, text, doubles, Currency and variants, and fits them
 * to the precision and scale of a field. Values bound for a packed field pass through zdVarToBcd,
 * which picks a route by variant type, then through zdBcdToStoredBcd, which lines up the decimal
 * points and reports lost digits. Currency is an int64_t counting ten-thousandths, so 1.5 is
 * 15000. Text is read and written with the global decimal separator unless one is passed.
 * Depending on the route, a failure answers false or raises 9985, a plain BCD exception or a
 * variant error.
 */
#include "engine/dictionary/zdsdFmtBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"

namespace {

constexpr char16_t kBcdOverflowText[] = u"BCD overflow";
constexpr uint8_t kSignBit = 0x80;
// The two top bits of SignSpecialPlaces. The six bits below them hold the scale, which is why it
// can't exceed 63.
constexpr uint8_t kSignAndSpecial = 0xC0;
// 2^63: the magnitude of the smallest Currency value.
constexpr unsigned __int128 kInt64Magnitude = static_cast<unsigned __int128>(1) << 63;

[[noreturn]] void RaiseOverflow() { throw EzdBcdOverflow(9985, kBcdOverflowText); }

char16_t GlobalSeparator() { return zdDefaultFormatSettings().DecimalSeparator; }

// Precision within 0..64, scale within the precision, every digit 0..9.
bool IsWellFormed(const TzdBcd& aBcd) {
  if (aBcd.Precision > kzdBcdMaxDigits || aBcd.Scale() > aBcd.Precision) return false;
  for (int32_t i = 0; i < aBcd.Precision; ++i) {
    if (aBcd.Digit(i) > 9) return false;
  }
  return true;
}

// Zero as the text conversion makes it: precision 8, scale 2.
TzdBcd TextZero() {
  TzdBcd zero;
  zero.Precision = 8;
  zero.SignSpecialPlaces = 2;
  return zero;
}

// A decimal from the decimal digits of an unsigned magnitude, left-padded to
// aPrecision digits.
TzdBcd BcdFromMagnitude(uint64_t aMagnitude, bool aNegative, int32_t aPrecision, int32_t aScale) {
  // Digits are filled from the right, and the positions left over stay zero. A magnitude of more
  // than aPrecision digits would lose its top ones; the 32 passed for Currency leaves ample room
  // for the 20 digits of a uint64_t.
  TzdBcd bcd;
  bcd.Precision = static_cast<uint8_t>(aPrecision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(aScale | (aNegative ? kSignBit : 0));
  for (int32_t i = aPrecision - 1; i >= 0 && aMagnitude != 0; --i) {
    bcd.SetDigit(i, static_cast<uint8_t>(aMagnitude % 10));
    aMagnitude /= 10;
  }
  return bcd;
}

// Currency as a decimal of precision 32 and scale 4.
TzdBcd CurrencyToBcd(int64_t aValue) {
  const bool negative = aValue < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64_t, which
  // has no positive counterpart. For example, -12345 gives 12345 and a set sign, meaning -1.2345.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  return BcdFromMagnitude(magnitude, negative, 32, 4);
}

// Round half to even of aValue / aDivisor, exact.
int64_t DivRoundHalfEven(int64_t aValue, int64_t aDivisor) {
  // Division truncates toward zero, and the remainder decides whether to go one step further out.
  // With divisor 10, 25 stays at 2, 35 goes to 4 and -35 to -4. The step takes its sign from
  // aValue because q may be 0, as for -7. The divisor must be positive.
  int64_t q = aValue / aDivisor;
  const int64_t r = aValue % aDivisor;
  const int64_t twice = r < 0 ? -2 * r : 2 * r;
  if (twice > aDivisor || (twice == aDivisor && (q & 1) != 0)) q += aValue < 0 ? -1 : 1;
  return q;
}

[[noreturn]] void RaiseVariantConversion(const TzdVariant& aValue, const char16_t* aTarget) {
  throw EzdVariantError(zdFormat(u"Could not convert variant of type (%s) into type (%s)",
                                 {TzdVariant::TypeName(aValue.GetType()), aTarget}));
}

// A floating-point value times 10000, rounded half to even, as Currency.
int64_t DoubleToCurrency(double aValue) {
  if (!std::isfinite(aValue)) RaiseOverflow();
  const long double scaled = std::nearbyint(static_cast<long double>(aValue) * 10000.0L);
  if (scaled < -9223372036854775808.0L || scaled >= 9223372036854775808.0L) RaiseOverflow();
  return static_cast<int64_t>(scaled);
}

// The value as Currency by the variant rules; a value outside the Currency
// range fails with 9985.
int64_t VariantToCurrency(const TzdVariant& aValue) {
  switch (aValue.GetType()) {
    case TzdVarType::Empty:
      return 0;
    case TzdVarType::Currency:
      return aValue.GetInt();
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
    case TzdVarType::Boolean: {
      int64_t result = 0;
      if (__builtin_mul_overflow(aValue.AsInt64(), static_cast<int64_t>(10000), &result)) RaiseOverflow();
      return result;
    }
    case TzdVarType::UInt64:
      if (aValue.GetUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 10000)) RaiseOverflow();
      return static_cast<int64_t>(aValue.GetUInt64()) * 10000;
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Date:
      return DoubleToCurrency(aValue.GetFloat());
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString:
    case TzdVarType::Custom: {
      TzdBcd bcd;
      if (aValue.GetType() == TzdVarType::Custom) {
        // A custom variant of another kind, like text that doesn't parse, leaves the switch and
        // raises the conversion error, while a number out of range raises 9985. Text that trims to
        // nothing counts as zero.
        if (!zdVarIsFmtBcd(aValue)) break;
        bcd = zdVarToBcd(aValue);
      } else if (!zdTryStrToBcdDefault(zdTrim(aValue.AsText()), bcd)) {
        break;
      }
      int64_t result = 0;
      if (!zdBcdToCurr(bcd, result)) RaiseOverflow();
      return result;
    }
    default:
      break;
  }
  RaiseVariantConversion(aValue, u"Currency");
}

}  // namespace

// ---------------------------------------------------------------------------
// Packing

TzdBcdDigitLoss zdBcdToStoredBcd(const TzdBcd& aBcd, TzdBcd& aStored, int32_t aPrecision, int32_t aScale,
                                 bool aRoundHalfEven) {
  if (aBcd.Precision > kzdBcdMaxDigits) RaiseOverflow();
  if (aPrecision < 1 || aPrecision > kzdBcdMaxDigits || aScale < 0 || aScale > kzdBcdMaxScale ||
      aScale > aPrecision) {
    RaiseOverflow();
  }
  TzdBcd target;
  target.Precision = static_cast<uint8_t>(aPrecision);
  target.SignSpecialPlaces = static_cast<uint8_t>(aScale | (aBcd.SignSpecialPlaces & kSignAndSpecial));
  TzdBcdDigitLoss loss = kzdBcdLossNone;
  // The shift turns a source digit index into a target index so that the decimal points coincide.
  // Packing 12.345 (precision 5, scale 3) for precision 6 and scale 2 gives 4 - 2 = 2: the digits
  // 1, 2, 3, 4 land at 2 to 5, and the 5 falls at 6, past the end, as a loss on the right.
  const int32_t shift = (aPrecision - aScale) - (aBcd.Precision - aBcd.Scale());
  for (int32_t i = 0; i < aBcd.Precision; ++i) {
    const uint8_t digit = aBcd.Digit(i);
    const int32_t p = i + shift;
    if (p < 0) {
      if (digit != 0) loss |= kzdBcdLossLeft;
    } else if (p >= aPrecision) {
      if (digit != 0) loss |= kzdBcdLossRight;
    } else {
      target.SetDigit(p, digit);
    }
  }
  if (aRoundHalfEven && (loss & kzdBcdLossRight) != 0) {
    // The first digit dropped (a leading zero when the source starts further
    // right) and whether any after it is not zero decide; a tie goes to the
    // even last digit kept.
    const int32_t first = aPrecision - shift;
    const uint8_t dropped = first >= 0 && first < aBcd.Precision ? aBcd.Digit(first) : 0;
    bool beyond = false;
    for (int32_t i = std::max(first + 1, 0); i < aBcd.Precision && !beyond; ++i) beyond = aBcd.Digit(i) != 0;
    // In the example of 12.345 at scale 2, the dropped 5 is a tie and the last digit kept is an
    // even 4, so 12.34 stands; 12.355 would become 12.36.
    const bool odd = (target.Digit(aPrecision - 1) & 1) != 0;
    if (dropped > 5 || (dropped == 5 && (beyond || odd))) {
      int32_t p = aPrecision - 1;
      // The carry turns trailing nines into zeros and raises the next digit that isn't 9: 1.995 at
      // scale 2 ends as 2.00. If every digit is 9, none is left to raise.
      for (; p >= 0 && target.Digit(p) == 9; --p) target.SetDigit(p, 0);
      if (p >= 0) {
        target.SetDigit(p, static_cast<uint8_t>(target.Digit(p) + 1));
      } else {
        loss |= kzdBcdLossLeft;
      }
    }
  }
  aStored = target;
  return loss;
}

void zdBcdToStoredBcdChecked(const TzdBcd& aBcd, int32_t aPrecision, int32_t aScale, TzdBcd& aStored,
                             TzdBcdDigitLoss aAllowed) {
  // Packing into a local first keeps aStored unchanged when a loss that isn't allowed raises.
  TzdBcd stored;
  if ((zdBcdToStoredBcd(aBcd, stored, aPrecision, aScale) & ~aAllowed) != 0) RaiseOverflow();
  aStored = stored;
}

TzdBcdDigitLoss zdCurrencyToStoredBcd(int64_t aValue, TzdBcd& aStored, int32_t aPrecision, int32_t aScale) {
  return zdBcdToStoredBcd(CurrencyToBcd(aValue), aStored, aPrecision, aScale);
}

void zdCurrencyToStoredBcdChecked(int64_t aValue, TzdBcd& aStored, int32_t aPrecision, int32_t aScale,
                                  TzdBcdDigitLoss aAllowed) {
  zdBcdToStoredBcdChecked(CurrencyToBcd(aValue), aPrecision, aScale, aStored, aAllowed);
}

void zdVariantToStoredFmtBcd(const TzdVariant& aValue, int32_t aPrecision, int32_t aScale, void* aBuffer,
                             int32_t aBufferLength) {
  // Precision 20 needs (20 + 1) / 2 + 2 = 12 bytes: one for the precision, one for sign and scale,
  // and ten for the digits at two a byte. The length test and the packing both precede the copy,
  // so a failing value leaves the buffer untouched.
  if (aBufferLength < zdStoredBcdLength(aPrecision)) RaiseOverflow();
  TzdBcd stored;
  zdBcdToStoredBcdChecked(zdVarToBcd(aValue), aPrecision, aScale, stored, kzdBcdLossRight);
  const int32_t n = aBufferLength < kzdBcdSize ? aBufferLength : kzdBcdSize;
  std::memcpy(aBuffer, &stored, static_cast<size_t>(n));
  if (aBufferLength > n) std::memset(static_cast<uint8_t*>(aBuffer) + n, 0, static_cast<size_t>(aBufferLength - n));
}

int64_t zdVariantToBcdCurrency(const TzdVariant& aValue, int32_t aUnits, int32_t aDecPl) {
  int64_t s = VariantToCurrency(aValue);
  if (aDecPl >= 0 && aDecPl < 4) {
    int64_t step = 1;
    // With aDecPl 2 the step is 10 * 10 = 100, so 1.2367, held as 12367, gives q = 124 and ends as
    // 12400. From 4 decimals on there is nothing to round, as Currency has no more.
    for (int32_t i = aDecPl; i < 4; ++i) step *= 10;
    // Rounding away from zero near either end of the range leaves it.
    const int64_t q = DivRoundHalfEven(s, step);
    if (q > std::numeric_limits<int64_t>::max() / step || q < std::numeric_limits<int64_t>::min() / step) {
      RaiseOverflow();
    }
    s = q * step;
  }
  const int32_t p = aUnits - aDecPl;
  if (p <= 0) RaiseOverflow();
  // The whole part of a Currency value is at most 922337203685477, below 10^15, so from p = 15 on
  // no limit can be exceeded and only the smallest int64_t is refused.
  if (p < 15) {
    int64_t limit = 1;
    for (int32_t i = 0; i < p; ++i) limit *= 10;
    const int64_t n = s / 10000;
    if (n > limit || n < -limit) RaiseOverflow();
  } else if (s == std::numeric_limits<int64_t>::min()) {
    RaiseOverflow();  // its magnitude exceeds 9223372036854775807
  }
  return s;
}

TzdVariant zdStoredBcdToVariant(const TzdBcd& aStored) { return zdVarFmtBcdCreate(aStored); }

TzdVariant zdStoredBcdToVariant(const void* aBuffer, int32_t aLength) {
  TzdBcd bcd;
  // The length is clamped at both ends: a negative one copies nothing, and a long one can't write
  // past bcd. The precision is tested after the copy because it comes from the image.
  const int32_t n = aLength < 0 ? 0 : (aLength < kzdBcdSize ? aLength : kzdBcdSize);
  std::memcpy(&bcd, aBuffer, static_cast<size_t>(n));
  if (bcd.Precision > kzdBcdMaxDigits) RaiseOverflow();
  return zdVarFmtBcdCreate(bcd);
}

// ---------------------------------------------------------------------------
// The FmtBCD variant

TzdVariant zdVarFmtBcdCreate(const TzdBcd& aBcd) { return TzdVariant::FmtBcd(aBcd); }

bool zdVarIsFmtBcd(const TzdVariant& aValue) { return aValue.IsFmtBcd(); }

TzdBcd zdVarToBcd(const TzdVariant& aValue) {
  switch (aValue.GetType()) {
    case TzdVarType::Empty:
      return TextZero();
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
    case TzdVarType::UInt64:
      // The precision follows the digits: 250 gives precision 3 and scale 0, whereas 0 becomes the
      // text zero with precision 8 and scale 2.
      return zdStrToBcd(aValue.AsText());
    case TzdVarType::Boolean:
      return zdStrToBcd(zdInt64ToStr(aValue.AsInt64()));
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Date:
      return zdDoubleToBcd(aValue.GetFloat());
    case TzdVarType::Currency:
      return CurrencyToBcd(aValue.GetInt());
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString:
      return zdStrToBcd(zdTrim(aValue.AsText()));
    case TzdVarType::Custom: {
      if (!zdVarIsFmtBcd(aValue)) break;
      const TzdBcd bcd = aValue.GetBcd();
      // zdStoredBcdToVariant checks only the precision of a field image, so a digit above 9 or a
      // scale above the precision is caught here.
      if (!IsWellFormed(bcd)) RaiseOverflow();
      return bcd;
    }
    default:
      break;
  }
  RaiseVariantConversion(aValue, u"FMTBcd");
}

// ---------------------------------------------------------------------------
// Conversions

int zdBcdCompare(const TzdBcd& a, const TzdBcd& b) {
  struct TParts {
    bool Negative = false;
    std::string Integer;   // without leading zeros
    std::string Fraction;  // without trailing zeros
  };
  // Stripping the zeros that carry no value lets numbers of different precision and scale compare
  // equal, as 1.50 and 1.5 do. A malformed operand raises 9985.
  auto split = [](const TzdBcd& x) {
    if (!IsWellFormed(x)) RaiseOverflow();
    TParts parts;
    const int32_t intDigits = x.Precision - x.Scale();
    for (int32_t i = 0; i < x.Precision; ++i) {
      const char c = static_cast<char>('0' + x.Digit(i));
      if (i < intDigits) {
        if (!(parts.Integer.empty() && c == '0')) parts.Integer += c;
      } else {
        parts.Fraction += c;
      }
    }
    while (!parts.Fraction.empty() && parts.Fraction.back() == '0') parts.Fraction.pop_back();
    parts.Negative = x.IsNegative() && !(parts.Integer.empty() && parts.Fraction.empty());
    return parts;
  };
  const TParts pa = split(a), pb = split(b);
  if (pa.Negative != pb.Negative) return pa.Negative ? -1 : 1;
  int magnitude = 0;
  // Without leading zeros, the longer integer part is the larger. Fractions compare as text from
  // the left: "5" follows "45", as 0.5 exceeds 0.45, and the prefix "5" comes before "51".
  if (pa.Integer.size() != pb.Integer.size()) {
    magnitude = pa.Integer.size() < pb.Integer.size() ? -1 : 1;
  } else {
    magnitude = pa.Integer.compare(pb.Integer);
    if (magnitude == 0) magnitude = pa.Fraction.compare(pb.Fraction);
    magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
  }
  return pa.Negative ? -magnitude : magnitude;
}

std::string zdBcdToStr(const TzdBcd& aBcd) {
  if (aBcd.Precision == 0 || !IsWellFormed(aBcd)) throw EBcdOverflowException(kBcdOverflowText);
  const std::string separator = zdWideStringToString(std::u16string(1, GlobalSeparator()), 0);
  const int32_t scale = aBcd.Scale();
  const int32_t separatorAt = aBcd.Precision - scale;
  std::string text;
  for (int32_t i = 0; i < aBcd.Precision; ++i) {
    if (scale > 0 && i == separatorAt) {
      // The added zero turns .5 into 0.5. It also makes the text non-empty, so the fraction's own
      // leading zeros are no longer skipped, as in 0.05.
      if (text.empty()) text += '0';
      text += separator;
    }
    const uint8_t digit = aBcd.Digit(i);
    if (digit == 0 && text.empty()) continue;
    text += static_cast<char>('0' + digit);
  }
  // Only a decimal with a scale may lose trailing zeros; 100 with scale 0 must keep them. 7.50
  // becomes 7.5, and 7.00 becomes 7 once the bare separator goes too.
  if (scale > 0) {
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (text.size() >= separator.size() && text.compare(text.size() - separator.size(), separator.size(), separator) == 0) {
      text.erase(text.size() - separator.size());
    }
  }
  if (text.empty() || text == "0") return "0";
  if (aBcd.IsNegative()) text.insert(text.begin(), '-');
  return text;
}

double zdBcdToDouble(const TzdBcd& aBcd) {
  std::string text = zdBcdToStr(aBcd);
  const std::string separator = zdWideStringToString(std::u16string(1, GlobalSeparator()), 0);
  const size_t at = text.find(separator);
  // std::from_chars accepts only a point as the decimal separator, whatever the global settings
  // say.
  if (at != std::string::npos) text.replace(at, separator.size(), ".");
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool zdTryStrToBcd(std::u16string_view aText, TzdBcd& aBcd, char16_t aSeparator) {
  // Blanks, a leading "+" and exponents are refused here, which is why the variant conversions
  // trim their text before calling.
  for (char16_t c : aText) {
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == aSeparator)) return false;
  }
  if (aText.empty() || aText == u"0") {
    aBcd = TextZero();
    return true;
  }
  size_t start = 0;
  const bool negative = aText[0] == u'-';
  if (negative) start = 1;
  // The rest must be digits with at most one separator, and hold a digit.
  size_t separators = 0, digits = 0;
  for (size_t i = start; i < aText.size(); ++i) {
    if (aText[i] == u'-') return false;
    if (aText[i] == aSeparator) {
      ++separators;
    } else {
      ++digits;
    }
  }
  if (separators > 1 || digits == 0) return false;
  while (start < aText.size() && aText[start] == u'0') ++start;
  std::u16string_view rest = aText.substr(start);
  size_t separatorPos = rest.find(aSeparator);  // 0-based
  if (rest.empty() || rest == std::u16string_view(&aSeparator, 1)) {
    // Only zeros: a negative zero is refused, zero is the text zero.
    if (negative) return false;
    aBcd = TextZero();
    return true;
  }
  if (rest.size() > static_cast<size_t>(kzdBcdMaxDigits)) {
    // The 64 characters include the separator, so a text cut here keeps 63 digits, and its scale
    // can't grow past 63 into the flag bits.
    if (separatorPos != std::u16string_view::npos && separatorPos < static_cast<size_t>(kzdBcdMaxDigits)) {
      rest = rest.substr(0, kzdBcdMaxDigits);
    } else if (separatorPos == static_cast<size_t>(kzdBcdMaxDigits)) {
      rest = rest.substr(0, kzdBcdMaxDigits);  // 64 integer digits; the fraction is lost
      separatorPos = std::u16string_view::npos;
    } else {
      return false;
    }
  }
  const int32_t length = static_cast<int32_t>(rest.size());
  int32_t precision = length, scale = 0;
  if (separatorPos != std::u16string_view::npos) {
    // For "12.50" the length is 5 and separatorPos 2, so the precision is 4 and the scale 5 - (2 +
    // 1) = 2. The trailing zero of the text is kept.
    precision = length - 1;
    scale = length - (static_cast<int32_t>(separatorPos) + 1);
  }
  TzdBcd bcd;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(scale | (negative ? kSignBit : 0));
  int32_t digit = 0;
  for (char16_t c : rest) {
    if (c == aSeparator) continue;
    bcd.SetDigit(digit++, static_cast<uint8_t>(c - u'0'));
  }
  aBcd = bcd;
  return true;
}

bool zdTryStrToBcdDefault(std::u16string_view aText, TzdBcd& aBcd) {
  return zdTryStrToBcd(aText, aBcd, GlobalSeparator());
}

TzdBcd zdStrToBcdWithSeparator(std::u16string_view aText, char16_t aSeparator) {
  TzdBcd bcd;
  if (!zdTryStrToBcd(aText, bcd, aSeparator)) {
    throw EBcdException(zdFormat(u"%s is not a valid BCD value", {aText}));
  }
  return bcd;
}

TzdBcd zdStrToBcd(std::u16string_view aText) { return zdStrToBcdWithSeparator(aText, GlobalSeparator()); }

TzdBcd zdDoubleToBcd(double aValue) {
  if (!std::isfinite(aValue)) {
    throw EBcdException(zdFormat(u"%s is not a valid BCD value",
                                 {std::isnan(aValue) ? u"NAN" : (aValue > 0 ? u"INF" : u"-INF")}));
  }
  std::u16string text;
  if (aValue == 0) {
    text = u"0";  // also for -0.0, which the general format would write "-0"
  } else {
    // 15 significant digits, as the general format gives them, laid out in
    // fixed notation (the parser takes no exponent).
    char buffer[64];
    // Fourteen places after the point make 15 significant digits. 1234.5 is written as
    // 1.23450000000000e+03, which yields the digits 12345 and the exponent 3.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), aValue, std::chars_format::scientific, 14);
    std::string scientific(buffer, end);
    const size_t e = scientific.find('e');
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string digits;
    for (size_t i = 0; i < e; ++i) {
      if (scientific[i] >= '0' && scientific[i] <= '9') digits += scientific[i];
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The number of digits before the point picks the layout. 1500 has digits 15 and a count of 4,
    // so two zeros follow; 1234.5 is split after four digits; 0.00125 has digits 125 and a count
    // of -2, giving "0.", two zeros and 125.
    const int integerDigits = exponent + 1;
    std::string fixed;
    if (integerDigits >= static_cast<int>(digits.size())) {
      fixed = digits + std::string(static_cast<size_t>(integerDigits) - digits.size(), '0');
    } else if (integerDigits > 0) {
      fixed = digits.substr(0, static_cast<size_t>(integerDigits)) + '.' + digits.substr(static_cast<size_t>(integerDigits));
    } else {
      fixed = "0." + std::string(static_cast<size_t>(-integerDigits), '0') + digits;
    }
    if (aValue < 0) fixed.insert(fixed.begin(), '-');
    text = zdAsciiToUtf16(fixed);
    // zdStrToBcd expects the global separator, so the point is replaced first. Values from 1e64 up
    // have more than 64 integer digits and fail there with EBcdException.
    for (char16_t& c : text) {
      if (c == u'.') c = GlobalSeparator();
    }
  }
  return zdStrToBcd(text);
}

bool zdBcdToCurr(const TzdBcd& aBcd, int64_t& aValue) {
  if (aBcd.Precision == 0 || !IsWellFormed(aBcd)) return false;
  // value * 10^4 = the first (precision - scale + 4) digits as an integer,
  // the rest rounded off.
  const int32_t keep = aBcd.Precision - aBcd.Scale() + 4;
  unsigned __int128 magnitude = 0;
  for (int32_t i = 0; i < aBcd.Precision && i < keep; ++i) {
    magnitude = magnitude * 10 + aBcd.Digit(i);
    // Leaving as soon as the range is exceeded also keeps the 128-bit accumulator from overflowing
    // on a long run of digits.
    if (magnitude > kInt64Magnitude) return false;
  }
  for (int32_t i = aBcd.Precision; i < keep; ++i) {
    magnitude *= 10;
    if (magnitude > kInt64Magnitude) return false;
  }
  if (keep >= 0 && keep < aBcd.Precision) {
    const uint8_t first = aBcd.Digit(keep);
    bool beyond = false;
    for (int32_t i = keep + 1; i < aBcd.Precision; ++i) beyond = beyond || aBcd.Digit(i) != 0;
    if (first > 5 || (first == 5 && (beyond || (magnitude & 1) != 0))) ++magnitude;
  }
  const bool negative = aBcd.IsNegative();
  // A negative value may reach 2^63, while a positive one must stay below it, also after rounding
  // has added one. The negation is done unsigned so that 2^63 becomes the smallest int64_t without
  // signed overflow.
  if (negative ? magnitude > kInt64Magnitude : magnitude >= kInt64Magnitude) return false;
  aValue = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude)) : static_cast<int64_t>(magnitude);
  return true;
}

// Entries are positional and must follow the member order of TzdBcdOperations. Their signatures
// all differ, so a swapped pair doesn't compile, and constinit rejects an initialiser that would
// have to run at start-up.
constinit const TzdBcdOperations zdBcdOperations{
    &zdBcdCompare,  &zdBcdToDouble, &zdStrToBcd,           &zdStrToBcdWithSeparator,
    &zdDoubleToBcd, &zdTryStrToBcdDefault, &zdTryStrToBcd, &zdBcdToCurr,
};

namespace {
constexpr const TzdUnit* kFmtBcdUses[] = {&zdllUtilsUnit, &zdllWideStringUnit, &zdllVariantUnit};
}  // namespace

constinit const TzdUnit zdsdFmtBcdUnit{u"zdsdFmtBcd", nullptr, nullptr, kFmtBcdUses};
