// The embedded database: its catalogue operations over a folder, private
// and global temporary tables, share rules, stored names, statements and
// cursor sources.
#include "engine/server/sessions/zdsrServerEngine_Database.h"

#include <gtest/gtest.h>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/zdsrSqlEngineBase.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// A table of the application's kind: Id (the unique index ById), Nom.
void Define(TzdDataDictionary& aDictionary) {
  TzdFieldsDescriptor& fields = *aDictionary.GetFieldsDescriptor();
  fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
  fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
  TzdIndexDescriptor* index = aDictionary.EnsureIndicesDescriptor()->AddIndex(u"ById", 0, idNone, u"");
  // The key refers to fields by position, so 0 means Id only because Id is the first field added
  // above. Putting another field before it would silently move the index to that field.
  dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
}

// Gives each test a fresh simulated disk holding an empty /db folder. Tests free the databases
// they open with zdFree, usually before TearDown takes the engine and then the disk away.
class DatabaseTest : public EmbeddedFixture {
 protected:
  // The folder and the scope must be in place before the base SetUp, so that whatever it starts
  // already works on Disk and not on the real file system.
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
  }
  // Runs in the reverse order of SetUp: the base shuts down while Disk is still the file system in
  // use, and only then is the scope dropped.
  void TearDown() override {
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  // Returns null when the open is refused, because the pointer starts as null and the cast keeps
  // it so. The reason is reported only through aCode, so a test that expects a refusal should pass
  // it. The caller frees the result.
  TzdServerDatabase* Open(TzdShareMode aShare = smShared, TzdOpenMode aMode = omReadWrite,
                          uint32_t* aCode = nullptr) {
    TzdAbstractDatabase* database = nullptr;
    const uint32_t code = Session->DatabaseOpen(database, u"Path", u"/db", nullptr, aMode, aShare, 0);
    if (aCode != nullptr) *aCode = code;
    return static_cast<TzdServerDatabase*>(database);
  }
  // The dictionary lives only for this call, so TableBuild has to take what it needs from it
  // before returning. The result code is handed back unchecked, which lets tests expect failures
  // too.
  uint32_t Build(TzdAbstractDatabase* aDatabase, const std::u16string& aName, bool aOverWrite = false) {
    TzdDataDictionary dictionary;
    Define(dictionary);
    return aDatabase->TableBuild(aOverWrite, aName, u"", &dictionary, tsPersistent, false);
  }
  // A lookup that fails marks the test as failed but does not stop it; the caller then usually
  // sees false.
  bool Exists(TzdAbstractDatabase* aDatabase, const std::u16string& aName) {
    bool exists = false;
    EXPECT_EQ(aDatabase->TableExists(aName, u"", exists, false), 0u);
    return exists;
  }

  // Declared before Scope, which is built on it. Members are destroyed in reverse order, so Disk
  // outlives the scope even if TearDown did not run to its end.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
};

TEST_F(DatabaseTest, BuildListReadAndDeleteTables) {
  TzdServerDatabase* database = Open();
  ASSERT_NE(database, nullptr);
  std::u16string path;
  EXPECT_EQ(database->GetPath(path), 0u);
  // The folder was opened as /db; the path comes back with a trailing slash.
  EXPECT_EQ(path, u"/db/");
  EXPECT_EQ(Build(database, u"Referentiel"), 0u);
  EXPECT_EQ(Build(database, u"Projet"), 0u);
  // The table was built as Projet, so this also shows that the lookup ignores case.
  EXPECT_TRUE(Exists(database, u"projet"));
  EXPECT_FALSE(Exists(database, u"Missing"));
  // Starts as true so that the false below proves the call wrote the result for an empty name,
  // which is a plain "no" and not an error.
  bool exists = true;
  EXPECT_EQ(database->TableExists(u"", u"", exists, false), 0u);
  EXPECT_FALSE(exists);

  TzdStringList list;
  EXPECT_EQ(database->TableGetList(list), 0u);
  ASSERT_EQ(list.Count(), 2);
  // Referentiel was built first, so this order shows that the list is sorted by name and not by
  // creation.
  EXPECT_EQ(list.Get(0), u"Projet");
  EXPECT_EQ(list.Get(1), u"Referentiel");

  TzdDataDictionary dictionary;
  EXPECT_EQ(database->TableGetDictionary(u"Projet", u"", &dictionary), 0u);
  EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetFieldCount(), 2);
  EXPECT_EQ(database->TableGetDictionary(u"", u"", &dictionary), 10024u);

  EXPECT_EQ(database->TableEmpty(u"Projet", u""), 0u);
  EXPECT_TRUE(Exists(database, u"Projet"));
  // Taken just before the delete, so that the growth checked below can only come from the delete
  // and not from the earlier builds.
  const int32_t generation = database->GetStructureGeneration();
  EXPECT_EQ(database->TableDelete(u"Projet", u""), 0u);
  EXPECT_GT(database->GetStructureGeneration(), generation);
  EXPECT_FALSE(Exists(database, u"Projet"));
  EXPECT_NE(database->TableDelete(u"Projet", u""), 0u);
  zdFree(database);
}

