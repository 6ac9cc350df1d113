// Root tables: the layout a build gives a new file, child paths, record
// revisions, the no-indices flag, cursors and the engine's inactive list,
// the close test, share modes across processes and BLOB links.
#include "engine/server/zdsrRootTable.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/storage/zdseHeaderAccess.h"
#include "engine/storage/zdsrIndexEngineBase.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerFolderTestSupport.h"

// POSIX leaves the declaration of this variable to the program. ASecondProcessIsKeptOut copies it
// to build the environment of its child.
extern char** environ;

namespace {

using namespace zdtest;

class RootTableTest : public FolderFixture {
 protected:
  // The table "T" built and opened.
  TzdServerRootTable* BuildAndOpen(TzdServerFolder* aFolder, TzdDataDictionary& aDictionary) {
    // EXPECT_EQ is used because the method returns a value. The table can be null after a failure,
    // so callers check it first; they also free it or leave it to the fixture's folder.
    EXPECT_EQ(aFolder->sfTableBuild(false, u"T", tsPersistent, &aDictionary, false, u""), 0u);
    uint32_t code = 0;
    TzdServerRootTable* table = Open(aFolder, u"T", code);
    EXPECT_EQ(code, 0u);
    return table;
  }
};

// One block of a file as the layout names it: its signature and owner.
std::string Describe(const std::vector<uint8_t>& aFile, uint32_t aBlock, uint32_t aUsable) {
  // Blocks are 4096 bytes, so block 2 starts at byte 8192. aUsable is also the offset of the owner
  // ID: with 4092 usable bytes, the last four bytes of the block hold it.
  const uint8_t* b = aFile.data() + static_cast<size_t>(aBlock) * 4096;
  std::ostringstream text;
  // The signature has no terminating zero, so its length of 4 is given explicitly.
  const std::string signature(reinterpret_cast<const char*>(b), 4);
  text << aBlock << ":" << signature << "/" << zdLoadLE32(b + aUsable);
  // A stream block names its kind.
  if (signature == "ZDSH") text << "/" << std::string(reinterpret_cast<const char*>(b + 20), 4);
  return text.str();
}

// The section directory of a header block: "name@offset" in order.
std::string Sections(const uint8_t* aHeader) {
  std::ostringstream text;
  // Entries start at offset 258, each a length byte, the name and a 16-bit little-endian offset. A
  // zero length byte ends the list.
  for (size_t at = 258; aHeader[at] != 0;) {
    const uint8_t length = aHeader[at];
    text << std::string(reinterpret_cast<const char*>(aHeader + at + 1), length) << "@"
         << zdLoadLE16(aHeader + at + 1 + length) << " ";
    // Steps over length byte, name and offset. "Stream" takes 1 + 6 + 2 = 9 bytes, so the entry
    // after it starts at 267.
    at += 1 + length + 2;
  }
  return text.str();
}

TEST_F(RootTableTest, ANewTableFileHasTheDocumentedLayout) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  ASSERT_EQ(folder->sfTableBuild(false, u"Layout", tsPersistent, &dictionary, false, u""), 0u);
  std::vector<uint8_t> file;
  ASSERT_TRUE(Disk.GetContent("/db/Layout.zd1", file));
  // The file must consist of whole blocks, since the checks below address it by block number.
  ASSERT_EQ(file.size() % 4096, 0u);
  const uint8_t* header = file.data();
  // Read from the header and passed on to Describe, where it locates the owner ID in each block.
  const uint32_t usable = zdLoadLE32(header + 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), "ZD!2");
  EXPECT_EQ(usable, 4092u);
  EXPECT_EQ(zdLoadLE32(header + 36), 30000u) << "the version a new file is stamped with";
  // A length byte followed by that many characters, without a terminator.
  EXPECT_EQ(header[72], 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header + 73), 11), "gg8gNhmgvof");
  // The root's sub-engines keep their sections in block 0 itself.
  EXPECT_EQ(Sections(header), "Stream@4083 Record@4063 Indices@4059 ");
  // Owners are descriptor IDs: the stream descriptor 5, the index ById 8.
  std::string blocks;
  // Starts at 1 because block 0 is the header itself; offset 32 holds the number of blocks in the
  // file.
  for (uint32_t n = 1; n < zdLoadLE32(header + 32); ++n) blocks += Describe(file, n, usable) + " ";
  EXPECT_EQ(blocks, "1:ZDSH/5/DICT 2:ZDIH/8 3:ZDSH/5/USER 4:ZDSH/5/SMAP ");

  // A nested table's sub-engines share a child header block of the nested
  // table's identity, found through "SubHeaders" in block 0.
  TzdDataDictionary nested;
  Define(nested);
  TzdNestedTableDescriptor* child = nested.GetTablesDescriptor()->AddTable(u"Lignes");
  child->GetFieldsDescriptor()->AddField(u"Texte", u"", zdtWideString, 20, 0, false);
  child->AddRecordDescriptor();
  ASSERT_EQ(folder->sfTableBuild(false, u"Nested", tsPersistent, &nested, false, u""), 0u);
  ASSERT_TRUE(Disk.GetContent("/db/Nested.zd1", file));
  // Must be taken again: GetContent has refilled the vector, and its storage may have moved.
  header = file.data();
  EXPECT_EQ(Sections(header), "Stream@4083 Record@4063 Indices@4059 SubHeaders@3806 ");
  // The section holds pairs of table ID and block number, four bytes each, with the number of
  // pairs in the byte at 252.
  const uint8_t* subHeaders = header + 3806;
  ASSERT_EQ(subHeaders[252], 1) << "one child header";
  const int32_t childID = static_cast<int32_t>(zdLoadLE32(subHeaders));
  EXPECT_EQ(childID, child->GetID());
  const uint32_t childBlock = zdLoadLE32(subHeaders + 4);
  // A child header block carries the same signature as block 0 but is owned by the nested table's
  // ID, which ties it to the pair read above.
  EXPECT_EQ(Describe(file, childBlock, usable), std::to_string(childBlock) + ":ZD!2/" + std::to_string(childID));
  // The nested table was given fields and a record descriptor but no index, so its header lists
  // just a Record section. The stream section stays in block 0.
  EXPECT_EQ(Sections(file.data() + static_cast<size_t>(childBlock) * 4096), "Record@4071 ");
}

