// SQL values: the one unit that looks at the kinds of a TzdVariant on
// behalf of the SQL engine. Everything else (comparison predicates,
// arithmetic nodes, hashing for DISTINCT and joins) asks here.
//
// Decisions the rest of the engine relies on:
// - Empty (unassigned) is not NULL. NULL with anything gives NULL in
//   arithmetic and "unordered" in comparison.
// - Integer kinds (of any width and signedness, Boolean counting as 0/1)
//   combine into Int64; a float (Single or Double) gives Double; Currency
//   with an integer stays Currency; Currency x Currency rounds half to even;
//   Currency / Currency is Double. Exact decimals (IsFmtBcd) add, subtract
//   and multiply exactly (with integers and Currency too) and divide to
//   Double; with a float they give Double.
// - A string meeting a number is read as a number with "." as separator,
//   whatever the locale; a string meeting a date is read in the ISO literal
//   forms (yyyy-mm-dd, hh:nn:ss[.zzz], or both separated by a blank).
// - OleStr, UString and AnsiString (decoded by its code page) are one string
//   kind, ordered by UTF-16 code unit when no locale is given.
// - Int64 and Currency arithmetic is checked: an overflow is reported
//   (kzdSqlArithOverflow), never undefined.
//
// Three equality relations, each with its users:
//
//   pair                 tolerant =             exact                  DISTINCT set
//                        (comparison            (zdSqlValueEquals:     (zdSqlValueSameInSet:
//                        predicates: = and <>)  IN lists, set          DISTINCT aggregates)
//                                               operations, CASE x
//                                               WHEN, NULLIF)
//   NULL, any            unknown (false)        not equal (CASE x      NULL meets NULL only
//                                               WHEN, NULLIF: NULL
//                                               and Empty meet)
//   Empty, any           not equal              not equal              not equal
//   Double/Double,       within 1e-10           exact value            exact value
//   Single/Single
//   Date/Date            within 1 ms            exact value            exact value
//   Boolean/Int64        Int64 True only when   Boolean as 0/1         Boolean as 0/1
//                        1 (= only; <> as 0/1)
//   other numbers        by value, any kinds    by value, any kinds    by value, any kinds
//   text/text            under the locale,      by code unit, or       under the set's
//                        padding trimmed        under the locale given locale
//   text/number or date  text read as one       text read as one       different values
//                        (raises when it is     (raises when it is
//                        none)                  none)
//   BLOB, any            both sides as bytes    with a text or BLOB:   BLOB/BLOB: bytes;
//                        (a number as its       bytes; else raises     else different
//                        text), default locale
//   other mixed kinds    raise                  raise                  text, BLOB, custom
//                                                                      apart: different
//
// The tolerant relation is zdSqlValueTolerantMatch ahead of
// zdSqlValueOrder (zdSqlCompareTyped and zdSqlEvalRelOp in
// zdsqlCondExp_Compare); the set hashes with zdSqlValueHash, under which
// exactly equal values hash alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllVariant.h"

// Kind codes of SQL values (the VARIANT codes the comparison rules speak of).
inline constexpr uint16_t kzdVtEmpty = 0;
inline constexpr uint16_t kzdVtNull = 1;
inline constexpr uint16_t kzdVtI2 = 2;
inline constexpr uint16_t kzdVtI4 = 3;
inline constexpr uint16_t kzdVtR4 = 4;
inline constexpr uint16_t kzdVtR8 = 5;
inline constexpr uint16_t kzdVtCY = 6;
inline constexpr uint16_t kzdVtDate = 7;
inline constexpr uint16_t kzdVtBStr = 8;
inline constexpr uint16_t kzdVtBool = 11;
inline constexpr uint16_t kzdVtUnknown = 13;  // a custom value other than a decimal
inline constexpr uint16_t kzdVtDecimal = 14;  // an exact decimal (IsFmtBcd)
inline constexpr uint16_t kzdVtI1 = 16;
inline constexpr uint16_t kzdVtUI1 = 17;
inline constexpr uint16_t kzdVtUI2 = 18;
inline constexpr uint16_t kzdVtUI4 = 19;
inline constexpr uint16_t kzdVtI8 = 20;
inline constexpr uint16_t kzdVtUI8 = 21;
inline constexpr uint16_t kzdVtAnsiString = 0x100;
inline constexpr uint16_t kzdVtUString = 0x102;
inline constexpr uint16_t kzdVtBlob = 0x2011;  // array of bytes

