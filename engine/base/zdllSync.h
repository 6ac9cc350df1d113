// The engine's locks and events: the re-entrant padlock, auto-reset events
// with recycled handles, a thread-safe stack of pointers, reference-counted
// manual-reset events with a bounded cache, and the per-thread callback slot.
// The read/write portal is in zdllSyncPortal.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "platform/os/zdosEvent.h"

// Creates the global event pool (250 events, 2500 retained); shut-down frees
// it and every cached manual event.
void zdllSyncStartup();
void zdllSyncShutdown();

// ---------------------------------------------------------------------------
// Lock ranks
//
// Every padlock and portal carries a rank, and so does every ranked mutex
// (TzdRankedMutex, below). A thread that holds ranked locks may take
// another ranked lock only when its rank is at least the highest rank it
// holds (locks of one rank, such as the content locks of two tables, are
// taken in an order of their own); taking again a padlock or portal it
// holds already is always fine (a ranked mutex is not re-entrant). Debug
// builds check this whenever a thread takes a lock and raise the assertion
// failure, naming both ranks, before it waits; release builds check
// nothing. Unranked locks (kzdLockRankNone) take no part.
//
// The ranks are named constants, spaced so that later layers can place
// their own between them (kzdLockRankTableContent + 50, ...); the table of
// ranks in use is in docs/conventions.md.
using TzdLockRank = uint32_t;

inline constexpr TzdLockRank kzdLockRankNone = 0;
// The server's structure locks, in the order the engine takes them: the
// folder list, a folder's databases and tables, a table's cursors.
inline constexpr TzdLockRank kzdLockRankEngineFolders = 1000;
inline constexpr TzdLockRank kzdLockRankFolderTables = 2000;
inline constexpr TzdLockRank kzdLockRankTableCursors = 3000;
// The table content locks (portals), taken per transaction level.
inline constexpr TzdLockRank kzdLockRankTableContent = 4000;
// The storage engine's locks (the buffer manager's padlock), taken after
// the table locks.
inline constexpr TzdLockRank kzdLockRankStorage = 5000;
// Locks that no other ranked lock is taken under.
inline constexpr TzdLockRank kzdLockRankLeaf = 9000;
// The foundation's ranked locks that call out. A component info's lock
// comes before every lock of the server: the component's names and
// statistics are read under it, and they may take any of them. The link of
// a loggable component to its log (components are linked and unlinked
// under it) and the thread unit's lock (handles are looked up and the
// window service called under it) lie just below the leaves.
inline constexpr TzdLockRank kzdLockRankComponentInfo = 500;
inline constexpr TzdLockRank kzdLockRankComponentLog = kzdLockRankLeaf - 200;
inline constexpr TzdLockRank kzdLockRankThreads = kzdLockRankLeaf - 100;

// The checks behind the ranks (debug builds; no-ops otherwise). aLock names
// the lock (its address). Entering checks the order and records the lock
// (call it before waiting); Taken records without the check (after a
// successful try); Leaving forgets one hold.
void zdLockRankEnter(const void* aLock, TzdLockRank aRank);
void zdLockRankTaken(const void* aLock, TzdLockRank aRank);
void zdLockRankLeaving(const void* aLock, TzdLockRank aRank);
// Ranked locks the calling thread holds (counting re-entries once): for
// tests. Always 0 in release builds.
int32_t zdLockRankHeldCount();

// Checks, in debug builds, that the calling thread holds a lock: a routine
// that runs under a lock its caller took says so with this at its entry.
// aHeld is a query of the lock (HeldByThisThread, HeldForWriteByThisThread);
// release builds compile it but neither evaluate it nor check anything, as
// they do with the lock order.
#ifndef NDEBUG
#define zdAssertLockHeld(aHeld, aUnit)                                                        \
  do {                                                                                        \
    if (!(aHeld)) zdAssertionFailure(u"Lock not held by this thread", aUnit, __LINE__);       \
  } while (0)
#else
#define zdAssertLockHeld(aHeld, aUnit) \
  do {                                 \
    (void)sizeof(aHeld);               \
  } while (0)
#endif

// ---------------------------------------------------------------------------
// TzdPadlock: a re-entrant lock. The owning thread may lock it again and must
// unlock as often.
//
// A fast padlock spins before it waits: it reads the owner until the lock
// looks free and only then tries to take it (no swap while it is held, so
// spinning threads do not fight over the lock's cache line), pausing the
// processor between reads and yielding it after a bound. A thread that
// still finds it taken waits on the system's mutex.

class TzdPadlock : public TzdObject {
 public:
  // aFastLock: spin a while (on a machine with several processors) before
  // waiting. aRank: its place in the lock order (see above).
  explicit TzdPadlock(bool aFastLock = false, TzdLockRank aRank = kzdLockRankNone);
  ZD_CLASS_NAME(TzdPadlock)

