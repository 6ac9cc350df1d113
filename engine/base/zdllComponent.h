// Engine components: the engine objects placed on forms and data modules
// (server engine, SQL engine, sessions and databases of the data-access
// layer, transports, logs).
//
// A component keeps the components it is linked with (its dependents),
// sends them notifications, walks or broadcasts through the whole graph of
// linked components, raises errors with its own exception class and its name
// in the message, reports statistics, and saves and loads its settings.
// Loggable components add an event log; state components add the
// Inactive / Stopped / Started life cycle.
//
// Linking: LinkComponent(a) makes each side a dependent of the other; the
// setters that connect two components (the engine of a session, the log of a
// loggable component) link them, and a component being destroyed tells every
// dependent (op kzdNotifyDestroying), which unlinks itself.
//
// Notifications are delivered on the sending thread to a snapshot of the
// dependent list, skipping entries unlinked meanwhile, so a receiver may
// link, unlink or free components while it is told. No list lock is held
// while a receiver runs (two threads walking the graph from different ends
// would otherwise take the components' locks in opposite orders); instead a
// component being destroyed, once unlinked from everyone, waits until the
// notifications other threads are delivering to it have returned.
//
// Identifiers handed to callers (GetComponentID) are handles of the table of
// live objects; LookupByComponentID checks them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllCoreComponent.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllHandles.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"

class TzdComponent;
class TzdBaseLog;
class TzdStateComponent;

// The delivery record of a component (internal): it outlives the component
// as long as someone holds it, and says whether the component still takes
// notifications and which are being delivered to it, per thread.
struct TzdComponentDeliveries {
  TzdRankedMutex Lock{kzdLockRankLeaf};
  std::condition_variable_any Done;
  bool Open = true;
  std::vector<std::pair<std::thread::id, int32_t>> InFlight;

  // False once the component no longer takes notifications.
  bool Begin();
  void End();
};
using TzdComponentDeliveriesPtr = std::shared_ptr<TzdComponentDeliveries>;

// A component kept from finishing its destruction while this is held: the
// component's keep-alive for code that has just read its address under a
// lock that the component's destruction takes too (a component being
// destroyed, once unlinked, waits until the holds of other threads are
// released). Nil when the component was nil or is being destroyed already.
// Move-only, and released on the thread that took it.
template <class T>
class TzdKeptComponent {
 public:
  TzdKeptComponent() = default;
  TzdKeptComponent(T* aComponent, TzdComponentDeliveriesPtr aDeliveries)
      : kcComponent(aComponent), kcDeliveries(std::move(aDeliveries)) {}
  TzdKeptComponent(TzdKeptComponent&& aOther) noexcept
      : kcComponent(std::exchange(aOther.kcComponent, nullptr)), kcDeliveries(std::move(aOther.kcDeliveries)) {}
  TzdKeptComponent& operator=(TzdKeptComponent&& aOther) noexcept {
    if (this != &aOther) {
      Release();
      kcComponent = std::exchange(aOther.kcComponent, nullptr);
      kcDeliveries = std::move(aOther.kcDeliveries);
    }
    return *this;
  }
  ~TzdKeptComponent() { Release(); }

  T* Get() const { return kcComponent; }
  T* operator->() const { return kcComponent; }
  explicit operator bool() const { return kcComponent != nullptr; }
  void Release() noexcept {
    if (kcDeliveries) kcDeliveries->End();
    kcDeliveries.reset();
    kcComponent = nullptr;
  }

 private:
  T* kcComponent = nullptr;
  TzdComponentDeliveriesPtr kcDeliveries;
};

// ---------------------------------------------------------------------------
// Notifications

using TzdNotifyOp = uint8_t;
// The sender is being destroyed; no parameter.
inline constexpr TzdNotifyOp kzdNotifyDestroying = 1;
// The sender's state is about to change / has changed; TzdStateChange.
inline constexpr TzdNotifyOp kzdNotifyStateChanging = 4;
inline constexpr TzdNotifyOp kzdNotifyStateChanged = 5;
// Iteration: collect every reachable component; TzdIterationData.
inline constexpr TzdNotifyOp kzdNotifyIterate = 6;
// Broadcast: deliver an inner notification everywhere; TzdBroadcastData.
inline constexpr TzdNotifyOp kzdNotifyBroadcast = 9;

