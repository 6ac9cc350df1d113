/*
 * Gives server objects an identifier other threads can look up, a staged life, inherited options
 * and extenders that hear of their actions. An object registers itself as it is built;
 * AfterConstruction then tells the engine's started monitors, the parent's extenders and its own,
 * and a nonzero answer or an exception abandons it. Teardown withdraws the identifier first, then
 * announces, prepares and destroys. An extender hangs in the list of its object and in that of its
 * monitor, each with its own lock, and whichever side claims it frees it. Requests for interfaces
 * travel by dotted name from object to session to engine.
 */
#include "engine/server/objects/zdsdServerEngine_Objects.h"

#include <vector>

#include "engine/base/zdllUtils.h"
#include "platform/os/zdosThread.h"

namespace {

// Every server object is registered under this one name; LookupByID checks
// the class asked for itself.
constexpr char16_t kHandleClass[] = u"TzdAbstractServerObject";

// Clears the caller's pointer as well, so a refused request leaves no stale interface behind.
int32_t NoInterface(void** aInterface) {
  if (aInterface != nullptr) *aInterface = nullptr;
  return kzdE_NOINTERFACE;
}

// Names compared ignoring the letter case of A to Z.
bool SameName(std::u16string_view a, std::u16string_view b) { return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0; }

}  // namespace

