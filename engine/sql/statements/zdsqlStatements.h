// The statement node classes of data definition, data manipulation,
// routines and procedural SQL (zdsqlDDL.h, zdsqlDML.h, zdsqlPSM.h): one unit
// that registers them.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "engine/sql/statements/zdsqlPSM.h"

// Registers the statement classes of zdsqlDDL.h, zdsqlDML.h and zdsqlPSM.h.
extern const TzdUnit zdsqlStatementsUnit;
