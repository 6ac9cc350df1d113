// The server object model: the base of every object a client of the engine
// holds (session, database, transaction context, cursor, statement, task)
// and of every shared server-side structure (folder, table, BLOB handler).
//
// This is the object-model part of the server engine's unit
// (engine/server/objects/zdsdServerEngine.h has the rest). It lives with the storage
// engine because the storage layer's BLOB handlers are server objects (their
// parent is the cursor they serve, they convert exceptions through its
// engine) and no include runs upward. It holds only what such an object
// needs: identity, the result-code boundary, options, extenders and the
// engine as its objects see it (TzdServerObjectEngine: exception
// conversion, monitors, interfaces by name); sessions, time-outs and the
// engine's own operations are the server's.
//
// What it keeps true:
// - Identity: a client names an object by a 32-bit identifier (RemoteID),
//   the compact form of a handle of the table of live objects, never its
//   address. LookupByID checks it against the live objects, the class asked
//   for and the session; a stale, forged or foreign identifier gives 9990
//   and never touches memory. The object found is pinned for the caller.
// - Result codes: a public operation answers a 32-bit code (0 = success);
//   what is raised inside becomes a code through the object's engine
//   (asoConvertException), with its text left as the thread's pending
//   message. Only construction reports a failure by raising.
// - Two-phase destruction: BeforeDestruction marks the object destroying,
//   tells the extenders and the parent, cascades to what the object owns
//   (PrepareDestroy) and runs the destructor bodies (Destroy, most derived
//   first) while the whole object still lives, so that teardown may call
//   virtual operations; the C++ destructors only release memory. Free on an
//   object being destroyed does nothing, so cascades that free children
//   which free their parents end. Make server objects with zdCreate: it runs
//   AfterConstruction, where monitors and extenders are told; when that
//   fails (an extender's veto), the destructor bodies run before the object
//   is deleted.
// - Options are name=value lines; the effective value of a name is the
//   nearest one up the parent chain, the effective list reaches one level.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllComponent.h"
#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllHandles.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllSync.h"

class TzdAbstractServerObject;
class TzdExtendableServerObject;
class TzdBaseEngineExtender;
class TzdBaseEngineMonitor;
class TzdServerObjectEngine;
class TzdBaseServerEngine;

// ---------------------------------------------------------------------------
// Actions announced to extenders

enum TzdEngineAction : uint8_t {
  eaCreate,
  eaDestroy,
  eaChildCreate,
  eaChildDestroy,
  eaAliasAdd,
  eaAliasDelete,
  eaAliasModify,
  eaAliasGetList,
  eaAliasGetPath,
  eaCloseInactiveFolders,
  eaCloseInactiveTables,
  eaBuildPasswords,
  eaGetRegisteredClassList,
  eaTransactionStart,
  eaTransactionCommit,
  eaTransactionRollback,
  eaTableBuild,
  eaTablePack,
  eaTableBackup,
  eaTableRebuildIndex,
  eaTableRestructure,
  eaTableAddIndex,
  eaTableDropIndex,
  eaTableRename,
  eaTableRecover,
  eaTableVerifyChecksum,
  eaTableDelete,
  eaTableEmpty,
  eaTableExists,
  eaTableGetDictionary,
  eaTableGetList,
  eaGetChangedTables,
  eaOpenFile,
  eaOpenFiles,
  eaRecordGet,
  eaRecordInsert,
  eaRecordModify,
  eaRecordDelete,
  eaStatementPrepare,
  eaStatementExec,
  eaStatementSetParams,
  eaStatementGetParams,
};
inline constexpr int kzdEngineActionCount = 42;
// A set of actions: bit i stands for action i. The stored form is 6 bytes
// (48 bits); actions numbered above 47 are never notified.
using TzdEngineActions = uint64_t;
inline constexpr int kzdEngineActionBits = 48;
constexpr TzdEngineActions zdEngineActionSet(TzdEngineAction aAction) { return TzdEngineActions(1) << aAction; }
inline constexpr TzdEngineActions kzdAllEngineActions = (TzdEngineActions(1) << kzdEngineActionCount) - 1;

