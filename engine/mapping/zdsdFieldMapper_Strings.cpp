// Converters between the three text types.
//
// A routine reads the source text bounded by its field (a length byte or a
// missing terminator never leads past the field), applies the choices made
// at creation, and writes the target with its length byte or terminator:
// - copy: the target holds every source text;
// - truncate: the longest prefix that fits, cut at a character boundary of
//   the target's code page (also when no conversion is made and the page
//   has double-byte characters) and never between a surrogate pair;
// - check: 10002 for a text that does not fit, or that does not convert
//   character for character (bytes that are no character of the source's
//   page, a character the target's page lacks); without conversion the
//   target is left unwritten, after a conversion it is set empty.
// Conversions decode with the source's storage code page and encode with
// the target's; code page 0 is the engine's default page and converts like
// any other (a text of one page is never copied as bytes into a field of
// another). Under best fit a character the target's page lacks becomes
// "?". A decoded NullString
// larger than the routines' decoding buffer of 65,536 units raises the
// system error with the routine's action text.
#include <cerrno>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

enum class TMode { Copy, Truncate, Check };

using TMapper = TzdStringToStringMapper;

const TMapper& Settings(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TMapper*>(aMapper); }

// The routines' decoding buffers, in UTF-16 units: a decoded text beyond
// them raises the system error.
constexpr size_t kShortStringBuffer = 256;
constexpr size_t kNullStringBuffer = 65536;

size_t DecodingBuffer(TzdFieldType aSource) {
  return aSource == zdtShortString ? kShortStringBuffer : kNullStringBuffer;
}

std::string_view SourceBytes(const TzdTextTarget& aSource, const void* aField) {
  return aSource.Type == zdtShortString ? zdfmShortStringBytes(aField, aSource.Length)
                                        : zdfmNullStringBytes(aField, aSource.Length);
}

void DropTrailingBlanks(std::string_view& aText) {
  while (!aText.empty() && aText.back() == ' ') aText.remove_suffix(1);
}

void DropTrailingBlanks(std::string& aText) {
  while (!aText.empty() && aText.back() == ' ') aText.pop_back();
}

void DropTrailingBlanks(std::u16string& aText) {
  while (!aText.empty() && aText.back() == u' ') aText.pop_back();
}

std::u16string Decode(std::string_view aBytes, uint32_t aCodePage, TzdFieldType aSourceType,
                      const std::u16string& aAction) {
  std::u16string text = zdDecodeText(aBytes, aCodePage, aAction);
  if (text.size() > DecodingBuffer(aSourceType)) zdRaiseOSError(E2BIG, aAction, 0);
  return text;
}

// The source text decoded into UTF-16; checking refuses (false) bytes that
// are no character of the source's page.
template <TMode Mode>
bool DecodeInto(const TMapper& aMapper, std::string_view aBytes, std::u16string& aText) {
  if (Mode != TMode::Check) {
    aText = Decode(aBytes, aMapper.Source().CodePage, aMapper.Source().Type, aMapper.DecodeAction());
    return true;
  }
  const bool exact = zdfmDecodeExact(aBytes, aMapper.Source().CodePage, aText, aMapper.DecodeAction());
  if (aText.size() > DecodingBuffer(aMapper.Source().Type)) zdRaiseOSError(E2BIG, aMapper.DecodeAction(), 0);
  return exact;
}

// The code page whose characters a byte copy must not split (both fields
// store it).
uint32_t CopyCodePage(const TMapper& aMapper) { return aMapper.Target().CodePage; }

// At most aCapacity bytes of aBytes, cut after a whole character.
std::string CutBytes(const TMapper& aMapper, std::string_view aBytes, size_t aCapacity) {
  if (aBytes.size() <= aCapacity) return std::string(aBytes);
  const uint32_t codePage = CopyCodePage(aMapper);
  if (zdCodePageMaxCharSize(codePage) <= 1) return std::string(aBytes.substr(0, aCapacity));
  return zdEncodeFitting(zdDecodeText(aBytes, codePage, aMapper.EncodeAction()), codePage, aCapacity,
                         aMapper.EncodeAction());
}

// 8-bit to 8-bit without conversion.
template <TMode Mode>
uint32_t CopyBytes(const TMapper& aMapper, std::string_view aBytes, void* aTarget) {
  const size_t capacity = aMapper.Target().Capacity();
  std::string bytes;
  if (Mode == TMode::Truncate) {
    bytes = CutBytes(aMapper, aBytes, capacity);
    if (aMapper.Trims()) DropTrailingBlanks(bytes);
  } else {
    if (aMapper.Trims()) DropTrailingBlanks(aBytes);
    if (Mode == TMode::Check && aBytes.size() > capacity) return kzdMappingInvalid;
    bytes = aBytes;
  }
  zdfmWriteBytes(aMapper.Target(), bytes, aTarget);
  return kzdMappingConverted;
}

