// The choice of the driving table: global join filters, filter ranges and
// row estimates.
#include <algorithm>
#include <memory>
#include <string>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"

namespace {

// Decides which of two sources a nested loop should iterate first. IsBetterDriverTable gathers the
// constant WHERE filters of both tables, and EstimateRange sets them as an index range on each
// table and stores the resulting row count. Key-field counts and temp flags are then tried as
// quick rules, with the estimates as the fallback. The range is state of the table's cursor, not
// of the row range object, so it has to be set before rows or key fields are counted.
std::u16string Name(TzdSqlTableProxy* aTable) { return zdSqlRowBuilderTableName(aTable); }

// The same table is the null-supplying side of the builder's outer join.
bool NullSupplying(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable) {
  // With any other number of sources the answer is false, so no table is kept from receiving WHERE
  // filters on account of the join mode.
  if (aBuilder->SourceCount() != 2) return false;
  const bool left = aBuilder->SourceTable(0) == aTable, right = aBuilder->SourceTable(1) == aTable;
  switch (aBuilder->GetOuterJoinMode()) {
    case jmLeft: return right;
    case jmRight: return left;
    case jmFull: return left || right;
    default: return false;
  }
}

}  // namespace

uint32_t zdSqlEstimatedRecordCount(TzdSqlTableProxy* aTable) {
  if (aTable == nullptr) return 0;
  TzdSqlAbstractCursor* cursor = aTable->GetCursor();
  // Catalog tables have no cursor and count their own rows.
  if (cursor == nullptr) return aTable->GetRecordCount();
  uint32_t count = 0;
  // A failed count gives 0, which callers cannot tell from an empty range.
  if (cursor->sbcGetRecordCount(rcoClientFilteredKeyCount, count, true) != 0) return 0;
  return count;
}

int32_t zdSqlRangeStartKeyFields(TzdSqlTableProxy* aTable) {
  auto* cursor = aTable != nullptr ? dynamic_cast<TzdServerTableCursor*>(aTable->GetCursor()) : nullptr;
  if (cursor == nullptr) return 0;
  const TzdRangeInfo& start = cursor->GetRangeStart();
  // Only the start bound is looked at; the field count is used only while that bound is valid.
  return start.riValid ? start.riFieldCount : 0;
}

void CollectGlobalJoinFilters(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable1, TzdSqlTableProxy* aTable2,
                              TzdSqlCondFactorList& aFilters1, TzdSqlCondFactorList& aFilters2) {
  // WHERE filters never prune the null-supplying side of an outer join:
  // its rows decide whether the preserved row is NULL-extended.
  TzdSqlContext* context = aBuilder->GetContext();
  if (aTable1 != nullptr && !NullSupplying(aBuilder, aTable1))
    zdSqlCollectWhereFilters(context, aBuilder->GetOwnerSelect(), aTable1, aFilters1);
  // When both arguments are the same table, its filters go into aFilters1 alone and aFilters2
  // stays as it was.
  if (aTable2 == nullptr || aTable2 == aTable1 || NullSupplying(aBuilder, aTable2)) return;
  zdSqlCollectWhereFilters(context, aBuilder->GetOwnerSelect(), aTable2, aFilters2);
}

bool ApplyJoinFilterRange(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, TzdSqlCondFactorList& aFilters) {
  aBuilder->LogVerbose(u"Applying join filter range for " + Name(aTable));
  if (aFilters.empty()) return false;
  // This range object only carries the filters to the table and is freed on return. EstimateRange
  // reads the effect afterwards through the table itself.
  std::unique_ptr<TzdSqlRowRange, TzdFreeDeleter> range(zdCreate<TzdSqlRowRange>(aTable));
  TzdSqlNode* source = aBuilder->GetOwnerJoin() != nullptr ? static_cast<TzdSqlNode*>(aBuilder->GetOwnerJoin())
                                                           : aBuilder->GetOwnerSelect();
  return range->ApplyFilterRange(aBuilder->GetContext(), source, aFilters);
}

void EstimateRange(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange, TzdSqlCondFactorList* aFilters) {
  TzdSqlTableProxy* table = aRange->GetTable();
  // A range left from an earlier estimate must not shrink this one.
  table->ClearRange();
  // The answer can be ignored: if no filter yields a range, the table stays cleared and the count
  // below is not narrowed.
  if (aFilters != nullptr && !aFilters->empty()) ApplyJoinFilterRange(aBuilder, table, *aFilters);
  aRange->SetEstimatedRangeCount(zdSqlEstimatedRecordCount(table));
}

