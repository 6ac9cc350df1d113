// Execution of the SELECT query into a temporary result table: the
// statement entry, the executor shared with subqueries, DISTINCT, TOP,
// INTO and the row numbers of SYSTEM_ROW#; see zdsqlTableExp_Select.h.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlDDL_Dictionary.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlDistinctRows.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlTableExp";

// The most rows a result table may hold to be kept for the next execution.
constexpr int64_t kKeptResultRows = 1000;
// The memory a DISTINCT may hold its distinct rows in while they are made;
// past it the duplicates are removed afterwards.
constexpr int64_t kDistinctRowsBudget = int64_t(32) << 20;

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// Frees a table this node owns (its owner cleared first: the cursor goes
// with it).
void FreeIfOwned(TzdSqlTableProxy*& aTable, TzdObject* aOwner) {
  TzdSqlTableProxy* table = aTable;
  aTable = nullptr;
  if (table != nullptr && table->GetOwner() == aOwner) zdFree(table);
}

// aTable takes over the cursor of aCopy, which goes.
void TakeOver(TzdSqlTableProxy* aTable, TzdSqlTableProxy* aCopy) {
  TTablePtr copy(aCopy);
  aTable->TransplantCursorFrom(copy.release());
}


TzdSqlSimpleExpression* ColumnExpression(TzdColumnList* aColumns, int32_t aIndex) {
  return static_cast<TzdSqlSimpleExpression*>(aColumns->GetColumn(aIndex)->GetInfo());
}

// Empties a result table that is filled again, so that the refill reads
// back in the order it is written.
void EmptyForRefill(TzdSqlTableProxy* aTable) {
  if (const uint32_t code = zdSqlEmptyInCreationOrder(aTable); code != 0) throw EzdSqlException(code);
}

// The first output column numbers the rows (SYSTEM_ROW#).
bool IsSystemRowColumn(TzdSqlSimpleExpression* aExpression) {
  bool found = false;
  aExpression->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (dynamic_cast<TzdSqlsfSystemRow*>(aNode) != nullptr) found = true;
      },
      nullptr, false);
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// When results are computed again

bool TzdSqlSELECT::Volatile(TzdSqlContext* aContext) {
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (node->IsLoop() || node->IsVariableAssignment() || node->IsVariableDeclaration()) {
      return true;
    }
    TzdSqlNode* owner = node->GetOwner();
    if (owner != nullptr && (owner->IsLoop() || owner->IsVariableAssignment())) {
      return true;
    }
  }
  if (FIsDependent) return true;
  if (aContext != nullptr && aContext->GetIsSqlFilter()) return true;
  return RefersToContextVars(aContext);
}

bool TzdSqlSELECT::KeepTablesBound() {
  TzdSqlNode* primary = GetParent();
  if (zdSqlExactCast<TzdSqlNonJoinTablePrimary>(primary) == nullptr) return true;
  TzdSqlNode* term = primary->GetParent();
  if (zdSqlExactCast<TzdSqlNonJoinTableTerm>(term) == nullptr) return true;
  TzdSqlNode* nonJoin = term->GetParent();
  if (zdSqlExactCast<TzdSqlNonJoinTableExp>(nonJoin) == nullptr) return true;
  auto* tableExp = zdSqlExactCast<TzdSqlTableExp>(nonJoin->GetParent());
  if (tableExp == nullptr) return true;
  auto* block = zdSqlExactCast<TzdSqlBlock>(tableExp->GetParent());
  if (block == nullptr) return true;
  bool after = false;
  for (int32_t i = 0; i < block->GetStatementCount(); ++i) {
    TzdSqlRootNode* statement = block->GetStatement(i);
    if (after && statement->IsSqlTableExp()) return true;
    if (statement == tableExp) after = true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Execute

uint32_t TzdSqlSELECT::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                               int64_t& aRecordsRead, int64_t& /*aRowsAffected*/) {
  TzdSqlUseGuard use(this);
  RequestLive = aLiveResult;
  TzdSqlTableProxy* reuse = nullptr;
  // Volatile binds an unbound query to answer; without a result table of
  // its own to recompute there is no question, and ExecuteCore binds once
  // (a join's result table built by that bind would be built again there).
  if (FResultTable != nullptr && FResultTable->GetOwner() == this && Volatile(aContext)) {
    reuse = FResultTable;
    FResultTable = nullptr;
    HaveData = false;
    for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
      TablesReferencedByOrder->GetItem(i)->Refresh(aContext);
    }
  }
  if (reuse == nullptr) {
    reuse = TakeKeptResult(aContext);
  } else {
    FreeKeptResult();
  }
  TzdSqlTableProxy* table = ExecuteCore(aContext, true, false, reuse, aRecordsRead);
  // The count taken with the kept table serves that refill only.
  fKeptRowsTable = nullptr;
  if (table == FResultTable) FResultTable = nullptr;
  // Columns only ORDER BY needed do not reach the client or the INTO copy
  // (a live result shows its own layout).
  TzdSqlTableProxy* visible = table->GetMappingCursor() == nullptr ? CopyWithoutHiddenColumns(table) : nullptr;
  if (visible != nullptr) {
    if (table->GetOwner() == this) zdFree(table);
    table = visible;
  }
  TTablePtr owned(table->GetOwner() == this ? table : nullptr);
  if (!GetTargetTablestr().empty()) CopyIntoTarget(table);
  if (aCursor != nullptr) zdFreeAndNil(aCursor);
  // A prepared query run again fills the same table: the caller gets the
  // cursor the rows were written through, the node keeps the table.
  // A live result is a cursor over the base table itself, never a table
  // the next run could empty and fill.
  if (owned != nullptr && visible == nullptr && fKeptBinding && !RequestLive && table->GetMappingCursor() == nullptr &&
      GetTargetTablestr().empty()) {
    if (TzdAbstractCursor* cursor = KeepResult(table)) {
      owned.release();
      aCursor = cursor;
      aLiveResult = false;
      return 0;
    }
  }
  aCursor = table->GetMappingCursor() != nullptr ? table->GetMappingCursor() : table->GetCursor();
  aLiveResult = RequestLive;
  // The caller owns the cursor from here: the proxy goes without it.
  table->SetLeaveCursorOpen(true);
  if (owned != nullptr) owned->SetOwner(nullptr);
  return 0;
}

