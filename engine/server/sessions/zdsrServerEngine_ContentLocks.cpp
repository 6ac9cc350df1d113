/*
 * Grants, queues and refuses shared and exclusive locks on a table's content. A cursor's request
 * enters at TzdContentLockHolder::Begin, which reuses a link the transaction already has or goes
 * through RequestLink to Create and Place, where Evaluate chooses between grant, wait and failure.
 * A link that goes away passes through Leave, and LetWaitingIn then settles waiting links on the
 * leaving thread, in their owners' place. The link lists, the states and the upgrade references
 * are therefore shared between threads and belong to the table's links padlock, while a waiter
 * sleeps outside it and reads its link's state again afterwards.
 */
#include "engine/server/sessions/zdsrServerEngine_ContentLocks.h"

#include <cstring>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllList.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrServerEngine";

using TLink = TzdServerTransactionLevelTableLink;

}  // namespace

// ---------------------------------------------------------------------------
// TzdServerTransactionLevelTableLink

TzdServerTransactionLevelTableLink::TzdServerTransactionLevelTableLink(TzdServerTransactionLevel* aLevel,
                                                                       TzdLockFailureReason* aReason,
                                                                       bool aExclusive,
                                                                       TzdServerTableContentLocks* aTable,
                                                                       std::u16string_view aKey)
    : ttlTransaction(aLevel->GetServerTransaction()),
      ttlReason(aReason),
      ttlTransactionLevel(aLevel),
      ttlTable(aTable),
      ttlExclusive(aExclusive) {
  // The link keeps its own copy, counted and without a terminator: a key of 10 characters takes 20
  // bytes. An empty key leaves the pointer null and the length 0, which GetKey turns into an empty
  // view.
  if (!aKey.empty()) {
    ttlKeyChars = static_cast<char16_t*>(zdGetMem(aKey.size() * sizeof(char16_t)));
    std::memcpy(ttlKeyChars, aKey.data(), aKey.size() * sizeof(char16_t));
    ttlKeyLength = aKey.size();
  }
}

// The link must have left the transaction's map by now, because the map's key is a view of this
// buffer.
TzdServerTransactionLevelTableLink::~TzdServerTransactionLevelTableLink() { zdFreeMem(ttlKeyChars); }

TLink* TzdServerTransactionLevelTableLink::Create(TzdServerTransactionLevel* aLevel, TzdLockFailureReason* aReason,
                                                  TLink* aConvertFrom, bool aExclusive,
                                                  TzdServerTableContentLocks* aTable, std::u16string_view aKey) {
  // Place evaluates and changes the table's lists, so the decision and the insertion have to
  // happen under one hold of the padlock.
  zdAssertLockHeld(aTable->GetLinksPadlock()->HeldByThisThread(), kUnit);
  std::unique_ptr<TLink, TzdFreeDeleter> link(zdCreate<TLink>(aLevel, aReason, aExclusive, aTable, aKey));
  if (aConvertFrom != nullptr) {
    // Only a shared link without an upgrade can be converted. A second upgrade would overwrite
    // ttlConvertTo and leave the first one with a one-sided reference.
    zdAssert(aConvertFrom->ttlTable == aTable && aConvertFrom->ttlConvertTo == nullptr && !aConvertFrom->ttlExclusive,
             kUnit);
    // The upgrade may sit at the old link's level or further in, never further out: a shared link
    // of level 1 can be upgraded at level 2, but not the other way round.
    zdAssert(aConvertFrom->GetTransaction() == link->GetTransaction() &&
                 aConvertFrom->ttlTransactionLevel->tlLevel <= aLevel->tlLevel,
             kUnit);
    // The references are set in both directions before Place, since Evaluate needs ttlConvertFrom
    // to ignore the requester's own shared link and CompleteUpgrade needs it to replace that link.
    link->ttlConvertFrom = aConvertFrom;
    aConvertFrom->ttlConvertTo = link.get();
  }
  aTable->Place(link.get());
  return link.release();
}