// The components reached by an iteration, sorted by display name (letter
// case ignored, in the engine's default locale); components with the same
// display name are told apart by identity, so each is listed. A component's
// display name is taken once, when it joins the list: another thread may
// rename it meanwhile, and the order must not change under the walk.
class TzdIterationList : public TzdSortedList {
 public:
  TzdIterationList() = default;
  ZD_CLASS_NAME(TzdIterationList)

  int Compare(void* aItem1, void* aItem2) const override;
  // The index of the item, or -1 when Accept refuses it.
  int32_t Add(void* aItem) override;
  int32_t Add(TzdComponent* aComponent) { return Add(static_cast<void*>(aComponent)); }
  int32_t IndexOfComponent(TzdComponent* aComponent) const { return IndexOf(static_cast<void*>(aComponent)); }
  TzdComponent* GetComponent(int32_t aIndex) const { return static_cast<TzdComponent*>(blGet(aIndex)); }

  // The walk filling the list keeps each component it added from finishing
  // its destruction until the walk ends (EndWalk; also on destruction).
  ~TzdIterationList() override;
  bool HoldDuringWalk(const TzdComponentDeliveriesPtr& aDeliveries);
  void EndWalk();

  // Integer 2, a list of (name, 64-bit byte count, that many bytes holding
  // the component's own settings stream) for every named component.
  void SaveSettingsToStream(TzdWriter& aWriter);
  // Version 2: each block goes to the component of that name (letter case
  // ignored); blocks of unknown names are skipped. Version 1: a text with
  // one name per line, each component (exact name) loading in turn from the
  // same reader. EzdComponentException 15498 for another version or, in
  // version 1, an unknown name.
  void LoadSetttingsFromStream(TzdReader& aReader);

 protected:
  // Whether an item may join the list; true here.
  virtual bool Accept(TzdComponent* aComponent);

 private:
  // The name a component had when it joined, or its name now.
  std::u16string SortName(void* aItem) const;

  std::vector<TzdComponentDeliveriesPtr> ilHeld;
  std::unordered_map<const void*, std::u16string> ilNames;
};

using TzdIterationListPtr = std::unique_ptr<TzdIterationList, TzdFreeDeleter>;
// Makes the (empty) list of an iteration.
using TzdIterationListMaker = TzdIterationList* (*)();

struct TzdIterationData {
  TzdIterationList* IteratonList = nullptr;
  // Class names whose components are neither listed nor walked through
  // (sorted, letter case ignored), or nil.
  const TzdStringList* IgnoreIterateClasses = nullptr;
};

struct TzdBroadcastData : TzdIterationData {
  TzdComponent* bdSender = nullptr;
  TzdNotifyOp bdNotifyOp = 0;
  void* bdParam = nullptr;
};

// ---------------------------------------------------------------------------
// Component info objects: what tools learn about a component through
// zdcCreateInstance. An info object outlives its component harmlessly: the
// component disconnects it when it goes.

// The class identifier under which zdcCreateInstance makes component infos.
inline constexpr TzdInterfaceID kzdComponentInfoClassID = {
    0x9A00537F, 0x49C8, 0x456A, {0x87, 0x70, 0xE2, 0x14, 0x37, 0x49, 0xD2, 0xFC}};

class IzdComponentInfo31000 : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x2F6A9D13, 0x51C7, 0x4E0B, {0x8D, 0x24, 0x90, 0x3B, 0x7A, 0x15, 0xC6, 0x41}};
  virtual std::u16string GetClassName() = 0;
  virtual std::u16string GetName() = 0;
  virtual std::u16string GetDisplayName() = 0;
  virtual std::u16string GetDisplayCategory() = 0;
  virtual TzdUnicodeStrings GetStatsCaptions() = 0;
  virtual TzdUnicodeStrings GetStatsValues() = 0;

 protected:
  ~IzdComponentInfo31000() = default;
};

class IzdComponentInfoDisconnect : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x6B1E04A8, 0x2C3F, 0x47D9, {0xB1, 0x0E, 0x5D, 0x72, 0x84, 0x9C, 0x3A, 0x60}};
  // Forgets the component; the info then answers empty values.
  virtual void Disconnect() = 0;

 protected:
  ~IzdComponentInfoDisconnect() = default;
};

