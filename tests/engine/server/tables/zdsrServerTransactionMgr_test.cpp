/*
 * Tests the transaction manager of a folder on a simulated disk whose power can be cut and whose
 * file operations can be counted or made to fail. The tests put raw file images in the folder, let
 * Check recover it, and then judge by the LSN counter of the buffer manager, by the bytes on disk
 * and by the journals left. The manager, the table files and the transactions all work on the
 * fixture's one buffer manager. Before that is replaced, the files are closed and the manager is
 * destroyed.
 */
#include "engine/server/tables/zdsrServerTransactionMgr.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/engine/storage/zdsrCacheTestSupport.h"

namespace {

using namespace zdtest;

using TMgrPtr = std::unique_ptr<TzdServerTransactionMgr, TzdFreeDeleter>;

class TransactionMgrTest : public CacheFixture {
 protected:
  // The manager gets the bare pointer of bm, so it has to be destroyed before bm is reset; the
  // loops below do so by keeping the manager local to one pass.
  TMgrPtr Mgr(const std::u16string& aPath = u"/db") {
    return TMgrPtr(zdCreate<TzdServerTransactionMgr>(bm.get(), nullptr, aPath));
  }

  // A table file of two blocks whose header carries aLSN; block 1 holds
  // the body aBody.
  static std::vector<uint8_t> Table(TzdLSN aLSN, uint8_t aBody = 1) {
    // The LSN is stamped in block 0 alone, the one the counter is derived from; block 1 begins at
    // byte 4096 and gives a body to compare after a replay.
    std::vector<uint8_t> bytes(2 * 4096, 0);
    zdSetBlockLSN(bytes.data(), aLSN);
    FillBlock(bytes.data() + 4096, 1, aBody);
    return bytes;
  }

  // The value is laid down little-endian and cut or padded with zeros to aSize. 5000 is 88 13
  // followed by zeros, so files of 7 and 9 bytes still carry it in front: a reader that ignored
  // the size would take up 5000 and be noticed.
  static std::vector<uint8_t> Config(uint64_t aValue, size_t aSize) {
    std::vector<uint8_t> bytes(aSize, 0);
    uint8_t value[8];
    zdStoreLE64(value, aValue);
    std::copy_n(value, std::min<size_t>(8, aSize), bytes.begin());
    return bytes;
  }

  // Answers 0 for a file that is missing or not exactly 8 bytes long, so a comparison with the
  // live counter, which is at least 1, fails for either.
  uint64_t ConfigValue() {
    std::vector<uint8_t> bytes = OnDisk("/db/zdTrans.cfg");
    return bytes.size() == 8 ? zdLoadLE64(bytes.data()) : 0;
  }

  // Picks the journals by their extension and returns bare names, so a caller that wants the
  // content has to put the folder in front again.
  std::vector<std::string> Journals(const std::string& aFolder = "/db") {
    std::vector<std::string> names, journals;
    disk.ListDirectory(aFolder, names);
    for (const std::string& n : names) {
      if (n.ends_with(".n$2")) journals.push_back(n);
    }
    return journals;
  }

  // A journal in the plain form: the 12-byte header and records.
  struct TRecord {
    // The length goes into a single byte of the record's header and the name into the header
    // itself, so only short names fit.
    std::string Name;
    uint32_t Block;
    // The cases use 255 for a before image and 0 for an after image.
    uint8_t Kind;
    // A record with this set is its header alone; the next record follows without the 4096 bytes
    // of an image.
    bool NoImage;
    uint8_t Body;
  };
  // Lays out the signature at 0, the complete flag at 4 and the type at 8, then the records back
  // to back from byte 12. The cases pair type 1 with after images, type 2 with before images and
  // type 0 with a mixture of both.
  static std::vector<uint8_t> PlainJournal(const char* aSignature, uint32_t aComplete, uint32_t aType,
                                           const std::vector<TRecord>& aRecords) {
    std::vector<uint8_t> bytes(12, 0);
    std::copy_n(aSignature, 4, bytes.begin());
    zdStoreLE32(bytes.data() + 4, aComplete);
    zdStoreLE32(bytes.data() + 8, aType);
    for (const TRecord& r : aRecords) {
      // The header starts as zeros, so bytes not set below stay 0; among them is byte 8, the size
      // index that one case spoils on purpose.
      std::vector<uint8_t> head(kzdJournalRecordHeaderSize, 0);
      std::copy_n("ZDJR", 4, head.begin());
      zdStoreLE32(head.data() + 4, r.Block);
      head[9] = r.Kind;
      head[10] = r.NoImage ? 1 : 0;
      head[12] = static_cast<uint8_t>(r.Name.size());
      std::copy(r.Name.begin(), r.Name.end(), head.begin() + 13);
      bytes.insert(bytes.end(), head.begin(), head.end());
      if (!r.NoImage) {
        std::vector<uint8_t> image(4096, 0);
        FillBlock(image.data(), r.Block, r.Body);
        bytes.insert(bytes.end(), image.begin(), image.end());
      }
    }
    return bytes;
  }

