// The cached heap engine, registered as the default heap engine
// ("gg8gNhmgvof"): segments anywhere in a file's heap data blocks, addressed
// by heap reference (data block number in the high half, segment number in
// the low half; zdMakeHeapRef). It places segments inside each block with
// its block heap, and finds a block with room through a free-space
// directory kept in management blocks of the same file and mirrored in
// memory. The chain of data blocks and the number of the first management
// block belong to the owner, reached through its heap header handler.
//
// A data block "ZDHD" (usable length U): bytes 0 to 15 the block frame
// (signature, own number, LSN), then the rest of the owner's header (its
// handler's GetHeaderSize()), then the block heap's area.
//
// A management block "ZDHM" (little-endian):
//
//   offset  size  content
//        0     4  signature "ZDHM"
//        4     4  the block's own number
//        8     8  LSN (kept by the cache)
//       16     4  next management block (0 = last)
//       20     2  entry count
//       22  6 x n entries: data block number (4), free space (2)
//
// An entry per data block that holds a live segment and whose free space
// (the block heap's GetFreespace) is at least GetCutoffSize() (40); a block
// is listed at most once; entries are unordered, a removed entry is
// replaced by the block's last one and the freed 6 bytes are zeroed. A
// management block holds (U - 22) div 6 entries (678 for U = 4092).
//
// What is kept (CheckStructure checks it all; the model tests call it
// after every step):
// - The in-memory directory mirrors the management blocks entry for entry
//   while it is loaded; it is loaded on first need, from the blocks as the
//   transaction that changes the heap sees them, and dropped when a level
//   of that transaction in which the heap changed blocks goes without a
//   commit: the heap joins the transaction's rollback listeners whenever it
//   takes a block for change, so no caller has to pass a rollback on.
// - Every data block with a live segment and at least 40 free bytes is
//   listed with its exact free space; no other block is listed.
// - A data block whose last segment is freed is unlinked by the owner and
//   given back to the file at once; empty management blocks at the end of
//   the chain are given back and unlinked.
//
// The directory learns of every change through the block heap's change
// notice, which carries no transaction: it applies to the transaction that
// last took a heap block for change (GetSegment or ReadBlockHeap with
// aMarkDirty, or an allocation). Callers change a heap only in that way.
//
// Everything read from the file is checked before use: a block number
// outside the file raises 15409, a block without its signature or own
// number 15416, a management block whose count, entries or links do not fit
// together (or a directory entry whose free space disagrees with its block)
// 8961 naming file and block.
//
// Sizes and file facts are never taken on trust:
// - Piece sizes are summed in 32 bits: a request above the largest segment
//   answers 0, never wraps around to a small segment.
// - Facts read from the file (links, counts, free space of a listed block)
//   are checked, and a wrong one raises 8961 (corrupt data), never an
//   assertion: the bytes come from a file.
//
// The engine takes no lock: writers are serialised by the server's table
// locks, blocks by the buffer manager.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "engine/storage/record/zdsrHeapEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdCachedHeapEngineException, EzdBaseHeapEngineException);

inline constexpr TzdBlockSignature kzdHeapDataSignature = zdSignature("ZDHD");
inline constexpr TzdBlockSignature kzdHeapManagementSignature = zdSignature("ZDHM");

// A management block.
inline constexpr uint32_t kzdHmbNextBlock = 16;
inline constexpr uint32_t kzdHmbEntryCount = 20;  // 16-bit
inline constexpr uint32_t kzdHmbEntries = 22;
inline constexpr uint32_t kzdHmbEntrySize = 6;

// The smallest free space worth listing.
inline constexpr uint16_t kzdHeapCutoffSize = 40;

// One directory entry.
struct TzdHeapDataBlockInfo {
  uint32_t hdbiBlockNumber = 0;
  uint16_t hdbiFreeSpace = 0;
};

// One management block as mirrored in memory.
struct TzdHeapManagmentBlockInfo {
  uint32_t hmpiBlockNumber = 0;
  std::vector<TzdHeapDataBlockInfo> hmpiBlockInfos;
};

