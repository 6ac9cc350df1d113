// Cache replacement: the cache lists, eviction of each kind of block
// object, the eviction passes, the memory budget, the temporary storage
// switch and the statistics lines. The invariants it keeps are listed at
// the top of zdsrBufferManager_Replacement.h.
#include "engine/storage/pager/zdsrBufferManager_Replacement.h"

#include <algorithm>

#include "engine/base/zdllFormat.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/storage/pager/zdsrBufferManager_Internal.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"
#include "platform/os/zdosThread.h"

namespace {

int32_t Pages(TzdBlockSizeAll aSize) { return static_cast<int32_t>(zdBlockPages(aSize)); }

std::u16string KiloBytes(int64_t aPages) { return zdFormat(u"%d kbyte", {aPages * 4}); }
std::u16string Number(int64_t aValue) { return zdFormat(u"%d", {aValue}); }

// Resets a flag when the scope ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& aFlag) : fsFlag(aFlag) { fsFlag = true; }
  ~TFlagScope() { fsFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& fsFlag;
};

}  // namespace

TzdCacheMemoryProbe zdDefaultCacheMemoryProbe() {
  TzdCacheMemoryProbe probe;
  probe.TickCount = [] { return static_cast<uint32_t>(zdosTickCount64()); };
  probe.ChunkEmergency = [] { return zdMMChunkEmergency(); };
  probe.PhysicalEmergency = [] { return zdMMPhysicalEmergency(); };
  probe.TriggerCleanup = [] { zdMMTriggerCleanup(); };
  probe.GetMemoryStatus = [](TzdosMemoryStatus& aStatus) { return zdosGetMemoryStatus(aStatus); };
  return probe;
}

// ---------------------------------------------------------------------------
// The lists

void TzdBufferManager::ListAppend(TzdBlockObject* aObject, TzdCacheBlockState aState, bool aFrequent, bool aUsed) {
  zdAssert(aState != cbsStored, kzdsrBufferManagerUnit);
  TzdBlockObject*& head = bmBlockListHead[aState][aFrequent][aUsed];
  TzdBlockObject*& tail = bmBlockListTail[aState][aFrequent][aUsed];
  aObject->BlockPrev(aState) = tail;
  aObject->BlockNext(aState) = nullptr;
  if (tail != nullptr) {
    tail->BlockNext(aState) = aObject;
  } else {
    head = aObject;
  }
  tail = aObject;
}

void TzdBufferManager::ListUnlink(TzdBlockObject* aObject, TzdCacheBlockState aState, bool aFrequent, bool aUsed) {
  TzdBlockObject*& head = bmBlockListHead[aState][aFrequent][aUsed];
  TzdBlockObject*& tail = bmBlockListTail[aState][aFrequent][aUsed];
  TzdBlockObject* prev = aObject->BlockPrev(aState);
  TzdBlockObject* next = aObject->BlockNext(aState);
  if (prev != nullptr) {
    prev->BlockNext(aState) = next;
  } else {
    zdAssert(head == aObject, kzdsrBufferManagerUnit);
    head = next;
  }
  if (next != nullptr) {
    next->BlockPrev(aState) = prev;
  } else {
    zdAssert(tail == aObject, kzdsrBufferManagerUnit);
    tail = prev;
  }
  aObject->BlockPrev(aState) = aObject->BlockNext(aState) = nullptr;
}

void TzdBufferManager::RemoveFromLists(TzdBlockObject* aObject) {
  if (aObject->boBlockState != cbsStored) {
    ListUnlink(aObject, aObject->boBlockState, aObject->boBlockFreqUse, true);
    bmBlockListCount[aObject->boBlockState][aObject->boBlockFreqUse][1] -= Pages(aObject->boBlockSize);
    aObject->boBlockState = cbsStored;
  }
  for (int s = 0; s < kzdCacheBlockStateCount; ++s) aObject->StopTracking(static_cast<TzdCacheBlockState>(s));
}

