// Background table operations besides the restructure: rebuilding one index,
// counting the records of a cursor, verifying the stored checksums of a
// table's files, and recovering the readable records of a damaged table into
// new tables. Each task runs once on a task thread (zdsrServerTaskThread) and
// reports through its snapshots.
//
// What they keep true:
// - Every task signals its start event when it begins and ends with
//   MarkFinished in every path, so a poller never waits for a task that can
//   no longer finish.
// - A rebuild reads the records in storage order straight from the record
//   engine, so no filter or range of the cursor leaves a record out of the
//   index. It commits in portions; when it fails after a portion was
//   committed, the index holds only part of its keys and is marked invalid
//   (cursors then refuse to switch to it) until a rebuild succeeds. A
//   failure before the first commit rolls back to the index as it was.
// - A count holds the session's simple lock for its whole run; when the
//   lock is refused (another thread of the session is working), the task
//   finishes at once with that code (8455) in its status.
// - A count leaves the cursor as it found it: the filters it set aside are
//   switched on again and the position is restored.
// - A checksum verification compares with the checksum stored in the file's
//   header on disk, computed over the blocks as they are on disk.
// - A recover must write into tables it has made itself: the names of the
//   recovered and failed tables are made unique in the target database
//   first (zdsrUniqueTableName), so an existing table is never overwritten.
// - A recover commits what it recovered whatever ends it (an error, a
//   cancel): the records already written stay.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/tasks/zdsrServerTaskThread.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"

// ---------------------------------------------------------------------------
// Index rebuild

// Rebuilds index riiIndexID of the cursor's table. The database and the
// cursor stay the creator's.
class TzdBaseServerRebuildIndexTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdBaseServerRebuildIndexTaskInfo, TzdServerTaskInfo)
  // The total for progress is the table's record count.
  TzdBaseServerRebuildIndexTaskInfo(TzdServerTableCursor* aCursor, int32_t aIndexID);
  ~TzdBaseServerRebuildIndexTaskInfo() override;

  // Signals the start, rebuilds and ends the task; answers the error.
  uint32_t Execute() override;

  uint32_t GetRecordsRead() const { return riiRecordsRead; }
  uint32_t GetRecordsWritten() const { return riiRecordsWritten; }
  // Blocks a portion may hold before it is committed.
  int32_t GetMaxTransSize() const { return riiMaxTransSize; }

 protected:
  // Lets go of what the task owns, after its last snapshot and before it
  // reports that it has finished: a poller that sees it finished finds the
  // table free. Here: nothing (the cursor is the creator's).
  virtual void ReleaseBeforeFinished() {}

  TzdServerDatabase* riiDatabase = nullptr;
  TzdServerTableCursor* riiCursor = nullptr;

 private:
  uint32_t Rebuild();
  uint32_t StartPortion();
  uint32_t InsertKeys();
  uint32_t InsertRecordKey(int64_t aRefNr);
  // After an inserted key: commit the portion when it has grown too large,
  // else a snapshot every 10 records; 13062 once cancelled.
  uint32_t AfterKey();
  void RollbackPortion();
  // The index's stored flag, in the open portion.
  void MarkIncomplete(bool aValue);
  // The flag as committed (after the open portion was rolled back).
  bool CommittedIncomplete();

  int32_t riiIndexID = -1;
  uint32_t riiError = 0;
  std::vector<uint8_t> riiBuffer;
  bool riiTransactionStarted = false;
  int32_t riiMaxTransSize = 0;
  uint32_t riiRecordsRead = 0;
  uint32_t riiRecordsWritten = 0;
  TzdBaseIndexEngine* riiIndexEngine = nullptr;
  void* riiKey = nullptr;
};

// The rebuild the database operation starts: it owns the task's database
// and cursor, freed when Execute ends (or with the task).
class TzdServerRebuildIndexTaskInfo : public TzdBaseServerRebuildIndexTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerRebuildIndexTaskInfo, TzdBaseServerRebuildIndexTaskInfo)
  TzdServerRebuildIndexTaskInfo(TzdServerDatabase* aDatabase, TzdServerTableCursor* aCursor, int32_t aIndexID);
  ~TzdServerRebuildIndexTaskInfo() override;

 protected:
  void ReleaseBeforeFinished() override;

 private:
  void FreeOwned();
};

