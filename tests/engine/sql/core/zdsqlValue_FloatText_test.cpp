// The general format of doubles: the shortcut through the shortest
// round-trip form gives the very text of the full decimal expansion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlValue.h"

namespace {

std::u16string Expanded(double aValue, int aPrecision) {
  static const TzdFormatSettings kDot;
  return zdFloatToText(aValue, TzdFloatFormat::General, aPrecision, 0, kDot);
}

void ExpectSameAsExpansion(double aValue, int aPrecision) {
  EXPECT_EQ(zdUtf16ToUtf8(Expanded(aValue, aPrecision)), zdUtf16ToUtf8(zdSqlFloatText(aValue, aPrecision)))
      << "value " << std::hexfloat << aValue << " precision " << aPrecision;
}

TEST(SqlFloatText, KnownTexts) {
  const struct {
    double Value;
    const char* Text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-62499.75, "-62499.75"},
      {0.1, "0.1"},
      {100, "100"},
      {0.0001, "0.0001"},     // the last plain form below 1
      {0.00001, "1E-5"},
      {-1.5e-7, "-1.5E-7"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},         // 16 integer digits: the exponent form
      {1.25e20, "1.25E20"},
      {1.0 / 3, "0.333333333333333"},  // more digits than the precision
      {2.0 / 3, "0.666666666666667"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Text, zdUtf16ToUtf8(zdSqlFloatText(c.Value))) << c.Text;
  // A Single's text has 7 digits.
  EXPECT_EQ("0.1", zdUtf16ToUtf8(zdSqlValueToText(TzdVariant::Single(0.1f))));
}

// Values built as data holds them (fractions, cents, powers of ten, the
// edges of the plain form) and raw bit patterns, at the precisions used.
TEST(SqlFloatText, SameAsTheFullExpansion) {
  std::vector<double> values;
  for (int i = -2000; i <= 2000; ++i) {
    values.push_back(i * 0.25);
    values.push_back(i / 100.0);
    values.push_back(i * 1e-7);
    values.push_back(i * 123456789.123);
  }
  for (int e = -320; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (double m : {1.0, 9.5, 9.99999999999999, 1.00000000000001, 5.0000000000000005, 1.234567890123456})
      values.push_back(m * p);
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, INFINITY));
  }
  values.push_back(std::numeric_limits<double>::denorm_min());
  values.push_back(std::numeric_limits<double>::max());
  values.push_back(0.49999999999999994);
  std::mt19937_64 random(75);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(static_cast<double>(static_cast<float>(static_cast<double>(bits % 100000000) / 1000.0)));
  }
  for (double v : values)
    for (int precision : {15, 7, 1}) ExpectSameAsExpansion(v, precision);
}

}  // namespace
