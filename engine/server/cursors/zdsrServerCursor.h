// The embedded engine's base cursor: what every server cursor (the table
// cursor, the SQL engine's mapping cursor) shares at its public boundary.
//
// What it keeps true:
// - Every public operation has one shape: a write refused by a read-only
//   cursor answers its read-only code before any lock is taken; otherwise
//   the thread's deadline is armed from the cursor's time-out, the
//   session's simple lock is taken (its refusal reaches the caller as a
//   code, never as a hang), the unlocked sbc form runs, exceptions become
//   the cursor's converted code, and the lock is released in every case
//   (a cancel that arrived meanwhile turns 0 into 15461). The boundary is
//   atoRun; the wrappers below only choose the sbc form.
// - A call refused because another thread holds the session (8455) reads
//   nothing of the cursor: that thread may be moving its position, key and
//   range meanwhile. The refusal names the operation and the session; the
//   cursor's exception data leaves out what only the session's holder may
//   read whenever the converting thread does not hold the session.
// - Operations that read the table's content hold the content lock
//   (sbcBeginContentLock shared) for exactly the sbc call: the end runs also
//   when the call raises, and the call does not run when the lock was
//   refused.
// - Read-only is switched on, never off (open mode, an old dictionary,
//   the descendant's own reasons); the first reason's code stays.
// - The record filter and the key filter are one engine each, or a hub of
//   several: the identifier a caller gets is the engine's own, so removing
//   one never renumbers the others.
// - sbc operations a descendant does not implement raise the abstract-method
//   error, so a missing piece shows as a code at the boundary, never as a
//   silent success.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/mapping/zdsdFieldMapperBase.h"
#include "engine/server/rules/zdsdDefaultValueEngine.h"
#include "engine/server/rules/zdsdFilterEngineBase.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/rules/zdsdValidationEngine.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/storage/zdsrTypes.h"

class TzdServerDatabase;

// The marker in front of a lock conflict's description: clients cut the
// message there and show the lines that follow.
inline constexpr std::u16string_view kzdLockFailureMarker = u"<[!\u00FEOrg\u00FE!>";

// The size a batch read reserves when the caller sets no cutoff.
inline constexpr int64_t kzdBatchDefaultCapacity = 0x80000;

// The field mapping layer reaches BLOB contents through IzdMappingBlobCursor,
// whose calls are this cursor's own.
class TzdServerBaseCursor : public TzdSqlAbstractCursor, public IzdMappingBlobCursor {
 public:
  ZD_DECLARE_CLASS(TzdServerBaseCursor, TzdSqlAbstractCursor)

  TzdServerBaseCursor(TzdServerDatabase* aDatabase, uint32_t aTimeout, TzdOpenMode aOpenMode);
  ~TzdServerBaseCursor() override;

  // Creates the default-value and validation handlers for the table's
  // fields; a dictionary of a version below 2 makes a writable cursor
  // read-only (12040); then sbcSetToBegin.
  void AfterConstruction() override;
  // "OpenMode", "IsReadOnly", "IsWriteOnly", "IsResultSet",
  // "UseNestedTransaction", "Filter", "KeyFilter" after the inherited values.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // --- state ------------------------------------------------------------------
  TzdServerTransContext* GetTransContext() const { return sbcTransContext; }
  // The transaction in progress in the cursor's context, nil outside one.
  TzdServerTransaction* ActiveTrans() const;
  TzdOpenMode GetOpenMode() const { return sbcOpenMode; }
  bool GetIsReadOnly() const { return sbcIsReadOnly; }
  bool GetIsWriteOnly() const { return sbcIsWriteOnly; }
  TzdInsertOptions GetInsertOptions() const { return sbcInsertOptions; }
  uint32_t GetFilterTimeout() const { return sbcFilterTimeout; }
  TzdBaseFilterEngine* GetFilter() const { return sbcFilter; }
  TzdBaseFilterEngine* GetKeyFilter() const { return sbcKeyFilter; }
  // Made at the first lock request that may fill it (on the cursor's own
  // thread): most cursors never take a lock.
  TzdLockFailureReason& GetLockFailureReason() {
    if (!sbcLockFailureReason) sbcLockFailureReason = std::make_unique<TzdLockFailureReason>();
    return *sbcLockFailureReason;
  }
  TzdDefaultValueHandler* GetDefaultValueHandler() const { return sbcDefaultValueHandler.get(); }
  TzdValidationsHandler* GetValidationsHandler() const { return sbcValidationsHandler.get(); }
  bool GetReadOrgOverride() const { return sbcReadOrgOverride > 0; }

