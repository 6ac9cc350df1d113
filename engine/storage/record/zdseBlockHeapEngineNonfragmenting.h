// The non-fragmenting block heap: variable-sized segments inside one block,
// known by a segment number that stays valid while the segment moves within
// the block. Freed space is not searched for holes: it is counted and
// reclaimed lazily, by compacting the whole block in one pass through the
// thread's scratch block, when an allocation or a growth would otherwise fail.
//
// Layout of a block of usable length B whose first S bytes belong to the
// owner (H = (S + 7) with the two low bits cleared; every value is a
// little-endian 16-bit word):
//
//   0        S      owner's header, never touched
//   H - 4    2      live segment count
//   H - 2    2      not used
//   H        ...    segment area: segments, holes, the free chunk
//   B-8-2N   2      free chunk offset (directory entry N + 1), 0 = none
//   B-6-2i   2      directory entry i (segment number i), i = N down to 1
//   B - 6    2      recoverable space (bytes of deleted segments)
//   B - 4    2      head of the free-entry chain, 0 = none
//   B - 2    2      N, the number of directory entries
//
// An entry's two low bits: 00 a live segment at that offset (a multiple of
// 4), 01 a deleted segment (its number is not reused before a compaction),
// 10 a free entry whose next free number is the entry shifted right by 2,
// 11 invalid. A segment is a length word and the payload and occupies the
// length + 2 rounded up to a multiple of 4; the free chunk is a capacity
// word and free bytes up to the directory, its capacity being the payload a
// new segment can take while the directory grows by one entry.
//
// The invariants kept (CheckStructure checks them all): every entry is 00,
// 01 or 10; live segments and the chunk lie in the segment area without
// overlapping each other or the directory, and the chunk is the topmost
// region below the directory with capacity = directory start - offset - 4;
// the live count is the number of live entries; the free entries form one
// chain in ascending order; the recoverable space is a lower bound of the
// bytes between the live segments and the chunk.
//
// Payload pointers point into the caller's block and die at the next call
// that may allocate on that block (AllocSegment, a growing ReAllocSegment,
// CompactBlock): a compaction moves the segments. Tests catch a caller that
// keeps one across such a call by switching on SetRelocateOnAllocate: every
// allocating call then first moves every live segment and fills the free
// bytes with a poison pattern, so that a stale pointer reads foreign bytes.
//
// Every value read from the block is checked before it is used: a damaged
// block raises 8962 ("Corrupt file - other than header.") with what was
// wrong, never an assertion and never an access outside the B bytes.
// FindSegment answers those failures, and the segment errors, in a
// TzdHeapFault instead: its callers turn them into one error of their own.
//
// What else is kept, and why:
// - Before a compaction writes a byte it checks that every segment fits
//   below the new directory (otherwise it is refused and the block left as
//   it was: a damaged block must never make it write past its directory)
//   and, for a plain compaction, that the recorded recoverable space is
//   really there (8962 otherwise, the block left as it was).
// - An allocation that finds no chunk after its compaction (possible for a
//   0-byte segment when almost nothing was recoverable) answers nil: that
//   is an ordinary outcome, not a failed assertion.
// - A call that compacted the block and then answers nil still notifies the
//   owner, whose record of the block's free space would otherwise be stale.
// - InitBlock clears the whole segment area, so nothing of a block's earlier
//   life shows through new segments.
//
// None of this takes a lock: the caller holds the block for modification,
// and the scratch block is the calling thread's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/storage/record/zdsrBlockHeapEngineBase.h"

// Segment errors (15492, 15493) and damaged blocks (8962).
ZD_DECLARE_EXCEPTION(EzdNonfragmentingBlockHeapEngineException, EzdBaseBlockHeapEngineException);

// The block heap on one block buffer of usable length B with an owner header
// of a given size. It keeps no per-block state: everything is in the block.
class TzdNonfragmentingBlockHeap {
 public:
  // Called after every allocation, resize and free with the block, its live
  // segment count, the bytes reclaimable by a compaction (the recoverable
  // space r less min(8, r)) and the free chunk's capacity (0 when none).
  using TChangedHandler =
      std::function<void(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity)>;

  static constexpr uint32_t kMaxBlockSize = 65536;

