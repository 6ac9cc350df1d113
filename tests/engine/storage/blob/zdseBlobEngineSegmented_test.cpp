/*
 * Runs the segmented BLOB engine against a real table file and checks its results from outside and
 * inside: content is compared with plain strings, while tags, segment sizes and tree shape are
 * read straight from the heap below it. A BLOB is a heap segment whose first byte is a tag; the
 * rest is content, a name, or 12-byte index items that lead to further segments. The fixture
 * starts the units, makes the table and reaches the layers beneath the engine, so the tests can
 * also damage bytes inside a transaction and roll them back. Tests that size content by maxSegment
 * need the table made first. Errors are told apart by their codes: 11896 for a deleted BLOB, 10030
 * for a number that names none, 8961 for damage.
 */
#include "engine/storage/blob/zdseBlobEngineSegmented.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/record/zdseHeapEngineCached.h"
#include "tests/engine/storage/zdsrBlobTestSupport.h"

namespace {

using zdtest::BlobContent;
using zdtest::RaisedCode;
using zdtest::TTransPtr;
using TShape = TzdSegmentedBlobEngine::TzdBlobShape;

// Makes no table by itself: a derived fixture or the test calls NewSegmentedTable, because block
// size and table version differ between tests. Calls to the engine made with a null transaction
// see the committed state.
class SegmentedBlobFixture : public zdtest::BlobFixture {
 protected:
  // The units start from the bottom layer up, block heap, heap, then BLOB engine. TearDown stops
  // them in the opposite order, and does so after the base has torn down its table, so that the
  // engine and heap objects are gone before their units are.
  void SetUp() override {
    BlobFixture::SetUp();
    zdStartupUnit(zdseBlockHeapEngineNonfragmentingUnit);
    zdStartupUnit(zdseHeapEngineCachedUnit);
    zdStartupUnit(zdseBlobEngineSegmentedUnit);
  }
  void TearDown() override {
    // The switch is static and would outlive a test that an exception ended while it was on, so it
    // is put back here for the next test.
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
    BlobFixture::TearDown();
    zdShutdownUnit(zdseBlobEngineSegmentedUnit);
    zdShutdownUnit(zdseHeapEngineCachedUnit);
    zdShutdownUnit(zdseBlockHeapEngineNonfragmentingUnit);
  }
  // The engine's descriptor must carry a heap descriptor, which in turn carries a block heap
  // descriptor; a table whose BLOB descriptor lacks them is refused with 10004, as the descriptor
  // test shows.
  void PrepareDescriptor() override {
    static_cast<TzdHeapBlobDescriptor*>(descriptor)->AddHeapDescriptor()->AddBlockHeapDescriptor();
  }
  // aVersion decides how names of file BLOBs and links are stored: UTF-16 at 30000, eight-bit at
  // 20000. maxSegment depends on the block size, so it is taken from the block heap of the engine
  // just made.
  void NewSegmentedTable(TzdBlockSize aSize = zdbs4k, int32_t aVersion = 30000) {
    NewTable(kzdDefaultEngineName, aSize, aVersion);
    maxSegment = Segmented().GetHeapEngine()->GetBlockHeapEngine()->GetMaxSegmentSize();
  }
  // Cast anew on each call, since a test may close the table and create another engine. The
  // reference cast throws if the engine is of another kind, so a wrong table setup fails at once.
  TzdSegmentedBlobEngine& Segmented() { return dynamic_cast<TzdSegmentedBlobEngine&>(*engine); }
  TzdCachedHeapEngine& Heap() { return dynamic_cast<TzdCachedHeapEngine&>(*Segmented().GetHeapEngine()); }
  // Walks the whole tree and raises if the root is refused. In the result, Segments[0] is the root
  // and the segments below it follow, which is why loops over the children start at 1.
  TShape Shape(TzdBlobNumber aBlob, TzdBaseTransaction* aTrans = nullptr) {
    return Segmented().CheckBlob(aTrans, aBlob);
  }
  // The root segment's bytes as committed.
  std::vector<uint8_t> Root(TzdBlobNumber aBlob) {
    TTransPtr t = Begin();
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    uint8_t* p = Segmented().GetHeapEngine()->GetSegment(t.get(), aBlob, false, size, block, release);
    // The pointer leads into the held block, so the bytes are copied before the block is released.
    std::vector<uint8_t> bytes(p, p + size);
    release(block);
    t->Rollback();
    return bytes;
  }
  // The index segments of a BLOB's tree that are not on its leftmost path
  // (they start later than the BLOB).
  std::vector<TzdHeapRef> IndexSegmentsRightOfTheFirst(TzdBlobNumber aBlob, TzdBaseTransaction* aTrans) {
    // Walks the tree depth first from the root. An index segment is a tag byte followed by 12-byte
    // items, each an 8-byte segment reference and a 4-byte end offset: 25 bytes hold two items, at
    // 1 and 13. A segment counts as leftmost if its parent does and it is the parent's first item,
    // so the root itself is not listed. Data segments end the descent, and a BLOB without an index
    // gives an empty list.
    std::vector<TzdHeapRef> found;
    std::function<void(TzdHeapRef, bool)> visit = [&](TzdHeapRef aRef, bool aLeftmost) {
      uint16_t size = 0;
      void* block = nullptr;
      TzdReleaseMethod release;
      const uint8_t* p = Segmented().GetHeapEngine()->GetSegment(aTrans, aRef, false, size, block, release);
      const std::vector<uint8_t> bytes(p, p + size);
      release(block);
      if (bytes[0] != kzdBlobTagIndex && bytes[0] != kzdBlobTagInnerIndex) return;
      if (!aLeftmost) found.push_back(aRef);
      for (size_t k = 0; 1 + 12 * k < bytes.size(); ++k) {
        visit(static_cast<TzdHeapRef>(zdLoadLE64(bytes.data() + 1 + 12 * k)), aLeftmost && k == 0);
      }
    };
    visit(aBlob, true);
    return found;
  }
  // Blocks given back stay in this count and appear in the free map as well, so a test compares it
  // together with FreeBlocks.
  uint32_t UsedBlocks() {
    TzdHeaderAccessPtr header(main->HeaderAccess(nullptr, false));
    return header->GetUsedBlocks();
  }
  // Free blocks in the file's free map: what the heap gave back.
  size_t FreeBlocks() {
    TzdHeaderAccessPtr header(main->HeaderAccess(nullptr, false));
    return dynamic_cast<Tzd2xFileHeaderAccess&>(*header).CheckStructure(nullptr).FreeBlocks.size();
  }

  // The largest segment a heap block can hold, tag byte included; 0 until NewSegmentedTable has
  // run.
  uint16_t maxSegment = 0;
};

class SegmentedBlobTest : public SegmentedBlobFixture, public ::testing::WithParamInterface<TzdBlockSize> {
 protected:
  // The table exists before the test body starts, so maxSegment can be used there from the first
  // line.
  void SetUp() override {
    SegmentedBlobFixture::SetUp();
    NewSegmentedTable(GetParam());
  }

