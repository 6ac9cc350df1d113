#include "engine/base/zdmmThreadCache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllRuntime.h"
#include "platform/os/zdosRandom.h"
#include "platform/os/zdosThread.h"


namespace {

// Guards every manager's list of caches and every cache's tcOwner. Never
// destroyed: threads may end after static destruction began. A bare mutex,
// as the allocator's others: the allocator runs before the lock order exists
// and under every lock of it, and the ranked locks are built on top of it.
std::mutex& RegistryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::atomic<uint64_t> gNextSerial{1};

// True when flushers pass the process-wide barrier, so that owners need only
// a compiler barrier between announcing an operation and looking for a
// flush request. Read by every operation: on a line of its own.
alignas(64) std::atomic<bool> gLightOwners{false};

// The calling thread's last cache, its list of caches, and whether its
// caches are gone (the thread is ending).
struct TzdmmCacheSlot {
  uint64_t csSerial;
  TzdmmThreadCache* csCache;
};
thread_local constinit TzdmmCacheSlot tLast{0, nullptr};
thread_local constinit TzdmmThreadCache* tMine = nullptr;
thread_local constinit bool tEnded = false;

// Thread slots: bit n set = slot n free (slot 0 is the shared one).
std::atomic<uint64_t> gFreeSlots{~uint64_t(1)};
constexpr uint32_t kNoSlot = UINT32_MAX;
thread_local constinit uint32_t tSlot = kNoSlot;

// An item's first 8 bytes (every cached pool's items are 8-aligned and at
// least 8 bytes long).
inline uint64_t LoadMark(const void* aItem) {
  return std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(const_cast<void*>(aItem))).load(std::memory_order_acquire);
}
inline void StoreMark(void* aItem, uint64_t aValue) {
  std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(aItem)).store(aValue, std::memory_order_release);
}

inline void AnnounceBarrier() {
  if (gLightOwners.load(std::memory_order_relaxed))
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void WaitForFlush(TzdmmThreadCache* aCache) {
  do {
    aCache->tcBusy.store(0, std::memory_order_release);
    while (aCache->tcFlushRequest.load(std::memory_order_acquire) != 0) zdosYield();
    aCache->tcBusy.store(1, std::memory_order_relaxed);
    AnnounceBarrier();
  } while (aCache->tcFlushRequest.load(std::memory_order_acquire) != 0);
}

// The owner's side: announce the operation, then look for a flush request.
// A flusher raises the request, passes the process-wide barrier and then
// reads tcBusy: either it sees this store, or this load sees its request.
inline void Enter(TzdmmThreadCache* aCache) {
  aCache->tcBusy.store(1, std::memory_order_relaxed);
  AnnounceBarrier();
  if (aCache->tcFlushRequest.load(std::memory_order_acquire) != 0) WaitForFlush(aCache);
}

inline void Leave(TzdmmThreadCache* aCache) { aCache->tcBusy.store(0, std::memory_order_release); }

// Caches are whole cache lines: nothing another thread writes shares one.
constexpr std::align_val_t kCacheAlignment{64};

void DestroyCache(TzdmmThreadCache* aCache) {
  aCache->~TzdmmThreadCache();
  ::operator delete(aCache, kCacheAlignment);
}

}  // namespace

// Ends the thread's caches: each goes back into its manager's pools.
struct TzdmmThreadExit {
  void Arm() { teArmed = true; }
  ~TzdmmThreadExit() {
    tEnded = true;
    tLast = TzdmmCacheSlot{0, nullptr};
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      while (TzdmmThreadCache* cache = tMine) {
        tMine = cache->tcNextOfThread;
        if (TzdmmThreadCaches* owner = cache->tcOwner) {
          owner->Drain(cache);
          owner->Unlink(cache);
        }
        DestroyCache(cache);
      }
    }
    // The slot goes last: draining counted on it. Whatever the thread still
    // does is counted on the shared stripe.
    uint32_t slot = tSlot;
    tSlot = 0;
    if (slot != kNoSlot && slot != 0) gFreeSlots.fetch_or(uint64_t(1) << slot, std::memory_order_release);
  }
  bool teArmed = false;
};

namespace {
thread_local TzdmmThreadExit tExit;
}  // namespace

uint32_t zdmmThreadSlot() {
  uint32_t slot = tSlot;
  if (slot != kNoSlot) return slot;
  if (tEnded) return 0;
  tExit.Arm();
  uint64_t free = gFreeSlots.load(std::memory_order_relaxed);
  do {
    if (free == 0) {
      tSlot = 0;
      return 0;
    }
    slot = static_cast<uint32_t>(__builtin_ctzll(free));
  } while (!gFreeSlots.compare_exchange_weak(free, free & ~(uint64_t(1) << slot), std::memory_order_acquire));
  tSlot = slot;
  return slot;
}