void TzdSqlSELECT::CopyIntoTarget(TzdSqlTableProxy* aResult) {
  const std::u16string name = GetTargetTablestr();
  // The name comes from the statement's text: the rules of CREATE TABLE
  // apply before anything is made.
  if (!zdIsValidTableName(name)) {
    throw EzdInternalSQLException(u"Invalid table name for SELECT ... INTO: \"%s\"", {name});
  }
  TzdSqlDatabaseProxy* database = GetDatabase()->GetDatabase(GetTargetDatabasestr());
  {
    const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(database);
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    if (dictionary != nullptr && dictionary->ViewExists(name)) {
      throw EzdInternalSQLException(u"Error %s: A table (view) named \"%s\" already exists in the target database",
                                    {TokenPosStr(GetTargetTable()), name});
    }
  }
  aResult->CloneTable(GetTargetDatabasestr(), name, true, TzdSqlStringArray(), true);
}

TzdSqlTableProxy* TzdSqlSELECT::ExecuteCore(TzdSqlContext* aContext, bool aFullRun, bool aProbe,
                                            TzdSqlTableProxy* aReuseTable, int64_t& aRecordsRead) {
  TzdSqlUseGuard use(this);
  TzdSqlNestingGuard nesting;
  TTablePtr reuse(aReuseTable);
  UnbindIfCloseRequested();
  const bool topLevel = !KeepTablesBound();
  fTopLevelRun = topLevel;
  int32_t generation = -1;
  if (topLevel) {
    // A binding kept from the last execution serves while nothing in the
    // database's structure changed since it was made; one integer compare.
    // A live result keeps it too: its tables stay open for writing, and
    // the next live run builds its cursor from the same bound tree.
    generation = StructureGeneration();
    if (Bound && (!fKeptBinding || generation < 0 || generation != fKeptGeneration || aContext->ExecDirect ||
                  RequestLive != fBoundLive)) {
      Unbind();
    }
    fKeptBinding = false;
  }
  if (Bound && !aContext->ExecDirect) {
    bool rebind = false;
    for (int32_t i = 0; i < TablesReferencedByOrder->Count() && !rebind; ++i) {
      TzdSqlTableProxy* table = TablesReferencedByOrder->GetItem(i)->GetTable();
      if (table != nullptr && table->HasExternalIndices()) rebind = true;
    }
    for (int32_t i = 0; FTableRefList != nullptr && i < FTableRefList->GetCount() && !rebind; ++i) {
      TzdSqlJoinTableExp* join = nullptr;
      if (FTableRefList->GetTableRef(i)->IsLeftOrRightJoin(join) || FTableRefList->GetTableRef(i)->IsFullJoin(join)) {
        rebind = true;
      }
    }
    if (rebind) Unbind();
  }
  if (!Bound) {
    Bind(false, aContext);
  } else {
    // A kept binding's TOP may come from a parameter given since.
    EvaluateTopValues(aContext);
  }
  // Grouped and aggregated queries (zdsqlTableExp_SelectGroup*.cpp).
  const bool grouped = FGroupColumnList != nullptr && FGroupColumnList->GetCount() > 0;
  TzdSqlTableProxy* result = nullptr;
  if ((grouped || FCondExpHaving != nullptr || FHaveAggregates) && RequestLive) {
    // A grouped or aggregated result is computed, never live; the attempt
    // only logs why (an aggregate is no simple source column).
    TzdSqlTableProxy* live = nullptr;
    const bool isLive = !IsNestedStatement() && TryLiveResult(aContext, live);
    zdAssert(!isLive, kUnit);
    RequestLive = false;
  }
  if (grouped) {
    result = ExecuteGrouped(aContext, aFullRun, aRecordsRead, reuse.release());
  } else if (FCondExpHaving != nullptr || FHaveAggregates) {
    result = ExecuteAggregated(aContext, aFullRun, reuse.release(), aRecordsRead);
  } else {
    result = BuildResult(aContext, aFullRun, aProbe, reuse.release(), aRecordsRead);
  }
  if (topLevel && CanKeepBinding(aContext)) {
    // Kept for the next execution: a later statement that drops or alters a
    // table asks the idle node to let go of it (close request), and the
    // generation read before the bind makes the next execution bind again.
    fKeptBinding = true;
    fKeptGeneration = generation;
  } else if (topLevel) {
    // The statement is done with its tables: they are closed now, not when
    // the tree goes (a later statement may change or drop them).
    // Whatever the expressions cached of the tables goes with them.
    if (FTableRefList != nullptr) FTableRefList->Unbind();
    FRowBuilder.reset();
    UnbindExpressions();
    ForgetReferencedTables();
  }
  return result;
}