// UTF-16 text into an 8-bit target: cut first to the target's length in
// units, or refused (the target set empty) when its encoding does not fit.
// aTrimCut: a trimming routine drops the blanks the first cut leaves last
// (the text is otherwise trimmed by the caller).
template <TMode Mode>
uint32_t EncodeInto(const TMapper& aMapper, std::u16string aText, bool aTrimCut, void* aTarget) {
  const TzdTextTarget& target = aMapper.Target();
  const size_t capacity = target.Capacity();
  if (Mode == TMode::Check) {
    std::string bytes;
    const bool exact = zdTryEncodeExact(aText, target.CodePage, bytes, aMapper.EncodeAction());
    if (!exact || bytes.size() > capacity) {
      zdfmWriteBytes(target, std::string_view(), aTarget);
      return kzdMappingInvalid;
    }
    zdfmWriteBytes(target, bytes, aTarget);
    return kzdMappingConverted;
  }
  aText.resize(zdWholeUnits(aText, capacity));
  if (aTrimCut) DropTrailingBlanks(aText);
  zdfmWriteBytes(target, zdEncodeFitting(aText, target.CodePage, capacity, aMapper.EncodeAction()), aTarget);
  return kzdMappingConverted;
}

// UTF-16 text into a WideString target.
template <TMode Mode>
uint32_t WriteUnits(const TMapper& aMapper, std::u16string aText, void* aTarget) {
  const size_t capacity = aMapper.Target().Capacity();
  if (Mode == TMode::Truncate) {
    aText.resize(zdWholeUnits(aText, capacity));
    if (aMapper.Trims()) DropTrailingBlanks(aText);
  } else {
    if (aMapper.Trims()) DropTrailingBlanks(aText);
    if (Mode == TMode::Check && aText.size() > capacity) return kzdMappingInvalid;
  }
  zdfmWriteUnits(aText, aTarget);
  return kzdMappingConverted;
}

template <TMode Mode>
uint32_t AnsiToAnsi(const TMapper& m, std::string_view bytes, void* aTarget) {
  if (!m.Converts()) return CopyBytes<Mode>(m, bytes, aTarget);
  if (bytes.empty()) {
    zdfmWriteBytes(m.Target(), bytes, aTarget);
    return kzdMappingConverted;
  }
  std::u16string text;
  if (!DecodeInto<Mode>(m, bytes, text)) {
    zdfmWriteBytes(m.Target(), std::string_view(), aTarget);
    return kzdMappingInvalid;
  }
  const bool trimWhole = m.Trims() && Mode == TMode::Check;
  if (trimWhole) DropTrailingBlanks(text);
  return EncodeInto<Mode>(m, std::move(text), m.Trims() && !trimWhole, aTarget);
}

template <TMode Mode>
uint32_t AnsiToWide(const TMapper& m, std::string_view bytes, void* aTarget) {
  if (m.Trims()) DropTrailingBlanks(bytes);
  if (Mode == TMode::Check) {
    // Decoded straight into the target: only its capacity limits the text.
    std::u16string text;
    const bool exact = zdfmDecodeExact(bytes, m.Source().CodePage, text, m.DecodeAction());
    if (!exact || text.size() > m.Target().Capacity()) {
      zdfmWriteUnits(std::u16string_view(), aTarget);
      return kzdMappingInvalid;
    }
    zdfmWriteUnits(text, aTarget);
    return kzdMappingConverted;
  }
  std::u16string text = Decode(bytes, m.Source().CodePage, m.Source().Type, m.DecodeAction());
  text.resize(zdWholeUnits(text, m.Target().Capacity()));
  zdfmWriteUnits(text, aTarget);
  return kzdMappingConverted;
}

template <TMode Mode>
uint32_t WideToAnsi(const TMapper& m, std::u16string text, void* aTarget) {
  if (m.Trims()) DropTrailingBlanks(text);
  return EncodeInto<Mode>(m, std::move(text), false, aTarget);
}

template <TMode Mode>
uint32_t WideToWide(const TMapper& m, std::u16string text, void* aTarget) {
  return WriteUnits<Mode>(m, std::move(text), aTarget);
}

// The field routines read the source text from its image, bounded by the
// field, and hand it to the text routine.
template <TMapper::TBytesRoutine Text>
uint32_t FromBytes(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  return Text(m, SourceBytes(m.Source(), aSource), aTarget);
}

template <TMapper::TUnitsRoutine Text>
uint32_t FromUnits(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  return Text(m, zdfmWideStringUnits(aSource, m.Source().Length), aTarget);
}

