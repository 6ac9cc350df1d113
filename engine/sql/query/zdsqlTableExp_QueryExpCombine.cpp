// The combining steps of set operations: row equality, the EXCEPT and
// INTERSECT passes over result tables, and the copies into the combined
// table. See zdsqlTableExp_QueryExp.h.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlRecordCopier.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlTableExp";

// A column's value as the row equality sees it: the whole BLOB for a BLOB
// column, else the field's own type without padding.
TzdVariant RowValue(TzdSqlFieldProxy* aField) {
  if (zdIsBlobType(aField->GetType())) return aField->GetBlobValue();
  return aField->GetValue(nullptr, false, aField->GetType(), false);
}

// The hash of the current row over its non-BLOB columns; rows equal under
// the row equality hash alike (numbers of any kind by value, NULL as 0).
uint64_t RowHash(TzdSqlTableProxy* aTable, int32_t aColumns) {
  uint64_t hash = 1469598103934665603ull;
  for (int32_t i = 0; i < aColumns; ++i) {
    TzdSqlFieldProxy* field = aTable->FieldNC(i);
    uint32_t h = 0;
    if (!zdIsBlobType(field->GetType()) && !field->IsNull()) h = zdSqlValueHash(RowValue(field));
    hash = (hash ^ h) * 1099511628211ull;
  }
  return hash;
}

// An index over all columns of one table: row hash -> the record IDs of
// the rows with that hash, in table order. A looked-up row is confirmed
// with the row equality; a matched row can be taken out so that it matches
// no other row.
class TRowIndex {
 public:
  TRowIndex(TzdSqlTableProxy* aTable, int32_t aColumns) : FTable(aTable), FColumns(aColumns) {
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      FRows[RowHash(aTable, aColumns)].push_back(aTable->GetCurrentRecordID());
    }
  }
  // The first remaining row of the table equal to aRow's current row: its
  // slot (nil when none). The table is left on that row.
  int64_t* Find(TzdSqlTableProxy* aRow) {
    auto it = FRows.find(RowHash(aRow, FColumns));
    if (it == FRows.end()) return nullptr;
    for (int64_t& id : it->second) {
      if (id == 0) continue;
      const uint32_t code = FTable->GetRecordByIDDirect(id);
      if (code != 0) throw EzdSqlException(code);
      FTable->ClearNoRecordFlag();
      if (zdSqlRowsEqual(aRow, FTable)) return &id;
    }
    return nullptr;
  }

 private:
  TzdSqlTableProxy* FTable;
  int32_t FColumns;
  std::unordered_map<uint64_t, std::vector<int64_t>> FRows;
};

// Deletes the rows aIDs of aTable.
void DeleteRows(TzdSqlTableProxy* aTable, const std::vector<int64_t>& aIDs) {
  for (int64_t id : aIDs) {
    uint32_t code = aTable->GetRecordByID(id, zdltWriteLock);
    if (code == 0) code = aTable->Delete();
    if (code != 0) throw EzdSqlException(code);
  }
}

// The record IDs of aTable's rows, in table order.
std::vector<int64_t> RecordIDs(TzdSqlTableProxy* aTable) {
  std::vector<int64_t> ids;
  for (bool row = aTable->First(); row; row = aTable->Next()) ids.push_back(aTable->GetCurrentRecordID());
  return ids;
}

}  // namespace

bool zdSqlRowsEqual(TzdSqlTableProxy* aLeft, TzdSqlTableProxy* aRight) {
  const int32_t columns = std::min(aLeft->FieldCount(), aRight->FieldCount());
  for (int32_t i = 0; i < columns; ++i) {
    TzdSqlFieldProxy* left = aLeft->FieldNC(i);
    TzdSqlFieldProxy* right = aRight->FieldNC(i);
    const bool leftNull = left->IsNull();
    if (leftNull != right->IsNull()) return false;
    if (leftNull) continue;
    const TzdVariant a = RowValue(left);
    const TzdVariant b = RowValue(right);
    // An empty BLOB reads as NULL.
    if (a.IsNull() || b.IsNull()) {
      if (a.IsNull() != b.IsNull()) return false;
      continue;
    }
    if (!zdSqlValueEquals(a, b)) return false;
  }
  return true;
}

