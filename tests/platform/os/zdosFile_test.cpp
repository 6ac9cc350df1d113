/*
 * Tests the POSIX file system behind the TzdosFile and TzdosFileSystem interfaces with real files
 * in a fresh directory under /tmp. Calls answer 0 or an errno value and hand their results back
 * through reference parameters. Beyond plain transfers, the tests pin down rules that the basic
 * POSIX calls do not give by themselves: share modes between openers, locks that conflict inside
 * one process, a rename that does not replace, lookup ignoring case and temporary files without a
 * name. The last test swaps the process-wide file system for another and puts it back.
 */
#include "platform/os/zdosFile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char templ[] = "/tmp/zdosFileTest.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }

  std::unique_ptr<TzdosFile> OpenOk(const std::string& aName, TzdosFileAccess aAccess, TzdosFileShare aShare,
                                    TzdosFileCreation aCreation = TzdosFileCreation::OpenExisting) {
    std::unique_ptr<TzdosFile> f;
    TzdosOpenOptions o;
    o.Access = aAccess;
    o.Share = aShare;
    o.Creation = aCreation;
    EXPECT_EQ(fs.Open(Path(aName), o, f), 0) << aName;
    return f;
  }

  // The file opened here is closed when f goes out of scope, so a successful attempt leaves no
  // share mode behind to disturb the next open.
  int OpenResult(const std::string& aName, TzdosFileAccess aAccess, TzdosFileShare aShare,
                 TzdosFileCreation aCreation = TzdosFileCreation::OpenExisting) {
    std::unique_ptr<TzdosFile> f;
    TzdosOpenOptions o;
    o.Access = aAccess;
    o.Share = aShare;
    o.Creation = aCreation;
    return fs.Open(Path(aName), o, f);
  }

  // The file is closed again before returning, or it would count as one more opener in the tests
  // of share modes. A failing ASSERT leaves only this helper, not the test that called it.
  void WriteFile(const std::string& aName, const std::string& aText) {
    auto f = OpenOk(aName, TzdosFileAccess::ReadWrite, TzdosFileShare::ReadWrite, TzdosFileCreation::CreateAlways);
    size_t done = 0;
    ASSERT_EQ(f->WriteAt(aText.data(), aText.size(), 0, done), 0);
    ASSERT_EQ(f->Close(), 0);
  }

  TzdosFileSystem& fs = zdosPosixFileSystem();
  std::string fDir;
};

TEST_F(PosixFileTest, PositionedTransfersSizeTruncateAndAllocate) {
  auto f = OpenOk("data", TzdosFileAccess::ReadWrite, TzdosFileShare::None, TzdosFileCreation::CreateNew);
  ASSERT_TRUE(f);
  std::vector<uint8_t> block(4096, 0xAB);
  size_t done = 0;
  // Starts 8192 bytes into an empty file, so the size becomes 8192 + 4096 = 12288 and everything
  // before the block is a hole.
  ASSERT_EQ(f->WriteAt(block.data(), block.size(), 8192, done), 0);
  EXPECT_EQ(done, 4096u);
  uint64_t size = 0;
  ASSERT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 12288u);

  // The hole before reads as zeros; a read across the end stops there.
  std::vector<uint8_t> back(8192, 1);
  ASSERT_EQ(f->ReadAt(back.data(), back.size(), 4096, done), 0);
  EXPECT_EQ(done, 8192u);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[4096], 0xAB);
  // From 10000 only 12288 - 10000 = 2288 bytes are left; meeting the end is a success with a
  // smaller done, not an error.
  ASSERT_EQ(f->ReadAt(back.data(), back.size(), 10000, done), 0);
  EXPECT_EQ(done, 2288u);

  ASSERT_EQ(f->Allocate(12288, 65536), 0);
  ASSERT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 77824u);
  struct stat st {};
  ASSERT_EQ(stat(Path("data").c_str(), &st), 0);
  // Linux counts st_blocks in units of 512 bytes, whatever the block size of the file system.
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, 65536u) << "the space is taken, not a hole";

  ASSERT_EQ(f->Truncate(4096), 0);
  ASSERT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(f->DataSync(), 0);
  EXPECT_EQ(f->Close(), 0);
  EXPECT_EQ(f->Close(), EBADF);
  EXPECT_EQ(f->ReadAt(back.data(), 1, 0, done), EBADF);
}

