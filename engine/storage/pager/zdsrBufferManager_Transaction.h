// Transactions, block copies and snapshots.
//
// Changes to table files are made in block-level transactions. A
// transaction has a stack of nested levels; the first change of a block at a
// level gives the block a private copy (TzdModifiedBlock) that only this
// transaction sees, while other transactions keep reading the committed
// content from the cache entry. Committing a nested level folds its copies
// into the level below; committing level 0 makes every copy the committed
// content of its entry, stamps the transaction's LSN into block 0 of every
// changed file, has the journal record the blocks first and queues them in
// their files, so that a flush list (TzdFlushList) writes them. Rolling back
// drops copies. A snapshot transaction reads a consistent past state: when
// a commit replaces content that a snapshot may still need, the old content
// is kept in a snapshot copy (TzdBlockSnapShot).
//
// The server derives its transaction from TzdBaseTransaction, decides when
// to commit and roll back, supplies the journal engine and owns the table
// locks; the calling order it keeps is:
//   create the transaction (level 0 starts), StartNested per nested start,
//   change blocks through the cache; nested commit: CommitTransaction(trans,
//   nil, false), then free the innermost level; outermost commit: create a
//   flush list, CommitTransaction(trans, list, false), release the table
//   locks, Flush(false), free the list, the level and the transaction; back
//   at level 0 with the write-through flag set: clear it and
//   CommitTransaction(trans, nil, true). Rollback: RollbackTransaction, free
//   the innermost level.
//
// What the transactions keep, and why:
// - A level-0 commit changes nothing until everything that can fail has
//   succeeded: block 0 of every changed file joins the transaction (so its
//   new LSN is journalled like every other block), every copy's header is
//   validated, no entry of the transaction is still loading, and the journal
//   has recorded every block of every non-temporary file and been
//   finalised. Only then do the copies become committed content, with the
//   lock held throughout.
// - A copy that holds the committed content apart from the LSN its change
//   stamped (a block fetched for change and left as it was) leaves the
//   level-0 commit before anything is journalled; a file of which nothing
//   changed leaves it whole. Block 0 of a changed file always stays: its
//   LSN must remain the greatest of the file.
// - A copy without content (a discarded block) is never queued for writing:
//   the free lists in block 0 are what tells that a block is free, and the
//   file keeps the old bytes.
// - A block new in a transaction whose only copy, at level 0, went to the
//   temporary storage keeps no object in the cache: its file keeps the slot
//   (fiSpilled), and the block still counts for the transaction and level
//   0. Every lookup of an entry (LookupEntry, FindEntry) makes its entry
//   and copy again before anything else sees the block; the level-0 commit
//   journals such blocks from their slots and queues them in their file as
//   one batch of pending writes (TzdPendingWrites) that writes each from its
//   slot, without cache objects; a rollback of level 0, or the file leaving the
//   transaction, frees the slots.
// - Until a pending write is done, the block's committed content is in its
//   slot: an entry made for the block copies it from there and stands for
//   the write (it keeps its content, flagged unwritten; the write takes the
//   entry's content, and a commit of the entry does not queue it again
//   unless the write is under way).
// - Any failure of a flush sets the engine's fatal-error state and keeps the
//   journal on disk for the recovery at the next start: the cache may hold
//   committed content that the files do not.
// - A failure while the flush is being prepared (before anything is
//   written) hands every queued entry back (RollbackUnwritten) and drops
//   the entries committed without content, so that cache and files agree on
//   the old state again.
// - Snapshot links are set up before the content they protect changes: a
//   snapshot that has looked at one file of a commit keeps seeing the old
//   state of every file of that commit.
// - State kept outside the cache that must follow the blocks of a change
//   (the password an encryption engine checks openings against) changes
//   through a commit action: it belongs to the level at which the change was
//   made, moves down with a nested commit, is dropped by a rollback of its
//   level, and runs once the level-0 commit has prepared its flush.
// - State kept in memory that follows from blocks a transaction changed (a
//   heap's free-space directory, a BLOB engine's last position) follows the
//   levels by itself: its owner's TzdRollbackListener joins the innermost
//   level when it changes blocks there, moves down with a nested commit, is
//   forgotten by the level-0 commit and is told when its level goes without
//   a commit (rolled back, or freed with the transaction). No caller has to
//   pass a rollback on by hand.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllSync.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"

ZD_DECLARE_EXCEPTION(EzdBaseJournalEngineException, EzdServerException);

