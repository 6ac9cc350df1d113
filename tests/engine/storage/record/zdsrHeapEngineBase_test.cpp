/*
 * Tests the common part of the heap engines: how one is created from its descriptor, how it builds
 * the block heap beneath it, and how it passes calls on to the handler of its owner. A stub engine
 * registered under the default name stands in for a concrete one, so creation by name leads to it.
 * Change notices travel upwards from the block heap to the stub, which keeps them, while block and
 * header operations travel to a handler that writes them to a log shared with the fixture. The
 * same log shows when the handler is destroyed.
 */
#include "engine/storage/record/zdsrHeapEngineBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace {

using zdtest::Raised;
using zdtest::TRaised;

// An owner that keeps the first management block in a variable, records
// its calls and counts its destruction.
class TRecordingHandler : public TzdHeapHeaderHandler {
 public:
  // The log is only pointed at, not owned, and is written even by the destructor, so it has to
  // outlive the handler.
  explicit TRecordingHandler(std::vector<std::string>* aLog) : Log(aLog) {}
  ~TRecordingHandler() override { Log->push_back("freed"); }

  void DataBlockAdded(TzdBaseTransaction*, TzdBaseFileHeaderAccess*, void* aBlock) override {
    // The number is read from the block itself, so the log shows which block was passed on and not
    // merely that a call came.
    Log->push_back("added " + std::to_string(zdBlockThisBlock(aBlock)));
  }
  void DataBlockRemoved(TzdBaseTransaction*, TzdBaseFileHeaderAccess*, void* aBlock) override {
    Log->push_back("removed " + std::to_string(zdBlockThisBlock(aBlock)));
  }
  // The heap engine hands this size on to its block heap, where it reduces the largest possible
  // segment.
  uint16_t GetHeaderSize() override { return 24; }
  // The file header is ignored and the number is kept in a variable, which lets the tests pass
  // null for both transaction and header.
  TzdBlockNumber GetFirstManagementBlock(TzdBaseFileHeaderAccess*) override { return First; }
  void SetFirstManagementBlock(TzdBaseFileHeaderAccess*, TzdBlockNumber aBlockNumber) override {
    First = aBlockNumber;
  }

  std::vector<std::string>* Log;
  TzdBlockNumber First = 0;
};

// A heap engine that only records the block heap's change notices.
class TNoticeHeapEngine : public TzdBaseHeapEngine {
 public:
  ZD_DECLARE_CLASS(TNoticeHeapEngine, TzdBaseHeapEngine)
  using TzdBaseHeapEngine::TzdBaseHeapEngine;

  void BlockChanged(void*, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity) override {
    Notices.push_back({aSegmentCount, aReclaimable, aChunkCapacity});
  }
  // The segment operations are filled in only so that the class can be created; the tests here do
  // not rely on their results.
  TzdHeapRef AllocSegment(TzdBaseTransaction*, std::span<const void* const>, std::span<const uint16_t>) override {
    return 0;
  }
  TzdHeapRef AllocSegmentEx(TzdBaseTransaction*, std::span<const void* const>, std::span<const uint32_t>, uint16_t,
                            uint16_t&, uint16_t, uint16_t, bool) override {
    return 0;
  }
  TzdHeapRef ReAllocSegmentEx(TzdBaseTransaction*, void*, uint32_t, std::span<const void* const>,
                              std::span<const uint32_t>, uint16_t, uint16_t&, uint16_t, uint16_t, bool) override {
    return 0;
  }
  uint8_t* GetSegment(TzdBaseTransaction*, TzdHeapRef, bool, uint16_t&, void*&, TzdReleaseMethod&) override {
    return nullptr;
  }
  void* ReadBlockHeap(TzdBaseTransaction*, TzdBlockNumber, bool, TzdReleaseMethod&) override { return nullptr; }
  void Rollback(TzdBaseTransaction*) override {}
  TzdBlockSignature SigDataBlock() const override { return zdSignature("ZDHD"); }

  std::vector<std::vector<uint16_t>> Notices;
};

class HeapEngineBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnit(zdsrHeapEngineBaseUnit);
    zdStartupUnit(zdseBlockHeapEngineNonfragmentingUnit);
    // Taking the default name makes CreateEngine return the stub for a descriptor whose heap
    // engine has not been set. TearDown has to remove it again, because the registration is global
    // and would reach into other tests.
    TNoticeHeapEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
    file.reset(zdCreate<TzdPosixFile>());
    file->fiName = u"/data/t.zd1";
    file->fiKavroVersion = 30000;
    // These are the usable bytes of a block; the expected block size and the largest segment are
    // calculated from them.
    file->fiBlockSizeBytes = 4092;
    access.reset(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    heap = table.Table->AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo());
    heapDescriptor = static_cast<TzdHeapRecordDescriptor*>(heap)->AddHeapDescriptor();
  }
  void TearDown() override {
    TNoticeHeapEngine::ClassInfo().UnregisterEngineClass();
    zdShutdownUnit(zdseBlockHeapEngineNonfragmentingUnit);
    zdShutdownUnit(zdsrHeapEngineBaseUnit);
  }

  TRecordingHandler* Handler() { return zdCreate<TRecordingHandler>(&log); }

  // Declared first and so destroyed last, which keeps the log valid for a handler that is freed
  // late. In the same way access goes before the file it was made from.
  std::vector<std::string> log;
  std::unique_ptr<TzdBaseFile, TzdFreeDeleter> file;
  std::unique_ptr<TzdBlockAccess, TzdFreeDeleter> access;
  zd_test::TTable table;
  TzdBaseRecordDescriptor* heap = nullptr;
  TzdBaseHeapDescriptor* heapDescriptor = nullptr;
};

TEST_F(HeapEngineBaseTest, AHeapNeedsABlockHeapDescriptorOfAKnownEngine) {
  TRaised none = Raised([&] { TzdBaseHeapEngine::CheckValidBaseFromDescriptor(heapDescriptor); });
  EXPECT_EQ(none.Code, 10004u);
  EXPECT_EQ(none.Class, u"EzdBaseHeapEngineException");
  EXPECT_EQ(none.Text, u"A block heap descriptor is required");
  // The constructor refuses too, and the handler it took goes.
  EXPECT_EQ(Raised([&] { TzdBaseHeapEngine::CreateEngine(heapDescriptor, access.get(), Handler()); }).Code, 10004u);
  // The handler belongs to the engine from the moment of the call, even if creation fails. The
  // single entry shows that it was freed exactly once, so the caller must not delete it after an
  // exception.
  EXPECT_EQ(log, std::vector<std::string>{"freed"});

  TzdBaseBlockHeapDescriptor* blockHeap = heapDescriptor->AddBlockHeapDescriptor();
  EXPECT_NO_THROW(TzdBaseHeapEngine::CheckValidBaseFromDescriptor(heapDescriptor));
  blockHeap->SetBlockHeapEngine(u"Fragmenting");
  TRaised unknown = Raised([&] { TzdBaseHeapEngine::CheckValidBaseFromDescriptor(heapDescriptor); });
  EXPECT_EQ(unknown.Code, 15503u);
  EXPECT_EQ(unknown.Class, u"EzdBaseBlockHeapEngineException");
  EXPECT_EQ(unknown.Text, u"Unknown BlockHeap engine: \"Fragmenting\"");
  // The block heap name is made valid again first, so that the next error can come only from the
  // heap engine's name.
  blockHeap->SetBlockHeapEngine(kzdDefaultEngineName);
  // No class of this name is registered, because the fixture starts only the base unit and the
  // nonfragmenting block heap and adds the stub under the default name.
  heapDescriptor->SetHeapEngine(u"Cached");
  TRaised heapUnknown = Raised([&] { TzdBaseHeapEngine::CheckValidBaseFromDescriptor(heapDescriptor); });
  EXPECT_EQ(heapUnknown.Class, u"EzdBaseHeapEngineException");
  EXPECT_EQ(heapUnknown.Text, u"Unknown Heap engine: \"Cached\"");
  log.clear();
  // An unknown heap engine and an unknown block heap engine share the code 15503; the exception
  // class and the text tell them apart.
  EXPECT_EQ(Raised([&] { TzdBaseHeapEngine::CreateEngine(heapDescriptor, access.get(), Handler()); }).Code, 15503u);
  EXPECT_EQ(log, std::vector<std::string>{"freed"}) << "an unknown engine frees the handler it was given";
  log.clear();
  // No descriptor means no engine and no error: the result is null, but the handler is taken over
  // and freed all the same.
  EXPECT_EQ(TzdBaseHeapEngine::CreateEngine(nullptr, access.get(), Handler()), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"freed"});
}

