/*
 * Puts the addresses of the server engine's unit objects into one constant table and hands it out
 * as a read-only span. Nothing is created or started here: the entries only point at objects
 * defined elsewhere, and the work on them is the caller's. Position is what counts, so a new unit
 * goes after the units it depends on, wherever its include stands.
 */
#include "engine/server/zdServerUnits.h"

#include "engine/server/rules/zdsdDefaultValueEngine.h"
#include "engine/server/rules/zdsdFilterEngineBase.h"
#include "engine/server/rules/zdsdFilterEngineCallback.h"
#include "engine/server/rules/zdsdFilterEngineHub.h"
#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"
#include "engine/server/objects/zdsdServerEngine.h"
#include "engine/server/rules/zdsdValidationEngine.h"
#include "engine/server/tables/zdsrBlobHandlerCaching.h"
#include "engine/server/rules/zdsrRefIntegrityEngine.h"
#include "engine/server/rules/zdsrRefIntegrityEngineBase.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/cursors/zdsrSortEngine.h"
#include "engine/server/mappers/zdsdFieldMapperEngineBase.h"
#include "engine/server/mappers/zdsdRecordMapperEngineBase.h"
#include "engine/server/mappers/zdsrFieldMapperEngine.h"
#include "engine/server/mappers/zdsrFieldMapperEngineAutoInc.h"
#include "engine/server/mappers/zdsrRecordMapperEngine.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"

namespace {
// The length comes from the initialisers, so a new unit needs just its line here. Bases precede
// what builds on them, as with the filter engine base before its callback and simple expression
// engines.
constexpr const TzdUnit* kServerUnits[] = {
    &zdsrTimeoutHandlingUnit,
    &zdsdServerEngineUnit,
    &zdsdFilterEngineBaseUnit,
    &zdsdFilterEngineCallbackUnit,
    &zdsdFilterEngineSimpleExpressionUnit,
    &zdsdFilterEngineHubUnit,
    &zdsdDefaultValueEngineUnit,
    &zdsdValidationEngineUnit,
    &zdsrRefIntegrityEngineBaseUnit,
    &zdsrRefIntegrityEngineUnit,
    &zdsrServerEngineUnit,
    &zdsrTableCursorUnit,
    &zdsrBlobHandlerCachingUnit,
    &zdsrSortEngineUnit,
    &zdsdFieldMapperEngineBaseUnit,
    &zdsrFieldMapperEngineUnit,
    &zdsrFieldMapperEngineAutoIncUnit,
    &zdsdRecordMapperEngineBaseUnit,
    &zdsrRecordMapperEngineUnit,
};
}  // namespace

// The span refers to the static array and owns nothing, so it stays valid for the whole run.
std::span<const TzdUnit* const> zdServerUnits() { return kServerUnits; }