int32_t TzdSqlSELECT::StructureGeneration() {
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  auto* database = proxy != nullptr ? dynamic_cast<TzdServerDatabase*>(proxy->GetServerDatabase()) : nullptr;
  return database != nullptr ? database->GetStructureGeneration() : -1;
}

bool TzdSqlSELECT::CanKeepBinding(TzdSqlContext* aContext) {
  if (!Bound || aContext->ExecDirect || !GetTargetTablestr().empty()) return false;
  if (TablesReferencedByOrder->Count() == 0) return false;
  for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
    TzdSqlTableProxy* table = entry->GetTable();
    // Derived tables, views, join results and the proxy's own temporary
    // tables change without the server's generation moving.
    if (table == nullptr || entry->TableExp != nullptr || entry->UnNamed || entry->TableRef2 == nullptr ||
        entry->GetIsJoinResult() || table->GetIsTemp() || table->GetDatabase() != GetDatabase()) {
      return false;
    }
  }
  // A subquery holds results and tables of its own, refreshed by rules of
  // its own: such a query binds at every execution as before. The tree
  // changes only by a bind, which asks again.
  if (fHasNestedQuery < 0) {
    bool nested = false;
    auto visit = [&](TzdSqlNode* aNode, void*) {
      if (aNode != this && (aNode->IsSqlSelect() || aNode->IsSqlTableExp())) nested = true;
    };
    if (FSelectionList != nullptr) FSelectionList->Traverse(visit, nullptr, true);
    if (FCondExpWhere != nullptr) FCondExpWhere->Traverse(visit, nullptr, true);
    if (FCondExpHaving != nullptr) FCondExpHaving->Traverse(visit, nullptr, true);
    if (FTableRefList != nullptr) FTableRefList->Traverse(visit, nullptr, true);
    fHasNestedQuery = nested ? 1 : 0;
  }
  return fHasNestedQuery == 0;
}

// ---------------------------------------------------------------------------
// The result table kept between executions

TzdSqlTableProxy* TzdSqlSELECT::TakeKeptResult(TzdSqlContext* aContext) {
  TTablePtr kept(std::exchange(fKeptResult, nullptr));
  const TzdSqlTableProxy* countedTable = std::exchange(fKeptRowsTable, nullptr);
  if (kept == nullptr) return nullptr;
  // The same test ExecuteCore makes before it keeps the binding: the
  // table's columns are those of the binding it was made under.
  if (!Bound || !fKeptBinding || aContext->ExecDirect || RequestLive || fKeptGeneration < 0 ||
      StructureGeneration() != fKeptGeneration) {
    return nullptr;
  }
  // Inside the caller's transaction the refill would be part of it, and
  // its rollback would give a cursor handed out in it the rows of an
  // earlier run: such a run fills a table of its own.
  if (GetDatabase()->InTransaction()) return nullptr;
  // Only the node's own cursor may be left on the table: a caller still
  // reading the last result keeps it, and this execution makes another.
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(kept->GetCursor());
  if (cursor == nullptr || cursor->GetRootTable()->GetTreeCursorCount() != 1) return nullptr;
  kept->SetLeaveCursorOpen(false);
  fKeptRowsTable = countedTable;
  return kept.release();
}

TzdAbstractCursor* TzdSqlSELECT::KeepResult(TzdSqlTableProxy* aResult) {
  TzdSqlAbstractCursor* current = aResult->GetCursor();
  auto* writer = dynamic_cast<TzdServerTableCursor*>(current);
  if (writer == nullptr) return nullptr;
  // The next execution empties the table row by row (EmptyForRefill): past
  // some rows that costs more than a new table does.
  const int64_t rows = aResult->GetRecordCount();
  if (rows > kKeptResultRows) return nullptr;
  TzdAbstractCursor* second = nullptr;
  if (current->sbcDuplicate(omReadWrite, second, true) != 0 || second == nullptr) return nullptr;
  TzdSqlAbstractCursor* callers = nullptr;
  try {
    callers = aResult->ExchangeCursor(static_cast<TzdSqlAbstractCursor*>(second));
  } catch (...) {
    // The proxy is as it was: the result goes as it would without keeping.
    zdFree(second);
    return nullptr;
  }
  // The node's new cursor refills the table from now on.
  if (auto* next = dynamic_cast<TzdServerTableCursor*>(second)) writer->stcHandRefillTo(*next);
  aResult->SetLeaveCursorOpen(false);
  aResult->SetOwner(this);
  fKeptResult = aResult;
  fKeptRowsTable = aResult;
  fKeptRows = rows;
  return callers;
}

void TzdSqlSELECT::FreeKeptResult() {
  TzdSqlTableProxy* kept = std::exchange(fKeptResult, nullptr);
  fKeptRowsTable = nullptr;
  if (kept == nullptr) return;
  kept->SetLeaveCursorOpen(false);
  zdFree(kept);
}