  // The text every call on a BLOB that no longer is one raises with 11896.
  std::string DeletedText(TzdBlobNumber aBlob) const {
    // The text names the file and the BLOB number passed in, so for a reference to a segment that
    // does not exist it shows that reference and not the BLOB the test made.
    return "BLOB has been deleted, cannot read/delete it [" + zdUtf16ToUtf8(main->GetFileName()) + ", (" +
           std::to_string(aBlob) + ")]";
  }
  // aCall raises 11896 with aText.
  static void ExpectDeleted(const std::function<void()>& aCall, const std::string& aText) {
    // Compares the text as well as the code, which RaisedCode alone cannot do. A call that returns
    // normally is reported as a failure too.
    try {
      aCall();
      ADD_FAILURE() << "nothing raised";
    } catch (const EzdBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), 11896u);
      EXPECT_EQ(zdUtf16ToUtf8(e.GetProcessedErrorString()), aText);
    }
  }
};

// Follows one BLOB through the root forms: empty, short, data and index, then back to short and
// empty. The form depends on the length, and the steps build on each other.
TEST_P(SegmentedBlobTest, TagsFollowTheLengthAndComeBackOnTruncate) {
  const TzdBlobNumber blob = Add();
  EXPECT_EQ(Length(blob), 0u);
  EXPECT_EQ(Root(blob), std::vector<uint8_t>(13, 0)) << "an empty root of 13 bytes";
  EXPECT_NE(zdLoadLE32(Committed(file, 0).data() + Segmented().GetHeaderSection()), 0u)
      << "the section holds the heap's first management block";
  Write(blob, 0, "hello");
  std::vector<uint8_t> root = Root(blob);
  ASSERT_EQ(root.size(), 13u);
  EXPECT_EQ(root[0], kzdBlobTagShort);
  // A short root keeps its 13 bytes and stores the length in the last one, which leaves 11 bytes
  // for content. The 12 bytes of "hello world!" no longer fit that form, so the tag changes to
  // data, where the length follows from the segment size: 13 - 1 = 12.
  EXPECT_EQ(root[12], 5);
  Write(blob, 5, " world!");
  root = Root(blob);
  ASSERT_EQ(root.size(), 13u);
  EXPECT_EQ(root[0], kzdBlobTagData);
  EXPECT_EQ(Length(blob), 12u);
  EXPECT_EQ(Read(blob), "hello world!");

  // Larger than a block: data segments under an index root.
  const uint32_t blocksBefore = UsedBlocks();
  std::string model = "hello world!" + BlobContent(3 * maxSegment, 1);
  Write(blob, 12, model.substr(12));
  TShape shape = Shape(blob);
  EXPECT_EQ(shape.RootTag, kzdBlobTagIndex);
  EXPECT_GE(shape.DataSegments, 3u);
  EXPECT_EQ(shape.Length, model.size());
  EXPECT_EQ(Read(blob), model);

  // Back to 10 bytes: a short root, every data segment freed, the blocks
  // they took given back.
  Truncate(blob, 10);
  shape = Shape(blob);
  EXPECT_EQ(shape.RootTag, kzdBlobTagShort);
  EXPECT_EQ(shape.Segments.size(), 1u);
  EXPECT_EQ(Read(blob), model.substr(0, 10));
  // Used blocks include the free ones. If 5 blocks were used before the large write and it took 4
  // more, the count stays at 9 after the truncate and the free map holds 4: 4 + 5 = 9.
  EXPECT_EQ(FreeBlocks() + blocksBefore, UsedBlocks()) << "the heap's blocks went back to the file";
  Heap().CheckStructure(nullptr);
  Truncate(blob, 0);
  EXPECT_EQ(Shape(blob).RootTag, kzdBlobTagEmpty);
  EXPECT_EQ(Read(blob), "");
}

// The cases share one transaction and run in order. The first appends "A" and makes the length 11,
// so the later ones are judged against 11: offset 12 and a truncate to 12 are both beyond it.
TEST_P(SegmentedBlobTest, WritesMayStartAtTheEndButNotPastIt) {
  const TzdBlobNumber blob = Add();
  Write(blob, 0, "0123456789");
  TTransPtr t = Begin();
  const char bytes[16] = {};
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    uint32_t Code;
  };
  // 100 + 0xFFFFFFF0 is 84 in 32 bits, which would look like a small end offset; it has a code of
  // its own, and must be raised before any data is read, as the buffer has just 16 bytes. A code
  // of 0 stands for a call that raised nothing.
  const TCase cases[] = {
      {"one past the end appends", [&] { engine->Write(t.get(), blob, 10, 1, "A"); }, 0},
      {"two past the end", [&] { engine->Write(t.get(), blob, 12, 1, bytes); }, 9998},
      {"offset and length wrap", [&] { engine->Write(t.get(), blob, 100, 0xFFFFFFF0u, bytes); }, 15490},
      {"truncate beyond the length", [&] { engine->Truncate(t.get(), blob, 12); }, 10029},
      {"BLOB number 0", [&] { engine->Write(t.get(), 0, 0, 1, bytes); }, 10030},
      {"no data block", [&] { engine->Truncate(t.get(), 7, 0); }, 10030},
      {"beyond the file", [&] { engine->Truncate(t.get(), zdMakeHeapRef(100000, 1), 0); }, 15409},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RaisedCode(c.Call), c.Code);
  }
  // The refused calls must leave the transaction usable: the commit stores the one append and
  // nothing else. Reads that start at or past the end then give an empty string and no error, even
  // at offset 0xFFFFFFFF, where adding the count would overflow.
  t->Commit();
  EXPECT_EQ(Read(blob), "0123456789A");
  EXPECT_EQ(Read(blob, 11, 5), "");
  EXPECT_EQ(Read(blob, 0xFFFFFFFFu, 5), "");
}

