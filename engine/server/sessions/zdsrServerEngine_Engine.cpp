/*
 * Runs the server engine through its states and keeps the catalogue of folders that its sessions
 * share. Initialising works out the memory and spill limits and builds the buffer manager;
 * starting admits the engine to a clean-up thread shared by the process; stopping withdraws it
 * before sessions and folders are torn down. Folders report their creation and destruction back to
 * the engine, and the catalogue and database lists are guarded by one padlock. Entries joining an
 * inactive list enrol the engine for periodic clean-up. Settings pass through setters that demand
 * an inactive engine, and are saved and loaded as named values or as a stream.
 */
#include "engine/server/sessions/zdsrServerEngine_Engine.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/sessions/zdsrServerEngine_Cleanup.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/zdsrSqlEngineBase.h"
#include "engine/storage/pager/zdseJournalEngine.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFile.h"
#include "platform/os/zdosRandom.h"
#include "platform/os/zdosSystemInfo.h"
#include "platform/os/zdosThread.h"

namespace {

// Dividing a byte count by this gives a third of it in MiB, so a size derived this way takes at
// most one third of the space.
constexpr int64_t kThreeMiB = 3145728;

// Ordinal comparison, so option names and reserved instance names match the same way in every
// locale.
bool SameText(std::u16string_view a, std::u16string_view b) { return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0; }

// One clean-up thread serves the engines of the process. An engine is
// admitted when it starts and enrolled when it first needs the clean-up
// (an entry joins one of its inactive lists); the thread starts with the
// first enrolment and stays for the engines that follow. Starting and
// stopping an engine thus costs no thread of its own: a thread's start and
// join took as long as the rest of a cold open of the application's
// folder on a busy machine. A withdrawn engine waits for a tick that is
// cleaning it up.
class TCleanupService {
 public:
  static TCleanupService& Get() {
    // Never destroyed: the thread may outlive the statics at exit.
    static TCleanupService* service = new TCleanupService;
    return *service;
  }

  // Admission alone starts no thread and brings no ticks; it only allows a later Enroll to
  // succeed. Admitting an engine twice leaves one entry.
  void Admit(TzdServerEngine* aEngine) {
    std::lock_guard<std::mutex> guard(csLock);
    if (std::find(csAdmitted.begin(), csAdmitted.end(), aEngine) == csAdmitted.end()) csAdmitted.push_back(aEngine);
  }

  // True when aEngine is enrolled (now or before).
  bool Enroll(TzdServerEngine* aEngine) {
    // An engine that was not admitted, or was already withdrawn, is refused. A late append to an
    // inactive list during a stop therefore cannot put the engine back in the tick's reach.
    std::lock_guard<std::mutex> guard(csLock);
    if (std::find(csAdmitted.begin(), csAdmitted.end(), aEngine) == csAdmitted.end()) return false;
    if (std::find(csEngines.begin(), csEngines.end(), aEngine) == csEngines.end()) csEngines.push_back(aEngine);
    // Created while csLock is held, so two engines enrolling together cannot start two threads.
    // The first Tick needs the same lock and so sees the new enrolment.
    if (csThread == nullptr) {
      csThread = zdCreate<TzdSimpleTimerThread>(kzdsrCleanupPeriod, tpHighest,
                                                [this](TzdSimpleTimerThread*) { Tick(); });
    }
    return true;
  }

  // When this returns, no tick is using the engine and none will begin until it is admitted and
  // enrolled again. It must not be called from within that engine's own tick, nor while holding a
  // padlock the tick needs, because the wait would then never end.
  void Withdraw(TzdServerEngine* aEngine) {
    std::unique_lock<std::mutex> guard(csLock);
    std::erase(csAdmitted, aEngine);
    std::erase(csEngines, aEngine);
    // The wait gives up csLock, which Tick needs in order to clear csRunning. A tick busy with
    // another engine does not hold this caller up.
    csIdle.wait(guard, [&] { return csRunning != aEngine; });
  }

  bool Enrolled(const TzdServerEngine* aEngine) {
    std::lock_guard<std::mutex> guard(csLock);
    return std::find(csEngines.begin(), csEngines.end(), aEngine) != csEngines.end();
  }

 private:
  // Works from a copy of the list so that csLock is free while an engine cleans up. Other engines
  // can then enrol or withdraw in the meantime.
  void Tick() {
    std::vector<TzdServerEngine*> engines;
    {
      std::lock_guard<std::mutex> guard(csLock);
      engines = csEngines;
    }
    for (TzdServerEngine* engine : engines) {
      {
        std::lock_guard<std::mutex> guard(csLock);
        // The engine may have been withdrawn, and even freed, since the copy was made. Only the
        // pointer's value is compared here, and setting csRunning under the same lock makes a
        // later Withdraw wait.
        if (std::find(csEngines.begin(), csEngines.end(), engine) == csEngines.end()) continue;
        csRunning = engine;
      }
      engine->seCleanupTimer();
      {
        std::lock_guard<std::mutex> guard(csLock);
        csRunning = nullptr;
      }
      // Every waiter is woken, since several threads may be withdrawing and each tests csRunning
      // against its own engine.
      csIdle.notify_all();
    }
  }

