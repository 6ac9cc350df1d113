// The BLOB engine registered as "zd1xSimple": every BLOB is a chain of whole
// blocks of the BLOB file, the first block's number being the BLOB number
// (its high 32 bits are 0; 0 is never a BLOB).
//
// BLOB block (signature "ZDBH", owner the engine's ID; U = usable block
// size; little-endian):
//
//   offset  size    content
//        0    16    common block header
//       16     1    kind: 0 ordinary BLOB, 1 file BLOB, 2 BLOB link (first
//                   block)
//       17     4    next block of the BLOB; -1 = last
//       21     4    BLOB length in bytes (first block)
//       25     2    bytes of data held in this block
//       27  U - 27  data
//
// File BLOB (one block): at 27 the name's length (16 bits), at 29 the name
// (UTF-8; names written earlier in the engine's code page are still read);
// the length field holds the name's length + 1. BLOB link (one block): at
// 27 the table name's length (32 bits), at 31 the name in the engine's code
// page, then the source BLOB number (8 bytes); the length field holds the
// name's length + 12.
//
// The data of the blocks, in chain order, is the value. A write that starts
// inside the stored data overwrites it in place: a block that is followed
// by another keeps its count (it only takes bytes up to what it held), the
// last block grows up to U - 27 and then the chain grows; so the counts
// always add up to the length, whether or not every block but the last is
// full, and every block after the first holds at least one byte.
//
// Reads and writes walk the chain; the engine remembers the last position a
// read or a write reached (BLOB, block, bytes before it), so that a BLOB
// written or read front to back in pieces costs a walk of its length once,
// not once per piece. The position is used only while the BLOB's first
// block carries the LSN it had then (every change of a chain changes the
// first block, so the LSN tells another state of the chain apart), it
// follows the engine's own changes, and a rolled-back level in which the
// engine changed blocks forgets it (the engine is a rollback listener of
// the transaction).
//
// A BLOB number is client data: it must name the first block of a BLOB.
// The blocks after the first carry the same signature and owner but a
// length of 0 below their count, and are refused (10030). A block of count
// above 0 with length 0 and no successor is also what an older engine left
// of a BLOB truncated to 0; the operations that change a BLOB take it only
// when no block of the file links to it.
//
// Every block is checked before use: its number against the file (15409),
// signature and number (11896), owner (8962), counts and name lengths
// against the block, and a chain that loops or ends before the length it
// claims raises 8961 naming file and block. A chain is walked whole before
// any of its blocks is given back.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

ZD_DECLARE_EXCEPTION(EzdSimpleBlobEngineException, EzdBaseBlobEngineException);

inline constexpr TzdBlockSignature kzdSimpleBlobSignature = zdSignature("ZDBH");
inline constexpr uint32_t kzdSimpleBlobKind = 16;
inline constexpr uint32_t kzdSimpleBlobNext = 17;
inline constexpr uint32_t kzdSimpleBlobLength = 21;
inline constexpr uint32_t kzdSimpleBlobHeld = 25;
inline constexpr uint32_t kzdSimpleBlobData = 27;
inline constexpr uint32_t kzdSimpleBlobLast = 0xFFFFFFFFu;

inline constexpr uint8_t kzdSimpleBlobOrdinary = 0;
inline constexpr uint8_t kzdSimpleBlobFile = 1;
inline constexpr uint8_t kzdSimpleBlobLink = 2;

// The largest BLOB the engine keeps.
inline constexpr uint64_t kzdSimpleBlobMaxLength = 2147483647;

class TzdSimpleBlobEngine : public TzdBaseBlobEngine {
 public:
  ZD_DECLARE_CLASS(TzdSimpleBlobEngine, TzdBaseBlobEngine)

  TzdSimpleBlobEngine(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans, const TzdBlockAccessList& aFiles);

