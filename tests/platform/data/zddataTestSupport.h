// The data-access layer on the real engine: the engine's units, an
// embedded engine with its SQL engine over a simulated disk, the
// application's 22 tables in "/db", and the projet chain of the data
// module (projet -> titres -> chapitres -> détails, familles) wired as the
// application wires it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrTypes.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/data/zddata.h"
#include "platform/os/zdosFileTesting.h"

namespace zddatatest {

inline std::string Utf8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// The projet tables of the data module, linked master to detail.
struct TProjetChain {
  TzdTable Projet, Titre, Chapitre, Detail, Famille;
  TzdDataSource dtsProjet{&Projet}, dtsTitre{&Titre}, dtsChapitre{&Chapitre};

  explicit TProjetChain(TzdDatabase& aDb) {
    Setup(Projet, aDb, u"Projet", u"", nullptr, u"");
    Setup(Titre, aDb, u"Projet_Titre", u"PT_PROJET", &dtsProjet, u"PR_COMPTEUR");
    Setup(Chapitre, aDb, u"Projet_Chapitre", u"PC_TITRE", &dtsTitre, u"PT_COMPTEUR");
    Setup(Detail, aDb, u"Projet_Detail", u"PD_CHAPITRE", &dtsChapitre, u"PC_COMPTEUR");
    Setup(Famille, aDb, u"Projet_Famille", u"PF_PROJET", &dtsProjet, u"PR_COMPTEUR");
  }
  static void Setup(TzdTable& aTable, TzdDatabase& aDb, const char16_t* aName, const char16_t* aIndexFields,
                    TzdDataSource* aMaster, const char16_t* aMasterFields) {
    aTable.SetDatabase(&aDb);
    aTable.SetTableName(aName);
    if (aIndexFields[0] != 0) aTable.SetIndexFieldNames(aIndexFields);
    aTable.SetMasterSource(aMaster);
    aTable.SetMasterFields(aMasterFields);
  }
  void Open() {
    for (TzdTable* table : {&Projet, &Titre, &Chapitre, &Detail, &Famille}) table->Open();
  }
};

class DataFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zdStartupEngineUnits();
  }
  static void TearDownTestSuite() {
    zdShutdownEngineUnits();
  }

  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    StartEngine();
    for (const TzdcgTableInfo& table : ListeTables) {
      std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(table.Builder());
      Db.CreateTable(false, table.Name, tsPersistent, dictionary.get());
    }
  }
  void TearDown() override {
    StopEngine();
    Scope.reset();
  }

  // An engine as a process starts it, and the layer's session and
  // database on "/db".
  void StartEngine() {
    Engine = zdCreate<TzdServerEngine>(nullptr);
    Sql = zdCreate<TzdSqlEngine>(nullptr);
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetSqlEngine(Sql);
    Session.SetServerEngine(Engine);
    Db.SetSession(&Session);
    Db.SetAliasPath(u"/db");
    Db.Open();
  }
  void StopEngine() {
    try {
      Session.Close();
    } catch (const EzdBaseException&) {
      // After a power cut the closing may fail; the objects are gone.
    }
    Session.SetServerEngine(nullptr);
    if (Engine != nullptr) {
      Engine->SetActive(false);
      Engine->SetSqlEngine(nullptr);
    }
    zdFree(Sql);
    zdFree(Engine);
    Sql = nullptr;
    Engine = nullptr;
  }

  // The rows of a table (no master, default order).
  int32_t CountRows(const char16_t* aTable) {
    TzdTable table;
    table.SetDatabase(&Db);
    table.SetTableName(aTable);
    table.Open();
    return table.GetRecordCount();
  }

  // Appends a row with the given text fields and posts it.
  static void AddRow(TzdDataSet& aTable, std::vector<std::pair<const char16_t*, std::u16string>> aValues) {
    aTable.Append();
    for (const auto& [field, value] : aValues) aTable.FieldByName(field).SetAsString(value);
    aTable.Post();
  }

  // The values of one field over the data set, First to Eof.
  static std::vector<std::u16string> Walk(TzdDataSet& aTable, const char16_t* aField) {
    std::vector<std::u16string> values;
    for (aTable.First(); !aTable.GetEof(); aTable.Next()) values.push_back(aTable.FieldByName(aField).GetAsString());
    return values;
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerEngine* Engine = nullptr;
  TzdSqlEngine* Sql = nullptr;
  TzdSession Session;
  TzdDatabase Db;
};

}  // namespace zddatatest
