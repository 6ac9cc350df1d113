// The folder's catalogue over tables kept by the real storage engines:
// names and files, build, delete, empty, rename, lists, unique names,
// in-memory folders and the engine's lists.
#include "engine/server/tables/zdsrServerFolder.h"

#include <gtest/gtest.h>

#include "engine/server/tables/zdsrServerTransactionMgr.h"
#include "tests/engine/server/zdsrServerFolderTestSupport.h"

namespace {

using namespace zdtest;

// Drives a folder's table calls over a simulated disk holding /db and compares three things: the
// codes returned, the files then on that disk, and counters kept by the folder and its Host. Tests
// get a folder from NewFolder, make tables with Build or sfTableBuild, then look at the outcome
// through the folder and through Disk. Code 0 is success, and exact refusal codes are checked
// where the cause matters. BuildFailureTest at the end first counts the device operations of one
// good build, then repeats the build with a power cut or a device error at successive ones.
class ServerFolderTest : public FolderFixture {};

TEST_F(ServerFolderTest, TablesAreFoundWhateverTheirLetterCaseAndExtension) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"Projet"), 0u);
  EXPECT_TRUE(Exists("/db/Projet.zd1"));
  EXPECT_EQ(folder->sfFindTable(u"Projet"), nullptr) << "a persistent table without cursors is not kept open";
  // The spellings vary both letter case and extension, yet all must reach the one file Projet.zd1.
  // Reading the dictionary as well shows that the file itself was opened, not just that a name
  // matched.
  for (const char16_t* name : {u"Projet", u"projet", u"PROJET.zd1", u"projet.ZD1"}) {
    SCOPED_TRACE(zdUtf16ToUtf8(name));
    EXPECT_EQ(folder->sfTableExists(name), 0u);
    TzdDataDictionary dictionary;
    EXPECT_EQ(folder->sfTableGetDictionary(name, {}, nullptr, &dictionary, false), 0u);
    EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetFieldCount(), 2);
  }
  EXPECT_EQ(folder->sfTableExists(u"Autre"), 8712u);

  // Opened as "projet", the table takes its file's name.
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"projet", code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(table->GetName(), u"Projet");
  EXPECT_EQ(table->GetNameInScope(), u"Projet");
  EXPECT_EQ(folder->sfFindTable(u"PROJET"), table);
  TzdServerTableStats stats;
  table->srtGetStats(nullptr, stats);
  EXPECT_EQ(stats.HeaderSignature, u"ZD!2");
  EXPECT_EQ(stats.FileName, u"/db/Projet.zd1");
  EXPECT_EQ(stats.FileVersion, 30000);
  // Five used blocks and a file of 5 * 4096 = 20480 bytes agree: a new table's file holds no block
  // beyond those in use.
  EXPECT_EQ(stats.UsedBlocks, 5u);
  EXPECT_EQ(stats.FileSize, 5 * 4096);
  EXPECT_EQ(stats.NamedStreams, 1u) << "the stored name";
  EXPECT_EQ(stats.Cursors, 0);
  EXPECT_GT(table->sbtCurrentLSN(nullptr), 0u);
  {
    TzdPadlockGuard tables(folder->GetTablesPadlock());  // the callers' contract
    EXPECT_EQ(folder->sfTryCloseTable(table, false, false), 0u);
  }
}

