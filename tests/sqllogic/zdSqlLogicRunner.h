// Runs test scripts (zdSqlLogicScript.h) through the server's public
// statement calls: a server engine with the SQL engine over a fresh folder,
// one session and database, and for each record a statement allocated,
// prepared, executed and its result cursor read, as a client does.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sqllogic/zdSqlLogicScript.h"

class TzdServerEngine;

namespace zdslt {

// Starts the engine's units; call once per process before any runner.
void StartUnits();
void StopUnits();

class TRunner {
 public:
  // aFolder: an existing empty folder for the database.
  explicit TRunner(const std::string& aFolder);
  ~TRunner();
  TRunner(const TRunner&) = delete;
  TRunner& operator=(const TRunner&) = delete;

  // Runs aRecords in order; each failure is "<aName>:<line>: <what>".
  void Run(const std::string& aName, const std::vector<TRecord>& aRecords, std::vector<std::string>& aFailures);
  // Runs one text and reads the rows of its result, if it gives one; false
  // with aError when it failed.
  bool Execute(const std::string& aSql, std::string& aError);
  // Runs one text that gives a result and reads its rows (each of the
  // result's column count); false with aError when it failed or gave no
  // result.
  bool Query(const std::string& aSql, std::vector<std::vector<TValue>>& aRows, std::string& aError);
  // The engine the statements run on (started).
  TzdServerEngine& Engine() const;

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// Runs every script named (a file, or a folder's *.test files in name
// order), each on a fresh folder under the system's temporary folder;
// prints failures and a summary to aOut. 0 when every record passed.
int RunPaths(const std::vector<std::string>& aPaths, std::ostream& aOut);

}  // namespace zdslt