class TzdBaseTransaction;
class TzdBaseTransactionLevel;
class TzdFileSnapShotLink;

// A small set of enumeration values, bit n for value n.
template <class E>
class TzdEnumSet {
 public:
  constexpr TzdEnumSet() = default;
  constexpr TzdEnumSet(std::initializer_list<E> aValues) {
    for (E e : aValues) Include(e);
  }
  constexpr bool Has(E aValue) const { return (esBits & (1u << aValue)) != 0; }
  constexpr void Include(E aValue) { esBits = static_cast<uint8_t>(esBits | (1u << aValue)); }
  constexpr void Exclude(E aValue) { esBits = static_cast<uint8_t>(esBits & ~(1u << aValue)); }
  constexpr bool IsEmpty() const { return esBits == 0; }
  constexpr bool operator==(const TzdEnumSet&) const = default;

 private:
  uint8_t esBits = 0;
};

enum TzdTransactionState : uint8_t { tsFailsafe, tsSnapshot };
using TzdTransactionStates = TzdEnumSet<TzdTransactionState>;
enum TzdTransactionLevelState : uint8_t { tlsCorrupted, tlsDeadlocked, tlsNoMoreNested };
using TzdTransactionLevelStates = TzdEnumSet<TzdTransactionLevelState>;

// ---------------------------------------------------------------------------
// The journal and replication hooks

class TzdBaseJournalEngine;

class TzdJournalEngineClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The virtual constructor: a journal writing to aFileName.
  virtual TzdBaseJournalEngine* Create(const std::u16string& aFileName) const = 0;
  // Replays and deletes the journals left in a folder.
  virtual void Check(const std::u16string& aAlias, const std::u16string& aPath) const = 0;
};

template <class T>
class TzdJournalEngineClassInfoT : public TzdClassInfoT<T, TzdJournalEngineClassInfo> {
 public:
  TzdBaseJournalEngine* Create(const std::u16string& aFileName) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract journal engine", u"zdsrBufferManager", __LINE__);
    } else {
      return zdCreate<T>(aFileName);
    }
  }
  void Check(const std::u16string& aAlias, const std::u16string& aPath) const override { T::Check(aAlias, aPath); }
};

// Records the blocks of a committing transaction before any of them is
// written. The level-0 commit calls PrepareJournal, AddBlock for every
// changed block of a non-temporary file (block 0 of every such file
// included) and FinalizeJournal, in that order and before any content
// changes; the flush list frees the journal once every file is written and
// brought to the device.
class TzdBaseJournalEngine : public TzdPersistent {
 public:
  template <class T>
  using TClassInfoOf = TzdJournalEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseJournalEngine, TzdPersistent)

  explicit TzdBaseJournalEngine(const std::u16string& aFileName);

  // The base knows no journals (assertion).
  static void Check(const std::u16string& aAlias, const std::u16string& aPath);

  virtual void PrepareJournal() = 0;
  // aBlock's committed content is its before image, its content in aTrans
  // the after image (TzdReadOnlyBlock::GetCommittedContent, GetTransContent).
  virtual void AddBlock(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock) = 0;
  // A block new in aTrans that has no cache entry (its content waits in the
  // temporary storage): aContent is its after image, and it has no before
  // image. Never block 0; called between the same calls as AddBlock.
  virtual void AddNewBlock(TzdBaseTransaction* aTrans, TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                           const void* aContent) = 0;
  virtual void FinalizeJournal() = 0;
  // The flush calls it before any block goes to a file: once it returns,
  // the commit survives a crash (the commit point).
  virtual void CommitPoint() {}
  // Whether the flush must sync every table file of the commit (a journal
  // that holds the after images lets the files be synced later).
  virtual bool SyncsTablesPerCommit() const { return true; }
  // Whether AddBlock reads the committed content (the before images).
  virtual bool NeedsBeforeImages() const { return true; }
  // Whether the journal keeps the committed blocks of aFile until its own
  // checkpoint writes them into the file: the flush then writes nothing of
  // aFile, and a block of it that the cache lets go of is read again
  // through the journal. A file the journal does not keep is written by
  // the flush, and synced there.
  virtual bool KeepsBlocksOf(TzdBaseFile* aFile) const {
    (void)aFile;
    return false;
  }
  // The commit stands (under the buffer manager's padlock, once its flush
  // is prepared, before its commit point): what the journal keeps answers
  // for the commit's blocks from now on.
  virtual void Publish() {}
  // The commit failed after FinalizeJournal and before its flush (under
  // the buffer manager's padlock): what the journal holds of it must never
  // be replayed.
  virtual void Withdraw() {}

  // A flush failed: the journal must stay on disk for the recovery at the
  // next start (its destruction then leaves the file).
  virtual void KeepForRecovery();
  bool GetKeepForRecovery() const { return bjeKeepForRecovery; }
  const std::u16string& GetFileName() const { return bjeFileName; }

 protected:
  std::u16string bjeFileName;
  bool bjeKeepForRecovery = false;
};

