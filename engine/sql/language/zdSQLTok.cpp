// The SQL token table, the keyword tree and the tokenizer (see the header).
#include "engine/sql/language/zdSQLTok.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "engine/base/zdllFormat.h"

namespace {

constexpr const char16_t* kTokenNames[] = {
#define ZD_SQL_TOKEN(aCode, aId, aName) u"" aName,
#include "engine/sql/language/zdSQLTok_Tokens.inc"
#undef ZD_SQL_TOKEN
};
static_assert(std::size(kTokenNames) == kzdSQLTokenCount, "the token table has 327 entries");

// What the first unit of a token (below 127) selects.
enum TFirst : uint8_t {
  fInvalid,
  fEnd,      // 0: the text ends here
  fSpace,    // 9, 10, 13, 32
  fWord,     // a name that may be a keyword
  fName,     // a name that cannot be one (no keyword begins with it)
  fQuoted,   // "
  fString,   // '
  fSingle,   // a one-unit operator
  fPercent,  // % or %%
  fMinus,    // -- comment or -
  fDot,      // .5 or .
  fSlash,    // // or /* comment, or /
  fDigit,
  fColon,    // :: or :
  fLess,     // <= <> <
  fGreater,  // >= >
  fBracket,  // [hex]
  fBar,      // ||
};

struct TTables {
  std::array<TFirst, 127> First{};
  std::array<uint16_t, 127> Single{};
  // Units below 127 that may continue a name: identifier units, digits, "@".
  std::array<bool, 127> NameTail{};
  // Units of a double-quoted name.
  std::array<bool, 127> QuotedUnit{};
};

constexpr TTables MakeTables() {
  TTables t{};
  for (int c = 33; c < 127; ++c) {
    const bool excluded = c == '"' || (c >= '%' && c <= '@') || c == '[' || c == ']' || c == '|';
    t.NameTail[c] = !excluded || (c >= '0' && c <= '9') || c == '@';
    if (!excluded) t.First[c] = fName;
  }
  for (int c = 'A'; c <= 'Z'; ++c) t.First[c] = t.First[c + 32] = (c == 'Q' || c == 'Z') ? fName : fWord;
  t.First['#'] = fWord;
  t.First['@'] = fName;
  t.First[0] = fEnd;
  t.First['\t'] = t.First['\n'] = t.First['\r'] = t.First[' '] = fSpace;
  t.First['"'] = fQuoted;
  t.First['\''] = fString;
  t.First['%'] = fPercent;
  t.First['-'] = fMinus;
  t.First['.'] = fDot;
  t.First['/'] = fSlash;
  for (int c = '0'; c <= '9'; ++c) t.First[c] = fDigit;
  t.First[':'] = fColon;
  t.First['<'] = fLess;
  t.First['>'] = fGreater;
  t.First['['] = fBracket;
  t.First['|'] = fBar;
  const std::pair<char, TzdSQLToken> singles[] = {{'&', zdtkAmpersand}, {'(', zdtkLeftParen}, {')', zdtkRightParen},
                                                  {'*', zdtkStar},      {'+', zdtkPlus},      {',', zdtkComma},
                                                  {';', zdtkSemicolon}, {'=', zdtkEqual},     {'?', zdtkQuestion}};
  for (const auto& [c, code] : singles) {
    t.First[static_cast<unsigned char>(c)] = fSingle;
    t.Single[static_cast<unsigned char>(c)] = code;
  }
  const int quoted[] = {32, 33, 35, 36, 37, 38, 40, 41, 43, 45, 46, 125, 126};
  for (int c : quoted) t.QuotedUnit[c] = true;
  for (int c = 48; c <= 58; ++c) t.QuotedUnit[c] = true;
  for (int c = 64; c <= 95; ++c) t.QuotedUnit[c] = true;
  for (int c = 97; c <= 123; ++c) t.QuotedUnit[c] = true;
  return t;
}

constexpr TTables kTables = MakeTables();

bool IsNameTail(char16_t c) { return c > 126 || kTables.NameTail[c]; }
bool IsQuotedUnit(char16_t c) { return c < 127 && kTables.QuotedUnit[c]; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) { return IsDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }
bool IsSpace(char16_t c) { return c == u' ' || c == u'\n' || c == u'\r' || c == u'\t'; }

constexpr char16_t kByteOrderMark = 0xFEFF;

}  // namespace

