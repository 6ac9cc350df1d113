// The engine's memory interface and its object base classes.
//
// Memory: engine buffers (records, keys, blocks, list arrays) come from the
// engine allocator through the zd* operations below, which raise
// EzdOutOfMemory when an allocation cannot be served and EzdInvalidPointer
// when a release is refused. The allocator behind them is chosen at build time
// (zdllMemoryBackend.h).
//
// Objects: engine objects are made with `new` through zdCreate, which runs
// AfterConstruction once the constructors are done, and destroyed through
// Free (or zdFree, which accepts nil), which runs the virtual
// BeforeDestruction before deleting. Reference-counted objects
// (TzdInterfacedObject) are used through interfaces derived from IzdInterface
// and held by TzdInterfaceRef.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "engine/base/zdllMemoryBackend.h"
#include "engine/base/zdllRuntime.h"

// ---------------------------------------------------------------------------
// Start-up and failures

// Reference-counted start-up and shut-down of the allocator. The allocator is
// also set up on first use and then kept for the life of the process, so that
// buffers made before the ordered start-up runs are served too.
void zdllMemoryManagerStartup();
void zdllMemoryManagerShutdown();

// The allocator in use.
const TzdMemoryBackend& zdMMBackend();

// The runtime's allocation failures, with the runtime's texts.
[[noreturn]] void zdRaiseOutOfMemory();
[[noreturn]] void zdRaiseInvalidPointer();

// ---------------------------------------------------------------------------
// Buffers

// A buffer of aSize bytes; nil for 0.
void* zdGetMem(size_t aSize);
template <class T>
void zdGetMem(T*& aPointer, size_t aSize) {
  aPointer = static_cast<T*>(zdGetMem(aSize));
}
// As zdGetMem, zero-filled.
void* zdAllocMem(size_t aSize);

// Resizes the buffer held in aPointer: nil and 0 do nothing; nil allocates;
// 0 clears the variable and frees the buffer; otherwise the buffer is resized
// (possibly moved). When memory is exhausted aPointer keeps its value.
void zdReallocMemPtr(void*& aPointer, size_t aSize);
template <class T>
void zdReallocMem(T*& aPointer, size_t aSize) {
  void* p = const_cast<std::remove_cv_t<T>*>(aPointer);
  zdReallocMemPtr(p, aSize);
  aPointer = static_cast<T*>(p);
}

// Frees a buffer; nil is ignored.
void zdFreeMem(void* aPointer);

// Clears the variable with an atomic exchange, then frees what it held.
template <class T>
void zdFreeMemAndNil(T*& aPointer) {
  T* old = std::atomic_ref<T*>(aPointer).exchange(nullptr);
  zdFreeMem(const_cast<std::remove_cv_t<T>*>(old));
}

// ---------------------------------------------------------------------------
// Item pools

// A pool of items of one size, got once with zdGetPool and kept by value.
class TzdMemoryPool {
 public:
  TzdMemoryPool() = default;
  explicit TzdMemoryPool(TzdMMPoolHandle aHandle) : mpHandle(aHandle) {}

  // An item; EzdOutOfMemory when none can be had.
  void* Alloc() const;
  // Clears the variable with an atomic exchange, then releases what it held.
  template <class T>
  void Dispose(T*& aPointer) const {
    T* old = std::atomic_ref<T*>(aPointer).exchange(nullptr);
    DisposeDirect(const_cast<std::remove_cv_t<T>*>(old));
  }
  // Releases an item; nil is ignored. EzdInvalidPointer when refused.
  void DisposeDirect(void* aPointer) const;

  TzdMMPoolHandle GetHandle() const { return mpHandle; }

 private:
  TzdMMPoolHandle mpHandle = 0;
};

TzdMemoryPool zdGetPool(size_t aItemSize);

// ---------------------------------------------------------------------------
// Blocks

