// The database proxy: its life, transactions, private temporary tables,
// other databases and dictionary cache. What it keeps true is stated at
// the head of zdsqlProxies.h.
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "engine/base/zdllSync.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {
// Shared by the transaction methods in two ways: as the result when there is no database to run a
// transaction on, and as the code InTransaction compares a database's own answer with.
constexpr uint32_t kNoTransaction = 10257;

// The locale's settings with what the SQL engine writes as text and reads
// back made independent of the locale: ISO dates and the point as decimal
// separator. Every statement makes a proxy, and a copy of the settings
// (month and day names, formats) cost a prepare more than a few lookups:
// one copy per settings the locale resolves to is kept until the process
// ends, as the locale's own settings are.
const TzdFormatSettings* SqlFormatSettings(uint32_t aLCID) {
  // A default pseudo id may stand for another locale later: the key is the
  // settings it resolves to now.
  const TzdFormatSettings* base = &zdFormatSettingsForLocale(aLCID);
  static TzdRankedMutex lock{kzdLockRankLeaf};
  static std::map<const TzdFormatSettings*, std::unique_ptr<TzdFormatSettings>> cache;
  // The lock covers both the lookup and the filling of a new slot, so two threads cannot build the
  // same copy. The pointer returned stays valid after the lock is released: entries are never
  // erased, and each settings object sits on the heap behind its unique_ptr.
  std::lock_guard guard(lock);
  std::unique_ptr<TzdFormatSettings>& slot = cache[base];
  if (!slot) {
    slot = std::make_unique<TzdFormatSettings>(*base);
    slot->DateSeparator = u'-';
    slot->ShortDateFormat = u"yyyy-mm-dd";
    slot->DecimalSeparator = u'.';
    slot->ThousandSeparator = u',';
  }
  return slot.get();
}
}  // namespace

// Stores its arguments and does no lookups; the PSM dictionary is attached in AfterConstruction.
// The list of temporary tables is sorted and set to dupError, so a name has to be removed before
// it can be added again, as MakeTempFromCursor does.
TzdSqlDatabaseProxy::TzdSqlDatabaseProxy(std::u16string_view aAliasName, TzdSqlDatabaseProxy* aPrimary,
                                         TzdSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                         TzdSqlPSMDictionaryMode aMode)
    : sdpAliasName(aAliasName),
      sdpMode(aMode),
      sdpDatabase(aDatabase),
      sdpTempTables(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError)),
      sdpLCID(aLCID),
      sdpFormatSettings(SqlFormatSettings(uint32_t(aLCID))),
      sdpPrimary(aPrimary) {}

// Gives the proxy its PSM dictionary in one of two ways. A database with a separate master borrows
// the dictionary of the master's proxy; otherwise the proxy creates its own. A proxy without a
// database gets none.
void TzdSqlDatabaseProxy::AfterConstruction() {
  TzdObject::AfterConstruction();
  if (sdpDatabase == nullptr) return;
  // A snapshot sees the data as it was: no routine may be stored or loaded
  // from tables it cannot write.
  TzdSqlPSMDictionaryMode mode = sdpMode;
  if (TzdServerTransContext* context = ServerContext()) {
    TzdServerTransaction* running = context->GetTransaction();
    if (running != nullptr && running->GetState().Has(tsSnapshot)) mode = dmDisabled;
  }
  if (sdpDatabase->sadMasterDatabase != nullptr && sdpDatabase->sadMasterDatabase != sdpDatabase) {
    FMasterProxy = GetSqlDatabaseProxy(sdpDatabase->sadMasterDatabase, sdpLCID, mode);
    FPsmDictionary = FMasterProxy->GetPsmDictionary();
    return;
  }
  // Two fields hold the same pointer because ownership differs: FPsmDictionary is the one in use
  // and may belong to the master proxy, while FCreatedPsmDictionary is set only when this proxy
  // has to free it.
  FCreatedPsmDictionary = zdCreate<TzdSqlPSMDictionary>(this, mode);
  FPsmDictionary = FCreatedPsmDictionary;
}

