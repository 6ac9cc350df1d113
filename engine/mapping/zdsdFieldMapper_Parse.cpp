// Converters from the text types to every other fixed-size type.
//
// Each routine takes the source text (a ShortString by its length byte, a
// NullString up to its zero byte, a WideString up to its zero unit, never
// past the field; 8-bit text decoded with the source's storage code page)
// and parses it by the target's rule. Where a routine passes the text
// through a decoding or encoding buffer, a text beyond the buffer is
// refused, never cut: a NullString text of more than 254 units parsed as a
// number, date or time, and a WideString text of more than 255 bytes read
// as a Boolean, a Byte or a BCD, raise the system error with the routine's
// action text.
//
// Numbers are read by the engine's parsers (engine/base/zdllUtils.h):
// integers by zdScanInt ("x" alone also starts hexadecimal digits), every
// other number by zdScanDecimal, kept exactly and rounded once, straight
// into the target's type (Single, Double and Extended to the nearest value,
// Currency and BCD from the digits themselves).
//
// Checking routines refuse (10002) a text that does not parse, a value that
// the target cannot hold (beyond its range, digits beyond a Currency's four
// decimals or a BCD field's scale), a text of several characters into a
// Char or WideChar, and 8-bit text whose bytes are no character of the
// source's page; best-fit routines store what the rule gives for it (the
// integer read up to the first character refused, a number brought to the
// nearest value the target holds: clamped to its range, rounded to its
// decimals, halves to even; day 1, midnight, the zero GUID, the first
// character).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

using TMapper = TzdTextToValueMapper;

const TMapper& Settings(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TMapper*>(aMapper); }

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kDateDelta = 693594;
// The longest texts the routines' decoding and encoding buffers hold.
constexpr size_t kDecodedUnits = 254;
constexpr size_t kEncodedBytes = 255;

// ---------------------------------------------------------------------------
// Parsers

// The integer a text spells, or on error the value read up to the first
// character refused.
TzdIntegerScan ParseInteger(std::u16string_view aText, int aBits) { return zdScanInt(aText, aBits, true); }

bool SameWord(std::u16string_view aText, std::u16string_view aWord) {
  return aText.size() == aWord.size() && TzdStringList::CompareOrdinalIgnoreCase(aText, aWord) == 0;
}

