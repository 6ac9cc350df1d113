// The token list, the keyword tree and the scanning base (see the header for
// what they keep true).
#include "engine/sql/language/CocoaBaseW.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <ostream>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllRuntime.h"

namespace {

// Stores scanned tokens, looks up keywords and runs the first parsing pass over token codes.
// Records go into a TTokenList through AddToken; RunRecogniser then has ReadOnce copy their codes
// into a flat array and call the start routine. A read that fails without meeting a frame or
// grammar limit is repeated to collect the expected tokens, which ExpectedTokensString later turns
// into message text. Inside a read, Memoized and Replay share the code buffer, the frame peak and
// the notes with the recogniser's own operations. Exceptions raised while reading end in ReadOnce
// as a plain false, so the reason survives only in the fields set before the throw.
[[noreturn]] void RaiseInvalidTokenIndex() { throw EzdInternalSQLException(u"Invalid token index"); }

// Reads the token's units as a decimal number no larger than aMax.
int64_t TokenDigits(const TTokenRecord* aToken, int64_t aMax) {
  if (aToken == nullptr) return 0;
  int64_t value = 0;
  for (uint32_t i = 0; i < aToken->Len2; ++i) {
    const char16_t c = aToken->BufferStart[i];
    if (c < u'0' || c > u'9') {
      throw EzdInternalSQLException(u"Error in statement: Integer literal expected: %s%s",
                                    {TokenStr(aToken), TokenPosStr(aToken)});
    }
    const int digit = c - u'0';
    // Tested before the multiplication, so value itself can't overflow. With aMax 2147483647 and
    // value 214748364, digit 7 gives a bound of 214748364 and passes, while digit 8 gives
    // 214748363 and is refused.
    if (value > (aMax - digit) / 10) {
      throw EzdInternalSQLException(u"Error in statement: Integer literal out of range: %s%s",
                                    {TokenStr(aToken), TokenPosStr(aToken)});
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTokenList

void TTokenList::TChunkDeleter::operator()(TTokenRecord* aChunk) const { zdFreeMem(aChunk); }

// The end is exclusive and must not lie before the start, since the difference is stored as an
// unsigned length. The token code is cut to 16 bits.
void TTokenList::AddToken(const char16_t* aBufferStart, const char16_t* aBufferEnd, int32_t aStartLine,
                          int32_t aStartPos, int32_t aTokenType) {
  if (FNext == FLimit) {
    // Chunk sizes run 64, 128, 256 and so on. TokenPtr computes a record's place from this
    // progression alone, so the two must change together.
    const size_t size = size_t{1} << (kFirstChunkShift + FChunks.size());
    FChunks.emplace_back(static_cast<TTokenRecord*>(zdGetMem(sizeof(TTokenRecord) * size)));
    FNext = FChunks.back().get();
    FLimit = FNext + size;
  }
  TTokenRecord& record = *FNext++;
  record.BufferStart = aBufferStart;
  record.Len2 = static_cast<uint32_t>(aBufferEnd - aBufferStart);
  record.TokenType2 = static_cast<uint16_t>(aTokenType);
  record.StartLine = aStartLine;
  record.StartPos = aStartPos;
  ++FCount;
}

// Chunk k holds the indexes from 64 * (2^k - 1) on.
const TTokenRecord* TTokenList::TokenPtr(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FCount) RaiseInvalidTokenIndex();
  // Index 200: 200 >> 6 is 3, plus 1 is 4, whose bit width 3 gives chunk 2. That chunk starts at
  // (4 - 1) * 64 = 192, so the record is its element 8.
  const uint32_t units = (static_cast<uint32_t>(aIndex) >> kFirstChunkShift) + 1;
  const int chunk = std::bit_width(units) - 1;
  const uint32_t first = ((uint32_t{1} << chunk) - 1) << kFirstChunkShift;
  return &FChunks[static_cast<size_t>(chunk)][static_cast<uint32_t>(aIndex) - first];
}

const char16_t* TTokenList::GetTokenBufferEnd(int32_t aIndex) const {
  const TTokenRecord* token = TokenPtr(aIndex);
  return token->BufferStart + token->Len2;
}

// The end is counted anew on each call, at a cost that grows with the token's length; a caller
// that needs both line and column does better with one TokenEndPosition.
int32_t TTokenList::GetTokenEndLine(int32_t aIndex) const {
  int32_t line = 0, pos = 0;
  TokenEndPosition(*TokenPtr(aIndex), line, pos);
  return line;
}

int32_t TTokenList::GetTokenEndPos(int32_t aIndex) const {
  int32_t line = 0, pos = 0;
  TokenEndPosition(*TokenPtr(aIndex), line, pos);
  return pos;
}

std::u16string TTokenList::TokenStr(int32_t aIndex) const { return ::TokenStr(TokenPtr(aIndex)); }

std::u16string TTokenList::TokenStr(int32_t aFirst, int32_t aLast) const {
  const char16_t* start = GetTokenBufferStart(aFirst);
  const char16_t* end = GetTokenBufferEnd(aLast);
  return end > start ? std::u16string(start, end) : std::u16string();
}

int32_t TTokenList::TokenAsInt(int32_t aIndex) const { return TokenToInteger(TokenPtr(aIndex)); }

int64_t TTokenList::TokenAsInt64(int32_t aIndex) const { return TokenToInteger64(TokenPtr(aIndex)); }

// A binary search that relies on the tokens standing in text order. A token covers its start but
// not its end, so a position in a gap between tokens gives -1, and so does one at an empty token,
// whose start and end coincide.
int32_t TTokenList::TokenIndexFromLineAndPos(int32_t aLine, int32_t aPos) const {
  auto before = [](int32_t l1, int32_t p1, int32_t l2, int32_t p2) { return l1 < l2 || (l1 == l2 && p1 < p2); };
  int32_t lo = 0, hi = FCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const TTokenRecord* token = TokenPtr(mid);
    int32_t endLine = 0, endPos = 0;
    TokenEndPosition(*token, endLine, endPos);
    if (before(aLine, aPos, token->StartLine, token->StartPos)) {
      hi = mid - 1;
    } else if (!before(aLine, aPos, endLine, endPos)) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Functions on a token record

std::u16string TokenStr(const TTokenRecord* aToken) {
  return aToken != nullptr ? std::u16string(aToken->BufferStart, aToken->Len2) : std::u16string();
}

namespace {

// aValue in decimal, as %d writes it.
void AppendDecimal(std::u16string& aText, int32_t aValue) {
  // Ten digits and a sign are the longest an int32_t needs. The digits are written from the back,
  // because the remainders come lowest digit first.
  char16_t digits[12];
  size_t at = sizeof digits / sizeof digits[0];
  // Widened so that the smallest int32_t, which has no positive counterpart in 32 bits, can be
  // negated.
  int64_t rest = aValue;
  const bool negative = rest < 0;
  if (negative) rest = -rest;
  // Tested at the end so that zero still writes one digit.
  do {
    digits[--at] = static_cast<char16_t>(u'0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) digits[--at] = u'-';
  aText.append(digits + at, sizeof digits / sizeof digits[0] - at);
}

}  // namespace

// Written by hand: nodes copy their tokens' positions while the statement
// is simplified, and the general formatter was a tenth of that work.
std::u16string TokenPosStr(const TTokenRecord* aToken) {
  if (aToken == nullptr) return {};
  std::u16string text;
  text.reserve(32);
  text += u" at line ";
  AppendDecimal(text, aToken->StartLine);
  text += u", pos ";
  AppendDecimal(text, aToken->StartPos);
  return text;
}

std::u16string TokenUnquotedStr(const TTokenRecord* aToken) {
  if (aToken == nullptr) return {};
  const char16_t* s = aToken->BufferStart;
  const uint32_t n = aToken->Len2;
  // The length test keeps a lone quote from counting as both its own opening and closing quote,
  // which would make n - 2 wrap around.
  if (n >= 2 && s[0] == s[n - 1] && (s[0] == u'\'' || s[0] == u'"')) return std::u16string(s + 1, n - 2);
  return std::u16string(s, n);
}

int32_t TokenToInteger(const TTokenRecord* aToken) {
  // The cast loses nothing, because TokenDigits has already refused values above the int32_t
  // range.
  return static_cast<int32_t>(TokenDigits(aToken, std::numeric_limits<int32_t>::max()));
}

int64_t TokenToInteger64(const TTokenRecord* aToken) {
  return TokenDigits(aToken, std::numeric_limits<int64_t>::max());
}

bool TokenTextEquals(const TTokenRecord* a, const TTokenRecord* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->Len2 != b->Len2) return false;
  // Equal lengths are known here, so the same start means the same units and the comparison can be
  // skipped.
  return a->BufferStart == b->BufferStart ||
         std::u16string_view(a->BufferStart, a->Len2) == std::u16string_view(b->BufferStart, b->Len2);
}

void TokenEndPosition(const TTokenRecord& aToken, int32_t& aEndLine, int32_t& aEndPos) {
  aEndLine = aToken.StartLine;
  aEndPos = aToken.StartPos;
  for (uint32_t i = 0; i < aToken.Len2; ++i) {
    if (aToken.BufferStart[i] == u'\n') {
      ++aEndLine;
      aEndPos = 1;
    } else {
      ++aEndPos;
    }
  }
}

// ---------------------------------------------------------------------------
// TTernaryTree

void TTernaryTree::InsertStr(std::u16string_view aKey, int32_t aVal) {
  // Reads 0 past the end of the key, which supplies the terminating unit that the final node is
  // matched against.
  auto unitAt = [&](size_t k) { return k < aKey.size() ? aKey[k] : char16_t{0}; };
  auto newNode = [&](char16_t aSplit) {
    FNodes.push_back(TTernaryNode{});
    FNodes.back().SplitChar = aSplit;
    return static_cast<int32_t>(FNodes.size()) - 1;
  };
  size_t i = 0;
  // The first key's first unit becomes the root and stays so; the shape of the tree depends on the
  // order of insertion, the result of a lookup does not.
  int32_t node = FNodes.empty() ? newNode(unitAt(0)) : 0;
  for (;;) {
    const char16_t unit = unitAt(i);
    // Chooses which link to follow or fill. Inserting AS and then AT goes from A through EqKid to
    // S, then through S's HiKid to a new T, whose EqKid is the 0 node with the value.
    int32_t TTernaryNode::*kid = &TTernaryNode::EqKid;
    if (unit < FNodes[static_cast<size_t>(node)].SplitChar) {
      kid = &TTernaryNode::LoKid;
    } else if (unit > FNodes[static_cast<size_t>(node)].SplitChar) {
      kid = &TTernaryNode::HiKid;
    } else if (unit == 0) {
      FNodes[static_cast<size_t>(node)].Val = aVal;
      return;
    } else {
      // The key advances only on an equal unit. After a LoKid or HiKid step the same unit is
      // compared again, and a node newly made for it matches on the next round.
      ++i;
    }
    int32_t next = FNodes[static_cast<size_t>(node)].*kid;
    if (next < 0) {
      next = newNode(unitAt(i));  // may move the nodes: index again below
      FNodes[static_cast<size_t>(node)].*kid = next;
    }
    node = next;
  }
}

int32_t TTernaryTree::Walk(std::u16string_view aKey, bool aFold) const {
  size_t i = 0;
  int32_t node = FNodes.empty() ? -1 : 0;
  char16_t unit = aKey.empty() ? char16_t{0} : aKey[0];
  // Only the looked-up key is folded, not the tree, so a folding search can't find a keyword that
  // was stored with lower-case letters.
  if (aFold && unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
  while (node >= 0) {
    const TTernaryNode& n = FNodes[static_cast<size_t>(node)];
    if (unit < n.SplitChar) {
      node = n.LoKid;
    } else if (unit > n.SplitChar) {
      node = n.HiKid;
    } else if (unit == 0) {
      // The value counts only at a 0 node. With just AS stored, looking up A reaches S with unit
      // 0, takes the missing LoKid and ends with 0, the answer for an absent key.
      return n.Val;
    } else {
      node = n.EqKid;
      unit = ++i < aKey.size() ? aKey[i] : char16_t{0};
      if (aFold && unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TBaseTokenizer

void TBaseTokenizer::CountLines() {
  // Call it once per token, after CurPtr has passed the token and before StartPtr moves on; a
  // second call over the same range would count its line feeds twice.
  for (const char16_t* p = StartPtr; p < CurPtr; ++p) {
    if (*p == u'\n') {
      ++CurLine;
      // The unit after the line feed becomes column 1 for CurPos.
      LineStart = p + 1;
    }
  }
}

// ---------------------------------------------------------------------------
// TBaseParser

namespace {

// The work (token tests) a parse may do. Reading a text as this grammar
// allows costs under 100 tests per token (measured on the deepest nestings
// the frames allow); the budget is a hundred times that, and stops a read
// that grows faster than the text within a fraction of a second.
constexpr int64_t kWorkBase = 1'000'000;
constexpr int64_t kWorkPerToken = 10'000;

// The root collation without regard to case: the order of the names in a
// message never depends on the desktop's locale.
const UCollator* NameCollator() {
  // Opened on first use and then shared. If opening throws, the static stays uninitialised and the
  // next call tries again.
  static UCollator* collator = [] {
    UErrorCode error = U_ZERO_ERROR;
    UCollator* c = ucol_open("", &error);
    if (U_FAILURE(error)) throw EzdInternalSQLException(u"No root collation");
    // Secondary strength ignores case differences but still tells accented letters apart.
    ucol_setStrength(c, UCOL_SECONDARY);
    return c;
  }();
  return collator;
}

int CompareNames(const std::u16string& a, const std::u16string& b) {
  const UCollationResult r = ucol_strcoll(NameCollator(), reinterpret_cast<const UChar*>(a.data()),
                                          static_cast<int32_t>(a.size()), reinterpret_cast<const UChar*>(b.data()),
                                          static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

}  // namespace

// Starts at 256 codes when the buffer is empty and doubles from there, so that appending stays
// cheap on average.
void TBaseParser::GrowCodes() { FCodes.resize(std::max<size_t>(256, FCodes.size() * 2)); }

void TBaseParser::RaiseStackOverflow() {
  // Both fields are set before the throw because ReadOnce discards the exception; FTooDeep also
  // keeps RunRecogniser from reading a second time.
  FTooDeep = true;
  FLimitTokenIndex = TokenPtr;
  throw EzdInternalSQLException(u"Parse stack overflow");
}

// Sets no field, so RunRecogniser treats this like an ordinary mismatch and still makes the
// collecting read.
void TBaseParser::RaiseWorkBudget() { throw EzdInternalSQLException(u"Parse work budget exhausted"); }

void TBaseParser::RaiseNoFrame() { zdAssertionFailure(u"No parse frame", u"CocoaBaseW", __LINE__); }

void TBaseParser::RaiseLimit(int32_t aTokenIndex, std::u16string_view aText) {
  // RunRecogniser recognises a limit by this text being non-empty, and then skips the second read.
  FLimitText = aText;
  FLimitTokenIndex = aTokenIndex;
  throw EzdInternalSQLException(aText);
}

int32_t TBaseParser::GetExpectedToken(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetExpectedTokenCount()) throw EzdInternalSQLException(u"Invalid failed token index");
  return FExpected.Codes[static_cast<size_t>(aIndex)];
}

int32_t TBaseParser::NextCode() {
  // The bound is the size of the buffer, not the number of codes written. A finished first pass
  // leaves CodePtr behind its last code, so it has to be set back to 0 before the codes are read.
  zdAssert(CodePtr >= 0 && CodePtr < static_cast<int32_t>(FCodes.size()), u"CocoaBaseW");
  return FCodes[static_cast<size_t>(CodePtr++)];
}

// A successful read needs no expected tokens, and most reads succeed: the
// first read keeps only the furthest index, and a failed one is read again
// (the same way, so to the same end) collecting the tokens expected there.
bool TBaseParser::RunRecogniser(bool (*aStart)(TBaseParser&)) {
  FLimitText.clear();
  FLimitTokenIndex = -1;
  FTooDeep = false;
  FCollectNotes = false;
  bool matched = ReadOnce(aStart);
  // A limit or a frame overflow already has its own position and needs no list of expected tokens.
  if (!matched && FLimitText.empty() && !FTooDeep) {
    FCollectNotes = true;
    matched = ReadOnce(aStart);
  }
  return matched;
}

bool TBaseParser::ReadOnce(bool (*aStart)(TBaseParser&)) {
  TokenPtr = CodePtr = STP = 0;
  FPeak = 0;
  FWork = 0;
  FExpected = TNotes();
  FCodes.clear();
  FCaptureDepth = 0;
  bool matched = false;
  try {
    const int32_t count = FTokens->GetTokenCount();
    // The end token, code 0, must come last.
    zdAssert(count > 0 && FTokens->GetTokenType(count - 1) == 0, u"CocoaBaseW");
    FTokenCodes.resize(static_cast<size_t>(count) + 1);
    for (int32_t i = 0; i < count; ++i) FTokenCodes[static_cast<size_t>(i)] = FTokens->TokenPtr(i)->TokenType2;
    // One entry beyond the end token lets a test made after that token was consumed read a code
    // instead of running off the array.
    FTokenCodes[static_cast<size_t>(count)] = 0xFFFF;
    // A starting size of eight codes per token plus 64; RecordCode grows the buffer when a parse
    // writes more.
    FCodes.resize(static_cast<size_t>(count) * 8 + 64);
    // A list of 50 tokens may spend 1,500,000 units. PushFrame makes the check, so the work can
    // pass the budget slightly before the next frame stops it.
    FWorkBudget = kWorkBase + kWorkPerToken * count;
    matched = aStart(*this);
  } catch (...) {
    // The frame overflow, the work budget and a limit end here as a failed
    // parse (the overflow and a limit say where they stopped).
    FCodes.clear();
    CodePtr = 0;
    STP = 0;
  }
  // Memo entries must not outlive the read: those of the first read hold no expected tokens, and
  // replaying them in the collecting read would lose tokens from the message.
  FMemoTable = {};
  FMemoEntries = {};
  FMemoCodes = {};
  FCaptures = {};
  return matched;
}

bool TBaseParser::Memoized(int32_t aSlot, bool (*aRoutine)(TBaseParser&)) {
  if (!FMemoize) return aRoutine(*this);
  zdAssert(aSlot >= 0 && aSlot < kMaxMemoSlots, u"CocoaBaseW");
  // Allocated on the first memoised call, one row of token positions per slot. With 12 token
  // codes, slot 2 at token 5 is entry 29.
  if (FMemoTable.empty()) FMemoTable.assign(FTokenCodes.size() * kMaxMemoSlots, -1);
  const size_t at = static_cast<size_t>(aSlot) * FTokenCodes.size() + static_cast<size_t>(TokenPtr);
  const int32_t known = FMemoTable[at];
  // A kept result is used only if its frames still fit above the current ones. Otherwise the
  // production is really read, so that it runs out of frames where an unmemoised parse would.
  if (known >= 0 && STP + FMemoEntries[static_cast<size_t>(known)].Frames <= kMaxFrames) {
    const TMemoEntry entry = FMemoEntries[static_cast<size_t>(known)];
    Replay(entry);
    return entry.Matched;
  }
  // Read it, keeping the frames it needs and the tokens it notes.
  const int32_t entryFrames = STP, entryCode = CodePtr, outerPeak = FPeak;
  // Lowered to the current depth so that the routine's own peak can be measured; the earlier peak
  // is merged back afterwards.
  FPeak = STP;
  const size_t depth = static_cast<size_t>(FCaptureDepth++);
  // Capture lists are reused between calls at the same depth, hence the reset that follows.
  if (depth == FCaptures.size()) FCaptures.emplace_back();
  FCaptures[depth].Index = -1;
  FCaptures[depth].Codes.clear();
  // If this throws, no entry is stored, and ReadOnce resets the raised capture depth at its next
  // start.
  const bool matched = aRoutine(*this);
  --FCaptureDepth;
  const TNotes& notes = FCaptures[depth];  // inner reads may have moved the list
  TMemoEntry entry;
  entry.Matched = matched;
  entry.EndToken = TokenPtr;
  // Kept relative to the entry depth so that a replay at another depth can add its own. Entered at
  // 40 frames with a peak of 47, the read needs 7.
  entry.Frames = FPeak - entryFrames;
  entry.CodeStart = static_cast<int32_t>(FMemoCodes.size());
  // A failed read keeps no codes, as a failing construct goes back to where it started.
  entry.CodeCount = matched ? CodePtr - entryCode : 0;
  FMemoCodes.insert(FMemoCodes.end(), FCodes.begin() + entryCode, FCodes.begin() + entryCode + entry.CodeCount);
  entry.NoteIndex = notes.Index;
  entry.NoteCount = static_cast<int32_t>(notes.Codes.size());
  // The notes lie directly behind the codes, where Replay looks for them at an offset of
  // CodeCount.
  FMemoCodes.insert(FMemoCodes.end(), notes.Codes.begin(), notes.Codes.end());
  // NoteExpected writes to the innermost capture alone, so what the inner read noted has to be
  // handed to the enclosing one, or that entry would later replay with tokens missing.
  if (FCaptureDepth > 0) {
    TNotes& outer = FCaptures[static_cast<size_t>(FCaptureDepth) - 1];
    if (notes.Codes.empty()) outer.Note(notes.Index, 0, false);  // the index alone
    for (int32_t code : notes.Codes) outer.Note(notes.Index, code, true);
  }
  FPeak = std::max(outerPeak, FPeak);
  FMemoTable[at] = static_cast<int32_t>(FMemoEntries.size());
  FMemoEntries.push_back(entry);
  return matched;
}

// What reading the production again would do: the same notes, codes, end
// and frames, at the cost of copying them.
void TBaseParser::Replay(const TMemoEntry& aEntry) {
  // The pointer stays valid throughout, since the loops below append to FCodes and to the notes
  // but never to FMemoCodes.
  const int32_t* codes = FMemoCodes.data() + aEntry.CodeStart;
  if (aEntry.NoteCount == 0) NoteExpected(aEntry.NoteIndex, 0, false);  // the index alone
  for (int32_t i = 0; i < aEntry.NoteCount; ++i) NoteExpected(aEntry.NoteIndex, codes[aEntry.CodeCount + i], true);
  if (aEntry.Matched) {
    for (int32_t i = 0; i < aEntry.CodeCount; ++i) RecordCode(codes[i]);
    TokenPtr = aEntry.EndToken;
  }
  // Raises the peak as the real read would have, which also lets an enclosing memoised read
  // measure the frames correctly.
  FPeak = std::max(FPeak, STP + aEntry.Frames);
  // Copying is charged as work, so a parse that replays without end still meets its budget.
  FWork += 1 + aEntry.CodeCount + aEntry.NoteCount;
}

std::u16string TBaseParser::ExpectedTokensString() const {
  std::vector<std::u16string> names;
  for (int32_t code : FExpected.Codes) {
    std::u16string name = TokenName(code);
    // A single character is put in single quotes, except the single quote itself, which gets
    // double quotes.
    if (name.size() == 1) name = (name == u"'" ? u"\"" : u"'") + name + (name == u"'" ? u"\"" : u"'");
    bool known = false;
    // Names that the collation finds equal, such as two differing only in case, are listed once,
    // in the form met first.
    for (const std::u16string& n : names) known = known || CompareNames(n, name) == 0;
    if (!known) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(),
            [](const std::u16string& a, const std::u16string& b) { return CompareNames(a, b) < 0; });
  std::u16string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // Three names come out as A, B or C; two as A or B.
    if (i > 0) text += i + 1 == names.size() ? u" or " : u", ";
    text += names[i];
  }
  return text;
}

std::u16string TBaseParser::ExpectedTokensString(std::u16string& aFoundToken, int32_t& aFoundTokenIndex) const {
  aFoundTokenIndex = FExpected.Index;
  // The index is -1 when nothing was noted, and the found text is then empty. The token codes
  // outlast the read, so the name can still be looked up here.
  aFoundToken = FExpected.Index >= 0 ? TokenName(FTokenCodes[static_cast<size_t>(FExpected.Index)]) : std::u16string();
  return ExpectedTokensString();
}

void TBaseParser::DumpCodes(std::ostream& aOut) const {
  for (int32_t i = 0; i < CodePtr; ++i) aOut << FCodes[static_cast<size_t>(i)] << ' ';
  aOut << '\n';
}
