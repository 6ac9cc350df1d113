/*
 * Ties statements to their database and task infos to their session through doubly linked lists
 * that run through the objects themselves. A constructor appends the object under the parent's
 * padlock, and either Destroy or the destructor takes it out again under the same padlock. A flag
 * in the object records whether it is still linked, which lets both paths run one after the other.
 * The parent must outlive its children, because leaving the list uses the parent's padlock, head
 * and tail.
 */
#include "engine/server/zdsdServerEngine_Statement.h"

#include "engine/server/zdsdServerEngine_Internal.h"

// ---------------------------------------------------------------------------
// TzdAbstractStatement

TzdAbstractStatement::TzdAbstractStatement(TzdAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzdAbstractTimeoutObject(aDatabase, aTimeout, aDatabase->GetLock(), cokStatement), asDatabase(aDatabase) {
  TzdPadlockGuard guard(asDatabase->adStatementsPadlock.get());
  zdListAppend<&TzdAbstractStatement::asDatabaseNext, &TzdAbstractStatement::asDatabasePrev>(
      asDatabase->adStatementsHead, asDatabase->adStatementsTail, this);
  asInDatabase = true;
}

TzdAbstractStatement::~TzdAbstractStatement() {
  // Deleted without Free: still leave the list.
  LeaveDatabase();
}

// Can be called repeatedly: after Destroy has unlinked the statement, the destructor's call finds
// asInDatabase false and leaves the list alone. The flag is tested and cleared under the padlock,
// so two callers cannot both unlink.
void TzdAbstractStatement::LeaveDatabase() {
  TzdPadlockGuard guard(asDatabase->adStatementsPadlock.get());
  if (asInDatabase)
    zdListUnlink<&TzdAbstractStatement::asDatabaseNext, &TzdAbstractStatement::asDatabasePrev>(
        asDatabase->adStatementsHead, asDatabase->adStatementsTail, this);
  asInDatabase = false;
}

void TzdAbstractStatement::Destroy() {
  // Leaves the list before the inherited teardown, so that a walk under the padlock no longer
  // meets a statement that is being taken down.
  LeaveDatabase();
  TzdAbstractTimeoutObject::Destroy();
}

void TzdAbstractStatement::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdAbstractTimeoutObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"Database", asDatabase, aFlag);
}

// Heads that match neither name go to the base class; a match passes the rest of the path on to
// the chosen object.
int32_t TzdAbstractStatement::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<Statement>") return ResolveOn(this, aRequest.Rest, aRequest);
  if (aRequest.Head == u"<Database>") return ResolveOn(asDatabase, aRequest.Rest, aRequest);
  return TzdAbstractTimeoutObject::ResolveInstanceFor(aRequest);
}

// ---------------------------------------------------------------------------
// TzdAbstractTaskInfo

TzdAbstractTaskInfo::TzdAbstractTaskInfo(TzdAbstractSession* aSession)
    : TzdExtendableServerObject(aSession), atiSession(aSession) {
  TzdPadlockGuard guard(atiSession->asTaskInfosPadlock.get());
  zdListAppend<&TzdAbstractTaskInfo::atiSessionNext, &TzdAbstractTaskInfo::atiSessionPrev>(
      atiSession->asTaskInfosHead, atiSession->asTaskInfosTail, this);
  atiInSession = true;
}

TzdAbstractTaskInfo::~TzdAbstractTaskInfo() {
  // Deleted without Free: still leave the list.
  LeaveSession();
}

// Works like LeaveDatabase, with the session's padlock guarding both the links and atiInSession.
void TzdAbstractTaskInfo::LeaveSession() {
  TzdPadlockGuard guard(atiSession->asTaskInfosPadlock.get());
  if (atiInSession)
    zdListUnlink<&TzdAbstractTaskInfo::atiSessionNext, &TzdAbstractTaskInfo::atiSessionPrev>(
        atiSession->asTaskInfosHead, atiSession->asTaskInfosTail, this);
  atiInSession = false;
}

void TzdAbstractTaskInfo::Destroy() {
  LeaveSession();
  TzdExtendableServerObject::Destroy();
}

void TzdAbstractTaskInfo::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdExtendableServerObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"Session", atiSession, aFlag);
}

void TzdAbstractTaskInfo::PrepareDestroy() {
  // The task is cancelled before the inherited preparation starts to take the object down.
  Cancel();
  TzdExtendableServerObject::PrepareDestroy();
}

int32_t TzdAbstractTaskInfo::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<TaskInfo>") return ResolveOn(this, aRequest.Rest, aRequest);
  return TzdExtendableServerObject::ResolveInstanceFor(aRequest);
}
