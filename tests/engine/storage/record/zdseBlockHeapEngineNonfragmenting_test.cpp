/*
 * Checks a heap that keeps numbered segments inside one fixed-size block, by reading the block's
 * raw words beside the heap's own answers. Segments lie above the header, a directory of two-byte
 * entries grows down from the block's end, and one free chunk lies between them. A freed segment
 * leaves recoverable space, which a compaction turns back into chunk; live segments may move then
 * but keep their numbers. Fixed cases pin the layout and error codes, random runs compare the heap
 * with a map, and damaged blocks must raise corruption.
 */
#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"

namespace {

using THeap = TzdNonfragmentingBlockHeap;

// Block words are little-endian and are put together byte by byte, so an offset needs no alignment
// and the host's byte order does not matter. The bytes AB 0F read as 0x0FAB.
uint32_t Word(const std::vector<uint8_t>& aBlock, uint32_t aOffset) {
  return aBlock[aOffset] | static_cast<uint32_t>(aBlock[aOffset + 1]) << 8;
}
// Keeps the low 16 bits of aValue and drops the rest, so a sum past 0xFFFF wraps.
void SetWord(std::vector<uint8_t>& aBlock, uint32_t aOffset, uint32_t aValue) {
  aBlock[aOffset] = static_cast<uint8_t>(aValue);
  aBlock[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

// Runs aCall and answers the code of the heap exception it raised (0 when
// none), its text in aText.
uint32_t ErrorOf(const std::function<void()>& aCall, std::string* aText = nullptr) {
  try {
    aCall();
  } catch (const EzdNonfragmentingBlockHeapEngineException& e) {
    // Written on a catch alone, so after a call that raises nothing aText still holds the text of
    // an earlier one. Other exception types are not caught here and fail the test.
    if (aText != nullptr) *aText = zdUtf16ToUtf8(e.Message());
    return e.GetErrorCode();
  }
  return 0;
}

// Switches the relocation aid on for a scope.
struct TRelocateScope {
  // The switch belongs to the heap class, not to one heap, so it must not stay on for later tests.
  // The destructor clears it even when an assertion ends the test early. It does not restore an
  // earlier value, so the end of an inner scope also ends the outer one's effect.
  TRelocateScope() { THeap::SetRelocateOnAllocate(true); }
  ~TRelocateScope() { THeap::SetRelocateOnAllocate(false); }
};

// A heap on one block, with the last notification.
struct TFixture {
  // Filling the block with 0xAB before InitBlock makes a stray write to the owner's header
  // visible. The callback holds this and compares with Block.data(), so a fixture has to stay
  // where it was built, neither copied nor moved.
  TFixture(uint32_t aBlockSize, uint16_t aOwner) : Heap(aBlockSize, aOwner), Block(aBlockSize, 0xAB) {
    Heap.SetOnChanged([this](void* aBlock, uint16_t aCount, uint16_t aReclaimable, uint16_t aChunk) {
      EXPECT_EQ(aBlock, Block.data());
      Notified = true;
      Count = aCount;
      Reclaimable = aReclaimable;
      Chunk = aChunk;
    });
    Heap.InitBlock(Block.data());
  }
  // The second argument picks the overload: a uint32_t variable binds to the reference and gives
  // the payload pointer, while a literal or a uint8_t takes the overload below, which fills the
  // payload with that byte and gives the segment number.
  uint8_t* Alloc(uint16_t aSize, uint32_t& aSegment) { return Heap.AllocSegment(Block.data(), aSize, aSegment); }
  uint32_t Alloc(uint16_t aSize, uint8_t aFill) {
    uint32_t segment = 0;
    uint8_t* p = Alloc(aSize, segment);
    EXPECT_NE(p, nullptr);
    if (p != nullptr) std::memset(p, aFill, aSize);
    return segment;
  }
  // Copies the payload out, so the result stays valid when a later call moves the segment.
  std::vector<uint8_t> Content(uint32_t aSegment) {
    uint16_t size = 0;
    const uint8_t* p = Heap.GetSegment(Block.data(), aSegment, size);
    return std::vector<uint8_t>(p, p + size);
  }
  // The directory runs backwards from the block's end B: the count at B - 2, the head of the free
  // chain at B - 4, the recoverable bytes at B - 6, then entry i at B - 6 - 2i, numbered from 1. A
  // live entry is the segment's offset, a multiple of 4; a free one has 2 in its low two bits.
  uint32_t Entry(uint32_t i) const { return Word(Block, Heap.GetBlockSize() - 6 - 2 * i); }
  uint32_t Count_N() const { return Word(Block, Heap.GetBlockSize() - 2); }
  uint32_t Recoverable() const { return Word(Block, Heap.GetBlockSize() - 6); }
  // The word after the last entry holds the chunk's offset, so it moves down two bytes when an
  // entry is added. In a 4092-byte block it is at 4084 with no entries and at 4082 with one.
  uint32_t ChunkOffset() const { return Word(Block, Heap.GetBlockSize() - 8 - 2 * Count_N()); }
  uint16_t Free() const { return Heap.GetFreespace(Block.data()); }

  THeap Heap;
  std::vector<uint8_t> Block;
  bool Notified = false;
  uint16_t Count = 0;
  uint16_t Reclaimable = 0;
  uint16_t Chunk = 0;
};

std::vector<uint8_t> Filled(size_t aSize, uint8_t aByte) { return std::vector<uint8_t>(aSize, aByte); }

// ---------------------------------------------------------------------------
// Layout

TEST(zdseBlockHeapEngineNonfragmenting, EmptyBlockAndFirstAllocation) {
  TFixture f(4092, 24);
  EXPECT_EQ(f.Heap.GetHeaderSize(), 28);
  // 4092 - 28 - 12: the 12 bytes are the count, chain head and recoverable words, the chunk's
  // offset, one directory entry and the segment's length word.
  EXPECT_EQ(f.Heap.GetMaxSegmentSize(), 4052);
  // The owner's header is not touched.
  for (int i = 0; i < 24; ++i) ASSERT_EQ(f.Block[i], 0xAB) << i;
  EXPECT_EQ(f.Count_N(), 0u);
  EXPECT_EQ(f.ChunkOffset(), 28u);
  // The chunk's first word is its capacity, the largest payload that fits beside a length word and
  // a new entry: 4084 - 28 - 4 = 4052.
  EXPECT_EQ(Word(f.Block, 28), 4052u);
  EXPECT_EQ(f.Free(), 4052);
  f.Heap.CheckStructure(f.Block.data());

  uint32_t segment = 0;
  uint8_t* p = f.Alloc(10, segment);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(segment, 1u);
  EXPECT_EQ(p, f.Block.data() + 30);
  EXPECT_EQ(Word(f.Block, 28), 10u);
  EXPECT_EQ(f.Entry(1), 28u);
  EXPECT_EQ(f.ChunkOffset(), 40u);
  // The 10 bytes and their length word take 12, so the chunk starts at 40. The new entry moved the
  // offset word to 4082, and 4082 - 40 - 4 = 4038.
  EXPECT_EQ(Word(f.Block, 40), 4038u);
  EXPECT_EQ(Word(f.Block, 24), 1u);  // live count at H - 4
  EXPECT_TRUE(f.Notified);
  EXPECT_EQ(f.Count, 1);
  EXPECT_EQ(f.Chunk, 4038);
  EXPECT_EQ(f.Reclaimable, 0);
  f.Heap.CheckStructure(f.Block.data());
  for (int i = 0; i < 24; ++i) ASSERT_EQ(f.Block[i], 0xAB) << i;
}

TEST(zdseBlockHeapEngineNonfragmenting, HeaderSizeRoundsUpWithRoomForTheCount) {
  for (uint16_t owner : {0, 1, 16, 21, 24, 25}) {
    THeap heap(4096, owner);
    // Rounds owner + 4 up to a multiple of 4: 21 and 24 both give 28, while 25 gives 32.
    EXPECT_EQ(heap.GetHeaderSize(), (owner + 7) & ~3) << owner;
    EXPECT_GE(heap.GetHeaderSize(), owner + 4);
    EXPECT_EQ(heap.GetMaxSegmentSize(), 4096 - heap.GetHeaderSize() - 12);
  }
}

// ---------------------------------------------------------------------------
// Segment errors

TEST(zdseBlockHeapEngineNonfragmenting, FreedNumbersAreRefusedAndNotReusedBeforeCompaction) {
  TFixture f(4092, 24);
  const uint32_t a = f.Alloc(10, 1);
  const uint32_t b = f.Alloc(20, 2);
  f.Heap.FreeSegment(f.Block.data(), a);
  // The recoverable word counts the segment with its length word. The notification reports less,
  // because up to 8 bytes are held back from the free space that is promised.
  EXPECT_EQ(f.Recoverable(), 12u);
  EXPECT_EQ(f.Reclaimable, 4);  // 12 less min(8, 12)
  EXPECT_EQ(f.Count, 1);
  EXPECT_EQ(f.Free(), f.Chunk + 4);

  std::string text;
  uint16_t size = 0;
  EXPECT_EQ(ErrorOf([&] { f.Heap.GetSegment(f.Block.data(), a, size); }, &text), 15493u);
  EXPECT_NE(text.find("segment deleted (1)"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { f.Heap.FreeSegment(f.Block.data(), a); }, &text), 15493u);
  EXPECT_NE(text.find("segment already deleted (1)"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { f.Heap.ReAllocSegment(f.Block.data(), 4, a); }), 15493u);
  // Number 3 is just past a directory of two entries; it becomes valid with the allocation further
  // down.
  for (uint32_t bad : {0u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ErrorOf([&] { f.Heap.GetSegment(f.Block.data(), bad, size); }, &text), 15492u) << bad;
    EXPECT_NE(text.find("invalid segment number (" + std::to_string(bad) + ")"), std::string::npos) << text;
    EXPECT_EQ(ErrorOf([&] { f.Heap.FreeSegment(f.Block.data(), bad); }), 15492u) << bad;
    EXPECT_EQ(ErrorOf([&] { f.Heap.ReAllocSegment(f.Block.data(), 1, bad); }), 15492u) << bad;
  }
  // Not reused: the next segment takes a new number.
  EXPECT_EQ(f.Alloc(8, 3), 3u);
  EXPECT_EQ(f.Content(b), Filled(20, 2));
  f.Heap.CheckStructure(f.Block.data());

  // A free entry (after a compaction) is an invalid number, not a deleted one.
  ASSERT_TRUE(f.Heap.CompactBlock(f.Block.data()));
  EXPECT_EQ(f.Entry(1) & 3, 2u);
  EXPECT_EQ(ErrorOf([&] { f.Heap.GetSegment(f.Block.data(), a, size); }), 15492u);
  EXPECT_EQ(ErrorOf([&] { f.Heap.FreeSegment(f.Block.data(), a); }), 15492u);
}

TEST(zdseBlockHeapEngineNonfragmenting, CompactionReusesFreedNumbersLowestFirst) {
  TFixture f(4092, 24);
  for (uint8_t i = 1; i <= 6; ++i) ASSERT_EQ(f.Alloc(4 * i + 1, i), i);
  for (uint32_t s : {5u, 2u, 4u, 6u}) f.Heap.FreeSegment(f.Block.data(), s);
  const uint32_t freeBefore = f.Free();
  ASSERT_TRUE(f.Heap.CompactBlock(f.Block.data()));
  f.Heap.CheckStructure(f.Block.data());
  // Trailing entries that are not live are dropped; the others are chained.
  EXPECT_EQ(f.Count_N(), 3u);
  EXPECT_EQ(f.Recoverable(), 0u);
  EXPECT_GE(f.Free(), freeBefore);
  // Live segments keep their numbers and bytes, packed from H.
  EXPECT_EQ(f.Content(1), Filled(5, 1));
  EXPECT_EQ(f.Content(3), Filled(13, 3));
  EXPECT_EQ(f.Entry(1), 28u);
  // Segment 1 takes 5 + 2 bytes, rounded up to 8, so segment 3 follows at 36.
  EXPECT_EQ(f.Entry(3), 28u + 8);
  EXPECT_EQ(f.Alloc(1, 7), 2u);
  EXPECT_EQ(f.Alloc(1, 8), 4u);
  EXPECT_EQ(f.Alloc(1, 9), 5u);
  EXPECT_EQ(f.Content(1), Filled(5, 1));
  EXPECT_EQ(f.Content(3), Filled(13, 3));
  f.Heap.CheckStructure(f.Block.data());
}

TEST(zdseBlockHeapEngineNonfragmenting, CompactionWithoutLiveSegmentsReinitialises) {
  TFixture f(4096, 16);
  std::vector<uint8_t> fresh = f.Block;
  f.Alloc(100, 1);
  f.Alloc(200, 2);
  f.Heap.FreeSegment(f.Block.data(), 2);
  f.Heap.FreeSegment(f.Block.data(), 1);
  ASSERT_TRUE(f.Heap.CompactBlock(f.Block.data()));
  // Compares the whole block, so the payload bytes of 1 and 2 have to be gone as well as the
  // directory entries.
  EXPECT_EQ(f.Block, fresh);
}

TEST(zdseBlockHeapEngineNonfragmenting, AllocationCompactsWhenTheChunkIsShort) {
  TFixture f(4096, 24);
  const uint32_t a = f.Alloc(2000, 1);
  const uint32_t b = f.Alloc(1000, 2);
  const uint32_t c = f.Alloc(900, 3);
  f.Heap.FreeSegment(f.Block.data(), b);
  // The chunk has 138 bytes and the freed segment 1004, of which 996 are promised, so room is
  // 1134. That is more than the chunk, and the allocation has to compact first.
  const uint16_t room = f.Free();
  ASSERT_GT(room, f.Chunk);
  uint32_t d = 0;
  uint8_t* p = f.Alloc(room, d);
  ASSERT_NE(p, nullptr) << room;
  EXPECT_EQ(d, 2u);  // the compaction freed number 2
  EXPECT_EQ(f.Content(a), Filled(2000, 1));
  EXPECT_EQ(f.Content(c), Filled(900, 3));
  f.Heap.CheckStructure(f.Block.data());
  // The compaction makes a chunk of 1142. The new segment takes 1136 with its length word and
  // reuses entry 2, so the directory does not grow and 6 bytes are left.
  EXPECT_EQ(f.Chunk, 6);
  uint32_t e = 0;
  EXPECT_EQ(f.Alloc(7, e), nullptr);
  EXPECT_EQ(e, 0u);
}

// ---------------------------------------------------------------------------
// Resizing

TEST(zdseBlockHeapEngineNonfragmenting, GrowingInPlaceMovingAndShrinking) {
  TFixture f(4096, 24);
  const uint32_t a = f.Alloc(10, 1);
  const uint32_t b = f.Alloc(10, 2);
  uint16_t size = 0;
  uint8_t* before = f.Heap.GetSegment(f.Block.data(), b, size);
  // Followed by the chunk: grows where it is.
  uint8_t* p = f.Heap.ReAllocSegment(f.Block.data(), 100, b);
  EXPECT_EQ(p, before);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 10), Filled(10, 2));
  // Segment b starts at 40; 100 bytes and the length word round up to 104.
  EXPECT_EQ(f.ChunkOffset(), 40u + 104);
  EXPECT_EQ(f.Recoverable(), 0u);
  f.Heap.CheckStructure(f.Block.data());
  // Within its rounded size: stays too.
  before = f.Heap.GetSegment(f.Block.data(), a, size);
  // 9 and 10 bytes both need 12 with the length word, so no space is taken or given back.
  EXPECT_EQ(f.Heap.ReAllocSegment(f.Block.data(), 9, a), before);
  EXPECT_EQ(f.Heap.ReAllocSegment(f.Block.data(), 10, a), before);
  EXPECT_EQ(f.Recoverable(), 0u);
  // Not followed by the chunk: moves there, its old place recoverable.
  p = f.Heap.ReAllocSegment(f.Block.data(), 30, a);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, before);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 10), Filled(10, 1));
  EXPECT_EQ(f.Recoverable(), 12u);
  EXPECT_EQ(f.Content(b).size(), 100u);
  f.Heap.CheckStructure(f.Block.data());
  // Shrinking gives back whole words only.
  EXPECT_EQ(f.Heap.ReAllocSegment(f.Block.data(), 29, a), p);
  EXPECT_EQ(f.Recoverable(), 12u);
  EXPECT_EQ(f.Heap.ReAllocSegment(f.Block.data(), 5, a), p);
  // 29 bytes still round up to 32, but 5 need just 8, so 24 bytes join the 12 left behind by the
  // move.
  EXPECT_EQ(f.Recoverable(), 12u + 32 - 8);
  EXPECT_EQ(f.Content(a), Filled(5, 1));
  f.Heap.CheckStructure(f.Block.data());
}

