#include "engine/storage/pager/zdsrBufferManager_Replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "tests/engine/storage/zdsrCacheTestSupport.h"

namespace {

using zdtest::CacheFixture;
using zdtest::TTestTempStorage;
using zdtest::TTransPtr;

constexpr uint64_t kMB = 1048576;

// A cache whose clock, memory tests and memory figures the test sets.
class ReplacementTest : public CacheFixture {
 protected:
  void SetUp() override {
    CacheFixture::SetUp();
    status.TotalPhys = 16384 * kMB;
    status.AvailPhys = 8192 * kMB;
    status.TotalVirtual = 131072 * 1024 * kMB;
    status.AvailVirtual = 100000 * 1024 * kMB;
    InstallProbe();
    bm->SetMaxRAM(10);
  }
  void TearDown() override {
    CacheFixture::TearDown();
    zdUninstallTempStorageClass(TTestTempStorage::ClassInfo());
    TTestTempStorage::FailCreate = false;
  }

  void InstallProbe() {
    TzdCacheMemoryProbe probe;
    probe.TickCount = [this] { return clock; };
    probe.ChunkEmergency = [this] { return chunkLow; };
    probe.PhysicalEmergency = [this] { return physicalLow; };
    probe.TriggerCleanup = [this] { ++cleanups; };
    probe.GetMemoryStatus = [this](TzdosMemoryStatus& aStatus) {
      aStatus = status;
      return statusReadable;
    };
    bm->SetMemoryProbe(probe);
  }

  // A fresh buffer manager that spills into a test storage.
  TTestTempStorage* WithTemporaryStorage() {
    EXPECT_TRUE(zdInstallTempStorageClass(TTestTempStorage::ClassInfo()));
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
    InstallProbe();
    bm->SetTempStoreSize(1);
    return dynamic_cast<TTestTempStorage*>(bm->GetTempStore());
  }

  int64_t Misses() { return bm->GetCacheHitCount(cbsStored, false, false); }
  int64_t Hits() { return bm->GetCacheHitCount(cbsMapped, false, false); }
  bool Cached(TzdBaseFile* aFile, TzdBlockNumber aBlock) {
    TzdReadOnlyBlock* e = bm->FindEntry(aFile, aBlock);
    return e != nullptr && e->GetCacheBlock() != nullptr;
  }

  uint32_t clock = 100000;
  bool chunkLow = false;
  bool physicalLow = false;
  int cleanups = 0;
  bool statusReadable = true;
  TzdosMemoryStatus status;
};

TEST_F(ReplacementTest, TheBudgetFollowsMaxRAMAndTheMachine) {
  struct TCase {
    int32_t MaxRAM;
    uint64_t PhysicalMB;
    uint64_t VirtualMB;
    bool Readable;
    int32_t ExpectedMaxRAM;
    int32_t ExpectedPages;  // each mapped list
  };
  const uint64_t big = 131072 * 1024;
  const TCase cases[] = {
      {10, 16384, big, true, 10, 1280},
      {4000, 16384, big, true, 1536, 196608},
      {4000, 1024, big, true, 819, 104832},  // 80 % of physical memory
      {1000, 16384, 1536, true, 1000, 65536},  // an address space of 1.5 GB maps 512 MB
      {10, 16384, 512, true, 10, 1280},  // ... and at least 16 MB
      {-5, 16384, big, true, 0, 0},
      {4000, 0, 0, false, 1536, 196608},  // no figures: the cap alone
  };
  for (const TCase& c : cases) {
    status.TotalPhys = c.PhysicalMB * kMB;
    status.TotalVirtual = c.VirtualMB * kMB;
    statusReadable = c.Readable;
    bm->SetMaxRAM(c.MaxRAM);
    EXPECT_EQ(bm->GetMaxRAM(), c.ExpectedMaxRAM) << c.MaxRAM << " " << c.PhysicalMB;
    EXPECT_EQ(bm->GetMaxPages(cbsMapped, false), c.ExpectedPages) << c.MaxRAM;
    EXPECT_EQ(bm->GetMaxPages(cbsMapped, true), c.ExpectedPages) << c.MaxRAM;
    EXPECT_EQ(bm->GetMaxPages(cbsAllocated, false), 0);
    EXPECT_EQ(bm->GetMaxPages(cbsAllocated, true), 0);
  }
  // The cap is a setting: a server on a large machine raises it.
  statusReadable = true;
  status.TotalPhys = 16384 * kMB;
  status.TotalVirtual = big * kMB;
  bm->SetMaxRAM(4000);
  bm->SetMaxRAMCap(8192);
  EXPECT_EQ(bm->GetMaxRAM(), 4000);
  EXPECT_EQ(bm->GetMaxPages(cbsMapped, false), 4000 * 128);
}

TEST_F(ReplacementTest, AnAccessToTheMostRecentObjectCountsNoHit) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4);
  Reopen(f);
  const int64_t misses = Misses();
  const int64_t hits = Hits();
  Read(f, nullptr, 1);
  EXPECT_EQ(Misses(), misses + 1);
  Read(f, nullptr, 1);
  EXPECT_EQ(Hits(), hits);
  Read(f, nullptr, 2);
  Read(f, nullptr, 1);
  EXPECT_EQ(Misses(), misses + 2);
  EXPECT_EQ(Hits(), hits + 1);
}

