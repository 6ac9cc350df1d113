// Converters from GUID, byte-array and FmtBCD fields.
#include <algorithm>
#include <cerrno>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

constexpr int32_t kGuidSize = 16;
constexpr size_t kGuidTextLength = 38;

// ---------------------------------------------------------------------------
// GUID sources

uint32_t CopyGuid(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, kGuidSize);
  return kzdMappingConverted;
}

template <TzdFieldType Target>
uint32_t GuidToText(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const std::u16string text = zdGuidImageToText(static_cast<const uint8_t*>(aSource));
  if (Target == zdtWideString) {
    zdfmWriteUnits(text, aTarget);
  } else {
    TzdTextTarget target;
    target.Type = Target;
    zdfmWriteBytes(target, zdUtf16ToUtf8(text), aTarget);  // ASCII
  }
  return kzdMappingConverted;
}

// ---------------------------------------------------------------------------
// Byte-array sources (S source bytes, L target length)

using TBytes = TzdByteArrayMapper;

const TBytes& Bytes(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TBytes*>(aMapper); }

// Copies min(S, aLimit) bytes; the rest of the target is not written.
template <int32_t Limit>
uint32_t CopyBytes(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TBytes& m = Bytes(aMapper);
  const int32_t limit = Limit > 0 ? Limit : m.Target().Length;
  std::memcpy(aTarget, aSource, static_cast<size_t>(std::min(m.SourceLength(), limit)));
  return kzdMappingConverted;
}

// The bytes as they are: min(S, L - 1) of them.
uint32_t BytesToAnsi(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TBytes& m = Bytes(aMapper);
  const size_t count = std::min(static_cast<size_t>(m.SourceLength()), m.Target().Capacity());
  zdfmWriteBytes(m.Target(), std::string_view(static_cast<const char*>(aSource), count), aTarget);
  return kzdMappingConverted;
}

std::u16string ActionOf(const TBytes& aMapper, bool aTruncate, const char16_t* aStep) {
  std::u16string routine = aMapper.Target().Type == zdtShortString ? u"ToShortString"
                           : aMapper.Target().Type == zdtNullString ? u"ToNullString"
                                                                    : u"ToWideString";
  if (aMapper.Target().Type != zdtWideString) routine += u"Convert";
  if (!aTruncate) routine += u"Check";
  return u"TzdByteArrayMapper." + routine + aStep;
}

// The array's S bytes as text in its code page (empty when the first byte
// is 0), held in a buffer of aBuffer units: a longer text raises the
// system error with the routine's action text. False when some bytes are
// no character of the page.
bool BytesText(const TBytes& aMapper, const void* aSource, bool aTruncate, size_t aBuffer, std::u16string& aText) {
  const auto* in = static_cast<const char*>(aSource);
  aText.clear();
  if (aMapper.SourceLength() == 0 || in[0] == 0) return true;
  const std::u16string action = ActionOf(aMapper, aTruncate, u"/MultiByteToWideChar");
  const bool exact = zdfmDecodeExact(std::string_view(in, static_cast<size_t>(aMapper.SourceLength())),
                                     aMapper.SourceCodePage(), aText, action);
  if (aText.size() > aBuffer) zdRaiseOSError(E2BIG, action, 0);
  return exact;
}

// Checking refuses bytes that are no character of the source's page and a
// character the target's page lacks; best fit writes "?" for them.
template <bool Truncate>
uint32_t BytesToAnsiConvert(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TBytes& m = Bytes(aMapper);
  std::u16string text;
  const bool decoded = BytesText(m, aSource, Truncate, 256, text);
  const std::u16string action = ActionOf(m, Truncate, u"/WideCharToMultiByte");
  const size_t capacity = m.Target().Capacity();
  std::string bytes;
  if (Truncate) {
    bytes = zdEncodeFitting(std::u16string_view(text).substr(0, zdWholeUnits(text, capacity)), m.Target().CodePage,
                            capacity, action);
  } else {
    const bool exact = zdTryEncodeExact(text, m.Target().CodePage, bytes, action);
    if (!decoded || !exact || bytes.size() > capacity) {
      zdfmWriteBytes(m.Target(), std::string_view(), aTarget);
      return kzdMappingInvalid;
    }
  }
  zdfmWriteBytes(m.Target(), bytes, aTarget);
  return kzdMappingConverted;
}

template <bool Truncate>
uint32_t BytesToWide(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TBytes& m = Bytes(aMapper);
  std::u16string text;
  const bool decoded = BytesText(m, aSource, Truncate, Truncate ? 65536 : SIZE_MAX, text);
  // A zero unit ends the text.
  text.resize(std::min(text.size(), text.find(u'\0')));
  const size_t capacity = m.Target().Capacity();
  if (!Truncate && !decoded) {
    zdfmWriteUnits(std::u16string_view(), aTarget);
    return kzdMappingInvalid;
  }
  if (text.size() > capacity) {
    if (!Truncate) {
      zdfmWriteUnits(std::u16string_view(), aTarget);
      return kzdMappingInvalid;
    }
    text.resize(zdWholeUnits(text, capacity));
  }
  zdfmWriteUnits(text, aTarget);
  return kzdMappingConverted;
}

// ---------------------------------------------------------------------------
// FmtBCD

uint32_t CopyFmtBcd(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, static_cast<size_t>(static_cast<const TzdFmtBCDMapper*>(aMapper)->TargetLength()));
  return kzdMappingConverted;
}

// A stored decimal that is one: a precision up to 64, a scale up to the
// precision, every digit 0 to 9.
bool IsDecimal(const TzdBcd& aBcd) {
  if (aBcd.Precision > kzdBcdMaxDigits || aBcd.Scale() > aBcd.Precision) return false;
  for (int32_t i = 0; i < aBcd.Precision; ++i) {
    if (aBcd.Digit(i) > 9) return false;
  }
  return true;
}

