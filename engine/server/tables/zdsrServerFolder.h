// The server folder: one database directory of the embedded engine, shared
// by every database opened on its path. It keeps the catalogue of the root
// tables open in the directory (zdsrRootTable.h) and runs the catalogue
// operations that work on table files: build, delete, empty, exists,
// rename, list, read a dictionary, make a unique name. A folder whose path
// is empty or begins with "#" keeps its tables in memory only.
//
// Files: a table is stored in one or more files named by the folder path,
// "/", the table name, "." and an extension: file 0 takes the engine's
// table extension (default "zd1"), file i > 0 the extension its dictionary
// gives for file i. A name given with the table extension attached is
// looked up without it. Names are found whatever their letter case.
//
// What it keeps true:
// - Every catalogue operation holds the tables padlock from the lookup of
//   an open table to the end of its file work, so no table opens in
//   between. An open table is freed only by a try-close: its idle counter
//   is raised around its close test and the table goes only when the test
//   passed and the counter is back at 0.
// - A rename never replaces a file; when a later file of the table cannot
//   be renamed, the files already renamed get their old names back.
// - Deleting a table deletes all of its files or, when the dictionary that
//   lists them cannot be read (an unknown password, a damaged header),
//   none: the caller gets the reading's code.
// - Extensions of files after the first come from a dictionary, so from
//   outside: they must pass zdCheckTableFileExtension before a file name
//   is made from them.
// - The table's password never leaves the engine: the catalogue operations
//   hand out no extract password.
// - The structure generation rises with every successful build, and with
//   every successful delete or rename of a persistent table.
// - A build is atomic: a persistent table's files are built under names of
//   their own (kzdsrBuildSuffix), synced, renamed into place (the main file
//   last) and the folder synced; only then does the table exist. A build
//   that fails removes what it made and answers the failing step's code
//   (a device error is 9218 with the system's text); what a crash left is
//   removed when the folder opens.
//
// The engine is reached only through IzdServerFolderEngine: its folder
// list, its lists of inactive folders and tables, its counters, options,
// table extension and block cache. The folder owns the transaction manager
// of its path (the next LSN and the journals); it is made after the path is
// settled and before any table opens, and freed after the last table.
//
// Lock order: the engine's folders padlock, the folder's databases padlock,
// its tables padlock, a root table's cursors padlock. The engine's
// inactive-list padlocks are taken alone or inside those (they are
// unranked: the engine's cleanup takes them first and only tries the
// others).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllSync.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

class TzdAbstractDatabase;
class TzdBufferManager;
class TzdDataDictionary;
class TzdServerFolder;
class TzdServerRootTable;
class TzdServerTransactionMgr;

// ---------------------------------------------------------------------------
// Doubly linked lists whose links live in their items: aPrev(item) and
// aNext(item) give references to an item's two links. One writer for every
// list of the folder and its tables (databases, cursors, inactive members).

template <class T, class P, class N>
void zdsrLinkAppend(T*& aHead, T*& aTail, T* aItem, P aPrev, N aNext) {
  aPrev(aItem) = aTail;
  aNext(aItem) = nullptr;
  if (aTail != nullptr) {
    aNext(aTail) = aItem;
  } else {
    aHead = aItem;
  }
  aTail = aItem;
}

template <class T, class P, class N>
void zdsrLinkUnlink(T*& aHead, T*& aTail, T* aItem, P aPrev, N aNext) {
  if (aPrev(aItem) != nullptr) {
    aNext(aPrev(aItem)) = aNext(aItem);
  } else {
    aHead = aNext(aItem);
  }
  if (aNext(aItem) != nullptr) {
    aPrev(aNext(aItem)) = aPrev(aItem);
  } else {
    aTail = aPrev(aItem);
  }
  aPrev(aItem) = nullptr;
  aNext(aItem) = nullptr;
}

// ---------------------------------------------------------------------------
// The engine's lists of inactive folders and root tables: oldest first,
// each under its own padlock, with the moment each member joined. The
// engine owns them; folders and tables join and leave; the engine's
// cleanup frees their oldest members. T gives its link with
// GetInactiveLink().

