// Small operations the whole engine relies on: three-way comparisons, minimum
// and maximum, bit arrays, string helpers and the ELF hash, text conversions
// with explicit format settings, the rule for valid names, message-text
// cleaning, raising the last system error, the engine and thread versions,
// and the engine's view of locales and code pages.
//
// Locales are Windows locale ids (LCIDs): stored data keeps them. Each id the
// engine knows maps to an ICU locale through one fixed table; collation, case
// mapping, format settings and sort versions come from ICU. Code pages are
// Windows code-page numbers; code page 0 means zdDefaultCodePage(), an engine
// setting (1252 unless configured), never the process's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllStrings.h"
#include "platform/os/zdosSystemInfo.h"

// ICU's collator (unicode/ucol.h).
struct UCollator;

// ---------------------------------------------------------------------------
// Engine and thread version

// The engine's version; stream writers compare a peer's version with it.
inline constexpr int32_t kzdEngineVersion = 41100;

// The calling thread's version (set per request by the client-serving layer),
// or kzdEngineVersion when none is set.
int32_t zdGetThreadVersion();
// The lower of zdGetThreadVersion() and kzdEngineVersion.
int32_t zdGetThreadMinVersion();
// Sets the thread's version; 0 clears it.
void zdSetThreadVersion(int32_t aVersion);

// ---------------------------------------------------------------------------
// Three-way comparisons: -1, 0 or 1 (1 when the first argument is greater)

int zdCompareByte(uint8_t a, uint8_t b);
int zdCompareWord(uint16_t a, uint16_t b);
int zdCompareCardinal(uint32_t a, uint32_t b);
int zdCompareShortInt(int8_t a, int8_t b);
int zdCompareSmallInt(int16_t a, int16_t b);
int zdCompareInteger(int32_t a, int32_t b);
int zdCompareInt64(int64_t a, int64_t b);
int8_t zdCompareInt64Ref(const int64_t& a, const int64_t& b);
int zdComparePointer(const void* a, const void* b);
// NaN compares equal to everything (neither less nor greater).
int zdCompareSingle(float a, float b);
int zdCompareDouble(double a, double b);
// Unsigned bytes, the first difference decides; aLength 0 gives 0.
int zdCompareBytes(const void* a, const void* b, size_t aLength);
// The common prefix bytewise, then the shorter first.
int zdCompareByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b);
// Length-prefixed byte strings (byte 0 is the length), each length capped at
// aMaxLength: the bytes of the common length, then the shorter first. The IC
// form folds a to z onto A to Z.
int zdCompareShortString(const uint8_t* a, const uint8_t* b, uint8_t aMaxLength);
int zdCompareShortStringIC(const uint8_t* a, const uint8_t* b, uint8_t aMaxLength);
// Collation of the engine's default locale (zdDefaultLocale), case-sensitive
// and case-insensitive.
int zdCompareStringSystemLocale(std::u16string_view a, std::u16string_view b);
int zdCompareTextSystemLocale(std::u16string_view a, std::u16string_view b);

// ---------------------------------------------------------------------------
// Equality, minimum and maximum

