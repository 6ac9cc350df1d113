// The row builder's two ways of reading: the planned path (one ranged
// nested loop per OR-term) and the plain nested loop with the completion
// of outer joins.
#include <string>

#include "engine/base/zdllRuntime.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlRefNrSet.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// The factor's predicate is a UNIQUE predicate (never a global filter).
bool IsUniquePredicate(TzdSqlCondFactor* aFactor) {
  return dynamic_cast<TzdSqlCPUnique*>(aFactor->GetCondPrimary()) != nullptr;
}

// Some factor of aTerm equals aFactor.
bool TermHasFactor(TzdSqlCondTerm* aTerm, TzdSqlCondFactor* aFactor) {
  for (int32_t i = 0; i < aTerm->GetCondFactorCount(); ++i)
    if (aTerm->GetCondFactor(i)->Equals(aFactor)) return true;
  return false;
}

// Frees the record-reference sets of one run on every way out.
struct TRecListsReset {
  TzdSqlRowBuilder& Builder;
  ~TRecListsReset() {
    Builder.RecListL.reset();
    Builder.RecListR.reset();
  }
};

// A record-reference set of one run. Past the statement's budget it moves
// to a temporary table of the statement's database, created in the middle
// of the scan: that is in lock order only inside the transaction level the
// caller runs the builder in (the scan then holds no content portal), so
// the level is required whenever a set could spill, not only when one
// does.
std::unique_ptr<TzdSqlRowRefSet> NewRefSet(TzdSqlContext* aContext) {
  TzdSqlDatabaseProxy* proxy = aContext != nullptr ? aContext->GetDatabaseProxy() : nullptr;
  zdAssert(proxy == nullptr || proxy->GetServerDatabase() == nullptr || proxy->InTransaction(), u"zdsqlRowBuilder");
  return std::make_unique<TzdSqlRowRefSet>(aContext);
}

// Removes the global filters of an OR-term's sources on every way out.
struct TFiltersReset {
  TzdSqlRowRangeList* List;
  ~TFiltersReset() {
    for (int32_t i = 0; i < List->Count(); ++i) List->GetItem(i)->SetGlobalFilters(nullptr);
  }
};

}  // namespace

bool zdSqlRowBuilderSelectIsView(TzdSqlSELECT* aSelect) { return aSelect->IsView(); }

bool zdSqlRowBuilderSelectIsVolatile(TzdSqlSELECT* aSelect, TzdSqlContext* aContext) {
  return aSelect->Volatile(aContext);
}

void zdSqlRowBuilderContainsSource(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable,
                                   const TzdSqlRowIterator& aIterator, void* aUserData) {
  zdSqlIterateFullTextSource(aBuilder->GetContext(), aTable, aBuilder->ContainsSearch,
                             [&]() { return aIterator(aUserData); });
}

std::u16string zdSqlRowBuilderIntText(int64_t aValue) {
  const std::string text = std::to_string(aValue);
  return std::u16string(text.begin(), text.end());
}

bool zdSqlCollectWhereFilters(TzdSqlContext* aContext, TzdSqlNode* aOwnerSelect, TzdSqlTableProxy* aTable,
                              TzdSqlCondFactorList& aFilters) {
  auto* select = dynamic_cast<TzdSqlSELECT*>(aOwnerSelect);
  TzdSqlCondExp* where = select != nullptr ? select->GetCondExpWhere() : nullptr;
  if (where == nullptr || where->GetCondTermCount() == 0) return false;
  TzdSqlCondTerm* first = where->GetCondTerm(0);
  bool any = false;
  for (int32_t i = 0; i < first->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = first->GetCondFactor(i);
    if (factor->GetCondPrimary() == nullptr || IsUniquePredicate(factor)) continue;
    bool everywhere = true;
    for (int32_t t = 1; t < where->GetCondTermCount() && everywhere; ++t)
      everywhere = TermHasFactor(where->GetCondTerm(t), factor);
    if (!everywhere) continue;
    if (!factor->GetCondPrimary()->IsConstantFilterOn(aContext, aTable)) continue;
    if (factor->RefersToContextVars(aContext)) continue;
    aFilters.push_back(zdSqlCloneFilterFactor(factor));
    any = true;
  }
  return any;
}