void TzdSqlDatabaseProxy::BeforeDestruction() {
  sdpIsDestroying = true;
  // Everything that depends on the database goes first, temporary cursors included, and only then
  // is the database itself closed. MustCloseHandle is set by GetDatabase for the databases it
  // opened; others are left open.
  PrepareDestroy();
  if (MustCloseHandle) CloseOwnDatabase();
  TzdObject::BeforeDestruction();
}

void TzdSqlDatabaseProxy::PrepareDestroy() {
  // A second call does nothing, so the proxy can be prepared ahead of its destruction, which calls
  // this again.
  if (sdpDestroyPrepared) return;
  sdpDestroyPrepared = true;
  while (FDictCacheUseCount > 0) ReleaseDictCache();
  // The borrowed pointer is cleared before either possible owner goes: the dictionary created
  // here, or the master proxy released below. The loop above has already brought the use count to
  // 0, which is what the later assertion on FDictionaryCache relies on.
  FPsmDictionary = nullptr;
  zdFree(FCreatedPsmDictionary);
  FCreatedPsmDictionary = nullptr;
  ReleaseSqlDatabaseProxy(FMasterProxy);
  zdAssert(FDictionaryCache == nullptr, u"zdsqlProxies");
  ClearTempTables();
  FreeSecondaries();
}

void TzdSqlDatabaseProxy::CloseOwnDatabase() {
  TzdSqlAbstractDatabase* database = sdpDatabase;
  // Cleared before anything is freed, so the proxy no longer refers to a database that is going
  // away or has been left to its cursors.
  sdpDatabase = nullptr;
  if (database == nullptr) return;
  // A result set handed to a caller outlives the statement: the database
  // then goes with its last cursor.
  for (TzdAbstractCursor* cursor : database->GetCursors()) {
    if (cursor->IsResultSet) {
      database->SetCursorAutoFree(true);
      return;
    }
  }
  zdFree(database);
}

void TzdSqlDatabaseProxy::FreeSecondaries() {
  // Last opened first: a later database may hold cursors an earlier
  // statement step handed over.
  while (!SecondaryDatabaseList.empty()) SecondaryDatabaseList.pop_back();
}

// ---------------------------------------------------------------------------
// Transactions

TzdServerTransContext* TzdSqlDatabaseProxy::ServerContext() {
  // Returns null both for a proxy without a database and for a transaction context that is not the
  // server's. Callers then fall back to the database's own transaction methods. The exact type
  // test takes the short way; a class derived from TzdServerTransContext still gets through by the
  // dynamic_cast.
  if (sdpDatabase == nullptr) return nullptr;
  // Asked several times per statement run: the server's own class spares
  // the two searches of the class tree.
  TzdAbstractTransContext* context = sdpDatabase->GetTransContext();
  if (context != nullptr && typeid(*context) == typeid(TzdServerTransContext)) {
    return static_cast<TzdServerTransContext*>(context);
  }
  return dynamic_cast<TzdServerTransContext*>(context);
}

// Returns the error code instead of throwing, unlike Commit and AbortTransaction. The nesting
// flags reach only a server context; another kind of database receives just the snapshot flag.
uint32_t TzdSqlDatabaseProxy::StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) {
  if (TzdServerTransContext* context = ServerContext()) {
    TzdServerTransaction* running = context->GetTransaction();
    // While the running transaction counts forced nested levels, a caller's wish to forbid nesting
    // is overruled.
    if (running != nullptr && running->stForceNested > 0) aNoMoreNested = false;
    return context->stcTransactionStart(false, aSnapShot, false, aNoMoreNested, aForceNested);
  }
  if (sdpDatabase == nullptr) return kNoTransaction;
  return sdpDatabase->TransactionStart(false, aSnapShot);
}