// ---------------------------------------------------------------------------
// The result table

TzdSqlFieldDefList* TzdSqlSELECT::BuildResultFieldDefs(TzdSqlContext* aContext) {
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(zdCreate<TzdSqlFieldDefList>());
  FOrderByScope->Clear();
  TzdColumnList* columns = GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdColumn* column = columns->GetColumn(i);
    TzdSqlSimpleExpression* expression = ColumnExpression(columns, i);
    if (expression->IsNullLiteral()) {
      throw EzdInternalSQLException(u"NULL must be cast to a specific type in this context");
    }
    const TzdFieldType type = expression->GetType(aContext);
    TzdLocaleDescriptor* locale = zdSqlCopyLocaleDesc(expression->GetLocaleDesc(aContext));
    defs->AddField(column->GetName(), u"", type, expression->GetSize(aContext), expression->GetDecimals(aContext), 0,
                   0, false, dtNull, TzdVariant::Null(), column->GetHidden(), locale,
                   expression->IsAggregateExpression(false), expression);
    zdSqlAddOrderScopeColumn(FOrderByScope.get(), i, expression);
  }
  return defs.release();
}

TzdSqlTableProxy* TzdSqlSELECT::PrepareResultTable(TzdSqlContext* aContext, TzdSqlTableProxy* aReuseTable,
                                                   bool& aMustEmpty) {
  aMustEmpty = false;
  TTablePtr reuse(aReuseTable);
  TzdColumnList* columns = GetColumns();
  if (columns->Count() == 0) throw EzdInternalSQLException(u"Query has no result columns.");
  if (reuse != nullptr) {
    bool fits = reuse->GetIsTemp() && reuse->FieldCount() == columns->Count();
    for (int32_t i = 0; fits && i < columns->Count(); ++i) {
      fits = reuse->FieldNC(i)->GetType() == ColumnExpression(columns, i)->GetType(aContext);
    }
    const bool counted = std::exchange(fKeptRowsTable, nullptr) == reuse.get();
    if (fits) {
      aMustEmpty = counted ? fKeptRows > 0 : reuse->GetRecordCount() > 0;
      return reuse.release();
    }
    if (reuse->GetOwner() != this) reuse.release();
    reuse.reset();
    HaveData = false;
  }
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(BuildResultFieldDefs(aContext));
  TzdSqlTableProxy* result = GetDatabase()->CreateTemporaryTableWithoutIndex(this, *defs);
  result->SetIsTemp(true);
  return result;
}

void TzdSqlSELECT::MakeRowBuilder(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aRebuildColumns) {
  if (FRowBuilder == nullptr) {
    FRowBuilder.reset(zdCreate<TzdSqlRowBuilder>(aContext, this, nullptr, GetDatabase(), GetParentBlock(),
                                                 FCondExpWhere.get(), GetCopyBlobs(), IsSelection()));
    for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
      TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
      TzdSqlTableProxy* table = entry->GetTable();
      if (table == nullptr && entry->TableExp != nullptr) {
        table = entry->TableExp->GetResultTable(aContext, true);
        entry->SetTable(table, false);
      }
      FRowBuilder->AddSource(table);
    }
    aRebuildColumns = true;
  }
  if (!aRebuildColumns) return;
  FRowBuilder->ClearColumnList();
  TzdColumnList* columns = GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdSqlSimpleExpression* expression = ColumnExpression(columns, i);
    TzdSqlFieldProxy* field = nullptr;
    if (expression->IsField(aContext, field) && field != nullptr) {
      FRowBuilder->AddColumnField(field, aResult->FieldC(i));
    } else {
      FRowBuilder->AddColumnExpression(expression, aResult->FieldC(i));
    }
  }
}

// ---------------------------------------------------------------------------
// BuildResult