TEST_F(HeapEngineBaseTest, TheEngineBuildsItsBlockHeapAndHearsItsChanges) {
  TzdBaseBlockHeapDescriptor* blockHeap = heapDescriptor->AddBlockHeapDescriptor();
  TRecordingHandler* handler = Handler();
  std::unique_ptr<TzdBaseHeapEngine, TzdFreeDeleter> engine(
      TzdBaseHeapEngine::CreateEngine(heapDescriptor, access.get(), handler));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->GetID(), heapDescriptor->GetID());
  EXPECT_EQ(engine->GetTableVersion(), 30000);
  EXPECT_EQ(engine->GetDataFile(), access.get());
  EXPECT_EQ(engine->GetHeaderHandler(), handler);
  EXPECT_EQ(handler->GetEngine(), engine.get());
  EXPECT_EQ(engine->GetHeaderSize(), 24);

  // The block heap named by the descriptor, over the file's usable size
  // and the owner's header.
  auto* blocks = dynamic_cast<TzdNonfragmentingBlockHeapEngine*>(engine->GetBlockHeapEngine());
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->GetID(), blockHeap->GetID());
  EXPECT_EQ(blocks->GetTableVersion(), 30000);
  EXPECT_EQ(blocks->GetBlockSize(), 4092u);
  EXPECT_EQ(blocks->GetBlockHeaderSize(), 24);
  // 4092 - 28 - 12 leaves 4052 bytes for the largest segment of a block with the 24-byte header of
  // this owner.
  EXPECT_EQ(blocks->GetMaxSegmentSize(), 4092 - 28 - 12);

  // Its change notices reach the heap engine: count, reclaimable bytes,
  // chunk capacity.
  std::vector<uint8_t> block(4092);
  blocks->InitBlock(block.data());
  uint32_t segment = 0;
  ASSERT_NE(blocks->AllocSegment(block.data(), 100, segment), nullptr);
  // Exactly one notice is expected, so setting up the block stays silent and only the allocation
  // reports a change.
  ASSERT_EQ(static_cast<TNoticeHeapEngine*>(engine.get())->Notices.size(), 1u);
  const std::vector<uint16_t>& notice = static_cast<TNoticeHeapEngine*>(engine.get())->Notices[0];
  EXPECT_EQ(notice[0], 1);
  // Reclaimable bytes and chunk capacity together make up the free space. Nothing has been freed
  // in this block yet, so the reclaimable part is 0 and all of the space lies in the chunk.
  EXPECT_EQ(notice[1] + notice[2], blocks->GetFreespace(block.data()));
  EXPECT_EQ(notice[1], 0);

  // The owner's operations go to the handler.
  zdSetBlockThisBlock(block.data(), 9);
  engine->DoDataBlockAdded(nullptr, nullptr, block.data());
  engine->DoDataBlockRemoved(nullptr, nullptr, block.data());
  engine->SetFirstManagementBlock(nullptr, 12);
  EXPECT_EQ(engine->GetFirstManagementBlock(nullptr), 12u);
  // Has to be read before the engine is reset, since the handler is destroyed with it and the
  // pointer is invalid from then on.
  EXPECT_EQ(handler->First, 12u);
  engine.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"added 9", "removed 9", "freed"}));
}

TEST_F(HeapEngineBaseTest, TheNonfragmentingBlockHeapIsTheDefaultBlockHeap) {
  EXPECT_EQ(TzdBaseBlockHeapEngine::ClassInfo().FindEngineClass(u"GG8GNHMGVOF"),
            &TzdNonfragmentingBlockHeapEngine::ClassInfo());
  std::unique_ptr<TzdBaseBlockHeapEngine, TzdFreeDeleter> engine(
      TzdBaseBlockHeapEngine::CreateEngine(heapDescriptor->AddBlockHeapDescriptor(), 8188, 16, 41100));
  std::vector<uint8_t> block(8188);
  engine->InitBlock(block.data());
  uint16_t size = 0;
  // Its segment errors belong to the block heap family.
  EXPECT_THROW(engine->GetSegment(block.data(), 1, size), EzdBaseBlockHeapEngineException);
  EXPECT_EQ(TzdBaseBlockHeapEngine::CreateEngine(nullptr, 8188, 16, 41100), nullptr);
  // The concrete unit takes out only its own name.
  zdShutdownUnit(zdseBlockHeapEngineNonfragmentingUnit);
  EXPECT_EQ(TzdBaseBlockHeapEngine::ClassInfo().FindEngineClass(kzdDefaultEngineName), nullptr);
  // Started again because TearDown shuts this unit down once more and expects it to be running.
  zdStartupUnit(zdseBlockHeapEngineNonfragmentingUnit);
}

TEST(zdsrHeapEngineBase, HeapReferencesPackTheBlockAboveTheSegment) {
  // The block number fills the upper 32 bits and the segment the lower ones. The chosen block has
  // its highest bit set, which becomes the sign bit of a signed 64-bit value, so the test also
  // shows that the block comes back unchanged from such a reference.
  const TzdHeapRef ref = zdMakeHeapRef(0x80000001u, 3);
  EXPECT_EQ(static_cast<uint64_t>(ref), 0x8000000100000003ull);
  EXPECT_EQ(zdHeapRefBlock(ref), 0x80000001u);
  EXPECT_EQ(zdHeapRefSegment(ref), 3u);
}

}  // namespace
