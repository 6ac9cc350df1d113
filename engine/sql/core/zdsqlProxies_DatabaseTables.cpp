// The database proxy's tables: opening by name, existence, deletion,
// anonymous result tables, the bulk-copy transaction start, the last
// auto-increment value and which table refers to another. What it keeps
// true is stated at the head of zdsqlProxies.h.
#include <functional>
#include <memory>
#include <span>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"

// Sorts a table name into one of three sources and hands back a TzdSqlTableProxy for it: names
// that zdSqlIsProxyLocalName accepts lead to a meta table or to a cursor kept in sdpTempTables,
// and the rest go to the server database. Result tables without a name are built from field
// definitions by way of a dictionary. Existence tests and deletion follow the same split, so a
// change to how names are sorted must be made in all of them. The reference search at the end
// opens tables through the same TableByName path.
TzdSqlTableProxy* zdSqlCreateMetaTable(int32_t aIndex, TzdObject* aOwner, TzdSqlDatabaseProxy* aDatabase);

namespace {

constexpr uint32_t kTableDoesNotExist = 10024;
constexpr uint32_t kTableIsReadOnly = 10763;

// Read afresh at each call, so a cursor opened late in a statement gets only the time that is
// still left.
uint32_t Deadline() { return uint32_t(zdRemainingTimeout()); }

using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// A dictionary with one field per definition; aRequired: the definitions'
// required flags are used.
TDictionaryPtr ResultDictionary(const TzdSqlFieldDefList& aFieldDef, bool aRequired) {
  TDictionaryPtr dictionary(zdCreate<TzdDataDictionary>());
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  for (int32_t i = 0; i < aFieldDef.Count(); ++i) {
    const TzdSqlFieldDefProxyRec* def = aFieldDef.GetField(i);
    // With aRequired false a field is optional even where its definition has fdRequired set; the
    // table without an index is built that way, the one with an index keeps the flags.
    TzdFieldDescriptor* field = fields->AddField(def->fdName, u"", def->fdType, def->fdUnits, def->fdDecimals,
                                                 aRequired && def->fdRequired);
    // The field proxy's IsHidden reads this flag back, which is how an internal column stays
    // recognisable in the result table.
    field->SetNoClientAccess(def->fdInternalField);
    // The new locale descriptor is created from the source's own class information and then filled
    // by Assign, so a derived locale class is kept and the field gets a descriptor of its own.
    if (const TzdLocaleDescriptor* locale = def->fdLocaleDesc.get()) {
      const auto& info = static_cast<const TzdDictionaryItemClassInfo&>(locale->GetClassInfo());
      field->AddLocaleDescriptor(&info)->Assign(locale);
    }
  }
  return dictionary;
}

}  // namespace

void TzdSqlDatabaseProxy::ServerModes(TzdSqlOpenmode aOpenMode, TzdOpenMode& aServerOpenMode,
                                      TzdShareMode& aShareMode) {
  // Read-only opens as omReadOnly and smShared, exclusive writing as omReadWrite and smExclusive,
  // and any other mode as omReadWrite and smShared.
  aServerOpenMode = aOpenMode == somReadOnly ? omReadOnly : omReadWrite;
  aShareMode = aOpenMode == somWriteExclusive ? smExclusive : smShared;
}

// ---------------------------------------------------------------------------
// Opening by name

