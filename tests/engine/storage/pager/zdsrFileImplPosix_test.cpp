/*
 * Tests table files through their whole life: opening, headers, queued writes, flushes, failures,
 * encryption and closing. Most tests run on a file system in memory, wrapped in one that records
 * operations and injects faults; the last fixture uses real files. Blocks are queued with
 * WriteBlock or WriteBatch, then PrepareFlushFile makes room and FlushFile writes them and, if
 * asked, syncs. After a failure RollbackUnwritten gives back what is still queued. A failed write
 * or sync also sets a fatal state for the whole engine, which a test has to clear before it can go
 * on with another file.
 */
#include "engine/storage/pager/zdsrFileImplPosix.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "engine/base/zdllUtils.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace {

using zdtest::StorageFixture;
using zdtest::TTestBufferManager;
using zdtest::TTestEntry;
using zdtest::TTestHeaderFactory;

using TFilePtr = std::unique_ptr<TzdPosixFile, TzdFreeDeleter>;

// The code and text of the engine exception aCall raises.
struct TRaised {
  uint32_t Code = 0;
  std::u16string Text;
  uint32_t OSError = 0;
};
// Only engine exceptions are caught here. If none comes, the test is marked failed and zeros are
// returned, so the caller's checks of the code fail as well instead of reading garbage.
TRaised Raised(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (EzdBaseException& e) {
    return {e.GetErrorCode(), e.GetErrorString(), e.GetOSError()};
  }
  ADD_FAILURE() << "nothing raised";
  return {};
}

// The pending text a returned code left behind.
std::u16string PendingText(uint32_t aCode) { return EzdBaseException(aCode).GetErrorString(); }

// Table files on a file system in memory, seen through a faulty one.
class TableFileTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    memory.AddDirectory("/db");
  }

  // Alloc picks the class, and the cast confirms that it is the POSIX one. The file only borrows
  // the address of bm, which belongs to the fixture and so outlives files held by a test body.
  TFilePtr Make(const std::u16string& aName, bool aForTable = true) {
    TzdBaseFile* f = TzdBaseFile::Alloc(aForTable, aName, &bm);
    auto* posix = dynamic_cast<TzdPosixFile*>(f);
    EXPECT_NE(posix, nullptr);
    return TFilePtr(posix);
  }

  // A new file of aBlocks blocks, block n holding its number, left open.
  TFilePtr WithBlocks(const std::u16string& aName, uint32_t aBlocks) {
    TFilePtr f = Make(aName);
    f->OpenFile(omReadWrite, smExclusive, true, false);
    for (uint32_t n = 0; n < aBlocks; ++n) {
      TTestEntry e(n, 4096);
      // Writing at an offset bypasses the queue, so neither the growth rule nor the count of
      // written blocks is involved. The cast comes before the multiplication to keep the offset
      // from wrapping at 32 bits.
      f->WriteFileExactAt(4096, e.Data.data(), int64_t(n) * 4096);
    }
    return f;
  }

  // A closed table file with a "TST!" header written by aVersion.
  void CreateTable(const std::u16string& aName, int32_t aVersion = 41100, const std::u16string& aEngine = u"",
                   const std::vector<std::u16string>& aPasswords = {}) {
    TFilePtr f = Make(aName);
    // The version and the engine name have to be in place before AddHeader, which builds the
    // header from them.
    f->fiKavroVersion = aVersion;
    f->fiEncryptionEngineName = aEngine;
    f->OpenFile(omReadWrite, smExclusive, true, false);
    ASSERT_EQ(f->AddHeader(nullptr, aPasswords, TTestHeaderFactory::kSignature), 0);
    std::vector<uint8_t> cookie;
    // AddHeader only builds block 0 in the buffer manager. This line puts the entry added last
    // into the file.
    f->WriteEncryptFileExactAt(4096, bm.Added.back()->Data.data(), 0, cookie);
    f->CloseFile();
  }

  // aOps is a mask, so several kinds of operation can be picked while their order in time is kept.
  std::vector<TzdosFileOpRecord> Records(uint32_t aOps) {
    std::vector<TzdosFileOpRecord> r;
    for (const auto& rec : faulty.Records()) {
      if ((rec.Op & aOps) != 0) r.push_back(rec);
    }
    return r;
  }

  // The order of these members matters: faulty refers to memory and scope to faulty, and
  // destruction runs the other way round.
  TzdosPowerCutFileSystem memory;
  TzdosFaultyFileSystem faulty{memory};
  TzdosFileSystemScope scope{faulty};
  TTestBufferManager bm;
};

TEST_F(TableFileTest, QueueIsWrittenNewBlocksFirstThenAscendingThenBlocksOneTwoAndZero) {
  TFilePtr f = WithBlocks(u"/db/t.zdt", 10);
  TTestEntry e0(0, 4096, 1), e1(1, 4096, 2), e7(7, 4096, 3), e20(20, 4096, 4);
  // Block 7 is queued twice and the numbers are out of order, so the order seen later must come
  // from the flush.
  for (TTestEntry* e : {&e7, &e0, &e20, &e1, &e7}) f->WriteBlock(e);
  EXPECT_TRUE(e7.robUnwritten.load());
  faulty.SetRecording(true);
  f->PrepareFlushFile();
  f->FlushFile(true, nullptr);

  auto records = Records(zdosOpAllocate | zdosOpWrite | zdosOpSync | zdosOpTruncate);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].Op, zdosOpAllocate) << "the file grows before anything is written";
  EXPECT_EQ(records[0].Offset, 10u * 4096);
  // 20 plus a tenth of 20 is 22 blocks, and 10 exist already, so 12 are added.
  EXPECT_EQ(records[0].Length, 12u * 4096) << "20 blocks high, grown by a tenth: 22 blocks";
  // Block 20 lies beyond the old end of 10 blocks and goes first. Block 0 goes last, so a write
  // that fails earlier leaves the old header in the file.
  const uint64_t order[] = {20, 7, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(records[1 + i].Op, zdosOpWrite);
    EXPECT_EQ(records[1 + i].Offset, order[i] * 4096);
    EXPECT_EQ(records[1 + i].Length, 4096u);
  }
  EXPECT_EQ(records[5].Op, zdosOpSync);
  EXPECT_EQ(e7.Writes.load(), 1) << "a block queued twice is written once";
  for (TTestEntry* e : {&e0, &e1, &e7, &e20}) {
    EXPECT_FALSE(e->robUnwritten.load());
    // A pin left behind would keep the entry in use after its flush, also for the block queued
    // twice.
    EXPECT_EQ(e->Pins.load(), 0);
  }
  EXPECT_EQ(f->QueuedBlockCount(), 0);
  EXPECT_EQ(bm.bmBlocksWritten.load(), 4);
  // Block 21 is part of the file through the growth, though nothing was written to it.
  EXPECT_EQ(f->FileSize(), 22 * 4096);

  TTestEntry back(20, 4096);
  f->ReadBlock(&back);
  EXPECT_EQ(back.Data, e20.Data);
  EXPECT_EQ(bm.bmBlocksRead.load(), 1);
}

