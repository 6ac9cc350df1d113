// What the row builder's source files share (not for other units).
#pragma once

#include <cstdint>
#include <string>

class TzdSqlSELECT;

// The SELECT lies inside a view definition.
bool zdSqlRowBuilderSelectIsView(TzdSqlSELECT* aSelect);
// A 64-bit integer as decimal text.
std::u16string zdSqlRowBuilderIntText(int64_t aValue);

#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/query/zdsqlRowBuilder_Types.h"

class TzdSqlCondFactor;
class TzdSqlContext;
class TzdSqlFieldProxy;
class TzdSqlNode;
class TzdSqlRowBuilder;
class TzdSqlTableProxy;
enum TzdSqlRelOp : uint8_t;

// The SELECT's result must be computed again on every use.
bool zdSqlRowBuilderSelectIsVolatile(TzdSqlSELECT* aSelect, TzdSqlContext* aContext);
// Appends clones of the constant filters on aTable of aOwnerSelect's WHERE
// (first OR-term, only factors every other term shares; no UNIQUE
// predicates, none referring to context variables): true when any.
bool zdSqlCollectWhereFilters(TzdSqlContext* aContext, TzdSqlNode* aOwnerSelect, TzdSqlTableProxy* aTable,
                              TzdSqlCondFactorList& aFilters);
// The factor's relation to aTable: the predicate's report, refused when
// the argument depends on aTable itself, negated under NOT.
bool zdSqlFactorIsRelationTo(TzdSqlContext* aContext, TzdSqlCondFactor* aFactor, TzdSqlTableProxy* aTable,
                             TzdSqlFieldProxy*& aField, TzdSqlRelOp& aOperator, TzdSqlNode*& aArg, bool& aSameCase,
                             bool& aIsNullTest);
// A relation argument (value, value list or subquery) depends on aTable.
bool zdSqlArgDependsOn(TzdSqlContext* aContext, TzdSqlNode* aArg, TzdSqlTableProxy* aTable);
// The rows of aTable a full-text CONTAINS search finds, each handed to
// aIterator.
void zdSqlRowBuilderContainsSource(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable,
                                   const TzdSqlRowIterator& aIterator, void* aUserData);
