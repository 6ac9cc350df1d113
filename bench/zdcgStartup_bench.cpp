// The application's start-up on its data folder: the time from nothing to
// the 22 tables open, beside SQLite opening the same schema.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release --target zdcgStartup_bench
//   build/release/bench/zdcgStartup_bench [--sizes=PROJECTS] [--rounds=N] [--dir=PATH] [--cache-mb=N]
//
// The engine's side is OuvertureBase as the program runs it: a new embedded
// engine, the data folder, the check of the table files' letter case, the
// database, MiseAJourBase (each table's stored dictionary read and compared
// with the built one, or the table created), and the 22 table cursors.
// SQLite's side does the same work through its own interfaces: open the
// file, read the schema and compare each table's and index's stored SQL
// with the expected text (creating what is missing, one transaction per
// table as the engine commits each table it creates), then prepare a
// "SELECT * FROM <table>" for each table and step it once (the open
// cursor). SQLite's schema is made from the engine's own dictionaries: the
// same tables, columns and indexes (texts that ignore case as COLLATE
// NOCASE); the engine's cascading references have no counterpart there.
// Cases:
// - empty: a folder (a file) with nothing in it, made again before each
//   run outside the timed part; the 22 tables are created.
// - full: the folder filled once with PROJECTS projets (1,000 unless
//   given), 10 chapitres and 200 détails each, then opened at every run
//   (nothing to create or restructure).
// Durability: creations are durable on both sides; SQLite runs with its
// rollback journal ("sqlite") and with WAL ("sqlite_wal"), synchronous
// FULL both. Cache budget: the engine's MaxRAM and SQLite's cache_size are
// both --cache-mb (64 unless given). The syncs of each side per start-up
// are counted and printed ("syncs"). Wall-clock time, sides taking turns,
// the median of the rounds; ratio above 1: the engine is faster.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/G_Code.h"
#include "app/Update_Base.h"
#include "app/zdcgChemins.h"
#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllVariant.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
int gCacheMB = 64;
int64_t gProjects = 1000;
constexpr int kChapitresPerProject = 10;
constexpr int kDetailsPerChapitre = 20;
std::string gBase;
// The engine's file system, counting the syncs.
std::unique_ptr<zdbench::TzdSyncCountingFileSystem> gSyncs;

int64_t Syncs(const std::string& aSide) {
  return aSide == "engine" ? gSyncs->Syncs() : zdbench::SqliteSyncs();
}

void Check(bool aOk, const std::string& aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat.c_str(), static_cast<long long>(aCode));
  std::abort();
}

std::string Narrow(std::u16string_view aText) { return zdUtf16ToUtf8(aText); }

// --- SQLite's schema, from the dictionaries ------------------------------------------

const char* SqliteType(TzdFieldType aType) {
  switch (aType) {
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
    case zdtBlobMemo:
      return "TEXT";
    case zdtDate:
    case zdtDateTime:
      return "REAL";
    default:
      return "INTEGER";
  }
}

struct TSqliteTable {
  std::string Name;
  std::string Create;                 // as sqlite_master keeps it
  std::map<std::string, std::string> Indexes;  // name -> CREATE INDEX text
};

std::vector<TSqliteTable> SqliteSchema() {
  std::vector<TSqliteTable> tables;
  for (const TzdcgTableInfo& info : ListeTables) {
    std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(info.Builder());
    const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
    TSqliteTable table;
    table.Name = Narrow(info.Name);
    table.Create = "CREATE TABLE " + table.Name + " (";
    for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
      const TzdFieldDescriptor& field = *fields.GetFieldDescriptor(i);
      if (i > 0) table.Create += ", ";
      table.Create += Narrow(field.GetName()) + " " +
                      (field.GetFieldType() == zdtAutoInc ? std::string("INTEGER PRIMARY KEY")
                                                          : std::string(SqliteType(field.GetFieldType())));
    }
    table.Create += ")";
    const TzdMainIndicesDescriptor& indices = *dictionary->GetIndicesDescriptor();
    for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
      const TzdIndexDescriptor& index = *indices.GetIndexDescriptor(i);
      const auto* key = dynamic_cast<const TzdCompKeyDescriptor*>(index.GetKeyDescriptor());
      if (key == nullptr || key->GetKeyFieldCount() == 0) continue;
      const std::string name = table.Name + "_" + Narrow(index.GetName());
      std::string create = std::string("CREATE ") + (index.GetDups() == idNone ? "UNIQUE " : "") + "INDEX " + name +
                           " ON " + table.Name + " (";
      for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
        const TzdKeyFieldDescriptor* part = key->ckdGetKeyField(k);
        if (k > 0) create += ", ";
        create += Narrow(part->GetField()->GetName());
        const auto* text = dynamic_cast<const TzdTextKeyFieldDescriptor*>(part);
        if (text != nullptr && text->GetIgnoreCase()) create += " COLLATE NOCASE";
      }
      table.Indexes[name] = create + ")";
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

