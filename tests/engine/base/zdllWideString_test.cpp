/*
 * Checks the conversions between UTF-16 text and code-page bytes, the small wide-array helpers,
 * quoting and the locale mapping. The string-level conversions are held against round trips and
 * literal bytes. The two buffer-level functions are called directly, to pin their size query,
 * their failure on a short target and their answer for each single UTF-16 unit. The tests share no
 * objects; the buffer tests clear errno themselves before a call that is expected to set it.
 */
#include "engine/base/zdllWideString.h"

#include <gtest/gtest.h>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils_CodePageTables.h"
#include "engine/base/zdllUtils.h"

TEST(zdStringToWideString, Cp1252AllBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  TzdWideString wide = zdStringToWideString(all, 1252);
  // A fatal check, because the lines below index up to 0x9F and would read past the end of a
  // shorter result.
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0x41], u'A');
  EXPECT_EQ(wide[0x80], 0x20AC);  // euro sign
  EXPECT_EQ(wide[0x9F], 0x0178);
  // The bytes 1252 leaves undefined stand for themselves.
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide[b], b);
  EXPECT_EQ(zdWideStringToString(wide, 1252), all);
  EXPECT_EQ(zdWideArrayToBytes(wide, 1252), TzdBytes(all.begin(), all.end()));

  // The letter A is written as \x41 because a hex escape takes in every hex digit that follows:
  // "\xE9A" would be one oversized character.
  EXPECT_EQ(zdStringToWideString("\xE9\x41", 1252), u"\u00E9\u0041");
  EXPECT_EQ(zdStringToWideString("\xE9\x41", 0), u"\u00E9\u0041");  // code page 0: the default, 1252
}

TEST(zdStringToWideString, EverySingleBytePageRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The round trip can hold only if the 256 bytes of a page decode to distinct units; two bytes
  // sharing a unit would both come back as the same byte.
  for (uint32_t cp : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
    EXPECT_EQ(zdWideStringToString(zdStringToWideString(all, cp), cp), all) << cp;
  }
  EXPECT_EQ(zdStringToWideString("\xC6", 1251), u"\u0416");
  EXPECT_EQ(zdStringToWideString("\xA1", 874), u"\u0E01");
}

TEST(zdWideStringToString, UnmappableCharactersBecomeTheDefaultCharacter) {
  EXPECT_EQ(zdWideStringToString(u"a\u4E00b", 1252), "a?b");
  EXPECT_EQ(zdWideStringToString(u"\U0001F600", 1252), "?");  // one character, one default
  EXPECT_EQ(zdWideStringToString(std::u16string(1, u'\xD800'), 1252), "?");
  EXPECT_EQ(zdWideStringToString(u"\u0E01", 932), "?");
}

TEST(zdWideStringToString, MultiBytePagesThroughIcu) {
  const std::u16string japanese = u"\u65E5\u672C\u8A9Ea";
  std::string sjis = zdWideStringToString(japanese, 932);
  // The literal is split before the last letter, since "a" is a hex digit and would otherwise be
  // taken into the escape \xEA.
  EXPECT_EQ(sjis, "\x93\xFA\x96\x7B\x8C\xEA" "a");
  EXPECT_EQ(zdStringToWideString(sjis, 932), japanese);
  for (uint32_t cp : {936u, 949u, 950u}) {
    const std::u16string text = u"\u4E00\u4E8Cx";
    EXPECT_EQ(zdStringToWideString(zdWideStringToString(text, cp), cp), text) << cp;
  }
  const std::u16string mixed = u"\u00E9\u20AC\U0001F600";
  std::string utf8 = zdWideStringToString(mixed, kzdCpUtf8);
  EXPECT_EQ(utf8, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(zdStringToWideString(utf8, kzdCpUtf8), mixed);
  // Invalid bytes never fail.
  EXPECT_EQ(zdStringToWideString("a\xFF" "b", kzdCpUtf8), u"a\uFFFDb");
  EXPECT_EQ(zdStringToWideString("\x81", 932).size(), 1u);  // a cut double-byte character
}

TEST(zdWideStringConversions, EmptyInputMakesNoConversionCall) {
  // Code page 12345 does not exist: any call of the conversion would fail.
  EXPECT_EQ(zdWideStringToString(u"", 12345), "");
  EXPECT_EQ(zdStringToWideString("", 12345), u"");
  // The pointer is null here, so a length of zero has to be enough to answer without reading the
  // buffer.
  EXPECT_TRUE(zdWideStringBufferToBytes(nullptr, 0, 12345).empty());
  EXPECT_EQ(zdWideStringBufferToString(nullptr, 0, 12345), "");
  // The exception is caught by hand because its text and its system error are inspected; FAIL ends
  // the test if nothing was thrown.
  try {
    zdWideStringToString(u"x", 12345);
    FAIL();
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorString().find(u"zdWideStringToString/WideCharToMultiByte/1"), std::u16string::npos);
    EXPECT_NE(e.GetOSError(), 0u);
  }
  try {
    zdStringToWideString("x", 12345);
    FAIL();
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorString().find(u"zdStringToWideString/MultiByteToWideChar/1"), std::u16string::npos);
  }
  const char16_t buffer[] = u"ab\u00E9";
  EXPECT_EQ(zdWideStringBufferToString(buffer, 3, 1252), "ab\xE9");
  // A length of 2 stops before the accented letter, so the length given ends the text and not the
  // terminator.
  EXPECT_EQ(zdWideStringBufferToBytes(buffer, 2, 1252), (TzdBytes{'a', 'b'}));
}

