// GROUP BY of a SELECT: the grouping table, its order, the grouping pass
// with HAVING, and the select-list rules; see zdsqlTableExp_SelectGroup.h.
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/language/CocoaBaseW.h"
#include "engine/sql/query/zdsqlDistinctRows.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "platform/os/zdosThread.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

constexpr int32_t kGroupTimeoutRows = 4096;
// The memory the grouping rows may take to be sorted in memory.
constexpr int64_t kMaxGroupBytesInMemory = int64_t(64) << 20;
constexpr size_t kKeptRowsReserved = 64;

TzdSqlSimpleExpression* ColumnExpression(TzdColumnList* aColumns, int32_t aIndex) {
  return static_cast<TzdSqlSimpleExpression*>(aColumns->GetColumn(aIndex)->GetInfo());
}

// The text of the column reference an expression begins with, empty when
// it begins otherwise.
std::u16string LeadingColumnText(TzdSqlSimpleExpression* aExpression) {
  if (aExpression == nullptr || aExpression->GetTermCount() == 0) return std::u16string();
  TzdSqlTerm* term = aExpression->GetTerm(0);
  if (term->GetFactorCount() == 0) return std::u16string();
  auto* factor = zdSqlExactCast<TzdSqlFacColumn>(term->GetFactor(0));
  if (factor == nullptr || factor->GetFieldRef() == nullptr) return std::u16string();
  return zdTrim(factor->GetFieldRef()->ToString());
}

// aName is aWhole or its last dotted segments: "id" names "t.id" but not
// "t.pid".
bool EndsWithSegment(const std::u16string& aWhole, const std::u16string& aName) {
  if (zdSqlSameName(aWhole, aName)) return true;
  if (aWhole.size() <= aName.size() + 1) return false;
  const size_t start = aWhole.size() - aName.size();
  return aWhole[start - 1] == u'.' && zdSqlSameName(aWhole.substr(start), aName);
}

// The locale a group column compares text with: its own collation when
// GROUP BY names one, else the source field's (a new descriptor).
TzdLocaleDescriptor* GroupLocale(TzdSqlGroupColumn* aColumn, TzdSqlFieldProxy* aSource) {
  if (!zdIsInlineTextType(aSource->GetType()) || aColumn->GetLocale() == 0)
    return zdSqlCopyLocaleDesc(aSource->GetLocaleDesc());
  auto* locale = zdCreate<TzdLocaleDescriptor>(nullptr);
  locale->SetLocale(uint32_t(aColumn->GetLocale()));
  if (const TzdSqlCompareFlags* flags = aColumn->GetCompareFlags()) {
    locale->SetIgnoreKanaType(flags->GetIgnoreKanaType());
    locale->SetIgnoreNonSpace(flags->GetIgnoreNonSpace());
    locale->SetIgnoreSymbols(flags->GetIgnoreSymbols());
    locale->SetIgnoreWidth(flags->GetIgnoreWidth());
    locale->SetUseStringSort(flags->GetUseStringSort());
  }
  return locale;
}

}  // namespace

// ---------------------------------------------------------------------------
// The node's entries

TzdSqlTableProxy* TzdSqlSELECT::ExecuteGrouped(TzdSqlContext* aContext, bool aFullRun, int64_t& aRecordsRead,
                                               TzdSqlTableProxy* aReuseTable) {
  TzdSqlUseGuard use(this);
  TzdSqlSelectGrouping grouping(this, aContext);
  return grouping.RunGrouped(aFullRun, aRecordsRead, aReuseTable);
}

TzdSqlTableProxy* TzdSqlSELECT::ExecuteAggregated(TzdSqlContext* aContext, bool aFullRun,
                                                  TzdSqlTableProxy* aReuseTable, int64_t& aRecordsRead) {
  TzdSqlUseGuard use(this);
  TzdSqlSelectGrouping grouping(this, aContext);
  return grouping.RunAggregated(aFullRun, aReuseTable, aRecordsRead);
}

// ---------------------------------------------------------------------------
// Select-list rules

void TzdSqlSELECT::CheckGroupedSelection(TzdSqlContext* aContext) {
  const bool grouped = FGroupColumnList != nullptr && FGroupColumnList->GetCount() > 0;
  for (int32_t i = 0; i < FSelectionList->GetCount(); ++i) {
    TzdSqlSelection* item = FSelectionList->GetSelection(i);
    item->GetType(aContext);
    if (item->IsAggregateExpression(false)) continue;
    // The item's text only for the message: it is built from the tree.
    auto text = [item] { return u"\"" + zdTrim(item->ToString()) + u"\""; };
    if (item->IsColumnRefExpr()) {
      std::u16string table, column;
      TzdSqlSimpleExpression* expression = item->GetSimpleExpression();
      const bool named = expression != nullptr && expression->IsColumn(table, column);
      if (!grouped || (named && FGroupColumnList->Contains(aContext, zdSqlUnquote(column)))) continue;
      RaiseStatementError(u"Column references must either be in aggregate functions or grouped on: " + text());
    }
    TzdSqlSimpleExpression* expression = item->GetSimpleExpression();
    if (expression != nullptr && expression->GetTermCount() > 0 && expression->GetTerm(0)->GetFactorCount() > 0 &&
        expression->GetTerm(0)->GetFactor(0)->IsCorrelatedSubquery(aContext)) {
      RaiseStatementError(u"The selection must be either a columnd reference or an aggregate: " + text());
    }
  }
}

void TzdSqlSELECT::CheckAggregatedSelection(TzdSqlContext* aContext, bool aFlag) {
  InGlobalAggregatedQuery = aFlag;
  try {
    const bool grouped = FGroupColumnList != nullptr && FGroupColumnList->GetCount() > 0;
    for (int32_t i = 0; i < FSelectionList->GetCount(); ++i) {
      TzdSqlSelection* item = FSelectionList->GetSelection(i);
      item->GetType(aContext);
      if (!item->IsColumnRefExpr() || item->IsAggregateExpression(false)) continue;
      std::u16string table, column;
      TzdSqlSimpleExpression* expression = item->GetSimpleExpression();
      if (grouped && expression != nullptr && expression->IsColumn(table, column) &&
          FGroupColumnList->Contains(aContext, zdSqlUnquote(column))) {
        continue;
      }
      RaiseStatementError(u"Column references must either be in aggregate functions or grouped on: \"" +
                          zdTrim(item->ToString()) + u"\"");
    }
  } catch (...) {
    InGlobalAggregatedQuery = false;
    throw;
  }
  InGlobalAggregatedQuery = false;
}

