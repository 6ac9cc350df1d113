// What the converter families of zdsdFieldMapper share: loading and storing
// field images, the target settings that mapper objects carry, writing text
// into the three text types, and the choice between a truncating and a
// checking routine. For the converter units only.
//
// Text targets: a ShortString holds a length byte and at most fdLength - 1
// bytes, a NullString at most fdLength - 1 bytes and a zero byte, a
// WideString at most fdLength div 2 - 1 UTF-16 units and a zero unit. 8-bit
// text is written in the target field's storage code page (0: the engine's
// default), cut, when it is cut, at a character boundary of that page; wide
// text is never cut between the halves of a surrogate pair. Bytes after the
// terminator are left as they were.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllVariant.h"
#include "engine/mapping/zdsdFieldMapperBase.h"

// The unit named by the converters' consistency failures.
inline constexpr char16_t kzdFieldMapperUnit[] = u"zdsdFieldMapper";

// The locale whose number and date formats a field without a locale uses.
inline constexpr uint32_t kzdFieldMapperDefaultLocale = 2048;

// The storage code page of a field's 8-bit text: its used storage code page,
// or the engine's default page for 0, so that a field without one converts
// like a field of any other page.
uint32_t zdfmCodePage(const TzdFieldDescriptor& aField);
// 8-bit text decoded with a code page; false when some bytes are no
// character of the page (they decode to a replacement character, so the
// page would not give the same bytes back). Single-byte pages decode every
// byte.
bool zdfmDecodeExact(std::string_view aBytes, uint32_t aCodePage, std::u16string& aText,
                     std::u16string_view aAction);

template <class T>
T zdfmLoad(const void* aAt) {
  T value;
  std::memcpy(&value, aAt, sizeof(T));
  return value;
}

template <class T>
void zdfmStore(void* aAt, T aValue) {
  std::memcpy(aAt, &aValue, sizeof(T));
}

// Extended images are the 10 bytes of an 80-bit value.
inline long double zdfmLoadExtended(const void* aAt) {
  TzdExtended e;
  std::memcpy(e.Bytes, aAt, sizeof(e.Bytes));
  return e.ToLongDouble();
}
inline void zdfmStoreExtended(void* aAt, long double aValue) {
  const TzdExtended e = TzdExtended::FromLongDouble(aValue);
  std::memcpy(aAt, e.Bytes, sizeof(e.Bytes));
}

// The format settings of the field's used locale, or of the system default
// locale without one.
const TzdFormatSettings& zdfmFormatSettings(const TzdFieldDescriptor& aField);

// The routine of a mapping that needs no object, or of one that needs aMapper.
inline TzdFieldMapperPtr zdfmAssign(TzdMappingMethod& aMethod, TzdMappingRoutine aRoutine) {
  aMethod.Code = aRoutine;
  aMethod.Data = nullptr;
  return nullptr;
}
inline TzdFieldMapperPtr zdfmAssign(TzdMappingMethod& aMethod, TzdMappingRoutine aRoutine,
                                    TzdFieldMapperPtr aMapper) {
  aMethod.Code = aRoutine;
  aMethod.Data = aMapper.get();
  return aMapper;
}

// ---------------------------------------------------------------------------
// Text targets

struct TzdTextTarget {
  TzdFieldType Type = zdtNullString;
  int32_t Length = 0;      // fdLength
  uint32_t CodePage = 0;   // storage code page of 8-bit text (zdfmCodePage)

  static TzdTextTarget Of(const TzdFieldDescriptor& aField);
  bool IsWide() const { return Type == zdtWideString; }
  // The bytes (8-bit) or units (wide) the field holds before its terminator.
  size_t Capacity() const;
  // A text of that length (bytes or units) fits whole.
  bool Fits(size_t aLength) const { return aLength <= Capacity(); }
  // The length a text takes in the target: bytes in its code page, or units.
  size_t LengthOf(std::u16string_view aText) const;
  // Whether the target stores every character of the text as itself (its
  // code page holds them all; a WideString holds any text).
  bool Holds(std::u16string_view aText) const;
};

// Writes the whole text when it fits and the target holds every character
// of it. Otherwise, with aTruncate (best fit), the longest prefix that fits,
// a character the code page lacks written as its default character "?";
// without it answers 10002 and writes nothing.
uint32_t zdfmWriteText(const TzdTextTarget& aTarget, std::u16string_view aText, bool aTruncate, void* aField);
// Writes 8-bit bytes as they are into a ShortString or NullString target
// (the caller made sure they fit).
void zdfmWriteBytes(const TzdTextTarget& aTarget, std::string_view aBytes, void* aField);
// Writes UTF-16 units as they are into a WideString target (the caller made
// sure they fit).
void zdfmWriteUnits(std::u16string_view aUnits, void* aField);

