#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"

#include "engine/storage/pager/zdsrBufferManager_Internal.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

// ---------------------------------------------------------------------------
// TzdHeldBlock

TzdHeldBlock& TzdHeldBlock::operator=(TzdHeldBlock&& aOther) noexcept {
  if (this != &aOther) {
    Release();
    hbBlock = aOther.hbBlock;
    hbRelease = aOther.hbRelease;
    aOther.hbBlock = nullptr;
    aOther.hbRelease = TzdReleaseMethod();
  }
  return *this;
}

TzdHeldBlock TzdHeldBlock::Fetch(TzdBlockAccess& aAccess, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                                 bool aDirty, int32_t aID) {
  TzdReleaseMethod release;
  void* block = aAccess.GetBlock(aTrans, aBlockNumber, release, aDirty, aID);
  return TzdHeldBlock(block, release);
}

TzdHeldBlock TzdHeldBlock::Find(TzdBlockAccess& aAccess, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                                bool aDirty, int32_t aID, TzdBlockNumber& aMisplaced) {
  TzdReleaseMethod release;
  void* block = aAccess.FindBlock(aTrans, aBlockNumber, release, aDirty, aID, aMisplaced);
  return TzdHeldBlock(block, release);
}

void TzdHeldBlock::Release() { zdsrReleaseHeld(hbBlock, hbRelease); }

void* TzdHeldBlock::Detach(TzdReleaseMethod& aRelease) {
  void* block = hbBlock;
  aRelease = hbRelease;
  hbBlock = nullptr;
  hbRelease = TzdReleaseMethod();
  return block;
}

// ---------------------------------------------------------------------------
// TzdBlockAccess

TzdBlockAccess::TzdBlockAccess(TzdBaseFile* aFile, int32_t aID, const std::u16string& aBaseName,
                               TzdBlockAccess* aMain)
    : baFile(aFile), baID(aID), baMain(aMain), baBaseName(aBaseName) {
  zdAssert(aFile != nullptr, kzdsrBufferManagerUnit);
  zdAssert(aMain == nullptr || aMain->baFile == aFile, kzdsrBufferManagerUnit);
}

TzdBufferManager* TzdBlockAccess::GetBufferManager() const {
  TzdBufferManager* bm = baFile->fiBufMgr != nullptr ? baFile->fiBufMgr->AsCacheManager() : nullptr;
  zdAssert(bm != nullptr, kzdsrBufferManagerUnit);
  return bm;
}

const std::u16string& TzdBlockAccess::GetFileName() const { return baFile->fiName; }

uint32_t TzdBlockAccess::GetBlockSizeBytes() const { return baFile->fiBlockSizeBytes; }

void* TzdBlockAccess::GetBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                               TzdReleaseMethod& aReleaseMethod, bool aDirty, int32_t aID) {
  return FetchBlock(aTrans, aBlockNumber, aReleaseMethod, aDirty, aID, nullptr);
}

void* TzdBlockAccess::FindBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                                TzdReleaseMethod& aReleaseMethod, bool aDirty, int32_t aID,
                                TzdBlockNumber& aMisplaced) {
  return FetchBlock(aTrans, aBlockNumber, aReleaseMethod, aDirty, aID, &aMisplaced);
}

void TzdBlockAccess::PrefetchBlocks(TzdBaseTransaction* aTrans, const TzdBlockNumber* aBlocks,
                                    const uint32_t* aOffsets, size_t aCount) {
  GetBufferManager()->PrefetchBlocks(baFile, aTrans, aBlocks, aOffsets, aCount);
}

