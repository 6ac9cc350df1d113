/*
 * Converts variants to and from the byte images of fields. zdFieldBufferToVariant decodes an
 * image, zdVariantToFieldBufferFmt writes into a buffer of given length, and zdVariantToBytesFmt
 * builds a vector sized by the value or type. Both writers send fixed-size types through
 * WriteFixed, which hands numbers to WriteInteger and WriteReal; strings go through WriteText for
 * a buffer and are encoded in place for a vector. Number and date text is mostly parsed with the
 * caller's format settings; the forms without settings use the thread's locale. The zdTry
 * functions answer false and leave their output alone where the writers throw.
 */
#include "engine/dictionary/zdsdVariantConverter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDateTimeLiterals.h"
#include "engine/dictionary/zdsdFmtBcd.h"

namespace {

// 24 * 60 * 60 * 1000, kept as an integer so that ToTimeStamp can divide and take the remainder
// exactly.
constexpr int64_t kMsPerDay = 86400000;
// The day number of 1899-12-30, day 0 of a date-time value.
constexpr int64_t kDateDelta = 693594;
// 2^63 is exact as a double, whereas the largest 64-bit integer is not and would round up to it.
// Range tests therefore compare with >= against this value.
constexpr double kTwoPow63 = 9223372036854775808.0;

constexpr char16_t kShortStringContext[] = u"ShortStringToBuffer/WideCharToMultiByte";
constexpr char16_t kNullStringContext[] = u"NullStringToBuffer/WideCharToMultiByte";
constexpr char16_t kCharContext[] = u"AnsiCharToBuffer/WideCharToMultiByte";

// ---------------------------------------------------------------------------
// Failures

[[noreturn]] void NoConversion(int aLine) { zdAssertionFailure(u"Assertion failure", kzdVariantConverterUnit, aLine); }

// Both numbers are in the target's own measure: UTF-16 units for wide strings, bytes for the
// others.
[[noreturn]] void RaiseTooWide(int64_t aLength, int64_t aCapacity) {
  throw EzdRuntimeError(
      zdFormat(u"Source string data is too wide (%d) for the target field (%d)", {aLength, aCapacity}));
}

[[noreturn]] void RaiseCharFormat() {
  throw EzdBaseException(std::u16string_view(u"Invalid char format (length must be exactly 1)"));
}

[[noreturn]] void RaiseOutOfRange(int64_t aValue) {
  throw EzdRuntimeError(zdFormat(u"Value out of range for the target column type: %d", {aValue}));
}

// Uses the default settings, not the caller's, so numbers in error messages do not follow the
// field's notation.
std::u16string FloatText(double aValue) { return zdFloatToStr(aValue, zdDefaultFormatSettings()); }

// A value with no integer form (NaN, an infinity, beyond 64 bits).
[[noreturn]] void RaiseOutOfRangeText(const std::u16string& aText) {
  throw EzdRuntimeError(zdFormat(u"Value out of range for the target column type: %s", {aText}));
}

[[noreturn]] void RaiseNotAFloat(std::u16string_view aText) {
  throw EzdConvertError(zdFormat(u"'%s' is not a valid floating point value", {aText}));
}

// ---------------------------------------------------------------------------
// Little-endian images

template <class T>
void StoreLE(uint8_t* aAt, T aValue) {
  using U = std::make_unsigned_t<T>;
  // Working on the unsigned form makes the shifts well defined for negative values. Writing byte
  // by byte frees the image from host byte order and alignment: int32_t -2 becomes FE FF FF FF.
  U u = static_cast<U>(aValue);
  for (size_t i = 0; i < sizeof(T); ++i) {
    aAt[i] = static_cast<uint8_t>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
}

template <class T>
T LoadLE(const uint8_t* aAt) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  // Starts at the highest byte, so 34 12 gives 0x1234. The cast inside the loop matters for 16-bit
  // types, whose shift is carried out in int.
  for (size_t i = sizeof(T); i > 0; --i) u = static_cast<U>((u << 8) | aAt[i - 1]);
  return static_cast<T>(u);
}

void StoreDouble(uint8_t* aAt, double aValue) {
  uint64_t bits = 0;
  // memcpy takes the bit pattern without breaking the aliasing rules; the bits then follow the
  // same little-endian path as integers.
  std::memcpy(&bits, &aValue, 8);
  StoreLE(aAt, bits);
}

double LoadDouble(const uint8_t* aAt) {
  const uint64_t bits = LoadLE<uint64_t>(aAt);
  double value = 0;
  std::memcpy(&value, &bits, 8);
  return value;
}

// ---------------------------------------------------------------------------
// Text

bool IsTextKind(const TzdVariant& aValue) { return aValue.IsString(); }

std::u16string Decode(std::string_view aBytes, uint32_t aCodePage) { return zdStringToWideString(aBytes, aCodePage); }

// A fixed-width string loses all its trailing blanks, any other only those beyond the capacity.
// With capacity 5, "abc" and four blanks becomes "abc" in the first case and keeps two blanks in
// the second. The capacity is compared with UTF-16 units, so 8-bit types need a further check
// after encoding.
void DropTrailingBlanks(std::u16string& aText, bool aFixedWidth, size_t aCapacity) {
  while (!aText.empty() && aText.back() == u' ' && (aFixedWidth || aText.size() > aCapacity)) aText.pop_back();
}

// The value's text; for an 8-bit type a byte array is taken as 8-bit text
// in the default code page.
std::u16string TextOf(const TzdVariant& aValue, bool aWide) {
  if (!aWide && aValue.GetType() == TzdVarType::ByteArray) {
    // Kept in a local so that the view handed to Decode has live bytes to point at.
    const std::vector<uint8_t> bytes = aValue.GetBytes();
    return Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0);
  }
  return aValue.AsText();
}

void PadFixedWidth(std::u16string& aText, int32_t aDecPl) {
  // Puts back on reading the blanks that DropTrailingBlanks removes on writing. Positive aDecPl is
  // the width of a fixed-width string, so "ab" with 5 gains three blanks; zero means no padding.
  if (aDecPl > 0 && aText.size() < static_cast<size_t>(aDecPl)) aText.append(aDecPl - aText.size(), u' ');
}

// ---------------------------------------------------------------------------
// Numbers

// The value with its fraction cut off; NaN, infinities and values beyond 64
// bits are out of range (the cast alone would be undefined).
int64_t TruncChecked(double aValue) {
  // The test must come before the cast. It is lopsided on purpose: -2^63 fits in 64 bits, 2^63
  // does not.
  if (!std::isfinite(aValue) || aValue >= kTwoPow63 || aValue < -kTwoPow63) RaiseOutOfRangeText(FloatText(aValue));
  return static_cast<int64_t>(std::trunc(aValue));
}

