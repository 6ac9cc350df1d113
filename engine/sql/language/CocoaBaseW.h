// The runtime under the SQL tokenizer and parser: the token list, the
// keyword tree and the scanning base of a tokenizer.
//
// What this unit keeps true, and why:
// - A token record points into the caller's UTF-16 text; nothing is copied.
//   The text must stay valid and unchanged as long as the list is used.
// - Records never move once added: they live in chunks that are never
//   reallocated (the first holds 64 records, each next one twice as many),
//   so the record pointers that parse trees keep stay valid as long as the
//   list, a short statement takes little memory, and a record is found by
//   its index in constant time. The chunks are engine buffers, from the
//   engine's allocator.
// - Every record carries its own start line and column, set by the
//   tokenizer while it scanned; the end of a token is counted from its start
//   over its own units. Reading a list therefore never writes to it, and one
//   list may be read by any number of threads at once (positions rebuilt
//   from per-page headers through a cache written by readers could not).
// - Lines and columns are 1-based and counted in UTF-16 units; only a line
//   feed (10) starts a new line, a carriage return is one more column.
// - Integers are read from token text with an overflow check: a number that
//   does not fit is refused with a statement error, never wrapped.
// - The keyword tree is filled once and only read afterwards, so every
//   thread may look words up in it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Token records and the token list

// Plain data: a list's chunks are left unfilled until AddToken writes each
// record, so a record has no member initialisers.
struct TTokenRecord {
  const char16_t* BufferStart;  // first unit of the token in the text
  uint32_t Len2;                // length in UTF-16 units
  uint16_t TokenType2;          // token code
  int32_t StartLine;            // 1-based line of the first unit
  int32_t StartPos;             // 1-based column of the first unit
};

class TTokenList {
 public:
  TTokenList() = default;
  TTokenList(const TTokenList&) = delete;
  TTokenList& operator=(const TTokenList&) = delete;

  // Appends the token [aBufferStart, aBufferEnd) that starts at the given
  // line and column. Tokens are added in text order.
  void AddToken(const char16_t* aBufferStart, const char16_t* aBufferEnd, int32_t aStartLine, int32_t aStartPos,
                int32_t aTokenType);

  int32_t GetTokenCount() const { return FCount; }

  // Each raises EzdInternalSQLException "Invalid token index" for an index
  // outside 0 .. GetTokenCount() - 1.
  const TTokenRecord* TokenPtr(int32_t aIndex) const;
  int32_t GetTokenType(int32_t aIndex) const { return TokenPtr(aIndex)->TokenType2; }
  const char16_t* GetTokenBufferStart(int32_t aIndex) const { return TokenPtr(aIndex)->BufferStart; }
  const char16_t* GetTokenBufferEnd(int32_t aIndex) const;
  int32_t GetTokenStartLine(int32_t aIndex) const { return TokenPtr(aIndex)->StartLine; }
  int32_t GetTokenStartPos(int32_t aIndex) const { return TokenPtr(aIndex)->StartPos; }
  // The line and column of the first position after the token.
  int32_t GetTokenEndLine(int32_t aIndex) const;
  int32_t GetTokenEndPos(int32_t aIndex) const;

  // The token's text.
  std::u16string TokenStr(int32_t aIndex) const;
  // The text from the start of token aFirst to the end of token aLast, with
  // what lies between them; empty when aLast ends before aFirst starts.
  std::u16string TokenStr(int32_t aFirst, int32_t aLast) const;
  // The decimal value of an integer token; out of range raises a statement
  // error (EzdInternalSQLException).
  int32_t TokenAsInt(int32_t aIndex) const;
  int64_t TokenAsInt64(int32_t aIndex) const;

  // The index of the token that covers (aLine, aPos), or -1.
  int32_t TokenIndexFromLineAndPos(int32_t aLine, int32_t aPos) const;

 private:
  static constexpr int kFirstChunkShift = 6;  // the first chunk holds 64 records

  struct TChunkDeleter {
    void operator()(TTokenRecord* aChunk) const;
  };
  std::vector<std::unique_ptr<TTokenRecord[], TChunkDeleter>> FChunks;
  TTokenRecord* FNext = nullptr;   // where the next record goes
  TTokenRecord* FLimit = nullptr;  // the end of the last chunk
  int32_t FCount = 0;
};

