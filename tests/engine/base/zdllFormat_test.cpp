/*
 * Pins down the text formatter by comparing exact results for integers, strings, floating-point
 * numbers and currency, then the errors for formats that do not fit. Arguments carry their own
 * type, which decides both width and sign handling and whether a conversion accepts them.
 * Separators and currency layout come from an optional settings object.
 */
#include "engine/base/zdllFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>


TEST(zdFormat, IntegerConversions) {
  // Where the runtime's rules differ from printf: upper-case hex, precision as
  // a minimum digit count after the sign, 32-bit values shown as 32 bits.
  EXPECT_EQ(zdFormat(u"%x", {255}), u"FF");
  EXPECT_EQ(zdFormat(u"%.4x", {255}), u"00FF");
  EXPECT_EQ(zdFormat(u"%x", {-1}), u"FFFFFFFF");
  EXPECT_EQ(zdFormat(u"%x", {int64_t(-1)}), u"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(zdFormat(u"%x", {uint32_t(10249)}), u"2809");
  EXPECT_EQ(zdFormat(u"%.5d", {-42}), u"-00042");
  EXPECT_EQ(zdFormat(u"%d", {uint32_t(4000000000u)}), u"4000000000");
  // The 32-bit pattern of -1 is read as unsigned, giving 4294967295.
  EXPECT_EQ(zdFormat(u"%u", {-1}), u"4294967295");
  EXPECT_EQ(zdFormat(u"%d", {std::numeric_limits<int64_t>::min()}), u"-9223372036854775808");
  EXPECT_EQ(zdFormat(u"%d", {uint64_t(18446744073709551615ull)}), u"18446744073709551615");
  EXPECT_EQ(zdFormat(u"[%5d|%-5d]", {42, 42}), u"[   42|42   ]");
  // A star takes the width, or below the precision, from the argument before the value.
  EXPECT_EQ(zdFormat(u"%*d", {5, 42}), u"   42");
  EXPECT_EQ(zdFormat(u"%.*d", {3, 7}), u"007");
  EXPECT_EQ(zdFormat(u"100%%", {}), u"100%");
}

TEST(zdFormat, StringsAndArgumentIndexes) {
  EXPECT_EQ(zdFormat(u"%.3s", {u"abcdef"}), u"abc");
  // An index also moves the position for what follows: after %0:s the plain %s takes argument 1,
  // which is "b".
  EXPECT_EQ(zdFormat(u"%1:s %0:s %s", {u"a", u"b"}), u"b a b");
  EXPECT_EQ(zdFormat(u"%s", {u'\u00E9'}), u"\u00E9");
  EXPECT_EQ(zdFormat(u"%6s|%-3s|", {u"ab", u"cd"}), u"    ab|cd |");
  EXPECT_EQ(zdFormat(u"%p", {reinterpret_cast<const void*>(0xABC)}), u"0000000000000ABC");
}

TEST(zdFormat, FloatConversionsRoundHalfAwayFromZero) {
  EXPECT_EQ(zdFormat(u"%.2f", {0.125}), u"0.13");  // printf gives 0.12
  EXPECT_EQ(zdFormat(u"%.0f", {2.5}), u"3");       // printf gives 2
  EXPECT_EQ(zdFormat(u"%.0f", {-2.5}), u"-3");
  EXPECT_EQ(zdFormat(u"%f", {1.0}), u"1.00");
  // A value that rounds to zero loses its minus sign.
  EXPECT_EQ(zdFormat(u"%.2f", {-0.001}), u"0.00");
  // Rounding carries into a new leading digit.
  EXPECT_EQ(zdFormat(u"%.1f", {9.96}), u"10.0");
  EXPECT_EQ(zdFormat(u"%e", {1234.5}), u"1.23450000000000E+003");
  // For %e the precision counts all significant digits, so 3 gives 1.23.
  EXPECT_EQ(zdFormat(u"%.3e", {-0.000123456}), u"-1.23E-004");
  EXPECT_EQ(zdFormat(u"%e", {0.0}), u"0.00000000000000E+000");
  EXPECT_EQ(zdFormat(u"%g", {0.5}), u"0.5");
  EXPECT_EQ(zdFormat(u"%g", {100.0}), u"100");
  EXPECT_EQ(zdFormat(u"%g", {0.0001}), u"0.0001");
  // Between 0.0001 and 0.00001 the general form switches to an exponent.
  EXPECT_EQ(zdFormat(u"%g", {0.00001}), u"1E-005");
  EXPECT_EQ(zdFormat(u"%g", {1e20}), u"1E020");
  EXPECT_EQ(zdFormat(u"%g", {1.0 / 3.0}), u"0.333333333333333");
  EXPECT_EQ(zdFormat(u"%n", {1234567.891}), u"1,234,567.89");
  // Rounding comes before grouping, so 999.5 gains a separator.
  EXPECT_EQ(zdFormat(u"%.0n", {999.5}), u"1,000");
  EXPECT_EQ(zdFormat(u"%g", {std::nan("")}), u"NAN");
  EXPECT_EQ(zdFormat(u"%f", {-std::numeric_limits<double>::infinity()}), u"-INF");
}

TEST(zdFormat, CurrencyFollowsSettings) {
  TzdFormatSettings fr;
  fr.ThousandSeparator = u' ';
  fr.DecimalSeparator = u',';
  EXPECT_EQ(zdFormat(u"%m", {1234.5}, fr), u"1 234,50 \u20AC");
  EXPECT_EQ(zdFormat(u"%m", {-1234.5}, fr), u"-1 234,50 \u20AC");
  // Currency counts ten-thousandths: -15000 is -1.5.
  EXPECT_EQ(zdFormat(u"%m", {TzdFormatArg::Currency(-15000)}, fr), u"-1,50 \u20AC");
  // This layout shows a negative amount in parentheses, without a minus sign.
  fr.NegCurrFormat = 0;
  fr.CurrencyString.assign(1, u'$');  // assign(const char16_t*) trips a GCC 12 -Wrestrict false positive
  EXPECT_EQ(zdFormat(u"%.0m", {-3.0}, fr), u"($3)");
  EXPECT_EQ(zdFormat(u"%.1f", {2.25}, fr), u"2,3");
}

TEST(zdFormat, BadFormatsRaise) {
  EXPECT_THROW(zdFormat(u"%d", {u"text"}), EzdConvertError);
  // Numbers are not converted to text, nor integers to floating point below; the argument type
  // must match.
  EXPECT_THROW(zdFormat(u"%s", {42}), EzdConvertError);
  EXPECT_THROW(zdFormat(u"%f", {42}), EzdConvertError);
  EXPECT_THROW(zdFormat(u"%d", {}), EzdConvertError);
  EXPECT_THROW(zdFormat(u"%q", {1}), EzdConvertError);
  EXPECT_THROW(zdFormat(u"abc%", {}), EzdConvertError);
  try {
    zdFormat(u"%d", {u"x"});
  } catch (const EzdConvertError& e) {
    // The message quotes the format and carries no engine prefix or code suffix.
    EXPECT_EQ(e.Message(), u"Format '%d' invalid or incompatible with argument");
  }
}