TEST(zdseBlockHeapEngineNonfragmenting, GrowthThatCannotFitLeavesTheSegment) {
  TFixture f(4096, 24);
  const uint32_t a = f.Alloc(1000, 1);
  const uint32_t b = f.Alloc(1000, 2);
  const uint32_t c = f.Alloc(1000, 3);
  f.Heap.FreeSegment(f.Block.data(), b);
  // The chunk has 1038 bytes and the freed segment promises 996, so room is 2034 and segment a can
  // be counted on to grow to 3034.
  const uint16_t room = f.Free();
  // Only a segment placed first could take 3050 bytes beside the other.
  EXPECT_EQ(f.Heap.ReAllocSegment(f.Block.data(), 3051, a), nullptr);
  // A growth that does not fit is answered with nullptr, not an exception, and the segment keeps
  // its number, size and bytes.
  EXPECT_EQ(f.Content(a), Filled(1000, 1));
  EXPECT_EQ(f.Content(c), Filled(1000, 3));
  f.Heap.CheckStructure(f.Block.data());
  // Growth by exactly the free space succeeds (through a compaction).
  uint8_t* p = f.Heap.ReAllocSegment(f.Block.data(), static_cast<uint16_t>(1000 + room), a);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 1000), Filled(1000, 1));
  EXPECT_EQ(f.Content(c), Filled(1000, 3));
  f.Heap.CheckStructure(f.Block.data());
}

