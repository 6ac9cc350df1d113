// Feeds arbitrary bytes to the readers of outside text: filter descriptor
// streams (stored in table dictionaries), wide-string list files, and
// date-time literals. The first byte chooses the path and its options; the
// rest is the input. Failures must be the engine's orderly errors or result
// codes; anything else (a crash, a sanitizer report, a broken invariant) is a
// finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllWideStringList.h"
#include "engine/dictionary/zdsdDateTimeLiterals.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// A filter whose content is a counted list of 32-bit values.
class TzdFuzzFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdFuzzFilterDescriptor, TzdBaseFilterDescriptor)

 public:
  explicit TzdFuzzFilterDescriptor(TzdStream& aStream) {
    uint8_t count = 0;
    aStream.ReadBuffer(&count, 1);
    for (uint8_t i = 0; i < count; ++i) {
      int32_t value = 0;
      aStream.ReadBuffer(&value, 4);
    }
  }
};

void FilterStream(const uint8_t* aData, size_t aSize) {
  static const bool registered = [] {
    TzdFuzzFilterDescriptor::ClassInfo().RegisterDescriptorClass();
    TzdFuzzFilterDescriptor::ClassInfo().RegisterDescriptorClass(u"F");
    return true;
  }();
  (void)registered;
  TzdStaticMemoryStream stream(aData, static_cast<int64_t>(aSize));
  TzdBaseFilterDescriptor* filter = nullptr;
  const uint32_t code = TzdBaseFilterDescriptor::CreateFromStream(stream, filter);
  Check((code == 0) == (filter != nullptr));
  zdFree(filter);
}

void WideStrings(uint8_t aOptions, const uint8_t* aData, size_t aSize) {
  static const int32_t kCodePages[] = {kzdSystemCodePage, 1252, 1251, 932, 65001};
  TzdStaticMemoryStream stream(aData, static_cast<int64_t>(aSize));
  TzdWideStringList* list = zdCreate<TzdWideStringList>();
  try {
    list->LoadFromStream(stream, (aOptions & 1) != 0, kCodePages[(aOptions >> 1) % 5]);
    // The Unicode form reads back as the same lines (but for a last empty
    // line: the text puts separators between lines, and a break at the very
    // end adds no line).
    const int32_t count = list->GetCount();
    const bool lastEmpty = count > 0 && list->GetString(count - 1).empty();
    TzdMemoryStream saved;
    list->SaveToStream(saved, true, true);
    TzdWideStringList* again = zdCreate<TzdWideStringList>();
    saved.SetPosition(0);
    again->LoadFromStream(saved);
    if (!lastEmpty) Check(again->GetText() == list->GetText());
    again->Free();
  } catch (const EzdBaseException&) {
  } catch (const EzdRuntimeError&) {
  }
  list->Free();
}

void Literals(const uint8_t* aData, size_t aSize) {
  const std::u16string text(reinterpret_cast<const char*>(aData), reinterpret_cast<const char*>(aData) + aSize);
  if (zdIsDateLiteral(text)) Check(zdDateLiteralToDateTime(text) >= -693594.0);
  if (zdIsTimeLiteral(text)) {
    const double t = zdTimeLiteralToDateTime(text);
    Check(t >= 0 && t < 1);
  }
  if (zdIsTimestampLiteral(text)) zdTimestampLiteralToDateTime(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const uint8_t selector = aData[0];
  switch (selector % 3) {
    case 0:
      FilterStream(aData + 1, aSize - 1);
      break;
    case 1:
      WideStrings(static_cast<uint8_t>(selector / 3), aData + 1, aSize - 1);
      break;
    default:
      Literals(aData + 1, aSize - 1);
      break;
  }
  return 0;
}
