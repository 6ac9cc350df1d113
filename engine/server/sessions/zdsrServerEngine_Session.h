// The embedded engine's session, its task infos and its statements.
//
// What they keep true:
// - A session resolves an alias or a path to one folder object per folder:
//   a path is made absolute and ends in "/", so that a relative path and
//   its absolute form reach the same folder; "#..." (and an empty path)
//   names a folder in memory and is taken as it is.
// - Databases of one folder share it under the share-mode rules of
//   zdsrDatabaseShareConflict (10253 on a conflict).
// - Table passwords the client registers live in a TzdPasswordList: wiped
//   from memory when removed or when the session goes, handed on only as
//   the span the encryption engine reads; an extender may append to the
//   list built for a table, never read it.
// - A task info's progress record is written by the task thread and read by
//   clients under its padlock; a cancel is seen by the task at its next
//   snapshot (13062 "Update aborted.").
// - A statement's public operations run under the session's lock; Exec
//   counts in the engine's statement counters (atomically: statements of
//   many sessions run at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllSync.h"
#include "engine/server/objects/zdsdServerEngine.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

class TzdServerEngine;
class TzdServerFolder;
class TzdServerTransContext;

// Passwords kept for table encryption: wiped when they go.
class TzdPasswordList {
 public:
  TzdPasswordList() = default;
  TzdPasswordList(const TzdPasswordList& aOther) : plItems(aOther.plItems) {}
  TzdPasswordList& operator=(const TzdPasswordList&) = delete;
  ~TzdPasswordList() { Clear(); }

  void Append(std::u16string_view aPassword) { plItems.emplace_back(aPassword); }
  // False when none is equal (exact comparison).
  bool Remove(std::u16string_view aPassword);
  bool Contains(std::u16string_view aPassword) const;
  void Clear();
  size_t Count() const { return plItems.size(); }
  // What the encryption engine reads.
  TzdPasswords AsPasswords() const { return TzdPasswords(plItems.data(), plItems.size()); }

 private:
  std::vector<std::u16string> plItems;
};

// What an extender gets with eaBuildPasswords: it may add passwords.
class TzdPasswordAppender {
 public:
  explicit TzdPasswordAppender(TzdPasswordList& aList) : paList(aList) {}
  void Append(std::u16string_view aPassword) { paList.Append(aPassword); }

 private:
  TzdPasswordList& paList;
};

// The share rule of databases on one folder: whether opening one with
// aShareMode/aOpenMode conflicts with those open (the first entry is the
// oldest). Each entry: its share mode and open mode.
struct TzdDatabaseModes {
  TzdShareMode dmShareMode = smShared;
  TzdOpenMode dmOpenMode = omReadWrite;
};
bool zdsrDatabaseShareConflict(std::span<const TzdDatabaseModes> aOpen, TzdShareMode aShareMode,
                               TzdOpenMode aOpenMode);
// The folder path a session opens for aPath: trimmed; unless empty or
// beginning with "#", absolute, normalised and ending in "/" (aExists
// tells whether that directory exists; true for in-memory folders).
std::u16string zdsrFolderPathOf(std::u16string_view aPath, bool& aExists);

// ---------------------------------------------------------------------------
// TzdServerSession

class TzdServerSession : public TzdAbstractSession {
 public:
  ZD_DECLARE_CLASS(TzdServerSession, TzdAbstractSession)

  TzdServerSession(TzdServerEngine* aServerEngine, uint32_t aTimeout, std::u16string_view aUserName,
                   std::u16string_view aPassword, std::u16string_view aConnectedFrom, int32_t aClientVersion);
  ~TzdServerSession() override;
  void BeforeDestruction() override;

  TzdServerEngine* GetEngine() const;
  int32_t GetClientVersion() override { return ssClientVersion; }
  // Made once from the effective option "SQL_DEFAULT_LOCALE" (a positive
  // locale identifier); nil without it.
  TzdLocaleDescriptor* GetClientDefaultLocale() override;

