/*
 * Carries each memory request to the one backend the build selects, and supplies the lifetime
 * rules of the reference-counted object classes. The memory calls pass through Backend(), which
 * sets the backend up on first use, and turn a nil, zero, false or non-zero failure result into
 * EzdOutOfMemory or EzdInvalidPointer. The object classes keep count and keep-alive flag in one
 * atomic word, and destruction runs through DestroyObject, which calls BeforeDestruction before
 * deleting. Lifetime monitors build on that count, so that a watcher can hold a monitor that
 * outlives the object it tells about.
 */
#include "engine/base/zdllMemoryManager.h"

#include <cstring>

#ifdef ZD_NATIVE_ALLOCATOR
#include "engine/base/zdllMemoryManagerImpl.h"
#endif

namespace {

const TzdMemoryBackend& ChosenBackend() {
#ifdef ZD_NATIVE_ALLOCATOR
  return zdNativeMemoryBackend();
#else
  return zdMallocMemoryBackend();
#endif
}

// Set up on first use; the reference taken here is kept for the life of the
// process, since buffers may be released by destructors running at exit.
const TzdMemoryBackend& Backend() {
  // The language runs this initialiser once and makes other threads wait for it. If AddRef raises,
  // the static stays uninitialised and the next call tries again.
  static const TzdMemoryBackend& backend = []() -> const TzdMemoryBackend& {
    const TzdMemoryBackend& chosen = ChosenBackend();
    chosen.AddRef();
    return chosen;
  }();
  return backend;
}

// Turns a plain index into a class; 0 to 5 are accepted. The check comes before the cast because
// the class later indexes tables of six entries.
TzdBlockSizeAll CheckedClass(int aClassIndex) {
  zdAssert(aClassIndex >= 0 && aClassIndex < kzdBlockClassCount, u"zdllMemoryManager");
  return static_cast<TzdBlockSizeAll>(aClassIndex);
}

}  // namespace

// Adds a reference on top of the one Backend() keeps: a first call here leaves the count at 2, and
// the matching shutdown brings it back to 1, so a balanced pair never tears the backend down.
void zdllMemoryManagerStartup() { Backend().AddRef(); }

void zdllMemoryManagerShutdown() { Backend().Release(); }

const TzdMemoryBackend& zdMMBackend() { return Backend(); }

void zdRaiseOutOfMemory() { throw EzdOutOfMemory(u"M\u00E9moire insuffisante"); }

void zdRaiseInvalidPointer() { throw EzdInvalidPointer(u"Op\u00E9ration de pointeur incorrecte"); }

// --- buffers ------------------------------------------------------------------

void* zdGetMem(size_t aSize) {
  // A size of 0 gives nil rather than a minimal block, which zdFreeMem and zdReallocMemPtr both
  // accept.
  if (aSize == 0) return nullptr;
#ifdef ZD_NATIVE_ALLOCATOR
  // Called only for its effect: the process manager is used directly below, so the set-up has to
  // be done first.
  Backend();
  void* p = zdmmProcessManager()->GetMem(aSize);
#else
  void* p = Backend().GetMem(aSize);
#endif
  if (p == nullptr) zdRaiseOutOfMemory();
  return p;
}

void* zdAllocMem(size_t aSize) {
  void* p = zdGetMem(aSize);
  // p is nil only for a size of 0, since exhausted memory has already raised.
  if (p != nullptr) std::memset(p, 0, aSize);
  return p;
}

// Covers four cases by pointer and size: nil and 0 does nothing, nil and a size allocates, a
// buffer and 0 frees, a buffer and a size resizes.
void zdReallocMemPtr(void*& aPointer, size_t aSize) {
  if (aPointer == nullptr) {
    if (aSize != 0) aPointer = zdGetMem(aSize);
    return;
  }
  if (aSize == 0) {
    void* old = aPointer;
    // Cleared before the release, so that the caller's variable holds no stale address even if
    // zdFreeMem raises.
    aPointer = nullptr;
    zdFreeMem(old);
    return;
  }
#ifdef ZD_NATIVE_ALLOCATOR
  Backend();
  void* p = zdmmProcessManager()->ReallocMem(aPointer, aSize);
#else
  void* p = Backend().ReallocMem(aPointer, aSize);
#endif
  // Raised before the assignment: the old buffer is still live and aPointer still names it.
  if (p == nullptr) zdRaiseOutOfMemory();
  aPointer = p;
}

