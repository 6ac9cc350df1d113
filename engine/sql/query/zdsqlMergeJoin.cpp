// The merge join: both sides are read once into join-key order (through an
// ascending join index of the base table when it has one and no filters,
// else by sorting the keys of the rows that pass the filters), then walked
// in step, pairing every group of equal keys on one side with the group of
// equal keys on the other.
//
// What it keeps true, and why:
// - Sorting, grouping and the final = use one collation for both sides
//   (columns of different collations are declined): a group boundary the
//   order does not agree with would pair some keys twice and lose others.
// - A row whose key holds a NULL never pairs and is left out of its side
//   (skipping it on its own side only, so that no group of the other side
//   is passed over unpaired).
// - The keys and record references held for both sides count against the
//   statement's working-memory budget; past it the join declines before
//   any row is written, and the nested loop takes over.
// - Rows are written only after both sides are prepared; a decline at any
//   point before leaves nothing behind.
#include "engine/sql/query/zdsqlMergeJoin.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/query/zdsqlHashJoin_Run.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "platform/os/zdosThread.h"

TzdSqlRecPosList::~TzdSqlRecPosList() { zdFreeMem(FBuffer); }

void TzdSqlRecPosList::Add(int64_t aRefNr) {
  if (FCount == FBufferCount) {
    const int32_t capacity = FBufferCount + 512;
    zdReallocMem(FBuffer, static_cast<size_t>(capacity) * sizeof(int64_t));
    FBufferCount = capacity;
  }
  FBuffer[FCount++] = aRefNr;
}