// Functions on a token record; a nil record gives an empty text.
std::u16string TokenStr(const TTokenRecord* aToken);
// " at line %d, pos %d" with the token's start line and column.
std::u16string TokenPosStr(const TTokenRecord* aToken);
// The text without its enclosing quotes when the first and the last unit
// are both single quotes or both double quotes; doubled quotes inside stay.
std::u16string TokenUnquotedStr(const TTokenRecord* aToken);
// The decimal value of the token's digits (a nil or empty token gives 0).
// Anything but digits, or a value above the type's range, raises
// EzdInternalSQLException "Error in statement: ...".
int32_t TokenToInteger(const TTokenRecord* aToken);
int64_t TokenToInteger64(const TTokenRecord* aToken);
// True for the same record, or two records with the same units.
bool TokenTextEquals(const TTokenRecord* a, const TTokenRecord* b);
// The line and column of the first position after the token.
void TokenEndPosition(const TTokenRecord& aToken, int32_t& aEndLine, int32_t& aEndPos);

// ---------------------------------------------------------------------------
// Ternary search tree of keywords: each key is a chain of nodes through
// EqKid ended by a node whose SplitChar is 0 and which holds the value.

class TTernaryTree {
 public:
  // Stores aVal (not 0) under aKey; a second insert of a key overwrites its
  // value. Keys are compared unit for unit, without folding; a key ends at
  // its first 0 unit or at the end of the view.
  void InsertStr(std::u16string_view aKey, int32_t aVal);
  // The value stored under aKey, or 0.
  int32_t Search(std::u16string_view aKey) const { return Walk(aKey, false); }
  // The same with the key's a-z folded to A-Z (no other unit is folded).
  int32_t SearchUC(std::u16string_view aKey) const { return Walk(aKey, true); }

 private:
  struct TTernaryNode {
    int32_t LoKid = -1, EqKid = -1, HiKid = -1;  // node indexes, -1 = none
    int32_t Val = 0;
    char16_t SplitChar = 0;
  };
  int32_t Walk(std::u16string_view aKey, bool aFold) const;

  std::vector<TTernaryNode> FNodes;  // FNodes[0] is the root once a key is in
};

// ---------------------------------------------------------------------------
// The scanning state of a tokenizer.

class TBaseTokenizer {
 public:
  virtual ~TBaseTokenizer() = default;

  // Tokenizes aSize units of aBuffer into a new list stored in aTokens (also
  // when it fails: the list then holds the tokens before the invalid one).
  // True when the whole text, or the text up to its first 0 unit, was read;
  // the last token is then the empty end token.
  virtual bool Tokenize(const char16_t* aBuffer, int32_t aSize, bool aIncludeComments, bool aIncludeWhitespace,
                        std::unique_ptr<TTokenList>& aTokens) = 0;

 protected:
  // The unit at CurPtr, or 0 at the end of the text.
  char16_t Cur() const { return CurPtr < EndPtr ? *CurPtr : char16_t{0}; }
  // The unit n places after CurPtr, or 0 at or after the end.
  char16_t Peek(ptrdiff_t n) const { return n < EndPtr - CurPtr ? CurPtr[n] : char16_t{0}; }
  bool Match(char16_t c) {
    if (Cur() != c) return false;
    ++CurPtr;
    return true;
  }
  int32_t CurPos() const { return static_cast<int32_t>(CurPtr - LineStart) + 1; }
  // Steps over [StartPtr, CurPtr) once more to count its line feeds; only
  // tokens that may hold one (white space, comments, strings) need it.
  void CountLines();

  const char16_t* StartPtr = nullptr;   // first unit of the token being scanned
  const char16_t* CurPtr = nullptr;     // next unit to read
  const char16_t* EndPtr = nullptr;     // one past the last unit
  const char16_t* LineStart = nullptr;  // first unit of CurLine
  int32_t CurLine = 1;
  int32_t StartLine = 1;
  int32_t StartPos = 1;
};
