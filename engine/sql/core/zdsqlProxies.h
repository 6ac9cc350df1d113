// The SQL engine's view of server databases: the database proxy, through
// which every SQL node reaches one server database for one statement, and
// the value lists (zdsqlProxies_VariantList.h).
//
// The proxy holds the statement's transactions, its explicit transaction
// flag, its private temporary tables, its format settings, the last
// auto-increment value its table proxies produced, the other databases SQL
// text named and the dictionary cache; it opens tables by name
// (zdsqlProxies_DatabaseTables.cpp). The catalog classes and the routine
// dictionary are hooked in by the work that builds them. The table and
// field proxies (zdsqlProxies_Table.h, zdsqlProxies_Field.h) and the
// proxies' support objects (zdsqlProxies_Support.h,
// zdsqlProxies_SupportObjects.h) are part of the unit and included at the
// end.
//
// What the proxy keeps true, and why:
// - Transactions run on the server database's transaction context through
//   its unlocked forms (the statement already holds the session's lock);
//   a start answers its code, a refused commit or rollback raises
//   EzdSqlDatabaseProxyException with the server's code, so a failed end of
//   a transaction is never taken for success.
// - ExplicitTransInProgress is set only by a successful START TRANSACTION
//   (or BEGIN ATOMIC) and cleared by COMMIT, ROLLBACK, the batch's failure
//   path and CleanUp.
// - Private temporary tables (name -> server cursor, names compared
//   regardless of case) are owned by the proxy and freed by
//   ClearTempTables, CleanUp and the proxy's end.
// - Names: a name of two characters or more that starts with one "#" (the
//   second character not "#") is proxy-local: one of the 25 catalog names
//   (zdSqlIsMetaTableName, letter case ignored) or a private temporary
//   table; it never reaches the server. "##x" and "###x" are server tables.
// - Other databases are opened only by an alias the session knows. SQL
//   text is not trusted to name folders: the fallback that opens a folder
//   by path needs the database's effective option ALLOWPATHDATABASES "1",
//   which no SQL switch can set. IsDatabaseName opens nothing.
// - Making a proxy opens no table (a proxy is made per statement).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"

class TzdAbstractCursor;
class TzdAbstractDatabase;
class TzdDataDictionary;
class TzdObject;
class TzdSqlAbstractCursor;
class TzdSqlAbstractDatabase;
class TzdSqlDatabaseProxy;
class TzdSqlDictionaryCache;
class TzdSqlFieldDefList;
class TzdSqlPSMDictionary;
class TzdSqlSecondaryDatabase;
class TzdSqlTableProxy;
class TzdServerTransContext;

ZD_DECLARE_EXCEPTION(EzdSqlProxyException, EzdSqlException);
ZD_DECLARE_EXCEPTION(EzdSqlDatabaseProxyException, EzdSqlProxyException);
ZD_DECLARE_EXCEPTION(EzdSqlTableProxyException, EzdSqlProxyException);
ZD_DECLARE_EXCEPTION(EzdSqlFieldProxyException, EzdSqlProxyException);

enum TzdSqlPSMDictionaryMode : uint8_t { dmPersistant, dmTemporaryGlobal, dmTemporaryDatabase, dmDisabled };
enum TzdSqlOpenmode : uint8_t { somReadOnly, somWriteShared, somWriteExclusive };
enum TzdSqlReferenceAction : uint8_t { raCascade, raRestrict, raSetNull, raSetDefault };

// The catalog tables' names, upper case, in registry order.
inline constexpr int32_t kzdSqlMetaTableCount = 25;
extern const char16_t* const kzdSqlMetaTableNames[kzdSqlMetaTableCount];
// A name of at least two characters that starts with one "#".
bool zdSqlIsProxyLocalName(std::u16string_view aName);
// The registry position of a proxy-local catalog name (letter case
// ignored), or -1.
int32_t zdSqlMetaTableIndex(std::u16string_view aName);
inline bool zdSqlIsMetaTableName(std::u16string_view aName) { return zdSqlMetaTableIndex(aName) >= 0; }
// Makes the catalog table of registry position aIndex for aDatabase, owned
// by aOwner. Installed by the unit that builds the catalog classes; until
// then opening a catalog table raises 12289.
using TzdSqlMetaTableFactory = TzdSqlTableProxy* (*)(int32_t aIndex, TzdObject* aOwner,
                                                     TzdSqlDatabaseProxy* aDatabase);
void zdSqlSetMetaTableFactory(TzdSqlMetaTableFactory aFactory);

// The index column numbers of CreateTemporaryTableWithIndex (the first
// IndexFields count).
using TzdSqlSortArray = std::array<int32_t, 64>;

