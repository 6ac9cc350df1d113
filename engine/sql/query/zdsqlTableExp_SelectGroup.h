// Grouping and aggregates of a SELECT (part of the query unit
// zdsqlTableExp): GROUP BY through an intermediate grouping table read in
// group order, HAVING per group, and the aggregates of a query without
// GROUP BY (the record count, on the fly while the rows are read, or
// through an intermediate table of the aggregates' arguments).
//
// What it keeps true, and why:
// - The order the grouping table is sorted in and the group break compare
//   text alike: both use the group column's locale and its compare flags,
//   so values a collation finds equal are neighbours and form one group.
// - NULL group values form one group.
// - Field references rebound to the grouping table get their former
//   binding back on every way out, so the tree can run again.
// - Counters are deleted on every way out (they refer to the context).
// - A SUM over integers is an Int64 value whichever way it is computed,
//   and every result column is typed from its own expression.
// - The MIN or MAX read that stops after one row counts only rows whose
//   argument is not NULL, so NULLs at the start of the index do not end it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/zdllMemoryManager.h"

class TzdBaseKeyEngine;
class TzdDataDictionary;
class TzdIndexDescriptor;
class TzdSqlAggregate;
class TzdSqlContext;
class TzdSqlFieldProxy;
class TzdSqlFieldRef;
class TzdSqlNode;
class TzdSqlExprNode;
class TzdSqlSELECT;
class TzdSqlSimpleExpression;
class TzdSqlTableProxy;
class TzdSqlOrderByScope;
class TzdSqlCPSimple;
class TzdServerTableCursor;
class TzdSqlFillTransaction;

// Adds output column aPosition to the scope the row builder matches index
// segments against: under the "t.c" or "c" it reads when its expression is
// exactly that column, else under a name no field has, so that a computed
// column ("-c", "c + 1") never passes for the column it uses.
void zdSqlAddOrderScopeColumn(TzdSqlOrderByScope* aScope, int32_t aPosition, TzdSqlSimpleExpression* aExpression);

// While aSelect writes its groups: the grouping field that holds aField's
// group value, so that a nested SELECT bound then reads the group's value
// of an outer group column; aField itself otherwise.
TzdSqlFieldProxy* zdSqlGroupValueField(TzdSqlSELECT* aSelect, TzdSqlFieldProxy* aField);

// The name of the field that holds aggregate number aIndex in an
// intermediate table: its title and "$" with the number, made a valid
// name and cut to the longest a field name may be (the number keeps it
// unique).
std::u16string zdSqlAggregateFieldName(TzdSqlAggregate* aAggregate, size_t aIndex);

// What a grouping table's fields were made from: a table made from the
// same definitions can take the next run's rows.
struct TzdSqlGroupingFieldShape {
  std::u16string Name;
  int32_t Type = 0;
  int32_t Units = 0;
  int32_t Decimals = 0;
  bool HasLocale = false;
  uint32_t Locale = 0;
  uint32_t LocaleFlags = 0;
  uint32_t Codepage = 0;
  bool Aggregate = false;
  bool operator==(const TzdSqlGroupingFieldShape&) const = default;
};

// A SELECT's grouping table between two GROUP BY runs. Making a temporary
// table and its group index costs far more than the rows of a small
// grouping, so a table that held few rows is emptied and filled again by
// the next run whose definitions are the same; the table goes with the
// SELECT.
// The group key's engine, over a copy of the grouping table's dictionary
// that holds its index (the engine reads the key descriptor there).
struct TzdSqlGroupSortKey {
  TzdSqlGroupSortKey() = default;
  ~TzdSqlGroupSortKey();
  TzdSqlGroupSortKey(const TzdSqlGroupSortKey&) = delete;
  TzdSqlGroupSortKey& operator=(const TzdSqlGroupSortKey&) = delete;
  TzdDataDictionary* Dictionary = nullptr;
  TzdBaseKeyEngine* Engine = nullptr;
};

