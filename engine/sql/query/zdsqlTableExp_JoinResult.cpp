// Joined tables: the result table, its refresh and unbinding; see
// zdsqlTableExp_Join.h.
#include <algorithm>
#include <limits>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

constexpr const char16_t* kUnit = u"zdsqlTableExp";


TzdSqlOuterJoinMode OuterJoinMode(TzdSqlJoinType aType) {
  switch (aType) {
    case jtLeftOuter:
      return jmLeft;
    case jtRightOuter:
      return jmRight;
    case jtFullOuter:
      return jmFull;
    // Inner, and whatever else is not an outer join, runs without adding unmatched rows.
    default:
      return jmNone;
  }
}

// Gives nil when the owner is absent or is no SELECT. Callers must allow for that:
// CheckAmbiguousSelection then has no select list to test and returns.
TzdSqlSELECT* OwningSelect(TzdSqlNode* aNode) {
  TzdSqlColumnListOwner* owner = aNode->GetOwnerSelect();
  return owner != nullptr && owner->IsSqlSelect() ? static_cast<TzdSqlSELECT*>(owner) : nullptr;
}

// " at line 1, pos 8" without its leading " at ".
std::u16string PositionText(const std::u16string& aLocation) {
  const std::u16string prefix = u" at ";
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The prefix goes because the ambiguity message supplies its own "at".
  return aLocation.rfind(prefix, 0) == 0 ? aLocation.substr(prefix.size()) : aLocation;
}

}  // namespace

TzdSqlTableProxy* TzdSqlJoinTableExp::GetResultTable(TzdSqlContext* aContext) {
  EnsureResultTable(true, aContext);
  return FResultTable;
}

// The result has three states: absent, structure only, and filled. A structure is enough when
// aNeedData is false; when rows are needed, an unfilled table is handed on for reuse, and a filled
// one is left as it is. HaveData tells the last two states apart.
void TzdSqlJoinTableExp::EnsureResultTable(bool aNeedData, TzdSqlContext* aContext) {
  TzdSqlUseGuard use(this);
  DropPendingClose();
  TzdSqlNestingGuard nesting;
  if (!Bound) BindJoin(aContext);
  TzdSqlTableProxy* reuse = nullptr;
  // The table is taken out of FResultTable so that the early return below is not taken and
  // CreateResultTable runs for it.
  if (aNeedData && FResultTable != nullptr && !HaveData) {
    reuse = FResultTable;
    FResultTable = nullptr;
  }
  if (FResultTable != nullptr) return;
  try {
    CreateResultTable(aNeedData, aContext, reuse);
  } catch (...) {
    if (reuse != nullptr && reuse != FResultTable && reuse->GetOwner() == this) reuse->Free();
    FreeResult();
    throw;
  }
  HaveData = aNeedData;
  if (reuse != nullptr && reuse != FResultTable && reuse->GetOwner() == this) reuse->Free();
  if (HaveData) {
    // Marks the state in which the rows were read, taken after the fill so that the fill's own
    // reads are included. RefreshResult compares these three values; -1 stands for a build without
    // a context.
    FLastContext = aContext;
    FLastGeneration = aContext != nullptr ? static_cast<int64_t>(aContext->Generation) : -1;
    FLastRecordsRead = aContext != nullptr ? aContext->RecordsRead : -1;
  }
}

void TzdSqlJoinTableExp::CreateResultTable(bool aNeedData, TzdSqlContext* aContext, TzdSqlTableProxy* aReuse) {
  if (!Bound) BindJoin(aContext);
  int64_t recordsRead = 0;
  BuildResultTable(aNeedData, aContext, aReuse, recordsRead);
}

// Keeps the rows only if the context, its generation and its count of records read are all as they
// were after the last fill. Otherwise clearing HaveData makes EnsureResultTable empty and refill
// the existing table, so a proxy held elsewhere still points to the current result.
void TzdSqlJoinTableExp::RefreshResult(TzdSqlContext* aContext) {
  if (HaveData && FResultTable != nullptr && aContext == FLastContext &&
      (aContext == nullptr ||
       (static_cast<int64_t>(aContext->Generation) == FLastGeneration && aContext->RecordsRead == FLastRecordsRead)))
    return;
  HaveData = false;
  EnsureResultTable(true, aContext);
  HaveData = true;
}

