// The engine interface, third part: cursors.
//
// The abstract cursor fixes every operation a client uses on a table's
// records; the implementations give their behaviour. What is done here, for
// every kind of cursor: the place in the object tree (a cursor belongs to a
// database and frees it after itself when it was the last cursor of a
// database opened for it alone), record buffers, the conversion of a field
// between a record buffer and a variant (BLOB fields through the cursor's
// BLOB operations) and filters made from an expression or a callback.
//
// What the field conversion keeps true:
// - A BLOB of length 0 reads as Null; an empty text or byte array written
//   into a BLOB field deletes the BLOB and makes the field NULL.
// - A wide memo is read as whole characters: an odd stored length reads
//   length & ~1 bytes, so nothing is written past the string.
// - A BLOB field that had none gets one before the bytes are written; the
//   BLOB is cut to what was written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/storage/index/zdsdBookmarkHandling.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

class TzdBaseFilterDescriptor;
class TzdAbstractCursor;

// ---------------------------------------------------------------------------
// Filters made by the abstract cursor

// How FilterAddExpression and FilterAddCallback (and their key filter
// forms) make their descriptors: the filter units install these at
// start-up. Each answers a new descriptor the caller frees.
struct TzdCursorFilterMakers {
  // A simple-expression filter over a filter expression block, with the
  // code page of its text.
  TzdBaseFilterDescriptor* (*Expression)(const void* aExpression, uint32_t aCodePage) = nullptr;
  TzdBaseFilterDescriptor* (*Callback)(void* aCookie, const TzdFilterCallback& aCallback) = nullptr;
};
// Installs aMakers (a default-made value takes them out).
void zdSetCursorFilterMakers(const TzdCursorFilterMakers& aMakers);
// The makers installed.
TzdCursorFilterMakers zdGetCursorFilterMakers();

// ---------------------------------------------------------------------------
// What filter engines read of the current record through a cursor.

class IzdFieldsAccess : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x2D7A8E35, 0x6B1C, 0x4A94, {0x8F, 0x03, 0x5E, 0xC2, 0x71, 0xB9, 0x4D, 0x16}};
  virtual int32_t GetFieldCount() const = 0;
  // nil for a number outside the fields.
  virtual TzdFieldDescriptor* GetFieldDescriptor(int32_t aField) const = 0;
  // -1 when no field has that name.
  virtual int32_t GetFieldFromName(std::u16string_view aName) const = 0;
  virtual void GetFieldAsVariant(const void* aData, int32_t aField, TzdVariant& aValue) = 0;
  virtual void SetFieldFromVariant(void* aData, int32_t aField, const TzdVariant& aValue) = 0;

 protected:
  ~IzdFieldsAccess() = default;
};

// ---------------------------------------------------------------------------
// TzdAbstractCursor

class TzdAbstractCursor : public TzdAbstractTimeoutObject, public IzdFieldsAccess, public IzdFieldsSource {
 public:
  ZD_DECLARE_CLASS(TzdAbstractCursor, TzdAbstractTimeoutObject)

  // Shares the database's lock and joins its cursor list; the database is
  // the option parent.
  TzdAbstractCursor(TzdAbstractDatabase* aDatabase, uint32_t aTimeout);
  ~TzdAbstractCursor() override;

  // Then the database goes too when this was the last cursor of a database
  // that frees itself with its cursors (and it is not being destroyed).
  void Free() override;
  // The inherited values, then "Database".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  TzdAbstractDatabase* GetDatabase() const { return acDatabase; }
  TzdAbstractCursor* GetDatabasePrev() const { return acDatabasePrev; }
  TzdAbstractCursor* GetDatabaseNext() const { return acDatabaseNext; }
  // The cursor is an SQL result set / its table has no name.
  bool IsResultSet = false;
  bool IsUnnamed = false;

