// Transactions, block copies, snapshots and the flush list. The invariants
// they keep are listed at the top of zdsrBufferManager_Transaction.h.
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrBufferManager_Internal.h"
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"

namespace {

// The file's attributes that decide how a first copy is taken: exactly
// write-through moves the content into the copy.
bool MovesContentIntoCopy(const TzdBaseFile* aFile) {
  TzdFileAttributes a;
  if (aFile->fiAttributes.Has(zdfaTemporary)) a.Include(zdfaTemporary);
  if (aFile->fiAttributes.Has(zdfaMemTable)) a.Include(zdfaMemTable);
  if (aFile->fiAttributes.Has(zdfaTransWriteThrough)) a.Include(zdfaTransWriteThrough);
  return a == TzdFileAttributes{zdfaTransWriteThrough};
}

// A temporary file that does not back a memory table keeps no old content
// for snapshots.
bool KeepsSnapShots(const TzdBaseFile* aFile) {
  return !(aFile->fiAttributes.Has(zdfaTemporary) && !aFile->fiAttributes.Has(zdfaMemTable));
}

void AppendTransBlock(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aEntry) {
  zdsrListAppend<&TzdReadOnlyBlock::robTransNext, &TzdReadOnlyBlock::robTransPrev>(
      aTrans->btTransBlockListHead, aTrans->btTransBlockListTail, aEntry);
  ++aTrans->btBlockCount;
  aTrans->NoteHeld(aEntry->robFile, aEntry->robBlockNum);
}

void UnlinkTransBlock(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aEntry) {
  zdsrListUnlink<&TzdReadOnlyBlock::robTransNext, &TzdReadOnlyBlock::robTransPrev>(
      aTrans->btTransBlockListHead, aTrans->btTransBlockListTail, aEntry);
  --aTrans->btBlockCount;
  if (aTrans->btTransBlockListHead == nullptr) aTrans->ClearHeld();
}

// The file joins aTrans (at its innermost level) unless it is in it already.
void JoinFile(TzdBaseFile* aFile, TzdBaseTransaction* aTrans) {
  if (aTrans == nullptr) {
    zdAssertionFailure(u"Must have a transaction in order to modify a File.", kzdsrBufferManagerUnit, __LINE__);
  }
  if (aFile->fiTrans != aTrans) aTrans->AttachFile(aFile);
}

// Level 0 of a transaction.
TzdBaseTransactionLevel* OuterLevel(TzdBaseTransaction* aTrans) {
  TzdBaseTransactionLevel* level = aTrans->btTransLevelsTail;
  zdAssert(level != nullptr, kzdsrBufferManagerUnit);
  while (level->tlPrev != nullptr) level = level->tlPrev;
  return level;
}

// Gives a slot back. A refused release is the storage's corruption report;
// the slot is lost to this run at worst.
void ReleaseSlot(TzdBaseTempStorage* aStore, TzdBlockTmpNum aSlot, TzdBlockSizeAll aSize) noexcept {
  try {
    aStore->ReleaseBlock(aSlot, aSize);
  } catch (...) {
    // Reported by the storage; nothing to undo here.
  }
}

// The pending write of aEntry's block while it waits (aWrites is the file's
// writes then), or TzdPendingWrites::kNone.
size_t FindPending(const TzdReadOnlyBlock* aEntry, TzdPendingWrites*& aWrites) {
  aWrites = aEntry->robFile->fiPendingWrites.get();
  return aWrites != nullptr ? aWrites->Find(aEntry->robBlockNum) : TzdPendingWrites::kNone;
}

// The blocks a file keeps as spilled count among the blocks of its
// transaction and of level 0, as their copies did.
void CountSpilled(TzdBaseTransaction* aTrans, int32_t aDelta) {
  aTrans->btBlockCount = static_cast<uint32_t>(static_cast<int64_t>(aTrans->btBlockCount) + aDelta);
  OuterLevel(aTrans)->tlBlockCount += aDelta;
}

uint32_t UsedBlocksIn(TzdBaseFile* aFile, const void* aHeader) {
  return aFile->fiHeaderAccessFactory != nullptr ? aFile->fiHeaderAccessFactory->GetUsedBlocks(aHeader)
                                                 : aFile->fiUsedBlocks.load();
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseJournalEngine

TzdBaseJournalEngine::TzdBaseJournalEngine(const std::u16string& aFileName) : bjeFileName(aFileName) {}

void TzdBaseJournalEngine::Check(const std::u16string&, const std::u16string&) {
  zdAssertionFailure(u"The base journal engine replays no journals", kzdsrBufferManagerUnit, __LINE__);
}

void TzdBaseJournalEngine::KeepForRecovery() { bjeKeepForRecovery = true; }

// ---------------------------------------------------------------------------
// Rollback listeners

TzdRollbackListener::TzdRollbackListener(TOnRollback aOnRollback) : rlOnRollback(std::move(aOnRollback)) {}

TzdRollbackListener::~TzdRollbackListener() {
  // Without a level joined the buffer manager is not touched: it may be
  // gone already.
  if (rlBufferManager == nullptr) return;
  TzdBufferManagerGuard guard(rlBufferManager);
  for (TzdBaseTransaction* trans : rlJoined) {
    for (TzdBaseTransactionLevel* level = trans->btTransLevelsTail; level != nullptr; level = level->tlPrev) {
      std::erase(level->tlRollbackListeners, this);
    }
  }
  rlJoined.clear();
  rlBufferManager = nullptr;
}

void TzdRollbackListener::Join(TzdBaseTransaction* aTrans) {
  if (aTrans == nullptr) return;
  TzdBufferManagerGuard guard(aTrans->btBufferManager);
  TzdBaseTransactionLevel* level = aTrans->btTransLevelsTail;
  if (level == nullptr) return;
  std::vector<TzdRollbackListener*>& listeners = level->tlRollbackListeners;
  if (std::find(listeners.begin(), listeners.end(), this) != listeners.end()) return;
  zdAssert(rlBufferManager == nullptr || rlBufferManager == aTrans->btBufferManager, kzdsrBufferManagerUnit);
  listeners.push_back(this);
  rlBufferManager = aTrans->btBufferManager;
  if (std::find(rlJoined.begin(), rlJoined.end(), aTrans) == rlJoined.end()) rlJoined.push_back(aTrans);
}

// ---------------------------------------------------------------------------
// Levels

TzdBaseTransactionLevel::TzdBaseTransactionLevel(TzdBaseTransaction* aTransaction) : tlTransaction(aTransaction) {
  TzdBufferManagerGuard guard(aTransaction->btBufferManager);
  tlPrev = aTransaction->btTransLevelsTail;
  tlLevel = tlPrev != nullptr ? tlPrev->tlLevel + 1 : 0;
  if (tlPrev != nullptr) tlPrev->tlNext = this;
  aTransaction->btTransLevelsTail = this;
}

void TzdBaseTransactionLevel::BeforeDestruction() {
  TzdBufferManagerGuard guard(tlTransaction->btBufferManager);
  // A level that goes uncommitted takes its actions with it and tells its
  // listeners.
  tlCommitActions.clear();
  ReleaseRollbackListeners(true);
  zdAssert(tlModifiedBlocksHead == nullptr && tlBlockCount == 0, kzdsrBufferManagerUnit);
  zdAssert(tlLockCount == 0, kzdsrBufferManagerUnit);
  zdAssert(tlTransaction->btTransLevelsTail == this, kzdsrBufferManagerUnit);
  tlTransaction->btTransLevelsTail = tlPrev;
  if (tlPrev != nullptr) tlPrev->tlNext = nullptr;
  TzdObject::BeforeDestruction();
}

void TzdBaseTransactionLevel::AdoptRollbackListeners(TzdBaseTransactionLevel* aNested) {
  for (TzdRollbackListener* listener : aNested->tlRollbackListeners) {
    if (std::find(tlRollbackListeners.begin(), tlRollbackListeners.end(), listener) == tlRollbackListeners.end()) {
      tlRollbackListeners.push_back(listener);
    }
  }
  aNested->tlRollbackListeners.clear();
}

void TzdBaseTransactionLevel::ReleaseRollbackListeners(bool aRolledBack) {
  if (tlRollbackListeners.empty()) return;
  std::vector<TzdRollbackListener*> listeners;
  listeners.swap(tlRollbackListeners);
  for (TzdRollbackListener* listener : listeners) {
    bool elsewhere = false;
    for (TzdBaseTransactionLevel* level = tlTransaction->btTransLevelsTail; level != nullptr && !elsewhere;
         level = level->tlPrev) {
      const auto& others = level->tlRollbackListeners;
      elsewhere = std::find(others.begin(), others.end(), listener) != others.end();
    }
    if (!elsewhere) {
      std::erase(listener->rlJoined, tlTransaction);
      if (listener->rlJoined.empty()) listener->rlBufferManager = nullptr;
    }
  }
  if (!aRolledBack) return;
  for (TzdRollbackListener* listener : listeners) {
    try {
      listener->rlOnRollback(tlTransaction);
    } catch (...) {
      // A listener only drops what it keeps; the rollback stands.
    }
  }
}

void TzdBaseTransactionLevel::MarkCorrupted() {
  MarkFromHere(tlsCorrupted, &TzdBufferManager::bmTransCorruptedCount);
}

void TzdBaseTransactionLevel::MarkDeadlock() {
  MarkFromHere(tlsDeadlocked, &TzdBufferManager::bmTransDeadlockCount);
}

void TzdBaseTransactionLevel::MarkFromHere(TzdTransactionLevelState aState, int64_t TzdBufferManager::*aCounter) {
  TzdBufferManager* bm = tlTransaction->btBufferManager;
  TzdBufferManagerGuard guard(bm);
  if (!tlState.Has(aState)) ++(bm->*aCounter);
  for (TzdBaseTransactionLevel* level = this; level != nullptr; level = level->tlNext) level->tlState.Include(aState);
  tlTransaction->btLevelMarked.store(true, std::memory_order_release);
}

void TzdBaseTransactionLevel::MarkNoMoreNested() {
  TzdBufferManagerGuard guard(tlTransaction->btBufferManager);
  for (TzdBaseTransactionLevel* level = tlNext; level != nullptr; level = level->tlNext) {
    level->tlState.Include(tlsDeadlocked);
  }
  tlState.Include(tlsNoMoreNested);
  tlTransaction->btLevelMarked.store(true, std::memory_order_release);
}

bool TzdBaseTransactionLevel::StopNested() {
  TzdBufferManagerGuard guard(tlTransaction->btBufferManager);
  if (tlNestingCount > 0) {
    --tlNestingCount;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TzdBaseTransaction

TzdBaseTransaction::TzdBaseTransaction(TzdBufferManager* aBufferManager, void* aOwningSession, bool aSnapshot)
    : btBufferManager(aBufferManager), btOwningSession(aOwningSession), btSnapshotRequested(aSnapshot) {
  zdAssert(aBufferManager != nullptr, kzdsrBufferManagerUnit);
}

void TzdBaseTransaction::AfterConstruction() {
  TzdObject::AfterConstruction();
  TzdBufferManagerGuard guard(btBufferManager);
  if (btSnapshotRequested) {
    btSnapshotID = btBufferManager->AllocSnapShotID(this);
    btState.Include(tsSnapshot);
  }
  try {
    StartNested(false);
    btLSN = btBufferManager->GetNextLSN();
  } catch (...) {
    if (btSnapshotID >= 0) btBufferManager->ReleaseSnapShotID(btSnapshotID, this);
    btSnapshotID = -1;
    throw;
  }
}

void TzdBaseTransaction::BeforeDestruction() {
  TzdBufferManager* bm = btBufferManager;
  {
    TzdBufferManagerGuard guard(bm);
    // Levels left behind are rolled back: a transaction that goes without
    // a commit changes nothing.
    while (TzdBaseTransactionLevel* level = btTransLevelsTail) {
      if (level->tlModifiedBlocksHead != nullptr || (level->tlLevel == 0 && btTransBlockListHead != nullptr)) {
        bm->RollbackTransactionLevel(level);
      }
      level->tlLockCount = 0;
      level->Free();
    }
    while (btTransBlockListHead != nullptr) btTransBlockListHead->MakeClean();
    while (btTransFileListHead != nullptr) DetachFile(btTransFileListHead);
    while (btBlockSnapShotLinksHead != nullptr) btBlockSnapShotLinksHead->Free();
    while (btFileSnapShotLinksHead != nullptr) btFileSnapShotLinksHead->Free();
    if (btSnapshotID >= 0) bm->ReleaseSnapShotID(btSnapshotID, this);
    btSnapshotID = -1;
  }
  zdFreeAndNil(btJournal);
  TzdObject::BeforeDestruction();
}

TzdBaseTransactionLevel* TzdBaseTransaction::NewLevel() { return zdCreate<TzdBaseTransactionLevel>(this); }

void TzdBaseTransaction::Failed() { btFailed = true; }

void TzdBaseTransaction::StartNested(bool aForce) {
  TzdBufferManagerGuard guard(btBufferManager);
  if (!aForce && btTransLevelsTail != nullptr && btTransLevelsTail->tlState.Has(tlsNoMoreNested)) {
    ++btTransLevelsTail->tlNestingCount;
    return;
  }
  NewLevel();
}

void TzdBaseTransaction::Lock() {
  TzdBufferManagerGuard guard(btBufferManager);
  if (btTransLevelsTail != nullptr) ++btTransLevelsTail->tlLockCount;
}

void TzdBaseTransaction::Unlock() {
  TzdBufferManagerGuard guard(btBufferManager);
  if (btTransLevelsTail != nullptr) {
    zdAssert(btTransLevelsTail->tlLockCount > 0, kzdsrBufferManagerUnit);
    --btTransLevelsTail->tlLockCount;
  }
}

void TzdBaseTransaction::MarkCorrupted() {
  if (btTransLevelsTail != nullptr) btTransLevelsTail->MarkCorrupted();
}

void TzdBaseTransaction::MarkDeadlock() {
  if (btTransLevelsTail != nullptr) btTransLevelsTail->MarkDeadlock();
}

void TzdBaseTransaction::MarkNoMoreNested() {
  if (btTransLevelsTail != nullptr) btTransLevelsTail->MarkNoMoreNested();
}

int32_t TzdBaseTransaction::CheckState() {
  if (btFailed) return 15443;
  // Asked at every statement and first lock: a transaction no level of
  // which was ever marked answers without the buffer manager's lock. A
  // mark made meanwhile by another thread is seen as the lock would have
  // shown it a moment later.
  if (!btLevelMarked.load(std::memory_order_acquire)) return 0;
  TzdBufferManagerGuard guard(btBufferManager);
  if (btTransLevelsTail == nullptr) return 0;
  if (btTransLevelsTail->tlState.Has(tlsDeadlocked)) return 10255;
  if (btTransLevelsTail->tlState.Has(tlsCorrupted)) return 15443;
  return 0;
}

bool TzdBaseTransaction::GetNested() const {
  return btTransLevelsTail != nullptr && btTransLevelsTail->GetLevel() > 0;
}

bool TzdBaseTransaction::GetIsLocked() const {
  return btTransLevelsTail != nullptr && btTransLevelsTail->tlLockCount > 0 && btTransLevelsTail->tlNestingCount == 0;
}

void TzdBaseTransaction::SetJournal(TzdBaseJournalEngine* aJournal) {
  if (aJournal == btJournal) return;
  zdFree(btJournal);
  btJournal = aJournal;
}

TzdFileSnapShotLink* TzdBaseTransaction::FindFileSnapShotLink(TzdBaseFile* aFile) const {
  if (btSnapshotID < 0 || static_cast<size_t>(btSnapshotID) >= aFile->fiSnapShotLinks.size()) return nullptr;
  return aFile->fiSnapShotLinks[btSnapshotID];
}

void TzdBaseTransaction::AttachFile(TzdBaseFile* aFile) {
  zdAssert(aFile->fiTrans == nullptr, kzdsrBufferManagerUnit);
  aFile->fiTransLevel = btTransLevelsTail;
  aFile->fiTrans = this;
  zdsrListAppend<&TzdBaseFile::fiTransNext, &TzdBaseFile::fiTransPrev>(btTransFileListHead, btTransFileListTail,
                                                                       aFile);
  aFile->fiTransUsedBlocks = aFile->fiUsedBlocks.load();
}

void TzdBaseTransaction::DetachFile(TzdBaseFile* aFile) {
  zdAssert(aFile->fiTrans == this, kzdsrBufferManagerUnit);
  // Spilled blocks belong to the transaction changing the file.
  btBufferManager->ReleaseSpilled(aFile);
  zdsrListUnlink<&TzdBaseFile::fiTransNext, &TzdBaseFile::fiTransPrev>(btTransFileListHead, btTransFileListTail,
                                                                       aFile);
  aFile->fiTrans = nullptr;
  aFile->fiTransLevel = nullptr;
}

void TzdBaseTransaction::AddCommitAction(TzdBaseFile* aFile, std::function<void()> aAction) {
  TzdBufferManagerGuard guard(btBufferManager);
  zdAssert(btTransLevelsTail != nullptr, kzdsrBufferManagerUnit);
  btTransLevelsTail->tlCommitActions.push_back(TzdCommitAction{aFile, std::move(aAction)});
}

void TzdBaseTransaction::DropCommitActions(TzdBaseFile* aFile) {
  TzdBufferManagerGuard guard(btBufferManager);
  for (TzdBaseTransactionLevel* level = btTransLevelsTail; level != nullptr; level = level->tlPrev) {
    std::erase_if(level->tlCommitActions, [&](const TzdCommitAction& a) { return a.File == aFile; });
  }
}

// ---------------------------------------------------------------------------
// TzdBaseTransactionMgr

TzdBaseTransactionMgr::TzdBaseTransactionMgr(TzdBufferManager* aBufferManager)
    : btmPadlock(zdCreate<TzdPadlock>(false)), btmBufferManager(aBufferManager) {}

TzdBaseTransactionMgr::~TzdBaseTransactionMgr() { zdFree(btmPadlock); }

// ---------------------------------------------------------------------------
// TzdModifiedBlock

TzdModifiedBlock::TzdModifiedBlock(TzdReadOnlyBlock* aEntry)
    : TzdBlockObject(aEntry->GetBufferManager()), mbReadOnlyBlock(aEntry) {
  boBlockSize = aEntry->robFile->fiBlockSize;
}

TzdModifiedBlock* TzdModifiedBlock::Make(TzdReadOnlyBlock* aEntry, TzdBaseTransactionLevel* aLevel) {
  TzdBufferManager* bm = aEntry->GetBufferManager();
  TzdBaseFile* file = aEntry->robFile;
  TzdModifiedBlock* prev = aEntry->robBlockListTail;
  bool discarded = false;
  bool move = false;
  TzdCacheBlock* content = nullptr;
  if (prev != nullptr) {
    discarded = prev->mbDiscarded;
    if (!discarded) {
      zdAssert(prev->boCacheBlock != nullptr, kzdsrBufferManagerUnit);
      content = zdCreate<TzdCacheBlock>(bm->TempStoreOf(file), *prev->boCacheBlock);
    }
  } else {
    discarded = aEntry->robNew;
    if (!discarded) {
      bm->WaitWhileLoading(aEntry);
      if (aEntry->GetCacheBlock() == nullptr) aEntry->CacheBlockNeeded();
      zdAssert(aEntry->GetCacheBlock() != nullptr, kzdsrBufferManagerUnit);
      // A held pointer must not see the transaction's changes: the content
      // moves only when nobody holds it.
      move = MovesContentIntoCopy(file) && !aEntry->IsReferenced();
      if (!move) content = zdCreate<TzdCacheBlock>(bm->TempStoreOf(file), *aEntry->GetCacheBlock());
    }
  }
  TzdModifiedBlock* copy = nullptr;
  try {
    copy = zdCreate<TzdModifiedBlock>(aEntry);
  } catch (...) {
    zdFree(content);
    throw;
  }
  if (move) content = aEntry->DetachCacheBlock();
  copy->mbDiscarded = discarded;
  copy->mbPrev = prev;
  aEntry->robBlockListTail = copy;
  copy->JoinLevel(aLevel);
  if (content != nullptr) {
    content->cbWriteProtected = true;
    copy->AttachCacheBlock(content, false);
  }
  return copy;
}

void TzdModifiedBlock::JoinLevel(TzdBaseTransactionLevel* aLevel) {
  mbTransLevel = aLevel;
  zdsrListAppend<&TzdModifiedBlock::mbTransLevelNext, &TzdModifiedBlock::mbTransLevelPrev>(
      aLevel->tlModifiedBlocksHead, aLevel->tlModifiedBlocksTail, this);
  ++aLevel->tlBlockCount;
}

void TzdModifiedBlock::LeaveLevel() {
  TzdBaseTransactionLevel* level = mbTransLevel;
  if (level == nullptr) return;
  zdsrListUnlink<&TzdModifiedBlock::mbTransLevelNext, &TzdModifiedBlock::mbTransLevelPrev>(
      level->tlModifiedBlocksHead, level->tlModifiedBlocksTail, this);
  --level->tlBlockCount;
  mbTransLevel = nullptr;
}

void TzdModifiedBlock::BeforeDestruction() {
  LeaveLevel();
  TzdReadOnlyBlock* entry = mbReadOnlyBlock;
  if (entry->robBlockListTail == this) {
    entry->robBlockListTail = mbPrev;
  } else {
    for (TzdModifiedBlock* newer = entry->robBlockListTail; newer != nullptr; newer = newer->mbPrev) {
      if (newer->mbPrev == this) {
        newer->mbPrev = mbPrev;
        break;
      }
    }
  }
  mbPrev = nullptr;
  TzdBlockObject::BeforeDestruction();
}

void TzdModifiedBlock::ValidateContent(const void* aBlock) { mbReadOnlyBlock->ValidateContent(aBlock); }

TzdEvictResult TzdModifiedBlock::CheckedEvict(bool aForce) {
  TzdReadOnlyBlock* entry = mbReadOnlyBlock;
  if (entry->IsReferenced() || boCacheBlock == nullptr) return erNone;
  TzdBufferManager* bm = boBufferManager;
  const bool leavesMemory = boCacheBlock->GetState() == cbsAllocated || !bm->GetUseAllocated() ||
                            (aForce && bm->PhysicalEmergency());
  if (leavesMemory && entry->robFile->fiAttributes.Has(zdfaTransWriteThrough) && entry->robBlockListTail == this &&
      TzdCacheCaller::IsFor(entry->robTrans)) {
    TzdBaseTransaction* trans = entry->robTrans;
    TzdBaseTransactionLevel* innermost = trans->btTransLevelsTail;
    if (innermost->tlLevel > 0 || innermost->tlNestingCount > 0) {
      trans->btWriteThroughCommit = true;
    } else {
      // The transaction's changes go to the file instead of the temporary
      // storage; this copy and many others go with them.
      bm->CommitTransaction(trans, nullptr, true);
      return erMany;
    }
  }
  // The header is checked before the content leaves memory: a commit checks
  // only the copies it finds in memory, and a spilled copy changes only
  // once it is read back. A copy that fails the check stays, for the
  // commit to report.
  if (!mbDiscarded && boCacheBlock->GetState() == cbsMapped) {
    try {
      ValidateContent(boCacheBlock->GetAddress());
    } catch (const EzdBaseException&) {
      return erNone;
    }
  }
  if (!Evict(aForce)) return erNone;
  // Spilled, the copy may leave the cache with its entry (this is freed).
  bm->StubSpilledCopy(this);
  return erThis;
}

void* TzdModifiedBlock::mbGetBlock(bool aDirty) {
  if (mbDiscarded) {
    if (!aDirty) return const_cast<void*>(zdMMZeroBlock());
    TzdBaseFile* file = mbReadOnlyBlock->robFile;
    if (boCacheBlock == nullptr) {
      AttachCacheBlock(zdCreate<TzdCacheBlock>(boBufferManager->TempStoreOf(file), file->fiBlockSize), false);
    }
    void* block = MapCounted();
    std::memset(block, 0, boCacheBlock->GetBytes());
    boCacheBlock->cbWriteProtected = false;
    mbDiscarded = false;
    return block;
  }
  zdAssert(boCacheBlock != nullptr, kzdsrBufferManagerUnit);
  boCacheBlock->cbWriteProtected = false;
  return MapCounted();
}

void TzdModifiedBlock::Discard() {
  // An empty content has no memory: nothing stale is validated, committed
  // or written for it.
  mbDiscarded = true;
  FreeCacheBlock(false);
}

void TzdModifiedBlock::DecreaseTransLevel() {
  TzdBaseTransactionLevel* outer = mbTransLevel->tlPrev;
  zdAssert(outer != nullptr, kzdsrBufferManagerUnit);
  LeaveLevel();
  JoinLevel(outer);
}

// ---------------------------------------------------------------------------
// Snapshot copies and links

TzdBlockSnapShot::TzdBlockSnapShot(TzdReadOnlyBlock* aEntry)
    : TzdBlockObject(aEntry->GetBufferManager()), bssReadOnlyBlock(aEntry) {
  boBlockSize = aEntry->robFile->fiBlockSize;
}

TzdBlockSnapShot* TzdBlockSnapShot::Make(TzdReadOnlyBlock* aEntry) {
  TzdBufferManager* bm = aEntry->GetBufferManager();
  bm->WaitWhileLoading(aEntry);
  if (aEntry->GetCacheBlock() == nullptr) aEntry->CacheBlockNeeded();
  zdAssert(aEntry->GetCacheBlock() != nullptr, kzdsrBufferManagerUnit);
  TzdEntrySnapShots& lists = aEntry->SnapShotsMade();
  TzdBlockSnapShot* snap = nullptr;
  try {
    snap = zdCreate<TzdBlockSnapShot>(aEntry);
  } catch (...) {
    aEntry->DropSnapShotsWhenEmpty();
    throw;
  }
  snap->AttachCacheBlock(aEntry->DetachCacheBlock(), false);
  zdsrListAppend<&TzdBlockSnapShot::bssBlockNext, &TzdBlockSnapShot::bssBlockPrev>(lists.BlockHead, lists.BlockTail,
                                                                                   snap);
  if (int32_t* counter = aEntry->robFile->fiSnapshotBlockCount) std::atomic_ref<int32_t>(*counter).fetch_add(1);
  return snap;
}

void TzdBlockSnapShot::BeforeDestruction() {
  TzdReadOnlyBlock* entry = bssReadOnlyBlock;
  zdsrListUnlink<&TzdBlockSnapShot::bssBlockNext, &TzdBlockSnapShot::bssBlockPrev>(
      entry->robSnapShots->BlockHead, entry->robSnapShots->BlockTail, this);
  entry->DropSnapShotsWhenEmpty();
  if (int32_t* counter = entry->robFile->fiSnapshotBlockCount) std::atomic_ref<int32_t>(*counter).fetch_sub(1);
  TzdBlockObject::BeforeDestruction();
}

void TzdBlockSnapShot::ValidateContent(const void* aBlock) { bssReadOnlyBlock->ValidateContent(aBlock); }

TzdEvictResult TzdBlockSnapShot::CheckedEvict(bool aForce) {
  if (bssReadOnlyBlock->IsReferenced()) return erNone;
  return Evict(aForce) ? erThis : erNone;
}

void* TzdBlockSnapShot::GetContent() { return MapCounted(); }

TzdEntrySnapShots& TzdReadOnlyBlock::SnapShotsMade() {
  if (robSnapShots == nullptr) robSnapShots = std::make_unique<TzdEntrySnapShots>();
  return *robSnapShots;
}

void TzdReadOnlyBlock::DropSnapShotsWhenEmpty() {
  if (robSnapShots != nullptr && robSnapShots->LinkHead == nullptr && robSnapShots->BlockHead == nullptr) {
    robSnapShots.reset();
  }
}

TzdBlockSnapShotLink* TzdReadOnlyBlock::SnapShotLinkOf(const TzdBaseTransaction* aTrans) const {
  for (TzdBlockSnapShotLink* link = SnapShotLinkHead(); link != nullptr; link = link->bsslBlockNext) {
    if (link->bsslTrans == aTrans) return link;
  }
  return nullptr;
}

TzdBlockSnapShotLink::TzdBlockSnapShotLink(TzdBlockSnapShot* aCopy, TzdReadOnlyBlock* aEntry,
                                           TzdBaseTransaction* aTrans)
    : bsslBlockSnapShot(aCopy), bsslBlock(aEntry), bsslTrans(aTrans) {
  zdAssert(aTrans->btSnapshotID >= 0, kzdsrBufferManagerUnit);
  zdAssert(aEntry->SnapShotLinkOf(aTrans) == nullptr, kzdsrBufferManagerUnit);
  // The entry has a snapshot copy (aCopy), hence its lists.
  TzdEntrySnapShots& lists = aEntry->SnapShotsMade();
  zdsrListAppend<&TzdBlockSnapShotLink::bsslBlockNext, &TzdBlockSnapShotLink::bsslBlockPrev>(lists.LinkHead,
                                                                                             lists.LinkTail, this);
  zdsrListAppend<&TzdBlockSnapShotLink::bsslTransNext, &TzdBlockSnapShotLink::bsslTransPrev>(
      aTrans->btBlockSnapShotLinksHead, aTrans->btBlockSnapShotLinksTail, this);
  ++aCopy->bssLinkRefCount;
}

void TzdBlockSnapShotLink::BeforeDestruction() {
  TzdReadOnlyBlock* entry = bsslBlock;
  zdAssert(entry->SnapShotLinkOf(bsslTrans) == this, kzdsrBufferManagerUnit);
  zdsrListUnlink<&TzdBlockSnapShotLink::bsslBlockNext, &TzdBlockSnapShotLink::bsslBlockPrev>(
      entry->robSnapShots->LinkHead, entry->robSnapShots->LinkTail, this);
  zdsrListUnlink<&TzdBlockSnapShotLink::bsslTransNext, &TzdBlockSnapShotLink::bsslTransPrev>(
      bsslTrans->btBlockSnapShotLinksHead, bsslTrans->btBlockSnapShotLinksTail, this);
  if (--bsslBlockSnapShot->bssLinkRefCount == 0) bsslBlockSnapShot->Free();
  entry->DropSnapShotsWhenEmpty();
  bsslBlockSnapShot = nullptr;
  TzdObject::BeforeDestruction();
}

TzdFileSnapShotLink::TzdFileSnapShotLink(TzdBaseFile* aFile, TzdBaseTransaction* aTrans)
    : fsslFile(aFile), fsslTrans(aTrans) {
  const int32_t id = aTrans->btSnapshotID;
  zdAssert(id >= 0, kzdsrBufferManagerUnit);
  if (aFile->fiSnapShotFlags.size() <= static_cast<size_t>(id / 8)) aFile->fiSnapShotFlags.resize(id / 8 + 1, 0);
  if (aFile->fiSnapShotLinks.size() <= static_cast<size_t>(id)) aFile->fiSnapShotLinks.resize(id + 1, nullptr);
  zdAssert((aFile->fiSnapShotFlags[id / 8] & (1u << (id % 8))) == 0, kzdsrBufferManagerUnit);
  zdAssert(aFile->fiSnapShotLinks[id] == nullptr, kzdsrBufferManagerUnit);
  fsslFileCounter = ++aFile->fiSnapShotCounter;
  zdsrListAppend<&TzdFileSnapShotLink::fsslFileNext, &TzdFileSnapShotLink::fsslFilePrev>(
      aFile->fiSnapShotLinkHead, aFile->fiSnapShotLinkTail, this);
  aFile->fiSnapShotFlags[id / 8] = static_cast<uint8_t>(aFile->fiSnapShotFlags[id / 8] | (1u << (id % 8)));
  aFile->fiSnapShotLinks[id] = this;
  fsslUsedBlocks = aFile->fiUsedBlocks;
  zdsrListAppend<&TzdFileSnapShotLink::fsslTransNext, &TzdFileSnapShotLink::fsslTransPrev>(
      aTrans->btFileSnapShotLinksHead, aTrans->btFileSnapShotLinksTail, this);
}

void TzdFileSnapShotLink::BeforeDestruction() {
  TzdBaseFile* file = fsslFile;
  const int32_t id = fsslTrans->btSnapshotID;
  ++file->fiSnapShotCounter;
  file->fiSnapShotFlags[id / 8] = static_cast<uint8_t>(file->fiSnapShotFlags[id / 8] & ~(1u << (id % 8)));
  file->fiSnapShotLinks[id] = nullptr;
  zdsrListUnlink<&TzdFileSnapShotLink::fsslFileNext, &TzdFileSnapShotLink::fsslFilePrev>(
      file->fiSnapShotLinkHead, file->fiSnapShotLinkTail, this);
  zdsrListUnlink<&TzdFileSnapShotLink::fsslTransNext, &TzdFileSnapShotLink::fsslTransPrev>(
      fsslTrans->btFileSnapShotLinksHead, fsslTrans->btFileSnapShotLinksTail, this);
  TzdObject::BeforeDestruction();
}

void TzdBufferManager::FreeFileSnapShotLinks(TzdBaseFile* aFile) {
  TzdBufferManagerGuard guard(this);
  while (aFile->fiSnapShotLinkHead != nullptr) aFile->fiSnapShotLinkHead->Free();
}

// ---------------------------------------------------------------------------
// Entries in transactions

bool TzdReadOnlyBlock::MakeDirty(TzdBaseTransaction* aTrans, TzdBlockNumber* aMisplaced) {
  if (aTrans == nullptr) zdAssertionFailure(u"Must have a transaction in order to modify a Block.", kzdsrBufferManagerUnit, __LINE__);
  TzdBufferManager* bm = boBufferManager;
  TzdBufferManagerGuard guard(bm);
  zdAssert(robTrans == nullptr || robTrans == aTrans, kzdsrBufferManagerUnit);
  // The transaction must read its own copy from now on.
  Unpublish();
  TzdBaseTransactionLevel* level = aTrans->btTransLevelsTail;
  zdAssert(level != nullptr, kzdsrBufferManagerUnit);
  if (robBlockListTail != nullptr) {
    // Copy on write: each level changes a copy of its own.
    if (robBlockListTail->mbTransLevel->GetLevel() < level->GetLevel()) TzdModifiedBlock::Make(this, level);
    return true;
  }
  // The content is read before anything changes (the lock may be left).
  if (!robNew) {
    bm->WaitWhileLoading(this);
    if (boCacheBlock == nullptr && !LoadCacheBlock(aMisplaced)) return false;
  }
  zdAssert(robTrans == nullptr && robBlockListTail == nullptr, kzdsrBufferManagerUnit);
  TzdModifiedBlock* copy = TzdModifiedBlock::Make(this, level);
  void* block = nullptr;
  try {
    block = copy->mbGetBlock(true);
  } catch (...) {
    copy->Free();
    throw;
  }
  JoinFile(robFile, aTrans);
  robTrans = aTrans;
  AppendTransBlock(aTrans, this);
  zdSetBlockLSN(block, aTrans->btLSN);
  return true;
}

void TzdReadOnlyBlock::MakeClean() {
  TzdBufferManagerGuard guard(boBufferManager);
  while (robBlockListTail != nullptr) robBlockListTail->Free();
  if (robTrans != nullptr) {
    UnlinkTransBlock(robTrans, this);
    robTrans = nullptr;
  }
}

bool TzdReadOnlyBlock::Commit(bool aForce, bool aIsWTCommit) {
  TzdBufferManager* bm = boBufferManager;
  TzdBufferManagerGuard guard(bm);
  TzdModifiedBlock* copy = robBlockListTail;
  zdAssert(copy != nullptr && robTrans != nullptr, kzdsrBufferManagerUnit);
  TzdBaseTransaction* trans = robTrans;
  if (!aForce && copy->mbTransLevel != trans->btTransLevelsTail) return false;

  if (TzdModifiedBlock* prev = copy->mbPrev) {
    if (prev->mbTransLevel == copy->mbTransLevel->tlPrev) {
      // Merge into the next outer level's copy.
      TzdCacheBlock* content = copy->DetachCacheBlock();
      const bool discarded = copy->mbDiscarded;
      copy->Free();
      prev->FreeCacheBlock(false);
      if (content != nullptr) prev->AttachCacheBlock(content, false);
      prev->mbDiscarded = discarded;
    } else {
      copy->DecreaseTransLevel();
    }
    return false;
  }
  if (copy->mbTransLevel->tlLevel > 0) {
    copy->DecreaseTransLevel();
    return false;
  }

  // Level 0: the copy becomes the committed content.
  TzdBaseFile* file = robFile;
  if (!robNew) {
    if (robSnapShotCounter < file->fiSnapShotCounter) {
      if (KeepsSnapShots(file)) {
        // Every snapshot that looked at the file since this entry was last
        // committed keeps the content it could see.
        TzdBlockSnapShot* snap = nullptr;
        for (TzdFileSnapShotLink* link = file->fiSnapShotLinkTail;
             link != nullptr && link->fsslFileCounter > robSnapShotCounter; link = link->fsslFilePrev) {
          if (snap == nullptr) snap = TzdBlockSnapShot::Make(this);
          zdCreate<TzdBlockSnapShotLink>(snap, this, link->fsslTrans);
        }
      }
      robSnapShotCounter = file->fiSnapShotCounter;
    } else {
      robLastLSN = 0;
    }
  }

  const bool discarded = copy->mbDiscarded;
  if (aIsWTCommit && IsReferenced()) {
    // The entry is in use: it receives a copy of the content (its holders
    // keep reading the old one), the transaction keeps its copy.
    if (!discarded && copy->GetCacheBlock() != nullptr) {
      auto* content = zdCreate<TzdCacheBlock>(bm->TempStoreOf(file), *copy->GetCacheBlock());
      FreeCacheBlock(false);
      AttachCacheBlock(content, false);
    }
  } else {
    TzdCacheBlock* content = copy->DetachCacheBlock();
    copy->Free();
    FreeCacheBlock(false);
    if (content != nullptr) AttachCacheBlock(content, false);
    UnlinkTransBlock(trans, this);
    robTrans = nullptr;
  }

  if (boCacheBlock != nullptr) {
    boCacheBlock->cbWriteProtected = true;
    // A content in the temporary storage waits there for the flush, which
    // reads it back: it was checked when it was spilled. Block 0's copy is
    // in memory (SettleForCommit).
    if (boCacheBlock->GetState() != cbsStored) {
      void* content = boCacheBlock->GetBlock();
      UpdateBlockList(false);
      ValidateContent(content);
      if (robBlockNum == 0) file->fiUsedBlocks = UsedBlocksIn(file, content);
    }
    // Nothing without content is queued: the free lists in block 0 say
    // that the block is free, and the file keeps its old bytes. A pending
    // write that stands for the block writes the new content.
    if (!file->IsTemporary() && !bm->PendingWriteStandsFor(this)) file->WriteBlock(this);
    if (!discarded) robNew = false;
  } else {
    zdAssert(discarded, kzdsrBufferManagerUnit);
    robNew = true;
  }
  return true;
}

void TzdReadOnlyBlock::Rollback() {
  zdAssert(robTrans != nullptr, kzdsrBufferManagerUnit);
  RollbackTransLevel(robTrans->btTransLevelsTail);
}

void TzdReadOnlyBlock::RollbackTransLevel(TzdBaseTransactionLevel* aTransLevel) {
  TzdBufferManager* bm = boBufferManager;
  TzdBufferManagerGuard guard(bm);
  TzdModifiedBlock* copy = robBlockListTail;
  zdAssert(copy != nullptr && robTrans != nullptr, kzdsrBufferManagerUnit);
  if (copy->mbTransLevel != aTransLevel) return;
  TzdBaseTransaction* trans = robTrans;
  copy->Free();
  const bool leaves = robBlockListTail == nullptr;
  if (leaves) {
    UnlinkTransBlock(trans, this);
    robTrans = nullptr;
  }
  if (robBlockNum == 0 && robFile->fiTrans == trans && !trans->IsSnapshot()) {
    robFile->fiTransUsedBlocks = robBlockListTail != nullptr
                                     ? UsedBlocksIn(robFile, robBlockListTail->mbGetBlock(false))
                                     : robFile->fiUsedBlocks.load();
  }
  // A block that never reached the file leaves the cache.
  if (leaves && robNew) bm->DropIfUnused(this);
}

// ---------------------------------------------------------------------------
// Commit and rollback of a transaction

void TzdBufferManager::CommitTransaction(TzdBaseTransaction* aTrans, TzdFlushList* aFlushList, bool aIsWTCommit) {
  if (aTrans == nullptr) return;
  TzdCacheCaller caller(aTrans);
  TzdBufferManagerGuard guard(this);
  TzdBaseTransactionLevel* level = aTrans->btTransLevelsTail;
  zdAssert(level != nullptr, kzdsrBufferManagerUnit);
  if (level->tlLevel > 0) {
    if (!aIsWTCommit) {
      ++bmTransNestedCommitCount;
      while (TzdModifiedBlock* copy = level->tlModifiedBlocksHead) {
        TzdReadOnlyBlock* entry = copy->mbReadOnlyBlock;
        zdAssert(entry->robBlockListTail == copy, kzdsrBufferManagerUnit);
        entry->Commit(false, false);
        zdAssert(level->tlModifiedBlocksHead != copy, kzdsrBufferManagerUnit);
      }
      for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
        if (f->fiTransLevel == level) f->fiTransLevel = level->tlPrev;
      }
      auto& outer = level->tlPrev->tlCommitActions;
      outer.insert(outer.end(), std::make_move_iterator(level->tlCommitActions.begin()),
                   std::make_move_iterator(level->tlCommitActions.end()));
      level->tlCommitActions.clear();
      level->tlPrev->AdoptRollbackListeners(level);
    }
  } else {
    CommitLevelZero(aTrans, aFlushList, aIsWTCommit);
  }
  // The commit stands: a spill that fails now is not its failure.
  RemoveExcessQuietly(true, true);
}

void TzdBufferManager::PropagateSnapShots(TzdBaseTransaction* aTrans) {
  std::vector<uint8_t> united(bmSnapShotFlags.size(), 0);
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
    const size_t n = std::min(united.size(), f->fiSnapShotFlags.size());
    for (size_t i = 0; i < n; ++i) united[i] = static_cast<uint8_t>(united[i] | f->fiSnapShotFlags[i]);
  }
  while (!united.empty() && united.back() == 0) united.pop_back();
  if (united.empty()) return;
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
    if (f->fiSnapShotFlags.size() < united.size()) f->fiSnapShotFlags.resize(united.size(), 0);
    for (size_t i = 0; i < united.size(); ++i) {
      const uint8_t lacking = static_cast<uint8_t>(united[i] & ~f->fiSnapShotFlags[i]);
      for (int bit = 0; bit < 8; ++bit) {
        if ((lacking & (1u << bit)) == 0) continue;
        const size_t id = i * 8 + bit;
        zdAssert(id < bmSnapShotTrans.size() && bmSnapShotTrans[id] != nullptr, kzdsrBufferManagerUnit);
        zdCreate<TzdFileSnapShotLink>(f, bmSnapShotTrans[id]);
      }
    }
  }
}

void TzdBufferManager::SettleForCommit(TzdBaseTransaction* aTrans, bool aNeedBeforeImages) {
  // Waits and loads leave the lock: start over after each until a full
  // round finds nothing to do.
  for (bool again = true; again;) {
    again = false;
    for (TzdReadOnlyBlock* e = aTrans->btTransBlockListHead; e != nullptr; e = e->robTransNext) {
      if (e->robLoading != nullptr) {
        WaitWhileLoading(e);
        again = true;
        break;
      }
      TzdBaseFile* f = e->robFile;
      const bool needsCommitted =
          !e->robNew && e->GetCacheBlock() == nullptr &&
          ((aNeedBeforeImages && !f->IsTemporary()) ||
           (KeepsSnapShots(f) && f->fiSnapShotLinkTail != nullptr &&
            f->fiSnapShotLinkTail->fsslFileCounter > e->robSnapShotCounter));
      if (needsCommitted) {
        e->CacheBlockNeeded();
        again = true;
        break;
      }
    }
  }
  for (TzdReadOnlyBlock* e = aTrans->btTransBlockListHead; e != nullptr; e = e->robTransNext) {
    TzdModifiedBlock* copy = e->robBlockListTail;
    const TzdCacheBlock* content = copy->GetCacheBlock();
    if (copy->mbDiscarded || content == nullptr) continue;
    // A spilled copy was checked when it left memory and stays where it is
    // (reading every one back would take the whole transaction into
    // memory), except block 0, whose used-block count the commit reads.
    if (content->GetState() == cbsStored && e->robBlockNum != 0) continue;
    copy->ValidateContent(copy->MapCounted());
  }
}

namespace {

// The copy of a block changed in a transaction holds the committed content
// apart from the LSN its change stamped. Only contents at hand are
// compared: one that would have to be read back (from the file or the
// temporary storage) counts as changed.
bool HoldsCommittedContent(const TzdReadOnlyBlock* aEntry) {
  if (aEntry->robNew || aEntry->robLoading != nullptr) return false;
  const TzdModifiedBlock* copy = aEntry->robBlockListTail;
  if (copy == nullptr || copy->mbDiscarded || copy->mbPrev != nullptr) return false;
  const TzdCacheBlock* now = copy->GetCacheBlock();
  const TzdCacheBlock* was = aEntry->GetCacheBlock();
  if (now == nullptr || was == nullptr || now->GetState() != cbsMapped || was->GetState() != cbsMapped ||
      now->GetBytes() != was->GetBytes()) {
    return false;
  }
  const auto* a = static_cast<const uint8_t*>(now->GetAddress());
  const auto* b = static_cast<const uint8_t*>(was->GetAddress());
  return std::memcmp(a, b, kzdBlockLSNOffset) == 0 &&
         std::memcmp(a + kzdBlockCommonHeaderSize, b + kzdBlockCommonHeaderSize,
                     now->GetBytes() - kzdBlockCommonHeaderSize) == 0;
}

}  // namespace

void TzdBufferManager::DropUnchangedBlocks(TzdBaseTransaction* aTrans) {
  std::vector<TzdBaseFile*> changed;
  TzdReadOnlyBlock* next = nullptr;
  for (TzdReadOnlyBlock* e = aTrans->btTransBlockListHead; e != nullptr; e = next) {
    next = e->robTransNext;
    TzdBaseFile* f = e->robFile;
    if (f->IsTemporary()) continue;
    if (!HoldsCommittedContent(e)) {
      if (std::find(changed.begin(), changed.end(), f) == changed.end()) changed.push_back(f);
    } else if (e->robBlockNum != 0) {
      e->MakeClean();
    }
  }
  // A file of which nothing changed leaves the commit whole, block 0 too.
  TzdBaseFile* nextFile = nullptr;
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = nextFile) {
    nextFile = f->fiTransNext;
    if (f->IsTemporary() || f->fiSpilled.GetCount() > 0 ||
        std::find(changed.begin(), changed.end(), f) != changed.end()) {
      continue;
    }
    TzdReadOnlyBlock* zero = FindEntryLocked(f, 0);
    if (zero != nullptr && zero->DirtiedForTrans(aTrans)) zero->MakeClean();
    aTrans->DetachFile(f);
  }
}

