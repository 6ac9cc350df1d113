// The units of the field-mapping layer (engine/mapping), in an order in
// which a unit follows the units it uses; the program starts them after the
// storage layer's (zdsrStorageUnits).
#pragma once

#include <span>

#include "engine/base/zdllUnits.h"

std::span<const TzdUnit* const> zdsdMappingUnits();
