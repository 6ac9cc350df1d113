// The embedded engine component: its budget, states, sessions, clean-up,
// configuration and settings stream, and the alias handler.
#include "engine/server/sessions/zdsrServerEngine_Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllStreams.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosThread.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Keeps configuration values in a map in memory. A test plants the input of LoadConfig in Values,
// or reads there what SaveConfig wrote.
class TConfig : public TzdBaseComponentConfiguration {
 public:
  explicit TConfig(TzdBaseServerConfiguration* aConfig = nullptr) : TzdBaseComponentConfiguration(aConfig) {}
  void SetValue(std::u16string_view aName, const TzdVariant& aValue) override { Values[std::u16string(aName)] = aValue; }
  // A name that was not stored gives the caller's default. The lookup uses find because operator[]
  // would add an empty entry, and the next read of that name would then return the entry and no
  // longer the default.
  TzdVariant GetValue(std::u16string_view aName, const TzdVariant& aDefault) override {
    auto it = Values.find(std::u16string(aName));
    return it == Values.end() ? aDefault : it->second;
  }
  std::map<std::u16string, TzdVariant> Values;
};

// Hands out no component configurations and saves nothing. The alias handler's test needs it for
// the text GetErrors holds once LoadConfig has run.
class TServerConfig : public TzdBaseServerConfiguration {
 public:
  TServerConfig() : TzdBaseServerConfiguration(u"test") {}
  void EnsureComponentConfiguration(TzdComponent*, TzdBaseSettings*) override {}
  TzdBaseComponentConfiguration* GetComponentConfiguration(TzdComponent*) override { return nullptr; }
  void Save() override {}
};

TEST(ServerEngineBudget, AutomaticRules) {
  struct {
    // The three smaller results are easy to check: 1024, 4096 and 2 MB give exactly half. 16384 MB
    // gives four fifths, 13107.2, rounded up to 13108.
    int32_t PhysMB;
    int32_t MaxRAM;
  } const cases[] = {{1024, 512}, {4096, 2048}, {16384, 13108}, {2, 1}};
  for (const auto& c : cases) EXPECT_EQ(zdsrAutomaticMaxRAM(c.PhysMB), c.MaxRAM) << c.PhysMB;
  // 30 GB free, buffer memory 2048 MB: a third of the free space.
  EXPECT_EQ(zdsrAutomaticTempStoreSize(2048, 30LL << 30, INT64_MAX), 10240);
  // With little buffer memory the result is ten times that memory, 10 * 100 = 1000, since this is
  // below a third of the free space (10240).
  EXPECT_EQ(zdsrAutomaticTempStoreSize(100, 30LL << 30, INT64_MAX), 1000);
  // The third argument limits the space as well: 3 GB is 3072 MB, a third of it is 1024, and this
  // is below both 10240 and ten times the buffer memory.
  EXPECT_EQ(zdsrAutomaticTempStoreSize(2048, 30LL << 30, 3LL << 30), 1024);
}

TEST(ServerEngineBudget, UnsetBudgetIsBoundedForADesktopAndSetOneIsKept) {
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> engine(zdCreate<TzdServerEngine>(nullptr));
  // A large machine: the automatic rule alone would give 52 GB.
  engine->seProbePhysicalMB = [] { return 65536; };
  engine->SetTempStoreSize(0);
  engine->SetActive(true);
  ASSERT_NE(engine->GetBufferManager(), nullptr);
  // The probe's 65536 MB would allow about 52429 MB by the four-fifths rule, so the desktop limit
  // has to be what brings the value down. The check is an upper bound, not an exact value.
  EXPECT_LE(engine->GetBufferManager()->GetMaxRAM(), kzdsrDesktopMaxRAM);
  EXPECT_GT(engine->GetBufferManager()->GetMaxRAM(), 0);
  // Setters need the engine inactive.
  EXPECT_THROW(engine->SetMaxRAM(64), EzdBaseException);
  engine->SetActive(false);
  // Stopping takes the buffer manager away, so a pointer fetched before the stop must not be used
  // after it. The one present after the next start has the budget set in between.
  EXPECT_EQ(engine->GetBufferManager(), nullptr);
  engine->SetMaxRAM(64);
  engine->SetActive(true);
  EXPECT_EQ(engine->GetBufferManager()->GetMaxRAM(), 64);
}

