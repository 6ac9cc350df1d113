/*
 * Carries out the engine's public operations under one lock per session, counts the live objects,
 * and makes and tears down sessions. An operation passes from atoRun or atoLocked through
 * atoBoundary to atoHeld, which takes the lock, runs the work and turns an exception into a result
 * code. The objects of a session share its lock, and the lock calls back into asFailedCleanup once
 * it has failed for good. A session joins the engine's list at the end of its constructor and
 * leaves it in Destroy, or in the destructor if Destroy did not run.
 */
#include "engine/server/objects/zdsdServerEngine_Session.h"

#include <utility>

#include "engine/base/zdllVariant.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/objects/zdsdServerEngine_Internal.h"
#include "platform/os/zdosThread.h"

// ---------------------------------------------------------------------------
// TzdAbstractTimeoutObject

TzdAbstractTimeoutObject::TzdAbstractTimeoutObject(TzdExtendableServerObject* aParent, uint32_t aTimeout,
                                                   TzdSimpleLockRef aLock, TzdCountedObjectKind aCounted)
    : TzdExtendableServerObject(aParent), atoTimeout(aTimeout), atoLock(std::move(aLock)), atoCounted(aCounted) {
  // The lock must be there from the start: Close and the session's asLockFailed use it without a
  // test for nil.
  zdAssert(static_cast<bool>(atoLock), kzdServerEngineUnit);
}

TzdBaseServerEngine* TzdAbstractTimeoutObject::atoCountingEngine() {
  TzdServerObjectEngine* engine = asoGetServerEngine();
  return engine != nullptr ? engine->bseCountingEngine() : nullptr;
}

// Counting waits until construction is over because asoGetServerEngine is virtual: called from
// this class's constructor, it would not reach a derived override such as the session's.
void TzdAbstractTimeoutObject::AfterConstruction() {
  TzdExtendableServerObject::AfterConstruction();
  if (atoCounted == cokNone) return;
  if (TzdBaseServerEngine* engine = atoCountingEngine()) {
    engine->CountObject(atoCounted, 1);
    // Set only after the counter went up, so an object that never counted takes nothing off later.
    atoCountedBy = engine;
  }
}

void TzdAbstractTimeoutObject::BeforeDestruction() {
  // The exchange empties the field as it reads it, so a repeated call cannot lower the counter
  // twice.
  if (TzdBaseServerEngine* engine = std::exchange(atoCountedBy, nullptr)) engine->CountObject(atoCounted, -1);
  TzdExtendableServerObject::BeforeDestruction();
}

void TzdAbstractTimeoutObject::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdExtendableServerObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddInt64(u"Timeout", GetTimeout());
}

// Relaxed order is enough because no other data depends on this value. The boundary reads it once
// as an operation starts, so a change counts from the next atoRun on.
void TzdAbstractTimeoutObject::SetTimeout(uint32_t aTimeout) { atoTimeout.store(aTimeout, std::memory_order_relaxed); }

uint32_t TzdAbstractTimeoutObject::atoBoundary(bool aArmDeadline, uint32_t (*aCall)(void*), void* aWork,
                                               bool aHeld) {
  if (aArmDeadline) zdSetThreadTimeout(GetTimeout(), false);
  TzdSimpleLockRef lock;
  // The copy keeps the lock alive when the work frees the object. With aHeld it stays nil, and
  // atoHeld then neither locks nor unlocks.
  if (!aHeld) lock = atoLock;
  return atoHeld(lock, false, aCall, aWork);
}

uint32_t TzdAbstractTimeoutObject::atoHeld(TzdSimpleLockRef& aLock, bool aWorkFrees, uint32_t (*aCall)(void*),
                                           void* aWork) {
  // The lock and the engine are held apart from the object: the work may
  // free the object (a Close, a session's clean-up at the last release).
  TzdServerObjectEngine* engine = asoGetServerEngine();
  if (aLock) {
    try {
      aLock->Lock();
    } catch (...) {
      // A refused lock ends the operation here: the work has not run, and there is nothing to
      // release. The object still exists, so it can convert the exception itself.
      return asoConvertCurrentException();
    }
  }
  uint32_t result = 0;
  try {
    result = aCall(aWork);
  } catch (...) {
    // Work that frees the object may raise after the object has gone, so that conversion uses only
    // the engine pointer fetched before the work began.
    result = aWorkFrees ? zdConvertWithEngine(engine, std::current_exception()) : asoConvertCurrentException();
  }
  // Tested again because the work may have moved the lock out, as a closing session does. Failed
  // work arrives here too, so its lock is also released.
  if (aLock) {
    try {
      aLock->Unlock(result);
    } catch (...) {
      // A failure of the release replaces the work's own result. The object may be gone by now, so
      // the engine converts it.
      result = zdConvertWithEngine(engine, std::current_exception());
    }
  }
  return result;
}

