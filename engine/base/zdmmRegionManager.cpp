/*
 * Reserves the arena as one range and builds the chunk table inside its chunk 0, so one release
 * frees both; the object's fields stay unset until reserve and commit have succeeded.
 */
#include "engine/base/zdmmRegionManager.h"

#include <new>

bool TzdmmRegion::Create(TzdosVirtualMemory& aMemory, uint32_t aChunkCount) {
  if (rgBase != nullptr || aChunkCount < 2 || aChunkCount > kzdMaxChunks) return false;
  const uint32_t floor = aChunkCount < kzdMinArenaChunks ? aChunkCount : kzdMinArenaChunks;
  uint8_t* base = nullptr;
  for (;;) {
    base = static_cast<uint8_t*>(aMemory.Reserve(size_t(aChunkCount) << kzdChunkShift, kzdChunkSize));
    if (base != nullptr) break;
    if (aChunkCount <= floor) return false;
    // A request for 100 chunks tries 100, 50, 25, then 16: the floor itself is tried before giving
    // up.
    aChunkCount = aChunkCount / 2 > floor ? aChunkCount / 2 : floor;
  }
  const size_t arena = size_t(aChunkCount) << kzdChunkShift;
  size_t page = zdosPageSize();
  size_t table = (kzdReservePageSize + sizeof(TzdmmChunkEntry) * aChunkCount + page - 1) & ~(page - 1);
  if (!aMemory.Commit(base, table)) {
    aMemory.Release(base, arena);
    return false;
  }
  rgMemory = &aMemory;
  rgBase = base;
  rgChunkCount = aChunkCount;
  rgEntries = reinterpret_cast<TzdmmChunkEntry*>(base + kzdReservePageSize);
  for (uint32_t n = 0; n < aChunkCount; ++n) {
    new (&rgEntries[n]) TzdmmChunkEntry();
    rgEntries[n].ceChunkIndex = n;
  }
  return true;
}

void TzdmmRegion::Destroy() {
  if (rgBase == nullptr) return;
  // ArenaSize reads rgChunkCount, so the release has to come before the fields are cleared.
  rgMemory->Release(rgBase, ArenaSize());
  rgBase = nullptr;
  rgEntries = nullptr;
  rgChunkCount = 0;
}
