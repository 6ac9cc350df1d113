/*
 * Describes the buffer manager as a unit, tying together the units it uses and a shutdown that
 * frees the header-format registry.
 */
#include "engine/storage/pager/zdsrBufferManager.h"

#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"

namespace {
constexpr const TzdUnit* kUsesBufferManager[] = {&zdllClassesUnit, &zdllListUnit, &zdsrTypesUnit,
                                                 &zdsrEncryptionEngineBaseUnit, &zdsrTemporaryStorageBaseUnit};
}  // namespace

void zdsrBufferManagerShutdown() { zdsrFreeHeaderFormatRegistry(); }

// Initialized statically (constinit), so code running during dynamic initialization can already
// read it.
constinit const TzdUnit zdsrBufferManagerUnit{u"zdsrBufferManager", nullptr, &zdsrBufferManagerShutdown,
                                              kUsesBufferManager};