class IzdLoggableComponentInfo31000 : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0xD4471C2E, 0x9A05, 0x4B63, {0x97, 0x3C, 0x1E, 0x58, 0xA0, 0x6D, 0xF2, 0x8B}};
  virtual bool GetLogEnabled() = 0;
  // The info of the component's event log, or nil without one.
  virtual TzdInterfaceRef<IzdComponentInfo31000> GetEventLogInfo() = 0;

 protected:
  ~IzdLoggableComponentInfo31000() = default;
};

class IzdStateComponentInfo31000 : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x0E93B7F5, 0x6D21, 0x4A8C, {0xAE, 0x47, 0x3B, 0xC9, 0x12, 0x8F, 0x65, 0xD0}};
  virtual uint8_t GetState() = 0;

 protected:
  ~IzdStateComponentInfo31000() = default;
};

class TzdComponentInfo : public TzdInterfacedObject,
                         public IzdComponentInfo31000,
                         public IzdComponentInfoDisconnect {
 public:
  explicit TzdComponentInfo(TzdComponent* aComponent) : ciComponent(aComponent) {}
  ZD_CLASS_NAME(TzdComponentInfo)

  std::u16string GetClassName() override;
  std::u16string GetName() override;
  std::u16string GetDisplayName() override;
  std::u16string GetDisplayCategory() override;
  TzdUnicodeStrings GetStatsCaptions() override;
  TzdUnicodeStrings GetStatsValues() override;
  void Disconnect() override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
  // Runs aUse with the component under the info's lock (not when
  // disconnected): the component cannot go meanwhile.
  template <class F>
  void WithComponent(F&& aUse) {
    std::lock_guard<TzdRankedMutex> guard(ciLock);
    if (ciComponent != nullptr) aUse(ciComponent);
  }

 private:
  TzdRankedMutex ciLock{kzdLockRankComponentInfo};
  TzdComponent* ciComponent = nullptr;
};

class TzdLoggableComponentInfo : public TzdComponentInfo, public IzdLoggableComponentInfo31000 {
 public:
  using TzdComponentInfo::TzdComponentInfo;
  ZD_CLASS_NAME(TzdLoggableComponentInfo)

  bool GetLogEnabled() override;
  TzdInterfaceRef<IzdComponentInfo31000> GetEventLogInfo() override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
};

class TzdStateComponentInfo : public TzdLoggableComponentInfo, public IzdStateComponentInfo31000 {
 public:
  using TzdLoggableComponentInfo::TzdLoggableComponentInfo;
  ZD_CLASS_NAME(TzdStateComponentInfo)

  uint8_t GetState() override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
};

// ---------------------------------------------------------------------------
// The class info of engine components: their exception class (the class's
// TExceptionClass, inherited unless a class declares its own).

class TzdComponentClassInfo : public TzdCoreComponentClassInfo {
 public:
  using TzdCoreComponentClassInfo::TzdCoreComponentClassInfo;
  // Raises the class's exception: with the component (its name goes into
  // the message) or without; with the code alone (aText nil) or with a text.
  virtual void RaiseException(const TzdCoreComponent* aComponent, bool aWithComponent, int64_t aErrorCode,
                              const std::u16string* aText) const = 0;
};

template <class T, class TInfo = TzdComponentClassInfo>
class TzdComponentClassInfoT : public TzdCoreComponentClassInfoT<T, TInfo> {
 public:
  void RaiseException(const TzdCoreComponent* aComponent, bool aWithComponent, int64_t aErrorCode,
                      const std::u16string* aText) const override {
    using E = typename T::TExceptionClass;
    if (!aWithComponent) zdThrowEngineError<E>(aErrorCode, aText);
    if (aText == nullptr) throw E(aComponent, aErrorCode);
    throw E(aComponent, aErrorCode, std::u16string_view(*aText));
  }
};

using TzdComponentNotifyEvent = std::function<void(TzdComponent* aSender)>;

// ---------------------------------------------------------------------------
// TzdComponent

class TzdComponent : public TzdCoreComponent, public IzdExceptionData {
 public:
  template <class T>
  using TClassInfoOf = TzdComponentClassInfoT<T>;
  using TExceptionClass = EzdComponentException;
  ZD_DECLARE_CLASS(TzdComponent, TzdCoreComponent)

  explicit TzdComponent(TzdCoreComponent* aOwner);
  ~TzdComponent() override;

  // Tells the dependents (which unlink themselves), disconnects the info
  // object and withdraws the component's identifier; then the component is
  // destroyed as any component.
  void BeforeDestruction() override;

