// Session, database and held transaction of the data-access layer (see the
// header for what they keep true).
#include "platform/data/zddataSession.h"

#include <algorithm>
#include <utility>

#include "engine/base/zdllComponent.h"

#include "engine/base/zdllStrings.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "platform/data/zddataDataSet.h"

namespace {

[[noreturn]] void Misuse(uint32_t aCode, std::u16string_view aMessage) {
  throw EzdDataSetException(aCode, aMessage);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSessionEngineLink: a dependent of the engine that tells the session
// when the engine stops or goes, so that the session frees its engine
// objects while they still exist (the engine frees them as it stops).

class TzdSessionEngineLink : public TzdComponent {
  ZD_DECLARE_CLASS(TzdSessionEngineLink, TzdComponent)
  TzdSessionEngineLink(TzdSession& aSession, TzdBaseServerEngine* aEngine)
      : TzdComponent(nullptr), lSession(aSession), lEngine(aEngine) {
    // Linking makes the engine send its notifications to this object.
    LinkComponent(aEngine);
  }

  void ComponentNotification(TzdComponent* aSender, TzdNotifyOp aOp, void* aParam) override {
    if (aSender != nullptr && aSender == lEngine) {
      if (aOp == kzdNotifyStateChanging && aParam != nullptr) {
        const auto* change = static_cast<const TzdStateChange*>(aParam);
        // Only leaving the started state matters; changes between other states, and the start
        // itself, pass by.
        if (change->OldState == zdsStarted && change->NewState != zdsStarted) lSession.EngineStopping();
      } else if (aOp == kzdNotifyDestroying) {
        // Forgotten first, so that later notifications from the same sender no longer match.
        lEngine = nullptr;
        lSession.EngineDestroying();
      }
    }
    TzdComponent::ComponentNotification(aSender, aOp, aParam);
  }

 private:
  TzdSession& lSession;
  TzdBaseServerEngine* lEngine;
};

// ---------------------------------------------------------------------------
// TzdSession

TzdSession::TzdSession() = default;

// Closes what is open, then clears the back pointer of each registered database. A database that
// outlives the session therefore does not reach into it from its own destructor.
TzdSession::~TzdSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot pass the failure on; the engine objects are gone
    // either way (SetActive frees them before it raises).
  }
  for (TzdDatabase* database : sDatabases) database->dSession = nullptr;
  zdFree(std::exchange(sEngineLink, nullptr));
}

void TzdSession::SetServerEngine(TzdBaseServerEngine* aEngine) {
  // Checked before the comparison below, so an active session refuses even the engine it already
  // has.
  if (GetActive()) Misuse(10756, u"Cannot change the server engine of an active session.");
  if (aEngine == sServerEngine) return;
  zdFree(std::exchange(sEngineLink, nullptr));
  sServerEngine = nullptr;
  // The link is made before sServerEngine is set: if creating it raises, the session is left with
  // no engine rather than with one it does not hear.
  if (aEngine != nullptr) sEngineLink = zdCreate<TzdSessionEngineLink>(*this, aEngine);
  sServerEngine = aEngine;
}