// Frees every extender of a list (an object's or a monitor's, through Next)
// that this caller claims first. One claimed by the other side (a monitor
// stopping while the object goes) is left to it: it unlinks itself from
// this list as it goes, so the caller waits for that and ends with the list
// empty.
template <auto Next>
void TzdBaseEngineExtender::FreeClaimed(TzdPadlock* aLock, TzdBaseEngineExtender* const& aHead) {
  // Each pass starts again at the head: the lock was released in between, so a next pointer kept
  // from the last pass could belong to an extender that is gone.
  for (;;) {
    TzdBaseEngineExtender* next = nullptr;
    bool othersLeft = false;
    {
      // The lock covers the search alone. Freeing runs Detach, which takes this lock and the other
      // list's lock in turn, so nothing may be held here by then.
      TzdPadlockGuard guard(aLock);
      for (TzdBaseEngineExtender* e = aHead; e != nullptr; e = e->*Next) {
        // A claimed extender stays linked until its own Detach, so the other side can still meet
        // it; there Claim fails and it counts as left over.
        if (e->Claim()) {
          next = e;
          break;
        }
        othersLeft = true;
      }
    }
    if (next != nullptr) {
      zdFree(next);
    } else if (othersLeft) {
      // Gives the thread that claimed the rest a chance to unlink them before the next look.
      zdosYield();
    } else {
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// TzdNotifyArg

TzdPersistent* TzdNotifyArg::AsObject() const {
  // get_if answers null when the value holds another kind, so a wrong guess by the caller gives
  // null instead of an exception.
  const auto* object = std::get_if<TzdPersistent*>(&naValue);
  return object != nullptr ? *object : nullptr;
}

std::u16string TzdNotifyArg::AsText() const {
  const auto* text = std::get_if<std::u16string>(&naValue);
  return text != nullptr ? *text : std::u16string();
}

// ---------------------------------------------------------------------------
// TzdAbstractServerObject

TzdAbstractServerObject::TzdAbstractServerObject(TzdAbstractServerObject* aSession) : asoSession(aSession) {
  // Registration replaces this value when it finds a compact number. If it is still there
  // afterwards, the object could not be addressed by ID and must not come into being.
  uint32_t compact = kzdNoCompactHandle;
  asoHandle = zdRegisterHandle(static_cast<void*>(this), kHandleClass, compact);
  asoRemoteID = compact;
  if (asoRemoteID == kzdNoCompactHandle) {
    // The destructor does not run for a constructor that throws, so the handle has to be withdrawn
    // here or it would go on pointing at released memory.
    zdUnregisterHandle(asoHandle);
    asoHandle = kzdNoHandle;
    throw EzdServerException(9473, u"No identifier is left for another server object");
  }
}

TzdAbstractServerObject::~TzdAbstractServerObject() {
  // Objects deleted without Free (on the stack, after a failed
  // construction) still withdraw their identifier.
  if (asoHandle != kzdNoHandle) zdUnregisterHandle(asoHandle);
}

void TzdAbstractServerObject::MarkDestroying() {
  // The exchange lets one caller through; later calls return here, so both AbandonConstruction and
  // BeforeDestruction may mark the same object.
  if (asoDestroying.exchange(true, std::memory_order_acq_rel)) return;
  if (asoDestroyFlag != nullptr) asoDestroyFlag->store(true, std::memory_order_release);
  // No lookup finds the object from here on; lookups of other threads that
  // hold it pinned finish first.
  const TzdHandle handle = std::exchange(asoHandle, kzdNoHandle);
  // The field was emptied in the same step, which keeps the destructor from withdrawing the handle
  // a second time.
  zdUnregisterHandle(handle);
}

// The phases run here and not in the destructor because virtual calls still reach the derived
// classes at this point.
void TzdAbstractServerObject::BeforeDestruction() {
  MarkDestroying();
  // Each phase is a step of its own: a failure is converted (and so
  // logged) and the teardown goes on.
  try {
    AnnounceDestroy();
  } catch (...) {
    asoConvertCurrentException();
  }
  try {
    PrepareDestroy();
  } catch (...) {
    asoConvertCurrentException();
  }
  try {
    Destroy();
  } catch (...) {
    asoConvertCurrentException();
  }
  TzdPersistent::BeforeDestruction();
}

// Runs the Destroy phase alone: an object whose creation failed sends neither eaDestroy nor
// eaChildDestroy. A failure in Destroy is converted and swallowed, so the caller can rethrow the
// exception that stopped the construction.
void TzdAbstractServerObject::AbandonConstruction() {
  MarkDestroying();
  try {
    Destroy();
  } catch (...) {
    asoConvertCurrentException();
  }
}

void TzdAbstractServerObject::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdPersistent::FillExceptionData(aContainer, aFlag);
  aContainer.AddBoolean(u"Destroying", GetDestroying());
}

int32_t TzdAbstractServerObject::GetMinVersion() {
  // Asks the session first; an object without one takes the minimum version of the calling thread.
  return asoSession != nullptr ? asoSession->GetMinVersion() : zdGetThreadMinVersion();
}

int32_t TzdAbstractServerObject::asoCreateSelfInstance(const TzdInterfaceID& aClassID, IzdInterface*,
                                                       const TzdInterfaceID& aInterfaceID, void** aInterface) {
  if (!(aClassID == kzdServerObjectSelfClassID)) return NoInterface(aInterface);
  return asoSelf.QueryInterface(aInterfaceID, aInterface);
}

uint32_t TzdAbstractServerObject::asoConvertException(const std::exception_ptr& aException) {
  // The engine's conversion also hands over its active log. Without an engine the exception is
  // converted with no log.
  if (TzdServerObjectEngine* engine = asoGetServerEngine()) return engine->bseConvertException(aException, this);
  return ConvertException(aException, nullptr, static_cast<IzdExceptionData*>(this), GetMinVersion());
}

// An unknown identifier gives an empty pin and a null aObject. The caller has to hold the pin for
// as long as it uses aObject, since the pin is what makes MarkDestroying on another thread wait.
TzdHandlePin TzdAbstractServerObject::PinByID(uint32_t aID, TzdAbstractServerObject*& aObject) {
  aObject = nullptr;
  const TzdHandle handle = zdExpandHandle(aID);
  if (handle == kzdNoHandle) return TzdHandlePin();
  TzdHandlePin pin = zdLookupHandleRaw(handle, kHandleClass);
  // The constructor registered the address as a TzdAbstractServerObject, so the cast from void
  // must name exactly that type; a derived type could yield a shifted address.
  if (pin) aObject = static_cast<TzdAbstractServerObject*>(pin.Get());
  return pin;
}

void TzdAbstractServerObject::AfterConstruction() {
  TzdPersistent::AfterConstruction();
  // The flag goes up before derived classes do their own part: in TzdExtendableServerObject the
  // object already counts as constructed while monitors and extenders hear of it.
  asoConstructed.store(true, std::memory_order_release);
}

bool TzdAbstractServerObject::IsLiveInSession(uint32_t aSessionID) const {
  if (!asoConstructed.load(std::memory_order_acquire) || GetDestroying()) return false;
  // An object without a session compares as 0, so it matches only when the caller asks for session
  // 0.
  const uint32_t session = asoSession != nullptr ? asoSession->GetRemoteID() : 0;
  return session == aSessionID;
}

// Frees the object and turns a failure into a result code. After a return of 0 the object must not
// be touched again.
uint32_t TzdAbstractServerObject::Close() {
  if (GetDestroying()) return zdResultCode(8455);
  // Fetched before Free, because the way to the engine leads through this object's fields.
  TzdServerObjectEngine* engine = asoGetServerEngine();
  try {
    Free();
    return 0;
  } catch (...) {
    // The object is not passed along, as it may already be partly or wholly gone when Free throws.
    if (engine != nullptr) return engine->bseConvertException(std::current_exception(), nullptr);
    return ConvertException(std::current_exception(), nullptr, nullptr, 0);
  }
}

int32_t TzdAbstractServerObject::CreateInstanceFor(std::u16string_view aName, const TzdInterfaceID& aClassID,
                                                   IzdInterface* aOuter, const TzdInterfaceID& aInterfaceID,
                                                   void** aInterface) {
  if (aInterface == nullptr) return kzdE_FAIL;
  *aInterface = nullptr;
  TzdInstanceRequest request;
  request.Name = aName;
  // "A.B.C" splits into Head "A" and Rest "B.C". Without a dot find answers npos, substr takes the
  // whole name as Head, and Rest becomes "<Self>"; "A." ends the same way.
  const size_t dot = aName.find(u'.');
  request.Head = aName.substr(0, dot);
  request.Rest = dot == std::u16string_view::npos ? std::u16string_view() : aName.substr(dot + 1);
  if (request.Rest.empty()) request.Rest = u"<Self>";
  request.ClassID = &aClassID;
  request.Outer = aOuter;
  request.InterfaceID = &aInterfaceID;
  request.Interface = aInterface;
  try {
    return ResolveInstanceFor(request);
  } catch (...) {
    // Nothing is thrown to the caller of an interface request: the exception is converted, the
    // pointer cleared and kzdE_FAIL returned.
    asoConvertCurrentException();
    *aInterface = nullptr;
    return kzdE_FAIL;
  }
}

int32_t TzdAbstractServerObject::ResolveOn(TzdAbstractServerObject* aObject, std::u16string_view aRest,
                                           const TzdInstanceRequest& aRequest) {
  if (aObject == nullptr) return NoInterface(aRequest.Interface);
  // The rest becomes the full name of a new request, which the next object splits again.
  return aObject->CreateInstanceFor(aRest, *aRequest.ClassID, aRequest.Outer, *aRequest.InterfaceID,
                                    aRequest.Interface);
}

int32_t TzdAbstractServerObject::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  if (aRequest.Head == u"<Self>") {
    // This test ends the recursion. A plain "<Self>" arrives with Rest "<Self>" as well, and
    // passing it on would split the same way without end.
    if (aRequest.Rest == u"<Self>")
      return asoCreateSelfInstance(*aRequest.ClassID, aRequest.Outer, *aRequest.InterfaceID, aRequest.Interface);
    return ResolveOn(this, aRequest.Rest, aRequest);
  }
  // For plain "<Session>" Rest is "<Self>", so the session receives "<Self>" and answers with its
  // own self instance.
  if (aRequest.Head == u"<Session>") return ResolveOn(asoSessionOrSelf(), aRequest.Rest, aRequest);
  TzdServerObjectEngine* engine = asoGetServerEngine();
  if (engine == nullptr) return NoInterface(aRequest.Interface);
  // The engine gets the whole name, not the Head, so a dotted name is compared there with its
  // dots.
  return engine->bseCreateInstanceFor(asoSessionOrSelf(), aRequest.Name, *aRequest.ClassID, aRequest.Outer,
                                      *aRequest.InterfaceID, aRequest.Interface);
}

int32_t TzdAbstractServerObject::TSelfInterface::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdAbstractServerObject41100::IID || aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdAbstractServerObject41100*>(this);
    return kzdS_OK;
  }
  return NoInterface(aObject);
}

