// Aggregates of a SELECT without GROUP BY: the record count, aggregates on
// the fly while the rows are read (one row read for MIN or MAX through a
// matching index), or through a table of the aggregates' arguments; see
// zdsqlTableExp_SelectGroup.h.
#include <memory>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

constexpr int32_t kSourceTimeoutRows = 1024;

TzdSqlSimpleExpression* ColumnExpression(TzdColumnList* aColumns, int32_t aIndex) {
  return static_cast<TzdSqlSimpleExpression*>(aColumns->GetColumn(aIndex)->GetInfo());
}

bool IsIntegerType(TzdFieldType aType) { return (aType >= zdtByte && aType <= zdtAutoInc) || aType == zdtRecRev; }

void FreeIfOwned(TTablePtr& aTable, TzdObject* aOwner) {
  if (aTable != nullptr && aTable->GetOwner() != aOwner) aTable.release();
  aTable.reset();
}

// The aggregate an expression consists of: one term of one aggregate
// factor, unsigned ("-COUNT(*)" is an expression over the count).
TzdSqlAggregate* SoleAggregate(TzdSqlSimpleExpression* aExpression) {
  if (aExpression == nullptr || aExpression->GetTermCount() != 1) return nullptr;
  TzdSqlTerm* term = aExpression->GetTerm(0);
  if (term->GetFactorCount() != 1) return nullptr;
  auto* factor = dynamic_cast<TzdSqlFacAgg*>(term->GetFactor(0));
  return factor != nullptr && !factor->GetUnaryMinus() ? factor->GetAggregate() : nullptr;
}

// One unsigned aggregate without DISTINCT over a plain column reference,
// or COUNT(*).
bool IsAggregateOfColumn(TzdSqlSimpleExpression* aExpression) {
  TzdSqlAggregate* aggregate = SoleAggregate(aExpression);
  if (aggregate == nullptr) return false;
  TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
  if (argument == nullptr) return true;
  if (argument->GetTermCount() != 1) return false;
  TzdSqlTerm* term = argument->GetTerm(0);
  if (term->GetFactorCount() != 1) return false;
  auto* column = zdSqlExactCast<TzdSqlFacColumn>(term->GetFactor(0));
  return column != nullptr && !column->GetUnaryMinus();
}

// "singlecolumnindex": one key field over aField, found by its name.
TzdIndexDescriptor* SingleFieldIndexDescriptor(TzdSqlFieldProxy* aField, bool aDescending) {
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
      TzdIndexDescriptor::CreateStandalone(0, u"singlecolumnindex", 0, nullptr));
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  TzdKeyFieldDescriptor* part = key->Add(0);
  part->SetAscend(!aDescending);
  // MIN and MAX skip NULLs, so they may sit at either end: as the lowest
  // value, an ascending index serves both directions.
  part->SetNullBehaviour(nbAsAscend);
  part->GetCustomStrings().Add(u"Name=" + aField->Name());
  if (const TzdLocaleDescriptor* locale = aField->GetLocaleDesc()) {
    TzdLocaleDescriptor* own = part->AddLocaleDescriptor();
    own->SetLocale(locale->GetLocale());
    own->SetFlags(locale->GetFlags());
  }
  return index.release();
}

// The WHERE's single term holds a comparison of aField with a value: a row
// that passes has aField not NULL.
bool WhereComparesField(TzdSqlContext* aContext, TzdSqlCondExp* aWhere, TzdSqlTableProxy* aTable,
                        TzdSqlFieldProxy* aField) {
  if (aWhere == nullptr || aWhere->GetCondTermCount() != 1) return false;
  TzdSqlCondTerm* term = aWhere->GetCondTerm(0);
  for (int32_t i = 0; i < term->GetCondFactorCount(); ++i) {
    TzdSqlFieldProxy* field = nullptr;
    TzdSqlRelOp op = roNone;
    TzdSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    if (!zdSqlFactorIsRelationTo(aContext, term->GetCondFactor(i), aTable, field, op, arg, sameCase, nullTest))
      continue;
    if (field == aField && !nullTest && op != roNE && zdSqlIsIndexableRelOp(op)) return true;
  }
  return false;
}

// Empties a kept output table so that its refill reads back in the order
// it is written.
void EmptyForRefill(TzdSqlTableProxy* aTable) {
  if (const uint32_t code = zdSqlEmptyInCreationOrder(aTable); code != 0) throw EzdSqlException(code);
}

}  // namespace

