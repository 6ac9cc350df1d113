// Joins through the server's statement interface, beside the same joins
// prepared in SQLite on the same tables with the same indexes.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlJoin_bench [--sizes=N,M] [--rounds=N] [--dir=PATH]
//
// Three pairs of tables, filled once before the timed runs (not timed), the
// keys inserted in shuffled order: Ln (K = 0 .. rows-1, V = K*13 mod 1000)
// and Rn (K = 0, 2, 4 ... 2 rows-2, W = K/2 mod 977), so that half of L's
// rows find a partner. The pairs differ in their indexes and sizes:
// - L0, R0: no index, M rows each (10,000 unless given): joined without an
//   index the engine compares every pair of rows, so at N rows a run would
//   take most of an hour;
// - L1, R1: an ascending index on K in both, N rows each (100,000 unless
//   given);
// - L2, R2: an index on R2.K only, N rows each.
// The cases, each SELECT L.K, R.W read to its end:
// - HashJoin: L0 JOIN R0 ON L0.K = R0.K, as the planner chooses (a hash
//   join where it takes one: there is no index);
// - MergeJoin: L1 JOIN R1, the hash join turned off;
// - IndexLoop: L2 JOIN R2, the hash and the merge join turned off, so that
//   the index on R2.K serves a nested loop;
// - LeftJoin: L0 LEFT JOIN R0, and LeftJoinIndexed: L2 LEFT JOIN R2, as the
//   planner chooses.
// The engine's join switches are the context values "$SQL$NO_HASH_JOIN" and
// "$SQL$NO_MERGE_JOIN", which a batch sets with SET before its SELECT;
// the program tries that first, and when the engine refuses it (it says
// why), MergeJoin and IndexLoop run under
// the names BothIndexed and InnerIndexed, planned by the engine. Before
// the timed runs each engine query runs once with verbose logging and the
// lines of its log that name the join method are printed, so that the
// method measured is seen (ZD_BENCH_WHOLE_PLAN=1 prints the whole log).
// Both sides prepare each statement once, before the timed runs, and run
// it again and again, as an application does. SQLite plans every case itself (with no index it builds an automatic
// one; ANALYZE has run) on a statement prepared once. Both sides must give
// the same rows (an order-free checksum and the count), or the program
// stops. The rate is the rows of both tables per second.
//
// Both sides read files on a warm cache with the same budget (128 MB: the
// engine's MaxRAM, SQLite's cache_size), SQLite with locking_mode
// EXCLUSIVE. Nothing is written during the timed runs, so durability does
// not apply. Wall-clock time; the sides take turns at going first; the
// table at the end gives the medians of the rounds and the ratios (above 1:
// the engine is faster), with resident memory (peak_MB of the process,
// growth_MB over the run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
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
const char kNoHash[] = "SET $SQL$NO_HASH_JOIN = 1; ";
const char kNoMerge[] = "SET $SQL$NO_MERGE_JOIN = 1; ";

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::map<std::string, TResult> gResults;
int64_t gRows = 0;        // the indexed pairs
int64_t gLoopRows = 0;    // the pair without an index

int64_t PairRows(int aPair) { return aPair == 0 ? gLoopRows : gRows; }

void FillTables() {
  const std::vector<TColumn> left = {{"K"}, {"V"}};
  const std::vector<TColumn> right = {{"K"}, {"W"}};
  for (int pair = 0; pair < 3; ++pair) {
    const int64_t rows = PairRows(pair);
    const std::vector<int32_t> leftKeys = Shuffled(rows, 1);
    const std::vector<int32_t> rightKeys = Shuffled(rows, 2);
    const TRowFiller leftRow = [&](int64_t aRow, TRowValues& aValues) {
      const int32_t k = leftKeys[static_cast<size_t>(aRow)];
      aValues.Ints = {k, static_cast<int32_t>((int64_t{k} * 13) % 1000)};
    };
    const TRowFiller rightRow = [&](int64_t aRow, TRowValues& aValues) {
      const int32_t j = rightKeys[static_cast<size_t>(aRow)];
      aValues.Ints = {2 * j, j % 977};
    };
    const std::string n = std::to_string(pair);
    gEngine->Fill(zdUtf8ToUtf16("L" + n), left, rows, leftRow);
    gEngine->Fill(zdUtf8ToUtf16("R" + n), right, rows, rightRow);
    gSqlite->Fill("L" + n, left, rows, leftRow);
    gSqlite->Fill("R" + n, right, rows, rightRow);
  }
  for (const char* index : {"CREATE INDEX L1K ON L1 (K)", "CREATE INDEX R1K ON R1 (K)",
                            "CREATE INDEX R2K ON R2 (K)"}) {
    gEngine->Execute(index);
    zdbench::SqliteExec(gSqlite->Db(), index);
  }
  zdbench::SqliteExec(gSqlite->Db(), "ANALYZE");
}