// The kind code of a value.
uint16_t zdSqlVarType(const TzdVariant& aValue);
// A NULL value.
inline bool zdSqlIsNull(const TzdVariant& aValue) { return aValue.IsNull(); }
// Any integer kind (Boolean not included).
bool zdSqlIsIntegerValue(const TzdVariant& aValue);
// Integer, float, Currency or exact decimal.
bool zdSqlIsNumberValue(const TzdVariant& aValue);
// OleStr, UString or AnsiString.
inline bool zdSqlIsStringValue(const TzdVariant& aValue) { return aValue.IsString(); }
inline bool zdSqlIsBlobValue(const TzdVariant& aValue) { return aValue.GetType() == TzdVarType::ByteArray; }

// ---------------------------------------------------------------------------
// Conversions

// The text of a value (AnsiString decoded by its code page; numbers with
// "."). NULL gives the empty text.
std::u16string zdSqlValueToText(const TzdVariant& aValue);
// The general format of a double with aPrecision significant digits (1 to
// 18) and "." as separator, as zdFloatToText's General form gives it:
// digits rounded half away from zero, no trailing zeros, the exponent form
// ("1.5E-5", "1E20") below 1E-4 and from 10^aPrecision. Normal values whose
// shortest round-trip form has at most aPrecision (<= 15) digits are
// written from that form, which is the same text and much cheaper than the
// full decimal expansion the others go through.
std::u16string zdSqlFloatText(double aValue, int aPrecision = 15);
// A text read as a number with "." as separator: an integer that fits Int64
// stays an integer, else a Double. EzdInternalSQLException
// "Could not convert '%s' to a number" otherwise.
TzdVariant zdSqlTextToNumber(std::u16string_view aText);
// A text in an ISO literal form as a date-time (days since 1899-12-30).
// EzdInternalSQLException "Could not convert '%s' to a date" otherwise.
double zdSqlTextToDate(std::u16string_view aText);
bool zdSqlTryTextToDate(std::u16string_view aText, double& aValue);
// A floating-point value as Int64: false for NaN, infinities and values out
// of range (the cast alone would be undefined); truncates toward zero.
bool zdSqlTryFloatToInt64(double aValue, int64_t& aResult);
// The bytes of a value as a BLOB side of a comparison or concatenation sees
// them: a BLOB its bytes, anything else its text in the engine's default
// code page.
std::string zdSqlValueToAnsiBytes(const TzdVariant& aValue);
// A wide string value (UString kind).
inline TzdVariant zdSqlWideValue(std::u16string aText) { return TzdVariant::UString(std::move(aText)); }

// ---------------------------------------------------------------------------
// Arithmetic. The operations leave their result in aResult and answer how
// they went, so that the caller names the operand in its message. NULL with
// anything gives NULL. Conversion failures (a text that is no number, kinds
// that cannot meet) raise EzdInternalSQLException.

enum TzdSqlArithResult : uint8_t {
  kzdSqlArithOk,
  kzdSqlArithOverflow,    // "Arithmetic overflow."
  kzdSqlArithDivByZero,   // "Division by 0."
};

// + : numbers add; two strings concatenate; a date plus a number of days is
// a date; a string with a number is read as a number.
TzdSqlArithResult zdSqlValueAdd(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult);
// - : numbers subtract; a date minus a number is a date, a date minus a date
// the Double of the days between.
TzdSqlArithResult zdSqlValueSubtract(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult);
TzdSqlArithResult zdSqlValueMultiply(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult);
// Division: two integer values divide truncating toward zero (Int64);
// anything else as real division. A zero divisor (0, 0.0, zero Currency or
// decimal) answers kzdSqlArithDivByZero.
TzdSqlArithResult zdSqlValueDivide(const TzdVariant& aLeft, const TzdVariant& aRight, TzdVariant& aResult);
// Negation (an integer becomes Int64; -0.0 stays a float).
TzdSqlArithResult zdSqlValueNegate(const TzdVariant& aValue, TzdVariant& aResult);
// Text concatenation (both sides as text), a UString; NULL gives NULL.
TzdVariant zdSqlValueConcat(const TzdVariant& aLeft, const TzdVariant& aRight);
// Byte concatenation: each side as zdSqlValueToAnsiBytes; a BLOB value.
TzdVariant zdSqlValueConcatBytes(const TzdVariant& aLeft, const TzdVariant& aRight);
// True when the value is a number equal to zero (0, 0.0, zero Currency or
// decimal).
bool zdSqlValueIsZero(const TzdVariant& aValue);

