// The replacement note (what a crash in the middle of a table replacement
// leaves for the next open) and its finishing when the folder opens.
#include "engine/server/tables/zdsrServerTableReplace.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

TzdTableReplacement SomeNote() {
  TzdTableReplacement note;
  note.Name = u"Clients";
  note.Backup = u"Clients_Backup";
  note.NewTable = u"_REST";
  note.OldFiles = {u"zdx"};
  note.NewFiles = {u"zdx", u"zdb"};
  return note;
}

// A note written with the writer's own calls, so that hostile values can be
// put in it.
std::vector<uint8_t> HandMade(int32_t aVersion, std::vector<std::u16string> aNames, int32_t aCount,
                              std::vector<std::u16string> aFiles) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteInteger(aVersion);
    for (const std::u16string& name : aNames) writer.WriteString(name);
    writer.WriteInteger(aCount);
    for (const std::u16string& file : aFiles) writer.WriteString(file);
    writer.WriteInteger(0);
    writer.FlushBuffer();
  }
  const auto* memory = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(memory, memory + stream.GetSize());
}

TEST(TableReplaceNoteTest, ReadsBackWhatWasWritten) {
  const TzdTableReplacement note = SomeNote();
  const TzdTableReplacement read = zdsrReadReplaceNote(zdsrWriteReplaceNote(note));
  EXPECT_EQ(read.Name, note.Name);
  EXPECT_EQ(read.Backup, note.Backup);
  EXPECT_EQ(read.NewTable, note.NewTable);
  EXPECT_EQ(read.OldFiles, note.OldFiles);
  EXPECT_EQ(read.NewFiles, note.NewFiles);
  EXPECT_EQ(HandMade(1, {u"A", u"B", u"C"}, 1, {u"zdx"}), [] {
    TzdTableReplacement n;
    n.Name = u"A";
    n.Backup = u"B";
    n.NewTable = u"C";
    n.OldFiles = {u"zdx"};
    return zdsrWriteReplaceNote(n);
  }());
}

// Names and extensions become paths: whatever could lead outside the folder
// or confuse two tables is refused.
TEST(TableReplaceNoteTest, RefusesWhatNoReplacementWrites) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  const std::vector<uint8_t> whole = zdsrWriteReplaceNote(SomeNote());
  const TCase cases[] = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 3)},
      {"other version", HandMade(2, {u"A", u"B", u"C"}, 0, {})},
      {"a path as a name", HandMade(1, {u"../A", u"B", u"C"}, 0, {})},
      {"an empty name", HandMade(1, {u"A", u"", u"C"}, 0, {})},
      {"a child path", HandMade(1, {u"A", u"B", u"C:D"}, 0, {})},
      {"one table twice", HandMade(1, {u"A", u"a", u"C"}, 0, {})},
      {"a path as an extension", HandMade(1, {u"A", u"B", u"C"}, 1, {u"x/../../y"})},
      {"an extension twice", HandMade(1, {u"A", u"B", u"C"}, 2, {u"zdx", u"ZDX"})},
      {"a negative count", HandMade(1, {u"A", u"B", u"C"}, -1, {})},
      {"a huge count", HandMade(1, {u"A", u"B", u"C"}, 1 << 30, {u"zdx"})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_THROW(zdsrReadReplaceNote(c.Bytes), EzdReadError);
  }
}

class TableReplaceTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    OpenDatabase();
    Old.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    New.GetFieldsDescriptor()->AddField(u"Name", u"", zdtNullString, 10, 0, false);
  }
  void TearDown() override {
    if (Database != nullptr) zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  void OpenDatabase() {
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
  }
  // The engine stops (its folders go) and starts again, as after a crash.
  void Reopen() {
    zdFreeAndNil(Database);
    Restart([] {});
    OpenDatabase();
  }
  bool Exists(const char16_t* aName) {
    bool exists = false;
    EXPECT_EQ(Database->TableExists(aName, u"", exists, false), 0u);
    return exists;
  }
  std::u16string FirstField(const char16_t* aTable) {
    TzdDataDictionary dictionary;
    EXPECT_EQ(Database->TableGetDictionary(aTable, u"", &dictionary), 0u);
    return dictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->GetName();
  }
  void PutNote(const std::string& aFile, const std::vector<uint8_t>& aBytes) {
    TzdosOpenOptions options;
    options.Access = TzdosFileAccess::ReadWrite;
    options.Creation = TzdosFileCreation::CreateAlways;
    std::unique_ptr<TzdosFile> file;
    ASSERT_EQ(Disk.Open(aFile, options, file), 0);
    size_t done = 0;
    ASSERT_EQ(file->WriteAt(aBytes.data(), aBytes.size(), 0, done), 0);
    file->Close();
  }
  bool NoteExists(const std::string& aFile) {
    std::vector<uint8_t> content;
    return Disk.GetContent(aFile, content);
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdDataDictionary Old, New;
};

// The cut came after the old table went to its backup name and before the
// new one took the name: the name held no table until the folder opened.
TEST_F(TableReplaceTest, AFolderThatOpensFinishesAnInterruptedReplacement) {
  ASSERT_EQ(Database->TableBuild(false, u"Clients", u"", &Old, tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(false, u"_REST", u"", &New, tsPersistent, false), 0u);
  TzdTableReplacement note;
  note.Name = u"Clients";
  note.Backup = u"Clients_Backup";
  note.NewTable = u"_REST";
  PutNote("/db/Clients~replace", zdsrWriteReplaceNote(note));
  ASSERT_EQ(Database->TableRename(u"Clients", u"Clients_Backup", u""), 0u);
  Reopen();
  EXPECT_TRUE(Exists(u"Clients"));
  EXPECT_EQ(FirstField(u"Clients"), u"Name");
  EXPECT_FALSE(Exists(u"Clients_Backup"));
  EXPECT_FALSE(Exists(u"_REST"));
  EXPECT_FALSE(NoteExists("/db/Clients~replace"));
}

// A note that cannot be read, or that is not filed under the name of the
// table it names, changes nothing and stays.
TEST_F(TableReplaceTest, ANoteThatIsNotOneChangesNothing) {
  ASSERT_EQ(Database->TableBuild(false, u"Clients", u"", &Old, tsPersistent, false), 0u);
  ASSERT_EQ(Database->TableBuild(false, u"_REST", u"", &New, tsPersistent, false), 0u);
  TzdTableReplacement note;
  note.Name = u"Clients";
  note.Backup = u"Clients_Backup";
  note.NewTable = u"_REST";
  PutNote("/db/Other~replace", zdsrWriteReplaceNote(note));
  PutNote("/db/Clients~replace", {1, 2, 3});
  Reopen();
  EXPECT_EQ(FirstField(u"Clients"), u"ID");
  EXPECT_TRUE(Exists(u"_REST"));
  EXPECT_TRUE(NoteExists("/db/Other~replace"));
  EXPECT_TRUE(NoteExists("/db/Clients~replace"));
}

}  // namespace
