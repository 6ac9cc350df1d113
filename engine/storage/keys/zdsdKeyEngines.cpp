/*
 * Gathers the units of the key engines into one dependency list, so that naming the combined unit
 * brings them all in.
 */
#include "engine/storage/keys/zdsdKeyEngines.h"

#include "engine/storage/index/zdsdBookmarkHandling.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"
#include "engine/storage/keys/zdsdKeyEngineRef.h"
#include "engine/storage/keys/zdsdKeyEngineToken.h"
#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"

namespace {
constexpr const TzdUnit* kKeyEngineUnits[] = {&zdsdKeyEngineBaseUnit,  &zdsdBookmarkHandlingUnit,
                                              &zdsdKeyFieldEngineBaseUnit, &zdsdKeyEngineCompUnit,
                                              &zdsdKeyEngineRefUnit,   &zdsdKeyEngineTokenUnit};
}  // namespace

// Both routine slots are null: the unit has no start or stop work of its own.
constinit const TzdUnit zdsdKeyEnginesUnit{u"zdsdKeyEngines", nullptr, nullptr, kKeyEngineUnits};
