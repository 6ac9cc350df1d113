// The key engine units together: starting this unit starts the key engine
// base, the bookmarks, the key field engines and every key engine class
// (composite, no-null, reference and token keys), registered by name.
#pragma once

#include "engine/base/zdllUnits.h"

extern const TzdUnit zdsdKeyEnginesUnit;