  // --- exception data and info --------------------------------------------
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // The component's info object, made on first request and kept (made once
  // even when asked for from several threads at once).
  TzdInterfaceRef<IzdComponentInfo31000> GetComponentInfo();
  // Only kzdComponentInfoClassID without an outer object is supported:
  // *aInterface := the info object queried for aInterfaceID, and the query's
  // result; anything else kzdE_NOTIMPL and nil.
  virtual int32_t zdcCreateInstance(IzdInterface* aSession, const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                    const TzdInterfaceID& aInterfaceID, void** aInterface);

  // --- errors (the class's exception class, the component's name) ---------
  const TzdComponentClassInfo& GetComponentClassInfo() const;
  void CheckError(int64_t aErrorCode) const;
  [[noreturn]] void RaiseError(int64_t aErrorCode) const;
  [[noreturn]] void RaiseError(std::u16string_view aMsg) const;
  [[noreturn]] void RaiseError(std::u16string_view aMsg, TzdFormatArgs aArgs) const;
  [[noreturn]] void RaiseError(int64_t aErrorCode, std::u16string_view aAltMsg) const;
  [[noreturn]] void RaiseError(int64_t aErrorCode, std::u16string_view aMsg, TzdFormatArgs aArgs) const;

  // --- dependents -----------------------------------------------------------
  // Adds aComponent unless it is nil or this component.
  virtual void AddDependent(TzdComponent* aComponent);
  // Removes aComponent (nothing for nil).
  virtual void RemoveDependent(TzdComponent* aComponent);
  // Each side adds the other, unless aComponent is nil or either side is
  // being destroyed.
  void LinkComponent(TzdComponent* aComponent);
  // Each side removes the other (nothing for nil).
  void UnlinkComponent(TzdComponent* aComponent);
  bool HasDependent(TzdComponent* aComponent);
  int32_t GetDependentCount();
  std::vector<TzdComponent*> GetDependents();

