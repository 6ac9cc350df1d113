/*
 * Ties statements to their database and background tasks to their session. Each constructor enters
 * the new object in a list whose head, tail and padlock belong to the owner, and both Destroy and
 * the destructor take it out again. The owner must therefore outlive the object, since leaving
 * still reads the owner's fields. Exception data and instance requests are handled here for this
 * level's own names and otherwise passed to the inherited class.
 */
#include "engine/server/objects/zdsdServerEngine_Statement.h"

#include "engine/server/objects/zdsdServerEngine_Internal.h"

// ---------------------------------------------------------------------------
// TzdAbstractStatement

TzdAbstractStatement::TzdAbstractStatement(TzdAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzdAbstractTimeoutObject(aDatabase, aTimeout, aDatabase->GetLock(), cokStatement), asDatabase(aDatabase) {
  // aDatabase must not be null: its lock has already been read for the base class by the time this
  // runs.
  zdJoinList<&TzdAbstractStatement::asDatabaseNext, &TzdAbstractStatement::asDatabasePrev>(
      asDatabase->adStatementsPadlock.get(), asDatabase->adStatementsHead, asDatabase->adStatementsTail, this,
      asInDatabase);
}

TzdAbstractStatement::~TzdAbstractStatement() {
  // Deleted without Free: still leave the list.
  LeaveDatabase();
}

void TzdAbstractStatement::LeaveDatabase() {
  // Reached from Destroy and again from the destructor, so a second call has to be harmless;
  // asInDatabase carries the membership between joining and leaving.
  zdLeaveList<&TzdAbstractStatement::asDatabaseNext, &TzdAbstractStatement::asDatabasePrev>(
      asDatabase->adStatementsPadlock.get(), asDatabase->adStatementsHead, asDatabase->adStatementsTail, this,
      asInDatabase);
}

void TzdAbstractStatement::Destroy() {
  // Leaves first, while the object is still whole, so that the list no longer leads to it during
  // the inherited step.
  LeaveDatabase();
  TzdAbstractTimeoutObject::Destroy();
}

void TzdAbstractStatement::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdAbstractTimeoutObject::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"Database", asDatabase, aFlag);
}

int32_t TzdAbstractStatement::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  // Only the first name is matched here, and Rest is resolved on the object it names: "<Database>"
  // continues on asDatabase, while an unknown name goes to the ancestor with the request
  // unchanged.
  if (aRequest.Head == u"<Statement>") return ResolveOn(this, aRequest.Rest, aRequest);
  if (aRequest.Head == u"<Database>") return ResolveOn(asDatabase, aRequest.Rest, aRequest);
  return TzdAbstractTimeoutObject::ResolveInstanceFor(aRequest);
}

// ---------------------------------------------------------------------------
// TzdAbstractTaskInfo

TzdAbstractTaskInfo::TzdAbstractTaskInfo(TzdAbstractSession* aSession)
    : TzdExtendableServerObject(aSession), atiSession(aSession) {
  zdJoinList<&TzdAbstractTaskInfo::atiSessionNext, &TzdAbstractTaskInfo::atiSessionPrev>(
      atiSession->asTaskInfosPadlock.get(), atiSession->asTaskInfosHead, atiSession->asTaskInfosTail, this,
      atiInSession);
}

TzdAbstractTaskInfo::~TzdAbstractTaskInfo() {
  // Deleted without Free: still leave the list.
  LeaveSession();
}

void TzdAbstractTaskInfo::LeaveSession() {
  // Not virtual, so the destructor can call it after the derived parts are gone.
  zdLeaveList<&TzdAbstractTaskInfo::atiSessionNext, &TzdAbstractTaskInfo::atiSessionPrev>(
      atiSession->asTaskInfosPadlock.get(), atiSession->asTaskInfosHead, atiSession->asTaskInfosTail, this,
      atiInSession);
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
  // Cancel is pure virtual here and needs the derived object intact, so it is called at this stage
  // and not in the destructor. Its result code is dropped: a failed cancel does not stop the
  // destruction.
  Cancel();
  TzdExtendableServerObject::PrepareDestroy();
}

int32_t TzdAbstractTaskInfo::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<TaskInfo>") return ResolveOn(this, aRequest.Rest, aRequest);
  return TzdExtendableServerObject::ResolveInstanceFor(aRequest);
}