struct TCase {
  std::string Name;
  std::string Switches;  // the engine's only
  std::string Sql;
  int Pair = 0;
};

std::string JoinSql(int aPair, const char* aJoin) {
  const std::string l = "L" + std::to_string(aPair);
  const std::string r = "R" + std::to_string(aPair);
  return "SELECT " + l + ".K, " + r + ".W FROM " + l + " " + aJoin + " " + r + " ON " + l + ".K = " + r + ".K";
}

// Whether the engine takes the join switches from the statement; when it
// refuses them, the indexed pairs are joined as its planner chooses, under
// names that say so.
bool gSwitches = false;
void ProbeSwitches() {
  std::string error;
  gSwitches = gEngine->TryExecute(std::string(kNoHash) + kNoMerge + JoinSql(2, "JOIN"), error);
  if (!gSwitches) {
    std::printf("the join switches cannot be set from the statement: %s\n"
                "MergeJoin and IndexLoop run as BothIndexed and InnerIndexed, planned by the engine\n",
                error.c_str());
  }
}

std::vector<TCase> Cases() {
  return {
      {"HashJoin", "", JoinSql(0, "JOIN"), 0},
      gSwitches ? TCase{"MergeJoin", kNoHash, JoinSql(1, "JOIN"), 1} : TCase{"BothIndexed", "", JoinSql(1, "JOIN"), 1},
      gSwitches ? TCase{"IndexLoop", std::string(kNoHash) + kNoMerge, JoinSql(2, "JOIN"), 2}
                : TCase{"InnerIndexed", "", JoinSql(2, "JOIN"), 2},
      {"LeftJoin", "", JoinSql(0, "LEFT JOIN"), 0},
      {"LeftJoinIndexed", "", JoinSql(2, "LEFT JOIN"), 2},
  };
}

template <class Q>
void RunSide(benchmark::State& aState, const TCase& aCase, Q& aQuery) {
  RunCheckedQuery(aState, gResults, aCase.Name, aQuery, 2 * PairRows(aCase.Pair));
}

void RunCase(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  if (aSide == "engine") {
    TEngineQuery query(*gEngine, aCase.Switches + aCase.Sql);
    RunSide(aState, aCase, query);
  } else {
    TSqliteQuery query(*gSqlite, aCase.Sql);
    RunSide(aState, aCase, query);
  }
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
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {100000, 10000});
  gRows = options.Sizes.at(0);
  gLoopRows = options.Sizes.size() > 1 ? options.Sizes[1] : std::min<int64_t>(gRows, 10000);
  const std::string base = zdbench::WorkDirectory(dir, "zdsqljoin-bench");
  StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  std::printf("filling L0, R0 (%lld rows each) and L1, R1, L2, R2 (%lld rows each) on both sides\n",
              static_cast<long long>(gLoopRows), static_cast<long long>(gRows));
  FillTables();
  ProbeSwitches();
  for (const TCase& c : Cases()) {
    ShowPlan(*gEngine, c.Name, c.Switches + c.Sql,
             {"Considering", "deemed", "disabled", "Hash join", "Merge join", "standard join", "Index name",
              "not possible", "not a simple relation"});
  }
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows/s)", 20, {"peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
