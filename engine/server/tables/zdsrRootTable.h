// Open tables: one TzdServerRootTable per folder and table name, shared by
// every cursor of every database of the folder (zdsrServerFolder.h keeps
// them), with one TzdServerBaseTable per nested table of its dictionary,
// addressed by the root name and child names after colons. The root owns
// the table's files (registered with the block cache), its dictionary
// (stored as the stream "DICT"), the named-stream engine, and the content
// locks of its transactions; every base table owns its block accesses,
// sub-engines (BLOBs, records, auto-increment, indices, full text) and lock
// container.
// TzdBlobLinkHandler gives a database read access to BLOBs of other
// tables.
//
// The layout a build gives a table (docs/conventions.md shows the first
// blocks of a new file):
// - A base table has one block access per file, made for its table
//   descriptor's identity: the root's is the dictionary's (0), so the
//   root's sub-engines and the stream engine keep their header sections
//   in block 0 under their descriptors' section names ("Stream", "Record",
//   "Blob", "Indices", "AutoInc"); a nested table's identity is its
//   descriptor's item ID, so its sub-engines share a child header block of
//   that ID ("SubHeaders" in block 0 finds it). Blocks are stamped with the
//   owner ID of the sub-engine that allocated them.
// - A table descriptor with a full-text descriptor gets a full-text table
//   engine beside its indices engine (and, like it, none while the thread's
//   no-indices flag is set); its token indices and bitmap BLOB engines have
//   identities of their own, so they keep their sections in child header
//   blocks as a nested table does.
// - The build writes block 0 and then, in this order: the dictionary
//   stream, the sub-engines' first blocks (BLOB, records, auto-increment,
//   indices, full text), the child tables', and the "$TableName" stream.
//
// What it keeps true:
// - Open and build either leave the table whole or closed: any failure
//   closes everything they opened (and a failed build of a persistent table
//   deletes its files).
// - A table is freed only when its close test passes with its idle counter
//   at the expected value: no pending, granted or snapshot content locks,
//   no snapshot blocks, no cursor left after asking, no commit in progress
//   (only tried: the test never waits for a commit).
// - A table opened under a name that differs from its file's only in letter
//   case takes the file's name.
// - A file held by another process (its share lock refused) gives 9221,
//   naming the table: the table exists and is busy, which callers must not
//   take for a missing table.
// - Passwords and the password a file's cipher holds never reach messages
//   or callers outside the engine.
//
// Lock order: the folder's tables padlock, a table's cursors padlock, the
// root's links padlock; the commit padlock before the content portal's
// write side.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/sessions/zdsrServerEngine_ContentLocks.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/tables/zdsrTableLockContainer.h"
#include "engine/server/tables/zdsrBlobHandlerBase.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/tablefile/zdsrDataDictionary.h"

class TzdBaseAutoIncEngine;
class TzdBaseBlobEngine;
class TzdBaseFulltextTableEngine;
class TzdBaseIndicesEngine;
class TzdBaseRecordEngine;
class TzdBaseStreamEngine;
class TzdServerBaseTable;
class TzdServerRootTable;

// The cipher a table built with a password gets when its dictionary names
// none.
inline constexpr char16_t kzdDefaultTableEncryptionEngine[] = u"gg8gNhmgvof";
// The named stream that keeps a table's stored name.
inline constexpr char16_t kzdTableNameStreamName[] = u"$TableName";
// The engine version a build writes the dictionary for, and the version a
// new file is stamped with.
inline constexpr int32_t kzdTableDictionaryVersion = 41100;
inline constexpr int32_t kzdNewTableFileVersion = 30000;

// The calling thread's no-indices flag: root tables opened while it is set
// get no indices or full-text engine (a recover reads a table whose
// indexes are damaged). A scope sets it and restores the old value.
bool zdGetThreadNoIndices();
class TzdNoIndicesScope {
 public:
  TzdNoIndicesScope();
  ~TzdNoIndicesScope();
  TzdNoIndicesScope(const TzdNoIndicesScope&) = delete;
  TzdNoIndicesScope& operator=(const TzdNoIndicesScope&) = delete;

