#include "engine/server/zdServerUnits.h"

#include "engine/server/zdsdServerEngine.h"
#include "engine/server/zdsrTimeoutHandling.h"

namespace {
constexpr const TzdUnit* kServerUnits[] = {
    &zdsrTimeoutHandlingUnit,
    &zdsdServerEngineUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdServerUnits() { return kServerUnits; }