TzdSqlTableProxy* TzdSqlSELECT::BuildResult(TzdSqlContext* aContext, bool aFullRun, bool aProbe,
                                            TzdSqlTableProxy* aReuseTable, int64_t& aRecordsRead) {
  TzdSqlNestingGuard nesting;
  if (dynamic_cast<TzdSqlCPExists*>(GetParent()) != nullptr) aProbe = true;
  AddHiddenOrderColumns();
  // Live results: a second cursor over the base table instead of a copy.
  if (RequestLive && !IsNestedStatement()) {
    TzdSqlTableProxy* live = nullptr;
    if (TryLiveResult(aContext, live)) {
      if (TzdSqlBlock* block = GetParentBlock()) block->LogNormal(u"Result is live");
      FreeIfOwned(aReuseTable, this);
      HaveData = true;
      return live;
    }
  }
  RequestLive = false;
  const bool reused = aReuseTable != nullptr;
  bool mustEmpty = false;
  TTablePtr result(PrepareResultTable(aContext, aReuseTable, mustEmpty));
  // The paths below that do not fill through FillResult empty the table
  // first, in a write of its own.
  auto emptyNow = [&] {
    if (mustEmpty) EmptyForRefill(result.get());
    mustEmpty = false;
  };
  bool produce = true;
  if (FCondExpWhere != nullptr && FCondExpWhere->HasStaticValue(aContext)) {
    produce = FCondExpWhere->AsBoolean(aContext) == tsbTrue;
  }
  // A subquery asked for its type only gets its columns and no row.
  if (!produce || (!aFullRun && IsSelection())) {
    emptyNow();
    HaveData = true;
    return result.release();
  }
  MakeRowBuilder(aContext, result.get(), !reused || FRowBuilder == nullptr);
  // Under IN the rows only answer whether a value is among them (the
  // predicate scans them, or sorts a held result once in memory): neither
  // their order nor their duplicates matter, unless TOP picks among them.
  // A correlated IN fills its result once per outer row, so a copy here
  // would cost a new table each time.
  const bool membership = dynamic_cast<TzdSqlInSub*>(GetParent()) != nullptr && !FSpecialInSubquery;
  bool indexWasSet = false;
  // Nothing has described the order index for this run's result yet.
  fFilledOrderDictionary = nullptr;
  const bool distinct = (FDistinct || FSpecialInSubquery) && aFullRun && (!membership || GetLimitInt() >= 0);
  const bool needCopy = distinct && DistinctNeedsCopy(aContext, indexWasSet);
  if (distinct && needCopy) emptyNow();
  if (distinct && needCopy && IterateIndexKeys(aContext, result.get(), aProbe)) {
    // One pass over an index's keys gave one row per key.
  } else {
    // The distinct rows are kept while the rows are made: the result then
    // holds them alone, in the order the copy below would give.
    std::unique_ptr<TzdSqlDistinctRows> distinctRows;
    if (needCopy) distinctRows = TzdSqlDistinctRows::For(aContext, result.get(), kDistinctRowsBudget);
    FillResult(aContext, result.get(), aProbe, needCopy, aRecordsRead, std::exchange(mustEmpty, false),
               distinctRows.get());
    if (needCopy && (distinctRows == nullptr || !distinctRows->Complete())) {
      TakeOver(result.get(),
               result->CopyUnique(aContext, this, true, GetCopyBlobs(), true, IsView(), indexWasSet));
    }
    if (needCopy && aProbe && result->GetRecordCount() > 2) {
      // The probe asks for two distinct rows at most, counted once the
      // duplicates are gone.
      TakeOver(result.get(), result->CopyLimited(this, 2, 0, GetCopyBlobs(), IsView()));
    }
  }
  if (dynamic_cast<TzdSqlCPMatch*>(GetParent()) != nullptr) {
    // MATCH looks the value up through the copy's index.
    TakeOver(result.get(), result->CopySortedOnAllFields(this));
  } else {
    if (FRowBuilder != nullptr && result->GetCurIndex() != kzdSqlUnknownIndex &&
        result->GetCurrentIndexIndex() != FRowBuilder->fCheckedIndex) {
      FRowBuilder->SortedState = ssUnordered;
    }
    // The fill described the order index for this very result: the sort
    // compares the kept index with that description instead of a new one,
    // unless a copy has since replaced the result's table.
    const TzdIndexDescriptor* built =
        FRowBuilder != nullptr && fFilledOrderDictionary != nullptr && !needCopy && !aProbe &&
                fFilledOrderDictionary == result->GetCursor()->GetDictionary()
            ? FRowBuilder->GetOrderByDescriptor()
            : nullptr;
    SortResult(aContext, result.get(), built);
    TzdSqlTableProxy* top = result.release();
    ApplyTop(aContext, top);
    result.reset(top);
  }
  NumberSystemRows(result.get());
  HaveData = true;
  return result.release();
}

void TzdSqlSELECT::AddHiddenOrderColumns() {
  if (FOrderList == nullptr) return;
  TzdColumnList* columns = GetColumns();
  std::vector<std::u16string> hidden = HiddenOrderColumns();
  if (hidden.empty()) return;
  if (FDistinct) {
    throw EzdInternalSQLException(u"For DISTINCT queries, ORDER BY can list only items present in the selection list");
  }
  for (const std::u16string& name : hidden) {
    std::u16string table;
    std::u16string field = name;
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) {
      table = name.substr(0, dot);
      field = name.substr(dot + 1);
    }
    // The hidden column's expression is the column list's own (freed with
    // the list).
    auto* expression = zdCreate<TzdSqlSimpleExpression>(this);
    TzdSqlTerm* term = expression->AddTerm(zdCreate<TzdSqlTerm>(expression));
    auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
    auto* ref = zdCreate<TzdSqlFieldRef>(factor);
    ref->SetTableNameStr(table);
    ref->SetFieldNameStr(field);
    factor->SetFieldRef(ref);
    columns->AddColumn(name, expression, true);
  }
}