// Names are compared as whole segments: "id" stands for "t.id", never for
// "t.pid".
int32_t TzdSqlSELECT::GroupColumnFieldIndex(TzdSqlContext* /*aContext*/, TzdDataDictionary* aDictionary,
                                            const std::u16string& aName) {
  const std::u16string name = zdSqlUnquote(aName);
  TzdColumnList* columns = GetColumns();
  int32_t match = -1;
  for (int32_t i = 0; i < columns->Count() && match < 0; ++i) {
    if (zdSqlSameName(columns->GetColumn(i)->GetName(), name)) match = i;
  }
  const size_t dot = name.rfind(u'.');
  for (int32_t i = 0; i < columns->Count() && match < 0; ++i) {
    const std::u16string text = LeadingColumnText(ColumnExpression(columns, i));
    if (dot != std::u16string::npos) {
      if (zdSqlSameName(text, name)) match = i;
    } else if (EndsWithSegment(columns->GetColumn(i)->GetName(), name) || (!text.empty() && EndsWithSegment(text, name))) {
      match = i;
    }
  }
  if (match < 0 && dot != std::u16string::npos) {
    // "alias.field" also stands for "table.field" of the alias's table.
    const int32_t entry = TableAliasIndex(name.substr(0, dot));
    if (entry >= 0 && entry < TablesReferencedByOrder->Count()) {
      TzdSqlTableProxy* table = TablesReferencedByOrder->GetItem(entry)->GetTable();
      const std::u16string field = name.substr(dot + 1);
      for (int32_t i = 0; table != nullptr && i < columns->Count() && match < 0; ++i) {
        if (zdSqlSameName(LeadingColumnText(ColumnExpression(columns, i)), table->GetName() + u"." + field)) match = i;
      }
    }
  }
  if (match < 0 || aDictionary == nullptr) return -1;
  return aDictionary->GetFieldsDescriptor()->GetFieldFromName(columns->GetColumn(match)->GetName());
}

// ---------------------------------------------------------------------------
// TzdSqlSelectGrouping

TzdSqlSelectGrouping::TzdSqlSelectGrouping(TzdSqlSELECT* aSelect, TzdSqlContext* aContext)
    : fSelect(aSelect), fContext(aContext) {}

TzdSqlSelectGrouping::~TzdSqlSelectGrouping() {
  // A run that failed between the fill and the groups rolls the fill's
  // level back first, as the fill's own failure does.
  fOpenFill.reset();
  DeleteCounters();
  RestoreBindings();
}

void TzdSqlSelectGrouping::DeleteCounters() {
  if (!fCountersMade) return;
  for (TzdSqlAggregate* aggregate : fAggregates) aggregate->DeleteCounter();
  fCountersMade = false;
}

namespace {

// The groupings writing their groups on this thread, innermost last.
thread_local std::vector<std::pair<TzdSqlSELECT*, TzdSqlSelectGrouping*>> tActiveGroupings;

struct TActiveGrouping {
  TActiveGrouping(TzdSqlSELECT* aSelect, TzdSqlSelectGrouping* aGrouping) {
    tActiveGroupings.emplace_back(aSelect, aGrouping);
  }
  ~TActiveGrouping() { tActiveGroupings.pop_back(); }
  TActiveGrouping(const TActiveGrouping&) = delete;
  TActiveGrouping& operator=(const TActiveGrouping&) = delete;
};

// A derived table correlated to a group value is built again only when
// the context's row marker (its rows-read counter) has moved on since it
// was last built; reading the grouping table moves no such marker. Each
// group written gets a marker of its own, negative so that it never meets
// a count of rows read (nor the -1 that stands for "none"); the counter
// is restored on every way out.
class TGroupMarker {
 public:
  explicit TGroupMarker(TzdSqlContext* aContext)
      : fContext(aContext), fSaved(aContext != nullptr ? aContext->RecordsRead : 0) {}
  ~TGroupMarker() {
    if (fContext != nullptr) fContext->RecordsRead = fSaved;
  }
  TGroupMarker(const TGroupMarker&) = delete;
  TGroupMarker& operator=(const TGroupMarker&) = delete;
  void Next() {
    if (fContext != nullptr) fContext->RecordsRead = --fNext;
  }

 private:
  TzdSqlContext* fContext;
  int64_t fSaved;
  int64_t fNext = -1;
};

}  // namespace

TzdSqlFieldProxy* zdSqlGroupValueField(TzdSqlSELECT* aSelect, TzdSqlFieldProxy* aField) {
  for (auto it = tActiveGroupings.rbegin(); it != tActiveGroupings.rend(); ++it) {
    if (it->first != aSelect) continue;
    TzdSqlFieldProxy* grouped = it->second->GroupingFieldFor(nullptr, aField);
    return grouped != nullptr ? grouped : aField;
  }
  return aField;
}

void TzdSqlSelectGrouping::UnbindCorrelatedNested() {
  if (fCorrelatedNested.empty()) return;
  // Found again in the tree as it stands, never through the kept addresses
  // alone: a nested SELECT that binds again may rebuild its selection list
  // and free the SELECTs nested in it, which were kept too.
  std::vector<TzdSqlSELECT*> live;
  fSelect->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* nested = dynamic_cast<TzdSqlSELECT*>(aNode);
        if (nested == nullptr || nested == fSelect) return;
        if (std::find(fCorrelatedNested.begin(), fCorrelatedNested.end(), nested) != fCorrelatedNested.end())
          live.push_back(nested);
      },
      nullptr, true);
  for (TzdSqlSELECT* nested : live)
    if (nested->GetIsDependent()) nested->Unbind();
}

void TzdSqlSelectGrouping::RestoreBindings() {
  for (auto it = fRebound.rbegin(); it != fRebound.rend(); ++it) it->first->SetField(it->second);
  fRebound.clear();
  // A comparison first evaluated over the grouping table keeps a byte
  // comparer over its fields, which go with the table.
  for (TzdSqlExprNode* comparison : fReboundComparisons) comparison->Unbind();
  fReboundComparisons.clear();
  // Nested SELECTs bound to grouping fields bind afresh when next used.
  UnbindCorrelatedNested();
  fCorrelatedNested.clear();
}

void TzdSqlSelectGrouping::EnsureRowBuilder() {
  if (fSelect->FRowBuilder != nullptr) return;
  fSelect->FRowBuilder.reset(zdCreate<TzdSqlRowBuilder>(fContext, fSelect, nullptr, fSelect->GetDatabase(),
                                                        fSelect->GetParentBlock(), fSelect->FCondExpWhere.get(),
                                                        fSelect->GetCopyBlobs(), fSelect->IsSelection()));
  TzdInternalTableRefList* sources = fSelect->TablesReferencedByOrder.get();
  for (int32_t i = 0; i < sources->Count(); ++i) {
    TzdInternalTableRef* entry = sources->GetItem(i);
    TzdSqlTableProxy* table = entry->GetTable();
    if (table == nullptr && entry->TableExp != nullptr) {
      table = entry->TableExp->GetResultTable(fContext, true);
      entry->SetTable(table, false);
    }
    fSelect->FRowBuilder->AddSource(table);
  }
}

