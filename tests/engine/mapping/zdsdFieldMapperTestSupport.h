// The converter harness: two fields of any type in a dictionary, a source
// image made from a readable value, the converter the registry chooses for
// an action, and the target image shown as readable text, so that a case
// table of (source field, value, target field, action, expected) reads like
// the rules it checks.
//
// Values, as read (Parse) and shown (Show):
// - Boolean: the byte in hex ("0x00", "0xFF", "0x01");
// - integers: decimal; Single, Double, Extended: "%.9g", "%.17g", "%.21Lg";
// - Currency, BCD: the exact decimal of raw / 10000 without trailing zeros;
// - Date "2020-01-02", Time "12:00:00.000", DateTime "2020-01-02 12:00:00.000";
// - Char and the 8-bit text types: the bytes, printable ASCII as it is and
//   other bytes as \xHH (a ShortString shows its length byte's count, bounded
//   by nothing, so that a cut length shows); WideChar and WideString: UTF-8;
// - ByteArray: hex bytes separated by blanks; Guid: braced; FmtBCD: the
//   decimal text.
// A value "raw:HH HH ..." gives the source image byte by byte (the rest of the
// field zero). Target images start filled with 0xCC; Show answers
// "untouched" when the routine wrote none of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdFieldMapperBase.h"

namespace zd_test {

// A field definition; Locale 0 gives the field no locale descriptor, and a
// non-zero CodePage overrides its storage code page.
struct TField {
  TzdFieldType Type = zdtInt32;
  int32_t Units = 0;
  int32_t DecPl = 0;
  uint32_t Locale = 0;
  uint16_t CodePage = 0;
};

// A field of a type, with units, decimals, a locale and a storage code page.
inline TField Of(TzdFieldType aType, int32_t aUnits = 0, int32_t aDecPl = 0, uint32_t aLocale = 0,
                 uint16_t aCodePage = 0) {
  return TField{aType, aUnits, aDecPl, aLocale, aCodePage};
}
// A field storing its 8-bit text in a code page.
inline TField InPage(TzdFieldType aType, int32_t aUnits, uint16_t aCodePage) {
  return Of(aType, aUnits, 0, 0, aCodePage);
}

// The actions of a case: no mapper descriptor, or one with an action.
inline constexpr int kNone = -1;
inline constexpr int kFail = dlaFail;
inline constexpr int kNull = dlaNull;
inline constexpr int kBest = dlaBestFit;

// What a conversion gave: "-" without a converter, "#<code>" for a result
// other than 0, else the target shown.
struct TOutcome {
  std::string Text;
  bool HasObject = false;
  TzdMappingRoutine Routine = nullptr;
};

// Two fields "S" and "T" of a dictionary.
class TMappingPair {
 public:
  TMappingPair(const TField& aSource, const TField& aTarget);
  const TzdFieldDescriptor& Source() const { return *mpSource; }
  const TzdFieldDescriptor& Target() const { return *mpTarget; }

  // The converter for an action (-1: no mapper descriptor), with the
  // cursors of the source and target tables (for BLOB fields).
  TzdFieldMapperPtr Mapper(int aAction, TzdMappingMethod& aMethod, IzdMappingBlobCursor* aSourceCursor = nullptr,
                           IzdMappingBlobCursor* aTargetCursor = nullptr) const;
  // Converts the source image aSourceImage (Source().GetLength() bytes).
  TOutcome Convert(int aAction, const std::vector<uint8_t>& aSourceImage) const;
  // Converts a value given as Parse reads it.
  TOutcome ConvertValue(int aAction, const std::string& aValue) const;

 private:
  TzdDataDictionary mpDictionary;
  TzdFieldDescriptor* mpSource = nullptr;
  TzdFieldDescriptor* mpTarget = nullptr;
};

// The image of a value for a field (see the head of this file).
std::vector<uint8_t> Parse(const TzdFieldDescriptor& aField, const std::string& aValue);
// The readable form of an image.
std::string Show(const TzdFieldDescriptor& aField, const std::vector<uint8_t>& aImage);

// One row of a case table.
struct TCase {
  TField Source;
  std::string Value;
  TField Target;
  int Action;  // dlaFail, dlaNull, dlaBestFit, or -1 for no mapper descriptor
  std::string Expected;
};

// Runs each case and reports the failing ones with their row; an expected
// text ending in "*" is compared as a prefix.
void RunCases(const std::vector<TCase>& aCases);

// Days from 1 January of the year 1 (day 1) of a date.
int32_t DayNumber(int32_t aYear, int32_t aMonth, int32_t aDay);

}  // namespace zd_test
