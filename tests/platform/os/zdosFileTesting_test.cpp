/*
 * Tests two file systems made for testing failures: one injects errors into chosen operations, the
 * other lives in memory and models what survives a loss of power. The faulty one sits on top of
 * the one in memory and passes operations through, counting and recording them, until a fault
 * matches. In the power-cut one, writes and folder changes stay pending until DataSync or
 * SyncDirectory makes them durable. A cut takes a seed that decides which pending changes survive,
 * kills the open files and makes new opens answer EIO until PowerOn.
 */
#include "platform/os/zdosFileTesting.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TzdosOpenOptions Options(TzdosFileAccess aAccess, TzdosFileShare aShare, TzdosFileCreation aCreation) {
  TzdosOpenOptions o;
  o.Access = aAccess;
  o.Share = aShare;
  o.Creation = aCreation;
  return o;
}

const TzdosOpenOptions kCreate =
    Options(TzdosFileAccess::ReadWrite, TzdosFileShare::ReadWrite, TzdosFileCreation::CreateAlways);
const TzdosOpenOptions kOpen =
    Options(TzdosFileAccess::ReadWrite, TzdosFileShare::ReadWrite, TzdosFileCreation::OpenExisting);

int Write(TzdosFile& aFile, uint64_t aOffset, const std::vector<uint8_t>& aBytes, size_t* aDone = nullptr) {
  size_t done = 0;
  int e = aFile.WriteAt(aBytes.data(), aBytes.size(), aOffset, done);
  // The error code does not reveal a short write, which answers 0; a caller that cares has to pass
  // aDone.
  if (aDone != nullptr) *aDone = done;
  return e;
}

// ---------------------------------------------------------------------------
// The faulty file system (over the one in memory)

class FaultyFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { memory.AddDirectory("/d"); }
  TzdosPowerCutFileSystem memory;
  TzdosFaultyFileSystem faulty{memory};
};

TEST_F(FaultyFileSystemTest, FailsExactlyTheNthOperationOfTheChosenKinds) {
  std::unique_ptr<TzdosFile> f;
  ASSERT_EQ(faulty.Open("/d/t", kCreate, f), 0);
  // Writes and syncs share one counter: the first write is 1, the DataSync is 2, GetSize does not
  // count, so the next write is 3 and fails with ENOSPC.
  faulty.SetFault({zdosOpWrite | zdosOpSync, 3, "", ENOSPC, false, false});
  std::vector<uint8_t> bytes(100, 7);
  EXPECT_EQ(Write(*f, 0, bytes), 0);
  EXPECT_EQ(f->DataSync(), 0);
  uint64_t size = 0;
  EXPECT_EQ(f->GetSize(size), 0) << "other kinds are not counted";
  size_t done = 99;
  EXPECT_EQ(Write(*f, 100, bytes, &done), ENOSPC);
  EXPECT_EQ(done, 0u) << "a failed write stores nothing";
  EXPECT_EQ(Write(*f, 100, bytes), 0) << "not sticky";
  EXPECT_EQ(faulty.FaultsInjected(), 1u);
  EXPECT_EQ(faulty.Count(zdosOpWrite), 3u);
  // One open and one sync. The open came before SetFault, so setting a fault does not restart
  // these counts.
  EXPECT_EQ(faulty.Count(zdosOpSync | zdosOpOpen), 2u);
  ASSERT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 200u);
}

