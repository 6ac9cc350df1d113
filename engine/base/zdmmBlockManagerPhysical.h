// The block manager of physical (large-page) memory. Physical memory is
// never active, so it never gets a chunk: AllocBlock answers nil and
// FreeBlock false. Its six classes exist so that they can be published.
#pragma once

#include "engine/base/zdmmBlockManagerBase.h"

class TzdmmBlockManagerPhysical : public TzdmmBlockManager {
 public:
  using TzdmmBlockManager::TzdmmBlockManager;

 protected:
  void* GetChunk() override { return Chunks().GetPhysicalChunk(); }
  bool PutChunk(void* aChunk) override { return Chunks().FreePhysicalChunk(aChunk); }
  void ResetChunk(void*) override {}
};