const std::vector<TSqliteTable>& Schema() {
  static const std::vector<TSqliteTable> schema = SqliteSchema();
  return schema;
}

// --- the two start-ups -------------------------------------------------------------

// The engine: OuvertureBase on a new engine (freed outside the timing).
std::unique_ptr<TzdcgBase> EngineStart() {
  auto base = std::make_unique<TzdcgBase>();
  base->GetEngine().SetMaxRAM(gCacheMB);
  OuvertureBase(*base);
  Check(base->GetTable(u"tblFamilleProposition") != nullptr, "the last table");
  return base;
}

struct TSqliteOpen {
  sqlite3* Db = nullptr;
  std::vector<sqlite3_stmt*> Cursors;
  ~TSqliteOpen() {
    for (sqlite3_stmt* statement : Cursors) sqlite3_finalize(statement);
    if (Db != nullptr) sqlite3_close(Db);
  }
};

std::unique_ptr<TSqliteOpen> SqliteStart(const std::string& aPath, bool aWal) {
  auto open = std::make_unique<TSqliteOpen>();
  zdbench::TzdSqliteConfig config;
  config.CacheMB = gCacheMB;
  config.Journal = aWal ? "WAL" : "DELETE";
  open->Db = zdbench::OpenSqlite(aPath, config);
  std::map<std::string, std::string> stored;
  sqlite3_stmt* master = nullptr;
  Check(sqlite3_prepare_v2(open->Db, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL", -1, &master,
                           nullptr) == SQLITE_OK,
        "sqlite_master");
  while (sqlite3_step(master) == SQLITE_ROW) {
    stored[reinterpret_cast<const char*>(sqlite3_column_text(master, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(master, 1));
  }
  sqlite3_finalize(master);
  for (const TSqliteTable& table : Schema()) {
    const auto found = stored.find(table.Name);
    if (found == stored.end()) {
      zdbench::SqliteExec(open->Db, "BEGIN");
      zdbench::SqliteExec(open->Db, table.Create);
      for (const auto& [name, create] : table.Indexes) zdbench::SqliteExec(open->Db, create);
      zdbench::SqliteExec(open->Db, "COMMIT");
      continue;
    }
    Check(found->second == table.Create, "the stored table " + table.Name);
    for (const auto& [name, create] : table.Indexes) Check(stored[name] == create, "the stored index " + name);
  }
  for (const TSqliteTable& table : Schema()) {
    sqlite3_stmt* cursor = nullptr;
    Check(sqlite3_prepare_v2(open->Db, ("SELECT * FROM " + table.Name).c_str(), -1, &cursor, nullptr) == SQLITE_OK,
          "prepare " + table.Name);
    const int step = sqlite3_step(cursor);
    Check(step == SQLITE_ROW || step == SQLITE_DONE, "step " + table.Name);
    open->Cursors.push_back(cursor);
  }
  return open;
}

// --- the filled folder -------------------------------------------------------------

void FillEngine() {
  ::setenv("DORIX_HOME", (gBase + "/full/engine").c_str(), 1);
  std::unique_ptr<TzdcgBase> base = EngineStart();
  base->Ferme();
  // The rows go in through cursors of a database of the test's own, in one
  // transaction.
  TzdAbstractSession* session = nullptr;
  Check(base->GetEngine().SessionOpen(session, u"", u"", u"", 0) == 0, "session");
  TzdAbstractDatabase* filling = nullptr;
  Check(session->DatabaseOpen(filling, u"Path", zdcgDossierDonnees(), nullptr, omReadWrite, smShared, 0) == 0,
        "database");
  auto insert = [&](const char16_t* aTable, int64_t aRows, auto aFill) {
    TzdAbstractCursor* cursor = nullptr;
    Check(filling->CursorOpen(cursor, aTable, u"", omReadWrite, smExclusive, 0, false) == 0, Narrow(aTable));
    const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    Check(filling->TransactionStart(false, false) == 0, "transaction");
    for (int64_t row = 0; row < aRows; ++row) {
      fields.InitRecord(record.data());
      aFill(fields, record.data(), row);
      Check(cursor->RecordInsert(zdltNoLock, record.data()) == 0, "insert");
    }
    Check(filling->TransactionCommit() == 0, "commit");
    zdFree(cursor);
  };
  insert(u"Projet", gProjects, [](const TzdFieldsDescriptor& f, void* r, int64_t row) {
    f.fsdSetFieldByNameAsVariant(r, u"PR_DESIGNATION", TzdVariant::UString(u"Projet " + zdUtf8ToUtf16(std::to_string(row))));
  });
  insert(u"Projet_Chapitre", gProjects * kChapitresPerProject, [](const TzdFieldsDescriptor& f, void* r, int64_t row) {
    f.fsdSetFieldByNameAsVariant(r, u"PC_DESIGNATION", TzdVariant::UString(u"Chapitre"));
    f.fsdSetFieldByNameAsVariant(r, u"PC_TITRE", TzdVariant::Int64(row / kChapitresPerProject + 1));
  });
  insert(u"Projet_Detail", gProjects * kChapitresPerProject * kDetailsPerChapitre,
         [](const TzdFieldsDescriptor& f, void* r, int64_t row) {
           f.fsdSetFieldByNameAsVariant(r, u"PD_CHAPITRE", TzdVariant::Int64(row / kDetailsPerChapitre + 1));
           f.fsdSetFieldByNameAsVariant(r, u"PD_NUMERO", TzdVariant::UString(zdUtf8ToUtf16(std::to_string(row % 20 + 1))));
           f.fsdSetFieldByNameAsVariant(r, u"PD_DESIGNATION", TzdVariant::UString(u"Le détail est évalué"));
           f.fsdSetFieldByNameAsVariant(r, u"PD_TAUX", TzdVariant::Int64(row % 101));
         });
  zdFree(filling);
  zdFree(session);
}

void FillSqlite(const std::string& aPath, bool aWal) {
  std::unique_ptr<TSqliteOpen> open = SqliteStart(aPath, aWal);
  for (sqlite3_stmt* statement : open->Cursors) sqlite3_finalize(statement);
  open->Cursors.clear();
  sqlite3* db = open->Db;
  auto insert = [&](const char* aSql, int64_t aRows, auto aBind) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, aSql, -1, &statement, nullptr) == SQLITE_OK, aSql);
    zdbench::SqliteExec(db, "BEGIN");
    for (int64_t row = 0; row < aRows; ++row) {
      aBind(statement, row);
      Check(sqlite3_step(statement) == SQLITE_DONE, aSql);
      sqlite3_reset(statement);
    }
    zdbench::SqliteExec(db, "COMMIT");
    sqlite3_finalize(statement);
  };
  insert("INSERT INTO Projet (PR_DESIGNATION) VALUES (?1)", gProjects, [](sqlite3_stmt* s, int64_t row) {
    sqlite3_bind_text(s, 1, ("Projet " + std::to_string(row)).c_str(), -1, SQLITE_TRANSIENT);
  });
  insert("INSERT INTO Projet_Chapitre (PC_DESIGNATION, PC_TITRE) VALUES ('Chapitre', ?1)",
         gProjects * kChapitresPerProject,
         [](sqlite3_stmt* s, int64_t row) { sqlite3_bind_int64(s, 1, row / kChapitresPerProject + 1); });
  insert("INSERT INTO Projet_Detail (PD_CHAPITRE, PD_NUMERO, PD_DESIGNATION, PD_TAUX) "
         "VALUES (?1, ?2, 'Le détail est évalué', ?3)",
         gProjects * kChapitresPerProject * kDetailsPerChapitre, [](sqlite3_stmt* s, int64_t row) {
           sqlite3_bind_int64(s, 1, row / kDetailsPerChapitre + 1);
           sqlite3_bind_text(s, 2, std::to_string(row % 20 + 1).c_str(), -1, SQLITE_TRANSIENT);
           sqlite3_bind_int64(s, 3, row % 101);
         });
}

