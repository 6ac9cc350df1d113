// The allocation front of the engine's allocator: GetMem, FreeMem and
// ReallocMem.
//
// Requests up to 32735 bytes come from 62 pools of fixed-size items carved
// out of 64 KB blocks of the committed block manager; larger requests get a
// large block of their own outside the arena, on a 64 KB boundary, with a
// 32-byte trailer at the end of its committed part. An item address is never
// 64 KB aligned (every pool block begins with a header of at least 48 bytes)
// and a large block always is, which is how FreeMem tells them apart.
//
// A large block's whole reservation is readable and writable from the start
// (its pages take memory only once touched), so it grows in place within
// its reservation by bookkeeping alone. A large block that outgrows its
// reservation gets one of 2, 4 or 8 times its size (by how often it was
// resized), its pages moved there without being copied. A freed large block
// is kept in a small cache, pages and all, for the next large request that
// fits it; the cleanup steps give cached blocks back to the system once they
// have gone unused for a tick.
//
// Thread caches (zdmmThreadCache.h) sit in front of the pools: they take and
// give back items in batches (AllocBatch, DisposeBatch).
//
// Lock-free; a pool block goes back to the block manager only in a cleanup
// step, a chunk only in the block manager's cleanup pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/base/zdllLockedFuncs.h"
#include "engine/base/zdmmBlockManagerCommitted.h"
#include "engine/base/zdmmUnfreeableManager.h"

// Items that sit free in a pool or a thread cache are poisoned for the
// address sanitizer, so that a use after free is reported at once.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZD_POISON(aAddress, aSize) ASAN_POISON_MEMORY_REGION(aAddress, aSize)
#define ZD_UNPOISON(aAddress, aSize) ASAN_UNPOISON_MEMORY_REGION(aAddress, aSize)
#else
#define ZD_POISON(aAddress, aSize) ((void)(aAddress), (void)(aSize))
#define ZD_UNPOISON(aAddress, aSize) ((void)(aAddress), (void)(aSize))
#endif

inline constexpr uint32_t kzdPoolCount = 62;
inline constexpr size_t kzdMaxPoolRequest = 32735;
inline constexpr uint32_t kzdPoolBlockSize = 65536;
inline constexpr uint32_t kzdPoolBlockHeaderFields = 32;
inline constexpr uint32_t kzdLargeTrailerSize = 32;
inline constexpr uint32_t kzdLargeUnit = 65536;
inline constexpr uint32_t kzdPageUnit = 4096;
inline constexpr uint32_t kzdMaxSectionUnits = 32767;
// The trailer keeps sizes in 32 bits.
inline constexpr size_t kzdMaxLargeSize = 0xFFFFFFFFu - kzdLargeUnit;

// The item sizes of the 62 pools, in the order they are created.
extern const uint32_t kzdPoolItemSizes[kzdPoolCount];

// Freed large blocks kept for reuse, and the largest reservation kept (64 KB
// units).
inline constexpr uint32_t kzdLargeCacheSlots = 16;
inline constexpr uint32_t kzdLargeCacheMaxUnits = 4096;

// A large block resized more often than this commits ahead when it grows.
inline constexpr uint32_t kzdCommitAheadAfter = 16;

// An item grown beyond this many bytes moves into a large block made to
// grow in place (zdmmItemGrowsIntoLarge).
inline constexpr size_t kzdGrowIntoLargeAbove = 8192;

// The size a pool item of aItemSize bytes moves to when resized to aSize
// bytes, or 0 when it stays where it is: growth is over-sized (x8 up to 64
// bytes, x4 up to 1024, x2 up to 8192, exact above), shrinking moves only
// below a 32nd of the item.
inline size_t zdmmItemReallocSize(size_t aItemSize, size_t aSize) {
  if (aSize == aItemSize) return 0;
  if (aSize < aItemSize) return aSize * 32 > aItemSize ? 0 : aSize;
  if (aSize <= 64) return 8 * aSize;
  if (aSize <= 1024) return 4 * aSize;
  if (aSize <= kzdGrowIntoLargeAbove) return 2 * aSize;
  return aSize;
}

// Whether an item that moves to aNewSize bytes (zdmmItemReallocSize) goes
// into a large block made to grow (a reservation of twice its view, grown
// in place by bookkeeping) rather than into another item: a buffer that
// keeps growing past 8 KB is then no longer copied at every step.
inline bool zdmmItemGrowsIntoLarge(size_t aItemSize, size_t aNewSize) {
  return aNewSize > aItemSize && aNewSize > kzdGrowIntoLargeAbove;
}

