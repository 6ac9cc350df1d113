// Table content locks: how transactions share a table's content.
//
// A transaction that reads or writes a table holds a link for it at one of
// its levels (TzdServerTransactionLevelTableLink): shared for reading,
// exclusive for writing. The links of every transaction on one table live
// in the lists of the table's TzdServerTableContentLocks, which the root
// table owns (one per root table; child tables share it): the granted list,
// the pending list (first in, first out), one pending-upgrade slot and the
// granted links of snapshot transactions. The same object carries the
// table's commit padlock and its content portal, which readers outside any
// transaction take to read committed content while an outermost commit
// holds it for writing (zdsrServerEngine_Transaction.h).
//
// The cursor's side of a content lock is a TzdContentLockHolder: the link
// the cursor works under and its place in the link's cursor list. Its
// Begin is the whole content-lock request of a table cursor.
//
// What the lists keep true, under the table's links padlock:
// - An exclusive granted link is alone in the granted list; a link is in at
//   most one list; granted means in the granted or the snapshot list (or an
//   upgraded link left out of them while its upgrade lives at an inner
//   level); pending means in the pending list or the upgrade slot.
// - A transaction registers its current link of a table under the table's
//   key (folder path, "\" and root table name); an upgrade link replaces
//   the link it upgrades there until its level ends.
// - Whenever a link leaves the lists, waiting links are looked at again:
//   the pending upgrade alone when there is one, else the pending list from
//   its head, granting or failing in order up to the first that must wait.
//   A link whose wait ended without a grant leaves the lists at once, so
//   that nothing is ever granted to a requester that has gone.
// - Snapshot links never conflict: they neither wait nor hold back.
// - A conflict with a link of the requester's own session fails at once
//   (its own thread would have to let go) with SameSession in the
//   description; shared requests are not held back by pending exclusive
//   ones.
// - Events are signalled under the padlock and waited on outside it; what a
//   granting thread changes of the waiting transaction (its links, levels
//   and holders) the waiter reads only after taking the padlock again.
//
// Lock order (kzdsrLockRank... in zdsrTableLockContainer.h): commit padlock,
// content portal, links padlock, lock containers; the buffer manager's
// padlock is never held while one of these is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllSyncPortal.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/server/tables/zdsrTableLockContainer.h"

class TzdAbstractSession;
class TzdBaseTransaction;
class TzdContentLockHolder;
class TzdServerBaseTable;
class TzdServerTableContentLocks;
class TzdServerTransaction;
class TzdServerTransactionLevel;

class TzdServerTransactionLevelTableLink;

// A transaction's links by key. Keys of one folder share their path:
// compared by length, then from the end (the table's name), an order nobody
// walks. A key is a view of its link's own key, which lives as long as the
// link is registered.
struct TzdTableLinkKeyLess {
  bool operator()(std::u16string_view aLeft, std::u16string_view aRight) const {
    if (aLeft.size() != aRight.size()) return aLeft.size() < aRight.size();
    for (size_t i = aLeft.size(); i-- > 0;) {
      if (aLeft[i] != aRight[i]) return aLeft[i] < aRight[i];
    }
    return false;
  }
};
// The map's nodes come from the engine allocator's per-thread caches: a
// transaction registers and drops a link per table at every level it
// writes in, and a statement's result table starts one per execution.
template <class T>
struct TzdTableLinkAllocator {
  using value_type = T;
  TzdTableLinkAllocator() = default;
  template <class U>
  TzdTableLinkAllocator(const TzdTableLinkAllocator<U>&) noexcept {}
  T* allocate(size_t aCount) { return static_cast<T*>(zdGetMem(aCount * sizeof(T))); }
  void deallocate(T* aPointer, size_t) noexcept { zdFreeMem(aPointer); }
  template <class U>
  bool operator==(const TzdTableLinkAllocator<U>&) const noexcept {
    return true;
  }
};
using TzdTableLinkMap =
    std::map<std::u16string_view, TzdServerTransactionLevelTableLink*, TzdTableLinkKeyLess,
             TzdTableLinkAllocator<std::pair<const std::u16string_view, TzdServerTransactionLevelTableLink*>>>;

enum TzdServerTransactionLevelTableLinkState : uint8_t { ttlsPending, ttlsPendingUpgrade, ttlsGranted, ttlsFailed };

