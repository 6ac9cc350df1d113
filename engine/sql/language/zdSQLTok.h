// SQL tokens: the token codes and their names, the keyword lookup and the
// SQL tokenizer.
//
// What this unit keeps true, and why:
// - The codes, the constants and the names all come from one table,
//   zdSQLTok_Tokens.inc, which the recogniser's generator reads too: a code
//   cannot mean one thing here and another in the grammar.
// - Keywords are recognised by one walk of the keyword tree over the word as
//   it stands in the text; only a-z fold to A-Z, so "Sélect" is a name.
// - The tokenizer reads the text once, left to right, never more than one
//   token's worth back. A token that no rule accepts stops it with false
//   and leaves the tokens before it in the list; it never raises.
// - A line comment ("--" or "//") ends at a carriage return or at a line
//   feed (a text with line feeds alone would otherwise lose every statement
//   after a comment); a byte-order mark at the start of a text is not part
//   of the first token and takes no column; the text ends at its first 0
//   unit, which is never looked past.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/language/CocoaBaseW.h"

// The token codes: zdtkEof (0) ... zdtkX (326).
enum TzdSQLToken : uint16_t {
#define ZD_SQL_TOKEN(aCode, aId, aName) zdtk##aId = aCode,
#include "engine/sql/language/zdSQLTok_Tokens.inc"
#undef ZD_SQL_TOKEN
};

inline constexpr int32_t kzdSQLTokenCount = 327;
// Codes 0-11 are token kinds, 12-33 operators.
inline constexpr int32_t kzdSQLFirstReservedWord = 34;
inline constexpr int32_t kzdSQLLastReservedWord = 238;
inline constexpr int32_t kzdSQLFirstNonReservedWord = 239;
inline constexpr int32_t kzdSQLLastNonReservedWord = 326;

// The name of a token code ("<eof>", "%%", "SELECT", "#OPT"); empty for a
// code outside the table.
std::u16string_view zdSQLTokenName(int32_t aCode);

// The keyword tree: every word (codes 34-326) under its code.
const TTernaryTree& zdSQLKeywordTree();

// True when aWord, with a-z folded, is a reserved word (codes 34-238): a
// name that must be quoted.
bool IsReservedWord(std::u16string_view aWord);

class TzdSQLTokenizer : public TBaseTokenizer {
 public:
  bool Tokenize(const char16_t* aBuffer, int32_t aSize, bool aIncludeComments, bool aIncludeWhitespace,
                std::unique_ptr<TTokenList>& aTokens) override;
  // The same for a whole text, without comments and white space (what every
  // statement prepare asks for); a text over 2^31 - 1 units is refused.
  bool Tokenize(std::u16string_view aText, std::unique_ptr<TTokenList>& aTokens);

 private:
  bool Scan(TTokenList& aTokens, bool aIncludeComments, bool aIncludeWhitespace);
  int32_t ScanToken();  // the token's code, or -1 for an invalid token
  int32_t ScanName(bool aLookUp);
  int32_t ScanQuotedName();
  int32_t ScanString();
  int32_t ScanNumber();
  int32_t ScanBracketedBinary();
  bool ScanLineComment();
  bool ScanBlockComment();
  bool ScanDotNumber();
  // The unit at p, or 0 at or after the end.
  char16_t At(const char16_t* p) const { return p < EndPtr ? *p : char16_t{0}; }
  // The end of an exponent that starts at p, or nil.
  const char16_t* Exponent(const char16_t* p) const;
  const char16_t* Digits(const char16_t* p) const;
};

// The caller's message for a failed Tokenize: "Invalid token: error at line
// %d pos %d" with the end of the last token read, or line 1 pos 1.
std::u16string zdSQLInvalidTokenMessage(const TTokenList& aTokens);
