/*
 * Links components to one another, sends notifications along those links, and builds component
 * infos, settings streams, a component class registry and event logging around them. Each
 * component has a locked list of dependents and a delivery record. A notification copies the list,
 * then checks the link again and opens a delivery before each call, so a receiver cannot finish
 * its destruction in another thread meanwhile. Destruction keeps a fixed order: drop the handle,
 * notify the dependents, wait for running deliveries, disconnect the info, and free the list last.
 */
#include "engine/base/zdllComponent.h"

#include <algorithm>
#include <climits>
#include <shared_mutex>

#include "engine/base/zdllFormat.h"

namespace {

constexpr char16_t kComponentHandleClass[] = u"TzdComponent";
constexpr char16_t kBuildDescription[] = u"(Linux x86-64)";
constexpr int32_t kE_POINTER = static_cast<int32_t>(0x80004003u);

// Holds the read side of a dependent list for a scope.
class TReadGuard {
 public:
  explicit TReadGuard(TzdListSyncAccess* aAccess) : rgAccess(aAccess), rgList(aAccess->BeginRead()) {}
  ~TReadGuard() { rgAccess->EndRead(); }
  // A copy would call EndRead a second time for one BeginRead.
  TReadGuard(const TReadGuard&) = delete;
  TReadGuard& operator=(const TReadGuard&) = delete;
  TzdBaseList* operator->() const { return rgList; }
  TzdBaseList* Get() const { return rgList; }

 private:
  TzdListSyncAccess* rgAccess;
  TzdBaseList* rgList;
};

// The sorted, case-insensitive list of class names to leave out of a walk.
TzdStringList MakeIgnoreList(const std::vector<std::u16string>& aNames) {
  TzdStringList list;
  list.SetCaseSensitive(false);
  // A name given twice, or in two letter cases, becomes one entry instead of an error.
  list.SetDuplicates(TzdDuplicates::dupIgnore);
  list.SetSorted(true);
  for (const std::u16string& name : aNames) list.Add(name);
  return list;
}

// The component class registry.
std::shared_mutex gComponentClassesLock;
// Null while no component class is registered; the registry functions create it with the first
// entry and free it with the last.
TzdStringList* gComponentClasses = nullptr;  // guarded by gComponentClassesLock

}  // namespace

// --- TzdIterationList ------------------------------------------------------------------

std::u16string TzdIterationList::SortName(void* aItem) const {
  // Uses the name recorded by Add, so renaming a component later does not disturb the sort order.
  // An item that is still being searched for has no recorded name and is compared by its current
  // one.
  auto it = ilNames.find(aItem);
  return it != ilNames.end() ? it->second : static_cast<TzdComponent*>(aItem)->GetDisplayName();
}

int TzdIterationList::Compare(void* aItem1, void* aItem2) const {
  if (aItem1 == aItem2) return 0;
  // Orders by name and then by address, so the result is 0 only for the very same component.
  const int c = zdCompareTextSystemLocale(SortName(aItem1), SortName(aItem2));
  if (c != 0) return c;
  // Two components may well show the same name (unnamed components of one
  // class): both belong in the list.
  return zdComparePointer(aItem1, aItem2);
}

// A false answer makes Add return -1, and the visiting component then neither counts as visited
// nor passes the walk on.
bool TzdIterationList::Accept(TzdComponent*) { return true; }

// Covers a walk that was left by an exception; after a normal EndWalk the held list is empty and
// nothing happens here.
TzdIterationList::~TzdIterationList() { EndWalk(); }

// Opens a delivery on the component that stays open until EndWalk, so its destruction in another
// thread waits in CloseDeliveries. Returns false, and holds nothing, once that component has
// closed its deliveries.
bool TzdIterationList::HoldDuringWalk(const TzdComponentDeliveriesPtr& aDeliveries) {
  if (!aDeliveries->Begin()) return false;
  ilHeld.push_back(aDeliveries);
  return true;
}

// Gives back one End for each Begin. End looks up the calling thread's entry, so a walk has to be
// ended by the thread that made it.
void TzdIterationList::EndWalk() {
  for (const TzdComponentDeliveriesPtr& held : ilHeld) held->End();
  ilHeld.clear();
}

int32_t TzdIterationList::Add(void* aItem) {
  if (!Accept(static_cast<TzdComponent*>(aItem))) return -1;
  // The name must be recorded before the insertion, since Compare needs it to find the place. A
  // component already listed keeps its first name; a new one could contradict its position.
  if (IndexOf(aItem) < 0) ilNames[aItem] = static_cast<TzdComponent*>(aItem)->GetDisplayName();
  return TzdSortedList::Add(aItem);
}

// Writes version 2: the integer 2, then a list with the name, the byte count and the settings
// block of each named component. The byte count is what lets the loader pass over a component it
// does not have.
void TzdIterationList::SaveSettingsToStream(TzdWriter& aWriter) {
  aWriter.WriteInteger(int32_t{2});
  aWriter.WriteListBegin();
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdComponent* component = GetComponent(i);
    const std::u16string name = component->GetName();
    // The name is the key for loading, so an unnamed component cannot be stored; its own
    // SaveSettingsToStream also asserts that it has a name.
    if (name.empty()) continue;
    TzdMemoryStream block;
    {
      TzdWriter blockWriter(block);
      component->SaveSettingsToStream(blockWriter);
      // Must come before GetSize, otherwise bytes still buffered in the writer would be missing
      // from the size.
      blockWriter.FlushBuffer();
    }
    const int64_t size = block.GetSize();
    // The block is written with a 32-bit count, and the loader refuses larger sizes as well.
    if (size > INT32_MAX) throw EzdWriteError(kzdWriteErrorText);
    aWriter.WriteString(name);
    aWriter.WriteInteger(size);
    aWriter.Write(block.GetMemory(), static_cast<int32_t>(size));
  }
  aWriter.WriteListEnd();
}

