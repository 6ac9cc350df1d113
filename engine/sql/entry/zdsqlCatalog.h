// The system catalog: 25 read-only tables whose names begin with "#"
// ("#TABLES", "#FIELDS", "#PROCEDURES" ...). A catalog table is a table
// proxy without a cursor of its own that computes its rows one at a time
// from the database's dictionaries, the routine dictionary, the function
// resolvers, the locale and code-page lists, the session's aliases and the
// server components' settings. Its columns are field proxies
// (TzdSqlDicField) that compute their value for the current row.
//
// The database proxy makes one through zdSqlCreateCatalogTable (the
// registry position of the upper-cased name). Here: the registry, the base
// classes, and the declarations of every catalog class; the rows are built
// in zdsqlCatalog_Tables.cpp (tables, fields, indexes, files),
// zdsqlCatalog_Constraints.cpp (constraints, schemas),
// zdsqlCatalog_Environment.cpp (collations, code pages, settings) and
// zdsqlCatalog_Routines.cpp (routines, triggers and function libraries).
//
// What the catalog keeps true, and why:
// - Each column is bound to the column of the same number of the catalog's
//   own anonymous result table (made with the catalog, from the columns'
//   names, types and sizes), so it answers its type, size and locale as any
//   column does. That table stays empty until the evaluator needs an
//   ordinary table (ForceCache); FillCache copies every row into it once,
//   in the bulk-copy transaction, and from then on it answers every read.
// - A TABLE_NAME = constant condition limits the table-walking catalogs to
//   one table, but only a condition on this catalog's own column: bound to
//   it, or qualified by the catalog's name or alias. A condition on another
//   table's TABLE_NAME never drops this catalog's rows.
// - The tables whose names contain "$SQL$" (the routine dictionary's) are
//   never listed.
// - Operations that need a cursor (Last, Prior, index and range questions)
//   are answered through the cache, made on demand where the operation can
//   be virtual here; backward iteration is refused (12289).
// - "#SERVER_SETTINGS" never shows the value of a secret setting: a setting
//   whose name marks it as a password, key or secret reads "***".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/sql/core/zdsqlCatalog_Interface.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"

class TzdDataDictionary;
class TzdReferenceDescriptor;
class TzdBaseCustomDescriptor;
class TzdSqlCheckValidationDescriptor;
class TzdSqlDicTable;
class TzdBaseSqlFunctionResolver;
class TzdBaseSqlFunction;

// The registry, indexed 0 .. 24: names (upper case, the database proxy's
// kzdSqlMetaTableNames) and descriptions.
extern const char16_t* const kzdSqlMetaTableDescriptions[kzdSqlMetaTableCount];
inline const char16_t* const* zdSqlMetaTableNames() { return kzdSqlMetaTableNames; }


// The compact exponent form of a floating value: 15 significant digits, "."
// whatever the locale, no trailing zeros of the mantissa, no "+" and no
// minimum width of the exponent (100 -> "1E2", -0.25 -> "-2.5E-1").
std::u16string zdSqlCompactFloatText(double aValue);

// ---------------------------------------------------------------------------
// Columns

class TzdSqlDicField : public TzdSqlFieldProxy {
 public:
  ZD_CLASS_NAME(TzdSqlDicField)
  TzdSqlDicField(TzdSqlDicTable* aOwnerTable, int32_t aIndex, TzdFieldType aType, int32_t aSize,
                 const std::u16string& aName);

  std::u16string Name() override { return FName; }
  std::u16string Description() override { return std::u16string(); }
  // A catalog column has no null flag: a NULL shows only in the value,
  // which IS NULL on the column (read through this flag) must see.
  bool IsNull() override { return GetValue(nullptr, false, fDicType, false).IsNull(); }
  int32_t GetSize() override { return fDicSize; }
  int32_t GetDecimals() override { return 0; }
  // Cached owner: the cache's column of the same name; else InnerGetValue
  // (NULL on the owner's null row).
  TzdVariant GetValue(TzdSqlContext* aContext, bool aCast, TzdFieldType aAsType, bool aPad) override;
  // Catalog columns are read-only.
  bool SetValue(const TzdVariant& aValue, bool aTruncate, bool aTrimBlanks) override;
  void SetFieldToNull() override {}
  // The column's value for the owner's current row; NULL here.
  virtual TzdVariant InnerGetValue();

