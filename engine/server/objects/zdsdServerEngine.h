// The engine-neutral interface through which every client reaches a
// database engine: the engine component, sessions, transaction contexts,
// databases, cursors, statements and task infos, with the name checks
// their operations use. The object model they build on is
// engine/server/objects/zdsdServerEngine_Objects.h; the deadline and the simple
// lock are zdsrTimeoutHandling.h, the seam to the SQL engine
// zdsrSqlEngineBase.h. The unit is split by subject:
// _Types, _Session (time-out objects and the boundary of every public
// operation, the engine, the session), _Database (transaction contexts and
// databases), _Cursor, _Statement (statements and task infos), _Names.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Names.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/server/zdsrSqlEngineBase.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"

extern const TzdUnit zdsdServerEngineUnit;
