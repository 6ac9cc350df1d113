// Converters from Boolean, integer, floating-point and currency fields: a
// case table per family, and the sweeps that hold for every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/mapping/zdsdFieldMapper.h"
#include "tests/engine/mapping/zdsdFieldMapperTestSupport.h"

namespace {

using zd_test::RunCases;
using zd_test::TCase;
using zd_test::TField;
using zd_test::TMappingPair;

using zd_test::kBest;
using zd_test::kFail;
using zd_test::kNone;
using zd_test::kNull;
using zd_test::Of;

const TField kBoolean{zdtBoolean}, kByte{zdtByte}, kWord16{zdtWord16}, kWord32{zdtWord32}, kAutoInc{zdtAutoInc},
    kInt8{zdtInt8}, kInt16{zdtInt16}, kInt32{zdtInt32}, kInt64{zdtInt64}, kSingle{zdtSingle}, kDouble{zdtDouble},
    kExtended{zdtExtended}, kCurrency{zdtCurrency}, kChar{zdtChar}, kWideChar{zdtWideChar}, kDateTime{zdtDateTime};

TEST(NumberConverterTest, BooleanAndIntegerSources) {
  RunCases({
      // Range tests: checking refuses, best fit clamps.
      {kInt32, "300", kByte, kFail, "#10002"},
      {kInt32, "300", kByte, kNull, "#10002"},
      {kInt32, "300", kByte, kNone, "#10002"},
      {kInt32, "300", kByte, kBest, "255"},
      {kInt32, "-5", kWord16, kBest, "0"},
      {kWord16, "40000", kInt16, kBest, "32767"},
      {kByte, "200", kInt8, kBest, "127"},
      {kInt64, "-9223372036854775808", kInt32, kBest, "-2147483648"},
      {kInt64, "-9223372036854775808", kInt32, kFail, "#10002"},
      {kAutoInc, "4294967295", kInt32, kFail, "#10002"},
      {kWord32, "4294967295", kInt32, kBest, "2147483647"},
      {kInt8, "-1", kAutoInc, kFail, "#10002"},
      {kInt8, "-128", kInt64, kFail, "-128"},
      // Booleans from integers.
      {kInt32, "2", kBoolean, kFail, "#10002"},
      {kInt32, "2", kBoolean, kBest, "0xFF"},
      {kInt32, "1", kBoolean, kFail, "0xFF"},
      {kInt64, "4294967296", kBoolean, kFail, "#10002"},
      // A Boolean byte read as unsigned, signed, absolute or currency.
      {kBoolean, "0xFF", kInt16, kFail, "255"},
      {kBoolean, "0xFF", kInt64, kFail, "-1"},
      {kBoolean, "0xFF", kWord32, kFail, "1"},
      {kBoolean, "0xFF", kDouble, kFail, "-1"},
      {kBoolean, "0xFF", kCurrency, kFail, "-1"},
      {kBoolean, "0x01", kByte, kFail, "1"},
      {kBoolean, "0xFF", kChar, kFail, "1"},
      {kBoolean, "0x00", Of(zdtShortString, 3), kFail, "0"},
      {kBoolean, "0x02", Of(zdtWideString, 1), kFail, "1"},
      {kBoolean, "0x02", Of(zdtByteArray, 3), kFail, "FF CC CC"},
      // Characters: a digit when checking, the first character of the text
      // under best fit.
      {kInt32, "7", kChar, kFail, "7"},
      {kInt32, "12", kChar, kFail, "#10002"},
      {kInt32, "12", kChar, kBest, "1"},
      {kInt32, "-3", kWideChar, kBest, "-"},
      {kInt64, "4294967296", kWideChar, kFail, "#10002"},
      // Texts: the longest Int32 text has 11 characters.
      {kInt32, "-2147483648", Of(zdtNullString, 10), kFail, "#10002"},
      {kInt32, "-2147483648", Of(zdtNullString, 10), kBest, "-214748364"},
      {kInt32, "-2147483648", Of(zdtWideString, 10), kFail, "#10002"},
      {kInt32, "-2147483648", Of(zdtShortString, 11), kFail, "-2147483648"},
      {kWord32, "4294967295", Of(zdtShortString, 10), kFail, "4294967295"},
      // Byte arrays take the image when they can hold it.
      {kInt16, "-1", Of(zdtByteArray, 4), kFail, "FF FF CC CC"},
      {kInt16, "-1", Of(zdtByteArray, 1), kBest, "-"},
      {kInt8, "-2", Of(zdtByteArray, 1), kFail, "FE"},
      // Currency and BCD: best fit takes an integer part the field cannot
      // hold to its largest value with the sign, never drops its top digits.
      {kInt32, "123456", Of(zdtBCD, 5, 2), kFail, "#10002"},
      {kInt32, "123456", Of(zdtBCD, 5, 2), kBest, "999.99"},
      {kInt32, "-123456", Of(zdtBCD, 5, 2), kBest, "-999.99"},
      {kInt32, "999", Of(zdtBCD, 5, 2), kBest, "999"},
      {kInt8, "-100", Of(zdtBCD, 3, 1), kBest, "-99.9"},
      {kWord16, "65535", Of(zdtBCD, 5, 1), kBest, "9999.9"},
      {kInt32, "123456", Of(zdtBCD, 12, 2), kFail, "123456"},
      {kInt32, "-123456", Of(zdtBCD, 12, 2), kBest, "-123456"},
      {kInt64, "922337203685477", kCurrency, kFail, "922337203685477"},
      // An Int64 beyond the Currency range in a BCD field wide enough for its
      // digits: refused when checking, the bound under best fit.
      {kInt64, "1000000000000000", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {kInt64, "1000000000000000", Of(zdtBCD, 20, 4), kBest, "922337203685477.5807"},
      {kInt64, "-1000000000000000", Of(zdtBCD, 20, 0), kBest, "-922337203685477"},
      {kInt64, "10000000000000000", Of(zdtBCD, 20, 4), kBest, "922337203685477.5807"},
      {kInt64, "-9223372036854775808", Of(zdtBCD, 10, 2), kBest, "-99999999.99"},
      {kInt64, "12", Of(zdtBCD, 20, 4), kFail, "12"},
      // Floating point.
      {kInt64, "9007199254740993", kDouble, kFail, "9007199254740992"},
      {kInt32, "16777217", kSingle, kBest, "16777216"},
      {kInt64, "-9223372036854775807", kExtended, kFail, "-9223372036854775807"},
  });
}

TEST(NumberConverterTest, FloatingPointAndCurrencySources) {
  RunCases({
      // Integers: checking refuses a fraction or a value out of range; best
      // fit rounds half to even and clamps.
      {kDouble, "2.5", kInt32, kFail, "#10002"},
      {kDouble, "2.5", kInt32, kBest, "2"},
      {kDouble, "3.5", kInt32, kBest, "4"},
      {kDouble, "1E10", kInt32, kBest, "2147483647"},
      {kDouble, "nan", kInt32, kBest, "-2147483648"},
      {kDouble, "nan", kInt32, kFail, "#10002"},
      {kDouble, "-3", kWord16, kBest, "0"},
      {kDouble, "65535", kWord16, kFail, "65535"},
      {kExtended, "9223372036854775807", kInt64, kFail, "9223372036854775807"},
      {kSingle, "-7", kInt8, kFail, "-7"},
      // Narrower floating point.
      {kDouble, "-1E300", kSingle, kFail, "#10002"},
      {kDouble, "-1E300", kSingle, kBest, "-3.40282347e+38"},
      {kDouble, "1E-50", kSingle, kFail, "#10002"},
      {kDouble, "1E-50", kSingle, kBest, "0"},
      {kDouble, "0", kSingle, kFail, "0"},
      {kExtended, "-1E4000", kDouble, kBest, "-1.7976931348623157e+308"},
      {kExtended, "-1E4000", kDouble, kFail, "#10002"},
      {kExtended, "1E-4000", kDouble, kFail, "#10002"},
      {kSingle, "0.1", kDouble, kFail, "0.10000000149011612"},
      // Booleans within the tolerance of the source type.
      {kSingle, "0.00005", kBoolean, kFail, "0x00"},
      {kSingle, "0.00005", kBoolean, kBest, "0x00"},
      {kDouble, "0.5", kBoolean, kFail, "#10002"},
      {kDouble, "0.5", kBoolean, kBest, "0xFF"},
      {kDouble, "1.0000000000001", kBoolean, kFail, "0xFF"},
      {kCurrency, "1", kBoolean, kFail, "0xFF"},
      {kCurrency, "2", kBoolean, kFail, "#10002"},
      // Currency: four decimals at most; a double that is the nearest to a
      // value with four decimals is that value.
      {kDouble, "1.23456", kCurrency, kFail, "#10002"},
      {kDouble, "1.23456", kCurrency, kBest, "1.2346"},
      {kDouble, "1.2345", kCurrency, kFail, "1.2345"},
      {kSingle, "0.1", kCurrency, kFail, "0.1"},
      {kDouble, "1E20", kCurrency, kBest, "922337203685477.5807"},
      {kDouble, "-1E20", kCurrency, kFail, "#10002"},
      {kCurrency, "raw:00 00 00 00 00 00 00 80", kCurrency, kFail, "-922337203685477.5807"},
      // Currency to integers.
      {kCurrency, "255.5", kByte, kFail, "#10002"},
      {kCurrency, "255.5", kByte, kBest, "255"},
      {kCurrency, "2.5", kByte, kBest, "2"},
      {kCurrency, "3.5", kInt64, kBest, "4"},
      {kCurrency, "3.5", kInt64, kFail, "#10002"},
      {kCurrency, "-922337203685477", kInt64, kFail, "-922337203685477"},
      {Of(zdtBCD, 10, 2), "12", kInt32, kFail, "12"},
      // BCD targets: fraction digits rounded to the scale, halves to even.
      {kCurrency, "1.2345", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kCurrency, "1.2345", Of(zdtBCD, 10, 2), kBest, "1.23"},
      {kCurrency, "-123.45", Of(zdtBCD, 20, 2), kFail, "-123.45"},
      {kDouble, "12.345", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kDouble, "12.345", Of(zdtBCD, 10, 2), kBest, "12.35"},
      {kDouble, "1E40", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kDouble, "1E80", Of(zdtBCD, 10, 2), kBest, "99999999.99"},
      {kDouble, "-123456789.5", Of(zdtBCD, 10, 2), kBest, "-99999999.99"},
      {kDouble, "99999999.999", Of(zdtBCD, 10, 2), kBest, "99999999.99"},
      {kCurrency, "123456.5", Of(zdtBCD, 5, 2), kFail, "#10002"},
      {kCurrency, "123456.5", Of(zdtBCD, 5, 2), kBest, "999.99"},
      {Of(zdtBCD, 10, 2), "-12345678.9", Of(zdtBCD, 5, 1), kBest, "-9999.9"},
      {Of(zdtBCD, 10, 2), "-1234.5", Of(zdtBCD, 5, 1), kFail, "-1234.5"},
      {kDouble, "inf", Of(zdtBCD, 10, 2), kBest, "99999999.99"},
      // Characters.
      {kCurrency, "7", kChar, kFail, "7"},
      {kCurrency, "7.5", kChar, kFail, "#10002"},
      {kCurrency, "7.5", kChar, kBest, "7"},
      {kDouble, "9", kWideChar, kFail, "9"},
      {kDouble, "-0.5", kChar, kBest, "-"},
      // Texts in the general format of the target's locale; every text of a
      // family that can be longer than the target is checked under dlaFail.
      {kDouble, "1.5", Of(zdtNullString, 10), kFail, "1.5"},
      {kDouble, "0.123456789012345", Of(zdtNullString, 10), kFail, "#10002"},
      {kDouble, "0.123456789012345", Of(zdtNullString, 10), kBest, "0.12345678"},
      {kDouble, "-1.23456789012345E-300", Of(zdtNullString, 22), kFail, "-1.23456789012345E-300"},
      {kSingle, "0.1", Of(zdtWideString, 20), kFail, "0.100000001490116"},
      {kDouble, "1.5", Of(zdtShortString, 10, 0, 1036), kFail, "1,5"},
      {kCurrency, "-12345678901.2345", Of(zdtShortString, 17), kFail, "-12345678901.2345"},
      {kCurrency, "-12345678901.2345", Of(zdtShortString, 16), kBest, "-12345678901.234"},
      // Date-times from doubles (days since 1899-12-30).
      {kDouble, "0", kDateTime, kFail, "1899-12-30 00:00:00.000"},
      {kDouble, "-1.25", kDateTime, kBest, "1899-12-29 06:00:00.000"},
      {kDouble, "-693593", kDateTime, kFail, "0001-01-01 00:00:00.000"},
      {kDouble, "-693594", kDateTime, kFail, "#10002"},
      {kSingle, "1", kDateTime, kFail, "-"},
      // Byte arrays take the image when they can hold it.
      {kExtended, "1", Of(zdtByteArray, 9), kBest, "-"},
      {kSingle, "1", Of(zdtByteArray, 5), kFail, "00 00 80 3F CC"},
  });
}

// Best fit rounds fraction digits beyond a BCD field's scale once, halves
// to even, from Currency and BCD values and from the exact binary value of
// a floating-point one (a value whose shortest decimal the field holds is
// stored as checking stores it); a carry into an integer digit the field
// cannot hold gives its largest value with the sign.
TEST(NumberConverterTest, BestFitRoundsBcdDecimalsHalfToEven) {
  const TField kBcd20x4 = Of(zdtBCD, 20, 4);
  RunCases({
      {kCurrency, "1.235", Of(zdtBCD, 10, 2), kBest, "1.24"},
      {kCurrency, "1.225", Of(zdtBCD, 10, 2), kBest, "1.22"},
      {kCurrency, "-1.235", Of(zdtBCD, 10, 2), kBest, "-1.24"},
      {kCurrency, "-1.225", Of(zdtBCD, 10, 2), kBest, "-1.22"},
      {kCurrency, "1.2251", Of(zdtBCD, 10, 2), kBest, "1.23"},
      {kCurrency, "0.125", Of(zdtBCD, 10, 2), kBest, "0.12"},
      {kCurrency, "0.135", Of(zdtBCD, 10, 2), kBest, "0.14"},
      {kCurrency, "0.005", Of(zdtBCD, 10, 2), kBest, "0"},
      {kCurrency, "-0.0051", Of(zdtBCD, 10, 2), kBest, "-0.01"},
      {kCurrency, "2.5", Of(zdtBCD, 10, 0), kBest, "2"},
      {kCurrency, "3.5", Of(zdtBCD, 10, 0), kBest, "4"},
      {kCurrency, "-0.5", Of(zdtBCD, 10, 0), kBest, "0"},
      {kCurrency, "9.995", Of(zdtBCD, 3, 2), kBest, "9.99"},
      {kCurrency, "-9.999", Of(zdtBCD, 3, 2), kBest, "-9.99"},
      {kCurrency, "9.995", Of(zdtBCD, 4, 2), kBest, "10"},
      {kCurrency, "922337203685477.5807", Of(zdtBCD, 20, 3), kBest, "922337203685477.58"},
      {kCurrency, "922337203685477.5807", Of(zdtBCD, 20, 0), kBest, "922337203685477"},
      {kCurrency, "0.135", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kBcd20x4, "0.135", Of(zdtBCD, 10, 2), kBest, "0.14"},
      {kBcd20x4, "-123.4565", Of(zdtBCD, 10, 3), kBest, "-123.456"},
      {kBcd20x4, "99999.9995", Of(zdtBCD, 8, 3), kBest, "99999.999"},
      {kBcd20x4, "99999.9995", Of(zdtBCD, 9, 3), kBest, "100000"},
      {Of(zdtBCD, 10, 3), "99.9995", Of(zdtBCD, 4, 2), kBest, "99.99"},
      // Floating point: the exact binary value decides (2.675 is a little
      // below, 0.135 a little above), exact halves go to even.
      {kDouble, "0.125", Of(zdtBCD, 10, 2), kBest, "0.12"},
      {kDouble, "0.375", Of(zdtBCD, 10, 2), kBest, "0.38"},
      {kDouble, "-0.125", Of(zdtBCD, 10, 2), kBest, "-0.12"},
      {kDouble, "0.135", Of(zdtBCD, 10, 2), kBest, "0.14"},
      {kDouble, "-0.135", Of(zdtBCD, 10, 2), kBest, "-0.14"},
      {kDouble, "2.675", Of(zdtBCD, 10, 2), kBest, "2.67"},
      {kDouble, "123.456", Of(zdtBCD, 10, 2), kBest, "123.46"},
      {kDouble, "2.5", Of(zdtBCD, 10, 0), kBest, "2"},
      {kDouble, "-0.001", Of(zdtBCD, 10, 2), kBest, "0"},
      {kDouble, "1.23456", kBcd20x4, kBest, "1.2346"},
      {kDouble, "1.23456", kCurrency, kBest, "1.2346"},
      {kDouble, "9.999", Of(zdtBCD, 3, 2), kBest, "9.99"},
      {kDouble, "-9.999", Of(zdtBCD, 3, 2), kBest, "-9.99"},
      {kDouble, "0.125", Of(zdtBCD, 10, 2), kFail, "#10002"},
      // The shortest decimal, where the field holds it, as checking stores
      // it: 900000000000000.125 reads back as 900000000000000.1.
      {kDouble, "900000000000000.125", kBcd20x4, kFail, "900000000000000.1"},
      {kDouble, "900000000000000.125", kBcd20x4, kBest, "900000000000000.1"},
      {kSingle, "0.125", Of(zdtBCD, 10, 2), kBest, "0.12"},
      {kSingle, "1.25", Of(zdtBCD, 10, 1), kBest, "1.2"},
      {kSingle, "0.135", Of(zdtBCD, 10, 2), kBest, "0.14"},
      {kExtended, "0.375", Of(zdtBCD, 10, 2), kBest, "0.38"},
      {kExtended, "-2.675", Of(zdtBCD, 10, 2), kBest, "-2.67"},
      // Each type's own value: 0.075 is a little below as a Double and a
      // little above as an Extended.
      {kDouble, "0.075", Of(zdtBCD, 10, 2), kBest, "0.07"},
      {kExtended, "0.075", Of(zdtBCD, 10, 2), kBest, "0.08"},
  });
}

// 10^n.
__int128 Power10(int aN) {
  __int128 p = 1;
  for (int i = 0; i < aN; ++i) p *= 10;
  return p;
}

// aValue / 10^aDrop rounded half to even.
__int128 RoundHalfEven(__int128 aValue, int aDrop) {
  const __int128 d = Power10(aDrop);
  __int128 q = aValue / d;
  const __int128 r = aValue % d;
  const __int128 twice = r < 0 ? -2 * r : 2 * r;
  if (twice > d || (twice == d && q % 2 != 0)) q += aValue < 0 ? -1 : 1;
  return q;
}

// What best fit stores for a number given as steps of 10^-aScale: the
// steps as ten-thousandths, beyond the field's largest value (aUnits
// digits, aScale decimals, within the Currency range) its largest with the
// sign.
std::vector<uint8_t> FieldValue(__int128 aSteps, int aUnits, int aScale) {
  const __int128 step = Power10(4 - aScale);
  const __int128 largest = std::min<__int128>(Power10(aUnits + 4 - aScale) - step, INT64_MAX - INT64_MAX % step);
  const __int128 raw = std::clamp<__int128>(aSteps * step, -largest, largest);
  std::vector<uint8_t> image(8);
  const auto value = static_cast<int64_t>(raw);
  std::memcpy(image.data(), &value, 8);
  return image;
}

std::string DecimalText(__int128 aValue, int aDecimals) {
  const bool negative = aValue < 0;
  std::string digits;
  for (__int128 v = negative ? -aValue : aValue; v != 0 || digits.size() <= static_cast<size_t>(aDecimals); v /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
  }
  if (aDecimals > 0) digits.insert(digits.size() - static_cast<size_t>(aDecimals), ".");
  return (negative ? "-" : "") + digits;
}

// Random Currency values, decimal texts of up to 9 decimals and doubles of
// every magnitude the fields reach, many of them exact halves, into BCD
// fields of each scale: best fit stores the value rounded half to even
// (computed here in 128-bit integers) or the field's largest, and checking
// accepts only values it stores unchanged, as best fit does.
TEST(NumberConverterTest, BestFitRoundsIntoBcdAsExactArithmetic) {
  struct TTarget {
    int Units, Scale;
  };
  const TTarget kTargets[] = {{1, 0}, {3, 0}, {10, 0}, {3, 1}, {5, 2}, {10, 2}, {4, 3}, {12, 3}, {5, 4}, {20, 4}};
  const TField text = Of(zdtNullString, 50);
  std::mt19937_64 random(6602);
  const auto magnitude = [&](int aMaxDigits) {
    const __int128 limit = Power10(static_cast<int>(random() % static_cast<uint64_t>(aMaxDigits + 1)));
    const unsigned __int128 wide = (static_cast<unsigned __int128>(random()) << 64) | random();
    return static_cast<__int128>(wide % static_cast<unsigned __int128>(limit));
  };
  // A number of aDecimals decimals whose digits after aKeep decimals are
  // often a half.
  const auto number = [&](int aMaxDigits, int aDecimals, int aKeep) {
    __int128 value = magnitude(aMaxDigits);
    if (aDecimals > aKeep && random() % 2 == 0) {
      const __int128 cut = Power10(aDecimals - aKeep);
      value = value / cut * cut + cut / 2;
    }
    return random() % 2 == 0 ? -value : value;
  };
  for (const TTarget& t : kTargets) {
    const TField field = Of(zdtBCD, t.Units, t.Scale);
    const TMappingPair fromCurrency(kCurrency, field), fromBcd(Of(zdtBCD, 20, 4), field), fromText(text, field),
        fromDouble(kDouble, field);
    for (int n = 0; n < 2000; ++n) {
      // Currency and BCD(20,4): ten-thousandths.
      __int128 raw = number(19, 4, t.Scale);
      raw = std::clamp<__int128>(raw, -INT64_MAX, INT64_MAX);
      std::vector<uint8_t> image(8);
      const auto raw64 = static_cast<int64_t>(raw);
      std::memcpy(image.data(), &raw64, 8);
      const std::string expected =
          zd_test::Show(fromCurrency.Target(), FieldValue(RoundHalfEven(raw, 4 - t.Scale), t.Units, t.Scale));
      for (const TMappingPair* pair : {&fromCurrency, &fromBcd}) {
        EXPECT_EQ(pair->Convert(kBest, image).Text, expected)
            << DecimalText(raw, 4) << " into " << t.Units << "," << t.Scale;
        const std::string checked = pair->Convert(kFail, image).Text;
        if (checked[0] != '#') {
          EXPECT_EQ(checked, expected) << DecimalText(raw, 4);
        }
      }
      // Text of up to 9 decimals and 18 digits.
      const int decimals = static_cast<int>(random() % 10);
      const __int128 value = number(18, decimals, t.Scale);
      const std::string written = DecimalText(value, decimals);
      const __int128 steps =
          decimals >= t.Scale ? RoundHalfEven(value, decimals - t.Scale) : value * Power10(t.Scale - decimals);
      const std::string fromTextExpected = zd_test::Show(fromText.Target(), FieldValue(steps, t.Units, t.Scale));
      EXPECT_EQ(fromText.ConvertValue(kBest, written).Text, fromTextExpected)
          << written << " into " << t.Units << "," << t.Scale;
      const std::string checkedText = fromText.ConvertValue(kFail, written).Text;
      if (checkedText[0] != '#') {
        EXPECT_EQ(checkedText, fromTextExpected) << written;
      }
      // Doubles below 2^39, whose ulp is finer than 10^-4 (a shortest
      // decimal the field holds is then also the nearest value): binary
      // halves (k / 2^j) and decimals; their steps are exact in 80 bits.
      double x = 0;
      if (random() % 2 == 0) {
        x = std::ldexp(static_cast<double>(static_cast<int64_t>(random() % (uint64_t{1} << 40)) - (int64_t{1} << 39)),
                       -static_cast<int>(random() % 24) - 1);
      } else {
        x = static_cast<double>(static_cast<int64_t>(number(16, 0, 0))) /
            std::pow(10.0, static_cast<int>(random() % 8));
      }
      if (!(std::fabs(x) < 549755813888.0)) continue;
      const auto exactSteps =
          static_cast<__int128>(std::nearbyint(static_cast<long double>(x) * std::pow(10.0L, t.Scale)));
      std::vector<uint8_t> doubleImage(8);
      std::memcpy(doubleImage.data(), &x, 8);
      const std::string fromDoubleExpected =
          zd_test::Show(fromDouble.Target(), FieldValue(exactSteps, t.Units, t.Scale));
      char shown[40];
      std::snprintf(shown, sizeof(shown), "%.17g", x);
      EXPECT_EQ(fromDouble.Convert(kBest, doubleImage).Text, fromDoubleExpected)
          << shown << " into " << t.Units << "," << t.Scale;
      const std::string checkedDouble = fromDouble.Convert(kFail, doubleImage).Text;
      if (checkedDouble[0] != '#') {
        EXPECT_EQ(checkedDouble, fromDoubleExpected) << shown;
      }
    }
  }
}

// Every integer value survives a trip through each integer type whose
// range holds it, through Double and Extended (exact for 32 bits), and
// through its text, in every mode.
TEST(NumberConverterTest, IntegerRoundTrips) {
  const TzdFieldType kIntegers[] = {zdtByte, zdtWord16, zdtWord32, zdtInt8, zdtInt16, zdtInt32, zdtInt64};
  const int64_t kValues[] = {0, 1, -1, 127, -128, 255, 32767, -32768, 65535, 2147483647, -2147483647 - 1,
                             4294967295LL};
  for (TzdFieldType from : kIntegers) {
    for (TzdFieldType via : {zdtByte, zdtWord16, zdtWord32, zdtInt8, zdtInt16, zdtInt32, zdtInt64, zdtDouble,
                             zdtExtended, zdtNullString, zdtCurrency}) {
      const TMappingPair there(TField{from}, via == zdtNullString ? Of(via, 20) : TField{via});
      const TMappingPair back(via == zdtNullString ? Of(via, 20) : TField{via}, TField{from});
      for (int64_t value : kValues) {
        const std::string text = std::to_string(value);
        const std::vector<uint8_t> image = zd_test::Parse(there.Source(), text);
        if (zd_test::Show(there.Source(), image) != text) continue;  // not a value of the source type
        for (int action : {kFail, kBest}) {
          TzdMappingMethod forward, backward;
          const TzdFieldMapperPtr f = there.Mapper(action, forward);
          const TzdFieldMapperPtr b = back.Mapper(action, backward);
          ASSERT_TRUE(forward.Assigned() && backward.Assigned());
          std::vector<uint8_t> middle(static_cast<size_t>(there.Target().GetLength()), 0);
          std::vector<uint8_t> again(image.size(), 0);
          const uint32_t out = forward(image.data(), middle.data());
          if (out != 0) {
            // Only a type whose range misses the value refuses it.
            EXPECT_EQ(action, kFail);
            continue;
          }
          if (zd_test::Show(there.Target(), middle) != text) continue;  // clamped by best fit
          EXPECT_EQ(backward(middle.data(), again.data()), 0u);
          EXPECT_EQ(again, image) << text << " via " << zdUtf16ToUtf8(there.Target().ToString());
        }
      }
    }
  }
}

// Checking and best fit agree wherever checking accepts; the converter
// without a mapper descriptor and the one for dlaNull are the checking one.
TEST(NumberConverterTest, CheckingAcceptsOnlyWhatBestFitKeepsUnchanged) {
  const TzdFieldType kNumbers[] = {zdtBoolean, zdtByte,   zdtWord16,   zdtWord32,   zdtInt8, zdtInt16,
                                   zdtInt32,   zdtInt64,  zdtSingle,   zdtDouble,   zdtExtended, zdtCurrency};
  const char* kValues[] = {"0", "1", "2", "-1", "0.5", "2.5", "255", "-129", "70000", "1E10", "4294967296", "1.2345"};
  for (TzdFieldType from : kNumbers) {
    for (TzdFieldType to : kNumbers) {
      const TMappingPair pair(TField{from}, TField{to});
      TzdMappingMethod none, null, fail;
      const TzdFieldMapperPtr a = pair.Mapper(kNone, none), b = pair.Mapper(kNull, null), c = pair.Mapper(kFail, fail);
      EXPECT_TRUE(none.Code == fail.Code && null.Code == fail.Code) << from << " " << to;
      for (const char* value : kValues) {
        const std::vector<uint8_t> image = zd_test::Parse(pair.Source(), value);
        const zd_test::TOutcome checked = pair.Convert(kFail, image);
        if (checked.Text[0] == '#') continue;
        EXPECT_EQ(pair.Convert(kBest, image).Text, checked.Text) << from << " " << value << " " << to;
      }
    }
  }
}

}  // namespace
