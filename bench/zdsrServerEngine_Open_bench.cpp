// Opening the application's database: a folder with its 22 tables built
// from the application's schema, opened the way the application starts.
//
// Engine: a session opens the folder and every table's root table (its
// files, dictionary and sub-engines). Cold: a new engine each time (empty
// cache, every file opened); warm: the engine stays up and a new database
// finds the tables its clean-up has not closed yet.
// SQLite: the same 22 tables (the same columns, one index per engine
// index) in one file; cold opens a connection and prepares a statement on
// every table (the schema is read); warm prepares them again on an open
// connection.
//
// Build with the release preset (-DZD_BUILD_BENCH=ON) and run
// build/release/bench/zdsrServerEngine_Open_bench [--rounds=N].
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/storage/zdsrUnits.h"

namespace {

constexpr const char* kEngine = "engine";
constexpr const char* kSqlite = "sqlite";
std::string gFolder;

void Check(bool aOk, const char* aWhat) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed\n", aWhat);
  std::abort();
}

// --- the engine side ---------------------------------------------------------------

TzdServerEngine* StartEngine() {
  TzdServerEngine* engine = zdCreate<TzdServerEngine>(nullptr);
  engine->SetMaxRAM(64);
  engine->SetOptions(zdServerEngineOptionSet(seoCloseInactiveFolders) |
                     zdServerEngineOptionSet(seoCloseInactiveTables));
  engine->SetActive(true);
  return engine;
}

// A session, the database on the folder and every table open.
void OpenAll(TzdServerEngine* aEngine) {
  TzdAbstractSession* session = nullptr;
  Check(aEngine->SessionOpen(session, u"", u"", u"", 0) == 0, "session");
  TzdAbstractDatabase* opened = nullptr;
  Check(session->DatabaseOpen(opened, u"Path", zdUtf8ToUtf16(gFolder), nullptr, omReadWrite, smShared, 0) == 0,
        "database");
  auto* database = static_cast<TzdServerDatabase*>(opened);
  for (const TzdcgTableInfo& info : ListeTables) {
    const uint32_t code = database->atoRun([&] {
      TzdServerBaseTable* table = nullptr;
      bool readOnly = false;
      return database->sdGetTable(table, info.Name, false, readOnly, false, u"");
    });
    Check(code == 0, "table open");
  }
  zdFree(database);
  zdFree(session);
}

void BuildEngineFolder() {
  TzdServerEngine* engine = StartEngine();
  TzdAbstractSession* session = nullptr;
  Check(engine->SessionOpen(session, u"", u"", u"", 0) == 0, "session");
  TzdAbstractDatabase* database = nullptr;
  Check(session->DatabaseOpen(database, u"Path", zdUtf8ToUtf16(gFolder), nullptr, omReadWrite, smShared, 0) == 0,
        "database");
  for (const TzdcgTableInfo& info : ListeTables) {
    TzdDataDictionary* dictionary = info.Builder();
    Check(database->TableBuild(false, info.Name, u"", dictionary, tsPersistent, false) == 0, "table build");
    dictionary->Free();
  }
  zdFree(database);
  zdFree(session);
  zdFree(engine);
}

void EngineCold(benchmark::State& aState) {
  for (auto _ : aState) {
    TzdServerEngine* engine = StartEngine();
    OpenAll(engine);
    zdFree(engine);
  }
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

void EngineWarm(benchmark::State& aState) {
  TzdServerEngine* engine = StartEngine();
  OpenAll(engine);
  for (auto _ : aState) OpenAll(engine);
  zdFree(engine);
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

// --- the SQLite side ---------------------------------------------------------------

std::string SqliteFile() { return gFolder + "/sqlite.db"; }

void BuildSqlite() {
  zdbench::TzdSqliteConfig config;
  config.CacheMB = 64;
  sqlite3* db = zdbench::OpenSqlite(SqliteFile(), config);
  zdbench::SqliteExec(db, "BEGIN");
  for (const TzdcgTableInfo& info : ListeTables) {
    TzdDataDictionary* dictionary = info.Builder();
    const std::string name = zdUtf16ToUtf8(info.Name);
    std::string sql = "CREATE TABLE \"" + name + "\" (";
    TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
    for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
      sql += (i ? ", \"" : "\"") + zdUtf16ToUtf8(fields->GetFieldDescriptor(i)->GetName()) + "\"";
    }
    zdbench::SqliteExec(db, sql + ")");
    const int32_t indexes =
        dictionary->GetIndicesDescriptor() != nullptr ? dictionary->GetIndicesDescriptor()->GetIndexCount() : 0;
    for (int32_t i = 0; i < indexes; ++i) {
      const std::string column = zdUtf16ToUtf8(fields->GetFieldDescriptor(i % fields->GetFieldCount())->GetName());
      zdbench::SqliteExec(db, "CREATE INDEX \"" + name + "_" + std::to_string(i) + "\" ON \"" + name + "\" (\"" +
                                  column + "\")");
    }
    dictionary->Free();
  }
  zdbench::SqliteExec(db, "COMMIT");
  sqlite3_close(db);
}

void PrepareAll(sqlite3* aDb) {
  for (const TzdcgTableInfo& info : ListeTables) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM \"" + zdUtf16ToUtf8(info.Name) + "\"";
    Check(sqlite3_prepare_v2(aDb, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, "prepare");
    sqlite3_finalize(statement);
  }
}

void SqliteCold(benchmark::State& aState) {
  zdbench::TzdSqliteConfig config;
  config.CacheMB = 64;
  for (auto _ : aState) {
    sqlite3* db = zdbench::OpenSqlite(SqliteFile(), config);
    PrepareAll(db);
    sqlite3_close(db);
  }
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

void SqliteWarm(benchmark::State& aState) {
  zdbench::TzdSqliteConfig config;
  config.CacheMB = 64;
  sqlite3* db = zdbench::OpenSqlite(SqliteFile(), config);
  PrepareAll(db);
  for (auto _ : aState) PrepareAll(db);
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

void RegisterRound(int aRound) {
  const std::string round = "/round" + std::to_string(aRound);
  for (const bool cold : {true, false}) {
    const std::string name = std::string(cold ? "Open22Tables/cold" : "Open22Tables/warm");
    zdbench::RegisterSidesInTurn(aRound, {kEngine, kSqlite}, [&](const std::string& aSide) {
      const bool engine = aSide == kEngine;
      auto* run = cold ? (engine ? &EngineCold : &SqliteCold) : (engine ? &EngineWarm : &SqliteWarm);
      benchmark::RegisterBenchmark((name + "/" + aSide + round).c_str(), run)->UseRealTime();
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdServerUnits());
  char pattern[] = "/tmp/zd_open_bench_XXXXXX";
  Check(mkdtemp(pattern) != nullptr, "mkdtemp");
  gFolder = pattern;
  BuildEngineFolder();
  BuildSqlite();
  for (int r = 0; r < options.Rounds; ++r) RegisterRound(r);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter({kEngine, kSqlite}, "case (median of the rounds)", 24);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(gFolder);
  return 0;
}
