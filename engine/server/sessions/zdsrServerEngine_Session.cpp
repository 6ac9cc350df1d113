/*
 * Carries out a client session's requests on the embedded engine: aliases, passwords, databases,
 * transaction contexts, long-running tasks and statements. Requests that extenders can watch go
 * through Notified, which surrounds the work with a before and an after notification. DatabaseOpen
 * resolves an alias or path to a normalised folder path, takes the session's database padlock and
 * then the engine's folders padlock, and lets ssDatabaseOpen apply the share rules and create the
 * database. A task's status is shared between the working thread and those asking for it, under
 * the task's own padlock.
 */
#include "engine/server/sessions/zdsrServerEngine_Session.h"

#include <filesystem>
#include <system_error>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdDataDictionary_Storage.h"
#include "engine/dictionary/zdsdDataDictionary_Validations.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "platform/os/zdosFile.h"
#include "platform/os/zdosThread.h"

// ---------------------------------------------------------------------------
// Passwords

namespace {
// The characters are overwritten before clear, because clear just sets the length to zero and
// would leave the password readable in memory.
void Wipe(std::u16string& aText) {
  if (!aText.empty()) zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}
}  // namespace

// Removes the first match and stops; the comparison is exact, letter case included. The text is
// wiped while the item still exists, since erase alone would not overwrite it.
bool TzdPasswordList::Remove(std::u16string_view aPassword) {
  for (auto it = plItems.begin(); it != plItems.end(); ++it) {
    if (*it != aPassword) continue;
    Wipe(*it);
    plItems.erase(it);
    return true;
  }
  return false;
}

bool TzdPasswordList::Contains(std::u16string_view aPassword) const {
  for (const std::u16string& item : plItems) {
    if (item == aPassword) return true;
  }
  return false;
}

void TzdPasswordList::Clear() {
  for (std::u16string& item : plItems) Wipe(item);
  plItems.clear();
}

// ---------------------------------------------------------------------------
// Share rules and paths

