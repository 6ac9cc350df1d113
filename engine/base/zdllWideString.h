// Conversions between the engine's text types and the locale string mapping.
//
// UTF-16 text is std::u16string in every shape the engine has (counted
// string, COM-compatible wide string, TzdWideString array of code units);
// 8-bit text is std::string of bytes or a byte array, always with an explicit
// code page. Code page 0 means zdDefaultCodePage().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A dynamic array of UTF-16 code units; length = number of units, no
// terminator; empty = the empty text.
using TzdWideString = std::u16string;
using TzdBytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Conversions between code pages. An empty source gives an empty result
// without any conversion call. A code page the engine cannot convert raises
// EzdBaseException for the system error (EINVAL) with the routine and step as
// action ("zdStringToWideString/MultiByteToWideChar/1", ...). Content never
// fails: what the target cannot hold becomes its default character.

TzdWideString zdStringToWideString(std::string_view aText, uint32_t aCodePage);
std::string zdWideStringToString(std::u16string_view aText, uint32_t aCodePage);
TzdBytes zdWideStringToBytes(std::u16string_view aText, uint32_t aCodePage);
TzdBytes zdWideArrayToBytes(const TzdWideString& aText, uint32_t aCodePage);
TzdBytes zdWideStringBufferToBytes(const char16_t* aBuffer, size_t aCount, uint32_t aCodePage);
std::string zdWideStringBufferToString(const char16_t* aBuffer, size_t aCount, uint32_t aCodePage);

// The same conversions for callers that name the failing step themselves:
// a failure raises the system error with aAction as action text (code 0).
TzdWideString zdDecodeText(std::string_view aText, uint32_t aCodePage, std::u16string_view aAction);
std::string zdEncodeText(std::u16string_view aText, uint32_t aCodePage, std::u16string_view aAction);
// The longest prefix of whole characters (a surrogate pair counts as one)
// whose encoding fits aCapacity bytes, encoded: a cut never ends inside a
// character of a multi-byte page.
std::string zdEncodeFitting(std::u16string_view aText, uint32_t aCodePage, size_t aCapacity,
                            std::u16string_view aAction);
// True with the encoded text when it decodes back to aText unchanged; false
// when the page holds some character of it only as its default character
// (or as a best-fit neighbour).
bool zdTryEncodeExact(std::u16string_view aText, uint32_t aCodePage, std::string& aBytes,
                      std::u16string_view aAction);
// The units of at most aCapacity units of aText that do not end in the first
// half of a surrogate pair.
size_t zdWholeUnits(std::u16string_view aText, size_t aCapacity);

// ---------------------------------------------------------------------------
// Copies without conversion

TzdWideString zdCopyUnicodeStringToWideArray(std::u16string_view aText);
TzdWideString zdUnicodeStringToWideArray(std::u16string_view aText);
void zdWideStringToWideArray(std::u16string_view aText, TzdWideString& aArray);
void zdWideArrayToWideString(const TzdWideString& aArray, std::u16string& aText);
std::u16string zdWideArrayToUnicodeString(const TzdWideString& aArray);
// A new array with b after a.
TzdWideString zdWideArrayConcat(const TzdWideString& a, const TzdWideString& b);
TzdWideString zdWideArrayAppendChar(const TzdWideString& a, char16_t c);

// ---------------------------------------------------------------------------
// Null-terminated text

// The first position of c (the terminator itself when c is 0); nil when
// absent.
const char16_t* zdWideStrScan(const char16_t* aText, char16_t c);
// The position of the terminator.
const char16_t* zdWideStrEnd(const char16_t* aText);

// aQuote, the text with every aQuote doubled, aQuote.
std::u16string zdQuoteWideString(std::u16string_view aText, char16_t aQuote);

// The locale's default ANSI code page, or zdDefaultCodePage() when the engine
// does not know the locale.
uint32_t zdLocaleAnsiCodePage(uint32_t aLocale);

// ---------------------------------------------------------------------------
// Locale string mapping

inline constexpr uint32_t kzdLcmapLowerCase = 0x00000100;
inline constexpr uint32_t kzdLcmapUpperCase = 0x00000200;
inline constexpr uint32_t kzdLcmapSortKey = 0x00000400;
inline constexpr uint32_t kzdLcmapByteRev = 0x00000800;
inline constexpr uint32_t kzdLcmapHiragana = 0x00100000;
inline constexpr uint32_t kzdLcmapKatakana = 0x00200000;
inline constexpr uint32_t kzdLcmapHalfWidth = 0x00400000;
inline constexpr uint32_t kzdLcmapFullWidth = 0x00800000;
inline constexpr uint32_t kzdLcmapLinguisticCasing = 0x01000000;

// Maps the text by the flags, unit for unit (never changing the length):
// upper or lower case per code point (with linguistic casing, the dotted and
// dotless i of Turkish and Azeri locales); hiragana <-> katakana; half <->
// full width for ASCII and the ideographic space; byte reversal of every
// unit. With kzdLcmapSortKey the result holds the bytes of the collation
// sort key (the flags of zdLocaleCompareString apply), two per unit, low
// byte first, padded with 0. Contradictory or unknown flags raise
// EzdBaseException for the system error EINVAL.
std::u16string zdWideLCMapString(std::u16string_view aText, uint32_t aLocale, uint32_t aFlags);
// Whether aFlags map text to text of the same length with nothing
// contradictory: any of lower case or upper case (with or without
// linguistic casing), hiragana or katakana, half or full width. The sort-key
// and byte-reversal flags and the comparison flags are not text mappings.
bool zdIsTextMappingFlags(uint32_t aFlags);
