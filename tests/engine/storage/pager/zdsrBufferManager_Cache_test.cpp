#include "engine/storage/pager/zdsrBufferManager_Cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/storage/zdsrCacheTestSupport.h"

namespace {

using zdtest::BodyOf;
using zdtest::CacheFixture;
using zdtest::FillBlock;
using zdtest::Raised;
using zdtest::RaisedCode;
using zdtest::TGatedFile;
using zdtest::TRaised;
using zdtest::TTransPtr;

// The table of spilled blocks against a model, for block numbers that lie
// together (pages fill up and change to a slot per number, and empty again)
// and for numbers scattered over the whole range (pages of one or two
// records, up to the highest number). The sorted forms come out in block
// order and find every block.
TEST(SpilledBlocksTest, FindsWhatWasAddedAndNothingRemovedAfterRandomChanges) {
  const std::vector<std::pair<const char*, std::function<TzdBlockNumber(std::mt19937&)>>> numbers = {
      {"together", [](std::mt19937& aRandom) { return static_cast<TzdBlockNumber>(1 + aRandom() % 1500); }},
      {"scattered",
       [](std::mt19937& aRandom) {
         static const TzdBlockNumber kSpread[] = {1, 511, 512, 513, 1u << 20, 0xFFFFFE00u, 0xFFFFFFFFu};
         return aRandom() % 4 == 0 ? kSpread[aRandom() % 7] : static_cast<TzdBlockNumber>(1 + aRandom() % 0xFFFFFFFEu) | 1u;
       }},
  };
  for (const auto& [name, next] : numbers) {
    SCOPED_TRACE(name);
    std::mt19937 random(7);
    TzdSpilledBlocks table;
    std::map<TzdBlockNumber, TzdBlockTmpNum> model;
    TzdBlockTmpNum slot = 0;
    auto check = [&](int aStep) {
      ASSERT_EQ(table.GetCount(), static_cast<int32_t>(model.size())) << aStep;
      for (const auto& [block, kept] : model) {
        TzdBlockTmpNum found = 0;
        ASSERT_TRUE(table.Find(block, found)) << aStep << " block " << block;
        ASSERT_EQ(found, kept) << aStep << " block " << block;
        for (TzdBlockNumber near : {block - 1, block + 1}) {
          ASSERT_EQ(table.Find(near, found), model.count(near) != 0) << aStep << " block " << near;
        }
      }
      std::vector<TzdSpilledBlocks::TRecord> records = table.Records();
      ASSERT_EQ(records.size(), model.size());
      TzdSpilledRuns runs = table.Sorted();
      ASSERT_EQ(runs.Size(), model.size());
      size_t i = 0;
      for (const auto& [block, kept] : model) {
        ASSERT_EQ(records[i].Block, block) << "in block order";
        ASSERT_EQ(records[i].Slot, kept);
        ASSERT_EQ(runs.Block(i), block);
        ASSERT_EQ(runs.Slot(i), kept);
        size_t at = 0;
        ASSERT_TRUE(runs.Find(block, at));
        ASSERT_EQ(at, i);
        if (model.count(block + 1) == 0 && block != 0xFFFFFFFFu) {
          ASSERT_FALSE(runs.Find(block + 1, at)) << block;
        }
        ++i;
      }
    };
    for (int step = 0; step < 20000; ++step) {
      const TzdBlockNumber n = next(random);
      if (model.count(n) != 0) {
        if (random() % 3 != 0) {
          table.Remove(n);
          model.erase(n);
        }
      } else {
        table.Reserve(n);
        table.Add(n, ++slot);
        model[n] = slot;
      }
      if (step % 1999 == 0 || step == 19999) check(step);
    }
    // Emptied down to nothing, by removals and by Clear.
    std::vector<TzdBlockNumber> kept;
    for (const auto& entry : model) kept.push_back(entry.first);
    for (size_t k = 0; k < kept.size() / 2; ++k) {
      table.Remove(kept[k]);
      model.erase(kept[k]);
    }
    check(-1);
    table.Remove(kept[0]);  // not kept any more: nothing happens
    EXPECT_EQ(table.GetCount(), static_cast<int32_t>(model.size()));
    table.Clear();
    TzdBlockTmpNum found = 0;
    EXPECT_FALSE(table.Find(kept.back(), found));
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_FALSE(table.Find(0, found)) << "block 0 is never kept";
    EXPECT_EQ(table.Sorted().Size(), 0u);
  }
}

class BlockCacheTest : public CacheFixture {
 protected:
  // Waits until aThreads threads wait for the load of the entry.
  void WaitForWaiters(TzdBaseFile* aFile, TzdBlockNumber aBlock, int32_t aThreads) {
    for (;;) {
      bm->Lock();
      TzdReadOnlyBlock* e = bm->FindEntry(aFile, aBlock);
      int32_t waiting = e != nullptr ? e->GetWaiting() : 0;
      bm->Unlock();
      if (waiting >= aThreads) return;
      std::this_thread::yield();
    }
  }

  // aLoader's fetch of block aBlock starts the read, which waits at the
  // gate; aWaiter's fetch of the same block then waits for it; the gate
  // opens and both threads end.
  template <class L, class W>
  void LoaderAndWaiter(TGatedFile* aFile, TzdBlockNumber aBlock, L&& aLoader, W&& aWaiter) {
    TzdTestThread loader(std::forward<L>(aLoader));
    aFile->WaitUntilReading();
    TzdTestThread waiter(std::forward<W>(aWaiter));
    WaitForWaiters(aFile, aBlock, 1);
    aFile->OpenGate();
  }

