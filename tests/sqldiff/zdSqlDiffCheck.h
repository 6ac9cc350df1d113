// Runs the differential test's statements on both engines side by side and
// compares what they give: the rows of a query as multisets (and, where
// ORDER BY fixes it, the order of the ordering columns), success or
// failure of every statement, and the rows of a table after each change.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sqldiff/zdSqlDiffGen.h"
#include "tests/sqllogic/zdSqlLogicRunner.h"

struct sqlite3;

namespace zdsqldiff {

using TRow = std::vector<zdslt::TValue>;

struct TOutcome {
  bool Ok = false;
  std::string Error;
  std::vector<TRow> Rows;
};

// How two outcomes differ: Same, or how; a shrunk statement must keep the
// way its original failed.
enum class TDifference { Same, Values, EngineFailed, SqliteFailed };

// The difference between two outcomes of one query (aOrder: its ORDER BY),
// with a short description of it in aWhat.
TDifference Compare(const TOutcome& aEngine, const TOutcome& aSqlite, const TOrder& aOrder, std::string& aWhat);

// A value as the comparison sees it: NULL, a number by its value (an
// integer and a real of the same value are equal), or a text.
std::string CanonicalValue(const zdslt::TValue& aValue);

class TSqliteSide {
 public:
  TSqliteSide();
  ~TSqliteSide();
  TSqliteSide(const TSqliteSide&) = delete;
  TSqliteSide& operator=(const TSqliteSide&) = delete;
  TOutcome Run(const std::string& aSql);

 private:
  sqlite3* FDatabase = nullptr;
};

struct TMismatch {
  std::string Statement;  // the engine's text
  std::string SqliteText;
  std::string What;
  std::string Smallest;  // the smallest statement that still shows it, engine text
  std::string SmallestWhat;
};

// Both engines over fresh databases (the engine's in aFolder).
class TPair {
 public:
  explicit TPair(const std::string& aFolder);
  // Runs a statement on both; false with aMismatch filled when they part.
  // A data change that parts leaves the two databases apart.
  bool Run(const TNode& aStatement, TMismatch& aMismatch);
  // Compares the rows of every table of aTables.
  bool CompareTables(const std::vector<TTable>& aTables, TMismatch& aMismatch);
  size_t Checks() const { return FChecks; }

 private:
  TDifference RunQuery(const TNode& aQuery, std::string& aWhat, std::string* aEngineError);
  void Shrink(TNode aQuery, TDifference aWay, const std::string& aEngineError, TMismatch& aMismatch);

  zdslt::TRunner FEngine;
  TSqliteSide FSqlite;
  size_t FChecks = 0;
};

}  // namespace zdsqldiff
