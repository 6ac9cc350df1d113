#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "engine/storage/pager/zdseJournalEngine.h"
#include "engine/storage/pager/zdseTemporaryStorageChunked.h"
#include "tests/engine/storage/zdsrCacheTestSupport.h"

namespace {

using zdtest::BodyOf;
using zdtest::CacheFixture;
using zdtest::FillBlock;
using zdtest::RaisedCode;
using zdtest::TRecordingJournal;
using zdtest::TTestTransaction;
using zdtest::TTransPtr;

class TransactionTest : public CacheFixture {
 protected:
  // Every commit gets a journal that records into the log.
  void RecordJournals() {
    bm->SetJournalFactory([this](TzdBaseTransaction*) { return zdCreate<TRecordingJournal>(&log); });
  }

  std::vector<std::string> log;
};

TEST_F(TransactionTest, AChangeIsSeenOnlyByItsTransactionUntilCommitted) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  TTransPtr other = Begin();
  Write(f, t.get(), 2, 5);
  EXPECT_EQ(Read(f, t.get(), 2), 5);
  EXPECT_EQ(Read(f, other.get(), 2), 1);
  EXPECT_EQ(Read(f, nullptr, 2), 1);
  EXPECT_EQ(f->fiTrans, t.get());
  const TzdLSN lsn = t->GetLSN();
  t->Commit();
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(Read(f, other.get(), 2), 5);
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 5);
  EXPECT_EQ(LSNOnDisk("/db/t.tbl", 2), lsn);
  EXPECT_EQ(f->fiTrans, nullptr);
  EXPECT_EQ(bm->FindEntry(f, 2)->GetLSN(), lsn);
}

TEST_F(TransactionTest, ABlockChangedAtLevelsZeroAndTwoMovesDownThenMerges) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 3, 10);
  TzdBaseTransactionLevel* level0 = t->GetTransLevel();
  t->StartNested(false);
  TzdBaseTransactionLevel* level1 = t->GetTransLevel();
  t->StartNested(false);
  TzdBaseTransactionLevel* level2 = t->GetTransLevel();
  EXPECT_EQ(level2->GetLevel(), 2);
  Write(f, t.get(), 3, 12);
  TzdReadOnlyBlock* e = bm->FindEntry(f, 3);
  ASSERT_EQ(e->GetNewestCopy()->mbTransLevel, level2);
  ASSERT_EQ(e->GetNewestCopy()->mbPrev->mbTransLevel, level0);

  t->Commit();  // level 2: no copy at level 1, so the copy moves down
  ASSERT_EQ(t->GetTransLevel(), level1);
  EXPECT_EQ(e->GetNewestCopy()->mbTransLevel, level1);
  EXPECT_EQ(e->GetNewestCopy()->mbPrev->mbTransLevel, level0);
  EXPECT_EQ(Read(f, t.get(), 3), 12);

  t->Commit();  // level 1: merged into the level-0 copy
  ASSERT_EQ(t->GetTransLevel(), level0);
  EXPECT_EQ(e->GetNewestCopy()->mbTransLevel, level0);
  EXPECT_EQ(e->GetNewestCopy()->mbPrev, nullptr);
  EXPECT_EQ(level0->GetBlockCount(), 1);
  EXPECT_EQ(Read(f, t.get(), 3), 12);
  EXPECT_EQ(Read(f, nullptr, 3), 1);

  t->Commit();
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 3), 12);
  TzdStringList values;
  bm->GetStatsValues(values);
  EXPECT_EQ(values.Get(7), u"2");  // nested commits
}

TEST_F(TransactionTest, ACommitMatchingAStartAbsorbedByANoMoreNestedLevelCommitsNothing) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  t->StartNested(false);
  TzdBaseTransactionLevel* level1 = t->GetTransLevel();
  t->MarkNoMoreNested();
  t->StartNested(false);
  EXPECT_EQ(t->GetTransLevel(), level1) << "no level is made";
  EXPECT_EQ(level1->GetLevel(), 2);
  Write(f, t.get(), 1, 5);

  t->Commit();
  EXPECT_EQ(t->GetTransLevel(), level1);
  EXPECT_EQ(level1->GetLevel(), 1);
  EXPECT_EQ(level1->GetBlockCount(), 1) << "the copy stays where it was";

  t->Commit();
  EXPECT_EQ(t->GetTransLevel()->GetLevel(), 0);
  t->Commit();
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 1), 5);
}

TEST_F(TransactionTest, RollbacksDropTheCopiesOfTheirLevel) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 1, 5);
  SetUsedBlocks(f, t.get(), 5);
  f->fiTransUsedBlocks = 5;
  t->StartNested(false);
  Write(f, t.get(), 1, 6);
  Write(f, t.get(), 2, 7);
  SetUsedBlocks(f, t.get(), 9);
  f->fiTransUsedBlocks = 9;

  t->Rollback();
  EXPECT_EQ(Read(f, t.get(), 1), 5);
  EXPECT_EQ(Read(f, t.get(), 2), 1);
  EXPECT_FALSE(bm->FindEntry(f, 2)->GetDirty());
  EXPECT_EQ(f->fiTransUsedBlocks, 5u) << "from the surviving copy of block 0";

  t->Rollback();
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(Read(f, nullptr, 1), 1);
  EXPECT_EQ(f->fiTrans, nullptr);
  EXPECT_FALSE(bm->FindEntry(f, 1)->GetDirty());
  TzdStringList values;
  bm->GetStatsValues(values);
  EXPECT_EQ(values.Get(8), u"1");
  EXPECT_EQ(values.Get(9), u"1");

  // A transaction that goes without a commit changes nothing.
  t = Begin();
  Write(f, t.get(), 3, 9);
  t.reset();
  EXPECT_EQ(Read(f, nullptr, 3), 1);
  EXPECT_FALSE(bm->FindEntry(f, 3)->GetDirty());
  EXPECT_EQ(f->fiTrans, nullptr);
}

// A transaction's reads of the blocks it holds copies of go past the fetch
// table; the hint that sends them goes with the last copy, so that a
// transaction that goes on without copies reads through the table again.
TEST_F(TransactionTest, TheHintOfHeldBlocksGoesWithTheLastCopy) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  EXPECT_EQ(Read(f, t.get(), 2), 1);
  EXPECT_FALSE(t->MayHold(f, 2));
  t->StartNested(false);
  Write(f, t.get(), 2, 5);
  EXPECT_TRUE(t->MayHold(f, 2));
  EXPECT_EQ(Read(f, t.get(), 2), 5);
  EXPECT_EQ(Read(f, nullptr, 2), 1);

  t->Rollback();  // the nested level held the transaction's only copy
  EXPECT_EQ(t->GetBlockCount(), 0u);
  EXPECT_FALSE(t->MayHold(f, 2));
  EXPECT_EQ(Read(f, t.get(), 2), 1);
  Write(f, t.get(), 2, 6);
  EXPECT_TRUE(t->MayHold(f, 2));
  t->Commit();
  EXPECT_FALSE(t->MayHold(f, 2));
  EXPECT_EQ(Read(f, nullptr, 2), 6);
}

TEST_F(TransactionTest, RegisteringAFileCanChangeItsHeaderInATransaction) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  bm->RemoveFile(f);
  TTransPtr t = Begin();
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  ASSERT_EQ(bm->AddFile(f, t.get(), readOnly, header, release, true, {}), 0);
  EXPECT_EQ(zdBlockLSN(header), t->GetLSN());
  EXPECT_EQ(f->fiTrans, t.get());
  EXPECT_TRUE(bm->FindEntry(f, 0)->DirtiedForTrans(t.get()));
  zdStoreLE32(static_cast<uint8_t*>(header) + zdtest::kUsedBlocksOffset, 6);
  release(header);
  t->Commit();
  EXPECT_EQ(f->fiUsedBlocks, 6u);
  EXPECT_EQ(LSNOnDisk("/db/t.tbl", 0), t->GetLSN());
}

