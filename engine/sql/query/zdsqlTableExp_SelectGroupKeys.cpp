// GROUP BY an index prefix with COUNT(*) only: the groups and their counts
// come from one pass over the index's keys, no record is read; see
// zdsqlTableExp_SelectGroup.h.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// The cast is unchecked, so a column passed in must hold a TzdSqlSimpleExpression as its info.
TzdSqlSimpleExpression* ColumnExpression(TzdColumnList* aColumns, int32_t aIndex) {
  return static_cast<TzdSqlSimpleExpression*>(aColumns->GetColumn(aIndex)->GetInfo());
}

bool IsCountAllExpression(TzdSqlSimpleExpression* aExpression) {
  if (aExpression == nullptr || aExpression->GetTermCount() != 1) return false;
  TzdSqlTerm* term = aExpression->GetTerm(0);
  if (term->GetFactorCount() != 1) return false;
  auto* factor = dynamic_cast<TzdSqlFacAgg*>(term->GetFactor(0));
  // A signed count ("-COUNT(*)") is computed from the row, not written
  // from the key count.
  return factor != nullptr && !factor->GetUnaryMinus() && factor->GetAggregate()->GetAgFunction() == agCount &&
         factor->GetAggregate()->GetSimpleExpression() == nullptr;
}

// The server index named aName of aTable, nil when it is not a composite
// key whose first aFields key fields hold the values as the record does.
TzdIndexDescriptor* IterableIndex(TzdSqlTableProxy* aTable, const std::u16string& aName, int32_t aFields) {
  // GetIndexProperties fills all of these, but only the filtered flag matters here: a filtered
  // index leaves out rows, so counting its keys would give totals that are too low.
  TzdIndexDups dups = idNone;
  bool filtered = false;
  int32_t keyFields = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  aTable->GetIndexProperties(aName, dups, filtered, keyFields, segments, constraint);
  if (filtered) return nullptr;
  TzdMainIndicesDescriptor* indices = aTable->GetCursor()->GetTableDescriptor()->GetIndicesDescriptor();
  for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    if (!zdSqlSameName(index->GetName(), aName)) continue;
    if (dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor()) == nullptr) return nullptr;
    // This engine serves only the format check and is freed on return; TryKeyIteration creates its
    // own for comparing keys.
    std::unique_ptr<TzdCompKeyEngine, TzdFreeDeleter> engine(zdCreate<TzdCompKeyEngine>(index->GetKeyDescriptor()));
    // The group values are later read straight from the key bytes, so one field stored in another
    // form than the record's rules the index out. Key fields beyond aFields are not checked, as
    // they are never read.
    for (int32_t k = 0; k < aFields; ++k) {
      const TzdCompositeKeyFieldEngine* part = engine->GetKeyFieldEngine(k);
      if (part == nullptr || !part->GetKeySameAsRecordFormat()) return nullptr;
    }
    return index;
  }
  return nullptr;
}

}  // namespace

