// The field converters of every field type, and the unit that registers
// them (the BLOB and memo converters read and write the content through the
// cursors of the two tables).
//
// Each class answers GetMappingMethod for its source type(s) and chooses,
// once, a routine per target type and data-loss action: a routine that is
// exact in every mode, or a checking routine (10002 for a value that does
// not fit; dlaFail, dlaNull or no mapping) and a best-fit routine that
// clamps, rounds or cuts (dlaBestFit). Routines that need settings of the
// target (length, units, decimals, code pages, the locale's formats) are
// bound to a mapper object of the class; the others to none.
//
// What the converters keep true, so that no conversion loses data or
// reports a failure as success: under checking (dlaFail, and dlaNull before
// it makes 10002 the default or NULL) a value is stored only if it reads
// back as the same value, else 10002; best fit stores the nearest value the
// target holds (clamped, rounded, "?" for a character a code page lacks) and
// succeeds. No routine raises for a value of its source type: NaN,
// infinities and dates outside the years 1 to 9999 are values that do not
// fit (best fit takes the target's least for NaN). In particular:
// - a text target gets the truncating routine under dlaFail only when every
//   text of the source family fits and its code page holds every character
//   of them (integers and currency are measured with their longest texts);
//   the floating-point and date families always check under dlaFail;
// - a text is never cut inside a character of a multi-byte code page or
//   between the halves of a surrogate pair, and source length bytes and
//   terminators are bounded by the source field;
// - code page 0 is the engine's default page and converts like any other;
//   checking refuses a character the target's page lacks and bytes that are
//   no character of the source's page;
// - number and date texts go into 8-bit fields in the target's storage code
//   page; a floating-point text has as many digits (from 15) as read back
//   as the same value, a Currency or BCD text is the exact decimal;
// - a Double with four decimals (1.2345) converts to Currency under
//   checking: the fraction test asks whether the value is the nearest of
//   its type to a value with four decimals, not whether its binary fraction
//   is exact; into a BCD field the value's shortest decimal must fit whole;
// - a decimal beyond the Currency range (an Int64 into Currency or into a
//   wide BCD field, a text) gives 10002 when checking and the bound under
//   best fit;
// - text is read by the engine's parsers straight into the target's type,
//   rounded once; text into Currency or BCD is exact or refused when
//   checking;
// - best-fit Time to Date or DateTime answers "no value" (the default or
//   NULL) instead of writing day 0, and Date to Time writes midnight;
// - checking text-to-number routines refuse values outside the target's
//   range, and best fit clamps text to Currency; a GUID that does not parse
//   under best fit is the zero GUID; a text of several characters into a
//   Char or WideChar is refused when checking;
// - a FmtBCD image with a digit above 9 or a precision above 64 gives 10002;
// - an empty or absent BLOB value, or an empty text into a BLOB, is "no
//   value" in every mode, not 10002 under dlaFail;
// - a BLOB's text into a text field is cut only under best fit: the content
//   has no bound, so any other mode refuses a text that does not fit
//   (10002) whatever the target's length; a ShortString target refuses a
//   content beyond the 255 bytes it can hold;
// - a BLOB whose text comes out empty gives "no value", never a target left
//   as it was with success.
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
  // Whether the routine is the "convert" form, which names it in action
  // texts (the text is decoded with the source's code page either way).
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

// ---------------------------------------------------------------------------
// BLOB and memo fields. The record holds only a 64-bit BLOB number (0: no
// BLOB); the content is read through the source table's cursor and written
// as a new BLOB through the target table's (the server cursors the request
// names). A zdtBlobMemo holds text in its field's storage code page, a
// zdtBlobWideMemo UTF-16 units (little-endian), zdtBlob and zdtBlobGraphic
// bytes taken as they are.
//
// What every BLOB routine keeps true:
// - an absent or empty value (BLOB number 0, content or text of length 0)
//   is "no value" (kzdMappingNoValue) in every mode, never a failure: there
//   is nothing to lose;
// - a target BLOB number is 0 unless the routine answers 0, and a write
//   that fails (or raises) deletes the BLOB it created;
// - a cursor's error code is the routine's result, unchanged.

// How bytes become the target BLOB's content.
enum class TzdBlobRecoding : uint8_t {
  Copy,    // as they are
  Recode,  // decoded with the source code page, encoded with the target's
  Widen,   // decoded with the source code page, stored as UTF-16 units
  Narrow,  // UTF-16 units encoded with the target code page
};

// BLOB to BLOB of compatible kinds: the content copied as it is. The
// subclasses choose another routine or recoding when they are made.
class TzdBlobMapper : public TzdBaseFieldMapper {
 public:
  ZD_DECLARE_CLASS(TzdBlobMapper, TzdBaseFieldMapper)