TEST_F(TableFileTest, GrowthRuleWithInitialAndGrowSizes) {
  const struct {
    uint32_t Current;
    int32_t Initial;
    int32_t Grow;
    std::vector<TzdBlockNumber> Queued;
    // The total size after preparation, not the number of blocks added. With 50 blocks and a grow
    // size of 8, block 60 needs 61 blocks, and the next whole step is 64. With 200 blocks a tenth
    // is 20, giving 220, while a tenth of 5 rounds down to nothing, so block 5 gives just 6.
    uint64_t ExpectedBlocks;
  } cases[] = {
      {0, 1, 1, {0, 1}, 4},           // at least blocks 0 to 3
      {10, 1, 1, {0, 1, 7, 20}, 22},  // a tenth of 20
      {0, 100, 10, {0}, 101},         // not above the initial size: just past it
      {50, 4, 8, {60}, 64},           // whole grow steps
      {50, 1, 1, {3, 49}, 50},        // nothing beyond the end: the size stays
      {5, 1, 1, {5}, 6},              // one block at the end
      {200, 1, 1, {200}, 220},        // a tenth of the file at a time
      {3, 1, 1, {3}, 4},              // high is at least 3
  };
  int i = 0;
  for (const auto& c : cases) {
    TFilePtr f = WithBlocks(u"/db/g" + zdUtf8ToUtf16(std::to_string(i++)), c.Current);
    f->fiInitialSize = c.Initial;
    f->fiGrowSize = c.Grow;
    // The queue holds pointers to the entries, so they must live until the flush is done.
    std::vector<std::unique_ptr<TTestEntry>> entries;
    for (TzdBlockNumber n : c.Queued) {
      entries.push_back(std::make_unique<TTestEntry>(n, 4096));
      f->WriteBlock(entries.back().get());
    }
    f->PrepareFlushFile();
    EXPECT_EQ(uint64_t(f->FileSize()), c.ExpectedBlocks * 4096) << "case " << i - 1;
    f->FlushFile(false, nullptr);
    // The flush itself adds nothing, because the preparation has already made room for every
    // queued block.
    EXPECT_EQ(uint64_t(f->FileSize()), std::max<uint64_t>(c.ExpectedBlocks, c.Current) * 4096);
  }
}

TEST_F(TableFileTest, HeaderOfANewerEngineIsRefusedWith15415AndItsText) {
  CreateTable(u"/db/new.zdt", 41101);
  TFilePtr f = Make(u"/db/new.zdt");
  f->OpenFile(omReadWrite, smShared, false, false);
  // Starting from true shows that ReadHeader sets the flag even when it refuses the file.
  bool readOnly = true;
  // A newer version is answered with a returned code, not an exception; its text waits to be
  // fetched by that code.
  EXPECT_EQ(f->ReadHeader({}, readOnly), 15415);
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(PendingText(15415),
            u"Table \"/db/new.zdt\" was created with version 4.1101 of KavroDB, which is newer than this server's "
            u"version (4.1100).");
  // A refused header must not leave its access factory behind on the file object.
  EXPECT_EQ(f->fiHeaderAccessFactory, nullptr);

  CreateTable(u"/db/same.zdt", 41100);
  TFilePtr g = Make(u"/db/same.zdt");
  g->OpenFile(omReadWrite, smShared, false, false);
  EXPECT_EQ(g->ReadHeader({}, readOnly), 0);
  EXPECT_NE(g->fiHeaderAccessFactory, nullptr);
  EXPECT_EQ(g->fiHeaderSignature, TTestHeaderFactory::kSignature);
  // This is 4 less than the 4096 bytes a block takes up in the file.
  EXPECT_EQ(g->fiBlockSizeBytes, 4092u);
  EXPECT_EQ(g->fiUsedBlocks, 1u);
}

TEST_F(TableFileTest, ReadHeaderRefusesUnknownFormatsAndBadBlockSizes) {
  TFilePtr f = WithBlocks(u"/db/raw.zdt", 1);
  bool readOnly = false;
  // The file has a full first block but no signature that a factory knows, so this is raised
  // rather than returned.
  TRaised r = Raised([&] { f->ReadHeader({}, readOnly); });
  EXPECT_EQ(r.Code, 9992u);
  EXPECT_EQ(r.Text, u"\"/db/raw.zdt\" is not a KavroDB formatted file, or its file header is corrupt");

  CreateTable(u"/db/bad.zdt");
  TFilePtr g = Make(u"/db/bad.zdt");
  g->OpenFile(omReadWrite, smExclusive, false, false);
  uint8_t code = 9;
  // Only the block size code in byte 16 is spoilt. The signature still matches, so the refusal is
  // 8961 and not 9992.
  g->WriteFileExactAt(1, &code, 16);
  EXPECT_EQ(Raised([&] { g->ReadHeader({}, readOnly); }).Code, 8961u);
  EXPECT_EQ(g->fiHeaderAccessFactory, nullptr);

  TFilePtr h = Make(u"/db/short.zdt");
  h->OpenFile(omReadWrite, smExclusive, true, false);
  // Ten bytes cannot fill the 4096 that the header read asks for, so it fails before any signature
  // is looked at.
  h->WriteFileExactAt(10, "0123456789", 0);
  r = Raised([&] { h->ReadHeader({}, readOnly); });
  EXPECT_EQ(r.Code, 9217u);
  EXPECT_EQ(r.Text, u"INTERNAL: Could not read exact number of bytes from file [/db/short.zdt, 4096 bytes]");
}

