// Opening the application's database: a folder with its 22 tables built
// from the application's schema, opened the way the application starts,
// and one row read from every table.
//
// Engine: a session opens the database on the folder, then a cursor on
// every table reads its first row (the table's root table, files,
// dictionary and sub-engines opened on the way). Cold: a new engine each
// time (empty cache, every file opened); warm: the engine stays up and a
// new database finds the tables its clean-up has not closed yet.
// SQLite: the same 22 tables in one file (the same columns; one index per
// engine index on the same key fields, UNIQUE where the engine's refuses
// duplicates, text keys collated through the engine's ICU collator of the
// same locale and options), each holding the same one row; cold opens a
// connection and reads the first row of every table, warm does the reading
// again on an open connection.
//
// What an open does to the files is printed beside the times: for the
// engine, the syncs, writes, bytes written, opens and folder listings of
// one cold open (the folder is only read: no sync and no write is
// expected); for SQLite, its syncs.
//
// Build with the release preset (-DZD_BUILD_BENCH=ON) and run
// build/release/bench/zdsrServerEngine_Open_bench [--rounds=N].
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unicode/ucol.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

constexpr const char* kEngine = "engine";
constexpr const char* kSqlite = "sqlite";
constexpr int kCacheMB = 64;
std::string gFolder;

void Check(bool aOk, const char* aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat, static_cast<long long>(aCode));
  std::abort();
}

// --- the engine side ---------------------------------------------------------------

TzdServerEngine* StartEngine() {
  TzdServerEngine* engine = zdCreate<TzdServerEngine>(nullptr);
  engine->SetMaxRAM(kCacheMB);
  engine->SetOptions(zdServerEngineOptionSet(seoCloseInactiveFolders) |
                     zdServerEngineOptionSet(seoCloseInactiveTables));
  engine->SetActive(true);
  return engine;
}

// A session and the database on the folder; the caller frees both.
TzdAbstractDatabase* OpenDatabase(TzdServerEngine* aEngine, TzdAbstractSession*& aSession) {
  Check(aEngine->SessionOpen(aSession, u"", u"", u"", 0) == 0, "session");
  TzdAbstractDatabase* database = nullptr;
  const uint32_t code =
      aSession->DatabaseOpen(database, u"Path", zdUtf8ToUtf16(gFolder), nullptr, omReadWrite, smShared, 0);
  Check(code == 0, "database", code);
  return database;
}

// The database opened and the first row of every table read.
void OpenAndReadAll(TzdServerEngine* aEngine) {
  TzdAbstractSession* session = nullptr;
  TzdAbstractDatabase* database = OpenDatabase(aEngine, session);
  std::vector<uint8_t> record;
  for (const TzdcgTableInfo& info : ListeTables) {
    TzdAbstractCursor* cursor = nullptr;
    uint32_t code = database->CursorOpen(cursor, info.Name, u"", omReadOnly, smShared, 0, false);
    Check(code == 0, "cursor", code);
    record.resize(static_cast<size_t>(cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength()));
    code = cursor->SetToBegin();
    if (code == 0) code = cursor->RecordGetNext(zdltNoLock, record.data());
    Check(code == 0, "first row", code);
    cursor->Free();
  }
  zdFree(database);
  zdFree(session);
}

// The 22 tables, each with one row of NULLs (every field left empty).
void BuildEngineFolder() {
  TzdServerEngine* engine = StartEngine();
  TzdAbstractSession* session = nullptr;
  TzdAbstractDatabase* database = OpenDatabase(engine, session);
  for (const TzdcgTableInfo& info : ListeTables) {
    TzdDataDictionary* dictionary = info.Builder();
    uint32_t code = database->TableBuild(false, info.Name, u"", dictionary, tsPersistent, false);
    Check(code == 0, "table build", code);
    TzdAbstractCursor* cursor = nullptr;
    code = database->CursorOpen(cursor, info.Name, u"", omReadWrite, smExclusive, 0, false);
    Check(code == 0, "cursor", code);
    const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    code = cursor->RecordInsert(zdltNoLock, record.data());
    Check(code == 0, "insert", code);
    cursor->Free();
    dictionary->Free();
  }
  zdFree(database);
  zdFree(session);
  zdFree(engine);
}

