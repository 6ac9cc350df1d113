// A storage header that reaches up into the server: the layering check
// must refuse it.
#pragma once

#include "engine/server/cursors/zdsrServerCursor.h"
