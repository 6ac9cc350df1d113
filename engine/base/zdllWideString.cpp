/*
 * Converts between UTF-16 and 8-bit text in a given code page, and maps UTF-16 text by case, kana,
 * width or sort key. The public converters are thin: they choose a result type and the action
 * names for errors, then go through ToWide or FromWide to MeasureAndConvert, which makes the two
 * calls and raises on failure. The fitting and exact-encoding functions build on that same path.
 * The mapping function validates its flags first, then either packs a sort key into wide
 * characters or rewrites a copy of the text in place, which keeps its length.
 */
#include "engine/base/zdllWideString.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cerrno>
#include <climits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"

namespace {

// The conversion routines' calling convention: measure with a zero target
// length, size the result, convert. aConvert(target, targetLength) answers
// the units or bytes written (or needed), 0 on failure with errno set; the
// error is read right after the failing call.
template <class TResult, class F>
void MeasureAndConvert(size_t aLength, TResult& aResult, std::u16string_view aStep1, std::u16string_view aStep2,
                       F&& aConvert) {
  aResult.clear();
  // The routines answer 0 for failure, so an empty text is settled here, without a call, and gives
  // an empty result.
  if (aLength == 0) return;
  // The routines take int lengths; longer texts are refused like any bad
  // argument.
  if (aLength > static_cast<size_t>(INT_MAX)) zdRaiseOSError(EINVAL, aStep1, 0);
  using TUnit = typename TResult::value_type;
  // The null pointer is typed because FromWide's lambda deduces its element type from this
  // argument.
  const int size = aConvert(static_cast<TUnit*>(nullptr), 0);
  if (size == 0) {
    const int error = errno;
    zdRaiseOSError(error, aStep1, 0);
  }
  aResult.resize(static_cast<size_t>(size));
  const int done = aConvert(aResult.data(), size);
  if (done == 0) {
    const int error = errno;
    zdRaiseOSError(error, aStep2, 0);
  }
  // Both calls see the same source, so the counts must agree; a smaller one would leave unwritten
  // units at the end of the result.
  zdAssert(done == size, u"zdllWideString");
}

void ToWide(const char* aSource, size_t aLength, uint32_t aCodePage, std::u16string& aResult,
            std::u16string_view aStep1, std::u16string_view aStep2) {
  // Code page 0 stands for the engine's default and is replaced before the lambda captures it, so
  // both calls use the same page.
  if (aCodePage == 0) aCodePage = zdDefaultCodePage();
  MeasureAndConvert(aLength, aResult, aStep1, aStep2, [&](char16_t* aTarget, int aTargetLength) {
    // The cast to int cannot cut the length: MeasureAndConvert refuses anything above INT_MAX
    // before it calls the lambda.
    return zdMultiByteToWideChar(aCodePage, aSource, static_cast<int>(aLength), aTarget, aTargetLength);
  });
}

template <class TResult>
void FromWide(const char16_t* aSource, size_t aLength, uint32_t aCodePage, TResult& aResult,
              std::u16string_view aStep1, std::u16string_view aStep2) {
  if (aCodePage == 0) aCodePage = zdDefaultCodePage();
  MeasureAndConvert(aLength, aResult, aStep1, aStep2, [&](auto* aTarget, int aTargetLength) {
    // The result may be a string or a byte container, so the target is cast to the char pointer
    // the routine takes.
    return zdWideCharToMultiByte(aCodePage, aSource, static_cast<int>(aLength), reinterpret_cast<char*>(aTarget),
                                 aTargetLength);
  });
}

}  // namespace

TzdWideString zdStringToWideString(std::string_view aText, uint32_t aCodePage) {
  std::u16string r;
  // The suffixes /1 and /2 tell in the raised error whether measuring or converting failed.
  ToWide(aText.data(), aText.size(), aCodePage, r, u"zdStringToWideString/MultiByteToWideChar/1",
         u"zdStringToWideString/MultiByteToWideChar/2");
  return r;
}

std::string zdWideStringToString(std::u16string_view aText, uint32_t aCodePage) {
  std::string r;
  FromWide(aText.data(), aText.size(), aCodePage, r, u"zdWideStringToString/WideCharToMultiByte/1",
           u"zdWideStringToString/WideCharToMultiByte/2");
  return r;
}

TzdBytes zdWideStringToBytes(std::u16string_view aText, uint32_t aCodePage) {
  return zdWideStringBufferToBytes(aText.data(), aText.size(), aCodePage);
}

