// A view merged into the query that reads it; see zdsqlTableExp_Select.h
// (MergeViews) and zdsqlTableExp_TableRef.h (the definition loader).
//
// Opening a view runs its whole query into a table and copies it, so a
// query that wants one row of the view pays for all of them. A view that
// only picks rows and columns of its tables is merged instead: its tables
// become the query's FROM list, its WHERE joins the query's, and the
// query's references to the view's columns name the view's own columns.
// The planner then sees the base tables, and an outer WHERE on a key reads
// one row through the index.
//
// What the merge keeps true, and why:
// - The answer never changes. Only a view whose select list is plain
//   columns, each under its own name, without DISTINCT, TOP, grouping,
//   aggregates, set operations, subqueries or outer joins, is merged; and
//   only into a query whose single FROM item is that view, with no
//   subquery of its own, whose every column reference names a column of
//   the view. Anything else opens the view as a table, as before.
// - Column names and types are the view's: the view's columns are base
//   columns under their own names, and "*" becomes the view's select list.
// - A prepared query follows the view: the query as it was before the merge
//   is kept, and when the database's structure generation moves on (a table
//   dropped or altered, a view created, replaced or dropped) it comes back
//   and is merged again, or opened the old way and fails as it did.
#include <string>
#include <utility>
#include <vector>

#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"