// Random writes, truncates and reads of two BLOBs in one transaction that
// starts, commits and rolls back nested levels (nothing else is said to the
// engine), against plain strings; after every step the trees and the heap
// are checked whole, and an index segment of a tree that does not start it
// is refused as a BLOB number.
TEST_P(SegmentedBlobTest, RandomWorkInNestedLevelsMatchesPlainStrings) {
  const std::vector<TzdBlobNumber> blobs = {Add(), Add()};
  zdtest::TLevelledModel<std::vector<std::string>> levels;
  levels.Current.resize(blobs.size());
  // The seed is fixed for each block size, so a failing step can be reached again by running the
  // same test.
  std::mt19937 random(static_cast<uint32_t>(GetParam()) * 31 + 5);
  const uint32_t limit = 12u * maxSegment;
  TTransPtr t = Begin();
  levels.Started();
  for (int step = 0; step < 90; ++step) {
    SCOPED_TRACE(step);
    // On for steps 0, 3, 6 and so on, so that the same mix of work runs in both modes of the heap.
    // It is switched off again before the checks.
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(step % 3 == 0);
    const size_t which = random() % blobs.size();
    const TzdBlobNumber blob = blobs[which];
    std::string& model = levels.Current[which];
    const auto length = static_cast<uint32_t>(model.size());
    // Of ten kinds, 0 truncates, 1 to 4 append, 5 and 6 write at a random offset up to the length,
    // and 7 to 9 change the transaction level.
    const uint32_t kind = random() % 10;
    if (kind == 0) {
      const uint32_t to = length == 0 ? 0 : random() % (length + 1);
      engine->Truncate(t.get(), blob, to);
      model.resize(to);
    } else if (kind < 7) {
      // Mostly appends, which grow the tree; sometimes overwrites.
      const uint32_t at = kind < 5 ? length : random() % (length + 1);
      // 11 and 12 lie on either side of the border between a short and a data root, and the
      // largest size spreads over several segments.
      const uint32_t sizes[] = {1, 11, 12, 200, maxSegment, 3u * maxSegment + 7};
      // Cuts the write so that the BLOB stays within the limit; at the limit the size becomes 0.
      // The inner min keeps the unsigned subtraction from wrapping.
      const uint32_t size = std::min(sizes[random() % 6], limit - std::min(limit, at));
      const std::string bytes = BlobContent(size, static_cast<uint32_t>(step));
      engine->Write(t.get(), blob, at, size, bytes.data());
      // Replaces the part that overlaps and appends the rest. With a model of 10 bytes, 5 bytes
      // written at 8 replace 2 and add 3, which makes 13.
      model.replace(at, std::min<size_t>(size, model.size() - at), bytes);
    } else {
      // No more than four levels are open at a time: kind 7 at the fourth level rolls back, as
      // kind 9 does.
      const zdtest::TLevelStep level = kind == 7 && levels.Levels() < 4 ? zdtest::TLevelStep::Start
                                       : kind == 8                      ? zdtest::TLevelStep::Commit
                                                                        : zdtest::TLevelStep::Rollback;
      // The lambda lets the helper begin a new transaction, so that t can be used by the next step
      // whichever level was ended.
      zdtest::StepLevels(t, levels, level, [&] { return Begin(); });
    }
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
    Heap().CheckStructure(t.get());
    for (size_t i = 0; i < blobs.size(); ++i) {
      const std::string& expected = levels.Current[i];
      const TShape shape = Shape(blobs[i], t.get());
      ASSERT_EQ(shape.Length, expected.size());
      // Tried at each step on the live tree; a refused write that changed something would show in
      // the read that follows or in the next step's checks.
      for (TzdHeapRef inner : IndexSegmentsRightOfTheFirst(blobs[i], t.get())) {
        EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), inner, 0, 1, "x"); }), 10030u);
      }
      // substr throws when it starts past the end, so the start stays inside the content. The
      // count may run past it, and both sides then cut to what is left.
      const uint32_t from = expected.empty() ? 0 : random() % static_cast<uint32_t>(expected.size());
      const uint32_t count = random() % (4u * maxSegment);
      EXPECT_EQ(Read(blobs[i], from, count, t.get()), expected.substr(from, count));
    }
    // Stops at the first step that went wrong, since later steps would only repeat its failure.
    if (HasFailure()) return;
  }
  while (!t->Finished()) t->Commit();
  // Each commit closes one level, so the loop above runs until the outermost is closed. Commits
  // keep the current content, so the model needs no update before this comparison with the
  // committed state.
  for (size_t i = 0; i < blobs.size(); ++i) EXPECT_EQ(Read(blobs[i]), levels.Current[i]);
}

TEST_P(SegmentedBlobTest, ABlobGrownOnANearlyFullBlockGoesThroughIndexSegments) {
  // Empty BLOBs fill the first data block until little room is left.
  const TzdBlobNumber blob = Add();
  const TzdBlockNumber rootBlock = zdHeapRefBlock(blob);
  TTransPtr t = Begin();
  std::vector<TzdBlobNumber> fillers;
  // Adds empty BLOBs until one lands in another block, which shows that the root's block has no
  // room for one more. That last one is deleted, so the list holds just those sharing the root's
  // block.
  for (;;) {
    TzdBlobNumber filler = 0;
    engine->AddBlob(t.get(), filler);
    if (zdHeapRefBlock(filler) != rootBlock) {
      engine->DeleteBlob(t.get(), filler);
      break;
    }
    fillers.push_back(filler);
  }
  t->Commit();
  ASSERT_FALSE(fillers.empty());
  // A data segment spends one byte on its tag, so 20 * maxSegment bytes need at least 21 of them.
  // A root pointing to each directly would take 1 + 12 * 21 = 253 bytes, the bound checked below;
  // the full block cannot give it that, so index segments come between, and root, index and data
  // make a depth of 3.
  const std::string model = BlobContent(20u * maxSegment, 9);
  Write(blob, 0, model);
  TShape shape = Shape(blob);
  EXPECT_EQ(shape.RootTag, kzdBlobTagIndex);
  EXPECT_GE(shape.IndexSegments, 1u);
  EXPECT_GE(shape.Depth, 3u);
  EXPECT_LT(Root(blob).size(), 13u + 12u * 20u) << "the root keeps few items in its full block";
  EXPECT_EQ(Read(blob), model);
  // The last start lies 5 bytes before the end while the count asks for more than two segments, so
  // both sides are cut to 5 bytes.
  for (uint32_t from : {0u, maxSegment - 1u, 7u * maxSegment + 3, 20u * maxSegment - 5}) {
    EXPECT_EQ(Read(blob, from, 2u * maxSegment + 9), model.substr(from, 2u * maxSegment + 9));
  }
  // Truncating into the first data segment leaves it alone under the root,
  // then its bytes move back into the root once they fit a segment.
  Truncate(blob, maxSegment + 50);
  EXPECT_EQ(Read(blob), model.substr(0, maxSegment + 50));
  Truncate(blob, 100);
  shape = Shape(blob);
  EXPECT_EQ(Read(blob), model.substr(0, 100));
  // The root needs 101 bytes to take the content in. Its block is still crowded by the fillers, so
  // whether that fits depends on the block size, and both forms are right.
  EXPECT_TRUE(shape.RootTag == kzdBlobTagData || shape.RootTag == kzdBlobTagIndex);
  // Deleting the BLOB and its fillers gives every data block back.
  t = Begin();
  engine->DeleteBlob(t.get(), blob);
  for (TzdBlobNumber filler : fillers) engine->DeleteBlob(t.get(), filler);
  t->Commit();
  EXPECT_EQ(Heap().CheckStructure(nullptr).Entries, 0u);
  EXPECT_EQ(RaisedCode([&] { Read(blob); }), 11896u);
}

