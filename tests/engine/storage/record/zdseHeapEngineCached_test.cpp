#include "engine/storage/record/zdseHeapEngineCached.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace {

using namespace zdtest;

constexpr char16_t kName[] = u"/db/h.zd1";

// The owner's section: 4 first data block, 8 last data block, 12 first
// management block; data blocks are chained through bytes 16 (next) and 20
// (previous) of their 24-byte header.
constexpr uint32_t kFirst = 4;
constexpr uint32_t kLast = 8;
constexpr uint32_t kFirstManagement = 12;
constexpr uint32_t kNext = 16;
constexpr uint32_t kPrev = 20;

class TChainHandler : public TzdHeapHeaderHandler {
 public:
  explicit TChainHandler(uint16_t aSection) : Section(aSection) {}

  uint32_t Get(TzdBaseFileHeaderAccess* aHeader, uint32_t aField) const {
    return zdLoadLE32(aHeader->GetHeader() + Section + aField);
  }
  void Set(TzdBaseFileHeaderAccess* aHeader, uint32_t aField, uint32_t aValue) const {
    zdStoreLE32(aHeader->GetHeader() + Section + aField, aValue);
  }
  TzdHeldBlock Neighbour(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) {
    TzdReleaseMethod release;
    void* b = GetEngine()->ReadBlockHeap(aTrans, aBlock, true, release);
    return TzdHeldBlock(b, release);
  }

  void DataBlockAdded(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeader, void* aBlock) override {
    auto* b = static_cast<uint8_t*>(aBlock);
    const TzdBlockNumber last = Get(aHeader, kLast);
    zdStoreLE32(b + kNext, 0);
    zdStoreLE32(b + kPrev, last);
    if (last != 0) {
      TzdHeldBlock old = Neighbour(aTrans, last);
      EXPECT_EQ(zdLoadLE32(old.Get() + kNext), 0u);
      zdStoreLE32(old.Get() + kNext, zdBlockThisBlock(b));
    } else {
      EXPECT_EQ(Get(aHeader, kFirst), 0u);
      Set(aHeader, kFirst, zdBlockThisBlock(b));
    }
    Set(aHeader, kLast, zdBlockThisBlock(b));
    ++Added;
  }
  void DataBlockRemoved(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeader, void* aBlock) override {
    const auto* b = static_cast<const uint8_t*>(aBlock);
    const TzdBlockNumber number = zdBlockThisBlock(b);
    const TzdBlockNumber next = zdLoadLE32(b + kNext);
    const TzdBlockNumber prev = zdLoadLE32(b + kPrev);
    if (prev != 0) {
      TzdHeldBlock p = Neighbour(aTrans, prev);
      EXPECT_EQ(zdLoadLE32(p.Get() + kNext), number);
      zdStoreLE32(p.Get() + kNext, next);
    } else {
      Set(aHeader, kFirst, next);
    }
    if (next != 0) {
      TzdHeldBlock n = Neighbour(aTrans, next);
      EXPECT_EQ(zdLoadLE32(n.Get() + kPrev), number);
      zdStoreLE32(n.Get() + kPrev, prev);
    } else {
      Set(aHeader, kLast, prev);
    }
    ++Removed;
  }
  uint16_t GetHeaderSize() override { return 24; }
  TzdBlockNumber GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeader) override {
    return Get(aHeader, kFirstManagement);
  }
  void SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeader, TzdBlockNumber aBlock) override {
    Set(aHeader, kFirstManagement, aBlock);
  }

  uint16_t Section;
  int Added = 0;
  int Removed = 0;
};

class CachedHeapTest : public TableFileFixture {
 protected:
  using THeapPtr = std::unique_ptr<TzdCachedHeapEngine, TzdFreeDeleter>;

