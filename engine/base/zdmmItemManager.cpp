#include "engine/base/zdmmItemManager.h"

#include <algorithm>
#include <cstring>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdmmThreadCache.h"


const uint32_t kzdPoolItemSizes[kzdPoolCount] = {
    // tiny and small
    4, 8, 16, 32, 48, 64,
    // medium: 96 to 1024 in steps of 32
    96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768,
    800, 832, 864, 896, 928, 960, 992, 1024,
    // larger: 1280 to 3840 in steps of 256
    1280, 1536, 1792, 2048, 2304, 2560, 2816, 3072, 3328, 3584, 3840,
    // big: for k = 16 down to 2 items per block, the largest multiple of 32
    // of which k fit behind a 48-byte header
    4064, 4352, 4672, 5024, 5440, 5952, 6528, 7264, 8160, 9344, 10912, 13088, 16352, 21824, 32736};

namespace {

[[noreturn]] void InvalidPointer() { zdRaiseInvalidPointer(); }

inline uint32_t LoadWord(uint32_t* aWord) { return std::atomic_ref<uint32_t>(*aWord).load(); }

}  // namespace

// ---------------------------------------------------------------------------
// TzdmmMemoryPool

TzdmmMemoryPool::TzdmmMemoryPool(TzdmmItemManager& aOwner, uint32_t aItemSize, uint32_t aNumber)
    : mpNumber(aNumber), mpOwner(&aOwner) {
  mpItemSize = aItemSize == 4 ? 4 : (aItemSize + 7) & ~7u;
  // Room for the bitmap is measured against the whole 64 KB, which gives the
  // 4-byte pool a header of 2080 bytes and 15863 items.
  uint32_t most = 65535 / mpItemSize;
  mpBlockHeaderSize = (kzdPoolBlockHeaderFields + (most + 7) / 8 + 15) & ~15u;
  mpItemsPerBlock = (65535 - mpBlockHeaderSize) / mpItemSize;
  // The first item goes on a cache line of its own when the block still
  // holds as many items (the last one may then end at the block's end).
  // Every free reads the block's header and allocation bitmap; an item on
  // one of their lines, written by its owner, would make each such read by
  // another thread miss.
  uint32_t lineAligned = (mpBlockHeaderSize + 63) & ~63u;
  if ((kzdPoolBlockSize - lineAligned) / mpItemSize == mpItemsPerBlock) mpBlockHeaderSize = lineAligned;
  zdAssert(mpItemsPerBlock != 0, u"zdmmItemManager");
}

TzdmmPoolBlock* TzdmmMemoryPool::Block(uint32_t aRef) const {
  return reinterpret_cast<TzdmmPoolBlock*>(mpOwner->imRegion.AddressOf(aRef));
}

uint32_t TzdmmMemoryPool::NewBlock() {
  TzdmmItemManager& owner = *mpOwner;
  void* memory = owner.imBlocks.AllocBlock(owner.imBlocks.Class(zdbs64k));
  if (memory == nullptr) return 0;
  ZD_UNPOISON(memory, kzdPoolBlockSize);
  uint32_t ref = owner.imRegion.OffsetOf(memory);
  owner.CountAll(kzdPoolBlockSize, kzdPoolBlockSize, 0, mpBlockHeaderSize);
  // Another thread may still read this memory's old link or tag words (a
  // stale list pop, a bad pointer being checked), so the header is written
  // word by word and the tag, which makes the block a pool block, comes last.
  auto* block = static_cast<TzdmmPoolBlock*>(memory);
  zdListLinkStore(&block->pbNext, 0);
  block->pbItemsInUse.store(0);
  block->pbFull.store(0);
  block->pbReserved = 0;
  std::memset(static_cast<uint8_t*>(memory) + kzdPoolBlockHeaderFields, 0,
              mpBlockHeaderSize - kzdPoolBlockHeaderFields);
  // Every item on the free list, in address order.
  for (uint32_t i = 1; i <= mpItemsPerBlock; ++i)
    zdListLinkStore(reinterpret_cast<uint32_t*>(ItemAddress(block, i)), i < mpItemsPerBlock ? i + 1 : 0);
  block->pbFreeItems.lhWord.store(zdListHeadMake(1, 0));
  block->pbOwner.store(mpNumber + 1);
  block->pbTag.store(owner.imTag ^ ref);
  return ref;
}

