// The block cache: cache blocks, block objects, cache entries and their
// loading, the per-file index, scratch blocks, the LSN counter and the
// registration of files. The invariants it keeps are listed at the top of
// zdsrBufferManager_Cache.h.
#include "engine/storage/pager/zdsrBufferManager_Cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrBufferManager_Internal.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "platform/os/zdosVirtualMemory.h"

namespace {

// A raiser of a copy of a failure, for the threads that waited for the
// failed read: the class is kept down to the storage families.
template <class E>
std::function<void()> CopyRaiser(const E& aFailure) {
  return [copy = E(aFailure)] { throw E(copy); };
}

// Keeps a raiser of a copy of aFailure in aRaiser for the waiters. Should
// the copy not fit in memory, the waiters learn of that instead.
template <class E>
void KeepRaiser(const E& aFailure, std::function<void()>& aRaiser) {
  try {
    aRaiser = CopyRaiser(aFailure);
  } catch (...) {
    aRaiser = [] { zdRaiseOutOfMemory(); };
  }
}

// Called inside the handler of aFailure: keeps a raiser of its copy in
// aRaiser (KeepRaiser) and answers the failure being handled.
template <class E>
std::exception_ptr Failed(const E& aFailure, std::function<void()>& aRaiser) {
  KeepRaiser(aFailure, aRaiser);
  return std::current_exception();
}

// A failure made without being thrown: answers it (not thrown either) with
// a raiser of a copy for the waiters in aRaiser.
template <class E>
std::exception_ptr Unthrown(const E& aFailure, std::function<void()>& aRaiser) {
  KeepRaiser(aFailure, aRaiser);
  return std::make_exception_ptr(aFailure);
}

// Runs aRead and answers its failure, if any, with a raiser of a copy for
// the waiters. The failure is told apart where it is caught: dispatching on
// an exception_ptr would throw it once more.
template <class F>
std::exception_ptr FailureOf(F&& aRead, std::function<void()>& aRaiser) {
  try {
    aRead();
    return nullptr;
  } catch (const EzdBaseFileException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdBaseEncryptionEngineException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdBaseTempStorageException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdFileHeaderAccessException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdServerOSException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdServerException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdBaseException& e) {
    return Failed(e, aRaiser);
  } catch (const EzdOutOfMemory& e) {
    return Failed(e, aRaiser);
  } catch (const EzdInvalidPointer& e) {
    return Failed(e, aRaiser);
  } catch (const EzdAssertionFailed& e) {
    return Failed(e, aRaiser);
  } catch (const EzdRuntimeError& e) {
    return Failed(e, aRaiser);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    try {
      aRaiser = [failure] { std::rethrow_exception(failure); };
    } catch (...) {
      aRaiser = [] { zdRaiseOutOfMemory(); };
    }
    return failure;
  }
}

// The record of the current thread's reads (see CacheBlockNeeded).
std::shared_ptr<TzdBlockLoad>& ThreadLoad() {
  thread_local std::shared_ptr<TzdBlockLoad> load;
  return load;
}

void ReleaseEntryMethod(void* aObject, void*&) { static_cast<TzdReadOnlyBlock*>(aObject)->Release(); }

// Drops a pin taken through the fetch table. The last pin while contents
// are retired frees them under the lock (the pin keeps the slot bound to
// its entry until then).
void ReleasePinMethod(void* aObject, void*&) {
  auto* slot = static_cast<TzdFetchSlot*>(aObject);
  uint64_t word = slot->fsWord.load(std::memory_order_relaxed);
  for (;;) {
    if ((word & TzdFetchSlot::kRetired) != 0 && (word & TzdFetchSlot::kPinMask) == 1) {
      slot->fsEntry.load(std::memory_order_acquire)->ReleaseLastPin();
      return;
    }
    if (slot->fsWord.compare_exchange_weak(word, word - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return;
    }
  }
}

TzdBlockContainer* Child(const TzdBlockContainer* aNode, uint32_t aIndex) {
  return static_cast<TzdBlockContainer*>(aNode->bcBlocks[aIndex]);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdCacheBlock

TzdCacheBlock::TzdCacheBlock(TzdBaseTempStorage* aTempStore, TzdBlockSizeAll aSize)
    : cbSize(aSize), cbLink{aTempStore} {
  zdAssert(aTempStore != nullptr, kzdsrBufferManagerUnit);
  AllocMapped();
  cbWriteProtected = true;
}

TzdCacheBlock::TzdCacheBlock(TzdBaseTempStorage* aTempStore, TzdCacheBlock& aSource)
    : cbSize(aSource.cbSize), cbLink{aTempStore} {
  zdAssert(aTempStore != nullptr, kzdsrBufferManagerUnit);
  AllocMapped();
  try {
    if (aSource.cbState == cbsStored) {
      aSource.cbLink.TempStore->PeekBlock(aSource.cbTempNum, cbSize, cbBlock);
    } else {
      std::memcpy(cbBlock, aSource.GetBlock(), GetBytes());
    }
  } catch (...) {
    zdMMUnmapBlockHandle(cbHandle, cbBlock);
    zdMMFreeBlockHandle(cbHandle);
    throw;
  }
  cbWriteProtected = true;
}

TzdCacheBlock::TzdCacheBlock(TzdBaseTempStorage* aTempStore, TzdBlockSizeAll aSize, TzdBlockTmpNum aSlot)
    : cbSize(aSize), cbState(cbsStored), cbTempNum(aSlot), cbLink{aTempStore} {
  zdAssert(aTempStore != nullptr && aSlot != kzdNoTempBlock, kzdsrBufferManagerUnit);
  cbWriteProtected = true;
}

TzdBlockTmpNum TzdCacheBlock::TakeSlot() {
  zdAssert(cbState == cbsStored && cbTempNum != kzdNoTempBlock, kzdsrBufferManagerUnit);
  const TzdBlockTmpNum slot = cbTempNum;
  cbTempNum = kzdNoTempBlock;
  return slot;
}

TzdCacheBlock::~TzdCacheBlock() {
  try {
    if (cbState == cbsStored) {
      if (cbTempNum != kzdNoTempBlock) cbLink.TempStore->ReleaseBlock(cbTempNum, cbSize);
    } else if (cbHandle != 0) {
      if (cbBlock != nullptr) zdMMUnmapBlockHandle(cbHandle, cbBlock);
      zdMMFreeBlockHandle(cbHandle);
    }
  } catch (...) {
    // A refused release is the allocator's or the storage's corruption
    // report; a destructor cannot pass it on.
  }
}

void TzdCacheBlock::AllocMapped() {
  TzdMMBlockHandle handle = zdMMAllocBlockHandle(cbSize);
  try {
    cbBlock = zdMMMapBlockHandle(handle);
  } catch (...) {
    zdMMFreeBlockHandle(handle);
    throw;
  }
  cbHandle = handle;
  cbState = cbsMapped;
  cbTempNum = kzdNoTempBlock;
}

void TzdCacheBlock::SetState(TzdCacheBlockState aState, bool aInClear) {
  if (aState == cbState) return;
  switch (aState) {
    case cbsStored: {
      if (cbState == cbsAllocated) SetState(cbsMapped);
      TzdBlockTmpNum slot =
          aInClear ? cbLink.TempStore->WriteBlockInClear(cbBlock, cbSize) : cbLink.TempStore->WriteBlock(cbBlock, cbSize);
      TzdMMBlockHandle handle = cbHandle;
      void* block = cbBlock;
      cbHandle = 0;
      cbBlock = nullptr;
      cbTempNum = slot;
      cbState = cbsStored;
      zdMMUnmapBlockHandle(handle, block);
      zdMMFreeBlockHandle(handle);
      break;
    }
    case cbsAllocated:
      if (cbState == cbsStored) SetState(cbsMapped);
      zdMMUnmapBlockHandle(cbHandle, cbBlock);
      cbBlock = nullptr;
      cbState = cbsAllocated;
      break;
    case cbsMapped:
      if (cbState == cbsStored) {
        TzdMMBlockHandle handle = zdMMAllocBlockHandle(cbSize);
        void* block = nullptr;
        try {
          block = zdMMMapBlockHandle(handle);
          cbLink.TempStore->ReadBlock(cbTempNum, cbSize, block);
        } catch (...) {
          if (block != nullptr) zdMMUnmapBlockHandle(handle, block);
          zdMMFreeBlockHandle(handle);
          throw;
        }
        cbHandle = handle;
        cbBlock = block;
        cbTempNum = kzdNoTempBlock;
      } else {
        cbBlock = zdMMMapBlockHandle(cbHandle);
      }
      cbState = cbsMapped;
      break;
  }
}

void* TzdCacheBlock::GetBlock() {
  SetState(cbsMapped);
  return cbBlock;
}

bool TzdCacheBlock::Evict(bool aUseAllocated, bool aForce, bool aPhysicalLow, bool aInClear) {
  if (cbState == cbsMapped && aUseAllocated && !(aForce && aPhysicalLow)) {
    SetState(cbsAllocated);
    return true;
  }
  if (cbState != cbsStored && cbLink.TempStore->HasSpaceFor(cbSize)) {
    SetState(cbsStored, aInClear);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TzdBlockObject

TzdBlockObject::TzdBlockObject(TzdBufferManager* aBufferManager) : boBufferManager(aBufferManager) {
  ++boBufferManager->bmBlockObjectCount;
}

void TzdBlockObject::BeforeDestruction() {
  TzdCacheBlock* content = boCacheBlock;
  boCacheBlock = nullptr;
  if (TzdReadOnlyBlock* entry = ContentEntry()) {
    entry->DisposeContent(content);
  } else {
    zdFree(content);
  }
  boBufferManager->RemoveFromLists(this);
  --boBufferManager->bmBlockObjectCount;
  TzdObject::BeforeDestruction();
}

void TzdBlockObject::ValidateContent(const void*) {}

bool TzdBlockObject::SpillsInClear() {
  TzdReadOnlyBlock* entry = ContentEntry();
  return entry != nullptr && entry->robFile->fiEncryptionEngine == nullptr;
}

void TzdBlockObject::CacheBlockNeeded() {}

void TzdBlockObject::AttachCacheBlock(TzdCacheBlock* aCacheBlock, bool aCountIt) {
  zdAssert(boCacheBlock == nullptr, kzdsrBufferManagerUnit);
  if (TzdReadOnlyBlock* entry = ContentEntry()) entry->Unpublish();
  boCacheBlock = aCacheBlock;
  UpdateBlockList(aCountIt);
}

TzdCacheBlock* TzdBlockObject::DetachCacheBlock() {
  TzdCacheBlock* cb = boCacheBlock;
  if (cb == nullptr) return nullptr;
  if (TzdReadOnlyBlock* entry = ContentEntry()) entry->Unpublish();
  boCacheBlock = nullptr;
  UpdateBlockList(false);
  return cb;
}

void TzdBlockObject::FreeCacheBlock(bool aCountIt) {
  if (boCacheBlock == nullptr) return;
  TzdReadOnlyBlock* entry = ContentEntry();
  if (entry != nullptr) entry->Unpublish();
  TzdCacheBlock* content = boCacheBlock;
  boCacheBlock = nullptr;
  UpdateBlockList(aCountIt);
  if (entry != nullptr) {
    entry->DisposeContent(content);
  } else {
    zdFree(content);
  }
}

void* TzdBlockObject::MapCounted() {
  zdAssert(boCacheBlock != nullptr, kzdsrBufferManagerUnit);
  void* block = boCacheBlock->GetBlock();
  UpdateBlockList(true);
  return block;
}

// ---------------------------------------------------------------------------
// TzdReadOnlyBlock

TzdReadOnlyBlock::TzdReadOnlyBlock(TzdBufferManager* aBufferManager, TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                                   bool aNew)
    : TzdBlockObject(aBufferManager), robNew(aNew), robBlockNum(aBlockNumber), robFile(aFile) {
  boBlockSize = aFile->fiBlockSize;
}

void TzdReadOnlyBlock::BeforeDestruction() {
  zdAssert(!HasSnapShots(), kzdsrBufferManagerUnit);
  zdAssert(robLoading == nullptr && robWaiting == 0, kzdsrBufferManagerUnit);
  while (robBlockListTail != nullptr) zdFree(robBlockListTail);
  boBufferManager->Unbind(this);
  TzdBlockObject::BeforeDestruction();
  FreeRetired();
}

void* TzdReadOnlyBlock::GetLoadBuffer() { return boCacheBlock != nullptr ? boCacheBlock->GetAddress() : nullptr; }

void* TzdReadOnlyBlock::BeginWrite() {
  // The lock is taken even when the block is mapped: the reference becomes
  // visible to eviction under it.
  TzdBufferManagerGuard guard(boBufferManager);
  robRefCount.fetch_add(1, std::memory_order_acq_rel);
  try {
    zdAssert(boCacheBlock != nullptr, kzdsrBufferManagerUnit);
    if (boCacheBlock->GetState() == cbsMapped) return boCacheBlock->GetAddress();
    void* block = boCacheBlock->GetBlock();
    UpdateBlockList(false);
    boBufferManager->RemoveExcessQuietly(false, false);
    return block;
  } catch (...) {
    Release();
    throw;
  }
}

void TzdReadOnlyBlock::EndWrite() { Release(); }

void TzdReadOnlyBlock::Release() {
  int32_t count = robRefCount.load(std::memory_order_relaxed);
  for (;;) {
    // The last reference with contents retired: the entry must not go
    // before they do, so the count drops under the lock.
    if (count == (kRetiredFlag | 1)) {
      ReleaseLast();
      return;
    }
    if (robRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return;
    }
  }
}

void TzdReadOnlyBlock::ReleaseLast() {
  TzdBufferManagerGuard guard(boBufferManager);
  robRefCount.fetch_sub(1, std::memory_order_acq_rel);
  FreeRetiredWhenUnused();
}

void TzdReadOnlyBlock::ReleaseLastPin() {
  TzdBufferManagerGuard guard(boBufferManager);
  robSlot->fsWord.fetch_sub(1, std::memory_order_acq_rel);
  FreeRetiredWhenUnused();
}

void TzdReadOnlyBlock::FreeRetiredWhenUnused() noexcept {
  if (robRetired != nullptr && GetRefCount() == 0) FreeRetired();
}

void TzdReadOnlyBlock::DisposeContent(TzdCacheBlock* aContent) noexcept {
  if (aContent == nullptr) return;
  // Only mapped content can have been handed out.
  if (GetRefCount() == 0 || aContent->GetState() != cbsMapped) {
    zdFree(aContent);
    return;
  }
  aContent->Retire(robRetired);
  robRetired = aContent;
  robRefCount.fetch_or(kRetiredFlag, std::memory_order_acq_rel);
  if (robSlot != nullptr) robSlot->fsWord.fetch_or(TzdFetchSlot::kRetired, std::memory_order_acq_rel);
}

void TzdReadOnlyBlock::FreeRetired() noexcept {
  TzdCacheBlock* retired = robRetired;
  robRetired = nullptr;
  robRefCount.fetch_and(~kRetiredFlag, std::memory_order_acq_rel);
  if (robSlot != nullptr) robSlot->fsWord.fetch_and(~TzdFetchSlot::kRetired, std::memory_order_acq_rel);
  while (retired != nullptr) {
    TzdCacheBlock* next = retired->GetRetiredNext();
    zdFree(retired);
    retired = next;
  }
}

int32_t TzdReadOnlyBlock::GetRetiredCount() const {
  int32_t count = 0;
  for (TzdCacheBlock* r = robRetired; r != nullptr; r = r->GetRetiredNext()) ++count;
  return count;
}

void TzdReadOnlyBlock::ValidateContent(const void* aBlock) {
  if (robFile->fiHeaderAccessFactory != nullptr) robFile->fiHeaderAccessFactory->ValidateBlock(aBlock, robBlockNum);
}

void TzdReadOnlyBlock::CacheBlockNeeded() { LoadCacheBlock(nullptr); }

bool TzdReadOnlyBlock::LoadCacheBlock(TzdBlockNumber* aMisplaced) {
  if (boCacheBlock != nullptr || robNew) return true;
  TzdBufferManager* bm = boBufferManager;
  // The thread's record of its last read serves again once nobody else
  // holds it (waiters take and drop their shares under the padlock, under
  // which the count is read here): a read costs no allocation. The event
  // is made by the first thread that waits (most reads have no waiter).
  std::shared_ptr<TzdBlockLoad>& own = ThreadLoad();
  if (own == nullptr || own.use_count() != 1) own = std::make_shared<TzdBlockLoad>();
  // A share of its own: a read started from inside this one takes another
  // record.
  std::shared_ptr<TzdBlockLoad> load = own;
  auto* cb = zdCreate<TzdCacheBlock>(bm->TempStoreOf(robFile), robFile->fiBlockSize);
  cb->cbWriteProtected = false;
  AttachCacheBlock(cb, true);
  robLoading = load.get();
  // Waiters that still hold the record keep it; the thread lets it go
  // then, and keeps no event beyond a read.
  auto done = [&]() noexcept {
    if (own != load) return;
    if (load.use_count() == 2) {
      load->Event.Reset();
      load->RaiseFailure = nullptr;
    } else {
      own.reset();
    }
  };

  // Neighbouring blocks missing too are read with this one.
  TzdReadAhead ahead;
  std::shared_ptr<TzdBlockLoad> aheadLoad;
  if (!robFile->IsTemporary() && robFile->fiEncryptionEngine == nullptr) {
    try {
      aheadLoad = std::make_shared<TzdBlockLoad>();
    } catch (...) {
      // Short of memory: this block alone.
    }
    if (aheadLoad != nullptr) bm->PlanReadAhead(this, aheadLoad.get(), ahead);
  }

  std::function<void()> raiser;
  int32_t depth = bm->LeaveFully();
  TzdBlockNumber stored = 0;
  bool placed = true;
  bool viaRun = false;
  if (ahead.Count != 0) viaRun = ReadRun(ahead, stored, placed);
  std::exception_ptr failure;
  if (!viaRun) failure = FailureOf([&] { placed = robFile->TryReadBlock(this, stored); }, raiser);
  // A block of a damaged table that names another place is the commonest
  // failed read: made here, it is thrown once, by the rethrow below, or not
  // at all for a caller that takes it as a code.
  if (!failure && !placed && aMisplaced == nullptr) {
    failure = Unthrown(zdsrWrongBlockNumber(robBlockNum, stored, robFile), raiser);
  }
  bm->Reenter(depth);
  robLoading = nullptr;
  if (ahead.Count != 0) {
    bm->FinishReadAhead(ahead);
    if (aheadLoad->Event) aheadLoad->Event->Signal();
  }
  // Threads that wait for the read made the event under the lock while it
  // was under way, and nobody waits for it from now on: without them the
  // 8962 answered by code is not even formatted.
  if (!failure && !placed && load->Event) KeepRaiser(zdsrWrongBlockNumber(robBlockNum, stored, robFile), raiser);

  if (failure || !placed) {
    // Nobody may take the bytes of a read that failed for content: the
    // cache block goes, and the threads that waited learn of the failure.
    load->RaiseFailure = std::move(raiser);
    FreeCacheBlock(false);
    if (load->Event) load->Event->Signal();
    done();
    if (failure) std::rethrow_exception(failure);
    *aMisplaced = stored;
    return false;
  }
  cb->cbWriteProtected = true;
  robLastLSN = zdBlockLSN(cb->GetAddress());
  if (load->Event) load->Event->Signal();
  done();
  return true;
}

bool TzdReadOnlyBlock::ReadRun(TzdReadAhead& aAhead, TzdBlockNumber& aStored, bool& aPlaced) noexcept {
  // One buffer per thread for the run, kept: a run is read often.
  thread_local std::unique_ptr<uint8_t[]> buffer;
  const uint32_t bytes = robFile->BlockBytes();
  size_t got = 0;
  try {
    if (buffer == nullptr) buffer = std::make_unique<uint8_t[]>(TzdReadAhead::kBytes);
    got = robFile->ReadBlockRun(aAhead.First, aAhead.Count, buffer.get());
  } catch (...) {
    // The block is read alone, which reports the failure; its neighbours
    // are read by whoever needs them.
    return false;
  }
  uint32_t placed = 0;
  for (uint32_t i = 0; i < aAhead.Count; ++i) {
    TzdReadOnlyBlock* made = aAhead.Made[i];
    if (made == nullptr || size_t{i + 1} * bytes > got) continue;
    const uint8_t* source = buffer.get() + size_t{i} * bytes;
    // Only a block that names its place counts; a block of zeros is left
    // to a read of its own.
    if (zdBlockThisBlock(source) != aAhead.First + i) continue;
    std::memcpy(made->boCacheBlock->GetAddress(), source, bytes);
    aAhead.Placed[i] = true;
    ++placed;
  }
  const uint32_t own = robBlockNum - aAhead.First;
  const bool ownRead = size_t{own + 1} * bytes <= got;
  if (ownRead) {
    const uint8_t* source = buffer.get() + size_t{own} * bytes;
    std::memcpy(boCacheBlock->GetAddress(), source, bytes);
    aPlaced = robFile->BlockInPlace(source, bytes, robBlockNum, aStored);
    if (aPlaced) ++placed;
  }
  if (robFile->fiBufMgr != nullptr) robFile->fiBufMgr->bmBlocksRead.fetch_add(placed);
  return ownRead;
}

void* TzdReadOnlyBlock::CommittedForRead(TzdBlockNumber* aMisplaced) {
  boBufferManager->WaitWhileLoading(this);
  if (boCacheBlock != nullptr) return MapCounted();
  if (!robNew) {
    if (!LoadCacheBlock(aMisplaced)) return nullptr;
    if (boCacheBlock != nullptr) return boCacheBlock->GetAddress();
  }
  return const_cast<void*>(zdMMZeroBlock());
}

void* TzdReadOnlyBlock::Block(TzdBaseTransaction* aTrans, bool aDirty, TzdReleaseMethod& aReleaseMethod) {
  TzdBufferManagerGuard guard(boBufferManager);
  return BlockLocked(aTrans, aDirty, aReleaseMethod);
}

void* TzdReadOnlyBlock::BlockLocked(TzdBaseTransaction* aTrans, bool aDirty, TzdReleaseMethod& aReleaseMethod,
                                    TzdBlockNumber* aMisplaced) {
  void* content = nullptr;
  if (aTrans != nullptr && robTrans == aTrans) {
    zdAssert(robBlockListTail != nullptr, kzdsrBufferManagerUnit);
    content = robBlockListTail->mbGetBlock(aDirty);
  } else if (aDirty) {
    // Changed outside a transaction: only the blocks of a temporary file,
    // which never reach a file, may be.
    if (aTrans == nullptr && robFile->IsTemporary()) {
      boBufferManager->WaitWhileLoading(this);
      if (boCacheBlock == nullptr) {
        auto* cb = zdCreate<TzdCacheBlock>(boBufferManager->TempStoreOf(robFile), robFile->fiBlockSize);
        std::memset(cb->GetAddress(), 0, cb->GetBytes());
        AttachCacheBlock(cb, true);
        robNew = false;
      }
      boCacheBlock->cbWriteProtected = false;
      content = MapCounted();
    } else {
      zdAssertionFailure(u"Must have a transaction in order to modify a Block.", kzdsrBufferManagerUnit, __LINE__);
    }
  } else {
    bool fromSnapshot = false;
    if (aTrans != nullptr && aTrans->IsSnapshot()) {
      int32_t id = aTrans->btSnapshotID;
      if (TzdBlockSnapShotLink* link = SnapShotLinkOf(aTrans)) {
        content = link->bsslBlockSnapShot->GetContent();
        fromSnapshot = true;
      } else if (robFile->fiSnapShotLinks.size() <= static_cast<size_t>(id) ||
                 robFile->fiSnapShotLinks[id] == nullptr) {
        // The snapshot looks at this file for the first time: from now on
        // every commit keeps the old content of the blocks it replaces.
        zdCreate<TzdFileSnapShotLink>(robFile, aTrans);
      }
    }
    if (!fromSnapshot) {
      content = CommittedForRead(aMisplaced);
      if (content == nullptr) return nullptr;
      if (!(aTrans != nullptr && aTrans->IsSnapshot())) boBufferManager->Publish(this);
    }
  }
  robRefCount.fetch_add(1, std::memory_order_acq_rel);
  aReleaseMethod.Code = &ReleaseEntryMethod;
  aReleaseMethod.Object = this;
  return content;
}

void* TzdReadOnlyBlock::HeldCopyLocked(TzdBaseTransaction* aTrans, bool aDirty, TzdReleaseMethod& aReleaseMethod) {
  TzdModifiedBlock* copy = robBlockListTail;
  if (aTrans == nullptr || robTrans != aTrans || copy == nullptr || copy->mbDiscarded) return nullptr;
  TzdCacheBlock* content = copy->GetCacheBlock();
  if (content == nullptr || content->GetState() != cbsMapped) return nullptr;
  if (aDirty) {
    // MakeDirty would give a newer level a copy of its own.
    const TzdBaseTransactionLevel* level = aTrans->btTransLevelsTail;
    if (level == nullptr || copy->mbTransLevel->GetLevel() < level->GetLevel()) return nullptr;
  }
  void* block = copy->mbGetBlock(aDirty);
  robRefCount.fetch_add(1, std::memory_order_acq_rel);
  aReleaseMethod.Code = &ReleaseEntryMethod;
  aReleaseMethod.Object = this;
  return block;
}

TzdLSN TzdReadOnlyBlock::GetLSN() {
  TzdBufferManagerGuard guard(boBufferManager);
  if (robTrans != nullptr) return robTrans->btLSN;
  boBufferManager->WaitWhileLoading(this);
  if (boCacheBlock == nullptr) CacheBlockNeeded();
  if (boCacheBlock == nullptr) return 0;
  return zdBlockLSN(MapCounted());
}

const void* TzdReadOnlyBlock::GetCommittedContent() {
  zdAssertLockHeld(boBufferManager == nullptr || boBufferManager->HeldByThisThread(), kzdsrBufferManagerUnit);
  TzdBufferManagerGuard guard(boBufferManager);
  return CommittedForRead();
}

const void* TzdReadOnlyBlock::GetTransContent(TzdBaseTransaction* aTrans) {
  zdAssertLockHeld(boBufferManager == nullptr || boBufferManager->HeldByThisThread(), kzdsrBufferManagerUnit);
  TzdBufferManagerGuard guard(boBufferManager);
  if (aTrans != nullptr && robTrans == aTrans) return robBlockListTail->mbGetBlock(false);
  return CommittedForRead();
}

void TzdReadOnlyBlock::RollbackUnwritten() {
  TzdBufferManager* bm = boBufferManager;
  TzdBufferManagerGuard guard(bm);
  robUnwritten.store(false);
  if (SnapShotBlockTail() != nullptr) {
    // The newest snapshot copy holds what the file holds.
    TzdCacheBlock* source = SnapShotBlockTail()->GetCacheBlock();
    zdAssert(source != nullptr, kzdsrBufferManagerUnit);
    auto* cb = zdCreate<TzdCacheBlock>(bm->TempStoreOf(robFile), *source);
    FreeCacheBlock(false);
    AttachCacheBlock(cb, false);
    return;
  }
  // The file still holds the old content: it is read again when needed (a
  // holder keeps reading what it was given).
  if (robLoading == nullptr) FreeCacheBlock(false);
  bm->bmDropCandidates.push_back(this);
}

// ---------------------------------------------------------------------------
// TzdScratchBlock

TzdScratchBlock::TzdScratchBlock(TzdBufferManager* aBufferManager, uint32_t aID)
    : TzdBlockObject(aBufferManager), sbID(aID) {}

// ---------------------------------------------------------------------------
// TzdReleaseList

TzdReleaseList::TzdReleaseList() : rlPool(zdGetPool(sizeof(TItem))) {}

TzdReleaseList::~TzdReleaseList() {
  try {
    Release();
  } catch (...) {
    // Release methods do not raise; a refused pool item cannot be reported
    // from a destructor.
  }
}

void TzdReleaseList::Add(void* aBlock, const TzdReleaseMethod& aMethod) {
  void* memory = rlPool.Alloc();
  auto* item = new (memory) TItem{aBlock, aMethod};
  try {
    TzdList::Add(item);
  } catch (...) {
    rlPool.DisposeDirect(item);
    throw;
  }
}

void TzdReleaseList::Release() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* item = static_cast<TItem*>(blGet(i));
    item->Method(item->Block);
    rlPool.DisposeDirect(item);
  }
  Clear();
}

// ---------------------------------------------------------------------------
// TzdBufferManager: life, lock, LSN

TzdBufferManager::TzdBufferManager(const std::u16string& aTempDir)
    : bmTempDir(aTempDir),
      bmProbe(zdDefaultCacheMemoryProbe()),
      bmContainerPool(zdGetPool(sizeof(TzdBlockContainer))) {
  // Room for every table the budget can grow to: growing never fails for
  // the list.
  bmFetchTables.reserve(kMaxFetchSlotBits - kMinFetchSlotBits + 1);
  std::unique_ptr<TzdFetchTable> table = TzdFetchTable::Make(kMinFetchSlotBits);
  if (table == nullptr) throw std::bad_alloc();
  bmFetchTables.push_back(std::move(table));
  bmFetchTable.store(bmFetchTables.back().get(), std::memory_order_release);
  SetMaxRAM(10);
  // Spilling is on by default where a storage class is registered: a
  // transaction larger than the budget must not keep every copy in memory.
  // The storage's file is made by the first spill.
  if (const TzdTempStorageClassInfo* storageClass = zdGetTempStorageClass()) {
    bmTempStore = zdCreate<TzdDeferredTempStorage>(*storageClass, bmTempDir);
  } else {
    SetTempStoreSize(0);
  }
  bmCacheIsColdCheckState = cbsAllocated;
  bmCacheIsCold = true;
}

TzdBufferManager::~TzdBufferManager() {
  // A destructor raises nothing.
  try {
    zdFree(bmTempStore);
  } catch (...) {
  }
  try {
    zdFree(bmReplicationLog);
  } catch (...) {
  }
}

void TzdBufferManager::BeforeDestruction() {
  {
    TzdBufferManagerGuard guard(this);
    ReleaseFilesLeft();
    while (!bmScratchBlocks.empty()) {
      TzdScratchBlock* s = *bmScratchBlocks.begin();
      bmScratchBlocks.erase(bmScratchBlocks.begin());
      try {
        zdFree(s);
      } catch (...) {
      }
    }
  }
  TzdFileBufferManager::BeforeDestruction();
}

void TzdBufferManager::ReleaseFilesLeft() {
  const std::vector<TzdBaseFile*> files = bmEntryFiles;
  if (files.empty()) return;
  int32_t kept = 0;
  for (TzdBaseFile* f : files) {
    bool inUse = false;
    for (TzdReadOnlyBlock* e = f->fiBlockListHead; e != nullptr && !inUse; e = e->robFileNext) {
      inUse = e->IsReferenced() || e->robLoading != nullptr || e->robWaiting != 0 ||
              e->HasSnapShots();
    }
    if (!inUse) {
      try {
        RemoveFile(f);
        // A later call through the file fails on its check instead of
        // reaching freed memory.
        f->fiBufMgr = nullptr;
        continue;
      } catch (...) {
        // Kept, as a file with a block in use.
      }
    }
    ++kept;
  }
  try {
    EzdBaseException::SetLastConvertedException(
        15502, zdFormat(u"The buffer manager was freed with %d files still registered; %d of them with blocks "
                        u"still in use stay in memory",
                        {static_cast<int32_t>(files.size()), kept}));
  } catch (...) {
  }
}

void TzdBufferManager::Lock() {
  bmPadlock.Lock();
  ++bmLockDepth;
}

void TzdBufferManager::Unlock() {
  --bmLockDepth;
  bmPadlock.Unlock();
}

int32_t TzdBufferManager::LeaveFully() {
  int32_t depth = bmLockDepth;
  zdAssert(depth > 0, kzdsrBufferManagerUnit);
  bmLockDepth = 0;
  for (int32_t i = 0; i < depth; ++i) bmPadlock.Unlock();
  return depth;
}

void TzdBufferManager::Reenter(int32_t aDepth) {
  for (int32_t i = 0; i < aDepth; ++i) bmPadlock.Lock();
  bmLockDepth = aDepth;
}

uint32_t TzdBufferManager::Now() {
  uint32_t now = bmProbe.TickCount();
  return now == 0 ? 1 : now;
}

void TzdBufferManager::SetMemoryProbe(const TzdCacheMemoryProbe& aProbe) {
  TzdBufferManagerGuard guard(this);
  TzdCacheMemoryProbe defaults = zdDefaultCacheMemoryProbe();
  bmProbe = aProbe;
  if (!bmProbe.TickCount) bmProbe.TickCount = defaults.TickCount;
  if (!bmProbe.ChunkEmergency) bmProbe.ChunkEmergency = defaults.ChunkEmergency;
  if (!bmProbe.PhysicalEmergency) bmProbe.PhysicalEmergency = defaults.PhysicalEmergency;
  if (!bmProbe.TriggerCleanup) bmProbe.TriggerCleanup = defaults.TriggerCleanup;
  if (!bmProbe.GetMemoryStatus) bmProbe.GetMemoryStatus = defaults.GetMemoryStatus;
}

TzdLSN TzdBufferManager::GetCurrentLSN() {
  TzdBufferManagerGuard guard(this);
  return bmCurrentLSN;
}

TzdLSN TzdBufferManager::GetNextLSN() {
  TzdBufferManagerGuard guard(this);
  return ++bmCurrentLSN;
}

void TzdBufferManager::SetNextLSN(TzdLSN aLSN) {
  TzdBufferManagerGuard guard(this);
  if (aLSN > bmCurrentLSN) bmCurrentLSN = aLSN;
}

void TzdBufferManager::SetReplicationLog(TzdBaseReplicationLog* aLog) {
  TzdBufferManagerGuard guard(this);
  if (aLog == bmReplicationLog) return;
  zdFree(bmReplicationLog);
  bmReplicationLog = aLog;
}

void TzdBufferManager::SetJournalFactory(TzdJournalFactory aFactory) {
  TzdBufferManagerGuard guard(this);
  bmJournalFactory = std::move(aFactory);
}

TzdBaseTempStorage* TzdBufferManager::TempStoreOf(TzdBaseFile* aFile) {
  return aFile->fiTempStore != nullptr ? aFile->fiTempStore : bmTempStore;
}

void TzdBufferManager::RemoveExcessWhenLow(bool aQuietly) {
  bool chunk = ChunkEmergency();
  bool physical = PhysicalEmergency();
  if (!chunk && !physical) return;
  if (aQuietly) {
    RemoveExcessQuietly(chunk, physical);
  } else {
    bmRemoveExcessBlocks(chunk, physical);
  }
}

void TzdBufferManager::RemoveExcessByMemoryTests() {
  bool chunk = ChunkEmergency();
  bool physical = PhysicalEmergency();
  // The common case of every fetch: nothing to do, and no clock to read.
  if (!chunk && !physical && !AnyOverBudget()) return;
  bmRemoveExcessBlocks(chunk, physical);
}

void TzdBufferManager::RemoveExcessAfterFetch() {
  // A fetch that found its block in memory changes neither the pages in use
  // nor the budget: testing the machine's memory at every one of them cost
  // two calls per fetch for nothing.
  if (ListPages() <= bmTestedPages && ++bmUntestedFetches < kzdFetchesPerMemoryTest) return;
  bmUntestedFetches = 0;
  // Until the pages are counted after the pass, every fetch tests.
  bmTestedPages = -1;
  RemoveExcessByMemoryTests();
  bmTestedPages = ListPages();
}

int64_t TzdBufferManager::ListPages() const {
  int64_t pages = 0;
  for (int s = cbsAllocated; s <= cbsMapped; ++s) {
    for (int f = 0; f < 2; ++f) pages += static_cast<int64_t>(bmBlockListCount[s][f][0]) + bmBlockListCount[s][f][1];
  }
  return pages;
}

bool TzdBufferManager::AnyOverBudget() const {
  for (int s = cbsAllocated; s <= cbsMapped; ++s) {
    if (StateUsedPages(s) > StateBudgetPages(s)) return true;
    if (bmBlockListCount[s][0][0] > bmMaxPages[s][1] || bmBlockListCount[s][1][0] > bmMaxPages[s][0]) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The per-file index

TzdBlockContainer* TzdBufferManager::NewContainer() {
  void* memory = bmContainerPool.Alloc();
  auto* node = new (memory) TzdBlockContainer();
  ++bmContainerCount;
  return node;
}

void TzdBufferManager::DisposeContainer(TzdBlockContainer* aContainer) {
  aContainer->~TzdBlockContainer();
  bmContainerPool.DisposeDirect(aContainer);
  --bmContainerCount;
}

TzdReadOnlyBlock* TzdBufferManager::FindEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) {
  TzdBufferManagerGuard guard(this);
  TzdReadOnlyBlock* entry = FindEntryLocked(aFile, aBlockNumber);
  if (entry == nullptr && aFile->fiSpilled.GetCount() > 0) entry = RebuildSpilled(aFile, aBlockNumber);
  return entry;
}

TzdReadOnlyBlock* TzdBufferManager::FindEntryLocked(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) const {
  if (aBlockNumber == 0) return aFile->fiBlockZero;
  TzdBlockContainer* second = aFile->fiBlocks[aBlockNumber >> 24];
  if (second == nullptr) return nullptr;
  TzdBlockContainer* third = Child(second, (aBlockNumber >> 16) & 255);
  if (third == nullptr) return nullptr;
  TzdBlockContainer* leaf = Child(third, (aBlockNumber >> 8) & 255);
  if (leaf == nullptr) return nullptr;
  return static_cast<TzdReadOnlyBlock*>(leaf->bcBlocks[aBlockNumber & 255]);
}

void TzdBufferManager::InsertEntry(TzdReadOnlyBlock* aEntry) {
  TzdBaseFile* file = aEntry->robFile;
  const TzdBlockNumber n = aEntry->robBlockNum;
  // The room for the file's place among the files with entries is taken
  // first too: the append below cannot fail.
  if (file->fiBlockListHead == nullptr && bmEntryFiles.size() == bmEntryFiles.capacity()) {
    bmEntryFiles.reserve(bmEntryFiles.size() * 2 + 8);
  }
  if (n == 0) {
    zdAssert(file->fiBlockZero == nullptr, kzdsrBufferManagerUnit);
  } else {
    // The nodes the path lacks are taken first, so that a refused
    // allocation leaves the index as it was.
    TzdBlockContainer* second = file->fiBlocks[n >> 24];
    TzdBlockContainer* third = second != nullptr ? Child(second, (n >> 16) & 255) : nullptr;
    TzdBlockContainer* leaf = third != nullptr ? Child(third, (n >> 8) & 255) : nullptr;
    zdAssert(leaf == nullptr || leaf->bcBlocks[n & 255] == nullptr, kzdsrBufferManagerUnit);
    TzdBlockContainer* fresh[3] = {};
    int needed = second == nullptr ? 3 : third == nullptr ? 2 : leaf == nullptr ? 1 : 0;
    try {
      for (int i = 0; i < needed; ++i) fresh[i] = NewContainer();
    } catch (...) {
      for (TzdBlockContainer* node : fresh) {
        if (node != nullptr) DisposeContainer(node);
      }
      throw;
    }
    int next = 0;
    auto link = [&](TzdBlockContainer* aNode) {
      aNode->bcNext = file->fiBlockContainerList;
      if (aNode->bcNext != nullptr) aNode->bcNext->bcPrev = aNode;
      file->fiBlockContainerList = aNode;
    };
    if (second == nullptr) {
      second = fresh[next++];
      link(second);
      file->fiBlocks[n >> 24] = second;
    }
    if (third == nullptr) {
      third = fresh[next++];
      link(third);
      second->bcBlocks[(n >> 16) & 255] = third;
      ++second->bcCount;
    }
    if (leaf == nullptr) {
      leaf = fresh[next++];
      link(leaf);
      third->bcBlocks[(n >> 8) & 255] = leaf;
      ++third->bcCount;
    }
    leaf->bcBlocks[n & 255] = aEntry;
    ++leaf->bcCount;
  }
  if (n == 0) file->fiBlockZero = aEntry;

  if (file->fiBlockListHead == nullptr) bmEntryFiles.push_back(file);
  zdsrListAppend<&TzdReadOnlyBlock::robFileNext, &TzdReadOnlyBlock::robFilePrev>(file->fiBlockListHead,
                                                                                 file->fiBlockListTail, aEntry);
  ++bmEntryCount;
}

void TzdBufferManager::RemoveEntryFromIndex(TzdReadOnlyBlock* aEntry) {
  TzdBaseFile* file = aEntry->robFile;
  const TzdBlockNumber n = aEntry->robBlockNum;
  if (n == 0) {
    zdAssert(file->fiBlockZero == aEntry, kzdsrBufferManagerUnit);
    file->fiBlockZero = nullptr;
  } else {
    TzdBlockContainer* second = file->fiBlocks[n >> 24];
    zdAssert(second != nullptr, kzdsrBufferManagerUnit);
    TzdBlockContainer* third = Child(second, (n >> 16) & 255);
    zdAssert(third != nullptr, kzdsrBufferManagerUnit);
    TzdBlockContainer* leaf = Child(third, (n >> 8) & 255);
    zdAssert(leaf != nullptr && leaf->bcBlocks[n & 255] == aEntry, kzdsrBufferManagerUnit);
    auto unlink = [&](TzdBlockContainer* aNode) {
      if (aNode->bcPrev != nullptr) {
        aNode->bcPrev->bcNext = aNode->bcNext;
      } else {
        file->fiBlockContainerList = aNode->bcNext;
      }
      if (aNode->bcNext != nullptr) aNode->bcNext->bcPrev = aNode->bcPrev;
      DisposeContainer(aNode);
    };
    leaf->bcBlocks[n & 255] = nullptr;
    if (--leaf->bcCount == 0) {
      third->bcBlocks[(n >> 8) & 255] = nullptr;
      unlink(leaf);
      if (--third->bcCount == 0) {
        second->bcBlocks[(n >> 16) & 255] = nullptr;
        unlink(third);
        if (--second->bcCount == 0) {
          file->fiBlocks[n >> 24] = nullptr;
          unlink(second);
        }
      }
    }
  }

  zdsrListUnlink<&TzdReadOnlyBlock::robFileNext, &TzdReadOnlyBlock::robFilePrev>(file->fiBlockListHead,
                                                                                 file->fiBlockListTail, aEntry);
  if (file->fiBlockListHead == nullptr) ForgetEntryFile(file);
  --bmEntryCount;
}

void TzdBufferManager::ForgetEntryFile(TzdBaseFile* aFile) {
  bmEntryFiles.erase(std::remove(bmEntryFiles.begin(), bmEntryFiles.end(), aFile), bmEntryFiles.end());
}

void TzdBufferManager::FreeEntry(TzdReadOnlyBlock* aEntry) {
  if (!bmDropCandidates.empty()) {
    bmDropCandidates.erase(std::remove(bmDropCandidates.begin(), bmDropCandidates.end(), aEntry),
                           bmDropCandidates.end());
  }
  // The write writes from its slot again (a failed flush dropped the
  // entry's content, and the cache forgets that commit).
  if (aEntry->robFile->fiPendingWrites != nullptr) ForgetStanding(aEntry);
  RemoveEntryFromIndex(aEntry);
  aEntry->Free();
}

bool TzdBufferManager::DropIfUnused(TzdReadOnlyBlock* aEntry) {
  if (aEntry->boCacheBlock != nullptr || aEntry->IsReferenced() ||
      aEntry->robWaiting != 0 || aEntry->robLoading != nullptr || aEntry->robTrans != nullptr ||
      aEntry->robBlockListTail != nullptr || aEntry->HasSnapShots() || aEntry->robUnwritten.load()) {
    return false;
  }
  FreeEntry(aEntry);
  return true;
}

void TzdBufferManager::DropCandidates() {
  std::vector<TzdReadOnlyBlock*> candidates;
  candidates.swap(bmDropCandidates);
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (TzdReadOnlyBlock* entry : candidates) DropIfUnused(entry);
}

void TzdBaseFile::GiveBackUnwritten() {
  if (TzdBufferManager* bm = fiBufMgr != nullptr ? fiBufMgr->AsCacheManager() : nullptr)
    bm->RollbackUnwrittenOf(this);
  else
    RollbackUnwritten();
}

void TzdBufferManager::RollbackUnwrittenOf(TzdBaseFile* aFile) {
  TzdBufferManagerGuard guard(this);
  try {
    aFile->RollbackUnwritten();
  } catch (...) {
    DropCandidates();
    throw;
  }
  DropCandidates();
}

int32_t TzdBufferManager::GetEntryCount() {
  TzdBufferManagerGuard guard(this);
  return bmEntryCount;
}

int32_t TzdBufferManager::GetContainerCount() {
  TzdBufferManagerGuard guard(this);
  return bmContainerCount;
}

// ---------------------------------------------------------------------------
// Entries

void TzdBufferManager::WaitWhileLoading(TzdReadOnlyBlock* aEntry) {
  while (aEntry->robLoading != nullptr) {
    // The loading thread holds the load until it clears the field.
    std::shared_ptr<TzdBlockLoad> load = aEntry->robLoading->shared_from_this();
    // Made under the lock while the read is under way: the reading thread
    // signals it once it takes the lock back.
    if (!load->Event) load->Event = zdGetManualEvent();
    ++aEntry->robWaiting;
    int32_t depth = LeaveFully();
    try {
      load->Event->WaitFor();
    } catch (...) {
      Reenter(depth);
      --aEntry->robWaiting;
      throw;
    }
    Reenter(depth);
    --aEntry->robWaiting;
    if (load->RaiseFailure) load->RaiseFailure();
  }
}

void TzdBufferManager::PlanReadAhead(TzdReadOnlyBlock* aEntry, TzdBlockLoad* aLoad, TzdReadAhead& aAhead) noexcept {
  aAhead.Count = 0;
  TzdBaseFile* file = aEntry->robFile;
  const TzdBlockNumber block = aEntry->robBlockNum;
  // The header block is read on its own and leaves a walk's place alone.
  if (block == 0) return;
  const TzdBlockNumber last = file->fiLastLoaded;
  file->fiLastLoaded = block;
  if (file->IsTemporary() || file->fiEncryptionEngine != nullptr || file->fiPendingWrites != nullptr ||
      file->fiSpilled.GetCount() > 0 || last == 0) {
    return;
  }
  const uint32_t window = std::min(TzdReadAhead::kMaxBlocks, TzdReadAhead::kBytes / file->BlockBytes());
  // Only committed blocks: the file's writer has entries for its own.
  const uint32_t used = file->fiUsedBlocks.load(std::memory_order_acquire);
  if (window < 2 || block >= used) return;
  TzdBlockNumber first = 0;
  if (last < block && block - last <= window) {
    first = last + 1;
  } else if (block < last && last - block <= window) {
    first = block >= window ? block - window + 1 : 1;
  } else {
    return;
  }
  if (first > block) return;
  const uint32_t count = std::min(window, used - first);
  // The run shrinks to the blocks this read makes entries for.
  uint32_t lo = block - first, hi = block - first;
  for (uint32_t i = 0; i < count; ++i) {
    const TzdBlockNumber number = first + i;
    if (number == block || FindEntryLocked(file, number) != nullptr) continue;
    TzdReadOnlyBlock* made = nullptr;
    try {
      made = NewIndexedEntry(file, number, false);
      auto* cb = zdCreate<TzdCacheBlock>(TempStoreOf(file), file->fiBlockSize);
      cb->cbWriteProtected = false;
      made->AttachCacheBlock(cb, false);
    } catch (...) {
      // Short of memory: the run ends before this block.
      if (made != nullptr) {
        try {
          DropIfUnused(made);
        } catch (...) {
          // Left without content: the next fetch reads it.
        }
      }
      break;
    }
    made->robLoading = aLoad;
    aAhead.Made[i] = made;
    lo = std::min(lo, i);
    hi = std::max(hi, i);
  }
  if (lo == hi) return;
  // Entries by place in the shrunk run.
  if (lo != 0) {
    for (uint32_t i = lo; i <= hi; ++i) aAhead.Made[i - lo] = aAhead.Made[i];
    for (uint32_t i = hi - lo + 1; i <= hi; ++i) aAhead.Made[i] = nullptr;
  }
  aAhead.First = first + lo;
  aAhead.Count = hi - lo + 1;
  // A walk goes on from the far end of the run: the next block it misses
  // starts the next run.
  file->fiLastLoaded = block > last ? aAhead.First + aAhead.Count - 1 : aAhead.First;
}

void TzdBufferManager::FinishReadAhead(TzdReadAhead& aAhead) noexcept {
  for (uint32_t i = 0; i < aAhead.Count; ++i) {
    TzdReadOnlyBlock* e = aAhead.Made[i];
    if (e == nullptr) continue;
    e->robLoading = nullptr;
    if (aAhead.Placed[i]) {
      e->boCacheBlock->cbWriteProtected = true;
      e->robLastLSN = zdBlockLSN(e->boCacheBlock->GetAddress());
      // A block read ahead is most often fetched next, for reading: it is
      // published at once, so that the fetch takes no lock. Its first access
      // is counted when the cache next looks at it, as for any fetch through
      // the table.
      Publish(e);
    } else {
      try {
        e->FreeCacheBlock(false);
        DropIfUnused(e);
      } catch (...) {
        // The entry stays without content: the next fetch reads it.
      }
    }
  }
}

TzdReadOnlyBlock* TzdBufferManager::LookupEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) {
  TzdReadOnlyBlock* entry = FindEntryLocked(aFile, aBlockNumber);
  // A block kept as spilled has its entry made again: every path reaches
  // blocks through here (or FindEntry).
  if (entry == nullptr && aFile->fiSpilled.GetCount() > 0) return RebuildSpilled(aFile, aBlockNumber);
  if (entry != nullptr && entry->robLoading != nullptr) {
    try {
      WaitWhileLoading(entry);
    } catch (...) {
      // The last thread that waited for a failed read takes the entry out.
      DropIfUnused(entry);
      throw;
    }
  }
  return entry;
}

TzdReadOnlyBlock* TzdBufferManager::NewIndexedEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, bool aNew) {
  auto* entry = zdCreate<TzdReadOnlyBlock>(this, aFile, aBlockNumber, aNew);
  try {
    InsertEntry(entry);
  } catch (...) {
    entry->Free();
    throw;
  }
  return entry;
}

TzdReadOnlyBlock* TzdBufferManager::CreateEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, bool aNew) {
  RemoveExcessByMemoryTests();
  // Removing excess blocks may have let other threads in.
  if (TzdReadOnlyBlock* existing = LookupEntry(aFile, aBlockNumber)) return existing;
  TzdReadOnlyBlock* entry = NewIndexedEntry(aFile, aBlockNumber, aNew);
  if (aFile->fiPendingWrites != nullptr) {
    // Committed content that waits in a pending write is the block's.
    try {
      HandOverPending(entry);
    } catch (...) {
      FreeEntry(entry);
      throw;
    }
  }
  return entry;
}

TzdReadOnlyBlock* TzdBufferManager::GetOrCreateEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) {
  TzdReadOnlyBlock* entry = LookupEntry(aFile, aBlockNumber);
  if (entry == nullptr) entry = CreateEntry(aFile, aBlockNumber, aFile->IsTemporary());
  return entry;
}

