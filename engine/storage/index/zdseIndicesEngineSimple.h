// The indices engine of every table ("gg8gNhmgvof"): it keeps, in each file
// of the table that holds one of its indexes, one index header block where
// each index has its key length, key count, root block and page count.
//
// A named section of the file's header (the indices descriptor's header
// section name: "Indices" for a table's main indices, "Fulltext$Indices" for
// its full-text token indices; 4 bytes) holds the number of that file's
// index header block, -1 while the file has none. The block is made by the
// first index placed in the file and stays until the engine's last index
// goes: then every file gives its block back and its section holds -1
// again, so that an engine made later for the files (building them, with
// aAddToExisting) starts as in a new file and nothing is left unowned.
//
// Index header block (little-endian; the common index frame of
// zdseIndexBase.h with kind 0):
//
//   offset  size   content
//        0     4   "ZDIH"
//        4     4   the block's own number
//        8     8   LSN
//       16     8   change counter
//       36     1   0 (index header block)
//       40   512   key length of index n (256 x 16 bits; 0 = no index)
//      552  1024   key count of index n (256 x 32 bits)
//     1576  1024   root block of index n (256 x 32 bits; 0xFFFFFFFF = empty)
//     2600  1024   page count of index n (256 x 32 bits)
//     3624   256   flags of index n (256 x 8 bits): 0x01 the keys are
//                  incomplete (a rebuild failed after committing part of
//                  them); 0 in files written before the flags existed
//
// The arrays cover index numbers 0 to 255 in every file, whichever file an
// index lives in; entries of indexes kept in another file stay at their
// initial values. Removing index n moves the entries above it down one place
// in every file. Opening a table checks each index's section and stored key
// length against its key engine (8961), so a table whose key layout changed
// is not read with the wrong keys.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/index/zdseIndexBase.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdSimpleIndicesEngineException, EzdBaseIndicesEngineException);

// The index header record at kzdIndicesHeaderOffset of the header block.
inline constexpr uint32_t kzdIndicesHeaderOffset = kzdIndexBlockBody;
inline constexpr uint32_t kzdIndicesHeaderEntries = 256;
inline constexpr uint32_t kzdIndicesHeaderKeyLen = 0;       // 16-bit entries
inline constexpr uint32_t kzdIndicesHeaderKeyCount = 512;   // 32-bit entries
inline constexpr uint32_t kzdIndicesHeaderRoot = 1536;      // 32-bit entries
inline constexpr uint32_t kzdIndicesHeaderPageCount = 2560; // 32-bit entries
inline constexpr uint32_t kzdIndicesHeaderFlags = 3584;     // 8-bit entries
inline constexpr uint32_t kzdIndicesHeaderSize = 3840;
inline constexpr uint8_t kzdIndicesFlagIncomplete = 0x01;
// The named section: the header block's number.
inline constexpr uint32_t kzdIndicesSectionSize = 4;
inline constexpr int32_t kzdNoIndicesHeaderBlock = -1;
// Not learned yet (block 0 is the file's header, never an index header).
inline constexpr uint32_t kzdUnknownIndicesHeaderBlock = 0;

class TzdSimpleIndicesEngine : public TzdBaseIndicesEngine {
 public:
  ZD_DECLARE_CLASS(TzdSimpleIndicesEngine, TzdBaseIndicesEngine)
  using TExceptionClass = EzdSimpleIndicesEngineException;

  // With aTrans the files are being built: every file gets the section
  // (aAddToExisting lets one that is there be taken over) holding -1, then
  // each index is added as by IndexAdded. Without one they are opened: each
  // index's section must be there (8712), hold a block (8961) whose key
  // length for the index is its key engine's (8961); an index whose keys
  // are flagged incomplete is marked invalid.
  TzdSimpleIndicesEngine(TzdBaseIndicesDescriptor* aDescriptor, bool aAddToExisting, TzdBaseTransaction* aTrans,
                         TzdBaseRecordEngine* aRecordEngine, const TzdBlockAccessList& aFiles);

  // The index's file gets its header block when it has none; the index's
  // entry takes its key length and an empty root (its counts stay).
  void IndexAdded(TzdBaseTransaction* aTrans, int32_t aIndex) override;
  // In every file with a header block the entries above aIndex move down
  // one place and entry 255 is reset; for the engine's last index the
  // blocks are given back instead.
  void IndexRemoved(TzdBaseTransaction* aTrans, int32_t aIndex) override;
  // The index's entry read again from its file, as when the table opens.
  void IndexRestored(int32_t aIndex, bool aInserted) override;
  const TzdIndexHeaderAccessClassInfo& GetHeaderAccessClass() const override;

