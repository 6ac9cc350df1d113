// The row builder (part of the query unit zdsqlTableExp): the one place
// where rows of one or more source tables are combined under a condition
// and turned into result rows. SELECT, JOIN, UPDATE and DELETE hand it
// their sources, condition and destination (a result table or a loop
// procedure); it plans index access per OR-term, tries the hash and merge
// joins for two tables and otherwise runs a nested loop, through the
// planned row ranges or plainly in FROM order.
//
// What it keeps true, and why:
// - One plan per builder: planning runs on the first execution and is
//   reused; only the automatic join indexes force one new plan.
// - The context's generation and rows-read counter are restored on every
//   way out of Execute, exceptions included.
// - Unmatched rows of an outer join come after all matched rows, once.
// - Nothing is produced while the thread is in no-processing mode.
// - WHERE filters never prune the null-supplying side of an outer join:
//   a row of that side that a filter would reject may still be the reason
//   the preserved row is not NULL-extended.
// - The time-out and cancel check runs every 1024 rows read, counted
//   before any filter skips a row, so a filtered scan can be cancelled.
// - The limit counts the rows handed on, by WriteRow or by a loop
//   procedure alike (a loop procedure's rows only where CountsForLimit
//   agrees).
#pragma once

#include <functional>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/core/zdsqlRecordCopier.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRowBuilder_JoinOrder.h"
#include "engine/sql/query/zdsqlRowBuilder_RefSet.h"
#include "engine/sql/query/zdsqlRowBuilder_Types.h"

class TzdIndexDescriptor;
class TzdSqlBlock;
class TzdSqlCondExp;
class TzdSqlCondTerm;
class TzdSqlContext;
class TzdSqlCPContains;
class TzdSqlDatabaseProxy;
class TzdSqlFieldProxy;
class TzdSqlJoinTableExp;
class TzdSqlKeyRelation;
class TzdSqlNode;
class TzdSqlOrderByScope;
class TzdSqlRowRange;
class TzdSqlRowRangeList;
class TzdSqlSimpleExpression;
class TzdSqlTableProxy;

// The column list of a JOIN node: output column i's name and its source
// object (a field proxy or a merged-column expression). The expressions
// added through AddExpression are owned by the list.
class TzdSQLJoinColumns : public TzdFastStringListIC {
 public:
  TzdSQLJoinColumns() = default;
  ~TzdSQLJoinColumns() override;
  TzdSQLJoinColumns(const TzdSQLJoinColumns&) = delete;
  TzdSQLJoinColumns& operator=(const TzdSQLJoinColumns&) = delete;

  // A field proxy column.
  int AddField(const std::u16string& aName, TzdSqlFieldProxy* aField);
  // A computed column; aExpression is taken over.
  int AddExpression(const std::u16string& aName, TzdSqlSimpleExpression* aExpression);
  // Frees every expression and empties the expression list (the names
  // stay: call Clear afterwards).
  void FreeExpressions();
  int32_t ExpressionCount() const { return int32_t(expressions.size()); }

 private:
  std::vector<TzdSqlSimpleExpression*> expressions;
};

