/*
 * Turns one field of a record into its part of an index key and orders two such parts. The
 * engine's constructor reads the key field's descriptor once, and ChooseCompare and ChooseBuild
 * then store pointers to static routines, so later calls need no switch on the type. Eight-bit
 * texts under a locale are compared by bytes first, then by per-byte primary ranks shared through
 * a cache, and go to the ICU collator when the ranks leave the order open. Engine classes are
 * found by name in a locked registry, filled at startup and deleted at shutdown.
 */
#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"
#include "engine/storage/keys/zdsdKeyFieldEngineBase_Collation.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllUtils_CodePageTables.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/dictionary/zdsdVariantConverter.h"

using E = TzdCompositeKeyFieldEngine;

namespace {

// --- the registry ----------------------------------------------------------------

TzdPadlock& RegistryLock() {
  // Being local to the function, the lock is built on first use, so the registry does not depend
  // on the order in which static objects of different translation units are initialised.
  static TzdPadlock lock;
  return lock;
}
// Created by the first Register and deleted at shutdown; null means that nothing is registered. It
// is read and changed under RegistryLock().
TzdStringList* gRegistry = nullptr;

// Tied to a scope, so the lock is given back on an early return and when a call on the list
// throws.
struct TRegistryGuard {
  TRegistryGuard() { RegistryLock().Lock(); }
  ~TRegistryGuard() { RegistryLock().Unlock(); }
};

// Finds the class info by the engine name in the descriptor; letter case does not matter, because
// Register sets the list up that way. The returned reference outlives the lock, so a class info
// must stay alive for as long as engines may be created from it.
const TzdKeyFieldEngineClassInfo& FindClass(const TzdKeyFieldDescriptor* aKeyField) {
  if (aKeyField == nullptr) throw EzdCompositeKeyFieldEngineException(9986);
  const std::u16string& name = aKeyField->GetKeyFieldEngine();
  {
    TRegistryGuard guard;
    int index = 0;
    if (gRegistry != nullptr && gRegistry->Find(name, index)) {
      return *static_cast<const TzdKeyFieldEngineClassInfo*>(gRegistry->GetObject(index));
    }
  }
  // Reached after the guard's scope has ended, so the exception and its message are built without
  // holding the registry lock.
  throw EzdCompositeKeyFieldEngineException(15503, u"CompositeKeyFieldEngine \"%s\" is not registered", {name});
}

// --- small helpers ---------------------------------------------------------------

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

template <class T>
T Load(const void* p) {
  // Key parts and record fields can start at odd addresses. Copying the bytes out avoids a
  // misaligned read and the aliasing rules that a cast pointer would break.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
char16_t LoadUnit(const void* p, int32_t i) { return Load<char16_t>(Bytes(p) + 2 * i); }
void StoreUnit(void* p, int32_t i, char16_t c) { std::memcpy(Bytes(p) + 2 * i, &c, 2); }

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Floating-point values in a total order: NaN first, -0 equal to +0.
template <class F>
int CompareFloat(F x, F y) {
  // A NaN is neither below nor above a number, so Sign alone would call it equal to all of them
  // and the order would not be transitive. Here NaN against 1.0 gives -1, and NaN against NaN
  // gives 0.
  const bool nx = x != x, ny = y != y;
  if (nx || ny) return nx == ny ? 0 : (nx ? -1 : 1);
  return Sign(x, y);
}

uint8_t UpperAscii(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }
// Clearing bit 0x20 turns 97 into 65. The range test keeps other units as they are: 0xE9 also has
// that bit set but lies outside 97 to 122.
char16_t UpperAscii16(char16_t c) { return c >= 97 && c <= 122 ? static_cast<char16_t>(c & ~0x20) : c; }

// The partial length resolved against the two lengths.
int32_t ResolvePartial(int32_t aPartialLen, int32_t aLen1, int32_t aLen2) {
  // The two sentinels stand for the length of one side and are tested before the clamp, which
  // would turn a negative one into 0. For lengths 5 and 3, the sentinel of the second side gives
  // 3, so "apple" is compared by "app".
  if (aPartialLen == kzdPartialLenOfSecond) return aLen2;
  if (aPartialLen == kzdPartialLenOfFirst) return aLen1;
  return aPartialLen < 0 ? 0 : aPartialLen;
}

// Code-unit lengths of the key parts of the three string types, bounded by
// the part.
int32_t ShortLen(const void* aPart, int32_t aKeyLength) {
  // The first byte holds the length, and the part bounds it: a length byte of 200 in an 11-byte
  // part is read as 10, so readers do not run past the part.
  return Min(Bytes(aPart)[0], std::max(aKeyLength - 1, 0));
}
int32_t NullLen(const void* aPart, int32_t aKeyLength) {
  // The last byte is left out of the search, as it is the terminator's place. An 11-byte part with
  // no zero among its first 10 bytes reads as 10 characters.
  const int32_t limit = std::max(aKeyLength - 1, 0);
  const void* end = std::memchr(aPart, 0, static_cast<size_t>(limit));
  return end != nullptr ? static_cast<int32_t>(Bytes(end) - Bytes(aPart)) : limit;
}
// One unit is set aside for the terminator: 22 bytes give 11 - 1 = 10 units. An odd byte at the
// end is ignored, and parts below 4 bytes hold no text.
int32_t WideLimit(int32_t aKeyLength) { return std::max(aKeyLength / 2 - 1, 0); }
int32_t WideLen(const void* aPart, int32_t aLimit) {
  int32_t n = 0;
  while (n < aLimit && LoadUnit(aPart, n) != 0) ++n;
  return n;
}

uint32_t ResolveCodePage(uint32_t aCodePage) { return aCodePage == 0 ? zdDefaultCodePage() : aCodePage; }

const char16_t* SingleByteTable(uint32_t aCodePage) {
  // Code page 0 is resolved to the default page before the search. A null result means that the
  // page is not among the single-byte tables; IsMultiByte then asks whether it can be converted at
  // all.
  const uint32_t cp = ResolveCodePage(aCodePage);
  for (size_t i = 0; i < kzdSingleByteCodePageCount; ++i) {
    if (kzdSingleByteCodePages[i].CodePage == cp) return kzdSingleByteCodePages[i].ToUnicode;
  }
  return nullptr;
}

// Whether a code page has characters of more than one byte; a page the
// engine cannot convert raises the system error.
bool IsMultiByte(uint32_t aCodePage) {
  if (SingleByteTable(aCodePage) != nullptr) return false;
  if (zdIsCodePageAvailable(ResolveCodePage(aCodePage))) return true;
  zdRaiseOSError(EINVAL, u"GetCPInfo", 0);
}

// Decodes aCount bytes in aCodePage (aTable: its table when single-byte)
// into aOut (room for aCount units); answers the units written.
int32_t Decode(uint32_t aCodePage, const char16_t* aTable, const uint8_t* aBytes, int32_t aCount, char16_t* aOut,
               const char16_t* aAction) {
  // Empty text has to be answered here, because a conversion result of 0 is taken as a failure
  // below. The output room passed on is aCount units, so callers size their buffers by the number
  // of bytes.
  if (aCount <= 0) return 0;
  if (aTable != nullptr) {
    for (int32_t i = 0; i < aCount; ++i) aOut[i] = aTable[aBytes[i]];
    return aCount;
  }
  const int n = zdMultiByteToWideChar(aCodePage, reinterpret_cast<const char*>(aBytes), aCount, aOut, aCount);
  if (n == 0) zdRaiseOSError(errno, aAction, 0);
  return n;
}

// Encodes the first aCount units into at most aRoom bytes of aCodePage,
// whole characters only: answers the bytes written.
int32_t EncodeFitting(uint32_t aCodePage, const char16_t* aUnits, int32_t aCount, uint8_t* aOut, int32_t aRoom,
                      const char16_t* aAction) {
  if (aCount <= 0 || aRoom <= 0) return 0;
  // Asks for the encoded size without writing anything. No call passes a length of 0, so a result
  // of 0 is an error.
  auto measure = [&](const char16_t* aFrom, int32_t aLength) {
    const int n = zdWideCharToMultiByte(aCodePage, aFrom, aLength, nullptr, 0);
    if (n == 0) zdRaiseOSError(errno, aAction, 0);
    return static_cast<int32_t>(n);
  };
  int32_t units = aCount;
  // The walk is needed when the whole text is too long. With 4 bytes of room in UTF-8, "aéé"
  // measures 5: a takes 1, the first é makes 3, the second would make 5, so two units are kept and
  // 3 bytes written.
  if (measure(aUnits, aCount) > aRoom) {
    // Character by character (a surrogate pair is one character) while the
    // bytes fit.
    int32_t bytes = 0;
    units = 0;
    while (units < aCount) {
      const int32_t length = U16_IS_LEAD(aUnits[units]) && units + 1 < aCount && U16_IS_TRAIL(aUnits[units + 1]) ? 2 : 1;
      const int32_t need = measure(aUnits + units, length);
      if (bytes + need > aRoom) break;
      bytes += need;
      units += length;
    }
    // Not even the first character fits. Going on would convert zero units, get 0 back and raise
    // an error for what is merely a part with too little room.
    if (units == 0) return 0;
  }
  const int n = zdWideCharToMultiByte(aCodePage, aUnits, units, reinterpret_cast<char*>(aOut), aRoom);
  if (n == 0) zdRaiseOSError(errno, aAction, 0);
  return n;
}

// Characters (a surrogate pair is one) in the first aUnits units of a key
// part, and the units its first aChars characters take (at most aUnits):
// partial lengths count characters, never halves of one.
int32_t CharsOf(const void* aPart, int32_t aUnits) {
  int32_t chars = 0;
  // The inner ++i steps over the low half of a pair, so both halves raise the count by one. A
  // letter, a pair and a letter are 4 units but 3 characters; a lone half counts as a character of
  // its own.
  for (int32_t i = 0; i < aUnits; ++i, ++chars) {
    if (U16_IS_LEAD(LoadUnit(aPart, i)) && i + 1 < aUnits && U16_IS_TRAIL(LoadUnit(aPart, i + 1))) ++i;
  }
  return chars;
}
int32_t UnitsOfChars(const void* aPart, int32_t aUnits, int32_t aChars) {
  // The inverse of CharsOf: for a letter, a pair and a letter, 2 characters take 3 units. Asking
  // for more characters than the text has gives aUnits.
  int32_t i = 0;
  for (int32_t c = 0; c < aChars && i < aUnits; ++c, ++i) {
    if (U16_IS_LEAD(LoadUnit(aPart, i)) && i + 1 < aUnits && U16_IS_TRAIL(LoadUnit(aPart, i + 1))) ++i;
  }
  return i;
}

// The first aChars units, never ending on the high half of a surrogate pair.
int32_t CutUnits(const char16_t* aUnits, int32_t aCount, int32_t aChars) {
  int32_t n = Min(aCount, aChars);
  // The test n < aCount restricts the step back to texts that are really cut. A lone high half at
  // the end of an uncut text was stored like that and is kept.
  if (n > 0 && n < aCount && U16_IS_LEAD(aUnits[n - 1])) --n;
  return n;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The first index below aCount where two byte strings differ (aCount when
// they do not), eight bytes at a time.
int32_t Mismatch(const uint8_t* a, const uint8_t* b, int32_t aCount) {
  int32_t i = 0;
  for (; i + 8 <= aCount; i += 8) {
    // On a little-endian machine the first byte in memory is the lowest of the word. If the bytes
    // first differ at position 3, the lowest set bit lies between 24 and 31, and dividing by 8
    // gives 3. Elsewhere the loop ends and the byte loop below searches this word.
    const uint64_t x = Load<uint64_t>(a + i) ^ Load<uint64_t>(b + i);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x) / 8;
      break;
    }
  }
  while (i < aCount && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte ranks of a collation over a single-byte code page.
//
// Two texts that are equal up to a character x on one side and y on the
// other have the same weights up to there, so the primary level, which
// outranks every other, is decided by x and y when each weighs exactly one
// primary, the two primaries differ and neither character's weights depend
// on its neighbours. Characters of equal primary (e and é) pass on to the
// next pair; a text that ends where the other goes on with a ranked
// character sorts first. Neighbours count through contractions and prefix
// mappings (the Czech "ch", the Catalan "l·"): a character that can end or
// continue one, or that begins with a combining mark, has no rank; one that
// can begin one ranks only when the character after it cannot continue it.
// Numeric ordering of digits switches the ranks off. Whatever the ranks do
// not decide goes to the full collation.

struct TzdByteRanks {
  static constexpr uint8_t kStartsContraction = 1;  // may join the character after it
  static constexpr uint8_t kJoinsPrevious = 2;      // may join the character before it
  std::array<uint16_t, 256> Rank{};                 // 0: the byte decides nothing alone
  std::array<uint8_t, 256> Flags{};

  // Whether the character at aText[i] (of aCount) weighs its rank whatever
  // follows it.
  bool Decides(const uint8_t* aText, int32_t aCount, int32_t i) const {
    if (Rank[aText[i]] == 0) return false;
    // Where "ch" is a contraction, the c of "ch" does not decide but the c of "ca" does, provided
    // that c has a rank. A character at the end of the text decides as well, since nothing follows
    // that could join it.
    return (Flags[aText[i]] & kStartsContraction) == 0 || i + 1 >= aCount ||
           (Flags[aText[i + 1]] & kJoinsPrevious) == 0;
  }
};

namespace {

// The primary weights a character has (continuations counted once).
int32_t PrimaryCount(const UCollator* aCollator, char16_t aChar) {
  // Counts the collation elements with a nonzero primary weight. A character such as ß, which
  // sorts like "ss", gives 2 and cannot be expressed by one rank. A failure gives -1, which the
  // caller treats like any other count that is not 1.
  UErrorCode error = U_ZERO_ERROR;
  UCollationElements* elements = ucol_openElements(aCollator, reinterpret_cast<const UChar*>(&aChar), 1, &error);
  if (U_FAILURE(error)) return -1;
  int32_t count = 0;
  for (;;) {
    const int32_t element = ucol_next(elements, &error);
    if (element == UCOL_NULLORDER || U_FAILURE(error)) break;
    if ((element & 0xC0) == 0xC0) continue;  // the low half of a 32-bit weight
    if (ucol_primaryOrder(element) != 0) ++count;
  }
  ucol_closeElements(elements);
  return U_FAILURE(error) ? -1 : count;
}

// A character and the code points of its canonical decomposition.
std::vector<UChar32> WithDecomposition(char16_t aChar, UErrorCode& aError) {
  // The character itself comes first and its decomposition after it: é gives é, e, U+0301.
  // MakeByteRanks relies on this when it takes element 1 as the first decomposed code point.
  // Without a decomposition the length is negative and the loop does not run.
  std::vector<UChar32> points{aChar};
  const UNormalizer2* nfd = unorm2_getNFDInstance(&aError);
  UChar decomposed[32];
  const int32_t length = U_SUCCESS(aError) ? unorm2_getRawDecomposition(nfd, aChar, decomposed, 32, &aError) : -1;
  for (int32_t at = 0; U_SUCCESS(aError) && at < length;) {
    UChar32 c = 0;
    U16_NEXT(decomposed, at, length, c);
    points.push_back(c);
  }
  return points;
}

// The code points that begin the contractions and prefix mappings a text of
// the page can hold (aStarts), and those that continue them (aContinues).
void ReadContractions(const UCollator* aCollator, const USet* aPage, USet* aStarts, USet* aContinues,
                      UErrorCode& aError) {
  zdForEachContraction(aCollator, true, aError, [&](UChar32 aFirst, UChar32 aLast, std::u16string_view aText) {
    const auto length = static_cast<int32_t>(aText.size());
    if (length == 0) {  // not expected of contractions: trust none of them
      uset_addRange(aStarts, aFirst, aLast);
      uset_addRange(aContinues, aFirst, aLast);
      return;
    }
    UChar32 c = 0;
    int32_t at = 0;
    U16_NEXT(aText.data(), at, length, c);
    if (!uset_contains(aPage, c)) return;  // never met in the page's text
    uset_add(aStarts, c);
    // Each later code point of the contraction is recorded, whether or not the page contains it. A
    // needless entry costs at most a full collation, while a missing one would let a rank decide
    // wrongly.
    while (at < length) {
      U16_NEXT(aText.data(), at, length, c);
      uset_add(aContinues, c);
    }
  });
}

// The ranks of aTable's bytes under aCollator; nil when ICU cannot tell.
TzdByteRanks* MakeByteRanks(const UCollator* aCollator, const char16_t* aTable) {
  UErrorCode error = U_ZERO_ERROR;
  // With numeric ordering "a10" sorts after "a9", but the first differing bytes are 1 and 9, whose
  // ranks would say the opposite. Hence no ranks are made then, nor when the attribute cannot be
  // read.
  if (ucol_getAttribute(aCollator, UCOL_NUMERIC_COLLATION, &error) != UCOL_OFF || U_FAILURE(error)) return nullptr;
  std::vector<std::vector<UChar32>> points(256);
  // Collects the characters of the page together with their decomposed code points, so that
  // ReadContractions also keeps contractions that begin with a decomposed letter.
  USet* page = uset_openEmpty();
  for (int b = 0; U_SUCCESS(error) && b < 256; ++b) {
    points[b] = WithDecomposition(aTable[b], error);
    for (UChar32 c : points[b]) uset_add(page, c);
  }
  USet* starts = uset_openEmpty();
  USet* continues = uset_openEmpty();
  if (U_SUCCESS(error)) ReadContractions(aCollator, page, starts, continues, error);
  // The same collator comparing letters only: variable characters (when
  // shifted) and ignorables weigh nothing there.
  UCollator* primary = U_SUCCESS(error) ? ucol_clone(aCollator, &error) : nullptr;
  if (primary != nullptr) {
    // Primary strength makes e and é compare equal, which is what lets them share a rank. The case
    // level is switched off as well, because it would separate upper and lower case even at this
    // strength.
    ucol_setAttribute(primary, UCOL_STRENGTH, UCOL_PRIMARY, &error);
    ucol_setAttribute(primary, UCOL_CASE_LEVEL, UCOL_OFF, &error);
  }
  auto* ranks = new TzdByteRanks;
  std::vector<uint8_t> ranked;
  for (int b = 0; U_SUCCESS(error) && b < 256; ++b) {
    const char16_t c = aTable[b];
    bool starts1 = false;
    bool continues1 = false;
    for (UChar32 p : points[b]) {
      starts1 = starts1 || uset_contains(starts, p);
      continues1 = continues1 || uset_contains(continues, p);
    }
    const bool leadMark = u_getIntPropertyValue(c, UCHAR_LEAD_CANONICAL_COMBINING_CLASS) != 0;
    // The flags are set before the tests that may leave the byte unranked: Decides also reads the
    // flags of the following byte, which may itself have no rank.
    if (starts1) ranks->Flags[b] |= TzdByteRanks::kStartsContraction;
    // Its decomposition's first code point meets the character before.
    const UChar32 head = points[b].size() > 1 ? points[b][1] : c;
    if (leadMark || uset_contains(continues, c) || uset_contains(continues, head)) {
      ranks->Flags[b] |= TzdByteRanks::kJoinsPrevious;
    }
    // Any of these conditions leaves rank 0, which sends the pair to the full collation: half of a
    // surrogate pair, a leading combining mark, a character that may continue a contraction, or
    // one without exactly one primary weight.
    if (U16_IS_SURROGATE(c) || leadMark || continues1 || PrimaryCount(aCollator, c) != 1) continue;
    const auto u = static_cast<UChar>(c);
    const UChar none = 0;
    // A character that equals the empty text at primary strength weighs nothing there, for example
    // punctuation that the collator shifts out of the primary level. It can decide nothing and
    // stays unranked.
    if (ucol_strcoll(primary, &u, 1, &none, 0) == UCOL_EQUAL) continue;
    ranked.push_back(static_cast<uint8_t>(b));
  }
  auto less = [&](uint8_t x, uint8_t y) {
    const auto u = static_cast<UChar>(aTable[x]), v = static_cast<UChar>(aTable[y]);
    return ucol_strcoll(primary, &u, 1, &v, 1) == UCOL_LESS;
  };
  if (U_SUCCESS(error)) {
    std::sort(ranked.begin(), ranked.end(), less);
    uint16_t rank = 0;
    for (size_t k = 0; k < ranked.size(); ++k) {
      // Ranks begin at 1, as 0 is kept for undecided bytes, and grow when the primary weight does.
      // If e, é and f were the whole list, they would get 1, 1 and 2.
      if (k == 0 || less(ranked[k - 1], ranked[k])) ++rank;
      ranks->Rank[ranked[k]] = rank;
    }
  }
  if (primary != nullptr) ucol_close(primary);
  uset_close(continues);
  uset_close(starts);
  uset_close(page);
  // Half-made ranks are dropped after the ICU objects have been closed. The null result is usable:
  // the engine then compares by collation alone.
  if (U_FAILURE(error)) {
    delete ranks;
    return nullptr;
  }
  return ranks;
}

// The ranks are made once per locale, compare flags and code page: reading
// a collation's contractions takes milliseconds.
// The cache's lock is a leaf: the collator is read under it, and the
// collation library's own locks are below the engine.
struct TByteRankCache {
  TzdRankedMutex Lock{kzdLockRankLeaf};
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::shared_ptr<const TzdByteRanks>> Entries;
};
TByteRankCache& ByteRankCache() {
  static TByteRankCache cache;
  return cache;
}

std::shared_ptr<const TzdByteRanks> ByteRanksFor(uint32_t aLocale, uint32_t aFlags, uint32_t aCodePage,
                                                 const UCollator* aCollator, const char16_t* aTable) {
  TByteRankCache& cache = ByteRankCache();
  std::lock_guard guard(cache.Lock);
  // The lock is held while the ranks are made, so two engines do not build the same table side by
  // side. If making them fails, the entry stays null and the next engine with this key tries
  // again.
  auto& entry = cache.Entries[{aLocale, aFlags, aCodePage}];
  if (entry == nullptr) entry.reset(MakeByteRanks(aCollator, aTable));
  return entry;
}

// The order two texts take from index i on, where they first differ (not
// both ended): -1 or 1, 0 when the full collation must decide (see above).
// kTerminated: a zero byte also ends a text.
template <bool kTerminated>
int RankOrder(const TzdByteRanks& r, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb, int32_t i) {
  // The texts must be alike before i. For "resume" and "résumés" starting at index 1, e and é
  // share a rank, s, u and m follow, e and é pass again, then the first text ends at a ranked s:
  // the answer is -1. For "cote" and "coté" both end, and the collator decides.
  for (;; ++i) {
    const bool endA = i >= na || (kTerminated && a[i] == 0);
    const bool endB = i >= nb || (kTerminated && b[i] == 0);
    if (endA || endB) {
      if (endA && endB) return 0;
      if (endA) return r.Decides(b, nb, i) ? -1 : 0;
      return r.Decides(a, na, i) ? 1 : 0;
    }
    if (!r.Decides(a, na, i) || !r.Decides(b, nb, i)) return 0;
    const uint16_t x = r.Rank[a[i]], y = r.Rank[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
}

// The first index below aLimit where two zero-terminated texts differ or
// both end (aLimit when neither happens), eight bytes at a time.
int32_t MismatchTerminated(const uint8_t* a, const uint8_t* b, int32_t aLimit) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  int32_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole words are read while they fit below aLimit, so the loop may look at bytes behind a
    // terminator but not beyond the limit. The byte loop afterwards handles the last 0 to 7 bytes.
    for (; i + 8 <= aLimit; i += 8) {
      const uint64_t x = Load<uint64_t>(a + i);
      const uint64_t d = x ^ Load<uint64_t>(b + i);
      // The high bit of each byte that differs, and of each zero byte of a
      // (exact, no carries across bytes).
      const uint64_t differs = (((d & kLow7) + kLow7) | d) & kHigh;
      // Adding 0x7F to the low seven bits sets the high bit unless they are all zero. A byte 0x00
      // gives 0x7F, whose inverted high bit is 1; 0x01 gives 0x80, which inverts to 0. Testing one
      // text is enough: a zero on the other side alone is already a difference.
      const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
      if (const uint64_t m = differs | zero; m != 0) return i + std::countr_zero(m) / 8;
    }
  }
  while (i < aLimit && a[i] == b[i] && a[i] != 0) ++i;
  return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// The routines. A struct of static members, so that they reach the engine's
// settings.

struct TzdKeyPartRoutines {
  // Texts up to this many characters are collated from the stack.
  static constexpr int32_t kShortText = 256;

  static int Collate(const E& e, const char16_t* a, int32_t na, const char16_t* b, int32_t nb) {
    // Without a collator the texts are compared unit by unit and then by length. On both paths the
    // result is brought to -1, 0 or 1, which the descending wrappers can simply negate.
    if (e.ckfeCollator == nullptr) return Sign(std::u16string_view(a, na).compare(std::u16string_view(b, nb)), 0);
    const UCollationResult r = ucol_strcoll(e.ckfeCollator, reinterpret_cast<const UChar*>(a), na,
                                            reinterpret_cast<const UChar*>(b), nb);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }

  // Collates aCount1 and aCount2 bytes of two texts in the compare code
  // page. The same bytes collate equal without the collator; short texts of
  // a single-byte page are decoded through its table into the stack.
  static int CollateAnsi(const E& e, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb,
                         const char16_t* aAction) {
    const int32_t i = Mismatch(a, b, Min(na, nb));
    if (i == na && i == nb) return 0;
    // If one text is the beginning of the other, i is the shorter length, and RankOrder judges the
    // first character that follows. The ranks are null for multi-byte pages, where one byte need
    // not be one character.
    if (e.ckfeByteRanks != nullptr) {
      if (const int r = RankOrder<false>(*e.ckfeByteRanks, a, na, b, nb, i); r != 0) return r;
    }
    return CollateDecoded(e, a, na, b, nb, aAction);
  }
  // Decodes both texts and collates them.
  static int CollateDecoded(const E& e, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb,
                            const char16_t* aAction) {
    // A single-byte page gives exactly one unit per byte, so arrays of 256 units hold these texts.
    // Longer texts and multi-byte pages use scratch buffers sized by the byte count.
    if (e.ckfeCompareTable != nullptr && na <= kShortText && nb <= kShortText) {
      char16_t wa[kShortText], wb[kShortText];
      const int32_t ua = Decode(e.ckfeCompareCodepage, e.ckfeCompareTable, a, na, wa, aAction);
      const int32_t ub = Decode(e.ckfeCompareCodepage, e.ckfeCompareTable, b, nb, wb, aAction);
      return Collate(e, wa, ua, wb, ub);
    }
    TzdKeyScratch<char16_t> wa(na), wb(nb);
    const int32_t ua = Decode(e.ckfeCompareCodepage, e.ckfeCompareTable, a, na, wa.Data(), aAction);
    const int32_t ub = Decode(e.ckfeCompareCodepage, e.ckfeCompareTable, b, nb, wb.Data(), aAction);
    return Collate(e, wa.Data(), ua, wb.Data(), ub);
  }

  // Collates two key parts of UTF-16 units (unaligned parts are copied).
  static int CollateWide(const E& e, const void* a, int32_t na, const void* b, int32_t nb) {
    TzdKeyScratch<char16_t> wa(na), wb(nb);
    std::memcpy(wa.Data(), a, static_cast<size_t>(na) * 2);
    std::memcpy(wb.Data(), b, static_cast<size_t>(nb) * 2);
    return Collate(e, wa.Data(), na, wb.Data(), nb);
  }

  // Picks the text that names the failing step if a conversion raises an error. The direction of
  // the sort does not change the comparison here; it is applied by Descending.
  static const char16_t* Action(const E& e, const char16_t* aAscending, const char16_t* aDescending) {
    return e.ckfeAscend ? aAscending : aDescending;
  }

  // --- fixed-size types ----------------------------------------------------------

  static int Boolean(const E&, const void* a, const void* b) {
    // Any nonzero byte counts as true, so stored values 1 and 255 compare equal.
    return Sign(Bytes(a)[0] != 0 ? 1 : 0, Bytes(b)[0] != 0 ? 1 : 0);
  }
  template <class T>
  static int Number(const E&, const void* a, const void* b) {
    return Sign(Load<T>(a), Load<T>(b));
  }
  template <class F>
  static int Float(const E&, const void* a, const void* b) {
    return CompareFloat(Load<F>(a), Load<F>(b));
  }
  static int Extended(const E&, const void* a, const void* b) {
    TzdExtended x, y;
    std::memcpy(x.Bytes, a, 10);
    std::memcpy(y.Bytes, b, 10);
    return CompareFloat(x.ToLongDouble(), y.ToLongDouble());
  }

  // The stored FmtBCD layout (precision, sign and scale, packed digits),
  // read without trusting it: the precision is bounded by the part, the
  // scale by the precision; a nibble above 9 counts with its value.
  struct TBcd {
    const uint8_t* Digits = nullptr;
    int32_t Precision = 0;
    int32_t Scale = 0;
    bool Negative = false;

    TBcd(const void* aPart, int32_t aLength) {
      const uint8_t* p = Bytes(aPart);
      Precision = Min(Min(p[0], std::max(aLength - 2, 0) * 2), kzdBcdMaxDigits);
      Scale = Min(p[1] & 0x3F, Precision);
      Digits = p + 2;
      // The sign counts only when at least one digit within the precision is nonzero. Otherwise -0
      // would sort before 0, although the two are the same number.
      bool zero = true;
      for (int32_t i = 0; i < Precision && zero; ++i) zero = Digit(i) == 0;
      Negative = (p[1] & 0x80) != 0 && !zero;
    }
    // The high half of each byte comes first: the bytes 0x12 0x34 hold the digits 1, 2, 3, 4.
    int Digit(int32_t i) const { return (i & 1) == 0 ? Digits[i >> 1] >> 4 : Digits[i >> 1] & 0x0F; }
    int32_t IntDigits() const { return Precision - Scale; }
    int32_t FirstSignificant() const {
      int32_t i = 0;
      while (i < IntDigits() && Digit(i) == 0) ++i;
      return i;
    }
    // Digits past the scale read as 0, so fractions of different length can be compared position
    // by position: 1.5 and 1.50 are equal.
    int FractionDigit(int32_t k) const { return k < Scale ? Digit(IntDigits() + k) : 0; }
  };
  static int FmtBcd(const E& e, const void* a, const void* b) {
    const TBcd x(a, e.ckfeKeyLength), y(b, e.ckfeKeyLength);
    if (x.Negative != y.Negative) return x.Negative ? -1 : 1;
    int magnitude = 0;
    const int32_t fx = x.FirstSignificant(), fy = y.FirstSignificant();
    const int32_t lx = x.IntDigits() - fx, ly = y.IntDigits() - fy;
    // Once leading zeros are skipped, the longer integer part is the larger number: 100.5 has 3
    // digits against 2 for 99.9. With equal lengths the digits decide, then the fractions. The
    // sign is applied at the end, so that -100.5 comes before -99.9.
    if (lx != ly) {
      magnitude = lx < ly ? -1 : 1;
    } else {
      for (int32_t k = 0; k < lx && magnitude == 0; ++k) magnitude = Sign(x.Digit(fx + k), y.Digit(fy + k));
      const int32_t scale = std::max(x.Scale, y.Scale);
      for (int32_t k = 0; k < scale && magnitude == 0; ++k) magnitude = Sign(x.FractionDigit(k), y.FractionDigit(k));
    }
    return x.Negative ? -magnitude : magnitude;
  }

  // The order of the GUIDs' text forms ("{XXXXXXXX-XXXX-XXXX-XXXX-
  // XXXXXXXXXXXX}", fixed width, digits before the letters A to F): the
  // three numbers, then the eight bytes in their order.
  static int GuidText(const E&, const void* a, const void* b) {
    // The numbers are loaded rather than compared as bytes, because little-endian memory starts
    // with the lowest byte. The values 1 and 256 are stored as 01 00 and 00 01 in their first two
    // bytes, and a byte comparison would put 256 first.
    int r = Sign(Load<uint32_t>(a), Load<uint32_t>(b));
    if (r == 0) r = Sign(Load<uint16_t>(Bytes(a) + 4), Load<uint16_t>(Bytes(b) + 4));
    if (r == 0) r = Sign(Load<uint16_t>(Bytes(a) + 6), Load<uint16_t>(Bytes(b) + 6));
    if (r == 0) r = Sign(std::memcmp(Bytes(a) + 8, Bytes(b) + 8, 8), 0);
    return r;
  }
  static int ByteArray(const E& e, const void* a, const void* b) {
    return Sign(std::memcmp(a, b, static_cast<size_t>(e.ckfeKeyLength)), 0);
  }
  static int ByteArrayPartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t n = Min(e.ckfeKeyLength, std::max(aPartialLen, 0));
    return Sign(std::memcmp(a, b, static_cast<size_t>(n)), 0);
  }

  // --- characters ----------------------------------------------------------------

  static int CharByteOrder(const E& e, const void* a, const void* b) {
    uint8_t x = Bytes(a)[0], y = Bytes(b)[0];
    // Both sides are folded before comparing, so a and A are equal. Letters outside a to z keep
    // their byte values.
    if (e.ckfeIgnoreCase) x = UpperAscii(x), y = UpperAscii(y);
    return Sign(x, y);
  }
  static int CharLocale(const E& e, const void* a, const void* b) {
    return CollateAnsi(e, Bytes(a), 1, Bytes(b), 1, u"CompareKeyChar/MultiByteToWideChar");
  }
  static int WideCharByteOrder(const E& e, const void* a, const void* b) {
    char16_t x = Load<char16_t>(a), y = Load<char16_t>(b);
    if (e.ckfeIgnoreCase) x = UpperAscii16(x), y = UpperAscii16(y);
    return Sign(x, y);
  }
  static int WideCharLocale(const E& e, const void* a, const void* b) {
    const char16_t x = Load<char16_t>(a), y = Load<char16_t>(b);
    return Collate(e, &x, 1, &y, 1);
  }

  // --- 8-bit strings in code-unit order ----------------------------------------------

  static int BytesOrder(const E& e, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb) {
    // The common length is compared first, and the lengths decide when nothing differs there: "ab"
    // comes before "abc". Folding covers a to z, so bytes from 0x80 upwards are ordered by value
    // even when case is ignored.
    const int32_t common = Min(na, nb);
    if (e.ckfeIgnoreCase) {
      for (int32_t i = 0; i < common; ++i) {
        const uint8_t x = UpperAscii(a[i]), y = UpperAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
      }
    } else if (const int r = std::memcmp(a, b, static_cast<size_t>(common)); r != 0) {
      return r < 0 ? -1 : 1;
    }
    return Sign(na, nb);
  }
  static int UnitsOrder(const E& e, const void* a, int32_t na, const void* b, int32_t nb) {
    const int32_t common = Min(na, nb);
    for (int32_t i = 0; i < common; ++i) {
      char16_t x = LoadUnit(a, i), y = LoadUnit(b, i);
      if (e.ckfeIgnoreCase) x = UpperAscii16(x), y = UpperAscii16(y);
      if (x != y) return x < y ? -1 : 1;
    }
    return Sign(na, nb);
  }

  static int ShortStrByteOrder(const E& e, const void* a, const void* b) {
    return BytesOrder(e, Bytes(a) + 1, ShortLen(a, e.ckfeKeyLength), Bytes(b) + 1, ShortLen(b, e.ckfeKeyLength));
  }
  static int ShortStrByteOrderPartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t na = ShortLen(a, e.ckfeKeyLength), nb = ShortLen(b, e.ckfeKeyLength);
    // Each side is cut on its own, so a text shorter than the partial length stays shorter: "ab"
    // and "abcd" with length 3 compare as "ab" and "abc" and give -1.
    const int32_t n = ResolvePartial(aPartialLen, na, nb);
    return BytesOrder(e, Bytes(a) + 1, Min(na, n), Bytes(b) + 1, Min(nb, n));
  }
  static int NullStrByteOrder(const E& e, const void* a, const void* b) {
    if (!e.ckfeIgnoreCase) {
      // Unsigned bytes up to the first difference or terminator, in one pass.
      const int r = std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b),
                                 static_cast<size_t>(std::max(e.ckfeKeyLength - 1, 0)));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    return BytesOrder(e, Bytes(a), NullLen(a, e.ckfeKeyLength), Bytes(b), NullLen(b, e.ckfeKeyLength));
  }
  static int NullStrByteOrderPartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t na = NullLen(a, e.ckfeKeyLength), nb = NullLen(b, e.ckfeKeyLength);
    const int32_t n = ResolvePartial(aPartialLen, na, nb);
    return BytesOrder(e, Bytes(a), Min(na, n), Bytes(b), Min(nb, n));
  }
  static int WideStrByteOrder(const E& e, const void* a, const void* b) {
    const int32_t limit = WideLimit(e.ckfeKeyLength);
    return UnitsOrder(e, a, WideLen(a, limit), b, WideLen(b, limit));
  }
  // The units of each side that a partial comparison of UTF-16 text takes:
  // the partial length in characters (a sentinel: that side's characters).
  static void WidePartialUnits(const void* a, int32_t& aUnits1, const void* b, int32_t& aUnits2,
                               int32_t aPartialLen) {
    // Both sides take the same number of characters but possibly different numbers of units. With
    // 2 characters, a text that starts with a surrogate pair takes 3 units, and one of plain
    // letters takes 2.
    const int32_t n = ResolvePartial(aPartialLen, CharsOf(a, aUnits1), CharsOf(b, aUnits2));
    aUnits1 = UnitsOfChars(a, aUnits1, n);
    aUnits2 = UnitsOfChars(b, aUnits2, n);
  }
  static int WideStrByteOrderPartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t limit = WideLimit(e.ckfeKeyLength);
    int32_t na = WideLen(a, limit), nb = WideLen(b, limit);
    WidePartialUnits(a, na, b, nb, aPartialLen);
    return UnitsOrder(e, a, na, b, nb);
  }

  // --- strings under a locale ----------------------------------------------------------

  static int ShortStrLocale(const E& e, const void* a, const void* b) {
    return CollateAnsi(e, Bytes(a) + 1, ShortLen(a, e.ckfeKeyLength), Bytes(b) + 1, ShortLen(b, e.ckfeKeyLength),
                       Action(e, u"ShortAnsiStrCompareKey/MultiByteToWideChar",
                              u"DescendShortAnsiStrCompareKey/MultiByteToWideChar"));
  }
  static int ShortStrLocalePartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t na = ShortLen(a, e.ckfeKeyLength), nb = ShortLen(b, e.ckfeKeyLength);
    // Here one byte is one character, so the partial length can cut the bytes directly. For a
    // multi-byte compare page ChooseCompare takes the MBCS routine instead, since such a cut could
    // split a character.
    const int32_t n = ResolvePartial(aPartialLen, na, nb);
    return CollateAnsi(e, Bytes(a) + 1, Min(na, n), Bytes(b) + 1, Min(nb, n),
                       Action(e, u"ShortAnsiStrPartialCompareKey/MultiByteToWideChar",
                              u"DescendShortAnsiStrPartialCompareKey/MultiByteToWideChar"));
  }
  static int NullStrLocale(const E& e, const void* a, const void* b) {
    if (e.ckfeByteRanks != nullptr) {
      // One pass over both texts up to their first difference, without
      // measuring them first.
      const int32_t limit = std::max(e.ckfeKeyLength - 1, 0);
      const int32_t i = MismatchTerminated(Bytes(a), Bytes(b), limit);
      // Reaching the limit means that no difference was found within the text area. Equal bytes at
      // an earlier index mean that both texts ended there, as MismatchTerminated stops on equal
      // bytes only at a terminator.
      if (i == limit || Bytes(a)[i] == Bytes(b)[i]) return 0;
      // The limit is passed as the length of both texts; with kTerminated set, RankOrder finds the
      // actual ends by their zero bytes. The lengths are measured only if the ranks cannot decide.
      if (const int r = RankOrder<true>(*e.ckfeByteRanks, Bytes(a), limit, Bytes(b), limit, i); r != 0) return r;
      return CollateDecoded(e, Bytes(a), NullLen(a, e.ckfeKeyLength), Bytes(b), NullLen(b, e.ckfeKeyLength),
                            Action(e, u"NullAnsiStrCompareKey/MultiByteToWideChar",
                                   u"DescendNullAnsiStrCompareKey/MultiByteToWideChar"));
    }
    return CollateAnsi(e, Bytes(a), NullLen(a, e.ckfeKeyLength), Bytes(b), NullLen(b, e.ckfeKeyLength),
                       Action(e, u"NullAnsiStrCompareKey/MultiByteToWideChar",
                              u"DescendNullAnsiStrCompareKey/MultiByteToWideChar"));
  }
  static int NullStrLocalePartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t na = NullLen(a, e.ckfeKeyLength), nb = NullLen(b, e.ckfeKeyLength);
    const int32_t n = ResolvePartial(aPartialLen, na, nb);
    return CollateAnsi(e, Bytes(a), Min(na, n), Bytes(b), Min(nb, n),
                       Action(e, u"NullAnsiStrPartialCompareKey/MultiByteToWideChar",
                              u"DescendNullAnsiStrPartialCompareKey/MultiByteToWideChar"));
  }
  // Multi-byte compare code page: both sides converted first, then cut in
  // characters (a sentinel takes the converted length of its side).
  static int AnsiPartialMBCS(const E& e, const uint8_t* a, int32_t na, const uint8_t* b, int32_t nb,
                             int32_t aPartialLen, const char16_t* aAction) {
    // Cutting before decoding would count bytes: in UTF-8 "éa" is 3 bytes, and a partial length of
    // 1 has to keep both bytes of é.
    TzdKeyScratch<char16_t> wa(na), wb(nb);
    int32_t ua = Decode(e.ckfeCompareCodepage, nullptr, a, na, wa.Data(), aAction);
    int32_t ub = Decode(e.ckfeCompareCodepage, nullptr, b, nb, wb.Data(), aAction);
    WidePartialUnits(wa.Data(), ua, wb.Data(), ub, aPartialLen);
    return Collate(e, wa.Data(), ua, wb.Data(), ub);
  }
  static int ShortStrLocalePartialMBCS(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    return AnsiPartialMBCS(e, Bytes(a) + 1, ShortLen(a, e.ckfeKeyLength), Bytes(b) + 1, ShortLen(b, e.ckfeKeyLength),
                           aPartialLen,
                           Action(e, u"ShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar",
                                  u"DescendShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar"));
  }
  static int NullStrLocalePartialMBCS(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    return AnsiPartialMBCS(e, Bytes(a), NullLen(a, e.ckfeKeyLength), Bytes(b), NullLen(b, e.ckfeKeyLength),
                           aPartialLen,
                           Action(e, u"NullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar",
                                  u"DescendNullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar"));
  }
  static int WideStrLocale(const E& e, const void* a, const void* b) {
    const int32_t limit = WideLimit(e.ckfeKeyLength);
    return CollateWide(e, a, WideLen(a, limit), b, WideLen(b, limit));
  }
  static int WideStrLocalePartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    const int32_t limit = WideLimit(e.ckfeKeyLength);
    int32_t na = WideLen(a, limit), nb = WideLen(b, limit);
    WidePartialUnits(a, na, b, nb, aPartialLen);
    return CollateWide(e, a, na, b, nb);
  }

  // --- descending --------------------------------------------------------------------

  template <TzdKeyPartCompare F>
  static int Descending(const E& e, const void* a, const void* b) {
    // The routines answer -1, 0 or 1, so the negation cannot overflow, and equal parts stay equal
    // in a descending key.
    return -F(e, a, b);
  }
  template <TzdKeyPartPartialCompare F>
  static int DescendingPartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    return -F(e, a, b, aPartialLen);
  }

  // --- records compared through their keys ------------------------------------------

  static int BuildBoth(const E& e, const void* a, const void* b) {
    // Used when the field's bytes in the record are not laid out as in the key. Both records are
    // turned into key parts first and compared through CompareKey, so records take the same order
    // as their keys.
    TzdKeyScratch<uint8_t> ka(e.ckfeKeyLength), kb(e.ckfeKeyLength);
    e.BuildKey(a, ka.Data());
    e.BuildKey(b, kb.Data());
    return e.CompareKey(ka.Data(), kb.Data());
  }
  static int BuildBothPartial(const E& e, const void* a, const void* b, int32_t aPartialLen) {
    TzdKeyScratch<uint8_t> ka(e.ckfeKeyLength), kb(e.ckfeKeyLength);
    e.BuildKey(a, ka.Data());
    e.BuildKey(b, kb.Data());
    return e.PartialCompareKey(ka.Data(), kb.Data(), aPartialLen);
  }

  // --- building key parts ------------------------------------------------------------

  static void ClearTail(const E& e, void* aPart, int32_t aWritten) {
    // Fills the rest of the part with zeros. Without this, bytes of a key built earlier in the
    // same buffer would remain behind a shorter value.
    if (aWritten < e.ckfeKeyLength) {
      std::memset(Bytes(aPart) + aWritten, 0, static_cast<size_t>(e.ckfeKeyLength - aWritten));
    }
  }
  static void Copy(const E& e, const void* aField, void* aPart) {
    // The build length starts as the smaller of key and field length, so the copy neither reads
    // past the field nor writes past the part. Any remainder is cleared.
    std::memcpy(aPart, aField, static_cast<size_t>(e.ckfeBuildKeyLength));
    ClearTail(e, aPart, e.ckfeBuildKeyLength);
  }
  static int32_t StoredShortLen(const E& e, const void* aField) {
    return Min(Bytes(aField)[0], std::max(e.ckfeFieldLength - 1, 0));
  }
  static int32_t StoredNullLen(const E& e, const void* aField) {
    // Differs from NullLen in what a missing terminator means: the text then fills the whole
    // field, and all of its bytes count.
    const void* end = std::memchr(aField, 0, static_cast<size_t>(e.ckfeFieldLength));
    return end != nullptr ? static_cast<int32_t>(Bytes(end) - Bytes(aField)) : e.ckfeFieldLength;
  }
  static void ShortStr(const E& e, const void* aField, void* aPart) {
    // The length byte is written anew rather than copied. A 20-character text going into an
    // 11-byte part must say 10, or readers would take the stored length for the kept one.
    const int32_t n = Min(StoredShortLen(e, aField), std::max(e.ckfeBuildKeyLength - 1, 0));
    Bytes(aPart)[0] = static_cast<uint8_t>(n);
    std::memcpy(Bytes(aPart) + 1, Bytes(aField) + 1, static_cast<size_t>(n));
    ClearTail(e, aPart, n + 1);
  }
  // Decodes the stored text (storage code page), keeps the first key
  // characters and encodes them into aTarget within aRoom bytes.
  static int32_t Recode(const E& e, const uint8_t* aText, int32_t aLength, uint32_t aTarget, uint8_t* aOut,
                        int32_t aRoom, const char16_t* aDecodeAction, const char16_t* aEncodeAction) {
    TzdKeyScratch<char16_t> units(aLength);
    // The text is cut twice, and the order matters. Characters can be counted only after decoding,
    // and only after encoding is it known how many bytes they take: 10 kept characters may need
    // more than 10 bytes, in which case EncodeFitting drops whole characters from the end.
    const int32_t decoded = Decode(e.ckfeStorageCodepage, nullptr, aText, aLength, units.Data(), aDecodeAction);
    const int32_t kept = CutUnits(units.Data(), decoded, e.ckfeKeyChars);
    return EncodeFitting(aTarget, units.Data(), kept, aOut, aRoom, aEncodeAction);
  }
  static void ShortStrRecode(const E& e, const void* aField, void* aPart, uint32_t aTarget, const char16_t* aDecode,
                             const char16_t* aEncode) {
    // One byte goes to the length, and that byte can express at most 255, however long the part
    // is.
    const int32_t n = Recode(e, Bytes(aField) + 1, StoredShortLen(e, aField), aTarget, Bytes(aPart) + 1,
                             Min(e.ckfeKeyLength - 1, 255), aDecode, aEncode);
    Bytes(aPart)[0] = static_cast<uint8_t>(n);
    ClearTail(e, aPart, n + 1);
  }
  static void ShortStrTruncate(const E& e, const void* aField, void* aPart) {
    ShortStrRecode(e, aField, aPart, e.ckfeStorageCodepage, u"ShortStrBuildKeyTruncate/MultiByteToWideChar",
                   u"ShortStrBuildKeyTruncate/WideCharToMultiByte");
  }
  static void ShortStrConvert(const E& e, const void* aField, void* aPart) {
    ShortStrRecode(e, aField, aPart, e.ckfeCompareCodepage, u"ShortStrBuildKeyConvert/MultiByteToWideChar",
                   u"ShortStrBuildKeyConvert/WideCharToMultiByte");
  }
  static void NullStr(const E& e, const void* aField, void* aPart) {
    std::memcpy(aPart, aField, static_cast<size_t>(e.ckfeBuildKeyLength));
    // The last copied byte gives way to the terminator: with a build length of 6, the field text
    // "abcdefg" becomes "abcde".
    Bytes(aPart)[e.ckfeBuildKeyLength - 1] = 0;
    ClearTail(e, aPart, e.ckfeBuildKeyLength);
  }
  static void NullStrRecode(const E& e, const void* aField, void* aPart, uint32_t aTarget, const char16_t* aDecode,
                            const char16_t* aEncode) {
    // The room is one byte short of the part, so the terminator written at index n still lies
    // inside it, even when the encoded text fills all the room.
    const int32_t n = Recode(e, Bytes(aField), StoredNullLen(e, aField), aTarget, Bytes(aPart),
                             e.ckfeKeyLength - 1, aDecode, aEncode);
    Bytes(aPart)[n] = 0;
    ClearTail(e, aPart, n + 1);
  }
  static void NullStrTruncate(const E& e, const void* aField, void* aPart) {
    NullStrRecode(e, aField, aPart, e.ckfeStorageCodepage, u"NullStrBuildKeyTruncate/MultiByteToWideChar",
                  u"NullStrBuildKeyTruncate/WideCharToMultiByte");
  }
  static void NullStrConvert(const E& e, const void* aField, void* aPart) {
    NullStrRecode(e, aField, aPart, e.ckfeCompareCodepage, u"NullStrBuildKeyConvert/MultiByteToWideChar",
                  u"NullStrBuildKeyConvert/WideCharToMultiByte");
  }
  static void WideStr(const E& e, const void* aField, void* aPart) {
    int32_t n = WideLimit(e.ckfeBuildKeyLength);
    // Copies by size without looking for the end of the text; the comparisons stop at the first
    // zero unit. A 22-byte part takes 10 units, and unit 10 becomes the terminator.
    std::memcpy(aPart, aField, static_cast<size_t>(n) * 2);
    // A shortened text never ends on the high half of a surrogate pair.
    if (e.ckfeKeyChars < e.ckfeFieldUnits && n > 0 && U16_IS_LEAD(LoadUnit(aPart, n - 1))) --n;
    StoreUnit(aPart, n, 0);
    ClearTail(e, aPart, (n + 1) * 2);
  }

  // The digits alone.
  static void ShortStrDigits(const E& e, const void* aField, void* aPart) {
    // The room counts digits, not stored characters, so separators use up none of it: "(555)
    // 12-34" gives "5551234". Characters beyond the room are dropped, and a text without digits
    // gives an empty part.
    const int32_t stored = StoredShortLen(e, aField), room = std::max(e.ckfeBuildKeyLength - 1, 0);
    std::memset(aPart, 0, static_cast<size_t>(e.ckfeKeyLength));
    int32_t n = 0;
    for (int32_t i = 0; i < stored && n < room; ++i) {
      const uint8_t c = Bytes(aField)[1 + i];
      if (c >= '0' && c <= '9') Bytes(aPart)[1 + n++] = c;
    }
    Bytes(aPart)[0] = static_cast<uint8_t>(n);
  }
  static void NullStrDigits(const E& e, const void* aField, void* aPart) {
    // No terminator is written afterwards: the part is cleared first, and the room stops one byte
    // short of the build length, so a zero always follows the digits.
    const int32_t stored = StoredNullLen(e, aField), room = std::max(e.ckfeBuildKeyLength - 1, 0);
    std::memset(aPart, 0, static_cast<size_t>(e.ckfeKeyLength));
    int32_t n = 0;
    for (int32_t i = 0; i < stored && n < room; ++i) {
      const uint8_t c = Bytes(aField)[i];
      if (c >= '0' && c <= '9') Bytes(aPart)[n++] = c;
    }
  }
  static void WideStrDigits(const E& e, const void* aField, void* aPart) {
    // All units of the field are scanned, not just as many as the key holds, because digits may
    // stand far behind other characters. The room still leaves one unit for the terminator.
    const int32_t stored = WideLen(aField, e.ckfeFieldLength / 2), room = WideLimit(e.ckfeBuildKeyLength);
    std::memset(aPart, 0, static_cast<size_t>(e.ckfeKeyLength));
    int32_t n = 0;
    for (int32_t i = 0; i < stored && n < room; ++i) {
      const char16_t c = LoadUnit(aField, i);
      if (IsDigit(c)) StoreUnit(aPart, n++, c);
    }
  }

  static void AsVariant(const E& e, const void* aPart, TzdVariant& aValue) {
    // The part is read in the compare code page, as the convert routines have stored it in that
    // page when it differs from the field's storage page.
    zdFieldBufferToVariant(e.ckfeFieldType, e.ckfeCompareCodepage, e.ckfeKeyUnits, aValue, e.ckfeKeyLength, aPart,
                           e.ckfeFieldDecPl);
  }
};

