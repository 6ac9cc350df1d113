// The expression unit's start-up; see zdsqlCondExp.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/expressions/zdsqlCondExp_TypeUnion.h"

namespace {

// Connects the expression node classes to the engine's unit mechanism. The table gathers the class
// descriptors of the nodes; start-up hands it to the class registry and then installs the
// type-union tables, and shutdown undoes both steps in reverse order. The unit object at the end
// carries these two functions together with the list of units it uses. A new node class that
// streams can name needs an entry in this table.
const TzdSqlNodeClassInfo* const kClasses[] = {
    &TzdSqlAggregate::ClassInfo(),
    &TzdSqlAllOrAnyClause::ClassInfo(),
    &TzdSqlBlobLiteral::ClassInfo(),
    &TzdSqlBooleanLiteral::ClassInfo(),
    &TzdSqlCondExp::ClassInfo(),
    &TzdSqlCondFactor::ClassInfo(),
    &TzdSqlCondTerm::ClassInfo(),
    &TzdSqlCPBetween::ClassInfo(),
    &TzdSqlCPContains::ClassInfo(),
    &TzdSqlCPExists::ClassInfo(),
    &TzdSqlCPIn::ClassInfo(),
    &TzdSqlCPIs::ClassInfo(),
    &TzdSqlCPLike::ClassInfo(),
    &TzdSqlCPMatch::ClassInfo(),
    &TzdSqlCPSimple::ClassInfo(),
    &TzdSqlCPUnique::ClassInfo(),
    &TzdSqlDateLiteral::ClassInfo(),
    &TzdSqlFacAgg::ClassInfo(),
    &TzdSqlFacColumn::ClassInfo(),
    &TzdSqlFacCond::ClassInfo(),
    &TzdSqlFacFunc::ClassInfo(),
    &TzdSqlFacLit::ClassInfo(),
    &TzdSqlFacParm::ClassInfo(),
    &TzdSqlFacSub::ClassInfo(),
    &TzdSqlFloatLiteral::ClassInfo(),
    &TzdSqlFullTextSearchFactor::ClassInfo(),
    &TzdSqlFullTextSearchTerm::ClassInfo(),
    &TzdSqlGuidLiteral::ClassInfo(),
    &TzdSqlInSimple::ClassInfo(),
    &TzdSqlInSub::ClassInfo(),
    &TzdSqlIntegerLiteral::ClassInfo(),
    &TzdSqlIntervalLiteral::ClassInfo(),
    &TzdSqlsfCase::ClassInfo(),
    &TzdSqlsfCast::ClassInfo(),
    &TzdSqlsfCharLen::ClassInfo(),
    &TzdSqlsfCoalesce::ClassInfo(),
    &TzdSqlsfExtract::ClassInfo(),
    &TzdSqlsfNullIf::ClassInfo(),
    &TzdSqlNullLiteral::ClassInfo(),
    &TzdSqlsfOctetLen::ClassInfo(),
    &TzdSqlsfPosition::ClassInfo(),
    &TzdSqlsfSubString::ClassInfo(),
    &TzdSqlsfSystemRow::ClassInfo(),
    &TzdSqlsfTrim::ClassInfo(),
    &TzdSqlSimpleExpression::ClassInfo(),
    &TzdSqlSimpleExpressionList::ClassInfo(),
    &TzdSqlSimpleFunc::ClassInfo(),
    &TzdSqlSimpleWhenClause::ClassInfo(),
    &TzdSqlSimpleWhenClauseList::ClassInfo(),
    &TzdSQLStringLiteral::ClassInfo(),
    &TzdSqlTerm::ClassInfo(),
    &TzdSqlTimeLiteral::ClassInfo(),
    &TzdSqlTimestampLiteral::ClassInfo(),
    &TzdSqlUnicodeLiteral::ClassInfo(),
    &TzdSqlWhenClause::ClassInfo(),
    &TzdSqlWhenClauseList::ClassInfo(),
    &TzdSqlCompareFlags::ClassInfo(),
};

// The comparison tolerances are constants (zdsqlCondExp_Compare.h); the
// start-up registers the classes and installs the type-union tables for the
// set operations' coercion.
void CondExpStartup() {
  // Registration and removal take the same array, so whatever is added to it is also withdrawn at
  // shutdown.
  zdRegisterSqlNodeClasses(kClasses);
  zdSqlSetTypeUnionTables(&zdSqlTypeUnionTables());
}

void CondExpShutdown() {
  // Null takes the tables out of use before the classes go, the mirror image of the start-up
  // order.
  zdSqlSetTypeUnionTables(nullptr);
  zdUnregisterSqlNodeClasses(kClasses);
}

constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit};

}  // namespace

// With constinit the object is initialised at compile time, so code running during another file's
// static initialisation already finds it complete, whatever the link order.
constinit const TzdUnit zdsqlCondExpUnit{u"zdsqlCondExp", &CondExpStartup, &CondExpShutdown, kUses};