TEST_F(TransactionTest, ACommitActionRunsOnlyWhenItsChangeCommitsAtLevelZero) {
  struct TCase {
    const char* Name;
    std::vector<char> Steps;  // n: nested start, c: commit, r: rollback, a: add the action
    bool Runs;
  };
  const TCase cases[] = {
      {"committed", {'a', 'c'}, true},
      {"rolled back", {'a', 'r'}, false},
      {"nested, committed twice", {'n', 'a', 'c', 'c'}, true},
      {"nested, its level rolled back", {'n', 'a', 'r', 'c'}, false},
      {"nested, folded and rolled back", {'n', 'a', 'c', 'r'}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzdBaseFile* f = NewTable(u"/db/t.tbl", 3, 1);
    TTransPtr t = Begin();
    int runs = 0;
    for (char step : c.Steps) {
      switch (step) {
        case 'n':
          t->StartNested(false);
          break;
        case 'a':
          Write(f, t.get(), 2, 5);
          t->AddCommitAction(f, [&] { ++runs; });
          break;
        case 'c':
          t->Commit();
          EXPECT_EQ(runs, t->Finished() && c.Runs ? 1 : 0) << "not before the level-0 commit";
          break;
        case 'r':
          t->Rollback();
          break;
      }
    }
    EXPECT_EQ(runs, c.Runs ? 1 : 0);
    t.reset();
    RemoveAndClose(f);
    files.clear();
  }
  // A file that goes takes its actions with it.
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 3, 1);
  TTransPtr t = Begin();
  int runs = 0;
  Write(f, t.get(), 2, 5);
  t->AddCommitAction(f, [&] { ++runs; });
  bm->RemoveFile(f);
  t->Commit();
  EXPECT_EQ(runs, 0);
}

TEST_F(TransactionTest, ARollbackListenerHearsOfEachJoinedLevelThatGoesUncommitted) {
  struct TCase {
    const char* Name;
    const char* Steps;  // j join, n nested start, c commit, r rollback, f free the
                        // transaction, x free the listener
    int Calls;
  };
  const TCase cases[] = {
      {"committed", "jc", 0},
      {"rolled back", "jr", 1},
      {"joined twice at one level", "jjr", 1},
      {"nested, rolled back, outer committed", "njrc", 1},
      {"nested, folded, outer rolled back", "njcr", 1},
      {"joined at two levels, both rolled back", "jnjrr", 2},
      {"nested without joining, rolled back", "jnrc", 0},
      {"transaction freed uncommitted", "njf", 1},
      {"listener freed before the rollback", "jnjxrr", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTransPtr t = Begin();
    int calls = 0;
    TzdBaseTransaction* heard = nullptr;
    auto listener = std::make_unique<TzdRollbackListener>([&](TzdBaseTransaction* aTrans) {
      ++calls;
      heard = aTrans;
    });
    TzdBaseTransaction* trans = t.get();
    for (const char* step = c.Steps; *step != 0; ++step) {
      switch (*step) {
        case 'j': listener->Join(t.get()); break;
        case 'n': t->StartNested(false); break;
        case 'c': t->Commit(); break;
        case 'r': t->Rollback(); break;
        case 'f': t.reset(); break;
        case 'x': listener.reset(); break;
      }
    }
    EXPECT_EQ(calls, c.Calls);
    if (calls > 0) {
      EXPECT_EQ(heard, trans);
    }
    // The listener leaves cleanly whichever of the two goes first.
    listener.reset();
    t.reset();
  }
  // A listener that joined no level any more may outlive the buffer
  // manager of its transactions (an engine freed after it).
  auto listener = std::make_unique<TzdRollbackListener>([](TzdBaseTransaction*) {});
  {
    std::unique_ptr<TzdBufferManager, TzdFreeDeleter> other(zdCreate<TzdBufferManager>(u"/db"));
    std::unique_ptr<zdtest::TTestTransaction, TzdFreeDeleter> t(zdCreate<zdtest::TTestTransaction>(other.get()));
    listener->Join(t.get());
    t->Commit();
  }
  listener.reset();
}

TEST_F(TransactionTest, CheckStateReportsFailuresCorruptionAndDeadlocks) {
  TTransPtr t = Begin();
  EXPECT_EQ(t->CheckState(), 0);
  t->StartNested(false);
  t->GetTransLevel()->GetPrev()->MarkCorrupted();  // level 0: the level inside is flagged too
  EXPECT_TRUE(t->GetTransLevel()->GetState().Has(tlsCorrupted));
  t->MarkCorrupted();
  EXPECT_EQ(t->CheckState(), 15443);
  EXPECT_EQ(bm->bmTransCorruptedCount, 1);
  t->MarkDeadlock();
  EXPECT_EQ(t->CheckState(), 10255);
  t->Failed();
  EXPECT_EQ(t->CheckState(), 15443);
  t->Lock();
  EXPECT_TRUE(t->GetIsLocked());
  t->Unlock();
  EXPECT_FALSE(t->GetIsLocked());
}

// An outer level that allows no more nesting marks the levels inside it
// deadlocked: CheckState, which skips the lock until a level is marked,
// sees that mark too.
TEST_F(TransactionTest, CheckStateSeesTheLevelsAnOuterLevelClosed) {
  TTransPtr t = Begin();
  t->StartNested(false);
  EXPECT_EQ(t->CheckState(), 0);
  t->GetTransLevel()->GetPrev()->MarkNoMoreNested();
  EXPECT_EQ(t->CheckState(), 10255);
}

// With the folder's journal a commit leaves the table file as it was: the
// checkpoint writes the latest image of each block into it. A snapshot that
// began before the checkpoint still reads its own version after it.
TEST_F(TransactionTest, TablesChangeOnlyAtTheCheckpointAndSnapshotsOutliveIt) {
  auto log = std::make_unique<TzdJournalLog>(bm.get(), u"/db/", "1.n$2", 64 << 20);
  log->Create();
  zdSetFolderJournal(bm.get(), u"/db/", [&](TzdBaseTransaction*) -> TzdBaseJournalEngine* {
    auto* journal = zdCreate<Tzd1xCommitJournalEngine>(u"/db/1.n$2");
    journal->SetLog(log.get());
    return journal;
  });
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  EXPECT_NE(BodyOnDisk("/db/t.tbl", 2), 1) << "the table's first commit waits in the journal";
  ASSERT_TRUE(log->Checkpoint());
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 1);

  TTransPtr reader = Begin(true);
  EXPECT_EQ(Read(f, reader.get(), 2), 1);
  for (uint8_t body : {5, 6}) {
    TTransPtr t = Begin();
    Write(f, t.get(), 2, body);
    t->Commit();
  }
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 1) << "no commit wrote into the table";
  EXPECT_EQ(Read(f, nullptr, 2), 6);
  const uint64_t checkpoints = log->GetCheckpointCount();
  ASSERT_TRUE(log->Checkpoint());
  EXPECT_EQ(log->GetCheckpointCount(), checkpoints + 1);
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 6) << "the latest image of the block";
  EXPECT_EQ(log->GetEnd(), kzdJournalHeaderSize) << "the journal started again";
  EXPECT_EQ(Read(f, reader.get(), 2), 1) << "the snapshot keeps its version";
  EXPECT_EQ(Read(f, nullptr, 2), 6);
  reader.reset();
  for (auto& file : files) RemoveAndClose(file.get());
  files.clear();
  zdSetFolderJournal(bm.get(), u"/db/", {});
  log.reset();
  EXPECT_FALSE(zdGetFatalError());
}

class SnapshotTest : public TransactionTest, public ::testing::WithParamInterface<int> {};

TEST_P(SnapshotTest, ASnapshotThatReadOneOfTwoFilesSeesTheOldStateOfBoth) {
  TzdBaseFile* a = NewTable(u"/db/a.tbl", 4, 1);
  TzdBaseFile* b = NewTable(u"/db/b.tbl", 4, 1);
  int32_t copies = 0;
  a->fiSnapshotBlockCount = &copies;
  b->fiSnapshotBlockCount = &copies;
  // The snapshot under test takes number GetParam().
  std::vector<TTransPtr> snapshots;
  for (int i = 0; i <= GetParam(); ++i) snapshots.push_back(Begin(true));
  TzdBaseTransaction* s = snapshots.back().get();
  ASSERT_EQ(s->GetSnapshotID(), GetParam());
  TTransPtr blind = Begin(true);  // looks at neither file before the commit

  EXPECT_EQ(Read(a, s, 1), 1);
  TTransPtr t = Begin();
  Write(a, t.get(), 1, 2);
  Write(b, t.get(), 2, 2);
  t->Commit();

  EXPECT_EQ(Read(a, s, 1), 1);
  EXPECT_EQ(Read(b, s, 2), 1);
  EXPECT_EQ(Read(a, blind.get(), 1), 2);
  EXPECT_EQ(Read(b, blind.get(), 2), 2);
  EXPECT_EQ(Read(a, nullptr, 1), 2);
  EXPECT_EQ(Read(b, nullptr, 2), 2);
  // Blocks 1 and 2 and both headers keep their old content for the snapshot.
  EXPECT_EQ(copies, 4);
  const std::pair<TzdBaseFile*, TzdBlockNumber> kept[] = {{a, 0}, {a, 1}, {b, 0}, {b, 2}};
  for (const auto& [file, block] : kept) {
    ASSERT_NE(bm->FindEntry(file, block), nullptr);
    EXPECT_TRUE(bm->FindEntry(file, block)->HasSnapShots()) << block;
  }

  snapshots.clear();
  blind.reset();
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(bm->GetActiveSnapShotCount(), 0);
  EXPECT_EQ(a->fiSnapShotLinkHead, nullptr);
  EXPECT_EQ(b->fiSnapShotLinkHead, nullptr);
  // The snapshot lists of an entry go with its last snapshot copy.
  for (const auto& [file, block] : kept) {
    const TzdReadOnlyBlock* entry = bm->FindEntry(file, block);
    EXPECT_TRUE(entry == nullptr || !entry->HasSnapShots()) << block;
  }
}