 private:
  bool nisPrevious = false;
};

// ---------------------------------------------------------------------------
// A cursor open on a base table, as the table sees it: the table cursors
// derive from it (the links of the table's cursor list live here).

class TzdServerTableCursorLink {
 public:
  explicit TzdServerTableCursorLink(TzdAbstractCursor* aCursor) : tclCursor(aCursor) {}
  virtual ~TzdServerTableCursorLink();
  TzdServerTableCursorLink(const TzdServerTableCursorLink&) = delete;
  TzdServerTableCursorLink& operator=(const TzdServerTableCursorLink&) = delete;

  TzdAbstractCursor* GetCursor() const { return tclCursor; }
  TzdServerBaseTable* GetTable() const { return tclTable; }
  // Asked (under the table's cursors padlock) to let its table go: a
  // cursor that agrees detaches itself (it may be freed); one that does not
  // stays in the list.
  virtual void sbcRequestClose() = 0;

 private:
  friend class TzdServerBaseTable;
  friend class TzdServerRootTable;

  TzdAbstractCursor* tclCursor = nullptr;
  TzdServerBaseTable* tclTable = nullptr;
  TzdServerTableCursorLink* tclPrev = nullptr;
  TzdServerTableCursorLink* tclNext = nullptr;
};

// What a table cursor's statistics show of its table.
struct TzdServerTableStats {
  uint32_t UsedBlocks = 0;
  uint32_t AvailableBlocks = 0;
  std::u16string HeaderSignature;
  std::u16string FileName;
  int64_t FileSize = 0;
  int32_t FileVersion = 0;
  int32_t Cursors = 0;
  int32_t Databases = 0;
  int32_t Sessions = 0;
  uint32_t NamedStreams = 0;
};

// ---------------------------------------------------------------------------
// TzdServerBaseTable

