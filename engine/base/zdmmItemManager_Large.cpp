// Large blocks of the item manager and the map from their base to their
// trailer.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdmmItemManager.h"

namespace {

inline uint32_t Units(uint64_t aBytes, uint32_t aUnit) { return static_cast<uint32_t>((aBytes + aUnit - 1) / aUnit); }
inline size_t PageBytes(uint32_t aPages) { return size_t(aPages) * kzdPageUnit; }
inline size_t UnitBytes(uint32_t aUnits) { return size_t(aUnits) * kzdLargeUnit; }

inline TzdmmLargeTrailer* TrailerAt(uint8_t* aBase, uint32_t aCommittedPages) {
  return reinterpret_cast<TzdmmLargeTrailer*>(aBase + PageBytes(aCommittedPages) - kzdLargeTrailerSize);
}

[[noreturn]] void InvalidPointer() { zdRaiseInvalidPointer(); }

}  // namespace

// ---------------------------------------------------------------------------
// The map

TzdmmItemManager::TzdmmMapNode* TzdmmItemManager::NewMapNode() {
  void* memory = imMapNodePool == nullptr ? nullptr : imMapNodePool->Alloc();
  if (memory == nullptr) return nullptr;
  // The map's nodes are the allocator's bookkeeping, not memory in use.
  CountAll(0, 0, -int64_t(imMapNodePool->ItemSize()), imMapNodePool->ItemSize());
  auto* node = static_cast<TzdmmMapNode*>(memory);
  for (auto& slot : node->mnSlots) slot.store(nullptr, std::memory_order_relaxed);
  return node;
}

void TzdmmItemManager::DisposeMapNode(TzdmmMapNode* aNode) {
  CountAll(0, 0, imMapNodePool->ItemSize(), -int64_t(imMapNodePool->ItemSize()));
  imMapNodePool->DisposeDirect(aNode);
}

std::atomic<void*>* TzdmmItemManager::MapSlot(uint64_t aKey, bool aCreate) {
  if (imMapRoot == nullptr || !KeyFits(aKey)) return nullptr;
  TzdmmMapNode* node = imMapRoot;
  for (uint32_t level = imMapDepth - 1; level > 0; --level) {
    std::atomic<void*>& slot = node->mnSlots[(aKey >> (8 * level)) & 255];
    void* child = slot.load();
    if (child == nullptr) {
      if (!aCreate) return nullptr;
      TzdmmMapNode* fresh = NewMapNode();
      if (fresh == nullptr) return nullptr;
      if (slot.compare_exchange_strong(child, fresh))
        child = fresh;
      else
        DisposeMapNode(fresh);  // another thread installed one first
    }
    node = static_cast<TzdmmMapNode*>(child);
  }
  return &node->mnSlots[aKey & 255];
}

std::atomic<void*>* TzdmmItemManager::LargeSlot(uint64_t aKey) {
  struct TLast {
    uint64_t Serial = 0;
    uint64_t Key = 0;
    std::atomic<void*>* Slot = nullptr;
  };
  thread_local TLast last;
  if (last.Serial == imSerial && last.Key == aKey) return last.Slot;
  std::atomic<void*>* slot = MapSlot(aKey, false);
  if (slot != nullptr) last = TLast{imSerial, aKey, slot};
  return slot;
}

TzdmmLargeTrailer* TzdmmItemManager::MapLookup(const void* aBase) const {
  std::atomic<void*>* slot = const_cast<TzdmmItemManager*>(this)->MapSlot(reinterpret_cast<uintptr_t>(aBase) >> 16, false);
  return slot == nullptr ? nullptr : static_cast<TzdmmLargeTrailer*>(slot->load());
}