namespace {

// One prepared side: its rows' record references and join keys (K values
// per row, row i's at Keys[i * K]), in key order.
struct TMergeSide {
  TzdSqlTableProxy* Table = nullptr;
  bool IsBaseTable = false;
  std::vector<int64_t> Refs;
  std::vector<TzdVariant> Keys;
  int64_t Scanned = 0;
};

struct TMergeState {
  TzdSqlRowBuilder* Builder = nullptr;
  TzdSqlContext* Context = nullptr;
  std::vector<TzdSqlHashJoinColumn> Columns;
  TzdSqlCondFactorList* Filters[2] = {nullptr, nullptr};
  TzdSqlWorkMemAccount Account;
  int64_t Held = 0;
  bool OverBudget = false;
};

uint32_t StorageCodePage(TzdSqlTableProxy* aTable) {
  TzdSqlAbstractCursor* cursor = aTable->GetCursor();
  TzdDataDictionary* dictionary = cursor != nullptr ? cursor->GetDictionary() : nullptr;
  return dictionary != nullptr ? dictionary->GetUsedStorageCodePage() : 0;
}

bool SameLocale(TzdLocaleDescriptor* aA, TzdLocaleDescriptor* aB) {
  if (aA == nullptr || aB == nullptr) return aA == aB;
  return aA->IsEqual(aB);
}

// The join columns, checked; empty text when usable.
std::u16string MergeColumns(TzdSqlRowBuilder* aBuilder, const TzdSqlJoinRelationList& aRelations,
                            std::vector<TzdSqlHashJoinColumn>& aColumns) {
  for (const TzdSqlJoinRelation& relation : aRelations) {
    TzdSqlFieldProxy* c0 = relation.Column0;
    TzdSqlFieldProxy* c1 = relation.Column1;
    if (c0->GetType() != c1->GetType() || c0->GetPhysicalSize() != c1->GetPhysicalSize())
      return u"Join field types are no exact match. Can't use merge join";
    // = on these types has a tolerance that an order of exact keys cannot
    // honour.
    if (zdSqlJoinTypeHasTolerance(c0->GetType())) return u"Join attribute type has a tolerance - can't use merge join";
    if (!SameLocale(c0->GetLocaleDesc(), c1->GetLocaleDesc()))
      return u"Join attribute collations don't match - can't use merge join";
    TzdSqlHashJoinColumn column;
    column.Field[0] = c0;
    column.Field[1] = c1;
    zdSqlPickCompareLocale(c0->GetLocaleDesc(), c1->GetLocaleDesc(), column.Locale, column.Flags);
    // Fixed-width text compares without its padding on both sides.
    column.Pad[0] = zdIsTextType(c0->GetType()) && c0->GetDecimals() != 0;
    column.Pad[1] = zdIsTextType(c1->GetType()) && c1->GetDecimals() != 0;
    aColumns.push_back(column);
  }
  aBuilder->LogVerbose(u"Join attributes:");
  if (aBuilder->LogsVerbose())
    for (const TzdSqlHashJoinColumn& c : aColumns)
      aBuilder->LogVerbose(c.Field[0]->QualName() + u" = " + c.Field[1]->QualName());
  return std::u16string();
}

// Three-way order of two keys (0 less, 1 equal, 2 greater) under the
// columns' collations; neither key holds a NULL.
int CompareKeys(const std::vector<TzdSqlHashJoinColumn>& aColumns, const TzdVariant* aA, const TzdVariant* aB) {
  for (size_t i = 0; i < aColumns.size(); ++i) {
    if (zdSqlCompareTyped(roEQ, aA[i], aB[i], aColumns[i].Locale, aColumns[i].Flags)) continue;
    return zdSqlCompareTyped(roL, aA[i], aB[i], aColumns[i].Locale, aColumns[i].Flags) ? 0 : 2;
  }
  return 1;
}

int64_t ValueBytes(const TzdVariant& aValue) {
  int64_t bytes = int64_t(sizeof(TzdVariant));
  if (aValue.GetText().capacity() > 7) bytes += int64_t(aValue.GetText().capacity() + 1) * 2;
  if (aValue.GetAnsi().capacity() > 15) bytes += int64_t(aValue.GetAnsi().capacity() + 1);
  return bytes;
}

// Adds the current row of the side's table (its key complete); false when
// the budget refuses the bytes.
bool AddRow(TMergeState& aState, TMergeSide& aSide, int aIndex) {
  const size_t k = aState.Columns.size();
  const size_t start = aSide.Keys.size();
  int64_t bytes = int64_t(sizeof(int64_t));
  for (size_t i = 0; i < k; ++i) {
    const TzdSqlHashJoinColumn& c = aState.Columns[i];
    aSide.Keys.push_back(zdSqlJoinKeyValue(c.Field[aIndex], c.Pad[aIndex]));
    bytes += ValueBytes(aSide.Keys.back());
    if (aSide.Keys.back().IsNull()) {
      aSide.Keys.resize(start);
      return true;
    }
  }
  aSide.Refs.push_back(aSide.Table->GetCurrentRecordID());
  aState.Held += bytes;
  // The group position lists may come to the side's size once more.
  if (aState.Context != nullptr && aState.Held > aState.Account.GetHeld() &&
      !aState.Account.Cover(aState.Context, aState.Held + aState.Held / 4 + 64 * 1024)) {
    aState.OverBudget = true;
    return false;
  }
  return true;
}

bool PassesFilters(TMergeState& aState, int aIndex) {
  for (TzdSqlCondFactor* filter : *aState.Filters[aIndex])
    if (filter->AsBoolean(aState.Context) != tsbTrue) return false;
  return true;
}

// Puts the side's rows into key order (stable: rows of equal keys keep the
// order they were read in).
void SortSide(TMergeState& aState, TMergeSide& aSide) {
  const size_t k = aState.Columns.size();
  std::vector<uint32_t> order(aSide.Refs.size());
  std::iota(order.begin(), order.end(), 0u);
  auto less = [&](uint32_t a, uint32_t b) {
    return CompareKeys(aState.Columns, &aSide.Keys[a * k], &aSide.Keys[b * k]) == 0;
  };
  if (std::is_sorted(order.begin(), order.end(), less)) return;
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<int64_t> refs(order.size());
  std::vector<TzdVariant> keys(aSide.Keys.size());
  for (size_t i = 0; i < order.size(); ++i) {
    refs[i] = aSide.Refs[order[i]];
    for (size_t j = 0; j < k; ++j) keys[i * k + j] = std::move(aSide.Keys[order[i] * k + j]);
  }
  aSide.Refs.swap(refs);
  aSide.Keys.swap(keys);
}

// Reads one side: false when the budget refused it.
bool PrepareMergeSide(TMergeState& aState, TMergeSide& aSide, int aIndex) {
  TzdSqlRowBuilder* builder = aState.Builder;
  TzdSqlTableProxy* table = aSide.Table;
  if (builder->LogsVerbose()) builder->LogVerbose(u"Preparing " + zdSqlRowBuilderTableName(table));
  TzdSqlCondFactorList& filters = *aState.Filters[aIndex];
  aSide.IsBaseTable = false;
  if (filters.empty()) {
    builder->LogVerbose(u"No filters");
    std::vector<TzdSqlFieldProxy*> columns;
    for (const TzdSqlHashJoinColumn& c : aState.Columns) columns.push_back(c.Field[aIndex]);
    bool unique = false;
    if (ExistingJoinIndex(builder, table, columns, unique, true, true)) {
      builder->LogVerbose(u"Table seems to have a join index");
      aSide.IsBaseTable = true;
    }
  } else if (builder->LogsVerbose()) {
    builder->LogVerbose(u"Filters:");
    for (TzdSqlCondFactor* filter : filters) builder->LogVerbose(filter->ToString());
  }
  if (!aSide.IsBaseTable) {
    builder->LogVerbose(u"Table has no join index - building indirection table");
    if (!filters.empty()) ApplyJoinFilterRange(builder, table, filters);
  }
  bool ok = true;
  table->Iterate(
      [&](void*) {
        if (++aSide.Scanned % 1024 == 0) zdCheckTimeout();
        if (!PassesFilters(aState, aIndex)) return true;
        ok = AddRow(aState, aSide, aIndex);
        return ok;
      },
      nullptr, false, true);
  table->ClearRange();
  if (!ok) return false;
  if (!aSide.IsBaseTable && builder->LogsVerbose())
    builder->LogVerbose(u"Rows copied:" + zdSqlJoinIntText(int64_t(aSide.Refs.size())));
  SortSide(aState, aSide);
  return true;
}

// The end of the group of equal keys that starts at aStart.
size_t GroupEnd(const TMergeState& aState, const TMergeSide& aSide, size_t aStart) {
  const size_t k = aState.Columns.size();
  size_t end = aStart + 1;
  while (end < aSide.Refs.size() && CompareKeys(aState.Columns, &aSide.Keys[aStart * k], &aSide.Keys[end * k]) == 1)
    ++end;
  return end;
}

void ReadRow(TzdSqlTableProxy* aTable, int64_t aRef) {
  const uint32_t code = aTable->GetRecordByIDDirect(aRef);
  if (code != 0) throw EzdSqlException(code);
}

// Writes every pair of the two groups; false once the limit stops.
bool WriteGroups(TMergeState& aState, TMergeSide* aSides, TzdSqlRecPosList* aPositions, int64_t& aWritten) {
  for (int32_t i = 0; i < aPositions[0].Count(); ++i) {
    ReadRow(aSides[0].Table, aPositions[0].Buffer()[i]);
    for (int32_t j = 0; j < aPositions[1].Count(); ++j) {
      ReadRow(aSides[1].Table, aPositions[1].Buffer()[j]);
      ++aWritten;
      if (!aState.Builder->InnerRowHandler(nullptr)) return false;
    }
  }
  return true;
}

// Walks both sides in step.
int64_t Merge(TMergeState& aState, TMergeSide* aSides) {
  const size_t k = aState.Columns.size();
  TzdSqlRecPosList positions[2];
  size_t at[2] = {0, 0};
  int64_t steps = 0;
  int64_t written = 0;
  while (at[0] < aSides[0].Refs.size() && at[1] < aSides[1].Refs.size()) {
    if (++steps % 1024 == 0) zdCheckTimeout();
    const int c = CompareKeys(aState.Columns, &aSides[0].Keys[at[0] * k], &aSides[1].Keys[at[1] * k]);
    if (c != 1) {
      // The smaller side moves past every key below the other's.
      const int s = c == 0 ? 0 : 1;
      at[s] = GroupEnd(aState, aSides[s], at[s]);
      continue;
    }
    size_t end[2];
    for (int s = 0; s < 2; ++s) {
      end[s] = GroupEnd(aState, aSides[s], at[s]);
      positions[s].Clear();
      for (size_t r = at[s]; r < end[s]; ++r) positions[s].Add(aSides[s].Refs[r]);
    }
    if (!WriteGroups(aState, aSides, positions, written)) break;
    at[0] = end[0];
    at[1] = end[1];
  }
  return written;
}

void LogPreamble(TzdSqlRowBuilder* aBuilder) {
  aBuilder->LogVerbose(u"Preparing for possible merge join");
  if (!aBuilder->LogsVerbose()) return;
  TzdSqlSELECT* select = zdSqlJoinOwnerSelect(aBuilder);
  TzdSqlCondExp* where = select != nullptr ? select->GetCondExpWhere() : nullptr;
  aBuilder->LogVerbose(u"Outer filter expression: " + (where != nullptr ? where->ToString() : std::u16string()));
}

void LogTables(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable0, TzdSqlTableProxy* aTable1, uint32_t aCount0,
               uint32_t aCount1) {
  if (!aBuilder->LogsVerbose()) return;
  aBuilder->LogVerbose(u"Simple outer join between " + zdSqlRowBuilderTableName(aTable0) + u" and " +
                       zdSqlRowBuilderTableName(aTable1));
  aBuilder->LogVerbose(zdSqlRowBuilderTableName(aTable0) + zdSqlLogFormatNumber(u" - Rows in table:%.0n", aCount0));
  aBuilder->LogVerbose(zdSqlRowBuilderTableName(aTable1) + zdSqlLogFormatNumber(u" - Rows in table:%.0n", aCount1));
}

// The refusal after preparation: a small filtered side against a large
// base table that a nested loop would look up through its index.
bool DeclineAfterPreparation(const TMergeSide* aSides, const uint32_t* aCounts) {
  const uint64_t n0 = aSides[0].Refs.size();
  const uint64_t n1 = aSides[1].Refs.size();
  const bool bothLarge = n0 >= aCounts[0] / 10 && n1 >= aCounts[1] / 10;
  if (aSides[1].IsBaseTable && n0 * 10 < n1 && bothLarge) return true;
  return aSides[0].IsBaseTable && n1 * 10 < n0 && bothLarge;
}

int32_t SaturatedAdd(int32_t aA, int64_t aB) {
  return int32_t(std::min<int64_t>(int64_t(aA) + aB, 2147483647));
}

}  // namespace

