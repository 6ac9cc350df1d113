// The engine's native allocator: the chunk manager, the committed and the
// physical block managers and the item pools tied together, with the read-only
// zero block and the background cleanup thread that returns free memory.
//
// One TzdmmMemoryManager serves the process (zdNativeMemoryBackend, set up by
// the first AddRef). Tests make managers of their own, with a virtual-memory
// layer that fails on purpose, a small arena, or no cleanup thread.
//
// Buffers go through per-thread item caches (zdmmThreadCache.h) in front of
// the item pools.
//
// The cleanup thread wakes every 500 ms. Each tick runs the cleanup step of
// every item pool (which also gives back the cached large blocks that went
// unused since the previous tick) and then the action of the current phase:
// phase 0 nothing, 1 and 3 the committed block manager's cleanup pass, 2 and
// 4 the physical one's, 5 the release of cached chunks, after which the phase
// starts again at 1. A round begins (phase 1) by emptying every thread's
// cache: items into the pools, kept 4 MB blocks back to the chunk manager
// (so that phase 5 returns the memory of threads that went idle).
// TriggerCleanup (also the chunk manager's low-memory
// callback) has it run a full pass of all of these at once (every large block
// cached goes back too) and waits for it, at most 10 s.
#pragma once

#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/base/zdllMemoryBackend.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdmmBlockManagerCommitted.h"
#include "engine/base/zdmmBlockManagerPhysical.h"
#include "engine/base/zdmmChunkManager.h"
#include "engine/base/zdmmItemManager.h"
#include "engine/base/zdmmThreadCache.h"
#include "platform/os/zdosVirtualMemory.h"

// Starts the cleanup thread: std::thread unless a test hands one that fails
// (raising std::system_error, as std::thread does).
using TzdmmThreadStarter = std::thread (*)(std::function<void()> aBody);

struct TzdmmManagerOptions {
  // The virtual-memory layer; nil means the system's.
  TzdosVirtualMemory* moMemory = nullptr;
  // Chunks of 4 MB in the arena (2 to 1024; chunk 0 holds the bookkeeping).
  // Where the system grants less address space (a limit on it, a
  // container), the arena is what it grants, halving down to
  // kzdMinArenaChunks.
  uint32_t moChunkCount = kzdMaxChunks;
  bool moCleanupThread = true;
  uint32_t moTickMilliseconds = 500;
  TzdmmThreadStarter moStartThread = nullptr;
};

class TzdmmMemoryManager {
 public:
  explicit TzdmmMemoryManager(const TzdmmManagerOptions& aOptions = TzdmmManagerOptions());
  // Stops the cleanup thread and gives everything back to the system.
  ~TzdmmMemoryManager();
  TzdmmMemoryManager(const TzdmmMemoryManager&) = delete;
  TzdmmMemoryManager& operator=(const TzdmmMemoryManager&) = delete;

  // False when set-up failed (no arena, no zero block, no cleanup thread):
  // the manager then answers nil (out of memory) to every request.
  bool IsReady() const { return mmReady; }

  // Buffers (see TzdmmItemManager), through the calling thread's cache.
  void* GetMem(size_t aSize) { return mmReady ? mmCaches->GetMem(aSize) : nullptr; }
  int FreeMem(void* aPointer) { return mmReady ? mmCaches->FreeMem(aPointer) : 1; }
  void* ReallocMem(void* aPointer, size_t aSize) {
    if (!mmReady) zdRaiseInvalidPointer();  // nothing was ever handed out
    return mmCaches->ReallocMem(aPointer, aSize);
  }
  // A pool handle is the item size rounded up to 8; its items are buffers.
  TzdMMPoolHandle GetPool(size_t aItemSize) const { return (aItemSize + 7) & ~size_t(7); }
  void* PoolAlloc(TzdMMPoolHandle aPool) { return GetMem(aPool); }
  int PoolDispose(TzdMMPoolHandle, void* aItem) { return aItem == nullptr ? 0 : FreeMem(aItem); }
  // No hook answers it: always 0.
  size_t GetAllocSize(const void*) const { return 0; }
  void GetStatistics(TzdMMStatistics& aStatistics) const;

