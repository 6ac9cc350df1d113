/*
 * Adds allocation by class index and freeing by index or address alone, each checked and then
 * forwarded to the base class overload that takes a class object.
 */
#include "engine/base/zdmmBlockManagerCommitted.h"

void* TzdmmBlockManagerCommitted::AllocBlock(int aClassIndex) {
  if (aClassIndex < 0 || aClassIndex >= kzdBlockClassCount) return nullptr;
  return AllocBlock(Class(static_cast<TzdBlockSizeAll>(aClassIndex)));
}

bool TzdmmBlockManagerCommitted::FreeBlock(int aClassIndex, void* aAddress) {
  if (aClassIndex < 0 || aClassIndex >= kzdBlockClassCount) return false;
  return FreeBlock(&Class(static_cast<TzdBlockSizeAll>(aClassIndex)), aAddress);
}

bool TzdmmBlockManagerCommitted::FreeBlock(void* aAddress) {
  const TzdmmRegion& region = Chunks().Region();
  if (!region.Contains(aAddress)) return false;
  uint32_t offset = region.OffsetOf(aAddress);
  // Only a first filter; the base FreeBlock tests alignment to the class's own block size and
  // checks the owner again.
  if ((offset & 0xFFF) != 0) return false;
  TzdmmBlockClass* owner = region.Entry(offset >> kzdChunkShift).ceOwner.load();
  if (owner == nullptr) return false;
  return FreeBlock(owner, aAddress);
}
