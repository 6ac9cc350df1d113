// The embedded engine component: its budget, states, sessions, clean-up,
// configuration and settings stream, and the alias handler.
#include "engine/server/zdsrServerEngine_Engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllStreams.h"
#include "engine/storage/zdsrBufferManager.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosThread.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Keeps the settings in a map that the tests can fill before a load and inspect after a save, so
// no real configuration storage is touched. Without a server configuration it passes nullptr to
// its base.
class TConfig : public TzdBaseComponentConfiguration {
 public:
  explicit TConfig(TzdBaseServerConfiguration* aConfig = nullptr) : TzdBaseComponentConfiguration(aConfig) {}
  void SetValue(std::u16string_view aName, const TzdVariant& aValue) override { Values[std::u16string(aName)] = aValue; }
  TzdVariant GetValue(std::u16string_view aName, const TzdVariant& aDefault) override {
    // Uses find and not operator[], so asking for a missing name returns the caller's default
    // without adding an empty entry to Values.
    auto it = Values.find(std::u16string(aName));
    return it == Values.end() ? aDefault : it->second;
  }
  std::map<std::u16string, TzdVariant> Values;
};

// Does nothing for components or saving. The alias test needs it only as the place where warnings
// raised during a load are gathered and read back through GetErrors.
class TServerConfig : public TzdBaseServerConfiguration {
 public:
  TServerConfig() : TzdBaseServerConfiguration(u"test") {}
  void EnsureComponentConfiguration(TzdComponent*, TzdBaseSettings*) override {}
  TzdBaseComponentConfiguration* GetComponentConfiguration(TzdComponent*) override { return nullptr; }
  void Save() override {}
};

TEST(ServerEngineBudget, AutomaticRules) {
  // Up to 4096 MB the expected budget is half of the physical memory, so 2 gives 1. For 16384 it
  // is about four fifths: 13107.2, expected as 13108.
  struct {
    int32_t PhysMB;
    int32_t MaxRAM;
  } const cases[] = {{1024, 512}, {4096, 2048}, {16384, 13108}, {2, 1}};
  for (const auto& c : cases) EXPECT_EQ(zdsrAutomaticMaxRAM(c.PhysMB), c.MaxRAM) << c.PhysMB;
  // 30 GB free, buffer memory 2048 MB: a third of the free space.
  EXPECT_EQ(zdsrAutomaticTempStoreSize(2048, 30LL << 30, INT64_MAX), 10240);
  // A third of 30 GB would again be 10240 MB, but with only 100 MB of buffer memory the expected
  // result is ten times that memory, 1000.
  EXPECT_EQ(zdsrAutomaticTempStoreSize(100, 30LL << 30, INT64_MAX), 1000);
  // The third argument lowers the space that counts: 3 GB is 3072 MB, and a third of it is 1024,
  // although 30 GB are free.
  EXPECT_EQ(zdsrAutomaticTempStoreSize(2048, 30LL << 30, 3LL << 30), 1024);
}

TEST(ServerEngineBudget, UnsetBudgetIsBoundedForADesktopAndSetOneIsKept) {
  // SetMaxRAM is deliberately not called before the first start, so the engine has to work out a
  // budget itself. The test checks only its bounds, because the value may depend on the machine.
  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> engine(zdCreate<TTestEmbeddedEngine>(nullptr));
  engine->SetTempStoreSize(0);
  engine->SetActive(true);
  ASSERT_NE(engine->GetBufferManager(), nullptr);
  EXPECT_LE(engine->GetBufferManager()->GetMaxRAM(), kzdsrDesktopMaxRAM);
  EXPECT_GT(engine->GetBufferManager()->GetMaxRAM(), 0);
  // Setters need the engine inactive.
  EXPECT_THROW(engine->SetMaxRAM(64), EzdBaseException);
  engine->SetActive(false);
  // The buffer manager exists only while the engine is active. A changed MaxRAM therefore shows in
  // the manager present after the next start, not in the earlier one.
  EXPECT_EQ(engine->GetBufferManager(), nullptr);
  engine->SetMaxRAM(64);
  engine->SetActive(true);
  EXPECT_EQ(engine->GetBufferManager()->GetMaxRAM(), 64);
}

