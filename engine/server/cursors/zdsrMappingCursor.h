// The mapping cursor: a full server cursor that shows a client another
// layout of a base cursor's records (a live result of the SQL engine) and
// passes every read and write through a mapping handler to the base
// cursor. Reads map each base record out into the result layout; inserts
// and updates map the result record back into the base record, so changes
// made through the result reach the base table. The cursor and the
// handler's base class know nothing of SQL; the SQL engine derives its
// handler (zdsqlLiveCursor.h).
//
// What it keeps true, and why:
// - Operations the cursor cannot carry out on the result layout answer
//   12289 with "<operation> is not supported by TzdServerMappingCursor" as
//   the thread's message; the cursor stays usable.
// - An update overwrites only the base fields a result field maps to: the
//   stored record is read first, so base fields outside the result keep
//   their values, and computed columns are never written back.
// - Bookmarks a client gets name the result's own index (0); a bookmark
//   from a client is checked against the bookmark layout, its length
//   included, before a byte of it is rewritten (10021 for a short one, so
//   nothing is read past the client's buffer).
// - The client's filters see result records: the base cursor carries a
//   mapping filter engine that maps each record it considers out and asks
//   the filter set on this cursor.
// - The base cursor and the handler are the cursor's own. The handler's
//   dictionary may be shared with the handlers of other cursors of the
//   same layout; a change made through one cursor goes to a copy of its
//   own.
// - A cursor given a hand-back (smcHandBack) offers its base cursor and
//   handler to it when it goes, instead of freeing them, but only when
//   the client left nothing on the base cursor: any lock, write, content
//   lock, renamed field or record number set through this cursor keeps
//   them from being offered. The mapping filter engine stays filed on the
//   base cursor, consulting no cursor until the next mapping cursor over
//   that base cursor takes it (Retarget).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/rules/zdsdFilterEngineBase.h"
#include "engine/storage/index/zdsdBookmarkHandling.h"

class TzdServerMappingCursor;
class TzdBaseMappingHandler;

// Who takes a mapping cursor's base cursor and handler back when it goes
// (see smcHandBack): true when it took both over. A nil aCursor says that
// nothing comes back (the answer is then ignored).
class TzdMappingHandBackReceiver {
 public:
  virtual bool TakeBack(uint64_t aSerial, TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aHandler) = 0;

 protected:
  ~TzdMappingHandBackReceiver() = default;
};

// A hand-back: a weak reference to its receiver and the serial of the loan
// it answers (a receiver gone offers nothing). Made without allocating: a
// live result is lent at every execution.
struct TzdMappingHandBack {
  std::weak_ptr<TzdMappingHandBackReceiver> Receiver;
  uint64_t Serial = 0;
};

ZD_DECLARE_EXCEPTION(EzdMappingFilterEngine, EzdBaseFilterEngineException);

// The mapping between a result layout (its own dictionary) and the base
// cursor's layout.
class TzdBaseMappingHandler : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseMappingHandler)
  using TDictionaryRef = std::shared_ptr<TzdDataDictionary>;
  // An empty result dictionary, or aDictionary shared with the handlers
  // of earlier cursors of the same layout (see OwnDictionary).
  explicit TzdBaseMappingHandler(TDictionaryRef aDictionary = nullptr);
  ~TzdBaseMappingHandler() override;

  // The result layout; its table descriptor is the dictionary.
  TzdDataDictionary* GetDictionary() const { return bmhDictionary.get(); }
  TDictionaryRef ShareDictionary() const { return bmhDictionary; }
  // The dictionary, a copy of its own first when it is shared: what
  // changes the layout of one cursor (a field renamed) changes no other.
  // The shared one stays held: what the cursor made from it (its default
  // and validation handlers) still points into it.
  TzdDataDictionary* OwnDictionary();
  TzdBaseTableDescriptor* GetTableDescriptor() const;
  TzdServerMappingCursor* GetMappingCursor() const { return bmhMappingCursor; }

  // A text that names the result layout for a reply cache: two handlers
  // with the same non-empty key have dictionaries with the same content.
  // Empty when unknown, and from the first change of the dictionary made
  // through the cursor.
  const std::u16string& GetLayoutKey() const { return bmhLayoutKey; }
  void SetLayoutKey(std::u16string aKey) { bmhLayoutKey = std::move(aKey); }

  // A base record buffer of aSize bytes a cursor that went left for the
  // next cursor over the same base cursor (nil when none of that size).
  void* TakeSpareRecord(size_t aSize);
  void KeepSpareRecord(void* aRecord, size_t aSize);
  // The result's index number (aOuterIndexID) that a cursor that went
  // worked out for the base cursor's index aInnerIndexID, when it left
  // one for that index: the next cursor over the same base cursor (whose
  // dictionary stays as it is) need not look for it again.
  bool TakeSpareIndex(int32_t aInnerIndexID, int32_t& aOuterIndexID);
  void KeepSpareIndex(int32_t aInnerIndexID, int32_t aOuterIndexID);

  // Called once by the cursor that uses the handler.
  virtual void Initialize(TzdServerMappingCursor* aMappingCursor) { bmhMappingCursor = aMappingCursor; }
  // Result field number to base field number, -1 when none.
  virtual int32_t MapFieldNoIn(int32_t aFieldNo) = 0;
  // Base field number to result field number, -1 when none.
  virtual int32_t MapFieldNoOut(int32_t aFieldNo) = 0;
  // Result record to base record: 0 or an engine code.
  virtual uint32_t MapRecordIn(const void* aSource, void* aTarget) = 0;
  // Base record to result record: 0 or an engine code.
  virtual uint32_t MapRecordOut(const void* aSource, void* aTarget) = 0;

 protected:
  TDictionaryRef bmhDictionary;
  TDictionaryRef bmhFormerDictionary;
  TzdServerMappingCursor* bmhMappingCursor = nullptr;
  std::u16string bmhLayoutKey;
  void* bmhSpareRecord = nullptr;  // owned (zdGetMem)
  size_t bmhSpareSize = 0;
  int32_t bmhSpareInnerIndexID = kNoSpareIndex;
  int32_t bmhSpareOuterIndexID = -1;
  static constexpr int32_t kNoSpareIndex = -2;  // -1 is "no index"
};