INSTANTIATE_TEST_SUITE_P(FirstAndSecondFlagByte, SnapshotTest, ::testing::Values(0, 9));

TEST_F(TransactionTest, ACommitOfOneFileGivesNoSnapshotLinksToOthers) {
  TzdBaseFile* a = NewTable(u"/db/a.tbl", 4, 1);
  TzdBaseFile* b = NewTable(u"/db/b.tbl", 4, 1);
  TTransPtr s = Begin(true);
  EXPECT_EQ(Read(a, s.get(), 1), 1);
  TTransPtr t = Begin();
  Write(b, t.get(), 2, 2);
  t->Commit();
  EXPECT_EQ(b->fiSnapShotLinkHead, nullptr);
  EXPECT_EQ(Read(b, s.get(), 2), 2);
  // Once it has looked at b, later commits keep b's old state for it.
  t = Begin();
  Write(b, t.get(), 2, 3);
  t->Commit();
  EXPECT_EQ(Read(b, s.get(), 2), 2);
}

TEST_F(TransactionTest, ACommitTouchingOnlyBlockFiveRewritesBlockZeroWithItsLSN) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 8, 1);
  uint64_t tableWritesAtFinalize = ~0ull;
  bm->SetJournalFactory([&](TzdBaseTransaction*) {
    return zdCreate<TRecordingJournal>(&log, [&](const std::string& aCall) {
      if (aCall == "finalize") tableWritesAtFinalize = fs.Count(zdosOpWrite);
    });
  });
  const uint64_t writesBefore = fs.Count(zdosOpWrite);
  fs.SetRecording(true);
  TTransPtr t = Begin();
  const TzdLSN lsn = t->GetLSN();
  Write(f, t.get(), 5, 2);
  t->Commit();

  EXPECT_EQ(LSNOnDisk("/db/t.tbl", 0), lsn);
  EXPECT_EQ(LSNOnDisk("/db/t.tbl", 5), lsn);
  EXPECT_EQ(bm->FindEntry(f, 0)->GetLSN(), lsn);
  // Block 0 is journalled like every other block, before anything is written.
  const std::string l = std::to_string(lsn);
  EXPECT_EQ(log, (std::vector<std::string>{"prepare", "add t.tbl 5 lsn " + l, "add t.tbl 0 lsn " + l, "finalize",
                                           "free"}));
  EXPECT_EQ(tableWritesAtFinalize, writesBefore);
  std::vector<uint64_t> written;
  bool synced = false;
  for (const TzdosFileOpRecord& r : fs.Records()) {
    if (r.Path != "/db/t.tbl") continue;
    if (r.Op == zdosOpWrite) written.push_back(r.Offset / 4096);
    if (r.Op == zdosOpSync) synced = true;
  }
  EXPECT_EQ(written, (std::vector<uint64_t>{5, 0}));
  EXPECT_TRUE(synced) << "a journalled commit brings the file to the device";
}

TEST_F(TransactionTest, TheJournalCoversNonTemporaryFilesOnly) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TzdBaseFile* m = NewTable(u"/db/memory", 4, 1, {zdfaTemporary});
  RecordJournals();
  TTransPtr t = Begin();
  Write(m, t.get(), 2, 3);
  t->Commit();
  EXPECT_TRUE(log.empty()) << "a commit of temporary blocks needs no journal";
  EXPECT_EQ(Read(m, nullptr, 2), 3);

  t = Begin();
  Write(m, t.get(), 1, 4);
  Write(f, t.get(), 1, 4);
  t->Commit();
  const std::string l = std::to_string(bm->FindEntry(f, 1)->GetLSN());
  EXPECT_EQ(log, (std::vector<std::string>{"prepare", "add t.tbl 1 lsn " + l, "add t.tbl 0 lsn " + l, "finalize",
                                           "free"}));
}

TEST_F(TransactionTest, BlocksChangedBackToWhatTheyWereAreNeitherJournalledNorWritten) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 8, 1);
  TzdBaseFile* g = NewTable(u"/db/u.tbl", 4, 1);
  const TzdLSN before = LSNOnDisk("/db/u.tbl", 0);
  RecordJournals();
  fs.SetRecording(true);
  TTransPtr t = Begin();
  const TzdLSN lsn = t->GetLSN();
  Write(f, t.get(), 3, 1);  // what it held already
  Write(f, t.get(), 5, 2);
  Write(g, t.get(), 1, 7);
  Write(g, t.get(), 1, 1);  // and back
  t->Commit();

  const std::string l = std::to_string(lsn);
  EXPECT_EQ(log, (std::vector<std::string>{"prepare", "add t.tbl 5 lsn " + l, "add t.tbl 0 lsn " + l, "finalize",
                                           "free"}));
  std::vector<std::string> written;
  for (const TzdosFileOpRecord& r : fs.Records()) {
    if (r.Op == zdosOpWrite) written.push_back(r.Path + " " + std::to_string(r.Offset / 4096));
  }
  EXPECT_EQ(written, (std::vector<std::string>{"/db/t.tbl 5", "/db/t.tbl 0"}));
  EXPECT_EQ(LSNOnDisk("/db/u.tbl", 0), before) << "a file of which nothing changed keeps its LSN";
  EXPECT_EQ(Read(f, nullptr, 3), 1);
  EXPECT_EQ(Read(g, nullptr, 1), 1);
  EXPECT_EQ(bm->FindEntry(f, 3)->GetTrans(), nullptr);

  // The block dropped from that commit changes in the next one as usual.
  t = Begin();
  Write(f, t.get(), 3, 4);
  t->Commit();
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 3), 4);
}

TEST_F(TransactionTest, ADiscardedBlockIsNotWrittenAndReadsEmpty) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 6, 1);
  fs.SetRecording(true);
  TTransPtr t = Begin();
  bm->DiscardBlock(f, 4, t.get());
  TzdReleaseMethod release;
  void* added = bm->AddBlock(f, t.get(), 6, release);
  FillBlock(added, 6, 8);
  release(added);
  bm->DiscardBlock(f, 6, t.get());
  EXPECT_EQ(Read(f, t.get(), 4), 0);
  t->Commit();
  for (const TzdosFileOpRecord& r : fs.Records()) {
    if (r.Path == "/db/t.tbl" && r.Op == zdosOpWrite) {
      EXPECT_EQ(r.Offset, 0u) << "only block 0 is written";
    }
  }
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 4), 1) << "the file keeps the old bytes";
  EXPECT_EQ(Read(f, nullptr, 4), 0);
  EXPECT_EQ(Read(f, nullptr, 6), 0);
}

TEST_F(TransactionTest, AWriteThroughFileCommitsWhenItsCopiesWouldSpill) {
  struct TCase {
    bool Nested;
  };
  for (const TCase& c : {TCase{false}, TCase{true}}) {
    TzdBaseFile* f = NewTable(u"/db/wt.tbl", 4, 1, {zdfaTransWriteThrough});
    TTransPtr t = Begin();
    if (c.Nested) t->StartNested(false);
    Write(f, t.get(), 2, 7);
    bm->SetMaxRAM(0);
    {
      TzdCacheCaller caller(t.get());
      bm->bmRemoveExcessBlocks(true, true);
    }
    bm->SetMaxRAM(10);
    if (c.Nested) {
      // Nested: the write-through is due once back at level 0.
      EXPECT_TRUE(t->GetWriteThroughCommit());
      EXPECT_EQ(BodyOnDisk("/db/wt.tbl", 2), 1);
      t->Commit();
      EXPECT_FALSE(t->GetWriteThroughCommit());
    }
    EXPECT_EQ(BodyOnDisk("/db/wt.tbl", 2), 7) << c.Nested;
    EXPECT_EQ(LSNOnDisk("/db/wt.tbl", 0), t->GetLSN());
    EXPECT_FALSE(t->Finished()) << "the transaction goes on";
    EXPECT_EQ(f->fiTrans, t.get());
    Write(f, t.get(), 3, 8);
    t->Commit();
    EXPECT_TRUE(t->Finished());
    EXPECT_EQ(BodyOnDisk("/db/wt.tbl", 3), 8);
    t.reset();
    RemoveAndClose(f);
    files.clear();
  }
}

