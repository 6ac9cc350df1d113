// SELECT statements through the server's statement interface, beside the
// same statements prepared in SQLite.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlSelect_bench [--sizes=N,M] [--rounds=N] [--dir=PATH]
//
// Tables, filled once before the timed runs (not timed), the keys inserted
// in shuffled order:
// - T, N rows (1,000,000 unless given): K (0 .. N-1, unique index), A =
//   K*7919 mod 1000, B = K mod 1000 (index), C = K*31 mod 30000, S = three
//   lower-case letters unrelated to K, "-", K (index; about N/17576 rows
//   share a prefix);
// - U1 and U2, M rows each (100,000 unless given): K, V, S; V = K in U1 and
//   K + M/2 in U2, so that the two halves overlap.
// The cases:
// - ScanExpr: SELECT K FROM T WHERE A * 2 + B > C, every row of T read
//   (rate: rows of T per second);
// - FirstRow / LastRow: SELECT K, V, S FROM U1, timed to its first row
//   (rate: queries per second) and to its last (rows per second);
// - DistinctIndexed: SELECT DISTINCT B FROM T (1000 values; rows of T per
//   second);
// - UnionAll, Union, Except, Intersect: SELECT V FROM U1 <op> SELECT V FROM
//   U2 (rows of U1 and U2 per second);
// - PointUnique, Range100, LikePrefix: each run sets new parameters on the
//   prepared statement: K = :k; K BETWEEN :lo AND :hi (100 keys); S LIKE :p
//   with :p a three-letter prefix and "%" (queries per second). SQLite runs
//   with PRAGMA case_sensitive_like=ON so that its LIKE may use the index on
//   S, as the engine's may. The rows the engine reports it read for the
//   query ("rows_read", from the reply of its last run) show whether an
//   index served it; before the timed runs the lines of the engine's
//   verbose log that name its access path are printed
//   (ZD_BENCH_WHOLE_PLAN=1 prints the whole log);
// - PointLiteral: K = a literal key, the same query without a parameter,
//   to tell the parameter's part from the access path's;
// - CountRange10K: COUNT(*) over 10,000 keys of K; LikeLiteral: a
//   three-letter prefix written as a literal (queries per second).
// Each result is read to its end through the result cursor (the engine) or
// sqlite3_step (SQLite) and summed into an order-free checksum; the sides
// must agree on every case (the parameterised ones over a fixed list of
// parameters run before the timing), or the program stops.
//
// Both sides read files on a warm cache with the same budget (128 MB: the
// engine's MaxRAM, SQLite's cache_size), SQLite with locking_mode
// EXCLUSIVE. Nothing is written during the timed runs, so durability does
// not apply. Wall-clock time; the sides take turns at going first; the
// table at the end gives the medians of the rounds and the ratios (above 1:
// the engine is faster), with resident memory (peak_MB of the process,
// growth_MB over the run).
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
constexpr int32_t kTextSize = 24;
constexpr int32_t kPrefixes = 26 * 26 * 26;
// The parameters both sides must agree on before a case is timed.
constexpr uint64_t kChecked = 16;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::map<std::string, TResult> gResults;
int64_t gRows = 0;   // N
int64_t gSmall = 0;  // M

void FillTables() {
  const std::vector<TColumn> big = {{"K"}, {"A"}, {"B"}, {"C"}, {"S", true, kTextSize}};
  const std::vector<int32_t> keys = Shuffled(gRows, 1);
  const TRowFiller bigRow = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = keys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, static_cast<int32_t>((int64_t{k} * 7919) % 1000), k % 1000,
                    static_cast<int32_t>((int64_t{k} * 31) % 30000), 0};
    aValues.Text = Prefix(static_cast<int32_t>((int64_t{k} * 7919) % kPrefixes)) + "-" + std::to_string(k);
  };
  const std::vector<TColumn> small = {{"K"}, {"V"}, {"S", true, kTextSize}};
  const std::vector<int32_t> smallKeys = Shuffled(gSmall, 2);
  const auto smallRow = [&](int32_t aShift) {
    return [&, aShift](int64_t aRow, TRowValues& aValues) {
      const int32_t k = smallKeys[static_cast<size_t>(aRow)];
      aValues.Ints = {k, k + aShift, 0};
      aValues.Text = "ligne " + std::to_string(k);
    };
  };
  const int32_t half = static_cast<int32_t>(gSmall / 2);
  gEngine->Fill(u"T", big, gRows, bigRow);
  gEngine->Fill(u"U1", small, gSmall, smallRow(0));
  gEngine->Fill(u"U2", small, gSmall, smallRow(half));
  gSqlite->Fill("T", big, gRows, bigRow);
  gSqlite->Fill("U1", small, gSmall, smallRow(0));
  gSqlite->Fill("U2", small, gSmall, smallRow(half));
  for (const char* index : {"CREATE UNIQUE INDEX TK ON T (K)", "CREATE INDEX TB ON T (B)",
                            "CREATE INDEX TS ON T (S)"}) {
    gEngine->Execute(index);
    zdbench::SqliteExec(gSqlite->Db(), index);
  }
  zdbench::SqliteExec(gSqlite->Db(), "PRAGMA case_sensitive_like=ON");
  zdbench::SqliteExec(gSqlite->Db(), "ANALYZE");
}

// --- the cases -------------------------------------------------------------------

enum class TKind { Whole, FirstRow, Point, Range, Like };

struct TCase {
  std::string Name;
  std::string Sql;
  TKind Kind = TKind::Whole;
  int64_t Items = 0;  // per run
};