double FloatValue(const TzdVariant& aValue, const TzdFormatSettings& aSettings) {
  if (IsTextKind(aValue)) {
    const std::u16string text = aValue.AsText();
    double value = 0;
    // The whole text has to be a number in the caller's notation; there is no second try with the
    // variant's own conversion.
    if (!zdTryTextToFloat(text, aSettings, value)) RaiseNotAFloat(text);
    return value;
  }
  return aValue.AsDouble();
}

// An integer for the narrow integer types: integers exactly, Currency with
// its fraction cut off, anything else as a floating-point number cut toward
// zero.
int64_t NarrowIntegerValue(const TzdVariant& aValue, const TzdFormatSettings& aSettings) {
  switch (aValue.GetType()) {
    case TzdVarType::UInt64:
      // Beyond this limit GetInt could not give the value as a signed number, so the test reads
      // the unsigned form first.
      if (aValue.GetUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        RaiseOutOfRangeText(aValue.AsText());
      }
      return aValue.GetInt();
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
      return aValue.GetInt();
    case TzdVarType::Currency:
      // Currency is held as the value times 10000, and integer division cuts toward zero: -19999
      // (-1.9999) gives -1.
      return aValue.GetInt() / 10000;
    default:
      return TruncChecked(FloatValue(aValue, aSettings));
  }
}

// Needs no format settings: text goes to the variant's own AsInt64, not to FloatValue as in
// NarrowIntegerValue. Int64 values never pass through a double, which would lose digits beyond
// 2^53.
int64_t Int64Value(const TzdVariant& aValue) {
  switch (aValue.GetType()) {
    case TzdVarType::Single:
    case TzdVarType::Double:
      return TruncChecked(aValue.GetFloat());
    case TzdVarType::Currency:
      return aValue.GetInt() / 10000;
    case TzdVarType::Int64:
      return aValue.GetInt();
    default:
      return aValue.AsInt64();
  }
}

int64_t DoubleToCurrency(double aValue) {
  // Rounds to the fourth decimal in the current rounding mode, by default half to even; 1.5
  // becomes 15000. The isfinite test below is needed for NaN, since both range comparisons are
  // false for it.
  const long double scaled = std::nearbyint(static_cast<long double>(aValue) * 10000.0L);
  if (!std::isfinite(aValue) || scaled >= 9223372036854775808.0L || scaled < -9223372036854775808.0L) {
    RaiseOutOfRangeText(FloatText(aValue));
  }
  return static_cast<int64_t>(scaled);
}

int64_t BcdToCurrency(const TzdBcd& aBcd) {
  int64_t value = 0;
  if (!zdBcdToCurr(aBcd, value)) RaiseOutOfRangeText(TzdVariant::FmtBcd(aBcd).AsText());
  return value;
}

// Gives the value times 10000. Integers are multiplied with an overflow check, decimals and
// decimal text go through TzdBcd to stay exact, and only what is left is rounded from a double.
int64_t CurrencyValue(const TzdVariant& aValue, const TzdFormatSettings& aSettings) {
  switch (aValue.GetType()) {
    case TzdVarType::Currency:
      return aValue.GetInt();
    case TzdVarType::ShortInt:
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
    case TzdVarType::Boolean: {
      int64_t result = 0;
      // The largest whole amount that fits is 922337203685477; the builtin reports overflow
      // instead of running into undefined signed arithmetic.
      if (__builtin_mul_overflow(aValue.AsInt64(), static_cast<int64_t>(10000), &result)) {
        RaiseOutOfRangeText(aValue.AsText());
      }
      return result;
    }
    case TzdVarType::UInt64:
      // Dividing the limit keeps the test itself from overflowing, and once it passes both GetInt
      // and the multiplication fit.
      if (aValue.GetUInt64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 10000)) {
        RaiseOutOfRangeText(aValue.AsText());
      }
      return aValue.GetInt() * 10000;
    case TzdVarType::OleStr:
    case TzdVarType::UString:
    case TzdVarType::AnsiString: {
      const std::u16string text = zdTrim(aValue.AsText());
      TzdBcd bcd;
      // The exact decimal comes first, so that an amount such as 0.1 is not turned into the
      // nearest binary fraction. Text that is not such a decimal gets a second chance as a
      // floating-point number.
      if (!text.empty() && zdTryStrToBcd(text, bcd, aSettings.DecimalSeparator)) return BcdToCurrency(bcd);
      return DoubleToCurrency(FloatValue(aValue, aSettings));
    }
    default:
      if (aValue.IsFmtBcd()) return BcdToCurrency(zdVarToBcd(aValue));
      return DoubleToCurrency(aValue.AsDouble());
  }
}

// A value for the decimal conversions: text becomes an exact decimal when
// it is one in the settings' notation, else the floating-point number it
// spells; other values stay as they are.
TzdVariant NumberValue(const TzdVariant& aValue, const TzdFormatSettings& aSettings) {
  if (!IsTextKind(aValue)) return aValue;
  const std::u16string text = zdTrim(aValue.AsText());
  TzdBcd bcd;
  // The same order of attempts as in CurrencyValue, but the decimal is passed on whole, because
  // the BCD conversions apply the field's units and decimals themselves.
  if (!text.empty() && zdTryStrToBcd(text, bcd, aSettings.DecimalSeparator)) return TzdVariant::FmtBcd(bcd);
  return TzdVariant::Double(FloatValue(aValue, aSettings));
}

// ---------------------------------------------------------------------------
// Dates

struct TTimeStamp {
  int32_t Date = 0;  // day number, 1 = 1 January of year 1
  int32_t Time = 0;  // milliseconds since midnight
};

// The date-time value as a day number and a time of day: the value in
// milliseconds rounded half to even, the day counted toward zero (values
// before 1899-12-30 have the time of day as their positive fraction).
TTimeStamp ToTimeStamp(double aDateTime) {
  const long double ms = std::nearbyint(static_cast<long double>(aDateTime) * kMsPerDay);
  // Bounds the magnitude below 2^63 so that the cast is defined; NaN and infinities are refused
  // here too.
  if (!std::isfinite(aDateTime) || std::fabs(ms) >= 9.2e18L) RaiseOutOfRangeText(FloatText(aDateTime));
  const auto total = static_cast<int64_t>(ms);
  // Division cuts toward zero, which matches the sign rule of date-time values. For -1.25 the
  // total is -108000000, the day is 693594 - 1 = 693593 and the remainder of the magnitude is
  // 21600000, which is 06:00 on 1899-12-29.
  const int64_t date = kDateDelta + total / kMsPerDay;
  if (date < std::numeric_limits<int32_t>::min() || date > std::numeric_limits<int32_t>::max()) {
    RaiseOutOfRangeText(FloatText(aDateTime));
  }
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(date);
  stamp.Time = static_cast<int32_t>((total < 0 ? -total : total) % kMsPerDay);
  return stamp;
}