void TzdmmItemManager::MapDestroy(TzdmmMapNode* aNode, uint32_t aLevel) {
  for (auto& slot : aNode->mnSlots) {
    void* entry = slot.load();
    if (entry == nullptr) continue;
    if (aLevel < imMapDepth) {
      MapDestroy(static_cast<TzdmmMapNode*>(entry), aLevel + 1);
    } else {
      // A large block nobody freed: it goes with the manager.
      TzdmmLargeTrailer trailer;
      std::memcpy(&trailer, entry, sizeof(trailer));
      UncountLarge(trailer);
      imMemory.Release(reinterpret_cast<void*>(trailer.ltBase), UnitBytes(trailer.ltSectionSize));
    }
  }
  DisposeMapNode(aNode);
}

bool TzdmmItemManager::LargeBlockInfo(const void* aPointer, TzdmmLargeTrailer& aTrailer) const {
  TzdmmLargeTrailer* trailer = MapLookup(aPointer);
  if (trailer == nullptr || trailer->ltBase != reinterpret_cast<uintptr_t>(aPointer)) return false;
  aTrailer = *trailer;
  return true;
}

// ---------------------------------------------------------------------------
// Counters and trailers

void TzdmmItemManager::CountLarge(const TzdmmLargeTrailer& aTrailer) {
  CountAll(int64_t(UnitBytes(aTrailer.ltView)), int64_t(PageBytes(aTrailer.ltCommittedPages)), aTrailer.ltSize);
}

void TzdmmItemManager::UncountLarge(const TzdmmLargeTrailer& aTrailer) {
  CountAll(-int64_t(UnitBytes(aTrailer.ltView)), -int64_t(PageBytes(aTrailer.ltCommittedPages)),
           -int64_t(aTrailer.ltSize));
}