// Another thread's transaction may be halfway through a change: a pass
// that runs for one transaction leaves the others' copies uncommitted.
TEST_F(TransactionTest, APassForOneTransactionNeverWritesAnotherThrough) {
  TzdBaseFile* wt = NewTable(u"/db/wt.tbl", 4, 1, {zdfaTransWriteThrough});
  TzdBaseFile* other = NewTable(u"/db/other.tbl", 4, 1);
  TTransPtr t = Begin();
  Write(wt, t.get(), 2, 7);
  TTransPtr u = Begin();
  bm->SetMaxRAM(0);
  EXPECT_EQ(Read(other, u.get(), 1), 1);
  {
    TzdCacheCaller caller(u.get());
    bm->bmRemoveExcessBlocks(true, true);
  }
  bm->SetMaxRAM(10);
  EXPECT_EQ(BodyOnDisk("/db/wt.tbl", 2), 1);
  EXPECT_FALSE(t->GetWriteThroughCommit());
  t->Rollback();
  EXPECT_EQ(Read(wt, nullptr, 2), 1) << "the change was never committed";
  u->Commit();
}

TEST_F(TransactionTest, AFailedFlushSetsTheFatalStateAndKeepsTheJournal) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  RecordJournals();
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 5);
  Write(f, t.get(), 3, 5);
  fs.SetFault(TzdosFault{zdosOpWrite, 2, "/db/t.tbl", EIO});
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 9218u);
  EXPECT_TRUE(zdGetFatalError());
  EXPECT_EQ(log.back(), "free kept");
  fs.ClearFault();

  // Nothing is written any more until the engine restarts.
  TTransPtr u = Begin();
  Write(f, u.get(), 1, 6);
  const uint64_t writes = fs.Count(zdosOpWrite);
  EXPECT_EQ(RaisedCode([&] { u->Commit(); }), 15443u);
  EXPECT_EQ(fs.Count(zdosOpWrite), writes);
}

TEST_F(TransactionTest, AFailureBeforeAnythingIsWrittenHandsTheQueueBack) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 2, 5);
  TzdReleaseMethod release;
  void* added = bm->AddBlock(f, t.get(), 10, release);
  FillBlock(added, 10, 5);
  release(added);
  SetUsedBlocks(f, t.get(), 11);
  // The file cannot grow: the flush is refused before any block is written.
  fs.SetFault(TzdosFault{zdosOpAllocate, 1, "/db/t.tbl", ENOSPC});
  const uint64_t writes = fs.Count(zdosOpWrite);
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 9218u);
  fs.ClearFault();
  EXPECT_FALSE(zdGetFatalError());
  EXPECT_EQ(fs.Count(zdosOpWrite), writes);
  EXPECT_EQ(f->fiUsedBlocks, 4u);
  EXPECT_EQ(bm->FindEntry(f, 10), nullptr);
  const int64_t reads = bm->bmBlocksRead.load();
  EXPECT_EQ(Read(f, nullptr, 2), 1) << "read again from the file";
  EXPECT_EQ(bm->bmBlocksRead.load(), reads + 1);
  t->Rollback();

  t = Begin();
  Write(f, t.get(), 2, 6);
  t->Commit();
  EXPECT_EQ(BodyOnDisk("/db/t.tbl", 2), 6);
}

// Records what a flush reports.
class TRecordingReplicationLog : public TzdBaseReplicationLog {
 public:
  explicit TRecordingReplicationLog(std::vector<std::string>* aLog) : Log(aLog) {}
  void BeginTrans(TzdLSN aLSN) override { Log->push_back("begin " + std::to_string(aLSN)); }
  void EndTrans() override { Log->push_back("end"); }
  void BeginFile(const std::u16string& aAlias, const std::u16string& aTable, const std::u16string& aFileName,
                 TzdBlockSize aBlockSize) override {
    Log->push_back("file " + zdUtf16ToUtf8(aAlias) + " " + zdUtf16ToUtf8(aTable) + " " + zdUtf16ToUtf8(aFileName) +
                   " " + std::to_string(aBlockSize));
  }
  void EndFile() override { Log->push_back("end file"); }
  void WriteBlock(TzdBlockNumber aBlockNumber, const void* aBlock, TzdLSN) override {
    Log->push_back("block " + std::to_string(aBlockNumber) + " body " + std::to_string(BodyOf(aBlock)));
  }
  std::vector<std::string>* Log;
};

TEST_F(TransactionTest, TheReplicationLogHearsOfTheFilesThatAskForIt) {
  TzdBaseFile* logged = NewTable(u"/db/a.tbl", 4, 1, {zdfaReplicationLog});
  logged->fiLogAlias = u"alias";
  logged->fiLogTable = u"table";
  logged->fiLogFile = u"a";
  TzdBaseFile* quiet = NewTable(u"/db/b.tbl", 4, 1);
  bm->SetReplicationLog(zdCreate<TRecordingReplicationLog>(&log));
  TTransPtr t = Begin();
  const std::string lsn = std::to_string(t->GetLSN());
  Write(logged, t.get(), 2, 5);
  Write(quiet, t.get(), 2, 5);
  t->Commit();
  EXPECT_EQ(log, (std::vector<std::string>{"begin " + lsn, "file alias table a 0", "block 2 body 5",
                                           "block 0 body 0", "end file", "end"}));
}

TEST_F(TransactionTest, AFailedPreparationTakesTheContentASnapshotKeptBack) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 4, 1);
  TTransPtr s = Begin(true);
  EXPECT_EQ(Read(f, s.get(), 3), 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 3, 5);
  TzdReleaseMethod release;
  void* added = bm->AddBlock(f, t.get(), 10, release);
  FillBlock(added, 10, 5);
  release(added);
  fs.SetFault(TzdosFault{zdosOpAllocate, 1, "/db/t.tbl", ENOSPC});
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 9218u);
  fs.ClearFault();
  const int64_t reads = bm->bmBlocksRead.load();
  EXPECT_EQ(Read(f, nullptr, 3), 1);
  EXPECT_EQ(Read(f, s.get(), 3), 1);
  EXPECT_EQ(bm->bmBlocksRead.load(), reads) << "the snapshot's copy held what the file holds";
  t->Rollback();
}

// ---------------------------------------------------------------------------
// Power cuts

// A cache of 1 MB that spills into the temporary storage a buffer manager
// has by default: the chunked one, its file made in "/spill" by the first
// spill.
class SpillTest : public CacheFixture {
 protected:
  static constexpr uint32_t kBlocks = 1025;  // 4 MB of blocks after block 0

  void SetUp() override {
    CacheFixture::SetUp();
    zdStartupUnit(zdseTemporaryStorageChunkedUnit);
    disk.AddDirectory("/spill");
    bm.reset(zdCreate<TzdBufferManager>(u"/spill"));
    bm->SetMaxRAM(1);
  }
  void TearDown() override {
    CacheFixture::TearDown();
    zdShutdownUnit(zdseTemporaryStorageChunkedUnit);
  }

  int32_t MappedPages() {
    return bm->GetListPages(cbsMapped, false, true) + bm->GetListPages(cbsMapped, true, true);
  }
  int32_t Budget() { return bm->GetMaxPages(cbsMapped, false) + bm->GetMaxPages(cbsMapped, true); }
  // A commit of kept blocks whose flush fails at the table's write
  // aFailingWrite: nothing is left in the cache or the temporary storage,
  // and the journal's recovery brings the table whole.
  void JournalRecoversAFailedFlush(uint64_t aFailingWrite);
  static uint8_t Body(TzdBlockNumber aBlock, uint8_t aSeed) { return static_cast<uint8_t>(aSeed + aBlock * 7); }

  // Blocks 1 .. kBlocks - 1 of the table (block 1 exists, the others are
  // added) get bodies of aSeed in aTrans; the most memory the cache's used
  // lists held on the way.
  int32_t Fill(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, uint8_t aSeed) {
    int32_t most = 0;
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
      TzdReleaseMethod release;
      void* b = n == 1 ? bm->GetBlock(aFile, aTrans, n, true, release) : bm->AddBlock(aFile, aTrans, n, release);
      FillBlock(b, n, Body(n, aSeed));
      release(b);
      most = std::max(most, MappedPages());
    }
    SetUsedBlocks(aFile, aTrans, kBlocks);
    return most;
  }

  // Every block of the table holds aSeed's bodies, on the device and read
  // through the cache.
  void ExpectWhole(TzdBaseFile* aFile, uint8_t aSeed) {
    const std::vector<uint8_t> disk = OnDisk("/db/t.tbl");
    ASSERT_GE(disk.size(), size_t{kBlocks} * 4096);
    int wrong = 0;
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
      if (disk[n * 4096 + kzdBlockCommonHeaderSize] != Body(n, aSeed)) ++wrong;
      if (Read(aFile, nullptr, n) != Body(n, aSeed)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(aFile->fiUsedBlocks, kBlocks);
  }
};