// Evaluates the filter a client set on a mapping cursor against base
// records (added to the base cursor as a record filter).
class TzdMappingFilterEngine : public TzdBaseFilterEngine {
 public:
  ZD_CLASS_NAME(TzdMappingFilterEngine)
  // aConsulted nil: the mapping cursor's own record filter is asked at
  // each call; else that engine (not owned).
  TzdMappingFilterEngine(TzdServerMappingCursor* aMappingCursor, TzdBaseFilterEngine* aConsulted);
  ~TzdMappingFilterEngine() override;

  // True without a filter or with an inactive one; else the filter on the
  // record mapped out.
  bool MatchesBuffer(const void* aBuffer) override;
  bool GetActive() const override;
  bool IsEvalLocal() const override;
  bool IsEvalRemote() const override;
  // Nothing: the engine belongs to its cursor.
  TzdBaseFilterEngine* Duplicate(IzdFieldsSource* aFieldsSource) override;
  // EzdMappingFilterEngine 12289.
  TzdBaseFilterDescriptor* CreateDescriptor() override;
  // Consults aMappingCursor's record filter from now on (nil: none, every
  // record passes).
  void Retarget(TzdServerMappingCursor* aMappingCursor);

 private:
  TzdBaseFilterEngine* Consulted() const;

  TzdServerMappingCursor* mfMappingCursor = nullptr;
  TzdBaseFilterEngine* mfConsulted = nullptr;
  void* mfTempRecord = nullptr;  // a result record (owned), made on first use
};

class TzdServerMappingCursor : public TzdServerBaseCursor {
 public:
  ZD_DECLARE_CLASS(TzdServerMappingCursor, TzdServerBaseCursor)

  // Takes both over once made (a failed construction frees the handler
  // but leaves the base cursor to the caller). The base cursor gets an
  // index when it has none and its table has a usable one, and the
  // mapping filter engine: aFilterEngine when given (one an earlier
  // mapping cursor left filed on aCursor), else a new one.
  TzdServerMappingCursor(TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aMapper,
                         TzdMappingFilterEngine* aFilterEngine = nullptr);
  ~TzdServerMappingCursor() override;
  void AfterConstruction() override;

  TzdServerBaseCursor* GetBaseCursor() const { return smcCursor; }
  TzdBaseMappingHandler* GetMappingHandler() const { return smcMappingHandler; }
  // Set: the base cursor is not freed with this one.
  bool smcKeepCursor = false;
  // Offered the base cursor and the handler when this cursor goes (see
  // the header and TzdMappingHandBackReceiver).
  TzdMappingHandBack smcHandBack;
  // The mapping filter engine filed on the base cursor (the base cursor's).
  TzdMappingFilterEngine* GetFilterEngine() const { return smcFilterEngine; }
  // Something was left on the base cursor through this cursor: no
  // hand-back.
  bool GetLeftState() const { return smcLeftState; }

