// The static record engine: fixed-length records in the slots of data
// blocks, registered as the default record engine ("gg8gNhmgvof") and as
// "Static". A record is L bytes (the table's record buffer) and keeps its
// slot, hence its reference, for its whole life: the reference is the data
// block's number in the high 32 bits and the slot (from 1) in the low 32
// bits (zdMakeRecordRef, zdsrRecordEngineBase.h).
//
// The engine's 20-byte header section (registered under the record
// descriptor's header section name; little-endian 32-bit values):
//
//   offset  content
//        0  record count of the table
//        4  first data block of the chain (0 = none)
//        8  last data block of the chain (0 = none)
//       12  free slots in all data blocks
//       16  first block of the free-slot chain (0 = none)
//
// A data block "ZDDH" of usable length U (little-endian):
//
//   offset  size  content
//        0     4  signature "ZDDH"
//        4     4  the block's own number
//        8     8  LSN (kept by the cache)
//       16     4  next data block of the chain (0 = last)
//       20     4  previous data block of the chain (0 = first)
//       24     4  next block of the free-slot chain (0 = end)
//       28     2  first free slot of this block (0 = the block is full)
//       30     2  slots in use in this block
//       32     A  in-use bitmap: slot n is in use when bit (n-1) mod 8 of
//                 byte (n-1) div 8 is set
//        F  S x N the slots: slot n starts at F + (n-1) x S; the last one
//                 ends at U
//
// N slots of S >= L bytes: N = ((U - 32) x 8) div (8L + 1), A = (N + 7)
// div 8, S = (U - A - 32) div N with low-order bits cleared as long as S
// stays at least L, F = U - S x N. A free slot's first four bytes hold the
// number of the next free slot of its block (0 ends it; read back as the
// 16-bit value of its first two bytes); the rest keeps stale data.
//
// What is kept (CheckStructure checks it all; the model tests call it after
// every step):
// - Every data block is in one chain, doubly linked, from the header's
//   first to its last block; blocks are never given back to the file.
// - The blocks that have a free slot, and only they, form the free-slot
//   chain from the header's fifth field; the header's free-slot count is 0
//   exactly when that chain is empty, and it is the sum of the blocks' free
//   slots; the record count is the sum of their slots in use.
// - In a block the in-use count is the number of set bits; the free slots
//   form one chain of clear bits from the first free slot; a freed slot
//   becomes the head (the last freed is reused first).
//
// Everything read from the file is checked before it is used: a reference
// names a valid block (15409), a slot from 1 to N (15412) in use (8708); a
// block carries "ZDDH" and its own number (15413) and, in a "ZD!2" file,
// the engine's owner ID (8962); a link, count or slot that breaks what is
// kept above raises 8961 naming file and block, never an assertion. A
// reference is client data: one naming another engine's block or a free
// slot is refused by these checks.
//
// What else is kept, and why:
// - With an active filter, every record-number walk (RecNoGet and RecNoSet,
//   both directions) tests every record; only without one are whole blocks
//   counted by their in-use count, which knows nothing of the filter.
// - A record shorter than 4 bytes is refused (a free slot holds a 4-byte
//   link), and so is a block that cannot hold one record.
// - A record pointer that an iteration sets to the image inside a block is
//   valid only while the iterator runs: the caller's variable is put back
//   when the call returns (the block is released by then). Whether records
//   are copied or pointed to is decided once, from the variable's value on
//   entry.
//
// An iteration sees each block as it was when the walk came to it; an
// iterator that changes the table in the walk's transaction does not break
// the walk (the next link is read again, and blocks appended meanwhile are
// visited).
//
// The engine takes no lock: writers are serialised by the server's table
// content lock, blocks by the buffer manager. Long scans call the deadline
// check (zdStorageCheckTimeout).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdStaticRecordEngineException, EzdBaseRecordEngineException);

// ---------------------------------------------------------------------------
// Layout

inline constexpr TzdBlockSignature kzdStaticDataSignature = zdSignature("ZDDH");

// The header section.
inline constexpr uint32_t kzdSrhRecordCount = 0;
inline constexpr uint32_t kzdSrhFirstBlock = 4;
inline constexpr uint32_t kzdSrhLastBlock = 8;
inline constexpr uint32_t kzdSrhFreeSlots = 12;
inline constexpr uint32_t kzdSrhFirstFreeBlock = 16;
inline constexpr uint32_t kzdSrhSize = 20;

// A data block.
inline constexpr uint32_t kzdSdbNextBlock = 16;
inline constexpr uint32_t kzdSdbPrevBlock = 20;
inline constexpr uint32_t kzdSdbNextFreeBlock = 24;
inline constexpr uint32_t kzdSdbFirstFreeSlot = 28;  // 16-bit
inline constexpr uint32_t kzdSdbInUseCount = 30;     // 16-bit
inline constexpr uint32_t kzdSdbInUseArray = 32;

// The smallest record a slot can hold (its free link).
inline constexpr uint32_t kzdStaticMinRecordLength = 4;

