#include "engine/base/zdmmBlockManagerBase.h"

TzdmmBlockManager::TzdmmBlockManager(TzdmmChunkManager& aChunks) : bmChunks(aChunks) {
  for (int i = 0; i < kzdBlockClassCount; ++i) {
    TzdmmBlockClass& c = bmClasses[i];
    c.bcShift = kzdBlockClassShift[i];
    c.bcBlockSize = 1u << c.bcShift;
    c.bcOffsetMask = c.bcBlockSize - 1;
    c.bcAlignMask = ~c.bcOffsetMask;
    c.bcDataWords = static_cast<uint32_t>(kzdChunkSize >> c.bcShift) / 32;
    c.bcWordMask = c.bcDataWords >= 32 ? 0xFFFFFFFFu : (1u << c.bcDataWords) - 1;
    zdMMBitmapClear(c.bcChunksWithFree);
    c.bcManager = this;
    c.bcIndex = static_cast<TzdBlockSizeAll>(i);
  }
}

// Clears a stale ChunksWithFree bit, then sets it again when the chunk turns
// out to be the class's and to have a free block after all (a block freed
// between the look and the clear must not be lost). The data words are read,
// not the summary: summary XORs of racing threads may land in any order, so
// the summary can read empty for a moment while a block is free. A free sets
// the class bit after its data store, so any free that this scan misses
// comes after the clear and sets the bit again itself.
void TzdmmBlockManager::Revalidate(TzdmmBlockClass& aClass, uint32_t aChunk) {
  zdMMBitmapReset(aClass.bcChunksWithFree, static_cast<int32_t>(aChunk));
  TzdmmChunkEntry& entry = bmChunks.Region().Entry(aChunk);
  if (entry.ceOwner.load() != &aClass) return;
  for (uint32_t w = 0; w < aClass.bcDataWords; ++w)
    if (entry.ceFreeBlocks.bmWords[kzdBitmapData + w].load() != 0) {
      zdMMBitmapSet(aClass.bcChunksWithFree, static_cast<int32_t>(aChunk));
      return;
    }
}

void* TzdmmBlockManager::AllocBlock(TzdmmBlockClass& aClass) {
  const TzdmmRegion& region = bmChunks.Region();
  if (aClass.bcIndex == zdbs4M) {
    // The block is a chunk of its own: no free-block bitmap to look at.
    void* chunk = GetChunk();
    return chunk == nullptr ? nullptr : AttachChunkBlock(aClass, chunk);
  }
  for (;;) {
    int32_t found = zdMMBitmapFind(aClass.bcChunksWithFree);
    uint32_t n;
    if (found < 0) {
      void* chunk = GetChunk();
      if (chunk == nullptr) return nullptr;
      n = region.OffsetOf(chunk) >> kzdChunkShift;
      TzdmmChunkEntry& entry = region.Entry(n);
      entry.ceChunkIndex = n;
      entry.ceOwner.store(&aClass);
      // The bitmap is all zeros here (a chunk comes back only once all its
      // words were taken). Summaries first, so that a thread still holding
      // this chunk's number from an earlier assignment never makes a summary
      // XOR that these stores would overwrite.
      entry.ceFreeBlocks.bmWords[kzdBitmapNonEmpty].store(aClass.bcWordMask);
      entry.ceFreeBlocks.bmWords[kzdBitmapFull].store(aClass.bcWordMask);
      for (uint32_t w = 0; w < aClass.bcDataWords; ++w)
        entry.ceFreeBlocks.bmWords[kzdBitmapData + w].store(0xFFFFFFFFu);
      zdMMBitmapSet(aClass.bcChunksWithFree, static_cast<int32_t>(n));
    } else {
      n = static_cast<uint32_t>(found);
    }
    TzdmmChunkEntry& entry = region.Entry(n);
    if (entry.ceOwner.load() != &aClass) {
      Revalidate(aClass, n);
      continue;
    }
    bool becameEmpty = false;
    int32_t block = zdMMBitmapTake(entry.ceFreeBlocks, becameEmpty);
    if (block < 0) {
      Revalidate(aClass, n);
      continue;
    }
    if (becameEmpty) Revalidate(aClass, n);
    if (entry.ceOwner.load() == &aClass)
      return region.ChunkAddress(n) + (static_cast<size_t>(block) << aClass.bcShift);
    // The chunk was taken back by a cleanup pass and handed to another class
    // in the meantime: the bit belongs to its new owner.
    bool wasEmpty = false;
    zdMMBitmapSet(entry.ceFreeBlocks, block, wasEmpty);
    TzdmmBlockClass* owner = entry.ceOwner.load();
    if (owner != nullptr && owner->bcIndex != zdbs4M)
      zdMMBitmapSet(owner->bcChunksWithFree, static_cast<int32_t>(n));
  }
}