  // A table of 8 blocks (block n's body is n) on a gated file, out of the
  // cache again.
  TGatedFile* GatedTable() {
    auto* f = NewFileObject<TGatedFile>(u"/db/gated.tbl");
    NewTable(u"", 1, 0, {}, f);
    TTransPtr t = Begin();
    for (uint32_t n = 1; n < 8; ++n) {
      TzdReleaseMethod release;
      void* b = bm->AddBlock(f, t.get(), n, release);
      FillBlock(b, n, static_cast<uint8_t>(n));
      release(b);
    }
    SetUsedBlocks(f, t.get(), 8);
    t->Commit();
    bm->RemoveFile(f);
    bool readOnly = false;
    void* header = nullptr;
    TzdReleaseMethod release;
    EXPECT_EQ(bm->AddFile(f, nullptr, readOnly, header, release, false, {}), 0);
    release(header);
    return f;
  }
};

TEST_F(BlockCacheTest, TwoThreadsFetchingAnUncachedBlockReadItOnce) {
  TGatedFile* f = GatedTable();
  const int64_t readsBefore = bm->bmBlocksRead.load();
  f->Arm(5, false);
  void* first = nullptr;
  void* second = nullptr;
  TzdReleaseMethod r1, r2;
  LoaderAndWaiter(
      f, 5, [&] { first = bm->GetBlock(f, nullptr, 5, false, r1); },
      [&] { second = bm->GetBlock(f, nullptr, 5, false, r2); });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(BodyOf(first), 5);
  EXPECT_EQ(f->GatedReads.load(), 1);
  EXPECT_EQ(bm->bmBlocksRead.load() - readsBefore, 1);
  EXPECT_EQ(bm->FindEntry(f, 5)->GetRefCount(), 2);
  r1(first);
  r2(second);
  EXPECT_EQ(bm->FindEntry(f, 5)->GetRefCount(), 0);
}

TEST_F(BlockCacheTest, AFailedReadReachesEveryWaiterAndTheNextFetchReadsAgain) {
  TGatedFile* f = GatedTable();
  f->Arm(3, true);
  uint32_t loaderCode = 0;
  uint32_t waiterCode = 0;
  LoaderAndWaiter(
      f, 3,
      [&] {
        TzdReleaseMethod r;
        loaderCode = RaisedCode([&] { bm->GetBlock(f, nullptr, 3, false, r); });
      },
      [&] {
        TzdReleaseMethod r;
        waiterCode = RaisedCode([&] { bm->GetBlock(f, nullptr, 3, false, r); });
      });
  EXPECT_EQ(loaderCode, 9217u);
  EXPECT_EQ(waiterCode, 9217u);
  // Nothing of the failed read stays in the cache.
  EXPECT_EQ(bm->FindEntry(f, 3), nullptr);

  EXPECT_EQ(Read(f, nullptr, 3), 3);
  EXPECT_EQ(f->GatedReads.load(), 2);
}

TEST_F(BlockCacheTest, AMisplacedBlockReachesEveryWaiterAsOneFailure) {
  // The block read names another place: the loader and its waiter get the
  // same 8962, the entry goes, and the next fetch reads again.
  TGatedFile* f = GatedTable();
  const int64_t readsBefore = bm->bmBlocksRead.load();
  f->Arm(3, false, 6);
  TRaised loader;
  TRaised waiter;
  LoaderAndWaiter(
      f, 3,
      [&] {
        TzdReleaseMethod r;
        loader = Raised([&] { bm->GetBlock(f, nullptr, 3, false, r); });
      },
      [&] {
        TzdReleaseMethod r;
        waiter = Raised([&] { bm->GetBlock(f, nullptr, 3, false, r); });
      });
  const std::u16string text = u"Block 3 is identified as block 6 in the block header in file \"" + f->fiName + u"\"";
  for (const TRaised* r : {&loader, &waiter}) {
    EXPECT_EQ(r->Code, 8962u);
    EXPECT_EQ(r->Class, u"EzdFileHeaderAccessException");
    EXPECT_EQ(r->Text, text);
  }
  EXPECT_EQ(bm->FindEntry(f, 3), nullptr);
  EXPECT_EQ(bm->bmBlocksRead.load(), readsBefore) << "a refused block counts as no read";
  EXPECT_EQ(Read(f, nullptr, 3), 3);
  EXPECT_EQ(f->GatedReads.load(), 2);
}

TEST_F(BlockCacheTest, AMisplacedBlockAnsweredByCodeLeavesAsItsRaiseWould) {
  // A fetch that takes the refusal as a code answers nil with the number
  // the block names, holding nothing; a thread that waited for the same
  // read still gets the 8962. The entry goes, the read is not counted, and
  // the next fetch reads again. A fetch for change joins the transaction
  // to nothing.
  TGatedFile* f = GatedTable();
  const int64_t readsBefore = bm->bmBlocksRead.load();
  f->Arm(3, false, 6);
  void* found = &found;
  TzdReleaseMethod foundRelease;
  TzdBlockNumber misplaced = 0;
  TRaised waiter;
  LoaderAndWaiter(
      f, 3, [&] { found = bm->GetBlock(f, nullptr, 3, false, foundRelease, &misplaced); },
      [&] {
        TzdReleaseMethod r;
        waiter = Raised([&] { bm->GetBlock(f, nullptr, 3, false, r); });
      });
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(foundRelease);
  EXPECT_EQ(misplaced, 6u);
  EXPECT_EQ(waiter.Code, 8962u);
  EXPECT_EQ(waiter.Class, u"EzdFileHeaderAccessException");
  EXPECT_EQ(waiter.Text, u"Block 3 is identified as block 6 in the block header in file \"" + f->fiName + u"\"");
  EXPECT_EQ(bm->FindEntry(f, 3), nullptr);
  EXPECT_EQ(bm->bmBlocksRead.load(), readsBefore) << "a refused block counts as no read";

  // Each read here is of its block alone: no run from the read before.
  f->fiLastLoaded = 0;
  f->Arm(4, false, 2);
  f->OpenGate();
  TTransPtr t = Begin();
  TzdReleaseMethod r;
  misplaced = 0;
  EXPECT_EQ(bm->GetBlock(f, t.get(), 4, true, r, &misplaced), nullptr);
  EXPECT_EQ(misplaced, 2u);
  EXPECT_EQ(bm->FindEntry(f, 4), nullptr);
  EXPECT_EQ(t->GetBlockCount(), 0u);
  EXPECT_EQ(f->fiTrans, nullptr);
  EXPECT_EQ(bm->bmBlocksRead.load(), readsBefore);
  // A sound block answers as GetBlock does.
  misplaced = 0;
  f->fiLastLoaded = 0;
  void* block = bm->GetBlock(f, t.get(), 4, true, r, &misplaced);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(BodyOf(block), 4);
  EXPECT_EQ(misplaced, 0u);
  r(block);
  t->Rollback();
  f->fiLastLoaded = 0;
  EXPECT_EQ(Read(f, nullptr, 3), 3);
  EXPECT_EQ(f->GatedReads.load(), 3);
}

TEST_F(BlockCacheTest, ABlockThatFailsItsMacIsReadAgainOnEveryFetch) {
  TzdBaseFile* f = TzdBaseFile::Alloc(true, u"/db/sealed.tbl", bm.get());
  f->fiEncryptionEngineName = u"TestCipher";
  NewTable(u"", 4, 7, {}, f);
  // Block 2 on the device now claims to be block 3: deciphering refuses it.
  bm->RemoveFile(f);
  f->CloseFile();
  {
    std::unique_ptr<TzdosFile> raw;
    ASSERT_EQ(disk.Open("/db/sealed.tbl", TzdosOpenOptions{TzdosFileAccess::ReadWrite}, raw), 0);
    std::vector<uint8_t> block3(4096);
    size_t done = 0;
    ASSERT_EQ(raw->ReadAt(block3.data(), 4096, 3 * 4096, done), 0);
    ASSERT_EQ(raw->WriteAt(block3.data(), 4096, 2 * 4096, done), 0);
    raw->Close();
  }
  f->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  ASSERT_EQ(bm->AddFile(f, nullptr, readOnly, header, release, false, {}), 0);
  release(header);

  const int64_t before = bm->bmBlocksRead.load();
  for (int attempt = 0; attempt < 2; ++attempt) {
    TzdReleaseMethod r;
    EXPECT_EQ(RaisedCode([&] { bm->GetBlock(f, nullptr, 2, false, r); }), 8962u);
    EXPECT_EQ(bm->FindEntry(f, 2), nullptr);
  }
  EXPECT_EQ(bm->bmBlocksRead.load() - before, 0);  // counted only once a read succeeds
  EXPECT_EQ(Read(f, nullptr, 1), 7);
}

TEST_F(BlockCacheTest, DirtyingAnUncachedBlockDoesNothing) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4);
  bm->RemoveFile(f);
  TTransPtr t = Begin();
  int sentinel = 0;
  void* block = &sentinel;
  bm->DirtyBlock(f, 2, t.get(), block);
  EXPECT_EQ(block, &sentinel);
  EXPECT_EQ(bm->FindEntry(f, 2), nullptr);
  EXPECT_EQ(t->GetBlockCount(), 0u);
  EXPECT_EQ(f->fiTrans, nullptr);
}

