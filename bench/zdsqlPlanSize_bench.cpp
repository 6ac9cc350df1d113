// Statement size: the time from SQL text to the last row for statements
// whose preparation grows with their size, beside SQLite preparing and
// running the same text.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlPlanSize_bench [--rounds=N] [--dir=PATH]
//
// The cases, each prepared and run to its end in every timed run (so the
// prepare, the simplification of conditions and the join planning are in
// the figure; the rows are few):
// - AndN: SELECT K FROM T WHERE K >= 0 AND K <> 1000 AND K <> 1001 ...
//   with N comparisons (250 and 900: SQLite refuses an expression deeper
//   than 1,000), over T of 100 rows;
// - AndDupN: the same with every comparison written twice, so that the
//   duplicates are removed;
// - ChainN: SELECT C1.K, CN.V FROM C1, ..., CN WHERE C1.K = C2.K AND ...
//   AND C1.K < 4, a chain of N ten-row tables without indexes (8, 16, 20,
//   and 64, under SQLite's limit of 64 tables in a join);
// - UnionN: N branches SELECT K FROM T WHERE K BETWEEN i AND i joined by
//   UNION ALL (100 and 500).
// Both sides must give the same rows (an order-free checksum and the
// count), or the program stops. Wall-clock time; the sides take turns at
// going first; the table at the end gives the medians of the rounds and the
// ratios (statements per second, above 1 the engine is faster).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kSides = {"engine", "sqlite"};
constexpr int kCacheMB = 64;
constexpr int kMaxChain = 64;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::map<std::string, TResult> gResults;

void FillTables() {
  const TRowFiller row = [](int64_t aRow, TRowValues& aValues) {
    aValues.Ints = {static_cast<int32_t>(aRow), static_cast<int32_t>(aRow % 7)};
  };
  gEngine->Fill(u"T", {{"K"}, {"A"}}, 100, row);
  gSqlite->Fill("T", {{"K"}, {"A"}}, 100, row);
  for (int n = 1; n <= kMaxChain; ++n) {
    const TRowFiller chain = [n](int64_t aRow, TRowValues& aValues) {
      aValues.Ints = {static_cast<int32_t>(aRow), static_cast<int32_t>(aRow + n)};
    };
    const std::string name = "C" + std::to_string(n);
    gEngine->Fill(zdUtf8ToUtf16(name), {{"K"}, {"V"}}, 10, chain);
    gSqlite->Fill(name, {{"K"}, {"V"}}, 10, chain);
  }
  zdbench::SqliteExec(gSqlite->Db(), "ANALYZE");
}

std::string AndSql(int aCount, bool aTwice) {
  std::string sql = "SELECT K FROM T WHERE K >= 0";
  for (int i = 0; i < aCount; ++i) {
    const std::string term = " AND K <> " + std::to_string(1000 + (aTwice ? i / 2 : i));
    sql += term;
  }
  return sql;
}

std::string ChainSql(int aCount) {
  std::string from, where;
  for (int n = 1; n <= aCount; ++n) {
    from += (n > 1 ? ", C" : "C") + std::to_string(n);
    if (n > 1) where += "C" + std::to_string(n - 1) + ".K = C" + std::to_string(n) + ".K AND ";
  }
  return "SELECT C1.K, C" + std::to_string(aCount) + ".V FROM " + from + " WHERE " + where + "C1.K < 4";
}

std::string UnionSql(int aCount) {
  std::string sql;
  for (int i = 0; i < aCount; ++i) {
    if (i > 0) sql += " UNION ALL ";
    sql += "SELECT K FROM T WHERE K BETWEEN " + std::to_string(i % 100) + " AND " + std::to_string(i % 100);
  }
  return sql;
}

struct TCase {
  std::string Name;
  std::string Sql;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (int n : {250, 900}) cases.push_back({"And" + std::to_string(n), AndSql(n, false)});
  for (int n : {250, 900}) cases.push_back({"AndDup" + std::to_string(n), AndSql(n, true)});
  for (int n : {8, 16, 20, kMaxChain}) cases.push_back({"Chain" + std::to_string(n), ChainSql(n)});
  for (int n : {100, 500}) cases.push_back({"Union" + std::to_string(n), UnionSql(n)});
  return cases;
}

// Every run prepares the statement anew, on both sides.
void RunCase(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  TResult check;
  auto once = [&](TResult& aResult) {
    if (aSide == "engine") {
      TEngineQuery query(*gEngine, aCase.Sql);
      query.Run(aResult);
    } else {
      TSqliteQuery query(*gSqlite, aCase.Sql);
      query.Run(aResult);
    }
  };
  once(check);
  Agree(gResults, aCase.Name, check);
  zdbench::TzdResidentProbe probe;
  for (auto _ : aState) {
    TResult result;
    once(result);
    benchmark::DoNotOptimize(result);
  }
  probe.Report(aState);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

void RegisterCases(int aRounds) {
  for (const TCase& c : Cases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        benchmark::RegisterBenchmark(name.c_str(), [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {0});
  const std::string base = zdbench::WorkDirectory(dir, "zdsqlplansize-bench");
  StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  FillTables();
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, statements/s)", 20, {"peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