  TzdFieldType GetDicType() const { return fDicType; }
  TzdSqlDicTable* GetDicOwner() const;
  // The column's position in the owner's field list.
  int32_t GetPosition() const { return fPosition; }
  void SetPosition(int32_t aValue) { fPosition = aValue; }
  // Binds to the field at the column's position in aCursor (the column
  // number may repeat within a catalog).
  void BindToShape(TzdSqlAbstractCursor* aCursor) { BindTo(aCursor, fPosition); }

 private:
  int32_t fPosition = 0;
  std::u16string FName;
  TzdFieldType fDicType;
  int32_t fDicSize;
};

// A column whose value the owning catalog computes (ColumnValue of its
// class, by column number).
template <class T>
class TzdSqlDicColumn : public TzdSqlDicField {
 public:
  using TzdSqlDicField::TzdSqlDicField;
  TzdVariant InnerGetValue() override { return static_cast<T*>(GetDicOwner())->ColumnValue(GetIndex()); }
};

// ---------------------------------------------------------------------------
// The base class

class TzdSqlDicTable : public TzdSqlTableProxy {
 public:
  ZD_CLASS_NAME(TzdSqlDicTable)
  // aOwner must be given (assertion).
  TzdSqlDicTable(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);
  // The dictionary cache's use, the table lists, the columns and their
  // result table.
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // --- rows ------------------------------------------------------------------------
  // Cached: the cache's; else the class's walk (FirstRow / NextRow) with
  // RecID and the null row kept.
  bool First() final;
  bool Next() final;
  // Through the cache, made and filled on demand.
  bool Last() override;
  bool Prior() override;
  void NullRecord() override;
  uint32_t GetRecordCount() override;
  int64_t GetCurrentRecordID() override;
  // Refused: a catalog row has no record identifier to read by.
  uint32_t GetRecordByID(int64_t aID, TzdLockType aLockType) override;
  // Backward refused (12289). Unlimited: cached once and scanned there;
  // limited: computed directly for the named table.
  void Iterate(const TzdSqlRowIterator& aIterator, void* aCookie, bool aBackward, bool aCopyData) override;

  // --- through the cache -------------------------------------------------------------
  void SetIndex(const std::u16string& aIndexName) override;
  void SetRange(const TzdSqlVariantArray& aStartValues, const TzdSqlVariantArray& aEndValues, int32_t aLowCount,
                int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit, int32_t aPartialLength) override;
  // Nothing to clear before the cache is made (a range needs the cache).
  void ClearRange() override;
  int32_t GetSegments() override;
  void SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler> aRequestCloseHandler) override;
  // The cache's index count, 0 without one.
  int32_t DicIndexCount();

  // --- the limit and the cache ----------------------------------------------------------
  void TryToLimit(TzdSqlNode* aSQLSelect) override;
  // Applies the limit TryToLimit recorded to the walked table list.
  void SetTableList();
  void ForceCache();
  void FillCache();
  TzdSqlTableProxy* GetCache() const { return fCache; }
  bool GetCached() const { return fCached; }
  bool GetNulled() const { return Nulled; }
  int64_t GetRecID() const { return RecID; }
  const std::u16string& GetTableFilter() const { return dtTableFilter; }
  int32_t GetTableFilterCount() const { return dtTableFilterCount; }

  // --- the walked tables -------------------------------------------------------------
  // The current table's position in the full list.
  int32_t GetTableIndex() const;
  const TzdFastStringListIC& GetTableList() const { return dtTableList; }
  const TzdFastStringListIC& GetFullTableList() const { return dtFullTableList; }
  // The current table's name.
  std::u16string CurrentTableName() const;
  // The current table's dictionary (nil when the server gives none).
  TzdDataDictionary* GetCurrentDictionary();
  // The alias of the server database.
  std::u16string DatabaseAlias() const;

 protected:
  // The columns, in order (ColumnValue computes them).
  virtual void DefineColumns() = 0;
  // The class's walk: position on the first row / the next row.
  virtual bool FirstRow() = 0;
  virtual bool NextRow() = 0;
  // Adds a column of class T (a TzdSqlDicField).
  template <class T>
  void AddColumn(int32_t aIndex, TzdFieldType aType, int32_t aSize, const std::u16string& aName) {
    AddDicField(zdCreate<T>(this, aIndex, aType, aSize, aName));
  }
  void AddDicField(TzdSqlDicField* aField);
  void CreateFieldProxies() override;
  // The cache, made and filled.
  TzdSqlTableProxy* FilledCache();

  TzdFastStringListIC dtTableList;
  TzdFastStringListIC dtFullTableList;
  int32_t dtTableIndex = 0;
  int64_t RecID = 0;
  bool Nulled = false;

 private:
  void LoadTableList();
  // The column's own table: its column number is this catalog's.
  bool IsOwnColumn(class TzdSqlFieldRef* aRef);
  void LimitByFactor(class TzdSqlCondFactor* aFactor);
  // Makes the result table the columns are bound to.
  void BindColumns();

  TzdSqlTableProxy* fShape = nullptr;   // the columns' result table (owned)
  TzdSqlTableProxy* fCache = nullptr;   // fShape once ForceCache ran
  bool fCanCache = true;
  bool fCached = false;
  int32_t dtLastTableIndex = -1;
  int32_t dtTableFilterCount = 0;
  std::u16string dtTableFilter;
  TzdDataDictionary* dtDictionary = nullptr;
  bool fDictCacheHeld = false;
  std::vector<uint8_t> fRowBuffer;
};