// ---------------------------------------------------------------------------
// Levels and transactions

// Work that takes effect when the change it belongs to is committed at
// level 0; aFile is the file the change concerns (its actions go when the
// file is removed). It may raise nothing.
struct TzdCommitAction {
  TzdBaseFile* File = nullptr;
  std::function<void()> Run;
};

// The part of an engine that keeps in memory what follows from the blocks it
// changes: it joins the innermost level of a transaction whenever the engine
// changes blocks there (Join), and the transaction calls it back once for
// each joined level that goes without a commit, after that level's blocks
// are back as they were. The call-back runs under the buffer manager's
// padlock and may raise nothing; it is for dropping cached state, which is
// read again from the blocks on next use. An owner keeps the listener as
// its last member: its destruction leaves every level it joined.
class TzdRollbackListener {
 public:
  using TOnRollback = std::function<void(TzdBaseTransaction* aTrans)>;

  explicit TzdRollbackListener(TOnRollback aOnRollback);
  ~TzdRollbackListener();
  TzdRollbackListener(const TzdRollbackListener&) = delete;
  TzdRollbackListener& operator=(const TzdRollbackListener&) = delete;

  // Joins aTrans's innermost level (nothing when it has already, or
  // without a transaction).
  void Join(TzdBaseTransaction* aTrans);

 private:
  friend class TzdBaseTransactionLevel;

  TOnRollback rlOnRollback;
  // The buffer manager of the transactions joined (nil while none is): its
  // padlock guards the lists.
  TzdBufferManager* rlBufferManager = nullptr;
  // The transactions with a level that lists this listener.
  std::vector<TzdBaseTransaction*> rlJoined;
};

class TzdBaseTransactionLevel : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseTransactionLevel)

  // Pushes the level on the transaction.
  explicit TzdBaseTransactionLevel(TzdBaseTransaction* aTransaction);
  // Pops the level; it may hold no copies and no locks (assertions).
  void BeforeDestruction() override;

  // The level number, nested starts absorbed by this level included.
  int32_t GetLevel() const { return tlLevel + tlNestingCount; }
  int32_t GetBlockCount() const { return tlBlockCount; }
  int32_t GetLockCount() const { return tlLockCount; }
  TzdTransactionLevelStates GetState() const { return tlState; }
  TzdBaseTransaction* GetTransaction() const { return tlTransaction; }
  TzdBaseTransactionLevel* GetPrev() const { return tlPrev; }

  // Flags this level and every level inside it (counted once per level that
  // was not flagged yet).
  void MarkCorrupted();
  void MarkDeadlock();
  // Flags the levels inside this one deadlocked and this one no-more-nested.
  void MarkNoMoreNested();
  // With nested starts absorbed: one fewer, and false (nothing to commit or
  // roll back); otherwise true.
  bool StopNested();

  TzdBaseTransactionLevel* tlPrev = nullptr;
  int32_t tlLevel = 0;
  TzdBaseTransaction* tlTransaction = nullptr;
  TzdModifiedBlock* tlModifiedBlocksHead = nullptr;
  TzdModifiedBlock* tlModifiedBlocksTail = nullptr;
  int32_t tlBlockCount = 0;
  int32_t tlLockCount = 0;
  TzdTransactionLevelStates tlState;
  int32_t tlNestingCount = 0;
  // The next level inside this one (nil for the innermost).
  TzdBaseTransactionLevel* tlNext = nullptr;
  // The commit actions of changes made at this level (or folded into it).
  std::vector<TzdCommitAction> tlCommitActions;
  // The listeners that changed blocks at this level (or folded into it).
  std::vector<TzdRollbackListener*> tlRollbackListeners;

  // Takes the listeners over from a nested level committed into this one.
  void AdoptRollbackListeners(TzdBaseTransactionLevel* aNested);
  // Forgets the listeners; with aRolledBack each is told (the level goes
  // without a commit).
  void ReleaseRollbackListeners(bool aRolledBack);

 private:
  // Flags this level and every level inside it with aState; the buffer
  // manager's aCounter counts it when this level was not flagged yet.
  void MarkFromHere(TzdTransactionLevelState aState, int64_t TzdBufferManager::*aCounter);
};