  // Blocks.
  TzdmmBlockClass& CommittedClass(TzdBlockSizeAll aClass) { return mmBlocks->Class(aClass); }
  TzdmmBlockClass& PhysicalClass(TzdBlockSizeAll aClass) { return mmPhysical->Class(aClass); }
  // 4 MB blocks go through the calling thread's cache.
  void* AllocBlock(TzdmmBlockClass& aClass) {
    if (!mmReady) return nullptr;
    return aClass.bcIndex == zdbs4M && aClass.bcManager == mmBlocks.get() ? mmCaches->AllocChunkBlock()
                                                                          : mmBlocks->AllocBlock(aClass);
  }
  bool FreeBlock(TzdmmBlockClass* aClass, void* aBlock);
  void* AllocPhysicalBlock(TzdmmBlockClass& aClass) { return mmPhysical->AllocBlock(aClass); }
  bool FreePhysicalBlock(TzdmmBlockClass* aClass, void* aBlock) { return mmPhysical->FreeBlock(aClass, aBlock); }
  void* BlockAlloc(TzdBlockSizeAll aClass) { return AllocBlock(CommittedClass(aClass)); }
  bool BlockFree(TzdBlockSizeAll aClass, void* aBlock) { return FreeBlock(&CommittedClass(aClass), aBlock); }
  // A block handle is the block's address.
  TzdMMBlockHandle AllocBlockHandle(TzdBlockSizeAll aClass) {
    return reinterpret_cast<TzdMMBlockHandle>(BlockAlloc(aClass));
  }
  bool FreeBlockHandle(TzdMMBlockHandle aHandle);
  void* MapBlockHandle(TzdMMBlockHandle aHandle) const { return reinterpret_cast<void*>(aHandle); }
  bool UnmapBlockHandle(TzdMMBlockHandle aHandle, void* aAddress) const {
    return aHandle != 0 && reinterpret_cast<void*>(aHandle) == aAddress;
  }
  // 64 KB of zeros, read-only.
  const void* ZeroBlock() const { return mmZeroBlock; }

  bool PhysicalSupported() const { return false; }
  bool PhysicalActive() const { return false; }
  bool ChunkEmergency() const { return mmReady && mmChunks->EmergencyDrawn(); }
  bool PhysicalEmergency() const { return false; }
  // When positive, freed items and large blocks are zero-filled first.
  std::atomic<int32_t>& ZeroOnFree() { return mmItems->ZeroOnFree(); }

  // Cleanup. TriggerCleanup returns at once when the thread is not running.
  void TriggerCleanup();
  // One tick of the thread (pools, then the phase's action) and a full pass,
  // for a manager made without the thread.
  void CleanupTick();
  void FullPass();
  bool CleanupThreadRunning() const;
  // Stops the thread (also done by the destructor).
  void StopCleanupThread();
  // Failed steps counted by the thread; the eleventh ends it.
  uint32_t CleanupFailures() const { return mmFailures.load(); }

  TzdmmChunkManager& Chunks() { return *mmChunks; }
  TzdmmBlockManagerCommitted& Blocks() { return *mmBlocks; }
  TzdmmItemManager& Items() { return *mmItems; }
  TzdmmThreadCaches& Caches() { return *mmCaches; }

 private:
  static void LowMemory(void* aContext);
  void ThreadMain();

  TzdosVirtualMemory& mmMemory;
  std::unique_ptr<TzdmmChunkManager> mmChunks;
  std::unique_ptr<TzdmmBlockManagerCommitted> mmBlocks;
  std::unique_ptr<TzdmmBlockManagerPhysical> mmPhysical;
  std::unique_ptr<TzdmmItemManager> mmItems;
  std::unique_ptr<TzdmmThreadCaches> mmCaches;
  void* mmZeroBlock = nullptr;
  bool mmReady = false;

  uint32_t mmTickMilliseconds = 500;
  std::atomic<uint32_t> mmPhase{0};
  std::atomic<uint32_t> mmFailures{0};
  std::fenv_t mmFloatEnvironment{};
  std::thread mmThread;
  std::thread::id mmThreadId;
  // Bare mutexes of the allocator (here, the process manager's and the
  // backend's): the allocator runs before the lock order exists and under
  // every lock of it, and the ranked locks are built on top of it.
  mutable std::mutex mmLock;
  std::condition_variable mmWake;
  std::condition_variable mmDone;
  bool mmStop = false;
  bool mmStopped = true;
  uint64_t mmTriggerTicket = 0;
  uint64_t mmPassesDone = 0;
};

// The process's native manager: made by the first start-up (or the backend's
// first AddRef), destroyed by the last shut-down. Nil while there is none. A
// start-up that cannot make a working manager raises EzdOutOfMemory and
// counts no reference, so that the next one tries again.
void zdllMemoryManagerImplStartup();
void zdllMemoryManagerImplShutdown();
namespace zd_detail {
extern std::atomic<TzdmmMemoryManager*> gzdmmProcessManager;
}
inline TzdmmMemoryManager* zdmmProcessManager() {
  return zd_detail::gzdmmProcessManager.load(std::memory_order_acquire);
}
// The options the next process manager is made with (nil: the defaults).
// For tests that make start-up fail on purpose; the object must outlive the
// start-up.
void zdmmSetProcessManagerOptions(const TzdmmManagerOptions* aOptions);