void TzdBlockObject::StopTracking(TzdCacheBlockState aState) {
  if (!IsTracked(aState)) return;
  const bool frequent = (boTrackedFrequent & (1u << aState)) != 0;
  boBufferManager->ListUnlink(this, aState, frequent, false);
  boBufferManager->bmBlockListCount[aState][frequent][0] -= Pages(boBlockSize);
  boBlockTracked = static_cast<uint8_t>(boBlockTracked & ~(1u << aState));
  boTrackedFrequent = static_cast<uint8_t>(boTrackedFrequent & ~(1u << aState));
}

void TzdBlockObject::UpdateBlockList(bool aCountIt) {
  TzdBufferManager* bm = boBufferManager;
  const TzdCacheBlockState newState = boCacheBlock != nullptr ? boCacheBlock->GetState() : cbsStored;
  const uint32_t hits = boBlockCacheHit[newState];
  const bool newFrequent = hits >= kzdFrequentHits;
  const bool top = hits == kzdSaturatedHits;
  const TzdCacheBlockState oldState = boBlockState;
  const bool oldFrequent = boBlockFreqUse;

  if (newState == oldState && newFrequent == oldFrequent && oldState != cbsStored) {
    // Already the most recent of its list: nothing changes, nothing counts.
    if (bm->bmBlockListTail[oldState][oldFrequent][1] == this) return;
    // Used again in its state (nearly every fetch): it only moves to the
    // recent end of its list and, when mapped, counts as a hit.
    bm->ListUnlink(this, oldState, oldFrequent, true);
    StopTracking(oldState);
    if (aCountIt && oldState == cbsMapped) {
      if (hits < kzdSaturatedHits) ++boBlockCacheHit[cbsMapped];
      if (boWasBulkLoaded != wblYesTrigger) ++bm->bmBlockCacheHit[cbsMapped][oldFrequent][boWasBulkLoaded == wblYes];
      boWasBulkLoaded = wblNo;
    }
    bm->ListAppend(this, oldState, oldFrequent, true);
    return;
  }
  if (oldState != cbsStored) bm->ListUnlink(this, oldState, oldFrequent, true);
  StopTracking(newState);
  if (newState != oldState || newFrequent != oldFrequent) {
    if (oldState != cbsStored) bm->bmBlockListCount[oldState][oldFrequent][1] -= Pages(boBlockSize);
    if (newState != cbsStored) {
      boBlockSize = boCacheBlock->GetSize();
      bm->bmBlockListCount[newState][newFrequent][1] += Pages(boBlockSize);
    }
  }

  if (aCountIt) {
    const bool bulk = boWasBulkLoaded == wblYes;
    if (newState > oldState) {
      // A move up gives the list the object joins a share of the other
      // list's budget.
      int32_t& from = bm->bmMaxPages[newState][!top];
      int32_t share = from / kzdBudgetShiftDivisor;
      if (from > share) {
        from -= share;
        bm->bmMaxPages[newState][top] += share;
      }
    }
    if (newState == cbsMapped) {
      if (boBlockCacheHit[oldState] < kzdSaturatedHits) ++boBlockCacheHit[oldState];
      if (boWasBulkLoaded != wblYesTrigger) ++bm->bmBlockCacheHit[oldState][oldFrequent][bulk];
      boWasBulkLoaded = wblNo;
    }
    if (newState < oldState) {
      if (boWasBulkLoaded != wblYesTrigger) ++bm->bmBlockCacheEvict[oldState][oldFrequent][bulk];
      boWasBulkLoaded = wblNo;
    }
  }

  // Leaving a state in which the object was used: it is remembered there.
  if (newState < oldState && boBlockCacheHit[oldState] > 0) {
    const bool frequent = boBlockCacheHit[oldState] == kzdSaturatedHits;
    bm->ListAppend(this, oldState, frequent, false);
    bm->bmBlockListCount[oldState][frequent][0] += Pages(boBlockSize);
    boBlockTracked = static_cast<uint8_t>(boBlockTracked | (1u << oldState));
    if (frequent) boTrackedFrequent = static_cast<uint8_t>(boTrackedFrequent | (1u << oldState));
  }

  boBlockState = newState;
  boBlockFreqUse = newFrequent;
  if (newState != cbsStored) bm->ListAppend(this, newState, newFrequent, true);
}