// --- cases ---------------------------------------------------------------------------

void RunCase(benchmark::State& aState, const std::string& aCase, const std::string& aSide) {
  const bool empty = aCase == "empty";
  const std::string folder = gBase + "/" + aCase + "/" + aSide;
  const std::string sqlitePath = folder + "/base.db";
  zdbench::TzdResidentProbe probe;
  int64_t syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    if (empty) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    ::setenv("DORIX_HOME", folder.c_str(), 1);
    const int64_t before = Syncs(aSide);
    aState.ResumeTiming();
    if (aSide == "engine") {
      std::unique_ptr<TzdcgBase> base = EngineStart();
      aState.PauseTiming();
      syncs += Syncs(aSide) - before;
      base.reset();
      aState.ResumeTiming();
    } else {
      std::unique_ptr<TSqliteOpen> open = SqliteStart(sqlitePath, aSide == "sqlite_wal");
      aState.PauseTiming();
      syncs += Syncs(aSide) - before;
      open.reset();
      aState.ResumeTiming();
    }
  }
  probe.Report(aState);
  aState.counters["syncs"] = static_cast<double>(syncs) / static_cast<double>(std::max<int64_t>(1, aState.iterations()));
  // Start-ups per 1000 s: the table prints whole numbers.
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * 1000);
}

