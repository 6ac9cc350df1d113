// The table proxy: the SQL engine's view of one open server cursor (a
// table, a private temporary table or an anonymous result table). It owns
// the record buffer of the current row, one field proxy per column and two
// key buffers for ranges; query evaluation and data manipulation navigate,
// read, insert, modify and delete rows through it. Part of the unit
// zdsqlProxies: this header holds the class, its lifetime, its rows and
// its positioning (zdsqlProxies_Table.cpp, zdsqlProxies_TableRecords.cpp);
// the index questions, bulk operations and table changes add their
// methods to the same class.
//
// What it keeps true, and why:
// - One SQL node owns a proxy (Owner) and frees it. Others watch it through
//   its lifetime monitor (GetLifetimeMontior) or a destroy notification,
//   never through a raw pointer that could outlive it. A notification is
//   removed by the token its registration answered.
// - Every buffer is the record length + 4 bytes. FRecordBufferOrg is the
//   proxy's own buffer; the current one (GetRecordBuffer) may be a buffer
//   swapped in or, during an iteration without copies, the cursor's own
//   row. Iterate puts the proxy's pointer back on every path.
// - CurIndex is "$$$UnKnOwN$$$" until an index is set; SetIndex compares
//   index names exactly, so a name in another letter case switches again.
// - Inserts in batch mode are collected into a stream of at most 512 rows,
//   [Int32 0, Int32 count, then per row Int32 length and the record], sent
//   whole and reused; a table with a BLOB column posts every row itself
//   (a batched record cannot carry its BLOBs).
// - A range key shortens by its trailing values that store nothing, except
//   a single NULL, which stays a NULL key; the key handed to the cursor has
//   as many fields as were kept.
// - Destruction never raises on closing the cursor: a failure is converted
//   and written to the server engine's event log.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllVariant.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Support.h"

class TzdCompKeyDescriptor;
class TzdFieldsDescriptor;
class TzdSqlDatabaseProxy;
class TzdSqlNode;
enum TzdSqlOpenmode : uint8_t;

// The index name of a proxy on which no index was set.
inline constexpr char16_t kzdSqlUnknownIndex[] = u"$$$UnKnOwN$$$";
// The rows one batch of BatchPostMode sends at most.
inline constexpr int32_t kzdSqlBatchPostRows = 512;

using TzdSqlVariantArray = std::vector<TzdVariant>;
// Called with the proxy when it is destroyed.
using TzdSqlTableProxyEvent = std::function<void(TzdSqlTableProxy* aSender)>;
// Called for each row of Iterate: true goes on.
using TzdSqlRowIterator = std::function<bool(void* aCookie)>;
// Called for each key of IterateIndex with the cursor's key arguments (the
// record reference and the key): true goes on.
using TzdSqlKeyIterator = std::function<bool(void* aCookie, int64_t aRefNr, const void* aKey)>;

class TzdSqlTableProxy : public TzdLifetimeTrackedObject {
 public:
  ZD_CLASS_NAME(TzdSqlTableProxy)

  // A proxy over aCursor (taken over unless LeaveCursorOpen is set later).
  // aName is replaced by the cursor's own spelling when they differ only in
  // letter case. aOwnDatabase: the proxy releases aDataBase when it goes.
  TzdSqlTableProxy(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, TzdSqlAbstractCursor* aCursor,
                   std::u16string_view aName, std::u16string_view aAlias, TzdSqlOpenmode aOpenMode, bool aOwnDatabase);
  ~TzdSqlTableProxy() override;
  // The field proxies (CreateFieldProxies) and the buffers, every field
  // NULL.
  void AfterConstruction() override;
  // Destroy notifications, external indexes, buffers, the temporary-table
  // entry, the cursor (unless left open), the own database proxy.
  void BeforeDestruction() override;