// Reads two formats. Version 2 finds components by name and skips the blocks of unknown ones.
// Version 1 starts with one text holding a name per line, followed by the settings without sizes,
// so a missing component cannot be skipped and ends the load with 15498, as does an unknown
// version.
void TzdIterationList::LoadSetttingsFromStream(TzdReader& aReader) {
  const int32_t version = aReader.ReadInteger();
  if (version == 2) {
    TzdStringList names;
    names.SetCaseSensitive(false);
    names.SetDuplicates(TzdDuplicates::dupIgnore);
    names.SetSorted(true);
    for (int32_t i = 0; i < GetCount(); ++i) {
      TzdComponent* component = GetComponent(i);
      const std::u16string name = component->GetName();
      if (!name.empty()) names.AddObject(name, component);
    }
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
      const std::u16string name = aReader.ReadString();
      const int64_t size = aReader.ReadInt64();
      // The size comes from the stream, so it is checked before it sizes a buffer or moves the
      // position: a block of 10 bytes with 6 left is a read error.
      if (size < 0 || size > INT32_MAX || size > aReader.BytesLeft()) throw EzdReadError(kzdReadErrorText);
      int index = 0;
      if (!names.Find(name, index)) {
        // Lands behind the block, on the next name or the end of the list.
        aReader.SetPosition(aReader.GetPosition() + size);
        continue;
      }
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (size > 0) aReader.Read(bytes.data(), static_cast<int32_t>(size));
      // The block gets a reader of its own, so a component that reads less than was stored does
      // not shift the next entry; the outer reader is already past the whole block.
      TzdStaticMemoryStream block(static_cast<const void*>(bytes.data()), size);
      TzdReader blockReader(block);
      static_cast<TzdComponent*>(names.GetObject(index))->LoadSettingsFromStream(blockReader);
    }
    aReader.ReadListEnd();
  } else if (version == 1) {
    TzdStringList lines;
    lines.SetText(aReader.ReadString());
    for (int line = 0; line < lines.Count(); ++line) {
      TzdComponent* found = nullptr;
      for (int32_t i = 0; i < GetCount() && found == nullptr; ++i) {
        // Version 1 compares names exactly, whereas the lookup of version 2 ignores letter case.
        if (GetComponent(i)->GetName() == lines.Get(line)) found = GetComponent(i);
      }
      if (found == nullptr) throw EzdComponentException(15498);
      // Reads straight from the shared reader, so the settings must follow in the order of the
      // name lines, and each component must consume exactly its own.
      found->LoadSettingsFromStream(aReader);
    }
  } else {
    throw EzdComponentException(15498);
  }
}

// --- component infos -----------------------------------------------------------------------

IzdInterface* TzdComponentInfo::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  // Each info class answers for the interfaces it adds and passes other ids to its parent class,
  // so a descendant's info also serves the interfaces of its ancestors.
  if (aIID == IzdComponentInfo31000::IID) return zdOfferInterface<IzdComponentInfo31000>(this, aObject);
  if (aIID == IzdComponentInfoDisconnect::IID) return zdOfferInterface<IzdComponentInfoDisconnect>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

std::u16string TzdComponentInfo::GetClassName() {
  // The preset value is the answer when WithComponent does not run the function; the other getters
  // preset an empty list, false or zdsInactive for the same reason.
  std::u16string result;
  WithComponent([&](TzdComponent* c) { result = c->ClassName(); });
  return result;
}

std::u16string TzdComponentInfo::GetName() {
  std::u16string result;
  WithComponent([&](TzdComponent* c) { result = c->GetName(); });
  return result;
}

std::u16string TzdComponentInfo::GetDisplayName() {
  std::u16string result;
  WithComponent([&](TzdComponent* c) { result = c->GetDisplayName(); });
  return result;
}

std::u16string TzdComponentInfo::GetDisplayCategory() {
  std::u16string result;
  WithComponent([&](TzdComponent* c) { result = c->GetDisplayCategory(); });
  return result;
}

TzdUnicodeStrings TzdComponentInfo::GetStatsCaptions() {
  TzdStringList list;
  WithComponent([&](TzdComponent* c) { c->GetStatsCaptions(list); });
  return zdStringsToDynArray(list);
}

TzdUnicodeStrings TzdComponentInfo::GetStatsValues() {
  TzdStringList list;
  WithComponent([&](TzdComponent* c) { c->GetStatsValues(list); });
  return zdStringsToDynArray(list);
}

void TzdComponentInfo::Disconnect() {
  // Callers may hold references that keep the info alive longer than its component, so the back
  // pointer is cleared under the lock.
  std::lock_guard<TzdRankedMutex> guard(ciLock);
  ciComponent = nullptr;
}

IzdInterface* TzdLoggableComponentInfo::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdLoggableComponentInfo31000::IID) {
    return zdOfferInterface<IzdLoggableComponentInfo31000>(this, aObject);
  }
  return TzdComponentInfo::FindInterface(aIID, aObject);
}

bool TzdLoggableComponentInfo::GetLogEnabled() {
  bool result = false;
  // The unchecked cast relies on the info belonging to a loggable component, as
  // TzdLoggableComponent::CreateComponentInfo makes it.
  WithComponent([&](TzdComponent* c) { result = static_cast<TzdLoggableComponent*>(c)->GetEventLogEnabled(); });
  return result;
}