struct TzdSqlKeptGrouping {
  TzdSqlKeptGrouping(TzdSqlTableProxy* aTable, std::vector<TzdSqlGroupingFieldShape> aShape);
  ~TzdSqlKeptGrouping();
  TzdSqlKeptGrouping(const TzdSqlKeptGrouping&) = delete;
  TzdSqlKeptGrouping& operator=(const TzdSqlKeptGrouping&) = delete;
  TzdSqlTableProxy* Table;
  std::vector<TzdSqlGroupingFieldShape> Shape;
  // The key the table's rows were last sorted by in memory, for a table of
  // the same shape.
  std::unique_ptr<TzdSqlGroupSortKey> SortKey;
  // The table was left without rows outside any transaction (the rows were
  // sorted in memory): no rollback can bring rows back, so it needs no
  // emptying.
  bool Empty = false;
};

// A grouping table is kept for the next run only up to this many rows:
// emptying deletes row by row, which a large grouping pays back no more.
inline constexpr uint32_t kzdSqlKeptGroupingRows = 1024;

// Deletes every row of aTable, the last made first: a freed place is the
// first a new row takes, so the rows a later fill inserts get the places,
// hence the order (among equal keys too) they would get in a new table.
// 0, or the code of the delete that failed (the table is then to be
// dropped or emptied another way).
uint32_t zdSqlEmptyInCreationOrder(TzdSqlTableProxy* aTable);

// A result table refilled: in place when the server can (its records
// overwritten in record order, those left over deleted at Finish), else
// emptied first. Either way the table reads back in the order the rows
// are written. Made inside the fill's transaction level, before its
// batch of rows.
class TzdSqlRefill {
 public:
  TzdSqlRefill(TzdSqlTableProxy* aTable, bool aEmpty);
  ~TzdSqlRefill();
  void Finish();
  // After the fill's level committed: what the refill left may serve the
  // next refill (see TzdServerTableCursor::stcRefillCommitted).
  void Committed();
  TzdSqlRefill(const TzdSqlRefill&) = delete;
  TzdSqlRefill& operator=(const TzdSqlRefill&) = delete;

 private:
  TzdServerTableCursor* rfCursor = nullptr;
  // The cursor that emptied the table for the fill, until Finish.
  TzdServerTableCursor* rfEmptied = nullptr;
  // The cursor of a refill in place that finished, until Committed.
  TzdServerTableCursor* rfFinished = nullptr;
};

// One execution of a grouped or aggregated SELECT.
class TzdSqlSelectGrouping {
 public:
  TzdSqlSelectGrouping(TzdSqlSELECT* aSelect, TzdSqlContext* aContext);
  ~TzdSqlSelectGrouping();
  TzdSqlSelectGrouping(const TzdSqlSelectGrouping&) = delete;
  TzdSqlSelectGrouping& operator=(const TzdSqlSelectGrouping&) = delete;

  // --- GROUP BY (zdsqlTableExp_SelectGroup.cpp) -----------------------------
  TzdSqlTableProxy* RunGrouped(bool aFullRun, int64_t& aRecordsRead, TzdSqlTableProxy* aReuseTable);
  // The aggregates of the select list, then of HAVING, each once, and
  // those of nested queries there whose argument names only this query's
  // columns (and columns further out): they stand for the group's value.
  void CollectAggregates();
  // CollectAggregates, or the list it gave under the binding kept from the
  // last top-level run: the tree changes only by a bind.
  void CollectAggregatesOnce();
  bool HasAggregates() const { return !fAggregates.empty(); }
  // aAggregate stands in aSelect's select list or HAVING, its argument
  // reads columns and none of aSelect's, and the innermost enclosing query
  // that reads one of them holds it in its own select list or HAVING
  // (through the WHERE, FROM, select list or HAVING of the queries
  // between): that query counts it, aSelect only reads its value.
  static bool IsEnclosingAggregate(TzdSqlSELECT* aSelect, TzdSqlAggregate* aAggregate, TzdSqlContext* aContext);
  // The standalone index "GroupByIndex" over the group columns of
  // aDictionary, text keys with the field's locale and flags.
  TzdIndexDescriptor* BuildGroupByIndex(TzdDataDictionary* aDictionary);
  // The ORDER BY scope BuildGroupByIndex leaves: the group columns, in order.
  void SetGroupOrderScope();