// A GUID with the platform's byte layout (16 bytes, D1..D3 little-endian
// when stored).
struct TzdGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Equality of two texts with a to z folded onto A to Z (names of fields,
// tables and indexes, which are printable ASCII).
bool zdSameTextAscii(std::u16string_view a, std::u16string_view b);
bool zdSameByteArrays(std::span<const uint8_t> a, std::span<const uint8_t> b);
bool zdIsEqualGUID(const TzdGUID& a, const TzdGUID& b);
// Case-sensitive prefix test; false when the prefix is the longer.
bool zdStartsWith(std::u16string_view aPrefix, std::u16string_view aText);
uint16_t zdMaxWord(uint16_t a, uint16_t b);
uint32_t zdMinCardinal(uint32_t a, uint32_t b);
uint32_t zdMaxCardinal(uint32_t a, uint32_t b);
int32_t zdMinInteger(int32_t a, int32_t b);
int32_t zdMaxInteger(int32_t a, int32_t b);
int64_t zdMinInt64(int64_t a, int64_t b);
int64_t zdMaxInt64(int64_t a, int64_t b);

// ---------------------------------------------------------------------------
// Bit arrays: bit i is bit (i mod 32) of word (i div 32); an array of n bits
// holds (n + 31) div 32 words.

// Fill (n + 7) div 8 bytes with 0 or 255.
void zdClearAllBits(uint32_t* aArray, uint32_t aCount);
void zdSetAllBits(uint32_t* aArray, uint32_t aCount);
void zdClearBit(uint32_t* aArray, uint32_t aIndex);
void zdSetBit(uint32_t* aArray, uint32_t aIndex);
bool zdIsBitSet(const uint32_t* aArray, uint32_t aIndex);
// The index of the first clear bit below aCount, or -1.
int32_t zdFindFirstClearBit(const uint32_t* aArray, int32_t aCount);
// aDest |= aSource over the (n + 7) div 8 bytes of n bits.
void zdOrBits(uint32_t* aDest, const uint32_t* aSource, uint32_t aCount);

// ---------------------------------------------------------------------------
// Strings

// Lower-cases a null-terminated string in place, code point by code point.
void zdCharLower(char16_t* aText);
// The first occurrence of aPattern in aText (both null-terminated); nil when
// absent or when the pattern is empty.
const char16_t* zdStrPosW(const char16_t* aText, const char16_t* aPattern);
// 0 when aPart occurs in aText, else -1.
int zdCompareContains(std::u16string_view aText, std::u16string_view aPart);
// Compare at most aMaxLen units, stopping after a terminating 0; the result is
// the difference of the first unequal units. The I form folds a to z.
int zdStrLCompW(const char16_t* a, const char16_t* b, size_t aMaxLen);
int zdStrLICompW(const char16_t* a, const char16_t* b, size_t aMaxLen);
// Copies at most aMaxLen units of aText and a terminating 0 (the buffer holds
// aMaxLen + 1 units); a nil buffer is ignored.
void zdStrToWideBuffer(std::u16string_view aText, char16_t* aBuffer, size_t aMaxLen);

// Removes leading and trailing characters up to and including the space
// (blanks and control characters).
std::u16string zdTrim(std::u16string_view aText);
std::u16string zdTrimRight(std::u16string_view aText);
std::u16string zdTrimLeft(std::u16string_view aText);

// Splits aText at the first character that is in aChars (characters above 255
// never match). The separator is dropped. Without a match aBefore is the whole
// text and aAfter is empty.
void zdSplitAtFirstOf(std::u16string_view aText, std::u16string_view aChars, std::u16string& aBefore,
                      std::u16string& aAfter);

// Widens each byte to one unit without code-page conversion.
void zdAnsiToWideChars(const char* aBytes, char16_t* aBuffer, size_t aCount);
// Swaps the two bytes of aCount units in place (UTF-16 byte-order change).
void zdSwapWideBytes(char16_t* aBuffer, size_t aCount);

// The ELF hash: for each byte h := h * 16 + byte; g := h and $F0000000; when g
// is not 0, h := h xor (g shr 24); h := h and not g.
uint32_t zdHashELF(const void* aBuffer, size_t aLength);
// The same over the UTF-16 little-endian bytes of the text (0 when empty).
uint32_t zdHashELFString(std::u16string_view aText);

// Whether the program's command line holds "-NAME" or "/NAME", ignoring case.
bool zdFindCmdLineSwitch(std::u16string_view aName);

// Exact UTF-16 <-> UTF-8 conversions for the process edge (what(), logs, the
// terminal). Lone surrogates and malformed UTF-8 become U+FFFD.
std::string zdUtf16ToUtf8(std::u16string_view aText);
std::u16string zdUtf8ToUtf16(std::string_view aText);
// ASCII text (such as a source literal) as UTF-16.
std::u16string zdAsciiToUtf16(std::string_view aText);

// ---------------------------------------------------------------------------
// Conversions to text. The A forms give the text in zdDefaultCodePage().

// Days since 1899-12-30; the fraction is the time of day (negative values
// follow the OLE rule: the fraction counts forward from the day's midnight).
using TzdDateTime = double;

struct TzdTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 0001-01-01, plus one
};

