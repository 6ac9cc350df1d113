// The data manipulation statements' registration; see zdsqlDataManip.h.
#include "engine/sql/statements/zdsqlDataManip.h"

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/statements/zdsqlStatements.h"

namespace {

const TzdSqlNodeClassInfo* const kClasses[] = {
    &TzdSqlBeginTransaction::ClassInfo(),
    &TzdSqlCommitTransaction::ClassInfo(),
    &TzdSqlRollbackTransaction::ClassInfo(),
};

void DataManipStartup() { zdRegisterSqlNodeClasses(kClasses); }

void DataManipShutdown() { zdUnregisterSqlNodeClasses(kClasses); }

// The other statement classes start with this unit until the SQL units
// list them on their own.
constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit, &zdsqlStatementsUnit};

}  // namespace

constinit const TzdUnit zdsqlDataManipUnit{u"zdsqlDataManip", &DataManipStartup, &DataManipShutdown, kUses};