// Returns a new temporary table with one row per group, owned by the caller, or nullptr when the
// query or its indexes do not fit. Each nullptr return comes before the result table is created
// and before the source table's index is switched, so a refusal leaves nothing to undo.
TzdSqlTableProxy* TzdSqlSelectGrouping::TryKeyIteration() {
  // The pass counts each key it is given and tests no condition, so a WHERE or HAVING would simply
  // be ignored.
  if (fSelect->TablesReferencedByOrder->Count() != 1 || fSelect->FCondExpWhere != nullptr ||
      fSelect->FCondExpHaving != nullptr || fSelect->IsInsideRoutineOrLoop()) {
    return nullptr;
  }
  // Only COUNT(*): a COUNT of a column would have to leave out its NULLs,
  // which the keys alone do not tell.
  for (TzdSqlAggregate* aggregate : fAggregates) {
    if (aggregate->GetAgFunction() != agCount || aggregate->GetSimpleExpression() != nullptr) return nullptr;
  }
  TzdSqlRowBuilder* builder = fSelect->FRowBuilder.get();
  builder->LogVerbose(u"Looking for index to iterate grouping");
  TzdSqlTableProxy* table = fSelect->TablesReferencedByOrder->GetItem(0)->GetTable();
  if (table == nullptr || table->GetIsTemp() || dynamic_cast<TzdServerTableCursor*>(table->GetCursor()) == nullptr) {
    return nullptr;
  }
  // Group values first, then the counts.
  TzdColumnList* columns = fSelect->GetColumns();
  // Remembers which output columns take the count, for writeRow. With counting set, a later field
  // is refused: "city, COUNT(*)" passes, "COUNT(*), city" does not.
  std::vector<bool> isCount(size_t(columns->Count()), false);
  bool counting = false;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    TzdSqlSimpleExpression* expression = ColumnExpression(columns, i);
    if (IsCountAllExpression(expression)) {
      isCount[size_t(i)] = counting = true;
      continue;
    }
    TzdSqlFieldProxy* field = nullptr;
    if (counting || !expression->IsField(fContext, field) || field == nullptr) return nullptr;
    bool grouped = false;
    // Fields are matched by proxy identity, not by name.
    for (TzdSqlFieldProxy* source : fGroupSources) grouped = grouped || source == field;
    if (!grouped) return nullptr;
  }
  // A grouped field need not be selected, so the column loop above may not have seen it.
  for (TzdSqlFieldProxy* source : fGroupSources) {
    if (source->GetOwnerTable() != table) return nullptr;
  }
  TzdSqlStringArray refs;
  const std::u16string name = table->IndexOnFields(fGroupSources, false, false, false, refs, false);
  if (name.empty()) {
    builder->LogVerbose(u"No current index found");
    return nullptr;
  }
  const int32_t groups = int32_t(fGroupSources.size());
  TzdIndexDescriptor* index = IterableIndex(table, name, groups);
  if (index == nullptr) return nullptr;
  builder->LogVerbose(u"Aggregates can be built on the fly using an index.");
  builder->LogNormal(u"Using index \"" + name + u"\" to iterate.");
  std::unique_ptr<TzdCompKeyEngine, TzdFreeDeleter> engine(zdCreate<TzdCompKeyEngine>(index->GetKeyDescriptor()));
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(fSelect->BuildResultFieldDefs(fContext));
  TTablePtr result(fSelect->GetDatabase()->CreateTemporaryTableWithoutIndex(fSelect, *defs));
  result->SetIsTemp(true);
  const std::u16string previousIndex = table->GetCurIndex();
  // Holds a copy of the first key of the current group. It is not resized later, so the pointer
  // given to the context stays valid.
  std::vector<uint8_t> key(size_t(engine->GetKeyLength()) + 4, 0);
  const uint8_t* savedValues = fContext->fIteratorValues;
  void* savedData = fContext->fIteratorData;
  int64_t count = 0;
  // Writes the current group. While the context points at the copied key, GetValue takes the group
  // fields from it; the previous pointers are put back before Post.
  auto writeRow = [&]() {
    fContext->fIteratorData = engine.get();
    fContext->fIteratorValues = key.data();
    result->Insert();
    for (int32_t i = 0; i < columns->Count(); ++i) {
      TzdVariant value = TzdVariant::Int64(count);
      if (!isCount[size_t(i)]) ColumnExpression(columns, i)->GetValue(fContext, value);
      result->FieldC(i)->SetValue(value, false, false);
    }
    fContext->fIteratorData = savedData;
    fContext->fIteratorValues = savedValues;
    result->Post(false);
  };
  try {
    // Index order brings equal group values together, which lets one running count suffice.
    table->SetIndex(name);
    TzdSqlFillTransaction transaction(fSelect->GetDatabase());
    // Declared after the transaction, so it is destroyed first if an exception unwinds.
    TzdSqlBatchPost batch(result.get());
    table->IterateIndex(
        [&](void*, int64_t, const void* aKey) {
          // Only the first groups fields are compared, so longer keys still fall together. For
          // keys A, A, B the count reaches 2, B writes (A, 2) and restarts at 1. The count > 0
          // test keeps the first key from being compared with the zeroed buffer.
          if (count > 0 && engine->CompareKey(key.data(), aKey, groups, 0) != 0) {
            writeRow();
            count = 0;
          }
          if (count == 0) std::memcpy(key.data(), aKey, size_t(engine->GetKeyLength()));
          ++count;
          return true;
        },
        nullptr);
    // No later key closes the last group, so it is written here: (B, 1) in the example. An empty
    // table leaves count at 0 and gives no row.
    if (count > 0) writeRow();
    batch.Finish();
    transaction.Commit();
  } catch (...) {
    // writeRow may have thrown while the context still pointed at the local key and engine, which
    // are about to go away.
    fContext->fIteratorData = savedData;
    fContext->fIteratorValues = savedValues;
    if (previousIndex != kzdSqlUnknownIndex) table->SetIndex(previousIndex);
    throw;
  }
  if (previousIndex != kzdSqlUnknownIndex) table->SetIndex(previousIndex);
  return result.release();
}
