// The SQL engine's view of server databases: the database proxy, through
// which every SQL node reaches one server database for one statement, and
// the value lists (zdsqlProxies_VariantList.h).
//
// The proxy here holds the statement's transactions, its explicit
// transaction flag, its private temporary tables, its format settings and
// the last auto-increment value its table proxies produced; opening tables
// by name, catalogs, secondary databases, passwords and the routine
// dictionary are added to this class by the work that builds them. The
// table and field proxies (zdsqlProxies_Table.h, zdsqlProxies_Field.h) and
// the proxies' support objects (zdsqlProxies_Support.h) are part of the
// unit and included at the end.
//
// What the proxy keeps true, and why:
// - Transactions run on the server database's transaction context through
//   its unlocked forms (the statement already holds the session's lock);
//   a start answers its code, a refused commit or rollback raises
//   EzdSqlDatabaseProxyException with the server's code, so a failed end of
//   a transaction is never taken for success.
// - ExplicitTransInProgress is set only by a successful START TRANSACTION
//   (or BEGIN ATOMIC) and cleared by COMMIT, ROLLBACK, the batch's failure
//   path and CleanUp.
// - Private temporary tables (name -> server cursor, names compared
//   regardless of case) are owned by the proxy and freed by
//   ClearTempTables, CleanUp and the proxy's end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"

class TzdAbstractCursor;
class TzdSqlAbstractDatabase;
class TzdServerTransContext;

ZD_DECLARE_EXCEPTION(EzdSqlProxyException, EzdSqlException);
ZD_DECLARE_EXCEPTION(EzdSqlDatabaseProxyException, EzdSqlProxyException);
ZD_DECLARE_EXCEPTION(EzdSqlTableProxyException, EzdSqlProxyException);
ZD_DECLARE_EXCEPTION(EzdSqlFieldProxyException, EzdSqlProxyException);

enum TzdSqlPSMDictionaryMode : uint8_t { dmPersistant, dmTemporaryGlobal, dmTemporaryDatabase, dmDisabled };
enum TzdSqlOpenmode : uint8_t { somReadOnly, somWriteShared, somWriteExclusive };

class TzdSqlDatabaseProxy : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlDatabaseProxy)
  // aPrimary: the proxy that opened this one for a second database (nil
  // for a statement's own proxy).
  TzdSqlDatabaseProxy(std::u16string_view aAliasName, TzdSqlDatabaseProxy* aPrimary, TzdSqlAbstractDatabase* aDatabase,
                      int32_t aLCID, TzdSqlPSMDictionaryMode aMode);
  // Sets the destroying flag, then PrepareDestroy.
  void BeforeDestruction() override;
  // Once: frees the private temporary tables.
  void PrepareDestroy();

  TzdSqlAbstractDatabase* GetServerDatabase() const { return sdpDatabase; }
  const std::u16string& GetAliasName() const { return sdpAliasName; }
  int32_t GetLCID() const { return sdpLCID; }
  TzdSqlPSMDictionaryMode GetMode() const { return sdpMode; }
  TzdSqlDatabaseProxy* GetPrimary() const { return sdpPrimary; }
  const std::u16string& GetDefaultDatabaseStr() const { return fDefaultDatabaseStr; }
  void SetDefaultDatabaseStr(const std::u16string& aValue) { fDefaultDatabaseStr = aValue; }
  bool GetExplicitTransInProgress() const { return FExplicitTransInProgress; }
  void SetExplicitTransInProgress(bool aValue) { FExplicitTransInProgress = aValue; }
  // PrepareDestroy has run (the proxy's tables are going).
  bool GetDestroyPrepared() const { return sdpDestroyPrepared; }
  // The settings of the LCID with the SQL engine's fixed separators and
  // date order: "-", "yyyy-mm-dd", "." and ",".
  const TzdFormatSettings& GetFormatSettings() const { return sdpFormatSettings; }
  // The last auto-increment value an insert through this proxy produced,
  // 0 = none.
  uint32_t GetLastAutoInc() const { return sdpLastAutoInc; }
  void SetLastAutoInc(uint32_t aValue) { sdpLastAutoInc = aValue; }

  // --- transactions ------------------------------------------------------------
  // Starts a transaction (a nested level inside one), not fail-safe, without
  // overriding a forced fail-safe mode: the code, never raised.
  // aNoMoreNested is dropped when the running transaction counts forced
  // nesting.
  uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested);
  // Commits the innermost level; a refusal raises with its code.
  void Commit();
  // Rolls the innermost level back when there is a transaction; a refusal
  // raises with its code.
  void AbortTransaction();
  // A transaction is running on the database's transaction context.
  bool InTransaction();

  // --- private temporary tables -----------------------------------------------
  // Registers aCursor (taken over) as the temporary table aName, replacing
  // and freeing one of that name.
  void MakeTempFromCursor(const std::u16string& aName, TzdAbstractCursor* aCursor);
  int32_t GetTempTableCount() const { return sdpTempTables.Count(); }
  // Takes the entry whose cursor is aCursor off the list without freeing
  // the cursor (a table proxy that goes with that cursor closes it).
  void ForgetTempTableCursor(TzdAbstractCursor* aCursor);
  // Frees every private temporary table.
  void ClearTempTables();
  // After a finished or failed batch: the temporary tables go and the
  // explicit flag is cleared.
  void CleanUp();

 private:
  // The server context in force, or nil when the database's context is not
  // the embedded server's (the public operations serve then).
  TzdServerTransContext* ServerContext();

  std::u16string fDefaultDatabaseStr;
  bool sdpDestroyPrepared = false;
  std::u16string sdpAliasName;
  TzdSqlPSMDictionaryMode sdpMode = dmPersistant;
  TzdSqlAbstractDatabase* sdpDatabase = nullptr;
  TzdFastStringListIC sdpTempTables;  // name -> TzdAbstractCursor (owned)
  uint32_t sdpLastAutoInc = 0;
  int32_t sdpLCID = 0;
  TzdFormatSettings sdpFormatSettings;
  bool FExplicitTransInProgress = false;
  bool sdpIsDestroying = false;
  TzdSqlDatabaseProxy* sdpPrimary = nullptr;
};

#include "engine/sql/core/zdsqlProxies_Table.h"