// Listed data blocks by number: (management block index, entry index).
using TzdHeapBlockBlockNumberList = std::map<TzdBlockNumber, std::pair<uint32_t, uint32_t>>;
// Listed data blocks by free space, ties by block number, both ascending.
using TzdHeapBlockFreeSpaceList = std::set<std::pair<uint16_t, TzdBlockNumber>>;

// What CheckStructure found.
struct TzdCachedHeapStructure {
  uint32_t ManagementBlocks = 0;
  uint32_t Entries = 0;
};

class TzdCachedHeapEngine : public TzdBaseHeapEngine {
 public:
  ZD_DECLARE_CLASS(TzdCachedHeapEngine, TzdBaseHeapEngine)

  static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

  TzdCachedHeapEngine(const TzdBaseHeapDescriptor* aDescriptor, TzdHeapHeaderHandler* aHeaderHandler,
                      TzdBlockAccess* aDataFile);

  void BlockChanged(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity) override;

  TzdHeapRef AllocSegment(TzdBaseTransaction* aTrans, std::span<const void* const> aParts,
                          std::span<const uint16_t> aSizes) override;
  // aFixed is the base size, aUnit the granule.
  TzdHeapRef AllocSegmentEx(TzdBaseTransaction* aTrans, std::span<const void* const> aParts,
                            std::span<const uint32_t> aSizes, uint16_t aMinSize, uint16_t& aSegmentSize,
                            uint16_t aFixed, uint16_t aUnit, bool aExact) override;
  // When the segment moves, its old copy is freed in aBlock; if it was the
  // block's last segment the block goes back to the file (aBlock still
  // reads its old bytes until the caller releases it). Without aExact the
  // new size may be below the old one when aMinSize allows it.
  TzdHeapRef ReAllocSegmentEx(TzdBaseTransaction* aTrans, void* aBlock, uint32_t aSegment,
                              std::span<const void* const> aParts, std::span<const uint32_t> aSizes, uint16_t aMinSize,
                              uint16_t& aSegmentSize, uint16_t aFixed, uint16_t aUnit, bool aExact) override;
  // 15409 / 15416 for the block, the block heap's 15492 / 15493 for the
  // segment.
  uint8_t* GetSegment(TzdBaseTransaction* aTrans, TzdHeapRef aHeapRef, bool aMarkDirty, uint16_t& aSegmentSize,
                      void*& aBlock, TzdReleaseMethod& aReleaseMethod) override;
  // As GetSegment, but what GetSegment would raise for a block that is no
  // data block of the heap (15416) or for the segment in it (the block
  // heap's 15492 / 15493 / 8962), or for a block whose header names
  // another number (the block access's 8962), answers nil, holding
  // nothing, with it in aFault: a caller that turns such a failure into one
  // of its own raises once. A block that cannot be read otherwise (15409, a
  // failed read, another owner) still raises.
  // GetSegment is this and the raise.
  uint8_t* FindSegment(TzdBaseTransaction* aTrans, TzdHeapRef aHeapRef, bool aMarkDirty, uint16_t& aSegmentSize,
                       void*& aBlock, TzdReleaseMethod& aReleaseMethod, TzdHeapFault& aFault);
  void* ReadBlockHeap(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, bool aMarkDirty,
                      TzdReleaseMethod& aReleaseMethod) override;
  // Drops the directory when aTrans last changed the heap (the
  // transaction calls it by itself for its levels that go uncommitted).
  void Rollback(TzdBaseTransaction* aTrans) override;
  TzdBlockSignature SigDataBlock() const override { return kzdHeapDataSignature; }

