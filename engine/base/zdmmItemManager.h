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
// A large block that is resized gets a reservation of 2, 4 or 8 times its
// size (by how often it was resized) so that it can grow in place; when it
// outgrows that, its pages move to a larger reservation without being copied.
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
  void MarkFull(TzdmmPoolBlock* aBlock, uint32_t aRef);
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

class TzdmmItemManager {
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

  // The pool that serves aSize bytes (nil above 32735).
  TzdmmMemoryPool* PoolFor(size_t aSize) const {
    if (aSize <= 64) return imSmallLookup[aSize == 0 ? 0 : (aSize - 1) >> 2];
    if (aSize <= kzdMaxPoolRequest) return imLookup[(aSize - 1) >> 5];
    return nullptr;
  }
  TzdmmMemoryPool& Pool(uint32_t aNumber) const { return *imPools[aNumber]; }
  // The pool a pool item belongs to, nil when aPointer is no item.
  TzdmmMemoryPool* PoolOfItem(const void* aPointer) const;

  // True when aBlock is a 64 KB block that serves an item pool.
  bool IsPoolBlock(const void* aBlock) const {
    return (reinterpret_cast<uintptr_t>(aBlock) & (kzdPoolBlockSize - 1)) == 0 &&
           PoolOfItem(static_cast<const uint8_t*>(aBlock) + kzdPoolBlockHeaderFields) != nullptr;
  }

  // The cleanup step of all 62 pools.
  void Cleanup();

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
  static constexpr uint32_t kStripes = 16;

  void Count(TzdmmCounter aCounter, int64_t aDelta);
  bool ZeroFill() const { return imZeroOnFree.load(std::memory_order_relaxed) > 0; }

  // Large blocks.
  void* CreateLarge(size_t aSize, uint32_t aGrowth, const TzdmmLargeTrailer* aMoveFrom);
  void* MoveLarge(TzdmmLargeTrailer* aTrailer, size_t aSize, uint32_t aGrowth);
  int FreeLarge(void* aPointer);
  void* ReallocLarge(TzdmmLargeTrailer* aTrailer, size_t aSize);
  void* ReallocItem(TzdmmMemoryPool& aPool, void* aPointer, size_t aSize);
  void WriteTrailer(uint8_t* aBase, const TzdmmLargeTrailer& aValues);
  void UncountLarge(const TzdmmLargeTrailer& aTrailer);
  void CountLarge(const TzdmmLargeTrailer& aTrailer);

  // The map from a large block's base to its trailer: a radix tree over the
  // address bits from 16 up, one byte per level.
  bool KeyFits(uint64_t aKey) const { return imMapDepth >= 8 || (aKey >> (8 * imMapDepth)) == 0; }
  std::atomic<void*>* MapSlot(uint64_t aKey, bool aCreate);
  TzdmmLargeTrailer* MapLookup(const void* aBase) const;
  void MapDestroy(TzdmmMapNode* aNode, uint32_t aLevel);
  TzdmmMapNode* NewMapNode();
  void DisposeMapNode(TzdmmMapNode* aNode);

  TzdmmBlockManagerCommitted& imBlocks;
  const TzdmmRegion& imRegion;
  TzdosVirtualMemory& imMemory;
  TzdmmUnfreeableArea imArea;
  TzdmmMemoryPool* imPools[kzdPoolCount] = {};
  TzdmmMemoryPool* imSmallLookup[17] = {};
  TzdmmMemoryPool* imLookup[1023] = {};
  TzdmmMemoryPool* imMapNodePool = nullptr;
  TzdmmMapNode* imMapRoot = nullptr;
  uint32_t imMapDepth = 0;
  uint32_t imTag = 0;
  std::atomic<int32_t> imZeroOnFree{0};
  TzdmmCounterStripe imCounters[kStripes] = {};
  bool imReady = false;
};