void TzdServerTransactionLevelTableLink::BeforeDestruction() {
  // Out of the table's sight first: what other threads read of a link they
  // read under the links padlock while it is in the lists.
  if (ttlTableAdded) {
    // Some callers already hold this padlock, such as DropGrantedLinks and SettleRequest when it
    // frees a link that is still pending, so its owner has to be able to take it again.
    TzdPadlockGuard guard(ttlTable->GetLinksPadlock());
    ttlTable->Leave(this);
  }
  MoveCursorsTo(nullptr);
  // Clearing both directions keeps the surviving partner from pointing at a freed link. After a
  // failed upgrade it also makes the shared link convertible again, as Create demands a null
  // ttlConvertTo.
  if (ttlConvertFrom != nullptr) ttlConvertFrom->ttlConvertTo = nullptr;
  if (ttlConvertTo != nullptr) ttlConvertTo->ttlConvertFrom = nullptr;
  ttlConvertFrom = nullptr;
  ttlConvertTo = nullptr;
  Unregister();
  LeaveLevel();
  ttlEvent.reset();
  TzdObject::BeforeDestruction();
}

void TzdServerTransactionLevelTableLink::MakeEvent() {
  if (!ttlEvent) ttlEvent.reset(zdCreate<TzdEvent>());
}

// Looks at the state first, so a link granted meanwhile does not wait at all. A link without an
// event falls straight through to the second look, which is how a conditional request gets its
// answer. The state is read again under the padlock because the end of the wait alone does not
// tell a grant from a timeout or a failure.
uint32_t TzdServerTransactionLevelTableLink::WaitFor() {
  TzdPadlock* padlock = ttlTable->GetLinksPadlock();
  bool granted = false;
  {
    TzdPadlockGuard guard(padlock);
    granted = ttlState == ttlsGranted;
  }
  if (!granted && ttlEvent) zdWaitForLockEvent(*ttlEvent);
  {
    TzdPadlockGuard guard(padlock);
    granted = ttlState == ttlsGranted;
  }
  return granted ? 0 : zdResultCode(10249);
}

// A transaction has one registered link per key, and the assertion fails on a second. An upgrade
// must therefore wait until the old link has unregistered. The iterator is kept for Unregister,
// and map iterators stay valid while other entries come and go.
void TzdServerTransactionLevelTableLink::Register() {
  if (ttlTransactionAdded) return;
  auto [at, added] = GetTransaction()->stTableLinks.emplace(GetKey(), this);
  zdAssert(added, kUnit);
  ttlRegistration = at;
  ttlTransactionAdded = true;
}

void TzdServerTransactionLevelTableLink::Unregister() {
  if (!ttlTransactionAdded) return;
  zdAssert(ttlRegistration->second == this, kUnit);
  GetTransaction()->stTableLinks.erase(ttlRegistration);
  ttlTransactionAdded = false;
}

// A link is in one level's list at a time: to change levels it has to go through LeaveLevel first,
// which still needs the old ttlTransactionLevel to find the list.
void TzdServerTransactionLevelTableLink::JoinLevel(TzdServerTransactionLevel* aLevel) {
  zdAssert(!ttlTransactionLevelAdded, kUnit);
  ttlTransactionLevel = aLevel;
  zdListAppend<&TLink::ttlTransactionLevelNext, &TLink::ttlTransactionLevelPrev>(aLevel->stlTableLinksHead,
                                                                               aLevel->stlTableLinksTail, this);
  ttlTransactionLevelAdded = true;
}

void TzdServerTransactionLevelTableLink::LeaveLevel() {
  if (!ttlTransactionLevelAdded) return;
  zdListUnlink<&TLink::ttlTransactionLevelNext, &TLink::ttlTransactionLevelPrev>(
      ttlTransactionLevel->stlTableLinksHead, ttlTransactionLevel->stlTableLinksTail, this);
  ttlTransactionLevelAdded = false;
}

// Detach takes the holder off the head of the list, which is what moves the loop on. aTo must be
// another link, as attaching to this one would refill the list without end.
void TzdServerTransactionLevelTableLink::MoveCursorsTo(TLink* aTo) {
  while (TzdContentLockHolder* holder = ttlCursorsHead) {
    holder->Detach();
    if (aTo != nullptr) holder->Attach(aTo);
  }
}