TEST(ServerEngineProperties, TableExtensionIsChecked) {
  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> engine(zdCreate<TTestEmbeddedEngine>(nullptr));
  EXPECT_EQ(engine->GetTableExtension(), u"zd1");
  // Both an empty extension and one holding a path separator are refused with the same code,
  // 10042.
  EXPECT_EQ(RaisedCode([&] { engine->SetTableExtension(u""); }), 10042u);
  EXPECT_EQ(RaisedCode([&] { engine->SetTableExtension(u"a/b"); }), 10042u);
  engine->SetTableExtension(u"dat");
  EXPECT_EQ(engine->GetTableExtension(), u"dat");
  engine->SetName(u"Engine");
  // The handler's name is built from the engine's name plus a suffix, while its display name stays
  // a fixed text.
  EXPECT_EQ(engine->GetAliasHandler()->GetName(), u"Engine_AliasHandler");
  EXPECT_EQ(engine->GetAliasHandler()->GetDisplayName(), u"Aliases");
}

class ServerEngineTest : public EmbeddedFixture {};

TEST_F(ServerEngineTest, SessionsRefusedInTheFatalStateAndUnauthenticatedOnASecureEngine) {
  TzdAbstractSession* session = nullptr;
  // The fatal flag is set through a free function, not on this engine, so it has to be cleared
  // again below or later session opens would be refused too. The checks in between are EXPECTs, so
  // a failed one still reaches the reset.
  zdSetFatalError(true);
  EXPECT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 15443u);
  EXPECT_EQ(session, nullptr);
  zdSetFatalError(false);

  Engine->SetActive(false);
  Session = nullptr;  // freed with the engine's stop
  Engine->SetOptions(zdServerEngineOptionSet(seoIsSecure));
  Engine->SetActive(true);
  // A refused login must leave the caller's pointer null and add no session. The count is 0 and
  // not 1 because the fixture's own session went with the stop above.
  EXPECT_EQ(Engine->SessionOpen(session, u"user", u"pw", u"", 0), 10036u);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(Engine->GetSessionCount(), 0);

  Engine->SetActive(false);
  // Not started: the component refuses.
  EXPECT_THROW(Engine->SessionOpen(session, u"", u"", u"", 0), EzdBaseException);
}

TEST_F(ServerEngineTest, StoppingFreesSessionsAndFolders) {
  // The guard stays held until the test body ends, so the stop below runs on a thread that already
  // owns the folders padlock.
  TzdPadlockGuard guard(&Engine->GetFoldersPadlock());
  Engine->seGetFolder(u"/a/");
  Engine->seGetFolder(u"/b/");
  EXPECT_EQ(Engine->GetFolderCount(), 2);
  Engine->SetState(zdsStopped);
  // TearDown frees Session, and the stop has already freed it. Without this line the same session
  // would be freed twice.
  Session = nullptr;
  EXPECT_EQ(Engine->GetSessionCount(), 0);
  EXPECT_EQ(Engine->GetFolderCount(), 0);
  EXPECT_EQ(Engine->FreedFolders.size(), 2u);
  // The last one first.
  EXPECT_EQ(Engine->FreedFolders[0]->Path, u"/b/");
}