  // --- interfaces (not counted: they live with the cursor) ------------------
  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  // IzdFieldsAccess and IzdFieldsSource over the table's fields.
  int32_t GetFieldCount() const override;
  TzdFieldDescriptor* GetFieldDescriptor(int32_t aField) const override;
  int32_t GetFieldFromName(std::u16string_view aName) const override;
  void GetFieldAsVariant(const void* aData, int32_t aField, TzdVariant& aValue) override {
    acGetFieldAsVariant(aData, aField, aValue);
  }
  void SetFieldFromVariant(void* aData, int32_t aField, const TzdVariant& aValue) override {
    acSetFieldFromVariant(aData, aField, aValue);
  }
  bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                         int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const override;
  IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const override;
  int32_t GetFieldsOffset() const override { return 0; }

  // --- the table ---------------------------------------------------------------
  virtual TzdDataDictionary* GetDictionary() = 0;
  virtual TzdBaseTableDescriptor* GetTableDescriptor() const = 0;
  virtual std::u16string GetFullName() = 0;

  // --- fields and record buffers (raise; used inside operations) -----------
  // A field of the record as a variant (Null for a NULL field and an empty
  // BLOB).
  virtual void acGetFieldAsVariant(const void* aData, int32_t aField, TzdVariant& aValue);
  // A variant into a field of the record (Empty and Null make it NULL; a
  // BLOB field is written through the cursor's BLOB).
  virtual void acSetFieldFromVariant(void* aData, int32_t aField, const TzdVariant& aValue);
  // 12289 "RequestNestedTransactions is not supported by %s" here.
  virtual void RequestNestedTransactions();
  // The record length + 4 bytes from the engine allocator, initialised.
  virtual void* RecordBufferAlloc();
  virtual void RecordBufferFree(void* aBuffer);
  // Every byte 0 and every field NULL (nil is ignored).
  virtual void RecordBufferClear(void* aBuffer);