// One argument of a notification: a string, a Boolean, an engine object or
// a plain pointer. The arguments of each action are given by the operation
// that announces it.
class TzdNotifyArg {
 public:
  using TValue = std::variant<std::u16string, bool, TzdPersistent*, const void*>;

  TzdNotifyArg(std::u16string aText) : naValue(std::move(aText)) {}
  TzdNotifyArg(std::u16string_view aText) : naValue(std::u16string(aText)) {}
  TzdNotifyArg(const char16_t* aText) : naValue(std::u16string(aText)) {}
  TzdNotifyArg(bool aValue) : naValue(aValue) {}
  TzdNotifyArg(TzdPersistent* aObject) : naValue(aObject) {}
  TzdNotifyArg(const void* aPointer) : naValue(aPointer) {}

  const TValue& Value() const { return naValue; }
  // nil when the argument is no object (or nil).
  TzdPersistent* AsObject() const;
  // Empty when the argument is no string.
  std::u16string AsText() const;

 private:
  TValue naValue;
};
using TzdNotifyArgs = std::span<const TzdNotifyArg>;

// ---------------------------------------------------------------------------
// Interfaces by name

// The class identifier that names "the object itself" in CreateInstanceFor.
inline constexpr TzdInterfaceID kzdServerObjectSelfClassID = {
    0x762A2DA1, 0x44B8, 0x447A, {0x8C, 0xCA, 0x74, 0xEB, 0xEA, 0xA4, 0xE9, 0xF1}};
inline constexpr int32_t kzdE_FAIL = static_cast<int32_t>(0x80004005u);

// What a server object answers about itself: its exception data, rendered
// for the thread's negotiated version. Not counted: it lives as long as the
// object.
class IzdAbstractServerObject41100 : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x1C6E2F94, 0x58A3, 0x4B0D, {0x97, 0x2E, 0x0A, 0x64, 0xD1, 0x3B, 0x8F, 0x25}};
  // The Base64 "EDV" stream of the object's exception data.
  virtual std::u16string GetExceptionDataText() = 0;

 protected:
  ~IzdAbstractServerObject41100() = default;
};

// ---------------------------------------------------------------------------
// Result codes

// aCode with the code's standard text as the thread's pending message (so
// that no older text of the same code is taken for it).
inline uint32_t zdResultCode(uint32_t aCode) {
  return static_cast<uint32_t>(zdSetMessage(static_cast<int64_t>(aCode), std::u16string_view()));
}

// A server object found by its identifier, pinned for the holder's use: its
// destruction by another thread waits until the pin is released. Hold it
// only for the calls that use the object, and release it on the thread that
// took it. Move-only; nil when nothing was found.
template <class T>
class TzdServerObjectPin {
 public:
  TzdServerObjectPin() = default;
  TzdServerObjectPin(TzdHandlePin aPin, T* aObject) : sopPin(std::move(aPin)), sopObject(aObject) {}
  TzdServerObjectPin(TzdServerObjectPin&& aOther) noexcept
      : sopPin(std::move(aOther.sopPin)), sopObject(std::exchange(aOther.sopObject, nullptr)) {}
  TzdServerObjectPin& operator=(TzdServerObjectPin&& aOther) noexcept {
    if (this != &aOther) {
      sopPin = std::move(aOther.sopPin);
      sopObject = std::exchange(aOther.sopObject, nullptr);
    }
    return *this;
  }

  T* Get() const { return sopObject; }
  T* operator->() const { return sopObject; }
  explicit operator bool() const { return sopObject != nullptr; }
  void Release() noexcept {
    sopPin.Release();
    sopObject = nullptr;
  }

 private:
  TzdHandlePin sopPin;
  T* sopObject = nullptr;
};

// ---------------------------------------------------------------------------
// TzdAbstractServerObject

class TzdAbstractServerObject : public TzdPersistent {
 public:
  ZD_DECLARE_CLASS(TzdAbstractServerObject, TzdPersistent)

  // aSession: the session the object belongs to (nil for a session itself
  // and for objects outside any session). EzdServerException 9473 when the
  // table of live objects has no identifier left.
  explicit TzdAbstractServerObject(TzdAbstractServerObject* aSession);
  ~TzdAbstractServerObject() override;