// The date-time value of a day number and a time of day (either may come
// from a file: no integer casts).
double FromTimeStamp(double aDate, double aTime) {
  // The reverse of ToTimeStamp: day 693593 with 21600000 ms gives -1 - 0.25 = -1.25. Adding the
  // fraction on negative days would land on a different time.
  const double days = aDate - static_cast<double>(kDateDelta);
  const double fraction = std::fabs(aTime) / static_cast<double>(kMsPerDay);
  return days < 0 ? days - fraction : days + fraction;
}

bool IsNumericKind(const TzdVariant& aValue) {
  switch (aValue.GetType()) {
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Currency:
      return true;
    default:
      return aValue.IsInteger();
  }
}

// The value as a date-time: text parsed with the settings (or, for the
// byte-array form, as the ISO literal of aType), anything else by its
// number.
double DateTimeValue(const TzdVariant& aValue, TzdFieldType aType, const TzdFormatSettings& aSettings,
                     bool aIsoText) {
  if (IsTextKind(aValue)) {
    // Set when zdVariantToBytesFmt is the caller; writes into a record buffer leave it off, and
    // the text then follows the settings.
    if (aIsoText) {
      if (aType == zdtDate) return zdDateVariantToDateTime(aValue);
      if (aType == zdtTime) return zdTimeVariantToDateTime(aValue);
      return zdTimestampVariantToDateTime(aValue);
    }
    const std::u16string text = aValue.AsText();
    double value = 0;
    if (!zdTryTextToDateTime(text, aSettings, value)) {
      throw EzdConvertError(zdFormat(u"'%s' is not a valid date and time", {text}));
    }
    return value;
  }
  // Only zdtDateTime refuses a numeric zero. For zdtDate it means 1899-12-30 and for zdtTime
  // midnight.
  if (aType == zdtDateTime && IsNumericKind(aValue) && aValue.AsDouble() == 0) {
    throw EzdRuntimeError(u"0 (zero) is not a valid timestamp");
  }
  return aValue.AsDouble();
}

// ---------------------------------------------------------------------------
// GUIDs

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

void GuidTextToImage(const std::u16string& aText, uint8_t* aImage) {
  // The image is written only after the whole text has been accepted, so bad text leaves the field
  // buffer as it was.
  if (!zdTryTextToGuid(aText, aImage)) {
    throw EzdConvertError(zdFormat(u"'%s' n'est pas une valeur GUID correcte", {aText}));
  }
}


// ---------------------------------------------------------------------------
// Writing

// The bytes an image of a fixed-size type takes.
int32_t FixedLength(TzdFieldType aType, int32_t aUnits, int32_t aDecPl) {
  // Units and decimals are by-value copies here, so the normalising in zdSetupFieldType does not
  // reach the caller. Unlike FixedSize, this also sizes zdtFmtBCD, whose length depends on the
  // units.
  bool required = false;
  int32_t length = 0;
  zdSetupFieldType(aType, aUnits, aDecPl, required, length);
  return length;
}

uint8_t CharByte(const TzdVariant& aValue, uint32_t aCodePage) {
  // With code page 0 an integer is a character code: 65 gives the byte 65. With another code page
  // it is taken as text, so 7 becomes the character "7" and 65 fails for having two characters.
  if (aCodePage == 0 && aValue.IsInteger()) {
    // A large UInt64 is replaced by -1 before GetInt reads it as signed; the range test then
    // refuses it.
    const int64_t code = aValue.GetType() == TzdVarType::UInt64 && aValue.GetUInt64() > 255 ? -1 : aValue.GetInt();
    if (code < 0 || code > 255) RaiseCharFormat();
    return static_cast<uint8_t>(code);
  }
  const std::u16string text = aValue.AsText();
  if (text.size() != 1) RaiseCharFormat();
  const std::string bytes = zdEncodeText(text, aCodePage, kCharContext);
  // One UTF-16 unit may encode to several bytes, as an accented letter does in UTF-8, and the
  // field has room for one.
  if (bytes.size() != 1) RaiseCharFormat();
  return static_cast<uint8_t>(bytes[0]);
}

// Both limits are inclusive. With aRaise set the function either returns true or throws; without
// it the caller gets false.
bool CheckRange(bool aRaise, int64_t aValue, int64_t aMin, int64_t aMax) {
  if (aValue >= aMin && aValue <= aMax) return true;
  if (aRaise) RaiseOutOfRange(aValue);
  return false;
}

// The integer types, checked against their range unless aCheck is off
// (the byte-array form keeps the low bytes).
void WriteInteger(const TzdFormatSettings& aSettings, TzdFieldType aType, uint8_t* aBuffer, const TzdVariant& aValue,
                  bool aCheck) {
  switch (aType) {
    case zdtByte:
    case zdtInt8: {
      const int64_t v = NarrowIntegerValue(aValue, aSettings);
      // The check comes before the store, so a refused value leaves the buffer unchanged. With
      // aCheck off only the low byte is kept: 300 is stored as 44.
      if (aCheck) aType == zdtByte ? zdCheckByteRange(true, v) : zdCheckInt8Range(true, v);
      aBuffer[0] = static_cast<uint8_t>(v);
      return;
    }
    case zdtWord16:
    case zdtInt16: {
      const int64_t v = NarrowIntegerValue(aValue, aSettings);
      if (aCheck) aType == zdtWord16 ? zdCheckWord16Range(true, v) : zdCheckInt16Range(true, v);
      StoreLE(aBuffer, static_cast<uint16_t>(v));
      return;
    }
    case zdtWord32:
    case zdtInt32: {
      const int64_t v = NarrowIntegerValue(aValue, aSettings);
      if (aCheck) aType == zdtWord32 ? zdCheckWord32Range(true, v) : zdCheckInt32Range(true, v);
      StoreLE(aBuffer, static_cast<uint32_t>(v));
      return;
    }
    case zdtAutoInc:
    case zdtRecRev: {
      // Goes through the variant's AsInt64, so text is not read with the format settings here, in
      // contrast to zdtWord32.
      const int64_t v = aValue.AsInt64();
      if (aCheck) zdCheckWord32Range(true, v);
      StoreLE(aBuffer, static_cast<uint32_t>(v));
      return;
    }
    default:  // zdtInt64
      // Needs no range check of its own: Int64Value already answers a number of exactly this
      // width.
      StoreLE(aBuffer, Int64Value(aValue));
      return;
  }
}

