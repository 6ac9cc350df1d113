// Converters from and into BLOB and memo fields.
//
// A source BLOB is read whole (its current content, from offset 0, in one
// call); a target BLOB is created and written whole at offset 0 in one call.
// Copies between BLOBs of compatible kinds do not decode the content. The
// cursors' BLOB operations take whatever locks they need: the routines hold
// none of their own.
//
// What the routines keep true (see zdsdFieldMapper.h): an absent or empty
// value is "no value" in every mode; the target BLOB number is 0 unless the
// routine answers 0; a failed or raising write leaves no BLOB behind; a
// cursor's code is passed on unchanged. Text is recoded between the
// fields' code pages (0: the engine's default page, like any other): under
// best fit what a page cannot hold becomes its default character, when
// checking such a text is refused (10002), as are bytes that are no
// character of the source's page.
#include <algorithm>
#include <climits>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllWideString.h"
#include "engine/mapping/zdsdFieldMapper.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// The most a ShortString holds.
constexpr uint32_t kShortStringBytes = 255;

const TzdBlobMapper& BlobSettings(const TzdBaseFieldMapper* aMapper) {
  return *static_cast<const TzdBlobMapper*>(aMapper);
}

IzdMappingBlobCursor& CursorOf(IzdMappingBlobCursor* aCursor) {
  // A converter made without the server cursors of its tables cannot reach
  // the content: a caller's fault, never a silent "no value".
  zdAssert(aCursor != nullptr, kzdFieldMapperUnit);
  return *aCursor;
}

std::string UnitsToBytes(std::u16string_view aUnits) {
  std::string bytes(aUnits.size() * 2, '\0');
  for (size_t i = 0; i < aUnits.size(); ++i) zdStoreLE16(bytes.data() + 2 * i, aUnits[i]);
  return bytes;
}