  // --- positioning ---------------------------------------------------------------
  virtual uint32_t SetToBegin() = 0;
  virtual uint32_t SetToEnd() = 0;
  virtual uint32_t SetToCursor(TzdAbstractCursor* aCursor) = 0;
  virtual uint32_t SetToFilter(TzdBaseFilterDescriptor* aFilter, TzdBaseFilterDescriptor* aKeyFilter,
                               bool aForward) = 0;
  virtual uint32_t GetBookmark(void* aBookmark, int32_t aSize) = 0;
  // aCompResult: -1, 0 or 1.
  virtual uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                                    int32_t& aCompResult) = 0;
  virtual uint32_t SetToBookmark(const void* aBookmark, int32_t aSize) = 0;
  virtual uint32_t BookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) = 0;
  virtual uint32_t RecNoSupported() = 0;
  virtual uint32_t RecNoGet(uint32_t& aRecNo, bool aFlipOrder) = 0;
  virtual uint32_t RecNoSet(uint32_t aRecNo, bool aFlipOrder) = 0;

  // --- records -----------------------------------------------------------------------
  virtual uint32_t RecordGet(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t RecordGetNext(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t RecordGetPrior(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t RecordInsert(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t RecordModify(void* aData, bool aReleaseLock) = 0;
  virtual uint32_t RecordDelete(void* aData) = 0;
  virtual uint32_t RecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) = 0;
  virtual uint32_t RecordLockRelease(bool aAllLocks) = 0;
  virtual uint32_t AutoIncGet(uint32_t& aValue) = 0;
  virtual uint32_t AutoIncSet(uint32_t aValue) = 0;

  // --- filters ---------------------------------------------------------------------
  // A simple-expression filter over the expression block (with the code
  // page of the thread's locale) / a callback filter, through
  // FilterAddCustom; 15503 while no filter maker is installed.
  virtual uint32_t FilterAddExpression(const void* aExpression, TzdFilterID& aFilterID);
  virtual uint32_t FilterAddCallback(void* aCookie, const TzdFilterCallback& aCallback, TzdFilterID& aFilterID);
  // The implementation keeps what it needs of aFilter (the caller frees
  // it).
  virtual uint32_t FilterAddCustom(TzdBaseFilterDescriptor* aFilter, TzdFilterID& aFilterID) = 0;
  virtual uint32_t FilterSetTimeout(uint32_t aTimeout) = 0;
  virtual uint32_t FilterActivate(TzdFilterID aFilterID) = 0;
  virtual uint32_t FilterDeactivate(TzdFilterID aFilterID) = 0;
  virtual uint32_t FilterRemove(TzdFilterID aFilterID) = 0;

  // --- indexes, keys and ranges ----------------------------------------------
  virtual uint32_t SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) = 0;
  virtual uint32_t GetIndexID(int32_t& aIndexID) = 0;
  virtual uint32_t SetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                            bool aDirectKey, const void* aKeyData) = 0;
  virtual uint32_t RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                                   void* aData, bool aMatchFirst, bool aFirstCall) = 0;
  virtual uint32_t RangeReset() = 0;
  virtual uint32_t RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                            bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                            const void* aKeyData2, bool aKeyIncl2) = 0;
  virtual uint32_t CompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                               bool aDirectKey2, const void* aKeyData2, int32_t& aResult) = 0;
  virtual uint32_t KeyFilterAddExpression(const void* aExpression, TzdKeyFilterID& aKeyFilterID);
  virtual uint32_t KeyFilterAddCallback(void* aCookie, const TzdFilterCallback& aCallback,
                                        TzdKeyFilterID& aKeyFilterID);
  virtual uint32_t KeyFilterAddCustom(TzdBaseFilterDescriptor* aKeyFilter, TzdKeyFilterID& aKeyFilterID) = 0;
  virtual uint32_t KeyFilterActivate(TzdKeyFilterID aKeyFilterID) = 0;
  virtual uint32_t KeyFilterDeactivate(TzdKeyFilterID aKeyFilterID) = 0;
  virtual uint32_t KeyFilterRemove(TzdKeyFilterID aKeyFilterID) = 0;

  // --- batches, copies ------------------------------------------------------------
  virtual uint32_t RecordGetBatch(int32_t aCutoffSize, TzdGetBatchOptions aOptions, TzdMemoryStream* aStream,
                                  int32_t aMaxRecords, bool aForward) = 0;
  virtual uint32_t RecordInsertBatch(TzdMemoryStream* aStream) = 0;
  virtual uint32_t CopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                               int32_t aMaxTransSize) = 0;
  virtual uint32_t CopyRecordsEx(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                                 int32_t aMaxTransSize, bool aCheckValFields) = 0;
  virtual uint32_t DeleteRecords() = 0;

  // --- BLOBs ---------------------------------------------------------------------------
  virtual uint32_t BlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) = 0;
  virtual uint32_t BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, TzdBlobNumber& aBlobNr) = 0;
  virtual uint32_t BlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) = 0;
  virtual uint32_t BlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) = 0;
  virtual uint32_t BlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                            TzdStream& aStream, bool aReadOrg) = 0;
  virtual uint32_t BlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                             const void* aBlob) = 0;
  virtual uint32_t BlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) = 0;
  virtual uint32_t BlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) = 0;
  virtual uint32_t BlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) = 0;

  // --- table streams, table locks ---------------------------------------------
  virtual uint32_t TableStreamGetList(TzdStringList& aStreams) = 0;
  virtual uint32_t TableStreamWrite(std::u16string_view aName, TzdStream& aStream) = 0;
  virtual uint32_t TableStreamRead(std::u16string_view aName, TzdStream& aStream) = 0;
  virtual uint32_t TableStreamDelete(std::u16string_view aName) = 0;
  virtual uint32_t TableIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) = 0;
  virtual uint32_t TableLockAcquire(TzdLockType aLockType) = 0;
  virtual uint32_t TableLockRelease(TzdLockType aLockType, bool aAllLocks) = 0;

  // --- the cursor itself -------------------------------------------------------------
  virtual uint32_t Duplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor) = 0;
  virtual uint32_t ChangePassword(std::u16string_view aNewPassword) = 0;
  virtual uint32_t GetRecordCount(uint32_t& aRecCount, bool aEstimate) = 0;
  virtual uint32_t GetRecordCountAsync(TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t GetRecordCountEx(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) = 0;
  virtual uint32_t GetRecordCountExAsync(TzdRecordCountOption aOption, TzdAbstractTaskInfo*& aTaskInfo) = 0;

 protected:
  // "<Cursor>" on the cursor, "<Database>" on its database.
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // Leaves the database's list; notes when the database is to go too.
  void Destroy() override;
  // The table's fields (raises when the cursor has no table).
  TzdFieldsDescriptor* Fields() const;

 private:
  friend class TzdAbstractDatabase;

  // Leaves the database's list: true when no cursor is left in it.
  bool LeaveDatabase();
  // A BLOB field read whole into a variant (Null when it has no content).
  void ReadBlobField(const void* aData, int32_t aField, TzdFieldType aType, TzdVariant& aValue);
  // A variant written whole into a BLOB field.
  void WriteBlobField(void* aData, int32_t aField, TzdFieldType aType, const TzdVariant& aValue);
  // The record filter and key filter forms share these: the descriptor is
  // made by the installed maker and handed to FilterAddCustom or
  // KeyFilterAddCustom (15503 naming aClassName without a maker), then
  // freed; a failure is converted.
  uint32_t AddExpressionFilter(const void* aExpression, bool aKeyFilter, uint32_t& aFilterID);
  uint32_t AddCallbackFilter(void* aCookie, const TzdFilterCallback& aCallback, bool aKeyFilter, uint32_t& aFilterID);
  uint32_t AddMadeFilter(TzdBaseFilterDescriptor* aDescriptor, std::u16string_view aClassName, bool aKeyFilter,
                         uint32_t& aFilterID);

  TzdAbstractDatabase* acDatabase = nullptr;
  bool acInDatabase = false;
  // Set by Destroy for Free: the database to free after the cursor.
  TzdAbstractDatabase** acAutoFreeDatabase = nullptr;
  TzdAbstractCursor* acDatabasePrev = nullptr;
  TzdAbstractCursor* acDatabaseNext = nullptr;
};

