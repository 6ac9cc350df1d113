// Exact decimal numbers: the packed BCD form of up to 64 digits that
// zdtFmtBCD fields store, its conversions to and from text, Currency and
// floating point, the variant that carries it, and the range rule of zdtBCD
// fields (Currency limited to the field's units and decimals).
//
// The packed form is TzdBcd (engine/base/zdllVariant.h), shared with the
// variant's BCD kind. A zdtFmtBCD field with units U stores only the first
// (U + 1) div 2 + 2 bytes of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllVariant.h"

// EzdBcdException and EzdBcdOverflow (9985 "BCD overflow", every packing or
// range failure of the field conversions) belong to the foundation's
// exception tree (engine/base/zdllException.h).

// The plain exceptions of the text conversions.
ZD_DECLARE_RUNTIME_ERROR(EBcdException, EzdRuntimeError);
ZD_DECLARE_RUNTIME_ERROR(EBcdOverflowException, EBcdException);

// The bytes a zdtFmtBCD field of that precision stores.
constexpr int32_t zdStoredBcdLength(int32_t aPrecision) { return (aPrecision + 1) / 2 + 2; }

// Digit-loss flags answered by the packing.
using TzdBcdDigitLoss = uint8_t;
inline constexpr TzdBcdDigitLoss kzdBcdLossNone = 0;
// Significant digits were lost on the left: the integer part does not fit.
inline constexpr TzdBcdDigitLoss kzdBcdLossLeft = 1;
// Non-zero fraction digits were dropped on the right.
inline constexpr TzdBcdDigitLoss kzdBcdLossRight = 2;

// ---------------------------------------------------------------------------
// Packing into the stored form

// Packs a decimal for the target precision (1..64) and scale (0..63, at most
// the precision), lining up the decimal points; answers the digits lost. A
// source of more than 64 digits or a target outside those ranges fails with
// 9985. Fraction digits beyond the scale are cut, or with aRoundHalfEven
// rounded to the nearest value of the scale (halves to even); a carry out of
// the top digit then counts as a digit lost on the left (and the digits
// kept are zeros). Either way the loss tells of the digits dropped.
TzdBcdDigitLoss zdBcdToStoredBcd(const TzdBcd& aBcd, TzdBcd& aStored, int32_t aPrecision, int32_t aScale,
                                 bool aRoundHalfEven = false);
// The same; a loss outside aAllowed fails with 9985 "BCD overflow".
void zdBcdToStoredBcdChecked(const TzdBcd& aBcd, int32_t aPrecision, int32_t aScale, TzdBcd& aStored,
                             TzdBcdDigitLoss aAllowed);
// A Currency value (ten-thousandths) as a decimal of precision 32 and
// scale 4, then packed.
TzdBcdDigitLoss zdCurrencyToStoredBcd(int64_t aValue, TzdBcd& aStored, int32_t aPrecision, int32_t aScale);
void zdCurrencyToStoredBcdChecked(int64_t aValue, TzdBcd& aStored, int32_t aPrecision, int32_t aScale,
                                  TzdBcdDigitLoss aAllowed);

// Writes a value into a zdtFmtBCD field image of aBufferLength bytes: the
// value as a decimal (zdVarToBcd), packed with dropped fraction digits
// allowed, and the first aBufferLength bytes of the stored form copied. A
// buffer shorter than the precision needs, or a lost integer digit, fails
// with 9985.
void zdVariantToStoredFmtBcd(const TzdVariant& aValue, int32_t aPrecision, int32_t aScale, void* aBuffer,
                             int32_t aBufferLength);
// The value of a zdtBCD field with aUnits digits and aDecPl decimals, as
// Currency (ten-thousandths): rounded half to even to aDecPl decimals, and
// failing with 9985 when the integer part exceeds 10^(aUnits - aDecPl) or
// aUnits does not exceed aDecPl.
int64_t zdVariantToBcdCurrency(const TzdVariant& aValue, int32_t aUnits, int32_t aDecPl);
// The FmtBCD variant of a stored decimal.
TzdVariant zdStoredBcdToVariant(const TzdBcd& aStored);
// The same from a field image of aLength bytes: never reads past it (the
// missing digits are zero) and fails with 9985 for a precision above 64.
TzdVariant zdStoredBcdToVariant(const void* aBuffer, int32_t aLength);