TEST(ServerEngineProperties, TableExtensionIsChecked) {
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> engine(zdCreate<TzdServerEngine>(nullptr));
  EXPECT_EQ(engine->GetTableExtension(), u"zd1");
  // An empty extension and one with a path separator are refused with the same code, raised as an
  // exception and not returned.
  EXPECT_EQ(RaisedCode([&] { engine->SetTableExtension(u""); }), 10042u);
  EXPECT_EQ(RaisedCode([&] { engine->SetTableExtension(u"a/b"); }), 10042u);
  engine->SetTableExtension(u"dat");
  EXPECT_EQ(engine->GetTableExtension(), u"dat");
  engine->SetName(u"Engine");
  // The handler's name follows the engine's: "Engine" plus "_AliasHandler". Its display name does
  // not contain the engine's name.
  EXPECT_EQ(engine->GetAliasHandler()->GetName(), u"Engine_AliasHandler");
  EXPECT_EQ(engine->GetAliasHandler()->GetDisplayName(), u"Aliases");
}

// The fixture brings a started Engine and an open Session. A test that stops the engine sets
// Session to null, because the session is freed by the stop and must not be used or freed again.
class ServerEngineTest : public EmbeddedFixture {};

TEST_F(ServerEngineTest, SessionsRefusedInTheFatalStateAndUnauthenticatedOnASecureEngine) {
  TzdAbstractSession* session = nullptr;
  // The flag belongs to no particular engine, so it has to be cleared below before this test, or a
  // later one, can open a session.
  zdSetFatalError(true);
  EXPECT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 15443u);
  EXPECT_EQ(session, nullptr);
  zdSetFatalError(false);

  Engine->SetActive(false);
  Session = nullptr;  // freed with the engine's stop
  Engine->SetOptions(zdServerEngineOptionSet(seoIsSecure));
  Engine->SetActive(true);
  // A secure engine turns down a plain open even when a user and password are given. The refusal
  // leaves the session pointer null and adds nothing to the session count.
  EXPECT_EQ(Engine->SessionOpen(session, u"user", u"pw", u"", 0), 10036u);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(Engine->GetSessionCount(), 0);

  Engine->SetActive(false);
  // Not started: the component refuses.
  EXPECT_THROW(Engine->SessionOpen(session, u"", u"", u"", 0), EzdBaseException);
}

TEST_F(ServerEngineTest, StoppingFreesSessionsAndFolders) {
  {
    // The tests call seGetFolder with this padlock held. The inner block gives it back before the
    // engine is stopped.
    TzdPadlockGuard guard(&Engine->GetFoldersPadlock());
    EXPECT_EQ(Engine->seGetFolder(u"#a"), Engine->seGetFolder(u"#a"));
    Engine->seGetFolder(u"#b");
  }
  // Three requests named two paths, and the second request for "#a" returned the folder that was
  // already there.
  EXPECT_EQ(Engine->GetFolderCount(), 2);
  Engine->SetState(zdsStopped);
  Session = nullptr;
  EXPECT_EQ(Engine->GetSessionCount(), 0);
  EXPECT_EQ(Engine->GetFolderCount(), 0);
  // seFindFolder only looks a folder up, so unlike seGetFolder it can be asked about a path
  // without making a folder for it.
  EXPECT_EQ(Engine->seFindFolder(u"#a"), nullptr);
}

