#include "engine/server/sessions/zdsrServerEngine_Transaction.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

#include "engine/base/zdllConvertException.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrServerEngine";

using TLink = TzdServerTransactionLevelTableLink;

// Runs aStep; a failure is kept in aFailure (the first one) instead of
// passing on. True when the step succeeded.
template <class F>
bool zdCaptureFailure(std::exception_ptr& aFailure, F&& aStep) {
  try {
    aStep();
    return true;
  } catch (...) {
    if (!aFailure) aFailure = std::current_exception();
    return false;
  }
}

// The bitmap changes aTable and its child tables keep pending for aTrans,
// written.
void WritePendingBitmapsOf(TzdServerBaseTable* aTable, TzdBaseTransaction* aTrans) {
  if (TzdBaseFulltextTableEngine* fulltext = aTable->GetFulltextEngine()) fulltext->WritePendingBitmaps(aTrans);
  for (int32_t i = 0; i < aTable->GetChildCount(); ++i) WritePendingBitmapsOf(aTable->GetChildTable(i), aTrans);
}

// True when a flush of aFlush only syncs the journal: it keeps the blocks of
// every listed file, and no replication log takes the commit.
bool OnlyTheJournalToSync(const TzdFlushList& aFlush) {
  if (aFlush.flReplicationLog != nullptr) return false;
  if (aFlush.GetCount() == 0) return true;
  if (aFlush.GetJournal() == nullptr || aFlush.flKept.size() < static_cast<size_t>(aFlush.GetCount())) return false;
  return std::all_of(aFlush.flKept.begin(), aFlush.flKept.end(), [](bool aKept) { return aKept; });
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdServerTransactionLevel

TzdServerTransactionLevel::TzdServerTransactionLevel(TzdServerTransaction* aTransaction)
    : TzdBaseTransactionLevel(aTransaction) {}

void TzdServerTransactionLevel::BeforeDestruction() {
  zdAssert(stlTableLinksHead == nullptr, kUnit);
  TzdBaseTransactionLevel::BeforeDestruction();
}

TzdServerTransaction* TzdServerTransactionLevel::GetServerTransaction() const {
  return static_cast<TzdServerTransaction*>(GetTransaction());
}

// ---------------------------------------------------------------------------
// TzdServerTransaction

TzdServerTransaction::TzdServerTransaction(TzdBufferManager* aBufferManager, TzdAbstractSession* aOwningSession,
                                           bool aFailSafe, bool aSnapshot)
    : TzdBaseTransaction(aBufferManager, aOwningSession, aSnapshot) {
  if (aFailSafe) btState.Include(tsFailsafe);
}

void TzdServerTransaction::BeforeDestruction() {
  // A transaction that goes without its commit changes nothing and holds
  // nothing.
  while (TzdServerTransactionLevel* level = GetCurrentLevel()) {
    level->tlLockCount = 0;
    level->tlNestingCount = 0;
    RollbackInnermost(true);
    level->Free();
  }
  TzdBaseTransaction::BeforeDestruction();
}

TzdBaseTransactionLevel* TzdServerTransaction::NewLevel() { return zdCreate<TzdServerTransactionLevel>(this); }

TzdServerTransactionLevel* TzdServerTransaction::GetCurrentLevel() const {
  return static_cast<TzdServerTransactionLevel*>(GetTransLevel());
}

TLink* TzdServerTransaction::FindTableLink(std::u16string_view aKey) const {
  const auto at = stTableLinks.find(aKey);
  return at != stTableLinks.end() ? at->second : nullptr;
}

void TzdServerTransaction::Commit() {
  TzdServerTransactionLevel* level = GetCurrentLevel();
  zdAssert(level != nullptr, kUnit);
  if (GetNested()) {
    CommitNested(level);
  } else {
    CommitOutermost(level);
  }
}

void TzdServerTransaction::CommitNested(TzdServerTransactionLevel* aLevel) {
  if (!aLevel->StopNested()) return;
  btBufferManager->CommitTransaction(this, nullptr, false);
  auto* parent = static_cast<TzdServerTransactionLevel*>(aLevel->tlPrev);
  while (TLink* link = aLevel->stlTableLinksHead) {
    TzdPadlockGuard guard(link->ttlTable->GetLinksPadlock());
    link->LeaveLevel();
    link->JoinLevel(parent);
    TLink* old = link->ttlConvertFrom;
    if (old != nullptr && old->ttlTransactionLevel == parent) {
      // The upgrade has reached the level of the link it upgraded.
      old->LeaveLevel();
      old->MoveCursorsTo(link);
      old->Free();
    }
  }
  FreeInnermost();
  if (btWriteThroughCommit && !GetNested()) {
    btWriteThroughCommit = false;
    btBufferManager->CommitTransaction(this, nullptr, true);
  }
}

void TzdServerTransaction::CommitOutermost(TzdServerTransactionLevel* aLevel) {
  try {
    WritePendingBitmaps(aLevel);
  } catch (...) {
    // Part of the bitmaps may be written: only a rollback may follow.
    MarkCorrupted();
    throw;
  }
  std::unique_ptr<TzdFlushList, TzdFreeDeleter> flush(zdCreate<TzdFlushList>());
  const std::vector<TLink*> written = HoldWrittenTables(aLevel);
  std::exception_ptr failure;
  const bool committed = zdCaptureFailure(failure, [&] { btBufferManager->CommitTransaction(this, flush.get(), false); });
  LetWrittenTablesGo(written);
  // The links of the written tables go, and each table's commit padlock
  // with them.
  const auto FreeWrittenLinks = [](const std::vector<TLink*>& aWritten) {
    for (TLink* link : aWritten) {
      TzdPadlock* commit = link->ttlTable->GetCommitPadlock();
      link->Free();
      commit->Unlock();
    }
  };
  // When the journal keeps every block of the commit, what is left is its
  // sync: the next commit of these tables may append its frame meanwhile
  // and share that sync. Anything written to a table file waits for the
  // table's commit padlock to go first.
  const bool journalOnly = committed && OnlyTheJournalToSync(*flush);
  if (journalOnly) FreeWrittenLinks(written);
  if (committed) zdCaptureFailure(failure, [&] { flush->Flush(IsFailSafe()); });
  flush.reset();
  if (!journalOnly) FreeWrittenLinks(written);
  if (failure) {
    // Committed without its locks, or not at all: only a rollback may
    // follow.
    MarkCorrupted();
    std::rethrow_exception(failure);
  }
  FreeInnermost();
}

void TzdServerTransaction::WritePendingBitmaps(TzdServerTransactionLevel* aLevel) {
  for (TLink* link = aLevel->stlTableLinksHead; link != nullptr; link = link->ttlTransactionLevelNext) {
    if (!link->ttlExclusive || link->ttlState != ttlsGranted) continue;
    // Root tables are the only content-locked tables.
    if (TzdServerBaseTable* table = link->ttlTable->GetTable()->cltServerTable()) {
      WritePendingBitmapsOf(table, this);
    }
  }
}

std::vector<TLink*> TzdServerTransaction::HoldWrittenTables(TzdServerTransactionLevel* aLevel) {
  std::vector<TLink*> written;
  for (TLink* link = aLevel->stlTableLinksHead; link != nullptr;) {
    TLink* next = link->ttlTransactionLevelNext;
    if (link->ttlExclusive && link->ttlState == ttlsGranted) {
      written.push_back(link);
    } else {
      // A table the transaction only read may still have its lock
      // containers bound to it: a nested level that changed a record of it
      // was rolled back into this shared link. The transaction ends here,
      // and its hold with it.
      link->ttlTable->GetTable()->cltEndTransaction(this);
      link->Free();
    }
    link = next;
  }
  // All commit padlocks before any portal (the lock order), each kind in
  // one order for every commit.
  std::sort(written.begin(), written.end(), [](TLink* aLeft, TLink* aRight) {
    return std::less<TzdServerTableContentLocks*>()(aLeft->ttlTable, aRight->ttlTable);
  });
  for (TLink* link : written) link->ttlTable->GetCommitPadlock()->Lock();
  for (TLink* link : written) link->ttlTable->GetContentPortal()->BeginWrite();
  return written;
}

void TzdServerTransaction::LetWrittenTablesGo(const std::vector<TLink*>& aWritten) {
  for (TLink* link : aWritten) {
    TzdServerTableContentLocks* table = link->ttlTable;
    table->GetTable()->cltEndTransaction(this);
    table->GetContentPortal()->EndWrite();
    TzdPadlockGuard guard(table->GetLinksPadlock());
    table->Leave(link);
  }
}

void TzdServerTransaction::Rollback() {
  TzdServerTransactionLevel* level = GetCurrentLevel();
  zdAssert(level != nullptr, kUnit);
  if (!level->StopNested()) {
    level->MarkCorrupted();
    return;
  }
  RollbackInnermost(false);
}

void TzdServerTransaction::RollbackInnermost(bool aKeepLevel) {
  TzdServerTransactionLevel* level = GetCurrentLevel();
  btBufferManager->RollbackTransaction(this);
  ReleaseTableLinks(level);
  if (!aKeepLevel) FreeInnermost();
}

void TzdServerTransaction::ReleaseTableLinks(TzdServerTransactionLevel* aLevel) {
  while (TLink* link = aLevel->stlTableLinksHead) {
    TzdServerTableContentLocks* table = link->ttlTable;
    TzdPadlockGuard guard(table->GetLinksPadlock());
    TLink* old = link->ttlConvertFrom;
    if (old != nullptr && link->ttlState == ttlsGranted) {
      // The table goes back to the shared link this one upgraded. What the
      // level changed is gone: the lock containers it bound are free again
      // (no level below it wrote the table, or it would not have needed
      // the upgrade).
      table->GetTable()->cltEndTransaction(this);
      link->Unregister();
      old->Register();
      table->Unlink(link);
      table->AddGranted(old);
      link->MoveCursorsTo(old);
      link->Free();
      table->LetWaitingIn();
    } else {
      table->GetTable()->cltEndTransaction(this);
      link->Free();
    }
  }
}

void TzdServerTransaction::RollbackDeadlocked(TzdServerTransactionLevel* aLevel) {
  aLevel->MarkDeadlock();
  int32_t folded = 0;
  int32_t locks = 0;
  while (GetCurrentLevel() != aLevel) {
    TzdServerTransactionLevel* level = GetCurrentLevel();
    folded += 1 + level->tlNestingCount;
    locks += level->tlLockCount;
    level->tlLockCount = 0;
    level->tlNestingCount = 0;
    RollbackInnermost(true);
    level->Free();
  }
  RollbackInnermost(true);
  // The application still ends every level it started, each by a rollback.
  aLevel->tlNestingCount += folded;
  aLevel->tlLockCount += locks;
}

void TzdServerTransaction::FreeInnermost() {
  TzdServerTransactionLevel* level = GetCurrentLevel();
  const bool last = level->tlPrev == nullptr;
  level->Free();
  if (last) Free();
}

// ---------------------------------------------------------------------------
// TzdServerTransContextOwnedTransaction

TzdServerTransContextOwnedTransaction::TzdServerTransContextOwnedTransaction(TzdServerTransContext* aContext,
                                                                             TzdBufferManager* aBufferManager,
                                                                             bool aFailSafe, bool aSnapshot)
    : TzdServerTransaction(aBufferManager, aContext->GetSession(), aFailSafe, aSnapshot), stcotTransContext(aContext) {}

void TzdServerTransContextOwnedTransaction::BeforeDestruction() {
  {
    TzdPadlockGuard guard(stcotTransContext->stcTransactionPadlock.get());
    if (stcotTransContext->stcTransaction == this) stcotTransContext->stcTransaction = nullptr;
  }
  TzdServerTransaction::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// TzdServerTransContext

TzdServerTransContext::TzdServerTransContext(TzdAbstractSession* aSession, uint32_t aTimeout,
                                             TzdBufferManager* aBufferManager)
    : TzdAbstractTransContext(aSession, aTimeout),
      stcBufferManager(aBufferManager),
      stcTransactionPadlock(zdCreate<TzdPadlock>(false, kzdsrLockRankTransContext)) {}

uint32_t TzdServerTransContext::TransactionStart(bool aFailSafe, bool aSnapShot) {
  return atoRun([&] { return stcTransactionStart(aFailSafe, aSnapShot, false, false, false); });
}

uint32_t TzdServerTransContext::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                     std::span<TzdAbstractCursor* const> aCursors) {
  return atoRun([&] { return stcTransactionStartWith(aFailSafe, aSnapShot, false, false, false, aCursors); });
}

uint32_t TzdServerTransContext::TransactionCommit() {
  return atoRun([&] { return stcTransactionCommit(); });
}

uint32_t TzdServerTransContext::TransactionRollback() {
  return atoRun([&] { return stcTransactionRollback(); });
}

uint32_t TzdServerTransContext::TransactionCorrupted() {
  return atoRun([&] { return stcTransactionMarkCorrupted(); });
}

uint32_t TzdServerTransContext::TransactionGetLevel(int32_t& aTransLevel) {
  return atoRun([&] {
    if (stcTransaction == nullptr) return zdResultCode(10257);
    aTransLevel = stcTransaction->GetTransLevel()->GetLevel();
    return 0u;
  });
}

TzdServerTransaction* TzdServerTransContext::GetTransaction() { return stcTransaction; }

uint32_t TzdServerTransContext::stcTransactionStart(bool aFailSafe, bool aSnapshot, bool aFailSafeOverride,
                                                    bool aNoMoreNested, bool aForceNested) {
  try {
    TzdServerTransaction* running = stcTransaction;
    uint32_t result = StartLevel(aFailSafe, aSnapshot, aFailSafeOverride, aForceNested);
    if (result == 0) NotifyStart(false, aFailSafe, aSnapshot, running, aForceNested);
    if (aNoMoreNested && stcTransaction != nullptr) stcTransaction->MarkNoMoreNested();
    return result;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerTransContext::NotifyStart(bool aBefore, bool aFailSafe, bool aSnapshot,
                                            TzdServerTransaction* aRunning, bool aForceNested) {
  return NotifyExtenders(eaTransactionStart, aBefore,
                         {TzdNotifyArg(aFailSafe), TzdNotifyArg(aSnapshot),
                          TzdNotifyArg(static_cast<const void*>(aRunning)), TzdNotifyArg(aForceNested)});
}

uint32_t TzdServerTransContext::StartLevel(bool aFailSafe, bool aSnapshot, bool aFailSafeOverride,
                                           bool aForceNested) {
  if (TzdServerTransaction* trans = stcTransaction) {
    if (GetFailed()) trans->MarkCorrupted();
    if (const int32_t state = trans->CheckState(); state != 0) return zdResultCode(static_cast<uint32_t>(state));
    if (const uint32_t veto = NotifyStart(true, aFailSafe, aSnapshot, trans, aForceNested); veto != 0) return veto;
    trans->StartNested(aForceNested);
    return 0;
  }
  if (GetFailed()) return zdResultCode(15443);
  if (const uint32_t veto = NotifyStart(true, aFailSafe, aSnapshot, nullptr, aForceNested); veto != 0) return veto;
  TzdPadlockGuard guard(stcTransactionPadlock.get());
  // A forced rollback from another thread may have failed the context
  // meanwhile.
  if (GetFailed()) return zdResultCode(15443);
  const bool failSafe = aFailSafe || (!aFailSafeOverride && stcForceFailSafe);
  stcTransaction = zdCreate<TzdServerTransContextOwnedTransaction>(this, stcBufferManager, failSafe, aSnapshot);
  return 0;
}

uint32_t TzdServerTransContext::stcTransactionStartWith(bool aFailSafe, bool aSnapshot, bool aFailSafeOverride,
                                                        bool aNoMoreNested, bool aForceNested,
                                                        std::span<TzdAbstractCursor* const> aCursors) {
  try {
    std::vector<IzdContentLockCursor*> cursors;
    for (TzdAbstractCursor* cursor : aCursors) {
      auto* locking = dynamic_cast<IzdContentLockCursor*>(cursor);
      if (locking == nullptr || cursor->GetDatabase() == nullptr || cursor->GetDatabase()->GetTransContext() != this) {
        return zdResultCode(9990);
      }
      cursors.push_back(locking);
    }
    TzdServerTransaction* running = stcTransaction;
    uint32_t result = StartLevel(aFailSafe, aSnapshot, aFailSafeOverride, aForceNested);
    if (aNoMoreNested && stcTransaction != nullptr) stcTransaction->MarkNoMoreNested();
    if (result != 0) return result;
    for (IzdContentLockCursor* cursor : cursors) {
      result = cursor->sbcBeginContentLock(!aSnapshot, false);
      if (result != 0) {
        // The refusal's text is what the caller reads.
        uint32_t code = 0;
        std::u16string text;
        EzdBaseException::GetLastConvertedException(code, text);
        stcTransactionRollback();
        EzdBaseException::SetLastConvertedException(code, text);
        return result;
      }
    }
    NotifyStart(false, aFailSafe, aSnapshot, running, aForceNested);
    return 0u;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerTransContext::stcTransactionCommit() { return EndLevel(true); }

uint32_t TzdServerTransContext::stcTransactionRollback() { return EndLevel(false); }

uint32_t TzdServerTransContext::EndLevel(bool aCommit) {
  try {
    TzdServerTransaction* trans = stcTransaction;
    if (trans == nullptr) return zdResultCode(10257);
    if (trans->GetIsLocked()) {
      return static_cast<uint32_t>(
          zdSetMessage(8455, u"The current transaction level is in use. Can't commit or rollback"));
    }
    if (aCommit) {
      if (GetFailed()) trans->MarkCorrupted();
      if (const int32_t state = trans->CheckState(); state != 0) return zdResultCode(static_cast<uint32_t>(state));
    }
    const TzdEngineAction action = aCommit ? eaTransactionCommit : eaTransactionRollback;
    // A rollback cannot be refused.
    const uint32_t veto = NotifyExtenders(action, true, {TzdNotifyArg(this)});
    if (aCommit && veto != 0) return veto;
    if (aCommit) {
      trans->Commit();
    } else {
      trans->Rollback();
    }
    NotifyExtenders(action, false, {TzdNotifyArg(this)});
    return 0u;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerTransContext::stcTransactionMarkCorrupted() {
  if (stcTransaction == nullptr) return zdResultCode(10257);
  stcTransaction->MarkCorrupted();
  return 0;
}

void TzdServerTransContext::Failed() {
  TzdPadlockGuard guard(stcTransactionPadlock.get());
  TzdAbstractTransContext::Failed();
  if (stcTransaction != nullptr) stcTransaction->Failed();
}

void TzdServerTransContext::atcForceRollback() {
  TzdAbstractTransContext::atcForceRollback();
  TzdPadlockGuard guard(stcTransactionPadlock.get());
  // Freeing rolls every level back with its links; the transaction clears
  // the pointer as it goes.
  try {
    zdFree(stcTransaction);
  } catch (...) {
    asoConvertCurrentException();
  }
  stcTransaction = nullptr;
}