TEST_F(RootTableTest, ChildPathsGoDownUpAndAcross) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  TzdNestedTableDescriptor* a = dictionary.GetTablesDescriptor()->AddTable(u"A");
  TzdNestedTableDescriptor* a1 = a->GetTablesDescriptor()->AddTable(u"A1");
  TzdNestedTableDescriptor* b = dictionary.GetTablesDescriptor()->AddTable(u"B");
  for (TzdNestedTableDescriptor* nested : {a, a1, b}) {
    nested->GetFieldsDescriptor()->AddField(u"Ligne", u"", zdtInt32, 0, 0, false);
    nested->AddRecordDescriptor();
  }
  TzdServerRootTable* table = BuildAndOpen(folder, dictionary);
  ASSERT_NE(table, nullptr);
  // Counts T, A, A1 and B: nested tables are base tables of their own.
  EXPECT_EQ(Host->TableCount.load(), 4) << "every base table counts";

  TzdServerBaseTable* found = nullptr;
  ASSERT_EQ(table->GetChild(u"A:A1", found), 0u);
  EXPECT_EQ(found->FullName(), u"T:A:A1");
  // Goes down to A, back up to T and across to B. The lower-case "a" shows that names are matched
  // without regard to case.
  ASSERT_EQ(table->GetChild(u"a:..:B", found), 0u);
  EXPECT_EQ(found->FullName(), u"T:B");
  // Visits A, A1, A and T, stays on T for the single dot, and ends at B.
  ASSERT_EQ(table->GetChild(u"A:A1:..:..:.:B", found), 0u);
  EXPECT_EQ(found->GetNameInScope(), u"B");
  ASSERT_EQ(table->GetChild(u"", found), 0u);
  EXPECT_EQ(found, table);

  EXPECT_EQ(table->GetChild(u"..", found), 10024u);
  // A failed search must clear the result, which still pointed to the root table from the call
  // before.
  EXPECT_EQ(found, nullptr);
  EXPECT_NE(PendingText(10024).find(u"No parent for table \"T\""), std::u16string::npos);
  EXPECT_EQ(table->GetChild(u"A:C", found), 10024u);
  // The message names the table where the search stopped, T:A, and not the one where it started.
  EXPECT_NE(PendingText(10024).find(u"No child table called \"C\" in table \"T:A\""), std::u16string::npos);
  // Freeing the root also frees its nested tables, so the count drops from 4 to 0.
  zdFree(table);
  EXPECT_EQ(Host->TableCount.load(), 0);
}