TEST_F(FaultyFileSystemTest, StickyFaultsShortWritesAndPathFilter) {
  std::unique_ptr<TzdosFile> journal, table;
  ASSERT_EQ(faulty.Open("/d/journal", kCreate, journal), 0);
  ASSERT_EQ(faulty.Open("/d/table", kCreate, table), 0);
  std::vector<uint8_t> bytes(4096, 1);

  // The path filter leaves the journal's write uncounted, so the second write to the table is the
  // one cut short. Half of its 4096 bytes land, and the file ends at 4096 + 2048 = 6144.
  faulty.SetFault({zdosOpWrite, 2, "table", 0, true, false});
  size_t done = 0;
  EXPECT_EQ(Write(*journal, 0, bytes, &done), 0);
  EXPECT_EQ(Write(*table, 0, bytes, &done), 0);
  EXPECT_EQ(Write(*table, 4096, bytes, &done), 0) << "a short write answers success";
  EXPECT_EQ(done, 2048u);
  uint64_t size = 0;
  ASSERT_EQ(table->GetSize(size), 0);
  EXPECT_EQ(size, 6144u);

  // Sticky from the first match on: the write, the sync and the write to the other file all fail
  // until ClearFault.
  faulty.SetFault({zdosOpWrite | zdosOpSync, 1, "", EIO, false, true});
  EXPECT_EQ(Write(*journal, 0, bytes), EIO);
  EXPECT_EQ(journal->DataSync(), EIO);
  EXPECT_EQ(Write(*table, 0, bytes), EIO) << "a device that is gone stays gone";
  faulty.ClearFault();
  EXPECT_EQ(Write(*table, 0, bytes), 0);

  faulty.SetFault({zdosOpOpen | zdosOpRename, 1, "", EACCES, false, true});
  std::unique_ptr<TzdosFile> other;
  EXPECT_EQ(faulty.Open("/d/other", kCreate, other), EACCES);
  EXPECT_EQ(faulty.Rename("/d/table", "/d/t2"), EACCES);
}

TEST_F(FaultyFileSystemTest, RecordsTheOperationsInOrder) {
  faulty.SetRecording(true);
  std::unique_ptr<TzdosFile> f;
  ASSERT_EQ(faulty.Open("/d/t", kCreate, f), 0);
  std::vector<uint8_t> bytes(10, 1);
  ASSERT_EQ(Write(*f, 40, bytes), 0);
  ASSERT_EQ(f->DataSync(), 0);
  ASSERT_EQ(faulty.SyncDirectory("/d"), 0);
  auto records = faulty.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].Op, zdosOpOpen);
  EXPECT_EQ(records[1].Op, zdosOpWrite);
  EXPECT_EQ(records[1].Offset, 40u);
  EXPECT_EQ(records[1].Length, 10u);
  EXPECT_EQ(records[1].Path, "/d/t");
  EXPECT_EQ(records[2].Op, zdosOpSync);
  EXPECT_EQ(records[3].Op, zdosOpSyncDirectory);
  EXPECT_EQ(records[3].Path, "/d");
}

TEST_F(FaultyFileSystemTest, TemporaryFilesAndHolesGoThroughTheFaults) {
  faulty.SetRecording(true);
  // A temporary file has no name of its own, so its open is matched and recorded under the
  // folder's path.
  faulty.SetFault({zdosOpOpen, 1, "/d", EMFILE, false, false});
  std::unique_ptr<TzdosFile> f;
  EXPECT_EQ(faulty.OpenTemporary("/d", "t_", f), EMFILE) << "a temporary file is an open of its folder";
  ASSERT_EQ(faulty.OpenTemporary("/d", "t_", f), 0);
  std::vector<uint8_t> bytes(4096, 9);
  ASSERT_EQ(Write(*f, 0, bytes), 0);
  faulty.SetFault({zdosOpPunchHole, 2, "", EIO, false, false});
  EXPECT_EQ(f->PunchHole(0, 100), 0);
  EXPECT_EQ(f->PunchHole(100, 100), EIO);
  auto records = faulty.Records();
  // The failed open, the successful one, the write and the two holes make five: failed operations
  // are recorded too, with their error in Result.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1].Path, "/d");
  EXPECT_EQ(records[2].Path, "/d") << "the file's operations name its folder";
  EXPECT_EQ(records[4].Op, zdosOpPunchHole);
  EXPECT_EQ(records[4].Offset, 100u);
  EXPECT_EQ(records[4].Result, EIO);
  std::vector<uint8_t> back(200);
  size_t done = 0;
  ASSERT_EQ(f->ReadAt(back.data(), back.size(), 0, done), 0);
  std::vector<uint8_t> expected(200, 9);
  std::fill(expected.begin(), expected.begin() + 100, 0);
  EXPECT_EQ(back, expected) << "the first hole was made, the failed one changed nothing";
}