void zdSqlExceptRows(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* aTarget, TzdSqlTableProxy* aTerm, bool aAll) {
  for (int32_t i = 0; i < aTarget->FieldCount(); ++i) {
    TzdSqlFieldProxy* field = aTarget->FieldNC(i);
    if (zdIsBlobType(field->GetType())) {
      throw EzdSqlException(u"All columns participating in an EXCEPT statement must be sortable (%s)",
                            {field->Name()});
    }
  }
  // One pass over the target in its order gives what rescanning from the
  // first row after every deletion gives: the rows before the current one
  // matched nothing, and the term only loses rows.
  TRowIndex index(aTerm, aTerm->FieldCount());
  // With ALL a matched row of the term is only marked as used: the term's
  // table may be a SELECT's kept result, which must not lose rows.
  std::vector<int64_t> gone;
  for (bool row = aTarget->First(); row; row = aTarget->Next()) {
    if (int64_t* match = index.Find(aTarget)) {
      if (aAll) *match = 0;
      gone.push_back(aTarget->GetCurrentRecordID());
    }
  }
  DeleteRows(aTarget, gone);
}

void zdSqlIntersectRows(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* aTarget, TzdSqlTableProxy* aOther) {
  TRowIndex index(aOther, aOther->FieldCount());
  std::vector<int64_t> gone;
  for (int64_t id : RecordIDs(aTarget)) {
    if (id == 0) continue;
    const uint32_t code = aTarget->GetRecordByIDDirect(id);
    if (code != 0) throw EzdSqlException(code);
    aTarget->ClearNoRecordFlag();
    if (int64_t* match = index.Find(aTarget)) {
      *match = 0;  // each row of the other table matches one row at most
    } else {
      gone.push_back(id);
    }
  }
  DeleteRows(aTarget, gone);
}

void zdSqlCopyAllRows(TzdSqlTableProxy* aSource, TzdSqlTableProxy* aTarget, bool aIsView) {
  std::unique_ptr<TzdSqlRecordCopier, TzdFreeDeleter> copier(zdCreate<TzdSqlRecordCopier>(true, aIsView));
  for (int32_t i = 0; i < aSource->FieldCount(); ++i) copier->Add(aSource->FieldNC(i), aTarget->FieldNC(i));
  TzdSqlBatchPost batch(aTarget);
  for (bool row = aSource->First(); row; row = aSource->Next()) {
    aTarget->Insert();
    copier->Execute();
    aTarget->Post(false);
  }
  batch.Finish();
}

void zdSqlFreeOwnedTable(TzdSqlTableProxy*& aTable, TzdObject* aOwner) {
  if (aTable != nullptr && aTable->GetOwner() == aOwner) {
    aTable->SetOwner(nullptr);
    zdFree(aTable);
  }
  aTable = nullptr;
}

void zdSqlMakeUnique(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdObject* aOwner, bool aIsView) {
  // Text compares exactly, as the row equality does; BLOBs by value.
  TzdSqlTableProxy* unique = aTable->CopyUnique(aContext, aOwner, true, true, true, aIsView, false);
  aTable->TransplantCursorFrom(unique);
}

void zdSqlInCombineLevel(TzdSqlDatabaseProxy* aDatabase, const std::function<void()>& aWork) {
  zdAssert(aDatabase != nullptr, kUnit);
  // A level of its own, nested in the user's explicit transaction when
  // there is one: a failure rolls back this level only, and the user's
  // transaction and its flag stay as they were.
  TzdSqlFillTransaction level(aDatabase);
  aWork();
  level.Commit();
}