TEST_F(ServerEngineTest, CloseInactiveFoldersNowAndOnTheTick) {
  TzdServerFolder* folder = nullptr;
  {
    TzdPadlockGuard guard(&Engine->GetFoldersPadlock());
    folder = Engine->seGetFolder(u"#idle");
    Engine->seGetFolder(u"#other");
  }
  // Only this folder is checked, so it alone enters the inactive list. "#other" is just as unused
  // but is not counted as inactive.
  folder->sfCheckInactive();
  EXPECT_EQ(Engine->GetInactiveFolderCount(), 1);
  // Young and within the limit: the tick keeps it.
  Engine->seCleanupTimer();
  EXPECT_EQ(Engine->GetFolderCount(), 2);
  EXPECT_EQ(Engine->seCloseInactiveTables(), 0u);
  // This call waits for neither age nor limit. Both folders go, "#other" included, although only
  // "#idle" was listed.
  EXPECT_EQ(Engine->seCloseInactiveFolders(), 0u);
  EXPECT_EQ(Engine->GetFolderCount(), 0);
  EXPECT_EQ(Engine->GetInactiveFolderCount(), 0);
}

// A started engine costs no clean-up thread until something of it turns
// inactive; from then on the process's clean-up ticks it (a folder past
// the limit of inactive folders goes within a few ticks), and a stopped
// engine is never ticked again, whatever turns inactive while it stops.
TEST_F(ServerEngineTest, TheCleanupTicksAnEngineFromItsFirstInactiveEntryOn) {
  EXPECT_FALSE(Engine->GetCleanupEnrolled());
  std::vector<TzdServerFolder*> folders;
  {
    TzdPadlockGuard guard(&Engine->GetFoldersPadlock());
    // The loop's <= makes one folder more than the limit, so a single folder has to go later.
    for (int i = 0; i <= kzdsrMaxInactiveFolders; ++i) folders.push_back(Engine->seGetFolder(u"#f" + zdIntToStr(i)));
  }
  EXPECT_FALSE(Engine->GetCleanupEnrolled()) << "folders in use need no clean-up";
  // The limit is passed only with the last folder. Until then the clean-up has no surplus to free,
  // so the pointers this loop has still to visit stay valid.
  for (TzdServerFolder* folder : folders) folder->sfCheckInactive();
  EXPECT_TRUE(Engine->GetCleanupEnrolled());
  // Waits up to 100 * 100 ms, ten seconds, and leaves as soon as the count is within the limit. If
  // the time runs out, the check below fails instead of the test hanging.
  for (int waited = 0; waited < 100 && Engine->GetInactiveFolderCount() > kzdsrMaxInactiveFolders; ++waited) {
    zdosSleep(100);
  }
  EXPECT_EQ(Engine->GetInactiveFolderCount(), kzdsrMaxInactiveFolders) << "the oldest went on a tick";
  Engine->SetState(zdsStopped);
  Session = nullptr;
  EXPECT_FALSE(Engine->GetCleanupEnrolled());
}

// --- the clean-up's steps --------------------------------------------------------

class CleanupTest : public ::testing::Test {
 protected:
  // Folders must be made in the order of aSince, oldest first, because the clean-up takes surplus
  // entries from the front of the list.
  TCleanupFolder* NewFolder(uint64_t aSince) {
    Folders.push_back(std::make_unique<TCleanupFolder>());
    Folders.back()->List = &FolderList;
    FolderList.Append(Folders.back().get(), aSince);
    return Folders.back().get();
  }
  // The table is tied to its folder because the clean-up needs that folder's tables padlock before
  // it can free the table.
  TCleanupTable* NewTable(TCleanupFolder* aFolder, uint64_t aSince) {
    Tables.push_back(std::make_unique<TCleanupTable>());
    Tables.back()->List = &TableList;
    Tables.back()->Folder = aFolder;
    TableList.Append(Tables.back().get(), aSince);
    return Tables.back().get();
  }
  // The result is false when the folders padlock was busy and the tick did nothing. The time is
  // passed in, so a test reaches any age without waiting.
  bool FolderTick(uint64_t aNow) {
    return zdsrCleanupFolders(FolderList, *FoldersPadlock, kzdsrMaxInactiveFolders, kzdsrFolderInactiveAge, aNow,
                              kCleanupFolderOps);
  }
  void TableTick(uint64_t aNow) {
    zdsrCleanupTables(TableList, *FoldersPadlock, kzdsrMaxInactiveTables, kzdsrTableInactiveAge, aNow,
                      kCleanupTableOps);
  }

