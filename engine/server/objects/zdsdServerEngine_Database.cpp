/*
 * Ties transaction contexts and databases to their session and to each other through linked lists,
 * and takes those ties apart again in a fixed order. A database joins the session first, then a
 * context that was passed in or that it creates and owns, and its transaction calls run on that
 * context. Teardown detaches a database before freeing its context, because a context being
 * destroyed tries to give each database still on its list a replacement. Membership flags let
 * Destroy and the destructors both leave the same lists.
 */
#include "engine/server/objects/zdsdServerEngine_Database.h"

#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Internal.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"

// ---------------------------------------------------------------------------
// TzdAbstractTransContext

TzdAbstractTransContext::TzdAbstractTransContext(TzdAbstractSession* aSession, uint32_t aTimeout)
    : TzdBaseTransContext(aSession, aTimeout, aSession->GetLock(), cokTransContext),
      atcSession(aSession),
      atcDatabasesPadlock(zdCreate<TzdPadlock>()) {
  zdJoinList<&TzdAbstractTransContext::atcSessionNext, &TzdAbstractTransContext::atcSessionPrev>(
      atcSession->asTransContextsPadlock.get(), atcSession->asTransContextsHead, atcSession->asTransContextsTail, this,
      atcInSession);
}

TzdAbstractTransContext::~TzdAbstractTransContext() {
  // Deleted without Free: still leave the list.
  LeaveSession();
}

void TzdAbstractTransContext::LeaveSession() {
  zdLeaveList<&TzdAbstractTransContext::atcSessionNext, &TzdAbstractTransContext::atcSessionPrev>(
      atcSession->asTransContextsPadlock.get(), atcSession->asTransContextsHead, atcSession->asTransContextsTail, this,
      atcInSession);
}

void TzdAbstractTransContext::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseTransContext::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"Session", atcSession, aFlag);
  // One snapshot serves both entries, so the count word and the detailed list agree even if a
  // database detaches meanwhile. Two or more databases give "Multiple".
  const std::vector<TzdAbstractDatabase*> databases = GetDatabases();
  aContainer.AddString(u"AttachedDatabases",
                       databases.empty() ? u"None" : (databases.size() == 1 ? u"One" : u"Multiple"));
  if (aFlag) zdAddListToExceptionData(aContainer, u"Databases", databases, aFlag);
}

void TzdAbstractTransContext::Failed() {
  // Set before the rollback, so an override of atcForceRollback already finds GetFailed true.
  atcFailed = true;
  atcForceRollback();
}

void TzdAbstractTransContext::PrepareDestroy() {
  Failed();
  TzdBaseTransContext::PrepareDestroy();
}

std::vector<TzdAbstractDatabase*> TzdAbstractTransContext::GetDatabases() {
  return zdListSnapshot<&TzdAbstractDatabase::adTransContextNext>(atcDatabasesPadlock.get(), atcDatabasesHead);
}

// Links only; JoinContext sets adTransContext. A database has a single pair of context links, so
// it must have left its former context before it is attached to another.
void TzdAbstractTransContext::AttachDatabase(TzdAbstractDatabase* aDatabase) {
  zdJoinList<&TzdAbstractDatabase::adTransContextNext, &TzdAbstractDatabase::adTransContextPrev>(
      atcDatabasesPadlock.get(), atcDatabasesHead, atcDatabasesTail, aDatabase, aDatabase->adInTransContext);
}

// Unlinks only: adTransContext still points here afterwards, so a caller whose database lives on
// must clear or replace it.
void TzdAbstractTransContext::DetachDatabase(TzdAbstractDatabase* aDatabase) {
  zdLeaveList<&TzdAbstractDatabase::adTransContextNext, &TzdAbstractDatabase::adTransContextPrev>(
      atcDatabasesPadlock.get(), atcDatabasesHead, atcDatabasesTail, aDatabase, aDatabase->adInTransContext);
}

int32_t TzdAbstractTransContext::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<TransContext>") return ResolveOn(this, aRequest.Rest, aRequest);
  return TzdBaseTransContext::ResolveInstanceFor(aRequest);
}

