/*
 * Reserves, commits and tries to lock one fixed region, then hands out pieces by advancing an
 * atomic offset; Destroy releases it whole.
 */
#include "engine/base/zdmmUnfreeableManager.h"

bool TzdmmUnfreeableArea::Create(TzdosVirtualMemory& aMemory) {
  if (uaBase != nullptr) return true;
  auto* base = static_cast<uint8_t*>(aMemory.Reserve(kzdUnfreeableAreaSize, zdosPageSize()));
  if (base == nullptr) return false;
  if (!aMemory.Commit(base, kzdUnfreeableAreaSize)) {
    aMemory.Release(base, kzdUnfreeableAreaSize);
    return false;
  }
  aMemory.Lock(base, kzdUnfreeableAreaSize);  // best effort: the limit may forbid it
  uaMemory = &aMemory;
  uaBase = base;
  uaUsed.store(0);
  return true;
}

void TzdmmUnfreeableArea::Destroy() {
  if (uaBase == nullptr) return;
  uaMemory->Release(uaBase, kzdUnfreeableAreaSize);
  uaBase = nullptr;
}

void* TzdmmUnfreeableArea::Allocate(size_t aSize) {
  if (uaBase == nullptr) return nullptr;
  size_t size = (aSize + 15) & ~size_t(15);
  // fetch_add returns the old offset, so concurrent callers get disjoint ranges: with 32 used, a
  // 20-byte request rounds to 32, starts at 32 and leaves 64.
  size_t start = uaUsed.fetch_add(size);
  if (start + size > kzdUnfreeableAreaSize) return nullptr;
  return uaBase + start;
}