std::u16string_view zdSQLTokenName(int32_t aCode) {
  return aCode >= 0 && aCode < kzdSQLTokenCount ? std::u16string_view(kTokenNames[aCode]) : std::u16string_view();
}

const TTernaryTree& zdSQLKeywordTree() {
  static const TTernaryTree tree = [] {
    // Inserted in a balanced order (the median of the sorted words first,
    // then the medians of each half), so that a walk meets as few lower and
    // higher branches as the words allow; the order changes no answer.
    std::vector<int32_t> codes;
    for (int32_t code = kzdSQLFirstReservedWord; code < kzdSQLTokenCount; ++code) codes.push_back(code);
    std::sort(codes.begin(), codes.end(), [](int32_t a, int32_t b) {
      return std::u16string_view(kTokenNames[a]) < std::u16string_view(kTokenNames[b]);
    });
    TTernaryTree t;
    auto insert = [&](auto& aSelf, size_t aFirst, size_t aEnd) -> void {
      if (aFirst >= aEnd) return;
      const size_t middle = aFirst + (aEnd - aFirst) / 2;
      t.InsertStr(kTokenNames[codes[middle]], codes[middle]);
      aSelf(aSelf, aFirst, middle);
      aSelf(aSelf, middle + 1, aEnd);
    };
    insert(insert, 0, codes.size());
    return t;
  }();
  return tree;
}

