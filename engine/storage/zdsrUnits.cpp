/*
 * Gathers the unit descriptors of the storage engine into one constant array and hands it out. A
 * descriptor carries a name, startup and shutdown procedures, which may be null, and the list of
 * units it uses. Asking for the array starts nothing, and there is no state that changes. A
 * further storage unit needs its header included above and its entry at the right place in the
 * array.
 */
#include "engine/storage/zdsrUnits.h"
#include "engine/storage/fulltext/zdseFulltextEngineCursor.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"

#include "engine/storage/keys/zdsdKeyEngines.h"
#include "engine/storage/tablefile/zdseAutoIncEngineSimple.h"
#include "engine/storage/blob/zdseBlobEngineSimple.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/record/zdsrBlockHeapEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/pager/zdseTemporaryStorageChunked.h"
#include "engine/storage/pager/zdsrFileHandling.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "engine/storage/record/zdsrHeapEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/pager/zdseEncryptionEngineBlowfishRC4.h"
#include "engine/storage/tablefile/zdseStreamEngineSimple.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/storage/record/zdseRecordEngineStatic.h"
#include "engine/storage/record/zdseHeapEngineCached.h"
#include "engine/storage/blob/zdseBlobEngineSegmented.h"
#include "engine/storage/record/zdseRecordCompressionEngineSmart.h"
#include "engine/storage/record/zdseRecordEngineVariable.h"
#include "engine/storage/record/zdsrRecordCompressionEngineBase.h"

namespace {
// The order matters when an entry is added or moved. zdsrRecordEngineBaseUnit names
// zdsrSubEngineBaseUnit and zdsrBufferManagerUnit in its uses list, so both stand above it;
// zdsrTypesUnit uses only units from outside this array and can stand first. The entries are
// addresses fixed before any code runs, so reading them does not depend on the order of static
// initialization.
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
    &zdsrBlobEngineBaseUnit,
    &zdsrBlockHeapEngineBaseUnit,
    &zdsrHeapEngineBaseUnit,
    &zdsrRecordEngineBaseUnit,
    &zdseStreamEngineSimpleUnit,
    &zdseAutoIncEngineSimpleUnit,
    &zdseBlobEngineSimpleUnit,
    &zdseBlockHeapEngineNonfragmentingUnit,
    &zdseHeapEngineCachedUnit,
    &zdseBlobEngineSegmentedUnit,
    &zdsrIndexEngineBaseUnit,
    &zdsrRecordCompressionEngineBaseUnit,
    &zdseIndicesEngineSimpleUnit,
    &zdseRecordEngineStaticUnit,
    &zdseRecordCompressionEngineSmartUnit,
    &zdseRecordEngineVariableUnit,
    &zdseIndexEngineStaticKeyBstarTreeUnit,
    &zdsrFulltextEngineBaseUnit,
    &zdseFulltextEngineTableUnit,
    &zdseFulltextEngineCursorUnit,
};
}  // namespace

// The span points into the static array, so it stays valid for the life of the program and the
// caller frees nothing.
std::span<const TzdUnit* const> zdsrStorageUnits() { return kStorageUnits; }
