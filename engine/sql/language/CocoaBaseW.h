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
// - The parser runtime (TBaseParser) is what a generated recogniser calls:
//   a failed construct leaves the token and code positions where it found
//   them; at most 350 frames stand at once (a deeper text fails, and the
//   parser says so: GetTooDeep, with the token it had reached, so that the
//   message does not send the user looking for a typo at a valid token);
//   the expected tokens are those noted at the furthest token a failing
//   test reached, at most 312 of them.
// - Backtracking alone reads a text again whenever an alternative fails
//   after a prefix, which makes nested parenthesised table expressions cost
//   2^depth. So a production the recogniser names is kept per token index
//   (its result, end, codes, noted tokens and frames) and replayed instead
//   of read again, only while the frames it needed are still free, so
//   results, codes and messages are those of reading it again. A work
//   budget proportional to the text ends any other runaway read in an
//   ordinary syntax error.
// - Trying every alternative at each token costs a descent through nested
//   productions for each one that cannot start there (a statement has 32).
//   So the recogniser checks the token against a construct's first tokens
//   before it enters it (Starts), and leaves what the failed read would
//   have left (the furthest index, the peak of frames); only the work count
//   differs. Where that read would run out of frames, and in the read that
//   collects the expected tokens, the construct is read all the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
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

// ---------------------------------------------------------------------------
// The runtime of a two-pass backtracking recursive-descent parser over a
// token list. The first pass (a recogniser generated from a grammar) tests
// token codes only and writes choice codes; the second pass reads the codes
// back (NextCode) and never backtracks.

// The recogniser's operations run once per token test: always inlined in
// optimised builds (a quarter of the recogniser's time), left to the
// compiler in the others, whose builds they would slow down threefold.
#if defined(__OPTIMIZE__)
#define ZD_PARSER_HOT [[gnu::always_inline]] inline
#else
#define ZD_PARSER_HOT inline
#endif

class TBaseParser {
 public:
  static constexpr int32_t kMaxFrames = 350;
  static constexpr int32_t kMaxExpectedTokens = 312;
  // Productions a grammar may keep per token index (Memoized).
  static constexpr int32_t kMaxMemoSlots = 8;

  explicit TBaseParser(const TTokenList* aTokens) : FTokens(aTokens) {}
  virtual ~TBaseParser() = default;
  TBaseParser(const TBaseParser&) = delete;
  TBaseParser& operator=(const TBaseParser&) = delete;

  // The first pass over the whole list; false on a syntax error.
  virtual bool Parse() = 0;
  // The printable name of a token code, as messages show it.
  virtual std::u16string TokenName(int32_t aCode) const = 0;

  const TTokenList* GetTokenList() const { return FTokens; }
  int32_t GetFailedTokenIndex() const { return FExpected.Index; }
  int32_t GetExpectedTokenCount() const { return static_cast<int32_t>(FExpected.Codes.size()); }
  // Raises "Invalid failed token index" outside 0 .. count - 1.
  int32_t GetExpectedToken(int32_t aIndex) const;
  const std::u16string& GetSource() const { return FSource; }
  void SetSource(std::u16string aSource) { FSource = std::move(aSource); }
  // The code list. After a successful Parse its first GetCodePtr() codes
  // are the parse's; what follows was left by abandoned attempts or not
  // written yet. A Parse that raised inside leaves it empty.
  const std::vector<int32_t>& GetCodes() const { return FCodes; }
  int32_t GetCodePtr() const { return CodePtr; }
  int32_t GetTokenPtr() const { return TokenPtr; }
  int32_t GetFrameCount() const { return STP; }
  // The most frames that stood at once during the last Parse.
  int32_t GetPeakFrames() const { return FPeak; }
  // The units of work (token tests) the last Parse did, and what it might:
  // a parse that needs more fails.
  int64_t GetWorkDone() const { return FWork; }
  int64_t GetWorkBudget() const { return FWorkBudget; }
  // Set when the last Parse stopped at a limit of the grammar (too many
  // items in a repetition): the text, and the index of the item's token.
  const std::u16string& GetLimitText() const { return FLimitText; }
  // The index of that item's token, or of the token reached when the frames
  // ran out.
  int32_t GetLimitTokenIndex() const { return FLimitTokenIndex; }
  // Set when the last Parse stopped because the text needs more than 350
  // frames (nested too deeply): a failure, but no syntax error.
  bool GetTooDeep() const { return FTooDeep; }