// The floating-point, currency and BCD types.
void WriteReal(const TzdFormatSettings& aSettings, TzdFieldType aType, int32_t aLength, uint8_t* aBuffer,
               const TzdVariant& aValue, int32_t aDecPl, int32_t aUnits) {
  switch (aType) {
    case zdtSingle: {
      const double v = FloatValue(aValue, aSettings);
      // Casting a finite double beyond the float range is undefined, so it is refused. Infinities
      // and NaN have a float form and pass.
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) RaiseOutOfRangeText(FloatText(v));
      const float f = static_cast<float>(v);
      uint32_t bits = 0;
      std::memcpy(&bits, &f, 4);
      StoreLE(aBuffer, bits);
      return;
    }
    case zdtDouble:
      StoreDouble(aBuffer, FloatValue(aValue, aSettings));
      return;
    case zdtExtended: {
      // An extended has a 64-bit significand against 53 bits in a double, so the direct route
      // keeps 9007199254740993 exact where a double would round it.
      const TzdExtended e = aValue.GetType() == TzdVarType::Int64 ? TzdExtended::FromInt64(aValue.GetInt())
                                                                 : TzdExtended::FromDouble(FloatValue(aValue, aSettings));
      std::memcpy(aBuffer, e.Bytes, 10);
      return;
    }
    case zdtCurrency:
      StoreLE(aBuffer, CurrencyValue(aValue, aSettings));
      return;
    case zdtBCD:
      StoreLE(aBuffer, zdVariantToBcdCurrency(NumberValue(aValue, aSettings), aUnits, aDecPl));
      return;
    default:  // zdtFmtBCD
      zdVariantToStoredFmtBcd(NumberValue(aValue, aSettings), aUnits, aDecPl, aBuffer, aLength);
      return;
  }
}

// The bytes a fixed-size type needs in its buffer (a BLOB's buffer holds
// its content here, and the FmtBCD image checks its own length).
int32_t FixedSize(TzdFieldType aType) { return zdIsBlobType(aType) ? 0 : zdFixedFieldTypeLength(aType); }

// Writes a value of a type of fixed size (every type but the strings, the
// byte array and the BLOBs) into aLength bytes. The byte-array form takes
// the low bytes of integers and ISO text for dates.
void WriteFixed(const TzdFormatSettings& aSettings, TzdFieldType aType, uint32_t aCodePage, int32_t aLength,
                uint8_t* aBuffer, const TzdVariant& aValue, int32_t aDecPl, int32_t aUnits, bool aBytesForm) {
  // Checked once here, so that the stores below need no bounds tests. The size is 0 for zdtFmtBCD,
  // which is why aLength is passed on to WriteReal.
  zdAssert(aLength >= FixedSize(aType), kzdVariantConverterUnit);
  switch (aType) {
    case zdtBoolean:
      aBuffer[0] = aValue.AsBoolean() ? 1 : 0;
      return;
    case zdtChar:
      aBuffer[0] = CharByte(aValue, aCodePage);
      return;
    case zdtWideChar: {
      const std::u16string text = aValue.AsText();
      // Counts UTF-16 units, so a character outside the Basic Multilingual Plane is two and is
      // refused.
      if (text.size() != 1) RaiseCharFormat();
      StoreLE<uint16_t>(aBuffer, text[0]);
      return;
    }
    case zdtByte:
    case zdtInt8:
    case zdtWord16:
    case zdtInt16:
    case zdtWord32:
    case zdtInt32:
    case zdtAutoInc:
    case zdtRecRev:
    case zdtInt64:
      // The byte-array form turns the range check off; this flag is the only difference between
      // the two forms for integers.
      WriteInteger(aSettings, aType, aBuffer, aValue, !aBytesForm);
      return;
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD:
      WriteReal(aSettings, aType, aLength, aBuffer, aValue, aDecPl, aUnits);
      return;
    case zdtDate:
    case zdtTime:
    case zdtDateTime: {
      const TTimeStamp stamp = ToTimeStamp(DateTimeValue(aValue, aType, aSettings, aBytesForm));
      if (aType == zdtDate) {
        StoreLE(aBuffer, stamp.Date);
      } else if (aType == zdtTime) {
        StoreLE(aBuffer, stamp.Time);
      } else {
        // 1900-01-01 is day 693596 and gives 59926694400000, far below 2^53, so dates of this
        // order are held exactly to the millisecond.
        StoreDouble(aBuffer, static_cast<double>(stamp.Date) * kMsPerDay + stamp.Time);
      }
      return;
    }
    case zdtGuid:
      GuidTextToImage(aValue.AsText(), aBuffer);
      return;
    default:
      // Strings, byte arrays and BLOBs are dispatched by the callers before this point;
      // zdtInterval in the byte form and numbers above the last type do not get further than here.
      NoConversion(__LINE__);
  }
}

// Text into a string field of aLength bytes (see the header).
void WriteText(TzdFieldType aType, uint32_t aCodePage, bool aTruncate, int32_t aLength, uint8_t* aBuffer,
               const TzdVariant& aValue, int32_t aDecPl) {
  const bool wide = zdIsWideTextType(aType);
  // Leaves room for the zero unit, the zero byte or the length byte: 42 bytes hold 20 wide
  // characters, 21 bytes hold 20 single ones.
  int64_t capacity = wide ? (static_cast<int64_t>(aLength) - 2) / 2 : static_cast<int64_t>(aLength) - 1;
  if (aType == zdtShortString && capacity > 255) capacity = 255;
  // A length of 0 gives capacity -1. This has to be caught before the casts to size_t, which would
  // make it a huge number.
  zdAssert(capacity >= 0, kzdVariantConverterUnit);
  std::u16string text = TextOf(aValue, wide);
  DropTrailingBlanks(text, aDecPl > 0, static_cast<size_t>(capacity));
  // Clearing the field supplies the terminator and a defined tail, so the code below copies only
  // the text. A too-wide error raised later leaves the buffer zeroed.
  std::memset(aBuffer, 0, static_cast<size_t>(aLength));
  if (wide) {
    if (static_cast<int64_t>(text.size()) > capacity) {
      if (!aTruncate) RaiseTooWide(static_cast<int64_t>(text.size()), capacity);
      text.resize(zdWholeUnits(text, static_cast<size_t>(capacity)));
    }
    for (size_t i = 0; i < text.size(); ++i) StoreLE<uint16_t>(aBuffer + 2 * i, text[i]);
    return;
  }
  const char16_t* context = aType == zdtShortString ? kShortStringContext : kNullStringContext;
  // The byte count is known only after encoding: 10 characters may need 20 bytes in UTF-8,
  // although DropTrailingBlanks found them short enough.
  std::string bytes = zdEncodeText(text, aCodePage, context);
  if (static_cast<int64_t>(bytes.size()) > capacity) {
    if (!aTruncate) RaiseTooWide(static_cast<int64_t>(bytes.size()), capacity);
    // Truncation starts again from the text, since cutting the encoded bytes could split a
    // multibyte character.
    bytes = zdEncodeFitting(text, aCodePage, static_cast<size_t>(capacity), context);
  }
  if (aType == zdtShortString) {
    // Cannot overflow the byte, because the capacity of a short string was limited to 255 above.
    aBuffer[0] = static_cast<uint8_t>(bytes.size());
    std::memcpy(aBuffer + 1, bytes.data(), bytes.size());
  } else {
    std::memcpy(aBuffer, bytes.data(), bytes.size());
  }
}