TEST_F(ReplacementTest, AnEntryQueuedForWritingIsNeverDropped) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4);
  bm->SetMaxRAM(0);
  TTransPtr t = Begin();
  Write(f, t.get(), 1, 5);
  Write(f, t.get(), 2, 6);
  std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
  bm->CommitTransaction(t.get(), list.get(), false);
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_TRUE(Cached(f, 1));
  EXPECT_TRUE(Cached(f, 2));
  EXPECT_TRUE(bm->FindEntry(f, 1)->robUnwritten.load());
  list->Flush(false);
  list.reset();
  t->GetTransLevel()->Free();
  // Written: the content can be read again, so it goes.
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(bm->FindEntry(f, 1), nullptr);
  EXPECT_EQ(Read(f, nullptr, 1), 5);
}

TEST_F(ReplacementTest, APassThatFreedNothingIsNotRepeatedWithinASecondUnlessForced) {
  struct TCase {
    uint32_t After;
    bool Force;
    bool Evicted;
  };
  for (const TCase& c : {TCase{500, false, false}, TCase{500, true, true}, TCase{1001, false, true}}) {
    TzdBaseFile* f = NewTable(u"/db/t.tbl", 4);
    Reopen(f);
    bm->SetMaxRAM(0);
    // Every block is held while the passes run: nothing can go.
    void* held[3];
    TzdReleaseMethod releases[3];
    for (TzdBlockNumber n = 1; n <= 3; ++n) held[n - 1] = bm->GetBlock(f, nullptr, n, false, releases[n - 1]);
    ASSERT_NE(bm->GetLastCheckFailed(cbsMapped), 0u);
    for (int i = 0; i < 3; ++i) releases[i](held[i]);

    clock += c.After;
    bm->bmRemoveExcessBlocks(c.Force, c.Force);
    EXPECT_EQ(Cached(f, 2), !c.Evicted) << c.After << " " << c.Force;
    if (c.Evicted) {
      EXPECT_EQ(bm->GetLastCheckFailed(cbsMapped), 0u);
    }
    RemoveAndClose(f);
    files.clear();
    bm->SetMaxRAM(10);
    clock += 5000;
  }
}

