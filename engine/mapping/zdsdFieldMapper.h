// The field converters of every fixed-size and text field type, and the
// unit that registers them (the BLOB and memo converters, which read and
// write through the cursors, are not among them yet: no BLOB cell has a
// converter).
//
// Each class answers GetMappingMethod for its source type(s) and chooses,
// once, a routine per target type and data-loss action: a routine that is
// exact in every mode, or a checking routine (10002 for a value that does
// not fit; dlaFail, dlaNull or no mapping) and a best-fit routine that
// clamps, rounds or cuts (dlaBestFit). Routines that need settings of the
// target (length, units, decimals, code pages, the locale's formats) are
// bound to a mapper object of the class; the others to none.
//
// Choices that depart from the letter of the converter matrix, because the
// letter would lose data or report a failure as success:
// - a text target gets the truncating routine under dlaFail only when every
//   text of the source family fits; the float, currency and date families
//   are measured with maximal values, not with a reference value or the
//   current time;
// - a text is never cut inside a character of a multi-byte code page or
//   between the halves of a surrogate pair, and source length bytes and
//   terminators are bounded by the source field;
// - number and date texts go into 8-bit fields in the target's storage code
//   page;
// - a Double with four decimals (1.2345) converts to Currency under
//   checking: the fraction test asks whether the value is the nearest of
//   its type to a value with four decimals, not whether its binary fraction
//   is exact;
// - a decimal beyond the Currency range (an Int64 or a text into a wide BCD
//   field) gives 10002 when checking and the bound under best fit;
// - best-fit Time to Date or DateTime answers "no value" (the default or
//   NULL) instead of writing day 0, and Date to Time writes midnight;
// - checking text-to-number routines refuse values outside the target's
//   range, and best fit clamps text to Currency; a GUID that does not parse
//   under best fit is the zero GUID;
// - a character the target code page cannot hold becomes "?" under best fit
//   and 10002 when checking (no stale byte); 8-bit text is decoded with its
//   field's storage code page;
// - a FmtBCD image with a digit above 9 or a precision above 64 gives 10002.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/mapping/zdsdFieldMapper_Support.h"

// ---------------------------------------------------------------------------
// Boolean, integer, floating-point and currency sources

// Boolean sources: one routine per target in every mode, never an object.
class TzdBooleanMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdBooleanMapper, TzdBaseFieldMapper)
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);
};

// A number family: an object (with the target's settings) only for the
// Char, WideChar, text and BCD targets.
#define ZD_DECLARE_NUMBER_MAPPER(Name)                                                                     \
  class Name : public TzdTargetSettingsMapper {                                                            \
   public:                                                                                                 \
    ZD_DECLARE_CLASS(Name, TzdTargetSettingsMapper)                                                        \
    using TzdTargetSettingsMapper::TzdTargetSettingsMapper;                                                \
    static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper); \
  }

ZD_DECLARE_NUMBER_MAPPER(TzdInt8Mapper);
ZD_DECLARE_NUMBER_MAPPER(TzdInt16Mapper);
ZD_DECLARE_NUMBER_MAPPER(TzdInt32Mapper);
ZD_DECLARE_NUMBER_MAPPER(TzdInt64Mapper);
ZD_DECLARE_NUMBER_MAPPER(TzdByte8Mapper);
ZD_DECLARE_NUMBER_MAPPER(TzdWord16Mapper);
// Word32, AutoInc and RecRev sources.
ZD_DECLARE_NUMBER_MAPPER(TzdWord32Mapper);
ZD_DECLARE_NUMBER_MAPPER(TzdSingleMapper);
ZD_DECLARE_NUMBER_MAPPER(TzdDoubleMapper);
ZD_DECLARE_NUMBER_MAPPER(TzdExtendedMapper);
// Currency and BCD sources (both store a Currency value).
ZD_DECLARE_NUMBER_MAPPER(TzdCurrencyMapper);

// ---------------------------------------------------------------------------
// Date and time sources: Date, Time, DateTime (and Double from DateTime),
// byte arrays of 8 bytes or more, and the text types, whose texts follow the
// target field's locale.

ZD_DECLARE_NUMBER_MAPPER(TzdTimeMapper);
ZD_DECLARE_NUMBER_MAPPER(TzdDateMapper);
ZD_DECLARE_NUMBER_MAPPER(TzdDateTimeMapper);

// ---------------------------------------------------------------------------
// Text to text: ShortString, NullString and WideString to one another. The
// choices made at creation: whether the text passes through UTF-16 (both
// storage code pages set and different, or the target's multi-byte and
// shorter than the source), whether trailing blanks are dropped (a source
// with no fixed width into a fixed-width target), and whether a text that
// does not fit is cut (best fit, or a target that holds every source text)
// or refused.

