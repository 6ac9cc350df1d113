// The database proxy: its transactions and private temporary tables. What
// it keeps true is stated at the head of zdsqlProxies.h.
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {
constexpr uint32_t kNoTransaction = 10257;
}  // namespace

TzdSqlDatabaseProxy::TzdSqlDatabaseProxy(std::u16string_view aAliasName, TzdSqlDatabaseProxy* aPrimary,
                                         TzdSqlAbstractDatabase* aDatabase, int32_t aLCID,
                                         TzdSqlPSMDictionaryMode aMode)
    : sdpAliasName(aAliasName),
      sdpMode(aMode),
      sdpDatabase(aDatabase),
      sdpTempTables(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError)),
      sdpLCID(aLCID),
      sdpFormatSettings(zdFormatSettingsForLocale(uint32_t(aLCID))),
      sdpPrimary(aPrimary) {
  // Values the SQL engine writes as text and reads back must not depend on
  // the locale: ISO dates and the point as decimal separator.
  sdpFormatSettings.DateSeparator = u'-';
  sdpFormatSettings.ShortDateFormat = u"yyyy-mm-dd";
  sdpFormatSettings.DecimalSeparator = u'.';
  sdpFormatSettings.ThousandSeparator = u',';
}

void TzdSqlDatabaseProxy::BeforeDestruction() {
  sdpIsDestroying = true;
  PrepareDestroy();
  TzdObject::BeforeDestruction();
}

void TzdSqlDatabaseProxy::PrepareDestroy() {
  if (sdpDestroyPrepared) return;
  sdpDestroyPrepared = true;
  ClearTempTables();
}

// ---------------------------------------------------------------------------
// Transactions

TzdServerTransContext* TzdSqlDatabaseProxy::ServerContext() {
  if (sdpDatabase == nullptr) return nullptr;
  return dynamic_cast<TzdServerTransContext*>(sdpDatabase->GetTransContext());
}

uint32_t TzdSqlDatabaseProxy::StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) {
  if (TzdServerTransContext* context = ServerContext()) {
    TzdServerTransaction* running = context->GetTransaction();
    if (running != nullptr && running->stForceNested > 0) aNoMoreNested = false;
    return context->stcTransactionStart(false, aSnapShot, false, aNoMoreNested, aForceNested);
  }
  if (sdpDatabase == nullptr) return kNoTransaction;
  return sdpDatabase->TransactionStart(false, aSnapShot);
}

void TzdSqlDatabaseProxy::Commit() {
  uint32_t code = kNoTransaction;
  if (TzdServerTransContext* context = ServerContext()) {
    code = context->stcTransactionCommit();
  } else if (sdpDatabase != nullptr) {
    code = sdpDatabase->TransactionCommit();
  }
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

void TzdSqlDatabaseProxy::AbortTransaction() {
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
    sdpTempTables.Delete(index);
    zdFree(old);
  }
  sdpTempTables.AddObject(aName, aCursor);
}

void TzdSqlDatabaseProxy::ForgetTempTableCursor(TzdAbstractCursor* aCursor) {
  for (int i = 0; i < sdpTempTables.Count(); ++i) {
    if (sdpTempTables.GetObject(i) == aCursor) {
      sdpTempTables.Delete(i);
      return;
    }
  }
}

void TzdSqlDatabaseProxy::ClearTempTables() {
  while (sdpTempTables.Count() > 0) {
    const int last = sdpTempTables.Count() - 1;
    auto* cursor = static_cast<TzdAbstractCursor*>(sdpTempTables.GetObject(last));
    sdpTempTables.Delete(last);
    zdFree(cursor);
  }
}

void TzdSqlDatabaseProxy::CleanUp() {
  ClearTempTables();
  FExplicitTransInProgress = false;
}