// The back-off after a pass that freed nothing ends early once the cache
// has grown well past its budget: a transaction adding blocks must not
// outgrow it for the rest of the second.
TEST_F(ReplacementTest, ACacheFarOverItsBudgetEndsTheBackOff) {
  const uint32_t reads = static_cast<uint32_t>(kzdEvictBackoffSlackPages) + 16;
  TzdBaseFile* f = NewTable(u"/db/t.tbl", reads + 4);
  Reopen(f);
  bm->SetMaxRAM(0);
  void* held[3];
  TzdReleaseMethod releases[3];
  for (TzdBlockNumber n = 1; n <= 3; ++n) held[n - 1] = bm->GetBlock(f, nullptr, n, false, releases[n - 1]);
  ASSERT_NE(bm->GetLastCheckFailed(cbsMapped), 0u) << "a pass that could free nothing";
  for (int i = 0; i < 3; ++i) releases[i](held[i]);

  clock += 500;
  const int32_t budget = bm->GetMaxPages(cbsMapped, false) + bm->GetMaxPages(cbsMapped, true);
  int32_t most = 0;
  for (TzdBlockNumber n = 4; n < 4 + reads; ++n) {
    EXPECT_EQ(Read(f, nullptr, n), 1);
    most = std::max(most, bm->GetListPages(cbsMapped, false, true) + bm->GetListPages(cbsMapped, true, true));
  }
  EXPECT_LE(most, budget + std::max<int32_t>(budget / 8, kzdEvictBackoffSlackPages) + 1);
  EXPECT_FALSE(Cached(f, 1)) << "the oldest block went within the back-off";
}

// When nothing can be freed (every block held), a state that keeps growing
// far past its budget is walked again only after it grew by an eighth
// since the last walk, not for every block it adds: the walks cost in all
// a few times the state's size, not its square.
TEST_F(ReplacementTest, AStateThatCannotShrinkIsWalkedAgainOnlyAfterItGrew) {
  constexpr uint32_t kBlocks = 600;
  TzdBaseFile* f = NewTable(u"/db/t.tbl", kBlocks + 4);
  Reopen(f);
  bm->SetMaxRAM(0);
  std::vector<std::pair<void*, TzdReleaseMethod>> held;
  std::vector<uint32_t> walks;  // the clock of each pass that freed nothing
  for (TzdBlockNumber n = 1; n <= kBlocks; ++n) {
    ++clock;  // each walk is told apart by its time, all within one back-off
    TzdReleaseMethod release;
    void* block = bm->GetBlock(f, nullptr, n, false, release);
    held.emplace_back(block, release);
    const uint32_t failed = bm->GetLastCheckFailed(cbsMapped);
    if (failed != 0 && (walks.empty() || walks.back() != failed)) walks.push_back(failed);
  }
  for (auto& [block, release] : held) release(block);
  ASSERT_GT(walks.size(), 1u) << "the state was never walked again";
  // Growing by an eighth each time from the budget: about 20 walks for 600
  // blocks (one per block before).
  EXPECT_LT(walks.size(), 40u);
}