std::u16string zdIntToStr(int32_t aValue);
std::u16string zdInt64ToStr(int64_t aValue);
std::u16string zdFloatToStr(double aValue, const TzdFormatSettings& aSettings);
// The time with LongTimeFormat, the date with ShortDateFormat; date and time
// with ShortDateFormat, a space and LongTimeFormat, the time left out at
// midnight exactly.
std::u16string zdTimeToStr(TzdDateTime aValue, const TzdFormatSettings& aSettings);
std::u16string zdDateToStr(TzdDateTime aValue, const TzdFormatSettings& aSettings);
std::u16string zdDateTimeToStr(TzdDateTime aValue, const TzdFormatSettings& aSettings);
// Braced upper-case form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string zdGUIDToStr(const TzdGUID& aGUID);

std::string zdIntToStrA(int32_t aValue);
std::string zdInt64ToStrA(int64_t aValue);
std::string zdFloatToStrA(double aValue, const TzdFormatSettings& aSettings);
std::string zdTimeToStrA(TzdDateTime aValue, const TzdFormatSettings& aSettings);
std::string zdDateToStrA(TzdDateTime aValue, const TzdFormatSettings& aSettings);
std::string zdDateTimeToStrA(TzdDateTime aValue, const TzdFormatSettings& aSettings);
std::string zdGUIDToStrA(const TzdGUID& aGUID);

// The engine's one integer parser: blanks around the number, an optional
// sign, then decimal digits or hexadecimal digits after "$" or "0x". aBits
// (32 or 64) is the width of the result: decimal text must fit its signed
// range; hexadecimal text may spell any bit pattern of that width ("$FFFFFFFF"
// is -1 for 32 bits), a minus sign negating the pattern. False, with aValue
// untouched, for anything else, including a value too large in either base.
bool zdTryStrToInt(std::u16string_view aText, int aBits, int64_t& aValue);
// The same parser read as far as it goes, for callers that keep the number a
// text starts with: Value is what the digits before the first character
// refused spell (0 when there are none), by the rules of width and sign
// above. A digit that would take the number beyond the width's range ends
// Value there and sets Overflow: the number the digits spell lies beyond the
// range, below it for a text with a minus sign (Negative) and above it
// otherwise; the rest of those digits is read past. Whole tells whether the
// whole text is an integer, of any size (zdTryStrToInt answers Whole and not
// Overflow). With aLoneX, "x" or "X" alone also starts hexadecimal digits.
struct TzdIntegerScan {
  int64_t Value = 0;
  bool Whole = false;
  bool Overflow = false;
  bool Negative = false;
};
TzdIntegerScan zdScanInt(std::u16string_view aText, int aBits, bool aLoneX = false);

// The engine's one decimal number parser, the same whatever the locale:
// blanks around the number, an optional sign, digits with at most one full
// stop (at least one digit), and an optional exponent ("E" or "e", an
// optional sign, digits). The number is kept exactly: its value is
// 0.Digits x 10^Exponent with the sign, Digits without leading or trailing
// zeros (empty for zero). False for any other text.
struct TzdDecimalDigits {
  bool Negative = false;
  std::string Digits;
  int32_t Exponent = 0;
};
bool zdScanDecimal(std::u16string_view aText, TzdDecimalDigits& aNumber);
// The value of a decimal in each floating-point type, rounded once to the
// nearest (halves to even): beyond the type's largest finite value an
// infinity, below its smallest non-zero one a zero, with the decimal's sign.
float zdDecimalToSingle(const TzdDecimalDigits& aNumber);
double zdDecimalToDouble(const TzdDecimalDigits& aNumber);
long double zdDecimalToExtended(const TzdDecimalDigits& aNumber);
// 64-bit results, aDefault when the text is not a number.
int64_t zdStrToInt64Def(std::u16string_view aText, int64_t aDefault);
// An integer from 8-bit text by the same rules (32 bits), or aDefault.
int32_t zdAnsiStrToIntDef(std::string_view aText, int32_t aDefault);