  // Guards all the fields below. It is not held during seCleanupTimer.
  std::mutex csLock;
  std::condition_variable csIdle;
  // Engines that may enrol, from DoStarting until Withdraw. The pointers are not owned.
  std::vector<TzdServerEngine*> csAdmitted;
  // The engines each tick visits, a subset of csAdmitted.
  std::vector<TzdServerEngine*> csEngines;
  // The engine whose seCleanupTimer is under way, or null between engines.
  TzdServerEngine* csRunning = nullptr;
  TzdSimpleTimerThread* csThread = nullptr;
};

// The option names, in bit order: the enumeration names and the short
// names of the settings.
constexpr const char16_t* kOptionNames[] = {
    u"seoReadOnly",  u"seoForceFailSafe", u"seoCloseInactiveFolders", u"seoCloseInactiveTables",
    u"seoInMemOnly", u"seoIsSecure",      u"seoVerifyTableNames",     u"seoCloseAllWhenInactive",
    u"seoAllowFileBlobs",
};
// Must equal the number of names above: the loops over kOptionNames and the mask below both depend
// on it.
constexpr int kOptionCount = 9;
// Nine options give 511, the low nine bits. LoadConfig uses it to drop bits that have no option.
constexpr int64_t kOptionMask = (int64_t{1} << kOptionCount) - 1;

// The bit of an enumeration name (letter case ignored), or -1.
int OptionOfName(std::u16string_view aName) {
  for (int i = 0; i < kOptionCount; ++i) {
    if (SameText(aName, kOptionNames[i])) return i;
  }
  return -1;
}

// Physical memory in MiB, capped to fit 32 bits, or -1 when the system cannot tell. DoInitializing
// then falls back to the fixed desktop limit.
int32_t ProbePhysicalMB() {
  TzdosMemoryStatus status;
  if (!zdosGetMemoryStatus(status)) return -1;
  return static_cast<int32_t>(std::min<uint64_t>(status.TotalPhys / 1048576, INT32_MAX));
}

std::u16string SystemTempFolder() {
  // The error_code form reports a failure instead of throwing, so a missing temporary directory
  // ends in the fallback path and not in a failed start.
  std::error_code error;
  const std::filesystem::path path = std::filesystem::temp_directory_path(error);
  return error ? std::u16string(u"/tmp") : zdUtf8ToUtf16(path.string());
}

// Gives null both for an unknown name and for a registered class that is no journal engine, so
// callers that must tell the two apart look the name up themselves first.
const TzdJournalEngineClassInfo* JournalClassOfName(std::u16string_view aName) {
  const TzdClassInfo* info = zdFindClass(aName);
  if (info == nullptr) return nullptr;
  if (!info->InheritsFrom(&TzdBaseJournalEngine::ClassInfo())) return nullptr;
  return dynamic_cast<const TzdJournalEngineClassInfo*>(info);
}

}  // namespace

int32_t zdsrAutomaticMaxRAM(int32_t aPhysMB) {
  // Leaves the system the larger of 2048 MB and a fifth of memory, but always grants at least
  // half. With 8192 MB the reserve is 2048 and the result 6144; with 16384 MB the reserve is 3276
  // and the result 13108; with 2048 MB the half wins, giving 1024. The product is taken in 64 bits
  // so that it cannot overflow.
  return std::max(aPhysMB / 2, aPhysMB - std::max(2048, static_cast<int32_t>(int64_t(aPhysMB) * 2 / 10)));
}

int32_t zdsrAutomaticTempStoreSize(int32_t aMaxRAM, int64_t aFreeBytes, int64_t aLargestFile) {
  // The smaller of ten times the memory limit and a third of the free space, both in MiB. With a
  // limit of 1500 and 30 GiB free, that is 15000 against 10240, so 10240.
  int64_t size = std::min<int64_t>(int64_t(aMaxRAM) * 10, aFreeBytes / kThreeMiB);
  // A file system with a file size limit lowers the result further: a largest file of 4294967295
  // bytes allows 1365. Zero or less means that no limit is known.
  if (aLargestFile > 0) size = std::min<int64_t>(size, aLargestFile / kThreeMiB);
  return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
}

TzdServerEngine* zdsrServerEngineOf(TzdAbstractServerObject* aObject) {
  if (aObject == nullptr) return nullptr;
  // The cast yields null when the object belongs to an engine of another class, so callers have to
  // test the result.
  return dynamic_cast<TzdServerEngine*>(aObject->asoGetServerEngine());
}

// ---------------------------------------------------------------------------
// TzdServerEngine

TzdServerEngine::TzdServerEngine(TzdCoreComponent* aOwner)
    : TzdBaseServerEngine(aOwner),
      seProbePhysicalMB(&ProbePhysicalMB),
      seFoldersPadlock(zdCreate<TzdPadlock>(false, kzdLockRankEngineFolders)) {
  // A GUID of random bytes with the version 4 marks; the null GUID when the
  // system gives none.
  TzdGUID guid{};
  if (zdosRandomBytes(&guid, sizeof(guid))) {
    // The top four bits of D3 become 0100 and the top two of D4[0] become 10, the rest staying
    // random. For example 0xABCD becomes 0x4BCD, and 0xFF becomes 0xBF.
    guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);
    guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
    seServerGuid = guid;
  }
  seAliasHandler = seCreateAliasHandler();
  // Both inactive lists call back on an append, which is how an engine enrols for clean-up only
  // once it has something to clean.
  seInactiveFolders.OnAppend = [this] { seCleanupNeeded(); };
  seInactiveTables.OnAppend = [this] { seCleanupNeeded(); };
  if (seAliasHandler != nullptr) LinkComponent(seAliasHandler);
}

