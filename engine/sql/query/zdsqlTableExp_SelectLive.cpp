// Live results of a SELECT: the refusals, the output columns, the index
// that gives the ORDER BY, and the second proxy over the base table with
// its index, key range and mapping cursor (see zdsqlTableExp_SelectLive.h).
#include "engine/sql/query/zdsqlTableExp_SelectLive.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlLiveKit.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

constexpr char16_t kCannot[] = u", live request cannot be satisfied";
constexpr char16_t kNoFilter[] = u"Not able to build valid SQL filter, live request cannot be satisfied";

std::u16string Trimmed(const std::u16string& aText) {
  const size_t first = aText.find_first_not_of(u' ');
  if (first == std::u16string::npos) return std::u16string();
  return aText.substr(first, aText.find_last_not_of(u' ') - first + 1);
}

// A subquery anywhere in the node (the filter and the column texts are
// compiled over one record, where no subquery can be evaluated).
bool HoldsSubquery(TzdSqlNode* aNode) {
  bool found = false;
  if (aNode == nullptr) return false;
  aNode->Traverse(
      [&](TzdSqlNode* aChild, void*) {
        if (aChild != aNode && (aChild->IsSqlSelect() || dynamic_cast<TzdSqlTableExp*>(aChild) != nullptr)) {
          found = true;
        }
      },
      nullptr, true);
  return found;
}

bool FirstFactorIsSubquery(TzdSqlSimpleExpression* aExpression) {
  if (aExpression == nullptr || aExpression->GetTermCount() == 0) return false;
  TzdSqlTerm* term = aExpression->GetTerm(0);
  return term->GetFactorCount() > 0 && dynamic_cast<TzdSqlFacSub*>(term->GetFactor(0)) != nullptr;
}

TzdSqlSimpleExpression* ColumnExpression(TzdColumn* aColumn) {
  return dynamic_cast<TzdSqlSimpleExpression*>(aColumn->GetInfo());
}

// One live request of a SELECT: what the checks found on the way.
class TLiveAttempt {
 public:
  TLiveAttempt(TzdSqlSELECT* aSelect, TzdSqlContext* aContext)
      : laSelect(aSelect), laContext(aContext), laBlock(aSelect->GetParentBlock()) {}

  void Normal(const std::u16string& aText) {
    if (laBlock != nullptr) laBlock->LogNormal(aText);
  }
  void Verbose(const std::u16string& aText) {
    if (laBlock != nullptr) laBlock->LogVerbose(aText);
  }
  // The first refusal of the query's shape, empty when none.
  std::u16string ShapeRefusal();
  // The mapping list; false with the refusal logged.
  bool BuildMapping();
  // The index that gives the ORDER BY (empty without ORDER BY); false with
  // the refusal logged.
  bool FindOrderIndex();
  bool ItemMatches(int32_t aItem, const TzdSqlIndexSegmentInfo& aSegment);
  // The answer: the duplicate with its index, range and mapping cursor.
  TzdSqlTableProxy* Build();
  TzdSqlTableProxy* BuildRanged();
  TzdSqlTableProxy* RangedOn(const std::u16string& aIndex, int32_t& aDepth);
  // The key of the kit Build's answer can be kept as, the mapping moved
  // into it: false for an answer that is not kept (a WHERE, whose range
  // and filter follow the parameters, or the base cursor itself for
  // SELECT *).
  bool KitKey(int32_t aGeneration, TzdSqlLiveKitKey& aKey);
  // No WHERE, or one that is always true: every row of the table.
  bool NoFilter();
  // The bound table of a query whose kit key follows from the binding
  // alone (KeyFromBinding), checked without building the key: what the
  // full checks found when the kit was adopted holds while the binding
  // lasts (Unbind discards the kit). Nil for any other query.
  TzdSqlTableProxy* KeptSource() const;
  // After BuildMapping and FindOrderIndex: no WHERE, no ORDER BY and no
  // computed column, so that no parameter, context value or log line of
  // a run can change the key or the answer.
  bool KeyFromBinding() const;

