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
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlCachedOption.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Support.h"

class TzdCompKeyDescriptor;
class TzdDataDictionary;
class TzdFieldsDescriptor;
class TzdIndexDescriptor;
class TzdIndexFieldDef;
class TzdLocaleDescriptor;
class TzdMainIndicesDescriptor;
class TzdServerTableCursor;
class TzdSqlContext;
class TzdSqlDatabaseProxy;
class TzdSqlFieldDefList;
class TzdSqlForeignKeyConstraint;
class TzdSqlNode;
enum TzdSqlOpenmode : uint8_t;
enum TzdSqlReferenceAction : uint8_t;
enum TzdSqlDefaultType : uint8_t;

// The index name of a proxy on which no index was set.
inline constexpr char16_t kzdSqlUnknownIndex[] = u"$$$UnKnOwN$$$";
// The rows one batch of BatchPostMode sends at most.
inline constexpr int32_t kzdSqlBatchPostRows = 512;

using TzdSqlVariantArray = std::vector<TzdVariant>;
using TzdSqlStringArray = std::vector<std::u16string>;

// One key field of an index as reported to callers.
struct TzdSqlIndexSegmentInfo {
  int32_t FieldNo = 0;  // in this table
  bool IgnoreCase = false;
  bool Ascending = true;
  bool IsTextKey = false;
  TzdNullBehaviour NullBehaviour = nbTop;
  TzdLocaleDescriptor* siLocale = nullptr;  // the key field's effective locale (not owned)
};
using TzdSqlIndexSegmentInfoArray = std::vector<TzdSqlIndexSegmentInfo>;
// Called with the proxy when it is destroyed.
using TzdSqlTableProxyEvent = std::function<void(TzdSqlTableProxy* aSender)>;
// Called for each row of Iterate: true goes on.
using TzdSqlRowIterator = std::function<bool(void* aCookie)>;
// Called for each key of IterateIndex with the cursor's key arguments (the
// record reference and the key): true goes on.
using TzdSqlKeyIterator = std::function<bool(void* aCookie, int64_t aRefNr, const void* aKey)>;
// The field number of a column name of aDictionary (query evaluation's
// ORDER BY resolver); raises for a name it cannot resolve.
using TzdSqlFieldResolver =
    std::function<int32_t(TzdSqlContext* aContext, TzdDataDictionary* aDictionary, const std::u16string& aName)>;
// Builds the index that describes an ordering of aDictionary's rows (a
// standalone descriptor with aBuildStandalone); the caller frees it.
using TzdSqlIndexBuilder = std::function<TzdIndexDescriptor*(
    TzdSqlContext* aContext, TzdDataDictionary* aDictionary, const TzdSqlFieldResolver& aResolveColumn,
    bool aCaseSensitive, bool aIgnoreComposites, bool aBuildStandalone)>;

// A column ALTER TABLE ADD adds. A locale descriptor is made when Locale,
// Codepage or a flag is set; IncStart and IncStep count for an AutoInc
// column (neither may be 0).
// One output column of a live result: a base column of that name, or
// (Expression set) a computed column: its SQL text over the base table's
// fields and the type, size and decimals of its result field.
struct TzdSqlLiveColumn {
  std::u16string Name;
  TzdSqlNode* Expression = nullptr;
  std::u16string SqlText;
  TzdFieldType Type = zdtNullString;
  int32_t Size = 0;
  int32_t Decimals = 0;
};

// What the live results of one SELECT keep between its executions: the
// result dictionary made last, shared with the cursors made since, and the
// key of its layout. Prefix is the caller's part of the key (the database
// and its structure generation); empty, nothing is kept.
struct TzdSqlLiveLayout {
  std::u16string Prefix;
  std::u16string Key;
  std::shared_ptr<TzdDataDictionary> Dictionary;
  // The live result kept for the next execution (core/zdsqlLiveKit.h).
  std::shared_ptr<class TzdSqlLiveKit> Kit;
};