  // From here on the object can be found by its identifier (not while its
  // constructors run).
  void AfterConstruction() override;
  // The two phases of destruction (see the unit's head). Never raises: a
  // failure of a step is converted and dropped.
  void BeforeDestruction() override;
  // The inherited values, then "Destroying".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // Set (for every thread) as soon as destruction begins.
  bool GetDestroying() const { return asoDestroying.load(std::memory_order_acquire); }
  // A flag that is set together with Destroying (a caller that must learn
  // that the object went away); nil for none.
  void SetDestroyFlag(std::atomic<bool>* aFlag) { asoDestroyFlag = aFlag; }

  // The session the object belongs to, as a server object (nil for a
  // session and for objects outside any).
  TzdAbstractServerObject* GetSessionObject() const { return asoSession; }
  virtual bool asoIsSession() const { return false; }
  // A session is its own session.
  TzdAbstractServerObject* asoSessionOrSelf() { return asoIsSession() ? this : asoSession; }

  // The identifier a client holds (never 0 for a live object).
  uint32_t GetRemoteID() const { return asoRemoteID; }
  // Only remote objects have one: 0, and setting is ignored.
  virtual int32_t GetRemoteThreadPriority() { return 0; }
  virtual void SetRemoteThreadPriority(int32_t) {}
  // The session's MinVersion; without a session the lower of the thread's
  // version and the engine's.
  virtual int32_t GetMinVersion();

  // 0 and the interface aInterfaceID of the object itself when aClassID is
  // kzdServerObjectSelfClassID and the object has it; else E_NOINTERFACE.
  virtual int32_t asoCreateSelfInstance(const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                        const TzdInterfaceID& aInterfaceID, void** aInterface);
  // The engine that serves the object; nil here.
  virtual TzdServerObjectEngine* asoGetServerEngine() { return nullptr; }
  // The exception as a result code, through the engine (which may log it);
  // an object without engine converts it with the foundation alone.
  virtual uint32_t asoConvertException(const std::exception_ptr& aException);
  uint32_t asoConvertCurrentException() { return asoConvertException(std::current_exception()); }
  // Cascades to what the object owns before it goes (see the unit's head);
  // empty here.
  virtual void PrepareDestroy() {}

  // The object of aBaseID if it is a live T of session aSessionID (0 for
  // objects outside any session; a session looks itself up with 0), pinned
  // in aBase: 0; otherwise 9990 "Invalid handle to the function." and nil.
  template <class T>
  static uint32_t LookupByID(uint32_t aSessionID, uint32_t aBaseID, TzdServerObjectPin<T>& aBase);

  // Frees the object: 8455 when it is being destroyed already; a failure of
  // the destruction becomes its code.
  virtual uint32_t Close();
  // Close that accepts nil (0).
  static uint32_t Close(TzdAbstractServerObject* aObject) { return aObject != nullptr ? aObject->Close() : 0; }

  // An interface by a dotted path of angle-bracketed names ("<Session>",
  // "<Self>", "<Database>.<Self>", ...): an HRESULT, the interface in
  // *aInterface. Each class resolves its own heads (ResolveInstanceFor) and
  // hands the rest to its parent class; what nobody resolves goes to the
  // engine.
  int32_t CreateInstanceFor(std::u16string_view aName, const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                            const TzdInterfaceID& aInterfaceID, void** aInterface);
  // The object's own interface (what <Self> answers with).
  IzdAbstractServerObject41100* GetSelfInterface() { return &asoSelf; }