  // --- the cursor ---------------------------------------------------------------
  TzdSqlAbstractCursor* GetCursor() const { return stpCursor; }
  // Frees the live result cursor when there is one, else the table cursor
  // (its close-request handler cleared first), unless it is already being
  // destroyed.
  void Close();
  // Forgets the cursor without closing it.
  void ReleaseCursor() { stpCursor = nullptr; }
  // The two proxies exchange cursors (both lose their close-request
  // handlers); aSourceTable goes, closing this proxy's former cursor; this
  // proxy's fields follow the new cursor and the source's index is set
  // again. The tables must have the same fields in the same order.
  void TransplantCursorFrom(TzdSqlTableProxy* aSourceTable);

  // --- fields -------------------------------------------------------------------
  int32_t FieldCount() const { return FieldList.Count(); }
  // EzdRangeError "Field Index out of range (n)" outside 0 .. FieldCount - 1.
  TzdSqlFieldProxy* FieldC(int32_t aIndex) const;
  // Unchecked.
  TzdSqlFieldProxy* FieldNC(int32_t aIndex) const { return FieldList.GetItem(aIndex); }
  // Letter case ignored; nil when none.
  TzdSqlFieldProxy* FieldByName(std::u16string_view aName) const { return FieldList.FieldByName(aName); }
  int32_t VisibleFieldCount() const;
  // EzdInternalSQLException "No visible fields in table" when every field
  // is hidden.
  TzdSqlFieldProxy* FirstVisibleField() const;
  TzdSQLFieldList& GetFieldList() { return FieldList; }

  // --- rows and navigation (zdsqlProxies_TableRecords.cpp) ----------------
  // Before the first row, then Next.
  virtual bool First();
  // After the last row, then Prior.
  virtual bool Last();
  // The next / previous row into the record buffer, without a lock; true
  // when a row was read (NoRecord follows).
  virtual bool Next();
  virtual bool Prior();
  // The cursor stands at the end.
  bool Eof();
  // Moves to the next row without reading it; true when there was none.
  // NoRecord is set either way.
  bool RangeIsEmpty();
  // Every field NULL; NoRecord.
  virtual void NullRecord();
  void ClearNoRecordFlag() { NoRecord = false; }
  bool GetNoRecord() const { return NoRecord; }
  // The rows the cursor's filters pass (the cursor's failure raises
  // EzdSqlTableProxyException).
  virtual uint32_t GetRecordCount();
  // The ID of the row an external index delivers, 0 without a current row,
  // else the cursor's record reference.
  virtual int64_t GetCurrentRecordID();
  // Positions on the row aID and reads it with aLockType: the code.
  virtual uint32_t GetRecordByID(int64_t aID, TzdLockType aLockType);
  // Reads row aID into the record buffer: the code.
  uint32_t GetRecordByIDDirect(int64_t aID);
  // A new row: every field in its initial state (NULL).
  void Insert();
  // The cursor writes the default values into the record buffer.
  void SetDefaults();
  // Inserts the record buffer (defaults, auto-increment, validation): the
  // code; a refusal raises EzdSqlDatabaseProxyException unless
  // aResultChecked. A new auto-increment value becomes the database
  // proxy's and the server database's last one. In batch mode the row is
  // only collected (0).
  uint32_t Post(bool aResultChecked);
  // The same without defaults and outside batch mode; never raises.
  uint32_t PostNoDefaults();
  // Writes the record buffer over the current row and releases its lock.
  uint32_t Update();
  uint32_t Delete();
  // Collects later Posts into batches (assertion: not in batch mode).
  void BeginBatchPostMode();
  // Sends the last batch unless aCancel, leaves batch mode (assertion: in
  // batch mode).
  void EndBatchPostMode(bool aCancel);
  bool GetBatchPostMode() const { return BatchPostMode; }
  // aNewBuffer becomes the record buffer; answers the previous one.
  uint8_t* SwapRecordBuffer(uint8_t* aNewBuffer);
  // Calls aIterator for each row (of the external index in use, else of
  // the cursor in its order, backward with aBackward) while it answers
  // true. Without aCopyData the cursor points the record buffer at its own
  // row instead of copying it; the proxy's pointer is restored afterwards.
  // NoRecord is set at the end.
  virtual void Iterate(const TzdSqlRowIterator& aIterator, void* aCookie, bool aBackward, bool aCopyData);
  // Calls aIterator for each key of the current index, forward, while it
  // answers true.
  void IterateIndex(const TzdSqlKeyIterator& aIterator, void* aCookie);

