// The type-union tables (part of the expression unit zdsqlCondExp): which
// field types may meet in the branches of one CASE, in one column of UNION,
// EXCEPT and INTERSECT and in the two sides of a foreign key, and the type
// of their union. Indexed by the type so far (row) and the next type
// (column): the tables are not symmetric, so the order of the branches
// decides (Byte then Int8 gives Int16, Int8 then Byte gives Int32).
//
// The tables are data, kept in one file (zdsqlCondExp_TypeUnion.cpp) and
// pinned cell by cell by a golden test. The unit's start-up installs them
// for the set operations' coercion (zdSqlSetTypeUnionTables).
#pragma once

#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlFieldDefList.h"

extern const bool zdSqlTypeUnionAllowed[kzdFieldTypeCount][kzdFieldTypeCount];
extern const TzdFieldType zdSqlTypeUnionResult[kzdFieldTypeCount][kzdFieldTypeCount];

// The two tables in the form the set operations read them.
const TzdSqlTypeUnionTables& zdSqlTypeUnionTables();
