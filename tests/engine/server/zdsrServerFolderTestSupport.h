// What the tests of folders and root tables share: an engine as a folder
// sees it (its lists, counters, settings and block cache), a fixture with
// that engine over an in-memory file system holding the folder "/db", and
// a cursor link that agrees or refuses to let its table go.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace zdtest {

class TTestFolderEngine final : public IzdServerFolderEngine {
 public:
  TTestFolderEngine(TzdServerObjectEngine* aEngine, TzdBufferManager* aBufferManager)
      : fePower(aEngine), feBufferManager(aBufferManager) {}

  TzdServerObjectEngine* sfeObjectEngine() override { return fePower; }
  TzdBufferManager* sfeBufferManager() override { return feBufferManager; }
  TzdServerFolderSettings sfeSettings() override { return Settings; }
  void sfeFolderCreated(TzdServerFolder* aFolder) override {
    for (TzdServerFolder* folder : Folders) {
      if (folder->GetPath() == aFolder->GetPath()) throw EzdServerEngineException(10009);
    }
    Folders.push_back(aFolder);
  }
  void sfeFolderDestroying(TzdServerFolder* aFolder) override { std::erase(Folders, aFolder); }
  TzdServerInactiveList<TzdServerFolder>& sfeInactiveFolders() override { return InactiveFolders; }
  TzdServerInactiveList<TzdServerRootTable>& sfeInactiveTables() override { return InactiveTables; }
  void sfeCountFolder(int32_t aDelta) override { FolderCount += aDelta; }
  void sfeCountTable(int32_t aDelta) override { TableCount += aDelta; }

  TzdServerFolderSettings Settings;
  std::vector<TzdServerFolder*> Folders;
  TzdServerInactiveList<TzdServerFolder> InactiveFolders;
  TzdServerInactiveList<TzdServerRootTable> InactiveTables;
  std::atomic<int32_t> FolderCount{0};
  std::atomic<int32_t> TableCount{0};

 private:
  TzdServerObjectEngine* fePower = nullptr;
  TzdBufferManager* feBufferManager = nullptr;
};

// A cursor's place on a table: it lets the table go when asked unless
// told to refuse.
class TTestTableCursor : public TzdServerTableCursorLink {
 public:
  TTestTableCursor() : TzdServerTableCursorLink(nullptr) {}
  void sbcRequestClose() override {
    ++Asked;
    if (WhenAsked) WhenAsked();
    if (!Refuse) GetTable()->sbtDetachCursor(*this);
  }
  bool Refuse = false;
  std::function<void()> WhenAsked;
  int Asked = 0;
};

class FolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnits(zdsrStorageUnits());
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    Engine.reset(zdCreate<TTestEngine>(nullptr));
    BufferManager.reset(zdCreate<TzdBufferManager>(u"/db"));
    Host = std::make_unique<TTestFolderEngine>(Engine.get(), BufferManager.get());
  }
  void TearDown() override {
    while (!Host->Folders.empty()) zdFree(Host->Folders.back());
    EXPECT_EQ(Host->TableCount.load(), 0) << "every table object was freed";
    Host.reset();
    BufferManager.reset();
    Engine.reset();
    Scope.reset();
    zdShutdownUnits(zdsrStorageUnits());
  }

  TzdServerFolder* NewFolder(const std::u16string& aPath = u"/db") {
    return zdCreate<TzdServerFolder>(Host.get(), aPath);
  }
  // A table of the application's kind: Id (the unique index ById), Nom.
  static void Define(TzdDataDictionary& aDictionary) {
    TzdFieldsDescriptor& fields = *aDictionary.GetFieldsDescriptor();
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
    TzdIndexDescriptor* index = aDictionary.EnsureIndicesDescriptor()->AddIndex(u"ById", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
  }
  // Define with a second file, extension "zdx".
  static void DefineTwoFiles(TzdDataDictionary& aDictionary) {
    Define(aDictionary);
    aDictionary.GetFilesDescriptor()->AddFile(u"zdx", zdbs4k, u"Index File");
  }
  // Builds a persistent table: the folder's answer.
  uint32_t Build(TzdServerFolder* aFolder, const std::u16string& aName, const std::u16string& aPassword = u"",
                 TzdTableScope aScope = tsPersistent, bool aOverWrite = false) {
    TzdDataDictionary dictionary;
    Define(dictionary);
    return aFolder->sfTableBuild(aOverWrite, aName, aScope, &dictionary, false, aPassword);
  }
  // Opens a table as a database would: a root table of the folder, open.
  TzdServerRootTable* Open(TzdServerFolder* aFolder, const std::u16string& aName, uint32_t& aCode,
                           const std::vector<std::u16string>& aPasswords = {}) {
    auto* table = zdCreate<TzdServerRootTable>(aFolder, tsPersistent, smExclusive, omReadWrite, aName);
    bool readOnly = false;
    aCode = table->srtOpen(nullptr, aPasswords, readOnly, TzdFileAttributes{}, false);
    if (aCode == 0) return table;
    zdFree(table);
    return nullptr;
  }
  // A new table of Define, built and opened (nil, with a failure, when a
  // step fails).
  TzdServerRootTable* Opened(TzdServerFolder* aFolder, const std::u16string& aName) {
    EXPECT_EQ(Build(aFolder, aName), 0u);
    uint32_t code = 0;
    TzdServerRootTable* table = Open(aFolder, aName, code);
    EXPECT_EQ(code, 0u);
    return table;
  }
  // Adds one record of blank fields to aTable in aTrans.
  static void AddBlankRecord(TzdServerRootTable* aTable, TzdServerTransaction* aTrans) {
    void* record = aTable->sbtAllocRecord();
    aTable->GetFieldsDescriptor()->InitRecord(record);
    TzdRecordRef ref = 0;
    aTable->GetRecordEngine()->AddRecord(aTrans, ref, record);
    aTable->sbtFreeRecord(record);
  }
  bool Exists(const std::string& aPath) {
    TzdosFileInfo info;
    return Disk.GetInfo(aPath, info) == 0;
  }
  void Touch(const std::string& aPath) {
    std::unique_ptr<TzdosFile> file;
    TzdosOpenOptions options;
    options.Access = TzdosFileAccess::ReadWrite;
    options.Creation = TzdosFileCreation::CreateAlways;
    ASSERT_EQ(Disk.Open(aPath, options, file), 0);
    file->Close();
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  std::unique_ptr<TTestEngine, TzdFreeDeleter> Engine;
  std::unique_ptr<TzdBufferManager, TzdFreeDeleter> BufferManager;
  std::unique_ptr<TTestFolderEngine> Host;
};

}  // namespace zdtest