// An odd last byte is not a unit and is dropped.
std::u16string BytesToUnits(std::string_view aBytes) {
  std::u16string units(aBytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(zdLoadLE16(aBytes.data() + 2 * i));
  return units;
}

template <class TText>
void CutAtZero(TText& aText) {
  const size_t zero = aText.find(typename TText::value_type(0));
  if (zero != TText::npos) aText.resize(zero);
}

// At most aLimit bytes of the current content of a source BLOB into aBytes
// (left empty for an empty BLOB); aLength gets the whole length.
uint32_t ReadContent(const TzdBlobMapper& aMapper, TzdBlobNumber aBlob, uint32_t aLimit, uint32_t& aLength,
                     std::string& aBytes) {
  IzdMappingBlobCursor& cursor = CursorOf(aMapper.SourceCursor());
  const int32_t field = aMapper.SourceField().GetNumber();
  aLength = 0;
  uint32_t result = cursor.sbcBlobGetLength(field, aBlob, aLength, false);
  if (result != 0 || aLength == 0) return result;
  TzdAnsiStringStream stream;
  result = cursor.sbcBlobRead(field, aBlob, 0, std::min(aLength, aLimit), stream, false);
  if (result == 0) aBytes = stream.GetDataString();
  return result;
}

constexpr char16_t kRecodeAction[] = u"TzdBlobMapper.Recode";

// The bytes recoded as chosen at creation; false when a character did not
// convert as itself.
bool Recode(const TzdBlobMapper& aMapper, std::string& aBytes) {
  std::u16string text;
  bool exact = true;
  switch (aMapper.Recoding()) {
    case TzdBlobRecoding::Recode: {
      exact = zdfmDecodeExact(aBytes, aMapper.SourceCodePage(), text, kRecodeAction);
      std::string bytes;
      exact = zdTryEncodeExact(text, aMapper.TargetCodePage(), bytes, kRecodeAction) && exact;
      aBytes = std::move(bytes);
      break;
    }
    case TzdBlobRecoding::Widen:
      exact = zdfmDecodeExact(aBytes, aMapper.SourceCodePage(), text, kRecodeAction);
      aBytes = UnitsToBytes(text);
      break;
    case TzdBlobRecoding::Narrow: {
      std::string bytes;
      exact = zdTryEncodeExact(BytesToUnits(aBytes), aMapper.TargetCodePage(), bytes, kRecodeAction);
      aBytes = std::move(bytes);
      break;
    }
    case TzdBlobRecoding::Copy:
      break;
  }
  return exact;
}

// A new BLOB of the target field holding aBytes; its number into aTarget.
uint32_t StoreContent(const TzdBlobMapper& aMapper, std::string_view aBytes, void* aTarget) {
  if (aBytes.empty()) return kzdMappingNoValue;
  // A BLOB's length is a 32-bit count.
  if (aBytes.size() > UINT32_MAX) return kzdMappingInvalid;
  IzdMappingBlobCursor& cursor = CursorOf(aMapper.TargetCursor());
  const int32_t field = aMapper.TargetField().GetNumber();
  TzdBlobNumber blob = 0;
  uint32_t result = cursor.sbcBlobCreate(field, blob);
  if (result != 0) return result;
  try {
    result = cursor.sbcBlobWrite(field, blob, 0, static_cast<uint32_t>(aBytes.size()), aBytes.data());
  } catch (...) {
    try {
      cursor.sbcBlobDelete(field, blob);
    } catch (...) {
      // The write's failure is the one to report.
    }
    throw;
  }
  if (result != 0) {
    cursor.sbcBlobDelete(field, blob);
    return result;
  }
  zdfmStore<TzdBlobNumber>(aTarget, blob);
  return kzdMappingConverted;
}

enum class TSource { Blob, ShortString, NullString, WideString };

// Any source into a BLOB: its bytes (a wide text's units as byte pairs),
// recoded as chosen at creation, stored as a new BLOB.
template <TSource Kind>
uint32_t IntoBlob(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TzdBlobMapper& m = BlobSettings(aMapper);
  zdfmStore<TzdBlobNumber>(aTarget, 0);
  const int32_t length = m.SourceField().GetLength();
  std::string bytes;
  if constexpr (Kind == TSource::Blob) {
    const auto blob = zdfmLoad<TzdBlobNumber>(aSource);
    if (blob == 0) return kzdMappingNoValue;
    uint32_t whole = 0;
    const uint32_t result = ReadContent(m, blob, UINT32_MAX, whole, bytes);
    if (result != 0) return result;
  } else if constexpr (Kind == TSource::ShortString) {
    bytes = zdfmShortStringBytes(aSource, length);
  } else if constexpr (Kind == TSource::NullString) {
    bytes = zdfmNullStringBytes(aSource, length);
  } else {
    bytes = UnitsToBytes(zdfmWideStringUnits(aSource, length));
  }
  if (bytes.empty()) return kzdMappingNoValue;
  if (!Recode(m, bytes) && !m.BestFit()) return kzdMappingInvalid;
  return StoreContent(m, bytes, aTarget);
}

// A BLOB's text handed to the inner text converter (which made the same
// choice between cutting and checking).
template <bool BestFit>
uint32_t BlobToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const auto& m = static_cast<const TzdBlobToStringMapper&>(BlobSettings(aMapper));
  using THandOver = TzdBlobToStringMapper::THandOver;
  const auto blob = zdfmLoad<TzdBlobNumber>(aSource);
  if (blob == 0) return kzdMappingNoValue;
  const bool counted = m.HandOver() == THandOver::Counted;
  uint32_t length = 0;
  std::string bytes;
  const uint32_t result = ReadContent(m, blob, counted ? kShortStringBytes : UINT32_MAX, length, bytes);
  if (result != 0) return result;
  // Only best fit may drop what a ShortString cannot hold.
  if (!BestFit && counted && length > kShortStringBytes) return kzdMappingInvalid;
  if (m.HandOver() == THandOver::Terminated) CutAtZero(bytes);
  if (m.HandOver() == THandOver::Terminated || counted) {
    if (bytes.empty()) return kzdMappingNoValue;
    return m.Inner().ConvertBytes(bytes, aTarget);
  }
  std::u16string units;
  if (m.HandOver() == THandOver::Decoded) {
    if (!zdfmDecodeExact(bytes, m.SourceCodePage(), units, kRecodeAction) && !BestFit) return kzdMappingInvalid;
  } else {
    units = BytesToUnits(bytes);
  }
  CutAtZero(units);
  if (units.empty()) return kzdMappingNoValue;
  return m.Inner().ConvertUnits(std::move(units), aTarget);
}