// Asking for blocks ahead of their fetches (cached, changed in the
// transaction, never cached, past the file, more than the most taken,
// offsets past the block) reads, makes and changes nothing: the fetches
// that follow see what they would have seen.
TEST_F(BlockCacheTest, PrefetchingBlocksChangesNothing) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 6, 7);
  // A cold cache (reads ahead may bring neighbours back).
  Reopen(f);
  TzdReleaseMethod release;
  for (TzdBlockNumber n : {1u, 3u}) {
    void* b = bm->GetBlock(f, nullptr, n, false, release);
    release(b);
  }
  TTransPtr t = Begin();
  void* changed = bm->GetBlock(f, t.get(), 2, true, release);
  FillBlock(changed, 2, 9);
  release(changed);
  const int64_t reads = bm->bmBlocksRead.load();
  const int32_t entries = bm->GetEntryCount();
  const uint32_t held = t->GetBlockCount();
  std::vector<TzdBlockNumber> blocks(TzdBufferManager::kPrefetchMost + 20, 4);
  std::vector<uint32_t> offsets(blocks.size(), 0);
  const TzdBlockNumber some[] = {0, 1, 2, 3, 4, 5, 9999, 0xFFFFFFFEu};
  const uint32_t someOffsets[] = {0, 64, 4095, 4096, UINT32_MAX, 100, 5, 7};
  std::copy(std::begin(some), std::end(some), blocks.begin());
  std::copy(std::begin(someOffsets), std::end(someOffsets), offsets.begin());
  for (TzdBaseTransaction* trans : {static_cast<TzdBaseTransaction*>(t.get()), static_cast<TzdBaseTransaction*>(nullptr)}) {
    bm->PrefetchBlocks(f, trans, blocks.data(), offsets.data(), blocks.size());
    bm->PrefetchBlocks(f, trans, blocks.data(), nullptr, std::size(some));
    bm->PrefetchBlocks(f, trans, blocks.data(), nullptr, 0);
  }
  EXPECT_EQ(bm->bmBlocksRead.load(), reads);
  EXPECT_EQ(bm->GetEntryCount(), entries);
  EXPECT_EQ(t->GetBlockCount(), held);
  EXPECT_EQ(bm->FindEntry(f, 9999), nullptr);
  void* mine = bm->GetBlock(f, t.get(), 2, false, release);
  EXPECT_EQ(BodyOf(mine), 9);
  release(mine);
  void* committed = bm->GetBlock(f, nullptr, 2, false, release);
  EXPECT_EQ(BodyOf(committed), 7);
  release(committed);
  t->Rollback();
}