class TzdBaseTransaction : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseTransaction)

  TzdBaseTransaction(TzdBufferManager* aBufferManager, void* aOwningSession, bool aSnapshot);
  // Takes a snapshot number (snapshots), starts level 0 and draws the LSN.
  void AfterConstruction() override;
  // Rolls back and frees the levels left, frees the snapshot links and the
  // snapshot number, and the journal.
  void BeforeDestruction() override;

  // The class of the levels: a new level pushed on this transaction.
  virtual TzdBaseTransactionLevel* NewLevel();
  virtual void Failed();
  // A nested level; without aForce a level flagged no-more-nested only
  // counts the start.
  virtual void StartNested(bool aForce);
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // Table locks counted on the innermost level.
  void Lock();
  void Unlock();
  void MarkCorrupted();
  void MarkDeadlock();
  void MarkNoMoreNested();
  // 15443 when failed or the innermost level is corrupted, 10255 when it is
  // deadlocked, else 0.
  int32_t CheckState();
  bool GetNested() const;
  bool GetIsLocked() const;

  TzdBufferManager* GetTransBufferManager() const { return btBufferManager; }
  void* GetOwningSession() const { return btOwningSession; }
  void SetOwningSession(void* aSession) { btOwningSession = aSession; }
  bool GetFailed() const { return btFailed; }
  TzdTransactionStates GetState() const { return btState; }
  bool IsSnapshot() const { return btState.Has(tsSnapshot); }
  TzdLSN GetLSN() const { return btLSN; }
  void SetLSN(TzdLSN aLSN) { btLSN = aLSN; }
  TzdBaseJournalEngine* GetJournal() const { return btJournal; }
  // Takes the journal over (a previous one is freed).
  void SetJournal(TzdBaseJournalEngine* aJournal);
  int32_t GetSnapshotID() const { return btSnapshotID; }
  TzdBaseTransactionLevel* GetTransLevel() const { return btTransLevelsTail; }
  uint32_t GetBlockCount() const { return btBlockCount; }
  bool GetWriteThroughCommit() const { return btWriteThroughCommit; }
  void SetWriteThroughCommit(bool aValue) { btWriteThroughCommit = aValue; }

  // The file links of a snapshot transaction (a file it has looked at), or
  // nil.
  TzdFileSnapShotLink* FindFileSnapShotLink(TzdBaseFile* aFile) const;
  // Joins a file to the transaction at its innermost level, and takes it out
  // again.
  void AttachFile(TzdBaseFile* aFile);
  void DetachFile(TzdBaseFile* aFile);
  // Gives the innermost level an action that runs when this transaction
  // commits the level's changes at level 0 (see the head of this file).
  void AddCommitAction(TzdBaseFile* aFile, std::function<void()> aAction);
  // Drops the commit actions of a file at every level.
  void DropCommitActions(TzdBaseFile* aFile);

  TzdBufferManager* btBufferManager = nullptr;
  void* btOwningSession = nullptr;
  bool btFailed = false;
  // Set (under the lock, for good) once a level of the transaction was
  // marked deadlocked or corrupted: CheckState takes the lock only then.
  std::atomic<bool> btLevelMarked{false};
  TzdTransactionStates btState;
  TzdLSN btLSN = 0;
  TzdBaseJournalEngine* btJournal = nullptr;  // owned
  int32_t btSnapshotID = -1;
  TzdBlockSnapShotLink* btBlockSnapShotLinksHead = nullptr;
  TzdBlockSnapShotLink* btBlockSnapShotLinksTail = nullptr;
  TzdFileSnapShotLink* btFileSnapShotLinksHead = nullptr;
  TzdFileSnapShotLink* btFileSnapShotLinksTail = nullptr;
  TzdBaseTransactionLevel* btTransLevelsTail = nullptr;
  TzdReadOnlyBlock* btTransBlockListHead = nullptr;
  TzdReadOnlyBlock* btTransBlockListTail = nullptr;
  TzdBaseFile* btTransFileListHead = nullptr;
  TzdBaseFile* btTransFileListTail = nullptr;
  uint32_t btBlockCount = 0;
  bool btWriteThroughCommit = false;

  // A hint, read without the lock, of the blocks the transaction holds
  // copies of: such a block is never in the fetch table, so a read of it
  // goes straight to the lock. A bit is set under the lock when a block
  // joins the transaction and the bits are cleared when the last block
  // leaves it; a bit shared with another block only costs that block's
  // chance of a fetch without the lock (the lock answers every fetch
  // rightly).
  bool MayHold(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) const {
    const uint32_t bit = HeldBit(aFile, aBlockNumber);
    return (btHeld[bit >> 6].load(std::memory_order_relaxed) & (uint64_t{1} << (bit & 63))) != 0;
  }
  void NoteHeld(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) {
    const uint32_t bit = HeldBit(aFile, aBlockNumber);
    btHeld[bit >> 6].fetch_or(uint64_t{1} << (bit & 63), std::memory_order_relaxed);
  }
  void ClearHeld() {
    for (std::atomic<uint64_t>& word : btHeld) word.store(0, std::memory_order_relaxed);
  }

 private:
  static constexpr int kHeldBits = 12;
  static uint32_t HeldBit(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) {
    const uint64_t hash = reinterpret_cast<uintptr_t>(aFile) * 0x9E3779B97F4A7C15ull +
                          static_cast<uint64_t>(aBlockNumber) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(hash >> (64 - kHeldBits));
  }

  bool btSnapshotRequested = false;
  std::array<std::atomic<uint64_t>, (size_t{1} << kHeldBits) / 64> btHeld{};
};

