// The engine interface, first part: the time-out object with the boundary
// of every public operation, the abstract engine component and the
// abstract session.
//
// The boundary (atoRun) is the one place where a public operation of a
// session, database, transaction context, cursor or statement arms the
// thread's deadline from the object's Timeout, takes the session's simple
// lock (a second thread gets 8455 at once), runs, turns whatever was raised
// into its code with the pending message, and releases the lock, which
// turns a 0 result into 15461 when a cancel arrived meanwhile. A refusal of
// the lock itself is a result code too, never an exception: the interface
// answers codes only. docs/conventions.md shows how an implementation uses
// it.
//
// What the engine and the session keep true:
// - The object tree: the engine owns its sessions; a session its task
//   infos, databases and transaction contexts (each list doubly linked,
//   appended at the tail, unlinked by the child under the parent's
//   padlock). Teardown of a session: its lock fails for good, which runs
//   the clean-up once (cancel and wait for tasks, at most 20 passes of
//   100 ms; prepare databases then contexts; free tasks, databases,
//   contexts, each list from its tail), then it leaves the engine; the
//   engine's last session triggers bseLastSessionClosed.
// - The engine's object counters count each object once, from the end of
//   its construction to the start of its destruction.
// - A session's password is handed to the engine's authenticator while the
//   session is made and is not kept: it never reaches exception data, logs,
//   the exception context or GetUserInfo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllSessionNotifications.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"

class TzdAbstractSession;
class TzdBaseServerEngine;
class TzdBaseTransContext;
class TzdAbstractTransContext;
class TzdAbstractDatabase;
class TzdAbstractCursor;
class TzdAbstractStatement;
class TzdAbstractTaskInfo;
class TzdLocaleDescriptor;

// The kinds of objects the engine counts.
enum TzdCountedObjectKind : uint8_t {
  cokNone,
  cokSession,
  cokDatabase,
  cokTransContext,
  cokCursor,
  cokStatement,
};

// ---------------------------------------------------------------------------
// TzdAbstractTimeoutObject

class TzdAbstractTimeoutObject : public TzdExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdAbstractTimeoutObject, TzdExtendableServerObject)

  // aLock: the session's simple lock (every object of a session shares it).
  // aCounted: the engine counter the object counts in.
  TzdAbstractTimeoutObject(TzdExtendableServerObject* aParent, uint32_t aTimeout, TzdSimpleLockRef aLock,
                           TzdCountedObjectKind aCounted);

  // Then the object counts in its engine's counter.
  void AfterConstruction() override;
  // The object leaves its engine's counter first.
  void BeforeDestruction() override;
  // The inherited values, then "Timeout".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // Under the session's lock unless it failed for good: 8455 for an object
  // being destroyed. A session closing itself fails its lock for good and
  // releases it first (its clean-up runs), then goes.
  uint32_t Close() override;
  using TzdAbstractServerObject::Close;

  // The option operations run under the session's lock.
  uint32_t OptionClear(std::u16string_view aName) override;
  uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue) override;
  uint32_t OptionGet(std::u16string_view aName, std::u16string& aValue) override;
  uint32_t OptionGetEffective(std::u16string_view aName, std::u16string& aValue) override;
  uint32_t OptionList(TzdStringList& aList) override;
  uint32_t OptionListEffective(TzdStringList& aList) override;

  // Milliseconds; 0 = no deadline.
  uint32_t GetTimeout() const { return atoTimeout.load(std::memory_order_relaxed); }
  virtual void SetTimeout(uint32_t aTimeout);
  const TzdSimpleLockRef& GetLock() const { return atoLock; }

  // The boundary of a public operation (see the unit's head): aWork answers
  // the operation's result code and may raise. The object may be gone when
  // aWork returns (a Close); the boundary does not touch it then.
  template <class F>
  uint32_t atoRun(F&& aWork) {
    return atoBoundary(true, &CallWork<std::remove_reference_t<F>>, &aWork);
  }
  // The same without arming the deadline (the option operations: they run
  // inside long operations too and must not extend them).
  template <class F>
  uint32_t atoLocked(F&& aWork) {
    return atoBoundary(false, &CallWork<std::remove_reference_t<F>>, &aWork);
  }
  // atoRun for a caller that holds the object's lock already and releases
  // it after: the lock is not taken a second time.
  template <class F>
  uint32_t atoRunHeld(F&& aWork) {
    return atoBoundary(true, &CallWork<std::remove_reference_t<F>>, &aWork, true);
  }

 protected:
  // The engine object counters' engine, or nil.
  TzdBaseServerEngine* atoCountingEngine();

 private:
  template <class F>
  static uint32_t CallWork(void* aWork) {
    return (*static_cast<F*>(aWork))();
  }
  uint32_t atoBoundary(bool aArmDeadline, uint32_t (*aCall)(void*), void* aWork, bool aHeld = false);
  // The work with aLock held (nil: without a lock); the work may let go of
  // aLock itself, which is then not released again. aWorkFrees: the work
  // frees the object, so its failures are converted without it.
  uint32_t atoHeld(TzdSimpleLockRef& aLock, bool aWorkFrees, uint32_t (*aCall)(void*), void* aWork);

  std::atomic<uint32_t> atoTimeout{0};
  TzdSimpleLockRef atoLock;
  TzdCountedObjectKind atoCounted = cokNone;
  // The engine whose counter the object added to (nil: none): the same
  // one takes it off again.
  TzdBaseServerEngine* atoCountedBy = nullptr;
};

