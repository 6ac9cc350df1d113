/*
 * Converts between text encodings, between values and their textual forms, and supplies small
 * comparison, bit array, name checking and error raising helpers for the rest of the engine. Text
 * to number runs in two stages: a scanner checks the spelling and yields digits or a magnitude,
 * then thin wrappers turn that into the requested type. Dates go the other way, decoded once into
 * calendar fields that a recursive formatter reads while it walks the format. The narrow string
 * variants mostly call the wide ones and convert the result. State kept between calls is small: a
 * version per thread, a cached "C" locale and one atomic hook pointer.
 */
#include "engine/base/zdllUtils.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <locale.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllWideString.h"
#include "platform/os/zdosDescriptor.h"
#include "platform/os/zdosSystemInfo.h"

namespace {

// Counts every control character as blank along with the space, so tabs and line breaks are
// trimmed too. Blanks above U+0020, such as the no-break space U+00A0, are kept.
bool IsBlank(char16_t c) { return c <= u' '; }

// Splits the way a string list reads its text: at CR, LF or CR LF; a final
// line break does not start another line.
std::vector<std::u16string_view> SplitLines(std::u16string_view aText) {
  // The views point into aText, so the text must outlive the returned vector.
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < aText.size()) {
    char16_t c = aText[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(aText.substr(start, i - start));
      // CR LF is one break: without this step the LF would yield an extra empty line.
      if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  // Holds only for text after the last break. "a\n\nb" gives "a", "" and "b", "a\n" gives just
  // "a", and an empty text gives no line at all.
  if (start < aText.size()) lines.push_back(aText.substr(start));
  return lines;
}

// Expects a code point that is no surrogate and at most U+10FFFF; zdUtf16ToUtf8 replaces lone
// surrogates before it calls. U+20AC, for example, takes the three byte branch and becomes E2 82
// AC.
void AppendUtf8(std::string& aOut, uint32_t aCp) {
  if (aCp < 0x80) {
    aOut += static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCp >> 6));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else if (aCp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCp >> 12));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCp >> 18));
    aOut += static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  }
}

// Above U+FFFF the value less 0x10000 has 20 bits, split ten and ten over the pair. U+1F600 leaves
// 0xF600, which gives D83D and DE00.
void AppendUtf16(std::u16string& aOut, uint32_t aCp) {
  if (aCp < 0x10000) {
    aOut += static_cast<char16_t>(aCp);
  } else {
    aCp -= 0x10000;
    aOut += static_cast<char16_t>(0xD800 + (aCp >> 10));
    aOut += static_cast<char16_t>(0xDC00 + (aCp & 0x3FF));
  }
}

}  // namespace

// The second loop stops at b, so a text of nothing but blanks ends with b equal to e and gives an
// empty result.
std::u16string zdTrim(std::u16string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && IsBlank(aText[b])) ++b;
  while (e > b && IsBlank(aText[e - 1])) --e;
  return std::u16string(aText.substr(b, e - b));
}

std::u16string zdTrimRight(std::u16string_view aText) {
  size_t e = aText.size();
  while (e > 0 && IsBlank(aText[e - 1])) --e;
  return std::u16string(aText.substr(0, e));
}

std::u16string zdTrimLeft(std::u16string_view aText) {
  size_t b = 0;
  while (b < aText.size() && IsBlank(aText[b])) ++b;
  return std::u16string(aText.substr(b));
}

// Drops blank lines at the end and brings the remaining breaks to CR LF. A single line comes back
// without a break and without trailing blanks; several lines keep their own trailing blanks and
// are followed by one empty line, so "a\nb\n\n" becomes "a\r\nb\r\n\r\n".
std::u16string zdTrimMessageText(std::u16string_view aText) {
  std::vector<std::u16string_view> lines = SplitLines(aText);
  while (!lines.empty() && zdTrim(lines.back()).empty()) lines.pop_back();
  if (lines.empty()) return std::u16string();
  if (lines.size() == 1) return zdTrimRight(lines.front());
  std::u16string result;
  for (std::u16string_view line : lines) {
    result += line;
    result += u"\r\n";
  }
  result += u"\r\n";
  return result;
}

// The separator itself goes into neither part. Without a separator the whole text is the first
// part and the second is emptied, which looks the same as a separator at the very end.
void zdSplitAtFirstOf(std::u16string_view aText, std::u16string_view aChars, std::u16string& aBefore,
                      std::u16string& aAfter) {
  for (size_t i = 0; i < aText.size(); ++i) {
    char16_t c = aText[i];
    // Characters above U+00FF never split, even when aChars lists them.
    if (c <= 0xFF && aChars.find(c) != std::u16string_view::npos) {
      aBefore.assign(aText.substr(0, i));
      aAfter.assign(aText.substr(i + 1));
      return;
    }
  }
  aBefore.assign(aText);
  aAfter.clear();
}

std::string zdUtf16ToUtf8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    uint32_t c = aText[i];
    // A lead surrogate counts as half of a pair only when a trail follows directly; any other
    // surrogate falls to the next branch and becomes U+FFFD, so the output is valid UTF-8 for
    // every input.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      // Undoes the split of AppendUtf16: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