uint32_t TzdAbstractTimeoutObject::Close() {
  if (GetDestroying()) return zdResultCode(8455);
  // A session failed for good closes without its lock.
  TzdSimpleLockRef lock;
  // With a permanently failed lock the local one stays nil, so atoHeld goes straight to the work
  // instead of being refused.
  if (!atoLock->IsFailedPermanent()) lock = atoLock;
  auto work = [&]() -> uint32_t {
    if (asoIsSession() && lock) {
      // The session's clean-up runs at this release, so that its objects
      // go before the session does; what the release reports is dropped.
      lock->Failed(true, false);
      // Moving the reference out leaves nil in the variable atoHeld works on, so it does not
      // unlock a second time.
      TzdSimpleLockRef held = std::move(lock);
      uint32_t released = 0;
      held->Unlock(released);
    }
    // Other objects, such as a cursor, are freed with the lock still held; atoHeld releases it
    // afterwards through its own reference.
    Free();
    return 0;
  };
  return atoHeld(lock, true, &CallWork<decltype(work)>, &work);
}

uint32_t TzdAbstractTimeoutObject::OptionClear(std::u16string_view aName) {
  // The qualified call goes to the inherited version directly. A plain virtual call would come
  // back to this override and ask for the lock again.
  return atoLocked([&] { return TzdExtendableServerObject::OptionClear(aName); });
}

uint32_t TzdAbstractTimeoutObject::OptionSet(std::u16string_view aName, std::u16string_view aValue) {
  return atoLocked([&] { return TzdExtendableServerObject::OptionSet(aName, aValue); });
}

uint32_t TzdAbstractTimeoutObject::OptionGet(std::u16string_view aName, std::u16string& aValue) {
  // Cleared before the lock is asked for, so a refusal leaves the caller an empty value and not an
  // old one. The other option readers and lists do the same.
  aValue.clear();
  return atoLocked([&] { return TzdExtendableServerObject::OptionGet(aName, aValue); });
}

uint32_t TzdAbstractTimeoutObject::OptionGetEffective(std::u16string_view aName, std::u16string& aValue) {
  aValue.clear();
  return atoLocked([&] { return TzdExtendableServerObject::OptionGetEffective(aName, aValue); });
}

uint32_t TzdAbstractTimeoutObject::OptionList(TzdStringList& aList) {
  aList.Clear();
  return atoLocked([&] { return TzdExtendableServerObject::OptionList(aList); });
}

uint32_t TzdAbstractTimeoutObject::OptionListEffective(TzdStringList& aList) {
  aList.Clear();
  return atoLocked([&] { return TzdExtendableServerObject::OptionListEffective(aList); });
}

// ---------------------------------------------------------------------------
// TzdBaseServerEngine

TzdBaseServerEngine::TzdBaseServerEngine(TzdCoreComponent* aOwner)
    : TzdServerObjectEngine(aOwner), bseSessionsPadlock(zdCreate<TzdPadlock>()) {}

TzdBaseServerEngine::~TzdBaseServerEngine() = default;

// The kind is the index into bseCounters, whose slot for cokNone stays at zero because
// AfterConstruction returns early for that kind.
void TzdBaseServerEngine::CountObject(TzdCountedObjectKind aKind, int32_t aDelta) {
  bseCounters[aKind].fetch_add(aDelta, std::memory_order_relaxed);
}

uint32_t TzdBaseServerEngine::SessionOpen(TzdAbstractSession*& aSession, std::u16string_view aUserName,
                                          std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                          uint32_t aTimeout) {
  return SessionOpenEx(aSession, aUserName, aPassword, aConnectedFrom, aTimeout, kzdEngineVersion);
}

// A false does not stop a session from being constructed; it only leaves its Authenticated flag
// false.
bool TzdBaseServerEngine::bseAuthenticate(std::u16string_view, std::u16string_view) { return false; }

// The result holds plain pointers, not pins: the padlock does not cover them after the return, so
// a session may be freed while the caller still has its pointer. LookupByID gives a pinned one.
std::vector<TzdAbstractSession*> TzdBaseServerEngine::GetSessions() {
  return zdListSnapshot<&TzdAbstractSession::asServerEngineNext>(bseSessionsPadlock.get(), bseSessionsHead);
}