// ---------------------------------------------------------------------------
// The request-close handler: how the SQL engine asks a cursor's owner to
// let the cursor go.

class IzdRequestCloseHandler : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x5F3C7B08, 0xE2A9, 0x41D6, {0x9A, 0x45, 0x1B, 0x8D, 0x6C, 0x32, 0xF0, 0x7E}};
  virtual void RequestClose(TzdPersistent* aSender) = 0;

 protected:
  ~IzdRequestCloseHandler() = default;
};

class IzdRequestCloseHandlerEvent : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x8B16D4A2, 0x7C30, 0x4E5F, {0xB2, 0x98, 0x40, 0x1E, 0xA7, 0x63, 0xC9, 0x5D}};
  // The event is not called any more.
  virtual void Disconnect() = 0;

 protected:
  ~IzdRequestCloseHandlerEvent() = default;
};

using TzdRequestCloseEvent = std::function<void(TzdPersistent* aSender)>;

class TzdRequestCloseHandlerEvent : public TzdInterfacedObject,
                                    public IzdRequestCloseHandler,
                                    public IzdRequestCloseHandlerEvent {
 public:
  // An empty event makes the handler disconnected from the start.
  explicit TzdRequestCloseHandlerEvent(TzdRequestCloseEvent aEvent);
  ZD_CLASS_NAME(TzdRequestCloseHandlerEvent)

  // Calls the event with aSender unless disconnected.
  void RequestClose(TzdPersistent* aSender) override;
  void Disconnect() override;
  bool GetDisconnected() const { return rcheDisconnected.load(std::memory_order_acquire); }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  TzdRequestCloseEvent rcheEvent;
  std::atomic<bool> rcheDisconnected{false};
};

TzdInterfaceRef<IzdRequestCloseHandler> zdCreateRequestCloseHandler(TzdRequestCloseEvent aEvent);

// ---------------------------------------------------------------------------
// The cursor as the SQL engine needs it. The sbc operations are the
// unlocked forms that the public operations of the embedded cursor wrap;
// the SQL engine calls them while it holds the session.