bool TzdSqlRowBuilder::IsNullSupplying(TzdSqlTableProxy* aTable) const {
  if (FOuterJoinMode == jmNone || FSources->Count() != 2) return false;
  const bool left = SourceTable(0) == aTable, right = SourceTable(1) == aTable;
  switch (FOuterJoinMode) {
    case jmLeft: return right;
    case jmRight: return left;
    case jmFull: return left || right;
    default: return false;
  }
}

void TzdSqlRowBuilder::GlobalFiltersFor(TzdSqlTableProxy* aTable, TzdSqlCondFactorList& aFilters) {
  // A WHERE filter on the null-supplying side of an outer join would drop
  // the very rows whose absence NULL-extends the preserved row.
  if (IsNullSupplying(aTable)) return;
  zdSqlCollectWhereFilters(FContext, FOwnerSelect, aTable, aFilters);
}

// ---------------------------------------------------------------------------
// Planned path

void TzdSqlRowBuilder::RunPlanned(void* aUserData) {
  Log.LogNormal(u"Was optimized");
  SortedState = ssUnordered;
  if (zdSqlNoProcessingCount() > 0) return;
  if (LimitDependsOnMatchingSort) {
    const int32_t match = MatchPlannedOrder(this);
    if (match == 1)
      ReadReversed = true;
    else if (match == 0)
      Limit = -1;
  }
  const int32_t terms = FJoinCondition->GetCondTermCount();
  struct TDupReset {
    std::unique_ptr<TzdSqlRowRefSet>& List;
    ~TDupReset() { List.reset(); }
  } dupReset{DupList};
  if (terms >= 2) {
    DupList = NewRefSet(FContext);
    for (int32_t i = 0; i < FSources->Count(); ++i) DupList->AddTable(SourceTable(i));
  }
  FirstCondTerm = true;
  for (int32_t t = 0; t < terms && !LimitReached; ++t) {
    LastCondTerm = t == terms - 1;
    RunPlannedTerm(t, aUserData != nullptr ? aUserData : this);
    FirstCondTerm = false;
  }
  if (terms == 1) CheckAlreadySorted(this);
}

void TzdSqlRowBuilder::RunPlannedTerm(int32_t aTerm, void* aUserData) {
  TzdSqlRowRangeList* ordered = GetOrderedSources(aTerm);
  zdAssert(ordered != nullptr, u"zdsqlRowBuilder");
  TzdSqlCondTerm* term = FJoinCondition->GetCondTerm(aTerm);
  ordered->SetOuterJoin(FOuterJoinMode != jmNone);
  ordered->SetRecordsRead(0);
  TFiltersReset filtersReset{ordered};
  for (int32_t i = 0; i < ordered->Count(); ++i) {
    TzdSqlRowRange* range = ordered->GetItem(i);
    // Ranges left behind by the estimates must not narrow this loop.
    range->GetTable()->ClearRange();
    auto filters = std::make_unique<TzdSqlFilterList>();
    GlobalFiltersFor(range->GetTable(), *filters);
    if (Log.VerboseOn()) {
      Log.LogVerbose(u"Global join filters on table \"" + zdSqlRowBuilderTableName(range->GetTable()) + u"\"");
      if (filters->empty()) Log.LogVerbose(u"  (none)");
      for (TzdSqlCondFactor* filter : *filters) Log.LogVerbose(u"  " + filter->ToString());
    }
    if (filters->empty())
      range->SetGlobalFilters(nullptr);
    else
      range->SetGlobalFilters(filters.release());
  }
  ordered->Join(FContext, term, ReadReversed, aUserData, RowHandler);
  FRecordRead += ordered->GetRecordsRead();
  if (FContext != nullptr) FContext->RecordsRead = FRecordRead;
}

// ---------------------------------------------------------------------------
// Plain path

