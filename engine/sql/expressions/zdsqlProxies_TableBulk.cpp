// The table proxy's bulk operations: orderings on all fields, duplicate
// tests, DISTINCT and TOP copies, renamed copies, clones for CREATE TABLE
// ... AS, duplicates of the cursor and emptying. What the proxy keeps true
// is stated at the head of zdsqlProxies_Table.h; here, besides:
// - Row-by-row copies open one nested snapshot level of their own and, on
//   any failure, roll back that level alone: never one the caller holds,
//   also when the start or the commit is what failed.
// - Neighbours of an all-fields order are compared by the key engine of
//   the very index (or physical sort) that ordered them, so rows the order
//   puts side by side as equal (letter case ignored, say) are the rows
//   found equal, whatever their order within the run.
// - A clone replaces an existing table only after it was built and filled
//   under a name of its own; until then the old table stays as it was.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlRecordCopier.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlProxies_TableBulk";
constexpr char16_t kAllFieldsIndex[] = u"IndexOnAllFields";
constexpr char16_t kSortIndex[] = u"#SORTINDEX";
constexpr char16_t kSequentialIndex[] = u"Sequential Access Index";
constexpr char16_t kRefIntegrity[] = u"RefIntegrity";

using TIndexPtr = std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter>;
using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;
using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;
using TCopierPtr = std::unique_ptr<TzdSqlRecordCopier, TzdFreeDeleter>;

// Large objects: no ordering compares them.
bool IsCompositeType(TzdFieldType aType) { return zdIsBlobType(aType) || aType == zdtByteArray; }

TzdCompKeyDescriptor* CompKey(const TzdIndexDescriptor* aIndex) {
  return dynamic_cast<TzdCompKeyDescriptor*>(aIndex->GetKeyDescriptor());
}

// The level the current transaction stands at, -1 without one.
int32_t CurrentLevel(TzdSqlDatabaseProxy* aDatabase) {
  int32_t level = -1;
  if (aDatabase->GetServerDatabase()->TransactionGetLevel(level) != 0) return -1;
  return level;
}

