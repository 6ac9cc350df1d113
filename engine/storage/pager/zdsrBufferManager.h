// The buffer manager unit: table files, the header-format factory and the
// header access, the block cache with its replacement policy, the
// transactions built on them and the block access of the sub-engines (in the
// files that carry this name as their prefix).
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrBufferManager_Replacement.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

void zdsrBufferManagerShutdown();
extern const TzdUnit zdsrBufferManagerUnit;
