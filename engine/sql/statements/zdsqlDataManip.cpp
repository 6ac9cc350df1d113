// The data manipulation statements' registration; see zdsqlDataManip.h.
#include "engine/sql/statements/zdsqlDataManip.h"

#include "engine/sql/core/zdsqlBase.h"

namespace {

const TzdSqlNodeClassInfo* const kClasses[] = {
    &TzdSqlBeginTransaction::ClassInfo(),
    &TzdSqlCommitTransaction::ClassInfo(),
    &TzdSqlRollbackTransaction::ClassInfo(),
};

void DataManipStartup() { zdRegisterSqlNodeClasses(kClasses); }

void DataManipShutdown() { zdUnregisterSqlNodeClasses(kClasses); }

constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit};

}  // namespace

constinit const TzdUnit zdsqlDataManipUnit{u"zdsqlDataManip", &DataManipStartup, &DataManipShutdown, kUses};
