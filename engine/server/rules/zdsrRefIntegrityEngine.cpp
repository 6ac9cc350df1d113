// The integrity engine and the reference engines; the target cursor,
// source and action engines are in zdsrRefIntegrityEngine_Parts.cpp.
#include "engine/server/rules/zdsrRefIntegrityEngine.h"

#include <variant>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdFieldMapper.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"

namespace {

// GetList hands out the address of this pointer, not its value, so the code that keeps the
// registry can set the list as well as read it.
TzdStringList* gReferenceEngines = nullptr;

// Brackets one use of a target cursor.
class TzdTargetUse {
 public:
  // If BeginUse raises, the guard was never built, so its destructor does not run and EndUse is
  // not called for a use that never began.
  explicit TzdTargetUse(TzdBaseTargetCursorEngine& aEngine) : tuEngine(aEngine) { tuEngine.BeginUse(); }
  ~TzdTargetUse() { tuEngine.EndUse(); }
  TzdTargetUse(const TzdTargetUse&) = delete;
  TzdTargetUse& operator=(const TzdTargetUse&) = delete;

 private:
  TzdBaseTargetCursorEngine& tuEngine;
};

}  // namespace

// An index past the end, an argument of another type and a stored null pointer all give nullptr,
// so the caller cannot tell them apart. With one argument, index 1 fails the range test and index
// 0 is looked at.
const void* zdNotifyArgPointer(TzdNotifyArgs aArgs, size_t aIndex) {
  if (aIndex >= aArgs.size()) return nullptr;
  const auto* pointer = std::get_if<const void*>(&aArgs[aIndex].Value());
  return pointer != nullptr ? *pointer : nullptr;
}

// ---------------------------------------------------------------------------
// TzdRefIntegrityEngine

TzdRefIntegrityEngine::TzdRefIntegrityEngine(TzdRefIntegrityDescriptor* aDescriptor, TzdServerBaseCursor* aCursor)
    : TzdBaseRefIntegrityEngine(aDescriptor, aCursor), rieDescriptor(aDescriptor), rieCursor(aCursor) {
  // Each reference engine calls back into this object while it is being built: RegisterAction adds
  // its events to rieActions. The member initialisers have run by now, so the sets start from 0.
  for (int32_t i = 0; i < aDescriptor->GetReferenceCount(); ++i) {
    rieReferences.emplace_back(TzdReferenceEngine::CreateFor(this, aDescriptor->GetReference(i)));
  }
}

// The references are popped by hand because a vector does not promise in which order it destroys
// its elements.
TzdRefIntegrityEngine::~TzdRefIntegrityEngine() {
  // Last first: a later reference may use what an earlier one opened.
  while (!rieReferences.empty()) rieReferences.pop_back();
}

