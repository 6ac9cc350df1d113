// The batch's execution, statement by statement; what it keeps true is
// stated at the head of zdsqlBase_Batch.h.
#include <cmath>
#include <optional>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllFormat.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlClientTransaction.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

constexpr const char16_t* kUnit = u"zdsqlBase";
constexpr uint32_t kInvalidOptionOwner = 8712;
constexpr uint32_t kOptionNotSettable = 10498;

// A count rather than a flag, so that scopes can nest: when an inner one ends, 2 drops to 1 and
// the thread is still in no-processing mode.
thread_local int32_t tNoProcessingCount = 0;
// Kept per thread; CleanUpAfterException consults it before it aborts a transaction.
thread_local TzdSqlDatabaseProxy* tClientTransaction = nullptr;

bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

bool IsSwitchable(std::u16string_view aName) {
  for (const char16_t* name : kzdSqlSwitchableOptions) {
    if (SameName(aName, name)) return true;
  }
  return false;
}

// On unless empty or beginning with "0".
bool AutoCommitOn(const std::u16string& aValue) { return !aValue.empty() && aValue.front() != u'0'; }
// Exactly "1".
bool NoProcessingOn(const std::u16string& aValue) { return aValue == u"1"; }

// Clears the proxy's explicit-transaction flag on every path.
class TExplicitFlagClearer {
 public:
  // The proxy must not be null and must outlive this object, since the destructor uses it
  // untested.
  explicit TExplicitFlagClearer(TzdSqlDatabaseProxy* aProxy) : fcProxy(aProxy) {}
  ~TExplicitFlagClearer() { fcProxy->SetExplicitTransInProgress(false); }
  // A copy would clear the flag a second time, at the end of its own life.
  TExplicitFlagClearer(const TExplicitFlagClearer&) = delete;
  TExplicitFlagClearer& operator=(const TExplicitFlagClearer&) = delete;

 private:
  TzdSqlDatabaseProxy* fcProxy;
};

}  // namespace

int32_t zdSqlNoProcessingCount() { return tNoProcessingCount; }

TzdSqlDatabaseProxy* zdSqlSetClientTransaction(TzdSqlDatabaseProxy* aProxy) {
  // The former proxy is handed back so that the caller can restore it when its own use ends.
  TzdSqlDatabaseProxy* previous = tClientTransaction;
  tClientTransaction = aProxy;
  return previous;
}

bool zdSqlIsClientTransaction(TzdSqlDatabaseProxy* aProxy) {
  // Without the null test, a null proxy would match on a thread that has no client transaction.
  return aProxy != nullptr && aProxy == tClientTransaction;
}

// The scope must end on the thread it began on, because the counter it raises is that thread's
// own.
TzdSqlNoProcessingScope::TzdSqlNoProcessingScope() { ++tNoProcessingCount; }

TzdSqlNoProcessingScope::~TzdSqlNoProcessingScope() { --tNoProcessingCount; }

// ---------------------------------------------------------------------------
// The steps before any statement runs

namespace {

// The server object a switch's group names, or nil for an unknown group.
TzdExtendableServerObject* SwitchOwner(TzdAbstractStatement* aStatement, std::u16string_view aGroup) {
  if (aStatement == nullptr) return nullptr;
  TzdAbstractDatabase* database = aStatement->GetDatabase();
  // Answered before the database is tested, so statement options work even when the statement has
  // no database.
  if (SameName(aGroup, u"statement")) return aStatement;
  if (database == nullptr) return nullptr;
  if (SameName(aGroup, u"database")) return database;
  if (SameName(aGroup, u"transcontext")) return database->GetTransContext();
  if (SameName(aGroup, u"session")) return database->GetSession();
  return nullptr;
}

}  // namespace

// The whole list is checked before ApplySwitches changes anything: a bad third switch leaves the
// first two unapplied. A known group whose object is missing, such as a database group without a
// database, is reported as an invalid owner too.
void TzdSqlBlock::CheckSwitches() {
  for (const auto& item : Switches) {
    const std::u16string group = TokenStr(item->GetSwitchGroup());
    if (SwitchOwner(FOwnerStatement, group) == nullptr) {
      throw EzdSqlException(kInvalidOptionOwner, u"\"%s\" is not a valid option owner", {group});
    }
    const std::u16string name = TokenStr(item->GetSwitchName());
    if (!IsSwitchable(name)) throw EzdSqlException(kOptionNotSettable, u"\"%s\" cannot be set from SQL", {name});
  }
}