 protected:
  struct TzdInstanceRequest {
    std::u16string_view Name;  // the whole path
    std::u16string_view Head;  // before the first "."
    std::u16string_view Rest;  // after it; "<Self>" when empty
    const TzdInterfaceID* ClassID = nullptr;
    IzdInterface* Outer = nullptr;
    const TzdInterfaceID* InterfaceID = nullptr;
    void** Interface = nullptr;
  };
  // "<Self>" and "<Session>"; anything else goes to the engine.
  virtual int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest);
  // aRest resolved on aObject with the request's interface (E_NOINTERFACE
  // for nil).
  static int32_t ResolveOn(TzdAbstractServerObject* aObject, std::u16string_view aRest,
                           const TzdInstanceRequest& aRequest);

  // Told before PrepareDestroy (extendable objects tell their extenders and
  // parent); empty here.
  virtual void AnnounceDestroy() {}
  // The destructor bodies: an override does its own part, then calls the
  // inherited one. Runs while the whole object lives.
  virtual void Destroy() {}
  // For AfterConstruction overrides that fail: marks the object destroying
  // and runs the destructor bodies; the caller raises and zdCreate deletes.
  void AbandonConstruction();

 private:
  class TSelfInterface : public IzdAbstractServerObject41100 {
   public:
    explicit TSelfInterface(TzdAbstractServerObject* aOwner) : siOwner(aOwner) {}
    int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
    int32_t AddRef() override { return -1; }
    int32_t Release() override { return -1; }
    std::u16string GetExceptionDataText() override;

   private:
    TzdAbstractServerObject* siOwner = nullptr;
  };

  // The object of a live identifier, pinned; nil otherwise.
  static TzdHandlePin PinByID(uint32_t aID, TzdAbstractServerObject*& aObject);
  // Whether the object is made, not being destroyed, and belongs to session
  // aSessionID.
  bool IsLiveInSession(uint32_t aSessionID) const;
  // Sets the destroying flags and withdraws the identifier (once).
  void MarkDestroying();

  std::atomic<bool> asoConstructed{false};
  std::atomic<bool> asoDestroying{false};
  std::atomic<bool>* asoDestroyFlag = nullptr;
  TzdAbstractServerObject* asoSession = nullptr;
  TzdHandle asoHandle = kzdNoHandle;
  uint32_t asoRemoteID = 0;
  TSelfInterface asoSelf{this};
};

template <class T>
uint32_t TzdAbstractServerObject::LookupByID(uint32_t aSessionID, uint32_t aBaseID, TzdServerObjectPin<T>& aBase) {
  aBase = TzdServerObjectPin<T>();
  TzdAbstractServerObject* object = nullptr;
  TzdHandlePin pin = PinByID(aBaseID, object);
  // Liveness first: the class of an object whose constructors still run is
  // not asked.
  T* found = object != nullptr && object->IsLiveInSession(aSessionID) ? dynamic_cast<T*>(object) : nullptr;
  if (found == nullptr) return zdResultCode(9990);
  aBase = TzdServerObjectPin<T>(std::move(pin), found);
  return 0;
}

// Moves on at every change of an object's own options and of a database's
// option parent, and at the destruction of an object that had options or
// that a lookup went through (which ends a chain, and lets its address
// serve another object): a value read from an option chain stays right
// while the number is the one read before the lookup. Callers that look up
// an option per execution keep the value and read it again only after a
// change.
uint64_t zdOptionGeneration();
void zdOptionsChanged();

// ---------------------------------------------------------------------------
// TzdExtendableServerObject: options, a parent and extenders.

class TzdExtendableServerObject : public TzdAbstractServerObject {
 public:
  ZD_DECLARE_CLASS(TzdExtendableServerObject, TzdAbstractServerObject)

  // aParent: the option and notification parent (nil for none); the
  // session is aParent when it is a session, else aParent's session.
  explicit TzdExtendableServerObject(TzdExtendableServerObject* aParent);
  ~TzdExtendableServerObject() override;

  // The engine's monitors are told (they may attach extenders here); then
  // the parent's extenders hear of the child (eaChildCreate) and, when none
  // objects, the object's own of its creation (eaCreate). A non-zero answer
  // fails the creation with the engine's exception class and that code.
  void AfterConstruction() override;
  // The inherited values, then "Options" (the own options).
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // The parent's engine; nil without a parent.
  TzdServerObjectEngine* asoGetServerEngine() override;
  // Each attached extender's PrepareDestroy (failures converted and
  // dropped).
  void PrepareDestroy() override;

  // The parent stored at construction (notifications go to it).
  TzdExtendableServerObject* GetParent() const { return esoParent; }
  // The option parent: the stored parent here (a database answers its
  // transaction context).
  virtual TzdExtendableServerObject* esoGetParent() { return esoParent; }