  std::unique_ptr<TzdPadlock, TzdFreeDeleter> FoldersPadlock{zdCreate<TzdPadlock>(false, kzdLockRankEngineFolders)};
  TzdServerInactiveList<TCleanupFolder> FolderList;
  TzdServerInactiveList<TCleanupTable> TableList;
  // These two vectors own the objects for the whole test, so Freed and Link can still be read
  // after the clean-up has let an object go.
  std::vector<std::unique_ptr<TCleanupFolder>> Folders;
  std::vector<std::unique_ptr<TCleanupTable>> Tables;
};

TEST_F(CleanupTest, A17thInactiveFolderFreesTheOldestOnTheNextTick) {
  const uint64_t start = 1000;
  for (int i = 0; i < 17; ++i) NewFolder(start + i);
  // The oldest folder is only 20 old here, so age plays no part: 17 entries against a limit of 16
  // free exactly one.
  EXPECT_TRUE(FolderTick(start + 20));
  EXPECT_TRUE(Folders[0]->Freed);
  EXPECT_FALSE(Folders[1]->Freed);
  EXPECT_EQ(FolderList.Count(), 16);
  // Within the limit and young: nothing more goes.
  FolderTick(start + 30);
  EXPECT_FALSE(Folders[1]->Freed);
  // A folder taken up again since it was listed stays open, off the list;
  // the old ones go.
  Folders[1]->Inactive = false;
  // The youngest folder was listed at start + 16 and is now the age limit plus 4 old, so age alone
  // takes all that are still inactive.
  FolderTick(start + kzdsrFolderInactiveAge + 20);
  EXPECT_FALSE(Folders[1]->Freed);
  EXPECT_FALSE(Folders[1]->Link.InList);
  EXPECT_TRUE(Folders[16]->Freed);
  EXPECT_EQ(FolderList.Count(), 0);
}

TEST_F(CleanupTest, TheTickNeverBlocksOnAClientsFoldersLock) {
  NewFolder(0);
  // held tells the test that the client really has the padlock before the tick runs. release lets
  // the client go on and give it back.
  std::atomic<bool> held{false}, release{false};
  TzdTestThread client([&] {
    TzdPadlockGuard guard(FoldersPadlock.get());
    held = true;
    while (!release) zdosSleep(1);
  });
  while (!held) zdosSleep(1);
  // Returns at once: the folders padlock is only tried.
  EXPECT_FALSE(FolderTick(kzdsrFolderInactiveAge * 2));
  EXPECT_FALSE(Folders[0]->Freed);
  release = true;
  // Setting release is not enough: only after the join is the client's guard certainly gone, so
  // that the next tick can take the padlock.
  client.join();
  // The time is the same as in the refused tick, so the free padlock is the only difference. A
  // skipped tick loses nothing.
  EXPECT_TRUE(FolderTick(kzdsrFolderInactiveAge * 2));
  EXPECT_TRUE(Folders[0]->Freed);
}