TzdInterfaceRef<IzdComponentInfo31000> TzdLoggableComponentInfo::GetEventLogInfo() {
  TzdInterfaceRef<IzdComponentInfo31000> result;
  WithComponent([&](TzdComponent* c) {
    TzdKeptComponent<TzdBaseLog> log = static_cast<TzdLoggableComponent*>(c)->KeepEventLog();
    if (!log) return;
    void* raw = nullptr;
    if (log->zdcCreateInstance(nullptr, kzdComponentInfoClassID, nullptr, IzdComponentInfo31000::IID, &raw) ==
            kzdS_OK &&
        raw != nullptr) {
      // The returned pointer already carries a reference for the caller; Adopt takes it over
      // instead of adding a second one that nobody would release.
      result = TzdInterfaceRef<IzdComponentInfo31000>::Adopt(static_cast<IzdComponentInfo31000*>(raw));
    }
  });
  return result;
}

IzdInterface* TzdStateComponentInfo::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdStateComponentInfo31000::IID) return zdOfferInterface<IzdStateComponentInfo31000>(this, aObject);
  return TzdLoggableComponentInfo::FindInterface(aIID, aObject);
}

uint8_t TzdStateComponentInfo::GetState() {
  uint8_t result = zdsInactive;
  WithComponent([&](TzdComponent* c) { result = static_cast<TzdStateComponent*>(c)->GetState(); });
  return result;
}

// --- TzdComponent -----------------------------------------------------------------------------

TzdComponent::TzdComponent(TzdCoreComponent* aOwner) : TzdCoreComponent(aOwner) {
  // The list has an owner until the padlock exists; release comes only after that, so an exception
  // in between does not leak the list.
  std::unique_ptr<TzdSortedList, TzdFreeDeleter> list(zdCreate<TzdSortedList>());
  zdcDependentList.reset(zdCreate<TzdListPadlock>(list.get()));
  list.release();
  // Registered last, so a lookup by handle finds a component that already has its dependent list.
  // LookupByComponentID asks for the same class name and pointer type.
  zdcHandle = zdRegisterHandle(static_cast<void*>(this), kComponentHandleClass);
}

TzdComponent::~TzdComponent() {
  // Reached without BeforeDestruction only when the object is deleted
  // directly; the steps below are then still owed.
  if (zdcHandle != kzdNoHandle) zdUnregisterHandle(std::exchange(zdcHandle, kzdNoHandle));
  // An exception leaving a destructor would end the process, so errors of receivers are dropped
  // here. After a normal BeforeDestruction the destroying flag is set and this call returns at
  // once.
  try {
    NotifyDependents(kzdNotifyDestroying);
  } catch (...) {
  }
  CloseDeliveries();
  DisconnectInfo();
  // Freed last, because the notification above and the receivers' unlinking still work on this
  // list.
  zdcDependentList.reset();
}

void TzdComponent::BeforeDestruction() {
  // Callers cannot find the component from here on.
  if (zdcHandle != kzdNoHandle) zdUnregisterHandle(std::exchange(zdcHandle, kzdNoHandle));
  // Sent while the object still has its full class, so virtual calls made by receivers reach the
  // descendant's overrides. An exception raised by a receiver passes on to the caller, unlike in
  // the destructor.
  NotifyDependents(kzdNotifyDestroying);
  // Unlinked from everyone: no notification starts any more; those of
  // other threads still running are waited for.
  CloseDeliveries();
  DisconnectInfo();
  TzdCoreComponent::BeforeDestruction();
}

void TzdComponent::DisconnectInfo() {
  // The exchange hands the field's reference to one caller only; a second call, such as the
  // destructor's after BeforeDestruction, finds null.
  IzdComponentInfo31000* info = zdcComponentInfo.exchange(nullptr);
  if (info == nullptr) return;
  auto held = TzdInterfaceRef<IzdComponentInfo31000>::Adopt(info);
  // Dropping our reference is not enough, since other holders can keep the info alive; it has to
  // forget the component too.
  if (auto disconnect = held.Query<IzdComponentInfoDisconnect>()) disconnect->Disconnect();
}

// --- exception data and info -----------------------------------------------------------------

void TzdComponent::FillExceptionData(IzdExceptionDataContainer& aContainer, bool) {
  TzdStringList captions, values;
  GetStatsCaptions(captions);
  GetStatsValues(values);
  TzdComponentExceptionInfo info;
  info.Self = dynamic_cast<const void*>(this);
  info.ClassName = ClassName();
  info.Name = GetName();
  {
    // Takes the display name as set, so an unset one is reported empty here and not replaced by
    // the name or class name as GetDisplayName would do.
    std::lock_guard<TzdRankedMutex> guard(zdcNamesLock);
    info.DisplayName = zdcDisplayName;
    info.DisplayCategory = zdcDisplayCategory;
  }
  info.StatsCaptions = &captions;
  info.StatsValues = &values;
  zdFillComponentExceptionData(aContainer, info);
}

TzdInterfaceRef<IzdComponentInfo31000> TzdComponent::CreateComponentInfo() {
  return zdCreateInterfaced<IzdComponentInfo31000, TzdComponentInfo>(this);
}