// ---------------------------------------------------------------------------
// Files

int32_t TzdBufferManager::AddFile(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, bool& aIsReadOnly, void*& aBlock,
                                  TzdReleaseMethod& aReleaseMethod, bool aHeaderDirty, TzdPasswords aPasswords) {
  aIsReadOnly = false;
  aBlock = nullptr;
  aReleaseMethod = TzdReleaseMethod();
  TzdBufferManagerGuard guard(this);
  if (aFile->fiBufMgr == nullptr) aFile->fiBufMgr = this;
  zdAssert(aFile->fiBufMgr == this, kzdsrBufferManagerUnit);
  if (aFile->fiTempStore == nullptr) aFile->fiTempStore = bmTempStore;

  int32_t result = 0;
  TzdReadOnlyBlock* zero = aFile->fiBlockZero;
  bool created = false;
  if (zero != nullptr) {
    if (aFile->fiEncryptionEngine != nullptr) {
      result = aFile->fiEncryptionEngine->AuthenticatePassword(aPasswords);
      if (result == 10763) {
        aIsReadOnly = true;
        result = 0;
      }
    }
  } else if (aFile->IsTemporary()) {
    zero = CreateEntry(aFile, 0, true);
    created = true;
  } else {
    result = aFile->ReadHeader(aPasswords, aIsReadOnly);
    if (result == 0) {
      zero = CreateEntry(aFile, 0, false);
      created = true;
    }
  }
  if (result != 0) return result;

  try {
    if (created) zero->CacheBlockNeeded();
    if (aHeaderDirty) zero->MakeDirty(aTrans);
    aBlock = zero->BlockLocked(aTrans, aHeaderDirty, aReleaseMethod);
  } catch (...) {
    if (created) DropIfUnused(zero);
    throw;
  }
  TzdLSN lsn = zdBlockLSN(aBlock);
  if (lsn > bmCurrentLSN) bmCurrentLSN = lsn;
  return 0;
}

