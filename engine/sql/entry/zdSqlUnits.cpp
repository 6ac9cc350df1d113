/*
 * Lists the SQL engine's units in one table and drives the whole engine's life cycle, passing each
 * layer's unit list in turn to the shared startup and shutdown helpers.
 */
#include "engine/sql/entry/zdSqlUnits.h"

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFilter.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsqlFilterStatement.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlFunctions.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/statements/zdsqlDataManip.h"
#include "engine/storage/zdsrUnits.h"

namespace {
// Static storage, so the span zdSqlUnits returns stays valid for the whole program.
constexpr const TzdUnit* kSqlUnits[] = {
    &zdsqlBaseUnit,
    &zdsqlCondExpUnit,
    &zdsqlFunctionsUnit,
    &zdsqlTableExpUnit,
    &zdsqlDataManipUnit,
    &zdsqlFilterUnit,
    &zdsqlFilterStatementUnit,
    &zdsqlEngineUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdSqlUnits() { return kSqlUnits; }

void zdStartupEngineUnits() {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdsdMappingUnits());
  zdStartupUnits(zdServerUnits());
  zdStartupUnits(zdSqlUnits());
}

// Mirrors zdStartupEngineUnits layer by layer: the layer started last stops first. A layer added
// to one function needs its mirrored place in the other.
void zdShutdownEngineUnits() {
  zdShutdownUnits(zdSqlUnits());
  zdShutdownUnits(zdServerUnits());
  zdShutdownUnits(zdsdMappingUnits());
  zdShutdownUnits(zdsrStorageUnits());
  zdShutdownUnits(zdsdDictionaryUnits());
  zdShutdownUnits(zdllBaseUnits());
}