// 1 True, 0 False, -1 neither.
int BooleanWord(std::u16string_view aText) {
  if (aText == u"1") return 1;
  if (aText == u"0") return 0;
  for (std::u16string_view word : {u"Y", u"Yes", u"T", u"True"}) {
    if (SameWord(aText, word)) return 1;
  }
  for (std::u16string_view word : {u"N", u"No", u"F", u"False"}) {
    if (SameWord(aText, word)) return 0;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Source texts

enum class TSource { Short, Null, Wide };

// The targets whose NullString and WideString routines read the text
// without the decoding buffer.
bool ReadsBytes(TSource aSource, TzdFieldType aTarget) {
  switch (aTarget) {
    case zdtBoolean:
    case zdtByte:
    case zdtBCD:
      return true;
    case zdtByteArray:
    case zdtChar:
      return aSource != TSource::Wide;
    case zdtGuid:
      return aSource == TSource::Null;
    default:
      return false;
  }
}

template <TSource Source>
std::string_view SourceBytes(const TMapper& aMapper, const void* aSource) {
  return Source == TSource::Short ? zdfmShortStringBytes(aSource, aMapper.SourceLength())
                                  : zdfmNullStringBytes(aSource, aMapper.SourceLength());
}

// The source's text; false when 8-bit bytes are no character of the
// source's page (they decode to a replacement character).
template <TSource Source, TzdFieldType Target>
bool SourceText(const TMapper& aMapper, const void* aSource, std::u16string& aText) {
  if constexpr (Source == TSource::Wide) {
    aText = zdfmWideStringUnits(aSource, aMapper.SourceLength());
    if (ReadsBytes(Source, Target) &&
        zdEncodeText(aText, 0, aMapper.Action(u"WidecharToMultiByte")).size() > kEncodedBytes) {
      zdRaiseOSError(E2BIG, aMapper.Action(u"WidecharToMultiByte"), 0);
    }
    return true;
  } else {
    const std::u16string action = aMapper.Action(u"MultiByteToWideChar");
    const bool exact = zdfmDecodeExact(SourceBytes<Source>(aMapper, aSource), aMapper.SourceCodePage(), aText, action);
    const bool buffered = Source == TSource::Null && (aMapper.Converts() || !ReadsBytes(Source, Target));
    if (buffered && aText.size() > kDecodedUnits) zdRaiseOSError(E2BIG, action, 0);
    return exact;
  }
}

// ---------------------------------------------------------------------------
// Targets

// Checking stores a whole integer within the target's range. Best fit
// takes the value read (a Byte: only a whole integer, else 0) to the
// nearest value the target holds: its least or largest beyond the range,
// whether the text's number lies beyond it or beyond the parser's width.
template <class TT>
uint32_t StoreInteger(void* aTarget, const TzdIntegerScan& aScan, bool aBestFit) {
  constexpr int64_t kMin = std::numeric_limits<TT>::min();
  constexpr int64_t kMax = std::numeric_limits<TT>::max();
  if (!aBestFit && (!aScan.Whole || aScan.Overflow || aScan.Value < kMin || aScan.Value > kMax)) {
    return kzdMappingInvalid;
  }
  int64_t value = aScan.Overflow ? (aScan.Negative ? kMin : kMax) : std::clamp(aScan.Value, kMin, kMax);
  if constexpr (std::is_same_v<TT, uint8_t>) {
    if (!aScan.Whole) value = 0;
  }
  zdfmStore<TT>(aTarget, static_cast<TT>(value));
  return kzdMappingConverted;
}

// The nearest value of the type, rounded once from the text's digits.
// Checking refuses a text that is no number, a value beyond the type's
// largest and a non-zero one below its smallest; best fit takes the
// largest with the sign for the first, and 0 for a text that is no number.
template <class TT>
uint32_t StoreFloat(void* aTarget, std::u16string_view aText, bool aBestFit) {
  TzdDecimalDigits decimal;
  const bool ok = zdScanDecimal(aText, decimal);
  TT value = 0;
  if (ok) {
    if constexpr (std::is_same_v<TT, float>) {
      value = zdDecimalToSingle(decimal);
    } else if constexpr (std::is_same_v<TT, double>) {
      value = zdDecimalToDouble(decimal);
    } else {
      value = zdDecimalToExtended(decimal);
    }
  }
  const bool lost = std::isinf(value) || (value == 0 && !decimal.Digits.empty());
  if (!aBestFit && (!ok || lost)) return kzdMappingInvalid;
  if (std::isinf(value)) value = std::copysign(std::numeric_limits<TT>::max(), value);
  if constexpr (std::is_same_v<TT, long double>) {
    zdfmStoreExtended(aTarget, value);
  } else {
    zdfmStore<TT>(aTarget, value);
  }
  return kzdMappingConverted;
}

// Checking stores only a value of at most four decimals within the range;
// best fit rounds halves to even and clamps (a text that is no number: 0).
uint32_t StoreCurrency(void* aTarget, std::u16string_view aText, bool aBestFit) {
  TzdDecimalDigits decimal;
  const bool ok = zdScanDecimal(aText, decimal);
  int64_t raw = 0;
  const bool exact = ok && zdfmDecimalToCurrency(decimal, raw);
  if (!aBestFit && !exact) return kzdMappingInvalid;
  zdfmStore<int64_t>(aTarget, raw);
  return kzdMappingConverted;
}

uint32_t StoreBcd(const TMapper& aMapper, void* aTarget, std::u16string_view aText, bool aBestFit) {
  TzdDecimalDigits decimal;
  if (!zdScanDecimal(aText, decimal)) {
    if (!aBestFit) return kzdMappingInvalid;
    zdfmStore<int64_t>(aTarget, 0);
    return kzdMappingConverted;
  }
  return zdfmStoreBcdField(decimal, aMapper.TargetUnits(), aMapper.TargetDecPl(), aBestFit, aTarget);
}

// A date-time value as a time stamp (day number, milliseconds).
void SplitDateTime(double aValue, int64_t& aDay, int64_t& aTime) {
  const double days = std::trunc(aValue);
  aDay = static_cast<int64_t>(days) + kDateDelta;
  aTime = static_cast<int64_t>(std::nearbyint(std::fabs(aValue - days) * kMsPerDay));
}

enum class TDateKind { Date, Time, DateTime };

template <TDateKind Kind>
uint32_t StoreDate(const TMapper& aMapper, void* aTarget, std::u16string_view aText, bool aBestFit) {
  double value = 0;
  int64_t day = 1, time = 0;
  bool ok = false;
  switch (Kind) {
    case TDateKind::Date:
      ok = zdTryTextToDate(aText, aMapper.FormatSettings(), value);
      break;
    case TDateKind::Time:
      ok = zdTryTextToTime(aText, aMapper.FormatSettings(), value);
      break;
    default:
      ok = zdTryTextToDateTime(aText, aMapper.FormatSettings(), value);
      break;
  }
  if (ok) {
    SplitDateTime(value, day, time);
    if (Kind == TDateKind::Time) day = 1;
  }
  // A result equal to the parser's default is refused when checking: the
  // default of a date is day 1, of a time none (a time always lies within
  // its day).
  if (!aBestFit && (Kind == TDateKind::Time ? !ok : (day == 1 && time == 0))) return kzdMappingInvalid;
  if (Kind == TDateKind::DateTime) {
    zdfmStore<double>(aTarget, static_cast<double>(day * kMsPerDay + time));
  } else {
    zdfmStore<int32_t>(aTarget, static_cast<int32_t>(Kind == TDateKind::Date ? day : time));
  }
  return kzdMappingConverted;
}

uint32_t StoreGuid(void* aTarget, std::u16string_view aText, bool aBestFit) {
  uint8_t image[16] = {};
  if (!zdTryTextToGuid(aText, image) && !aBestFit) return kzdMappingInvalid;
  std::memcpy(aTarget, image, sizeof(image));
  return kzdMappingConverted;
}

template <TSource Source>
uint32_t StoreByteArray(const TMapper& aMapper, const void* aSource, void* aTarget, bool aBestFit) {
  std::string bytes;
  if constexpr (Source == TSource::Wide) {
    for (char16_t unit : zdfmWideStringUnits(aSource, aMapper.SourceLength())) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
  } else {
    bytes = SourceBytes<Source>(aMapper, aSource);
  }
  const auto length = static_cast<size_t>(aMapper.Target().Length);
  if (bytes.size() > length && !aBestFit) return kzdMappingInvalid;
  std::memcpy(aTarget, bytes.data(), std::min(bytes.size(), length));
  return kzdMappingConverted;
}

// The text's one character in the target's code page. Checking refuses a
// text of several characters and one the page holds only in several bytes
// or not at all; best fit takes the first character, "?" for such a one.
uint32_t StoreChar(const TMapper& aMapper, void* aTarget, std::u16string_view aText, bool aBestFit) {
  auto* out = static_cast<uint8_t*>(aTarget);
  if (aText.empty()) {
    *out = 0;
    return kzdMappingConverted;
  }
  const size_t first = zdWholeUnits(aText, 1) == 0 ? 2 : 1;
  if (!aBestFit && aText.size() > first) return kzdMappingInvalid;
  std::string bytes;
  const bool exact =
      zdTryEncodeExact(aText.substr(0, first), aMapper.Target().CodePage, bytes, aMapper.Action(u"WidecharToMultiByte"));
  if (!exact || bytes.size() != 1) {
    if (!aBestFit) return kzdMappingInvalid;
    bytes = "?";
  }
  *out = static_cast<uint8_t>(bytes[0]);
  return kzdMappingConverted;
}

// Checking refuses a text of more than one unit, whatever the source type.
uint32_t StoreWideChar(void* aTarget, std::u16string_view aText, bool aBestFit) {
  if (!aBestFit && aText.size() > 1) return kzdMappingInvalid;
  zdfmStore<char16_t>(aTarget, aText.empty() ? u'\0' : aText[0]);
  return kzdMappingConverted;
}

template <TSource Source, TzdFieldType Target, bool BestFit>
uint32_t Convert(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  if constexpr (Target == zdtByteArray) {
    return StoreByteArray<Source>(m, aSource, aTarget, BestFit);
  } else {
    std::u16string text;
    if (!SourceText<Source, Target>(m, aSource, text) && !BestFit) return kzdMappingInvalid;
    switch (Target) {
      case zdtInt8:
        return StoreInteger<int8_t>(aTarget, ParseInteger(text, 32), BestFit);
      case zdtInt16:
        return StoreInteger<int16_t>(aTarget, ParseInteger(text, 32), BestFit);
      case zdtWord16:
        return StoreInteger<uint16_t>(aTarget, ParseInteger(text, 32), BestFit);
      case zdtInt32:
        return StoreInteger<int32_t>(aTarget, ParseInteger(text, 32), BestFit);
      case zdtWord32:
      case zdtAutoInc:
      case zdtRecRev:
        return StoreInteger<uint32_t>(aTarget, ParseInteger(text, 64), BestFit);
      case zdtInt64:
        return StoreInteger<int64_t>(aTarget, ParseInteger(text, 64), BestFit);
      case zdtByte:
        return StoreInteger<uint8_t>(aTarget, ParseInteger(text, 32), BestFit);
      case zdtSingle:
        return StoreFloat<float>(aTarget, text, BestFit);
      case zdtDouble:
        return StoreFloat<double>(aTarget, text, BestFit);
      case zdtExtended:
        return StoreFloat<long double>(aTarget, text, BestFit);
      case zdtCurrency:
        return StoreCurrency(aTarget, text, BestFit);
      case zdtBCD:
        return StoreBcd(m, aTarget, text, BestFit);
      case zdtBoolean: {
        const int word = BooleanWord(text);
        if (word < 0 && !BestFit) return kzdMappingInvalid;
        *static_cast<uint8_t*>(aTarget) = word == 1 ? 0xFF : 0x00;
        return kzdMappingConverted;
      }
      case zdtDate:
        return StoreDate<TDateKind::Date>(m, aTarget, text, BestFit);
      case zdtTime:
        return StoreDate<TDateKind::Time>(m, aTarget, text, BestFit);
      case zdtDateTime:
        return StoreDate<TDateKind::DateTime>(m, aTarget, text, BestFit);
      case zdtGuid:
        return StoreGuid(aTarget, text, BestFit);
      case zdtChar:
        return StoreChar(m, aTarget, text, BestFit);
      default:
        return StoreWideChar(aTarget, text, BestFit);
    }
  }
}

// The routine for each of the 22 target types.
template <TSource Source, bool BestFit>
TzdMappingRoutine RoutineFor(TzdFieldType aTarget) {
  switch (aTarget) {
#define ZD_TARGET(Type) \
  case Type:            \
    return &Convert<Source, Type, BestFit>;
    ZD_TARGET(zdtBoolean)
    ZD_TARGET(zdtChar)
    ZD_TARGET(zdtWideChar)
    ZD_TARGET(zdtByte)
    ZD_TARGET(zdtWord16)
    ZD_TARGET(zdtWord32)
    ZD_TARGET(zdtInt8)
    ZD_TARGET(zdtInt16)
    ZD_TARGET(zdtInt32)
    ZD_TARGET(zdtInt64)
    ZD_TARGET(zdtAutoInc)
    ZD_TARGET(zdtRecRev)
    ZD_TARGET(zdtSingle)
    ZD_TARGET(zdtDouble)
    ZD_TARGET(zdtExtended)
    ZD_TARGET(zdtCurrency)
    ZD_TARGET(zdtBCD)
    ZD_TARGET(zdtDate)
    ZD_TARGET(zdtTime)
    ZD_TARGET(zdtDateTime)
    ZD_TARGET(zdtByteArray)
    ZD_TARGET(zdtGuid)
#undef ZD_TARGET
    default:
      return nullptr;
  }
}

// The name of a target type in the routines' names.
const char16_t* TargetName(TzdFieldType aTarget) {
  switch (aTarget) {
    case zdtBCD:
      return u"Bcd";
    case zdtChar:
      return u"AnsiChar";
    case zdtAutoInc:
    case zdtRecRev:
      return u"Word32";
    default:
      return zdFieldTypeNames(aTarget).EnumName + 3;  // after "zdt"
  }
}

// The routines' names, as action texts show them; some routines carry the
// name text of a neighbouring routine.
std::u16string RoutineName(TSource aSource, TzdFieldType aTarget, bool aBestFit, bool aConvert) {
  const std::u16string target = TargetName(aTarget);
  if (aSource == TSource::Wide) {
    switch (aTarget) {
      case zdtBoolean:
        return u"ToBoolean";
      case zdtByte:
        return aBestFit ? u"ToByte8" : u"ToByteCheck";
      case zdtBCD:
        return aBestFit ? u"ToBcd" : u"ToBcdCheck";
      case zdtChar:
        return aConvert ? u"ToAnsiCharConvert" : u"ToAnsiChar";
      default:
        return u"To" + target + (aBestFit ? u"" : u"Check");
    }
  }
  if (!aConvert) {
    if (aSource == TSource::Null && aTarget == zdtCurrency) return u"ToCurrency";
    return u"To" + target + (aBestFit ? u"" : u"Check");
  }
  if (aTarget == zdtDateTime || (aSource == TSource::Short && (aTarget == zdtDouble || aTarget == zdtExtended))) {
    return u"ToDateTimeConvertCheck";
  }
  if (!aBestFit && (aTarget == zdtInt16 || (aSource == TSource::Short && aTarget == zdtGuid))) {
    return u"To" + target + u"Convert";
  }
  return u"To" + target + (aBestFit ? u"Convert" : u"ConvertCheck");
}

template <class TClass, TSource Source>
TzdFieldMapperPtr TextMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper,
                              TzdFieldType aSourceType) {
  aMapper.Clear();
  if (aRequest.SourceType() != aSourceType) return nullptr;
  const TzdMappingRoutine routine = aRequest.BestFit() ? RoutineFor<Source, true>(aRequest.TargetType())
                                                       : RoutineFor<Source, false>(aRequest.TargetType());
  if (routine == nullptr) return nullptr;
  return zdfmAssign(aMapper, routine,
                    TzdFieldMapperPtr(zdCreate<TClass>(aRequest.SourceField, aRequest.TargetField, aRequest.BestFit())));
}

// A routine is named the "convert" form when both fields name a code page
// and either a character target has another code page or the source's is
// multi-byte and the target is shorter. Only the names in action texts
// follow this: every routine decodes with the source's code page (0: the
// engine's default page).
bool ConvertsFor(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget) {
  const uint32_t source = aSource.GetUsedStorageCodePage(), target = aTarget.GetUsedStorageCodePage();
  if (source == 0 || target == 0) return false;
  const TzdFieldType type = aTarget.GetFieldType();
  if (zdIsSingleCharType(type) && source != target) return true;
  return zdCodePageMaxCharSize(source) > 1 && aTarget.GetLength() < aSource.GetLength();
}

}  // namespace