TzdmmThreadCaches::TzdmmThreadCaches(TzdmmItemManager& aItems)
    : ctItems(aItems), ctSerial(gNextSerial.fetch_add(1)) {
  if (!zdosRandomBytes(&ctSecret, sizeof(ctSecret)))
    ctSecret = (reinterpret_cast<uintptr_t>(this) * 0x9E3779B97F4A7C15ull) ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  gLightOwners.store(zdosProcessBarrierAvailable());
  // The 4-byte pool is not cached: its items cannot hold a mark.
  for (uint32_t p = 1; p < kzdPoolCount; ++p) {
    uint32_t size = ctItems.Geometry(p).pgItemSize;
    ctCapacity[p] = size == 0 ? 0 : std::clamp<uint32_t>(kzdCacheBytesPerPool / size, 2, kzdCacheMaxItems);
    ctSlots += ctCapacity[p];
  }
}

TzdmmThreadCaches::~TzdmmThreadCaches() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  // The threads keep their (now empty) caches until they end or make a new
  // one; their items go with the pools.
  while (TzdmmThreadCache* cache = ctFirst) {
    ctFirst = cache->tcNext;
    for (std::atomic<uint32_t>& count : cache->tcCount) count.store(0, std::memory_order_relaxed);
    cache->tcChunkCount.store(0, std::memory_order_relaxed);  // they go with the arena
    cache->tcOwner = nullptr;
    cache->tcPrev = cache->tcNext = nullptr;
  }
}

TzdmmThreadCache* TzdmmThreadCaches::Current() {
  if (tLast.csSerial == ctSerial) return tLast.csCache;
  return Attach();
}

TzdmmThreadCache* TzdmmThreadCaches::Attach() {
  if (tEnded) return nullptr;
  for (TzdmmThreadCache* cache = tMine; cache != nullptr; cache = cache->tcNextOfThread) {
    if (cache->tcSerial == ctSerial) {
      tLast = TzdmmCacheSlot{ctSerial, cache};
      return cache;
    }
  }
  tExit.Arm();
  size_t bytes = (sizeof(TzdmmThreadCache) + size_t(ctSlots) * sizeof(void*) + 63) & ~size_t(63);
  void* memory = ::operator new(bytes, kCacheAlignment, std::nothrow);
  if (memory == nullptr) return nullptr;
  auto* cache = new (memory) TzdmmThreadCache();
  static_assert(sizeof(TzdmmThreadCache) % alignof(void*) == 0);
  auto** slots = reinterpret_cast<void**>(cache + 1);
  for (uint32_t p = 0; p < kzdPoolCount; ++p) {
    cache->tcItems[p] = slots;
    slots += ctCapacity[p];
  }
  cache->tcSerial = ctSerial;
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    // The caches of managers that are gone go now.
    for (TzdmmThreadCache** link = &tMine; *link != nullptr;) {
      TzdmmThreadCache* old = *link;
      if (old->tcOwner != nullptr) {
        link = &old->tcNextOfThread;
        continue;
      }
      *link = old->tcNextOfThread;
      if (tLast.csCache == old) tLast = TzdmmCacheSlot{0, nullptr};
      DestroyCache(old);
    }
    cache->tcOwner = this;
    cache->tcNext = ctFirst;
    if (ctFirst != nullptr) ctFirst->tcPrev = cache;
    ctFirst = cache;
  }
  cache->tcNextOfThread = tMine;
  tMine = cache;
  tLast = TzdmmCacheSlot{ctSerial, cache};
  return cache;
}

void TzdmmThreadCaches::Unlink(TzdmmThreadCache* aCache) {
  if (aCache->tcPrev != nullptr)
    aCache->tcPrev->tcNext = aCache->tcNext;
  else
    ctFirst = aCache->tcNext;
  if (aCache->tcNext != nullptr) aCache->tcNext->tcPrev = aCache->tcPrev;
  aCache->tcPrev = aCache->tcNext = nullptr;
  aCache->tcOwner = nullptr;
}

void TzdmmThreadCaches::Dispose(uint32_t aPool, void* const* aItems, uint32_t aCount) {
  uint32_t dropped = ctItems.Pool(aPool).DisposeBatch(aItems, aCount);
  if (dropped != 0) ctDropped.fetch_add(dropped, std::memory_order_relaxed);
}