class TzdServerBaseTable : public TzdLockedOptionsExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdServerBaseTable, TzdLockedOptionsExtendableServerObject)

  // aRoot nil: the table is its own root. aParentObject: the option and
  // notification parent (the folder for a root, the parent table for a
  // child).
  TzdServerBaseTable(TzdServerRootTable* aRoot, TzdServerBaseTable* aParent, TzdExtendableServerObject* aParentObject,
                     TzdBaseTableDescriptor* aTableDescriptor, const std::u16string& aNameInScope);
  ~TzdServerBaseTable() override;

  void AfterConstruction() override;
  // "FullName", "Root" (children), "OpenCursors" (detail "Cursors"),
  // "Children" (detail).
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  TzdServerRootTable* GetRoot() const { return sbtRoot; }
  TzdServerBaseTable* GetParentTable() const { return sbtParent; }
  const std::u16string& GetNameInScope() const { return sbtNameInScope; }
  void SetNameInScope(const std::u16string& aName) { sbtNameInScope = aName; }
  // Root: its name in scope; child: the parent's full name, ":" and its own.
  std::u16string FullName() const;
  // The table of aPath below this one ("" itself; parts split at ":", "."
  // this table, ".." the parent): 0, or 10024 with its message.
  uint32_t GetChild(std::u16string_view aPath, TzdServerBaseTable*& aTable);
  int32_t GetChildCount() const { return static_cast<int32_t>(sbtChilds.size()); }
  TzdServerBaseTable* GetChildTable(int32_t aIndex) const { return sbtChilds[static_cast<size_t>(aIndex)]; }

  TzdBaseTableDescriptor* GetTableDescriptor() const { return sbtTableDescriptor; }
  TzdFieldsDescriptor* GetFieldsDescriptor() const { return sbtFieldsDescriptor; }
  TzdTableLockContainer& GetLocks() { return sbtLocks; }
  bool GetHasBlobFields() const { return sbtHasBlobFields; }
  const std::vector<int32_t>& GetBlobFields() const { return sbtBlobFields; }
  int32_t GetAutoIncField() const { return sbtAutoIncField; }
  int32_t GetRecRevField() const { return sbtRecRevField; }
  const TzdBlockAccessList& GetBlockAccess() const { return sbtBlockAccess; }
  TzdBaseAutoIncEngine* GetAutoIncEngine() const { return sbtAutoIncEngine; }
  TzdBaseRecordEngine* GetRecordEngine() const { return sbtRecordEngine; }
  TzdBaseBlobEngine* GetBlobEngine() const { return sbtBlobEngine; }
  TzdBaseIndicesEngine* GetIndicesEngine() const { return sbtIndicesEngine; }
  // nil without a full-text descriptor (or under the no-indices flag).
  TzdBaseFulltextTableEngine* GetFulltextEngine() const { return sbtFulltextEngine; }
  // The table's last index went (aEngine nil) or an index comes to a table
  // without one: the engine held is freed, aEngine taken, and the
  // full-text engine follows. Under the table's exclusive content lock.
  void sbtReplaceIndicesEngine(TzdBaseIndicesEngine* aEngine);

  // A record buffer (record length + 4 bytes) from the table's pool, and
  // its return.
  void* sbtAllocRecord();
  void sbtFreeRecord(void*& aRecord);

  // The record revision: a NULL value becomes 0 (ensure); check and step
  // compare the old and new values (NULL counts as 0) and give the new
  // record the value + 1, 10259 "Couldn't perform the edit because another
  // user changed the record." when they differ. Nothing without a
  // revision field.
  void sbtEnsureRecRev(void* aRecord);
  void sbtCheckAndStepRecRev(const void* aOldRecord, void* aNewRecord);

  // The table's current LSN as aTrans sees it, read under the content
  // portal.
  TzdLSN sbtCurrentLSN(TzdBaseTransaction* aTrans);

  // The cursor list: a cursor joins / leaves (the root counts the whole
  // tree and keeps the engine's inactive list).
  void sbtAttachCursor(TzdServerTableCursorLink& aLink);
  void sbtDetachCursor(TzdServerTableCursorLink& aLink);
  int32_t GetCursorCount() const { return sbtCursorCount.load(std::memory_order_acquire); }
  // aVisit for each cursor, oldest first; the caller holds the cursors
  // padlock.
  template <class F>
  void ForEachCursor(F&& aVisit) {
    zdAssertLockHeld(sbtCursorsPadlock->HeldByThisThread(), u"zdsrRootTable");
    for (TzdServerTableCursorLink* link = sbtCursorsHead; link != nullptr; link = link->tclNext) aVisit(*link);
  }
  TzdPadlock* GetCursorsPadlock() const { return sbtCursorsPadlock.get(); }
  // The idle counter (see zdsrServerFolder.h).
  std::atomic<int32_t>& IdleCounter() { return sbtLockIsInactive; }

 protected:
  // "<Table>" itself, "<Root>" its root.
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  void PrepareDestroy() override;
  void Destroy() override;

  // Makes the block accesses of every file, the descriptors' cached values
  // and the sub-engines (in aTrans for a build, nil for an open), then the
  // child tables. aMainAccesses: the root's accesses (nil for the root).
  void sbtOpenStorage(TzdBaseTransaction* aTrans, const TzdBlockAccessList* aMainAccesses);
  // Frees the children, the sub-engines and the block accesses.
  void sbtCloseStorage();
  // Whether no cursor stays on the table or its children (asking them to
  // close when aRequestClose).
  bool sbtCursorsGone(bool aRequestClose);
  // Frees the cursors still open (their links leave first).
  void sbtFreeCursors();

 private:
  friend class TzdServerRootTable;

  void SetDescriptors();
  static TzdServerTableCursorLink*& CursorPrev(TzdServerTableCursorLink* aLink);
  static TzdServerTableCursorLink*& CursorNext(TzdServerTableCursorLink* aLink);

  TzdServerRootTable* sbtRoot = nullptr;
  TzdServerBaseTable* sbtParent = nullptr;
  std::vector<TzdServerBaseTable*> sbtChilds;                        // owned
  std::map<std::u16string, TzdServerBaseTable*> sbtChildNames;       // upper-case name
  std::u16string sbtNameInScope;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> sbtCursorsPadlock;
  TzdServerTableCursorLink* sbtCursorsHead = nullptr;
  TzdServerTableCursorLink* sbtCursorsTail = nullptr;
  std::atomic<int32_t> sbtCursorCount{0};
  std::atomic<int32_t> sbtLockIsInactive{0};
  TzdTableLockContainer sbtLocks;
  TzdBaseTableDescriptor* sbtTableDescriptor = nullptr;
  TzdFieldsDescriptor* sbtFieldsDescriptor = nullptr;
  TzdMemoryPool sbtRecordAllocator;
  uint32_t sbtRecordLength = 0;
  bool sbtHasBlobFields = false;
  std::vector<int32_t> sbtBlobFields;
  int32_t sbtAutoIncField = -1;
  int32_t sbtRecRevField = -1;
  TzdBlockAccessList sbtBlockAccess;  // owned
  TzdBaseAutoIncEngine* sbtAutoIncEngine = nullptr;
  TzdBaseRecordEngine* sbtRecordEngine = nullptr;
  TzdBaseBlobEngine* sbtBlobEngine = nullptr;
  TzdBaseIndicesEngine* sbtIndicesEngine = nullptr;
  // Holds sbtIndicesEngine (its token indexes may live in the main
  // indices): made after it, freed before it.
  TzdBaseFulltextTableEngine* sbtFulltextEngine = nullptr;
  bool sbtLockedIncDone = false;
};

