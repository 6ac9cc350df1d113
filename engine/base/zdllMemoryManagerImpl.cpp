/*
 * Builds the native allocator in layers and offers it to the engine as a table of plain functions.
 * Chunks of address space feed the block managers, committed blocks feed the item manager, and
 * thread caches sit on top of the items. A cleanup thread trims these layers step by step on timed
 * ticks, or in one full pass when a caller or the low-memory callback asks for it. The process
 * shares one counted manager: the first start-up makes it and the last shut-down deletes it. The
 * table's functions reach it through an atomic pointer that is nil outside that span.
 */
#include "engine/base/zdllMemoryManagerImpl.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#include "engine/base/zdllRuntime.h"

// Each layer takes the one before it by reference, so the order of creation is fixed. A step that
// fails returns early without raising and leaves the manager not ready; the creator has to ask
// IsReady before using it.
TzdmmMemoryManager::TzdmmMemoryManager(const TzdmmManagerOptions& aOptions)
    : mmMemory(aOptions.moMemory != nullptr ? *aOptions.moMemory : zdosSystemVirtualMemory()),
      mmTickMilliseconds(aOptions.moTickMilliseconds) {
  mmChunks = std::make_unique<TzdmmChunkManager>(mmMemory, aOptions.moChunkCount);
  mmBlocks = std::make_unique<TzdmmBlockManagerCommitted>(*mmChunks);
  mmPhysical = std::make_unique<TzdmmBlockManagerPhysical>(*mmChunks);
  mmItems = std::make_unique<TzdmmItemManager>(*mmBlocks);
  if (!mmChunks->IsReady() || !mmItems->IsReady()) return;
  mmZeroBlock = mmMemory.Reserve(kzdZeroBlockSize, kzdZeroBlockSize);
  if (mmZeroBlock == nullptr) return;
  // The block is committed while still writable and only then made read-only. On failure it is
  // released and the pointer cleared, so that the destructor does not release it a second time.
  if (!mmMemory.Commit(mmZeroBlock, kzdZeroBlockSize) ||
      !mmMemory.Protect(mmZeroBlock, kzdZeroBlockSize, TzdosPageAccess::ReadOnly)) {
    mmMemory.Release(mmZeroBlock, kzdZeroBlockSize);
    mmZeroBlock = nullptr;
    return;
  }
  mmChunks->SetLowMemoryCallback(&TzdmmMemoryManager::LowMemory, this);
  mmCaches = std::make_unique<TzdmmThreadCaches>(*mmItems);
  // Ready before the cleanup thread starts (it looks at the flag); the
  // manager is not handed to anyone before the constructor returns.
  mmReady = true;
  if (aOptions.moCleanupThread) {
    // The creating thread's floating-point environment is saved here, before the thread starts,
    // because ThreadMain installs it as its first step.
    std::fegetenv(&mmFloatEnvironment);
    mmStopped = false;
    try {
      std::function<void()> body = [this] { ThreadMain(); };
      mmThread = aOptions.moStartThread != nullptr ? aOptions.moStartThread(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error&) {
      // No thread: the manager is not ready (the caller reports it as out
      // of memory).
      mmStopped = true;
      mmReady = false;
      return;
    }
    std::lock_guard<std::mutex> guard(mmLock);  // TriggerCleanup reads it under the lock
    mmThreadId = mmThread.get_id();
  }
}

// The thread goes first, since its passes use every layer. The layers then go in reverse order of
// creation, so that none outlives the one it draws from.
TzdmmMemoryManager::~TzdmmMemoryManager() {
  StopCleanupThread();
  if (mmChunks) mmChunks->SetLowMemoryCallback(nullptr, nullptr);
  if (mmZeroBlock != nullptr) mmMemory.Release(mmZeroBlock, kzdZeroBlockSize);
  mmCaches.reset();
  mmItems.reset();
  mmPhysical.reset();
  mmBlocks.reset();
  mmChunks.reset();
}

void TzdmmMemoryManager::GetStatistics(TzdMMStatistics& aStatistics) const {
  aStatistics = TzdMMStatistics();
  if (!mmChunks->IsReady() || !mmItems->IsReady()) return;
  aStatistics.ArenaReserved = mmChunks->Region().ArenaSize();
  TzdmmItemCounters c = mmItems->Counters();
  // The counters are signed and can be below 0 when read; clamping keeps the cast from turning -1
  // into a huge unsigned number. With 10 MB reserved and 4 MB committed, ReservedNotCommitted is 6
  // MB; with the two swapped it is 0.
  aStatistics.AddressReserved = static_cast<uint64_t>(std::max<int64_t>(c.icAddressReserved, 0));
  aStatistics.Committed = static_cast<uint64_t>(std::max<int64_t>(c.icCommitted, 0));
  aStatistics.ReservedNotCommitted = c.icAddressReserved > c.icCommitted
                                         ? static_cast<uint64_t>(c.icAddressReserved - c.icCommitted)
                                         : 0;
  // Items in thread caches are allocated as far as the pools know, but in
  // use by nobody.
  int64_t cached = mmCaches ? static_cast<int64_t>(mmCaches->CachedBytes()) : 0;
  aStatistics.InUse = static_cast<uint64_t>(std::max<int64_t>(c.icInUse - cached, 0));
  aStatistics.Overhead = static_cast<uint64_t>(std::max<int64_t>(c.icOverhead, 0));
}

// False means the block is refused. The 4 MB case is settled before the pool test because those
// blocks go back through the thread caches, not through the block manager.
bool TzdmmMemoryManager::FreeBlock(TzdmmBlockClass* aClass, void* aBlock) {
  if (!mmReady || aBlock == nullptr) return false;
  // A 4 MB block is a chunk of the 4 MB class, never a pool's block.
  if (aClass != nullptr && aClass->bcIndex == zdbs4M && aClass->bcManager == mmBlocks.get())
    return mmCaches->FreeChunkBlock(aClass, aBlock);
  // A block that serves an item pool is the pool's, never a caller's.
  if (mmItems->IsPoolBlock(aBlock)) return false;
  return mmBlocks->FreeBlock(aClass, aBlock);
}

bool TzdmmMemoryManager::FreeBlockHandle(TzdMMBlockHandle aHandle) {
  void* block = reinterpret_cast<void*>(aHandle);
  if (!mmReady || block == nullptr || mmItems->IsPoolBlock(block)) return false;
  // A handle carries no class, so the owner is looked up in the region's entry for the chunk that
  // holds the address. Only an owner that is the committed 4 MB class takes the cache path; the
  // rest is left to the block manager.
  const TzdmmRegion& region = mmChunks->Region();
  if (region.Contains(block)) {
    TzdmmBlockClass* owner = region.Entry(region.OffsetOf(block) >> kzdChunkShift).ceOwner.load();
    if (owner == &mmBlocks->Class(zdbs4M)) return mmCaches->FreeChunkBlock(owner, block);
  }
  return mmBlocks->FreeBlock(block);
}

// ---------------------------------------------------------------------------
// Cleanup

void TzdmmMemoryManager::LowMemory(void* aContext) { static_cast<TzdmmMemoryManager*>(aContext)->TriggerCleanup(); }

// One timed step. Items are cleaned on every tick, while the costlier layers take turns: committed
// blocks in phases 1 and 3, physical blocks in 2 and 4, cached chunks in 5.
void TzdmmMemoryManager::CleanupTick() {
  if (!mmReady) return;
  uint32_t phase = mmPhase.load();
  // Flushed ahead of the item cleanup, because the pools count cached items as allocated.
  if (phase == 1 && mmCaches) mmCaches->FlushAll();
  mmItems->Cleanup();
  switch (phase) {
    case 1:
    case 3:
      mmBlocks->Cleanup();
      break;
    case 2:
    case 4:
      mmPhysical->Cleanup();
      break;
    case 5:
      mmChunks->ReleaseCached();
      break;
    default:
      break;
  }
  // The phases run 1, 2, 3, 4, 5 and back to 1. Phase 0, left by a full pass, cleans items only
  // and then moves to 1.
  mmPhase.store(phase >= 5 ? 1 : phase + 1);
}

// Works from the caches down to the chunks, so that what one layer gives up can be released by the
// next within the same pass.
void TzdmmMemoryManager::FullPass() {
  if (!mmReady) return;
  if (mmCaches) mmCaches->FlushAll();
  mmItems->Cleanup();
  mmItems->ReleaseLargeCache();
  mmBlocks->Cleanup();
  mmPhysical->Cleanup();
  mmChunks->ReleaseCached();
  mmPhase.store(0);
}

void TzdmmMemoryManager::ThreadMain() {
  std::fesetenv(&mmFloatEnvironment);
  std::unique_lock<std::mutex> lock(mmLock);
  while (!mmStop) {
    // The result is the predicate's value: true for a stop or an unserved request, false when the
    // tick time ran out.
    bool triggered = mmWake.wait_for(lock, std::chrono::milliseconds(mmTickMilliseconds),
                                     [this] { return mmStop || mmTriggerTicket > mmPassesDone; });
    if (mmStop) break;
    // Read before the pass starts, so that only requests made by then count as served. If request
    // 5 arrives while 4 is being served, mmPassesDone becomes 4, 5 > 4 holds, and the next wait
    // returns at once for another pass.
    uint64_t ticket = mmTriggerTicket;
    // The pass runs unlocked: callers can queue requests meanwhile, and a low-memory callback
    // raised by the pass itself can enter TriggerCleanup, which takes this same lock and would
    // otherwise deadlock.
    lock.unlock();
    bool failed = false;
    try {
      if (triggered)
        FullPass();
      else
        CleanupTick();
    } catch (...) {
      failed = true;
    }
    lock.lock();
    if (triggered) {
      // Signalled also when a step failed: the caller waits for the pass,
      // not for its success.
      mmPassesDone = ticket;
      mmDone.notify_all();
    }
    // Failed ticks and failed passes share one count, which a successful pass does not reset. The
    // eleventh failure ends the thread.
    if (failed && mmFailures.fetch_add(1) + 1 >= 11) break;
  }
  // Set under the lock and then announced, so that callers waiting in TriggerCleanup leave at once
  // instead of sitting out their 10 seconds.
  mmStopped = true;
  mmDone.notify_all();
}

void TzdmmMemoryManager::TriggerCleanup() {
  std::unique_lock<std::mutex> lock(mmLock);
  // The thread itself never waits for its own pass.
  if (mmStopped || std::this_thread::get_id() == mmThreadId) return;
  // The caller's ticket is the new count; a pass that finishes with this number or a higher one
  // serves it, so several waiting callers can share one pass.
  uint64_t ticket = ++mmTriggerTicket;
  mmWake.notify_all();
  // Returns without telling whether the pass ended, the time ran out or the thread stopped;
  // callers cannot take freed memory for granted.
  mmDone.wait_for(lock, std::chrono::seconds(10), [&] { return mmPassesDone >= ticket || mmStopped; });
}

bool TzdmmMemoryManager::CleanupThreadRunning() const {
  std::lock_guard<std::mutex> guard(mmLock);
  return !mmStopped;
}

void TzdmmMemoryManager::StopCleanupThread() {
  {
    std::lock_guard<std::mutex> guard(mmLock);
    // Changed under the lock, so that the thread cannot test its predicate, miss the change and
    // then sleep through the notification.
    mmStop = true;
  }
  mmWake.notify_all();
  // Joined without holding mmLock, which the thread needs in order to leave its loop. The joinable
  // test covers a manager that has no thread.
  if (mmThread.joinable()) mmThread.join();
  std::lock_guard<std::mutex> guard(mmLock);
  mmStopped = true;
}

// ---------------------------------------------------------------------------
// The process's manager and the backend table

std::atomic<TzdmmMemoryManager*> zd_detail::gzdmmProcessManager{nullptr};

namespace {

// Bare, as the manager's own lock (zdllMemoryManagerImpl.h).
std::mutex gProcessLock;
int gProcessRefs = 0;
std::atomic<TzdmmMemoryManager*>& gProcess = zd_detail::gzdmmProcessManager;
const TzdmmManagerOptions* gProcessOptions = nullptr;  // under gProcessLock

// The acquire load pairs with the release store in the start-up, so a thread that sees the pointer
// also sees the finished manager.
inline TzdmmMemoryManager* M() { return gProcess.load(std::memory_order_acquire); }

void* BackendGetMem(size_t aSize) {
  TzdmmMemoryManager* m = M();
  return m == nullptr ? nullptr : m->GetMem(aSize);
}
int BackendFreeMem(void* aBlock) {
  TzdmmMemoryManager* m = M();
  return m == nullptr ? 1 : m->FreeMem(aBlock);
}
void* BackendReallocMem(void* aBlock, size_t aSize) {
  TzdmmMemoryManager* m = M();
  if (m == nullptr) zdAssertionFailure(u"Allocator not set up", u"zdllMemoryManagerImpl", __LINE__);
  return m->ReallocMem(aBlock, aSize);
}
// No pool object exists: the handle is the item size rounded up to a multiple of 8, and
// BackendPoolAlloc passes it on as a size. 13 gives 20 with the low three bits cleared, so 16; 16
// stays 16.
TzdMMPoolHandle BackendGetPool(size_t aItemSize) { return (aItemSize + 7) & ~size_t(7); }
void* BackendPoolAlloc(TzdMMPoolHandle aPool) { return BackendGetMem(aPool); }
// The handle is not needed, as the item goes back by its address like any other buffer.
int BackendPoolDispose(TzdMMPoolHandle, void* aItem) { return BackendFreeMem(aItem); }
void* BackendBlockAlloc(TzdBlockSizeAll aClass) {
  TzdmmMemoryManager* m = M();
  return m == nullptr ? nullptr : m->BlockAlloc(aClass);
}
bool BackendBlockFree(TzdBlockSizeAll aClass, void* aBlock) {
  TzdmmMemoryManager* m = M();
  return m != nullptr && m->BlockFree(aClass, aBlock);
}
TzdMMBlockHandle BackendAllocBlockHandle(TzdBlockSizeAll aClass) {
  TzdmmMemoryManager* m = M();
  return m == nullptr ? 0 : m->AllocBlockHandle(aClass);
}
bool BackendFreeBlockHandle(TzdMMBlockHandle aHandle) {
  TzdmmMemoryManager* m = M();
  return m != nullptr && m->FreeBlockHandle(aHandle);
}
// A handle is the block's address as a number, so mapping costs nothing and cannot fail for a
// valid handle.
void* BackendMapBlockHandle(TzdMMBlockHandle aHandle) { return reinterpret_cast<void*>(aHandle); }
// Only checks that the pair matches; the block stays allocated until its handle is freed.
bool BackendUnmapBlockHandle(TzdMMBlockHandle aHandle, void* aAddress) {
  return aHandle != 0 && reinterpret_cast<void*>(aHandle) == aAddress;
}
const void* BackendZeroBlock() {
  TzdmmMemoryManager* m = M();
  return m == nullptr ? nullptr : m->ZeroBlock();
}
void BackendGetStatistics(TzdMMStatistics& aStatistics) {
  TzdmmMemoryManager* m = M();
  if (m == nullptr)
    aStatistics = TzdMMStatistics();
  else
    m->GetStatistics(aStatistics);
}
void BackendTriggerCleanup() {
  TzdmmMemoryManager* m = M();
  if (m != nullptr) m->TriggerCleanup();
}
bool BackendChunkEmergency() {
  TzdmmMemoryManager* m = M();
  return m != nullptr && m->ChunkEmergency();
}
bool BackendPhysicalEmergency() { return false; }

TzdMemoryBackend MakeBackend() {
  TzdMemoryBackend b;
  b.Name = "native";
  b.AddRef = &zdllMemoryManagerImplStartup;
  b.Release = &zdllMemoryManagerImplShutdown;
  b.GetMem = &BackendGetMem;
  b.FreeMem = &BackendFreeMem;
  b.ReallocMem = &BackendReallocMem;
  b.GetPool = &BackendGetPool;
  b.PoolAlloc = &BackendPoolAlloc;
  b.PoolDispose = &BackendPoolDispose;
  b.BlockAlloc = &BackendBlockAlloc;
  b.BlockFree = &BackendBlockFree;
  b.AllocBlockHandle = &BackendAllocBlockHandle;
  b.FreeBlockHandle = &BackendFreeBlockHandle;
  b.MapBlockHandle = &BackendMapBlockHandle;
  b.UnmapBlockHandle = &BackendUnmapBlockHandle;
  b.ZeroBlock = &BackendZeroBlock;
  b.GetStatistics = &BackendGetStatistics;
  b.TriggerCleanup = &BackendTriggerCleanup;
  b.ChunkEmergency = &BackendChunkEmergency;
  b.PhysicalEmergency = &BackendPhysicalEmergency;
  return b;
}

}  // namespace

// The lock is held while the manager is built, so threads starting at once cannot make two: the
// later one finds the count above 0 and adds to it.
void zdllMemoryManagerImplStartup() {
  std::lock_guard<std::mutex> guard(gProcessLock);
  if (gProcessRefs > 0) {
    ++gProcessRefs;
    return;
  }
  // The reference counts only once the manager stands: a failed start-up
  // (no arena, no thread, no memory for the manager itself) is out of
  // memory now, and the next start-up tries again.
  std::unique_ptr<TzdmmMemoryManager> manager;
  try {
    manager = std::make_unique<TzdmmMemoryManager>(gProcessOptions != nullptr ? *gProcessOptions
                                                                              : TzdmmManagerOptions());
  } catch (const std::bad_alloc&) {
    zdRaiseOutOfMemory();
  } catch (const std::system_error&) {
    zdRaiseOutOfMemory();
  }
  // The raise unwinds through the unique_ptr, which destroys the half-built manager; neither the
  // pointer nor the count has changed by then.
  if (!manager->IsReady()) zdRaiseOutOfMemory();
  gProcess.store(manager.release(), std::memory_order_release);
  gProcessRefs = 1;
}

// Keeps the pointer, not a copy, so the options must live until they are replaced or no further
// start-up will read them. They take effect when a start-up next builds a manager, not on one
// already running.
void zdmmSetProcessManagerOptions(const TzdmmManagerOptions* aOptions) {
  std::lock_guard<std::mutex> guard(gProcessLock);
  gProcessOptions = aOptions;
}

void zdllMemoryManagerImplShutdown() {
  std::lock_guard<std::mutex> guard(gProcessLock);
  zdAssert(gProcessRefs > 0, u"zdllMemoryManagerImpl");
  if (--gProcessRefs > 0) return;
  // The pointer is cleared before the delete, so later backend calls find nil. Nothing waits for
  // calls that have already fetched the manager; users must be finished before the last release.
  delete gProcess.exchange(nullptr);
}


// The table is made on the first call, which lets static initialisers elsewhere use it whatever
// order they run in.
const TzdMemoryBackend& zdNativeMemoryBackend() {
  static const TzdMemoryBackend backend = MakeBackend();
  return backend;
}