void TzdmmMemoryPool::ReleaseBlock(TzdmmPoolBlock* aBlock) {
  TzdmmItemManager& owner = *mpOwner;
  aBlock->pbTag.store(0);
  aBlock->pbOwner.store(0);
  owner.CountAll(-int64_t(kzdPoolBlockSize), -int64_t(kzdPoolBlockSize), 0, -int64_t(mpBlockHeaderSize));
  ZD_UNPOISON(aBlock, kzdPoolBlockSize);
  owner.imBlocks.FreeBlock(&owner.imBlocks.Class(zdbs64k), aBlock);
}

// The block has no free item: it leaves the pool's lists ("full"). When an
// item was freed into it meanwhile, whoever clears the flag again puts it
// back on the current partial list.
void TzdmmMemoryPool::MarkFull(TzdmmPoolBlock* aBlock, uint32_t aRef) {
  uint32_t expected = 0;
  if (!aBlock->pbFull.compare_exchange_strong(expected, 1)) InvalidPointer();
  if (!zdListHeadIsEmpty(aBlock->pbFreeItems)) {
    expected = 1;
    if (aBlock->pbFull.compare_exchange_strong(expected, 0))
      zdListHeadPush(CurrentPartial(), aRef, [this](uint32_t r) { return &Block(r)->pbNext; });
  }
}

uint32_t TzdmmMemoryPool::TakeBlock() {
  auto blockLink = [this](uint32_t r) { return &Block(r)->pbNext; };
  for (;;) {
    uint32_t ref = zdListHeadPop(CurrentPartial(), blockLink);
    if (ref == 0) {
      ref = zdListHeadPop(mpFreeBlockHead, blockLink);
      return ref != 0 ? ref : NewBlock();
    }
    // Blocks still in use are served first; an unused one waits on the
    // free-block list for reuse or cleanup.
    if (Block(ref)->pbItemsInUse.load() != 0) return ref;
    zdListHeadPush(mpFreeBlockHead, ref, blockLink);
  }
}

void* TzdmmMemoryPool::Alloc() {
  auto blockLink = [this](uint32_t r) { return &Block(r)->pbNext; };
  for (;;) {
    uint32_t ref = TakeBlock();
    if (ref == 0) return nullptr;
    TzdmmPoolBlock* block = Block(ref);
    uint32_t item =
        zdListHeadPop(block->pbFreeItems, [this, block](uint32_t r) { return reinterpret_cast<uint32_t*>(ItemAddress(block, r)); });
    if (item == 0) {
      MarkFull(block, ref);
      continue;
    }
    block->pbItemsInUse.fetch_add(1);
    if (!zdListHeadIsEmpty(block->pbFreeItems))
      zdListHeadPush(CurrentPartial(), ref, blockLink);
    else
      MarkFull(block, ref);
    uint32_t index = item - 1;
    if (index >= mpItemsPerBlock) InvalidPointer();
    uint32_t bit = 1u << (index & 31);
    if ((std::atomic_ref<uint32_t>(*BitmapWord(block, index)).fetch_or(bit) & bit) != 0) InvalidPointer();
    mpOwner->Count(TzdmmItemManager::kInUse, mpItemSize);
    uint8_t* result = ItemAddress(block, item);
    ZD_UNPOISON(result, mpItemSize);
    return result;
  }
}