TzdBytes zdWideArrayToBytes(const TzdWideString& aText, uint32_t aCodePage) {
  return zdWideStringBufferToBytes(aText.data(), aText.size(), aCodePage);
}

TzdBytes zdWideStringBufferToBytes(const char16_t* aBuffer, size_t aCount, uint32_t aCodePage) {
  TzdBytes r;
  FromWide(aBuffer, aCount, aCodePage, r, u"zdWideStringBufferToBytes/WideCharToMultiByte/1",
           u"zdWideStringBufferToBytes/WideCharToMultiByte/2");
  return r;
}

std::string zdWideStringBufferToString(const char16_t* aBuffer, size_t aCount, uint32_t aCodePage) {
  std::string r;
  FromWide(aBuffer, aCount, aCodePage, r, u"zdWideStringBufferToString/WideCharToMultiByte/1",
           u"zdWideStringBufferToString/WideCharToMultiByte/2");
  return r;
}

TzdWideString zdDecodeText(std::string_view aText, uint32_t aCodePage, std::u16string_view aAction) {
  std::u16string r;
  // Both steps report the caller's action, so the error does not tell measuring from converting.
  ToWide(aText.data(), aText.size(), aCodePage, r, aAction, aAction);
  return r;
}

std::string zdEncodeText(std::u16string_view aText, uint32_t aCodePage, std::u16string_view aAction) {
  std::string r;
  FromWide(aText.data(), aText.size(), aCodePage, r, aAction, aAction);
  return r;
}

std::string zdEncodeFitting(std::u16string_view aText, uint32_t aCodePage, size_t aCapacity,
                            std::u16string_view aAction) {
  std::string whole = zdEncodeText(aText, aCodePage, aAction);
  if (whole.size() <= aCapacity) return whole;
  // The encoded size grows with the prefix: halve between a prefix that
  // fits (lo) and one that does not (hi).
  size_t lo = 0, hi = aText.size();
  // With the UTF-8 text "aéb" and capacity 2, the prefixes take 1, 3 and 4 bytes: mid 1 fits and
  // lo becomes 1, mid 2 does not and hi becomes 2, and the result is "a". Prefix 0 is empty and
  // fits any capacity, so lo is valid from the start.
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (zdEncodeText(aText.substr(0, zdWholeUnits(aText, mid)), aCodePage, aAction).size() <= aCapacity) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // lo may itself fall between the halves of a surrogate pair, having been tested with the
  // shortened prefix, so it is shortened again here in the same way.
  return zdEncodeText(aText.substr(0, zdWholeUnits(aText, lo)), aCodePage, aAction);
}

// Encodes and decodes again to find characters the code page cannot hold. aBytes is filled even
// when the answer is false, so callers must look at the result before using it.
bool zdTryEncodeExact(std::u16string_view aText, uint32_t aCodePage, std::string& aBytes,
                      std::u16string_view aAction) {
  aBytes = zdEncodeText(aText, aCodePage, aAction);
  return zdDecodeText(aBytes, aCodePage, aAction) == aText;
}

size_t zdWholeUnits(std::u16string_view aText, size_t aCapacity) {
  size_t n = aText.size() < aCapacity ? aText.size() : aCapacity;
  // Gives up one unit when the cut would split a surrogate pair. A lead with no trail after it is
  // kept, and the test n < size comes first so that aText[n] is not read past the end.
  if (n > 0 && n < aText.size() && U16_IS_LEAD(aText[n - 1]) && U16_IS_TRAIL(aText[n])) --n;
  return n;
}

TzdWideString zdCopyUnicodeStringToWideArray(std::u16string_view aText) { return TzdWideString(aText); }
TzdWideString zdUnicodeStringToWideArray(std::u16string_view aText) { return TzdWideString(aText); }
void zdWideStringToWideArray(std::u16string_view aText, TzdWideString& aArray) { aArray.assign(aText); }
void zdWideArrayToWideString(const TzdWideString& aArray, std::u16string& aText) { aText = aArray; }
std::u16string zdWideArrayToUnicodeString(const TzdWideString& aArray) { return aArray; }

TzdWideString zdWideArrayConcat(const TzdWideString& a, const TzdWideString& b) {
  TzdWideString r;
  r.reserve(a.size() + b.size());
  r += a;
  r += b;
  return r;
}

TzdWideString zdWideArrayAppendChar(const TzdWideString& a, char16_t c) {
  TzdWideString r(a);
  r += c;
  return r;
}

