// The server's transactions: the storage transaction (block copies per
// level, LSN, flush; zdsrBufferManager_Transaction.h) with the table
// content locks its levels hold (zdsrServerEngine_ContentLocks.h), and the
// transaction context through which a session starts, commits and rolls
// back.
//
// What a transaction keeps true:
// - Its levels own the links taken at them. A nested commit hands the
//   level's blocks and links to the level below (an upgrade that reaches
//   the level of the link it upgrades replaces it); a rollback drops the
//   level's blocks, then its links: every link ends the transaction in its
//   table's lock containers (what the level changed is gone), an upgrade
//   gives the table back to the shared link it upgraded, any other link
//   leaves the table. State the storage
//   engines keep in memory follows the levels by itself (rollback
//   listeners), so nothing here has to tell them.
// - Whatever ends a transaction (its outermost commit or rollback) ends its
//   hold on every table it touched, read or written: no lock container is
//   left bound to a transaction that is gone.
// - The outermost commit keeps other sessions consistent: shared links go
//   (ending the transaction in their tables' lock containers) before the
//   blocks are committed; every table written is held under its
//   commit padlock from before the buffer manager's commit until its blocks
//   are flushed, and under its content portal's write side only while the
//   buffer manager commits, so that a reader outside any transaction sees
//   all of the commit or none of it and no second commit of a table starts
//   before the first one is on disk. The exclusive links are let go before
//   the flush (other writers may start changing blocks), their commit
//   padlocks after it. When the buffer manager's commit or the flush fails,
//   the tables are let go all the same, the transaction stays and is
//   flagged corrupted: its blocks were committed without its locks or not
//   at all, so only a rollback may follow.
// - The outermost commit first writes the bitmap changes the full-text
//   engines of the written tables keep pending for the transaction
//   (zdseFulltextPendingBitmaps.h); when that fails, the transaction is
//   flagged corrupted (part of them may be in its blocks) and the failure
//   passes on: nothing was committed, only a rollback may follow.
// - A deadlock rolls the transaction back down to the level that held the
//   shared link of the colliding upgrade, blocks and links alike; the
//   levels above it are folded into that level's nesting count (the
//   application still rolls each of them back) and CheckState answers
//   10255 until the level is rolled back.
// - The transaction frees itself when its last level goes (outermost
//   commit or rollback).
// - The fail-safe flag is the storage transaction's tsFailsafe: the
//   outermost commit brings the files to the device, and the buffer
//   manager's journal factory may give such a transaction a journal.
//
// What a context keeps true:
// - It holds at most one transaction, made by the first start and cleared
//   by the transaction's destruction; its padlock guards that pointer
//   against a forced rollback and Failed from another thread.
// - A failed context refuses new transactions (15443) and flags the running
//   one corrupted at its next start or commit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_ContentLocks.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

class TzdServerTransContext;

// ---------------------------------------------------------------------------
// Transactions

class TzdServerTransactionLevel : public TzdBaseTransactionLevel {
 public:
  ZD_CLASS_NAME(TzdServerTransactionLevel)
  explicit TzdServerTransactionLevel(TzdServerTransaction* aTransaction);
  // No link may be left (assertion).
  void BeforeDestruction() override;

  TzdServerTransaction* GetServerTransaction() const;
  TzdServerTransactionLevelTableLink* GetTableLinksHead() const { return stlTableLinksHead; }

 private:
  friend class TzdServerTransactionLevelTableLink;
  friend class TzdServerTransaction;

  TzdServerTransactionLevelTableLink* stlTableLinksHead = nullptr;
  TzdServerTransactionLevelTableLink* stlTableLinksTail = nullptr;
};

class TzdServerTransaction : public TzdBaseTransaction {
 public:
  ZD_CLASS_NAME(TzdServerTransaction)
  // aOwningSession: the session whose work it is (nil: none known; its
  // exclusive requests then wait instead of failing for a conflict within
  // the session).
  TzdServerTransaction(TzdBufferManager* aBufferManager, TzdAbstractSession* aOwningSession, bool aFailSafe,
                       bool aSnapshot);
  // Levels still open are rolled back with their links.
  void BeforeDestruction() override;

  TzdBaseTransactionLevel* NewLevel() override;
  // The innermost level (see the head of the file); the transaction frees
  // itself when it was the last.
  void Commit() override;
  void Rollback() override;
  // Rolls the transaction back to aLevel as deadlocked (see the head of
  // the file).
  void RollbackDeadlocked(TzdServerTransactionLevel* aLevel);

  TzdServerTransactionLevel* GetCurrentLevel() const;
  TzdAbstractSession* GetSession() const { return static_cast<TzdAbstractSession*>(GetOwningSession()); }
  bool IsFailSafe() const { return GetState().Has(tsFailsafe); }
  // The link registered for a table's key, or nil.
  TzdServerTransactionLevelTableLink* FindTableLink(std::u16string_view aKey) const;
  int32_t GetTableLinkCount() const { return static_cast<int32_t>(stTableLinks.size()); }

  // Read by cursors and the SQL layer to force a nested transaction around
  // each operation; nothing here changes it.
  int32_t stForceNested = 0;

 private:
  friend class TzdServerTransactionLevelTableLink;