// Kept for the server's transaction manager, which derives from it.
class TzdBaseTransactionMgr : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseTransactionMgr)
  explicit TzdBaseTransactionMgr(TzdBufferManager* aBufferManager);
  ~TzdBaseTransactionMgr() override;

  // The journal engine for the transaction of aLSN, or nil.
  virtual TzdBaseJournalEngine* CreateJournal(TzdLSN aLSN) = 0;

  TzdPadlock* btmPadlock = nullptr;  // owned
  TzdBufferManager* btmBufferManager = nullptr;
  TzdBaseTransaction* btmSnapShotListHead = nullptr;
  TzdBaseTransaction* btmSnapShotListTail = nullptr;
};

// ---------------------------------------------------------------------------
// Block copies

// One transaction copy of one block at one level.
class TzdModifiedBlock : public TzdBlockObject {
 public:
  ZD_CLASS_NAME(TzdModifiedBlock)

  // The entry's newest copy for aLevel: a copy of the previous newest, or
  // for the first copy the entry's content (moved for a write-through file,
  // copied otherwise; none for a new block).
  static TzdModifiedBlock* Make(TzdReadOnlyBlock* aEntry, TzdBaseTransactionLevel* aLevel);
  // Leaves the level and the entry's chain.
  void BeforeDestruction() override;

  void ValidateContent(const void* aBlock) override;
  TzdReadOnlyBlock* ContentEntry() override { return mbReadOnlyBlock; }
  // Not while the entry is referenced; a copy of a write-through file that
  // would leave memory commits its transaction through (erMany) or flags
  // the write-through commit while nested, when the pass runs for that
  // transaction (TzdCacheCaller); in another's pass it leaves memory as any
  // copy does.
  TzdEvictResult CheckedEvict(bool aForce) override;

  // The content: the zero block for a discarded copy unless aDirty (which
  // gives it zeroed content of its own).
  void* mbGetBlock(bool aDirty);
  // The content becomes empty.
  void Discard();
  // Joins the next outer level.
  void DecreaseTransLevel();

  // First: it fits in the room the base leaves.
  bool mbDiscarded = false;
  TzdModifiedBlock* mbTransLevelPrev = nullptr;
  TzdModifiedBlock* mbTransLevelNext = nullptr;
  TzdReadOnlyBlock* mbReadOnlyBlock = nullptr;
  TzdModifiedBlock* mbPrev = nullptr;
  TzdBaseTransactionLevel* mbTransLevel = nullptr;

  // Use Make.
  explicit TzdModifiedBlock(TzdReadOnlyBlock* aEntry);

 private:
  void JoinLevel(TzdBaseTransactionLevel* aLevel);
  void LeaveLevel();
};

// An old committed content kept for snapshots.
class TzdBlockSnapShot : public TzdBlockObject {
 public:
  ZD_CLASS_NAME(TzdBlockSnapShot)