void TzdSqlSelectGrouping::CollectAggregates() {
  fAggregates.clear();
  auto collect = [&](TzdSqlNode* aNode, void*) {
    auto* aggregate = dynamic_cast<TzdSqlAggregate*>(aNode);
    if (aggregate == nullptr) return;
    for (TzdSqlAggregate* known : fAggregates) {
      if (known == aggregate) return;
    }
    fAggregates.push_back(aggregate);
  };
  TzdColumnList* columns = fSelect->GetColumns();
  // COUNT(t.b) in "HAVING EXISTS (SELECT 1 FROM u WHERE u.x = COUNT(t.b))"
  // counts the group's rows of t: it is this query's aggregate, collected
  // after the query's own.
  std::vector<TzdSqlAggregate*> nested;
  auto collectNested = [&](TzdSqlNode* aNode, void*) {
    if (auto* aggregate = dynamic_cast<TzdSqlAggregate*>(aNode)) nested.push_back(aggregate);
  };
  auto lookAgain = [&]() {
    nested.clear();
    for (int32_t i = 0; i < columns->Count(); ++i) ColumnExpression(columns, i)->Traverse(collectNested, nullptr, true);
    if (fSelect->FCondExpHaving != nullptr) fSelect->FCondExpHaving->Traverse(collectNested, nullptr, true);
  };
  // A subquery's first bind may rewrite its tree (and free the aggregates
  // found in it): the candidates' subqueries are bound first, one at a
  // time, each followed by a fresh look at the tree.
  std::vector<TzdSqlSELECT*> between;
  // Each subquery is bound once at most: one whose bind is under way stays
  // unbound here.
  std::vector<TzdSqlSELECT*> tried;
  for (bool bound = true; bound;) {
    bound = false;
    lookAgain();
    for (size_t k = 0; k < nested.size() && !bound; ++k) {
      if (!NestedPath(nested[k], between)) continue;
      for (auto it = between.rbegin(); it != between.rend() && !bound; ++it) {
        if ((*it)->GetBound() || std::find(tried.begin(), tried.end(), *it) != tried.end()) continue;
        tried.push_back(*it);
        (*it)->Bind(true, fContext);
        bound = true;
      }
    }
  }
  // COUNT(t.b) in "SELECT (SELECT COUNT(t.b) FROM u) FROM t" is t's
  // query's, which fills its counter: this query only reads it.
  auto collectOwn = [&](TzdSqlNode* aNode, void*) {
    auto* aggregate = dynamic_cast<TzdSqlAggregate*>(aNode);
    if (aggregate != nullptr && !IsEnclosingAggregate(fSelect, aggregate, fContext)) collect(aggregate, nullptr);
  };
  for (int32_t i = 0; i < columns->Count(); ++i) ColumnExpression(columns, i)->Traverse(collectOwn, nullptr, false);
  if (fSelect->FCondExpHaving != nullptr) fSelect->FCondExpHaving->Traverse(collectOwn, nullptr, false);
  // Resolving a column above may have bound a subquery ("UPPER((SELECT
  // MIN(...) ...))" binds it to learn the function's type), and its
  // simplification frees the aggregates it rewrites: look again, and again
  // after each question that changed the tree (each subquery binds once,
  // so this ends). Only an aggregate still in the tree is kept.
  lookAgain();
  for (size_t k = 0; k < nested.size(); ++k) {
    TzdSqlAggregate* aggregate = nested[k];
    const bool own = NestedPath(aggregate, between) && IsOwnNestedAggregate(aggregate, between);
    const std::vector<TzdSqlAggregate*> before = nested;
    lookAgain();
    if (nested == before) {
      if (own) collect(aggregate, nullptr);
      continue;
    }
    if (own && std::find(nested.begin(), nested.end(), aggregate) != nested.end()) collect(aggregate, nullptr);
    // One kept before may be gone with this change.
    fAggregates.erase(std::remove_if(fAggregates.begin(), fAggregates.end(),
                                     [&](TzdSqlAggregate* aKept) {
                                       return std::find(nested.begin(), nested.end(), aKept) == nested.end();
                                     }),
                      fAggregates.end());
    k = size_t(-1);
  }
}

void TzdSqlSelectGrouping::CollectAggregatesOnce() {
  // fHasNestedQuery is 0 only between the end of a top-level run that kept
  // its binding and the next bind (which sets it to -1); a query with a
  // subquery never keeps its binding, so its collection binds nothing.
  if (fSelect->fHasNestedQuery == 0 && fSelect->fAggregatesKept) {
    fAggregates = fSelect->fKeptAggregates;
    return;
  }
  fSelect->fAggregatesKept = false;
  fSelect->fKeptAggregates.clear();
  CollectAggregates();
  fSelect->fKeptAggregates = fAggregates;
  fSelect->fAggregatesKept = true;
}

bool TzdSqlSelectGrouping::NestedPath(TzdSqlAggregate* aAggregate, std::vector<TzdSqlSELECT*>& aBetween) {
  aBetween.clear();
  TzdSqlNode* child = aAggregate;
  TzdSqlNode* node = aAggregate->GetParent();
  for (; node != nullptr && node != fSelect; child = node, node = node->GetParent()) {
    // An aggregate inside another one's argument is never this query's.
    if (dynamic_cast<TzdSqlAggregate*>(node) != nullptr) return false;
    auto* select = dynamic_cast<TzdSqlSELECT*>(node);
    if (select == nullptr) continue;
    if (!PassesAggregates(select, child)) return false;
    aBetween.push_back(select);
  }
  return node != nullptr && !aBetween.empty() && aAggregate->GetSimpleExpression() != nullptr;
}

bool TzdSqlSelectGrouping::InSelectionList(TzdSqlSELECT* aSelect, TzdSqlNode* aChild) {
  TzdSqlSelectionList* list = aSelect->FSelectionList.get();
  if (list == nullptr) return false;
  if (aChild == list) return true;
  // The items may hang under the query itself.
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    if (list->GetSelection(i) == aChild) return true;
  }
  return false;
}

bool TzdSqlSelectGrouping::PassesAggregates(TzdSqlSELECT* aSelect, TzdSqlNode* aChild) {
  if (aChild == aSelect->FCondExpWhere.get() || aChild == aSelect->FTableRefList.get()) return true;
  // FROM items, like the select list's, may hang under the query itself.
  for (int32_t i = 0; aSelect->FTableRefList != nullptr && i < aSelect->FTableRefList->GetCount(); ++i) {
    if (aSelect->FTableRefList->GetTableRef(i) == aChild) return true;
  }
  if (aChild == aSelect->FCondExpHaving.get()) return true;
  return InSelectionList(aSelect, aChild);
}

bool TzdSqlSelectGrouping::ReadsTable(TzdSqlSELECT* aSelect, TzdSqlTableProxy* aTable) {
  for (int32_t i = 0; i < aSelect->TablesReferencedByOrder->Count(); ++i) {
    if (aSelect->TablesReferencedByOrder->GetItem(i)->GetTable() == aTable) return true;
  }
  for (const auto& active : tActiveGroupings) {
    if (active.first == aSelect && active.second->fGrouping.get() == aTable) return true;
  }
  return false;
}

bool TzdSqlSelectGrouping::IsEnclosingAggregate(TzdSqlSELECT* aSelect, TzdSqlAggregate* aAggregate,
                                                TzdSqlContext* aContext) {
  if (aAggregate->GetSimpleExpression() == nullptr) return false;
  TzdSqlNode* from = aAggregate;
  while (from != nullptr && from->GetParent() != aSelect) from = from->GetParent();
  if (from == nullptr || !PassesAggregates(aSelect, from)) return false;
  // Resolved without raising: a column that cannot be resolved yet leaves
  // the aggregate where it stands.
  std::vector<TzdSqlTableProxy*> owners;
  aAggregate->GetSimpleExpression()->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
        TzdSqlFieldProxy* field = ref != nullptr ? ref->GetField(aContext, false) : nullptr;
        if (field != nullptr) owners.push_back(field->GetOwnerTable());
      },
      nullptr, false);
  if (owners.empty()) return false;
  auto readsAny = [&](TzdSqlSELECT* aQuery) {
    return std::any_of(owners.begin(), owners.end(),
                       [&](TzdSqlTableProxy* aTable) { return ReadsTable(aQuery, aTable); });
  };
  if (readsAny(aSelect)) return false;
  TzdSqlNode* child = aSelect;
  for (TzdSqlNode* node = aSelect->GetParent(); node != nullptr; child = node, node = node->GetParent()) {
    if (dynamic_cast<TzdSqlAggregate*>(node) != nullptr) return false;
    auto* select = dynamic_cast<TzdSqlSELECT*>(node);
    if (select == nullptr) continue;
    if (readsAny(select)) return InSelectionList(select, child) || child == select->FCondExpHaving.get();
    if (!PassesAggregates(select, child)) return false;
  }
  return false;
}

