// Large blocks of the item manager and the map from their base to their
// trailer.
#include <algorithm>
#include <cstring>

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
  Count(kInUse, -int64_t(imMapNodePool->ItemSize()));
  Count(kOverhead, imMapNodePool->ItemSize());
  auto* node = static_cast<TzdmmMapNode*>(memory);
  for (auto& slot : node->mnSlots) slot.store(nullptr, std::memory_order_relaxed);
  return node;
}

void TzdmmItemManager::DisposeMapNode(TzdmmMapNode* aNode) {
  Count(kInUse, imMapNodePool->ItemSize());
  Count(kOverhead, -int64_t(imMapNodePool->ItemSize()));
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
  Count(kReserved, int64_t(UnitBytes(aTrailer.ltView)));
  Count(kCommitted, int64_t(PageBytes(aTrailer.ltCommittedPages)));
  Count(kInUse, aTrailer.ltSize);
}

void TzdmmItemManager::UncountLarge(const TzdmmLargeTrailer& aTrailer) {
  Count(kReserved, -int64_t(UnitBytes(aTrailer.ltView)));
  Count(kCommitted, -int64_t(PageBytes(aTrailer.ltCommittedPages)));
  Count(kInUse, -int64_t(aTrailer.ltSize));
}

// Writes the trailer at the end of the committed part and points the map at
// it.
void TzdmmItemManager::WriteTrailer(uint8_t* aBase, const TzdmmLargeTrailer& aValues) {
  TzdmmLargeTrailer* trailer = TrailerAt(aBase, aValues.ltCommittedPages);
  std::memcpy(trailer, &aValues, sizeof(aValues));
  std::atomic<void*>* slot = MapSlot(reinterpret_cast<uintptr_t>(aBase) >> 16, false);
  zdAssert(slot != nullptr, u"zdmmItemManager");
  slot->store(trailer);
}

// ---------------------------------------------------------------------------
// Creation, release, resizing

// A new large block of aSize bytes. aGrowth 0 makes a plain block: its pages
// committed at a 64 KB boundary. Above 0 the block gets a reservation of 2
// (growth 1 to 4), 4 (5 to 16) or 8 times (above 16) its view, at most just
// under 2 GB, so that it can grow in place; from the 17th growth on, its view
// and pages grow by half again. aMoveFrom, when given, is a copy of the
// trailer of a block whose pages move into the new one (and are gone from
// the old one) instead of being committed fresh.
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
    if (aGrowth > 16) {
      view = std::min(view + view / 2, section);
      pages = std::min(pages + pages / 2, view * 16);
    }
  }
  auto* base = static_cast<uint8_t*>(imMemory.Reserve(UnitBytes(section), kzdLargeUnit));
  if (base == nullptr) return nullptr;
  bool ok = MapSlot(reinterpret_cast<uintptr_t>(base) >> 16, true) != nullptr;
  if (ok) {
    if (aMoveFrom != nullptr)
      ok = imMemory.Remap(reinterpret_cast<void*>(aMoveFrom->ltBase), PageBytes(aMoveFrom->ltCommittedPages), base,
                          PageBytes(pages));
    else
      ok = imMemory.Commit(base, PageBytes(pages));
  }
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
  return imMemory.Release(aPointer, UnitBytes(copy.ltSectionSize)) ? 0 : 1;
}

void* TzdmmItemManager::ReallocLarge(TzdmmLargeTrailer* aTrailer, size_t aSize) {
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

  if (cur.ltGrowthCount == 0) {
    // A plain block: only its size changes while its page count stays;
    // otherwise it moves, into a block with room to grow when it stays large.
    if (pages == cur.ltCommittedPages) {
      WriteTrailer(base, next);
      Count(kInUse, int64_t(aSize) - int64_t(cur.ltSize));
      return base;
    }
    if (aSize <= kzdMaxPoolRequest) return copyOut(std::min<size_t>(cur.ltSize, aSize));
    return MoveLarge(aTrailer, aSize, 1);
  }

  if (view > cur.ltView) {
    // Growing past the view: in place while the reservation holds it.
    uint32_t growth = cur.ltGrowthCount + 1;
    if (view > cur.ltSectionSize) return MoveLarge(aTrailer, aSize, growth);
    if (growth > 16) {
      view = std::min(view + view / 2, cur.ltSectionSize);
      pages = std::min(pages + pages / 2, view * 16);
    }
    if (pages > cur.ltCommittedPages &&
        !imMemory.Commit(base + PageBytes(cur.ltCommittedPages), PageBytes(pages - cur.ltCommittedPages)))
      return nullptr;
    next.ltView = view;
    next.ltPagesInUse = pages;
    next.ltCommittedPages = std::max(pages, cur.ltCommittedPages);
    next.ltGrowthCount = growth;
  } else if (uint64_t(pages) * 8 < cur.ltCommittedPages) {
    // Using less than an eighth of its pages: the block moves out.
    return copyOut(aSize);
  } else if (aSize < cur.ltSize && view < cur.ltView && pages < cur.ltPagesInUse) {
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
    // Growing within the view.
    uint32_t growth = cur.ltGrowthCount + 1;
    if (growth > 16) pages = std::min(pages + pages / 2, cur.ltView * 16);
    if (pages > cur.ltCommittedPages &&
        !imMemory.Commit(base + PageBytes(cur.ltCommittedPages), PageBytes(pages - cur.ltCommittedPages)))
      return nullptr;
    next.ltPagesInUse = pages;
    next.ltCommittedPages = std::max(pages, cur.ltCommittedPages);
    next.ltGrowthCount = growth;
  }
  WriteTrailer(base, next);
  Count(kReserved, int64_t(UnitBytes(next.ltView)) - int64_t(UnitBytes(cur.ltView)));
  Count(kCommitted, int64_t(PageBytes(next.ltCommittedPages)) - int64_t(PageBytes(cur.ltCommittedPages)));
  Count(kInUse, int64_t(aSize) - int64_t(cur.ltSize));
  return base;
}