std::u16string TzdAbstractServerObject::TSelfInterface::GetExceptionDataText() {
  auto data = zdNewExceptionDataContainer(u"ExceptionData", nullptr);
  siOwner->FillExceptionData(*data, false);
  return data->ToStreamString(zdGetThreadVersion());
}

// ---------------------------------------------------------------------------
// TzdExtendableServerObject

namespace {
TzdAbstractServerObject* SessionOfParent(TzdExtendableServerObject* aParent) {
  if (aParent == nullptr) return nullptr;
  return aParent->asoSessionOrSelf();
}
}  // namespace

TzdExtendableServerObject::TzdExtendableServerObject(TzdExtendableServerObject* aParent)
    : TzdAbstractServerObject(SessionOfParent(aParent)), esoParent(aParent) {}

TzdExtendableServerObject::~TzdExtendableServerObject() {
  // Nothing is attached to an object that went through Destroy; one that
  // never did (deleted directly) still lets its extenders go.
  FreeExtenders();
  // Freed after FreeExtenders, which still needs the lock.
  zdFree(esoExtendersLock);
}

void TzdExtendableServerObject::AfterConstruction() {
  TzdAbstractServerObject::AfterConstruction();
  try {
    // The monitors come first, so an extender attached during this call is already in the list
    // when eaCreate goes out below.
    if (TzdServerObjectEngine* engine = asoGetServerEngine()) engine->bseNotifyObjectCreated(this);
    uint32_t result = 0;
    // A nonzero answer from the parent's extenders skips eaCreate and refuses the object.
    if (esoParent != nullptr) result = esoParent->NotifyExtenders(eaChildCreate, false, {TzdNotifyArg(this)});
    if (result == 0) result = NotifyExtenders(eaCreate, false, {});
    if (result != 0) {
      if (TzdServerObjectEngine* engine = asoGetServerEngine()) engine->bseRaise(result);
      // Reached when there is no engine to raise the error, or when bseRaise returns.
      throw EzdServerException(static_cast<int64_t>(result));
    }
  } catch (...) {
    // Extenders and options may exist by now, so they are released before the original exception
    // goes on to the creator.
    AbandonConstruction();
    throw;
  }
}

void TzdExtendableServerObject::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdAbstractServerObject::FillExceptionData(aContainer, aFlag);
  TzdStringList options;
  esoOptionList(options);
  aContainer.AddObject(u"Options", &options, aFlag);
}

TzdServerObjectEngine* TzdExtendableServerObject::asoGetServerEngine() {
  // The question climbs the parent chain. The topmost object has to override this method,
  // otherwise everything below it has no engine.
  return esoParent != nullptr ? esoParent->asoGetServerEngine() : nullptr;
}

// The lock is made by the first attach, so an object that is never extended does without one.
TzdPadlock* TzdExtendableServerObject::ExtendersLock() {
  return zdInstallLazily(esoExtendersLock, [] { return zdCreate<TzdPadlock>(); });
}

TzdPadlock* TzdExtendableServerObject::PeekExtendersLock() const {
  // Reads without creating: null means no extender was ever attached. The acquire order makes a
  // lock installed by another thread visible in its finished state.
  return std::atomic_ref<TzdPadlock*>(const_cast<TzdPadlock*&>(esoExtendersLock)).load(std::memory_order_acquire);
}

// Visits the extenders in the order they were attached and stops at the first nonzero result,
// which it returns. The lock is held during each visit, so an extender being visited cannot be
// unlinked by another thread until the visit returns.
template <class F>
uint32_t TzdExtendableServerObject::ForEachExtender(F&& aVisit) {
  TzdPadlock* lock = PeekExtendersLock();
  if (lock == nullptr) return 0;
  TzdPadlockGuard guard(lock);
  for (TzdBaseEngineExtender* extender = esoExtendersHead; extender != nullptr;
       extender = extender->beeExtendableObjectNext) {
    const uint32_t result = aVisit(extender);
    if (result != 0) return result;
  }
  return 0;
}

