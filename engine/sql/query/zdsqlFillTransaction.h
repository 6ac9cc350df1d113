// The transaction level that a query node opens around the filling of its
// result (a SELECT, a joined table, a set operation, a grouping pass).
//
// The row builder writes result rows from inside the scan of its sources,
// while their cursors hold the tables' shared content locks. A write made
// outside any transaction would open a level of its own there, and a new
// level takes the transaction context's padlock, which ranks before the
// content locks. So whoever hands the builder a target table (or writes
// during a scan in any other way) opens this level first; the builder
// itself never does.
//
// The level nests in the user's explicit transaction when there is one: a
// failure rolls back this level only.
#pragma once

#include <cstdint>

#include "engine/sql/core/zdsqlProxies.h"

class TzdSqlFillTransaction {
 public:
  // Starts the level; a refusal raises EzdSqlException with its code.
  explicit TzdSqlFillTransaction(TzdSqlDatabaseProxy* aDatabase) : ftDatabase(aDatabase) {
    const uint32_t code = ftDatabase->StartTransaction(false, false, false);
    if (code != 0) throw EzdSqlException(code);
  }
  // Rolls the level back unless it was committed.
  ~TzdSqlFillTransaction() {
    if (!ftOpen) return;
    try {
      ftDatabase->AbortTransaction();
    } catch (...) {
      // The fill's own failure is the one reported.
    }
  }
  void Commit() {
    ftOpen = false;
    ftDatabase->Commit();
  }
  TzdSqlFillTransaction(const TzdSqlFillTransaction&) = delete;
  TzdSqlFillTransaction& operator=(const TzdSqlFillTransaction&) = delete;

 private:
  TzdSqlDatabaseProxy* ftDatabase;
  bool ftOpen = true;
};