void TzdBufferManager::CommitLevelZero(TzdBaseTransaction* aTrans, TzdFlushList* aFlushList, bool aIsWTCommit) {
  if (!aTrans->IsSnapshot()) ++bmTransCommitCount;

  // A write-through commit leaves the transaction's copies in place: the
  // spilled blocks get theirs again (they are few, the copies of a
  // write-through file never spill).
  if (aIsWTCommit) {
    for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
      for (const TzdSpilledBlocks::TRecord& r : f->fiSpilled.Records()) RebuildSpilled(f, r.Block);
    }
  }

  // A block fetched for change and left as it was (its copy differs from
  // the committed content in the LSN its change stamped only, a header
  // block most often) leaves the commit: it is neither journalled nor
  // written. Block 0 stays whenever anything else of its file changed: its
  // LSN is the file's, which no LSN in the file may pass (the next open
  // counts on from the greatest of them).
  if (!aIsWTCommit) DropUnchangedBlocks(aTrans);

  // Block 0 of every changed file joins the transaction first, so that the
  // journal covers its new LSN like every other block.
  int32_t files = 0;
  bool durable = false;
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
    ++files;
    if (f->IsTemporary()) continue;
    durable = true;
    TzdReadOnlyBlock* zero = GetOrCreateEntry(f, 0);
    if (!zero->DirtiedForTrans(aTrans)) zero->MakeDirty(aTrans);
  }

  // After a failed write or sync only a restart may touch the files: the
  // commit is refused before its journal is written (a journal written now
  // could stand in the way of the recovery of the one that failed).
  if (durable && zdGetFatalError()) zdRaiseFatalError();

  if (bmActiveSnapShotCount > 0 && files > 1) PropagateSnapShots(aTrans);

  if (aTrans->btJournal == nullptr && durable && bmJournalFactory) aTrans->btJournal = bmJournalFactory(aTrans);
  TzdBaseJournalEngine* journal = durable ? aTrans->btJournal : nullptr;
  SettleForCommit(aTrans, journal != nullptr && journal->NeedsBeforeImages());

  // The journal records every block before any content changes; a failure
  // here ends the commit with nothing changed.
  if (journal != nullptr) JournalCommit(aTrans, journal);

  std::unique_ptr<TzdFlushList, TzdFreeDeleter> own;
  TzdFlushList* list = aFlushList;
  if (list == nullptr) {
    own.reset(zdCreate<TzdFlushList>());
    list = own.get();
  }
  list->flReplicationLog = bmReplicationLog;

  // From here on the lock is not left until every copy is committed.
  std::vector<std::pair<TzdBaseFile*, uint32_t>> usedBefore;
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
    usedBefore.emplace_back(f, f->fiUsedBlocks);
  }
  std::vector<TzdReadOnlyBlock*> emptied;
  TzdReadOnlyBlock* next = nullptr;
  for (TzdReadOnlyBlock* e = aTrans->btTransBlockListHead; e != nullptr; e = next) {
    next = e->robTransNext;
    e->Commit(false, aIsWTCommit);
    if (e->GetCacheBlock() == nullptr && !e->robFile->IsTemporary()) emptied.push_back(e);
    if (e->robFile->IsTemporary() && e->robNew) DropIfUnused(e);
  }
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) QueueSpilled(f);

  list->SetJournal(aTrans->btJournal);
  aTrans->btJournal = nullptr;
  try {
    list->Prepare(aTrans, aIsWTCommit);
    // The commit stands: the journal answers for the blocks it keeps.
    list->KeepInJournal();
  } catch (...) {
    // Nothing was written: the entries committed without content go as
    // well, so that the cache agrees with the files again.
    for (TzdReadOnlyBlock* e : emptied) {
      if (FindEntry(e->robFile, e->robBlockNum) == e) DropIfUnused(e);
    }
    for (auto& [file, used] : usedBefore) file->fiUsedBlocks = used;
    // The journal holds a commit that did not happen.
    if (list->flJournal != nullptr) list->flJournal->Withdraw();
    throw;
  }
  if (!aIsWTCommit) RunCommitActions(aTrans);
  if (own != nullptr) own->Flush(false);
}

