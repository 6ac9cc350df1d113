/*
 * Keeps, for each pair of source and target type, a list of converter classes, and picks from it
 * the class that supplies a routine for two given fields. Registration appends to a list, and
 * CreateMapper reads it from the end, so the class registered last has the first say. The lists
 * are shared by the whole program and have no lock here.
 */
#include "engine/mapping/zdsdFieldMapperBase.h"

#include <algorithm>
#include <array>

namespace {

using TCell = std::vector<const TzdFieldMapperClassInfo*>;

// 31 x 31 cells, indexed source type x 31 + target type.
std::array<TCell, kzdFieldTypeCount * kzdFieldTypeCount>& Registry() {
  // Built on first use, so a registration made during static initialisation finds the array ready.
  static std::array<TCell, kzdFieldTypeCount * kzdFieldTypeCount> registry;
  return registry;
}

TCell& Cell(TzdFieldType aSourceType, TzdFieldType aTargetType) {
  // Both bounds matter: with 31 types, source 0 and target 31 would give index 31, which is the
  // cell of source 1 and target 0.
  zdAssert(aSourceType <= kzdLastFieldType && aTargetType <= kzdLastFieldType, u"zdsdFieldMapperBase");
  // Source 2 and target 5 give 2 x 31 + 5 = 67.
  return Registry()[aSourceType * kzdFieldTypeCount + aTargetType];
}

}  // namespace

TzdFieldMapperPtr TzdBaseFieldMapper::GetMappingMethod(const TzdFieldMapperRequest& /*aRequest*/,
                                                       TzdMappingMethod& aMapper) {
  // An empty aMapper is how a class declines; CreateMapper then tries the next one.
  aMapper.Clear();
  return nullptr;
}

TzdFieldMapperPtr TzdBaseFieldMapper::CreateMapper(const TzdFieldDescriptor& aSourceField,
                                                   IzdMappingBlobCursor* aSourceCursor,
                                                   const TzdFieldDescriptor& aTargetField,
                                                   IzdMappingBlobCursor* aTargetCursor,
                                                   const TzdFieldMapperDescriptor* aMapperDesc,
                                                   TzdMappingMethod& aMapper) {
  aMapper.Clear();
  const TzdFieldType sourceType = aSourceField.GetFieldType();
  const TzdFieldType targetType = aTargetField.GetFieldType();
  // Types out of range count as having no converter and never reach the assertion in Cell.
  if (sourceType > kzdLastFieldType || targetType > kzdLastFieldType) return nullptr;
  const TzdFieldMapperRequest request{aSourceField, aSourceCursor, aTargetField, aTargetCursor, aMapperDesc};
  const TCell& cell = Cell(sourceType, targetType);
  for (auto it = cell.rbegin(); it != cell.rend(); ++it) {
    // The returned object may be null for a routine that needs none, so success is read from
    // aMapper, not from the pointer.
    TzdFieldMapperPtr mapper = (*it)->GetMappingMethod(request, aMapper);
    // A class that declines keeps no object.
    if (aMapper.Assigned()) return mapper;
  }
  return nullptr;
}

TzdFieldMapperPtr TzdBaseFieldMapper::CreateMapper(const TzdFieldsDescriptor& aSourceFields,
                                                   IzdMappingBlobCursor* aSourceCursor,
                                                   const TzdFieldsDescriptor& aTargetFields,
                                                   IzdMappingBlobCursor* aTargetCursor,
                                                   const TzdFieldMapperDescriptor& aMapperDesc,
                                                   TzdMappingMethod& aMapper) {
  aMapper.Clear();
  const int32_t source = aSourceFields.GetFieldFromName(aMapperDesc.GetSourceName());
  const int32_t target = aTargetFields.GetFieldFromName(aMapperDesc.GetTargetName());
  // An unknown field name raises, whereas a known pair without a converter returns with aMapper
  // empty.
  if (source < 0 || target < 0) throw EzdBaseFieldMapperException(10038);
  return CreateMapper(*aSourceFields.GetFieldDescriptor(source), aSourceCursor,
                      *aTargetFields.GetFieldDescriptor(target), aTargetCursor, &aMapperDesc, aMapper);
}

void zdRegisterFieldMapperClass(const TzdFieldMapperClassInfo& aClass, TzdFieldType aSourceType,
                                TzdFieldType aTargetType) {
  Cell(aSourceType, aTargetType).push_back(&aClass);
}

void zdUnregisterFieldMapperClass(const TzdFieldMapperClassInfo& aClass, TzdFieldType aSourceType,
                                  TzdFieldType aTargetType) {
  TCell& cell = Cell(aSourceType, aTargetType);
  // Searches from the end, so the newest of several equal entries goes first. The base of the next
  // reverse iterator is the entry itself: in A, B, A it is index 2, leaving A, B.
  const auto it = std::find(cell.rbegin(), cell.rend(), &aClass);
  if (it != cell.rend()) cell.erase(std::next(it).base());
}

std::vector<const TzdFieldMapperClassInfo*> zdFieldMapperClasses(TzdFieldType aSourceType, TzdFieldType aTargetType) {
  // Returns a copy in registration order, the reverse of the order CreateMapper asks in.
  return Cell(aSourceType, aTargetType);
}