void TzdmmThreadCaches::Drain(TzdmmThreadCache* aCache) {
  for (uint32_t p = 1; p < kzdPoolCount; ++p) {
    uint32_t count = aCache->tcCount[p].load(std::memory_order_relaxed);
    if (count == 0) continue;
    Dispose(p, aCache->tcItems[p], count);
    aCache->tcCount[p].store(0, std::memory_order_relaxed);
  }
  uint32_t chunks = aCache->tcChunkCount.load(std::memory_order_relaxed);
  if (chunks != 0) {
    ReturnChunks(aCache->tcChunks, chunks);
    aCache->tcChunkCount.store(0, std::memory_order_relaxed);
  }
}

void TzdmmThreadCaches::ReturnChunks(void* const* aChunks, uint32_t aCount) {
  ctItems.Blocks().ReturnChunks(aChunks, aCount);
}

void TzdmmThreadCaches::Corrupted(void* aItem) {
  // The item stays out of every list: whoever holds it keeps it.
  (void)aItem;
  ctDropped.fetch_add(1, std::memory_order_relaxed);
  zdRaiseInvalidPointer();
}

// ---------------------------------------------------------------------------
// The owner's operations

void* TzdmmThreadCaches::GetMem(size_t aSize) {
  if (aSize > kzdMaxPoolRequest) return ctItems.GetMem(aSize);
  uint32_t pool = ctItems.PoolNumberFor(aSize);
  TzdmmThreadCache* cache = pool == 0 ? nullptr : Current();
  if (cache == nullptr) return ctItems.Pool(pool).Alloc();
  Enter(cache);
  uint32_t count = cache->tcCount[pool].load(std::memory_order_relaxed);
  if (count == 0) {
    Leave(cache);
    return Refill(cache, pool);
  }
  void* item = cache->tcItems[pool][count - 1];
  cache->tcCount[pool].store(count - 1, std::memory_order_relaxed);
  Leave(cache);
  if (LoadMark(item) != Mark(item)) Corrupted(item);
  StoreMark(item, 0);
  ZD_UNPOISON(item, ctItems.Geometry(pool).pgItemSize);
  return item;
}

void* TzdmmThreadCaches::Refill(TzdmmThreadCache* aCache, uint32_t aPool) {
  // The pool is reached outside an operation on the cache: a low-memory
  // cleanup pass started from here may flush this very cache.
  void* got[kzdCacheMaxItems + 1];
  uint32_t capacity = ctCapacity[aPool];
  uint32_t want = std::max<uint32_t>(1, capacity / 2);
  uint32_t taken = ctItems.Pool(aPool).AllocBatch(got, want, std::min(capacity + 1, want + 8));
  if (taken == 0) return nullptr;
  uint32_t size = ctItems.Geometry(aPool).pgItemSize;
  for (uint32_t i = 1; i < taken; ++i) {
    StoreMark(got[i], Mark(got[i]));
    ZD_POISON(static_cast<uint8_t*>(got[i]) + sizeof(uint64_t), size - sizeof(uint64_t));
  }
  Enter(aCache);
  uint32_t count = aCache->tcCount[aPool].load(std::memory_order_relaxed);
  uint32_t kept = std::min(taken - 1, capacity - count);
  std::memcpy(aCache->tcItems[aPool] + count, got + 1, kept * sizeof(void*));
  aCache->tcCount[aPool].store(count + kept, std::memory_order_relaxed);
  Leave(aCache);
  if (kept < taken - 1) Dispose(aPool, got + 1 + kept, taken - 1 - kept);
  StoreMark(got[0], 0);
  ZD_UNPOISON(got[0], size);
  return got[0];
}

void TzdmmThreadCaches::FlushHalf(TzdmmThreadCache* aCache, uint32_t aPool) {
  // The oldest half goes; the most recently freed items, likely still in
  // the processor's cache, stay.
  uint32_t count = aCache->tcCount[aPool].load(std::memory_order_relaxed);
  uint32_t half = std::max<uint32_t>(1, count / 2);
  void** items = aCache->tcItems[aPool];
  Dispose(aPool, items, half);
  std::memmove(items, items + half, (count - half) * sizeof(void*));
  aCache->tcCount[aPool].store(count - half, std::memory_order_relaxed);
}