// Duplicates need not be removed afterwards when one table's unique key
// covers the output (NULL keys counting as unique for a rewritten DISTINCT).
bool TzdSqlSELECT::DistinctNeedsCopy(TzdSqlContext* aContext, bool& aIndexWasSet) {
  aIndexWasSet = false;
  if (FRowBuilder == nullptr || TablesReferencedByOrder->Count() != 1) return true;
  TzdSqlTableProxy* table = TablesReferencedByOrder->GetItem(0)->GetTable();
  if (table == nullptr || table->GetIsTemp()) return true;
  TzdColumnList* columns = GetColumns();
  TzdSqlStringArray names;
  std::vector<TzdSqlFieldProxy*> fields;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdSqlFieldProxy* field = nullptr;
    if (!ColumnExpression(columns, i)->IsField(aContext, field) || field == nullptr ||
        field->GetOwnerTable() != table) {
      return true;
    }
    names.push_back(field->Name());
    fields.push_back(field);
  }
  if (table->HasUniqueKeyOn(names, FSpecialDistinct)) {
    FRowBuilder->LogVerbose(u"*** Distinct query");
    return false;
  }
  if (FSpecialInSubquery) {
    TzdSqlStringArray refs;
    const std::u16string index = table->IndexOnFields(fields, false, false, false, refs, false);
    if (!index.empty()) {
      table->SetIndex(index);
      aIndexWasSet = true;
    }
  }
  return true;
}

void TzdSqlSELECT::FillResult(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aProbe, bool aDeferLimit,
                              int64_t& aRecordsRead, bool aEmptyFirst, TzdSqlDistinctRows* aDistinct) {
  TzdSqlRowBuilder* builder = FRowBuilder.get();
  builder->SetTargetTable(aResult);
  // The store lives for this fill only.
  TzdSqlRowSinkScope sink(builder, nullptr);
  if (aDistinct != nullptr) builder->RowSink = [aDistinct](const uint8_t* aRecord) { return aDistinct->Offer(aRecord); };
  // A top-level run either keeps its binding, and the builder with it, or
  // frees both when it ends (ExecuteCore).
  builder->PlanOutlivesRun = fTopLevelRun;
  builder->LimitDependsOnMatchingSort = FOrderList != nullptr;
  builder->Limit = -1;
  builder->LimitStart = 0;
  // With duplicates removed afterwards the builder must not stop early:
  // the first rows may all be one value. TOP and the probe are applied to
  // the distinct rows instead.
  if (!aDeferLimit) {
    if (aProbe) {
      builder->Limit = 2;
    } else if (GetLimitInt() >= 0 && !FLimitPercent) {
      builder->Limit = GetLimitInt();
      builder->LimitStart = FLimitStart < 1 ? 0 : FLimitStart - 1;
    }
  }
  // The requested order lets the builder read a source in a matching
  // index order, so that the sort can be skipped.
  const bool ordered = FOrderList != nullptr && !FDistinct;
  fFilledOrderDictionary = ordered ? aResult->GetCursor()->GetDictionary() : nullptr;
  // The order index the last fill gave this builder serves again for a
  // result of the same dictionary: the builder lives only as long as its
  // binding, and only this function gives it an order index of this node's
  // (the other setters clear fOrderBuilt or set none).
  const bool builtStill = ordered && fOrderBuilt != nullptr && builder == fOrderBuiltBuilder &&
                          builder->GetOrderByDescriptor() == fOrderBuilt &&
                          fFilledOrderDictionary == fOrderBuiltDictionary;
  if (!builtStill) {
    fOrderBuilt = nullptr;
    builder->SetOrderByDescriptor(ordered ? BuildOrderByIndex(fFilledOrderDictionary) : nullptr);
    if (ordered) {
      fOrderBuilt = builder->GetOrderByDescriptor();
      fOrderBuiltBuilder = builder;
      fOrderBuiltDictionary = fFilledOrderDictionary;
    }
  }
  builder->OrderByScope = ordered ? FOrderByScope.get() : nullptr;
  builder->ContainsSearch = FCondExpWhere != nullptr ? FCondExpWhere->GetContainsPrimary() : nullptr;
  if (builder->ContainsSearch != nullptr && TablesReferencedByOrder->Count() > 1) {
    throw EzdInternalSQLException(u"CONTAINS search on multi-table queries is not currently supported");
  }
  TzdSqlFillTransaction transaction(GetDatabase());
  TzdSqlRefill refill(aResult, aEmptyFirst);
  TzdSqlBatchPost batch(aResult);
  int32_t read = 0;
  builder->Execute(aContext, GetUseIndexes(), TzdSqlRowBuilderCallback(), jmNone, nullptr, read);
  if (aDistinct != nullptr) aDistinct->Flush();
  batch.Finish();
  refill.Finish();
  transaction.Commit();
  refill.Committed();
  aRecordsRead += read;
}

void TzdSqlSELECT::ApplyTop(TzdSqlContext* /*aContext*/, TzdSqlTableProxy*& aResult) {
  const int32_t limit = GetLimitInt();
  if (limit < 0) return;
  if (FRowBuilder != nullptr && FRowBuilder->Limit == limit && !FLimitPercent) return;
  const int64_t n = aResult->GetRecordCount();
  const int64_t m = FLimitPercent ? static_cast<int64_t>(limit) * n / 100 : limit;
  const int64_t s = FLimitStart;
  if (s >= 0 && n < s) {
    EmptyForRefill(aResult);
    return;
  }
  if (s <= 1 && m >= n) return;
  int64_t begin = 0;
  if (s > 1) {
    aResult->First();
    begin = s - 1;
  }
  TakeOver(aResult, aResult->CopyLimited(this, m, begin, GetCopyBlobs(), IsView()));
}