TEST_F(ServerFolderTest, OneListingFindsTheTablesUntilANameIsMissingFromIt) {
  {
    // This folder is freed before the counting starts, so its own listings stay out of the count
    // and the next folder opens on a directory that already holds the three files.
    TzdServerFolder* builder = NewFolder();
    for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"}) ASSERT_EQ(Build(builder, name), 0u);
    zdFree(builder);
  }
  // No fault is set here; the layer only counts calls on their way to Disk. The scope is declared
  // after it and so ends before it.
  TzdosFaultyFileSystem counting(Disk);
  TzdosFileSystemScope scope(counting);
  const auto listings = [&] { return counting.Count(zdosOpListDirectory | zdosOpFindName); };
  TzdServerFolder* folder = NewFolder();
  // Read after the folder was made, so the listing done on opening is part of the baseline and
  // later differences come from lookups alone.
  const uint64_t opening = listings();
  const std::pair<const char16_t*, const char16_t*> asked[] = {
      {u"alpha", u"Alpha"}, {u"BETA", u"Beta"}, {u"gamma", u"Gamma"}, {u"Gamma", u"Gamma"}};
  for (const auto& [name, onDisk] : asked) {
    SCOPED_TRACE(zdUtf16ToUtf8(name));
    EXPECT_EQ(folder->sfTableExists(name + std::u16string(u".ZD1")), 0u);
    uint32_t code = 0;
    TzdServerRootTable* table = Open(folder, name, code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(table->GetName(), onDisk);
    zdFree(table);
  }
  EXPECT_EQ(listings(), opening) << "the folder's opening listing serves every name";

  // Names the listing does not hold, or holds no longer, make it again.
  ASSERT_EQ(Disk.Rename("/db/Alpha.zd1", "/db/Omega.zd1"), 0);
  // The rename went straight to Disk, so the folder still knows Alpha. The name omega misses in
  // the old listing, which costs one new listing (opening + 1) and then succeeds.
  EXPECT_EQ(folder->sfTableExists(u"omega"), 0u);
  EXPECT_EQ(listings(), opening + 1);
  // The second listing no longer has Alpha, so this name misses too and costs another listing
  // (opening + 2). A missing name is refused only after the directory has been looked at again.
  EXPECT_EQ(folder->sfTableExists(u"ALPHA"), 8712u);
  EXPECT_EQ(listings(), opening + 2);
  // Omega is in the current listing whatever the case or extension asked for, so the count stays
  // at opening + 2.
  EXPECT_EQ(folder->sfTableExists(u"OMEGA.zd1"), 0u);
  EXPECT_EQ(listings(), opening + 2);
  // Its files go through the counting layer: it goes before the layer.
  zdFree(folder);
}

TEST_F(ServerFolderTest, ReservedNamesAreNeverFiles) {
  TzdServerFolder* folder = NewFolder();
  // Files under the reserved names really are on the disk, so the refusals below come from the
  // rule on names and not from absent files.
  for (const char* file : {"/db/<x>.zd1", "/db/##x.zd1", "/db/###x.zd1", "/db/#x.zd1", "/db/..zd1"}) Touch(file);
  EXPECT_EQ(folder->sfTableExists(u"<x>"), 8712u);
  EXPECT_EQ(folder->sfTableExists(u"##x"), 8712u);
  EXPECT_EQ(folder->sfTableExists(u"###x"), 8712u);
  EXPECT_EQ(folder->sfTableExists(u"#x"), 0u) << "one number sign is a plain name";
  // The path would lead back to /db/#x.zd1, which exists and was just found by its plain name.
  // Only the path in the name can cause the refusal.
  EXPECT_EQ(folder->sfTableExists(u"../db/#x"), 8712u) << "no name reaches outside the folder";
}

TEST_F(ServerFolderTest, BuildRefusesAnExistingTableUnlessToldToOverwrite) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"T"), 0u);
  // Taken after the first build, so that the two refused builds can be shown to leave the counter
  // alone. The overwriting build then moves it by two.
  const int32_t generation = folder->GetStructureGeneration();
  EXPECT_EQ(Build(folder, u"T"), 13060u);
  EXPECT_EQ(Build(folder, u"t.zd1"), 13060u);
  EXPECT_EQ(folder->GetStructureGeneration(), generation);
  EXPECT_EQ(Build(folder, u"T", u"", tsPersistent, true), 0u);
  EXPECT_EQ(folder->GetStructureGeneration(), generation + 2) << "a delete, then a build";
  // A name that cannot be a file name has its own code, 10039, apart from the 13060 given for a
  // table already there.
  EXPECT_EQ(Build(folder, u"a/b"), 10039u);
  EXPECT_EQ(Build(folder, u""), 10039u);
}

TEST_F(ServerFolderTest, UniqueNamesCountOnFromTheBase) {
  TzdServerFolder* folder = NewFolder();
  std::u16string name;
  // A free base is answered as it stands, and numbering starts at 1 once it is taken. The test
  // builds each answer before asking again, because it is the existing table that makes the next
  // answer differ.
  ASSERT_EQ(folder->sfTableMakeUniqueName(u"_PACK", name), 0u);
  EXPECT_EQ(name, u"_PACK");
  ASSERT_EQ(Build(folder, name), 0u);
  ASSERT_EQ(folder->sfTableMakeUniqueName(u"_PACK", name), 0u);
  EXPECT_EQ(name, u"_PACK1");
  ASSERT_EQ(Build(folder, name), 0u);
  ASSERT_EQ(folder->sfTableMakeUniqueName(u"_PACK", name), 0u);
  EXPECT_EQ(name, u"_PACK2");
}