using R = TzdKeyPartRoutines;

namespace {

// The comparisons of a type: ascending and descending, whole and partial.
struct TCompareSet {
  TzdKeyPartCompare Ascending = nullptr;
  TzdKeyPartCompare Descending = nullptr;
  TzdKeyPartPartialCompare PartialAscending = nullptr;
  TzdKeyPartPartialCompare PartialDescending = nullptr;
};

// For types without a partial comparison. The null pointers reach ckfePartialCompareKey, and the
// constructor then withdraws the partial comparison of records as well.
template <TzdKeyPartCompare F>
constexpr TCompareSet Whole() {
  return {F, &R::Descending<F>, nullptr, nullptr};
}
// Taking the routines as template arguments gives each one its own descending wrapper with a
// matching signature, so the engine needs a single pointer whatever the direction.
template <TzdKeyPartCompare F, TzdKeyPartPartialCompare P>
constexpr TCompareSet WithPartial() {
  return {F, &R::Descending<F>, P, &R::DescendingPartial<P>};
}

}  // namespace

bool zdKeyFieldUsesByteOrderForWideStrings(const TzdKeyFieldDescriptor* aKeyField) {
  // The dictionary to which the key field belongs decides. Without a key field, or for one outside
  // any dictionary, the global switch is used.
  auto* keyField = const_cast<TzdKeyFieldDescriptor*>(aKeyField);
  if (const auto* dictionary = keyField != nullptr ? keyField->FindRelatedDescriptor<TzdDataDictionary>() : nullptr) {
    return dictionary->GetUseByteOrderForWideString();
  }
  return !zdDisable30900LocaleFixes();
}