void RegisterCases(int aRounds) {
  for (const std::string name : {"empty", "full"}) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string full = name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(full.c_str(),
                                               [name, aSide](benchmark::State& s) { RunCase(s, name, aSide); });
        b->Unit(benchmark::kMillisecond);
        b->UseRealTime();
      });
    }
  }
}

std::vector<char*> TakeCacheMB(const std::vector<char*>& aArgs) {
  std::vector<char*> rest;
  for (char* arg : aArgs) {
    if (std::strncmp(arg, "--cache-mb=", 11) == 0) {
      gCacheMB = std::max(1, std::atoi(arg + 11));
    } else {
      rest.push_back(arg);
    }
  }
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = TakeCacheMB(zdbench::TakeDirArgument(argc, argv, dir));
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000});
  gProjects = options.Sizes.at(0);
  gBase = zdbench::WorkDirectory(dir, "zdcgstartup-bench");
  gSyncs = std::make_unique<zdbench::TzdSyncCountingFileSystem>(zdosPosixFileSystem());
  zdosSetFileSystem(gSyncs.get());
  zdbench::InstallSqliteSyncCounter();
  std::printf("start-up: 22 tables; full: %lld projets, %lld chapitres, %lld détails; cache %d MB\n",
              static_cast<long long>(gProjects), static_cast<long long>(gProjects * kChapitresPerProject),
              static_cast<long long>(gProjects * kChapitresPerProject * kDetailsPerChapitre), gCacheMB);
  FillEngine();
  for (const bool wal : {false, true}) {
    const std::string folder = gBase + "/full/" + (wal ? "sqlite_wal" : "sqlite");
    std::filesystem::create_directories(folder);
    FillSqlite(folder + "/base.db", wal);
  }
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  const bool refused = benchmark::ReportUnrecognizedArguments(count, options.Rest.data());
  if (!refused) {
    zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, start-ups per 1000 s)", 24, {"syncs", "peak_MB", "growth_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  ::unsetenv("DORIX_HOME");
  zdosSetFileSystem(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return refused ? 1 : 0;
}
