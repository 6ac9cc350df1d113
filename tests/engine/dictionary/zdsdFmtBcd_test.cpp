/*
 * Exercises decimals of up to 64 digits: fitting them into a fixed precision and scale, storing
 * them in field images, and converting them to and from text, Currency, double and variants. Most
 * tests build a value with Bcd or Parse, run one conversion and compare either the raw digits or
 * the printed text. Currency values appear as 64-bit integers counted in ten-thousandths, so 12345
 * means 1.2345. Packing into a field drops surplus decimals, while conversion to Currency rounds
 * half to even, and the expected numbers depend on that difference. Values that do not fit are
 * mostly expected to raise error 9985.
 */
#include "engine/dictionary/zdsdFmtBcd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"

namespace {

// A decimal from a digit string, e.g. Bcd("12345", 2) is 123.45.
TzdBcd Bcd(const std::string& aDigits, int aScale, bool aNegative = false) {
  TzdBcd bcd;
  bcd.Precision = static_cast<uint8_t>(aDigits.size());
  // The scale sits in the low bits and 0x80 marks a negative value, so 123.45 gives 2 and -123.45
  // gives 0x82.
  bcd.SignSpecialPlaces = static_cast<uint8_t>(aScale | (aNegative ? 0x80 : 0));
  for (size_t i = 0; i < aDigits.size(); ++i) bcd.SetDigit(static_cast<int32_t>(i), static_cast<uint8_t>(aDigits[i] - '0'));
  return bcd;
}

// Shows every stored digit, including leading and trailing zeros that zdBcdToStr strips, so
// padding and alignment can be compared.
std::string Digits(const TzdBcd& aBcd) {
  std::string digits;
  for (int i = 0; i < aBcd.Precision; ++i) digits += static_cast<char>('0' + aBcd.Digit(i));
  return digits;
}

TzdBcd Parse(std::u16string_view aText) {
  TzdBcd bcd;
  // The decimal point is passed explicitly, so the tests do not depend on regional settings. A
  // text that fails to parse marks the test as failed but does not stop it.
  EXPECT_TRUE(zdTryStrToBcd(aText, bcd, u'.')) << std::string(aText.begin(), aText.end());
  return bcd;
}

// Answers 0 when the call raises nothing. An exception outside the EzdBaseException family passes
// through and fails the test.
template <class F>
uint32_t ErrorCodeOf(F&& aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

TEST(BcdPackingTest, DecimalPointsLineUpAndLostDigitsAreReported) {
  const TzdBcd value = Bcd("12345", 2);  // 123.45
  struct Case {
    int Precision, Scale;
    const char* Digits;
    TzdBcdDigitLoss Loss;
  };
  const Case cases[] = {
      {6, 3, "123450", kzdBcdLossNone},
      {4, 2, "2345", kzdBcdLossLeft},   // the 1 is lost on the left
      {4, 1, "1234", kzdBcdLossRight},  // the 5 is dropped
      {10, 0, "0000000123", kzdBcdLossRight},
  };
  for (const Case& c : cases) {
    TzdBcd stored;
    // The stored value is filled even when digits are lost, so the caller decides from the answer
    // whether to accept it. With precision 4 and scale 2 there is room for 23.45 only.
    EXPECT_EQ(zdBcdToStoredBcd(value, stored, c.Precision, c.Scale), c.Loss) << c.Precision << "," << c.Scale;
    EXPECT_EQ(stored.Precision, c.Precision);
    EXPECT_EQ(stored.Scale(), c.Scale);
    EXPECT_EQ(Digits(stored), c.Digits);
  }
  TzdBcd stored;
  // The last argument names the loss that is tolerated. Losing decimals may be allowed, but here
  // the leading 1 would go, which is still an overflow.
  EXPECT_EQ(ErrorCodeOf([&] { zdBcdToStoredBcdChecked(value, 4, 2, stored, kzdBcdLossRight); }), 9985u);
  EXPECT_NO_THROW(zdBcdToStoredBcdChecked(value, 4, 1, stored, kzdBcdLossRight));
  try {
    zdBcdToStoredBcdChecked(value, 4, 1, stored, kzdBcdLossNone);
    FAIL();
  } catch (const EzdBcdOverflow& e) {
    EXPECT_EQ(e.GetErrorCode(), 9985u);
    EXPECT_EQ(e.GetErrorString(), u"BCD overflow");
  }
}

TEST(BcdPackingTest, SignAndSpecialFlagTravelAndBadShapesAreRefused) {
  TzdBcd value = Bcd("5", 0, true);
  value.SignSpecialPlaces |= 0x40;
  TzdBcd stored;
  zdBcdToStoredBcd(value, stored, 3, 1);
  // Sign and the 0x40 flag are copied while the scale is replaced by that of the target. The 5
  // becomes 05.0, hence the digits 050.
  EXPECT_EQ(stored.SignSpecialPlaces, 0x80 | 0x40 | 1);
  EXPECT_EQ(Digits(stored), "050");
  // One above the limit of 64 digits. The calls below refuse a target precision of 0 or 65 and a
  // scale larger than the precision.
  TzdBcd tooLong;
  tooLong.Precision = 65;
  EXPECT_EQ(ErrorCodeOf([&] { zdBcdToStoredBcd(tooLong, stored, 10, 2); }), 9985u);
  EXPECT_EQ(ErrorCodeOf([&] { zdBcdToStoredBcd(value, stored, 0, 0); }), 9985u);
  EXPECT_EQ(ErrorCodeOf([&] { zdBcdToStoredBcd(value, stored, 65, 0); }), 9985u);
  EXPECT_EQ(ErrorCodeOf([&] { zdBcdToStoredBcd(value, stored, 4, 5); }), 9985u);
}

TEST(BcdPackingTest, CurrencyPacksAsThirtyTwoDigitsWithFourDecimals) {
  TzdBcd stored;
  EXPECT_EQ(zdCurrencyToStoredBcd(-1234567, stored, 6, 2), kzdBcdLossRight);  // -123.4567
  // Surplus decimals are cut, not rounded: 123.4567 would round to 123.46, but 0123.45 is stored.
  EXPECT_EQ(Digits(stored), "012345");
  EXPECT_TRUE(stored.IsNegative());
  // The value is 1000.0, and precision 3 with scale 1 leaves only two integer digits. The
  // tolerated right loss does not cover that.
  EXPECT_EQ(ErrorCodeOf([&] { zdCurrencyToStoredBcdChecked(10000000, stored, 3, 1, kzdBcdLossRight); }), 9985u);
  // The lowest 64-bit value has no positive counterpart in the same type, so this row guards the
  // way the magnitude is taken.
  zdCurrencyToStoredBcdChecked(std::numeric_limits<int64_t>::min(), stored, 64, 4, kzdBcdLossNone);
  EXPECT_EQ(zdBcdToStr(stored), "-922337203685477.5808");
}

TEST(BcdFieldTest, VariantIntoFmtBcdFieldImage) {
  // A field of units 4 and decimals 1 stores (4 + 1) div 2 + 2 = 4 bytes.
  uint8_t image[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  zdVariantToStoredFmtBcd(TzdVariant::Double(123.45), 4, 1, image, 4);
  // The image starts with the precision and the sign and scale byte, then holds two digits per
  // byte: 123.4 becomes 0x12 0x34. The fifth byte of the array is a guard behind the 4-byte field.
  EXPECT_EQ(image[0], 4);
  EXPECT_EQ(image[1], 1);
  EXPECT_EQ(image[2], 0x12);
  EXPECT_EQ(image[3], 0x34);
  EXPECT_EQ(image[4], 0xEE) << "wrote past the field";
  EXPECT_EQ(ErrorCodeOf([&] { zdVariantToStoredFmtBcd(TzdVariant::Double(123.45), 4, 2, image, 4); }), 9985u);
  // The field length must match the 4 bytes that the units require, even though the value 1 itself
  // would fit.
  EXPECT_EQ(ErrorCodeOf([&] { zdVariantToStoredFmtBcd(TzdVariant::Integer(1), 4, 1, image, 3); }), 9985u);
  // Text, integers and FmtBCD variants go the same way.
  zdVariantToStoredFmtBcd(TzdVariant::UString(u"-7.25"), 4, 1, image, 4);
  // Read back through the image: -7.25 is held as the digits 0072 with one decimal, and the text
  // drops the leading zeros.
  EXPECT_EQ(zdBcdToStr(zdVarToBcd(zdStoredBcdToVariant(image, 4))), "-7.2");
  zdVariantToStoredFmtBcd(TzdVariant::Int64(42), 4, 1, image, 4);
  EXPECT_EQ(zdBcdToStr(zdVarToBcd(zdStoredBcdToVariant(image, 4))), "42");
  zdVariantToStoredFmtBcd(zdVarFmtBcdCreate(Bcd("99", 1)), 4, 1, image, 4);
  EXPECT_EQ(zdBcdToStr(zdVarToBcd(zdStoredBcdToVariant(image, 4))), "9.9");
  EXPECT_THROW(zdVariantToStoredFmtBcd(TzdVariant::UString(u"abc"), 4, 1, image, 4), EBcdException);
  // Null has no decimal value and raises a variant error; it is not stored as zero.
  EXPECT_THROW(zdVariantToStoredFmtBcd(TzdVariant::Null(), 4, 1, image, 4), EzdVariantError);
}

TEST(BcdFieldTest, ReadingAFieldImageStaysWithinIt) {
  // Three bytes of a field whose precision byte claims 64 digits: the
  // missing digits read as zero, nothing beyond the image is touched.
  std::vector<uint8_t> image = {64, 0, 0x91};
  const TzdBcd bcd = zdVarToBcd(zdStoredBcdToVariant(image.data(), static_cast<int32_t>(image.size())));
  // The claimed precision is kept although 64 digits would need 32 bytes and only one is present.
  EXPECT_EQ(bcd.Precision, 64);
  EXPECT_EQ(bcd.Digit(0), 9);
  EXPECT_EQ(bcd.Digit(1), 1);
  EXPECT_EQ(bcd.Digit(2), 0);
  image[0] = 65;
  EXPECT_EQ(ErrorCodeOf([&] { zdStoredBcdToVariant(image.data(), 3); }), 9985u);
  // A FmtBCD variant carries its 34 bytes through the tagged-value stream.
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteVariant(zdVarFmtBcdCreate(Bcd("31415", 4, true)));
  }
  // Writing left the position at the end, so the stream has to be rewound before it is read.
  stream.SetPosition(0);
  TzdReader reader(stream);
  const TzdVariant read = reader.ReadVariant();
  ASSERT_TRUE(zdVarIsFmtBcd(read));
  EXPECT_EQ(zdBcdToStr(zdVarToBcd(read)), "-3.1415");
}

TEST(BcdFieldTest, BcdCurrencyRoundsHalfEvenAndChecksTheIntegerDigits) {
  // Both this and the next value are exact ties in decimal: 12.345 goes to the even 12.34 and
  // 12.355 to the even 12.36. The results are in ten-thousandths.
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Double(12.345), 5, 2), 123400);
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Double(12.355), 5, 2), 123600);
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Currency(-125), 5, 2), -100);  // -0.0125 -> -0.01
  // Precision 5 less 2 decimals leaves three integer digits, yet an integer part of exactly 1000
  // is still accepted. Only the integer part is compared, so 1000.99 passes while 1001 and -1001
  // are refused.
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Integer(1000), 5, 2), 10000000);
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Double(1000.99), 5, 2), 10009900);
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::UString(u"-1000.5"), 5, 2), -10005000);
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Integer(1001), 5, 2); }), 9985u);
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Integer(-1001), 5, 2); }), 9985u);
  // Precision equal to the decimals leaves no integer digit, and then even 0 is refused.
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Integer(0), 2, 2); }), 9985u);
  // From 15 integer digits on, the Currency range is the limit.
  EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Currency(std::numeric_limits<int64_t>::max()), 19, 4),
            std::numeric_limits<int64_t>::max());
  // The range is not symmetric here: the largest Currency value passes with four decimals, the
  // lowest one is refused.
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Currency(std::numeric_limits<int64_t>::min()), 19, 4); }),
            9985u);
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Double(1e300), 19, 4); }), 9985u);
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Double(std::nan("")), 19, 4); }), 9985u);
  EXPECT_EQ(ErrorCodeOf([] { zdVariantToBcdCurrency(TzdVariant::Int64(std::numeric_limits<int64_t>::max()), 19, 4); }),
            9985u);
  // Rounded to fewer decimals, the ends of the Currency range round out of
  // it: an overflow, never the value with the other sign.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();  // ...5807
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();  // ...5808
  struct TCase {
    int64_t Value;
    int32_t DecPl;
    int64_t Rounded;  // 0: 9985
  };
  // The largest value ends in .5807. Two decimals give .58, which is 7 units lower and fits; three
  // give .581 and none gives the next whole number, and both lie above the range.
  const TCase cases[] = {
      {kMax, 0, 0},        {kMax, 1, 0}, {kMax, 2, kMax - 7},           {kMax, 3, 0},
      {kMin, 0, 0},        {kMin, 3, 0}, {kMin, 2, kMin + 8},           {kMax - 5807, 0, kMax - 5807},
      {kMin + 5808, 0, kMin + 5808},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " to " << c.DecPl << " decimals");
    if (c.Rounded == 0) {
      // The precision grows with the decimals to keep 19 integer digits, so the Currency range
      // alone decides the outcome.
      EXPECT_EQ(ErrorCodeOf([&] { zdVariantToBcdCurrency(TzdVariant::Currency(c.Value), 19 + c.DecPl, c.DecPl); }),
                9985u);
    } else {
      EXPECT_EQ(zdVariantToBcdCurrency(TzdVariant::Currency(c.Value), 19 + c.DecPl, c.DecPl), c.Rounded);
    }
  }
}