// ---------------------------------------------------------------------------
// TzdBaseServerEngine

class TzdBaseServerEngine : public TzdServerObjectEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseServerEngine, TzdServerObjectEngine)

  explicit TzdBaseServerEngine(TzdCoreComponent* aOwner);
  ~TzdBaseServerEngine() override;

  // With detail, the container "Sessions".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // "Uptime" (the state component's), "Sessions", "Databases", "Transaction
  // Contexts", "Cursors", "Statements"; the values with thousands
  // separators.
  void GetStatsCaptions(TzdStringList& aList) override;
  void GetStatsValues(TzdStringList& aList) override;

  virtual TzdGUID GetServerGuid() = 0;
  virtual std::u16string GetServerName() = 0;
  // Called when the last session left (under the session list's padlock).
  virtual void bseLastSessionClosed() {}
  // SessionOpenEx with the engine's build version as the client's.
  virtual uint32_t SessionOpen(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                               std::u16string_view aPassword, std::u16string_view aConnectedFrom, uint32_t aTimeout);
  virtual uint32_t SessionOpenEx(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                                 std::u16string_view aPassword, std::u16string_view aConnectedFrom, uint32_t aTimeout,
                                 int32_t aClientVersion) = 0;
  // The authenticator: whether the credentials are accepted (a session's
  // Authenticated). The password is handed over only here and not kept.
  // False here.
  virtual bool bseAuthenticate(std::u16string_view aUserName, std::u16string_view aPassword);

  TzdBaseServerEngine* bseCountingEngine() override { return this; }

  int32_t GetSessionCount() const { return CounterOf(cokSession); }
  int32_t GetDatabaseCount() const { return CounterOf(cokDatabase); }
  int32_t GetTransContextCount() const { return CounterOf(cokTransContext); }
  int32_t GetCursorCount() const { return CounterOf(cokCursor); }
  int32_t GetStatementCount() const { return CounterOf(cokStatement); }
  // The sessions, in creation order (a snapshot).
  std::vector<TzdAbstractSession*> GetSessions();

 protected:
  bool HasUptimeStat() const override { return true; }
  // Frees every session, last first.
  void DoStopping() override;

 private:
  friend class TzdAbstractTimeoutObject;
  friend class TzdAbstractSession;

  int32_t CounterOf(TzdCountedObjectKind aKind) const { return bseCounters[aKind].load(std::memory_order_relaxed); }
  void CountObject(TzdCountedObjectKind aKind, int32_t aDelta);

  std::unique_ptr<TzdPadlock, TzdFreeDeleter> bseSessionsPadlock;
  TzdAbstractSession* bseSessionsHead = nullptr;
  TzdAbstractSession* bseSessionsTail = nullptr;
  std::atomic<int32_t> bseCounters[cokStatement + 1] = {};
};

// ---------------------------------------------------------------------------
// TzdAbstractSession

class TzdAbstractSession : public TzdAbstractTimeoutObject {
 public:
  ZD_DECLARE_CLASS(TzdAbstractSession, TzdAbstractTimeoutObject)

  // Makes the session's lock, hands the credentials to the engine's
  // authenticator (the password is not kept) and joins the engine's list.
  TzdAbstractSession(TzdBaseServerEngine* aServerEngine, uint32_t aTimeout, std::u16string_view aUserName,
                     std::u16string_view aPassword, std::u16string_view aConnectedFrom);
  ~TzdAbstractSession() override;