  // -- Frame and code operations (the recogniser's whole vocabulary) --
  // Writes aCode at CodePtr (over a stale code or appended), then CodePtr + 1.
  ZD_PARSER_HOT void RecordCode(int32_t aCode) {
    if (static_cast<size_t>(CodePtr) == FCodes.size()) GrowCodes();
    FCodes[static_cast<size_t>(CodePtr++)] = aCode;
  }
  // Pushes a frame and writes aCode; stops the parse (GetTooDeep) when 350
  // frames stand.
  ZD_PARSER_HOT void PushChoice(int32_t aCode) {
    PushFrame();
    RecordCode(aCode);
  }
  void PushChoice0() { PushChoice(0); }
  void PushChoice1() { PushChoice(1); }
  void PushChoice2() { PushChoice(2); }
  // Back to the top frame, which stays, and writes aCode there.
  ZD_PARSER_HOT void Retry(int32_t aCode) {
    Restore(Top());
    RecordCode(aCode);
  }
  // Removes the top frame, back to it, and writes aCode.
  ZD_PARSER_HOT void PopRecord(int32_t aCode) {
    Fail();
    RecordCode(aCode);
  }
  // Pushes a frame without a code (a sequence).
  ZD_PARSER_HOT void Frame() { PushFrame(); }
  // Removes the top frame; without aKeep, back to it first.
  ZD_PARSER_HOT void EndFrame(bool aKeep) {
    const TFrame& top = Top();
    if (!aKeep) Restore(top);
    --STP;
  }
  // Removes the top frame and goes back to it.
  ZD_PARSER_HOT void Fail() { EndFrame(false); }
  // Removes the top frame and keeps the progress (a construct that matched).
  ZD_PARSER_HOT void Drop() { EndFrame(true); }
  // Second pass: the code at CodePtr, then CodePtr + 1.
  int32_t NextCode();
  // When the token at TokenPtr has code aToken: TokenPtr + 1 and true; else
  // aToken is noted as expected there and the answer is false.
  ZD_PARSER_HOT bool Expect(int32_t aToken) {
    ++FWork;
    if (FTokenCodes[static_cast<size_t>(TokenPtr)] == aToken) {
      ++TokenPtr;
      return true;
    }
    NoteExpected(TokenPtr, aToken, FCollectNotes);
    return false;
  }
  // When the token's code lies in aLow .. aHigh: TokenPtr + 1 and true; else
  // false, noting nothing.
  ZD_PARSER_HOT bool ExpectRange(int32_t aLow, int32_t aHigh) {
    ++FWork;
    const int32_t code = FTokenCodes[static_cast<size_t>(TokenPtr)];
    if (code < aLow || code > aHigh) return false;
    ++TokenPtr;
    return true;
  }
  // Whether the construct whose first tokens are aFirst (one bit per token
  // code) is to be read at TokenPtr. A construct that cannot match the empty
  // text fails at any other token after tests of that token alone, having
  // stood at most aFrames frames: so the answer is false there, and what the
  // failed read would have left is left instead (the index noted, the peak
  // of frames raised). It is read all the same where that read would stop
  // the parse (the frames run out) and in the read that collects the
  // expected tokens, which then come from the tests themselves.
  template <size_t aWords>
  ZD_PARSER_HOT bool Starts(const uint64_t (&aFirst)[aWords], int32_t aFrames) {
    const uint32_t code = FTokenCodes[static_cast<size_t>(TokenPtr)];
    if (code < aWords * 64 && ((aFirst[code >> 6] >> (code & 63)) & 1) != 0) return true;
    if (FCollectNotes || !FFirstChecks || STP + aFrames > kMaxFrames) return true;
    ++FWork;
    NoteExpected(TokenPtr, 0, false);
    if (STP + aFrames > FPeak) FPeak = STP + aFrames;
    return false;
  }
  // A production kept per token index: the first read at an index runs
  // aRoutine and keeps what it did, later reads replay it. aSlot (below
  // kMaxMemoSlots) numbers the production among those kept.
  bool Memoized(int32_t aSlot, bool (*aRoutine)(TBaseParser&));
  // Off, every read runs again (tests compare the two ways).
  void SetMemoize(bool aOn) { FMemoize = aOn; }
  // Off, Starts always answers true: every construct is read (tests compare
  // the two ways).
  void SetFirstChecks(bool aOn) { FFirstChecks = aOn; }
  // Stops the parse: a repetition of the grammar took more items than it
  // may. aTokenIndex is where the item begins.
  [[noreturn]] void RaiseLimit(int32_t aTokenIndex, std::u16string_view aText);