TzdTimeStamp zdMakeTimeStamp(int32_t aDay, int32_t aMilliseconds);

// Formats a date-time with the runtime's FormatDateTime rules: c, d, dd, ddd,
// dddd, ddddd, dddddd, m, mm, mmm, mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz,
// t, tt, am/pm, a/p, ampm, / and :, quoted text; "m" right after an hour is
// minutes; letters are matched without case.
std::u16string zdFormatDateTime(std::u16string_view aFormat, TzdDateTime aValue, const TzdFormatSettings& aSettings);

// ---------------------------------------------------------------------------
// Names

// The longest name of a table, field, index or file.
inline constexpr size_t kzdMaxNameLength = 128;

// 0 for a valid name; otherwise leaves aErrorCode and the reason as the
// thread's pending message and returns aErrorCode. Checks, in order: empty
// (valid only with aAllowEmpty), a leading or trailing space, more than 128
// characters, the first character outside the valid-name set, and, without
// aAllowReserved, a leading "$".
int32_t zdCheckValidName(std::u16string_view aName, int32_t aErrorCode, bool aAllowEmpty, bool aAllowReserved);
// Cut to 128 characters; leading spaces, characters outside the set and
// trailing spaces each become "_".
std::u16string zdMakeValidName(std::u16string_view aText);
// Non-empty and none of " * . / : < > ? \ |.
bool zdIsValidTableName(std::u16string_view aName);
// Whether the character may appear in a name.
bool zdIsValidNameChar(char16_t aChar);

// ---------------------------------------------------------------------------
// Messages

// Removes trailing lines that are blank; two or more remaining lines are
// joined each followed by CR LF plus one more CR LF; a single line loses its
// trailing blanks; no line at all gives an empty text.
std::u16string zdTrimMessageText(std::u16string_view aText);

// ---------------------------------------------------------------------------
// Operating-system errors

// Raises EzdBaseException for the system error number aOSError, as the
// failing call reported it, with the action text and the engine code (0
// becomes 11047). Capture the number right at the failing call.
[[noreturn]] void zdRaiseOSError(int aOSError, std::u16string_view aAction, int32_t aErrorCode);
// The same for the thread's last system error (errno), read on entry: call
// it right after the failing call, with nothing in between.
[[noreturn]] void zdRaiseLastOSError(std::u16string_view aAction, int32_t aErrorCode);
// The same with the action "[unknown]" and code 0.
[[noreturn]] void zdRaiseLastOSErrorUnknown();
// Without aQuiet as zdRaiseLastOSError. With aQuiet a pending system error
// raises the silent abort (EzdAbort) and no pending error returns normally.
void zdRaiseLastOSErrorOrAbort(bool aQuiet, std::u16string_view aAction, int32_t aErrorCode);
void zdRaiseLastOSErrorOrAbortUnknown(bool aQuiet);
// A false aOk raises as zdRaiseLastOSError with code 0; aOk is passed through.
bool zdCheckOS(bool aOk, std::u16string_view aAction);

// The invalid-descriptor value: the nil handle. 0 is a real descriptor.
inline constexpr int kzdInvalidHandle = -1;
// Takes the descriptor out of the variable with an atomic exchange (leaving
// kzdInvalidHandle), then closes it; kzdInvalidHandle is ignored. A failing
// close raises the system error it reported.
void zdCloseHandleAndNil(int& aHandle);

// ---------------------------------------------------------------------------
// Memory status

// The platform's extended memory status layout; every size in bytes.
using TzdMemoryStatus = TzdosMemoryStatus;

// The system's memory figures; a failing query raises the system error.
TzdMemoryStatus zdGetMemoryStatus();

// ---------------------------------------------------------------------------
// String arrays