  // The power goes (aSeed chooses what survives), the folder's objects go
  // with it, and the folder is opened again as after a restart.
  void CrashAndReopen(TMgrPtr& aMgr, uint64_t aSeed) {
    // The cut comes before anything is closed. Closing first would be an orderly end that takes
    // the journal away, and there would be nothing left to recover.
    disk.CutPower(aSeed);
    disk.PowerOn();
    // The files are closed while the old buffer manager still exists, then the manager goes, and
    // only then is the buffer manager replaced.
    for (auto& file : files) RemoveAndClose(file.get());
    files.clear();
    aMgr.reset();
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
    // The fatal state is held by none of the objects just replaced, so it must be cleared by hand;
    // while it is set, commits are refused.
    zdSetFatalError(false);
    aMgr = Mgr();
    aMgr->Check();
  }

  // Gives a loop's next case a fresh LSN counter. Without it a case that took up 5000 would push
  // the counter past the upper bound of the cases after it. No manager may be alive on the old one
  // at the call.
  void NewBufferManager() {
    for (auto& f : files) RemoveAndClose(f.get());
    files.clear();
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
  }
};

// The tables carry 40 and 75, so the counter must reach 76; the 900 in the file of another
// extension shows whether it was wrongly counted. The upper-case extension of the second table has
// to count.
TEST_F(TransactionMgrTest, WithoutAConfigFileTheCounterPassesTheGreatestTableLSN) {
  Put("/db/a.zd1", Table(40));
  Put("/db/b.ZD1", Table(75));
  Put("/db/c.other", Table(900));
  TMgrPtr m = Mgr();
  m->Check();
  EXPECT_GE(bm->GetCurrentLSN(), 76) << "1 + the greatest LSN of the table files";
  EXPECT_LT(bm->GetCurrentLSN(), 900) << "files of another extension are no tables";
  EXPECT_TRUE(OnDisk("/db/zdTrans.cfg").empty()) << "the open makes no file";
  EXPECT_TRUE(Journals().empty()) << "the folder's journal waits for its first commit";
  // Creating the table is the commit that makes this folder a written one; without it the close
  // would save no counter.
  NewTable(u"/db/t.zd1", 3, 1);
  // Draws one number more than the commit used, so the saved value has to come from the counter
  // and not from the last LSN in a table.
  bm->GetNextLSN();
  m.reset();
  EXPECT_EQ(ConfigValue(), static_cast<uint64_t>(bm->GetCurrentLSN())) << "closing saves the counter's next number";
  EXPECT_TRUE(Journals().empty()) << "the journal goes with the folder";
}

// Both the size and the age decide. A table 60 seconds younger than the config file is tolerated,
// one 7200 seconds younger is not, so the limit lies somewhere between.
TEST_F(TransactionMgrTest, OnlyAnEightByteConfigFileNotOlderThanTheTablesIsTrusted) {
  const int64_t t = 1700000000;
  const struct {
    size_t Size;
    int64_t TableLater;  // seconds the table was written after the file
    bool Trusted;
  } cases[] = {{7, 0, false}, {8, 0, true}, {9, 0, false}, {8, 60, true}, {8, 7200, false}};
  for (const auto& c : cases) {
    NewBufferManager();
    Put("/db/a.zd1", Table(40));
    Put("/db/zdTrans.cfg", Config(5000, c.Size));
    // Both times are set explicitly because only their difference matters to the case.
    disk.SetModifyTime("/db/zdTrans.cfg", t);
    disk.SetModifyTime("/db/a.zd1", t + c.TableLater);
    TMgrPtr m = Mgr();
    m->Check();
    const std::string what = std::to_string(c.Size) + " bytes, table " + std::to_string(c.TableLater) + " s later";
    if (c.Trusted) {
      EXPECT_GE(bm->GetCurrentLSN(), 5000) << what;
    } else {
      // The two bounds tell the sources apart: from 41, which is 40 + 1, up to below 5000 the
      // number came from the tables and not from the file.
      EXPECT_GE(bm->GetCurrentLSN(), 41) << what;
      EXPECT_LT(bm->GetCurrentLSN(), 5000) << what;
    }
    EXPECT_FALSE(m->GetReadOnly()) << what;
  }
}

TEST_F(TransactionMgrTest, AFolderWhoseConfigFileCannotBeMadeIsReadOnlyAndJournalsNothing) {
  Put("/db/a.zd1", Table(40));
  // Seven bytes make the file unusable, so it would have to be written anew, and the read-only
  // mark on the next line prevents that.
  Put("/db/zdTrans.cfg", Config(5000, 7));
  disk.SetReadOnly("/db/zdTrans.cfg", true);
  TMgrPtr m = Mgr();
  m->Check();
  EXPECT_TRUE(m->GetReadOnly());
  EXPECT_GE(bm->GetCurrentLSN(), 41);
  // Read-only is no error for Check: the counter is still taken from the table, but a caller
  // asking for a journal gets null and must cope with it.
  EXPECT_EQ(m->CreateJournal(99), nullptr);
  EXPECT_TRUE(Journals().empty());
}

TEST_F(TransactionMgrTest, AMissingFolderFailsAndAFolderInMemoryHasNoJournal) {
  EXPECT_EQ(RaisedCode([&] { Mgr(u"/nowhere")->Check(); }), 10018u);
  Put("/db/file", Table(1));
  EXPECT_EQ(RaisedCode([&] { Mgr(u"/db/file")->Check(); }), 10018u) << "a file is no folder";
  TMgrPtr m = Mgr(u"");
  m->Check();
  EXPECT_GE(bm->GetCurrentLSN(), 1);
  // Null is the regular answer for a folder without a journal, the same as for a read-only one.
  EXPECT_EQ(m->CreateJournal(5), nullptr);
}

// There are three outcomes: an incomplete journal is deleted unapplied, a complete one is replayed
// and deleted, and a malformed one is left where it is with the tables untouched. None of them
// makes Check fail.
TEST_F(TransactionMgrTest, JournalsLeftInTheFolderAreReplayedOrLeftAsTheyDeserve) {
  const struct {
    const char* What;
    std::vector<uint8_t> Journal;
    bool Stays;
    uint8_t Body;  // of block 1 of a.zd1 afterwards (3 before)
  } cases[] = {
      {"incomplete", PlainJournal("ZDJH", 0, 2, {{"a.zd1", 1, 255, false, 7}}), false, 3},
      {"torn complete flag", PlainJournal("ZDJH", 0xFFFF0000u, 1, {{"a.zd1", 1, 0, false, 7}}), false, 3},
      {"complete rollback", PlainJournal("ZDJH", 0xFFFFFFFFu, 2, {{"a.zd1", 1, 255, false, 7}}), false, 7},
      {"complete commit", PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"A.ZD1", 1, 0, false, 8}}), false, 8},
      {"a new block's before image has none",
       PlainJournal("ZDJH", 0xFFFFFFFFu, 0, {{"a.zd1", 5, 255, true, 0}, {"a.zd1", 1, 0, false, 9}}), false, 9},
      {"both kinds, after images replayed",
       PlainJournal("ZDJH", 0xFFFFFFFFu, 0, {{"a.zd1", 1, 255, false, 4}, {"a.zd1", 1, 0, false, 6}}), false, 6},
      {"a table that is gone", PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"gone.zd1", 1, 0, false, 8}}), false, 3},
      {"wrong signature", PlainJournal("XXJH", 0xFFFFFFFFu, 1, {{"a.zd1", 1, 0, false, 8}}), true, 3},
      {"a name leading out", PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"../db/a.zd1", 1, 0, false, 8}}), true, 3},
      {"an absolute name", PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"/db/a.zd1", 1, 0, false, 8}}), true, 3},
      {"a bad size index",
       [] {
         auto j = PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"a.zd1", 1, 0, false, 8}});
         // Byte 20 of the file: the 12 bytes of the journal's header, then offset 8 within the
         // first record's header.
         j[12 + 8] = 5;
         return j;
       }(),
       true, 3},
      {"a torn record", [] {
         // The first record is whole and only the second loses its last 100 bytes. The block must
         // still read 3 and not 8, so the journal has to be checked to its end before any record
         // is applied.
         auto j = PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"a.zd1", 1, 0, false, 8}, {"a.zd1", 1, 0, false, 9}});
         j.resize(j.size() - 100);
         return j;
       }(), true, 3},
  };
  for (const auto& c : cases) {
    NewBufferManager();
    // The 3 differs from the body of every image in the cases, so finding it afterwards proves
    // that nothing was applied.
    Put("/db/a.zd1", Table(40, 3));
    Put("/db/17.n$2", c.Journal);
    TMgrPtr m = Mgr();
    m->Check();
    EXPECT_EQ(BodyOnDisk("/db/a.zd1", 1), c.Body) << c.What;
    std::vector<std::string> left = Journals();
    EXPECT_EQ(std::count(left.begin(), left.end(), "17.n$2"), c.Stays ? 1 : 0) << c.What;
    m.reset();
    disk.Unlink("/db/17.n$2");
  }
}

