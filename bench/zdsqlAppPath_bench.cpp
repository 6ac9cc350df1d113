// The application's per-détail query on the application's own tables, at a
// user's volume, beside SQLite running the same query over the same rows.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlAppPath_bench [--sizes=PROJECTS] [--calls=N] [--rounds=N] [--dir=PATH]
//                                          [--cache-mb=N]
//
// The engine's database holds the application's 22 tables, built from the
// schema's own dictionaries (app/Update_Base.h); Projet_Detail is filled
// with PROJECTS projects (1,000 unless given) of 200 détails each, ten
// chapitres of 20 détails per project, a rate of 0 to 100 on nine détails
// in ten (the others not evaluated yet, NULL). SQLite's database holds
// Projet_Detail with the same columns, rows and indexes (IDX_CHAPITRE on
// PD_CHAPITRE and PD_NUMERO without regard to case).
// The cases, --calls chapitres each (10,000 unless given), picked at random
// among all:
// - cycle: the query run as the entry form runs it after each evaluation:
//   allocate a statement, prepare "Select AVG(PD_TAUX)" / "From
//   Projet_Detail" / "Where PD_CHAPITRE=:PD_CHAPITRE", set the chapitre,
//   execute, read the value, free; sqlite: prepare, bind, step, column,
//   finalize.
// - prepared: the statement prepared once and run with each chapitre;
//   sqlite: bind, step, column, reset.
// Both sides read the average as the form does (NULL as 0, the engine's
// integer average truncated toward zero; SQLite's real average truncated)
// and must agree on the sum of the values. Wall-clock time, the sides
// taking turns at going first; the table gives the medians of the rounds
// and the ratios (above 1: the engine is faster) with resident memory.
// Same cache budget on both sides (64 MB unless --cache-mb gives another), SQLite with an exclusive lock
// and its statistics gathered; the queries only read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlAppDetailsBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "engine/base/zdllVariant.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kSides = {"engine", "sqlite"};
int gCacheMB = 64;  // both sides' cache budget (--cache-mb=N)
const char16_t* const kAverage = u"Select AVG(PD_TAUX)\r\nFrom Projet_Detail\r\nWhere PD_CHAPITRE=:PD_CHAPITRE";
const char* const kSqliteAverage = "SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = ?1";

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::map<std::string, TResult> gResults;
int64_t gProjects = 1000;
int gCalls = 10000;
std::vector<int32_t> gChapitres;  // the chapitres each run asks for, in order

void FillEngine(int64_t aRows) {
  TzdAbstractDatabase& database = *gEngine->Database();
  for (const TzdcgTableInfo& table : ListeTables) BuildAppTable(database, table.Name);
  FillEngineDetails(database, aRows);
}

void FillSqlite(int64_t aRows) {
  FillSqliteDetails(gSqlite->Db(), aRows);
  zdbench::SqliteExec(gSqlite->Db(), "ANALYZE");
}

// --- the engine's side ---------------------------------------------------------

using TStatement = std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter>;

TStatement PrepareEngine() {
  TzdAbstractStatement* statement = nullptr;
  const uint32_t alloc = gEngine->Database()->StatementAlloc(statement, 0);
  Check(alloc == 0, "statement allocation", alloc);
  TStatement owned(statement);
  TzdMemoryStream prepare;
  const uint32_t code = statement->Prepare(stQuery, kAverage, &prepare);
  if (code != 0) Check(false, "prepare: " + zdUtf16ToUtf8(zdSqlReadErrorStream(prepare)), code);
  return owned;
}

// One run of the statement for aChapitre: the value as the form reads it.
int64_t RunEngine(TzdAbstractStatement& aStatement, int32_t aChapitre, TzdMemoryStream& aReply) {
  TzdSqlParamList params;
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &aChapitre, 4);
  params.push_back({u"PD_CHAPITRE", zdptInput, zdtInt32, std::move(bytes)});
  Check(aStatement.SetParams(&params, nullptr) == 0, "parameters");
  TzdAbstractCursor* cursor = nullptr;
  aReply.Clear();
  const uint32_t code = aStatement.Exec(cursor, omReadOnly, &aReply);
  if (code != 0 || cursor == nullptr) Check(false, "exec " + ExecFailure(code, aReply), code);
  std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter> owned(cursor);
  const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
  Check(cursor->RecordGetNext(zdltNoLock, record.data()) == 0, "the one row");
  const TzdVariant value = fields.fsdGetFieldByIndexAsVariant(record.data(), 0);
  return value.IsNull() ? 0 : static_cast<int64_t>(std::trunc(value.AsDouble()));
}