TEST_F(TableFileTest, LargestFileSizeOfTheVolumeLimitsTheBlocks) {
  CreateTable(u"/db/v.zdt");
  const struct {
    const char* FileSystem;
    int64_t MaxFileSize;
    // The limit is the largest file size divided by 4096 and rounded down: 4294967295 gives
    // 1048575. INT64_MAX gives more than 32 bits can hold and is cut to the largest block number,
    // while 0 means that no limit is known.
    uint32_t Expected;
  } cases[] = {
      {"vfat", 4294967295, 1048575},
      {"", 0, 0},  // unknown: no limit
      {"xfs", INT64_MAX, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    TzdosVolumeInfo v;
    v.FileSystem = c.FileSystem;
    v.MaxFileSize = c.MaxFileSize;
    memory.SetVolumeInfo(v);
    // Each case needs a new object, opened after the volume was changed, because the limit is
    // worked out along with the header.
    TFilePtr f = Make(u"/db/v.zdt");
    f->OpenFile(omReadOnly, smShared, false, false);
    bool readOnly = false;
    ASSERT_EQ(f->ReadHeader({}, readOnly), 0);
    EXPECT_EQ(f->fiMaxBlocks, c.Expected) << c.FileSystem;
  }
  // Neither the file nor its folders exist, and the answer is that of the xfs case set last in the
  // loop.
  EXPECT_EQ(zdMaxFileSizeForPath(u"/db/not/made/yet.zdt"), INT64_MAX) << "the nearest folder's volume";
}

// A batch of blocks with ascending numbers, written through test entries.
class TTestBatch final : public TzdFileBlockBatch {
 public:
  // Starting the fill values at 100 keeps a batch's block apart from an entry of the same number:
  // block 7 gets 107 here and 3 in the test below.
  explicit TTestBatch(const std::vector<TzdBlockNumber>& aBlocks) {
    for (TzdBlockNumber n : aBlocks) Entries.push_back(std::make_unique<TTestEntry>(n, 4096, uint8_t(100 + n)));
  }
  size_t BatchCount() const override { return Entries.size(); }
  TzdBlockNumber BatchBlock(size_t aIndex) const override { return Entries[aIndex]->Number; }
  // A block already written is answered with null, so it is not handed out twice. The unwritten
  // mark is set only on handing out, which is why blocks not yet reached do not carry it.
  TzdFileBlockEntry* BatchEntry(size_t aIndex) override {
    TTestEntry* e = Entries[aIndex].get();
    if (e->Writes.load() > 0) return nullptr;
    e->robUnwritten.store(true);
    return e;
  }
  // The three counters let a test see how the batch ended, and that it was told so only once.
  void BatchFlushed() override { ++Flushed; }
  void BatchKept() override { ++Kept; }
  void BatchRollback() override { ++RolledBack; }

  std::vector<std::unique_ptr<TTestEntry>> Entries;
  int Flushed = 0;
  int Kept = 0;
  int RolledBack = 0;
};

// A batch's blocks take their places among the entries' in the writing
// order; at one place the batch's block goes first (an entry is newer).
TEST_F(TableFileTest, ABatchIsWrittenInTheQueuesOrderAmongTheEntries) {
  TFilePtr f = WithBlocks(u"/db/t.zdt", 10);
  TTestEntry e0(0, 4096, 1), e1(1, 4096, 2), e7(7, 4096, 3), e20(20, 4096, 4);
  for (TTestEntry* e : {&e7, &e0, &e20, &e1}) f->WriteBlock(e);
  TTestBatch batch({2, 5, 7, 8, 15, 25});
  f->WriteBatch(&batch);
  // The four entries and the six blocks of the batch are counted together.
  EXPECT_EQ(f->QueuedBlockCount(), 10);
  faulty.SetRecording(true);
  f->PrepareFlushFile();
  f->FlushFile(true, nullptr);

  auto records = Records(zdosOpAllocate | zdosOpWrite);
  ASSERT_EQ(records.size(), 11u);
  EXPECT_EQ(records[0].Op, zdosOpAllocate);
  // The file had 10 blocks, so 15, 20 and 25 are new and go first. Then come 5, 7, 7 and 8, then 1
  // and 2, and block 0 closes. Both blocks 7 are written, as one of them belongs to the batch.
  const uint64_t order[] = {15, 20, 25, 5, 7, 7, 8, 1, 2, 0};
  std::vector<uint64_t> written;
  for (size_t i = 1; i < records.size(); ++i) written.push_back(records[i].Offset / 4096);
  EXPECT_EQ(written, std::vector<uint64_t>(std::begin(order), std::end(order)));
  // The batch is told once, after its last block, and not once for each block.
  EXPECT_EQ(batch.Flushed, 1);
  EXPECT_EQ(batch.RolledBack, 0);
  for (auto& e : batch.Entries) EXPECT_FALSE(e->robUnwritten.load());
  EXPECT_EQ(f->QueuedBlockCount(), 0);
  TTestEntry back(7, 4096);
  f->ReadBlock(&back);
  EXPECT_EQ(back.Data, e7.Data) << "the entry's content of block 7 was written last";
}

// A write that fails inside a batch leaves the batch queued for the
// caller's rollback, which hands it back once; the entries written before
// stay written.
TEST_F(TableFileTest, AFailedWriteInsideABatchHandsTheBatchBack) {
  TFilePtr f = WithBlocks(u"/db/t.zdt", 10);
  TTestEntry e12(12, 4096), e4(4, 4096);
  f->WriteBlock(&e12);
  f->WriteBlock(&e4);
  TTestBatch batch({3, 11, 13, 14});
  f->WriteBatch(&batch);
  f->PrepareFlushFile();
  // The order would be 11, 12, 13, 14 and then 3 and 4, so the third write is block 13 of the
  // batch.
  faulty.SetFault({zdosOpWrite, 3, "", EIO, false, false});
  EXPECT_EQ(Raised([&] { f->FlushFile(true, nullptr); }).Code, 9218u);
  EXPECT_TRUE(zdGetFatalError());
  EXPECT_FALSE(batch.Entries[1]->robUnwritten.load()) << "11 went first";
  EXPECT_FALSE(e12.robUnwritten.load());
  EXPECT_TRUE(batch.Entries[2]->robUnwritten.load()) << "13 failed";
  EXPECT_EQ(batch.Flushed, 0);
  // Block 11 still counts although it is written, because a batch leaves the queue only as a
  // whole: its four blocks and entry 4 make 5.
  EXPECT_EQ(f->QueuedBlockCount(), 5) << "the entry left and the whole batch";
  faulty.ClearFault();
  f->RollbackUnwritten();
  // Entry 12 was written before the failure and has left the queue, so the rollback touches just
  // entry 4 and the batch.
  EXPECT_EQ(batch.RolledBack, 1);
  EXPECT_EQ(e4.Rollbacks, 1);
  EXPECT_EQ(e12.Rollbacks, 0);
  EXPECT_EQ(f->QueuedBlockCount(), 0);
}

TEST_F(TableFileTest, AReadOnlyFileOpenedForWritingRecordsReadOnly) {
  CreateTable(u"/db/ro.zdt");
  memory.SetReadOnly("/db/ro.zdt", true);
  TFilePtr f = Make(u"/db/ro.zdt");
  // Opening for writing falls back to reading without an exception, so a caller has to look at
  // fiOpenMode. The share mode and the write-through flag stay as requested.
  f->OpenFile(omReadWrite, smShared, false, true);
  EXPECT_EQ(f->fiOpenMode, omReadOnly);
  EXPECT_EQ(f->fiShareMode, smShared);
  EXPECT_TRUE(f->fiWriteThru);
  TRaised r = Raised([&] { f->WriteFileExactAt(1, "x", 0); });
  EXPECT_EQ(r.Code, 9218u);
  // The refusal comes at the write, as the system's error for a descriptor that is not open for
  // writing.
  EXPECT_EQ(r.OSError, uint32_t(EBADF));
}

TEST_F(TableFileTest, AShortWriteGives9218AndLeavesTheRestUnwritten) {
  TFilePtr f = WithBlocks(u"/db/t.zdt", 10);
  TTestEntry e0(0, 4096), e2(2, 4096), e5(5, 4096), e12(12, 4096);
  for (TTestEntry* e : {&e0, &e2, &e5, &e12}) f->WriteBlock(e);
  f->PrepareFlushFile();
  // This fault cuts the second write short instead of returning an error, so the text below names
  // a size and no error number. The order is 12, 5, 2, 0, which makes block 5 the one hit.
  faulty.SetFault({zdosOpWrite, 2, "", 0, true, false});
  TRaised r = Raised([&] { f->FlushFile(true, nullptr); });
  EXPECT_EQ(r.Code, 9218u);
  EXPECT_EQ(r.Text, u"INTERNAL: Could not write exact number of bytes to file [/db/t.zdt, 4096 bytes]");
  EXPECT_FALSE(e12.robUnwritten.load());
  EXPECT_TRUE(e5.robUnwritten.load()) << "the short write did not complete the block";
  EXPECT_TRUE(e2.robUnwritten.load());
  EXPECT_TRUE(e0.robUnwritten.load());
  EXPECT_EQ(f->QueuedBlockCount(), 3)
      << "the unwritten rest is left to the caller's rollback; the written block, which the cache may drop, is not";
  for (TTestEntry* e : {&e0, &e2, &e5, &e12}) EXPECT_EQ(e->Pins.load(), 0);
  EXPECT_TRUE(zdGetFatalError());
  // The file remembers the failure itself, apart from the state of the whole engine.
  EXPECT_TRUE(f->GetWriteFailed());
  EXPECT_EQ(faulty.Count(zdosOpSync), 0u) << "no sync after a failed write";

  faulty.ClearFault();
  // The count is taken first to show that the refused flush does not even try to write.
  uint64_t writes = faulty.Count(zdosOpWrite);
  r = Raised([&] { f->FlushFile(true, nullptr); });
  EXPECT_EQ(r.Code, 15443u);
  EXPECT_EQ(r.Text,
            u"A fatal error has occurred. Server operations are suspended until the server is restarted. Check "
            u"exception log at server for further information");
  EXPECT_EQ(Raised([&] { f->PrepareFlushFile(); }).Code, 15443u);
  EXPECT_EQ(faulty.Count(zdosOpWrite), writes);

  // Rolling back has to work in the fatal state too, otherwise the entries could not be given
  // back.
  f->RollbackUnwritten();
  for (TTestEntry* e : {&e0, &e2, &e5}) EXPECT_EQ(e->Rollbacks, 1);
  EXPECT_EQ(e12.Rollbacks, 0);
  EXPECT_EQ(f->QueuedBlockCount(), 0);
}

TEST_F(TableFileTest, AFailedWriteAndAFailedSyncAreFinal) {
  TFilePtr f = WithBlocks(u"/db/t.zdt", 4);
  TTestEntry e3(3, 4096);
  f->WriteBlock(&e3);
  f->PrepareFlushFile();
  // The fault is set after the preparation, so it can only meet the flush.
  faulty.SetFault({zdosOpWrite, 1, "", EIO, false, false});
  TRaised r = Raised([&] { f->FlushFile(false, nullptr); });
  EXPECT_EQ(r.Code, 9218u);
  EXPECT_EQ(r.Text,
            u"INTERNAL: Error when writing to file [/db/t.zdt, error 5, " + zdUtf8ToUtf16(zdosErrorText(EIO)) + u"]");
  EXPECT_EQ(r.OSError, uint32_t(EIO));
  EXPECT_TRUE(zdGetFatalError());
  f->RollbackUnwritten();

  // A failed sync: the state is set and the sync never tried again, also
  // when the server clears the engine-wide state.
  zdSetFatalError(false);
  TFilePtr g = WithBlocks(u"/db/s.zdt", 4);
  faulty.SetFault({zdosOpSync, 1, "", EIO, false, false});
  // Nothing is queued, so the sync is the first operation that can fail.
  r = Raised([&] { g->FlushFile(true, nullptr); });
  EXPECT_EQ(r.Code, 9218u);
  EXPECT_EQ(r.Text,
            u"INTERNAL: Error when flushing file [/db/s.zdt, error 5, " + zdUtf8ToUtf16(zdosErrorText(EIO)) + u"]");
  EXPECT_TRUE(zdGetFatalError());
  faulty.ClearFault();
  // Only the engine-wide state is cleared. The file still refuses through its own memory of the
  // failure, since after a failed sync a later success would not prove that the earlier data
  // reached the disk.
  zdSetFatalError(false);
  uint64_t syncs = faulty.Count(zdosOpSync);
  EXPECT_EQ(Raised([&] { g->FlushFile(true, nullptr); }).Code, 15443u);
  EXPECT_EQ(faulty.Count(zdosOpSync), syncs);
}

TEST_F(TableFileTest, AFullDeviceFailsThePreparationBeforeAnyBlockIsWritten) {
  TFilePtr f = WithBlocks(u"/db/t.zdt", 4);
  TTestEntry e1(1, 4096), e9(9, 4096);
  f->WriteBlock(&e1);
  f->WriteBlock(&e9);
  faulty.SetRecording(true);
  // Block 9 lies beyond the 4 existing blocks, so the preparation must allocate, and the device
  // answers that it is full.
  faulty.SetFault({zdosOpAllocate, 1, "", ENOSPC, false, false});
  TRaised r = Raised([&] { f->PrepareFlushFile(); });
  EXPECT_EQ(r.Code, 9218u);
  EXPECT_EQ(r.Text, u"INTERNAL: Error when setting end-of-file [/db/t.zdt, error 28, " +
                        zdUtf8ToUtf16(zdosErrorText(ENOSPC)) + u"]");
  EXPECT_TRUE(Records(zdosOpWrite).empty());
  EXPECT_FALSE(zdGetFatalError()) << "nothing was written: the commit just fails";
  EXPECT_EQ(f->FileSize(), 4 * 4096);
  // A failed preparation leaves both entries queued, and the caller still has to give them back.
  f->RollbackUnwritten();
  EXPECT_EQ(e1.Rollbacks + e9.Rollbacks, 2);
}

TEST_F(TableFileTest, WhatAFailSafeFlushWroteSurvivesAPowerCut) {
  // The seed decides which unsynced writes survive the cut, so several seeds cover different
  // mixtures.
  for (uint64_t seed = 0; seed < 6; ++seed) {
    TFilePtr f = Make(u"/db/p" + zdUtf8ToUtf16(std::to_string(seed)) + u".zdt");
    f->OpenFile(omReadWrite, smExclusive, true, false);
    std::vector<std::unique_ptr<TTestEntry>> entries;
    for (TzdBlockNumber n = 0; n < 6; ++n) {
      entries.push_back(std::make_unique<TTestEntry>(n, 4096, uint8_t(0x40 + n)));
      f->WriteBlock(entries.back().get());
    }
    f->PrepareFlushFile();
    // This sync makes the six blocks durable, and they are the least that must be found after the
    // cut.
    f->FlushFile(true, nullptr);
    // Written but not synced: may or may not survive.
    TTestEntry late(2, 4096, 0x99);
    f->WriteBlock(&late);
    f->PrepareFlushFile();
    // Block 2 is overwritten in place without a sync, so from here on its content is uncertain.
    f->FlushFile(false, nullptr);
    memory.CutPower(seed);
    memory.PowerOn();
    // The old object syncs what it wrote unsynced and fails: the fatal
    // state it sets goes with the restart.
    f.reset();
    zdSetFatalError(false);

    TFilePtr g = Make(u"/db/p" + zdUtf8ToUtf16(std::to_string(seed)) + u".zdt");
    g->OpenFile(omReadWrite, smExclusive, false, false);  // the new file's name was made durable
    // The growth rule may have made the file longer than the six blocks, so only a lower bound is
    // checked.
    EXPECT_GE(g->FileSize(), 6 * 4096);
    for (TzdBlockNumber n = 0; n < 6; ++n) {
      TTestEntry back(n, 4096);
      g->ReadBlock(&back);
      if (n == 2) {
        // A cut can leave part of a block old and part new. The comparison therefore goes by
        // pieces of 512 bytes and allows each to come from either version.
        for (size_t at = 0; at < 4096; at += 512) {
          auto sector = [&](const std::vector<uint8_t>& v) {
            return std::vector<uint8_t>(v.begin() + at, v.begin() + at + 512);
          };
          EXPECT_TRUE(sector(back.Data) == sector(entries[2]->Data) || sector(back.Data) == sector(late.Data))
              << "each sector is the synced or the later content";
        }
      } else {
        EXPECT_EQ(back.Data, entries[n]->Data) << "block " << n << ", seed " << seed;
      }
    }
  }
}

TEST_F(TableFileTest, FailSafeFlushOfAnEmptyQueueStillSyncs) {
  // These blocks were written past the queue and are not synced, so an empty queue does not mean
  // that there is nothing to make durable.
  TFilePtr f = WithBlocks(u"/db/t.zdt", 2);
  uint64_t syncs = faulty.Count(zdosOpSync);
  f->PrepareFlushFile();
  f->FlushFile(false, nullptr);
  EXPECT_EQ(faulty.Count(zdosOpSync), syncs);
  f->FlushFile(true, nullptr);
  EXPECT_EQ(faulty.Count(zdosOpSync), syncs + 1);
}

TEST_F(TableFileTest, OpenCheckAndOpenFailures) {
  TFilePtr f = Make(u"/db/none.zdt");
  EXPECT_FALSE(f->FileIsOpen());
  // A file that was not opened at all gives 15360, which differs from the code kept after a failed
  // open.
  EXPECT_EQ(Raised([&] { f->FileSize(); }).Code, 15360u);
  TRaised r = Raised([&] { f->OpenFile(omReadWrite, smExclusive, false, false); });
  EXPECT_EQ(r.Code, 9221u);
  const std::u16string expected =
      u"INTERNAL: File could not be opened [/db/none.zdt, error 2, " + zdUtf8ToUtf16(zdosErrorText(ENOENT)) + u"]";
  EXPECT_EQ(r.Text, expected);
  r = Raised([&] { f->FileSize(); });
  EXPECT_EQ(r.Code, 9221u) << "every later operation reports the failed open";
  EXPECT_EQ(r.Text, expected);
  // Closing a file whose open failed raises nothing and forgets that failure, so the next error is
  // the plain one for a closed file.
  f->CloseFile();
  EXPECT_EQ(Raised([&] { f->FileSize(); }).Code, 15360u);

  TFilePtr g = WithBlocks(u"/db/open.zdt", 1);
  // Opening an object that is already open is refused with the same code as using a closed one.
  EXPECT_EQ(Raised([&] { g->OpenFile(omReadWrite, smExclusive, false, false); }).Code, 15360u);
  TFilePtr h = Make(u"/db/open.zdt");
  r = Raised([&] { h->OpenFile(omReadOnly, smShared, false, false); });
  EXPECT_EQ(r.Code, 9221u) << "a second opener of an exclusive file";
  EXPECT_EQ(r.OSError, uint32_t(EBUSY));
  g->CloseFile();
  // The second object has to be closed as well before it can try again, because its failed open is
  // still remembered.
  h->CloseFile();
  h->OpenFile(omReadOnly, smShared, false, false);
  EXPECT_TRUE(h->FileIsOpen());
}

TEST_F(TableFileTest, CloseAndReopenFailures) {
  TFilePtr f = WithBlocks(u"/db/r.zdt", 1);
  // The last flag is false, so only the first open fails and the retry inside ReopenFile gets
  // through.
  faulty.SetFault({zdosOpOpen, 1, "", EMFILE, false, false});
  f->ReopenFile();
  EXPECT_TRUE(f->FileIsOpen()) << "the second try, 25 ms later, opened it";
  // Now the fault stays in force, the retries run out, and the file is left closed.
  faulty.SetFault({zdosOpOpen, 1, "", EMFILE, false, true});
  TRaised r = Raised([&] { f->ReopenFile(); });
  EXPECT_EQ(r.Code, 9221u);
  EXPECT_EQ(r.OSError, uint32_t(EMFILE));
  EXPECT_FALSE(f->FileIsOpen());
  faulty.ClearFault();
  f->CloseFile();  // clears the remembered failure
  f->OpenFile(omReadWrite, smExclusive, false, false);

  faulty.SetFault({zdosOpClose, 1, "", EIO, false, false});
  r = Raised([&] { f->CloseFile(); });
  EXPECT_EQ(r.Code, 15363u);
  EXPECT_EQ(r.Text,
            u"INTERNAL: File could not be closed [/db/r.zdt, error 5, " + zdUtf8ToUtf16(zdosErrorText(EIO)) + u"]");
  // The object counts as closed although the system reported an error, so the close is not to be
  // repeated.
  EXPECT_FALSE(f->FileIsOpen());
}

TEST_F(TableFileTest, SequentialAndPositionedTransfers) {
  TFilePtr f = Make(u"/db/seq");
  f->OpenFile(omReadWrite, smExclusive, true, false);
  f->WriteFileExact(3, "abc");
  f->WriteFileExact(3, "def");
  EXPECT_EQ(f->PositionFileEOF(), 6);
  // Writing two bytes at offset 1 turns the text into aXYdef and leaves the position at 3, which
  // is where the next sequential read starts.
  f->WriteFileExactAt(2, "XY", 1);
  char buf[8] = {};
  EXPECT_EQ(f->ReadFile(8, buf), 3u) << "the position follows the positioned write";
  EXPECT_EQ(std::string(buf, 3), "def");
  f->ReadFileExactAt(6, buf, 0);
  EXPECT_EQ(std::string(buf, 6), "aXYdef");
  // Offset 4 has two bytes left. A plain read reports the shorter count, while the exact variant
  // treats the same situation as an error.
  EXPECT_EQ(f->ReadFileAt(8, buf, 4), 2u);
  TRaised r = Raised([&] { f->ReadFileExactAt(100, buf, 0); });
  EXPECT_EQ(r.Code, 9217u);
  EXPECT_EQ(r.Text, u"INTERNAL: Could not read exact number of bytes from file [/db/seq, 100 bytes]");
  // A negative offset is an error even for the variant that accepts short reads.
  EXPECT_EQ(Raised([&] { f->ReadFileAt(1, buf, -1); }).Code, 9217u);
  f->CloseFile();
}

TEST_F(TableFileTest, TablesAreFoundByANameInAnotherLetterCase) {
  memory.AddDirectory("/db/Sub");
  CreateTable(u"/db/Sub/Projet.zdt");
  // Both folders and the file name differ in case, so each part of the path has to be looked up.
  TFilePtr f = Make(u"/DB/sub/PROJET.ZDT");
  f->OpenFile(omReadWrite, smExclusive, false, false);
  // fiName takes on the spelling found on disk, and later operations and error texts use it.
  EXPECT_EQ(f->fiName, u"/db/Sub/Projet.zdt");
  bool readOnly = false;
  EXPECT_EQ(f->ReadHeader({}, readOnly), 0);
  f->CloseFile();

  // Created anew under another case, the existing file is the one replaced.
  TFilePtr g = Make(u"/db/sub/projet.zdt");
  g->OpenFile(omReadWrite, smExclusive, true, false);
  EXPECT_EQ(g->fiName, u"/db/Sub/Projet.zdt");
  // Creating over the existing file emptied it instead of placing a second one beside it.
  EXPECT_EQ(g->FileSize(), 0);
  std::string found;
  EXPECT_EQ(memory.FindName("/db/Sub", "projet.zdt", found), 0);
  EXPECT_EQ(found, "Projet.zdt");
  TzdosFileInfo info;
  EXPECT_EQ(memory.GetInfo("/db/Sub/projet.zdt", info), ENOENT) << "no second file";

  TFilePtr h = Make(u"/db/sub/New.zdt");
  h->OpenFile(omReadWrite, smExclusive, true, false);
  EXPECT_EQ(h->fiName, u"/db/Sub/New.zdt") << "a new file keeps its own name in the found folder";
}

TEST_F(TableFileTest, EncryptedFilesCipherBlocksAndKeepTheTableChecksum) {
  CreateTable(u"/db/enc.zdt", 41100, u"TestCipher", {u"secret"});
  EXPECT_EQ(TTestHeaderFactory::Attached, 1);
  std::vector<std::u16string> pw = {u"secret"};
  TFilePtr f = Make(u"/db/enc.zdt");
  f->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = true;
  ASSERT_EQ(f->ReadHeader(pw, readOnly), 0);
  EXPECT_FALSE(readOnly);
  ASSERT_NE(f->fiEncryptionEngine, nullptr);
  EXPECT_EQ(f->fiCheckSumSize, 4u);

  // Flush block 0 (as read) and a data block.
  TTestEntry e0(0, 4096), e5(5, 4096, 0x11);
  f->ReadBlock(&e0);
  // Block 0 has to be readable before there is an engine, because the engine is chosen by what the
  // header says.
  EXPECT_TRUE(e0.EncryptionCookie().empty()) << "block 0 is not ciphered";
  // A copy is needed for the comparison after the flush, since the entry itself could have been
  // changed by it.
  const std::vector<uint8_t> cachedHeader = e0.Data;
  f->WriteBlock(&e0);
  f->WriteBlock(&e5);
  f->PrepareFlushFile();
  f->FlushFile(true, nullptr);
  EXPECT_EQ(e0.Data, cachedHeader) << "the checksums go into a copy, never into the cached header";
  std::vector<uint8_t> stored(4096);
  f->ReadFileExactAt(4096, stored.data(), 0);
  EXPECT_NE(stored, cachedHeader) << "the new table checksum";

  std::vector<uint8_t> raw(4096);
  f->ReadFileExactAt(4096, raw.data(), 5 * 4096);
  // The entry in the cache stays plain, and only what reaches the file is ciphered.
  EXPECT_NE(raw, e5.Data) << "stored ciphered";
  TTestEntry back(5, 4096);
  f->ReadBlock(&back);
  EXPECT_EQ(back.Data, e5.Data);
  // The cookie of the test cipher is 0xC0 followed by the block number, and reading hands it to
  // the entry.
  EXPECT_EQ(back.EncryptionCookie(), (std::vector<uint8_t>{0xC0, 5}));
  uint32_t sum = 0;
  // The expected checksum is the sum of the plain bytes of block 5. Block 0 adds nothing to it.
  for (uint8_t b : e5.Data) sum += b;
  f->CloseFile();

  // A new object has to take the checksum from the file, so this proves that it was stored and not
  // just kept in memory.
  TFilePtr g = Make(u"/db/enc.zdt");
  g->OpenFile(omReadOnly, smShared, false, false);
  ASSERT_EQ(g->ReadHeader(pw, readOnly), 0);
  ASSERT_EQ(g->fiChecksum.size(), 4u);
  EXPECT_EQ(zdLoadLE32(g->fiChecksum.data()), sum) << "the running checksum went into block 0";
  g->CloseFile();

  std::vector<std::u16string> reader = {u"reader"}, wrong = {u"wrong"};
  g->OpenFile(omReadOnly, smShared, false, false);
  EXPECT_EQ(g->ReadHeader(reader, readOnly), 0);
  EXPECT_TRUE(readOnly) << "passwords that allow reading only";
  // A wrong password is a returned code and detaches the factory, even though the call before it
  // had succeeded on the same object.
  EXPECT_EQ(g->ReadHeader(wrong, readOnly), 10015);
  EXPECT_EQ(g->fiHeaderAccessFactory, nullptr);

  // The cipher's header check catches a damaged block 0.
  g->CloseFile();
  g->OpenFile(omReadWrite, smExclusive, false, false);
  uint8_t junk = 0xEE;
  // One byte at offset 500 is changed. The signature and the block size still fit, so only the
  // header check of the cipher can notice it.
  g->WriteFileExactAt(1, &junk, 500);
  EXPECT_EQ(Raised([&] { g->ReadHeader(pw, readOnly); }).Code, 8961u);
}

TEST_F(TableFileTest, AddHeaderAnswersTheEngineCodeAndAlwaysReleasesBlockZero) {
  TFilePtr f = Make(u"/db/x.zdt");
  f->fiEncryptionEngineName = u"NoSuchCipher";
  f->OpenFile(omReadWrite, smExclusive, true, false);
  EXPECT_EQ(f->AddHeader(nullptr, {}, TTestHeaderFactory::kSignature), 15503);
  EXPECT_EQ(PendingText(15503), u"Unknown encryption engine: \"NoSuchCipher\"");
  // Block 0 was taken from the buffer manager before the engine was looked up, so the failure must
  // give it back.
  EXPECT_EQ(bm.Released, 1);
  // An unknown signature raises instead of returning a code, and block 0 has to be released on
  // that way out too.
  EXPECT_EQ(Raised([&] { f->AddHeader(nullptr, {}, zdSignature("NOPE")); }).Code, 9992u);
  EXPECT_EQ(bm.Released, 2);
}

TEST_F(TableFileTest, IteratingHandsOnEveryBlockAndNilForUnreadableOnes) {
  CreateTable(u"/db/it.zdt", 41100, u"TestCipher");
  TFilePtr f = Make(u"/db/it.zdt");
  f->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  ASSERT_EQ(f->ReadHeader({}, readOnly), 0);
  std::vector<std::unique_ptr<TTestEntry>> entries;
  for (TzdBlockNumber n = 1; n <= 3; ++n) {
    entries.push_back(std::make_unique<TTestEntry>(n, 4096, uint8_t(n)));
    f->WriteBlock(entries.back().get());
  }
  f->PrepareFlushFile();
  f->FlushFile(false, nullptr);
  std::vector<uint8_t> junk(4096, 0x77);
  // Block 2 is overwritten with bytes that the cipher did not write, so decoding it must fail.
  f->WriteFileExactAt(4096, junk.data(), 2 * 4096);
  // Block 0 and the three queued blocks make 4, which is also the smallest size the growth rule
  // gives.
  ASSERT_EQ(f->PhysicalBlockCount(), 4u);

  std::vector<std::pair<TzdBlockNumber, bool>> seen;
  int cookie = 0;
  EXPECT_EQ(f->IterateBlocks(&cookie,
                             [&](void* aCookie, TzdBlockNumber n, const void* b) {
                               EXPECT_EQ(aCookie, &cookie);
                               seen.push_back({n, b != nullptr});
                               if (b != nullptr && n == 3) {
                                 EXPECT_EQ(std::memcmp(b, entries[2]->Data.data(), 4096), 0);
                               }
                               return birContinue;
                             }),
            birContinue);
  // The unreadable block is still reported, with a null pointer, and the iteration goes on to
  // block 3.
  EXPECT_EQ(seen, (std::vector<std::pair<TzdBlockNumber, bool>>{{0, true}, {1, true}, {2, false}, {3, true}}));

  std::vector<std::vector<uint8_t>> cookies;
  EXPECT_EQ(f->IterateBlockCookies(nullptr,
                                   [&](void*, TzdBlockNumber n, const std::vector<uint8_t>& c, const void*) {
                                     cookies.push_back(c);
                                     // Stopping at block 1 ends the walk before the damaged block,
                                     // and birStop becomes the result of the whole call.
                                     return n == 1 ? birStop : birContinue;
                                   }),
            birStop);
  EXPECT_EQ(cookies, (std::vector<std::vector<uint8_t>>{{}, {0xC0, 1}}));

  int raw = 0;
  f->IterateBlocksRaw(nullptr, [&](void*, TzdBlockNumber n, const void* b) {
    // No decoding takes place here, so even the damaged block 2 arrives with its data.
    EXPECT_NE(b, nullptr);
    if (n == 1) {
      EXPECT_NE(std::memcmp(b, entries[0]->Data.data(), 4096), 0) << "raw: still ciphered";
    }
    ++raw;
    return birContinue;
  });
  EXPECT_EQ(raw, 4);

  TFilePtr tiny = Make(u"/db/tiny");
  tiny->OpenFile(omReadWrite, smExclusive, true, false);
  tiny->WriteFileExactAt(100, junk.data(), 0);
  // 100 bytes do not make a whole block, so the callback is not called and its birStop has no
  // effect.
  EXPECT_EQ(tiny->IterateBlocksRaw(nullptr, [](void*, TzdBlockNumber, const void*) { return birStop; }), birContinue);
}

TEST_F(TableFileTest, AllocNamesTheFileAndPicksTheInstalledClass) {
  TFilePtr f = Make(u"/a/./b/../c/x.zdt");
  // The folder is cleaned when the object is made, with nothing opened: the single dot disappears
  // and b is cancelled by the two dots.
  EXPECT_EQ(f->fiPath, u"/a/c/");
  EXPECT_EQ(f->FileName(), u"/a/c/x.zdt");
  EXPECT_EQ(f->fiBufMgr, &bm);
  EXPECT_FALSE(f->FileIsOpen());
  // Blanks around the name are dropped before it is joined to the file's folder, whereas an
  // absolute name is kept as it is.
  EXPECT_EQ(f->ExpandRelativeFileName(u"  y.zdt "), u"/a/c/y.zdt");
  EXPECT_EQ(f->ExpandRelativeFileName(u"/abs/z.zdt"), u"/abs/z.zdt");
  EXPECT_EQ(f->fiMaxID, 2147483647);
  EXPECT_EQ(f->fiInitialSize, 1);
  EXPECT_EQ(f->fiGrowSize, 1);
  TFilePtr rel = Make(u"db/./r.zdt", false);
  EXPECT_EQ(rel->fiPath, u"/db/") << "relative to the current folder";
  rel->OpenFile(omReadWrite, smExclusive, true, false);
  EXPECT_EQ(rel->fiName, u"/db/r.zdt") << "opened under its expanded name";
  f->fiAttributes.Include(zdfaTemporary);
  EXPECT_EQ(f->FileName(), u"(memory)");

  // Shutting the unit down removes the installed class, so Alloc has nothing to create and must
  // assert.
  zdsrFileImplPosixShutdown();
  try {
    TzdBaseFile::Alloc(true, u"/db/x", &bm);
    ADD_FAILURE() << "no class";
  } catch (const EzdAssertionFailed& e) {
    EXPECT_NE(e.Message().find(u"TableFileInfoClass not defined"), std::u16string::npos);
  }
  // The class is installed for the whole process, so without this a later Make in the same run
  // would fail.
  zdsrFileImplPosixStartup();
}

TEST_F(TableFileTest, TemporaryFilesLiveInTheCacheOnly) {
  TFilePtr f = Make(u"/db/temp");
  // The attribute has to be set before the file is opened, as it decides whether the file system
  // is asked at all.
  f->fiAttributes.Include(zdfaTemporary);
  f->fiBlockSizeBytes = 4092;
  uint64_t opens = faulty.Count(zdosOpOpen);
  f->OpenFile(omReadWrite, smExclusive, true, false);
  EXPECT_TRUE(f->FileIsOpen());
  EXPECT_EQ(faulty.Count(zdosOpOpen), opens);
  TzdBlockContainer second, third, leaf;
  // The size is found by walking the levels of containers down to the leaf. Its 3 blocks of 4092
  // bytes give 12276, though the leaf hangs at index 1 and index 0 is empty.
  f->fiBlocks[0] = &second;
  second.bcBlocks[0] = &third;
  third.bcBlocks[1] = &leaf;
  leaf.bcCount = 3;
  EXPECT_EQ(f->FileSize(), 3 * 4092);
  TTestEntry e(1, 4096);
  f->WriteBlock(&e);
  f->PrepareFlushFile();
  f->FlushFile(true, nullptr);
  // The flush succeeds without writing the entry, because there is no file to write it to.
  EXPECT_EQ(e.Writes.load(), 0);
  f->RollbackUnwritten();
  EXPECT_EQ(Raised([&] { f->ReadFileAt(1, e.Data.data(), 0); }).OSError, uint32_t(EBADF));
  // The containers are local variables, so they are unlinked before the file object is closed and
  // freed.
  f->fiBlocks[0] = nullptr;
  f->CloseFile();
  EXPECT_FALSE(f->FileIsOpen());
}

TEST_F(TableFileTest, FreeingAFileFreesItsSnapshotLinksUnderTheLock) {
  TFilePtr f = Make(u"/db/s");
  // Only a head that is not null is needed here. The test buffer manager counts the request in
  // LinksFreed.
  f->fiSnapShotLinkHead = reinterpret_cast<TzdFileSnapShotLink*>(&bm);
  f.reset();
  EXPECT_EQ(bm.LinksFreed, 1);
  TFilePtr g = Make(u"/db/s");
  g.reset();
  // An empty list causes no further request, so the count stays at 1.
  EXPECT_EQ(bm.LinksFreed, 1);
}

// ---------------------------------------------------------------------------
// On the system's own files

class PosixTableFileTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    char templ[] = "/tmp/zdsrFileTest.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    // The directory goes first, and then the shared fixture cleans up its own state.
    std::filesystem::remove_all(dir);
    StorageFixture::TearDown();
  }
  TFilePtr Make(const std::string& aName) {
    // This hides nothing of the other fixture: files made here get real paths, so their locks and
    // letter cases are those of the disk.
    return TFilePtr(static_cast<TzdPosixFile*>(TzdBaseFile::Alloc(true, zdUtf8ToUtf16(dir + "/" + aName), &bm)));
  }
  std::string dir;
  TTestBufferManager bm;
};