  // A notification from aSender: destroying (unlink it), iterate, broadcast.
  // An override calls the inherited one for the operations it leaves.
  virtual void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam);
  // Sends a notification to every dependent except aExcept, from the last
  // entry to the first. A component being destroyed sends the destroying
  // notification once. A receiver's failure stops the sending and passes on.
  virtual void NotifyDependents(TzdNotifyOp aOp, void* aParam = nullptr, TzdComponent* aExcept = nullptr);
  // Delivers ComponentNotification(this, aOp, aParam) once to every
  // component reachable through dependents, this one included, except those
  // of the classes named in aIgnoreClasses and those reachable only through
  // them.
  virtual void Broadcast(TzdNotifyOp aOp, void* aParam, const std::vector<std::u16string>& aIgnoreClasses = {});
  // This component and every component reachable through dependents, each
  // once (a list of aMaker's class, else TzdIterationList).
  TzdIterationListPtr IterateDependents(TzdIterationListMaker aMaker = nullptr);
  TzdIterationListPtr IterateDependentsEx(const std::vector<std::u16string>& aIgnoreClasses,
                                          TzdIterationListMaker aMaker = nullptr);

  // Keeps aComponent alive for the caller (see TzdKeptComponent); nil for nil
  // or for a component being destroyed.
  template <class T>
  static TzdKeptComponent<T> Keep(T* aComponent) {
    if (aComponent == nullptr) return TzdKeptComponent<T>();
    const TzdComponent* base = aComponent;
    if (!base->zdcDeliveries->Begin()) return TzdKeptComponent<T>();
    return TzdKeptComponent<T>(aComponent, base->zdcDeliveries);
  }

  // --- names and identity ---------------------------------------------------
  // The display name given, else the name, else the class name.
  std::u16string GetDisplayName() const;
  void SetDisplayName(std::u16string_view aValue);
  // Whether the display name is stored with the component's properties: not
  // empty and different, letter case ignored, from the name and the class
  // name.
  bool IsDisplayNameStored() const;
  std::u16string GetDisplayCategory() const;
  void SetDisplayCategory(std::u16string_view aValue);
  // "4.1100 " followed by the build description; writing does nothing.
  std::u16string GetVersion() const;
  void SetVersion(std::u16string_view) {}

  // The component's identifier for callers: a handle of the live-object
  // table, never its address.
  TzdHandle GetComponentID() const { return zdcHandle; }
  // The component of a live identifier, pinned for the holder's use (its
  // destruction waits until other threads' pins are released); nil for 0;
  // EzdInvalidCast for an identifier that names no live component.
  static TzdPinned<TzdComponent> LookupByComponentID(TzdHandle aID);

  // --- configuration and settings ------------------------------------------
  // LoadConfig, then OnSettingsLoaded.
  void DoLoadConfig(TzdBaseComponentConfiguration* aConfig);
  virtual void LoadConfig(TzdBaseComponentConfiguration* aConfig);
  virtual void SaveConfig(TzdBaseComponentConfiguration* aConfig);
  virtual void GetConfigSettings(TzdBaseSettings& aSettings);
  void SetOnSettingsLoaded(TzdComponentNotifyEvent aEvent) { zdcOnSettingsLoaded = std::move(aEvent); }
  // Integer 1 and the component's name; descendants append their block.
  // Saving or loading without a name, or loading another name's block,
  // fails the internal consistency check; a block of another version raises
  // EzdComponentException 15498.
  virtual void SaveSettingsToStream(TzdWriter& aWriter);
  virtual void LoadSettingsFromStream(TzdReader& aReader);

  // --- statistics and user-interface hints -----------------------------------
  virtual bool Supported() const { return true; }
  // The first class registered with the class registry (zdRegisterClass)
  // under the class name of this class or of an ancestor, followed by
  // aSuffix; nil when none.
  virtual const TzdClassInfo* FindClassRecursive(std::u16string_view aSuffix) const;
  virtual bool UISettingsVisible() const { return true; }
  // True when GetStatsCaptions yields at least one caption.
  virtual bool UIStatsVisible();
  // Parallel lists; descendants add their entries after the inherited ones.
  virtual void GetStatsCaptions(TzdStringList& aList);
  virtual void GetStatsValues(TzdStringList& aList);
  virtual void ClearStats() {}
  virtual std::u16string GetDisplayOnlyValue(std::u16string_view aValueName);

 protected:
  virtual TzdInterfaceRef<IzdComponentInfo31000> CreateComponentInfo();
  // Raises through the class info; aText nil: the code alone.
  [[noreturn]] void RaiseWith(int64_t aErrorCode, const std::u16string* aText) const;
  // The write side of the dependent list's lock (re-entrant), which also
  // guards small state of descendants.
  void BeginDependentsWrite();
  void EndDependentsWrite();
  // Being destroyed: the destroying flag of either kind is set.
  bool IsBeingDestroyed() const { return IsDestroying() || zdcDestroying.load(); }

 private:
  // No new delivery starts; waits for those of other threads (those of this
  // thread are further up its own stack).
  void CloseDeliveries();
  void DisconnectInfo();

  TzdComponentDeliveriesPtr zdcDeliveries = std::make_shared<TzdComponentDeliveries>();
  std::atomic<IzdComponentInfo31000*> zdcComponentInfo{nullptr};  // counted
  TzdComponentNotifyEvent zdcOnSettingsLoaded;
  std::unique_ptr<TzdListPadlock, TzdFreeDeleter> zdcDependentList;
  std::atomic<bool> zdcDestroying{false};
  // The display texts are read by other threads' walks (which sort by them)
  // while this one may change them: copies are taken under the lock.
  mutable TzdRankedMutex zdcNamesLock{kzdLockRankLeaf};
  std::u16string zdcDisplayName;      // guarded by zdcNamesLock
  std::u16string zdcDisplayCategory;  // guarded by zdcNamesLock
  TzdHandle zdcHandle = kzdNoHandle;
};

// ---------------------------------------------------------------------------
// TzdRegisterableComponent: components whose classes are entered in the
// process-wide component class registry (sorted, names compared ignoring
// letter case, duplicates refused, created on first registration and freed
// when its last entry goes).

class TzdRegisterableComponentClassInfo : public TzdComponentClassInfo {
 public:
  using TzdComponentClassInfo::TzdComponentClassInfo;
  // Enters the class under its class name; a name already registered raises
  // the class's exception (without component) "The class "X" is already
  // registered".
  void RegisterComponentClass() const;
  void UnregisterComponentClass() const;
  // Clears aList and adds, in registry order, every registered class that
  // inherits from this one, with its name.
  void GetRegisteredClasses(TzdStringList& aList) const;
  static const TzdRegisterableComponentClassInfo* FindRegisteredClass(std::u16string_view aClassName);
};

