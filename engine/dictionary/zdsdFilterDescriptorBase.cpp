/*
 * Reads and writes the self-describing form of record filters: a class name, then content that the
 * named class reads itself. CreateFromStream resolves the name through the registry held by
 * gFilterDescriptors, and WriteClassName produces the prefix it expects. Both convert the name
 * with code page 0, so a change to one side must be made to the other.
 */
#include "engine/dictionary/zdsdFilterDescriptorBase.h"

#include <string>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllWideString.h"

namespace {
TzdStringList* gFilterDescriptors = nullptr;
}  // namespace

TzdStringList** TzdBaseFilterDescriptor::GetList() { return &gFilterDescriptors; }

uint32_t TzdBaseFilterDescriptor::CreateFromStream(TzdStream& aStream, TzdBaseFilterDescriptor*& aFilter) {
  aFilter = nullptr;
  try {
    uint8_t length = 0;
    if (aStream.Read(&length, 1) != 1) return 9986;
    std::string bytes(length, '\0');
    if (length > 0 && aStream.Read(bytes.data(), length) != length) return 9986;
    const std::u16string name = zdStringToWideString(bytes, 0);

    const TzdRegisterableDescriptorClassInfo& family = ClassInfo();
    // The exact name is tried first, so a registered "Abc" wins over "AbcDescriptor". An unknown
    // name leaves found null, and the cast below then gives null too.
    const TzdRegisterableDescriptorClassInfo* found = family.FindDescriptorClass(name);
    if (found == nullptr) found = family.FindDescriptorClass(name + u"Descriptor");
    const auto* filterClass = dynamic_cast<const TzdFilterDescriptorClassInfo*>(found);
    if (filterClass == nullptr) {
      return static_cast<uint32_t>(zdSetMessage(12289, u"Filter descriptor not supported: %s", {name}));
    }
    aFilter = filterClass->Create(aStream);
    return 0;
  } catch (...) {
    aFilter = nullptr;
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
}

uint32_t TzdBaseFilterDescriptor::WriteToStream(TzdStream&, int32_t) {
  return static_cast<uint32_t>(zdSetMessage(12289, u"WriteToStream is not supported by %s", {ClassName()}));
}

void TzdBaseFilterDescriptor::WriteClassName(TzdStream& aStream) const {
  const std::string name = zdWideStringToString(ClassName(), 0);
  // The prefix has one length byte, so a name over 255 must not reach the narrowing cast, which
  // would keep only the low eight bits.
  zdAssert(name.size() <= 255, u"zdsdFilterDescriptorBase");
  const auto length = static_cast<uint8_t>(name.size());
  aStream.WriteBuffer(&length, 1);
  if (length > 0) aStream.WriteBuffer(name.data(), length);
}

void zdsdFilterDescriptorBaseShutdown() {
  TzdStringList* list = gFilterDescriptors;
  // The variable is cleared before the delete, so a second call finds null and does nothing.
  gFilterDescriptors = nullptr;
  delete list;
}

namespace {
constexpr const TzdUnit* kUsesFilterDescriptorBase[] = {&zdllClassesUnit, &zdllConvertExceptionUnit,
                                                        &zdllStreamsUnit, &zdllWideStringUnit};
}  // namespace

constinit const TzdUnit zdsdFilterDescriptorBaseUnit{u"zdsdFilterDescriptorBase", nullptr,
                                                     &zdsdFilterDescriptorBaseShutdown, kUsesFilterDescriptorBase};