void TzdBufferManager::JournalCommit(TzdBaseTransaction* aTrans, TzdBaseJournalEngine* aJournal) {
  aJournal->PrepareJournal();
  // A file being built is no table yet: its flush writes and syncs it.
  for (TzdReadOnlyBlock* e = aTrans->btTransBlockListHead; e != nullptr; e = e->robTransNext) {
    if (!e->robFile->IsTemporary() && !e->robFile->fiAttributes.Has(zdfaBuilding)) aJournal->AddBlock(aTrans, e);
  }
  JournalSpilled(aTrans, aJournal);
  aJournal->FinalizeJournal();
}

void TzdBufferManager::RunCommitActions(TzdBaseTransaction* aTrans) {
  // The blocks are committed: nothing the listeners keep is undone now.
  aTrans->btTransLevelsTail->ReleaseRollbackListeners(false);
  std::vector<TzdCommitAction> actions;
  actions.swap(aTrans->btTransLevelsTail->tlCommitActions);
  for (TzdCommitAction& action : actions) {
    try {
      action.Run();
    } catch (...) {
      // Actions raise nothing; the commit stands whatever one does.
    }
  }
}

void TzdBufferManager::RollbackLevel(TzdBaseTransactionLevel* aLevel, bool aCount) {
  TzdBaseTransaction* trans = aLevel->tlTransaction;
  TzdCacheCaller caller(trans);
  zdAssert(trans->btTransLevelsTail == aLevel, kzdsrBufferManagerUnit);
  aLevel->tlCommitActions.clear();
  if (aLevel->tlLevel > 0) {
    if (aCount) ++bmTransNestedRollbackCount;
    while (TzdModifiedBlock* copy = aLevel->tlModifiedBlocksHead) {
      TzdReadOnlyBlock* entry = copy->mbReadOnlyBlock;
      zdAssert(entry->robBlockListTail == copy, kzdsrBufferManagerUnit);
      entry->RollbackTransLevel(aLevel);
    }
    TzdBaseFile* next = nullptr;
    for (TzdBaseFile* f = trans->btTransFileListHead; f != nullptr; f = next) {
      next = f->fiTransNext;
      if (f->fiTransLevel == aLevel) trans->DetachFile(f);
    }
    aLevel->ReleaseRollbackListeners(true);
    return;
  }
  if (aCount && !trans->IsSnapshot()) ++bmTransRollbackCount;
  zdFreeAndNil(trans->btJournal);
  TzdReadOnlyBlock* next = nullptr;
  for (TzdReadOnlyBlock* e = trans->btTransBlockListHead; e != nullptr; e = next) {
    next = e->robTransNext;
    e->RollbackTransLevel(aLevel);
  }
  zdAssert(trans->btTransBlockListHead == nullptr, kzdsrBufferManagerUnit);
  while (trans->btTransFileListHead != nullptr) trans->DetachFile(trans->btTransFileListHead);
  aLevel->ReleaseRollbackListeners(true);
  RemoveExcessQuietly(true, true);
}