bool TzdSqlSelectGrouping::IsOwnNestedAggregate(TzdSqlAggregate* aAggregate,
                                                const std::vector<TzdSqlSELECT*>& aBetween) {
  if (!aAggregate->IsOuterAggregate(fContext)) return false;
  auto reads = [](TzdSqlSELECT* aSelect, TzdSqlTableProxy* aTable) {
    for (int32_t i = 0; i < aSelect->TablesReferencedByOrder->Count(); ++i) {
      if (aSelect->TablesReferencedByOrder->GetItem(i)->GetTable() == aTable) return true;
    }
    return false;
  };
  bool own = false;
  bool inner = false;
  aAggregate->GetSimpleExpression()->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
        TzdSqlFieldProxy* field = ref != nullptr ? ref->GetField(fContext, false) : nullptr;
        if (field == nullptr) return;
        for (TzdSqlSELECT* select : aBetween) inner = inner || reads(select, field->GetOwnerTable());
        own = own || reads(fSelect, field->GetOwnerTable());
      },
      nullptr, false);
  return own && !inner;
}

void TzdSqlSelectGrouping::CheckArgumentTypes() {
  for (TzdSqlAggregate* aggregate : fAggregates) {
    TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
    if (argument != nullptr && !aggregate->ValidType(argument->GetType(fContext))) {
      throw EzdInternalSQLException(u"The %s aggregate function requires a numeric expression as its argument.",
                                    {std::u16string(zdSqlAggFunctionName(aggregate->GetAgFunction()))});
    }
  }
}

// ---------------------------------------------------------------------------
// GROUP BY

TzdSqlTableProxy* TzdSqlSelectGrouping::RunGrouped(bool aFullRun, int64_t& aRecordsRead,
                                                   TzdSqlTableProxy* aReuseTable) {
  TTablePtr reuse(aReuseTable);
  EnsureRowBuilder();
  TzdSqlRowBuilder* builder = fSelect->FRowBuilder.get();
  builder->LogNormal(u"Grouped query");
  const uint64_t start = zdosTickCount64();
  fSelect->RequestLive = false;
  // No limit of an earlier run may count as applied by the builder.
  builder->Limit = -1;
  CollectAggregatesOnce();
  BindGroupColumns();
  CheckArgumentTypes();
  fSelect->CheckGroupedSelection(fContext);
  TTablePtr result(aFullRun ? TryKeyIteration() : nullptr);
  if (result == nullptr) {
    builder->LogVerbose(u"Building sorted intermediate result");
    CreateGroupingTable();
    FillGroupingTable(aFullRun, aRecordsRead);
    builder->LogVerbose(u"Elapsed (intermediate result):" + zdInt64ToStr(int64_t(zdosTickCount64() - start)));
    result.reset(GroupingResult(reuse));
  }
  if (fSelect->FDistinct) {
    // Different groups can give equal output rows.
    result->TransplantCursorFrom(result->CopyUnique(fContext, fSelect, true, fSelect->GetCopyBlobs(), true,
                                                    fSelect->IsView(), false));
  }
  // MATCH looks values up through the sorted copy's index; IN needs no
  // order (see TzdSqlSELECT::BuildResult).
  if (dynamic_cast<TzdSqlCPMatch*>(fSelect->GetParent()) != nullptr) {
    result->TransplantCursorFrom(result->CopySortedOnAllFields(fSelect));
  } else {
    // The groups come in group order; ORDER BY sorts them afresh.
    builder->SortedState = ssUnordered;
    fSelect->SortResult(fContext, result.get());
    TzdSqlTableProxy* top = result.get();
    fSelect->ApplyTop(fContext, top);
  }
  if (reuse != nullptr && reuse->FieldCount() == result->FieldCount()) {
    reuse->TransplantCursorFrom(result.release());
    return reuse.release();
  }
  if (reuse != nullptr && reuse->GetOwner() != fSelect) reuse.release();
  return result.release();
}

void TzdSqlSelectGrouping::BindGroupColumns() {
  TzdSqlGroupColumnList* list = fSelect->FGroupColumnList.get();
  fGroupSources.clear();
  fGroupNames.clear();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TzdSqlGroupColumn* column = list->GetGroupColumn(i);
    const std::u16string table = column->GetTableNameStr();
    if (!table.empty() && fSelect->TablesReferencedByOrder->FindTableRef(u"", table, fContext) == nullptr) {
      throw EzdInternalSQLException(u"Grouping field \"%s\" references a table that is not valid in this context.",
                                    {zdTrim(column->ToString())});
    }
    bool outer = false;
    TzdSqlFieldProxy* field =
        fSelect->BindColumn(fContext, false, u"", table, zdSqlUnquote(column->GetFieldNameStr()),
                            TokenPosStr(column->GetFieldName()), column, bsNormal, outer, true);
    const std::u16string name = column->QualifiedName(fContext);
    for (size_t k = 0; k < fGroupSources.size(); ++k) {
      if (fGroupSources[k] == field || zdSqlSameName(zdSqlToValidTableName(fGroupNames[k]), zdSqlToValidTableName(name))) {
        throw EzdInternalSQLException(u"Duplicate Group by item: " + name);
      }
    }
    fGroupSources.push_back(field);
    fGroupNames.push_back(name);
  }
}

std::u16string zdSqlAggregateFieldName(TzdSqlAggregate* aAggregate, size_t aIndex) {
  constexpr size_t kMaxFieldName = 128;
  const std::u16string number = u"$" + zdIntToStr(int32_t(aIndex));
  std::u16string title = aAggregate->GetTitle(false);
  if (title.size() + number.size() > kMaxFieldName) title.resize(kMaxFieldName - number.size());
  return zdSqlToValidTableName(title + number);
}

namespace {

// One field of the grouping table as CreateGroupingTable defines it.
struct TGroupingField {
  std::u16string Name;
  TzdFieldType Type = zdtDouble;
  int32_t Size = 0;
  int32_t Decimals = 0;
  TzdItemPtr<TzdLocaleDescriptor> Locale;
  bool Aggregate = false;
  TzdSqlSimpleExpression* Argument = nullptr;
};

// What a field definition keeps of the field, as the kept table's shape
// compares it.
TzdSqlGroupingFieldShape ShapeOf(const TGroupingField& aField) {
  TzdSqlGroupingFieldShape shape;
  shape.Name = aField.Name;
  shape.Type = int32_t(aField.Type);
  shape.Units = TzdSqlFieldDefList::UnitsOf(aField.Type, aField.Size);
  shape.Decimals = aField.Decimals;
  shape.Aggregate = aField.Aggregate;
  if (const TzdLocaleDescriptor* locale = aField.Locale.get()) {
    shape.HasLocale = true;
    shape.Locale = locale->GetLocale();
    shape.LocaleFlags = locale->GetFlags();
    shape.Codepage = locale->GetOverrideStorageCodepage();
  }
  return shape;
}

}  // namespace

