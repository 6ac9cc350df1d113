// The temporary storage into which the block cache spills blocks, its
// statistics lines, the null storage used when spilling is off, and the
// storage a buffer manager has by default, made on its first spill.
//
// A temporary-storage unit installs its class in the process's temporary
// storage class reference at start-up (when the reference is empty) and
// takes it out at shut-down; the buffer manager reads the reference.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStrings.h"
#include "engine/storage/zdsrTypes.h"

ZD_DECLARE_EXCEPTION(EzdBaseTempStorageException, EzdServerException);

class TzdBaseTempStorage;

class TzdTempStorageClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The virtual constructor: a storage with its file in aDir.
  virtual TzdBaseTempStorage* Create(const std::u16string& aDir) const = 0;
  virtual void GetStatsCaptions(TzdStringList& aList) const = 0;
  virtual void GetStatsValuesStatic(TzdStringList& aList) const = 0;
};

template <class T>
class TzdTempStorageClassInfoT : public TzdClassInfoT<T, TzdTempStorageClassInfo> {
 public:
  TzdBaseTempStorage* Create(const std::u16string& aDir) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract temporary storage", u"zdsrTemporaryStorageBase", __LINE__);
    } else {
      return zdCreate<T>(aDir);
    }
  }
  void GetStatsCaptions(TzdStringList& aList) const override { T::GetStatsCaptions(aList); }
  void GetStatsValuesStatic(TzdStringList& aList) const override { T::GetStatsValuesStatic(aList); }
};

class TzdBaseTempStorage : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdTempStorageClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseTempStorage)

  // Bytes the storage takes, and bytes of blocks it holds.
  virtual int64_t GetSize() = 0;
  virtual int64_t GetInUse() = 0;
  virtual bool HasSpaceFor(TzdBlockSizeAll aBlockSize) = 0;
  // Reads the block of a slot and frees the slot.
  virtual void ReadBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) = 0;
  // Reads the block of a slot and keeps the slot.
  virtual void PeekBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) = 0;
  virtual void ReleaseBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize) = 0;
  // Stores a block and answers its slot.
  virtual TzdBlockTmpNum WriteBlock(const void* aBlock, TzdBlockSizeAll aBlockSize) = 0;
  // The same for a block whose table is kept in clear on the device anyway:
  // a storage that enciphers what it stores may store it as it is. Here:
  // WriteBlock.
  virtual TzdBlockTmpNum WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aBlockSize);

  // "Temporary Storage Total Size" and "Temporary Storage Used Size".
  static void GetStatsCaptions(TzdStringList& aList);
  // Size and InUse in kilobytes: "<n> kbyte".
  virtual void GetStatsValues(TzdStringList& aList);
  // "0 kbyte" twice.
  static void GetStatsValuesStatic(TzdStringList& aList);
  // The storage's statistics lines are those of aClass.
  virtual bool HasStatsOf(const TzdTempStorageClassInfo& aClass) const { return &GetClassInfo() == &aClass; }
};

// Spilling switched off: holds nothing and never has space.
class TzdNullTempStorage : public TzdBaseTempStorage {
 public:
  ZD_DECLARE_CLASS(TzdNullTempStorage, TzdBaseTempStorage)

  TzdNullTempStorage() = default;
  explicit TzdNullTempStorage(const std::u16string& aDir);

  int64_t GetSize() override { return 0; }
  int64_t GetInUse() override { return 0; }
  bool HasSpaceFor(TzdBlockSizeAll) override { return false; }
  // Each raises 12289 "<operation> is not supported by TzdNullTempStorage".
  void ReadBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) override;
  void PeekBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) override;
  void ReleaseBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize) override;
  TzdBlockTmpNum WriteBlock(const void* aBlock, TzdBlockSizeAll aBlockSize) override;

 private:
  [[noreturn]] void NotSupported(const char16_t* aOperation) const;
};

// A storage of a given class whose file is made when the first block is
// written, so that a cache that never spills makes no file, and a folder
// that cannot hold one fails only the spill that needs it (the write raises
// the class's creation failure, and the next spill tries again). Until then
// it holds nothing and its statistics are the class's idle ones.
class TzdDeferredTempStorage : public TzdBaseTempStorage {
 public:
  ZD_CLASS_NAME(TzdDeferredTempStorage)

  TzdDeferredTempStorage(const TzdTempStorageClassInfo& aClass, const std::u16string& aDir);
  ~TzdDeferredTempStorage() override;

  int64_t GetSize() override;
  int64_t GetInUse() override;
  // True until a storage is made: making it is the first write's business.
  bool HasSpaceFor(TzdBlockSizeAll aBlockSize) override;
  void ReadBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) override;
  void PeekBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize, void* aBlock) override;
  void ReleaseBlock(TzdBlockTmpNum aBlockNum, TzdBlockSizeAll aBlockSize) override;
  TzdBlockTmpNum WriteBlock(const void* aBlock, TzdBlockSizeAll aBlockSize) override;
  TzdBlockTmpNum WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aBlockSize) override;
  void GetStatsValues(TzdStringList& aList) override;
  bool HasStatsOf(const TzdTempStorageClassInfo& aClass) const override { return &aClass == &dtsClass; }

  // The storage once made, else nil.
  TzdBaseTempStorage* GetStorage() const { return dtsStorage; }

 private:
  // The storage that holds the slots (made by the first write): 15496
  // "Temporary Storage: Invalid block number" before.
  TzdBaseTempStorage& Made();
  // The storage, made when there is none (for a write).
  TzdBaseTempStorage& MadeForWrite();

  const TzdTempStorageClassInfo& dtsClass;
  std::u16string dtsDir;
  TzdBaseTempStorage* dtsStorage = nullptr;  // owned
};

// The temporary storage class reference: nil unless a storage unit
// installed its class.
const TzdTempStorageClassInfo* zdGetTempStorageClass();
// Installs the class when the reference is empty; true when it did.
bool zdInstallTempStorageClass(const TzdTempStorageClassInfo& aClass);
// Empties the reference when it still holds the class.
void zdUninstallTempStorageClass(const TzdTempStorageClassInfo& aClass);

extern const TzdUnit zdsrTemporaryStorageBaseUnit;