void TzdBufferManager::RemoveFile(TzdBaseFile* aFile) {
  TzdBufferManagerGuard guard(this);
  // A queue that a failed flush left behind goes first: it points at the
  // entries about to be freed.
  bool queued = false;
  for (TzdReadOnlyBlock* e = aFile->fiBlockListHead; e != nullptr; e = e->robFileNext) {
    // A holder would read freed memory: the file stays until every block
    // of it is released.
    e->Unpublish();
    zdAssert(!e->IsReferenced(), kzdsrBufferManagerUnit);
    queued = queued || e->robUnwritten.load();
  }
  if (queued || aFile->fiPendingWrites != nullptr) RollbackUnwrittenOf(aFile);
  if (TzdPendingWrites* writes = aFile->fiPendingWrites.get()) {
    // Writes that never reached the queue (its growth failed) hold slots
    // still.
    writes->ReleaseAll();
    aFile->fiPendingWrites.reset();
  }

  for (TzdReadOnlyBlock* e = aFile->fiBlockListHead; e != nullptr; e = e->robFileNext) {
    zdAssert(e->robLoading == nullptr && e->robWaiting == 0, kzdsrBufferManagerUnit);
    zdAssert(!e->HasSnapShots(), kzdsrBufferManagerUnit);
  }
  TzdReadOnlyBlock* e = aFile->fiBlockListHead;
  while (e != nullptr) {
    TzdReadOnlyBlock* next = e->robFileNext;
    if (e->robTrans != nullptr) e->MakeClean();
    --bmEntryCount;
    e->Free();
    e = next;
  }
  aFile->fiBlockListHead = aFile->fiBlockListTail = nullptr;
  ForgetEntryFile(aFile);
  aFile->fiBlockZero = nullptr;
  while (TzdBlockContainer* node = aFile->fiBlockContainerList) {
    aFile->fiBlockContainerList = node->bcNext;
    DisposeContainer(node);
  }
  aFile->fiBlocks.fill(nullptr);
  if (aFile->fiTrans != nullptr) {
    TzdBaseTransaction* trans = aFile->fiTrans;
    trans->DropCommitActions(aFile);
    trans->DetachFile(aFile);
  }
}

