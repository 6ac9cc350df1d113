// Queries over a view and tables made from a query, through the server's
// statement interface, beside the same query written inline on the engine
// and beside SQLite.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlDdl_bench [--sizes=N] [--rounds=N] [--dir=PATH]
//
// One table, filled once before the timed runs (not timed), the keys
// inserted in shuffled order: T, N rows (1,000,000 unless given): K (0 ..
// N-1, unique index), A = K*7919 mod 1000, S = a text of K. The view V is
// SELECT K, A, S FROM T on every side.
// The view cases, each on three sides: "engine" reads the view, "inline"
// runs the view's query written out on the engine, "sqlite" reads SQLite's
// view:
// - ViewAll: SELECT * FROM V (rows of T per second);
// - ViewPoint: SELECT K, A, S FROM V WHERE K = :k, new parameters each run
//   (queries per second). The engine opens a view by running its query
//   into a result table and copying it, so this case pays for the whole
//   view at every run where the inline query reads one row through the
//   index; SQLite folds the view into the query.
// Each result is read to its end and summed into an order-free checksum;
// the sides must agree, or the program stops.
// The table cases, on the engine and on SQLite with its rollback journal
// ("sqlite") and with its write-ahead log ("sqlite_wal"), synchronous=FULL
// on both, the syncs of each statement printed ("syncs"); each statement is
// sent as text and prepared at every run, as a client sends DDL:
// - CreateAs: CREATE TABLE C AS (SELECT K, A, S FROM T) WITH DATA on the
//   engine, CREATE TABLE C AS SELECT K, A, S FROM T on SQLite (rows of T
//   per second); C is dropped after each run, outside the timing. The
//   first C of each run is read back and must hold T's rows with the same
//   checksum on every side;
// - DropTable: DROP TABLE C, a C of N rows made outside the timing before
//   each run (tables dropped per second times N).
// Wall-clock time; the sides take turns at going first; the table at the
// end gives the medians of the rounds and the ratios of the engine to each
// other side (above 1: the engine is faster), with resident memory
// (peak_MB, growth_MB).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "platform/os/zdosFileTesting.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kSides = {"engine", "inline", "sqlite", "sqlite_wal"};
const std::vector<std::string> kViewSides = {"engine", "inline", "sqlite"};
const std::vector<std::string> kTableSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextSize = 24;
constexpr uint64_t kChecked = 4;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::unique_ptr<TSqliteDatabase> gSqliteWal;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;
std::map<std::string, TResult> gResults;
int64_t gRows = 0;

int64_t Syncs(const std::string& aSide) { return aSide == "engine" ? gEngineFiles->Syncs() : zdbench::SqliteSyncs(); }

void FillTables() {
  const std::vector<TColumn> columns = {{"K"}, {"A"}, {"S", true, kTextSize}};
  std::vector<int32_t> keys(static_cast<size_t>(gRows));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  const TRowFiller row = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = keys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, static_cast<int32_t>((int64_t{k} * 7919) % 1000), 0};
    aValues.Text = "ligne " + std::to_string(k);
  };
  gEngine->Fill(u"T", columns, gRows, row);
  for (TSqliteDatabase* db : {gSqlite.get(), gSqliteWal.get()}) db->Fill("T", columns, gRows, row);
  for (const char* statement : {"CREATE UNIQUE INDEX TK ON T (K)", "CREATE VIEW V AS SELECT K, A, S FROM T"}) {
    gEngine->Execute(statement);
    for (TSqliteDatabase* db : {gSqlite.get(), gSqliteWal.get()}) zdbench::SqliteExec(db->Db(), statement);
  }
  for (TSqliteDatabase* db : {gSqlite.get(), gSqliteWal.get()}) zdbench::SqliteExec(db->Db(), "ANALYZE");
}

struct TCase {
  std::string Name;
  std::string ViewSql;
  std::string InlineSql;
  bool Point = false;
  int64_t Items = 0;  // per run
};

std::vector<TCase> Cases() {
  return {
      {"ViewAll", "SELECT * FROM V", "SELECT K, A, S FROM T", false, gRows},
      {"ViewPoint", "SELECT K, A, S FROM V WHERE K = :k", "SELECT K, A, S FROM T WHERE K = :k", true, 1},
  };
}

int32_t KeyOf(uint64_t aRun) {
  const uint64_t draw = (aRun + 1) * 0x9e3779b97f4a7c15ull >> 20;
  return static_cast<int32_t>(draw % static_cast<uint64_t>(gRows));
}