// The source length of a text that lives outside a field (a memo's
// content): no target holds every such text.
inline constexpr int32_t kzdUnboundedText = INT32_MAX;

class TzdStringToStringMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdStringToStringMapper, TzdBaseFieldMapper)

  using TBytesRoutine = uint32_t (*)(const TzdStringToStringMapper& aMapper, std::string_view aBytes, void* aTarget);
  using TUnitsRoutine = uint32_t (*)(const TzdStringToStringMapper& aMapper, std::u16string aUnits, void* aTarget);

  // An unknown target code page raises the system error.
  TzdStringToStringMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget, bool aBestFit);
  // The same choices for a source described by its text settings; aTrim:
  // trailing blanks are dropped.
  TzdStringToStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim, bool aBestFit);

  const TzdTextTarget& Source() const { return stsSource; }
  const TzdTextTarget& Target() const { return stsTarget; }
  bool Converts() const { return stsConvert; }
  bool Trims() const { return stsTrim; }
  // The action texts of failed decoding and encoding.
  const std::u16string& DecodeAction() const { return stsDecodeAction; }
  const std::u16string& EncodeAction() const { return stsEncodeAction; }
  // The routine chosen for the pair and the action.
  TzdMappingRoutine GetRoutine() const { return stsRoutine; }
  // The chosen conversion applied to a text handed over whole instead of a
  // source field's image: 8-bit bytes for a ShortString or NullString
  // source, UTF-16 units for a WideString one.
  uint32_t ConvertBytes(std::string_view aBytes, void* aTarget) const;
  uint32_t ConvertUnits(std::u16string aUnits, void* aTarget) const;

 protected:
  // Names the routines in the action texts: the class, a stem per routine.
  void SetActions(const char16_t* aClassName, std::u16string_view aStem);

 private:
  TzdTextTarget stsSource;
  TzdTextTarget stsTarget;
  bool stsConvert = false;
  bool stsTrim = false;
  std::u16string stsDecodeAction;
  std::u16string stsEncodeAction;
  TzdMappingRoutine stsRoutine = nullptr;
  TBytesRoutine stsBytesRoutine = nullptr;
  TUnitsRoutine stsUnitsRoutine = nullptr;
};

// Trailing blanks are dropped from a source with no fixed width (no
// decimals) into a fixed-width target.
bool zdfmTrimsText(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget);

#define ZD_DECLARE_STRING_MAPPER(Name)                                                                     \
  class Name : public TzdStringToStringMapper {                                                            \
   public:                                                                                                 \
    ZD_DECLARE_CLASS(Name, TzdStringToStringMapper)                                                        \
    Name(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget, bool aBestFit)              \
        : Name(TzdTextTarget::Of(aSource), TzdTextTarget::Of(aTarget), zdfmTrimsText(aSource, aTarget), aBestFit) {} \
    Name(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim, bool aBestFit);           \
    static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper); \
  }

ZD_DECLARE_STRING_MAPPER(TzdShortStringToShortStringMapper);
ZD_DECLARE_STRING_MAPPER(TzdShortStringToNullStringMapper);
ZD_DECLARE_STRING_MAPPER(TzdNullStringToNullStringMapper);
ZD_DECLARE_STRING_MAPPER(TzdNullStringToShortStringMapper);
ZD_DECLARE_STRING_MAPPER(TzdAnsiStringToWideStringMapper);
ZD_DECLARE_STRING_MAPPER(TzdWideStringToAnsiStringMapper);
// A target at least as long as the source is a plain copy (with an object,
// which bounds the source text by its field).
ZD_DECLARE_STRING_MAPPER(TzdWideStringToWideStringMapper);

#undef ZD_DECLARE_STRING_MAPPER

// ---------------------------------------------------------------------------
// Character sources: Char (one byte in the field's storage code page) and
// WideChar (one UTF-16 unit). A character converts to a number as the digit
// it shows, to a Boolean by a fixed set of characters, and to the character
// and text types through the code pages of the two fields; objects carry
// the target's length and the code pages for those targets.

class TzdCharacterMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdCharacterMapper, TzdBaseFieldMapper)

  TzdCharacterMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget);

  const TzdTextTarget& Target() const { return ccTarget; }
  uint32_t SourceCodePage() const { return ccSourceCodepage; }

 private:
  TzdTextTarget ccTarget;
  uint32_t ccSourceCodepage = 0;
};

class TzdCharMapper : public TzdCharacterMapper {
 public:
  ZD_DECLARE_CLASS(TzdCharMapper, TzdCharacterMapper)
  using TzdCharacterMapper::TzdCharacterMapper;
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);
};