TEST_F(BlockCacheTest, TheIndexHoldsExactlyTheNodesItsEntriesNeed) {
  auto* f = TzdBaseFile::Alloc(false, u"/db/memory", bm.get());
  files.emplace_back(f);
  f->fiAttributes = {zdfaTemporary};
  f->OpenFile(omReadWrite, smExclusive, true, false);
  struct TStep {
    TzdBlockNumber Block;
    int32_t Nodes;  // after the block is in the cache
  };
  const TStep steps[] = {{1, 3}, {2, 3}, {256, 4}, {65536, 6}, {16777216, 9}, {0xFFFFFFFEu, 12}};
  for (const TStep& s : steps) {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(f, nullptr, s.Block, false, release);
    // A block of a temporary file that was never written reads as zeros.
    EXPECT_EQ(b, zdMMZeroBlock());
    release(b);
    EXPECT_EQ(bm->GetContainerCount(), s.Nodes) << s.Block;
  }
  EXPECT_EQ(f->CachedBlockCount(), 6u);
  bm->RemoveFile(f);
  EXPECT_EQ(bm->GetContainerCount(), 0);
  EXPECT_EQ(f->fiBlockContainerList, nullptr);
  for (TzdBlockContainer* top : f->fiBlocks) EXPECT_EQ(top, nullptr);
  EXPECT_EQ(bm->GetEntryCount(), 0);
}

TEST_F(BlockCacheTest, RollingBackANewBlockGivesItsEntryAndNodesBack) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2);
  const int32_t nodes = bm->GetContainerCount();
  const int32_t entries = bm->GetEntryCount();
  TTransPtr t = Begin();
  TzdReleaseMethod release;
  const TzdBlockNumber far = 0x01000005;
  void* b = bm->AddBlock(f, t.get(), far, release);
  FillBlock(b, far, 9);
  release(b);
  EXPECT_EQ(bm->GetContainerCount(), nodes + 3);
  t->Rollback();
  EXPECT_EQ(bm->FindEntry(f, far), nullptr);
  EXPECT_EQ(bm->GetContainerCount(), nodes);
  EXPECT_EQ(bm->GetEntryCount(), entries);
}

// A caller's error path may free the buffer manager before it has removed
// its files: the destruction raises nothing, reports what was left and
// removes the files nobody holds a block of.
TEST_F(BlockCacheTest, FreedWithAFileStillRegisteredItRaisesNothingAndRemovesIt) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4);
  for (TzdBlockNumber n = 1; n < 4; ++n) EXPECT_EQ(Read(f, nullptr, n), 1);
  TFilePtr owned = std::move(files.back());
  files.pop_back();
  EzdBaseException::SetLastConvertedException(0, u"");
  EXPECT_NO_THROW(bm.reset());
  uint32_t code = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 15502u);
  EXPECT_NE(text.find(u"with 1 files still registered; 0 of them"), std::u16string::npos) << zdUtf16ToUtf8(text);
  EXPECT_EQ(owned->fiBufMgr, nullptr);
  owned->CloseFile();
}

using BlockCacheDeathTest = BlockCacheTest;

// A block still held stays in memory (its holder reads it): the process goes
// on. Run apart, since the block is never given back.
TEST_F(BlockCacheDeathTest, FreedWithABlockStillHeldItRaisesNothingAndKeepsTheBlock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TzdBaseFile* f = NewTable(u"/db/h.tbl", 3, 7);
        static_cast<void>(files.back().release());
        files.pop_back();
        TzdReleaseMethod release;
        void* held = bm->GetBlock(f, nullptr, 2, false, release);
        try {
          bm.reset();
        } catch (...) {
          std::_Exit(2);
        }
        uint32_t code = 0;
        std::u16string text;
        EzdBaseException::GetLastConvertedException(code, text);
        const bool reported = code == 15502u && text.find(u"1 of them") != std::u16string::npos;
        std::_Exit(reported && BodyOf(held) == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BlockCacheTest, TheLSNCounterNeverGoesBack) {
  const TzdLSN start = bm->GetCurrentLSN();
  EXPECT_EQ(bm->GetNextLSN(), start + 1);
  bm->SetNextLSN(1000);
  EXPECT_EQ(bm->GetCurrentLSN(), 1000);
  bm->SetNextLSN(10);
  EXPECT_EQ(bm->GetCurrentLSN(), 1000);
  EXPECT_EQ(bm->GetNextLSN(), 1001);
  bm->SetNextLSN(-5);
  EXPECT_EQ(bm->GetCurrentLSN(), 1001);
}

TEST_F(BlockCacheTest, RegisteringAFileRaisesTheCounterToItsHeaderLSN) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 3);
  const TzdLSN written = LSNOnDisk("/db/t.tbl", 0);
  ASSERT_GT(written, 0);
  bm->RemoveFile(f);
  f->CloseFile();
  files.back().release();
  files.pop_back();
  // A buffer manager that starts afresh, as after a restart.
  bm.reset(zdCreate<TzdBufferManager>(u"/db"));
  files.emplace_back(f);
  f->fiBufMgr = bm.get();
  f->fiTempStore = nullptr;
  f->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = true;
  void* header = nullptr;
  TzdReleaseMethod release;
  ASSERT_EQ(bm->AddFile(f, nullptr, readOnly, header, release, false, {}), 0);
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(zdBlockLSN(header), written);
  release(header);
  EXPECT_EQ(bm->GetCurrentLSN(), written);
}

TEST_F(BlockCacheTest, OpeningAFileWhoseHeaderIsCachedChecksPasswordsInstead) {
  zdtest::TPasswordCipher::ClassInfo().Register(u"PasswordCipher", false, 1);
  TzdBaseFile* f = TzdBaseFile::Alloc(true, u"/db/sealed.tbl", bm.get());
  f->fiEncryptionEngineName = u"PasswordCipher";
  NewTable(u"", 2, 1, {}, f);
  const uint64_t reads = fs.Count(zdosOpRead);
  struct TCase {
    std::u16string Password;
    int32_t Result;
    bool ReadOnly;
  };
  for (const TCase& c : {TCase{u"", 0, false}, TCase{u"reader", 0, true}, TCase{u"wrong", 10015, false}}) {
    bool readOnly = !c.ReadOnly;
    void* header = nullptr;
    TzdReleaseMethod release;
    std::vector<std::u16string> passwords{c.Password};
    EXPECT_EQ(bm->AddFile(f, nullptr, readOnly, header, release, false, passwords), c.Result);
    EXPECT_EQ(readOnly, c.ReadOnly);
    EXPECT_EQ(header != nullptr, c.Result == 0);
    if (header != nullptr) release(header);
  }
  // The header was not read again.
  EXPECT_EQ(fs.Count(zdosOpRead), reads);
  zdtest::TPasswordCipher::ClassInfo().Unregister();
}

