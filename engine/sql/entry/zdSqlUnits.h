// The units of the SQL engine (engine/sql), in an order in which a unit
// follows the units it uses. The server's and the lower layers' units are
// started first by the program.
#pragma once

#include <span>

#include "engine/base/zdllUnits.h"

std::span<const TzdUnit* const> zdSqlUnits();

// Every unit of the engine, from the foundation to the SQL engine, started
// in dependency order and shut down in the reverse order: what a program or
// a test that runs SQL on the embedded engine starts.
void zdStartupEngineUnits();
void zdShutdownEngineUnits();
