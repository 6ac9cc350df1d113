// The embedded engine's database: what a session gets for an alias or a
// path. It finds and opens tables (the folder's root tables, or its own
// temporary tables), opens table cursors under the share-mode rules, runs
// the folder's catalogue operations under its own lock, keeps a private
// name space for tables of scope tsTempDatabase, tells which tables changed
// since the last question, and hands out the SQL engine's statements.
//
// What it keeps true:
// - Every public operation checks its names before any lock, arms the
//   thread's deadline and runs under the session's simple lock
//   (atoRun). Inside, the lock order is: the folder's tables padlock, the
//   table mapper's padlock, a root table's cursors padlock.
// - The table mapper owns the database's private tables; task databases
//   opened for it share the mapper, so the tables live until the last of
//   them goes.
// - sdLastCheckLSN only moves when a changed-tables question succeeded:
//   asking twice without writes in between answers nothing the second
//   time.
// - Free space is counted in bytes, like everywhere else in the engine.
// - A failed cursor open leaves no cursor behind.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/tables/zdsrServerFolder.h"

class TzdServerDatabase;

// How a cursor open on a table shares it, as the share check sees it.
struct TzdCursorModes {
  TzdShareMode cmShareMode = smShared;
  TzdOpenMode cmOpenMode = omReadWrite;
  bool cmSqlCache = false;  // a cursor the SQL layer keeps for reuse
};

// The share check of a cursor open against the cursors already open on the
// table (the first entry is the oldest): 0 or 10253. An exclusive request
// first frees SQL cache cursors from the front of the list (aFreeCache is
// called with their index, oldest first) until another cursor is met.
uint32_t zdsrCursorShareCheck(std::span<const TzdCursorModes> aOpen, TzdShareMode aShareMode, TzdOpenMode aOpenMode,
                              const std::function<void(size_t aIndex)>& aFreeCache);

// What the share check learns from a table cursor; the table cursor unit
// implements it.
class IzdServerCursorModes {
 public:
  virtual TzdCursorModes scmModes() = 0;
  // Frees the cursor (a SQL cache cursor asked to go).
  virtual void scmFree() = 0;

 protected:
  ~IzdServerCursorModes() = default;
};

// Makes the table cursor of a database over an open table, and lists the
// cursors open on a table (oldest first, under its cursors padlock);
// installed by the table cursor unit (nil: no cursors can be opened,
// 12289).
using TzdServerTableCursorFactory = TzdAbstractCursor* (*)(TzdServerDatabase* aDatabase, TzdServerBaseTable* aTable,
                                                          TzdShareMode aShareMode, TzdOpenMode aOpenMode,
                                                          uint32_t aTimeout, bool aModernClient);
using TzdServerTableCursorLister = std::vector<IzdServerCursorModes*> (*)(TzdServerBaseTable* aTable);
void zdsrSetTableCursorHooks(TzdServerTableCursorFactory aFactory, TzdServerTableCursorLister aLister);
// Makes a cursor over a new result-set table of a database (raises what
// building the table raised); installed by the table cursor unit (nil:
// sadCreateResultSet raises 12289).
using TzdServerResultSetFactory = TzdSqlAbstractCursor* (*)(TzdServerDatabase* aDatabase,
                                                           TzdDataDictionary* aDictionary, uint32_t aTimeout);
void zdsrSetResultSetFactory(TzdServerResultSetFactory aFactory);

// The extension a database answers for its class identifier: the base
// names of its tables whose dictionary asks for a pack.
class IzdTablesRequiringPack : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x5C00AAC9, 0xF6CE, 0x4ECB, {0xBE, 0x82, 0xFB, 0xED, 0x01, 0xC2, 0xCC, 0xE6}};
  // 9990 once the database is gone.
  virtual uint32_t GetTablesRequiringPack(TzdStringList& aNames) = 0;

 protected:
  ~IzdTablesRequiringPack() = default;
};

// The database's private tables, by name (letter case ignored); owned.
class TzdTableMapper {
 public:
  TzdTableMapper();
  ~TzdTableMapper();
  TzdTableMapper(const TzdTableMapper&) = delete;
  TzdTableMapper& operator=(const TzdTableMapper&) = delete;

  TzdPadlock& Padlock() { return *tmPadlock; }
  // Under the padlock (asserted in debug builds).
  TzdServerRootTable* Find(std::u16string_view aName) const;
  bool Contains(std::u16string_view aName) const { return Find(aName) != nullptr; }
  void Put(const std::u16string& aName, TzdServerRootTable* aTable);
  // Takes the table out (not freed).
  void Take(std::u16string_view aName);
  std::vector<std::u16string> Names() const;

 private:
  struct TNameLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> tmPadlock;
  std::map<std::u16string, TzdServerRootTable*, TNameLess> tmMappings;
};
using TzdTableMapperRef = std::shared_ptr<TzdTableMapper>;