// Called for an upgrade already marked granted, under the links padlock and possibly on another
// transaction's thread. The old link gives up its key and its place in the granted list first,
// because the key must be free for Register and an exclusive link must be alone. If the old link
// belongs to an outer level, it stays in that level's list with its cursors and its reference to
// this link.
void TzdServerTransactionLevelTableLink::CompleteUpgrade() {
  TLink* old = ttlConvertFrom;
  old->Unregister();
  ttlTable->Unlink(old);
  if (old->ttlTransactionLevel == ttlTransactionLevel) {
    // Nothing is left for the old link to give back at this level.
    old->LeaveLevel();
    // The cursors move before the old link is freed, since its destruction detaches whatever
    // holders it still has and they would end up without a lock.
    old->MoveCursorsTo(this);
    old->Free();
  }
  Register();
  JoinLevel(ttlTransactionLevel);
  ttlTable->AddGranted(this);
}

void TzdServerTransactionLevelTableLink::Settle(TzdServerTransactionLevelTableLinkState aState) {
  ttlState = aState;
  if (ttlEvent) ttlEvent->SignalEvent();
}

// ---------------------------------------------------------------------------
// TzdServerTableContentLocks

TzdServerTableContentLocks::TzdServerTableContentLocks(IzdContentLockedTable* aTable)
    : tclTable(aTable),
      tclCommitPadlock(zdCreate<TzdPadlock>(false, kzdsrLockRankTableCommit)),
      tclContentPortal(zdCreate<TzdInternalReadWritePortal>(kzdLockRankTableContent)),
      tclLinksPadlock(zdCreate<TzdPadlock>(false, kzdsrLockRankTableLinks)) {}

TzdServerTableContentLocks::~TzdServerTableContentLocks() {
  zdAssert(tclPendingUpgrade == nullptr && tclPendingHead == nullptr && tclGrantedHead == nullptr &&
               tclSnapshotHead == nullptr,
           kUnit);
}

bool TzdServerTableContentLocks::HasLinks() {
  TzdPadlockGuard guard(tclLinksPadlock.get());
  return tclPendingUpgrade != nullptr || tclPendingHead != nullptr || tclGrantedHead != nullptr ||
         tclSnapshotHead != nullptr;
}

// Every Free runs Leave, which takes the link out of the granted list, so the head changes on each
// round and the loop ends.
void TzdServerTableContentLocks::DropGrantedLinks() {
  TzdPadlockGuard guard(tclLinksPadlock.get());
  while (TLink* link = tclGrantedHead) {
    // The shared link an upgrade replaced stays in its own (outer) level,
    // out of this table's lists, until that level ends: it goes with the
    // table, or the level would reach a freed table at its commit.
    if (TLink* old = link->ttlConvertFrom) old->Free();
    link->Free();
  }
}

TzdServerTableContentLocks::TzdContentLockCounts TzdServerTableContentLocks::CheckLists() {
  TzdPadlockGuard guard(tclLinksPadlock.get());
  TzdContentLockCounts counts;
  for (TLink* link = tclGrantedHead; link != nullptr; link = link->ttlTableNext) {
    zdAssert(link->ttlTableAdded && link->ttlState == ttlsGranted && !link->ttlSnapshot, kUnit);
    zdAssert(link->ttlTransactionAdded && link->ttlTransactionLevelAdded, kUnit);
    if (link->ttlExclusive) counts.GrantedExclusive = true;
    ++counts.Granted;
  }
  // One exclusive and one shared link together would give Granted == 2 and fail here. Snapshot
  // links are not counted, as they may stand beside an exclusive one.
  zdAssert(!counts.GrantedExclusive || counts.Granted == 1, kUnit);
  for (TLink* link = tclPendingHead; link != nullptr; link = link->ttlTableNext) {
    zdAssert(link->ttlTableAdded && link->ttlState == ttlsPending && link->ttlConvertFrom == nullptr, kUnit);
    ++counts.Pending;
  }
  for (TLink* link = tclSnapshotHead; link != nullptr; link = link->ttlTableNext) {
    zdAssert(link->ttlTableAdded && link->ttlSnapshot && !link->ttlExclusive && link->ttlState == ttlsGranted,
             kUnit);
    ++counts.Snapshot;
  }
  if (TLink* upgrade = tclPendingUpgrade) {
    zdAssert(upgrade->ttlState == ttlsPendingUpgrade && upgrade->ttlConvertFrom != nullptr && upgrade->ttlExclusive,
             kUnit);
    // While an upgrade waits, its shared link stays in the granted list and goes on protecting
    // what the transaction has read.
    zdAssert(upgrade->ttlConvertFrom->ttlTableAdded && upgrade->ttlConvertFrom->ttlState == ttlsGranted, kUnit);
    counts.PendingUpgrade = true;
  }
  // Something waits only for a reason.
  zdAssert((counts.Pending == 0 && !counts.PendingUpgrade) || tclGrantedHead != nullptr, kUnit);
  return counts;
}