TEST_P(SegmentedBlobTest, OneLargeWriteHandsTheItemsItCannotHoldUpATree) {
  // A root in a full block, so that its children are index segments.
  const TzdBlobNumber blob = Add();
  // Fills the root's block as in the test before, but keeps the filler that landed elsewhere. The
  // commit matters: the fillers must stay, or the root would have room to grow.
  TTransPtr t = Begin();
  for (;;) {
    TzdBlobNumber filler = 0;
    engine->AddBlob(t.get(), filler);
    if (zdHeapRefBlock(filler) != zdHeapRefBlock(blob)) break;
  }
  t->Commit();
  std::string model = BlobContent(20u * maxSegment, 10);
  Write(blob, 0, model);
  ASSERT_GE(Shape(blob).IndexSegments, 1u);
  // Then 3 MB at once: more new items than an index segment holds.
  const std::string more = BlobContent(3u << 20, 11);
  // In 4 KB blocks 3 MB need at least 768 data segments, whose items take 9216 bytes, more than
  // two blocks. A single write thus has to split index segments and pass items up more than one at
  // a time.
  Write(blob, static_cast<uint32_t>(model.size()), more);
  model += more;
  const TShape shape = Shape(blob);
  EXPECT_EQ(shape.Length, model.size());
  EXPECT_EQ(Read(blob), model);
  // The number of an index segment inside the tree names no BLOB (in 4 KB
  // blocks the tree has several).
  const std::vector<TzdHeapRef> inner = IndexSegmentsRightOfTheFirst(blob, nullptr);
  if (GetParam() == zdbs4k) {
    ASSERT_FALSE(inner.empty());
  }
  t = Begin();
  for (TzdHeapRef ref : inner) {
    uint32_t length = 0;
    TzdAnsiStringStream stream;
    EXPECT_EQ(RaisedCode([&] { engine->GetBlobLength(t.get(), ref, {}, length); }), 10030u);
    EXPECT_EQ(RaisedCode([&] { engine->Read(t.get(), ref, 0, 10, {}, stream); }), 10030u);
    EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), ref, 0, 1, "x"); }), 10030u);
    EXPECT_EQ(RaisedCode([&] { engine->Truncate(t.get(), ref, 0); }), 10030u);
    EXPECT_EQ(RaisedCode([&] { engine->DeleteBlob(t.get(), ref); }), 10030u);
  }
  // Committed and not rolled back, so that anything a refused call had changed would show in the
  // content, the length and the heap check below.
  t->Commit();
  EXPECT_EQ(Read(blob), model);
  EXPECT_EQ(Shape(blob).Length, model.size());
  Heap().CheckStructure(nullptr);
  Truncate(blob, 1000);
  EXPECT_EQ(Read(blob), model.substr(0, 1000));
}

TEST_P(SegmentedBlobTest, TwoSegmentsCutIntoTheFirstBecomeADataRoot) {
  const TzdBlobNumber blob = Add();
  const std::string model = BlobContent(maxSegment + maxSegment / 2, 3);
  Write(blob, 0, model);
  TShape shape = Shape(blob);
  ASSERT_EQ(shape.RootTag, kzdBlobTagIndex);
  ASSERT_EQ(shape.DataSegments, 2u);
  // The root's block has room here, so 500 bytes must move back into the root: one segment of 1 +
  // 500 bytes, with both data segments freed.
  Truncate(blob, 500);
  shape = Shape(blob);
  EXPECT_EQ(shape.RootTag, kzdBlobTagData);
  EXPECT_EQ(shape.Segments.size(), 1u);
  EXPECT_EQ(Root(blob).size(), 501u);
  EXPECT_EQ(Read(blob), model.substr(0, 500));
}

// FreeBlob answers false and frees nothing without a transaction or when the BLOB has content; the
// empty BLOB that was refused without a transaction is freed by the next call with one. DeleteBlob
// takes a BLOB whatever its content.
TEST_P(SegmentedBlobTest, FreeBlobFreesOnlyEmptyBlobsAndDeleteAnyTree) {
  const TzdBlobNumber empty = Add();
  const TzdBlobNumber full = Add();
  Write(full, 0, BlobContent(5u * maxSegment, 4));
  EXPECT_FALSE(engine->FreeBlob(nullptr, empty));
  TTransPtr t = Begin();
  EXPECT_TRUE(engine->FreeBlob(t.get(), empty));
  EXPECT_FALSE(engine->FreeBlob(t.get(), full));
  t->Commit();
  EXPECT_EQ(RaisedCode([&] { Length(empty); }), 11896u);
  EXPECT_EQ(Length(full), 5u * maxSegment);
  t = Begin();
  engine->DeleteBlob(t.get(), full);
  t->Commit();
  EXPECT_EQ(RaisedCode([&] { Read(full); }), 11896u);
  EXPECT_EQ(Heap().CheckStructure(nullptr).Entries, 0u) << "no data block is left";
}

// The write turns a short root into an index and takes new blocks, all inside the transaction.
// After the rollback the same write is made again, which would fail or give other content if the
// root or the heap had kept a trace of the first.
TEST_P(SegmentedBlobTest, ARolledBackWriteLeavesTheBlobAndTheHeapAsTheyWere) {
  const TzdBlobNumber blob = Add();
  Write(blob, 0, "kept");
  TTransPtr t = Begin();
  const std::string big = BlobContent(4u * maxSegment, 6);
  engine->Write(t.get(), blob, 4, static_cast<uint32_t>(big.size()), big.data());
  t->Rollback();
  EXPECT_EQ(Read(blob), "kept");
  Heap().CheckStructure(nullptr);
  Write(blob, 4, big);
  EXPECT_EQ(Read(blob), "kept" + big);
}

TEST_P(SegmentedBlobTest, FileAndLinkRootsAreCheckedOnEveryRead) {
  // A data root retagged: a wide name of an odd byte count is damage, an
  // eight-bit one of any length is not.
  struct TCase {
    uint8_t Tag;
    uint32_t Length;
    uint32_t Code;
    bool IsFile;
  };
  // A link stores an 8-byte BLOB number before its name, so 14 bytes leave a name of 6 and 15
  // leave one of 7, which is odd. A file name starts right after the tag, so 14 bytes are 7 wide
  // characters and 13 are damage. All lengths are over 11, which gives the plain data root that
  // the retagging needs.
  for (const TCase& c : {TCase{kzdBlobTagFileWide, 14, 0, true}, TCase{kzdBlobTagFileWide, 13, 8961, false},
                         TCase{kzdBlobTagFileAnsi, 13, 0, true}, TCase{kzdBlobTagLinkWide, 14, 0, false},
                         TCase{kzdBlobTagLinkWide, 15, 8961, false}, TCase{kzdBlobTagLinkAnsi, 15, 0, false}}) {
    SCOPED_TRACE(testing::Message() << "tag " << int(c.Tag) << ", " << c.Length << " bytes");
    const TzdBlobNumber blob = Add();
    Write(blob, 0, std::string(c.Length, 'a'));
    ASSERT_EQ(Shape(blob).RootTag, kzdBlobTagData);
    TTransPtr t = Begin();
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    uint8_t* p = Segmented().GetHeapEngine()->GetSegment(t.get(), blob, true, size, block, release);
    // The byte is changed through a segment opened for writing in t, so IsFileBlob must be asked
    // in t too, and the rollback restores the data root.
    p[0] = c.Tag;
    release(block);
    std::u16string name;
    bool isFile = false;
    EXPECT_EQ(RaisedCode([&] { isFile = engine->IsFileBlob(t.get(), blob, name); }), c.Code);
    EXPECT_EQ(isFile, c.IsFile);
    t->Rollback();
  }
}