template <class T>
using TzdRegisterableComponentClassInfoT = TzdComponentClassInfoT<T, TzdRegisterableComponentClassInfo>;

class TzdRegisterableComponent : public TzdComponent {
 public:
  template <class T>
  using TClassInfoOf = TzdRegisterableComponentClassInfoT<T>;
  using TExceptionClass = EzdRegisterableComponentException;
  ZD_DECLARE_CLASS(TzdRegisterableComponent, TzdComponent)

  explicit TzdRegisterableComponent(TzdCoreComponent* aOwner) : TzdComponent(aOwner) {}
};

// ---------------------------------------------------------------------------
// Logs

// One entry handed to a log as an object.
class IzdLogData : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x71C5B2E9, 0x0A4D, 0x4F18, {0x92, 0x6E, 0xC3, 0x07, 0x5B, 0xD8, 0x41, 0x1A}};
  virtual std::u16string GetMsg() = 0;
  virtual uint32_t GetMsgNumber() = 0;
  virtual TzdLogPriority GetPriority() = 0;
  virtual std::u16string GetCategory() = 0;
  virtual double GetWhen() = 0;
  virtual int32_t GetWhenBias() = 0;

 protected:
  ~IzdLogData() = default;
};

// The "no time given" value of a log entry's time bias (the log takes the
// time of writing).
inline constexpr int32_t kzdLogNoBias = 0x0FFFFFFF;

// The abstract engine event log. Enabled is read and written under the lock
// of the log's own dependent list. Loggable components write to a log from
// any thread, and the log's destruction waits for writers inside the
// inherited BeforeDestruction: a log frees what its writing uses in its
// destructor, not before calling the inherited BeforeDestruction.
class TzdBaseLog : public TzdRegisterableComponent, public IzdEventLog {
 public:
  using TExceptionClass = EzdBaseLogException;
  ZD_DECLARE_CLASS(TzdBaseLog, TzdRegisterableComponent)

  explicit TzdBaseLog(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}

  virtual void WriteBlock(const std::u16string& aMsg, const void* aBlock, int32_t aLength, uint32_t aMsgNumber,
                          TzdLogPriority aPriority, const std::u16string& aCategory, double aWhen,
                          int32_t aWhenBias) = 0;
  void WriteString(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
                   const std::u16string& aCategory, double aWhen, int32_t aWhenBias) override = 0;
  // Formats the text (markers of the arguments neutralised), then the plain
  // form.
  virtual void WriteString(std::u16string_view aFormat, TzdFormatArgs aArgs, uint32_t aMsgNumber,
                           TzdLogPriority aPriority, const std::u16string& aCategory, double aWhen,
                           int32_t aWhenBias);
  virtual void WriteStrings(const TzdStringList& aStrings, uint32_t aMsgNumber, TzdLogPriority aPriority,
                            const std::u16string& aCategory, double aWhen, int32_t aWhenBias) = 0;
  // The entry's parts through WriteString.
  virtual void WriteLogData(IzdLogData* aData);
  virtual void Clear() {}
  virtual void Flush() {}

  bool GetEnabled();
  void SetEnabled(bool aValue);

 private:
  bool blEnabled = false;
};

class TzdLoggableComponent : public TzdRegisterableComponent {
 public:
  using TExceptionClass = EzdLoggableComponentException;
  ZD_DECLARE_CLASS(TzdLoggableComponent, TzdRegisterableComponent)

  explicit TzdLoggableComponent(TzdCoreComponent* aOwner) : TzdRegisterableComponent(aOwner) {}

  // The log's address (for comparisons); to use the log, KeepEventLog.
  TzdBaseLog* GetEventLog() const { return lcEventLog.load(); }
  // The log, kept alive for the caller (another thread freeing it waits), or
  // nil.
  TzdKeptComponent<TzdBaseLog> KeepEventLog() const;
  // Unlinks the old log and links the new one when it differs. A log that is
  // being destroyed already is not taken (the log stays unset).
  virtual void SetEventLog(TzdBaseLog* aLog);
  virtual bool GetEventLogEnabled() const { return lcLogEnabled.load(); }
  virtual void SetEventLogEnabled(bool aValue) { lcLogEnabled.store(aValue); }

  // Forgets the event log when it is the one being destroyed.
  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override;

