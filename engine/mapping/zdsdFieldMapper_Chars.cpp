// Converters from Char and WideChar fields.
//
// The digit value of a character is 0 to 9 for '0' to '9'; any other
// character is not a number (best fit: 0; checking: 10002). A character
// that the target's code page cannot hold, or holds only in more bytes than
// the target has, is "?" (or nothing, in a text) under best fit and 10002
// when checking; so is a Char byte that is no character of its field's
// (multi-byte) page: no routine leaves a stale byte or reports a lost
// character as success. Code page 0 is the engine's default page.
#include "engine/base/zdllWideString.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

using TMapper = TzdCharacterMapper;

const TMapper& Settings(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TMapper*>(aMapper); }

constexpr int64_t kCurrencyScale = 10000;

template <bool Wide>
char16_t LoadCharacter(const void* aSource) {
  if constexpr (Wide) {
    return zdfmLoad<char16_t>(aSource);
  } else {
    return *static_cast<const uint8_t*>(aSource);
  }
}

enum class TNumber { Integer, Float, Currency };

template <bool Wide, class TT, TNumber Kind, bool BestFit>
uint32_t ToNumber(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const char16_t c = LoadCharacter<Wide>(aSource);
  const bool digit = c >= u'0' && c <= u'9';
  if (!digit && !BestFit) return kzdMappingInvalid;
  const int64_t v = digit ? c - u'0' : 0;
  if constexpr (Kind == TNumber::Float && std::is_same_v<TT, long double>) {
    zdfmStoreExtended(aTarget, static_cast<long double>(v));
  } else {
    zdfmStore<TT>(aTarget, static_cast<TT>(Kind == TNumber::Currency ? v * kCurrencyScale : v));
  }
  return kzdMappingConverted;
}

template <bool BestFit>
uint32_t CharToBoolean(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const char16_t c = LoadCharacter<false>(aSource);
  const bool isFalse = c == u'0' || c == u'F' || c == u'N';
  if (!BestFit && !isFalse && c != u'1' && c != u'T' && c != u'Y') return kzdMappingInvalid;
  *static_cast<uint8_t*>(aTarget) = isFalse ? 0x00 : 0xFF;
  return kzdMappingConverted;
}

template <bool BestFit>
uint32_t WideCharToBoolean(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const char16_t c = LoadCharacter<true>(aSource);
  if (!BestFit && c != u'0' && c != u'1') return kzdMappingInvalid;
  *static_cast<uint8_t*>(aTarget) = c >= u'1' && c <= u'9' ? 0xFF : 0x00;
  return kzdMappingConverted;
}

template <bool Wide>
uint32_t ToByteArray(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, Wide ? 2 : 1);
  return kzdMappingConverted;
}

// The character as UTF-16: a WideChar as it is, a Char decoded with its
// field's code page; false when the byte is no character of that page (a
// lead byte alone), aUnit then the replacement the page decodes it to.
template <bool Wide>
bool Unit(const TMapper& aMapper, const void* aSource, char16_t& aUnit) {
  aUnit = LoadCharacter<Wide>(aSource);
  if (Wide || aUnit == 0) return true;
  const char byte = static_cast<char>(aUnit);
  std::u16string text;
  const bool exact = zdfmDecodeExact(std::string_view(&byte, 1), aMapper.SourceCodePage(), text,
                                     u"TzdWideCharMapper.ToWideCharConvertCheck/MultiByteToWideChar");
  aUnit = text.empty() ? 0 : text[0];
  return exact && text.size() == 1;
}

template <bool Wide, bool BestFit>
uint32_t ToWideChar(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  char16_t unit = 0;
  if (!Unit<Wide>(Settings(aMapper), aSource, unit) && !BestFit) return kzdMappingInvalid;
  zdfmStore<char16_t>(aTarget, unit);
  return kzdMappingConverted;
}

template <bool Wide, bool BestFit>
uint32_t ToWideString(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  char16_t unit = 0;
  if (!Unit<Wide>(Settings(aMapper), aSource, unit) && !BestFit) return kzdMappingInvalid;
  zdfmWriteUnits(std::u16string_view(&unit, unit == 0 ? 0 : 1), aTarget);
  return kzdMappingConverted;
}

// The character's bytes in the target's code page: false when the page does
// not hold it exactly (the bytes are then the page's default character).
bool Encode(const TMapper& aMapper, char16_t aUnit, std::string& aBytes) {
  const char16_t* action = aMapper.Target().Type == zdtShortString ? u"TzdWideCharMapper.ToShortStringConvertCheck/WideCharToMultiByte"
                                                                    : u"TzdWideCharMapper.ToNullStringConvertCheck/WideCharToMultiByte";
  return zdTryEncodeExact(std::u16string_view(&aUnit, 1), aMapper.Target().CodePage, aBytes, action);
}

// A Char into a Char field of the same code page.
uint32_t CopyChar(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  *static_cast<uint8_t*>(aTarget) = *static_cast<const uint8_t*>(aSource);
  return kzdMappingConverted;
}

// A Char into a ShortString or NullString field of the same code page.
uint32_t CharToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  const char byte = static_cast<char>(*static_cast<const uint8_t*>(aSource));
  // A zero byte is an empty NullString, but a ShortString of length 1.
  const bool empty = byte == 0 && m.Target().Type == zdtNullString;
  zdfmWriteBytes(m.Target(), std::string_view(&byte, empty ? 0 : 1), aTarget);
  return kzdMappingConverted;
}