// ---------------------------------------------------------------------------
// Blocks

void* TzdBufferManager::GetBlock(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                                 bool aDirty, TzdReleaseMethod& aReleaseMethod, TzdBlockNumber* aMisplaced) {
  aReleaseMethod = TzdReleaseMethod();
  // The committed content of a published entry: what the locked path would
  // answer a reader that did not change the block (a snapshot reads its own
  // past).
  if (!aDirty && (aTrans == nullptr || (!aTrans->IsSnapshot() && !aTrans->MayHold(aFile, aBlockNumber)))) {
    if (void* block = FetchPublished(aFile, aBlockNumber, aReleaseMethod)) return block;
  }
  TzdCacheCaller caller(aTrans);
  TzdBufferManagerGuard guard(this);
  // Most fetches of a changing transaction are of blocks it already holds
  // a copy of: such a fetch adds nothing to the cache, so the memory tests
  // are left to the calls that do.
  if (aTrans != nullptr) {
    if (TzdReadOnlyBlock* held = FindEntryLocked(aFile, aBlockNumber)) {
      if (void* block = held->HeldCopyLocked(aTrans, aDirty, aReleaseMethod)) return block;
    }
  }
  if (aDirty) RemoveExcessWhenLow();
  TzdReadOnlyBlock* entry = nullptr;
  // An entry made for a fetch that failed goes again on the way out,
  // without catching the failure: a damaged table fails many reads, and a
  // rethrow costs one more unwinding.
  struct TDropUnlessFetched {
    TzdBufferManager* Manager;
    TzdReadOnlyBlock*& Entry;
    bool Fetched = false;
    ~TDropUnlessFetched() {
      if (Fetched || Entry == nullptr) return;
      try {
        Manager->DropIfUnused(Entry);
      } catch (...) {
        // The failure under way is the one to report.
      }
    }
  } drop{this, entry};
  entry = GetOrCreateEntry(aFile, aBlockNumber);
  // A misplaced block answered by code leaves as its raise would.
  if (aDirty && aTrans != nullptr && !entry->MakeDirty(aTrans, aMisplaced)) return nullptr;
  void* block = entry->BlockLocked(aTrans, aDirty, aReleaseMethod, aMisplaced);
  if (block == nullptr) return nullptr;
  drop.Fetched = true;
  try {
    RemoveExcessAfterFetch();
  } catch (...) {
    aReleaseMethod(block);
    throw;
  }
  return block;
}