// ---------------------------------------------------------------------------
// Walking

TEST(zdseBlockHeapEngineNonfragmenting, NextAndPreviousSkipDeletedAndFreeEntries) {
  TFixture f(4096, 24);
  // Segment i holds i bytes of value i, so both the size and the first byte tell which segment a
  // walk has reached.
  for (uint8_t i = 1; i <= 6; ++i) f.Alloc(i, i);
  f.Heap.FreeSegment(f.Block.data(), 1);
  f.Heap.FreeSegment(f.Block.data(), 4);
  ASSERT_TRUE(f.Heap.CompactBlock(f.Block.data()));
  // Freed after the compaction, 5 stays a deleted entry, while 1 and 4 have become free ones. A
  // walk has to skip both kinds.
  f.Heap.FreeSegment(f.Block.data(), 5);
  std::vector<uint32_t> forward, backward;
  // A walk replaces the number it is given with the one it finds: 0 starts before the first
  // segment, 0xFFFFFFFF after the last.
  uint32_t s = 0;
  uint16_t size = 0;
  while (const uint8_t* p = f.Heap.GetNextSegment(f.Block.data(), s, size)) {
    EXPECT_EQ(size, s);
    EXPECT_EQ(p[0], s);
    forward.push_back(s);
  }
  s = 0xFFFFFFFF;
  while (f.Heap.GetPrevSegment(f.Block.data(), s, size)) backward.push_back(s);
  EXPECT_EQ(forward, (std::vector<uint32_t>{2, 3, 6}));
  EXPECT_EQ(backward, (std::vector<uint32_t>{6, 3, 2}));
  s = 0;
  EXPECT_EQ(f.Heap.GetPrevSegment(f.Block.data(), s, size), nullptr);
  s = 0xFFFFFFFF;
  EXPECT_EQ(f.Heap.GetNextSegment(f.Block.data(), s, size), nullptr);
}

