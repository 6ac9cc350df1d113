// Feeds arbitrary text to the SQL tokenizer. The first byte chooses the
// form of the rest: even, UTF-8 text; odd, raw UTF-16 units (lone
// surrogates, 0 units and units above 126 included). With comments and
// white space asked for, the tokens must cover the text without a gap:
// - their texts follow each other and concatenate to the text (from after a
//   leading byte-order mark up to its first 0 unit, or up to the invalid
//   token when the tokenizer says false);
// - every code is in the table, words carry their keyword's code, and the
//   empty end token stands last, only when the result is true;
// - start and end positions equal those of a plain scan of the text, and the
//   token found at a token's start is that token;
// - without comments and white space the same tokens come out, less those.
// Run with the dictionary made from the token table:
//   build/fuzz/tools/fuzz/zdSQLTokFuzz -dict=tools/fuzz/zdSQL.dict <scratch> tools/fuzz/corpus/zdSQLTokFuzz
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/language/zdSQLTok.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

std::u16string TextOf(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return {};
  if ((aData[0] & 1) == 0) return zdUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(aData + 1), aSize - 1));
  std::u16string text;
  for (size_t i = 1; i + 1 < aSize; i += 2) text += static_cast<char16_t>(aData[i] | (aData[i + 1] << 8));
  return text;
}

// Line and column of every unit of the text, and of its end: what the
// tokenizer must report, counted here the plainest way.
struct TPositions {
  std::vector<int32_t> Line, Pos;
  TPositions(const std::u16string& aText, size_t aFirst) {
    int32_t line = 1, pos = 1;
    for (size_t i = 0; i <= aText.size(); ++i) {
      Line.push_back(line);
      Pos.push_back(i < aFirst ? 1 : pos);
      if (i < aFirst || i == aText.size()) continue;
      if (aText[i] == u'\n') {
        ++line;
        pos = 1;
      } else {
        ++pos;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::u16string text = TextOf(aData, aSize);
  const size_t first = !text.empty() && text[0] == 0xFEFF ? 1 : 0;
  size_t end = text.find(u'\0');
  if (end == std::u16string::npos) end = text.size();

  TzdSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> all, plain;
  const bool ok = tokenizer.Tokenize(text.data(), static_cast<int32_t>(text.size()), true, true, all);
  Check(tokenizer.Tokenize(text.data(), static_cast<int32_t>(text.size()), false, false, plain) == ok);

  const TPositions positions(text, first);
  const TTokenList& t = *all;
  size_t at = first;
  int32_t kept = 0;
  for (int32_t i = 0; i < t.GetTokenCount(); ++i) {
    const TTokenRecord* token = t.TokenPtr(i);
    const int32_t code = token->TokenType2;
    const size_t start = static_cast<size_t>(token->BufferStart - text.data());
    Check(code >= 0 && code < kzdSQLTokenCount);
    Check(start == at && start + token->Len2 <= end);
    Check(token->StartLine == positions.Line[start] && token->StartPos == positions.Pos[start]);
    at = start + token->Len2;
    Check(t.GetTokenEndLine(i) == positions.Line[at] && t.GetTokenEndPos(i) == positions.Pos[at]);
    const std::u16string_view units(token->BufferStart, token->Len2);
    if (code >= kzdSQLFirstReservedWord || code == zdtkIdentifier) {
      Check(zdSQLKeywordTree().SearchUC(units) == (code == zdtkIdentifier ? 0 : code));
    }
    if (code == zdtkEof) {
      Check(ok && i == t.GetTokenCount() - 1 && token->Len2 == 0 && start == end);
    } else {
      Check(token->Len2 > 0 && t.TokenIndexFromLineAndPos(token->StartLine, token->StartPos) == i);
    }
    if (code != zdtkWhiteSpace && code != zdtkComment1 && code != zdtkComment2 && code != zdtkComment3) {
      Check(kept < plain->GetTokenCount() && plain->TokenPtr(kept)->BufferStart == token->BufferStart &&
            plain->GetTokenType(kept) == code);
      ++kept;
    }
  }
  Check(kept == plain->GetTokenCount());
  if (ok) Check(t.GetTokenCount() > 0 && t.GetTokenType(t.GetTokenCount() - 1) == zdtkEof);
  if (!ok) Check(at < end);
  return 0;
}