// Makes the info on first request without a lock. Several threads may each create one, but the
// compare-exchange keeps the first that is stored and the others return that one. The field owns a
// reference of its own, which DisconnectInfo gives back.
TzdInterfaceRef<IzdComponentInfo31000> TzdComponent::GetComponentInfo() {
  IzdComponentInfo31000* current = zdcComponentInfo.load(std::memory_order_acquire);
  if (current != nullptr) return TzdInterfaceRef<IzdComponentInfo31000>(current);
  TzdInterfaceRef<IzdComponentInfo31000> made = CreateComponentInfo();
  IzdComponentInfo31000* candidate = made.Get();
  // Added before the pointer is published, as other threads can use the info from the moment it
  // stands in the field.
  candidate->AddRef();  // the field's reference
  IzdComponentInfo31000* expected = nullptr;
  if (zdcComponentInfo.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel)) return made;
  // Another thread stored its info first: this one is dropped.
  candidate->Release();
  // The failed exchange has placed the stored pointer in expected.
  return TzdInterfaceRef<IzdComponentInfo31000>(expected);
}

int32_t TzdComponent::zdcCreateInstance(IzdInterface*, const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                        const TzdInterfaceID& aInterfaceID, void** aInterface) {
  if (aInterface == nullptr) return kE_POINTER;
  *aInterface = nullptr;
  // Component infos are the one class offered, and aggregation under an outer object is refused.
  // The output has been set to null by then.
  if (!(aClassID == kzdComponentInfoClassID) || aOuter != nullptr) return kzdE_NOTIMPL;
  TzdInterfaceRef<IzdComponentInfo31000> info = GetComponentInfo();
  // QueryInterface adds the caller's reference, so the local one may go at the end of the scope.
  return info->QueryInterface(aInterfaceID, aInterface);
}

// --- errors --------------------------------------------------------------------------------------

const TzdComponentClassInfo& TzdComponent::GetComponentClassInfo() const {
  return static_cast<const TzdComponentClassInfo&>(GetClassInfo());
}

// CheckError and the RaiseError overloads end here: a code without a text passes a null pointer, a
// text without a code passes 0. RaiseException is expected not to return; the assertion reports a
// class info whose version does.
void TzdComponent::RaiseWith(int64_t aErrorCode, const std::u16string* aText) const {
  GetComponentClassInfo().RaiseException(this, true, aErrorCode, aText);
  zdAssertionFailure(u"RaiseException returned", u"zdllComponent", __LINE__);
}

void TzdComponent::CheckError(int64_t aErrorCode) const {
  if (aErrorCode != 0) RaiseWith(aErrorCode, nullptr);
}

void TzdComponent::RaiseError(int64_t aErrorCode) const { RaiseWith(aErrorCode, nullptr); }

void TzdComponent::RaiseError(std::u16string_view aMsg) const {
  const std::u16string text(aMsg);
  RaiseWith(0, &text);
}

void TzdComponent::RaiseError(std::u16string_view aMsg, TzdFormatArgs aArgs) const {
  const std::u16string text = zdFormatMessage(aMsg, aArgs);
  RaiseWith(0, &text);
}

void TzdComponent::RaiseError(int64_t aErrorCode, std::u16string_view aAltMsg) const {
  const std::u16string text(aAltMsg);
  RaiseWith(aErrorCode, &text);
}

void TzdComponent::RaiseError(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs) const {
  const std::u16string text = zdFormatMessage(aMsg, aArgs);
  RaiseWith(aErrorCode, &text);
}

// --- dependents ------------------------------------------------------------------------------------

void TzdComponent::AddDependent(TzdComponent* aComponent) {
  if (aComponent == nullptr || aComponent == this || !zdcDependentList) return;
  // A component whose destroying notification has gone out (the flag is set
  // under this same lock) takes no new dependents: they would never hear
  // of its end.
  BeginDependentsWrite();
  try {
    // The snapshot for the destroying notification is taken under the same lock, so a new
    // dependent either appears in it or is refused here.
    if (!zdcDestroying.load()) zdcDependentList->Add(static_cast<void*>(aComponent));
  } catch (...) {
    // The write side is not tied to a scope, so it must be given back by hand on this path too, or
    // later users of the list would block.
    EndDependentsWrite();
    throw;
  }
  EndDependentsWrite();
}

void TzdComponent::RemoveDependent(TzdComponent* aComponent) {
  if (aComponent == nullptr || !zdcDependentList) return;
  zdcDependentList->Remove(static_cast<void*>(aComponent));
}

// Links both directions, one list after the other, without holding both locks. Either half can be
// refused if that component begins its destruction in between, so a caller who depends on one
// direction has to check it, as SetEventLog does with HasDependent.
void TzdComponent::LinkComponent(TzdComponent* aComponent) {
  if (aComponent == nullptr || IsBeingDestroyed() || aComponent->IsBeingDestroyed()) return;
  AddDependent(aComponent);
  aComponent->AddDependent(this);
}

// Accepting null lets SetEventLog pass its old log without testing whether there was one.
void TzdComponent::UnlinkComponent(TzdComponent* aComponent) {
  if (aComponent == nullptr) return;
  RemoveDependent(aComponent);
  aComponent->RemoveDependent(this);
}

bool TzdComponent::HasDependent(TzdComponent* aComponent) {
  if (!zdcDependentList) return false;
  TReadGuard list(zdcDependentList.get());
  return list->IndexOf(static_cast<void*>(aComponent)) >= 0;
}

int32_t TzdComponent::GetDependentCount() {
  if (!zdcDependentList) return 0;
  return zdcDependentList->GetCount();
}

std::vector<TzdComponent*> TzdComponent::GetDependents() {
  std::vector<TzdComponent*> result;
  if (!zdcDependentList) return result;
  TReadGuard list(zdcDependentList.get());
  // Copies bare pointers; once the guard is gone the result keeps none of these components alive.
  for (int32_t i = 0; i < list->GetCount(); ++i) result.push_back(static_cast<TzdComponent*>(list->blGet(i)));
  return result;
}