uint32_t TzdmmMemoryPool::AllocBatch(void** aItems, uint32_t aWant, uint32_t aMax) {
  auto blockLink = [this](uint32_t r) { return &Block(r)->pbNext; };
  for (;;) {
    uint32_t ref = TakeBlock();
    if (ref == 0) return 0;
    TzdmmPoolBlock* block = Block(ref);
    auto itemLink = [this, block](uint32_t r) { return reinterpret_cast<uint32_t*>(ItemAddress(block, r)); };
    // The block's whole free list in one exchange; what is not wanted goes
    // back in one more.
    uint64_t head = block->pbFreeItems.lhWord.load();
    while (zdListHeadFirst(head) != 0 &&
           !block->pbFreeItems.lhWord.compare_exchange_weak(head, zdListHeadMake(0, zdListHeadSequence(head) + 1))) {
    }
    uint32_t item = zdListHeadFirst(head);
    if (item == 0) {
      MarkFull(block, ref);
      continue;
    }
    uint32_t count = 0;
    while (item != 0 && count < aMax) {
      if (item - 1 >= mpItemsPerBlock) InvalidPointer();
      uint8_t* address = ItemAddress(block, item);
      // Past the number wanted, only items that go on filling the cache line
      // of the previous one are taken: the run ends on a line boundary, so
      // the thread that takes the next run shares no line with this one.
      if (count >= aWant && (address != static_cast<uint8_t*>(aItems[count - 1]) + mpItemSize ||
                             (reinterpret_cast<uintptr_t>(address) & 63) == 0))
        break;
      aItems[count++] = address;
      item = zdListLinkLoad(itemLink(item));
    }
    if (item != 0) {
      uint64_t now = block->pbFreeItems.lhWord.load();
      if (zdListHeadFirst(now) != 0 ||
          !block->pbFreeItems.lhWord.compare_exchange_strong(now, zdListHeadMake(item, zdListHeadSequence(now) + 1))) {
        // Items were freed into the block meanwhile: the rest goes on top.
        uint32_t last = item, steps = 0;
        for (uint32_t next; (next = zdListLinkLoad(itemLink(last))) != 0; last = next)
          if (++steps > mpItemsPerBlock || next - 1 >= mpItemsPerBlock) InvalidPointer();
        zdListHeadPushChain(block->pbFreeItems, item, last, itemLink);
      }
    }
    block->pbItemsInUse.fetch_add(static_cast<int32_t>(count));
    if (!zdListHeadIsEmpty(block->pbFreeItems))
      zdListHeadPush(CurrentPartial(), ref, blockLink);
    else
      MarkFull(block, ref);
    // Allocation bits, one exchange per bitmap word (a fresh block's items
    // come in address order).
    uint8_t* first = ItemAddress(block, 1);
    uint32_t word = UINT32_MAX, bits = 0;
    auto setBits = [&] {
      if (bits != 0 && (std::atomic_ref<uint32_t>(*BitmapWord(block, word * 32)).fetch_or(bits) & bits) != 0)
        InvalidPointer();
    };
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t index = static_cast<uint32_t>((static_cast<uint8_t*>(aItems[i]) - first) / mpItemSize);
      if (index >> 5 != word) {
        setBits();
        word = index >> 5;
        bits = 0;
      }
      bits |= 1u << (index & 31);
    }
    setBits();
    mpOwner->Count(TzdmmItemManager::kInUse, int64_t(count) * mpItemSize);
    return count;
  }
}

void TzdmmMemoryPool::ReturnChain(TzdmmPoolBlock* aBlock, uint32_t aFirst, uint32_t aLast, uint32_t aCount) {
  zdListHeadPushChain(aBlock->pbFreeItems, aFirst, aLast,
                      [this, aBlock](uint32_t r) { return reinterpret_cast<uint32_t*>(ItemAddress(aBlock, r)); });
  uint32_t expected = 1;
  if (aBlock->pbFull.load() == 1 && aBlock->pbFull.compare_exchange_strong(expected, 0)) {
    uint32_t ref = mpOwner->imRegion.OffsetOf(aBlock);
    zdListHeadPush(CurrentPartial(), ref, [this](uint32_t r) { return &Block(r)->pbNext; });
  }
  // The count drops last: once it reaches 0 a cleanup step may release the
  // block, and this thread does not touch it any more.
  mpOwner->Count(TzdmmItemManager::kInUse, -int64_t(aCount) * mpItemSize);
  if (aBlock->pbItemsInUse.fetch_sub(static_cast<int32_t>(aCount)) == static_cast<int32_t>(aCount))
    mpNeedCleanup.store(1);
}