TEST_F(DatabaseTest, ShareModesOfDatabasesOnOneFolder) {
  uint32_t code = 0;
  // A read-only database opened with smShareRead tolerates other readers but no writer: the
  // read-write open below gets 10253, while the shared read-only one succeeds.
  TzdServerDatabase* reader = Open(smShareRead, omReadOnly, &code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(Open(smShared, omReadWrite, &code), nullptr);
  EXPECT_EQ(code, 10253u);
  TzdServerDatabase* second = Open(smShared, omReadOnly, &code);
  EXPECT_EQ(code, 0u);
  // Read-only databases refuse to build.
  EXPECT_EQ(Build(reader, u"T"), 10501u);
  // Both readers must go first, so that the exclusive open meets no other database on the folder.
  zdFree(second);
  zdFree(reader);
  TzdServerDatabase* exclusive = Open(smExclusive, omReadWrite, &code);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(Open(smShareRead, omReadOnly, &code), nullptr);
  EXPECT_EQ(code, 10253u);
  zdFree(exclusive);
  // All the opens, refused ones included, used one folder entry, and that entry stays after the
  // last database is freed.
  EXPECT_EQ(Engine->GetFolderCount(), 1);
}

TEST_F(DatabaseTest, DoubleHashTablesArePrivateToTheirDatabase) {
  // Both databases are on the same folder and in the same session, so only the database itself can
  // keep the ## table apart.
  TzdServerDatabase* first = Open();
  TzdServerDatabase* second = Open();
  EXPECT_EQ(Build(first, u"##Work"), 0u);
  EXPECT_TRUE(Exists(first, u"##Work"));
  EXPECT_FALSE(Exists(second, u"##Work"));
  TzdDataDictionary dictionary;
  EXPECT_EQ(first->TableGetDictionary(u"##Work", u"", &dictionary), 0u);
  EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetFieldCount(), 2);
  // Emptying keeps the table and its definition, as the two checks that follow confirm.
  EXPECT_EQ(first->TableEmpty(u"##Work", u""), 0u);
  EXPECT_TRUE(Exists(first, u"##Work"));
  EXPECT_EQ(first->TableGetDictionary(u"##Work", u"", &dictionary), 0u);
  EXPECT_EQ(first->TableRename(u"##Work", u"##Done", u""), 0u);
  EXPECT_TRUE(Exists(first, u"##Done"));
  EXPECT_FALSE(Exists(first, u"##Work"));
  EXPECT_EQ(first->TableDelete(u"##Done", u""), 0u);
  EXPECT_FALSE(Exists(first, u"##Done"));
  // Left undeleted on purpose: freeing the database has to discard it, which the third database
  // then verifies.
  EXPECT_EQ(Build(first, u"##Again"), 0u);
  zdFree(first);
  zdFree(second);
  // Gone with its database: a new database does not see it.
  TzdServerDatabase* third = Open();
  EXPECT_FALSE(Exists(third, u"##Again"));
  zdFree(third);
}

TEST_F(DatabaseTest, GlobalTemporaryTableBuiltTwiceKeepsTheFirst) {
  TzdServerDatabase* database = Open();
  EXPECT_EQ(Build(database, u"<Cache>"), 0u);
  EXPECT_TRUE(Exists(database, u"<Cache>"));
  // Built again without the overwrite flag, yet the result is 0 and not an error, so callers may
  // build a <...> table without testing for it first.
  EXPECT_EQ(Build(database, u"<Cache>"), 0u);
  EXPECT_TRUE(Exists(database, u"<Cache>"));
  // No file is made for it.
  TzdosFileInfo info;
  // A non-zero result means the file was not found. The path is the one an ordinary table of that
  // name would have, as with /db/Original.zd1 in the stored-name test.
  EXPECT_NE(Disk.GetInfo("/db/<Cache>.zd1", info), 0);
  zdFree(database);
}