TEST_F(BlockCacheTest, AReleaseListReleasesEveryBlockInOrder) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4);
  {
    TzdReleaseList list;
    for (TzdBlockNumber n = 1; n < 4; ++n) {
      TzdReleaseMethod release;
      void* b = bm->GetBlock(f, nullptr, n, false, release);
      list.Add(b, release);
    }
    EXPECT_EQ(bm->FindEntry(f, 2)->GetRefCount(), 1);
    list.Release();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(bm->FindEntry(f, 2)->GetRefCount(), 0);
    TzdReleaseMethod release;
    list.Add(bm->GetBlock(f, nullptr, 3, false, release), release);
  }
  // Destroying the list released the last one.
  EXPECT_EQ(bm->FindEntry(f, 3)->GetRefCount(), 0);
}

TEST_F(BlockCacheTest, ScratchBlocksKeepTheirContentThroughTheTemporaryStorage) {
  ASSERT_TRUE(zdInstallTempStorageClass(zdtest::TTestTempStorage::ClassInfo()));
  bm.reset(zdCreate<TzdBufferManager>(u"/db"));
  bm->SetTempStoreSize(1);
  auto* storage = dynamic_cast<zdtest::TTestTempStorage*>(bm->GetTempStore());
  ASSERT_NE(storage, nullptr);

  // Three 4 MB blocks: 3072 pages against the 2560 of 10 MB.
  TzdScratchBlockHandle handles[3];
  for (auto& h : handles) h = bm->CreateScratchBlock(zdbs4M);
  uint8_t* p[3];
  for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t*>(bm->LockScratchBlock(handles[i]));
  p[0][0] = 0x11;
  p[0][4194303] = 0x22;
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(storage->Writes, 0) << "locked scratch blocks stay";
  for (int i = 0; i < 3; ++i) bm->UnlockScratchBlock(handles[i], p[i]);

  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(storage->Writes, 1) << "the least recent one goes, and only until the budget is met";
  EXPECT_EQ(bm->GetListPages(cbsMapped, false, true), 2048);
  // It was used while mapped: the mapped state remembers it.
  EXPECT_EQ(bm->GetListPages(cbsMapped, false, false), 1024);

  p[0] = static_cast<uint8_t*>(bm->LockScratchBlock(handles[0]));
  EXPECT_EQ(p[0][0], 0x11);
  EXPECT_EQ(p[0][4194303], 0x22);
  EXPECT_EQ(bm->GetListPages(cbsMapped, false, false), 0);
  EXPECT_EQ(bm->GetListPages(cbsMapped, false, true), 3072);
  bm->UnlockScratchBlock(handles[0], p[0]);
  for (auto& h : handles) bm->FreeScratchBlock(h);
  EXPECT_EQ(handles[0].sbhScratchBlock, nullptr);
  EXPECT_TRUE(storage->Slots.empty());
  EXPECT_EQ(bm->GetListPages(cbsMapped, false, true), 0);
  bm.reset();
  zdUninstallTempStorageClass(zdtest::TTestTempStorage::ClassInfo());
}

TEST_F(BlockCacheTest, AStaleScratchHandleIsRefused) {
  TzdScratchBlockHandle handle = bm->CreateScratchBlock(zdbs4k);
  TzdScratchBlockHandle stale = handle;
  stale.sbhID += 1;
  EXPECT_THROW(bm->LockScratchBlock(stale), EzdAssertionFailed);
  bm->FreeScratchBlock(handle);
  EXPECT_THROW(bm->LockScratchBlock(stale), EzdAssertionFailed);
}

TEST_F(BlockCacheTest, APadlockHeldByTheCallerIsLeftWhileWaitingForALoad) {
  TGatedFile* f = GatedTable();
  f->Arm(6, false);
  void* first = nullptr;
  TzdReleaseMethod r1;
  TzdTestThread loader([&] { first = bm->GetBlock(f, nullptr, 6, false, r1); });
  f->WaitUntilReading();
  // A caller combining calls holds the padlock twice while it waits.
  TzdTestThread waiter([&] {
    bm->Lock();
    bm->Lock();
    EXPECT_EQ(Read(f, nullptr, 6), 6);
    bm->Unlock();
    bm->Unlock();
  });
  WaitForWaiters(f, 6, 1);
  f->OpenGate();
  loader.join();
  waiter.join();
  r1(first);
}