bool TzdBlockObject::Evict(bool aForce) {
  if (boCacheBlock == nullptr) return false;
  if (TzdReadOnlyBlock* entry = ContentEntry()) entry->Unpublish();
  TzdBufferManager* bm = boBufferManager;
  const bool physicalLow = aForce && bm->GetUseAllocated() && bm->PhysicalEmergency();
  bool moved = false;
  try {
    moved = boCacheBlock->Evict(bm->GetUseAllocated(), aForce, physicalLow, SpillsInClear());
  } catch (const EzdBaseTempStorageException& e) {
    // A full temporary storage only keeps the block in memory: the cache
    // runs over its budget (the storage's statistics say why) rather than
    // failing the read or write whose pass evicts. The block may have been
    // mapped on the way.
    if (e.GetErrorCode() != 15497) throw;
    if (boCacheBlock->GetState() != boBlockState) UpdateBlockList(false);
    return false;
  }
  if (!moved) return false;
  UpdateBlockList(true);
  return true;
}

// ---------------------------------------------------------------------------
// Eviction of each kind of object

TzdEvictResult TzdReadOnlyBlock::CheckedEvict(bool aForce) {
  // Fetched through the fetch table since the cache last looked: that is
  // an access, and the entry gets a second chance.
  if (robSlot != nullptr && robSlot->TakeTouch() && boCacheBlock != nullptr) {
    UpdateBlockList(true);
    return erNone;
  }
  Unpublish();
  if (IsReferenced() || robWaiting > 0 || robLoading != nullptr) return erNone;
  if (boCacheBlock == nullptr) return erNone;
  TzdBufferManager* bm = boBufferManager;
  const TzdCacheBlockState state = boCacheBlock->GetState();
  // Queued for writing: the content exists nowhere else yet.
  if (robUnwritten.load()) {
    if (bm->GetUseAllocated() && state == cbsMapped) return Evict(aForce) ? erThis : erNone;
    return erNone;
  }
  // A temporary file's content exists only in the cache.
  if (robFile->IsTemporary() && !robNew) return Evict(aForce) ? erThis : erNone;
  if (state == cbsAllocated || (state == cbsMapped && !bm->GetUseAllocated()) ||
      (aForce && bm->PhysicalEmergency())) {
    // The content can be read again from the file.
    FreeCacheBlock(true);
    if (robBlockListTail == nullptr && robTrans == nullptr && !HasSnapShots()) {
      bm->FreeEntry(this);
    }
    return erThis;
  }
  if (state == cbsMapped) return Evict(aForce) ? erThis : erNone;
  return erNone;
}

TzdEvictResult TzdScratchBlock::CheckedEvict(bool aForce) {
  if (sbRefCount > 0) return erNone;
  return Evict(aForce) ? erThis : erNone;
}

// ---------------------------------------------------------------------------
// Eviction passes

bool TzdBufferManager::MemoryLow(TzdCacheBlockState aState) {
  if (aState == cbsMapped) return ChunkEmergency() || PhysicalEmergency();
  if (aState == cbsAllocated) return PhysicalEmergency();
  return false;
}

bool TzdBufferManager::StateOverBudget(TzdCacheBlockState aState, int32_t& aCountdown, int64_t aSlack) {
  const int64_t used = StateUsedPages(aState);
  const int64_t budget = StateBudgetPages(aState);
  if (used > budget - aSlack) return true;
  if (!MemoryLow(aState)) return false;
  if (--aCountdown <= 0) {
    bmProbe.TriggerCleanup();
    aCountdown = kzdEvictCleanupCountdown;
  }
  return true;
}