TEST_F(PosixTableFileTest, ASecondExclusiveOpenFailsAndCaseIsFoundOnDisk) {
  TFilePtr a = Make("Table.zdt");
  a->OpenFile(omReadWrite, smExclusive, true, false);
  TFilePtr b = Make("TABLE.ZDT");
  TRaised r = Raised([&] { b->OpenFile(omReadWrite, smExclusive, false, false); });
  EXPECT_EQ(r.Code, 9221u);
  EXPECT_EQ(r.OSError, uint32_t(EBUSY));
  // The text shows Table.zdt although TABLE.ZDT was asked for, so the name is looked up before the
  // open is tried.
  EXPECT_EQ(r.Text, u"INTERNAL: File could not be opened [" + zdUtf8ToUtf16(dir) + u"/Table.zdt, error " +
                        zdUtf8ToUtf16(std::to_string(EBUSY)) + u", " + zdUtf8ToUtf16(zdosErrorText(EBUSY)) + u"]");
  // The object that failed must be closed too, or its remembered failure would block the next
  // attempt.
  b->CloseFile();
  a->CloseFile();
  b->OpenFile(omReadWrite, smExclusive, false, false);
  EXPECT_EQ(b->fiName, zdUtf8ToUtf16(dir) + u"/Table.zdt");
  EXPECT_GE(b->CalcMaxFileSize(), 0);
}