// Decides from the granted list alone and changes nothing but the reason. The answer holds only as
// long as the padlock is kept, so callers act on it before letting go.
TzdServerTableContentLocks::TEvaluation TzdServerTableContentLocks::Evaluate(TLink* aLink) {
  zdAssertLockHeld(tclLinksPadlock->HeldByThisThread(), kUnit);
  // A waiting link is evaluated again and again, so the text of an earlier conflict is dropped
  // before a new answer is formed.
  if (aLink->ttlReason != nullptr) aLink->ttlReason->Clear();
  if (tclGrantedHead == nullptr) return evGrant;
  TzdAbstractSession* mine = aLink->GetTransaction()->GetSession();
  const auto sameSession = [&](TLink* aHolder) {
    return mine != nullptr && aHolder->GetTransaction()->GetSession() == mine;
  };
  if (!aLink->ttlExclusive) {
    // Pending exclusive requests do not hold a reader back.
    TLink* holder = tclGrantedHead;
    // Looking at the head is enough: an exclusive link is alone in the list, so a shared head
    // means that all granted links are shared.
    if (!holder->ttlExclusive) return evGrant;
    Describe(aLink, holder, false);
    return sameSession(holder) ? evFail : evWait;
  }
  TLink* from = aLink->ttlConvertFrom;
  // Head and tail both being the old link means it is the only one. For a request that is no
  // upgrade, from is null and cannot match, as the list is not empty here.
  if (tclGrantedHead == from && tclGrantedTail == from) return evGrant;
  TLink* remembered = nullptr;
  int32_t holders = 0;
  // The whole list is walked, because a holder of the same session anywhere in it turns waiting
  // into failure. With the granted links from, A and B, where A and B belong to other sessions,
  // holders becomes 2, B is the one described and the conflict is marked as several.
  for (TLink* holder = tclGrantedHead; holder != nullptr; holder = holder->ttlTableNext) {
    if (holder == from) continue;
    if (sameSession(holder)) {
      Describe(aLink, holder, false);
      return evFail;
    }
    remembered = holder;
    ++holders;
  }
  Describe(aLink, remembered, holders > 1);
  return evWait;
}

void TzdServerTableContentLocks::Describe(TLink* aLink, TLink* aHolder, bool aSeveral) {
  if (aLink->ttlReason == nullptr || aHolder == nullptr) return;
  const char16_t* request = aLink->ttlExclusive ? u"exclusive" : u"shared";
  const std::u16string line =
      zdFormat(u"The requested %s content lock could not be granted due to a conflict with a %s content lock.",
               {request, aHolder->ttlExclusive ? u"exclusive" : u"shared"}) +
      zdCustomInfoTag(u"LockError.Type", u"transaction") + zdCustomInfoTag(u"LockError.Request", request);
  zdDescribeLockConflict(*aLink->ttlReason, line, aLink->GetTransaction()->GetSession(),
                         aHolder->GetTransaction()->GetSession(), aSeveral);
}