// Readers, a writer and the flush run against a cache too small for the
// table, so that loads, waits, evictions and writes overlap, and against a
// cache that holds the table, so that readers fetch through the fetch table
// while commits replace what they hold and eviction passes run. Readers
// hold a shared lock while they read, the writer an exclusive one while it
// commits (as the table content lock of the server does).
TEST_F(BlockCacheTest, ReadersWritersAndEvictionKeepEveryBlockWhole) {
  constexpr uint32_t kBlocks = 48;
  for (int32_t maxRAM : {0, 10}) {
    SCOPED_TRACE(maxRAM);
    TzdBaseFile* f = NewTable(u"/db/busy.tbl", kBlocks, 1);
    bm->SetMaxRAM(maxRAM);
    std::shared_mutex content;
    std::atomic<bool> done{false};
    std::atomic<bool> committing{false};
    std::atomic<int> reads{0};
    auto reader = [&](int aSeed) {
      std::mt19937 random(aSeed);
      while (!done.load() || reads.load() < 3000) {
        TzdBlockNumber n = 1 + random() % (kBlocks - 1);
        // The writer goes first when it waits.
        while (committing.load()) std::this_thread::yield();
        std::shared_lock<std::shared_mutex> lock(content);
        TzdReleaseMethod release;
        auto* b = static_cast<const uint8_t*>(bm->GetBlock(f, nullptr, n, false, release));
        ASSERT_EQ(zdBlockThisBlock(b), n);
        const uint8_t body = b[16];
        ASSERT_GE(body, 1);
        for (uint32_t i = 16; i < 4096; i += 97) ASSERT_EQ(b[i], body) << "block " << n;
        void* p = const_cast<uint8_t*>(b);
        release(p);
        ++reads;
      }
    };
    // A holder outside the content lock: commits replace what it holds.
    auto holder = [&] {
      std::mt19937 random(4);
      while (!done.load()) {
        TzdBlockNumber n = 1 + random() % (kBlocks - 1);
        TzdReleaseMethod release;
        auto* b = static_cast<const uint8_t*>(bm->GetBlock(f, nullptr, n, false, release));
        const uint8_t body = b[16];
        std::this_thread::yield();
        for (uint32_t i = 16; i < 4096; i += 61) ASSERT_EQ(b[i], body) << "block " << n;
        void* p = const_cast<uint8_t*>(b);
        release(p);
      }
    };
    {
      TzdTestThread r1(reader, 1), r2(reader, 2), r3(reader, 3), h(holder);
      TzdTestThread writer([&] {
        std::mt19937 random(7);
        for (uint8_t round = 2; round < 80; ++round) {
          TTransPtr t = Begin();
          for (int i = 0; i < 4; ++i) Write(f, t.get(), 1 + random() % (kBlocks - 1), round);
          std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
          {
            committing = true;
            std::unique_lock<std::shared_mutex> lock(content);
            committing = false;
            bm->CommitTransaction(t.get(), list.get(), false);
          }
          list->Flush(false);
          list.reset();
          t->GetTransLevel()->Free();
          if (round % 8 == 0) bm->bmRemoveExcessBlocks(true, true);
        }
        done = true;
      });
    }
    // What the cache holds is what the file holds.
    bm->SetMaxRAM(10);
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) EXPECT_EQ(Read(f, nullptr, n), BodyOnDisk("/db/busy.tbl", n)) << n;
    RemoveAndClose(f);
    files.clear();
  }
}

// A fetch of a committed block that is cached takes no lock: it completes
// while another thread holds the padlock. Its access is counted once the
// cache looks at the entry again.
TEST_F(BlockCacheTest, ACachedCommittedBlockIsFetchedWithoutThePadlock) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 3);
  EXPECT_EQ(Read(f, nullptr, 2), 3);  // cached and published
  EXPECT_EQ(Read(f, nullptr, 1), 3);
  const int64_t hits = bm->GetCacheHitCount(cbsMapped, false, false);
  std::atomic<bool> fetched{false};
  bm->Lock();
  TzdTestThread reader([&] {
    EXPECT_EQ(Read(f, nullptr, 2), 3);
    fetched = true;
  });
  for (int i = 0; i < 5000 && !fetched.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool withoutTheLock = fetched.load();
  bm->Unlock();
  reader.join();
  EXPECT_TRUE(withoutTheLock);
  EXPECT_EQ(bm->GetCacheHitCount(cbsMapped, false, false), hits + 1);
  // A transaction that changes the block reads its own copy, the others the
  // committed content.
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 8);
  EXPECT_EQ(Read(f, t.get(), 2), 8);
  EXPECT_EQ(Read(f, nullptr, 2), 3);
  t->Commit();
  EXPECT_EQ(Read(f, nullptr, 2), 8);
  EXPECT_EQ(Read(f, nullptr, 2), 8);
}

// ---------------------------------------------------------------------------
// A held pointer reads the bytes it was given until it is released, whatever
// replaces the content meanwhile.

// Every byte of a held block's body still reads aBody.
::testing::AssertionResult Whole(const void* aBlock, TzdBlockNumber aNumber, uint8_t aBody) {
  const auto* b = static_cast<const uint8_t*>(aBlock);
  if (zdBlockThisBlock(b) != aNumber) return ::testing::AssertionFailure() << "block number " << zdBlockThisBlock(b);
  for (uint32_t i = kzdBlockCommonHeaderSize; i < 4096; ++i) {
    if (b[i] != aBody) return ::testing::AssertionFailure() << "byte " << i << " reads " << int(b[i]);
  }
  return ::testing::AssertionSuccess();
}

TEST_F(BlockCacheTest, AReaderKeepsItsBytesWhileAnotherThreadCommitsTheBlock) {
  TzdBaseFile* f = NewTable(u"/db/held.tbl", 4, 1);
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  auto reach = [&](int aStep) {
    std::lock_guard<std::mutex> lock(mutex);
    step = aStep;
    changed.notify_all();
  };
  auto await = [&](int aStep) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return step >= aStep; });
  };
  {
    TzdTestThread reader([&] {
      TzdReleaseMethod release;
      void* b = bm->GetBlock(f, nullptr, 2, false, release);
      reach(1);
      await(2);
      EXPECT_TRUE(Whole(b, 2, 1)) << "the content the reader was given";
      release(b);
    });
    TzdTestThread writer([&] {
      await(1);
      for (uint8_t body = 2; body <= 4; ++body) {
        TTransPtr t = Begin();
        Write(f, t.get(), 2, body);
        t->Commit();
      }
      reach(2);
    });
  }
  EXPECT_EQ(Read(f, nullptr, 2), 4);
  EXPECT_EQ(bm->FindEntry(f, 2)->GetRefCount(), 0);
}