  // The offset of the section in the header of index aIndex's file.
  uint16_t GetHeaderSection(int32_t aIndex) const;

  // The number of index aIndex's header block as a header access last
  // learned it from the section, or kzdUnknownIndicesHeaderBlock. The
  // number never changes once the block is made, so every transaction may
  // use it; only a level that made the block can take it back.
  uint32_t KnownHeaderBlock(int32_t aIndex) const {
    return ineHeaderBlock[static_cast<size_t>(aIndex)].load(std::memory_order_acquire);
  }
  // Keeps aBlock, read from index aIndex's section in aTrans. When aTrans
  // changes the index's file, a level of it that goes without a commit
  // forgets every number kept while it was the innermost (it may have made
  // the block).
  void RememberHeaderBlock(int32_t aIndex, uint32_t aBlock, TzdBaseTransaction* aTrans);

 private:
  // The index's section looked up in its file's header access.
  uint16_t FindSection(TzdBaseFileHeaderAccess& aHeader) const;
  // The block number a section holds (-1: none).
  static int32_t SectionValue(const TzdBaseFileHeaderAccess& aHeader, uint16_t aSection);
  // A new header block of the file of aHeader (held for change): every
  // index empty.
  TzdBlockNumber NewHeaderBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader) const;
  // Opening: the index's section and entry checked.
  void CheckIndex(int32_t aIndex);
  // 8961 naming the file and block.
  [[noreturn]] static void RaiseCorrupt(const TzdBlockAccess& aFile, int64_t aBlock, std::u16string_view aWhat);

  // Every known header block number forgotten: read from the sections
  // again on next use.
  void ForgetHeaderBlocks();

  std::vector<uint16_t> ineHeaderSection;
  // Read by concurrent readers, hence atomic.
  std::array<std::atomic<uint32_t>, kzdIndicesHeaderEntries> ineHeaderBlock{};
  // Declared last: leaves the levels it joined before the rest goes.
  TzdRollbackListener ineRollbackListener{[this](TzdBaseTransaction*) { ForgetHeaderBlocks(); }};
};

// The access of one index to its entries of its file's index header block,
// which it reads once, on first use (for change when the access is for
// change), and holds until it goes.
class TzdSimpleIndicesHeaderAccess : public TzdBaseIndexHeaderAccess {
 public:
  ZD_DECLARE_CLASS(TzdSimpleIndicesHeaderAccess, TzdBaseIndexHeaderAccess)

  TzdSimpleIndicesHeaderAccess(TzdBaseTransaction* aTrans, bool aFileMarkDirty, bool aIndexMarkDirty,
                               int32_t aFieldCount, int32_t aPartialLen, TzdBaseIndexEngine* aIndex);
  // Releases the header block.
  ~TzdSimpleIndicesHeaderAccess() override;

  uint32_t GetIndexRoot() override;
  void SetIndexRoot(uint32_t aValue) override;
  uint32_t GetIndexPageCount() override;
  void SetIndexPageCount(uint32_t aValue) override;
  uint32_t GetIndexKeyCount() override;
  void SetIndexKeyCount(uint32_t aValue) override;
  TzdLSN GetIndexLSN() override;
  bool GetIndexIncomplete() override;
  void SetIndexIncomplete(bool aValue) override;

  // The header block, read on first use.
  uint8_t* GetHeaderBlock();
  // The index header record (the block + 40).
  uint8_t* GetHeader() { return GetHeaderBlock() + kzdIndicesHeaderOffset; }

 private:
  // The index's section in its file's header, as the transaction sees it:
  // read from the header block itself, without a file header access, in
  // the common case (one fetch where the access would take two, and no
  // copy for change of a header it only reads).
  uint32_t SectionValue();
  uint8_t* Entry(uint32_t aArray, uint32_t aWidth);
  uint8_t* EntryForChange(uint32_t aArray, uint32_t aWidth);

  TzdSimpleIndicesEngine* haIndices = nullptr;
  uint16_t haHeaderSection = 0;
  TzdHeldBlock haHeaderBlock;
};

void zdseIndicesEngineSimpleStartup();
void zdseIndicesEngineSimpleShutdown();
extern const TzdUnit zdseIndicesEngineSimpleUnit;
