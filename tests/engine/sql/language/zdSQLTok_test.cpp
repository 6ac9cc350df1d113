#include "engine/sql/language/zdSQLTok.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/language/zdSQLLanguageTestSupport.h"

using zd_test::Tokenize;

namespace {

struct TTokenCase {
  std::u16string_view Text;
  bool Ok;
  const char* Tokens;  // code:text of each token, see TTokenized::Describe
};

const TTokenCase kTokenCases[] = {
    {u"", true, "0:"},
    {u"SELECT * FROM t", true, "217:SELECT 28:* 90:FROM 1:t 0:"},
    {u"select Select #opt #temp S\u00E9lect", true, "217:select 217:Select 243:#opt 1:#temp 1:S\u00E9lect 0:"},
    {u"@@FETCH_STATUS $x1 q1 zone D\u00E9signation", true,
     "1:@@FETCH_STATUS 1:$x1 1:q1 1:zone 1:D\u00E9signation 0:"},
    {u"\"<x>\" \"My Table\" \"\"", true, "5:\"<x>\" 6:\"My Table\" 6:\"\" 0:"},
    {u"\"D\u00E9signation\"", false, ""},
    {u"\"a,b\"", false, ""},
    {u"'It''s' 'a\nb'", true, "4:'It''s' 4:'a\nb' 0:"},
    {u"x 'open", false, "326:x"},
    {u"12 12. 12.5 12.5e-3 12E3 .5 .5E+2 1e5", true, "3:12 2:12. 2:12.5 2:12.5e-3 2:12E3 2:.5 2:.5E+2 2:1e5 0:"},
    {u"12e 1.2.3 1e+ . x", true, "3:12 1:e 2:1.2 2:.3 3:1 1:e 32:+ 24:. 326:x 0:"},
    {u"[0A1B] [ff]", true, "7:[0A1B] 7:[ff] 0:"},
    {u"[0A1]", false, ""},
    {u"[]", false, ""},
    {u"a | b", false, "1:a"},
    {u"a || b", true, "1:a 17:|| 1:b 0:"},
    {u"] a", false, ""},
    {u"a != b", true, "1:a 1:! 25:= 1:b 0:"},
    {u"a -- note", true, "1:a 33:- 33:- 1:note 0:"},
    {u"x /* open", true, "326:x 20:/ 28:* 296:open 0:"},
    {u"a /* c\n */ b // c\r\nc -- d\ne", true, "1:a 1:b 1:c 1:e 0:"},
    {u"a\x0001 b", false, "1:a"},
    {std::u16string_view(u"a\0b ]", 5), true, "1:a 0:"},
    {u"\uFEFFSELECT x", true, "217:SELECT 326:x 0:"},
    {u"a\uFEFF", true, "1:a\uFEFF 0:"},
};

TEST(TzdSQLTokenizer, TokenizesEachRule) {
  for (const TTokenCase& c : kTokenCases) {
    const auto result = Tokenize(c.Text);
    SCOPED_TRACE(zdUtf16ToUtf8(c.Text));
    EXPECT_EQ(result.Ok, c.Ok);
    EXPECT_EQ(result.Describe(), zdUtf16ToUtf8(zdUtf8ToUtf16(c.Tokens)));
  }
}

TEST(TzdSQLTokenizer, OperatorsInTableOrder) {
  const auto result = Tokenize(u"%% :: <= >= <> || % & / ; ? : . = ) ( * < > , + -");
  ASSERT_TRUE(result.Ok);
  ASSERT_EQ(result.Tokens->GetTokenCount(), 23);
  for (int32_t i = 0; i < 22; ++i) {
    EXPECT_EQ(result.Tokens->GetTokenType(i), zdtkPercentPercent + i);
    EXPECT_EQ(result.Tokens->TokenStr(i), zdSQLTokenName(zdtkPercentPercent + i));
  }
}

// Comments and white space come out only when asked for; a line comment
// takes its line end, a carriage return or a line feed (a text with line
// feeds alone keeps every statement after a comment).
TEST(TzdSQLTokenizer, CommentsAndWhiteSpaceWhenAsked) {
  EXPECT_EQ(Tokenize(u"a -- note\nb", true, true).Describe(), "1:a 11:  9:-- note\n 1:b 0:");
  EXPECT_EQ(Tokenize(u"a -- note\r\nb", true, true).Describe(), "1:a 11:  9:-- note\r 11:\n 1:b 0:");
  EXPECT_EQ(Tokenize(u"a // x\r/* y */b", true, false).Describe(), "1:a 8:// x\r 10:/* y */ 1:b 0:");
  EXPECT_EQ(Tokenize(u"a -- note\nb").Describe(), "1:a 1:b 0:");
}

TEST(TzdSQLTokenizer, Positions) {
  auto r = Tokenize(u"  SELECT x");
  EXPECT_EQ(r.Tokens->GetTokenStartLine(0), 1);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(0), 3);
  EXPECT_EQ(r.Tokens->GetTokenStartLine(1), 1);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(1), 10);

  // CR LF is one line break, at the LF; a lone CR is one more column.
  r = Tokenize(u"a\r\nb\rc");
  EXPECT_EQ(r.Tokens->GetTokenStartLine(1), 2);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(1), 1);
  EXPECT_EQ(r.Tokens->GetTokenStartLine(2), 2);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(2), 3);

  // A token over a line feed ends on its last line, counted from that LF.
  r = Tokenize(u"x /* a\n  bc */y", true);
  EXPECT_EQ(r.Tokens->GetTokenEndLine(1), 2);
  EXPECT_EQ(r.Tokens->GetTokenEndPos(1), 8);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(2), 8);

  // The empty text's end token, and a byte-order mark, which takes no column.
  r = Tokenize(u"");
  EXPECT_EQ(r.Tokens->GetTokenStartLine(0), 1);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(0), 1);
  r = Tokenize(u"\uFEFFa b");
  EXPECT_EQ(r.Tokens->GetTokenStartPos(0), 1);
  EXPECT_EQ(r.Tokens->GetTokenStartPos(1), 3);
}