// Small segments until the block is full: a directory of thousands of
// entries, far past a 4 KB block's, with chain links of 14 bits.
TEST(zdseBlockHeapEngineNonfragmenting, LargeDirectory) {
  // A one-byte segment takes 4 bytes and a two-byte entry, so about 10,900 fit in this block.
  TFixture f(65536, 24);
  std::map<uint32_t, uint8_t> live;
  for (;;) {
    uint32_t s = 0;
    uint8_t* p = f.Alloc(1, s);
    if (p == nullptr) break;
    *p = static_cast<uint8_t>(s * 7);
    live[s] = *p;
  }
  ASSERT_GT(live.size(), 10000u);
  EXPECT_EQ(f.Count_N(), live.size());
  f.Heap.CheckStructure(f.Block.data());
  // Free every other one, compact, and the numbers come back in order.
  std::vector<uint32_t> freed;
  for (auto it = live.begin(); it != live.end();) {
    freed.push_back(it->first);
    f.Heap.FreeSegment(f.Block.data(), it->first);
    it = live.erase(it);
    // Steps over the segment to keep. The check stops the iterator from passing the end when the
    // number of segments is odd.
    if (it != live.end()) ++it;
  }
  ASSERT_TRUE(f.Heap.CompactBlock(f.Block.data()));
  f.Heap.CheckStructure(f.Block.data());
  for (uint32_t expected : freed) {
    // The compaction drops entries past the last live segment, so a freed number above the count
    // is not on the chain.
    if (expected > f.Count_N()) break;
    uint32_t s = 0;
    ASSERT_NE(f.Alloc(1, s), nullptr);
    ASSERT_EQ(s, expected);
  }
  for (const auto& [s, byte] : live) ASSERT_EQ(f.Content(s), std::vector<uint8_t>{byte}) << s;
  f.Heap.CheckStructure(f.Block.data());
}

// ---------------------------------------------------------------------------
// The randomized model test

struct TModelParam {
  uint32_t BlockSize;
  uint16_t Owner;
  int Steps;
  uint32_t Seed;
};

// Applies random operations to the heap and to Model, a map from segment number to expected bytes,
// and compares the two after each step. Guarantees adds the checks that the reported free space
// can be had in one piece. Scale enlarges the sizes with the block: 65536 gives 16, and 4092 gives
// 1 through the max.
class TModelRun {
 public:
  TModelRun(const TModelParam& aParam, bool aGuarantees)
      : f(aParam.BlockSize, aParam.Owner), Rng(aParam.Seed), Guarantees(aGuarantees),
        Scale(std::max<uint32_t>(1, aParam.BlockSize / 4096)) {}