// Runs aWork in the bulk-copy level: a nested snapshot level, committed
// at the end. On a failure only that level is rolled back: a start that
// failed opened none, and a level the work already ended is not ours.
void InBulkCopyLevel(TzdSqlDatabaseProxy* aDatabase, const std::function<void()>& aWork) {
  zdAssert(aDatabase != nullptr, kUnit);
  aDatabase->StartTransaction({nullptr}, false, true, false, false);
  const int32_t level = CurrentLevel(aDatabase);
  try {
    aWork();
    aDatabase->Commit();
  } catch (...) {
    if (CurrentLevel(aDatabase) == level) {
      try {
        aDatabase->AbortTransaction();
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
}

// A copier of every field of aSource onto the same-numbered field of
// aTarget.
TCopierPtr CopierOfAllFields(TzdSqlTableProxy* aSource, TzdSqlTableProxy* aTarget, bool aCopyBlobs, bool aIsView) {
  TCopierPtr copier(zdCreate<TzdSqlRecordCopier>(aCopyBlobs, aIsView));
  for (int32_t i = 0; i < aSource->FieldCount(); ++i) copier->Add(aSource->FieldNC(i), aTarget->FieldNC(i));
  return copier;
}

// The definitions of ExtractFieldDef, the first ones named by aNames.
std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> FieldDefs(TzdSqlTableProxy* aTable,
                                                              const TzdSqlStringArray& aNames) {
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> defs(zdCreate<TzdSqlFieldDefList>());
  for (int32_t i = 0; i < aTable->FieldCount(); ++i) {
    TzdSqlFieldProxy* field = aTable->FieldNC(i);
    const std::u16string name = size_t(i) < aNames.size() ? aNames[size_t(i)] : field->Name();
    const TzdLocaleDescriptor* locale = field->GetLocaleDesc();
    defs->AddField(name, field->Description(), field->GetType(), field->GetSize(), field->GetDecimals(), 1, 1, false,
                   dtNull, TzdVariant::Null(), field->IsHidden(), locale, nullptr);
  }
  return defs;
}

// Rows compared as the all-fields order compares them: the order's key
// engine over a copy of the table's dictionary holding that index alone.
class TRowComparer {
 public:
  TRowComparer(TzdSqlTableProxy& aTable, const TzdIndexDescriptor& aOrder) : Table(aTable) {
    Dictionary.reset(zdCreate<TzdDataDictionary>());
    Dictionary->Assign(aTable.GetCursor()->GetDictionary());
    if (Dictionary->GetReadOnly()) Dictionary->ForceOffReadOnly();
    Dictionary->EnsureIndicesDescriptor()->Clear(true);
    const TzdIndexDescriptor* index = Dictionary->GetIndicesDescriptor()->AddIndex(aOrder);
    Engine.reset(TzdBaseKeyEngine::CreateFor(index->GetKeyDescriptor()));
    Fields = aTable.GetFieldsDescriptor();
    std::vector<bool> inKey(size_t(aTable.FieldCount()), false);
    TzdCompKeyDescriptor* key = CompKey(index);
    for (int32_t k = 0; key != nullptr && k < key->GetKeyFieldCount(); ++k)
      inKey[size_t(key->ckdGetKeyField(k)->GetFieldNumber())] = true;
    for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
      if (!inKey[size_t(i)]) Outside.push_back(i);
    }
    Previous.assign(size_t(aTable.GetRecordLen()) + 4, 0);
  }

  // Keeps the current row as the one the next row is compared with.
  void Remember(TzdSqlContext* aContext) {
    std::memcpy(Previous.data(), Table.GetRecordBuffer(), size_t(Table.GetRecordLen()));
    PreviousValues.clear();
    for (int32_t i : Outside) PreviousValues.push_back(Table.FieldNC(i)->GetValue(aContext, false, zdtBoolean, true));
  }
  // The current row differs from the one remembered: the order's key
  // differs, or a field outside it compares less or greater, or is NULL on
  // one side only.
  bool Differs(TzdSqlContext* aContext) const {
    if (Engine->CompareRecord(Previous.data(), Table.GetRecordBuffer()) != 0) return true;
    for (size_t k = 0; k < Outside.size(); ++k) {
      const TzdVariant value = Table.FieldNC(Outside[k])->GetValue(aContext, false, zdtBoolean, true);
      const TzdVariant& before = PreviousValues[k];
      if (value.IsNull() != before.IsNull()) return true;
      if (value.IsNull()) continue;
      const int order = zdSqlCompareVariants(before, value, 0, 0);
      if (order == 0 || order == 2) return true;
    }
    return false;
  }
  // Some field of the record is NULL.
  bool HasNull(const void* aRecord) const {
    for (int32_t i = 0; i < Fields->GetFieldCount(); ++i) {
      if (Fields->IsRecordFieldNullFast(i, aRecord)) return true;
    }
    return false;
  }
  const void* PreviousRecord() const { return Previous.data(); }
  // The order's key alone tells rows apart (no field is left out of it).
  bool KeyDecides() const { return Outside.empty(); }
  const TzdBaseKeyEngine& KeyEngine() const { return *Engine; }

 private:
  TzdSqlTableProxy& Table;
  TDictionaryPtr Dictionary;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> Engine;
  TzdFieldsDescriptor* Fields = nullptr;
  std::vector<int32_t> Outside;
  std::vector<uint8_t> Previous;
  std::vector<TzdVariant> PreviousValues;
};

// The own index of that name, or nil.
TzdIndexDescriptor* OwnIndex(TzdSqlTableProxy& aTable, const std::u16string& aName) {
  const int32_t number = aTable.GetIndexIndex(aName);
  if (number < 0) return nullptr;
  return aTable.GetCursor()->GetTableDescriptor()->GetIndicesDescriptor()->GetIndexDescriptor(number);
}

// The records of aTable rewritten in aOrder's order: the code.
uint32_t SortPhysically(TzdSqlTableProxy& aTable, const TzdIndexDescriptor* aOrder) {
  try {
    auto* cursor = dynamic_cast<TzdServerTableCursor*>(aTable.GetCursor());
    if (cursor == nullptr) throw EzdSqlTableProxyException(12289);
    return cursor->stcSortRecords(aOrder);
  } catch (...) {
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
}

// Sort's work with a descriptor already built.
uint32_t SortBy(TzdSqlTableProxy& aTable, TzdIndexDescriptor* aOrder) {
  if (!aTable.GetIsTemp()) throw EzdInternalSQLException(u"Error setting sorting index");
  aOrder->SetDups(idAll);
  // An index of that name that orders otherwise (another case rule, other
  // fields) would be taken as it is: it goes first.
  if (TzdIndexDescriptor* old = OwnIndex(aTable, aOrder->GetName())) {
    if (!old->GetKeyDescriptor()->IsEqual(aOrder->GetKeyDescriptor())) aTable.DeleteIndex(old->GetName());
  }
  // An index the table refuses to take leaves the table as it was: its
  // records can still be put in order.
  bool indexed = false;
  try {
    indexed = aTable.AddAndSetIndex(aOrder);
  } catch (const EzdBaseException&) {
    indexed = false;
  }
  if (indexed) return 0;
  return SortPhysically(aTable, aOrder);
}

}  // namespace

// ---------------------------------------------------------------------------
// Definitions and orderings

std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> TzdSqlTableProxy::ExtractFieldDef() { return FieldDefs(this, {}); }

TzdIndexDescriptor* TzdSqlTableProxy::BuildIndexOnAllFields(TzdSqlContext* aContext, TzdDataDictionary* aDictionary,
                                                            const TzdSqlFieldResolver& aResolveColumn,
                                                            bool aCaseSensitive, bool aIgnoreComposites,
                                                            bool aBuildStandalone) {
  (void)aContext;
  (void)aResolveColumn;
  (void)aBuildStandalone;
  TIndexPtr index(TzdIndexDescriptor::CreateStandalone(0, kAllFieldsIndex, 0, nullptr));
  TzdCompKeyDescriptor* key = CompKey(index.get());
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = fields->GetFieldDescriptor(i);
    const TzdFieldType type = field->GetFieldType();
    TzdKeyFieldDescriptor* keyField = nullptr;
    if (zdIsInlineTextType(type)) {
      auto* text = static_cast<TzdTextKeyFieldDescriptor*>(key->Add(i, &TzdTextKeyFieldDescriptor::ClassInfo()));
      text->SetIgnoreCase(!aCaseSensitive);
      keyField = text;
    } else if (IsCompositeType(type)) {
      if (aIgnoreComposites) continue;
      throw EzdSqlTableProxyException(
          u"Columns of large object type are not allowed in contexts where ordering is required: %s.",
          {field->GetName()});
    } else {
      keyField = key->Add(i);
    }
    keyField->SetAscend(true);
    keyField->SetNullBehaviour(nbTop);
  }
  return index.release();
}

uint32_t TzdSqlTableProxy::Sort(TzdSqlContext* aContext, const TzdSqlIndexBuilder& aIndexBuilder,
                                const TzdSqlFieldResolver& aResolveColumn, bool aCaseSensitive,
                                bool aIgnoreComposites) {
  zdAssert(static_cast<bool>(aIndexBuilder), kUnit);
  TIndexPtr order(
      aIndexBuilder(aContext, stpCursor->GetDictionary(), aResolveColumn, aCaseSensitive, aIgnoreComposites, true));
  return SortBy(*this, order.get());
}

namespace {

// The all-fields order of aTable, the rows sorted by it unless aPresorted
// (a failed sort raises with its code).
TIndexPtr OrderOnAllFields(TzdSqlTableProxy& aTable, TzdSqlContext* aContext, bool aCaseSensitive,
                           bool aIgnoreComposites, bool aPresorted) {
  TIndexPtr order(TzdSqlTableProxy::BuildIndexOnAllFields(aContext, aTable.GetCursor()->GetDictionary(),
                                                          TzdSqlFieldResolver(), aCaseSensitive, aIgnoreComposites,
                                                          true));
  if (!aPresorted) {
    const uint32_t code = SortBy(aTable, order.get());
    if (code != 0) throw EzdSqlTableProxyException(code);
  }
  return order;
}

}  // namespace

bool TzdSqlTableProxy::HasDuplicates(TzdSqlContext* aContext, bool aCaseSensitive) {
  TIndexPtr order = OrderOnAllFields(*this, aContext, aCaseSensitive, false, false);
  TRowComparer rows(*this, *order);
  bool first = true;
  bool found = false;
  Iterate(
      [&](void*) {
        const bool nulls = rows.HasNull(GetRecordBuffer());
        if (!first && !nulls && !rows.HasNull(rows.PreviousRecord()) && !rows.Differs(aContext)) {
          found = true;
          return false;
        }
        first = false;
        rows.Remember(aContext);
        return true;
      },
      nullptr, false, false);
  return found;
}

// ---------------------------------------------------------------------------
// Copies

namespace {

// Beyond this many bytes of keys the rows are put in order on disk.
constexpr int64_t kMaxKeysInMemory = int64_t(32) << 20;
constexpr int64_t kUniqueTimeoutRows = 4096;

// The record numbers of aTable's distinct rows in aRows' order, found by
// sorting every row's key in memory (an index built on disk over every row
// costs most of a DISTINCT). False when the keys alone cannot tell the rows
// apart, would take too much memory, or a key cannot be built: the caller
// orders the rows on disk then.
bool DistinctRowsInMemory(TzdSqlTableProxy& aTable, const TRowComparer& aRows, std::vector<int64_t>& aUnique) {
  if (!aRows.KeyDecides() || aTable.HasExternalIndices()) return false;
  const TzdBaseKeyEngine& engine = aRows.KeyEngine();
  const int64_t keyLength = engine.GetKeyLength();
  const int64_t count = aTable.GetRecordCount();
  if (keyLength <= 0 || count * keyLength > kMaxKeysInMemory) return false;
  std::vector<uint8_t> keys;
  std::vector<int64_t> ids;
  keys.reserve(size_t(count * keyLength));
  ids.reserve(size_t(count));
  for (bool row = aTable.First(); row; row = aTable.Next()) {
    if (int64_t(ids.size()) % kUniqueTimeoutRows == kUniqueTimeoutRows - 1) zdCheckTimeout();
    keys.resize(keys.size() + size_t(keyLength));
    uint8_t* key = keys.data() + keys.size() - size_t(keyLength);
    std::memset(key, 0, size_t(keyLength));
    if (engine.BuildKey(aTable.GetRecordBuffer(), key, 0, true) != 0) return false;
    ids.push_back(aTable.GetCurrentRecordID());
  }
  std::vector<uint32_t> order(ids.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
  auto keyOf = [&](uint32_t aRow) { return keys.data() + size_t(aRow) * size_t(keyLength); };
  // Stable: of equal rows the first written is the one kept.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t aLeft, uint32_t aRight) { return engine.CompareKey(keyOf(aLeft), keyOf(aRight)) < 0; });
  aUnique.clear();
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || engine.CompareKey(keyOf(order[i - 1]), keyOf(order[i])) != 0) aUnique.push_back(ids[order[i]]);
  }
  return true;
}

}  // namespace

