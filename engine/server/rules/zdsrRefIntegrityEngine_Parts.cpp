// The parts of a reference: target cursor engines (the cursor on the
// referenced table), source engines (a field of this table converted into a
// key field of the target) and the nine action engines.
#include "engine/server/rules/zdsrRefIntegrityEngine.h"

#include <utility>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrRefIntegrityEngine";

// One registry per family, so a class name is looked up only among engines of its own kind. Each
// family's GetList hands out the address of its pointer here.
TzdStringList* gTargetCursorEngines = nullptr;
TzdStringList* gSourceEngines = nullptr;
TzdStringList* gActionEngines = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseTargetCursorEngine

TzdStringList** TzdBaseTargetCursorEngine::GetList() { return &gTargetCursorEngines; }

// No cursor is opened yet. The first GetCursor does that, so a reference that is not used costs no
// open target.
TzdBaseTargetCursorEngine::TzdBaseTargetCursorEngine(TzdReferenceEngine* aParent,
                                                     TzdBaseTargetCursorDescriptor* aDescriptor)
    : btceParent(aParent), btceDescriptor(aDescriptor), btcePadlock(zdCreate<TzdPadlock>()) {}

TzdBaseTargetCursorEngine::~TzdBaseTargetCursorEngine() {
  // A failed constructor of a descendant ends here without
  // BeforeDestruction.
  CloseCursor();
}

// The order matters: the raised count makes RequestClose return early, then the parent lets go of
// what it prepared while the cursor still exists, and only then is the cursor closed. The count is
// not lowered again, because the engine is ending.
void TzdBaseTargetCursorEngine::BeforeDestruction() {
  {
    TzdPadlockGuard guard(btcePadlock.get());
    ++btceInUse;  // no close request from now on
  }
  btceParent->Unprepare();
  CloseCursor();
  TzdBaseRegisterableEngine::BeforeDestruction();
}

TzdBaseTargetCursorEngine* TzdBaseTargetCursorEngine::CreateFor(TzdReferenceEngine* aParent,
                                                                TzdBaseTargetCursorDescriptor* aDescriptor) {
  // The source and action families treat a nil descriptor the same way: it raises 9986 in the
  // family's own exception class.
  if (aDescriptor == nullptr) throw EzdBaseTargetCursorEngineException(9986);
  return zd_detail::zdRefIntEngineClass<TzdTargetCursorEngineClassInfo, EzdBaseTargetCursorEngineException>(
             ClassInfo(), *aDescriptor, *aDescriptor, u"TargetCursor")
      .Create(aParent, aDescriptor);
}

int32_t TzdBaseTargetCursorEngine::GetInUse() const {
  // The padlock covers only the read, so the count may have changed by the time the caller looks
  // at it.
  TzdPadlockGuard guard(btcePadlock.get());
  return btceInUse;
}

// Pairs with EndUse. While the count is above 0, RequestClose leaves the cursor open. If a close
// is under way, this waits at the padlock until it has finished, and the following GetCursor opens
// a new cursor.
void TzdBaseTargetCursorEngine::BeginUse() {
  {
    TzdPadlockGuard guard(btcePadlock.get());
    ++btceInUse;
  }
  zdEnterTimeoutScope();
}

void TzdBaseTargetCursorEngine::EndUse() {
  // Undoes BeginUse in reverse order, so the cursor stays protected until the time-out scope has
  // been left. A count back at 0 closes nothing by itself: the cursor is kept for the next use
  // until a close request or the engine's end.
  zdLeaveTimeoutScope();
  TzdPadlockGuard guard(btcePadlock.get());
  --btceInUse;
}