using TzdUnicodeStrings = std::vector<std::u16string>;

// One element, or none for an empty string.
TzdUnicodeStrings zdUnicodeStringsFromString(std::u16string_view aText);
void zdUnicodeStringsAdd(TzdUnicodeStrings& aStrings, std::u16string_view aText);
// Removes and returns element aIndex; an index outside raises EzdListError.
std::u16string zdUnicodeStringsExtract(TzdUnicodeStrings& aStrings, int32_t aIndex);
// Appends every element to aList.
void zdUnicodeStringsToStrings(const TzdUnicodeStrings& aStrings, TzdStringList& aList);
TzdUnicodeStrings zdStringsToDynArray(const TzdStringList& aList);

// The hook called when a database is destroyed; it answers a result code.
using TzdDatabaseDestroyHook = int32_t (*)(void* aDatabase);
inline constexpr int32_t kzdE_NOTIMPL = static_cast<int32_t>(0x80004001u);
void zdSetDatabaseDestroyHook(TzdDatabaseDestroyHook aHook);
// Calls the installed hook, or answers kzdE_NOTIMPL without one.
int32_t zdCallDatabaseDestroyHook(void* aDatabase);

// ---------------------------------------------------------------------------
// Locales

// Pseudo locale ids.
inline constexpr uint32_t kzdLocaleNeutral = 0x0000;
inline constexpr uint32_t kzdLocaleInvariant = 0x007F;
inline constexpr uint32_t kzdLocaleUserDefault = 0x0400;
inline constexpr uint32_t kzdLocaleSystemDefault = 0x0800;

// The engine's default locale: what the default pseudo ids stand for. An
// engine setting, 1033 unless configured. Setting refuses (false) a locale
// the engine does not know.
uint32_t zdDefaultLocale();
bool zdSetDefaultLocale(uint32_t aLocale);
// The calling thread's locale (the default locale until set).
uint32_t zdGetThreadLocale();
bool zdSetThreadLocale(uint32_t aLocale);
// The default pseudo ids (0, 0x400, 0x800) become the default locale, a
// neutral id (primary language only) the language's default locale; any
// other id is returned as it is.
uint32_t zdConvertDefaultLocale(uint32_t aLocale);

// The ICU locale of a locale id, or nil when the engine does not know it.
const char* zdLocaleIcuName(uint32_t aLocale);
// The locale id of an ICU locale name (as the table holds it, or any spelling
// ICU canonicalises to it), or 0.
uint32_t zdLocaleFromIcuName(std::string_view aIcuName);

// Sorted list of the locale names, each with its id as object
// (reinterpret_cast<uintptr_t>(GetObject(i))). Built once, on first use.
const TzdStringList& zdSystemLocales();
// Sorted list of the code-page names, each with its number as object.
const TzdStringList& zdSystemCodePages();

bool zdIsLocaleAvailable(uint32_t aLocale);
bool zdIsCodePageAvailable(uint32_t aCodePage);
// -1 when the name is unknown (names compare without case for a to z).
int32_t zdLocaleByName(std::u16string_view aName);
int32_t zdCodePageByName(std::u16string_view aName);
// "<Unknown>" when not listed.
std::u16string zdLocaleName(uint32_t aLocale);
std::u16string zdCodePageName(uint32_t aCodePage);

// The locale's default ANSI code page (0 for the locales that have only
// Unicode text), or aUnknown when the locale is not known.
int32_t zdLocaleCodePage(uint32_t aLocale, int32_t aUnknown = -1);
// The same for the thread's locale, cached per thread.
int32_t zdThreadLocaleCodePage();

// The locale's format settings from ICU's data, built on first request and
// kept: the same object for every call with the same locale.
const TzdFormatSettings& zdFormatSettingsForLocale(uint32_t aLocale);