// The place of the slots in a block of usable length U for records of L
// bytes.
struct TzdStaticRecordGeometry {
  uint16_t RecsPerBlock = 0;
  uint16_t InUseArraySize = 0;
  uint16_t RecordLength = 0;  // slot length
  uint16_t FirstRecordOffset = 0;
};

// The geometry for aUsable and aRecordLength: 10004 for a record below
// kzdStaticMinRecordLength bytes, 15495 when the block holds no slot.
TzdStaticRecordGeometry zdStaticRecordGeometry(uint32_t aUsable, uint32_t aRecordLength);

// ---------------------------------------------------------------------------
// The engine

// What CheckStructure found.
struct TzdStaticRecordStructure {
  uint32_t DataBlocks = 0;
  uint32_t Records = 0;
  uint32_t FreeSlots = 0;
  uint32_t FreeChainBlocks = 0;
};

class TzdStaticRecordEngine : public TzdBaseRecordEngine {
 public:
  ZD_DECLARE_CLASS(TzdStaticRecordEngine, TzdBaseRecordEngine)
  ~TzdStaticRecordEngine() override;

  // Computes the geometry (10004 / 15495 as zdStaticRecordGeometry); with
  // aTrans creates the header section and clears it, without one finds it
  // (8712 when missing, 8961 for another size).
  TzdStaticRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                        const TzdBlockAccessList& aFiles);

  // The record length of the table's fields must be at least 4 bytes
  // (10004) and fit, with the block header and one bitmap byte, into the
  // usable size of one of the block sizes 4 KB to 64 KB (15495 otherwise);
  // the data file's block size is raised to the smallest that does.
  static void CheckValidDescriptor(TzdBaseTableDescriptor* aTable);

  void AddRecord(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, const void* aRecData) override;
  // Frees the slot; the block stays in the chain even when it empties.
  void DeleteRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr) override;
  // Frees the slots in turn, the header and each block fetched once.
  void DeleteRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount) override;
  void ReadNextRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                      void* aRecData) override;
  void ReadPrevRecord(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr,
                      void* aRecData) override;
  void ReadRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData) override;
  // The blocks' headers and the records' lines.
  void PrefetchRecords(TzdBaseTransaction* aTrans, const TzdRecordRef* aRefNrs, size_t aCount) override;
  void UpdateRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, const void* aNewRecord, void* aOldRecord) override;
  void GetRecordCount(TzdBaseTransaction* aTrans, uint32_t& aCount) override;
  void Iterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData, const TzdRecordIterator& aIterator,
               void* aCookie, IzdFilterEngine* aFilter) override;
  void IterateBackward(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData,
                       const TzdRecordIterator& aIterator, void* aCookie, IzdFilterEngine* aFilter) override;
  int32_t RecNoGet(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, IzdFilterEngine* aFilter, uint32_t& aRecNo,
                   bool aFlipOrder) override;
  int32_t RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdRecordRef& aRefNr, IzdFilterEngine* aFilter,
                   bool aFlipOrder) override;
  // 0 for a "ZD!1" file, the engine's owner ID otherwise.
  int32_t GetRecoverID() override;
  // A block image counts only when it carries "ZDDH" and aBlockNumber; its
  // records are handed over with reference 0.
  TzdRecordIteratorResult RecoverIterate(const void* aBlock, TzdBlockNumber aBlockNumber, void** aData,
                                         const TzdRecordIterator& aIterator, void* aCookie) override;
  // An absent or inactive filter passes the record.
  TzdRecordIteratorResult ReadRecordForIterate(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void** aData,
                                               const TzdRecordIterator& aIterator, void* aCookie,
                                               IzdFilterEngine* aFilter) override;
  // Keeps the record's block in aHeld for the next record of the walk while
  // nothing was written through this engine since it was fetched and the
  // walk's transaction does not write the file.
  // With a field request armed (TzdRecordFieldRequest) and no filter, a
  // record read in place may be served from the requested fields' bytes
  // kept from an earlier read, without its block (see "Kept fields" in the
  // .cpp for when they are kept and trusted).
  TzdRecordIteratorResult ReadRecordForWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void** aData,
                                            const TzdRecordIterator& aIterator, void* aCookie,
                                            IzdFilterEngine* aFilter, TzdRecordWalkBlock& aHeld) override;
  void ReadRecordWalk(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, void* aRecData,
                      TzdRecordWalkBlock& aHeld) override;
  // Every block of the chain is taken for change; aCallback rewrites each
  // record in place; a non-zero answer is raised with its code.
  void ReplaceAllRecords(TzdBaseTransaction* aTrans, const TzdGetRecordCallback& aCallback) override;

  // Checks everything listed at the top of this header as aTrans sees it
  // (8961, 15409, 15413, 8962 for what is wrong) and answers the counts.
  TzdStaticRecordStructure CheckStructure(TzdBaseTransaction* aTrans);

  uint16_t GetHeaderSection() const { return reHeaderSection; }
  uint16_t GetRecsPerBlock() const { return reRecsPerBlock; }
  uint16_t GetInUseArraySize() const { return reInUseArraySize; }
  uint16_t GetSlotLength() const { return reRecordLength; }
  uint16_t GetFirstRecordOffset() const { return reFirstRecordOffset; }
  bool GetFileIsV1() const { return reFileIsV1; }

  // How many writes of the data blocks have begun so far: a reader that
  // noted it knows, while it stays the same, that no record was written,
  // added or deleted through the engine since (a rollback restores blocks
  // without a write, and counts nothing).
  uint64_t WriteCount() const { return Changes(); }
 private:
  class TBlock;
  class THeader;
  class TWalk;
  struct TFill;

  [[noreturn]] void RaiseCorrupt(TzdBlockNumber aBlock, const char16_t* aWhat) const;
  // Block number and slot of a reference (15409, 15412).
  void ValidateRef(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, TzdBlockNumber& aBlock, uint32_t& aSlot) const;
  // The record aRefNr in the block aHeld keeps, fetched anew when the one
  // kept may no longer be current (8708 for a deleted record).
  const uint8_t* WalkRecord(TzdBaseTransaction* aTrans, TzdRecordRef aRefNr, TzdRecordWalkBlock& aHeld) const;
  // A data block of the engine (15409, 15413, 8962, 8961 for its counts).
  TzdHeldBlock FetchBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, bool aDirty) const;
  // Appends a data block whose slots are all free (the header held for
  // change; the free-slot chain is empty).
  TzdHeldBlock AddDataBlock(TzdBaseTransaction* aTrans, THeader& aHeader);
  // Whether an iterator called by a walk in aTrans may have changed the
  // blocks the walk holds, or their copies aTrans reads: aTrans writes the
  // file, or the file is temporary. A walk without a transaction reads
  // committed contents, which commits replace and never change.
  bool WalkMayBeChanged(TzdBaseTransaction* aTrans) const;
  class THotFields;
  // Counts a change of the data blocks as made (TChange): what was kept of
  // the records before no longer serves.
  void NoteMade() { reMade.fetch_add(1, std::memory_order_seq_cst); }
  // Counts a change before it is made (NoteChange) and after (NoteMade),
  // on every way out of a write.
  struct TChange {
    explicit TChange(TzdStaticRecordEngine& aEngine) : Engine(aEngine) { Engine.NoteChange(); }
    ~TChange() { Engine.NoteMade(); }
    TChange(const TChange&) = delete;
    TChange& operator=(const TChange&) = delete;
    TzdStaticRecordEngine& Engine;
  };
  // Whether a record read for aTrans may be served from, or kept in, the
  // kept fields: nothing writes the file now, aTrans sees the committed
  // contents (no snapshot), and no one else writes the file (opened
  // exclusively, not temporary).
  bool KeptFieldsApply(TzdBaseTransaction* aTrans) const;
  // Counts one more change of the data blocks, before it is made. A
  // temporary file is written only through its table's engine: a walk over
  // one keeps its block while this count stays as it was when it fetched
  // the block (an iterator that only reads changes nothing).
  void NoteChange() { reChanges.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t Changes() const { return reChanges.load(std::memory_order_acquire); }
  // The slot after (before) aSlot in use in the block, 0 when none.
  uint32_t NextInUse(const uint8_t* aBlock, uint32_t aSlot) const;
  uint32_t PrevInUse(const uint8_t* aBlock, uint32_t aSlot) const;
  // The slots in use from the walk's start up to aSlot, aSlot included.
  uint32_t InUseUpTo(const uint8_t* aBlock, uint32_t aSlot, bool aBackward) const;
  // Forward and backward walks of Iterate and IterateBackward.
  void DoIterate(TzdBaseTransaction* aTrans, TzdRecordRef& aRefNr, void** aData, const TzdRecordIterator& aIterator,
                 void* aCookie, IzdFilterEngine* aFilter, bool aBackward);
  void ReadNeighbour(TzdBaseTransaction* aTrans, TzdRecordRef aFromRefNr, TzdRecordRef& aRefNr, void* aRecData,
                     bool aBackward);

  uint16_t reHeaderSection = 0;
  uint16_t reRecsPerBlock = 0;
  uint16_t reInUseArraySize = 0;
  uint16_t reRecordLength = 0;
  uint16_t reFirstRecordOffset = 0;
  bool reFileIsV1 = false;
  // The changes made through this engine (NoteChange).
  std::atomic<uint64_t> reChanges{0};
  // The changes made through this engine, counted when made (NoteMade).
  std::atomic<uint64_t> reMade{0};
  // The requested fields of records read (made on the first request,
  // owned).
  std::atomic<THotFields*> reHot{nullptr};
};

void zdseRecordEngineStaticStartup();
void zdseRecordEngineStaticShutdown();
extern const TzdUnit zdseRecordEngineStaticUnit;