void TzdBufferManager::RollbackTransaction(TzdBaseTransaction* aTrans) {
  if (aTrans == nullptr) return;
  TzdBufferManagerGuard guard(this);
  zdAssert(aTrans->btTransLevelsTail != nullptr, kzdsrBufferManagerUnit);
  RollbackLevel(aTrans->btTransLevelsTail, true);
  RemoveExcessWhenLow(true);
}

void TzdBufferManager::RollbackTransactionLevel(TzdBaseTransactionLevel* aTransLevel) {
  if (aTransLevel == nullptr) return;
  TzdBufferManagerGuard guard(this);
  RollbackLevel(aTransLevel, false);
}

// ---------------------------------------------------------------------------
// Spilled blocks without cache objects

bool TzdBufferManager::StubSpilledCopy(TzdModifiedBlock* aCopy) {
  TzdReadOnlyBlock* entry = aCopy->mbReadOnlyBlock;
  TzdBaseFile* file = entry->robFile;
  TzdBaseTransaction* trans = entry->robTrans;
  TzdBaseTransactionLevel* level = aCopy->mbTransLevel;
  TzdCacheBlock* content = aCopy->GetCacheBlock();
  // Only what no one but the transaction can need, and what it needs only
  // as this one content: a block new in it (no committed content, no
  // snapshot), with a single copy at level 0 (nothing for a nested commit
  // or rollback to move), unreferenced, not loading, not queued, of a file
  // that is neither temporary nor written through.
  const bool qualifies =
      trans != nullptr && !trans->IsSnapshot() && file->fiTrans == trans && level != nullptr &&
      level->tlPrev == nullptr && content != nullptr && content->GetState() == cbsStored &&
      content->GetSize() == static_cast<TzdBlockSizeAll>(file->fiBlockSize) &&
      content->GetTempStore() == TempStoreOf(file) && !aCopy->mbDiscarded && aCopy->mbPrev == nullptr &&
      entry->robBlockListTail == aCopy && entry->robNew && entry->robBlockNum != 0 &&
      entry->GetCacheBlock() == nullptr && !entry->IsReferenced() && entry->robWaiting == 0 &&
      entry->robLoading == nullptr && !entry->robUnwritten.load() && !entry->HasSnapShots() &&
      entry->robRetired == nullptr && entry->FindEncryptionCookie() == nullptr && !file->IsTemporary() &&
      !file->fiAttributes.Has(zdfaTransWriteThrough);
  if (!qualifies) return false;
  try {
    file->fiSpilled.Reserve(entry->robBlockNum);
  } catch (const std::bad_alloc&) {
    // The objects stay: they cost memory, not correctness.
    return false;
  }
  const TzdBlockNumber n = entry->robBlockNum;
  file->fiSpilled.Add(n, content->TakeSlot());
  // The copy goes with its emptied cache block, then the entry.
  entry->MakeClean();
  FreeEntry(entry);
  CountSpilled(trans, 1);
  return true;
}

