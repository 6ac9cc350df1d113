// The units of the dictionary layer (engine/dictionary), in an order in which
// a unit follows the units it uses; the program starts them after the
// foundation's (zdllBaseUnits).
#pragma once

#include <span>

#include "engine/base/zdllUnits.h"

std::span<const TzdUnit* const> zdsdDictionaryUnits();