// The owner's thread never holds the padlock while it opens or frees a
// cursor: a close request arrives holding the target table's cursor list
// and then takes the padlock.
TzdAbstractCursor* TzdBaseTargetCursorEngine::GetCursor() {
  {
    TzdPadlockGuard guard(btcePadlock.get());
    if (btceCursor != nullptr) return btceCursor;
  }
  TzdAbstractCursor* cursor = nullptr;
  const uint32_t opened = OpenCursor(btceParent->GetOwnerCursor(), cursor);
  if (opened != 0) {
    // A failed open may have left something in cursor. It started as nil, so what is there now
    // came from OpenCursor and is ours to free.
    zdFree(cursor);
    RaiseDecorated(opened);
  }
  // The index is set before the cursor is stored, so a later GetCursor does not return one
  // standing on another index. On failure the cursor is freed here, as no field refers to it yet.
  const uint32_t switched = cursor->SwitchToIndex(btceParent->GetDescriptor()->GetTargetIndex(), -1, false);
  if (switched != 0) {
    cursor->Free();
    RaiseDecorated(switched);
  }
  // Only a TzdSqlAbstractCursor takes a close-request handler. Any other cursor gets none and
  // stays open until CloseCursor runs for another reason.
  auto* server = dynamic_cast<TzdSqlAbstractCursor*>(cursor);
  TzdInterfaceRef<IzdRequestCloseHandler> handler;
  if (server != nullptr) {
    handler = zdCreateRequestCloseHandler([this](TzdPersistent* aSender) { RequestClose(aSender); });
  }
  {
    // Cursor and handler are stored under one lock because CloseCursor takes them out as a pair.
    // The handler is attached to the cursor only afterwards, so a request it delivers finds
    // btceCursor already set.
    TzdPadlockGuard guard(btcePadlock.get());
    btceCursor = cursor;
    btceRequestClose = handler;
  }
  if (server != nullptr) server->sbcSetOnRequestClose(handler);
  return cursor;
}

// Does not return. GetCursor relies on this: after a failed open or index switch it would
// otherwise go on with a cursor it has just freed.
void TzdBaseTargetCursorEngine::RaiseDecorated(uint32_t aErrorCode) {
  throw EzdBaseTargetCursorEngineException(btceParent->DecorateError(aErrorCode));
}

// Under the padlock throughout: a use that begins meanwhile waits and then
// opens a new cursor.
void TzdBaseTargetCursorEngine::RequestClose(TzdPersistent*) {
  TzdPadlockGuard guard(btcePadlock.get());
  // A request during a use, or with no cursor open, is ignored without an error. The sender learns
  // nothing from this call.
  if (btceInUse != 0 || btceCursor == nullptr) return;
  // Same order as in BeforeDestruction: the parent gives up its prepared state before the cursor
  // goes. CloseCursor takes the padlock once more on this thread, so the padlock has to be
  // re-entrant.
  btceParent->Unprepare();
  CloseCursor();
}

void TzdBaseTargetCursorEngine::CloseCursor() {
  TzdAbstractCursor* cursor = nullptr;
  TzdInterfaceRef<IzdRequestCloseHandler> handler;
  {
    TzdPadlockGuard guard(btcePadlock.get());
    // Emptying the fields under the padlock makes a second call harmless, as when the destructor
    // runs after BeforeDestruction. The freeing is done after this block, so CloseCursor itself
    // holds no padlock then, though RequestClose still does.
    cursor = std::exchange(btceCursor, nullptr);
    handler = std::move(btceRequestClose);
  }
  if (handler) {
    // The handler's callback holds a bare pointer to this engine, so it is disconnected first and
    // taken off the cursor before the cursor is freed.
    if (auto event = handler.Query<IzdRequestCloseHandlerEvent>()) event->Disconnect();
    if (auto* server = dynamic_cast<TzdSqlAbstractCursor*>(cursor)) server->sbcSetOnRequestClose(nullptr);
  }
  zdFree(cursor);
}

// For a reference from a table to itself: the target is a second cursor made from the owner's. It
// is opened for writing, because the actions modify and delete through it.
uint32_t TzdCloneTargetCursorEngine::OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) {
  return aOwner->Duplicate(omReadWrite, aCursor);
}