void TzdSqlBlock::ApplySwitches() {
  for (const auto& item : Switches) {
    // The owner is used without a null test, which holds only because Execute runs CheckSwitches
    // first.
    TzdExtendableServerObject* owner = SwitchOwner(FOwnerStatement, TokenStr(item->GetSwitchGroup()));
    const std::u16string name = TokenStr(item->GetSwitchName());
    // A switch without a value clears the option instead of setting it to an empty text.
    if (item->GetSwitchValue() != nullptr) {
      owner->OptionSet(name, TokenUnquotedStr(item->GetSwitchValue()));
    } else {
      owner->OptionClear(name);
    }
  }
}

// The batch's time-out becomes the thread's deadline only when it ends
// sooner than the deadline in force.
void TzdSqlBlock::ApplyTimeout() {
  if (FTimeoutStr == nullptr) return;
  const int32_t timeout = TokenToInteger(FTimeoutStr);
  if (timeout <= 0) return;  // -1 and 0 set no deadline
  uint64_t deadline = 0;
  const bool inForce = zdThreadDeadline(deadline);
  // With the clock at 1000 and a deadline of 5000, a time-out of 6000 would end at 7000 and is
  // ignored, while 3000 ends at 4000 and takes over.
  if (inForce && zdTimeoutTickCount() + static_cast<uint64_t>(timeout) >= deadline) return;
  zdSetThreadTimeout(static_cast<uint32_t>(timeout), true);
}

bool TzdSqlBlock::OwnerOptionIs(TzdSqlCachedOption& aCache, const char16_t* aName,
                                bool (*aTest)(const std::u16string&)) {
  // Without an owner statement both options read as off, so Execute then takes the path through
  // CheckDDL.
  if (FOwnerStatement == nullptr) return false;
  return aCache.Is(FOwnerStatement, aName, aTest);
}

void TzdSqlBlock::CheckDDL() {
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  // A transaction already open when the batch starts counts as one level.
  int32_t depth = proxy != nullptr && proxy->InTransaction() ? 1 : 0;
  for (int32_t i = 0; i < GetStatementCount(); ++i) {
    TzdSqlRootNode* statement = GetStatement(i);
    // Steps are added up in statement order. From depth 0, a step of 1 makes a following DDL
    // statement fail; a step of -1 in between brings the depth back to 0 and lets it pass. As this
    // runs before RunBatch, a refused batch has executed none of its statements.
    const int32_t step = statement->ExplicitTransactionStep();
    if (step != 0) {
      depth += step;
    } else if (depth > 0 && statement->IsDDLStatement()) {
      throw EzdInternalSQLException(u"DDL statements cannot execute while a transaction is active");
    }
  }
}

// ---------------------------------------------------------------------------
// Execution