void zdFreeMem(void* aPointer) {
  if (aPointer == nullptr) return;
#ifdef ZD_NATIVE_ALLOCATOR
  Backend();
  if (zdmmProcessManager()->FreeMem(aPointer) != 0) zdRaiseInvalidPointer();
#else
  if (Backend().FreeMem(aPointer) != 0) zdRaiseInvalidPointer();
#endif
}

// --- pools --------------------------------------------------------------------

TzdMemoryPool zdGetPool(size_t aItemSize) { return TzdMemoryPool(Backend().GetPool(aItemSize)); }

void* TzdMemoryPool::Alloc() const {
  void* p = Backend().PoolAlloc(mpHandle);
  if (p == nullptr) zdRaiseOutOfMemory();
  return p;
}

void TzdMemoryPool::DisposeDirect(void* aPointer) const {
  if (aPointer == nullptr) return;
  if (Backend().PoolDispose(mpHandle, aPointer) != 0) zdRaiseInvalidPointer();
}

// --- blocks -------------------------------------------------------------------

const TzdMMBlockClass zdMMBlockClasses[kzdBlockClassCount] = {
    {zdbs4k, 12, 1u << 12},  {zdbs8k, 13, 1u << 13},  {zdbs16k, 14, 1u << 14},
    {zdbs32k, 15, 1u << 15}, {zdbs64k, 16, 1u << 16}, {zdbs4M, 22, 1u << 22},
};

void* zdMMBlockAlloc(const TzdMMBlockClass& aClass) {
  void* p = Backend().BlockAlloc(CheckedClass(aClass.Index));
  if (p == nullptr) zdRaiseOutOfMemory();
  return p;
}

// Nil is ignored; a block released through a class other than its own raises EzdInvalidPointer.
void zdMMBlockFree(const TzdMMBlockClass& aClass, void* aBlock) {
  if (aBlock == nullptr) return;
  if (!Backend().BlockFree(CheckedClass(aClass.Index), aBlock)) zdRaiseInvalidPointer();
}

TzdMMBlockHandle zdMMAllocBlockHandle(int aClassIndex) {
  TzdMMBlockHandle h = Backend().AllocBlockHandle(CheckedClass(aClassIndex));
  if (h == 0) zdRaiseOutOfMemory();
  return h;
}

// Fills the whole batch or nothing. If the third allocation fails (i = 2), handles 0 and 1 are
// freed and zeroed, handle 2 is already 0, and later elements keep what they held.
void zdMMAllocBlockHandles(int aClassIndex, TzdMMBlockHandles& aHandles) {
  TzdBlockSizeAll blockClass = CheckedClass(aClassIndex);
  const TzdMemoryBackend& backend = Backend();
  for (int i = 0; i < kzdBlockHandleBatch; ++i) {
    aHandles[i] = backend.AllocBlockHandle(blockClass);
    if (aHandles[i] == 0) {
      for (int j = 0; j < i; ++j) {
        backend.FreeBlockHandle(aHandles[j]);
        aHandles[j] = 0;
      }
      zdRaiseOutOfMemory();
    }
  }
}

// Unlike the block and buffer releases, this has no pass for an empty value: handle 0 raises.
void zdMMFreeBlockHandle(TzdMMBlockHandle aHandle) {
  if (!Backend().FreeBlockHandle(aHandle)) zdRaiseInvalidPointer();
}

void* zdMMMapBlockHandle(TzdMMBlockHandle aHandle) {
  void* p = Backend().MapBlockHandle(aHandle);
  if (p == nullptr) zdRaiseOutOfMemory();
  return p;
}

void zdMMUnmapBlockHandle(TzdMMBlockHandle aHandle, void* aAddress) {
  if (!Backend().UnmapBlockHandle(aHandle, aAddress)) zdRaiseInvalidPointer();
}

void zdMMMapBlockHandles(const TzdMMBlockHandles& aHandles, TzdMMBlockAddresses& aAddresses) {
  for (int i = 0; i < kzdBlockHandleBatch; ++i) aAddresses[i] = zdMMMapBlockHandle(aHandles[i]);
}

void zdMMUnmapBlockHandles(const TzdMMBlockHandles& aHandles, const TzdMMBlockAddresses& aAddresses) {
  for (int i = 0; i < kzdBlockHandleBatch; ++i) zdMMUnmapBlockHandle(aHandles[i], aAddresses[i]);
}

const void* zdMMZeroBlock() { return Backend().ZeroBlock(); }