TEST_F(CleanupTest, InactiveTablesBeyondTheLimitOrTooOldGo) {
  TCleanupFolder* folder = NewFolder(0);
  // All tables get the same time, so the limit can choose only by list order, and the first one
  // appended goes.
  for (int i = 0; i < kzdsrMaxInactiveTables + 1; ++i) NewTable(folder, 1000);
  TableTick(1001);
  EXPECT_TRUE(Tables[0]->Freed);
  EXPECT_FALSE(Tables[1]->Freed);
  EXPECT_EQ(TableList.Count(), kzdsrMaxInactiveTables);
  // The folder's tables padlock busy: the tick ends and the next tries again.
  Tables[1]->CanClose = false;
  // One past the age limit for every table, since all were listed at 1000.
  const uint64_t late = 1000 + kzdsrTableInactiveAge + 1;
  std::atomic<bool> held{false}, release{false};
  TzdTestThread client([&] {
    // This time the client holds the folder's own tables padlock and leaves the folders padlock
    // free, so the tick gets further before it has to give up.
    folder->TablesPadlock->Lock();
    held = true;
    while (!release) zdosSleep(1);
    folder->TablesPadlock->Unlock();
  });
  while (!held) zdosSleep(1);
  TableTick(late);
  // Every table is too old by now, yet none has left the list while the padlock is held.
  EXPECT_EQ(TableList.Count(), kzdsrMaxInactiveTables);
  release = true;
  client.join();
  TableTick(late);
  // The one in use left the list without being freed; the rest went, and
  // every idle counter is back at 0.
  EXPECT_FALSE(Tables[1]->Freed);
  EXPECT_FALSE(Tables[1]->Link.InList);
  EXPECT_EQ(Tables[1]->Idle.load(), 0);
  EXPECT_TRUE(Tables[2]->Freed);
  EXPECT_EQ(TableList.Count(), 0);
}

TEST_F(ServerEngineTest, StatisticsFollowTheCaptions) {
  TzdStringList captions, values;
  Engine->GetStatsCaptions(captions);
  Engine->GetStatsValues(values);
  EXPECT_EQ(captions.Count(), values.Count());
  // Captions and values are parallel lists, so the position found by caption also picks the value.
  // The checks rest on that position and not on a fixed row number.
  const int32_t at = captions.IndexOf(u"Executing Statements");
  ASSERT_GE(at, 0);
  EXPECT_EQ(captions.Get(at + 5), u"Inactive Tables");
  Engine->seStatementStarting();
  // Emptied first, so the value read at this position comes from the second call.
  values.Clear();
  Engine->GetStatsValues(values);
  EXPECT_EQ(values.Get(at), u"1");
  // Ends the statement begun above, and with true it is counted as executed.
  Engine->seStatementEnded(true);
  EXPECT_EQ(Engine->GetExecutedStatements(), 1);
  EXPECT_EQ(Engine->GetDisplayOnlyValue(u"ActiveOptions"), u"SecureServer, ZD_PROTECT_SERVER_ON_CRITICAL_ERROR");
}