TzdSqlTableProxy* TzdSqlDatabaseProxy::TableByName(TzdObject* aOwner, std::u16string_view aDatabaseAlias,
                                                   std::u16string_view aName, std::u16string_view aAlias,
                                                   TzdSqlOpenmode aOpenMode, bool aFail, std::u16string_view aKey) {
  // The alias is passed on empty, so the call is forwarded once at most, and the table proxy is
  // bound to the database that opened it, not to this one.
  if (!aDatabaseAlias.empty())
    return GetDatabase(aDatabaseAlias)->TableByName(aOwner, u"", aName, aAlias, aOpenMode, aFail, aKey);
  if (zdSqlIsProxyLocalName(aName)) {
    // Meta tables are tried first, so a temporary table cannot hide one. Neither local path uses
    // aOpenMode, aKey or aFail: a temporary table that is not listed gives nullptr even when aFail
    // is true.
    const int32_t meta = zdSqlMetaTableIndex(aName);
    if (meta >= 0) return zdSqlCreateMetaTable(meta, aOwner, this);
    return OpenTempTable(aOwner, aName, aAlias);
  }
  TzdOpenMode openMode = omReadOnly;
  TzdShareMode shareMode = smShared;
  ServerModes(aOpenMode, openMode, shareMode);
  TzdAbstractCursor* cursor = nullptr;
  const uint32_t code = sdpDatabase->CursorOpen(cursor, aName, aKey, openMode, shareMode, Deadline(), true);
  // Without aFail every error code becomes nullptr, so the caller cannot tell a missing table from
  // a locked one; with aFail the server's code travels in the exception.
  if (code != 0) {
    if (!aFail) return nullptr;
    throw EzdSqlDatabaseProxyException(
        code, u"Unable to open cursor on table \"" + std::u16string(aName) + u"\". Reason: " + kzdOrgMarker);
  }
  return zdCreate<TzdSqlTableProxy>(aOwner, this, static_cast<TzdSqlAbstractCursor*>(cursor), aName, aAlias,
                                    aOpenMode, false);
}

// The cursor in sdpTempTables stays there as the table's registration, and each opening works on a
// duplicate made in the same open mode. An unlisted name returns nullptr, while a failing
// duplicate raises.
TzdSqlTableProxy* TzdSqlDatabaseProxy::OpenTempTable(TzdObject* aOwner, std::u16string_view aName,
                                                     std::u16string_view aAlias) {
  int index = 0;
  if (!sdpTempTables.Find(std::u16string(aName), index)) return nullptr;
  auto* stored = static_cast<TzdSqlAbstractCursor*>(sdpTempTables.GetObject(index));
  TzdAbstractCursor* duplicate = nullptr;
  // A duplicate can fail for a passing reason (a lock held a moment); one
  // retry, then the statement fails.
  if (stored->sbcDuplicate(stored->sacGetOpenMode(), duplicate, false) != 0) {
    // Cleared so that the second attempt does not start from whatever the failed one left in the
    // pointer.
    duplicate = nullptr;
    if (stored->sbcDuplicate(stored->sacGetOpenMode(), duplicate, false) != 0)
      throw EzdInternalSQLException(u"Can't open temporary table \"%s\"", {std::u16string(aName)});
  }
  TzdSqlTableProxy* table = zdCreate<TzdSqlTableProxy>(aOwner, this, static_cast<TzdSqlAbstractCursor*>(duplicate),
                                                       aName, u"", somWriteShared, false);
  // StartTransaction reads this mark: a table without it cannot be written inside a snapshot.
  table->SetIsTemp(true);
  table->SetAlias(std::u16string(aAlias));
  return table;
}

bool TzdSqlDatabaseProxy::TableExists(std::u16string_view aName, std::u16string_view aKey) {
  zdAssert(!aName.empty(), u"zdsqlProxies");
  if (zdSqlIsProxyLocalName(aName)) {
    int index = 0;
    // A meta table name exists without any lookup; other local names exist only while they are
    // listed in sdpTempTables.
    return zdSqlIsMetaTableName(aName) || sdpTempTables.Find(std::u16string(aName), index);
  }
  bool exists = false;
  // An error from the server also answers false, so false means "not confirmed" and does not prove
  // that the name is free.
  return sdpDatabase->TableExists(aName, aKey, exists, true) == 0 && exists;
}

uint32_t TzdSqlDatabaseProxy::DeleteTableEx(std::u16string_view aTableName) {
  zdAssert(!aTableName.empty(), u"zdsqlProxies");
  if (zdSqlIsProxyLocalName(aTableName)) {
    int index = 0;
    // Only sdpTempTables is searched, so a local name that is not held there, a meta table's
    // included, ends with kTableDoesNotExist.
    if (!sdpTempTables.Find(std::u16string(aTableName), index)) return kTableDoesNotExist;
    auto* cursor = static_cast<TzdAbstractCursor*>(sdpTempTables.GetObject(index));
    // The cursor pointer is fetched before the entry goes, as the index is void afterwards, and
    // the entry goes before the cursor is freed, so the list never holds a dangling pointer.
    sdpTempTables.Delete(index);
    zdFree(cursor);
    return 0;
  }
  return sdpDatabase->TableDelete(aTableName, u"");
}