// A complete journal may hold acknowledged commits: a folder that cannot
// read it must not open on the tables without them.
TEST_F(TransactionMgrTest, AJournalThatCannotBeReadStopsTheCheckAndStays) {
  Put("/db/a.zd1", Table(40, 3));
  Put("/db/17.n$2", PlainJournal("ZDJH", 0xFFFFFFFFu, 1, {{"a.zd1", 1, 0, false, 8}}));
  for (const uint32_t op : {uint32_t(zdosOpGetSize), uint32_t(zdosOpRead)}) {
    // A new manager for each fault, so that nothing a failed Check leaves in the object can
    // influence the next one.
    TMgrPtr m = Mgr();
    // The signature is read first; the journal's whole content next.
    fs.SetFault({op, op == zdosOpRead ? 2u : 1u, "17.n$2", EIO});
    // Unlike a malformed journal, which Check passes over, one that cannot be read raises an
    // error.
    EXPECT_EQ(RaisedCode([&] { m->Check(); }), 9218u) << op;
    fs.ClearFault();
    EXPECT_EQ(BodyOnDisk("/db/a.zd1", 1), 3) << op;
    std::vector<std::string> left = Journals();
    EXPECT_EQ(std::count(left.begin(), left.end(), "17.n$2"), 1) << op;
  }
  // Readable again, it is replayed.
  TMgrPtr m = Mgr();
  // The managers of the loop are destroyed by now, so this replay also shows that closing after a
  // failed Check does not take the journal away.
  m->Check();
  EXPECT_EQ(BodyOnDisk("/db/a.zd1", 1), 8);
  std::vector<std::string> left = Journals();
  EXPECT_EQ(std::count(left.begin(), left.end(), "17.n$2"), 0);
}

