// The report every benchmark program ends with: the console output, then
// for each case the rate (items per second) of the engine's side and of
// the reference side, and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zdbench {

// The program's arguments less the "--name=N" options the benchmark reads
// itself, which Google Benchmark would refuse: each option found sets its
// variable (to 1 at least).
struct TzdBenchArguments {
  TzdBenchArguments(int argc, char** argv, std::initializer_list<std::pair<const char*, int64_t*>> aOptions) {
    for (int i = 0; i < argc; ++i) {
      bool taken = false;
      for (const auto& [prefix, value] : aOptions) {
        const size_t length = std::strlen(prefix);
        if (std::strncmp(argv[i], prefix, length) != 0) continue;
        *value = std::max<int64_t>(1, std::atoll(argv[i] + length));
        taken = true;
      }
      if (!taken) Values.push_back(argv[i]);
    }
    Count = static_cast<int>(Values.size());
  }
  int Count = 0;
  std::vector<char*> Values;
};

inline double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  const size_t n = aValues.size();
  return n % 2 == 1 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// A run belongs to a side when the side's name is a whole part of the run's
// name ("<case>/<side>", "<case>/<side>/round<r>", "<case>/<side>/iterations:n"
// ...): the case is what stands before it. A case run more than once (in
// rounds) reports the median of its rates.
class TzdRatioReporter : public benchmark::ConsoleReporter {
 public:
  // aSides: the engine's side, then the reference side, as the runs name
  // them; aHeadings: the columns' headings (case, engine, reference);
  // aCaseWidth: the width of the case column.
  TzdRatioReporter(std::array<const char*, 2> aSides, std::array<const char*, 3> aHeadings, int aCaseWidth)
      : rrSides(aSides), rrHeadings(aHeadings), rrCaseWidth(aCaseWidth) {}

  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      for (const char* side : rrSides) {
        const std::string marker = std::string("/") + side;
        for (size_t at = name.find(marker); at != std::string::npos; at = name.find(marker, at + 1)) {
          const size_t end = at + marker.size();
          if (end == name.size() || name[end] == '/') {
            rrRates[name.substr(0, at)][side].push_back(it->second.value);
            break;
          }
        }
      }
    }
    ConsoleReporter::ReportRuns(aRuns);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-*s %16s %16s %8s\n", rrCaseWidth, rrHeadings[0], rrHeadings[1], rrHeadings[2], "ratio");
    for (const auto& [label, sides] : rrRates) {
      auto engine = sides.find(rrSides[0]), other = sides.find(rrSides[1]);
      if (engine == sides.end() || other == sides.end()) continue;
      const double e = Median(engine->second), o = Median(other->second);
      std::printf("%-*s %16.0f %16.0f %8.2f\n", rrCaseWidth, label.c_str(), e, o, o > 0 ? e / o : 0.0);
    }
  }

 private:
  std::array<const char*, 2> rrSides;
  std::array<const char*, 3> rrHeadings;
  int rrCaseWidth;
  std::map<std::string, std::map<std::string, std::vector<double>>> rrRates;
};

}  // namespace zdbench