void TzdSqlSELECT::NumberSystemRows(TzdSqlTableProxy* aResult) {
  if (fNumbersRows < 0) {
    TzdColumnList* columns = GetColumns();
    fNumbersRows = columns->Count() > 0 && IsSystemRowColumn(ColumnExpression(columns, 0)) ? 1 : 0;
  }
  if (fNumbersRows == 0) return;
  TzdSqlFillTransaction transaction(GetDatabase());
  int32_t number = 0;
  for (bool row = aResult->First(); row; row = aResult->Next()) {
    aResult->FieldC(0)->SetValue(TzdVariant::LongWord(static_cast<uint32_t>(++number)), false, false);
    const uint32_t code = aResult->Update();
    if (code != 0) throw EzdSqlException(code);
  }
  transaction.Commit();
}

// ---------------------------------------------------------------------------
// The result held between calls (derived tables and subqueries)

void TzdSqlSELECT::EnsureResult(TzdSqlContext* aContext, bool aNeedData, bool aProbe) {
  TzdSqlUseGuard use(this);
  TzdSqlTableProxy* reuse = nullptr;
  // The held result of a subquery also goes when another execution asks (a
  // new context, or a new generation of it): the tables may have changed
  // since. A derived table has its refresher for that.
  const bool stale = IsSelection() && (aContext != FLastContext ||
                                       (aContext != nullptr && aContext->Generation != FLastGeneration));
  if (aNeedData && FResultTable != nullptr && (!HaveData || stale || Volatile(aContext))) {
    if (FResultTable->GetOwner() == this) reuse = FResultTable;
    FResultTable = nullptr;
    HaveData = false;
    for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
      TablesReferencedByOrder->GetItem(i)->Refresh(aContext);
    }
  }
  TTablePtr reused(reuse);
  if (!Bound) Bind(aNeedData, aContext);
  if (FResultTable != nullptr) return;
  int64_t read = 0;
  FResultTable = ExecuteCore(aContext, aNeedData, aProbe, reused.release(), read);
  ++fResultGeneration;
  HaveData = aNeedData;
  if (aNeedData) {
    FLastContext = aContext;
    FLastGeneration = aContext != nullptr ? aContext->Generation : 0;
    FLastRecordsRead = aContext != nullptr ? aContext->RecordsRead : -1;
  }
}

TzdSqlTableProxy* TzdSqlSELECT::GetResultTable(TzdSqlContext* aContext, bool aNeedData) {
  if (!GetTargetTablestr().empty()) throw EzdInternalSQLException(u"\"INTO\" cannot be used in this context");
  EnsureResult(aContext, aNeedData, false);
  return FResultTable;
}

bool TzdSqlSELECT::IsCorrelatedSubquery(TzdSqlContext* aContext) {
  if (!Bound) Bind(true, aContext);
  return FIsDependent;
}

bool TzdSqlSELECT::DependsOn(TzdSqlTableProxy* aTable, TzdSqlContext* aContext) {
  TzdSqlUseGuard use(this);
  if (!Bound) Bind(true, aContext);
  if ((FCondExpWhere != nullptr && FCondExpWhere->DependsOn(aContext, aTable)) ||
      (FCondExpHaving != nullptr && FCondExpHaving->DependsOn(aContext, aTable)))
    return true;
  // A correlated column may also stand in the select list only.
  for (int32_t i = 0; FSelectionList != nullptr && i < FSelectionList->GetCount(); ++i) {
    TzdSqlSelection* item = FSelectionList->GetSelection(i);
    if (item != nullptr && item->GetSimpleExpression() != nullptr &&
        item->GetSimpleExpression()->DependsOn(aContext, aTable))
      return true;
  }
  return false;
}

std::function<void(TzdSqlContext*)> TzdSqlSELECT::GetRefresh() {
  if (!FIsDependent && !IsInsideRoutineOrLoop()) return {};
  return [this](TzdSqlContext* aContext) {
    if (HaveData && aContext != nullptr && aContext == FLastContext && aContext->Generation == FLastGeneration &&
        aContext->RecordsRead == FLastRecordsRead) {
      return;
    }
    HaveData = false;
    EnsureResult(aContext, true, false);
    HaveData = true;
  };
}

// ---------------------------------------------------------------------------
// Index iteration