class TzdServerDatabase : public TzdSqlAbstractDatabase {
 public:
  ZD_DECLARE_CLASS(TzdServerDatabase, TzdSqlAbstractDatabase)

  // Joins aFolder (its journals are checked first when this is the
  // folder's first database); aTables: the mapper of the database a task
  // works for (nil: a new one).
  TzdServerDatabase(TzdServerSession* aSession, TzdShareMode aShareMode, TzdOpenMode aOpenMode, uint32_t aTimeout,
                    TzdServerFolder* aFolder, std::u16string_view aAlias, TzdAbstractTransContext* aTransContext,
                    TzdTableMapperRef aTables = nullptr);
  ~TzdServerDatabase() override;
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  TzdServerSession* GetServerSession() const { return static_cast<TzdServerSession*>(GetSession()); }
  TzdServerEngine* GetEngine() const { return GetServerSession()->GetEngine(); }
  TzdServerFolder* GetFolder() const { return sdFolder; }
  // What the table cursors' BLOB handlers read linked BLOBs through.
  TzdBlobLinkHandler* GetBlobLinkHandler() const { return sdBlobLinkHandler.get(); }
  std::u16string GetAlias() override { return sdAlias; }
  const TzdTableMapperRef& GetTables() const { return sdTables; }
  int32_t GetStructureGeneration();
  // A table's indexes changed (aAlsoFolder: every database of the folder
  // must see it).
  void sdStructureChanged(bool aAlsoFolder);

