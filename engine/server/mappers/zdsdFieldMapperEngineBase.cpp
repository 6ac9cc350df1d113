/*
 * Creates field mapper engines and keeps the special engine class of each field type. The state is
 * two process-wide statics: the registry list behind GetList, and an array indexed by field type.
 * SpecialEngine hands out a reference to one slot, through which the register and unregister
 * functions write and SpecialMapper reads. No function here takes a lock, so registration must be
 * over before mappers are looked up.
 */
#include "engine/server/mappers/zdsdFieldMapperEngineBase.h"

#include <array>

namespace {

TzdStringList* gFieldMapperEngines = nullptr;

// One special engine class per field type, nil for most.
std::array<const TzdFieldMapperEngineClassInfo*, kzdFieldTypeCount>& SpecialEngines() {
  // Built on first use with all slots null, so a unit may register whatever the order in which
  // statics are initialised.
  static std::array<const TzdFieldMapperEngineClassInfo*, kzdFieldTypeCount> engines{};
  return engines;
}

const TzdFieldMapperEngineClassInfo*& SpecialEngine(TzdFieldType aFieldType) {
  zdAssert(aFieldType <= kzdLastFieldType, u"zdsdFieldMapperEngineBase");
  return SpecialEngines()[aFieldType];
}

}  // namespace

TzdStringList** TzdBaseFieldMapperEngine::GetList() { return &gFieldMapperEngines; }

TzdFieldMapperEnginePtr TzdBaseFieldMapperEngine::CreateFor(const TzdFieldMapperDescriptor& aDescriptor,
                                                            TzdServerBaseCursor* aSourceCursor,
                                                            TzdServerBaseCursor* aTargetCursor) {
  return zdCreateMapperEngine<TzdBaseFieldMapperEngine, TzdFieldMapperDescriptor, EzdBaseFieldMapperEngineException>(
      ClassInfo(), u"FieldMapper", aDescriptor, aSourceCursor, aTargetCursor);
}

bool TzdBaseFieldMapperEngine::HasSpecialMapper(TzdFieldType aFieldType) {
  return SpecialMapper(aFieldType) != nullptr;
}

const TzdFieldMapperEngineClassInfo* TzdBaseFieldMapperEngine::SpecialMapper(TzdFieldType aFieldType) {
  // The range is tested first, so an unknown field type yields null here, while registering one
  // runs into the assertion in SpecialEngine.
  return aFieldType <= kzdLastFieldType ? SpecialEngine(aFieldType) : nullptr;
}

uint32_t TzdBaseFieldMapperEngine::AddErrorDetails(uint32_t aErrorCode, const void* /*aSource*/) {
  return aErrorCode;
}

void zdRegisterSpecialFieldMapperEngine(const TzdFieldMapperEngineClassInfo& aEngineClass, TzdFieldType aFieldType) {
  const TzdFieldMapperEngineClassInfo*& entry = SpecialEngine(aFieldType);
  // Registering the same class again for a type is accepted and changes nothing.
  if (entry != nullptr && entry != &aEngineClass) {
    throw EzdBaseFieldMapperEngineException(u"A special Field Mapper has already been registered for this FieldType");
  }
  entry = &aEngineClass;
}

void zdUnregisterSpecialFieldMapperEngine(const TzdFieldMapperEngineClassInfo& aEngineClass, TzdFieldType aFieldType) {
  const TzdFieldMapperEngineClassInfo*& entry = SpecialEngine(aFieldType);
  // A class that does not hold the slot leaves it alone, so it cannot remove another's
  // registration.
  if (entry == &aEngineClass) entry = nullptr;
}

namespace {
constexpr const TzdUnit* kFieldMapperEngineBaseUses[] = {&zdllClassesUnit, &zdsdFieldMapperDescriptorUnit};
}  // namespace

constinit const TzdUnit zdsdFieldMapperEngineBaseUnit{u"zdsdFieldMapperEngineBase", nullptr, nullptr,
                                                      kFieldMapperEngineBaseUses};