void EngineRun(bool aPrepared, TResult& aResult) {
  TzdMemoryStream reply;
  TStatement statement = aPrepared ? PrepareEngine() : nullptr;
  for (int32_t chapitre : gChapitres) {
    if (aPrepared) {
      aResult.Add(static_cast<uint64_t>(RunEngine(*statement, chapitre, reply)));
    } else {
      TStatement cold = PrepareEngine();
      aResult.Add(static_cast<uint64_t>(RunEngine(*cold, chapitre, reply)));
    }
  }
}

// --- SQLite's side ---------------------------------------------------------------

int64_t RunSqlite(sqlite3_stmt* aStatement, int32_t aChapitre) {
  sqlite3_bind_int(aStatement, 1, aChapitre);
  Check(sqlite3_step(aStatement) == SQLITE_ROW, "sqlite step");
  const int64_t value = sqlite3_column_type(aStatement, 0) == SQLITE_NULL
                            ? 0
                            : static_cast<int64_t>(std::trunc(sqlite3_column_double(aStatement, 0)));
  Check(sqlite3_step(aStatement) == SQLITE_DONE, "sqlite: one row");
  return value;
}

void SqliteRun(bool aPrepared, TResult& aResult) {
  sqlite3* db = gSqlite->Db();
  sqlite3_stmt* statement = nullptr;
  for (int32_t chapitre : gChapitres) {
    if (statement == nullptr) {
      Check(sqlite3_prepare_v2(db, kSqliteAverage, -1, &statement, nullptr) == SQLITE_OK, "sqlite prepare");
    }
    aResult.Add(static_cast<uint64_t>(RunSqlite(statement, chapitre)));
    if (aPrepared) {
      sqlite3_reset(statement);
    } else {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
  }
  sqlite3_finalize(statement);
}

// --- cases -------------------------------------------------------------------------

void RunCase(benchmark::State& aState, const std::string& aCase, bool aPrepared, const std::string& aSide) {
  auto run = [&](TResult& aResult) {
    if (aSide == "engine") EngineRun(aPrepared, aResult); else SqliteRun(aPrepared, aResult);
  };
  TResult check;
  run(check);
  Agree(gResults, aCase, check);
  zdbench::TzdResidentProbe probe;
  for (auto _ : aState) {
    TResult result;
    run(result);
    benchmark::DoNotOptimize(result.Sum);
  }
  probe.Report(aState);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * gCalls);
}

void RegisterCases(int aRounds) {
  for (const auto& [name, prepared] : std::vector<std::pair<std::string, bool>>{{"cycle", false}, {"prepared", true}}) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string full = name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(
            full.c_str(), [name, prepared, aSide](benchmark::State& s) { RunCase(s, name, prepared, aSide); });
        b->Unit(benchmark::kMillisecond);
        b->UseRealTime();
      });
    }
  }
}

std::vector<char*> TakeCalls(const std::vector<char*>& aArgs) {
  std::vector<char*> rest;
  for (char* arg : aArgs) {
    if (std::strncmp(arg, "--calls=", 8) == 0) {
      gCalls = std::max(1, std::atoi(arg + 8));
    } else if (std::strncmp(arg, "--cache-mb=", 11) == 0) {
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
  std::vector<char*> args = TakeCalls(zdbench::TakeDirArgument(argc, argv, dir));
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000});
  gProjects = options.Sizes.at(0);
  const int64_t rows = gProjects * kDetailsPerProject;
  const int32_t chapitres = static_cast<int32_t>(rows / kDetailsPerChapitre);
  std::mt19937 random(7);
  for (int i = 0; i < gCalls; ++i) gChapitres.push_back(static_cast<int32_t>(random() % chapitres) + 1);
  const std::string base = zdbench::WorkDirectory(dir, "zdsqlapppath-bench");
  StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", gCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", gCacheMB);
  std::printf("the 22 tables; Projet_Detail: %lld projects, %lld détails, %d chapitres; %d calls per run; cache %d MB\n",
              static_cast<long long>(gProjects), static_cast<long long>(rows), chapitres, gCalls, gCacheMB);
  FillEngine(rows);
  FillSqlite(rows);
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  // The databases go before the process ends on every path: left to the
  // static destructors, the engine would outlive its units.
  const bool refused = benchmark::ReportUnrecognizedArguments(count, options.Rest.data());
  if (!refused) {
    zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, queries/s)", 24, {"peak_MB", "growth_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return refused ? 1 : 0;
}