void TzdExtendableServerObject::PrepareDestroy() {
  TzdAbstractServerObject::PrepareDestroy();
  ForEachExtender([this](TzdBaseEngineExtender* aExtender) -> uint32_t {
    // Caught for each extender separately, and 0 is returned in any case, so one failure does not
    // keep the others from preparing.
    try {
      aExtender->PrepareDestroy();
    } catch (...) {
      asoConvertCurrentException();
    }
    return 0;
  });
}

void TzdExtendableServerObject::AnnounceDestroy() {
  TzdAbstractServerObject::AnnounceDestroy();
  // The answers are ignored here and below: a destruction under way cannot be refused. The
  // object's own extenders hear of it before the parent's.
  NotifyExtenders(eaDestroy, true, {});
  if (esoParent != nullptr) esoParent->NotifyExtenders(eaChildDestroy, true, {TzdNotifyArg(this)});
}

void TzdExtendableServerObject::Destroy() {
  // The extenders go before the monitors are told and the options dropped, so they can still use
  // both the object and its options while they end.
  FreeExtenders();
  if (TzdServerObjectEngine* engine = asoGetServerEngine()) engine->bseNotifyObjectDestroyed(this);
  // Worked out before the reset below empties esoOptions. An object that held no options and was
  // never asked for an effective one leaves the generation alone, since no value found through it
  // can have become stale.
  const bool seen = esoOptions != nullptr || esoOptionsAsked.load(std::memory_order_relaxed);
  esoOptions.reset();
  if (seen) zdOptionsChanged();
  TzdAbstractServerObject::Destroy();
}

uint32_t TzdExtendableServerObject::NotifyExtenders(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) {
  // An action numbered at or above the width of the set has no bit there, so it counts as wanted
  // by nobody and the set is not computed for it.
  if (static_cast<int>(aAction) >= kzdEngineActionBits) return 0;
  // Spares the lock when no extender ever asked for this action. Bits are added on attach and stay
  // after a detach, so a set bit may be out of date and each extender's own actions are tested
  // again below.
  if ((GetExtendersActions() & zdEngineActionSet(aAction)) == 0) return 0;
  try {
    return ForEachExtender([&](TzdBaseEngineExtender* aExtender) -> uint32_t {
      if ((aExtender->beeActions & zdEngineActionSet(aAction)) == 0) return 0;
      try {
        return aExtender->Notify(aAction, aBefore, aArgs);
      } catch (...) {
        // The exception becomes this extender's answer; a nonzero code ends the walk just as a
        // refusal would.
        return asoConvertCurrentException();
      }
    });
  } catch (...) {
    // Takes what is thrown outside Notify itself, so callers get a code in this case too.
    return asoConvertCurrentException();
  }
}

TzdBaseEngineExtender* TzdExtendableServerObject::GetExtenderOfType(const TzdClassInfo& aClass) {
  TzdBaseEngineExtender* found = nullptr;
  ForEachExtender([&](TzdBaseEngineExtender* aExtender) -> uint32_t {
    // Derived classes match as well. The 1 returned further down only ends the walk at the first
    // match; it is not an error code.
    if (!aExtender->GetClassInfo().InheritsFrom(&aClass)) return 0;
    found = aExtender;
    return 1;
  });
  return found;
}

int32_t TzdExtendableServerObject::GetExtenderCount() {
  int32_t count = 0;
  ForEachExtender([&](TzdBaseEngineExtender*) -> uint32_t {
    ++count;
    return 0;
  });
  return count;
}

bool TzdExtendableServerObject::GetIgnoreSecurity() {
  // The setting is inherited: 0 here and 1 on the grandparent gives true, and a child cannot
  // switch off what a parent has on.
  if (esoIgnoreSecurity >= 1) return true;
  TzdExtendableServerObject* parent = esoGetParent();
  return parent != nullptr && parent->GetIgnoreSecurity();
}

void TzdExtendableServerObject::AttachExtender(TzdBaseEngineExtender* aExtender) {
  TzdPadlockGuard guard(ExtendersLock());
  zdListAppend<&TzdBaseEngineExtender::beeExtendableObjectNext, &TzdBaseEngineExtender::beeExtendableObjectPrev>(
      esoExtendersHead, esoExtendersTail, aExtender);
  aExtender->beeInObject = true;
  // Added under the same lock as the link, so the quick test in NotifyExtenders passes for this
  // extender's actions once the attach is done.
  esoExtendersActions.fetch_or(aExtender->beeActions, std::memory_order_acq_rel);
}

void TzdExtendableServerObject::DetachExtender(TzdBaseEngineExtender* aExtender) {
  TzdPadlockGuard guard(PeekExtendersLock());
  // An extender detaches in BeforeDestruction and again in its destructor; the flag turns the
  // second call into a no-op.
  if (!aExtender->beeInObject) return;
  zdListUnlink<&TzdBaseEngineExtender::beeExtendableObjectNext, &TzdBaseEngineExtender::beeExtendableObjectPrev>(
      esoExtendersHead, esoExtendersTail, aExtender);
  aExtender->beeInObject = false;
}