  // --- index and ranges (zdsqlProxies_Table.cpp) ------------------------------
  // An external index of that name becomes the one in use; the current
  // name (compared exactly) changes nothing; otherwise the cursor switches
  // (EzdSqlDatabaseProxyException "Unable to set active index to ..." with
  // the cursor's code).
  virtual void SetIndex(const std::u16string& aIndexName);
  // Limits the cursor to the keys between the two bounds of the current
  // index (see the unit's head for the key's length); a refusal raises
  // EzdSqlTableProxyException. The record buffer's contents are lost.
  virtual void SetRange(const TzdSqlVariantArray& aStartValues, const TzdSqlVariantArray& aEndValues, int32_t aLowCount,
                        int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit, int32_t aPartialLength);
  // Equality on the first key field.
  void SetRange1(const TzdVariant& aValue);
  void ClearRange();
  // The key fields of the current index's composite key, 0 for another key.
  virtual int32_t GetSegments();
  // The cursor's current index number (EzdSqlTableProxyException on
  // failure).
  int32_t GetCurrentIndexIndex();
  const std::u16string& GetCurIndex() const { return CurIndex; }
  bool GetInSetRange() const { return FInSetRange; }

  // --- external indexes ----------------------------------------------------------
  bool HasExternalIndices() const { return ExternalIndices.Count() > 0; }
  // Frees every external index table; none is in use afterwards.
  void RemoveExternalIndices();
  TzdSqlTableProxy* GetExternalIndexTable() const { return ExternalIndexTable; }