// Batches larger than one hand-over to the kernel, in any order and of
// mixed lengths, land where each request says; each request answers for
// itself, also where some cannot be written.
TEST_F(PosixFileTest, WriteAtManyWritesEachRequestAndAnswersEach) {
  std::unique_ptr<TzdosFile> f;
  ASSERT_EQ(fs.OpenTemporary(fDir, "many_", f), 0);
  constexpr size_t kCount = 150;
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<TzdosWriteRequest> writes;
  for (size_t i = 0; i < kCount; ++i) {
    // Lengths cycle through 4096, 8192 and 12288, and the fill bytes run from 1 to 150, so no two
    // requests write the same value and none can pass for a hole. When buffers grows, its vectors
    // are moved, which keeps the data pointers already stored in writes valid. The 99s in each
    // request show that the call sets both the error and the count.
    buffers.emplace_back(4096 * (1 + i % 3), static_cast<uint8_t>(i + 1));
    // Every fourth slot of 16 KB, from the end backwards.
    writes.push_back({buffers.back().data(), buffers.back().size(), uint64_t{16384} * (kCount - 1 - i) * 4, 99, 99});
  }
  // Replaces offset 0 of the last request, so one request has to fail without hurting the 149
  // others.
  writes.back().Offset = UINT64_MAX - 100;  // past the largest offset
  f->WriteAtMany(writes.data(), writes.size());
  for (size_t i = 0; i < kCount; ++i) {
    if (i == kCount - 1) {
      EXPECT_NE(writes[i].Error, 0);
      continue;
    }
    ASSERT_EQ(writes[i].Error, 0) << i;
    ASSERT_EQ(writes[i].Done, buffers[i].size()) << i;
    std::vector<uint8_t> back(buffers[i].size());
    size_t done = 0;
    ASSERT_EQ(f->ReadAt(back.data(), back.size(), writes[i].Offset, done), 0);
    ASSERT_EQ(back, buffers[i]) << i;
  }
  f->WriteAtMany(writes.data(), 0);

  // A file opened for reading refuses every request.
  WriteFile("readonly", "x");
  auto r = OpenOk("readonly", TzdosFileAccess::Read, TzdosFileShare::ReadWrite);
  // Error starts at 0, so the EBADF found afterwards must have been put into each request by the
  // call.
  std::vector<TzdosWriteRequest> refused(3, TzdosWriteRequest{buffers[0].data(), 4096, 0, 0, 0});
  for (size_t i = 0; i < refused.size(); ++i) refused[i].Offset = 4096 * i;
  r->WriteAtMany(refused.data(), refused.size());
  for (const TzdosWriteRequest& w : refused) EXPECT_EQ(w.Error, EBADF);
  // Closed, the same.
  ASSERT_EQ(f->Close(), 0);
  f->WriteAtMany(writes.data(), 2);
  EXPECT_EQ(writes[0].Error, EBADF);
  EXPECT_EQ(writes[1].Error, EBADF);
}