// ---------------------------------------------------------------------------
// TzdCompositeKeyFieldEngine

TzdCompositeKeyFieldEngine::TzdCompositeKeyFieldEngine(TzdKeyFieldDescriptor* aKeyField) {
  if (aKeyField == nullptr) throw EzdCompositeKeyFieldEngineException(9986);
  const TzdFieldDescriptor* field = aKeyField->GetField();
  if (field == nullptr) {
    throw EzdCompositeKeyFieldEngineException(9999, u"Invalid field number: %d", {aKeyField->GetFieldNumber()});
  }
  // 1. Defaults.
  ckfeKeyAsVariant = &R::AsVariant;
  // These two work for any layout, because they build both keys before comparing. They stay in
  // place unless the steps at the end find that the key part has the same bytes as the field.
  ckfeCompareFieldDirect = &R::BuildBoth;
  ckfePartialCompareFieldDirect = &R::BuildBothPartial;
  // 2. NULL.
  ckfeAscend = aKeyField->GetAscend();
  switch (aKeyField->GetNullBehaviour()) {
    case nbTop: break;
    case nbBottom: InvertNull = true; break;
    // Nulls are placed as in an ascending key whatever the direction: a descending field sets
    // InvertNull and an ascending one does not.
    case nbAsAscend: InvertNull = !ckfeAscend; break;
    case nbFilterNull: FilterNull = true; break;
    case nbFilterNonNull: FilterNonNull = true; break;
  }
  // 3. The field and the key part.
  ckfeFieldName = field->GetName();
  ckfeFieldType = field->GetFieldType();
  ckfeFieldDecPl = field->GetDecPl();
  ckfeFieldLength = field->GetLength();
  ckfeFieldOffset = field->GetOffset();
  ckfeFieldNumber = field->GetNumber();
  ckfeFieldUnits = field->GetUnits();
  ckfeKeyChars = aKeyField->GetKeyChars();
  ckfeKeyUnits = zdIsStringType(ckfeFieldType) ? ckfeKeyChars : field->GetUnits();
  ckfeStorageCodepage = static_cast<uint16_t>(field->GetUsedStorageCodePage());
  ckfeKeyLength = aKeyField->GetKeyLength();
  // For a 4-byte integer both lengths agree. Where they differ, the smaller one protects the copy
  // on both sides; ChooseBuild lowers it further for shortened strings.
  ckfeBuildKeyLength = Min(ckfeKeyLength, ckfeFieldLength);
  ckfeLocaleDescriptor = aKeyField->GetUsedLocaleDescriptor();
  // This must come before any routine is used: the string routines reserve a byte by subtracting
  // 1, and NullStr writes its terminator at the build length minus 1.
  if (ckfeKeyLength < 1) throw EzdCompositeKeyFieldEngineException(9986, u"Invalid key length: %d", {ckfeKeyLength});
  // 4. Letter case.
  const auto* text = dynamic_cast<const TzdTextKeyFieldDescriptor*>(aKeyField);
  // A text key descriptor on a GUID field selects the order of the written form in ChooseCompare;
  // with any other descriptor the GUID is ordered by its raw bytes.
  ckfeTextGuid = text != nullptr;
  ckfeIgnoreCase = text != nullptr && text->GetIgnoreCase();
  if (ckfeIgnoreCase) ckfeCompareFlags |= kzdNormIgnoreCase;
  // 5. The locale.
  if (ckfeLocaleDescriptor != nullptr) {
    ckfeLocale = ckfeLocaleDescriptor->GetLocale();
    ckfeCompareCodepage = static_cast<uint16_t>(ckfeLocaleDescriptor->GetCompareCodepage());
    ckfeCompareFlags |= ckfeLocaleDescriptor->GetFlags();
    switch (ckfeFieldType) {
      case zdtChar: case zdtWideChar: case zdtBlobMemo: case zdtShortString: case zdtNullString: case zdtWideString:
      case zdtBlobWideMemo:
        // Asked for character and text types, as those are the ones whose order can depend on the
        // collation. Numbers sort alike under each version, so their flag is left alone.
        ckfeNLSVersionChanged = !ckfeLocaleDescriptor->CurrentLocaleVersionEqualToBuildVersion();
        break;
      default:
        break;
    }
  }
  // 6. Collation or code-unit order.
  if (ckfeLocale != 0) {
    // A locale that is set outranks the other settings. Without one, the wide types consult the
    // dictionary, and the remaining types keep the initial value of the member.
    ckfeUseByteOrder = false;
  } else if (ckfeFieldType == zdtWideChar || ckfeFieldType == zdtWideString) {
    ckfeUseByteOrder = zdKeyFieldUsesByteOrderForWideStrings(aKeyField);
  }
  // 7. Code pages.
  ckfeMultiByteStorage = ckfeStorageCodepage != 0 && IsMultiByte(ckfeStorageCodepage);
  ckfeMultiByteCompare = ckfeCompareCodepage != 0 && IsMultiByte(ckfeCompareCodepage);
  // 8, 9.
  ChooseCompare();
  ChooseBuild();
  // 10, 11.
  if (KeySameAsRecordFormat && ckfeKeyLength == ckfeFieldLength) {
    // Field and key part have the same bytes and the same size here, so records can be compared in
    // place, without building scratch keys.
    ckfeCompareFieldDirect = ckfeCompareKey;
    ckfePartialCompareFieldDirect = ckfePartialCompareKey;
  }
  // BuildBothPartial would have no routine to finish with, so a type that cannot compare partial
  // keys must not offer it for records either.
  if (ckfePartialCompareKey == nullptr) ckfePartialCompareFieldDirect = nullptr;
}

