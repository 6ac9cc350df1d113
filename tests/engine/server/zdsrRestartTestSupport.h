// An embedded engine on the folder "/db" of the test's file system, with a
// session and a database on it, that a test stops and starts again as a
// restart after a power cut or a failed sync would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/storage/zdsrUnits.h"

namespace zdtest {

// Adds to aTable a non-unique index aName on the one field aField.
inline void AddIndexOn(TzdDataDictionary& aTable, const char16_t* aName, const char16_t* aField) {
  TzdIndexDescriptor* index = aTable.EnsureIndicesDescriptor()->AddIndex(aName, 0, idNull, u"");
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(aField));
}

class RestartableEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnits(zdsrStorageUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrTableCursorUnit);
  }
  void TearDown() override {
    Stop();
    zdSetFatalError(false);
    zdShutdownUnit(zdsrTableCursorUnit);
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdsrStorageUnits());
  }

  // Starts the engine and opens Session and Database on "/db".
  uint32_t Start() {
    Engine.reset(zdCreate<TzdServerEngine>(nullptr));
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    if (const uint32_t code = Engine->SessionOpen(session, u"", u"", u"", 0); code != 0) return code;
    Session = static_cast<TzdServerSession*>(session);
    return OpenDatabase(Database);
  }
  uint32_t OpenDatabase(TzdServerDatabase*& aDatabase) {
    TzdAbstractDatabase* database = nullptr;
    const uint32_t code = Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0);
    aDatabase = static_cast<TzdServerDatabase*>(database);
    return code;
  }
  void Stop() {
    if (Database != nullptr) zdFree(Database);
    if (Session != nullptr) zdFree(Session);
    Database = nullptr;
    Session = nullptr;
    Engine.reset();
  }

  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> Engine;
  TzdServerSession* Session = nullptr;
  TzdServerDatabase* Database = nullptr;
};

}  // namespace zdtest
