// The small types of the engine interface: what its operations take and
// answer besides objects (kinds of tables, locks, counts, copies, tasks) and
// the exception class of the embedded engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/storage/zdsrTypes.h"

class TzdDataDictionary;

// The embedded engine's exception class.
ZD_DECLARE_EXCEPTION(EzdServerEngineException, EzdServerException);

// Who may see a table: a stored table, a temporary one for every database
// of the folder, one for the database that made it, one without a name.
enum TzdTableScope : uint8_t { tsPersistent, tsTempGlobal, tsTempDatabase, tsTempUnnamed };

// The step a direct execution reached.
enum TzdStatementExecDirectPhase : uint8_t { sedAlloc, sedPrepare, sedSetParams, sedExec, sedGetParams, sedFree };

// The registries GetRegisteredClassList lists.
enum TzdClassListType : uint8_t {
  setAutoIncEngines,
  setBlobEngines,
  setIndicesEngines,
  setEncryptionEngines,
  setDefaultDescriptors,
  setValidationDescriptors,
  setRecordDescriptors,
  setRIActionDescriptors,
};

// An alias and its folder, as AliasGetList lists them.
struct TzdAliasDescriptor {
  std::u16string adAlias;
  std::u16string adPath;
};

// What a statement's text is.
enum TzdStatementType : uint8_t { stQuery, stStoredProcedure };

// Record and table locks.
enum TzdLockType : uint8_t { zdltNoLock, zdltReadLock, zdltWriteLock };
enum TzdLockPresent : uint8_t { lpNotAtAll, lpYesByUs, lpYesByAnother };

// How CopyRecords treats BLOBs: not at all (NULL), copied, or linked.
enum TzdBlobCopyMode : uint8_t { zdbcmNoCopy, zdbcmCopyFull, zdbcmCreateLink };

// What a record count counts.
enum TzdRecordCountOption : uint8_t {
  rcoTotalRecordCount,
  rcoTotalKeyCount,
  rcoRangedKeyCount,
  rcoServerFilteredKeyCount,
  rcoClientFilteredKeyCount,
};

// What RecordInsert applies (a set: bit i = option i).
enum TzdInsertOption : uint8_t { ioSetDefault, ioSetAutoInc, ioValidate };
using TzdInsertOptions = uint8_t;
inline constexpr TzdInsertOptions kzdAllInsertOptions = 0x07;
constexpr TzdInsertOptions zdInsertOptionSet(TzdInsertOption aOption) { return TzdInsertOptions(1u << aOption); }

// What RecordGetBatch puts into its stream (a set: bit i = option i).
enum TzdGetBatchOption : uint8_t { gboBlobs, gboBookmarks, gboBackwards };
using TzdGetBatchOptions = uint8_t;
constexpr TzdGetBatchOptions zdGetBatchOptionSet(TzdGetBatchOption aOption) {
  return TzdGetBatchOptions(1u << aOption);
}

// Filter identifiers given out by a cursor; 0 stands for "all filters"
// where an operation takes it.
using TzdFilterID = uint32_t;
using TzdKeyFilterID = uint32_t;
// A record filter called back for each record: true lets it pass.
using TzdFilterCallback = std::function<bool(void* aCookie, const void* aRecordBuffer)>;

// The progress of a background task, as GetStatus copies it out.
struct TzdTaskStatus {
  uint32_t tsStartTime = 0;     // tick of the start
  uint32_t tsSnapshotTime = 0;  // tick of the last progress report
  uint32_t tsTotalRecs = 0;
  uint32_t tsRecsRead = 0;
  uint32_t tsRecsWritten = 0;
  uint32_t tsErrorCode = 0;
  uint8_t tsPercentDone = 0;  // 0 to 100
  bool tsFinished = false;
  std::u16string tsErrorMessage;
};

// Called for each table's dictionary by sdIterateDictionaries.
using TzdDictionaryIterator = std::function<TzdIteratorResult(TzdDataDictionary* aDictionary, void* aCookie)>;