int TzdmmThreadCaches::FreeMem(void* aPointer) {
  if ((reinterpret_cast<uintptr_t>(aPointer) & (kzdPoolBlockSize - 1)) == 0) return ctItems.FreeMem(aPointer);
  uint32_t index = 0;
  int32_t pool = ctItems.LocateItem(aPointer, index);
  if (pool < 0) return 1;
  if (pool == 0) return ctItems.Pool(0).DisposeDirect(aPointer) ? 0 : 1;
  // Marked: in a cache already. The mark is read before the allocation bit,
  // because a cache that gives the item back clears the bit before the
  // pool's link overwrites the mark.
  if (LoadMark(aPointer) == Mark(aPointer)) return 1;
  if (!TzdmmItemManager::ItemBitSet(aPointer, index)) return 1;
  TzdmmThreadCache* cache = Current();
  if (cache == nullptr) return ctItems.Pool(static_cast<uint32_t>(pool)).DisposeDirect(aPointer) ? 0 : 1;
  uint32_t size = ctItems.Geometry(static_cast<uint32_t>(pool)).pgItemSize;
  if (ctItems.ZeroOnFree().load(std::memory_order_relaxed) > 0) std::memset(aPointer, 0, size);
  StoreMark(aPointer, Mark(aPointer));
  ZD_POISON(static_cast<uint8_t*>(aPointer) + sizeof(uint64_t), size - sizeof(uint64_t));
  Enter(cache);
  uint32_t count = cache->tcCount[pool].load(std::memory_order_relaxed);
  if (count >= ctCapacity[pool]) {
    FlushHalf(cache, static_cast<uint32_t>(pool));
    count = cache->tcCount[pool].load(std::memory_order_relaxed);
  }
  cache->tcItems[pool][count] = aPointer;
  cache->tcCount[pool].store(count + 1, std::memory_order_relaxed);
  Leave(cache);
  return 0;
}

void* TzdmmThreadCaches::ReallocMem(void* aPointer, size_t aSize) {
  if ((reinterpret_cast<uintptr_t>(aPointer) & (kzdPoolBlockSize - 1)) == 0) return ctItems.ReallocMem(aPointer, aSize);
  uint32_t index = 0;
  int32_t pool = ctItems.LocateItem(aPointer, index);
  if (pool < 0 || (pool > 0 && LoadMark(aPointer) == Mark(aPointer)) || !TzdmmItemManager::ItemBitSet(aPointer, index))
    zdRaiseInvalidPointer();
  size_t itemSize = ctItems.Geometry(static_cast<uint32_t>(pool)).pgItemSize;
  size_t newSize = zdmmItemReallocSize(itemSize, aSize);
  if (newSize == 0) return aPointer;
  void* moved = zdmmItemGrowsIntoLarge(itemSize, newSize) ? ctItems.GetMemForGrowth(newSize) : GetMem(newSize);
  if (moved == nullptr) return nullptr;  // the old item stays as it was
  std::memcpy(moved, aPointer, std::min(itemSize, aSize));
  if (FreeMem(aPointer) != 0) zdRaiseInvalidPointer();
  return moved;
}

// ---------------------------------------------------------------------------
// 4 MB blocks

void* TzdmmThreadCaches::AllocChunkBlock() {
  TzdmmBlockManagerCommitted& blocks = ctItems.Blocks();
  TzdmmThreadCache* cache = Current();
  if (cache == nullptr) return blocks.AllocBlock(blocks.Class(zdbs4M));
  Enter(cache);
  uint32_t count = cache->tcChunkCount.load(std::memory_order_relaxed);
  if (count == 0) {
    Leave(cache);
    return RefillChunks(cache);
  }
  void* chunk = cache->tcChunks[count - 1];
  cache->tcChunkCount.store(count - 1, std::memory_order_relaxed);
  Leave(cache);
  return blocks.AttachChunkBlock(blocks.Class(zdbs4M), chunk);
}

void* TzdmmThreadCaches::RefillChunks(TzdmmThreadCache* aCache) {
  // The chunk manager is reached outside an operation on the cache: the
  // low-memory pass that a commit may start flushes this very cache.
  TzdmmBlockManagerCommitted& blocks = ctItems.Blocks();
  TzdmmBlockClass& cls = blocks.Class(zdbs4M);
  void* got[kzdCacheChunks / 2];
  uint32_t taken = blocks.TakeChunks(got, kzdCacheChunks / 2);
  // None kept committed: one chunk the usual way (a commit, the low-memory
  // pass, the reserve).
  if (taken == 0) return blocks.AllocBlock(cls);
  Enter(aCache);
  uint32_t count = aCache->tcChunkCount.load(std::memory_order_relaxed);
  uint32_t kept = std::min(taken - 1, kzdCacheChunks - count);
  std::memcpy(aCache->tcChunks + count, got + 1, kept * sizeof(void*));
  aCache->tcChunkCount.store(count + kept, std::memory_order_relaxed);
  Leave(aCache);
  if (kept < taken - 1) ReturnChunks(got + 1 + kept, taken - 1 - kept);
  return blocks.AttachChunkBlock(cls, got[0]);
}

