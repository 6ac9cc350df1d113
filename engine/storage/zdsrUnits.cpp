#include "engine/storage/zdsrUnits.h"

#include "engine/storage/zdsdKeyEngines.h"
#include "engine/storage/zdseAutoIncEngineSimple.h"
#include "engine/storage/zdsrBlockHeapEngineBase.h"
#include "engine/storage/zdsrBufferManager.h"
#include "engine/storage/zdsrEncryptionEngineBase.h"
#include "engine/storage/zdseHeaderAccess.h"
#include "engine/storage/zdseTemporaryStorageChunked.h"
#include "engine/storage/zdsrFileHandling.h"
#include "engine/storage/zdsrFileImplPosix.h"
#include "engine/storage/zdsrHeapEngineBase.h"
#include "engine/storage/zdsrIndexEngineBase.h"
#include "engine/storage/zdsrRecordEngineBase.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/zdseIndicesEngineSimple.h"
#include "engine/storage/zdsrStreamEngineBase.h"
#include "engine/storage/zdsrSubEngineBase.h"
#include "engine/storage/zdsrTemporaryStorageBase.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/storage/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/zdseEncryptionEngineBlowfishRC4.h"
#include "engine/storage/zdseStreamEngineSimple.h"
#include "engine/storage/zdsrAutoIncEngineBase.h"
#include "engine/storage/zdseRecordEngineStatic.h"

namespace {
constexpr const TzdUnit* kStorageUnits[] = {
    &zdsrTypesUnit,
    &zdsrEncryptionEngineBaseUnit,
    &zdsrTemporaryStorageBaseUnit,
    &zdsrBufferManagerUnit,
    &zdsrFileImplPosixUnit,
    &zdseHeaderAccessUnit,
    &zdseEncryptionEngineBlowfishRC4Unit,
    &zdseTemporaryStorageChunkedUnit,
    &zdsrFileHandlingUnit,
    &zdsdKeyEnginesUnit,
    &zdsrSubEngineBaseUnit,
    &zdsrStreamEngineBaseUnit,
    &zdsrAutoIncEngineBaseUnit,
    &zdsrBlockHeapEngineBaseUnit,
    &zdsrHeapEngineBaseUnit,
    &zdsrRecordEngineBaseUnit,
    &zdseStreamEngineSimpleUnit,
    &zdseAutoIncEngineSimpleUnit,
    &zdseBlockHeapEngineNonfragmentingUnit,
    &zdsrIndexEngineBaseUnit,
    &zdseIndicesEngineSimpleUnit,
    &zdseRecordEngineStaticUnit,
    &zdseIndexEngineStaticKeyBstarTreeUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdsrStorageUnits() { return kStorageUnits; }
