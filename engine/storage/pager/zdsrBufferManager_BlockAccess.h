// Block access: the handle through which a sub-engine (records, heaps,
// BLOBs, streams, indexes) reads, changes and allocates the blocks of one
// table file. It names the file, the sub-engine's identity in it (its owner
// ID, 0 for the table's main access) and the block that holds its header
// sections, and it checks every block it hands out with the file's header
// format before any sub-engine sees it.
//
// What it keeps:
// - A block whose header names another number or owner is released and
//   reported (8962); the caller never holds it.
// - Validity of block numbers follows the reader: the transaction that is
//   changing the file sees the blocks it appended, a snapshot only those the
//   file had when the snapshot first looked at it, everyone else the
//   committed count. Block 0 (the file header) is never a data block.
// - The header block of a sub-engine is remembered only once its number is
//   committed: a child header made by a transaction that is later rolled
//   back is looked up again instead of being trusted.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"

class TzdBlockAccess;

// A block pointer with its release method, released when it goes out of
// scope (exception paths included). Move-only.
class TzdHeldBlock {
 public:
  TzdHeldBlock() = default;
  TzdHeldBlock(void* aBlock, const TzdReleaseMethod& aRelease) : hbBlock(aBlock), hbRelease(aRelease) {}
  TzdHeldBlock(TzdHeldBlock&& aOther) noexcept { *this = std::move(aOther); }
  TzdHeldBlock& operator=(TzdHeldBlock&& aOther) noexcept;
  TzdHeldBlock(const TzdHeldBlock&) = delete;
  TzdHeldBlock& operator=(const TzdHeldBlock&) = delete;
  ~TzdHeldBlock() { Release(); }

  // The block access's GetBlock.
  static TzdHeldBlock Fetch(TzdBlockAccess& aAccess, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                            bool aDirty, int32_t aID);
  // The block access's FindBlock: an empty hold for a misplaced block.
  static TzdHeldBlock Find(TzdBlockAccess& aAccess, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                           bool aDirty, int32_t aID, TzdBlockNumber& aMisplaced);

  uint8_t* Get() const { return static_cast<uint8_t*>(hbBlock); }
  explicit operator bool() const { return hbBlock != nullptr; }
  // Gives the block back now (nothing when none is held).
  void Release();
  // Hands the pointer and its release method to the caller, who releases.
  void* Detach(TzdReleaseMethod& aRelease);

 private:
  void* hbBlock = nullptr;
  TzdReleaseMethod hbRelease;
};

class TzdBlockAccess : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBlockAccess)

  // The access of sub-engine aID (0: the table's main access) to aFile;
  // aMain is the main access of which it is a part (nil for a main access).
  TzdBlockAccess(TzdBaseFile* aFile, int32_t aID, const std::u16string& aBaseName, TzdBlockAccess* aMain);

  // The buffer manager's block for aTrans (for change when aDirty), checked
  // by the header format for its number and, with aID not 0, its owner.
  void* GetBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, TzdReleaseMethod& aReleaseMethod,
                 bool aDirty, int32_t aID);
  // As GetBlock, but a block whose header names another number (the 8962
  // of zdsrWrongBlockNumber, found by the read or by the header format's
  // check of the number) answers nil, holding nothing, with that number in
  // aMisplaced (untouched otherwise): a caller that turns the refusal into an error of its own
  // raises once. Everything else (another owner too) raises as GetBlock
  // does.
  void* FindBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, TzdReleaseMethod& aReleaseMethod,
                  bool aDirty, int32_t aID, TzdBlockNumber& aMisplaced);
  // The buffer manager's PrefetchBlocks for this access's file.
  void PrefetchBlocks(TzdBaseTransaction* aTrans, const TzdBlockNumber* aBlocks, const uint32_t* aOffsets,
                      size_t aCount);
  // The buffer manager's DirtyBlock: a cached block changed in aTrans.
  void DirtyBlock(TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans, void*& aModifiableBlock);
  // A header access of the file's format over this access's header block;
  // the caller frees it.
  TzdBaseFileHeaderAccess* HeaderAccess(TzdBaseTransaction* aTrans, bool aDirty);
  // Whether aBlockNumber names a data block for aTrans (see above).
  bool ValidBlock(TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans);
  // Whether aBlockNumber names a data block by the used-block count of
  // aHeaderAccess (the committed count without one).
  bool ValidBlock(TzdBlockNumber aBlockNumber, TzdBaseFileHeaderAccess* aHeaderAccess);
  // Rewraps the table key under aNewPassword in aTrans: only for the main
  // access of an enciphered file (12289 otherwise). Openings of the file
  // take the new password once aTrans commits; a rollback keeps the old.
  void ChangePassword(TzdBaseTransaction* aTrans, const std::u16string& aNewPassword);
  // The LSN in the header as aTrans reads it.
  TzdLSN baGetCurrentLSN(TzdBaseTransaction* aTrans);

  TzdBaseFile* GetFile() const { return baFile; }
  TzdBufferManager* GetBufferManager() const;
  // The block that holds this access's header sections (0 = the file
  // header; a sub-engine's child header block once known).
  TzdBlockNumber GetHeaderBlock() const { return baHeaderBlock.load(std::memory_order_acquire); }
  void SetHeaderBlock(TzdBlockNumber aBlock) { baHeaderBlock.store(aBlock, std::memory_order_release); }
  int32_t GetID() const { return baID; }
  TzdBlockAccess* GetMain() const { return baMain; }
  const std::u16string& GetBaseName() const { return baBaseName; }
  // The file's name and usable bytes per block.
  const std::u16string& GetFileName() const;
  uint32_t GetBlockSizeBytes() const;

 private:
  // GetBlock, or FindBlock with aMisplaced given.
  void* FetchBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, TzdReleaseMethod& aReleaseMethod,
                   bool aDirty, int32_t aID, TzdBlockNumber* aMisplaced);

  TzdBaseFile* baFile = nullptr;
  std::atomic<TzdBlockNumber> baHeaderBlock{0};
  int32_t baID = 0;
  TzdBlockAccess* baMain = nullptr;
  std::u16string baBaseName;
};

// The block accesses of a table, one per file, indexed by file number.
using TzdBlockAccessList = std::vector<TzdBlockAccess*>;

// Holds a header access and frees it when it goes out of scope.
using TzdHeaderAccessPtr = std::unique_ptr<TzdBaseFileHeaderAccess, TzdFreeDeleter>;