// --- state --------------------------------------------------------------------

void zdMMTriggerCleanup() { Backend().TriggerCleanup(); }

bool zdMMPhysicalEmergency() {
  const TzdMemoryBackend& backend = Backend();
  // The backend may leave this entry null, which counts as no emergency.
  return backend.PhysicalEmergency != nullptr && backend.PhysicalEmergency();
}

bool zdMMChunkEmergency() {
  const TzdMemoryBackend& backend = Backend();
  return backend.ChunkEmergency != nullptr && backend.ChunkEmergency();
}

void zdMMGetStatistics(TzdMMStatistics& aStatistics) { Backend().GetStatistics(aStatistics); }

// A bare mutex outside the lock order: the ranked locks are built on this
// unit, and the lock is taken by the calls that make them (a lazily made
// padlock is made and locked under it). What runs under it never waits: the
// padlock it locks is new and not yet published.
std::mutex& zdLazyInstallLock() {
  // Allocated and never destroyed, so that destructors running at exit can still take it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// --- TzdObject ----------------------------------------------------------------

void TzdObject::Free() { DestroyObject(); }

void TzdObject::DestroyObject() {
  // A nested call made while BeforeDestruction or the destructor runs returns here, so the object
  // is deleted once.
  if (oDestroying) return;
  oDestroying = true;
  try {
    BeforeDestruction();
  } catch (...) {
    // The object is still whole, so the mark is taken back and a later call can try again.
    oDestroying = false;
    throw;
  }
  delete this;
}

// --- TzdInterfacedObject -------------------------------------------------------

TzdInterfacedObject::TzdInterfacedObject(bool aKeepAlive) : ioState(1 | (aKeepAlive ? kKeepAliveBit : 0)) {}

int32_t TzdInterfacedObject::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  IzdInterface* entry = FindInterface(aIID, aObject);
  if (entry == nullptr) {
    *aObject = nullptr;
    return kzdE_NOINTERFACE;
  }
  // Counted through the interface found, not through this: an interface with its own AddRef, such
  // as the monitor's object side, thereby keeps its own count.
  entry->AddRef();
  return kzdS_OK;
}

IzdInterface* TzdInterfacedObject::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdInterface::IID) return zdOfferInterface<IzdInterface>(this, aObject);
  return nullptr;
}

int32_t TzdInterfacedObject::AddRef() {
  return static_cast<int32_t>(static_cast<uint32_t>(ioState.fetch_add(1) + 1));
}

int32_t TzdInterfacedObject::Release() {
  // One atomic step yields both the new count (low 32 bits) and the keep-alive bit, so the test
  // below sees a consistent pair.
  uint64_t state = ioState.fetch_sub(1) - 1;
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(state));
  if (count == 0 && (state & kKeepAliveBit) == 0) {
    int32_t expected = 0;
    // The count can return to 0 when references are taken and dropped during destruction; only the
    // first to set ioReleased destroys.
    if (ioReleased.compare_exchange_strong(expected, 1)) DestroyObject();
  }
  return count;
}

void TzdInterfacedObject::AfterConstruction() {
  TzdObject::AfterConstruction();
  // Drops the constructor's initial 1, which kept references taken and dropped during construction
  // from destroying the object. A plain subtraction is used because Release would destroy it at 0.
  ioState.fetch_sub(1);
}

void TzdInterfacedObject::BeforeDestruction() {
  // Refuses destruction while references remain; DestroyObject then leaves the object undeleted.
  if (GetRefCount() != 0) zdRaiseInvalidPointer();
  TzdObject::BeforeDestruction();
}

void TzdInterfacedObject::Free() {
  if (GetDestroying()) return;
  // Holds the object while KeepAliveCleared runs. With no other reference the count goes 0, 1, 0
  // and the last Release destroys; with one outside reference it goes 1, 2, 1 and the object lives
  // until that one is dropped.
  AddRef();
  if ((ioState.load() & kKeepAliveBit) != 0) {
    try {
      KeepAliveCleared();
    } catch (...) {
      // The keep-alive bit is still set here, so this only undoes the AddRef and cannot destroy
      // the object.
      Release();
      throw;
    }
    ioState.fetch_and(~kKeepAliveBit);
  }
  Release();
}

int32_t TzdInterfacedObject::GetRefCount() const {
  return static_cast<int32_t>(static_cast<uint32_t>(ioState.load()));
}

bool TzdInterfacedObject::GetKeepAlive() const { return (ioState.load() & kKeepAliveBit) != 0; }