// Never fails: each malformed sequence turns into one U+FFFD and decoding goes on behind it.
std::u16string zdUtf8ToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n) {
    uint8_t b = static_cast<uint8_t>(aText[i]);
    uint32_t cp;
    size_t len;
    // The smallest code point that needs this many bytes; anything below it is an overlong
    // spelling and is refused further down.
    uint32_t min;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F; len = 2; min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F; len = 3; min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07; len = 4; min = 0x10000;
    } else {
      // Stray continuation bytes and the bytes F8 to FF cannot start a sequence, so each is
      // replaced on its own.
      out += u'\xFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      uint8_t cb = static_cast<uint8_t>(aText[i + k]);
      // A byte that does not continue the sequence is left unread, because it may start the next
      // character.
      if ((cb & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // Refuses truncated and overlong sequences, values beyond Unicode and encoded surrogates. C0
    // 80 decodes to 0, which is below 0x80, and gives one U+FFFD for both bytes.
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\xFFFD';
      // Skips the bytes that were accepted, at least one, so the loop always advances. For E2 82
      // 41 k is 2, and the 41 is then read as "A".
      i += k;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

std::u16string zdAsciiToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  // The step over uint8_t prevents sign extension where char is signed: byte E9 becomes U+00E9,
  // not U+FFE9. Bytes from 80 up are thus taken as Latin-1.
  for (char c : aText) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}

// ---------------------------------------------------------------------------
// Engine and thread version

namespace {
// Zero means that the thread has set no version and follows kzdEngineVersion. Every thread starts
// that way.
thread_local int32_t tThreadVersion = 0;
}  // namespace

int32_t zdGetThreadVersion() { return tThreadVersion != 0 ? tThreadVersion : kzdEngineVersion; }

// The thread's version capped at the engine's, for a thread that has set a higher one.
int32_t zdGetThreadMinVersion() {
  int32_t v = zdGetThreadVersion();
  return v < kzdEngineVersion ? v : kzdEngineVersion;
}

// Passing 0 returns the calling thread to the engine version; other threads are not affected.
void zdSetThreadVersion(int32_t aVersion) { tThreadVersion = aVersion; }

// ---------------------------------------------------------------------------
// Comparisons

namespace {
// Compares instead of subtracting, as a difference could overflow or wrap for the wide and
// unsigned types. For floating point a NaN on either side makes both tests false and gives 0.
template <class T>
int Compare3(T a, T b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

uint8_t FoldAsciiByte(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// The strings carry their length in byte 0 and their text from byte 1 on, hence the loop from 1 to
// n inclusive. Lengths above aMaxLength are cut to it, so no byte behind the declared capacity is
// read. When the common part is equal, the shorter string comes first.
int CompareShortStrings(const uint8_t* a, const uint8_t* b, uint8_t aMaxLength, bool aFold) {
  size_t la = a[0] < aMaxLength ? a[0] : aMaxLength;
  size_t lb = b[0] < aMaxLength ? b[0] : aMaxLength;
  size_t n = la < lb ? la : lb;
  for (size_t i = 1; i <= n; ++i) {
    uint8_t x = aFold ? FoldAsciiByte(a[i]) : a[i];
    uint8_t y = aFold ? FoldAsciiByte(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  return Compare3(la, lb);
}
}  // namespace

int zdCompareByte(uint8_t a, uint8_t b) { return Compare3(a, b); }
int zdCompareWord(uint16_t a, uint16_t b) { return Compare3(a, b); }
int zdCompareCardinal(uint32_t a, uint32_t b) { return Compare3(a, b); }
int zdCompareShortInt(int8_t a, int8_t b) { return Compare3(a, b); }
int zdCompareSmallInt(int16_t a, int16_t b) { return Compare3(a, b); }
int zdCompareInteger(int32_t a, int32_t b) { return Compare3(a, b); }
int zdCompareInt64(int64_t a, int64_t b) { return Compare3(a, b); }
int8_t zdCompareInt64Ref(const int64_t& a, const int64_t& b) { return static_cast<int8_t>(Compare3(a, b)); }
// Goes through integers because the language leaves the order of pointers into unrelated objects
// unspecified.
int zdComparePointer(const void* a, const void* b) {
  return Compare3(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}
int zdCompareSingle(float a, float b) { return Compare3(a, b); }
int zdCompareDouble(double a, double b) { return Compare3(a, b); }

int zdCompareBytes(const void* a, const void* b, size_t aLength) {
  // Returns before memcmp, so the pointers of empty spans, which may be null, are never passed to
  // it.
  if (aLength == 0) return 0;
  int r = std::memcmp(a, b, aLength);
  // memcmp promises only the sign of its result; callers get exactly -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Lexicographic by unsigned bytes, with length as the tie-break: {1, 2} comes before {1, 2, 0},
// and {2} after both.
int zdCompareByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  int r = zdCompareBytes(a.data(), b.data(), n);
  return r != 0 ? r : Compare3(a.size(), b.size());
}

int zdCompareShortString(const uint8_t* a, const uint8_t* b, uint8_t aMaxLength) {
  return CompareShortStrings(a, b, aMaxLength, false);
}

int zdCompareShortStringIC(const uint8_t* a, const uint8_t* b, uint8_t aMaxLength) {
  return CompareShortStrings(a, b, aMaxLength, true);
}

// The order follows the default locale, so it may differ between systems; the ordinal comparisons
// in this unit do not depend on it.
int zdCompareStringSystemLocale(std::u16string_view a, std::u16string_view b) {
  return zdLocaleCompareString(zdDefaultLocale(), 0, a, b);
}

int zdCompareTextSystemLocale(std::u16string_view a, std::u16string_view b) {
  return zdLocaleCompareString(zdDefaultLocale(), kzdNormIgnoreCase, a, b);
}

// ---------------------------------------------------------------------------
// Equality, minimum and maximum

bool zdSameTextAscii(std::u16string_view a, std::u16string_view b) {
  // The folding below maps one unit to one unit, so texts of different length can never match.
  // Only a to z are folded; accented letters must agree exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool zdSameByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && zdCompareBytes(a.data(), b.data(), a.size()) == 0;
}

bool zdIsEqualGUID(const TzdGUID& a, const TzdGUID& b) {
  return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, sizeof a.D4) == 0;
}

// The prefix comes first in the argument list. An empty prefix matches every text.
bool zdStartsWith(std::u16string_view aPrefix, std::u16string_view aText) {
  return aPrefix.size() <= aText.size() && aText.substr(0, aPrefix.size()) == aPrefix;
}

uint16_t zdMaxWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
uint32_t zdMinCardinal(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t zdMaxCardinal(uint32_t a, uint32_t b) { return a > b ? a : b; }
int32_t zdMinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t zdMaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
int64_t zdMinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t zdMaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }

// ---------------------------------------------------------------------------
// Bit arrays

void zdClearAllBits(uint32_t* aArray, uint32_t aCount) { std::memset(aArray, 0, (size_t(aCount) + 7) / 8); }

// Works on whole bytes: a count of 10 writes two bytes and so touches bits 10 to 15 as well, while
// the bytes behind them keep their value.
void zdSetAllBits(uint32_t* aArray, uint32_t aCount) { std::memset(aArray, 0xFF, (size_t(aCount) + 7) / 8); }

// Bits are numbered from the lowest one of word 0: index 37 is bit 5 of word 1. The index is not
// checked against the array's size, here or in the two functions below.
void zdClearBit(uint32_t* aArray, uint32_t aIndex) { aArray[aIndex / 32] &= ~(uint32_t(1) << (aIndex % 32)); }

void zdSetBit(uint32_t* aArray, uint32_t aIndex) { aArray[aIndex / 32] |= uint32_t(1) << (aIndex % 32); }

bool zdIsBitSet(const uint32_t* aArray, uint32_t aIndex) {
  return (aArray[aIndex / 32] & (uint32_t(1) << (aIndex % 32))) != 0;
}

int32_t zdFindFirstClearBit(const uint32_t* aArray, int32_t aCount) {
  if (aCount <= 0) return -1;
  const int32_t words = (aCount + 31) / 32;
  for (int32_t w = 0; w < words; ++w) {
    uint32_t clear = ~aArray[w];
    // Full words must be skipped here because __builtin_ctz is undefined for 0.
    if (clear == 0) continue;
    int32_t bit = w * 32 + __builtin_ctz(clear);
    // The last word may hold clear bits beyond aCount. With a count of 40, word 0 full and 0xFF in
    // word 1, the first clear bit is 32 + 8 = 40, which is outside, so the answer is -1.
    return bit < aCount ? bit : -1;
  }
  return -1;
}

// Like the fill functions it handles whole bytes, so up to seven bits behind aCount in the last
// byte are merged too.
void zdOrBits(uint32_t* aDest, const uint32_t* aSource, uint32_t aCount) {
  auto* d = reinterpret_cast<uint8_t*>(aDest);
  const auto* s = reinterpret_cast<const uint8_t*>(aSource);
  for (size_t i = 0, n = (size_t(aCount) + 7) / 8; i < n; ++i) d[i] |= s[i];
}

// ---------------------------------------------------------------------------
// Strings

void zdCharLower(char16_t* aText) {
  if (aText == nullptr) return;
  for (size_t i = 0; aText[i] != 0; ++i) {
    char16_t c = aText[i];
    // Looking one unit ahead stays inside the text: aText[i] is not the terminator, so aText[i +
    // 1] is at worst the terminator itself.
    if (U16_IS_LEAD(c) && U16_IS_TRAIL(aText[i + 1])) {
      UChar32 cp = u_tolower(U16_GET_SUPPLEMENTARY(c, aText[i + 1]));
      // Results are stored only when they take as many units as the source, so the text keeps its
      // length and can be changed in place.
      if (cp > 0xFFFF) {
        aText[i] = U16_LEAD(cp);
        aText[i + 1] = U16_TRAIL(cp);
      }
      ++i;
    } else if (!U16_IS_SURROGATE(c)) {
      // u_tolower maps one code point to one code point, independent of the locale. Lone
      // surrogates never get here and stay as they are.
      UChar32 cp = u_tolower(c);
      if (cp <= 0xFFFF) aText[i] = static_cast<char16_t>(cp);
    }
  }
}

// The result points into aText. An empty pattern counts as not found, unlike in zdCompareContains,
// where an empty part is contained in every text.
const char16_t* zdStrPosW(const char16_t* aText, const char16_t* aPattern) {
  if (aText == nullptr || aPattern == nullptr || *aPattern == 0) return nullptr;
  std::u16string_view text(aText), pattern(aPattern);
  size_t at = text.find(pattern);
  return at == std::u16string_view::npos ? nullptr : aText + at;
}

// Shaped like a comparison: 0 means that the part was found, -1 that it was not.
int zdCompareContains(std::u16string_view aText, std::u16string_view aPart) {
  return aText.find(aPart) != std::u16string_view::npos ? 0 : -1;
}

namespace {
char16_t FoldAscii16(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Compares at most aMaxLen units. The result is the difference of the first differing units, so
// callers may rely on its sign but not on -1 or 1.
int StrLComp(const char16_t* a, const char16_t* b, size_t aMaxLen, bool aFold) {
  for (size_t i = 0; i < aMaxLen; ++i) {
    char16_t x = aFold ? FoldAscii16(a[i]) : a[i];
    char16_t y = aFold ? FoldAscii16(b[i]) : b[i];
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    // The units are equal here, so a zero means that both strings end together; reading on would
    // pass their terminators.
    if (x == 0) break;
  }
  return 0;
}
}  // namespace

int zdStrLCompW(const char16_t* a, const char16_t* b, size_t aMaxLen) { return StrLComp(a, b, aMaxLen, false); }

int zdStrLICompW(const char16_t* a, const char16_t* b, size_t aMaxLen) { return StrLComp(a, b, aMaxLen, true); }

// The buffer needs room for aMaxLen + 1 units, as the terminator is written behind the copied
// text: "abcdef" with a maximum of 4 fills five units.
void zdStrToWideBuffer(std::u16string_view aText, char16_t* aBuffer, size_t aMaxLen) {
  if (aBuffer == nullptr) return;
  size_t n = aText.size() < aMaxLen ? aText.size() : aMaxLen;
  if (n > 0) std::memcpy(aBuffer, aText.data(), n * sizeof(char16_t));
  aBuffer[n] = 0;
}

// Widens byte by byte and writes no terminator; aCount must cover one if the caller needs it.
void zdAnsiToWideChars(const char* aBytes, char16_t* aBuffer, size_t aCount) {
  for (size_t i = 0; i < aCount; ++i) aBuffer[i] = static_cast<char16_t>(static_cast<uint8_t>(aBytes[i]));
}

void zdSwapWideBytes(char16_t* aBuffer, size_t aCount) {
  for (size_t i = 0; i < aCount; ++i) {
    char16_t c = aBuffer[i];
    // The shift to the left is done in int and leaves bits above 16, which the cast drops: 0x1234
    // becomes 0x3412.
    aBuffer[i] = static_cast<char16_t>((c >> 8) | (c << 8));
  }
}

namespace {
// The top four bits are folded back into bits 4 to 7 and then cleared, so the hash stays below
// 2^28 and the next shift loses nothing. The bytes 61 and 62 give 0x61, then 0x610 + 0x62 = 0x672.
uint32_t HashELFStep(uint32_t h, uint8_t aByte) {
  h = (h << 4) + aByte;
  uint32_t g = h & 0xF0000000u;
  if (g != 0) h ^= g >> 24;
  return h & ~g;
}
}  // namespace

uint32_t zdHashELF(const void* aBuffer, size_t aLength) {
  const auto* p = static_cast<const uint8_t*>(aBuffer);
  uint32_t h = 0;
  for (size_t i = 0; i < aLength; ++i) h = HashELFStep(h, p[i]);
  return h;
}

// Feeds the low byte of each unit before the high one, which gives the same hash as zdHashELF over
// the text's memory on a little-endian machine.
uint32_t zdHashELFString(std::u16string_view aText) {
  uint32_t h = 0;
  for (char16_t c : aText) {
    h = HashELFStep(h, static_cast<uint8_t>(c & 0xFF));
    h = HashELFStep(h, static_cast<uint8_t>(c >> 8));
  }
  return h;
}

bool zdFindCmdLineSwitch(std::u16string_view aName) {
  for (const std::string& arg : zdosCommandLineArguments()) {
    // One leading "-" or "/" marks a switch and is removed. The rest must equal the name as a
    // whole, apart from case: "-name=1" does not match "name", and "--name" is compared as
    // "-name".
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
    std::u16string rest = zdUtf8ToUtf16(std::string_view(arg).substr(1));
    if (TzdStringList::CompareOrdinalIgnoreCase(rest, aName) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Conversions to text

namespace {

constexpr int64_t kMsPerDay = 86400000;

// The defaults are day zero of the date type, Saturday 1899-12-30 at midnight. Decode returns them
// unchanged for NaN and infinities.
struct TDecoded {
  int Year = 1899, Month = 12, Day = 30;
  int DayOfWeek = 7;  // 1 = Sunday
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int64_t TimeMs = 0;
};

// Day number since 1899-12-30 to year, month, day (proleptic Gregorian).
void CivilFromDays(int64_t aDays, int& aYear, int& aMonth, int& aDay) {
  int64_t z = aDays - 25569 + 719468;  // shift the epoch to 0000-03-01
  // Division that rounds down for negative values too, so dates before the shifted epoch fall into
  // the right 400 year cycle of 146097 days.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days to find the year within the cycle. Years start in March, which puts
  // the leap day at their end. Day 0 gives era 4, doe 109511 and yoe 299, hence 1899; doy is then
  // 304, mp 9 and the day 30, which is December 30.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  aYear = static_cast<int>(m <= 2 ? y + 1 : y);
  aMonth = static_cast<int>(m);
  aDay = static_cast<int>(d);
}

TDecoded Decode(TzdDateTime aValue) {
  TDecoded r;
  if (!std::isfinite(aValue)) return r;
  double whole = std::trunc(aValue);
  int64_t days = static_cast<int64_t>(whole);
  // The fraction counts forward from midnight even for negative dates, so its sign is dropped:
  // -1.25 is 06:00 on 1899-12-29, not 18:00 on the day before.
  int64_t ms = static_cast<int64_t>(std::llround(std::fabs(aValue - whole) * kMsPerDay));
  // Rounding can reach a full day. It is held at 23:59:59.999 because the date has been split off
  // already and would not move along.
  if (ms >= kMsPerDay) ms = kMsPerDay - 1;
  CivilFromDays(days, r.Year, r.Month, r.Day);
  int64_t dow = (days + 6) % 7;  // day 0 was a Saturday
  // The remainder of a negative number is negative in C++. Day -7 gives -1, then 6, which is
  // Saturday again like day 0.
  if (dow < 0) dow += 7;
  r.DayOfWeek = static_cast<int>(dow) + 1;
  r.TimeMs = ms;
  r.Hour = static_cast<int>(ms / 3600000);
  r.Minute = static_cast<int>(ms / 60000 % 60);
  r.Second = static_cast<int>(ms / 1000 % 60);
  r.MSec = static_cast<int>(ms % 1000);
  return r;
}

// Pads with zeros to at least aDigits, the sign not counted, and never cuts: 7 with two digits is
// "07", while 123 stays "123".
void AppendNumber(std::u16string& aOut, int64_t aValue, int aDigits) {
  std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
  if (aValue < 0) aOut += u'-';
  for (int i = static_cast<int>(digits.size()); i < aDigits; ++i) aOut += u'0';
  for (char c : digits) aOut += static_cast<char16_t>(c);
}

char16_t Upper(char16_t c) { return FoldAscii16(c); }

bool StartsWithIC(std::u16string_view aText, size_t aPos, std::u16string_view aWhat) {
  // Checked first so that the loop cannot read behind the format when fewer characters are left
  // than aWhat has.
  if (aPos + aWhat.size() > aText.size()) return false;
  for (size_t i = 0; i < aWhat.size(); ++i) {
    if (Upper(aText[aPos + i]) != Upper(aWhat[i])) return false;
  }
  return true;
}

// Walks a format once and appends to fOut; named formats recurse into Append and write to the same
// result. The decoded value and the settings are held by reference and must outlive the formatter.
class TDateTimeFormatter {
 public:
  TDateTimeFormatter(const TDecoded& aValue, const TzdFormatSettings& aSettings) : fValue(aValue), fSettings(aSettings) {}

  void Append(std::u16string_view aFormat, int aNesting) {
    // Nested named formats (c, ddddd, t) cannot loop: they expand at most a
    // few levels deep even when a setting names itself.
    if (aNesting > 2) return;
    // Belongs to one call, so a nested format starts without a preceding letter and cannot
    // influence the meaning of an M in the format around it.
    char16_t lastToken = 0;
    size_t i = 0;
    while (i < aFormat.size()) {
      const char16_t starter = aFormat[i];
      char16_t token = Upper(starter);
      const size_t start = i;
      ++i;
      if (token >= u'A' && token <= u'Z') {
        // An M right after the hour means minutes. Only letters update lastToken, so the colon in
        // "hh:mm" does not hide the hour. As N is then remembered, a further M is the month again.
        if (token == u'M' && lastToken == u'H') token = u'N';
        lastToken = token;
      }
      // Consumes the rest of a run of the same letter, in either case, and returns its length. It
      // moves i, so a branch may call it once at most.
      auto count = [&]() {
        size_t n = 1;
        while (i < aFormat.size() && Upper(aFormat[i]) == Upper(starter)) ++i, ++n;
        return n;
      };
      switch (token) {
        case u'Y': {
          size_t n = count();
          // One or two letters give the year within the century, more give four digits: 2024
          // becomes "24" or "2024".
          if (n <= 2) AppendNumber(fOut, fValue.Year % 100, 2);
          else AppendNumber(fOut, fValue.Year, 4);
          break;
        }
        case u'M': {
          size_t n = count();
          if (n == 1) AppendNumber(fOut, fValue.Month, 1);
          else if (n == 2) AppendNumber(fOut, fValue.Month, 2);
          else if (n == 3) fOut += fSettings.ShortMonthNames[fValue.Month - 1];
          else fOut += fSettings.LongMonthNames[fValue.Month - 1];
          break;
        }
        // One or two letters give the day number, three or four a weekday name, five the short
        // date format and six or more the long one. DayOfWeek starts at 1, the name arrays at 0.
        case u'D': {
          size_t n = count();
          if (n == 1) AppendNumber(fOut, fValue.Day, 1);
          else if (n == 2) AppendNumber(fOut, fValue.Day, 2);
          else if (n == 3) fOut += fSettings.ShortDayNames[fValue.DayOfWeek - 1];
          else if (n == 4) fOut += fSettings.LongDayNames[fValue.DayOfWeek - 1];
          else if (n == 5) Append(fSettings.ShortDateFormat, aNesting + 1);
          else Append(fSettings.LongDateFormat, aNesting + 1);
          break;
        }
        case u'H': {
          size_t n = count();
          int hour = fValue.Hour;
          // The twelve hour clock applies only when an AM/PM mark follows later in the format.
          // Hours 0 and 12 then show as 12, and 13 as 1.
          if (TwelveHourAhead(aFormat, i)) {
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          AppendNumber(fOut, hour, n >= 2 ? 2 : 1);
          break;
        }
        case u'N': {
          size_t n = count();
          AppendNumber(fOut, fValue.Minute, n >= 2 ? 2 : 1);
          break;
        }
        case u'S': {
          size_t n = count();
          AppendNumber(fOut, fValue.Second, n >= 2 ? 2 : 1);
          break;
        }
        case u'Z': {
          size_t n = count();
          // Fewer than three letters print the plain number, so 7 ms is "7" with z and "007" with
          // zzz.
          AppendNumber(fOut, fValue.MSec, n >= 3 ? 3 : 1);
          break;
        }
        case u'T': {
          size_t n = count();
          Append(n == 1 ? fSettings.ShortTimeFormat : fSettings.LongTimeFormat, aNesting + 1);
          break;
        }
        case u'C':
          // Called only to swallow a run of the letter, so that "cc" does not print the value
          // twice.
          count();
          Append(fSettings.ShortDateFormat, aNesting + 1);
          // Exactly midnight prints the date alone; any other time adds a space and the long time.
          if (fValue.TimeMs != 0) {
            fOut += u' ';
            Append(fSettings.LongTimeFormat, aNesting + 1);
          }
          break;
        case u'A': {
          const bool pm = fValue.Hour >= 12;
          if (StartsWithIC(aFormat, start, u"AM/PM")) {
            // The mark is copied from the format itself and so keeps its case: in "am/pm" the
            // afternoon half starts three characters further on.
            fOut += aFormat.substr(pm ? start + 3 : start, 2);
            i = start + 5;
          } else if (StartsWithIC(aFormat, start, u"A/P")) {
            fOut += aFormat[pm ? start + 2 : start];
            i = start + 3;
          } else if (StartsWithIC(aFormat, start, u"AMPM")) {
            // This form takes its text from the settings instead of the format.
            fOut += pm ? fSettings.TimePMString : fSettings.TimeAMString;
            i = start + 4;
          } else {
            // An A that starts none of the three marks is plain text, and i already stands behind
            // it.
            fOut += starter;
          }
          break;
        }
        case u'/':
          fOut += fSettings.DateSeparator;
          break;
        case u':':
          fOut += fSettings.TimeSeparator;
          break;
        case u'\'':
        case u'"': {
          size_t close = aFormat.find(starter, i);
          // A quote without its partner makes the rest of the format literal.
          if (close == std::u16string_view::npos) close = aFormat.size();
          fOut += aFormat.substr(i, close - i);
          i = close < aFormat.size() ? close + 1 : close;
          break;
        }
        default:
          fOut += starter;
          break;
      }
    }
  }

  std::u16string& Result() { return fOut; }

 private:
  // Whether an AM/PM specifier follows before the next hour specifier.
  static bool TwelveHourAhead(std::u16string_view aFormat, size_t aPos) {
    while (aPos < aFormat.size()) {
      char16_t c = Upper(aFormat[aPos]);
      // Each hour looks only as far as the next one, so a format with two times can show one on
      // each clock.
      if (c == u'H') return false;
      if (c == u'A' && (StartsWithIC(aFormat, aPos, u"AM/PM") || StartsWithIC(aFormat, aPos, u"A/P") ||
                        StartsWithIC(aFormat, aPos, u"AMPM"))) {
        return true;
      }
      // Quoted text is stepped over, so an "a/p" inside a literal does not switch the clock. An
      // unclosed quote leaves only literal text, hence false.
      if (c == u'\'' || c == u'"') {
        size_t close = aFormat.find(aFormat[aPos], aPos + 1);
        if (close == std::u16string_view::npos) return false;
        aPos = close;
      }
      ++aPos;
    }
    return false;
  }

  const TDecoded& fValue;
  const TzdFormatSettings& fSettings;
  std::u16string fOut;
};

std::string ToDefaultCodePage(const std::u16string& aText) { return zdWideStringToString(aText, 0); }

}  // namespace

std::u16string zdFormatDateTime(std::u16string_view aFormat, TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  TDecoded value = Decode(aValue);
  TDateTimeFormatter f(value, aSettings);
  f.Append(aFormat.empty() ? std::u16string_view(u"C") : aFormat, 0);
  // Result returns a reference, so the move is needed to hand over the buffer without copying it.
  return std::move(f.Result());
}

std::u16string zdIntToStr(int32_t aValue) { return zdAsciiToUtf16(std::to_string(aValue)); }
std::u16string zdInt64ToStr(int64_t aValue) { return zdAsciiToUtf16(std::to_string(aValue)); }

std::u16string zdFloatToStr(double aValue, const TzdFormatSettings& aSettings) {
  return zdFloatToText(aValue, TzdFloatFormat::General, 15, 0, aSettings);
}

std::u16string zdTimeToStr(TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  return zdFormatDateTime(aSettings.LongTimeFormat, aValue, aSettings);
}

std::u16string zdDateToStr(TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  return zdFormatDateTime(aSettings.ShortDateFormat, aValue, aSettings);
}

std::u16string zdDateTimeToStr(TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  return zdFormatDateTime(u"c", aValue, aSettings);
}

std::u16string zdGUIDToStr(const TzdGUID& aGUID) {
  std::u16string s = u"{";
  s += zdIntToHex(aGUID.D1, 8);
  s += u'-';
  s += zdIntToHex(aGUID.D2, 4);
  s += u'-';
  s += zdIntToHex(aGUID.D3, 4);
  s += u'-';
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of D4 form a group of their own, which gives the usual 8-4-4-4-12
    // layout.
    if (i == 2) s += u'-';
    s += zdIntToHex(aGUID.D4[i], 2);
  }
  s += u'}';
  return s;
}

std::string zdIntToStrA(int32_t aValue) { return std::to_string(aValue); }
std::string zdInt64ToStrA(int64_t aValue) { return std::to_string(aValue); }
// Like the date and time variants below, this converts the finished wide text, so narrow and wide
// output cannot drift apart.
std::string zdFloatToStrA(double aValue, const TzdFormatSettings& aSettings) {
  return ToDefaultCodePage(zdFloatToStr(aValue, aSettings));
}
std::string zdTimeToStrA(TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  return ToDefaultCodePage(zdTimeToStr(aValue, aSettings));
}
std::string zdDateToStrA(TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  return ToDefaultCodePage(zdDateToStr(aValue, aSettings));
}
std::string zdDateTimeToStrA(TzdDateTime aValue, const TzdFormatSettings& aSettings) {
  return ToDefaultCodePage(zdDateTimeToStr(aValue, aSettings));
}
std::string zdGUIDToStrA(const TzdGUID& aGUID) { return zdUtf16ToUtf8(zdGUIDToStr(aGUID)); }

bool zdTryStrToInt(std::u16string_view aText, int aBits, int64_t& aValue) {
  const TzdIntegerScan scan = zdScanInt(aText, aBits);
  // All or nothing: trailing text, a missing digit or an overflow gives false and leaves aValue
  // untouched.
  if (!scan.Whole || scan.Overflow) return false;
  aValue = scan.Value;
  return true;
}

// Reads as far as the text is a number and reports separately whether all of it was one: "12ab"
// gives the value 12 with Whole false. Widths other than 32 and 64 return the scan as constructed.
TzdIntegerScan zdScanInt(std::u16string_view aText, int aBits, bool aLoneX) {
  TzdIntegerScan scan;
  if (aBits != 32 && aBits != 64) return scan;
  size_t i = 0, n = aText.size();
  while (i < n && IsBlank(aText[i])) ++i;
  while (n > i && IsBlank(aText[n - 1])) --n;
  bool negative = false;
  if (i < n && (aText[i] == u'-' || aText[i] == u'+')) negative = aText[i++] == u'-';
  unsigned base = 10;
  // Hexadecimal is spelled $1F or 0x1F, and x1F only when the caller allows it. The sign comes
  // before the prefix, so "-$10" is -16.
  if (i < n && (aText[i] == u'$' || (aLoneX && (aText[i] == u'x' || aText[i] == u'X')))) {
    base = 16;
    ++i;
  } else if (i + 1 < n && aText[i] == u'0' && (aText[i + 1] == u'x' || aText[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // The largest magnitude the text may spell: any pattern of the width in
  // hexadecimal; the signed range in decimal (one more below zero).
  const uint64_t patternMax = aBits == 64 ? UINT64_MAX : uint64_t(UINT32_MAX);
  const uint64_t signedMax = aBits == 64 ? uint64_t(INT64_MAX) : uint64_t(INT32_MAX);
  // With 32 bits "-2147483648" fits while "2147483648" overflows, and "$FFFFFFFF" is accepted as a
  // bit pattern.
  const uint64_t limit = base == 16 ? patternMax : signedMax + (negative ? 1 : 0);
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < n; ++i, ++digits) {
    const char16_t c = aText[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    // A digit that would leave the range ends the value; the digits after it
    // only tell whether the text is an integer.
    if (!scan.Overflow && v > (limit - digit) / base) scan.Overflow = true;
    // The test above divides so that it cannot overflow itself. For the limit 2147483647 and v =
    // 214748364, digit 7 still fits, while 8 gives (limit - 8) / 10 = 214748363, which v exceeds.
    if (!scan.Overflow) v = v * base + digit;
  }
  scan.Negative = negative;
  if (negative) v = 0 - v;  // two's complement, in unsigned arithmetic
  // Narrowing to 32 bits before widening extends the sign, so the pattern $FFFFFFFF gives -1
  // instead of 4294967295.
  scan.Value = aBits == 64 ? static_cast<int64_t>(v) : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
  // A sign or prefix without digits is no integer, nor is a text with anything left behind its
  // digits.
  scan.Whole = i == n && digits > 0;
  return scan;
}

// Yields the value as 0.Digits times ten to the Exponent, without zeros at either end of Digits.
// "-012.50e3" collects "01250" with the point after 3 digits; one leading zero is cut, leaving
// "125" and the exponent 3 - 1 + 3 = 5. On failure aNumber is unchanged.
bool zdScanDecimal(std::u16string_view aText, TzdDecimalDigits& aNumber) {
  size_t i = 0, n = aText.size();
  while (i < n && IsBlank(aText[i])) ++i;
  while (n > i && IsBlank(aText[n - 1])) --n;
  bool negative = false;
  if (i < n && (aText[i] == u'-' || aText[i] == u'+')) negative = aText[i++] == u'-';
  std::string mantissa;
  size_t point = SIZE_MAX;  // digits before the full stop
  for (; i < n; ++i) {
    const char16_t c = aText[i];
    if (c >= u'0' && c <= u'9') {
      mantissa += static_cast<char>(c);
    } else if (c == u'.' && point == SIZE_MAX) {
      point = mantissa.size();
    } else {
      break;
    }
  }
  // At least one digit is required on either side of the point: ".5" and "5." pass, "." and "e5"
  // do not.
  if (mantissa.empty()) return false;
  if (point == SIZE_MAX) point = mantissa.size();
  // An exponent beyond every type's range only needs to stay beyond it.
  constexpr int64_t kExponentBound = 1000000000;
  int64_t exponent = 0;
  if (i < n && (aText[i] == u'e' || aText[i] == u'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (aText[i] == u'-' || aText[i] == u'+')) negativeExponent = aText[i++] == u'-';
    size_t exponentDigits = 0;
    for (; i < n && aText[i] >= u'0' && aText[i] <= u'9'; ++i, ++exponentDigits) {
      // Capping at every step keeps the product small enough for int64_t, however many digits the
      // exponent has.
      exponent = std::min(exponent * 10 + (aText[i] - u'0'), kExponentBound);
    }
    if (exponentDigits == 0) return false;
    if (negativeExponent) exponent = -exponent;
  }
  // Catches whatever stopped the loops early, such as a second point, a comma or a blank inside
  // the number.
  if (i != n) return false;
  // For a mantissa of zeros the search gives npos, which min turns into the size tested below;
  // last is not used in that case.
  const size_t lead = std::min(mantissa.find_first_not_of('0'), mantissa.size());
  const size_t last = mantissa.find_last_not_of('0');
  aNumber.Negative = negative;
  // Zero has no digits and the exponent 0, but its sign is kept, so "-0" later converts to
  // negative zero.
  if (lead == mantissa.size()) {
    aNumber.Digits.clear();
    aNumber.Exponent = 0;
    return true;
  }
  aNumber.Digits = mantissa.substr(lead, last + 1 - lead);
  const int64_t position = static_cast<int64_t>(point) - static_cast<int64_t>(lead) + exponent;
  // The clamp guarantees that the cast to 32 bits keeps the value; the bounds of two billion fit.
  aNumber.Exponent = static_cast<int32_t>(std::clamp(position, -2 * kExponentBound, 2 * kExponentBound));
  return true;
}

namespace {

// The decimal as the C library reads it: "0.<digits>e<exponent>".
std::string DecimalAscii(const TzdDecimalDigits& aNumber) {
  return (aNumber.Negative ? "-0." : "0.") + aNumber.Digits + "e" + std::to_string(aNumber.Exponent);
}

// Rounds straight to T. Going through double for a float would round twice and could give a
// different neighbour.
template <class T>
T DecimalToBinary(const TzdDecimalDigits& aNumber) {
  if (aNumber.Digits.empty()) return aNumber.Negative ? -T(0) : T(0);
  const std::string text = DecimalAscii(aNumber);
  T value = 0;
  // from_chars ignores the locale, and DecimalAscii always writes a full stop. On a range error it
  // leaves value alone, so the branch below must set it: "1e400" has the exponent 401 and becomes
  // infinity as a double.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Rounded to zero or beyond the largest value: the decimal point tells.
    value = aNumber.Exponent > 0 ? std::numeric_limits<T>::infinity() : T(0);
    if (aNumber.Negative) value = -value;
  }
  return value;
}

}  // namespace

float zdDecimalToSingle(const TzdDecimalDigits& aNumber) { return DecimalToBinary<float>(aNumber); }
double zdDecimalToDouble(const TzdDecimalDigits& aNumber) { return DecimalToBinary<double>(aNumber); }

long double zdDecimalToExtended(const TzdDecimalDigits& aNumber) {
  if (aNumber.Digits.empty()) return aNumber.Negative ? -0.0L : 0.0L;
  // The C library rounds correctly, subnormal results included; its locale
  // is fixed to "C" so that the full stop is the separator.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string text = DecimalAscii(aNumber);
  return strtold_l(text.c_str(), nullptr, c);
}

// Any failure gives the default, an overflow included, so callers cannot tell it from a text that
// really spells that number.
int64_t zdStrToInt64Def(std::u16string_view aText, int64_t aDefault) {
  int64_t value = 0;
  return zdTryStrToInt(aText, 64, value) ? value : aDefault;
}

int32_t zdAnsiStrToIntDef(std::string_view aText, int32_t aDefault) {
  int64_t value = 0;
  // zdScanInt has already brought the value into the 32 bit range, so the cast loses nothing.
  return zdTryStrToInt(zdAsciiToUtf16(aText), 32, value) ? static_cast<int32_t>(value) : aDefault;
}

TzdTimeStamp zdMakeTimeStamp(int32_t aDay, int32_t aMilliseconds) {
  TzdTimeStamp ts;
  ts.Date = aDay;
  ts.Time = aMilliseconds;
  return ts;
}

// ---------------------------------------------------------------------------
// Names

bool zdIsValidNameChar(char16_t aChar) {
  // Only printable ASCII can pass, the space included; zdCheckValidName refuses spaces at the ends
  // by itself.
  if (aChar < 0x20 || aChar > 0x7E) return false;
  switch (aChar) {
    case u'"': case u'\'': case u'*': case u',': case u'/': case u':': case u';':
    case u'<': case u'=': case u'>': case u'?': case u'\\': case u'`': case u'|':
      return false;
    default:
      return true;
  }
}

// Returns 0 for a valid name, otherwise what zdSetMessage returns for the first rule broken. The
// test for an empty name must stay first, because the later ones read the first and last
// character.
int32_t zdCheckValidName(std::u16string_view aName, int32_t aErrorCode, bool aAllowEmpty, bool aAllowReserved) {
  const std::u16string org = std::u16string(kzdOrgMarker) + u" ";
  if (aName.empty()) {
    if (aAllowEmpty) return 0;
    return static_cast<int32_t>(zdSetMessage(aErrorCode, org + u"Empty string is not allowed."));
  }
  if (aName.front() == u' ' || aName.back() == u' ') {
    return static_cast<int32_t>(zdSetMessage(aErrorCode, org + u"Leading/trailing spaces are not allowed."));
  }
  if (aName.size() > kzdMaxNameLength) {
    return static_cast<int32_t>(
        zdSetMessage(aErrorCode, org + u"Maximum length of 128 characters has been exceeded."));
  }
  for (char16_t c : aName) {
    if (!zdIsValidNameChar(c)) {
      std::u16string text = org + u"\"";
      text += c;
      text += u"\" is not a valid character.";
      return static_cast<int32_t>(zdSetMessage(aErrorCode, text));
    }
  }
  // The dollar sign passes the character test above, so it is refused here, and only at the start
  // of a name.
  if (!aAllowReserved && aName.front() == u'$') {
    return static_cast<int32_t>(zdSetMessage(aErrorCode, org + u"Reserved Identifier not allowed."));
  }
  return 0;
}

std::u16string zdMakeValidName(std::u16string_view aText) {
  // Cutting comes first, so spaces that the cut leaves at the end are replaced as well. Each bad
  // character becomes one underscore: " a*b " turns into "_a_b_". An empty text stays empty and a
  // leading "$" is kept.
  std::u16string name(aText.substr(0, kzdMaxNameLength));
  size_t lead = 0;
  while (lead < name.size() && name[lead] == u' ') name[lead++] = u'_';
  for (size_t i = lead; i < name.size(); ++i) {
    if (!zdIsValidNameChar(name[i])) name[i] = u'_';
  }
  for (size_t i = name.size(); i > lead && name[i - 1] == u' '; --i) name[i - 1] = u'_';
  return name;
}

// Has its own set of forbidden characters and sets no limit on length, spaces or non-ASCII
// letters, so a table name may fail zdCheckValidName.
bool zdIsValidTableName(std::u16string_view aName) {
  return !aName.empty() && aName.find_first_of(u"\"*./:<>?\\|") == std::u16string_view::npos;
}

// ---------------------------------------------------------------------------
// Operating-system errors

void zdRaiseOSError(int aOSError, std::u16string_view aAction, int32_t aErrorCode) {
  throw zdOSErrorException<EzdBaseException>(aErrorCode, aOSError, aAction);
}

void zdRaiseLastOSError(std::u16string_view aAction, int32_t aErrorCode) {
  // Read before anything else, since later calls may overwrite errno. For the same reason callers
  // must come here directly after the failing call.
  const int error = errno;
  zdRaiseOSError(error, aAction, aErrorCode);
}

void zdRaiseLastOSErrorUnknown() { zdRaiseLastOSError(u"[unknown]", 0); }

void zdRaiseLastOSErrorOrAbort(bool aQuiet, std::u16string_view aAction, int32_t aErrorCode) {
  const int error = errno;
  // zdRaiseOSError always throws, so the next line is reached only in quiet mode. There a set
  // errno raises EzdAbort, and an errno of 0 lets the function return.
  if (!aQuiet) zdRaiseOSError(error, aAction, aErrorCode);
  if (error != 0) throw EzdAbort(u"Operation aborted");
}

void zdRaiseLastOSErrorOrAbortUnknown(bool aQuiet) { zdRaiseLastOSErrorOrAbort(aQuiet, u"[unknown]", 0); }

// Returns only when aOk is true; otherwise it throws with the errno of the caller's failed call.
bool zdCheckOS(bool aOk, std::u16string_view aAction) {
  if (!aOk) zdRaiseLastOSError(aAction, 0);
  return aOk;
}

void zdCloseHandleAndNil(int& aHandle) {
  // Taking the descriptor and marking the handle invalid is one atomic step, so of two threads
  // closing the same handle only one gets the descriptor. The handle stays invalid even when
  // closing fails and the error is raised.
  const int fd = std::atomic_ref<int>(aHandle).exchange(kzdInvalidHandle);
  if (fd == kzdInvalidHandle) return;
  const int error = zdosCloseDescriptor(fd);
  if (error != 0) zdRaiseOSError(error, u"zdCloseHandleAndNil", 0);
}

// ---------------------------------------------------------------------------
// Memory status

TzdMemoryStatus zdGetMemoryStatus() {
  TzdMemoryStatus status;
  int error = 0;
  if (!zdosGetMemoryStatus(status, &error)) zdRaiseOSError(error, u"zdGetMemoryStatus", 0);
  return status;
}

// ---------------------------------------------------------------------------
// String arrays

TzdUnicodeStrings zdUnicodeStringsFromString(std::u16string_view aText) {
  TzdUnicodeStrings r;
  // An empty text gives an empty array, not an array with one empty string.
  if (!aText.empty()) r.emplace_back(aText);
  return r;
}

void zdUnicodeStringsAdd(TzdUnicodeStrings& aStrings, std::u16string_view aText) { aStrings.emplace_back(aText); }

std::u16string zdUnicodeStringsExtract(TzdUnicodeStrings& aStrings, int32_t aIndex) {
  // Checked before anything is moved, so a bad index throws with the array unchanged.
  if (aIndex < 0 || static_cast<size_t>(aIndex) >= aStrings.size()) {
    throw EzdListError(zdFormat(u"Index de liste hors limites (%d)", {aIndex}));
  }
  std::u16string r = std::move(aStrings[aIndex]);
  // Closes the gap left by the moved string: later entries shift down by one and keep their order.
  aStrings.erase(aStrings.begin() + aIndex);
  return r;
}

void zdUnicodeStringsToStrings(const TzdUnicodeStrings& aStrings, TzdStringList& aList) {
  // Appends to what aList already holds; it is not cleared first.
  for (const std::u16string& s : aStrings) aList.Add(s);
}

TzdUnicodeStrings zdStringsToDynArray(const TzdStringList& aList) {
  TzdUnicodeStrings r;
  r.reserve(aList.Count());
  for (int i = 0; i < aList.Count(); ++i) r.push_back(aList.Get(i));
  return r;
}

namespace {
// Atomic so that one thread may set the hook while another calls it. Null means that none is set.
std::atomic<TzdDatabaseDestroyHook> gDatabaseDestroyHook{nullptr};
}  // namespace

void zdSetDatabaseDestroyHook(TzdDatabaseDestroyHook aHook) { gDatabaseDestroyHook.store(aHook); }

int32_t zdCallDatabaseDestroyHook(void* aDatabase) {
  // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
  // replaced in between. Without a hook the caller gets kzdE_NOTIMPL.
  TzdDatabaseDestroyHook hook = gDatabaseDestroyHook.load();
  return hook != nullptr ? hook(aDatabase) : kzdE_NOTIMPL;
}