TEST_P(SegmentedBlobTest, ABlobInABlockGivenBackIsReportedDeleted) {
  const TzdBlobNumber blob = Add();
  Write(blob, 0, "short");
  TTransPtr t = Begin();
  engine->DeleteBlob(t.get(), blob);
  t->Commit();
  // This was the table's only BLOB, so deleting it empties its block. The number now leads to a
  // block that is no longer in the heap, and the engine must still report a deleted BLOB and not
  // some error of the layers below.
  ASSERT_EQ(Heap().CheckStructure(nullptr).Entries, 0u) << "the root's block went back to the file";
  EXPECT_EQ(RaisedCode([&] { Read(blob); }), 11896u);
  t = Begin();
  try {
    engine->Write(t.get(), blob, 0, 1, "x");
    ADD_FAILURE() << "wrote a deleted BLOB";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 11896u);
    EXPECT_NE(e.GetProcessedErrorString().find(u"BLOB has been deleted, cannot read/delete it ["), std::u16string::npos)
        << zdUtf16ToUtf8(e.GetProcessedErrorString());
  }
  t->Rollback();
}

TEST_P(SegmentedBlobTest, ARootItsHeapBlockRefusesIsReportedDeleted) {
  // Whatever the root's block says against it - no heap block, a number
  // past its directory, a deleted segment, a damaged directory - the BLOB
  // reads as deleted, with one text.
  const TzdBlobNumber blob = Add();
  Write(blob, 0, "some bytes");
  const TzdBlockNumber number = zdHeapRefBlock(blob);
  const uint32_t segment = zdHeapRefSegment(blob);
  const uint32_t B = Segmented().GetHeapEngine()->GetBlockHeapEngine()->GetBlockSize();
  auto word = [](const uint8_t* aBlock, uint32_t aOffset) {
    return static_cast<uint32_t>(aBlock[aOffset] | aBlock[aOffset + 1] << 8);
  };
  auto setWord = [](uint8_t* aBlock, uint32_t aOffset, uint32_t aValue) {
    aBlock[aOffset] = static_cast<uint8_t>(aValue);
    aBlock[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
  };
  struct TCase {
    const char* Name;
    std::function<void(uint8_t*)> Damage;
    TzdBlobNumber Blob;
  };
  // The directory lies at the block's end, with the word of segment n at B - 6 - 2n: in a
  // 4096-byte block, 4088 for segment 1. Setting its lowest bit marks the segment deleted. The
  // case past the directory needs no damage, as no segment has a number that high.
  const std::vector<TCase> cases = {
      {"no heap block", [](uint8_t* b) { zdSetBlockSignature(b, zdSignature("XXXX")); }, blob},
      {"past the directory", [](uint8_t*) {}, zdMakeHeapRef(number, segment + 100)},
      {"deleted segment", [&](uint8_t* b) { setWord(b, B - 6 - 2 * segment, word(b, B - 6 - 2 * segment) | 1); }, blob},
      {"damaged directory", [&](uint8_t* b) { setWord(b, B - 2, 0xFFFF); }, blob},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTransPtr t = Begin();
    TzdReleaseMethod release;
    // The block is changed inside t and the calls run in t, so they see the damage. The rollback
    // makes the block sound again for the next case, which the read at the end of the loop
    // confirms.
    void* held = bm->GetBlock(file, t.get(), number, true, release);
    c.Damage(static_cast<uint8_t*>(held));
    release(held);
    ExpectDeleted([&] { engine->Write(t.get(), c.Blob, 0, 1, "x"); }, DeletedText(c.Blob));
    ExpectDeleted([&] { engine->DeleteBlob(t.get(), c.Blob); }, DeletedText(c.Blob));
    t->Rollback();
    EXPECT_EQ(Read(blob), "some bytes");
  }
}

TEST_P(SegmentedBlobTest, ARootInABlockThatNamesAnotherIsReportedDeletedAndLeavesNothingCached) {
  // The root's block on the device names another number: every call, read
  // or change, reports the BLOB deleted in one text; the refused block is
  // neither cached nor counted as read, and is read again each time, so
  // that the BLOB reads once the block is sound again.
  const TzdBlobNumber blob = Add();
  Write(blob, 0, "some bytes");
  const TzdBlockNumber number = zdHeapRefBlock(blob);
  const std::string path = zdUtf16ToUtf8(file->fiName);
  // The table closed, the root's block named aStored on the device, and
  // opened again (nothing of it cached).
  auto reopenWith = [&](TzdBlockNumber aStored) {
    // The engine goes first, then the file's blocks in the cache, then the file itself, so that
    // nothing holds the old content while the device is changed. Afterwards the file must be
    // registered again and a new engine created on it.
    engine.reset();
    bm->RemoveFile(file);
    file->CloseFile();
    std::vector<uint8_t> content = OnDisk(path);
    // A block lies at its number times the block size: block 3 of a 4 KB file starts at 12288.
    // Just this block is written back.
    const size_t at = static_cast<size_t>(number) * file->BlockBytes();
    ASSERT_LE(at + file->BlockBytes(), content.size());
    zdSetBlockThisBlock(content.data() + at, aStored);
    std::unique_ptr<TzdosFile> raw;
    ASSERT_EQ(disk.Open(path, TzdosOpenOptions{TzdosFileAccess::ReadWrite}, raw), 0);
    size_t done = 0;
    ASSERT_EQ(raw->WriteAt(content.data() + at, file->BlockBytes(), at, done), 0);
    raw->Close();
    file->OpenFile(omReadWrite, smExclusive, false, false);
    ASSERT_EQ(Register(file, {}), 0);
    engine.reset(TzdBaseBlobEngine::CreateEngine(table.Table, {main}, nullptr));
  };
  reopenWith(number + 1);
  const std::string expected =
      "BLOB has been deleted, cannot read/delete it [" + path + ", (" + std::to_string(blob) + ")]";
  // Taken after the reopening, so that blocks read by it do not enter the difference.
  const int64_t readsBefore = bm->bmBlocksRead.load();
  TTransPtr t = Begin();
  uint32_t length = 0;
  // Covers reads with and without a transaction as well as changes. The cache is looked at after
  // each call, since one call that kept the bad block would let the next find it without reading
  // the device.
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { Read(blob); }, [&] { engine->GetBlobLength(nullptr, blob, {}, length); },
           [&] { engine->Write(t.get(), blob, 0, 1, "x"); }, [&] { engine->Truncate(t.get(), blob, 0); },
           [&] { engine->DeleteBlob(t.get(), blob); }, [&] { Shape(blob, t.get()); }}) {
    ExpectDeleted(call, expected);
    EXPECT_EQ(bm->FindEntry(file, number), nullptr);
  }
  // The transaction has to end before the table is closed again below.
  t->Rollback();
  EXPECT_EQ(bm->bmBlocksRead.load(), readsBefore) << "a refused block counts as no read";
  reopenWith(number);
  EXPECT_EQ(Read(blob), "some bytes");
}