uint32_t TzdSqlBlock::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                              int64_t& aRecordsRead, int64_t& aRowsAffected) {
  // Held until Execute returns or throws, so the batch counts as in use throughout, including the
  // final unbinding.
  TzdSqlUseGuard use(this);
  zdAssert(aContext != nullptr, kUnit);
  aRowsAffected = 0;
  CheckSwitches();
  ApplySwitches();
  ApplyTimeout();
  // The context's time: the clock was read when the context was set up.
  FStartDateTime = aContext->GetStartDateTime();
  // The whole part is the date and the fraction the time: 45000.75 splits into 45000 and 0.75.
  FStartDate = std::trunc(FStartDateTime);
  FStartTime = FStartDateTime - FStartDate;
  aContext->SetRowsAffected(0);
  aContext->SetRowsRead(0);
  // Read after ApplySwitches, since the batch's own switches may set options on the same owner
  // statement.
  const bool autoCommitOnDDL = OwnerOptionIs(FAutoCommitOnDDLOption, u"AUTOCOMMITONDDL", &AutoCommitOn);
  const bool noProcessing = OwnerOptionIs(FNoProcessingOption, u"NO_PROCESSING", &NoProcessingOn);
  // Declared at function level so that the scope, once begun, covers both RunBatch and UnbindAll
  // and also ends on an exception.
  std::optional<TzdSqlNoProcessingScope> noProcessingScope;
  if (noProcessing) noProcessingScope.emplace();
  // With auto-commit on, DDL inside a transaction is allowed, because RunBatch commits around it.
  if (!autoCommitOnDDL) CheckDDL();
  const uint32_t result = RunBatch(aContext, autoCommitOnDDL, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  if (noProcessing) UnbindAll();
  return result;
}

uint32_t TzdSqlBlock::RunBatch(TzdSqlContext* aContext, bool aAutoCommitOnDDL, bool& aLiveResult,
                               TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  uint32_t result = 0;
  try {
    // Depth is followed only under auto-commit; otherwise CheckDDL has already ruled out DDL
    // inside a transaction.
    int32_t depth = aAutoCommitOnDDL && proxy != nullptr && proxy->InTransaction() ? 1 : 0;
    for (int32_t i = 0; i < GetStatementCount(); ++i) {
      // Inside the try block, so that an exception raised here gets the same clean-up as one from
      // a statement.
      zdCheckTimeout();
      TzdSqlRootNode* statement = GetStatement(i);
      bool restart = false;
      if (aAutoCommitOnDDL) {
        const int32_t step = statement->ExplicitTransactionStep();
        if (step != 0) {
          depth += step;
        } else if (depth > 0 && statement->IsDDLStatement()) {
          zdAssert(proxy != nullptr, kUnit);
          // The open transaction is committed before the DDL statement runs. The depth stays as it
          // is, because the transaction is started again afterwards.
          proxy->Commit();
          restart = true;
        }
      }
      if (statement->NeedsUnbinding()) {
        // Earlier statements are unbound latest first, before the current one executes.
        for (int32_t j = i - 1; j >= 0; --j) GetStatement(j)->Unbind();
      }
      result = RunStatement(aContext, i, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
      if (restart) {
        // Whatever the DDL statement answered: the explicit transaction
        // goes on after it, or its flag goes when it cannot.
        const uint32_t code = proxy->StartTransaction(false, false, false);
        if (code != 0) {
          proxy->SetExplicitTransInProgress(false);
          // The first error wins: a DDL result of 0 with a start code of 5 returns 5, but a DDL
          // result of 3 stays 3.
          if (result == 0) result = code;
        }
      }
      // A non-zero code ends the batch by a normal return, so CleanUpAfterException does not run
      // for it.
      if (result != 0) break;
    }
  } catch (...) {
    // A nested batch leaves the clean-up to the statement around it, whose transaction and
    // temporary tables it may share.
    if (!NestedInStatement) CleanUpAfterException();
    throw;
  }
  return result;
}

uint32_t TzdSqlBlock::RunStatement(TzdSqlContext* aContext, int32_t aIndex, bool& aLiveResult,
                                   TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlRootNode* statement = GetStatement(aIndex);
  // Counts start afresh per statement, so after a batch the caller sees those of the last
  // statement run, not a sum.
  aRecordsRead = 0;
  aRowsAffected = 0;
  uint64_t started = 0;
  if (FLogging) {
    LogNormal(std::u16string(60, u'='));
    LogNormal(u"Executing " + statement->ToString() + u";");
    started = zdTimeoutTickCount();
  }
  // Refreshes the context's time for this statement; the batch's FStartDateTime keeps the value
  // taken in Execute.
  aContext->UpdateTime();
  const uint32_t result = statement->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  // Stored in the context as well, so that a later statement can read them. An exception from the
  // statement skips this step.
  aContext->SetRowsAffected(aRowsAffected);
  aContext->SetRowsRead(aRecordsRead);
  if (FLogging) {
    LogNormal(zdFormat(u"Rows read:%d Affected:%d", {aRecordsRead, aRowsAffected}));
    LogNormal(zdFormat(u"Elapsed time (ms):%d", {static_cast<unsigned long long>(zdTimeoutTickCount() - started)}));
  }
  return result;
}

void TzdSqlBlock::CleanUpAfterException() {
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  if (proxy == nullptr) return;
  // Done before the transaction is considered, so temporary tables are cleared even when there is
  // nothing to abort.
  proxy->ClearTempTables();
  // A transaction the client holds is not aborted here; neither is one that was not started
  // explicitly.
  if (!proxy->GetExplicitTransInProgress() || zdSqlIsClientTransaction(proxy)) return;
  // Created before the abort, so the flag goes even if AbortTransaction throws.
  TExplicitFlagClearer clearer(proxy);
  proxy->AbortTransaction();
}

void TzdSqlBlock::UnbindAll() {
  for (int32_t i = 0; i < GetStatementCount(); ++i) GetStatement(i)->Unbind();
}