TEST_F(ServerFolderTest, RenameMovesEveryFileOrNone) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  // The definition adds a .zdx file to the .zd1, which gives the rename a second step that can
  // fail after the first has succeeded.
  DefineTwoFiles(dictionary);
  ASSERT_EQ(folder->sfTableBuild(false, u"Old", tsPersistent, &dictionary, false, u""), 0u);
  ASSERT_TRUE(Exists("/db/Old.zd1") && Exists("/db/Old.zdx"));

  // The second file cannot take its new name: the first gets its old one back.
  Touch("/db/New.zdx");
  EXPECT_EQ(folder->sfTableRename(u"Old", u"New", false, {}), 15394u);
  EXPECT_TRUE(Exists("/db/Old.zd1") && Exists("/db/Old.zdx"));
  EXPECT_FALSE(Exists("/db/New.zd1"));
  ASSERT_EQ(Disk.Unlink("/db/New.zdx"), 0);

  // A cursor that keeps the table open keeps its name too.
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"Old", code);
  ASSERT_EQ(code, 0u);
  TTestTableCursor cursor;
  // A refusing cursor stops the rename with 10031 after being asked once. The same cursor stays
  // attached for the successful rename below, where only this flag differs.
  cursor.Refuse = true;
  table->sbtAttachCursor(cursor);
  EXPECT_EQ(folder->sfTableRename(u"Old", u"New", false, {}), 10031u);
  EXPECT_EQ(cursor.Asked, 1);
  cursor.Refuse = false;

  // Read after both failed attempts, so the single step checked below belongs to the rename that
  // succeeds.
  const int32_t generation = folder->GetStructureGeneration();
  EXPECT_EQ(folder->sfTableRename(u"old", u"New", false, {}), 0u) << "the cursor lets go when asked";
  EXPECT_EQ(folder->GetStructureGeneration(), generation + 1);
  EXPECT_TRUE(Exists("/db/New.zd1") && Exists("/db/New.zdx"));
  EXPECT_FALSE(Exists("/db/Old.zd1") || Exists("/db/Old.zdx"));
  EXPECT_EQ(Build(folder, u"Other"), 0u);
  // A target that is a whole table gives 13060, the same code as a refused build. A stray second
  // file in the way gave 15394 above, since it shows only while files are being moved.
  EXPECT_EQ(folder->sfTableRename(u"New", u"Other", false, {}), 13060u);
}

TEST_F(ServerFolderTest, DeleteTakesEveryFileOrNone) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  DefineTwoFiles(dictionary);
  ASSERT_EQ(folder->sfTableBuild(false, u"Secret", tsPersistent, &dictionary, false, u"sesame"), 0u);
  TzdDataDictionary read;
  ASSERT_EQ(folder->sfTableGetDictionary(u"Secret", std::vector<std::u16string>{u"sesame"}, nullptr, &read, false),
            0u);
  EXPECT_EQ(read.GetEncryptionEngine(), kzdDefaultTableEncryptionEngine) << "a password brings the default cipher";

  // Without the password the files are not even listed: nothing goes.
  const std::vector<std::u16string> wrong{u"guess"};
  EXPECT_NE(folder->sfTableDelete(u"Secret", wrong, false), 0u);
  EXPECT_TRUE(Exists("/db/Secret.zd1") && Exists("/db/Secret.zdx"));
  // Building over it needs the password too.
  EXPECT_EQ(Build(folder, u"Secret", u"guess", tsPersistent, true), 10763u);

  const std::vector<std::u16string> right{u"sesame"};
  EXPECT_EQ(folder->sfTableDelete(u"secret.zd1", right, false), 0u);
  EXPECT_FALSE(Exists("/db/Secret.zd1") || Exists("/db/Secret.zdx"));
  // Deleting a table that is not there gives 10024, not the 8712 that sfTableExists answers for a
  // missing name.
  EXPECT_EQ(folder->sfTableDelete(u"Secret", right, false), 10024u);
}