// What one cold open does to the files, as counters of aState.
void CountColdOpen(benchmark::State& aState) {
  TzdosFaultyFileSystem counting(zdosFileSystem());
  counting.SetRecording(true);
  {
    TzdosFileSystemScope scope(counting);
    TzdServerEngine* engine = StartEngine();
    OpenAndReadAll(engine);
    zdFree(engine);
  }
  double bytes = 0;
  for (const TzdosFileOpRecord& record : counting.Records()) {
    if (record.Op == zdosOpWrite) bytes += static_cast<double>(record.Length);
  }
  aState.counters["syncs"] = static_cast<double>(counting.Count(zdosOpSync | zdosOpSyncDirectory));
  aState.counters["writes"] = static_cast<double>(counting.Count(zdosOpWrite | zdosOpTruncate | zdosOpAllocate));
  aState.counters["bytes_written"] = bytes;
  aState.counters["opens"] = static_cast<double>(counting.Count(zdosOpOpen));
  aState.counters["listings"] = static_cast<double>(counting.Count(zdosOpListDirectory | zdosOpFindName));
}

void EngineCold(benchmark::State& aState) {
  CountColdOpen(aState);
  for (auto _ : aState) {
    TzdServerEngine* engine = StartEngine();
    OpenAndReadAll(engine);
    zdFree(engine);
  }
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

void EngineWarm(benchmark::State& aState) {
  TzdServerEngine* engine = StartEngine();
  OpenAndReadAll(engine);
  for (auto _ : aState) OpenAndReadAll(engine);
  zdFree(engine);
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

// --- the SQLite side ---------------------------------------------------------------

std::string SqliteFile() { return gFolder + "/sqlite.db"; }

std::string Quoted(const std::u16string& aName) { return "\"" + zdUtf16ToUtf8(aName) + "\""; }

// The collations the engine's text keys use, by the name SQLite knows
// them under: locale and compare flags.
std::map<std::string, std::pair<uint32_t, uint32_t>> gCollations;

// The collation of a key field: empty when the engine compares its values
// without a locale.
std::string CollationOf(TzdKeyFieldDescriptor* aKeyField) {
  TzdLocaleDescriptor* locale = aKeyField->GetUsedLocaleDescriptor();
  TzdFieldDescriptor* field = aKeyField->GetField();
  if (locale == nullptr || locale->GetLocale() == 0 || field == nullptr) return {};
  const TzdFieldType type = field->GetFieldType();
  if (!zdIsStringType(type) && type != zdtChar && type != zdtWideChar) return {};
  const auto* text = dynamic_cast<const TzdTextKeyFieldDescriptor*>(aKeyField);
  const uint32_t flags = (text != nullptr && text->GetIgnoreCase() ? kzdNormIgnoreCase : 0) | locale->GetFlags();
  const uint32_t id = zdConvertDefaultLocale(locale->GetLocale());
  const std::string name = "L" + std::to_string(id) + "_" + std::to_string(flags);
  gCollations[name] = {id, flags};
  return name;
}

// The engine's indexes of a table, as SQLite statements.
std::vector<std::string> IndexStatements(const std::u16string& aTable, TzdDataDictionary& aDictionary) {
  std::vector<std::string> statements;
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  TzdMainIndicesDescriptor* indexes = aDictionary.GetIndicesDescriptor();
  for (int32_t i = 0; indexes != nullptr && i < indexes->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indexes->GetIndexDescriptor(i);
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    if (key == nullptr) continue;
    std::string columns;
    for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
      TzdKeyFieldDescriptor* keyField = key->ckdGetKeyField(k);
      if (keyField->GetFieldNumber() < 0) continue;
      std::string column = Quoted(fields->GetFieldDescriptor(keyField->GetFieldNumber())->GetName());
      if (const std::string collation = CollationOf(keyField); !collation.empty()) column += " COLLATE " + collation;
      if (!keyField->GetAscend()) column += " DESC";
      columns += (columns.empty() ? "" : ", ") + column;
    }
    if (columns.empty()) continue;
    statements.push_back(std::string(index->GetDups() == idAll ? "CREATE INDEX " : "CREATE UNIQUE INDEX ") +
                         Quoted(aTable + u"_" + zdIntToStr(i)) + " ON " + Quoted(aTable) + " (" + columns + ")");
  }
  return statements;
}

// Every collation the tables use, on a new connection.
std::vector<UCollator*> RegisterCollations(sqlite3* aDb) {
  std::vector<UCollator*> collators;
  for (const auto& [name, locale] : gCollations) {
    collators.push_back(zdOpenLocaleCollator(locale.first, locale.second));
    zdbench::RegisterCollation(aDb, name.c_str(), collators.back());
  }
  return collators;
}

void CloseSqlite(sqlite3* aDb, std::vector<UCollator*>& aCollators) {
  sqlite3_close(aDb);
  for (UCollator* collator : aCollators) ucol_close(collator);
  aCollators.clear();
}

zdbench::TzdSqliteConfig Config() {
  zdbench::TzdSqliteConfig config;
  config.CacheMB = kCacheMB;
  return config;
}

void BuildSqlite() {
  std::vector<std::string> statements;
  for (const TzdcgTableInfo& info : ListeTables) {
    TzdDataDictionary* dictionary = info.Builder();
    TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
    std::string columns;
    for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
      columns += (i ? ", " : "") + Quoted(fields->GetFieldDescriptor(i)->GetName());
    }
    statements.push_back("CREATE TABLE " + Quoted(info.Name) + " (" + columns + ")");
    for (std::string& index : IndexStatements(info.Name, *dictionary)) statements.push_back(std::move(index));
    statements.push_back("INSERT INTO " + Quoted(info.Name) + " DEFAULT VALUES");
    dictionary->Free();
  }
  sqlite3* db = zdbench::OpenSqlite(SqliteFile(), Config());
  std::vector<UCollator*> collators = RegisterCollations(db);
  zdbench::SqliteExec(db, "BEGIN");
  for (const std::string& statement : statements) zdbench::SqliteExec(db, statement);
  zdbench::SqliteExec(db, "COMMIT");
  CloseSqlite(db, collators);
}

