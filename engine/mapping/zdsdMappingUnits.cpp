/*
 * Collects the unit records of the mapping layer in one constant array and hands it out as a span,
 * so callers read static storage and own nothing.
 */
#include "engine/mapping/zdsdMappingUnits.h"

#include "engine/mapping/zdsdFieldMapper.h"
#include "engine/mapping/zdsdFieldMapperDescriptor.h"
#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/mapping/zdsdTableMapperDescriptorBase.h"

namespace {
// The table descriptor unit stands after the record descriptor and table base units because it
// names both as used.
constexpr const TzdUnit* kMappingUnits[] = {
    &zdsdFieldMapperDescriptorUnit,
    &zdsdRecordMapperDescriptorUnit,
    &zdsdTableMapperDescriptorBaseUnit,
    &zdsdTableMapperDescriptorUnit,
    &zdsdFieldMapperUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdsdMappingUnits() { return kMappingUnits; }