TEST_F(ServerFolderTest, EmptyBuildsTheTableAgainWithItsPassword) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"T", u"sesame"), 0u);
  const std::vector<std::u16string> passwords{u"sesame"};
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"T", code, passwords);
  ASSERT_EQ(code, 0u);
  // A record, so that emptying shows.
  TzdServerTransaction* trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
  // The record is added inside the transaction and counted after the commit with no transaction,
  // so the count of 1 is committed content.
  AddBlankRecord(table, trans);
  trans->Commit();
  uint32_t count = 0;
  table->GetRecordEngine()->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, 1u);
  EXPECT_NE(folder->sfTableEmpty(u"T", std::vector<std::u16string>{u"guess"}, false), 0u)
      << "an open table is emptied only with its password";

  ASSERT_EQ(folder->sfTableEmpty(u"T", passwords, false), 0u) << "the open table without cursors goes first";
  // Emptying closed the table that was open, so the old pointer must not be used again and the
  // table is opened afresh.
  table = Open(folder, u"T", code, passwords);
  ASSERT_EQ(code, 0u);
  table->GetRecordEngine()->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(table->GetDictionary()->GetFieldsDescriptor()->GetFieldCount(), 2);
  // The table is freed before the open without a password. Otherwise the attempt would meet a
  // table that is already open instead of having to read the file.
  zdFree(table);
  EXPECT_EQ(Open(folder, u"T", code), nullptr);
  EXPECT_NE(code, 0u) << "the password is still asked for";
}

TEST_F(ServerFolderTest, ListsOpenTablesAndFilesButNoPrivateOnes) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"B"), 0u);
  ASSERT_EQ(Build(folder, u"a"), 0u);
  // A file with another extension shows that the list takes table files only.
  Touch("/db/notes.txt");
  ASSERT_EQ(Build(folder, u"G", u"", tsTempGlobal), 0u);
  TzdDataDictionary dictionary;
  Define(dictionary);
  TzdServerRootTable* privateTable = nullptr;
  {
    TzdPadlockGuard tables(folder->GetTablesPadlock());  // the callers' contract
    ASSERT_EQ(folder->sfCreateTable(u"P", u"", privateTable, tsTempDatabase, &dictionary, false), 0u);
  }
  TzdStringList list;
  // An entry left in the list beforehand shows that the call replaces the content and does not
  // append to it.
  list.Add(u"stale");
  ASSERT_EQ(folder->sfTableGetList(list), 0u);
  // The files a and B come first, then the open temporary table G, in an order that ignores case:
  // by character code B would stand before a. The open private table P is absent.
  EXPECT_EQ(list.GetText(), u"a\r\nB\r\nG\r\n");
  EXPECT_EQ(folder->sfTableExists(u"P"), 8712u);
  EXPECT_EQ(folder->sfTableExists(u"G"), 0u);
}

TEST_F(ServerFolderTest, InMemoryFoldersHoldTemporaryTablesOnly) {
  for (const char16_t* path : {u"", u"#InRAM"}) {
    TzdServerFolder* folder = NewFolder(path);
    EXPECT_TRUE(folder->GetInMemOnly());
    // Build makes a persistent table unless told otherwise, and a folder without a directory
    // refuses that with 12289. The same name is then accepted as a global temporary table.
    EXPECT_EQ(Build(folder, u"T"), 12289u);
    ASSERT_EQ(Build(folder, u"T", u"", tsTempGlobal), 0u);
    TzdServerRootTable* table = folder->sfFindTable(u"T");
    ASSERT_NE(table, nullptr) << "a temporary table stays open: it has no files";
    EXPECT_EQ(folder->GetInMemoryCount(), 1);
    EXPECT_EQ(folder->sfTableExists(u"T"), 0u);
    EXPECT_FALSE(folder->sfIsInactive(false, false)) << "global temporary tables keep the folder";
    // The same folder with the same table counts as inactive once the first argument is true, so
    // that argument decides whether the global temporary table holds the folder.
    EXPECT_TRUE(folder->sfIsInactive(true, false));
    ASSERT_EQ(folder->sfTableDelete(u"T", {}, false), 0u);
    EXPECT_EQ(folder->sfFindTable(u"T"), nullptr);
    EXPECT_EQ(folder->GetInMemoryCount(), 0);
    zdFree(folder);
  }
  EXPECT_EQ(Host->FolderCount.load(), 0);
}