void ReadAll(sqlite3* aDb) {
  for (const TzdcgTableInfo& info : ListeTables) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM " + Quoted(info.Name) + " LIMIT 1";
    Check(sqlite3_prepare_v2(aDb, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, "prepare");
    Check(sqlite3_step(statement) == SQLITE_ROW, "first row");
    sqlite3_finalize(statement);
  }
}

void SqliteCold(benchmark::State& aState) {
  const int64_t syncs = zdbench::SqliteSyncs();
  std::vector<UCollator*> collators;
  for (auto _ : aState) {
    sqlite3* db = zdbench::OpenSqlite(SqliteFile(), Config());
    collators = RegisterCollations(db);
    ReadAll(db);
    CloseSqlite(db, collators);
  }
  aState.counters["syncs"] =
      static_cast<double>(zdbench::SqliteSyncs() - syncs) / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

void SqliteWarm(benchmark::State& aState) {
  sqlite3* db = zdbench::OpenSqlite(SqliteFile(), Config());
  std::vector<UCollator*> collators = RegisterCollations(db);
  ReadAll(db);
  for (auto _ : aState) ReadAll(db);
  CloseSqlite(db, collators);
  aState.SetItemsProcessed(aState.iterations() * kNombreTables);
}

void RegisterRound(int aRound) {
  const std::string round = "/round" + std::to_string(aRound);
  for (const bool cold : {true, false}) {
    const std::string name = std::string(cold ? "Open22TablesRead1Row/cold" : "Open22TablesRead1Row/warm");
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
  zdbench::InstallSqliteSyncCounter();
  BuildEngineFolder();
  BuildSqlite();
  for (int r = 0; r < options.Rounds; ++r) RegisterRound(r);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter({kEngine, kSqlite}, "case (median of the rounds)", 28,
                                     {"syncs", "writes", "bytes_written", "opens", "listings"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(gFolder);
  return 0;
}