void TzdBaseServerEngine::DoStopping() {
  // Sessions go before the inherited stop, while the engine they unlink from is still running.
  zdFreeAllFrom(bseSessionsPadlock.get(), bseSessionsTail);
  TzdServerObjectEngine::DoStopping();
}

void TzdBaseServerEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdServerObjectEngine::FillExceptionData(aContainer, aFlag);
  if (aFlag) zdAddListToExceptionData(aContainer, u"Sessions", GetSessions(), aFlag);
}

namespace {
// The order must follow TzdCountedObjectKind from cokSession on, because captions and values are
// matched by position: "Cursors" is at index 3 and belongs to cokCursor, which is 4.
constexpr const char16_t* kCounterCaptions[] = {u"Sessions", u"Databases", u"Transaction Contexts", u"Cursors",
                                                u"Statements"};
}  // namespace

void TzdBaseServerEngine::GetStatsCaptions(TzdStringList& aList) {
  TzdServerObjectEngine::GetStatsCaptions(aList);
  for (const char16_t* caption : kCounterCaptions) aList.Add(caption);
}

void TzdBaseServerEngine::GetStatsValues(TzdStringList& aList) {
  TzdServerObjectEngine::GetStatsValues(aList);
  // Starts at 1 to pass over cokNone and gives five values, one for each caption. A kind added
  // after cokStatement needs this bound, the captions and the size of bseCounters changed
  // together.
  for (int kind = cokSession; kind <= cokStatement; ++kind)
    aList.Add(zdFormatThousands(CounterOf(static_cast<TzdCountedObjectKind>(kind))));
}

// ---------------------------------------------------------------------------
// TzdAbstractSession

TzdSimpleLockRef TzdAbstractSession::NewLock() { return zdCreateInterfaced<IzdSimpleLock, TzdSimpleLock>(); }

// The clean-up and exception hook setters are used through the concrete class, so the interface is
// cast back to it. The cast gives nil for another kind of lock, hence the test at each caller.
TzdSimpleLock* TzdAbstractSession::OwnLock() const { return dynamic_cast<TzdSimpleLock*>(GetLock().Get()); }

TzdAbstractSession::TzdAbstractSession(TzdBaseServerEngine* aServerEngine, uint32_t aTimeout,
                                       std::u16string_view aUserName, std::u16string_view aPassword,
                                       std::u16string_view aConnectedFrom)
    : TzdAbstractTimeoutObject(nullptr, aTimeout, NewLock(), cokSession),
      asServerEngine(aServerEngine),
      asDatabasesPadlock(zdCreate<TzdPadlock>()),
      asTransContextsPadlock(zdCreate<TzdPadlock>()),
      asTaskInfosPadlock(zdCreate<TzdPadlock>()),
      asConnectedSince(zdNow()),
      asUserName(aUserName),
      asConnectedFrom(aConnectedFrom) {
  if (TzdSimpleLock* lock = OwnLock()) {
    // The callback holds a bare pointer to this session, and the lock can outlive it through
    // copies of the reference. Destroy therefore takes the callback away again.
    lock->SetFailedCleanup([this] { asFailedCleanup(); });
    TzdExceptionHookInfo info;
    info.UserName = asUserName;
    info.ConnectedFrom = asConnectedFrom;
    info.SessionID = GetRemoteID();
    lock->SetExceptionHookInfo(info);
  }
  // The password goes to the authenticator and nowhere else.
  if (asServerEngine != nullptr) asAuthenticated = asServerEngine->bseAuthenticate(asUserName, aPassword);
  // Joining comes last because GetSessions can show the session to other threads from here on; its
  // user name and Authenticated flag are already set. Without an engine the session stays unlisted
  // and unauthenticated.
  if (asServerEngine != nullptr)
    zdJoinList<&TzdAbstractSession::asServerEngineNext, &TzdAbstractSession::asServerEnginePrev>(
        asServerEngine->bseSessionsPadlock.get(), asServerEngine->bseSessionsHead, asServerEngine->bseSessionsTail,
        this, asInEngine);
}

TzdAbstractSession::~TzdAbstractSession() {
  // Deleted without Free: still leave the engine.
  asUnlinkFromEngine();
  // Destroy exchanges the same pointer for nil, so whichever runs first frees the object and the
  // other finds nothing.
  if (TzdSessionNotifications* notifications = asSessionNotifications.exchange(nullptr)) notifications->Free();
}

TzdServerObjectEngine* TzdAbstractSession::asoGetServerEngine() { return asServerEngine; }

int32_t TzdAbstractSession::GetClientVersion() { return kzdEngineVersion; }

