#include "engine/base/zdmmItemManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "tests/engine/base/native/zdmmTestMemory.h"

namespace {

struct ItemManagerTest : ::testing::Test {
  TzdTestMemory Memory;
  TzdmmChunkManager Chunks{Memory, 64};
  TzdmmBlockManagerCommitted Blocks{Chunks};
  TzdmmItemManager Items{Blocks};

  void SetUp() override { ASSERT_TRUE(Items.IsReady()); }

  uint32_t ItemSizeOf(void* aPointer) {
    TzdmmMemoryPool* pool = Items.PoolOfItem(aPointer);
    return pool == nullptr ? 0 : pool->ItemSize();
  }
  // Items held by callers: the large-block map's nodes (2048-byte items)
  // are left out.
  uint32_t AllocatedItems() {
    uint32_t count = 0;
    for (uint32_t i = 0; i < kzdPoolCount; ++i)
      if (Items.Pool(i).ItemSize() != 2048) count += Items.Pool(i).CountAllocated();
    return count;
  }
};

}  // namespace

TEST(zdmmItemManager, PoolGeometry) {
  struct {
    uint32_t Size, Header, Items;
  } cases[] = {{4, 2080, 15863}, {8, 1056, 8059}, {16, 544, 4061}, {64, 192, 1021},
               {256, 64, 255},   {1024, 64, 63},  {3840, 64, 17},  {32736, 64, 2}};
  TzdmmChunkManager chunks(zdosSystemVirtualMemory(), 4);
  TzdmmBlockManagerCommitted blocks(chunks);
  TzdmmItemManager items(blocks);
  for (const auto& c : cases) {
    TzdmmMemoryPool* pool = items.PoolFor(c.Size == 32736 ? kzdMaxPoolRequest : c.Size);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->ItemSize(), c.Size);
    EXPECT_EQ(pool->BlockHeaderSize(), c.Header) << c.Size;
    EXPECT_EQ(pool->ItemsPerBlock(), c.Items) << c.Size;
  }
  // Every pool: items fit the block behind the header, the bitmap fits the
  // header, the big sizes hold 16 down to 2 items, and the first item starts
  // a cache line unless that would cost the block an item (4 to 16 bytes).
  for (uint32_t i = 0; i < kzdPoolCount; ++i) {
    const TzdmmMemoryPool& pool = items.Pool(i);
    EXPECT_LE(pool.BlockHeaderSize() + pool.ItemsPerBlock() * pool.ItemSize(), 65536u) << pool.ItemSize();
    EXPECT_GE(pool.BlockHeaderSize(), 32 + (pool.ItemsPerBlock() + 7) / 8) << pool.ItemSize();
    EXPECT_EQ(pool.BlockHeaderSize() % 16, 0u);
    EXPECT_EQ(pool.BlockHeaderSize() % 64 == 0, pool.ItemSize() > 16) << pool.ItemSize();
    if (i >= kzdPoolCount - 15) {
      EXPECT_EQ(pool.ItemsPerBlock(), 16 - (i - (kzdPoolCount - 15))) << pool.ItemSize();
    }
  }
}

TEST_F(ItemManagerTest, RequestSizesMapToTheSmallestPoolThatFits) {
  struct {
    size_t Request;
    uint32_t Pool;  // 0: a large block
  } cases[] = {{0, 4},       {1, 4},       {4, 4},       {5, 8},       {64, 64},       {65, 96},
               {1024, 1024}, {1025, 1280}, {3840, 3840}, {3841, 4064}, {32735, 32736}, {32736, 0}};
  for (const auto& c : cases) {
    void* p = Items.GetMem(c.Request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ItemSizeOf(p), c.Pool) << c.Request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 65536 == 0, c.Pool == 0) << c.Request;
    if (c.Request > 4) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    std::memset(p, 0xAB, c.Request);
    EXPECT_EQ(Items.FreeMem(p), 0);
  }
  // The table agrees with a plain search for every request size.
  for (size_t request = 0; request <= kzdMaxPoolRequest; ++request) {
    uint32_t best = 0;
    for (uint32_t s : kzdPoolItemSizes)
      if (s >= request) {
        best = s;
        break;
      }
    ASSERT_EQ(Items.PoolFor(request)->ItemSize(), best) << request;
  }
  EXPECT_EQ(Items.PoolFor(kzdMaxPoolRequest + 1), nullptr);
}

