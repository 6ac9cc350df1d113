// Hash join of two tables (part of the query unit zdsqlTableExp): for a join
// of exactly two sources whose condition is one AND-term of equalities
// between them (optionally with constant filters), the driving table is read
// once into an in-memory hash table keyed by its join columns, then the other
// table is read once and each row looks up its partners. Inner, left, right
// and full joins. A refusal is no error: the row builder goes on to the merge
// join and the nested loop.
//
// Why it declines where it does:
// - Keys are hashed and compared under the column's collation (sort keys),
//   so case- or accent-insensitive columns find their partners; two columns
//   of different collations are left to the nested loop, which reports the
//   mismatch.
// - Floating-point and date-time equality has a tolerance that exact hashing
//   cannot honour: such keys are declined.
// - The memory estimate uses the real sizes of the structures and of string
//   values; a build that outgrows its estimate stops before any row has been
//   passed on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sql/query/zdsqlRowBuilder_Types.h"

class TzdSqlContext;
class TzdSqlCondFactor;
class TzdSqlCondTerm;
class TzdSqlFieldProxy;
class TzdSqlRowBuilder;
class TzdSqlTableProxy;

// One equality between a column of table 0 and a column of table 1.
struct TzdSqlJoinRelation {
  TzdSqlCondFactor* Factor = nullptr;
  TzdSqlFieldProxy* Column0 = nullptr;
  TzdSqlFieldProxy* Column1 = nullptr;
};
using TzdSqlJoinRelationList = std::vector<TzdSqlJoinRelation>;

// True when the join was done; rows went to the builder's inner row handler
// with aUserData. RecordsRead is left unchanged on success (the builder's
// own accounting covers the run).
bool TryHashJoin(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlOuterJoinMode aOuterJoinMode,
                 int32_t& aRecordsRead, void* aUserData, const TzdSqlRowBuilderCallback& aLoopProc);

// Sorts the factors of aTerm into relations between the two tables and
// constant filters on either (cloned into the lists, which own them; only
// onto a side whose rows are not all kept by the outer join). False on any other factor, on an exception
// while testing, or without a relation; aOffending then names the factor
// (nil when there was no relation).
bool ClassifyJoinFactors(TzdSqlContext* aContext, TzdSqlCondTerm* aTerm, TzdSqlTableProxy* aTable0,
                         TzdSqlTableProxy* aTable1, TzdSqlOuterJoinMode aOuterJoinMode,
                         TzdSqlJoinRelationList& aRelations, TzdSqlCondFactorList& aFilters0,
                         TzdSqlCondFactorList& aFilters1, TzdSqlCondFactor** aOffending = nullptr);

// The binary hash join proper; false when it declined or failed before any
// row was passed on.
bool HashJoin(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode, TzdSqlJoinRelationList& aRelations,
              void* aUserData, int32_t& aRecordsRead, TzdSqlCondFactorList& aFilters1,
              TzdSqlCondFactorList& aFilters0);

// An index of aTable whose leading segments are exactly aJoinColumns, in
// order (unfiltered; null behaviour top, bottom or as-ascend; a GUID column
// needs a text segment; with aRequireAscending every such segment ascends and
// a text segment carries the column's locale). Each suitable index is made
// current with aMakeCurrent; the walk stops at the first unique one.
bool ExistingJoinIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable,
                       const std::vector<TzdSqlFieldProxy*>& aJoinColumns, bool& aUnique, bool aRequireAscending,
                       bool aMakeCurrent);

// A side looked up through an index on the join columns (leading
// segments) serves better than a hash join or a merge join: the other
// side, as its constant filters narrow it, is estimated at fewer than
// 1/kzdSqlIndexLoopRatio of the looked-up side's rows (at least
// kzdSqlIndexLoopMinInnerRows), and the outer join, if any, keeps the
// other side's rows. aWhy: the log line that says so. The row builder's
// planned nested loop then does the lookups.
inline constexpr uint64_t kzdSqlIndexLoopRatio = 4;
inline constexpr uint64_t kzdSqlIndexLoopMinInnerRows = 256;
bool zdSqlIndexLoopServes(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode,
                          const TzdSqlJoinRelationList& aRelations, TzdSqlCondFactorList& aFilters0,
                          TzdSqlCondFactorList& aFilters1, std::u16string& aWhy);

// An unfiltered index whose first segment is one of aJoinColumns (ascending,
// the column's locale); gives the index's name and the column's position.
bool JoinRangeIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable,
                    const std::vector<TzdSqlFieldProxy*>& aJoinColumns, std::u16string& aIndexName,
                    int32_t& aJoinColumnPosition);