  explicit TzdBlobMapper(const TzdFieldMapperRequest& aRequest);
  // A converter for any pair of BLOB and text types (the registry asks only
  // the cells a class is registered for), else none.
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);

  // Nil when the request names no cursor: the routines then fail their
  // consistency check.
  IzdMappingBlobCursor* SourceCursor() const { return bmSourceCursor; }
  IzdMappingBlobCursor* TargetCursor() const { return bmTargetCursor; }
  const TzdFieldDescriptor& SourceField() const { return *bmSourceField; }
  const TzdFieldDescriptor& TargetField() const { return *bmTargetField; }
  bool BestFit() const { return bmBestFit; }
  // The fields' storage code pages (zdfmCodePage: 0 is the engine's default).
  uint32_t SourceCodePage() const { return bmSourceCodepage; }
  uint32_t TargetCodePage() const { return bmTargetCodepage; }
  TzdBlobRecoding Recoding() const { return bmRecoding; }
  TzdMappingRoutine GetRoutine() const { return bmRoutine; }

 protected:
  void SetRoutine(TzdMappingRoutine aRoutine, TzdBlobRecoding aRecoding);
  // The code pages differ: memo text must be re-encoded.
  bool CodePagesDiffer() const;

 private:
  IzdMappingBlobCursor* bmSourceCursor = nullptr;
  IzdMappingBlobCursor* bmTargetCursor = nullptr;
  const TzdFieldDescriptor* bmSourceField = nullptr;
  const TzdFieldDescriptor* bmTargetField = nullptr;
  bool bmBestFit = false;
  uint32_t bmSourceCodepage = 0;
  uint32_t bmTargetCodepage = 0;
  TzdBlobRecoding bmRecoding = TzdBlobRecoding::Copy;
  TzdMappingRoutine bmRoutine = nullptr;
};

#define ZD_DECLARE_BLOB_MAPPER(Name, Base)                                                                 \
  class Name : public Base {                                                                               \
   public:                                                                                                 \
    ZD_DECLARE_CLASS(Name, Base)                                                                           \
    explicit Name(const TzdFieldMapperRequest& aRequest);                                                  \
    static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper); \
  }

// zdtBlobMemo to zdtBlobMemo: re-encoded when both code pages are set and
// differ, else copied.
ZD_DECLARE_BLOB_MAPPER(TzdBlobMemoToBlobMemoMapper, TzdBlobMapper);
ZD_DECLARE_BLOB_MAPPER(TzdBlobMemoToBlobWideMemoMapper, TzdBlobMapper);
ZD_DECLARE_BLOB_MAPPER(TzdBlobWideMemoToBlobMemoMapper, TzdBlobMapper);
// Text fields into the four BLOB types: the text bounded by its field;
// 8-bit text re-encoded into a memo of another code page and decoded into
// a wide memo, wide text encoded into a memo; otherwise its bytes or units.
ZD_DECLARE_BLOB_MAPPER(TzdNullStringToBlobMapper, TzdBlobMapper);
ZD_DECLARE_BLOB_MAPPER(TzdShortStringToBlobMapper, TzdBlobMapper);
ZD_DECLARE_BLOB_MAPPER(TzdWideStringToBlobMapper, TzdBlobMapper);

// BLOB fields into the text types: the content's text handed to a text
// converter made for the target as for a text source of the BLOB field's
// code page and no length bound, so that a target cuts the text under best
// fit and refuses one that does not fit (10002) otherwise. A text that
// comes out empty is "no value".
class TzdBlobToStringMapper : public TzdBlobMapper {
 public:
  ZD_DECLARE_CLASS(TzdBlobToStringMapper, TzdBlobMapper)

  // How the content becomes the text handed over.
  enum class THandOver : uint8_t {
    Terminated,  // 8-bit, up to its first zero byte
    Counted,     // 8-bit, at most 255 bytes as a ShortString holds them
    Decoded,     // decoded with the source code page, up to a zero unit
    Units,       // UTF-16 units, up to a zero unit
  };

  TzdBlobToStringMapper(const TzdFieldMapperRequest& aRequest, THandOver aHandOver);

  THandOver HandOver() const { return btsHandOver; }
  const TzdStringToStringMapper& Inner() const { return *btsInner; }

 protected:
  using TInnerPtr = std::unique_ptr<TzdStringToStringMapper, TzdFreeDeleter>;
  // Takes the inner text converter, made with Text() as its source.
  void SetInner(TInnerPtr aInner);
  // The settings of the text the inner converter receives.
  TzdTextTarget Text() const;
  bool Trims() const;

 private:
  THandOver btsHandOver;
  TInnerPtr btsInner;
};

ZD_DECLARE_BLOB_MAPPER(TzdBlobToNullStringMapper, TzdBlobToStringMapper);
ZD_DECLARE_BLOB_MAPPER(TzdBlobToShortStringMapper, TzdBlobToStringMapper);
ZD_DECLARE_BLOB_MAPPER(TzdBlobToWideStringMapper, TzdBlobToStringMapper);
ZD_DECLARE_BLOB_MAPPER(TzdBlobWideMemoToAnsiStringMapper, TzdBlobToStringMapper);
ZD_DECLARE_BLOB_MAPPER(TzdBlobWideMemoToWideStringMapper, TzdBlobToStringMapper);

#undef ZD_DECLARE_BLOB_MAPPER

// Start-up registers every converter class for its cells of the registry
// (506 cells); shut-down takes them out again.
void zdsdFieldMapperStartup();
void zdsdFieldMapperShutdown();
extern const TzdUnit zdsdFieldMapperUnit;