class TzdSqlAbstractCursor : public TzdAbstractCursor {
 public:
  ZD_DECLARE_CLASS(TzdSqlAbstractCursor, TzdAbstractCursor)

  using TzdAbstractCursor::TzdAbstractCursor;
  ~TzdSqlAbstractCursor() override;

  // Asked for by the SQL engine (maybe from another session's thread):
  // nil for a cursor being destroyed.
  TzdInterfaceRef<IzdRequestCloseHandler> sbcGetOnRequestClose();
  // Ignored on a cursor being destroyed.
  virtual void sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler);
  // Use a nested transaction around each write.
  bool sbcUseNestedTransaction = false;

  // False here.
  virtual bool sacIsWrapper() { return false; }
  virtual void sbcMarkReadonly() = 0;
  virtual std::u16string sbcGetRootName() = 0;
  virtual TzdIndexPathPosition sbcGetPosition() = 0;
  virtual uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) = 0;
  virtual uint32_t sbcGetIndexID(int32_t& aIndexID) = 0;
  virtual uint32_t sbcRangeReset() = 0;
  virtual uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                               bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                               const void* aKeyData2, bool aKeyIncl2) = 0;
  virtual uint32_t sbcSetToBegin() = 0;
  virtual uint32_t sbcSetToEnd() = 0;
  virtual uint32_t sbcRecordInsertBatch(TzdMemoryStream* aStream) = 0;
  virtual uint32_t sbcCopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode,
                                  int32_t aMaxTransSize, bool aCheckValFields) = 0;
  virtual uint32_t sbcDeleteRecords() = 0;
  virtual uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName, TzdBlobNumber aTableBlobNr,
                                     TzdBlobNumber& aBlobNr) = 0;
  virtual uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) = 0;
  virtual uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                               TzdStream& aStream, bool aReadOrg) = 0;
  virtual uint32_t sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) = 0;
  virtual uint32_t sbcBlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) = 0;
  virtual uint32_t sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                const void* aBlob) = 0;
  virtual bool sbcBlobIsLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                             TzdBlobNumber& aSrcTableBlobNr) = 0;
  virtual uint32_t sbcRecordGet(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t sbcRecordGetNext(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t sbcRecordGetPrior(TzdLockType aLockType, void* aData) = 0;
  virtual uint32_t sbcRecordInsert(TzdLockType aLockType, TzdInsertOptions aInsertOptions, void* aData) = 0;
  virtual uint32_t sbcRecordModify(void* aData, bool aReleaseLock) = 0;
  virtual uint32_t sbcRecordDelete(void* aData) = 0;
  virtual uint32_t sbcAutoIncGet() = 0;
  virtual uint32_t sbcGetRecordCount(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) = 0;
  virtual uint32_t sbcChangePassword(std::u16string_view aNewPassword) = 0;
  virtual uint32_t sbcDuplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor, bool aForceWrite) = 0;
  virtual uint32_t sbcIterate(void* aData, const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator,
                              bool aBackward, void* aCookie) = 0;
  virtual bool sacHasKey(int32_t aIndex, const TzdVariant& aValue) = 0;
  virtual TzdOpenMode sacGetOpenMode() = 0;
  virtual int64_t sacGetRefNr() = 0;
  virtual void sacSetRefNr(int64_t aRefNr) = 0;
  virtual void sacSetDefault(void* aRecordBuffer, int32_t aIndex) = 0;
  virtual void sacSetDefaultsInsert(void* aRecordBuffer) = 0;
  virtual uint32_t sacGetRecordByID(int64_t aRefNr, void* aRecordBuffer) = 0;

 protected:
  // Lets go of the request-close handler first.
  void Destroy() override;

 private:
  TzdPadlock* PeekRequestCloseLock() const;

  TzdPadlock* sbcOnRequestCloseLock = nullptr;  // owned; made on first use
  TzdInterfaceRef<IzdRequestCloseHandler> sbcOnRequestClose;
};