  // The public option operations: the output is cleared first; names and
  // values are wide strings, lists name=value lines. 8712 "Could not find
  // object." for a get or clear of an option the object (or, effective,
  // the whole chain) does not have. An empty value removes the option.
  virtual uint32_t OptionClear(std::u16string_view aName);
  virtual uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue);
  virtual uint32_t OptionGet(std::u16string_view aName, std::u16string& aValue);
  virtual uint32_t OptionGetEffective(std::u16string_view aName, std::u16string& aValue);
  virtual uint32_t OptionList(TzdStringList& aList);
  virtual uint32_t OptionListEffective(TzdStringList& aList);

  // Tells the attached extenders that listen to aAction, in attach order,
  // until one answers non-zero (that answer is the result; an exception is
  // converted). Callers announce an operation before it (aBefore: a
  // non-zero answer cancels it and is the operation's result) and after
  // success (the answer is ignored).
  virtual uint32_t NotifyExtenders(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs);
  uint32_t NotifyExtenders(TzdEngineAction aAction, bool aBefore, std::initializer_list<TzdNotifyArg> aArgs) {
    return NotifyExtenders(aAction, aBefore, TzdNotifyArgs(aArgs.begin(), aArgs.size()));
  }
  // The first attached extender of aClass or a descendant, or nil.
  TzdBaseEngineExtender* GetExtenderOfType(const TzdClassInfo& aClass);
  int32_t GetExtenderCount();
  // The union of the actions of every extender ever attached.
  TzdEngineActions GetExtendersActions() const { return esoExtendersActions.load(std::memory_order_acquire); }

  // Security checks are skipped while the object's own count is above 0 or
  // its option parent skips them. Changed by the thread that owns the
  // object.
  void BeginIgnoreSecurity() { ++esoIgnoreSecurity; }
  void EndIgnoreSecurity() { --esoIgnoreSecurity; }
  bool GetIgnoreSecurity();

 protected:
  // The internal option operations (see the public ones).
  virtual uint32_t esoOptionClear(std::u16string_view aName);
  virtual uint32_t esoOptionSet(std::u16string_view aName, std::u16string_view aValue);
  // Called after every change with the new value ("" when cleared).
  virtual void esoOptionChanged(std::u16string_view aName, std::u16string_view aValue);
  virtual uint32_t esoOptionGet(std::u16string_view aName, std::u16string& aValue);
  // 8712 without an option parent, else the parent's effective value.
  virtual uint32_t esoOptionGetParent(std::u16string_view aName, std::u16string& aValue);
  // The own value, else the nearest one up the chain.
  virtual uint32_t esoOptionGetEffective(std::u16string_view aName, std::u16string& aValue);
  virtual uint32_t esoOptionList(TzdStringList& aList);
  // The option parent's own options (one level).
  virtual uint32_t esoOptionListParent(TzdStringList& aList);
  // The own options merged with the parent's own (one level up only).
  virtual uint32_t esoOptionListEffective(TzdStringList& aList);
  // Adds each line of aParentList whose name aList does not hold yet.
  virtual void esoOptionListMerge(TzdStringList& aList, const TzdStringList& aParentList);
  // Each attached extender's interface, in attach order, until one has it.
  virtual int32_t esoExtendersCreateInstance(const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                             const TzdInterfaceID& aInterfaceID, void** aInterface);

  // "<Extenders>".
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // eaDestroy to the own extenders, eaChildDestroy to the parent's.
  void AnnounceDestroy() override;
  // Frees the extenders, tells the engine's monitors, drops the options.
  void Destroy() override;

 private:
  friend class TzdBaseEngineExtender;

  // The extender lock, made on first use.
  TzdPadlock* ExtendersLock();
  TzdPadlock* PeekExtendersLock() const;
  // Links and unlinks an extender (takes the extender lock).
  void AttachExtender(TzdBaseEngineExtender* aExtender);
  void DetachExtender(TzdBaseEngineExtender* aExtender);
  // Frees every attached extender (one that its monitor frees meanwhile is
  // left to it).
  void FreeExtenders();
  // Runs aVisit for each attached extender under the extender lock, in
  // attach order, until it answers non-zero.
  template <class F>
  uint32_t ForEachExtender(F&& aVisit);

  TzdExtendableServerObject* esoParent = nullptr;
  TzdPadlock* esoExtendersLock = nullptr;  // owned; made on first use
  TzdBaseEngineExtender* esoExtendersHead = nullptr;
  TzdBaseEngineExtender* esoExtendersTail = nullptr;
  std::atomic<TzdEngineActions> esoExtendersActions{0};
  std::unique_ptr<TzdStringList> esoOptions;  // made on first set
  // Set by the first effective lookup that reaches the object. An object
  // that never had options and that no lookup went through changes no
  // value read from a chain when it goes (a cursor freed after every run
  // of a prepared statement): its destruction leaves the generation alone.
  std::atomic<bool> esoOptionsAsked{false};
  int32_t esoIgnoreSecurity = 0;
};