  // Passed to the event log only when one is set and EventLogEnabled. The
  // log is kept alive while it writes: another thread that frees it waits.
  void lcLog(const std::u16string& aMsg, uint32_t aMsgNumber, TzdLogPriority aPriority,
             const std::u16string& aCategory, double aWhen, int32_t aWhenBias);
  void lcLog(std::u16string_view aFormat, TzdFormatArgs aArgs, uint32_t aMsgNumber, TzdLogPriority aPriority,
             const std::u16string& aCategory, double aWhen, int32_t aWhenBias);
  void lcLog(const TzdStringList& aStrings, uint32_t aMsgNumber, TzdLogPriority aPriority,
             const std::u16string& aCategory, double aWhen, int32_t aWhenBias);
  void lcLogs(const std::u16string& aMsg, const void* aBlock, int32_t aLength, uint32_t aMsgNumber,
              TzdLogPriority aPriority, const std::u16string& aCategory, double aWhen, int32_t aWhenBias);

 protected:
  TzdInterfaceRef<IzdComponentInfo31000> CreateComponentInfo() override;
  // The log to write to, kept alive for the caller; nil when logging is off.
  TzdKeptComponent<TzdBaseLog> ActiveLog() const;

 private:
  // Taken to read the log and keep it, and to forget it when it goes: a log
  // found here cannot finish its destruction before it is released.
  mutable TzdRankedMutex lcLogLock{kzdLockRankComponentLog};
  std::atomic<TzdBaseLog*> lcEventLog{nullptr};
  std::atomic<bool> lcLogEnabled{false};
};

// ---------------------------------------------------------------------------
// Component state

enum TzdState : uint8_t { zdsInactive, zdsUnsupported, zdsStopped, zdsStarted };
enum TzdStateTransition : uint8_t {
  zdstNone,
  zdstInitializing,
  zdstDeactivating,
  zdstStarting,
  zdstStopping,
  zdstInvalid,
};

// "Inactive", "Unsupported", "Stopped", "Started"; "None", "Initializing",
// "Deactivating", "Starting", "Stopping", "Invalid"; empty for other values.
std::u16string zdStateName(uint8_t aState);
std::u16string zdStateTransitionName(uint8_t aTransition);
// The state to move to in one step from aCurrent towards aTarget.
TzdState zdNextState(TzdState aCurrent, TzdState aTarget);
// The kind of the step from aCurrent to aNext.
TzdStateTransition zdStateTransition(TzdState aCurrent, TzdState aNext);
// Initializing and Starting.
bool zdIsUpwardTransition(TzdStateTransition aTransition);

// The parameter of kzdNotifyStateChanging and kzdNotifyStateChanged.
struct TzdStateChange {
  TzdState OldState = zdsInactive;
  TzdState NewState = zdsInactive;
};

// Raised by a dependent on kzdNotifyStateChanging: the step is vetoed and the
// request ends quietly.
ZD_DECLARE_RUNTIME_ERROR(EzdAbortStateChange, EzdAbort);

// An uptime as its whole days, ".", and the rest as "hh:mm:ss".
std::u16string zdFormatUptime(double aDays);
// The local date and time as days since 1899-12-30.
double zdNow();

class TzdStateComponent : public TzdLoggableComponent {
 public:
  using TExceptionClass = EzdStateComponentException;
  ZD_DECLARE_CLASS(TzdStateComponent, TzdLoggableComponent)

  explicit TzdStateComponent(TzdCoreComponent* aOwner);
  ~TzdStateComponent() override;

  // Close first (a failure is swallowed: deactivation always ends
  // Inactive), then the component's destruction.
  void BeforeDestruction() override;
  // Unless already active: in the designer SetActive(ActiveDesigntime), its
  // failure swallowed; at run time SetActive(ActiveRuntime).
  void Loaded() override;

  TzdState GetState() const { return scState; }
  // Moves step by step towards aTarget (see the unit's source for the
  // rules). A vetoed step ends the request quietly; a failing step of a
  // request other than Inactive logs the error, deactivates the component
  // and raises the failure again; a failing step of a deactivation is
  // swallowed.
  virtual void SetState(TzdState aTarget);
  TzdStateTransition GetStateTransition() const { return scStateTransition; }
  uint8_t GetSavedActive() const { return scSavedActive; }
  void SetSavedActive(uint8_t aValue) { scSavedActive = aValue; }
  // Stopped or Started.
  virtual bool GetActive() const;
  // True asks for Started; false asks for Inactive unless the state is
  // Unsupported.
  virtual void SetActive(bool aValue);
  bool GetConnected() const { return GetActive(); }
  void SetConnected(bool aValue) { SetActive(aValue); }
  // When the component last became Started; 0 when it is not started.
  double GetStartTime() const { return scStartTime; }