// The record of a block class, passed to zdMMBlockAlloc and
// zdMMBlockFreeAndNil.
struct TzdMMBlockClass {
  TzdBlockSizeAll Index = zdbs4k;
  uint32_t Shift = 0;
  uint32_t Size = 0;
};
extern const TzdMMBlockClass zdMMBlockClasses[kzdBlockClassCount];

// A block of the class, aligned to its size; EzdOutOfMemory when none.
void* zdMMBlockAlloc(const TzdMMBlockClass& aClass);
// Clears the variable with an atomic exchange, then releases the block it
// held (nil is ignored); EzdInvalidPointer when the block is refused.
void zdMMBlockFree(const TzdMMBlockClass& aClass, void* aBlock);
template <class T>
void zdMMBlockFreeAndNil(const TzdMMBlockClass& aClass, T*& aPointer) {
  T* old = std::atomic_ref<T*>(aPointer).exchange(nullptr);
  zdMMBlockFree(aClass, const_cast<std::remove_cv_t<T>*>(old));
}

inline constexpr int kzdBlockHandleBatch = 256;
using TzdMMBlockHandles = std::array<TzdMMBlockHandle, kzdBlockHandleBatch>;
using TzdMMBlockAddresses = std::array<void*, kzdBlockHandleBatch>;

// A handle of a new block of class aClassIndex (0 to 5); EzdOutOfMemory when
// none can be had.
TzdMMBlockHandle zdMMAllocBlockHandle(int aClassIndex);
// 256 handles; when one cannot be had, those already taken are freed and
// EzdOutOfMemory is raised.
void zdMMAllocBlockHandles(int aClassIndex, TzdMMBlockHandles& aHandles);
// EzdInvalidPointer when the handle is refused.
void zdMMFreeBlockHandle(TzdMMBlockHandle aHandle);
// The block's address; EzdOutOfMemory when it cannot be mapped.
void* zdMMMapBlockHandle(TzdMMBlockHandle aHandle);
// EzdInvalidPointer when aAddress is not the mapping of aHandle.
void zdMMUnmapBlockHandle(TzdMMBlockHandle aHandle, void* aAddress);
// The same for 256 handles at once.
void zdMMMapBlockHandles(const TzdMMBlockHandles& aHandles, TzdMMBlockAddresses& aAddresses);
void zdMMUnmapBlockHandles(const TzdMMBlockHandles& aHandles, const TzdMMBlockAddresses& aAddresses);

// The shared 64 KB block of zeros; writing to it faults.
const void* zdMMZeroBlock();

// ---------------------------------------------------------------------------
// State of the allocator

// Large-page memory is never used.
inline bool zdMMAWESupported() { return false; }
inline bool zdMMAWEActive() { return false; }
// Runs a cleanup pass of the allocator and waits for it (at most 10 s).
void zdMMTriggerCleanup();
bool zdMMPhysicalEmergency();
// True once an emergency reserve of address space has been drawn on.
bool zdMMChunkEmergency();
void zdMMGetStatistics(TzdMMStatistics& aStatistics);

// ---------------------------------------------------------------------------
// Objects

