#include "engine/server/zdServerUnits.h"

#include "engine/server/zdsdServerEngine.h"
#include "engine/server/zdseFulltextEngineCursor.h"
#include "engine/server/zdseFulltextEngineTable.h"
#include "engine/server/zdsrFulltextEngineBase.h"
#include "engine/server/zdsrTimeoutHandling.h"

namespace {
constexpr const TzdUnit* kServerUnits[] = {
    &zdsrTimeoutHandlingUnit,
    &zdsdServerEngineUnit,
    &zdsrFulltextEngineBaseUnit,
    &zdseFulltextEngineTableUnit,
    &zdseFulltextEngineCursorUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdServerUnits() { return kServerUnits; }
