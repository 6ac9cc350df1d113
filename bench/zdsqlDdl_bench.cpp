// Queries over a view through the server's statement interface, beside the
// same query written inline on the engine and beside SQLite's view.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlDdl_bench [--sizes=N] [--rounds=N] [--dir=PATH]
//
// One table, filled once before the timed runs (not timed), the keys
// inserted in shuffled order: T, N rows (1,000,000 unless given): K (0 ..
// N-1, unique index), A = K*7919 mod 1000, S = a text of K. The view V is
// SELECT K, A, S FROM T on both sides.
// The cases, each on three sides: "engine" reads the view, "inline" runs
// the view's query written out on the engine, "sqlite" reads SQLite's view:
// - ViewAll: SELECT * FROM V (rows of T per second);
// - ViewPoint: SELECT K, A, S FROM V WHERE K = :k, new parameters each run
//   (queries per second). The engine opens a view by running its query
//   into a result table and copying it, so this case pays for the whole
//   view at every run where the inline query reads one row through the
//   index; SQLite folds the view into the query.
// Each result is read to its end and summed into an order-free checksum;
// the sides must agree, or the program stops. Wall-clock time; the sides
// take turns at going first; the table at the end gives the medians of the
// rounds and the ratios of the engine's view to each other side (above 1:
// the view is faster).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kSides = {"engine", "inline", "sqlite"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextSize = 24;
constexpr uint64_t kChecked = 4;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::map<std::string, TResult> gResults;
int64_t gRows = 0;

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
  gSqlite->Fill("T", columns, gRows, row);
  for (const char* statement : {"CREATE UNIQUE INDEX TK ON T (K)", "CREATE VIEW V AS SELECT K, A, S FROM T"}) {
    gEngine->Execute(statement);
    zdbench::SqliteExec(gSqlite->Db(), statement);
  }
  zdbench::SqliteExec(gSqlite->Db(), "ANALYZE");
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

void RegisterCases(int aRounds) {
  for (const TCase& c : Cases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                               [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); });
        b->Unit(benchmark::kMicrosecond);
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
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  std::printf("filling T (%lld rows) on both engines\n", static_cast<long long>(gRows));
  FillTables();
  ShowPlan(*gEngine, "ViewPoint", Cases()[1].ViewSql, {"View definition", "Using access path", "Records read"},
           {KeyOf(0)}, "");
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows or queries/s)", 24,
                                     {"rows_read", "peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