// The target opens with the session's passwords: the referencing
// dictionary never holds one for it.
uint32_t TzdTableTargetCursorEngine::OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) {
  const auto* descriptor = static_cast<const TzdTableTargetCursorDescriptor*>(GetDescriptor());
  return aOwner->GetDatabase()->CursorOpen(aCursor, descriptor->GetTableName(), u"", omReadWrite, smShared,
                                           aOwner->GetTimeout(), false);
}

uint32_t TzdRelativeTargetCursorEngine::OpenCursor(TzdServerBaseCursor* aOwner, TzdAbstractCursor*& aCursor) {
  const std::u16string& path = static_cast<const TzdRelativeTargetCursorDescriptor*>(GetDescriptor())->GetTableName();
  // A path that begins with a dot is appended to the owner's full name, any other path to the root
  // name. With full name F and root R, ".x" opens "F:.x" and "x" opens "R:x". The empty test comes
  // first because front() on an empty string is undefined; an empty path takes the root branch.
  const std::u16string start = !path.empty() && path.front() == u'.' ? aOwner->GetFullName() : aOwner->sbcGetRootName();
  return aOwner->GetDatabase()->CursorOpen(aCursor, start + u":" + path, u"", omReadWrite, smShared,
                                           aOwner->GetTimeout(), false);
}

// ---------------------------------------------------------------------------
// Source engines

TzdStringList** TzdBaseSourceEngine::GetList() { return &gSourceEngines; }

// Only the source side is known here. The target fields and offset stay unset until Initialize,
// which has to run before a value is written.
TzdBaseSourceEngine::TzdBaseSourceEngine(TzdReferenceEngine* aParent, TzdBaseSourceDescriptor* aDescriptor)
    : bseParent(aParent),
      bseDescriptor(aDescriptor),
      bseSourceFields(aParent->GetOwnerCursor()->GetTableDescriptor()->GetFieldsDescriptor()) {}

TzdBaseSourceEngine* TzdBaseSourceEngine::CreateFor(TzdReferenceEngine* aParent,
                                                    TzdBaseSourceDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) throw EzdBaseSourceEngineException(9986);
  return zd_detail::zdRefIntEngineClass<TzdSourceEngineClassInfo, EzdBaseSourceEngineException>(
             ClassInfo(), *aDescriptor, *aDescriptor, u"Source")
      .Create(aParent, aDescriptor);
}

// Everything kept here is taken from the given cursor's table descriptor, so a newly opened target
// cursor calls for another Initialize.
void TzdBaseSourceEngine::Initialize(int32_t aTargetField, TzdAbstractCursor* aTargetCursor) {
  bseTargetFields = aTargetCursor->GetTableDescriptor()->GetFieldsDescriptor();
  bseTargetField = aTargetField;
  bseTargetOffset = bseTargetFields->GetFieldDescriptor(aTargetField)->GetOffset();
}

uint32_t TzdBaseSourceEngine::ClearField(TzdValueUseType, void* aTargetBuffer) {
  bseTargetFields->SetRecordFieldNull(bseTargetField, aTargetBuffer, true);
  return 0;
}

// A field without a default becomes NULL rather than keep the value that
// referred to the changed record.
uint32_t TzdBaseSourceEngine::SetFieldToDefault(TzdValueUseType aType, TzdAbstractCursor* aTargetCursor,
                                                void* aTargetBuffer) {
  // Only a TzdServerBaseCursor can offer a default value handler. With another cursor, or one
  // without a handler, the field is cleared as if it had no default.
  auto* server = dynamic_cast<TzdServerBaseCursor*>(aTargetCursor);
  TzdDefaultValueHandler* handler = server != nullptr ? server->GetDefaultValueHandler() : nullptr;
  if (handler != nullptr && handler->SetDefaultValue(aTargetBuffer, bseTargetField)) return 0;
  return ClearField(aType, aTargetBuffer);
}

