// The row builder's two ways of reading: the planned path (one ranged
// nested loop per OR-term) and the plain nested loop with the completion
// of outer joins.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdFieldTypeFamilies.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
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

// Removes the global filters of an OR-term's sources on every way out
// (nil list: the filters stay for the next run).
struct TFiltersReset {
  TzdSqlRowRangeList* List;
  ~TFiltersReset() {
    for (int32_t i = 0; List != nullptr && i < List->Count(); ++i) List->GetItem(i)->SetGlobalFilters(nullptr);
  }
};

// The best rows of a limited, ordered result, kept as copies of the target
// table's records in a heap on the order's key: the key engine made from
// the order's index compares them exactly as the sort that follows does.
class TzdSqlTopRows {
 public:
  TzdSqlTopRows(TzdSqlTableProxy* aTarget, const TzdIndexDescriptor* aOrder, int64_t aCapacity);
  ~TzdSqlTopRows();
  TzdSqlTopRows(const TzdSqlTopRows&) = delete;
  TzdSqlTopRows& operator=(const TzdSqlTopRows&) = delete;
  // The target's records can be copied as bytes.
  static bool Usable(TzdSqlTableProxy* aTarget);
  // Keeps a copy of aRecord when it is among the best so far.
  void Offer(const uint8_t* aRecord);
  // Posts the rows kept into the target (in no particular order).
  int64_t Flush();

 private:
  TzdSqlTableProxy* FTarget;
  int64_t FCapacity;
  // The key engine refers to the dictionary's index: it goes first.
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> FDictionary;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> FKeys;
  size_t FLength = 0;
  std::vector<std::vector<uint8_t>> FRows;
};


TzdSqlTopRows::TzdSqlTopRows(TzdSqlTableProxy* aTarget, const TzdIndexDescriptor* aOrder, int64_t aCapacity)
    : FTarget(aTarget), FCapacity(aCapacity) {
  TzdDataDictionary* source = aTarget->GetCursor()->GetDictionary();
  FDictionary.reset(zdCreate<TzdDataDictionary>());
  FDictionary->Assign(source);
  FDictionary->EnsureIndicesDescriptor()->Clear(true);
  const TzdIndexDescriptor* index = FDictionary->GetIndicesDescriptor()->AddIndex(*aOrder);
  FKeys.reset(TzdBaseKeyEngine::CreateFor(index->GetKeyDescriptor()));
  FLength = static_cast<size_t>(FDictionary->GetFieldsDescriptor()->GetRecordLength());
}

TzdSqlTopRows::~TzdSqlTopRows() = default;

bool TzdSqlTopRows::Usable(TzdSqlTableProxy* aTarget) {
  TzdSqlAbstractCursor* cursor = aTarget != nullptr ? aTarget->GetCursor() : nullptr;
  TzdDataDictionary* dictionary = cursor != nullptr ? cursor->GetDictionary() : nullptr;
  if (dictionary == nullptr || dictionary->GetFieldsDescriptor() == nullptr) return false;
  // A BLOB's record part refers to data kept apart: a copied record would
  // share it.
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i)
    if (zdIsBlobType(fields->GetFieldDescriptor(i)->GetFieldType())) return false;
  return true;
}

void TzdSqlTopRows::Offer(const uint8_t* aRecord) {
  // A max-heap on the key: the worst row kept stands at the front and is
  // the one a better row replaces.
  auto worse = [this](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return FKeys->CompareRecord(a.data(), b.data()) < 0;
  };
  if (static_cast<int64_t>(FRows.size()) < FCapacity) {
    FRows.emplace_back(aRecord, aRecord + FLength);
    std::push_heap(FRows.begin(), FRows.end(), worse);
    return;
  }
  if (FCapacity <= 0 || FKeys->CompareRecord(aRecord, FRows.front().data()) >= 0) return;
  std::pop_heap(FRows.begin(), FRows.end(), worse);
  std::memcpy(FRows.back().data(), aRecord, FLength);
  std::push_heap(FRows.begin(), FRows.end(), worse);
}

int64_t TzdSqlTopRows::Flush() {
  for (const std::vector<uint8_t>& row : FRows) {
    FTarget->Insert();
    std::memcpy(FTarget->GetRecordBuffer(), row.data(), FLength);
    FTarget->Post(false);
  }
  const int64_t written = static_cast<int64_t>(FRows.size());
  FRows.clear();
  return written;
}

// The best rows of a limited result whose order no index gives: the scan
// cannot stop at the limit, but only Limit + LimitStart rows are kept for
// the sort and the limit that follow, instead of every row. Restores the
// row handler and drops the rows kept on every way out.
class TTopRowsRun {
 public:
  explicit TTopRowsRun(TzdSqlRowBuilder& aBuilder) : FBuilder(aBuilder) {}
  ~TTopRowsRun() { Stop(); }
  TTopRowsRun(const TTopRowsRun&) = delete;
  TTopRowsRun& operator=(const TTopRowsRun&) = delete;