TzdReadOnlyBlock* TzdBufferManager::RebuildSpilled(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) {
  TzdBlockTmpNum slot = kzdNoTempBlock;
  if (!aFile->fiSpilled.Find(aBlockNumber, slot)) return nullptr;
  TzdBaseTransaction* trans = aFile->fiTrans;
  zdAssert(trans != nullptr, kzdsrBufferManagerUnit);
  TzdBaseTransactionLevel* level = OuterLevel(trans);
  // Everything that can fail comes before the slot changes hands: a
  // failure leaves the block as it was kept.
  TzdReadOnlyBlock* entry = NewIndexedEntry(aFile, aBlockNumber, true);
  TzdModifiedBlock* copy = nullptr;
  TzdCacheBlock* content = nullptr;
  try {
    copy = TzdModifiedBlock::Make(entry, level);
    content = zdCreate<TzdCacheBlock>(TempStoreOf(aFile), aFile->fiBlockSize, slot);
  } catch (...) {
    if (copy != nullptr) copy->Free();
    FreeEntry(entry);
    throw;
  }
  aFile->fiSpilled.Remove(aBlockNumber);
  copy->AttachCacheBlock(content, false);
  copy->mbDiscarded = false;
  entry->robTrans = trans;
  AppendTransBlock(trans, entry);
  // The copy and the entry count the block again.
  CountSpilled(trans, -1);
  return entry;
}

