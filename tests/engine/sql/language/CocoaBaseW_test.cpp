#include "engine/sql/language/CocoaBaseW.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/language/zdSQLLanguageTestSupport.h"

using zd_test::Tokenize;

namespace {

// The text of the exception that aCall raises, or "" when it raises none.
template <class F>
std::string RaisedText(F aCall) {
  try {
    aCall();
  } catch (EzdBaseException& e) {
    return zdUtf16ToUtf8(e.GetErrorString());
  }
  return "";
}

TEST(TTokenList, IndexOutsideTheListIsRefused) {
  const auto r = Tokenize(u"a b");
  const TTokenList& t = *r.Tokens;
  ASSERT_EQ(t.GetTokenCount(), 3);
  for (int32_t index : {-1, 3}) {
    EXPECT_EQ(RaisedText([&] { t.TokenPtr(index); }), "Invalid token index");
    EXPECT_EQ(RaisedText([&] { t.GetTokenEndPos(index); }), "Invalid token index");
  }
  EXPECT_EQ(RaisedText([&] { t.TokenIndexFromLineAndPos(1, 1); }), "");
}

// Parse trees keep record pointers: records must not move while the list
// grows.
TEST(TTokenList, RecordsStayWhereTheyAreWhileTheListGrows) {
  const std::u16string text(20000, u'x');
  TTokenList list;
  std::vector<const TTokenRecord*> kept;
  for (int32_t i = 0; i < 20000; ++i) {
    list.AddToken(text.data() + i, text.data() + i + 1, 1, i + 1, 1);
    if (i % 997 == 0) kept.push_back(list.TokenPtr(i));
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    const int32_t index = static_cast<int32_t>(k) * 997;
    EXPECT_EQ(kept[k], list.TokenPtr(index));
    EXPECT_EQ(kept[k]->StartPos, index + 1);
  }
  EXPECT_EQ(list.GetTokenCount(), 20000);
}

TEST(TTokenList, TextOfTokensAndSpans) {
  const auto r = Tokenize(u"a ,b \"Name\" 'It''s' abc");
  const TTokenList& t = *r.Tokens;
  EXPECT_EQ(t.TokenStr(0, 2), u"a ,b");
  EXPECT_EQ(t.TokenStr(2, 0), u"");
  EXPECT_EQ(t.TokenStr(6, 6), u"");  // the empty end token
  EXPECT_EQ(TokenUnquotedStr(t.TokenPtr(3)), u"Name");
  EXPECT_EQ(TokenUnquotedStr(t.TokenPtr(4)), u"It''s");
  EXPECT_EQ(TokenUnquotedStr(t.TokenPtr(5)), u"abc");
  EXPECT_EQ(TokenStr(nullptr), u"");
  EXPECT_EQ(TokenUnquotedStr(nullptr), u"");
  EXPECT_EQ(TokenPosStr(nullptr), u"");
  EXPECT_EQ(TokenPosStr(t.TokenPtr(1)), u" at line 1, pos 3");
}

TEST(TTokenList, TextEquality) {
  const auto r = Tokenize(u"ab ab aB abc");
  const TTokenList& t = *r.Tokens;
  EXPECT_TRUE(TokenTextEquals(t.TokenPtr(0), t.TokenPtr(0)));
  EXPECT_TRUE(TokenTextEquals(t.TokenPtr(0), t.TokenPtr(1)));
  EXPECT_FALSE(TokenTextEquals(t.TokenPtr(0), t.TokenPtr(2)));
  EXPECT_FALSE(TokenTextEquals(t.TokenPtr(0), t.TokenPtr(3)));
  EXPECT_FALSE(TokenTextEquals(t.TokenPtr(0), nullptr));
  EXPECT_TRUE(TokenTextEquals(nullptr, nullptr));
}

// Integers never wrap: TOP 4294967297 would otherwise read as TOP 1.
TEST(TTokenList, IntegersAreReadWithARangeCheck) {
  const auto r = Tokenize(u"TOP 4294967297 2147483647 2147483648 9223372036854775807 9223372036854775808 "
                          u"000000000000000000000042");
  const TTokenList& t = *r.Tokens;
  EXPECT_EQ(RaisedText([&] { t.TokenAsInt(1); }),
            "Error in statement: Integer literal out of range: 4294967297 at line 1, pos 5");
  EXPECT_EQ(t.TokenAsInt64(1), 4294967297);
  EXPECT_EQ(t.TokenAsInt(2), 2147483647);
  EXPECT_NE(RaisedText([&] { t.TokenAsInt(3); }), "");
  EXPECT_EQ(t.TokenAsInt64(3), 2147483648);
  EXPECT_EQ(t.TokenAsInt64(4), 9223372036854775807);
  EXPECT_NE(RaisedText([&] { t.TokenAsInt64(5); }), "");
  EXPECT_EQ(t.TokenAsInt(6), 42);
  EXPECT_EQ(RaisedText([&] { t.TokenAsInt(0); }), "Error in statement: Integer literal expected: TOP at line 1, pos 1");
  EXPECT_EQ(TokenToInteger(nullptr), 0);
}

TEST(TTernaryTree, KeysAndFolding) {
  TTernaryTree tree;
  EXPECT_EQ(tree.Search(u"IN"), 0);
  tree.InsertStr(u"INTO", 1);
  tree.InsertStr(u"IN", 2);
  tree.InsertStr(u"INT", 3);
  tree.InsertStr(u"AB\u00C9", 4);
  tree.InsertStr(u"IN", 5);  // a second insert keeps the last value
  const std::pair<const char16_t*, int32_t> exact[] = {
      {u"INTO", 1}, {u"IN", 5}, {u"INT", 3}, {u"I", 0}, {u"INTOX", 0}, {u"", 0}, {u"into", 0}, {u"AB\u00C9", 4}};
  for (const auto& [key, val] : exact) EXPECT_EQ(tree.Search(key), val) << zdUtf16ToUtf8(key);
  // Only a-z fold: the accented small letter stays what it is.
  EXPECT_EQ(tree.SearchUC(u"iNtO"), 1);
  EXPECT_EQ(tree.SearchUC(u"ab\u00C9"), 4);
  EXPECT_EQ(tree.SearchUC(u"ab\u00E9"), 0);
  // A key ends at its first 0 unit.
  EXPECT_EQ(tree.Search(std::u16string_view(u"INT\0O", 5)), 3);
}

}  // namespace