TzdFieldSourceEngine::TzdFieldSourceEngine(TzdReferenceEngine* aParent, TzdBaseSourceDescriptor* aDescriptor)
    : TzdBaseSourceEngine(aParent, aDescriptor) {
  const auto* descriptor = dynamic_cast<const TzdFieldSourceDescriptor*>(aDescriptor);
  // A descriptor of another class yields -1 and so fails the range check below like a bad number.
  // Valid numbers run from 0 to the field count less one: with 5 fields, 4 passes and 5 raises
  // 10004.
  const int32_t field = descriptor != nullptr ? descriptor->GetFieldNumber() : -1;
  if (field < 0 || field >= bseSourceFields->GetFieldCount()) {
    throw EzdBaseSourceEngineException(10004, u"Invalid field number: %d", {field});
  }
  const TzdFieldDescriptor* source = bseSourceFields->GetFieldDescriptor(field);
  fseSourceField = field;
  fseSourceOffset = source->GetOffset();
  fseSourceName = source->GetName();
}

void TzdFieldSourceEngine::Initialize(int32_t aTargetField, TzdAbstractCursor* aTargetCursor) {
  TzdBaseSourceEngine::Initialize(aTargetField, aTargetCursor);
  const TzdFieldDescriptor* target = bseTargetFields->GetFieldDescriptor(aTargetField);
  fseTargetName = target->GetName();
  // The old mapper is released before a new one is built, since this can run again for another
  // target cursor. CreateMapper also fills fseMapper, the callable that SetValueTo uses.
  fseMapperInst.reset();
  fseMapperInst = TzdBaseFieldMapper::CreateMapper(
      *bseSourceFields->GetFieldDescriptor(fseSourceField),
      GetParent()->GetOwnerCursor(), *target,
      dynamic_cast<IzdMappingBlobCursor*>(aTargetCursor), nullptr, fseMapper);
}