  // --- notifications --------------------------------------------------------------
  // Nothing without a cursor; nil once the database proxy prepared its
  // destruction.
  virtual void SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler> aRequestCloseHandler);
  // Registers aEvent (the same event may be registered more than once);
  // answers the registration's token.
  virtual int64_t AddDestroyNotifification(TzdSqlTableProxyEvent aEvent);
  // Removes the registration of aToken (nothing for an unknown token).
  virtual void RemoveDestroyNotifification(int64_t aToken);

  // --- other -----------------------------------------------------------------------
  // Catalog tables limit their rows to a query; nothing here.
  virtual void TryToLimit(TzdSqlNode* aSQLSelect) { (void)aSQLSelect; }
  // The cursor asks for nested transactions / is a wrapper cursor.
  bool IsForceNested() const;
  bool IsWrapper() const;
  // The database's effective option "NONSTRICTASSIGNMENT" is "1" (read
  // once; an empty value is read again next time).
  bool UseNonStrictAssignment();

  // --- properties ---------------------------------------------------------------
  const std::u16string& GetName() const { return FName; }
  const std::u16string& GetAlias() const { return FAlias; }
  void SetAlias(const std::u16string& aAlias) { FAlias = aAlias; }
  TzdSqlDatabaseProxy* GetDatabase() const { return FDataBase; }
  TzdObject* GetOwner() const { return FOwner; }
  void SetOwner(TzdObject* aOwner) { FOwner = aOwner; }
  uint8_t* GetRecordBuffer() const { return static_cast<uint8_t*>(FRecordBuffer); }
  uint8_t* GetRecordBufferOrg() const { return FRecordBufferOrg.get(); }
  int32_t GetRecordLen() const { return FRecordLen; }
  bool GetIsTemp() const { return FIsTemp; }
  void SetIsTemp(bool aValue) { FIsTemp = aValue; }
  bool GetLeaveCursorOpen() const { return FLeaveOpen; }
  void SetLeaveCursorOpen(bool aValue) { FLeaveOpen = aValue; }
  bool GetIsOld() const { return FIsOld; }
  void SetIsOld(bool aValue) { FIsOld = aValue; }
  bool GetIsMetaTable() const { return FIsMetaTable; }
  void SetIsMetaTable(bool aValue) { FIsMetaTable = aValue; }
  bool GetIsReadOnly() const { return FIsReadOnly; }
  void SetIsReadOnly(bool aValue) { FIsReadOnly = aValue; }
  TzdSqlOpenmode GetOpenMode() const { return stpOpenMode; }
  // The live result cursor, or nil.
  TzdSqlAbstractCursor* GetMappingCursor() const { return FMappingCursor; }
  // The table's fields (nil without a cursor).
  TzdFieldsDescriptor* GetFieldsDescriptor() const;

  // Read and written by query evaluation.
  std::vector<TzdSqlNode*> GlobalFilter;
  std::u16string DebugComment;
  bool IsJoinResult = false;
  bool Fetched = false;

 protected:
  // Fills the field list: one TzdSqlFieldProxy per field of the cursor's
  // layout (catalog tables make their own column classes).
  virtual void CreateFieldProxies();
  // Registers aIndexTable (taken over) as the external index aName.
  void AddExternalIndexTable(const std::u16string& aName, TzdSqlTableProxy* aIndexTable);

  TzdSqlAbstractCursor* stpCursor = nullptr;
  TzdSqlAbstractCursor* FMappingCursor = nullptr;
  TzdSQLFieldList FieldList{this};
  bool NoRecord = true;

 private:
  struct TzdBufferDeleter {
    void operator()(uint8_t* aBuffer) const;
  };
  using TBuffer = std::unique_ptr<uint8_t, TzdBufferDeleter>;
  struct TDestroyNotification {
    int64_t Token = 0;
    TzdSqlTableProxyEvent Event;
  };

  static TBuffer NewBuffer(int32_t aRecordLen);
  // Sends the collected rows (EzdSqlDatabaseProxyException on refusal) and
  // makes the stream ready for the next batch.
  void SendBatch();
  // The insert of Post and PostNoDefaults with its auto-increment
  // bookkeeping.
  uint32_t InsertRow(uint8_t aOptions, bool aResultChecked);
  // Builds one bound of SetRange into aKey: the key fields kept (0: no
  // bound) and whether the partial field is among them.
  int32_t BuildRangeKey(const TzdSqlVariantArray& aValues, int32_t aCount, int32_t aPartialLength, uint8_t* aKey,
                        bool& aPartialKept);
  // The current index's composite key descriptor, or nil.
  TzdCompKeyDescriptor* CurrentCompKey();
  // The cursor's auto-increment value (false when it cannot be read).
  bool ReadAutoInc(uint32_t& aValue);
  // Close, with a failure converted and logged.
  void CloseLogged();

  std::u16string FName;
  std::u16string FAlias;
  TBuffer KeyBuffer1;
  TBuffer KeyBuffer2;
  void* FRecordBuffer = nullptr;
  TBuffer FRecordBufferOrg;
  TzdSqlDatabaseProxy* FDataBase = nullptr;
  std::u16string CurIndex = kzdSqlUnknownIndex;
  bool FIsTemp = false;
  bool FLeaveOpen = false;
  int32_t FRecordLen = 0;
  TzdObject* FOwner = nullptr;
  bool FIsOld = false;
  bool FIsMetaTable = false;
  bool FIsReadOnly = false;
  bool FInSetRange = false;
  bool BatchPostMode = false;
  int32_t BatchPostCount = 0;
  std::unique_ptr<TzdMemoryStream> BatchPostStream;
  TzdFastStringListIC ExternalIndices;  // name -> TzdSqlTableProxy (owned)
  TzdSqlTableProxy* ExternalIndexTable = nullptr;
  int64_t ExternalIndexIterationID = 0;
  std::vector<TDestroyNotification> fDestroyNotification;
  int64_t fNextNotificationToken = 0;
  std::u16string fUseNonstrict;
  bool fOwnDatabase = false;
  TzdSqlOpenmode stpOpenMode = TzdSqlOpenmode(0);
};