TEST_F(RootTableTest, RecordRevisionsStepAndCatchConcurrentEdits) {
  TzdServerFolder* folder = NewFolder();
  TzdDataDictionary dictionary;
  Define(dictionary);
  dictionary.GetFieldsDescriptor()->AddField(u"Rev", u"", zdtRecRev, 0, 0, false);
  TzdServerRootTable* table = BuildAndOpen(folder, dictionary);
  ASSERT_NE(table, nullptr);
  // Rev was added after the two fields that Define makes, so its index is 2. The accesses below
  // use that number directly.
  ASSERT_EQ(table->GetRecRevField(), 2);
  TzdFieldsDescriptor& fields = *table->GetFieldsDescriptor();
  // Returns -1 for NULL, so that a missing revision can be told from revision 0.
  const auto rev = [&](const void* aRecord) {
    return fields.IsRecordFieldNull(2, aRecord) ? -1 : fields.fsdGetFieldByIndexAsVariant(aRecord, 2).AsInt64();
  };
  void* stored = table->sbtAllocRecord();
  void* edited = table->sbtAllocRecord();
  fields.InitRecord(stored);
  table->sbtEnsureRecRev(stored);
  EXPECT_EQ(rev(stored), 0);
  fields.InitRecord(edited);
  // Compares the revisions of the two records and, if they agree, writes the next one into the
  // edited record. Here 0 meets NULL, which counts as 0, so the edited record gets 1.
  table->sbtCheckAndStepRecRev(stored, edited) ;
  EXPECT_EQ(rev(edited), 1) << "a NULL revision counts as 0";
  // Plays the part of saving the edit: the stored record now carries revision 1, and a record read
  // earlier with revision 0 must be turned down.
  std::memcpy(stored, edited, static_cast<size_t>(fields.GetRecordLength()));
  // Another user's edit came first: the record read before carries the old revision.
  void* late = table->sbtAllocRecord();
  fields.InitRecord(late);
  fields.fsdSetFieldByIndexAsVariant(late, 2, TzdVariant::Integer(0));
  EXPECT_EQ(RaisedCode([&] { table->sbtCheckAndStepRecRev(stored, late); }), 10259u);
  table->sbtFreeRecord(stored);
  table->sbtFreeRecord(edited);
  table->sbtFreeRecord(late);
  // sbtFreeRecord takes the pointer by reference and sets it to null, so a freed record cannot be
  // used by accident.
  EXPECT_EQ(stored, nullptr);
  zdFree(table);
}

TEST_F(RootTableTest, TheNoIndicesFlagLeavesTheIndexesClosed) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"T"), 0u);
  uint32_t code = 0;
  {
    // Sets the flag for this thread until the block ends. The table is freed inside the block so
    // that the second Open below builds a new one, this time with its indexes.
    TzdNoIndicesScope scope;
    EXPECT_TRUE(zdGetThreadNoIndices());
    TzdServerRootTable* table = Open(folder, u"T", code);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(table->GetIndicesEngine(), nullptr);
    EXPECT_NE(table->GetRecordEngine(), nullptr);
    zdFree(table);
  }
  EXPECT_FALSE(zdGetThreadNoIndices());
  TzdServerRootTable* table = Open(folder, u"T", code);
  ASSERT_EQ(code, 0u);
  ASSERT_NE(table->GetIndicesEngine(), nullptr);
  EXPECT_EQ(table->GetIndicesEngine()->GetIndexCount(), 2);
  zdFree(table);
}

