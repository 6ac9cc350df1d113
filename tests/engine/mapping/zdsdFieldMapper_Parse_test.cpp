// Converters from GUID, byte-array and FmtBCD fields, and from text to the
// other types: case tables and round trips.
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

const char kGuid[] = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
const char kZeroGuid[] = "{00000000-0000-0000-0000-000000000000}";

using zd_test::InPage;

const TField kGuidField = Of(zdtGuid), kInt32 = Of(zdtInt32);

TEST(BinaryConverterTest, GuidByteArrayAndFmtBcdSources) {
  RunCases({
      // The braced text only where it fits whole, in every mode.
      {kGuidField, kGuid, Of(zdtShortString, 38), kFail, kGuid},
      {kGuidField, kGuid, Of(zdtShortString, 37), kBest, "-"},
      {kGuidField, kGuid, Of(zdtWideString, 38), kFail, kGuid},
      {kGuidField, kGuid, Of(zdtWideString, 37), kBest, "-"},
      {kGuidField, kGuid, Of(zdtNullString, 38), kNone, kGuid},
      {kGuidField, kGuid, kGuidField, kFail, kGuid},
      {kGuidField, kGuid, Of(zdtByteArray, 15), kBest, "-"},
      {kGuidField, kGuid, Of(zdtByteArray, 20), kFail, "FF 19 96 6F 86 8B 11 D0 B4 2D 00 C0 4F C9 64 FF CC CC CC CC"},
      // Byte arrays into shorter ones only under best fit.
      {Of(zdtByteArray, 10), "01 02 03 04 05 06 07 08 09 0A", Of(zdtByteArray, 8), kBest, "01 02 03 04 05 06 07 08"},
      {Of(zdtByteArray, 10), "01 02 03 04 05 06 07 08 09 0A", Of(zdtByteArray, 8), kFail, "-"},
      {Of(zdtByteArray, 8), "01 02 03 04 05 06 07 08", Of(zdtByteArray, 10), kFail, "01 02 03 04 05 06 07 08 CC CC"},
      {Of(zdtByteArray, 4), "01 02 03 04", kGuidField, kBest, "{04030201-CCCC-CCCC-CCCC-CCCCCCCCCCCC}"},
      {Of(zdtByteArray, 4), "01 02 03 04", kGuidField, kFail, "-"},
      {Of(zdtByteArray, 16), "FF 19 96 6F 86 8B 11 D0 B4 2D 00 C0 4F C9 64 FF", kGuidField, kFail, kGuid},
      // As text: the bytes as they are, or converted between code pages.
      {Of(zdtByteArray, 10), "41 42 43 44 45 46 47 48 49 4A", Of(zdtNullString, 5), kBest, "ABCDE"},
      {Of(zdtByteArray, 10), "41 42 43 44 45 46 47 48 49 4A", Of(zdtNullString, 5), kFail, "-"},
      {Of(zdtByteArray, 3), "41 42 43", Of(zdtShortString, 3), kFail, "ABC"},
      {InPage(zdtByteArray, 4, 1252), "00 41 42 43", InPage(zdtNullString, 10, 1251), kFail, ""},
      {InPage(zdtByteArray, 2, 1252), "80 41", InPage(zdtNullString, 10, 1251), kFail, "\\x88A"},
      {InPage(zdtByteArray, 3, 1251), "C0 C1 00", Of(zdtWideString, 5), kFail, "\xD0\x90\xD0\x91"},
      {Of(zdtByteArray, 6), "41 42 43 44 45 46", Of(zdtWideString, 3), kBest, "ABC"},
      {Of(zdtByteArray, 6), "41 42 43 44 45 46", Of(zdtWideString, 3), kFail, "-"},
      // FmtBCD: a copy between equal definitions, else fitted.
      {Of(zdtFmtBCD, 10, 2), "1234.56", Of(zdtFmtBCD, 10, 1), kBest, "1234.6"},
      {Of(zdtFmtBCD, 10, 2), "1234.56", Of(zdtFmtBCD, 10, 1), kFail, "#10002"},
      {Of(zdtFmtBCD, 10, 2), "1234.56", Of(zdtFmtBCD, 10, 2), kFail, "1234.56"},
      {Of(zdtFmtBCD, 10, 2), "-1234.5", Of(zdtFmtBCD, 20, 4), kFail, "-1234.5"},
      {Of(zdtFmtBCD, 10, 2), "12345678.9", Of(zdtFmtBCD, 6, 2), kFail, "#10002"},
      // Best fit rounds the fraction to the target's scale and takes an
      // integer part the target cannot hold to all nines.
      {Of(zdtFmtBCD, 10, 2), "12345678.9", Of(zdtFmtBCD, 6, 2), kBest, "9999.99"},
      {Of(zdtFmtBCD, 10, 2), "-12345678.9", Of(zdtFmtBCD, 7, 0), kBest, "-9999999"},
      {Of(zdtFmtBCD, 10, 2), "-1234.56", Of(zdtFmtBCD, 6, 1), kBest, "-1234.6"},
      // Images that are no decimal.
      {Of(zdtFmtBCD, 10, 2), "raw:0A 02 12 3F 00 00 00", Of(zdtFmtBCD, 12, 2), kBest, "#10002"},
      {Of(zdtFmtBCD, 10, 2), "raw:50 02 12 34 00 00 00", Of(zdtFmtBCD, 12, 2), kBest, "#10002"},
  });
}