// An empty refresher tells the caller that the rows cannot go stale between evaluations.
// FIsDependent is set while columns are bound, so this must be asked after the bind. The returned
// function captures the join and must not outlive it.
TzdSqlTableRefresher TzdSqlJoinTableExp::GetRefresh() {
  if (!FIsDependent && !IsInsideRoutineOrLoop()) return {};
  return [this](TzdSqlContext* aContext) { RefreshResult(aContext); };
}

bool TzdSqlJoinTableExp::IsInsideRoutineOrLoop() {
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (node->IsRoutineDefinition() || node->IsLoop())
      return true;
  }
  return false;
}

void TzdSqlJoinTableExp::BuildResultTable(bool aNeedData, TzdSqlContext* aContext, TzdSqlTableProxy* aReuse,
                                          int64_t& aRecordsRead) {
  if (aReuse != nullptr) {
    // Old rows go before the refill, which would otherwise append to them. The fields stay, so no
    // new structure is needed.
    aReuse->Empty();
    FResultTable = aReuse;
  } else {
    FResultTable = CreateResultStructure(aContext);
  }
  try {
    // The builder is made once per bind and kept until DoUnbind. The column mapping is redone on
    // each build, because the target table may be a new one.
    if (FRowBuilder == nullptr) CreateRowBuilder(aContext);
    if (!FNatural && FUsingList == nullptr) CheckAmbiguousSelection(aContext);
    MapColumns();
    if (aNeedData) {
      FillResult(aContext, aRecordsRead);
      // Sorting has to follow the fill, since it works on a copy of the finished rows.
      SortResultForPredicate();
    }
  } catch (...) {
    FreeResult();
    throw;
  }
}

// Creates an empty temporary table with one column for each join column, in the same order. Type,
// size and decimals come from the source field or, for a computed column, from its expression.
TzdSqlTableProxy* TzdSqlJoinTableExp::CreateResultStructure(TzdSqlContext* aContext) {
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(zdCreate<TzdSqlFieldDefList>());
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const std::u16string valid = zdSqlToValidTableName(Columns.Get(i));
    std::u16string name = valid;
    // Repeated names get a number, starting at 2, until one is free. Columns ID, ID2, ID become
    // ID, ID2, ID3: the third finds ID and then ID2 taken.
    for (int32_t n = 2; defs->FieldExists(name); ++n) name = valid + zdIntToStr(n);
    const TzdSqlJoinColumnSource& source = ColumnSources.at(static_cast<size_t>(i));
    if (TzdSqlFieldProxy* field = source.Field) {
      const TzdLocaleDescriptor* locale = field->GetLocaleDesc();
      defs->AddField(name, u"", field->GetType(), field->GetSize(), field->GetDecimals(), 0, 0, false, dtNull,
                     TzdVariant::Null(), false, locale, nullptr);
    } else if (TzdSqlSimpleExpression* expr = source.Expression) {
      defs->AddField(name, u"", expr->GetType(aContext), expr->GetSize(aContext), expr->GetDecimals(aContext), 0, 0,
                     false, dtNull, TzdVariant::Null(), false, static_cast<const TzdLocaleDescriptor*>(nullptr),
                     nullptr);
    } else {
      throw EzdInternalSQLException(u"Unexpected node type");
    }
  }
  TzdSqlRootNode* owner = GetOwner();
  zdAssert(owner != nullptr && owner->IsSqlTableExp(), kUnit);
  TzdSqlDatabaseProxy* database = owner->GetDatabase() != nullptr ? owner->GetDatabase() : owner->BindingDatabase();
  if (database == nullptr) throw EzdSqlDatabaseProxyException(u"Database is nil!!");
  TzdSqlTableProxy* result = database->CreateTemporaryTableWithoutIndex(this, *defs);
  for (size_t i = 0; i < ColumnSources.size(); ++i) {
    const TzdSqlJoinColumnSource& source = ColumnSources[i];
    // A computed column has no source field, so the left field of the shared pair decides whether
    // the result column is marked as an exact reference.
    const TzdSqlFieldProxy* exact = source.Field != nullptr ? source.Field : source.LeftFullSlaveField;
    if (exact != nullptr && exact->GetExactReference())
      result->FieldNC(static_cast<int32_t>(i))->SetExactReference(true);
  }
  return result;
}