// Group fields first (the source field's type and locale), then one field
// per aggregate argument. The definitions are made only for a new table: a
// kept one is known by its shape.
void TzdSqlSelectGrouping::CreateGroupingTable() {
  std::vector<TGroupingField> fields(fGroupSources.size() + fAggregates.size());
  for (size_t i = 0; i < fGroupSources.size(); ++i) {
    TzdSqlFieldProxy* source = fGroupSources[i];
    TGroupingField& field = fields[i];
    field.Name = zdSqlToValidTableName(fGroupNames[i]);
    field.Type = source->GetType();
    field.Size = source->GetSize();
    field.Decimals = source->GetDecimals();
    field.Locale.reset(GroupLocale(fSelect->FGroupColumnList->GetGroupColumn(int32_t(i)), source));
  }
  for (size_t j = 0; j < fAggregates.size(); ++j) {
    TzdSqlAggregate* aggregate = fAggregates[j];
    TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
    TGroupingField& field = fields[fGroupSources.size() + j];
    field.Name = zdSqlAggregateFieldName(aggregate, j);
    field.Aggregate = true;
    field.Argument = argument;
    if (argument != nullptr && aggregate->GetAgFunction() == agAvg) {
      // The stored doubles are the values themselves: the decimals only
      // describe the field.
      field.Decimals = 2;
    } else if (argument != nullptr) {
      field.Type = argument->GetType(fContext);
      field.Size = argument->GetSize(fContext);
      field.Decimals = argument->GetDecimals(fContext);
      field.Locale.reset(zdSqlCopyLocaleDesc(argument->GetLocaleDesc(fContext)));
    }
  }
  fGroupingShape.clear();
  for (const TGroupingField& field : fields) fGroupingShape.push_back(ShapeOf(field));
  std::unique_ptr<TzdSqlKeptGrouping> kept = std::move(fSelect->fKeptGrouping);
  const bool fits = kept != nullptr && kept->Shape == fGroupingShape;
  if (fits && !kept->Empty) ReadInRecordOrder(kept->Table);
  if (fits && (kept->Empty || zdSqlEmptyInCreationOrder(kept->Table) == 0)) {
    fGrouping.reset(std::exchange(kept->Table, nullptr));
    fSortKey = std::move(kept->SortKey);
    fGroupingEmpty = true;
    return;
  }
  kept.reset();
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(zdCreate<TzdSqlFieldDefList>());
  for (TGroupingField& field : fields) {
    defs->AddField(field.Name, u"", field.Type, field.Size, field.Decimals, 0, 0, false, dtNull, TzdVariant::Null(),
                   false, field.Locale.release(), field.Aggregate, field.Argument);
  }
  fGrouping.reset(fSelect->GetDatabase()->CreateTemporaryTableWithoutIndex(fSelect, *defs));
  fGrouping->SetIsTemp(true);
  fGroupingEmpty = true;
}

void TzdSqlSelectGrouping::KeepOrFreeGroupingTable() {
  TTablePtr table(std::move(fGrouping));
  if (table == nullptr || fSelect->fKeptGrouping != nullptr) return;
  const int64_t rows = fGroupingEmpty ? 0 : table->GetRecordCount();
  if (rows > kzdSqlKeptGroupingRows) return;
  fSelect->fKeptGrouping = std::make_unique<TzdSqlKeptGrouping>(table.release(), std::move(fGroupingShape));
  fSelect->fKeptGrouping->SortKey = std::move(fSortKey);
  fSelect->fKeptGrouping->Empty = rows == 0 && !fSelect->GetDatabase()->InTransaction();
}

TzdSqlGroupSortKey::~TzdSqlGroupSortKey() {
  // The engine reads the dictionary's key descriptor: it goes first.
  if (Engine != nullptr) zdFree(Engine);
  if (Dictionary != nullptr) zdFree(Dictionary);
}

TzdSqlKeptGrouping::TzdSqlKeptGrouping(TzdSqlTableProxy* aTable, std::vector<TzdSqlGroupingFieldShape> aShape)
    : Table(aTable), Shape(std::move(aShape)) {}

TzdSqlKeptGrouping::~TzdSqlKeptGrouping() {
  if (Table != nullptr) zdFree(Table);
}

void TzdSqlSelectGrouping::ReadInRecordOrder(TzdSqlTableProxy* aTable) {
  if (aTable->GetCurIndex() == kzdSqlUnknownIndex) return;
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(aTable->GetCursor());
  TzdAbstractCursor* second = nullptr;
  if (cursor == nullptr || cursor->sbcDuplicate(omReadWrite, second, true) != 0 || second == nullptr) return;
  TzdSqlAbstractCursor* previous = nullptr;
  try {
    previous = aTable->ExchangeCursor(static_cast<TzdSqlAbstractCursor*>(second));
  } catch (...) {
    // The table stays on its index: it is emptied row by row.
    zdFree(second);
    return;
  }
  zdFree(previous);
}

uint32_t zdSqlEmptyInCreationOrder(TzdSqlTableProxy* aTable) {
  // A server table is emptied by its cursor from its last record to its
  // first in one write frame, whatever index it reads by (a kept ORDER BY
  // result carries its sort index); elsewhere the rows are taken by number.
  if (auto* cursor = dynamic_cast<TzdServerTableCursor*>(aTable->GetCursor())) return cursor->stcEmptyFromEnd();
  std::vector<int64_t> rows;
  for (bool row = aTable->First(); row; row = aTable->Next()) rows.push_back(aTable->GetCurrentRecordID());
  std::sort(rows.begin(), rows.end(), [](int64_t aLeft, int64_t aRight) { return aLeft > aRight; });
  for (int64_t id : rows) {
    if (const uint32_t code = aTable->GetRecordByID(id, zdltNoLock); code != 0) return code;
    if (const uint32_t code = aTable->Delete(); code != 0) return code;
  }
  // Rows the walk did not see (none are expected) still go.
  return aTable->GetRecordCount() == 0 ? 0 : aTable->GetCursor()->sbcDeleteRecords();
}

TzdSqlRefill::TzdSqlRefill(TzdSqlTableProxy* aTable, bool aEmpty) {
  if (!aEmpty) return;
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(aTable->GetCursor());
  if (cursor != nullptr && aTable->GetCurIndex() == kzdSqlUnknownIndex && cursor->stcOverwriteBegin()) {
    rfCursor = cursor;
  } else if (const uint32_t code = zdSqlEmptyInCreationOrder(aTable); code != 0) {
    throw EzdSqlException(code);
  } else {
    // The cursor follows what the fill adds to the emptied table.
    rfEmptied = cursor;
  }
}

TzdSqlRefill::~TzdSqlRefill() {
  if (rfCursor != nullptr) rfCursor->stcOverwriteDrop();
  if (rfEmptied != nullptr) rfEmptied->stcOverwriteDrop();
  // Finished but not committed: the level's rollback may give back the
  // records the refill replaced.
  if (rfFinished != nullptr) rfFinished->stcOverwriteDrop();
}