int32_t TzdAbstractSession::GetServerVersion() { return kzdEngineVersion; }

// Both versions are the same constant in this class, so the comparison matters only once a derived
// session overrides one of them.
int32_t TzdAbstractSession::GetMinVersion() {
  const int32_t client = GetClientVersion();
  const int32_t server = GetServerVersion();
  return client < server ? client : server;
}

// Never makes the object, so teardown can ask without creating one. The acquire pairs with the
// exchange in GetSessionNotifications, so a thread that sees the pointer also sees the finished
// object.
TzdSessionNotifications* TzdAbstractSession::PeekSessionNotifications() const {
  return asSessionNotifications.load(std::memory_order_acquire);
}

TzdSessionNotifications* TzdAbstractSession::GetSessionNotifications() {
  if (TzdSessionNotifications* existing = PeekSessionNotifications()) return existing;
  TzdSessionNotifications* made = zdCreate<TzdSessionNotifications>(nullptr);
  TzdSessionNotifications* expected = nullptr;
  // Stores the new object only if the field is still nil. On failure the call writes the pointer
  // it found into expected, which is what the losing thread returns.
  if (asSessionNotifications.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  // Another thread was first: its object is the session's.
  made->Free();
  return expected;
}

void TzdAbstractSession::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdAbstractTimeoutObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"ServerEngine", asServerEngine, aFlag);
  aContainer.AddString(u"UserName", asUserName);
  aContainer.AddBoolean(u"Authenticated", asAuthenticated);
  aContainer.AddString(u"ConnectedFrom", asConnectedFrom);
  aContainer.AddBoolean(u"CleanedUp", GetCleanedUp());
  // Without detail the function ends before it takes the padlocks of the three child lists.
  if (!aFlag) return;
  zdAddListToExceptionData(aContainer, u"Databases", GetDatabases(), aFlag);
  zdAddListToExceptionData(aContainer, u"TransContexts", GetTransContexts(), aFlag);
  zdAddListToExceptionData(aContainer, u"TaskInfos", GetTaskInfos(), aFlag);
}

uint32_t TzdAbstractSession::OptionSet(std::u16string_view aName, std::u16string_view aValue) {
  // Both under the session's lock, which guards the session's options.
  return atoLocked([&] {
    // Goes past TzdAbstractTimeoutObject::OptionSet, which would ask for the lock this work
    // already runs under.
    const uint32_t result = TzdExtendableServerObject::OptionSet(aName, aValue);
    std::u16string client;
    // Reads back the stored option instead of using aValue, since aName may be any option. Setting
    // an unrelated one just passes the same client on again.
    TzdExtendableServerObject::esoOptionGet(u"_CurrentClientInfo", client);
    if (TzdSimpleLock* lock = OwnLock()) lock->SetExceptionHookClient(client);
    return result;
  });
}

void TzdAbstractSession::PrepareDestroy() {
  // Comes before the inherited step so that the children are cleaned up while the session is still
  // whole.
  asLockFailed(true, true);
  TzdAbstractTimeoutObject::PrepareDestroy();
}

void TzdAbstractSession::Destroy() {
  // Has to come before the exchange below, which takes the notification object out of the session
  // and frees it.
  TzdSessionNotifications::Disconnected(PeekSessionNotifications());
  asUnlinkFromEngine();
  if (TzdSimpleLock* lock = OwnLock()) lock->SetFailedCleanup({});
  if (TzdSessionNotifications* notifications = asSessionNotifications.exchange(nullptr)) notifications->Free();
  TzdAbstractTimeoutObject::Destroy();
}

void TzdAbstractSession::asUnlinkFromEngine() {
  if (asServerEngine == nullptr) return;
  // The engine hears of its last session while the list is still locked.
  TzdPadlockGuard guard(asServerEngine->bseSessionsPadlock.get());
  // Read before the unlinking, which is handed the same flag. It keeps a second call, from the
  // destructor after Destroy, from reporting the last session again when the list is already
  // empty.
  const bool wasIn = asInEngine;
  const bool empty = zdLeaveList<&TzdAbstractSession::asServerEngineNext, &TzdAbstractSession::asServerEnginePrev>(
      asServerEngine->bseSessionsPadlock.get(), asServerEngine->bseSessionsHead, asServerEngine->bseSessionsTail, this,
      asInEngine);
  if (wasIn && empty) asServerEngine->bseLastSessionClosed();
}

void TzdAbstractSession::asLockFailed(bool aPermanent, bool aWait) { GetLock()->Failed(aPermanent, aWait); }