  TzdSqlSELECT* laSelect;
  TzdSqlContext* laContext;
  TzdSqlBlock* laBlock;
  TzdSqlTableProxy* laTable = nullptr;
  std::vector<TzdSqlLiveColumn> laMapping;
  std::u16string laOrderIndex;
  bool laHasOrder = false;
  TzdSqlLiveLayout* laLayout = nullptr;
};

std::u16string TLiveAttempt::ShapeRefusal() {
  TzdSqlCondExp* where = laSelect->GetCondExpWhere();
  bool subquery = HoldsSubquery(where);
  TzdColumnList* columns = laSelect->GetColumns();
  for (int32_t i = 0; i < columns->Count() && !subquery; ++i) {
    subquery = FirstFactorIsSubquery(ColumnExpression(columns->GetColumn(i)));
  }
  if (subquery) return u"Query has sub query";
  if (!laSelect->GetTargetTablestr().empty()) return u"Query has INTO clause";
  TzdInternalTableRefList* tables = laSelect->GetTablesReferencedByOrder();
  TzdSqlTableProxy* first = tables->Count() > 0 ? tables->GetItem(0)->GetTable() : nullptr;
  if (first != nullptr && first->GetIsMetaTable()) return u"Request is for a system table";
  if (tables->Count() != 1) return u"Request is for multi-table query";
  TzdInternalTableRef* entry = tables->GetItem(0);
  if (first == nullptr || first->GetIsTemp() || first->GetName().empty() || entry->UnNamed ||
      entry->TableExp != nullptr) {
    return u"Outermost table is an intermediate result";
  }
  TzdSqlGroupColumnList* groups = laSelect->GetGroupColumnList();
  if ((groups != nullptr && groups->GetCount() > 0) || laSelect->GetCondExpHaving() != nullptr) {
    return u"Query is grouped";
  }
  if (laSelect->GetLimitInt() >= 0) return u"Request is limited";
  if (laSelect->GetDistinct()) return u"Request is for distinct values";
  if (first->GetDatabase() != laSelect->GetDatabase()) return u"Table is not part of the current default database";
  if (first->IsWrapper()) return u"Table is a cursor wrapper";
  laTable = first;
  return std::u16string();
}

bool TLiveAttempt::BuildMapping() {
  TzdColumnList* columns = laSelect->GetColumns();
  laMapping.reserve(size_t(columns->Count()));
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdColumn* column = columns->GetColumn(i);
    // ORDER BY helpers: the live rows come in the index's order.
    if (column->GetHidden()) continue;
    TzdSqlSimpleExpression* expression = ColumnExpression(column);
    // The column's text goes only into a refusal's log line.
    auto text = [&] { return expression != nullptr ? Trimmed(expression->ToString()) : column->GetName(); };
    if (expression == nullptr) {
      Normal(u"A Column requested (" + text() + u") is not all simple source columns" + kCannot);
      return false;
    }
    TzdSqlFac* function = nullptr;
    if (expression->IsFunction(laContext, function)) {
      Normal(u"Column expression \"" + text() + u"\" is a function expression" + kCannot);
      return false;
    }
    TzdSqlFieldProxy* field = nullptr;
    if (expression->IsField(laContext, field) && field != nullptr && field->GetOwnerTable() == laTable) {
      TzdSqlLiveColumn plain;
      plain.Name = field->Name();
      if (zdSqlSameName(plain.Name, column->GetName())) {
        laMapping.push_back(std::move(plain));
        continue;
      }
    }
    if (expression->IsBLOBExpression(laContext)) {
      Normal(u"Column expression \"" + text() + u"\" is a BLOB expression" + kCannot);
      return false;
    }
    if (expression->IsCorrelatedSubquery(laContext)) {
      Normal(u"Column expression \"" + text() + u"\" contains a correlated subquery" + kCannot);
      return false;
    }
    TzdSqlLiveColumn computed;
    computed.Name = column->GetName().empty() ? expression->GetTitle(false) : column->GetName();
    computed.Expression = expression;
    if (!zdSqlLiveSqlText(laContext, expression, computed.SqlText)) {
      Normal(kNoFilter);
      return false;
    }
    computed.Type = expression->GetType(laContext);
    computed.Size = expression->GetSize(laContext);
    computed.Decimals = expression->GetDecimals(laContext);
    laMapping.push_back(computed);
  }
  return true;
}