  void SetUp() override {
    TableFileFixture::SetUp();
    zdStartupUnit(zdseHeapEngineCachedUnit);
    auto* record =
        static_cast<TzdHeapRecordDescriptor*>(dictionary.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
    heapDescriptor = record->AddHeapDescriptor();
    heapDescriptor->AddBlockHeapDescriptor();
  }
  void TearDown() override {
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
    heap.reset();
    TableFileFixture::TearDown();
    zdShutdownUnit(zdseHeapEngineCachedUnit);
  }

  void MakeHeap(TzdBlockSize aSize = zdbs4k) {
    NewTableFile(kName, dictionary.GetRecordDescriptor()->GetID(), aSize);
    TTransPtr t = Begin();
    {
      TzdHeaderAccessPtr header(data->HeaderAccess(t.get(), true));
      section = header->RegisterHeaderSection("Heap", 24, true, false);
      std::memset(header->GetHeader() + section, 0, 24);
    }
    t->Commit();
    NewEngine();
  }
  // A new engine over the file, with nothing in memory.
  void NewEngine() {
    heap.reset();
    handler = zdCreate<TChainHandler>(section);
    heap.reset(dynamic_cast<TzdCachedHeapEngine*>(TzdBaseHeapEngine::CreateEngine(heapDescriptor, data, handler)));
    ASSERT_NE(heap, nullptr);
  }

  TzdBaseBlockHeapEngine& Blocks() { return *heap->GetBlockHeapEngine(); }
  uint16_t MaxSegment() { return Blocks().GetMaxSegmentSize(); }

  static std::vector<uint8_t> Bytes(uint32_t aSize, uint32_t aSeed) {
    std::vector<uint8_t> v(aSize);
    for (uint32_t i = 0; i < aSize; ++i) v[i] = static_cast<uint8_t>(aSeed * 131 + i * 7 + (i >> 8));
    return v;
  }
  TzdHeapRef Alloc(TzdBaseTransaction* aTrans, const std::vector<uint8_t>& aBytes) {
    const void* parts[] = {aBytes.data()};
    const uint16_t sizes[] = {static_cast<uint16_t>(aBytes.size())};
    return heap->AllocSegment(aTrans, parts, sizes);
  }
  std::vector<uint8_t> Read(TzdBaseTransaction* aTrans, TzdHeapRef aRef) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    const uint8_t* p = heap->GetSegment(aTrans, aRef, false, size, block, release);
    TzdHeldBlock held(block, release);
    return std::vector<uint8_t>(p, p + size);
  }
  void Free(TzdBaseTransaction* aTrans, TzdHeapRef aRef) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    heap->GetSegment(aTrans, aRef, true, size, block, release);
    TzdHeldBlock held(block, release);
    Blocks().FreeSegment(block, zdHeapRefSegment(aRef));
  }
  // Resizes in place through the block heap: false when it does not fit.
  bool Resize(TzdBaseTransaction* aTrans, TzdHeapRef aRef, const std::vector<uint8_t>& aBytes) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    heap->GetSegment(aTrans, aRef, true, size, block, release);
    TzdHeldBlock held(block, release);
    uint8_t* p = Blocks().ReAllocSegment(block, static_cast<uint16_t>(aBytes.size()), zdHeapRefSegment(aRef));
    if (p == nullptr) return false;
    std::memcpy(p, aBytes.data(), aBytes.size());
    return true;
  }

  uint32_t Section(TzdBaseTransaction* aTrans, uint32_t aField) {
    TzdHeaderAccessPtr header(data->HeaderAccess(aTrans, false));
    return zdLoadLE32(header->GetHeader() + section + aField);
  }
  // The data blocks along the owner's chain, checked both ways.
  std::vector<TzdBlockNumber> Chain(TzdBaseTransaction* aTrans) {
    std::vector<TzdBlockNumber> chain;
    TzdBlockNumber prev = 0;
    for (TzdBlockNumber n = Section(aTrans, kFirst); n != 0;) {
      TzdHeldBlock held = heap->FetchDataBlock(aTrans, n, false);
      EXPECT_EQ(zdLoadLE32(held.Get() + kPrev), prev);
      chain.push_back(n);
      prev = n;
      n = zdLoadLE32(held.Get() + kNext);
      if (chain.size() > 100000) break;
    }
    EXPECT_EQ(Section(aTrans, kLast), prev);
    return chain;
  }

  // Everything the heap keeps, against the model: each data block holds a
  // live segment; exactly those with at least 40 free bytes are listed;
  // every segment of the model reads back.
  void CheckAll(TzdBaseTransaction* aTrans, const std::map<TzdHeapRef, std::vector<uint8_t>>& aModel) {
    const TzdCachedHeapStructure s = heap->CheckStructure(aTrans);
    std::set<TzdBlockNumber> listed;
    {
      for (TzdBlockNumber m = Section(aTrans, kFirstManagement); m != 0;) {
        std::vector<uint8_t> b(file->fiBlockSizeBytes);
        TzdReleaseMethod release;
        void* p = data->GetBlock(aTrans, m, release, false, heap->GetID());
        std::memcpy(b.data(), p, b.size());
        release(p);
        for (uint32_t i = 0; i < zdLoadLE16(b.data() + kzdHmbEntryCount); ++i) {
          listed.insert(zdLoadLE32(b.data() + kzdHmbEntries + 6 * i));
        }
        m = zdLoadLE32(b.data() + kzdHmbNextBlock);
      }
    }
    EXPECT_EQ(listed.size(), s.Entries);
    size_t segments = 0;
    for (TzdBlockNumber n : Chain(aTrans)) {
      TzdHeldBlock held = heap->FetchDataBlock(aTrans, n, false);
      uint32_t segment = 0;
      uint16_t size = 0;
      size_t live = 0;
      while (Blocks().GetNextSegment(held.Get(), segment, size) != nullptr) {
        ++live;
        EXPECT_EQ(aModel.count(zdMakeHeapRef(n, segment)), 1u) << "block " << n << " segment " << segment;
      }
      EXPECT_GT(live, 0u) << "an empty data block " << n << " was kept";
      EXPECT_EQ(listed.count(n) == 1, Blocks().GetFreespace(held.Get()) >= 40) << "block " << n;
      segments += live;
    }
    EXPECT_EQ(segments, aModel.size());
    for (const auto& [ref, bytes] : aModel) EXPECT_EQ(Read(aTrans, ref), bytes) << ref;
  }

  TzdBaseHeapDescriptor* heapDescriptor = nullptr;
  uint16_t section = 0;
  TChainHandler* handler = nullptr;
  THeapPtr heap;
};

