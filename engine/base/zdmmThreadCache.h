// Per-thread item caches in front of the item pools.
//
// Each thread that uses a manager gets a cache of its own: one stack of free
// items per pool. GetMem and FreeMem of an item work on the caller's stack
// alone, with plain loads and stores on memory no other thread writes; the
// pools are reached only to refill an empty stack or to give back half of a
// full one, a batch of items at a time.
//
// Items of the 4-byte pool are not cached (see FreeMem below), and large
// blocks are the item manager's.
//
// A cache also keeps a few freed 4 MB blocks (whole chunks) for its thread's
// next ones, so that a block freed and taken again by the same thread
// touches no shared word but the chunk's owner: the free still takes the
// block from its class with a compare-exchange, so a second free (racing or
// not) is refused, and a kept chunk belongs to no class while it waits. An
// empty stack is refilled with several chunks taken from the chunk manager's
// cache in one step; a full one gives its older half back. Kept chunks go
// back to the chunk manager with the items, at every flush below, so the
// memory of a thread that stopped allocating is given back all the same.
//
// A cached item is still allocated as far as its pool is concerned (its
// allocation bit stays set). While it sits in a cache, its first 8 bytes
// hold a mark made from a secret of the manager and the item's address; a
// free of an item that carries the mark is a double free and is refused,
// and a free of an item whose allocation bit is clear was never handed out
// or went back to its pool already. The mark is cleared when the item is
// handed out again; an item whose mark is gone when it is taken from a cache
// was written after it was freed (or freed twice at the same moment by two
// threads): it is dropped and the corruption reported. When a cache gives
// items back to their pool, the allocation bits are cleared one by one and a
// duplicate found there is dropped, so a pool never holds an item twice.
//
// Caches are flushed: by their thread when it ends; by the manager's cleanup
// thread at the start of each round and in every full pass (TriggerCleanup),
// whatever their threads are doing. The owner announces each operation in a
// word of its own cache (plain stores); the flusher raises the cache's flush
// request, has every thread pass a memory barrier (zdosProcessBarrier) and
// then waits for the owner to be outside an operation; an owner that finds
// the request raised waits until the flush is done. So the owner's hot path
// needs no atomic read-modify-write and no fence.
//
// The statistics count cached items as not in use; they are exact whenever
// no thread is allocating.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/base/zdmmItemManager.h"

class TzdmmThreadCaches;

// A small number for the calling thread, kept until it ends: 1 to 63 while
// such a number is free, unique among the live threads of the process (the
// allocator's statistics keep one stripe of counters per number, written by
// its thread alone), 0 when all are taken or the thread is ending.
uint32_t zdmmThreadSlot();
inline constexpr uint32_t kzdThreadSlots = 64;

// At most this many items of one pool per thread, and about this many bytes.
inline constexpr uint32_t kzdCacheMaxItems = 64;
inline constexpr uint32_t kzdCacheBytesPerPool = 32768;
// At most this many 4 MB blocks per thread.
inline constexpr uint32_t kzdCacheChunks = 8;

// One thread's cache for one manager.
struct TzdmmThreadCache {
  // 1 while the owning thread works on the stacks.
  std::atomic<uint32_t> tcBusy{0};
  // 1 while another thread wants to flush, or flushes, the cache.
  std::atomic<uint32_t> tcFlushRequest{0};
  // The manager's serial number (never reused).
  uint64_t tcSerial = 0;
  // The caches of the manager; nil once the manager is gone. Changed under
  // the registry lock only.
  TzdmmThreadCaches* tcOwner = nullptr;
  TzdmmThreadCache* tcPrev = nullptr;  // in the manager's list
  TzdmmThreadCache* tcNext = nullptr;
  TzdmmThreadCache* tcNextOfThread = nullptr;
  // Items per pool; the owner reads and writes them relaxed, the statistics
  // read them from other threads.
  std::atomic<uint32_t> tcCount[kzdPoolCount] = {};
  void** tcItems[kzdPoolCount] = {};
  // Kept 4 MB chunks, as the items.
  std::atomic<uint32_t> tcChunkCount{0};
  void* tcChunks[kzdCacheChunks] = {};
};

// Aligned to cache lines so that what the hot paths read shares no line with
// memory that other threads write.
class alignas(64) TzdmmThreadCaches {
 public:
  explicit TzdmmThreadCaches(TzdmmItemManager& aItems);
  // Every cache of the manager is dropped (its items go with the pools).
  ~TzdmmThreadCaches();
  TzdmmThreadCaches(const TzdmmThreadCaches&) = delete;
  TzdmmThreadCaches& operator=(const TzdmmThreadCaches&) = delete;

  // As the item manager's, through the calling thread's cache.
  void* GetMem(size_t aSize);
  int FreeMem(void* aPointer);
  void* ReallocMem(void* aPointer, size_t aSize);
  // A 4 MB block of the committed block manager and its release, through
  // the calling thread's cache (as the block manager's AllocBlock and
  // FreeBlock for that class).
  void* AllocChunkBlock();
  bool FreeChunkBlock(TzdmmBlockClass* aClass, void* aBlock);

  // Empties every cache of the manager into the pools (from any thread, the
  // owners being at work or not). A cache whose owner stays inside an
  // operation for longer than a few milliseconds is left as it is.
  void FlushAll();
  // Empties the calling thread's cache.
  void FlushCurrentThread();

  // Bytes of the items held by caches.
  uint64_t CachedBytes() const;
  // For tests: the calling thread's items of a pool, the bound of a pool's
  // stack, and the caches that exist.
  uint32_t CurrentThreadCached(uint32_t aPool) const;
  // For tests: the 4 MB blocks the calling thread's cache keeps.
  uint32_t CurrentThreadChunks() const;
  uint32_t Capacity(uint32_t aPool) const { return ctCapacity[aPool]; }
  uint32_t CacheCount() const;

  // Items dropped because they were found freed twice or written after being
  // freed.
  uint64_t Dropped() const { return ctDropped.load(std::memory_order_relaxed); }

 private:
  friend struct TzdmmThreadExit;

  TzdmmThreadCache* Current();
  TzdmmThreadCache* Attach();
  void* Refill(TzdmmThreadCache* aCache, uint32_t aPool);
  void FlushHalf(TzdmmThreadCache* aCache, uint32_t aPool);
  void* RefillChunks(TzdmmThreadCache* aCache);
  void ReturnChunks(void* const* aChunks, uint32_t aCount);
  // Empties a cache into the pools; the caller holds the registry lock and
  // the cache is not in use.
  void Drain(TzdmmThreadCache* aCache);
  void Unlink(TzdmmThreadCache* aCache);
  void Dispose(uint32_t aPool, void* const* aItems, uint32_t aCount);
  [[noreturn]] void Corrupted(void* aItem);
  uint64_t Mark(const void* aItem) const {
    // Bit 31 set: a pool's free-list link (below 65536) in the low word never
    // looks like a mark.
    return (reinterpret_cast<uintptr_t>(aItem) ^ ctSecret) | 0x80000000u;
  }

  TzdmmItemManager& ctItems;
  uint64_t ctSerial = 0;
  uint64_t ctSecret = 0;
  uint32_t ctCapacity[kzdPoolCount] = {};
  uint32_t ctSlots = 0;
  alignas(64) TzdmmThreadCache* ctFirst = nullptr;  // under the registry lock
  std::atomic<uint64_t> ctDropped{0};
};