TEST_F(PosixFileTest, ShareModesKeepConflictingOpenersOut) {
  WriteFile("t", "x");
  using A = TzdosFileAccess;
  using S = TzdosFileShare;
  // Each row opens the same file twice. The second open succeeds only if both directions agree:
  // the first share allows the second access, and the second share allows the first access. With
  // ReadWrite/Read and then Read/Read, the first opener permits a reader, but the second permits
  // no writer while the first one is writing, so the answer is EBUSY.
  const struct {
    A FirstAccess;
    S FirstShare;
    A SecondAccess;
    S SecondShare;
    int Expected;
  } cases[] = {
      {A::ReadWrite, S::None, A::Read, S::ReadWrite, EBUSY},  // exclusive keeps readers out
      {A::ReadWrite, S::None, A::ReadWrite, S::None, EBUSY},  // a second exclusive opener fails
      {A::Read, S::ReadWrite, A::ReadWrite, S::None, EBUSY},  // exclusive needs nobody else
      {A::Read, S::Read, A::Read, S::Read, 0},
      {A::Read, S::Read, A::ReadWrite, S::ReadWrite, EBUSY},  // the first one denies writing
      {A::ReadWrite, S::Read, A::Read, S::ReadWrite, 0},
      {A::ReadWrite, S::Read, A::Read, S::Read, EBUSY},  // the second one would deny the first's writing
      {A::ReadWrite, S::ReadWrite, A::ReadWrite, S::ReadWrite, 0},
      {A::Write, S::ReadWrite, A::Read, S::Read, EBUSY},
  };
  for (const auto& c : cases) {
    auto first = OpenOk("t", c.FirstAccess, c.FirstShare);
    ASSERT_TRUE(first);
    EXPECT_EQ(OpenResult("t", c.SecondAccess, c.SecondShare), c.Expected)
        << int(c.FirstAccess) << "/" << int(c.FirstShare) << " then " << int(c.SecondAccess) << "/"
        << int(c.SecondShare);
    ASSERT_EQ(first->Close(), 0);
    // Once the first one is closed nothing stands in the way.
    EXPECT_EQ(OpenResult("t", c.SecondAccess, c.SecondShare), 0);
  }
}

TEST_F(PosixFileTest, CreateAlwaysEmptiesOnlyAFileItMayOpen) {
  WriteFile("t", "keep me");
  auto holder = OpenOk("t", TzdosFileAccess::Read, TzdosFileShare::Read);
  // The share check has to come before the file is emptied. With O_TRUNC in the open call itself,
  // the 7 bytes would be gone although the answer is EBUSY.
  EXPECT_EQ(OpenResult("t", TzdosFileAccess::ReadWrite, TzdosFileShare::None, TzdosFileCreation::CreateAlways), EBUSY);
  uint64_t size = 0;
  ASSERT_EQ(holder->GetSize(size), 0);
  EXPECT_EQ(size, 7u);
  holder.reset();
  auto f = OpenOk("t", TzdosFileAccess::ReadWrite, TzdosFileShare::None, TzdosFileCreation::CreateAlways);
  ASSERT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, 0u);

  // The other creation rules.
  EXPECT_EQ(OpenResult("t", TzdosFileAccess::Read, TzdosFileShare::ReadWrite, TzdosFileCreation::CreateNew), EEXIST);
  EXPECT_EQ(OpenResult("missing", TzdosFileAccess::Read, TzdosFileShare::ReadWrite), ENOENT);
  std::unique_ptr<TzdosFile> dir;
  EXPECT_EQ(fs.Open(fDir, TzdosOpenOptions{}, dir), EISDIR);
}

TEST_F(PosixFileTest, DeleteOnCloseRemovesTheNameAtOnce) {
  std::unique_ptr<TzdosFile> f;
  TzdosOpenOptions o;
  o.Access = TzdosFileAccess::ReadWrite;
  o.Share = TzdosFileShare::None;
  o.Creation = TzdosFileCreation::CreateAlways;
  o.DeleteOnClose = true;
  ASSERT_EQ(fs.Open(Path("tmp"), o, f), 0);
  TzdosFileInfo info;
  // The name is gone while the file is still open. POSIX keeps the data of an unlinked file until
  // its last descriptor closes, so the write and the read below still work.
  EXPECT_EQ(fs.GetInfo(Path("tmp"), info), ENOENT);
  size_t done = 0;
  char c = 'z';
  ASSERT_EQ(f->WriteAt(&c, 1, 100, done), 0);
  char back = 0;
  ASSERT_EQ(f->ReadAt(&back, 1, 100, done), 0);
  EXPECT_EQ(back, 'z');
}