// What the hot paths need of a pool, apart from the pool object (whose list
// heads change all the time).
struct TzdmmPoolGeometry {
  uint32_t pgItemSize = 0;
  uint32_t pgHeaderSize = 0;
  uint32_t pgItemsPerBlock = 0;
  // ceil(2^32 / item size): an offset inside a block (below 65536) times
  // this, shifted right by 32, is the offset divided by the item size,
  // exactly, for every item size below 65536.
  uint32_t pgReciprocal = 0;
};

class TzdmmItemManager;

// Header of a pool block (the block's first 32 bytes; the allocation bitmap
// follows, one bit per item, set = allocated).
struct TzdmmPoolBlock {
  uint32_t pbNext;                    // link word of the pool's block lists
  std::atomic<uint32_t> pbOwner;      // pool number + 1; 0 once released
  TzdListHead pbFreeItems;            // free items by index + 1
  std::atomic<int32_t> pbItemsInUse;
  std::atomic<uint32_t> pbFull;       // 1 while on none of the pool's lists
  std::atomic<uint32_t> pbTag;        // marks a live pool block of this manager
  uint32_t pbReserved;
};
static_assert(sizeof(TzdmmPoolBlock) == kzdPoolBlockHeaderFields);

class TzdmmMemoryPool {
 public:
  TzdmmMemoryPool(TzdmmItemManager& aOwner, uint32_t aItemSize, uint32_t aNumber);
  TzdmmMemoryPool(const TzdmmMemoryPool&) = delete;
  TzdmmMemoryPool& operator=(const TzdmmMemoryPool&) = delete;

  // An item, or nil when no block can be had. A corrupt block (an item
  // handed out twice, a full flag found set twice) raises EzdInvalidPointer.
  void* Alloc();
  // Releases an item of this pool; false when aItem is not an allocated item
  // of this pool (not an item start, freed already): nothing changes then.
  bool DisposeDirect(void* aItem);
  // Sets aItem to nil first, then releases the old value unless nil.
  bool Dispose(void*& aItem);
  // Returns blocks with no item in use to the block manager.
  void CleanupStep();

  // For thread caches. AllocBatch takes up to aWant items (1 <= aWant <=
  // aMax) out of one block in one go, and beyond aWant, up to aMax, the items
  // that fill the cache line of the last one taken; it answers how many (0
  // when no block can be had). They count as allocated. DisposeBatch gives back items that were
  // allocated; an item whose allocation bit is already clear (freed twice)
  // is left out, and the number left out is returned.
  uint32_t AllocBatch(void** aItems, uint32_t aWant, uint32_t aMax);
  uint32_t DisposeBatch(void* const* aItems, uint32_t aCount);

  uint32_t ItemSize() const { return mpItemSize; }
  uint32_t ItemsPerBlock() const { return mpItemsPerBlock; }
  uint32_t BlockHeaderSize() const { return mpBlockHeaderSize; }
  uint32_t Number() const { return mpNumber; }

  // True when aItem lies in a live block of this pool, on an item start,
  // and is allocated.
  bool IsAllocatedItem(const void* aItem) const;
  // Items of the pool that are allocated (exact only while no other thread
  // works): for tests.
  uint32_t CountAllocated() const;