TEST_F(SpillTest, ATransactionManyTimesTheBudgetSpillsAndCommitsWhole) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  EXPECT_EQ(bm->GetTempStoreSize(), 0) << "no storage file before the first spill";
  TTransPtr t = Begin();
  const int32_t most = Fill(f, t.get(), 3);
  EXPECT_LE(most, Budget() + 2) << "the copies went to the temporary storage";
  EXPECT_GT(bm->GetTempStore()->GetInUse(), int64_t{kBlocks - 1 - 2 * 256} * 4096);
  EXPECT_EQ(Read(f, t.get(), 5), Body(5, 3)) << "a spilled copy is read back";
  EXPECT_EQ(Read(f, nullptr, 1), 1) << "others still see the committed content";
  t->Commit();
  EXPECT_LE(MappedPages(), Budget() + 2) << "the commit and its flush stay within the budget too";
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0) << "the flush took every block back";
  ExpectWhole(f, 3);
}

TEST_F(SpillTest, AFailingSpillFailsTheChangeAndTheRollbackLeavesNothing) {
  // A full device is no failure of the change: the cache only runs over
  // its budget (the last case, since the storage then refuses spills for
  // a while without trying).
  const struct {
    TzdosFault Fault;
    const char* What;
    bool Fails;
  } cases[] = {
      {{zdosOpOpen, 1, "/spill", EACCES}, "the storage's file cannot be made", true},
      {{zdosOpWrite, 1, "/spill", EIO}, "the first spill", true},
      {{zdosOpWrite, 300, "/spill", EIO}, "a later spill", true},
      {{zdosOpWrite, 1, "/spill", ENOSPC}, "a full device", false},
  };
  for (const auto& c : cases) {
    TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
    const size_t size = OnDisk("/db/t.tbl").size();
    const uint64_t injected = fs.FaultsInjected();
    fs.SetFault(c.Fault);
    TTransPtr t = Begin();
    uint32_t code = 0;
    try {
      Fill(f, t.get(), 3);
    } catch (const EzdBaseException& e) {
      code = e.GetErrorCode();
    }
    fs.ClearFault();
    EXPECT_EQ(fs.FaultsInjected(), injected + 1) << c.What;
    if (c.Fails) {
      EXPECT_NE(code, 0u) << c.What << ": the change that needed the spill fails";
    } else {
      EXPECT_EQ(code, 0u) << c.What << ": the change goes on over the budget";
    }
    t->Rollback();
    EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0) << c.What;
    EXPECT_EQ(OnDisk("/db/t.tbl").size(), size) << c.What;
    EXPECT_EQ(f->fiUsedBlocks, 2u) << c.What;
    EXPECT_EQ(Read(f, nullptr, 1), 1) << c.What;
    EXPECT_EQ(bm->FindEntry(f, 2), nullptr) << c.What;

    // The storage serves the next transaction.
    t = Begin();
    Fill(f, t.get(), 9);
    t->Commit();
    ExpectWhole(f, 9);
    t.reset();
    RemoveAndClose(f);
    files.clear();
  }
}

TEST_F(SpillTest, ASpillThatFailsAfterACommitOrARollbackDoesNotFailIt) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  TzdBaseFile* g = NewTable(u"/db/g.tbl", 8, 1);
  // The copies of u fill the budget; once t's commit is made, the cache
  // tries to make room by spilling them, which fails from now on.
  TTransPtr u = Begin();
  Fill(f, u.get(), 5);
  TTransPtr t = Begin();
  for (TzdBlockNumber n = 1; n < 8; ++n) Write(g, t.get(), n, 6);
  SetUsedBlocks(g, t.get(), 8);
  const uint64_t injected = fs.FaultsInjected();
  fs.SetFault({zdosOpWrite, 1, "/spill", EIO, false, true});
  bm->SetMaxRAM(0);
  t->Commit();
  EXPECT_GT(fs.FaultsInjected(), injected);
  u->Rollback();
  fs.ClearFault();
  bm->SetMaxRAM(1);
  EXPECT_FALSE(zdGetFatalError());
  for (TzdBlockNumber n = 1; n < 8; ++n) EXPECT_EQ(BodyOnDisk("/db/g.tbl", n), 6);
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0);
  EXPECT_EQ(Read(f, nullptr, 1), 1);
  EXPECT_EQ(f->fiUsedBlocks, 2u);
}

// A block new in a transaction whose only copy went to the temporary storage
// leaves the cache with its entry: the file keeps its slot. Every block
// then has exactly one of an entry and a kept slot, the transaction still
// counts it, and every way of reaching it makes its objects again.
TEST_F(SpillTest, BlocksKeptOnlyInTheTemporaryStorageFollowTheLevelsAndCommitWhole) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  TTransPtr t = Begin();
  Fill(f, t.get(), 3);
  const int32_t kept = f->fiSpilled.GetCount();
  EXPECT_GT(kept, int32_t{kBlocks / 2}) << "most added blocks left the cache";
  EXPECT_EQ(bm->GetEntryCount() + kept, int32_t{kBlocks});
  EXPECT_EQ(t->GetBlockCount(), kBlocks) << "a kept block still counts for its transaction";
  EXPECT_EQ(Read(f, nullptr, 700), 0) << "another transaction sees a block new in this one as empty";

  std::vector<uint8_t> want(kBlocks);
  for (TzdBlockNumber n = 1; n < kBlocks; ++n) want[n] = Body(n, 3);
  // A nested level changes kept blocks and is rolled back; another changes
  // others and commits; level 0 changes some again, one after reading it.
  t->StartNested(true);
  for (TzdBlockNumber n = 2; n < 60; ++n) Write(f, t.get(), n, 40);
  t->Rollback();
  t->StartNested(true);
  for (TzdBlockNumber n = 100; n < 160; ++n) {
    Write(f, t.get(), n, 50);
    want[n] = 50;
  }
  t->Commit();
  for (TzdBlockNumber n = 300; n < 320; ++n) {
    EXPECT_EQ(Read(f, t.get(), n), Body(n, 3));
    Write(f, t.get(), n, 60);
    want[n] = 60;
  }
  EXPECT_EQ(bm->GetEntryCount() + f->fiSpilled.GetCount(), int32_t{kBlocks});
  EXPECT_EQ(t->GetBlockCount(), kBlocks);
  int wrong = 0;
  for (TzdBlockNumber n = 1; n < kBlocks; ++n) wrong += Read(f, t.get(), n) != want[n] ? 1 : 0;
  EXPECT_EQ(wrong, 0) << "the transaction reads its own changes back";
  EXPECT_GT(f->fiSpilled.GetCount(), int32_t{kBlocks / 2}) << "the blocks read leave again";
  t->Commit();

  EXPECT_EQ(f->fiSpilled.GetCount(), 0);
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0) << "the flush took every slot back";
  const auto expectWhole = [&](TzdBaseTransaction* aTrans, const char* aWhat) {
    const std::vector<uint8_t> disk = OnDisk("/db/t.tbl");
    ASSERT_GE(disk.size(), size_t{kBlocks} * 4096) << aWhat;
    int wrongHere = 0;
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
      if (disk[n * 4096 + kzdBlockCommonHeaderSize] != want[n]) ++wrongHere;
      if (Read(f, aTrans, n) != want[n]) ++wrongHere;
    }
    EXPECT_EQ(wrongHere, 0) << aWhat;
    EXPECT_EQ(f->fiUsedBlocks, kBlocks) << aWhat;
  };
  TTransPtr u = Begin();
  expectWhole(u.get(), "a second transaction");
  u->Rollback();
  u.reset();

  // Registered again from the device alone.
  RemoveAndClose(f);
  f->OpenFile(omReadWrite, smExclusive, false, false);
  u = Begin();
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  ASSERT_EQ(bm->AddFile(f, u.get(), readOnly, header, release, false, {}), 0);
  release(header);
  expectWhole(u.get(), "after reopening");
  u->Rollback();
}

