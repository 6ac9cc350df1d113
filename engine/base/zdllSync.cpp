/*
 * Implements the engine's locks and events on top of std::mutex and the platform event layer. A
 * thread is identified by the address of a thread-local byte; both lock types store that address
 * as owner, and debug builds also keep a per-thread list of held ranked locks to check their
 * order. Event handles travel from the global pool into TzdEvent objects and back when those are
 * destroyed, while manual events return to a bounded cache on their last release. The pool and the
 * cache appear on first use and are torn down by zdllSyncShutdown, which needs other threads to
 * have finished with them. The callback slot and the time-out hooks let lower code call upward
 * without knowing the routines.
 */
#include "engine/base/zdllSync.h"

#include "engine/base/zdllFormat.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int32_t kSpinCount = 4000;
// Rounds of a spin that pause the processor; the later ones yield it.
constexpr int32_t kPauseRounds = 64;

// Tells the processor that the thread spins (fewer wasted cycles, and the
// other hardware thread of the core runs meanwhile).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// A token per live thread: the address of a thread-local byte.
const void* ThreadToken() {
  // The value is irrelevant; only the address counts. Two live threads cannot share it, but a new
  // thread may get the address of one that has ended, so an owner field must be cleared before its
  // thread exits.
  thread_local char token = 0;
  return &token;
}

// The event layer fails only for want of memory (an event that cannot be
// made) or for an event that does not exist (a wait on nil).
[[noreturn]] void RaiseEventFailure(int aOSError) {
  throw zdOSErrorException<EzdSyncException>(11047, aOSError, u"calling WaitForSingleObject");
}

// The global event pool, installed on first use.
std::atomic<TzdEventPool*> gEventPool{nullptr};

// Cached manual events, at most TzdManualEvent::kCacheLimit.
TzdRankedMutex gManualEventCacheLock{kzdLockRankLeaf};
// A plain pointer, so no static destructor touches the events at process end; zdllSyncShutdown
// empties it. Read and changed only under gManualEventCacheLock.
std::vector<TzdManualEvent*>* gManualEventCache = nullptr;

thread_local TzdThreadCallback tlThreadCallback;

}  // namespace

// --- lock ranks ------------------------------------------------------------------

#ifndef NDEBUG
namespace {

// One entry per distinct lock. Count is the number of holds, so a re-entered padlock stays listed
// until its last Unlock.
struct THeldLock {
  const void* Lock;
  TzdLockRank Rank;
  uint32_t Count;
};

// Set when the thread's record is destroyed. Ranked locks are also taken by
// destructors that run after it, at the end of a thread or of the process
// (the handle table's, for instance): those go unchecked.
thread_local bool tHeldLocksGone = false;

// The ranked locks the thread holds, in the order taken (a handful).
struct THeldLocks {
  std::vector<THeldLock> Items;
  // The flag is a plain bool without a destructor, so it can still be read once Items is gone.
  ~THeldLocks() { tHeldLocksGone = true; }
};
thread_local THeldLocks tHeldLocks;

// The pointer aims into the vector and is good only until an entry is added or erased.
THeldLock* FindHeld(const void* aLock) {
  for (THeldLock& held : tHeldLocks.Items)
    if (held.Lock == aLock) return &held;
  return nullptr;
}

void Record(const void* aLock, TzdLockRank aRank) {
  if (THeldLock* held = FindHeld(aLock)) {
    ++held->Count;
    return;
  }
  tHeldLocks.Items.push_back(THeldLock{aLock, aRank, 1});
}

}  // namespace