TEST_F(ServerFolderTest, FoldersJoinTheInactiveListWhenTheLastDatabaseLeaves) {
  TzdServerFolder* folder = NewFolder();
  EXPECT_EQ(Host->FolderCount.load(), 1);
  TzdServerFolderDatabaseLink first, second;
  folder->sfAttachDatabase(first);
  folder->sfAttachDatabase(second);
  EXPECT_EQ(Host->InactiveFolders.Count(), 0);
  // One of two databases leaves, so the folder is still in use and must stay off the list. Only
  // the second departure puts it there.
  folder->sfDetachDatabase(first);
  EXPECT_EQ(Host->InactiveFolders.Count(), 0);
  folder->sfDetachDatabase(second);
  EXPECT_EQ(Host->InactiveFolders.Count(), 1);
  EXPECT_EQ(Host->InactiveFolders.Head(), folder);
  // A folder waiting on the list is taken off again as soon as a database attaches.
  folder->sfAttachDatabase(first);
  EXPECT_EQ(Host->InactiveFolders.Count(), 0);
  // The folder is put back on the list so that freeing it happens while it is listed, the case in
  // which a stale entry could remain.
  folder->sfDetachDatabase(first);
  zdFree(folder);
  EXPECT_EQ(Host->InactiveFolders.Count(), 0) << "a folder leaves the list as it goes";
  EXPECT_EQ(Host->FolderCount.load(), 0);
}

TEST_F(ServerFolderTest, ReadOnlyFoldersBuildNothingAndLeaveNothingBehind) {
  ASSERT_EQ(Build(NewFolder(u"/db"), u"Projet"), 0u);
  while (!Host->Folders.empty()) zdFree(Host->Folders.back());
  std::vector<std::string> names;
  ASSERT_EQ(Disk.ListDirectory("/db", names), 0);
  // A build alone leaves no counter file; one left by an earlier run goes.
  Disk.Unlink("/db/zdTrans.cfg");
  // The names were read before the counter file was unlinked, so it is also taken out of the
  // expected list.
  std::erase(names, "zdTrans.cfg");
  // Set before NewFolder, because the folder under test must be opened as read-only. The table it
  // will read was built earlier by a writable folder that is gone by now.
  Host->Settings.ReadOnly = true;
  TzdServerFolder* folder = NewFolder();
  EXPECT_TRUE(folder->GetReadOnly());
  EXPECT_EQ(Build(folder, u"T"), 10501u);
  // There is no table T, yet the answer is 10501 and not 10024: the read-only refusal comes before
  // the search for the table.
  EXPECT_EQ(folder->sfTableDelete(u"T", {}, false), 10501u);
  EXPECT_EQ(folder->sfTableRename(u"T", u"U", false, {}), 10501u);
  uint32_t code = 0;
  zdFree(Open(folder, u"Projet", code));
  EXPECT_EQ(code, 0u);
  zdFree(folder);
  std::vector<std::string> after;
  ASSERT_EQ(Disk.ListDirectory("/db", after), 0);
  EXPECT_EQ(after, names) << "no counter file, no journal";
}

TEST_F(ServerFolderTest, AnOpeningFolderRemovesWhatBuildsLeftButNotARunningBuildsFiles) {
  Touch("/db/Gone.zd1~build");
  Touch("/db/Gone.zdx~build");
  Touch("/db/Running.zd1~build");
  // The running build (of another process) holds its file open, sharing
  // it.
  std::unique_ptr<TzdosFile> builder;
  // This handle stands for the other process. It must stay open until the first folder has opened
  // and gone, since it is what keeps Running.zd1~build from being removed.
  TzdosOpenOptions options;
  options.Access = TzdosFileAccess::ReadWrite;
  ASSERT_EQ(Disk.Open("/db/Running.zd1~build", options, builder), 0);
  // Opening does the removal, so the folder is freed at once and the next NewFolder is a real
  // second opening.
  zdFree(NewFolder());
  EXPECT_FALSE(Exists("/db/Gone.zd1~build"));
  EXPECT_FALSE(Exists("/db/Gone.zdx~build"));
  EXPECT_TRUE(Exists("/db/Running.zd1~build"));
  // Once the build let go without finishing, the next opening removes it.
  builder->Close();
  NewFolder();
  EXPECT_FALSE(Exists("/db/Running.zd1~build"));
}