uint32_t TzdmmMemoryPool::DisposeBatch(void* const* aItems, uint32_t aCount) {
  uint32_t dropped = 0;
  uint32_t i = 0;
  while (i < aCount) {
    // One chain per run of items of the same block.
    auto* block = reinterpret_cast<TzdmmPoolBlock*>(reinterpret_cast<uintptr_t>(aItems[i]) &
                                                    ~uintptr_t(kzdPoolBlockSize - 1));
    uint8_t* first = ItemAddress(block, 1);
    uint32_t chainFirst = 0, chainLast = 0, chained = 0;
    for (; i < aCount && reinterpret_cast<TzdmmPoolBlock*>(reinterpret_cast<uintptr_t>(aItems[i]) &
                                                           ~uintptr_t(kzdPoolBlockSize - 1)) == block;
         ++i) {
      auto* item = static_cast<uint8_t*>(aItems[i]);
      uint32_t index = static_cast<uint32_t>((item - first) / mpItemSize);
      uint32_t bit = 1u << (index & 31);
      // The bit is cleared before the link overwrites the item's first word:
      // a free of this item that reads the link then sees the bit clear.
      if ((std::atomic_ref<uint32_t>(*BitmapWord(block, index)).fetch_and(~bit) & bit) == 0) {
        ++dropped;
        continue;
      }
      std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(item)).store(chainFirst, std::memory_order_release);
      if (chainFirst == 0) chainLast = index + 1;
      chainFirst = index + 1;
      ++chained;
    }
    if (chained != 0) ReturnChain(block, chainFirst, chainLast, chained);
  }
  return dropped;
}

int64_t TzdmmMemoryPool::ItemIndex(const void* aItem, TzdmmPoolBlock*& aBlock) const {
  if (mpOwner->PoolOfItem(aItem) != this) return -1;
  uintptr_t p = reinterpret_cast<uintptr_t>(aItem);
  aBlock = reinterpret_cast<TzdmmPoolBlock*>(p & ~uintptr_t(kzdPoolBlockSize - 1));
  uintptr_t first = reinterpret_cast<uintptr_t>(aBlock) + mpBlockHeaderSize;
  if (p < first || (p - first) % mpItemSize != 0) return -1;
  uintptr_t index = (p - first) / mpItemSize;
  if (index >= mpItemsPerBlock) return -1;
  return static_cast<int64_t>(index);
}

bool TzdmmMemoryPool::IsAllocatedItem(const void* aItem) const {
  TzdmmPoolBlock* block = nullptr;
  int64_t index = ItemIndex(aItem, block);
  if (index < 0) return false;
  return (LoadWord(BitmapWord(block, static_cast<uint32_t>(index))) & (1u << (index & 31))) != 0;
}

bool TzdmmMemoryPool::DisposeDirect(void* aItem) {
  TzdmmPoolBlock* block = nullptr;
  int64_t found = ItemIndex(aItem, block);
  if (found < 0) return false;
  uint32_t index = static_cast<uint32_t>(found);
  uint32_t bit = 1u << (index & 31);
  if ((std::atomic_ref<uint32_t>(*BitmapWord(block, index)).fetch_and(~bit) & bit) == 0) return false;
  if (mpOwner->ZeroFill()) std::memset(aItem, 0, mpItemSize);
  // The first word stays readable: it holds the free-list link, and a thread
  // cache reads the whole first 8 bytes of an item handed to FreeMem.
  if (mpItemSize > sizeof(uint64_t))
    ZD_POISON(static_cast<uint8_t*>(aItem) + sizeof(uint64_t), mpItemSize - sizeof(uint64_t));
  ReturnChain(block, index + 1, index + 1, 1);
  return true;
}

bool TzdmmMemoryPool::Dispose(void*& aItem) {
  void* item = std::atomic_ref<void*>(aItem).exchange(nullptr);
  return item == nullptr || DisposeDirect(item);
}