// A pass that has to run frees its state a batch of pages below the budget
// (at most a 64th of it), so that the fetches that follow find room without
// a pass of their own until the budget is passed again.
TEST_F(ReplacementTest, APassFreesABatchBelowTheBudget) {
  for (const int32_t maxRAM : {1, 10}) {
    SCOPED_TRACE(maxRAM);
    bm->SetMaxRAM(maxRAM);
    const int32_t budget = bm->GetMaxPages(cbsMapped, false) + bm->GetMaxPages(cbsMapped, true);
    const int32_t batch = std::min<int32_t>(static_cast<int32_t>(kzdEvictBatchPages), budget / 64);
    ASSERT_EQ(batch, maxRAM == 1 ? 4 : 16);
    TzdBaseFile* f = NewTable(maxRAM == 1 ? u"/db/a.tbl" : u"/db/b.tbl", static_cast<uint32_t>(budget + batch + 8));
    Reopen(f);
    // Making the table met passes that could free nothing: their back-off
    // is over.
    clock += kzdEvictFailedBackoff;
    auto used = [&] { return bm->GetListPages(cbsMapped, false, true) + bm->GetListPages(cbsMapped, true, true); };
    auto evictions = [&] { return bm->GetCacheEvictCount(cbsMapped, false, false); };
    // Each block is read alone (no run from the read before): every read
    // adds one page.
    auto read = [&](TzdBlockNumber aBlock) {
      f->fiLastLoaded = 0;
      return Read(f, nullptr, aBlock);
    };
    TzdBlockNumber n = 1;
    while (used() < budget) ASSERT_EQ(read(n++), 1);
    const int64_t before = evictions();

    // One page over: the pass frees the page and the batch.
    ASSERT_EQ(read(n++), 1);
    EXPECT_EQ(used(), budget - batch);
    EXPECT_EQ(evictions(), before + batch + 1);
    EXPECT_FALSE(Cached(f, 1)) << "the oldest went first";
    EXPECT_TRUE(Cached(f, n - 1)) << "the block just read stays";

    // The batch's room takes the next reads without an eviction.
    for (int32_t i = 0; i < batch; ++i) ASSERT_EQ(read(n++), 1);
    EXPECT_EQ(used(), budget);
    EXPECT_EQ(evictions(), before + batch + 1);
    ASSERT_EQ(read(n++), 1);
    EXPECT_EQ(used(), budget - batch);
    EXPECT_EQ(evictions(), before + 2 * (batch + 1));
    bm->RemoveFile(f);
  }
}

TEST_F(ReplacementTest, ADroppedCleanEntryCountsAMissWhenReadAgain) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 9);
  Reopen(f);
  EXPECT_EQ(Read(f, nullptr, 1), 9);
  const int64_t misses = Misses();
  const int64_t evictions = bm->GetCacheEvictCount(cbsMapped, false, false);
  const int64_t reads = bm->bmBlocksRead.load();
  bm->SetMaxRAM(0);
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(bm->FindEntry(f, 1), nullptr);
  EXPECT_GT(bm->GetCacheEvictCount(cbsMapped, false, false), evictions);
  bm->SetMaxRAM(10);
  EXPECT_EQ(Read(f, nullptr, 1), 9);
  EXPECT_EQ(Misses(), misses + 1);
  EXPECT_EQ(bm->bmBlocksRead.load(), reads + 1);
}

TEST_F(ReplacementTest, ATransactionCopySpillsToTheTemporaryStorageAndComesBack) {
  TTestTempStorage* storage = WithTemporaryStorage();
  ASSERT_NE(storage, nullptr);
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 7);
  const int writes = storage->Writes;
  bm->SetMaxRAM(0);
  bm->bmRemoveExcessBlocks(true, true);
  TzdReadOnlyBlock* e = bm->FindEntry(f, 2);
  ASSERT_NE(e, nullptr) << "an entry in a transaction stays";
  EXPECT_EQ(e->GetCacheBlock(), nullptr) << "its committed content can be read again";
  EXPECT_EQ(e->GetNewestCopy()->GetCacheBlock()->GetState(), cbsStored);
  EXPECT_GT(storage->Writes, writes);
  EXPECT_EQ(Read(f, t.get(), 2), 7);
  EXPECT_EQ(Read(f, nullptr, 2), 1);
  bm->SetMaxRAM(10);
  t->Commit();
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 7);
}