  void Run(int aSteps) {
    for (int step = 0; step < aSteps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const uint32_t op = Pick(100);
      // Cleared at each step, so that ExpectNotified cannot pass on an older notification.
      f.Notified = false;
      // On average 45 of 100 steps allocate, 25 resize, 23 free, 3 compact and 4 probe. An empty
      // model forces an allocation, because resizing and freeing need a live segment to pick.
      if (op < 45 || Model.empty()) {
        Alloc();
      } else if (op < 70) {
        Resize();
      } else if (op < 93) {
        Free();
      } else if (op < 96) {
        Compact();
      } else {
        ProbeFreeSpace();
      }
      Verify();
      // A failed ASSERT returns just from the helper it stands in, so the loop has to ask before
      // it takes another step on a broken state.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // aBound must be above 0, since 0 - 1 wraps to the largest uint32_t. The standard fixes the
  // numbers of mt19937 but not how the distribution maps them, so a seed repeats a run only with
  // the same standard library.
  uint32_t Pick(uint32_t aBound) { return std::uniform_int_distribution<uint32_t>(0, aBound - 1)(Rng); }

  uint16_t Size() {
    const uint32_t kind = Pick(100);
    const uint16_t room = f.Free();
    // Can give 0, so empty segments take part as well.
    if (kind < 60) return static_cast<uint16_t>(Pick(48 * Scale));
    if (kind < 85) return static_cast<uint16_t>(Pick(400 * Scale));
    if (kind < 92) return f.Chunk;  // exactly the chunk (cut segments)
    // Pick(9) - 4 runs from -4 to 4, which puts the size just below, at or just above the free
    // space, where a wrong limit shows. In a nearly full block the sum can be negative, hence the
    // clamp.
    return static_cast<uint16_t>(std::clamp<int>(room + static_cast<int>(Pick(9)) - 4, 0, 0xFFFF));
  }

  void Fill(uint8_t* aAt, std::vector<uint8_t>& aModel, size_t aFrom) {
    // With nothing to write, data() of an empty vector may be null, which memcpy must not be
    // given.
    if (aFrom >= aModel.size()) return;
    // Bytes before aFrom stay as they are in the model and the block, so after a growth Verify
    // shows whether the heap carried them over.
    for (size_t i = aFrom; i < aModel.size(); ++i) aModel[i] = static_cast<uint8_t>(Rng());
    std::memcpy(aAt + aFrom, aModel.data() + aFrom, aModel.size() - aFrom);
  }

  void Alloc() {
    const uint16_t n = Size();
    const uint16_t room = f.Free();
    uint32_t s = 0;
    uint8_t* p = f.Alloc(n, s);
    if (p == nullptr) {
      EXPECT_EQ(s, 0u);
      if (Guarantees) {
        // A refusal is right if more was asked for than reported. With no space reported even a
        // size of 0 may be refused, since an empty segment still takes a length word.
        EXPECT_TRUE(n > room || room == 0) << n << " of " << room;
      }
      return;
    }
    ASSERT_NE(s, 0u);
    // A number that is still live must not be handed out again.
    ASSERT_EQ(Model.count(s), 0u) << s;
    std::vector<uint8_t>& m = Model[s];
    m.resize(n);
    Fill(p, m, 0);
    ExpectNotified();
  }

  uint32_t AnyLive() {
    auto it = Model.begin();
    std::advance(it, Pick(static_cast<uint32_t>(Model.size())));
    return it->first;
  }

  void Resize() {
    const uint32_t s = AnyLive();
    std::vector<uint8_t>& m = Model[s];
    const uint32_t old = static_cast<uint32_t>(m.size());
    const uint16_t room = f.Free();
    uint32_t n;
    // Half the draws shrink, possibly to 0; an empty segment can just grow. A growth adds at least
    // one byte, and in a quarter of cases up to room + 8, which is past the promise. The result is
    // capped at 0xFFFF because the heap takes a uint16_t.
    if (Pick(2) == 0 && old > 0) {
      n = Pick(old);
    } else {
      n = std::min<uint32_t>(0xFFFF, old + 1 + Pick(Pick(4) == 0 ? room + 8u : 64 * Scale));
    }
    uint8_t* p = f.Heap.ReAllocSegment(f.Block.data(), static_cast<uint16_t>(n), s);
    if (p == nullptr) {
      // A growth may be refused, but a shrink has to succeed.
      ASSERT_GT(n, old);
      if (Guarantees) {
        EXPECT_GT(n, old + room);
      }
      return;
    }
    m.resize(n);
    if (n > old) Fill(p, m, old);
    ExpectNotified();
  }

  void Free() {
    const uint32_t s = AnyLive();
    f.Heap.FreeSegment(f.Block.data(), s);
    Model.erase(s);
    ExpectNotified();
  }

  void Compact() {
    const std::vector<uint8_t> before = f.Block;
    const uint16_t room = f.Free();
    if (f.Heap.CompactBlock(f.Block.data())) {
      EXPECT_EQ(f.Recoverable(), 0u);
      // Never less free space, but a chunk of 2 bytes or less may vanish.
      if (room > 2) {
        EXPECT_GE(f.Free(), room);
      }
    } else {
      // A compaction that answers false must not have changed a byte.
      EXPECT_EQ(f.Block, before);
    }
  }

  // On a copy: one allocation of the free space, and one growth of a
  // segment by it, both succeed.
  void ProbeFreeSpace() {
    if (!Guarantees) return;
    const uint16_t room = f.Free();
    // A second heap without a callback works on the copy. The fixture's callback expects the
    // address of Block and would fail on any other.
    THeap probe(f.Heap.GetBlockSize(), f.Heap.GetOwnerHeaderSize());
    std::vector<uint8_t> copy = f.Block;
    uint32_t s = 0;
    if (room > 0) {
      EXPECT_NE(probe.AllocSegment(copy.data(), room, s), nullptr) << room;
      probe.CheckStructure(copy.data());
    }
    if (Model.empty()) return;
    // Starts again from the real block, because the allocation above used up the free space of the
    // first copy.
    copy = f.Block;
    s = AnyLive();
    const uint32_t n = Model[s].size() + room;
    if (n > 0xFFFF) return;
    const uint8_t* p = probe.ReAllocSegment(copy.data(), static_cast<uint16_t>(n), s);
    ASSERT_NE(p, nullptr) << n;
    if (!Model[s].empty()) {
      EXPECT_EQ(0, std::memcmp(p, Model[s].data(), Model[s].size()));
    }
    probe.CheckStructure(copy.data());
  }

  void ExpectNotified() {
    EXPECT_TRUE(f.Notified);
    EXPECT_EQ(f.Count, Model.size());
    // The chunk can be used at once and the reclaimable part after a compaction; together they
    // have to be the free space.
    EXPECT_EQ(f.Chunk + f.Reclaimable, f.Free());
  }

  void Verify() {
    f.Heap.CheckStructure(f.Block.data());
    for (const auto& [s, m] : Model) {
      uint16_t size = 0;
      const uint8_t* p = f.Heap.GetSegment(f.Block.data(), s, size);
      ASSERT_EQ(size, m.size()) << s;
      if (size > 0) {
        ASSERT_EQ(0, std::memcmp(p, m.data(), size)) << s;
      }
    }
    std::vector<uint32_t> walked;
    uint32_t s = 0;
    uint16_t size = 0;
    while (f.Heap.GetNextSegment(f.Block.data(), s, size)) walked.push_back(s);
    // A map iterates in ascending order, and the walk has to give the same numbers in that order.
    // The backward walk then uses up walked from its end until back is 0.
    ASSERT_EQ(walked.size(), Model.size());
    auto it = Model.begin();
    for (uint32_t w : walked) ASSERT_EQ(w, (it++)->first);
    s = 0xFFFFFFFF;
    size_t back = walked.size();
    while (f.Heap.GetPrevSegment(f.Block.data(), s, size)) ASSERT_EQ(s, walked[--back]);
    ASSERT_EQ(back, 0u);
    for (uint32_t i = 0; i < f.Heap.GetOwnerHeaderSize(); ++i) ASSERT_EQ(f.Block[i], 0xAB);
  }

  TFixture f;
  std::mt19937 Rng;
  bool Guarantees;
  uint32_t Scale;
  std::map<uint32_t, std::vector<uint8_t>> Model;
};

class zdseBlockHeapModel : public ::testing::TestWithParam<TModelParam> {};

TEST_P(zdseBlockHeapModel, AgainstAReferenceMap) {
  TModelRun run(GetParam(), true);
  run.Run(GetParam().Steps);
}

// The sizes include ends that are not multiples of 4 (4094 and 65534), an owner's header of 0
// bytes, and 65536, a size that does not itself fit a 16-bit word of the block.
INSTANTIATE_TEST_SUITE_P(Blocks, zdseBlockHeapModel,
                         ::testing::Values(TModelParam{4092, 24, 4000, 1}, TModelParam{4096, 24, 4000, 2},
                                           TModelParam{4094, 16, 4000, 3}, TModelParam{4096, 0, 3000, 4},
                                           TModelParam{65536, 24, 2500, 5}, TModelParam{65534, 24, 2500, 6},
                                           TModelParam{65520, 16, 2000, 7}));

// ---------------------------------------------------------------------------
// Stale payload pointers

TEST(zdseBlockHeapEngineNonfragmenting, RelocationMakesStalePointersVisible) {
  TRelocateScope relocate;
  TFixture f(4096, 24);
  const uint32_t a = f.Alloc(40, 0x11);
  const uint32_t b = f.Alloc(40, 0x22);
  uint16_t size = 0;
  // Reading through this pointer later stays legal, since it points into the vector of the
  // fixture, which is not reallocated; just the bytes there change.
  const uint8_t* stale = f.Heap.GetSegment(f.Block.data(), a, size);
  const std::vector<uint8_t> kept(stale, stale + size);
  // An allocation with plenty of room still moves every segment.
  f.Alloc(8, 0x33);
  const uint8_t* fresh = f.Heap.GetSegment(f.Block.data(), a, size);
  EXPECT_NE(fresh, stale);
  EXPECT_EQ(std::vector<uint8_t>(fresh, fresh + size), kept);
  EXPECT_NE(std::vector<uint8_t>(stale, stale + size), kept);
  EXPECT_EQ(f.Content(b), Filled(40, 0x22));
  // So does a growth; a shrink does not allocate and moves nothing.
  const uint8_t* before = f.Heap.GetSegment(f.Block.data(), b, size);
  EXPECT_EQ(f.Heap.ReAllocSegment(f.Block.data(), 20, b), before);
  // 24 is less than the first 40 bytes but more than the 20 left by the shrink, so it counts as a
  // growth and moves.
  EXPECT_NE(f.Heap.ReAllocSegment(f.Block.data(), 24, b), before);
  // A lone segment moves too.
  TFixture g(4096, 24);
  const uint32_t c = g.Alloc(16, 0x44);
  const uint8_t* only = g.Heap.GetSegment(g.Block.data(), c, size);
  g.Alloc(4, 0x55);
  EXPECT_NE(g.Heap.GetSegment(g.Block.data(), c, size), only);
  EXPECT_NE(std::vector<uint8_t>(only, only + 16), Filled(16, 0x44));
  g.Heap.CheckStructure(g.Block.data());
  f.Heap.CheckStructure(f.Block.data());
}

TEST(zdseBlockHeapEngineNonfragmenting, ModelWithRelocation) {
  TRelocateScope relocate;
  for (const TModelParam& param : {TModelParam{4096, 24, 1500, 11}, TModelParam{65536, 24, 600, 12}}) {
    SCOPED_TRACE(param.BlockSize);
    // With false the exact free space is not checked under relocation; structure, contents,
    // walking order and notifications still are.
    TModelRun run(param, false);
    run.Run(param.Steps);
  }
}

// ---------------------------------------------------------------------------
// Damaged blocks

// A block with deleted, free and live entries and a chunk.
TFixture* DamageSample() {
  // Segment i holds 10 * i bytes. Freeing 2 before the compaction makes a free entry, and freeing
  // 4 after it leaves a deleted one with 44 recoverable bytes. Segments 1, 3 and 5 then lie at 28,
  // 40 and 116, and the chunk at 168. The caller owns the fixture, which is made with new because
  // its callback holds its address.
  auto* f = new TFixture(4096, 24);
  for (uint8_t i = 1; i <= 5; ++i) f->Alloc(static_cast<uint16_t>(10 * i), i);
  f->Heap.FreeSegment(f->Block.data(), 2);
  f->Heap.CompactBlock(f->Block.data());
  f->Heap.FreeSegment(f->Block.data(), 4);
  f->Heap.CheckStructure(f->Block.data());
  return f;
}

TEST(zdseBlockHeapEngineNonfragmenting, DamagedBlocksRaiseCorruption) {
  const uint32_t B = 4096;
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  };
  // With five entries the chunk's offset word is at B - 18 and entry 3 at B - 12. Chain head 9 is
  // above the count of 5, and 1 names a live entry; offset 8 lies below the header's end at 28,
  // and 4080 lies inside the directory.
  const std::vector<TCase> cases = {
      {"entry count", [&](auto& b) { SetWord(b, B - 2, 2000); }},
      {"chain head past N", [&](auto& b) { SetWord(b, B - 4, 9); }},
      {"chain head not free", [&](auto& b) { SetWord(b, B - 4, 1); }},
      {"live count", [&](auto& b) { SetWord(b, 24, 7); }},
      {"chunk misaligned", [&](auto& b) { SetWord(b, B - 8 - 10, Word(b, B - 8 - 10) + 2); }},
      {"chunk capacity", [&](auto& b) { SetWord(b, Word(b, B - 18), 4000); }},
      {"recoverable space", [&](auto& b) { SetWord(b, B - 6, 0xFFF0); }},
      {"invalid entry", [&](auto& b) { SetWord(b, B - 6 - 2 * 3, Word(b, B - 6 - 6) | 3); }},
      {"segment offset", [&](auto& b) { SetWord(b, B - 6 - 2 * 3, 4080); }},
      {"segment below H", [&](auto& b) { SetWord(b, B - 6 - 2 * 3, 8); }},
      {"segment length", [&](auto& b) { SetWord(b, Word(b, B - 6 - 6), 0xFFFF); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TFixture> f(DamageSample());
    c.Damage(f->Block);
    const std::vector<uint8_t> damaged = f->Block;
    EXPECT_EQ(ErrorOf([&] { f->Heap.CheckStructure(f->Block.data()); }), 8962u);
    // Every operation on the damaged block either refuses with a code of
    // its own or works; none reaches outside the block (the sanitizer
    // watches), and a refused compaction leaves the block as it was.
    uint16_t size = 0;
    const std::vector<std::function<void()>> ops = {
        [&] { f->Heap.GetSegment(f->Block.data(), 3, size); },
        [&] {
          uint32_t s = 0;
          while (f->Heap.GetNextSegment(f->Block.data(), s, size)) {
          }
        },
        [&] {
          uint32_t s = 0xFFFFFFFF;
          while (f->Heap.GetPrevSegment(f->Block.data(), s, size)) {
          }
        },
        [&] { f->Heap.GetFreespace(f->Block.data()); },
        [&] {
          uint32_t s = 0;
          f->Heap.AllocSegment(f->Block.data(), 8, s);
        },
        [&] {
          uint32_t s = 0;
          f->Heap.AllocSegment(f->Block.data(), 3000, s);
        },
        [&] { f->Heap.ReAllocSegment(f->Block.data(), 2000, 3); },
        [&] { f->Heap.FreeSegment(f->Block.data(), 3); },
        [&] {
          if (!f->Heap.CompactBlock(f->Block.data())) {
            EXPECT_EQ(f->Block, damaged);
          }
        },
    };
    bool raised = false;
    for (const auto& op : ops) {
      // Each operation starts from the same damage, since the one before may have changed the
      // block.
      f->Block = damaged;
      const uint32_t code = ErrorOf(op);
      EXPECT_TRUE(code == 0 || code == 8962 || code == 15492 || code == 15493) << code;
      // An operation may succeed when the damaged word does not concern it, but at least one of
      // them has to report corruption.
      raised = raised || code == 8962;
    }
    EXPECT_TRUE(raised);
  }
}

TEST(zdseBlockHeapEngineNonfragmenting, FindSegmentAnswersWhatGetSegmentRaises) {
  const uint32_t B = 4096;
  // DamageSample: segments 1, 3 and 5 live, 2 a free entry, 4 deleted.
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint32_t Segment;
    uint32_t Code;
    // The text GetSegment raises, built from the damaged block.
    std::function<std::u16string(const std::vector<uint8_t>&)> Text;
  };
  auto none = [](std::vector<uint8_t>&) {};
  const std::vector<TCase> cases = {
      {"live", none, 3, 0, nullptr},
      {"zero", none, 0, 15492, [](auto&) { return std::u16string(u"invalid segment number (0)"); }},
      {"free entry", none, 2, 15492, [](auto&) { return std::u16string(u"invalid segment number (2)"); }},
      {"past the directory", none, 6, 15492, [](auto&) { return std::u16string(u"invalid segment number (6)"); }},
      {"deleted", none, 4, 15493, [](auto&) { return std::u16string(u"segment deleted (4)"); }},
      {"entry count", [&](auto& b) { SetWord(b, B - 2, 2000); }, 3, 8962,
       [](auto&) { return std::u16string(u"Corrupt heap block: a directory of 2000 entries does not fit the block"); }},
      {"chunk capacity", [&](auto& b) { SetWord(b, Word(b, B - 18), 4000); }, 3, 8962,
       [&](const auto& b) {
         // The damage is in the chunk, yet looking up segment 3 fails: a lookup checks the chunk
         // too. The right capacity here is 4078 - 168 - 4 = 3906.
         const uint32_t at = Word(b, B - 18);
         return u"Corrupt heap block: the free chunk at " + zdIntToStr(static_cast<int32_t>(at)) +
                u" has capacity 4000 instead of " + zdIntToStr(static_cast<int32_t>(B - 18 - at - 4));
       }},
      {"segment below H", [&](auto& b) { SetWord(b, B - 6 - 2 * 3, 8); }, 3, 8962,
       [](auto&) {
         return std::u16string(u"Corrupt heap block: segment 3 lies at offset 8 outside the segment area");
       }},
      {"segment length", [&](auto& b) { SetWord(b, Word(b, B - 6 - 6), 0xFFFF); }, 3, 8962,
       [&](const auto& b) {
         return u"Corrupt heap block: segment 3 at offset " + zdIntToStr(static_cast<int32_t>(Word(b, B - 6 - 6))) +
                u" has a length of 65535 reaching past the segment area";
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TFixture> f(DamageSample());
    c.Damage(f->Block);
    // 7 is neither the right size nor 0, so the checks below show that FindSegment writes the size
    // whether or not it finds the segment.
    uint16_t size = 7;
    TzdHeapFault fault;
    uint8_t* found = f->Heap.FindSegment(f->Block.data(), c.Segment, size, fault);
    EXPECT_EQ(fault.GetCode(), c.Code);
    if (c.Code == 0) {
      uint16_t expectedSize = 0;
      EXPECT_EQ(found, f->Heap.GetSegment(f->Block.data(), c.Segment, expectedSize));
      EXPECT_EQ(size, expectedSize);
      EXPECT_EQ(size, 30);
      // The live case has no Text, so it must not reach the part below, which calls it.
      continue;
    }
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(size, 0);
    // GetSegment raises it; the fault raises the same exception.
    for (const std::function<void()>& raise : std::vector<std::function<void()>>{
             [&] { f->Heap.GetSegment(f->Block.data(), c.Segment, size); }, [&] { fault.Raise(); }}) {
      try {
        raise();
        ADD_FAILURE() << "nothing raised";
      } catch (const EzdNonfragmentingBlockHeapEngineException& e) {
        EXPECT_EQ(e.GetErrorCode(), c.Code);
        EXPECT_EQ(zdUtf16ToUtf8(e.GetErrorString()), zdUtf16ToUtf8(c.Text(f->Block)));
      }
    }
  }
  // The engine's shell answers as the heap.
  std::unique_ptr<TzdNonfragmentingBlockHeapEngine, TzdFreeDeleter> engine(
      zdCreate<TzdNonfragmentingBlockHeapEngine>(nullptr, 41100, uint16_t{24}, uint32_t{4096}));
  std::unique_ptr<TFixture> f(DamageSample());
  uint16_t size = 0;
  TzdHeapFault fault;
  EXPECT_EQ(engine->FindSegment(f->Block.data(), 4, size, fault), nullptr);
  EXPECT_EQ(fault.GetCode(), 15493u);
  EXPECT_NE(engine->FindSegment(f->Block.data(), 5, size, fault), nullptr);
  EXPECT_EQ(fault.GetCode(), 0u) << "a found segment clears the fault";
  EXPECT_EQ(size, 50);
}

TEST(zdseBlockHeapEngineNonfragmenting, OverstatedRecoverableSpaceIsCaughtBeforeCompaction) {
  TFixture f(4096, 24);
  f.Alloc(1000, 1);
  f.Alloc(1000, 2);
  f.Alloc(1000, 3);
  f.Heap.FreeSegment(f.Block.data(), 2);
  // The counter claims more than lies between the segments.
  SetWord(f.Block, 4096 - 6, Word(f.Block, 4096 - 6) + 200);
  const std::vector<uint8_t> damaged = f.Block;
  EXPECT_EQ(ErrorOf([&] { f.Heap.CheckStructure(f.Block.data()); }), 8962u);
  uint32_t s = 0;
  // The counter went from 1004 to 1204, so the free space reads 1038 + 1196 = 2234. Asking for
  // that much exceeds the chunk and calls for a compaction, which has to find the false counter
  // before it moves a byte.
  EXPECT_EQ(ErrorOf([&] { f.Heap.AllocSegment(f.Block.data(), f.Heap.GetFreespace(f.Block.data()), s); }), 8962u);
  EXPECT_EQ(f.Block, damaged);
}

// ---------------------------------------------------------------------------
// The engine

TEST(zdseBlockHeapEngineNonfragmenting, EngineForwardsToTheHeapAndNotifies) {
  std::unique_ptr<TzdNonfragmentingBlockHeapEngine, TzdFreeDeleter> engine(
      zdCreate<TzdNonfragmentingBlockHeapEngine>(nullptr, 41100, uint16_t{24}, uint32_t{4092}));
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TzdNonfragmentingBlockHeapEngine");
  EXPECT_EQ(engine->GetBlockSize(), 4092u);
  EXPECT_EQ(engine->GetBlockHeaderSize(), 24);
  EXPECT_EQ(engine->GetHeapHeaderSize(), 28);
  EXPECT_EQ(engine->GetMaxSegmentSize(), 4052);
  EXPECT_EQ(engine->GetTableVersion(), 41100);
  std::vector<uint8_t> block(4092);
  int calls = 0;
  engine->SetOnChanged([&](void* aBlock, uint16_t aCount, uint16_t aReclaimable, uint16_t aChunk) {
    ++calls;
    EXPECT_EQ(aBlock, block.data());
    // Calls back into the engine from inside the notification, so the block has to be consistent
    // by the time it is sent.
    EXPECT_EQ(aChunk + aReclaimable, engine->GetFreespace(block.data()));
    EXPECT_LE(aCount, 1);
  });
  engine->InitBlock(block.data());
  EXPECT_EQ(calls, 0);
  uint32_t s = 0;
  ASSERT_NE(engine->AllocSegment(block.data(), 10, s), nullptr);
  ASSERT_NE(engine->ReAllocSegment(block.data(), 20, s), nullptr);
  uint16_t size = 0;
  EXPECT_NE(engine->GetSegment(block.data(), s, size), nullptr);
  EXPECT_EQ(size, 20);
  uint32_t walk = 0;
  EXPECT_NE(engine->GetNextSegment(block.data(), walk, size), nullptr);
  walk = 0xFFFFFFFF;
  EXPECT_NE(engine->GetPrevSegment(block.data(), walk, size), nullptr);
  engine->FreeSegment(block.data(), s);
  // One each for the allocation, the growth and the freeing; InitBlock, lookups and walks do not
  // notify.
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(engine->CompactBlock(block.data(), 0, 0));
  // With no live segment left, the segment area is one chunk again, as large as after InitBlock.
  EXPECT_EQ(engine->GetFreespace(block.data()), 4052);
}

}  // namespace