// ---------------------------------------------------------------------------
// TzdServerRootTable

// What the files of a persistent table being built are named by, after
// the table's names: no table's name ends so, and a folder removes such
// files when it opens (what an interrupted build left).
inline constexpr char16_t kzdsrBuildSuffix[] = u"~build";

class TzdServerRootTable : public TzdServerBaseTable, public IzdContentLockedTable {
 public:
  ZD_DECLARE_CLASS(TzdServerRootTable, TzdServerBaseTable)

  // Joins aFolder's open tables under aName (empty: an unnamed table " 
  // UnnamedTable_<id>_<n>").
  TzdServerRootTable(TzdServerFolder* aFolder, TzdTableScope aScope, TzdShareMode aShareMode, TzdOpenMode aOpenMode,
                     std::u16string_view aName);
  ~TzdServerRootTable() override;

  // The inherited values, then "Folder", "ForServer", "TableScope",
  // "OpenMode", "ShareMode".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // Opens the table's existing files: 0 or the file layer's code (see the
  // head of the file); aReadOnly tells that the passwords allow reading
  // only. Closes first.
  uint32_t srtOpen(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, bool& aReadOnly,
                   TzdFileAttributes aAttributes, bool aForServer);
  // Creates the table's files from aDictionary in aTrans. aStoredName
  // (empty: none) goes into the stream "$TableName". The files of a
  // persistent table are built under names of their own (the table's
  // followed by kzdsrBuildSuffix, never a table's) and written around the
  // folder's journal: once aTrans committed, srtFinishBuild puts them in
  // place; when the commit fails, srtDiscardBuild removes them.
  uint32_t srtBuild(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, std::u16string_view aStoredName,
                    TzdBaseTempStorage* aTempStorage, TzdFileAttributes aAttributes, TzdDataDictionary* aDictionary,
                    bool aForServer);
  // After the build's commit (which synced its files): closes them,
  // renames each to the table's name (the main file last, so that the
  // table exists only once all its files do), syncs the folder, and opens
  // the table under its names with aAttributes. 0, or the failing step's
  // code, the files made removed (the table does not exist).
  uint32_t srtFinishBuild(TzdPasswords aPasswords, TzdFileAttributes aAttributes);
  // A build that did not commit: the table closes and its files go.
  void srtDiscardBuild();
  uint32_t srtClose();
  // The close test (see the head of the file).
  bool srtCanClose(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpectedIdleCount);
  // 0 when the main file's cipher takes one of the passwords (or there is
  // none); 10763 when they allow reading only; else its code.
  uint32_t srtCheckPasswords(TzdPasswords aPasswords);
  // Every file's cipher changes the password in aTrans.
  uint32_t srtChangePassword(TzdBaseTransaction* aTrans, const std::u16string& aNewPassword);
  // The password the main file's cipher holds (empty without one). Only
  // for the engine's own rebuilds (pack, backup, empty): never hand it on.
  std::u16string ExtractPassword();

