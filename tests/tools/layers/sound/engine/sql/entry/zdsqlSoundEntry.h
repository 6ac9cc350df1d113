// The SQL engine's entry point stands on every layer of the SQL engine.
#pragma once

#include "engine/sql/compile/zdSQLParse_Compile.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/statements/zdsqlDML.h"