TEST_F(TransactionMgrTest, ACommitCostsOneSyncAndSurvivesACrash) {
  TMgrPtr m = Mgr();
  m->Check();
  TzdBaseFile* f = NewTable(u"/db/t.zd1", 3, 1);
  ASSERT_NE(m->GetJournalLog(), nullptr);
  EXPECT_GE(m->GetJournalLog()->GetFrameCount(), 1u) << "the table's creation was journalled";
  // Counted only after the table's creation, the folder's first commit, so the syncs spent on
  // making the journal stay out of the figure.
  const uint64_t syncs = fs.Count(zdosOpSync | zdosOpSyncDirectory);
  TTransPtr t = Begin();
  Write(f, t.get(), 1, 42);
  Write(f, t.get(), 2, 43);
  t->Commit();
  EXPECT_EQ(fs.Count(zdosOpSync | zdosOpSyncDirectory), syncs + 1) << "the journal's, and no other";

  // The power goes: the table file never saw a sync of this commit.
  t.reset();
  // The one sync counted was the journal's, so 42 and 43 can be relied on after the cut only if
  // the replay brings them back.
  CrashAndReopen(m, 3);
  EXPECT_EQ(BodyOnDisk("/db/t.zd1", 1), 42);
  EXPECT_EQ(BodyOnDisk("/db/t.zd1", 2), 43);
  EXPECT_TRUE(Journals().empty()) << "the old journal replayed and gone, none made before a commit";
}