// Sorts a new link into one of the table's lists or the upgrade slot, or marks it failed and
// leaves it outside them all.
void TzdServerTableContentLocks::Place(TLink* aLink) {
  zdAssertLockHeld(tclLinksPadlock->HeldByThisThread(), kUnit);
  TzdServerTransaction* trans = aLink->GetTransaction();
  // An unnamed temporary table is left out of this shortcut: there a snapshot transaction takes
  // ordinary links and may also write.
  if (trans->IsSnapshot() && tclTable->cltTableScope() != tsTempUnnamed) {
    // A snapshot reads the past: nothing it does can be in anyone's way.
    zdAssert(!aLink->ttlExclusive && aLink->ttlConvertFrom == nullptr, kUnit);
    aLink->ttlSnapshot = true;
    aLink->ttlState = ttlsGranted;
    aLink->Register();
    aLink->JoinLevel(aLink->ttlTransactionLevel);
    zdListAppend<&TLink::ttlTableNext, &TLink::ttlTablePrev>(tclSnapshotHead, tclSnapshotTail, aLink);
    aLink->ttlTableAdded = true;
    return;
  }
  // An upgrade is neither registered nor put into its level's list while it waits, since the
  // shared link still holds the key. CompleteUpgrade does both once the grant is there.
  if (aLink->ttlConvertFrom != nullptr) {
    aLink->ttlState = ttlsPendingUpgrade;
    switch (Evaluate(aLink)) {
      case evGrant:
        aLink->ttlState = ttlsGranted;
        aLink->CompleteUpgrade();
        break;
      case evWait:
        zdAssert(tclPendingUpgrade == nullptr, kUnit);
        tclPendingUpgrade = aLink;
        aLink->ttlTableAdded = true;
        break;
      case evFail:
        aLink->ttlState = ttlsFailed;
        break;
    }
    return;
  }
  const TEvaluation evaluation = Evaluate(aLink);
  if (evaluation == evFail) {
    aLink->ttlState = ttlsFailed;
    return;
  }
  // Unlike an upgrade, a new link is registered and joins its level even if it has to wait. If the
  // wait fails, BeforeDestruction takes it out of both again.
  aLink->Register();
  aLink->JoinLevel(aLink->ttlTransactionLevel);
  if (evaluation == evGrant) {
    aLink->ttlState = ttlsGranted;
    AddGranted(aLink);
  } else {
    zdListAppend<&TLink::ttlTableNext, &TLink::ttlTablePrev>(tclPendingHead, tclPendingTail, aLink);
    aLink->ttlTableAdded = true;
  }
}

void TzdServerTableContentLocks::AddGranted(TLink* aLink) {
  zdAssertLockHeld(tclLinksPadlock->HeldByThisThread(), kUnit);
  zdListAppend<&TLink::ttlTableNext, &TLink::ttlTablePrev>(tclGrantedHead, tclGrantedTail, aLink);
  aLink->ttlTableAdded = true;
}

// Finds the list from the link's state, so the state must not be changed to granted before a
// pending link is unlinked. The snapshot test comes before the state test because snapshot links
// are granted too. A link in no list, such as a failed one or a shared link already replaced by
// its upgrade, is left as it is.
void TzdServerTableContentLocks::Unlink(TLink* aLink) {
  zdAssertLockHeld(tclLinksPadlock->HeldByThisThread(), kUnit);
  if (!aLink->ttlTableAdded) return;
  if (aLink == tclPendingUpgrade) {
    tclPendingUpgrade = nullptr;
  } else if (aLink->ttlSnapshot) {
    zdListUnlink<&TLink::ttlTableNext, &TLink::ttlTablePrev>(tclSnapshotHead, tclSnapshotTail, aLink);
  } else if (aLink->ttlState == ttlsGranted) {
    zdListUnlink<&TLink::ttlTableNext, &TLink::ttlTablePrev>(tclGrantedHead, tclGrantedTail, aLink);
  } else {
    zdListUnlink<&TLink::ttlTableNext, &TLink::ttlTablePrev>(tclPendingHead, tclPendingTail, aLink);
  }
  aLink->ttlTableAdded = false;
}

void TzdServerTableContentLocks::Leave(TLink* aLink) {
  zdAssertLockHeld(tclLinksPadlock->HeldByThisThread(), kUnit);
  Unlink(aLink);
  LetWaitingIn();
}

