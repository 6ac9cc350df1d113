// The units of the server engine (engine/server), in an order in which a
// unit follows the units it uses.
#pragma once

#include <span>

#include "engine/base/zdllUnits.h"

std::span<const TzdUnit* const> zdServerUnits();