namespace {

TzdSqlViewDefinitionLoader& DefinitionLoader() {
  static TzdSqlViewDefinitionLoader loader;
  return loader;
}

// A view query merges past this many levels of views over views only by
// being opened as a table: a cycle cannot loop.
constexpr int kMaxMergeDepth = 32;

// The column reference an item consists of, nil for anything else.
TzdSqlFieldRef* LoneFieldRef(TzdSqlSelection* aItem) {
  TzdSqlSimpleExpression* expression = aItem->GetSimpleExpression();
  if (expression == nullptr || expression->GetTermCount() != 1) return nullptr;
  TzdSqlTerm* term = expression->GetTerm(0);
  if (term->GetFactorCount() != 1) return nullptr;
  auto* factor = zdSqlExactCast<TzdSqlFacColumn>(term->GetFactor(0));
  return factor != nullptr ? factor->GetFieldRef() : nullptr;
}

// The single SELECT of a query expression without set operations.
TzdSqlSELECT* SingleSelect(TzdSqlTableExp* aTableExp) {
  if (aTableExp == nullptr || aTableExp->GetSetTermCount() != 0 || aTableExp->GetJoinTableExp() != nullptr ||
      aTableExp->GetNestedTableExp() != nullptr) {
    return nullptr;
  }
  TzdSqlNonJoinTableExp* exp = aTableExp->GetNonJoinTableExp();
  TzdSqlNonJoinTableTerm* term = exp != nullptr ? exp->GetNonJoinTableTerm() : nullptr;
  if (term == nullptr || term->GetSetPrimariesCount() != 0) return nullptr;
  TzdSqlNonJoinTablePrimary* primary = term->GetNonJoinTablePrimary();
  if (primary == nullptr || primary->GetNonJoinTableExp() != nullptr || primary->GetExecStatement() != nullptr)
    return nullptr;
  return primary->GetSelectSt();
}

bool HasNestedSelect(TzdSqlNode* aNode, TzdSqlNode* aSelf) {
  bool found = false;
  aNode->Traverse(
      [&found, aSelf](TzdSqlNode* aVisited, void*) {
        if (aVisited != aSelf && (aVisited->IsSqlSelect() || aVisited->IsSqlTableExp())) found = true;
      },
      nullptr, true);
  return found;
}

bool IsQuoted(const std::u16string& aName) { return !aName.empty() && aName.front() == u'"'; }

bool AllDigits(const std::u16string& aName) {
  if (aName.empty()) return false;
  for (char16_t c : aName) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// One column of a mergeable view: its name and the reference it stands for.
struct TViewColumn {
  std::u16string Name;
  TzdSqlFieldRef* Ref = nullptr;
};

// The columns of aView when it only picks rows and columns of named
// tables, each column under its own name; false otherwise.
bool MergeableView(TzdSqlSELECT* aView, const std::vector<std::u16string>& aNames, std::vector<TViewColumn>& aColumns) {
  if (aView->GetDistinct() || aView->GetFixedLimitInt() != -1 || aView->GetFixedLimitStart() != -1 ||
      aView->GetLimitIntFactor() != nullptr || aView->GetLimitStartFactor() != nullptr ||
      aView->GetLimitIntExp() != nullptr || aView->GetLimitStartExp() != nullptr ||
      aView->GetGroupColumnList() != nullptr || aView->GetCondExpHaving() != nullptr ||
      aView->GetOrderList() != nullptr || !aView->GetTargetTablestr().empty()) {
    return false;
  }
  TzdSqlTableRefList* from = aView->GetTableRefList();
  TzdSqlSelectionList* list = aView->GetSelectionList();
  if (from == nullptr || from->GetCount() == 0 || list == nullptr || list->GetCount() == 0) return false;
  for (int32_t i = 0; i < from->GetCount(); ++i) {
    TzdSqlTableRef* ref = from->GetTableRef(i);
    if (!ref->IsNamed() || ref->GetColumnList() != nullptr || ref->GetTablenameStr().front() == u'#') return false;
  }
  if (HasNestedSelect(aView, aView)) return false;
  if (!aNames.empty() && aNames.size() != static_cast<size_t>(list->GetCount())) return false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TzdSqlSelection* item = list->GetSelection(i);
    TzdSqlFieldRef* ref = LoneFieldRef(item);
    if (ref == nullptr || item->IsAggregateExpression(false)) return false;
    const std::u16string field = ref->GetFieldNameStr();
    if (field.empty() || IsQuoted(field)) return false;
    if (item->GetColumn() != nullptr && !zdSqlSameName(item->GetColumn()->GetColumnNameStr(), field)) return false;
    if (!aNames.empty() && !zdSqlSameName(aNames[static_cast<size_t>(i)], field)) return false;
    for (const TViewColumn& column : aColumns) {
      if (zdSqlSameName(column.Name, field)) return false;
    }
    aColumns.push_back({field, ref});
  }
  return true;
}

const TViewColumn* FindColumn(const std::vector<TViewColumn>& aColumns, const std::u16string& aName) {
  for (const TViewColumn& column : aColumns) {
    if (zdSqlSameName(column.Name, aName)) return &column;
  }
  return nullptr;
}

// The AS names of the query's select list.
bool IsOutputName(TzdSqlSelectionList* aList, const std::u16string& aName) {
  for (int32_t i = 0; aList != nullptr && i < aList->GetCount(); ++i) {
    TzdSqlColumn* column = aList->GetSelection(i)->GetColumn();
    if (column != nullptr && zdSqlSameName(column->GetColumnNameStr(), aName)) return true;
  }
  return false;
}

// Every column reference of the query names a column of the view (by
// the view's name aSqlName or unqualified); "*" and "view.*" only as whole
// select items.
bool QueryUsesOnlyView(TzdSqlSELECT* aQuery, TzdSqlSelectionList* aList, const std::u16string& aSqlName,
                       const std::vector<TViewColumn>& aColumns) {
  TzdSqlSelectionList* list = aList;
  std::vector<TzdSqlFieldRef*> stars;
  for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
    TzdSqlFieldRef* ref = LoneFieldRef(list->GetSelection(i));
    if (ref != nullptr && ref->GetFieldNameStr().empty()) stars.push_back(ref);
  }
  bool ok = true;
  auto check = [&](TzdSqlNode* aNode, void*) {
    if (!ok) return;
    if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode)) {
      const std::u16string table = ref->GetTableNameStr();
      // A database qualifier is left to the view opened as a table.
      if (ref->GetDatabaseName() != nullptr) {
        ok = false;
        return;
      }
      if (!table.empty() && !zdSqlSameName(table, aSqlName)) {
        ok = false;
        return;
      }
      const std::u16string field = ref->GetFieldNameStr();
      if (field.empty()) {
        bool isItem = false;
        for (TzdSqlFieldRef* star : stars) isItem = isItem || star == ref;
        ok = isItem;
        return;
      }
      ok = FindColumn(aColumns, field) != nullptr;
      return;
    }
    if (auto* column = dynamic_cast<TzdSqlBaseColumn*>(aNode)) {
      const std::u16string table = column->GetTableNameStr();
      const std::u16string field = column->GetFieldNameStr();
      if (!table.empty()) {
        ok = zdSqlSameName(table, aSqlName) && FindColumn(aColumns, field) != nullptr;
        return;
      }
      ok = FindColumn(aColumns, field) != nullptr || IsOutputName(list, field) || AllDigits(field);
    }
  };
  TzdSqlNode* parts[] = {list, aQuery->GetCondExpWhere(), aQuery->GetGroupColumnList(), aQuery->GetCondExpHaving(),
                         aQuery->GetOrderList()};
  for (TzdSqlNode* part : parts) {
    if (part != nullptr && ok) part->Traverse(check, nullptr, true);
  }
  return ok;
}