TzdServerEngine::~TzdServerEngine() = default;

void TzdServerEngine::BeforeDestruction() {
  TzdBaseServerEngine::BeforeDestruction();
  // Must come before anything is released, so that the clean-up thread cannot enter an engine that
  // is being taken apart.
  TCleanupService::Get().Withdraw(this);
  // The field is emptied before the handler is freed, so a destroying notice from it no longer
  // matches in ComponentNotification and does not try to stop the engine again.
  if (TzdBaseAliasHandler* handler = std::exchange(seAliasHandler, nullptr)) {
    UnlinkComponent(handler);
    handler->Free();
  }
  seBufferManager.reset();
}

void TzdServerEngine::bseRaise(int64_t aErrorCode, const std::u16string* aText) {
  zdThrowEngineError<EzdServerEngineException>(aErrorCode, aText);
}

std::u16string TzdServerEngine::GetServerName() {
  // The name is copied inside the lock, so a reader never sees a string that SetServerName is
  // halfway through replacing.
  BeginDependentsWrite();
  std::u16string name = seServerName;
  EndDependentsWrite();
  return name;
}

void TzdServerEngine::SetServerName(std::u16string_view aValue) {
  CheckInactive();
  BeginDependentsWrite();
  seServerName = aValue;
  EndDependentsWrite();
}

void TzdServerEngine::SetName(const std::u16string& aName) {
  TzdBaseServerEngine::SetName(aName);
  // The handler's name follows the engine's: Main gives Main_AliasHandler, while an empty name
  // stays empty and gets no bare suffix.
  if (seAliasHandler != nullptr) seAliasHandler->SetName(aName.empty() ? std::u16string() : aName + u"_AliasHandler");
}

void TzdServerEngine::SetMaxRAM(int32_t aValue) {
  CheckInactive();
  seMaxRAM = aValue;
}

void TzdServerEngine::SetTempStorePath(std::u16string_view aValue) {
  CheckInactive();
  seTempStorePath = aValue;
}

void TzdServerEngine::SetTempStoreSize(int32_t aValue) {
  CheckInactive();
  seTempStoreSize = aValue;
}

void TzdServerEngine::SetTableExtension(std::u16string_view aValue) {
  CheckInactive();
  // An unchanged value returns before the name check, so setting the current extension again
  // cannot fail on it.
  if (aValue == seTableExtension) return;
  if (const int32_t code = zdCheckValidName(aValue, 10042, false, true); code != 0) bseRaise(code);
  seTableExtension = aValue;
}

void TzdServerEngine::SetOptions(TzdServerEngineOptions aValue) {
  CheckInactive();
  seOptions = aValue;
}

void TzdServerEngine::SetJournalEngineClass(const TzdJournalEngineClassInfo* aValue) {
  CheckInactive();
  seJournalEngineClass = aValue;
  // The class in force is process-wide; there is always one, since every
  // commit of a folder on disk goes through a journal.
  if (aValue != nullptr) zdSetJournalEngineClass(aValue);
}

void TzdServerEngine::SetSqlEngine(TzdBaseSqlEngine* aValue) {
  CheckInactive();
  if (aValue == seSqlEngine) return;
  // The old engine is unlinked before the new one is linked, so notices arrive only from the
  // component that the field names.
  if (seSqlEngine != nullptr) UnlinkComponent(seSqlEngine);
  seSqlEngine = aValue;
  if (seSqlEngine != nullptr) LinkComponent(seSqlEngine);
}

void TzdServerEngine::ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) {
  if (aOp == kzdNotifyDestroying && aSender != nullptr &&
      (aSender == seSqlEngine || aSender == seAliasHandler)) {
    // What the engine serves through it is gone: the engine stops first.
    SetActive(false);
    if (aSender == seSqlEngine) seSqlEngine = nullptr;
    if (aSender == seAliasHandler) seAliasHandler = nullptr;
  }
  TzdBaseServerEngine::ComponentNotification(aSender, aOp, aParam);
}

bool TzdServerEngine::DependsOn(TzdComponent* aComponent) {
  return (aComponent != nullptr && aComponent == seSqlEngine) || TzdBaseServerEngine::DependsOn(aComponent);
}

TzdBaseAliasHandler* TzdServerEngine::seCreateAliasHandler() { return zdCreate<TzdSimpleAliasHandler>(nullptr); }

