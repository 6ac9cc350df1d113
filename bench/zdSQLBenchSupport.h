// What the SQL language benchmarks share: the rounds in which the engine and
// SQLite take turns at going first, and the run that ends with the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"

namespace zdbench {

using TzdBenchFn = std::function<void(benchmark::State&)>;

struct TzdBenchCase {
  std::string Name;
  TzdBenchFn Engine;
  TzdBenchFn Sqlite;
};

// Registers every case in aRounds rounds ("<case>/<side>/round<r>"), the
// engine first in even rounds and SQLite first in odd ones, runs them and
// prints the table of the medians. Takes --rounds=N (3 unless given) out of
// the arguments before Google Benchmark reads them.
inline int RunEngineAndSqlite(int argc, char** argv, const std::vector<TzdBenchCase>& aCases, const char* aUnit) {
  TzdBenchOptions options = ParseOptions(argc, argv);
  for (int r = 0; r < options.Rounds; ++r) {
    const std::string round = "/round" + std::to_string(r);
    for (const TzdBenchCase& c : aCases) {
      const bool engineFirst = r % 2 == 0;
      for (int side = 0; side < 2; ++side) {
        const bool engine = (side == 0) == engineFirst;
        benchmark::RegisterBenchmark((c.Name + (engine ? "/engine" : "/sqlite") + round).c_str(),
                                     engine ? c.Engine : c.Sqlite);
      }
    }
  }
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  TzdRatioReporter reporter({"engine", "sqlite"}, std::string("case (median of the rounds, ") + aUnit + "/s)", 32);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zdbench