// Every UTF-16 unit, alone, against the page's own byte table: the lowest
// byte that decodes to the unit, else the default character '?' (surrogates
// and every unit the page lacks included).
TEST(zdWideCharToMultiByte, EverySingleBytePageAgreesWithItsByteTable) {
  for (size_t p = 0; p < kzdSingleByteCodePageCount; ++p) {
    const TzdSingleByteCodePage& page = kzdSingleByteCodePages[p];
    int mismatches = 0, unmappable = 0;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
      const char16_t unit = static_cast<char16_t>(u);
      // -1 means no byte found yet. The inner loop stops at its first hit, so the lowest byte
      // wins: on page 1252 the unit 0x41 gives 0x41, while 0x4E00 finds none and becomes '?', 63.
      int expected = -1;
      for (int b = 0; b < 256 && expected < 0; ++b) {
        if (page.ToUnicode[b] == unit) expected = b;
      }
      if (expected < 0) {
        expected = '?';
        ++unmappable;
      }
      char out = 0;
      const int n = zdWideCharToMultiByte(page.CodePage, &unit, 1, &out, 1);
      if (n != 1 || static_cast<uint8_t>(out) != expected) {
        // Mismatches are counted in full but reported for the first five of a page, so a broken
        // table does not flood the log. The unary plus prints the char as a number.
        if (++mismatches <= 5) ADD_FAILURE() << page.CodePage << " U+" << std::hex << u << " gave " << n << "/" << +out;
      }
    }
    EXPECT_EQ(mismatches, 0) << page.CodePage;
    // At most 256 of the 65536 units can have a byte, so at least 65280 have none, one more than
    // the bound of 65279.
    EXPECT_GT(unmappable, 0xFFFF - 256) << page.CodePage;  // the unmappable path was taken
  }
  // A pair is one character no single-byte page holds; a lone half is one
  // unmappable unit.
  char out[4] = {};
  // Four units give three bytes: the letter a, one '?' for the two halves of the pair, and 0xE9.
  EXPECT_EQ(zdWideCharToMultiByte(1252, u"a\U0001F600\u00E9", 4, out, 4), 3);
  EXPECT_EQ(std::string(out, 3), "a?\xE9");
  EXPECT_EQ(zdWideCharToMultiByte(1252, u"\xD800\u00E9", 2, out, 4), 2);
  EXPECT_EQ(std::string(out, 2), "?\xE9");
}

TEST(zdMultiByteToWideChar, SizeQueryAndShortTargets) {
  char16_t out[4];
  EXPECT_EQ(zdMultiByteToWideChar(1252, "abc", 3, nullptr, 0), 3);
  // Cleared so that E2BIG can come only from the next call and not from an earlier one.
  errno = 0;
  EXPECT_EQ(zdMultiByteToWideChar(1252, "abc", 3, out, 2), 0);
  EXPECT_EQ(errno, E2BIG);
  // The euro sign takes three bytes in UTF-8, so the two-byte target below is one short.
  EXPECT_EQ(zdWideCharToMultiByte(65001, u"\u20AC", 1, nullptr, 0), 3);
  char bytes[2];
  errno = 0;
  EXPECT_EQ(zdWideCharToMultiByte(65001, u"\u20AC", 1, bytes, 2), 0);
  EXPECT_EQ(errno, E2BIG);
}