class TzdWideCharMapper : public TzdCharacterMapper {
 public:
  ZD_DECLARE_CLASS(TzdWideCharMapper, TzdCharacterMapper)
  using TzdCharacterMapper::TzdCharacterMapper;
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);
};

// ---------------------------------------------------------------------------
// GUID, byte-array and FmtBCD sources

// GUID sources: the 16 bytes, or their braced text of 38 characters when the
// target holds it whole (else no routine); never an object.
class TzdGuidMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdGuidMapper, TzdBaseFieldMapper)
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);
};

// Byte-array sources: the bytes into a byte array or a GUID, or as text in
// the source's storage code page into the text types. Under dlaFail only a
// target that holds every byte gets a routine.
class TzdByteArrayMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdByteArrayMapper, TzdBaseFieldMapper)

  TzdByteArrayMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget);
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);

  int32_t SourceLength() const { return bamSourceLength; }
  uint32_t SourceCodePage() const { return bamSourceCodepage; }
  const TzdTextTarget& Target() const { return bamTarget; }

 private:
  int32_t bamSourceLength = 0;
  uint32_t bamSourceCodepage = 0;
  TzdTextTarget bamTarget;
};

// FmtBCD to FmtBCD: a copy between fields of one definition, else the
// decimal fitted to the target's precision and scale.
class TzdFmtBCDMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdFmtBCDMapper, TzdBaseFieldMapper)

  TzdFmtBCDMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget);
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);

  int32_t SourceLength() const { return fbmSourceLength; }
  int32_t TargetLength() const { return fbmTargetLength; }
  int32_t TargetUnits() const { return fbmTargetUnits; }
  int32_t TargetDecPl() const { return fbmTargetDecPl; }

 private:
  int32_t fbmSourceLength = 0;
  int32_t fbmTargetLength = 0;
  int32_t fbmTargetUnits = 0;
  int32_t fbmTargetDecPl = 0;
};

// ---------------------------------------------------------------------------
// Text sources to the other types: the text (bounded by its field, 8-bit
// text decoded with the field's storage code page) parsed by the target's
// rule: integers with "$"/"x"/"0x" hexadecimal, floating point with the full
// stop, dates and times by the source field's locale, GUIDs in their braced
// form, decimals, Boolean words. The object carries the source's locale
// formats, both lengths and code pages, and the target's units and decimals.

class TzdTextToValueMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdTextToValueMapper, TzdBaseFieldMapper)

  TzdTextToValueMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget);

  const TzdFormatSettings& FormatSettings() const { return *tvmFormatSettings; }
  int32_t SourceLength() const { return tvmSourceLength; }
  uint32_t SourceCodePage() const { return tvmSourceCodepage; }
  const TzdTextTarget& Target() const { return tvmTarget; }
  int32_t TargetUnits() const { return tvmTargetUnits; }
  int32_t TargetDecPl() const { return tvmTargetDecPl; }
  // The stored routines' choice of their "convert" form, which names the
  // routine in action texts (the text is decoded with the source's code
  // page either way).
  bool Converts() const { return tvmConvert; }
  // The action text of a failed conversion for the routine's step.
  std::u16string Action(std::u16string_view aStep) const;

 protected:
  void SetRoutineName(const char16_t* aClassName, std::u16string aRoutineName);

 private:
  const TzdFormatSettings* tvmFormatSettings = nullptr;
  int32_t tvmSourceLength = 0;
  uint32_t tvmSourceCodepage = 0;
  TzdTextTarget tvmTarget;
  int32_t tvmTargetUnits = 0;
  int32_t tvmTargetDecPl = 0;
  bool tvmConvert = false;
  std::u16string tvmRoutineName;
};

#define ZD_DECLARE_TEXT_MAPPER(Name)                                                                       \
  class Name : public TzdTextToValueMapper {                                                               \
   public:                                                                                                 \
    ZD_DECLARE_CLASS(Name, TzdTextToValueMapper)                                                           \
    Name(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget, bool aBestFit);             \
    static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper); \
  }

ZD_DECLARE_TEXT_MAPPER(TzdShortStringMapper);
ZD_DECLARE_TEXT_MAPPER(TzdNullStringMapper);
ZD_DECLARE_TEXT_MAPPER(TzdWideStringMapper);

#undef ZD_DECLARE_TEXT_MAPPER

#undef ZD_DECLARE_NUMBER_MAPPER

// Start-up registers every converter class for its cells of the registry
// (466 cells); shut-down takes them out again.
void zdsdFieldMapperStartup();
void zdsdFieldMapperShutdown();
extern const TzdUnit zdsdFieldMapperUnit;
