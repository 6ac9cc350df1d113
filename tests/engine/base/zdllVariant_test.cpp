/*
 * Checks how a variant holding a packed decimal converts to text, integers, doubles and booleans,
 * and how it raises when its bytes are not a usable decimal. Decimal builds the inputs digit by
 * digit, and the malformed cases start from its result. The last test sends such a variant through
 * a memory stream and expects an equal one back.
 */
#include "engine/base/zdllVariant.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/zdllStreams.h"

namespace {

// A decimal from digits and a scale ("12345", 2 gives 123.45).
TzdBcd Decimal(const std::string& aDigits, int32_t aScale, bool aNegative = false) {
  // aDigits may hold only 0 to 9, and aScale must stay below 0x80, the bit that carries the sign.
  TzdBcd bcd;
  bcd.Precision = static_cast<uint8_t>(aDigits.size());
  bcd.SignSpecialPlaces = static_cast<uint8_t>(aScale | (aNegative ? 0x80 : 0));
  for (size_t i = 0; i < aDigits.size(); ++i) bcd.SetDigit(static_cast<int32_t>(i), static_cast<uint8_t>(aDigits[i] - '0'));
  return bcd;
}

TEST(VariantBcdTest, ConversionsAreExact) {
  // Ten digits with five places are -00123.45000; the text drops the zeros at both ends, and the
  // integer is -123.
  const TzdVariant v = TzdVariant::FmtBcd(Decimal("0012345000", 5, true));
  EXPECT_TRUE(v.IsFmtBcd());
  EXPECT_EQ(v.GetType(), TzdVarType::Custom);
  EXPECT_EQ(v.AsText(), u"-123.45");
  EXPECT_EQ(v.AsInt64(), -123);
  EXPECT_DOUBLE_EQ(v.AsDouble(), -123.45);
  EXPECT_TRUE(v.AsBoolean());
  EXPECT_FALSE(TzdVariant::FmtBcd(Decimal("000", 1, true)).AsBoolean());
  EXPECT_EQ(TzdVariant::FmtBcd(Decimal("000", 1, true)).AsText(), u"0");
  // Half to even, also past the 15 digits a double holds.
  EXPECT_EQ(TzdVariant::FmtBcd(Decimal("25", 1)).AsInt64(), 2);
  EXPECT_EQ(TzdVariant::FmtBcd(Decimal("35", 1)).AsInt64(), 4);
  // 2.500000000000000000001 lies just above the half and gives 3; through a double it would become
  // 2.5 and round to 2.
  EXPECT_EQ(TzdVariant::FmtBcd(Decimal("2500000000000000000001", 21)).AsInt64(), 3);
  EXPECT_EQ(TzdVariant::FmtBcd(Decimal("9223372036854775808", 0, true)).AsInt64(), INT64_MIN);
  // Without the sign the value is one above INT64_MAX, so it must raise rather than wrap.
  EXPECT_THROW(TzdVariant::FmtBcd(Decimal("9223372036854775808", 0)).AsInt64(), EzdVariantError);
}

TEST(VariantBcdTest, MalformedOrForeignValuesHaveNoDecimal) {
  TzdBcd bad = Decimal("12", 1);
  bad.Fraction[0] = 0xA1;  // a digit above 9
  EXPECT_THROW(TzdVariant::FmtBcd(bad).AsText(), EzdVariantError);
  bad = Decimal("12", 3);  // scale above the precision
  EXPECT_THROW(TzdVariant::FmtBcd(bad).AsDouble(), EzdVariantError);
  // The class name alone does not make a decimal: the bytes must be the
  // packed form.
  const TzdVariant shortBytes = TzdVariant::Custom(kzdFmtBcdVariantClass, {1, 2, 3});
  EXPECT_FALSE(shortBytes.IsFmtBcd());
  EXPECT_THROW(shortBytes.GetBcd(), EzdVariantError);
  EXPECT_THROW(TzdVariant::Integer(1).GetBcd(), EzdVariantError);
}

TEST(VariantBcdTest, StreamsAsItsCustomValue) {
  // The tenth decimal place is a zero, which the text drops.
  const TzdVariant v = TzdVariant::FmtBcd(Decimal("123456789012345678901234567890", 10));
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteVariant(v);
  }
  stream.SetPosition(0);
  TzdReader reader(stream);
  const TzdVariant back = reader.ReadVariant();
  EXPECT_TRUE(back.IsFmtBcd());
  EXPECT_EQ(back, v);
  EXPECT_EQ(back.AsText(), u"12345678901234567890.123456789");
}

}  // namespace