TEST_F(SpillTest, ARolledBackTransactionLeavesNoKeptBlockAndTheFileAsItWas) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  const std::vector<uint8_t> before = OnDisk("/db/t.tbl");
  TTransPtr t = Begin();
  Fill(f, t.get(), 3);
  ASSERT_GT(f->fiSpilled.GetCount(), 0);
  t->StartNested(true);
  for (TzdBlockNumber n = 2; n < 40; ++n) Write(f, t.get(), n, 40);
  t->Commit();
  t->Rollback();
  EXPECT_TRUE(t->Finished());
  EXPECT_EQ(f->fiSpilled.GetCount(), 0);
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0);
  EXPECT_EQ(OnDisk("/db/t.tbl"), before);
  EXPECT_EQ(f->fiUsedBlocks, 2u);
  EXPECT_EQ(bm->FindEntry(f, 500), nullptr);
  EXPECT_EQ(Read(f, nullptr, 1), 1);
}

// A kept block whose slot cannot be read back: the fetch (or the commit,
// whose journal reads every slot) fails, the transaction stays whole, and
// its rollback leaves nothing.
TEST_F(SpillTest, AKeptBlockThatCannotBeReadBackFailsTheUseAndKeepsTheTransaction) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  const std::vector<uint8_t> before = OnDisk("/db/t.tbl");
  std::vector<std::string> log;
  bm->SetJournalFactory([&log](TzdBaseTransaction*) { return zdCreate<TRecordingJournal>(&log); });
  TTransPtr t = Begin();
  Fill(f, t.get(), 3);
  TzdBlockTmpNum slot = 0;
  ASSERT_TRUE(f->fiSpilled.Find(500, slot)) << "block 500 is kept";

  fs.SetFault({zdosOpRead, 1, "/spill", EIO});
  EXPECT_NE(RaisedCode([&] { Read(f, t.get(), 500); }), 0);
  fs.ClearFault();
  EXPECT_EQ(Read(f, t.get(), 500), Body(500, 3)) << "the block is read at the next try";
  EXPECT_EQ(t->GetBlockCount(), kBlocks);

  ASSERT_GT(f->fiSpilled.GetCount(), 0);
  fs.SetFault({zdosOpRead, 1, "/spill", EIO});
  EXPECT_NE(RaisedCode([&] { t->Commit(); }), 0);
  fs.ClearFault();
  EXPECT_FALSE(t->Finished());
  EXPECT_FALSE(zdGetFatalError());
  EXPECT_EQ(OnDisk("/db/t.tbl"), before) << "nothing was written";
  EXPECT_EQ(t->GetBlockCount(), kBlocks);
  EXPECT_EQ(Read(f, t.get(), 700), Body(700, 3));
  t->Rollback();
  EXPECT_EQ(f->fiSpilled.GetCount(), 0);
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0);
  EXPECT_EQ(OnDisk("/db/t.tbl"), before);
  EXPECT_EQ(Read(f, nullptr, 1), 1);
}