int32_t TzdServerEngine::bseCreateInstanceFor(TzdAbstractServerObject* aSession, std::u16string_view aName,
                                              const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                              const TzdInterfaceID& aInterfaceID, void** aInterface) {
  // Names in angle brackets are answered by the engine itself, in any letter case. Other names go
  // to the base class.
  if (SameText(aName, u"<AliasHandler>")) {
    if (seAliasHandler == nullptr) return kzdE_NOTIMPL;
    return seAliasHandler->zdcCreateInstance(aSession != nullptr ? aSession->GetSelfInterface() : nullptr, aClassID,
                                             aOuter, aInterfaceID, aInterface);
  }
  // No configuration registry is kept by this engine.
  if (SameText(aName, u"<Registry>")) return kzdE_NOTIMPL;
  return TzdBaseServerEngine::bseCreateInstanceFor(aSession, aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// --- states -----------------------------------------------------------------

void TzdServerEngine::DoInitializing() {
  TzdBaseServerEngine::DoInitializing();
  std::u16string path = zdTrim(seTempStorePath);
  if (path.empty()) path = SystemTempFolder();

  int32_t maxRAM = seMaxRAM;
  // Any value below 1 asks for the automatic limit. It is capped at kzdsrDesktopMaxRAM, which also
  // serves when the probe is absent or fails; an explicit setting is not capped here.
  if (maxRAM < 1) {
    const int32_t physMB = seProbePhysicalMB ? seProbePhysicalMB() : -1;
    maxRAM = physMB > 0 ? std::min(zdsrAutomaticMaxRAM(physMB), kzdsrDesktopMaxRAM) : kzdsrDesktopMaxRAM;
  }

  int32_t tempSize = seTempStoreSize;
  // Only a negative size is worked out from the volume; an explicit 0 stays 0. If the volume
  // cannot be queried the size remains 0 as well.
  if (tempSize < 0) {
    tempSize = 0;
    TzdosVolumeInfo volume;
    if (zdosFileSystem().GetVolumeInfo(zdUtf16ToUtf8(path), volume) == 0) {
      tempSize = zdsrAutomaticTempStoreSize(maxRAM, static_cast<int64_t>(volume.FreeBytes),
                                            zdMaxFileSizeForPath(path));
    }
  }

  seBufferManager.reset(zdCreate<TzdBufferManager>(path));
  seBufferManager->SetMaxRAM(maxRAM);
  // A new buffer manager's storage makes its file at the first spill, so
  // that an engine whose temporary folder is missing or full still starts
  // and fails only the work that needs to spill; making it here would open
  // the file at once.
  if (tempSize <= 0) seBufferManager->SetTempStoreSize(0);
}

void TzdServerEngine::DoStarting() {
  TzdBaseServerEngine::DoStarting();
  // An entry that joined a list while the engine last stopped may have
  // left the mark of an enrolment withdrawn since.
  seCleanupEnrolled.store(false, std::memory_order_release);
  TCleanupService::Get().Admit(this);
}

void TzdServerEngine::seCleanupNeeded() {
  // Runs on every append to an inactive list, so the flag spares the service's lock once the
  // engine is enrolled.
  if (seCleanupEnrolled.load(std::memory_order_acquire)) return;
  // The flag is set only on success. An append that comes before Admit is refused, and the next
  // append tries again.
  if (TCleanupService::Get().Enroll(this)) seCleanupEnrolled.store(true, std::memory_order_release);
}

bool TzdServerEngine::GetCleanupEnrolled() const { return TCleanupService::Get().Enrolled(this); }

void TzdServerEngine::DoStopping() {
  // Comes first, and before the folders padlock is taken: the tick enters that padlock, so
  // withdrawing while holding it could block both threads. Afterwards the sessions and folders can
  // go without a tick running over them.
  TCleanupService::Get().Withdraw(this);
  seCleanupEnrolled.store(false, std::memory_order_release);
  if (seSqlEngine != nullptr) seSqlEngine->PrepareShutdown();
  TzdBaseServerEngine::DoStopping();  // every session, last first
  {
    TzdPadlockGuard guard(seFoldersPadlock.get());
    while (!seFolders.empty()) {
      // The last entry is looked up afresh on each pass, since freeing a folder changes the
      // catalogue.
      TzdServerFolder* last = std::prev(seFolders.end())->second;
      try {
        zdFree(last);
      } catch (...) {
        bseConvertException(std::current_exception(), nullptr);
      }
      // A folder that failed to leave the catalogue must not stop the loop.
      if (!seFolders.empty() && std::prev(seFolders.end())->second == last) seFolders.erase(std::prev(seFolders.end()));
    }
  }
  seExecutedStatements.store(0, std::memory_order_relaxed);
}

void TzdServerEngine::DoDeactivating() {
  seBufferManager.reset();
  seExecutedStatements.store(0, std::memory_order_relaxed);
  TzdBaseServerEngine::DoDeactivating();
}

// --- sessions ---------------------------------------------------------------

uint32_t TzdServerEngine::SessionOpenEx(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                                        std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                        uint32_t aTimeout, int32_t aClientVersion) {
  aSession = nullptr;
  // Stands outside the try block, so an exception from it reaches the caller as such, while
  // failures further down come back as result codes.
  CheckStarted();
  zdSetThreadTimeout(aTimeout, false);
  try {
    uint32_t result = seSessionCreate(aSession, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion);
    // The session has to exist before it can say whether the user was authenticated. On a secure
    // engine a session that was not is freed at once, and the caller gets null with code 10036.
    if (result == 0 && HasOption(seoIsSecure) && !aSession->GetAuthenticated()) {
      zdFreeAndNil(aSession);
      result = static_cast<uint32_t>(zdSetMessage(10036, u"Unknown user name or password."));
    }
    return result;
  } catch (...) {
    // The session may have been created before the exception, so it is freed here and the caller
    // never receives one together with an error code.
    zdFreeAndNil(aSession);
    return bseConvertException(std::current_exception(), nullptr);
  }
}

uint32_t TzdServerEngine::seSessionCreate(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                                          std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                          uint32_t aTimeout, int32_t aClientVersion) {
  aSession = nullptr;
  // After a fatal error no new session is made, and the caller is told by a result code and not by
  // an exception.
  if (zdGetFatalError()) {
    return static_cast<uint32_t>(zdSetMessage(
        15443,
        u"A fatal error has occurred. Server operations are suspended until the server is restarted. Check "
        u"exception log at server for further information"));
  }
  aSession = zdCreate<TzdServerSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom, aClientVersion);
  return 0;
}

void TzdServerEngine::bseLastSessionClosed() {
  if (!HasOption(seoCloseAllWhenInactive)) return;
  // Tables go before folders, so that each folder is judged after its idle tables have been
  // closed.
  seCloseInactiveTables();
  seCloseInactiveFolders();
}

void TzdServerEngine::seStatementEnded(bool aReturned) {
  // The running count drops for each ended statement, but only one that returned counts as
  // executed. Relaxed order is enough because these are plain counters that guard no other data.
  seExecutingStatements.fetch_sub(1, std::memory_order_relaxed);
  if (aReturned) seExecutedStatements.fetch_add(1, std::memory_order_relaxed);
}

// --- the folder catalogue ----------------------------------------------------------

TzdServerFolder* TzdServerEngine::seFindFolder(std::u16string_view aPath) {
  TzdPadlockGuard guard(seFoldersPadlock.get());
  const auto found = seFolders.find(aPath);
  return found == seFolders.end() ? nullptr : found->second;
}

TzdServerFolder* TzdServerEngine::seGetFolder(const std::u16string& aPath) {
  // The padlock is held across the search and the creation, so two threads asking for one path
  // cannot both create it. seFindFolder enters it again on the same thread, which relies on the
  // padlock being re-entrant.
  TzdPadlockGuard guard(seFoldersPadlock.get());
  if (TzdServerFolder* folder = seFindFolder(aPath)) return folder;
  return seCreateFolder(aPath);
}

TzdServerFolder* TzdServerEngine::seCreateFolder(const std::u16string& aPath) {
  return zdCreate<TzdServerFolder>(this, aPath);
}

TzdServerFolderSettings TzdServerEngine::sfeSettings() {
  TzdServerFolderSettings settings;
  settings.InMemOnly = HasOption(seoInMemOnly);
  settings.ReadOnly = HasOption(seoReadOnly);
  settings.ForceFailSafe = HasOption(seoForceFailSafe);
  settings.TableExtension = seTableExtension;
  return settings;
}

void TzdServerEngine::sfeFolderCreated(TzdServerFolder* aFolder) {
  TzdPadlockGuard guard(seFoldersPadlock.get());
  // A path can stand in the catalogue once. A second folder for it raises 10009 and the first
  // entry is kept.
  if (!seFolders.emplace(aFolder->GetPath(), aFolder).second) bseRaise(10009);
}

void TzdServerEngine::sfeFolderDestroying(TzdServerFolder* aFolder) {
  TzdPadlockGuard guard(seFoldersPadlock.get());
  const auto found = seFolders.find(aFolder->GetPath());
  // The entry is removed only if it is this very folder. One refused as a duplicate shares its
  // path with the registered folder and must not take that entry away.
  if (found != seFolders.end() && found->second == aFolder) seFolders.erase(found);
  seFolderDatabaseLists.erase(aFolder);
}

void TzdServerEngine::seAttachDatabase(const void* aFolder, TzdSqlAbstractDatabase* aDatabase) {
  TzdPadlockGuard guard(seFoldersPadlock.get());
  // The list is keyed by the folder's address and made on first use. Duplicates are not filtered:
  // attaching a database twice lists it twice.
  seFolderDatabaseLists[aFolder].push_back(aDatabase);
}

void TzdServerEngine::seDetachDatabase(const void* aFolder, TzdSqlAbstractDatabase* aDatabase) {
  TzdPadlockGuard guard(seFoldersPadlock.get());
  const auto found = seFolderDatabaseLists.find(aFolder);
  if (found == seFolderDatabaseLists.end()) return;
  // Removes every occurrence, so a single detach undoes repeated attaches. The list itself goes
  // once it is empty, leaving no entry for a folder without databases.
  std::erase(found->second, aDatabase);
  if (found->second.empty()) seFolderDatabaseLists.erase(found);
}

std::vector<TzdSqlAbstractDatabase*> TzdServerEngine::seFolderDatabases(const void* aFolder) {
  TzdPadlockGuard guard(seFoldersPadlock.get());
  const auto found = seFolderDatabaseLists.find(aFolder);
  // Returns a copy, so the caller can walk it without the padlock. The copy does not keep the
  // databases alive.
  return found == seFolderDatabaseLists.end() ? std::vector<TzdSqlAbstractDatabase*>() : found->second;
}

// --- the clean-up -------------------------------------------------------------

namespace {

void FreeFolder(TzdServerFolder* aFolder) { zdFree(aFolder); }

// A failure to free is turned over to the table's own exception conversion, so it does not travel
// up into the clean-up pass.
void FreeTable(TzdServerRootTable* aTable) {
  try {
    zdFree(aTable);
  } catch (...) {
    aTable->asoConvertException(std::current_exception());
  }
}

const TzdCleanupFolderOps<TzdServerFolder> kFolderOps{
    [](TzdServerFolder* aFolder) { return aFolder->sfIsInactive(false, false); },
    &FreeFolder,
};

// Tables are guarded by the padlock of their own folder, and the idle counter is passed by
// reference so that the clean-up works on the table's own value.
const TzdCleanupTableOps<TzdServerRootTable> kTableOps{
    [](TzdServerRootTable* aTable) { return aTable->GetFolder()->GetTablesPadlock(); },
    [](TzdServerRootTable* aTable) -> std::atomic<int32_t>& { return aTable->IdleCounter(); },
    [](TzdServerRootTable* aTable) { return aTable->srtCanClose(false, false, 1); },
    &FreeTable,
};

}  // namespace

void TzdServerEngine::seCleanupTimer() {
  // Called from the clean-up thread. Both passes share one reading of the clock, and the tables
  // are visited only when the folder pass reports true.
  const uint64_t now = zdosTickCount64();
  if (zdsrCleanupFolders(seInactiveFolders, *seFoldersPadlock, kzdsrMaxInactiveFolders, kzdsrFolderInactiveAge, now,
                         kFolderOps)) {
    zdsrCleanupTables(seInactiveTables, *seFoldersPadlock, kzdsrMaxInactiveTables, kzdsrTableInactiveAge, now,
                      kTableOps);
  }
}

uint32_t TzdServerEngine::seCloseInactiveFolders() {
  uint32_t result = 0;
  TzdPadlockGuard guard(seFoldersPadlock.get());
  bool freedAny = true;
  // Freeing one folder may leave another inactive, so passes repeat until one frees nothing. A
  // folder whose freeing throws does not count as freed and cannot keep the loop going alone.
  while (freedAny) {
    freedAny = false;
    // A snapshot of the catalogue from the last entry: freeing one folder
    // changes the catalogue.
    std::vector<TzdServerFolder*> folders;
    for (const auto& entry : seFolders) folders.push_back(entry.second);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      TzdServerFolder* folder = *it;
      if (seFindFolder(folder->GetPath()) != folder || !folder->sfIsInactive(false, true)) continue;
      try {
        zdFree(folder);
        freedAny = true;
      } catch (...) {
        // Later failures overwrite earlier ones, so the caller gets the code of the last; the pass
        // goes on with the other folders.
        result = bseConvertException(std::current_exception(), nullptr);
      }
    }
  }
  return result;
}