TEST_F(PosixTableFileTest, ReadersAndAFlushRunTogether) {
  constexpr uint32_t kBlocks = 64;
  TFilePtr f = Make("conc.zdt");
  f->OpenFile(omReadWrite, smShared, true, false);
  for (uint32_t n = 0; n < kBlocks; ++n) {
    TTestEntry e(n, 4096, uint8_t(n));
    f->WriteFileExactAt(4096, e.Data.data(), int64_t(n) * 4096);
  }
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run. It
    // also seeds each reader's own generator.
    readers.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 200; ++i) {
        // Readers stay in blocks 0 to 31 and the flushes write 32 to 71. The content a reader
        // expects therefore never changes, and a mismatch means that a transfer went to a wrong
        // place.
        TzdBlockNumber n = random() % (kBlocks / 2);
        TTestEntry e(n, 4096);
        f->ReadBlock(&e);
        if (e.Data[100] != uint8_t(n) || zdBlockThisBlock(e.Data.data()) != n) ++bad;
      }
    });
  }
  std::vector<std::unique_ptr<TTestEntry>> entries;
  for (int round = 0; round < 5; ++round) {
    for (uint32_t n = kBlocks / 2; n < kBlocks + 8; ++n) {
      // Entries of earlier rounds are kept until the end, so the queue cannot be left with a
      // pointer to a freed one.
      entries.push_back(std::make_unique<TTestEntry>(n, 4096, uint8_t(round)));
      f->WriteBlock(entries.back().get());
    }
    f->PrepareFlushFile();
    // Rounds 0, 2 and 4 also sync, so reads meet both kinds of flush.
    f->FlushFile(round % 2 == 0, nullptr);
  }
  // The readers must be finished before the counters are compared and the file is closed.
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Four readers with 200 reads each give 800. The flushes write blocks 32 to 71, which is 40 in
  // each of 5 rounds.
  EXPECT_EQ(bm.bmBlocksRead.load(), 800);
  EXPECT_EQ(bm.bmBlocksWritten.load(), 5 * 40);
  f->CloseFile();
}

}  // namespace
