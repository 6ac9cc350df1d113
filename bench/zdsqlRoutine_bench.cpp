// A user function called once per row through the server's statement
// interface, beside an application function doing the same in SQLite.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlRoutine_bench [--sizes=N] [--rounds=N] [--dir=PATH]
//
// Table T, N rows (1,000,000 unless given): K (0 .. N-1, shuffled), A = K
// mod 1000. The cases:
// - CallPerRow: SELECT f(A) FROM T, f returning its argument plus one: a
//   stored function (CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a
//   + 1) in the engine, an application function (sqlite3_create_function)
//   in SQLite. Not the same work: the engine loads and runs a stored node
//   tree in a context of its own per call, SQLite calls a C function; the
//   ratio is printed without an aim.
// - Inline: SELECT CAST(A + 1 AS INTEGER) FROM T, the same result without a call, to tell
//   the call's part from the scan's.
// Rows per second; each result is read to its end and summed into an
// order-free checksum the sides must agree on. Wall-clock time; the sides
// take turns at going first; the table at the end gives the medians of the
// rounds and the ratios (above 1: the engine is faster).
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

const std::vector<std::string> kSides = {"engine", "sqlite"};
constexpr int kCacheMB = 128;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::map<std::string, TResult> gResults;
int64_t gRows = 0;

void PlusOne(sqlite3_context* aContext, int, sqlite3_value** aArgs) {
  if (sqlite3_value_type(aArgs[0]) == SQLITE_NULL) {
    sqlite3_result_null(aContext);
    return;
  }
  sqlite3_result_int64(aContext, sqlite3_value_int64(aArgs[0]) + 1);
}

void FillTables() {
  std::vector<int32_t> keys(static_cast<size_t>(gRows));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  const std::vector<TColumn> columns = {{"K"}, {"A"}};
  const TRowFiller row = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = keys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, k % 1000};
  };
  gEngine->Fill(u"T", columns, gRows, row);
  gSqlite->Fill("T", columns, gRows, row);
  gEngine->Execute("CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1");
  const int rc = sqlite3_create_function(gSqlite->Db(), "f", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                         &PlusOne, nullptr, nullptr);
  Check(rc == SQLITE_OK, "sqlite: create_function", rc);
}

struct TCase {
  std::string Name;
  std::string Sql;
};

template <class Q>
void RunSide(benchmark::State& aState, const TCase& aCase, Q& aQuery) {
  RunCheckedQuery(aState, gResults, aCase.Name, aQuery, gRows);
}

void RunCase(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  if (aSide == "engine") {
    TEngineQuery query(*gEngine, aCase.Sql);
    RunSide(aState, aCase, query);
  } else {
    TSqliteQuery query(*gSqlite, aCase.Sql);
    RunSide(aState, aCase, query);
  }
}

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {{"CallPerRow", "SELECT f(A) FROM T"}, {"Inline", "SELECT CAST(A + 1 AS INTEGER) FROM T"}};
  return cases;
}

void RegisterCases(int aRounds) {
  for (const TCase& c : Cases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                               [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); });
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
  Check(gRows >= 1, "a size of at least 1 row");
  const std::string base = zdbench::WorkDirectory(dir, "zdsqlroutine-bench");
  StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  std::printf("filling T (%lld rows) on both sides\n", static_cast<long long>(gRows));
  FillTables();
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows/s)", 24, {"peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
