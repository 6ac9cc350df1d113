// The embedded engine component: what an application drops on its data
// module, configures and activates, and what every embedded session,
// database and folder hangs from.
//
// What it keeps true:
// - States: inactive (no buffer manager) -> stopped (the buffer manager
//   exists, sized from the settings or from the machine) -> started
//   (sessions may open; from the first entry on an inactive list, the
//   process's clean-up thread ticks the engine every 1000 ms) -> stopped
//   (clean-up withdrawn, the SQL engine's open objects, sessions and
//   folders gone, in that order) -> inactive (buffer manager freed).
// - The memory budget: a MaxRAM setting of 0 or below means automatic,
//   max(phys/2, phys - max(2048, phys/5)) MB, then bounded by
//   kzdsrDesktopMaxRAM: the automatic rule alone would give a desktop
//   program tens of GB of cache on a large machine. The cache itself fills
//   lazily (the buffer manager starts cold).
// - The folder catalogue (seFolders, path -> folder) is guarded by
//   seFoldersPadlock. Folders without databases and root tables without
//   cursors sit on two inactive lists, oldest first, each with a padlock
//   of its own. Clients take an inactive-list padlock while they may hold
//   the folders padlock; the clean-up thread takes the inactive-list
//   padlock first and only ever tries the folders padlock and a folder's
//   tables padlock, ending its tick when one is busy. So the two orders
//   cannot deadlock, and the inactive-list padlocks take no rank.
// - Inactivity ages are measured on the monotonic tick (zdosTickCount64),
//   never on the wall clock: a clock change must not free a folder early
//   or keep one forever. At most 16 inactive folders
//   and 256 inactive root tables stay open; older than 16 h (folders) or
//   20 h (tables) they go.
// - Folders and root tables reach the engine through IzdServerFolderEngine
//   (zdsrServerFolder.h): they join and leave the catalogue and the
//   inactive lists themselves; the clean-up steps are
//   zdsrServerEngine_Cleanup.h.
// - The statement counters are changed atomically: statements of many
//   sessions run at once.
//
// TzdSimpleAliasHandler maps alias names to folders; its list is guarded by
// the component's dependents lock (read for lookups, write for changes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllThread.h"
#include "engine/server/objects/zdsdServerEngine.h"
#include "engine/server/tables/zdsrServerFolder.h"

class TzdBufferManager;
class TzdBaseSqlEngine;
class TzdJournalEngineClassInfo;
class TzdServerEngine;
class TzdServerRootTable;

// The largest buffer memory (MB) the engine takes when its settings name
// none: a desktop program shares the machine.
inline constexpr int32_t kzdsrDesktopMaxRAM = 512;
// What stays open at most on the inactive lists, and how long (ms) an
// entry may stay there.
inline constexpr int32_t kzdsrMaxInactiveFolders = 16;
inline constexpr int32_t kzdsrMaxInactiveTables = 256;
inline constexpr uint64_t kzdsrFolderInactiveAge = 16ull * 3600 * 1000;  // 2/3 day
inline constexpr uint64_t kzdsrTableInactiveAge = 20ull * 3600 * 1000;   // 5/6 day
inline constexpr uint32_t kzdsrCleanupPeriod = 1000;

// The automatic buffer memory (MB) for a machine of aPhysMB: max(aPhysMB
// div 2, aPhysMB - max(2048, aPhysMB * 2 div 10)).
int32_t zdsrAutomaticMaxRAM(int32_t aPhysMB);
// The temporary store (MB): min(aMaxRAM * 10, aFreeBytes div 3 MiB,
// aLargestFile div 3 MiB).
int32_t zdsrAutomaticTempStoreSize(int32_t aMaxRAM, int64_t aFreeBytes, int64_t aLargestFile);

// ---------------------------------------------------------------------------
// Alias handlers