void TzdSession::EngineStopping() {
  // The engine is still whole here; a failure cannot stop it from stopping,
  // and the session's objects are freed either way.
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TzdSession::EngineDestroying() {
  // The session closes while sServerEngine is still set, and only then is the pointer dropped.
  EngineStopping();
  sServerEngine = nullptr;
  // The link unlinks itself from the engine; it is freed with the session
  // or when another engine is set.
}

void TzdSession::SetActive(bool aActive) {
  if (aActive == GetActive()) return;
  if (aActive) {
    if (sServerEngine == nullptr) Misuse(10756, u"The session has no server engine.");
    // An engine started here is not stopped again when SessionOpen fails or when the session
    // closes.
    if (!sServerEngine->GetActive()) sServerEngine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    zdRaiseOnError(sServerEngine->SessionOpen(session, u"", u"", u"", 0));
    sSession = session;
    return;
  }
  // Databases first (they free their cursors), then the engine session,
  // even when a database's close raised.
  std::exception_ptr failure;
  // Runs over a copy, so a change to sDatabases during a close cannot upset the loop. A failing
  // database does not keep the others open; the first failure is raised at the end.
  for (TzdDatabase* database : std::vector<TzdDatabase*>(sDatabases)) {
    try {
      database->SetActive(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  TzdAbstractSession* session = sSession;
  // Cleared before the free, so the session already counts as closed and a nested SetActive(false)
  // returns at once.
  sSession = nullptr;
  zdFree(session);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// TzdDatabase

TzdDatabase::TzdDatabase() = default;

TzdDatabase::~TzdDatabase() {
  try {
    SetActive(false);
  } catch (...) {
  }
  // Data sets that outlive the database lose their pointer to it, and the session drops its entry,
  // so neither is left pointing at a freed object.
  for (TzdDataSet* dataSet : dDataSets) dataSet->dDatabase = nullptr;
  if (dSession != nullptr) std::erase(dSession->sDatabases, this);
}

void TzdDatabase::CheckActive() const {
  if (dDatabase == nullptr) Misuse(10756, u"The database is not open.");
}

void TzdDatabase::CheckInactive() const {
  if (dDatabase != nullptr) Misuse(10756, u"Cannot change an open database.");
}

void TzdDatabase::SetSession(TzdSession* aSession) {
  CheckInactive();
  // Leaving the old list first means that setting the same session again moves the entry to the
  // end instead of doubling it. A null session just takes the database out.
  if (dSession != nullptr) std::erase(dSession->sDatabases, this);
  dSession = aSession;
  if (dSession != nullptr) dSession->sDatabases.push_back(this);
}

void TzdDatabase::SetAliasPath(std::u16string_view aPath) {
  CheckInactive();
  dAliasPath = aPath;
  // Path and name exclude each other, which lets SetActive choose between them by looking at the
  // path alone.
  dAliasName.clear();
}

void TzdDatabase::SetAliasName(std::u16string_view aName) {
  CheckInactive();
  dAliasName = aName;
  dAliasPath.clear();
}

void TzdDatabase::SetActive(bool aActive) {
  // A call that asks for the present state does nothing, so Prepare can call Open each time.
  if (aActive == GetActive()) return;
  if (aActive) {
    if (dSession == nullptr) Misuse(10756, u"The database has no session.");
    if (dAliasPath.empty() && dAliasName.empty()) Misuse(9986, u"The database has no alias path or name.");
    // The session stays active if the open below fails; only the database remains closed.
    dSession->SetActive(true);
    TzdAbstractDatabase* database = nullptr;
    const bool byPath = !dAliasPath.empty();
    zdRaiseOnError(dSession->GetHandle()->DatabaseOpen(database, byPath ? u"Path" : u"Name",
                                                       byPath ? dAliasPath : dAliasName, nullptr, omReadWrite,
                                                       smShared, 0));
    dDatabase = database;
    dTransactionDepth = 0;
    return;
  }
  // The order matters: data sets let go of their cursors and statements first, then transactions
  // are rolled back, then the engine database is freed. A data set's failure is held until all of
  // that is done.
  std::exception_ptr failure;
  try {
    CloseDataSets();
  } catch (...) {
    failure = std::current_exception();
  }
  // A transaction left open goes back: nothing half-written stays.
  if (dTransactionDepth > 0) {
    // One rollback per level: a depth of 2 makes two calls.
    while (dTransactionDepth > 0) {
      dDatabase->TransactionRollback();
      --dTransactionDepth;
    }
  }
  TzdAbstractDatabase* database = dDatabase;
  dDatabase = nullptr;
  zdFree(database);
  if (failure) std::rethrow_exception(failure);
}

void TzdDatabase::Attach(TzdDataSet* aDataSet) {
  // A data set already in the list is not added twice, so CloseDataSets tells it once.
  if (std::find(dDataSets.begin(), dDataSets.end(), aDataSet) == dDataSets.end()) dDataSets.push_back(aDataSet);
}

void TzdDatabase::Detach(TzdDataSet* aDataSet) { std::erase(dDataSets, aDataSet); }

void TzdDatabase::CloseDataSets() {
  std::exception_ptr failure;
  // The copy keeps the loop valid if a data set detaches itself while closing. Each one is told
  // even after another failed, and the first failure is raised last.
  for (TzdDataSet* dataSet : std::vector<TzdDataSet*>(dDataSets)) {
    try {
      dataSet->DatabaseClosing();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TzdDatabase::TableExists(std::u16string_view aTableName, std::u16string_view aPassword) {
  CheckActive();
  bool exists = false;
  // A missing table is an answer given through exists, not a failure; a non-zero code still
  // raises.
  zdRaiseOnError(dDatabase->TableExists(aTableName, aPassword, exists, false));
  return exists;
}

void TzdDatabase::CreateTable(bool aOverWrite, std::u16string_view aTableName, TzdTableScope aScope,
                              TzdDataDictionary* aDictionary, std::u16string_view aPassword) {
  CheckActive();
  if (aDictionary == nullptr) Misuse(9986, u"CreateTable needs a dictionary.");
  zdRaiseOnError(dDatabase->TableBuild(aOverWrite, aTableName, aPassword, aDictionary, aScope, false));
}

void TzdDatabase::DeleteTable(std::u16string_view aTableName, std::u16string_view aPassword) {
  CheckActive();
  zdRaiseOnError(dDatabase->TableDelete(aTableName, aPassword));
}

void TzdDatabase::EmptyTable(std::u16string_view aTableName, std::u16string_view aPassword) {
  CheckActive();
  zdRaiseOnError(dDatabase->TableEmpty(aTableName, aPassword));
}

uint32_t TzdDatabase::GetDataDictionaryEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                          TzdDataDictionary* aDictionary) {
  CheckActive();
  if (aDictionary == nullptr) Misuse(9986, u"GetDataDictionaryEx needs a dictionary.");
  // The engine's code goes back unraised, but a closed database or a null dictionary still raises
  // above.
  return dDatabase->TableGetDictionary(aTableName, aPassword, aDictionary);
}

uint32_t TzdDatabase::RestructureTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                         TzdDataDictionary* aDictionary, TzdTableMapperDescriptor* aMapper,
                                         TzdAbstractTaskInfo*& aTask) {
  CheckActive();
  // Set to null before the call, so a restructure that starts no task does not leave the caller's
  // old pointer in place.
  aTask = nullptr;
  return dDatabase->TableRestructure(aTableName, aPassword, aDictionary, aMapper, false, aTask);
}

std::vector<std::u16string> TzdDatabase::GetTableNames() {
  CheckActive();
  TzdStringList list;
  zdRaiseOnError(dDatabase->TableGetList(list));
  std::vector<std::u16string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
  return names;
}

void TzdDatabase::StartTransaction() {
  CheckActive();
  zdRaiseOnError(dDatabase->TransactionStart(true, false));
  // Counted only after the engine accepted the start, so a refused one leaves nothing for Commit
  // or Rollback to end.
  ++dTransactionDepth;
}

void TzdDatabase::Commit() {
  CheckActive();
  if (dTransactionDepth == 0) Misuse(10756, u"No transaction is in progress.");
  const uint32_t code = dDatabase->TransactionCommit();
  if (code != 0) {
    // A refused commit leaves nothing open behind it: the transaction goes
    // back whole, and the caller hears the engine's reason.
    dDatabase->TransactionRollback();
    --dTransactionDepth;
    zdRaiseOnError(code);
  }
  --dTransactionDepth;
}

void TzdDatabase::Rollback() {
  CheckActive();
  if (dTransactionDepth == 0) Misuse(10756, u"No transaction is in progress.");
  // Lowered before the call, so the level counts as ended even when the engine reports a failure,
  // and closing the database does not roll it back again.
  --dTransactionDepth;
  zdRaiseOnError(dDatabase->TransactionRollback());
}

// ---------------------------------------------------------------------------
// TzdTransaction

TzdTransaction::TzdTransaction(TzdDatabase& aDatabase) : tDatabase(aDatabase) {
  // If the start raises, the object never comes to exist and its destructor does not run, so
  // nothing is rolled back. The database must outlive this object, which keeps a reference to it.
  tDatabase.StartTransaction();
  tActive = true;
}

TzdTransaction::~TzdTransaction() {
  if (!tActive) return;
  // Rollback raises if the database was closed in the meantime; that is swallowed here, as closing
  // has already rolled back what was open.
  try {
    tDatabase.Rollback();
  } catch (...) {
  }
}

void TzdTransaction::Commit() {
  if (!tActive) throw EzdDataSetException(10756, u"The transaction has ended.");
  // Cleared before the call because a refused commit is already rolled back by
  // TzdDatabase::Commit. A second rollback from the destructor would hit an enclosing transaction:
  // at depth 2 the refused commit leaves 1, and that one belongs to someone else.
  tActive = false;
  tDatabase.Commit();
}

void TzdTransaction::Rollback() {
  if (!tActive) throw EzdDataSetException(10756, u"The transaction has ended.");
  // Cleared first here too, so a rollback that raises is not tried again by the destructor.
  tActive = false;
  tDatabase.Rollback();
}