TzdCompositeKeyFieldEngine::~TzdCompositeKeyFieldEngine() {
  // The collator belongs to this engine. The byte ranks may be shared with other engines and go
  // with the last pointer that holds them.
  if (ckfeCollator != nullptr) ucol_close(ckfeCollator);
}

void TzdCompositeKeyFieldEngine::ChooseCompare() {
  const bool locale = !ckfeUseByteOrder;
  TCompareSet set;
  switch (ckfeFieldType) {
    case zdtBoolean: set = Whole<&R::Boolean>(); break;
    case zdtChar: set = locale ? Whole<&R::CharLocale>() : Whole<&R::CharByteOrder>(); break;
    case zdtWideChar: set = locale ? Whole<&R::WideCharLocale>() : Whole<&R::WideCharByteOrder>(); break;
    // The integer cases also record their width and signedness in ckfePlanKind. The other types
    // leave it as it was.
    case zdtByte: set = Whole<&R::Number<uint8_t>>(); ckfePlanKind = kpkUInt8; break;
    case zdtWord16: set = Whole<&R::Number<uint16_t>>(); ckfePlanKind = kpkUInt16; break;
    case zdtWord32: case zdtAutoInc: case zdtRecRev:
      set = Whole<&R::Number<uint32_t>>();
      ckfePlanKind = kpkUInt32;
      break;
    case zdtInt8: set = Whole<&R::Number<int8_t>>(); ckfePlanKind = kpkInt8; break;
    case zdtInt16: set = Whole<&R::Number<int16_t>>(); ckfePlanKind = kpkInt16; break;
    case zdtInt32: case zdtDate: case zdtTime: set = Whole<&R::Number<int32_t>>(); ckfePlanKind = kpkInt32; break;
    case zdtInt64: case zdtCurrency: case zdtBCD: set = Whole<&R::Number<int64_t>>(); ckfePlanKind = kpkInt64; break;
    case zdtSingle: set = Whole<&R::Float<float>>(); break;
    case zdtDouble: case zdtDateTime: case zdtInterval: set = Whole<&R::Float<double>>(); break;
    case zdtExtended: set = Whole<&R::Extended>(); break;
    case zdtFmtBCD: set = Whole<&R::FmtBcd>(); break;
    case zdtGuid: set = ckfeTextGuid ? Whole<&R::GuidText>() : Whole<&R::ByteArray>(); break;
    case zdtByteArray: set = WithPartial<&R::ByteArray, &R::ByteArrayPartial>(); break;
    case zdtShortString:
      if (!locale) {
        set = WithPartial<&R::ShortStrByteOrder, &R::ShortStrByteOrderPartial>();
      } else if (ckfeMultiByteCompare) {
        // Only the partial routine differs for multi-byte pages. A whole comparison decodes the
        // complete text, so it has no cut that could fall inside a character.
        set = WithPartial<&R::ShortStrLocale, &R::ShortStrLocalePartialMBCS>();
      } else {
        set = WithPartial<&R::ShortStrLocale, &R::ShortStrLocalePartial>();
      }
      break;
    case zdtNullString:
      if (!locale) {
        set = WithPartial<&R::NullStrByteOrder, &R::NullStrByteOrderPartial>();
      } else if (ckfeMultiByteCompare) {
        set = WithPartial<&R::NullStrLocale, &R::NullStrLocalePartialMBCS>();
      } else {
        set = WithPartial<&R::NullStrLocale, &R::NullStrLocalePartial>();
      }
      break;
    case zdtWideString:
      set = locale ? WithPartial<&R::WideStrLocale, &R::WideStrLocalePartial>()
                   : WithPartial<&R::WideStrByteOrder, &R::WideStrByteOrderPartial>();
      break;
    default:
      // A type number beyond the name table is reported as a number, since looking up its display
      // name would read outside the table.
      throw EzdCompositeKeyFieldEngineException(
          12289, u"FieldType \"%s\" not supported by TzdCompositeKeyFieldEngine",
          {ckfeFieldType <= kzdLastFieldType ? std::u16string(zdFieldTypeNames(ckfeFieldType).DisplayName)
                                             : zdIntToStr(ckfeFieldType)});
  }
  // The direction is settled here once. Callers of the stored pointers must not negate the result
  // a second time.
  ckfeCompareKey = ckfeAscend ? set.Ascending : set.Descending;
  ckfePartialCompareKey = ckfeAscend ? set.PartialAscending : set.PartialDescending;
  if (ckfeFieldType == zdtInterval) ckfeKeyAsVariant = nullptr;  // no variant form
  if (locale && (ckfeFieldType == zdtChar || ckfeFieldType == zdtWideChar || zdIsStringType(ckfeFieldType))) {
    // Resolved once, so that the shared ranks are those of this collator
    // and page even if a default changes meanwhile.
    const uint32_t localeId = zdConvertDefaultLocale(ckfeLocale);
    const uint32_t codePage = ResolveCodePage(ckfeCompareCodepage);
    ckfeCompareTable = SingleByteTable(codePage);
    // This branch also runs for wide text without a locale when byte order is switched off; the
    // collator is then that of the resolved default locale.
    ckfeCollator = zdOpenLocaleCollator(localeId, ckfeCompareFlags);
    const bool eightBit = ckfeFieldType == zdtChar || ckfeFieldType == zdtShortString || ckfeFieldType == zdtNullString;
    // Ranks need one table entry per byte, so wide text and multi-byte pages do without them. The
    // compare flags are part of the cache key, because ignoring case or accents gives a different
    // collator.
    if (eightBit && ckfeCompareTable != nullptr && ckfeCollator != nullptr) {
      ckfeByteRankTable = ByteRanksFor(localeId, ckfeCompareFlags, codePage, ckfeCollator, ckfeCompareTable);
      // The plain pointer serves the comparing routines. ckfeByteRankTable has to be kept beside
      // it, as it holds the share that keeps the ranks alive.
      ckfeByteRanks = ckfeByteRankTable.get();
    }
  }
}