// Writes the trailer at the end of the committed part and points the map at
// it.
void TzdmmItemManager::WriteTrailer(uint8_t* aBase, const TzdmmLargeTrailer& aValues, std::atomic<void*>* aSlot) {
  TzdmmLargeTrailer* trailer = TrailerAt(aBase, aValues.ltCommittedPages);
  // Field by field (relaxed atomic stores, which the compiler does not merge
  // into wide moves): the values were just written field by field, and a
  // wide load of them would wait until those stores have drained.
  auto put = [](auto& aField, auto aValue) {
    std::atomic_ref<std::remove_reference_t<decltype(aField)>>(aField).store(aValue, std::memory_order_relaxed);
  };
  put(trailer->ltBase, aValues.ltBase);
  put(trailer->ltSize, aValues.ltSize);
  put(trailer->ltView, aValues.ltView);
  put(trailer->ltSectionSize, aValues.ltSectionSize);
  put(trailer->ltPagesInUse, aValues.ltPagesInUse);
  put(trailer->ltCommittedPages, aValues.ltCommittedPages);
  put(trailer->ltGrowthCount, aValues.ltGrowthCount);
  std::atomic<void*>* slot = aSlot != nullptr ? aSlot : MapSlot(reinterpret_cast<uintptr_t>(aBase) >> 16, false);
  zdAssert(slot != nullptr, u"zdmmItemManager");
  // Release: a reader that finds the trailer through the map sees it whole.
  slot->store(trailer, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The cache of freed large blocks

namespace {

constexpr uint64_t kCacheAged = uint64_t(1) << 15;
constexpr uint64_t kCacheUnitsMask = kCacheAged - 1;

inline uint8_t* CachedBase(uint64_t aWord) { return reinterpret_cast<uint8_t*>(aWord & ~uint64_t(kzdLargeUnit - 1)); }
inline uint32_t CachedUnits(uint64_t aWord) { return static_cast<uint32_t>(aWord & kCacheUnitsMask); }

// What a cached block keeps in its first bytes: the pages it had committed,
// for the statistics (the reservation is in the slot).
inline uint32_t& CachedCommittedPages(uint8_t* aBase) { return *reinterpret_cast<uint32_t*>(aBase); }

}  // namespace

bool TzdmmItemManager::CacheLarge(const TzdmmLargeTrailer& aTrailer) {
  if (aTrailer.ltSectionSize > kzdLargeCacheMaxUnits || aTrailer.ltSectionSize == 0) return false;
  auto* base = reinterpret_cast<uint8_t*>(aTrailer.ltBase);
  CachedCommittedPages(base) = aTrailer.ltCommittedPages;
  uint64_t word = reinterpret_cast<uintptr_t>(base) | aTrailer.ltSectionSize;
  for (std::atomic<uint64_t>& slot : imLargeCache) {
    uint64_t expected = 0;
    if (slot.load(std::memory_order_relaxed) != 0) continue;
    CountAll(int64_t(UnitBytes(aTrailer.ltSectionSize)), int64_t(PageBytes(aTrailer.ltCommittedPages)), 0);
    if (slot.compare_exchange_strong(expected, word)) return true;
    CountAll(-int64_t(UnitBytes(aTrailer.ltSectionSize)), -int64_t(PageBytes(aTrailer.ltCommittedPages)), 0);
  }
  return false;
}

uint8_t* TzdmmItemManager::TakeCachedLarge(uint32_t aUnits, uint32_t& aSection) {
  for (;;) {
    int best = -1;
    uint64_t bestWord = 0;
    for (int i = 0; i < int(kzdLargeCacheSlots); ++i) {
      uint64_t word = imLargeCache[i].load(std::memory_order_relaxed);
      if (word == 0 || CachedUnits(word) < aUnits) continue;
      if (best < 0 || CachedUnits(word) < CachedUnits(bestWord)) {
        best = i;
        bestWord = word;
      }
    }
    if (best < 0) return nullptr;
    // Another thread, or the cleanup marking it aged, changes the word: look
    // again.
    if (!imLargeCache[best].compare_exchange_strong(bestWord, 0, std::memory_order_acquire)) continue;
    uint8_t* base = CachedBase(bestWord);
    aSection = CachedUnits(bestWord);
    CountAll(-int64_t(UnitBytes(aSection)), -int64_t(PageBytes(CachedCommittedPages(base))), 0);
    return base;
  }
}

void TzdmmItemManager::ReleaseCachedLarge(uint8_t* aBase, uint32_t aSection) {
  CountAll(-int64_t(UnitBytes(aSection)), -int64_t(PageBytes(CachedCommittedPages(aBase))), 0);
  imMemory.Release(aBase, UnitBytes(aSection));
}

void TzdmmItemManager::AgeLargeCache() {
  for (std::atomic<uint64_t>& slot : imLargeCache) {
    uint64_t word = slot.load(std::memory_order_relaxed);
    if (word == 0) continue;
    if ((word & kCacheAged) == 0) {
      slot.compare_exchange_strong(word, word | kCacheAged);
    } else if (slot.compare_exchange_strong(word, 0, std::memory_order_acquire)) {
      ReleaseCachedLarge(CachedBase(word), CachedUnits(word));
    }
  }
}

void TzdmmItemManager::ReleaseLargeCache() {
  for (std::atomic<uint64_t>& slot : imLargeCache) {
    uint64_t word = slot.exchange(0, std::memory_order_acquire);
    if (word != 0) ReleaseCachedLarge(CachedBase(word), CachedUnits(word));
  }
}

uint32_t TzdmmItemManager::LargeCacheCount() const {
  uint32_t count = 0;
  for (const std::atomic<uint64_t>& slot : imLargeCache) count += slot.load() != 0 ? 1 : 0;
  return count;
}

// ---------------------------------------------------------------------------
// Creation, release, resizing

// A new large block of aSize bytes. aGrowth 0 makes a plain block: a
// reservation of its own size. Above 0 the block gets a reservation of 2
// (growth 1 to 4), 4 (5 to 16) or 8 times (above 16) its view, at most just
// under 2 GB, so that it can grow in place; from the 17th growth on, its view
// grows by half again. A cached block whose reservation is large enough
// serves first (its reservation then stays what it was). aMoveFrom, when
// given, is a copy of the trailer of a block whose pages move into the new
// one (and are gone from the old one) instead of being taken fresh.
void* TzdmmItemManager::CreateLarge(size_t aSize, uint32_t aGrowth, const TzdmmLargeTrailer* aMoveFrom) {
  if (aSize > kzdMaxLargeSize) return nullptr;
  uint64_t need = uint64_t(aSize) + kzdLargeTrailerSize;
  uint32_t view = Units(need, kzdLargeUnit);
  uint32_t pages = Units(need, kzdPageUnit);
  uint32_t section = view;
  if (aGrowth > 0) {
    uint64_t reserve = uint64_t(view) * (aGrowth <= 4 ? 2 : aGrowth <= 16 ? 4 : 8);
    section = static_cast<uint32_t>(std::min<uint64_t>(reserve, kzdMaxSectionUnits));
    if (view > section) return nullptr;
    if (aGrowth > 16) view = std::min(view + view / 2, section);
  }
  uint32_t cachedSection = 0;
  auto* base = TakeCachedLarge(section, cachedSection);
  if (base != nullptr)
    section = cachedSection;
  else
    base = static_cast<uint8_t*>(imMemory.ReserveCommitted(UnitBytes(section), kzdLargeUnit));
  if (base == nullptr) return nullptr;
  bool ok = MapSlot(reinterpret_cast<uintptr_t>(base) >> 16, true) != nullptr;
  if (ok && aMoveFrom != nullptr)
    ok = imMemory.Remap(reinterpret_cast<void*>(aMoveFrom->ltBase), PageBytes(aMoveFrom->ltCommittedPages), base,
                        PageBytes(pages));
  if (!ok) {
    imMemory.Release(base, UnitBytes(section));
    return nullptr;
  }
  TzdmmLargeTrailer trailer{reinterpret_cast<uintptr_t>(base), static_cast<uint32_t>(aSize), view, section, pages,
                            pages, aGrowth};
  WriteTrailer(base, trailer);
  CountLarge(trailer);
  return base;
}

// Moves a block into a new one of aSize bytes with growth count aGrowth; the
// pages are moved, not copied. Nil when the new block cannot be made: the
// old one is untouched then.
void* TzdmmItemManager::MoveLarge(TzdmmLargeTrailer* aTrailer, size_t aSize, uint32_t aGrowth) {
  TzdmmLargeTrailer old = *aTrailer;
  void* fresh = CreateLarge(aSize, aGrowth, &old);
  if (fresh == nullptr) return nullptr;
  std::atomic<void*>* slot = MapSlot(old.ltBase >> 16, false);
  void* expected = aTrailer;
  if (slot != nullptr) slot->compare_exchange_strong(expected, nullptr);
  size_t moved = PageBytes(old.ltCommittedPages), reserved = UnitBytes(old.ltSectionSize);
  if (reserved > moved) imMemory.Release(reinterpret_cast<uint8_t*>(old.ltBase) + moved, reserved - moved);
  UncountLarge(old);
  return fresh;
}

int TzdmmItemManager::FreeLarge(void* aPointer) {
  TzdmmLargeTrailer* trailer = MapLookup(aPointer);
  if (trailer == nullptr || trailer->ltBase != reinterpret_cast<uintptr_t>(aPointer)) return 1;
  // Of two threads freeing the same block, only one takes it out of the map.
  std::atomic<void*>* slot = MapSlot(reinterpret_cast<uintptr_t>(aPointer) >> 16, false);
  void* expected = trailer;
  if (slot == nullptr || !slot->compare_exchange_strong(expected, nullptr)) return 1;
  TzdmmLargeTrailer copy = *trailer;
  UncountLarge(copy);
  if (ZeroFill()) std::memset(aPointer, 0, copy.ltSize);
  if (CacheLarge(copy)) return 0;
  return imMemory.Release(aPointer, UnitBytes(copy.ltSectionSize)) ? 0 : 1;
}

// Every page of a block's reservation is accessible from its creation on, so
// that growth within the reservation is bookkeeping only: no system call, and
// no page touched but the one the trailer moves to.
void* TzdmmItemManager::ReallocLarge(TzdmmLargeTrailer* aTrailer, size_t aSize, std::atomic<void*>* aSlot) {
  if (aSize > kzdMaxLargeSize) return nullptr;
  const TzdmmLargeTrailer cur = *aTrailer;
  auto* base = reinterpret_cast<uint8_t*>(cur.ltBase);
  uint64_t need = uint64_t(aSize) + kzdLargeTrailerSize;
  uint32_t pages = Units(need, kzdPageUnit);
  uint32_t view = Units(need, kzdLargeUnit);
  TzdmmLargeTrailer next = cur;
  next.ltSize = static_cast<uint32_t>(aSize);

  // Moves to a pool item or a plain block of its own, copying.
  auto copyOut = [&](size_t aCopy) -> void* {
    void* fresh = aSize <= kzdMaxPoolRequest ? PoolFor(aSize)->Alloc() : CreateLarge(aSize, 0, nullptr);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, base, aCopy);
    if (FreeLarge(base) != 0) {
      FreeMem(fresh);
      InvalidPointer();
    }
    return fresh;
  };

  // Past its reservation: the pages move into a larger one.
  if (view > cur.ltSectionSize) return MoveLarge(aTrailer, aSize, cur.ltGrowthCount + 1);
  if (cur.ltGrowthCount == 0) {
    // A block never resized goes into a pool item when it shrinks into the
    // pools' range with another page count.
    if (pages != cur.ltCommittedPages && aSize <= kzdMaxPoolRequest)
      return copyOut(std::min<size_t>(cur.ltSize, aSize));
  } else if (uint64_t(pages) * 8 < cur.ltCommittedPages) {
    // Using less than an eighth of its pages: the block moves out.
    return copyOut(aSize);
  }
  if (aSize < cur.ltSize && view < cur.ltView && pages < cur.ltPagesInUse) {
    // Shrinking to a smaller view: the pages past the new end go back.
    uint32_t committed = std::min(cur.ltCommittedPages, view * 16);
    if (committed < cur.ltCommittedPages &&
        !imMemory.Decommit(base + PageBytes(committed), PageBytes(cur.ltCommittedPages - committed)))
      committed = cur.ltCommittedPages;
    if (committed > pages) imMemory.Reset(base + PageBytes(pages), PageBytes(committed - pages));
    next.ltView = view;
    next.ltPagesInUse = committed;
    next.ltCommittedPages = committed;
  } else if (pages > cur.ltPagesInUse) {
    // Growing within the reservation.
    uint32_t growth = cur.ltGrowthCount + 1;
    if (view > cur.ltView) {
      if (growth > 16) view = std::min(view + view / 2, cur.ltSectionSize);
      next.ltView = view;
    }
    next.ltPagesInUse = pages;
    uint32_t committed = std::max(pages, cur.ltCommittedPages);
    // A block that keeps growing commits ahead (by half again, within its
    // view), so that its trailer stays put over the next growths.
    if (pages > cur.ltCommittedPages && growth > kzdCommitAheadAfter)
      committed = std::min(pages + pages / 2, next.ltView * (kzdLargeUnit / kzdPageUnit));
    next.ltCommittedPages = committed;
    next.ltGrowthCount = growth;
  }
  WriteTrailer(base, next, aSlot);
  CountAll(int64_t(UnitBytes(next.ltView)) - int64_t(UnitBytes(cur.ltView)),
           int64_t(PageBytes(next.ltCommittedPages)) - int64_t(PageBytes(cur.ltCommittedPages)),
           int64_t(aSize) - int64_t(cur.ltSize));
  return base;
}