void TzdAbstractTransContext::Destroy() {
  // Done here and not left to the destructor, where a virtual call would no longer reach a derived
  // atcForceRollback. The databases are still attached at this point.
  atcForceRollback();
  LeaveSession();
  // Databases that were given this context go on with one of their own.
  TzdPadlockGuard guard(atcDatabasesPadlock.get());
  // The head is read anew each round because DetachDatabase unlinks it: with A and B attached, the
  // first round moves A, the second B, and the third finds null. DetachDatabase takes the padlock
  // that the guard already holds, so the padlock must let the same thread in again.
  while (TzdAbstractDatabase* database = atcDatabasesHead) {
    DetachDatabase(database);
    // Cleared before the replacement is made: if TransContextCreate fails, the database stays
    // without a context and its transaction calls answer 9990 instead of reaching this one.
    database->adTransContext = nullptr;
    TzdAbstractTransContext* own = nullptr;
    if (atcSession->TransContextCreate(own, database->GetTimeout()) == 0 && own != nullptr) {
      // The replacement takes the database's timeout, not this context's, and belongs to the
      // database, which frees it in its own Destroy.
      database->adOwnedTransContext = own;
      database->JoinContext(own);
    }
  }
  TzdBaseTransContext::Destroy();
}

// ---------------------------------------------------------------------------
// TzdAbstractDatabase

TzdAbstractDatabase::TzdAbstractDatabase(TzdAbstractSession* aSession, TzdAbstractTransContext* aTransContext,
                                         uint32_t aTimeout)
    : TzdBaseTransContext(aSession, aTimeout, aSession->GetLock(), cokDatabase),
      adSession(aSession),
      adCursorsPadlock(zdCreate<TzdPadlock>()),
      adStatementsPadlock(zdCreate<TzdPadlock>()) {
  zdJoinList<&TzdAbstractDatabase::adSessionNext, &TzdAbstractDatabase::adSessionPrev>(
      adSession->asDatabasesPadlock.get(), adSession->asDatabasesHead, adSession->asDatabasesTail, this, adInSession);
  if (aTransContext == nullptr) {
    const uint32_t result = adSession->TransContextCreate(aTransContext, aTimeout);
    if (result != 0 || aTransContext == nullptr) {
      // The destructor does not run for an object whose constructor throws, so the session's list
      // would keep a pointer to a dead database without this call.
      LeaveSession();
      // A nonzero code is passed on as it is; 9990 covers a call that reported 0 but delivered no
      // context. The throw below ends construction when the session has no engine to raise
      // through.
      if (TzdBaseServerEngine* engine = adSession->GetServerEngine()) engine->bseRaise(result != 0 ? result : 9990);
      throw EzdServerException(result != 0 ? result : 9990);
    }
    // Only a context made here is recorded as owned. One passed in leaves this member null, so
    // teardown detaches from it without freeing it.
    adOwnedTransContext = aTransContext;
  }
  JoinContext(aTransContext);
}

TzdAbstractDatabase::~TzdAbstractDatabase() {
  // Deleted without Free: still leave the lists.
  if (adTransContext != nullptr) adTransContext->DetachDatabase(this);
  LeaveSession();
  zdFree(std::exchange(adOwnedTransContext, nullptr));
}

void TzdAbstractDatabase::JoinContext(TzdAbstractTransContext* aContext) {
  adTransContext = aContext;
  // Must follow the assignment: esoGetParent answers adTransContext, so the option parent has just
  // changed.
  zdOptionsChanged();
  aContext->AttachDatabase(this);
}

void TzdAbstractDatabase::LeaveSession() {
  zdLeaveList<&TzdAbstractDatabase::adSessionNext, &TzdAbstractDatabase::adSessionPrev>(
      adSession->asDatabasesPadlock.get(), adSession->asDatabasesHead, adSession->asDatabasesTail, this, adInSession);
}

void TzdAbstractDatabase::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseTransContext::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"TransContext", adTransContext, aFlag);
  if (!aFlag) return;
  zdAddListToExceptionData(aContainer, u"Cursors", GetCursors(), aFlag);
  zdAddListToExceptionData(aContainer, u"Statements", GetStatements(), aFlag);
}

void TzdAbstractDatabase::PrepareDestroy() {
  TzdBaseTransContext::PrepareDestroy();
  // A context that was passed in is left alone, since its PrepareDestroy would mark it failed and
  // roll back work shared with other databases.
  if (adOwnedTransContext != nullptr) adOwnedTransContext->PrepareDestroy();
  zdPrepareDestroyAll<&TzdAbstractCursor::acDatabaseNext>(adCursorsPadlock.get(), adCursorsHead);
  zdPrepareDestroyAll<&TzdAbstractStatement::asDatabaseNext>(adStatementsPadlock.get(), adStatementsHead);
}

void TzdAbstractDatabase::Destroy() {
  // Detaching comes before the owned context is freed; otherwise that context's Destroy would find
  // this database on its list and make it a new context in the middle of teardown.
  if (adTransContext != nullptr) adTransContext->DetachDatabase(this);
  LeaveSession();
  zdFreeAllFrom(adStatementsPadlock.get(), adStatementsHead);
  zdFreeAllFrom(adCursorsPadlock.get(), adCursorsHead);
  // Cleared after the children are freed, so they can still reach the context while they go, and
  // the destructor then skips its own detach.
  adTransContext = nullptr;
  zdFree(std::exchange(adOwnedTransContext, nullptr));
  TzdBaseTransContext::Destroy();
}

