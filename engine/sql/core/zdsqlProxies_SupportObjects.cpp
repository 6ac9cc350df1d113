// Support objects of the database proxy: statement proxies, the catalog
// names, the dictionary cache, secondary databases, foreign-key
// descriptions and the trigger row table.
#include "engine/sql/core/zdsqlProxies_SupportObjects.h"

#include <atomic>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/sql/core/zdsqlCatalog_Interface.h"
#include "engine/sql/core/zdsqlProxies.h"

// ---------------------------------------------------------------------------
// Catalog names

const char16_t* const kzdSqlMetaTableNames[kzdSqlMetaTableCount] = {
    u"#META",
    u"#TABLES",
    u"#FIELDS",
    u"#INDICES",
    u"#INDEXES",
    u"#INDEXFIELDS",
    u"#FILES",
    u"#DUMMY",
    u"#FUNCTIONS",
    u"#PROCEDURES",
    u"#PROCEDURE_ARGUMENTS",
    u"#TRIGGERS",
    u"#VIEWS",
    u"#COLLATIONS",
    u"#CODEPAGES",
    u"#CHECK_CONSTRAINTS",
    u"#REFERENCES",
    u"#FUNCTION_ARGUMENTS",
    u"#SCHEMAS",
    u"#FOREIGNKEY_CONSTRAINTS",
    u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS",
    u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS",
    u"#ASSEMBLIES",
    u"#ASSEMBLYFUNCTIONS",
    u"#SERVER_SETTINGS",
};

namespace {
// Null stands for the built-in catalog factory, which zdSqlCreateMetaTable picks at the time of
// the call. Being atomic, the pointer can be set and read from different threads without a data
// race.
std::atomic<TzdSqlMetaTableFactory> gMetaTableFactory{nullptr};
}  // namespace

// Exactly one leading # followed by some other character: "#TABLES" passes, while "#" alone fails
// on its length and "##x" on its second character. The length test comes first because the two
// index reads rely on it.
bool zdSqlIsProxyLocalName(std::u16string_view aName) {
  return aName.size() >= 2 && aName[0] == u'#' && aName[1] != u'#';
}

// Answers the position in kzdSqlMetaTableNames, so "#fields" gives 2 and an unlisted name such as
// "#abc" gives -1. Reordering that array changes the answers.
int32_t zdSqlMetaTableIndex(std::u16string_view aName) {
  if (!zdSqlIsProxyLocalName(aName)) return -1;
  for (int32_t i = 0; i < kzdSqlMetaTableCount; ++i) {
    if (TzdStringList::CompareOrdinalIgnoreCase(aName, kzdSqlMetaTableNames[i]) == 0) return i;
  }
  return -1;
}

// Passing null brings the built-in catalog factory back. Tables already made are not affected.
void zdSqlSetMetaTableFactory(TzdSqlMetaTableFactory aFactory) { gMetaTableFactory.store(aFactory); }

TzdSqlTableProxy* zdSqlCreateMetaTable(int32_t aIndex, TzdObject* aOwner, TzdSqlDatabaseProxy* aDatabase) {
  // The catalog classes of zdsqlCatalog, unless another factory was
  // installed.
  TzdSqlMetaTableFactory factory = gMetaTableFactory.load();
  if (factory == nullptr) factory = zdSqlCreateCatalogTable;
  TzdSqlTableProxy* table = factory(aIndex, aOwner, aDatabase);
  // Marked here and not left to the factory, so tables from an installed factory carry the mark as
  // well.
  table->SetIsMetaTable(true);
  return table;
}

// ---------------------------------------------------------------------------
// Statement proxies

TzdSqlDatabaseProxy* GetSqlDatabaseProxy(TzdSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                         TzdSqlPSMDictionaryMode aMode) {
  // The new proxy takes the database's alias as its name. The caller owns it and hands it back
  // through ReleaseSqlDatabaseProxy.
  return zdCreate<TzdSqlDatabaseProxy>(aDatabase->GetAlias(), nullptr, aDatabase, aLCID, aMode);
}