class TzdSqlRowBuilder : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRowBuilder)

  // aContext is required (assertion). aCondExp becomes JoinCondition (not
  // owned). aOwnerSelect: the SELECT that owns the builder (WHERE filters,
  // view flag); aOwnerJoin: the JOIN node; either may be nil.
  TzdSqlRowBuilder(TzdSqlContext* aContext, TzdSqlNode* aOwnerSelect, TzdSqlJoinTableExp* aOwnerJoin,
                   TzdSqlDatabaseProxy* aDatabase, TzdSqlBlock* aOwnerStatement, TzdSqlCondExp* aCondExp,
                   bool aCopyBlobs, bool aLogFirstPassOnly);
  ~TzdSqlRowBuilder() override;

  // --- set-up ----------------------------------------------------------------------
  // The sources, one range per table in FROM order (owned):
  // GetSources()->Add(zdCreate<TzdSqlRowRange>(table)).
  TzdSqlRowRangeList* GetSources() const { return FSources; }
  // Convenience for callers: adds a range over aTable.
  void AddSource(TzdSqlTableProxy* aTable);
  int32_t SourceCount() const;
  TzdSqlTableProxy* SourceTable(int32_t aIndex) const;
  TzdSqlTableProxy* GetTargetTable() const { return FTargetTable; }
  void SetTargetTable(TzdSqlTableProxy* aValue) { FTargetTable = aValue; }
  TzdSqlCondExp* GetJoinCondition() const { return FJoinCondition; }
  void SetJoinCondition(TzdSqlCondExp* aValue) { FJoinCondition = aValue; }
  // Both required (assertion): a plain column copy.
  void AddColumnField(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField);
  // A computed column; aSourceExpression nil writes the integer 1.
  void AddColumnExpression(TzdSqlSimpleExpression* aSourceExpression, TzdSqlFieldProxy* aTargetField);
  void ClearColumnList();
  // The requested output order (owned; setting frees the previous one).
  TzdIndexDescriptor* GetOrderByDescriptor() const { return fOrderByDescriptor; }
  void SetOrderByDescriptor(TzdIndexDescriptor* aValue);

  // --- execution -------------------------------------------------------------------
  // Runs the builder (see the unit's head). aLoopProc, when set, receives
  // each combined row instead of WriteRow. aRecordsRead: rows read are
  // added, saturating at 2,147,483,647.
  // Without aLoopProc the rows go into TargetTable (required, assertion)
  // from inside the scan of the sources, whose cursors hold their content
  // locks then: the caller runs Execute in a transaction level of the
  // target's database (TzdSqlFillTransaction), since a write that opened
  // its own level there would take the locks out of order (assertion).
  void Execute(TzdSqlContext* aContext, bool aUseIndex, const TzdSqlRowBuilderCallback& aLoopProc,
               TzdSqlOuterJoinMode aOuterJoinMode, void* aUserData, int32_t& aRecordsRead);
  // The default inner row handler: writes one row into TargetTable
  // (limit and offset applied).
  bool WriteRow(void* aUserData);
  // The first stage of the row pipeline (duplicates of OR-terms, limit,
  // outer-join bookkeeping).
  bool HandleRow(void* aUserData);
  // Each source's KeyRelationRef := the key relation planned for it.
  void CopyBackKeyRelations();

  // --- optimizer log ---------------------------------------------------------------
  // Whether a normal / verbose line would be written now (ask before
  // formatting an expensive line).
  bool LogsNormal() const;
  bool LogsVerbose() const;
  void LogNormal(const std::u16string& aText);
  void LogVerbose(const std::u16string& aText);
  void Indent();
  void Outdent();
  // The writer behind the forms above (the join methods log through it);
  // suppressed after the first pass of a column subquery.
  TzdSqlOptimizerLog Log;

  // --- the planner's per-term ordered sources --------------------------------------
  // The ordered sources of OR-term aTerm (innermost first), nil before
  // planning. Owned by the builder.
  TzdSqlRowRangeList* GetOrderedSources(int32_t aTerm) const;
  // Replaces (and frees) the ordered list of aTerm with aList (taken over).
  void SetOrderedSources(int32_t aTerm, TzdSqlRowRangeList* aList);
  int32_t OrderedSourcesCount() const { return int32_t(TermOrderedSources.size()); }
  void ClearOrderedSources();

  // --- properties of the current execution ------------------------------------------
  TzdSqlContext* GetContext() const { return FContext; }
  TzdSqlNode* GetOwnerSelect() const { return FOwnerSelect; }
  TzdSqlJoinTableExp* GetOwnerJoin() const { return FOwnerJoin; }
  TzdSqlDatabaseProxy* GetDatabase() const { return FDatabase; }
  TzdSqlBlock* GetOwnerStatement() const { return FOwnerStatement; }
  TzdSqlOuterJoinMode GetOuterJoinMode() const { return FOuterJoinMode; }
  bool GetCopyBlobs() const { return FCopyBlobs; }
  bool GetLogFirstPassOnly() const { return FLogFirstPassOnly; }
  TzdSqlRecordCopier* GetFieldCopier() const { return FieldCopier.get(); }
  int64_t GetRecordRead() const { return FRecordRead; }
  // The limit is reached (RecordsWritten >= Limit + LimitStart, Limit >= 0).
  bool LimitHit() const { return Limit >= 0 && RecordsWritten >= Limit + LimitStart; }

  // --- fields read and written by the planner, the joins and the callers ---------
  int32_t Level = 0;
  std::vector<TzdSqlFieldProxy*> TargetFields;
  // Record-reference sets of one execution (bounded by the statement's
  // working-memory budget).
  std::unique_ptr<TzdSqlRowRefSet> RecListL;
  std::unique_ptr<TzdSqlRowRefSet> RecListR;
  std::unique_ptr<TzdSqlRowRefSet> DupList;
  bool FirstCondTerm = false;
  bool LastCondTerm = false;
  bool OptimizeCalled = false;
  bool WasOptimized = false;
  TzdSqlRowBuilderCallback RowHandler;
  TzdSqlRowBuilderCallback InnerRowHandler;
  int64_t Limit = -1;
  int64_t LimitStart = 0;
  int64_t RecordsWritten = 0;
  bool LimitReached = false;
  bool ReadReversed = false;
  bool NotFirstPass = false;
  int32_t fCheckedIndex = -1;
  std::vector<TzdSqlSimpleExpression*> SourceFieldExpressions;
  TzdSqlOrderByScope* OrderByScope = nullptr;
  TzdSqlSortedState SortedState = ssUnordered;
  bool LimitDependsOnMatchingSort = false;
  // When set, a row handed to a loop procedure counts towards the limit
  // only when this answers true (a MIN read skips rows whose value is
  // NULL); the row reaches the loop procedure either way.
  TzdSqlRowBuilderCallback CountsForLimit;
  TzdSqlCPContains* ContainsSearch = nullptr;
  // When set, WriteRow hands every row it built (the target's record
  // buffer) to it and posts only the rows it answers true for: a DISTINCT
  // keeping its distinct rows, a GROUP BY keeping its rows in memory.
  std::function<bool(const uint8_t*)> RowSink;
  // The only fields of the rows the consumer reads (nil: any may be); set
  // by the caller for one Execute.
  const std::vector<TzdSqlFieldProxy*>* ReadFields = nullptr;
  // Set by a loop procedure that reads no field of the source rows (a
  // COUNT): a single-term range that decides its whole condition then
  // counts index keys without reading records.
  bool KeysOnly = false;
  // Set by an owner whose binding outlives the execution (a prepared
  // top-level query): what the planned path derives from the bound tree
  // alone (the global filters of its sources, clones of the bound WHERE,
  // and the level each factor is tested at) is made on the first run and
  // kept with the plan for the next ones. Whoever redoes the binding frees
  // the builder, and all of it with it.
  bool PlanOutlivesRun = false;
  // The sources' rows may be read where their cursors hold them instead of
  // being copied into the proxies' buffers: nothing that runs while a row
  // is handed on can write a table (the statement the builder belongs to
  // calls no function that modifies data; the rows a builder writes go to
  // a result table, never to a source). Decided on the first call and kept:
  // whoever binds the statement again frees the builder with its answer.
  bool ReadsSourcesInPlace();
  // Set by statements that change the rows they read (UPDATE, DELETE):
  // no external automatic index is made, since it would go stale.
  bool NoExternalAutoIndexes = false;
  // Joins of up to this many sources (at most kzdSqlJoinOrderSources) may
  // be ordered by cost over every connected order; below 2 every join
  // keeps the greedy placement.
  int32_t JoinOrderSources = kzdSqlJoinOrderSources;
  // The rows read by the current execution's loops (also FRecordRead).
  int64_t& RecordReadRef() { return FRecordRead; }

 private:
  // Steps of Execute.
  void LogHeader();
  bool TryFastJoins(bool aUseIndex, const TzdSqlRowBuilderCallback& aLoopProc, void* aUserData,
                    int32_t& aRecordsRead);
  void ResetForRun();
  void SetOuterFlags();
  void PlanAndIndex(bool aUseIndex);
  void RunPlanned(void* aUserData);
  void RunPlannedTerm(int32_t aTerm, void* aUserData);
  void RunPlain(void* aUserData);
  void CompleteOuter(TzdSqlTableProxy* aPreserved, TzdSqlTableProxy* aNulled, TzdSqlRowRefSet* aMatched,
                     void* aUserData);
  void LogSummary(uint64_t aStartTicks);
  // The plain nested loop.
  void IterateLevel(void* aUserData);
  bool NextLevelRow(void* aUserData);
  // Global join filters of an ordered source (clones, owned by the list).
  void GlobalFiltersFor(TzdSqlTableProxy* aTable, TzdSqlCondFactorList& aFilters);
  bool IsNullSupplying(TzdSqlTableProxy* aTable) const;
  bool IsView() const;

  TzdIndexDescriptor* fOrderByDescriptor = nullptr;
  TzdSqlRowRangeList* FSources = nullptr;
  TzdSqlTableProxy* FTargetTable = nullptr;
  TzdSqlBlock* FOwnerStatement = nullptr;
  TzdSqlDatabaseProxy* FDatabase = nullptr;
  int64_t FRecordRead = 0;
  std::unique_ptr<TzdSqlRecordCopier, TzdFreeDeleter> FieldCopier;
  TzdSqlCondExp* FJoinCondition = nullptr;
  bool FCopyBlobs = false;
  TzdSqlContext* FContext = nullptr;
  bool FLogFirstPassOnly = false;
  TzdSqlNode* FOwnerSelect = nullptr;
  TzdSqlJoinTableExp* FOwnerJoin = nullptr;
  TzdSqlOuterJoinMode FOuterJoinMode = jmNone;
  std::vector<TzdSqlRowRangeList*> TermOrderedSources;  // owned
  // ReadsSourcesInPlace's answer: -1 not asked yet, 0 no, 1 yes.
  int8_t fInPlace = -1;
  // The plain loop's per-execution state.
  std::vector<TzdSqlTableProxy*> PlainLevels;
  void* PlainUserData = nullptr;
};