void TzdmmMemoryPool::CleanupStep() {
  auto blockLink = [this](uint32_t r) { return &Block(r)->pbNext; };
  if (mpNeedCleanup.exchange(0) != 0) {
    // The other partial list becomes the current one at once; blocks still
    // in use move over to it, blocks with no item in use are released.
    TzdListHead& old = CurrentPartial();
    mpPartialFreeBlockBool.fetch_xor(1);
    TzdListHead& current = CurrentPartial();
    while (uint32_t ref = zdListHeadPop(old, blockLink)) {
      TzdmmPoolBlock* block = Block(ref);
      if (block->pbItemsInUse.load() > 0)
        zdListHeadPush(current, ref, blockLink);
      else
        ReleaseBlock(block);
    }
  } else {
    // A block pushed onto the old list by an allocation that raced the last
    // switch is brought back where allocations look.
    TzdListHead& other = OtherPartial();
    while (uint32_t ref = zdListHeadPop(other, blockLink)) zdListHeadPush(CurrentPartial(), ref, blockLink);
  }
  while (uint32_t ref = zdListHeadPop(mpFreeBlockHead, blockLink)) {
    TzdmmPoolBlock* block = Block(ref);
    zdAssert(block->pbItemsInUse.load() == 0, u"zdmmItemManager");
    ReleaseBlock(block);
  }
}

uint32_t TzdmmMemoryPool::CountAllocated() const {
  const TzdmmRegion& region = mpOwner->imRegion;
  const TzdmmBlockClass* poolClass = &mpOwner->imBlocks.Class(zdbs64k);
  uint32_t count = 0;
  for (uint32_t n = 1; n < region.ChunkCount(); ++n) {
    if (region.Entry(n).ceOwner.load() != poolClass) continue;
    for (uint32_t b = 0; b < kzdChunkSize / kzdPoolBlockSize; ++b) {
      uint8_t* address = region.ChunkAddress(n) + size_t(b) * kzdPoolBlockSize;
      if (mpOwner->PoolOfItem(address + mpBlockHeaderSize) != this) continue;
      auto* block = reinterpret_cast<TzdmmPoolBlock*>(address);
      for (uint32_t w = 0; w < (mpItemsPerBlock + 31) / 32; ++w)
        count += static_cast<uint32_t>(__builtin_popcount(LoadWord(BitmapWord(block, w * 32))));
    }
  }
  return count;
}

// ---------------------------------------------------------------------------
// TzdmmItemManager

TzdmmItemManager::TzdmmItemManager(TzdmmBlockManagerCommitted& aBlocks)
    : imBlocks(aBlocks), imRegion(aBlocks.Chunks().Region()), imMemory(aBlocks.Chunks().Memory()) {
  if (!imRegion.IsCreated() || !imArea.Create(imMemory)) return;
  imTag = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this) >> 4) * 2654435761u | 1u;
  static std::atomic<uint64_t> nextSerial{1};
  imSerial = nextSerial.fetch_add(1);
  for (uint32_t i = 0; i < kzdPoolCount; ++i) {
    imPools[i] = imArea.New<TzdmmMemoryPool>(*this, kzdPoolItemSizes[i], i);
    if (imPools[i] == nullptr) return;
  }
  // Requests up to 64 bytes by steps of 4, the rest by steps of 32: every
  // pool above 64 bytes is a multiple of 32, so both tables are exact.
  auto smallest = [this](uint32_t aSize) {
    for (TzdmmMemoryPool* pool : imPools)
      if (pool->ItemSize() >= aSize) return pool;
    return imPools[kzdPoolCount - 1];
  };
  for (uint32_t i = 0; i < 17; ++i) imSmallLookup[i] = smallest(4 * (i + 1));
  for (uint32_t i = 0; i < 1023; ++i) imLookup[i] = smallest(32 * (i + 1));
  for (uint32_t i = 0; i < 17; ++i) imSmallIndex[i] = static_cast<uint8_t>(imSmallLookup[i]->Number());
  for (uint32_t i = 0; i < 1023; ++i) imIndex[i] = static_cast<uint8_t>(imLookup[i]->Number());
  for (uint32_t i = 0; i < kzdPoolCount; ++i) {
    const TzdmmMemoryPool& pool = *imPools[i];
    imGeometry[i] = TzdmmPoolGeometry{pool.ItemSize(), pool.BlockHeaderSize(), pool.ItemsPerBlock(),
                                      static_cast<uint32_t>(((uint64_t(1) << 32) + pool.ItemSize() - 1) / pool.ItemSize())};
  }
  imBase = reinterpret_cast<uintptr_t>(imRegion.Base());
  imArenaSize = imRegion.ArenaSize();
  imEntries = &imRegion.Entry(0);
  imPoolClass = &imBlocks.Class(zdbs64k);
  // The map's depth: the bytes needed to write the highest address the
  // system hands out (a fresh mapping comes from the top) divided by 64 KB.
  void* probe = imMemory.Reserve(zdosPageSize(), zdosPageSize());
  if (probe == nullptr) return;
  uint64_t key = reinterpret_cast<uintptr_t>(probe) >> 16;
  imMemory.Release(probe, zdosPageSize());
  imMapDepth = 1;
  while (imMapDepth < 8 && (key >> (8 * imMapDepth)) != 0) ++imMapDepth;
  imMapNodePool = PoolFor(sizeof(TzdmmMapNode));
  imMapRoot = NewMapNode();
  imReady = imMapRoot != nullptr;
}