  TzdServerFolder* GetFolder() const { return srtFolder; }
  bool GetForServer() const { return srtForServer; }
  TzdTableScope GetTableScope() const { return srtTableScope; }
  const std::u16string& GetName() const { return srtName; }
  TzdOpenMode GetOpenMode() const { return srtOpenMode; }
  TzdShareMode GetShareMode() const { return srtShareMode; }
  bool GetFileIsLink() const { return srtFileIsLink; }
  // Set from the start of Destroy: its cursors going then must not free it.
  bool GetDestroying() const { return srtDestroying; }
  TzdServerDataDict* GetDictionary() const { return srtDictionary.get(); }
  TzdBaseStreamEngine* GetStreamEngine() const { return srtStreamEngine; }
  TzdBaseFile* GetMainFile() const { return srtMainFile; }
  const std::vector<TzdBaseFile*>& GetFiles() const { return srtFiles; }
  // Lets every file of the table accept blocks of the dictionary's newest
  // item (an index added while the table is open).
  void RaiseFilesMaxID() {
    for (TzdBaseFile* file : srtFiles) {
      const int32_t current = srtDictionary->GetCurrentID();
      if (file->fiMaxID.load(std::memory_order_relaxed) < current) file->fiMaxID.store(current, std::memory_order_relaxed);
    }
  }
  TzdServerTableContentLocks& GetContentLocks() { return *srtContentLocks; }
  TzdPadlock* GetCommitPadlock() const { return srtContentLocks->GetCommitPadlock(); }
  TzdInternalReadWritePortal* GetContentPortal() const { return srtContentLocks->GetContentPortal(); }
  // Cursors of the whole table tree.
  int32_t GetTreeCursorCount() const { return srtCursorCount.load(std::memory_order_acquire); }
  // Kept by the block cache through each file's snapshot counter.
  int32_t GetSnapshotBlockCount() {
    return std::atomic_ref<int32_t>(srtSnapshotBlockCount).load(std::memory_order_acquire);
  }
  TzdServerInactiveLink<TzdServerRootTable>& GetInactiveLink() { return srtInactiveLink; }

  // The table's statistics; block counts and streams through aTrans.
  void srtGetStats(TzdBaseTransaction* aTrans, TzdServerTableStats& aStats);
  // Renames an open temporary table (it has no files): its name, name in
  // scope and dictionary's base name.
  void srtRenameInMemory(const std::u16string& aNewName);

  // IzdContentLockedTable.
  const std::u16string& cltLinkKey() override { return srtLinkKey; }
  TzdTableScope cltTableScope() override { return srtTableScope; }
  void cltEndTransaction(TzdBaseTransaction* aTrans) override;
  TzdServerBaseTable* cltServerTable() override { return this; }

 protected:
  // "<Folder>" its folder.
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  void Destroy() override;