bool MergeJoin(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode, TzdSqlJoinRelationList& aRelations,
               int32_t& aRecordsRead, TzdSqlCondFactorList& aFilters1, TzdSqlCondFactorList& aFilters0) {
  LogPreamble(aBuilder);
  TMergeSide sides[2];
  sides[0].Table = aBuilder->SourceTable(0);
  sides[1].Table = aBuilder->SourceTable(1);
  if (StorageCodePage(sides[0].Table) != StorageCodePage(sides[1].Table)) {
    aBuilder->LogVerbose(u"Codepages of tables don't match. Can't merge join.");
    return false;
  }
  uint32_t counts[2] = {sides[0].Table->GetRecordCount(), sides[1].Table->GetRecordCount()};
  LogTables(aBuilder, sides[0].Table, sides[1].Table, counts[0], counts[1]);
  TMergeState state;
  state.Builder = aBuilder;
  state.Context = aBuilder->GetContext();
  const std::u16string refusal = MergeColumns(aBuilder, aRelations, state.Columns);
  if (!refusal.empty()) {
    aBuilder->LogVerbose(refusal);
    return false;
  }
  zdSqlTransferOuterFilters(aBuilder, aOuterJoinMode, aRelations, aFilters0, aFilters1, false);
  state.Filters[0] = &aFilters0;
  state.Filters[1] = &aFilters1;
  std::u16string indexLoop;
  if (zdSqlIndexLoopServes(aBuilder, aOuterJoinMode, aRelations, aFilters0, aFilters1, indexLoop)) {
    aBuilder->LogNormal(indexLoop);
    return false;
  }
  const uint64_t start = zdosTickCount64();
  for (int s = 0; s < 2; ++s) {
    if (!PrepareMergeSide(state, sides[s], s)) {
      aBuilder->LogVerbose(u"Not enough memory is available to perform merge join");
      return false;
    }
  }
  if (DeclineAfterPreparation(sides, counts)) return false;
  aBuilder->LogNormal(u"Merge join");
  aBuilder->LogNormal(u"Prep-time:" + zdSqlJoinIntText(int64_t(zdosTickCount64() - start)));
  const int64_t scanned = sides[0].Scanned + sides[1].Scanned;
  aRecordsRead = SaturatedAdd(aRecordsRead, scanned);
  aBuilder->LogNormal(u"Records read:" + zdSqlJoinIntText(scanned));
  const uint64_t mergeStart = zdosTickCount64();
  const int64_t written = Merge(state, sides);
  aBuilder->LogNormal(u"Elapsed:" + zdSqlJoinIntText(int64_t(zdosTickCount64() - mergeStart)));
  aBuilder->LogNormal(u"Records written:" + zdSqlJoinIntText(written));
  return true;
}

