// File descriptors: the files a table is spread over. File 0 is the base
// file (no extension); further files are told apart by their file-name
// extensions. Record, BLOB, auto-increment and index descriptors name the
// file that holds their content by its number and register for file-change
// notifications, so that their numbers follow insertions and moves and they
// can refuse the removal of a file they use (15502).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllMemoryBackend.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"

class TzdFileDescriptor;

ZD_DECLARE_EXCEPTION(EzdFileDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdFilesDescriptorException, EzdDictionaryItemException);

// Block-size codes of table files: zdbs4k ... zdbs64k (the allocator's block
// classes; zdbs4M is for scratch blocks only and never a file's).
using TzdBlockSize = TzdBlockSizeAll;
inline constexpr TzdBlockSize kzdLastFileBlockSize = zdbs64k;
// Sizes in blocks.
using TzdGrowSize = int32_t;

// 4096 << code.
uint32_t zdBlockSizeBytes(TzdBlockSize aBlockSize);

// The virtual constructor of the file family: Create(aParent, aExtension).
class TzdFileDescriptorClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdFileDescriptor* CreateFileDescriptor(TzdPersistent* aParent, const std::u16string& aExtension) const = 0;
};

template <class T, class TInfo = TzdFileDescriptorClassInfo>
class TzdFileDescriptorClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdFileDescriptor* CreateFileDescriptor(TzdPersistent* aParent, const std::u16string& aExtension) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aExtension);
    }
  }
};

class TzdFileDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdFileDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdFileDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // Initial size 4 blocks, growth step 1 block, 4 KB blocks.
  TzdFileDescriptor(TzdPersistent* aParent, const std::u16string& aExtension);

  const std::u16string& GetExtension() const { return fdExtension; }
  const std::u16string& GetDesc() const { return fdDesc; }
  void SetDesc(const std::u16string& aValue);
  TzdBlockSize GetBlockSize() const { return fdBlockSize; }
  // A code above zdbs64k fails with 10004.
  void SetBlockSize(TzdBlockSize aValue);
  uint32_t GetBlockSizeBytes() const { return zdBlockSizeBytes(fdBlockSize); }
  // One of the five sizes, else 10004 "%d is not a valid BlockSize".
  void SetBlockSizeBytes(uint32_t aValue);
  TzdGrowSize GetInitialSize() const { return fdInitialSize; }
  void SetInitialSize(TzdGrowSize aValue);
  TzdGrowSize GetGrowSize() const { return fdGrowSize; }
  void SetGrowSize(TzdGrowSize aValue);
  int32_t GetNumber() const { return fdNumber; }
  // The data dictionary's usable bytes for this block size; 8712 without a
  // dictionary above.
  uint32_t GetUsableBlockSize() const;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  friend class TzdFilesDescriptor;

  std::u16string fdExtension;
  std::u16string fdDesc;
  TzdBlockSize fdBlockSize = zdbs4k;
  TzdGrowSize fdInitialSize = 4;
  TzdGrowSize fdGrowSize = 1;
  int32_t fdNumber = 0;
};

class TzdFilesDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdFilesDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdFilesDescriptor(TzdPersistent* aParent);
  // Clears without notifications.
  ~TzdFilesDescriptor() override;

  int32_t GetFileCount() const { return static_cast<int32_t>(fidFiles.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdFileDescriptor* GetFileDescriptor(int32_t aIndex) const;

  // Appends a file (aClass nil: TzdFileDescriptor). The first file has no
  // extension, later ones a valid one (10042 "Invalid file extension:
  // "%s""), distinct ignoring case (10009). No notification is sent.
  TzdFileDescriptor* AddFile(const std::u16string& aExtension, TzdBlockSize aBlockSize, const std::u16string& aDesc,
                             const TzdFileDescriptorClassInfo* aClass = nullptr);
  // Inserts at 1 .. FileCount (only 0 while the list is empty: the base file
  // stays first), else 9999; notifies around the change.
  TzdFileDescriptor* InsertFileAt(int32_t aIndex, const std::u16string& aExtension, TzdBlockSize aBlockSize,
                                  const std::u16string& aDesc, const TzdFileDescriptorClassInfo* aClass = nullptr);
  // Both in 1 .. FileCount - 1, else 9999 naming the first bad one.
  void MoveFile(int32_t aFrom, int32_t aTo);
  // 0 fails with 15502; outside the list nothing happens; a user of the file
  // refuses with 15502 in the notification before the change.
  void RemoveFile(int32_t aIndex);
  void RenameFile(int32_t aIndex, const std::u16string& aNewExtension);
  void RenameFile(const std::u16string& aOldExtension, const std::u16string& aNewExtension);
  // Letter case ignored; -1 when none.
  int32_t GetFileFromExt(std::u16string_view aFileExt) const;
  virtual void Clear(bool aNotify);

  // Items holding file numbers (see zdsdDataDictionary_Items.h).
  void AddFileChangeNotify(TzdDictionaryItem* aItem);
  void RemoveFileChangeNotify(TzdDictionaryItem* aItem);
  void fidFileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  // The extension check of AddFile and RenameFile for the file that will be
  // at aPosition; aExcept: a file whose own extension does not count.
  void CheckNewExtension(const std::u16string& aExtension, int32_t aPosition, const TzdFileDescriptor* aExcept) const;
  void Renumber(int32_t aFrom);
  void FreeAll(bool aNotify);

  TzdSortedList* fidFileChangeNotifies = nullptr;
  std::vector<TzdItemPtr<TzdFileDescriptor>> fidFiles;
};