TEST_F(DatabaseTest, StoredNamesAreCheckedWhenAskedAndFollowARename) {
  Restart([&] { Engine->SetOptions(zdServerEngineOptionSet(seoVerifyTableNames)); });

  TzdServerDatabase* database = Open();
  ASSERT_EQ(Build(database, u"Original"), 0u);
  // A copied file under another name.
  ASSERT_EQ(Disk.Rename("/db/Original.zd1", "/db/Copy.zd1"), 0);
  auto getTable = [&](const std::u16string& aName) {
    return database->atoRun([&] {
      TzdServerBaseTable* table = nullptr;
      bool readOnly = false;
      return database->sdGetTable(table, aName, false, readOnly, false, u"");
    });
  };
  EXPECT_EQ(getTable(u"Copy"), 10039u);
  EXPECT_NE(PendingText(10039).find(u"Table file name (\"Copy\") does not match actual table name (\"Original\")"),
            std::u16string::npos);
  // The rename is accepted despite the mismatch and rewrites the stored name, so the same check
  // that refused Copy now passes for Renamed.
  EXPECT_EQ(database->TableRename(u"Copy", u"Renamed", u""), 0u);
  EXPECT_EQ(getTable(u"Renamed"), 0u);
  zdFree(database);
}

TEST_F(DatabaseTest, FreeSpaceIsInBytes) {
  TzdosVolumeInfo volume;
  // Free and total differ so that a mix-up would show, and the number is not a multiple of 1024: a
  // result in kilobytes would be 120563 instead of 123456789.
  volume.FreeBytes = 123456789;
  volume.TotalBytes = 987654321;
  Disk.SetVolumeInfo(volume);
  TzdServerDatabase* database = Open();
  int64_t free = 0;
  EXPECT_EQ(database->GetFreespace(free), 0u);
  EXPECT_EQ(free, 123456789);
  zdFree(database);
}

TEST_F(DatabaseTest, TheLastSessionClosesEverythingWhenAsked) {
  Restart([&] { Engine->SetOptions(zdServerEngineOptionSet(seoCloseAllWhenInactive)); });
  TzdServerDatabase* database = Open();
  ASSERT_EQ(Build(database, u"T"), 0u);
  zdFree(database);
  // Freeing the last database is not enough to close the folder; the count drops to 0 only once
  // the session is gone as well.
  EXPECT_EQ(Engine->GetFolderCount(), 1);
  zdFree(Session);
  // Cleared so that nothing later, teardown included, can reach the freed session.
  Session = nullptr;
  EXPECT_EQ(Engine->GetFolderCount(), 0);
}

TEST_F(DatabaseTest, TablesRequiringPackNameTheDatabaseByIdentifier) {
  TzdServerDatabase* database = Open();
  ASSERT_EQ(Build(database, u"Fresh"), 0u);
  void* raw = nullptr;
  ASSERT_EQ(database->CreateInstanceFor(u"<Self>", IzdTablesRequiringPack::IID, nullptr, IzdTablesRequiringPack::IID,
                                        &raw),
            kzdS_OK);
  // Adopt takes over the reference already held by raw, so the object is released once, when info
  // goes out of scope.
  auto info = TzdInterfaceRef<IzdTablesRequiringPack>::Adopt(static_cast<IzdTablesRequiringPack*>(raw));
  TzdStringList names;
  // The leftover entry proves that the call clears the list before filling it.
  names.Add(u"stale");
  EXPECT_EQ(info->GetTablesRequiringPack(names), 0u);
  EXPECT_EQ(names.Count(), 0);  // a table just built needs no pack
  zdFree(database);
  // The object outlives the database it reports on. It must find out that the database is gone and
  // answer 9990, not follow a dangling pointer.
  EXPECT_EQ(info->GetTablesRequiringPack(names), 9990u);
}

TEST_F(DatabaseTest, NameChecksComeFirst) {
  TzdServerDatabase* database = Open();
  TzdDataDictionary dictionary;
  Define(dictionary);
  // Names for a new table are refused with 10039, whether empty, holding a colon or starting with
  // a dollar sign. An empty name for an existing table gives 10024 instead.
  EXPECT_EQ(database->TableBuild(false, u"", u"", &dictionary, tsPersistent, false), 10039u);
  EXPECT_EQ(database->TableBuild(false, u"a:b", u"", &dictionary, tsPersistent, false), 10039u);
  EXPECT_EQ(database->TableBuild(false, u"$Sys", u"", &dictionary, tsPersistent, false), 10039u);
  EXPECT_EQ(database->TableRename(u"", u"X", u""), 10024u);
  // No table X exists, yet the code is the one for a bad new name, so the new name is checked
  // before X is looked up.
  EXPECT_EQ(database->TableRename(u"X", u"", u""), 10039u);
  EXPECT_EQ(database->TableDelete(u"", u""), 10024u);
  zdFree(database);
}