bool TLiveAttempt::ItemMatches(int32_t aItem, const TzdSqlIndexSegmentInfo& aSegment) {
  TzdSqlOrderItem* item = laSelect->GetOrderList()->GetOrderItem(aItem);
  const std::u16string number = zdIntToStr(aItem);
  // An item given by its position never matches a key.
  if (item->GetColumn() == nullptr) {
    Verbose(u"  Column #" + number + u" not present in key");
    return false;
  }
  const std::u16string name = item->GetColumn()->GetFieldNameStr();
  if (!zdSqlSameName(laTable->FieldC(aSegment.FieldNo)->Name(), name)) {
    Verbose(u"  Column \"" + name + u"\" not present in key");
    return false;
  }
  if (item->GetDescending() == aSegment.Ascending) {
    Verbose(u"  Column #" + number + u" is sorted in the wrong direction");
    return false;
  }
  if (item->GetIgnoreCase() != aSegment.IgnoreCase) {
    Verbose(u"  Column #" + number + u" has different casing semantics");
    return false;
  }
  const int32_t locale = item->GetLocale();
  if (locale != 0 && (aSegment.siLocale == nullptr || aSegment.siLocale->GetLocale() != uint32_t(locale))) {
    Verbose(u"  Column #" + number + u" has different locale semantics");
    return false;
  }
  if (item->GetNullBehaviour() != aSegment.NullBehaviour) {
    Verbose(u"  Column #" + number + u" has different null behaviour");
    return false;
  }
  return true;
}

bool TLiveAttempt::FindOrderIndex() {
  TzdSqlOrderList* order = laSelect->GetOrderList();
  if (order == nullptr || order->GetCount() == 0) return true;
  laHasOrder = true;
  Verbose(u"Query is ordered - look for matching index");
  Verbose(u"  Columns:");
  for (const TzdSqlLiveColumn& column : laMapping) Verbose(u"  " + column.Name);
  for (int32_t n = 0; n < laTable->IndexCount(); ++n) {
    const std::u16string name = laTable->IndexName(n);
    Verbose(u"Considering index: " + name);
    TzdIndexDups dups = idNone;
    bool filtered = false;
    int32_t count = 0;
    TzdSqlIndexSegmentInfoArray segments;
    std::u16string constraint;
    laTable->GetIndexProperties(name, dups, filtered, count, segments, constraint);
    if (count < order->GetCount() || int32_t(segments.size()) < order->GetCount()) {
      Verbose(u"  not all requested columns present in key");
      continue;
    }
    bool all = true;
    for (int32_t i = 0; i < order->GetCount() && all; ++i) all = ItemMatches(i, segments[size_t(i)]);
    if (!all) continue;
    laOrderIndex = name;
    Normal(u"Found matching index:" + name);
    return true;
  }
  Normal(std::u16string(u"Query is ordered in a way that does not match an existing index") + kCannot);
  return false;
}

// A duplicate on aIndex with the range the WHERE gives on it (aDepth: the
// depth reached, -1 for none).
TzdSqlTableProxy* TLiveAttempt::RangedOn(const std::u16string& aIndex, int32_t& aDepth) {
  Verbose(u"Trying to build range using index " + aIndex);
  TzdIndexDups dups = idNone;
  bool filtered = false;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  laTable->GetIndexProperties(aIndex, dups, filtered, count, segments, constraint);
  TzdSqlVariantArray low(segments.size()), high(segments.size());
  std::vector<TzdSqlCondFactor*> used;
  int32_t partial = 0;
  TzdSqlCondTerm* term = laSelect->GetCondExpWhere()->GetCondTerm(0);
  // A filtered index holds only some rows: it cannot serve as a range.
  aDepth = filtered ? -1
                    : laSelect->BuildKeyRange(laContext, laTable, 0, partial, laBlock, high, low, used, term, segments,
                                              std::min<int32_t>(count, int32_t(segments.size())));
  if (aDepth < 0) {
    Verbose(u"Did not find range");
    return nullptr;
  }
  Verbose(u"Found range. Depth:" + zdIntToStr(aDepth + 1));
  TTablePtr duplicate(laTable->Duplicate(laSelect));
  duplicate->SetIndex(aIndex);
  const int32_t n = partial > 0 ? aDepth : aDepth + 1;
  int32_t lowCount = 0, highCount = 0;
  while (lowCount < n && !low[size_t(lowCount)].IsEmpty()) ++lowCount;
  while (highCount < n && !high[size_t(highCount)].IsEmpty()) ++highCount;
  duplicate->SetRange(low, high, lowCount, highCount, true, true, partial);
  return duplicate.release();
}