// Counts running deliveries per thread. A thread that reaches the same component again inside a
// delivery raises its count from 1 to 2 instead of adding an entry, and needs two End calls. After
// CloseDeliveries the answer is false.
bool TzdComponentDeliveries::Begin() {
  std::lock_guard<TzdRankedMutex> guard(Lock);
  if (!Open) return false;
  const std::thread::id self = std::this_thread::get_id();
  for (auto& entry : InFlight) {
    if (entry.first == self) {
      ++entry.second;
      return true;
    }
  }
  InFlight.emplace_back(self, 1);
  return true;
}

void TzdComponentDeliveries::End() {
  std::lock_guard<TzdRankedMutex> guard(Lock);
  const std::thread::id self = std::this_thread::get_id();
  for (auto it = InFlight.begin(); it != InFlight.end(); ++it) {
    if (it->first == self) {
      // An entry must disappear at 0, because CloseDeliveries takes an entry of another thread as
      // a delivery still running.
      if (--it->second == 0) InFlight.erase(it);
      break;
    }
  }
  Done.notify_all();
}

void TzdComponent::CloseDeliveries() {
  TzdComponentDeliveries& deliveries = *zdcDeliveries;
  std::unique_lock<TzdRankedMutex> guard(deliveries.Lock);
  // Closed before waiting, so no new delivery can begin and the set waited for can only shrink.
  deliveries.Open = false;
  const std::thread::id self = std::this_thread::get_id();
  // The wait gives up the lock, so End can get in. Entries of the calling thread do not count: a
  // component destroyed from inside its own notification would otherwise wait for itself forever.
  deliveries.Done.wait(guard, [&] {
    for (const auto& entry : deliveries.InFlight) {
      if (entry.first != self) return false;
    }
    return true;
  });
}

void TzdComponent::NotifyDependents(TzdNotifyOp aOp, void* aParam, TzdComponent* aExcept) {
  if (!zdcDependentList) return;
  // The snapshot: each dependent with its delivery record, taken while the
  // dependent is certainly alive (it cannot finish its destruction before
  // it has unlinked itself, which takes this list's lock).
  std::vector<std::pair<TzdComponent*, TzdComponentDeliveriesPtr>> snapshot;
  {
    TReadGuard list(zdcDependentList.get());
    // The flag lets the destroying notification go out once; the destructor's call after
    // BeforeDestruction stops here. Setting it under the read side keeps AddDependent, which needs
    // the write side, from slipping in before the snapshot.
    if (aOp == kzdNotifyDestroying && zdcDestroying.exchange(true)) return;
    snapshot.reserve(static_cast<size_t>(list->GetCount()));
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* dependent = static_cast<TzdComponent*>(list->blGet(i));
      // The record is copied now because the loop needs it at a time when the dependent itself may
      // be gone; until Begin succeeds the component pointer is only compared.
      snapshot.emplace_back(dependent, dependent->zdcDeliveries);
    }
  }
  for (size_t i = snapshot.size(); i-- > 0;) {
    TzdComponent* dependent = snapshot[i].first;
    TzdComponentDeliveries& deliveries = *snapshot[i].second;
    if (dependent == aExcept) continue;
    {
      // Still linked (not unlinked by an earlier receiver or another
      // thread), and from now on kept alive until the delivery returns.
      TReadGuard list(zdcDependentList.get());
      if (list->IndexOf(static_cast<void*>(dependent)) < 0) continue;
      // Begin is called with the read side still held. The dependent cannot unlink itself between
      // the check and the count, and after the count its CloseDeliveries in another thread has to
      // wait.
      if (!deliveries.Begin()) continue;
    }
    // Runs End when the receiver throws as well; a delivery left open would block the dependent's
    // destruction in another thread for good.
    struct TEnd {
      TzdComponentDeliveries& Deliveries;
      ~TEnd() { Deliveries.End(); }
    } end{deliveries};
    // Called with the list unlocked, since a receiver may unlink itself and needs the write side
    // of this same list for that.
    dependent->ComponentNotification(this, aOp, aParam);
  }
}

// The receiving side of NotifyDependents. Destroying cuts the link to the sender; iterate and
// broadcast add this component to the list shared by the whole walk and pass the walk on to its
// dependents. Descendants override it and call it for the rest.
void TzdComponent::ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) {
  // True on the first arrival of a walk; false ends the walk at this component.
  auto visit = [this](TzdIterationData* aData) {
    if (aData == nullptr || aData->IteratonList == nullptr) return false;
    // This test ends walks over circular links. With A and B linked both ways, A lists itself and
    // notifies B, B lists itself and notifies A, and A returns false here.
    if (aData->IteratonList->IndexOfComponent(this) >= 0) return false;
    // An ignored component also does not pass the walk on, so whatever is reachable only through
    // it is left out too. The object's own class name is compared, not those of its ancestors.
    if (aData->IgnoreIterateClasses != nullptr && aData->IgnoreIterateClasses->IndexOf(ClassName()) >= 0) {
      return false;
    }
    if (aData->IteratonList->Add(this) < 0) return false;
    // Listed components stay whole until the walk ends: the list compares
    // them by their names.
    if (!aData->IteratonList->HoldDuringWalk(zdcDeliveries)) {
      // Without a delivery held the component could be destroyed while the list still compares it,
      // so it is taken out again.
      aData->IteratonList->Remove(static_cast<void*>(this));
      return false;
    }
    return true;
  };
  switch (aOp) {
    case kzdNotifyDestroying:
      UnlinkComponent(aSender);
      break;
    case kzdNotifyIterate:
      if (visit(static_cast<TzdIterationData*>(aParam))) NotifyDependents(kzdNotifyIterate, aParam);
      break;
    case kzdNotifyBroadcast: {
      auto* data = static_cast<TzdBroadcastData*>(aParam);
      if (visit(data)) {
        NotifyDependents(kzdNotifyBroadcast, aParam);
        // Comes after the dependents were served, so the walk goes depth first and this component
        // handles the wrapped notification last. The sender it sees is the component that started
        // the broadcast, not the neighbour that passed it on.
        ComponentNotification(data->bdSender, data->bdNotifyOp, data->bdParam);
      }
      break;
    }
    default:
      break;
  }
}