  // --- public operations: positioning ------------------------------------------
  uint32_t SetToBegin() override;
  uint32_t SetToEnd() override;
  // The cursor itself: 0 at once, without the lock.
  uint32_t SetToCursor(TzdAbstractCursor* aCursor) override;
  // Engines made for the descriptors (the key filter's over the key
  // fields), activated, handed to sbcSetToFilter and freed afterwards.
  uint32_t SetToFilter(TzdBaseFilterDescriptor* aFilter, TzdBaseFilterDescriptor* aKeyFilter,
                       bool aForward) override;
  uint32_t GetBookmark(void* aBookmark, int32_t aSize) override;
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                            int32_t& aCompResult) override;
  uint32_t SetToBookmark(const void* aBookmark, int32_t aSize) override;
  uint32_t BookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) override;
  uint32_t RecNoSupported() override { return 0; }
  uint32_t RecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t RecNoSet(uint32_t aRecNo, bool aFlipOrder) override;

  // --- public operations: records -----------------------------------------------
  uint32_t RecordGet(TzdLockType aLockType, void* aData) override;
  uint32_t RecordGetNext(TzdLockType aLockType, void* aData) override;
  uint32_t RecordGetPrior(TzdLockType aLockType, void* aData) override;
  // With the cursor's insert options.
  uint32_t RecordInsert(TzdLockType aLockType, void* aData) override;
  uint32_t RecordModify(void* aData, bool aReleaseLock) override;
  uint32_t RecordDelete(void* aData) override;
  uint32_t RecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) override;
  uint32_t RecordLockRelease(bool aAllLocks) override;
  uint32_t AutoIncGet(uint32_t& aValue) override;
  uint32_t AutoIncSet(uint32_t aValue) override;

  // --- public operations: filters -------------------------------------------------
  uint32_t FilterAddCustom(TzdBaseFilterDescriptor* aFilter, TzdFilterID& aFilterID) override;
  // Under the lock only: no deadline is armed.
  uint32_t FilterSetTimeout(uint32_t aTimeout) override;
  // 10050 without a record filter.
  uint32_t FilterActivate(TzdFilterID aFilterID) override;
  uint32_t FilterDeactivate(TzdFilterID aFilterID) override;
  // 0 frees the whole record filter (also none: 0); else 10050 without one.
  uint32_t FilterRemove(TzdFilterID aFilterID) override;
  uint32_t KeyFilterAddCustom(TzdBaseFilterDescriptor* aKeyFilter, TzdKeyFilterID& aKeyFilterID) override;
  uint32_t KeyFilterActivate(TzdKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterDeactivate(TzdKeyFilterID aKeyFilterID) override;
  uint32_t KeyFilterRemove(TzdKeyFilterID aKeyFilterID) override;

  // --- public operations: indexes, keys and ranges ---------------------------
  uint32_t SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t GetIndexID(int32_t& aIndexID) override;
  uint32_t SetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                    const void* aKeyData) override;
  // 8710 at once on a write-only cursor.
  uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                           void* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t RangeReset() override;
  // A failure also resets the range.
  uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                    bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                    const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                       bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;

  // --- public operations: batches, copies --------------------------------------
  // See the unit's source for the stream's layout.
  uint32_t RecordGetBatch(int32_t aCutoffSize, TzdGetBatchOptions aOptions, TzdMemoryStream* aStream,
                          int32_t aMaxRecords, bool aForward) override;
  uint32_t RecordInsertBatch(TzdMemoryStream* aStream) override;
  uint32_t CopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                       int32_t aMaxTransSize) override;
  uint32_t CopyRecordsEx(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                         bool aCheckValFields) override;
  uint32_t DeleteRecords() override;

  // --- public operations: BLOBs ------------------------------------------------------
  uint32_t BlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) override;
  uint32_t BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, TzdBlobNumber& aBlobNr) override;
  uint32_t BlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t BlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t BlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                    bool aReadOrg) override;
  uint32_t BlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                     const void* aBlob) override;
  uint32_t BlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) override;
  uint32_t BlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t BlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) override;

  // --- public operations: table streams, table locks ------------------------
  uint32_t TableStreamGetList(TzdStringList& aStreams) override;
  uint32_t TableStreamWrite(std::u16string_view aName, TzdStream& aStream) override;
  uint32_t TableStreamRead(std::u16string_view aName, TzdStream& aStream) override;
  uint32_t TableStreamDelete(std::u16string_view aName) override;
  uint32_t TableIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) override;
  uint32_t TableLockAcquire(TzdLockType aLockType) override;
  uint32_t TableLockRelease(TzdLockType aLockType, bool aAllLocks) override;

  // --- public operations: the cursor itself ---------------------------------------
  uint32_t Duplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor) override;
  uint32_t ChangePassword(std::u16string_view aNewPassword) override;
  uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) override;
  uint32_t GetRecordCountEx(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  uint32_t GetRecordCountAsync(TzdAbstractTaskInfo*& aTaskInfo) override;

  // Every later write runs in a nested transaction of its own.
  void RequestNestedTransactions() override { sbcUseNestedTransaction = true; }
  // The inherited clear, then the client-side insert defaults (the handler
  // is made on the first call).
  void RecordBufferClear(void* aBuffer) override;

  // --- what the SQL engine uses ---------------------------------------------------
  TzdOpenMode sacGetOpenMode() override { return sbcOpenMode; }
  void sacSetDefault(void* aRecordBuffer, int32_t aIndex) override;
  void sacSetDefaultsInsert(void* aRecordBuffer) override;
  void sbcMarkReadonly() override { sbcIsReadOnly = true; }

  // The lock-failure result: with reasons recorded, the message is the
  // marker, two carriage returns and the reasons (which are cleared), and
  // the code 10254 when the conflict is within this session; the code and
  // message become the thread's message. Answers the code.
  uint32_t sbcLockFailureResult(uint32_t aErrorCode);
  // The read-only code, its message recorded first when there is one.
  uint32_t sbcGetReadOnlyResult();
  // Makes the cursor read-only with aCode and aMessage (the first reason
  // stays when already read-only).
  void sbcMarkReadonlyWith(uint32_t aCode, std::u16string_view aMessage);

  void sbcBeginReadOrgOverride() { ++sbcReadOrgOverride; }
  void sbcEndReadOrgOverride() { --sbcReadOrgOverride; }
  void sbcDisableFilterTimeout() { ++sbcFilterTimeoutLock; }
  void sbcEnableFilterTimeout() { --sbcFilterTimeoutLock; }
  // Starts the deadline of a filtered scan: the filter time-out from now,
  // lowered to the thread's deadline.
  void sbcFilterBeginTimeout();
  // After a rejected record: true with 15444 once the scan's deadline has
  // passed (unless disabled), true with 15461 once the thread's has.
  bool sbcFilterCheckTimeout(uint32_t& aResult);

  // --- the sbc operations (unlocked; a descendant implements them) -------
  // The content lock for a read (shared) or a change (exclusive); 0 when
  // granted.
  virtual uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional);
  virtual void sbcEndContentLock();
  // The running transaction's state check, 0 outside a transaction.
  virtual uint32_t sbcCheckTransactionState();
  virtual uint32_t sbcSetToCursor(TzdAbstractCursor* aCursor);
  // The engines stay the caller's.
  virtual uint32_t sbcSetToFilter(TzdBaseFilterEngine* aFilter, TzdBaseFilterEngine* aKeyFilter, bool aForward);
  virtual int32_t sbcGetBookmarkSize();
  virtual uint32_t sbcGetBookmark(void* aBookmark, int32_t aSize);
  virtual uint32_t sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                                       int32_t& aCompResult);
  virtual uint32_t sbcSetToBookmark(const void* aBookmark, int32_t aSize);
  virtual uint32_t sbcBookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant);
  virtual uint32_t sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder);
  virtual uint32_t sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder);
  virtual uint32_t sbcRecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent);
  virtual uint32_t sbcRecordLockRelease(bool aAllLocks);
  virtual uint32_t sbcAutoIncSet(uint32_t aValue);
  virtual uint32_t sbcAutoIncSetDirect(uint32_t aValue);
  // What key filters read: the current index's key fields.
  virtual IzdFieldsSource* sbcGetKeyFieldsSource();
  // Makes the key filter engine and files it (sbcKeyFilterAddCustomEngine).
  virtual uint32_t sbcKeyFilterAddCustom(TzdBaseFilterDescriptor* aKeyFilter, TzdKeyFilterID& aKeyFilterID);
  virtual uint32_t sbcSetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                               bool aDirectKey, const void* aKeyData);
  virtual uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                                      void* aData, bool aMatchFirst, bool aFirstCall);
  virtual uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                                  bool aDirectKey2, const void* aKeyData2, int32_t& aResult);
  uint32_t sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) override;
  virtual uint32_t sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, TzdBlobNumber& aBlobNr);
  virtual uint32_t sbcBlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr);
  virtual uint32_t sbcBlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified);
  // A copy of BLOB aBlobNr of aSrcCursor's field aSrcFieldNo, at most
  // aMaxLength bytes (0xFFFFFFFF: all), into a new BLOB of this cursor's
  // field aDestFieldNo (aDestBlobNr), or over the existing BLOB aDestBlobNr,
  // within the transactions the callers hold.
  virtual uint32_t sbcBlobCopyPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo, TzdBlobNumber aBlobNr,
                                   int32_t aDestFieldNo, TzdBlobNumber& aDestBlobNr, uint32_t aMaxLength);
  virtual uint32_t sbcBlobCopyContentPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo, TzdBlobNumber aBlobNr,
                                          int32_t aDestFieldNo, TzdBlobNumber aDestBlobNr, uint32_t aMaxLength);
  virtual uint32_t sbcTableStreamGetList(TzdStringList& aStreams, bool aInternal);
  virtual uint32_t sbcTableStreamWrite(std::u16string_view aName, TzdStream& aStream, bool aInternal);
  virtual uint32_t sbcTableStreamRead(std::u16string_view aName, TzdStream& aStream, bool aInternal);
  virtual uint32_t sbcTableStreamDelete(std::u16string_view aName, bool aInternal);
  virtual TzdLockPresent sbcTableIsLocked(TzdLockType aLockType);
  virtual uint32_t sbcTableLockAcquire(TzdLockType aLockType);
  virtual uint32_t sbcTableLockRelease(TzdLockType aLockType, bool aAllLocks);
  // 0: nothing to register here.
  virtual uint32_t sbcRegisterInResultSetCache() { return 0; }
  // 12289 "sbcRenameField is not supported by <class>" here.
  virtual uint32_t sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName);
  // Calls the request-close handler when one is set and the cursor is not
  // being destroyed.
  virtual void sbcRequestClose();

  // The operations of the SQL engine's cursor: abstract here.
  std::u16string sbcGetRootName() override;
  TzdIndexPathPosition sbcGetPosition() override;
  uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t sbcGetIndexID(int32_t& aIndexID) override;
  uint32_t sbcRangeReset() override;
  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t sbcSetToBegin() override;
  uint32_t sbcSetToEnd() override;
  uint32_t sbcRecordInsertBatch(TzdMemoryStream* aStream) override;
  uint32_t sbcCopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                          bool aCheckValFields) override;
  uint32_t sbcDeleteRecords() override;
  uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName, TzdBlobNumber aTableBlobNr,
                             TzdBlobNumber& aBlobNr) override;
  uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override;
  uint32_t sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t sbcBlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) override;
  uint32_t sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override;
  bool sbcBlobIsLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                     TzdBlobNumber& aSrcTableBlobNr) override;
  uint32_t sbcRecordGet(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordGetNext(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordGetPrior(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordInsert(TzdLockType aLockType, TzdInsertOptions aInsertOptions, void* aData) override;
  uint32_t sbcRecordModify(void* aData, bool aReleaseLock) override;
  uint32_t sbcRecordDelete(void* aData) override;
  uint32_t sbcAutoIncGet() override;
  uint32_t sbcGetRecordCount(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  uint32_t sbcChangePassword(std::u16string_view aNewPassword) override;
  uint32_t sbcDuplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor, bool aForceWrite) override;
  uint32_t sbcIterate(void* aData, const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator,
                      bool aBackward, void* aCookie) override;
  bool sacHasKey(int32_t aIndex, const TzdVariant& aValue) override;
  int64_t sacGetRefNr() override;
  void sacSetRefNr(int64_t aRefNr) override;
  uint32_t sacGetRecordByID(int64_t aRefNr, void* aRecordBuffer) override;

 protected:
  // "INSERT_OPTIONS_SETDEFAULT", "..._SETAUTOINC", "..._VALIDATE": "True"
  // (any case) sets the insert option, any other value clears it.
  void esoOptionChanged(std::u16string_view aName, std::u16string_view aValue) override;
  // Frees the filters and the handlers before the inherited step.
  void PrepareDestroy() override;

  // The record buffer a descendant allocates for the cursor.
  void* sbcRecordBuffer = nullptr;
  // What a write refused by read-only answers.
  uint32_t sbcReadOnlyResult = 10763;
  std::u16string sbcReadOnlyResultMessage;
  bool sbcIsWriteOnly = false;

  // Files aEngine into the record filter (aKeyFilter false) or the key
  // filter: the first engine alone, then a hub of them.
  void sbcAddFilterEngine(TzdBaseFilterEngine* aEngine, bool aKeyFilter);
  // Exchanges the cursor's two filters with aFilter and aKeyFilter: a
  // walk that must see past the filters takes them off and puts them back.
  void sbcSwapFilters(TzdBaseFilterEngine*& aFilter, TzdBaseFilterEngine*& aKeyFilter) {
    std::swap(aFilter, sbcFilter);
    std::swap(aKeyFilter, sbcKeyFilter);
  }

  // The session's lock as a public operation holds it: taken by
  // EnterSession, given back by LeaveSession, which may run the session's
  // clean-up (and so free this cursor): it touches nothing of it.
  struct TSessionEntry {
    TzdSimpleLockRef Lock;
    TzdServerObjectEngine* Engine = nullptr;
  };
  // 0 with the session held, or the lock's refusal as a code: for 8455
  // (another thread holds the session) a text that names aOperation and
  // the session; nothing of the cursor is read.
  uint32_t EnterSession(std::u16string_view aOperation, TSessionEntry& aEntry);
  static uint32_t LeaveSession(TSessionEntry& aEntry, uint32_t aResult);
  // Whether the calling thread holds the session: the cursor's state may
  // be read (a thread the session refused must not).
  bool SessionHeldByThisThread() const;

 private:
  // The boundary forms: a plain operation, a write (read-only check
  // first), and a read under the shared content lock. aOperation names the
  // public operation in a refusal. The session is entered before the
  // boundary, which then runs under that hold: a refusal is answered here,
  // without the cursor's state.
  template <class F>
  uint32_t Run(std::u16string_view aOperation, F&& aWork) {
    TSessionEntry entry;
    if (const uint32_t refused = EnterSession(aOperation, entry); refused != 0) return refused;
    if (!entry.Lock) return atoRun(std::forward<F>(aWork));
    return LeaveSession(entry, atoRunHeld(std::forward<F>(aWork)));
  }
  template <class F>
  uint32_t RunWrite(std::u16string_view aOperation, F&& aWork) {
    if (sbcIsReadOnly) return sbcGetReadOnlyResult();
    return Run(aOperation, std::forward<F>(aWork));
  }
  template <class F>
  uint32_t RunContent(std::u16string_view aOperation, F&& aWork) {
    return Run(aOperation, [&]() -> uint32_t { return WithContentLock(aWork); });
  }
  template <class F>
  uint32_t WithContentLock(F& aWork) {
    const uint32_t result = sbcBeginContentLock(false, false);
    if (result != 0) return result;
    struct TEnd {
      TzdServerBaseCursor* Cursor;
      ~TEnd() { Cursor->sbcEndContentLock(); }
    } end{this};
    return aWork();
  }
  // The filter operations of one of the two filters.
  TzdBaseFilterEngine*& FilterOf(bool aKeyFilter) { return aKeyFilter ? sbcKeyFilter : sbcFilter; }
  uint32_t SwitchFilter(std::u16string_view aOperation, bool aKeyFilter, uint32_t aFilterID, bool aActive);
  uint32_t RemoveFilter(std::u16string_view aOperation, bool aKeyFilter, uint32_t aFilterID);
  void FreeFilters();
  // One batch entry after its length word: the record (and bookmark,
  // BLOBs); 0 or the read's code.
  uint32_t ReadBatchEntry(TzdMemoryStream& aStream, TzdGetBatchOptions aOptions, bool aForward, int32_t aRecordLength,
                          int32_t aBookmarkSize);
  // The BLOB fields of the entry's record inlined behind it: answers the
  // bytes added.
  int64_t InlineBatchBlobs(TzdMemoryStream& aStream, int64_t aRecordOffset);

  TzdServerTransContext* sbcTransContext = nullptr;
  // The engine that converts a refusal of the session into a code, found
  // once: a cursor's parents are fixed when it is made, and every public
  // operation would otherwise walk them up to the session.
  TzdServerObjectEngine* sbcServerEngine = nullptr;
  TzdOpenMode sbcOpenMode = omReadWrite;
  bool sbcIsReadOnly = false;
  std::unique_ptr<TzdLockFailureReason> sbcLockFailureReason;
  TzdInsertOptions sbcInsertOptions = kzdAllInsertOptions;
  int32_t sbcReadOrgOverride = 0;
  std::unique_ptr<TzdDefaultValueHandler, TzdFreeDeleter> sbcDefaultValueHandler;
  bool sbcDefaultValueHandlerClientCreated = false;
  std::unique_ptr<TzdDefaultValueHandler, TzdFreeDeleter> sbcDefaultValueHandlerClient;
  std::unique_ptr<TzdValidationsHandler, TzdFreeDeleter> sbcValidationsHandler;
  TzdBaseFilterEngine* sbcFilter = nullptr;  // owned
  uint32_t sbcFilterTimeout = 500;
  int64_t sbcFilterUntil = 0;
  int32_t sbcFilterTimeoutLock = 0;
  TzdBaseFilterEngine* sbcKeyFilter = nullptr;  // owned
};
