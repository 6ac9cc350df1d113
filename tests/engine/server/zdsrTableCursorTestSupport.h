// What tests of table cursors opened as a client opens them share: the
// engine with one session, an in-memory folder "/db" and a database on it;
// cursors and databases made through the fixture go with it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace zdtest {

// Runs an embedded engine over an in-memory disk and hands tests databases and cursors that it
// frees itself. OpenDatabase and Open record what they create, and TearDown releases it from the
// inside out: cursors, databases, the second session, the engine, and the file system scope last.
// Tests must therefore not free these objects themselves. PutFile writes to the same disk as the
// engine, because both go through the installed file system.
class ClientCursorFixture : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    // The option is applied through a restart before the first database is opened, so no database
    // has to live through it.
    if (AllowFileBlobs) Restart([&] { Engine->SetOptions(zdServerEngineOptionSet(seoAllowFileBlobs)); });
    zdStartupUnit(zdsrTableCursorUnit);
    Database = OpenDatabase(Session);
  }
  void TearDown() override {
    // Newest first, so that a cursor goes before any that was opened earlier and that it may
    // depend on.
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    if (Other != nullptr) zdFree(Other);
    EmbeddedFixture::TearDown();
    zdShutdownUnit(zdsrTableCursorUnit);
    Scope.reset();
  }
  TzdServerDatabase* OpenDatabase(TzdServerSession* aSession) {
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Databases.push_back(static_cast<TzdServerDatabase*>(database));
    return Databases.back();
  }
  // A database of a second session.
  TzdServerDatabase* OtherDatabase() {
    TzdAbstractSession* session = nullptr;
    EXPECT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    // There is room for one second session, so call this at most once in a test: TearDown frees
    // just the session held here.
    Other = static_cast<TzdServerSession*>(session);
    return OpenDatabase(Other);
  }
  TzdServerTableCursor* Open(std::u16string_view aTable, TzdServerDatabase* aDatabase = nullptr,
                             TzdOpenMode aOpenMode = omReadWrite) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)
                  ->CursorOpen(cursor, aTable, u"", aOpenMode, smShared, 0, false),
              0u);
    // The cursor is recorded before the cast, so one of another class is still freed although the
    // caller gets null.
    if (cursor != nullptr) Cursors.push_back(cursor);
    return dynamic_cast<TzdServerTableCursor*>(cursor);
  }
  // The message of the last code a public operation answered.
  static std::u16string LastMessage() {
    uint32_t code = 0;
    std::u16string message;
    EzdBaseException::GetLastConvertedException(code, message);
    return message;
  }
  // An existing file of that name is replaced. The function returns void because the ASSERT macros
  // need it.
  static void PutFile(const std::string& aPath, const std::string& aContent) {
    std::unique_ptr<TzdosFile> f;
    TzdosOpenOptions options;
    options.Access = TzdosFileAccess::ReadWrite;
    options.Creation = TzdosFileCreation::CreateAlways;
    ASSERT_EQ(zdosFileSystem().Open(aPath, options, f), 0);
    size_t done = 0;
    ASSERT_EQ(f->WriteAt(aContent.data(), aContent.size(), 0, done), 0);
    ASSERT_EQ(f->Close(), 0);
  }
  // Gives 0 when aWork raises nothing; exceptions of other types pass through to the test.
  static uint32_t RaisedCode(const std::function<void()>& aWork) {
    try {
      aWork();
    } catch (const EzdBaseException& e) {
      return e.GetErrorCode();
    }
    return 0;
  }

  // Set before SetUp: the engine lets clients make file BLOBs.
  bool AllowFileBlobs = false;
  // Declared before Scope, so it is destroyed after the scope that refers to it.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdServerSession* Other = nullptr;
  std::vector<TzdAbstractCursor*> Cursors;
  std::vector<TzdServerDatabase*> Databases;
};

}  // namespace zdtest