 private:
  friend class TzdmmItemManager;
  TzdListHead& CurrentPartial() { return mpPartialFreeBlockBool.load() == 0 ? mpPartialFreeBlockHead1 : mpPartialFreeBlockHead2; }
  TzdListHead& OtherPartial() { return mpPartialFreeBlockBool.load() == 0 ? mpPartialFreeBlockHead2 : mpPartialFreeBlockHead1; }
  TzdmmPoolBlock* Block(uint32_t aRef) const;
  uint8_t* ItemAddress(TzdmmPoolBlock* aBlock, uint32_t aItemRef) const {
    return reinterpret_cast<uint8_t*>(aBlock) + mpBlockHeaderSize + size_t(aItemRef - 1) * mpItemSize;
  }
  uint32_t* BitmapWord(TzdmmPoolBlock* aBlock, uint32_t aIndex) const {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(aBlock) + kzdPoolBlockHeaderFields) + (aIndex >> 5);
  }
  uint32_t NewBlock();
  // A block with free items for an allocation: from the current partial
  // list, else the free-block list, else a new one; 0 when none can be had.
  uint32_t TakeBlock();
  void MarkFull(TzdmmPoolBlock* aBlock, uint32_t aRef);
  // Back onto the free list of its block: a chain of aCount items (linked
  // from aFirst to aLast by index + 1), with the block's bookkeeping.
  void ReturnChain(TzdmmPoolBlock* aBlock, uint32_t aFirst, uint32_t aLast, uint32_t aCount);
  void ReleaseBlock(TzdmmPoolBlock* aBlock);
  // The index of aItem in its block, or -1 when it is not an item start of
  // a live block of this pool.
  int64_t ItemIndex(const void* aItem, TzdmmPoolBlock*& aBlock) const;

  std::atomic<uint32_t> mpPartialFreeBlockBool{0};
  TzdListHead mpPartialFreeBlockHead1;
  TzdListHead mpPartialFreeBlockHead2;
  TzdListHead mpFreeBlockHead;
  std::atomic<uint32_t> mpNeedCleanup{0};
  uint32_t mpBlockHeaderSize = 0;
  uint32_t mpItemSize = 0;
  uint32_t mpItemsPerBlock = 0;
  uint32_t mpNumber = 0;
  TzdmmItemManager* mpOwner = nullptr;
};

// A large block's trailer: the last 32 bytes of its committed part.
struct TzdmmLargeTrailer {
  uint64_t ltBase;            // what GetMem returned
  uint32_t ltSize;            // requested size in bytes
  uint32_t ltView;            // 64 KB units of address space in use
  uint32_t ltSectionSize;     // 64 KB units reserved (equal to the view for a plain block)
  uint32_t ltPagesInUse;      // 4 KB pages covered by size and trailer (high-water mark)
  uint32_t ltCommittedPages;  // 4 KB pages committed
  uint32_t ltGrowthCount;     // resizes into a new block or regrowths; 0 for a plain block
};
static_assert(sizeof(TzdmmLargeTrailer) == kzdLargeTrailerSize);

struct TzdmmItemCounters {
  int64_t icAddressReserved = 0;
  int64_t icCommitted = 0;
  int64_t icInUse = 0;
  int64_t icOverhead = 0;
};

// Aligned to cache lines: the fields the hot paths read come first and share
// no line with the counters or the large-block cache, which change.
class alignas(64) TzdmmItemManager {
 public:
  // Sets up the pools, the size tables and the large-block map. IsReady
  // tells whether that succeeded.
  explicit TzdmmItemManager(TzdmmBlockManagerCommitted& aBlocks);
  // Releases every pool block and large block still held.
  ~TzdmmItemManager();
  TzdmmItemManager(const TzdmmItemManager&) = delete;
  TzdmmItemManager& operator=(const TzdmmItemManager&) = delete;

  bool IsReady() const { return imReady; }

  // A block of at least aSize bytes (aSize 0 gives an item of the 4-byte
  // pool), or nil when memory is exhausted.
  void* GetMem(size_t aSize);
  // 0 when the block was freed; 1 when aPointer is not a live block of this
  // manager (a wrong or misaligned address, a block freed already): nothing
  // changes then.
  int FreeMem(void* aPointer);
  // The resized block (possibly aPointer), or nil when a new block was
  // needed and cannot be had: aPointer stays valid and unchanged then.
  // Raises EzdInvalidPointer when aPointer is not a live block.
  void* ReallocMem(void* aPointer, size_t aSize);
  // A large block of aSize bytes made to grow (zdmmItemGrowsIntoLarge); nil
  // when none can be had.
  void* GetMemForGrowth(size_t aSize);

  // The pool that serves aSize bytes (nil above 32735).
  TzdmmMemoryPool* PoolFor(size_t aSize) const {
    if (aSize <= 64) return imSmallLookup[aSize == 0 ? 0 : (aSize - 1) >> 2];
    if (aSize <= kzdMaxPoolRequest) return imLookup[(aSize - 1) >> 5];
    return nullptr;
  }
  TzdmmMemoryPool& Pool(uint32_t aNumber) const { return *imPools[aNumber]; }
  // The number of the pool that serves aSize bytes (aSize <= 32735).
  uint32_t PoolNumberFor(size_t aSize) const {
    return aSize <= 64 ? imSmallIndex[aSize == 0 ? 0 : (aSize - 1) >> 2] : imIndex[(aSize - 1) >> 5];
  }
  const TzdmmPoolGeometry& Geometry(uint32_t aPool) const { return imGeometry[aPool]; }