// A larger budget gives the fetch table more slots. A block a reader pins in
// the old table keeps its bytes and its entry (an eviction pass counts the
// pin), a commit meanwhile is seen by the next fetch, and once released the
// block is published in the new table: fetched again without the padlock.
TEST_F(BlockCacheTest, AGrownFetchTableKeepsPinnedBlocksAndServesEveryBlockAnew) {
  TzdBaseFile* f = NewTable(u"/db/grow.tbl", 8, 3);
  for (TzdBlockNumber n = 1; n < 8; ++n) EXPECT_EQ(Read(f, nullptr, n), 3);  // published
  TzdReleaseMethod release;
  void* held = bm->GetBlock(f, nullptr, 2, false, release);  // pinned through the table
  const int bits = bm->GetFetchSlotBits();
  bm->SetMaxRAM(256);
  ASSERT_GT(bm->GetFetchSlotBits(), bits);
  bm->SetMaxRAM(0);  // the table does not shrink; the pass frees what it may
  EXPECT_GT(bm->GetFetchSlotBits(), bits);
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_NE(bm->FindEntry(f, 2), nullptr) << "the pin in the old table holds the entry";
  EXPECT_EQ(bm->FindEntry(f, 2)->GetRefCount(), 1);
  bm->SetMaxRAM(256);
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 9);
  t->Commit();
  EXPECT_TRUE(Whole(held, 2, 3)) << "the content the reader was given";
  for (TzdBlockNumber n = 1; n < 8; ++n) EXPECT_EQ(Read(f, nullptr, n), n == 2 ? 9 : 3) << n;
  release(held);
  EXPECT_EQ(bm->FindEntry(f, 2)->GetRefCount(), 0);
  EXPECT_EQ(Read(f, nullptr, 2), 9);  // published in the new table
  std::atomic<int> fetched{0};
  bm->Lock();
  TzdTestThread reader([&] {
    for (TzdBlockNumber n : {2u, 5u}) {
      EXPECT_EQ(Read(f, nullptr, n), n == 2 ? 9 : 3);
      ++fetched;
    }
  });
  for (int i = 0; i < 5000 && fetched.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool withoutTheLock = fetched.load() == 2;
  bm->Unlock();
  reader.join();
  EXPECT_TRUE(withoutTheLock);
}

// One thread, each way of replacing or dropping a content while a pointer
// to it is held.
TEST_F(BlockCacheTest, WhatReplacesAHeldContentLeavesItsBytesAlone) {
  struct TCase {
    const char* Name;
    TzdFileAttributes Attributes;
    // Holds block 2 (through aHold) and changes what holds its content;
    // answers the body the held pointer must still read.
    std::function<uint8_t(TzdBaseFile*, const std::function<void*(TzdBaseTransaction*)>&)> Run;
  };
  std::vector<void*> held;
  std::vector<TzdReleaseMethod> releases;
  const TCase cases[] = {
      {"a snapshot copy that goes with its snapshot", {},
       [&](TzdBaseFile* f, const auto& aHold) {
         TTransPtr s = Begin(true);
         EXPECT_EQ(Read(f, s.get(), 3), 1);
         aHold(nullptr);
         TTransPtr t = Begin();
         Write(f, t.get(), 2, 5);
         t->Commit();
         s.reset();
         return uint8_t{1};
       }},
      {"a copy discarded under its holder", {},
       [&](TzdBaseFile* f, const auto& aHold) {
         TTransPtr t = Begin();
         Write(f, t.get(), 2, 5);
         aHold(t.get());
         bm->DiscardBlock(f, 2, t.get());
         EXPECT_EQ(Read(f, t.get(), 2), 0);
         t->Commit();
         return uint8_t{5};
       }},
      {"a copy rolled back under its holder", {},
       [&](TzdBaseFile* f, const auto& aHold) {
         TTransPtr t = Begin();
         Write(f, t.get(), 2, 5);
         aHold(t.get());
         t->Rollback();
         return uint8_t{5};
       }},
      {"a copy merged into the level below", {},
       [&](TzdBaseFile* f, const auto& aHold) {
         TTransPtr t = Begin();
         Write(f, t.get(), 2, 5);
         aHold(t.get());
         t->StartNested(false);
         Write(f, t.get(), 2, 6);
         t->Commit();
         EXPECT_EQ(Read(f, t.get(), 2), 6);
         t->Commit();
         return uint8_t{5};
       }},
      {"the first copy of a write-through file", {zdfaTransWriteThrough},
       [&](TzdBaseFile* f, const auto& aHold) {
         aHold(nullptr);
         TTransPtr t = Begin();
         Write(f, t.get(), 2, 7);
         t->Commit();
         return uint8_t{1};
       }},
      {"a write-through commit", {zdfaTransWriteThrough},
       [&](TzdBaseFile* f, const auto& aHold) {
         TTransPtr t = Begin();
         Write(f, t.get(), 2, 7);
         aHold(nullptr);
         bm->CommitTransaction(t.get(), nullptr, true);
         EXPECT_EQ(BodyOnDisk("/db/held.tbl", 2), 7);
         t->Commit();
         return uint8_t{1};
       }},
      {"an eviction pass with no budget", {},
       [&](TzdBaseFile*, const auto& aHold) {
         aHold(nullptr);
         bm->SetMaxRAM(0);
         bm->bmRemoveExcessBlocks(true, true);
         bm->SetMaxRAM(10);
         return uint8_t{1};
       }},
  };
  // Each case holds the block fetched under the lock, then fetched through
  // the fetch table (read once before, so that the entry is published).
  for (int round = 0; round < 2; ++round) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Name);
      SCOPED_TRACE(round == 0 ? "fetched under the lock" : "fetched through the fetch table");
      TzdBaseFile* f = NewTable(u"/db/held.tbl", 4, 1, c.Attributes);
      if (round == 1) {
        EXPECT_EQ(Read(f, nullptr, 2), 1);
      }
      auto hold = [&](TzdBaseTransaction* aTrans) {
        releases.emplace_back();
        held.push_back(bm->GetBlock(f, aTrans, 2, false, releases.back()));
        return held.back();
      };
      const uint8_t body = c.Run(f, hold);
      ASSERT_EQ(held.size(), 1u);
      EXPECT_TRUE(Whole(held[0], 2, body));
      releases[0](held[0]);
      held.clear();
      releases.clear();
      if (TzdReadOnlyBlock* e = bm->FindEntry(f, 2)) {
        EXPECT_EQ(e->GetRefCount(), 0);
      }
      RemoveAndClose(f);
      files.clear();
    }
  }
}

