// Doubles for the embedded engine's tests: folders and root tables as the
// engine's catalogue and clean-up see them, an engine that makes those
// folders, and a fixture with the engine started and one session open.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/zdsrServerEngine_Engine.h"
#include "engine/server/zdsrServerEngine_Session.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace zdtest {

class TTestEmbeddedEngine;

// A folder whose activity the test sets; it registers itself like the real
// one and records that it was freed.
class TTestFolder : public TzdServerEngineFolder {
 public:
  TTestFolder(TTestEmbeddedEngine* aEngine, std::u16string aPath);
  std::u16string sefPath() override { return Path; }
  bool sfIsInactive(bool) override { return Inactive; }
  uint32_t sfCloseInactiveTables() override { return CloseTablesResult; }
  TzdPadlock& sefTablesPadlock() override { return *TablesPadlock; }
  void sefFree() override;

  TTestEmbeddedEngine* Engine = nullptr;
  std::u16string Path;
  bool Inactive = true;
  uint32_t CloseTablesResult = 0;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> TablesPadlock{zdCreate<TzdPadlock>()};
};

class TTestTable : public TzdServerEngineTable {
 public:
  TTestTable(TTestEmbeddedEngine* aEngine, TTestFolder* aFolder) : Engine(aEngine), Folder(aFolder) {}
  TzdServerEngineFolder* setFolder() override { return Folder; }
  bool setCanClose() override { return CanClose; }
  void setFree() override;

  TTestEmbeddedEngine* Engine = nullptr;
  TTestFolder* Folder = nullptr;
  bool CanClose = true;
  bool Freed = false;
};

class TTestEmbeddedEngine : public TzdServerEngine {
 public:
  ZD_CLASS_NAME(TTestEmbeddedEngine)
  explicit TTestEmbeddedEngine(TzdCoreComponent* aOwner) : TzdServerEngine(aOwner) {
    // A large machine: the automatic rule alone would give 52 GB.
    seProbePhysicalMB = [] { return 65536; };
  }

  // Folders the engine made (owned here; freed ones stay for inspection).
  std::vector<std::unique_ptr<TTestFolder>> Folders;
  std::vector<TTestFolder*> FreedFolders;

 protected:
  TzdServerEngineFolder* seCreateFolder(const std::u16string& aPath) override {
    Folders.push_back(std::make_unique<TTestFolder>(this, aPath));
    return Folders.back().get();
  }
};

inline TTestFolder::TTestFolder(TTestEmbeddedEngine* aEngine, std::u16string aPath)
    : Engine(aEngine), Path(std::move(aPath)) {
  Engine->seRegisterFolder(this);
}

inline void TTestFolder::sefFree() {
  Engine->seUnregisterFolder(this);
  Engine->FreedFolders.push_back(this);
}

inline void TTestTable::setFree() {
  Engine->seTableInactivityChanged(this, false);
  Freed = true;
}

// The engine started with one session of the embedded kind.
class EmbeddedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.reset(zdCreate<TTestEmbeddedEngine>(nullptr));
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetActive(true);
    ASSERT_EQ(Engine->GetState(), zdsStarted);
    TzdAbstractSession* session = nullptr;
    ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    Session = static_cast<TzdServerSession*>(session);
  }
  void TearDown() override {
    zdFree(Session);
    Engine.reset();
  }

  std::unique_ptr<TTestEmbeddedEngine, TzdFreeDeleter> Engine;
  TzdServerSession* Session = nullptr;
};

}  // namespace zdtest