namespace {

// The lines of an object of aBytes bytes at aObject.
void PrefetchObject(const void* aObject, size_t aBytes) {
  const auto* p = static_cast<const char*>(aObject);
  for (size_t at = 0; at < aBytes; at += 64) __builtin_prefetch(p + at);
}

}  // namespace

void TzdBufferManager::PrefetchBlocks(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, const TzdBlockNumber* aBlocks,
                                      const uint32_t* aOffsets, size_t aCount) {
  aCount = std::min(aCount, kPrefetchMost);
  if (aCount == 0) return;
  // Each pass reads what the one before asked for, for all blocks, so the
  // misses of one pass are under way together.
  const TzdBlockObject* holders[kPrefetchMost];
  TzdBufferManagerGuard guard(this);
  for (size_t i = 0; i < aCount; ++i) {
    TzdReadOnlyBlock* entry = FindEntryLocked(aFile, aBlocks[i]);
    holders[i] = entry;
    if (entry != nullptr) PrefetchObject(entry, sizeof(TzdReadOnlyBlock));
  }
  for (size_t i = 0; i < aCount; ++i) {
    const auto* entry = static_cast<const TzdReadOnlyBlock*>(holders[i]);
    if (entry == nullptr) continue;
    // The copy aTrans reads and changes, or the committed content.
    if (aTrans != nullptr && entry->GetTrans() == aTrans && entry->GetNewestCopy() != nullptr) {
      holders[i] = entry->GetNewestCopy();
      PrefetchObject(holders[i], sizeof(TzdModifiedBlock));
    } else {
      // A read of the committed content looks in the fetch table first.
      __builtin_prefetch(&SlotOf(aFile, aBlocks[i]));
    }
  }
  const TzdCacheBlock* contents[kPrefetchMost];
  for (size_t i = 0; i < aCount; ++i) {
    contents[i] = holders[i] != nullptr ? holders[i]->GetCacheBlock() : nullptr;
    if (contents[i] != nullptr) PrefetchObject(contents[i], sizeof(TzdCacheBlock));
  }
  for (size_t i = 0; i < aCount; ++i) {
    if (contents[i] == nullptr || contents[i]->GetState() != cbsMapped) continue;
    const auto* block = static_cast<const char*>(contents[i]->GetAddress());
    if (block == nullptr) continue;
    __builtin_prefetch(block);
    if (aOffsets != nullptr && aOffsets[i] < contents[i]->GetBytes()) __builtin_prefetch(block + aOffsets[i]);
  }
}