 private:
  friend class TzdServerBaseTable;
  friend class TzdServerFolder;

  // The tree's cursor count changed by a cursor of aTable.
  void CursorAdded();
  void CursorRemoved();
  // srtOpen's steps.
  void OpenMainFile(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, TzdFileAttributes aAttributes,
                    bool& aReadOnly);
  void AdoptFileNameCase();
  void OpenFurtherFiles(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, bool aReadOnly);
  // srtBuild's steps.
  void PrepareBuildDictionary(TzdPasswords aPasswords, TzdDataDictionary* aDictionary);
  void CreateFiles(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, TzdBaseTempStorage* aTempStorage,
                   TzdFileAttributes aAttributes);
  void WriteStoredName(TzdBaseTransaction* aTrans, std::u16string_view aStoredName);
  // A file object of the table with the settings every file shares.
  TzdBaseFile* NewFile(int32_t aIndex);
  // Registers an open file with the block cache.
  void RegisterFile(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdPasswords aPasswords, bool& aReadOnly);
  void DeleteBuiltFiles();
  // The name changed: the link key follows it.
  void NameChanged();

  TzdServerFolder* srtFolder = nullptr;
  bool srtForServer = false;
  TzdTableScope srtTableScope = tsPersistent;
  std::u16string srtName;
  // The folder's path, "\" and srtName (made again at every change of the
  // name).
  std::u16string srtLinkKey;
  TzdOpenMode srtOpenMode = omReadWrite;
  TzdShareMode srtShareMode = smExclusive;
  std::atomic<int32_t> srtCursorCount{0};
  TzdServerInactiveLink<TzdServerRootTable> srtInactiveLink;
  std::unique_ptr<TzdServerTableContentLocks, TzdFreeDeleter> srtContentLocks;
  int32_t srtSnapshotBlockCount = 0;
  std::vector<TzdBaseFile*> srtFiles;  // owned
  TzdBaseFile* srtMainFile = nullptr;
  bool srtFileIsLink = false;
  std::unique_ptr<TzdServerDataDict, TzdFreeDeleter> srtDictionary;
  TzdBaseStreamEngine* srtStreamEngine = nullptr;  // owned
  // The files a build made so far (deleted when it fails), under the
  // names they have now.
  std::vector<std::u16string> srtBuiltFiles;
  // The files are being built under names of their own.
  bool srtBuilding = false;
  bool srtInFolder = false;
  bool srtDestroying = false;
};

// ---------------------------------------------------------------------------
// TzdBlobLinkHandler: BLOBs of other tables, read through read-only
// cursors the handler opens on first use and keeps until they are asked to
// close.

class TzdBlobLinkHandler : public TzdBaseBlobLinkHandler {
 public:
  ZD_DECLARE_CLASS(TzdBlobLinkHandler, TzdBaseBlobLinkHandler)

  explicit TzdBlobLinkHandler(TzdAbstractDatabase* aDatabase);
  ~TzdBlobLinkHandler() override;

  int32_t BlobLinkRead(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                       TzdStream& aStream) override;
  int32_t BlobLinkGetLength(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t& aLength) override;

  int32_t GetCachedCursorCount();

 protected:
  void Destroy() override;

 private:
  // The cursor of aTableName, opened when missing: 0 or the open's code.
  uint32_t FindCursor(const std::u16string& aTableName, TzdSqlAbstractCursor*& aCursor);
  void CursorRequestsClose(TzdPersistent* aSender);

  TzdAbstractDatabase* blhDatabase = nullptr;
  TzdInternalReadWritePortal* blhPortal = nullptr;  // owned; made on first use
  // Upper-case table name -> cursor (owned).
  std::map<std::u16string, TzdSqlAbstractCursor*> blhBlobCursors;
  TzdInterfaceRef<IzdRequestCloseHandler> blhRequestClose;
  std::atomic<bool> blhDestroying{false};
};