// The sort version of a locale, laid out as the platform's 32-byte NLS
// version record.
struct TzdNLSVersionInfo {
  uint32_t Size = 0;
  uint32_t NLSVersion = 0;      // the ICU collator version of the locale
  uint32_t DefinedVersion = 0;  // the UCA version
  uint32_t EffectiveId = 0;     // the locale, 0 when it is not known
  TzdGUID CustomVersion;        // ICU and Unicode versions
};
// Clears the record and sets its effective locale; for a known locale fills
// it from the ICU collator, so that another ICU is seen as another version;
// an unknown locale leaves the record cleared with effective locale 0.
void zdGetNLSVersion(uint32_t aLocale, TzdNLSVersionInfo& aInfo);

// String-comparison flags of the platform.
inline constexpr uint32_t kzdNormIgnoreCase = 0x00000001;
inline constexpr uint32_t kzdNormIgnoreNonSpace = 0x00000002;
inline constexpr uint32_t kzdNormIgnoreSymbols = 0x00000004;
inline constexpr uint32_t kzdSortStringSort = 0x00001000;
inline constexpr uint32_t kzdNormIgnoreKanaType = 0x00010000;
inline constexpr uint32_t kzdNormIgnoreWidth = 0x00020000;

// Compares two texts by the collation of the locale with the flags mapped to
// collator attributes (ignore case: secondary strength; ignore non-space:
// primary strength, with case level unless case is ignored too; ignore
// symbols: punctuation and symbols shifted out; ignore kana type or width
// with ignore case: secondary strength). Unknown locales use the root
// collation. -1, 0 or 1.
int zdLocaleCompareString(uint32_t aLocale, uint32_t aFlags, std::u16string_view a, std::u16string_view b);
// The collation sort key of the text under the same rules (ends in 0).
std::string zdLocaleSortKey(uint32_t aLocale, uint32_t aFlags, std::u16string_view aText);
// A collator of its own for the locale and flags (the same rules), for an
// object that compares under them for its whole life without going through
// the shared cache: ICU's const operations (ucol_strcoll, ucol_getSortKey)
// may run on it from several threads at once. The caller closes it with
// ucol_close. nil when ICU cannot open even the root collation.
UCollator* zdOpenLocaleCollator(uint32_t aLocale, uint32_t aFlags);

// ---------------------------------------------------------------------------
// Code pages

// Code-page numbers with a meaning of their own.
inline constexpr uint32_t kzdCpAcp = 0;        // the engine's default code page
inline constexpr uint32_t kzdCpThreadAcp = 3;  // the thread locale's code page
inline constexpr uint32_t kzdCpUtf8 = 65001;

// The code page meant by code page 0: an engine setting, 1252 unless
// configured. Setting refuses (false) a code page the engine cannot convert.
uint32_t zdDefaultCodePage();
bool zdSetDefaultCodePage(uint32_t aCodePage);

// The bytes of the largest character of a code page (0: the default code
// page): 1 for single-byte pages, 2 for the double-byte pages, 4 for UTF-8;
// 0 for a code page the engine cannot convert.
uint32_t zdCodePageMaxCharSize(uint32_t aCodePage);

// The engine's conversions between 8-bit text in a code page and UTF-16, with
// the platform's calling convention: a zero target length asks for the size
// of the result; the answer is the number of units or bytes written (or
// needed), 0 on failure with errno set (EINVAL: unknown code page or bad
// arguments; E2BIG: target too small). Content never fails: a byte sequence
// that is not valid becomes U+FFFD (UTF-8, multi-byte pages), and a character
// a page cannot hold becomes its default character "?". Single-byte pages
// convert through the tables generated from ICU; 932, 936, 949, 950 and 65001
// through ICU converters.
int zdMultiByteToWideChar(uint32_t aCodePage, const char* aSource, int aSourceLength, char16_t* aTarget,
                          int aTargetLength);
int zdWideCharToMultiByte(uint32_t aCodePage, const char16_t* aSource, int aSourceLength, char* aTarget,
                          int aTargetLength);

// Start-up and shut-down of the unit: start-up settles the default code page
// and locale; shut-down frees the cached collators. The lazily built lists
// and format settings live until the process ends.
void zdllUtilsStartup();
void zdllUtilsShutdown();