TzdSqlTableProxy* TzdSqlTableProxy::CopyUnique(TzdSqlContext* aContext, TzdObject* aOwner, bool aCaseSensitive,
                                               bool aCopyBlobs, bool aIgnoreComposites, bool aIsView,
                                               bool aIsPresorted) {
  if (!aIsPresorted) {
    TIndexPtr order(BuildIndexOnAllFields(aContext, stpCursor->GetDictionary(), TzdSqlFieldResolver(), aCaseSensitive,
                                          aIgnoreComposites, true));
    order->SetDups(idAll);
    TRowComparer rows(*this, *order);
    std::vector<int64_t> unique;
    if (DistinctRowsInMemory(*this, rows, unique)) {
      TTablePtr target(FDataBase->CreateTemporaryTableWithoutIndex(aOwner, *ExtractFieldDef()));
      TCopierPtr copier = CopierOfAllFields(this, target.get(), aCopyBlobs, aIsView);
      InBulkCopyLevel(FDataBase, [&] {
        TzdSqlBatchPost batch(target.get());
        for (int64_t id : unique) {
          if (const uint32_t code = GetRecordByID(id, zdltNoLock); code != 0) throw EzdSqlTableProxyException(code);
          target->Insert();
          copier->Execute();
          target->Post(false);
        }
        batch.Finish();
      });
      return target.release();
    }
  }
  TIndexPtr order = OrderOnAllFields(*this, aContext, aCaseSensitive, aIgnoreComposites, aIsPresorted);
  TRowComparer rows(*this, *order);
  TTablePtr target(FDataBase->CreateTemporaryTableWithoutIndex(aOwner, *ExtractFieldDef()));
  TCopierPtr copier = CopierOfAllFields(this, target.get(), aCopyBlobs, aIsView);
  InBulkCopyLevel(FDataBase, [&] {
    TzdSqlBatchPost batch(target.get());
    bool first = true;
    Iterate(
        [&](void*) {
          if (first || rows.Differs(aContext)) {
            target->Insert();
            copier->Execute();
            target->Post(false);
          }
          first = false;
          rows.Remember(aContext);
          return true;
        },
        nullptr, false, false);
    batch.Finish();
  });
  return target.release();
}

