// What every index block shares: the node frame of the blocks an indices
// engine and its index engines keep ("ZDIH"), and the one routine through
// which they are read.
//
// Frame (little-endian; offsets from the start of the block):
//    0   4  signature "ZDIH"
//    4   4  the block's own number
//    8   8  LSN (the block cache's)
//   16   8  change counter: raised by one whenever the block is read for
//           change, so that a path into a node can tell cheaply whether the
//           node changed since
//   24  12  the tree's node links and counts (not used by header blocks)
//   36   1  kind: 0 index header block, 1 internal node, 2 leaf
//   37   3  the tree's
//   40   -  the body
#pragma once

#include <cstdint>

#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

inline constexpr TzdBlockSignature kzdIndexBlockSignature = zdSignature("ZDIH");
inline constexpr uint32_t kzdIndexBlockChangeCounter = 16;
inline constexpr uint32_t kzdIndexBlockKind = 36;
inline constexpr uint32_t kzdIndexBlockBody = 40;

inline constexpr uint8_t kzdIndexBlockKindHeader = 0;
inline constexpr uint8_t kzdIndexBlockKindInternal = 1;
inline constexpr uint8_t kzdIndexBlockKindLeaf = 2;

// Block aBlockNumber of the file of aFileHeader as aTrans sees it (nil: the
// committed content), checked for the owner aID, for change when
// aForChange (its change counter then rises by one). Raises
// EzdBaseIndexEngineException 15409 for a number that names no data block of
// the file, 15424 for a block without the index signature or with another
// number (the block is released first), naming file and block. The caller
// gives the block back through aReleaseMethod.
void* zdReadIndexBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aFileHeader, int32_t aID,
                       TzdReleaseMethod& aReleaseMethod, TzdBlockNumber aBlockNumber, bool aForChange);
// The same, held.
TzdHeldBlock zdReadIndexBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aFileHeader, int32_t aID,
                              TzdBlockNumber aBlockNumber, bool aForChange);
// The same through the file's block access, without a header access.
TzdHeldBlock zdReadIndexBlock(TzdBaseTransaction* aTrans, TzdBlockAccess& aAccess, int32_t aID,
                              TzdBlockNumber aBlockNumber, bool aForChange);
// Index blocks read for change in this process so far, counted before
// each is handed out. Every change of an index reads the blocks it changes
// for change here first (a new node comes with a change of the node it
// splits from or of its parent, a freed one with a change of its
// neighbour or parent): a reader that finds the count as it was knows
// that no index changed in between.
uint64_t zdIndexBlocksReadForChange();
