// Merge join of two tables (part of the query unit zdsqlTableExp): when the
// hash join declines, an inner join of two tables of similar size brings
// both sides into join-key order (an ascending join index, or a sorted
// indirection table of keys and record references) and reads them in step,
// pairing each group of equal keys on one side with the group of equal keys
// on the other. Rows go straight to the builder's target table, so it serves
// only row-producing joins.
//
// Keys are ordered and compared under one collation; columns of different
// collations, or of types whose equality has a tolerance (floating point,
// date and time), are left to the nested loop.
#pragma once

#include <cstdint>

#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/query/zdsqlHashJoin.h"

class TzdSqlKeyComparer;

// The record references of the current group of equal keys on one side.
class TzdSqlRecPosList : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRecPosList)
  TzdSqlRecPosList() = default;
  ~TzdSqlRecPosList() override;
  TzdSqlRecPosList(const TzdSqlRecPosList&) = delete;
  TzdSqlRecPosList& operator=(const TzdSqlRecPosList&) = delete;

  // Appends; the array grows by 512 entries when full.
  void Add(int64_t aRefNr);
  void Clear() { FCount = 0; }
  const int64_t* Buffer() const { return FBuffer; }
  int32_t Count() const { return FCount; }

 private:
  int64_t* FBuffer = nullptr;
  int32_t FCount = 0;
  int32_t FBufferCount = 0;
};

// True when the join was done (rows written to the builder's target table).
// aRecordsRead receives the rows scanned while the sides were prepared.
bool TryMergeJoin(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlOuterJoinMode aOuterJoinMode,
                  int32_t& aRecordsRead, void* aUserData, const TzdSqlRowBuilderCallback& aLoopProc);

bool MergeJoin(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode, TzdSqlJoinRelationList& aRelations,
               int32_t& aRecordsRead, TzdSqlCondFactorList& aFilters1, TzdSqlCondFactorList& aFilters0);