TEST(TzdSQLTokenizer, TokenAtLineAndPos) {
  const auto r = Tokenize(u"ab  cd\n/* x\ny */ e", true);
  const TTokenList& t = *r.Tokens;  // ab, cd, comment, e, <eof>
  EXPECT_EQ(t.TokenIndexFromLineAndPos(1, 1), 0);
  EXPECT_EQ(t.TokenIndexFromLineAndPos(1, 2), 0);
  EXPECT_EQ(t.TokenIndexFromLineAndPos(1, 3), -1);  // between two tokens
  EXPECT_EQ(t.TokenIndexFromLineAndPos(1, 5), 1);
  EXPECT_EQ(t.TokenIndexFromLineAndPos(1, 7), -1);
  EXPECT_EQ(t.TokenIndexFromLineAndPos(2, 1), 2);
  EXPECT_EQ(t.TokenIndexFromLineAndPos(3, 4), 2);  // the comment's last unit
  EXPECT_EQ(t.TokenIndexFromLineAndPos(3, 6), 3);
  EXPECT_EQ(t.TokenIndexFromLineAndPos(3, 7), -1);  // the empty end token covers nothing
  EXPECT_EQ(t.TokenIndexFromLineAndPos(0, 1), -1);
}

TEST(TzdSQLTokenizer, InvalidTokenMessageNamesTheEndOfTheLastToken) {
  EXPECT_EQ(zdSQLInvalidTokenMessage(*Tokenize(u"a\n  bc | d").Tokens), u"Invalid token: error at line 2 pos 5");
  EXPECT_EQ(zdSQLInvalidTokenMessage(*Tokenize(u"]").Tokens), u"Invalid token: error at line 1 pos 1");
}

TEST(TzdSQLTokenizer, KeywordsAndReservedWords) {
  const TTernaryTree& tree = zdSQLKeywordTree();
  EXPECT_EQ(tree.SearchUC(u"select"), zdtkSELECT);
  EXPECT_EQ(tree.SearchUC(u"#opt"), zdtkHashOPT);
  EXPECT_EQ(tree.SearchUC(u"S\u00E9lect"), 0);
  EXPECT_EQ(tree.SearchUC(u"SYSTEM_ROW#"), zdtkSYSTEM_ROW);
  EXPECT_EQ(tree.SearchUC(u"<eof>"), 0);  // kinds and operators are not words
  const std::pair<const char16_t*, bool> words[] = {{u"select", true}, {u"Cast", true},  {u"SECOND", true},
                                                    {u"top", false},   {u"user", false}, {u"#B", false},
                                                    {u"tab1", false},  {u"X", false}};
  for (const auto& [word, reserved] : words) EXPECT_EQ(IsReservedWord(word), reserved) << zdUtf16ToUtf8(word);
}

// Every word comes out with its code, whatever the case of a-z, and a word
// with one more unit is a name.
TEST(TzdSQLTokenizer, EveryWordIsRecognised) {
  for (int32_t code = kzdSQLFirstReservedWord; code < kzdSQLTokenCount; ++code) {
    std::u16string word(zdSQLTokenName(code));
    for (char16_t& c : word) {
      if (c >= u'A' && c <= u'Z' && (&c - word.data()) % 2 == 1) c = static_cast<char16_t>(c + 32);
    }
    const std::u16string text = word + u" " + word + u"_";
    EXPECT_EQ(Tokenize(text).Describe(),
              std::to_string(code) + ":" + zdUtf16ToUtf8(word) + " 1:" + zdUtf16ToUtf8(word) + "_ 0:");
    EXPECT_EQ(zdSQLKeywordTree().SearchUC(word), code);
  }
}

TEST(TzdSQLTokenizer, NamesOfTheTable) {
  EXPECT_EQ(zdSQLTokenName(zdtkEof), u"<eof>");
  EXPECT_EQ(zdSQLTokenName(zdtkCOUNT), u"COUNT");
  EXPECT_EQ(zdSQLTokenName(zdtkSECOND), u"SECOND");
  EXPECT_EQ(zdSQLTokenName(zdtkHashB), u"#B");
  EXPECT_EQ(zdSQLTokenName(zdtkX), u"X");
  EXPECT_EQ(zdSQLTokenName(327), u"");
  EXPECT_EQ(zdSQLTokenName(-1), u"");
}

// Tokenizers on several threads share the keyword tree, and several threads
// read one list at once (its positions are never computed on a read).
TEST(TzdSQLTokenizer, ThreadsTokenizeAndReadAtOnce) {
  const std::u16string text = u"SELECT a, b\r\nFROM t -- x\nWHERE a = 'x' /* y\n */ AND b > 1.5";
  const auto shared = Tokenize(text);
  const std::string expected = shared.Describe();
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < 50; ++i) {
        if (Tokenize(text).Describe() != expected) ++failures[n];
        const int32_t last = shared.Tokens->GetTokenCount() - 1;
        if (shared.Tokens->GetTokenStartLine(last) != 4 || shared.Tokens->GetTokenEndPos(last - 1) != 16) ++failures[n];
        if (shared.Tokens->TokenIndexFromLineAndPos(3, 1) != 6) ++failures[n];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