  // --- without GROUP BY (zdsqlTableExp_SelectGroupAggregates.cpp) -----------
  TzdSqlTableProxy* RunAggregated(bool aFullRun, TzdSqlTableProxy* aReuseTable, int64_t& aRecordsRead);

  // Points the field references of aExpression at the grouping table's
  // fields (nil: no grouping table); a reference to another column of this
  // query outside an aggregate raises.
  void RebindToGroupingTable(TzdSqlNode* aExpression);
  void RebindHaving();
  void RestoreBindings();

 private:
  friend TzdSqlFieldProxy* zdSqlGroupValueField(TzdSqlSELECT* aSelect, TzdSqlFieldProxy* aField);
  // GROUP BY's steps.
  void BindGroupColumns();
  void CreateGroupingTable();
  // The grouping table goes back to the SELECT for its next run when it
  // is small, else it is freed.
  void KeepOrFreeGroupingTable();
  // A kept table's group index, ordering as this run's would, has brought
  // the rows into group order as they were written: it becomes current.
  bool GroupIndexServes();
  // A kept table read through its group index is emptied row by row; in
  // record order its cursor empties it from the end in one write (a new
  // cursor of the table, which stands in record order).
  static void ReadInRecordOrder(TzdSqlTableProxy* aTable);
  void CheckArgumentTypes();
  void FillGroupingTable(bool aFullRun, int64_t& aRecordsRead);
  // The groups written to aReuse when it fits (taken from the caller,
  // emptied in the grouping's transaction), else to a new table.
  TzdSqlTableProxy* GroupingResult(std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>& aReuse);
  void RunGrouping(TzdSqlTableProxy* aResult, bool aEmptyFirst);
  void EmitGroup(TzdSqlTableProxy* aResult);
  // COUNT-only groups over an index of the group columns, from its keys.
  TzdSqlTableProxy* TryKeyIteration();
  TzdSqlFieldProxy* GroupingFieldFor(TzdSqlFieldRef* aRef, TzdSqlFieldProxy* aSource);
  // aSelect reads aTable: one of its sources, or the grouping table of
  // its groups being written.
  static bool ReadsTable(TzdSqlSELECT* aSelect, TzdSqlTableProxy* aTable);
  // A nested query's clause aChild may hold aggregates of an enclosing one.
  static bool PassesAggregates(TzdSqlSELECT* aSelect, TzdSqlNode* aChild);
  // aChild is aSelect's select list or one of its items.
  static bool InSelectionList(TzdSqlSELECT* aSelect, TzdSqlNode* aChild);
  // aAggregate has an argument and stands in a nested query of this one,
  // in the WHERE, FROM, select list or HAVING of each query between;
  // aBetween: those queries, innermost first.
  bool NestedPath(TzdSqlAggregate* aAggregate, std::vector<TzdSqlSELECT*>& aBetween);
  // Its argument reads this query's columns and none of the queries
  // between (all bound).
  bool IsOwnNestedAggregate(TzdSqlAggregate* aAggregate, const std::vector<TzdSqlSELECT*>& between);