// The parameters of run aRun of a parameterised case.
struct TParams {
  std::vector<int32_t> Ints;
  std::string Text;
};
TParams ParamsOf(TKind aKind, uint64_t aRun) {
  const uint64_t draw = (aRun + 1) * 0x9e3779b97f4a7c15ull >> 20;
  TParams params;
  switch (aKind) {
    case TKind::Point:
      params.Ints = {static_cast<int32_t>(draw % static_cast<uint64_t>(gRows))};
      break;
    case TKind::Range: {
      const auto lo = static_cast<int32_t>(draw % static_cast<uint64_t>(std::max<int64_t>(1, gRows - 100)));
      params.Ints = {lo, lo + 99};
      break;
    }
    default:
      params.Text = Prefix(static_cast<int32_t>(draw % kPrefixes)) + "%";
  }
  return params;
}

template <class Q>
void SetParams(Q& aQuery, const TParams& aParams) {
  if (aParams.Ints.empty()) {
    aQuery.SetText(aParams.Text);
  } else {
    aQuery.SetInts(aParams.Ints);
  }
}

// Runs aCase on one side: the answer checked first (not timed), then the
// timed runs.
template <class Q>
void RunSide(benchmark::State& aState, const TCase& aCase, Q& aQuery) {
  const bool parameterised = aCase.Kind == TKind::Point || aCase.Kind == TKind::Range || aCase.Kind == TKind::Like;
  TResult check;
  if (parameterised) {
    for (uint64_t run = 0; run < kChecked; ++run) {
      SetParams(aQuery, ParamsOf(aCase.Kind, run));
      aQuery.Run(check);
    }
    if (aCase.Kind == TKind::Point) Check(check.Rows == kChecked, aCase.Name + ": one row per key", check.Rows);
    if (aCase.Kind == TKind::Range) Check(check.Rows == 100 * kChecked, aCase.Name + ": 100 rows per range");
  } else {
    aQuery.Run(check);
  }
  Agree(gResults, aCase.Name, check);
  zdbench::TzdResidentProbe probe;
  uint64_t run = kChecked;
  for (auto _ : aState) {
    TResult result;
    if (parameterised) SetParams(aQuery, ParamsOf(aCase.Kind, run++));
    if (aCase.Kind == TKind::FirstRow) {
      double seconds = 0;
      aQuery.Run(result, true, &seconds);
      aState.SetIterationTime(seconds);
    } else {
      aQuery.Run(result);
    }
    benchmark::DoNotOptimize(result.Sum);
  }
  probe.Report(aState);
  if constexpr (std::is_same_v<Q, TEngineQuery>) {
    if (parameterised || aCase.Kind == TKind::Whole) {
      aState.counters["rows_read"] = static_cast<double>(aQuery.RecordsRead());
    }
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Items);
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

std::vector<TCase> Cases() {
  const int64_t both = 2 * gSmall;
  return {
      {"ScanExpr", "SELECT K FROM T WHERE A * 2 + B > C", TKind::Whole, gRows},
      {"FirstRow", "SELECT K, V, S FROM U1", TKind::FirstRow, 1},
      {"LastRow", "SELECT K, V, S FROM U1", TKind::Whole, gSmall},
      {"DistinctIndexed", "SELECT DISTINCT B FROM T", TKind::Whole, gRows},
      {"UnionAll", "SELECT V FROM U1 UNION ALL SELECT V FROM U2", TKind::Whole, both},
      {"Union", "SELECT V FROM U1 UNION SELECT V FROM U2", TKind::Whole, both},
      {"Except", "SELECT V FROM U1 EXCEPT SELECT V FROM U2", TKind::Whole, both},
      {"Intersect", "SELECT V FROM U1 INTERSECT SELECT V FROM U2", TKind::Whole, both},
      {"PointUnique", "SELECT K, A, S FROM T WHERE K = :k", TKind::Point, 1},
      {"PointLiteral", "SELECT K, A, S FROM T WHERE K = " + std::to_string(gRows / 3), TKind::Whole, 1},
      {"Range100", "SELECT K, A FROM T WHERE K BETWEEN :lo AND :hi", TKind::Range, 1},
      {"LikePrefix", "SELECT K, B FROM T WHERE S LIKE :p", TKind::Like, 1},
      {"CountRange10K", "SELECT COUNT(*) FROM T WHERE K BETWEEN " + std::to_string(gRows / 4) + " AND " +
                            std::to_string(gRows / 4 + 9999), TKind::Whole, 1},
      {"LikeLiteral", "SELECT K, B FROM T WHERE S LIKE '" + Prefix(7) + "%'", TKind::Whole, 1},
  };
}

void RegisterCases(int aRounds) {
  for (const TCase& c : Cases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                               [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); });
        b->Unit(benchmark::kMicrosecond);
        if (c.Kind == TKind::FirstRow) {
          b->UseManualTime();
        } else {
          b->UseRealTime();
        }
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options =
      zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000000, 100000});
  gRows = options.Sizes.at(0);
  gSmall = options.Sizes.size() > 1 ? options.Sizes[1] : std::min<int64_t>(gRows, 100000);
  Check(gRows >= 200 && gSmall >= 2, "sizes of at least 200 and 2 rows");
  const std::string base = zdbench::WorkDirectory(dir, "zdsqlselect-bench");
  StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  std::printf("filling T (%lld rows), U1 and U2 (%lld rows each) on both sides\n", static_cast<long long>(gRows),
              static_cast<long long>(gSmall));
  FillTables();
  for (const TCase& c : Cases()) {
    if (c.Kind != TKind::Point && c.Kind != TKind::Range && c.Kind != TKind::Like) continue;
    const TParams params = ParamsOf(c.Kind, 0);
    ShowPlan(*gEngine, c.Name, c.Sql, {"Using access path", "Index name", "Sequential", "Records read", "range"},
             params.Ints, params.Text);
  }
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