// ---------------------------------------------------------------------------
// Access-path planning

// Plans every OR-term of the builder's condition (once per builder).
void OptimizeTerms(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlContext* aContext);
// Every ordered source of every OR-term has a key relation; logs "Not
// fully optimized" otherwise.
bool IsFullyOptimized(TzdSqlRowBuilder* aBuilder);
// True when aNew should replace aOld for the same table.
bool IsBetterKeyRelation(TzdSqlRowBuilder* aBuilder, TzdSqlKeyRelation* aNew, TzdSqlKeyRelation* aOld);
// True when aRange2's table should be iterated first (drive) rather than
// aRange1's. aFilters2 / aFilters1 nil: collected here (and freed).
bool IsBetterDriverTable(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange1, TzdSqlRowRange* aRange2,
                         TzdSqlCondFactorList* aFilters2, TzdSqlCondFactorList* aFilters1);
// Constant filters of the owner SELECT's WHERE on aTable1 / aTable2
// (clones, owned by the lists). The null-supplying side of an outer join
// receives none.
void CollectGlobalJoinFilters(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable1, TzdSqlTableProxy* aTable2,
                              TzdSqlCondFactorList& aFilters1, TzdSqlCondFactorList& aFilters2);
// Applies aFilters as an index range on aRange's table (ranges cleared
// first) and stores the table's estimated row count in the range.
void EstimateRange(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange, TzdSqlCondFactorList* aFilters);
// Sets the best index range aFilters allow on aTable: true when one was
// set (the hash and merge joins narrow their tables with it).
bool ApplyJoinFilterRange(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, TzdSqlCondFactorList& aFilters);
// The table's estimated row count under its current range (the cursor's
// estimating count, never a scan).
uint32_t zdSqlEstimatedRecordCount(TzdSqlTableProxy* aTable);
// The cursor of aTable has a valid range start (a server table cursor
// with a range set); the number of its key fields, 0 for none.
int32_t zdSqlRangeStartKeyFields(TzdSqlTableProxy* aTable);