namespace {

std::u16string MergeJoinRefusal(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlOuterJoinMode aOuterJoinMode,
                                void* aUserData, const TzdSqlRowBuilderCallback& aLoopProc, bool& aNormal) {
  aNormal = true;
  if (zdSqlJoinSwitchSet(aBuilder->GetContext(), kzdSqlNoMergeJoinLocal))
    return u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true";
  if (aOuterJoinMode != jmNone) return u"Mergejoin not possible with outer join.";
  aNormal = false;
  TzdSqlJoinTableExp* join = aBuilder->GetOwnerJoin();
  if (join->GetNatural() || (join->GetUsingList() != nullptr && join->GetUsingList()->GetCount() > 0))
    return u"Join is natural or using -> Can't use merge join.";
  if (!aUseIndexes) return u"optimization disabled";
  if (aUserData != nullptr) return u"UserData is <> nil";
  if (aBuilder->GetJoinCondition() == nullptr) return u"No join condition";
  if (aBuilder->SourceCount() != 2) return u"Not a binary join";
  const uint64_t n0 = aBuilder->SourceTable(0)->GetRecordCount();
  const uint64_t n1 = aBuilder->SourceTable(1)->GetRecordCount();
  if (n0 > 50 * n1 || n1 > 50 * n0) return u"Mismatched table sizes - merge-joined deemed sub-optimal";
  if (aBuilder->SourceTable(0)->GetIsMetaTable() || aBuilder->SourceTable(1)->GetIsMetaTable())
    return u"One more table is a meta-table, cannot merge-join those";
  if (aBuilder->GetJoinCondition()->GetCondTermCount() != 1) return u"More than one logical term in join condition";
  if (aLoopProc) return u"Loop proc assigned (not a row-producing expression)";
  return std::u16string();
}

}  // namespace