// ---------------------------------------------------------------------------
// Parsing text with format settings

size_t SkipBlanks(std::u16string_view aText, size_t aAt) {
  while (aAt < aText.size() && aText[aAt] == u' ') ++aAt;
  return aAt;
}

// Decimal digits at aAt (at most aMaxDigits); false when there is none.
bool ScanNumber(std::u16string_view aText, size_t& aAt, int32_t& aValue, int32_t& aDigits, int32_t aMaxDigits) {
  // aAt moves even when the scan fails, so ScanDate and ScanTime work on a copy of their position.
  // aDigits counts leading zeros as well, which lets ScanDate tell 05 from 0005.
  aValue = 0;
  aDigits = 0;
  while (aAt < aText.size() && aText[aAt] >= u'0' && aText[aAt] <= u'9' && aDigits < aMaxDigits) {
    aValue = aValue * 10 + (aText[aAt] - u'0');
    ++aAt;
    ++aDigits;
  }
  // A further digit after the maximum is a failure, not the start of the next number: 12345 with a
  // maximum of 4 is refused.
  return aDigits > 0 && !(aAt < aText.size() && aText[aAt] >= u'0' && aText[aAt] <= u'9');
}

bool IsLeapYear(int32_t aYear) { return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0); }

// Days from 1899-12-30 of a valid date (years 1 to 9999).
bool EncodeDate(int32_t aYear, int32_t aMonth, int32_t aDay, double& aValue) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1) return false;
  // Refuses days the month lacks, such as 29 February 1900, a century year not divisible by 400.
  if (aDay > kDays[aMonth - 1] + (aMonth == 2 && IsLeapYear(aYear) ? 1 : 0)) return false;
  // Counts years from March, so that a leap day falls at the end of the year and the month formula
  // needs no special case for it.
  const int32_t y = aYear - (aMonth <= 2 ? 1 : 0);
  const int32_t era = y / 400;
  const int32_t yearOfEra = y - era * 400;
  // Months run from 0 for March to 11 for February, and (153 * m + 2) / 5 gives the days before
  // each: 31 for April, 306 for January.
  const int32_t dayOfYear = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era is 400 years of 146097 days. Subtracting 719468 counts from 1970-01-01, and adding
  // 25569 moves the origin to 1899-12-30. For 1900-01-01: 4 * 146097 + 109513 - 719468 + 25569 =
  // 2.
  aValue = static_cast<double>(int64_t(era) * 146097 + dayOfEra - 719468 + 25569);
  return true;
}

int32_t CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // The year is the local one, so around New Year the result depends on the time zone of the
  // process.
  localtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

// The order of day, month and year in ShortDateFormat: 0 DMY, 1 MDY, 2 YMD.
int DateOrder(const TzdFormatSettings& aSettings) {
  // The first of the letters d, m and y in the format decides alone: yyyy-MM-dd gives 2, and a
  // format with none of them gives 0.
  for (char16_t c : aSettings.ShortDateFormat) {
    switch (c) {
      case u'd':
      case u'D':
        return 0;
      case u'm':
      case u'M':
        return 1;
      case u'y':
      case u'Y':
        return 2;
      default:
        break;
    }
  }
  return 0;
}

bool ScanDate(std::u16string_view aText, size_t& aAt, const TzdFormatSettings& aSettings, double& aValue) {
  int32_t n[3] = {}, digits[3] = {};
  int count = 0;
  // The caller's position moves only on success. zdTryTextToDateTime relies on this when it tries
  // the same text as a time.
  size_t at = aAt;
  while (count < 3) {
    if (!ScanNumber(aText, at, n[count], digits[count], 4)) return false;
    ++count;
    // Stops in front of the first character that is not the separator and leaves it to the caller,
    // which may find blanks and a time there. A separator with no number after it fails in the
    // next round.
    if (count == 3 || at >= aText.size() || aText[at] != aSettings.DateSeparator) break;
    ++at;
  }
  if (count < 2) return false;
  int32_t year = 0, month = 0, day = 0, yearDigits = 0;
  const int order = DateOrder(aSettings);
  if (count == 2) {
    year = CurrentYear();
    // Marks the current year as complete, so that the century rule below does not touch it.
    yearDigits = 4;
    if (order == 0) {
      day = n[0];
      month = n[1];
    } else {
      month = n[0];
      day = n[1];
    }
  } else if (order == 0) {
    day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
  } else if (order == 1) {
    month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
  } else {
    year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
  }
  if (yearDigits <= 2) {
    // Places one- and two-digit years in the 100 years that start at the current year minus the
    // window. In 2024 with window 50 the base is 1974: 75 becomes 1975, while 30 first becomes
    // 1930 and then 2030. With window 0 the year stays in the current century.
    const int32_t window = aSettings.TwoDigitYearCenturyWindow;
    const int32_t base = CurrentYear() - window;
    year += base / 100 * 100;
    if (window > 0 && year < base) year += 100;
  }
  if (!EncodeDate(year, month, day, aValue)) return false;
  aAt = at;
  return true;
}