TEST(ServerEngineConfig, SaveAndLoadKeepTheOptions) {
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> engine(zdCreate<TzdServerEngine>(nullptr));
  engine->SetOptions(zdServerEngineOptionSet(seoCloseInactiveTables) | zdServerEngineOptionSet(seoIsSecure));
  engine->SetMaxRAM(300);
  engine->SetServerName(u"Srv");
  TConfig config;
  // Stands for the count left by an earlier, longer save. Saving two options has to bring it down
  // to 2, or a reader of the numbered names would go on past them.
  config.Values[u"OptionsCount"] = TzdVariant::Integer(4);
  engine->SaveConfig(&config);
  EXPECT_EQ(config.Values[u"Options1"].AsText(), u"seoCloseInactiveTables");
  EXPECT_EQ(config.Values[u"Options2"].AsText(), u"seoIsSecure");
  EXPECT_EQ(config.Values[u"Options3"].AsText(), u"");
  EXPECT_EQ(config.Values[u"OptionsCount"].AsInt64(), 2);
  // The same set as one number with a bit for each option: 8 + 32 = 40.
  EXPECT_EQ(config.Values[u"Options"].AsInt64(), 8 + 32);
  EXPECT_EQ(config.Values[u"NewOptionsLogic"].AsInt64(), 1);
  EXPECT_EQ(config.Values[u"MaxRAM"].AsInt64(), 300);

  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> copy(zdCreate<TzdServerEngine>(nullptr));
  copy->LoadConfig(&config);
  EXPECT_EQ(copy->GetOptions(), engine->GetOptions());
  EXPECT_EQ(copy->GetMaxRAM(), 300);
  EXPECT_EQ(copy->GetServerName(), u"Srv");

  // Without NewOptionsLogic the numbered names are read.
  TConfig old;
  old.Values[u"OptionsCount"] = TzdVariant::Integer(2);
  old.Values[u"Options1"] = TzdVariant::UString(u"seoReadOnly");
  old.Values[u"Options2"] = TzdVariant::UString(u"seoCloseAllWhenInactive");
  // Contradicts the names on purpose: 255 would switch on eight options. The result has just the
  // two named ones, so the number was ignored.
  old.Values[u"Options"] = TzdVariant::Integer(255);
  // The copy still holds the options of the first load. They are gone afterwards, so loading
  // replaces the set and does not add to it.
  copy->LoadConfig(&old);
  EXPECT_EQ(copy->GetOptions(),
            zdServerEngineOptionSet(seoReadOnly) | zdServerEngineOptionSet(seoCloseAllWhenInactive));
}

TEST(ServerEngineConfig, SettingsStreamRoundTripsAndRefusesAnotherVersion) {
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> engine(zdCreate<TzdServerEngine>(nullptr));
  engine->SetName(u"E");
  engine->SetOptions(zdServerEngineOptionSet(seoVerifyTableNames));
  engine->SetTempStorePath(u"/tmp/x");
  engine->SetTempStoreSize(7);
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    engine->SaveSettingsToStream(writer);
  }
  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> copy(zdCreate<TzdServerEngine>(nullptr));
  copy->SetName(u"E");
  // Writing left the position at the end, so the stream is wound back before it is read.
  stream.SetPosition(0);
  {
    TzdReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy->GetOptions(), zdServerEngineOptionSet(seoVerifyTableNames));
  EXPECT_EQ(copy->GetTempStorePath(), u"/tmp/x");
  EXPECT_EQ(copy->GetTempStoreSize(), 7);

  // The engine's block of version 2 after a valid state block.
  TzdMemoryStream bad;
  {
    TzdWriter writer(bad);
    std::unique_ptr<TzdServerEngine, TzdFreeDeleter> plain(zdCreate<TzdServerEngine>(nullptr));
    plain->SetName(u"E");
    // The qualified call passes over the engine's own override and writes just the base class's
    // block. The number written next therefore stands where the engine's block begins.
    plain->TzdStateComponent::SaveSettingsToStream(writer);
    writer.WriteInteger(int32_t{2});
  }
  bad.SetPosition(0);
  TzdReader reader(bad);
  EXPECT_EQ(RaisedCode([&] { copy->LoadSettingsFromStream(reader); }), 15498u);
}

// --- the alias handler -----------------------------------------------------------

class AliasHandlerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TzdSimpleAliasHandler, TzdFreeDeleter> Handler{zdCreate<TzdSimpleAliasHandler>(nullptr)};
};