  void AddBlob(TzdBaseTransaction* aTrans, TzdBlobNumber& aBlobNr) override;
  void AddBlobLink(TzdBaseTransaction* aTrans, const std::u16string& aTableName, TzdBlobNumber aTableBlobNr,
                   TzdBlobNumber& aBlobNr) override;
  void AddFileBlob(TzdBaseTransaction* aTrans, const std::u16string& aFileName, TzdBlobNumber& aBlobNr) override;
  void DeleteBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) override;
  bool FreeBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) override;
  int32_t GetBlobLength(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, const TzdBlobLinkGetLength& aLengthMethod,
                        uint32_t& aLength) override;
  bool IsFileBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aFileName) override;
  bool IsBlobLink(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                  TzdBlobNumber& aSrcTableBlobNr) override;
  int32_t Read(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
               const TzdBlobLinkRead& aReadMethod, TzdStream& aStream) override;
  void Truncate(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aLen) override;
  void Write(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
             const void* aBlob) override;

  // Data bytes a block holds at most (U - 27).
  uint32_t GetBlockCapacity() const;
  // Checks BLOB aBlobNr whole (kind, chain, counts, names) and answers its
  // blocks in chain order; raises as the operations do.
  std::vector<TzdBlockNumber> CheckBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr);

 private:
  // Where a walk along a BLOB's chain stands.
  struct TSpot {
    TzdBlockNumber Block = 0;
    uint64_t Before = 0;  // data bytes of the blocks before it
    uint32_t Steps = 0;   // links walked from the first block
  };
  // The last position reached in a BLOB, valid while its first block
  // carries FirstLSN.
  struct TRemembered {
    TzdBlobNumber Blob = 0;
    TzdLSN FirstLSN = 0;
    TSpot Spot;
  };

  // The first block of a BLOB (for change when aDirty), checked; 10030 for
  // a block inside a chain.
  TzdHeldBlock FetchFirst(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, bool aDirty);
  // Whether a block of the file links to aBlock (the whole file is read).
  bool LinkedFrom(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock);
  // The block that holds offset aOffset of BLOB aBlobNr (aFirst its first
  // block): the first whose count exceeds what is left of aOffset (with
  // aInclusive, reaches it), or the last block when aOffset is its end.
  // The walk starts at the remembered position when that lies before
  // aOffset. aHeld holds the block read-only unless it is the first.
  TSpot Seek(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, const uint8_t* aFirst, uint64_t aOffset,
             bool aInclusive, TzdHeldBlock& aHeld);
  void Remember(TzdBlobNumber aBlobNr, const uint8_t* aFirst, const TSpot& aSpot);
  // Forgets the position (in aBlobNr; 0: whatever it is).
  void Forget(TzdBlobNumber aBlobNr);
  // A later block of BLOB aBlobNr's chain, checked.
  TzdHeldBlock FetchChained(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, TzdBlockNumber aBlock, bool aDirty);
  // The block after aBlock (kzdSimpleBlobLast at the end), checked against
  // the walk's bound.
  TzdBlockNumber NextOf(TzdBaseTransaction* aTrans, const uint8_t* aBlock, TzdBlockNumber aNumber, uint32_t& aSteps);
  // A new block of kind 0, length 0, held 0, last.
  TzdHeldBlock NewBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeader);
  // The chain after aFrom, walked and checked whole.
  std::vector<TzdBlockNumber> ChainAfter(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, const uint8_t* aFrom,
                                         TzdBlockNumber aFromNumber);
  void DeleteBlocks(TzdBaseTransaction* aTrans, const std::vector<TzdBlockNumber>& aBlocks);
  uint16_t HeldOf(const uint8_t* aBlock, TzdBlockNumber aNumber) const;
  std::u16string StoredFileName(const uint8_t* aBlock, TzdBlockNumber aNumber) const;
  std::u16string StoredLinkName(const uint8_t* aBlock, TzdBlockNumber aNumber, TzdBlobNumber& aSource) const;
  // The checks of StoredFileName and StoredLinkName without the names
  // (their conversion never fails): for the callers that only check.
  void CheckFileName(const uint8_t* aBlock, TzdBlockNumber aNumber) const;
  void CheckLinkName(const uint8_t* aBlock, TzdBlockNumber aNumber) const;
  [[noreturn]] void RaiseDamaged(TzdBlockNumber aBlock, const char16_t* aWhat) const;
  [[noreturn]] void RaiseReadOnly(uint8_t aKind, TzdBlobNumber aBlobNr) const;
  [[noreturn]] void RaiseNotABlob(TzdBlobNumber aBlobNr) const;

  // Readers may run beside each other: the position has a lock of its own,
  // a leaf (it only guards the copy).
  TzdRankedMutex sbeLastLock{kzdLockRankLeaf};
  TRemembered sbeLast;
  // Last: its destruction leaves the transactions first.
  TzdRollbackListener sbeRollbackListener;
};

void zdseBlobEngineSimpleStartup();
void zdseBlobEngineSimpleShutdown();
extern const TzdUnit zdseBlobEngineSimpleUnit;