void TzdSqlRefill::Finish() {
  if (TzdServerTableCursor* emptied = std::exchange(rfEmptied, nullptr); emptied != nullptr && emptied->stcFillEnd())
    rfFinished = emptied;
  TzdServerTableCursor* cursor = std::exchange(rfCursor, nullptr);
  if (cursor == nullptr) return;
  if (const uint32_t code = cursor->stcOverwriteEnd(); code != 0) throw EzdSqlException(code);
  rfFinished = cursor;
}

void TzdSqlRefill::Committed() {
  if (TzdServerTableCursor* cursor = std::exchange(rfFinished, nullptr)) cursor->stcRefillCommitted();
}

// The rows of the sources, each reduced to its group values and aggregate
// arguments, then brought into group order.
void TzdSqlSelectGrouping::FillGroupingTable(bool aFullRun, int64_t& aRecordsRead) {
  TzdSqlCondExp* where = fSelect->FCondExpWhere.get();
  if (where != nullptr && where->HasStaticValue(fContext) && where->AsBoolean(fContext) != tsbTrue) return;
  if (!aFullRun) return;
  TzdSqlRowBuilder* builder = fSelect->FRowBuilder.get();
  builder->ClearColumnList();
  const int32_t groups = int32_t(fGroupSources.size());
  for (int32_t i = 0; i < groups; ++i) builder->AddColumnField(fGroupSources[size_t(i)], fGrouping->FieldC(i));
  for (size_t j = 0; j < fAggregates.size(); ++j) {
    builder->AddColumnExpression(fAggregates[j]->GetSimpleExpression(), fGrouping->FieldC(groups + int32_t(j)));
  }
  builder->SetTargetTable(fGrouping.get());
  builder->Limit = -1;
  builder->LimitStart = 0;
  builder->LimitDependsOnMatchingSort = false;
  builder->SetOrderByDescriptor(nullptr);
  builder->OrderByScope = nullptr;
  builder->ContainsSearch = where != nullptr ? where->GetContainsPrimary() : nullptr;
  if (builder->ContainsSearch != nullptr && fSelect->TablesReferencedByOrder->Count() > 1) {
    throw EzdInternalSQLException(u"CONTAINS search on multi-table queries is not currently supported");
  }
  // The rows are kept in memory as the builder makes them, for the sort
  // there, instead of being written to the grouping table and read back;
  // past the memory budget those kept go into the table and the rest
  // follow them there.
  fSortedInMemory = false;
  fSortedRows.clear();
  fSortedCount = 0;
  const TzdBaseKeyEngine* engine =
      fGrouping->GetIndexIndex(u"GroupByIndex") < 0 && fGroupingEmpty ? InMemorySortKey() : nullptr;
  const size_t recordLength = size_t(fGrouping->GetRecordLen());
  const size_t maxKept =
      engine != nullptr ? size_t(kMaxGroupBytesInMemory / int64_t(2 * recordLength + engine->GetKeyLength())) : 0;
  bool keeping = engine != nullptr;
  std::vector<uint8_t> kept;
  // Room for a small grouping's rows at once rather than growing by steps.
  if (keeping) kept.reserve(std::min<size_t>(maxKept, kKeptRowsReserved) * recordLength);
  size_t keptCount = 0;
  // Posts the rows kept into the grouping table; the row in its buffer is
  // put back for the builder.
  auto postKept = [&](const uint8_t* aOffered) {
    zdSqlPostKeptRows(fGrouping.get(), aOffered, recordLength, [&] {
      for (size_t i = 0; i < keptCount; ++i) {
        zdSqlPostRecord(fGrouping.get(), kept.data() + i * recordLength, recordLength);
      }
    });
    kept = {};
    keptCount = 0;
  };
  TzdSqlRowSinkScope sink(builder, nullptr);
  if (keeping) {
    builder->RowSink = [&](const uint8_t* aRecord) {
      if (!keeping) return true;
      if (keptCount >= maxKept) {
        keeping = false;
        builder->LogVerbose(u"Grouping rows past the memory budget: written to the intermediate result");
        postKept(aRecord);
        return true;
      }
      kept.insert(kept.end(), aRecord, aRecord + recordLength);
      ++keptCount;
      return false;
    };
  }
  {
    auto transaction = std::make_unique<TzdSqlFillTransaction>(fSelect->GetDatabase());
    TzdSqlBatchPost batch(fGrouping.get());
    int32_t read = 0;
    builder->Execute(fContext, fSelect->GetUseIndexes(), TzdSqlRowBuilderCallback(), jmNone, nullptr, read);
    builder->RowSink = nullptr;
    if (keeping && !SortRecordsInMemory(engine, kept, keptCount)) {
      keeping = false;
      postKept(nullptr);
    }
    batch.Finish();
    aRecordsRead += read;
    fGroupingEmpty = keeping;
    // Nothing was written: the level stays open for the groups.
    if (keeping) {
      fOpenFill = std::move(transaction);
      return;
    }
    transaction->Commit();
  }
  if (GroupIndexServes() || SortGroupingInMemory()) return;
  const uint32_t code = fGrouping->Sort(
      fContext,
      [this](TzdSqlContext*, TzdDataDictionary* aDictionary, const TzdSqlFieldResolver&, bool, bool, bool) {
        return BuildGroupByIndex(aDictionary);
      },
      TzdSqlFieldResolver(), true, false);
  if (code == 12289) throw EzdInternalSQLException(u"Not all columns specified in GROUP BY clause are sortable");
  if (code != 0) throw EzdSqlException(code);
}

const TzdBaseKeyEngine* TzdSqlSelectGrouping::InMemorySortKey() {
  if (fGrouping->HasExternalIndices()) return nullptr;
  for (int32_t i = 0; i < fGrouping->FieldCount(); ++i) {
    if (!zdSqlIsNonBlobType(fGrouping->FieldNC(i)->GetRealType())) return nullptr;
  }
  // A grouping table kept from the last run has the same shape, so the
  // same key: its engine is kept with it, and only the group order is
  // told to ORDER BY again.
  if (fSortKey != nullptr) {
    SetGroupOrderScope();
  } else {
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> order(
        BuildGroupByIndex(fGrouping->GetCursor()->GetDictionary()));
    order->SetDups(idAll);
    auto key = std::make_unique<TzdSqlGroupSortKey>();
    key->Dictionary = zdCreate<TzdDataDictionary>();
    key->Dictionary->Assign(fGrouping->GetCursor()->GetDictionary());
    if (key->Dictionary->GetReadOnly()) key->Dictionary->ForceOffReadOnly();
    key->Dictionary->EnsureIndicesDescriptor()->Clear(true);
    const TzdIndexDescriptor* index = key->Dictionary->GetIndicesDescriptor()->AddIndex(*order);
    key->Engine = TzdBaseKeyEngine::CreateFor(index->GetKeyDescriptor());
    fSortKey = std::move(key);
  }
  const TzdBaseKeyEngine* engine = fSortKey->Engine;
  if (fGrouping->GetRecordLen() <= 0 || engine->GetKeyLength() == 0) return nullptr;
  return engine;
}