  // A data block of the heap (15409, 15416, 8962 for another owner).
  TzdHeldBlock FetchDataBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty);

  // Reads the management chain as aTrans sees it and checks it against the
  // data blocks (and against the in-memory directory when it is loaded for
  // aTrans): 8961 / 15409 / 15416 for what is wrong. With the owner's data
  // blocks, every listed block must be one of them and every one of them
  // with 40 free bytes or more must be listed.
  TzdCachedHeapStructure CheckStructure(TzdBaseTransaction* aTrans,
                                        const std::set<TzdBlockNumber>* aDataBlocks = nullptr);

  uint16_t GetMaxEntries() const { return heMaxEntries; }
  uint16_t GetCutoffSize() const { return heCutoffSize; }
  bool GetManagmentBlocksLoaded() const { return heManagmentBlocksLoaded; }
  const std::vector<TzdHeapManagmentBlockInfo>& GetManagmentBlocks() const { return heManagmentBlocks; }
  uint32_t GetFirstNonFullIndex() const { return heFirstNonFullIndex; }

 private:
  [[noreturn]] void RaiseCorrupt(TzdBlockNumber aBlock, const char16_t* aWhat) const;
  [[noreturn]] void RaiseInvalidBlock(TzdBlockNumber aBlock) const;
  // 15416 for block aBlock, which is no heap block of the kind asked for.
  void NoHeapBlock(TzdBlockNumber aBlock, TzdHeapFault& aFault) const;
  // 8962 for block aBlock, whose header names aStored.
  void MisplacedBlock(TzdBlockNumber aBlock, TzdBlockNumber aStored, TzdHeapFault& aFault) const;
  TzdHeldBlock FetchHeapBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty,
                              TzdBlockSignature aSignature);
  // As FetchHeapBlock, but a block of another signature or number answers
  // an empty hold; with aMisplaced given, so does a block whose header
  // names another number (TzdBlockAccess::FindBlock), that number then in
  // *aMisplaced.
  TzdHeldBlock FindHeapBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty,
                             TzdBlockSignature aSignature, TzdBlockNumber* aMisplaced = nullptr);
  // aTrans takes a heap block for change: the change notices apply to it,
  // and its rollback of the level drops the directory.
  void ChangesIn(TzdBaseTransaction* aTrans);
  // Loads the directory for aTrans when it is not loaded.
  void EnsureLoaded(TzdBaseTransaction* aTrans);
  void DropCache();
  void FindFirstNonFull();
  // A new, initialised data block linked by the owner.
  TzdHeldBlock AddDataBlock(TzdBaseTransaction* aTrans);
  // The owner unlinks the block, which goes back to the file.
  void RemoveDataBlock(TzdBaseTransaction* aTrans, void* aBlock);
  void AddManagementBlock(TzdBaseTransaction* aTrans);
  void TrimManagementChain(TzdBaseTransaction* aTrans);
  // The listed block with the most free space (0 when none).
  std::pair<uint16_t, TzdBlockNumber> MostFree() const;
  // Fetches a listed block for change, its free space checked against
  // the directory.
  TzdHeldBlock FetchListed(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, uint16_t aListed);
  // The new segment of an allocation that may be granted less than aWanted
  // (at least aMinSize, aFixed + k x aUnit bytes): in the listed block with
  // the most free space when that holds aMinSize (and aWanted when aExact),
  // else in a new data block. Answers the segment's bytes, or nullptr when
  // not even aMinSize fits a block; aHeld holds the segment's block.
  uint8_t* AllocGranted(TzdBaseTransaction* aTrans, uint64_t aWanted, uint16_t aMinSize, uint16_t aFixed,
                        uint16_t aUnit, bool aExact, TzdHeldBlock& aHeld, uint32_t& aSegment, uint32_t& aGranted);

  uint16_t heMaxEntries = 0;
  uint16_t heCutoffSize = kzdHeapCutoffSize;
  bool heManagmentBlocksLoaded = false;
  std::vector<TzdHeapManagmentBlockInfo> heManagmentBlocks;
  uint32_t heFirstNonFullIndex = kNoIndex;
  TzdHeapBlockBlockNumberList heByBlockNumber;
  TzdHeapBlockFreeSpaceList heByFreeSpace;
  TzdBaseTransaction* heCurrentTrans = nullptr;
  // Last: its destruction leaves the transactions first.
  TzdRollbackListener heRollbackListener;
};

void zdseHeapEngineCachedStartup();
void zdseHeapEngineCachedShutdown();
extern const TzdUnit zdseHeapEngineCachedUnit;