void TzdCompositeKeyFieldEngine::ChooseBuild() {
  ckfeBuildKey = &R::Copy;
  // Types other than strings are copied as they are, so the key part keeps the format of the
  // record.
  if (!zdIsStringType(ckfeFieldType)) return;
  const bool convert =
      ckfeStorageCodepage != 0 && ckfeCompareCodepage != 0 && ckfeStorageCodepage != ckfeCompareCodepage;
  const bool shortened = ckfeKeyChars < ckfeFieldUnits;
  switch (ckfeFieldType) {
    case zdtShortString:
    case zdtNullString: {
      const bool isShort = ckfeFieldType == zdtShortString;
      if (convert) {
        ckfeBuildKey = isShort ? &R::ShortStrConvert : &R::NullStrConvert;
        KeySameAsRecordFormat = false;
      } else if (shortened && ckfeMultiByteStorage) {
        // Full-length text can be copied byte for byte, and single-byte text can be cut at a byte.
        // Shortening multi-byte text needs the longer way through UTF-16 to find where its
        // characters end.
        ckfeBuildKey = isShort ? &R::ShortStrTruncate : &R::NullStrTruncate;
        KeySameAsRecordFormat = false;
      } else {
        if (shortened) {
          // The extra byte is the length of a short string or the terminator of a null-terminated
          // one: 10 key characters give 11 bytes. Shortened keys can no longer be compared in
          // place of the record's field.
          ckfeBuildKeyLength = ckfeKeyChars + 1;
          KeySameAsRecordFormat = false;
        }
        ckfeBuildKey = isShort ? &R::ShortStr : &R::NullStr;
      }
      break;
    }
    case zdtWideString:
      if (shortened) {
        // Two bytes per unit plus a terminating unit: 10 key characters give 22 bytes, which
        // WideLimit turns back into 10 units.
        ckfeBuildKeyLength = ckfeKeyChars * 2 + 2;
        KeySameAsRecordFormat = false;
      }
      ckfeBuildKey = &R::WideStr;
      break;
    default:
      break;
  }
}