bool IsBlobOrText(TzdFieldType aType) {
  return zdIsBlobType(aType) || zdIsStringType(aType);
}

template <class TClass>
TzdFieldMapperPtr BlobMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  aMapper.Clear();
  const TzdFieldType source = aRequest.SourceType(), target = aRequest.TargetType();
  if (!IsBlobOrText(source) || !IsBlobOrText(target) || !(zdIsBlobType(source) || zdIsBlobType(target))) {
    return nullptr;
  }
  TzdFieldMapperPtr mapper(zdCreate<TClass>(aRequest));
  const TzdMappingRoutine routine = static_cast<const TzdBlobMapper&>(*mapper).GetRoutine();
  return zdfmAssign(aMapper, routine, std::move(mapper));
}

// The recoding of 8-bit text into a BLOB of a type.
TzdBlobRecoding AnsiRecoding(TzdFieldType aTarget, bool aCodePagesDiffer) {
  if (aTarget == zdtBlobWideMemo) return TzdBlobRecoding::Widen;
  return aTarget == zdtBlobMemo && aCodePagesDiffer ? TzdBlobRecoding::Recode : TzdBlobRecoding::Copy;
}

}  // namespace

TzdBlobMapper::TzdBlobMapper(const TzdFieldMapperRequest& aRequest)
    : bmSourceCursor(aRequest.SourceCursor),
      bmTargetCursor(aRequest.TargetCursor),
      bmSourceField(&aRequest.SourceField),
      bmTargetField(&aRequest.TargetField),
      bmBestFit(aRequest.BestFit()),
      bmSourceCodepage(zdfmCodePage(aRequest.SourceField)),
      bmTargetCodepage(zdfmCodePage(aRequest.TargetField)),
      bmRoutine(&IntoBlob<TSource::Blob>) {}

TzdFieldMapperPtr TzdBlobMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  return BlobMapping<TzdBlobMapper>(aRequest, aMapper);
}

void TzdBlobMapper::SetRoutine(TzdMappingRoutine aRoutine, TzdBlobRecoding aRecoding) {
  bmRoutine = aRoutine;
  bmRecoding = aRecoding;
}

bool TzdBlobMapper::CodePagesDiffer() const { return bmSourceCodepage != bmTargetCodepage; }

#define ZD_BLOB_MAPPING(Name)                                                                                \
  TzdFieldMapperPtr Name::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) { \
    return BlobMapping<Name>(aRequest, aMapper);                                                             \
  }

TzdBlobMemoToBlobMemoMapper::TzdBlobMemoToBlobMemoMapper(const TzdFieldMapperRequest& aRequest)
    : TzdBlobMapper(aRequest) {
  SetRoutine(&IntoBlob<TSource::Blob>, CodePagesDiffer() ? TzdBlobRecoding::Recode : TzdBlobRecoding::Copy);
}
ZD_BLOB_MAPPING(TzdBlobMemoToBlobMemoMapper)

TzdBlobMemoToBlobWideMemoMapper::TzdBlobMemoToBlobWideMemoMapper(const TzdFieldMapperRequest& aRequest)
    : TzdBlobMapper(aRequest) {
  SetRoutine(&IntoBlob<TSource::Blob>, TzdBlobRecoding::Widen);
}
ZD_BLOB_MAPPING(TzdBlobMemoToBlobWideMemoMapper)

