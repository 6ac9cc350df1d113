/*
 * Moves chunk numbers between three bitmaps (free slots, slots whose commit or decommit failed,
 * and cached committed chunks) and a small reserve list. Taking a number out of a bitmap or list
 * gives that thread sole use of the chunk until it is put somewhere again, which is what replaces
 * a lock. The reserve entries move between two lists, one for entries holding a decommitted chunk
 * and one for empty entries. Set-up and tear-down must not overlap with other calls.
 */
#include "engine/base/zdmmChunkManager.h"

#include <new>


TzdmmChunkManager::TzdmmChunkManager(TzdosVirtualMemory& aMemory, uint32_t aChunkCount) : cmMemory(aMemory) {
  if (!cmRegion.Create(aMemory, aChunkCount)) return;
  auto* page = static_cast<uint8_t*>(cmRegion.ReservePage());
  cmHeads = reinterpret_cast<TzdListHead*>(page);
  // The page is raw memory, so the heads are constructed in place; the entries follow directly
  // behind them.
  for (int i = 0; i < kHeadCount; ++i) new (&cmHeads[i]) TzdListHead();
  cmEntries = reinterpret_cast<TzdReserveEntry*>(page + kHeadCount * sizeof(TzdListHead));
  for (uint32_t i = 0; i < kReserveEntries; ++i) cmEntries[i] = TzdReserveEntry{0, 0};

  // Every slot of the arena but chunk 0 is free.
  // (The arena may be smaller than asked for: what the system granted.)
  for (uint32_t n = cmRegion.ChunkCount(); n-- > 1;) zdMMBitmapSet(cmFreeSlots, static_cast<int32_t>(n));

  // The committed emergency reserve: chunks kept reserved but decommitted.
  for (uint32_t i = 0; i < kzdEmergencyChunks; ++i) {
    void* chunk = GetCommittedChunk();
    if (chunk == nullptr) break;
    if (!cmMemory.Decommit(chunk, kzdChunkSize)) {
      FreeCommittedChunk(chunk);
      break;
    }
    // References count from 1 because 0 marks the end of a list. The chunk number is written
    // before the push, which makes the entry visible to other threads.
    ReserveEntry(i + 1)->reChunk = cmRegion.OffsetOf(chunk) >> kzdChunkShift;
    zdListHeadPush(cmHeads[kReservedCommitted], i + 1, Link());
  }
}

TzdmmChunkManager::~TzdmmChunkManager() {
  if (!cmRegion.IsCreated()) return;
  // Must come before Destroy, since it still needs the region's chunk addresses.
  ReleaseCached();
  cmHeads = nullptr;
  cmEntries = nullptr;
  cmRegion.Destroy();
}

void TzdmmChunkManager::SetLowMemoryCallback(TzdLowMemoryCallback aCallback, void* aContext) {
  // The context goes first, so a thread that sees the new callback also sees its context.
  cmLowMemoryContext.store(aContext);
  cmLowMemory.store(aCallback);
}

void* TzdmmChunkManager::TakeReserveChunk() {
  for (;;) {
    uint32_t ref = zdListHeadPop(cmHeads[kReservedCommitted], Link());
    if (ref == 0) return nullptr;
    // Read before the push below: once the entry is on the empty list, another thread may pop it
    // and write a new chunk number.
    uint32_t chunk = ReserveEntry(ref)->reChunk;
    zdListHeadPush(cmHeads[kFreeCommittedEntries], ref, Link());
    void* address = cmRegion.ChunkAddress(chunk);
    if (cmMemory.Commit(address, kzdChunkSize)) return address;
    // Not even this chunk can be committed now: keep its slot for a retry.
    zdMMBitmapSet(cmFailedSlots, static_cast<int32_t>(chunk));
  }
}

void* TzdmmChunkManager::GetCommittedChunk() {
  if (!cmRegion.IsCreated()) return nullptr;
  int32_t n = zdMMBitmapTake(cmCachedCommitted);
  // -1 means none, and set-up leaves chunk 0 out of the free slots, so a usable number is above 0.
  if (n > 0) return cmRegion.ChunkAddress(static_cast<uint32_t>(n));
  // Counts how often the free slots ran out and is never reset: the first time retries failed
  // slots, the second calls the callback, the third goes to the reserve. This bounds the retries
  // even if commits keep failing.
  int dryRuns = 0;
  for (;;) {
    n = zdMMBitmapTake(cmFreeSlots);
    if (n > 0) {
      void* address = cmRegion.ChunkAddress(static_cast<uint32_t>(n));
      if (cmMemory.Commit(address, kzdChunkSize)) return address;
      zdMMBitmapSet(cmFailedSlots, n);
      continue;
    }
    ++dryRuns;
    if (dryRuns == 1) {
      // Slots that failed get a second chance.
      zdMMBitmapTransfer(cmFailedSlots, cmFreeSlots);
      continue;
    }
    if (dryRuns == 2) {
      // A cleanup pass may give chunks back.
      TzdLowMemoryCallback callback = cmLowMemory.load();
      if (callback != nullptr) callback(cmLowMemoryContext.load());
      // Chunks freed by the callback usually land in the cache; if it is empty, the loop looks
      // once more at the free slots, where released ones go.
      n = zdMMBitmapTake(cmCachedCommitted);
      if (n > 0) return cmRegion.ChunkAddress(static_cast<uint32_t>(n));
      continue;
    }
    return TakeReserveChunk();
  }
}