  // -- Queries --
  int32_t CurToken() const { return TokenPtr - 1; }
  const TTokenRecord* CurTokenPtr() const { return FTokens->TokenPtr(TokenPtr - 1); }
  int32_t CurTokenAsInt() const { return FTokens->TokenAsInt(TokenPtr - 1); }
  int64_t CurTokenAsInt64() const { return FTokens->TokenAsInt64(TokenPtr - 1); }
  std::u16string SourceExtract(int32_t aFirstToken, int32_t aLastToken) const {
    return FTokens->TokenStr(aFirstToken, aLastToken);
  }
  // The expected tokens as one text: names in quotes when they are one
  // character, each once, sorted without regard to case by the root
  // collation (never the desktop's locale), joined by ", " and a last
  // " or ".
  std::u16string ExpectedTokensString() const;
  // The same, with the name and index of the token found there.
  std::u16string ExpectedTokensString(std::u16string& aFoundToken, int32_t& aFoundTokenIndex) const;
  // Writes the codes up to the code position, each followed by a blank, and
  // a line end (a diagnostic aid).
  void DumpCodes(std::ostream& aOut) const;

 protected:
  // Runs aStart over the whole list from a clean state; every exception is
  // caught (the frame overflow, the work budget, a limit) and the answer
  // is then false. The list must end with its end token.
  bool RunRecogniser(bool (*aStart)(TBaseParser&));

  int32_t TokenPtr = 0;  // the next token to read
  int32_t CodePtr = 0;   // where the next code is written or read
  int32_t STP = 0;       // frames standing

 private:
  struct TFrame {
    int32_t TokenPtr;
    int32_t CodePtr;
  };
  // The tokens noted at the furthest index an attempt reached (at most 312);
  // without aCollect only the index.
  struct TNotes {
    int32_t Index = -1;
    std::vector<int32_t> Codes;
    ZD_PARSER_HOT void Note(int32_t aIndex, int32_t aCode, bool aCollect) {
      if (aIndex > Index) {
        Index = aIndex;
        Codes.clear();
      } else if (aIndex < Index) {
        return;
      }
      if (aCollect && Codes.size() < static_cast<size_t>(kMaxExpectedTokens)) Codes.push_back(aCode);
    }
  };
  // What reading a production at a token index did; its codes and noted
  // tokens lie in FMemoCodes from CodeStart.
  struct TMemoEntry {
    bool Matched;
    int32_t EndToken;
    int32_t Frames;  // the most frames above its entry that the read needed
    int32_t CodeStart, CodeCount;
    int32_t NoteIndex, NoteCount;
  };

  ZD_PARSER_HOT void PushFrame() {
    if (STP >= kMaxFrames) RaiseStackOverflow();
    if (FWork > FWorkBudget) RaiseWorkBudget();
    FStack[static_cast<size_t>(STP)] = {TokenPtr, CodePtr};
    if (++STP > FPeak) FPeak = STP;
  }
  ZD_PARSER_HOT const TFrame& Top() const {
    if (STP <= 0) RaiseNoFrame();
    return FStack[static_cast<size_t>(STP) - 1];
  }
  ZD_PARSER_HOT void Restore(const TFrame& aFrame) {
    TokenPtr = aFrame.TokenPtr;
    CodePtr = aFrame.CodePtr;
  }
  // Notes aCode expected at aIndex (with aCollect false, only the index).
  ZD_PARSER_HOT void NoteExpected(int32_t aIndex, int32_t aCode, bool aCollect) {
    FExpected.Note(aIndex, aCode, aCollect);
    if (FCaptureDepth > 0) FCaptures[static_cast<size_t>(FCaptureDepth) - 1].Note(aIndex, aCode, aCollect);
  }
  // One read of the whole list (RunRecogniser reads twice when it fails).
  bool ReadOnce(bool (*aStart)(TBaseParser&));
  void GrowCodes();
  // Notes the token reached and stops the parse.
  [[noreturn]] void RaiseStackOverflow();
  [[noreturn]] static void RaiseWorkBudget();
  [[noreturn]] static void RaiseNoFrame();
  void Replay(const TMemoEntry& aEntry);