void TzdSqlDatabaseProxy::DeleteTable(std::u16string_view aTableName) {
  const uint32_t code = DeleteTableEx(aTableName);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

// ---------------------------------------------------------------------------
// Anonymous result tables

TzdSqlTableProxy* TzdSqlDatabaseProxy::MakeTempTable(TzdObject* aOwner, TzdDataDictionary* aDictionary) {
  // The dictionary remains the caller's: both callers free theirs on return. The new cursor is not
  // entered in sdpTempTables, so the table can be reached only through the returned proxy.
  TzdSqlAbstractCursor* cursor = sdpDatabase->sadCreateResultSet(aDictionary, Deadline());
  TzdSqlTableProxy* table = zdCreate<TzdSqlTableProxy>(aOwner, this, cursor, u"", u"", somWriteShared, false);
  table->SetIsTemp(true);
  return table;
}

TzdSqlTableProxy* TzdSqlDatabaseProxy::CreateTemporaryTableWithoutIndex(TzdObject* aOwner,
                                                                        const TzdSqlFieldDefList& aFieldDef) {
  TDictionaryPtr dictionary = ResultDictionary(aFieldDef, false);
  dictionary->RemoveIndicesDescriptor();
  return MakeTempTable(aOwner, dictionary.get());
}

TzdSqlTableProxy* TzdSqlDatabaseProxy::CreateTemporaryTableWithIndex(TzdObject* aOwner,
                                                                     const TzdSqlFieldDefList& aFieldDef,
                                                                     int32_t aIndexFields,
                                                                     const TzdSqlSortArray& aIndexColumns,
                                                                     const std::u16string& aIndexName) {
  // The count may be smaller than the array: with three sort columns and aIndexFields 2, the key
  // is built from the first two and the third is ignored.
  zdAssert(aIndexFields >= 0 && aIndexFields <= int32_t(aIndexColumns.size()), u"zdsqlProxies");
  TDictionaryPtr dictionary = ResultDictionary(aFieldDef, true);
  // idAll lets rows with equal key values stand side by side, so the index orders the rows without
  // rejecting any.
  TzdIndexDescriptor* index = dictionary->EnsureIndicesDescriptor()->AddIndex(aIndexName, 0, idAll, u"");
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  zdAssert(key != nullptr, u"zdsqlProxies");
  for (int32_t i = 0; i < aIndexFields; ++i) key->Add(aIndexColumns[size_t(i)]);
  return MakeTempTable(aOwner, dictionary.get());
}

// ---------------------------------------------------------------------------
// The bulk-copy transaction

uint32_t TzdSqlDatabaseProxy::StartTransaction(const std::vector<TzdSqlTableProxy*>& aTables, bool aNoRaise,
                                               bool aNoMoreNested, bool aForceNested, bool aNotSnapshot) {
  TzdServerTransContext* context = ServerContext();
  TzdServerTransaction* running = context != nullptr ? context->GetTransaction() : nullptr;
  // An empty list, or one of null entries only, counts as all temporary. A single force-nested
  // table lifts aNoMoreNested for the whole call.
  bool allTemporary = true;
  for (TzdSqlTableProxy* table : aTables) {
    if (table == nullptr) continue;
    if (!table->GetIsTemp()) allTemporary = false;
    if (table->IsForceNested()) aNoMoreNested = false;
  }
  if (running != nullptr && running->stForceNested > 0) aNoMoreNested = false;
  uint32_t code = 0;
  // A snapshot sees the data as it was: only temporary tables may be
  // written inside one.
  if (running != nullptr && running->GetState().Has(tsSnapshot) && !allTemporary) {
    code = kTableIsReadOnly;
  } else if (aTables.empty() || aTables.front() == nullptr) {
    // Only this branch heeds aNotSnapshot; the branches that start over tables pass false in that
    // place. Without a server context the start goes to the database, which takes no nesting
    // flags.
    code = context != nullptr ? context->stcTransactionStart(false, !aNotSnapshot, false, aNoMoreNested, aForceNested)
                              : sdpDatabase->TransactionStart(false, !aNotSnapshot);
  } else {
    // Only cursors that take content locks are handed to the start; a
    // level over tables whose cursors take none is a plain level.
    std::vector<TzdAbstractCursor*> cursors;
    for (TzdSqlTableProxy* table : aTables) {
      // The cast tests for the interface at run time and gives null for a null cursor too, so such
      // tables simply drop out of the list.
      if (table != nullptr && dynamic_cast<IzdContentLockCursor*>(table->GetCursor()) != nullptr)
        cursors.push_back(table->GetCursor());
    }
    if (cursors.empty()) {
      code = context != nullptr ? context->stcTransactionStart(false, false, false, aNoMoreNested, aForceNested)
                                : sdpDatabase->TransactionStart(false, false);
    } else {
      code = context != nullptr
                 ? context->stcTransactionStartWith(false, false, false, aNoMoreNested, aForceNested, cursors)
                 : sdpDatabase->TransactionStartWith(false, false, cursors);
    }
  }
  // With aNoRaise the caller must look at the returned code, which can also be the
  // kTableIsReadOnly set above without any start having been tried.
  if (code != 0 && !aNoRaise) throw EzdSqlDatabaseProxyException(code);
  return code;
}

TzdVariant TzdSqlDatabaseProxy::LastAutoincValue() {
  // The proxy's own value wins over the database's. Zero means "none yet" in both places, so the
  // result is Null and never the number 0.
  if (sdpLastAutoInc != 0) return TzdVariant::LongWord(sdpLastAutoInc);
  const uint32_t value = sdpDatabase != nullptr ? sdpDatabase->GetLastAutoInc() : 0;
  if (value == 0) return TzdVariant::Null();
  return TzdVariant::LongWord(value);
}

// ---------------------------------------------------------------------------
// References between tables

namespace {

// Asks every other table of the database (the "$SQL$" tables the engine
// makes for itself left out), each opened read-only and closed again.
bool AnyOtherTable(TzdSqlDatabaseProxy* aProxy, const std::u16string& aTableName, std::u16string& aRefTableName,
                   const std::function<bool(TzdSqlTableProxy&)>& aRefers) {
  TzdStringList names;
  const uint32_t code = aProxy->GetServerDatabase()->TableGetList(names);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
  for (int i = 0; i < names.Count(); ++i) {
    const std::u16string name = names.Get(i);
    if (name.find(u"$SQL$") != std::u16string::npos) continue;
    // The table itself is passed over, so a table that refers only to itself is not reported.
    if (TzdStringList::CompareOrdinalIgnoreCase(name, aTableName) == 0) continue;
    // Opened with aFail true: a table that cannot be opened raises instead of being skipped, so a
    // false result means that each remaining table was really asked. The pointer closes each table
    // before the next one is opened.
    std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> table(
        aProxy->TableByName(aProxy, u"", name, u"", somReadOnly, true, u""));
    if (table && aRefers(*table)) {
      // Written only on a hit, with the first referring table in list order; on false the caller's
      // string is unchanged.
      aRefTableName = name;
      return true;
    }
  }
  return false;
}

}  // namespace

bool TzdSqlDatabaseProxy::AnyTableRefersTo(const std::u16string& aTableName, std::u16string& aRefTableName) {
  return AnyOtherTable(this, aTableName, aRefTableName,
                       [&](TzdSqlTableProxy& aTable) { return aTable.RefersTo(aTableName); });
}

// This form narrows the question to references that involve the given column.
bool TzdSqlDatabaseProxy::AnyTableRefersTo(const std::u16string& aTableName, const std::u16string& aColumnName,
                                           std::u16string& aRefTableName) {
  return AnyOtherTable(this, aTableName, aRefTableName,
                       [&](TzdSqlTableProxy& aTable) { return aTable.RefersTo(aTableName, aColumnName); });
}