void TzdAbstractSession::Failed(bool aPermanent) {
  // Does not wait for the clean-up, unlike PrepareDestroy, so the caller may return while the
  // operation is still winding down.
  if (!GetDestroying()) asLockFailed(aPermanent, false);
}

uint32_t TzdAbstractSession::LookupByID(uint32_t aSessionID, TzdServerObjectPin<TzdAbstractSession>& aSession) {
  return TzdAbstractServerObject::LookupByID<TzdAbstractSession>(0, aSessionID, aSession);
}

std::vector<TzdAbstractDatabase*> TzdAbstractSession::GetDatabases() {
  return zdListSnapshot<&TzdAbstractDatabase::adSessionNext>(asDatabasesPadlock.get(), asDatabasesHead);
}

std::vector<TzdAbstractTransContext*> TzdAbstractSession::GetTransContexts() {
  return zdListSnapshot<&TzdAbstractTransContext::atcSessionNext>(asTransContextsPadlock.get(),
                                                                  asTransContextsHead);
}

std::vector<TzdAbstractTaskInfo*> TzdAbstractSession::GetTaskInfos() {
  return zdListSnapshot<&TzdAbstractTaskInfo::atiSessionNext>(asTaskInfosPadlock.get(), asTaskInfosHead);
}

void TzdAbstractSession::asFailedCleanup() {
  // Tasks hear of the cancel in their next snapshot: they get about two
  // seconds to stop before they are freed anyway.
  for (int pass = 0; pass < kTaskCancelPasses; ++pass) {
    {
      // Held only for the look at the list: tasks need this padlock to unlink themselves while
      // this thread sleeps.
      TzdPadlockGuard guard(asTaskInfosPadlock.get());
      if (asTaskInfosHead == nullptr) break;
    }
    if (pass > 0) zdosSleep(kTaskCancelPassWait);
    zdPrepareDestroyAll<&TzdAbstractTaskInfo::atiSessionNext>(asTaskInfosPadlock.get(), asTaskInfosHead);
    zdosSleep(1);
  }
  // Databases and contexts are all prepared before the first of either is freed.
  zdPrepareDestroyAll<&TzdAbstractDatabase::adSessionNext>(asDatabasesPadlock.get(), asDatabasesHead);
  zdPrepareDestroyAll<&TzdAbstractTransContext::atcSessionNext>(asTransContextsPadlock.get(), asTransContextsHead);
  zdFreeAllFrom(asTaskInfosPadlock.get(), asTaskInfosTail);
  zdFreeAllFrom(asDatabasesPadlock.get(), asDatabasesTail);
  zdFreeAllFrom(asTransContextsPadlock.get(), asTransContextsTail);
  // The release pairs with the acquire in GetCleanedUp: a thread that reads true also sees the
  // work done above. It is set before the lock is told, so whoever learns of the end from the lock
  // finds CleanedUp true.
  asCleanedUp.store(true, std::memory_order_release);
  GetLock()->SetFailedCleanupDone();
}

// Takes no lock, as the fields it reads are set in the constructor and not changed afterwards.
void TzdAbstractSession::GetUserInfo(TzdStringList& aStrings) {
  const std::u16string since = zdDateTimeToText(asConnectedSince);
  aStrings.Add(zdCustomInfoTag(u"Session.ID", zdFormat(u"%d", {static_cast<int64_t>(GetRemoteID())})) + u"Connected since: " + since +
               zdCustomInfoTag(u"Session.ConnectedSince", since));
  if (!asUserName.empty()) {
    // The visible text passes through zdNeutralizeMarkers, while the tag function gets the name
    // unchanged. An unauthenticated "ann" gives "Username: ann [not authenticated]", then the two
    // tags with "ann" and "0".
    aStrings.Add(u"Username: " + zdNeutralizeMarkers(asUserName) + u" [" +
                 (asAuthenticated ? u"authenticated" : u"not authenticated") + u"]" +
                 zdCustomInfoTag(u"Session.UserName", asUserName) +
                 zdCustomInfoTag(u"Session.Authenticated", asAuthenticated ? u"1" : u"0"));
  } else {
    // The user name tag is written even here, with an empty value, but there is no Authenticated
    // tag.
    aStrings.Add(std::u16string(u"anonymous User") + zdCustomInfoTag(u"Session.UserName", u""));
  }
  // An unknown origin adds no line, so the list grows by two lines or by three.
  if (!asConnectedFrom.empty()) {
    aStrings.Add(u"Connected from: " + zdNeutralizeMarkers(asConnectedFrom) +
                 zdCustomInfoTag(u"Session.ConnectedFrom", asConnectedFrom));
  }
}