bool TzdSqlSelectGrouping::SortRecordsInMemory(const TzdBaseKeyEngine* aEngine, std::vector<uint8_t>& aRecords,
                                               size_t aCount) {
  const size_t recordLength = size_t(fGrouping->GetRecordLen());
  const size_t keyLength = aEngine->GetKeyLength();
  std::vector<uint8_t> keys(aCount * keyLength, 0);
  for (size_t i = 0; i < aCount; ++i) {
    if (i % kGroupTimeoutRows == kGroupTimeoutRows - 1) zdCheckTimeout();
    if (aEngine->BuildKey(aRecords.data() + i * recordLength, keys.data() + i * keyLength, 0, true) != 0) return false;
  }
  std::vector<uint32_t> sorted(aCount);
  for (size_t i = 0; i < aCount; ++i) sorted[i] = uint32_t(i);
  // Stable: rows of one group in the order they were written, as the
  // index gives them.
  std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t aLeft, uint32_t aRight) {
    return aEngine->CompareKey(keys.data() + size_t(aLeft) * keyLength, keys.data() + size_t(aRight) * keyLength) <
           0;
  });
  fSortedRows.resize(aCount * recordLength);
  for (size_t i = 0; i < aCount; ++i)
    std::memcpy(fSortedRows.data() + i * recordLength, aRecords.data() + size_t(sorted[i]) * recordLength,
                recordLength);
  fSortedCount = aCount;
  fSortedInMemory = true;
  return true;
}

bool TzdSqlSelectGrouping::SortGroupingInMemory() {
  fSortedInMemory = false;
  fSortedRows.clear();
  fSortedCount = 0;
  const TzdBaseKeyEngine* engine = InMemorySortKey();
  if (engine == nullptr) return false;
  const size_t recordLength = size_t(fGrouping->GetRecordLen());
  const size_t keyLength = engine->GetKeyLength();
  const int64_t count = fGrouping->GetRecordCount();
  if (count * int64_t(2 * recordLength + keyLength) > kMaxGroupBytesInMemory) return false;
  std::vector<uint8_t> records;
  records.reserve(size_t(count) * recordLength);
  size_t read = 0;
  // Read in record order straight from the table's blocks.
  fGrouping->Iterate(
      [&](void*) {
        if (++read % kGroupTimeoutRows == 0) zdCheckTimeout();
        const auto* record = static_cast<const uint8_t*>(fGrouping->GetRecordBuffer());
        records.insert(records.end(), record, record + recordLength);
        return true;
      },
      nullptr, false, false);
  return SortRecordsInMemory(engine, records, read);
}

bool TzdSqlSelectGrouping::GroupIndexServes() {
  const int32_t number = fGrouping->GetIndexIndex(u"GroupByIndex");
  TzdMainIndicesDescriptor* indices = fGrouping->GetCursor()->GetTableDescriptor()->GetIndicesDescriptor();
  if (number < 0 || indices == nullptr || number >= indices->GetIndexCount()) return false;
  // Built in any case: it also tells ORDER BY which output columns the
  // groups come ordered by.
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> wanted(
      BuildGroupByIndex(fGrouping->GetCursor()->GetDictionary()));
  if (!indices->GetIndexDescriptor(number)->GetKeyDescriptor()->IsEqual(wanted->GetKeyDescriptor())) return false;
  // The fill kept the index's keys: reading through it is the sort.
  fGrouping->SetIndex(u"GroupByIndex");
  return true;
}

// The group fields of the grouping table, in order. A text key compares
// with the field's own locale and flags, as the group break does.
TzdIndexDescriptor* TzdSqlSelectGrouping::BuildGroupByIndex(TzdDataDictionary* aDictionary) {
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
      TzdIndexDescriptor::CreateStandalone(0, u"GroupByIndex", 0, nullptr));
  index->SetDups(idAll);
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  for (size_t i = 0; i < fGroupSources.size(); ++i) {
    int32_t field = fields->GetFieldFromName(zdSqlToValidTableName(fGroupNames[i]));
    if (field < 0) field = int32_t(i);
    TzdFieldDescriptor* descriptor = fields->GetFieldDescriptor(field);
    if (zdIsInlineTextType(descriptor->GetFieldType())) {
      auto* text = static_cast<TzdTextKeyFieldDescriptor*>(key->Add(field, &TzdTextKeyFieldDescriptor::ClassInfo()));
      text->SetIgnoreCase(false);
      if (const TzdLocaleDescriptor* used = descriptor->GetUsedLocaleDescriptor()) {
        TzdLocaleDescriptor* own = text->AddLocaleDescriptor();
        own->SetLocale(used->GetLocale());
        own->SetFlags(used->GetFlags());
      }
    } else {
      key->Add(field);
    }
  }
  SetGroupOrderScope();
  return index.release();
}

void TzdSqlSelectGrouping::SetGroupOrderScope() {
  fSelect->FOrderByScope->Clear();
  for (const std::u16string& name : fGroupNames) fSelect->FOrderByScope->AddColumn(name);
}

TzdSqlTableProxy* TzdSqlSelectGrouping::GroupingResult(TTablePtr& aReuse) {
  TzdSqlRowBuilder* builder = fSelect->FRowBuilder.get();
  builder->LogVerbose(u"Grouping result");
  const uint64_t start = zdosTickCount64();
  TTablePtr result;
  const bool reused = aReuse != nullptr && ReuseFits(aReuse.get());
  if (reused) {
    // What BuildResultFieldDefs leaves for ORDER BY: the output columns'
    // names, in place of the group columns' the group index gave.
    fSelect->FOrderByScope->Clear();
    TzdColumnList* columns = fSelect->GetColumns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      zdSqlAddOrderScopeColumn(fSelect->FOrderByScope.get(), i, ColumnExpression(columns, i));
    result = std::move(aReuse);
  } else {
    // A new table is made outside the fill's level, as before it.
    if (std::unique_ptr<TzdSqlFillTransaction> open = std::move(fOpenFill)) open->Commit();
    std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(fSelect->BuildResultFieldDefs(fContext));
    result.reset(fSelect->GetDatabase()->CreateTemporaryTableWithoutIndex(fSelect, *defs));
    result->SetIsTemp(true);
  }
  // A kept table is refilled whether or not it holds rows: an empty one
  // costs the refill no more than asking its count would.
  RunGrouping(result.get(), reused);
  KeepOrFreeGroupingTable();
  builder->LogNormal(u"Elapsed (grouping):" + zdInt64ToStr(int64_t(zdosTickCount64() - start)));
  return result.release();
}