  bool GetEnabled() const { return scEnabled; }
  // Turning it off deactivates the component first.
  virtual void SetEnabled(bool aValue);
  bool GetActiveRuntime() const { return scActiveRuntime; }
  virtual void SetActiveRuntime(bool aValue);
  bool GetActiveDesigntime() const { return scActiveDesigntime; }
  virtual void SetActiveDesigntime(bool aValue);
  void SetOnStateChanged(TzdComponentNotifyEvent aEvent) { scOnStateChanged = std::move(aEvent); }
  void SetOnStateTransChanged(TzdComponentNotifyEvent aEvent) { scOnStateTransChanged = std::move(aEvent); }

  void Open() { SetActive(true); }
  void Connect() { SetActive(true); }
  void Close() { SetActive(false); }

  // The component must be inactive (in the designer or while updating it is
  // deactivated instead).
  virtual void CheckInactive();
  // The component must not be started (in the designer or while updating it
  // is stopped instead).
  virtual void CheckInactiveOrStopped();
  // The component must be started (in the designer or while updating it is
  // started first).
  virtual void CheckStarted();
  // SetActive(true) when SavedActive is set; then SavedActive := 0.
  virtual void SwitchToSavedActive();
  // Whether this component must be up before aComponent comes up, and go
  // down after it (a session depends on its engine); false here.
  virtual bool DependsOn(TzdComponent* aComponent);
  virtual bool UIStateVisible() const { return true; }

  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override;
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // "Uptime" first when HasUptimeStat.
  void GetStatsCaptions(TzdStringList& aList) override;
  void GetStatsValues(TzdStringList& aList) override;
  // "Active" and "EventLogEnabled" (Boolean, default "false").
  void GetConfigSettings(TzdBaseSettings& aSettings) override;
  void LoadConfig(TzdBaseComponentConfiguration* aConfig) override;
  void SaveConfig(TzdBaseComponentConfiguration* aConfig) override;
  // After the component's block: Integer 1, EventLogEnabled, Active; loading
  // sets EventLogEnabled and SavedActive.
  void SaveSettingsToStream(TzdWriter& aWriter) override;
  void LoadSettingsFromStream(TzdReader& aReader) override;

 protected:
  TzdInterfaceRef<IzdComponentInfo31000> CreateComponentInfo() override;

  // A linked component's state changes (aBefore: it is about to).
  virtual void FollowStateChange(TzdComponent* aSender, bool aBefore, TzdState aNewState, TzdState aOldState);
  virtual bool MayFollowStateChange(TzdComponent* aSender, bool aBefore, TzdState aNewState,
                                    TzdStateTransition aSenderTransition);
  // The step hooks.
  virtual void DoInitializing() {}
  virtual void DoDeactivating() {}
  virtual void DoStarting() {}
  virtual void DoStopping() {}
  virtual void DoStarted() {}
  virtual void DoStopped() {}
  // Tells the dependents (op 4); false when one vetoes.
  virtual bool DoStateChanging(TzdState aOld, TzdState aNew);
  // Desired activity, dependents (op 5), OnStateChanged, StartTime.
  virtual void DoStateChanged(TzdState aOld, TzdState aNew);
  // OnStateTransChanged.
  virtual void DoStateTransChanged();
  virtual bool HasUptimeStat() const { return false; }

 private:
  double scStartTime = 0;
  uint8_t scSavedActive = 0;
  bool scEnabled = true;
  bool scActiveRuntime = false;
  bool scActiveDesigntime = false;
  TzdState scState = zdsInactive;
  TzdStateTransition scStateTransition = zdstNone;
  TzdComponentNotifyEvent scOnStateChanged;
  TzdComponentNotifyEvent scOnStateTransChanged;
};

// ---------------------------------------------------------------------------

// The number's decimal text with the default locale's thousands separators
// and no decimals (exact for every 64-bit value).
std::u16string zdFormatThousands(int64_t aValue);
// "4.1100 " followed by the build description.
std::u16string zdComponentVersionText();