TEST_F(PosixFileTest, InfoRenameUnlinkAndLookupIgnoringCase) {
  WriteFile("Projet.zdt", "abc");
  TzdosFileInfo info;
  ASSERT_EQ(fs.GetInfo(Path("Projet.zdt"), info), 0);
  EXPECT_FALSE(info.IsDirectory);
  EXPECT_FALSE(info.IsReadOnly);
  EXPECT_FALSE(info.IsLink);
  EXPECT_EQ(info.Size, 3u);
  ASSERT_EQ(chmod(Path("Projet.zdt").c_str(), 0444), 0);
  ASSERT_EQ(fs.GetInfo(Path("Projet.zdt"), info), 0);
  EXPECT_TRUE(info.IsReadOnly) << "no write bit, even for a user that may write anything";
  ASSERT_EQ(symlink(Path("Projet.zdt").c_str(), Path("link").c_str()), 0);
  // IsLink describes the name itself, but Size belongs to the target: 3 bytes, not the length of
  // the path in the link.
  ASSERT_EQ(fs.GetInfo(Path("link"), info), 0);
  EXPECT_TRUE(info.IsLink);
  EXPECT_EQ(info.Size, 3u);
  ASSERT_EQ(fs.GetInfo(fDir, info), 0);
  EXPECT_TRUE(info.IsDirectory);

  std::string found;
  ASSERT_EQ(fs.FindName(fDir, "projet.ZDT", found), 0);
  EXPECT_EQ(found, "Projet.zdt");
  EXPECT_EQ(fs.FindName(fDir, "projet", found), ENOENT);
  // From here two names differ only in case, which needs a case-sensitive file system under /tmp.
  WriteFile("projet.zdt", "other");
  ASSERT_EQ(fs.FindName(fDir, "projet.zdt", found), 0);
  EXPECT_EQ(found, "projet.zdt") << "the exact name wins";
  ASSERT_EQ(fs.FindName(fDir, "PROJET.ZDT", found), 0);
  EXPECT_EQ(found, "Projet.zdt") << "of two near names, the same one every time";

  // The plain POSIX rename silently replaces an existing target. Here it has to answer EEXIST and
  // leave both files as they were.
  EXPECT_EQ(fs.Rename(Path("projet.zdt"), Path("Projet.zdt")), EEXIST);
  ASSERT_EQ(fs.GetInfo(Path("Projet.zdt"), info), 0);
  EXPECT_EQ(info.Size, 3u) << "an existing name is never replaced";
  ASSERT_EQ(fs.Rename(Path("projet.zdt"), Path("renamed")), 0);
  ASSERT_EQ(fs.GetInfo(Path("renamed"), info), 0);
  EXPECT_EQ(info.Size, 5u);
  ASSERT_EQ(fs.Unlink(Path("renamed")), 0);
  EXPECT_EQ(fs.Unlink(Path("renamed")), ENOENT);
  EXPECT_EQ(fs.SyncDirectory(fDir), 0);
  EXPECT_EQ(fs.SyncDirectory(Path("nothere")), ENOENT);
}