TzdBlobWideMemoToBlobMemoMapper::TzdBlobWideMemoToBlobMemoMapper(const TzdFieldMapperRequest& aRequest)
    : TzdBlobMapper(aRequest) {
  SetRoutine(&IntoBlob<TSource::Blob>, TzdBlobRecoding::Narrow);
}
ZD_BLOB_MAPPING(TzdBlobWideMemoToBlobMemoMapper)

TzdNullStringToBlobMapper::TzdNullStringToBlobMapper(const TzdFieldMapperRequest& aRequest)
    : TzdBlobMapper(aRequest) {
  SetRoutine(&IntoBlob<TSource::NullString>, AnsiRecoding(aRequest.TargetType(), CodePagesDiffer()));
}
ZD_BLOB_MAPPING(TzdNullStringToBlobMapper)

TzdShortStringToBlobMapper::TzdShortStringToBlobMapper(const TzdFieldMapperRequest& aRequest)
    : TzdBlobMapper(aRequest) {
  SetRoutine(&IntoBlob<TSource::ShortString>, AnsiRecoding(aRequest.TargetType(), CodePagesDiffer()));
}
ZD_BLOB_MAPPING(TzdShortStringToBlobMapper)

TzdWideStringToBlobMapper::TzdWideStringToBlobMapper(const TzdFieldMapperRequest& aRequest)
    : TzdBlobMapper(aRequest) {
  SetRoutine(&IntoBlob<TSource::WideString>,
             aRequest.TargetType() == zdtBlobMemo ? TzdBlobRecoding::Narrow : TzdBlobRecoding::Copy);
}
ZD_BLOB_MAPPING(TzdWideStringToBlobMapper)

TzdBlobToStringMapper::TzdBlobToStringMapper(const TzdFieldMapperRequest& aRequest, THandOver aHandOver)
    : TzdBlobMapper(aRequest), btsHandOver(aHandOver) {
  SetRoutine(BestFit() ? &BlobToText<true> : &BlobToText<false>, TzdBlobRecoding::Copy);
}

void TzdBlobToStringMapper::SetInner(TInnerPtr aInner) { btsInner = std::move(aInner); }

TzdTextTarget TzdBlobToStringMapper::Text() const {
  TzdTextTarget text;
  const bool wide = btsHandOver == THandOver::Decoded || btsHandOver == THandOver::Units;
  text.Type = wide ? zdtWideString : btsHandOver == THandOver::Counted ? zdtShortString : zdtNullString;
  text.Length = kzdUnboundedText;
  text.CodePage = SourceCodePage();
  return text;
}

bool TzdBlobToStringMapper::Trims() const { return zdfmTrimsText(SourceField(), TargetField()); }

// The inner converter of a BLOB-to-text class: the text converter for the
// hand-over's text type and the target.
#define ZD_BLOB_TO_STRING(Name, HandOver, Inner)                                                              \
  Name::Name(const TzdFieldMapperRequest& aRequest) : TzdBlobToStringMapper(aRequest, THandOver::HandOver) {  \
    SetInner(TInnerPtr(zdCreate<Inner>(Text(), TzdTextTarget::Of(TargetField()), Trims(), BestFit()))); \
  }                                                                                                           \
  ZD_BLOB_MAPPING(Name)

ZD_BLOB_TO_STRING(TzdBlobToNullStringMapper, Terminated, TzdNullStringToNullStringMapper)
ZD_BLOB_TO_STRING(TzdBlobToShortStringMapper, Counted, TzdShortStringToShortStringMapper)
ZD_BLOB_TO_STRING(TzdBlobToWideStringMapper, Decoded, TzdWideStringToWideStringMapper)
ZD_BLOB_TO_STRING(TzdBlobWideMemoToAnsiStringMapper, Units, TzdWideStringToAnsiStringMapper)
ZD_BLOB_TO_STRING(TzdBlobWideMemoToWideStringMapper, Units, TzdWideStringToWideStringMapper)

#undef ZD_BLOB_TO_STRING
#undef ZD_BLOB_MAPPING
