// The report every benchmark program ends with: the console output, then
// for each case the median rate (items per second) of the engine's side and
// of each reference side, the ratio of the engine to each reference, and the
// medians of the counters the program names (resident memory, syncs).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zdbench {

inline double Median(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  const size_t n = aValues.size();
  return n % 2 == 1 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// A run belongs to a side when the side's name is a whole part of the run's
// name ("<case>/<side>", "<case>/<side>/round<r>", "<case>/<side>/iterations:n"
// ...): the case is what stands before it. A case run more than once (in
// rounds) reports the median of its rates and counters.
class TzdRatioReporter : public benchmark::ConsoleReporter {
 public:
  // aSides: the engine's side first, then the reference sides, as the runs
  // name them; aCaseHeading and aCaseWidth: the case column; aCounters: user
  // counters whose medians are listed per side under the table.
  TzdRatioReporter(std::vector<std::string> aSides, std::string aCaseHeading, int aCaseWidth,
                   std::vector<std::string> aCounters = {})
      : rrSides(std::move(aSides)),
        rrCaseHeading(std::move(aCaseHeading)),
        rrCaseWidth(aCaseWidth),
        rrCounters(std::move(aCounters)) {}

  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      // With --benchmark_repetitions the mean, median and deviation lines
      // are not runs: they must not enter the medians.
      if (run.error_occurred || run.run_type == Run::RT_Aggregate) continue;
      const std::string name = run.benchmark_name();
      for (const std::string& side : rrSides) {
        const size_t at = SideAt(name, side);
        if (at == std::string::npos) continue;
        TSide& values = rrCases[name.substr(0, at)][side];
        for (const auto& [counter, value] : run.counters) values[counter].push_back(value.value);
        break;
      }
    }
    ConsoleReporter::ReportRuns(aRuns);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-*s", rrCaseWidth, rrCaseHeading.c_str());
    for (size_t s = 0; s < rrSides.size(); ++s) {
      std::printf(" %14s", (rrSides[s] + "/s").c_str());
      if (s > 0) std::printf(" %8s", "ratio");
    }
    std::printf("\n");
    for (auto& [label, sides] : rrCases) {
      std::printf("%-*s", rrCaseWidth, label.c_str());
      const double engine = Rate(sides, rrSides[0]);
      for (size_t s = 0; s < rrSides.size(); ++s) {
        const double rate = Rate(sides, rrSides[s]);
        if (rate > 0) {
          std::printf(" %14.0f", rate);
        } else {
          std::printf(" %14s", "-");
        }
        if (s == 0) continue;
        if (rate > 0 && engine > 0) {
          std::printf(" %8.2f", engine / rate);
        } else {
          std::printf(" %8s", "-");
        }
      }
      std::printf("\n");
    }
    for (const std::string& counter : rrCounters) {
      bool any = false;
      for (auto& [label, sides] : rrCases) {
        std::string line;
        for (const std::string& side : rrSides) {
          auto found = sides.find(side);
          if (found == sides.end()) continue;
          auto values = found->second.find(counter);
          if (values == found->second.end()) continue;
          char text[64];
          std::snprintf(text, sizeof text, "  %s %.1f", side.c_str(), Median(values->second));
          line += text;
        }
        if (line.empty()) continue;
        if (!any) std::printf("\n%s (median):\n", counter.c_str());
        any = true;
        std::printf("%-*s%s\n", rrCaseWidth, label.c_str(), line.c_str());
      }
    }
  }

 private:
  using TSide = std::map<std::string, std::vector<double>>;

  // Where "/<side>" stands in aName as a whole part, or npos.
  static size_t SideAt(const std::string& aName, const std::string& aSide) {
    const std::string marker = "/" + aSide;
    for (size_t at = aName.find(marker); at != std::string::npos; at = aName.find(marker, at + 1)) {
      const size_t end = at + marker.size();
      if (end == aName.size() || aName[end] == '/') return at;
    }
    return std::string::npos;
  }

  static double Rate(std::map<std::string, TSide>& aSides, const std::string& aSide) {
    auto side = aSides.find(aSide);
    if (side == aSides.end()) return 0;
    auto rates = side->second.find("items_per_second");
    return rates == side->second.end() ? 0 : Median(rates->second);
  }

  std::vector<std::string> rrSides;
  std::string rrCaseHeading;
  int rrCaseWidth;
  std::vector<std::string> rrCounters;
  std::map<std::string, std::map<std::string, TSide>> rrCases;
};

}  // namespace zdbench