void TzdBufferManager::ReleaseSpilled(TzdBaseFile* aFile) noexcept {
  TzdSpilledBlocks& spilled = aFile->fiSpilled;
  if (spilled.GetCount() == 0) return;
  if (TzdBaseTransaction* trans = aFile->fiTrans) CountSpilled(trans, -spilled.GetCount());
  TzdBaseTempStorage* store = TempStoreOf(aFile);
  const TzdBlockSizeAll size = aFile->fiBlockSize;
  spilled.ForEach([&](const TzdSpilledBlocks::TRecord& aRecord) { ReleaseSlot(store, aRecord.Slot, size); });
  spilled.Clear();
}

void TzdBufferManager::JournalSpilled(TzdBaseTransaction* aTrans, TzdBaseJournalEngine* aJournal) {
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
    if (f->fiSpilled.GetCount() == 0 || f->fiAttributes.Has(zdfaBuilding)) continue;
    TzdBaseTempStorage* store = TempStoreOf(f);
    TzdPooledBlock image(f->fiBlockSize);
    f->fiSpilled.ForEach([&](const TzdSpilledBlocks::TRecord& aRecord) {
      store->PeekBlock(aRecord.Slot, f->fiBlockSize, image.Get());
      aJournal->AddNewBlock(aTrans, f, aRecord.Block, image.Get());
    });
  }
}