void TzdExtendableServerObject::FreeExtenders() {
  TzdPadlock* lock = PeekExtendersLock();
  if (lock != nullptr) TzdBaseEngineExtender::FreeClaimed<&TzdBaseEngineExtender::beeExtendableObjectNext>(lock, esoExtendersHead);
}

// --- options -------------------------------------------------------------------

namespace {
// One counter serves all objects: a change of options anywhere moves it. Code that keeps an
// effective value can compare numbers instead of climbing the parents again.
std::atomic<uint64_t> gOptionGeneration{1};
}  // namespace

uint64_t zdOptionGeneration() { return gOptionGeneration.load(std::memory_order_acquire); }

void zdOptionsChanged() { gOptionGeneration.fetch_add(1, std::memory_order_acq_rel); }

uint32_t TzdExtendableServerObject::esoOptionGet(std::u16string_view aName, std::u16string& aValue) {
  const int index = esoOptions ? esoOptions->IndexOfName(aName) : -1;
  // aValue is left as it was when the name is missing; the public OptionGet clears it beforehand.
  if (index < 0) return zdResultCode(8712);
  aValue = esoOptions->GetValueFromIndex(index);
  return 0;
}

uint32_t TzdExtendableServerObject::esoOptionSet(std::u16string_view aName, std::u16string_view aValue) {
  if (!esoOptions) esoOptions = std::make_unique<TzdStringList>();
  esoOptions->SetValue(aName, aValue);
  // Moved after the list has changed. The other way round, a reader could note the new number
  // together with the old value and keep it as current.
  zdOptionsChanged();
  esoOptionChanged(aName, aValue);
  return 0;
}

uint32_t TzdExtendableServerObject::esoOptionClear(std::u16string_view aName) {
  const int index = esoOptions ? esoOptions->IndexOfName(aName) : -1;
  // Clearing a missing name changes nothing, so neither the generation moves nor esoOptionChanged
  // is called.
  if (index < 0) return zdResultCode(8712);
  esoOptions->Delete(index);
  // Dropping the emptied list puts the object back to where it was before its first esoOptionSet.
  if (esoOptions->Count() == 0) esoOptions.reset();
  zdOptionsChanged();
  esoOptionChanged(aName, u"");
  return 0;
}

void TzdExtendableServerObject::esoOptionChanged(std::u16string_view, std::u16string_view) {}

uint32_t TzdExtendableServerObject::esoOptionGetParent(std::u16string_view aName, std::u16string& aValue) {
  TzdExtendableServerObject* parent = esoGetParent();
  if (parent == nullptr) return zdResultCode(8712);
  // The parent is asked for its effective value, so the search goes on to the top and ends in 8712
  // if nobody has the name.
  return parent->esoOptionGetEffective(aName, aValue);
}

uint32_t TzdExtendableServerObject::esoOptionGetEffective(std::u16string_view aName, std::u16string& aValue) {
  // Marks the object for Destroy, which then moves the generation. Loading first avoids a write to
  // shared memory on each lookup once the mark is set.
  if (!esoOptionsAsked.load(std::memory_order_relaxed)) esoOptionsAsked.store(true, std::memory_order_relaxed);
  const uint32_t result = esoOptionGet(aName, aValue);
  // Only "not found" leads on to the parent; success and any other error are final. An own value
  // thus hides the parent's.
  if (result != 8712) return result;
  return esoOptionGetParent(aName, aValue);
}

uint32_t TzdExtendableServerObject::esoOptionList(TzdStringList& aList) {
  aList.Clear();
  if (esoOptions) aList.AddStrings(*esoOptions);
  return 0;
}

uint32_t TzdExtendableServerObject::esoOptionListParent(TzdStringList& aList) {
  TzdExtendableServerObject* parent = esoGetParent();
  if (parent == nullptr) return 0;
  return parent->esoOptionList(aList);
}

uint32_t TzdExtendableServerObject::esoOptionListEffective(TzdStringList& aList) {
  aList.Clear();
  uint32_t result = esoOptionList(aList);
  if (result != 0) return result;
  TzdStringList parentList;
  result = esoOptionListParent(parentList);
  if (result != 0) return result;
  esoOptionListMerge(aList, parentList);
  return 0;
}

void TzdExtendableServerObject::esoOptionListMerge(TzdStringList& aList, const TzdStringList& aParentList) {
  for (int i = 0; i < aParentList.Count(); ++i) {
    // Own entries win. With "a=1" here and "a=2", "b=3" from the parent, the list ends as "a=1",
    // "b=3".
    if (aList.IndexOfName(aParentList.GetName(i)) < 0) aList.Add(aParentList.Get(i));
  }
}

uint32_t TzdExtendableServerObject::OptionClear(std::u16string_view aName) { return esoOptionClear(aName); }

uint32_t TzdExtendableServerObject::OptionSet(std::u16string_view aName, std::u16string_view aValue) {
  return esoOptionSet(aName, aValue);
}

uint32_t TzdExtendableServerObject::OptionGet(std::u16string_view aName, std::u16string& aValue) {
  // A failed lookup then leaves an empty text and not whatever the caller had in it.
  aValue.clear();
  return esoOptionGet(aName, aValue);
}

uint32_t TzdExtendableServerObject::OptionGetEffective(std::u16string_view aName, std::u16string& aValue) {
  aValue.clear();
  return esoOptionGetEffective(aName, aValue);
}