TEST_P(SegmentedBlobTest, DamagedTreesAreRefused) {
  const TzdBlobNumber blob = Add();
  Write(blob, 0, BlobContent(3u * maxSegment, 8));
  ASSERT_EQ(Shape(blob).RootTag, kzdBlobTagIndex);
  // Sets one byte of the root inside aTrans, so a rollback undoes the damage.
  auto patchRoot = [&](TzdBaseTransaction* aTrans, uint32_t aOffset, uint8_t aValue) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    uint8_t* p = Segmented().GetHeapEngine()->GetSegment(aTrans, blob, true, size, block, release);
    p[aOffset] = aValue;
    release(block);
  };
  TzdAnsiStringStream stream;
  // The first item's end past the second's.
  TTransPtr t = Begin();
  // The first item has its reference at 1 to 8 and its end at 9 to 12, lowest byte first. 0x7F in
  // byte 12 makes the end at least 2130706432, far past the second item's, and ends must rise from
  // item to item.
  patchRoot(t.get(), 1 + 8 + 3, 0x7F);
  EXPECT_EQ(RaisedCode([&] { engine->Read(t.get(), blob, 0, 100, {}, stream); }), 8961u);
  EXPECT_EQ(RaisedCode([&] { engine->Truncate(t.get(), blob, 0); }), 8961u);
  t->Rollback();
  // An unknown tag.
  t = Begin();
  patchRoot(t.get(), 0, 10);
  // With an unknown tag, reading and asking the length return 11896 as their result, while a write
  // raises it. A caller has to handle both ways, since GetBlobLength raises when the heap refuses
  // the root.
  EXPECT_EQ(engine->Read(t.get(), blob, 0, 100, {}, stream), 11896);
  uint32_t length = 0;
  EXPECT_EQ(engine->GetBlobLength(t.get(), blob, {}, length), 11896);
  EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), blob, 0, 1, "x"); }), 11896u);
  t->Rollback();
  EXPECT_EQ(Shape(blob).Length, 3u * maxSegment);
}

TEST_P(SegmentedBlobTest, FileBlobsAndLinksAreReadOnlyReferences) {
  PutFile("/db/notes.txt", "external notes");
  TTransPtr t = Begin();
  TzdBlobNumber fileBlob = 0;
  TzdBlobNumber shortName = 0;
  TzdBlobNumber link = 0;
  engine->AddFileBlob(t.get(), u"notes.txt", fileBlob);
  engine->AddFileBlob(t.get(), u"ab", shortName);
  engine->AddBlobLink(t.get(), u"Source", 42, link);
  TzdBlobNumber padded = 0;
  // The blank is accepted and left out when the file is opened, so this BLOB reads the same file
  // as the first. The refused names show that blanks or tabs in front do not hide a path that
  // leaves the folder.
  engine->AddFileBlob(t.get(), u" notes.txt", padded);
  // Checked as they are opened: without blanks and tabs around.
  for (const char16_t* bad : {u"../notes.txt", u"/db/notes.txt", u"a/../../x", u"  ../notes.txt", u"\t/db/notes.txt"}) {
    TzdBlobNumber refused = 0;
    EXPECT_EQ(RaisedCode([&] { engine->AddFileBlob(t.get(), bad, refused); }), 9986u);
  }
  TzdBlobNumber refused = 0;
  EXPECT_EQ(RaisedCode([&] { engine->AddBlobLink(t.get(), u"Source ", 1, refused); }), 10039u);
  t->Commit();

  // From version 30000 names are UTF-16, short ones padded.
  std::vector<uint8_t> root = Root(fileBlob);
  EXPECT_EQ(root[0], kzdBlobTagFileWide);
  EXPECT_EQ(root.size(), 1u + 2u * 9u);
  root = Root(shortName);
  // "ab" becomes 13 characters of two bytes each, 27 bytes with the tag. The zeros are not part of
  // the name, which IsFileBlob returns as "ab".
  EXPECT_EQ(root.size(), 1u + 2u * 13u) << "2 characters and 12 - 1 zero characters";
  std::u16string name;
  EXPECT_TRUE(engine->IsFileBlob(nullptr, shortName, name));
  EXPECT_EQ(name, u"ab");
  EXPECT_TRUE(engine->IsFileBlob(nullptr, fileBlob, name));
  EXPECT_EQ(name, u"notes.txt");
  // Length and content come from the file the name leads to: "external notes" has 14 characters. A
  // read with a huge count ends at the file's end.
  EXPECT_EQ(Length(fileBlob), 14u);
  EXPECT_EQ(Read(fileBlob, 9, 0xFFFFFFF0u), "notes");
  EXPECT_EQ(Read(padded), "external notes");
  EXPECT_EQ(Read(shortName), "<15440>") << "no such file";
  root = Root(link);
  EXPECT_EQ(root[0], kzdBlobTagLinkWide);
  // A tag, the 8-byte number of the source BLOB and 6 wide characters; the name of a link is not
  // padded.
  EXPECT_EQ(root.size(), 9u + 12u);
  std::u16string table;
  TzdBlobNumber source = 0;
  EXPECT_TRUE(engine->IsBlobLink(nullptr, link, table, source));
  EXPECT_EQ(table, u"Source");
  EXPECT_EQ(source, 42);
  // The engine does not follow a link itself but asks the given function, passing the table and
  // number stored in it: 42 gives 84.
  EXPECT_EQ(Length(link, [](const std::u16string&, TzdBlobNumber aBlob, uint32_t& aLength) {
              aLength = static_cast<uint32_t>(aBlob) * 2;
              return 0;
            }),
            84u);

  t = Begin();
  // References refuse writes and truncates with 10502, except a truncate to 0, which the end of
  // the test uses.
  EXPECT_EQ(RaisedCode([&] { engine->Write(t.get(), fileBlob, 0, 1, "x"); }), 10502u);
  EXPECT_EQ(RaisedCode([&] { engine->Truncate(t.get(), link, 1); }), 10502u);
  // A stored name that leads out of the folder is refused when read.
  {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    uint8_t* p = Segmented().GetHeapEngine()->GetSegment(t.get(), fileBlob, true, size, block, release);
    const std::u16string outside = u"../../etc/x";
    // Eight characters overwrite the first eight of "notes.txt" and the final "t" stays, so the
    // stored name reads "../../ett". It never passed the check made when a file BLOB is added, so
    // the read itself has to refuse it, with the same code as for a file that does not exist.
    for (size_t i = 0; i < 8; ++i) zdStoreLE16(p + 1 + 2 * i, outside[i]);
    release(block);
  }
  EXPECT_EQ(Read(fileBlob, 0, 10, t.get()), "<15440>");
  t->Rollback();
  // A truncate to 0 turns a reference into an empty BLOB.
  Truncate(link, 0);
  EXPECT_EQ(Shape(link).RootTag, kzdBlobTagEmpty);
  // Once emptied, the link has become an ordinary BLOB that takes writes, and nothing leads to its
  // old source any more.
  Write(link, 0, "own");
  EXPECT_EQ(Read(link), "own");
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SegmentedBlobTest, ::testing::Values(zdbs4k, zdbs64k));