class TzdBaseAliasHandler : public TzdComponent {
 public:
  ZD_DECLARE_CLASS(TzdBaseAliasHandler, TzdComponent)
  explicit TzdBaseAliasHandler(TzdCoreComponent* aOwner);

  virtual void Clear() = 0;
  virtual uint32_t Add(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) = 0;
  virtual uint32_t Delete(std::u16string_view aAlias) = 0;
  virtual uint32_t Modify(std::u16string_view aAlias, std::u16string_view aNewName, std::u16string_view aNewPath,
                          bool aEnforce) = 0;
  virtual uint32_t GetList(std::vector<TzdAliasDescriptor>& aList) = 0;
  virtual uint32_t GetPath(std::u16string_view aAlias, std::u16string& aPath) = 0;
  bool IsAlias(std::u16string_view aAlias);
};

class TzdSimpleAliasHandler : public TzdBaseAliasHandler {
 public:
  ZD_DECLARE_CLASS(TzdSimpleAliasHandler, TzdBaseAliasHandler)
  explicit TzdSimpleAliasHandler(TzdCoreComponent* aOwner);

  void Clear() override;
  // 10009 for a name present; with aEnforce the folder is made with its
  // parents (9219 when that fails).
  uint32_t Add(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) override;
  // 10014 for an unknown alias.
  uint32_t Delete(std::u16string_view aAlias) override;
  // A new name that is taken fails (10009) before anything is removed.
  uint32_t Modify(std::u16string_view aAlias, std::u16string_view aNewName, std::u16string_view aNewPath,
                  bool aEnforce) override;
  uint32_t GetList(std::vector<TzdAliasDescriptor>& aList) override;
  uint32_t GetPath(std::u16string_view aAlias, std::u16string& aPath) override;

  // "Aliases": alias=path lines joined with ";".
  void GetConfigSettings(TzdBaseSettings& aSettings) override;
  void LoadConfig(TzdBaseComponentConfiguration* aConfig) override;
  void SaveConfig(TzdBaseComponentConfiguration* aConfig) override;
  // Integer 1, then (alias, path) pairs from the last to the first.
  void SaveSettingsToStream(TzdWriter& aWriter) override;
  void LoadSettingsFromStream(TzdReader& aReader) override;

 private:
  // Needs the write side of the lock.
  uint32_t AddLocked(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce);
  struct TNameLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };
  // Alias -> path; names compared ignoring letter case.
  std::map<std::u16string, std::u16string, TNameLess> sahList;
};

// ---------------------------------------------------------------------------
// TzdServerEngine

enum TzdServerEngineOption : uint8_t {
  seoReadOnly,
  seoForceFailSafe,
  seoCloseInactiveFolders,
  seoCloseInactiveTables,
  seoInMemOnly,
  seoIsSecure,
  seoVerifyTableNames,
  seoCloseAllWhenInactive,
  // Clients may make file BLOBs (names inside the table's folder only).
  // Off unless the administrator turns it on.
  seoAllowFileBlobs,
};
using TzdServerEngineOptions = uint16_t;
constexpr TzdServerEngineOptions zdServerEngineOptionSet(TzdServerEngineOption aOption) {
  return TzdServerEngineOptions(1u << aOption);
}

class TzdServerEngine : public TzdBaseServerEngine, public IzdServerFolderEngine {
 public:
  ZD_DECLARE_CLASS(TzdServerEngine, TzdBaseServerEngine)

  explicit TzdServerEngine(TzdCoreComponent* aOwner);
  ~TzdServerEngine() override;
  void BeforeDestruction() override;