namespace {

// The rules of the feature "ChooseDriverTableBasedOnFilterOrTemp": 1
// table 2 drives, 0 table 1 drives, -1 undecided.
int32_t DecideByFilterOrTemp(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange1, TzdSqlRowRange* aRange2,
                             int32_t aKeys1, int32_t aKeys2) {
  TzdSqlBlock* block = aBuilder->GetOwnerStatement();
  // A builder without an owner statement uses these rules as if the feature were on.
  if (block != nullptr && !block->FeatureEnabled(u"ChooseDriverTableBasedOnFilterOrTemp", true)) return -1;
  TzdSqlTableProxy* t1 = aRange1->GetTable();
  TzdSqlTableProxy* t2 = aRange2->GetTable();
  // A filter range on just one side settles the choice before temp flags or row counts are
  // considered, even if that side has more rows.
  if (aKeys2 > 0 && aKeys1 == 0) {
    aBuilder->LogVerbose(Name(t2) + u" chosen based on filter");
    return 1;
  }
  if (aKeys1 > 0 && aKeys2 == 0) {
    aBuilder->LogVerbose(Name(t1) + u" chosen based on filter");
    return 0;
  }
  // A temp table gives up the lead only above 10 estimated rows: at 10 the choice is left to the
  // estimates, at 11 table 2 drives. Two temp tables, or none, also stay undecided.
  if (t1->GetIsTemp() && !t2->GetIsTemp() && aRange1->GetEstimatedRangeCount() > 10) {
    aBuilder->LogVerbose(Name(t2) + u" chosen based on the other being a temp");
    return 1;
  }
  if (t2->GetIsTemp() && !t1->GetIsTemp() && aRange2->GetEstimatedRangeCount() > 10) {
    aBuilder->LogVerbose(Name(t1) + u" chosen based on the other being a temp");
    return 0;
  }
  return -1;
}

bool DecideByEstimates(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange1, TzdSqlRowRange* aRange2) {
  const double e1 = aRange1->GetEstimatedRangeCount(), e2 = aRange2->GetEstimatedRangeCount();
  // Equal estimates keep table 1 as the driver.
  bool result = e2 < e1;
  // Adding 1 avoids dividing by zero, so two empty tables give 1.0. Estimates of 100 and 20 give
  // 21/101, about 0.21, close enough for a unique key to overrule the counts; 1000 and 20 give
  // about 0.02, and the smaller table drives regardless of keys.
  const double ratio = (std::min(e1, e2) + 1.0) / (std::max(e1, e2) + 1.0);
  TzdSqlKeyRelation* k1 = aRange1->GetKeyRelation();
  TzdSqlKeyRelation* k2 = aRange2->GetKeyRelation();
  if (ratio > 0.1 && k1 != nullptr && k2 != nullptr) {
    // The table with the unique relation key is better placed inside, where each outer row finds
    // at most one match, so the other one drives.
    if (k1->GetRelationKeyIsUnique() && !k2->GetRelationKeyIsUnique()) {
      aBuilder->LogVerbose(u"2 is better, unique relation key");
      result = true;
    } else if (!k1->GetRelationKeyIsUnique() && k2->GetRelationKeyIsUnique()) {
      aBuilder->LogVerbose(u"1 is better, unique relation key");
      result = false;
    }
  }
  return result;
}

void LogEstimate(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange, int32_t aKeys) {
  if (!aBuilder->LogsVerbose()) return;
  const std::u16string name = Name(aRange->GetTable());
  aBuilder->LogVerbose(name + u" has " + zdSqlRowBuilderIntText(aKeys) + u" filters");
  aBuilder->LogVerbose(name + u" has " + zdSqlRowBuilderIntText(aRange->GetEstimatedRangeCount()) +
                       u" estimated keys");
}

}  // namespace

// The filter lists are passed in the order 2, 1, opposite to the ranges. When estimates are made,
// both tables keep the ranges set here and both row ranges keep their new counts after the return.
bool IsBetterDriverTable(TzdSqlRowBuilder* aBuilder, TzdSqlRowRange* aRange1, TzdSqlRowRange* aRange2,
                         TzdSqlCondFactorList* aFilters2, TzdSqlCondFactorList* aFilters1) {
  TzdSqlTableProxy* t1 = aRange1->GetTable();
  TzdSqlTableProxy* t2 = aRange2->GetTable();
  if (aBuilder->LogsVerbose()) {
    aBuilder->LogVerbose(u"Deciding on better table for resolving relation between " + Name(t1) + u" and " +
                         Name(t2));
    aBuilder->LogVerbose(u"Estimating participating keys ...");
  }
  bool result = false;
  // If exactly one table is a join result, it drives at once: no filters are collected, and ranges
  // and estimates stay untouched.
  if (t1->IsJoinResult != t2->IsJoinResult) {
    result = t2->IsJoinResult;
  } else {
    TzdSqlCondFactorList own1, own2;
    TzdSqlFreeFactorLists freeOwn{own1, own2};
    // Collecting happens only when both lists are nil. If the caller passes just one, the other
    // table is estimated without filters.
    if (aFilters1 == nullptr && aFilters2 == nullptr) {
      CollectGlobalJoinFilters(aBuilder, t1, t2, own1, own2);
      aFilters1 = &own1;
      aFilters2 = &own2;
    }
    EstimateRange(aBuilder, aRange1, aFilters1);
    EstimateRange(aBuilder, aRange2, aFilters2);
    // Must follow both estimates, since EstimateRange clears and sets the ranges these counts are
    // read from.
    const int32_t keys1 = zdSqlRangeStartKeyFields(t1), keys2 = zdSqlRangeStartKeyFields(t2);
    LogEstimate(aBuilder, aRange1, keys1);
    LogEstimate(aBuilder, aRange2, keys2);
    const int32_t decided = DecideByFilterOrTemp(aBuilder, aRange1, aRange2, keys1, keys2);
    result = decided >= 0 ? decided == 1 : DecideByEstimates(aBuilder, aRange1, aRange2);
  }
  if (aBuilder->LogsVerbose())
    aBuilder->LogVerbose(u"Picked table \"" + Name(result ? t2 : t1) + u"\" as the better table to iterate over first");
  return result;
}