TzdSqlTableProxy* TzdSqlTableProxy::CopyLimited(TzdObject* aOwner, int64_t aRecordCount, int64_t aLimitBegin,
                                                bool aCopyBlobs, bool aIsView) {
  TTablePtr target(FDataBase->CreateTemporaryTableWithoutIndex(aOwner, *ExtractFieldDef()));
  TCopierPtr copier = CopierOfAllFields(this, target.get(), aCopyBlobs, aIsView);
  InBulkCopyLevel(FDataBase, [&] {
    if (aRecordCount <= 0) return;
    bool row = true;
    if (aLimitBegin > 0) {
      // A start past the last row leaves no current row: nothing to copy.
      for (int64_t i = 0; i < aLimitBegin && row; ++i) row = Next();
    } else {
      row = First();
    }
    for (int64_t copied = 0; row && copied < aRecordCount; ++copied) {
      target->Insert();
      copier->Execute();
      target->Post(false);
      row = Next();
    }
  });
  return target.release();
}

TzdSqlTableProxy* TzdSqlTableProxy::CopySortedOnAllFields(TzdObject* aOwner) {
  TTablePtr target(FDataBase->CreateTemporaryTableWithoutIndex(aOwner, *ExtractFieldDef()));
  TIndexPtr order(TzdIndexDescriptor::CreateStandalone(0, kSortIndex, 0, nullptr));
  order->SetDups(idAll);
  TzdCompKeyDescriptor* key = CompKey(order.get());
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (zdSqlIsNonBlobType(FieldNC(i)->GetRealType())) key->Add(i);
  }
  // The index is part of the new table from the start (as many key fields
  // as there are columns); the copy fills its keys.
  const bool indexed = key->GetKeyFieldCount() > 0 && target->IndexFitsBlockSize(order.get());
  if (indexed) {
    TzdDataDictionary dictionary;
    dictionary.Assign(target->GetCursor()->GetDictionary());
    if (dictionary.GetReadOnly()) dictionary.ForceOffReadOnly();
    dictionary.EnsureIndicesDescriptor()->Clear(true);
    dictionary.GetIndicesDescriptor()->AddIndex(*order);
    TzdSqlAbstractCursor* cursor =
        FDataBase->GetServerDatabase()->sadCreateResultSet(&dictionary, uint32_t(zdRemainingTimeout()));
    target.reset(zdCreate<TzdSqlTableProxy>(aOwner, FDataBase, cursor, u"", u"", somWriteShared, false));
    target->SetIsTemp(true);
    target->SetIndex(kSortIndex);
  }
  uint32_t code = stpCursor->sbcCopyRecords(target->GetCursor(), zdbcmCreateLink, 0, true);
  if (code == 0 && !indexed && key->GetKeyFieldCount() > 0) code = SortPhysically(*target, order.get());
  if (code != 0) throw EzdSqlTableProxyException(code);
  return target.release();
}