class TzdSqlForeignKeyConstraint;

// What CREATE TABLE hands to TzdSqlDatabaseProxy::CreateTable.
struct TzdSqlCreateTableArgs {
  std::u16string TableName;
  const TzdSqlFieldDefList* FieldDef = nullptr;
  // Per index: kind (0 unique, 1 duplicates, 2 unique except NULL keys),
  // primary flag, position of its constraint name in ConstraintNames,
  // then pairs (field number, descending flag), closed by -1.
  std::vector<int32_t> Indexes;
  // Unset: the new dictionary's own.
  int32_t BlockSize = -1;
  int32_t InitialSize = -1;
  int32_t GrowSize = -1;
  std::u16string Description;
  std::u16string StorageEngine;
  std::u16string EncryptionEngine;
  std::u16string EncryptionKey;  // not used
  std::vector<TzdSqlForeignKeyConstraint*> ForeignKeyConstraints;
  int32_t DefaultLocale = 0;
  int32_t DefaultCodepage = 0;
  std::u16string TableKey;
  // "name@expression" each.
  std::vector<std::u16string> CheckConstraints;
  std::vector<std::u16string> ConstraintNames;
  TzdTableScope TableScope = tsPersistent;
  bool IgnoreSymbols = false;
  bool IgnoreNonSpace = false;
  bool IgnoreWidth = false;
  bool IgnoreKanaType = false;
  bool UseStringSort = false;
};