// What the content locks need of the root table they guard; the root table
// implements it.
class IzdContentLockedTable {
 public:
  // The table's key among a transaction's links: the folder's path, "\" and
  // the root table's name. Asked before any content lock is taken; the
  // table keeps it (asked at every first lock of a transaction).
  virtual const std::u16string& cltLinkKey() = 0;
  // Asked under the links padlock: it takes no lock.
  virtual TzdTableScope cltTableScope() = 0;
  // Ends aTrans in the lock containers of the table and of all its child
  // tables (TzdTableLockContainer::EndTransaction); called under the links
  // padlock, so it takes nothing but the containers' gates.
  virtual void cltEndTransaction(TzdBaseTransaction* aTrans) = 0;
  // The server table behind the locks (whose full-text engines a commit
  // writes), or nil for a table that is none.
  virtual TzdServerBaseTable* cltServerTable() { return nullptr; }

 protected:
  ~IzdContentLockedTable() = default;
};

// One transaction's content lock on one table at one level.
class TzdServerTransactionLevelTableLink : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdServerTransactionLevelTableLink)

  // A new link of aLevel's transaction (the caller holds aTable's links
  // padlock): for a snapshot transaction a shared link granted at once;
  // with aConvertFrom (a shared link of the same transaction and table, at
  // aLevel or outside it, not upgraded yet) an upgrade, granted, waiting in
  // the table's upgrade slot or failed; otherwise granted, pending or failed
  // as the table's links allow. A failed link is registered nowhere; the
  // caller frees it. aReason (not owned, nil for none) describes the
  // conflict of a link that is not granted.
  static TzdServerTransactionLevelTableLink* Create(TzdServerTransactionLevel* aLevel, TzdLockFailureReason* aReason,
                                                    TzdServerTransactionLevelTableLink* aConvertFrom,
                                                    bool aExclusive, TzdServerTableContentLocks* aTable,
                                                    std::u16string_view aKey);
  // Use Create.
  TzdServerTransactionLevelTableLink(TzdServerTransactionLevel* aLevel, TzdLockFailureReason* aReason,
                                     bool aExclusive, TzdServerTableContentLocks* aTable, std::u16string_view aKey);
  ~TzdServerTransactionLevelTableLink() override;
  // Links, and their keys, come from the engine allocator's per-thread
  // caches: one is made and freed per table and level a transaction locks,
  // which the C library served through its slow paths.
  static void* operator new(size_t aSize) { return zdGetMem(aSize); }
  static void operator delete(void* aPointer) noexcept { zdFreeMem(aPointer); }
  // Detaches its cursors, undoes the upgrade references, leaves the
  // transaction's registration, its level's list and the table's lists
  // (waiting links are then looked at again).
  void BeforeDestruction() override;

  // A requester that wants to wait gives the link an event (owned); it is
  // signalled when the link is granted or fails.
  void MakeEvent();
  // Waits for the grant within the thread's deadline when the link has an
  // event (and more than 5 ms are left): 0 when granted, else 10249 "Lock
  // time out.".
  uint32_t WaitFor();

  TzdServerTransactionLevelTableLinkState GetState() const { return ttlState; }
  bool GetExclusive() const { return ttlExclusive; }
  bool GetSnapshot() const { return ttlSnapshot; }
  TzdServerTransactionLevel* GetLevel() const { return ttlTransactionLevel; }
  TzdServerTransaction* GetTransaction() const { return ttlTransaction; }
  TzdServerTableContentLocks* GetTable() const { return ttlTable; }
  TzdServerTransactionLevelTableLink* GetConvertFrom() const { return ttlConvertFrom; }
  TzdServerTransactionLevelTableLink* GetConvertTo() const { return ttlConvertTo; }
  TzdServerTransactionLevelTableLink* GetLevelNext() const { return ttlTransactionLevelNext; }
  TzdContentLockHolder* GetCursorsHead() const { return ttlCursorsHead; }

 private:
  friend class TzdServerTableContentLocks;
  friend class TzdServerTransaction;
  friend class TzdContentLockHolder;

  // The transaction's registration and the level's list.
  void Register();
  void Unregister();
  void JoinLevel(TzdServerTransactionLevel* aLevel);
  void LeaveLevel();
  // Every cursor of this link works under aTo from now on (nil: none).
  void MoveCursorsTo(TzdServerTransactionLevelTableLink* aTo);
  // Finishes a granted upgrade: the old link makes room (and goes, when on
  // this link's level), this one takes its place.
  void CompleteUpgrade();
  // Sets the state and wakes the waiter.
  void Settle(TzdServerTransactionLevelTableLinkState aState);

  // The transaction of its level (the level changes with a nested commit).
  TzdServerTransaction* ttlTransaction = nullptr;
  TzdLockFailureReason* ttlReason = nullptr;
  bool ttlTransactionAdded = false;
  // Its entry in the transaction's links while ttlTransactionAdded, so that
  // leaving them needs no search.
  TzdTableLinkMap::iterator ttlRegistration;
  bool ttlTransactionLevelAdded = false;
  TzdServerTransactionLevel* ttlTransactionLevel = nullptr;
  TzdServerTransactionLevelTableLink* ttlTransactionLevelPrev = nullptr;
  TzdServerTransactionLevelTableLink* ttlTransactionLevelNext = nullptr;
  bool ttlTableAdded = false;
  TzdServerTableContentLocks* ttlTable = nullptr;
  TzdServerTransactionLevelTableLink* ttlTablePrev = nullptr;
  TzdServerTransactionLevelTableLink* ttlTableNext = nullptr;
  TzdServerTransactionLevelTableLinkState ttlState = ttlsPending;
  bool ttlExclusive = false;
  bool ttlSnapshot = false;
  TzdServerTransactionLevelTableLink* ttlConvertFrom = nullptr;
  TzdServerTransactionLevelTableLink* ttlConvertTo = nullptr;
  std::unique_ptr<TzdEvent, TzdFreeDeleter> ttlEvent;
  TzdContentLockHolder* ttlCursorsHead = nullptr;
  TzdContentLockHolder* ttlCursorsTail = nullptr;
  // The key it is registered under (a copy of the table's key when it was
  // asked for, in a buffer of its own); the transaction's registration
  // views it, so it never changes.
  char16_t* ttlKeyChars = nullptr;
  size_t ttlKeyLength = 0;
  std::u16string_view GetKey() const { return std::u16string_view(ttlKeyChars, ttlKeyLength); }
};