void TzdComponent::Broadcast(TzdNotifyOp aOp, void* aParam, const std::vector<std::u16string>& aIgnoreClasses) {
  TzdIterationListPtr visited(zdCreate<TzdIterationList>());
  const TzdStringList ignore = MakeIgnoreList(aIgnoreClasses);
  TzdBroadcastData data;
  data.IteratonList = visited.get();
  // Null tells the visit to skip the class check. The list is a local of this call and lives until
  // the walk, which runs synchronously, has returned.
  data.IgnoreIterateClasses = aIgnoreClasses.empty() ? nullptr : &ignore;
  data.bdSender = this;
  data.bdNotifyOp = aOp;
  data.bdParam = aParam;
  // The walk starts at this component itself, so it receives aOp too, unless its own class is
  // ignored.
  ComponentNotification(nullptr, kzdNotifyBroadcast, &data);
  visited->EndWalk();
}

TzdIterationListPtr TzdComponent::IterateDependents(TzdIterationListMaker aMaker) {
  return IterateDependentsEx({}, aMaker);
}

TzdIterationListPtr TzdComponent::IterateDependentsEx(const std::vector<std::u16string>& aIgnoreClasses,
                                                      TzdIterationListMaker aMaker) {
  // A maker can supply a descendant list whose Accept narrows the selection; the default list
  // takes every component.
  TzdIterationListPtr result(aMaker != nullptr ? aMaker() : zdCreate<TzdIterationList>());
  const TzdStringList ignore = MakeIgnoreList(aIgnoreClasses);
  TzdIterationData data;
  data.IteratonList = result.get();
  data.IgnoreIterateClasses = aIgnoreClasses.empty() ? nullptr : &ignore;
  ComponentNotification(nullptr, kzdNotifyIterate, &data);
  // From here on the components are no longer held. The returned list has bare pointers, and the
  // caller must see to it that they are still alive when used.
  result->EndWalk();
  return result;
}

// --- names and identity ------------------------------------------------------------------------------

std::u16string TzdComponent::GetDisplayName() const {
  {
    // The lock covers only the display name; it is released before GetName runs. An unset display
    // name falls back to the name, and an empty name to the class name.
    std::lock_guard<TzdRankedMutex> guard(zdcNamesLock);
    if (!zdcDisplayName.empty()) return zdcDisplayName;
  }
  std::u16string name = GetName();
  if (!name.empty()) return name;
  return ClassName();
}

void TzdComponent::SetDisplayName(std::u16string_view aValue) {
  std::lock_guard<TzdRankedMutex> guard(zdcNamesLock);
  zdcDisplayName = aValue;
}

std::u16string TzdComponent::GetDisplayCategory() const {
  std::lock_guard<TzdRankedMutex> guard(zdcNamesLock);
  return zdcDisplayCategory;
}

void TzdComponent::SetDisplayCategory(std::u16string_view aValue) {
  std::lock_guard<TzdRankedMutex> guard(zdcNamesLock);
  zdcDisplayCategory = aValue;
}

bool TzdComponent::IsDisplayNameStored() const {
  std::u16string display;
  {
    std::lock_guard<TzdRankedMutex> guard(zdcNamesLock);
    display = zdcDisplayName;
  }
  // A display name is stored only if it differs from both fallbacks of GetDisplayName. For a
  // component named "Db1", the display name "DB1" is not stored.
  return !display.empty() && TzdStringList::CompareOrdinalIgnoreCase(display, GetName()) != 0 &&
         TzdStringList::CompareOrdinalIgnoreCase(display, ClassName()) != 0;
}

std::u16string TzdComponent::GetVersion() const { return zdComponentVersionText(); }

TzdPinned<TzdComponent> TzdComponent::LookupByComponentID(TzdHandle aID) {
  // No handle gives an empty result, while a handle that finds no live component raises an invalid
  // cast.
  if (aID == kzdNoHandle) return TzdPinned<TzdComponent>();
  TzdPinned<TzdComponent> component = zdLookupHandle<TzdComponent>(aID, kComponentHandleClass);
  if (!component) zdRaiseInvalidCast();
  return component;
}

// --- configuration and settings ------------------------------------------------------------------------

void TzdComponent::DoLoadConfig(TzdBaseComponentConfiguration* aConfig) {
  LoadConfig(aConfig);
  // Fires after LoadConfig has returned, so the handler sees the loaded values; an exception while
  // loading skips it.
  if (zdcOnSettingsLoaded) zdcOnSettingsLoaded(this);
}

void TzdComponent::LoadConfig(TzdBaseComponentConfiguration*) {}

void TzdComponent::SaveConfig(TzdBaseComponentConfiguration*) {}

