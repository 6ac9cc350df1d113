/*
 * Writes field mappings to the tagged-value stream and rebuilds them from it. WriteData puts out
 * the whole body in one run, but reading is split: CreateFromReader takes the class name and the
 * three strings the constructor needs, and ReadData takes the rest. A change to the written order
 * must therefore be matched in both. The startup routine has to run before a stream is read,
 * because the class is looked up by name in the registry.
 */
#include "engine/mapping/zdsdFieldMapperDescriptor.h"

#include <iterator>

namespace {

TzdStringList* gFieldMapperDescriptors = nullptr;

// Indexed by the enum's value, so the order must follow TzdDataLossAction. The names are also the
// stream format: a renamed entry would make existing streams read as dlaFail.
constexpr const char16_t* kActionNames[] = {u"dlaFail", u"dlaNull", u"dlaBestFit"};

}  // namespace

const char16_t* zdDataLossActionName(TzdDataLossAction aAction) {
  // A value past the table, such as 3, is named dlaFail instead of being read out of bounds.
  return aAction < std::size(kActionNames) ? kActionNames[aAction] : kActionNames[dlaFail];
}

TzdDataLossAction zdDataLossActionFromName(std::u16string_view aName) {
  for (size_t i = 0; i < std::size(kActionNames); ++i) {
    if (TzdStringList::CompareOrdinalIgnoreCase(aName, kActionNames[i]) == 0) {
      // The index is the action: "DLANULL" matches entry 1 and gives dlaNull.
      return static_cast<TzdDataLossAction>(i);
    }
  }
  return dlaFail;
}

TzdStringList** TzdFieldMapperDescriptor::GetList() { return &gFieldMapperDescriptors; }

TzdFieldMapperDescriptor::TzdFieldMapperDescriptor(const std::u16string& aSourceName,
                                                   const std::u16string& aTargetName,
                                                   TzdDataLossAction aDataLossAction)
    : bfcdSourceName(aSourceName), bfcdTargetName(aTargetName), bfcdDataLossAction(aDataLossAction) {}

void TzdFieldMapperDescriptor::WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  aWriter.WriteIdent(ClassName());
  WriteData(aWriter, aClientVersion);
}

TzdFieldMapperDescriptorPtr TzdFieldMapperDescriptor::CreateFromReader(TzdReader& aReader) {
  const std::u16string name = aReader.ReadIdent();
  const auto& descriptorClass =
      zdFindMapperDescriptorClass<TzdFieldMapperDescriptorClassInfo, EzdFieldMapperDescriptorException>(
          ClassInfo(), name, u"FieldMapperDescriptor");
  const std::u16string sourceName = aReader.ReadString();
  const std::u16string targetName = aReader.ReadString();
  const TzdDataLossAction action = zdDataLossActionFromName(aReader.ReadString());
  // Owned from here on, so an exception in ReadData frees the descriptor.
  TzdFieldMapperDescriptorPtr descriptor(descriptorClass.CreateDescriptor(sourceName, targetName, action));
  descriptor->ReadData(aReader);
  return descriptor;
}

void TzdFieldMapperDescriptor::WriteData(TzdWriter& aWriter, int32_t /*aClientVersion*/) const {
  aWriter.WriteString(bfcdSourceName);
  aWriter.WriteString(bfcdTargetName);
  aWriter.WriteString(zdDataLossActionName(bfcdDataLossAction));
  // The version follows the strings, so it can only guard what comes after it; a reader has
  // consumed the strings before checking it.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteBoolean(bfcdApplyDefault);
}

void TzdFieldMapperDescriptor::ReadData(TzdReader& aReader) {
  zdReadMapperBodyVersion<EzdFieldMapperDescriptorException>(aReader);
  bfcdApplyDefault = aReader.ReadBoolean();
}

void zdsdFieldMapperDescriptorStartup() { TzdFieldMapperDescriptor::ClassInfo().RegisterDescriptorClass(); }

void zdsdFieldMapperDescriptorShutdown() { TzdFieldMapperDescriptor::ClassInfo().UnregisterDescriptorClass(); }

namespace {
constexpr const TzdUnit* kFieldMapperDescriptorUses[] = {&zdllClassesUnit, &zdllStreamsUnit};
}  // namespace

// constinit makes the unit record ready before any dynamic initialization, so other files' static
// initializers can refer to it in any order.
constinit const TzdUnit zdsdFieldMapperDescriptorUnit{u"zdsdFieldMapperDescriptor", &zdsdFieldMapperDescriptorStartup,
                                                      &zdsdFieldMapperDescriptorShutdown, kFieldMapperDescriptorUses};