bool TzdBufferManager::FarOverBudget(TzdCacheBlockState aState) const {
  // Measured from the larger of the budget and what the failed pass left:
  // when nothing can be freed (blocks nowhere to spill to), a growing state
  // is walked again only after it grew by an eighth, not at every block it
  // adds, so that the walks cost in all a few times the state's size.
  const int64_t used = StateUsedPages(aState);
  const int64_t base = std::max<int64_t>(StateBudgetPages(aState), bmFailedUsedPages[aState]);
  return used > base + std::max(base / 8, kzdEvictBackoffSlackPages);
}

int64_t TzdBufferManager::EvictBatchPages(TzdCacheBlockState aState) const {
  return std::min<int64_t>(kzdEvictBatchPages, StateBudgetPages(aState) / 64);
}

bool TzdBufferManager::ListOverBudget(TzdCacheBlockState aState, bool aFrequent, int32_t& aCountdown,
                                      int64_t aSlack) {
  if (bmBlockListCount[aState][aFrequent][1] > bmMaxPages[aState][aFrequent] - aSlack) return true;
  if (!MemoryLow(aState)) return false;
  if (--aCountdown <= 0) {
    bmProbe.TriggerCleanup();
    aCountdown = kzdEvictCleanupCountdown;
  }
  return true;
}

void TzdBufferManager::bmRemoveExcessBlocks(bool aForceMapped, bool aForceAllocated) {
  TzdBufferManagerGuard guard(this);
  if (bmRemovingExcess) return;
  // The clock is read only for an emergency: a spilling transaction comes
  // here for nearly every block it changes.
  if (aForceMapped && ChunkEmergency()) bmChunkEmergency = Now();
  if (aForceAllocated && PhysicalEmergency()) bmPhysicalEmergency = Now();
  bmRemoveExcessUsedBlocks(aForceMapped, aForceAllocated);
  bmRemoveExcessTrackedBlocks();
}

void TzdBufferManager::RemoveExcessQuietly(bool aForceMapped, bool aForceAllocated) {
  try {
    bmRemoveExcessBlocks(aForceMapped, aForceAllocated);
  } catch (const EzdAssertionFailed&) {
    throw;
  } catch (const std::exception&) {
    // The object whose spill failed keeps its memory; the next operation
    // that adds to the cache meets the failure again and reports it.
  }
}

void TzdBufferManager::bmRemoveExcessUsedBlocks(bool aForceMapped, bool aForceAllocated) {
  TzdBufferManagerGuard guard(this);
  if (aForceAllocated && PhysicalEmergency()) {
    bmRemoveExcessUsedBlocks(cbsAllocated, true);
    if (PhysicalEmergency()) {
      aForceMapped = true;
    } else {
      aForceAllocated = false;
    }
  }
  bmRemoveExcessUsedBlocks(cbsMapped, aForceMapped);
  bmRemoveExcessUsedBlocks(cbsAllocated, aForceAllocated);
}

