// The data dictionary: the root of a table definition. It hands out the item
// IDs, holds the format version that decides the record layout, the files of
// the table and the read-only switch that every descriptor's CheckReadOnly
// asks, and it knows how many bytes of a block the sub-engines may use.
//
// The table-descriptor side of the dictionary (fields, storage, indexes,
// nested tables, the stream form of the whole) is added with those
// descriptors.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"

ZD_DECLARE_EXCEPTION(EzdBaseTableDescriptorException, EzdLocaleizedDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdDataDictionaryException, EzdBaseTableDescriptorException);

// The format version of a new dictionary; version 1 keeps the NULL bitmap of
// a record right after its last field (unaligned).
inline constexpr int32_t kzdDataDictionaryVersion = 3;

class TzdDataDictionary : public TzdLocalizedDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdDataDictionary, TzdLocalizedDictionaryItem)

  // A dictionary has no parent; its files descriptor is made with it.
  TzdDataDictionary();
  ~TzdDataDictionary() override;

  // Format version, 1 to 4 (9986 for any other value).
  int32_t GetVersion() const { return ddVersion; }
  void SetVersion(int32_t aVersion);
  // The last item ID handed out.
  int32_t GetCurrentID() const { return ddCurrentID; }
  // Raises the counter by one and answers the new value.
  int32_t NextItemID() { return ++ddCurrentID; }

  bool GetReadOnly() const { return ddReadOnly; }
  // 15500 "The data dictionary is read only" while read-only.
  void CheckReadOnly() override;
  // Read-only from now on, with caching switched on over the whole tree.
  void MakeReadOnly();
  // Writable again, caching switched off.
  void ForceOffReadOnly();

  TzdFilesDescriptor* GetFilesDescriptor() const { return ddFilesDescriptor.get(); }
  // The files descriptor's answer (-1 for none).
  int32_t GetFileFromExt(std::u16string_view aFileExt) const;
  // The bytes of a block of that size the sub-engines may use: here the
  // whole block (4096 ... 65536, 4194304 for the scratch size).
  virtual uint32_t UsableBlockSize(TzdBlockSize aBlockSize) const;

  // Answers its files descriptor before asking the items above.
  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override;

 private:
  int32_t ddVersion = kzdDataDictionaryVersion;
  int32_t ddCurrentID = 0;
  bool ddReadOnly = false;
  TzdItemPtr<TzdFilesDescriptor> ddFilesDescriptor;
};