bool MatchMarker(std::u16string_view aText, size_t aAt, std::u16string_view aMarker) {
  // The marker has to be the entire rest of the text, which also bounds the loop. An empty marker
  // matches nothing, so settings without AM/PM strings are harmless. The subtraction needs aAt no
  // greater than the text's size.
  if (aMarker.empty() || aText.size() - aAt != aMarker.size()) return false;
  for (size_t i = 0; i < aMarker.size(); ++i) {
    char16_t a = aText[aAt + i], b = aMarker[i];
    // Only ASCII letters are folded; other characters in a marker have to match exactly.
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

bool ScanTime(std::u16string_view aText, size_t& aAt, const TzdFormatSettings& aSettings, double& aValue) {
  int32_t part[4] = {}, digits = 0;
  int count = 0;
  size_t at = aAt;
  if (!ScanNumber(aText, at, part[0], digits, 2)) return false;
  count = 1;
  while (count < 3 && at < aText.size() && aText[at] == aSettings.TimeSeparator) {
    ++at;
    if (!ScanNumber(aText, at, part[count], digits, 2)) return false;
    ++count;
  }
  // A fraction is read only after seconds, and a point is accepted whatever the decimal separator.
  // Its digits are a number of milliseconds: .250 means 250 ms.
  if (count == 3 && at < aText.size() && (aText[at] == u'.' || aText[at] == aSettings.DecimalSeparator)) {
    ++at;
    if (!ScanNumber(aText, at, part[3], digits, 3)) return false;
  }
  // An AM/PM marker, possibly after blanks, ends the text.
  int pm = -1;
  const size_t markerAt = SkipBlanks(aText, at);
  if (markerAt < aText.size()) {
    if (MatchMarker(aText, markerAt, aSettings.TimeAMString) || MatchMarker(aText, markerAt, u"AM")) {
      pm = 0;
    } else if (MatchMarker(aText, markerAt, aSettings.TimePMString) || MatchMarker(aText, markerAt, u"PM")) {
      pm = 1;
    }
    // Without a marker the position stays before the blanks, so that unrecognised trailing text
    // fails the callers' test for the end.
    if (pm >= 0) at = aText.size();
  }
  // A lone number is a time only with a marker: "5 PM" passes, "5" does not.
  if (count < 2 && pm < 0) return false;
  int32_t hour = part[0];
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return false;
    // The remainder turns 12 into 0 first, so 12 AM is hour 0, 12 PM is 12 and 1 PM is 13.
    hour = hour % 12 + (pm == 1 ? 12 : 0);
  }
  if (hour > 23 || part[1] > 59 || part[2] > 59) return false;
  // At most 86399999 ms, which fits in 32 bits and keeps the result below one day.
  aValue = static_cast<double>(((hour * 60 + part[1]) * 60 + part[2]) * 1000 + part[3]) / kMsPerDay;
  aAt = at;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool zdTryTextToFloat(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue) {
  const std::u16string text = zdTrim(aText);
  if (text.empty()) return false;
  std::string ascii;
  // Letting through only digits, signs, the exponent letter and the separator keeps words such as
  // "inf" and "nan", and thousands separators, away from from_chars.
  for (char16_t c : text) {
    if ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'e' || c == u'E') {
      ascii += static_cast<char>(c);
    } else if (c == aFormatSettings.DecimalSeparator) {
      // from_chars ignores locales and knows only the point.
      ascii += '.';
    } else {
      return false;
    }
  }
  const char* first = ascii.data();
  const char* last = ascii.data() + ascii.size();
  // from_chars does not accept a leading plus sign, so it is stepped over here; a plus with
  // nothing after it fails.
  if (*first == '+') ++first;
  if (first == last || *first == '+') return false;
  double value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // A stop before the end means leftover text, as in "1.2.3" or "1e", and fails the whole
  // conversion.
  if (error != std::errc() || end != last || !std::isfinite(value)) return false;
  aValue = value;
  return true;
}

std::u16string zdGuidImageToText(const uint8_t* aImage) {
  TzdGUID guid;
  // Rebuilds the three numeric groups from their little-endian bytes, the reverse of the
  // reordering in zdTryTextToGuid. The image must hold 16 bytes.
  guid.D1 = LoadLE<uint32_t>(aImage);
  guid.D2 = LoadLE<uint16_t>(aImage + 4);
  guid.D3 = LoadLE<uint16_t>(aImage + 6);
  std::memcpy(guid.D4, aImage + 8, 8);
  return zdGUIDToStr(guid);
}

bool zdTryTextToGuid(std::u16string_view aText, uint8_t* aImage) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  // 32 digits, 4 hyphens and 2 braces make 38. Fixing the length first is what keeps the unchecked
  // indexing below inside the text.
  bool ok = aText.size() == 38 && aText.front() == u'{' && aText.back() == u'}';
  uint8_t bytes[16] = {};
  size_t at = 1, out = 0;
  for (int g = 0; ok && g < 5; ++g) {
    if (g > 0) ok = aText[at++] == u'-';
    for (int i = 0; ok && i < kGroups[g]; i += 2, at += 2) {
      const int hi = HexDigit(aText[at]), lo = HexDigit(aText[at + 1]);
      // A bad digit clears ok, which ends both loops; the byte stored after it is discarded with
      // the rest.
      ok = hi >= 0 && lo >= 0;
      bytes[out++] = static_cast<uint8_t>(hi * 16 + lo);
    }
  }
  if (!ok) return false;
  // The first three groups are numbers stored little-endian.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // Text beginning {00112233-4455-6677 gives the bytes 33 22 11 00 55 44 77 66; the last eight
  // keep their order. aImage is first touched here.
  for (int i = 0; i < 16; ++i) aImage[i] = bytes[order[i]];
  return true;
}

namespace {
// The whole trimmed text read by one scanner (ScanDate or ScanTime).
bool ScanWhole(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue,
               bool (*aScan)(std::u16string_view, size_t&, const TzdFormatSettings&, double&)) {
  const std::u16string text = zdTrim(aText);
  size_t at = 0;
  double value = 0;
  // Text left over after a valid start, as in a date followed by a time, makes the whole reading
  // fail.
  if (!aScan(text, at, aFormatSettings, value) || at != text.size()) return false;
  aValue = value;
  return true;
}
}  // namespace

bool zdTryTextToDate(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue) {
  return ScanWhole(aText, aFormatSettings, aValue, &ScanDate);
}

bool zdTryTextToTime(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue) {
  return ScanWhole(aText, aFormatSettings, aValue, &ScanTime);
}

bool zdTryTextToDateTime(std::u16string_view aText, const TzdFormatSettings& aFormatSettings, double& aValue) {
  const std::u16string text = zdTrim(aText);
  if (text.empty()) return false;
  size_t at = 0;
  double date = 0, time = 0;
  // A date is tried first, with an optional time after it; text that does not start with a date
  // must be a time alone and falls on day 0.
  if (ScanDate(text, at, aFormatSettings, date)) {
    if (at < text.size()) {
      const size_t timeAt = SkipBlanks(text, at);
      // At least one blank has to separate date and time; any other character directly after the
      // date is a failure.
      if (timeAt == at) return false;
      at = timeAt;
      if (!ScanTime(text, at, aFormatSettings, time) || at != text.size()) return false;
    }
  } else {
    at = 0;
    if (!ScanTime(text, at, aFormatSettings, time) || at != text.size()) return false;
  }
  // For days before 1899-12-30 the time is subtracted, the sign rule that ToTimeStamp reads back.
  aValue = date < 0 ? date - time : date + time;
  return true;
}

