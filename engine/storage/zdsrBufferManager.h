// The buffer manager unit: table files, the header-format factory, and (in
// the files that carry this name as their prefix) the block cache and the
// transactions built on them.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/storage/zdsrBufferManager_File.h"
#include "engine/storage/zdsrBufferManager_HeaderAccess.h"

void zdsrBufferManagerShutdown();
extern const TzdUnit zdsrBufferManagerUnit;