void TzdSqlJoinTableExp::CreateRowBuilder(TzdSqlContext* aContext) {
  TzdSqlRootNode* owner = GetOwner();
  TzdSqlDatabaseProxy* database = owner->GetDatabase() != nullptr ? owner->GetDatabase() : owner->BindingDatabase();
  FRowBuilder = zdCreate<TzdSqlRowBuilder>(aContext, static_cast<TzdSqlNode*>(OwningSelect(this)), this, database,
                                           owner->GetParentBlock(), GetJoinCondition(), owner->GetCopyBlobs(), false);
  FRowBuilder->AddSource(TL2);
  FRowBuilder->AddSource(TR2);
}

// Without USING and NATURAL a column both sides have must be qualified in
// the select list.
void TzdSqlJoinTableExp::CheckAmbiguousSelection(TzdSqlContext* /*aContext*/) {
  // Without an owning SELECT there are no select items to test, so the join passes.
  TzdSqlSELECT* select = OwningSelect(this);
  TzdSqlSelectionList* items = select != nullptr ? select->GetSelectionList() : nullptr;
  if (items == nullptr) return;
  for (int32_t i = 0; i < items->GetCount(); ++i) {
    TzdSqlNode* item = items->GetItem(i);
    std::vector<TzdSqlFieldRef*> refs;
    // References are gathered first and judged afterwards. The last argument keeps nested queries
    // out, whose names are resolved in their own scope.
    item->Traverse(
        [&refs](TzdSqlNode* aNode, void*) {
          if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode)) refs.push_back(ref);
        },
        nullptr, false);
    for (TzdSqlFieldRef* ref : refs) {
      // A qualifier already names the side, and a reference with arguments is not a plain column.
      // With ID on both sides of A JOIN B, selecting A.ID passes while selecting ID raises.
      if (!ref->GetTableNameStr().empty() || ref->GetArgCount() > 0) continue;
      const std::u16string name = zdSqlUnquote(ref->GetFieldNameStr());
      if (name.empty() || TL2->FieldByName(name) == nullptr || TR2->FieldByName(name) == nullptr) continue;
      throw EzdInternalSQLException(
          u"Ambiguous column reference in selection list: Field \"%s\" in (%s) - TableRef1: %s - TableRef2: %s - at %s",
          {name, zdTrim(item->ToString()), FTableRef1->GetSQLName(), FTableRef2->GetSQLName(),
           PositionText(ref->GetLocationStr())});
    }
  }
}

void TzdSqlJoinTableExp::MapColumns() {
  // The builder outlives a single result, so columns of an earlier mapping must be dropped or they
  // would be there twice, aimed at fields of a table that may be gone.
  FRowBuilder->ClearColumnList();
  for (size_t i = 0; i < ColumnSources.size(); ++i) {
    TzdSqlFieldProxy* target = FResultTable->FieldNC(static_cast<int32_t>(i));
    const TzdSqlJoinColumnSource& source = ColumnSources[i];
    if (source.Field != nullptr) {
      FRowBuilder->AddColumnField(source.Field, target);
    } else {
      FRowBuilder->AddColumnExpression(source.Expression, target);
    }
  }
}

void TzdSqlJoinTableExp::FillResult(TzdSqlContext* aContext, int64_t& aRecordsRead) {
  FRowBuilder->SetTargetTable(FResultTable);
  TzdSqlFillTransaction transaction(FResultTable->GetDatabase());
  TzdSqlBatchPost batch(FResultTable);
  if (RL) RL(aContext);
  if (RR) RR(aContext);
  // The builder counts in 32 bits. The running total is held within 0 to 2147483647, so 3000000000
  // starts as 2147483647 and does not wrap to a negative number.
  int32_t recordsRead = static_cast<int32_t>(
      std::clamp<int64_t>(aRecordsRead, 0, std::numeric_limits<int32_t>::max()));
  FRowBuilder->Execute(aContext, GetOwner()->GetUseIndexes(), TzdSqlRowBuilderCallback(), OuterJoinMode(FJoinType),
                       nullptr, recordsRead);
  aRecordsRead = recordsRead;
  // Rows held back by the batch must be posted before the commit, or they would fall outside the
  // transaction.
  batch.Finish();
  transaction.Commit();
}