bool TzdSqlSELECT::FindIterationIndex(TzdSqlContext* aContext, TzdSqlFieldDefList* /*aFieldDefs*/,
                                      TzdIndexDescriptor*& aIndex, TzdSqlTableProxy*& aBaseTable,
                                      TzdBaseKeyEngine*& aKeyEngine, std::u16string& aIndexName,
                                      int32_t& aIndexIndex) {
  aIndex = nullptr;
  aBaseTable = nullptr;
  aKeyEngine = nullptr;
  aIndexName.clear();
  aIndexIndex = -1;
  if (TablesReferencedByOrder->Count() != 1 || FCondExpWhere != nullptr || FCondExpHaving != nullptr) return false;
  if (FRowBuilder != nullptr) FRowBuilder->LogVerbose(u"Looking for index to iterate grouping");
  TzdSqlTableProxy* table = TablesReferencedByOrder->GetItem(0)->GetTable();
  if (table == nullptr || table->GetIsTemp() || dynamic_cast<TzdServerTableCursor*>(table->GetCursor()) == nullptr) {
    return false;
  }
  // Every output column a plain field of the table: the key gives them all.
  TzdColumnList* columns = GetColumns();
  std::vector<TzdSqlFieldProxy*> fields;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdSqlFieldProxy* field = nullptr;
    if (!ColumnExpression(columns, i)->IsField(aContext, field) || field == nullptr ||
        field->GetOwnerTable() != table) {
      return false;
    }
    fields.push_back(field);
  }
  TzdSqlStringArray refs;
  const std::u16string name = table->IndexOnFields(fields, false, false, false, refs, false);
  if (name.empty()) {
    if (FRowBuilder != nullptr) FRowBuilder->LogVerbose(u"No current index found");
    return false;
  }
  TzdIndexDups dups = idNone;
  bool filtered = false;
  int32_t keyFields = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  table->GetIndexProperties(name, dups, filtered, keyFields, segments, constraint);
  if (filtered) return false;
  TzdMainIndicesDescriptor* indices = table->GetCursor()->GetTableDescriptor()->GetIndicesDescriptor();
  TzdIndexDescriptor* index = nullptr;
  for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount() && index == nullptr; ++i) {
    if (zdSqlSameName(indices->GetIndexDescriptor(i)->GetName(), name)) index = indices->GetIndexDescriptor(i);
  }
  if (index == nullptr || dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor()) == nullptr) return false;
  std::unique_ptr<TzdCompKeyEngine, TzdFreeDeleter> engine(zdCreate<TzdCompKeyEngine>(index->GetKeyDescriptor()));
  // Values are read back from the key: every key field used must hold the
  // field as the record does (a collated text key holds sort bytes).
  for (size_t i = 0; i < fields.size(); ++i) {
    const TzdCompositeKeyFieldEngine* part = engine->GetKeyFieldEngine(static_cast<int32_t>(i));
    if (part == nullptr || !part->GetKeySameAsRecordFormat()) return false;
  }
  aIndex = index;
  aBaseTable = table;
  aKeyEngine = engine.release();
  aIndexName = name;
  aIndexIndex = 0;
  if (FRowBuilder != nullptr) FRowBuilder->LogNormal(u"Using index \"" + name + u"\" to iterate.");
  return true;
}

// One row per distinct key of an index over the output columns: no record
// is read. The key's leading fields are compared over the output columns
// only.
bool TzdSqlSELECT::IterateIndexKeys(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aProbe) {
  if (IsInsideRoutineOrLoop() || FHaveAggregates) return false;
  TzdIndexDescriptor* index = nullptr;
  TzdSqlTableProxy* base = nullptr;
  TzdBaseKeyEngine* rawEngine = nullptr;
  std::u16string name;
  int32_t indexIndex = -1;
  if (!FindIterationIndex(aContext, nullptr, index, base, rawEngine, name, indexIndex)) return false;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> engine(rawEngine);
  // The builder does not run: no limit of an earlier run may count as
  // applied.
  if (FRowBuilder != nullptr) FRowBuilder->Limit = -1;
  TzdColumnList* columns = GetColumns();
  const int32_t lastField = columns->Count();
  const std::u16string previous = base->GetCurIndex();
  base->SetIndex(name);
  OldIteratorValue.assign(static_cast<size_t>(engine->GetKeyLength()) + 4, 0);
  fIsUniqueKeyIteration = true;
  int64_t written = 0;
  const uint8_t* savedValues = aContext->fIteratorValues;
  void* savedData = aContext->fIteratorData;
  auto writeRow = [&]() {
    aContext->fIteratorData = engine.get();
    aContext->fIteratorValues = OldIteratorValue.data();
    aResult->Insert();
    for (int32_t i = 0; i < lastField; ++i) {
      TzdVariant value;
      ColumnExpression(columns, i)->GetValue(aContext, value);
      if (value.IsNull()) {
        aResult->FieldC(i)->SetFieldToNull();
      } else {
        aResult->FieldC(i)->SetValue(value, false, false);
      }
    }
    aContext->fIteratorData = savedData;
    aContext->fIteratorValues = savedValues;
    aResult->Post(false);
    ++written;
  };
  try {
    TzdSqlFillTransaction transaction(GetDatabase());
    TzdSqlBatchPost batch(aResult);
    base->IterateIndex(
        [&](void*, int64_t, const void* aKey) {
          if (fIsUniqueKeyIteration) {
            fIsUniqueKeyIteration = false;
          } else if (engine->CompareKey(OldIteratorValue.data(), aKey, lastField, 0) != 0) {
            writeRow();
            if (aProbe && written >= 2) return false;
          } else {
            return true;
          }
          std::memcpy(OldIteratorValue.data(), aKey, engine->GetKeyLength());
          return true;
        },
        nullptr);
    if (!fIsUniqueKeyIteration && !(aProbe && written >= 2)) writeRow();
    batch.Finish();
    transaction.Commit();
  } catch (...) {
    aContext->fIteratorData = savedData;
    aContext->fIteratorValues = savedValues;
    if (previous != kzdSqlUnknownIndex) base->SetIndex(previous);
    throw;
  }
  if (previous != kzdSqlUnknownIndex) base->SetIndex(previous);
  if (FRowBuilder != nullptr) FRowBuilder->SortedState = ssUnordered;
  return true;
}