TEST(TextParseConverterTest, NumbersFromText) {
  const std::string text300(300, '1');
  RunCases({
      // The integer syntax: blanks before, a sign, decimal or hexadecimal.
      {Of(zdtNullString, 10), "  42", kInt32, kFail, "42"},
      {Of(zdtNullString, 10), "42abc", kInt32, kBest, "42"},
      {Of(zdtNullString, 10), "42abc", kInt32, kFail, "#10002"},
      {Of(zdtNullString, 10), "42 ", kInt32, kFail, "42"},
      {Of(zdtNullString, 10), "4 2", kInt32, kFail, "#10002"},
      {Of(zdtNullString, 10), "$1F", kInt32, kFail, "31"},
      {Of(zdtNullString, 10), "0x1f", kInt32, kFail, "31"},
      {Of(zdtNullString, 10), "-x10", kInt32, kFail, "-16"},
      {Of(zdtNullString, 10), "$FFFFFFFF", kInt32, kFail, "-1"},
      {Of(zdtNullString, 10), "2147483648", kInt32, kFail, "#10002"},
      {Of(zdtNullString, 12), "-2147483648", kInt32, kFail, "-2147483648"},
      {Of(zdtNullString, 12), "2147483647", kInt32, kFail, "2147483647"},
      {Of(zdtNullString, 10), "", kInt32, kBest, "0"},
      {Of(zdtWideString, 25), "-9223372036854775808", Of(zdtInt64), kFail, "-9223372036854775808"},
      {Of(zdtShortString, 25), "9223372036854775808", Of(zdtInt64), kFail, "#10002"},
      // Narrow targets: checking refuses values they cannot hold; best fit
      // takes them to the nearest bound, also a number beyond the parser's
      // width (decimal or hexadecimal) and the number a text starts with.
      {Of(zdtShortString, 10), "70000", Of(zdtInt16), kFail, "#10002"},
      {Of(zdtShortString, 10), "70000", Of(zdtInt16), kBest, "32767"},
      {Of(zdtShortString, 10), "-70000", Of(zdtInt16), kBest, "-32768"},
      {Of(zdtShortString, 10), "70000abc", Of(zdtInt16), kBest, "32767"},
      {Of(zdtShortString, 10), "200", Of(zdtInt8), kBest, "127"},
      {Of(zdtShortString, 10), "$FFFF", Of(zdtInt16), kFail, "#10002"},
      {Of(zdtShortString, 10), "$FFFF", Of(zdtInt16), kBest, "32767"},
      {Of(zdtShortString, 10), "$FFFFFFFF", Of(zdtInt16), kBest, "-1"},
      {Of(zdtShortString, 10), "-1", Of(zdtWord16), kFail, "#10002"},
      {Of(zdtShortString, 10), "-1", Of(zdtWord16), kBest, "0"},
      {Of(zdtNullString, 10), "300", Of(zdtByte), kFail, "#10002"},
      {Of(zdtNullString, 10), "300", Of(zdtByte), kBest, "255"},
      {Of(zdtNullString, 10), "-5", Of(zdtByte), kBest, "0"},
      {Of(zdtNullString, 10), "12abc", Of(zdtByte), kBest, "0"},
      {Of(zdtNullString, 20), "99999999999", Of(zdtByte), kBest, "255"},
      {Of(zdtNullString, 20), "99999999999", kInt32, kFail, "#10002"},
      {Of(zdtNullString, 20), "99999999999", kInt32, kBest, "2147483647"},
      {Of(zdtNullString, 20), "-99999999999", Of(zdtInt8), kBest, "-128"},
      {Of(zdtNullString, 20), "$1FFFFFFFF", kInt32, kBest, "2147483647"},
      {Of(zdtNullString, 20), "99999999999x", kInt32, kBest, "2147483647"},
      {Of(zdtNullString, 12), "4294967296", Of(zdtWord32), kFail, "#10002"},
      {Of(zdtNullString, 12), "4294967296", Of(zdtAutoInc), kBest, "4294967295"},
      {Of(zdtNullString, 12), "-1", Of(zdtWord32), kBest, "0"},
      {Of(zdtNullString, 12), "4294967295", Of(zdtRecRev), kFail, "4294967295"},
      {Of(zdtNullString, 25), "-99999999999999999999", Of(zdtInt64), kBest, "-9223372036854775808"},
      {Of(zdtNullString, 25), "99999999999999999999", Of(zdtWord32), kBest, "4294967295"},
      // Floating point: the full stop whatever the locale.
      {Of(zdtNullString, 10, 0, 1036), "1.5", Of(zdtCurrency), kFail, "1.5"},
      {Of(zdtNullString, 10, 0, 1036), "1,5", Of(zdtCurrency), kFail, "#10002"},
      {Of(zdtNullString, 10), "1,5", Of(zdtCurrency), kBest, "0"},
      {Of(zdtNullString, 10), "-2.5E-3", Of(zdtDouble), kFail, "-0.0025000000000000001"},
      {Of(zdtNullString, 10), ".5", Of(zdtSingle), kFail, "0.5"},
      {Of(zdtNullString, 10), "1e400", Of(zdtDouble), kFail, "#10002"},
      {Of(zdtNullString, 10), "1e400", Of(zdtDouble), kBest, "1.7976931348623157e+308"},
      {Of(zdtNullString, 10), "1e400", Of(zdtExtended), kFail, "1.00000000000000000003e+400"},
      {Of(zdtNullString, 10), "1e", Of(zdtDouble), kFail, "#10002"},
      {Of(zdtNullString, 25), "99999999999999999999", Of(zdtCurrency), kFail, "#10002"},
      {Of(zdtNullString, 25), "99999999999999999999", Of(zdtCurrency), kBest, "922337203685477.5807"},
      // Decimals fitted to a BCD field.
      {Of(zdtNullString, 10), "123.456", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {Of(zdtNullString, 10), "123.456", Of(zdtBCD, 10, 2), kBest, "123.46"},
      {Of(zdtNullString, 10), "-123.45", Of(zdtBCD, 10, 2), kFail, "-123.45"},
      {Of(zdtNullString, 10), "abc", Of(zdtBCD, 10, 2), kBest, "0"},
      // An integer part the field cannot hold: the field's largest value
      // with the sign under best fit, never its low digits.
      {Of(zdtNullString, 10), "123456", Of(zdtBCD, 5, 2), kFail, "#10002"},
      {Of(zdtNullString, 10), "123456", Of(zdtBCD, 5, 2), kBest, "999.99"},
      {Of(zdtNullString, 12), "-123456.789", Of(zdtBCD, 5, 2), kBest, "-999.99"},
      {Of(zdtNullString, 12), "999.999", Of(zdtBCD, 5, 2), kBest, "999.99"},
      {Of(zdtNullString, 12), "1E17", Of(zdtBCD, 20, 4), kBest, "922337203685477.5807"},
      {Of(zdtNullString, 12), "-1E300", Of(zdtBCD, 10, 2), kBest, "-99999999.99"},
      // The decoding buffer of a NullString read as a number.
      {Of(zdtNullString, 300), text300, kInt32, kBest,
       "!Operating system error in TzdNullStringMapper.ToInt32/MultiByteToWideChar:*"},
      {Of(zdtWideString, 300), text300, Of(zdtBoolean), kFail,
       "!Operating system error in TzdWideStringMapper.ToBoolean/WidecharToMultiByte:*"},
      {Of(zdtNullString, 300), text300, Of(zdtByteArray, 4), kBest, "31 31 31 31"},
  });
}

// Best fit rounds fraction digits beyond a BCD field's scale (at most the
// four its Currency keeps) once, from all of the text's digits, halves to
// even; a carry into a new integer digit the field cannot hold gives its
// largest value with the sign. Checking refuses any digit lost. FmtBCD
// targets round the same way.
TEST(TextParseConverterTest, BestFitRoundsDecimalsHalfToEven) {
  const TField text = Of(zdtNullString, 30), wide = Of(zdtWideString, 30);
  RunCases({
      {text, "123.456", Of(zdtBCD, 10, 2), kBest, "123.46"},
      {text, "-123.456", Of(zdtBCD, 10, 2), kBest, "-123.46"},
      {text, "123.454", Of(zdtBCD, 10, 2), kBest, "123.45"},
      {text, "0.125", Of(zdtBCD, 10, 2), kBest, "0.12"},
      {text, "0.135", Of(zdtBCD, 10, 2), kBest, "0.14"},
      {text, "-0.125", Of(zdtBCD, 10, 2), kBest, "-0.12"},
      {text, "-0.135", Of(zdtBCD, 10, 2), kBest, "-0.14"},
      {wide, "0.135", Of(zdtBCD, 10, 2), kBest, "0.14"},
      // Any digit after a 5 makes it more than half; one rounding from all
      // the digits (never first to four decimals, then to two).
      {text, "0.12500000000000000000001", Of(zdtBCD, 10, 2), kBest, "0.13"},
      {text, "0.12499", Of(zdtBCD, 10, 2), kBest, "0.12"},
      {text, "0.124951", Of(zdtBCD, 10, 2), kBest, "0.12"},
      {text, "0.005", Of(zdtBCD, 10, 2), kBest, "0"},
      {text, "-0.005", Of(zdtBCD, 10, 2), kBest, "0"},
      {text, "0.0051", Of(zdtBCD, 10, 2), kBest, "0.01"},
      {text, "1.5E-2", Of(zdtBCD, 10, 2), kBest, "0.02"},
      {text, "2.5E-2", Of(zdtBCD, 10, 2), kBest, "0.02"},
      {text, "1E-30", Of(zdtBCD, 10, 2), kBest, "0"},
      {text, "1.2345E2", Of(zdtBCD, 10, 2), kBest, "123.45"},
      {text, "1.23455E2", Of(zdtBCD, 10, 2), kBest, "123.46"},
      {text, "0.5", Of(zdtBCD, 5, 0), kBest, "0"},
      {text, "1.5", Of(zdtBCD, 5, 0), kBest, "2"},
      {text, "2.5", Of(zdtBCD, 5, 0), kBest, "2"},
      {text, "-2.5", Of(zdtBCD, 5, 0), kBest, "-2"},
      {text, "-0.5", Of(zdtBCD, 5, 0), kBest, "0"},
      {text, "-0.51", Of(zdtBCD, 5, 0), kBest, "-1"},
      // Beyond the four decimals of the stored Currency: as into Currency.
      {text, "1.23456", Of(zdtBCD, 20, 4), kBest, "1.2346"},
      {text, "1.23456", Of(zdtCurrency), kBest, "1.2346"},
      {text, "1.23455", Of(zdtBCD, 20, 4), kBest, "1.2346"},
      {text, "1.23465", Of(zdtBCD, 20, 4), kBest, "1.2346"},
      {text, "0.00005", Of(zdtBCD, 20, 4), kBest, "0"},
      {text, "0.000051", Of(zdtBCD, 20, 4), kBest, "0.0001"},
      {text, "-7.99999", Of(zdtBCD, 20, 4), kBest, "-8"},
      {text, "922337203685477.58065", Of(zdtBCD, 20, 4), kBest, "922337203685477.5806"},
      {text, "922337203685477.58075", Of(zdtBCD, 20, 4), kBest, "922337203685477.5807"},
      {text, "-922337203685477.58075", Of(zdtBCD, 20, 4), kBest, "-922337203685477.5807"},
      // A carry into an integer digit the field cannot hold.
      {text, "9.999", Of(zdtBCD, 3, 2), kBest, "9.99"},
      {text, "-9.995", Of(zdtBCD, 3, 2), kBest, "-9.99"},
      {text, "9.994", Of(zdtBCD, 3, 2), kBest, "9.99"},
      {text, "99.5", Of(zdtBCD, 2, 0), kBest, "99"},
      {text, "9.995", Of(zdtBCD, 4, 2), kBest, "10"},
      // Checking refuses every one of them.
      {text, "0.125", Of(zdtBCD, 10, 2), kFail, "#10002"},
      {text, "1.23456", Of(zdtBCD, 20, 4), kFail, "#10002"},
      {text, "9.999", Of(zdtBCD, 3, 2), kFail, "#10002"},
      {text, "0.120", Of(zdtBCD, 10, 2), kFail, "0.12"},
      // FmtBCD into a smaller scale.
      {Of(zdtFmtBCD, 10, 2), "1234.55", Of(zdtFmtBCD, 10, 1), kBest, "1234.6"},
      {Of(zdtFmtBCD, 10, 2), "1234.45", Of(zdtFmtBCD, 10, 1), kBest, "1234.4"},
      {Of(zdtFmtBCD, 10, 2), "-1234.45", Of(zdtFmtBCD, 10, 1), kBest, "-1234.4"},
      {Of(zdtFmtBCD, 10, 2), "-1234.46", Of(zdtFmtBCD, 10, 1), kBest, "-1234.5"},
      {Of(zdtFmtBCD, 10, 4), "0.0500", Of(zdtFmtBCD, 4, 1), kBest, "0"},
      {Of(zdtFmtBCD, 10, 4), "0.1501", Of(zdtFmtBCD, 4, 1), kBest, "0.2"},
      {Of(zdtFmtBCD, 10, 4), "0.0001", Of(zdtFmtBCD, 4, 2), kBest, "0"},
      {Of(zdtFmtBCD, 10, 4), "0.0051", Of(zdtFmtBCD, 4, 2), kBest, "0.01"},
      {Of(zdtFmtBCD, 10, 4), "2.5", Of(zdtFmtBCD, 4, 0), kBest, "2"},
      {Of(zdtFmtBCD, 10, 4), "99.96", Of(zdtFmtBCD, 3, 1), kBest, "99.9"},
      {Of(zdtFmtBCD, 10, 4), "-99.96", Of(zdtFmtBCD, 3, 1), kBest, "-99.9"},
      {Of(zdtFmtBCD, 10, 4), "99.96", Of(zdtFmtBCD, 4, 1), kBest, "100"},
      {Of(zdtFmtBCD, 10, 2), "1234.55", Of(zdtFmtBCD, 10, 1), kFail, "#10002"},
  });
}

TEST(TextParseConverterTest, OtherTypesFromText) {
  RunCases({
      // Boolean words, letter case of A-Z ignored.
      {Of(zdtNullString, 10), "yes", Of(zdtBoolean), kFail, "0xFF"},
      {Of(zdtNullString, 10), "TRUE", Of(zdtBoolean), kFail, "0xFF"},
      {Of(zdtNullString, 10), "f", Of(zdtBoolean), kFail, "0x00"},
      {Of(zdtNullString, 10), "oui", Of(zdtBoolean), kBest, "0x00"},
      {Of(zdtNullString, 10), "oui", Of(zdtBoolean), kFail, "#10002"},
      // Dates by the source's locale; day 1 is the default and refused when
      // checking, also when written out.
      {Of(zdtNullString, 12, 0, 1036), "02/01/2020", Of(zdtDate), kFail, "2020-01-02"},
      {Of(zdtNullString, 12, 0, 1033), "02/01/2020", Of(zdtDate), kFail, "2020-02-01"},
      {Of(zdtNullString, 12), "not a date", Of(zdtDate), kBest, "0001-01-01"},
      {Of(zdtNullString, 12), "not a date", Of(zdtDate), kFail, "#10002"},
      {Of(zdtNullString, 12), "1/1/0001", Of(zdtDate), kFail, "#10002"},
      {Of(zdtNullString, 30, 0, 1036), "02/01/2020 13:14:15", Of(zdtDateTime), kFail, "2020-01-02 13:14:15.000"},
      {Of(zdtNullString, 30), "1/1/0001", Of(zdtDateTime), kFail, "#10002"},
      {Of(zdtNullString, 30), "1/1/0001 0:00:01", Of(zdtDateTime), kFail, "0001-01-01 00:00:01.000"},
      {Of(zdtNullString, 10), "25:00", Of(zdtTime), kBest, "00:00:00.000"},
      {Of(zdtNullString, 10), "25:00", Of(zdtTime), kFail, "#10002"},
      {Of(zdtNullString, 12), "1:02:03 PM", Of(zdtTime), kFail, "13:02:03.000"},
      // GUIDs.
      {Of(zdtNullString, 40), "{6f9619ff-8b86-d011-b42d-00c04fc964ff}", kGuidField, kFail, kGuid},
      {Of(zdtNullString, 40), "not a GUID", kGuidField, kBest, kZeroGuid},
      {Of(zdtNullString, 40), "not a GUID", kGuidField, kFail, "#10002"},
      // Byte arrays take the bytes (UTF-16 text its units).
      {Of(zdtWideString, 3), "abc", Of(zdtByteArray, 4), kBest, "61 00 62 00"},
      {Of(zdtWideString, 3), "abc", Of(zdtByteArray, 4), kFail, "#10002"},
      {Of(zdtShortString, 3), "ab", Of(zdtByteArray, 4), kFail, "61 62 CC CC"},
      // Characters.
      {Of(zdtWideString, 3), "ab", Of(zdtWideChar), kBest, "a"},
      {Of(zdtWideString, 3), "ab", Of(zdtWideChar), kFail, "#10002"},
      {Of(zdtWideString, 3), "", Of(zdtWideChar), kFail, std::string(1, '\0')},
      {Of(zdtShortString, 3), "A", Of(zdtWideChar), kFail, "A"},
      {InPage(zdtShortString, 3, 1251), "\xD0\x91", Of(zdtWideChar), kFail, "\xD0\x91"},
      {Of(zdtShortString, 3), "A", Of(zdtChar), kFail, "A"},
      {InPage(zdtNullString, 3, 1252), "\xC3\xA9", InPage(zdtChar, 0, 1251), kBest, "?"},
      {InPage(zdtNullString, 3, 1252), "\xC3\xA9", InPage(zdtChar, 0, 1251), kFail, "#10002"},
      {Of(zdtWideString, 3), "\xE2\x82\xAC", InPage(zdtChar, 0, 1252), kFail, "\\x80"},
      // An empty text between code pages is an empty text.
      {InPage(zdtShortString, 3, 1252), "", InPage(zdtInt32, 0, 1251), kBest, "0"},
      {InPage(zdtShortString, 3, 1252), "", InPage(zdtBoolean, 0, 1251), kBest, "0x00"},
      {InPage(zdtShortString, 3, 1252), "", InPage(zdtDate, 0, 1251), kBest, "0001-01-01"},
  });
}

// Values survive a trip through their text.
TEST(TextParseConverterTest, ValuesRoundTripThroughText) {
  struct TSample {
    TField Field;
    std::vector<std::string> Values;
  };
  const TSample samples[] = {
      {Of(zdtDouble), {"0", "-1.5", "1.2345678901234501e+300", "2.2250738585072014e-308"}},
      {Of(zdtCurrency), {"0", "-922337203685477", "0.0001", "12345678901.2345"}},
      {Of(zdtGuid), {kGuid, kZeroGuid}},
      {Of(zdtInt64), {"-9223372036854775808", "9223372036854775807"}},
      {Of(zdtBoolean), {"0x00", "0xFF"}},
  };
  for (const TSample& sample : samples) {
    for (TzdFieldType text : {zdtShortString, zdtNullString, zdtWideString}) {
      const TField via = Of(text, 40);
      const TMappingPair there(sample.Field, via), back(via, sample.Field);
      for (const std::string& value : sample.Values) {
        for (int action : {kFail, kBest}) {
          const std::string written = there.ConvertValue(action, value).Text;
          // Double texts keep 15 digits: read back they are the nearest
          // double to that.
          const std::string read = back.ConvertValue(action, written).Text;
          const std::string again = back.ConvertValue(action, there.ConvertValue(action, read).Text).Text;
          EXPECT_EQ(again, read) << value << " via " << text;
          if (sample.Field.Type != zdtDouble) {
            EXPECT_EQ(read, value) << " via " << text;
          }
        }
      }
    }
  }
  // GUIDs and FmtBCD values through byte arrays and wider fields.
  const TMappingPair toBytes(kGuidField, Of(zdtByteArray, 16)), fromBytes(Of(zdtByteArray, 16), kGuidField);
  EXPECT_EQ(fromBytes.ConvertValue(kFail, toBytes.ConvertValue(kFail, kGuid).Text).Text, kGuid);
  const TMappingPair widen(Of(zdtFmtBCD, 10, 2), Of(zdtFmtBCD, 30, 6)), narrow(Of(zdtFmtBCD, 30, 6), Of(zdtFmtBCD, 10, 2));
  for (const char* value : {"0", "-12345678.9", "99999999.99", "0.01"}) {
    EXPECT_EQ(narrow.ConvertValue(kFail, widen.ConvertValue(kFail, value).Text).Text, value);
  }
}

}  // namespace