// The limit on inactive folders is 16. Listing them 10 clock units apart gives each its own age,
// so folders[0] is the oldest and has to be the one that goes.
TEST_F(ServerEngineTest, A17thInactiveFolderFreesTheOldestOnTheNextTick) {
  TFakeClock clock;
  std::vector<TzdServerEngineFolder*> folders;
  for (int i = 0; i < 17; ++i) {
    TzdServerEngineFolder* folder = Engine->seGetFolder(u"/f" + zdIntToStr(100 + i) + u"/");
    Engine->seFolderInactivityChanged(folder, true);
    folders.push_back(folder);
    clock.Advance(10);
  }
  EXPECT_EQ(Engine->GetInactiveFolderCount(), 17);
  Engine->seCleanupTimer();
  ASSERT_EQ(Engine->FreedFolders.size(), 1u);
  EXPECT_EQ(Engine->FreedFolders[0], folders[0]);
  EXPECT_EQ(Engine->GetInactiveFolderCount(), 16);
  // Within the limit and young: nothing more goes.
  Engine->seCleanupTimer();
  EXPECT_EQ(Engine->FreedFolders.size(), 1u);
  // A folder taken up again since it was listed stays open, off the list.
  static_cast<TTestFolder*>(folders[1])->Inactive = false;
  clock.Advance(kzdsrFolderInactiveAge + 1);
  Engine->seCleanupTimer();
  EXPECT_EQ(Engine->GetInactiveFolderCount(), 0);
  // One folder from the first tick plus 15 of the 16 that were still listed. The sixteenth is
  // folders[1], found below as /f101/.
  EXPECT_EQ(Engine->FreedFolders.size(), 16u);
  EXPECT_NE(Engine->seFindFolder(u"/f101/"), nullptr);
}

TEST_F(ServerEngineTest, TheTickNeverBlocksOnAClientsFoldersLock) {
  TzdServerEngineFolder* folder = Engine->seGetFolder(u"/busy/");
  // These folders are never reported as inactive, so the final count of one freed folder can only
  // come from /busy/.
  for (int i = 0; i < 20; ++i) Engine->seGetFolder(u"/g" + zdIntToStr(i) + u"/");
  Engine->seFolderInactivityChanged(folder, true);
  std::atomic<bool> held{false}, release{false};
  // The padlock is held by another thread, and held is set only once it is taken, so the tick
  // below is sure to meet a locked padlock. If the tick waited for it, the test would hang, since
  // release is set only after the tick returns.
  TzdTestThread client([&] {
    TzdPadlockGuard guard(&Engine->GetFoldersPadlock());
    held = true;
    while (!release) zdosSleep(1);
  });
  while (!held) zdosSleep(1);
  TFakeClock clock;
  // Twice the allowed age makes the folder due, so the lock is the only reason for it to survive
  // the first tick.
  clock.Advance(kzdsrFolderInactiveAge * 2);
  Engine->seCleanupTimer();  // returns at once: the folders padlock is only tried
  EXPECT_TRUE(Engine->FreedFolders.empty());
  release = true;
  client.join();
  Engine->seCleanupTimer();
  EXPECT_EQ(Engine->FreedFolders.size(), 1u);
}

TEST_F(ServerEngineTest, InactiveTablesBeyondTheLimitOrTooOldGo) {
  TFakeClock clock;
  auto* folder = static_cast<TTestFolder*>(Engine->seGetFolder(u"/t/"));
  // The test owns the table objects, so Freed can still be read after the clean-up has let a table
  // go.
  std::vector<std::unique_ptr<TTestTable>> tables;
  // One table more than the limit. The clock does not move in this loop, so age plays no part and
  // tables[0], listed first, goes on the count alone.
  for (int i = 0; i < kzdsrMaxInactiveTables + 1; ++i) {
    tables.push_back(std::make_unique<TTestTable>(Engine.get(), folder));
    Engine->seTableInactivityChanged(tables.back().get(), true);
  }
  Engine->seCleanupTimer();
  EXPECT_TRUE(tables[0]->Freed);
  EXPECT_FALSE(tables[1]->Freed);
  EXPECT_EQ(Engine->GetInactiveTableCount(), kzdsrMaxInactiveTables);
  // A table its folder's tables padlock guards is left for the next tick.
  tables[1]->CanClose = false;
  clock.Advance(kzdsrTableInactiveAge + 1);
  std::atomic<bool> held{false}, release{false};
  TzdTestThread client([&] {
    folder->TablesPadlock->Lock();
    held = true;
    while (!release) zdosSleep(1);
    folder->TablesPadlock->Unlock();
  });
  while (!held) zdosSleep(1);
  Engine->seCleanupTimer();
  // Every remaining table is too old by now, but with the tables padlock taken the tick neither
  // frees one nor takes one off the list.
  EXPECT_EQ(Engine->GetInactiveTableCount(), kzdsrMaxInactiveTables);
  release = true;
  client.join();
  Engine->seCleanupTimer();
  // The one in use left the list without being freed; the rest went.
  EXPECT_FALSE(tables[1]->Freed);
  EXPECT_FALSE(tables[1]->GetOnInactiveList());
  EXPECT_TRUE(tables[2]->Freed);
  EXPECT_EQ(Engine->GetInactiveTableCount(), 0);
}