TEST_F(BlockCacheTest, AFileWithAHeldBlockIsNotRemoved) {
  TzdBaseFile* f = NewTable(u"/db/held.tbl", 4, 1);
  TzdReleaseMethod release;
  void* b = bm->GetBlock(f, nullptr, 2, false, release);
  EXPECT_THROW(bm->RemoveFile(f), EzdAssertionFailed);
  EXPECT_NE(bm->FindEntry(f, 2), nullptr) << "nothing was dropped";
  EXPECT_TRUE(Whole(b, 2, 1));
  release(b);
  bm->RemoveFile(f);
  EXPECT_EQ(bm->FindEntry(f, 2), nullptr);
}

// A table of aBlocks blocks (block n's body is n), out of the cache again.
class ReadAheadTest : public BlockCacheTest {
 protected:
  TzdBaseFile* Numbered(const std::u16string& aName, uint32_t aBlocks) {
    TzdBaseFile* f = NewTable(aName, aBlocks, 0);
    TTransPtr t = Begin();
    for (uint32_t n = 1; n < aBlocks; ++n) Write(f, t.get(), n, static_cast<uint8_t>(n));
    t->Commit();
    Reopen(f);
    return f;
  }
};

TEST_F(ReadAheadTest, AWalkOverNeighbouringBlocksReadsRunsAndSeesEveryBlockAsCommitted) {
  // Forward from two neighbouring misses, and backward from the far end.
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    TzdBaseFile* f = Numbered(backward ? u"/db/back.tbl" : u"/db/ahead.tbl", 80);
    // A change not yet committed keeps its block out of any run: the
    // writer sees its copy, every other reader the committed block.
    TTransPtr writer = Begin();
    Write(f, writer.get(), 40, 200);
    const uint64_t reads = fs.Count(zdosOpRead);
    for (uint32_t i = 1; i < 80; ++i) {
      const uint32_t n = backward ? 80 - i : i;
      ASSERT_EQ(Read(f, nullptr, n), n) << "block " << n;
    }
    EXPECT_LE(fs.Count(zdosOpRead) - reads, 8u) << "79 blocks in a few runs";
    EXPECT_EQ(Read(f, writer.get(), 40), 200);
    writer->Commit();
    EXPECT_EQ(Read(f, nullptr, 40), 200);
  }
}

// The blocks of a run are published as they are placed: the next fetch of a
// neighbour takes no lock, and a commit of a neighbour is seen all the same.
TEST_F(ReadAheadTest, BlocksReadAheadAreFetchedWithoutThePadlockUntilChanged) {
  TzdBaseFile* f = Numbered(u"/db/published.tbl", 40);
  EXPECT_EQ(Read(f, nullptr, 2), 2);
  const uint64_t reads = fs.Count(zdosOpRead);
  EXPECT_EQ(Read(f, nullptr, 3), 3);  // a run from block 3 on
  EXPECT_EQ(fs.Count(zdosOpRead) - reads, 1u);
  TTransPtr t = Begin();
  Write(f, t.get(), 7, 70);
  t->Commit();
  std::atomic<int> fetched{0};
  bm->Lock();
  TzdTestThread reader([&] {
    for (TzdBlockNumber n : {4u, 5u, 6u}) {
      EXPECT_EQ(Read(f, nullptr, n), n);
      ++fetched;
    }
  });
  for (int i = 0; i < 5000 && fetched.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool withoutTheLock = fetched.load() == 3;
  bm->Unlock();
  reader.join();
  EXPECT_TRUE(withoutTheLock);
  EXPECT_EQ(fs.Count(zdosOpRead) - reads, 1u) << "nothing read again";
  EXPECT_EQ(Read(f, nullptr, 7), 70) << "the committed change, not the block read ahead";
  for (uint32_t n = 8; n < 40; ++n) ASSERT_EQ(Read(f, nullptr, n), n) << "block " << n;
}

TEST_F(ReadAheadTest, FarApartMissesReadOneBlockEach) {
  TzdBaseFile* f = Numbered(u"/db/apart.tbl", 200);
  const uint64_t reads = fs.Count(zdosOpRead);
  const int64_t blocks = bm->bmBlocksRead.load();
  for (uint32_t n : {5u, 150u, 60u, 110u}) EXPECT_EQ(Read(f, nullptr, n), n);
  EXPECT_EQ(fs.Count(zdosOpRead) - reads, 4u);
  EXPECT_EQ(bm->bmBlocksRead.load() - blocks, 4);
  EXPECT_EQ(bm->FindEntry(f, 6), nullptr) << "nothing read ahead";
}

TEST_F(ReadAheadTest, AFailedRunReadsTheBlockAloneAndLeavesItsNeighboursToTheirOwnReads) {
  TzdBaseFile* f = Numbered(u"/db/failing.tbl", 40);
  EXPECT_EQ(Read(f, nullptr, 2), 2);
  fs.SetFault({zdosOpRead, 1, "failing.tbl", EIO});
  EXPECT_EQ(Read(f, nullptr, 3), 3) << "the run fails, the block alone is read";
  fs.ClearFault();
  EXPECT_EQ(fs.FaultsInjected(), 1u);
  bm->Lock();
  TzdReadOnlyBlock* next = bm->FindEntry(f, 4);
  const bool empty = next == nullptr || next->GetCacheBlock() == nullptr;
  bm->Unlock();
  EXPECT_TRUE(empty) << "no neighbour keeps bytes of the failed run";
  for (uint32_t n = 4; n < 40; ++n) ASSERT_EQ(Read(f, nullptr, n), n) << "block " << n;
}

}  // namespace