  void Lock();
  void Unlock();
  // True when the lock was taken without waiting.
  bool TryLock();
  TzdLockRank GetRank() const { return plRank; }
  // True when the calling thread holds the lock (exact in every build: the
  // lock keeps its owner).
  bool HeldByThisThread() const;

  // Creates a padlock in a nil variable (once, whatever the number of threads
  // asking at the same time), then locks the installed one and returns it.
  static TzdPadlock* CreateAndLock(TzdPadlock*& aPadlock, bool aFastLock = false,
                                   TzdLockRank aRank = kzdLockRankNone);

 private:
  // Spins for the mutex: true when it was taken.
  bool SpinForLock();

  // What the padlock is made of: taken only through Lock and TryLock,
  // which do the rank checks for it.
  std::mutex plMutex;
  // The owning thread's token (nil when free) and its re-entries.
  std::atomic<const void*> plOwner{nullptr};
  int32_t plDepth = 0;
  int32_t plSpinCount = 0;
  TzdLockRank plRank = kzdLockRankNone;
};

// Holds a padlock for a scope (nil is tolerated).
class TzdPadlockGuard {
 public:
  explicit TzdPadlockGuard(TzdPadlock* aPadlock) : pgPadlock(aPadlock) {
    if (pgPadlock != nullptr) pgPadlock->Lock();
  }
  ~TzdPadlockGuard() {
    if (pgPadlock != nullptr) pgPadlock->Unlock();
  }
  TzdPadlockGuard(const TzdPadlockGuard&) = delete;
  TzdPadlockGuard& operator=(const TzdPadlockGuard&) = delete;

 private:
  TzdPadlock* pgPadlock = nullptr;
};

// ---------------------------------------------------------------------------
// TzdRankedMutex: a mutex that is not re-entrant and takes part in the lock
// order. It stands wherever the engine would use a bare std::mutex: guarding
// a few members for a short while, with a condition to wait on
// (std::condition_variable_any). Its operations are those of std::mutex, so
// std::lock_guard, std::unique_lock and std::scoped_lock hold it.
//
// Debug builds check the rank whenever the mutex is taken (as for a
// padlock, before waiting), and raise the assertion failure when the
// holding thread takes it again or a thread that does not hold it lets it
// go (with std::mutex both are undefined: a hang or a broken lock).

class TzdRankedMutex {
 public:
  // aRank: its place in the lock order; a ranked mutex has one.
  explicit constexpr TzdRankedMutex(TzdLockRank aRank) noexcept : rmRank(aRank) {}
  TzdRankedMutex(const TzdRankedMutex&) = delete;
  TzdRankedMutex& operator=(const TzdRankedMutex&) = delete;

  void lock();
  void unlock();
  // True when the mutex was taken without waiting.
  bool try_lock();
  TzdLockRank GetRank() const { return rmRank; }
  // True when the calling thread holds the mutex (exact in every build).
  bool HeldByThisThread() const;

 private:
  std::mutex rmMutex;
  // The owning thread's token, nil when free; only the owner stores its own.
  std::atomic<const void*> rmOwner{nullptr};
  TzdLockRank rmRank;
};

// ---------------------------------------------------------------------------
// TzdThreadSafeStack: a stack of pointers that any number of threads may use.
// Nodes are kept in pages of one 8 KB block each (511 nodes a page), taken
// from the engine allocator as needed and released only with the stack.

class TzdThreadSafeStack : public TzdObject {
 public:
  TzdThreadSafeStack();
  ~TzdThreadSafeStack() override;
  ZD_CLASS_NAME(TzdThreadSafeStack)

  void Push(void* aValue);
  // The value last pushed, or nil when the stack is empty.
  void* Pop();
  int32_t GetCount() const { return tssCount.load(std::memory_order_relaxed); }
  int32_t GetPageCount() const;

  static constexpr int32_t kNodesPerPage = 511;

 private:
  struct TNode {
    TNode* Next = nullptr;
    void* Value = nullptr;
  };
  // Takes one more page and chains its nodes onto the free list (lock held).
  void AddPage();

  std::atomic<int32_t> tssCount{0};
  // Nothing is taken under it but the engine allocator's own locks.
  mutable TzdRankedMutex tssLock{kzdLockRankLeaf};
  void* tssPagesHead = nullptr;
  TNode* tssFreeHead = nullptr;
  TNode* tssStackHead = nullptr;
  int32_t tssPageCount = 0;
};

// ---------------------------------------------------------------------------
// Auto-reset events whose handles are recycled through an event pool.

class TzdEventPool : public TzdObject {
 public:
  // Makes aInitialCount auto-reset events at once.
  TzdEventPool(int32_t aInitialCount, int32_t aRetainCount);
  // Retain count 0, flush, free the stack.
  ~TzdEventPool() override;
  ZD_CLASS_NAME(TzdEventPool)

  // A pooled handle (reset), or a new auto-reset event when the pool is
  // empty; nil when none can be made.
  TzdosEvent* Get();
  void Put(TzdosEvent* aHandle);
  // Closes pooled handles until at most the retain count remain.
  void Flush();
  int32_t GetCount() const { return epList->GetCount(); }