// ---------------------------------------------------------------------------
// The power-cut file system

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override { fs.AddDirectory("/db"); }

  // A file with aBytes synced and its name synced into the folder.
  std::unique_ptr<TzdosFile> Durable(const std::string& aPath, const std::vector<uint8_t>& aBytes) {
    std::unique_ptr<TzdosFile> f;
    EXPECT_EQ(fs.Open(aPath, kCreate, f), 0);
    EXPECT_EQ(Write(*f, 0, aBytes), 0);
    EXPECT_EQ(f->DataSync(), 0);
    // DataSync covers the content only; without this step a cut could lose the name and with it
    // the file.
    EXPECT_EQ(fs.SyncDirectory("/db"), 0);
    return f;
  }

  std::vector<uint8_t> Content(const std::string& aPath) {
    std::vector<uint8_t> c;
    EXPECT_TRUE(fs.GetContent(aPath, c)) << aPath;
    return c;
  }

  TzdosPowerCutFileSystem fs;
};

// Four sectors that each come back as A or B allow 16 contents. Forty seeds have to show more than
// 4 of them, so a model that keeps or drops the write as a whole would fail here.
TEST_F(PowerCutTest, SyncedDataSurvivesAndUnsyncedSectorsTearAt512Bytes) {
  std::vector<uint8_t> a(2048, 'A'), b(2048, 'B');
  std::set<std::vector<uint8_t>> outcomes;
  for (uint64_t seed = 0; seed < 40; ++seed) {
    auto f = Durable("/db/t", a);
    ASSERT_EQ(Write(*f, 0, b), 0);
    fs.CutPower(seed);
    uint64_t size = 0;
    EXPECT_EQ(f->GetSize(size), EIO) << "files of before the cut are dead";
    std::unique_ptr<TzdosFile> g;
    EXPECT_EQ(fs.Open("/db/t", kOpen, g), EIO) << "the power is off";
    fs.PowerOn();
    EXPECT_EQ(f->GetSize(size), EIO) << "and stay dead";
    std::vector<uint8_t> c = Content("/db/t");
    ASSERT_EQ(c.size(), 2048u);
    for (size_t s = 0; s < 4; ++s) {
      std::vector<uint8_t> sector(c.begin() + s * 512, c.begin() + (s + 1) * 512);
      EXPECT_TRUE(sector == std::vector<uint8_t>(512, 'A') || sector == std::vector<uint8_t>(512, 'B'))
          << "a sector is never mixed";
    }
    outcomes.insert(c);
  }
  EXPECT_GT(outcomes.size(), 4u) << "any subset of the unsynced sectors may survive";

  // Once synced, the new content survives every cut.
  auto f = Durable("/db/t", b);
  for (uint64_t seed = 0; seed < 8; ++seed) {
    fs.CutPower(seed);
    fs.PowerOn();
    EXPECT_EQ(Content("/db/t"), b);
  }
}

TEST_F(PowerCutTest, AGrowthThatWasNotSyncedMayOrMayNotSurvive) {
  std::set<size_t> sizes;
  for (uint64_t seed = 0; seed < 16; ++seed) {
    auto f = Durable("/db/g", std::vector<uint8_t>(512, 1));
    // The growth from 512 to 4096 bytes is left unsynced; the size then comes back as one or the
    // other, never as a length in between.
    ASSERT_EQ(f->Allocate(0, 4096), 0);
    fs.CutPower(seed);
    fs.PowerOn();
    sizes.insert(Content("/db/g").size());
  }
  EXPECT_EQ(sizes, (std::set<size_t>{512, 4096}));
}

