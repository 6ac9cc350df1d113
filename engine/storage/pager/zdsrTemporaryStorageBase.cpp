/*
 * Holds the shared parts of the storage the block cache spills into: the statistics lines, two
 * simple storages and the process-wide reference to the installed storage class. A storage unit
 * publishes its class through the install function, and readers fetch it with the getter. The
 * deferred storage is given such a class and creates the real storage on the first write; after
 * that it forwards its calls to it. Reads and releases never create anything, since a slot number
 * can only come from an earlier write.
 */
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"

#include <atomic>

#include "engine/base/zdllFormat.h"

namespace {

std::atomic<const TzdTempStorageClassInfo*> gTempStorageClass{nullptr};

// Whole kilobytes, rounded down for sizes of zero or more: 1536 bytes show as 1, and 1023 bytes as
// 0.
std::u16string KiloBytes(int64_t aBytes) { return zdFormat(u"%d kbyte", {aBytes / 1024}); }

constexpr const TzdUnit* kUsesTemporaryStorageBase[] = {&zdllClassesUnit, &zdsrTypesUnit};

}  // namespace

void TzdBaseTempStorage::GetStatsCaptions(TzdStringList& aList) {
  aList.Add(u"Temporary Storage Total Size");
  aList.Add(u"Temporary Storage Used Size");
}

// The values must stay in the order of GetStatsCaptions, because the two lists are matched by
// position only.
void TzdBaseTempStorage::GetStatsValues(TzdStringList& aList) {
  aList.Add(KiloBytes(GetSize()));
  aList.Add(KiloBytes(GetInUse()));
}

void TzdBaseTempStorage::GetStatsValuesStatic(TzdStringList& aList) {
  aList.Add(u"0 kbyte");
  aList.Add(u"0 kbyte");
}

TzdBlockTmpNum TzdBaseTempStorage::WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aBlockSize) {
  return WriteBlock(aBlock, aBlockSize);
}

TzdNullTempStorage::TzdNullTempStorage(const std::u16string&) {}

void TzdNullTempStorage::NotSupported(const char16_t* aOperation) const {
  throw EzdServerException(12289, u"%s is not supported by %s",
                           {std::u16string(aOperation), std::u16string(ClassName())});
}

void TzdNullTempStorage::ReadBlock(TzdBlockTmpNum, TzdBlockSizeAll, void*) { NotSupported(u"ReadBlock"); }
void TzdNullTempStorage::PeekBlock(TzdBlockTmpNum, TzdBlockSizeAll, void*) { NotSupported(u"PeekBlock"); }
void TzdNullTempStorage::ReleaseBlock(TzdBlockTmpNum, TzdBlockSizeAll) { NotSupported(u"ReleaseBlock"); }
TzdBlockTmpNum TzdNullTempStorage::WriteBlock(const void*, TzdBlockSizeAll) { NotSupported(u"WriteBlock"); }

TzdDeferredTempStorage::TzdDeferredTempStorage(const TzdTempStorageClassInfo& aClass, const std::u16string& aDir)
    : dtsClass(aClass), dtsDir(aDir) {}

TzdDeferredTempStorage::~TzdDeferredTempStorage() { zdFree(dtsStorage); }

int64_t TzdDeferredTempStorage::GetSize() { return dtsStorage != nullptr ? dtsStorage->GetSize() : 0; }

int64_t TzdDeferredTempStorage::GetInUse() { return dtsStorage != nullptr ? dtsStorage->GetInUse() : 0; }

bool TzdDeferredTempStorage::HasSpaceFor(TzdBlockSizeAll aBlockSize) {
  return dtsStorage == nullptr || dtsStorage->HasSpaceFor(aBlockSize);
}

TzdBaseTempStorage& TzdDeferredTempStorage::Made() {
  if (dtsStorage == nullptr) throw EzdBaseTempStorageException(15496, u"Temporary Storage: Invalid block number");
  return *dtsStorage;
}

void TzdDeferredTempStorage::ReadBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) {
  Made().ReadBlock(aBlockNum, aBlockSize, aBlock);
}

void TzdDeferredTempStorage::PeekBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) {
  Made().PeekBlock(aBlockNum, aBlockSize, aBlock);
}

void TzdDeferredTempStorage::ReleaseBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize) {
  Made().ReleaseBlock(aBlockNum, aBlockSize);
}

TzdBaseTempStorage& TzdDeferredTempStorage::MadeForWrite() {
  // The pointer is set only after Create has returned. If Create throws, it stays nil, so the next
  // write starts over. There is no lock here: two first writes at the same time could each create
  // a storage.
  if (dtsStorage == nullptr) dtsStorage = dtsClass.Create(dtsDir);
  return *dtsStorage;
}

TzdBlockTmpNum TzdDeferredTempStorage::WriteBlock(const void* aBlock, TzdBlockSizeAll aBlockSize) {
  return MadeForWrite().WriteBlock(aBlock, aBlockSize);
}

TzdBlockTmpNum TzdDeferredTempStorage::WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aBlockSize) {
  // Forwarded under its own name: the inherited version would call WriteBlock, and the real
  // storage would never learn that the block may be stored in clear.
  return MadeForWrite().WriteBlockInClear(aBlock, aBlockSize);
}

void TzdDeferredTempStorage::GetStatsValues(TzdStringList& aList) {
  if (dtsStorage != nullptr) {
    dtsStorage->GetStatsValues(aList);
  } else {
    dtsClass.GetStatsValuesStatic(aList);
  }
}

const TzdTempStorageClassInfo* zdGetTempStorageClass() { return gTempStorageClass.load(std::memory_order_acquire); }

bool zdInstallTempStorageClass(const TzdTempStorageClassInfo& aClass) {
  const TzdTempStorageClassInfo* expected = nullptr;
  // The first class installed wins; a later one gets false and changes nothing. Only the address
  // is kept, so the class object must outlive its installation.
  return gTempStorageClass.compare_exchange_strong(expected, &aClass, std::memory_order_acq_rel);
}

void zdUninstallTempStorageClass(const TzdTempStorageClassInfo& aClass) {
  const TzdTempStorageClassInfo* expected = &aClass;
  // The exchange does nothing when another class is installed, so a unit whose own install failed
  // can still call this at shut-down.
  gTempStorageClass.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

constinit const TzdUnit zdsrTemporaryStorageBaseUnit{u"zdsrTemporaryStorageBase", nullptr, nullptr,
                                                     kUsesTemporaryStorageBase};
