// The query unit's start-up; see zdsqlTableExp.h.
#include "engine/sql/query/zdsqlTableExp.h"

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"

namespace {

const TzdSqlNodeClassInfo* const kClasses[] = {
    &TzdSqlGroupColumn::ClassInfo(),    &TzdSqlGroupColumnList::ClassInfo(),     &TzdSqlJoinTableExp::ClassInfo(),
    &TzdSqlNonJoinTableExp::ClassInfo(), &TzdSqlNonJoinTablePrimary::ClassInfo(), &TzdSqlNonJoinTableTerm::ClassInfo(),
    &TzdSqlOrderColumn::ClassInfo(),    &TzdSqlOrderItem::ClassInfo(),           &TzdSqlOrderList::ClassInfo(),
    &TzdSqlSELECT::ClassInfo(),         &TzdSqlSelection::ClassInfo(),           &TzdSqlSelectionList::ClassInfo(),
    &TzdSqlTableExp::ClassInfo(),       &TzdSqlTableRef::ClassInfo(),            &TzdSqlTableRefList::ClassInfo(),
    &TzdSqlUsingItem::ClassInfo(),      &TzdSqlUsingList::ClassInfo(),
};

void TableExpStartup() { zdRegisterSqlNodeClasses(kClasses); }

void TableExpShutdown() { zdUnregisterSqlNodeClasses(kClasses); }

constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit, &zdsqlCondExpUnit};

}  // namespace

constinit const TzdUnit zdsqlTableExpUnit{u"zdsqlTableExp", &TableExpStartup, &TableExpShutdown, kUses};