TEST(zdWideArrays, CopiesConcatAndScans) {
  EXPECT_EQ(zdWideArrayConcat(TzdWideString(), u"x"), u"x");
  EXPECT_EQ(zdWideArrayConcat(u"ab", u"cd"), u"abcd");
  EXPECT_EQ(zdWideArrayAppendChar(u"ab", u'c'), u"abc");
  TzdWideString a;
  zdWideStringToWideArray(u"text", a);
  std::u16string s;
  zdWideArrayToWideString(a, s);
  EXPECT_EQ(s, u"text");
  EXPECT_EQ(zdWideArrayToUnicodeString(zdUnicodeStringToWideArray(u"q")), u"q");
  const char16_t text[] = u"abc";
  EXPECT_EQ(zdWideStrScan(text, u'b'), text + 1);
  // Searching for the null finds the terminator itself, at offset 3, instead of answering nullptr.
  EXPECT_EQ(zdWideStrScan(text, 0), text + 3);
  EXPECT_EQ(zdWideStrScan(text, u'z'), nullptr);
  EXPECT_EQ(zdWideStrEnd(text), text + 3);
}

TEST(zdQuoteWideString, DoublesTheQuote) {
  EXPECT_EQ(zdQuoteWideString(u"a'b", u'\''), u"'a''b'");
  EXPECT_EQ(zdQuoteWideString(u"ab", u'\''), u"'ab'");
  EXPECT_EQ(zdQuoteWideString(u"", u'"'), u"\"\"");
}

TEST(zdWideLCMapString, CaseKanaWidthAndSortKeys) {
  EXPECT_EQ(zdWideLCMapString(u"\u00E9t\u00E9", 1036, kzdLcmapUpperCase), u"\u00C9T\u00C9");
  EXPECT_EQ(zdWideLCMapString(u"\u00C9COLE", 1036, kzdLcmapLowerCase), u"\u00E9cole");
  // Per code point: the German sharp s keeps its length, a Deseret letter
  // (outside the BMP) maps to its capital.
  EXPECT_EQ(zdWideLCMapString(u"stra\u00DFe", 1031, kzdLcmapUpperCase), u"STRA\u00DFE");
  EXPECT_EQ(zdWideLCMapString(u"\U00010428", 1033, kzdLcmapUpperCase), u"\U00010400");
  // Turkish dotted and dotless i only with linguistic casing.
  EXPECT_EQ(zdWideLCMapString(u"i", 1055, kzdLcmapUpperCase), u"I");
  EXPECT_EQ(zdWideLCMapString(u"i", 1055, kzdLcmapUpperCase | kzdLcmapLinguisticCasing), u"\u0130");
  EXPECT_EQ(zdWideLCMapString(u"I", 1055, kzdLcmapLowerCase | kzdLcmapLinguisticCasing), u"\u0131");
  EXPECT_EQ(zdWideLCMapString(u"i", 1033, kzdLcmapUpperCase | kzdLcmapLinguisticCasing), u"I");
  EXPECT_EQ(zdWideLCMapString(u"\u3042", 1041, kzdLcmapKatakana), u"\u30A2");
  EXPECT_EQ(zdWideLCMapString(u"\u30A2", 1041, kzdLcmapHiragana), u"\u3042");
  // A (0x41) and 1 (0x31) both move up by 0xFEE0, to 0xFF21 and 0xFF11, but the space does not
  // follow that offset: it becomes U+3000.
  EXPECT_EQ(zdWideLCMapString(u"A 1", 1041, kzdLcmapFullWidth), u"\uFF21\u3000\uFF11");
  EXPECT_EQ(zdWideLCMapString(u"\uFF21", 1041, kzdLcmapHalfWidth), u"A");
  EXPECT_EQ(zdWideLCMapString(u"\u1234", 1033, kzdLcmapByteRev), u"\u3412");
  EXPECT_EQ(zdWideLCMapString(u"", 1036, kzdLcmapUpperCase), u"");

  // The keys are compared with one another and not with fixed contents, so the test does not
  // depend on how a key is built.
  std::u16string k1 = zdWideLCMapString(u"abc", 1036, kzdLcmapSortKey | kzdNormIgnoreCase);
  std::u16string k2 = zdWideLCMapString(u"ABC", 1036, kzdLcmapSortKey | kzdNormIgnoreCase);
  EXPECT_FALSE(k1.empty());
  EXPECT_EQ(k1, k2);

  // Three refusals: two cases that contradict each other, an unknown bit, and an ignore flag that
  // is accepted above together with the sort key but not with a case mapping.
  EXPECT_THROW(zdWideLCMapString(u"a", 1036, kzdLcmapUpperCase | kzdLcmapLowerCase), EzdBaseException);
  EXPECT_THROW(zdWideLCMapString(u"a", 1036, 0x80000000u), EzdBaseException);
  EXPECT_THROW(zdWideLCMapString(u"a", 1036, kzdLcmapUpperCase | kzdNormIgnoreCase), EzdBaseException);
}
