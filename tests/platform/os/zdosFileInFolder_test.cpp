/*
 * Tests that names open only below one folder, using real files. The fixture makes root/db the
 * confining folder and puts outside.txt beside it, so an escape would find a file that does exist.
 * Read turns each attempt into one string, the content or the bracketed errno, which lets the
 * tests compare success and refusal in the same way.
 */
#include "platform/os/zdosFileInFolder.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class FileInFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/zdosFileInFolderTest.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root = templ;
    folder = root + "/db";
    std::filesystem::create_directories(folder + "/sub");
    Put(folder + "/inside.txt", "inside");
    Put(folder + "/sub/deep.txt", "deep");
    Put(root + "/outside.txt", "outside");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  static void Put(const std::string& aPath, const std::string& aContent) { std::ofstream(aPath) << aContent; }
  // The content read through the confined open, or "<errno>".
  std::string Read(const std::string& aName) {
    std::unique_ptr<TzdosFile> f;
    const int e = zdosOpenInFolder(folder, aName, f);
    if (e != 0) return "<" + std::to_string(e) + ">";
    uint64_t size = 0;
    EXPECT_EQ(f->GetSize(size), 0);
    std::string content(size, '\0');
    size_t done = 0;
    EXPECT_EQ(f->ReadAt(content.data(), content.size(), 0, done), 0);
    size_t written = 0;
    // EBADF is the answer for a handle not open for writing, so each successful Read also proves
    // that the file came back read-only.
    EXPECT_EQ(f->WriteAt("x", 1, 0, written), EBADF) << "read only";
    EXPECT_EQ(f->Close(), 0);
    return content.substr(0, done);
  }

  std::string root;
  std::string folder;
};

TEST_F(FileInFolderTest, NamesInsideTheFolderOpen) {
  EXPECT_EQ(Read("inside.txt"), "inside");
  EXPECT_EQ(Read("sub/deep.txt"), "deep");
  // A backslash has to separate folders as a slash does; to POSIX it would be an ordinary
  // character of the name.
  EXPECT_EQ(Read("sub\\deep.txt"), "deep");
  EXPECT_EQ(Read("./sub//deep.txt"), "deep");
  EXPECT_EQ(Read("missing.txt"), "<" + std::to_string(ENOENT) + ">");
}

TEST_F(FileInFolderTest, NamesThatLeaveTheFolderAreRefused) {
  const std::string refused = "<" + std::to_string(EACCES) + ">";
  EXPECT_EQ(Read("../outside.txt"), refused);
  EXPECT_EQ(Read("sub/../../outside.txt"), refused);
  EXPECT_EQ(Read("..\\outside.txt"), refused);
  EXPECT_EQ(Read(root + "/outside.txt"), refused);
  EXPECT_EQ(Read("sub"), refused) << "a folder is no file";
  EXPECT_EQ(Read(""), "<" + std::to_string(ENOENT) + ">");
  // The explicit length 3 keeps the zero byte in the name; built from the literal alone, the
  // string would end after the a.
  EXPECT_EQ(Read(std::string("a\0b", 3)), "<" + std::to_string(EINVAL) + ">");
}

TEST_F(FileInFolderTest, LinksOutOfTheFolderAreRefusedAndLinksInsideFollowed) {
  ASSERT_EQ(symlink((root + "/outside.txt").c_str(), (folder + "/out.txt").c_str()), 0);
  // With this link up/outside.txt leaves the folder in the middle of the name, not at its last
  // part.
  ASSERT_EQ(symlink(root.c_str(), (folder + "/up").c_str()), 0);
  ASSERT_EQ(symlink("inside.txt", (folder + "/alias.txt").c_str()), 0);
  const std::string refused = "<" + std::to_string(EACCES) + ">";
  EXPECT_EQ(Read("out.txt"), refused);
  EXPECT_EQ(Read("up/outside.txt"), refused);
  EXPECT_EQ(Read("alias.txt"), "inside");
}

TEST_F(FileInFolderTest, RelativeNamesAreNormalised) {
  std::string relative;
  EXPECT_EQ(zdosRelativeNameInFolder("a/./b//c", relative), 0);
  EXPECT_EQ(relative, "a/b/c");
  EXPECT_EQ(zdosRelativeNameInFolder("a\\b", relative), 0);
  EXPECT_EQ(relative, "a/b");
  // This would fold to b and stay inside, yet it is refused: if a were a link, the .. after it
  // would lead somewhere else.
  EXPECT_EQ(zdosRelativeNameInFolder("a/../b", relative), EACCES);
  EXPECT_EQ(zdosRelativeNameInFolder("\\x", relative), EACCES);
  EXPECT_EQ(zdosRelativeNameInFolder("./", relative), ENOENT);
}

}  // namespace