// The text routines of a family whose texts are at most aLongest long (in
// target bytes or units): the truncating routine when that always fits or
// under best fit, else the checking one. A family whose texts have no
// bound, or whose characters the target may not hold, passes SIZE_MAX.
inline bool zdfmTruncates(const TzdTextTarget& aTarget, size_t aLongest, bool aBestFit) {
  return aBestFit || aTarget.Fits(aLongest);
}

// ---------------------------------------------------------------------------
// Source texts, bounded by the source field

// The text of a ShortString image: at most fdLength - 1 bytes whatever the
// length byte says.
std::string_view zdfmShortStringBytes(const void* aField, int32_t aLength);
// The text of a NullString image: up to its zero byte, at most fdLength - 1
// bytes.
std::string_view zdfmNullStringBytes(const void* aField, int32_t aLength);
// The units of a WideString image: up to its zero unit, at most fdLength div
// 2 - 1 units.
std::u16string zdfmWideStringUnits(const void* aField, int32_t aLength);

// ---------------------------------------------------------------------------
// Numbers shared by several families

// The decimals a zdtBCD field of aDecPl decimals keeps: the stored
// Currency has four.
inline int32_t zdfmBcdFieldScale(int32_t aDecPl) { return std::clamp(aDecPl, 0, 4); }
// Stores a decimal into a zdtBCD field (Currency limited to aUnits digits
// with aDecPl decimals). Checking answers 10002 for any digit lost, beyond
// the scale or above the precision, or a value beyond the Currency range.
// Best fit stores the nearest value the field holds: the fraction rounded
// to the field's scale (halves to even), and a value whose integer part the
// field cannot hold (also once rounding carried into a new digit), or
// beyond the Currency range, taken to the field's largest value with its
// sign (zdfmBcdFieldBound): it never drops digits from the top.
uint32_t zdfmStoreBcdField(const TzdBcd& aDecimal, int32_t aUnits, int32_t aDecPl, bool aBestFit, void* aField);
// The same for a decimal kept as digits (a parsed text, or the decimal of a
// floating-point value, of any size), rounded once from all its digits.
uint32_t zdfmStoreBcdField(const TzdDecimalDigits& aDecimal, int32_t aUnits, int32_t aDecPl, bool aBestFit,
                           void* aField);
// The largest value with the sign a zdtBCD field of aUnits digits and aDecPl
// decimals holds, as Currency (ten-thousandths).
int64_t zdfmBcdFieldBound(bool aNegative, int32_t aUnits, int32_t aDecPl);
// The Currency value (ten-thousandths) of a decimal: exact (answers true)
// when it has at most four decimals and lies within +-922337203685477.5807;
// otherwise false, with aRaw the nearest value (halves to even) clamped to
// that range.
bool zdfmDecimalToCurrency(const TzdDecimalDigits& aDecimal, int64_t& aRaw);
// The exact text of a Currency value: sign, integer digits, the separator
// and the fraction without trailing zeros (none for a whole value).
std::u16string zdfmCurrencyText(int64_t aRaw, char16_t aDecimalSeparator);
// The day number (1 = 1 January of the year 1) of a date of the proleptic
// Gregorian calendar.
int32_t zdfmDayNumber(int32_t aYear, int32_t aMonth, int32_t aDay);
// The nearest Currency value with at most aDecPl decimals to the bounds.
int64_t zdfmCurrencyBound(bool aNegative, int32_t aDecPl);

// Date and time values are those of the years 1 to 9999: day numbers 1
// (1 January of the year 1) to kzdLastDay (31 December 9999). A value
// outside them has no date text and converts to no date: checking refuses
// it, best fit takes the nearest of them.
inline constexpr int64_t kzdMsPerDay = 86400000;
inline constexpr int64_t kzdFirstDay = 1;
inline constexpr int64_t kzdLastDay = 3652059;

// The settings mapper objects of the number, date and GUID families carry:
// the target's length, units, decimals and text settings, and the format
// settings of a field's locale.
class TzdTargetSettingsMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdTargetSettingsMapper, TzdBaseFieldMapper)

  TzdTargetSettingsMapper(const TzdFieldDescriptor& aTarget, const TzdFormatSettings& aFormatSettings);

  const TzdTextTarget& Target() const { return tsTarget; }
  int32_t TargetUnits() const { return tsTargetUnits; }
  int32_t TargetDecPl() const { return tsTargetDecPl; }
  const TzdFormatSettings& FormatSettings() const { return *tsFormatSettings; }

 private:
  TzdTextTarget tsTarget;
  int32_t tsTargetUnits = 0;
  int32_t tsTargetDecPl = 0;
  const TzdFormatSettings* tsFormatSettings = nullptr;  // kept by the locale layer for the process
};