template <class Q>
void RunSide(benchmark::State& aState, const TCase& aCase, Q& aQuery) {
  TResult check;
  if (aCase.Point) {
    for (uint64_t run = 0; run < kChecked; ++run) {
      aQuery.SetInts({KeyOf(run)});
      aQuery.Run(check);
    }
    Check(check.Rows == kChecked, aCase.Name + ": one row per key", check.Rows);
  } else {
    aQuery.Run(check);
  }
  Agree(gResults, aCase.Name, check);
  zdbench::TzdResidentProbe probe;
  uint64_t run = kChecked;
  for (auto _ : aState) {
    TResult result;
    if (aCase.Point) aQuery.SetInts({KeyOf(run++)});
    aQuery.Run(result);
    benchmark::DoNotOptimize(result.Sum);
  }
  probe.Report(aState);
  if constexpr (std::is_same_v<Q, TEngineQuery>) {
    aState.counters["rows_read"] = static_cast<double>(aQuery.RecordsRead());
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Items);
}

void RunCase(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  if (aSide == "sqlite") {
    TSqliteQuery query(*gSqlite, aCase.ViewSql);
    RunSide(aState, aCase, query);
    return;
  }
  TEngineQuery query(*gEngine, aSide == "engine" ? aCase.ViewSql : aCase.InlineSql);
  RunSide(aState, aCase, query);
}

// --- CREATE TABLE ... AS and DROP TABLE -------------------------------------------

const char* const kEngineCreateAs = "CREATE TABLE C AS (SELECT K, A, S FROM T) WITH DATA";
const char* const kSqliteCreateAs = "CREATE TABLE C AS SELECT K, A, S FROM T";

// The statements of one side, each prepared and run as a client sends it.
struct TDdlSide {
  std::function<void(const std::string&)> Execute;
  std::function<TResult()> ContentsOfC;
  const char* CreateAs = nullptr;
};

TDdlSide DdlSide(const std::string& aSide) {
  if (aSide == "engine") {
    return {[](const std::string& aSql) { gEngine->Execute(aSql); },
            [] {
              TEngineQuery query(*gEngine, "SELECT K, A FROM C");
              TResult result;
              query.Run(result);
              return result;
            },
            kEngineCreateAs};
  }
  TSqliteDatabase& db = aSide == "sqlite" ? *gSqlite : *gSqliteWal;
  return {[&db](const std::string& aSql) { zdbench::SqliteExec(db.Db(), aSql); },
          [&db] {
            TSqliteQuery query(db, "SELECT K, A FROM C");
            TResult result;
            query.Run(result);
            return result;
          },
          kSqliteCreateAs};
}

// CreateAs times the copy of T into a new table C, DropTable the drop of C;
// the other statement runs outside the timing. The first copy's rows and
// checksum are checked against T's and the other sides'.
void RunTableCase(benchmark::State& aState, bool aDrop, const std::string& aSide) {
  const TDdlSide side = DdlSide(aSide);
  side.Execute(side.CreateAs);
  const TResult contents = side.ContentsOfC();
  Check(contents.Rows == gRows, "CreateAs: the rows of C", contents.Rows);
  Agree(gResults, "CreateAs", contents);
  side.Execute("DROP TABLE C");
  zdbench::TzdResidentProbe probe;
  double syncs = 0;
  for (auto _ : aState) {
    if (aDrop) {
      aState.PauseTiming();
      side.Execute(side.CreateAs);
      aState.ResumeTiming();
    }
    const int64_t before = Syncs(aSide);
    side.Execute(aDrop ? "DROP TABLE C" : side.CreateAs);
    syncs += static_cast<double>(Syncs(aSide) - before);
    if (!aDrop) {
      aState.PauseTiming();
      side.Execute("DROP TABLE C");
      aState.ResumeTiming();
    }
  }
  probe.Report(aState);
  aState.counters["syncs"] = syncs / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * gRows);
}

void RegisterCases(int aRounds) {
  for (const TCase& c : Cases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kViewSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); });
        b->Unit(benchmark::kMicrosecond);
        b->UseRealTime();
      });
    }
  }
  for (const char* name : {"CreateAs", "DropTable"}) {
    const bool drop = std::string(name) == "DropTable";
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kTableSides, [&](const std::string& aSide) {
        const std::string run = std::string(name) + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(run.c_str(),
                                               [drop, aSide](benchmark::State& s) { RunTableCase(s, drop, aSide); });
        b->Unit(benchmark::kMillisecond);
        b->UseRealTime();
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000000});
  gRows = options.Sizes.at(0);
  Check(gRows >= 200, "a size of at least 200 rows");
  const std::string base = zdbench::WorkDirectory(dir, "zdsqlddl-bench");
  StartEngineUnits();
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  gSqliteWal = std::make_unique<TSqliteDatabase>(base + "/sqlite_wal.db", kCacheMB);
  zdbench::SqliteExec(gSqliteWal->Db(), "PRAGMA journal_mode=WAL");
  std::printf("filling T (%lld rows) on every side\n", static_cast<long long>(gRows));
  FillTables();
  ShowPlan(*gEngine, "ViewPoint", Cases()[1].ViewSql, {"View definition", "Using access path", "Records read"},
           {KeyOf(0)}, "");
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows or queries/s)", 24,
                                     {"rows_read", "syncs", "peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  gSqliteWal.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