void TzdBufferManager::PrefetchForEviction(TzdBlockObject* aNext, TzdCacheBlockState aState) {
  // The objects a pass walks are the least recently used, so nothing of
  // theirs is in the processor's caches: while one object is evicted, the
  // memory the next one's eviction reads (its content object, its fetch
  // slot, its place in the file's index) and the object after it are
  // loaded. The next object itself was asked for one step earlier.
  auto fetch = [](const void* aAddress) {
    if (aAddress != nullptr) __builtin_prefetch(aAddress);
  };
  if (TzdBlockObject* after = aNext->BlockNext(aState)) {
    fetch(after);
    fetch(reinterpret_cast<const char*>(after) + 64);
    fetch(reinterpret_cast<const char*>(after) + 128);
  }
  fetch(aNext->boCacheBlock);
  TzdReadOnlyBlock* entry = aNext->ContentEntry();
  if (entry == nullptr) return;
  if (entry != aNext) {
    fetch(entry);
    return;
  }
  fetch(entry->robSlot);
  const TzdBlockNumber n = entry->robBlockNum;
  if (n == 0) return;
  const TzdBlockContainer* second = entry->robFile->fiBlocks[n >> 24];
  const auto* third = second != nullptr ? static_cast<const TzdBlockContainer*>(second->bcBlocks[(n >> 16) & 255])
                                        : nullptr;
  const auto* leaf = third != nullptr ? static_cast<const TzdBlockContainer*>(third->bcBlocks[(n >> 8) & 255])
                                      : nullptr;
  if (leaf != nullptr) {
    fetch(&leaf->bcBlocks[n & 255]);
    fetch(&leaf->bcCount);
  }
}

void TzdBufferManager::bmRemoveExcessUsedBlocks(TzdCacheBlockState aState, bool aForce) {
  TzdBufferManagerGuard guard(this);
  if (bmRemovingExcess || aState == cbsStored) return;
  // The clock is read only where the answer needs it: every commit comes
  // here for each state, most often to find it within its budget.
  if (!aForce && bmLastCheckFailed[aState] != 0 && Now() - bmLastCheckFailed[aState] < kzdEvictFailedBackoff &&
      !FarOverBudget(aState)) {
    return;
  }
  int32_t countdown = kzdEvictCleanupCountdown;
  if (!StateOverBudget(aState, countdown)) {
    if (!bmCacheIsCold && zdMMAWEActive() && aState == bmCacheIsColdCheckState && !ChunkEmergency() &&
        !PhysicalEmergency()) {
      const uint32_t now = Now();
      if (now - bmChunkEmergency > kzdEmergencyShownFor && now - bmPhysicalEmergency > kzdEmergencyShownFor &&
          StateUsedPages(aState) < StateBudgetPages(aState)) {
        bmCacheIsCold = true;
      }
    }
    return;
  }
  if (zdMMAWEActive() && aState == bmCacheIsColdCheckState) bmCacheIsCold = false;
  const uint32_t start = Now();

  // Another pass may not start from inside this one (a write-through commit
  // removes excess blocks itself): the noted successor must stay valid.
  TFlagScope scope(bmRemovingExcess);
  const int64_t slack = EvictBatchPages(aState);
  int32_t evicted = 0;
  for (;;) {
    bmLastCheckFailed[aState] = start;
    bool stop = false;
    for (int frequent = 0; frequent < 2 && !stop; ++frequent) {
      TzdBlockObject* object = bmBlockListHead[aState][frequent][1];
      if (object != nullptr) PrefetchForEviction(object, aState);
      while (object != nullptr && ListOverBudget(aState, frequent != 0, countdown, slack)) {
        TzdBlockObject* next = object->BlockNext(aState);
        if (next != nullptr) PrefetchForEviction(next, aState);
        TzdEvictResult result = erNone;
        try {
          result = object->CheckedEvict(aForce);
        } catch (...) {
          // A spill that failed is not a pass that found nothing to free:
          // the next pass tries again (and meets the failure) at once.
          bmLastCheckFailed[aState] = 0;
          throw;
        }
        if (result == erThis) {
          bmLastCheckFailed[aState] = 0;
          // The budget is asked before the clock, which is read only now
          // and then.
          if (!StateOverBudget(aState, countdown, slack) ||
              (!aForce && ++evicted % kzdEvictClockEvery == 0 && Now() - start > kzdEvictPassTimeLimit)) {
            stop = true;
            break;
          }
        } else if (result == erMany) {
          // A whole transaction went: the noted successor may be gone.
          bmLastCheckFailed[aState] = 0;
          if (!aForce) stop = true;
          break;
        }
        object = next;
      }
    }
    if (bmLastCheckFailed[aState] != 0) bmFailedUsedPages[aState] = StateUsedPages(aState);
    if (stop || !StateOverBudget(aState, countdown, slack) || bmLastCheckFailed[aState] != 0) break;
  }
}