void TzdBufferManager::CommitSpilled(TzdBaseFile* aFile) {
  if (aFile->fiSpilled.GetCount() == 0) return;
  TzdBaseTransaction* trans = aFile->fiTrans;
  TzdBaseTempStorage* store = TempStoreOf(aFile);
  for (const TzdSpilledBlocks::TRecord& r : aFile->fiSpilled.Records()) {
    // The committed content stays in the slot until the flush reads it
    // back, as a spilled copy's does when it is committed.
    TzdReadOnlyBlock* entry = NewIndexedEntry(aFile, r.Block, false);
    TzdCacheBlock* content = nullptr;
    try {
      content = zdCreate<TzdCacheBlock>(store, aFile->fiBlockSize, r.Slot);
    } catch (...) {
      FreeEntry(entry);
      throw;
    }
    aFile->fiSpilled.Remove(r.Block);
    CountSpilled(trans, -1);
    entry->AttachCacheBlock(content, false);
    aFile->WriteBlock(entry);
  }
}

void TzdBufferManager::QueueSpilled(TzdBaseFile* aFile) {
  TzdSpilledBlocks& spilled = aFile->fiSpilled;
  if (spilled.GetCount() == 0) return;
  // One commit's writes per file at a time: the blocks of a second commit
  // before the flush of the first are few, and get entries.
  if (aFile->fiPendingWrites != nullptr) {
    CommitSpilled(aFile);
    return;
  }
  // The batch is made before the slots change hands: a refused
  // allocation leaves the blocks kept.
  auto writes = std::make_unique<TzdPendingWrites>(this, aFile, TempStoreOf(aFile), spilled.Sorted());
  // Nothing fails from here to the queue.
  CountSpilled(aFile->fiTrans, -spilled.GetCount());
  spilled.Clear();
  aFile->fiPendingWrites = std::move(writes);
  // A queue that cannot take the batch leaves it to RemoveFile, which
  // frees its slots.
  aFile->WriteBatch(aFile->fiPendingWrites.get());
}

void TzdBufferManager::HandOverPending(TzdReadOnlyBlock* aEntry) {
  TzdBaseFile* file = aEntry->robFile;
  TzdPendingWrites* writes = nullptr;
  const size_t w = FindPending(aEntry, writes);
  if (w == TzdPendingWrites::kNone || writes->Standing(w) != nullptr) return;
  auto* content = zdCreate<TzdCacheBlock>(TempStoreOf(file), file->fiBlockSize);
  try {
    writes->pwsStore->PeekBlock(writes->Slot(w), file->fiBlockSize, content->GetBlock());
    writes->SetStanding(w, aEntry);
  } catch (...) {
    zdFree(content);
    throw;
  }
  aEntry->robNew = false;
  aEntry->AttachCacheBlock(content, false);
  aEntry->robUnwritten.store(true);
}

bool TzdBufferManager::PendingWriteStandsFor(TzdReadOnlyBlock* aEntry) {
  TzdPendingWrites* writes = nullptr;
  const size_t w = FindPending(aEntry, writes);
  if (w == TzdPendingWrites::kNone || writes->Standing(w) != aEntry) return false;
  if (!writes->Writing(w)) return true;
  writes->MarkRequeued();
  return false;
}

void TzdBufferManager::ForgetStanding(TzdReadOnlyBlock* aEntry) {
  TzdPendingWrites* writes = nullptr;
  const size_t w = FindPending(aEntry, writes);
  if (w != TzdPendingWrites::kNone && writes->Standing(w) == aEntry) writes->SetStanding(w, nullptr);
}

// ---------------------------------------------------------------------------
// Pending writes

TzdPendingWrites::TzdPendingWrites(TzdBufferManager* aManager, TzdBaseFile* aFile, TzdBaseTempStorage* aStore,
                                   TzdSpilledRuns aRecords)
    : pwsManager(aManager), pwsFile(aFile), pwsStore(aStore), pwsRecords(std::move(aRecords)) {
  pwsLeft = pwsRecords.Size();
  pwsCursor.pwWrites = this;
}

size_t TzdPendingWrites::Find(TzdBlockNumber aBlock) const {
  size_t at = 0;
  if (!pwsRecords.Find(aBlock, at) || !Waits(at)) return kNone;
  return at;
}

TzdReadOnlyBlock* TzdPendingWrites::Standing(size_t aIndex) const {
  if (pwsStanding.empty()) return nullptr;
  auto at = pwsStanding.find(pwsRecords.Block(aIndex));
  return at != pwsStanding.end() ? at->second : nullptr;
}

