// The file header formats: block 0 of every table file, by its signature.
//
// "ZD!2" is the format of every new file; "ZD!1" files are opened (read and
// changed) but never created. Each format is a factory that interprets block
// 0 for a file and a header access that reads and changes a header under a
// transaction (zdsrBufferManager_HeaderAccess.h).
//
// Block 0 (all integers little-endian; "usable" is the file's usable bytes
// per block: the block less the encryption engine's per-block reserve less
// the format's own reserve, 0 for "ZD!1" and 4 for "ZD!2"):
//
//   offset  size  content
//        0     4  signature "ZD!1" / "ZD!2"
//        4     4  block number 0
//        8     8  LSN of the last change
//       16     1  block size code (0 = 4 KB ... 4 = 64 KB)
//       17     2  "ZD!2": bytes R kept for the encryption engine's header
//       19     1  0
//       20     4  usable bytes per block
//       24     4  "ZD!1": head of the chain of deleted blocks; "ZD!2": the
//                 first free-block map block; 0xFFFFFFFF = none
//       28     4  "ZD!1": length of the chain; "ZD!2": entries of the array
//                 at 104 (0 to 20)
//       32     4  used blocks (block 0 included; the next block appended)
//       36     4  version of the engine that created the file (x 10000)
//       40    32  encryption engine name (length byte, up to 31 bytes)
//       72    32  stream engine name (length byte, up to 31 bytes)
//   "ZD!2":
//      104    80  array of 20 free block numbers
//      256     2  top of the section area
//      258     -  section directory: entries (length n, n name bytes,
//                 16-bit offset), ended by a 0 length; sections are carved
//                 downward from the top, each 1 to 255 bytes
//  usable-R-1  R  the encryption engine's area (its last bytes the table
//                 checksum)
//   usable     4  owner ID of the block (0 for block 0)
//   "ZD!1": six fixed 256-byte sections at 256 ("Encryption", "Stream",
//   "AutoInc", "Record", "Blob", "Indices").
//
// Every "ZD!2" block carries its owner at offset usable: 0 (block 0 or a
// free block), a sub-engine's ID, 0x7FFFFFFE (a child header overflow block
// "CHOF") or 0x7FFFFFFF (a free-block map block "FBMH"). Free blocks are held
// in the header's array and, beyond it, in a chain of "FBMH" maps: a
// deletion that finds 20 numbers in the array spills all but 5 into the head
// map (the deleted block itself becomes a new head map when there is none or
// the head is full); an allocation that finds the array empty refills up to
// 15 numbers from the head map, and a map emptied this way is the block
// handed out. Sub-engines keep their sections in child header blocks of
// their own (signature "ZD!2", owner their ID), listed by ID in the section
// "SubHeaders" of block 0 (31 pairs) and beyond it in a chain of "CHOF"
// blocks.
//
// Everything read from a header or a map is checked before it is used: a
// count, an offset or a block number out of its range raises 8961 naming
// the file and the block; a block of the wrong owner or signature 8962.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUnits.h"
#include "engine/storage/pager/zdsrBufferManager.h"

ZD_DECLARE_EXCEPTION(Ezd1xFileHeaderAccessException, EzdFileHeaderAccessException);
ZD_DECLARE_EXCEPTION(Ezd2xFileHeaderAccessException, EzdFileHeaderAccessException);

// ---------------------------------------------------------------------------
// Layout

inline constexpr TzdBlockSignature kzdHeaderSignature1x = zdSignature("ZD!1");
inline constexpr TzdBlockSignature kzdHeaderSignature2x = zdSignature("ZD!2");
inline constexpr TzdBlockSignature kzdDeletedBlockSignature = zdSignature("DEAD");
inline constexpr TzdBlockSignature kzdFreeBlockMapSignature = zdSignature("FBMH");
inline constexpr TzdBlockSignature kzdChildHeaderOverflowSignature = zdSignature("CHOF");

// "None" in block number fields.
inline constexpr TzdBlockNumber kzdNoBlock = 0xFFFFFFFFu;