// Declares the virtual ClassName of a class: its exact name, which stored data
// and registries use.
#define ZD_CLASS_NAME(Name) \
  const char16_t* ClassName() const override { return u## #Name; }

class TzdObject {
 public:
  TzdObject() = default;
  TzdObject(const TzdObject&) = delete;
  TzdObject& operator=(const TzdObject&) = delete;
  virtual ~TzdObject() = default;

  virtual const char16_t* ClassName() const { return u"TzdObject"; }

  // Run by zdCreate after the constructors; an override calls the inherited
  // one.
  virtual void AfterConstruction() {}
  // Run by Free before the destructors, while the object is whole; an
  // override calls the inherited one.
  virtual void BeforeDestruction() {}

  // Destroys the object: BeforeDestruction, then delete. Does nothing while
  // the object is already being destroyed. Use zdFree for a pointer that may
  // be nil.
  virtual void Free();

  bool GetDestroying() const { return oDestroying; }

 protected:
  // BeforeDestruction and delete, once. When BeforeDestruction raises, the
  // object is left alive and the failure passes on.
  void DestroyObject();

 private:
  bool oDestroying = false;
};

// Free that accepts nil.
inline void zdFree(TzdObject* aObject) {
  if (aObject != nullptr) aObject->Free();
}

// Makes an object and runs AfterConstruction; when that raises the object is
// deleted and the failure passes on.
template <class T, class... TArgs>
T* zdCreate(TArgs&&... aArgs) {
  T* object = new T(std::forward<TArgs>(aArgs)...);
  try {
    object->AfterConstruction();
  } catch (...) {
    delete object;
    throw;
  }
  return object;
}

// Clears the variable with an atomic exchange, then destroys the object it
// held (nil is ignored).
template <class T>
void zdFreeAndNil(T*& aObject) {
  T* old = std::atomic_ref<T*>(aObject).exchange(nullptr);
  if (old == nullptr) return;
  if constexpr (std::is_base_of_v<TzdObject, T>) {
    old->Free();
  } else {
    delete old;
  }
}

// Lazy creation of a shared object in a variable that starts nil: the first
// thread to find it nil makes the object with aMake and installs it; every
// caller gets the installed object. Installation is serialised by one
// process-wide lock (taken only while the variable is nil), so that a thread
// that later reads the variable plainly, after a call here, sees the object.
std::mutex& zdLazyInstallLock();
template <class T, class TMake>
T* zdInstallLazily(T*& aVariable, TMake&& aMake) {
  std::atomic_ref<T*> variable(aVariable);
  T* installed = variable.load(std::memory_order_acquire);
  if (installed != nullptr) return installed;
  std::lock_guard<std::mutex> guard(zdLazyInstallLock());
  installed = variable.load(std::memory_order_acquire);
  if (installed == nullptr) {
    installed = aMake();
    variable.store(installed, std::memory_order_release);
  }
  return installed;
}

// A deleter for std::unique_ptr that destroys through Free.
struct TzdFreeDeleter {
  void operator()(TzdObject* aObject) const { zdFree(aObject); }
};

// ---------------------------------------------------------------------------
// Interfaces

struct TzdInterfaceID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TzdInterfaceID& a, const TzdInterfaceID& b) {
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
  }
};

inline constexpr int32_t kzdS_OK = 0;
inline constexpr int32_t kzdE_NOINTERFACE = static_cast<int32_t>(0x80004002u);

// The root of every interface. Interfaces derive from it virtually, so that a
// class implementing several of them has one reference count.
class IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  // kzdS_OK and a counted reference in *aObject, or kzdE_NOINTERFACE and nil.
  virtual int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) = 0;
  // The new count.
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IzdInterface() = default;
};

// A counted interface reference: adds a reference when set, drops it when
// cleared or destroyed.
template <class I>
class TzdInterfaceRef {
 public:
  TzdInterfaceRef() = default;
  TzdInterfaceRef(std::nullptr_t) {}
  TzdInterfaceRef(I* aInterface) : irInterface(aInterface) {
    if (irInterface != nullptr) irInterface->AddRef();
  }
  TzdInterfaceRef(const TzdInterfaceRef& aOther) : TzdInterfaceRef(aOther.irInterface) {}
  TzdInterfaceRef(TzdInterfaceRef&& aOther) noexcept : irInterface(std::exchange(aOther.irInterface, nullptr)) {}
  TzdInterfaceRef& operator=(TzdInterfaceRef aOther) noexcept {
    std::swap(irInterface, aOther.irInterface);
    return *this;
  }
  ~TzdInterfaceRef() { Reset(); }

  // Takes over a reference already counted for the caller.
  static TzdInterfaceRef Adopt(I* aInterface) {
    TzdInterfaceRef result;
    result.irInterface = aInterface;
    return result;
  }

  void Reset() {
    I* old = std::exchange(irInterface, nullptr);
    if (old != nullptr) old->Release();
  }
  // Gives up the reference without dropping it.
  I* Detach() { return std::exchange(irInterface, nullptr); }