TEST(BcdTextTest, DecimalToText) {
  struct Case {
    TzdBcd Value;
    const char* Text;
  };
  const Case cases[] = {
      {Bcd("0150", 2), "1.5"},        {Bcd("00", 2), "0"},          {Bcd("000", 1, true), "0"},
      {Bcd("100", 0), "100"},         {Bcd("1250", 2, true), "-12.5"}, {Bcd("05", 2), "0.05"},
      {Bcd("0001000", 3), "1"},       {Bcd("7", 0, true), "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(zdBcdToStr(c.Value), c.Text) << Digits(c.Value);
  // A default decimal has precision 0, which is refused instead of being printed as zero.
  TzdBcd empty;
  EXPECT_THROW(zdBcdToStr(empty), EBcdOverflowException);
  TzdBcd badDigit = Bcd("12", 0);
  // The high half of the byte is the digit 1, the low half is 15 and therefore no decimal digit.
  badDigit.Fraction[0] = 0x1F;
  EXPECT_THROW(zdBcdToStr(badDigit), EBcdOverflowException);
  EXPECT_THROW(zdBcdToStr(Bcd("12", 3)), EBcdOverflowException);  // scale above precision
}

TEST(BcdTextTest, TextToDecimal) {
  TzdBcd bcd = Parse(u"-12.50");
  // Trailing zeros of the fraction are kept when parsing, so 12.50 has four digits; only the
  // conversion back to text strips them.
  EXPECT_EQ(bcd.Precision, 4);
  EXPECT_EQ(bcd.Scale(), 2);
  EXPECT_TRUE(bcd.IsNegative());
  EXPECT_EQ(Digits(bcd), "1250");
  bcd = Parse(u"100");
  EXPECT_EQ(bcd.Precision, 3);
  EXPECT_EQ(bcd.Scale(), 0);
  EXPECT_EQ(Digits(bcd), "100");
  EXPECT_EQ(zdBcdToStr(bcd), "100");
  for (std::u16string_view zero : {u"", u"0", u"000", u"0."}) {
    bcd = Parse(zero);
    // Unsigned zeros share one fixed shape, eight zero digits with two decimals, however many
    // zeros were typed.
    EXPECT_EQ(bcd.Precision, 8);
    EXPECT_EQ(bcd.Scale(), 2);
    EXPECT_EQ(Digits(bcd), "00000000");
  }
  bcd = Parse(u"007.5");
  EXPECT_EQ(Digits(bcd), "75");
  EXPECT_EQ(bcd.Scale(), 1);
  bcd = Parse(u"-0.5");
  EXPECT_EQ(zdBcdToStr(bcd), "-0.5");
  // A negative zero with a fraction parses and prints without its sign, whereas the next test
  // expects "-0" to be refused.
  EXPECT_EQ(zdBcdToStr(Parse(u"-0.0")), "0");
  EXPECT_FALSE(zdTryStrToBcd(u"3,25", bcd, u'.'));
  EXPECT_TRUE(zdTryStrToBcd(u"3,25", bcd, u','));
  EXPECT_EQ(Digits(bcd), "325");
  EXPECT_EQ(bcd.Scale(), 2);
}

TEST(BcdTextTest, TextsThatAreNoNumberAreRefused) {
  const TzdBcd untouched = Bcd("42", 0);
  for (std::u16string_view text :
       {u" 1", u"1 ", u"1e5", u"+1", u"1-2", u"1.2.3", u"-", u".", u"-.", u"--1", u"1.2-", u"-0", u"-00"}) {
    // A new copy for each text, so the check below proves that a refused text leaves the target as
    // it was.
    TzdBcd bcd = untouched;
    EXPECT_FALSE(zdTryStrToBcd(text, bcd, u'.')) << std::string(text.begin(), text.end());
    EXPECT_EQ(Digits(bcd), "42");
  }
  try {
    zdStrToBcd(u"1.2.3");
    FAIL();
  } catch (const EBcdException& e) {
    EXPECT_EQ(e.Message(), u"1.2.3 is not a valid BCD value");
  }
}

TEST(BcdTextTest, SixtyFourDigitsAtMost) {
  const std::u16string digits64(64, u'9');
  TzdBcd bcd = Parse(digits64);
  EXPECT_EQ(bcd.Precision, 64);
  EXPECT_EQ(bcd.Digit(63), 9);
  TzdBcd refused = Bcd("1", 0);
  EXPECT_FALSE(zdTryStrToBcd(digits64 + u"9", refused, u'.'));
  EXPECT_FALSE(zdTryStrToBcd(u"-" + digits64 + u"9.5", refused, u'.'));
  EXPECT_EQ(Digits(refused), "1");
  // 64 integer digits keep their integer part, the fraction is lost.
  bcd = Parse(digits64 + u".5");
  EXPECT_EQ(bcd.Precision, 64);
  EXPECT_EQ(bcd.Scale(), 0);
  // A long fraction is cut to 64 characters.
  bcd = Parse(u"1." + std::u16string(70, u'3'));
  // The cut counts characters, including the point: 1, the point and 62 threes make 64, which
  // leaves 63 digits.
  EXPECT_EQ(bcd.Precision, 63);
  EXPECT_EQ(bcd.Scale(), 62);
  EXPECT_EQ(bcd.Digit(62), 3);
}

TEST(BcdTextTest, DecimalToCurrency) {
  int64_t value = 0;
  EXPECT_TRUE(zdBcdToCurr(Parse(u"1.2345"), value));
  EXPECT_EQ(value, 12345);
  EXPECT_FALSE(zdBcdToCurr(Parse(u"12345678901234567890"), value));
  // This is half of the smallest Currency unit, a tie that goes to the even 0. The next value, 1.5
  // units, goes to 2.
  EXPECT_TRUE(zdBcdToCurr(Parse(u"0.00005"), value));
  EXPECT_EQ(value, 0);  // half to even
  EXPECT_TRUE(zdBcdToCurr(Parse(u"0.00015"), value));
  EXPECT_EQ(value, 2);
  // A digit beyond the tie counts: 0.50001 units is more than half and rounds up to 1.
  EXPECT_TRUE(zdBcdToCurr(Parse(u"0.000050001"), value));
  EXPECT_EQ(value, 1);
  // The lowest Currency value is accepted by this conversion, while the same magnitude without the
  // sign is one unit too large.
  EXPECT_TRUE(zdBcdToCurr(Parse(u"-922337203685477.5808"), value));
  EXPECT_EQ(value, std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(zdBcdToCurr(Parse(u"922337203685477.5808"), value));
  EXPECT_TRUE(zdBcdToCurr(Parse(u"922337203685477.5807"), value));
  EXPECT_EQ(value, std::numeric_limits<int64_t>::max());
  TzdBcd none;
  EXPECT_FALSE(zdBcdToCurr(none, value));
}

TEST(BcdTextTest, DoublesGoThroughFixedNotation) {
  struct Case {
    double Value;
    const char* Text;
  };
  const Case cases[] = {
      {1e20, "100000000000000000000"}, {0.1 + 0.2, "0.3"},  {1.5e-10, "0.00000000015"},
      {-0.0, "0"},                     {-2.5, "-2.5"},      {123456789012345678.0, "123456789012346000"},
  };
  // Doubles carry 15 significant digits into the decimal, which turns 0.1 + 0.2 into 0.3 and fills
  // the end of the long integer with zeros.
  for (const Case& c : cases) EXPECT_EQ(zdBcdToStr(zdDoubleToBcd(c.Value)), c.Text) << c.Value;
  EXPECT_THROW(zdDoubleToBcd(std::nan("")), EBcdException);
  EXPECT_THROW(zdDoubleToBcd(std::numeric_limits<double>::infinity()), EBcdException);
  EXPECT_THROW(zdDoubleToBcd(1e100), EBcdException);  // more than 64 digits
  EXPECT_DOUBLE_EQ(zdBcdToDouble(Parse(u"-12.5")), -12.5);
  // Runs the same two conversions through the members of zdBcdOperations.
  EXPECT_DOUBLE_EQ(zdBcdOperations.zdBcdToDouble(zdBcdOperations.zdDoubleToBcd(0.001)), 0.001);
}

TEST(BcdTextTest, CompareByValue) {
  EXPECT_EQ(zdBcdCompare(Parse(u"1.50"), Parse(u"1.5")), 0);
  // The negative zero is built from digits because the parser refuses "-0". It must equal plain
  // zero.
  EXPECT_EQ(zdBcdCompare(Bcd("0", 0, true), Parse(u"0")), 0);
  // Comparing the texts would put 10 before 2, so this row needs the decimal points to be lined
  // up.
  EXPECT_LT(zdBcdCompare(Parse(u"2"), Parse(u"10")), 0);
  EXPECT_LT(zdBcdCompare(Parse(u"-1"), Parse(u"0.001")), 0);
  EXPECT_GT(zdBcdCompare(Parse(u"-1"), Parse(u"-1.01")), 0);
  EXPECT_GT(zdBcdCompare(Parse(u"0.0101"), Parse(u"0.01")), 0);
}

}  // namespace