TEST_F(ServerEngineTest, CloseInactiveFoldersAndTablesNow) {
  auto* busy = static_cast<TTestFolder*>(Engine->seGetFolder(u"/busy/"));
  busy->Inactive = false;
  busy->CloseTablesResult = 10241;  // its tables stay busy
  Engine->seGetFolder(u"/idle/");
  // The busy folder does not make the call fail: the idle one is freed, the busy one stays, and
  // the answer is still 0.
  EXPECT_EQ(Engine->seCloseInactiveFolders(), 0u);
  EXPECT_EQ(Engine->GetFolderCount(), 1);
  // Busy tables count as a failed attempt, and 0 in the end.
  EXPECT_EQ(Engine->seCloseInactiveTables(), 0u);
  // Unlike 10241, which the engine turns into 0, this code comes back to the caller unchanged.
  busy->CloseTablesResult = 10024;
  EXPECT_EQ(Engine->seCloseInactiveTables(), 10024u);
}

TEST_F(ServerEngineTest, StatisticsFollowTheCaptions) {
  TzdStringList captions, values;
  Engine->GetStatsCaptions(captions);
  Engine->GetStatsValues(values);
  EXPECT_EQ(captions.Count(), values.Count());
  // Captions and values are parallel lists, so an index found by caption also addresses the value.
  // The ASSERT that follows keeps a negative index from being used.
  const int32_t at = captions.IndexOf(u"Executing Statements");
  ASSERT_GE(at, 0);
  EXPECT_EQ(captions.Get(at + 5), u"Inactive Tables");
  Engine->seStatementStarting();
  values.Clear();
  Engine->GetStatsValues(values);
  EXPECT_EQ(values.Get(at), u"1");
  Engine->seStatementEnded(true);
  EXPECT_EQ(Engine->GetExecutedStatements(), 1);
  EXPECT_EQ(Engine->GetDisplayOnlyValue(u"ActiveOptions"), u"SecureServer, ZD_PROTECT_SERVER_ON_CRITICAL_ERROR");
}

TEST(ServerEngineConfig, SaveAndLoadKeepTheOptions) {
  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> engine(zdCreate<TTestEmbeddedEngine>(nullptr));
  engine->SetOptions(zdServerEngineOptionSet(seoCloseInactiveTables) | zdServerEngineOptionSet(seoIsSecure));
  engine->SetMaxRAM(300);
  engine->SetServerName(u"Srv");
  TConfig config;
  // Pretends that an earlier save left four numbered options. The new save has two, so the count
  // must drop to 2 for a reader not to go on to old entries.
  config.Values[u"OptionsCount"] = TzdVariant::Integer(4);
  engine->SaveConfig(&config);
  EXPECT_EQ(config.Values[u"Options1"].AsText(), u"seoCloseInactiveTables");
  EXPECT_EQ(config.Values[u"Options2"].AsText(), u"seoIsSecure");
  EXPECT_EQ(config.Values[u"Options3"].AsText(), u"");
  EXPECT_EQ(config.Values[u"OptionsCount"].AsInt64(), 2);
  // Beside the names, the set is stored as a bit mask: the two options have the bits 8 and 32,
  // together 40.
  EXPECT_EQ(config.Values[u"Options"].AsInt64(), 8 + 32);
  EXPECT_EQ(config.Values[u"NewOptionsLogic"].AsInt64(), 1);
  EXPECT_EQ(config.Values[u"MaxRAM"].AsInt64(), 300);

  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> copy(zdCreate<TTestEmbeddedEngine>(nullptr));
  copy->LoadConfig(&config);
  EXPECT_EQ(copy->GetOptions(), engine->GetOptions());
  EXPECT_EQ(copy->GetMaxRAM(), 300);
  EXPECT_EQ(copy->GetServerName(), u"Srv");

  // Without NewOptionsLogic the numbered names are read.
  TConfig old;
  old.Values[u"OptionsCount"] = TzdVariant::Integer(2);
  old.Values[u"Options1"] = TzdVariant::UString(u"seoReadOnly");
  old.Values[u"Options2"] = TzdVariant::UString(u"seoCloseAllWhenInactive");
  // A decoy: were the mask read, it would bring in eight bits. Only the two named options may come
  // out, and those from the load before must be gone.
  old.Values[u"Options"] = TzdVariant::Integer(255);
  copy->LoadConfig(&old);
  EXPECT_EQ(copy->GetOptions(),
            zdServerEngineOptionSet(seoReadOnly) | zdServerEngineOptionSet(seoCloseAllWhenInactive));
}