TzdSqlTableProxy* TzdSqlSelectGrouping::RunAggregated(bool aFullRun, TzdSqlTableProxy* aReuseTable,
                                                      int64_t& aRecordsRead) {
  TTablePtr reuse(aReuseTable);
  fSelect->RequestLive = false;
  TTablePtr result;
  if (IsCountAll()) {
    fSelect->TablesReferencedByOrder->GetItem(0)->Refresh(fContext);
    result.reset(CountAllFastPath(reuse.release()));
  } else {
    if (fSelect->BindingContext == nullptr) fSelect->BindingContext = fContext;
    CollectAggregatesOnce();
    if (fAggregates.empty() && fSelect->FCondExpHaving == nullptr) {
      // Every aggregate of the select list is an enclosing query's, which
      // counts it: this query gives a row per source row, each reading
      // the value.
      return fSelect->BuildResult(fContext, aFullRun, false, reuse.release(), aRecordsRead);
    }
    fSelect->CheckAggregatedSelection(fContext, true);
    EnsureRowBuilder();
    bool pure = true;
    TzdColumnList* columns = fSelect->GetColumns();
    for (int32_t i = 0; i < columns->Count() && pure; ++i) pure = ColumnExpression(columns, i)->IsPureAggregateExpression();
    if (pure) {
      result.reset(AggregatesOnTheFly(aFullRun, reuse.release(), aRecordsRead));
    } else {
      FreeIfOwned(reuse, fSelect);
      result.reset(AggregatesFromSourceTable(aFullRun, aRecordsRead));
    }
  }
  // MATCH looks values up through the sorted copy's index; IN needs no
  // order (see TzdSqlSELECT::BuildResult).
  if (dynamic_cast<TzdSqlCPMatch*>(fSelect->GetParent()) != nullptr) {
    result->TransplantCursorFrom(result->CopySortedOnAllFields(fSelect));
  } else {
    // One row needs no order, but ORDER BY still names its columns (and
    // fails on a name or position that is not there), and TOP 0 or a start
    // past the row leaves none.
    fSelect->ApplyOrderBy(fContext, result.get(), true);
    TzdSqlTableProxy* top = result.get();
    fSelect->ApplyTop(fContext, top);
  }
  return result.release();
}

// The last execution's output table takes this one's rows: the same
// columns of the same types (text of the same size) as a new table would
// have.
bool TzdSqlSelectGrouping::ReuseFits(TzdSqlTableProxy* aTable) {
  TzdColumnList* columns = fSelect->GetColumns();
  if (!aTable->GetIsTemp() || aTable->FieldCount() != columns->Count()) return false;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdSqlSimpleExpression* expression = ColumnExpression(columns, i);
    TzdSqlFieldProxy* field = aTable->FieldNC(i);
    const TzdFieldType type = expression->GetType(fContext);
    if (field->GetType() != type) return false;
    // Text longer than the kept field would be cut.
    if (zdIsInlineTextType(type) && field->GetSize() != expression->GetSize(fContext)) return false;
  }
  return true;
}

// Exactly COUNT(*) over one source, without WHERE or HAVING.
bool TzdSqlSelectGrouping::IsCountAll() {
  if (fSelect->FCondExpWhere != nullptr || fSelect->FCondExpHaving != nullptr) return false;
  if (fSelect->TablesReferencedByOrder->Count() != 1) return false;
  TzdColumnList* columns = fSelect->GetColumns();
  if (columns->Count() != 1) return false;
  TzdSqlAggregate* aggregate = SoleAggregate(ColumnExpression(columns, 0));
  return aggregate != nullptr && aggregate->GetAgFunction() == agCount && aggregate->GetSimpleExpression() == nullptr;
}