// The view's WHERE, ANDed into every OR-term of the query's WHERE.
void AndWhere(TzdSqlSELECT* aQuery, TzdSqlCondExp* aViewWhere) {
  if (aViewWhere == nullptr || aViewWhere->GetCondTermCount() == 0) return;
  TzdSqlCondExp* where = aQuery->GetCondExpWhere();
  if (where == nullptr || where->GetCondTermCount() == 0) {
    TzdSqlNodePtr copy = aViewWhere->Clone(aQuery);
    aQuery->SetCondExpWhere(static_cast<TzdSqlCondExp*>(copy.release()));
    return;
  }
  // (a OR b) AND (c OR d) is (a AND c) OR (a AND d) OR (b AND c) OR (b AND d).
  TzdSqlOwned<TzdSqlCondExp> merged(zdCreate<TzdSqlCondExp>(aQuery));
  for (int32_t t = 0; t < where->GetCondTermCount(); ++t) {
    for (int32_t v = 0; v < aViewWhere->GetCondTermCount(); ++v) {
      TzdSqlNodePtr term = where->GetCondTerm(t)->Clone(merged.get());
      auto* target = static_cast<TzdSqlCondTerm*>(term.get());
      TzdSqlCondTerm* viewTerm = aViewWhere->GetCondTerm(v);
      for (int32_t f = 0; f < viewTerm->GetCondFactorCount(); ++f) {
        TzdSqlNodePtr factor = viewTerm->GetCondFactor(f)->Clone(target);
        target->AddCondFactor(static_cast<TzdSqlCondFactor*>(factor.release()));
      }
      merged->AddCondTerm(static_cast<TzdSqlCondTerm*>(term.release()));
    }
  }
  aQuery->SetCondExpWhere(merged.release());
}

template <class T>
TzdSqlOwned<T> CopyOf(const TzdSqlOwned<T>& aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  TzdSqlNodePtr copy = aNode->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

}  // namespace

TzdSqlViewDefinitionLoader zdSqlSetViewDefinitionLoader(TzdSqlViewDefinitionLoader aLoader) {
  return std::exchange(DefinitionLoader(), std::move(aLoader));
}

void TzdSqlSELECT::MergeViews(TzdSqlContext* /*aContext*/) {
  if (Binding || FTableRefList == nullptr || !DefinitionLoader()) return;
  TzdSqlDatabaseProxy* database = GetDatabase();
  auto* server = database != nullptr ? dynamic_cast<TzdServerDatabase*>(database->GetServerDatabase()) : nullptr;
  if (server == nullptr) return;
  const int32_t generation = server->GetStructureGeneration();
  if (fViewMergeDatabase == server && fViewMergeGeneration == generation) return;
  if (fBeforeViewMerge != nullptr) {
    // The views may have changed: the clauses as written come back, with
    // their own nodes (and the positions their messages give).
    if (Bound) Unbind();
    GetColumns()->Clear();
    TzdSqlOwned<TzdSqlSELECT> before = std::move(fBeforeViewMerge);
    FSelectionList = std::move(before->FSelectionList);
    FTableRefList = std::move(before->FTableRefList);
    FCondExpWhere = std::move(before->FCondExpWhere);
    FGroupColumnList = std::move(before->FGroupColumnList);
    FCondExpHaving = std::move(before->FCondExpHaving);
    FOrderList = std::move(before->FOrderList);
    fOrigSelectionList.reset();
  }
  fViewMergeDatabase = server;
  fViewMergeGeneration = generation;
  for (int depth = 0; depth < kMaxMergeDepth && MergeOneView(database); ++depth) {
  }
}