const char16_t* zdWideStrScan(const char16_t* aText, char16_t c) {
  if (aText == nullptr) return nullptr;
  for (;; ++aText) {
    // Tested before the terminator, so searching for character 0 finds the end of the text instead
    // of answering null.
    if (*aText == c) return aText;
    if (*aText == 0) return nullptr;
  }
}

const char16_t* zdWideStrEnd(const char16_t* aText) {
  if (aText == nullptr) return nullptr;
  while (*aText != 0) ++aText;
  return aText;
}

std::u16string zdQuoteWideString(std::u16string_view aText, char16_t aQuote) {
  std::u16string r;
  r.reserve(aText.size() + 2);
  r += aQuote;
  for (char16_t c : aText) {
    r += c;
    // A quote inside the text is doubled: a'b with the quote ' becomes 'a''b'.
    if (c == aQuote) r += c;
  }
  r += aQuote;
  return r;
}

uint32_t zdLocaleAnsiCodePage(uint32_t aLocale) {
  int32_t cp = zdLocaleCodePage(aLocale);
  // A negative answer means no code page for the locale, and the default one is used.
  return cp < 0 ? zdDefaultCodePage() : static_cast<uint32_t>(cp);
}

namespace {

constexpr uint32_t kKnownFlags = kzdLcmapLowerCase | kzdLcmapUpperCase | kzdLcmapSortKey | kzdLcmapByteRev |
                                 kzdLcmapHiragana | kzdLcmapKatakana | kzdLcmapHalfWidth | kzdLcmapFullWidth |
                                 kzdLcmapLinguisticCasing | kzdNormIgnoreCase | kzdNormIgnoreNonSpace |
                                 kzdNormIgnoreSymbols | kzdSortStringSort | kzdNormIgnoreKanaType |
                                 kzdNormIgnoreWidth;

[[noreturn]] void InvalidFlags() { zdRaiseOSError(EINVAL, u"zdWideLCMapString", 0); }

bool IsTurkic(uint32_t aLocale) {
  // The low ten bits of a locale identifier are its primary language, so 0x041F gives 0x1F
  // whatever the region.
  const uint32_t primary = aLocale & 0x3FF;
  return primary == 0x1F || primary == 0x2C;  // Turkish, Azeri
}

UChar32 MapCase(UChar32 c, bool aUpper, bool aTurkic) {
  if (aTurkic) {
    // Turkic casing pairs the dotted i with U+0130 and the dotless U+0131 with I. Other characters
    // take ICU's simple mapping, which gives one character for one, so the text cannot grow.
    if (aUpper && c == u'i') return 0x0130;
    if (!aUpper && c == u'I') return 0x0131;
  }
  return aUpper ? u_toupper(c) : u_tolower(c);
}

char16_t MapKana(char16_t c, bool aToKatakana) {
  // The two kana blocks lie 0x60 apart: U+3042 becomes U+30A2. Characters outside the paired range
  // stay as they are.
  if (aToKatakana && c >= 0x3041 && c <= 0x3096) return static_cast<char16_t>(c + 0x60);
  if (!aToKatakana && c >= 0x30A1 && c <= 0x30F6) return static_cast<char16_t>(c - 0x60);
  return c;
}

char16_t MapWidth(char16_t c, bool aToFull) {
  if (aToFull) {
    // Printable ASCII and its full-width forms run in the same order, so A (0x41) becomes U+FF21.
    // The space lies outside that run and is mapped on its own.
    if (c >= 0x21 && c <= 0x7E) return static_cast<char16_t>(c - 0x21 + 0xFF01);
    if (c == 0x20) return 0x3000;
  } else {
    if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char16_t>(c - 0xFF01 + 0x21);
    if (c == 0x3000) return 0x20;
  }
  return c;
}

}  // namespace

// Answers whether the flags ask for a plain text mapping, without raising. It is narrower than
// zdWideLCMapString: sort keys, byte reversal and comparison flags give false, and no flags at all
// give true.
bool zdIsTextMappingFlags(uint32_t aFlags) {
  constexpr uint32_t kTextFlags = kzdLcmapLowerCase | kzdLcmapUpperCase | kzdLcmapHiragana | kzdLcmapKatakana |
                                  kzdLcmapHalfWidth | kzdLcmapFullWidth | kzdLcmapLinguisticCasing;
  const auto both = [aFlags](uint32_t a, uint32_t b) { return (aFlags & a) != 0 && (aFlags & b) != 0; };
  return (aFlags & ~kTextFlags) == 0 && !both(kzdLcmapLowerCase, kzdLcmapUpperCase) &&
         !both(kzdLcmapHiragana, kzdLcmapKatakana) && !both(kzdLcmapHalfWidth, kzdLcmapFullWidth);
}