void* TzdBufferManager::AddBlock(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                                 TzdReleaseMethod& aReleaseMethod) {
  aReleaseMethod = TzdReleaseMethod();
  TzdCacheCaller caller(aTrans);
  TzdBufferManagerGuard guard(this);
  RemoveExcessWhenLow();
  TzdReadOnlyBlock* entry = nullptr;
  try {
    entry = LookupEntry(aFile, aBlockNumber);
    if (entry == nullptr) entry = CreateEntry(aFile, aBlockNumber, true);
    // Only an entry without content and without a copy of its own gets a
    // copy zero-filled when it is made. Any other content (a pending write
    // of the block's earlier life handed over, this transaction's copy of a
    // block it freed, a temporary block's bytes) is cleared below: a new
    // block's bytes past the common header are zero, so that its format is
    // written once and nothing of its earlier life reaches the file.
    const bool zeroed = entry->GetNew() && !entry->GetDirty() && entry->GetCacheBlock() == nullptr;
    if (aTrans != nullptr) {
      if (aFile->fiTempStore == nullptr) aFile->fiTempStore = bmTempStore;
      entry->MakeDirty(aTrans);
    }
    void* block = entry->BlockLocked(aTrans, true, aReleaseMethod);
    if (!zeroed && aFile->fiBlockSizeBytes > kzdBlockCommonHeaderSize) {
      std::memset(static_cast<uint8_t*>(block) + kzdBlockCommonHeaderSize, 0,
                  aFile->fiBlockSizeBytes - kzdBlockCommonHeaderSize);
    }
    return block;
  } catch (...) {
    if (entry != nullptr) DropIfUnused(entry);
    throw;
  }
}

