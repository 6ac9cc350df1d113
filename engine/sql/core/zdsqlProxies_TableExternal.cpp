// The table proxy's external indexes: an ordered copy of one to three
// columns of a table that has no fitting index of its own, kept in an
// anonymous index table beside the row's record ID ("$$REC#"). Ranges and
// iterations over it reach the base rows by those IDs
// (zdsqlProxies_TableRecords.cpp, zdsqlProxies_Table.cpp).
//
// The index table is filled inside a transaction level this proxy opens,
// as every bulk copy is, and its index is built over the filled table in
// one pass. A failure rolls back that level only while it is still open:
// once it is committed, the level in force is the caller's, whose work is
// not this proxy's to undo.
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlRecordCopier.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlProxies_TableExternal";
constexpr char16_t kRecordIDColumn[] = u"$$REC#";
// Wider external indexes cost more to fill than they save.
constexpr size_t kMaxExternalIndexColumns = 3;

// The index table keeps the base row's value: a type the engine numbers
// itself on insert becomes the plain type of the same width.
TzdFieldType IndexColumnType(TzdFieldType aType) {
  return aType == zdtAutoInc || aType == zdtRecRev ? zdtWord32 : aType;
}

// The empty index table: one column per field (type, units, decimals and
// effective locale as the field's), then the record ID.
TzdSqlTableProxy* NewIndexTable(TzdSqlTableProxy* aOwner, const std::vector<TzdSqlFieldProxy*>& aFields) {
  TzdSqlFieldDefList definitions;
  for (TzdSqlFieldProxy* field : aFields) {
    definitions.AddField(field->Name(), u"", IndexColumnType(field->GetType()), field->GetSize(),
                         field->GetDecimals(), 0, 0, false, dtNull, TzdVariant(), false,
                         static_cast<const TzdLocaleDescriptor*>(field->GetLocaleDesc()), nullptr);
  }
  definitions.AddField(kRecordIDColumn, u"", zdtInt64, 8, 0, 0, 0, false, dtNull, TzdVariant(), false,
                       static_cast<const TzdLocaleDescriptor*>(nullptr), nullptr);
  return aOwner->GetDatabase()->CreateTemporaryTableWithoutIndex(aOwner, definitions);
}

}  // namespace

bool TzdSqlTableProxy::AddExternalIndex(const std::u16string& aName, const TzdSqlStringArray& aColumns) {
  if (IndexExists(aName)) throw EzdInternalSQLException(u"An index named %s already exists on this table", {aName});
  if (aColumns.empty() || aColumns.size() > kMaxExternalIndexColumns) return false;
  if (HasKeyOn(aColumns, 2) || HasUniqueKeyOn({aColumns.front()}, true)) return false;
  std::vector<TzdSqlFieldProxy*> fields;
  for (const std::u16string& column : aColumns) {
    TzdSqlFieldProxy* field = FieldByName(column);
    if (field == nullptr) throw EzdInternalSQLException(u"Error in AddIndex list. Unknown column:%s", {column});
    fields.push_back(field);
  }
  zdAssert(FDataBase != nullptr && stpCursor != nullptr, kUnit);
  TzdSqlTableProxy* indexTable = NewIndexTable(this, fields);
  bool levelOpen = false;
  try {
    FDataBase->StartTransaction({nullptr}, false, true, false, false);
    levelOpen = true;
    FillExternalIndex(indexTable, fields);
    // A refused commit leaves the level open, to be rolled back below.
    FDataBase->Commit();
    levelOpen = false;
    // Duplicates allowed, case-sensitive, not the default; a key too wide
    // for the index table's blocks is refused (10023).
    TzdSqlStringArray keyColumns;
    for (TzdSqlFieldProxy* field : fields) keyColumns.push_back(field->Name());
    if (const uint32_t code = indexTable->AddIndex(aName, keyColumns, idAll, false, false); code != 0)
      throw EzdSqlTableProxyException(code);
    indexTable->SetIndex(aName);
  } catch (...) {
    if (levelOpen) {
      // The fill's own failure is what the caller is told; a refused
      // rollback leaves the level flagged, and the caller's end of the
      // transaction reports it.
      try {
        FDataBase->AbortTransaction();
      } catch (...) {
      }
    }
    indexTable->SetOwner(nullptr);
    zdFree(indexTable);
    throw;
  }
  AddExternalIndexTable(aName, indexTable);
  return true;
}

void TzdSqlTableProxy::FillExternalIndex(TzdSqlTableProxy* aIndexTable, const std::vector<TzdSqlFieldProxy*>& aFields) {
  std::unique_ptr<TzdSqlRecordCopier, TzdFreeDeleter> copier(zdCreate<TzdSqlRecordCopier>(false, false));
  for (size_t i = 0; i < aFields.size(); ++i) copier->Add(aFields[i], aIndexTable->FieldNC(int32_t(i)));
  TzdSqlFieldProxy* recordID = aIndexTable->FieldNC(int32_t(aFields.size()));
  aIndexTable->BeginBatchPostMode();
  // The rows are read without copies: the cursor points this proxy's
  // record buffer at its own row, which the copier reads.
  struct TRestore {
    TzdSqlTableProxy& Table;
    TzdSqlTableProxy& Index;
    void* Buffer;
    ~TRestore() {
      Table.FRecordBuffer = Buffer;
      if (Index.GetBatchPostMode()) Index.EndBatchPostMode(true);
    }
  } restore{*this, *aIndexTable, FRecordBuffer};
  FRecordBuffer = nullptr;
  const uint32_t code = stpCursor->sbcIterate(
      &FRecordBuffer, TzdKeyIterator(),
      [&](void*, TzdRecordRef aRefNr, const void*) {
        aIndexTable->Insert();
        copier->Execute();
        recordID->SetValue(TzdVariant::Int64(aRefNr), false, false);
        aIndexTable->Post(false);
        return rirContinue;
      },
      false, nullptr);
  if (code != 0) throw EzdSqlTableProxyException(code);
  aIndexTable->EndBatchPostMode(false);
}