// ---------------------------------------------------------------------------
// Record count

class TzdServerGetRecCountTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerGetRecCountTaskInfo, TzdServerTaskInfo)
  // aEstimatedCount is the total for progress. The cursor stays its
  // owner's and must outlive the task's run.
  TzdServerGetRecCountTaskInfo(TzdRecordCountOption aOption, uint32_t aEstimatedCount,
                               TzdServerTableCursor* aCursor);

  // Under the session's lock: counts, restores the cursor, ends the task.
  uint32_t Execute() override;

  // Snapshots are taken every this many records (about 100 over the run).
  uint32_t GetSnapshotInterval() const;

 private:
  uint32_t Count(uint32_t& aCount);

  TzdServerDatabase* rciDatabase = nullptr;
  TzdServerTableCursor* rciCursor = nullptr;
  TzdRecordCountOption rciOption = rcoTotalRecordCount;
  uint32_t rciTotal = 0;
};

// ---------------------------------------------------------------------------
// Checksum verification

// What one file's verification found.
struct TzdChecksumVerifyResult {
  // 0, or 8961 when the computed checksum differs from the stored one.
  uint32_t Error = 0;
  // Whether the blocks were read (false: no checksum, or verified before).
  bool Verified = false;
};

// Verifies aFile's table checksum against the one stored in its header on
// disk: the raw blocks (aRaw) or their cookies folded by the file's
// encryption engine, block 0 left out, up to the last used block. Sets or
// clears the file's verified flag. A file without a checksum, or verified
// before without aForceRecheck, is not read.
TzdChecksumVerifyResult zdsrVerifyFileChecksum(TzdBaseFile& aFile, bool aRaw, bool aForceRecheck);

class TzdServerVerifyChecksumTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerVerifyChecksumTaskInfo, TzdServerTaskInfo)
  // The total for progress is the used blocks of the table's files.
  TzdServerVerifyChecksumTaskInfo(TzdServerTableCursor* aCursor, bool aRaw, bool aForceRecheck);

  uint32_t Execute() override;

 protected:
  // As for the rebuild: what the task owns goes before it reports that it
  // has finished. Here: nothing.
  virtual void ReleaseBeforeFinished() {}

 private:
  bool vctiRaw = false;
  bool vctiForceRecheck = false;
  TzdServerRootTable* vctiTable = nullptr;
  std::vector<TzdBaseFile*> vctiFiles;
  TzdBaseFile* vctiFile = nullptr;
  uint32_t vctiError = 0;
  uint32_t vctiCount = 0;
};

// ---------------------------------------------------------------------------
// Recover

// aBaseName if no table of aDatabase has that name, else aBaseName followed
// by "_2", "_3", ... (the first free one). Whoever builds the recovered and
// failed tables names them with this, so that a recover never writes into a
// table that was there before.
std::u16string zdsrUniqueTableName(TzdServerDatabase* aDatabase, std::u16string_view aBaseName);

class TzdServerRecoverContainer;

// One table of a recover: its three cursors (owned). The source and the
// recovered table have the same fields; the failed table takes what the
// recovered one refuses.
class TzdServerRecoverNode : public TzdObject {
 public:
  // 8962 when the recovered table's fields differ from the source's.
  TzdServerRecoverNode(TzdServerRecoverContainer* aOwner, TzdServerTableCursor* aSourceCursor,
                       TzdServerTableCursor* aTargetCursor, TzdServerTableCursor* aFailedCursor);
  ~TzdServerRecoverNode() override;
  ZD_CLASS_NAME(TzdServerRecoverNode)