TEST_F(TransactionMgrTest, AnOpenWritesNothingAndTheFirstCommitMakesTheJournal) {
  const int64_t t = 1700000000;
  const struct {
    const char* What;
    size_t ConfigBytes;  // 0: no "zdTrans.cfg"
    int64_t TableLater;  // seconds the table was written after the file
  } cases[] = {{"no config file", 0, 0},
               {"a trusted one", 8, 0},
               {"one of another size", 9, 0},
               {"one older than the tables", 8, 7200}};
  // The operations that alter the disk; reads and size queries are left out because an open may
  // need them.
  const uint32_t changes = zdosOpWrite | zdosOpSync | zdosOpSyncDirectory | zdosOpUnlink | zdosOpRename |
                           zdosOpTruncate | zdosOpAllocate;
  for (const auto& c : cases) {
    NewBufferManager();
    // The case before ended with a commit, which left a saved config file and its table; both
    // would change what this case starts from.
    disk.Unlink("/db/zdTrans.cfg");
    disk.Unlink("/db/t.zd1");
    Put("/db/a.zd1", Table(40));
    if (c.ConfigBytes != 0) {
      Put("/db/zdTrans.cfg", Config(5000, c.ConfigBytes));
      disk.SetModifyTime("/db/zdTrans.cfg", t);
    }
    disk.SetModifyTime("/db/a.zd1", t + c.TableLater);
    std::vector<std::string> names, after;
    disk.ListDirectory("/db", names);
    const uint64_t before = fs.Count(changes);
    // The second run opens what the first one closed, so a change made at either end would be
    // seen.
    for (int run = 0; run < 2; ++run) {
      TMgrPtr m = Mgr();
      m->Check();
      EXPECT_EQ(m->GetJournalLog(), nullptr) << c.What;
      EXPECT_FALSE(m->GetReadOnly()) << c.What;
    }
    EXPECT_EQ(fs.Count(changes), before) << c.What << ": opens and closes without commits change nothing";
    disk.ListDirectory("/db", after);
    EXPECT_EQ(after, names) << c.What << ": and make no file";

    TMgrPtr m = Mgr();
    m->Check();
    NewTable(u"/db/t.zd1", 3, 1);
    ASSERT_NE(m->GetJournalLog(), nullptr) << c.What;
    ASSERT_EQ(Journals().size(), 1u) << c.What;
    // The journal holds its header and the commit's frame, and nothing
    // written ahead of them.
    EXPECT_EQ(OnDisk("/db/" + Journals()[0]).size(), m->GetJournalLog()->GetEnd()) << c.What;
    // The three blocks of the new table are 12288 bytes of images, well within the 65536 allowed.
    EXPECT_LT(m->GetJournalLog()->GetEnd(), uint64_t{64} << 10) << c.What;
    m.reset();
    EXPECT_TRUE(Journals().empty()) << c.What;
    EXPECT_EQ(ConfigValue(), static_cast<uint64_t>(bm->GetCurrentLSN())) << c.What << ": a folder written keeps its counter";
  }
}

TEST_F(TransactionMgrTest, AnEncipheredTableIsReplayedInTheFormItsFileHolds) {
  // The same work twice: flushed and closed, then cut by a power failure
  // after the commit returned and recovered from the journal.
  std::vector<uint8_t> flushed;
  // The undisturbed run must come first, as it supplies the content that the crash run is compared
  // with.
  for (bool crash : {false, true}) {
    NewBufferManager();
    disk.Unlink("/db/sealed.zd1");
    disk.Unlink("/db/zdTrans.cfg");  // both runs draw the same LSNs
    TMgrPtr m = Mgr();
    m->Check();
    TzdBaseFile* f = TzdBaseFile::Alloc(true, u"/db/sealed.zd1", bm.get());
    // The engine's name is set before NewTable creates the file through f, so the blocks are
    // enciphered from the first one.
    f->fiEncryptionEngineName = u"TestCipher";
    NewTable(u"", 3, 7, {}, f);
    TTransPtr t = Begin();
    Write(f, t.get(), 1, 42);
    Write(f, t.get(), 2, 43);
    t->Commit();
    t.reset();
    if (crash) {
      disk.CutPower(5);
      disk.PowerOn();
    }
    for (auto& file : files) RemoveAndClose(file.get());
    files.clear();
    m.reset();
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
    zdSetFatalError(false);
    // The temporary manager replays the journal and is destroyed at the end of the statement,
    // before the file is read below.
    if (crash) Mgr()->Check();
    std::vector<uint8_t> content = OnDisk("/db/sealed.zd1");
    ASSERT_GE(content.size(), 3u * 4096);
    // The file may be longer than the table's three blocks; the tail is no part of the comparison.
    content.resize(3 * 4096);
    if (!crash) {
      flushed = content;
    } else {
      EXPECT_EQ(content, flushed) << "the journal's images are the enciphered blocks the flush writes";
    }
  }
  // And it reads back through the cipher.
  TzdBaseFile* f = TzdBaseFile::Alloc(true, u"/db/sealed.zd1", bm.get());
  files.emplace_back(f);
  // The name has to be given again before the open, since this is a new object for the file.
  f->fiEncryptionEngineName = u"TestCipher";
  f->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  ASSERT_EQ(bm->AddFile(f, nullptr, readOnly, header, release, false, {}), 0);
  release(header);
  EXPECT_EQ(Read(f, nullptr, 1), 42);
  EXPECT_EQ(Read(f, nullptr, 2), 43);
}