uint32_t TzdExtendableServerObject::OptionList(TzdStringList& aList) {
  aList.Clear();
  return esoOptionList(aList);
}

uint32_t TzdExtendableServerObject::OptionListEffective(TzdStringList& aList) {
  aList.Clear();
  return esoOptionListEffective(aList);
}

// --- interfaces ------------------------------------------------------------------

int32_t TzdExtendableServerObject::esoExtendersCreateInstance(const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                                              const TzdInterfaceID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  // The 1 ends the walk at the first extender that answers kzdS_OK; the ones after it are not
  // asked.
  const uint32_t found = ForEachExtender([&](TzdBaseEngineExtender* aExtender) -> uint32_t {
    return aExtender->beeCreateInstance(aClassID, aOuter, aInterfaceID, aInterface) == kzdS_OK ? 1 : 0;
  });
  // NoInterface clears the pointer once more, in case an extender wrote to it and still refused.
  return found != 0 ? kzdS_OK : NoInterface(aInterface);
}

int32_t TzdExtendableServerObject::ResolveInstanceFor(const TzdInstanceRequest& aRequest) {
  // Compares the whole name: "<Extenders>.X" does not match and goes on to the base class, which
  // hands it to the engine.
  if (aRequest.Name == u"<Extenders>")
    return esoExtendersCreateInstance(*aRequest.ClassID, aRequest.Outer, *aRequest.InterfaceID, aRequest.Interface);
  return TzdAbstractServerObject::ResolveInstanceFor(aRequest);
}

// ---------------------------------------------------------------------------
// TzdLockedOptionsExtendableServerObject

TzdLockedOptionsExtendableServerObject::~TzdLockedOptionsExtendableServerObject() { zdFree(loesoOptionsLock); }

// Runs one piece of work on the options with the lock held. esoOptionSet and esoOptionClear call
// esoOptionChanged from inside, so an override of that also runs under the lock.
template <class F>
uint32_t TzdLockedOptionsExtendableServerObject::UnderOptionsLock(F&& aWork) {
  // Readers create the lock too, since a first writer may arrive while they are reading.
  TzdPadlockGuard guard(zdInstallLazily(loesoOptionsLock, [] { return zdCreate<TzdPadlock>(); }));
  return aWork();
}

uint32_t TzdLockedOptionsExtendableServerObject::esoOptionClear(std::u16string_view aName) {
  // The call must name the base class; unqualified it would come back to this override.
  return UnderOptionsLock([&] { return TzdExtendableServerObject::esoOptionClear(aName); });
}

uint32_t TzdLockedOptionsExtendableServerObject::esoOptionSet(std::u16string_view aName,
                                                              std::u16string_view aValue) {
  return UnderOptionsLock([&] { return TzdExtendableServerObject::esoOptionSet(aName, aValue); });
}

uint32_t TzdLockedOptionsExtendableServerObject::esoOptionGet(std::u16string_view aName, std::u16string& aValue) {
  // The lock covers this object's own list only. An effective lookup has left it again before the
  // parent is asked, so the options locks of child and parent are not nested.
  return UnderOptionsLock([&] { return TzdExtendableServerObject::esoOptionGet(aName, aValue); });
}

uint32_t TzdLockedOptionsExtendableServerObject::esoOptionList(TzdStringList& aList) {
  return UnderOptionsLock([&] { return TzdExtendableServerObject::esoOptionList(aList); });
}

// ---------------------------------------------------------------------------
// TzdBaseEngineExtender

TzdBaseEngineExtender::TzdBaseEngineExtender(TzdBaseEngineMonitor* aMonitor,
                                             TzdExtendableServerObject* aExtendableObject, TzdEngineActions aActions)
    : beeMonitor(aMonitor),
      beeExtendableObject(aExtendableObject),
      beeActions(aActions == 0 ? kzdAllEngineActions : aActions) {}

TzdBaseEngineExtender::~TzdBaseEngineExtender() {
  // Deleted without Free: still leave both lists.
  Detach();
}

void TzdBaseEngineExtender::Detach() {
  // First the object: a notification running on another thread holds its
  // extender lock, so the extender goes only after it returned.
  if (beeExtendableObject != nullptr) beeExtendableObject->DetachExtender(this);
  if (beeMonitor == nullptr) return;
  TzdPadlockGuard guard(beeMonitor->bemExtendersLock.get());
  // Tested under the monitor's lock and cleared below, so a second Detach finds nothing to unlink.
  if (beeInMonitor)
    zdListUnlink<&TzdBaseEngineExtender::beeMonitorNext, &TzdBaseEngineExtender::beeMonitorPrev>(
        beeMonitor->bemExtendersHead, beeMonitor->bemExtendersTail, this);
  beeInMonitor = false;
}

// Linking waits until the constructors are done: once in a list, the extender can be called or
// claimed from another thread, which would otherwise meet a half-built object.
void TzdBaseEngineExtender::AfterConstruction() {
  TzdPersistent::AfterConstruction();
  if (beeMonitor != nullptr) {
    TzdPadlockGuard guard(beeMonitor->bemExtendersLock.get());
    zdListAppend<&TzdBaseEngineExtender::beeMonitorNext, &TzdBaseEngineExtender::beeMonitorPrev>(
        beeMonitor->bemExtendersHead, beeMonitor->bemExtendersTail, this);
    beeInMonitor = true;
  }
  // Comes last, because notifications can arrive from here on.
  if (beeExtendableObject != nullptr) beeExtendableObject->AttachExtender(this);
}