bool zdsrDatabaseShareConflict(std::span<const TzdDatabaseModes> aOpen, TzdShareMode aShareMode,
                               TzdOpenMode aOpenMode) {
  if (aOpen.empty()) return false;
  // Exclusive use rules out company in both directions. Looking at the first open database is
  // enough as long as the share rules are applied, because once an exclusive one is open they
  // refuse every later one.
  if (aOpen.front().dmShareMode == smExclusive || aShareMode == smExclusive) return true;
  for (const TzdDatabaseModes& open : aOpen) {
    switch (aShareMode) {
      case smShared:
        // An open database that lets others read only refuses a new writer. With one open as
        // smShareRead, a new smShared request for omReadWrite conflicts, while the same request
        // for omReadOnly passes.
        if (aOpenMode != omReadOnly && open.dmShareMode == smShareRead) return true;
        break;
      case smShareRead:
        if (open.dmShareMode == smShareRead && aOpenMode != omReadOnly) return true;
        if (open.dmOpenMode == omReadOnly) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Gives one spelling per folder, because the engine's catalogue compares paths exactly. With the
// current directory "/srv", the path "data/../db" becomes "/srv/data/../db", then "/srv/db", and
// is returned as "/srv/db/". The result is returned even when the folder is missing; aExists tells
// the difference.
std::u16string zdsrFolderPathOf(std::u16string_view aPath, bool& aExists) {
  std::u16string path = zdTrim(aPath);
  aExists = true;
  // These paths name no folder on disk to check, so they come back merely trimmed and count as
  // existing.
  if (path.empty() || path[0] == u'#') return path;
  // Through the engine's file system, like every table file.
  TzdosFileSystem& files = zdosFileSystem();
  std::filesystem::path full(zdUtf16ToUtf8(path));
  if (full.is_relative()) {
    std::string current;
    if (files.GetCurrentDirectory(current) == 0) full = std::filesystem::path(current) / full;
  }
  // Normalising works on the text alone and does not follow links. Trailing slashes are then cut
  // so that "/db" and "/db/" meet in one form; a lone "/" is kept because it is the root.
  std::string native = full.lexically_normal().generic_string();
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  TzdosFileInfo info;
  aExists = files.GetInfo(native, info) == 0 && info.IsDirectory;
  path = zdUtf8ToUtf16(native);
  if (path.size() > 1) path += u'/';
  return path;
}

// ---------------------------------------------------------------------------
// TzdServerSession

TzdServerSession::TzdServerSession(TzdServerEngine* aServerEngine, uint32_t aTimeout, std::u16string_view aUserName,
                                   std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                   int32_t aClientVersion)
    : TzdAbstractSession(aServerEngine, aTimeout, aUserName, aPassword, aConnectedFrom),
      ssClientVersion(aClientVersion) {}

TzdServerSession::~TzdServerSession() = default;

void TzdServerSession::BeforeDestruction() {
  TzdAbstractSession::BeforeDestruction();
  // Clear wipes the text of the passwords, so they do not outlive the session in freed memory.
  ssPasswords.Clear();
  ssClientDefaultLocale.reset();
}

// The downcast holds because the constructor accepts nothing but a TzdServerEngine.
TzdServerEngine* TzdServerSession::GetEngine() const { return static_cast<TzdServerEngine*>(GetServerEngine()); }

// A non-zero code from the before notification stops the request, and aWork does not run. The
// after notification is sent just for work that succeeded; if it returns a code, the caller gets
// that code although the work is done and is not undone. Exceptions from any of the three steps
// become result codes, so none reaches the client.
template <class F>
uint32_t TzdServerSession::Notified(TzdEngineAction aAction, std::initializer_list<TzdNotifyArg> aArgs, F&& aWork) {
  zdSetThreadTimeout(GetTimeout(), false);
  try {
    uint32_t result = NotifyExtenders(aAction, true, aArgs);
    if (result == 0) result = aWork();
    if (result == 0) result = NotifyExtenders(aAction, false, aArgs);
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzdServerSession::NoAliasHandler(std::u16string_view aOperation) {
  return static_cast<uint32_t>(zdSetMessage(12289, u"%s requires an AliasHandler", {std::u16string(aOperation)}));
}

void TzdServerSession::BroadcastAliasesChanged() {
  if (TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler()) {
    handler->Broadcast(8, nullptr, {u"TzdSession", u"TzdDatabase", u"TzdCursor"});
  }
}

// --- aliases ----------------------------------------------------------------

uint32_t TzdServerSession::AliasAdd(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) {
  // The name is checked first, so an invalid name gives its own code even on an engine without an
  // alias handler.
  if (const int32_t code = zdCheckAliasName(aAlias, false); code != 0) return static_cast<uint32_t>(code);
  TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler();
  if (handler == nullptr) return NoAliasHandler(u"AliasAdd");
  // The result is kept aside because the broadcast follows whatever the outcome, a refusal by an
  // extender included.
  const uint32_t result = Notified(eaAliasAdd, {aAlias, aPath, aEnforce},
                                   [&] { return handler->Add(aAlias, aPath, aEnforce); });
  BroadcastAliasesChanged();
  return result;
}

uint32_t TzdServerSession::AliasDelete(std::u16string_view aAlias) {
  if (const int32_t code = zdCheckAliasName(aAlias, true); code != 0) return static_cast<uint32_t>(code);
  TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler();
  if (handler == nullptr) return NoAliasHandler(u"AliasDelete");
  const uint32_t result = Notified(eaAliasDelete, {aAlias}, [&] { return handler->Delete(aAlias); });
  BroadcastAliasesChanged();
  return result;
}

uint32_t TzdServerSession::AliasModify(std::u16string_view aAlias, std::u16string_view aNewName,
                                       std::u16string_view aNewPath, bool aEnforce) {
  if (const int32_t code = zdCheckAliasName(aAlias, true); code != 0) return static_cast<uint32_t>(code);
  TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler();
  if (handler == nullptr) return NoAliasHandler(u"AliasModify");
  const uint32_t result = Notified(eaAliasModify, {aAlias, aNewName, aNewPath, aEnforce},
                                   [&] { return handler->Modify(aAlias, aNewName, aNewPath, aEnforce); });
  BroadcastAliasesChanged();
  return result;
}

uint32_t TzdServerSession::AliasGetList(std::vector<TzdAliasDescriptor>& aList) {
  TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler();
  if (handler == nullptr) return NoAliasHandler(u"AliasGetList");
  return Notified(eaAliasGetList, {static_cast<const void*>(&aList)}, [&] {
    const uint32_t result = handler->GetList(aList);
    // Aliases whose names fail the check are left out of the answer but stay in the handler. The
    // loop runs from the back because erase moves the later entries down, which would make a
    // forward loop skip one. It covers the whole list, including entries the caller passed in.
    for (size_t i = aList.size(); i-- > 0;) {
      if (zdCheckValidName(aList[i].adAlias, 10067, false, true) != 0) aList.erase(aList.begin() + i);
    }
    return result;
  });
}

uint32_t TzdServerSession::AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) {
  // Cleared before any check, so the caller finds an empty path, not an old one, after a failed
  // call.
  aPath.clear();
  if (const int32_t code = zdCheckAliasName(aAlias, true); code != 0) return static_cast<uint32_t>(code);
  TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler();
  if (handler == nullptr) return NoAliasHandler(u"AliasGetPath");
  return Notified(eaAliasGetPath, {aAlias, static_cast<const void*>(&aPath)},
                  [&] { return handler->GetPath(aAlias, aPath); });
}

// --- passwords ----------------------------------------------------------------

uint32_t TzdServerSession::PasswordAdd(std::u16string_view aPassword) {
  // The public password methods run their work through atoRun; the ss methods hold the bare work
  // and are for callers that are already inside such a run.
  return atoRun([&] { return ssPasswordAdd(aPassword); });
}

uint32_t TzdServerSession::PasswordRemove(std::u16string_view aPassword) {
  return atoRun([&] { return ssPasswordRemove(aPassword); });
}

uint32_t TzdServerSession::PasswordRemoveAll() {
  return atoRun([&] { return ssPasswordRemoveAll(); });
}

uint32_t TzdServerSession::ssPasswordAdd(std::u16string_view aPassword) {
  if (aPassword.empty()) return static_cast<uint32_t>(zdSetMessage(9986, u"Invalid parameter."));
  // Keeping the list free of duplicates is what lets ssPasswordRemove drop a password completely
  // by removing one entry.
  if (ssPasswords.Contains(aPassword)) {
    return static_cast<uint32_t>(zdSetMessage(10009, u"Name not unique in this context."));
  }
  ssPasswords.Append(aPassword);
  return 0;
}

uint32_t TzdServerSession::ssPasswordRemove(std::u16string_view aPassword) {
  if (aPassword.empty()) return static_cast<uint32_t>(zdSetMessage(9986, u"Invalid parameter."));
  if (!ssPasswords.Remove(aPassword)) return static_cast<uint32_t>(zdSetMessage(8712, u"Could not find object."));
  return 0;
}

uint32_t TzdServerSession::ssPasswordRemoveAll() {
  ssPasswords.Clear();
  return 0;
}

// Fills aList afresh for one table: first the session's passwords, then the extra one if given,
// then what extenders append. Duplicates are not filtered here, so an extra password the session
// already has appears twice. aList then holds copies of its own, which the session's wiping does
// not reach.
void TzdServerSession::ssBuildPasswords(std::u16string_view aAlias, std::u16string_view aTableName,
                                        TzdPasswordList& aList, std::u16string_view aExtraPassword) {
  aList.Clear();
  for (const std::u16string& password : ssPasswords.AsPasswords()) aList.Append(password);
  if (!aExtraPassword.empty()) aList.Append(aExtraPassword);
  // Extenders get an appender: they may add passwords, never read them.
  TzdPasswordAppender appender(aList);
  // The notification's result is ignored: extenders can add to the list here but cannot refuse the
  // request.
  NotifyExtenders(eaBuildPasswords, false, {aAlias, aTableName, static_cast<const void*>(&appender)});
}

// --- closing -------------------------------------------------------------------

uint32_t TzdServerSession::CloseInactiveFolders() {
  return Notified(eaCloseInactiveFolders, {}, [&] { return GetEngine()->seCloseInactiveFolders(); });
}

uint32_t TzdServerSession::CloseInactiveTables() {
  return Notified(eaCloseInactiveTables, {}, [&] { return GetEngine()->seCloseInactiveTables(); });
}

void TzdServerSession::Kick() { Failed(true); }

// --- databases and contexts --------------------------------------------------------

uint32_t TzdServerSession::DatabaseOpen(TzdAbstractDatabase*& aDatabase, std::u16string_view aAliasType,
                                        std::u16string_view aAlias, TzdAbstractTransContext* aTransContext,
                                        TzdOpenMode aOpenMode, TzdShareMode aShareMode, uint32_t aTimeout) {
  aDatabase = nullptr;
  zdSetThreadTimeout(GetTimeout(), false);
  uint32_t result = 0;
  try {
    std::u16string path;
    std::u16string aliasName;
    // The alias type is compared ignoring letter case. "Name" goes through the alias handler and
    // keeps the alias for the database; "Path" takes aAlias as the folder itself and leaves the
    // alias name empty.
    if (TzdStringList::CompareOrdinalIgnoreCase(aAliasType, u"Name") == 0) {
      if (const int32_t code = zdCheckAliasName(aAlias, true); code != 0) return static_cast<uint32_t>(code);
      TzdBaseAliasHandler* handler = GetEngine()->GetAliasHandler();
      if (handler == nullptr) {
        return static_cast<uint32_t>(
            zdSetMessage(12289, u"%s requires an AliasHandler", {std::u16string(u"AliasType = 'Name'")}));
      }
      result = handler->GetPath(aAlias, path);
      aliasName = aAlias;
    } else if (TzdStringList::CompareOrdinalIgnoreCase(aAliasType, u"Path") == 0) {
      path = aAlias;
    } else {
      return static_cast<uint32_t>(
          zdSetMessage(12289, u"AliasType '%s' not supported", {std::u16string(aAliasType)}));
    }
    if (result != 0) return result;
    bool exists = true;
    // Must come before seGetFolder, which looks for exactly this text: two spellings of one folder
    // would otherwise give two folder objects, and the share rules would not see each other's
    // databases.
    path = zdsrFolderPathOf(path, exists);
    if (!exists) {
      return static_cast<uint32_t>(zdSetMessage(10018, u"The alias references a directory that does not exist."));
    }
    TzdServerEngine* engine = GetEngine();
    // The session's database list before the folders: the order of the
    // clean-up, which frees the databases under the first and detaches
    // each from its folder under the second.
    TzdPadlockGuard listGuard(&GetDatabasesPadlock());
    TzdPadlockGuard guard(&engine->GetFoldersPadlock());
    // May create the folder, which then registers itself in the catalogue; the padlock held here
    // keeps two sessions from creating the same folder at once.
    TzdServerFolder* folder = engine->seGetFolder(path);
    result = ssDatabaseOpen(aDatabase, aliasName, aTransContext, folder, aOpenMode, aShareMode, false, aTimeout);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // Covers an exception from sfCheckInactive, which comes after the database has been created: the
  // client must not get both an error and a database. The guards ended with the try block, so both
  // padlocks are already released.
  if (result != 0) zdFreeAndNil(aDatabase);
  return result;
}

// The caller holds the folders padlock from finding the folder until this returns. Otherwise
// another session could open the folder between the share check and the creation, and two
// conflicting databases would both pass.
uint32_t TzdServerSession::ssDatabaseOpen(TzdAbstractDatabase*& aDatabase, std::u16string_view aAlias,
                                          TzdAbstractTransContext* aTransContext, TzdServerFolder* aFolder,
                                          TzdOpenMode aOpenMode, TzdShareMode aShareMode, bool aIgnoreShare,
                                          uint32_t aTimeout) {
  aDatabase = nullptr;
  TzdOpenMode openMode = aOpenMode;
  // The mode is settled before the share check, which must judge what the database will really do.
  // A request for omReadWrite on a read-only folder counts as omReadOnly, so it passes beside an
  // open smShareRead database that would refuse a writer. omWriteOnly is widened to omReadWrite.
  if (aFolder->GetReadOnly()) {
    openMode = omReadOnly;
  } else if (openMode == omWriteOnly) {
    openMode = omReadWrite;
  }
  uint32_t result = 0;
  try {
    if (!aIgnoreShare) {
      std::vector<TzdDatabaseModes> open;
      for (TzdSqlAbstractDatabase* database : GetEngine()->seFolderDatabases(aFolder)) {
        open.push_back(TzdDatabaseModes{database->GetShareMode(), database->GetOpenMode()});
      }
      if (zdsrDatabaseShareConflict(open, aShareMode, openMode)) {
        result = static_cast<uint32_t>(zdSetMessage(10253, u"Object cannot be opened for exclusive use."));
      }
    }
    if (result == 0) {
      aDatabase = zdCreate<TzdServerDatabase>(this, aShareMode, openMode, aTimeout, aFolder, aAlias, aTransContext);
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
    zdFreeAndNil(aDatabase);
  }
  // Runs after a refusal too: a folder just made for this request may be left without a database
  // and has to be considered for the inactive list.
  aFolder->sfCheckInactive();
  return result;
}

uint32_t TzdServerSession::TransContextCreate(TzdAbstractTransContext*& aTransContext, uint32_t aTimeout) {
  aTransContext = nullptr;
  try {
    // If creation throws, the assignment does not happen and the caller keeps the nil set above
    // along with the error code.
    aTransContext = zdCreate<TzdServerTransContext>(this, aTimeout, GetEngine()->GetBufferManager());
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// --- registries -------------------------------------------------------------------

uint32_t TzdServerSession::GetRegisteredClassList(TzdClassListType aClassListType, TzdStringList& aList) {
  return Notified(eaGetRegisteredClassList,
                  {static_cast<const void*>(&aClassListType), static_cast<const void*>(&aList)}, [&]() -> uint32_t {
                    // Cleared inside the work, so a request stopped by an extender leaves the
                    // caller's list as it was, while an unknown class list type returns 8712 with
                    // an empty list.
                    aList.Clear();
                    switch (aClassListType) {
                      case setAutoIncEngines:
                        TzdBaseAutoIncEngine::ClassInfo().GetRegisteredEngines(aList);
                        return 0;
                      case setBlobEngines:
                        TzdBaseBlobDescriptor::ClassInfo().GetRegisteredDescriptors(aList, true);
                        return 0;
                      case setEncryptionEngines:
                        TzdBaseEncryptionEngine::GetRegisteredEngines(aList, true);
                        return 0;
                      case setDefaultDescriptors:
                        TzdBaseDefaultValueDescriptor::ClassInfo().GetRegisteredDescriptors(aList, true);
                        return 0;
                      case setValidationDescriptors:
                        TzdBaseFieldValidationDescriptor::ClassInfo().GetRegisteredDescriptors(aList, true);
                        return 0;
                      case setRecordDescriptors:
                        TzdBaseRecordDescriptor::ClassInfo().GetRegisteredDescriptors(aList, true);
                        return 0;
                      case setRIActionDescriptors:
                        TzdBaseActionDescriptor::ClassInfo().GetRegisteredDescriptors(aList, true);
                        return 0;
                      default:
                        return static_cast<uint32_t>(zdSetMessage(8712, u"Could not find object."));
                    }
                  });
}

// --- the client's locale -------------------------------------------------------------

TzdLocaleDescriptor* TzdServerSession::GetClientDefaultLocale() {
  // The answer is worked out once per session, and "none" is remembered as well. A change of
  // SQL_DEFAULT_LOCALE after the first call therefore has no effect. The session owns the
  // descriptor; callers must not free it or keep it beyond the session.
  if (ssClientDefaultLocaleChecked) return ssClientDefaultLocale.get();
  ssClientDefaultLocaleChecked = true;
  std::u16string value;
  if (esoOptionGetEffective(u"SQL_DEFAULT_LOCALE", value) != 0) return nullptr;
  int64_t locale = 0;
  if (!zdTryStrToInt(value, 32, locale) || locale <= 0) return nullptr;
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> descriptor(zdCreate<TzdLocaleDescriptor>(nullptr));
  descriptor->SetLocale(static_cast<uint32_t>(locale));
  descriptor->SetIsDefaultStringLiteralLocale(true);
  // Stored just after both setters have succeeded, so a half-prepared descriptor is not handed out
  // later; if one throws, the local pointer frees it.
  ssClientDefaultLocale = std::move(descriptor);
  return ssClientDefaultLocale.get();
}

// ---------------------------------------------------------------------------
// TzdServerTaskInfo

uint8_t zdsrTaskPercentDone(uint32_t aRead, uint32_t aTotal) {
  uint32_t percent = 0;
  // Keeps the multiplication within 32 bits. Below 16777216 records, times 100 is at most
  // 1677721500, which fits. Above that both sides are divided by 128 first: 20000000 of 80000000
  // becomes 156250 * 100 / 625000 = 25. The largest value, 33554431 * 100, still fits.
  if (aRead < (1u << 24)) {
    if (aTotal != 0) percent = aRead * 100 / aTotal;
  } else if (aTotal / 128 != 0) {
    percent = (aRead / 128) * 100 / (aTotal / 128);
  }
  // The total may be too low, for instance when records are added during the task: 60 read of 50
  // gives 120, shown as 100. A total of 0 gives 0 percent.
  return static_cast<uint8_t>(std::min<uint32_t>(percent, 100));
}

namespace {
// Keeps the low 32 bits. Start and snapshot times both come from here, so they can be compared
// with each other but not with a full 64-bit tick.
uint32_t TickNow() { return static_cast<uint32_t>(zdTimeoutTickCount()); }
}  // namespace

TzdServerTaskInfo::TzdServerTaskInfo(TzdAbstractSession* aSession, uint32_t aTotalRecords,
                                     TzdPlatformThreadPriority aThreadPriority)
    : TzdSqlAbstractTaskInfo(aSession),
      stiThreadPriority(aThreadPriority),
      stiPadlock(zdCreate<TzdPadlock>()),
      stiStartEvt(zdCreate<TzdEvent>()) {
  stiStatus.tsTotalRecs = aTotalRecords;
  stiStatus.tsStartTime = TickNow();
}

void TzdServerTaskInfo::BeforeDestruction() {
  // The working thread still uses this object, so it must be out before the members go. The wait
  // has no time limit and looks every 100 ms: work that does not check for cancellation holds up
  // the destruction until it ends by itself.
  if (GetExecuting()) {
    stiCancelled.store(true, std::memory_order_release);
    while (GetExecuting()) zdosSleep(100);
  }
  TzdSqlAbstractTaskInfo::BeforeDestruction();
}

void TzdServerTaskInfo::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdSqlAbstractTaskInfo::FillExceptionData(aContainer, aFlag);
  aContainer.AddBoolean(u"Cancelled", GetCancelled());
  aContainer.AddBoolean(u"Executing", GetExecuting());
}

// Called by the working thread to report progress; true means the task was cancelled and the work
// should stop. In that case nothing is written, so the status Cancel left stays in place.
bool TzdServerTaskInfo::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode) {
  TzdPadlockGuard guard(stiPadlock.get());
  if (GetCancelled()) return true;
  stiStatus.tsRecsRead = aRecordsRead;
  stiStatus.tsRecsWritten = aRecordsWritten;
  stiStatus.tsErrorCode = aErrorCode;
  uint32_t lastCode = 0;
  std::u16string lastMessage;
  EzdBaseException::GetLastConvertedException(lastCode, lastMessage);
  // The last converted exception may belong to an earlier, unrelated failure, so its text is taken
  // just when its code matches. With aErrorCode 0 and a last code of 10253, the message is empty.
  stiStatus.tsErrorMessage = lastCode == aErrorCode ? lastMessage : std::u16string();
  stiStatus.tsSnapshotTime = TickNow();
  stiStatus.tsPercentDone = zdsrTaskPercentDone(aRecordsRead, stiStatus.tsTotalRecs);
  return false;
}

void TzdServerTaskInfo::MarkFinished() {
  TzdPadlockGuard guard(stiPadlock.get());
  stiStatus.tsFinished = true;
}

uint32_t TzdServerTaskInfo::GetStatus(bool& aCompleted, TzdTaskStatus& aStatus) {
  TzdPadlockGuard guard(stiPadlock.get());
  // Flag and status are copied under one padlock, so the two always fit together.
  aCompleted = stiStatus.tsFinished;
  aStatus = stiStatus;
  if (stiStatus.tsErrorCode != 0) {
    // Makes the task's error text available to the caller in the usual way, as if the failure had
    // happened in this call. The return value stays 0, because asking succeeded; the task's own
    // error is in aStatus.
    EzdBaseException::SetLastConvertedException(stiStatus.tsErrorCode, stiStatus.tsErrorMessage);
  }
  return 0;
}

uint32_t TzdServerTaskInfo::Cancel() {
  TzdPadlockGuard guard(stiPadlock.get());
  if (GetCancelled()) return 0;
  // Set under the padlock that MakeSnapshot takes before testing it, so a report is either
  // complete before the cancellation or dropped, and cannot overwrite 13062.
  stiCancelled.store(true, std::memory_order_release);
  stiStatus.tsErrorCode = 13062;
  stiStatus.tsErrorMessage.clear();
  stiStatus.tsSnapshotTime = TickNow();
  // The task counts as finished at once for those who ask, though the working thread may run on
  // until it notices the flag. A completed status is therefore no sign that GetExecuting is false;
  // BeforeDestruction waits for that separately.
  stiStatus.tsFinished = true;
  return 0;
}

// ---------------------------------------------------------------------------
// TzdServerStatement

TzdServerStatement::TzdServerStatement(TzdSqlAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzdAbstractStatement(aDatabase, aTimeout) {}

uint32_t TzdServerStatement::Prepare(TzdStatementType aStatementType, std::u16string_view aQueryText,
                                     TzdMemoryStream* aStream) {
  return atoRun([&] { return ssPrepare(aStatementType, aQueryText, aStream); });
}

uint32_t TzdServerStatement::Exec(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) {
  return atoRun([&] {
    SetExecDirect(false);
    // The engine is looked up at the first Exec and kept. A separate flag is needed because nil is
    // a valid answer, for a statement that no embedded engine serves, and would otherwise be
    // looked up again each time.
    if (!ssCountingEngineFound) {
      ssCountingEngine = zdsrServerEngineOf(this);
      ssCountingEngineFound = true;
    }
    return zdsrCountedExec(ssCountingEngine, [&] { return ssExec(aCursor, aOpenMode, aStream); });
  });
}

uint32_t TzdServerStatement::SetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) {
  return atoRun([&] { return ssSetParams(aParams, aStream); });
}

uint32_t TzdServerStatement::GetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) {
  return atoRun([&] { return ssGetParams(aParams, aStream); });
}