struct TzdSqlAddFieldArgs {
  std::u16string Name;
  TzdFieldType Type = zdtInt32;
  int32_t Units = 0;
  int32_t Decimals = 0;
  int32_t IncStart = 1;
  int32_t IncStep = 1;
  std::u16string Description;
  int32_t Locale = 0;
  int32_t Codepage = 0;
  TzdSqlDefaultType DefaultType = TzdSqlDefaultType(0);  // dtNull
  TzdVariant DefaultValue;
  bool Required = false;
  bool IgnoreSymbols = false;
  bool IgnoreNonSpace = false;
  bool IgnoreWidth = false;
  bool IgnoreKanaType = false;
  bool UseStringSort = false;
};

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
  // The proxy's cursor goes to the caller, which owns it from here (its
  // close handler cleared); aCursor, another cursor on the same table,
  // takes its place in record order and the fields read through it.
  TzdSqlAbstractCursor* ExchangeCursor(TzdSqlAbstractCursor* aCursor);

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
  // Makes aID the current record's ID (0: the cursor's own again) for a
  // caller that replays a row it read earlier from a copy of its record
  // (with SwapRecordBuffer); gives the previous setting back.
  int64_t SwapCurrentRecordID(int64_t aID);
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
  virtual void ClearRange();
  // The key fields of the current index's composite key, 0 for another key.
  virtual int32_t GetSegments();
  // The cursor's current index number (EzdSqlTableProxyException on
  // failure).
  int32_t GetCurrentIndexIndex();
  const std::u16string& GetCurIndex() const { return CurIndex; }
  bool GetInSetRange() const { return FInSetRange; }

  // --- index questions (zdsqlProxies_TableIndexes.cpp) ---------------------
  // Own indexes (0 without cursor or indices descriptor), then external
  // ones.
  int32_t IndexCount();
  // Own index names by number, then external ones; any other number
  // kzdSqlUnknownIndex.
  std::u16string IndexName(int32_t aIndex);
  // The own index's number, -1 when absent (external indexes are not
  // found here).
  int32_t GetIndexIndex(std::u16string_view aIndexName);
  // An own or external index of that name (letter case ignored).
  bool IndexExists(std::u16string_view aIndexName);
  // An external index answers with its own properties, its field numbers
  // translated to this table's columns of the same names. A key that is
  // not composite gives aIndexFieldCount 0 and leaves aSegmentInfo alone.
  void GetIndexProperties(std::u16string_view aIndexName, TzdIndexDups& aDups, bool& aFiltered,
                          int32_t& aIndexFieldCount, TzdSqlIndexSegmentInfoArray& aSegmentInfo,
                          std::u16string& aConstraintName);
  // The indexes that start with aField (external ones first), appended to
  // aIndexRefs: their count.
  int32_t IndexesOnField(TzdSqlFieldProxy* aField, bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                         bool aMustSupportRangeIntervals, TzdSqlStringArray& aIndexRefs);
  // The first own index whose leading key fields are aFields in order, ""
  // when none; aIndexRefs comes back empty.
  std::u16string IndexOnFields(const std::vector<TzdSqlFieldProxy*>& aFields, bool aMustBeCaseInsensitive,
                               bool aMustHaveNulls, bool aMustSupportRangeIntervals, TzdSqlStringArray& aIndexRefs,
                               bool aMustBeCaseSensitive);
  // An unfiltered unique index (idNull too with aAcceptNulls) whose key
  // columns are all in aFieldNames.
  bool HasUniqueKeyOn(const TzdSqlStringArray& aFieldNames, bool aAcceptNulls);
  // An unfiltered index whose key columns below aStopAt stand at the same
  // positions in aFieldNames.
  bool HasKeyOn(const TzdSqlStringArray& aFieldNames, int32_t aStopAt);
  // The first own index that starts with the column: "Index: name -
  // Constraint: constraint" in aRefKey. A missing column raises.
  bool AnyKeyRefersTo(std::u16string_view aColumnName, std::u16string& aRefKey);
  // aPrefix followed by the first of 0, 1, 2 ... that names no index.
  std::u16string UniqueKeyName(std::u16string_view aPrefix);
  // The first own index with that constraint name; none gives "" with
  // aAcceptFailure, else EzdSqlProxyException.
  std::u16string IndexNameByProperty(std::u16string_view aConstraintName, bool aAcceptFailure);
  bool CurrentIndexIsFulltext();
  // Index number aIndex is one the SQL engine made ("$SQL$" name).
  bool IsSqlKey(int32_t aIndex);
  // A default index is set and is not the built-in sequential one.
  bool HasDefaultIndex();
  // The default index's name, "" when none is set.
  std::u16string DefaultIndex();
  // The index's worst-case node fits the usable block size of the
  // table's file.
  bool IndexFitsBlockSize(TzdIndexDescriptor* aIndexDescriptor);
  // Raises when a named unique (idNull) index on exactly these fields in
  // this order exists.
  void CheckThatUniqueKeyDoesNotExist(const std::vector<TzdIndexFieldDef>& aColumns);

  // --- index changes (zdsqlProxies_TableIndexes.cpp) -----------------------
  // Adds and builds the index from segment definitions (aIndexProperty: its
  // constraint name); refusals raise.
  void AddIndex(const std::u16string& aName, TzdIndexDups aDups, bool aDefault,
                const std::vector<TzdIndexFieldDef>& aColumns, const std::u16string& aIndexProperty);
  // Adds and builds an index over named columns (BLOB columns left out,
  // text ones ignoring case with aCaseInsensitive). An index of that name
  // goes first, but only once the new one is known to fit; one that does
  // not fit, or that the cursor refuses, is reported by the result code
  // (0: made).
  uint32_t AddIndex(const std::u16string& aName, const TzdSqlStringArray& aColumns, TzdIndexDups aDups, bool aDefault,
                    bool aCaseInsensitive);
  // Makes the index current, adding it as the new default first when the
  // table lacks it; false when it does not fit the block size.
  bool AddAndSetIndex(const TzdIndexDescriptor* aIndexDescriptor);
  // Drops the index through the table cursor; a refusal raises
  // EzdSqlTableProxyException.
  void DeleteIndex(const std::u16string& aIndexName);

  // --- table changes (zdsqlProxies_TableAlter.cpp, zdsqlProxies_TableKeys.cpp) ---
  // Each change is made on a copy of the table's dictionary, whose old
  // fields map to the new ones of the same name, and applied by the
  // server's restructure, run to its end here; the proxy's cursor is
  // closed first (the caller opens the table again). A column the table
  // lacks raises EzdInternalSQLException "Column %s not found in table"
  // before anything changes. The forms that answer a code answer the
  // restructure's (0: done); the others raise it.
  uint32_t AddField(const TzdSqlAddFieldArgs& aArgs);
  uint32_t DeleteField(const std::u16string& aName);
  // The column keeps its values.
  uint32_t RenameField(const std::u16string& aOldName, const std::u16string& aNewName);
  // aIgnore: values the new type cannot hold are fitted (best fit) instead
  // of failing the change. aNewLocaleDesc: copied into the field (nil:
  // none).
  uint32_t CastField(const std::u16string& aColumnName, TzdFieldType aNewType, int32_t aNewDecimalPlaces,
                     int32_t aNewSize, const TzdLocaleDescriptor* aNewLocaleDesc, bool aIgnore);
  // 0 without a restructure when the field has no default.
  uint32_t ClearDefaultValue(const std::u16string& aFieldName);
  // A value of a kind the field type does not take raises "Type mismatch
  // in DEFAULT expression for field ..." before anything changes.
  uint32_t SetDefaultValue(const std::u16string& aFieldName, const TzdVariant& aValue);
  // The first set of aEmpty, aNewGuid, aCurrentUser; else the current
  // date-time (one of the three date flags must be set).
  uint32_t SetDefaultSpecial(const std::u16string& aFieldName, bool aEmpty, bool aDate, bool aTime, bool aDatetime,
                             bool aNewGuid, bool aCurrentUser);
  // 0 without a restructure when the flag is unchanged.
  uint32_t AlterRequiredConstraint(const std::u16string& aFieldName, bool aNewRequired);
  uint32_t SetColumnDescription(const std::u16string& aFieldName, const std::u16string& aNewDescription);
  // The description of the table's file.
  uint32_t SetDescription(const std::u16string& aNewDescription);
  // Named aName, or "$SQL$DEFAULTCHECK" with the first number no rule of
  // the table has; the text must be one stand-alone condition.
  void AddCheckConstraint(const std::u16string& aName, const std::u16string& aExpression);
  // False, with the cursor open, when the table has no rule of that name.
  bool DropCheckConstraintByName(const std::u16string& aName);
  // The default index becomes aIndexName's (none when the table has no
  // such index); a refusal raises EzdSqlDatabaseProxyException.
  void SetDefaultIndex(const std::u16string& aIndexName);
  // Makes the listed columns required; restructures only when a flag
  // changed (a refusal raises EzdSqlDatabaseProxyException).
  void EnsureRequired(const TzdSqlStringArray& aFieldList);
  // This table holds a foreign key to aTableName, or one of its CHECK
  // constraints names that table.
  bool RefersTo(const std::u16string& aTableName);
  // A CHECK constraint of this table names the column of that table (an
  // empty column: the table).
  bool RefersTo(const std::u16string& aTableName, const std::u16string& aColumnName);
  // Some table's reference uses the index; aRefTableName: the last such
  // table.
  bool IndexHasReferences(const std::u16string& aIndexName, std::u16string& aRefTableName);

  // --- foreign keys (zdsqlProxies_TableKeys.cpp) ----------------------------------
  // This table as the detail: the master's reference first (through
  // aMasterTable into the same new dictionary for a reference to this very
  // table), then this table with its reference and its detail index
  // "$SQL$FOREIGNKEY$DETAIL$INDEX#<n>$<master>". When this table's change
  // fails, the master's reference is taken out again.
  void AddForeignKeyConstraint(const TzdSqlForeignKeyConstraint& aConstraint, TzdSqlTableProxy* aMasterTable);
  // This table as the master of aDetailTableName's index aDetailIndexName.
  void AddMasterConstraint(const std::u16string& aDetailTableName, const std::u16string& aDetailIndexName,
                           const TzdSqlStringArray& aFieldList, bool aListHasMasterFields,
                           TzdSqlReferenceAction aUpdateAction, TzdSqlReferenceAction aDeleteAction);
  // The same reference added to aDictionary (a new dictionary of this
  // table), without a restructure.
  void AddMasterConstraint2(const std::u16string& aDetailTableName, const std::u16string& aDetailIndexName,
                            const TzdSqlStringArray& aFieldList, bool aListHasMasterFields,
                            TzdSqlReferenceAction aUpdateAction, TzdSqlReferenceAction aDeleteAction,
                            TzdDataDictionary* aDictionary);
  // Takes out the first reference to aRefTableName (through aRefIndex when
  // given; over aLocalIndex's key fields when that names a fitting index)
  // and restructures.
  void RemoveConstraint(const std::u16string& aRefTableName, const std::u16string& aRefIndex,
                        const std::u16string& aLocalIndex);

  // --- bulk operations (zdsqlProxies_TableBulk.cpp) -----------------------------
  // Row-by-row copies run in the database proxy's bulk-copy level (a
  // nested snapshot in which only temporary tables are written): committed
  // at the end; on a failure that level alone is rolled back and the
  // failure passed on. New tables are anonymous temporary tables.
  // One definition per field proxy, in order: the type as SQL sees it, not
  // required, no default, the effective locale copied.
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> ExtractFieldDef();
  // "IndexOnAllFields" over every field of aDictionary, ascending, NULLs
  // first; text fields ignore case unless aCaseSensitive. Large-object
  // fields (the BLOB types and byte arrays) are left out with
  // aIgnoreComposites, else refused (EzdSqlTableProxyException).
  static TzdIndexDescriptor* BuildIndexOnAllFields(TzdSqlContext* aContext, TzdDataDictionary* aDictionary,
                                                   const TzdSqlFieldResolver& aResolveColumn, bool aCaseSensitive,
                                                   bool aIgnoreComposites, bool aBuildStandalone);
  // Orders the rows of a temporary table by the index aIndexBuilder makes:
  // that index becomes current (one of its name with another key is
  // replaced), or, when its key is too wide for the block, the records
  // are rewritten in that order. 0, or the physical sort's code; a table
  // that is not temporary raises "Error setting sorting index".
  uint32_t Sort(TzdSqlContext* aContext, const TzdSqlIndexBuilder& aIndexBuilder,
                const TzdSqlFieldResolver& aResolveColumn, bool aCaseSensitive, bool aIgnoreComposites);
  // Sorts on all fields; true when two neighbours are equal under that
  // order's rules and neither has a NULL field.
  bool HasDuplicates(TzdSqlContext* aContext, bool aCaseSensitive);
  // One row of each run of rows the all-fields order finds equal (two
  // NULLs equal; text by the order's case rule). Fields left out of the
  // order (large objects with aIgnoreComposites) are compared by value.
  // aIsPresorted: the rows already stand in such an order.
  TzdSqlTableProxy* CopyUnique(TzdSqlContext* aContext, TzdObject* aOwner, bool aCaseSensitive, bool aCopyBlobs,
                               bool aIgnoreComposites, bool aIsView, bool aIsPresorted);
  // At most aRecordCount rows: from First when aLimitBegin is 0, else from
  // the row aLimitBegin calls of Next reach from the current position
  // (none when they run past the last row).
  TzdSqlTableProxy* CopyLimited(TzdObject* aOwner, int64_t aRecordCount, int64_t aLimitBegin, bool aCopyBlobs,
                                bool aIsView);
  // Every row, in a new table ordered by "#SORTINDEX" over all fields that
  // are not BLOBs (its index when the key fits the block, else its
  // records rewritten in that order and no index set).
  TzdSqlTableProxy* CopySortedOnAllFields(TzdObject* aOwner);
  // A copy of every row whose first columns take aNewNameList's names,
  // owned by this proxy's owner.
  TzdSqlTableProxy* RenameColumns(const TzdSqlStringArray& aNewNameList, bool aIsView);
  // A table aNewTableName of aTargetDatabase with this table's structure
  // (aThinCopy: no indexes but the sequential one, no references), its
  // fields renamed by position and without descriptions, and with
  // aCopyData this table's rows. A table of that name is replaced only
  // once the new one is complete: a failure leaves it as it was and
  // nothing new behind.
  void CloneTable(std::u16string_view aTargetDatabase, const std::u16string& aNewTableName, bool aCopyData,
                  const TzdSqlStringArray& aNewColumnNames, bool aThinCopy);
  // A second proxy over a duplicate of the cursor (write access forced).
  TzdSqlTableProxy* Duplicate(TzdObject* aOwner);
  // Deletes every row the cursor sees.
  void Empty();

  // --- external indexes (zdsqlProxies_TableExternal.cpp) -------------------------
  // Makes the external index aName over one to three columns (in their
  // order): an anonymous index table of those columns and "$$REC#", each
  // row's record ID, indexed by aName and filled in a transaction level
  // of its own. False, with nothing made, for no or four or more
  // columns, when an index of at least as many key fields starts with the
  // first two of them (HasKeyOn), or when a unique key covers the first
  // alone. A taken name raises
  // EzdInternalSQLException; a failure rolls back only the level this call
  // opened, frees the index table and is passed on.
  bool AddExternalIndex(const std::u16string& aName, const TzdSqlStringArray& aColumns);
  bool HasExternalIndices() const { return ExternalIndices.Count() > 0; }
  // Frees every external index table; none is in use afterwards.
  void RemoveExternalIndices();
  TzdSqlTableProxy* GetExternalIndexTable() const { return ExternalIndexTable; }

  // --- live results (zdsqlProxies_TableLive.cpp) ------------------------------------
  // Makes this proxy a live result: its cursor (the base table's) is
  // wrapped in a mapping cursor (GetMappingCursor, which owns the base
  // cursor from then on) whose layout is aFieldList's columns, then the
  // hidden key fields of the current index. aFilterText: the WHERE
  // condition's SQL text, added to the base cursor as an SQL record filter
  // (refused: EzdSqlDatabaseProxyException with the code). A computed
  // column raises 12289 until query evaluation's column calculator exists.
  // aLayout, when given, lends the result dictionary of an earlier call of
  // the same layout key and keeps this one's; the mapping handler carries
  // the key (the reply writes the bytes of the same key again).
  void SetMappingCursor(TzdSqlContext* aContext, const std::u16string& aFilterText,
                        const std::vector<TzdSqlLiveColumn>& aFieldList, TzdSqlLiveLayout* aLayout = nullptr);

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
  // A kept live result (core/zdsqlLiveKit.h): aMapping, a mapping cursor
  // over this proxy's cursor, is the one lent now (nil: none); both
  // cursors forgotten, not freed, when the lent cursor owns them.
  void LendMappingCursor(TzdSqlAbstractCursor* aMapping) { FMappingCursor = aMapping; }
  void ForgetLiveCursors() {
    FMappingCursor = nullptr;
    stpCursor = nullptr;
  }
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
  // Copies aFields and the record ID of every row into aIndexTable's
  // columns of the same positions, with batch posting.
  void FillExternalIndex(TzdSqlTableProxy* aIndexTable, const std::vector<TzdSqlFieldProxy*>& aFields);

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
  // The table's indices descriptor (nil without cursor or indexes), their
  // count and the one of a name (letter case ignored; nil when none).
  TzdMainIndicesDescriptor* OwnIndices() const;
  int32_t OwnIndexCount() const;
  TzdIndexDescriptor* OwnIndexByName(std::u16string_view aIndexName) const;
  // The own indexes, then those of the external index tables.
  std::vector<TzdIndexDescriptor*> AllIndexes() const;
  // The cursor as a table cursor, which alone adds and drops indexes
  // (12289 for any other).
  TzdServerTableCursor* IndexableCursor();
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
  TzdSqlCachedOption fUseNonstrict;
  bool fOwnDatabase = false;
  TzdSqlOpenmode stpOpenMode = TzdSqlOpenmode(0);
};

// Batch post mode on a table for a scope: the rows collected are sent by
// Finish, and discarded when the scope ends without it (a failure on the
// way keeps its own exception).
class TzdSqlBatchPost {
 public:
  explicit TzdSqlBatchPost(TzdSqlTableProxy* aTable) : bpTable(aTable) { bpTable->BeginBatchPostMode(); }
  ~TzdSqlBatchPost();
  void Finish();
  TzdSqlBatchPost(const TzdSqlBatchPost&) = delete;
  TzdSqlBatchPost& operator=(const TzdSqlBatchPost&) = delete;

 private:
  TzdSqlTableProxy* bpTable;
  bool bpOpen = true;
};
