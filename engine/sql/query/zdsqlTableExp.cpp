// The query nodes' registration; see zdsqlTableExp.h.
#include "engine/sql/query/zdsqlTableExp.h"

#include "engine/sql/core/zdsqlBase.h"

namespace {

const TzdSqlNodeClassInfo* const kClasses[] = {&TzdSqlSELECT::ClassInfo(), &TzdSqlTableExp::ClassInfo()};

void TableExpStartup() { zdRegisterSqlNodeClasses(kClasses); }

void TableExpShutdown() { zdUnregisterSqlNodeClasses(kClasses); }

constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit};

}  // namespace

constinit const TzdUnit zdsqlTableExpUnit{u"zdsqlTableExp", &TableExpStartup, &TableExpShutdown, kUses};