template <class T>
struct TzdServerInactiveLink {
  T* Prev = nullptr;
  T* Next = nullptr;
  bool InList = false;
  // zdosTickCount64 when it joined (a monotonic clock).
  uint64_t SinceTick = 0;
};

template <class T>
class TzdServerInactiveList {
 public:
  TzdServerInactiveList() : ilPadlock(zdCreate<TzdPadlock>()) {}
  TzdServerInactiveList(const TzdServerInactiveList&) = delete;
  TzdServerInactiveList& operator=(const TzdServerInactiveList&) = delete;

  // Unranked (see the head of the file).
  TzdPadlock& Padlock() { return *ilPadlock; }
  // Appends aItem at the tail (when not in the list) with the time now;
  // OnAppend runs after an item joined (outside the padlock).
  void Append(T* aItem, uint64_t aNowTick);
  // Takes aItem out (when in the list).
  void Remove(T* aItem);
  // Under the padlock.
  T* Head() const { return ilHead; }
  int32_t Count() const { return ilCount.load(std::memory_order_relaxed); }
  // Set before the list is used (the engine starts its clean-up there).
  std::function<void()> OnAppend;

 private:
  static T*& PrevOf(T* aItem) { return aItem->GetInactiveLink().Prev; }
  static T*& NextOf(T* aItem) { return aItem->GetInactiveLink().Next; }

  std::unique_ptr<TzdPadlock, TzdFreeDeleter> ilPadlock;
  T* ilHead = nullptr;
  T* ilTail = nullptr;
  std::atomic<int32_t> ilCount{0};
};

// What a folder needs of the engine's settings.
struct TzdServerFolderSettings {
  bool InMemOnly = false;      // seoInMemOnly
  bool ReadOnly = false;       // seoReadOnly
  bool ForceFailSafe = false;  // seoForceFailSafe
  std::u16string TableExtension = u"zd1";
  // The size past which the folder's journal is checkpointed (0: the
  // transaction manager's own, kCheckpointBytes).
  uint64_t JournalCheckpointBytes = 0;
};

// What folders and their root tables need of the engine that owns them.
// The embedded engine implements it.
class IzdServerFolderEngine {
 public:
  // The engine as its server objects see it (exception conversion,
  // monitors); folders and tables convert through it.
  virtual TzdServerObjectEngine* sfeObjectEngine() = 0;
  // The engine's block cache.
  virtual TzdBufferManager* sfeBufferManager() = 0;
  virtual TzdServerFolderSettings sfeSettings() = 0;
  // The folder list keyed by path: a new folder joins at the end of its
  // construction (a path listed already raises), a folder being destroyed
  // leaves. Each call takes the engine's folders padlock.
  virtual void sfeFolderCreated(TzdServerFolder* aFolder) = 0;
  virtual void sfeFolderDestroying(TzdServerFolder* aFolder) = 0;
  // The lists the engine's cleanup works on.
  virtual TzdServerInactiveList<TzdServerFolder>& sfeInactiveFolders() = 0;
  virtual TzdServerInactiveList<TzdServerRootTable>& sfeInactiveTables() = 0;
  // seFolderCount and seTableCount (every base table, root or child).
  virtual void sfeCountFolder(int32_t aDelta) = 0;
  virtual void sfeCountTable(int32_t aDelta) = 0;

 protected:
  ~IzdServerFolderEngine() = default;
};

// A database's place in its folder's database list: the database keeps it
// as a member and attaches it while it is open on the folder.
struct TzdServerFolderDatabaseLink {
  TzdAbstractDatabase* Database = nullptr;
  TzdServerFolderDatabaseLink* Prev = nullptr;
  TzdServerFolderDatabaseLink* Next = nullptr;
  bool InList = false;
};

// An extension a file of a table may take (file i > 0): not empty, at most
// 128 characters, no "/", "\", ".." or NUL. 0, or 10042 with its message
// pending.
uint32_t zdCheckTableFileExtension(std::u16string_view aExtension);

// ---------------------------------------------------------------------------
// TzdServerFolder