void TzdServerTableContentLocks::LetWaitingIn() {
  zdAssertLockHeld(tclLinksPadlock->HeldByThisThread(), kUnit);
  if (TLink* upgrade = tclPendingUpgrade) {
    const TEvaluation evaluation = Evaluate(upgrade);
    // The pending list is not looked at while the upgrade waits. An exclusive request there could
    // not get in anyway, as the upgrade's shared link is still granted.
    if (evaluation == evWait) return;
    Unlink(upgrade);
    if (evaluation == evGrant) {
      upgrade->Settle(ttlsGranted);
      upgrade->CompleteUpgrade();
    } else {
      upgrade->Settle(ttlsFailed);
    }
  }
  // Takes the queue strictly from its head. If an exclusive link leaves while shared A, shared B,
  // exclusive C and shared D from different sessions wait, A and B are granted, C has to wait for
  // them, and D stays queued behind C.
  while (TLink* head = tclPendingHead) {
    const TEvaluation evaluation = Evaluate(head);
    if (evaluation == evWait) return;
    Unlink(head);
    if (evaluation == evGrant) {
      // The state changes only after Unlink, which would otherwise look for the link in the
      // granted list. The event is signalled last, and the waiter still needs the padlock before
      // it can use the link.
      head->ttlState = ttlsGranted;
      AddGranted(head);
      head->Settle(ttlsGranted);
    } else {
      head->Settle(ttlsFailed);
    }
  }
}

// ---------------------------------------------------------------------------
// TzdContentLockHolder

TzdContentLockHolder::~TzdContentLockHolder() { Detach(); }

void TzdContentLockHolder::Attach(TLink* aLink) {
  zdAssert(clhLink == nullptr, kUnit);
  zdListAppend<&TzdContentLockHolder::clhNext, &TzdContentLockHolder::clhPrev>(aLink->ttlCursorsHead,
                                                                             aLink->ttlCursorsTail, this);
  clhLink = aLink;
}

void TzdContentLockHolder::Detach() {
  if (clhLink == nullptr) return;
  zdListUnlink<&TzdContentLockHolder::clhNext, &TzdContentLockHolder::clhPrev>(clhLink->ttlCursorsHead,
                                                                             clhLink->ttlCursorsTail, this);
  clhLink = nullptr;
}

// Tries the cheapest answer first: the portal without a transaction, then the link at hand, then
// the transaction's registered link, and only then a new request.
uint32_t TzdContentLockHolder::Begin(TzdServerTransaction* aTrans, TzdServerTableContentLocks& aTable,
                                     TzdShareMode aShareMode, bool aExclusive, bool aConditional,
                                     TzdLockFailureReason* aReason) {
  if (clhLink == nullptr && aTrans == nullptr) {
    if (aExclusive) return zdResultCode(10257);
    // An exclusive cursor is alone with the table: it reads without the
    // portal.
    if (aShareMode != smExclusive) aTable.GetContentPortal()->BeginRead();
    return 0;
  }
  // The key is looked up only where no link is held yet: a holder whose
  // link stands, the case of every write after the first one of a
  // transaction, does without it.
  std::u16string_view key;
  bool haveKey = false;
  if (clhLink == nullptr) {
    key = aTable.GetTable()->cltLinkKey();
    haveKey = true;
    if (TLink* found = aTrans->FindTableLink(key)) Attach(found);
  }
  if (TLink* link = clhLink) {
    TzdServerTransaction* trans = link->GetTransaction();
    if (const int32_t state = trans->CheckState(); state != 0) return zdResultCode(static_cast<uint32_t>(state));
    if (!aExclusive || link->ttlExclusive) return 0;
    if (link->ttlSnapshot) return zdResultCode(10763);
    // The cursor still works under a shared link of an outer level that was upgraded further in.
    // It changes over to the upgrade, and Detach has to come first because Attach accepts only a
    // free holder.
    if (TLink* upgrade = link->ttlConvertTo) {
      Detach();
      Attach(upgrade);
      return 0;
    }
    // This key is a view into the old link's buffer, and a granted upgrade may free that link. It
    // works because the new link copies the key in its constructor, before the old one can go, and
    // nothing reads the view afterwards.
    if (!haveKey) key = link->GetKey();
    return RequestLink(trans, aTable, key, true, aConditional, aReason, link);
  }
  if (const int32_t state = aTrans->CheckState(); state != 0) return zdResultCode(static_cast<uint32_t>(state));
  // Refused before a link exists, since Place asserts that a snapshot link is never exclusive.
  if (aExclusive && aTrans->IsSnapshot() && aTable.GetTable()->cltTableScope() != tsTempUnnamed) {
    return zdResultCode(10763);
  }
  return RequestLink(aTrans, aTable, key, aExclusive, aConditional, aReason, nullptr);
}