// ---------------------------------------------------------------------------
// Generic ordering and equality

// Three-way order of two values: -1, 0 or 1; kzdSqlUnordered when either is
// NULL or Empty. Numbers of any kinds by value; dates as numbers; strings
// by UTF-16 code unit, or under aLocale (with aFlags; case always counts)
// when aLocale is not 0; BLOBs bytewise; Boolean as 0/1. A string against a
// number or date is converted (see the head of the file).
// EzdInternalSQLException "Incompatible types: %s and %s" for kinds that
// cannot meet.
inline constexpr int kzdSqlUnordered = 2;
int zdSqlValueOrder(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale = 0, uint32_t aFlags = 0);
// zdSqlValueOrder() == 0.
bool zdSqlValueEquals(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale = 0, uint32_t aFlags = 0);

// 1e-10: equality of two Double or two Single values.
inline constexpr double kzdSqlFloatTolerance = 1e-10;
// One millisecond as a fraction of a day: equality of two dates.
inline constexpr double kzdSqlDateTimeTolerance = 1.0 / 86400000.0;
// The rules of = and <> that come before the order: 1 equal, 0 different,
// -1 when none applies (zdSqlValueOrder decides). Two Double or two Single
// within kzdSqlFloatTolerance, two dates within kzdSqlDateTimeTolerance, two
// Currency exactly; with aBooleanInt (=, not <>) first a Boolean against an
// Int64, the integer counting as True only when it is 1.
int zdSqlValueTolerantMatch(const TzdVariant& aLeft, const TzdVariant& aRight, bool aBooleanInt);
// The relation of a set of distinct values: NULL meets NULL only; a text and
// a non-text, a BLOB and a non-BLOB, a custom value (not a decimal) and
// another kind are different values, never an error; any other pair is
// zdSqlValueEquals under aLocale.
bool zdSqlValueSameInSet(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale, uint32_t aFlags);
// The string kind's own ordering (used by zdSqlValueOrder).
int zdSqlCompareText(std::u16string_view aLeft, std::u16string_view aRight, uint32_t aLocale, uint32_t aFlags);

// The 32-bit hash of a value; values equal under zdSqlValueEquals with the
// same locale hash alike (1, 1.0 and Currency 1; -0.0 and 0.0). Strings hash
// by their sort key under aLocale, by code units without one; NULL, Empty
// and other kinds hash to 0.
uint32_t zdSqlValueHash(const TzdVariant& aValue, uint32_t aLocale = 0, uint32_t aFlags = 0);

// ---------------------------------------------------------------------------
// Date-time helpers

// Days since 1899-12-30 of a calendar date; false for an invalid date.
bool zdSqlTryEncodeDate(int32_t aYear, int32_t aMonth, int32_t aDay, double& aValue);
// The date-time as 64-bit milliseconds since 1899-12-30 00:00 and back.
// Before 1899-12-30 the integer part counts days backwards while the
// fraction still is the time of day (so -1.25 is 29 Dec 06:00).
int64_t zdSqlDateTimeToMs(double aValue);
double zdSqlMsToDateTime(int64_t aMs);
// Adds the parts (each may be negative) to the date-time.
double zdSqlAddTimeParts(double aTarget, int32_t aHours, int32_t aMinutes, int32_t aSeconds, int32_t aMilliseconds);
// Sorts aValues[aLow..aHigh] ascending in place.
void zdSqlSortDoubles(std::vector<double>& aValues, int32_t aLow, int32_t aHigh);

// ---------------------------------------------------------------------------
// String search primitives (UTF-16, by code unit)

// 1-based position of aCh in aText, 0 when absent.
int32_t zdSqlWideCharPos(char16_t aCh, std::u16string_view aText);
// 1-based position of aSub in aText; 1 for an empty aSub; 0 when absent or
// longer than aText.
int32_t zdSqlWidePos(std::u16string_view aSub, std::u16string_view aText);