// ---------------------------------------------------------------------------
// The FmtBCD variant: the variant's BCD kind (TzdVariant::FmtBcd).

TzdVariant zdVarFmtBcdCreate(const TzdBcd& aBcd);
bool zdVarIsFmtBcd(const TzdVariant& aValue);
// Any value as a decimal: a FmtBCD variant directly; integers and text
// through the text form, floating-point values through zdDoubleToBcd,
// Currency exactly, Empty as zero. Null and the kinds without a number fail
// with EzdVariantError; text that is no number with EBcdException.
TzdBcd zdVarToBcd(const TzdVariant& aValue);

// ---------------------------------------------------------------------------
// Conversions. Text uses the process's global format settings
// (zdDefaultFormatSettings) unless a separator is given.

// Three-way comparison of the values (negative zero equals zero).
int zdBcdCompare(const TzdBcd& a, const TzdBcd& b);
// The text of the decimal (zdBcdToStr) parsed as floating point.
double zdBcdToDouble(const TzdBcd& aBcd);
// zdStrToBcdWithSeparator with the global decimal separator.
TzdBcd zdStrToBcd(std::u16string_view aText);
// zdTryStrToBcd; on failure EBcdException "%s is not a valid BCD value".
TzdBcd zdStrToBcdWithSeparator(std::u16string_view aText, char16_t aSeparator);
// The value in fixed notation (15 significant digits, never an exponent),
// then zdStrToBcd. NaN and infinities fail with EBcdException.
TzdBcd zdDoubleToBcd(double aValue);
bool zdTryStrToBcdDefault(std::u16string_view aText, TzdBcd& aBcd);
// Text of digits, an optional leading "-" and at most one separator. The
// empty text and "0" give zero with precision 8 and scale 2; leading zeros
// are dropped; a text of more than 64 characters is cut to 64 when its
// separator lies within them (fraction digits are lost). Anything else that
// is not a number (a misplaced "-", two separators, no digit, a negative
// zero without separator, more than 64 integer digits) answers false and
// leaves aBcd unchanged.
bool zdTryStrToBcd(std::u16string_view aText, TzdBcd& aBcd, char16_t aSeparator);
// The decimal as Currency, rounded half to even to 4 decimals; false for
// precision 0 or a value outside the Currency range.
bool zdBcdToCurr(const TzdBcd& aBcd, int64_t& aValue);
// The 8-bit text of the decimal: no leading zeros, no trailing fraction
// zeros, "0" for any zero, "-" in front of a negative number. Precision 0,
// above 64, or below the scale fails with EBcdOverflowException.
std::string zdBcdToStr(const TzdBcd& aBcd);

// The table through which field mappers, key comparisons and SQL reach the
// conversions.
struct TzdBcdOperations {
  int (*BcdCompare)(const TzdBcd& a, const TzdBcd& b);
  double (*zdBcdToDouble)(const TzdBcd& aBcd);
  TzdBcd (*zdStrToBcd)(std::u16string_view aText);
  TzdBcd (*zdStrToBcdWithSeparator)(std::u16string_view aText, char16_t aSeparator);
  TzdBcd (*zdDoubleToBcd)(double aValue);
  bool (*zdTryStrToBcdDefault)(std::u16string_view aText, TzdBcd& aBcd);
  bool (*zdTryStrToBcd)(std::u16string_view aText, TzdBcd& aBcd, char16_t aSeparator);
  bool (*zdBcdToCurr)(const TzdBcd& aBcd, int64_t& aValue);
};
// Filled before any code runs (constant initialisation), so that callers
// never meet an empty entry.
extern const TzdBcdOperations zdBcdOperations;

extern const TzdUnit zdsdFmtBcdUnit;
