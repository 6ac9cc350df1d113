// What the hash join's decisions, its run and the merge join share (not
// for other units): the checked join columns, the set-up of one run, and
// small helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/query/zdsqlHashJoin.h"

class TzdSqlJoinArena;
class TzdSqlSELECT;

// One pair of join columns as both joins compare them: one collation for
// both sides (the one the nested loop's = would pick), and whether a side's
// trailing blanks do not count.
struct TzdSqlHashJoinColumn {
  TzdSqlFieldProxy* Field[2] = {nullptr, nullptr};
  uint32_t Locale = 0;
  uint32_t Flags = 0;
  bool Pad[2] = {false, false};
};

// One run of the hash join: the two tables, their record counts, their
// filters (owned by the caller), which sides an outer join keeps whole, the
// driving side (0 or 1) and the join columns.
struct TzdSqlHashJoinSetup {
  TzdSqlTableProxy* Tables[2] = {nullptr, nullptr};
  uint32_t Counts[2] = {0, 0};
  TzdSqlCondFactorList* Filters[2] = {nullptr, nullptr};
  bool Preserved[2] = {false, false};
  int Driver = 0;
  std::vector<TzdSqlHashJoinColumn> Columns;
  void* UserData = nullptr;
  // The owner node's arena (nil: the run takes memory of its own).
  TzdSqlJoinArena* Arena = nullptr;
};

// Builds the hash table over the driving side and probes it with the
// other: false, before any row was passed on, when memory or the pools do
// not suffice. aWritten: rows passed on.
bool zdSqlRunHashJoin(TzdSqlRowBuilder* aBuilder, const TzdSqlHashJoinSetup& aSetup, int64_t& aWritten);

// The context value aName is present, not NULL and true.
bool zdSqlJoinSwitchSet(TzdSqlContext* aContext, const char16_t* aName);
// = on the type has a tolerance (floating point, date and time).
bool zdSqlJoinTypeHasTolerance(TzdFieldType aType);
// A clone of the factor (the caller owns it).
TzdSqlCondFactor* zdSqlCloneFactor(TzdSqlCondFactor* aFactor);
std::u16string zdSqlJoinIntText(int64_t aValue);
// The builder's owner as a SELECT, or nil.
TzdSqlSELECT* zdSqlJoinOwnerSelect(TzdSqlRowBuilder* aBuilder);
// The arena of the node that owns the builder (its JOIN, else its SELECT),
// kept across executions; nil when it has neither.
TzdSqlJoinArena* zdSqlJoinArenaOf(TzdSqlRowBuilder* aBuilder);
// Adds clones of the constant filters of the owner SELECT's WHERE (one
// OR-term, JOIN nodes only, no context variables) to the filters of their
// table, each also re-targeted through a relation to the other table's
// column. The side that supplies NULLs to an outer join receives none.
void zdSqlTransferOuterFilters(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode,
                               const TzdSqlJoinRelationList& aRelations, TzdSqlCondFactorList& aFilters0,
                               TzdSqlCondFactorList& aFilters1, bool aLog);
// A join column's value as the joins compare it: NULL stays NULL, a padded
// side's text loses its trailing blanks.
TzdVariant zdSqlJoinKeyValue(TzdSqlFieldProxy* aField, bool aPad);
