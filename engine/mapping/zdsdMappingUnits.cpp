#include "engine/mapping/zdsdMappingUnits.h"

#include "engine/mapping/zdsdFieldMapper.h"
#include "engine/mapping/zdsdFieldMapperDescriptor.h"
#include "engine/mapping/zdsdFieldMapperEngineBase.h"
#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/mapping/zdsdRecordMapperEngineBase.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/mapping/zdsdTableMapperDescriptorBase.h"
#include "engine/mapping/zdsrFieldMapperEngine.h"
#include "engine/mapping/zdsrFieldMapperEngineAutoInc.h"
#include "engine/mapping/zdsrRecordMapperEngine.h"

namespace {
constexpr const TzdUnit* kMappingUnits[] = {
    &zdsdFieldMapperDescriptorUnit,
    &zdsdRecordMapperDescriptorUnit,
    &zdsdTableMapperDescriptorBaseUnit,
    &zdsdTableMapperDescriptorUnit,
    &zdsdFieldMapperUnit,
    &zdsdFieldMapperEngineBaseUnit,
    &zdsrFieldMapperEngineUnit,
    &zdsrFieldMapperEngineAutoIncUnit,
    &zdsdRecordMapperEngineBaseUnit,
    &zdsrRecordMapperEngineUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdsdMappingUnits() { return kMappingUnits; }