uint32_t TzdServerEngine::seCloseInactiveTables() {
  uint32_t result = 0;
  // At most 21 attempts with 50 ms after each failed one, a little over a second in all. An
  // attempt fails when the folders padlock is taken or a folder answers 10241.
  for (int attempt = 0; attempt < 21; ++attempt) {
    bool failed = true;
    if (zdsrcleanup::TTry folders(*seFoldersPadlock); folders) {
      // Clears the 10241 of an earlier attempt; otherwise the loop below would stop before its
      // first folder.
      result = 0;
      std::vector<TzdServerFolder*> list;
      for (const auto& entry : seFolders) list.push_back(entry.second);
      for (auto it = list.rbegin(); it != list.rend() && result == 0; ++it) result = (*it)->sfCloseInactiveTables();
      failed = result == 10241;
    }
    if (!failed) break;
    // The padlock has been released by now, so its other users can move on during the pause.
    zdosSleep(50);
  }
  // Running out of attempts is not an error: tables still busy are left open and the result is 0.
  // Other codes end the attempts at once and are returned.
  return result == 10241 ? 0 : result;
}

// --- statistics ------------------------------------------------------------------

void TzdServerEngine::GetStatsCaptions(TzdStringList& aList) {
  // Captions and values are matched by position, so a line added here needs its value at the same
  // place in GetStatsValues.
  TzdBaseServerEngine::GetStatsCaptions(aList);
  for (const char16_t* caption : {u"Executing Statements", u"Executed Statements", u"Active Folders",
                                  u"Inactive Folders", u"Active Tables", u"Inactive Tables"}) {
    aList.Add(caption);
  }
  TzdBufferManager::GetStatsCaptions(aList);
}