bool TzdmmThreadCaches::FreeChunkBlock(TzdmmBlockClass* aClass, void* aBlock) {
  TzdmmBlockManagerCommitted& blocks = ctItems.Blocks();
  if (!blocks.DetachChunkBlock(aClass, aBlock)) return false;
  TzdmmThreadCache* cache = Current();
  if (cache == nullptr) return blocks.ReturnChunk(aBlock);
  void* out[kzdCacheChunks];
  uint32_t outCount = 0;
  Enter(cache);
  uint32_t count = cache->tcChunkCount.load(std::memory_order_relaxed);
  if (count >= kzdCacheChunks) {
    // The older half goes back; the chunks freed last stay.
    outCount = count / 2;
    std::memcpy(out, cache->tcChunks, outCount * sizeof(void*));
    std::memmove(cache->tcChunks, cache->tcChunks + outCount, (count - outCount) * sizeof(void*));
    count -= outCount;
  }
  cache->tcChunks[count] = aBlock;
  cache->tcChunkCount.store(count + 1, std::memory_order_relaxed);
  Leave(cache);
  if (outCount != 0) ReturnChunks(out, outCount);
  return true;
}

// ---------------------------------------------------------------------------
// Flushes and figures

void TzdmmThreadCaches::FlushAll() {
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (ctFirst == nullptr) return;
  for (TzdmmThreadCache* cache = ctFirst; cache != nullptr; cache = cache->tcNext)
    cache->tcFlushRequest.store(1, std::memory_order_relaxed);
  zdosProcessBarrier();
  for (TzdmmThreadCache* cache = ctFirst; cache != nullptr; cache = cache->tcNext) {
    // An operation takes nanoseconds; an owner preempted inside one is
    // waited for a little, then its cache is left for the next flush.
    bool idle = false;
    uint64_t deadline = 0;
    for (uint32_t spin = 0;; ++spin) {
      if (cache->tcBusy.load(std::memory_order_acquire) == 0) {
        idle = true;
        break;
      }
      if (spin < 64) continue;
      uint64_t now = zdosTickCount64();
      if (deadline == 0)
        deadline = now + 10;
      else if (now > deadline)
        break;
      zdosYield();
    }
    if (idle) Drain(cache);
    cache->tcFlushRequest.store(0, std::memory_order_release);
  }
}

void TzdmmThreadCaches::FlushCurrentThread() {
  if (tEnded) return;
  for (TzdmmThreadCache* cache = tMine; cache != nullptr; cache = cache->tcNextOfThread) {
    if (cache->tcSerial != ctSerial) continue;
    std::lock_guard<std::mutex> guard(RegistryLock());
    if (cache->tcOwner == this) Drain(cache);
    return;
  }
}

uint64_t TzdmmThreadCaches::CachedBytes() const {
  std::lock_guard<std::mutex> guard(RegistryLock());
  uint64_t bytes = 0;
  for (const TzdmmThreadCache* cache = ctFirst; cache != nullptr; cache = cache->tcNext)
    for (uint32_t p = 1; p < kzdPoolCount; ++p)
      bytes += uint64_t(cache->tcCount[p].load(std::memory_order_relaxed)) * ctItems.Geometry(p).pgItemSize;
  return bytes;
}

uint32_t TzdmmThreadCaches::CurrentThreadCached(uint32_t aPool) const {
  for (const TzdmmThreadCache* cache = tMine; cache != nullptr; cache = cache->tcNextOfThread)
    if (cache->tcSerial == ctSerial) return cache->tcCount[aPool].load(std::memory_order_relaxed);
  return 0;
}

uint32_t TzdmmThreadCaches::CurrentThreadChunks() const {
  for (const TzdmmThreadCache* cache = tMine; cache != nullptr; cache = cache->tcNextOfThread)
    if (cache->tcSerial == ctSerial) return cache->tcChunkCount.load(std::memory_order_relaxed);
  return 0;
}

uint32_t TzdmmThreadCaches::CacheCount() const {
  std::lock_guard<std::mutex> guard(RegistryLock());
  uint32_t count = 0;
  for (const TzdmmThreadCache* cache = ctFirst; cache != nullptr; cache = cache->tcNext) ++count;
  return count;
}