TEST_F(RootTableTest, OnlyPersistentTablesWaitInTheInactiveList) {
  TzdServerFolder* folder = NewFolder();
  ASSERT_EQ(Build(folder, u"T"), 0u);
  ASSERT_EQ(Build(folder, u"G", u"", tsTempGlobal), 0u);
  uint32_t code = 0;
  TzdServerRootTable* persistent = Open(folder, u"T", code);
  ASSERT_EQ(code, 0u);
  // Found without an Open, because building a global temporary table already leaves it open in the
  // folder.
  TzdServerRootTable* global = folder->sfFindTable(u"G");
  ASSERT_NE(global, nullptr);
  TTestTableCursor first, second, other;
  persistent->sbtAttachCursor(first);
  TzdServerBaseTable* child = nullptr;
  // An empty path returns the root itself, so both cursors are attached to the same tree, which
  // counts 2.
  ASSERT_EQ(persistent->GetChild(u"", child), 0u);
  child->sbtAttachCursor(second);
  global->sbtAttachCursor(other);
  EXPECT_EQ(persistent->GetTreeCursorCount(), 2);
  persistent->sbtDetachCursor(first);
  // One cursor is still attached. The table enters the list when the last one is detached.
  EXPECT_EQ(Host->InactiveTables.Count(), 0);
  persistent->sbtDetachCursor(second);
  EXPECT_EQ(Host->InactiveTables.Count(), 1);
  EXPECT_EQ(Host->InactiveTables.Head(), persistent);
  global->sbtDetachCursor(other);
  EXPECT_EQ(Host->InactiveTables.Count(), 1) << "a global temporary table stays open, off the list";
  EXPECT_NE(folder->sfFindTable(u"G"), nullptr);
  persistent->sbtAttachCursor(first);
  EXPECT_EQ(Host->InactiveTables.Count(), 0);
  // Detached again so that the table is back on the list and sfCloseInactiveTables has something
  // to close. The pointer to it is invalid after that call.
  persistent->sbtDetachCursor(first);

  // Closing idle tables frees the persistent one and keeps the global one.
  EXPECT_EQ(folder->sfCloseInactiveTables(), 0u);
  EXPECT_EQ(folder->sfFindTable(u"T"), nullptr);
  EXPECT_EQ(Host->InactiveTables.Count(), 0);
  EXPECT_NE(folder->sfFindTable(u"G"), nullptr);
}

TEST_F(RootTableTest, ATableWithACommitInProgressStays) {
  TzdServerFolder* folder = NewFolder();
  TzdServerRootTable* table = Opened(folder, u"T");
  ASSERT_NE(table, nullptr);
  TzdEvent* held = zdCreate<TzdEvent>();
  TzdEvent* done = zdCreate<TzdEvent>();
  {
    // The padlock is held on another thread, so the close test meets a lock that its own thread
    // does not own. The thread signals once it has the lock and keeps it until done is signalled.
    TzdTestThread committer([&] {
      TzdPadlockGuard guard(table->GetCommitPadlock());
      held->SignalEvent();
      done->WaitForQuietly(0);
    });
    // Without this wait the close test could run before the other thread has taken the padlock,
    // and would then pass.
    held->WaitForQuietly(0);
    // EXPECT is used on purpose here: leaving the test early would skip the signal below, and the
    // other thread would go on waiting.
    EXPECT_FALSE(table->srtCanClose(true, true, 0));
    EXPECT_EQ(folder->sfTryCloseTable(table, true, true), 10031u);
    done->SignalEvent();
  }
  EXPECT_TRUE(table->srtCanClose(true, true, 0));
  // A cursor that refuses to go keeps the table as well.
  TTestTableCursor cursor;
  cursor.Refuse = true;
  table->sbtAttachCursor(cursor);
  // With the second argument false an attached cursor is enough to keep the table, and the cursor
  // is not asked. With true it is asked to close; the count of 1 after both calls shows the
  // difference.
  EXPECT_FALSE(table->srtCanClose(true, false, 0));
  EXPECT_FALSE(table->srtCanClose(true, true, 0));
  EXPECT_EQ(cursor.Asked, 1);
  cursor.Refuse = false;
  EXPECT_EQ(folder->sfTryCloseTable(table, true, true), 0u);
  // The cursor agreed this time and was detached. The table has been freed by now and must not be
  // touched.
  EXPECT_EQ(cursor.GetTable(), nullptr);
  zdFree(held);
  zdFree(done);
}