TzdmmItemManager::~TzdmmItemManager() {
  ReleaseLargeCache();
  if (imMapRoot != nullptr) MapDestroy(imMapRoot, 1);
  imMapRoot = nullptr;
  for (TzdmmMemoryPool*& pool : imPools) {
    if (pool == nullptr) continue;
    // Every block of the pool goes back, whatever it still holds.
    const TzdmmBlockClass* poolClass = &imBlocks.Class(zdbs64k);
    for (uint32_t n = 1; n < imRegion.ChunkCount(); ++n) {
      if (imRegion.Entry(n).ceOwner.load() != poolClass) continue;
      for (uint32_t b = 0; b < kzdChunkSize / kzdPoolBlockSize; ++b) {
        uint8_t* address = imRegion.ChunkAddress(n) + size_t(b) * kzdPoolBlockSize;
        if (PoolOfItem(address + pool->BlockHeaderSize()) == pool)
          pool->ReleaseBlock(reinterpret_cast<TzdmmPoolBlock*>(address));
      }
    }
    TzdmmUnfreeableArea::Dispose(pool);
    pool = nullptr;
  }
  imArea.Destroy();
}

static_assert(TzdmmItemManager::kCounterStripes == kzdThreadSlots);

void TzdmmItemManager::CountAll(int64_t aReserved, int64_t aCommitted, int64_t aInUse, int64_t aOverhead) {
  // A thread with a slot of its own is the only writer of its stripe: a
  // plain load and store. Threads without one share stripe 0.
  const uint32_t slot = zdmmThreadSlot();
  const bool own = slot != 0 && slot < kStripes;
  TzdmmCounterStripe& stripe = imCounters[own ? slot : 0];
  auto add = [own](std::atomic<int64_t>& aValue, int64_t aDelta) {
    if (aDelta == 0) return;
    if (own)
      aValue.store(aValue.load(std::memory_order_relaxed) + aDelta, std::memory_order_relaxed);
    else
      aValue.fetch_add(aDelta, std::memory_order_relaxed);
  };
  add(stripe.csValues[kReserved], aReserved);
  add(stripe.csValues[kCommitted], aCommitted);
  add(stripe.csValues[kInUse], aInUse);
  add(stripe.csValues[kOverhead], aOverhead);
}

TzdmmItemCounters TzdmmItemManager::Counters() const {
  int64_t sums[kCounterCount] = {};
  for (const TzdmmCounterStripe& s : imCounters)
    for (int i = 0; i < kCounterCount; ++i) sums[i] += s.csValues[i].load(std::memory_order_relaxed);
  return TzdmmItemCounters{sums[kReserved], sums[kCommitted], sums[kInUse], sums[kOverhead]};
}