struct TRoutines {
  TzdMappingRoutine Field = nullptr;
  TMapper::TBytesRoutine Bytes = nullptr;
  TMapper::TUnitsRoutine Units = nullptr;
};

template <TMapper::TBytesRoutine Text>
constexpr TRoutines OfBytes() {
  return {&FromBytes<Text>, Text, nullptr};
}

template <TMapper::TUnitsRoutine Text>
constexpr TRoutines OfUnits() {
  return {&FromUnits<Text>, nullptr, Text};
}

TRoutines Routine(TzdFieldType aSource, TzdFieldType aTarget, TMode aMode) {
  const bool wideSource = aSource == zdtWideString, wideTarget = aTarget == zdtWideString;
  const auto pick = [aMode](TRoutines aCopy, TRoutines aTruncate, TRoutines aCheck) {
    return aMode == TMode::Copy ? aCopy : aMode == TMode::Truncate ? aTruncate : aCheck;
  };
  if (!wideSource && !wideTarget) {
    return pick(OfBytes<&AnsiToAnsi<TMode::Copy>>(), OfBytes<&AnsiToAnsi<TMode::Truncate>>(),
                OfBytes<&AnsiToAnsi<TMode::Check>>());
  }
  if (!wideSource) {
    return pick(OfBytes<&AnsiToWide<TMode::Truncate>>(), OfBytes<&AnsiToWide<TMode::Truncate>>(),
                OfBytes<&AnsiToWide<TMode::Check>>());
  }
  if (!wideTarget) {
    return pick(OfUnits<&WideToAnsi<TMode::Truncate>>(), OfUnits<&WideToAnsi<TMode::Truncate>>(),
                OfUnits<&WideToAnsi<TMode::Check>>());
  }
  return pick(OfUnits<&WideToWide<TMode::Copy>>(), OfUnits<&WideToWide<TMode::Truncate>>(),
              OfUnits<&WideToWide<TMode::Check>>());
}

template <class TClass>
TzdFieldMapperPtr StringMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper,
                                std::initializer_list<TzdFieldType> aSources,
                                std::initializer_list<TzdFieldType> aTargets) {
  aMapper.Clear();
  const auto has = [](std::initializer_list<TzdFieldType> aList, TzdFieldType aType) {
    for (TzdFieldType t : aList) {
      if (t == aType) return true;
    }
    return false;
  };
  if (!has(aSources, aRequest.SourceType()) || !has(aTargets, aRequest.TargetType())) return nullptr;
  TzdFieldMapperPtr mapper(zdCreate<TClass>(aRequest.SourceField, aRequest.TargetField, aRequest.BestFit()));
  const TzdMappingRoutine routine = static_cast<const TMapper&>(*mapper).GetRoutine();
  return zdfmAssign(aMapper, routine, std::move(mapper));
}

}  // namespace

bool zdfmTrimsText(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget) {
  return aSource.GetDecPl() == 0 && aTarget.GetDecPl() > 0;
}

TzdStringToStringMapper::TzdStringToStringMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget,
                                                 bool aBestFit)
    : TzdStringToStringMapper(TzdTextTarget::Of(aSource), TzdTextTarget::Of(aTarget), zdfmTrimsText(aSource, aTarget),
                              aBestFit) {}

TzdStringToStringMapper::TzdStringToStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget,
                                                 bool aTrim, bool aBestFit)
    : stsSource(aSource), stsTarget(aTarget), stsTrim(aTrim) {
  // Code page 0 is the engine's default page, converted like any other.
  if (stsSource.CodePage == 0) stsSource.CodePage = zdDefaultCodePage();
  if (stsTarget.CodePage == 0) stsTarget.CodePage = zdDefaultCodePage();
  const uint32_t sourceCodePage = stsSource.CodePage, targetCodePage = stsTarget.CodePage;
  const uint32_t size = zdCodePageMaxCharSize(targetCodePage);
  if (size == 0) zdRaiseOSError(EINVAL, u"GetCPInfo", 0);
  const bool multiByteTarget = size > 1;
  const bool wide = stsSource.IsWide() || stsTarget.IsWide();
  stsConvert = !wide && (sourceCodePage != targetCodePage || (multiByteTarget && stsTarget.Length < stsSource.Length));
  TMode mode = aBestFit ? TMode::Truncate : TMode::Check;
  const bool holdsSource = stsTarget.Length >= stsSource.Length;
  if (!wide && !stsConvert && holdsSource) mode = TMode::Copy;
  if (stsSource.IsWide() && stsTarget.IsWide() && holdsSource) mode = TMode::Copy;
  const TRoutines routines = Routine(stsSource.Type, stsTarget.Type, mode);
  stsRoutine = routines.Field;
  stsBytesRoutine = routines.Bytes;
  stsUnitsRoutine = routines.Units;
}

