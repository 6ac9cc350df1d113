// Hands out the arena's 4 MB chunks, committed, and takes them back.
//
// Chunks are taken from the top of the arena down. A chunk handed back is
// first used to refill the emergency reserve (five chunks kept decommitted
// from set-up on), otherwise kept committed in a cache until ReleaseCached
// gives its memory back to the system. When no chunk can be committed,
// GetCommittedChunk retries the slots that failed, then calls the low-memory
// callback once (the cleanup pass that may free chunks), then draws on the
// emergency reserve, and only then answers nil. Lock-free.
//
// Physical (large-page) chunks are never used: GetPhysicalChunk answers nil
// and the physical reserve stays empty.
#pragma once

#include <cstdint>

#include "engine/base/zdllLockedFuncs.h"
#include "engine/base/zdmmBitmapUtils.h"
#include "engine/base/zdmmRegionManager.h"
#include "platform/os/zdosVirtualMemory.h"

inline constexpr uint32_t kzdEmergencyChunks = 5;

class TzdmmChunkManager {
 public:
  using TzdLowMemoryCallback = void (*)(void* aContext);

  // Sets up: reserves the arena of aChunkCount chunks (or what the system
  // grants, see TzdmmRegion::Create) and fills the emergency reserve.
  // IsReady tells whether that succeeded.
  explicit TzdmmChunkManager(TzdosVirtualMemory& aMemory, uint32_t aChunkCount = kzdMaxChunks);
  // Tears down: every chunk goes back to the system with the arena.
  ~TzdmmChunkManager();
  TzdmmChunkManager(const TzdmmChunkManager&) = delete;
  TzdmmChunkManager& operator=(const TzdmmChunkManager&) = delete;

  bool IsReady() const { return cmRegion.IsCreated(); }
  const TzdmmRegion& Region() const { return cmRegion; }
  TzdosVirtualMemory& Memory() const { return cmMemory; }

  // A committed chunk, or nil when none can be had.
  void* GetCommittedChunk();
  // Up to aMax chunks out of the cache of committed ones, taken in one step
  // (no commit, no low-memory callback); answers how many (0 when the cache
  // is empty).
  uint32_t TakeCachedChunks(void** aChunks, uint32_t aMax);
  // Takes a chunk back; false when aChunk is not a chunk start of the arena
  // or is already free.
  bool FreeCommittedChunk(void* aChunk);
  // Takes back chunks that are in use (chunk starts of the arena, none
  // free), in as few steps as their slots allow.
  void FreeCommittedChunks(void* const* aChunks, uint32_t aCount);
  void* GetPhysicalChunk() { return nullptr; }
  bool FreePhysicalChunk(void*) { return false; }
  // Tells the system that a chunk's contents are no longer needed.
  void ResetChunk(void* aChunk);
  // Gives the memory of every cached chunk back to the system; their slots
  // become free.
  void ReleaseCached();

  // Called when the arena has no chunk left to commit, before the emergency
  // reserve is drawn on. The default does nothing.
  void SetLowMemoryCallback(TzdLowMemoryCallback aCallback, void* aContext);

  // The first-entry words of the lists of empty reserve entries: not zero
  // once an emergency reserve has been drawn on.
  const TzdListHead& FreeCommittedEntries() const { return cmHeads[kFreeCommittedEntries]; }
  const TzdListHead& FreePhysicalEntries() const { return cmHeads[kFreePhysicalEntries]; }
  bool EmergencyDrawn() const {
    return !zdListHeadIsEmpty(FreeCommittedEntries()) || !zdListHeadIsEmpty(FreePhysicalEntries());
  }

  // Counts for statistics and tests (exact only while no other thread works).
  uint32_t ReservedCommittedCount() const;
  uint32_t CachedCommittedCount() const;
  uint32_t FreeSlotCount() const;

 private:
  enum { kFreeCommittedEntries, kFreePhysicalEntries, kReservedCommitted, kReservedPhysical, kHeadCount };
  struct TzdReserveEntry {
    uint32_t reNext;
    uint32_t reChunk;
  };
  static constexpr uint32_t kReserveEntries = 2 * kzdEmergencyChunks;

  TzdReserveEntry* ReserveEntry(uint32_t aRef) const { return &cmEntries[aRef - 1]; }
  auto Link() const {
    return [this](uint32_t aRef) { return &ReserveEntry(aRef)->reNext; };
  }
  uint32_t ListLength(const TzdListHead& aHead) const;
  void* TakeReserveChunk();

  TzdosVirtualMemory& cmMemory;
  TzdmmRegion cmRegion;
  TzdMMBitmap cmFreeSlots;
  TzdMMBitmap cmFailedSlots;
  TzdMMBitmap cmCachedCommitted;
  TzdListHead* cmHeads = nullptr;        // in the reserve page
  TzdReserveEntry* cmEntries = nullptr;  // in the reserve page
  std::atomic<TzdLowMemoryCallback> cmLowMemory{nullptr};
  std::atomic<void*> cmLowMemoryContext{nullptr};
};