// --- cursors ---------------------------------------------------------------------

TEST(CursorShareRules, ConflictTable) {
  using M = TzdCursorModes;
  // Each row gives the cursors already open, then the share and open mode requested, then the
  // expected code. Rows 4 and 6 differ only in the open cursors: a shared writer is refused beside
  // a lone smShareRead reader, but admitted when a shared writer is already open too.
  struct {
    std::vector<M> Open;
    TzdShareMode Share;
    TzdOpenMode Mode;
    uint32_t Result;
  } const cases[] = {
      {{}, smExclusive, omReadWrite, 0},
      {{{smExclusive, omReadWrite, false}}, smShared, omReadOnly, 10253},
      {{{smExclusive, omReadWrite, false}}, smShareRead, omReadOnly, 10253},
      {{{smShared, omReadWrite, false}}, smExclusive, omReadWrite, 10253},
      {{{smShareRead, omReadOnly, false}}, smShared, omReadWrite, 10253},
      {{{smShareRead, omReadOnly, false}}, smShared, omReadOnly, 0},
      {{{smShared, omReadWrite, false}, {smShareRead, omReadOnly, false}}, smShared, omReadWrite, 0},
      {{{smShared, omReadWrite, false}}, smShareRead, omReadOnly, 10253},
      {{{smShared, omReadOnly, false}}, smShareRead, omReadOnly, 0},
      {{{smShareRead, omReadOnly, false}}, smShareRead, omReadWrite, 10253},
  };
  int i = 0;
  for (const auto& c : cases) {
    // No callback is needed, since none of the rows marks a cursor as belonging to the SQL cache.
    // The index in the message tells which row failed, as the loop runs on after a failure.
    EXPECT_EQ(zdsrCursorShareCheck(c.Open, c.Share, c.Mode, nullptr), c.Result) << "case " << i;
    ++i;
  }
}

TEST(CursorShareRules, AnExclusiveOpenFreesSqlCacheCursorsOnly) {
  std::vector<size_t> freed;
  // The third member, true here, marks a cursor held by the SQL cache. Such cursors give way to an
  // exclusive open instead of blocking it.
  const std::vector<TzdCursorModes> cache = {{smShared, omReadOnly, true}, {smShared, omReadOnly, true}};
  EXPECT_EQ(zdsrCursorShareCheck(cache, smExclusive, omReadWrite, [&](size_t i) { freed.push_back(i); }), 0u);
  EXPECT_EQ(freed, (std::vector<size_t>{0, 1}));
  freed.clear();
  const std::vector<TzdCursorModes> mixed = {{smShared, omReadOnly, true}, {smShared, omReadOnly, false}};
  EXPECT_EQ(zdsrCursorShareCheck(mixed, smExclusive, omReadWrite, [&](size_t i) { freed.push_back(i); }), 10253u);
  // The cache cursor at 0 was freed before the ordinary cursor at 1 caused the refusal, so a
  // refused open can still have released cached cursors.
  EXPECT_EQ(freed, (std::vector<size_t>{0}));
}

class TSource : public TzdInterfacedObject, public IzdDatabaseCursorSource {
 public:
  ZD_CLASS_NAME(TSource)
  TzdAbstractCursor* GetCursor(std::u16string_view aName) override {
    ++Asked;
    // Null means the source does not know the name; the open then ends with 10024.
    return aName == u"Virtual" ? Cursor : nullptr;
  }
  TzdAbstractCursor* Cursor = nullptr;
  int Asked = 0;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override {
    if (aIID == IzdDatabaseCursorSource::IID) return zdOfferInterface<IzdDatabaseCursorSource>(this, aObject);
    return TzdInterfacedObject::FindInterface(aIID, aObject);
  }
};