// Block 0, both versions.
inline constexpr uint32_t kzdfhBlockSizeCode = 16;
inline constexpr uint32_t kzdfhEngineAreaSize = 17;  // 16-bit, "ZD!2"
inline constexpr uint32_t kzdfhUsableSize = 20;
inline constexpr uint32_t kzdfhFirstFree = 24;
inline constexpr uint32_t kzdfhFreeCount = 28;
inline constexpr uint32_t kzdfhUsedBlocks = 32;
inline constexpr uint32_t kzdfhWriterVersion = 36;
inline constexpr uint32_t kzdfhEncryptionEngineName = 40;
inline constexpr uint32_t kzdfhStreamEngineName = 72;
inline constexpr uint32_t kzdfhMaxEngineNameLength = 31;
// Block 0, "ZD!2".
inline constexpr uint32_t kzdfhFreeArray = 104;
inline constexpr uint32_t kzdfhFreeArrayCapacity = 20;
inline constexpr uint32_t kzdfhSectionTop = 256;
inline constexpr uint32_t kzdfhDirectory = 258;
// The free-block array: a deletion that finds more than 19 numbers spills
// down to 5; an allocation that finds none refills up to 15.
inline constexpr uint32_t kzdfhSpillAbove = 19;
inline constexpr uint32_t kzdfhSpillDownTo = 5;
inline constexpr uint32_t kzdfhRefillUpTo = 15;
// Block 0, "ZD!1": the fixed sections.
inline constexpr uint32_t kzdfh1xSectionSize = 256;

// Block owners ("ZD!2").
inline constexpr int32_t kzdOwnerChildHeaderOverflow = 0x7FFFFFFE;
inline constexpr int32_t kzdOwnerFreeBlockMap = 0x7FFFFFFF;

// Free-block map block "FBMH".
inline constexpr uint32_t kzdFbmNext = 16;
inline constexpr uint32_t kzdFbmCapacity = 20;
inline constexpr uint32_t kzdFbmCount = 24;
inline constexpr uint32_t kzdFbmEntries = 28;

// Child header overflow block "CHOF".
inline constexpr uint32_t kzdChofNext = 16;
inline constexpr uint32_t kzdChofCapacity = 20;  // 16-bit
inline constexpr uint32_t kzdChofCount = 22;     // 16-bit
inline constexpr uint32_t kzdChofPairs = 24;

// The section "SubHeaders" of block 0.
inline constexpr char kzdSubHeadersSection[] = "SubHeaders";
inline constexpr uint32_t kzdSubHeadersSize = 253;
inline constexpr uint32_t kzdSubHeadersPairs = 0;
inline constexpr uint32_t kzdSubHeadersOverflow = 248;
inline constexpr uint32_t kzdSubHeadersCount = 252;
inline constexpr uint32_t kzdSubHeadersCapacity = 31;

// ---------------------------------------------------------------------------
// Factories

class TzdCommonFileHeaderAccessFactory : public TzdBaseFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(TzdCommonFileHeaderAccessFactory, TzdBaseFileHeaderAccessFactory)

  // A signature other than 0 fills a new header from the file's settings
  // (block size, engine names, version); 0 reads the file's settings from
  // the header (its first 4096 bytes), checking them (8961).
  TzdCommonFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile, void* aHeader);

  uint32_t GetUsedBlocks(const void* aHeader) override;
  static const TzdFileHeaderAccessClassInfo* GetFileHeaderAccessClass();

 protected:
  // aFormatReserve: the format's own reserve in every block.
  TzdCommonFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile, void* aHeader,
                                   uint32_t aFormatReserve);
};

class Tzd1xFileHeaderAccessFactory : public TzdCommonFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(Tzd1xFileHeaderAccessFactory, TzdCommonFileHeaderAccessFactory)

  // Reads an existing header only: a signature other than 0 raises 12289
  // "Can't create new files with v1 header" before anything is written.
  Tzd1xFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile, void* aHeader);

  static const TzdFileHeaderAccessClassInfo* GetFileHeaderAccessClass();
  // Building a new file: 12289 "Can't create new files with v1 header".
  static void CheckValidDictionary(TzdDataDictionary* aDataDictionary, bool aForBuild);
};

