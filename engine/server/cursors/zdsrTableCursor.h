// The table cursor: the server cursor over one table (a root table or one
// of its child tables). This unit holds what every record, key, BLOB and
// maintenance operation of the cursor stands on: its place in the table's
// cursor list, the table's content lock through the session's transaction,
// the write guard of a cursor that shares its table, and the two
// transaction frames in which writes run.
//
// What it keeps true:
// - A cursor is in its table's cursor list from AfterConstruction until it
//   goes; the list's link detaches itself in every path (the table frees a
//   cursor still open through the same link).
// - A cursor works under at most one transaction-level table link at a
//   time (stcContentLock); a shared read outside a transaction holds the
//   root table's content portal only between sbcBeginContentLock and
//   sbcEndContentLock of one operation (an exclusive cursor reads without
//   the portal).
// - A write that is not tied to one record, on a cursor that shares its
//   table, first takes a record lock on the cursor's own pseudo reference
//   (0x7FFFFFFF in the high half, so never a real record): it conflicts only
//   with table locks of other cursors, and a lock the guard took is
//   released when the write ends, whatever its outcome.
// - A write frame that started a transaction of its own commits it on
//   success and rolls it back on failure: a failed write never leaves a
//   half-open level behind.
// - In a snapshot transaction only an unnamed temporary table (a result
//   set) may be written.
// - A cursor always has a BLOB handler (a null one when the table keeps no
//   BLOBs) and a full-text engine exactly when its table has full-text
//   indexes; both are its own and go in PrepareDestroy.
// - A cursor over keys built under another collation version never writes
//   (read-only, 12040): its index order would no longer be the stored one.
// - An unnamed temporary table (a result set) lives as long as its last
//   cursor: the cursor that leaves it last frees it.
// - The cursor always has a position (a path of its current index, or a
//   path in record order); the key buffer and both range keys come from
//   the current index's key engine and change with the index, which also
//   clears the range and switches the key filters off (they describe keys
//   of one index).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/sessions/zdsrServerEngine_ContentLocks.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

class TzdBaseBlobHandler;
class TzdServerTaskInfo;
class TzdBaseRefIntegrityEngine;
class TzdBaseRecordEngine;
class TzdDataDictionary;

class TzdServerTableCursor;

// What the recover step carries from record to record of one damaged
// table (see TzdServerTableCursor::stcRecoverRecord).
struct TzdServerRecoverContext {
  const void* rcRecord = nullptr;
  TzdServerTableCursor* rcTargetCursor = nullptr;
  TzdServerTableCursor* rcFailedCursor = nullptr;
  uint32_t rcErrorCode = 0;
  // The target's transaction levels the step stands in: 1 between records.
  int32_t rcTransDepth = 1;
  // The source's BLOB fields (nil: none).
  const std::vector<int32_t>* rcBlobFields = nullptr;
  int32_t rcFileIndex = -1;
  int64_t rcBlockNr = 0;
  // Records the step stored in the recovered and in the failed table.
  uint32_t rcRecovered = 0;
  uint32_t rcFailed = 0;
};