class TzdSqlDatabaseProxy : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlDatabaseProxy)
  // aPrimary: the proxy that opened this one for a second database (nil
  // for a statement's own proxy).
  TzdSqlDatabaseProxy(std::u16string_view aAliasName, TzdSqlDatabaseProxy* aPrimary, TzdSqlAbstractDatabase* aDatabase,
                      int32_t aLCID, TzdSqlPSMDictionaryMode aMode);
  // The stored-routine dictionary (zdsqlPSMDictionary.h): in snapshot
  // transactions one of mode dmDisabled; for a database that names a
  // master database, the master's. Making it opens no table.
  void AfterConstruction() override;
  // Sets the destroying flag, then PrepareDestroy.
  void BeforeDestruction() override;
  // Once: frees the stored-routine dictionary and the private temporary
  // tables.
  void PrepareDestroy();

  TzdSqlAbstractDatabase* GetServerDatabase() const { return sdpDatabase; }
  const std::u16string& GetAliasName() const { return sdpAliasName; }
  int32_t GetLCID() const { return sdpLCID; }
  TzdSqlPSMDictionaryMode GetMode() const { return sdpMode; }
  // The dictionary in use (nil once PrepareDestroy ran).
  TzdSqlPSMDictionary* GetPsmDictionary() const { return FPsmDictionary; }
  TzdSqlDatabaseProxy* GetPrimary() const { return sdpPrimary; }
  const std::u16string& GetDefaultDatabaseStr() const { return fDefaultDatabaseStr; }
  void SetDefaultDatabaseStr(const std::u16string& aValue) { fDefaultDatabaseStr = aValue; }
  bool GetExplicitTransInProgress() const { return FExplicitTransInProgress; }
  void SetExplicitTransInProgress(bool aValue) { FExplicitTransInProgress = aValue; }
  // PrepareDestroy has run (the proxy's tables are going).
  bool GetDestroyPrepared() const { return sdpDestroyPrepared; }
  // The settings of the LCID with the SQL engine's fixed separators and
  // date order: "-", "yyyy-mm-dd", "." and ",".
  const TzdFormatSettings& GetFormatSettings() const { return *sdpFormatSettings; }
  // The last auto-increment value an insert through this proxy produced,
  // 0 = none.
  uint32_t GetLastAutoInc() const { return sdpLastAutoInc; }
  void SetLastAutoInc(uint32_t aValue) { sdpLastAutoInc = aValue; }

  // --- transactions ------------------------------------------------------------
  // Starts a transaction (a nested level inside one), not fail-safe, without
  // overriding a forced fail-safe mode: the code, never raised.
  // aNoMoreNested is dropped when the running transaction counts forced
  // nesting.
  uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested);
  // Commits the innermost level; a refusal raises with its code.
  void Commit();
  // Rolls the innermost level back when there is a transaction; a refusal
  // raises with its code.
  void AbortTransaction();
  // A transaction is running on the database's transaction context.
  bool InTransaction();

  // --- private temporary tables -----------------------------------------------
  // Registers aCursor (taken over) as the temporary table aName, replacing
  // and freeing one of that name.
  void MakeTempFromCursor(const std::u16string& aName, TzdAbstractCursor* aCursor);
  int32_t GetTempTableCount() const { return sdpTempTables.Count(); }
  // Takes the entry whose cursor is aCursor off the list without freeing
  // the cursor (a table proxy that goes with that cursor closes it).
  void ForgetTempTableCursor(TzdAbstractCursor* aCursor);
  // Frees every private temporary table.
  void ClearTempTables();
  // After a finished or failed batch: the temporary tables go and the
  // explicit flag is cleared.
  void CleanUp();

  // --- tables (zdsqlProxies_DatabaseTables.cpp) --------------------------------
  // A table proxy owned by aOwner, or nil (aFail false) for a table the
  // server will not open. aDatabaseAlias names another database
  // (GetDatabase). Catalog names give catalog tables; another "#" name a
  // proxy over a duplicate of the private temporary table's cursor (nil
  // when there is none). A refused server table raises (aFail)
  // EzdSqlDatabaseProxyException "Unable to open cursor on table ...".
  TzdSqlTableProxy* TableByName(TzdObject* aOwner, std::u16string_view aDatabaseAlias, std::u16string_view aName,
                                std::u16string_view aAlias, TzdSqlOpenmode aOpenMode, bool aFail,
                                std::u16string_view aKey);
  bool TableExists(std::u16string_view aName, std::u16string_view aKey);
  // The code: 10024 for a "#" name that is no private temporary table.
  uint32_t DeleteTableEx(std::u16string_view aTableName);
  // DeleteTableEx, a refusal raised.
  void DeleteTable(std::u16string_view aTableName);
  // CREATE TABLE: a private temporary table for a "#" name or the scope
  // tsTempUnnamed, else a server table (see zdsqlProxies_DatabaseCreate.cpp).
  void CreateTable(TzdObject* aOwner, const TzdSqlCreateTableArgs& aArgs);
  // Anonymous result tables (not in the temporary-table list), owned by
  // their table proxy.
  TzdSqlTableProxy* CreateTemporaryTableWithoutIndex(TzdObject* aOwner, const TzdSqlFieldDefList& aFieldDef);
  TzdSqlTableProxy* CreateTemporaryTableWithIndex(TzdObject* aOwner, const TzdSqlFieldDefList& aFieldDef,
                                                  int32_t aIndexFields, const TzdSqlSortArray& aIndexColumns,
                                                  const std::u16string& aIndexName);
  // The form around every bulk copy: aTables' cursors (none, or a nil
  // first entry: the context's own start, snapshot unless aNotSnapshot).
  // Inside a snapshot a table that is not temporary gives 10763. A
  // non-zero code raises unless aNoRaise.
  uint32_t StartTransaction(const std::vector<TzdSqlTableProxy*>& aTables, bool aNoRaise, bool aNoMoreNested,
                            bool aForceNested, bool aNotSnapshot);
  // The last auto-increment value of this proxy, else the server
  // database's; NULL when both are 0.
  TzdVariant LastAutoincValue();
  // Another table of the database (the SQL engine's own "$SQL$" tables
  // left out) whose RefersTo holds for aTableName (and aColumnName);
  // aRefTableName: the first one found.
  bool AnyTableRefersTo(const std::u16string& aTableName, std::u16string& aRefTableName);
  bool AnyTableRefersTo(const std::u16string& aTableName, const std::u16string& aColumnName,
                        std::u16string& aRefTableName);

  // --- keys, index rebuilds, passwords (zdsqlProxies_DatabaseKeys.cpp) ---------
  // The index of aTableName a foreign key of aRefTableName refers to.
  // aRefTable: the referring table's proxy, used when the two names are
  // equal; otherwise aTableName is opened (somWriteExclusive) and closed
  // again ("Table "%s" could not be opened" with aTableName + aPosition).
  // With aColumnList: the first unique, unfiltered index over exactly those
  // columns, in order, whose fields take aFC's column types; empty: the
  // primary key (the default index, unique except NULL keys) of
  // aColumnCount fields, whose column names then fill aColumnList.
  // aSrcCols: the referring columns joined by ", " (for the message).
  std::u16string IndexNameFromColumnList(const std::u16string& aTableName, const std::u16string& aRefTableName,
                                         std::vector<std::u16string>& aColumnList, int32_t aColumnCount,
                                         TzdSqlTableProxy* aRefTable, const TzdSqlForeignKeyConstraint& aFC,
                                         const std::u16string& aSrcCols, const std::u16string& aPosition);
  // Rebuilds the index aIndexName of a table (a private temporary table in
  // this thread); a failure raises EzdSqlTableProxyException with its code
  // (9997 for an index the table does not have).
  void RebuildIndex(std::u16string_view aTableName, std::u16string_view aIndexName);
  // The session's password list; the session's answers are not the
  // statement's concern.
  void AddPasswords(const std::vector<std::u16string>& aList);
  void RemovePasswords(const std::vector<std::u16string>& aList);
  void RemoveAllPasswords();

  // --- databases (zdsqlProxies_Database.cpp) -----------------------------------
  // This proxy for an empty name or its own alias; otherwise the proxy of
  // the other database of that alias, opened once on the same transaction
  // context (EzdSqlDatabaseProxyException with the session's code when it
  // cannot be opened).
  TzdSqlDatabaseProxy* GetDatabase(std::u16string_view aAliasName);
  // From the alias list (and, with ALLOWPATHDATABASES, an existing folder);
  // opens nothing.
  bool IsDatabaseName(std::u16string_view aAliasName);
  bool GetIsSecondary() const { return sdpIsSecondary; }
  int32_t GetSecondaryCount() const { return int32_t(SecondaryDatabaseList.size()); }

  // --- the dictionary cache ------------------------------------------------------
  void AddRefDictCache();
  void ReleaseDictCache();
  // The cached dictionary of aTableName (assertion: AddRefDictCache ran),
  // nil when the server does not answer one.
  TzdDataDictionary* GetDictionary(std::u16string_view aTableName);

 private:
  // The open and share modes of an SQL open mode.
  static void ServerModes(TzdSqlOpenmode aOpenMode, TzdOpenMode& aServerOpenMode, TzdShareMode& aShareMode);
  TzdSqlTableProxy* OpenTempTable(TzdObject* aOwner, std::u16string_view aName, std::u16string_view aAlias);
  TzdSqlTableProxy* MakeTempTable(TzdObject* aOwner, TzdDataDictionary* aDictionary);
  // The session opens aAliasName as an alias, then (ALLOWPATHDATABASES) as
  // a folder: the code.
  uint32_t OpenOtherDatabase(std::u16string_view aAliasName, TzdAbstractDatabase*& aDatabase);
  bool AllowPathDatabases();
  void FreeSecondaries();
  // Frees or hands over the server database of a proxy that opened it.
  void CloseOwnDatabase();

 private:
  // The server context in force, or nil when the database's context is not
  // the embedded server's (the public operations serve then).
  TzdServerTransContext* ServerContext();

  std::u16string fDefaultDatabaseStr;
  bool sdpDestroyPrepared = false;
  std::u16string sdpAliasName;
  TzdSqlPSMDictionaryMode sdpMode = dmPersistant;
  TzdSqlAbstractDatabase* sdpDatabase = nullptr;
  TzdFastStringListIC sdpTempTables;  // name -> TzdAbstractCursor (owned)
  uint32_t sdpLastAutoInc = 0;
  int32_t sdpLCID = 0;
  // Shared by every proxy of the same locale, never changed once made.
  const TzdFormatSettings* sdpFormatSettings = nullptr;
  bool FExplicitTransInProgress = false;
  bool sdpIsDestroying = false;
  TzdSqlDatabaseProxy* sdpPrimary = nullptr;
  bool sdpIsSecondary = false;
  bool MustCloseHandle = false;
  std::vector<std::unique_ptr<TzdSqlSecondaryDatabase, TzdFreeDeleter>> SecondaryDatabaseList;
  std::unique_ptr<TzdSqlDictionaryCache, TzdFreeDeleter> FDictionaryCache;
  int32_t FDictCacheUseCount = 0;
  TzdSqlPSMDictionary* FPsmDictionary = nullptr;
  // The dictionary this proxy made (owned), and the proxy of the master
  // database whose dictionary it uses (owned).
  TzdSqlPSMDictionary* FCreatedPsmDictionary = nullptr;
  TzdSqlDatabaseProxy* FMasterProxy = nullptr;

  friend class TzdSqlSecondaryDatabase;
};

// A new proxy for one statement over aDatabase, named after its alias, no
// primary. Makes no table open.
TzdSqlDatabaseProxy* GetSqlDatabaseProxy(TzdSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                         TzdSqlPSMDictionaryMode aMode);
// The same over a cursor's database (which must be an SQL database).
TzdSqlDatabaseProxy* GetSqlDatabaseProxy(TzdAbstractCursor* aCursor, int32_t aLCID, TzdSqlPSMDictionaryMode aMode);
// Frees aProxy (when there is one) and clears it.
void ReleaseSqlDatabaseProxy(TzdSqlDatabaseProxy*& aProxy);

#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/core/zdsqlProxies_SupportObjects.h"
