/*
 * Bundles six key engine units into one unit record. The record has no startup or shutdown
 * function and just refers to the list of the others, so code using this unit names one dependency
 * instead of six.
 */
#include "engine/storage/zdsdKeyEngines.h"

#include "engine/storage/zdsdBookmarkHandling.h"
#include "engine/storage/zdsdKeyEngineBase.h"
#include "engine/storage/zdsdKeyEngineComp.h"
#include "engine/storage/zdsdKeyEngineRef.h"
#include "engine/storage/zdsdKeyEngineToken.h"
#include "engine/storage/zdsdKeyFieldEngineBase.h"

namespace {
constexpr const TzdUnit* kKeyEngineUnits[] = {&zdsdKeyEngineBaseUnit,  &zdsdBookmarkHandlingUnit,
                                              &zdsdKeyFieldEngineBaseUnit, &zdsdKeyEngineCompUnit,
                                              &zdsdKeyEngineRefUnit,   &zdsdKeyEngineTokenUnit};
}  // namespace

constinit const TzdUnit zdsdKeyEnginesUnit{u"zdsdKeyEngines", nullptr, nullptr, kKeyEngineUnits};