class TzdServerTableCursor : public TzdServerBaseCursor,
                             public TzdServerTableCursorLink,
                             public IzdFulltextCursor,
                             public IzdServerCursorModes {
 public:
  ZD_DECLARE_CLASS(TzdServerTableCursor, TzdServerBaseCursor)

  // The open mode becomes omReadOnly on a table opened read-only.
  // aBlobCache: BLOB access through a caching handler.
  TzdServerTableCursor(TzdServerDatabase* aDatabase, TzdServerBaseTable* aTable, uint32_t aTimeout,
                       TzdOpenMode aOpenMode, TzdShareMode aShareMode, bool aBlobCache);
  ~TzdServerTableCursor() override;

  // A cursor of aCursorClass (a table cursor class) over a new unnamed
  // temporary table built from aDictionary in the database's folder: read
  // and write, exclusive, no BLOB cache, IsResultSet. The table goes with
  // its last cursor. A failure to build the table raises
  // EzdServerEngineException with the folder's code.
  template <class T>
  static T* CreateResultSet(TzdServerDatabase* aDatabase, TzdDataDictionary* aDictionary, uint32_t aTimeout) {
    T* cursor = nullptr;
    BuildResultSet(aDatabase, aDictionary, [&](TzdServerBaseTable* aTable) {
      cursor = zdCreate<T>(aDatabase, aTable, aTimeout, omReadWrite, smExclusive, false);
      cursor->IsResultSet = true;
    });
    return cursor;
  }

  // Joins the table's cursor list, then the base step.
  void AfterConstruction() override;
  // "Table", "ShareMode", "IndexPath" (or "IndexEngine" without a path)
  // and "Range" ("Start", "End": "Valid", "FieldCount", "Partitial",
  // "Exclusive", and "Key" when there is one) after the base values.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // --- the table ----------------------------------------------------------------
  TzdServerBaseTable* GetTable() const { return stcTable; }
  TzdServerRootTable* GetRootTable() const { return stcTable->GetRoot(); }
  TzdDataDictionary* GetDictionary() override;
  TzdBaseTableDescriptor* GetTableDescriptor() const override;
  std::u16string GetFullName() override;
  std::u16string sbcGetRootName() override;
  // The root table's statistics as the cursor's transaction sees them.
  TzdServerTableStats sbcGetStats();
  // The root table's extract password: for the engine's own rebuilds only,
  // never to be handed on.
  std::u16string sbcExtractPassword() { return GetRootTable()->ExtractPassword(); }
  TzdShareMode GetShareMode() const { return stcShareMode; }
  int64_t GetSelfRefNr() const { return stcSelfRefNr; }
  bool GetBlobCache() const { return stcBlobCache; }
  // The transaction-level table link the cursor works under, or nil.
  TzdServerTransactionLevelTableLink* GetTransLink() const { return stcContentLock.GetLink(); }
  // Under the table's cursors padlock.
  void sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler) override;
  // The cursor's record buffer, from the table's record allocator.
  void* GetRecordBuffer() const { return sbcRecordBuffer; }
  // A table without BLOB storage gets its null handler at the first ask:
  // most cursors never make a BLOB call, and the handler is a server
  // object of its own.
  TzdBaseBlobHandler* GetBlobHandler();
  // nil when the table has no full-text indexes.
  TzdBaseFulltextCursorEngine* GetFulltextEngine() const { return stcFulltextEngine.get(); }
  // nil when the table has no referential integrity or the cursor never
  // writes.
  TzdBaseRefIntegrityEngine* GetRefIntEngine() const { return stcRefIntEngine.get(); }
  // --- BLOBs (see zdsrTableCursor_Blobs.cpp) ---------------------------------
  // Through the cursor's BLOB handler. Reads hold the shared content lock
  // for the call and read the stored contents with aReadOrg or inside a
  // read-original scope (the full-text engines read BLOBs this way too,
  // IzdFulltextCursor); writes run in the short-write frame with the write
  // guard.
  uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override;
  uint32_t sbcBlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) override;
  // Without a content lock.
  bool sbcBlobIsLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                     TzdBlobNumber& aSrcTableBlobNr) override;
  uint32_t sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) override;
  // Only on an engine with seoAllowFileBlobs (12289 otherwise), and only
  // for a relative name that stays inside the table's folder (9986): a
  // client never makes the engine read a file it chose elsewhere.
  uint32_t sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, TzdBlobNumber& aBlobNr) override;
  uint32_t sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  // 13058 "BLOB has been modified." when freeing deleted the BLOB.
  uint32_t sbcBlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t sbcBlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) override;
  uint32_t sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override;
  // In the caller's transaction only (10257 outside one): no frame, no
  // guard.
  uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName, TzdBlobNumber aTableBlobNr,
                             TzdBlobNumber& aBlobNr) override;
  // Straight between the two tables' BLOB engines, in the source cursor's
  // and this cursor's transactions; aSrcCursor must be a table cursor
  // (9990 otherwise). A failure of the source's length or read is the
  // result; the engines' other failures raise. A file BLOB is copied as
  // an empty BLOB (aMaxLength 0) or as a file BLOB on the same file (all
  // of it); any other length raises EzdServerEngineException 10502.
  uint32_t sbcBlobCopyPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo, TzdBlobNumber aBlobNr,
                           int32_t aDestFieldNo, TzdBlobNumber& aDestBlobNr, uint32_t aMaxLength) override;
  // Over the existing BLOB aDestBlobNr, which is cut to what was copied.
  uint32_t sbcBlobCopyContentPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo, TzdBlobNumber aBlobNr,
                                  int32_t aDestFieldNo, TzdBlobNumber aDestBlobNr, uint32_t aMaxLength) override;

  // --- table streams, table locks, auto-increment, password ---------------
  // Stream names pass the name rule (10068 with its reason); names
  // beginning with "$" are the engine's own and need aInternal. The list
  // leaves out what a caller could not name (empty on failure).
  uint32_t sbcTableStreamGetList(TzdStringList& aStreams, bool aInternal) override;
  uint32_t sbcTableStreamRead(std::u16string_view aName, TzdStream& aStream, bool aInternal) override;
  uint32_t sbcTableStreamWrite(std::u16string_view aName, TzdStream& aStream, bool aInternal) override;
  uint32_t sbcTableStreamDelete(std::u16string_view aName, bool aInternal) override;
  TzdLockPresent sbcTableIsLocked(TzdLockType aLockType) override;
  // zdltNoLock takes nothing; a conflict: 10245 through
  // sbcLockFailureResult.
  uint32_t sbcTableLockAcquire(TzdLockType aLockType) override;
  uint32_t sbcTableLockRelease(TzdLockType aLockType, bool aAllLocks) override;
  // 0 without an auto-increment engine (the caller holds the shared
  // content lock).
  uint32_t sbcAutoIncGet() override;
  // 12289 without an auto-increment engine.
  uint32_t sbcAutoIncSet(uint32_t aValue) override;
  // For callers that hold the exclusive content lock: no frame, no guard.
  uint32_t sbcAutoIncSetDirect(uint32_t aValue) override;
  uint32_t sbcChangePassword(std::u16string_view aNewPassword) override;
  // A second cursor on the table, shared, on the same index, position and
  // range, with a copy of the record filter (not of the key filter). A
  // read-only cursor's duplicate is read-only unless aForceWrite.
  uint32_t sbcDuplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor, bool aForceWrite) override;
  // Iterations running over the cursor (none may run when it goes).
  int32_t stcInUseCount = 0;
  // Kept for the SQL engine.
  bool SQLCache = false;

  // Only for the only cursor of a result set (else the base refusal,
  // 12289): 9999 "Invalid descriptor number." for a field the table does
  // not have, 10009 "Name not unique in this context." for another
  // field's name; the dictionary is writable only for the change.
  uint32_t sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) override;

  // --- index and position ------------------------------------------------------
  // nil: record order.
  TzdBaseIndexEngine* GetIndexEngine() const { return stcIndexEngine; }
  TzdBaseIndexPath* GetIndexPath() const { return stcIndexPath.get(); }
  const TzdRangeInfo& GetRangeStart() const { return stcRangeStart; }
  const TzdRangeInfo& GetRangeEnd() const { return stcRangeEnd; }
  // An empty aIndexName selects by aIndexID (-1: record order); 9997 for
  // an index the table does not have, 12040 for one whose keys were built
  // under another collation version. aPosnOnRec keeps the current record.
  uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t sbcGetIndexID(int32_t& aIndexID) override;
  uint32_t sbcSetToBegin() override;
  uint32_t sbcSetToEnd() override;
  TzdIndexPathPosition sbcGetPosition() override { return stcIndexPath->Position; }
  // Bookmarks are the path's; a position set from one is clamped to the
  // range. A negative size counts as 0 (too small to hold or to be one).
  int32_t sbcGetBookmarkSize() override { return int32_t(stcIndexPath->GetBookmarkSize()); }
  uint32_t sbcGetBookmark(void* aBookmark, int32_t aSize) override;
  uint32_t sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                               int32_t& aCompResult) override;
  uint32_t sbcSetToBookmark(const void* aBookmark, int32_t aSize) override;
  // The path's value of the bookmark (Null at either end, the record
  // reference in record order, else the key's value). A key of several
  // fields has no single value a variant can carry: 12289.
  uint32_t sbcBookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) override;
  uint32_t sbcRangeReset() override;
  // 10764 in record order; a bound whose key cannot be built leaves no
  // range at all. Then the path goes to the beginning.
  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override;
  int64_t sacGetRefNr() override { return stcIndexPath->RefNr; }
  void sacSetRefNr(int64_t aRefNr) override { stcIndexPath->SetToRecord(nullptr, aRefNr); }
  // Where aKey lies against the range of the current index: -1 before it,
  // 1 after it, 0 inside (always 0 in record order).
  int stcKeyRangeCheck(const void* aKey) const;
  // --- keys and positioning (see zdsrTableCursor_Keys.cpp) -----------------
  // 10764 in record order; 8710 for an exact search without a match (also
  // one found outside the range).
  uint32_t sbcSetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                       const void* aKeyData) override;
  // A first call (aFirstCall) finds the first (aMatchFirst) or last key
  // equal to aKeyData; later calls step on while the key stays equal; 8710
  // and the path at that end once none is left.
  uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                              void* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                          bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;
  // Another table cursor of the same table and session: its position, or
  // its record in this cursor's index (9990 / 10020 / 10760 otherwise).
  uint32_t sbcSetToCursor(TzdAbstractCursor* aCursor) override;
  // The first (last) record aFilter accepts whose key aKeyFilter accepts:
  // 0 on it, else 8709.
  uint32_t sbcSetToFilter(TzdBaseFilterEngine* aFilter, TzdBaseFilterEngine* aKeyFilter, bool aForward) override;
  // Under the shared content lock taken by the public operation.
  uint32_t sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) override;
  // aData points to a record-buffer reference (see the engines' Iterate).
  uint32_t sbcIterate(void* aData, const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator,
                      bool aBackward, void* aCookie) override;
  // The current index's key engine (nil in record order): key filters
  // read its keys.
  IzdFieldsSource* sbcGetKeyFieldsSource() override;
  uint32_t sacGetRecordByID(int64_t aRefNr, void* aRecordBuffer) override;
  bool sacHasKey(int32_t aIndex, const TzdVariant& aValue) override;

  // Where aRecord's key lies against the range (aSide -1, 0, 1): 0, or the
  // key build's code (1: the record is not part of a conditional index).
  // The key is left in the key buffer.
  uint32_t stcRecordRangeCheck(const void* aRecord, int& aSide);
  // True in record order or without an active key filter; else the key
  // filter on aRecord's key (false when the key cannot be built).
  bool stcRecordMatchesKeyFilter(const void* aRecord, int64_t aRefNr);

  // --- records (see zdsrTableCursor_Records.cpp) ------------------------------
  // Record notifications carry their arguments in the order of the event:
  // numbers (the lock type, the reference) as pointers to their values,
  // records as pointers, flags as Booleans.
  uint32_t sbcRecordGet(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordGetNext(TzdLockType aLockType, void* aData) override { return StepVisible(aLockType, aData, true); }
  uint32_t sbcRecordGetPrior(TzdLockType aLockType, void* aData) override {
    return StepVisible(aLockType, aData, false);
  }
  uint32_t sbcRecordInsert(TzdLockType aLockType, TzdInsertOptions aInsertOptions, void* aData) override;
  uint32_t sbcRecordModify(void* aData, bool aReleaseLock) override;
  uint32_t sbcRecordDelete(void* aData) override;
  // Every count, length and BLOB offset of the stream is checked against
  // its size before anything is written (9986 "Invalid parameter."
  // otherwise).
  uint32_t sbcRecordInsertBatch(TzdMemoryStream* aStream) override;
  uint32_t sbcRecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) override;
  uint32_t sbcRecordLockRelease(bool aAllLocks) override;
  // Referential integrity first (inside a time-out scope, its exceptions
  // as codes; a non-zero answer is the result and the extenders are not
  // told), then the extenders.
  uint32_t NotifyExtenders(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) override;
  using TzdServerBaseCursor::NotifyExtenders;

  // A public operation: the count as a task the cursor owns (aTaskInfo
  // refers to it until the next count or the cursor goes). A count the
  // engines' counters answer is a task finished at once; one that must
  // walk runs on a task thread, which takes the session over: the content
  // lock and the session's lock end before it starts. A finished earlier
  // task is freed; 8455 while it still runs.
  uint32_t GetRecordCountExAsync(TzdRecordCountOption aOption, TzdAbstractTaskInfo*& aTaskInfo) override;
  // The cursor's record-count task, or nil.
  TzdServerTaskInfo* GetTaskInfo() const { return sbcTaskInfo; }

  // --- many records at once (see zdsrTableCursor_Bulk.cpp) -------------------
  // The engines' counters where they answer the question; a walk where a
  // range or a filter must be honoured (an estimate of the index engine
  // for a range when aEstimate). A write-only cursor counts 0.
  uint32_t sbcGetRecordCount(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  // The count by walking from the end: the last visible record's number,
  // or a step through all of them. Filters do not count for
  // rcoRangedKeyCount and below. The position stays.
  uint32_t stcCountByWalking(TzdRecordCountOption aOption, uint32_t& aRecCount);
  // Every visible record into aDestCursor, a table cursor of the same
  // session on another table with the same fields (9990, 10760, 15489,
  // 15488), in transactions of the destination's own of at most
  // aMaxTransSize modified blocks (0: one). BLOBs by aBlobCopyMode; the
  // records keep their auto-increment values, and the destination's
  // counter rises to the largest. Both positions stay.
  uint32_t sbcCopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                          bool aCheckValFields) override;
  // Deletes every visible record, each under its record lock (10241 on a
  // conflict).
  uint32_t sbcDeleteRecords() override;
  // The same from the last visible record to the first. In record order,
  // on a table written by appends only since it was last emptied this way
  // (a result table), the record engine then hands the freed slots out
  // again first to last, block by block along the chain, so rows written
  // afterwards are read back in the order they were written, as in a new
  // table. A record deleted alone in between leaves its block early in the
  // engine's chain of blocks with free slots, and that order is lost.
  uint32_t stcDeleteRecordsFromEnd();
  // Empties the table as stcDeleteRecordsFromEnd does, in record order
  // from the last record to the first whatever index the cursor reads by,
  // so that rows written afterwards read back in the order they were
  // written. A result set this cursor alone holds, without full text,
  // BLOBs or extenders, loses each index's keys at once and its records
  // without a key deletion each. A filter or range that hides records
  // makes it stcDeleteRecordsFromEnd. The cursor is left at the beginning.
  uint32_t stcEmptyFromEnd();
  // Deletes the records aRefNrs (found by the caller, in record order) in
  // one write frame inside the running transaction, each under its record
  // lock (10241 on a conflict), their keys index by index: what single
  // deletes would do, where nothing is told of or sees single records
  // (stcCanDeleteRecordList); otherwise 8709 with nothing done, and the
  // caller deletes them one by one. A record gone since it was found is
  // passed over; aDeleted counts those that went. The caller checks its
  // deadline between lists.
  // With aLater (a caller that deletes one long list in short ones), the
  // keys of the indexes whose keys are the references are left in aLater
  // (see TzdBaseIndicesEngine::DeleteKeysOfRecords), and the caller removes
  // them with stcDeleteRefKeysLater after its last list, also when a list
  // failed or its deadline passed, before anything else runs on the table.
  bool stcCanDeleteRecordList();
  uint32_t stcDeleteRecordList(const int64_t* aRefNrs, size_t aCount, int64_t& aDeleted,
                               TzdBaseIndicesEngine::TzdRefKeysLater* aLater = nullptr);
  uint32_t stcDeleteRefKeysLater(TzdBaseIndicesEngine::TzdRefKeysLater& aLater);
  // Refilling a result set in place: after stcOverwriteBegin answers true,
  // the records that batch inserts store overwrite the table's records in
  // record order, and stcOverwriteEnd deletes those not overwritten (from
  // the end, as stcDeleteRecordsFromEnd does), so that the table ends as
  // emptied and filled again would leave it, read back in the order the
  // rows were written, without a delete for every record kept. Only a
  // result set this cursor alone holds, without indexes, BLOBs, filters,
  // ranges or extenders, is refilled so (false: nothing armed, the caller
  // empties the table itself). Both run inside the caller's transaction
  // level, whose rollback undoes them.
  bool stcOverwriteBegin();
  uint32_t stcOverwriteEnd();
  bool stcOverwriteArmed() const { return stcOverwrite.Armed; }
  // Ends a refill in place without the deletes, after a failure whose
  // rollback gives the table back as it was.
  void stcOverwriteDrop() {
    stcOverwrite = TOverwrite();
    stcRefillKept = TRefillKept();
    stcFillTrack = TFillTrack();
  }
  // Ends the fill that followed this cursor's stcEmptyFromEnd (a result
  // set it alone holds, with indexes): when the records this cursor added
  // since are all the static record engine saw, their references are kept
  // as stcOverwriteEnd keeps what a refill in place leaves, pending the
  // commit of the fill's level (stcRefillCommitted). The next
  // stcEmptyFromEnd then deletes them without walking the table. Answers
  // whether a fill was being followed.
  bool stcFillEnd();
  // Tells the cursor that the transaction that ended its last refill in
  // place (stcOverwriteEnd) committed, outside any other transaction: the
  // references of the records that refill left serve the next refill in
  // place instead of a walk over the table, while no write reaches the
  // records meanwhile.
  void stcRefillCommitted();
  // Hands what the last refill in place left to aOther, a cursor on the
  // same table that refills it from now on.
  void stcHandRefillTo(TzdServerTableCursor& aOther) {
    if (aOther.stcTable == stcTable) aOther.stcRefillKept = std::move(stcRefillKept);
    stcRefillKept = TRefillKept();
  }
  // Adds a copy of aIndexDesc to the table's indexes (the default one with
  // aIsNewDefault), writes the dictionary into the table's file and builds
  // the index over the records, in a transaction of its own: 12040 below
  // table level 3, 10023 for a descriptor the table does not accept, 10027
  // for a name in use, 9487 at 256 indexes. A failure leaves the
  // dictionary as it was. The first index of a table without indexes
  // brings the table's indices engine (12289 for a table opened without
  // its indexes). Callers open the table exclusively.
  uint32_t stcAddIndex(const TzdIndexDescriptor* aIndexDesc, bool aIsNewDefault);
  // Drops the index aIndexName (empty: number aIndexID) in a transaction of
  // its own: 12040 below table level 3, 10757 without indexes, 9997 for an
  // index the table does not have, 10253 while another cursor of the table
  // stands on it, 15502 for an index a full-text index names. The cursor
  // goes to the default index afterwards; after the table's last index the
  // table has neither indices descriptor nor indices engine, and the
  // cursor stays in record order. A failure leaves the dictionary (the
  // index with its own item ID, the default, the indices descriptor), the
  // indices engine and the file as they were, and the cursor on its index.
  uint32_t stcDropIndex(std::u16string_view aIndexName, int32_t aIndexID);
  // The indices engine's bulk builder for the running transaction (nil
  // without indexes); the caller frees it.
  uint32_t stcCreateBulkBuilder(TzdBaseBulkBuilder*& aBulkBuilder);
  // Rewrites the records of the table in the order of aIndexDesc, through
  // a sort engine of the class in force; for a cursor in record order
  // (assertion) over a table whose only index is the sequential one and
  // without full-text indexes (12289 otherwise): records change places, so
  // keys of their contents would no longer name them. 15520 when the sort
  // engine holds records the table had no room for.
  uint32_t stcSortRecords(const TzdIndexDescriptor* aIndexDesc);

  // The recover task's step for one raw record of this (damaged) cursor's
  // table; aCookie is a TzdServerRecoverContext whose transaction depth is
  // 1 (assertion), inside a transaction of the target's context. The
  // record goes to the target with its BLOBs copied (validated, stored as
  // found: no defaults, no numbering); when a BLOB cannot be copied or
  // the target refuses it, to the failed table, each BLOB that cannot be
  // copied left NULL. A BLOB the damaged table names as a link or a file
  // counts as one that cannot be copied. rirStop once the context holds
  // an error code.
  TzdRecordIteratorResult stcRecoverRecord(void* aCookie, TzdRecordRef aRefNr, const void* aRecord);

  // --- what the database's share check sees (IzdServerCursorModes) ----------
  TzdCursorModes scmModes() override { return {stcShareMode, GetOpenMode(), SQLCache}; }
  void scmFree() override { Free(); }

  // --- content locks ------------------------------------------------------------
  // 0 when the cursor may read (shared) or change (exclusive) the table's
  // content; a refusal goes through sbcLockFailureResult.
  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override;
  // Ends the portal read a shared request took outside a transaction.
  void sbcEndContentLock() override;
  // 10763 in a snapshot transaction unless the table is an unnamed
  // temporary one; otherwise the base check.
  uint32_t sbcCheckTransactionState() override;

  // --- write frames (the operations of the table cursor run in them) -------
  // The write guard of a shared cursor: 0, or 10245 through
  // sbcLockFailureResult on a conflict. A lock it took is released when the
  // guard goes.
  class TWriteGuard {
   public:
    explicit TWriteGuard(TzdServerTableCursor& aCursor) : wgCursor(aCursor) {}
    ~TWriteGuard();
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;
    uint32_t Begin();

   private:
    TzdServerTableCursor& wgCursor;
    bool wgTaken = false;
  };

  // What a record-write frame does around the operation.
  enum TRecordWrite : uint8_t {
    rwInsert,       // the write guard; may need a nested level for BLOBs
    rwInsertBatch,  // the write guard
    rwModify,       // the operation takes its record lock; BLOBs as insert
    rwDelete,       // the operation takes its record lock
  };
  // The frame of a record write: the state check (and the guard), a
  // transaction of its own unless the write can join the running one, the
  // exclusive content lock, aWork, then commit or roll back the own
  // transaction. Without an own transaction a failure is left to aWork
  // (it undoes its partial work or marks the transaction corrupted).
  // aBlobsNeedNested: the BLOB handler needs a nested level.
  template <class F>
  uint32_t stcRecordWriteFrame(TRecordWrite aKind, bool aBlobsNeedNested, F&& aWork) {
    return stcWriteFrame(aKind, aBlobsNeedNested, &CallWork<std::remove_reference_t<F>>, &aWork);
  }
  // The frame of a short write (auto-increment, BLOBs, table streams,
  // password, the destination of a copy; index add and drop without the
  // guard): always a transaction of its own, nested in a running one.
  template <class F>
  uint32_t stcShortWriteFrame(bool aGuard, F&& aWork) {
    return stcShortFrame(aGuard, &CallWork<std::remove_reference_t<F>>, &aWork);
  }

 protected:
  // The table's effective option first; only its 8712 falls back to the
  // database. The list: the table's, then the database's (the table's
  // entries win).
  uint32_t esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) override;
  uint32_t esoOptionListParent(TzdStringList& aList) override;
  // "<Table>" is the table.
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // Lets go of every lock the cursor holds in the table, of its content
  // link, and of the table (the base steps in between).
  void PrepareDestroy() override;
  void Destroy() override;
  // The table asks the cursor to let it go (under the table's cursors
  // padlock): through the request-close handler.
  void sbcRequestClose() override {
    zdAssertLockHeld(TzdServerTableCursorLink::GetTable()->GetCursorsPadlock()->HeldByThisThread(), u"zdsrTableCursor");
    TzdServerBaseCursor::sbcRequestClose();
  }

 private:
  template <class F>
  static uint32_t CallWork(void* aWork) {
    return (*static_cast<F*>(aWork))();
  }
  uint32_t stcWriteFrame(TRecordWrite aKind, bool aBlobsNeedNested, uint32_t (*aCall)(void*), void* aWork);
  uint32_t stcShortFrame(bool aGuard, uint32_t (*aCall)(void*), void* aWork);
  // Builds the result set's table under the folder's tables padlock and
  // calls aOpen with it before the padlock goes (nobody can close the new
  // table before its first cursor holds it).
  static void BuildResultSet(TzdServerDatabase* aDatabase, TzdDataDictionary* aDictionary,
                             const std::function<void(TzdServerBaseTable*)>& aOpen);
  // The opening steps that need the table's engines.
  void OpenEngines(TzdServerDatabase* aDatabase);
  // The default index, or record order when it cannot be used.
  void OpenDefaultIndex();
  // aIndex for the switch (nil: record order), or 9997.
  uint32_t FindIndex(std::u16string_view aIndexName, int32_t aIndexID, TzdBaseIndexEngine*& aIndex);
  // A path of aIndex on the current record (aPosnOnRec) or at the start.
  uint32_t PlaceNewPath(TzdBaseIndexEngine* aIndex, bool aPosnOnRec, TzdIndexPathPtr& aPath);
  // A key of the current index from a client: copied (aDirectKey) or built
  // from a record: 0 or the build's code.
  uint32_t ClientKey(bool aDirectKey, const void* aKeyData, void* aKey) const;
  // One range bound from a client (no key data: no bound).
  uint32_t SetRangeBound(TzdRangeInfo& aBound, void* aKey, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                         const void* aKeyData, bool aKeyIncl);
  // The copy's work once the destination's frame and locks stand.
  uint32_t CopyVisibleRecords(TzdServerTableCursor& aDest, TzdBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                              bool aCheckValFields, const std::vector<int32_t>& aBlobFields, bool& aOwnOpen);
  uint32_t CopyRecordBlobs(TzdServerTableCursor& aDest, TzdBlobCopyMode aBlobCopyMode,
                           const std::vector<int32_t>& aBlobFields);
  // Keys of every record of the table into the new, empty aIndex: 0 or the
  // builder's code.
  uint32_t BuildIndex(TzdBaseIndexEngine* aIndex);
  // Takes back what stcAddIndex changed in the dictionary.
  void UndoAddIndex(bool aCreated, int32_t aNumber, int32_t aOldDefault, bool aReadOnly);
  // The database's and folder's structure generations grow (for the
  // scopes whose structure others cache).
  void NoteStructureChanged();
  // What a drop took out of the dictionary (zdsrTableCursor_Bulk.cpp).
  struct TDroppedIndex;
  // stcDropIndex's refusals; aNumber: the index's number.
  uint32_t CheckDropIndex(std::u16string_view aIndexName, int32_t aIndexID, int32_t& aNumber);
  // The drop in a level of its own, under the exclusive content lock: 0 or
  // the code, memory put back after the level's rollback.
  uint32_t DropIndexLevel(int32_t aNumber, TDroppedIndex& aUndo);
  void RemoveIndexInMemory(int32_t aNumber, TDroppedIndex& aUndo);
  // After the last index: the indices engine, then the emptied indices
  // descriptor go (kept in aUndo).
  void RemoveIndicesInMemory(TDroppedIndex& aUndo);
  // The dictionary's index back at aNumber with its ID and the default it
  // had (and the indices descriptor it had been the last of), then the
  // indices engine's (after the files were rolled back).
  void UndoDropIndex(int32_t aNumber, TDroppedIndex& aUndo);
  // The count's first figure and whether a task must walk for the rest
  // (under the shared content lock).
  uint32_t FirstCount(TzdRecordCountOption aOption, uint32_t& aCount, bool& aNeedsTask);
  // Frees the record-count task (a running one is cancelled and waited
  // for).
  void FreeTaskInfo();
  // The recover step's copy of aRecord into aInto's buffer with this
  // cursor's BLOBs, each in a level of its own; answers the code of the
  // first BLOB that failed (left NULL; with aStopAtFailure the later ones
  // are not tried).
  uint32_t RecoverInto(TzdServerTableCursor& aInto, const void* aRecord, const std::vector<int32_t>* aBlobFields,
                       bool aStopAtFailure);
  uint32_t RecoverBlob(TzdServerTableCursor& aInto, int32_t aField, TzdBlobNumber aBlob, TzdBlobNumber& aCopy);
  // One visible record deleted inside the delete-all frame.
  uint32_t DeleteVisibleRecord();
  // Up to kDeleteListChunk records of stcDeleteRecordList.
  static constexpr size_t kDeleteListChunk = 256;
  uint32_t DeleteRecordChunk(const int64_t* aRefNrs, size_t aCount, int64_t& aDeleted,
                             TzdBaseIndicesEngine::TzdRefKeysLater* aLater = nullptr);
  // sbcDeleteRecords (aForward) or stcDeleteRecordsFromEnd.
  uint32_t DeleteVisibleRecords(bool aForward);
  // Deletes the records after aLast in record order (0: all), the last
  // first, in one write frame; nothing when the table holds no more than
  // aKept records (those up to aLast). With aKeysGone the indexes were
  // emptied before: the records go without their keys.
  // aLeft, when given, lists those records already (in record order): the
  // walk is not made again. aDeleted, when given, counts the records
  // deleted.
  uint32_t DeleteRecordsAfter(int64_t aLast, int64_t aKept, bool aKeysGone = false,
                              std::vector<int64_t>* aLeft = nullptr, int64_t* aDeleted = nullptr);
  // The references of the records after aLast in record order (0: all)
  // into aRefs; a walk from the start is one pass of the record engine.
  void CollectRecordsAfter(TzdServerTransaction* aTrans, int64_t aLast, std::vector<int64_t>& aRefs);
  // aRead under the shared content lock; for a BLOB link, aLinkRead with
  // the database's link handler and the link's source, after the lock.
  using TLinkRead = std::function<int32_t(TzdBlobLinkHandler* aLinks, const std::u16string& aTable,
                                          TzdBlobNumber aSource)>;
  template <class F>
  uint32_t ReadBlobOrLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, F&& aRead, const TLinkRead& aLinkRead);
  // aSource's bound as this cursor's (its key into aKey, the bound's own
  // buffer; cleared when the bound is not set). Same index on both sides.
  void CopyRangeBound(TzdRangeInfo& aBound, void* aKey, const TzdRangeInfo& aSource);
  // A path left on a key outside the range goes to the nearer end.
  void RangeClamp();
  // Hands the key buffers to the current key engine (or back).
  void AllocKeys();
  void FreeKeys();
  // The keys of the current index as AllocKeys leaves them: cleared, no
  // range.
  void ClearKeys();
  // One bound's entry of the exception data.
  void FillRangeBound(IzdExceptionDataContainer& aContainer, const TzdRangeInfo& aBound) const;
  // Frees the root table of a result set once its last cursor left it.
  static void FreeResultSetTable(TzdServerRootTable* aRoot);
  // Starts the frame's own transaction (no more nested levels unless the
  // cursor asked for nested transactions).
  uint32_t StartOwnTransaction(bool aNoMoreNested);
  // aWork under the exclusive content lock, then the own transaction's
  // commit; any failure rolls the own transaction back.
  uint32_t RunInOwnTransaction(bool aOwn, uint32_t (*aCall)(void*), void* aWork);
  void TableDetach();

  // --- key helpers (zdsrTableCursor_Keys.cpp) --------------------------------
  // The shared content lock of one read, ended whatever happens in
  // between (Result: 0 or the refusal).
  class TContentRead {
   public:
    explicit TContentRead(TzdServerTableCursor& aCursor)
        : crCursor(aCursor), crResult(aCursor.sbcBeginContentLock(false, false)) {}
    ~TContentRead() {
      if (crResult == 0) crCursor.sbcEndContentLock();
    }
    TContentRead(const TContentRead&) = delete;
    TContentRead& operator=(const TContentRead&) = delete;
    uint32_t Result() const { return crResult; }

   private:
    TzdServerTableCursor& crCursor;
    uint32_t crResult;
  };
  // Re-establishes a path set from a record on the index (shared content
  // lock): 0 or its state code.
  uint32_t ValidatePath();
  // The next key equal to the key buffer in the range (the first or last
  // one on aFirst).
  bool FindEqualKey(int32_t aFieldCount, int32_t aPartialLen, bool aMatchFirst, bool aFirst);
  void IterateRecordOrder(TzdRecordRef& aRefNr, void** aData, const TzdRecordIterator& aIterator, void* aCookie,
                          bool aForward);
  void IterateIndex(void** aData, const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator,
                    void* aCookie, bool aBackward);

  // --- record helpers (zdsrTableCursor_Records.cpp) -------------------------
  bool RecordFilterActive() const;
  bool KeyFilterActive() const;
  // The record filter's verdict, with BLOB reads seeing stored contents.
  bool RecordFilterAccepts(const void* aRecord);
  // The key filter on the path's key (false without a valid key).
  bool PathKeyAccepted() const;
  // A record lock on aRefNr: 0, or aConflictCode through
  // sbcLockFailureResult; aGrantedNew tells whether this call took it.
  uint32_t LockRecord(int64_t aRefNr, bool aConditional, uint32_t aConflictCode, bool& aGrantedNew);
  void UnlockRecord(int64_t aRefNr, TzdBaseTransaction* aTrans);
  // Next (aForward) or prior visible record: one routine for both ways.
  uint32_t StepVisible(TzdLockType aLockType, void* aData, bool aForward);
  // From the beginning (end) with a range bound: onto the crack before
  // (after) the range's first (last) key, or the end code.
  uint32_t EnterRange(bool aForward);
  // One step of the path: the index's next key inside the range, or the
  // record engine's next record; the end code sets the path to that end.
  uint32_t StepPath(bool aForward, void* aBuffer);
  uint32_t StepRecordOrder(bool aForward, void* aBuffer);
  // Steps until the record filter accepts (or the filter time-out).
  uint32_t StepFiltered(bool aForward, void* aBuffer);
  // Under the content lock: the position established again on the index
  // as it is now, then its state and the key filter. aLocked (0: none) is
  // the record a lock was taken for before the content lock: 10259 when
  // the position now names another record (its own went, another may
  // stand in its slot).
  uint32_t CheckCurrentRecord(int64_t aLocked);
  // Under the content lock: what sbcRecordGet checks and reads, through
  // the reference of that check.
  uint32_t ReadCurrent(TzdLockType aLockType, void* aData, int64_t aLocked);
  // The checks of a record that must stay visible: 0 or 10258 (with its
  // message when aWithMessage), or the key build's code.
  uint32_t CheckVisible(const void* aData, int64_t aRefNr, bool aWithMessage);
  // Under the exclusive content lock: the revalidated current record, the
  // one locked as aRefNr, read into the own buffer, both filters passing:
  // 0, a state code, 10259 or 8709.
  uint32_t ReadStoredCurrent(int64_t aRefNr);
  // The insert's steps inside the write frame.
  struct TInsertState;
  uint32_t InsertInFrame(TzdLockType aLockType, TzdInsertOptions aOptions, void* aData, TInsertState& aState);
  // Defaults, auto-increment, the BLOB handler, the notification before,
  // the revision and validation: what every insert does before storing.
  uint32_t BeforeStore(TzdLockType aLockType, TzdInsertOptions aOptions, void* aData, TInsertState& aState);
  void PrepareInsert(TzdInsertOptions aOptions, void* aData, TInsertState& aState);
  uint32_t StoreInsert(void* aData, TInsertState& aState);
  uint32_t FinishInsert(TzdLockType aLockType, void* aData, TInsertState& aState);
  // The modify's and delete's steps inside their write frames.
  struct TChangeState;
  // The current record locked, then the frame around the modify or
  // delete; the path back on failure, the lock released as it must be.
  uint32_t ChangeCurrent(TRecordWrite aKind, TChangeState& aState);
  uint32_t ModifyInFrame(void* aData, bool aReleaseLock, TChangeState& aState);
  uint32_t StoreModify(void* aData, TChangeState& aState);
  uint32_t FinishModify(void* aData, bool aReleaseLock, TChangeState& aState);
  uint32_t DeleteInFrame(TChangeState& aState);
  // A copy of the path for a write to put back on failure (RestorePath),
  // made in the spare when the cursor has one; KeepSpare takes the copy
  // back as the spare once the write is over. A write per record thus
  // allocates no path.
  TzdIndexPathPtr SavePath();
  void KeepSpare(TzdIndexPathPtr& aSaved);
  // The path back where a failed write found it.
  void RestorePath(TzdIndexPathPtr& aSaved);
  // Marks the running transaction corrupted (nothing outside one).
  void MarkCorrupted();
  // One record of a batch stream, through the own buffer (its BLOBs made
  // first).
  uint32_t InsertBatchRecord(TzdMemoryStream& aStream, const uint8_t* aEntry);
  // Whether every BLOB of a batch record lies inside the stream.
  bool BatchBlobsFit(TzdMemoryStream& aStream, const uint8_t* aRecord);
  void MakeBatchBlobs(TzdMemoryStream& aStream, uint8_t* aRecord);

  TzdServerBaseTable* stcTable = nullptr;
  TzdShareMode stcShareMode = smShared;
  int64_t stcSelfRefNr = 0;
  bool stcBlobCache = false;
  TzdContentLockHolder stcContentLock;
  // Nil for a table without BLOB storage until GetBlobHandler is asked:
  // the record hooks then have nothing to do and are skipped.
  std::unique_ptr<TzdBaseBlobHandler, TzdFreeDeleter> stcBlobHandler;
  std::unique_ptr<TzdBaseFulltextCursorEngine, TzdFreeDeleter> stcFulltextEngine;
  TzdBaseIndexEngine* stcIndexEngine = nullptr;
  TzdIndexPathPtr stcIndexPath;
  // A path of stcIndexPath's index, dropped with stcIndexPath (SavePath).
  TzdIndexPathPtr stcSparePath;
  // The records of a chunk of stcDeleteRecordList.
  std::vector<uint8_t> stcDeleteBuffer;
  void* stcKeyBuffer = nullptr;
  // The range bounds' keys point to these (owned) buffers.
  void* stcRangeKeys[2] = {nullptr, nullptr};
  TzdRangeInfo stcRangeStart;
  TzdRangeInfo stcRangeEnd;
  // Whether the innermost record-write frame runs a transaction of its
  // own: the frame is its only writer.
  bool stcFrameOwn = false;
  // The next record a refill in place overwrites, in record order: false
  // when none is left and the record is added.
  bool OverwriteSlot(TzdServerTransaction* aTrans, int64_t& aRefNr);
  // A refill in place (stcOverwriteBegin): the last record overwritten
  // (0: none yet), whether the old records ran out, and how many records
  // the refill stored. The old records' references are gathered in one
  // pass at the first slot (Slots, from Next on): nothing but the refill
  // changes the table meanwhile, and an overwrite keeps a reference.
  struct TOverwrite {
    bool Armed = false;
    bool Exhausted = false;
    bool Gathered = false;
    int64_t Last = 0;
    int64_t Written = 0;
    size_t Next = 0;
    std::vector<int64_t> Slots;
    // The static record engine's write count when the refill began (nil
    // engine: another engine, nothing is kept).
    const void* Engine = nullptr;
    uint64_t Stamp = 0;
  } stcOverwrite;
  // The records a refill in place left, in record order (Refs), and the
  // static record engine's write count then (Stamp). Pending from the end
  // of the refill until its transaction commits (stcRefillCommitted), then
  // Valid until the next refill takes it; a write in between moves the
  // count and the next refill gathers the records again.
  struct TRefillKept {
    bool Pending = false;
    bool Valid = false;
    const void* Engine = nullptr;
    uint64_t Stamp = 0;
    std::vector<int64_t> Refs;
  } stcRefillKept;
  // The records this cursor added since stcEmptyFromEnd emptied its table
  // (Refs, in the order added, which is record order on a table emptied
  // that way), and the static record engine's write count after the
  // emptying (Stamp). Past kRefillKeptRecords additions nothing is kept.
  struct TFillTrack {
    bool Armed = false;
    bool Overflow = false;
    const void* Engine = nullptr;
    uint64_t Stamp = 0;
    std::vector<int64_t> Refs;
  } stcFillTrack;
  // Notes aRefNr, a record this cursor just added, for stcFillEnd.
  void TrackAdded(int64_t aRefNr);
  // Whether the kept references are valid and still describe the table
  // whose record engine is aRecords (no write since they were kept).
  bool RefillKeptStill(const TzdBaseRecordEngine* aRecords) const;
  // Whether the references were kept from aRecords (a static record
  // engine) and no write reached it since, valid yet or not.
  bool RefillKeptMatches(const TzdBaseRecordEngine* aRecords) const;
  // The kept references when they still describe the table (moved into
  // aSlots), else false; either way nothing stays kept.
  bool TakeRefillKept(std::vector<int64_t>& aSlots);
  // Keeps aRefs, the records a refill in place ends with in aEngine (the
  // static record engine it began with), pending its commit.
  void KeepRefill(const void* aEngine, std::vector<int64_t>&& aRefs);
  // The record-count task the cursor owns (one at a time).
  TzdServerTaskInfo* sbcTaskInfo = nullptr;
  // The table's referential-integrity actions for a cursor that may
  // write; nil when the table has none.
  std::unique_ptr<TzdBaseRefIntegrityEngine, TzdFreeDeleter> stcRefIntEngine;
};

// The size of the chunks a BLOB copy moves at a time.
inline constexpr uint32_t kzdBlobCopyChunk = 0x100000;

// The chunked copy of a BLOB of aLength bytes, at most aMaxLength of them:
// aRead puts up to aLen bytes from aOffset into the stream (0 or its code),
// aWrite stores the bytes read at the same offset; the copy ends with the
// first read that gives nothing. Answers 0 or aRead's code; aCopied is the
// number of bytes copied.
uint32_t zdsrCopyBlobChunks(uint32_t aLength, uint32_t aMaxLength,
                            const std::function<int32_t(uint32_t aOffset, uint32_t aLen, TzdStream& aStream)>& aRead,
                            const std::function<void(uint32_t aOffset, uint32_t aLen, const void* aBytes)>& aWrite,
                            uint32_t& aCopied);

// Installs the database's table-cursor hooks: CursorOpen on a table makes
// a TzdServerTableCursor.
extern const TzdUnit zdsrTableCursorUnit;
