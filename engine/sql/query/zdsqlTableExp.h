// The query unit zdsqlTableExp: the SELECT query, query
// expressions and set operations, table references and the FROM list,
// joined tables and the list nodes of a query, one file each by theme, and
// the unit's start-up, which registers its node classes.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

// Registers the unit's node classes.
extern const TzdUnit zdsqlTableExpUnit;