// Freeing an item twice, one byte past its start, an address inside a block
// that is no pool block, or an address the manager never gave out is
// refused and changes nothing.
TEST_F(ItemManagerTest, BadFreesAreRefusedAndChangeNothing) {
  auto* a = static_cast<uint8_t*>(Items.GetMem(40));
  auto* b = static_cast<uint8_t*>(Items.GetMem(40));
  void* large = Items.GetMem(100000);
  void* block = Blocks.AllocBlock(zdbs64k);
  uint32_t allocated = AllocatedItems();
  TzdmmItemCounters before = Items.Counters();
  int local = 0;
  void* bad[] = {a + 1, a + 48 * 3000, b - 8, static_cast<uint8_t*>(block) + 2080, block, &local,
                 static_cast<uint8_t*>(large) + 65536, Chunks.Region().Base() + 100};
  for (void* p : bad) EXPECT_EQ(Items.FreeMem(p), 1) << p;
  EXPECT_EQ(AllocatedItems(), allocated);
  EXPECT_EQ(Items.Counters().icInUse, before.icInUse);
  EXPECT_EQ(Items.FreeMem(a), 0);
  EXPECT_EQ(Items.FreeMem(a), 1);  // twice
  EXPECT_EQ(Items.FreeMem(large), 0);
  EXPECT_EQ(Items.FreeMem(large), 1);
  EXPECT_EQ(AllocatedItems(), allocated - 1);
  EXPECT_THROW(Items.ReallocMem(a, 10), EzdInvalidPointer);
  EXPECT_THROW(Items.ReallocMem(a + 1, 10), EzdInvalidPointer);
  EXPECT_THROW(Items.ReallocMem(large, 10), EzdInvalidPointer);
  EXPECT_EQ(Items.FreeMem(b), 0);
  EXPECT_TRUE(Blocks.FreeBlock(zdbs64k, block));
}

TEST_F(ItemManagerTest, ItemReallocMovesOnlyWhenTheRulesSaySo) {
  // 40 bytes live in the 48-byte pool; growing to 50 moves into the pool for
  // 8 x 50 = 400 bytes (416), where 60 bytes then fit without a move.
  auto* p = static_cast<char*>(Items.GetMem(40));
  std::memcpy(p, "0123456789012345678901234567890123456789", 40);
  auto* q = static_cast<char*>(Items.ReallocMem(p, 50));
  EXPECT_NE(q, p);
  EXPECT_EQ(ItemSizeOf(q), 416u);
  EXPECT_EQ(std::memcmp(q, "0123456789012345678901234567890123456789", 40), 0);
  EXPECT_EQ(Items.ReallocMem(q, 60), q);
  EXPECT_EQ(Items.FreeMem(q), 0);
  // Shrinking keeps the item while the new size x 32 exceeds the item size.
  void* k = Items.GetMem(1024);
  EXPECT_EQ(Items.ReallocMem(k, 1024), k);
  EXPECT_EQ(Items.ReallocMem(k, 40), k);
  void* m = Items.ReallocMem(k, 32);
  EXPECT_NE(m, k);
  EXPECT_EQ(ItemSizeOf(m), 32u);
  // Growth factors: x4 up to 1024, x2 up to 8192.
  void* g = Items.ReallocMem(m, 100);
  EXPECT_EQ(ItemSizeOf(g), 416u);
  g = Items.ReallocMem(g, 2000);
  EXPECT_EQ(ItemSizeOf(g), 4064u);
  static_cast<char*>(g)[1999] = 'x';
  // Grown past 8 KB: into a large block made to grow (a reservation of twice
  // its view), where later growth stays in place.
  void* big = Items.ReallocMem(g, 9000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 65536, 0u);
  EXPECT_EQ(static_cast<char*>(big)[1999], 'x');
  TzdmmLargeTrailer t;
  ASSERT_TRUE(Items.LargeBlockInfo(big, t));
  EXPECT_EQ(t.ltGrowthCount, 1u);
  EXPECT_EQ(t.ltSectionSize, 2 * t.ltView);
  EXPECT_EQ(Items.ReallocMem(big, 40000), big);
  EXPECT_EQ(Items.FreeMem(big), 0);
  EXPECT_EQ(AllocatedItems(), 0u);
  // An item allocated large (not grown into it) is a plain block.
  void* plain = Items.GetMem(9000);
  EXPECT_NE(reinterpret_cast<uintptr_t>(plain) % 65536, 0u);
  EXPECT_EQ(Items.FreeMem(plain), 0);
}