// Compares with the highest rank held, not the latest: a successful try is recorded unchecked, so
// the list need not be ascending. Holding 4000, a thread may take 4000 or 5000, but 3000 raises
// the failure. A re-entry returns before the comparison, so a padlock of rank 3000 may be taken
// again under one of 4000.
void zdLockRankEnter(const void* aLock, TzdLockRank aRank) {
  if (aRank == kzdLockRankNone || tHeldLocksGone) return;
  if (THeldLock* held = FindHeld(aLock)) {
    ++held->Count;  // re-entry
    return;
  }
  TzdLockRank highest = kzdLockRankNone;
  for (const THeldLock& held : tHeldLocks.Items) highest = std::max(highest, held.Rank);
  if (highest > aRank) {
    const std::u16string text =
        zdFormat(u"Lock order violated: a lock of rank %d taken while one of rank %d is held", {aRank, highest});
    zdAssertionFailure(text.c_str(), u"zdllSync", __LINE__);
  }
  tHeldLocks.Items.push_back(THeldLock{aLock, aRank, 1});
}

// No order check is needed here: a try does not wait, so it cannot close a circle of waiting
// threads.
void zdLockRankTaken(const void* aLock, TzdLockRank aRank) {
  if (aRank != kzdLockRankNone && !tHeldLocksGone) Record(aLock, aRank);
}

void zdLockRankLeaving(const void* aLock, TzdLockRank aRank) {
  if (aRank == kzdLockRankNone || tHeldLocksGone) return;
  std::vector<THeldLock>& items = tHeldLocks.Items;
  // Searches by address because locks may be let go in another order than they were taken. A lock
  // that is not listed is ignored.
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->Lock != aLock) continue;
    if (--it->Count == 0) items.erase(it);
    return;
  }
}

int32_t zdLockRankHeldCount() { return tHeldLocksGone ? 0 : static_cast<int32_t>(tHeldLocks.Items.size()); }
#else
void zdLockRankEnter(const void*, TzdLockRank) {}
void zdLockRankTaken(const void*, TzdLockRank) {}
void zdLockRankLeaving(const void*, TzdLockRank) {}
int32_t zdLockRankHeldCount() { return 0; }
#endif

// --- TzdPadlock -----------------------------------------------------------------

TzdPadlock::TzdPadlock(bool aFastLock, TzdLockRank aRank)
    : plSpinCount(aFastLock && std::thread::hardware_concurrency() > 1 ? kSpinCount : 0), plRank(aRank) {}

// The rank check comes first so that a wrong order is reported instead of ending in a deadlock.
// The owner is tested before the mutex is touched, since std::mutex must not be locked twice by
// one thread.
void TzdPadlock::Lock() {
  zdLockRankEnter(this, plRank);
  const void* self = ThreadToken();
  // Only this thread ever stores its own token.
  if (plOwner.load(std::memory_order_relaxed) == self) {
    ++plDepth;
    return;
  }
  if (plSpinCount == 0 || !SpinForLock()) plMutex.lock();
  // Stored only once the mutex is held. plDepth needs no atomic, as only the holder reads or
  // writes it.
  plOwner.store(self, std::memory_order_relaxed);
  plDepth = 1;
}

