// Converters from Boolean, integer, floating-point and currency fields: a
// case table per family, and the sweeps that hold for every value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
      // Currency and BCD.
      {kInt32, "123456", Of(zdtBCD, 5, 2), kFail, "#10002"},
      {kInt32, "123456", Of(zdtBCD, 5, 2), kBest, "456"},
      {kInt32, "123456", Of(zdtBCD, 12, 2), kFail, "123456"},
      {kInt32, "-123456", Of(zdtBCD, 12, 2), kBest, "-123456"},
      {kInt64, "922337203685477", kCurrency, kFail, "922337203685477"},
      // An Int64 beyond the Currency range in a BCD field wide enough for its
      // digits: refused when checking, the bound under best fit.
      {kInt64, "1000000000000000", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {kInt64, "1000000000000000", Of(zdtBCD, 20, 4), kBest, "922337203685477.5807"},
      {kInt64, "-1000000000000000", Of(zdtBCD, 20, 0), kBest, "-922337203685477"},
      {kInt64, "10000000000000000", Of(zdtBCD, 20, 4), kBest, "0"},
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
      // BCD targets: fraction digits cut, not rounded.
      {kCurrency, "1.2345", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kCurrency, "1.2345", Of(zdtBCD, 10, 2), kBest, "1.23"},
      {kCurrency, "-123.45", Of(zdtBCD, 20, 2), kFail, "-123.45"},
      {kDouble, "12.345", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kDouble, "12.345", Of(zdtBCD, 10, 2), kBest, "12.34"},
      {kDouble, "1E40", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kDouble, "1E80", Of(zdtBCD, 10, 2), kBest, "0"},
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