TEST_F(RootTableTest, ATableTakenUpDuringItsCloseTestStays) {
  TzdServerFolder* folder = NewFolder();
  TzdServerRootTable* table = Opened(folder, u"T");
  ASSERT_NE(table, nullptr);
  // While its cursor is asked to go, another user starts to work on the
  // table: the test passed, but the table must not be freed under it.
  TTestTableCursor cursor;
  // Runs in the middle of the close test, at the moment when the cursor is asked. The raised
  // counter stands for a user who starts work just then.
  cursor.WhenAsked = [&] { table->IdleCounter().fetch_add(1); };
  table->sbtAttachCursor(cursor);
  // The counter has to be looked at once more after the cursors have gone. A single look before
  // asking them would free a table that is in use.
  EXPECT_EQ(folder->sfTryCloseTable(table, false, true), 10031u);
  EXPECT_EQ(folder->sfFindTable(u"T"), table);
  table->IdleCounter().fetch_sub(1);
  // Nothing raises the counter any more, so the same call now closes the table.
  EXPECT_EQ(folder->sfTryCloseTable(table, false, true), 0u);
  EXPECT_EQ(folder->sfFindTable(u"T"), nullptr);
}

// A blob link's source table: BLOBs kept by the cursors of one database.
class TLinkCursor : public TTestCursor {
 public:
  ZD_CLASS_NAME(TLinkCursor)
  using TTestCursor::TTestCursor;
  uint32_t sbcBlobGetLength(int32_t aField, TzdBlobNumber aBlobNr, uint32_t& aLength, bool aReadOrg) override {
    return BlobGetLength(aField, aBlobNr, aLength, aReadOrg);
  }
  uint32_t sbcBlobRead(int32_t aField, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen, TzdStream& aStream,
                       bool aReadOrg) override {
    return BlobRead(aField, aBlobNr, aOffset, aLen, aStream, aReadOrg);
  }
};

class TLinkDatabase : public TTestDatabase {
 public:
  ZD_CLASS_NAME(TLinkDatabase)
  using TTestDatabase::TTestDatabase;
  uint32_t CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName, std::u16string_view,
                      TzdOpenMode aOpenMode, TzdShareMode aShareMode, uint32_t aTimeout, bool) override {
    aCursor = nullptr;
    // The comparison is exact. The later read of "source" in lower case would fail here with
    // 10024, so its success proves that the handler found its cached cursor by a case-insensitive
    // name.
    if (aTableName != u"Source") return zdResultCode(10024);
    // Checks how the handler opens a source table: read-only and shared.
    EXPECT_EQ(aOpenMode, omReadOnly);
    EXPECT_EQ(aShareMode, smShared);
    ++Opened;
    auto* cursor = zdCreate<TLinkCursor>(this, aTimeout, &Table);
    // BLOB 7 holds the four bytes "lien"; no other number exists, so a request for number 8 must
    // fail.
    cursor->Blobs[7] = {'l', 'i', 'e', 'n'};
    aCursor = cursor;
    return 0;
  }
  int Opened = 0;
};