  const TTokenList* FTokens;
  std::vector<uint16_t> FTokenCodes;  // the list's codes and one that matches nothing
  TNotes FExpected;                   // the parse's expected tokens
  std::vector<int32_t> FCodes;
  std::u16string FSource;
  TFrame FStack[kMaxFrames] = {};
  int32_t FPeak = 0;
  int64_t FWork = 0;
  int64_t FWorkBudget = 0;
  std::u16string FLimitText;
  int32_t FLimitTokenIndex = -1;
  bool FTooDeep = false;
  // The expected tokens are collected only when a first read failed: a
  // second read, the same but for them, gives the message.
  bool FCollectNotes = false;
  // Memoised productions: entry numbers per slot and token index (-1: none
  // yet), the entries, and their codes and noted tokens.
  bool FMemoize = true;
  bool FFirstChecks = true;
  std::vector<int32_t> FMemoTable;
  std::vector<TMemoEntry> FMemoEntries;
  std::vector<int32_t> FMemoCodes;
  // The notes of each memoised read under way, innermost last (kept for
  // reuse beyond FCaptureDepth).
  std::vector<TNotes> FCaptures;
  int32_t FCaptureDepth = 0;
};

// ---------------------------------------------------------------------------
// The constructs of a generated recogniser. Each is the runtime's operations
// in the order the contract with the compile pass fixes, so that a grammar
// construct is one line: its routine instantiates one of these with the
// routines of its parts. A construct holds one frame while it runs (a list
// one at a time) and, when it fails, leaves no codes and no progress.

using TzdParseRoutine = bool (*)(TBaseParser&);

// A token: no frame, no code.
template <int32_t aToken>
bool zdParseToken(TBaseParser& p) {
  return p.Expect(aToken);
}

// A sequence: every part in turn.
template <TzdParseRoutine... aParts>
bool zdParseSeq(TBaseParser& p) {
  p.Frame();
  if ((aParts(p) && ...)) {
    p.EndFrame(true);
    return true;
  }
  p.EndFrame(false);
  return false;
}

// Alternatives, tried in order from the same start; the code is the index
// of the one taken, and the choice is final.
template <TzdParseRoutine... aAlternatives>
bool zdParseAlt(TBaseParser& p) {
  int32_t index = 0;
  auto attempt = [&](TzdParseRoutine aAlternative) {
    if (index > 0) p.Retry(index);
    if (aAlternative(p)) return true;
    ++index;
    return false;
  };
  p.PushChoice(0);
  if ((attempt(aAlternatives) || ...)) {
    p.Drop();
    return true;
  }
  p.Fail();
  return false;
}

// [ X ]: 1 and X's codes, or 0.
template <TzdParseRoutine aItem>
bool zdParseOpt(TBaseParser& p) {
  p.PushChoice(1);
  if (aItem(p)) {
    p.Drop();
    return true;
  }
  p.PopRecord(0);
  return true;
}

// { X } (aLeast 0) or { X }+ (aLeast 1): 1 and the item's codes per item,
// then 0. More than aMost items stop the parse with aLimitText.
template <TzdParseRoutine aItem, int32_t aLeast = 0, int32_t aMost = -1>
bool zdParseRep(TBaseParser& p, std::u16string_view aLimitText = {}) {
  for (int32_t items = 0;; ++items) {
    const int32_t start = p.GetTokenPtr();
    p.PushChoice(1);
    if (!aItem(p)) {
      if (items < aLeast) {
        p.Fail();
        return false;
      }
      p.PopRecord(0);
      return true;
    }
    p.Drop();
    if (items == aMost) p.RaiseLimit(start, aLimitText);
  }
}

// X { S X }: 1 X, then 2 S 1 X per further item, then 0 0; a separator
// that no item follows is left for what comes next. Optional (aOptional),
// a single 0 when the first item is missing.
template <TzdParseRoutine aItem, TzdParseRoutine aSeparator, bool aOptional = false>
bool zdParseList(TBaseParser& p) {
  p.PushChoice(1);
  if (!aItem(p)) {
    if (aOptional) {
      p.PopRecord(0);
      return true;
    }
    p.Fail();
    return false;
  }
  p.Drop();
  for (;;) {
    p.PushChoice(2);
    if (!aSeparator(p)) break;
    p.RecordCode(1);
    if (!aItem(p)) break;
    p.Drop();
  }
  p.PopRecord(0);
  p.RecordCode(0);
  return true;
}