uint32_t TzdStringToStringMapper::ConvertBytes(std::string_view aBytes, void* aTarget) const {
  zdAssert(stsBytesRoutine != nullptr, kzdFieldMapperUnit);
  return stsBytesRoutine(*this, aBytes, aTarget);
}

uint32_t TzdStringToStringMapper::ConvertUnits(std::u16string aUnits, void* aTarget) const {
  zdAssert(stsUnitsRoutine != nullptr, kzdFieldMapperUnit);
  return stsUnitsRoutine(*this, std::move(aUnits), aTarget);
}

void TzdStringToStringMapper::SetActions(const char16_t* aClassName, std::u16string_view aStem) {
  const std::u16string prefix = std::u16string(aClassName) + u"." + std::u16string(aStem);
  stsDecodeAction = prefix + u"/MultiByteToWideChar";
  stsEncodeAction = prefix + u"/WideCharToMultiByte";
}

namespace {
// "Convert" or "ConvertCheck" after a stem.
std::u16string Checked(std::u16string aStem, bool aBestFit) { return aStem + (aBestFit ? u"Convert" : u"ConvertCheck"); }
}  // namespace

TzdShortStringToShortStringMapper::TzdShortStringToShortStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                     bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {
  SetActions(StaticClassName(), Checked(u"ToShortString", aBestFit));
}

TzdShortStringToNullStringMapper::TzdShortStringToNullStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                   bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {
  SetActions(StaticClassName(), u"ToNullStringConvertCheck");
}

TzdNullStringToNullStringMapper::TzdNullStringToNullStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                 bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {
  SetActions(StaticClassName(), u"ToNullStringConvertCheck");
}

TzdNullStringToShortStringMapper::TzdNullStringToShortStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                   bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {
  SetActions(StaticClassName(), u"ToShortStringConvertCheck");
}

TzdAnsiStringToWideStringMapper::TzdAnsiStringToWideStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                 bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {
  SetActions(StaticClassName(),
             Checked(aSource.Type == zdtNullString ? u"FromNullString" : u"FromShortString", aBestFit));
}

TzdWideStringToAnsiStringMapper::TzdWideStringToAnsiStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                 bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {
  SetActions(StaticClassName(),
             Checked(aTarget.Type == zdtNullString ? u"ToNullString" : u"ToShortString", aBestFit));
}

TzdWideStringToWideStringMapper::TzdWideStringToWideStringMapper(const TzdTextTarget& aSource, const TzdTextTarget& aTarget, bool aTrim,
                                                                 bool aBestFit)
    : TzdStringToStringMapper(aSource, aTarget, aTrim, aBestFit) {}

TzdFieldMapperPtr TzdShortStringToShortStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                      TzdMappingMethod& aMapper) {
  return StringMapping<TzdShortStringToShortStringMapper>(aRequest, aMapper, {zdtShortString},
                                                          {zdtShortString});
}

TzdFieldMapperPtr TzdShortStringToNullStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                     TzdMappingMethod& aMapper) {
  return StringMapping<TzdShortStringToNullStringMapper>(aRequest, aMapper, {zdtShortString},
                                                         {zdtNullString});
}

TzdFieldMapperPtr TzdNullStringToNullStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                    TzdMappingMethod& aMapper) {
  return StringMapping<TzdNullStringToNullStringMapper>(aRequest, aMapper, {zdtNullString},
                                                        {zdtNullString});
}

TzdFieldMapperPtr TzdNullStringToShortStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                     TzdMappingMethod& aMapper) {
  return StringMapping<TzdNullStringToShortStringMapper>(aRequest, aMapper, {zdtNullString},
                                                         {zdtShortString});
}

TzdFieldMapperPtr TzdAnsiStringToWideStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                    TzdMappingMethod& aMapper) {
  return StringMapping<TzdAnsiStringToWideStringMapper>(aRequest, aMapper, {zdtShortString, zdtNullString}, {zdtWideString});
}

TzdFieldMapperPtr TzdWideStringToAnsiStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                    TzdMappingMethod& aMapper) {
  return StringMapping<TzdWideStringToAnsiStringMapper>(aRequest, aMapper, {zdtWideString},
                                                        {zdtShortString, zdtNullString});
}

TzdFieldMapperPtr TzdWideStringToWideStringMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                                    TzdMappingMethod& aMapper) {
  return StringMapping<TzdWideStringToWideStringMapper>(aRequest, aMapper, {zdtWideString},
                                                        {zdtWideString});
}
