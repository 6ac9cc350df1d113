// The expression unit zdsqlCondExp: value and condition expression nodes,
// predicates, factors, literals, aggregates and the built-in functions with
// their own syntax, one file each by theme, and the unit's start-up, which
// registers its node classes.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/sql/expressions/zdsqlCondExp_Aggregates.h"
#include "engine/sql/expressions/zdsqlCondExp_Case.h"
#include "engine/sql/expressions/zdsqlCondExp_Cast.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Contains.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/expressions/zdsqlCondExp_Extract.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/expressions/zdsqlCondExp_Like.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/expressions/zdsqlCondExp_Strings.h"
#include "engine/sql/expressions/zdsqlCondExp_TypeUnion.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// Registers the unit's node classes (the abstract bases and the predicate
// that only bound trees hold are not registered: no stream names them).
extern const TzdUnit zdsqlCondExpUnit;