  uint32_t AliasAdd(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) override;
  uint32_t AliasDelete(std::u16string_view aAlias) override;
  uint32_t AliasModify(std::u16string_view aAlias, std::u16string_view aNewName, std::u16string_view aNewPath,
                       bool aEnforce) override;
  uint32_t AliasGetList(std::vector<TzdAliasDescriptor>& aList) override;
  uint32_t AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) override;
  uint32_t PasswordAdd(std::u16string_view aPassword) override;
  uint32_t PasswordRemove(std::u16string_view aPassword) override;
  uint32_t PasswordRemoveAll() override;
  uint32_t CloseInactiveFolders() override;
  uint32_t CloseInactiveTables() override;
  uint32_t DatabaseOpen(TzdAbstractDatabase*& aDatabase, std::u16string_view aAliasType, std::u16string_view aAlias,
                        TzdAbstractTransContext* aTransContext, TzdOpenMode aOpenMode, TzdShareMode aShareMode,
                        uint32_t aTimeout) override;
  uint32_t TransContextCreate(TzdAbstractTransContext*& aTransContext, uint32_t aTimeout) override;
  uint32_t GetRegisteredClassList(TzdClassListType aClassListType, TzdStringList& aList) override;
  // Fails the session for good without waiting; its clean-up runs now or
  // when its running call ends.
  void Kick();

  // The unlocked forms.
  uint32_t ssPasswordAdd(std::u16string_view aPassword);
  uint32_t ssPasswordRemove(std::u16string_view aPassword);
  uint32_t ssPasswordRemoveAll();
  // The registered passwords, then aExtraPassword; extenders may append.
  void ssBuildPasswords(std::u16string_view aAlias, std::u16string_view aTableName, TzdPasswordList& aList,
                        std::u16string_view aExtraPassword);
  // A database of aFolder under the share rules of those open on it. The
  // caller holds the engine's folders padlock.
  virtual uint32_t ssDatabaseOpen(TzdAbstractDatabase*& aDatabase, std::u16string_view aAlias,
                                  TzdAbstractTransContext* aTransContext, TzdServerFolder* aFolder,
                                  TzdOpenMode aOpenMode, TzdShareMode aShareMode, bool aIgnoreShare,
                                  uint32_t aTimeout);

 private:
  // The notified pattern: deadline, before-notice, work, after-notice, all
  // inside the converting guard.
  template <class F>
  uint32_t Notified(TzdEngineAction aAction, std::initializer_list<TzdNotifyArg> aArgs, F&& aWork);
  // 12289 "%s requires an AliasHandler" for aOperation without a handler.
  uint32_t NoAliasHandler(std::u16string_view aOperation);
  // Tells the handler's dependents that the aliases changed.
  void BroadcastAliasesChanged();

  int32_t ssClientVersion = 0;
  TzdPasswordList ssPasswords;
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> ssClientDefaultLocale;
  bool ssClientDefaultLocaleChecked = false;
};

// ---------------------------------------------------------------------------
// TzdServerTaskInfo

class TzdServerTaskInfo : public TzdSqlAbstractTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerTaskInfo, TzdSqlAbstractTaskInfo)

  TzdServerTaskInfo(TzdAbstractSession* aSession, uint32_t aTotalRecords,
                    TzdPlatformThreadPriority aThreadPriority = tpNormal);
  // A task still executing is cancelled, and the destruction waits for its
  // thread to let go.
  void BeforeDestruction() override;
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  uint32_t GetStatus(bool& aCompleted, TzdTaskStatus& aStatus) override;
  uint32_t Cancel() override;
  // The work of a task the SQL engine runs itself; nothing here.
  uint32_t Execute() override { return 0; }

  // The task's progress: true when the task was cancelled (it stops; the
  // record is unchanged).
  bool MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode);
  void MarkFinished();

  TzdPlatformThreadPriority GetThreadPriority() const { return stiThreadPriority; }
  bool GetCancelled() const { return stiCancelled.load(std::memory_order_acquire); }
  // Set and cleared by the task thread around its work.
  void SetExecuting(bool aValue) { stiExecuting.store(aValue, std::memory_order_release); }
  bool GetExecuting() const { return stiExecuting.load(std::memory_order_acquire); }
  TzdEvent& GetStartEvent() { return *stiStartEvt; }

  // The task thread's set-up step, run on the new thread before Execute
  // while the starter waits; empty here.
  virtual void Init() {}

 private:
  TzdPlatformThreadPriority stiThreadPriority = tpNormal;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> stiPadlock;
  TzdTaskStatus stiStatus;
  std::atomic<bool> stiCancelled{false};
  std::atomic<bool> stiExecuting{false};
  std::unique_ptr<TzdEvent, TzdFreeDeleter> stiStartEvt;
};

// The percentage of aRead of aTotal in 32-bit arithmetic (0 for a total of
// 0), at most 100.
uint8_t zdsrTaskPercentDone(uint32_t aRead, uint32_t aTotal);

// ---------------------------------------------------------------------------
// TzdServerStatement

class TzdServerStatement : public TzdAbstractStatement {
 public:
  ZD_DECLARE_CLASS(TzdServerStatement, TzdAbstractStatement)
  TzdServerStatement(TzdSqlAbstractDatabase* aDatabase, uint32_t aTimeout);

  uint32_t Prepare(TzdStatementType aStatementType, std::u16string_view aQueryText, TzdMemoryStream* aStream) override;
  // Counts as executing while ssExec runs, and as executed when it
  // returned (whatever its code).
  uint32_t Exec(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) override;
  uint32_t SetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) override;
  uint32_t GetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) override;

  // The SQL engine's statement implements these (result codes, its own
  // exceptions converted).
  virtual uint32_t ssPrepare(TzdStatementType aStatementType, std::u16string_view aQueryText,
                             TzdMemoryStream* aStream) = 0;
  virtual uint32_t ssExec(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) = 0;
  virtual uint32_t ssSetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) = 0;
  virtual uint32_t ssGetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) = 0;

 private:
  // The engine Exec counts in, found at the first Exec (an object's
  // engine never changes) instead of a search of the class tree per run.
  TzdServerEngine* ssCountingEngine = nullptr;
  bool ssCountingEngineFound = false;
};

// Runs aExec as one execution in aEngine's counters (nil: uncounted):
// executing while it runs, executed when it returned.
template <class F>
uint32_t zdsrCountedExec(TzdServerEngine* aEngine, F&& aExec) {
  if (aEngine == nullptr) return aExec();
  aEngine->seStatementStarting();
  uint32_t result = 0;
  try {
    result = aExec();
  } catch (...) {
    aEngine->seStatementEnded(false);
    throw;
  }
  aEngine->seStatementEnded(true);
  return result;
}