void TzdBaseEngineExtender::BeforeDestruction() {
  // Leaves the lists while the derived parts still exist, so no notification can reach an extender
  // whose own fields are already destroyed.
  Detach();
  TzdPersistent::BeforeDestruction();
}

void TzdBaseEngineExtender::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdPersistent::FillExceptionData(aContainer, aFlag);
  aContainer.AddObject(u"Monitor", beeMonitor, aFlag);
  aContainer.AddObject(u"ExtendableObject", beeExtendableObject, aFlag);
}

int32_t TzdBaseEngineExtender::beeCreateInstance(const TzdInterfaceID&, IzdInterface*, const TzdInterfaceID&,
                                                 void** aInterface) {
  // The default offers nothing, and esoExtendersCreateInstance then moves on to the next extender.
  return NoInterface(aInterface);
}

// ---------------------------------------------------------------------------
// TzdServerObjectEngine

TzdServerObjectEngine::TzdServerObjectEngine(TzdCoreComponent* aOwner)
    : TzdStateComponent(aOwner), bseMonitors(zdCreate<TzdListPortal>(zdCreate<TzdSortedList>())) {}

TzdServerObjectEngine::~TzdServerObjectEngine() = default;

uint32_t TzdServerObjectEngine::bseConvertException(const std::exception_ptr& aException,
                                                    TzdAbstractServerObject* aServerObject) {
  // With no object to ask, the version of the calling thread decides.
  const int32_t version = aServerObject != nullptr ? aServerObject->GetMinVersion() : zdGetThreadVersion();
  // The hold on the log lasts until this method returns, so it covers the whole conversion.
  TzdKeptComponent<TzdBaseLog> log = ActiveLog();
  return ConvertException(aException, log.Get(), static_cast<IzdExceptionData*>(aServerObject), version);
}

void TzdServerObjectEngine::AddDependent(TzdComponent* aComponent) {
  TzdStateComponent::AddDependent(aComponent);
  // Monitors are also kept in a list of their own, so notifications need not search all
  // dependents. They enter it after the base class has taken them and leave it before, which keeps
  // that list within the dependents.
  if (auto* monitor = dynamic_cast<TzdBaseEngineMonitor*>(aComponent)) ChangeMonitors(monitor, true);
}

void TzdServerObjectEngine::RemoveDependent(TzdComponent* aComponent) {
  // The cast recognises a monitor only while its TzdBaseEngineMonitor part exists, so a monitor
  // has to be removed before that destructor has run.
  if (auto* monitor = dynamic_cast<TzdBaseEngineMonitor*>(aComponent)) ChangeMonitors(monitor, false);
  TzdStateComponent::RemoveDependent(aComponent);
}

void TzdServerObjectEngine::ChangeMonitors(TzdBaseEngineMonitor* aMonitor, bool aAdd) {
  TzdWriteableList* list = bseMonitors->BeginWrite();
  // The count follows the list before the write ends, also when the
  // change throws.
  struct TEndWrite {
    TzdServerObjectEngine* Engine;
    TzdWriteableList* List;
    ~TEndWrite() {
      // Readers use this count without entering the list, so it is stored while the write is still
      // open.
      Engine->bseMonitorCount.store(List->GetCount(), std::memory_order_release);
      Engine->bseMonitors->EndWrite();
    }
  } end{this, list};
  if (aAdd) {
    list->Add(aMonitor);
  } else {
    list->Remove(aMonitor);
  }
}

int32_t TzdServerObjectEngine::GetMonitorCount() { return bseMonitors->GetCount(); }

namespace {
// Holds the read side of the monitor list for a scope.
class TMonitorsRead {
 public:
  explicit TMonitorsRead(TzdListPortal* aPortal) : mrPortal(aPortal), mrList(aPortal->BeginRead()) {}
  // Runs as well when a monitor throws during the loop, so the read side is left in that case too.
  ~TMonitorsRead() { mrPortal->EndRead(); }
  TMonitorsRead(const TMonitorsRead&) = delete;
  TMonitorsRead& operator=(const TMonitorsRead&) = delete;
  TzdBaseList* operator->() const { return mrList; }

 private:
  TzdListPortal* mrPortal;
  TzdBaseList* mrList;
};
}  // namespace

void TzdServerObjectEngine::bseNotifyObjectCreated(TzdExtendableServerObject* aObject) {
  // Without monitors the creation of an object costs one atomic load, and the list is not entered.
  if (bseMonitorCount.load(std::memory_order_acquire) == 0) return;
  TMonitorsRead monitors(bseMonitors.get());
  for (int32_t i = 0; i < monitors->GetCount(); ++i) {
    auto* monitor = static_cast<TzdBaseEngineMonitor*>(monitors->blGet(i));
    // An exception is not caught here: it reaches AfterConstruction, which abandons the new
    // object. A monitor that is not started is passed over.
    if (monitor->GetState() == zdsStarted) monitor->ExtendableObjectCreated(aObject);
  }
}

void TzdServerObjectEngine::bseNotifyObjectDestroyed(TzdExtendableServerObject* aObject) {
  if (bseMonitorCount.load(std::memory_order_acquire) == 0) return;
  TMonitorsRead monitors(bseMonitors.get());
  for (int32_t i = 0; i < monitors->GetCount(); ++i) {
    auto* monitor = static_cast<TzdBaseEngineMonitor*>(monitors->blGet(i));
    // The state is tested at this moment, so a monitor started after the object was created may
    // hear of its end without having heard of its beginning.
    if (monitor->GetState() == zdsStarted) monitor->ExtendableObjectDestroyed(aObject);
  }
}