  // The records the source's record engine can decode from one block go
  // to the recovered table or, when they cannot be written there, to the
  // failed table. birStop once an error is set or the records stopped.
  TzdBlockIteratorResult IterateBlock(void* aCookie, TzdBlockNumber aBlockNr, const void* aBlock);
  // The source's auto-increment value into both targets, in the running
  // transaction (a table without one is skipped).
  void CopyAutoInc();

  int32_t GetID() const { return srnID; }
  int32_t GetFileNumber() const { return srnFileNumber; }
  uint32_t GetError() const { return srnError; }
  uint32_t GetRecovered() const { return srnRecovered; }
  uint32_t GetFailed() const { return srnFailed; }
  TzdServerTableCursor* GetSourceCursor() const { return srnSourceCursor.get(); }
  TzdServerTableCursor* GetTargetCursor() const { return srnTargetCursor.get(); }
  TzdServerTableCursor* GetFailedCursor() const { return srnFailedCursor.get(); }

 private:
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> srnSourceCursor;
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> srnTargetCursor;
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> srnFailedCursor;
  std::vector<int32_t> srnBlobFields;
  int32_t srnID = 0;
  int32_t srnFileNumber = -1;
  uint32_t srnError = 0;
  uint32_t srnRecovered = 0;
  uint32_t srnFailed = 0;
  TzdBlockNumber srnBlockNr = 0;
};

using TzdServerRecoverNodePtr = std::unique_ptr<TzdServerRecoverNode, TzdFreeDeleter>;

// The nodes of one recover (node 0 the main table) and the source files
// their blocks are read from.
class TzdServerRecoverContainer : public TzdObject {
 public:
  // Takes the three cursors (owned by node 0). The recovered and failed
  // tables must be in one database.
  TzdServerRecoverContainer(TzdServerTableCursor* aSourceCursor, TzdServerTableCursor* aTargetCursor,
                            TzdServerTableCursor* aFailedCursor);
  ~TzdServerRecoverContainer() override;
  ZD_CLASS_NAME(TzdServerRecoverContainer)

  // Reads every block of the source's files and hands each to the node
  // that owns it, in one transaction on the recovered table that is
  // committed whatever happened; answers the first error (also in the
  // final snapshot).
  uint32_t Execute();
  TzdAbstractSession* GetSession() const { return srcSession; }
  // Physical blocks of the files read.
  uint32_t GetTotalBlockCount();
  bool MakeSnapshot(uint32_t aBlocksRead, uint32_t aBlocksWritten, uint32_t aErrorCode);

  void SetOwner(TzdServerTaskInfo* aOwner) { srcOwner = aOwner; }
  TzdServerRecoverNode* GetNode(size_t aIndex) const { return srcNodes[aIndex].get(); }

 private:
  uint32_t ReadFiles();
  uint32_t ReadFile(size_t aFileNumber);
  void CopyTableStreams();

  TzdServerTaskInfo* srcOwner = nullptr;
  std::vector<TzdServerRecoverNodePtr> srcNodes;
  TzdServerRootTable* srcSourceRootTable = nullptr;
  TzdAbstractSession* srcSession = nullptr;
  uint32_t srcBaseBlocksRead = 0;
  uint32_t srcBaseBlocksWritten = 0;
  uint32_t srcBlocksRead = 0;
  uint32_t srcBlocksWritten = 0;
  // Per source file: owner ID -> node (an ID read from a damaged block
  // only looks the map up, it never sizes anything).
  std::vector<std::map<int32_t, TzdServerRecoverNode*>> srcIDMap;
  // Per file number: the source file when some node reads it, else nil.
  std::vector<TzdBaseFile*> srcFiles;
};

class TzdServerRecoverTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerRecoverTaskInfo, TzdServerTaskInfo)
  // Owns aContainer. The total for progress is its block count.
  explicit TzdServerRecoverTaskInfo(TzdServerRecoverContainer* aContainer);
  ~TzdServerRecoverTaskInfo() override;

  uint32_t Execute() override;

 private:
  std::unique_ptr<TzdServerRecoverContainer, TzdFreeDeleter> rtiContainer;
};