// Every segment below a root is refused as a BLOB number, for every block
// size: inner data segments and the index segments on the leftmost path
// look like roots by their content, so only their tag tells them apart.
class SegmentedBlobInnerNumberTest : public SegmentedBlobTest {
 protected:
  // A BLOB whose root sits in a full block, so that its tree grows index
  // segments from the root down (the leftmost path included).
  TzdBlobNumber DeepBlob(const std::string& aModel) {
    // The BLOB is added first and its block then filled with empty ones, which are committed and
    // stay. Written before that, the root could still grow and might point to its data segments
    // directly.
    const TzdBlobNumber blob = Add();
    TTransPtr t = Begin();
    for (;;) {
      TzdBlobNumber filler = 0;
      engine->AddBlob(t.get(), filler);
      if (zdHeapRefBlock(filler) != zdHeapRefBlock(blob)) break;
    }
    t->Commit();
    Write(blob, 0, aModel);
    return blob;
  }
  // Every call that takes a BLOB number, through aRef.
  void ExpectRefused(TzdHeapRef aRef) {
    TTransPtr t = Begin();
    uint32_t length = 0;
    TzdAnsiStringStream stream;
    std::u16string name;
    TzdBlobNumber source = 0;
    // FreeBlob, IsFileBlob and IsBlobLink could answer with a plain false; for a segment that is
    // no root they must raise as the others do. The commit after the loop keeps whatever a refused
    // call may have changed, so the caller's later reads would show it.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"GetBlobLength", [&] { engine->GetBlobLength(t.get(), aRef, {}, length); }},
        {"Read", [&] { engine->Read(t.get(), aRef, 0, 10, {}, stream); }},
        {"Write", [&] { engine->Write(t.get(), aRef, 0, 1, "x"); }},
        {"Truncate", [&] { engine->Truncate(t.get(), aRef, 0); }},
        {"DeleteBlob", [&] { engine->DeleteBlob(t.get(), aRef); }},
        {"FreeBlob", [&] { engine->FreeBlob(t.get(), aRef); }},
        {"IsFileBlob", [&] { engine->IsFileBlob(t.get(), aRef, name); }},
        {"IsBlobLink", [&] { engine->IsBlobLink(t.get(), aRef, name, source); }},
    };
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(what);
      EXPECT_EQ(RaisedCode(call), 10030u);
    }
    t->Commit();
  }
};

TEST_P(SegmentedBlobInnerNumberTest, ASegmentBelowARootIsNoBlobNumber) {
  struct TCase {
    const char* Name;
    std::string Model;
    bool Deep;
  };
  // The first tree has data segments right under its root; the second has index segments too, one
  // of them on the leftmost path. Together they cover each kind of child.
  const TCase cases[] = {
      {"two data segments", BlobContent(maxSegment + maxSegment / 2, 21), false},
      {"a tree of index segments", BlobContent(20u * maxSegment, 22), true},
  };
  std::vector<std::pair<TzdBlobNumber, std::string>> made;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TzdBlobNumber blob = c.Deep ? DeepBlob(c.Model) : Add();
    if (!c.Deep) Write(blob, 0, c.Model);
    const TShape shape = Shape(blob);
    ASSERT_EQ(shape.RootTag, kzdBlobTagIndex);
    EXPECT_EQ(shape.UnmarkedSegments, 0u);
    if (c.Deep) {
      EXPECT_GE(shape.Depth, 3u) << "an index segment on the leftmost path";
    }
    // Starts at 1 because Segments[0] is the root, the one segment here that does name a BLOB.
    for (size_t i = 1; i < shape.Segments.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectRefused(shape.Segments[i]);
    }
    made.emplace_back(blob, c.Model);
  }
  // Read again after the refusals for both trees, so that damage done to one BLOB through the
  // other's segments shows as well.
  for (const auto& [blob, model] : made) {
    EXPECT_EQ(Read(blob), model);
    EXPECT_EQ(Shape(blob).Length, model.size());
  }
  Heap().CheckStructure(nullptr);
}

// Trees written before children were marked keep their tags 4 and 5: they
// read as before, an index child that does not start the BLOB is still
// refused, and what the engine writes of them gets marked.
TEST_P(SegmentedBlobInnerNumberTest, TreesWithUnmarkedChildrenReadAndGetMarkedAsWritten) {
  const std::string model = BlobContent(20u * maxSegment, 23);
  const TzdBlobNumber blob = DeepBlob(model);
  TShape shape = Shape(blob);
  TTransPtr t = Begin();
  for (size_t i = 1; i < shape.Segments.size(); ++i) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    uint8_t* p = Segmented().GetHeapEngine()->GetSegment(t.get(), shape.Segments[i], true, size, block, release);
    // Puts the tags a root would have on each child, so the segments differ from a marked tree in
    // that byte alone. The root is skipped, as its tag is already of that kind.
    p[0] = p[0] == kzdBlobTagInnerData ? kzdBlobTagData : kzdBlobTagIndex;
    release(block);
  }
  t->Commit();
  shape = Shape(blob);
  EXPECT_EQ(shape.UnmarkedSegments, shape.Segments.size() - 1);
  EXPECT_EQ(Read(blob), model);
  EXPECT_EQ(Read(blob, 3u * maxSegment + 5, maxSegment), model.substr(3u * maxSegment + 5, maxSegment));
  // Data children and index segments on the leftmost path cannot be told from roots without their
  // mark, so just the index segments further right are expected to be refused here. After the
  // rewrite below, each child is.
  for (TzdHeapRef inner : IndexSegmentsRightOfTheFirst(blob, nullptr)) ExpectRefused(inner);

  // Writing over the whole BLOB walks every child.
  const std::string again = BlobContent(20u * maxSegment, 24);
  Write(blob, 0, again);
  shape = Shape(blob);
  EXPECT_EQ(shape.UnmarkedSegments, 0u);
  EXPECT_EQ(Read(blob), again);
  for (size_t i = 1; i < shape.Segments.size(); ++i) ExpectRefused(shape.Segments[i]);
  Truncate(blob, 100);
  EXPECT_EQ(Read(blob), again.substr(0, 100));
  Heap().CheckStructure(nullptr);
}