TzdSqlTableProxy* TzdSqlTableProxy::RenameColumns(const TzdSqlStringArray& aNewNameList, bool aIsView) {
  TTablePtr target(FDataBase->CreateTemporaryTableWithoutIndex(FOwner, *FieldDefs(this, aNewNameList)));
  TCopierPtr copier = CopierOfAllFields(this, target.get(), false, aIsView);
  InBulkCopyLevel(FDataBase, [&] {
    for (bool row = First(); row; row = Next()) {
      target->Insert();
      copier->Execute();
      target->Post(false);
    }
  });
  return target.release();
}

TzdSqlTableProxy* TzdSqlTableProxy::Duplicate(TzdObject* aOwner) {
  TzdAbstractCursor* duplicate = nullptr;
  const uint32_t code = stpCursor->sbcDuplicate(stpCursor->sacGetOpenMode(), duplicate, true);
  if (code != 0) throw EzdSqlTableProxyException(code);
  TzdSqlTableProxy* table = zdCreate<TzdSqlTableProxy>(aOwner, FDataBase, static_cast<TzdSqlAbstractCursor*>(duplicate),
                                                       FName, FAlias, stpOpenMode, false);
  table->SetIsTemp(true);
  return table;
}

void TzdSqlTableProxy::Empty() {
  const uint32_t code = stpCursor->sbcDeleteRecords();
  if (code != 0) throw EzdSqlTableProxyException(code);
}

