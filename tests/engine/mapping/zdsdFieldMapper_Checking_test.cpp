// The one rule of every converter: under checking (no descriptor, dlaFail,
// dlaNull) a value is stored only if it reads back as the same value, else
// 10002; best fit stores the nearest value the target holds and succeeds;
// no converter raises for a value of its source type. A case table per
// kind of value that once came back changed with success, and sweeps that
// take every numeric type through text and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdFieldMapper.h"
#include "tests/engine/mapping/zdsdFieldMapperTestSupport.h"

namespace {

using zd_test::InPage;
using zd_test::kBest;
using zd_test::kFail;
using zd_test::kNone;
using zd_test::kNull;
using zd_test::Of;
using zd_test::RunCases;
using zd_test::TField;
using zd_test::TMappingPair;

const TField kInt64{zdtInt64}, kSingle{zdtSingle}, kDouble{zdtDouble}, kExtended{zdtExtended},
    kCurrency{zdtCurrency}, kDate{zdtDate}, kTime{zdtTime}, kDateTime{zdtDateTime};

TEST(CheckingConverterTest, Int64BeyondCurrencyIsRefusedOrClamped) {
  RunCases({
      {kInt64, "1000000000000000", kCurrency, kFail, "#10002"},
      {kInt64, "1000000000000000", kCurrency, kNull, "#10002"},
      {kInt64, "1000000000000000", kCurrency, kNone, "#10002"},
      {kInt64, "922337203685478", kCurrency, kFail, "#10002"},
      {kInt64, "-922337203685478", kCurrency, kFail, "#10002"},
      {kInt64, "922337203685477", kCurrency, kFail, "922337203685477"},
      {kInt64, "-922337203685477", kCurrency, kNull, "-922337203685477"},
      {kInt64, "1000000000000000", kCurrency, kBest, "922337203685477.5807"},
      {kInt64, "-9223372036854775808", kCurrency, kBest, "-922337203685477.5807"},
      // BCD agrees.
      {kInt64, "1000000000000000", Of(zdtBCD, 20, 4), kFail, "#10002"},
  });
}

TEST(CheckingConverterTest, TextIntoCurrencyOrBcdIsExactOrRefused) {
  const TField text = Of(zdtNullString, 30);
  RunCases({
      {text, "1.23456", kCurrency, kFail, "#10002"},
      {text, "0.00005", kCurrency, kFail, "#10002"},
      {text, "-7.99999", kCurrency, kNull, "#10002"},
      {text, "1.2345", kCurrency, kFail, "1.2345"},
      {text, "1.23450000000", kCurrency, kFail, "1.2345"},
      {text, "12345E-4", kCurrency, kFail, "1.2345"},
      {text, "-0.0001", kCurrency, kFail, "-0.0001"},
      {text, "922337203685477.5807", kCurrency, kFail, "922337203685477.5807"},
      {text, "922337203685477.5808", kCurrency, kFail, "#10002"},
      {text, "-922337203685477.5808", kCurrency, kFail, "#10002"},
      // Best fit rounds halves to even and clamps.
      {text, "1.23456", kCurrency, kBest, "1.2346"},
      {text, "0.00005", kCurrency, kBest, "0"},
      {text, "0.00015", kCurrency, kBest, "0.0002"},
      {text, "0.000250", kCurrency, kBest, "0.0002"},
      {text, "0.0002500001", kCurrency, kBest, "0.0003"},
      {text, "-7.99999", kCurrency, kBest, "-8"},
      {text, "1E30", kCurrency, kBest, "922337203685477.5807"},
      // BCD fields: checking refuses digits beyond the scale, never rounds
      // them away; best fit rounds them, halves to even.
      {text, "1.23456", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {text, "1.2E-10", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {text, "1.5E3", Of(zdtBCD, 10, 2), kFail, "1500"},
      {text, "1.23456", Of(zdtBCD, 20, 4), kBest, "1.2346"},
      {text, "-1.2E-10", Of(zdtBCD, 20, 4), kBest, "0"},
      {text, "-0.0", Of(zdtBCD, 20, 4), kFail, "0"},
      {text, "1E70", Of(zdtBCD, 20, 4), kFail, "#10002"},
  });
}

TEST(CheckingConverterTest, FloatingPointIntoBcdKeepsEveryDigitOfTheValue) {
  RunCases({
      // The shortest decimal of the double fits four decimals: stored whole.
      {kDouble, "1234567890123.4568", Of(zdtBCD, 20, 4), kFail, "1234567890123.4568"},
      {kDouble, "1234567890123.4568", Of(zdtBCD, 20, 2), kFail, "#10002"},
      {kDouble, "1234567890123.4568", Of(zdtBCD, 20, 2), kBest, "1234567890123.46"},
      {kDouble, "0.30000000000000004", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {kDouble, "0.30000000000000004", Of(zdtBCD, 20, 4), kBest, "0.3"},
      {kDouble, "0.1", Of(zdtBCD, 10, 4), kFail, "0.1"},
      {kSingle, "0.1", Of(zdtBCD, 10, 2), kFail, "0.1"},
      {kExtended, "1.0000000000000000001", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {kExtended, "1.0000000000000000001", Of(zdtBCD, 20, 4), kBest, "1"},
      {kExtended, "-2.5", Of(zdtBCD, 20, 4), kNull, "-2.5"},
  });
}

TEST(CheckingConverterTest, CurrencyTextIsExact) {
  RunCases({
      {kCurrency, "46247485686261.1674", Of(zdtNullString, 30), kFail, "46247485686261.1674"},
      {kCurrency, "-922337203685477.5807", Of(zdtNullString, 21), kFail, "-922337203685477.5807"},
      {kCurrency, "-922337203685477.5807", Of(zdtWideString, 21), kFail, "-922337203685477.5807"},
      {kCurrency, "-922337203685477.5807", Of(zdtShortString, 20), kFail, "#10002"},
      {kCurrency, "-922337203685477.5807", Of(zdtShortString, 20), kBest, "-922337203685477.580"},
      {kCurrency, "0.0001", Of(zdtNullString, 10), kFail, "0.0001"},
      {kCurrency, "12", Of(zdtNullString, 10), kFail, "12"},
      {kCurrency, "1.5", Of(zdtNullString, 30, 0, 1036), kFail, "1,5"},
      {Of(zdtBCD, 20, 4), "12345678901234.5678", Of(zdtNullString, 30), kFail, "12345678901234.5678"},
  });
}

TEST(CheckingConverterTest, SeveralCharactersIntoOneAreRefused) {
  RunCases({
      {Of(zdtNullString, 5), "AB", Of(zdtWideChar), kFail, "#10002"},
      {Of(zdtNullString, 5), "AB", Of(zdtWideChar), kNull, "#10002"},
      {Of(zdtShortString, 5), "AB", Of(zdtWideChar), kNone, "#10002"},
      {Of(zdtWideString, 5), "AB", Of(zdtWideChar), kFail, "#10002"},
      {Of(zdtNullString, 5), "AB", Of(zdtWideChar), kBest, "A"},
      {Of(zdtNullString, 5), "AB", Of(zdtChar), kFail, "#10002"},
      {Of(zdtWideString, 5), "AB", Of(zdtChar), kNull, "#10002"},
      {Of(zdtShortString, 5), "AB", Of(zdtChar), kBest, "A"},
      {Of(zdtNullString, 5), "B", Of(zdtWideChar), kFail, "B"},
      {Of(zdtWideString, 5), "B", Of(zdtChar), kFail, "B"},
  });
}

TEST(CheckingConverterTest, TextIntoAnotherCodePageLosesNoCharacter) {
  const TField in1251 = InPage(zdtNullString, 10, 1251);
  RunCases({
      {InPage(zdtNullString, 10, 1252), "caf\xC3\xA9", in1251, kFail, "#10002"},
      {InPage(zdtNullString, 10, 1252), "caf\xC3\xA9", in1251, kNull, "#10002"},
      {InPage(zdtNullString, 10, 1252), "caf\xC3\xA9", in1251, kBest, "caf?"},
      {Of(zdtWideString, 10), "caf\xC3\xA9", in1251, kFail, "#10002"},
      {Of(zdtWideString, 10), "caf\xC3\xA9", InPage(zdtShortString, 10, 1251), kBest, "caf?"},
      // A field without a code page stores the engine's default (1252): its
      // text is converted like any other, never copied as bytes.
      {Of(zdtNullString, 10), "caf\xC3\xA9", in1251, kFail, "#10002"},
      {Of(zdtNullString, 10), "caf\xC3\xA9", in1251, kBest, "caf?"},
      {Of(zdtNullString, 10), "\xE2\x82\xAC", in1251, kFail, "\\x88"},
      {InPage(zdtShortString, 10, 1251), "\xD0\x94", Of(zdtShortString, 10), kFail, "#10002"},
      {InPage(zdtShortString, 10, 1251), "\xD0\x94", Of(zdtShortString, 10), kBest, "?"},
      {Of(zdtChar), "\xC3\xA9", InPage(zdtChar, 0, 1251), kFail, "#10002"},
      {InPage(zdtByteArray, 4, 1252), "63 61 66 E9", in1251, kFail, "#10002"},
      {InPage(zdtByteArray, 4, 1252), "63 61 66 E9", in1251, kBest, "caf?"},
  });
}

TEST(CheckingConverterTest, DatesHaveTextsOnlyWithinTheYears1To9999) {
  RunCases({
      {kDateTime, "10000-12-28 00:00:00.000", Of(zdtNullString, 10), kFail, "#10002"},
      {kDateTime, "10000-12-28 00:00:00.000", Of(zdtNullString, 30), kNull, "#10002"},
      {kDateTime, "10000-12-28 00:00:00.000", Of(zdtNullString, 30), kBest, "12/31/9999 11:59:59 PM"},
      {kDate, "10000-12-28", Of(zdtNullString, 10), kFail, "#10002"},
      {kDate, "10000-12-28", Of(zdtNullString, 10), kBest, "12/31/9999"},
      {kDate, "9999-12-31", Of(zdtNullString, 10), kFail, "12/31/9999"},
      {kDate, "raw:00 00 00 00", Of(zdtNullString, 20), kFail, "#10002"},
      {kDate, "raw:00 00 00 00", Of(zdtNullString, 20), kBest, "1/1/0001"},
      {kTime, "raw:FF FF FF FF", Of(zdtNullString, 20), kFail, "#10002"},
      {kTime, "raw:FF FF FF FF", Of(zdtNullString, 20), kBest, "12:00:00 AM"},
      {kTime, "raw:00 5C 26 05", Of(zdtWideString, 20), kBest, "11:59:59 PM"},
      // Such dates come from doubles: days since 1899-12-30.
      {kDouble, "4000000", kDateTime, kFail, "#10002"},
      {kDouble, "4000000", kDateTime, kBest, "9999-12-31 23:59:59.999"},
      {kDouble, "2958465.5", kDateTime, kFail, "9999-12-31 12:00:00.000"},
      {kDouble, "2958466", kDateTime, kFail, "#10002"},
  });
}

TEST(CheckingConverterTest, ValuesThatAreNoNumberOrDateDoNotRaise) {
  RunCases({
      {kDouble, "nan", kDateTime, kFail, "#10002"},
      {kDouble, "nan", kDateTime, kNull, "#10002"},
      {kDouble, "nan", kDateTime, kBest, "0001-01-01 00:00:00.000"},
      {kDouble, "1e300", kDateTime, kNull, "#10002"},
      {kDouble, "1e300", kDateTime, kBest, "9999-12-31 23:59:59.999"},
      {kDouble, "-1e6", kDateTime, kFail, "#10002"},
      {kDouble, "-1e6", kDateTime, kBest, "0001-01-01 00:00:00.000"},
      {kDouble, "-inf", kDateTime, kBest, "0001-01-01 00:00:00.000"},
      {kDouble, "nan", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {kDouble, "inf", Of(zdtBCD, 10, 2), kNull, "#10002"},
      {kDouble, "-inf", Of(zdtBCD, 10, 2), kBest, "-99999999.99"},
      {kDouble, "nan", Of(zdtBCD, 20, 4), kBest, "-922337203685477.5807"},
      {kSingle, "inf", Of(zdtBCD, 6, 0), kBest, "999999"},
      {kExtended, "nan", Of(zdtBCD, 10, 2), kFail, "#10002"},
      // A DateTime holding 0 (day 0) is before the year 1.
      {kDateTime, "raw:00 00 00 00 00 00 00 00", kDouble, kFail, "#10002"},
      {kDateTime, "raw:00 00 00 00 00 00 00 00", kDouble, kNull, "#10002"},
      {kDateTime, "raw:00 00 00 00 00 00 00 00", kDouble, kBest, "-693593"},
      {kDateTime, "raw:00 00 00 00 00 00 F8 7F", kDouble, kFail, "#10002"},
      {kDateTime, "raw:00 00 00 00 00 00 F8 7F", kDate, kBest, "-5879610-06-22"},
      {kDateTime, "raw:00 00 00 00 00 00 F8 7F", kTime, kFail, "#10002"},
      {kDateTime, "raw:00 00 00 00 00 00 F8 7F", kTime, kBest, "00:00:00.000"},
      {kDateTime, "raw:00 00 00 00 00 00 F0 7F", Of(zdtNullString, 30), kFail, "#10002"},
      // Floating-point texts of NaN and infinities read back as no number.
      {kDouble, "nan", Of(zdtNullString, 30), kFail, "#10002"},
      {kDouble, "-inf", Of(zdtNullString, 30), kBest, "-INF"},
  });
}

TEST(CheckingConverterTest, BestFitWritesACharacterTheTargetLacksAsQuestionMark) {
  RunCases({
      {InPage(zdtChar, 0, 1252), "\xC3\x97", InPage(zdtChar, 0, 932), kBest, "?"},
      {InPage(zdtChar, 0, 1252), "\xC3\x97", InPage(zdtChar, 0, 932), kFail, "#10002"},
      {Of(zdtWideChar), "\xC3\x97", InPage(zdtChar, 0, 932), kBest, "?"},
      {InPage(zdtChar, 0, 1252), "\xC3\xA9", InPage(zdtChar, 0, 1251), kBest, "?"},
      {InPage(zdtNullString, 5, 1252), "\xC3\x97", InPage(zdtChar, 0, 932), kBest, "?"},
      // A Char byte that is no character of its (multi-byte) page.
      {InPage(zdtChar, 0, 65001), "raw:FF", Of(zdtWideChar), kFail, "#10002"},
      {InPage(zdtChar, 0, 65001), "raw:FF", Of(zdtWideString, 2), kNull, "#10002"},
      {InPage(zdtChar, 0, 65001), "raw:FF", InPage(zdtNullString, 5, 1252), kFail, "#10002"},
      {InPage(zdtChar, 0, 65001), "raw:41", Of(zdtWideChar), kFail, "A"},
  });
}

TEST(CheckingConverterTest, TextIsRoundedOnceStraightIntoItsType) {
  RunCases({
      {Of(zdtNullString, 30), "-1.1569800213234E-24", kDouble, kFail, "-1.1569800213234001e-24"},
      // Just above the half-way point between 1 and the next Single (and the
      // next Extended): rounded through a wider type it would tie to even.
      {Of(zdtNullString, 40), "1.000000059604644775390625000000000001", kSingle, kFail, "1.00000012"},
      {Of(zdtNullString, 80), "1.00000000000000000005421010862427522170037264004349708557128906250000001", kExtended,
       kFail, "1.00000000000000000011"},
      {Of(zdtNullString, 30), "4.9406564584124654E-324", kDouble, kFail, "4.9406564584124654e-324"},
      {Of(zdtNullString, 30), "2E-324", kDouble, kFail, "#10002"},
      {Of(zdtNullString, 30), "2E-324", kDouble, kBest, "0"},
      {Of(zdtNullString, 30), "1e39", kSingle, kBest, "3.40282347e+38"},
      {Of(zdtNullString, 30), "  -2.5e+2  ", kDouble, kFail, "-250"},
      {Of(zdtNullString, 30), "1e", kDouble, kFail, "#10002"},
      {Of(zdtNullString, 30), "1.5.", kDouble, kFail, "#10002"},
  });
}

TEST(CheckingConverterTest, TextOfOnePageConvertsIntoAnother) {
  // "k", "ÿ" in the default page (1252) and ten blanks.
  const TField source = Of(zdtNullString, 12);
  const std::string value = "k\\xFF          ";
  RunCases({
      {source, value, InPage(zdtNullString, 20, 65001), kFail, "k\\xC3\\xBF          "},
      {source, value, InPage(zdtNullString, 20, 65001), kBest, "k\\xC3\\xBF          "},
      {source, value, InPage(zdtNullString, 4, 65001), kFail, "#10002"},
      {source, value, InPage(zdtNullString, 4, 65001), kBest, "k\\xC3\\xBF "},
      // Blanks dropped into a fixed-width field.
      {source, value, Of(zdtNullString, 3, 3, 0, 65001), kFail, "k\\xC3\\xBF"},
      // Bytes that are no UTF-8 character: refused when checking, the
      // replacement under best fit.
      {InPage(zdtNullString, 5, 65001), "raw:6B FF", Of(zdtNullString, 10), kFail, "#10002"},
      {InPage(zdtNullString, 5, 65001), "raw:6B FF", Of(zdtNullString, 10), kBest, "k?"},
      {InPage(zdtNullString, 5, 65001), "raw:6B FF", Of(zdtWideString, 10), kNull, "#10002"},
      {InPage(zdtNullString, 5, 65001), "raw:6B FF", Of(zdtWideString, 10), kBest, "k\xEF\xBF\xBD"},
      {InPage(zdtShortString, 5, 65001), "raw:02 6B FF", Of(zdtWideChar), kFail, "#10002"},
      {InPage(zdtShortString, 5, 65001), "raw:02 6B FF", InPage(zdtShortString, 5, 1252), kFail, "#10002"},
      {InPage(zdtByteArray, 2, 65001), "6B FF", InPage(zdtShortString, 5, 1252), kFail, "#10002"},
      {InPage(zdtByteArray, 2, 65001), "6B FF", Of(zdtWideString, 5), kFail, "#10002"},
  });
}

// Round trips ---------------------------------------------------------------

// The source image of a value, and its value in a form that compares
// equal for equal values (a floating-point number, or the bytes).
struct TSample {
  std::vector<uint8_t> Image;
  long double Number = 0;
};

// Random values of a numeric type: every bit pattern of an integer or a
// Currency (but the one Currency keeps out of its range), every finite
// Single and Double, Extended values of every exponent.
std::vector<TSample> Samples(TzdFieldType aType, size_t aCount) {
  std::mt19937_64 random(static_cast<uint64_t>(aType) * 7919);
  std::vector<TSample> samples;
  while (samples.size() < aCount) {
    TSample s;
    const uint64_t bits = random();
    switch (aType) {
      case zdtSingle: {
        float f;
        const auto b = static_cast<uint32_t>(bits);
        std::memcpy(&f, &b, 4);
        if (!std::isfinite(f)) continue;
        s.Number = f;
        s.Image.resize(4);
        std::memcpy(s.Image.data(), &f, 4);
        break;
      }
      case zdtDouble: {
        double d;
        std::memcpy(&d, &bits, 8);
        if (!std::isfinite(d)) continue;
        s.Number = d;
        s.Image.resize(8);
        std::memcpy(s.Image.data(), &d, 8);
        break;
      }
      case zdtExtended: {
        const int exponent = static_cast<int>(random() % 32700) - 16400;
        const long double mantissa = static_cast<long double>(bits | (uint64_t{1} << 63));
        s.Number = std::ldexp((random() & 1) != 0 ? -mantissa : mantissa, exponent - 63);
        const TzdExtended e = TzdExtended::FromLongDouble(s.Number);
        s.Image.assign(e.Bytes, e.Bytes + 10);
        break;
      }
      case zdtCurrency:
      case zdtBCD:
        if (bits == uint64_t{1} << 63) continue;
        [[fallthrough]];
      default:
        s.Image.resize(8);
        std::memcpy(s.Image.data(), &bits, 8);
        s.Image.resize(static_cast<size_t>(zdFixedFieldTypeLength(aType)));
        break;
    }
    samples.push_back(s);
  }
  return samples;
}

// Every numeric type through each text type under checking, and under best
// fit (every text fits): both steps succeed and the value comes back
// unchanged.
TEST(CheckingConverterTest, EveryNumericTypeRoundTripsThroughText) {
  const TzdFieldType kTypes[] = {zdtByte,  zdtWord16, zdtWord32,   zdtAutoInc,  zdtInt8, zdtInt16, zdtInt32,
                                 zdtInt64, zdtSingle, zdtDouble,  zdtExtended, zdtCurrency, zdtBCD};
  for (TzdFieldType type : kTypes) {
    const TField field = type == zdtBCD ? Of(zdtBCD, 20, 4) : TField{type};
    const bool floating = type == zdtSingle || type == zdtDouble || type == zdtExtended;
    const std::vector<TSample> samples = Samples(type, 1500);
    for (TzdFieldType textType : {zdtShortString, zdtNullString, zdtWideString}) {
      const TField text = Of(textType, 40);
      for (int action : {kFail, kNull, kBest}) {
        const TMappingPair there(field, text), back(text, field);
        TzdMappingMethod out, in;
        const TzdFieldMapperPtr a = there.Mapper(action, out), b = back.Mapper(action, in);
        ASSERT_TRUE(out.Assigned() && in.Assigned());
        size_t changed = 0;
        for (const TSample& sample : samples) {
          std::vector<uint8_t> middle(static_cast<size_t>(there.Target().GetLength()), 0);
          std::vector<uint8_t> again(sample.Image.size(), 0);
          const uint32_t written = out(sample.Image.data(), middle.data());
          const uint32_t read = written == 0 ? in(middle.data(), again.data()) : written;
          bool same = read == 0 && again == sample.Image;
          if (read == 0 && floating) {
            long double value = 0;
            if (type == zdtSingle) value = zdfmLoad<float>(again.data());
            if (type == zdtDouble) value = zdfmLoad<double>(again.data());
            if (type == zdtExtended) value = zdfmLoadExtended(again.data());
            same = value == sample.Number;  // -0 reads back as 0
          }
          if (!same && ++changed <= 3) {
            ADD_FAILURE() << zdUtf16ToUtf8(there.Source().ToString()) << " via " << textType << ": "
                          << zd_test::Show(there.Source(), sample.Image) << " -> "
                          << (written == 0 ? zd_test::Show(there.Target(), middle) : "#" + std::to_string(written))
                          << " -> " << (read == 0 ? zd_test::Show(there.Source(), again) : "#" + std::to_string(read));
          }
        }
        EXPECT_EQ(changed, 0u) << type << " via " << textType;
      }
    }
  }
}

// Integers, Currency and BCD values written as text, then read under best
// fit into integer and BCD fields that may not hold them: the text gives
// what the value gives directly, the nearest value the field holds (never
// the low bits of an integer or an integer part cut from the top). Both
// paths go through a field that holds the value and back again.
TEST(CheckingConverterTest, BestFitFromTextStoresWhatTheValueGives) {
  const TzdFieldType kSources[] = {zdtByte, zdtWord16, zdtWord32, zdtInt8, zdtInt16, zdtInt32, zdtInt64,
                                   zdtCurrency, zdtBCD};
  const TField kTargets[] = {TField{zdtByte},  TField{zdtInt8},  TField{zdtWord16},  TField{zdtInt16},
                             TField{zdtWord32}, TField{zdtInt32}, TField{zdtInt64},   Of(zdtBCD, 5, 2),
                             Of(zdtBCD, 12, 4), Of(zdtBCD, 18, 2), Of(zdtBCD, 20, 4)};
  const TField text = Of(zdtNullString, 40);
  std::deque<TMappingPair> fromText, toText;
  for (const TField& target : kTargets) {
    fromText.emplace_back(text, target);
    toText.emplace_back(target, text);
  }
  std::mt19937_64 random(66);
  for (TzdFieldType type : kSources) {
    const TField field = type == zdtBCD ? Of(zdtBCD, 20, 4) : TField{type};
    const bool currency = type == zdtCurrency || type == zdtBCD;
    const TMappingPair written(field, text);
    std::deque<TMappingPair> direct;
    for (const TField& target : kTargets) direct.emplace_back(field, target);
    for (int n = 0; n < 300; ++n) {
      // Values of every magnitude and both signs, cut to the type's width.
      uint64_t bits = random() >> (random() % 64);
      if ((random() & 1) != 0) bits = 0 - bits;
      if (currency && bits == uint64_t{1} << 63) continue;
      std::vector<uint8_t> image(8);
      std::memcpy(image.data(), &bits, 8);
      image.resize(static_cast<size_t>(zdFixedFieldTypeLength(type)));
      const std::string value = written.Convert(kFail, image).Text;
      ASSERT_NE(value[0], '#') << type;
      for (size_t t = 0; t < std::size(kTargets); ++t) {
        // Currency into integers rounds half to even, where a text that is
        // no integer gives the integer it starts with.
        if (currency && kTargets[t].Type != zdtBCD) continue;
        const std::string stored = fromText[t].ConvertValue(kBest, value).Text;
        EXPECT_EQ(stored, direct[t].Convert(kBest, image).Text)
            << value << " from " << type << " into " << zdUtf16ToUtf8(direct[t].Target().ToString());
        // The value stored comes back through its own text unchanged (a
        // value whose bytes are the harness's fill, as Int8 -52, shows as
        // untouched and has no text to go back through).
        if (stored == "untouched") continue;
        EXPECT_EQ(fromText[t].ConvertValue(kBest, toText[t].ConvertValue(kBest, stored).Text).Text, stored);
      }
    }
  }
}

}  // namespace