namespace {

char16_t FoldAZ(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// The tokenizer's look-up of a word in place: an open-addressed hash of the
// words (a walk of the tree costs a branch per unit and per sibling, which
// made it half of the tokenizer's time). It answers what SearchUC of the
// keyword tree answers, for every word (the tokenizer's fuzz target checks
// each word it makes against the tree).
class TKeywordHash {
 public:
  TKeywordHash() {
    for (int32_t code = kzdSQLFirstReservedWord; code < kzdSQLTokenCount; ++code) {
      const std::u16string_view word = kTokenNames[code];
      size_t h = 0;
      for (char16_t c : word) h = Step(h, c);
      size_t slot = Slot(h, word.size());
      while (khSlots[slot] != 0) slot = (slot + 1) & kMask;
      khSlots[slot] = static_cast<uint16_t>(code);
    }
  }

  // One step of the hash over a word's units; letters hash alike in either
  // case (so do a few other pairs of units, which only costs a probe).
  static size_t Step(size_t aHash, char16_t aUnit) { return aHash * 31 + (aUnit | 0x20); }

  // The code of the word whose units hashed (Step) to aHash, or 0.
  int32_t Find(const char16_t* aWord, size_t aLength, size_t aHash) const {
    if (aLength > kLongestWord) return 0;
    for (size_t slot = Slot(aHash, aLength);; slot = (slot + 1) & kMask) {
      const int32_t code = khSlots[slot];
      if (code == 0) return 0;
      const char16_t* name = kTokenNames[code];
      size_t i = 0;
      while (i < aLength && name[i] == FoldAZ(aWord[i])) ++i;
      if (i == aLength && name[i] == 0) return code;
    }
  }

 private:
  static constexpr size_t kLongestWord = 17;
  static constexpr size_t kMask = 1023;

  static size_t Slot(size_t aHash, size_t aLength) {
    const size_t h = aHash + aLength * 0x9E3779B9u;
    return (h ^ (h >> 10) ^ (h >> 20)) & kMask;
  }

  std::array<uint16_t, kMask + 1> khSlots{};
};

const TKeywordHash& KeywordHash() {
  static const TKeywordHash hash;
  return hash;
}

}  // namespace

bool IsReservedWord(std::u16string_view aWord) {
  const int32_t code = zdSQLKeywordTree().SearchUC(aWord);
  return code >= kzdSQLFirstReservedWord && code <= kzdSQLLastReservedWord;
}

std::u16string zdSQLInvalidTokenMessage(const TTokenList& aTokens) {
  const int32_t last = aTokens.GetTokenCount() - 1;
  if (last < 0) return u"Invalid token: error at line 1 pos 1";
  return zdFormat(u"Invalid token: error at line %d pos %d", {aTokens.GetTokenEndLine(last), aTokens.GetTokenEndPos(last)});
}

// ---------------------------------------------------------------------------
// TzdSQLTokenizer

bool TzdSQLTokenizer::Tokenize(std::u16string_view aText, std::unique_ptr<TTokenList>& aTokens) {
  if (aText.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    aTokens = std::make_unique<TTokenList>();
    return false;
  }
  return Tokenize(aText.data(), static_cast<int32_t>(aText.size()), false, false, aTokens);
}

bool TzdSQLTokenizer::Tokenize(const char16_t* aBuffer, int32_t aSize, bool aIncludeComments, bool aIncludeWhitespace,
                               std::unique_ptr<TTokenList>& aTokens) {
  aTokens = std::make_unique<TTokenList>();
  if (aSize < 0 || (aBuffer == nullptr && aSize > 0)) return false;
  StartPtr = CurPtr = LineStart = aBuffer;
  EndPtr = aBuffer + aSize;
  CurLine = 1;
  if (CurPtr < EndPtr && *CurPtr == kByteOrderMark) LineStart = ++CurPtr;
  try {
    return Scan(*aTokens, aIncludeComments, aIncludeWhitespace);
  } catch (...) {
    // No memory for the list: a failed tokenize, as for an invalid token.
    return false;
  }
}

bool TzdSQLTokenizer::Scan(TTokenList& aTokens, bool aIncludeComments, bool aIncludeWhitespace) {
  while (CurPtr < EndPtr) {
    StartPtr = CurPtr;
    StartLine = CurLine;
    StartPos = CurPos();
    const int32_t code = ScanToken();
    if (code < 0) return false;
    if (code == zdtkEof) break;  // a 0 unit: the text ends here
    const bool comment = code == zdtkComment1 || code == zdtkComment2 || code == zdtkComment3;
    if (comment ? !aIncludeComments : (code == zdtkWhiteSpace && !aIncludeWhitespace)) continue;
    aTokens.AddToken(StartPtr, CurPtr, StartLine, StartPos, code);
  }
  aTokens.AddToken(CurPtr, CurPtr, CurLine, CurPos(), zdtkEof);
  return true;
}

int32_t TzdSQLTokenizer::ScanToken() {
  const char16_t c = *CurPtr;
  if (c > 126) return ScanName(false);
  switch (kTables.First[c]) {
    case fInvalid:
      return -1;
    case fEnd:
      return zdtkEof;
    case fSpace:
      do ++CurPtr;
      while (CurPtr < EndPtr && IsSpace(*CurPtr));
      CountLines();
      return zdtkWhiteSpace;
    case fWord:
      return ScanName(true);
    case fName:
      return ScanName(false);
    case fQuoted:
      return ScanQuotedName();
    case fString:
      return ScanString();
    case fSingle:
      ++CurPtr;
      return kTables.Single[c];
    case fPercent:
      ++CurPtr;
      return Match(u'%') ? zdtkPercentPercent : zdtkPercent;
    case fMinus:
      if (Peek(1) == u'-' && ScanLineComment()) return zdtkComment2;
      ++CurPtr;
      return zdtkMinus;
    case fDot:
      if (ScanDotNumber()) return zdtkFloatLiteral;
      ++CurPtr;
      return zdtkDot;
    case fSlash:
      if (Peek(1) == u'/' && ScanLineComment()) return zdtkComment1;
      if (Peek(1) == u'*' && ScanBlockComment()) return zdtkComment3;
      ++CurPtr;
      return zdtkSlash;
    case fDigit:
      return ScanNumber();
    case fColon:
      ++CurPtr;
      return Match(u':') ? zdtkColonColon : zdtkColon;
    case fLess:
      ++CurPtr;
      if (Match(u'=')) return zdtkLessEqual;
      return Match(u'>') ? zdtkNotEqual : zdtkLess;
    case fGreater:
      ++CurPtr;
      return Match(u'=') ? zdtkGreaterEqual : zdtkGreater;
    case fBracket:
      return ScanBracketedBinary();
    case fBar:
      if (Peek(1) != u'|') return -1;
      CurPtr += 2;
      return zdtkConcat;
  }
  return -1;
}

int32_t TzdSQLTokenizer::ScanName(bool aLookUp) {
  if (!aLookUp) {
    do ++CurPtr;
    while (CurPtr < EndPtr && IsNameTail(*CurPtr));
    return zdtkIdentifier;
  }
  size_t hash = 0;
  do hash = TKeywordHash::Step(hash, *CurPtr++);
  while (CurPtr < EndPtr && IsNameTail(*CurPtr));
  const int32_t code = KeywordHash().Find(StartPtr, static_cast<size_t>(CurPtr - StartPtr), hash);
  return code != 0 ? code : zdtkIdentifier;
}

// "<name>" in double quotes is a temporary name; otherwise the quoted units
// between double quotes are a quoted name.
int32_t TzdSQLTokenizer::ScanQuotedName() {
  const char16_t* p = CurPtr + 1;
  if (At(p) == u'<') {
    const char16_t* q = p + 1;
    while (IsQuotedUnit(At(q))) ++q;
    if (At(q) == u'>' && At(q + 1) == u'"') {
      CurPtr = q + 2;
      return zdtkQuotedTempName;
    }
  }
  while (IsQuotedUnit(At(p))) ++p;
  if (At(p) != u'"') return -1;
  CurPtr = p + 1;
  return zdtkQuotedName;
}

int32_t TzdSQLTokenizer::ScanString() {
  const char16_t* p = CurPtr + 1;
  for (;;) {
    const char16_t c = At(p);
    if (c == 0) return -1;
    ++p;
    if (c == u'\'') {
      if (At(p) != u'\'') break;
      ++p;
    }
  }
  CurPtr = p;
  CountLines();
  return zdtkCharacterStringLiteral;
}

const char16_t* TzdSQLTokenizer::Digits(const char16_t* p) const {
  while (IsDigit(At(p))) ++p;
  return p;
}

const char16_t* TzdSQLTokenizer::Exponent(const char16_t* p) const {
  if (At(p) != u'E' && At(p) != u'e') return nullptr;
  ++p;
  if (At(p) == u'+' || At(p) == u'-') ++p;
  return IsDigit(At(p)) ? Digits(p) : nullptr;
}

// Digits, then "." with digits and an optional exponent, or an exponent: a
// float; digits alone: an integer. An incomplete exponent is not taken (in
// "12e" the e is a name of its own).
int32_t TzdSQLTokenizer::ScanNumber() {
  const char16_t* p = Digits(CurPtr);
  if (At(p) == u'.') {
    p = Digits(p + 1);
    const char16_t* e = Exponent(p);
    CurPtr = e != nullptr ? e : p;
    return zdtkFloatLiteral;
  }
  if (const char16_t* e = Exponent(p)) {
    CurPtr = e;
    return zdtkFloatLiteral;
  }
  CurPtr = p;
  return zdtkUnsignedIntegerLiteral;
}

// "." with at least one digit and an optional exponent.
bool TzdSQLTokenizer::ScanDotNumber() {
  if (!IsDigit(Peek(1))) return false;
  const char16_t* p = Digits(CurPtr + 1);
  const char16_t* e = Exponent(p);
  CurPtr = e != nullptr ? e : p;
  return true;
}

int32_t TzdSQLTokenizer::ScanBracketedBinary() {
  const char16_t* p = CurPtr + 1;
  while (IsHexDigit(At(p)) && IsHexDigit(At(p + 1))) p += 2;
  if (p == CurPtr + 1 || At(p) != u']') return -1;
  CurPtr = p + 1;
  return zdtkBracketedBinaryStringLiteral;
}

// "--" or "//" up to and including the next carriage return or line feed.
// Without one it is no comment: the caller takes its first unit as an
// operator.
bool TzdSQLTokenizer::ScanLineComment() {
  const char16_t* p = CurPtr + 2;
  for (char16_t c = At(p); c != 0; c = At(++p)) {
    if (c == u'\r' || c == u'\n') {
      CurPtr = p + 1;
      CountLines();
      return true;
    }
  }
  return false;
}

// "/*" up to and including the next "*/"; unclosed, it is no comment.
bool TzdSQLTokenizer::ScanBlockComment() {
  for (const char16_t* p = CurPtr + 2; At(p) != 0; ++p) {
    if (*p == u'*' && At(p + 1) == u'/') {
      CurPtr = p + 2;
      CountLines();
      return true;
    }
  }
  return false;
}