TEST_F(PowerCutTest, FolderChangesSurviveOnlyOnceTheFolderWasSynced) {
  auto kept = Durable("/db/kept", {1, 2, 3});
  std::unique_ptr<TzdosFile> fresh;
  ASSERT_EQ(fs.Open("/db/fresh", kCreate, fresh), 0);
  ASSERT_EQ(Write(*fresh, 0, {9}), 0);
  ASSERT_EQ(fresh->DataSync(), 0);
  // No SyncDirectory follows, so the cut undoes the rename and the file is back under its old name
  // with its bytes intact.
  ASSERT_EQ(fs.Rename("/db/kept", "/db/moved"), 0);
  fs.CutPower(1);
  fs.PowerOn();
  TzdosFileInfo info;
  EXPECT_EQ(fs.GetInfo("/db/fresh", info), ENOENT) << "its name was never synced";
  EXPECT_EQ(fs.GetInfo("/db/moved", info), ENOENT);
  EXPECT_EQ(Content("/db/kept"), (std::vector<uint8_t>{1, 2, 3}));

  ASSERT_EQ(fs.Unlink("/db/kept"), 0);
  fs.CutPower(2);
  fs.PowerOn();
  EXPECT_EQ(fs.GetInfo("/db/kept", info), 0) << "the removal was not synced";

  ASSERT_EQ(fs.Rename("/db/kept", "/db/moved"), 0);
  ASSERT_EQ(fs.SyncDirectory("/db"), 0);
  fs.CutPower(3);
  fs.PowerOn();
  EXPECT_EQ(fs.GetInfo("/db/kept", info), ENOENT);
  EXPECT_EQ(Content("/db/moved"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PowerCutTest, ACutBeforeTheNthChangeStopsEverythingFromThere) {
  auto f = Durable("/db/t", std::vector<uint8_t>(512, 'A'));
  uint64_t before = fs.ChangeCount();
  // Counting starts at this call and leaves out the changes Durable already made. The sync is
  // change 2 and makes the B content durable, so that is what has to be there once the power
  // returns.
  fs.CutPowerBeforeChange(3, 7);
  ASSERT_EQ(Write(*f, 0, std::vector<uint8_t>(512, 'B')), 0);  // change 1
  ASSERT_EQ(f->DataSync(), 0);                                 // change 2
  EXPECT_EQ(Write(*f, 0, std::vector<uint8_t>(512, 'C')), EIO) << "change 3 never happens";
  EXPECT_EQ(fs.ChangeCount(), before + 2);
  EXPECT_FALSE(fs.PowerIsOn());
  TzdosFileInfo info;
  EXPECT_EQ(fs.GetInfo("/db/t", info), EIO);
  fs.PowerOn();
  EXPECT_EQ(Content("/db/t"), std::vector<uint8_t>(512, 'B'));
  std::vector<uint8_t> back(1);
  size_t done = 0;
  EXPECT_EQ(f->ReadAt(back.data(), 1, 0, done), EIO);
}

TEST_F(PowerCutTest, SharingLocksLookupAndReadOnlyFiles) {
  auto f = Durable("/db/Projet.zdt", {1});
  // A share mode of None tolerates no other opener, so the handle from Durable has to go before
  // the exclusive open can succeed.
  f.reset();
  std::unique_ptr<TzdosFile> a, b;
  auto exclusive = Options(TzdosFileAccess::ReadWrite, TzdosFileShare::None, TzdosFileCreation::OpenExisting);
  ASSERT_EQ(fs.Open("/db/Projet.zdt", exclusive, a), 0);
  EXPECT_EQ(fs.Open("/db/Projet.zdt", exclusive, b), EBUSY);
  EXPECT_EQ(fs.Open("/db/Projet.zdt", kCreate, b), EBUSY) << "nothing emptied";
  // Still one byte: the share check has to come before CreateAlways empties anything.
  EXPECT_EQ(Content("/db/Projet.zdt").size(), 1u);
  a.reset();
  ASSERT_EQ(fs.Open("/db/Projet.zdt", kOpen, a), 0);
  ASSERT_EQ(fs.Open("/db/Projet.zdt", kOpen, b), 0);
  ASSERT_EQ(a->Lock(0, 4, TzdosLockKind::Exclusive, false), 0);
  EXPECT_EQ(b->Lock(2, 1, TzdosLockKind::Shared, false), EAGAIN);
  // Splits the lock on bytes 0 to 3. Bytes 0 and 1 come free and 2 and 3 stay locked, so the other
  // handle gets the range 0 to 1 and is refused at 3.
  ASSERT_EQ(a->Unlock(0, 2), 0);
  EXPECT_EQ(b->Lock(0, 2, TzdosLockKind::Shared, false), 0) << "the part outside the unlock stays locked";
  EXPECT_EQ(b->Lock(3, 1, TzdosLockKind::Shared, false), EAGAIN);

  std::string found;
  ASSERT_EQ(fs.FindName("/db", "PROJET.ZDT", found), 0);
  EXPECT_EQ(found, "Projet.zdt");
  EXPECT_EQ(fs.FindName("/db", "nope", found), ENOENT);

  // Two handles are still open for writing, which is why the read-only open further down has to
  // share ReadWrite.
  fs.SetReadOnly("/db/Projet.zdt", true);
  TzdosFileInfo info;
  ASSERT_EQ(fs.GetInfo("/db/Projet.zdt", info), 0);
  EXPECT_TRUE(info.IsReadOnly);
  std::unique_ptr<TzdosFile> c;
  EXPECT_EQ(fs.Open("/db/Projet.zdt", kOpen, c), EACCES);
  auto readOnly = Options(TzdosFileAccess::Read, TzdosFileShare::ReadWrite, TzdosFileCreation::OpenExisting);
  ASSERT_EQ(fs.Open("/db/Projet.zdt", readOnly, c), 0);
  EXPECT_EQ(Write(*c, 0, {1}), EBADF);
}

}  // namespace

namespace {

// An unnamed namespace opened again in the same source file is the same one, so PowerCutTest and
// Write are still in reach.
TEST_F(PowerCutTest, TemporaryFilesAreInNoFolderAndDoNotSurviveACut) {
  std::unique_ptr<TzdosFile> f;
  EXPECT_EQ(fs.OpenTemporary("/nowhere", "t_", f), ENOENT);
  ASSERT_EQ(fs.OpenTemporary("/db", "t_", f), 0);
  std::vector<uint8_t> bytes(1024, 'x');
  ASSERT_EQ(Write(*f, 0, bytes), 0);
  // 512 + 100000 lies far past the end at 1024, so only bytes 512 to 1023 are zeroed and the file
  // does not grow.
  ASSERT_EQ(f->PunchHole(512, 100000), 0) << "a range beyond the end stops at the end";
  // Asks for more than the file holds to show that the end is still at 1024, and starts as ones so
  // that the zeros must come from the file.
  std::vector<uint8_t> back(2048, 1);
  size_t done = 0;
  ASSERT_EQ(f->ReadAt(back.data(), back.size(), 0, done), 0);
  ASSERT_EQ(done, 1024u);
  back.resize(done);
  std::vector<uint8_t> expected(1024, 'x');
  std::fill(expected.begin() + 512, expected.end(), 0);
  EXPECT_EQ(back, expected);
  std::string found;
  EXPECT_EQ(fs.FindName("/db", "t_", found), ENOENT);
  fs.CutPower(1);
  fs.PowerOn();
  EXPECT_EQ(Write(*f, 0, bytes), EIO);
}

}  // namespace