// The content locks of one root table: its commit padlock, its content
// portal and its link lists under the links padlock.
class TzdServerTableContentLocks : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdServerTableContentLocks)
  explicit TzdServerTableContentLocks(IzdContentLockedTable* aTable);
  // No link may be left (assertion).
  ~TzdServerTableContentLocks() override;

  // Held by an outermost commit that writes the table from before the
  // buffer manager's commit to after the flush.
  TzdPadlock* GetCommitPadlock() const { return tclCommitPadlock.get(); }
  // Readers of committed content read under it; a committer writes under
  // it during the buffer manager's commit.
  TzdInternalReadWritePortal* GetContentPortal() const { return tclContentPortal.get(); }
  TzdPadlock* GetLinksPadlock() const { return tclLinksPadlock.get(); }
  IzdContentLockedTable* GetTable() const { return tclTable; }

  // Whether any link is pending, granted or upgrading (a table with links
  // cannot close).
  bool HasLinks();
  // Frees every granted link (an unnamed temporary table that is about to
  // go: only its own cursor's transaction can hold one).
  void DropGrantedLinks();

  // What the lists hold, for checks; every invariant of the head of the
  // file is asserted on the way.
  struct TzdContentLockCounts {
    int32_t Granted = 0;
    int32_t Pending = 0;
    int32_t Snapshot = 0;
    bool PendingUpgrade = false;
    bool GrantedExclusive = false;
  };
  TzdContentLockCounts CheckLists();

 private:
  friend class TzdServerTransactionLevelTableLink;
  friend class TzdServerTransaction;
  friend class TzdContentLockHolder;

  enum TEvaluation : uint8_t { evGrant, evWait, evFail };

  // Whether aLink could be granted now (describing the conflict in its
  // reason).
  TEvaluation Evaluate(TzdServerTransactionLevelTableLink* aLink);
  // Places a new link (see Create).
  void Place(TzdServerTransactionLevelTableLink* aLink);
  // Takes a link out of whichever list it is in, then lets waiting links in.
  void Leave(TzdServerTransactionLevelTableLink* aLink);
  void Unlink(TzdServerTransactionLevelTableLink* aLink);
  void AddGranted(TzdServerTransactionLevelTableLink* aLink);
  void LetWaitingIn();
  // The description of a conflict of aLink with the granted aHolder.
  void Describe(TzdServerTransactionLevelTableLink* aLink, TzdServerTransactionLevelTableLink* aHolder,
                bool aSeveral);

  IzdContentLockedTable* tclTable = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> tclCommitPadlock;
  std::unique_ptr<TzdInternalReadWritePortal, TzdFreeDeleter> tclContentPortal;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> tclLinksPadlock;
  TzdServerTransactionLevelTableLink* tclPendingUpgrade = nullptr;
  TzdServerTransactionLevelTableLink* tclPendingHead = nullptr;
  TzdServerTransactionLevelTableLink* tclPendingTail = nullptr;
  TzdServerTransactionLevelTableLink* tclGrantedHead = nullptr;
  TzdServerTransactionLevelTableLink* tclGrantedTail = nullptr;
  TzdServerTransactionLevelTableLink* tclSnapshotHead = nullptr;
  TzdServerTransactionLevelTableLink* tclSnapshotTail = nullptr;
};