// The source's record count, no row read. The column keeps the name the
// other ways of counting give it.
TzdSqlTableProxy* TzdSqlSelectGrouping::CountAllFastPath(TzdSqlTableProxy* aReuseTable) {
  TTablePtr reuse(aReuseTable);
  TzdInternalTableRef* entry = fSelect->TablesReferencedByOrder->GetItem(0);
  TzdSqlTableProxy* source = entry->GetTable();
  if (source == nullptr && entry->TableExp != nullptr) {
    source = entry->TableExp->GetResultTable(fContext, true);
    entry->SetTable(source, false);
  }
  TTablePtr result;
  const bool reused = reuse != nullptr && reuse->GetIsTemp() && reuse->IndexCount() <= 1 &&
                      reuse->FieldCount() == 1 && reuse->FieldNC(0)->GetType() == zdtInt64;
  if (reused) {
    result = std::move(reuse);
  } else {
    FreeIfOwned(reuse, fSelect);
    std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(zdCreate<TzdSqlFieldDefList>());
    defs->AddField(fSelect->GetColumns()->GetColumn(0)->GetName(), u"", zdtInt64, 8, 0, 0, 0, false, dtNull,
                   TzdVariant::Null(), false, static_cast<TzdLocaleDescriptor*>(nullptr), true, nullptr);
    result.reset(fSelect->GetDatabase()->CreateTemporaryTableWithoutIndex(fSelect, *defs));
    result->SetIsTemp(true);
  }
  TzdSqlFillTransaction transaction(fSelect->GetDatabase());
  // The last execution's row is overwritten in place where the server can
  // (one write in place of a delete and an insert), else emptied first.
  TzdSqlRefill refill(result.get(), reused);
  TzdSqlBatchPost batch(result.get());
  result->Insert();
  result->FieldC(0)->SetValue(TzdVariant::Int64(int64_t(source->GetRecordCount())), false, false);
  const uint32_t code = result->Post(false);
  if (code != 0) throw EzdSqlException(code);
  batch.Finish();
  refill.Finish();
  transaction.Commit();
  refill.Committed();
  return result.release();
}

// One field per output column, typed from its own expression; with
// aInt64ForIntegers the integer types widen to Int64.
TzdSqlTableProxy* TzdSqlSelectGrouping::OutputTable(bool aInt64ForIntegers) {
  CheckArgumentTypes();
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(fSelect->BuildResultFieldDefs(fContext));
  for (int32_t i = 0; i < defs->Count(); ++i) {
    TzdSqlFieldDefProxyRec* def = defs->GetField(i);
    if (aInt64ForIntegers && IsIntegerType(def->fdType)) def->fdType = zdtInt64;
    if (def->fdType == zdtBCD || def->fdType == zdtFmtBCD) def->fdUnits = 20 - def->fdDecimals;
  }
  TzdSqlTableProxy* result = fSelect->GetDatabase()->CreateTemporaryTableWithoutIndex(fSelect, *defs);
  result->SetIsTemp(true);
  return result;
}

TzdSqlAggregate* TzdSqlSelectGrouping::SingleMinMax(TzdSqlFieldProxy*& aField) {
  aField = nullptr;
  if (fAggregates.size() != 1 || fSelect->TablesReferencedByOrder->Count() != 1) return nullptr;
  TzdSqlAggregate* aggregate = fAggregates[0];
  if (aggregate->GetAgFunction() != agMin && aggregate->GetAgFunction() != agMax) return nullptr;
  TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
  TzdSqlFieldProxy* field = nullptr;
  if (argument == nullptr || !argument->IsField(fContext, field) || field == nullptr) return nullptr;
  if (field->GetOwnerTable() != fSelect->TablesReferencedByOrder->GetItem(0)->GetTable()) return nullptr;
  aField = field;
  return aggregate;
}

TzdSqlTableProxy* TzdSqlSelectGrouping::AggregatesOnTheFly(bool aFullRun, TzdSqlTableProxy* aReuseTable,
                                                           int64_t& aRecordsRead) {
  TTablePtr result(aReuseTable);
  const bool reused = result != nullptr && ReuseFits(result.get());
  if (!reused) {
    FreeIfOwned(result, fSelect);
    result.reset(OutputTable(false));
  }
  if (!aFullRun) {
    if (reused && result->GetRecordCount() > 0) {
      TzdSqlFillTransaction transaction(fSelect->GetDatabase());
      EmptyForRefill(result.get());
      transaction.Commit();
    }
    return result.release();
  }
  const bool keysOnly = CountsKeysOnly();
  // The one table the rows come from: an argument that is a plain column
  // of it is read from its field.
  TzdSqlTableProxy* rowSource = fSelect->TablesReferencedByOrder->Count() == 1
                                    ? fSelect->TablesReferencedByOrder->GetItem(0)->GetTable()
                                    : nullptr;
  for (TzdSqlAggregate* aggregate : fAggregates)
    // Under keysOnly a COUNT of a column counts the rows: the WHERE keeps
    // only rows whose column is not NULL.
    aggregate->CreateCounter(keysOnly ? nullptr : aggregate->GetSimpleExpression(), fContext, rowSource);
  fCountersMade = true;
  TzdSqlRowBuilder* builder = fSelect->FRowBuilder.get();
  std::unique_ptr<TzdSqlOrderByScope, TzdFreeDeleter> scope;
  std::vector<TzdSqlFieldProxy*> readFields;
  PlanAggregateRun(builder, keysOnly, scope, readFields);
  // The last execution's row goes in the fill's own transaction level: one
  // commit per execution.
  TzdSqlFillTransaction transaction(fSelect->GetDatabase());
  {
    // The builder serves other runs of the query: what this run set on it
    // goes whether the run ends or raises.
    struct TUnplan {
      TzdSqlRowBuilder* Builder;
      ~TUnplan() {
        Builder->KeysOnly = false;
        Builder->ReadFields = nullptr;
        Builder->CountsForLimit = nullptr;
        Builder->OrderByScope = nullptr;
        Builder->SetOrderByDescriptor(nullptr);
      }
    } unplan{builder};
    int32_t read = 0;
    builder->Execute(
        fContext, fSelect->GetUseIndexes(),
        [this](void*) {
          for (TzdSqlAggregate* aggregate : fAggregates) aggregate->Update(fContext);
          return true;
        },
        jmNone, nullptr, read);
    aRecordsRead += read;
  }
  if (!reused) RebindHaving();
  RebindOutputColumns();
  // The last execution's row is overwritten in place where the server can
  // (one write in place of a delete and an insert), else emptied first;
  // a HAVING that fails leaves the table empty either way.
  TzdSqlRefill refill(result.get(), reused);
  TzdSqlBatchPost batch(result.get());
  InsertOutputRow(result.get());
  batch.Finish();
  refill.Finish();
  DeleteCounters();
  transaction.Commit();
  refill.Committed();
  return result.release();
}