TEST_F(ServerFolderTest, ABuildRefusesAnExtensionThatLeavesTheFolder) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  // The extension holds two dots in a row, which is refused even without a slash. It belongs to
  // the second file, so the valid first file could already exist if names were checked one at a
  // time.
  dictionary.GetFilesDescriptor()->AddFile(u"x..y", zdbs4k, u"Second File");
  EXPECT_EQ(folder->sfTableBuild(false, u"T", tsPersistent, &dictionary, false, u""), 10042u);
  EXPECT_FALSE(Exists("/db/T.zd1")) << "no file is made before every name is checked";
}

TEST(ServerFolderNamesTest, FurtherFileExtensionsStayInsideTheFolder) {
  struct TCase {
    const char16_t* Extension;
    bool Valid;
  };
  const std::u16string tooLong(129, u'x');
  // A single dot inside an extension is allowed, as in blob.2. Two dots together, either kind of
  // slash, an empty text and 129 characters are refused; the longest valid length is 128, checked
  // last.
  for (const TCase& c : {TCase{u"zdx", true}, TCase{u"blob.2", true}, TCase{u"", false}, TCase{u"../x", false},
                         TCase{u"..", false}, TCase{u"a/b", false}, TCase{u"a\\b", false},
                         TCase{tooLong.c_str(), false}}) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Extension));
    EXPECT_EQ(zdCheckTableFileExtension(c.Extension), c.Valid ? 0u : 10042u);
  }
  // The length 3 is given because a plain C string would end at the null character and leave just
  // the letter a, hiding the character this case is about.
  EXPECT_EQ(zdCheckTableFileExtension(std::u16string_view(u"a\0b", 3)), 10042u);
  EXPECT_EQ(zdCheckTableFileExtension(std::u16string(128, u'x')), 0u);
}

}  // namespace

// A folder on disk sends its commits through its journal; before a table's
// files are deleted or renamed the journal is checkpointed, so that no image
// of the old table waits to be replayed into a table that takes its name.
// Closing leaves the next-LSN file and no journal.
TEST_F(ServerFolderTest, CommitsGoThroughTheJournalWhichIsCheckpointedBeforeFilesGo) {
  TzdServerFolder* memory = NewFolder(u"#mem");
  EXPECT_EQ(memory->GetTransManager()->GetJournalLog(), nullptr) << "a folder in memory has no journal";

  TzdServerFolder* folder = NewFolder();
  // A record committed into the table aName.
  auto commitInto = [&](const std::u16string& aName) {
    uint32_t code = 0;
    TzdServerRootTable* table = Open(folder, aName, code);
    ASSERT_EQ(code, 0u);
    TzdServerTransaction* trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
    AddBlankRecord(table, trans);
    trans->Commit();
    zdFree(table);
  };
  ASSERT_EQ(Build(folder, u"T"), 0u);
  EXPECT_EQ(folder->GetTransManager()->GetJournalLog(), nullptr)
      << "a build writes its own files, around the journal, which the first commit makes";
  commitInto(u"T");
  // The pointer belongs to the folder's transaction manager and is used for the rename and the
  // delete below, so it must not be touched after the folder is freed.
  TzdJournalLog* log = folder->GetTransManager()->GetJournalLog();
  ASSERT_NE(log, nullptr);
  EXPECT_GT(log->GetFrameCount(), 0u) << "the table's commits go through the journal";

  const uint64_t checkpoints = log->GetCheckpointCount();
  EXPECT_EQ(folder->sfTableRename(u"T", u"U", false, {}), 0u);
  EXPECT_GT(log->GetCheckpointCount(), checkpoints);
  ASSERT_EQ(Build(folder, u"V"), 0u);
  commitInto(u"V");
  // Read anew after the build and the commit into V, so that a checkpoint made by either of them
  // cannot be taken for the one the delete needs.
  const uint64_t beforeDelete = log->GetCheckpointCount();
  EXPECT_EQ(folder->sfTableDelete(u"V", {}, false), 0u);
  EXPECT_GT(log->GetCheckpointCount(), beforeDelete);

  ASSERT_EQ(Build(folder, u"T"), 0u);
  zdFree(folder);
  std::vector<uint8_t> counter;
  ASSERT_TRUE(Disk.GetContent("/db/zdTrans.cfg", counter));
  EXPECT_EQ(counter.size(), 8u);
  std::vector<std::string> names;
  ASSERT_EQ(Disk.ListDirectory("/db", names), 0);
  // The folder is closed here, so no .n$2 file may remain. ExpectNoTableOrAnEmptyOne accepts such
  // files because it looks while a folder is open.
  for (const std::string& name : names) EXPECT_FALSE(name.ends_with(".n$2")) << name << " was left behind";
}