// The commit queues kept blocks without making entries for them; until
// the flush has written them, readers and a second transaction's changes
// find the committed content in the slots, and the flush writes the newest.
TEST_F(SpillTest, KeptBlocksAreQueuedWithoutEntriesAndReadBeforeTheFlush) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  TTransPtr t = Begin();
  Fill(f, t.get(), 3);
  ASSERT_GT(f->fiSpilled.GetCount(), int32_t{kBlocks / 2});
  std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
  bm->CommitTransaction(t.get(), list.get(), false);
  EXPECT_LT(bm->GetEntryCount(), int32_t{kBlocks / 2}) << "no entry was made for a kept block";
  ASSERT_NE(f->fiPendingWrites, nullptr);

  // Before the flush: a reader (block 500), a second transaction that
  // changes a block read first (500) and one not read before (600), and
  // commits, its flush list waiting too.
  EXPECT_EQ(Read(f, nullptr, 500), Body(500, 3));
  EXPECT_EQ(Read(f, nullptr, 501), Body(501, 3));
  TTransPtr u = Begin();
  Write(f, u.get(), 500, 77);
  Write(f, u.get(), 600, 78);
  std::unique_ptr<TzdFlushList, TzdFreeDeleter> second(zdCreate<TzdFlushList>());
  bm->CommitTransaction(u.get(), second.get(), false);
  EXPECT_EQ(Read(f, nullptr, 600), 78);

  list->Flush(false);
  list.reset();
  t->GetTransLevel()->Free();
  second->Flush(false);
  second.reset();
  u->GetTransLevel()->Free();
  const TzdReadOnlyBlock* stood = bm->FindEntry(f, 500);
  EXPECT_TRUE(stood != nullptr && !stood->robUnwritten.load()) << "the entry that stood for the write may go now";
  EXPECT_EQ(f->fiPendingWrites, nullptr) << "the writes went with the last one written";
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0);
  const std::vector<uint8_t> disk = OnDisk("/db/t.tbl");
  ASSERT_GE(disk.size(), size_t{kBlocks} * 4096);
  int wrong = 0;
  for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
    const uint8_t want = n == 500 ? 77 : n == 600 ? 78 : Body(n, 3);
    if (disk[n * 4096 + kzdBlockCommonHeaderSize] != want || Read(f, nullptr, n) != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// A block made new again (a free block handed out) comes cleared past the
// common header whatever content its entry holds: the committed content
// waiting in a pending write (no entry), an entry still cached, or this
// transaction's own copy. A format that sets only its own fields leaves
// nothing of the block's earlier life to reach the file.
TEST_F(SpillTest, ABlockMadeNewAgainComesClearedWhateverItsEntryHolds) {
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  TTransPtr t = Begin();
  Fill(f, t.get(), 3);
  std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
  bm->CommitTransaction(t.get(), list.get(), false);
  ASSERT_NE(f->fiPendingWrites, nullptr);
  ASSERT_EQ(bm->FindEntry(f, 600), nullptr) << "the content of 600 waits in the pending write only";
  EXPECT_EQ(Read(f, nullptr, 500), Body(500, 3));
  ASSERT_NE(bm->FindEntry(f, 500), nullptr);

  TTransPtr u = Begin();
  Write(f, u.get(), 700, 9);
  struct TCase {
    const char* What;
    TzdBlockNumber Block;
  };
  const uint32_t usable = f->fiBlockSizeBytes;
  for (const TCase& c : {TCase{"content in a pending write", 600}, TCase{"a cached entry", 500},
                         TCase{"the transaction's own copy", 700}}) {
    SCOPED_TRACE(c.What);
    TzdReleaseMethod release;
    auto* b = static_cast<uint8_t*>(bm->AddBlock(f, u.get(), c.Block, release));
    const uint8_t* left = std::find_if(b + kzdBlockCommonHeaderSize, b + usable, [](uint8_t x) { return x != 0; });
    EXPECT_EQ(static_cast<uint32_t>(left - b), usable) << "an old byte is left";
    zdSetBlockSignature(b, zdSignature("NEW!"));
    zdSetBlockThisBlock(b, c.Block);
    void* p = b;
    release(p);
  }
  std::unique_ptr<TzdFlushList, TzdFreeDeleter> second(zdCreate<TzdFlushList>());
  bm->CommitTransaction(u.get(), second.get(), false);
  list->Flush(false);
  list.reset();
  t->GetTransLevel()->Free();
  second->Flush(false);
  second.reset();
  u->GetTransLevel()->Free();

  const std::vector<uint8_t> disk = OnDisk("/db/t.tbl");
  for (const TzdBlockNumber n : {500u, 600u, 700u}) {
    ASSERT_GE(disk.size(), size_t{n + 1} * 4096);
    const auto block = disk.begin() + n * 4096;
    EXPECT_EQ(zdBlockSignature(&*block), zdSignature("NEW!")) << n;
    EXPECT_EQ(static_cast<uint32_t>(std::count(block + kzdBlockCommonHeaderSize, block + usable, 0)),
              usable - kzdBlockCommonHeaderSize)
        << "block " << n << " on disk";
  }
}

// A second commit with kept blocks while the first one's writes still wait
// for their flush gets committed entries for them; both flushes then write
// everything, in either order.
TEST_F(SpillTest, ASecondCommitWithKeptBlocksBeforeTheFirstFlushWritesToo) {
  for (const bool secondFirst : {false, true}) {
    TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
    TTransPtr t = Begin();
    Fill(f, t.get(), 3);
    std::unique_ptr<TzdFlushList, TzdFreeDeleter> first(zdCreate<TzdFlushList>());
    bm->CommitTransaction(t.get(), first.get(), false);
    ASSERT_NE(f->fiPendingWrites, nullptr);

    TTransPtr u = Begin();
    constexpr TzdBlockNumber kMore = 2 * kBlocks;
    for (TzdBlockNumber n = kBlocks; n < kMore; ++n) {
      TzdReleaseMethod release;
      void* b = bm->AddBlock(f, u.get(), n, release);
      FillBlock(b, n, Body(n, 5));
      release(b);
    }
    SetUsedBlocks(f, u.get(), kMore);
    ASSERT_GT(f->fiSpilled.GetCount(), 0) << "the second transaction keeps blocks too";
    std::unique_ptr<TzdFlushList, TzdFreeDeleter> second(zdCreate<TzdFlushList>());
    bm->CommitTransaction(u.get(), second.get(), false);
    EXPECT_EQ(f->fiSpilled.GetCount(), 0);

    if (secondFirst) std::swap(first, second);
    first->Flush(false);
    second->Flush(false);
    first.reset();
    second.reset();
    t->GetTransLevel()->Free();
    u->GetTransLevel()->Free();
    EXPECT_EQ(f->fiPendingWrites, nullptr) << secondFirst;
    EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0) << secondFirst;
    const std::vector<uint8_t> disk = OnDisk("/db/t.tbl");
    ASSERT_GE(disk.size(), size_t{kMore} * 4096);
    int wrong = 0;
    for (TzdBlockNumber n = 1; n < kMore; ++n) {
      const uint8_t want = n < kBlocks ? Body(n, 3) : Body(n, 5);
      if (disk[n * 4096 + kzdBlockCommonHeaderSize] != want || Read(f, nullptr, n) != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << secondFirst;
    EXPECT_EQ(f->fiUsedBlocks, kMore) << secondFirst;
    t.reset();
    u.reset();
    RemoveAndClose(f);
    files.clear();
  }
}

// The journal holds the after images of kept blocks: a commit whose table
// writes (by the journal, when the file closes) fail is recovered whole
// from it.
TEST_F(SpillTest, TheJournalRecordsKeptBlocksForTheRecovery) { JournalRecoversAFailedFlush(1); }
// A write among the kept blocks fails: those written stay, the rest are
// handed back with their slots.
TEST_F(SpillTest, AFlushFailingAmongKeptBlocksIsRecoveredToo) { JournalRecoversAFailedFlush(kBlocks / 3); }

void SpillTest::JournalRecoversAFailedFlush(uint64_t aFailingWrite) {
  auto journalLog = std::make_unique<TzdJournalLog>(bm.get(), u"/db/", "1.n$2", 64 << 20);
  journalLog->Create();
  // Two blocks of the journal a read, so two a write: the failing write
  // falls among the table's writes, not past the last.
  journalLog->SetCopyStretchBytes(10000);
  zdSetFolderJournal(bm.get(), u"/db/", [&](TzdBaseTransaction*) -> TzdBaseJournalEngine* {
    auto* journal = zdCreate<Tzd1xCommitJournalEngine>(u"/db/1.n$2");
    journal->SetLog(journalLog.get());
    return journal;
  });
  TzdBaseFile* f = NewTable(u"/db/t.tbl", 2, 1);
  TTransPtr t = Begin();
  Fill(f, t.get(), 3);
  ASSERT_GT(f->fiSpilled.GetCount(), 0);
  fs.SetFault({zdosOpWrite, aFailingWrite, "/db/t.tbl", EIO, false, true});
  // The commit writes nothing into the table: it stands once the journal
  // holds it, and the journal keeps its blocks.
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 0u);
  EXPECT_FALSE(zdGetFatalError());
  EXPECT_EQ(f->fiPendingWrites, nullptr) << "nothing waits to be written by a flush";
  t.reset();
  // The table's writes come with its close, which fails.
  for (auto& file : files) RemoveAndClose(file.get());
  EXPECT_TRUE(zdGetFatalError());
  EXPECT_EQ(bm->GetTempStore()->GetInUse(), 0);
  files.clear();
  zdSetFolderJournal(bm.get(), u"/db/", {});
  journalLog.reset();
  fs.ClearFault();
  bm.reset();
  zdSetFatalError(false);
  Tzd1xJournalEngine::Check(u"", u"/db");
  const std::vector<uint8_t> disk = OnDisk("/db/t.tbl");
  ASSERT_GE(disk.size(), size_t{kBlocks} * 4096);
  int wrong = 0;
  for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
    if (disk[n * 4096 + kzdBlockCommonHeaderSize] != Body(n, 3) || zdBlockThisBlock(disk.data() + n * 4096) != n) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(zdLoadLE32(disk.data() + zdtest::kUsedBlocksOffset), kBlocks);
  bm.reset(zdCreate<TzdBufferManager>(u"/spill"));
}

// The folder's journal over a device that loses power or fails: a
// workload of commits over two tables, cut (or failed) at one change,
// then closed, recovered as an open of the folder would, and compared with
// the states the commits left.
class PowerCutTest : public CacheFixture {
 protected:
  static constexpr uint32_t kBlocks = 6;
  // The body bytes of blocks 1 .. kBlocks - 1 of both tables.
  using TState = std::vector<uint8_t>;

  struct TRun {
    uint64_t CutAt = 0;          // cut before this change of the workload (0: none)
    const TzdosFault* Fault = nullptr;  // or fail this operation
    uint64_t Seed = 1;
    int Commits = 2;
    uint64_t CheckpointBytes = 1 << 20;
    // Frames larger than this are streamed in parts (the smallest part:
    // every record goes out on its own).
    uint64_t ChunkBytes = kzdJournalMinChunkBytes;
  };
  struct TOutcome {
    std::vector<TState> States;  // after table creation, then after each commit
    int Acknowledged = 0;        // commits that returned
    TState Recovered;
    uint64_t Changes = 0;        // changes of the workload
    uint64_t Operations = 0;     // writes and syncs of the workload
    int JournalsLeft = 0;
    bool Opens = true;
    uint64_t Checkpoints = 0;  // during the workload
  };

  static TState Snapshot(const std::vector<uint8_t>& aA, const std::vector<uint8_t>& aB) {
    TState state;
    for (const auto* file : {&aA, &aB}) {
      for (uint32_t n = 1; n < kBlocks; ++n) {
        const size_t at = size_t{n} * 4096 + kzdBlockCommonHeaderSize;
        state.push_back(at < file->size() ? (*file)[at] : 0);
      }
    }
    return state;
  }

  TOutcome Run(const TRun& aRun) {
    TzdosPowerCutFileSystem device;
    device.AddDirectory("/db");
    TzdosFaultyFileSystem faulty(device);
    TOutcome outcome;
    {
      TzdosFileSystemScope scope(faulty);
      bm.reset(zdCreate<TzdBufferManager>(u"/db"));
      auto log = std::make_unique<TzdJournalLog>(bm.get(), u"/db/", "1.n$2", aRun.CheckpointBytes);
      log->SetChunkBytes(aRun.ChunkBytes);
      log->Create();
      zdSetFolderJournal(bm.get(), u"/db/", [&](TzdBaseTransaction*) -> TzdBaseJournalEngine* {
        auto* journal = zdCreate<Tzd1xCommitJournalEngine>(u"/db/1.n$2");
        journal->SetLog(log.get());
        return journal;
      });
      TzdBaseFile* a = NewTable(u"/db/a.tbl", 4, 1);
      TzdBaseFile* b = NewTable(u"/db/b.tbl", 4, 1);
      EXPECT_TRUE(log->Checkpoint());
      std::vector<uint8_t> bodies(2 * kBlocks, 1);
      auto modelState = [&] {
        TState state;
        for (int f = 0; f < 2; ++f) {
          for (uint32_t n = 1; n < kBlocks; ++n) state.push_back(n < (f == 0 ? usedA : usedB) ? bodies[f * kBlocks + n] : 0);
        }
        return state;
      };
      usedA = usedB = 4;
      outcome.States.push_back(modelState());
      const uint64_t changes = device.ChangeCount();
      const uint64_t operations = faulty.Count(zdosOpWrite | zdosOpSync | zdosOpSyncDirectory);
      if (aRun.CutAt != 0) device.CutPowerBeforeChange(aRun.CutAt, aRun.Seed);
      if (aRun.Fault != nullptr) faulty.SetFault(*aRun.Fault);
      std::mt19937 random(static_cast<uint32_t>(aRun.Seed));
      for (int c = 0; c < aRun.Commits; ++c) {
        const uint8_t value = static_cast<uint8_t>(10 + c);
        TTransPtr t = Begin();
        try {
          // Both tables in one commit; a's blocks grow by one now and then.
          for (TzdBaseFile* file : {a, b}) {
            const int f = file == a ? 0 : 1;
            uint32_t& used = f == 0 ? usedA : usedB;
            for (uint32_t n = 1; n < used; ++n) {
              if (random() % 2 == 0) continue;
              Write(file, t.get(), n, value);
              bodies[f * kBlocks + n] = value;
            }
            if (f == 0 && used < kBlocks && random() % 2 == 0) {
              TzdReleaseMethod release;
              void* added = bm->AddBlock(file, t.get(), used, release);
              FillBlock(added, used, value);
              release(added);
              bodies[used] = value;
              ++used;
              SetUsedBlocks(file, t.get(), used);
            }
          }
          outcome.States.push_back(modelState());
          t->Commit();
          ++outcome.Acknowledged;
        } catch (const EzdBaseException&) {
          break;
        }
      }
      outcome.Checkpoints = log->GetCheckpointCount() - 1;
      for (auto& f : files) RemoveAndClose(f.get());
      files.clear();
      zdSetFolderJournal(bm.get(), u"/db/", {});
      log.reset();
      outcome.Changes = device.ChangeCount() - changes;
      outcome.Operations = faulty.Count(zdosOpWrite | zdosOpSync | zdosOpSyncDirectory) - operations;
      faulty.ClearFault();
      bm.reset();
      zdSetFatalError(false);
      if (!device.PowerIsOn()) device.PowerOn();
      try {
        Tzd1xJournalEngine::Check(u"", u"/db");
      } catch (const EzdBaseException& e) {
        ADD_FAILURE() << "recovery: " << e.what();
      }
      std::vector<uint8_t> contentA, contentB;
      device.GetContent("/db/a.tbl", contentA);
      device.GetContent("/db/b.tbl", contentB);
      outcome.Recovered = Snapshot(contentA, contentB);
      outcome.Opens = OpensWhole(contentA) && OpensWhole(contentB);
      std::vector<std::string> names;
      device.ListDirectory("/db", names);
      for (const std::string& name : names) outcome.JournalsLeft += name.ends_with(".n$2") ? 1 : 0;
    }
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
    return outcome;
  }

  // Every block the header counts is there, with its own number.
  static bool OpensWhole(const std::vector<uint8_t>& aContent) {
    if (aContent.size() < 4096) return false;
    const uint32_t used = zdLoadLE32(aContent.data() + zdtest::kUsedBlocksOffset);
    if (used == 0 || aContent.size() < size_t{used} * 4096) return false;
    for (uint32_t n = 1; n < used; ++n) {
      if (zdBlockThisBlock(aContent.data() + size_t{n} * 4096) != n) return false;
    }
    return true;
  }

  // The recovered state is the one after the last acknowledged commit, or
  // after the one in flight.
  static void ExpectBeforeOrAfter(const TOutcome& aOutcome, const std::string& aWhat) {
    const size_t last = static_cast<size_t>(aOutcome.Acknowledged);
    const bool asLast = aOutcome.Recovered == aOutcome.States[last];
    const bool asNext = last + 1 < aOutcome.States.size() && aOutcome.Recovered == aOutcome.States[last + 1];
    EXPECT_TRUE(asLast || asNext) << aWhat << ": " << last << " commits acknowledged";
    EXPECT_TRUE(aOutcome.Opens) << aWhat;
    EXPECT_EQ(aOutcome.JournalsLeft, 0) << aWhat << ": the recovery retires the journal";
  }

  uint32_t usedA = 4, usedB = 4;
};

TEST_F(CacheFixture, ConcurrentCommitsShareTheJournalAndItsCheckpoints) {
  auto log = std::make_unique<TzdJournalLog>(bm.get(), u"/db/", "1.n$2", 32768);
  log->Create();
  zdSetFolderJournal(bm.get(), u"/db/", [&](TzdBaseTransaction*) -> TzdBaseJournalEngine* {
    auto* journal = zdCreate<Tzd1xCommitJournalEngine>(u"/db/1.n$2");
    journal->SetLog(log.get());
    return journal;
  });
  constexpr int kThreads = 4, kCommits = 25;
  std::vector<TzdBaseFile*> tables;
  for (int i = 0; i < kThreads; ++i) tables.push_back(NewTable(u"/db/t" + zdUtf8ToUtf16(std::to_string(i)) + u".tbl", 4, 1));
  const uint64_t frames = log->GetFrameCount();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int c = 0; c < kCommits; ++c) {
        TTransPtr t = Begin();
        Write(tables[static_cast<size_t>(i)], t.get(), 1 + c % 3, static_cast<uint8_t>(10 + c));
        t->Commit();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(log->GetFrameCount(), frames + kThreads * kCommits);
  EXPECT_LE(log->GetSyncCount(), frames + kThreads * kCommits) << "at most one sync per commit";
  EXPECT_GT(log->GetCheckpointCount(), 1u) << "checkpoints between the commits";
  for (auto& f : files) RemoveAndClose(f.get());
  files.clear();
  zdSetFolderJournal(bm.get(), u"/db/", {});
  log.reset();
  for (int i = 0; i < kThreads; ++i) {
    const std::string path = "/db/t" + std::to_string(i) + ".tbl";
    for (TzdBlockNumber n = 1; n < 4; ++n) {
      const int last = kCommits - 1 - (kCommits - n) % 3;  // the last commit c with 1 + c % 3 == n
      EXPECT_EQ(BodyOnDisk(path, n), 10 + last) << path << " block " << n;
    }
  }
  std::vector<std::string> names;
  disk.ListDirectory("/db", names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "1.n$2"), 0) << "the journal goes with its last checkpoint";
}