void TzdSqlDatabaseProxy::Commit() {
  // Starting from kNoTransaction makes a commit without a database throw; a successful commit by
  // either route sets the code to 0.
  uint32_t code = kNoTransaction;
  if (TzdServerTransContext* context = ServerContext()) {
    code = context->stcTransactionCommit();
  } else if (sdpDatabase != nullptr) {
    code = sdpDatabase->TransactionCommit();
  }
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

void TzdSqlDatabaseProxy::AbortTransaction() {
  // Rolling back with no transaction running is not an error here, whereas Commit reports whatever
  // code it gets. The test also guarantees a database for the branch below, since InTransaction is
  // false without one.
  if (!InTransaction()) return;
  uint32_t code = 0;
  if (TzdServerTransContext* context = ServerContext()) {
    code = context->stcTransactionRollback();
  } else {
    code = sdpDatabase->TransactionRollback();
  }
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

bool TzdSqlDatabaseProxy::InTransaction() {
  if (TzdServerTransContext* context = ServerContext()) return context->GetTransaction() != nullptr;
  if (sdpDatabase == nullptr) return false;
  int32_t level = 0;
  return sdpDatabase->TransactionGetLevel(level) != kNoTransaction;
}

// ---------------------------------------------------------------------------
// Private temporary tables

void TzdSqlDatabaseProxy::MakeTempFromCursor(const std::u16string& aName, TzdAbstractCursor* aCursor) {
  int index = 0;
  if (sdpTempTables.Find(aName, index)) {
    auto* old = static_cast<TzdAbstractCursor*>(sdpTempTables.GetObject(index));
    // The entry leaves the list before its cursor is freed, so the list never points to a freed
    // cursor, and a ForgetTempTableCursor call made during the free would find nothing to remove.
    // From AddObject on, the list owns the new cursor.
    sdpTempTables.Delete(index);
    zdFree(old);
  }
  sdpTempTables.AddObject(aName, aCursor);
}

// Takes the cursor off the list without freeing it, for a cursor whose life ends elsewhere. The
// search is by pointer because the list is ordered by name; a cursor not in the list is ignored.
void TzdSqlDatabaseProxy::ForgetTempTableCursor(TzdAbstractCursor* aCursor) {
  for (int i = 0; i < sdpTempTables.Count(); ++i) {
    if (sdpTempTables.GetObject(i) == aCursor) {
      sdpTempTables.Delete(i);
      return;
    }
  }
}

void TzdSqlDatabaseProxy::ClearTempTables() {
  // The count is read anew each round, so the loop stays right even if freeing one cursor removes
  // other entries. With three tables the indexes freed are 2, 1 and 0.
  while (sdpTempTables.Count() > 0) {
    const int last = sdpTempTables.Count() - 1;
    auto* cursor = static_cast<TzdAbstractCursor*>(sdpTempTables.GetObject(last));
    sdpTempTables.Delete(last);
    zdFree(cursor);
  }
}

// Drops what statements left behind but keeps the proxy usable: the database, the PSM dictionary
// and the dictionary cache stay as they are.
void TzdSqlDatabaseProxy::CleanUp() {
  ClearTempTables();
  FreeSecondaries();
  FExplicitTransInProgress = false;
}

// ---------------------------------------------------------------------------
// Other databases

namespace {
bool SameAlias(std::u16string_view a, std::u16string_view b) { return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0; }
}  // namespace

bool TzdSqlDatabaseProxy::AllowPathDatabases() {
  std::u16string value;
  // The option counts as on only when it can be read (code 0) and its text is exactly "1"; a
  // failed read means off.
  return sdpDatabase != nullptr && sdpDatabase->OptionGetEffective(u"ALLOWPATHDATABASES", value) == 0 &&
         value == u"1";
}

uint32_t TzdSqlDatabaseProxy::OpenOtherDatabase(std::u16string_view aAliasName, TzdAbstractDatabase*& aDatabase) {
  // Tries the text as a database name first and as a path only if that fails and the option
  // permits it. After a second attempt the caller sees that attempt's code, not the first one. The
  // other database is opened with this one's transaction context, modes and timeout.
  aDatabase = nullptr;
  TzdAbstractSession* session = sdpDatabase->GetSession();
  uint32_t code = session->DatabaseOpen(aDatabase, u"Name", aAliasName, sdpDatabase->GetTransContext(),
                                        sdpDatabase->GetOpenMode(), sdpDatabase->GetShareMode(),
                                        sdpDatabase->GetTimeout());
  if (code == 0 || !AllowPathDatabases()) return code;
  aDatabase = nullptr;
  code = session->DatabaseOpen(aDatabase, u"Path", aAliasName, sdpDatabase->GetTransContext(),
                               sdpDatabase->GetOpenMode(), sdpDatabase->GetShareMode(), sdpDatabase->GetTimeout());
  return code;
}

TzdSqlDatabaseProxy* TzdSqlDatabaseProxy::GetDatabase(std::u16string_view aAliasName) {
  if (aAliasName.empty() || SameAlias(aAliasName, sdpAliasName)) return this;
  // Secondaries keep no list of their own but ask the primary, so a database is opened once for
  // the whole group. If A has opened B and B asks for C, C lands in A's list; if B asks for A, the
  // primary returns itself.
  if (sdpIsSecondary && sdpPrimary != nullptr) return sdpPrimary->GetDatabase(aAliasName);
  for (const auto& secondary : SecondaryDatabaseList) {
    if (SameAlias(secondary->GetAlias(), aAliasName)) return secondary->GetDatabase();
  }
  TzdAbstractDatabase* opened = nullptr;
  const uint32_t code = OpenOtherDatabase(aAliasName, opened);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
  auto* database = dynamic_cast<TzdSqlAbstractDatabase*>(opened);
  if (database == nullptr) {
    zdFree(opened);
    throw EzdSqlDatabaseProxyException(12289, u"Database \"%s\" is not an SQL database", {std::u16string(aAliasName)});
  }
  TzdSqlDatabaseProxy* proxy = nullptr;
  try {
    proxy = zdCreate<TzdSqlDatabaseProxy>(aAliasName, this, database, sdpLCID, sdpMode);
  } catch (...) {
    // Until MustCloseHandle is set below, the proxy does not own the database, so a failed
    // construction has to free it here.
    zdFree(database);
    throw;
  }
  proxy->MustCloseHandle = true;
  proxy->sdpIsSecondary = true;
  SecondaryDatabaseList.emplace_back(zdCreate<TzdSqlSecondaryDatabase>(proxy, aAliasName));
  return proxy;
}

// Follows the same search as GetDatabase but opens nothing: after the known proxies it looks
// through the session's alias list. If that list cannot be read, the answer is false, not an
// exception.
bool TzdSqlDatabaseProxy::IsDatabaseName(std::u16string_view aAliasName) {
  if (aAliasName.empty() || SameAlias(aAliasName, sdpAliasName)) return true;
  if (sdpIsSecondary && sdpPrimary != nullptr) return sdpPrimary->IsDatabaseName(aAliasName);
  for (const auto& secondary : SecondaryDatabaseList) {
    if (SameAlias(secondary->GetAlias(), aAliasName)) return true;
  }
  if (sdpDatabase == nullptr) return false;
  std::vector<TzdAliasDescriptor> aliases;
  if (sdpDatabase->GetSession()->AliasGetList(aliases) != 0) return false;
  for (const TzdAliasDescriptor& alias : aliases) {
    if (SameAlias(alias.adAlias, aAliasName)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The dictionary cache

void TzdSqlDatabaseProxy::AddRefDictCache() {
  // The cache is created by the first user and shared by later ones. Counting after the creation
  // keeps the count at 0 if the creation throws.
  if (FDictCacheUseCount == 0) FDictionaryCache.reset(zdCreate<TzdSqlDictionaryCache>(sdpDatabase));
  ++FDictCacheUseCount;
}

void TzdSqlDatabaseProxy::ReleaseDictCache() {
  zdAssert(FDictCacheUseCount > 0, u"zdsqlProxies");
  // Each AddRefDictCache needs one release; the last one frees the cache. With two users the count
  // goes 2, 1, 0, and the cache goes at 0.
  if (--FDictCacheUseCount == 0) FDictionaryCache.reset();
}

TzdDataDictionary* TzdSqlDatabaseProxy::GetDictionary(std::u16string_view aTableName) {
  // Callable only between AddRefDictCache and the matching release, since the cache does not exist
  // outside that span.
  zdAssert(FDictionaryCache != nullptr, u"zdsqlProxies");
  return FDictionaryCache->GetDictionary(aTableName);
}