TEST(ServerEngineConfig, SettingsStreamRoundTripsAndRefusesAnotherVersion) {
  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> engine(zdCreate<TTestEmbeddedEngine>(nullptr));
  engine->SetName(u"E");
  engine->SetOptions(zdServerEngineOptionSet(seoVerifyTableNames));
  engine->SetTempStorePath(u"/tmp/x");
  engine->SetTempStoreSize(7);
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    engine->SaveSettingsToStream(writer);
  }
  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> copy(zdCreate<TTestEmbeddedEngine>(nullptr));
  copy->SetName(u"E");
  // Writing left the position at the end of the data, so the stream is rewound before it is read.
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
    std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> plain(zdCreate<TTestEmbeddedEngine>(nullptr));
    plain->SetName(u"E");
    // The qualified call skips the engine's own override and writes only the base class's part.
    // The integer written next stands where the engine's block begins, so the load gets past the
    // state block and fails on the version with 15498.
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
  // Alias names are compared without regard to case: MAIN clashes with Main here, and the lookup
  // of main below finds it.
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
  // An empty path keeps the old one, so this only renames. The later call with an empty new name
  // does the reverse and changes only the path.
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
  // Clears what an interrupted run may have left. Otherwise the directory check could pass without
  // Add having made anything.
  std::filesystem::remove_all(root);
  // Two missing levels, so Add has to create the parent as well as the last folder.
  const std::u16string path = zdUtf8ToUtf16((root / "a" / "b").string());
  EXPECT_EQ(Handler->Add(u"Deep", path, true), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(root / "a" / "b"));
  std::filesystem::remove_all(root);
}

TEST_F(AliasHandlerTest, ConfigurationAndStreamKeepTheList) {
  Handler->SetName(u"H");
  Handler->Add(u"A", u"#mem", false);
  Handler->Add(u"B", u"/nowhere/zd_missing_folder", false);
  TConfig config;
  Handler->SaveConfig(&config);
  EXPECT_EQ(config.Values[u"Aliases"].AsText(), u"A=#mem;B=/nowhere/zd_missing_folder;");

  TServerConfig server;
  // The server configuration is passed in so that the load has somewhere to report its warning.
  TConfig load(&server);
  load.Values[u"Aliases"] = config.Values[u"Aliases"];
  std::unique_ptr<TzdSimpleAliasHandler, TzdFreeDeleter> copy(zdCreate<TzdSimpleAliasHandler>(nullptr));
  copy->LoadConfig(&load);
  EXPECT_TRUE(copy->IsAlias(u"A"));
  EXPECT_TRUE(copy->IsAlias(u"B"));
  // A missing folder is only a warning: B is loaded all the same. The path #mem of A draws no
  // warning.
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
  // An ASSERT, since the lines below index the list. They also check that the stream keeps the
  // aliases in their order.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].adAlias, u"A");
  EXPECT_EQ(list[1].adPath, u"/nowhere/zd_missing_folder");
}

}  // namespace