void TzdSqlRowBuilder::RunPlain(void* aUserData) {
  Log.LogNormal(u"Was not optimized");
  const int32_t count = FSources->Count();
  PlainLevels.clear();
  for (int32_t i = 0; i < count; ++i) {
    PlainLevels.push_back(SourceTable(i));
    // Ranges left behind by the estimates must not narrow a plain scan.
    SourceTable(i)->ClearRange();
  }
  SortedState = ssUnordered;
  const int32_t match = fOrderByDescriptor != nullptr && count == 1 && ContainsSearch == nullptr
                            ? MatchOrderByIndex(this, OrderByScope)
                            : 0;
  if (match != 0) SortedState = ssOrdered;
  if (match == 1) ReadReversed = true;
  if (match == 0 && LimitDependsOnMatchingSort) Limit = -1;
  TRecListsReset listsReset{*this};
  if (count == 2 && (FOuterJoinMode == jmLeft || FOuterJoinMode == jmFull)) {
    RecListL = NewRefSet(FContext);
    RecListL->AddTable(SourceTable(0));
  }
  if (count == 2 && (FOuterJoinMode == jmRight || FOuterJoinMode == jmFull)) {
    RecListR = NewRefSet(FContext);
    RecListR->AddTable(SourceTable(1));
  }
  if (FJoinCondition != nullptr) FJoinCondition->SetLevelDep(FContext, PlainLevels);
  void* userData = aUserData != nullptr ? aUserData : this;
  if (count == 0) return;
  Level = count - 1;
  IterateLevel(userData);
  if (RecListL) CompleteOuter(SourceTable(0), SourceTable(1), RecListL.get(), userData);
  if (RecListR) CompleteOuter(SourceTable(1), SourceTable(0), RecListR.get(), userData);
}

void TzdSqlRowBuilder::IterateLevel(void* aUserData) {
  if (zdSqlNoProcessingCount() > 0) return;
  TzdSqlNestingGuard guard;
  TzdSqlTableProxy* table = PlainLevels[size_t(Level)];
  if (ContainsSearch != nullptr) {
    zdSqlRowBuilderContainsSource(this, table, [this](void* aData) { return NextLevelRow(aData); }, aUserData);
    return;
  }
  table->Iterate([this](void* aData) { return NextLevelRow(aData); }, aUserData, ReadReversed, false);
}

bool TzdSqlRowBuilder::NextLevelRow(void* aUserData) {
  if (LimitReached) return false;
  ++FRecordRead;
  if (FContext != nullptr) FContext->RecordsRead = FRecordRead;
  if ((FRecordRead & 1023) == 0) zdCheckTimeout();
  if (Level <= 0) {
    if (FJoinCondition == nullptr || FJoinCondition->AsBoolean(FContext) == tsbTrue) {
      // A consumer's false ends this innermost iteration only.
      if (!RowHandler(aUserData)) return false;
    }
  } else if (FOuterJoinMode != jmNone || FJoinCondition == nullptr ||
             FJoinCondition->AsBooleanLevel(Level, FContext) == tsbTrue) {
    --Level;
    struct TLevelBack {
      int32_t& Level;
      ~TLevelBack() { ++Level; }
    } back{Level};
    IterateLevel(aUserData);
  }
  if (LimitHit()) {
    LimitReached = true;
    return false;
  }
  return true;
}

void TzdSqlRowBuilder::CompleteOuter(TzdSqlTableProxy* aPreserved, TzdSqlTableProxy* aNulled,
                                     TzdSqlRowRefSet* aMatched, void* aUserData) {
  if (zdSqlNoProcessingCount() > 0 || LimitReached) return;
  aNulled->NullRecord();
  aPreserved->Iterate(
      [&](void* aData) {
        ++FRecordRead;
        if (FContext != nullptr) FContext->RecordsRead = FRecordRead;
        if ((FRecordRead & 1023) == 0) zdCheckTimeout();
        if (aMatched->Exists()) return true;
        const bool more = InnerRowHandler(aData);
        if (LimitHit()) LimitReached = true;
        return more && !LimitReached;
      },
      aUserData, false, false);
}