TEST_F(DatabaseTest, CursorSourcesAnswerForUnknownTables) {
  TzdServerDatabase* database = Open();
  TzdDataDictionary table;
  auto source = zdCreateInterfaced<IzdDatabaseCursorSource, TSource>();
  // A plain pointer to the same object, used to read its members. It stays valid as long as source
  // holds its reference.
  auto* object = static_cast<TSource*>(source.Get());
  object->Cursor = zdCreate<TTestCursor>(database, 0, &table);
  TzdInterfaceRef<IzdDatabaseCursorSourceControl> control;
  EXPECT_EQ(database->RegisterCursorSource(source.Get(), control), 0u);
  TzdAbstractCursor* cursor = nullptr;
  EXPECT_EQ(database->CursorOpen(cursor, u"Virtual", u"", omReadOnly, smShared, 0, false), 0u);
  EXPECT_EQ(cursor, object->Cursor);
  EXPECT_EQ(database->CursorOpen(cursor, u"Nothing", u"", omReadOnly, smShared, 0, false), 10024u);
  // The variable still held the cursor from the open before, so a failed open must reset it to
  // null.
  EXPECT_EQ(cursor, nullptr);
  control->Unregister();
  // Compared with a saved count because the number of questions per open is not fixed. The result
  // of the next open does not matter, only that the source is no longer asked.
  const int asked = object->Asked;
  database->CursorOpen(cursor, u"Virtual", u"", omReadOnly, smShared, 0, false);
  EXPECT_EQ(object->Asked, asked);
  zdFree(database);
}

// --- statements --------------------------------------------------------------------

class TDirectStatement : public TzdServerStatement {
 public:
  ZD_CLASS_NAME(TDirectStatement)
  using TzdServerStatement::TzdServerStatement;
  // The only step that can fail, and only for the text "bad", so a test can choose whether a
  // direct execution stops at prepare or runs through.
  uint32_t ssPrepare(TzdStatementType, std::u16string_view aText, TzdMemoryStream*) override {
    return aText == u"bad" ? 11010u : 0u;
  }
  uint32_t ssExec(TzdAbstractCursor*&, TzdOpenMode, TzdMemoryStream*) override { return 0; }
  uint32_t ssSetParams(TzdSqlParamList*, TzdMemoryStream*) override { return 0; }
  uint32_t ssGetParams(TzdSqlParamList*, TzdMemoryStream*) override { return 0; }
};

class TTestSqlEngine : public TzdBaseSqlEngine {
 public:
  ZD_CLASS_NAME(TTestSqlEngine)
  using TzdBaseSqlEngine::TzdBaseSqlEngine;
  void PrepareShutdown() override { ++Shutdowns; }
  uint32_t StatementAlloc(TzdSqlAbstractDatabase* aDatabase, TzdAbstractStatement*& aStatement,
                          uint32_t aTimeout) override {
    aStatement = zdCreate<TDirectStatement>(aDatabase, aTimeout);
    return 0;
  }
  int Shutdowns = 0;
};

TEST_F(DatabaseTest, StatementsNeedAnSqlEngineAndRunDirectly) {
  TzdServerDatabase* database = Open();
  TzdAbstractStatement* statement = nullptr;
  EXPECT_EQ(database->StatementAlloc(statement, 0), 12289u);
  EXPECT_NE(PendingText(12289).find(u"An SQL Engine is required"), std::u16string::npos);

  // The test keeps ownership and hands the engine a plain pointer, so it must be detached again
  // before this goes out of scope.
  std::unique_ptr<TTestSqlEngine, TzdFreeDeleter> sql(zdCreate<TTestSqlEngine>(nullptr));
  zdFree(database);
  Restart([&] { Engine->SetSqlEngine(sql.get()); });
  database = Open();
  TzdAbstractCursor* cursor = nullptr;
  TzdStatementExecDirectPhase phase = sedAlloc;
  EXPECT_EQ(database->StatementExecDirect(0, stQuery, u"select", nullptr, nullptr, nullptr, cursor, omReadOnly, nullptr,
                                          nullptr, phase),
            0u);
  // On success the phase ends at the last step, sedFree; on failure, as with "bad" below, it stays
  // at the step that returned the error.
  EXPECT_EQ(phase, sedFree);
  EXPECT_EQ(Engine->GetExecutedStatements(), 1);
  EXPECT_EQ(database->StatementExecDirect(0, stQuery, u"bad", nullptr, nullptr, nullptr, cursor, omReadOnly, nullptr,
                                          nullptr, phase),
            11010u);
  EXPECT_EQ(phase, sedPrepare);
  // The statement whose prepare failed must not remain registered with the database.
  EXPECT_TRUE(database->GetStatements().empty());
  zdFree(database);
  // Stopping lets the SQL engine let go first.
  Engine->SetActive(false);
  // Dropped without being freed, because the session is not to be used once the engine has
  // stopped.
  Session = nullptr;
  EXPECT_EQ(sql->Shutdowns, 1);
  Engine->SetSqlEngine(nullptr);
}

}  // namespace