std::u16string zdWideLCMapString(std::u16string_view aText, uint32_t aLocale, uint32_t aFlags) {
  if ((aFlags & ~kKnownFlags) != 0) InvalidFlags();
  const bool upper = (aFlags & kzdLcmapUpperCase) != 0;
  const bool lower = (aFlags & kzdLcmapLowerCase) != 0;
  if ((upper && lower) || ((aFlags & kzdLcmapHiragana) && (aFlags & kzdLcmapKatakana)) ||
      ((aFlags & kzdLcmapHalfWidth) && (aFlags & kzdLcmapFullWidth))) {
    InvalidFlags();
  }
  // Comes after the checks above, so unknown flags and contradicting pairs raise for an empty text
  // too.
  if (aText.empty()) return std::u16string();
  if (aFlags & kzdLcmapSortKey) {
    if (aFlags & (kzdLcmapLowerCase | kzdLcmapUpperCase | kzdLcmapHiragana | kzdLcmapKatakana |
                  kzdLcmapHalfWidth | kzdLcmapFullWidth | kzdLcmapLinguisticCasing)) {
      InvalidFlags();
    }
    std::string key = zdLocaleSortKey(aLocale, aFlags, aText);
    // Two key bytes go into each wide character, the first in the low half: 01 02 03 becomes
    // 0x0201, 0x0003. An odd last byte is filled up with zero.
    std::u16string r((key.size() + 1) / 2, u'\0');
    for (size_t i = 0; i < key.size(); ++i) {
      const auto b = static_cast<uint8_t>(key[i]);
      r[i / 2] = static_cast<char16_t>(r[i / 2] | (i % 2 == 0 ? b : (b << 8)));
    }
    if (aFlags & kzdLcmapByteRev) zdSwapWideBytes(r.data(), r.size());
    return r;
  }
  if (aFlags & (kzdNormIgnoreCase | kzdNormIgnoreNonSpace | kzdNormIgnoreSymbols | kzdSortStringSort |
                kzdNormIgnoreKanaType | kzdNormIgnoreWidth)) {
    InvalidFlags();  // comparison flags belong to sort keys only
  }
  // Turkic rules need both the linguistic flag and a Turkic locale. The locale is resolved first,
  // so that a default identifier is judged by the language it stands for.
  const bool turkic = (aFlags & kzdLcmapLinguisticCasing) != 0 && IsTurkic(zdConvertDefaultLocale(aLocale));
  std::u16string r(aText);
  for (size_t i = 0; i < r.size(); ++i) {
    char16_t c = r[i];
    if (aFlags & kzdLcmapHiragana) c = MapKana(c, false);
    if (aFlags & kzdLcmapKatakana) c = MapKana(c, true);
    if (aFlags & kzdLcmapHalfWidth) c = MapWidth(c, false);
    if (aFlags & kzdLcmapFullWidth) c = MapWidth(c, true);
    // Stored before the case step, which works on the kana and width result and leaves r[i] alone
    // where it finds no mapping.
    r[i] = c;
    if (upper || lower) {
      // r[i + 1] has not been through the kana and width steps yet, but these leave surrogates
      // unchanged, so the pair can be read as it stands.
      if (U16_IS_LEAD(c) && i + 1 < r.size() && U16_IS_TRAIL(r[i + 1])) {
        UChar32 cp = MapCase(U16_GET_SUPPLEMENTARY(c, r[i + 1]), upper, turkic);
        // A supplementary character maps to a supplementary one or stays.
        if (cp > 0xFFFF) {
          r[i] = U16_LEAD(cp);
          r[i + 1] = U16_TRAIL(cp);
        }
        // Together with the loop's own step this passes over the trail, which has been handled
        // with its lead.
        ++i;
        continue;
      }
      // A surrogate without its partner is no character and is copied unchanged.
      if (!U16_IS_SURROGATE(c)) {
        UChar32 cp = MapCase(c, upper, turkic);
        if (cp <= 0xFFFF) r[i] = static_cast<char16_t>(cp);
      }
    }
  }
  // Bytes are swapped last, because the mappings above need the characters in native order.
  if (aFlags & kzdLcmapByteRev) zdSwapWideBytes(r.data(), r.size());
  return r;
}