  // The pool number of an item start inside a live pool block of this
  // manager, with the item's index in its block; -1 when aPointer is none
  // (whether the item is allocated is not looked at).
  int32_t LocateItem(const void* aPointer, uint32_t& aIndex) const {
    uintptr_t offset = reinterpret_cast<uintptr_t>(aPointer) - imBase;
    if (offset - kzdChunkSize >= imArenaSize - kzdChunkSize) return -1;
    uint32_t inBlock = static_cast<uint32_t>(offset) & (kzdPoolBlockSize - 1);
    uint32_t ref = static_cast<uint32_t>(offset) - inBlock;
    if (imEntries[offset >> kzdChunkShift].ceOwner.load(std::memory_order_acquire) != imPoolClass) return -1;
    const auto* block = reinterpret_cast<const TzdmmPoolBlock*>(imBase + ref);
    if (block->pbTag.load(std::memory_order_acquire) != (imTag ^ ref)) return -1;
    uint32_t pool = block->pbOwner.load(std::memory_order_acquire) - 1;
    if (pool >= kzdPoolCount) return -1;
    const TzdmmPoolGeometry& g = imGeometry[pool];
    uint32_t at = inBlock - g.pgHeaderSize;  // wraps when inside the header
    if (at >= kzdPoolBlockSize) return -1;
    uint32_t index = static_cast<uint32_t>((uint64_t(at) * g.pgReciprocal) >> 32);
    if (index * g.pgItemSize != at || index >= g.pgItemsPerBlock) return -1;
    aIndex = index;
    return static_cast<int32_t>(pool);
  }
  // Whether the item aIndex of the block holding aItem is allocated (a
  // plain load of its allocation bit).
  static bool ItemBitSet(const void* aItem, uint32_t aIndex) {
    uintptr_t block = reinterpret_cast<uintptr_t>(aItem) & ~uintptr_t(kzdPoolBlockSize - 1);
    auto* word = reinterpret_cast<uint32_t*>(block + kzdPoolBlockHeaderFields) + (aIndex >> 5);
    return (std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire) & (1u << (aIndex & 31))) != 0;
  }
  // The pool a pool item belongs to, nil when aPointer is no item.
  TzdmmMemoryPool* PoolOfItem(const void* aPointer) const;

  // True when aBlock is a 64 KB block that serves an item pool.
  bool IsPoolBlock(const void* aBlock) const {
    return (reinterpret_cast<uintptr_t>(aBlock) & (kzdPoolBlockSize - 1)) == 0 &&
           PoolOfItem(static_cast<const uint8_t*>(aBlock) + kzdPoolBlockHeaderFields) != nullptr;
  }

  // The cleanup step of all 62 pools; cached large blocks that went unused
  // since the previous step go back to the system.
  void Cleanup();
  // Every cached large block goes back to the system.
  void ReleaseLargeCache();
  // Cached large blocks (for tests).
  uint32_t LargeCacheCount() const;

  // When positive, freed items and large blocks are zero-filled first.
  std::atomic<int32_t>& ZeroOnFree() { return imZeroOnFree; }
  TzdmmItemCounters Counters() const;
  uint32_t MapDepth() const { return imMapDepth; }
  // A copy of a large block's trailer; false when aPointer is no large block.
  bool LargeBlockInfo(const void* aPointer, TzdmmLargeTrailer& aTrailer) const;

  TzdmmBlockManagerCommitted& Blocks() const { return imBlocks; }
  const TzdmmRegion& Region() const { return imRegion; }

 private:
  friend class TzdmmMemoryPool;
  struct TzdmmMapNode {
    std::atomic<void*> mnSlots[256];
  };
  enum TzdmmCounter { kReserved, kCommitted, kInUse, kOverhead, kCounterCount };
  struct alignas(64) TzdmmCounterStripe {
    std::atomic<int64_t> csValues[kCounterCount];
  };
  // One stripe per thread slot (zdmmThreadSlot); stripe 0 is shared.
  static constexpr uint32_t kStripes = 64;

  void Count(TzdmmCounter aCounter, int64_t aDelta) {
    int64_t deltas[kCounterCount] = {};
    deltas[aCounter] = aDelta;
    CountAll(deltas[kReserved], deltas[kCommitted], deltas[kInUse], deltas[kOverhead]);
  }
  void CountAll(int64_t aReserved, int64_t aCommitted, int64_t aInUse, int64_t aOverhead = 0);

 public:
  static constexpr uint32_t kCounterStripes = kStripes;

 private:
  bool ZeroFill() const { return imZeroOnFree.load(std::memory_order_relaxed) > 0; }

  // Large blocks.
  void* CreateLarge(size_t aSize, uint32_t aGrowth, const TzdmmLargeTrailer* aMoveFrom);
  // A cached block reserving at least aUnits (64 KB units), the smallest
  // such; its reservation in aSection. Nil when none.
  uint8_t* TakeCachedLarge(uint32_t aUnits, uint32_t& aSection);
  // Keeps a freed block (already out of the map); false when it is not kept.
  bool CacheLarge(const TzdmmLargeTrailer& aTrailer);
  // Gives a block taken out of the cache back to the system.
  void ReleaseCachedLarge(uint8_t* aBase, uint32_t aSection);
  void AgeLargeCache();
  void* MoveLarge(TzdmmLargeTrailer* aTrailer, size_t aSize, uint32_t aGrowth);
  int FreeLarge(void* aPointer);
  // aSlot: the block's entry in the map.
  void* ReallocLarge(TzdmmLargeTrailer* aTrailer, size_t aSize, std::atomic<void*>* aSlot);
  void* ReallocItem(TzdmmMemoryPool& aPool, void* aPointer, size_t aSize);
  void WriteTrailer(uint8_t* aBase, const TzdmmLargeTrailer& aValues, std::atomic<void*>* aSlot = nullptr);
  void UncountLarge(const TzdmmLargeTrailer& aTrailer);
  void CountLarge(const TzdmmLargeTrailer& aTrailer);

  // The map from a large block's base to its trailer: a radix tree over the
  // address bits from 16 up, one byte per level.
  bool KeyFits(uint64_t aKey) const { return imMapDepth >= 8 || (aKey >> (8 * imMapDepth)) == 0; }
  std::atomic<void*>* MapSlot(uint64_t aKey, bool aCreate);
  // MapSlot(aKey, false) through a one-entry cache of the calling thread: a
  // buffer resized again and again skips the walk down the map. (The map's
  // nodes stay put while the manager lives; the cache is keyed by the
  // manager's serial number, which is never reused.)
  std::atomic<void*>* LargeSlot(uint64_t aKey);
  TzdmmLargeTrailer* MapLookup(const void* aBase) const;
  void MapDestroy(TzdmmMapNode* aNode, uint32_t aLevel);
  TzdmmMapNode* NewMapNode();
  void DisposeMapNode(TzdmmMapNode* aNode);

  TzdmmBlockManagerCommitted& imBlocks;
  const TzdmmRegion& imRegion;
  TzdosVirtualMemory& imMemory;
  // Copies of what LocateItem needs, read without going through the region.
  uintptr_t imBase = 0;
  uintptr_t imArenaSize = 0;
  const TzdmmChunkEntry* imEntries = nullptr;
  const TzdmmBlockClass* imPoolClass = nullptr;
  TzdmmPoolGeometry imGeometry[kzdPoolCount] = {};
  uint8_t imSmallIndex[17] = {};
  uint8_t imIndex[1023] = {};
  uint32_t imTag = 0;
  uint64_t imSerial = 0;
  std::atomic<int32_t> imZeroOnFree{0};
  // A cached large block: its base (64 KB aligned) | aged flag (bit 15) |
  // its reservation in 64 KB units (bits 0 to 14); 0 = empty slot.
  alignas(64) std::atomic<uint64_t> imLargeCache[kzdLargeCacheSlots] = {};
  TzdmmUnfreeableArea imArea;
  TzdmmMemoryPool* imPools[kzdPoolCount] = {};
  TzdmmMemoryPool* imSmallLookup[17] = {};
  TzdmmMemoryPool* imLookup[1023] = {};
  TzdmmMemoryPool* imMapNodePool = nullptr;
  TzdmmMapNode* imMapRoot = nullptr;
  uint32_t imMapDepth = 0;
  TzdmmCounterStripe imCounters[kStripes] = {};
  bool imReady = false;
};