template <bool BestFit>
uint32_t FitFmtBcd(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const auto& m = *static_cast<const TzdFmtBCDMapper*>(aMapper);
  TzdBcd source, target;
  std::memcpy(&source, aSource, static_cast<size_t>(std::min<int32_t>(m.SourceLength(), kzdBcdSize)));
  if (!IsDecimal(source)) return kzdMappingInvalid;
  // Best fit rounds the fraction to the target's scale, halves to even.
  const TzdBcdDigitLoss loss = zdBcdToStoredBcd(source, target, m.TargetUnits(), m.TargetDecPl(), BestFit);
  if (!BestFit && loss != kzdBcdLossNone) return kzdMappingInvalid;
  // An integer part the target cannot hold (also once rounding carried into
  // a new digit) would lose its top digits: the nearest value it holds is
  // all nines, with the sign.
  if ((loss & kzdBcdLossLeft) != 0) {
    for (int32_t i = 0; i < m.TargetUnits(); ++i) target.SetDigit(i, 9);
  }
  std::memcpy(aTarget, &target, static_cast<size_t>(std::min<int32_t>(m.TargetLength(), kzdBcdSize)));
  return kzdMappingConverted;
}

}  // namespace

TzdFieldMapperPtr TzdGuidMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != zdtGuid) return nullptr;
  const TzdTextTarget target = TzdTextTarget::Of(aRequest.TargetField);
  switch (aRequest.TargetType()) {
    case zdtGuid:
      return zdfmAssign(aMapper, &CopyGuid);
    case zdtByteArray:
      if (aRequest.TargetField.GetUnits() < kGuidSize) return nullptr;
      return zdfmAssign(aMapper, &CopyGuid);
    // The text is offered only when it fits whole, in every mode.
    case zdtShortString:
      return target.Fits(kGuidTextLength) ? zdfmAssign(aMapper, &GuidToText<zdtShortString>) : nullptr;
    case zdtNullString:
      return target.Fits(kGuidTextLength) ? zdfmAssign(aMapper, &GuidToText<zdtNullString>) : nullptr;
    case zdtWideString:
      return target.Fits(kGuidTextLength) ? zdfmAssign(aMapper, &GuidToText<zdtWideString>) : nullptr;
    default:
      return nullptr;
  }
}

TzdByteArrayMapper::TzdByteArrayMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget)
    : bamSourceLength(aSource.GetLength()),
      bamSourceCodepage(zdfmCodePage(aSource)),
      bamTarget(TzdTextTarget::Of(aTarget)) {}

TzdFieldMapperPtr TzdByteArrayMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                       TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != zdtByteArray) return nullptr;
  const TzdFieldType targetType = aRequest.TargetType();
  if (targetType != zdtByteArray && targetType != zdtGuid && !zdIsStringType(targetType)) return nullptr;
  TzdFieldMapperPtr mapper(zdCreate<TzdByteArrayMapper>(aRequest.SourceField, aRequest.TargetField));
  const auto& m = static_cast<const TzdByteArrayMapper&>(*mapper);
  const bool bestFit = aRequest.BestFit();
  const int32_t s = m.SourceLength(), l = m.Target().Length;
  TzdMappingRoutine routine = nullptr;
  switch (targetType) {
    case zdtByteArray:
      if (bestFit || l >= s) routine = &CopyBytes<0>;
      break;
    case zdtGuid:
      if (bestFit || s >= kGuidSize) routine = &CopyBytes<kGuidSize>;
      break;
    case zdtWideString:
      if (bestFit) {
        routine = &BytesToWide<true>;
      } else if (s < l / 2) {
        routine = &BytesToWide<false>;
      }
      break;
    default: {
      // Code page 0 is the engine's default page, converted like any other.
      const uint32_t sourceCodePage = m.SourceCodePage(), targetCodePage = m.Target().CodePage;
      const bool multiByteTarget = zdCodePageMaxCharSize(targetCodePage) > 1;
      const bool convert = sourceCodePage != targetCodePage || (multiByteTarget && l < s);
      if (convert) {
        routine = bestFit ? &BytesToAnsiConvert<true> : &BytesToAnsiConvert<false>;
      } else if (bestFit || s < l) {
        routine = &BytesToAnsi;
      }
      break;
    }
  }
  if (routine == nullptr) return nullptr;
  return zdfmAssign(aMapper, routine, std::move(mapper));
}

TzdFmtBCDMapper::TzdFmtBCDMapper(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget)
    : fbmSourceLength(aSource.GetLength()),
      fbmTargetLength(aTarget.GetLength()),
      fbmTargetUnits(aTarget.GetUnits()),
      fbmTargetDecPl(aTarget.GetDecPl()) {}

TzdFieldMapperPtr TzdFmtBCDMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  aMapper.Clear();
  if (aRequest.SourceType() != zdtFmtBCD || aRequest.TargetType() != zdtFmtBCD) return nullptr;
  const TzdFieldDescriptor& source = aRequest.SourceField;
  const TzdFieldDescriptor& target = aRequest.TargetField;
  const bool same = source.GetLength() == target.GetLength() && source.GetUnits() == target.GetUnits() &&
                    source.GetDecPl() == target.GetDecPl();
  const TzdMappingRoutine routine = same ? &CopyFmtBcd : aRequest.BestFit() ? &FitFmtBcd<true> : &FitFmtBcd<false>;
  return zdfmAssign(aMapper, routine, TzdFieldMapperPtr(zdCreate<TzdFmtBCDMapper>(source, target)));
}