// ---------------------------------------------------------------------------
// Automatic join indexes and output order

// Creates indexes on the join columns of sources no key relation reached:
// true when at least one was attempted.
bool AddAutoJoinIndexes(TzdSqlRowBuilder* aBuilder);
void AddCandidateIndexes(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, const TzdSqlStringArray& aColumns);
void AddAutoJoinIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, const TzdSqlStringArray& aColumns);
// Order match for the plain path: 0 none, 1 reverse, 2 match; makes the
// chosen index current.
int32_t MatchOrderByIndex(TzdSqlRowBuilder* aBuilder, TzdSqlOrderByScope* aScope);
// SortedState after the planned path with one OR-term.
void CheckAlreadySorted(TzdSqlRowBuilder* aBuilder);
// Gives a row builder its RowSink for one fill (nil: none) and takes it
// away however the fill ends.
class TzdSqlRowSinkScope {
 public:
  TzdSqlRowSinkScope(TzdSqlRowBuilder* aBuilder, std::function<bool(const uint8_t*)> aSink) : fBuilder(aBuilder) {
    fBuilder->RowSink = std::move(aSink);
  }
  ~TzdSqlRowSinkScope() { fBuilder->RowSink = nullptr; }
  TzdSqlRowSinkScope(const TzdSqlRowSinkScope&) = delete;
  TzdSqlRowSinkScope& operator=(const TzdSqlRowSinkScope&) = delete;

 private:
  TzdSqlRowBuilder* fBuilder;
};

// Order match of the planned single source: 0 none, 1 reverse, 2 match.
int32_t MatchPlannedOrder(TzdSqlRowBuilder* aBuilder);

// The name a log line gives a table (its alias when it has one).
std::u16string zdSqlRowBuilderTableName(TzdSqlTableProxy* aTable);