  // aBlockSize: even, at least H + 16 and at most 64 KB; aOwnerHeaderSize:
  // the owner's bytes at the start of every block (assertions).
  TzdNonfragmentingBlockHeap(uint32_t aBlockSize, uint16_t aOwnerHeaderSize);
  ~TzdNonfragmentingBlockHeap();
  TzdNonfragmentingBlockHeap(const TzdNonfragmentingBlockHeap&) = delete;
  TzdNonfragmentingBlockHeap& operator=(const TzdNonfragmentingBlockHeap&) = delete;

  uint32_t GetBlockSize() const { return nbhBlockSize; }
  uint16_t GetOwnerHeaderSize() const { return nbhOwnerHeaderSize; }
  // H: where the segment area starts.
  uint16_t GetHeaderSize() const { return nbhHeaderSize; }
  // The free chunk's capacity in an empty block: B - H - 12.
  uint16_t GetMaxSegmentSize() const { return nbhMaxSegmentSize; }

  const TChangedHandler& GetOnChanged() const { return nbhOnChanged; }
  void SetOnChanged(TChangedHandler aHandler) { nbhOnChanged = std::move(aHandler); }

  // An empty block: no entries, one free chunk of GetMaxSegmentSize() at H,
  // the segment area cleared. The owner's header is left alone.
  void InitBlock(void* aBlock);

  // A new segment of aSize bytes: its payload, aSegment its number; nil
  // (aSegment 0) when the block cannot hold it even after a compaction.
  uint8_t* AllocSegment(void* aBlock, uint16_t aSize, uint32_t& aSegment);
  // Resizes segment aSegment, keeping its number and leading bytes; the
  // payload may move within the block. Nil when the block cannot hold the
  // new size even after a compaction: the segment keeps its old size and
  // content. 15492 / 15493 as GetSegment.
  uint8_t* ReAllocSegment(void* aBlock, uint16_t aNewSize, uint32_t aSegment);
  // 15492 "invalid segment number (%d)" for 0, a number above N or a free
  // entry; 15493 "segment already deleted (%d)".
  void FreeSegment(void* aBlock, uint32_t aSegment);
  // The payload and length of a live segment; 15492 "invalid segment number
  // (%d)", 15493 "segment deleted (%d)".
  uint8_t* GetSegment(void* aBlock, uint32_t aSegment, uint16_t& aSize) const;
  const uint8_t* GetSegment(const void* aBlock, uint32_t aSegment, uint16_t& aSize) const;
  // As GetSegment, but what GetSegment would raise (15492, 15493, or 8962
  // for a damaged block) answers nil (aSize 0) with it in aFault; GetSegment
  // is this and the raise.
  uint8_t* FindSegment(void* aBlock, uint32_t aSegment, uint16_t& aSize, TzdHeapFault& aFault) const;
  const uint8_t* FindSegment(const void* aBlock, uint32_t aSegment, uint16_t& aSize, TzdHeapFault& aFault) const;
  // The next / previous live segment after aSegment (the number returned
  // last; 0 starts forward, any number above N - such as 0xFFFFFFFF - starts
  // backward); nil at the end.
  uint8_t* GetNextSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSize) const;
  const uint8_t* GetNextSegment(const void* aBlock, uint32_t& aSegment, uint16_t& aSize) const;
  uint8_t* GetPrevSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSize) const;
  const uint8_t* GetPrevSegment(const void* aBlock, uint32_t& aSegment, uint16_t& aSize) const;
  // The largest payload one allocation can be counted on to get (after a
  // compaction): chunk capacity + r - min(8, r). A segment of the block can
  // grow by as much.
  uint16_t GetFreespace(const void* aBlock) const;

  // Rebuilds the block with its live segments packed from H in directory
  // order, segment aResizeSegment (0 = none) given aNewSize bytes (its
  // leading bytes kept); the freed numbers are chained lowest first and the
  // recoverable space is 0. False, with the block untouched, when the
  // result would not fit. A block without live entries is re-initialised.
  bool CompactBlock(void* aBlock, uint32_t aResizeSegment = 0, uint16_t aNewSize = 0);

  // Checks every invariant of the block; raises 8962 naming the first one
  // broken.
  void CheckStructure(const void* aBlock) const;

  // Debug aid for the tests of the heap's users: while on, every allocating
  // call first moves all live segments of the block and fills its free
  // bytes with 0xDD (process-wide; off by default).
  static void SetRelocateOnAllocate(bool aOn);
  static bool GetRelocateOnAllocate();

 private:
  struct TState;
  struct TLive;

  // The checks of what the block says. Each has a raising form and a
  // code-answering one (false or offset 0, with the fault) for FindSegment.
  TState Load(const uint8_t* aBlock) const;
  bool Load(const uint8_t* aBlock, TState& aState, TzdHeapFault& aFault) const;
  uint32_t LiveOffset(const uint8_t* aBlock, const TState& aState, uint32_t aSegment) const;
  uint32_t LiveOffset(const uint8_t* aBlock, const TState& aState, uint32_t aSegment, TzdHeapFault& aFault) const;
  uint32_t CheckedSegment(const uint8_t* aBlock, const TState& aState, uint32_t aSegment, bool aForFree) const;
  uint32_t CheckedSegment(const uint8_t* aBlock, const TState& aState, uint32_t aSegment, bool aForFree,
                          TzdHeapFault& aFault) const;
  const uint8_t* Step(const uint8_t* aBlock, uint32_t& aSegment, uint16_t& aSize, bool aForward) const;
  void Notify(uint8_t* aBlock);
  bool Rebuild(uint8_t* aBlock, uint32_t aResizeSegment, uint16_t aNewSize, bool aRelocate);
  // The calling thread's scratch block of at least B bytes.
  uint8_t* Scratch() const;

  uint32_t nbhBlockSize = 0;
  uint16_t nbhOwnerHeaderSize = 0;
  uint16_t nbhHeaderSize = 0;
  uint16_t nbhMaxSegmentSize = 0;
  // Most directory entries a block can have: every entry was made with a
  // segment of at least 2 bytes, so 4 bytes per entry; keeps the chain's
  // numbers within 14 bits.
  uint32_t nbhMaxEntries = 0;
  TChangedHandler nbhOnChanged;

  static std::atomic<bool> nbhRelocateOnAllocate;
};