void TzdSqlSelectGrouping::PlanAggregateRun(TzdSqlRowBuilder* aBuilder, bool aKeysOnly,
                                            std::unique_ptr<TzdSqlOrderByScope, TzdFreeDeleter>& aScope,
                                            std::vector<TzdSqlFieldProxy*>& aReadFields) {
  aBuilder->ClearColumnList();
  aBuilder->SetTargetTable(nullptr);
  // A top-level run keeps its builder with its binding, or frees both when
  // it ends (ExecuteCore): the factor levels and filters planned now serve
  // the next run of the same binding, as for a SELECT's fill.
  aBuilder->PlanOutlivesRun = fSelect->fTopLevelRun;
  aBuilder->Limit = -1;
  aBuilder->LimitStart = 0;
  aBuilder->LimitDependsOnMatchingSort = false;
  aBuilder->SetOrderByDescriptor(nullptr);
  aBuilder->OrderByScope = nullptr;
  aBuilder->ContainsSearch =
      fSelect->FCondExpWhere != nullptr ? fSelect->FCondExpWhere->GetContainsPrimary() : nullptr;
  TzdSqlFieldProxy* field = nullptr;
  if (TzdSqlAggregate* extreme = SingleMinMax(field)) {
    // A matching index gives the answer from its first row whose value is
    // not NULL (the NULLs of an ascending index come first).
    aBuilder->Limit = 1;
    aBuilder->LimitDependsOnMatchingSort = true;
    aBuilder->SetOrderByDescriptor(SingleFieldIndexDescriptor(field, extreme->GetAgFunction() == agMax));
    // Not the order index FillResult may take again.
    fSelect->fOrderBuilt = nullptr;
    aScope.reset(zdCreate<TzdSqlOrderByScope>());
    aScope->AddColumn(field->Name());
    aBuilder->OrderByScope = aScope.get();
    TzdSqlSimpleExpression* argument = extreme->GetSimpleExpression();
    aBuilder->CountsForLimit = [this, argument](void*) {
      TzdVariant value;
      argument->GetValue(fContext, value);
      return !value.IsNull() && !value.IsEmpty();
    };
  }
  aBuilder->KeysOnly = aKeysOnly;
  // Plain columns of the one source as every argument: the rows are read
  // for those fields alone.
  if (!aKeysOnly && ArgumentFields(aReadFields)) aBuilder->ReadFields = &aReadFields;
}

void TzdSqlSelectGrouping::RebindOutputColumns() {
  TzdColumnList* columns = fSelect->GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    // A column that is one aggregate over a plain column or COUNT(*) has
    // nothing to rebind without a grouping table: no comparison, no nested
    // SELECT, its one reference inside the aggregate.
    TzdSqlSimpleExpression* expression = ColumnExpression(columns, i);
    if (fGrouping == nullptr && IsAggregateOfColumn(expression)) continue;
    RebindToGroupingTable(expression);
  }
}

