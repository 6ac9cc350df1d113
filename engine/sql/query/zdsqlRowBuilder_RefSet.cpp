// The row builder's record-reference sets with their spill table.
#include "engine/sql/query/zdsqlRowBuilder_RefSet.h"

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Table.h"

namespace {

// A key's share of the hash: its IDs, the chain link and the hash, and
// a bucket head for every fourth key.
int64_t EntryBytes(size_t aSlots) { return int64_t(aSlots) * 8 + 8 + 1; }

}  // namespace

TzdSqlRowRefSet::TzdSqlRowRefSet(TzdSqlContext* aContext) : FContext(aContext) {}

TzdSqlRowRefSet::~TzdSqlRowRefSet() {
  if (FSpill != nullptr) zdFree(FSpill);
}

void TzdSqlRowRefSet::AddTable(TzdSqlTableProxy* aTable) {
  FTables.push_back(aTable);
  FHash.AddTable(aTable);
  FKey.resize(FTables.size());
}

// Fills FKey in the order in which AddTable was called and returns its buffer, so the contents
// last only until the next Add or Exists.
const int64_t* TzdSqlRowRefSet::CurrentKey() {
  for (size_t i = 0; i < FTables.size(); ++i) FKey[i] = FTables[i]->GetCurrentRecordID();
  return FKey.data();
}

void TzdSqlRowRefSet::Add() { AddKey(CurrentKey()); }

bool TzdSqlRowRefSet::Exists() { return ExistsKey(CurrentKey()); }

bool TzdSqlRowRefSet::ExistsKey(const int64_t* aKey) {
  return FHash.ExistsKey(aKey) || (FSpill != nullptr && ExistsInSpill(aKey));
}

// Once the spill table exists, the memory set takes no more keys. A key is looked up in both
// places before it is stored, so none is held twice and GetCount can simply add the two counts.
void TzdSqlRowRefSet::AddKey(const int64_t* aKey) {
  if (FHash.ExistsKey(aKey)) return;
  if (FSpill != nullptr) {
    if (!ExistsInSpill(aKey)) AddToSpill(aKey);
    return;
  }
  // The total for all keys in memory including the new one, not the increment: with 99 keys over
  // two tables it is 100 * 25 = 2500 bytes.
  const int64_t needed = (int64_t(FHash.GetCount()) + 1) * EntryBytes(FTables.size());
  // When the reservation is refused and no spill table can be opened either, the key still goes
  // into memory, since losing it would change the answers.
  if (FAccount.Cover(FContext, needed) || !OpenSpill()) {
    FHash.AddKey(aKey);
    return;
  }
  AddToSpill(aKey);
}

bool TzdSqlRowRefSet::OpenSpill() {
  TzdSqlDatabaseProxy* proxy = FContext != nullptr ? FContext->GetDatabaseProxy() : nullptr;
  if (proxy == nullptr || proxy->GetServerDatabase() == nullptr || FTables.empty()) return false;
  TzdSqlFieldDefList defs;
  TzdSqlSortArray columns{};
  for (size_t i = 0; i < FTables.size(); ++i) {
    // Columns R0, R1 and so on follow the order of FTables, and so does the index; lookups and
    // inserts rely on that position.
    defs.AddField(u"R" + zdIntToStr(int32_t(i)), u"", zdtInt64, 0, 0, 0, 0, false, dtNull, TzdVariant(), false,
                  static_cast<const TzdLocaleDescriptor*>(nullptr), nullptr);
    columns[i] = int32_t(i);
  }
  FSpill = proxy->CreateTemporaryTableWithIndex(nullptr, defs, int32_t(FTables.size()), columns, u"IX");
  if (FSpill == nullptr) return false;
  FSpill->SetIndex(u"IX");
  return true;
}

bool TzdSqlRowRefSet::ExistsInSpill(const int64_t* aKey) {
  TzdSqlVariantArray values;
  for (size_t i = 0; i < FTables.size(); ++i) values.push_back(TzdVariant::Int64(aKey[i]));
  const int32_t n = int32_t(values.size());
  // Both bounds are the same key over all n columns, so the range holds a row only if exactly this
  // key was spilled.
  FSpill->SetRange(values, values, n, n, true, true, 0);
  const bool empty = FSpill->RangeIsEmpty();
  FSpill->ClearRange();
  return !empty;
}

void TzdSqlRowRefSet::AddToSpill(const int64_t* aKey) {
  FSpill->Insert();
  for (size_t i = 0; i < FTables.size(); ++i) FSpill->FieldC(int32_t(i))->SetValue(TzdVariant::Int64(aKey[i]), true, false);
  FSpill->Post(false);
  ++FSpillRows;
}