// ---------------------------------------------------------------------------
// Tables, fields, indexes and files

class TzdSqlDicTableMeta : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableMeta)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  int32_t RecIX = 0;
};

class TzdSqlDicTableNull : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableNull)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t) { return TzdVariant::Null(); }

 protected:
  void DefineColumns() override;
  bool FirstRow() override { return true; }
  bool NextRow() override { return false; }
};

// The statistics "#TABLES" shows for the current table.
struct TzdSqlDicTableStats {
  uint32_t stsUsedBlocks = 0;
  uint32_t stsAvailableBlocks = 0;
  std::u16string stsHeaderSignature;
  std::u16string stsMainFileName;
  int64_t stsMainFileSize = 0;
  uint32_t stsFileVersion = 0;
  uint32_t stsOpenCursors = 0;
  uint32_t stsOpenByDatabases = 0;
  uint32_t stsOpenBySessions = 0;
  uint32_t stsNamedStreamCount = 0;
};

class TzdSqlDicTableTables : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableTables)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  void LoadStats();
  TzdVariant DictionaryValue(TzdDataDictionary* aDictionary, int32_t aColumn);
  TzdVariant StatsValue(int32_t aColumn);

  TzdSqlDicTableStats Stats;
  uint32_t recordCount = 0;
};

class TzdSqlDicTableFields : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableFields)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  TzdVariant LocaleValue(class TzdFieldDescriptor* aField, int32_t aColumn);
  int32_t FieldIx = 0;
};

class TzdSqlDicTableIndices : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableIndices)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  // From position dtTableIndex + 1 on, the first table with indexes.
  bool NextTableWithIndexes();
  int32_t IndexIndex = 0;
  TzdDataDictionary* dtDictionary = nullptr;
};

class TzdSqlDicTableIndexFields : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableIndexFields)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  // One step of the walk; false at the end.
  bool Advance();
  // The current index has a composite key with a key field at SegmentIndex.
  bool OnSegment();
  bool NextTableWithIndexes();
  TzdVariant LocaleValue(int32_t aColumn);
  int32_t IndexIndex = 0;
  int32_t SegmentIndex = 0;
  TzdDataDictionary* dtDictionary = nullptr;
};

class TzdSqlDicTableFiles : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableFiles)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  int32_t FileIndex = 0;
  TzdDataDictionary* dtDictionary = nullptr;
};

// ---------------------------------------------------------------------------
// Constraints and schemas

class TzdSqlDicTableChecks : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableChecks)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  bool NextTable();
  int32_t CheckIndex = 0;
  std::vector<TzdSqlCheckValidationDescriptor*> CheckList;
  TzdDataDictionary* dtDictionary = nullptr;
};

class TzdSqlDicTableReferences : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableReferences)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  bool NextTable();
  int32_t RefIndex = 0;
  std::vector<TzdBaseCustomDescriptor*> RefList;
  TzdDataDictionary* dtDictionary = nullptr;
};

class TzdSqlDicTableForeignKeys : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableForeignKeys)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;
  // Moves to the next table with references that carry rules.
  virtual bool NextTable();
  // The two leading columns (numbers 1 and 0), listed in that order.
  void DefineKeyColumns();
  TzdReferenceDescriptor* CurrentReference() const { return FKList.at(size_t(FKIndex)); }
  // The index of the declaring table the current reference names.
  class TzdIndexDescriptor* TargetIndex();

  int32_t FKIndex = 0;
  std::vector<TzdReferenceDescriptor*> FKList;
  TzdDataDictionary* dtDictionary = nullptr;
};