// A transaction that only grows a file (every later fetch finds a copy it
// holds) is held to the budget by the blocks it adds.
TEST_F(ReplacementTest, ATransactionThatAddsBlocksStaysWithinTheBudget) {
  TTestTempStorage* storage = WithTemporaryStorage();
  ASSERT_NE(storage, nullptr);
  bm->SetMaxRAM(1);
  const int32_t budget = bm->GetMaxPages(cbsMapped, false) + bm->GetMaxPages(cbsMapped, true);
  const uint32_t blocks = static_cast<uint32_t>(budget) * 4;
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 1, 1);
  TTransPtr t = Begin();
  int32_t most = 0;
  for (TzdBlockNumber n = 1; n <= blocks; ++n) {
    TzdReleaseMethod release;
    void* b = bm->AddBlock(f, t.get(), n, release);
    zdtest::FillBlock(b, n, static_cast<uint8_t>(n % 200 + 3));
    release(b);
    EXPECT_EQ(Read(f, t.get(), n), n % 200 + 3);  // a fetch of the held copy
    most = std::max(most, bm->GetListPages(cbsMapped, false, true) + bm->GetListPages(cbsMapped, true, true));
  }
  SetUsedBlocks(f, t.get(), blocks + 1);
  EXPECT_LE(most, budget + 8) << "the copies spill as the file grows";
  EXPECT_GT(storage->Writes, 0);
  EXPECT_EQ(Read(f, t.get(), 5), 5 % 200 + 3);
  t->Commit();
  for (TzdBlockNumber n : {TzdBlockNumber{1}, TzdBlockNumber{blocks / 2}, TzdBlockNumber{blocks}}) {
    EXPECT_EQ(BodyOnDisk("/db/t.tbl", n), n % 200 + 3) << n;
  }
}

// A full temporary storage keeps the copies in memory: reads and writes
// whose passes would spill go on over the budget instead of failing.
TEST_F(ReplacementTest, AFullTemporaryStorageLeavesTheCacheOverBudgetWithoutFailing) {
  TTestTempStorage* storage = WithTemporaryStorage();
  ASSERT_NE(storage, nullptr);
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 6, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 7);
  storage->FullOnWrite = true;
  bm->SetMaxRAM(0);
  Write(f, t.get(), 3, 8);
  EXPECT_EQ(Read(f, t.get(), 2), 7);
  bm->bmRemoveExcessBlocks(true, true);
  TzdBlockObject* copy = bm->FindEntry(f, 2)->GetNewestCopy();
  EXPECT_EQ(copy->GetCacheBlock()->GetState(), cbsMapped) << "kept in memory";
  EXPECT_GT(bm->GetListPages(cbsMapped, false, true), bm->GetMaxPages(cbsMapped, false)) << "over the budget";
  EXPECT_EQ(storage->Writes, 0);

  // Room again: the next pass spills.
  storage->FullOnWrite = false;
  clock += 2000;
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(bm->FindEntry(f, 2)->GetNewestCopy()->GetCacheBlock()->GetState(), cbsStored);
  EXPECT_EQ(Read(f, t.get(), 3), 8);
  t->Commit();
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 7);
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 3), 8);
}

// Only the cache knows which table a block belongs to: the blocks of a
// table kept in clear may be spilled in clear, those of an encrypted table
// and scratch blocks may not.
TEST_F(ReplacementTest, OnlyBlocksOfTablesInClearAreSpilledInClear) {
  TTestTempStorage* storage = WithTemporaryStorage();
  ASSERT_NE(storage, nullptr);
  TzdBaseFile* plain = NewTable(u"/db/plain.tbl", 4, 1);
  TzdBaseFile* sealed = TzdBaseFile::Alloc(true, u"/db/sealed.tbl", bm.get());
  sealed->fiEncryptionEngineName = u"TestCipher";
  NewTable(u"", 4, 1, {}, sealed);
  TzdScratchBlockHandle scratch = bm->CreateScratchBlock(zdbs4k);
  TTransPtr t = Begin();
  Write(plain, t.get(), 2, 7);
  Write(sealed, t.get(), 2, 8);
  bm->SetMaxRAM(0);
  const int writes = storage->Writes;
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(bm->FindEntry(plain, 2)->GetNewestCopy()->GetCacheBlock()->GetState(), cbsStored);
  EXPECT_EQ(bm->FindEntry(sealed, 2)->GetNewestCopy()->GetCacheBlock()->GetState(), cbsStored);
  EXPECT_EQ(storage->Writes - writes, 3) << "both copies and the scratch block";
  EXPECT_EQ(storage->ClearWrites, 1) << "the copy of the table in clear only";
  bm->SetMaxRAM(10);
  EXPECT_EQ(Read(sealed, t.get(), 2), 8);
  t->Commit();
  bm->FreeScratchBlock(scratch);
}

