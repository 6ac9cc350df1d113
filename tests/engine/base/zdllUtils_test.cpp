#include "engine/base/zdllUtils.h"

#include <gtest/gtest.h>

TEST(zdTrimMessageText, DropsTrailingBlankLines) {
  EXPECT_EQ(zdTrimMessageText(u"one line\r\n\r\n  \r\n"), u"one line");
  EXPECT_EQ(zdTrimMessageText(u"one line   "), u"one line");
  EXPECT_EQ(zdTrimMessageText(u""), u"");
  EXPECT_EQ(zdTrimMessageText(u"\r\n \r\n"), u"");
}

TEST(zdTrimMessageText, SeveralLinesEndWithTwoLineBreaks) {
  EXPECT_EQ(zdTrimMessageText(u"first\nsecond\r\n\r\n"), u"first\r\nsecond\r\n\r\n");
  // Inner blank lines and the blanks of kept lines stay.
  EXPECT_EQ(zdTrimMessageText(u"a \r\n\r\nb"), u"a \r\n\r\nb\r\n\r\n");
}

TEST(zdSplitAtFirstOf, SplitsAtFirstSeparator) {
  std::u16string before, after;
  zdSplitAtFirstOf(u"User=bob=x", u"=", before, after);
  EXPECT_EQ(before, u"User");
  EXPECT_EQ(after, u"bob=x");
  zdSplitAtFirstOf(u"a;b,c", u",;", before, after);
  EXPECT_EQ(before, u"a");
  EXPECT_EQ(after, u"b,c");
  zdSplitAtFirstOf(u"no separator", u"=", before, after);
  EXPECT_EQ(before, u"no separator");
  EXPECT_EQ(after, u"");
  // Characters above 255 never match, even when listed.
  zdSplitAtFirstOf(u"a\u0100b", u"\u0100", before, after);
  EXPECT_EQ(before, u"a\u0100b");
}

TEST(zdUtf, RoundTripsAndReplacesMalformedInput) {
  std::u16string text = u"é€\U0001F600a";
  EXPECT_EQ(zdUtf8ToUtf16(zdUtf16ToUtf8(text)), text);
  EXPECT_EQ(zdUtf16ToUtf8(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(zdUtf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_EQ(zdUtf8ToUtf16("\xC3"), u"\xFFFD");
  EXPECT_EQ(zdUtf8ToUtf16("\xC0\x80"), u"\xFFFD");  // overlong
  EXPECT_EQ(zdUtf8ToUtf16("\xED\xA0\x80"), u"\xFFFD");  // encoded surrogate
}

#include "engine/base/zdllRuntime.h"

TEST(zdAssert, NamesUnitAndLine) {
  try {
    zdAssert(1 + 1 == 3, u"zdllUtils");
    FAIL();
  } catch (const EzdAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(u"Assertion failure (zdllUtils, line ", 0), 0u);
  }
  EXPECT_NO_THROW(zdAssert(true, u"zdllUtils"));
}