TzdSqlTableProxy* TLiveAttempt::BuildRanged() {
  TzdSqlCondExp* where = laSelect->GetCondExpWhere();
  const bool oneTerm = where->GetCondTermCount() == 1;
  int32_t depth = -1;
  // The condition's columns were unbound after the query's bind; the
  // predicates tell their relations from bound columns.
  where->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (auto* reference = dynamic_cast<TzdSqlFieldRef*>(aNode)) reference->GetField(laContext, false);
      },
      nullptr, false);
  if (!laOrderIndex.empty()) {
    Verbose(u"Index previously selected. Looking for possible ranges on that index");
    TzdSqlTableProxy* ranged = oneTerm ? RangedOn(laOrderIndex, depth) : nullptr;
    if (ranged != nullptr) return ranged;
    TTablePtr duplicate(laTable->Duplicate(laSelect));
    duplicate->SetIndex(laOrderIndex);
    return duplicate.release();
  }
  Verbose(u"No index previously selected. Looking for possible ranges on any index");
  TTablePtr best;
  int32_t bestDepth = -1;
  for (int32_t n = 0; oneTerm && n < laTable->IndexCount(); ++n) {
    TTablePtr candidate(RangedOn(laTable->IndexName(n), depth));
    // Ties go to the later index.
    if (candidate == nullptr || depth < bestDepth) continue;
    Verbose(u"Best so far");
    best = std::move(candidate);
    bestDepth = depth;
  }
  if (best == nullptr) best.reset(laTable->Duplicate(laSelect));
  return best.release();
}

bool TLiveAttempt::NoFilter() {
  TzdSqlCondExp* where = laSelect->GetCondExpWhere();
  return where == nullptr || (where->HasStaticValue(laContext) && where->AsBoolean(laContext) == tsbTrue);
}

TzdSqlTableProxy* TLiveAttempt::KeptSource() const {
  // The parts of the shape that a run can change (a TOP taken from a
  // parameter) are checked again; the rest is the tree's or the binding's.
  if (laSelect->GetCondExpWhere() != nullptr || laSelect->GetLimitInt() >= 0 || laSelect->GetDistinct() ||
      laSelect->GetSelectStarFromSingleTable()) {
    return nullptr;
  }
  TzdSqlOrderList* order = laSelect->GetOrderList();
  if (order != nullptr && order->GetCount() > 0) return nullptr;
  TzdInternalTableRefList* tables = laSelect->GetTablesReferencedByOrder();
  if (tables == nullptr || tables->Count() != 1) return nullptr;
  TzdSqlTableProxy* table = tables->GetItem(0)->GetTable();
  return table != nullptr && table->GetCursor() != nullptr ? table : nullptr;
}

bool TLiveAttempt::KeyFromBinding() const {
  if (laSelect->GetCondExpWhere() != nullptr || laHasOrder) return false;
  return std::all_of(laMapping.begin(), laMapping.end(),
                     [](const TzdSqlLiveColumn& aColumn) { return aColumn.Expression == nullptr; });
}

bool TLiveAttempt::KitKey(int32_t aGeneration, TzdSqlLiveKitKey& aKey) {
  if (!NoFilter() || laSelect->GetSelectStarFromSingleTable() || laTable->GetCursor() == nullptr) return false;
  aKey.Database = laSelect->GetDatabase()->GetServerDatabase();
  aKey.Generation = aGeneration;
  aKey.OpenMode = int32_t(laTable->GetCursor()->sacGetOpenMode());
  // The index Build sets.
  aKey.Index = !laOrderIndex.empty() ? laOrderIndex : laTable->IndexCount() > 0 ? laTable->IndexName(0) : std::u16string();
  aKey.Columns = std::move(laMapping);
  return true;
}