void TzdServerEngine::GetStatsValues(TzdStringList& aList) {
  TzdBaseServerEngine::GetStatsValues(aList);
  // Same order as the captions. Active counts are the total less the inactive ones: 12 folders
  // with 5 inactive show as 7 and 5.
  for (const int64_t value :
       {int64_t(GetExecutingStatements()), int64_t(GetExecutedStatements()),
        int64_t(GetFolderCount() - GetInactiveFolderCount()), int64_t(GetInactiveFolderCount()),
        int64_t(GetTableCount() - GetInactiveTableCount()), int64_t(GetInactiveTableCount())}) {
    aList.Add(zdFormatThousands(value));
  }
  if (seBufferManager) {
    seBufferManager->GetStatsValues(aList);
  } else {
    // The buffer manager exists only between initialising and deactivating; outside that span the
    // static form supplies the values.
    TzdBufferManager::GetStatsValuesStatic(aList);
  }
}

// The text for ActiveOptions is fixed and does not depend on seOptions.
std::u16string TzdServerEngine::GetDisplayOnlyValue(std::u16string_view aValueName) {
  // Neither physical-memory windows nor the locale compatibility switch
  // exist in this build.
  if (SameText(aValueName, u"ActiveOptions")) return u"SecureServer, ZD_PROTECT_SERVER_ON_CRITICAL_ERROR";
  return TzdBaseServerEngine::GetDisplayOnlyValue(aValueName);
}