namespace {

// Builds over a device that loses power or fails, then the folder opened
// again as after a restart.
class BuildFailureTest : public FolderFixture {
 protected:
  void SetUp() override {
    FolderFixture::SetUp();
    // The fixture's scope must end before the new one starts. Assigning directly would construct
    // the new scope first and destroy the old one after it, so the two would end out of order.
    Scope.reset();
    Scope = std::make_unique<TzdosFileSystemScope>(Faulty);
  }
  // The process ends, whatever it was doing, and starts again on what the
  // device holds.
  void Restart() {
    while (!Host->Folders.empty()) zdFree(Host->Folders.back());
    // Folders go first, then the Host that was given the buffer manager, then the manager itself.
    // Faults and the power cut stay in force until all are gone, so that closing cannot repair
    // what the device lost.
    Host.reset();
    BufferManager.reset();
    Faulty.ClearFault();
    if (!Disk.PowerIsOn()) Disk.PowerOn();
    // The fatal flag is not held by the objects just freed, so a new start has to clear it or the
    // last run's failure would carry over.
    zdSetFatalError(false);
    BufferManager.reset(zdCreate<TzdBufferManager>(u"/db"));
    Host = std::make_unique<TTestFolderEngine>(Engine.get(), BufferManager.get());
  }
  // The directory is synced after the unlinks so that the removals last. Otherwise a later power
  // cut could bring back files from the previous round.
  void Wipe() {
    for (const std::string& name : Names()) Disk.Unlink("/db/" + name);
    Disk.SyncDirectory("/db");
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Disk.ListDirectory("/db", names);
    return names;
  }
  // A table of two files, "T.zd1" and "T.zdx".
  static uint32_t BuildTwoFiles(TzdServerFolder* aFolder, bool aOverWrite) {
    TzdDataDictionary dictionary;
    DefineTwoFiles(dictionary);
    return aFolder->sfTableBuild(aOverWrite, u"T", tsPersistent, &dictionary, false, u"");
  }
  // What a failed build may leave, in a folder just opened: no table, or
  // a whole empty one; no file of the build under a name of its own; and
  // the table can be built (again).
  void ExpectNoTableOrAnEmptyOne(const std::string& aWhat) {
    // The folder must be opened before the names are read: opening removes leftover ~build files,
    // and one that survives fails the check below.
    TzdServerFolder* folder = NewFolder();
    for (const std::string& name : Names()) {
      EXPECT_TRUE(name == "T.zd1" || name == "T.zdx" || name == "zdTrans.cfg" || name.ends_with(".n$2"))
          << aWhat << ": " << name << " is left";
    }
    // The .zd1 file alone decides whether there is a table. A lone T.zdx is tolerated by the loop
    // above, but then the build below runs without overwriting and must still succeed.
    const bool exists = Exists("/db/T.zd1");
    if (exists) {
      uint32_t code = 0;
      TzdServerRootTable* table = Open(folder, u"T", code);
      EXPECT_EQ(code, 0u) << aWhat << ": the table that exists opens";
      if (table != nullptr) {
        // Starts at 1 so that a call which leaves the count unset cannot pass for an empty table.
        uint32_t count = 1;
        table->GetRecordEngine()->GetRecordCount(nullptr, count);
        EXPECT_EQ(count, 0u) << aWhat;
        zdFree(table);
      }
    }
    // Overwriting is asked for exactly when a table was found; a plain build over an existing one
    // would be refused with 13060.
    EXPECT_EQ(BuildTwoFiles(folder, exists), 0u) << aWhat << ": the table is built again";
    uint32_t code = 0;
    TzdServerRootTable* table = Open(folder, u"T", code);
    EXPECT_EQ(code, 0u) << aWhat;
    if (table != nullptr) zdFree(table);
  }

