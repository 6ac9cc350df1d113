// Helpers of the SQL language tests: tokenizing a text and describing the
// tokens as one readable line.
#pragma once

#include <memory>
#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/sql/language/zdSQLTok.h"

namespace zd_test {

struct TTokenized {
  bool Ok = false;
  std::unique_ptr<TTokenList> Tokens;

  // "code:text" of every token, separated by blanks ("217:SELECT 1:x 0:").
  std::string Describe() const {
    std::string s;
    for (int32_t i = 0; i < Tokens->GetTokenCount(); ++i) {
      if (i > 0) s += ' ';
      s += std::to_string(Tokens->GetTokenType(i)) + ":" + zdUtf16ToUtf8(Tokens->TokenStr(i));
    }
    return s;
  }
};

inline TTokenized Tokenize(std::u16string_view aText, bool aIncludeComments = false, bool aIncludeWhitespace = false) {
  TTokenized result;
  TzdSQLTokenizer tokenizer;
  result.Ok = tokenizer.Tokenize(aText.data(), static_cast<int32_t>(aText.size()), aIncludeComments,
                                 aIncludeWhitespace, result.Tokens);
  return result;
}

}  // namespace zd_test