TzdTextToValueMapper::TzdTextToValueMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget)
    : tvmFormatSettings(&zdfmFormatSettings(aSource)),
      tvmSourceLength(aSource.GetLength()),
      tvmSourceCodepage(zdfmCodePage(aSource)),
      tvmTarget(TzdTextTarget::Of(aTarget)),
      tvmTargetUnits(aTarget.GetUnits()),
      tvmTargetDecPl(aTarget.GetDecPl()),
      tvmConvert(ConvertsFor(aSource, aTarget)) {}

std::u16string TzdTextToValueMapper::Action(std::u16string_view aStep) const {
  return tvmRoutineName + u"/" + std::u16string(aStep);
}

void TzdTextToValueMapper::SetRoutineName(const char16_t* aClassName, std::u16string aRoutineName) {
  tvmRoutineName = std::u16string(aClassName) + u"." + aRoutineName;
}

TzdShortStringMapper::TzdShortStringMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget,
                                           bool aBestFit)
    : TzdTextToValueMapper(aSource, aTarget) {
  SetRoutineName(StaticClassName(), RoutineName(TSource::Short, aTarget.GetFieldType(), aBestFit, Converts()));
}

TzdNullStringMapper::TzdNullStringMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget,
                                         bool aBestFit)
    : TzdTextToValueMapper(aSource, aTarget) {
  SetRoutineName(StaticClassName(), RoutineName(TSource::Null, aTarget.GetFieldType(), aBestFit, Converts()));
}

TzdWideStringMapper::TzdWideStringMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget,
                                         bool aBestFit)
    : TzdTextToValueMapper(aSource, aTarget) {
  const bool convert = aTarget.GetFieldType() == zdtChar && aTarget.GetUsedStorageCodePage() != 0;
  SetRoutineName(StaticClassName(), RoutineName(TSource::Wide, aTarget.GetFieldType(), aBestFit, convert));
}

TzdFieldMapperPtr TzdShortStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                         TzdMappingMethod& aMapper) {
  return TextMapping<TzdShortStringMapper, TSource::Short>(aRequest, aMapper, zdtShortString);
}

TzdFieldMapperPtr TzdNullStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                        TzdMappingMethod& aMapper) {
  return TextMapping<TzdNullStringMapper, TSource::Null>(aRequest, aMapper, zdtNullString);
}

TzdFieldMapperPtr TzdWideStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                        TzdMappingMethod& aMapper) {
  return TextMapping<TzdWideStringMapper, TSource::Wide>(aRequest, aMapper, zdtWideString);
}