  TzdosFaultyFileSystem Faulty{Disk};
};

TEST_F(BuildFailureTest, ACutAtAnyChangeOfABuildLeavesNoTableOrAnEmptyOne) {
  TzdServerFolder* folder = NewFolder();
  // Read after the folder has opened, so only the build's own changes are counted. In the loop the
  // cut is likewise armed after NewFolder, which keeps both counts on the same stretch of work.
  const uint64_t start = Disk.ChangeCount();
  ASSERT_EQ(BuildTwoFiles(folder, false), 0u);
  const uint64_t changes = Disk.ChangeCount() - start;
  // Guards against a loop with little or nothing to cut, which would pass without testing
  // anything.
  ASSERT_GT(changes, 4u);
  int failed = 0;
  for (uint64_t cut = 1; cut <= changes; ++cut) {
    const std::string what = "cut before change " + std::to_string(cut) + " of " + std::to_string(changes);
    Restart();
    Wipe();
    folder = NewFolder();
    Disk.CutPowerBeforeChange(cut, cut);
    // A single build's answer is only tallied, since what matters for each cut is the state found
    // after the restart. The check after the loop makes sure that some cuts really stopped a
    // build.
    failed += BuildTwoFiles(folder, false) != 0 ? 1 : 0;
    Restart();
    ExpectNoTableOrAnEmptyOne(what);
  }
  EXPECT_GT(failed, 0);
}

// A write or sync that fails during a build fails the build alone: the
// device's error is answered, what the build made goes, and the engine
// goes on.
TEST_F(BuildFailureTest, AFailingWriteOrSyncOfABuildAnswersTheDeviceError) {
  TzdServerFolder* folder = NewFolder();
  const uint32_t kinds = zdosOpWrite | zdosOpSync | zdosOpSyncDirectory;
  const uint64_t start = Faulty.Count(kinds);
  ASSERT_EQ(BuildTwoFiles(folder, false), 0u);
  // This is the total over writes and syncs together, so the loop below runs past the end of
  // either kind. With 6 writes and 4 syncs it goes to 10, and the fifth sync never comes; such
  // rounds are skipped as not hit.
  const uint64_t operations = Faulty.Count(kinds) - start;
  ASSERT_GT(operations, 4u);
  int syncsFailed = 0;
  for (uint64_t nth = 1; nth <= operations; ++nth) {
    for (const uint32_t kind : {uint32_t{zdosOpSync | zdosOpSyncDirectory}, uint32_t{zdosOpWrite}}) {
      const std::string what = std::string(kind == zdosOpWrite ? "write " : "sync ") + std::to_string(nth);
      Restart();
      Wipe();
      folder = NewFolder();
      // The counter is compared before and after the build, so the test can tell a fault that
      // struck from one whose turn never came.
      const uint64_t injected = Faulty.FaultsInjected();
      Faulty.SetFault({kind, nth, "", EIO});
      const uint32_t code = BuildTwoFiles(folder, false);
      const bool hit = Faulty.FaultsInjected() > injected;
      // Cleared before the checks, so that the second build on this same folder meets a healthy
      // device.
      Faulty.ClearFault();
      if (!hit) continue;
      syncsFailed += kind != zdosOpWrite ? 1 : 0;
      EXPECT_EQ(code, 9218u) << what;
      uint32_t converted = 0;
      std::u16string message;
      EzdBaseException::GetLastConvertedException(converted, message);
      EXPECT_NE(message.find(zdUtf8ToUtf16(zdosErrorText(EIO))), std::u16string::npos)
          << what << ": the device's own text, not " << zdUtf16ToUtf8(message);
      EXPECT_FALSE(zdGetFatalError()) << what << ": only the build failed";
      // Looked at before any restart: the failed build must have removed its files itself, without
      // help from the clean-up of the next opening. The loop below also catches names such as
      // T.zd1~build.
      EXPECT_FALSE(Exists("/db/T.zd1") || Exists("/db/T.zdx")) << what;
      for (const std::string& name : Names()) EXPECT_FALSE(name.starts_with("T.")) << what << ": " << name;
      EXPECT_EQ(BuildTwoFiles(folder, false), 0u) << what << ": the same engine builds it next";
      // The build just before succeeded, so after this restart the check should find a whole empty
      // table and take the path that opens it and builds over it.
      Restart();
      ExpectNoTableOrAnEmptyOne(what);
    }
  }
  // At least two different syncs must have been made to fail, so the test cannot pass on failing
  // writes alone.
  EXPECT_GT(syncsFailed, 1);
}

}  // namespace