TzdVariant TzdCompositeKeyFieldEngine::KeyAsVariant(const void* aKeyPart) const {
  TzdVariant value;
  // ChooseCompare clears this pointer for zdtInterval; the caller then gets the variant as it was
  // constructed, without a value.
  if (ckfeKeyAsVariant != nullptr) ckfeKeyAsVariant(*this, aKeyPart, value);
  return value;
}

bool TzdCompositeKeyFieldEngine::GetPartialKeepsOrder() const {
  // Collated order can change when texts are cut. Under a Czech collation "ch" sorts after "d",
  // but cut to one character it becomes "c", which sorts before. Comparison by bytes or units
  // keeps its order under a cut.
  return ckfePartialCompareKey == nullptr || ckfeUseByteOrder || ckfeCollator == nullptr;
}

void TzdCompositeKeyFieldEngine::ReadPartText(const void* aPart, std::u16string& aText, std::string& aBytes) const {
  // Both outputs are emptied first. For wide text aBytes stays empty; for 8-bit text it receives
  // the stored bytes and aText their decoded form.
  aText.clear();
  aBytes.clear();
  if (ckfeFieldType == zdtWideString) {
    const int32_t n = WideLen(aPart, WideLimit(ckfeKeyLength));
    aText.resize(static_cast<size_t>(n));
    std::memcpy(aText.data(), aPart, static_cast<size_t>(n) * 2);
    return;
  }
  const bool isShort = ckfeFieldType == zdtShortString;
  const int32_t n = isShort ? ShortLen(aPart, ckfeKeyLength) : NullLen(aPart, ckfeKeyLength);
  aBytes.assign(reinterpret_cast<const char*>(Bytes(aPart) + (isShort ? 1 : 0)), static_cast<size_t>(n));
  // One unit per byte is the room that Decode expects. A multi-byte text may need fewer, so the
  // string is cut to the units really written.
  aText.resize(static_cast<size_t>(n));
  const int32_t units = Decode(ckfeCompareCodepage, ckfeCompareTable, reinterpret_cast<const uint8_t*>(aBytes.data()),
                               n, aText.data(), u"ReadPartText/MultiByteToWideChar");
  aText.resize(static_cast<size_t>(units));
}

