// A statement may use the queries (INSERT ... SELECT) and the layers below.
#pragma once

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"
