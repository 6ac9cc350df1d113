/*
 * Builds the surroundings widget tests run in. The Qt application and the engine units start at
 * most once per program and stay up, while each fixture gets its own server engine, SQL engine and
 * database on a new folder. SetUp wires them from the engine through the session to the database,
 * and TearDown closes them the other way round before the folder goes. CreateTables has to run
 * before OpenTable or Stored can reach an application table.
 */
#include "tests/app/widgets/zdcgWidgetsTest_support.h"

#include <QByteArray>

#include <atomic>
#include <random>

#include "app/Update_Base.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrUnits.h"

QApplication& zdcgTestApp() {
  // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
  // rather than locals of the call.
  static int argc = 1;
  static char name[] = "zd_app_widgets_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Running the program by hand draws offscreen as CTest does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

namespace {

// The units start once for the program and stay up: the engines of the
// tests come and go above them.
void StartUnitsOnce() {
  static const bool started = [] {
    zdStartupEngineUnits();
    return true;
  }();
  (void)started;
}

std::filesystem::path NewFolder() {
  static std::atomic<int> serial{0};
  std::random_device random;
  // The serial separates folders made within one process; the random number separates processes
  // running at the same time.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("zdcg-widgets-" + std::to_string(random()) + "-" + std::to_string(++serial));
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

void TzdcgDataTest::SetUp() {
  zdcgTestApp();
  StartUnitsOnce();
  Folder = NewFolder();
  Engine = zdCreate<TzdServerEngine>(nullptr);
  Sql = zdCreate<TzdSqlEngine>(nullptr);
  Engine->SetSqlEngine(Sql);
  Session.SetServerEngine(Engine);
  Database.SetSession(&Session);
  Database.SetAliasPath(zdUtf8ToUtf16(Folder.string()));
  Database.Open();
}

void TzdcgDataTest::TearDown() {
  Database.Close();
  Session.Close();
  Engine->SetActive(false);
  // Detached before Sql is freed, so the engine is not left holding a dangling pointer.
  Engine->SetSqlEngine(nullptr);
  zdFree(Sql);
  zdFree(Engine);
  // The error_code overload does not throw, so a folder that cannot be removed does not fail the
  // test.
  std::error_code ignored;
  std::filesystem::remove_all(Folder, ignored);
}

void TzdcgDataTest::CreateTables() {
  for (const TzdcgTableInfo& table : ListeTables) {
    std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(table.Builder());
    Database.CreateTable(false, table.Name, tsPersistent, dictionary.get());
  }
}

std::unique_ptr<TzdTable> TzdcgDataTest::OpenTable(const char16_t* name) {
  auto table = std::make_unique<TzdTable>();
  table->SetDatabase(&Database);
  table->SetTableName(name);
  table->Open();
  return table;
}

TzdVariant TzdcgDataTest::Stored(const std::u16string& sql) {
  TzdQuery query;
  query.SetDatabase(&Database);
  query.GetSQL().Add(sql);
  query.Open();
  // A query without rows gives Null, so the caller cannot tell a missing row from a NULL column.
  TzdVariant value = query.IsEmpty() ? TzdVariant::Null() : query.GetField(0).GetValue();
  query.Close();
  return value;
}