// One character re-encoded into a Char target: exactly one byte.
template <bool Wide, bool BestFit>
uint32_t ToChar(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  auto* out = static_cast<uint8_t*>(aTarget);
  char16_t unit = 0;
  const bool decoded = Unit<Wide>(m, aSource, unit);
  if (!decoded && !BestFit) return kzdMappingInvalid;
  if (unit == 0) {
    *out = 0;
    return kzdMappingConverted;
  }
  std::string bytes;
  const bool exact = Encode(m, unit, bytes);
  if (!exact || bytes.size() != 1) {
    // A character the page lacks, or one of several bytes (a double-byte
    // page) of which no byte alone is the character.
    if (!BestFit) return kzdMappingInvalid;
    bytes = "?";
  }
  *out = static_cast<uint8_t>(bytes[0]);
  return kzdMappingConverted;
}

// One character re-encoded into a ShortString or NullString target.
template <bool Wide, bool BestFit>
uint32_t ToAnsiText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  char16_t unit = 0;
  if (!Unit<Wide>(m, aSource, unit) && !BestFit) return kzdMappingInvalid;
  std::string bytes;
  if (unit != 0) {
    const bool exact = Encode(m, unit, bytes);
    if (!BestFit && (!exact || bytes.size() > m.Target().Capacity())) return kzdMappingInvalid;
    if (bytes.size() > m.Target().Capacity()) bytes.clear();
  }
  zdfmWriteBytes(m.Target(), bytes, aTarget);
  return kzdMappingConverted;
}

template <class TClass, bool Wide, bool BestFit>
TzdFieldMapperPtr CharacterMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  const auto number = [&]<class TT, TNumber Kind>() { return zdfmAssign(aMapper, &ToNumber<Wide, TT, Kind, BestFit>); };
  const auto withObject = [&](TzdMappingRoutine aRoutine) {
    return zdfmAssign(aMapper, aRoutine,
                      TzdFieldMapperPtr(zdCreate<TClass>(aRequest.SourceField, aRequest.TargetField)));
  };
  // A Char keeps its byte when both fields store the same code page; it
  // always decodes to a character in a single-byte page, so that its wide
  // targets need no checking routine there.
  const uint32_t sourceCodePage = zdfmCodePage(aRequest.SourceField);
  const bool copies = !Wide && sourceCodePage == zdfmCodePage(aRequest.TargetField);
  constexpr bool kAlwaysDecodes = true;
  const bool decodes = Wide || zdCodePageMaxCharSize(sourceCodePage) <= 1;
  switch (aRequest.TargetType()) {
    case zdtByte:
      return number.template operator()<uint8_t, TNumber::Integer>();
    case zdtInt8:
      return number.template operator()<int8_t, TNumber::Integer>();
    case zdtWord16:
      return number.template operator()<uint16_t, TNumber::Integer>();
    case zdtInt16:
      return number.template operator()<int16_t, TNumber::Integer>();
    case zdtInt32:
      return number.template operator()<int32_t, TNumber::Integer>();
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
      return number.template operator()<uint32_t, TNumber::Integer>();
    case zdtInt64:
      return number.template operator()<int64_t, TNumber::Integer>();
    case zdtSingle:
      return number.template operator()<float, TNumber::Float>();
    case zdtDouble:
      return number.template operator()<double, TNumber::Float>();
    case zdtExtended:
      return number.template operator()<long double, TNumber::Float>();
    case zdtCurrency:
    case zdtBCD:
      return number.template operator()<int64_t, TNumber::Currency>();
    case zdtBoolean:
      return zdfmAssign(aMapper, Wide ? &WideCharToBoolean<BestFit> : &CharToBoolean<BestFit>);
    case zdtByteArray:
      if (Wide && aRequest.TargetField.GetUnits() < 2) return nullptr;
      return zdfmAssign(aMapper, &ToByteArray<Wide>);
    case zdtChar:
      return withObject(copies ? &CopyChar : &ToChar<Wide, BestFit>);
    case zdtWideChar:
      return withObject(decodes ? &ToWideChar<Wide, kAlwaysDecodes> : &ToWideChar<Wide, BestFit>);
    case zdtShortString:
    case zdtNullString:
      return withObject(copies ? &CharToText : &ToAnsiText<Wide, BestFit>);
    case zdtWideString:
      return withObject(decodes ? &ToWideString<Wide, kAlwaysDecodes> : &ToWideString<Wide, BestFit>);
    default:
      return nullptr;
  }
}

template <class TClass, bool Wide>
TzdFieldMapperPtr CharacterMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != (Wide ? zdtWideChar : zdtChar)) return nullptr;
  return aRequest.BestFit() ? CharacterMapping<TClass, Wide, true>(aRequest, aMapper)
                            : CharacterMapping<TClass, Wide, false>(aRequest, aMapper);
}

}  // namespace

TzdCharacterMapper::TzdCharacterMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget)
    : ccTarget(TzdTextTarget::Of(aTarget)), ccSourceCodepage(zdfmCodePage(aSource)) {}

TzdFieldMapperPtr TzdCharMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  return CharacterMapping<TzdCharMapper, false>(aRequest, aMapper);
}

TzdFieldMapperPtr TzdWideCharMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                      TzdMappingMethod& aMapper) {
  return CharacterMapping<TzdWideCharMapper, true>(aRequest, aMapper);
}