void TzdBufferManager::DirtyBlock(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans,
                                  void*& aModifiableBlock) {
  TzdCacheCaller caller(aTrans);
  TzdBufferManagerGuard guard(this);
  RemoveExcessWhenLow();
  TzdReadOnlyBlock* entry = LookupEntry(aFile, aBlockNumber);
  if (entry == nullptr) return;
  entry->MakeDirty(aTrans);
  TzdReleaseMethod release;
  void* block = entry->BlockLocked(aTrans, true, release);
  aModifiableBlock = block;
  release(block);
}

void TzdBufferManager::DiscardBlock(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans) {
  TzdBufferManagerGuard guard(this);
  TzdReadOnlyBlock* entry = LookupEntry(aFile, aBlockNumber);
  if (entry == nullptr) return;
  entry->MakeDirty(aTrans);
  entry->robBlockListTail->Discard();
}

// ---------------------------------------------------------------------------
// The fetch table

TzdFetchSlot& TzdBufferManager::SlotOf(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) const {
  const uint64_t hash = reinterpret_cast<uintptr_t>(aFile) * 0x9E3779B97F4A7C15ull +
                        static_cast<uint64_t>(aBlockNumber) * 0xC2B2AE3D27D4EB4Full;
  const TzdFetchTable& table = *bmFetchTable.load(std::memory_order_acquire);
  return table.Slots[hash >> (64 - table.Bits)];
}

std::unique_ptr<TzdBufferManager::TzdFetchTable> TzdBufferManager::TzdFetchTable::Make(int aBits) noexcept {
  auto table = std::unique_ptr<TzdFetchTable>(new (std::nothrow) TzdFetchTable());
  if (table == nullptr) return nullptr;
  table->Bits = aBits;
  const size_t bytes = table->Bytes();
  // Zero-filled memory: every slot starts empty.
  void* memory = zdosSystemVirtualMemory().ReserveCommitted(bytes, std::min<size_t>(bytes, size_t{2} << 20));
  if (memory == nullptr) return nullptr;
  table->Slots = static_cast<TzdFetchSlot*>(memory);
  for (size_t i = 0; i < (size_t{1} << aBits); ++i) new (&table->Slots[i]) TzdFetchSlot();
  return table;
}

TzdBufferManager::TzdFetchTable::~TzdFetchTable() {
  static_assert(std::is_trivially_destructible_v<TzdFetchSlot>);
  if (Slots != nullptr) zdosSystemVirtualMemory().Release(Slots, Bytes());
}

void TzdBufferManager::SizeFetchTable(int64_t aBudgetPages) noexcept {
  zdAssertLockHeld(bmPadlock.HeldByThisThread(), kzdsrBufferManagerUnit);
  int bits = kMinFetchSlotBits;
  while (bits < kMaxFetchSlotBits && (int64_t{1} << (bits + 1)) <= aBudgetPages) ++bits;
  TzdFetchTable* current = bmFetchTable.load(std::memory_order_relaxed);
  if (bits <= current->Bits || bmFetchTables.size() == bmFetchTables.capacity()) return;
  std::unique_ptr<TzdFetchTable> table = TzdFetchTable::Make(bits);
  if (table == nullptr) return;
  // The entries published in the old table leave it; one that a reader
  // still pins there stays bound (unpublished) until the locked path
  // publishes it again, in the new table once the pins are gone.
  for (size_t i = 0; i < (size_t{1} << current->Bits); ++i) {
    TzdFetchSlot& slot = current->Slots[i];
    TzdReadOnlyBlock* entry = slot.fsEntry.load(std::memory_order_relaxed);
    if (entry == nullptr) continue;
    entry->Unpublish();
    if (slot.Pins() != 0) continue;
    // A fetch through the slot since the cache last looked is an access.
    if (slot.TakeTouch() && entry->boCacheBlock != nullptr && entry->boCacheBlock->GetState() == cbsMapped) {
      entry->UpdateBlockList(true);
    }
    Unbind(entry);
  }
  bmFetchTables.push_back(std::move(table));
  bmFetchTable.store(bmFetchTables.back().get(), std::memory_order_release);
}

