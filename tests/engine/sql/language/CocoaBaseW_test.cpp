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
  // Written without the formatter: every number as %d writes it.
  for (const int32_t value : {0, 7, 10, 99, 12345, 2147483647, -1, -2147483647 - 1}) {
    const TTokenRecord token{u"x", 1, 0, value, 10 - value % 10};
    EXPECT_EQ(TokenPosStr(&token), u" at line " + zdUtf8ToUtf16(std::to_string(value)) + u", pos " +
                                       zdUtf8ToUtf16(std::to_string(10 - value % 10)));
  }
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

namespace {

// A parser whose first pass is a test's own routine over a token list.
class TTestParser : public TBaseParser {
 public:
  using TRoutine = bool (*)(TTestParser&);
  TTestParser(const TTokenList* aTokens, TRoutine aRoutine) : TBaseParser(aTokens), tpRoutine(aRoutine) {}
  bool Parse() override {
    current = this;
    return RunRecogniser([](TBaseParser&) { return current->tpRoutine(*current); });
  }
  std::u16string TokenName(int32_t aCode) const override { return std::u16string(zdSQLTokenName(aCode)); }
  void SetTokenPtr(int32_t aIndex) { TokenPtr = aIndex; }
  void SetCodePtr(int32_t aIndex) { CodePtr = aIndex; }

 private:
  static inline thread_local TTestParser* current = nullptr;
  TRoutine tpRoutine;
};

// Tokens 0-8: a b c d e f g h <eof>.
const zd_test::TTokenized& Letters() {
  static const auto letters = Tokenize(u"a b c d e f g h");
  return letters;
}

TEST(TBaseParser, OnlyTheFurthestFailureIsReported) {
  TTestParser parser(Letters().Tokens.get(), [](TTestParser& p) {
    p.SetTokenPtr(5);
    p.Expect(zdtkSELECT);
    p.Expect(zdtkFROM);
    p.SetTokenPtr(7);
    p.Expect(zdtkWHERE);
    p.Expect(zdtkComma);
    p.Expect(zdtkWHERE);
    p.Expect(zdtkIdentifier);  // the token there is one: nothing noted
    p.SetTokenPtr(5);
    p.Expect(zdtkINTO);  // behind the furthest: nothing noted
    return false;
  });
  EXPECT_FALSE(parser.Parse());
  EXPECT_EQ(parser.GetFailedTokenIndex(), 7);
  ASSERT_EQ(parser.GetExpectedTokenCount(), 3);
  EXPECT_EQ(parser.GetExpectedToken(0), zdtkWHERE);
  EXPECT_EQ(RaisedText([&] { parser.GetExpectedToken(3); }), "Invalid failed token index");
  EXPECT_EQ(RaisedText([&] { parser.GetExpectedToken(-1); }), "Invalid failed token index");
  std::u16string found;
  int32_t foundIndex = -1;
  EXPECT_EQ(parser.ExpectedTokensString(found, foundIndex), u"',' or WHERE");
  EXPECT_EQ(found, u"<identifier>");
  EXPECT_EQ(foundIndex, 7);
}

// The names are sorted without regard to case and the order they were
// noted in, each once; one name stands alone, none gives an empty text.
TEST(TBaseParser, ExpectedTokensText) {
  const TTestParser::TRoutine forward = [](TTestParser& p) {
    for (int32_t code : {zdtkWHERE, zdtkComma, zdtkHashOPT, zdtkQuotedName, zdtkWHERE, zdtkLessEqual}) p.Expect(code);
    return false;
  };
  const TTestParser::TRoutine backward = [](TTestParser& p) {
    for (int32_t code : {zdtkLessEqual, zdtkQuotedName, zdtkHashOPT, zdtkComma, zdtkWHERE}) p.Expect(code);
    return false;
  };
  const TTestParser::TRoutine one = [](TTestParser& p) { return p.Expect(zdtkFROM); };
  const TTestParser::TRoutine none = [](TTestParser& p) { return p.ExpectRange(zdtkFROM, zdtkFROM); };
  std::u16string texts[4];
  const TTestParser::TRoutine routines[4] = {forward, backward, one, none};
  for (int i = 0; i < 4; ++i) {
    TTestParser parser(Letters().Tokens.get(), routines[i]);
    EXPECT_FALSE(parser.Parse());
    texts[i] = parser.ExpectedTokensString();
  }
  EXPECT_EQ(texts[0], u"',', #OPT, <=, <quoted_name> or WHERE");
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2], u"FROM");
  EXPECT_EQ(texts[3], u"");
}

// Codes are written at the code position: a retry overwrites the first code
// of the abandoned alternative and leaves the rest stale; a popped option
// goes back to its tokens and writes 0; the second pass reads them back.
TEST(TBaseParser, CodesAndFrames) {
  TTestParser parser(Letters().Tokens.get(), [](TTestParser& p) {
    p.PushChoice(0);
    p.Expect(zdtkIdentifier);
    p.RecordCode(7);
    p.RecordCode(8);
    p.Retry(1);  // back to token 0, code 1 over code 0
    if (p.GetTokenPtr() != 0 || p.GetCodePtr() != 1) return false;
    p.Drop();
    p.PushChoice1();
    p.Expect(zdtkIdentifier);
    p.PopRecord(0);  // the option is left out
    if (p.GetTokenPtr() != 0 || p.GetFrameCount() != 0) return false;
    p.Frame();
    p.Expect(zdtkIdentifier);
    p.EndFrame(true);
    p.RecordCode(5);
    return p.GetTokenPtr() == 1;
  });
  ASSERT_TRUE(parser.Parse());
  EXPECT_EQ(parser.GetCodePtr(), 3);
  EXPECT_EQ(std::vector<int32_t>(parser.GetCodes().begin(), parser.GetCodes().begin() + 3),
            (std::vector<int32_t>{1, 0, 5}));
  parser.SetCodePtr(0);
  EXPECT_EQ(parser.NextCode(), 1);
  EXPECT_EQ(parser.NextCode(), 0);
  EXPECT_EQ(parser.NextCode(), 5);
  EXPECT_EQ(parser.GetPeakFrames(), 1);
}

// 350 frames may stand; the 351st ends the parse as a failure that says it
// ran out of frames at the token reached, and the codes are discarded.
TEST(TBaseParser, TheFrameStackHoldsThreeHundredAndFiftyFrames) {
  TTestParser full(Letters().Tokens.get(), [](TTestParser& p) {
    for (int i = 0; i < TBaseParser::kMaxFrames; ++i) p.PushChoice(i);
    return true;
  });
  EXPECT_TRUE(full.Parse());
  EXPECT_EQ(full.GetPeakFrames(), 350);
  TTestParser over(Letters().Tokens.get(), [](TTestParser& p) {
    p.Expect(zdtkSELECT);
    for (int i = 0; i <= TBaseParser::kMaxFrames; ++i) p.PushChoice(i);
    return true;
  });
  EXPECT_FALSE(over.Parse());
  EXPECT_TRUE(over.GetCodes().empty());
  EXPECT_TRUE(over.GetTooDeep());
  EXPECT_EQ(over.GetLimitTokenIndex(), 0);
  EXPECT_TRUE(full.Parse());
  EXPECT_FALSE(full.GetTooDeep());
  // Removing a frame that does not stand is an internal fault.
  TTestParser none(Letters().Tokens.get(), [](TTestParser& p) {
    p.Drop();
    return true;
  });
  EXPECT_FALSE(none.Parse());
}

}  // namespace
