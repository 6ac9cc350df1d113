// SQL values; see zdsqlValue.h.
#include "engine/sql/core/zdsqlValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFmtBcd.h"

namespace {

// Converts, adds, compares and hashes SQL values held in TzdVariant. NumClassOf sorts a value into
// a number class, and that class picks the route: checked 64-bit integers, Currency as integers
// scaled by 10000, decimals as digit strings (TDec), doubles, or dates as day counts. The
// arithmetic entry points pass through NumericOp, which settles NULL, string operands and a zero
// divisor before it hands the pair to one of the class routines. Overflow and division by zero
// come back as result codes, while unreadable text and incompatible types throw. Ordering,
// equality and hashing start from the same classes, so a change to how a class is compared has to
// be matched in zdSqlValueHash. No state is kept between calls.
constexpr int64_t kMsPerDay = 86400000;

// What a value is for arithmetic and ordering.
enum TNumClass : uint8_t { ncNone, ncInt, ncCurrency, ncBcd, ncFloat, ncDate };

// Boolean shares the integer class, so TRUE + 1 is integer arithmetic and gives 2. A Custom value
// is a number just when it holds a decimal; whatever falls to ncNone is left to the callers, which
// test for NULL and strings themselves.
TNumClass NumClassOf(const TzdVariant& v) {
  switch (zdVarKind(v.GetType()).Class) {
    case TzdVarClass::Integer:
    case TzdVarClass::Boolean:
      return ncInt;
    case TzdVarClass::Float:
      return ncFloat;
    case TzdVarClass::Currency:
      return ncCurrency;
    case TzdVarClass::Date:
      return ncDate;
    case TzdVarClass::Custom:
      return v.IsFmtBcd() ? ncBcd : ncNone;
    default:
      return ncNone;
  }
}

// An integer kind's value widened without loss (UInt64 above INT64_MAX
// included).
__int128 WideInt(const TzdVariant& v) {
  // Read through its own getter, because a value of 2^63 or more has no signed 64-bit form.
  if (v.GetType() == TzdVarType::UInt64) return static_cast<__int128>(v.GetUInt64());
  // Any stored non-zero counts as 1, so two TRUE values with different bits stay equal.
  if (v.GetType() == TzdVarType::Boolean) return v.GetInt() != 0 ? 1 : 0;
  // CurrencyOp and CompareNumbers also pass Currency values here. For those the result is the raw
  // count of ten-thousandths: 1.5 gives 15000.
  return v.GetInt();
}

// Being noreturn lets zdSqlValueOrder end on this call without a return value, and lets NumericOp
// go on knowing that both classes are numbers.
[[noreturn]] void Incompatible(const TzdVariant& a, const TzdVariant& b) {
  throw EzdInternalSQLException(u"Incompatible types: %s and %s",
                                {TzdVariant::TypeName(a.GetType()), TzdVariant::TypeName(b.GetType())});
}

// ---- exact decimals as digit strings -------------------------------------

struct TDec {
  // The value is Digits read as an integer, divided by 10^Scale: -1.25 is Neg, "125" and Scale 2.
  // Digits may be shorter than Scale, as 0.05 is "5" with Scale 2. Zero carries no sign once
  // DecNormalise has run.
  bool Neg = false;
  std::string Digits;  // most significant first, "0" for zero
  int32_t Scale = 0;
};

// Drops leading zeros and leaves Scale alone, so "0005" at Scale 3 becomes "5" at Scale 3, still
// 0.005.
void DecNormalise(TDec& d) {
  size_t first = d.Digits.find_first_not_of('0');
  // An empty string lands here as well as one of zeros. Clearing the sign keeps a negative zero
  // from reaching the BCD form.
  if (first == std::string::npos) {
    d.Digits = "0";
    d.Neg = false;
    return;
  }
  d.Digits.erase(0, first);
}

TDec DecFromInt(__int128 v) {
  TDec d;
  d.Neg = v < 0;
  // The lowest 128-bit value has no positive counterpart, so 1 is added before negating and again
  // after the cast to unsigned: for -5 that is -(-4) + 1 = 5.
  unsigned __int128 u = d.Neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  // The body runs once even for 0, which gives "0" rather than an empty string.
  do {
    d.Digits.insert(d.Digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return d;
}

TDec DecFromBcd(const TzdBcd& b) {
  TDec d;
  d.Neg = b.IsNegative();
  d.Scale = b.Scale();
  // Bounded by the digit capacity as well as by Precision, so a Precision beyond the capacity does
  // not read past the digits.
  for (int32_t i = 0; i < b.Precision && i < kzdBcdMaxDigits; ++i) d.Digits.push_back(static_cast<char>('0' + b.Digit(i)));
  if (d.Digits.empty()) d.Digits = "0";
  DecNormalise(d);
  return d;
}

// For the exact kinds. A float or date has no exact decimal route here and ends in the assertion,
// so callers must sort those out first.
TDec DecOf(const TzdVariant& v) {
  switch (NumClassOf(v)) {
    case ncInt:
      return DecFromInt(WideInt(v));
    case ncCurrency: {
      // The stored integer already counts ten-thousandths, so setting the scale is the whole
      // conversion: 12345 with Scale 4 is 1.2345.
      TDec d = DecFromInt(v.GetInt());
      d.Scale = 4;
      return d;
    }
    case ncBcd:
      return DecFromBcd(v.GetBcd());
    default:
      zdAssert(false, u"zdsqlValue");
      return TDec();
  }
}

// Raises the scale by appending zeros, which keeps the value: "15" at Scale 1 becomes "1500" at
// Scale 3. A smaller aScale changes nothing, so no digits are lost here.
void DecRescale(TDec& d, int32_t aScale) {
  if (aScale > d.Scale) {
    d.Digits.append(static_cast<size_t>(aScale - d.Scale), '0');
    d.Scale = aScale;
  }
}

// Takes the longer string as the larger number, which needs strings of one scale without leading
// zeros. At equal length the character order is the numeric order.
int DecCompareMagnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string DecAddMagnitude(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  // Runs on while a carry is left, so 999 + 1 gets its fourth digit. Digits are produced lowest
  // first and reversed at the end.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(static_cast<char>('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  return r;
}

// a - b for |a| >= |b|.
std::string DecSubMagnitude(const std::string& a, const std::string& b) {
  // The result is as long as a and may start with zeros: 100 - 99 gives "001". The caller has to
  // normalise it.
  std::string r;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int s = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) s -= b[b.size() - 1 - i] - '0';
    borrow = s < 0 ? 1 : 0;
    if (s < 0) s += 10;
    r.push_back(static_cast<char>('0' + s));
  }
  std::reverse(r.begin(), r.end());
  return r;
}

TDec DecAdd(TDec a, TDec b) {
  // Both operands go to the larger scale so that their last digits stand for the same power of
  // ten: 1.5 + 0.25 is added as 150 + 25 = 175 at Scale 2.
  int32_t scale = std::max(a.Scale, b.Scale);
  DecRescale(a, scale);
  DecRescale(b, scale);
  TDec r;
  r.Scale = scale;
  if (a.Neg == b.Neg) {
    r.Neg = a.Neg;
    r.Digits = DecAddMagnitude(a.Digits, b.Digits);
  } else if (DecCompareMagnitude(a.Digits, b.Digits) >= 0) {
    r.Neg = a.Neg;
    r.Digits = DecSubMagnitude(a.Digits, b.Digits);
  } else {
    r.Neg = b.Neg;
    r.Digits = DecSubMagnitude(b.Digits, a.Digits);
  }
  DecNormalise(r);
  return r;
}

TDec DecMul(const TDec& a, const TDec& b) {
  // One column per possible digit, since a product has no more digits than its factors together.
  // Columns collect plain sums first: 12 x 12 leaves 0, 1, 4, 4, which reads "0144" before
  // normalising.
  std::vector<int> acc(a.Digits.size() + b.Digits.size(), 0);
  for (size_t i = 0; i < a.Digits.size(); ++i)
    for (size_t j = 0; j < b.Digits.size(); ++j)
      acc[i + j + 1] += (a.Digits[i] - '0') * (b.Digits[j] - '0');
  // Carries are settled from the last column forwards. Column 0 takes the final carry and needs no
  // split, because the whole product fits the columns.
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  TDec r;
  for (int v : acc) r.Digits.push_back(static_cast<char>('0' + v));
  r.Neg = a.Neg != b.Neg;
  // Scales add up in a product: 1.5 x 0.25 is 15 x 25 = 375 at Scale 3, or 0.375.
  r.Scale = a.Scale + b.Scale;
  DecNormalise(r);
  return r;
}

// The decimal as a BCD value; false when it cannot be held (more than 64
// integer digits). Fraction digits beyond what fits are rounded half to even.
bool DecToBcd(TDec d, TzdBcd& aBcd) {
  // Trailing fraction zeros carry no value; drop them so that a product keeps
  // as many significant digits as possible.
  while (d.Scale > 0 && d.Digits.size() > 1 && d.Digits.back() == '0') {
    d.Digits.pop_back();
    --d.Scale;
  }
  // Zero or negative for values below 0.1: 0.005 is "5" at Scale 3 and gives -2.
  int32_t intDigits = static_cast<int32_t>(d.Digits.size()) - d.Scale;
  if (intDigits > kzdBcdMaxDigits) return false;
  // The fraction gets the room the integer part leaves, and at least one digit is reserved for the
  // 0 before the point. With 60 integer digits at most 4 fraction digits remain.
  int32_t maxScale = std::min(kzdBcdMaxScale, kzdBcdMaxDigits - std::max(intDigits, 1));
  if (d.Scale > maxScale) {
    int32_t drop = d.Scale - maxScale;
    // More digits to drop than there are means less than a tenth of the last kept place, which
    // rounds to zero. When both counts are equal the first dropped digit still decides, so that
    // case goes through the rounding below.
    if (drop > static_cast<int32_t>(d.Digits.size())) {
      d.Digits = "0";
    } else {
      std::string kept = d.Digits.substr(0, d.Digits.size() - static_cast<size_t>(drop));
      std::string gone = d.Digits.substr(d.Digits.size() - static_cast<size_t>(drop));
      if (kept.empty()) kept = "0";
      // Rounds up above one half, and at exactly one half just when the last kept digit is odd:
      // 2.5 gives 2, 3.5 gives 4, 2.51 gives 3.
      bool up = gone[0] > '5' || (gone[0] == '5' && (gone.find_first_not_of('0', 1) != std::string::npos ||
                                                     ((kept.back() - '0') & 1) != 0));
      if (up) kept = DecAddMagnitude(kept, "1");
      d.Digits = kept;
    }
    d.Scale = maxScale;
    DecNormalise(d);
    if (static_cast<int32_t>(d.Digits.size()) - d.Scale > kzdBcdMaxDigits) return false;
  }
  std::string digits = d.Digits;
  // The BCD digits include the fraction's leading zeros and one digit before the point, so 0.05 is
  // padded from "5" to "005".
  if (static_cast<int32_t>(digits.size()) < d.Scale + 1)
    digits.insert(0, static_cast<size_t>(d.Scale + 1) - digits.size(), '0');
  aBcd = TzdBcd();
  aBcd.Precision = static_cast<uint8_t>(digits.size());
  // The low bits hold the scale and the top bit the sign. Zero is written without a sign.
  aBcd.SignSpecialPlaces = static_cast<uint8_t>(d.Scale | (d.Neg && d.Digits != "0" ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) aBcd.SetDigit(static_cast<int32_t>(i), static_cast<uint8_t>(digits[i] - '0'));
  return true;
}

// True when each fraction digit is zero, with the integer part in aValue: "1500" at Scale 2 gives
// 15. On false aValue is left untouched.
bool DecIsIntegral(const TDec& d, __int128& aValue) {
  for (int32_t i = 0; i < d.Scale; ++i)
    if (d.Digits.size() > static_cast<size_t>(i) && d.Digits[d.Digits.size() - 1 - static_cast<size_t>(i)] != '0')
      return false;
  std::string intPart = d.Scale >= static_cast<int32_t>(d.Digits.size())
                            ? std::string("0")
                            : d.Digits.substr(0, d.Digits.size() - static_cast<size_t>(d.Scale));
  // Thirty digits fit a signed 128-bit integer with room to spare, so the loop below cannot
  // overflow. Longer whole numbers are reported as false, and zdSqlValueHash then hashes them as
  // doubles.
  if (intPart.size() > 30) return false;
  __int128 v = 0;
  for (char c : intPart) v = v * 10 + (c - '0');
  aValue = d.Neg ? -v : v;
  return true;
}

// ---- numbers as doubles ---------------------------------------------------

double AsFloat(const TzdVariant& v) {
  // The lossy route: integers and decimals with more digits than a double holds are rounded. A
  // Currency of 15000 ten-thousandths gives 1.5, and a date gives its day count.
  switch (NumClassOf(v)) {
    case ncInt:
      return static_cast<double>(WideInt(v));
    case ncCurrency:
      return static_cast<double>(v.GetInt()) / 10000.0;
    case ncBcd:
      return zdBcdToDouble(v.GetBcd());
    case ncFloat:
    case ncDate:
      return v.GetFloat();
    default:
      zdAssert(false, u"zdsqlValue");
      return 0;
  }
}

// A string operand meeting a number or date is converted; two strings meeting
// in a numeric operation are both read as numbers.
TzdVariant ReadAsNumberFor(const TzdVariant& v, const TzdVariant& other) {
  // Next to a date the text has to be a date or time; a plain number such as '1' is refused there.
  // Both readers throw on text they cannot read.
  if (NumClassOf(other) == ncDate) return TzdVariant::Date(zdSqlTextToDate(zdSqlValueToText(v)));
  return zdSqlTextToNumber(zdSqlValueToText(v));
}

// Brings both operands of a numeric operation to number kinds.
void NumericOperands(const TzdVariant& a, const TzdVariant& b, TzdVariant& ra, TzdVariant& rb, bool& aConverted) {
  // With no string on either side ra and rb stay unset, and the caller must go on with its
  // original operands. The flag tells which case applies.
  aConverted = false;
  bool aStr = a.IsString(), bStr = b.IsString();
  if (!aStr && !bStr) return;
  aConverted = true;
  // The left side is converted first and the right side is then read against the result. Two
  // strings thus both become numbers, because an unconverted string does not count as a date.
  ra = aStr ? ReadAsNumberFor(a, b) : a;
  rb = bStr ? ReadAsNumberFor(b, ra) : b;
}

// Expects v already scaled to ten-thousandths. Leaves r untouched when the value does not fit 64
// bits.
bool CheckedCurrency(__int128 v, TzdVariant& r) {
  if (v > INT64_MAX || v < INT64_MIN) return false;
  r = TzdVariant::Currency(static_cast<int64_t>(v));
  return true;
}

// Rounds a / b half to even (b != 0).
__int128 DivRoundHalfEven(__int128 a, __int128 b) {
  // C++ division truncates towards zero, so the quotient is corrected by one where needed. 7 / 2
  // is 3 with remainder 1, a tie on an odd quotient, and becomes 4; 5 / 2 stays 2.
  __int128 q = a / b, rem = a % b;
  if (rem == 0) return q;
  __int128 twice = (rem < 0 ? -rem : rem) * 2, absb = b < 0 ? -b : b;
  // The sign comes from the operands, because a quotient of 0 has lost it: -3 / 4 truncates to 0
  // and has to round to -1.
  bool neg = (a < 0) != (b < 0);
  if (twice > absb || (twice == absb && (q & 1) != 0)) q += neg ? -1 : 1;
  return q;
}

enum TOp : uint8_t { opAdd, opSub, opMul, opDiv };

// Dates count in days.
TzdSqlArithResult DateOp(TOp op, TNumClass na, TNumClass nb, const TzdVariant& a, const TzdVariant& b,
                         TzdVariant& r) {
  // Works on plain day counts. A zero divisor has been turned away by NumericOp before this point.
  double x = AsFloat(a), y = AsFloat(b);
  switch (op) {
    case opAdd:
      r = TzdVariant::Date(x + y);
      break;
    case opSub:
      // A date less a number of days is a date. Date minus date is a span in days, and a number
      // minus a date is no point in time either, so both give a Double.
      r = (na == ncDate && nb == ncDate) || na != ncDate ? TzdVariant::Double(x - y) : TzdVariant::Date(x - y);
      break;
    case opMul:
      r = TzdVariant::Double(x * y);
      break;
    case opDiv:
      r = TzdVariant::Double(x / y);
      break;
  }
  return kzdSqlArithOk;
}

// Addition, subtraction and multiplication on exact digit strings. Division does not arrive here,
// since NumericOp computes a decimal quotient in doubles.
TzdSqlArithResult BcdOp(TOp op, const TzdVariant& a, const TzdVariant& b, TzdVariant& r) {
  TDec x = DecOf(a), y = DecOf(b);
  TDec v;
  if (op == opMul) {
    v = DecMul(x, y);
  } else {
    if (op == opSub) y.Neg = !y.Neg && y.Digits != "0";
    v = DecAdd(x, y);
  }
  TzdBcd bcd;
  // Surplus fraction digits are rounded away; overflow means the integer part is too long.
  if (!DecToBcd(v, bcd)) return kzdSqlArithOverflow;
  r = TzdVariant::FmtBcd(bcd);
  return kzdSqlArithOk;
}

// Scaled by 10000 where the kind is Currency.
TzdSqlArithResult CurrencyOp(TOp op, TNumClass na, TNumClass nb, const TzdVariant& a, const TzdVariant& b,
                             TzdVariant& r) {
  __int128 x = WideInt(a), y = WideInt(b);
  switch (op) {
    case opAdd:
    case opSub:
      // An integer is brought to ten-thousandths before the sum: 1.50 + 2 is 15000 + 20000 =
      // 35000, or 3.50.
      if (na == ncInt) x *= 10000;
      if (nb == ncInt) y *= 10000;
      return CheckedCurrency(op == opAdd ? x + y : x - y, r) ? kzdSqlArithOk : kzdSqlArithOverflow;
    case opMul:
      // Both factors carry the 10000, so one of them has to be divided out: 1.5 x 1.5 is 15000 x
      // 15000 / 10000 = 22500, or 2.25.
      if (na == ncCurrency && nb == ncCurrency) {
        // |x*y| < 2^126: no overflow of the 128-bit product.
        return CheckedCurrency(DivRoundHalfEven(x * y, 10000), r) ? kzdSqlArithOk : kzdSqlArithOverflow;
      }
      // Just one factor is scaled from here on, so the product is already Currency: 15000 x 2 is
      // 30000, or 3. A UInt64 above INT64_MAX is reported as overflow before multiplying.
      if (x > INT64_MAX || y > INT64_MAX) return kzdSqlArithOverflow;
      return CheckedCurrency(x * y, r) ? kzdSqlArithOk : kzdSqlArithOverflow;
    case opDiv:
      break;
  }
  // Currency / integer and integer / Currency are Currency.
  if (na == ncCurrency) return CheckedCurrency(DivRoundHalfEven(x, y), r) ? kzdSqlArithOk : kzdSqlArithOverflow;
  // One factor of 10000 makes the result Currency and the other cancels the divisor's scale: 3 /
  // 1.5 is 300000000 / 15000 = 20000, or 2. Currency by Currency does not arrive here, as
  // NumericOp gives it a Double.
  return CheckedCurrency(DivRoundHalfEven(x * 10000 * 10000, y), r) ? kzdSqlArithOk : kzdSqlArithOverflow;
}

// Two integer kinds: Int64, checked.
TzdSqlArithResult IntegerOp(TOp op, const TzdVariant& a, const TzdVariant& b, TzdVariant& r) {
  __int128 x = WideInt(a), y = WideInt(b);
  // The cast to int64_t would turn a UInt64 above INT64_MAX into a negative number, so it is
  // refused first.
  if (x > INT64_MAX || y > INT64_MAX) return kzdSqlArithOverflow;
  int64_t xi = static_cast<int64_t>(x), yi = static_cast<int64_t>(y), v = 0;
  bool overflow = false;
  switch (op) {
    case opAdd:
      overflow = __builtin_add_overflow(xi, yi, &v);
      break;
    case opSub:
      overflow = __builtin_sub_overflow(xi, yi, &v);
      break;
    case opMul:
      overflow = __builtin_mul_overflow(xi, yi, &v);
      break;
    case opDiv:
      // The one quotient of two Int64 values that does not fit: it would be 2^63, and the division
      // itself is undefined in C++.
      overflow = xi == INT64_MIN && yi == -1;
      // Truncates towards zero, so -7 / 2 is -3.
      if (!overflow) v = xi / yi;
      break;
  }
  if (overflow) return kzdSqlArithOverflow;
  r = TzdVariant::Int64(v);
  return kzdSqlArithOk;
}

// The order of the tests is part of the result. NULL is settled before any conversion, so NULL +
// 'abc' is NULL and does not throw, and NULL / 0 is NULL rather than a division by zero.
TzdSqlArithResult NumericOp(TOp op, const TzdVariant& a0, const TzdVariant& b0, TzdVariant& r) {
  if (a0.IsNull() || b0.IsNull()) {
    r = TzdVariant::Null();
    return kzdSqlArithOk;
  }
  if (a0.IsEmpty() || b0.IsEmpty()) throw EzdInternalSQLException(u"Operand is empty.");
  TzdVariant ca, cb;
  bool converted;
  // Strings have to become numbers before the classes are taken, since NumClassOf knows a string
  // as ncNone.
  NumericOperands(a0, b0, ca, cb, converted);
  const TzdVariant& a = converted ? ca : a0;
  const TzdVariant& b = converted ? cb : b0;
  TNumClass na = NumClassOf(a), nb = NumClassOf(b);
  if (na == ncNone || nb == ncNone) Incompatible(a, b);
  // Tested once for all routes below, which divide without looking again. It has to follow the
  // conversion, because zdSqlValueIsZero gives false for the string '0'. The result variable is
  // not set in this case.
  if (op == opDiv && zdSqlValueIsZero(b)) return kzdSqlArithDivByZero;
  // From here the wider kind wins: date, then float, decimal, Currency and integer. Each routine
  // counts on the kinds above it having been taken out already.
  if (na == ncDate || nb == ncDate) return DateOp(op, na, nb, a, b, r);
  // Two divisions leave the exact kinds for Double: one with a decimal on either side, and
  // Currency by Currency, which is a plain ratio.
  if (na == ncFloat || nb == ncFloat || ((na == ncBcd || nb == ncBcd) && op == opDiv) ||
      (na == ncCurrency && nb == ncCurrency && op == opDiv)) {
    double x = AsFloat(a), y = AsFloat(b);
    double v = op == opAdd ? x + y : op == opSub ? x - y : op == opMul ? x * y : x / y;
    r = TzdVariant::Double(v);
    return kzdSqlArithOk;
  }
  if (na == ncBcd || nb == ncBcd) return BcdOp(op, a, b, r);
  if (na == ncCurrency || nb == ncCurrency) return CurrencyOp(op, na, nb, a, b, r);
  return IntegerOp(op, a, b, r);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Returns a view into the caller's text, so that text must outlive the result. Text of blanks
// alone gives an empty view.
std::u16string_view Trimmed(std::u16string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Digits at aPos: exactly aCount (aCount > 0) or 1..9 (aCount 0).
bool ReadDigits(std::u16string_view t, size_t& aPos, size_t aCount, int32_t& aValue) {
  size_t start = aPos;
  aValue = 0;
  // With aCount 0 the reading stops after nine digits, the most that fit an int32_t whatever the
  // digits are.
  while (aPos < t.size() && t[aPos] >= u'0' && t[aPos] <= u'9' && (aCount == 0 ? aPos - start < 9 : aPos - start < aCount)) {
    aValue = aValue * 10 + (t[aPos] - u'0');
    ++aPos;
  }
  // aPos stays behind the digits read, on failure too. Digits beyond aCount are not an error here:
  // with aCount 2, "1234" gives 12 and the caller meets the 3.
  return aCount == 0 ? aPos > start : aPos - start == aCount;
}

// Reads h:mm, then optional seconds and an optional fraction. Hours may have one digit, minutes
// and seconds need two. p is left at the first unread character, and the caller must check that it
// is the end.
bool ReadTime(std::u16string_view t, size_t& p, double& aFraction) {
  int32_t h, m, s = 0, ms = 0;
  if (!ReadDigits(t, p, 0, h) || p >= t.size() || t[p] != u':') return false;
  ++p;
  if (!ReadDigits(t, p, 2, m)) return false;
  if (p < t.size() && t[p] == u':') {
    ++p;
    if (!ReadDigits(t, p, 2, s)) return false;
    if (p < t.size() && t[p] == u'.') {
      ++p;
      size_t start = p;
      int32_t frac;
      if (!ReadDigits(t, p, 0, frac)) return false;
      size_t n = p - start;
      // Milliseconds from the first three digits.
      ms = frac;
      // Scales the fraction to exactly three digits: ".5" goes 5, 50, 500, while ".1239" is cut to
      // 123 without rounding.
      for (; n < 3; ++n) ms *= 10;
      for (; n > 3; --n) ms /= 10;
    }
  }
  if (h > 23 || m > 59 || s > 59) return false;
  // The millisecond count stays below 86400000 after the range test above, so it fits 32 bits.
  // 06:00 is 21600000 ms and gives 0.25.
  aFraction = static_cast<double>(((h * 60 + m) * 60 + s) * 1000 + ms) / kMsPerDay;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

uint16_t zdSqlVarType(const TzdVariant& aValue) {
  switch (aValue.GetType()) {
    case TzdVarType::Empty: return kzdVtEmpty;
    case TzdVarType::Null: return kzdVtNull;
    case TzdVarType::ShortInt: return kzdVtI1;
    case TzdVarType::SmallInt: return kzdVtI2;
    case TzdVarType::Integer: return kzdVtI4;
    case TzdVarType::Byte: return kzdVtUI1;
    case TzdVarType::Word: return kzdVtUI2;
    case TzdVarType::LongWord: return kzdVtUI4;
    case TzdVarType::Int64: return kzdVtI8;
    case TzdVarType::UInt64: return kzdVtUI8;
    case TzdVarType::Single: return kzdVtR4;
    case TzdVarType::Double: return kzdVtR8;
    case TzdVarType::Currency: return kzdVtCY;
    case TzdVarType::Date: return kzdVtDate;
    case TzdVarType::Boolean: return kzdVtBool;
    case TzdVarType::OleStr: return kzdVtBStr;
    case TzdVarType::UString: return kzdVtUString;
    case TzdVarType::AnsiString: return kzdVtAnsiString;
    case TzdVarType::ByteArray: return kzdVtBlob;
    // Of the Custom values just the decimal has a type code of its own.
    case TzdVarType::Custom: return aValue.IsFmtBcd() ? kzdVtDecimal : kzdVtUnknown;
  }
  return kzdVtUnknown;
}

bool zdSqlIsIntegerValue(const TzdVariant& aValue) {
  return zdVarKind(aValue.GetType()).Class == TzdVarClass::Integer;
}

bool zdSqlIsNumberValue(const TzdVariant& aValue) {
  TNumClass c = NumClassOf(aValue);
  // Narrower than NumClassOf on purpose of use: dates and Booleans take part in arithmetic but do
  // not count as numbers here.
  return c != ncNone && c != ncDate && aValue.GetType() != TzdVarType::Boolean;
}

namespace {

// The significant digits of the shortest text that reads back as aMagnitude
// (finite, above 0), without trailing zeros, and the exponent E of
// 0.d1d2... x 10^E. False when there are more than aMax digits.
bool ShortestDigits(double aMagnitude, int aMax, char (&aDigits)[32], int& aCount, int& aExponent) {
  char text[40];
  // Without a precision argument to_chars writes the shortest text that reads back as the same
  // double, which is what the function promises.
  const auto [end, error] = std::to_chars(text, text + sizeof text, aMagnitude, std::chars_format::scientific);
  if (error != std::errc()) return false;
  // text: d[.ddd]e(+|-)xx
  const char* p = text;
  aCount = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') aDigits[aCount++] = *p;
  while (aCount > 1 && aDigits[aCount - 1] == '0') --aCount;
  if (aCount > aMax || p == end) return false;
  const bool negative = p[1] == '-';
  int exponent = 0;
  for (p += 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  // The text has one digit before the point, while the result is meant as 0.d1d2..., hence the +
  // 1: 123.4 is "1.234e+02" and gives the digits 1234 with exponent 3.
  aExponent = (negative ? -exponent : exponent) + 1;
  return true;
}

}  // namespace

// A normal double carries 53 bits, so it lies within 2^-53 of its shortest
// round-trip form S (relative; a subnormal carries fewer and takes the long
// way); half a unit of the 15th significant digit is
// at least 5e-16 (relative), more than that. When S has at most 15 digits,
// rounding the value to aPrecision <= 15 digits therefore gives S itself,
// and S is written in the general format directly.
std::u16string zdSqlFloatText(double aValue, int aPrecision) {
  char digits[32];
  int count = 0, exponent = 0;
  // Decides between the direct route and zdFloatToText. Zero skips ShortestDigits, which needs a
  // value above 0, and is answered further down. 0.1 + 0.2 has 17 digits in its shortest form and
  // goes to zdFloatToText.
  if (aPrecision < 1 || aPrecision > 15 || !std::isfinite(aValue) ||
      (aValue != 0 &&
       (!std::isnormal(aValue) || !ShortestDigits(std::fabs(aValue), aPrecision, digits, count, exponent)))) {
    // Always "." whatever the process's settings.
    static const TzdFormatSettings kDot;
    return zdFloatToText(aValue, TzdFloatFormat::General, aPrecision, 0, kDot);
  }
  if (aValue == 0) return u"0";  // -0.0 too
  char16_t text[48];
  int n = 0;
  if (aValue < 0) text[n++] = u'-';
  // The exponent form starts when the integer part has more digits than aPrecision, or at four or
  // more zeros after the point: 0.0001 has exponent -3 and stays plain, 0.00001 has -4 and becomes
  // 1E-5.
  if (exponent > aPrecision || exponent < -3) {
    text[n++] = static_cast<char16_t>(digits[0]);
    if (count > 1) text[n++] = u'.';
    for (int i = 1; i < count; ++i) text[n++] = static_cast<char16_t>(digits[i]);
    text[n++] = u'E';
    // One less than the exponent of 0.d1d2..., because one digit now stands before the point.
    int e = exponent - 1;
    if (e < 0) {
      text[n++] = u'-';
      e = -e;
    }
    char power[8];
    const auto [end, error] = std::to_chars(power, power + sizeof power, e);
    for (const char* p = power; p < end; ++p) text[n++] = static_cast<char16_t>(*p);
  } else if (exponent <= 0) {
    text[n++] = u'0';
    text[n++] = u'.';
    // A negative exponent counts the zeros after the point: 0.05 has the digit 5 and exponent -1,
    // so one zero is written.
    for (int i = exponent; i < 0; ++i) text[n++] = u'0';
    for (int i = 0; i < count; ++i) text[n++] = static_cast<char16_t>(digits[i]);
  } else {
    // Zeros fill up an integer part longer than the digits: 1200 has the digits 12 and exponent 4.
    for (int i = 0; i < exponent; ++i) text[n++] = i < count ? static_cast<char16_t>(digits[i]) : u'0';
    if (count > exponent) text[n++] = u'.';
    for (int i = exponent; i < count; ++i) text[n++] = static_cast<char16_t>(digits[i]);
  }
  return std::u16string(text, static_cast<size_t>(n));
}

std::u16string zdSqlValueToText(const TzdVariant& aValue) {
  switch (zdVarKind(aValue.GetType()).Class) {
    case TzdVarClass::Float:
      // A Single gets 7 digits, so that the extra digits from widening it to double do not show:
      // 0.1 is written as 0.1.
      return zdSqlFloatText(aValue.GetFloat(), aValue.GetType() == TzdVarType::Single ? 7 : 15);
    case TzdVarClass::Currency: {
      int64_t v = aValue.GetInt();
      TDec d = DecFromInt(v);
      d.Scale = 4;
      std::string s = d.Digits;
      // At least five digits are needed for one before the point and four behind it. 50
      // ten-thousandths become "00050", split into "0" and "0050", and give 0.005.
      if (s.size() < 5) s.insert(0, 5 - s.size(), '0');
      std::string intPart = s.substr(0, s.size() - 4), frac = s.substr(s.size() - 4);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      std::string text = (d.Neg ? "-" : "") + intPart + (frac.empty() ? "" : "." + frac);
      return std::u16string(text.begin(), text.end());
    }
    case TzdVarClass::Custom:
      if (aValue.IsFmtBcd()) {
        std::string s = zdBcdToStr(aValue.GetBcd());
        // Keeps the decimal separator a point, the one zdSqlTextToNumber reads back.
        for (char& c : s)
          if (c == ',') c = '.';
        return std::u16string(s.begin(), s.end());
      }
      return aValue.AsText();
    default:
      return aValue.AsText();
  }
}

// Gives Int64 for plain digits that fit and Double otherwise. The characters are checked first
// because from_chars would also take words such as "inf" and "nan".
TzdVariant zdSqlTextToNumber(std::u16string_view aText) {
  std::u16string_view t = Trimmed(aText);
  std::string ascii;
  bool ok = !t.empty() && t.size() < 400;
  bool integer = true;
  for (size_t i = 0; ok && i < t.size(); ++i) {
    char16_t c = t[i];
    if (c >= u'0' && c <= u'9') {
    } else if (c == u'.' || c == u'e' || c == u'E') {
      integer = false;
    } else if (c == u'+' || c == u'-') {
      // A sign may stand at the start or right after the exponent letter, so "1e-5" passes and
      // "1-5" does not.
      if (i != 0 && t[i - 1] != u'e' && t[i - 1] != u'E') ok = false;
    } else {
      ok = false;
    }
    ascii.push_back(static_cast<char>(c));
  }
  if (ok) {
    const char* first = ascii.data();
    // from_chars accepts a leading minus but not a plus.
    if (*first == '+') ++first;
    const char* last = ascii.data() + ascii.size();
    if (integer) {
      int64_t v;
      auto res = std::from_chars(first, last, v);
      // An integer too large for Int64 is no error: it falls through and is read as a Double, as
      // 9223372036854775808 is.
      if (res.ec == std::errc() && res.ptr == last) return TzdVariant::Int64(v);
    }
    double d;
    auto res = std::from_chars(first, last, d);
    // The end test refuses text that from_chars reads in part, such as "1.2.3".
    if (res.ec == std::errc() && res.ptr == last && std::isfinite(d)) return TzdVariant::Double(d);
  }
  throw EzdInternalSQLException(u"Could not convert '%s' to a number", {std::u16string(aText)});
}

bool zdSqlTryEncodeDate(int32_t aYear, int32_t aMonth, int32_t aDay, double& aValue) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1) return false;
  bool leap = (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
  // The month has been checked above, so the table index is in range. aValue stays untouched when
  // the date is refused.
  if (aDay > kDays[aMonth - 1] + (aMonth == 2 && leap ? 1 : 0)) return false;
  // Days from civil (proleptic Gregorian), relative to 1899-12-30.
  int32_t y = aYear - (aMonth <= 2 ? 1 : 0);
  // Plain division is enough for the 400-year era, since y is at least 0 for years from 1.
  int32_t era = y / 400;
  int32_t yoe = y - era * 400;
  // Counts days from 1 March, which puts the leap day at the end of the counted year: 1 March
  // gives 0 and 1 January gives 306.
  int32_t doy = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  int32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;  // days since 1970-01-01
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, so 1970-01-01 itself gives 25569.
  aValue = static_cast<double>(days + 25569);
  return true;
}

bool zdSqlTryTextToDate(std::u16string_view aText, double& aValue) {
  std::u16string_view t = Trimmed(aText);
  size_t p = 0;
  double day = 0, fraction = 0;
  // A dash in fifth place marks a date. Any other text has to be a time alone and is counted from
  // day 0: "06:00" gives 0.25.
  bool hasDate = t.size() >= 10 && t[4] == u'-';
  if (hasDate) {
    int32_t y, m, d;
    if (!ReadDigits(t, p, 4, y) || t[p++] != u'-' || !ReadDigits(t, p, 2, m) || p >= t.size() || t[p++] != u'-' ||
        !ReadDigits(t, p, 2, d) || !zdSqlTryEncodeDate(y, m, d, day))
      return false;
    if (p == t.size()) {
      aValue = day;
      return true;
    }
    if (t[p] != u' ' && t[p] != u'T') return false;
    ++p;
  }
  if (!ReadTime(t, p, fraction) || p != t.size()) return false;
  // Before day 0 the time of day is taken away from the day number: 29 Dec 1899 06:00 is -1 - 0.25
  // = -1.25. zdSqlDateTimeToMs reads it back by the same rule.
  aValue = day < 0 ? day - fraction : day + fraction;
  return true;
}

double zdSqlTextToDate(std::u16string_view aText) {
  double v;
  if (!zdSqlTryTextToDate(aText, v))
    throw EzdInternalSQLException(u"Could not convert '%s' to a date", {std::u16string(aText)});
  return v;
}

bool zdSqlTryFloatToInt64(double aValue, int64_t& aResult) {
  // NaN has to go first: it fails both range comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(aValue) || std::isinf(aValue)) return false;
  // 2^63 is exact as a double; the range is [-2^63, 2^63).
  if (aValue >= 9223372036854775808.0 || aValue < -9223372036854775808.0) return false;
  // Cuts the fraction off towards zero. A caller that needs a whole number must test for one
  // itself, as HashDouble does.
  aResult = static_cast<int64_t>(aValue);
  return true;
}

std::string zdSqlValueToAnsiBytes(const TzdVariant& aValue) {
  if (aValue.GetType() == TzdVarType::ByteArray) {
    std::vector<uint8_t> b = aValue.GetBytes();
    return std::string(b.begin(), b.end());
  }
  // Text already in the default code page is handed back byte for byte, which spares it the way
  // through UTF-16 and back.
  if (aValue.GetType() == TzdVarType::AnsiString &&
      (aValue.GetCodePage() == 0 || aValue.GetCodePage() == zdDefaultCodePage()))
    return aValue.GetAnsi();
  return zdWideStringToString(zdSqlValueToText(aValue), 0);
}

// ---------------------------------------------------------------------------

TzdSqlArithResult zdSqlValueAdd(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult) {
  // Two strings are joined, while a string with a number is added: '5' + '1' is '51' but '5' + 1
  // is 6. The other operations have no such case, so '5' - '1' is 4.
  if (aLeft.IsString() && aRight.IsString()) {
    aResult = zdSqlValueConcat(aLeft, aRight);
    return kzdSqlArithOk;
  }
  return NumericOp(opAdd, aLeft, aRight, aResult);
}

TzdSqlArithResult zdSqlValueSubtract(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult) {
  return NumericOp(opSub, aLeft, aRight, aResult);
}

TzdSqlArithResult zdSqlValueMultiply(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult) {
  return NumericOp(opMul, aLeft, aRight, aResult);
}

TzdSqlArithResult zdSqlValueDivide(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult) {
  return NumericOp(opDiv, aLeft, aRight, aResult);
}

TzdSqlArithResult zdSqlValueNegate(const TzdVariant& aValue, TzdVariant& aResult) {
  switch (NumClassOf(aValue)) {
    case ncInt: {
      __int128 v = WideInt(aValue);
      // The result is an Int64 whatever the integer kind was, so an operand above INT64_MAX is
      // refused, and so is INT64_MIN, whose negative does not fit.
      if (v > INT64_MAX || v == INT64_MIN) return kzdSqlArithOverflow;
      aResult = TzdVariant::Int64(static_cast<int64_t>(-v));
      return kzdSqlArithOk;
    }
    case ncCurrency:
      if (aValue.GetInt() == INT64_MIN) return kzdSqlArithOverflow;
      aResult = TzdVariant::Currency(-aValue.GetInt());
      return kzdSqlArithOk;
    case ncFloat:
      aResult = aValue.GetType() == TzdVarType::Single ? TzdVariant::Single(-static_cast<float>(aValue.GetFloat()))
                                                      : TzdVariant::Double(-aValue.GetFloat());
      return kzdSqlArithOk;
    case ncDate:
      aResult = TzdVariant::Date(-aValue.GetFloat());
      return kzdSqlArithOk;
    case ncBcd: {
      TzdBcd b = aValue.GetBcd();
      TDec d = DecFromBcd(b);
      // Flips the sign bit in the copy, which keeps the precision and scale as they were. Zero is
      // left alone so that no negative zero arises.
      if (d.Digits != "0") b.SignSpecialPlaces ^= 0x80;
      aResult = TzdVariant::FmtBcd(b);
      return kzdSqlArithOk;
    }
    case ncNone:
      break;
  }
  if (aValue.IsNull()) {
    aResult = TzdVariant::Null();
    return kzdSqlArithOk;
  }
  // Recurses one level at most, since zdSqlTextToNumber returns an Int64 or a Double or throws.
  if (aValue.IsString()) return zdSqlValueNegate(zdSqlTextToNumber(zdSqlValueToText(aValue)), aResult);
  throw EzdInternalSQLException(u"Could not convert '%s' to a number", {TzdVariant::TypeName(aValue.GetType())});
}

TzdVariant zdSqlValueConcat(const TzdVariant& aLeft, const TzdVariant& aRight) {
  // NULL on either side makes the whole result NULL; it is not taken as empty text.
  if (aLeft.IsNull() || aRight.IsNull()) return TzdVariant::Null();
  if (aLeft.GetType() != TzdVarType::AnsiString && !aLeft.IsString()) {
    return TzdVariant::UString(zdSqlValueToText(aLeft) + zdSqlValueToText(aRight));
  }
  // An AnsiString has to be converted to UTF-16, while the other string kinds hand out their text
  // directly.
  std::u16string s = aLeft.GetType() == TzdVarType::AnsiString ? zdSqlValueToText(aLeft) : aLeft.GetText();
  if (aRight.GetType() == TzdVarType::OleStr || aRight.GetType() == TzdVarType::UString)
    s += aRight.GetText();
  else
    s += zdSqlValueToText(aRight);
  return TzdVariant::UString(std::move(s));
}

TzdVariant zdSqlValueConcatBytes(const TzdVariant& aLeft, const TzdVariant& aRight) {
  if (aLeft.IsNull() || aRight.IsNull()) return TzdVariant::Null();
  // Both sides are reduced to bytes first, so text and byte arrays can be mixed; the result is a
  // byte array even for two strings.
  std::string a = zdSqlValueToAnsiBytes(aLeft), b = zdSqlValueToAnsiBytes(aRight);
  std::vector<uint8_t> r(a.begin(), a.end());
  r.insert(r.end(), b.begin(), b.end());
  return TzdVariant::ByteArray(std::move(r));
}

bool zdSqlValueIsZero(const TzdVariant& aValue) {
  switch (NumClassOf(aValue)) {
    case ncInt:
    case ncCurrency:
      return aValue.GetInt() == 0;
    case ncFloat:
    case ncDate:
      return aValue.GetFloat() == 0;
    case ncBcd:
      return DecFromBcd(aValue.GetBcd()).Digits == "0";
    case ncNone:
      break;
  }
  // NULL and strings are not zero here, not even '0'. NumericOp therefore converts strings before
  // it asks.
  return false;
}

// ---------------------------------------------------------------------------

int zdSqlCompareText(std::u16string_view aLeft, std::u16string_view aRight, uint32_t aLocale, uint32_t aFlags) {
  if (aLocale != 0) {
    // Case always counts: a caller's case flag is not honoured here.
    return zdLocaleCompareString(aLocale, aFlags & ~kzdNormIgnoreCase, aLeft, aRight);
  }
  // Without a locale the UTF-16 code units decide, so 'B' comes before 'a', and aFlags has no
  // effect.
  int c = aLeft.compare(aRight);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int CompareFloats(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Two numbers of any kinds (dates included), by value.
int CompareNumbers(const TzdVariant& a, const TzdVariant& b) {
  TNumClass na = NumClassOf(a), nb = NumClassOf(b);
  if (na == ncInt && nb == ncInt) {
    __int128 x = WideInt(a), y = WideInt(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if ((na == ncInt && (nb == ncFloat || nb == ncDate)) || (nb == ncInt && (na == ncFloat || na == ncDate))) {
    // Exactly: the extended mantissa holds any 64-bit integer.
    long double x = na == ncInt ? static_cast<long double>(WideInt(a)) : a.GetFloat();
    long double y = nb == ncInt ? static_cast<long double>(WideInt(b)) : b.GetFloat();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (na == ncFloat || nb == ncFloat || na == ncDate || nb == ncDate) return CompareFloats(AsFloat(a), AsFloat(b));
  if ((na == ncCurrency || na == ncInt) && (nb == ncCurrency || nb == ncInt)) {
    // Integers are raised to ten-thousandths so that both sides compare as exact integers: 2
    // against 1.5 is 20000 against 15000. The 128-bit type keeps the product from overflowing.
    __int128 x = WideInt(a) * (na == ncInt ? 10000 : 1), y = WideInt(b) * (nb == ncInt ? 10000 : 1);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // A decimal with an integer, Currency or decimal: exactly.
  TzdBcd x, y;
  // Should a side not fit the BCD form, the two are compared as doubles instead.
  if (!DecToBcd(DecOf(a), x) || !DecToBcd(DecOf(b), y)) return CompareFloats(AsFloat(a), AsFloat(b));
  return Sign(zdBcdCompare(x, y));
}

// std::string compares its characters as unsigned bytes, so 0x80 sorts after 0x7F.
int CompareBytes(const std::string& a, const std::string& b) { return Sign(a.compare(b)); }

}  // namespace

int zdSqlValueOrder(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale, uint32_t aFlags) {
  // NULL and empty values have no place in the order. Callers have to check for kzdSqlUnordered
  // before they use the sign of the result.
  if (aLeft.IsNull() || aRight.IsNull() || aLeft.IsEmpty() || aRight.IsEmpty()) return kzdSqlUnordered;
  if (aLeft.IsString() && aRight.IsString()) {
    auto text = [](const TzdVariant& v, std::u16string& aBuffer) -> std::u16string_view {
      if (v.GetType() != TzdVarType::AnsiString) return v.GetText();
      aBuffer = zdSqlValueToText(v);
      return aBuffer;
    };
    // Both buffers must live until the comparison is done, because the views passed to it may
    // point into them. They are filled for AnsiString values and stay empty for the rest.
    std::u16string bl, br;
    return zdSqlCompareText(text(aLeft, bl), text(aRight, br), aLocale, aFlags);
  }
  if (zdSqlIsBlobValue(aLeft) || zdSqlIsBlobValue(aRight)) {
    // A BLOB compares byte by byte with another BLOB or a string; against a number or date it
    // throws.
    if ((zdSqlIsBlobValue(aLeft) || aLeft.IsString()) && (zdSqlIsBlobValue(aRight) || aRight.IsString()))
      return CompareBytes(zdSqlValueToAnsiBytes(aLeft), zdSqlValueToAnsiBytes(aRight));
    Incompatible(aLeft, aRight);
  }
  TNumClass na = NumClassOf(aLeft), nb = NumClassOf(aRight);
  if (na != ncNone && nb != ncNone) return CompareNumbers(aLeft, aRight);
  // The string is read as its partner's kind, so '10' against 9 compares as numbers and is
  // greater. Unreadable text throws.
  if (aLeft.IsString() && nb != ncNone) return CompareNumbers(ReadAsNumberFor(aLeft, aRight), aRight);
  if (aRight.IsString() && na != ncNone) return CompareNumbers(aLeft, ReadAsNumberFor(aRight, aLeft));
  if (aLeft.GetType() == TzdVarType::Custom && aRight.GetType() == TzdVarType::Custom &&
      aLeft.GetText() == aRight.GetText()) {
    std::vector<uint8_t> a = aLeft.GetBytes(), b = aRight.GetBytes();
    return CompareBytes(std::string(a.begin(), a.end()), std::string(b.begin(), b.end()));
  }
  Incompatible(aLeft, aRight);
}

bool zdSqlValueEquals(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale, uint32_t aFlags) {
  return zdSqlValueOrder(aLeft, aRight, aLocale, aFlags) == 0;
}

// Returns 1 for a match, 0 for a mismatch and -1 when the pair is not decided here and the caller
// has to compare it another way.
int zdSqlValueTolerantMatch(const TzdVariant& aLeft, const TzdVariant& aRight, bool aBooleanInt) {
  const TzdVarType l = aLeft.GetType(), r = aRight.GetType();
  if (aBooleanInt && ((l == TzdVarType::Boolean && r == TzdVarType::Int64) ||
                      (l == TzdVarType::Int64 && r == TzdVarType::Boolean))) {
    const TzdVariant& b = l == TzdVarType::Boolean ? aLeft : aRight;
    const TzdVariant& i = l == TzdVarType::Boolean ? aRight : aLeft;
    // An Int64 counts as true when it is exactly 1, so TRUE does not match 2.
    return (b.GetInt() != 0) == (i.GetInt() == 1) ? 1 : 0;
  }
  if (l != r) return -1;
  switch (l) {
    case TzdVarType::Double:
      return std::fabs(aLeft.GetFloat() - aRight.GetFloat()) < kzdSqlFloatTolerance ? 1 : 0;
    case TzdVarType::Date:
      return std::fabs(aLeft.GetFloat() - aRight.GetFloat()) < kzdSqlDateTimeTolerance ? 1 : 0;
    case TzdVarType::Single:
      return std::fabs(static_cast<long double>(aLeft.GetFloat()) - static_cast<long double>(aRight.GetFloat())) <
                     kzdSqlFloatTolerance
                 ? 1
                 : 0;
    case TzdVarType::Currency:
      return aLeft.GetInt() == aRight.GetInt() ? 1 : 0;
    default:
      return -1;
  }
}

bool zdSqlValueSameInSet(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale, uint32_t aFlags) {
  // Two NULLs are the same member of a set, unlike in zdSqlValueOrder, where NULL is unordered.
  if (aLeft.IsNull() || aRight.IsNull()) return aLeft.IsNull() && aRight.IsNull();
  // Strings and numbers are kept apart, so '5' and 5 are two members. The test also keeps such
  // pairs from the conversion in zdSqlValueOrder, which could throw.
  if (aLeft.IsString() != aRight.IsString() || zdSqlIsBlobValue(aLeft) != zdSqlIsBlobValue(aRight)) return false;
  if (aLeft.GetType() == TzdVarType::Custom && !aLeft.IsFmtBcd() && aLeft.GetType() != aRight.GetType()) return false;
  return zdSqlValueEquals(aLeft, aRight, aLocale, aFlags);
}

namespace {

uint32_t HashInt(__int128 v) {
  // Keeps the low 64 bits and folds the two halves together, so that high bits count in the 32-bit
  // result too.
  auto u = static_cast<uint64_t>(static_cast<int64_t>(v));
  return static_cast<uint32_t>(u) ^ static_cast<uint32_t>(u >> 32);
}

uint32_t HashDouble(double d) {
  int64_t i;
  // Whole doubles within the Int64 range take the integer hash, so 5.0 and 5 meet in the same
  // bucket. Infinity passes the trunc test but is refused by the conversion and hashed by its
  // bits.
  if (d == std::trunc(d) && zdSqlTryFloatToInt64(d, i)) return HashInt(i);  // -0.0 as 0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<uint32_t>(bits) ^ static_cast<uint32_t>(bits >> 32);
}

uint32_t HashBytes(const void* aData, size_t aLength) {
  // FNV-1a.
  uint32_t h = 2166136261u;
  const auto* p = static_cast<const uint8_t*>(aData);
  for (size_t i = 0; i < aLength; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

}  // namespace

uint32_t zdSqlValueHash(const TzdVariant& aValue, uint32_t aLocale, uint32_t aFlags) {
  switch (NumClassOf(aValue)) {
    case ncInt:
      return HashInt(WideInt(aValue));
    case ncCurrency:
      // Follows the same rule for whole amounts: 50000 ten-thousandths hash as the integer 5,
      // while 1.5 hashes as the double 1.5.
      if (aValue.GetInt() % 10000 == 0) return HashInt(aValue.GetInt() / 10000);
      return HashDouble(AsFloat(aValue));
    case ncFloat:
    case ncDate:
      return HashDouble(aValue.GetFloat());
    case ncBcd: {
      __int128 v;
      // A whole decimal hashes as its integer, so 5.00 agrees with 5 whatever its scale.
      if (DecIsIntegral(DecFromBcd(aValue.GetBcd()), v)) return HashInt(v);
      return HashDouble(AsFloat(aValue));
    }
    case ncNone:
      break;
  }
  if (aValue.IsString()) {
    std::u16string buffer;
    std::u16string_view text;
    if (aValue.GetType() == TzdVarType::AnsiString) {
      buffer = zdSqlValueToText(aValue);
      text = buffer;
    } else {
      text = aValue.GetText();
    }
    if (aLocale != 0) {
      // Hashes the locale's sort key instead of the text, so that texts the locale treats as equal
      // can share a hash. The flags are masked as in zdSqlCompareText, and the two must stay in
      // step.
      std::string key = zdLocaleSortKey(aLocale, aFlags & ~kzdNormIgnoreCase, text);
      return HashBytes(key.data(), key.size());
    }
    return HashBytes(text.data(), text.size() * sizeof(char16_t));
  }
  // NULL, byte arrays and Custom values that are no decimals all share this hash, so equality
  // alone tells them apart.
  return 0;
}

// ---------------------------------------------------------------------------

int64_t zdSqlDateTimeToMs(double aValue) {
  // The integer part counts days (backwards before day 0); the fraction is
  // always the time of day forwards, rounded to the millisecond: -1.25 is
  // 29 Dec 06:00.
  double day = std::trunc(aValue);
  // The fraction is negative before day 0, hence fabs. For -1.25 the day is -1 and the time
  // 21600000 ms, together -64800000. A fraction that rounds to a full day simply carries into the
  // sum below.
  auto ms = static_cast<int64_t>(std::llround(std::fabs(aValue - day) * kMsPerDay));
  return static_cast<int64_t>(day) * kMsPerDay + ms;
}

double zdSqlMsToDateTime(int64_t aMs) {
  int64_t d = aMs / kMsPerDay;
  int64_t ms = aMs % kMsPerDay;
  // The remainder of a negative count is negative, so a day is borrowed to get a forward time of
  // day: -64800000 becomes day -1 with 21600000 ms, which gives -1.25 again.
  if (ms < 0) {
    ms += kMsPerDay;
    --d;
  }
  double fraction = static_cast<double>(ms) / kMsPerDay;
  return d < 0 ? static_cast<double>(d) - fraction : static_cast<double>(d) + fraction;
}

double zdSqlAddTimeParts(double aTarget, int32_t aHours, int32_t aMinutes, int32_t aSeconds, int32_t aMilliseconds) {
  // On a linear millisecond count, so that the sign rule before day 0 and
  // the carries cannot go wrong.
  int64_t linear = zdSqlDateTimeToMs(aTarget) + static_cast<int64_t>(aHours) * 3600000 +
                   static_cast<int64_t>(aMinutes) * 60000 + static_cast<int64_t>(aSeconds) * 1000 + aMilliseconds;
  // Six hours added to -1.25 give -43200000 ms and so -1.5, 29 Dec 12:00; adding 0.25 to the
  // double would have moved it back to midnight.
  return zdSqlMsToDateTime(linear);
}

void zdSqlSortDoubles(std::vector<double>& aValues, int32_t aLow, int32_t aHigh) {
  // Both bounds are 0-based and inclusive. A range outside the vector, or of fewer than two
  // values, leaves the vector as it is.
  if (aLow < 0 || aHigh >= static_cast<int32_t>(aValues.size()) || aLow >= aHigh) return;
  std::sort(aValues.begin() + aLow, aValues.begin() + aHigh + 1);
}

int32_t zdSqlWideCharPos(char16_t aCh, std::u16string_view aText) {
  size_t p = aText.find(aCh);
  // Positions count from 1, which leaves 0 free to mean not found.
  return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

int32_t zdSqlWidePos(std::u16string_view aSub, std::u16string_view aText) {
  // An empty aSub is found at position 1, even in empty text.
  if (aSub.empty()) return 1;
  if (aSub.size() > aText.size()) return 0;
  size_t p = aText.find(aSub);
  return p == std::u16string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}