// Objects shared between sessions (folders, tables): the own options are
// read and written under a lock of their own.
class TzdLockedOptionsExtendableServerObject : public TzdExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdLockedOptionsExtendableServerObject, TzdExtendableServerObject)

  using TzdExtendableServerObject::TzdExtendableServerObject;
  ~TzdLockedOptionsExtendableServerObject() override;

 protected:
  uint32_t esoOptionClear(std::u16string_view aName) override;
  uint32_t esoOptionSet(std::u16string_view aName, std::u16string_view aValue) override;
  uint32_t esoOptionGet(std::u16string_view aName, std::u16string& aValue) override;
  uint32_t esoOptionList(TzdStringList& aList) override;

 private:
  template <class F>
  uint32_t UnderOptionsLock(F&& aWork);

  TzdPadlock* loesoOptionsLock = nullptr;  // owned; made on first use
};

// ---------------------------------------------------------------------------
// Extenders: plug-in objects a monitor attaches to an extendable object,
// told before and after each action they listen to. Make them with zdCreate
// (they attach in AfterConstruction); the object frees them when it goes,
// the monitor when it stops.

class TzdBaseEngineExtender : public TzdPersistent {
 public:
  ZD_DECLARE_CLASS(TzdBaseEngineExtender, TzdPersistent)

  // aActions: the actions to be told of (0: all of them).
  TzdBaseEngineExtender(TzdBaseEngineMonitor* aMonitor, TzdExtendableServerObject* aExtendableObject,
                        TzdEngineActions aActions = 0);
  ~TzdBaseEngineExtender() override;

  // Appends the extender to its monitor's list, then to its object's, and
  // adds its actions to the object's.
  void AfterConstruction() override;
  // Unlinks it from both lists.
  void BeforeDestruction() override;
  // The inherited values, then "Monitor" and "ExtendableObject".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  TzdBaseEngineMonitor* GetMonitor() const { return beeMonitor; }
  TzdExtendableServerObject* GetExtendableObject() const { return beeExtendableObject; }
  TzdEngineActions GetActions() const { return beeActions; }

  // E_NOINTERFACE here.
  virtual int32_t beeCreateInstance(const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                    const TzdInterfaceID& aInterfaceID, void** aInterface);
  // A result code; non-zero before an action vetoes it.
  virtual uint32_t Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) = 0;
  // Told when the object prepares its destruction; empty here.
  virtual void PrepareDestroy() {}

 private:
  friend class TzdExtendableServerObject;
  friend class TzdBaseEngineMonitor;

  // Leaves the object's list, then the monitor's.
  void Detach();
  // Claims the right to free the extender (the object or the monitor,
  // whoever comes first): true for the first caller.
  bool Claim() { return !beeClaimed.exchange(true); }
  // Frees every extender of a list (an object's or a monitor's, through
  // Next) that the caller claims; waits for the others to leave the list.
  template <auto Next>
  static void FreeClaimed(TzdPadlock* aLock, TzdBaseEngineExtender* const& aHead);

  TzdBaseEngineMonitor* beeMonitor = nullptr;
  TzdBaseEngineExtender* beeMonitorNext = nullptr;
  TzdBaseEngineExtender* beeMonitorPrev = nullptr;
  TzdExtendableServerObject* beeExtendableObject = nullptr;
  TzdBaseEngineExtender* beeExtendableObjectNext = nullptr;
  TzdBaseEngineExtender* beeExtendableObjectPrev = nullptr;
  TzdEngineActions beeActions = 0;
  bool beeInMonitor = false;  // under the monitor's lock
  bool beeInObject = false;   // under the object's extender lock
  std::atomic<bool> beeClaimed{false};
};