TzdExtendableServerObject* TzdAbstractDatabase::esoGetParent() { return adTransContext; }

void TzdAbstractDatabase::SetTimeout(uint32_t aTimeout) {
  TzdBaseTransContext::SetTimeout(aTimeout);
  // A shared context keeps its own timeout, because other databases may depend on it.
  if (adOwnedTransContext != nullptr) adOwnedTransContext->SetTimeout(aTimeout);
}

bool TzdAbstractDatabase::GetExplicitAllowSystem() {
  std::u16string value;
  // Anything but a successful read of exactly "1" answers false, so a value such as "true" does
  // not count.
  return TzdExtendableServerObject::esoOptionGet(u"ALLOWSYSTEMTABLEACCESS", value) == 0 && value == u"1";
}

std::vector<TzdAbstractCursor*> TzdAbstractDatabase::GetCursors() {
  return zdListSnapshot<&TzdAbstractCursor::acDatabaseNext>(adCursorsPadlock.get(), adCursorsHead);
}

std::vector<TzdAbstractStatement*> TzdAbstractDatabase::GetStatements() {
  return zdListSnapshot<&TzdAbstractStatement::asDatabaseNext>(adStatementsPadlock.get(), adStatementsHead);
}

template <class F>
uint32_t TzdAbstractDatabase::ForwardToContext(F&& aCall) {
  // Reached after Destroy, or when a lost context could not be replaced. The call is not made, so
  // output parameters such as aTransLevel keep their old value and callers must check the result
  // first.
  if (adTransContext == nullptr)
    return static_cast<uint32_t>(zdSetMessage(9990, u"The database has no transaction context"));
  return aCall(adTransContext);
}

uint32_t TzdAbstractDatabase::TransactionStart(bool aFailSafe, bool aSnapShot) {
  return ForwardToContext([&](TzdAbstractTransContext* aContext) { return aContext->TransactionStart(aFailSafe, aSnapShot); });
}

uint32_t TzdAbstractDatabase::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                   std::span<TzdAbstractCursor* const> aCursors) {
  return ForwardToContext([&](TzdAbstractTransContext* aContext) {
    return aContext->TransactionStartWith(aFailSafe, aSnapShot, aCursors);
  });
}

uint32_t TzdAbstractDatabase::TransactionCommit() {
  return ForwardToContext([](TzdAbstractTransContext* aContext) { return aContext->TransactionCommit(); });
}

uint32_t TzdAbstractDatabase::TransactionRollback() {
  return ForwardToContext([](TzdAbstractTransContext* aContext) { return aContext->TransactionRollback(); });
}

uint32_t TzdAbstractDatabase::TransactionCorrupted() {
  return ForwardToContext([](TzdAbstractTransContext* aContext) { return aContext->TransactionCorrupted(); });
}

uint32_t TzdAbstractDatabase::TransactionGetLevel(int32_t& aTransLevel) {
  return ForwardToContext([&](TzdAbstractTransContext* aContext) { return aContext->TransactionGetLevel(aTransLevel); });
}

uint32_t TzdAbstractDatabase::RegisterCursorSource(IzdDatabaseCursorSource*,
                                                   TzdInterfaceRef<IzdDatabaseCursorSourceControl>& aControl) {
  // Emptied before the refusal, so the caller is not left holding a control from an earlier
  // registration.
  aControl.Reset();
  return static_cast<uint32_t>(
      zdSetMessage(12289, u"%s does not support RegisterCursorSource", {std::u16string(ClassName())}));
}

int32_t TzdAbstractDatabase::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<Database>") return ResolveOn(this, aRequest.Rest, aRequest);
  // Compares the whole name where the test above compares only its head, so a longer path that
  // merely starts with this part goes on to the inherited lookup.
  if (aRequest.Name == u"<TransContext>") return ResolveOn(adTransContext, u"<Self>", aRequest);
  return TzdBaseTransContext::ResolveInstanceFor(aRequest);
}

// ---------------------------------------------------------------------------
// TzdSqlAbstractDatabase

TzdSqlAbstractDatabase::TzdSqlAbstractDatabase(TzdAbstractSession* aSession, TzdAbstractTransContext* aTransContext,
                                               uint32_t aTimeout, TzdOpenMode aOpenMode, TzdShareMode aShareMode)
    : TzdAbstractDatabase(aSession, aTransContext, aTimeout), sdOpenMode(aOpenMode), sdShareMode(aShareMode) {}
