// START TRANSACTION, COMMIT and ROLLBACK; see zdsqlDataManip.h. Explicit
// transactions do not nest: the database proxy's flag says whether one is
// open.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlClientTransaction.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlDataManip.h"

namespace {

// Runs the three transaction statements as thin steps over the node's database proxy, which does
// the real work. BEGIN refuses to start while the explicit flag is set, and COMMIT and ROLLBACK
// refuse to run while it is clear. The flag changes only after the proxy's call has come back, so
// a start that returns an error code, or an ending call that throws, leaves it as it was. Both
// ending statements also clear the client transaction if it is this database's.
TzdSqlDatabaseProxy& DatabaseOf(TzdSqlRootNode* aNode) {
  TzdSqlDatabaseProxy* database = aNode->GetDatabase();
  if (database == nullptr) throw EzdInternalSQLException(std::u16string_view(u"Database is nil!!"));
  return *database;
}

void RequireExplicitTransaction(TzdSqlDatabaseProxy& aDatabase) {
  if (!aDatabase.GetExplicitTransInProgress())
    throw EzdInternalSQLException(std::u16string_view(u"No explicit transaction is currently in progress"));
}

}  // namespace

bool TzdSqlTransactionStatement::Equals(TzdSqlNode* aNode) {
  // Null is accepted and compares as different.
  return aNode != nullptr && &aNode->GetClassInfo() == &GetClassInfo();
}

void TzdSqlBeginTransaction::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  fSnapshot = static_cast<TzdSqlBeginTransaction*>(aSource)->fSnapshot;
}

TzdSqlNodePtr TzdSqlBeginTransaction::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlBeginTransaction>(aParent));
  copy->Assign(this);
  return copy;
}

void TzdSqlBeginTransaction::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Streams below version 2 hold no snapshot flag. The version test comes first so that nothing is
  // read from them: a read would consume bytes that belong to whatever follows. The flag then
  // loads as false.
  fSnapshot = aStream.GetVersion() >= 2 && aStream.ReadBool();
}

void TzdSqlBeginTransaction::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteBool(fSnapshot); }

uint32_t TzdSqlBeginTransaction::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  TzdSqlDatabaseProxy& database = DatabaseOf(this);
  if (database.GetExplicitTransInProgress()) {
    throw EzdInternalSQLException(
        std::u16string_view(u"Explicit transaction already in progress - nested transactions are not supported"));
  }
  const uint32_t code = database.StartTransaction(fSnapshot, false, false);
  // After a nonzero code the flag stays clear, so a later COMMIT or ROLLBACK is refused.
  if (code == 0) database.SetExplicitTransInProgress(true);
  return code;
}

TzdSqlNodePtr TzdSqlCommitTransaction::Clone(TzdSqlNode* aParent) {
  return TzdSqlNodePtr(zdCreate<TzdSqlCommitTransaction>(aParent));
}

uint32_t TzdSqlCommitTransaction::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  // Tested before the database is touched, so the refusal leaves an open transaction open and its
  // flag set.
  if (zdSqlNoProcessingCount() > 0)
    throw EzdInternalSQLException(std::u16string_view(u"COMMIT not supported in no processing mode"));
  TzdSqlDatabaseProxy& database = DatabaseOf(this);
  RequireExplicitTransaction(database);
  database.Commit();
  database.SetExplicitTransInProgress(false);
  // A transaction started later in this batch is the batch's own.
  if (zdSqlIsClientTransaction(&database)) zdSqlSetClientTransaction(nullptr);
  return 0;
}

TzdSqlNodePtr TzdSqlRollbackTransaction::Clone(TzdSqlNode* aParent) {
  return TzdSqlNodePtr(zdCreate<TzdSqlRollbackTransaction>(aParent));
}

uint32_t TzdSqlRollbackTransaction::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  TzdSqlDatabaseProxy& database = DatabaseOf(this);
  RequireExplicitTransaction(database);
  database.AbortTransaction();
  database.SetExplicitTransInProgress(false);
  if (zdSqlIsClientTransaction(&database)) zdSqlSetClientTransaction(nullptr);
  return 0;
}