void* TzdBlockAccess::FetchBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                                 TzdReleaseMethod& aReleaseMethod, bool aDirty, int32_t aID,
                                 TzdBlockNumber* aMisplaced) {
  TzdBaseFileHeaderAccessFactory* factory = baFile->fiHeaderAccessFactory;
  zdAssert(factory != nullptr, kzdsrBufferManagerUnit);
  void* block = GetBufferManager()->GetBlock(baFile, aTrans, aBlockNumber, aDirty, aReleaseMethod, aMisplaced);
  if (block == nullptr) return nullptr;
  // Released on the way out of a refused block without catching it: a
  // damaged table refuses many, and a rethrow costs a second unwinding.
  struct TReleaseUnlessKept {
    void* Block;
    TzdReleaseMethod& Release;
    bool Keep = false;
    ~TReleaseUnlessKept() {
      if (Keep) return;
      TzdReleaseMethod release = std::move(Release);
      Release = TzdReleaseMethod();
      try {
        release(Block);
      } catch (...) {
        // The refusal already under way is the error to report.
      }
    }
  } guard{block, aReleaseMethod};
  // A block that names another number (a block of zeros that was never
  // written, in a damaged table) answers as a misplaced read does.
  if (aMisplaced != nullptr) {
    TzdBlockNumber stored = 0;
    if (!TzdBaseFileHeaderAccessFactory::NamesItsPlace(block, aBlockNumber, aID, stored)) {
      *aMisplaced = stored;
      return nullptr;
    }
  }
  factory->VerifyID(block, aBlockNumber, aID);
  guard.Keep = true;
  return block;
}

void TzdBlockAccess::DirtyBlock(TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans, void*& aModifiableBlock) {
  GetBufferManager()->DirtyBlock(baFile, aBlockNumber, aTrans, aModifiableBlock);
}

TzdBaseFileHeaderAccess* TzdBlockAccess::HeaderAccess(TzdBaseTransaction* aTrans, bool aDirty) {
  zdAssert(baFile->fiHeaderAccessFactory != nullptr, kzdsrBufferManagerUnit);
  return baFile->fiHeaderAccessFactory->CreateFileHeaderAccess(aTrans, aDirty, this);
}

bool TzdBlockAccess::ValidBlock(TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans) {
  if (aBlockNumber == 0) return false;
  // The counts change under the buffer manager's lock and are read without
  // it: a reader sees a count from just before or just after a change, as
  // it would have with the lock taken a moment earlier or later; the
  // writer's own count changes only through its own calls.
  // The file's writer sees its own blocks, also a snapshot writing a
  // temporary table it made.
  if (aTrans != nullptr && baFile->fiTrans.load(std::memory_order_acquire) == aTrans) {
    return aBlockNumber < baFile->fiTransUsedBlocks.load(std::memory_order_acquire);
  }
  if (aTrans == nullptr || !aTrans->IsSnapshot()) return aBlockNumber < baFile->fiUsedBlocks.load(std::memory_order_acquire);
  // A snapshot's links are made and freed under the lock.
  TzdBufferManagerGuard lock(baFile->fiBufMgr);
  const auto id = static_cast<size_t>(aTrans->GetSnapshotID());
  const TzdFileSnapShotLink* link = id < baFile->fiSnapShotLinks.size() ? baFile->fiSnapShotLinks[id] : nullptr;
  return aBlockNumber < (link != nullptr ? link->fsslUsedBlocks : baFile->fiUsedBlocks.load());
}

bool TzdBlockAccess::ValidBlock(TzdBlockNumber aBlockNumber, TzdBaseFileHeaderAccess* aHeaderAccess) {
  if (aBlockNumber == 0) return false;
  if (aHeaderAccess != nullptr) return aBlockNumber < aHeaderAccess->GetUsedBlocks();
  return aBlockNumber < baFile->fiUsedBlocks.load(std::memory_order_acquire);
}

void TzdBlockAccess::ChangePassword(TzdBaseTransaction* aTrans, const std::u16string& aNewPassword) {
  if (baID != 0) throw EzdBaseFileException(12289, u"ChangePassword is only allowed for the root table");
  if (baFile->fiEncryptionEngine == nullptr) {
    throw EzdBaseFileException(12289, u"ChangePassword is only supported for tables with an encryption engine");
  }
  TzdHeaderAccessPtr header(HeaderAccess(aTrans, true));
  header->ChangePassword(aNewPassword);
}

TzdLSN TzdBlockAccess::baGetCurrentLSN(TzdBaseTransaction* aTrans) {
  TzdHeaderAccessPtr header(HeaderAccess(aTrans, false));
  return header->GetCurrentLSN();
}
