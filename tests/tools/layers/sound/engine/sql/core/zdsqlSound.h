// The SQL engine may use every engine layer, its language folder included.
#pragma once

#include "engine/server/objects/zdsdServerEngine.h"
#include "engine/sql/language/zdSQLTok.h"