TEST_F(PowerCutTest, ACutAtAnyChangeLeavesTheStateOfTheLastAcknowledgedCommitOrTheNext) {
  // Frames streamed record by record, and frames written whole.
  for (uint64_t chunk : {kzdJournalMinChunkBytes, uint64_t{1} << 20}) {
    const std::string how = chunk == kzdJournalMinChunkBytes ? "streamed: " : "whole: ";
    TRun run;
    run.ChunkBytes = chunk;
    const TOutcome whole = Run(run);
    ASSERT_EQ(whole.Acknowledged, 2);
    ASSERT_GT(whole.Changes, 8u);
    ASSERT_NE(whole.States[2], whole.States[0]);
    EXPECT_EQ(whole.Recovered, whole.States[2]) << how;
    for (uint64_t cut = 1; cut <= whole.Changes; ++cut) {
      run.CutAt = run.Seed = cut;
      ExpectBeforeOrAfter(Run(run), how + "cut before change " + std::to_string(cut));
    }
  }
}

TEST_F(PowerCutTest, ALargerWorkloadCutAtSampledChanges) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int commits = 8;
#else
  const int commits = 20;
#endif
  // Checkpoints on the way, every few commits.
  const TOutcome whole = Run({0, nullptr, 7, commits, 32768});
  ASSERT_EQ(whole.Acknowledged, commits);
  EXPECT_EQ(whole.Recovered, whole.States.back());
  EXPECT_GT(whole.Checkpoints, 0u);
  std::mt19937_64 random(11);
  for (int i = 0; i < 24; ++i) {
    const uint64_t cut = 1 + random() % whole.Changes;
    ExpectBeforeOrAfter(Run({cut, nullptr, 7, commits, 32768}), "cut before change " + std::to_string(cut));
  }
}

TEST_F(PowerCutTest, AFailingWriteOrSyncStopsTheWritesAndTheNextOpenRecovers) {
  for (uint64_t chunk : {kzdJournalMinChunkBytes, uint64_t{1} << 20}) {
    const std::string how = chunk == kzdJournalMinChunkBytes ? "streamed: " : "whole: ";
    TRun run;
    run.ChunkBytes = chunk;
    const TOutcome whole = Run(run);
    for (uint64_t nth = 1; nth <= whole.Operations; ++nth) {
      for (bool shortWrite : {false, true}) {
        const TzdosFault fault{shortWrite ? zdosOpWrite : zdosOpWrite | zdosOpSync | zdosOpSyncDirectory, nth, "",
                               EIO, shortWrite, false};
        run.Fault = &fault;
        ExpectBeforeOrAfter(Run(run), how + (shortWrite ? "short write " : "failure ") + std::to_string(nth));
      }
    }
  }
}

TEST(JournalChecksumTest, CombinedChecksumsAreTheChecksumOfTheWhole) {
  std::vector<uint8_t> bytes(20000);
  std::mt19937 random(5);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const uint32_t whole = zdJournalChecksum(bytes.data(), bytes.size());
  for (size_t split : {size_t{0}, size_t{1}, size_t{32}, size_t{4363}, size_t{8192}, bytes.size() - 1, bytes.size()}) {
    const uint32_t first = zdJournalChecksum(bytes.data(), split);
    const uint32_t second = zdJournalChecksum(bytes.data() + split, bytes.size() - split);
    EXPECT_EQ(zdJournalChecksumCombine(first, second, bytes.size() - split), whole) << "split at " << split;
  }
}

}  // namespace