// --- configuration ------------------------------------------------------------------

void TzdServerEngine::GetConfigSettings(TzdBaseSettings& aSettings) {
  TzdBaseServerEngine::GetConfigSettings(aSettings);
  aSettings.AddNewSetting(u"ServerName", TzdVariant::UString(u"KavroDB"), zdstString, u"ServerName");
  // The default of -1 is below 1 and so selects the automatic limit in DoInitializing.
  TzdBaseSetting* maxRam = aSettings.AddNewSetting(u"MaxRam", TzdVariant::Integer(-1), zdstInteger, u"MaxRAM");
  maxRam->SetMin(TzdVariant::Integer(-1));
  maxRam->SetMax(TzdVariant::Integer(131072));
  aSettings.AddNewSetting(u"TempStoreSize", TzdVariant::Integer(-1), zdstInteger, u"TempStoreSize")
      ->SetMin(TzdVariant::Integer(-1));
  aSettings.AddNewSetting(u"TempStorePath", TzdVariant::UString(u""), zdstString, u"TempStorePath");
  TzdBaseSetting* journal =
      aSettings.AddNewSetting(u"JournalEngineClass", TzdVariant::UString(u""), zdstString, u"JournalEngineClass");
  journal->SetValueList(u"Tzd1xRollbackJournalEngine,Tzd1xJournalEngine,Tzd1xCommitJournalEngine");
  journal->SetEnforceValues(true);
  // The short names follow the bit order of kOptionNames without its prefix; a new option has to
  // be added in both places.
  aSettings.AddNewSetting(u"Options", TzdVariant::UString(u""), zdstMultiOption, u"Options")
      ->SetValueList(
          u"ReadOnly,ForceFailSafe,CloseInactiveFolders,CloseInactiveTables,InMemOnly,IsSecure,VerifyTableNames,"
          u"CloseAllWhenInactive,AllowFileBlobs");
  aSettings.AddNewSetting(u"ActiveOptions", TzdVariant::UString(u""), zdstCaption, u"")->Set_Label(u"Active Options");
}

void TzdServerEngine::SaveConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdBaseServerEngine::SaveConfig(aConfig);
  if (aConfig == nullptr) return;
  aConfig->SetValue(u"ServerName", TzdVariant::UString(GetServerName()));
  aConfig->SetValue(u"MaxRAM", TzdVariant::Integer(seMaxRAM));
  aConfig->SetValue(u"TempStorePath", TzdVariant::UString(seTempStorePath));
  aConfig->SetValue(u"TempStoreSize", TzdVariant::Integer(seTempStoreSize));
  aConfig->SetValue(u"JournalEngineClass",
                    TzdVariant::UString(seJournalEngineClass ? std::u16string(seJournalEngineClass->GetClassName())
                                                             : std::u16string()));
  const int64_t oldCount = aConfig->GetValue(u"OptionsCount", TzdVariant::Integer(0)).AsInt64();
  // Blanks the names of the previous save. If four options were stored and two are now set,
  // Options3 and Options4 would otherwise keep old names. The bound of 64 limits the work when the
  // stored count is wrong.
  for (int64_t i = 1; i <= oldCount && i <= 64; ++i) {
    aConfig->SetValue(u"Options" + zdIntToStr(i), TzdVariant::UString(u""));
  }
  int32_t k = 0;
  // Options are stored as numbered names and as one number. With bits 0 and 4 set, Options1 is
  // seoReadOnly, Options2 is seoInMemOnly, OptionsCount is 2 and Options is 17.
  for (int bit = 0; bit < kOptionCount; ++bit) {
    if ((seOptions & (1u << bit)) == 0) continue;
    ++k;
    aConfig->SetValue(u"Options" + zdIntToStr(k), TzdVariant::UString(kOptionNames[bit]));
  }
  aConfig->SetValue(u"OptionsCount", TzdVariant::Integer(k));
  aConfig->SetValue(u"Options", TzdVariant::Integer(seOptions));
  // Tells LoadConfig to read the options from the number and not from the numbered names.
  aConfig->SetValue(u"NewOptionsLogic", TzdVariant::Integer(1));
  aConfig->SetValue(u"ServerEngine Version", TzdVariant::UString(zdComponentVersionText()));
}