// Tests belong to the suite they were declared in, so these five sizes run the two inner-number
// tests and not those inherited from SegmentedBlobTest.
INSTANTIATE_TEST_SUITE_P(BlockSizes, SegmentedBlobInnerNumberTest,
                         ::testing::Values(zdbs4k, zdbs8k, zdbs16k, zdbs32k, zdbs64k));

TEST_F(SegmentedBlobFixture, OlderTablesStoreEightBitNames) {
  NewSegmentedTable(zdbs4k, 20000);
  TTransPtr t = Begin();
  TzdBlobNumber fileBlob = 0;
  TzdBlobNumber link = 0;
  engine->AddFileBlob(t.get(), u"caf\u00E9.txt", fileBlob);
  engine->AddBlobLink(t.get(), u"Src", 7, link);
  t->Commit();
  std::vector<uint8_t> root = Root(fileBlob);
  EXPECT_EQ(root[0], kzdBlobTagFileAnsi);
  EXPECT_EQ(root.size(), 1u + 12u) << "padded to 12";
  // The name has 8 characters but 9 bytes, as the accented letter takes two in UTF-8. Bytes 1 to 9
  // hold it and three zeros pad it to 12.
  EXPECT_EQ(std::string(root.begin() + 1, root.begin() + 10), "caf\xC3\xA9.txt") << "UTF-8";
  std::u16string name;
  EXPECT_TRUE(engine->IsFileBlob(nullptr, fileBlob, name));
  EXPECT_EQ(name, u"caf\u00E9.txt");
  root = Root(link);
  EXPECT_EQ(root[0], kzdBlobTagLinkAnsi);
  // The tag, 8 bytes of number and 3 of name make 12, one less than the 13 of an empty root, so
  // emptying this link has to enlarge its segment.
  EXPECT_EQ(root.size(), 9u + 3u);
  std::u16string table;
  TzdBlobNumber source = 0;
  EXPECT_TRUE(engine->IsBlobLink(nullptr, link, table, source));
  EXPECT_EQ(table, u"Src");
  // Emptying a link smaller than a root grows it to one.
  Truncate(link, 0);
  EXPECT_EQ(Root(link).size(), 13u);
}

// Works on descriptors alone, without NewSegmentedTable. Each step changes the same descriptor, so
// the order counts: the heap descriptor has to be in place before the engine names are tried.
TEST_F(SegmentedBlobFixture, TheKindChecksTheDescriptorsItIsGiven) {
  TzdBaseBlobDescriptor* blob = table.Table->AddBlobDescriptor(nullptr);
  EXPECT_EQ(RaisedCode([&] { TzdBaseBlobEngine::CheckValidTable(table.Table); }), 10004u) << "no heap descriptor";
  static_cast<TzdHeapBlobDescriptor*>(blob)->AddHeapDescriptor()->AddBlockHeapDescriptor();
  EXPECT_EQ(RaisedCode([&] { TzdBaseBlobEngine::CheckValidTable(table.Table); }), 0u);
  blob->SetBlobEngine(u"GG8GNHMGVOF");
  EXPECT_EQ(RaisedCode([&] { TzdBaseBlobEngine::CheckValidTable(table.Table); }), 0u) << "names ignore case";
  blob->SetBlobEngine(u"NoSuchEngine");
  EXPECT_EQ(RaisedCode([&] { TzdBaseBlobEngine::CheckValidTable(table.Table); }), 15503u);
  // A table without a BLOB descriptor is valid, and creating an engine for it gives null instead
  // of an error.
  table.Table->RemoveBlobDescriptor();
  EXPECT_EQ(RaisedCode([&] { TzdBaseBlobEngine::CheckValidTable(table.Table); }), 0u);
  EXPECT_EQ(TzdBaseBlobEngine::CreateEngine(table.Table, {}, nullptr), nullptr);
}

// Appending 64 KB pieces up to 64 MB and reading them back touches about
// the same number of blocks per piece at the end as at the start: the cost
// of a piece does not grow with the BLOB.
TEST_F(SegmentedBlobFixture, A64MegabyteBlobIsWrittenAndReadInLinearTime) {
  NewSegmentedTable(zdbs64k);
  auto fetches = [&] { return CacheFetches(); };
  const TzdBlobNumber blob = Add();
  constexpr uint32_t kPiece = 64 * 1024;
  constexpr uint32_t kPieces = 1024;
  std::string piece(kPiece, '\0');
  int64_t early = 0;
  int64_t late = 0;
  TTransPtr t = Begin();
  for (uint32_t i = 0; i < kPieces; ++i) {
    // Each 4-byte word holds its own offset in the BLOB, so a piece read from the wrong place is
    // noticed by its first or last word. The highest offset is below 64 MB and fits 32 bits.
    for (uint32_t k = 0; k < kPiece; k += 4) zdStoreLE32(piece.data() + k, i * kPiece + k);
    const int64_t before = fetches();
    engine->Write(t.get(), blob, i * kPiece, kPiece, piece.data());
    const int64_t cost = fetches() - before;
    // The cost of a piece is the number of cache fetches during its write. The largest among
    // pieces 16 to 31 is compared with the largest among the last 16, which start at piece 1008.
    if (i >= 16 && i < 32) early = std::max(early, cost);
    if (i >= kPieces - 16) late = std::max(late, cost);
    // Commits after every 16 MB, the last time after the final piece, so the commit below the loop
    // closes a transaction that has written nothing.
    if (i % 256 == 255) {
      t->Commit();
      t = Begin();
    }
  }
  t->Commit();
  // If an early piece took up to 10 fetches, a late one may take 28. A cost that grew with the
  // BLOB would be over 30 times as high by then, far above the bound.
  EXPECT_LE(late, 2 * early + 8) << "early " << early << ", late " << late;
  const TShape shape = Shape(blob);
  EXPECT_EQ(shape.Length, uint64_t{kPieces} * kPiece);
  EXPECT_LE(shape.Depth, 4u);
  early = late = 0;
  for (uint32_t i = 0; i < kPieces; ++i) {
    const int64_t before = fetches();
    const std::string read = Read(blob, i * kPiece, kPiece);
    const int64_t cost = fetches() - before;
    if (i < 16) early = std::max(early, cost);
    if (i >= kPieces - 16) late = std::max(late, cost);
    ASSERT_EQ(read.size(), kPiece);
    // The first and last word place the piece exactly: for piece 1 they are 65536 and 131068.
    ASSERT_EQ(zdLoadLE32(read.data()), i * kPiece);
    ASSERT_EQ(zdLoadLE32(read.data() + kPiece - 4), i * kPiece + kPiece - 4);
  }
  EXPECT_LE(late, 2 * early + 8) << "early " << early << ", late " << late;
}

}  // namespace