 private:
  std::unique_ptr<TzdThreadSafeStack, TzdFreeDeleter> epList;
  std::atomic<int32_t> epRetainCount{0};
};

// The global pool (made on first use when start-up has not run).
TzdEventPool* zdGlobalEventPool();

class TzdEvent : public TzdObject {
 public:
  // Takes a handle from the global pool; EzdSyncException 11047 when none can
  // be had.
  TzdEvent();
  // Gives the handle back to the global pool, or closes it when there is no
  // pool.
  ~TzdEvent() override;
  ZD_CLASS_NAME(TzdEvent)

  // Waits until signalled; 0 = no limit. A time-out raises EzdSyncException
  // 15461, any other failure EzdSyncException 11047.
  void WaitFor(uint32_t aTimeOut);
  // The wait result (kzdosWaitObject0, kzdosWaitTimeout, kzdosWaitFailed).
  uint32_t WaitForQuietly(uint32_t aTimeOut);
  void SignalEvent();

 private:
  TzdosEvent* zdeEvent = nullptr;
};

// ---------------------------------------------------------------------------
// Manual-reset events behind an interface; the last release puts the object
// into a cache of at most 128, from which zdGetManualEvent serves.

class IzdManualEvent : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x3FB47BF4, 0xFC5B, 0x40ED, {0x8E, 0x35, 0x18, 0x82, 0x30, 0xEA, 0x8B, 0x49}};
  virtual void Signal() = 0;
  // Waits without limit, holding a reference to the event meanwhile.
  virtual void WaitFor() = 0;
  virtual TzdosEvent* Handle() = 0;

 protected:
  ~IzdManualEvent() = default;
};

class TzdManualEvent : public TzdObject, public IzdManualEvent {
 public:
  // EzdSyncException 11047 when the event cannot be made.
  TzdManualEvent();
  ~TzdManualEvent() override;
  ZD_CLASS_NAME(TzdManualEvent)

  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override;
  // At 0 the event goes to the cache, or is destroyed when the cache is full.
  int32_t Release() override;
  void Signal() override;
  void WaitFor() override;
  TzdosEvent* Handle() override { return meEvent; }

  void AfterConstruction() override;
  // EzdInvalidPointer while references are left.
  void BeforeDestruction() override;

  static constexpr int32_t kCacheLimit = 128;

 private:
  friend TzdInterfaceRef<IzdManualEvent> zdGetManualEvent();
  friend void zdllSyncShutdown();

  std::atomic<int32_t> meRefCount{1};
  // 1 once the last release has claimed the object for the cache.
  std::atomic<int32_t> meCached{0};
  TzdosEvent* meEvent = nullptr;
};

// A manual event, from the cache (reset) or new (not signalled).
TzdInterfaceRef<IzdManualEvent> zdGetManualEvent();
// Number of cached manual events.
int32_t zdManualEventCacheCount();

// ---------------------------------------------------------------------------
// The per-thread callback slot: a caller installs a method for the duration
// of an operation, and the engine's time-out handling invokes it.

using TzdThreadCallbackProc = void (*)(void* aObject);
struct TzdThreadCallback {
  TzdThreadCallbackProc Code = nullptr;
  void* Object = nullptr;
};

// Asserts that the slot is empty before and set after.
void zdSetThreadCallback(const TzdThreadCallback& aCallback);
// Asserts that the slot is set.
void zdClearThreadCallback();
// Calls the method when its object is not nil.
void zdInvokeThreadCallback();
TzdThreadCallback zdGetThreadCallback();

// ---------------------------------------------------------------------------
// The time-out scope hooks. Code below the server (BLOB handlers, the cache
// cursor) keeps the caller's deadline across the calls it makes by entering
// a time-out scope; the server's deadline unit installs the routines at its
// start-up and puts the empty defaults back at its shut-down. Without them
// entering and leaving do nothing and a thread has no cancelled flag.

struct TzdTimeoutScopeHooks {
  void (*EnterTimeoutScope)() = nullptr;
  void (*LeaveTimeoutScope)() = nullptr;
  // The calling thread's cancelled flag, which another thread may set.
  std::atomic<bool>* (*ThreadCancelFlag)() = nullptr;
};

// Installs aHooks (a default-made value restores the empty defaults).
void zdSetTimeoutScopeHooks(const TzdTimeoutScopeHooks& aHooks);
void zdHookEnterTimeoutScope();
void zdHookLeaveTimeoutScope();
// nil without hooks.
std::atomic<bool>* zdHookThreadCancelFlag();

// A time-out scope for the lifetime of the object.
class TzdTimeoutScope {
 public:
  TzdTimeoutScope() { zdHookEnterTimeoutScope(); }
  ~TzdTimeoutScope() { zdHookLeaveTimeoutScope(); }
  TzdTimeoutScope(const TzdTimeoutScope&) = delete;
  TzdTimeoutScope& operator=(const TzdTimeoutScope&) = delete;
};