// The cursor's side of a content lock: the link it works under (nil when
// none) and its place in that link's cursor list. A table cursor keeps one
// and detaches it before it goes.
class TzdContentLockHolder {
 public:
  TzdContentLockHolder() = default;
  ~TzdContentLockHolder();
  TzdContentLockHolder(const TzdContentLockHolder&) = delete;
  TzdContentLockHolder& operator=(const TzdContentLockHolder&) = delete;

  // The content lock of a table cursor: 0 when the cursor may read
  // (shared) or change (exclusive) aTable's content. aTrans: the cursor's
  // transaction in progress (nil when none); aReason: the cursor's conflict
  // description (filled when a lock is refused).
  // - No link, no transaction: exclusive is 10257; shared begins a read on
  //   the content portal unless aShareMode is smExclusive (End ends it).
  // - The transaction's link of the table is taken over when it has one.
  // - With a link: its transaction's CheckState first; shared, or exclusive
  //   on an exclusive link, is 0; exclusive on a snapshot link 10763; a
  //   link upgraded already hands the cursor to its upgrade; the table's
  //   only granted link, at the current level, becomes exclusive in place;
  //   with another upgrade pending on the table the transaction rolls back
  //   from the link's level as deadlocked (10255); otherwise an upgrade
  //   link on the current level is requested and waited for.
  // - Without a link: CheckState, then a new link on the current level
  //   (exclusive in a snapshot transaction on a table other than an unnamed
  //   temporary one is 10763).
  // A refused or timed-out request answers 10249 with aReason filled (its
  // SameSession set for a conflict within the session) and leaves nothing
  // behind; a conditional request never waits.
  uint32_t Begin(TzdServerTransaction* aTrans, TzdServerTableContentLocks& aTable, TzdShareMode aShareMode,
                 bool aExclusive, bool aConditional, TzdLockFailureReason* aReason);
  // Ends the portal read Begin took without a transaction.
  void End(TzdServerTransaction* aTrans, TzdServerTableContentLocks& aTable, TzdShareMode aShareMode);

  TzdServerTransactionLevelTableLink* GetLink() const { return clhLink; }
  TzdContentLockHolder* GetNext() const { return clhNext; }
  // Leaves the link (the cursor works under none).
  void Detach();

 private:
  friend class TzdServerTransactionLevelTableLink;

  void Attach(TzdServerTransactionLevelTableLink* aLink);
  // Requests a new link (aConvertFrom nil) or an upgrade of the held one,
  // waits, and takes it on success.
  uint32_t RequestLink(TzdServerTransaction* aTrans, TzdServerTableContentLocks& aTable, std::u16string_view aKey,
                       bool aExclusive, bool aConditional, TzdLockFailureReason* aReason,
                       TzdServerTransactionLevelTableLink* aConvertFrom);
  // Under the links padlock, once aLink is settled: frees a refused link
  // (10249) or takes a granted one.
  uint32_t SettleRequest(TzdServerTransactionLevelTableLink* aLink);

  TzdServerTransactionLevelTableLink* clhLink = nullptr;
  TzdContentLockHolder* clhPrev = nullptr;
  TzdContentLockHolder* clhNext = nullptr;
};