uint32_t TzdContentLockHolder::RequestLink(TzdServerTransaction* aTrans, TzdServerTableContentLocks& aTable,
                                           std::u16string_view aKey, bool aExclusive, bool aConditional,
                                           TzdLockFailureReason* aReason, TLink* aConvertFrom) {
  TzdServerTransactionLevel* current = aTrans->GetCurrentLevel();
  TzdServerTransactionLevel* deadlocked = nullptr;
  TLink* link = nullptr;
  {
    TzdPadlockGuard guard(aTable.GetLinksPadlock());
    if (aConvertFrom != nullptr) {
      // The link can change in place only when nobody shares the table and it belongs to the
      // current level. A link of level 1 with level 2 current gets a separate upgrade instead, so
      // the outer level keeps its shared link.
      if (aTable.tclGrantedHead == aConvertFrom && aTable.tclGrantedTail == aConvertFrom &&
          aConvertFrom->ttlTransactionLevel == current) {
        aConvertFrom->ttlExclusive = true;
        return 0;
      }
      // Two upgrades wait for each other's shared link: this one gives
      // way.
      if (aTable.tclPendingUpgrade != nullptr) deadlocked = aConvertFrom->ttlTransactionLevel;
    }
    if (deadlocked == nullptr) {
      link = TLink::Create(current, aReason, aConvertFrom, aExclusive, &aTable, aKey);
      const bool waiting = link->ttlState == ttlsPending || link->ttlState == ttlsPendingUpgrade;
      // Granted or refused at once (the common case): settled for good,
      // so the answer is given here without taking the padlock again.
      if (!waiting) return SettleRequest(link);
      // The event is made before the padlock is released, so a thread that settles the link finds
      // something to signal. A conditional request gets none and therefore does not sleep in
      // WaitFor.
      if (!aConditional) link->MakeEvent();
    }
  }
  if (deadlocked != nullptr) {
    // The rollback runs after the padlock was released. No upgrade link was created on this path,
    // so there is none to free.
    aTrans->RollbackDeadlocked(deadlocked);
    return zdResultCode(10255);
  }
  // The result is not used: a grant can still arrive between the end of the wait and the next
  // line, and SettleRequest goes by the state it finds under the padlock.
  link->WaitFor();
  TzdPadlockGuard guard(aTable.GetLinksPadlock());
  return SettleRequest(link);
}

uint32_t TzdContentLockHolder::SettleRequest(TLink* aLink) {
  zdAssertLockHeld(aLink->ttlTable->GetLinksPadlock()->HeldByThisThread(), kUnit);
  // The state decides, also when the grant came after the wait ended.
  if (aLink->ttlState != ttlsGranted) {
    // A link that timed out is still in its list or the upgrade slot. Freeing it under the same
    // hold of the padlock takes it out before anyone can grant it, and lets those queued behind it
    // be looked at. After a failed upgrade the holder keeps its shared link.
    aLink->Free();
    return zdResultCode(10249);
  }
  aLink->ttlEvent.reset();
  // The reason belongs to the caller and may not outlive the request, while the granted link
  // stays.
  aLink->ttlReason = nullptr;
  // After an upgrade on the same level, CompleteUpgrade has already moved this holder to the new
  // link. In the other cases the holder is free or still on an outer level's shared link.
  if (clhLink != aLink) {
    Detach();
    Attach(aLink);
  }
  return 0;
}

void TzdContentLockHolder::End(TzdServerTransaction* aTrans, TzdServerTableContentLocks& aTable,
                               TzdShareMode aShareMode) {
  // The condition mirrors the one under which Begin took the portal read, so the caller has to
  // pass the same share mode to both. A holder with a link took no portal read and has nothing to
  // end.
  if (clhLink == nullptr && aTrans == nullptr && aShareMode != smExclusive) aTable.GetContentPortal()->EndRead();
}