  [[noreturn]] void bseRaise(int64_t aErrorCode, const std::u16string* aText = nullptr) override;
  TzdGUID GetServerGuid() override { return seServerGuid; }
  std::u16string GetServerName() override;
  // 15443 while the fatal-error state stands; 10036 for a session that is
  // not authenticated on a secure engine.
  uint32_t SessionOpenEx(TzdAbstractSession*& aSession, std::u16string_view aUserName, std::u16string_view aPassword,
                         std::u16string_view aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override;
  void bseLastSessionClosed() override;
  void SetName(const std::u16string& aName) override;

  // --- properties (the setters need the engine inactive) -------------------
  int32_t GetMaxRAM() const { return seMaxRAM; }
  void SetMaxRAM(int32_t aValue);
  const std::u16string& GetTempStorePath() const { return seTempStorePath; }
  void SetTempStorePath(std::u16string_view aValue);
  int32_t GetTempStoreSize() const { return seTempStoreSize; }
  void SetTempStoreSize(int32_t aValue);
  const std::u16string& GetTableExtension() const { return seTableExtension; }
  // 10042 "Invalid file extension." raised for an invalid one.
  void SetTableExtension(std::u16string_view aValue);
  TzdServerEngineOptions GetOptions() const { return seOptions; }
  void SetOptions(TzdServerEngineOptions aValue);
  bool HasOption(TzdServerEngineOption aOption) const { return (seOptions & zdServerEngineOptionSet(aOption)) != 0; }
  void SetServerName(std::u16string_view aValue);
  TzdBaseAliasHandler* GetAliasHandler() const { return seAliasHandler; }
  TzdBaseSqlEngine* GetSqlEngine() const { return seSqlEngine; }
  void SetSqlEngine(TzdBaseSqlEngine* aValue);
  // The journal engine class in force (nil: none).
  const TzdJournalEngineClassInfo* GetJournalEngineClass() const { return seJournalEngineClass; }
  void SetJournalEngineClass(const TzdJournalEngineClassInfo* aValue);
  TzdBufferManager* GetBufferManager() const { return seBufferManager.get(); }

  // --- the folder catalogue and the inactive lists --------------------------
  TzdPadlock& GetFoldersPadlock() { return *seFoldersPadlock; }
  // The folder registered under exactly aPath, or nil.
  TzdServerFolder* seFindFolder(std::u16string_view aPath);
  // The folder registered under exactly aPath, or a new one (which
  // registers itself). The caller holds the folders padlock.
  TzdServerFolder* seGetFolder(const std::u16string& aPath);
  // The databases open on a folder, oldest first (for the share rules of
  // a new one); under the folders padlock.
  void seAttachDatabase(const void* aFolder, TzdSqlAbstractDatabase* aDatabase);
  void seDetachDatabase(const void* aFolder, TzdSqlAbstractDatabase* aDatabase);
  std::vector<TzdSqlAbstractDatabase*> seFolderDatabases(const void* aFolder);
  int32_t GetFolderCount() const { return seFolderCount.load(std::memory_order_relaxed); }
  int32_t GetTableCount() const { return seTableCount.load(std::memory_order_relaxed); }
  int32_t GetInactiveFolderCount() const { return seInactiveFolders.Count(); }
  int32_t GetInactiveTableCount() const { return seInactiveTables.Count(); }

  // --- what folders and root tables need of the engine ---------------------
  TzdServerObjectEngine* sfeObjectEngine() override { return this; }
  TzdBufferManager* sfeBufferManager() override { return seBufferManager.get(); }
  TzdServerFolderSettings sfeSettings() override;
  void sfeFolderCreated(TzdServerFolder* aFolder) override;
  void sfeFolderDestroying(TzdServerFolder* aFolder) override;
  TzdServerInactiveList<TzdServerFolder>& sfeInactiveFolders() override { return seInactiveFolders; }
  TzdServerInactiveList<TzdServerRootTable>& sfeInactiveTables() override { return seInactiveTables; }
  void sfeCountFolder(int32_t aDelta) override { seFolderCount.fetch_add(aDelta, std::memory_order_relaxed); }
  void sfeCountTable(int32_t aDelta) override { seTableCount.fetch_add(aDelta, std::memory_order_relaxed); }

  // --- closing ---------------------------------------------------------
  // One tick of the clean-up thread (see the unit's head).
  void seCleanupTimer();
  // The clean-up serves this engine from its first inactive entry on.
  void seCleanupNeeded();
  bool GetCleanupEnrolled() const;
  uint32_t seCloseInactiveFolders();
  uint32_t seCloseInactiveTables();

  // --- statements ---------------------------------------------------------
  void seStatementStarting() { seExecutingStatements.fetch_add(1, std::memory_order_relaxed); }
  void seStatementEnded(bool aReturned);
  int32_t GetExecutingStatements() const { return seExecutingStatements.load(std::memory_order_relaxed); }
  int32_t GetExecutedStatements() const { return seExecutedStatements.load(std::memory_order_relaxed); }

  // --- statistics and configuration --------------------------------------
  void GetStatsCaptions(TzdStringList& aList) override;
  void GetStatsValues(TzdStringList& aList) override;
  std::u16string GetDisplayOnlyValue(std::u16string_view aValueName) override;
  void GetConfigSettings(TzdBaseSettings& aSettings) override;
  void LoadConfig(TzdBaseComponentConfiguration* aConfig) override;
  void SaveConfig(TzdBaseComponentConfiguration* aConfig) override;
  void SaveSettingsToStream(TzdWriter& aWriter) override;
  void LoadSettingsFromStream(TzdReader& aReader) override;

  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override;
  bool DependsOn(TzdComponent* aComponent) override;

  // The machine's physical memory (MB), or -1 when unknown. A test may
  // replace it.
  std::function<int32_t()> seProbePhysicalMB;

 protected:
  virtual TzdBaseAliasHandler* seCreateAliasHandler();
  virtual uint32_t seSessionCreate(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                                   std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                   uint32_t aTimeout, int32_t aClientVersion);
  // A new folder for aPath (which registers itself).
  virtual TzdServerFolder* seCreateFolder(const std::u16string& aPath);
  // "<AliasHandler>" asks the alias handler; "<Registry>" is not offered.
  int32_t bseCreateInstanceFor(TzdAbstractServerObject* aSession, std::u16string_view aName,
                               const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                               const TzdInterfaceID& aInterfaceID, void** aInterface) override;

  void DoInitializing() override;
  void DoStarting() override;
  void DoStopping() override;
  void DoDeactivating() override;

 private:

  std::unique_ptr<TzdBufferManager, TzdFreeDeleter> seBufferManager;
  std::atomic<bool> seCleanupEnrolled{false};
  TzdGUID seServerGuid{};
  int32_t seMaxRAM = -1;
  std::u16string seTempStorePath;
  int32_t seTempStoreSize = -1;
  std::u16string seTableExtension = u"zd1";
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> seFoldersPadlock;
  // Path (exactly as registered) -> folder.
  std::map<std::u16string, TzdServerFolder*, std::less<>> seFolders;
  std::map<const void*, std::vector<TzdSqlAbstractDatabase*>> seFolderDatabaseLists;
  TzdServerInactiveList<TzdServerRootTable> seInactiveTables;
  TzdServerInactiveList<TzdServerFolder> seInactiveFolders;
  TzdBaseAliasHandler* seAliasHandler = nullptr;  // owned
  TzdBaseSqlEngine* seSqlEngine = nullptr;
  const TzdJournalEngineClassInfo* seJournalEngineClass = nullptr;
  std::u16string seServerName = u"KavroDB";
  TzdServerEngineOptions seOptions = 0;
  std::atomic<int32_t> seFolderCount{0};
  std::atomic<int32_t> seTableCount{0};
  std::atomic<int32_t> seExecutingStatements{0};
  std::atomic<int32_t> seExecutedStatements{0};
};

extern const TzdUnit zdsrServerEngineUnit;

// The engine that serves aObject's session (nil when it is no embedded
// engine).
TzdServerEngine* zdsrServerEngineOf(TzdAbstractServerObject* aObject);