int32_t TzdCompositeKeyFieldEngine::PartCapacity() const {
  switch (ckfeFieldType) {
    case zdtWideString: return WideLimit(ckfeKeyLength);
    // A part of 300 bytes still holds only 255 characters, the most that its length byte can
    // state.
    case zdtShortString: return Min(std::max(ckfeKeyLength - 1, 0), 255);
    default: return std::max(ckfeKeyLength - 1, 0);
  }
}

void TzdCompositeKeyFieldEngine::WritePart(std::u16string_view aText, std::string_view aBytes, void* aPart) const {
  const bool wide = ckfeFieldType == zdtWideString;
  zdAssert(static_cast<int32_t>(wide ? aText.size() : aBytes.size()) <= PartCapacity(), u"zdsdKeyFieldEngineBase");
  // Clearing the whole part first supplies the terminator and the zero tail, so the branches below
  // write nothing but the text itself. The assertion before it counts units for wide text and
  // bytes otherwise.
  std::memset(aPart, 0, static_cast<size_t>(ckfeKeyLength));
  if (wide) {
    std::memcpy(aPart, aText.data(), aText.size() * 2);
  } else if (ckfeFieldType == zdtShortString) {
    Bytes(aPart)[0] = static_cast<uint8_t>(aBytes.size());
    std::memcpy(Bytes(aPart) + 1, aBytes.data(), aBytes.size());
  } else {
    std::memcpy(aPart, aBytes.data(), aBytes.size());
  }
}