TEST_F(ItemManagerTest, LargeBlockReallocGrowsInItsReservation) {
  auto* p = static_cast<uint8_t*>(Items.GetMem(100000));
  for (size_t i = 0; i < 100000; ++i) p[i] = static_cast<uint8_t>(i * 7);
  TzdmmLargeTrailer t;
  ASSERT_TRUE(Items.LargeBlockInfo(p, t));
  EXPECT_EQ(t.ltGrowthCount, 0u);
  EXPECT_EQ(t.ltCommittedPages, 25u);
  EXPECT_EQ(t.ltView, 2u);
  // Same page count: same block, only the size changes.
  EXPECT_EQ(Items.ReallocMem(p, 100001), p);
  ASSERT_TRUE(Items.LargeBlockInfo(p, t));
  EXPECT_EQ(t.ltSize, 100001u);
  // Another page count: the block moves into a reservation of twice its view;
  // its pages move with it.
  int remaps = Memory.RemapCalls.load();
  auto* q = static_cast<uint8_t*>(Items.ReallocMem(p, 300000));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(Memory.RemapCalls.load(), remaps + 1);
  EXPECT_FALSE(Items.LargeBlockInfo(p, t) && q != p);
  ASSERT_TRUE(Items.LargeBlockInfo(q, t));
  EXPECT_EQ(t.ltGrowthCount, 1u);
  EXPECT_EQ(t.ltView, 5u);
  EXPECT_EQ(t.ltSectionSize, 10u);
  for (size_t i = 0; i < 100000; ++i) ASSERT_EQ(q[i], static_cast<uint8_t>(i * 7)) << i;
  std::memset(q + 100000, 0x5A, 200000);
  // Growth within the reservation: in place, nothing moved or copied.
  remaps = Memory.RemapCalls.load();
  EXPECT_EQ(Items.ReallocMem(q, 600000), q);
  EXPECT_EQ(Memory.RemapCalls.load(), remaps);
  ASSERT_TRUE(Items.LargeBlockInfo(q, t));
  EXPECT_EQ(t.ltView, 10u);
  EXPECT_EQ(t.ltGrowthCount, 2u);
  EXPECT_EQ(q[99999], static_cast<uint8_t>(99999 * 7));
  EXPECT_EQ(q[299999], 0x5A);
  q[599999] = 1;
  // Past the reservation: a larger one (four times from the fifth growth on
  // is not reached yet: twice), pages moved again.
  auto* r = static_cast<uint8_t*>(Items.ReallocMem(q, 700000));
  ASSERT_TRUE(Items.LargeBlockInfo(r, t));
  EXPECT_EQ(t.ltGrowthCount, 3u);
  EXPECT_EQ(t.ltSectionSize, 2 * t.ltView);
  EXPECT_EQ(r[599999], 1);
  EXPECT_EQ(r[12345], static_cast<uint8_t>(12345 * 7));
  // Shrinking below an eighth of its pages moves it out, into a pool item.
  auto* s = static_cast<uint8_t*>(Items.ReallocMem(r, 5000));
  EXPECT_EQ(ItemSizeOf(s), 5024u);
  EXPECT_EQ(s[4999], static_cast<uint8_t>(4999 * 7));
  EXPECT_EQ(Items.FreeMem(s), 0);
  EXPECT_EQ(Items.Counters().icInUse, 0);
}

// A block resized more than 16 times commits ahead when it grows (by half
// again, within its view), so that its trailer stays put for a while.
TEST_F(ItemManagerTest, AGrowingBlockCommitsAhead) {
  size_t size = 100000;
  auto* p = static_cast<uint8_t*>(Items.GetMem(size));
  TzdmmLargeTrailer t;
  for (int i = 0; i < 17; ++i) {
    size += 8192;
    p = static_cast<uint8_t*>(Items.ReallocMem(p, size));
    p[size - 1] = 7;
  }
  ASSERT_TRUE(Items.LargeBlockInfo(p, t));
  ASSERT_GT(t.ltGrowthCount, kzdCommitAheadAfter);
  const uint32_t pages = static_cast<uint32_t>((size + kzdLargeTrailerSize + 4095) / 4096);
  EXPECT_EQ(t.ltPagesInUse, pages);
  EXPECT_GT(t.ltCommittedPages, pages);
  const uint32_t committed = t.ltCommittedPages;
  p = static_cast<uint8_t*>(Items.ReallocMem(p, size + 4096));
  ASSERT_TRUE(Items.LargeBlockInfo(p, t));
  EXPECT_EQ(t.ltCommittedPages, committed);  // the trailer did not move
  EXPECT_EQ(p[size - 1], 7);
  EXPECT_EQ(Items.FreeMem(p), 0);
}