void TzdServerEngine::LoadConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdBaseServerEngine::LoadConfig(aConfig);
  if (aConfig == nullptr) return;
  // Each missing value defaults to the current one, so a partial configuration changes only what
  // it holds. The setters are used throughout, so the engine has to be inactive.
  SetServerName(aConfig->GetValue(u"ServerName", TzdVariant::UString(GetServerName())).AsText());
  SetMaxRAM(static_cast<int32_t>(aConfig->GetValue(u"MaxRAM", TzdVariant::Integer(seMaxRAM)).AsInt64()));
  SetTempStorePath(aConfig->GetValue(u"TempStorePath", TzdVariant::UString(seTempStorePath)).AsText());
  SetTempStoreSize(
      static_cast<int32_t>(aConfig->GetValue(u"TempStoreSize", TzdVariant::Integer(seTempStoreSize)).AsInt64()));
  const std::u16string journal = aConfig->GetValue(u"JournalEngineClass", TzdVariant::UString(u"")).AsText();
  // An empty or unknown class name leaves the journal class as it was.
  if (const TzdJournalEngineClassInfo* info = JournalClassOfName(journal)) SetJournalEngineClass(info);
  // Unlike the other settings, options start from none: a configuration without them clears those
  // set before.
  TzdServerEngineOptions options = 0;
  if (aConfig->GetValue(u"NewOptionsLogic", TzdVariant::Integer(0)).AsInt64() == 1) {
    // Unknown bits are dropped: 1025 masked with 511 leaves 1, which is seoReadOnly alone.
    options = static_cast<TzdServerEngineOptions>(
        aConfig->GetValue(u"Options", TzdVariant::Integer(0)).AsInt64() & kOptionMask);
  } else {
    const int64_t count = aConfig->GetValue(u"OptionsCount", TzdVariant::Integer(0)).AsInt64();
    for (int64_t i = 1; i <= count && i <= 64; ++i) {
      const int bit = OptionOfName(aConfig->GetValue(u"Options" + zdIntToStr(i), TzdVariant::UString(u"")).AsText());
      // A name that matches no option is skipped and the rest still load. Only the full names with
      // their prefix are recognised here.
      if (bit >= 0) options |= static_cast<TzdServerEngineOptions>(1u << bit);
    }
  }
  SetOptions(options);
}

void TzdServerEngine::SaveSettingsToStream(TzdWriter& aWriter) {
  TzdBaseServerEngine::SaveSettingsToStream(aWriter);
  // Marks the layout that follows. The fields have no names in the stream, so their order must
  // stay the same as in LoadSettingsFromStream.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteString(GetServerName());
  aWriter.WriteInteger(seMaxRAM);
  aWriter.WriteInteger(seTempStoreSize);
  aWriter.WriteString(seTempStorePath);
  aWriter.WriteString(seJournalEngineClass ? std::u16string(seJournalEngineClass->GetClassName()) : std::u16string());
  aWriter.WriteListBegin();
  for (int bit = 0; bit < kOptionCount; ++bit) {
    if ((seOptions & (1u << bit)) != 0) aWriter.WriteString(kOptionNames[bit]);
  }
  aWriter.WriteListEnd();
}

void TzdServerEngine::LoadSettingsFromStream(TzdReader& aReader) {
  TzdBaseServerEngine::LoadSettingsFromStream(aReader);
  // Any other layout is refused before this class has changed a setting, since the fields after it
  // could not be told apart.
  if (aReader.ReadInteger() != 1) throw EzdComponentException(this, 15498);
  SetServerName(aReader.ReadString());
  SetMaxRAM(aReader.ReadInteger());
  SetTempStoreSize(aReader.ReadInteger());
  SetTempStorePath(aReader.ReadString());
  const std::u16string journal = aReader.ReadString();
  // An empty name leaves the current journal class alone. A name that is not registered raises
  // 15499, while a registered class that is no journal engine is passed over.
  if (!journal.empty()) {
    const TzdClassInfo* info = zdFindClass(journal);
    if (info == nullptr) throw EzdComponentException(this, 15499);
    if (const TzdJournalEngineClassInfo* journalClass = JournalClassOfName(journal)) {
      SetJournalEngineClass(journalClass);
    }
  }
  TzdServerEngineOptions options = 0;
  aReader.ReadListBegin();
  // The list carries no count and is read up to its end mark. Unknown names are read and ignored,
  // which keeps the reader in step.
  while (!aReader.EndOfList()) {
    const int bit = OptionOfName(aReader.ReadString());
    if (bit >= 0) options |= static_cast<TzdServerEngineOptions>(1u << bit);
  }
  aReader.ReadListEnd();
  SetOptions(options);
}

// ---------------------------------------------------------------------------
// The unit

namespace {
void ServerEngineStartup() { TzdServerEngine::ClassInfo().RegisterComponentClass(); }
void ServerEngineShutdown() { TzdServerEngine::ClassInfo().UnregisterComponentClass(); }
// Names the unit this one builds on, for the unit table below.
constexpr const TzdUnit* kUses[] = {&zdsdServerEngineUnit};
}  // namespace

// Constant initialisation means the record is complete before any dynamic initialiser runs, so
// other units can refer to it whatever the order of start-up.
constinit const TzdUnit zdsrServerEngineUnit{u"zdsrServerEngine", &ServerEngineStartup, &ServerEngineShutdown, kUses};
