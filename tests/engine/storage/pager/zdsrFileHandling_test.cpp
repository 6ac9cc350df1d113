/*
 * Checks deleting, renaming and joining of file names, first on real files in a temporary
 * directory and then on a file system in memory that can be told to fail. Failures are expected as
 * an exception that carries an engine code, the system's error number and a text with the names
 * involved. The fixture's helpers take bare names and place them in its own directory, while the
 * tests without the fixture touch no disk.
 */
#include "engine/storage/pager/zdsrFileHandling.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/base/zdllUtils.h"
#include "platform/os/zdosFileTesting.h"

namespace {

class FileHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/zdsrFileHandling.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    fDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  std::u16string Path(const std::string& aName) const { return zdUtf8ToUtf16(fDir + "/" + aName); }
  void Put(const std::string& aName, const std::string& aText) { std::ofstream(fDir + "/" + aName) << aText; }
  // A missing file reads as an empty string here, so absence is checked with Exists.
  std::string Get(const std::string& aName) {
    std::ifstream in(fDir + "/" + aName);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Exists(const std::string& aName) const { return std::filesystem::exists(fDir + "/" + aName); }

  std::string fDir;
};

TEST_F(FileHandlingTest, DeleteRemovesTheFileAndNamesItWhenItCannot) {
  Put("Projet.zd1", "data");
  zdDeleteFile(Path("Projet.zd1"));
  EXPECT_FALSE(Exists("Projet.zd1"));
  try {
    zdDeleteFile(Path("Projet.zd1"));
    ADD_FAILURE() << "not raised";
  } catch (const EzdFileManagementException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15393u);
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
    std::u16string text = e.GetErrorString();
    EXPECT_NE(text.find(u"DeleteFile (\"" + Path("Projet.zd1") + u"\")"), std::u16string::npos) << zdUtf16ToUtf8(text);
  }
}

TEST_F(FileHandlingTest, RenameNeverReplacesAnExistingFile) {
  Put("new.zd1", "restructured");
  Put("old.zd1", "original");
  try {
    zdRenameFile(Path("new.zd1"), Path("old.zd1"));
    ADD_FAILURE() << "not raised";
  } catch (const EzdFileManagementException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15394u);
    // POSIX rename would replace the target without an error, so the refusal has to come from the
    // routine.
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(EEXIST));
    EXPECT_NE(e.GetErrorString().find(u"RenameFile (from \"" + Path("new.zd1") + u"\" to \"" + Path("old.zd1") + u"\")"),
              std::u16string::npos);
  }
  EXPECT_EQ(Get("old.zd1"), "original") << "the target is left intact";
  EXPECT_EQ(Get("new.zd1"), "restructured");

  zdRenameFile(Path("new.zd1"), Path("other.zd1"));
  EXPECT_FALSE(Exists("new.zd1"));
  EXPECT_EQ(Get("other.zd1"), "restructured");
  try {
    // With no source, the error is ENOENT and not the EEXIST of a taken target.
    zdRenameFile(Path("missing"), Path("x"));
    ADD_FAILURE() << "not raised";
  } catch (const EzdFileManagementException& e) {
    EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
  }
}

TEST(FileHandling, RoutinesGoThroughTheInstalledFileSystem) {
  TzdosPowerCutFileSystem memory;
  memory.AddDirectory("/db");
  TzdosFaultyFileSystem faulty(memory);
  // Declared after both file systems, the scope ends before they are destroyed.
  TzdosFileSystemScope scope(faulty);
  std::unique_ptr<TzdosFile> f;
  TzdosOpenOptions o;
  o.Access = TzdosFileAccess::ReadWrite;
  o.Creation = TzdosFileCreation::CreateNew;
  ASSERT_EQ(faulty.Open("/db/t.zd1", o, f), 0);
  f.reset();
  // The last flag keeps the fault in force after its first hit, so the delete and the rename both
  // meet EACCES. The file survives both, as the calls after ClearFault rely on it.
  faulty.SetFault({zdosOpUnlink | zdosOpRename, 1, "", EACCES, false, true});
  EXPECT_THROW(zdDeleteFile(u"/db/t.zd1"), EzdFileManagementException);
  EXPECT_THROW(zdRenameFile(u"/db/t.zd1", u"/db/u.zd1"), EzdFileManagementException);
  faulty.ClearFault();
  zdRenameFile(u"/db/t.zd1", u"/db/u.zd1");
  zdDeleteFile(u"/db/u.zd1");
  TzdosFileInfo info;
  // Asking the inner system directly shows that the operations reached it through the faulty one.
  EXPECT_EQ(memory.GetInfo("/db/u.zd1", info), ENOENT);
}

TEST(FileHandling, NamesAreJoinedWithOneSlashAndADot) {
  // An empty folder adds no slash, as the result would then name a file in the root, and a slash
  // already at the end is not doubled.
  const struct {
    const char16_t* Folder;
    const char16_t* Name;
    const char16_t* Joined;
  } cases[] = {
      {u"", u"Projet.zd1", u"Projet.zd1"},
      {u"/data/", u"Projet.zd1", u"/data/Projet.zd1"},
      {u"/data", u"Projet.zd1", u"/data/Projet.zd1"},
      {u"/", u"x", u"/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(zdCombinePath(c.Folder, c.Name), c.Joined) << zdUtf16ToUtf8(c.Joined);
  EXPECT_EQ(zdCombineExtension(u"Projet", u"zd1"), u"Projet.zd1");
  // The dot is added even when there is no extension to follow it.
  EXPECT_EQ(zdCombineExtension(u"Projet", u""), u"Projet.");
}

}  // namespace