TEST_F(ItemManagerTest, LargeBlockShrinksItsViewInPlace) {
  auto* p = static_cast<uint8_t*>(Items.GetMem(200000));
  p = static_cast<uint8_t*>(Items.ReallocMem(p, 400000));  // section-backed now
  TzdmmLargeTrailer t;
  ASSERT_TRUE(Items.LargeBlockInfo(p, t));
  uint32_t view = t.ltView;
  std::memset(p, 0x33, 400000);
  EXPECT_EQ(Items.ReallocMem(p, 150000), p);
  ASSERT_TRUE(Items.LargeBlockInfo(p, t));
  EXPECT_LT(t.ltView, view);
  EXPECT_EQ(t.ltSize, 150000u);
  EXPECT_EQ(p[149999], 0x33);
  // And grows back in place.
  EXPECT_EQ(Items.ReallocMem(p, 390000), p);
  p[389999] = 0x44;
  EXPECT_EQ(Items.FreeMem(p), 0);
}

// When the new block of a moving resize cannot be had, the result is nil and
// the old block is still there, whole and live.
TEST_F(ItemManagerTest, FailedMoveKeepsTheOldBlock) {
  auto* item = static_cast<uint8_t*>(Items.GetMem(3000));
  std::memset(item, 0x11, 3000);
  auto* large = static_cast<uint8_t*>(Items.GetMem(100000));
  std::memset(large, 0x22, 100000);
  Memory.FailReserve = true;
  EXPECT_EQ(Items.ReallocMem(item, 50000), nullptr);    // an item into a large block
  EXPECT_EQ(Items.ReallocMem(large, 900000), nullptr);  // a plain block into a section
  Memory.FailReserve = false;
  EXPECT_EQ(item[2999], 0x11);
  EXPECT_EQ(large[99999], 0x22);
  EXPECT_TRUE(Items.PoolOfItem(item)->IsAllocatedItem(item));
  TzdmmLargeTrailer t;
  EXPECT_TRUE(Items.LargeBlockInfo(large, t));
  // A section-backed block whose growth past its reservation fails the same way.
  large = static_cast<uint8_t*>(Items.ReallocMem(large, 300000));
  Memory.FailReserve = true;
  EXPECT_EQ(Items.ReallocMem(large, 5000000), nullptr);
  Memory.FailReserve = false;
  EXPECT_EQ(large[99999], 0x22);
  EXPECT_EQ(Items.FreeMem(item), 0);
  EXPECT_EQ(Items.FreeMem(large), 0);
}

TEST_F(ItemManagerTest, EmptyPoolBlocksGoBackAtTheNextCleanupStep) {
  std::vector<void*> items;
  for (int i = 0; i < 3000; ++i) items.push_back(Items.GetMem(200));  // 224-byte pool: 11 blocks
  TzdmmItemCounters full = Items.Counters();
  EXPECT_GE(full.icCommitted, 11 * 65536);
  EXPECT_EQ(full.icInUse, 3000 * 224);
  for (void* p : items) EXPECT_EQ(Items.FreeMem(p), 0);
  EXPECT_EQ(Items.Counters().icInUse, 0);
  EXPECT_EQ(Items.Counters().icCommitted, full.icCommitted);  // not at once
  Items.Cleanup();
  TzdmmItemCounters after = Items.Counters();
  EXPECT_LT(after.icCommitted, full.icCommitted);
  // Only the map's node blocks are left.
  EXPECT_LE(after.icCommitted, 65536);
  EXPECT_EQ(after.icOverhead - (after.icCommitted / 65536) * Items.PoolFor(2048)->BlockHeaderSize(), 2048);
}

TEST_F(ItemManagerTest, ZeroOnFreeClearsFreedItems) {
  auto* p = static_cast<uint8_t*>(Items.GetMem(100));
  std::memset(p, 0xEE, 100);
  EXPECT_EQ(Items.FreeMem(p), 0);
  auto* q = static_cast<uint8_t*>(Items.GetMem(100));
  ASSERT_EQ(q, p);  // the item just freed comes back first
  EXPECT_EQ(q[50], 0xEE);
  Items.ZeroOnFree().store(1);
  EXPECT_EQ(Items.FreeMem(q), 0);
  auto* r = static_cast<uint8_t*>(Items.GetMem(100));
  ASSERT_EQ(r, p);
  for (int i = 4; i < 128; ++i) ASSERT_EQ(r[i], 0) << i;  // past the free-list link
  EXPECT_EQ(Items.FreeMem(r), 0);
}