  // --- public operations ------------------------------------------------------
  uint32_t CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName, std::u16string_view aPassword,
                      TzdOpenMode aOpenMode, TzdShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) override;
  uint32_t TableBuild(bool aOverWrite, std::u16string_view aTableName, std::u16string_view aPassword,
                      TzdDataDictionary* aDictionary, TzdTableScope aTableScope, bool aAllowSystem) override;
  uint32_t TableDelete(std::u16string_view aTableName, std::u16string_view aPassword) override;
  uint32_t TableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                       std::u16string_view aPassword) override;
  uint32_t TableEmpty(std::u16string_view aTableName, std::u16string_view aPassword) override;
  uint32_t TableExists(std::u16string_view aTableName, std::u16string_view aPassword, bool& aExists,
                       bool aAllowSystem) override;
  uint32_t TableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                              TzdDataDictionary* aDictionary) override;
  uint32_t TableGetList(TzdStringList& aList) override;
  uint32_t GetChangedTables(TzdStringList& aTables) override;
  uint32_t StatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout) override;
  uint32_t StatementExecDirect(uint32_t aTimeout, TzdStatementType aStatementType, std::u16string_view aQueryText,
                               TzdMemoryStream* aPrepareStream, TzdSqlParamList* aParams,
                               TzdMemoryStream* aSetParamsStream, TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode,
                               TzdMemoryStream* aExecStream, TzdMemoryStream* aGetParamsStream,
                               TzdStatementExecDirectPhase& aPhase) override;
  uint32_t GetFreespace(int64_t& aFreeSpace) override;
  uint32_t GetPath(std::u16string& aPath) override;
  uint32_t RegisterCursorSource(IzdDatabaseCursorSource* aSource,
                                TzdInterfaceRef<IzdDatabaseCursorSourceControl>& aControl) override;

  // The maintenance operations (zdsrServerEngine_Database_Maintenance.cpp):
  // the long ones prepare a task database, cursors and target tables under
  // the session's lock and hand them to a task that runs on a thread of its
  // own; the caller gets the task at once.
  uint32_t TablePack(std::u16string_view, std::u16string_view, TzdAbstractTaskInfo*&) override;
  uint32_t TableBackup(std::u16string_view, std::u16string_view, TzdAbstractDatabase*,
                       TzdAbstractTaskInfo*&) override;
  uint32_t TableRebuildIndex(std::u16string_view, std::u16string_view, std::u16string_view, int32_t,
                             TzdAbstractTaskInfo*&) override;
  uint32_t TableRestructure(std::u16string_view, std::u16string_view, TzdDataDictionary*, TzdTableMapperDescriptor*,
                            bool, TzdAbstractTaskInfo*&) override;
  uint32_t TableAddIndex(std::u16string_view, std::u16string_view, TzdIndexDescriptor*, bool) override;
  uint32_t TableDropIndex(std::u16string_view, std::u16string_view, std::u16string_view, int32_t) override;
  uint32_t TableRecover(std::u16string_view, std::u16string_view, TzdAbstractTaskInfo*&) override;
  uint32_t TableVerifyChecksum(std::u16string_view, std::u16string_view, bool, bool, TzdAbstractTaskInfo*&) override;
  uint32_t TableChangePassword(std::u16string_view, std::u16string_view, std::u16string_view) override;
  uint32_t TableAutoIncGet(std::u16string_view, std::u16string_view, uint32_t&) override;
  uint32_t sdTableRebuildIndex(std::u16string_view, std::u16string_view, std::u16string_view, int32_t,
                               TzdAbstractTaskInfo*&) override;
  uint32_t sdTableRestructure(std::u16string_view, std::u16string_view, TzdDataDictionary*,
                              TzdTableMapperDescriptor*, TzdAbstractTaskInfo*&) override;
  TzdSqlAbstractCursor* sadCreateResultSet(TzdDataDictionary* aDictionary, uint32_t aTimeout) override;
  TzdIteratorResult sdIterateDictionaries(const TzdDictionaryIterator& aIterator, bool aAllowSystem,
                                         bool aIgnoreError, void* aCookie) override;
  void sadLockTables() override;
  void sadUnlockTables() override;

  // --- the unlocked forms (the caller holds the session) ---------------------
  uint32_t sdGetTable(TzdServerBaseTable*& aTable, std::u16string_view aTableName, bool aSkipNameCheck,
                      bool& aOpenedReadOnly, bool aForServer, std::u16string_view aPassword);
  uint32_t sdCursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName, bool aSkipNameCheck,
                        uint32_t aTimeout, bool aSkipShareCheck, TzdShareMode aShareMode, TzdOpenMode aOpenMode,
                        bool aForServer, std::u16string_view aPassword);
  // A further cursor on aTable, which a cursor of this database already
  // holds open: no look-up by name and no password, since the holder
  // passed those checks (the share check is left out, as a duplicate's is).
  uint32_t sdCursorOnOpenTable(TzdAbstractCursor*& aCursor, TzdServerBaseTable* aTable, uint32_t aTimeout,
                               TzdShareMode aShareMode, TzdOpenMode aOpenMode);
  uint32_t sdTableBuild(bool aOverWrite, std::u16string_view aTableName, TzdTableScope aTableScope,
                        TzdDataDictionary* aDictionary, std::u16string_view aPassword);
  uint32_t sdTableDelete(std::u16string_view aTableName, std::u16string_view aPassword);
  uint32_t sdTableRename(std::u16string_view aOldName, std::u16string_view aNewName, std::u16string_view aPassword);
  uint32_t sdTableExists(std::u16string_view aTableName, std::u16string_view aPassword, bool aForServer);
  uint32_t sdTableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                TzdDataDictionary* aDictionary);
  uint32_t sdTableGetList(TzdStringList& aList, bool aAllowSystem);
  uint32_t sdStatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout);
  uint32_t sdGetChangedTables(TzdStringList& aTables);
  // The base names of the tables whose dictionary asks for a pack.
  uint32_t sdGetTablesRequiringPack(TzdStringList& aNames);
  void sdBuildPasswords(std::u16string_view aTableName, TzdPasswordList& aList, std::u16string_view aPassword);

 protected:
  // The folder's effective option first; only its 8712 falls back.
  uint32_t esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) override;
  uint32_t esoOptionListParent(TzdStringList& aList) override;
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // IzdTablesRequiringPack for its class identifier (the object names the
  // database by identifier, never by address).
  int32_t asoCreateSelfInstance(const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                const TzdInterfaceID& aInterfaceID, void** aInterface) override;
  void Destroy() override;

 private:
  friend class TzdServerDatabaseCursorSourceContainer;

  // The generation step after a successful catalogue change.
  void GenerationStep(std::u16string_view aName);
  // Delete and empty: a writable database, the notice before, the
  // passwords, aWork under the catalogue lock with the database's own table
  // of that name (nil: the folder's), the notice after success.
  template <class F>
  uint32_t ChangeTable(TzdEngineAction aAction, std::u16string_view aTableName, std::u16string_view aPassword,
                       F&& aWork);
  // The database's own table checked, out of the mapper and closed (back
  // in the mapper with 10031 when it stays open).
  uint32_t TakeMappedTable(TzdServerRootTable* aTable, std::u16string_view aName, const TzdPasswordList& aPasswords);
  uint32_t EmptyMappedTable(TzdServerRootTable* aTable, std::u16string_view aTableName,
                            const TzdPasswordList& aPasswords);
  // Writes "$TableName" in a storage transaction of its own.
  uint32_t WriteStoredName(TzdServerRootTable* aTable, TzdMemoryStream& aName);
  // 10501 for a database opened read-only.
  uint32_t CheckWritable();
  // Holds the folder's tables padlock and the mapper's.
  class TCatalogueLock;
  // The maintenance operations' preparations.
  class TMaintenance;

  std::u16string sdAlias;
  TzdServerFolder* sdFolder = nullptr;
  TzdTableMapperRef sdTables;
  TzdServerFolderDatabaseLink sdFolderLink;
  std::vector<IzdDatabaseCursorSource*> sdCursorSources;
  std::unique_ptr<TzdBlobLinkHandler, TzdFreeDeleter> sdBlobLinkHandler;
  TzdLSN sdLastCheckLSN = 0;
  int32_t sdStructureGeneration = 0;
  int32_t sdFolderStructureGeneration = 0;
};