  // --- the table ----------------------------------------------------------------
  TzdDataDictionary* GetDictionary() override { return smcMappingHandler->GetDictionary(); }
  TzdBaseTableDescriptor* GetTableDescriptor() const override { return smcMappingHandler->GetTableDescriptor(); }
  std::u16string GetFullName() override { return smcCursor->GetFullName(); }
  std::u16string sbcGetRootName() override { return smcCursor->sbcGetRootName(); }
  void sbcSetOnRequestClose(TzdInterfaceRef<IzdRequestCloseHandler> aHandler) override;

  // --- passed to the base cursor ---------------------------------------------
  uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) override;
  void sbcEndContentLock() override;
  uint32_t sbcCheckTransactionState() override;
  uint32_t sbcAutoIncGet() override;
  uint32_t sbcAutoIncSet(uint32_t aValue) override;
  uint32_t sbcAutoIncSetDirect(uint32_t aValue) override;
  uint32_t sbcChangePassword(std::u16string_view aNewPassword) override;
  uint32_t sbcDeleteRecords() override;
  int32_t sbcGetBookmarkSize() override;
  TzdIndexPathPosition sbcGetPosition() override;
  uint32_t sbcGetRecordCount(TzdRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) override;
  IzdFieldsSource* sbcGetKeyFieldsSource() override;
  uint32_t sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) override;
  uint32_t sbcRecordIsLocked(TzdLockType aLockType, TzdLockPresent& aLockPresent) override;
  uint32_t sbcRecordLockRelease(bool aAllLocks) override;
  uint32_t sbcSetToBegin() override;
  uint32_t sbcSetToEnd() override;
  uint32_t sbcSetToCursor(TzdAbstractCursor* aCursor) override;
  TzdLockPresent sbcTableIsLocked(TzdLockType aLockType) override;
  uint32_t sbcTableLockAcquire(TzdLockType aLockType) override;
  uint32_t sbcTableLockRelease(TzdLockType aLockType, bool aAllLocks) override;
  uint32_t sbcTableStreamGetList(TzdStringList& aStreams, bool aInternal) override;
  uint32_t sbcTableStreamRead(std::u16string_view aName, TzdStream& aStream, bool aInternal) override;
  uint32_t sbcTableStreamWrite(std::u16string_view aName, TzdStream& aStream, bool aInternal) override;
  uint32_t sbcTableStreamDelete(std::u16string_view aName, bool aInternal) override;
  int64_t sacGetRefNr() override { return smcCursor->sacGetRefNr(); }
  void sacSetRefNr(int64_t aRefNr) override {
    smcLeftState = true;
    smcCursor->sacSetRefNr(aRefNr);
  }
  // Counted here and on the base cursor.
  void BeginReadOrgOverride();
  void EndReadOrgOverride();

  // --- BLOBs: the field number mapped in -------------------------------------
  uint32_t sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) override;
  uint32_t sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName, TzdBlobNumber& aBlobNr) override;
  uint32_t sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName, TzdBlobNumber aTableBlobNr,
                             TzdBlobNumber& aBlobNr) override;
  uint32_t sbcBlobDelete(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t sbcBlobFree(int32_t aFieldNo, TzdBlobNumber aBlobNr) override;
  uint32_t sbcBlobGetLength(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override;
  uint32_t sbcBlobModified(int32_t aFieldNo, TzdBlobNumber aBlobNr, bool& aModified) override;
  uint32_t sbcBlobRead(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override;
  uint32_t sbcBlobTruncate(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aBlobLength) override;
  uint32_t sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override;
  bool sbcBlobIsLink(int32_t aFieldNo, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                     TzdBlobNumber& aSrcTableBlobNr) override;
  uint32_t sbcBlobCopyPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo, TzdBlobNumber aBlobNr,
                           int32_t aDestFieldNo, TzdBlobNumber& aDestBlobNr, uint32_t aMaxLength) override;
  uint32_t sbcBlobCopyContentPrim(TzdAbstractCursor* aSrcCursor, int32_t aSrcFieldNo, TzdBlobNumber aBlobNr,
                                  int32_t aDestFieldNo, TzdBlobNumber aDestBlobNr, uint32_t aMaxLength) override;

  // --- records: through the inner buffer and the handler -----------------------
  uint32_t sbcRecordGet(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordGetNext(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordGetPrior(TzdLockType aLockType, void* aData) override;
  uint32_t sbcRecordDelete(void* aData) override;
  uint32_t sbcRecordInsert(TzdLockType aLockType, TzdInsertOptions aInsertOptions, void* aData) override;
  uint32_t sbcRecordModify(void* aData, bool aReleaseLock) override;
  uint32_t sbcIterate(void* aData, const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator,
                      bool aBackward, void* aCookie) override;
  uint32_t sacGetRecordByID(int64_t aRefNr, void* aRecordBuffer) override;

  // --- bookmarks ------------------------------------------------------------------
  uint32_t sbcGetBookmark(void* aBookmark, int32_t aSize) override;
  uint32_t sbcSetToBookmark(const void* aBookmark, int32_t aSize) override;
  uint32_t sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, int32_t aSize,
                               int32_t& aCompResult) override;
  uint32_t sbcBookmarkAsVariant(const void* aBookmark, int32_t aSize, TzdVariant& aVariant) override;

  // --- the result's own ---------------------------------------------------------
  uint32_t sbcGetIndexID(int32_t& aIndexID) override;
  // An empty name with index -1 (or the result's own index) changes
  // nothing; anything else is not supported.
  uint32_t sbcSwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID, bool aPosnOnRec) override;
  uint32_t sbcRangeReset() override { return 0; }
  // 9999 for a field outside the layout, 10009 for a name in use.
  uint32_t sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) override;
  // aFilter wrapped in a mapping filter engine for the base cursor.
  uint32_t sbcSetToFilter(TzdBaseFilterEngine* aFilter, TzdBaseFilterEngine* aKeyFilter, bool aForward) override;

  // --- not supported (12289) -------------------------------------------------------
  uint32_t GetRecordCountExAsync(TzdRecordCountOption aOption, TzdAbstractTaskInfo*& aTaskInfo) override;
  uint32_t sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1, const void* aKeyData1,
                          bool aDirectKey2, const void* aKeyData2, int32_t& aResult) override;
  uint32_t sbcCopyRecords(TzdAbstractCursor* aDestCursor, TzdBlobCopyMode aBlobCopyMode, int32_t aMaxTransSize,
                          bool aCheckValFields) override;
  uint32_t sbcDuplicate(TzdOpenMode aOpenMode, TzdAbstractCursor*& aNewCursor, bool aForceWrite) override;
  uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                       bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                       const void* aKeyData2, bool aKeyIncl2) override;
  uint32_t sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey, const void* aKeyData,
                              void* aData, bool aMatchFirst, bool aFirstCall) override;
  uint32_t sbcSetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                       const void* aKeyData) override;
  uint32_t sbcRecordInsertBatch(TzdMemoryStream* aStream) override;
  bool sacHasKey(int32_t aIndex, const TzdVariant& aValue) override;

  // The bookmark handler of the result's index (nil when the base cursor
  // has no index), made at the first ask: most results never hand out a
  // bookmark, and its key engine is looked up by class name.
  TzdBookmarkHandler* GetBookmarkHandler();
  int32_t GetInnerIndexID() const { return smcInnerIndexID; }

 protected:
  // The inherited step, then the handler and the base cursor go.
  void PrepareDestroy() override;

 private:
  // The construction steps of AfterConstruction.
  void Construct();
  // 12289 with "<aOperation> is not supported by <class>".
  uint32_t NotSupported(std::u16string_view aOperation);
  // Gives the base cursor an index when it has none (see the source).
  void ChooseIndex();
  // The result's index number: 0 when the base cursor's index is known.
  void PrepareBookmarks();
  // The descriptor of the base cursor's index, or nil.
  TzdIndexDescriptor* InnerIndex() const;
  // The base record read into the inner buffer by aRead, mapped out into
  // aData when the read succeeded and aData is given.
  template <class F>
  uint32_t ReadMapped(void* aData, F&& aRead);
  // A result record of the cursor's own (an update's stored record, an
  // iteration's target), made at the first need: a cursor that is only
  // read never needs one.
  void* OuterBuffer();
  // The field number mapped in, or -1.
  int32_t In(int32_t aFieldNo) { return smcMappingHandler->MapFieldNoIn(aFieldNo); }
  // A copy of aBookmark with index word aIndexID and its check value set
  // again.
  static void Reseal(void* aBookmark, int32_t aIndexID, uint32_t aSize);
  // aCode, after noting that the base cursor may keep what it did.
  uint32_t Left(uint32_t aCode) {
    smcLeftState = true;
    return aCode;
  }
  // The hand-back's offer; false when it declined or failed.
  bool OfferBack(TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aHandler);

  TzdMappingFilterEngine* smcFilterEngine = nullptr;
  bool smcLeftState = false;

  std::unique_ptr<TzdPadlock, TzdFreeDeleter> smcPadLock;
  TzdServerBaseCursor* smcCursor = nullptr;
  TzdBaseMappingHandler* smcMappingHandler = nullptr;
  void* smcRecordBufferInner = nullptr;
  void* smcRecordBufferOuter = nullptr;
  int32_t smcInnerIndexID = -1;
  int32_t smcOuterIndexID = -1;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> smcKeyEngine;
  std::unique_ptr<TzdBookmarkHandler, TzdFreeDeleter> smcBookmarkHandler;
  std::vector<uint8_t> smcBookmarkBuffer;
};