// ---------------------------------------------------------------------------
// The engine as its server objects see it: exception conversion, the
// monitors that hear of every extendable object, interfaces by name. The
// server's engine component (TzdBaseServerEngine) derives from it.

class TzdServerObjectEngine : public TzdStateComponent {
 public:
  ZD_DECLARE_CLASS(TzdServerObjectEngine, TzdStateComponent)

  explicit TzdServerObjectEngine(TzdCoreComponent* aOwner);
  ~TzdServerObjectEngine() override;

  // The exception as a code: the version is the object's MinVersion (the
  // thread's without an object), the text goes to the engine's event log
  // when logging is on, the object adds its exception data.
  virtual uint32_t bseConvertException(const std::exception_ptr& aException, TzdAbstractServerObject* aServerObject);
  // Raises the engine's exception class with aErrorCode (aText nil: the
  // code with the thread's pending text or its standard one).
  [[noreturn]] virtual void bseRaise(int64_t aErrorCode, const std::u16string* aText = nullptr) = 0;
  // Every started monitor hears of the object (under the monitors' read
  // lock).
  virtual void bseNotifyObjectCreated(TzdExtendableServerObject* aObject);
  virtual void bseNotifyObjectDestroyed(TzdExtendableServerObject* aObject);
  // "<ServerEngine>" asks the engine component itself; another name asks
  // each dependent component in turn (all of them for an empty name, else
  // those of that name, letter case ignored) until one answers.
  virtual int32_t bseCreateInstanceFor(TzdAbstractServerObject* aSession, std::u16string_view aName,
                                       const TzdInterfaceID& aClassID, IzdInterface* aOuter,
                                       const TzdInterfaceID& aInterfaceID, void** aInterface);
  // The engine that keeps the object counters (the server's engine
  // component), or nil: asked for every counted object made, so a virtual
  // call where a cast would search the class tree.
  virtual TzdBaseServerEngine* bseCountingEngine() { return nullptr; }

  // Dependents that are monitors join or leave the monitor list.
  void AddDependent(TzdComponent* aComponent) override;
  void RemoveDependent(TzdComponent* aComponent) override;
  int32_t GetMonitorCount();

 private:
  void ChangeMonitors(TzdBaseEngineMonitor* aMonitor, bool aAdd);

  std::unique_ptr<TzdListPortal, TzdFreeDeleter> bseMonitors;
  // The list's count, set under its write lock: an engine without monitors
  // (the usual case) makes and frees objects without taking the read lock.
  std::atomic<int32_t> bseMonitorCount{0};
};

// A monitor: a component linked with an engine that attaches extenders to
// the engine's objects as they are made.
class TzdBaseEngineMonitor : public TzdStateComponent {
 public:
  ZD_DECLARE_CLASS(TzdBaseEngineMonitor, TzdStateComponent)

  explicit TzdBaseEngineMonitor(TzdCoreComponent* aOwner);
  ~TzdBaseEngineMonitor() override;

  // Frees the extenders, then the component's destruction.
  void BeforeDestruction() override;

  TzdServerObjectEngine* GetServerEngine() const { return bemServerEngine.load(std::memory_order_acquire); }
  // The monitor must be inactive; unlinks the old engine, links the new.
  void SetServerEngine(TzdServerObjectEngine* aEngine);

  // Its engine's state: told before the engine stops and after it started.
  virtual void bemServerEngineStarted() {}
  virtual void bemServerEngineStopping() {}
  // An extendable object of the engine was made / is going.
  virtual void ExtendableObjectCreated(TzdExtendableServerObject*) {}
  virtual void ExtendableObjectDestroyed(TzdExtendableServerObject*) {}

  // The monitor follows its engine's state.
  bool DependsOn(TzdComponent* aComponent) override;
  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override;
  int32_t GetExtenderCount();

 protected:
  // A monitor that stops frees all its extenders.
  void DoStopping() override;

 private:
  friend class TzdBaseEngineExtender;

  // Frees every extender (one that its object frees meanwhile is left to
  // it).
  void FreeExtenders();

  std::atomic<TzdServerObjectEngine*> bemServerEngine{nullptr};
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> bemExtendersLock;
  TzdBaseEngineExtender* bemExtendersHead = nullptr;
  TzdBaseEngineExtender* bemExtendersTail = nullptr;
};