class Tzd2xFileHeaderAccessFactory : public TzdCommonFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(Tzd2xFileHeaderAccessFactory, TzdCommonFileHeaderAccessFactory)

  // A new header also gets its engine area size, the section top and an
  // empty directory; an existing one has them checked.
  Tzd2xFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile, void* aHeader);

  // The table checksum: its size from the engine, its value from the
  // header (zeroed in a new header).
  void AttachEncryptionEngine(void* aHeader, bool aNewHeader) override;
  // The number check, then the owner when aID is not 0.
  void VerifyID(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID) override;
  // The number check, then signature and owner by the owner's kind.
  void ValidateBlock(const void* aBlock, TzdBlockNumber aBlockNumber) override;
  // The owner at offset usable.
  int32_t GetID(const void* aBlock) override;
  void* GetEncryptionEngineHeader(void* aHeader) override;
  void* GetTableChecksum(void* aHeader) override;
  static uint32_t GetAdditionalReservedSpace() { return 4; }
  static const TzdFileHeaderAccessClassInfo* GetFileHeaderAccessClass();
};

// ---------------------------------------------------------------------------
// Header accesses

class TzdCommonFileHeaderAccess : public TzdBaseFileHeaderAccess {
 public:
  ZD_DECLARE_CLASS(TzdCommonFileHeaderAccess, TzdBaseFileHeaderAccess)
  using TzdBaseFileHeaderAccess::TzdBaseFileHeaderAccess;

  // Block 0's counts (the main header's when there is one).
  uint32_t GetUsedBlocks() override;
  uint32_t GetAvailableBlocks() override;

 protected:
  // The block 0 header this access allocates through: the main header's,
  // else its own.
  TzdBaseFileHeaderAccess& Root();
  // The used-block count after an append: into block 0 and the file's
  // count for the changing transaction (and the committed count for a
  // temporary file changed outside a transaction).
  void SetUsedBlocks(TzdBaseTransaction* aTrans, uint32_t aCount);
  // The number of the next block appended (9479 when the file is full).
  TzdBlockNumber NextAppendedBlock();
  // A block number read from a header structure: 1 to the used-block
  // count - 1, else 8961 naming where it was read.
  void CheckBlockNumber(TzdBlockNumber aNumber, TzdBlockNumber aWhere, std::u16string_view aWhat);
  // Raises the format's exception (ThrowError): the code's own text when
  // aFormat is empty.
  [[noreturn]] void RaiseError(int32_t aCode, std::u16string_view aFormat = {}, TzdFormatArgs aArgs = {}) const;
  // Throws the format's exception class.
  virtual void ThrowError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const;
  // 8961 "Corrupt header structure in block <n> of file "<file>": <what>".
  [[noreturn]] void RaiseCorrupt(TzdBlockNumber aBlock, std::u16string_view aWhat) const;
};

class Tzd1xFileHeaderAccess : public TzdCommonFileHeaderAccess {
 public:
  ZD_DECLARE_CLASS(Tzd1xFileHeaderAccess, TzdCommonFileHeaderAccess)
  using TzdCommonFileHeaderAccess::TzdCommonFileHeaderAccess;

  // The head of the chain of deleted blocks, else a block appended.
  void* GetNewBlock(TzdBaseTransaction* aTrans, int32_t aID, TzdReleaseMethod& aReleaseMethod) override;
  // Signature "DEAD", linked at the head of the chain.
  void DeleteBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) override;
  // The fixed section of that name, whatever the size; 12289 for another
  // name.
  uint16_t RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate, bool aOverwrite) override;

 protected:
  void ThrowError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;
};