  I* Get() const { return irInterface; }
  I* operator->() const { return irInterface; }
  explicit operator bool() const { return irInterface != nullptr; }

  // The object's interface J, or nil when it has none.
  template <class J>
  TzdInterfaceRef<J> Query() const {
    void* result = nullptr;
    if (irInterface == nullptr || irInterface->QueryInterface(J::IID, &result) != kzdS_OK) return {};
    return TzdInterfaceRef<J>::Adopt(static_cast<J*>(result));
  }

 private:
  I* irInterface = nullptr;
};

// Hands out aInterface from FindInterface.
template <class I>
IzdInterface* zdOfferInterface(I* aInterface, void** aObject) {
  *aObject = aInterface;
  return aInterface;
}

// ---------------------------------------------------------------------------
// TzdInterfacedObject: reference counted. The count is 1 while the object is
// being built, so that references taken and dropped inside constructors do
// not destroy it, and 0 once zdCreate has run AfterConstruction. The release
// that brings it to 0 destroys it, unless the object is kept alive: then only
// Free (or a later release after Free) destroys it. Destruction happens once
// even when several threads release to 0 at the same time.

class TzdInterfacedObject : public TzdObject, public virtual IzdInterface {
 public:
  explicit TzdInterfacedObject(bool aKeepAlive = false);
  ZD_CLASS_NAME(TzdInterfacedObject)

  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override;
  int32_t Release() override;

  void AfterConstruction() override;
  // EzdInvalidPointer while references are left.
  void BeforeDestruction() override;
  // Holds a reference meanwhile; clears the keep-alive flag (after telling
  // KeepAliveCleared); the object is destroyed when no other reference is
  // left.
  void Free() override;

  int32_t GetRefCount() const;
  bool GetKeepAlive() const;

 protected:
  // Called by Free before it clears the keep-alive flag.
  virtual void KeepAliveCleared() {}
  // The interface aIID of this object (not counted) and its IzdInterface
  // part, or nil. An override handles its own interfaces and calls the
  // inherited one for the rest.
  virtual IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject);

 private:
  // The count (low 32 bits) and the keep-alive flag (bit 32) in one word, so
  // that a release sees the flag as it was when the count reached 0.
  static constexpr uint64_t kKeepAliveBit = static_cast<uint64_t>(1) << 32;
  std::atomic<uint64_t> ioState{1};
  // 1 once the destruction by the last release has been claimed.
  std::atomic<int32_t> ioReleased{0};
};

// Makes an interfaced object and returns it as its interface I.
template <class I, class T, class... TArgs>
TzdInterfaceRef<I> zdCreateInterfaced(TArgs&&... aArgs) {
  T* object = zdCreate<T>(std::forward<TArgs>(aArgs)...);
  return TzdInterfaceRef<I>(static_cast<I*>(object));
}

// ---------------------------------------------------------------------------
// TzdAggregatableObject: an interfaced object that can be part of another
// object's (the host's) identity. The IzdInterface it publishes itself runs
// the Obj* operations (acting on the object); the further interfaces a
// descendant publishes through TzdDelegatedInterface run the Delegating*
// operations, which act on the host when there is one, so that a reference to
// such an interface keeps the host alive and a query through it reaches the
// host's interfaces.

class TzdAggregatableObject : public TzdInterfacedObject {
 public:
  // aHost: the controlling object's IzdInterface, not counted.
  explicit TzdAggregatableObject(IzdInterface* aHost, bool aKeepAlive = false);
  ZD_CLASS_NAME(TzdAggregatableObject)

  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override {
    return ObjQueryInterface(aIID, aObject);
  }
  int32_t AddRef() override { return ObjAddRef(); }
  int32_t Release() override { return ObjRelease(); }