// ---------------------------------------------------------------------------
// Clones

namespace {

// The dictionary of a clone of aSource named aName.
TDictionaryPtr CloneDictionary(TzdDataDictionary* aSource, const std::u16string& aName,
                               const TzdSqlStringArray& aNewColumnNames, bool aThinCopy) {
  TDictionaryPtr dictionary(zdCreate<TzdDataDictionary>());
  dictionary->Assign(aSource);
  if (dictionary->GetReadOnly()) dictionary->ForceOffReadOnly();
  if (aThinCopy) {
    dictionary->RemoveIndicesDescriptor();
    if (TzdCustomDescsDescriptor* customs = dictionary->GetCustomDescsDescriptor()) {
      while (customs->GetCustomDescriptorFromName(kRefIntegrity) >= 0) customs->RemoveCustom(kRefIntegrity);
    }
    if (!zdSqlIsProxyLocalName(aName)) {
      dictionary->EnsureIndicesDescriptor()->AddIndex(kSequentialIndex, 0, idNone, kSequentialIndex,
                                                      &TzdRefKeyDescriptor::ClassInfo(), nullptr);
    }
  }
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
    TzdFieldDescriptor* field = fields->GetFieldDescriptor(i);
    if (size_t(i) < aNewColumnNames.size()) field->ChangeName(aNewColumnNames[size_t(i)]);
    field->SetDesc(u"");
  }
  return dictionary;
}

