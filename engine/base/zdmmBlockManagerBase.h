// Block managers: cut chunks into blocks of six fixed sizes, 4 KB to 4 MB.
//
// Each manager has six block classes. A chunk assigned to a class keeps one
// bit per block in its chunk-table entry (set = free); the class keeps the
// set of its chunks that may have free blocks (ChunksWithFree). Blocks are
// taken from the highest chunk and the highest block first. A chunk whose
// blocks are all free stays with its class until the next cleanup pass, which
// hands it back to the chunk manager. Lock-free.
//
// ChunksWithFree is kept as a hint: a chunk of the class with a free block
// always has its bit set once the operation that freed the block has
// returned, while a set bit may name a chunk that has since filled up or
// changed hands; whoever finds such a stale bit clears it and looks again.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/zdllMemoryBackend.h"  // TzdBlockSizeAll and the class shifts
#include "engine/base/zdmmBitmapUtils.h"
#include "engine/base/zdmmChunkManager.h"

class TzdmmBlockManager;

struct TzdmmBlockClass {
  uint32_t bcShift = 0;
  uint32_t bcBlockSize = 0;
  uint32_t bcOffsetMask = 0;  // block size - 1
  uint32_t bcAlignMask = 0;   // -block size
  uint32_t bcDataWords = 0;   // bitmap words per chunk: 4 MB / size / 32
  uint32_t bcWordMask = 0;    // one bit per data word in use
  TzdMMBitmap bcChunksWithFree;
  TzdmmBlockManager* bcManager = nullptr;
  TzdBlockSizeAll bcIndex = zdbs4k;
};

class TzdmmBlockManager {
 public:
  explicit TzdmmBlockManager(TzdmmChunkManager& aChunks);
  virtual ~TzdmmBlockManager() = default;
  TzdmmBlockManager(const TzdmmBlockManager&) = delete;
  TzdmmBlockManager& operator=(const TzdmmBlockManager&) = delete;

  TzdmmBlockClass& Class(TzdBlockSizeAll aIndex) { return bmClasses[aIndex]; }
  TzdmmChunkManager& Chunks() const { return bmChunks; }

  // A block of the class, or nil when no chunk can be had.
  void* AllocBlock(TzdmmBlockClass& aClass);
  // False when aClass is nil or not this manager's, when the address is not
  // the start of a block of that class, or when the block is already free;
  // nothing changes then.
  bool FreeBlock(TzdmmBlockClass* aClass, void* aAddress);
  // Hands back every chunk whose blocks are all free, 4 MB class first.
  void Cleanup();

  // The 4 MB class in steps, for callers that keep freed chunks for reuse
  // (the thread caches). DetachChunkBlock does the checks of FreeBlock and
  // takes the block from the class (of two racing frees only one succeeds)
  // without handing the chunk back; AttachChunkBlock makes a chunk so
  // detached, or one that TakeChunks gave, a block of the class again;
  // ReturnChunk hands a detached chunk back to the chunk manager.
  bool DetachChunkBlock(TzdmmBlockClass* aClass, void* aAddress);
  void* AttachChunkBlock(TzdmmBlockClass& aClass, void* aChunk);
  bool ReturnChunk(void* aChunk) { return PutChunk(aChunk); }
  // Up to aMax chunks that the chunk manager keeps committed, in one step;
  // how many (0 when it keeps none). ReturnChunks hands detached chunks
  // back in as few steps as it can.
  virtual uint32_t TakeChunks(void** aChunks, uint32_t aMax) {
    (void)aChunks;
    (void)aMax;
    return 0;
  }
  virtual void ReturnChunks(void* const* aChunks, uint32_t aCount) {
    for (uint32_t i = 0; i < aCount; ++i) PutChunk(aChunks[i]);
  }

 protected:
  virtual void* GetChunk() = 0;
  virtual bool PutChunk(void* aChunk) = 0;
  virtual void ResetChunk(void* aChunk) = 0;

 private:
  void Revalidate(TzdmmBlockClass& aClass, uint32_t aChunk);
  void CleanupClass(TzdmmBlockClass& aClass);

  TzdmmChunkManager& bmChunks;
  TzdmmBlockClass bmClasses[kzdBlockClassCount];
};