  // Before the limit is dropped: true when the rows go to the heap.
  bool Start() {
    TzdSqlRowBuilder& b = FBuilder;
    // Only the SELECT's own TOP writing into its result table: a loop
    // procedure (a MIN read) or a probe keeps the plain way.
    auto* select = dynamic_cast<TzdSqlSELECT*>(b.GetOwnerSelect());
    if (select == nullptr || b.Limit <= 0 || select->GetLimitInt() != b.Limit || b.CountsForLimit ||
        b.GetTargetTable() == nullptr || b.GetOrderByDescriptor() == nullptr ||
        !TzdSqlTopRows::Usable(b.GetTargetTable()) || b.GetFieldCopier() == nullptr)
      return false;
    FRows = std::make_unique<TzdSqlTopRows>(b.GetTargetTable(), b.GetOrderByDescriptor(), b.Limit + b.LimitStart);
    FSaved = b.InnerRowHandler;
    b.InnerRowHandler = [this](void*) { return Row(); };
    FActive = true;
    b.LogNormal(u"Keeping the best " + zdSqlRowBuilderIntText(b.Limit + b.LimitStart) + u" rows for the sort");
    return true;
  }
  // Writes the rows kept into the target table.
  void Finish() {
    if (!FActive) return;
    FRows->Flush();
    FBuilder.SortedState = ssUnordered;
    Stop();
  }

 private:
  // The target record made as WriteRow makes it, offered instead of posted.
  bool Row() {
    TzdSqlRowBuilder& b = FBuilder;
    TzdSqlTableProxy* target = b.GetTargetTable();
    target->Insert();
    b.GetFieldCopier()->Execute();
    for (size_t i = 0; i < b.TargetFields.size(); ++i) {
      TzdSqlSimpleExpression* expression = b.SourceFieldExpressions[i];
      if (expression == nullptr) {
        b.TargetFields[i]->SetValue(TzdVariant::Integer(1), true, false);
        continue;
      }
      TzdVariant value;
      expression->GetValue(b.GetContext(), value);
      b.TargetFields[i]->SetValue(value, true, false);
    }
    FRows->Offer(target->GetRecordBuffer());
    return true;
  }
  void Stop() {
    if (!FActive) return;
    FActive = false;
    FBuilder.InnerRowHandler = FSaved;
    FRows.reset();
  }

  TzdSqlRowBuilder& FBuilder;
  TzdSqlRowBuilderCallback FSaved;
  std::unique_ptr<TzdSqlTopRows> FRows;
  bool FActive = false;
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
  TTopRowsRun top(*this);
  if (LimitDependsOnMatchingSort) {
    const int32_t match = MatchPlannedOrder(this);
    if (match == 1) {
      ReadReversed = true;
    } else if (match == 0) {
      top.Start();
      Limit = -1;
    }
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
  top.Finish();
}

void TzdSqlRowBuilder::RunPlannedTerm(int32_t aTerm, void* aUserData) {
  TzdSqlRowRangeList* ordered = GetOrderedSources(aTerm);
  zdAssert(ordered != nullptr, u"zdsqlRowBuilder");
  TzdSqlCondTerm* term = FJoinCondition->GetCondTerm(aTerm);
  ordered->SetOuterJoin(FOuterJoinMode != jmNone);
  ordered->SetRecordsRead(0);
  ordered->SetKeysOnly(KeysOnly && FJoinCondition->GetCondTermCount() == 1 && ordered->Count() == 1);
  ordered->SetKeepLevels(PlanOutlivesRun);
  ordered->SetReadInPlace(ReadsSourcesInPlace());
  ordered->SetReadFields(FJoinCondition->GetCondTermCount() == 1 && ordered->Count() == 1 ? ReadFields : nullptr);
  TFiltersReset filtersReset{PlanOutlivesRun ? nullptr : ordered};
  for (int32_t i = 0; i < ordered->Count(); ++i) {
    TzdSqlRowRange* range = ordered->GetItem(i);
    // Ranges left behind by the estimates must not narrow this loop.
    range->GetTable()->ClearRange();
    // Only a scan prunes by the global filters; a range positioned by its
    // key relation would clone them for nothing on every run.
    if (range->UsesKeyRange()) {
      range->SetGlobalFilters(nullptr);
      continue;
    }
    // Kept from an earlier run of this plan (an empty list: none apply).
    if (PlanOutlivesRun && range->GetGlobalFilters() != nullptr) continue;
    auto filters = std::make_unique<TzdSqlFilterList>();
    GlobalFiltersFor(range->GetTable(), *filters);
    if (Log.VerboseOn()) {
      Log.LogVerbose(u"Global join filters on table \"" + zdSqlRowBuilderTableName(range->GetTable()) + u"\"");
      if (filters->empty()) Log.LogVerbose(u"  (none)");
      for (TzdSqlCondFactor* filter : *filters) Log.LogVerbose(u"  " + filter->ToString());
    }
    if (filters->empty() && !PlanOutlivesRun)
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
  TTopRowsRun top(*this);
  if (match == 0 && LimitDependsOnMatchingSort) {
    top.Start();
    Limit = -1;
  }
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
  top.Finish();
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