// Copies every row of aSource into aTarget, BLOBs in full.
void CopyAllRows(TzdSqlAbstractCursor* aSource, TzdAbstractCursor* aTarget) {
  const uint32_t code = aSource->sbcCopyRecords(aTarget, zdbcmCopyFull, 0, true);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

// A table name of aDatabase no table has: aBase, "_", a number.
std::u16string FreeTableName(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aBase) {
  for (int32_t n = 1;; ++n) {
    std::u16string name = aBase + u"_" + zdIntToStr(n);
    if (!aDatabase->TableExists(name, u"")) return name;
  }
}

// A clone under a proxy-local name: a result set that takes the place of
// a private temporary table of that name once it is filled.
void CloneToTempTable(TzdSqlDatabaseProxy* aTarget, TzdSqlAbstractCursor* aSource, TzdDataDictionary* aDictionary,
                      const std::u16string& aName, bool aCopyData) {
  if (zdSqlIsMetaTableName(aName)) throw EzdSqlProxyException(u"\"%s\" is a reserved table name", {aName});
  TzdSqlAbstractCursor* cursor =
      aTarget->GetServerDatabase()->sadCreateResultSet(aDictionary, uint32_t(zdRemainingTimeout()));
  try {
    if (aCopyData) CopyAllRows(aSource, cursor);
  } catch (...) {
    zdFree(cursor);
    throw;
  }
  aTarget->MakeTempFromCursor(aName, cursor);
}

}  // namespace

void TzdSqlTableProxy::CloneTable(std::u16string_view aTargetDatabase, const std::u16string& aNewTableName,
                                  bool aCopyData, const TzdSqlStringArray& aNewColumnNames, bool aThinCopy) {
  TzdSqlDatabaseProxy* target = FDataBase->GetDatabase(aTargetDatabase);
  zdAssert(!aNewTableName.empty(), kUnit);
  TDictionaryPtr dictionary = CloneDictionary(stpCursor->GetDictionary(), aNewTableName, aNewColumnNames, aThinCopy);
  if (zdSqlIsProxyLocalName(aNewTableName)) {
    CloneToTempTable(target, stpCursor, dictionary.get(), aNewTableName, aCopyData);
    return;
  }
  TzdSqlAbstractDatabase* server = target->GetServerDatabase();
  const bool replaces = target->TableExists(aNewTableName, u"");
  const std::u16string buildName = replaces ? FreeTableName(target, aNewTableName) : aNewTableName;
  const uint32_t built = server->TableBuild(false, buildName, u"", dictionary.get(), tsPersistent, false);
  if (built != 0)
    throw EzdSqlDatabaseProxyException(built, std::u16string(kzdOrgMarker) + u" (Tablename: " + aNewTableName + u")");
  try {
    if (aCopyData) {
      TTablePtr table(target->TableByName(target, u"", buildName, u"", somWriteExclusive, false, u""));
      if (!table)
        throw EzdInternalSQLException(u"Internal error: Unable to open newly created table \"%s\"", {aNewTableName});
      CopyAllRows(stpCursor, table->GetCursor());
    }
    if (replaces) {
      // The old table steps aside, the new one takes its name, and only
      // then does the old one go; each step is undone when a later fails.
      const std::u16string aside = FreeTableName(target, aNewTableName);
      uint32_t code = server->TableRename(aNewTableName, aside, u"");
      if (code != 0) throw EzdSqlDatabaseProxyException(code);
      code = server->TableRename(buildName, aNewTableName, u"");
      if (code == 0) {
        code = server->TableDelete(aside, u"");
        if (code != 0) (void)server->TableRename(aNewTableName, buildName, u"");
      }
      if (code != 0) {
        (void)server->TableRename(aside, aNewTableName, u"");
        throw EzdSqlDatabaseProxyException(code);
      }
    }
  } catch (...) {
    (void)server->TableDelete(buildName, u"");
    throw;
  }
}