// The mode of the open file whose descriptor link names aDir and says the
// file is gone; -1 when there is none.
int UnnamedFileMode(const std::string& aDir) {
  // Each open descriptor of this process appears here as a link to its file. Linux adds (deleted)
  // to the path when the file has no name left, which together with the folder prefix picks out
  // the test's temporary file.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(aDir + "/", 0) != 0 || target.find("(deleted)") == std::string::npos) continue;
    struct stat st {};
    // The path shown by the link no longer exists, but stat on the /proc entry itself still
    // reaches the open file.
    if (stat(entry.path().c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
  }
  return -1;
}

TEST_F(PosixFileTest, TemporaryFilesHaveNoNameAndOnlyTheirUserMayReadThem) {
  // Both ways: the unnamed file, and the named file whose name goes at once
  // where the file system cannot make unnamed ones.
  const std::function<int(std::unique_ptr<TzdosFile>&)> ways[] = {
      [&](std::unique_ptr<TzdosFile>& f) { return fs.OpenTemporary(fDir, "spill_", f); },
      [&](std::unique_ptr<TzdosFile>& f) { return zdosPosixOpenNamedTemporary(fDir, "spill_", f); },
  };
  for (const auto& open : ways) {
    std::unique_ptr<TzdosFile> f;
    ASSERT_EQ(open(f), 0);
    EXPECT_TRUE(std::filesystem::is_empty(fDir)) << "no name in the folder";
    EXPECT_EQ(UnnamedFileMode(fDir), 0600);
    size_t done = 0;
    ASSERT_EQ(f->WriteAt("spilled", 7, 8192, done), 0);
    char back[7] = {};
    ASSERT_EQ(f->ReadAt(back, 7, 8192, done), 0);
    EXPECT_EQ(std::string(back, 7), "spilled");
    f.reset();
    EXPECT_EQ(UnnamedFileMode(fDir), -1) << "gone with its last close";
  }
  std::unique_ptr<TzdosFile> f;
  EXPECT_EQ(fs.OpenTemporary(Path("missing"), "spill_", f), ENOENT);
  EXPECT_EQ(zdosPosixOpenNamedTemporary(Path("missing"), "spill_", f), ENOENT);
  EXPECT_EQ(zdosPosixOpenNamedTemporary(fDir, "a/b", f), EINVAL) << "the prefix is a name, not a path";
  // The failed calls must not leave a file in f.
  EXPECT_EQ(f, nullptr);
}

TEST_F(PosixFileTest, PunchHoleZeroesTheRangeAndKeepsTheSize) {
  std::unique_ptr<TzdosFile> f;
  ASSERT_EQ(fs.OpenTemporary(fDir, "hole_", f), 0);
  std::vector<uint8_t> bytes(3 * 4096, 0xAB);
  size_t done = 0;
  ASSERT_EQ(f->WriteAt(bytes.data(), bytes.size(), 0, done), 0);
  // The middle one of three blocks goes; its neighbours show that the hole neither starts early
  // nor ends late.
  int e = f->PunchHole(4096, 4096);
  // Punching holes is optional for a file system, so this answer is not a failure of the code
  // under test.
  if (e == EOPNOTSUPP) GTEST_SKIP() << "the file system of /tmp makes no holes";
  ASSERT_EQ(e, 0);
  std::vector<uint8_t> back(bytes.size());
  ASSERT_EQ(f->ReadAt(back.data(), back.size(), 0, done), 0);
  std::vector<uint8_t> expected = bytes;
  std::fill(expected.begin() + 4096, expected.begin() + 8192, 0);
  EXPECT_EQ(back, expected);
  uint64_t size = 0;
  ASSERT_EQ(f->GetSize(size), 0);
  EXPECT_EQ(size, bytes.size());
  EXPECT_EQ(f->PunchHole(0, 0), 0);
  // The end, UINT64_MAX - 10 + 100, would wrap round to 89, so the range has to be refused and not
  // taken as a small one.
  EXPECT_EQ(f->PunchHole(UINT64_MAX - 10, 100), EINVAL);
}

// Classic fcntl locks belong to the process, so two handles in one process would never conflict.
// The locks tested here have to belong to the open file instead.
TEST_F(PosixFileTest, RangeLocksConflictBetweenOpenFilesOfOneProcess) {
  WriteFile("l", "x");
  auto a = OpenOk("l", TzdosFileAccess::ReadWrite, TzdosFileShare::ReadWrite);
  auto b = OpenOk("l", TzdosFileAccess::ReadWrite, TzdosFileShare::ReadWrite);
  ASSERT_EQ(a->Lock(0, 10, TzdosLockKind::Exclusive, false), 0);
  EXPECT_EQ(b->Lock(5, 1, TzdosLockKind::Shared, false), EAGAIN);
  EXPECT_EQ(b->Lock(10, 5, TzdosLockKind::Exclusive, false), 0);
  ASSERT_EQ(a->Unlock(0, 10), 0);
  EXPECT_EQ(b->Lock(5, 1, TzdosLockKind::Shared, false), 0);
  EXPECT_EQ(a->Lock(0, 6, TzdosLockKind::Shared, false), 0) << "two shared locks";
  // EINVAL and not EAGAIN: a range at kzdosShareLockBase is refused as an argument, not because
  // somebody holds it.
  EXPECT_EQ(a->Lock(kzdosShareLockBase, 1, TzdosLockKind::Shared, false), EINVAL);
  b.reset();
  // This handle still has its own shared lock on bytes 0 to 5, which must not stand in the way of
  // its wider exclusive one.
  EXPECT_EQ(a->Lock(0, 20, TzdosLockKind::Exclusive, false), 0) << "a closed file's locks go with it";
}

TEST_F(PosixFileTest, VolumeFactsAndTheFileSystemTable) {
  TzdosVolumeInfo v;
  ASSERT_EQ(fs.GetVolumeInfo(fDir, v), 0);
  EXPECT_GT(v.TotalBytes, 0u);
  EXPECT_EQ(fs.GetVolumeInfo(Path("none/at/all"), v), ENOENT);

  EXPECT_STREQ(zdosFileSystemKind(0x4D44).Name, "vfat");
  EXPECT_EQ(zdosFileSystemKind(0x4D44).MaxFileSize, 4294967295);
  EXPECT_EQ(zdosFileSystemKind(0x58465342).MaxFileSize, INT64_MAX);
  EXPECT_EQ(zdosFileSystemKind(0x9660).MaxFileSize, 0) << "read-only media: unknown";
  EXPECT_STREQ(zdosFileSystemKind(0x12345678).Name, "");
  // An unknown kind has an empty name and a limit of 0, so callers have to read 0 as "limit not
  // known" and not as a size.
  EXPECT_EQ(zdosFileSystemKind(0x12345678).MaxFileSize, 0);

  std::string cwd;
  ASSERT_EQ(fs.GetCurrentDirectory(cwd), 0);
  EXPECT_EQ(cwd.front(), '/');
  EXPECT_FALSE(zdosErrorText(ENOSPC).empty());
  EXPECT_TRUE(zdosSameNameIgnoringCase("ABC.zdt", "abc.ZDT"));
  EXPECT_FALSE(zdosSameNameIgnoringCase("ab", "abc"));
  EXPECT_FALSE(zdosSameNameIgnoringCase("\xC3\x89", "\xC3\xA9")) << "only A to Z fold";
}

TEST(zdosFileSystem, InstalledFileSystemIsTheCurrentOneUntilReplaced) {
  EXPECT_EQ(&zdosFileSystem(), &zdosPosixFileSystem());
  // OpenTemporary is not overridden, so the base class has a body for it. The EROFS answers are
  // never looked at; the test compares addresses only.
  class TOther : public TzdosFileSystem {
   public:
    int Open(const std::string&, const TzdosOpenOptions&, std::unique_ptr<TzdosFile>&) override { return EROFS; }
    int GetInfo(const std::string&, TzdosFileInfo&) override { return EROFS; }
    int Rename(const std::string&, const std::string&) override { return EROFS; }
    int Unlink(const std::string&) override { return EROFS; }
    int SyncDirectory(const std::string&) override { return EROFS; }
    int FindName(const std::string&, const std::string&, std::string&) override { return EROFS; }
    int GetVolumeInfo(const std::string&, TzdosVolumeInfo&) override { return EROFS; }
    int GetCurrentDirectory(std::string&) override { return EROFS; }
  } other;
  EXPECT_EQ(zdosSetFileSystem(&other), &zdosPosixFileSystem());
  EXPECT_EQ(&zdosFileSystem(), &other);
  // Null brings the POSIX file system back. This has to happen before the test ends, because other
  // is a local object and the installed pointer would dangle.
  EXPECT_EQ(zdosSetFileSystem(nullptr), &other);
  EXPECT_EQ(&zdosFileSystem(), &zdosPosixFileSystem());
}

}  // namespace