void TzdPendingWrites::SetStanding(size_t aIndex, TzdReadOnlyBlock* aEntry) {
  if (aEntry != nullptr) {
    pwsStanding[pwsRecords.Block(aIndex)] = aEntry;
  } else {
    pwsStanding.erase(pwsRecords.Block(aIndex));
  }
}

void TzdPendingWrites::Done(size_t aIndex) noexcept {
  const TzdBlockTmpNum slot = pwsRecords.Slot(aIndex);
  if (slot == kzdNoTempBlock) return;
  ReleaseSlot(pwsStore, slot, pwsFile->fiBlockSize);
  pwsRecords.SetSlot(aIndex, kzdNoTempBlock);
  if (!pwsStanding.empty()) pwsStanding.erase(pwsRecords.Block(aIndex));
  --pwsLeft;
}

void TzdPendingWrites::ReleaseAll() noexcept {
  for (size_t i = 0; i < pwsRecords.Size(); ++i) Done(i);
}

TzdFileBlockEntry* TzdPendingWrites::BatchEntry(size_t aIndex) {
  // The cursor is read by commits in other threads (Writing).
  TzdBufferManagerGuard guard(pwsManager);
  if (!Waits(aIndex)) return nullptr;
  pwsCursor.pwIndex = aIndex;
  pwsCursor.pwBegun = pwsCursor.pwBegunForEntry = pwsCursor.pwRequeued = false;
  pwsCursor.robUnwritten.store(true);
  return &pwsCursor;
}

void TzdPendingWrites::BatchFlushed() {
  TzdBufferManagerGuard guard(pwsManager);
  if (pwsLeft == 0 && pwsFile->fiPendingWrites.get() == this) pwsFile->fiPendingWrites.reset();
}

void TzdPendingWrites::BatchKept() {
  TzdBufferManagerGuard guard(pwsManager);
  // The journal holds every block now: an entry that stood for one holds
  // what a read would find.
  for (auto& [block, entry] : pwsStanding) entry->robUnwritten.store(false);
  ReleaseAll();
  // Last: the batch goes with it.
  if (pwsFile->fiPendingWrites.get() == this) pwsFile->fiPendingWrites.reset();
}

void TzdPendingWrites::BatchRollback() {
  TzdBufferManagerGuard guard(pwsManager);
  std::exception_ptr failure;
  for (size_t i = 0; i < pwsRecords.Size(); ++i) {
    if (!Waits(i)) continue;
    // The file keeps its old bytes: the standing entry hands its content
    // back too.
    if (TzdReadOnlyBlock* entry = Standing(i)) {
      try {
        entry->RollbackUnwritten();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    Done(i);
  }
  if (pwsFile->fiPendingWrites.get() == this) pwsFile->fiPendingWrites.reset();
  if (failure) std::rethrow_exception(failure);
}

TzdBlockNumber TzdPendingWrite::GetBlockNumber() const { return pwWrites->BatchBlock(pwIndex); }

void* TzdPendingWrite::BeginWrite() {
  TzdPendingWrites* writes = pwWrites;
  TzdBufferManagerGuard guard(writes->pwsManager);
  if (TzdReadOnlyBlock* entry = writes->Standing(pwIndex)) {
    void* content = entry->BeginWrite();
    pwBegun = pwBegunForEntry = true;
    return content;
  }
  TzdBaseFile* file = writes->pwsFile;
  writes->pwsScratch.resize(file->BlockBytes());
  writes->pwsStore->PeekBlock(writes->Slot(pwIndex), file->fiBlockSize, writes->pwsScratch.data());
  pwBegun = true;
  return writes->pwsScratch.data();
}

void TzdPendingWrite::EndWrite() {
  TzdPendingWrites* writes = pwWrites;
  TzdBufferManagerGuard guard(writes->pwsManager);
  // The file clears the flag once the bytes are written.
  const bool written = !robUnwritten.load();
  TzdReadOnlyBlock* entry = writes->Standing(pwIndex);
  if (pwBegunForEntry) entry->EndWrite();
  // An entry that stood for the block (from before the write, or since:
  // then it holds what the slot held) has its content in the file, unless
  // it was queued again meanwhile.
  if (written && entry != nullptr && !pwRequeued) entry->robUnwritten.store(false);
  pwBegun = pwBegunForEntry = false;
  if (written) writes->Done(pwIndex);
}

void TzdPendingWrite::RollbackUnwritten() {
  TzdPendingWrites* writes = pwWrites;
  TzdBufferManagerGuard guard(writes->pwsManager);
  robUnwritten.store(false);
  if (TzdReadOnlyBlock* entry = writes->Standing(pwIndex)) entry->RollbackUnwritten();
  writes->Done(pwIndex);
}

// ---------------------------------------------------------------------------
// TzdFlushList

TzdFlushList::TzdFlushList() = default;

TzdFlushList::~TzdFlushList() { zdFree(flJournal); }

void TzdFlushList::SetJournal(TzdBaseJournalEngine* aJournal) {
  if (aJournal == flJournal) return;
  zdFree(flJournal);
  flJournal = aJournal;
}

void TzdFlushList::Prepare(TzdBaseTransaction* aTrans, bool aIsWTCommit) {
  TzdBufferManager* bm = aTrans->btBufferManager;
  TzdBufferManagerGuard guard(bm);
  flLSN = aTrans->btLSN;
  try {
    for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
      if (f->IsTemporary()) continue;
      // Block 0 carries the LSN of the last transaction that changed the
      // file, with its used-block count and table checksum.
      TzdReadOnlyBlock* zero = bm->LookupEntry(f, 0);
      if (zero != nullptr) {
        if (zero->GetLSN() < flLSN) {
          zero->MakeDirty(aTrans);
          zdAssert(zero->GetLSN() == flLSN, kzdsrBufferManagerUnit);
          zero->Commit(true, aIsWTCommit);
        }
      } else {
        TzdReleaseMethod release;
        void* block = bm->GetBlock(f, aTrans, 0, true, release);
        release(block);
        zero = bm->FindEntry(f, 0);
        zdAssert(zero != nullptr, kzdsrBufferManagerUnit);
        zero->Commit(true, aIsWTCommit);
      }
      f->PrepareFlushFile();
      flList.Add(f);
    }
  } catch (...) {
    for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
      try {
        bm->RollbackUnwrittenOf(f);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    flList.Clear();
    throw;
  }
  if (!aIsWTCommit) {
    while (aTrans->btTransFileListHead != nullptr) aTrans->DetachFile(aTrans->btTransFileListHead);
  }
}

void TzdFlushList::KeepInJournal() {
  flKept.assign(static_cast<size_t>(flList.GetCount()), false);
  if (flJournal == nullptr) return;
  bool any = false;
  for (int32_t i = 0; i < flList.GetCount(); ++i) {
    if (flJournal->KeepsBlocksOf(GetFile(i))) flKept[static_cast<size_t>(i)] = any = true;
  }
  if (!any) return;
  // The journal answers for the blocks before their entries may go.
  flJournal->Publish();
  for (int32_t i = 0; i < flList.GetCount(); ++i) {
    if (flKept[static_cast<size_t>(i)]) GetFile(i)->KeepQueueInJournal();
  }
}

void TzdFlushList::GiveBackBuilt() {
  // Every file of the failed build drops what it did not write, as a file
  // whose own write failed does at its close: the build's files are
  // deleted, and their queues must not outlive them.
  for (int32_t i = 0; i < flList.GetCount(); ++i) {
    TzdBaseFile* f = GetFile(i);
    if (!f->fiAttributes.Has(zdfaBuilding)) continue;
    try {
      f->GiveBackUnwritten();
    } catch (...) {
      // The build's own failure is the one reported.
    }
  }
}

void TzdFlushList::Flush(bool aForceFailSafe) {
  if (zdGetFatalError()) zdRaiseFatalError();
  const bool failSafe = aForceFailSafe || (flJournal != nullptr && flJournal->SyncsTablesPerCommit());
  flKept.resize(static_cast<size_t>(flList.GetCount()), false);
  // Whether the step that failed was the write of a file being built.
  bool building = false;
  try {
    // No block reaches a file before its journal is on the device.
    if (flJournal != nullptr) flJournal->CommitPoint();
    if (flReplicationLog != nullptr) flReplicationLog->BeginTrans(flLSN);
    try {
      for (int32_t i = 0; i < flList.GetCount(); ++i) {
        if (flKept[static_cast<size_t>(i)]) continue;
        TzdBaseFile* f = GetFile(i);
        building = f->fiAttributes.Has(zdfaBuilding);
        // What no journal holds goes to the device now: a file being
        // built, or one outside the journal's folder.
        f->FlushFile(failSafe || building || flJournal != nullptr, flReplicationLog);
        building = false;
      }
    } catch (...) {
      if (flReplicationLog != nullptr) {
        try {
          flReplicationLog->EndTrans();
        } catch (...) {
          // The flush's own failure is the one reported.
        }
      }
      throw;
    }
    if (flReplicationLog != nullptr) flReplicationLog->EndTrans();
  } catch (...) {
    // The cache holds committed content that the files may not: only a
    // restart, with the journal's recovery, may touch them again. A file
    // being built is no table: its build fails, and the files it made go.
    if (!building) {
      zdSetFatalError(true);
      if (flJournal != nullptr) flJournal->KeepForRecovery();
    } else {
      GiveBackBuilt();
    }
    zdFreeAndNil(flJournal);
    throw;
  }
  zdFreeAndNil(flJournal);
}
