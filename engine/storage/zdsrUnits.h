// The units of the storage engine (engine/storage), in an order in which a
// unit follows the units it uses.
#pragma once

#include <span>

#include "engine/base/zdllUnits.h"

std::span<const TzdUnit* const> zdsrStorageUnits();