uint32_t TzdRefIntegrityEngine::Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) {
  // The set is the union over all references, so passing this test means only that some reference
  // wants the event; each one still checks its own mapping.
  if ((GetActions(aBefore) & zdEngineActionSet(aAction)) == 0) return 0;
  for (auto it = rieReferences.rbegin(); it != rieReferences.rend(); ++it) {
    const uint32_t result = (*it)->Notify(aAction, aBefore, aArgs);
    if (result != 0) return result;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TzdReferenceEngine

TzdStringList** TzdReferenceEngine::GetList() { return &gReferenceEngines; }

TzdReferenceEngine::TzdReferenceEngine(TzdRefIntegrityEngine* aParent, TzdReferenceDescriptor* aDescriptor)
    : reParent(aParent), reDescriptor(aDescriptor) {
  reTargetCursor.reset(TzdBaseTargetCursorEngine::CreateFor(this, aDescriptor->GetTargetCursor()));
  for (int32_t i = 0; i < aDescriptor->GetSourceCount(); ++i) {
    reSources.emplace_back(TzdBaseSourceEngine::CreateFor(this, aDescriptor->GetSource(i)));
  }
  for (int32_t i = 0; i < aDescriptor->GetActionCount(); ++i) {
    reActions.emplace_back(TzdBaseActionEngine::CreateFor(this, aDescriptor->GetAction(i)));
  }
  // Must follow the loop that fills reActions, which it walks. A virtual call from a constructor
  // runs this class's version, so an override in a derived class is not reached from here.
  RegisterActions();
}

TzdReferenceEngine::~TzdReferenceEngine() {
  // A failed constructor ends here without BeforeDestruction.
  reTargetCursor.reset();
  FreeBuffers();
}

void TzdReferenceEngine::BeforeDestruction() {
  // The target cursor engine unprepares this engine as it goes.
  reTargetCursor.reset();
  // From here on the raw pointers in reActionMapping refer to destroyed engines, so no Notify may
  // follow.
  reActions.clear();
  reSources.clear();
  TzdBaseRegisterableEngine::BeforeDestruction();
}

TzdReferenceEngine* TzdReferenceEngine::CreateFor(TzdRefIntegrityEngine* aParent,
                                                  TzdReferenceDescriptor* aDescriptor) {
  // Checked first because the lookup below dereferences the descriptor.
  if (aDescriptor == nullptr) throw EzdReferenceEngineException(9986);
  // The descriptor goes in twice: as the object whose class name picks the engine, and as the
  // cache that keeps the class once found.
  return zd_detail::zdRefIntEngineClass<TzdReferenceEngineClassInfo, EzdReferenceEngineException>(
             ClassInfo(), *aDescriptor, *aDescriptor, u"Reference")
      .Create(aParent, aDescriptor);
}

// Although const, this can open the target table, and so can raise the target cursor engine's
// exception.
TzdAbstractCursor* TzdReferenceEngine::GetTargetCursor() const { return reTargetCursor->GetCursor(); }

void TzdReferenceEngine::RegisterActions() {
  for (const auto& action : reActions) {
    RegisterAction(action.get(), true, action->RequiredBeforeActions());
    RegisterAction(action.get(), false, action->RequiredAfterActions());
  }
}

// Row 1 of the mapping is "before", row 0 "after", as in the parent's sets. An action wanting
// insert and modify afterwards is appended to [0][eaRecordInsert] and [0][eaRecordModify].
// Appending keeps the descriptor's order, which is the order Notify runs them in.
void TzdReferenceEngine::RegisterAction(TzdBaseActionEngine* aAction, bool aBefore, TzdEngineActions aEvents) {
  reParent->AddActions(aBefore, aEvents);
  for (int event = 0; event < kzdEngineActionCount; ++event) {
    if ((aEvents & zdEngineActionSet(TzdEngineAction(event))) != 0) {
      reActionMapping[aBefore ? 1 : 0][event].push_back(aAction);
    }
  }
}

void TzdReferenceEngine::Prepare() {
  TzdAbstractCursor* target = GetTargetCursor();
  TzdBaseTableDescriptor* table = target->GetTableDescriptor();
  reFieldsDescriptor = table->GetFieldsDescriptor();
  // The buffers can already exist when an earlier Prepare raised at one of the index checks below;
  // they are then used again.
  if (reTargetRecordBuffer1 == nullptr) {
    // The cursor's record buffers are as long plus the 4 bytes it keeps.
    reTargetRecordLength = uint32_t(reFieldsDescriptor->GetRecordLength());
    reTargetRecordBuffer1 = zdAllocMem(reTargetRecordLength + 4);
    reTargetRecordBuffer2 = zdAllocMem(reTargetRecordLength + 4);
  }
  TzdMainIndicesDescriptor* indices = table->GetIndicesDescriptor();
  // A table without an indices descriptor ends in the same 9997 as an unknown index name.
  TzdIndexDescriptor* index = indices != nullptr ? indices->GetDescriptorFromName(reDescriptor->GetTargetIndex())
                                                 : nullptr;
  if (index == nullptr) throw EzdReferenceEngineException(9997);
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  if (key == nullptr) throw EzdReferenceEngineException(10023, u"A composite index is required");
  // The key may have more fields than there are sources. Two sources on a three-field key fill its
  // first two fields, and the range and the comparison then use a field count of 2.
  if (key->GetKeyFieldCount() < GetSourceCount()) {
    throw EzdReferenceEngineException(10004, u"The reference descriptor has more fields than the target index.");
  }
  for (int32_t i = 0; i < GetSourceCount(); ++i) {
    reSources[size_t(i)]->Initialize(key->ckdGetKeyField(i)->GetFieldNumber(), target);
  }
  reTargetKeyDescriptor = key;
  // Set last, so that a Prepare that raises part way leaves the engine unprepared and the next use
  // tries again.
  reTargetCursorPrepared = true;
}

// The buffers go too, because the next cursor's record length is read only when buffer 1 is nil.
void TzdReferenceEngine::Unprepare() {
  FreeBuffers();
  reTargetKeyDescriptor = nullptr;
  reTargetCursorPrepared = false;
}

void TzdReferenceEngine::FreeBuffers() {
  zdFreeMemAndNil(reTargetRecordBuffer1);
  zdFreeMemAndNil(reTargetRecordBuffer2);
}

// aKeyHasNull is only ever raised here, never cleared, so the caller must set it to false first.
// The loop goes on after a skipping NULL, and such a NULL raises aKeyHasNull as well.
bool TzdReferenceEngine::BuildKey(const void* aRecord, TzdValueUseType aFirst, void* aBuffer1,
                                  TzdValueUseType aSecond, void* aBuffer2, bool& aKeyHasNull) {
  if (!reTargetCursorPrepared) Prepare();
  reFieldsDescriptor->InitRecord(aBuffer1);
  if (aBuffer2 != nullptr) reFieldsDescriptor->InitRecord(aBuffer2);
  bool skip = false;
  for (const auto& source : reSources) {
    bool isNull = false;
    uint32_t result = source->SetValueTo(aFirst, aBuffer1, aRecord, isNull);
    if (result == 0 && aBuffer2 != nullptr) result = source->SetValueTo(aSecond, aBuffer2, aRecord, isNull);
    if (result != 0) throw EzdReferenceEngineException(result);
    if (isNull) {
      if (source->GetDescriptor()->GetSkipOnNull()) skip = true;
      aKeyHasNull = true;
    }
  }
  return skip;
}

bool TzdReferenceEngine::SetRangeFromRecord(const void* aRecord, bool& aKeyHasNull) {
  aKeyHasNull = false;
  // Needed although BuildKey has the same test: the buffer pointers are passed by value, so
  // without this the first call would hand over nil.
  if (!reTargetCursorPrepared) Prepare();
  // On a skipping NULL the cursor's range is left as it was, so the caller must not run an action
  // against it.
  if (BuildKey(aRecord, vutRangeStart, reTargetRecordBuffer1, vutRangeEnd, reTargetRecordBuffer2, aKeyHasNull)) {
    return true;
  }
  const int32_t count = GetSourceCount();
  // Both ends come from the same record, so the range holds the target records whose first count
  // key fields equal that key.
  const uint32_t result = GetTargetCursor()->RangeSet(count, 0, false, reTargetRecordBuffer1, true, count, 0, false,
                                                      reTargetRecordBuffer2, true);
  if (result != 0) throw EzdReferenceEngineException(result);
  return false;
}

// Each buffer takes the key of one record, which overwrites any range keys in them; a range needed
// afterwards has to be built anew. NULLs play no part in the answer beyond how CompareKeys orders
// them.
bool TzdReferenceEngine::KeyChanged(const void* aRecord1, const void* aRecord2) {
  if (!reTargetCursorPrepared) Prepare();
  bool hasNull = false;
  BuildKey(aRecord1, vutCompare, reTargetRecordBuffer1, vutCompare, nullptr, hasNull);
  BuildKey(aRecord2, vutCompare, reTargetRecordBuffer2, vutCompare, nullptr, hasNull);
  int32_t comparison = 0;
  const uint32_t result = GetTargetCursor()->CompareKeys(GetSourceCount(), 0, false, reTargetRecordBuffer1, false,
                                                         reTargetRecordBuffer2, comparison);
  if (result != 0) throw EzdReferenceEngineException(result);
  return comparison != 0;
}

const void* TzdReferenceEngine::EventRecord(TzdEngineAction aAction, TzdNotifyArgs aArgs, bool aNew) {
  // The position of the record depends on the event: an insert has it at 1, a modify has the new
  // one at 0 and the old one at 1, a delete has it at 0. aNew matters only for a modify.
  switch (aAction) {
    case eaRecordInsert:
      return zdNotifyArgPointer(aArgs, 1);
    case eaRecordModify:
      return zdNotifyArgPointer(aArgs, aNew ? 0 : 1);
    default:
      return zdNotifyArgPointer(aArgs, 0);
  }
}

uint32_t TzdReferenceEngine::Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) {
  const std::vector<TzdBaseActionEngine*>& actions = GetActionsFor(aAction, aBefore);
  // Comes before the event check, so an unsupported event is an error only when an action is
  // registered for it, and before the use bracket, so an idle event never touches the target
  // cursor.
  if (actions.empty()) return 0;
  if (aAction != eaRecordInsert && aAction != eaRecordModify && aAction != eaRecordDelete) {
    return uint32_t(zdSetMessage(12289, u"Action not supported"));
  }
  // Taken before KeyChanged, which may open the cursor, and held until the return, so that the
  // cursor and its range last through all the actions.
  TzdTargetUse use(*reTargetCursor);
  const bool modify = aAction == eaRecordModify;
  bool fromNew = aAction == eaRecordInsert || (modify && aBefore);
  if (modify && !aBefore) {
    // A modify that leaves the key equal, such as 5 to 5 with other fields changed, ends here
    // without running an action.
    if (!KeyChanged(EventRecord(aAction, aArgs, false), EventRecord(aAction, aArgs, true))) return 0;
    fromNew = actions.front()->WantsNewOnAfterModify();
  }
  bool hasNull = false;
  bool skip = SetRangeFromRecord(EventRecord(aAction, aArgs, fromNew), hasNull);
  for (TzdBaseActionEngine* action : actions) {
    // An action that reads the other record of a modify gets its range
    // from that record, and its NULL rule applies to that key.
    if (modify && action->WantsNewOnAfterModify() != fromNew) {
      fromNew = !fromNew;
      skip = SetRangeFromRecord(EventRecord(aAction, aArgs, fromNew), hasNull);
    }
    // A skipping source stops every action that uses this key, a skipping action only itself. The
    // loop continues because a later action may use the other record's key.
    if (skip || (hasNull && action->GetDescriptor()->GetSkipOnNull())) continue;
    const uint32_t result = action->Execute(aAction, aBefore, aArgs);
    // The first failing action ends the loop. Only returned codes are decorated here; an exception
    // passes through unchanged.
    if (result != 0) return DecorateError(result);
  }
  return 0;
}

uint32_t TzdReferenceEngine::DecorateError(uint32_t aErrorCode) {
  uint32_t lastCode = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(lastCode, text);
  // The stored text belongs to this failure only when its code matches. If that text is already
  // decorated by a nested write, the new prefix goes in front, so the message reads from the outer
  // reference to the inner one.
  if (lastCode != aErrorCode || text.empty()) text = kzdOrgMarker;
  std::u16string sources;
  std::u16string targets;
  for (const auto& source : reSources) {
    if (!sources.empty()) {
      sources += u", ";
      targets += u", ";
    }
    sources += source->GetSourceName();
    targets += source->GetTargetName();
  }
  std::u16string target;
  try {
    target = reDescriptor->GetTargetCursor()->ReferencedTableName();
  } catch (const EzdBaseException&) {
    // A relative path that reaches no table any more: the message goes
    // without the name.
  }
  // For example: "Referential Integrity Violation. orders(custId) -> customers(id): " followed by
  // the text.
  const std::u16string message = u"Referential Integrity Violation. " + GetOwnerCursor()->GetFullName() + u"(" +
                                 sources + u") -> " + target + u"(" + targets + u"): " + text;
  EzdBaseException::SetLastConvertedException(aErrorCode, message);
  return aErrorCode;
}

void TzdReferenceEngine::MarkTransactionCorrupted() {
  // Without a transaction context there is nothing to flag and the call does nothing.
  if (TzdServerTransContext* context = GetOwnerCursor()->GetTransContext()) context->stcTransactionMarkCorrupted();
}

// The record read replaces the range's start key in buffer 1.
uint32_t TzdReferenceEngine::ReadFirstInRange() {
  TzdAbstractCursor* target = GetTargetCursor();
  uint32_t result = target->SetToBegin();
  if (result == 0) result = target->RecordGetNext(zdltNoLock, reTargetRecordBuffer1);
  return result;
}

// ---------------------------------------------------------------------------
// The unit

namespace {

// An engine class must be listed here to be found by its descriptor's class name.
const TzdRegisterableEngineClassInfo* const kRefIntegrityEngines[] = {
    &TzdRefIntegrityEngine::ClassInfo(),
    &TzdReferenceEngine::ClassInfo(),
    &TzdCloneTargetCursorEngine::ClassInfo(),
    &TzdTableTargetCursorEngine::ClassInfo(),
    &TzdRelativeTargetCursorEngine::ClassInfo(),
    &TzdFieldSourceEngine::ClassInfo(),
    &TzdCascadeDeleteActionEngine::ClassInfo(),
    &TzdClearDeleteActionEngine::ClassInfo(),
    &TzdSetDefaultDeleteActionEngine::ClassInfo(),
    &TzdBlockDeleteActionEngine::ClassInfo(),
    &TzdCascadeModifyActionEngine::ClassInfo(),
    &TzdClearModifyActionEngine::ClassInfo(),
    &TzdSetDefaultModifyActionEngine::ClassInfo(),
    &TzdBlockModifyActionEngine::ClassInfo(),
    &TzdTargetRequiredActionEngine::ClassInfo(),
};

void zdsrRefIntegrityEngineStartup() {
  for (const TzdRegisterableEngineClassInfo* engine : kRefIntegrityEngines) engine->RegisterEngineClass();
}

// Unregisters in the reverse of the startup order.
void zdsrRefIntegrityEngineShutdown() {
  for (auto it = std::rbegin(kRefIntegrityEngines); it != std::rend(kRefIntegrityEngines); ++it) {
    (*it)->UnregisterEngineClass();
  }
}

constexpr const TzdUnit* kUsesRefIntegrityEngine[] = {&zdsrRefIntegrityEngineBaseUnit,
                                                      &zdsdDataDictionaryRefIntUnit, &zdsdFieldMapperUnit};

}  // namespace

// constinit makes the compiler reject any run-time initialisation, so the unit is complete before
// dynamic initialisers in other sources run.
constinit const TzdUnit zdsrRefIntegrityEngineUnit{u"zdsrRefIntegrityEngine", &zdsrRefIntegrityEngineStartup,
                                                   &zdsrRefIntegrityEngineShutdown, kUsesRefIntegrityEngine};