// IN and MATCH compare against the result in key order.
void TzdSqlJoinTableExp::SortResultForPredicate() {
  TzdSqlNode* parent = GetParent();
  if (dynamic_cast<TzdSqlIn*>(parent) == nullptr && dynamic_cast<TzdSqlCPMatch*>(parent) == nullptr) return;
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> sorted(FResultTable->CopySortedOnAllFields(this));
  // Only the cursor of the sorted copy is taken over. FResultTable remains the same object, so
  // fields and pointers handed out earlier stay usable, while the copy is freed at the end of this
  // scope.
  FResultTable->TransplantCursorFrom(sorted.get());
}

// Runs the join as a statement and gives the cursor to the caller. The result is a temporary copy
// of the rows, hence not live, and no rows count as affected. Afterwards the join holds no result,
// so the next request builds a new one.
uint32_t TzdSqlJoinTableExp::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                     int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlUseGuard use(this);
  DropPendingClose();
  if (!Bound) BindJoin(aContext);
  // A fresh result every time: the previous one goes first.
  FreeResult();
  HaveData = false;
  try {
    BuildResultTable(true, aContext, nullptr, aRecordsRead);
  } catch (...) {
    FreeResult();
    throw;
  }
  aLiveResult = false;
  aRowsAffected = 0;
  TzdSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  HaveData = false;
  // The order matters: the proxy is told to leave the cursor open, then the cursor is taken, and
  // only then is the proxy freed. Otherwise the caller would receive a closed cursor.
  result->SetLeaveCursorOpen(true);
  aCursor = result->GetCursor();
  if (result->GetOwner() == this) {
    result->SetOwner(nullptr);
    result->Free();
  }
  return 0;
}

void TzdSqlJoinTableExp::FreeResult() {
  TzdSqlTableProxy* result = FResultTable;
  // The member is cleared before the table is freed, so nothing reached from Free can find the
  // dying table through it. A second call finds nil and does nothing. A table owned by someone
  // else is only forgotten.
  FResultTable = nullptr;
  HaveData = false;
  if (result != nullptr && result->GetOwner() == this) {
    result->SetOwner(nullptr);
    result->Free();
  }
}

// A source the join owns goes back to its reference, which frees it when
// it is unbound; a source that went meanwhile is only forgotten.
void TzdSqlJoinTableExp::ReleaseSource(TzdSqlTableRef* aRef, TzdSqlTableProxy*& aTable,
                                       TzdInterfaceRef<IzdLifetimeMonitorRef>& aMonitor) {
  // This test has to stand first, because the next line dereferences the pointer.
  if (aTable != nullptr && aMonitor && !aMonitor->IsAlive()) aTable = nullptr;
  if (aTable != nullptr && aTable->GetOwner() == this) aTable->SetOwner(aRef);
  if (aRef != nullptr) aRef->Unbind();
  aTable = nullptr;
  aMonitor = TzdInterfaceRef<IzdLifetimeMonitorRef>();
}

void TzdSqlJoinTableExp::Unbind() {
  TzdSqlUseGuard use(this);
  DoUnbind(false);
}

// Undoes BindJoin: the condition is unbound before the sources it refers to are released. With
// aKeepResult the filled table survives for whoever still reads it, while all else of the bind
// goes.
void TzdSqlJoinTableExp::DoUnbind(bool aKeepResult) {
  sjteRequestClose.ClearPending();
  ClearColumns();
  if (FCondExp != nullptr) FCondExp->Unbind();
  ReleaseSource(FTableRef1.get(), TL2, TL2Monitor);
  ReleaseSource(FTableRef2.get(), TR2, TR2Monitor);
  RL = TzdSqlTableRefresher();
  RR = TzdSqlTableRefresher();
  // The builder was given both sources when it was made, so it cannot serve another bind.
  // BuildResultTable creates a new one when it finds nil.
  if (FRowBuilder != nullptr) {
    FRowBuilder->Free();
    FRowBuilder = nullptr;
  }
  if (!aKeepResult) FreeResult();
  UsingCondExp.reset();
  // With the marks cleared, a refresh that passes a context cannot take a kept result for current
  // and rebuilds it.
  FLastContext = nullptr;
  FLastGeneration = -1;
  FLastRecordsRead = -1;
  Bound = false;
}