void TzdComponent::GetConfigSettings(TzdBaseSettings&) {}

void TzdComponent::SaveSettingsToStream(TzdWriter& aWriter) {
  zdAssert(!GetName().empty(), u"zdllComponent");
  // The version of this component's own block, independent of the version the iteration list
  // writes before all blocks.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteString(GetName());
}

void TzdComponent::LoadSettingsFromStream(TzdReader& aReader) {
  if (aReader.ReadInteger() != 1) throw EzdComponentException(this, 15498);
  const std::u16string name = aReader.ReadString();
  zdAssert(!GetName().empty(), u"zdllComponent");
  // Compares exactly, letter case included, even where the iteration list found the component
  // ignoring case.
  zdAssert(name == GetName(), u"zdllComponent");
}

// Every path after this needs an EndDependentsWrite. The list is not tested for null, so neither
// call may be made after the destructor has freed it.
void TzdComponent::BeginDependentsWrite() { zdcDependentList->BeginWrite(); }

void TzdComponent::EndDependentsWrite() { zdcDependentList->EndWrite(); }

// --- statistics ---------------------------------------------------------------------------------------

const TzdClassInfo* TzdComponent::FindClassRecursive(std::u16string_view aSuffix) const {
  // Goes from the object's class up through its ancestors, so the nearest registered match wins.
  // With the suffix "Form", a descendant without a form class of its own ends up with
  // TzdComponentForm, if that is registered.
  for (const TzdClassInfo* c = &GetClassInfo(); c != nullptr; c = c->GetClassParent()) {
    std::u16string name = c->GetClassName();
    name += aSuffix;
    if (const TzdClassInfo* found = zdFindClass(name)) return found;
  }
  return nullptr;
}

// A component shows statistics by overriding GetStatsCaptions; the base version adds no caption,
// which makes this false.
bool TzdComponent::UIStatsVisible() {
  TzdStringList captions;
  GetStatsCaptions(captions);
  return captions.Count() > 0;
}

void TzdComponent::GetStatsCaptions(TzdStringList&) {}

void TzdComponent::GetStatsValues(TzdStringList&) {}

std::u16string TzdComponent::GetDisplayOnlyValue(std::u16string_view) { return u"(not implemented)"; }

// --- the component class registry ------------------------------------------------------------------------

void TzdRegisterableComponentClassInfo::RegisterComponentClass() const {
  std::unique_lock<std::shared_mutex> guard(gComponentClassesLock);
  if (gComponentClasses == nullptr) {
    gComponentClasses = new TzdStringList();
    gComponentClasses->SetCaseSensitive(false);
    gComponentClasses->SetDuplicates(TzdDuplicates::dupError);
    gComponentClasses->SetSorted(true);
  }
  int index = 0;
  // Searched beforehand so that the error can name the class instead of being the list's own
  // duplicate error.
  if (gComponentClasses->Find(GetClassName(), index)) {
    const std::u16string text = zdFormatMessage(u"The class \"%s\" is already registered", {GetClassName()});
    // Released first, so that code run while raising can use the registry; this lock is not
    // recursive. RaiseException must not return, since the insertion below needs the lock.
    guard.unlock();
    RaiseException(nullptr, false, 0, &text);
  }
  gComponentClasses->AddObject(GetClassName(), const_cast<TzdRegisterableComponentClassInfo*>(this));
}

void TzdRegisterableComponentClassInfo::UnregisterComponentClass() const {
  std::unique_lock<std::shared_mutex> guard(gComponentClassesLock);
  if (gComponentClasses == nullptr) return;
  int index = 0;
  // A different class registered under the same name keeps its entry.
  if (gComponentClasses->Find(GetClassName(), index) && gComponentClasses->GetObject(index) == this) {
    gComponentClasses->Delete(index);
  }
  if (gComponentClasses->Count() == 0) {
    delete gComponentClasses;
    gComponentClasses = nullptr;
  }
}

void TzdRegisterableComponentClassInfo::GetRegisteredClasses(TzdStringList& aList) const {
  std::shared_lock<std::shared_mutex> guard(gComponentClassesLock);
  aList.Clear();
  if (gComponentClasses == nullptr) return;
  for (int i = 0; i < gComponentClasses->Count(); ++i) {
    auto* info = static_cast<const TzdClassInfo*>(gComponentClasses->GetObject(i));
    // Called on a class info, the method lists that class and its descendants; unrelated
    // registered classes are left out.
    if (info->InheritsFrom(this)) aList.AddObject(gComponentClasses->Get(i), gComponentClasses->GetObject(i));
  }
}

const TzdRegisterableComponentClassInfo* TzdRegisterableComponentClassInfo::FindRegisteredClass(
    std::u16string_view aClassName) {
  std::shared_lock<std::shared_mutex> guard(gComponentClassesLock);
  if (gComponentClasses == nullptr) return nullptr;
  int index = 0;
  if (!gComponentClasses->Find(aClassName, index)) return nullptr;
  return static_cast<const TzdRegisterableComponentClassInfo*>(gComponentClasses->GetObject(index));
}

// --- logs -------------------------------------------------------------------------------------------------