void TzdCompositeKeyFieldEngine::UseBuildBothForRecords() {
  // For engines whose build routine alters the text. It must run after the base constructor, which
  // may have chosen the in-place comparison; records would then be ordered by their raw text
  // instead of their keys.
  KeySameAsRecordFormat = false;
  ckfeCompareFieldDirect = &R::BuildBoth;
  ckfePartialCompareFieldDirect = ckfePartialCompareKey != nullptr ? &R::BuildBothPartial : nullptr;
}

int32_t TzdCompositeKeyFieldEngine::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdFieldDescriptor::IID || aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdFieldDescriptor*>(this);
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

// --- registry --------------------------------------------------------------------

void TzdCompositeKeyFieldEngine::Register(const TzdKeyFieldEngineClassInfo& aClass, const std::u16string& aName) {
  TRegistryGuard guard;
  if (gRegistry == nullptr) {
    gRegistry = new TzdStringList();
    // The list is configured while it is still empty, so these settings hold from the first entry
    // on. Names that differ only in letter case count as the same name.
    gRegistry->SetCaseSensitive(false);
    gRegistry->SetSorted(true);
    gRegistry->SetDuplicates(TzdDuplicates::dupError);
  }
  // The list stores plain object pointers, hence the cast; FindClass turns the entry back into a
  // const class info.
  gRegistry->AddObject(aName, const_cast<TzdKeyFieldEngineClassInfo*>(&aClass));
}

void TzdCompositeKeyFieldEngine::Unregister(const TzdKeyFieldEngineClassInfo& aClass) {
  TRegistryGuard guard;
  if (gRegistry == nullptr) return;
  // Runs from the end, because deleting an entry moves the later ones down and a forward loop
  // would skip one. Classes derived from aClass are removed along with it.
  for (int i = gRegistry->Count() - 1; i >= 0; --i) {
    const auto* entry = static_cast<const TzdKeyFieldEngineClassInfo*>(gRegistry->GetObject(i));
    if (entry->InheritsFrom(&aClass)) gRegistry->Delete(i);
  }
}

TzdCompositeKeyFieldEngine* TzdCompositeKeyFieldEngine::CreateEngine(TzdKeyFieldDescriptor* aKeyField) {
  return FindClass(aKeyField).Create(aKeyField);
}

void TzdCompositeKeyFieldEngine::CheckValidBase(TzdKeyFieldDescriptor* aKeyField) {
  FindClass(aKeyField).CheckValid(aKeyField);
}

// ---------------------------------------------------------------------------
// TzdNumbersOnlyCKFE

TzdNumbersOnlyCKFE::TzdNumbersOnlyCKFE(TzdKeyFieldDescriptor* aKeyField) : TzdCompositeKeyFieldEngine(aKeyField) {
  // The base constructor has already chosen a build routine; string types replace it here, and
  // other types keep theirs. The build length set by ChooseBuild still limits how many digits are
  // kept.
  switch (GetFieldType()) {
    case zdtShortString: ckfeBuildKey = &R::ShortStrDigits; break;
    case zdtNullString: ckfeBuildKey = &R::NullStrDigits; break;
    case zdtWideString: ckfeBuildKey = &R::WideStrDigits; break;
    default: break;
  }
  UseBuildBothForRecords();
}

// ---------------------------------------------------------------------------

namespace {
constexpr const TzdUnit* kUsesKeyFieldEngineBase[] = {&zdllSyncUnit, &zdllUtilsUnit, &zdsdDataDictionaryUnit};
}  // namespace

void zdsdKeyFieldEngineBaseStartup() {
  TzdCompositeKeyFieldEngine::Register(TzdCompositeKeyFieldEngine::ClassInfo(), u"");
  TzdCompositeKeyFieldEngine::Register(TzdNumbersOnlyCKFE::ClassInfo(), u"NumbersOnly");
}

void zdsdKeyFieldEngineBaseShutdown() {
  {
    // This drops the cache's share only. An engine that is still alive holds its own shared
    // pointer, so its ranks remain valid.
    std::lock_guard guard(ByteRankCache().Lock);
    ByteRankCache().Entries.clear();
  }
  TzdCompositeKeyFieldEngine::Unregister(TzdNumbersOnlyCKFE::ClassInfo());
  TzdCompositeKeyFieldEngine::Unregister(TzdCompositeKeyFieldEngine::ClassInfo());
  // Taken after the Unregister calls have released the lock they take themselves. Deleting the
  // list and clearing the pointer happen under one lock, so FindClass sees either a whole list or
  // null.
  TRegistryGuard guard;
  delete gRegistry;
  gRegistry = nullptr;
}

constinit const TzdUnit zdsdKeyFieldEngineBaseUnit{u"zdsdKeyFieldEngineBase", &zdsdKeyFieldEngineBaseStartup,
                                                   &zdsdKeyFieldEngineBaseShutdown, kUsesKeyFieldEngineBase};

// ---------------------------------------------------------------------------
// The contractions of a collation

void zdForEachContraction(const UCollator* aCollator, bool aWithPrefixes, UErrorCode& aError,
                          const std::function<void(UChar32 aFirst, UChar32 aLast, std::u16string_view aText)>& aEach) {
  USet* contractions = uset_openEmpty();
  // Expansions are not asked for, hence the null argument. If this call fails, the loop does not
  // start, and the caller learns of it through aError.
  ucol_getContractionsAndExpansions(aCollator, contractions, nullptr, aWithPrefixes, &aError);
  std::u16string text(64, u'\0');
  // An item is either a range of single code points, reported with length 0 and its first and last
  // point, or a string, reported through the text buffer.
  for (int32_t i = 0; U_SUCCESS(aError) && i < uset_getItemCount(contractions); ++i) {
    UChar32 first = 0;
    UChar32 last = 0;
    auto item = [&] {
      return uset_getItem(contractions, i, &first, &last, reinterpret_cast<UChar*>(text.data()),
                          static_cast<int32_t>(text.size()), &aError);
    };
    int32_t length = item();
    if (aError == U_BUFFER_OVERFLOW_ERROR) {
      // ICU returns the needed length along with the overflow error. The error must be reset
      // before the second call, because ICU functions do nothing when handed a failure. A 70-unit
      // string thus enlarges the buffer from 64 to 70, and it stays that size.
      aError = U_ZERO_ERROR;
      text.resize(static_cast<size_t>(length));
      length = item();
    }
    if (U_FAILURE(aError)) break;
    // The view points into the shared buffer, which the next item overwrites, so the callback must
    // copy whatever it wants to keep.
    aEach(first, last, std::u16string_view(text.data(), static_cast<size_t>(length > 0 ? length : 0)));
  }
  uset_close(contractions);
}