TEST_F(TransactionMgrTest, ACommitRefusedByAFullDeviceIsTakenBackFromTheJournal) {
  TMgrPtr m = Mgr();
  m->Check();
  TzdBaseFile* f = NewTable(u"/db/t.zd1", 2, 1);
  TTransPtr t = Begin();
  Write(f, t.get(), 1, 42);
  TzdReleaseMethod release;
  // Block 40 lies far beyond the two blocks of the table, which forces the commit to allocate room
  // and so to meet the fault set below.
  void* added = bm->AddBlock(f, t.get(), 40, release);
  FillBlock(added, 40, 42);
  release(added);
  SetUsedBlocks(f, t.get(), 41);
  fs.SetFault(TzdosFault{zdosOpAllocate, 1, "/db/t.zd1", ENOSPC});
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 9218u);
  fs.ClearFault();
  EXPECT_FALSE(zdGetFatalError()) << "nothing was written: the engine goes on";
  // The refused commit leaves the transaction open, so it has to be rolled back before the next
  // one begins.
  t->Rollback();
  t = Begin();
  Write(f, t.get(), 1, 7);
  t->Commit();
  t.reset();
  CrashAndReopen(m, 1);
  EXPECT_EQ(BodyOnDisk("/db/t.zd1", 1), 7) << "the next commit, and not the refused one, is replayed";
  // Block 40 would begin at byte 163840. A file shorter than that shows the refused commit's added
  // block was not replayed.
  EXPECT_LT(OnDisk("/db/t.zd1").size(), 40u * 4096);
}

TEST_F(TransactionMgrTest, InTheFatalStateACommitIsRefusedBeforeItsJournalIsWritten) {
  TMgrPtr m = Mgr();
  m->Check();
  TzdBaseFile* f = NewTable(u"/db/t.zd1", 2, 1);
  const uint64_t frames = m->GetJournalLog()->GetFrameCount();
  const uint64_t writes = fs.Count(zdosOpWrite);
  zdSetFatalError(true);
  // Beginning and writing still work in the fatal state; the refusal comes at the commit.
  TTransPtr t = Begin();
  Write(f, t.get(), 1, 42);
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 15443u);
  EXPECT_EQ(m->GetJournalLog()->GetFrameCount(), frames);
  EXPECT_EQ(fs.Count(zdosOpWrite), writes) << "nothing written, the journal of the failure left as it is";
  t->Rollback();
  // The state would outlast this test and make the commits of later ones fail.
  zdSetFatalError(false);
}

TEST_F(TransactionMgrTest, ACommitOverTwoJournalledFoldersIsRefusedBeforeAnythingChanges) {
  disk.AddDirectory("/db2");
  TMgrPtr m = Mgr();
  m->Check();
  TMgrPtr m2 = Mgr(u"/db2");
  m2->Check();
  // Creating each table is a commit within one folder and goes through, which gives both folders a
  // journal before the transaction that spans them.
  TzdBaseFile* a = NewTable(u"/db/a.zd1", 2, 1);
  TzdBaseFile* b = NewTable(u"/db2/b.zd1", 2, 1);
  TTransPtr t = Begin();
  Write(a, t.get(), 1, 5);
  Write(b, t.get(), 1, 5);
  EXPECT_EQ(RaisedCode([&] { t->Commit(); }), 15443u);
  // The code 15443 is also the one for a commit in the fatal state, so this check shows that the
  // refusal had another cause.
  EXPECT_FALSE(zdGetFatalError());
  t->Rollback();
  EXPECT_EQ(Read(a, nullptr, 1), 1);
  EXPECT_EQ(Read(b, nullptr, 1), 1);
}

}  // namespace