bool TzdSqlSelectGrouping::ArgumentFields(std::vector<TzdSqlFieldProxy*>& aFields) {
  if (fSelect->TablesReferencedByOrder->Count() != 1 || fAggregates.empty()) return false;
  TzdSqlTableProxy* table = fSelect->TablesReferencedByOrder->GetItem(0)->GetTable();
  if (table == nullptr) return false;
  for (TzdSqlAggregate* aggregate : fAggregates) {
    TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
    if (argument == nullptr) continue;
    TzdSqlFieldProxy* field = nullptr;
    if (!argument->IsField(fContext, field) || field == nullptr || field->GetOwnerTable() != table) return false;
    aFields.push_back(field);
  }
  return true;
}

// Every aggregate is a COUNT that needs no field of the row: COUNT(*), or
// COUNT of a column of the one source that the WHERE compares with a
// value (a row that passes has it not NULL). DISTINCT needs the values.
bool TzdSqlSelectGrouping::CountsKeysOnly() {
  if (fSelect->TablesReferencedByOrder->Count() != 1 || fAggregates.empty()) return false;
  TzdSqlTableProxy* table = fSelect->TablesReferencedByOrder->GetItem(0)->GetTable();
  if (table == nullptr) return false;
  for (TzdSqlAggregate* aggregate : fAggregates) {
    if (aggregate->GetAgFunction() != agCount || aggregate->GetDistinct()) return false;
    TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
    if (argument == nullptr) continue;
    TzdSqlFieldProxy* field = nullptr;
    if (!argument->IsField(fContext, field) || field == nullptr || field->GetOwnerTable() != table) return false;
    if (!WhereComparesField(fContext, fSelect->FCondExpWhere.get(), table, field)) return false;
  }
  return true;
}

// The aggregates' arguments are written to a table first and the
// aggregates computed over its fields.
TzdSqlTableProxy* TzdSqlSelectGrouping::AggregatesFromSourceTable(bool aFullRun, int64_t& aRecordsRead) {
  TTablePtr result(OutputTable(true));
  if (!aFullRun) return result.release();
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(zdCreate<TzdSqlFieldDefList>());
  for (size_t j = 0; j < fAggregates.size(); ++j) {
    TzdSqlAggregate* aggregate = fAggregates[j];
    TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
    TzdFieldType type = zdtDouble;
    int32_t size = 0, decimals = 0;
    if (argument != nullptr && aggregate->GetAgFunction() == agAvg) {
      decimals = 2;
    } else if (argument != nullptr) {
      type = argument->GetType(fContext);
      size = argument->GetSize(fContext);
      decimals = argument->GetDecimals(fContext);
    }
    // Named as in the grouping table: the title of MIN('b') holds quotes,
    // which no field name may (the fields are reached by position only).
    defs->AddField(zdSqlAggregateFieldName(aggregate, j), u"", type, size, decimals, 0, 0, false, dtNull,
                   TzdVariant::Null(), false, static_cast<TzdLocaleDescriptor*>(nullptr), true, argument);
  }
  TTablePtr source(fSelect->GetDatabase()->CreateTemporaryTableWithoutIndex(fSelect, *defs));
  source->SetIsTemp(true);
  TzdSqlRowBuilder* builder = fSelect->FRowBuilder.get();
  builder->ClearColumnList();
  for (size_t j = 0; j < fAggregates.size(); ++j) {
    builder->AddColumnExpression(fAggregates[j]->GetSimpleExpression(), source->FieldC(int32_t(j)));
  }
  builder->SetTargetTable(source.get());
  builder->Limit = -1;
  builder->LimitStart = 0;
  builder->LimitDependsOnMatchingSort = false;
  builder->SetOrderByDescriptor(nullptr);
  builder->OrderByScope = nullptr;
  {
    TzdSqlFillTransaction transaction(fSelect->GetDatabase());
    TzdSqlBatchPost batch(source.get());
    int32_t read = 0;
    builder->Execute(fContext, fSelect->GetUseIndexes(), TzdSqlRowBuilderCallback(), jmNone, nullptr, read);
    batch.Finish();
    transaction.Commit();
    aRecordsRead += read;
  }
  TzdSqlFillTransaction transaction(fSelect->GetDatabase());
  for (size_t j = 0; j < fAggregates.size(); ++j) fAggregates[j]->CreateCounter(source->FieldC(int32_t(j)));
  fCountersMade = true;
  int64_t rows = 0;
  for (bool row = source->First(); row; row = source->Next()) {
    if (++rows % kSourceTimeoutRows == 0) zdCheckTimeout();
    for (TzdSqlAggregate* aggregate : fAggregates) aggregate->Update(fContext);
  }
  RebindHaving();
  TzdColumnList* columns = fSelect->GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) RebindToGroupingTable(ColumnExpression(columns, i));
  InsertOutputRow(result.get());
  DeleteCounters();
  transaction.Commit();
  return result.release();
}