// Asks the engine itself for "<ServerEngine>", otherwise the dependents of that name, or all of
// them when the name is empty. The first one that answers kzdS_OK wins.
int32_t TzdServerObjectEngine::bseCreateInstanceFor(TzdAbstractServerObject* aSession, std::u16string_view aName,
                                                    const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                                    const TzdInterfaceID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  // The session's self interface takes the place of the first argument when there is a session;
  // aOuter is still passed separately.
  IzdInterface* outer = aSession != nullptr ? aSession->GetSelfInterface() : aOuter;
  if (aName == u"<ServerEngine>") return zdcCreateInstance(outer, aClassID, aOuter, aInterfaceID, aInterface);
  // The dependents are kept while they are asked: none can finish its
  // destruction meanwhile. The write side of the list keeps them from
  // leaving while they are taken.
  std::vector<TzdKeptComponent<TzdComponent>> kept;
  BeginDependentsWrite();
  try {
    for (TzdComponent* component : GetDependents()) {
      if (!aName.empty() && !SameName(component->GetName(), aName)) continue;
      if (auto hold = Keep(component)) kept.push_back(std::move(hold));
    }
  } catch (...) {
    // Collecting can throw, for instance when the vector cannot grow, and the write side must not
    // stay taken then.
    EndDependentsWrite();
    throw;
  }
  EndDependentsWrite();
  // Asked after the write side is released, so a component may take its time or use the dependents
  // itself without holding up others.
  for (auto& component : kept) {
    if (component->zdcCreateInstance(outer, aClassID, aOuter, aInterfaceID, aInterface) == kzdS_OK) return kzdS_OK;
  }
  return NoInterface(aInterface);
}

// ---------------------------------------------------------------------------
// TzdBaseEngineMonitor

TzdBaseEngineMonitor::TzdBaseEngineMonitor(TzdCoreComponent* aOwner)
    : TzdStateComponent(aOwner), bemExtendersLock(zdCreate<TzdPadlock>()) {}

TzdBaseEngineMonitor::~TzdBaseEngineMonitor() = default;

void TzdBaseEngineMonitor::BeforeDestruction() {
  // Each extender points to this monitor and takes its lock to unlink, so all have to be gone
  // before the monitor's fields are.
  FreeExtenders();
  TzdStateComponent::BeforeDestruction();
}

void TzdBaseEngineMonitor::SetServerEngine(TzdServerObjectEngine* aEngine) {
  TzdServerObjectEngine* old = GetServerEngine();
  if (old == aEngine) return;
  // Stands after the comparison, so setting the same engine again passes in any state, while a
  // real change has to satisfy CheckInactive.
  CheckInactive();
  if (old != nullptr) UnlinkComponent(old);
  // Stored between unlinking and linking: ComponentNotification compares the sender with this
  // pointer, so the new engine must be in place before it can send anything.
  bemServerEngine.store(aEngine, std::memory_order_release);
  if (aEngine != nullptr) LinkComponent(aEngine);
}

bool TzdBaseEngineMonitor::DependsOn(TzdComponent* aComponent) {
  return (aComponent != nullptr && aComponent == GetServerEngine()) || TzdStateComponent::DependsOn(aComponent);
}

void TzdBaseEngineMonitor::ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) {
  if (aSender != nullptr && aSender == GetServerEngine()) {
    if (aOp == kzdNotifyDestroying) {
      // The engine is going away, so it is forgotten here; a later SetServerEngine then has
      // nothing to unlink.
      bemServerEngine.store(nullptr, std::memory_order_release);
    } else if ((aOp == kzdNotifyStateChanging || aOp == kzdNotifyStateChanged) && aParam != nullptr) {
      const auto* change = static_cast<const TzdStateChange*>(aParam);
      // Leaving the started state is reported before the change and entering it after. A change
      // from started to started triggers neither.
      if (aOp == kzdNotifyStateChanging && change->OldState == zdsStarted && change->NewState != zdsStarted)
        bemServerEngineStopping();
      if (aOp == kzdNotifyStateChanged && change->NewState == zdsStarted && change->OldState != zdsStarted)
        bemServerEngineStarted();
    }
  }
  TzdStateComponent::ComponentNotification(aSender, aOp, aParam);
}

void TzdBaseEngineMonitor::DoStopping() {
  // The extenders go first, while the base class has not yet begun its own stopping. Ones already
  // claimed by an ending object are waited for.
  FreeExtenders();
  TzdStateComponent::DoStopping();
}

int32_t TzdBaseEngineMonitor::GetExtenderCount() {
  TzdPadlockGuard guard(bemExtendersLock.get());
  int32_t count = 0;
  // An extender that is claimed but has not unlinked itself yet is still counted.
  for (TzdBaseEngineExtender* e = bemExtendersHead; e != nullptr; e = e->beeMonitorNext) ++count;
  return count;
}

void TzdBaseEngineMonitor::FreeExtenders() {
  // The link named here must be the one this list is chained by; beeExtendableObjectNext would
  // lead off into the list of a server object.
  TzdBaseEngineExtender::FreeClaimed<&TzdBaseEngineExtender::beeMonitorNext>(bemExtendersLock.get(), bemExtendersHead);
}
