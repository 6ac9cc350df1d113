// Converters from date and time, text and character fields: case tables
// per family and the round trips that hold for whole ranges of values.
#include <gtest/gtest.h>

#include <string>

#include "engine/mapping/zdsdFieldMapper.h"
#include "tests/engine/mapping/zdsdFieldMapperTestSupport.h"

namespace {

using zd_test::RunCases;
using zd_test::TField;
using zd_test::TMappingPair;

using zd_test::kBest;
using zd_test::kFail;
using zd_test::kNone;
using zd_test::kNull;
using zd_test::Of;

constexpr uint32_t kEnglish = 1033;
constexpr uint32_t kFrench = 1036;

const TField kDate{zdtDate}, kTime{zdtTime}, kDateTime{zdtDateTime}, kDouble{zdtDouble}, kInt32{zdtInt32},
    kByte{zdtByte}, kBoolean{zdtBoolean}, kCurrency{zdtCurrency};

using zd_test::InPage;

TField Char(uint16_t aCodePage) { return InPage(zdtChar, 0, aCodePage); }

TEST(DateConverterTest, DatesTimesAndDateTimes) {
  RunCases({
      // Texts in the target's locale (none: the system default, en-US here).
      {kTime, "13:45:30.000", Of(zdtNullString, 20), kFail, "1:45:30 PM"},
      {kTime, "13:45:30.000", Of(zdtNullString, 5), kFail, "#10002"},
      {kTime, "13:45:30.000", Of(zdtNullString, 5), kBest, "1:45:"},
      {kTime, "13:45:30.000", Of(zdtWideString, 5, 0, kFrench), kFail, "#10002"},
      {kTime, "13:45:30.000", Of(zdtWideString, 5, 0, kFrench), kBest, "13:45"},
      // "10:59:59 AM" is as long as a time gets in en-US: 11 characters.
      {kTime, "01:00:00.000", Of(zdtShortString, 10), kFail, "1:00:00 AM"},
      {kTime, "01:00:00.000", Of(zdtShortString, 11), kFail, "1:00:00 AM"},
      {kDate, "2020-01-02", Of(zdtNullString, 20), kFail, "1/2/2020"},
      {kDate, "2020-01-02", Of(zdtNullString, 20, 0, kFrench), kFail, "02/01/2020"},
      {kDateTime, "2020-01-02 12:00:00.000", Of(zdtWideString, 30, 0, kFrench), kFail, "02/01/2020 12:00:00"},
      {kDateTime, "2020-01-02 00:00:00.000", Of(zdtWideString, 30, 0, kFrench), kFail, "02/01/2020"},
      // Days before the year 1 have no text: refused when checking, the
      // first day under best fit.
      {kDateTime, "raw:00 00 00 00 70 99 84 41", Of(zdtNullString, 30), kFail, "#10002"},
      {kDateTime, "raw:00 00 00 00 70 99 84 41", Of(zdtNullString, 30), kBest, "1/1/0001"},
      // Between the three kinds.
      {kDateTime, "2020-01-02 12:00:00.000", kDate, kFail, "#10002"},
      {kDateTime, "2020-01-02 12:00:00.000", kDate, kBest, "2020-01-02"},
      {kDateTime, "2020-01-02 00:00:00.000", kDate, kFail, "2020-01-02"},
      {kDateTime, "2020-01-02 12:00:00.001", kTime, kBest, "12:00:00.001"},
      {kDateTime, "2020-01-02 12:00:00.000", kTime, kFail, "#10002"},
      {kDateTime, "raw:00 00 00 00 70 99 84 41", kTime, kFail, "12:00:00.000"},
      {kDateTime, "2020-01-02 12:00:00.000", kDouble, kFail, "43832.5"},
      {kDateTime, "1899-12-29 06:00:00.000", kDouble, kFail, "-1.25"},
      {kDate, "0001-01-01", kDateTime, kFail, "0001-01-01 00:00:00.000"},
      {kDate, "2020-01-02", kDateTime, kNone, "2020-01-02 00:00:00.000"},
      // A time has no date: no value under best fit, no converter otherwise.
      {kTime, "12:00:00.000", kDate, kBest, "#1"},
      {kTime, "12:00:00.000", kDateTime, kBest, "#1"},
      {kTime, "12:00:00.000", kDate, kNull, "-"},
      {kTime, "12:00:00.000", kDateTime, kFail, "-"},
      // A date has no time: midnight under best fit.
      {kDate, "2020-01-02", kTime, kBest, "00:00:00.000"},
      {kDate, "2020-01-02", kTime, kFail, "-"},
      // Byte arrays of 8 bytes or more.
      {kDate, "0001-01-02", Of(zdtByteArray, 7), kBest, "-"},
      {kDate, "0001-01-02", Of(zdtByteArray, 8), kFail, "02 00 00 00 CC CC CC CC"},
      {kDateTime, "0001-01-02 00:00:00.000", Of(zdtByteArray, 8), kFail, "00 00 00 00 70 99 A4 41"},
  });
}

TEST(StringConverterTest, TextsBetweenTheThreeTextTypes) {
  const std::string long70000(70000, 'a');
  RunCases({
      {Of(zdtShortString, 10), "ABCDEFGHIJ", Of(zdtShortString, 5), kBest, "ABCDE"},
      {Of(zdtShortString, 10), "ABCDEFGHIJ", Of(zdtShortString, 5), kFail, "#10002"},
      {Of(zdtShortString, 10), "ABCDE", Of(zdtShortString, 5), kFail, "ABCDE"},
      {Of(zdtNullString, 10), "ABCDEF", Of(zdtNullString, 5), kFail, "#10002"},
      {Of(zdtNullString, 10), "ABCDEF", Of(zdtNullString, 5), kBest, "ABCDE"},
      {Of(zdtNullString, 10), "ABCDEF", Of(zdtShortString, 6), kFail, "ABCDEF"},
      {Of(zdtWideString, 10), "ABCDEFGHIJ", Of(zdtWideString, 4), kBest, "ABCD"},
      {Of(zdtWideString, 10), "ABCDEFGHIJ", Of(zdtWideString, 4), kFail, "#10002"},
      {Of(zdtWideString, 4), "ABCD", Of(zdtWideString, 10), kFail, "ABCD"},
      {Of(zdtWideString, 10), "ABCDEFGHIJ", Of(zdtNullString, 4), kBest, "ABCD"},
      {Of(zdtNullString, 10), "ABCDEFGHIJ", Of(zdtWideString, 4), kFail, "#10002"},
      // Trailing blanks are dropped from a text without fixed width going
      // into a fixed-width field, and kept otherwise.
      {Of(zdtNullString, 10), "AB  ", Of(zdtNullString, 10, 10), kFail, "AB"},
      {Of(zdtNullString, 10, 10), "AB  ", Of(zdtNullString, 10, 10), kFail, "AB  "},
      {Of(zdtWideString, 10), "AB  ", Of(zdtShortString, 10, 10), kBest, "AB"},
      {Of(zdtShortString, 10), "AB CD", Of(zdtWideString, 3, 3), kBest, "AB "},
      // Between code pages: re-encoded; a character the target lacks is
      // refused when checking and "?" under best fit.
      {InPage(zdtNullString, 10, 1252), "\xE2\x82\xAC", InPage(zdtNullString, 10, 1251), kFail, "\\x88"},
      {InPage(zdtNullString, 10, 1252), "\xE2\x82\xAC\xC3\xA9", InPage(zdtNullString, 10, 1251), kBest,
       "\\x88?"},
      {InPage(zdtShortString, 10, 1251), "\xD0\x90", Of(zdtWideString, 5), kFail, "\xD0\x90"},
      // Bytes 1252 leaves undefined keep their value both ways.
      {InPage(zdtNullString, 10, 1252), "\\x81", Of(zdtWideString, 5), kFail, "\xC2\x81"},
      {Of(zdtWideString, 5), "\xC2\x81", InPage(zdtNullString, 10, 1252), kFail, "\\x81"},
      // Cuts never leave half a double-byte character: with a conversion,
      // and with the same bytes kept.
      {Of(zdtWideString, 10), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", InPage(zdtNullString, 5, 932), kBest,
       "\\x93\\xFA\\x96{"},
      {Of(zdtWideString, 10), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", InPage(zdtNullString, 5, 932), kFail, "#10002"},
      {InPage(zdtShortString, 10, 932), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", InPage(zdtShortString, 5, 932), kBest,
       "\\x93\\xFA\\x96{"},
      // Nor half a surrogate pair.
      {Of(zdtWideString, 10), "ab\xF0\x9F\x98\x80", Of(zdtWideString, 3), kBest, "ab"},
      // Length bytes and terminators are bounded by the source field.
      {Of(zdtShortString, 10), "raw:C8 41 42 43 44 45 46 47 48 49 4A", Of(zdtShortString, 20), kFail, "ABCDEFGHIJ"},
      {Of(zdtShortString, 10), "raw:C8 41 42 43 44 45 46 47 48 49 4A", Of(zdtWideString, 20), kFail, "ABCDEFGHIJ"},
      {Of(zdtNullString, 4), "raw:41 42 43 44 45", Of(zdtShortString, 10), kFail, "ABCD"},
      {Of(zdtWideString, 2), "raw:41 00 42 00 43 00", InPage(zdtNullString, 10, 1251), kFail, "AB"},
      // Empty texts stay empty.
      {Of(zdtShortString, 5), "", InPage(zdtNullString, 5, 1251), kFail, ""},
      {Of(zdtNullString, 5), "", Of(zdtWideString, 5), kFail, ""},
      {Of(zdtWideString, 5), "", Of(zdtShortString, 5), kBest, ""},
      // The decoding buffer of a NullString holds 65,536 units.
      {InPage(zdtNullString, 70000, 1252), long70000, InPage(zdtNullString, 10, 1251), kBest,
       "!Operating system error in TzdNullStringToNullStringMapper.ToNullStringConvertCheck/MultiByteToWideChar:*"},
  });
}

TEST(CharacterConverterTest, CharAndWideCharSources) {
  RunCases({
      {Of(zdtChar, 0), "7", kInt32, kFail, "7"},
      {Of(zdtChar, 0), "x", kInt32, kBest, "0"},
      {Of(zdtChar, 0), "x", kInt32, kFail, "#10002"},
      {Of(zdtChar, 0), "3", kCurrency, kFail, "3"},
      {Of(zdtWideChar, 0), "5", kByte, kFail, "5"},
      // Booleans.
      {Of(zdtChar, 0), "y", kBoolean, kBest, "0xFF"},
      {Of(zdtChar, 0), "y", kBoolean, kFail, "#10002"},
      {Of(zdtChar, 0), "Y", kBoolean, kFail, "0xFF"},
      {Of(zdtChar, 0), "N", kBoolean, kBest, "0x00"},
      {Of(zdtChar, 0), "N", kBoolean, kFail, "0x00"},
      {Of(zdtWideChar, 0), "2", kBoolean, kBest, "0xFF"},
      {Of(zdtWideChar, 0), "2", kBoolean, kFail, "#10002"},
      {Of(zdtWideChar, 0), "Y", kBoolean, kBest, "0x00"},
      // Characters and texts through the code pages.
      {Char(1252), "\xC3\xA9", InPage(zdtNullString, 3, 1252), kFail, "\\xE9"},
      {Char(1252), "\xC3\xA9", InPage(zdtNullString, 3, 1251), kFail, "#10002"},
      {Char(1252), "\xC3\xA9", InPage(zdtNullString, 3, 1251), kBest, "?"},
      {Char(1252), "\xC3\xA9", Char(1251), kFail, "#10002"},
      {Char(1251), "\xD0\x90", Of(zdtWideString, 3), kFail, "\xD0\x90"},
      {Char(1251), "\xD0\x90", Of(zdtWideChar, 0), kFail, "\xD0\x90"},
      {Of(zdtChar, 0), "raw:00", Of(zdtShortString, 3), kFail, "\\x00"},
      {Of(zdtChar, 0), "raw:00", Of(zdtNullString, 3), kFail, ""},
      {Of(zdtWideChar, 0), "\xE2\x82\xAC", Char(1252), kFail, "\\x80"},
      {Of(zdtWideChar, 0), "\xC4\x80", Char(1252), kBest, "?"},
      {Of(zdtWideChar, 0), "\xC4\x80", Char(1252), kFail, "#10002"},
      {Of(zdtWideChar, 0), "\xE6\x97\xA5", Char(932), kBest, "?"},
      {Of(zdtWideChar, 0), "\xE6\x97\xA5", Char(932), kFail, "#10002"},
      {Of(zdtWideChar, 0), "\xE6\x97\xA5", InPage(zdtNullString, 1, 932), kBest, ""},
      {Of(zdtWideChar, 0), "\xE6\x97\xA5", InPage(zdtNullString, 1, 932), kFail, "#10002"},
      {Of(zdtWideChar, 0), "\xE6\x97\xA5", InPage(zdtShortString, 2, 932), kFail, "\\x93\\xFA"},
      {Of(zdtWideChar, 0), "raw:00 00", Of(zdtShortString, 2), kFail, ""},
      // Byte arrays.
      {Of(zdtWideChar, 0), "A", Of(zdtByteArray, 1), kBest, "-"},
      {Of(zdtWideChar, 0), "A", Of(zdtByteArray, 3), kFail, "41 00 CC"},
      {Of(zdtChar, 0), "A", Of(zdtByteArray, 2), kFail, "41 CC"},
  });
}

// Every byte of a single-byte page survives a trip through UTF-16, also the
// bytes the page leaves undefined (0x81 in 1252).
TEST(CharacterConverterTest, EveryByteRoundTripsThroughUtf16) {
  for (uint16_t codePage : {1250, 1251, 1252, 1253}) {
    const TMappingPair toWide(Char(codePage), Of(zdtWideChar, 0)), back(Of(zdtWideChar, 0), Char(codePage));
    const TMappingPair toText(Char(codePage), Of(zdtWideString, 2)), textBack(Of(zdtWideString, 2), Char(codePage));
    for (int action : {kFail, kBest}) {
      for (int byte = 1; byte < 256; ++byte) {
        const std::vector<uint8_t> image = {static_cast<uint8_t>(byte)};
        const std::string expected = zd_test::Show(back.Target(), image);
        const std::string wide = toWide.Convert(action, image).Text;
        EXPECT_EQ(back.ConvertValue(action, wide).Text, expected) << codePage << " " << byte;
        EXPECT_EQ(textBack.ConvertValue(action, toText.Convert(action, image).Text).Text, expected)
            << codePage << " " << byte;
      }
    }
  }
}

// Dates and times written as text in a locale and read back in it.
TEST(DateConverterTest, TextsReadBackInTheirLocale) {
  for (uint32_t locale : {kEnglish, kFrench, 1041u}) {
    const TField text = Of(zdtNullString, 40, 0, locale);
    const TMappingPair dateOut(kDate, text), dateIn(text, kDate), timeOut(kTime, text), timeIn(text, kTime),
        stampOut(kDateTime, text), stampIn(text, kDateTime);
    for (const char* date : {"0001-01-02", "1899-12-30", "1999-12-31", "2020-02-29", "9999-12-31"}) {
      EXPECT_EQ(dateIn.ConvertValue(kFail, dateOut.ConvertValue(kFail, date).Text).Text, date) << locale;
      const std::string stamp = std::string(date) + " 23:59:58.000";
      EXPECT_EQ(stampIn.ConvertValue(kFail, stampOut.ConvertValue(kFail, stamp).Text).Text, stamp) << locale;
    }
    for (const char* time : {"00:00:01.000", "11:59:59.000", "12:00:00.000", "23:59:59.000"}) {
      EXPECT_EQ(timeIn.ConvertValue(kFail, timeOut.ConvertValue(kFail, time).Text).Text, time) << locale;
    }
  }
}

// Texts survive a trip through another text type that can hold them, in
// the code pages that hold their characters.
TEST(StringConverterTest, TextsRoundTripThroughEveryTextType) {
  struct TSample {
    uint16_t CodePage;
    const char* Text;
  };
  const TSample samples[] = {{1252, "Caf\xC3\xA9 \xE2\x82\xAC"}, {1251, "\xD0\x9C\xD0\xB8\xD1\x80"},
                             {932, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}, {0, "plain ASCII"}};
  for (const TSample& sample : samples) {
    for (TzdFieldType from : {zdtShortString, zdtNullString, zdtWideString}) {
      for (TzdFieldType via : {zdtShortString, zdtNullString, zdtWideString}) {
        const TField a = InPage(from, 20, sample.CodePage), b = InPage(via, 30, sample.CodePage);
        const TMappingPair there(a, b), back(b, a);
        for (int action : {kFail, kBest}) {
          const std::vector<uint8_t> image = zd_test::Parse(there.Source(), sample.Text);
          const std::string middle = there.Convert(action, image).Text;
          EXPECT_EQ(back.Convert(action, zd_test::Parse(back.Source(), middle)).Text,
                    zd_test::Show(there.Source(), image))
              << sample.CodePage << " " << from << " via " << via;
        }
      }
    }
  }
}

}  // namespace