void TzdSqlSelectGrouping::RunGrouping(TzdSqlTableProxy* aResult, bool aEmptyFirst) {
  const int32_t groups = int32_t(fGroupSources.size());
  for (size_t j = 0; j < fAggregates.size(); ++j) fAggregates[j]->CreateCounter(fGrouping->FieldC(groups + int32_t(j)));
  fCountersMade = true;
  TzdColumnList* columns = fSelect->GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) RebindToGroupingTable(ColumnExpression(columns, i));
  RebindHaving();
  TActiveGrouping active(fSelect, this);
  TGroupMarker marker(fContext);
  std::unique_ptr<TzdSqlFillTransaction> transaction = std::move(fOpenFill);
  if (transaction == nullptr) transaction = std::make_unique<TzdSqlFillTransaction>(fSelect->GetDatabase());
  // The last execution's groups are overwritten or go in this level: one
  // commit for both.
  TzdSqlRefill refill(aResult, aEmptyFirst);
  TzdSqlBatchPost batch(aResult);
  std::vector<TzdVariant> previous(static_cast<size_t>(groups));
  // Filled anew for each row, allocated once.
  std::vector<TzdVariant> values(static_cast<size_t>(groups));
  std::vector<uint8_t> previousRow(size_t(fGrouping->GetRecordLen()) + 4);
  bool open = false;
  int64_t rows = 0;
  int64_t written = 0;
  // Rows sorted in memory are brought into the table's record buffer one
  // by one, where the fields read them.
  size_t nextSorted = 0;
  auto nextRow = [&](bool aFirst) {
    if (!fSortedInMemory) return aFirst ? fGrouping->First() : fGrouping->Next();
    if (nextSorted >= fSortedCount) return false;
    const size_t length = size_t(fGrouping->GetRecordLen());
    std::memcpy(fGrouping->GetRecordBuffer(), fSortedRows.data() + nextSorted * length, length);
    fGrouping->ClearNoRecordFlag();
    ++nextSorted;
    return true;
  };
  for (bool row = nextRow(true); row; row = nextRow(false)) {
    if (++rows % kGroupTimeoutRows == 0) zdCheckTimeout();
    bool breaks = !open;
    for (int32_t i = 0; i < groups; ++i) {
      TzdSqlFieldProxy* field = fGrouping->FieldC(i);
      values[size_t(i)] = field->GetValue(fContext, false, field->GetType(), false);
      if (open && zdSqlCompareVariantsNullsEqual(values[size_t(i)], previous[size_t(i)], field->GetLocale(),
                                                 field->GetLocaleFlags()) != 1) {
        breaks = true;
      }
    }
    if (breaks && open) {
      // The group is written from its own last row.
      uint8_t* current = fGrouping->SwapRecordBuffer(previousRow.data());
      try {
        marker.Next();
        EmitGroup(aResult);
      } catch (...) {
        fGrouping->SwapRecordBuffer(current);
        throw;
      }
      fGrouping->SwapRecordBuffer(current);
      ++written;
    }
    open = true;
    previous.swap(values);
    for (TzdSqlAggregate* aggregate : fAggregates) aggregate->Update(fContext);
    std::memcpy(previousRow.data(), fGrouping->GetRecordBuffer(), previousRow.size());
  }
  if (open) {
    std::memcpy(fGrouping->GetRecordBuffer(), previousRow.data(), previousRow.size());
    marker.Next();
    EmitGroup(aResult);
    ++written;
  }
  batch.Finish();
  refill.Finish();
  DeleteCounters();
  RestoreBindings();
  transaction->Commit();
  refill.Committed();
  fSelect->FRowBuilder->LogNormal(u"Groups written:" + zdInt64ToStr(written));
}

void TzdSqlSelectGrouping::EmitGroup(TzdSqlTableProxy* aResult) {
  InsertOutputRow(aResult);
  for (TzdSqlAggregate* aggregate : fAggregates) aggregate->ResetCounters();
}

void TzdSqlSelectGrouping::InsertOutputRow(TzdSqlTableProxy* aResult) {
  TzdSqlCondExp* having = fSelect->FCondExpHaving.get();
  if (having != nullptr && having->AsBoolean(fContext) != tsbTrue) return;
  TzdColumnList* columns = fSelect->GetColumns();
  aResult->Insert();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdVariant value;
    ColumnExpression(columns, i)->GetValue(fContext, value);
    aResult->FieldC(i)->SetValue(value, true, false);
  }
  const uint32_t code = aResult->Post(false);
  if (code != 0) throw EzdSqlException(code);
}

// ---------------------------------------------------------------------------
// Rebinding to the grouping table

void TzdSqlSelectGrouping::RebindHaving() {
  if (fSelect->FCondExpHaving != nullptr) RebindToGroupingTable(fSelect->FCondExpHaving.get());
}

TzdSqlFieldProxy* TzdSqlSelectGrouping::GroupingFieldFor(TzdSqlFieldRef* /*aRef*/, TzdSqlFieldProxy* aSource) {
  if (fGrouping == nullptr) return nullptr;
  for (size_t i = 0; i < fGroupSources.size(); ++i) {
    if (fGroupSources[i] == aSource) return fGrouping->FieldC(int32_t(i));
  }
  return nullptr;
}

void TzdSqlSelectGrouping::RebindToGroupingTable(TzdSqlNode* aExpression) {
  std::vector<TzdSqlFieldRef*> refs;
  // An IS test keeps the field it checks as a comparison keeps its
  // comparer: both go with the grouping table of their run.
  std::vector<TzdSqlExprNode*> comparisons;
  // One walk finds both and the field references: unbinding a comparison
  // below leaves its nodes in place.
  aExpression->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(aNode)) comparisons.push_back(comparison);
        if (auto* test = zdSqlExactCast<TzdSqlCPIs>(aNode)) comparisons.push_back(test);
        if (auto* ref = zdSqlExactCast<TzdSqlFieldRef>(aNode)) refs.push_back(ref);
      },
      nullptr, false);
  // A correlated nested SELECT was bound (for its type) to the source
  // fields; unbound, it binds again while the groups are written and then
  // reads an outer group column from the grouping table.
  aExpression->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* nested = dynamic_cast<TzdSqlSELECT*>(aNode);
        if (nested == nullptr || nested == fSelect) return;
        for (TzdSqlSELECT* known : fCorrelatedNested)
          if (known == nested) return;
        // One not bound yet may turn out correlated when it binds.
        fCorrelatedNested.push_back(nested);
        if (nested->GetIsDependent()) nested->Unbind();
      },
      nullptr, true);
  // A comparison evaluated before (a type check, an earlier run) keeps the
  // fields it read then: it must read the grouping fields now.
  for (TzdSqlExprNode* comparison : comparisons) {
    comparison->Unbind();
    fReboundComparisons.push_back(comparison);
  }
  for (TzdSqlFieldRef* ref : refs) {
    for (const auto& done : fRebound) {
      if (done.first == ref) ref = nullptr;
    }
    if (ref == nullptr) continue;
    TzdSqlFieldProxy* field = ref->GetField(fContext, false);
    if (field == nullptr) continue;
    // Only an aggregate of this query counts: one of an enclosing query
    // ("MAX((SELECT ... HAVING c <= c))") leaves the column a group column.
    const bool inAggregate = ref->IsOwnedByAggregate(fSelect);
    const bool outer = ref->IsOuterReference(fContext);
    TzdSqlFieldProxy* grouped = GroupingFieldFor(ref, field);
    if (grouped != nullptr && (!inAggregate || outer)) {
      fRebound.emplace_back(ref, field);
      ref->SetField(grouped);
      continue;
    }
    if (inAggregate || outer) continue;
    bool own = false;
    for (int32_t i = 0; i < fSelect->TablesReferencedByOrder->Count() && !own; ++i) {
      own = fSelect->TablesReferencedByOrder->GetItem(i)->GetTable() == field->GetOwnerTable();
    }
    if (own) {
      throw EzdInternalSQLException(
          u"The column reference \"%s\" must either appear in the grouping list or in an aggregate expression",
          {field->Name()});
    }
  }
}