bool TzdPadlock::SpinForLock() {
  for (int32_t i = 0; i < plSpinCount; ++i) {
    // Between another thread's taking the mutex and its storing the owner, the owner still reads
    // nil; try_lock then fails and the spin goes on. Rounds 0 to 63 pause, 64 to 3999 yield. With
    // a spin count of 0, Lock skips this routine altogether.
    if (plOwner.load(std::memory_order_relaxed) == nullptr && plMutex.try_lock()) return true;
    if (i < kPauseRounds) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
  return false;
}

// Must be called by the holder, once per Lock or successful TryLock; each call also forgets one
// hold in the rank record.
void TzdPadlock::Unlock() {
  zdLockRankLeaving(this, plRank);
  if (--plDepth > 0) return;
  // Cleared while the mutex is still held. Done after the unlock, it could wipe out the token of
  // the next owner, whose re-entry would then block on itself.
  plOwner.store(nullptr, std::memory_order_relaxed);
  plMutex.unlock();
}

bool TzdPadlock::TryLock() {
  const void* self = ThreadToken();
  if (plOwner.load(std::memory_order_relaxed) == self) {
    ++plDepth;
  } else {
    if (!plMutex.try_lock()) return false;
    plOwner.store(self, std::memory_order_relaxed);
    plDepth = 1;
  }
  // Runs for a re-entry too, so that the recorded count matches plDepth and each Unlock finds a
  // hold to forget.
  zdLockRankTaken(this, plRank);
  return true;
}

bool TzdPadlock::HeldByThisThread() const { return plOwner.load(std::memory_order_relaxed) == ThreadToken(); }

TzdPadlock* TzdPadlock::CreateAndLock(TzdPadlock*& aPadlock, bool aFastLock, TzdLockRank aRank) {
  bool made = false;
  TzdPadlock* installed = zdInstallLazily(aPadlock, [&] {
    TzdPadlock* padlock = zdCreate<TzdPadlock>(aFastLock, aRank);
    padlock->Lock();
    made = true;
    return padlock;
  });
  if (!made) installed->Lock();
  return installed;
}

// --- TzdRankedMutex ---------------------------------------------------------------

void TzdRankedMutex::lock() {
  const void* self = ThreadToken();
#ifndef NDEBUG
  // Has to precede zdLockRankEnter, which would take the second lock for a permitted re-entry and
  // let the thread go on to wait for itself.
  if (rmOwner.load(std::memory_order_relaxed) == self) {
    zdAssertionFailure(u"A mutex taken again by the thread that holds it", u"zdllSync", __LINE__);
  }
#endif
  zdLockRankEnter(this, rmRank);
  // The hold was recorded before waiting; if std::mutex throws, the record is taken back, or later
  // rank checks would count a lock the thread never got.
  try {
    rmMutex.lock();
  } catch (...) {
    zdLockRankLeaving(this, rmRank);
    throw;
  }
  rmOwner.store(self, std::memory_order_relaxed);
}

void TzdRankedMutex::unlock() {
#ifndef NDEBUG
  if (!HeldByThisThread()) {
    zdAssertionFailure(u"A mutex let go by a thread that does not hold it", u"zdllSync", __LINE__);
  }
#endif
  zdLockRankLeaving(this, rmRank);
  rmOwner.store(nullptr, std::memory_order_relaxed);
  rmMutex.unlock();
}

bool TzdRankedMutex::try_lock() {
  const void* self = ThreadToken();
  // A try by the holder answers false (the mutex is not free) where
  // std::mutex leaves it undefined.
  if (rmOwner.load(std::memory_order_relaxed) == self || !rmMutex.try_lock()) return false;
  rmOwner.store(self, std::memory_order_relaxed);
  zdLockRankTaken(this, rmRank);
  return true;
}

bool TzdRankedMutex::HeldByThisThread() const { return rmOwner.load(std::memory_order_relaxed) == ThreadToken(); }

// --- TzdThreadSafeStack -----------------------------------------------------------

namespace {
// A page: the link to the next page, then the nodes.
constexpr size_t kPageHeader = 16;
// With 8-byte pointers a page is filled exactly: 16 + 511 * 16 = 8192 bytes.
static_assert(kPageHeader + TzdThreadSafeStack::kNodesPerPage * 2 * sizeof(void*) <= 8192);
}  // namespace

TzdThreadSafeStack::TzdThreadSafeStack() { AddPage(); }

// Frees the pages only; whatever the stored pointers refer to stays the business of the stack's
// user. The link is read before its page is freed.
TzdThreadSafeStack::~TzdThreadSafeStack() {
  void* page = tssPagesHead;
  while (page != nullptr) {
    void* next = *static_cast<void**>(page);
    zdMMBlockFree(zdMMBlockClasses[zdbs8k], page);
    page = next;
  }
}

void TzdThreadSafeStack::AddPage() {
  void* page = zdMMBlockAlloc(zdMMBlockClasses[zdbs8k]);
  *static_cast<void**>(page) = tssPagesHead;
  tssPagesHead = page;
  ++tssPageCount;
  auto* nodes = reinterpret_cast<TNode*>(static_cast<char*>(page) + kPageHeader);
  // Running backwards leaves nodes[0] at the head of the free list, so nodes are handed out in
  // address order.
  for (int32_t i = kNodesPerPage - 1; i >= 0; --i) {
    nodes[i].Next = tssFreeHead;
    nodes[i].Value = nullptr;
    tssFreeHead = &nodes[i];
  }
}

// Nodes move between the free list and the stack, so a page is allocated only when no node is
// free. A nil value can be pushed, but Pop's answer for it looks the same as for an empty stack.
void TzdThreadSafeStack::Push(void* aValue) {
  std::lock_guard<TzdRankedMutex> guard(tssLock);
  if (tssFreeHead == nullptr) AddPage();
  TNode* node = tssFreeHead;
  tssFreeHead = node->Next;
  node->Value = aValue;
  node->Next = tssStackHead;
  tssStackHead = node;
  // Changed under the lock, yet atomic because GetCount reads it without the lock; such a count
  // may be out of date at once.
  tssCount.fetch_add(1, std::memory_order_relaxed);
}

void* TzdThreadSafeStack::Pop() {
  std::lock_guard<TzdRankedMutex> guard(tssLock);
  TNode* node = tssStackHead;
  if (node == nullptr) return nullptr;
  tssStackHead = node->Next;
  void* value = node->Value;
  node->Value = nullptr;
  node->Next = tssFreeHead;
  tssFreeHead = node;
  tssCount.fetch_sub(1, std::memory_order_relaxed);
  return value;
}

int32_t TzdThreadSafeStack::GetPageCount() const {
  std::lock_guard<TzdRankedMutex> guard(tssLock);
  return tssPageCount;
}

// --- TzdEventPool -------------------------------------------------------------------

TzdEventPool::TzdEventPool(int32_t aInitialCount, int32_t aRetainCount)
    : epList(zdCreate<TzdThreadSafeStack>()), epRetainCount(aRetainCount) {
  for (int32_t i = 0; i < aInitialCount; ++i) {
    TzdosEvent* handle = zdosCreateEvent(false, false);
    // A short pool is no failure: Get makes events singly when the pool runs empty.
    if (handle == nullptr) break;
    epList->Push(handle);
  }
}

TzdEventPool::~TzdEventPool() {
  // With nothing to retain, Flush closes each pooled handle. The stack, destroyed afterwards,
  // would release just its pages and leave the handles open.
  epRetainCount.store(0);
  Flush();
}

TzdosEvent* TzdEventPool::Get() {
  auto* handle = static_cast<TzdosEvent*>(epList->Pop());
  if (handle == nullptr) return zdosCreateEvent(false, false);
  // A handle may come back signalled by its last user; a new owner starts
  // from the unsignalled state.
  zdosResetEvent(handle);
  return handle;
}

// Does not look at the retain count; the pool can grow past it until Flush is called.
void TzdEventPool::Put(TzdosEvent* aHandle) {
  if (aHandle != nullptr) epList->Push(aHandle);
}

void TzdEventPool::Flush() {
  while (epList->GetCount() > epRetainCount.load()) {
    auto* handle = static_cast<TzdosEvent*>(epList->Pop());
    // Another thread may have popped the last handle since the count was read.
    if (handle == nullptr) break;
    zdosCloseEvent(handle);
  }
}

TzdEventPool* zdGlobalEventPool() {
  TzdEventPool* pool = gEventPool.load(std::memory_order_acquire);
  if (pool != nullptr) return pool;
  TzdEventPool* candidate = zdCreate<TzdEventPool>(250, 2500);
  TzdEventPool* expected = nullptr;
  // Several threads may build a candidate at once, but one is installed. The loser frees its own,
  // closing its pooled handles, and returns the winner, which the failed exchange left in
  // expected.
  if (gEventPool.compare_exchange_strong(expected, candidate)) return candidate;
  candidate->Free();
  return expected;
}

// --- TzdEvent -----------------------------------------------------------------------

TzdEvent::TzdEvent() : zdeEvent(zdGlobalEventPool()->Get()) {
  if (zdeEvent == nullptr) RaiseEventFailure(ENOMEM);
}

TzdEvent::~TzdEvent() {
  TzdEventPool* pool = gEventPool.load(std::memory_order_acquire);
  if (pool != nullptr) {
    pool->Put(zdeEvent);
  } else {
    // An event that outlives zdllSyncShutdown finds no pool and closes its handle itself, so no
    // new pool is made for it.
    zdosCloseEvent(zdeEvent);
  }
}

uint32_t TzdEvent::WaitForQuietly(uint32_t aTimeOut) {
  return zdosWaitForEvent(zdeEvent, aTimeOut == 0 ? kzdosInfinite : aTimeOut);
}

void TzdEvent::WaitFor(uint32_t aTimeOut) {
  uint32_t result = WaitForQuietly(aTimeOut);
  if (result == kzdosWaitObject0) return;
  if (result == kzdosWaitTimeout) throw EzdSyncException(15461);
  RaiseEventFailure(EINVAL);
}

void TzdEvent::SignalEvent() { zdosSetEvent(zdeEvent); }

// --- TzdManualEvent --------------------------------------------------------------------

TzdManualEvent::TzdManualEvent() : meEvent(zdosCreateEvent(true, false)) {
  if (meEvent == nullptr) RaiseEventFailure(ENOMEM);
}

TzdManualEvent::~TzdManualEvent() { zdosCloseEvent(meEvent); }

int32_t TzdManualEvent::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdManualEvent::IID || aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdManualEvent*>(this);
    AddRef();
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

int32_t TzdManualEvent::AddRef() { return meRefCount.fetch_add(1) + 1; }

// The release that reaches 0 claims the object through meCached, so it enters the cache only once.
// With 127 events cached it becomes the 128th; with 128 it is destroyed, after the cache lock has
// been let go.
int32_t TzdManualEvent::Release() {
  int32_t count = meRefCount.fetch_sub(1) - 1;
  if (count != 0) return count;
  int32_t expected = 0;
  if (!meCached.compare_exchange_strong(expected, 1)) return count;
  {
    std::lock_guard<TzdRankedMutex> guard(gManualEventCacheLock);
    if (gManualEventCache == nullptr) gManualEventCache = new std::vector<TzdManualEvent*>();
    if (static_cast<int32_t>(gManualEventCache->size()) < kCacheLimit) {
      gManualEventCache->push_back(this);
      return count;
    }
  }
  DestroyObject();
  return count;
}

void TzdManualEvent::Signal() { zdosSetEvent(meEvent); }

void TzdManualEvent::WaitFor() {
  // Without this reference, another thread's last release during the wait could cache or destroy
  // the event under the waiter.
  TzdInterfaceRef<IzdManualEvent> hold(this);
  if (zdosWaitForEvent(meEvent, kzdosInfinite) != kzdosWaitObject0) RaiseEventFailure(EINVAL);
}

void TzdManualEvent::AfterConstruction() {
  TzdObject::AfterConstruction();
  // The count starts at 1 so that references taken and dropped during construction cannot reach 0.
  // This drops that first count directly, because Release would put the new object into the cache.
  meRefCount.fetch_sub(1);
}

void TzdManualEvent::BeforeDestruction() {
  if (meRefCount.load() != 0) zdRaiseInvalidPointer();
  TzdObject::BeforeDestruction();
}

TzdInterfaceRef<IzdManualEvent> zdGetManualEvent() {
  TzdManualEvent* event = nullptr;
  {
    std::lock_guard<TzdRankedMutex> guard(gManualEventCacheLock);
    if (gManualEventCache != nullptr && !gManualEventCache->empty()) {
      event = gManualEventCache->back();
      gManualEventCache->pop_back();
    }
  }
  if (event != nullptr) {
    // The event was removed from the cache under the lock, so it belongs to this thread alone
    // here. Clearing meCached lets its next last release claim it again.
    zdosResetEvent(event->meEvent);
    event->meCached.store(0);
  } else {
    event = zdCreate<TzdManualEvent>();
  }
  return TzdInterfaceRef<IzdManualEvent>(event);
}

int32_t zdManualEventCacheCount() {
  std::lock_guard<TzdRankedMutex> guard(gManualEventCacheLock);
  return gManualEventCache == nullptr ? 0 : static_cast<int32_t>(gManualEventCache->size());
}

// --- start-up -----------------------------------------------------------------------

void zdllSyncStartup() { zdGlobalEventPool(); }

void zdllSyncShutdown() {
  // Emptied before the pool is freed, so that later TzdEvent destructors see nil. A call to
  // zdGlobalEventPool after this point would build a new pool.
  TzdEventPool* pool = gEventPool.exchange(nullptr);
  zdFree(pool);
  std::vector<TzdManualEvent*>* cache = nullptr;
  {
    std::lock_guard<TzdRankedMutex> guard(gManualEventCacheLock);
    // The list is detached under the lock and its events are freed outside it. Their reference
    // counts are 0, as BeforeDestruction demands.
    cache = std::exchange(gManualEventCache, nullptr);
  }
  if (cache != nullptr) {
    for (TzdManualEvent* event : *cache) event->Free();
    delete cache;
  }
}

// --- per-thread callback -------------------------------------------------------------

void zdSetThreadCallback(const TzdThreadCallback& aCallback) {
  // Callbacks do not nest: the slot must be cleared before another is set, even by the same
  // caller.
  zdAssert(tlThreadCallback.Code == nullptr, u"zdllSync");
  tlThreadCallback = aCallback;
  zdAssert(tlThreadCallback.Code != nullptr, u"zdllSync");
}

void zdClearThreadCallback() {
  zdAssert(tlThreadCallback.Code != nullptr, u"zdllSync");
  tlThreadCallback = TzdThreadCallback{};
}

void zdInvokeThreadCallback() {
  // Works on a copy, so the callback may clear or replace the slot while it runs.
  TzdThreadCallback callback = tlThreadCallback;
  if (callback.Object != nullptr && callback.Code != nullptr) callback.Code(callback.Object);
}

TzdThreadCallback zdGetThreadCallback() { return tlThreadCallback; }

// --- time-out scope hooks ----------------------------------------------------------

namespace {
// Installed once at start-up, read by every thread: each routine on its own.
std::atomic<void (*)()> gEnterTimeoutScope{nullptr};
std::atomic<void (*)()> gLeaveTimeoutScope{nullptr};
std::atomic<std::atomic<bool>* (*)()> gThreadCancelFlag{nullptr};
}  // namespace

// The three stores are separate, so a thread calling hooks meanwhile may meet a mix of old and new
// routines.
void zdSetTimeoutScopeHooks(const TzdTimeoutScopeHooks& aHooks) {
  gEnterTimeoutScope.store(aHooks.EnterTimeoutScope);
  gLeaveTimeoutScope.store(aHooks.LeaveTimeoutScope);
  gThreadCancelFlag.store(aHooks.ThreadCancelFlag);
}

void zdHookEnterTimeoutScope() {
  // Loaded once into a local: the routine tested for nil is the one called, even if the hooks are
  // replaced in between.
  if (auto enter = gEnterTimeoutScope.load()) enter();
}

void zdHookLeaveTimeoutScope() {
  if (auto leave = gLeaveTimeoutScope.load()) leave();
}

std::atomic<bool>* zdHookThreadCancelFlag() {
  auto flag = gThreadCancelFlag.load();
  return flag != nullptr ? flag() : nullptr;
}