TzdmmMemoryPool* TzdmmItemManager::PoolOfItem(const void* aPointer) const {
  if (!imRegion.Contains(aPointer)) return nullptr;
  uint32_t offset = imRegion.OffsetOf(aPointer);
  if ((offset & (kzdPoolBlockSize - 1)) == 0) return nullptr;
  if (imRegion.Entry(offset >> kzdChunkShift).ceOwner.load() != &imBlocks.Class(zdbs64k)) return nullptr;
  uint32_t ref = offset & ~(kzdPoolBlockSize - 1);
  auto* block = reinterpret_cast<TzdmmPoolBlock*>(imRegion.AddressOf(ref));
  if (block->pbTag.load() != (imTag ^ ref)) return nullptr;
  uint32_t owner = block->pbOwner.load();
  if (owner == 0 || owner > kzdPoolCount) return nullptr;
  return imPools[owner - 1];
}

void TzdmmItemManager::Cleanup() {
  for (TzdmmMemoryPool* pool : imPools)
    if (pool != nullptr) pool->CleanupStep();
  AgeLargeCache();
}

void* TzdmmItemManager::GetMem(size_t aSize) {
  if (aSize > kzdMaxPoolRequest) return CreateLarge(aSize, 0, nullptr);
  return PoolFor(aSize)->Alloc();
}

int TzdmmItemManager::FreeMem(void* aPointer) {
  if ((reinterpret_cast<uintptr_t>(aPointer) & (kzdPoolBlockSize - 1)) != 0) {
    TzdmmMemoryPool* pool = PoolOfItem(aPointer);
    return pool != nullptr && pool->DisposeDirect(aPointer) ? 0 : 1;
  }
  return FreeLarge(aPointer);
}

void* TzdmmItemManager::GetMemForGrowth(size_t aSize) { return CreateLarge(aSize, 1, nullptr); }

void* TzdmmItemManager::ReallocItem(TzdmmMemoryPool& aPool, void* aPointer, size_t aSize) {
  size_t itemSize = aPool.ItemSize();
  size_t newSize = zdmmItemReallocSize(itemSize, aSize);
  if (newSize == 0) return aPointer;
  void* moved = zdmmItemGrowsIntoLarge(itemSize, newSize) ? GetMemForGrowth(newSize) : GetMem(newSize);
  if (moved == nullptr) return nullptr;  // the old item stays as it was
  std::memcpy(moved, aPointer, std::min(itemSize, aSize));
  if (!aPool.DisposeDirect(aPointer)) InvalidPointer();
  return moved;
}

void* TzdmmItemManager::ReallocMem(void* aPointer, size_t aSize) {
  if ((reinterpret_cast<uintptr_t>(aPointer) & (kzdPoolBlockSize - 1)) != 0) {
    TzdmmMemoryPool* pool = PoolOfItem(aPointer);
    if (pool == nullptr || !pool->IsAllocatedItem(aPointer)) InvalidPointer();
    return ReallocItem(*pool, aPointer, aSize);
  }
  std::atomic<void*>* slot = LargeSlot(reinterpret_cast<uintptr_t>(aPointer) >> 16);
  auto* trailer = slot == nullptr ? nullptr : static_cast<TzdmmLargeTrailer*>(slot->load(std::memory_order_acquire));
  if (trailer == nullptr || trailer->ltBase != reinterpret_cast<uintptr_t>(aPointer)) InvalidPointer();
  void* result = ReallocLarge(trailer, aSize, slot);
  if (result != nullptr && aSize > kzdMaxPoolRequest) {
    TzdmmLargeTrailer* check =
        result == aPointer ? static_cast<TzdmmLargeTrailer*>(slot->load()) : MapLookup(result);
    zdAssert(check != nullptr, u"zdmmItemManager");
    zdAssert(check->ltBase == reinterpret_cast<uintptr_t>(result) && check->ltSize == aSize, u"zdmmItemManager");
    zdAssert(reinterpret_cast<uint8_t*>(check) ==
                 static_cast<uint8_t*>(result) + size_t(check->ltCommittedPages) * kzdPageUnit - kzdLargeTrailerSize,
             u"zdmmItemManager");
    zdAssert(reinterpret_cast<uint8_t*>(check) >= static_cast<uint8_t*>(result) + aSize, u"zdmmItemManager");
  }
  return result;
}