// --- TzdAggregatableObject ------------------------------------------------------

TzdAggregatableObject::TzdAggregatableObject(IzdInterface* aHost, bool aKeepAlive)
    : TzdInterfacedObject(aKeepAlive), aoHost(aHost) {}

// The Obj calls act on this object's own interfaces and count, past any host. The qualified name
// bypasses virtual dispatch, so an override that delegates is not entered again.
int32_t TzdAggregatableObject::ObjQueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  return TzdInterfacedObject::QueryInterface(aIID, aObject);
}

int32_t TzdAggregatableObject::ObjAddRef() { return TzdInterfacedObject::AddRef(); }

int32_t TzdAggregatableObject::ObjRelease() { return TzdInterfacedObject::Release(); }

int32_t TzdAggregatableObject::DelegatingQueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aoHost != nullptr) return aoHost->QueryInterface(aIID, aObject);
  return ObjQueryInterface(aIID, aObject);
}

// With a host, references are counted on the host alone, and this object's own count does not
// move.
int32_t TzdAggregatableObject::DelegatingAddRef() {
  if (aoHost != nullptr) return aoHost->AddRef();
  return ObjAddRef();
}

int32_t TzdAggregatableObject::DelegatingRelease() {
  if (aoHost != nullptr) return aoHost->Release();
  return ObjRelease();
}

// --- lifetime monitors -----------------------------------------------------------

bool TzdLifetimeMonitor::IsAlive() { return !ltmIsDead.load() && ltmObjectRefCount.load() > 0; }

IzdInterface* TzdLifetimeMonitor::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdLifetimeMonitorRef::IID) return zdOfferInterface<IzdLifetimeMonitorRef>(this, aObject);
  // Hands out the separate object side, so that references held by the watched object are told
  // apart from those of watchers.
  if (aIID == IzdLifetimeMonitorObject::IID) return zdOfferInterface<IzdLifetimeMonitorObject>(&ltmObjectSide, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

int32_t TzdLifetimeMonitor::TObjectSide::AddRef() {
  // Each object-side reference is counted twice: here for IsAlive, and on the monitor itself to
  // keep it in memory.
  osMonitor->ltmObjectRefCount.fetch_add(1);
  return osMonitor->AddRef();
}

int32_t TzdLifetimeMonitor::TObjectSide::Release() {
  // Lowered first, because the Release that follows may delete the monitor.
  osMonitor->ltmObjectRefCount.fetch_sub(1);
  return osMonitor->Release();
}

TzdLifetimeTrackedObject::~TzdLifetimeTrackedObject() {
  IzdLifetimeMonitorObject* monitor = ltoLifetimeMonitor.exchange(nullptr);
  if (monitor != nullptr) monitor->Release();
}

// Makes the monitor on first request. Threads may each build a candidate, but the compare-exchange
// installs one and all of them use that one.
TzdInterfaceRef<IzdLifetimeMonitorRef> TzdLifetimeTrackedObject::GetLifetimeMontior() {
  IzdLifetimeMonitorObject* monitor = ltoLifetimeMonitor.load();
  if (monitor == nullptr) {
    TzdInterfaceRef<IzdLifetimeMonitorObject> candidate =
        zdCreateInterfaced<IzdLifetimeMonitorRef, TzdLifetimeMonitor>(false).Query<IzdLifetimeMonitorObject>();
    IzdLifetimeMonitorObject* expected = nullptr;
    if (ltoLifetimeMonitor.compare_exchange_strong(expected, candidate.Get())) {
      monitor = candidate.Detach();  // the field keeps this reference
    } else {
      monitor = expected;  // another thread won; the candidate goes with its reference
    }
  }
  void* watcherSide = nullptr;
  // The query adds a reference for the caller, which the returned ref takes over without counting
  // again.
  monitor->QueryInterface(IzdLifetimeMonitorRef::IID, &watcherSide);
  return TzdInterfaceRef<IzdLifetimeMonitorRef>::Adopt(static_cast<IzdLifetimeMonitorRef*>(watcherSide));
}

void TzdLifetimeTrackedObject::BeforeDestruction() {
  IzdLifetimeMonitorObject* monitor = ltoLifetimeMonitor.load();
  // Marks the monitor dead before deletion begins, so watchers stop seeing a live object while its
  // destructors run; the destructor later drops the field's reference.
  if (monitor != nullptr) monitor->SetDead();
  TzdObject::BeforeDestruction();
}