  virtual int32_t ObjQueryInterface(const TzdInterfaceID& aIID, void** aObject);
  virtual int32_t ObjAddRef();
  virtual int32_t ObjRelease();
  virtual int32_t DelegatingQueryInterface(const TzdInterfaceID& aIID, void** aObject);
  virtual int32_t DelegatingAddRef();
  virtual int32_t DelegatingRelease();

  // The host as a counted reference (nil without one).
  TzdInterfaceRef<IzdInterface> GetHost() const { return TzdInterfaceRef<IzdInterface>(aoHost); }

 private:
  IzdInterface* aoHost = nullptr;
};

// Base of a member object through which an aggregatable object publishes a
// further interface I: its IzdInterface part is the owner's delegating
// operations. A descendant implements I's own operations and offers the
// member from FindInterface.
template <class I>
class TzdDelegatedInterface : public I {
 public:
  explicit TzdDelegatedInterface(TzdAggregatableObject* aOwner) : diOwner(aOwner) {}
  TzdDelegatedInterface(const TzdDelegatedInterface&) = delete;
  TzdDelegatedInterface& operator=(const TzdDelegatedInterface&) = delete;

  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override {
    return diOwner->DelegatingQueryInterface(aIID, aObject);
  }
  int32_t AddRef() override { return diOwner->DelegatingAddRef(); }
  int32_t Release() override { return diOwner->DelegatingRelease(); }

 protected:
  TzdAggregatableObject* GetOwner() const { return diOwner; }

 private:
  TzdAggregatableObject* diOwner = nullptr;
};

// ---------------------------------------------------------------------------
// Lifetime monitors: a watcher holds a monitor's IzdLifetimeMonitorRef and
// asks IsAlive; the monitor outlives the object as long as watchers hold it.

class IzdLifetimeMonitorObject : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x7137B921, 0x9BBE, 0x4943, {0x90, 0xD7, 0x69, 0xFE, 0x38, 0xDF, 0x79, 0x94}};
  virtual void SetDead() = 0;

 protected:
  ~IzdLifetimeMonitorObject() = default;
};

class IzdLifetimeMonitorRef : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0xB653B08D, 0x95B4, 0x4219, {0x99, 0x29, 0x4B, 0x51, 0x94, 0x42, 0x26, 0xF9}};
  virtual bool IsAlive() = 0;

 protected:
  ~IzdLifetimeMonitorRef() = default;
};

class TzdLifetimeMonitor : public TzdInterfacedObject, public IzdLifetimeMonitorRef {
 public:
  explicit TzdLifetimeMonitor(bool aKeepAlive = false) : TzdInterfacedObject(aKeepAlive) {}
  ZD_CLASS_NAME(TzdLifetimeMonitor)

  // True while the object lives: not marked dead and still referenced
  // through the object's side.
  bool IsAlive() override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

 private:
  // The tracked object's side: its references are also counted apart.
  class TObjectSide : public IzdLifetimeMonitorObject {
   public:
    explicit TObjectSide(TzdLifetimeMonitor* aMonitor) : osMonitor(aMonitor) {}
    int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override {
      return osMonitor->QueryInterface(aIID, aObject);
    }
    int32_t AddRef() override;
    int32_t Release() override;
    void SetDead() override { osMonitor->ltmIsDead.store(true); }

   private:
    TzdLifetimeMonitor* osMonitor = nullptr;
  };

  std::atomic<int32_t> ltmObjectRefCount{0};
  std::atomic<bool> ltmIsDead{false};
  TObjectSide ltmObjectSide{this};
};

class TzdLifetimeTrackedObject : public TzdObject {
 public:
  TzdLifetimeTrackedObject() = default;
  ~TzdLifetimeTrackedObject() override;
  ZD_CLASS_NAME(TzdLifetimeTrackedObject)

  // The object's monitor, made on first use (threads asking at once get the
  // same one).
  TzdInterfaceRef<IzdLifetimeMonitorRef> GetLifetimeMontior();
  // Marks the monitor dead.
  void BeforeDestruction() override;

 private:
  std::atomic<IzdLifetimeMonitorObject*> ltoLifetimeMonitor{nullptr};
};
