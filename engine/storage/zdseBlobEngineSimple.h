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
// full. Reads and writes walk the chain from the first block: the engine
// suits BLOBs written front to back and read in order.
//
// Every block is checked before use: its number against the file (15409),
// signature and number (11896), owner (8962), counts and name lengths
// against the block, and a chain that loops or ends before the length it
// claims raises 8961 naming file and block. A chain is walked whole before
// any of its blocks is given back.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/zdsrBlobEngineBase.h"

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
  struct TFirst;
  // The first block of a BLOB (for change when aDirty), checked.
  TzdHeldBlock FetchFirst(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, bool aDirty);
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
  [[noreturn]] void RaiseDamaged(TzdBlockNumber aBlock, const char16_t* aWhat) const;
  [[noreturn]] void RaiseReadOnly(uint8_t aKind, TzdBlobNumber aBlobNr) const;
};

void zdseBlobEngineSimpleStartup();
void zdseBlobEngineSimpleShutdown();
extern const TzdUnit zdseBlobEngineSimpleUnit;
