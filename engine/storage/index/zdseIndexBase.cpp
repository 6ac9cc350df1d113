/*
 * Reads index blocks through one routine that tests the block number, fetches the block and then
 * tests its signature and own number. The other two overloads only adapt the arguments or the way
 * the block is handed back. A read for change also raises a process-wide count and the counter
 * inside the block.
 */
#include "engine/storage/index/zdseIndexBase.h"

#include <atomic>

namespace {

std::atomic<uint64_t> gReadForChange{0};

}  // namespace

uint64_t zdIndexBlocksReadForChange() { return gReadForChange.load(std::memory_order_acquire); }

void* zdReadIndexBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aFileHeader, int32_t aID,
                       TzdReleaseMethod& aReleaseMethod, TzdBlockNumber aBlockNumber, bool aForChange) {
  TzdHeldBlock block = zdReadIndexBlock(aTrans, aFileHeader, aID, aBlockNumber, aForChange);
  // Passes the duty to release from the holder to the caller, who gets the matching method with
  // the block.
  return block.Detach(aReleaseMethod);
}

TzdHeldBlock zdReadIndexBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aFileHeader, int32_t aID,
                              TzdBlockNumber aBlockNumber, bool aForChange) {
  zdAssert(aFileHeader != nullptr, u"zdseIndexBase");
  return zdReadIndexBlock(aTrans, *aFileHeader->GetBlockAccess(), aID, aBlockNumber, aForChange);
}

TzdHeldBlock zdReadIndexBlock(TzdBaseTransaction* aTrans, TzdBlockAccess& aAccess, int32_t aID,
                              TzdBlockNumber aBlockNumber, bool aForChange) {
  if (!aAccess.ValidBlock(aBlockNumber, aTrans)) {
    throw EzdBaseIndexEngineException(15409, u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                      {aAccess.GetFileName(), aBlockNumber});
  }
  // Counted before the fetch, so a fetch that then fails has still raised the count; a reader
  // comparing counts at worst looks again without need.
  if (aForChange) gReadForChange.fetch_add(1, std::memory_order_acq_rel);
  TzdHeldBlock block = TzdHeldBlock::Fetch(aAccess, aTrans, aBlockNumber, aForChange, aID);
  if (zdBlockSignature(block.Get()) != kzdIndexBlockSignature || zdBlockThisBlock(block.Get()) != aBlockNumber) {
    block.Release();
    throw EzdBaseIndexEngineException(15424, u"Block just read from file is not a valid index block [%s, block %d]",
                                      {aAccess.GetFileName(), aBlockNumber});
  }
  if (aForChange) {
    uint8_t* counter = block.Get() + kzdIndexBlockChangeCounter;
    zdStoreLE64(counter, zdLoadLE64(counter) + 1);
  }
  return block;
}