class Tzd2xFileHeaderAccess : public TzdCommonFileHeaderAccess {
 public:
  ZD_DECLARE_CLASS(Tzd2xFileHeaderAccess, TzdCommonFileHeaderAccess)
  using TzdCommonFileHeaderAccess::TzdCommonFileHeaderAccess;

  // A sub-engine's access first finds (or, in a transaction, makes) its
  // child header block through the main header.
  void FetchHeader(TzdBaseTransaction* aTrans) override;
  void* GetNewBlock(TzdBaseTransaction* aTrans, int32_t aID, TzdReleaseMethod& aReleaseMethod) override;
  void DeleteBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) override;
  uint16_t RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate, bool aOverwrite) override;
  // The encryption engine rewraps its key in block 0's engine area (the
  // header held for change).
  void ChangePassword(const std::u16string& aNewPassword) override;

  // The child header block of sub-engine aID (called on block 0's access):
  // found in "SubHeaders" and the "CHOF" chain, else made when aTrans is
  // given (8961 without).
  TzdBlockNumber GetHeaderBlockForID(TzdBaseTransaction* aTrans, int32_t aID);

  // What the structure check found: the free blocks (array and maps), the
  // map blocks, and the child headers by sub-engine ID with the overflow
  // blocks.
  struct TzdFreeStructure {
    std::set<TzdBlockNumber> FreeBlocks;
    std::vector<TzdBlockNumber> MapBlocks;  // from the head
    std::vector<std::pair<int32_t, TzdBlockNumber>> ChildHeaders;  // by ID
    std::vector<TzdBlockNumber> OverflowBlocks;  // from the first
  };
  // Walks block 0's free array, the whole map chain, "SubHeaders" and the
  // overflow chain, checking every count, order, link and number (8961,
  // 8962): a block listed twice, a cycle, a number outside the file.
  TzdFreeStructure CheckStructure(TzdBaseTransaction* aTrans);

 protected:
  void ThrowError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;

 private:
  // The upper bound of this header's section top: below the engine area in
  // block 0, below the last usable byte in a child header.
  uint32_t SectionLimit() const;
  // Walks this header's section directory (every entry checked) for aName:
  // true with its offset and size when found; false with the terminator's
  // position and the lowest section offset otherwise.
  bool FindSection(const std::string& aName, uint32_t& aOffset, uint32_t& aSize, uint32_t& aEnd, uint32_t& aLow) const;
  // Checks a free-block map read from block aNumber.
  void CheckMap(const uint8_t* aMap, TzdBlockNumber aNumber, uint32_t aUsed) const;
  // Checks a "CHOF" block read from block aNumber whose pairs must all be
  // above aHighest: its pair count.
  uint32_t CheckOverflow(const uint8_t* aNode, TzdBlockNumber aNumber, int64_t aHighest, uint32_t aUsed) const;
  // Checks the "SubHeaders" section at aSection: its pair count.
  uint32_t CheckSubHeaders(const uint8_t* aSection, uint32_t aUsed) const;
  // Moves numbers from the head map into the empty array; a map emptied
  // by it comes back held.
  TzdHeldBlock Refill(TzdBaseTransaction* aTrans);
  // Moves numbers from the full array into maps; true when the deleted
  // block became the new head map.
  bool Spill(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, uint8_t* aContent);
  // Looks aID up in the "SubHeaders" section at aSection and its chain.
  bool FindChildHeader(TzdBaseTransaction* aTrans, const uint8_t* aSection, int32_t aID, TzdBlockNumber& aBlock);
  // Inserts (aID, aBlock) into the sorted list of the section and chain.
  void InsertChildHeader(TzdBaseTransaction* aTrans, uint8_t* aSection, int32_t aID, TzdBlockNumber aBlock);
  // A new "CHOF" block holding one pair.
  TzdBlockNumber NewOverflowBlock(TzdBaseTransaction* aTrans, int32_t aID, TzdBlockNumber aBlock);
};

void zdseHeaderAccessStartup();
void zdseHeaderAccessShutdown();
extern const TzdUnit zdseHeaderAccessUnit;