void TzdBufferManager::bmRemoveExcessTrackedBlocks() {
  TzdBufferManagerGuard guard(this);
  bmRemoveExcessTrackedBlocks(cbsMapped);
  bmRemoveExcessTrackedBlocks(cbsAllocated);
}

void TzdBufferManager::bmRemoveExcessTrackedBlocks(TzdCacheBlockState aState) {
  TzdBufferManagerGuard guard(this);
  for (int frequent = 0; frequent < 2; ++frequent) {
    // A tracked list holds at most as many pages as the other used list's
    // budget.
    while (bmBlockListCount[aState][frequent][0] > bmMaxPages[aState][1 - frequent]) {
      TzdBlockObject* oldest = bmBlockListHead[aState][frequent][0];
      zdAssert(oldest != nullptr, kzdsrBufferManagerUnit);
      oldest->StopTracking(aState);
      oldest->boBlockCacheHit[aState] = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Budget and temporary storage

int32_t TzdBufferManager::GetMaxRAM() {
  TzdBufferManagerGuard guard(this);
  return bmMaxRAM;
}

void TzdBufferManager::SetMaxRAM(int32_t aMaxRAM) {
  TzdBufferManagerGuard guard(this);
  bmMaxRAMRequested = aMaxRAM;
  int64_t maxRAM = std::clamp<int64_t>(aMaxRAM, 0, bmMaxRAMCap);
  int64_t map = bmMaxRAMCap;
  TzdosMemoryStatus status;
  if (bmProbe.GetMemoryStatus(status)) {
    maxRAM = std::min<int64_t>(maxRAM, static_cast<int64_t>(status.TotalPhys >> 20) * 8 / 10);
    map = std::clamp<int64_t>(static_cast<int64_t>(status.TotalVirtual >> 20) - 1024, 16, bmMaxRAMCap);
  }
  bmMaxRAM = static_cast<int32_t>(maxRAM);
  const int64_t mappedMB = std::min<int64_t>(bmMaxRAM, map);
  bmMaxPages[cbsMapped][0] = bmMaxPages[cbsMapped][1] = static_cast<int32_t>(mappedMB * 128);
  SizeFetchTable(StateBudgetPages(cbsMapped));
  // Without large-page memory nothing is kept in the allocated state.
  bmMaxPages[cbsAllocated][0] = bmMaxPages[cbsAllocated][1] = 0;
  bmUseAllocated = false;
  bmCacheIsColdCheckState = cbsMapped;
}

int32_t TzdBufferManager::GetMaxRAMCap() {
  TzdBufferManagerGuard guard(this);
  return bmMaxRAMCap;
}

void TzdBufferManager::SetMaxRAMCap(int32_t aCap) {
  TzdBufferManagerGuard guard(this);
  // Budgets are counted in 4 KB pages in 32 bits.
  bmMaxRAMCap = std::clamp<int32_t>(aCap, 16, (1 << 24) - 1);
  SetMaxRAM(bmMaxRAMRequested);
}

int64_t TzdBufferManager::GetAvailableRAM() {
  TzdBufferManagerGuard guard(this);
  TzdosMemoryStatus status;
  if (!bmProbe.GetMemoryStatus(status)) return 0;
  auto unused = [&](TzdCacheBlockState aState) {
    return (StateBudgetPages(aState) - StateUsedPages(aState)) * 4096;
  };
  const int64_t unusedMapped = unused(cbsMapped);
  const int64_t unusedAllocated = unused(cbsAllocated);
  const int64_t a = std::max<int64_t>(0, static_cast<int64_t>(status.AvailVirtual) - unusedMapped - 268435456);
  const int64_t b =
      std::max<int64_t>(0, static_cast<int64_t>(status.AvailPhys) - (unusedMapped + unusedAllocated) - 33554432);
  return std::min(a, b);
}

int32_t TzdBufferManager::GetTempStoreSize() {
  TzdBufferManagerGuard guard(this);
  return static_cast<int32_t>(bmTempStore->GetSize() / 1048576);
}

void TzdBufferManager::SetTempStoreSize(int32_t aSize) {
  TzdBufferManagerGuard guard(this);
  // Cache blocks and files point at the storage.
  zdAssert(bmBlockObjectCount == 0, kzdsrBufferManagerUnit);
  zdFreeAndNil(bmTempStore);
  try {
    const TzdTempStorageClassInfo* storageClass = zdGetTempStorageClass();
    if (aSize > 0 && storageClass != nullptr) {
      bmTempStore = storageClass->Create(bmTempDir);
    } else {
      bmTempStore = zdCreate<TzdNullTempStorage>();
    }
  } catch (...) {
    bmTempStore = zdCreate<TzdNullTempStorage>();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Statistics

void TzdBufferManager::GetStatsCaptions(TzdStringList& aList) {
  const bool awe = zdMMAWEActive();
  const std::u16string x = awe ? u" Mapped " : u" ";
  aList.Add(u"AWE Edition");
  if (awe) {
    aList.Add(u"Block Cache Allocated Available");
    aList.Add(u"Block Cache Allocated Used");
  }
  aList.Add(u"Block Cache" + x + u"Available");
  aList.Add(u"Block Cache" + x + u"Used");
  aList.Add(u"Block Cache Miss");
  if (awe) {
    aList.Add(u"Block Cache Hit Allocated");
    aList.Add(u"Block Cache Hit Allocated (Bulk Loaded)");
  }
  aList.Add(u"Block Cache Hit" + x);
  aList.Add(u"Block Cache Eviction" + x);
  if (awe) {
    aList.Add(u"Block Cache Eviction Allocated");
    aList.Add(u"Block Cache Eviction Allocated (Bulk Loaded)");
  }
  aList.Add(u"Transactions Commited");
  aList.Add(u"Transactions Commited Nested");
  aList.Add(u"Transactions Rolledback");
  aList.Add(u"Transactions Rolledback Nested");
  aList.Add(u"Transactions Deadlocked");
  aList.Add(u"Transactions Corrupted");
  if (awe) {
    aList.Add(u"Bulk Block Loading");
    aList.Add(u"Bulk Block Loads");
  }
  aList.Add(u"Blocks Read");
  aList.Add(u"Blocks Written");
  if (const TzdTempStorageClassInfo* storageClass = zdGetTempStorageClass()) {
    storageClass->GetStatsCaptions(aList);
  } else {
    TzdNullTempStorage::GetStatsCaptions(aList);
  }
}

void TzdBufferManager::GetStatsValues(TzdStringList& aList) {
  TzdBufferManagerGuard guard(this);
  StatsValues(aList);
}

void TzdBufferManager::GetStatsValuesStatic(TzdStringList& aList) {
  const bool awe = zdMMAWEActive();
  aList.Add(zdMMAWESupported() ? (awe ? u"Yes, Active" : u"Yes, Inactive") : u"No");
  for (int i = 0; i < (awe ? 4 : 2); ++i) aList.Add(u"0 kbyte");
  const int counters = awe ? 13 : 9;
  for (int i = 0; i < counters; ++i) aList.Add(u"0");
  if (awe) {
    aList.Add(u"Inactive");
    aList.Add(u"0");
  }
  aList.Add(u"0");
  aList.Add(u"0");
  if (const TzdTempStorageClassInfo* storageClass = zdGetTempStorageClass()) {
    storageClass->GetStatsValuesStatic(aList);
  } else {
    TzdNullTempStorage::GetStatsValuesStatic(aList);
  }
}

void TzdBufferManager::StatsValues(TzdStringList& aList) {
  TakeTouches();
  const bool awe = zdMMAWEActive();
  const uint32_t now = Now();
  aList.Add(zdMMAWESupported() ? (awe ? u"Yes, Active" : u"Yes, Inactive") : u"No");
  if (awe) {
    aList.Add(KiloBytes(StateBudgetPages(cbsAllocated)));
    std::u16string used = KiloBytes(StateUsedPages(cbsAllocated));
    if (bmPhysicalEmergency != 0 && now - bmPhysicalEmergency < kzdEmergencyShownFor) {
      used += u" <physical memory limit reached>";
    }
    aList.Add(used);
  }
  aList.Add(KiloBytes(StateBudgetPages(cbsMapped)));
  std::u16string used = KiloBytes(StateUsedPages(cbsMapped));
  if (bmChunkEmergency != 0 && now - bmChunkEmergency < kzdEmergencyShownFor) used += u" <address space limit reached>";
  aList.Add(used);
  aList.Add(Number(bmBlockCacheHit[cbsStored][0][0]));
  if (awe) {
    aList.Add(Number(bmBlockCacheHit[cbsAllocated][0][0]));
    aList.Add(Number(bmBlockCacheHit[cbsAllocated][0][1]));
  }
  aList.Add(Number(bmBlockCacheHit[cbsMapped][0][0]));
  aList.Add(Number(bmBlockCacheEvict[cbsMapped][0][0]));
  if (awe) {
    aList.Add(Number(bmBlockCacheEvict[cbsAllocated][0][0]));
    aList.Add(Number(bmBlockCacheEvict[cbsAllocated][0][1]));
  }
  aList.Add(Number(bmTransCommitCount));
  aList.Add(Number(bmTransNestedCommitCount));
  aList.Add(Number(bmTransRollbackCount));
  aList.Add(Number(bmTransNestedRollbackCount));
  aList.Add(Number(bmTransDeadlockCount));
  aList.Add(Number(bmTransCorruptedCount));
  if (awe) {
    aList.Add(bmCacheIsCold ? u"Active" : u"Inactive");
    aList.Add(Number(bmBulkBlockLoad));
  }
  aList.Add(Number(bmBlocksRead.load()));
  aList.Add(Number(bmBlocksWritten.load()));
  // The values follow the captions' class: when spilling is off while a
  // storage class is registered, that class's idle values keep the lines in
  // step with their captions.
  const TzdTempStorageClassInfo* storageClass = zdGetTempStorageClass();
  if (storageClass != nullptr && !bmTempStore->HasStatsOf(*storageClass)) {
    storageClass->GetStatsValuesStatic(aList);
  } else {
    bmTempStore->GetStatsValues(aList);
  }
}

// Counters read by tests.
int32_t TzdBufferManager::GetListPages(TzdCacheBlockState aState, bool aFrequent, bool aUsed) {
  TzdBufferManagerGuard guard(this);
  return bmBlockListCount[aState][aFrequent][aUsed];
}

int32_t TzdBufferManager::GetMaxPages(TzdCacheBlockState aState, bool aFrequent) {
  TzdBufferManagerGuard guard(this);
  return bmMaxPages[aState][aFrequent];
}

int64_t TzdBufferManager::GetCacheHitCount(TzdCacheBlockState aState, bool aFrequent, bool aBulk) {
  TzdBufferManagerGuard guard(this);
  TakeTouches();
  return bmBlockCacheHit[aState][aFrequent][aBulk];
}

int64_t TzdBufferManager::GetCacheEvictCount(TzdCacheBlockState aState, bool aFrequent, bool aBulk) {
  TzdBufferManagerGuard guard(this);
  return bmBlockCacheEvict[aState][aFrequent][aBulk];
}

uint32_t TzdBufferManager::GetLastCheckFailed(TzdCacheBlockState aState) {
  TzdBufferManagerGuard guard(this);
  return bmLastCheckFailed[aState];
}