TEST_F(CachedHeapTest, TheFirstAllocationAddsADataBlockAndAManagementBlock) {
  MakeHeap();
  EXPECT_EQ(heap->GetMaxEntries(), 678);
  EXPECT_EQ(heap->GetCutoffSize(), 40);
  EXPECT_EQ(heap->SigDataBlock(), zdSignature("ZDHD"));
  EXPECT_EQ(TzdBaseHeapEngine::ClassInfo().FindEngineClass(kzdDefaultEngineName), &TzdCachedHeapEngine::ClassInfo());

  TTransPtr t = Begin();
  const std::vector<uint8_t> bytes = Bytes(10, 1);
  const TzdHeapRef ref = Alloc(t.get(), bytes);
  ASSERT_NE(ref, 0);
  EXPECT_EQ(zdHeapRefSegment(ref), 1u);
  EXPECT_EQ(handler->Added, 1);
  const TzdBlockNumber block = zdHeapRefBlock(ref);
  EXPECT_EQ(Section(t.get(), kFirst), block);
  EXPECT_EQ(Section(t.get(), kLast), block);
  const TzdBlockNumber management = Section(t.get(), kFirstManagement);
  ASSERT_NE(management, 0u);
  t->Commit();

  // Both blocks as stored: the data block's owner header and its heap; the
  // management block with one entry of the block's free space.
  const std::vector<uint8_t> d = Committed(file, block);
  EXPECT_EQ(zdBlockSignature(d.data()), zdSignature("ZDHD"));
  EXPECT_EQ(zdLoadLE32(d.data() + kNext), 0u);
  EXPECT_EQ(zdLoadLE32(d.data() + kPrev), 0u);
  const std::vector<uint8_t> m = Committed(file, management);
  EXPECT_TRUE(SameImage(m.data(), Image(4092, {{0, "5A44484D"},
                                                {4, LE32Run({management}).c_str()},
                                                {16, "00000000 0100"},
                                                {22, LE32Run({block}).c_str()},
                                                {26, "C60F"}})));
  // 4052 free in a new block; a 10-byte segment takes 12 bytes and a
  // directory entry, 4038 remain.
  EXPECT_EQ(zdLoadLE16(m.data() + 26), 4038);
  TTransPtr r = Begin();
  EXPECT_EQ(Read(r.get(), ref), bytes);
  CheckAll(r.get(), {{ref, bytes}});
}