TEST_F(ItemManagerTest, PoolHandOutEveryItemOfABlockOnce) {
  TzdmmMemoryPool* pool = Items.PoolFor(4);
  std::vector<uint32_t*> items;
  for (uint32_t i = 0; i < pool->ItemsPerBlock() + 10; ++i) {
    auto* p = static_cast<uint32_t*>(pool->Alloc());
    ASSERT_NE(p, nullptr);
    *p = i;
    items.push_back(p);
  }
  for (uint32_t i = 0; i < items.size(); ++i) ASSERT_EQ(*items[i], i);
  std::vector<uint32_t*> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(pool->CountAllocated(), items.size());
  void* first = items[0];
  EXPECT_TRUE(pool->Dispose(first));
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(pool->Dispose(first));  // nil: nothing
  for (size_t i = 1; i < items.size(); ++i) EXPECT_TRUE(pool->DisposeDirect(items[i]));
  EXPECT_FALSE(pool->DisposeDirect(items[1]));
  EXPECT_EQ(pool->CountAllocated(), 0u);
}

// The fast lookup of the thread caches agrees with the item grid at every
// offset of a block of every pool: item starts give their pool and index,
// everything else -1.
TEST_F(ItemManagerTest, LocateItemAgreesWithTheItemGrid) {
  for (uint32_t n = 0; n < kzdPoolCount; ++n) {
    TzdmmMemoryPool& pool = Items.Pool(n);
    void* item = pool.Alloc();
    ASSERT_NE(item, nullptr);
    auto* block = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(item) & ~uintptr_t(kzdPoolBlockSize - 1));
    for (uint32_t offset = 0; offset < kzdPoolBlockSize; ++offset) {
      uint32_t index = UINT32_MAX;
      int32_t found = Items.LocateItem(block + offset, index);
      uint32_t at = offset - pool.BlockHeaderSize();
      bool start = offset >= pool.BlockHeaderSize() && at % pool.ItemSize() == 0 &&
                   at / pool.ItemSize() < pool.ItemsPerBlock();
      if (start) {
        ASSERT_EQ(found, int32_t(n)) << pool.ItemSize() << " at " << offset;
        ASSERT_EQ(index, at / pool.ItemSize());
      } else {
        ASSERT_EQ(found, -1) << pool.ItemSize() << " at " << offset;
      }
    }
    EXPECT_TRUE(pool.DisposeDirect(item));
  }
  int local = 0;
  uint32_t index = 0;
  EXPECT_EQ(Items.LocateItem(&local, index), -1);
  EXPECT_EQ(Items.LocateItem(Chunks.Region().Base() + 4096, index), -1);  // the bookkeeping chunk
  void* block = Blocks.AllocBlock(zdbs64k);  // a block of no pool
  EXPECT_EQ(Items.LocateItem(static_cast<uint8_t*>(block) + 2080, index), -1);
  EXPECT_TRUE(Blocks.FreeBlock(zdbs64k, block));
}

// A batch takes a run of items out of one block; past the number wanted it
// takes only items that fill the last one's cache line, so the next run
// starts a line. Giving a batch back drops an item found in it twice.
TEST_F(ItemManagerTest, BatchesEndOnALineAndDropDuplicates) {
  TzdmmMemoryPool* pool = Items.PoolFor(16);  // its first item is not on a line start
  void* items[32];
  uint32_t taken = pool->AllocBatch(items, 5, 13);
  ASSERT_GE(taken, 5u);
  ASSERT_LE(taken, 13u);
  for (uint32_t i = 1; i < taken; ++i) EXPECT_EQ(static_cast<uint8_t*>(items[i]), static_cast<uint8_t*>(items[i - 1]) + 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(static_cast<uint8_t*>(items[taken - 1]) + 16) % 64, 0u);
  EXPECT_EQ(pool->CountAllocated(), taken);
  uint32_t more = pool->AllocBatch(items + taken, 4, 4);
  ASSERT_EQ(more, 4u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(items[taken]) % 64, 0u);
  EXPECT_EQ(Items.Counters().icInUse, int64_t(taken + more) * 16);
  items[taken + more] = items[2];  // freed twice
  EXPECT_EQ(pool->DisposeBatch(items, taken + more + 1), 1u);
  EXPECT_EQ(pool->CountAllocated(), 0u);
  EXPECT_EQ(Items.Counters().icInUse, 0);
  std::vector<void*> all;
  for (uint32_t i = 0; i < pool->ItemsPerBlock(); ++i) all.push_back(pool->Alloc());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  for (void* p : all) EXPECT_TRUE(pool->DisposeDirect(p));
}