TEST_F(ReplacementTest, WithoutTemporaryStorageACopyStaysInMemory) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 7);
  bm->SetMaxRAM(0);
  bm->bmRemoveExcessBlocks(true, true);
  EXPECT_EQ(bm->FindEntry(f, 2)->GetNewestCopy()->GetCacheBlock()->GetState(), cbsMapped);
  t->Rollback();
}

TEST_F(ReplacementTest, LowMemoryEvictsBelowBudgetAndAsksTheAllocatorForMemoryBack) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 80);
  Reopen(f);
  Read(f, nullptr, 1);
  chunkLow = true;
  bm->bmRemoveExcessBlocks(true, false);
  EXPECT_FALSE(Cached(f, 1));
  TzdStringList values;
  bm->GetStatsValues(values);
  EXPECT_EQ(values.Get(2), u"0 kbyte <address space limit reached>");

  // A pass that checks 64 held blocks in vain asks the allocator for its
  // free memory.
  void* held[70];
  TzdReleaseMethod releases[70];
  for (int i = 0; i < 70; ++i) held[i] = bm->GetBlock(f, nullptr, i + 1, false, releases[i]);
  cleanups = 0;
  bm->bmRemoveExcessBlocks(true, false);
  EXPECT_GE(cleanups, 1);
  for (int i = 0; i < 70; ++i) releases[i](held[i]);
  chunkLow = false;
  clock += 5001;
  values.Clear();
  bm->GetStatsValues(values);
  EXPECT_EQ(values.Get(2).find(u"limit reached"), std::u16string::npos);
}

// A fetch that adds nothing to the cache leaves the machine's memory
// untested for up to kzdFetchesPerMemoryTest fetches; one that adds a block
// tests it at once; low memory seen either way still evicts.
TEST_F(ReplacementTest, TheMemoryIsTestedWhenTheCacheGrowsAndEverySoManyFetches) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 80);
  Reopen(f);
  int asked = 0;
  TzdCacheMemoryProbe probe = bm->GetMemoryProbe();
  probe.ChunkEmergency = [&] {
    ++asked;
    return chunkLow;
  };
  bm->SetMemoryProbe(probe);
  // A snapshot's reads take the locked path of every fetch.
  TTransPtr s = Begin(true);
  EXPECT_EQ(Read(f, s.get(), 1), 1);
  EXPECT_GE(asked, 1) << "the cache grew";
  const int n = static_cast<int>(TzdBufferManager::kzdFetchesPerMemoryTest);
  asked = 0;
  for (int i = 0; i < 3 * n; ++i) EXPECT_EQ(Read(f, s.get(), 1), 1);
  EXPECT_GE(asked, 2);
  EXPECT_LE(asked, 4) << "not at every fetch";
  asked = 0;
  EXPECT_EQ(Read(f, s.get(), 2), 1);
  EXPECT_GE(asked, 1) << "a block new to the cache";
  ASSERT_TRUE(Cached(f, 2));

  // Memory runs low while the cache does not grow: a pass runs within n
  // fetches and evicts what is not held.
  chunkLow = true;
  clock += 5001;
  asked = 0;
  for (int i = 0; i < n && Cached(f, 2); ++i) EXPECT_EQ(Read(f, s.get(), 1), 1);
  EXPECT_FALSE(Cached(f, 2));
  EXPECT_GE(asked, 1);
  chunkLow = false;
  s->Commit();
}