// The block heap engine registered as "gg8gNhmgvof": the heap of every heap
// data block. A shell over TzdNonfragmentingBlockHeap; it is made by its
// owning heap engine with the owner's header size and the usable block
// size. Its change notices carry, after the block and the segment count, the
// reclaimable bytes and the free chunk's capacity (TzdBlockHeapChangedEvent).
class TzdNonfragmentingBlockHeapEngine : public TzdBaseBlockHeapEngine {
 public:
  ZD_DECLARE_CLASS(TzdNonfragmentingBlockHeapEngine, TzdBaseBlockHeapEngine)

  // MaxSegmentSize: the usable block size less H less 12, the free chunk of
  // an empty block.
  TzdNonfragmentingBlockHeapEngine(const TzdBaseBlockHeapDescriptor* aDescriptor, int32_t aTableVersion,
                                   uint16_t aHeaderSize, uint32_t aBlockSize);

  // H, the start of the segment area.
  uint16_t GetHeapHeaderSize() const { return bheHeaderSize; }

  void InitBlock(void* aBlock) override;
  uint8_t* AllocSegment(void* aBlock, uint16_t aSegmentSize, uint32_t& aSegment) override;
  uint8_t* ReAllocSegment(void* aBlock, uint16_t aNewSegmentSize, uint32_t aSegment) override;
  void FreeSegment(void* aBlock, uint32_t aSegment) override;
  uint8_t* GetSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize) override;
  uint8_t* FindSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize, TzdHeapFault& aFault) override;
  uint8_t* GetNextSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) override;
  uint8_t* GetPrevSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) override;
  uint16_t GetFreespace(void* aBlock) override;
  bool CompactBlock(void* aBlock, uint32_t aResizeSegment, uint16_t aNewSegmentSize);

  TzdNonfragmentingBlockHeap& GetHeap() { return bheHeap; }

 private:
  uint16_t bheHeaderSize = 0;
  TzdNonfragmentingBlockHeap bheHeap;
};

void zdseBlockHeapEngineNonfragmentingStartup();
void zdseBlockHeapEngineNonfragmentingShutdown();
extern const TzdUnit zdseBlockHeapEngineNonfragmentingUnit;
