// zd_sqldiff: the differential test against SQLite. See README.md.
//   zd_sqldiff [--seed N] [--statements N] [--runs N] [--random]
//              [--no-update-delete] [--long-lists N] [--no-wide-texts]
//              [--no-transactions] [--verbose]
// Each run makes a schema from its seed, fills it, then runs the given
// number of random statements on both engines. --runs N runs seeds N times
// in a row (seed, seed + 1, ...); --random starts from a random seed. Each
// mismatch is printed with its seed, the statement and the smallest
// statement that still shows it. The exit code is 1 after a mismatch.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "tests/sqldiff/zdSqlDiffCheck.h"

namespace {

struct TOptions {
  uint64_t Seed = 1;
  long Statements = 2000;
  long Runs = 1;
  bool UpdateDelete = true;
  bool Verbose = false;
  zdsqldiff::TGeneratorOptions Generator;
};

void Report(uint64_t aSeed, long aIndex, const zdsqldiff::TMismatch& aMismatch) {
  std::cout << "MISMATCH seed " << aSeed << ", statement " << aIndex << ": " << aMismatch.What << "\n"
            << "  engine: " << aMismatch.Statement << "\n";
  if (aMismatch.SqliteText != aMismatch.Statement) std::cout << "  SQLite: " << aMismatch.SqliteText << "\n";
  if (!aMismatch.Smallest.empty()) {
    std::cout << "  smallest: " << aMismatch.Smallest << "\n  which gives: " << aMismatch.SmallestWhat << "\n";
  }
  std::cout.flush();
}

// One seed's run; the count of mismatches. A data change that parts ends
// the run, since the two databases differ from there on.
int RunSeed(uint64_t aSeed, const TOptions& aOptions, const std::filesystem::path& aFolder) {
  std::filesystem::create_directories(aFolder);
  if (aOptions.Runs > 1) std::cout << "seed " << aSeed << std::endl;
  int mismatches = 0;
  {
    zdsqldiff::TPair pair(aFolder.string());
    zdsqldiff::TGenerator generator(aSeed, aOptions.Generator);
    zdsqldiff::TMismatch mismatch;
    std::vector<zdsqldiff::TNode> setup = generator.Schema();
    for (size_t i = 0; i < 4 * generator.Tables().size(); ++i) setup.push_back(generator.Insert());
    long index = 0;
    for (const zdsqldiff::TNode& statement : setup) {
      ++index;
      if (!pair.Run(statement, mismatch)) {
        Report(aSeed, index, mismatch);
        return 1;
      }
    }
    for (long i = 0; i < aOptions.Statements; ++i) {
      ++index;
      const zdsqldiff::TNode statement = generator.Next(aOptions.UpdateDelete);
      if (aOptions.Verbose)
        std::cout << index << ": " << zdsqldiff::Render(statement, zdsqldiff::TDialect::Engine) << "\n";
      if (pair.Run(statement, mismatch)) {
        // After COMMIT or ROLLBACK every table must agree.
        if (statement.Kind != zdsqldiff::TKind::Transaction || statement.Text == "START" ||
            pair.CompareTables(generator.Tables(), mismatch))
          continue;
        Report(aSeed, index, mismatch);
        return mismatches + 1;
      }
      Report(aSeed, index, mismatch);
      ++mismatches;
      if (statement.Kind != zdsqldiff::TKind::Select && statement.Kind != zdsqldiff::TKind::SetOp) return mismatches;
    }
    if (!pair.CompareTables(generator.Tables(), mismatch)) {
      Report(aSeed, index, mismatch);
      ++mismatches;
    }
    std::cout << "seed " << aSeed << ": " << index << " statements, " << pair.Checks() << " checks, " << mismatches
              << " mismatches\n";
  }
  std::error_code ignored;
  std::filesystem::remove_all(aFolder, ignored);
  return mismatches;
}

bool ParseOptions(int argc, char** argv, TOptions& aOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--seed" && hasValue) {
      aOptions.Seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (option == "--statements" && hasValue) {
      aOptions.Statements = std::strtol(argv[++i], nullptr, 10);
    } else if (option == "--runs" && hasValue) {
      aOptions.Runs = std::strtol(argv[++i], nullptr, 10);
    } else if (option == "--random") {
      aOptions.Seed =
          std::random_device{}() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    } else if (option == "--no-update-delete") {
      aOptions.UpdateDelete = false;
    } else if (option == "--long-lists" && hasValue) {
      aOptions.Generator.LongListTerms = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (option == "--no-wide-texts") {
      aOptions.Generator.WideTexts = false;
    } else if (option == "--no-transactions") {
      aOptions.Generator.Transactions = false;
    } else if (option == "--verbose") {
      aOptions.Verbose = true;
    } else {
      return false;
    }
  }
  return aOptions.Statements >= 0 && aOptions.Runs > 0 && aOptions.Generator.LongListTerms >= 2;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << "usage: " << argv[0]
              << " [--seed N | --random] [--statements N] [--runs N] [--no-update-delete] [--long-lists N]"
                 " [--no-wide-texts] [--no-transactions] [--verbose]\n";
    return 2;
  }
  // Flushed: a sanitizer that stops the process must not take the seed
  // with it.
  std::cout << "first seed " << options.Seed << std::endl;
  zdslt::StartUnits();
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("zd-sqldiff-" + std::to_string(getpid()));
  // The folder is named after the process: one left by a process of the
  // same number that was killed (a time-out) holds its tables still.
  std::error_code stale;
  std::filesystem::remove_all(scratch, stale);
  int mismatches = 0;
  for (long run = 0; run < options.Runs; ++run) {
    mismatches += RunSeed(options.Seed + static_cast<uint64_t>(run), options, scratch / std::to_string(run));
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  zdslt::StopUnits();
  std::cout << (mismatches == 0 ? "no mismatch\n" : std::to_string(mismatches) + " mismatches\n");
  return mismatches == 0 ? 0 : 1;
}
