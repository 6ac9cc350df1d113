/*
 * Describes the buffer manager as a unit: its record names the five units it uses and a shutdown
 * routine that frees the registry of header formats.
 */
#include "engine/storage/zdsrBufferManager.h"

#include "engine/storage/zdsrEncryptionEngineBase.h"
#include "engine/storage/zdsrTemporaryStorageBase.h"

namespace {
constexpr const TzdUnit* kUsesBufferManager[] = {&zdllClassesUnit, &zdllListUnit, &zdsrTypesUnit,
                                                 &zdsrEncryptionEngineBaseUnit, &zdsrTemporaryStorageBaseUnit};
}  // namespace

void zdsrBufferManagerShutdown() { zdsrFreeHeaderFormatRegistry(); }

constinit const TzdUnit zdsrBufferManagerUnit{u"zdsrBufferManager", nullptr, &zdsrBufferManagerShutdown,
                                              kUsesBufferManager};
