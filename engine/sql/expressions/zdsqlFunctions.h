// The built-in scalar functions (unit zdsqlFunctions): ABS ... UPPER, the
// trigger tests, the error and status functions and OPTION, one shared
// object per name in the process-wide resolver hub (zdsqlFunctionOrganizer).
//
// What it keeps true, and why:
// - The unit's start-up registers the 46 names once; the objects are
//   immutable afterwards and shared by every statement of every thread. A
//   call works only on its argument list, the calling statement and the
//   context.
// - The unit's start-up also installs the look-up through which column and
//   function references find functions (zdSqlSetRefFunctionLookup): each
//   reference gets an adapter of its own over the found function, which
//   keeps the size computed for that reference's arguments. The shut-down
//   puts the previous look-up back, then releases the process-wide hub and
//   with it the built-ins.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"

class TzdSqlDatabaseProxy;
class TzdSqlNode;

// Registers the built-in functions with the process-wide resolver hub.
extern const TzdUnit zdsqlFunctionsUnit;

// The callable function the name aName denotes (letter case ignored), nil
// when none. aDatabase: the database of the calling statement, nil for none
// (the process-wide hub answers; a database's own hub, once the routine
// dictionary provides it, puts its stored routines after the built-ins).
// aParent: the parent of a node made for the call (stored functions).
// aFunctionType (optional) tells where the function came from. End the use
// with TzdSqlAbstractFunc::Release(function) (a built-in stays).
TzdSqlAbstractFunc* zdSqlLookupFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName,
                                        TzdSqlNode* aParent, TzdSqlFunctionType* aFunctionType = nullptr);

// The 38-character braced upper-case form of a GUID.
std::u16string zdSqlGuidToText(const TzdGUID& aGuid);
// A new random GUID (version 4) in that form; a system without a random
// source raises EzdSqlException.
std::u16string zdSqlNewGuidText();
