#include "engine/server/zdServerUnits.h"

#include "engine/server/zdsdDefaultValueEngine.h"
#include "engine/server/zdsdFilterEngineBase.h"
#include "engine/server/zdsdFilterEngineCallback.h"
#include "engine/server/zdsdFilterEngineHub.h"
#include "engine/server/zdsdFilterEngineSimpleExpression.h"
#include "engine/server/zdsdServerEngine.h"
#include "engine/server/zdsdValidationEngine.h"
#include "engine/server/zdsrBlobHandlerCaching.h"
#include "engine/server/zdseFulltextEngineCursor.h"
#include "engine/server/zdseFulltextEngineTable.h"
#include "engine/server/zdsrFulltextEngineBase.h"
#include "engine/server/zdsrRefIntegrityEngine.h"
#include "engine/server/zdsrRefIntegrityEngineBase.h"
#include "engine/server/zdsrServerEngine_Engine.h"
#include "engine/server/zdsrSortEngine.h"
#include "engine/server/zdsrTableCursor.h"
#include "engine/server/zdsrTimeoutHandling.h"

namespace {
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
    &zdsrFulltextEngineBaseUnit,
    &zdseFulltextEngineTableUnit,
    &zdseFulltextEngineCursorUnit,
    &zdsrServerEngineUnit,
    &zdsrTableCursorUnit,
    &zdsrBlobHandlerCachingUnit,
    &zdsrSortEngineUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdServerUnits() { return kServerUnits; }