class TzdSqlDicTableForeignKeysColumns : public TzdSqlDicTableForeignKeys {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableForeignKeysColumns)
  using TzdSqlDicTableForeignKeys::TzdSqlDicTableForeignKeys;
  // The last two columns (numbers 0 and 1 of their own class).
  TzdVariant ColumnsValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool NextRow() override;
  bool NextTable() override;
  // Fills Columns for the current reference.
  virtual void FillColumns() = 0;
  virtual std::u16string ColumnPrefix() = 0;

  int32_t ColumnIndex = 0;
  TzdFastStringListIC Columns;

 private:
  // From the current reference on: the first with columns (true), else
  // false.
  bool SettleOnColumns();
};

// The last two columns of the column variants.
class TzdSqlDicFieldForeignKeyColumns : public TzdSqlDicField {
 public:
  ZD_CLASS_NAME(TzdSqlDicFieldForeignKeyColumns)
  using TzdSqlDicField::TzdSqlDicField;
  TzdVariant InnerGetValue() override {
    return static_cast<TzdSqlDicTableForeignKeysColumns*>(GetDicOwner())->ColumnsValue(GetIndex());
  }
};

class TzdSqlDicTableForeignKeysReferencingColumns : public TzdSqlDicTableForeignKeysColumns {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableForeignKeysReferencingColumns)
  using TzdSqlDicTableForeignKeysColumns::TzdSqlDicTableForeignKeysColumns;

 protected:
  void FillColumns() override;
  std::u16string ColumnPrefix() override { return u"FK_CONSTRAINT_REFERENCING_COLUMNS"; }
};

class TzdSqlDicTableForeignKeysReferencedColumns : public TzdSqlDicTableForeignKeysColumns {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableForeignKeysReferencedColumns)
  using TzdSqlDicTableForeignKeysColumns::TzdSqlDicTableForeignKeysColumns;

 protected:
  void FillColumns() override;
  std::u16string ColumnPrefix() override { return u"FK_CONSTRAINT_REFERENCED_COLUMNS"; }
};

class TzdSqlDicTableSchemas : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableSchemas)
  using TzdSqlDicTable::TzdSqlDicTable;
  void AfterConstruction() override;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  int32_t RecIX = 0;
  std::vector<TzdAliasDescriptor> Aliases;
};

// ---------------------------------------------------------------------------
// Collations, code pages and server settings

class TzdSqlDicTableCollations : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableCollations)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  int32_t RecIX = 0;
};

class TzdSqlDicTableCodePages : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableCodePages)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  int32_t RecIX = 0;
};

// The configuration sink "#SERVER_SETTINGS" collects the settings with: one
// entry per SetValue, under the current component's name, in arrival order.
class TzdListConfiguration : public TzdBaseComponentConfiguration {
 public:
  ZD_CLASS_NAME(TzdListConfiguration)
  explicit TzdListConfiguration(TzdBaseServerConfiguration* aConfig) : TzdBaseComponentConfiguration(aConfig) {}
  // Nothing is checked or replaced: a name written twice gives two entries.
  void SetValue(std::u16string_view aName, const TzdVariant& aValue) override;

  struct TEntry {
    std::unique_ptr<TzdSetting, TzdFreeDeleter> Setting;
  };
  int32_t Count() const { return int32_t(fLIst.size()); }
  // fName: the component, fPropertyName: the setting, fDefaultValue: the
  // value.
  TzdSetting* GetSetting(int32_t aIndex) const { return fLIst.at(size_t(aIndex)).Setting.get(); }
  std::u16string fCurrentComponent;

 private:
  std::vector<TEntry> fLIst;
};

class TzdSqlDicServerSettings : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicServerSettings)
  using TzdSqlDicTable::TzdSqlDicTable;
  // The snapshot of the settings.
  void AfterConstruction() override;
  TzdVariant ColumnValue(int32_t aColumn);
  const TzdListConfiguration* GetSettings() const { return fSettings.get(); }

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  std::unique_ptr<TzdListConfiguration, TzdFreeDeleter> fSettings;
  int32_t fIndex = 0;
};

// ---------------------------------------------------------------------------
// Routines and function libraries