TEST_F(RootTableTest, BlobLinksReadThroughCachedCursors) {
  TzdAbstractSession* session = nullptr;
  ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
  auto* database = zdCreate<TLinkDatabase>(session, nullptr, 0u);
  auto* handler = zdCreate<TzdBlobLinkHandler>(database);
  uint32_t length = 0;
  ASSERT_EQ(handler->BlobLinkGetLength(u"Source", 7, length), 0);
  EXPECT_EQ(length, 4u);
  TzdAnsiStringStream text;
  ASSERT_EQ(handler->BlobLinkRead(u"source", 7, 1, 2, text), 0);
  // Offset 1 and length 2 of "lien" give "ie".
  EXPECT_EQ(text.GetDataString(), "ie");
  EXPECT_EQ(database->Opened, 1) << "one cursor serves every read of a table";
  EXPECT_EQ(handler->GetCachedCursorCount(), 1);
  // The code from the database's CursorOpen comes back unchanged, and the failed open leaves
  // nothing in the cache.
  EXPECT_EQ(handler->BlobLinkGetLength(u"Missing", 7, length), 10024);
  EXPECT_EQ(handler->BlobLinkGetLength(u"Source", 8, length), 11896);

  // A cursor asked to close leaves the cache; the next read opens another.
  TzdAbstractCursor* cached = database->GetCursors().front();
  static_cast<TzdSqlAbstractCursor*>(cached)->sbcGetOnRequestClose()->RequestClose(cached);
  EXPECT_EQ(handler->GetCachedCursorCount(), 0);
  ASSERT_EQ(handler->BlobLinkGetLength(u"Source", 7, length), 0);
  EXPECT_EQ(database->Opened, 2);
  // The handler goes before its database, and the database before the session, because each was
  // created on the next.
  zdFree(handler);
  EXPECT_TRUE(database->GetCursors().empty()) << "the handler frees its cursors";
  zdFree(database);
  zdFree(session);
}

// The child side of the share-mode test: set only when the test runs
// itself again as a second process.
constexpr char kChildFolder[] = "ZD_ROOT_TABLE_CHILD_FOLDER";

TEST_F(RootTableTest, ChildProcessOpensTheTable) {
  const char* path = std::getenv(kChildFolder);
  // In a normal run the variable is not set and the test is skipped, so it does its work only when
  // ASecondProcessIsKeptOut starts it.
  if (path == nullptr) GTEST_SKIP() << "runs only as the second process of ASecondProcessIsKeptOut";
  Scope.reset();  // the real file system
  TzdServerFolder* folder = NewFolder(zdUtf8ToUtf16(path));
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"Shared", code);
  if (table != nullptr) zdFree(table);
  // The result travels as the exit status, which has room for 8 bits: 9221 would arrive as 5. So
  // 9221 becomes 21, success 0 and other codes 1. _Exit ends the process at once, so the fixture's
  // tear-down and the test runner's own exit status cannot interfere.
  std::_Exit(static_cast<int>(code == 9221 ? 21 : code == 0 ? 0 : 1));
}

TEST_F(RootTableTest, ASecondProcessIsKeptOut) {
  // The process ID in the name keeps test runs that go on at the same time out of each other's
  // folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zd_root_table_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(dir);
  Scope.reset();  // the real file system: share locks are the system's
  TzdServerFolder* folder = NewFolder(zdUtf8ToUtf16(dir.string()));
  ASSERT_EQ(Build(folder, u"Shared"), 0u);
  const auto second = [&]() {
    const std::string filter = "--gtest_filter=RootTableTest.ChildProcessOpensTheTable";
    // Both strings are named locals because argv and env keep pointers into them, which must stay
    // valid until posix_spawn has returned.
    const std::string variable = std::string(kChildFolder) + "=" + dir.string();
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> env;
    // posix_spawn replaces the whole environment, so the current entries are copied and the extra
    // variable is added before the closing null pointer.
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    // The path leads to the running program, so the child is this same test binary, limited by the
    // filter to one test. posix_spawn returns its error number directly; 0 means success.
    EXPECT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status; -1 then matches neither expected value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, u"Shared", code);
  ASSERT_EQ(code, 0u);
  // The table is still open in this process while the child runs, since waitpid blocks until the
  // child has finished.
  EXPECT_EQ(second(), 21) << "held exclusively here: 9221 there";
  zdFree(table);
  EXPECT_EQ(second(), 0) << "free again";
  // The folder object is freed before its directory is removed from the disk.
  zdFree(folder);
  std::filesystem::remove_all(dir);
}

}  // namespace