  // Aggregates' steps.
  TzdSqlTableProxy* CountAllFastPath(TzdSqlTableProxy* aReuseTable);
  TzdSqlTableProxy* AggregatesOnTheFly(bool aFullRun, TzdSqlTableProxy* aReuseTable, int64_t& aRecordsRead);
  // Sets aBuilder up for one run of the aggregates over the selection (a
  // single MIN or MAX read from a matching index; only the argument fields
  // read); aScope and aReadFields hold what it points at for the run.
  void PlanAggregateRun(TzdSqlRowBuilder* aBuilder, bool aKeysOnly,
                        std::unique_ptr<TzdSqlOrderByScope, TzdFreeDeleter>& aScope,
                        std::vector<TzdSqlFieldProxy*>& aReadFields);
  // The select list's columns bound again to the aggregates' results.
  void RebindOutputColumns();
  TzdSqlTableProxy* AggregatesFromSourceTable(bool aFullRun, int64_t& aRecordsRead);
  TzdSqlTableProxy* OutputTable(bool aInt64ForIntegers);
  // The last execution's result table has the columns, of the types, the
  // select list gives now: it takes this execution's rows.
  bool ReuseFits(TzdSqlTableProxy* aTable);
  bool IsCountAll();
  // Every aggregate counts rows without reading a field of them.
  bool CountsKeysOnly();
  // Every aggregate's argument is a column of the one source (or none):
  // aFields gets them.
  bool ArgumentFields(std::vector<TzdSqlFieldProxy*>& aFields);
  // The one MIN or MAX over a plain field, nil otherwise.
  TzdSqlAggregate* SingleMinMax(TzdSqlFieldProxy*& aField);
  // Inserts one row of the output expressions' values when HAVING is
  // absent or True.
  void InsertOutputRow(TzdSqlTableProxy* aResult);
  void DeleteCounters();
  // The row builder of the query, made on first use with the query's
  // sources.
  void EnsureRowBuilder();

  TzdSqlSELECT* fSelect;
  TzdSqlContext* fContext;
  std::vector<TzdSqlAggregate*> fAggregates;
  // Per group column: the source field and the qualified name.
  std::vector<TzdSqlFieldProxy*> fGroupSources;
  std::vector<std::u16string> fGroupNames;
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> fGrouping;
  std::vector<TzdSqlGroupingFieldShape> fGroupingShape;
  std::vector<std::pair<TzdSqlFieldRef*, TzdSqlFieldProxy*>> fRebound;
  // Comparisons over rebound columns, made to look at their fields again
  // when the bindings are restored.
  // Comparisons and IS tests that cache the fields they read.
  std::vector<TzdSqlExprNode*> fReboundComparisons;
  // Nested SELECTs of the output and HAVING that read this query's
  // columns: bound again while the groups are written, and after.
  std::vector<TzdSqlSELECT*> fCorrelatedNested;
  void UnbindCorrelatedNested();
  bool fCountersMade = false;
  // The grouping table's records put in group order in memory, in place of
  // an index built on disk over them: false (nothing kept) when a field is
  // a long object, the rows take too much memory or a key cannot be built.
  bool SortGroupingInMemory();
  // The key engine of the group order when the grouping table's records
  // can be sorted in memory (no long object, no external index), else nil.
  const TzdBaseKeyEngine* InMemorySortKey();
  // aCount records of the grouping table's length put in group order into
  // fSortedRows (aRecords may be swapped away): false when a key cannot be
  // built.
  bool SortRecordsInMemory(const TzdBaseKeyEngine* aEngine, std::vector<uint8_t>& aRecords, size_t aCount);
  // What SortGroupingInMemory kept: fSortedCount records of the table's
  // record length, read by the walk in place of the table.
  std::vector<uint8_t> fSortedRows;
  size_t fSortedCount = 0;
  bool fSortedInMemory = false;
  std::unique_ptr<TzdSqlGroupSortKey> fSortKey;
  // The fill's transaction level when its rows stayed in memory (it wrote
  // nothing): the groups are written to a kept result table in it, one
  // commit for both steps. Rolled back if the run fails before.
  std::unique_ptr<TzdSqlFillTransaction> fOpenFill;
  // The grouping table holds no row: made or emptied for this run and no
  // row posted to it since (its count needs no asking).
  bool fGroupingEmpty = false;
};