bool TryMergeJoin(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlOuterJoinMode aOuterJoinMode,
                  int32_t& aRecordsRead, void* aUserData, const TzdSqlRowBuilderCallback& aLoopProc) {
  if (aBuilder->GetOwnerJoin() == nullptr) return false;
  aBuilder->LogVerbose(u"Considering merge join");
  bool normal = false;
  const std::u16string refusal = MergeJoinRefusal(aBuilder, aUseIndexes, aOuterJoinMode, aUserData, aLoopProc, normal);
  if (!refusal.empty()) {
    normal ? aBuilder->LogNormal(refusal) : aBuilder->LogVerbose(refusal);
    return false;
  }
  TzdSqlTableProxy* table0 = aBuilder->SourceTable(0);
  TzdSqlTableProxy* table1 = aBuilder->SourceTable(1);
  TzdSqlJoinRelationList relations;
  TzdSqlCondFactorList filters0;
  TzdSqlCondFactorList filters1;
  TzdSqlFreeFactorLists free{filters0, filters1};
  TzdSqlCondFactor* offending = nullptr;
  if (!ClassifyJoinFactors(aBuilder->GetContext(), aBuilder->GetJoinCondition()->GetCondTerm(0), table0, table1,
                           aOuterJoinMode, relations, filters0, filters1, &offending)) {
    if (aBuilder->LogsVerbose())
      aBuilder->LogVerbose((offending != nullptr ? offending->ToString() : std::u16string()) +
                           u" is not a simple relation between " + zdSqlRowBuilderTableName(table0) + u" and " +
                           zdSqlRowBuilderTableName(table1));
    return false;
  }
  if (!MergeJoin(aBuilder, aOuterJoinMode, relations, aRecordsRead, filters1, filters0)) {
    aBuilder->LogVerbose(u"Simple merge join execution failed or was deemed sub-optimal");
    return false;
  }
  return true;
}
