// Feeds arbitrary field images, as a table file or a client may hold them,
// to the field converters: the first bytes choose the two field types, their
// units and decimals and the code pages of their text, the rest is the
// source image (exactly the field's length, so that the sanitizer sees any
// read past it). Results must be 0, 1 or 10002, or the engine's orderly
// exceptions (a system error for a text beyond a routine's buffer or a
// code page it cannot convert); no value of a source type raises a
// conversion error. What the checking converter accepts, the best-fit one
// converts to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/mapping/zdsdFieldMapper.h"
#include "tools/fuzz/zdFuzzMappingSupport.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

constexpr uint16_t kCodePages[] = {0, 1252, 1251, 932, 65001};
constexpr uint8_t kFill = 0xA5;

TzdFieldDescriptor* AddField(TzdFieldsDescriptor& aFields, const char16_t* aName, uint8_t aType, uint8_t aUnits,
                             uint8_t aDecPl, uint8_t aCodePage) {
  TzdFieldDescriptor* field = aFields.AddField(aName, u"", static_cast<TzdFieldType>(aType % kzdFieldTypeCount),
                                               aUnits % 70 + 1, aDecPl % 8, false);
  const uint16_t codePage = kCodePages[aCodePage % std::size(kCodePages)];
  if (codePage != 0) field->AddLocaleDescriptor()->SetOverrideStorageCodepage(codePage);
  return field;
}

// The result of a converter on the image, with the target bytes.
struct TRun {
  bool Converted = false;
  uint32_t Result = 0;
  std::vector<uint8_t> Target;
};

TRun Run(const TzdFieldDescriptor& aSource, const TzdFieldDescriptor& aTarget, int aAction,
         const std::vector<uint8_t>& aImage) {
  TRun run;
  TzdFieldMapperDescriptor descriptor(u"S", u"T", static_cast<TzdDataLossAction>(aAction < 0 ? 0 : aAction));
  TzdMappingMethod method;
  const TzdFieldMapperPtr mapper =
      TzdBaseFieldMapper::CreateMapper(aSource, nullptr, aTarget, nullptr, aAction < 0 ? nullptr : &descriptor, method);
  if (!method.Assigned()) return run;
  Check(method.Data == mapper.get());
  run.Target.assign(static_cast<size_t>(aTarget.GetLength()), kFill);
  try {
    run.Result = method(aImage.data(), run.Target.data());
    Check(run.Result == 0 || run.Result == 1 || run.Result == 10002);
    run.Converted = true;
  } catch (const EzdBaseException&) {
  } catch (const EzdAssertionFailed&) {
    // The BLOB converters need the tables' cursors, which the target has
    // none of: a caller's fault they refuse to go on with.
    Check(zdIsBlobType(aSource.GetFieldType()) || zdIsBlobType(aTarget.GetFieldType()));
  } catch (const EzdRuntimeError&) {
    // NaN, infinities, dates outside the years 1 to 9999: values that do
    // not fit, answered with a result, never raised.
    Check(false);
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdfuzz::StartMappingUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 8) return 0;
  TzdDataDictionary dictionary;
  TzdFieldDescriptor* source = nullptr;
  TzdFieldDescriptor* target = nullptr;
  try {
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    source = AddField(fields, u"S", aData[0], aData[2], aData[4], aData[6]);
    target = AddField(fields, u"T", aData[1], aData[3], aData[5], aData[7]);
  } catch (const EzdBaseException&) {
    return 0;  // not a field definition the dictionary takes
  }
  std::vector<uint8_t> image(static_cast<size_t>(source->GetLength()), 0);
  std::memcpy(image.data(), aData + 8, std::min(image.size(), aSize - 8));
  const TRun fail = Run(*source, *target, -1, image);
  const TRun best = Run(*source, *target, dlaBestFit, image);
  if (fail.Converted && fail.Result == 0) {
    Check(best.Converted && best.Result == 0 && best.Target == fail.Target);
  }
  return 0;
}