uint32_t TzdFieldSourceEngine::SetValueTo(TzdValueUseType, void* aTargetBuffer, const void* aSourceBuffer,
                                          bool& aSourceIsNull) {
  // The NULL state is carried over first, and a NULL source ends there with success, even when no
  // mapper is assigned. Only a source with a value needs the mapper, and without one the answer is
  // 10002.
  aSourceIsNull = bseSourceFields->IsRecordFieldNull(fseSourceField, aSourceBuffer);
  bseTargetFields->SetRecordFieldNull(bseTargetField, aTargetBuffer, aSourceIsNull);
  if (aSourceIsNull) return 0;
  if (!fseMapper.Assigned()) return 10002;
  const uint32_t result = fseMapper(static_cast<const uint8_t*>(aSourceBuffer) + fseSourceOffset,
                                    static_cast<uint8_t*>(aTargetBuffer) + bseTargetOffset);
  // The mapper had no value to give, so the target becomes NULL and the call succeeds.
  // aSourceIsNull stays false here: it reports the source field, not what was written.
  if (result == kzdMappingNoValue) {
    bseTargetFields->SetRecordFieldNull(bseTargetField, aTargetBuffer, true);
    return 0;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Action engines

TzdStringList** TzdBaseActionEngine::GetList() { return &gActionEngines; }

TzdBaseActionEngine::TzdBaseActionEngine(TzdReferenceEngine* aParent, TzdBaseActionDescriptor* aDescriptor)
    : baeParent(aParent), baeDescriptor(aDescriptor) {}

TzdBaseActionEngine* TzdBaseActionEngine::CreateFor(TzdReferenceEngine* aParent,
                                                    TzdBaseActionDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) throw EzdBaseActionEngineException(9986);
  return zd_detail::zdRefIntEngineClass<TzdActionEngineClassInfo, EzdBaseActionEngineException>(
             ClassInfo(), *aDescriptor, *aDescriptor, u"Action")
      .Create(aParent, aDescriptor);
}

uint32_t TzdBaseActionEngine::Execute(TzdEngineAction, bool, TzdNotifyArgs) { return 0; }

// An engine serves one kind of event at one moment, before or after the change. Being called for
// another is a programming error, hence an assertion and not a result code.
void TzdBaseActionEngine::CheckEvent(TzdEngineAction aAction, bool aBefore, TzdEngineAction aOwnAction,
                                     bool aOwnBefore) {
  zdAssert(aAction == aOwnAction && aBefore == aOwnBefore, kUnit);
}

// Called from the constructors of actions that run after the change and can fail then, so the
// owner cursor is asked as soon as such an engine exists.
void TzdBaseActionEngine::RequestNestedTransactions() { baeParent->GetOwnerCursor()->RequestNestedTransactions(); }

// Here a successful read is the bad outcome. 8706 means the range is empty and gives 0, another
// error is passed on unchanged, and 0 means a record was found and gives aFoundCode. aCorrupt is
// set by callers that run after the change, when refusing alone no longer keeps the record as it
// was.
uint32_t TzdBaseActionEngine::FailWhenRangeHoldsRecord(uint32_t aFoundCode, bool aCorrupt) {
  const uint32_t result = baeParent->ReadFirstInRange();
  if (result == 8706) return 0;
  if (result != 0) return result;
  if (aCorrupt) baeParent->MarkTransactionCorrupted();
  // The decoration gives the code its own text.
  return uint32_t(zdSetMessage(aFoundCode, u""));
}

// Shared loop of the clear, set-default and cascade-modify actions, which differ only in
// ChangeTarget. It walks the target cursor's range, lets each source change its field in the
// record buffer, then writes the record back. With two matching records it reads and modifies
// both, and the third read gives 8706, which is returned as 0. An empty range gives 8706 at the
// first read and is a success too.
uint32_t TzdBaseActionEngine::RunChange(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs,
                                        TzdEngineAction aOwnAction) {
  CheckEvent(aAction, aBefore, aOwnAction, false);
  const TzdValueUseType use = aOwnAction == eaRecordModify ? vutRecordModify : vutRecordDelete;
  // Only a modify has new values to pass on. For a delete newRecord is nil, so a ChangeTarget used
  // for deletes must not read it.
  const void* newRecord = aOwnAction == eaRecordModify ? zdNotifyArgPointer(aArgs, 0) : nullptr;
  TzdAbstractCursor* target = baeParent->GetTargetCursor();
  void* record = baeParent->GetTargetRecord(1);
  uint32_t result = target->SetToBegin();
  // The write lock is taken with the read, so the record cannot be changed by others between this
  // read and the RecordModify below.
  if (result == 0) result = target->RecordGetNext(zdltWriteLock, record);
  while (result == 0) {
    for (int32_t i = 0; i < baeParent->GetSourceCount(); ++i) {
      const uint32_t changed = ChangeTarget(*baeParent->GetSource(i), use, record, newRecord);
      if (changed != 0) throw EzdBaseActionEngineException(changed);
    }
    result = target->RecordModify(record, true);
    if (result != 0) {
      // Releasing the lock may replace the last converted exception, so the code and text of the
      // failed modify are saved before it and put back after. The loop then ends with the modify's
      // own result, not that of the release.
      uint32_t lastCode = 0;
      std::u16string text;
      EzdBaseException::GetLastConvertedException(lastCode, text);
      target->RecordLockRelease(false);
      EzdBaseException::SetLastConvertedException(lastCode, text);
      break;
    }
    result = target->RecordGetNext(zdltWriteLock, record);
  }
  // A record the change left in the range (its new value still matches)
  // has been stepped over: the end of the range is the end of the work.
  return result == 8706 ? 0 : result;
}

// The default changes nothing and reports success, for actions that do not go through RunChange.
uint32_t TzdBaseActionEngine::ChangeTarget(TzdBaseSourceEngine&, TzdValueUseType, void*, const void*) { return 0; }

TzdCascadeDeleteActionEngine::TzdCascadeDeleteActionEngine(TzdReferenceEngine* aParent,
                                                           TzdBaseActionDescriptor* aDescriptor)
    : TzdBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzdCascadeDeleteActionEngine::Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs) {
  CheckEvent(aAction, aBefore, eaRecordDelete, false);
  // The target cursor deletes its records in one call, so there is no loop over them here. This
  // runs after the owner's own record was deleted, which is why a failure also marks the
  // transaction as corrupted.
  const uint32_t result = GetParent()->GetTargetCursor()->DeleteRecords();
  if (result != 0) GetParent()->MarkTransactionCorrupted();
  return result;
}