TzdSqlDatabaseProxy* GetSqlDatabaseProxy(TzdAbstractCursor* aCursor, int32_t aLCID, TzdSqlPSMDictionaryMode aMode) {
  // The cast gives null both for a database of another class and for a cursor that answers no
  // database; either way the caller gets an exception, not a proxy.
  auto* database = dynamic_cast<TzdSqlAbstractDatabase*>(aCursor->GetDatabase());
  if (database == nullptr) throw EzdConvertError(u"Invalid class typecast");
  return GetSqlDatabaseProxy(database, aLCID, aMode);
}

void ReleaseSqlDatabaseProxy(TzdSqlDatabaseProxy*& aProxy) {
  TzdSqlDatabaseProxy* proxy = aProxy;
  // The caller's variable is cleared before the proxy is freed, so code that runs during the
  // destruction cannot reach a dying proxy through it, and a second release does nothing.
  aProxy = nullptr;
  if (proxy != nullptr) zdFree(proxy);
}

// ---------------------------------------------------------------------------
// The dictionary cache

TzdSqlDictionaryCache::TzdSqlDictionaryCache(TzdSqlAbstractDatabase* aDatabase)
    : FDatabase(aDatabase), FDictionaryList(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError)) {}

TzdSqlDictionaryCache::~TzdSqlDictionaryCache() {
  // The list holds plain object pointers, so the cache frees them itself. Dictionaries handed out
  // by GetDictionary are borrowed and end with the cache.
  for (int32_t i = 0; i < FDictionaryList.Count(); ++i) zdFree(static_cast<TzdDataDictionary*>(FDictionaryList.GetObject(i)));
}

TzdDataDictionary* TzdSqlDictionaryCache::GetDictionary(std::u16string_view aTableName) {
  const std::u16string name(aTableName);
  int index = 0;
  // Looking the name up first also keeps AddObject below from meeting a duplicate, which this
  // sorted list is set to treat as an error.
  if (FDictionaryList.Find(name, index)) return static_cast<TzdDataDictionary*>(FDictionaryList.GetObject(index));
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(zdCreate<TzdDataDictionary>());
  if (FDatabase->TableGetDictionary(name, u"", dictionary.get()) != 0) return nullptr;
  // The smart pointer keeps ownership until the list has taken the entry. A refusal by the server
  // or an exception from AddObject therefore frees the dictionary; releasing it earlier would leak
  // it.
  FDictionaryList.AddObject(name, dictionary.get());
  return dictionary.release();
}

// ---------------------------------------------------------------------------
// Secondary databases

TzdSqlSecondaryDatabase::TzdSqlSecondaryDatabase(TzdSqlDatabaseProxy* aDatabase, std::u16string_view aAlias)
    : FDatabase(aDatabase), FAlias(aAlias) {}

TzdSqlSecondaryDatabase::~TzdSqlSecondaryDatabase() {
  if (FDatabase != nullptr) zdFree(FDatabase);
}

// ---------------------------------------------------------------------------
// Foreign keys

TzdSqlForeignKeyConstraint::TzdSqlForeignKeyConstraint() : UpdateAction(raRestrict), DeleteAction(raRestrict) {}

// Both lists grow together, so one index addresses a column and its type in GetColumn and
// GetColumnType.
void TzdSqlForeignKeyConstraint::AddColumn(int32_t aColumn, TzdFieldType aFieldType) {
  FColumns.push_back(aColumn);
  FColumnTypes.push_back(aFieldType);
}

// Kept in call order and counted apart from the columns: ColumnCount does not include these names.
void TzdSqlForeignKeyConstraint::AddForeignColumnName(const std::u16string& aName) { FForeignColumns.push_back(aName); }

// ---------------------------------------------------------------------------
// Trigger row tables

void TzdSqlTableProxyForTriggers::SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler> aRequestCloseHandler) {
  (void)aRequestCloseHandler;
}