  bool asoIsSession() const override { return true; }
  TzdServerObjectEngine* asoGetServerEngine() override;
  // The lower of ClientVersion and ServerVersion.
  int32_t GetMinVersion() override;
  // The inherited values, then "ServerEngine", "UserName", "Authenticated",
  // "ConnectedFrom", "CleanedUp"; with detail the containers "Databases",
  // "TransContexts" and "TaskInfos" ("[0]", "[1]" ... in list order).
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // Then the session's own "_CurrentClientInfo" (empty when absent) becomes
  // the client of the lock's exception context.
  uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue) override;
  // The session's lock fails for good (the clean-up runs, at once or when
  // the thread inside leaves; this thread waits up to 60 s for it), then
  // the inherited step.
  void PrepareDestroy() override;

  TzdBaseServerEngine* GetServerEngine() const { return asServerEngine; }
  const std::u16string& GetUserName() const { return asUserName; }
  const std::u16string& GetConnectedFrom() const { return asConnectedFrom; }
  bool GetAuthenticated() const { return asAuthenticated; }
  bool GetCleanedUp() const { return asCleanedUp.load(std::memory_order_acquire); }
  double GetConnectedSince() const { return asConnectedSince; }
  // Made on first request (two threads asking at once get the same one).
  TzdSessionNotifications* GetSessionNotifications();

  // The engine's build version here.
  virtual int32_t GetClientVersion();
  virtual int32_t GetServerVersion();
  // The default locale of SQL string literals; nil here.
  virtual TzdLocaleDescriptor* GetClientDefaultLocale() { return nullptr; }

  // Cancels the session's running operation (aPermanent: fails the session
  // for good, its clean-up runs); nothing for a session being destroyed.
  void Failed(bool aPermanent);
  // The session of identifier aSessionID, pinned.
  static uint32_t LookupByID(uint32_t aSessionID, TzdServerObjectPin<TzdAbstractSession>& aSession);
  // Lines with name=value info tags: the session's identifier and when it
  // connected; the user (authenticated or not) or "anonymous User"; where
  // it connected from, when known.
  void GetUserInfo(TzdStringList& aStrings);

  // --- the session's operations (result codes) ------------------------------
  virtual uint32_t AliasAdd(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) = 0;
  virtual uint32_t AliasDelete(std::u16string_view aAlias) = 0;
  virtual uint32_t AliasModify(std::u16string_view aAlias, std::u16string_view aNewName, std::u16string_view aNewPath,
                               bool aEnforce) = 0;
  virtual uint32_t AliasGetList(std::vector<TzdAliasDescriptor>& aList) = 0;
  virtual uint32_t AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) = 0;
  virtual uint32_t PasswordAdd(std::u16string_view aPassword) = 0;
  virtual uint32_t PasswordRemove(std::u16string_view aPassword) = 0;
  virtual uint32_t PasswordRemoveAll() = 0;
  virtual uint32_t CloseInactiveFolders() = 0;
  virtual uint32_t CloseInactiveTables() = 0;
  // aAliasType "Name" (aAlias names an alias) or "Path" (aAlias is the
  // folder); aTransContext nil: the database makes a context of its own.
  virtual uint32_t DatabaseOpen(TzdAbstractDatabase*& aDatabase, std::u16string_view aAliasType,
                                std::u16string_view aAlias, TzdAbstractTransContext* aTransContext,
                                TzdOpenMode aOpenMode, TzdShareMode aShareMode, uint32_t aTimeout) = 0;
  virtual uint32_t TransContextCreate(TzdAbstractTransContext*& aTransContext, uint32_t aTimeout) = 0;
  virtual uint32_t GetRegisteredClassList(TzdClassListType aClassListType, TzdStringList& aList) = 0;

  // The children, in list order (snapshots taken under their padlocks).
  std::vector<TzdAbstractDatabase*> GetDatabases();
  std::vector<TzdAbstractTransContext*> GetTransContexts();
  std::vector<TzdAbstractTaskInfo*> GetTaskInfos();
  // The padlock of the database list. The clean-up frees the databases
  // under it, and a database's teardown takes the engine's folders padlock:
  // whoever makes a database under the folders padlock takes this one
  // first, so that both go in one order.
  TzdPadlock& GetDatabasesPadlock() const { return *asDatabasesPadlock; }

 protected:
  // Leaves the engine's list (when it was the last, the engine hears of
  // it).
  virtual void asUnlinkFromEngine();
  // The lock's Failed.
  virtual void asLockFailed(bool aPermanent, bool aWait);
  // The clean-up the lock runs once after a permanent failure.
  virtual void asFailedCleanup();

  // The notification object hears that the session went, the session
  // leaves the engine.
  void Destroy() override;

  // How long a clean-up pass waits for tasks to see their cancel.
  static constexpr int kTaskCancelPasses = 20;
  static constexpr uint32_t kTaskCancelPassWait = 100;

 private:
  friend class TzdAbstractTransContext;
  friend class TzdAbstractDatabase;
  friend class TzdAbstractTaskInfo;
  friend class TzdBaseServerEngine;

  // The session's lock, made before the object so that every level shares
  // it from the start.
  static TzdSimpleLockRef NewLock();
  TzdSimpleLock* OwnLock() const;

  TzdSessionNotifications* PeekSessionNotifications() const;

  std::atomic<TzdSessionNotifications*> asSessionNotifications{nullptr};
  std::atomic<bool> asCleanedUp{false};
  TzdBaseServerEngine* asServerEngine = nullptr;
  TzdAbstractSession* asServerEnginePrev = nullptr;
  TzdAbstractSession* asServerEngineNext = nullptr;
  bool asInEngine = false;  // under the engine's session padlock
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> asDatabasesPadlock;
  TzdAbstractDatabase* asDatabasesHead = nullptr;
  TzdAbstractDatabase* asDatabasesTail = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> asTransContextsPadlock;
  TzdAbstractTransContext* asTransContextsHead = nullptr;
  TzdAbstractTransContext* asTransContextsTail = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> asTaskInfosPadlock;
  TzdAbstractTaskInfo* asTaskInfosHead = nullptr;
  TzdAbstractTaskInfo* asTaskInfosTail = nullptr;
  double asConnectedSince = 0;
  std::u16string asUserName;
  bool asAuthenticated = false;
  std::u16string asConnectedFrom;
};