uint32_t TzdClearDeleteActionEngine::ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse, void* aTarget,
                                                  const void*) {
  return aSource.ClearField(aUse, aTarget);
}

uint32_t TzdClearModifyActionEngine::ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse, void* aTarget,
                                                  const void*) {
  return aSource.ClearField(aUse, aTarget);
}

uint32_t TzdSetDefaultDeleteActionEngine::ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse,
                                                       void* aTarget, const void*) {
  // The target cursor goes along because the default value handler belongs to it, not to the
  // source engine.
  return aSource.SetFieldToDefault(aUse, GetParent()->GetTargetCursor(), aTarget);
}

uint32_t TzdSetDefaultModifyActionEngine::ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse,
                                                       void* aTarget, const void*) {
  return aSource.SetFieldToDefault(aUse, GetParent()->GetTargetCursor(), aTarget);
}

uint32_t TzdCascadeModifyActionEngine::ChangeTarget(TzdBaseSourceEngine& aSource, TzdValueUseType aUse, void* aTarget,
                                                    const void* aNewRecord) {
  bool isNull = false;
  // isNull is not looked at: a field that is NULL in the new record makes the target field NULL as
  // well, and that counts as success.
  return aSource.SetValueTo(aUse, aTarget, aNewRecord, isNull);
}

uint32_t TzdBlockDeleteActionEngine::Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs) {
  // Checked before the delete, while nothing has been changed. The refusal with 9734 is therefore
  // enough, and the transaction is not marked.
  CheckEvent(aAction, aBefore, eaRecordDelete, true);
  return FailWhenRangeHoldsRecord(9734, false);
}

TzdBlockModifyActionEngine::TzdBlockModifyActionEngine(TzdReferenceEngine* aParent,
                                                       TzdBaseActionDescriptor* aDescriptor)
    : TzdBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzdBlockModifyActionEngine::Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs) {
  // Unlike the delete check this one runs after the change, so a record found in the range also
  // marks the transaction as corrupted. That is what the nested transactions requested in the
  // constructor are for.
  CheckEvent(aAction, aBefore, eaRecordModify, false);
  return FailWhenRangeHoldsRecord(9734, true);
}

TzdTargetRequiredActionEngine::TzdTargetRequiredActionEngine(TzdReferenceEngine* aParent,
                                                             TzdBaseActionDescriptor* aDescriptor)
    : TzdBaseActionEngine(aParent, aDescriptor) {
  RequestNestedTransactions();
}

uint32_t TzdTargetRequiredActionEngine::Execute(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs) {
  // Serves both insert and modify: a modify is mapped to insert so that one assertion covers the
  // two. A delete, or a call before the change, fails it.
  CheckEvent(aAction == eaRecordModify ? eaRecordInsert : aAction, aBefore, eaRecordInsert, false);
  const uint32_t result = GetParent()->ReadFirstInRange();
  // The reverse of FailWhenRangeHoldsRecord: a record in the range is what is wanted.
  if (result == 0) return 0;
  // Reached for an empty range as well as for a failed read, since in both cases the target is not
  // proven to exist and the record is already written. Only the empty range, 8706, is turned into
  // 9733; another code is returned as it came.
  GetParent()->MarkTransactionCorrupted();
  return result == 8706 ? uint32_t(zdSetMessage(9733, u"")) : result;
}