TEST_F(ReplacementTest, StatisticsLinesMatchTheirCaptions) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 3);
  Reopen(f);
  Read(f, nullptr, 1);
  TzdStringList captions, values, idle;
  TzdBufferManager::GetStatsCaptions(captions);
  bm->GetStatsValues(values);
  TzdBufferManager::GetStatsValuesStatic(idle);
  const std::u16string expected[] = {u"AWE Edition",
                                     u"Block Cache Available",
                                     u"Block Cache Used",
                                     u"Block Cache Miss",
                                     u"Block Cache Hit ",
                                     u"Block Cache Eviction ",
                                     u"Transactions Commited",
                                     u"Transactions Commited Nested",
                                     u"Transactions Rolledback",
                                     u"Transactions Rolledback Nested",
                                     u"Transactions Deadlocked",
                                     u"Transactions Corrupted",
                                     u"Blocks Read",
                                     u"Blocks Written",
                                     u"Temporary Storage Total Size",
                                     u"Temporary Storage Used Size"};
  ASSERT_EQ(captions.Count(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(captions.Get(i), expected[i]);
  ASSERT_EQ(values.Count(), 16);
  ASSERT_EQ(idle.Count(), 16);
  EXPECT_EQ(values.Get(0), u"No");
  EXPECT_EQ(values.Get(1), u"10240 kbyte");
  EXPECT_EQ(values.Get(3), zdFormat(u"%d", {Misses()}));
  EXPECT_EQ(values.Get(4), zdFormat(u"%d", {Hits()}));
  EXPECT_EQ(values.Get(6), u"1");
  EXPECT_EQ(values.Get(12), u"2");  // block 0 and block 1
  EXPECT_EQ(values.Get(13), u"3");  // the new table's three blocks
  EXPECT_EQ(idle.Get(0), u"No");
  EXPECT_EQ(idle.Get(1), u"0 kbyte");
  EXPECT_EQ(idle.Get(3), u"0");

  // A storage class registered while spilling is off: the values keep
  // step with the captions.
  ASSERT_TRUE(zdInstallTempStorageClass(TTestTempStorage::ClassInfo()));
  captions.Clear();
  values.Clear();
  idle.Clear();
  TzdBufferManager::GetStatsCaptions(captions);
  bm->GetStatsValues(values);
  TzdBufferManager::GetStatsValuesStatic(idle);
  EXPECT_EQ(captions.Count(), 18);
  EXPECT_EQ(values.Count(), 18);
  EXPECT_EQ(idle.Count(), 18);
  EXPECT_EQ(captions.Get(16), u"Test Storage Writes");
}

TEST_F(ReplacementTest, ATemporaryStorageThatCannotBeMadeLeavesTheNullStorage) {
  ASSERT_TRUE(zdInstallTempStorageClass(TTestTempStorage::ClassInfo()));
  bm->SetTempStoreSize(1);
  EXPECT_NE(dynamic_cast<TTestTempStorage*>(bm->GetTempStore()), nullptr);
  EXPECT_EQ(bm->GetTempStoreSize(), 0);
  TTestTempStorage::FailCreate = true;
  EXPECT_EQ(zdtest::RaisedCode([&] { bm->SetTempStoreSize(1); }), 9221u);
  EXPECT_NE(dynamic_cast<TzdNullTempStorage*>(bm->GetTempStore()), nullptr);
  TTestTempStorage::FailCreate = false;
  bm->SetTempStoreSize(0);
  EXPECT_NE(dynamic_cast<TzdNullTempStorage*>(bm->GetTempStore()), nullptr);
}

TEST_F(ReplacementTest, AvailableRAMLeavesTheUnusedBudgetAndAReserve) {
  // 10 MB of budget unused, 8 GB physical available, a large address space.
  EXPECT_EQ(bm->GetAvailableRAM(), static_cast<int64_t>(8192 * kMB - 10 * kMB - 32 * kMB));
  // A small address space: what is left of it, less 256 MB.
  status.AvailVirtual = 1000 * kMB;
  EXPECT_EQ(bm->GetAvailableRAM(), static_cast<int64_t>(1000 * kMB - 10 * kMB - 256 * kMB));
  status.AvailVirtual = 200 * kMB;
  EXPECT_EQ(bm->GetAvailableRAM(), 0);
  statusReadable = false;
  EXPECT_EQ(bm->GetAvailableRAM(), 0);
}

}  // namespace