void TzdBaseLog::WriteString(std::u16string_view aFormat, TzdFormatArgs aArgs, uint32_t aMsgNumber,
                             TzdLogPriority aPriority, const std::u16string& aCategory, double aWhen,
                             int32_t aWhenBias) {
  WriteString(zdFormatMessage(aFormat, aArgs), aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzdBaseLog::WriteLogData(IzdLogData* aData) {
  if (aData == nullptr) return;
  WriteString(aData->GetMsg(), aData->GetMsgNumber(), aData->GetPriority(), aData->GetCategory(), aData->GetWhen(),
              aData->GetWhenBias());
}

bool TzdBaseLog::GetEnabled() {
  // The enabled flag has no lock of its own: reading and writing it both use the write side of the
  // dependent list.
  BeginDependentsWrite();
  const bool result = blEnabled;
  EndDependentsWrite();
  return result;
}

void TzdBaseLog::SetEnabled(bool aValue) {
  BeginDependentsWrite();
  blEnabled = aValue;
  EndDependentsWrite();
}

// --- TzdLoggableComponent ---------------------------------------------------------------------------------

void TzdLoggableComponent::SetEventLog(TzdBaseLog* aLog) {
  // Held over the whole change, so KeepEventLog waits and cannot meet a log that is half unlinked.
  std::lock_guard<TzdRankedMutex> guard(lcLogLock);
  TzdBaseLog* old = lcEventLog.load();
  if (old == aLog) return;
  UnlinkComponent(old);
  // Stays null while the new link is made, so if linking throws or the log is being destroyed, the
  // field does not point to a log that will send no notice.
  lcEventLog.store(nullptr);
  LinkComponent(aLog);
  // Only a log that will tell this component of its end is kept.
  if (aLog != nullptr && aLog->HasDependent(this)) lcEventLog.store(aLog);
}

void TzdLoggableComponent::ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) {
  if (aOp == kzdNotifyDestroying && aSender != nullptr) {
    // This scope ends before the inherited method runs, so the log lock is not held while the
    // dependent lists are locked there.
    std::lock_guard<TzdRankedMutex> guard(lcLogLock);
    TzdBaseLog* log = lcEventLog.load();
    if (log != nullptr && static_cast<TzdComponent*>(log) == aSender) lcEventLog.store(nullptr);
  }
  TzdRegisterableComponent::ComponentNotification(aSender, aOp, aParam);
}

TzdKeptComponent<TzdBaseLog> TzdLoggableComponent::KeepEventLog() const {
  // The log's destroying notification needs this same lock to clear the field, so the log cannot
  // get past it between the load and Keep.
  std::lock_guard<TzdRankedMutex> guard(lcLogLock);
  return Keep(lcEventLog.load());
}

TzdKeptComponent<TzdBaseLog> TzdLoggableComponent::ActiveLog() const {
  // An empty result makes the lcLog methods drop the message before any text is formatted.
  if (!GetEventLogEnabled()) return TzdKeptComponent<TzdBaseLog>();
  return KeepEventLog();
}

void TzdLoggableComponent::lcLog(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
                                 const std::u16string& aCategory, double aWhen, int32_t aWhenBias) {
  // The kept log lives until the end of the if statement, so it is held for the whole write.
  if (auto log = ActiveLog()) log->WriteString(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzdLoggableComponent::lcLog(std::u16string_view aFormat, TzdFormatArgs aArgs, uint32_t aMsgNumber,
                                 TzdLogPriority aPriority, const std::u16string& aCategory, double aWhen,
                                 int32_t aWhenBias) {
  if (auto log = ActiveLog()) {
    log->WriteString(aFormat, aArgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
}

void TzdLoggableComponent::lcLog(const TzdStringList& aStrings, uint32_t aMsgNumber, TzdLogPriority aPriority,
                                 const std::u16string& aCategory, double aWhen, int32_t aWhenBias) {
  if (auto log = ActiveLog()) log->WriteStrings(aStrings, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TzdLoggableComponent::lcLogs(const std::u16string& aMsg, const void* aBlock, int32_t aLength,
                                  uint32_t aMsgNumber, TzdLogPriority aPriority, const std::u16string& aCategory,
                                  double aWhen, int32_t aWhenBias) {
  if (auto log = ActiveLog()) {
    log->WriteBlock(aMsg, aBlock, aLength, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
}

TzdInterfaceRef<IzdComponentInfo31000> TzdLoggableComponent::CreateComponentInfo() {
  // The casts in TzdLoggableComponentInfo need a loggable component, which this one is.
  return zdCreateInterfaced<IzdComponentInfo31000, TzdLoggableComponentInfo>(this);
}

// --- helpers ------------------------------------------------------------------------------------------------

std::u16string zdFormatThousands(int64_t aValue) {
  // Integer digits grouped by hand: a floating-point route would lose the
  // last digits of large counters.
  const char16_t separator = zdFormatSettingsForLocale(zdDefaultLocale()).ThousandSeparator;
  // Negated as an unsigned number, because the smallest int64 has no positive counterpart: it
  // correctly gives 9223372036854775808.
  uint64_t magnitude = aValue < 0 ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  std::u16string reversed;
  int digits = 0;
  // Runs at least once, so 0 yields the digit "0".
  do {
    // Digits arrive lowest first. With a comma, 1234567 collects "765,432,1", which reversed reads
    // "1,234,567". A separator of 0 turns grouping off.
    if (digits > 0 && digits % 3 == 0 && separator != 0) reversed += separator;
    reversed += static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  // Appended last so that the reversal puts the sign in front.
  if (aValue < 0) reversed += u'-';
  return std::u16string(reversed.rbegin(), reversed.rend());
}

std::u16string zdComponentVersionText() {
  // The last four decimal digits of the version number form the part after the point, padded with
  // zeros: 70012 would give "7.0012 ". The closing space separates the build description.
  std::u16string text = zdFormat(u"%d.%.4d ", {kzdEngineVersion / 10000, kzdEngineVersion % 10000});
  text += kBuildDescription;
  return text;
}
