// What the tests of the embedded engine share: stand-ins for folders and
// root tables on the clean-up's lists, and a fixture with the engine
// started and one session open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/server/sessions/zdsrServerEngine_Cleanup.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/storage/zdsrUnits.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace zdtest {

// A folder on the clean-up's list: the test sets its activity; freeing it
// takes it off the list and records it.
class TCleanupFolder {
 public:
  TzdServerInactiveLink<TCleanupFolder>& GetInactiveLink() { return Link; }
  TzdServerInactiveLink<TCleanupFolder> Link;
  TzdServerInactiveList<TCleanupFolder>* List = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> TablesPadlock{zdCreate<TzdPadlock>()};
  bool Inactive = true;
  bool Freed = false;
};

class TCleanupTable {
 public:
  TzdServerInactiveLink<TCleanupTable>& GetInactiveLink() { return Link; }
  TzdServerInactiveLink<TCleanupTable> Link;
  TzdServerInactiveList<TCleanupTable>* List = nullptr;
  TCleanupFolder* Folder = nullptr;
  std::atomic<int32_t> Idle{0};
  bool CanClose = true;
  bool Freed = false;
};

inline const TzdCleanupFolderOps<TCleanupFolder> kCleanupFolderOps{
    [](TCleanupFolder* aFolder) { return aFolder->Inactive; },
    [](TCleanupFolder* aFolder) {
      aFolder->List->Remove(aFolder);
      aFolder->Freed = true;
    },
};

inline const TzdCleanupTableOps<TCleanupTable> kCleanupTableOps{
    [](TCleanupTable* aTable) { return aTable->Folder->TablesPadlock.get(); },
    [](TCleanupTable* aTable) -> std::atomic<int32_t>& { return aTable->Idle; },
    [](TCleanupTable* aTable) { return aTable->CanClose && aTable->Idle.load() == 1; },
    [](TCleanupTable* aTable) {
      aTable->List->Remove(aTable);
      aTable->Freed = true;
    },
};

// The engine started with one session of the embedded kind.
class EmbeddedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnits(zdsrStorageUnits());
    Engine.reset(zdCreate<TzdServerEngine>(nullptr));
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
    zdShutdownUnits(zdsrStorageUnits());
  }
  // Stops the engine (its session goes with it), lets aChange set it up
  // while inactive, starts it and opens a new session.
  template <class F>
  void Restart(F&& aChange) {
    Engine->SetActive(false);
    Session = nullptr;
    aChange();
    Engine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    Session = static_cast<TzdServerSession*>(session);
  }

  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> Engine;
  TzdServerSession* Session = nullptr;
};

}  // namespace zdtest