void* TzdBufferManager::FetchPublished(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                                       TzdReleaseMethod& aReleaseMethod) {
  TzdFetchSlot& slot = SlotOf(aFile, aBlockNumber);
  uint64_t word = slot.fsWord.load(std::memory_order_acquire);
  while ((word & TzdFetchSlot::kPublished) != 0) {
    if (slot.fsFile.load(std::memory_order_relaxed) != aFile ||
        slot.fsBlock.load(std::memory_order_relaxed) != aBlockNumber) {
      return nullptr;
    }
    void* content = slot.fsContent.load(std::memory_order_relaxed);
    // The pin holds only if the word is still the one read: the same
    // publication, so the same file, block and content.
    if (slot.fsWord.compare_exchange_weak(word, (word + 1) | TzdFetchSlot::kTouched, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
      aReleaseMethod.Code = &ReleasePinMethod;
      aReleaseMethod.Object = &slot;
      return content;
    }
  }
  return nullptr;
}

void TzdBufferManager::Publish(TzdReadOnlyBlock* aEntry) {
  zdAssertLockHeld(bmPadlock.HeldByThisThread(), kzdsrBufferManagerUnit);
  TzdCacheBlock* content = aEntry->boCacheBlock;
  if (content == nullptr || content->GetState() != cbsMapped || aEntry->robTrans != nullptr ||
      aEntry->robBlockListTail != nullptr || aEntry->robLoading != nullptr || aEntry->robFile->IsTemporary()) {
    return;
  }
  TzdFetchSlot* slot = aEntry->robSlot;
  if (slot != nullptr && !bmFetchTable.load(std::memory_order_relaxed)->Holds(slot)) {
    // Bound in a table that a larger one replaced, where readers no longer
    // look: it moves once no pin holds it there.
    aEntry->Unpublish();
    if (slot->Pins() != 0) return;
    Unbind(aEntry);
    slot = nullptr;
  }
  if (slot == nullptr) {
    slot = &SlotOf(aEntry->robFile, aEntry->robBlockNum);
    if (TzdReadOnlyBlock* other = slot->fsEntry.load(std::memory_order_relaxed)) {
      // The slot goes to the newer entry unless pins still hold the other.
      other->Unpublish();
      if (slot->Pins() != 0) return;
      Unbind(other);
    }
    slot->fsEntry.store(aEntry, std::memory_order_relaxed);
    aEntry->robSlot = slot;
  } else if ((slot->fsWord.load(std::memory_order_relaxed) & TzdFetchSlot::kPublished) != 0) {
    return;  // published with this content: any change unpublished it
  }
  slot->fsFile.store(aEntry->robFile, std::memory_order_relaxed);
  slot->fsBlock.store(aEntry->robBlockNum, std::memory_order_relaxed);
  slot->fsContent.store(content->GetAddress(), std::memory_order_relaxed);
  // Pins and releases may change the word meanwhile: a new generation is
  // published over whatever they left.
  uint64_t word = slot->fsWord.load(std::memory_order_relaxed);
  while (!slot->fsWord.compare_exchange_weak(word, (word + TzdFetchSlot::kGeneration) | TzdFetchSlot::kPublished,
                                             std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
}

void TzdBufferManager::Unbind(TzdReadOnlyBlock* aEntry) {
  TzdFetchSlot* slot = aEntry->robSlot;
  if (slot == nullptr) return;
  aEntry->Unpublish();
  zdAssert(slot->Pins() == 0, kzdsrBufferManagerUnit);
  slot->fsWord.fetch_and(~(TzdFetchSlot::kTouched | TzdFetchSlot::kRetired), std::memory_order_acq_rel);
  slot->fsEntry.store(nullptr, std::memory_order_relaxed);
  aEntry->robSlot = nullptr;
}

void TzdBufferManager::TakeTouches() {
  for (const std::unique_ptr<TzdFetchTable>& table : bmFetchTables) {
    for (size_t i = 0; i < (size_t{1} << table->Bits); ++i) {
      TzdFetchSlot& slot = table->Slots[i];
      TzdReadOnlyBlock* entry = slot.fsEntry.load(std::memory_order_relaxed);
      if (entry == nullptr || !slot.TakeTouch()) continue;
      if (entry->boCacheBlock != nullptr && entry->boCacheBlock->GetState() == cbsMapped) entry->UpdateBlockList(true);
    }
  }
}

// ---------------------------------------------------------------------------
// Scratch blocks

TzdScratchBlock* TzdBufferManager::CheckScratchHandle(const TzdScratchBlockHandle& aHandle) {
  TzdScratchBlock* block = aHandle.sbhScratchBlock;
  zdAssert(block != nullptr && bmScratchBlocks.count(block) != 0, kzdsrBufferManagerUnit);
  zdAssert(block->sbID == aHandle.sbhID, kzdsrBufferManagerUnit);
  return block;
}

TzdScratchBlockHandle TzdBufferManager::CreateScratchBlock(TzdBlockSizeAll aSize) {
  TzdBufferManagerGuard guard(this);
  RemoveExcessByMemoryTests();
  auto* block = zdCreate<TzdScratchBlock>(this, ++bmScratchSequence);
  try {
    block->AttachCacheBlock(zdCreate<TzdCacheBlock>(bmTempStore, aSize), false);
    bmScratchBlocks.insert(block);
  } catch (...) {
    block->Free();
    throw;
  }
  return TzdScratchBlockHandle{block, block->sbID};
}

void* TzdBufferManager::LockScratchBlock(const TzdScratchBlockHandle& aHandle) {
  TzdBufferManagerGuard guard(this);
  TzdScratchBlock* block = CheckScratchHandle(aHandle);
  void* address = block->MapCounted();
  ++block->sbRefCount;
  RemoveExcessWhenLow();
  return address;
}

void TzdBufferManager::UnlockScratchBlock(const TzdScratchBlockHandle& aHandle, void* aPointer) {
  TzdBufferManagerGuard guard(this);
  TzdScratchBlock* block = CheckScratchHandle(aHandle);
  zdAssert(block->sbRefCount > 0, kzdsrBufferManagerUnit);
  zdAssert(block->GetCacheBlock() != nullptr && block->GetCacheBlock()->GetState() == cbsMapped, kzdsrBufferManagerUnit);
  zdAssert(block->GetCacheBlock()->GetAddress() == aPointer, kzdsrBufferManagerUnit);
  --block->sbRefCount;
  RemoveExcessWhenLow(true);
}

void TzdBufferManager::FreeScratchBlock(TzdScratchBlockHandle& aHandle) {
  TzdBufferManagerGuard guard(this);
  TzdScratchBlock* block = CheckScratchHandle(aHandle);
  zdAssert(block->sbRefCount == 0, kzdsrBufferManagerUnit);
  bmScratchBlocks.erase(block);
  block->Free();
  aHandle = TzdScratchBlockHandle();
  RemoveExcessWhenLow(true);
}

// ---------------------------------------------------------------------------
// Snapshot numbers

int32_t TzdBufferManager::AllocSnapShotID(TzdBaseTransaction* aTrans) {
  TzdBufferManagerGuard guard(this);
  ++bmActiveSnapShotCount;
  int32_t id = -1;
  if (static_cast<size_t>(bmActiveSnapShotCount) > bmSnapShotFlags.size() * 8) {
    bmSnapShotFlags.push_back(0);
    id = static_cast<int32_t>((bmSnapShotFlags.size() - 1) * 8);
  } else {
    for (size_t i = 0; i < bmSnapShotFlags.size() * 8; ++i) {
      if ((bmSnapShotFlags[i / 8] & (1u << (i % 8))) == 0) {
        id = static_cast<int32_t>(i);
        break;
      }
    }
    zdAssert(id >= 0, kzdsrBufferManagerUnit);
  }
  bmSnapShotFlags[id / 8] = static_cast<uint8_t>(bmSnapShotFlags[id / 8] | (1u << (id % 8)));
  if (bmSnapShotTrans.size() <= static_cast<size_t>(id)) bmSnapShotTrans.resize(id + 1, nullptr);
  zdAssert(bmSnapShotTrans[id] == nullptr, kzdsrBufferManagerUnit);
  bmSnapShotTrans[id] = aTrans;
  return id;
}

void TzdBufferManager::ReleaseSnapShotID(int32_t aID, TzdBaseTransaction* aTrans) {
  TzdBufferManagerGuard guard(this);
  zdAssert(aID >= 0 && static_cast<size_t>(aID) < bmSnapShotFlags.size() * 8, kzdsrBufferManagerUnit);
  zdAssert((bmSnapShotFlags[aID / 8] & (1u << (aID % 8))) != 0, kzdsrBufferManagerUnit);
  zdAssert(bmSnapShotTrans[aID] == aTrans, kzdsrBufferManagerUnit);
  bmSnapShotTrans[aID] = nullptr;
  --bmActiveSnapShotCount;
  bmSnapShotFlags[aID / 8] = static_cast<uint8_t>(bmSnapShotFlags[aID / 8] & ~(1u << (aID % 8)));
  while (!bmSnapShotFlags.empty() && bmSnapShotFlags.back() == 0) bmSnapShotFlags.pop_back();
}

TzdBaseTransaction* TzdBufferManager::GetSnapShotTrans(int32_t aID) {
  TzdBufferManagerGuard guard(this);
  return aID >= 0 && static_cast<size_t>(aID) < bmSnapShotTrans.size() ? bmSnapShotTrans[aID] : nullptr;
}

int32_t TzdBufferManager::GetActiveSnapShotCount() {
  TzdBufferManagerGuard guard(this);
  return bmActiveSnapShotCount;
}