TEST_F(AliasHandlerTest, AddDeleteModifyAndTheirErrors) {
  EXPECT_EQ(Handler->Add(u"Main", u"/data/main", false), 0u);
  // Names are compared without regard to case, so "MAIN" collides with "Main", and the lookup of
  // "main" below finds it.
  EXPECT_EQ(Handler->Add(u"MAIN", u"/x", false), 10009u);
  EXPECT_EQ(Handler->Add(u"Other", u"/data/other", false), 0u);
  std::u16string path;
  EXPECT_EQ(Handler->GetPath(u"main", path), 0u);
  EXPECT_EQ(path, u"/data/main");
  EXPECT_TRUE(Handler->IsAlias(u"Other"));
  EXPECT_EQ(Handler->Delete(u"Nope"), 10014u);
  EXPECT_EQ(Handler->GetPath(u"Nope", path), 10014u);

  // Renaming onto a taken name fails and keeps the alias.
  EXPECT_EQ(Handler->Modify(u"Main", u"Other", u"", false), 10009u);
  EXPECT_TRUE(Handler->IsAlias(u"Main"));
  // An empty path in Modify keeps the path while the name changes. An empty name, further down,
  // keeps the name while the path changes.
  EXPECT_EQ(Handler->Modify(u"Main", u"Renamed", u"", false), 0u);
  EXPECT_FALSE(Handler->IsAlias(u"Main"));
  EXPECT_EQ(Handler->GetPath(u"Renamed", path), 0u);
  EXPECT_EQ(path, u"/data/main");
  EXPECT_EQ(Handler->Modify(u"Renamed", u"", u"/data/new", false), 0u);
  EXPECT_EQ(Handler->GetPath(u"Renamed", path), 0u);
  EXPECT_EQ(path, u"/data/new");
  EXPECT_EQ(Handler->Modify(u"Nope", u"", u"/p", false), 10014u);
}

TEST_F(AliasHandlerTest, EnforceMakesTheFolder) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "zd_alias_enforce";
  // Clears what an earlier run may have left, so that the folder found below can only come from
  // Add.
  std::filesystem::remove_all(root);
  const std::u16string path = zdUtf8ToUtf16((root / "a" / "b").string());
  // The last argument asks for the folder to be made. Both "a" and the "b" below it are missing at
  // this point.
  EXPECT_EQ(Handler->Add(u"Deep", path, true), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
  std::filesystem::remove_all(root);
}

TEST_F(AliasHandlerTest, ConfigurationAndStreamKeepTheList) {
  Handler->SetName(u"H");
  Handler->Add(u"A", u"#mem", false);
  // Without the enforce flag a missing folder is accepted, and it comes to notice only when the
  // configuration is loaded.
  Handler->Add(u"B", u"/nowhere/zd_missing_folder", false);
  TConfig config;
  Handler->SaveConfig(&config);
  // Each alias is written as name, equals sign, path and a closing semicolon, the last one
  // included.
  EXPECT_EQ(config.Values[u"Aliases"].AsText(), u"A=#mem;B=/nowhere/zd_missing_folder;");

  TServerConfig server;
  // Tied to a server configuration, unlike the one used for saving, because the warnings of the
  // load are collected there.
  TConfig load(&server);
  load.Values[u"Aliases"] = config.Values[u"Aliases"];
  std::unique_ptr<TzdSimpleAliasHandler, TzdFreeDeleter> copy(zdCreate<TzdSimpleAliasHandler>(nullptr));
  copy->LoadConfig(&load);
  EXPECT_TRUE(copy->IsAlias(u"A"));
  // The missing folder leads to a warning and not to the loss of the alias. "#mem" adds no warning
  // of its own.
  EXPECT_TRUE(copy->IsAlias(u"B"));
  EXPECT_EQ(server.GetErrors(),
            u"WARNING: Database folder for \"B\" does not exist: \"/nowhere/zd_missing_folder\"\r\n");

  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    Handler->SaveSettingsToStream(writer);
  }
  stream.SetPosition(0);
  std::unique_ptr<TzdSimpleAliasHandler, TzdFreeDeleter> streamed(zdCreate<TzdSimpleAliasHandler>(nullptr));
  streamed->SetName(u"H");
  TzdReader reader(stream);
  streamed->LoadSettingsFromStream(reader);
  std::vector<TzdAliasDescriptor> list;
  streamed->GetList(list);
  // The stream keeps the order too: "A" comes back first and "B" second.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].adAlias, u"A");
  EXPECT_EQ(list[1].adPath, u"/nowhere/zd_missing_folder");
}

}  // namespace