// The text of a string or memo field's bytes (a fixed-width string padded
// to aDecPl characters); the length byte and the terminators are bounded by
// the field's length.
static std::u16string TextFieldText(TzdFieldType aType, uint32_t aCodePage, const uint8_t* b, size_t length,
                                    int32_t aDecPl) {
  if (aType == zdtBlobMemo || aType == zdtNullString) {
    // Stops at the first zero byte or at the end of the field, so an image without a terminator is
    // not read past its length.
    size_t n = 0;
    while (n < length && b[n] != 0) ++n;
    std::u16string text = Decode(std::string_view(reinterpret_cast<const char*>(b), n), aCodePage);
    if (aType == zdtNullString) PadFixedWidth(text, aDecPl);
    return text;
  }
  if (aType == zdtShortString) {
    size_t n = length == 0 ? 0 : b[0];
    // Limits a length byte larger than the field: with 21 bytes and a length byte of 200, 20
    // characters are read.
    if (length > 0 && n > length - 1) n = length - 1;
    // An empty image may come without a buffer: no offset from it then.
    std::u16string text = Decode(n == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(b) + 1, n), aCodePage);
    PadFixedWidth(text, aDecPl);
    return text;
  }
  std::u16string text;  // zdtWideString, zdtBlobWideMemo
  // The condition requires a complete unit, so an odd last byte is left out.
  for (size_t i = 0; i + 1 < length; i += 2) {
    const char16_t c = static_cast<char16_t>(LoadLE<uint16_t>(b + i));
    if (c == 0) break;
    text += c;
  }
  if (aType == zdtWideString) PadFixedWidth(text, aDecPl);
  return text;
}

void zdFieldBufferToVariant(TzdFieldType aType, uint32_t aCodePage, int32_t /*aUnits*/, TzdVariant& aValue,
                            int32_t aLength, const void* aBuffer, int32_t aDecPl) {
  const auto* b = static_cast<const uint8_t*>(aBuffer);
  // A negative length counts as empty, which keeps the cast from producing a huge size.
  const size_t length = aLength > 0 ? static_cast<size_t>(aLength) : 0;
  // Covers the types whose size is fixed by the type alone. Strings, byte arrays and BLOB content
  // carry no such minimum and are bounded by length in their own cases.
  if (const int32_t size = FixedSize(aType); size > 0) {
    zdAssert(length >= static_cast<size_t>(size) && b != nullptr, kzdVariantConverterUnit);
  }
  switch (aType) {
    case zdtBoolean:
      aValue = TzdVariant::Boolean(b[0] != 0);
      return;
    case zdtChar:
      aValue = TzdVariant::UString(Decode(std::string_view(reinterpret_cast<const char*>(b), 1), aCodePage));
      return;
    case zdtWideChar:
      aValue = TzdVariant::UString(std::u16string(1, static_cast<char16_t>(LoadLE<uint16_t>(b))));
      return;
    case zdtByte:
      aValue = TzdVariant::Byte(b[0]);
      return;
    case zdtWord16:
      aValue = TzdVariant::Word(LoadLE<uint16_t>(b));
      return;
    case zdtInt8:
      aValue = TzdVariant::ShortInt(static_cast<int8_t>(b[0]));
      return;
    case zdtInt16:
      aValue = TzdVariant::SmallInt(LoadLE<int16_t>(b));
      return;
    case zdtInt32:
      aValue = TzdVariant::Integer(LoadLE<int32_t>(b));
      return;
    case zdtInt64:
      aValue = TzdVariant::Int64(LoadLE<int64_t>(b));
      return;
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev: {
      const uint32_t v = LoadLE<uint32_t>(b);
      // The variant type depends on the value: up to 2147483647 it is Integer, above that Double,
      // which holds every 32-bit number exactly.
      aValue = v < 0x80000000u ? TzdVariant::Integer(static_cast<int32_t>(v)) : TzdVariant::Double(v);
      return;
    }
    case zdtSingle: {
      const uint32_t bits = LoadLE<uint32_t>(b);
      float f = 0;
      std::memcpy(&f, &bits, 4);
      aValue = TzdVariant::Double(f);
      return;
    }
    case zdtDouble:
      aValue = TzdVariant::Double(LoadDouble(b));
      return;
    case zdtExtended: {
      TzdExtended e;
      std::memcpy(e.Bytes, b, 10);
      aValue = TzdVariant::Double(e.ToDouble());
      return;
    }
    case zdtCurrency:
    case zdtBCD:
      // The stored integer is already the value times 10000, the form Currency variants use, so
      // nothing is scaled.
      aValue = TzdVariant::Currency(LoadLE<int64_t>(b));
      return;
    case zdtDate:
      // Stored day 693596 gives 2, which is 1900-01-01.
      aValue = TzdVariant::Date(static_cast<double>(LoadLE<int32_t>(b)) - kDateDelta);
      return;
    case zdtTime:
      aValue = TzdVariant::Date(static_cast<double>(LoadLE<int32_t>(b)) / kMsPerDay);
      return;
    case zdtDateTime: {
      const double ms = LoadDouble(b);
      // Splits the milliseconds into whole days and the rest; FromTimeStamp then applies the sign
      // rule for days before 1899-12-30, which a plain division would miss.
      const double days = std::trunc(ms / kMsPerDay);
      aValue = TzdVariant::Date(FromTimeStamp(days, ms - days * kMsPerDay));
      return;
    }
    case zdtBlob:
    case zdtBlobGraphic:
    case zdtByteArray:
      // The empty case is separate because an empty image may come with a null buffer, and no
      // range is formed from it then.
      aValue = TzdVariant::ByteArray(length == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(b, b + length));
      return;
    case zdtBlobMemo:
    case zdtNullString:
    case zdtShortString:
    case zdtWideString:
    case zdtBlobWideMemo:
      aValue = TzdVariant::UString(TextFieldText(aType, aCodePage, b, length, aDecPl));
      return;
    case zdtGuid:
      aValue = TzdVariant::UString(zdGuidImageToText(b));
      return;
    case zdtFmtBCD:
      aValue = zdStoredBcdToVariant(b, aLength);
      return;
    case zdtInterval:
    default:
      NoConversion(__LINE__);
  }
}

void zdVariantToFieldBuffer(TzdFieldType aType, uint32_t aCodePage, int32_t aUnits, int32_t aLength, void* aBuffer,
                            const TzdVariant& aValue, int32_t aDecPl) {
  // Truncation is off, so text that does not fit raises an error. In the called function aUnits
  // stands last, after aDecPl; both are int32_t, so the compiler would not notice them swapped.
  zdVariantToFieldBufferFmt(zdFormatSettingsForLocale(zdGetThreadLocale()), aType, aCodePage, false, aLength, aBuffer,
                            aValue, aDecPl, aUnits);
}