// "#FUNCTIONS", "#PROCEDURES" and "#VIEWS": one row per name of the
// dictionary's list of their kind.
class TzdSqlDicTableRoutineList : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableRoutineList)
  TzdSqlDicTableRoutineList(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName,
                            uint8_t aKind);
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;
  // The kind's word in the column names ("FUNCTION", ...).
  std::u16string KindWord() const;
  // The columns of the argument catalog T, named after the kind.
  template <class T>
  void DefineArgumentColumns() {
    using C = TzdSqlDicColumn<T>;
    const std::u16string kind = KindWord();
    AddColumn<C>(0, zdtWord32, 4, kind + u"_INDEX");
    AddColumn<C>(1, zdtWideString, 128, kind + u"_NAME");
    AddColumn<C>(2, zdtWord32, 4, kind + u"_ARGUMENT_INDEX");
    AddColumn<C>(3, zdtWideString, 128, kind + u"_ARGUMENT_NAME");
    AddColumn<C>(4, zdtWideString, 128, kind + u"_ARGUMENT_TYPE");
    AddColumn<C>(5, zdtWideString, 128, kind + u"_ARGUMENT_KIND");
    AddColumn<C>(6, zdtWord32, 4, kind + u"_ARGUMENT_UNITS");
    AddColumn<C>(7, zdtWord32, 4, kind + u"_ARGUMENT_DECIMALS");
  }

  uint8_t fKind;
  int32_t RecIX = 0;
  TzdSqlNameList fNames;
};

class TzdSqlDicTableFunctions : public TzdSqlDicTableRoutineList {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableFunctions)
  TzdSqlDicTableFunctions(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);
};

class TzdSqlDicTableProcedures : public TzdSqlDicTableRoutineList {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableProcedures)
  TzdSqlDicTableProcedures(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);
};

class TzdSqlDicTableViews : public TzdSqlDicTableRoutineList {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableViews)
  TzdSqlDicTableViews(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);
};

class TzdSqlDicTableTriggers : public TzdSqlDicTableRoutineList {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableTriggers)
  TzdSqlDicTableTriggers(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  // Each row decodes its stored trigger (CurTrig) as it is reached.
  bool FirstRow() override;
  bool NextRow() override;

 private:
  // The current row's stored trigger; nil before First and past the end.
  void LoadCurrent();
  TzdSqlNodePtr CurTrig;
};


// The argument catalogs: one row per parameter of each procedure, and for
// each function its result row followed by one per parameter; read once,
// at the first row.
class TzdSqlDicTableArgsBase : public TzdSqlDicTableRoutineList {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableArgsBase)
  using TzdSqlDicTableRoutineList::TzdSqlDicTableRoutineList;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  bool FirstRow() override;
  bool NextRow() override;

 private:
  struct TRow {
    int32_t RoutineIndex;
    std::u16string RoutineName;
    TzdSqlRoutineArgumentRow Argument;
  };
  std::vector<TRow> fRows;
  size_t fRow = 0;
};

class TzdSqlDicTableProcedureArgs : public TzdSqlDicTableArgsBase {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableProcedureArgs)
  TzdSqlDicTableProcedureArgs(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);

 protected:
  void DefineColumns() override;
};

class TzdSqlDicTableFunctionArgs : public TzdSqlDicTableArgsBase {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableFunctionArgs)
  TzdSqlDicTableFunctionArgs(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName);

 protected:
  void DefineColumns() override;
};

// The function libraries: the resolvers of the process-wide hub that store
// functions (a database's own stored routines are listed by #FUNCTIONS and
// #PROCEDURES, not here).
class TzdSqlDicTableAssemblies : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableAssemblies)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  struct TEntry {
    std::u16string Name;
    std::u16string Type;
    std::u16string Location;
    bool CanRemove = false;
  };
  int32_t RecIX = 0;
  std::vector<TEntry> fAssemblyList;
};

class TzdSqlDicTableAssemblyFunctions : public TzdSqlDicTable {
 public:
  ZD_CLASS_NAME(TzdSqlDicTableAssemblyFunctions)
  using TzdSqlDicTable::TzdSqlDicTable;
  TzdVariant ColumnValue(int32_t aColumn);

 protected:
  void DefineColumns() override;
  bool FirstRow() override;
  bool NextRow() override;

 private:
  struct TEntry {
    std::u16string Assembly;
    std::u16string Function;
    bool Enabled = false;
  };
  int32_t RecIX = 0;
  std::vector<TEntry> fAssemblyList;
};

// The resolver kind's text as the catalog shows it.
std::u16string zdSqlCatalogAssemblyType(const TzdBaseSqlFunctionResolver* aResolver);