void* TzdmmBlockManager::AttachChunkBlock(TzdmmBlockClass& aClass, void* aChunk) {
  // The chunk came to this thread alone, so a release store publishes the
  // owner (the caller hands the block on before anyone may free it).
  const TzdmmRegion& region = bmChunks.Region();
  uint32_t n = region.OffsetOf(aChunk) >> kzdChunkShift;
  TzdmmChunkEntry& entry = region.Entry(n);
  entry.ceChunkIndex = n;
  entry.ceOwner.store(&aClass, std::memory_order_release);
  return aChunk;
}

bool TzdmmBlockManager::DetachChunkBlock(TzdmmBlockClass* aClass, void* aAddress) {
  if (aClass == nullptr || aClass->bcManager != this || aClass->bcIndex != zdbs4M) return false;
  const TzdmmRegion& region = bmChunks.Region();
  if (!region.Contains(aAddress)) return false;
  uint32_t offset = region.OffsetOf(aAddress);
  if ((offset & aClass->bcOffsetMask) != 0) return false;
  // The block is the chunk: only one of two racing frees may take it.
  TzdmmBlockClass* expected = aClass;
  return region.Entry(offset >> kzdChunkShift).ceOwner.compare_exchange_strong(expected, nullptr);
}

bool TzdmmBlockManager::FreeBlock(TzdmmBlockClass* aClass, void* aAddress) {
  if (aClass == nullptr || aClass->bcManager != this) return false;
  if (aClass->bcIndex == zdbs4M) return DetachChunkBlock(aClass, aAddress) && PutChunk(aAddress);
  const TzdmmRegion& region = bmChunks.Region();
  if (!region.Contains(aAddress)) return false;
  uint32_t offset = region.OffsetOf(aAddress);
  if ((offset & aClass->bcOffsetMask) != 0) return false;
  uint32_t n = offset >> kzdChunkShift;
  TzdmmChunkEntry& entry = region.Entry(n);
  if (entry.ceOwner.load() != aClass) return false;
  int32_t block = static_cast<int32_t>((offset & (kzdChunkSize - 1)) >> aClass->bcShift);
  if (!zdMMBitmapSet(entry.ceFreeBlocks, block)) return false;
  // Always, not only when the chunk's summary says it was empty: that answer
  // depends on the order in which racing threads' summary XORs land, and a
  // missed bit would hide the chunk's free blocks from allocation and cleanup
  // for good. The set is a plain load when the bit stands already.
  zdMMBitmapSet(aClass->bcChunksWithFree, static_cast<int32_t>(n));
  return true;
}

void TzdmmBlockManager::CleanupClass(TzdmmBlockClass& aClass) {
  if (aClass.bcIndex == zdbs4M) return;  // a 4 MB block goes back when freed
  const TzdmmRegion& region = bmChunks.Region();
  for (int32_t w = kzdBitmapDataWords - 1; w >= 0; --w) {
    uint32_t bits = aClass.bcChunksWithFree.bmWords[kzdBitmapData + w].load();
    while (bits != 0) {
      int32_t b = 31 - __builtin_clz(bits);
      bits &= ~(1u << b);
      uint32_t n = static_cast<uint32_t>(w * 32 + b);
      TzdmmChunkEntry& entry = region.Entry(n);
      if (entry.ceOwner.load() != &aClass) continue;
      if ((entry.ceFreeBlocks.bmWords[kzdBitmapFull].load() & aClass.bcWordMask) != aClass.bcWordMask) continue;
      // Take the words one at a time, highest first, each only while it is
      // still all free; a block taken meanwhile puts every word back.
      int32_t taken = 0;
      bool becameEmpty = false;
      for (int32_t d = static_cast<int32_t>(aClass.bcDataWords) - 1; d >= 0; --d) {
        if (!zdMMBitmapTakeFullWord(entry.ceFreeBlocks, d, becameEmpty)) break;
        ++taken;
      }
      if (taken < static_cast<int32_t>(aClass.bcDataWords)) {
        for (int32_t d = static_cast<int32_t>(aClass.bcDataWords) - taken; d < static_cast<int32_t>(aClass.bcDataWords);
             ++d) {
          bool wasEmpty = false;
          zdMMBitmapPutFullWord(entry.ceFreeBlocks, d, wasEmpty);
        }
        zdMMBitmapSet(aClass.bcChunksWithFree, static_cast<int32_t>(n));
        continue;
      }
      // Every block is free and no thread can take one any more: the chunk
      // leaves the class, and leaves its ChunksWithFree too, so that no
      // allocation keeps finding a chunk that has nothing left to give.
      entry.ceOwner.store(nullptr);
      zdMMBitmapReset(aClass.bcChunksWithFree, static_cast<int32_t>(n));
      void* chunk = region.ChunkAddress(n);
      ResetChunk(chunk);
      PutChunk(chunk);
    }
  }
}

void TzdmmBlockManager::Cleanup() {
  for (int i = kzdBlockClassCount - 1; i >= 0; --i) CleanupClass(bmClasses[i]);
}