  void CommitNested(TzdServerTransactionLevel* aLevel);
  void CommitOutermost(TzdServerTransactionLevel* aLevel);
  // The bitmap changes the full-text engines of the tables written at
  // aLevel keep pending for the transaction, written into its blocks.
  void WritePendingBitmaps(TzdServerTransactionLevel* aLevel);
  // The outermost commit's steps around the buffer manager's commit: the
  // readers' links end the transaction in their tables' lock containers and
  // go, and the written tables are held (commit padlocks,
  // then portals); afterwards the written tables end the transaction in
  // their lock containers, their portals and lists let go.
  std::vector<TzdServerTransactionLevelTableLink*> HoldWrittenTables(TzdServerTransactionLevel* aLevel);
  void LetWrittenTablesGo(const std::vector<TzdServerTransactionLevelTableLink*>& aWritten);
  // The blocks of the innermost level go, then its links; the level is
  // freed unless aKeepLevel.
  void RollbackInnermost(bool aKeepLevel);
  // Lets go of every link of aLevel (rollback).
  void ReleaseTableLinks(TzdServerTransactionLevel* aLevel);
  // Frees the innermost level, and the transaction with its last one.
  void FreeInnermost();

  TzdTableLinkMap stTableLinks;
};

// ---------------------------------------------------------------------------
// Transaction contexts

// What a transaction context needs of a cursor named to TransactionStartWith:
// the server's cursors implement it.
class IzdContentLockCursor {
 public:
  // The table's content lock (TzdContentLockHolder::Begin); a cursor that
  // is not a table cursor answers 9990.
  virtual uint32_t sbcBeginContentLock(bool aExclusive, bool aConditional) = 0;

 protected:
  ~IzdContentLockCursor() = default;
};

// The transaction a context owns; its destruction clears the context's.
class TzdServerTransContextOwnedTransaction : public TzdServerTransaction {
 public:
  ZD_CLASS_NAME(TzdServerTransContextOwnedTransaction)
  TzdServerTransContextOwnedTransaction(TzdServerTransContext* aContext, TzdBufferManager* aBufferManager,
                                        bool aFailSafe, bool aSnapshot);
  void BeforeDestruction() override;

  TzdServerTransContext* stcotTransContext = nullptr;
};

class TzdServerTransContext : public TzdAbstractTransContext {
 public:
  ZD_DECLARE_CLASS(TzdServerTransContext, TzdAbstractTransContext)
  // aBufferManager: the engine's, in which the transactions keep their
  // blocks.
  TzdServerTransContext(TzdAbstractSession* aSession, uint32_t aTimeout, TzdBufferManager* aBufferManager);

  // The public operations: through the boundary, then the stc forms.
  uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot, std::span<TzdAbstractCursor* const> aCursors) override;
  uint32_t TransactionCommit() override;
  uint32_t TransactionRollback() override;
  uint32_t TransactionCorrupted() override;
  // 10257 "No user transaction is currently in progress." when none.
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override;

  // The unlocked forms (the SQL layer, and cursors for the transactions of
  // their own operations). A running transaction gets a nested level (a
  // level flagged no-more-nested only counts it unless aForceNested); the
  // first is made fail-safe when asked, or when stcForceFailSafe is set and
  // not overridden. aNoMoreNested flags the current level afterwards.
  uint32_t stcTransactionStart(bool aFailSafe, bool aSnapshot, bool aFailSafeOverride, bool aNoMoreNested,
                               bool aForceNested);
  // Then each cursor's content lock, exclusive unless snapshot; every
  // cursor must be a server cursor of a database in this context (else
  // 9990 before anything starts); the first failure rolls the level back.
  uint32_t stcTransactionStartWith(bool aFailSafe, bool aSnapshot, bool aFailSafeOverride, bool aNoMoreNested,
                                   bool aForceNested, std::span<TzdAbstractCursor* const> aCursors);
  uint32_t stcTransactionCommit();
  uint32_t stcTransactionRollback();
  uint32_t stcTransactionMarkCorrupted();

  // The running transaction (nil when none). Read by the context's own
  // thread, the one that holds the session's lock.
  TzdServerTransaction* GetTransaction();
  // The base's failed state, then the transaction's.
  void Failed() override;

  // Makes the first transaction fail-safe; nothing in the engine sets it.
  bool stcForceFailSafe = false;

 protected:
  // The base's, then every level is rolled back until none is left.
  void atcForceRollback() override;

 private:
  friend class TzdServerTransContextOwnedTransaction;

  // The commit or rollback of the innermost level: 10257 without a
  // transaction, 8455 while its level is in use; a commit also refuses a
  // failed context's, a deadlocked or a corrupted transaction.
  uint32_t EndLevel(bool aCommit);
  // A nested level on the running transaction or a new transaction, with
  // the notice before (whose veto is the answer).
  uint32_t StartLevel(bool aFailSafe, bool aSnapshot, bool aFailSafeOverride, bool aForceNested);
  // eaTransactionStart: fail-safe, snapshot, the transaction running
  // before the start (nil: none), force-nested.
  uint32_t NotifyStart(bool aBefore, bool aFailSafe, bool aSnapshot, TzdServerTransaction* aRunning,
                       bool aForceNested);

  TzdBufferManager* stcBufferManager = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> stcTransactionPadlock;
  TzdServerTransaction* stcTransaction = nullptr;
};