  // Takes over the entry's committed content (loaded first when needed).
  static TzdBlockSnapShot* Make(TzdReadOnlyBlock* aEntry);
  void BeforeDestruction() override;
  void ValidateContent(const void* aBlock) override;
  TzdReadOnlyBlock* ContentEntry() override { return bssReadOnlyBlock; }
  // Not while the entry is referenced.
  TzdEvictResult CheckedEvict(bool aForce) override;
  // Maps the content (counted) and answers it.
  void* GetContent();

  int32_t bssLinkRefCount = 0;
  TzdReadOnlyBlock* bssReadOnlyBlock = nullptr;
  TzdBlockSnapShot* bssBlockNext = nullptr;
  TzdBlockSnapShot* bssBlockPrev = nullptr;

  // Use Make.
  explicit TzdBlockSnapShot(TzdReadOnlyBlock* aEntry);
};

// Ties one snapshot copy to one snapshot transaction.
class TzdBlockSnapShotLink : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBlockSnapShotLink)
  TzdBlockSnapShotLink(TzdBlockSnapShot* aCopy, TzdReadOnlyBlock* aEntry, TzdBaseTransaction* aTrans);
  // Unlinks; the copy goes with its last link.
  void BeforeDestruction() override;

  TzdBlockSnapShot* bsslBlockSnapShot = nullptr;
  TzdReadOnlyBlock* bsslBlock = nullptr;
  TzdBlockSnapShotLink* bsslBlockPrev = nullptr;
  TzdBlockSnapShotLink* bsslBlockNext = nullptr;
  TzdBaseTransaction* bsslTrans = nullptr;
  TzdBlockSnapShotLink* bsslTransPrev = nullptr;
  TzdBlockSnapShotLink* bsslTransNext = nullptr;
};

// Records that a snapshot has looked at a file.
class TzdFileSnapShotLink : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdFileSnapShotLink)
  TzdFileSnapShotLink(TzdBaseFile* aFile, TzdBaseTransaction* aTrans);
  void BeforeDestruction() override;

  TzdBaseFile* fsslFile = nullptr;
  TzdFileSnapShotLink* fsslFilePrev = nullptr;
  TzdFileSnapShotLink* fsslFileNext = nullptr;
  uint32_t fsslFileCounter = 0;
  uint32_t fsslUsedBlocks = 0;
  TzdBaseTransaction* fsslTrans = nullptr;
  TzdFileSnapShotLink* fsslTransPrev = nullptr;
  TzdFileSnapShotLink* fsslTransNext = nullptr;
};

// ---------------------------------------------------------------------------
// TzdFlushList

class TzdFlushList : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdFlushList)
  TzdFlushList();
  // Frees the journal (kept on disk when a flush failed).
  ~TzdFlushList() override;

  // Brings block 0 of every changed file to the transaction's LSN, sorts
  // and grows each file's queue and lists the files; unless aIsWTCommit the
  // files leave the transaction.
  void Prepare(TzdBaseTransaction* aTrans, bool aIsWTCommit);
  // The files whose blocks the journal keeps hand their queues over to it
  // (under the buffer manager's padlock, after Prepare): the commit
  // stands.
  void KeepInJournal();
  // Brings the journal to its commit point, writes every listed file the
  // journal does not keep (brought to the device when aForceFailSafe or
  // the journal asks for it, and always when the journal keeps other
  // files or the file is being built), then frees the journal. 15443
  // before anything is written while the engine is in its fatal-error
  // state; any failure sets that state, except the failure of a file being
  // built, which fails the build only: every file being built then gives
  // the cache back what it did not write.
  void Flush(bool aForceFailSafe);

  int32_t GetCount() const { return flList.GetCount(); }
  TzdBaseFile* GetFile(int32_t aIndex) const { return static_cast<TzdBaseFile*>(flList.blGet(aIndex)); }
  TzdBaseJournalEngine* GetJournal() const { return flJournal; }
  void SetJournal(TzdBaseJournalEngine* aJournal);
  TzdLSN GetLSN() const { return flLSN; }

  TzdLSN flLSN = 0;
  // Grows at the first file: a commit of temporary files only (a query's
  // result table) lists none.
  TzdList flList;
  // Per listed file: the journal keeps its blocks.
  std::vector<bool> flKept;
  TzdBaseJournalEngine* flJournal = nullptr;  // owned
  TzdBaseReplicationLog* flReplicationLog = nullptr;

 private:
  void GiveBackBuilt();
};