class TzdServerFolder : public TzdLockedOptionsExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdServerFolder, TzdLockedOptionsExtendableServerObject)

  // The folder of aPath for aServerEngine (which outlives it). Joins the
  // engine's list and counter once whole (AfterConstruction).
  TzdServerFolder(IzdServerFolderEngine* aServerEngine, const std::u16string& aPath);
  ~TzdServerFolder() override;

  void AfterConstruction() override;
  // The inherited values, then "Path", "InMemOnly", "ReadOnly",
  // "OpenDatabases" (detail "Databases"), "OpenTables" (detail "Tables").
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  TzdServerObjectEngine* asoGetServerEngine() override;

  IzdServerFolderEngine* GetServerEngine() const { return sfServerEngine; }
  const std::u16string& GetPath() const { return sfPath; }
  bool GetInMemOnly() const { return sfInMemOnly; }
  bool GetReadOnly() const { return sfReadOnly.load(std::memory_order_acquire); }
  // The transaction manager sets it when the next-LSN file can be neither
  // opened nor created.
  void SetReadOnly(bool aReadOnly) { sfReadOnly.store(aReadOnly, std::memory_order_release); }
  bool GetJournalChecked() const { return sfJournalChecked.load(std::memory_order_acquire); }
  void SetJournalChecked(bool aChecked) { sfJournalChecked.store(aChecked, std::memory_order_release); }
  bool GetForceFailSafe() const { return sfForceFailSafe; }
  int32_t GetStructureGeneration() const { return sfStructureGeneration.load(std::memory_order_acquire); }
  // A structure change of a table (its indexes) that databases must see.
  void IncStructureGeneration() { sfStructureGeneration.fetch_add(1, std::memory_order_acq_rel); }
  // Open root tables whose scope is not tsPersistent.
  int32_t GetInMemoryCount() const { return sfInMemoryCount.load(std::memory_order_acquire); }
  // The engine's table extension (without its dot).
  const std::u16string& GetTableExtension() const { return sfTableExtension; }
  TzdBufferManager* GetBufferManager() const;
  // The folder's next-LSN file and journal (nil once the folder is going).
  TzdServerTransactionMgr* GetTransManager() const { return stTransManager.get(); }
  // Kept for the engine; the folder does not use it.
  bool sfIsCached = false;
  TzdServerInactiveLink<TzdServerFolder>& GetInactiveLink() { return sfInactiveLink; }

  // --- the catalogue lock ------------------------------------------------------
  // The tables padlock (re-entrant): a database holds the catalogue across
  // several steps with it.
  void LockTables();
  void UnlockTables();
  bool TryLockTables();
  TzdPadlock* GetTablesPadlock() const { return sfTablesPadlock.get(); }

  // --- databases ----------------------------------------------------------------------
  // A database joins / leaves the folder; the folder then re-evaluates its
  // inactivity (see sfCheckInactive).
  void sfAttachDatabase(TzdServerFolderDatabaseLink& aLink);
  void sfDetachDatabase(TzdServerFolderDatabaseLink& aLink);
  int32_t GetDatabaseCount();
  // The folder joins the engine's inactive list when it has no database,
  // no table outside tsPersistent and sfIsInactive(false, false) holds;
  // otherwise it leaves it. A folder being destroyed never joins.
  void sfCheckInactive();

  // --- open tables (the caller holds the tables padlock) ---------------------
  // The open root table of that name (the table extension stripped), or nil.
  TzdServerRootTable* sfFindTable(std::u16string_view aName);
  // The open root tables, in name order.
  std::vector<TzdServerRootTable*> sfGetTables();
  // Frees an idle root table: 0 when it went, 10031 "Table is open." when
  // it stays (see the head of the file; aRequestClose asks its cursors to
  // close, aIgnoreKeepInMemory lets temporary tables go). A failure while
  // freeing is converted and the table counts as open.
  uint32_t sfTryCloseTable(TzdServerRootTable* aTable, bool aIgnoreKeepInMemory, bool aRequestClose);
  // Creates a root table of aScope (an empty name makes an unnamed table)
  // with its storage, in a storage transaction of its own. aTable is nil
  // on failure.
  uint32_t sfCreateTable(std::u16string_view aName, std::u16string_view aPassword, TzdServerRootTable*& aTable,
                         TzdTableScope aScope, TzdDataDictionary* aDictionary, bool aForServer);

  // --- state -----------------------------------------------------------------------------
  // No database is open and every open root table could close (its close
  // test with these flags and an expected idle count of 0).
  bool sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose);
  // Closes every root table that can close now; 10241 when the catalogue
  // is busy.
  uint32_t sfCloseInactiveTables();

  // --- catalogue operations (result codes; nothing raises) -------------------
  uint32_t sfTableBuild(bool aOverWrite, std::u16string_view aTableName, TzdTableScope aTableScope,
                        TzdDataDictionary* aDictionary, bool aForServer, std::u16string_view aPassword);
  uint32_t sfTableDelete(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer);
  // Builds the table again from its own dictionary, password and scope.
  uint32_t sfTableEmpty(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer);
  // 0 when the table exists, 8712 "Could not find object." when not.
  uint32_t sfTableExists(std::u16string_view aTableName);
  // A copy of the table's dictionary in aDict; aFileIsLink (nil: not
  // asked) tells whether a file of the table is a link.
  uint32_t sfTableGetDictionary(std::u16string_view aTableName, TzdPasswords aPasswords, bool* aFileIsLink,
                                TzdDataDictionary* aDict, bool aForServer);
  // The names of the folder's tables (open ones and files), sorted.
  uint32_t sfTableGetList(TzdStringList& aList);
  // aBaseName when no such table exists, else aBaseName followed by 1, 2,
  // 3 ... (the first that does not exist).
  uint32_t sfTableMakeUniqueName(std::u16string_view aBaseName, std::u16string& aName);
  uint32_t sfTableRename(std::u16string_view aOldName, std::u16string_view aNewName, bool aForServer,
                         TzdPasswords aPasswords);

  // --- names and files ---------------------------------------------------------------
  // aName without the table extension (compared without case).
  std::u16string StripTableExtension(std::u16string_view aName) const;
  // The path of file aFileIndex of table aName (file 0: the table
  // extension, else aExtension, which must pass zdCheckTableFileExtension).
  std::u16string TableFileName(std::u16string_view aName, int32_t aFileIndex, std::u16string_view aExtension) const;

 protected:
  void PrepareDestroy() override;
  // Leaves the engine's lists, frees the root tables (last first), then the
  // transaction manager.
  void Destroy() override;

 private:
  friend class TzdServerRootTable;

  // The root table's own joining and leaving of sfTables.
  void AddTable(TzdServerRootTable* aTable);
  void RemoveTable(TzdServerRootTable* aTable);
  // The dictionary of a table that is not open, with its stored password
  // and link flag (for sfTableEmpty, which rebuilds with that password; it
  // never leaves the engine).
  uint32_t ReadDictionary(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer,
                          TzdDataDictionary* aDict, std::u16string* aExtractPassword, bool* aFileIsLink);
  // The dictionary of a table, open or not (try-closing it when it is
  // open); the code of the reading, 10031 when it stays open.
  uint32_t TakeDictionaryForFiles(std::u16string_view aTableName, TzdPasswords aPasswords, bool aForServer,
                                  TzdDataDictionary& aDict, std::u16string* aExtractPassword, bool& aFileIsLink,
                                  TzdTableScope& aScope, bool& aGone);
  // Deletes every file the dictionary lists (the caller checked the
  // names); the first failure raises. The folder is synced afterwards
  // (SyncNames).
  void DeleteTableFiles(std::u16string_view aName, TzdDataDictionary& aDict);
  // Renames every file, moving the renamed ones back when one fails; once
  // all moved, the folder is synced (SyncNames).
  // Before files are deleted or renamed, the journal is brought to a
  // checkpoint: its images name tables by file name, and must never be
  // replayed into another table that later takes the name.
  void CheckpointJournal();
  // Removes what builds a crash interrupted left (files named by
  // kzdsrBuildSuffix), when the folder opens; the files of a build still
  // running, which holds them open, stay. aNames: the folder's names.
  void RemoveBuildLeftovers(const std::vector<std::string>& aNames);
  void RenameTableFiles(std::u16string_view aOldName, std::u16string_view aNewName, TzdDataDictionary& aDict);
  // Makes the folder's list of files durable after names went or moved,
  // before the change is acknowledged. A failed sync raises 9218 and sets
  // the engine's fatal state: which names the device holds is then
  // unknown, and a commit acknowledged over a name a power cut takes back
  // (the journal replays by file name) would be lost.
  void SyncNames();
  // Whether a table file of that name exists (in a folder on disk).
  bool MainFileExists(std::u16string_view aName);
  // The name a file of the folder has on disk (aFileName in UTF-8, without
  // the folder): itself when it exists as written, else the listed name
  // that differs from it in letter case only (the smallest of several);
  // empty when there is none. One listing of the folder serves every
  // lookup: it is made again only when a name is not in it, or the name it
  // gave is no longer on disk.
  std::string FindFileName(const std::string& aFileName);
  // The folder's path in UTF-8, ending with "/".
  std::string FolderUtf8() const;
  // aPath (a file of the folder) with its name as on disk, as it is when
  // there is none.
  std::u16string OnDiskFileName(const std::u16string& aPath);
  // Notifies the extenders before an operation (its veto is the answer)
  // and after its success.
  template <class F>
  uint32_t Notified(TzdEngineAction aAction, std::initializer_list<TzdNotifyArg> aArgs, F&& aWork);

  IzdServerFolderEngine* sfServerEngine = nullptr;
  std::u16string sfPath;
  bool sfInMemOnly = false;
  std::atomic<bool> sfReadOnly{false};
  std::atomic<bool> sfJournalChecked{false};
  std::atomic<int32_t> sfInMemoryCount{0};
  bool sfForceFailSafe = false;
  std::u16string sfTableExtension;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> sfDatabasesPadlock;
  TzdServerFolderDatabaseLink* sfDatabasesHead = nullptr;
  TzdServerFolderDatabaseLink* sfDatabasesTail = nullptr;
  int32_t sfDatabaseCount = 0;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> sfTablesPadlock;
  std::unique_ptr<TzdServerTransactionMgr, TzdFreeDeleter> stTransManager;
  // Open root tables by name (letter case ignored); not owned: each root
  // table adds and removes itself.
  std::unique_ptr<TzdStringList> sfTables;
  TzdServerInactiveLink<TzdServerFolder> sfInactiveLink;
  bool sfLockedIncDone = false;
  bool sfInEngine = false;
  std::atomic<int32_t> sfStructureGeneration{0};
  // The kept listing of FindFileName. A leaf lock: nothing else is taken
  // while it is held.
  std::mutex sfListingLock;
  std::vector<std::string> sfListing;
  bool sfListed = false;
};

// ---------------------------------------------------------------------------

template <class T>
void TzdServerInactiveList<T>::Append(T* aItem, uint64_t aNowTick) {
  {
    TzdPadlockGuard guard(ilPadlock.get());
    TzdServerInactiveLink<T>& link = aItem->GetInactiveLink();
    if (link.InList) return;
    link.SinceTick = aNowTick;
    zdsrLinkAppend(ilHead, ilTail, aItem, PrevOf, NextOf);
    link.InList = true;
    ilCount.fetch_add(1, std::memory_order_relaxed);
  }
  if (OnAppend) OnAppend();
}

template <class T>
void TzdServerInactiveList<T>::Remove(T* aItem) {
  TzdPadlockGuard guard(ilPadlock.get());
  TzdServerInactiveLink<T>& link = aItem->GetInactiveLink();
  if (!link.InList) return;
  zdsrLinkUnlink(ilHead, ilTail, aItem, PrevOf, NextOf);
  link = TzdServerInactiveLink<T>{};
  ilCount.fetch_sub(1, std::memory_order_relaxed);
}
