// The record-reference sets of the row builder (part of the query unit
// zdsqlTableExp): the partners an outer join has found and the
// combinations earlier OR-terms have produced. Each set holds its keys in
// memory while the statement's working-memory budget grants them, and
// adds further keys to a temporary table of the statement's database once
// a reservation is refused, so one statement cannot exhaust the process;
// the answers are the same either way.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlRecordCopier.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"

class TzdSqlContext;
class TzdSqlTableProxy;

class TzdSqlRowRefSet {
 public:
  // aContext nil: no budget, everything stays in memory.
  explicit TzdSqlRowRefSet(TzdSqlContext* aContext);
  ~TzdSqlRowRefSet();
  TzdSqlRowRefSet(const TzdSqlRowRefSet&) = delete;
  TzdSqlRowRefSet& operator=(const TzdSqlRowRefSet&) = delete;

  // All tables are added before the first Add or Exists.
  void AddTable(TzdSqlTableProxy* aTable);
  // Adds the key of the tables' current records (nothing when present).
  void Add();
  // The key of the tables' current records is present.
  bool Exists();
  // The same on a key given as record IDs, one per table.
  void AddKey(const int64_t* aKey);
  bool ExistsKey(const int64_t* aKey);
  bool GetSpilled() const { return FSpill != nullptr; }
  int64_t GetCount() const { return int64_t(FHash.GetCount()) + FSpillRows; }

 private:
  const int64_t* CurrentKey();
  bool OpenSpill();
  bool ExistsInSpill(const int64_t* aKey);
  void AddToSpill(const int64_t* aKey);

  TzdSqlContext* FContext = nullptr;
  TzdNRecordHash FHash;
  std::vector<TzdSqlTableProxy*> FTables;
  std::vector<int64_t> FKey;
  TzdSqlWorkMemAccount FAccount;
  TzdSqlTableProxy* FSpill = nullptr;  // owned
  int64_t FSpillRows = 0;
};