TzdSqlTableProxy* TLiveAttempt::Build() {
  TzdSqlCondExp* where = laSelect->GetCondExpWhere();
  const bool noFilter = NoFilter();
  TTablePtr result;
  std::u16string filter;
  if (noFilter) {
    result.reset(laTable->Duplicate(laSelect));
    const bool star = laSelect->GetSelectStarFromSingleTable();
    if (!laOrderIndex.empty()) {
      result->SetIndex(laOrderIndex);
    } else if (laTable->IndexCount() > 0) {
      result->SetIndex(laTable->IndexName(0));
    }
    if (star) return result.release();
  } else {
    Verbose(u"Query has a WHERE clause");
    // Context variables and parameters without a literal have no text the
    // filter could compile.
    if (where->RefersToContextVars(laContext) || !zdSqlLiveSqlText(laContext, where, filter)) {
      Normal(kNoFilter);
      return nullptr;
    }
    result.reset(BuildRanged());
  }
  try {
    result->SetMappingCursor(laContext, filter, laMapping, laLayout);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EzdBaseException&) {
    Normal(kNoFilter);
    return nullptr;
  }
  return result.release();
}

}  // namespace

bool TzdSqlSELECT::TryLiveResult(TzdSqlContext* aContext, TzdSqlTableProxy*& aResult) {
  aResult = nullptr;
  TLiveAttempt attempt(this, aContext);
  // Made once: the line is offered at every run, logged or not.
  static const std::u16string kRequested = u"Live result requested";
  attempt.Normal(kRequested);
  // The kit kept for this binding, when nothing a run changes can change
  // its key: none of the checks below would log a line or answer
  // differently from the run that made the kit.
  if (fLiveLayout.Kit != nullptr) {
    if (TzdSqlTableProxy* source = attempt.KeptSource()) {
      const int32_t generation = StructureGeneration();
      if (generation >= 0) {
        aResult = fLiveLayout.Kit->LendFor(GetDatabase()->GetServerDatabase(), generation,
                                           int32_t(source->GetCursor()->sacGetOpenMode()), source);
        if (aResult != nullptr) return true;
      }
    }
  }
  const std::u16string refusal = attempt.ShapeRefusal();
  if (!refusal.empty()) {
    attempt.Normal(refusal + kCannot);
    return false;
  }
  if (!attempt.BuildMapping() || !attempt.FindOrderIndex()) return false;
  const int32_t generation = StructureGeneration();
  // The live result kept from the last run, when it is back and made for
  // the same database structure, table cursor, index and columns.
  TzdSqlLiveKitKey key;
  const bool fromBinding = attempt.KeyFromBinding();
  const bool keep = generation >= 0 && attempt.KitKey(generation, key);
  if (keep && fLiveLayout.Kit != nullptr) {
    aResult = fLiveLayout.Kit->Lend(key);
    if (aResult != nullptr) return true;
  }
  if (keep) attempt.laMapping = key.Columns;
  // The live layout kept from the last run serves while the database's
  // structure is the same.
  fLiveLayout.Prefix.clear();
  if (generation >= 0) {
    const std::string prefix =
        std::to_string(reinterpret_cast<uintptr_t>(GetDatabase()->GetServerDatabase())) + '/' +
        std::to_string(generation) + '/';
    fLiveLayout.Prefix.assign(prefix.begin(), prefix.end());
  } else {
    fLiveLayout.Key.clear();
    fLiveLayout.Dictionary.reset();
  }
  attempt.laLayout = &fLiveLayout;
  aResult = attempt.Build();
  if (aResult == nullptr) return false;
  if (keep && aResult->GetMappingCursor() != nullptr) {
    if (fLiveLayout.Kit == nullptr) fLiveLayout.Kit = std::make_shared<TzdSqlLiveKit>();
    fLiveLayout.Kit->Adopt(aResult, key, fromBinding ? attempt.laTable : nullptr);
  }
  return true;
}