// A freed large block is kept for the next large request it can serve (no
// system call, its reservation kept), grows in place within that
// reservation, and goes back to the system once it went unused for a whole
// cleanup step.
TEST_F(ItemManagerTest, FreedLargeBlocksAreReusedThenGivenBack) {
  TzdmmItemCounters empty = Items.Counters();
  auto* p = static_cast<uint8_t*>(Items.GetMem(200000));
  p[199999] = 1;
  EXPECT_EQ(Items.FreeMem(p), 0);
  EXPECT_EQ(Items.LargeCacheCount(), 1u);
  TzdmmItemCounters cached = Items.Counters();
  EXPECT_EQ(cached.icInUse, 0);
  EXPECT_EQ(cached.icCommitted - empty.icCommitted, 49 * 4096);
  EXPECT_EQ(cached.icAddressReserved - empty.icAddressReserved, 4 * 65536);
  int reserves = Memory.ReserveCalls.load(), releases = Memory.ReleaseCalls.load();
  int others = Memory.CommitCalls.load() + Memory.RemapCalls.load() + Memory.DecommitCalls.load();
  auto* q = static_cast<uint8_t*>(Items.GetMem(100000));
  EXPECT_EQ(q, p);
  EXPECT_EQ(Items.LargeCacheCount(), 0u);
  TzdmmLargeTrailer t;
  ASSERT_TRUE(Items.LargeBlockInfo(q, t));
  EXPECT_EQ(t.ltSize, 100000u);
  EXPECT_EQ(t.ltSectionSize, 4u);
  EXPECT_EQ(Items.Counters().icInUse, 100000);
  // Within the reservation: in place, by bookkeeping only.
  EXPECT_EQ(Items.ReallocMem(q, 250000), q);
  q[249999] = 2;
  EXPECT_EQ(Memory.ReserveCalls.load(), reserves);
  EXPECT_EQ(Memory.ReleaseCalls.load(), releases);
  EXPECT_EQ(Memory.CommitCalls.load() + Memory.RemapCalls.load() + Memory.DecommitCalls.load(), others);
  // A request larger than every cached block gets one of its own.
  EXPECT_EQ(Items.FreeMem(q), 0);
  void* big = Items.GetMem(300000);
  EXPECT_NE(big, q);
  EXPECT_EQ(Memory.ReserveCalls.load(), reserves + 1);
  EXPECT_EQ(Items.FreeMem(big), 0);
  EXPECT_EQ(Items.LargeCacheCount(), 2u);
  // The first step marks them, the second gives back what is still unused.
  Items.Cleanup();
  EXPECT_EQ(Items.LargeCacheCount(), 2u);
  void* reused = Items.GetMem(260000);
  Items.Cleanup();
  EXPECT_EQ(Items.LargeCacheCount(), 0u);
  EXPECT_EQ(Items.FreeMem(reused), 0);
  Items.ReleaseLargeCache();
  EXPECT_EQ(Items.LargeCacheCount(), 0u);
  TzdmmItemCounters after = Items.Counters();
  EXPECT_EQ(after.icInUse, 0);
  EXPECT_EQ(after.icCommitted, empty.icCommitted);
  EXPECT_EQ(after.icAddressReserved, empty.icAddressReserved);
}

#if defined(__SANITIZE_ADDRESS__)
// Freed items are poisoned for the address sanitizer (past their free-list
// link word), so that a use after free of a native item is caught too.
TEST(zdmmItemManagerDeathTest, SanitizerSeesUseAfterFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TzdmmChunkManager chunks(zdosSystemVirtualMemory(), 8);
  TzdmmBlockManagerCommitted blocks(chunks);
  TzdmmItemManager items(blocks);
  auto* p = static_cast<volatile uint8_t*>(items.GetMem(64));
  p[40] = 1;
  items.FreeMem(const_cast<uint8_t*>(p));
  EXPECT_DEATH(p[40] = 2, "use-after-poison");
}
#endif