void zdVariantToFieldBufferFmt(const TzdFormatSettings& aFormatSettings, TzdFieldType aType, uint32_t aCodePage,
                               bool aTruncate, int32_t aLength, void* aBuffer, const TzdVariant& aValue,
                               int32_t aDecPl, int32_t aUnits) {
  auto* b = static_cast<uint8_t*>(aBuffer);
  zdAssert(b != nullptr && aLength >= 0, kzdVariantConverterUnit);
  switch (aType) {
    case zdtInterval:
    case zdtBlob:
    case zdtBlobGraphic:
      // Does not return, so control cannot slide into the string case below.
      NoConversion(__LINE__);
    case zdtShortString:
    case zdtNullString:
    case zdtBlobMemo:
    case zdtWideString:
    case zdtBlobWideMemo:
      WriteText(aType, aCodePage, aTruncate, aLength, b, aValue, aDecPl);
      return;
    case zdtByteArray: {
      std::memset(b, 0, static_cast<size_t>(aLength));
      // Anything but a byte array would leave zeros that look like a value.
      if (aValue.GetType() != TzdVarType::ByteArray) {
        throw EzdVariantError(zdFormat(u"Could not convert variant of type (%s) into type (%s)",
                                       {TzdVariant::TypeName(aValue.GetType()), u"Array Byte"}));
      }
      const std::vector<uint8_t> bytes = aValue.GetBytes();
      size_t n = bytes.size();
      if (n > static_cast<size_t>(aLength)) {
        // Without aTruncate a longer value is an error; a shorter one keeps the zeros written
        // above as its tail.
        if (!aTruncate) RaiseTooWide(static_cast<int64_t>(n), aLength);
        n = static_cast<size_t>(aLength);
      }
      std::memcpy(b, bytes.data(), n);
      return;
    }
    default:
      WriteFixed(aFormatSettings, aType, aCodePage, aLength, b, aValue, aDecPl, aUnits, false);
  }
}

void zdVariantToBytes(TzdFieldType aType, uint32_t aCodePage, int32_t aUnits, std::vector<uint8_t>& aBytes,
                      const TzdVariant& aValue, int32_t aDecPl) {
  zdVariantToBytesFmt(zdFormatSettingsForLocale(zdGetThreadLocale()), aType, aCodePage, aBytes, aValue, aDecPl,
                      aUnits);
}

void zdVariantToBytesFmt(const TzdFormatSettings& aFormatSettings, TzdFieldType aType, uint32_t aCodePage,
                         std::vector<uint8_t>& aBytes, const TzdVariant& aValue, int32_t aDecPl, int32_t aUnits) {
  // Tested before the type is looked at, so a missing value gives an empty vector even for types
  // that have no conversion.
  if (zdVarIsEmptyOrNull(aValue)) {
    aBytes.clear();
    return;
  }
  switch (aType) {
    case zdtInterval:
    case zdtBlobGraphic:
      // Cleared before the failure is raised, so the caller is not left holding the bytes of an
      // earlier value.
      aBytes.clear();
      NoConversion(__LINE__);
    case zdtBlob:
      return;
    case zdtByteArray:
      aBytes = aValue.GetType() == TzdVarType::ByteArray ? aValue.GetBytes() : std::vector<uint8_t>();
      return;
    case zdtNullString:
    case zdtBlobMemo: {
      // The vector grows with the text, so there is neither a capacity check nor any removal of
      // trailing blanks; the result is one byte longer than the encoded text.
      const std::string bytes = zdEncodeText(TextOf(aValue, false), aCodePage, kNullStringContext);
      aBytes.assign(bytes.begin(), bytes.end());
      aBytes.push_back(0);
      return;
    }
    case zdtShortString: {
      std::u16string text = TextOf(aValue, false);
      DropTrailingBlanks(text, aDecPl > 0, 255);
      const std::string bytes = zdEncodeText(text, aCodePage, kShortStringContext);
      // The limit is what the length byte can express, not the field's units, and there is no
      // option to truncate here.
      if (bytes.size() > 255) RaiseTooWide(static_cast<int64_t>(bytes.size()), 255);
      aBytes.assign(1, static_cast<uint8_t>(bytes.size()));
      aBytes.insert(aBytes.end(), bytes.begin(), bytes.end());
      return;
    }
    case zdtWideString:
    case zdtBlobWideMemo: {
      const std::u16string text = aValue.AsText();
      // The zero fill already provides the closing unit: "ab" takes 6 bytes, of which the loop
      // writes 4.
      aBytes.assign(2 * (text.size() + 1), 0);
      for (size_t i = 0; i < text.size(); ++i) StoreLE<uint16_t>(aBytes.data() + 2 * i, text[i]);
      return;
    }
    default: {
      // Built in a separate vector and moved over only after WriteFixed has returned, so a failed
      // conversion leaves aBytes as it was.
      std::vector<uint8_t> image(static_cast<size_t>(FixedLength(aType, aUnits, aDecPl)), 0);
      WriteFixed(aFormatSettings, aType, aCodePage, static_cast<int32_t>(image.size()), image.data(), aValue, aDecPl,
                 aUnits, true);
      aBytes = std::move(image);
    }
  }
}

bool zdVarIsEmptyOrNull(const TzdVariant& aValue) { return aValue.IsEmpty() || aValue.IsNull(); }

// The value arrives in 64 bits for all six checks, so it can be compared before it is narrowed to
// the field's width.
bool zdCheckByteRange(bool aRaise, int64_t aValue) { return CheckRange(aRaise, aValue, 0, 255); }
bool zdCheckWord16Range(bool aRaise, int64_t aValue) { return CheckRange(aRaise, aValue, 0, 65535); }
bool zdCheckWord32Range(bool aRaise, int64_t aValue) { return CheckRange(aRaise, aValue, 0, 4294967295LL); }
bool zdCheckInt8Range(bool aRaise, int64_t aValue) { return CheckRange(aRaise, aValue, -128, 127); }
bool zdCheckInt16Range(bool aRaise, int64_t aValue) { return CheckRange(aRaise, aValue, -32768, 32767); }
bool zdCheckInt32Range(bool aRaise, int64_t aValue) {
  return CheckRange(aRaise, aValue, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

std::u16string zdVarBytesToString(const TzdVariant& aValue) {
  if (aValue.GetType() != TzdVarType::ByteArray) return aValue.AsText();
  const std::vector<uint8_t> bytes = aValue.GetBytes();
  std::u16string text(bytes.size(), u'\0');
  // Each byte becomes the UTF-16 unit with the same number, without a code page: E9 gives U+00E9
  // and zero bytes are kept. TextOf, by contrast, decodes byte arrays with the default code page.
  for (size_t i = 0; i < bytes.size(); ++i) text[i] = bytes[i];
  return text;
}