uint32_t TzdmmChunkManager::TakeCachedChunks(void** aChunks, uint32_t aMax) {
  if (!cmRegion.IsCreated()) return 0;
  int32_t numbers[32];
  // One call takes from a single bitmap word, hence at most 32. With 40, 33 and 31 cached and aMax
  // = 3 it gives 40 and 33 only, so fewer than aMax does not mean that the cache is empty.
  uint32_t count = zdMMBitmapTakeSeveral(cmCachedCommitted, numbers, aMax < 32 ? aMax : 32);
  for (uint32_t i = 0; i < count; ++i) aChunks[i] = cmRegion.ChunkAddress(static_cast<uint32_t>(numbers[i]));
  return count;
}

bool TzdmmChunkManager::FreeCommittedChunk(void* aChunk) {
  if (!cmRegion.Contains(aChunk)) return false;
  uint32_t offset = cmRegion.OffsetOf(aChunk);
  // Offset 0xC00000 is a chunk start and gives number 3; an offset inside a chunk is refused.
  if ((offset & (kzdChunkSize - 1)) != 0) return false;
  int32_t n = static_cast<int32_t>(offset >> kzdChunkShift);
  // A reserve that was drawn on is refilled first.
  uint32_t ref = zdListHeadPop(cmHeads[kFreeCommittedEntries], Link());
  if (ref != 0) {
    if (cmMemory.Decommit(aChunk, kzdChunkSize)) {
      ReserveEntry(ref)->reChunk = static_cast<uint32_t>(n);
      zdListHeadPush(cmHeads[kReservedCommitted], ref, Link());
      return true;
    }
    // The entry stays empty for a later refill, and the chunk goes to the failed slots, where
    // GetCommittedChunk will try to commit it again. The chunk has still been taken back, so the
    // answer is true.
    zdListHeadPush(cmHeads[kFreeCommittedEntries], ref, Link());
    zdMMBitmapSet(cmFailedSlots, n);
    return true;
  }
  return zdMMBitmapSet(cmCachedCommitted, n);
}

void TzdmmChunkManager::FreeCommittedChunks(void* const* aChunks, uint32_t aCount) {
  int32_t numbers[32];
  // A reserve that was drawn on is refilled first, one chunk at a time.
  if (aCount > 32 || !zdListHeadIsEmpty(cmHeads[kFreeCommittedEntries])) {
    for (uint32_t i = 0; i < aCount; ++i) FreeCommittedChunk(aChunks[i]);
    return;
  }
  for (uint32_t i = 0; i < aCount; ++i) numbers[i] = static_cast<int32_t>(cmRegion.OffsetOf(aChunks[i]) >> kzdChunkShift);
  // Chunks whose numbers share a bitmap word are returned by one atomic OR.
  zdMMBitmapSetSeveral(cmCachedCommitted, numbers, aCount);
}

void TzdmmChunkManager::ResetChunk(void* aChunk) { cmMemory.Reset(aChunk, kzdChunkSize); }

void TzdmmChunkManager::ReleaseCached() {
  if (!cmRegion.IsCreated()) return;
  for (int32_t w = kzdBitmapDataWords - 1; w >= 0; --w) {
    for (int32_t b = 31; b >= 0; --b) {
      int32_t n = w * 32 + b;
      // The first test is a cheap look; the reset decides, because an allocation may take the
      // chunk in between. Clearing the bit before the decommit keeps the chunk from being handed
      // out while its memory is going away.
      if (!zdMMBitmapIsSet(cmCachedCommitted, n) || !zdMMBitmapReset(cmCachedCommitted, n)) continue;
      // The slot stays accessible (a lock-free reader may still look at a
      // link word in it); only its memory goes back to the system.
      if (cmMemory.Decommit(cmRegion.ChunkAddress(static_cast<uint32_t>(n)), kzdChunkSize))
        zdMMBitmapSet(cmFreeSlots, n);
      else
        zdMMBitmapSet(cmFailedSlots, n);
    }
  }
}

uint32_t TzdmmChunkManager::ListLength(const TzdListHead& aHead) const {
  uint32_t count = 0;
  // The bound ends the walk after at most 11 steps, even if other threads relink entries under it.
  for (uint32_t ref = zdListHeadFirst(aHead.lhWord.load()); ref != 0 && count <= kReserveEntries;
       ref = ReserveEntry(ref)->reNext)
    ++count;
  return count;
}

uint32_t TzdmmChunkManager::ReservedCommittedCount() const {
  // The heads are null when set-up failed.
  return cmHeads == nullptr ? 0 : ListLength(cmHeads[kReservedCommitted]);
}

namespace {
// Counts the data words, not the summaries. They are loaded one after another, so the total is no
// snapshot while other threads work.
uint32_t CountBits(const TzdMMBitmap& aBitmap) {
  uint32_t count = 0;
  for (int w = 0; w < kzdBitmapDataWords; ++w)
    count += static_cast<uint32_t>(__builtin_popcount(aBitmap.bmWords[kzdBitmapData + w].load()));
  return count;
}
}  // namespace

uint32_t TzdmmChunkManager::CachedCommittedCount() const { return CountBits(cmCachedCommitted); }
uint32_t TzdmmChunkManager::FreeSlotCount() const { return CountBits(cmFreeSlots); }