TEST_F(CachedHeapTest, ABlockIsListedOnlyWithFortyFreeBytesAndGoesWithItsLastSegment) {
  MakeHeap();
  TTransPtr t = Begin();
  std::map<TzdHeapRef, std::vector<uint8_t>> model;
  // A block filled to 54 free bytes, then one more small segment (16 bytes
  // with its length word, 2 directory bytes) leaves 36: the entry goes.
  const std::vector<uint8_t> big = Bytes(MaxSegment() - 60, 2);
  const TzdHeapRef a = Alloc(t.get(), big);
  model[a] = big;
  const std::vector<uint8_t> small = Bytes(12, 3);
  const TzdHeapRef b = Alloc(t.get(), small);
  model[b] = small;
  ASSERT_EQ(zdHeapRefBlock(a), zdHeapRefBlock(b));
  TzdHeldBlock held = heap->FetchDataBlock(t.get(), zdHeapRefBlock(a), false);
  const uint16_t free = Blocks().GetFreespace(held.Get());
  held.Release();
  EXPECT_LT(free, 40);
  EXPECT_EQ(Section(t.get(), kFirstManagement), 0u) << "the emptied management block went";
  CheckAll(t.get(), model);

  // Freed again, the small segment lists the block once more.
  Free(t.get(), b);
  model.erase(b);
  EXPECT_NE(Section(t.get(), kFirstManagement), 0u);
  CheckAll(t.get(), model);

  // A request above the largest listed space but within a segment gets a
  // new block; the listed one is not searched further.
  const std::vector<uint8_t> next = Bytes(200, 4);
  const TzdHeapRef c = Alloc(t.get(), next);
  model[c] = next;
  EXPECT_NE(zdHeapRefBlock(c), zdHeapRefBlock(a));
  EXPECT_EQ(handler->Added, 2);
  CheckAll(t.get(), model);

  // Freeing the last segment of a block takes the block back and unlinks it.
  Free(t.get(), a);
  model.erase(a);
  EXPECT_EQ(handler->Removed, 1);
  EXPECT_EQ(Chain(t.get()), std::vector<TzdBlockNumber>{zdHeapRefBlock(c)});
  CheckAll(t.get(), model);
  Free(t.get(), c);
  model.erase(c);
  EXPECT_EQ(Chain(t.get()), std::vector<TzdBlockNumber>{});
  EXPECT_EQ(Section(t.get(), kFirstManagement), 0u);
  EXPECT_EQ(heap->GetManagmentBlocks().size(), 0u);
  t->Commit();
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

TEST_F(CachedHeapTest, SizesAreSummedWithoutWrapping) {
  MakeHeap();
  TTransPtr t = Begin();
  // 40000 + 40000 would wrap to 14464 in 16 bits.
  const void* parts[] = {nullptr, nullptr};
  const uint16_t sizes[] = {40000, 40000};
  EXPECT_EQ(heap->AllocSegment(t.get(), parts, sizes), 0);
  const uint16_t zero[] = {0, 0};
  EXPECT_EQ(heap->AllocSegment(t.get(), parts, zero), 0);
  const uint16_t largest[] = {static_cast<uint16_t>(MaxSegment() - 1), 1};
  EXPECT_NE(heap->AllocSegment(t.get(), parts, largest), 0) << "exactly the largest segment fits";
  const uint16_t above[] = {MaxSegment(), 1};
  EXPECT_EQ(heap->AllocSegment(t.get(), parts, above), 0);
  // Pieces are laid one after another.
  const std::vector<uint8_t> x = Bytes(5, 7), y = Bytes(3, 8);
  const void* two[] = {x.data(), y.data()};
  const uint16_t twoSizes[] = {5, 3};
  const TzdHeapRef ref = heap->AllocSegment(t.get(), two, twoSizes);
  std::vector<uint8_t> both = x;
  both.insert(both.end(), y.begin(), y.end());
  EXPECT_EQ(Read(t.get(), ref), both);
}

TEST_F(CachedHeapTest, TheDirectoryGrowsPastOneManagementBlockAndShrinksBack) {
  MakeHeap();
  TTransPtr t = Begin();
  std::map<TzdHeapRef, std::vector<uint8_t>> model;
  // Each segment leaves 100 free bytes in its block, which no second one
  // fits into: one block, one entry per segment.
  const uint32_t size = MaxSegment() - 104;
  std::vector<TzdHeapRef> refs;
  for (uint32_t i = 0; i < 690; ++i) {
    const std::vector<uint8_t> bytes = Bytes(size, i);
    refs.push_back(Alloc(t.get(), bytes));
    model[refs.back()] = bytes;
  }
  ASSERT_EQ(heap->GetManagmentBlocks().size(), 2u);
  EXPECT_EQ(heap->GetManagmentBlocks()[0].hmpiBlockInfos.size(), 678u);
  EXPECT_EQ(heap->GetManagmentBlocks()[1].hmpiBlockInfos.size(), 12u);
  EXPECT_EQ(heap->GetFirstNonFullIndex(), 1u);
  CheckAll(t.get(), model);
  t->Commit();

  // Freeing a block listed in the first management block makes room there:
  // the next entry goes to it.
  t = Begin();
  const TzdBlockNumber firstListed = heap->GetManagmentBlocks()[0].hmpiBlockInfos[5].hdbiBlockNumber;
  auto victim = std::find_if(refs.begin(), refs.end(), [&](TzdHeapRef r) { return zdHeapRefBlock(r) == firstListed; });
  ASSERT_NE(victim, refs.end());
  Free(t.get(), *victim);
  model.erase(*victim);
  refs.erase(victim);
  EXPECT_EQ(heap->GetFirstNonFullIndex(), 0u);
  const std::vector<uint8_t> more = Bytes(size, 999);
  refs.push_back(Alloc(t.get(), more));
  model[refs.back()] = more;
  EXPECT_EQ(heap->GetManagmentBlocks()[0].hmpiBlockInfos.size(), 678u);
  EXPECT_EQ(heap->GetFirstNonFullIndex(), 1u);
  CheckAll(t.get(), model);

  // Emptying the second management block takes it back and unlinks it.
  for (const TzdHeapDataBlockInfo& info : std::vector(heap->GetManagmentBlocks()[1].hmpiBlockInfos)) {
    auto it = std::find_if(refs.begin(), refs.end(),
                           [&](TzdHeapRef r) { return zdHeapRefBlock(r) == info.hdbiBlockNumber; });
    ASSERT_NE(it, refs.end());
    Free(t.get(), *it);
    model.erase(*it);
    refs.erase(it);
  }
  EXPECT_EQ(heap->GetManagmentBlocks().size(), 1u);
  CheckAll(t.get(), model);
  t->Commit();
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

TEST_F(CachedHeapTest, RollbackReloadsTheDirectoryFromTheBlocks) {
  MakeHeap();
  std::map<TzdHeapRef, std::vector<uint8_t>> model;
  TTransPtr t = Begin();
  for (uint32_t i = 0; i < 5; ++i) {
    const std::vector<uint8_t> bytes = Bytes(1500, i);
    model[Alloc(t.get(), bytes)] = bytes;
  }
  t->Commit();

  t = Begin();
  std::map<TzdHeapRef, std::vector<uint8_t>> changed = model;
  for (uint32_t i = 0; i < 6; ++i) {
    const std::vector<uint8_t> bytes = Bytes(900, 50 + i);
    changed[Alloc(t.get(), bytes)] = bytes;
  }
  Free(t.get(), model.begin()->first);
  changed.erase(model.begin()->first);
  CheckAll(t.get(), changed);
  t->Rollback();
  EXPECT_FALSE(heap->GetManagmentBlocksLoaded()) << "the rollback dropped the directory by itself";
  t.reset();

  // The next allocation reads the directory as the blocks hold it.
  t = Begin();
  const std::vector<uint8_t> bytes = Bytes(700, 77);
  model[Alloc(t.get(), bytes)] = bytes;
  CheckAll(t.get(), model);
  t->Commit();
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

TEST_F(CachedHeapTest, ANestedRollbackTakesTheDirectoryBackWithoutHelp) {
  MakeHeap();
  std::map<TzdHeapRef, std::vector<uint8_t>> model;
  TTransPtr t = Begin();
  for (uint32_t i = 0; i < 4; ++i) {
    const std::vector<uint8_t> bytes = Bytes(1500, i);
    model[Alloc(t.get(), bytes)] = bytes;
  }
  // A nested level adds blocks and lists them, frees a segment of level 0,
  // and goes: the outer level goes on allocating on an intact file.
  t->StartNested(false);
  for (uint32_t i = 0; i < 8; ++i) Alloc(t.get(), Bytes(900, 20 + i));
  Free(t.get(), model.begin()->first);
  t->Rollback();
  ASSERT_FALSE(t->Finished());
  for (uint32_t i = 0; i < 6; ++i) {
    const std::vector<uint8_t> bytes = Bytes(700, 40 + i);
    model[Alloc(t.get(), bytes)] = bytes;
  }
  CheckAll(t.get(), model);
  t->Commit();
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

TEST_F(CachedHeapTest, SegmentsWithGranulesGrowInPlaceOrMove) {
  MakeHeap();
  TTransPtr t = Begin();
  // 8 + k x 16 bytes, at least 24.
  const std::vector<uint8_t> head = Bytes(8, 1), body = Bytes(100, 2);
  const void* parts[] = {head.data(), body.data()};
  const uint32_t sizes[] = {8, 100};
  uint16_t granted = 0;
  const TzdHeapRef ref = heap->AllocSegmentEx(t.get(), parts, sizes, 24, granted, 8, 16, true);
  ASSERT_NE(ref, 0);
  EXPECT_EQ(granted, 104) << "8 + 6 x 16 is the largest that fits the 108 bytes";
  std::vector<uint8_t> expected = head;
  expected.insert(expected.end(), body.begin(), body.begin() + 96);
  EXPECT_EQ(Read(t.get(), ref), expected);

  // Growing in its block keeps the reference; a nil part keeps the bytes.
  const std::vector<uint8_t> tail = Bytes(64, 3);
  const void* grow[] = {nullptr, tail.data()};
  const uint32_t growSizes[] = {104, 64};
  uint16_t size = 0;
  void* block = nullptr;
  TzdReleaseMethod release;
  heap->GetSegment(t.get(), ref, true, size, block, release);
  TzdHeapRef same = heap->ReAllocSegmentEx(t.get(), block, zdHeapRefSegment(ref), grow, growSizes, 24, granted, 8,
                                           16, true);
  release(block);
  EXPECT_EQ(same, ref);
  EXPECT_EQ(granted, 168);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(Read(t.get(), ref), expected);

  // Fill the block so that the segment must move to grow; the move keeps
  // its bytes even while every allocation shuffles the block.
  const void* filler[] = {nullptr};
  const uint16_t fillerSize[] = {static_cast<uint16_t>(MaxSegment() - 168 - 200)};
  const TzdHeapRef other = heap->AllocSegment(t.get(), filler, fillerSize);
  ASSERT_EQ(zdHeapRefBlock(other), zdHeapRefBlock(ref));
  TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(true);
  const std::vector<uint8_t> large = Bytes(1000, 4);
  const void* move[] = {nullptr, large.data()};
  const uint32_t moveSizes[] = {168, 1000};
  heap->GetSegment(t.get(), ref, true, size, block, release);
  const TzdHeapRef moved = heap->ReAllocSegmentEx(t.get(), block, zdHeapRefSegment(ref), move, moveSizes, 24,
                                                  granted, 8, 16, true);
  release(block);
  TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
  EXPECT_NE(zdHeapRefBlock(moved), zdHeapRefBlock(ref));
  EXPECT_EQ(granted, 1160);
  expected.insert(expected.end(), large.begin(), large.begin() + 992);
  EXPECT_EQ(Read(t.get(), moved), expected);
  EXPECT_EQ(Raised([&] { Read(t.get(), ref); }).Code, 15493u) << "the old segment is gone";

  // Not exact: a listed block that offers less than asked but at least the
  // minimum is taken, and the size follows what it offers.
  const void* none[] = {nullptr};
  const uint32_t most[] = {3000};
  const TzdHeapRef partial = heap->AllocSegmentEx(t.get(), none, most, 24, granted, 8, 16, false);
  EXPECT_EQ(zdHeapRefBlock(partial), zdHeapRefBlock(moved));
  EXPECT_LT(granted, 3000);
  EXPECT_EQ((granted - 8) % 16, 0);
  // Exact: a new block.
  const TzdHeapRef whole = heap->AllocSegmentEx(t.get(), none, most, 24, granted, 8, 16, true);
  EXPECT_NE(zdHeapRefBlock(whole), zdHeapRefBlock(moved));
  EXPECT_EQ(granted, 3000);
  // Above the largest segment: a new block, cut to it.
  const uint32_t huge[] = {60000};
  EXPECT_NE(heap->AllocSegmentEx(t.get(), none, huge, 24, granted, 8, 16, false), 0);
  EXPECT_EQ(granted, 8 + 16 * ((MaxSegment() - 8) / 16));
  // A minimum above the largest segment gets nothing.
  const uint32_t small[] = {10};
  EXPECT_EQ(heap->AllocSegmentEx(t.get(), none, small, 5000, granted, 8, 16, false), 0);
  EXPECT_EQ(granted, 0);
}

TEST_F(CachedHeapTest, DamagedReferencesAndBlocksAreRefused) {
  MakeHeap();
  TTransPtr t = Begin();
  const TzdHeapRef ref = Alloc(t.get(), Bytes(50, 1));
  const TzdBlockNumber management = Section(t.get(), kFirstManagement);
  t->Commit();

  t = Begin();
  TRaised outside = Raised([&] { Read(t.get(), zdMakeHeapRef(5000, 1)); });
  EXPECT_EQ(outside.Code, 15409u);
  EXPECT_EQ(outside.Class, u"EzdCachedHeapEngineException");
  TRaised notData = Raised([&] { Read(t.get(), zdMakeHeapRef(management, 1)); });
  EXPECT_EQ(notData.Code, 15416u);
  EXPECT_EQ(notData.Text, std::u16string(u"Block just read from file is not a valid heap block [") + kName +
                              u", block " + zdIntToStr(management) + u"]");
  EXPECT_EQ(Raised([&] { Read(t.get(), ref + 1); }).Code, 15492u);
  t->Commit();

  // FindSegment answers a block that is no heap data block, and a segment
  // its block refuses, by a fault and holds nothing; the fault raises what
  // GetSegment raises. A block it cannot read raises as GetSegment's.
  t = Begin();
  auto find = [&](TzdHeapRef aRef, TzdHeapFault& aFault) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    const uint8_t* p = heap->FindSegment(t.get(), aRef, false, size, block, release, aFault);
    TzdHeldBlock held(block, release);
    if (p == nullptr) EXPECT_EQ(block, nullptr);
    return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + size);
  };
  TzdHeapFault fault;
  EXPECT_EQ(find(ref, fault), Bytes(50, 1));
  EXPECT_EQ(fault.GetCode(), 0u);
  const TzdHeapRef gone = Alloc(t.get(), Bytes(20, 2));
  ASSERT_EQ(zdHeapRefBlock(gone), zdHeapRefBlock(ref));
  Free(t.get(), gone);
  // No heap block (15416), a number past the directory or 0 (15492), a
  // deleted segment (15493).
  for (const TzdHeapRef refused : {zdMakeHeapRef(management, 1), gone + 1, ref - 1, gone}) {
    SCOPED_TRACE(refused);
    EXPECT_TRUE(find(refused, fault).empty());
    const TRaised expected = Raised([&] { Read(t.get(), refused); });
    EXPECT_NE(expected.Code, 0u);
    EXPECT_EQ(fault.GetCode(), expected.Code);
    const TRaised raised = Raised([&] { fault.Raise(); });
    EXPECT_EQ(raised.Code, expected.Code);
    EXPECT_EQ(raised.Class, expected.Class);
    EXPECT_EQ(raised.Text, expected.Text);
  }
  EXPECT_EQ(Raised([&] { find(zdMakeHeapRef(5000, 1), fault); }).Code, 15409u);
  EXPECT_EQ(Read(t.get(), ref), Bytes(50, 1)) << "the refused block was let go";
  t->Commit();

  // A management block whose count exceeds its capacity, or whose entry
  // names a block outside the file.
  struct TCase {
    uint32_t Offset, Value;
    bool Wide;
    uint32_t Code;
  };
  for (const TCase& c : {TCase{kzdHmbEntryCount, 679, false, 8961}, TCase{kzdHmbEntries, 9999, true, 8961},
                         TCase{kzdHmbNextBlock, management, true, 8961}, TCase{0, 0x41414141, true, 15416}}) {
    SCOPED_TRACE(c.Offset);
    const std::vector<uint8_t> before = Committed(file, management);
    {
      TTransPtr w = Begin();
      TzdReleaseMethod release;
      auto* b = static_cast<uint8_t*>(bm->GetBlock(file, w.get(), management, true, release));
      if (c.Wide) {
        zdStoreLE32(b + c.Offset, c.Value);
      } else {
        zdStoreLE16(b + c.Offset, static_cast<uint16_t>(c.Value));
      }
      void* p = b;
      release(p);
      w->Commit();
    }
    NewEngine();
    TTransPtr w = Begin();
    EXPECT_EQ(Raised([&] { Alloc(w.get(), Bytes(20, 2)); }).Code, c.Code);
    EXPECT_FALSE(heap->GetManagmentBlocksLoaded());
    w->Rollback();
    w.reset();
    TTransPtr fix = Begin();
    TzdReleaseMethod release;
    auto* b = static_cast<uint8_t*>(bm->GetBlock(file, fix.get(), management, true, release));
    std::memcpy(b, before.data(), before.size());
    void* p = b;
    release(p);
    fix->Commit();
  }
}

TEST_F(CachedHeapTest, ADataBlockThatNamesAnotherIsAFaultOfTheBlockAccessesText) {
  // The data block on the device names another number, or is all zeros
  // (read as never written, refused by the block access's check of the
  // number): FindSegment answers the 8962 the block access raises for it,
  // for reading and for change, holding nothing; GetSegment raises it. The
  // misplaced block is not cached and joins no transaction.
  MakeHeap();
  TTransPtr t = Begin();
  const TzdHeapRef ref = Alloc(t.get(), Bytes(50, 1));
  t->Commit();
  const TzdBlockNumber number = zdHeapRefBlock(ref);
  const std::string path = zdUtf16ToUtf8(file->fiName);
  // The table closed, block number replaced by aBlock on the device (when
  // given), and opened again with nothing cached.
  auto reopenWith = [&](const std::vector<uint8_t>& aBlock) {
    heap.reset();
    bm->RemoveFile(file);
    file->CloseFile();
    if (!aBlock.empty()) {
      std::unique_ptr<TzdosFile> raw;
      ASSERT_EQ(disk.Open(path, TzdosOpenOptions{TzdosFileAccess::ReadWrite}, raw), 0);
      size_t done = 0;
      ASSERT_EQ(raw->WriteAt(aBlock.data(), aBlock.size(), static_cast<size_t>(number) * aBlock.size(), done), 0);
      raw->Close();
    }
    file->OpenFile(omReadWrite, smExclusive, false, false);
    ASSERT_EQ(Register(file, {}), 0);
    NewEngine();
  };
  reopenWith({});
  const std::vector<uint8_t> sound = DiskBlock(path, number, file->BlockBytes());
  ASSERT_EQ(zdBlockThisBlock(sound.data()), number);
  std::vector<uint8_t> elsewhere = sound;
  zdSetBlockThisBlock(elsewhere.data(), number + 3);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Block;
    TzdBlockNumber Stored;
    bool Read;  // the read takes it (it stays cached)
  };
  for (const TCase& c : {TCase{"names another", elsewhere, number + 3, false},
                         TCase{"never written", std::vector<uint8_t>(sound.size(), 0), 0, true}}) {
    SCOPED_TRACE(c.Name);
    reopenWith(c.Block);
    TzdReleaseMethod unused;
    const TRaised expected = Raised([&] { data->GetBlock(nullptr, number, unused, false, 1); });
    EXPECT_EQ(expected.Code, 8962u);
    EXPECT_EQ(expected.Class, u"EzdFileHeaderAccessException");
    EXPECT_EQ(expected.Text, u"Block " + zdIntToStr(number) + u" is identified as block " + zdIntToStr(c.Stored) +
                                 u" in the block header in file \"" + file->FileName() + u"\"");
    t = Begin();
    for (const bool dirty : {false, true}) {
      SCOPED_TRACE(dirty);
      TzdHeapFault fault;
      uint16_t size = 0;
      void* block = &size;
      TzdReleaseMethod release;
      EXPECT_EQ(heap->FindSegment(t.get(), ref, dirty, size, block, release, fault), nullptr);
      EXPECT_EQ(block, nullptr);
      EXPECT_FALSE(release);
      EXPECT_EQ(fault.GetCode(), 8962u);
      const TRaised raised = Raised([&] { fault.Raise(); });
      EXPECT_EQ(raised.Code, expected.Code);
      EXPECT_EQ(raised.Class, expected.Class);
      EXPECT_EQ(raised.Text, expected.Text);
      const TRaised viaGet = Raised([&] { heap->GetSegment(t.get(), ref, dirty, size, block, release); });
      EXPECT_EQ(viaGet.Class, expected.Class);
      EXPECT_EQ(viaGet.Text, expected.Text);
      EXPECT_EQ(bm->FindEntry(file, number) != nullptr, c.Read);
    }
    if (!c.Read) EXPECT_EQ(t->GetBlockCount(), 0u) << "the refused block joined the transaction";
    t->Rollback();
  }
  reopenWith(sound);
  EXPECT_EQ(Read(nullptr, ref), Bytes(50, 1));
}

// A random walk of allocations, frees, growths and shrinks against a
// reference map, with commits and rollbacks, checked after every step.
class CachedHeapModel : public CachedHeapTest, public ::testing::WithParamInterface<TzdBlockSize> {};

TEST_P(CachedHeapModel, AgainstAReferenceMap) {
  MakeHeap(GetParam());
  std::mt19937 random(GetParam() * 7919u + 17u);
  zdtest::TLevelledModel<std::map<TzdHeapRef, std::vector<uint8_t>>> levels;
  auto& model = levels.Current;
  const uint32_t max = MaxSegment();
  auto randomSize = [&]() -> uint32_t {
    switch (random() % 4) {
      case 0: return 1 + random() % 16;
      case 1: return 1 + random() % 300;
      case 2: return 1 + random() % (max / 4);
      default: return 1 + random() % max;
    }
  };
  TTransPtr t = Begin();
  levels.Started();
  uint32_t seed = 0;
  const int steps = GetParam() == zdbs4k ? 1500 : 400;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(step % 3 == 0);
    const uint32_t op = random() % 100;
    if (op < 45 || model.empty()) {
      const std::vector<uint8_t> bytes = Bytes(randomSize(), ++seed);
      const TzdHeapRef ref = Alloc(t.get(), bytes);
      ASSERT_NE(ref, 0);
      ASSERT_EQ(model.count(ref), 0u);
      model[ref] = bytes;
    } else {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      if (op < 75) {
        Free(t.get(), it->first);
        model.erase(it);
      } else if (op < 90) {
        std::vector<uint8_t> bytes = Bytes(randomSize(), ++seed);
        const size_t keep = std::min(bytes.size(), it->second.size());
        std::copy_n(it->second.begin(), keep, bytes.begin());
        if (Resize(t.get(), it->first, bytes)) it->second = bytes;
      } else {
        // Nested levels, committed and rolled back without a word to the
        // heap.
        const zdtest::TLevelStep level = op < 93 && levels.Levels() < 4 ? zdtest::TLevelStep::Start
                                         : op < 97                      ? zdtest::TLevelStep::Commit
                                                                        : zdtest::TLevelStep::Rollback;
        zdtest::StepLevels(t, levels, level, [&] { return Begin(); });
      }
    }
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
    if (step % 10 == 0 || GetParam() == zdbs4k) CheckAll(t.get(), model);
    if (HasFailure()) return;
  }
  while (!t->Finished()) t->Commit();
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, CachedHeapModel, ::testing::Values(zdbs4k, zdbs64k));

}  // namespace