bool TzdSqlSELECT::MergeOneView(TzdSqlDatabaseProxy* aDatabase) {
  if (FTableRefList->GetCount() != 1 || GetRequestLive()) return false;
  TzdSqlTableRef* ref = FTableRefList->GetTableRef(0);
  if (!ref->IsNamed() || !ref->GetDatabaseQualifierStr().empty() || ref->GetColumnList() != nullptr) return false;
  const std::u16string name = ref->GetTablenameStr();
  if (name.empty() || name.front() == u'#') return false;
  if (HasNestedSelect(this, this)) return false;
  std::vector<std::u16string> names;
  TzdSqlNodePtr definition = DefinitionLoader()(aDatabase, name, this, names);
  auto* tableExp = dynamic_cast<TzdSqlTableExp*>(definition.get());
  if (tableExp == nullptr) return false;
  tableExp->SetDatabase(aDatabase);
  while (tableExp->Simplify()) {
  }
  TzdSqlSELECT* view = SingleSelect(tableExp);
  std::vector<TViewColumn> columns;
  if (view == nullptr || !MergeableView(view, names, columns)) return false;
  const std::u16string sqlName = ref->GetSQLName();
  // The select list as written, not one a previous bind expanded.
  TzdSqlSelectionList* written = fOrigSelectionList != nullptr ? fOrigSelectionList.get() : FSelectionList.get();
  if (!QueryUsesOnlyView(this, written, sqlName, columns)) return false;

  if (Bound) Unbind();
  GetColumns()->Clear();
  if (fBeforeViewMerge == nullptr) {
    // The clauses as written go aside; the merge works on copies.
    fBeforeViewMerge.reset(zdCreate<TzdSqlSELECT>(GetParent()));
    TzdSqlSELECT* before = fBeforeViewMerge.get();
    before->FSelectionList = fOrigSelectionList != nullptr ? std::move(fOrigSelectionList) : std::move(FSelectionList);
    before->FTableRefList = std::move(FTableRefList);
    before->FCondExpWhere = std::move(FCondExpWhere);
    before->FGroupColumnList = std::move(FGroupColumnList);
    before->FCondExpHaving = std::move(FCondExpHaving);
    before->FOrderList = std::move(FOrderList);
    FSelectionList = CopyOf(before->FSelectionList, this);
    FTableRefList = CopyOf(before->FTableRefList, this);
    FCondExpWhere = CopyOf(before->FCondExpWhere, this);
    FGroupColumnList = CopyOf(before->FGroupColumnList, this);
    FCondExpHaving = CopyOf(before->FCondExpHaving, this);
    FOrderList = CopyOf(before->FOrderList, this);
  } else if (fOrigSelectionList != nullptr) {
    FSelectionList = CopyOf(fOrigSelectionList, this);
  }
  fOrigSelectionList.reset();
  // References to the view's columns take the view's qualifiers.
  auto requalify = [&](TzdSqlNode* aNode, void*) {
    if (auto* field = dynamic_cast<TzdSqlFieldRef*>(aNode)) {
      const TViewColumn* column = FindColumn(columns, field->GetFieldNameStr());
      if (column == nullptr) return;
      // An unqualified name stays so unless the view qualifies it: two of
      // its tables may have that column.
      const std::u16string qualifier = column->Ref->GetTableNameStr();
      if (field->GetTableNameStr().empty() && qualifier.empty()) return;
      field->SetTableName(nullptr);
      field->SetTableNameStr(qualifier);
    } else if (auto* base = dynamic_cast<TzdSqlBaseColumn*>(aNode)) {
      const TViewColumn* column = FindColumn(columns, base->GetFieldNameStr());
      if (column == nullptr || base->GetTableNameStr().empty()) return;
      base->SetTableName(nullptr);
      base->SetTableNameStr(column->Ref->GetTableNameStr());
    }
  };
  TzdSqlNode* parts[] = {FCondExpWhere.get(), FGroupColumnList.get(), FCondExpHaving.get(), FOrderList.get()};
  for (TzdSqlNode* part : parts) {
    if (part != nullptr) part->Traverse(requalify, nullptr, true);
  }
  // "*" and "view.*" become the view's select list.
  TzdSqlSelectionList* list = FSelectionList.get();
  for (int32_t i = list != nullptr ? list->GetCount() - 1 : -1; i >= 0; --i) {
    TzdSqlFieldRef* star = LoneFieldRef(list->GetSelection(i));
    if (star == nullptr || !star->GetFieldNameStr().empty()) {
      list->GetSelection(i)->Traverse(requalify, nullptr, true);
      continue;
    }
    zdFree(list->Remove(i));
    TzdSqlSelectionList* viewList = view->GetSelectionList();
    for (int32_t v = viewList->GetCount() - 1; v >= 0; --v) {
      TzdSqlNodePtr copy = viewList->GetSelection(v)->Clone(list);
      list->Insert(i, copy.release());
    }
  }
  AndWhere(this, view->GetCondExpWhere());
  TzdSqlNodePtr from = view->GetTableRefList()->Clone(this);
  SetTableRefList(static_cast<TzdSqlTableRefList*>(from.release()));
  return true;
}
