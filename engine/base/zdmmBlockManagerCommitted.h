// The block manager of committed memory: the one every engine block comes
// from.
#pragma once

#include "engine/base/zdmmBlockManagerBase.h"

class TzdmmBlockManagerCommitted : public TzdmmBlockManager {
 public:
  using TzdmmBlockManager::TzdmmBlockManager;
  using TzdmmBlockManager::AllocBlock;
  using TzdmmBlockManager::FreeBlock;

  // By class index 0 to 5; nil for any other index.
  void* AllocBlock(int aClassIndex);
  bool FreeBlock(int aClassIndex, void* aAddress);
  // By address alone: the class is the chunk's owner; the address must be
  // 4 KB aligned.
  bool FreeBlock(void* aAddress);
  uint32_t TakeChunks(void** aChunks, uint32_t aMax) override { return Chunks().TakeCachedChunks(aChunks, aMax); }
  void ReturnChunks(void* const* aChunks, uint32_t aCount) override { Chunks().FreeCommittedChunks(aChunks, aCount); }

 protected:
  void* GetChunk() override { return Chunks().GetCommittedChunk(); }
  bool PutChunk(void* aChunk) override { return Chunks().FreeCommittedChunk(aChunk); }
  void ResetChunk(void* aChunk) override { Chunks().ResetChunk(aChunk); }
};
