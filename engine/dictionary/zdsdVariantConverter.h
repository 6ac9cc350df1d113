// The converter between the native image of a field (its bytes in a record,
// or the content of a BLOB) and a variant. Every value that crosses between a
// record and the outside passes through it: a field read for a client, SQL
// or a filter, a variant written into a field, a default value or a
// validation bound kept in field format.
//
// Parameters shared by the operations: the field type, the storage code page
// of 8-bit text (0: the engine's default code page), the units, the decimals
// (above 0 on a string type: a fixed-width field), the length of the image
// in bytes and, for writing, the format settings that parse text (decimal
// separator, date order and separators) and whether text may be cut to fit.
//
// Reading gives: Boolean; one-character strings for zdtChar and zdtWideChar;
// the integer kind of the width (zdtWord32, zdtAutoInc and zdtRecRev as
// Integer below 2^31, else Double); Double for the floating-point types;
// Currency for zdtCurrency and zdtBCD; Date for the date and time types;
// byte arrays for zdtBlob, zdtBlobGraphic and zdtByteArray; strings for the
// text types (a fixed-width field padded with blanks to its width); the
// braced registry text for zdtGuid; the BCD kind for zdtFmtBCD. A reader
// never looks past the image's length, whatever the bytes hold.
//
// Failures are exceptions: EzdRuntimeError (no code) for a text too wide, a
// value out of range and the zero timestamp; EzdBaseException (no code) for
// a character that is not exactly one; EzdConvertError for a bad GUID, a
// number or a date-time text that does not parse; EzdBcdOverflow (9985) for
// a decimal that does not fit; EzdVariantError for a value of a kind the
// type cannot take; the system error for a code page that cannot convert.
// A field image may be left partly written (the field descriptor clears it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"

// The unit named by this converter's internal consistency failures.
inline constexpr char16_t kzdVariantConverterUnit[] = u"zdsdVariantConverter";

// The image of aLength bytes at aBuffer as a variant. zdtInterval has no
// conversion (assertion failure).
void zdFieldBufferToVariant(TzdFieldType aType, uint32_t aCodePage, int32_t aUnits, TzdVariant& aValue,
                            int32_t aLength, const void* aBuffer, int32_t aDecPl);

// zdVariantToFieldBufferFmt with the calling thread's locale settings and no
// truncation.
void zdVariantToFieldBuffer(TzdFieldType aType, uint32_t aCodePage, int32_t aUnits, int32_t aLength, void* aBuffer,
                            const TzdVariant& aValue, int32_t aDecPl);
// Writes aValue (neither Empty nor Null) into the image of aLength bytes.
// Integers are checked against the type's range after the fraction is cut
// off (NaN and infinities are out of range); text is cut to fit only with
// aTruncate. zdtInterval, zdtBlob and zdtBlobGraphic have no conversion
// (assertion failure).
void zdVariantToFieldBufferFmt(const TzdFormatSettings& aFormatSettings, TzdFieldType aType, uint32_t aCodePage,
                               bool aTruncate, int32_t aLength, void* aBuffer, const TzdVariant& aValue,
                               int32_t aDecPl, int32_t aUnits);

// zdVariantToBytesFmt with the calling thread's locale settings.
void zdVariantToBytes(TzdFieldType aType, uint32_t aCodePage, int32_t aUnits, std::vector<uint8_t>& aBytes,
                      const TzdVariant& aValue, int32_t aDecPl);
// The image of aValue as a free-standing array: Null gives an empty array.
// Unlike the field form, integers take the low bytes of the value (no range
// check beyond what a 64-bit integer holds), date and time text must be the
// ISO literals (zdsdDateTimeLiterals.h), and text is as long as it is: the
// encoded text and a zero byte (zdtNullString, zdtBlobMemo), a length byte
// and at most 255 bytes (zdtShortString), the UTF-16 text and a zero unit
// (the wide types); zdtByteArray copies a byte array (anything else gives an
// empty array). zdtBlob leaves the array as it is; zdtInterval and
// zdtBlobGraphic empty it and fail an assertion.
void zdVariantToBytesFmt(const TzdFormatSettings& aFormatSettings, TzdFieldType aType, uint32_t aCodePage,
                         std::vector<uint8_t>& aBytes, const TzdVariant& aValue, int32_t aDecPl, int32_t aUnits);

bool zdVarIsEmptyOrNull(const TzdVariant& aValue);

// Whether aValue fits 0..255, 0..65535, 0..4294967295, -128..127,
// -32768..32767, -2147483648..2147483647; when it does not and aRaise is
// set, EzdRuntimeError "Value out of range for the target column type: %d".
bool zdCheckByteRange(bool aRaise, int64_t aValue);
bool zdCheckWord16Range(bool aRaise, int64_t aValue);
bool zdCheckWord32Range(bool aRaise, int64_t aValue);
bool zdCheckInt8Range(bool aRaise, int64_t aValue);
bool zdCheckInt16Range(bool aRaise, int64_t aValue);
bool zdCheckInt32Range(bool aRaise, int64_t aValue);

// The text whose characters are the bytes of a byte-array value, one
// character (U+0000..U+00FF) per byte, so that byte arrays compare as text in
// byte order; any other value gives its text.
std::u16string zdVarBytesToString(const TzdVariant& aValue);

// Text parsed with format settings, as the converter parses it: a decimal
// number with the settings' separator and an optional exponent; a date
// (numbers in the order of ShortDateFormat, separated by DateSeparator; a
// missing year is the current one, a two-digit year follows the century
// window), a time (hours, minutes, seconds and milliseconds separated by
// TimeSeparator, with an optional AM/PM marker) or both, date first. False
// when the text is no such value.
bool zdTryTextToFloat(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue);
bool zdTryTextToDateTime(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue);
// The registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hexadecimal
// digits of either case) into the 16-byte image of a GUID; false, with the
// image untouched, for any other text.
bool zdTryTextToGuid(std::u16string_view aText, uint8_t* aImage);
// The registry form of the 16-byte image of a GUID.
std::u16string zdGuidImageToText(const uint8_t* aImage);
// A date alone, or a time alone (the date-time value of that time on day 0).
bool zdTryTextToDate(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue);
bool zdTryTextToTime(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue);
