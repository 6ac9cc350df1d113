// Indices descriptors: the ordered list of a table's index descriptors with
// the name of the indices engine that maintains them. An index is addressed
// by its position, its number, kept equal to its place through every
// insertion, move and removal. Items whose own data hold index numbers
// register with the main indices descriptor and are told before and after
// each change. The main indices descriptor (the table's own list) also keeps
// the default index, which follows the changes by the same rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdDataDictionary_Storage.h"

ZD_DECLARE_EXCEPTION(EzdBaseIndicesDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdMainIndicesDescriptorException, EzdBaseIndicesDescriptorException);

// The most indexes a table can have.
inline constexpr int32_t kzdMaxIndexCount = 256;

class TzdBaseIndicesDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdSectionedItemClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseIndicesDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // Engine "gg8gNhmgvof", no indexes.
  TzdBaseIndicesDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);
  // Frees the indexes without notifications.
  ~TzdBaseIndicesDescriptor() override;

  const std::string& GetHeaderSection() const { return bidHeaderSection; }
  const std::u16string& GetIndicesEngine() const { return bidIndicesEngine; }
  void SetIndicesEngine(const std::u16string& aValue);
  int32_t GetIndexCount() const { return static_cast<int32_t>(bidIndexes.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdIndexDescriptor* GetIndexDescriptor(int32_t aIndex) const;

  virtual const TzdDictionaryItemClassInfo& DefaultKeyClass() const;
  virtual const TzdIndexDescriptorClassInfo& DefaultIndexClass() const;

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends an index: 10022 for an invalid name, 10027 "Duplicated index
  // name: %s" for a name in use (letter case ignored), 9999 "Invalid file
  // number: %d" for a file the files descriptor above does not have. Nil
  // classes mean DefaultKeyClass and DefaultIndexClass. Notifies (after, -1,
  // its number).
  virtual TzdIndexDescriptor* AddIndex(const std::u16string& aName, int32_t aFileNumber, TzdIndexDups aDups,
                                       const std::u16string& aDesc,
                                       const TzdDictionaryItemClassInfo* aKeyClass = nullptr,
                                       const TzdIndexDescriptorClassInfo* aIndexClass = nullptr);
  // False: idNone, true: idAll.
  virtual TzdIndexDescriptor* AddIndex(const std::u16string& aName, int32_t aFileNumber, bool aDups,
                                       const std::u16string& aDesc,
                                       const TzdDictionaryItemClassInfo* aKeyClass = nullptr,
                                       const TzdIndexDescriptorClassInfo* aIndexClass = nullptr);
  // A copy of a free-standing index descriptor that keeps its own ID; a
  // failed copy removes the new index again.
  TzdIndexDescriptor* AddIndex(const TzdIndexDescriptor& aIndexDescriptor);
  // Inserts at 0 .. IndexCount (else 9999 "Index out of bounds: %d").
  TzdIndexDescriptor* InsertIndexAt(int32_t aPosition, const std::u16string& aName, int32_t aFileNumber,
                                    TzdIndexDups aDups, const std::u16string& aDesc,
                                    const TzdDictionaryItemClassInfo* aKeyClass = nullptr,
                                    const TzdIndexDescriptorClassInfo* aIndexClass = nullptr);
  TzdIndexDescriptor* InsertIndexAt(int32_t aPosition, const std::u16string& aName, int32_t aFileNumber, bool aDups,
                                    const std::u16string& aDesc,
                                    const TzdDictionaryItemClassInfo* aKeyClass = nullptr,
                                    const TzdIndexDescriptorClassInfo* aIndexClass = nullptr);
  // Both in the list, else 9999 naming the first bad one.
  void MoveIndex(int32_t aFrom, int32_t aTo);
  // Nothing outside the list.
  void RemoveIndex(int32_t aIndex);
  // The first index of that name (letter case ignored); nothing when none.
  void RemoveIndex(std::u16string_view aName);
  // Letter case ignored; -1 / nil when none.
  int32_t GetIndexFromName(std::u16string_view aIndexName) const;
  TzdIndexDescriptor* GetDescriptorFromName(std::u16string_view aIndexName) const;
  // Frees every index and sets the engine back to "gg8gNhmgvof"; with
  // aNotify the registered items are told about each removal, last first.
  virtual void Clear(bool aNotify);

  // Items holding index numbers (see zdsdDataDictionary_Items.h).
  void AddIndexChangeNotify(TzdDictionaryItem* aItem);
  void RemoveIndexChangeNotify(TzdDictionaryItem* aItem);
  virtual void bidIndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex);

  // Peers below 20000 are refused (12039).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the indexes by the stored ones, without notifications.
  void LoadFromReader(TzdReader& aReader) override;
  // 1 .. 256 indexes (10005, 9487), names unique (10009), each valid.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  void CheckNewIndex(const std::u16string& aName, int32_t aFileNumber) const;
  void Renumber(int32_t aFrom);
  void FreeAll(bool aNotify);

  std::string bidHeaderSection;
  TzdSortedList* bidIndexChangeNotifies = nullptr;
  std::vector<TzdItemPtr<TzdIndexDescriptor>> bidIndexes;
  std::u16string bidIndicesEngine = kzdDefaultEngineName;
};

class TzdMainIndicesDescriptor : public TzdBaseIndicesDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdMainIndicesDescriptor, TzdBaseIndicesDescriptor)
  static TzdStringList** GetList();

  // No default index (-1).
  TzdMainIndicesDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);

  int32_t GetDefaultIndex() const { return midDefaultIndex; }
  // CheckReadOnly; -1 without indexes, a negative value becomes 0, a number
  // past the last index fails with 9999 "Invalid default index number: %d".
  void SetDefaultIndex(int32_t aValue);

  // The default index follows the change (and is 0 when it was lost while
  // indexes remain).
  void bidIndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) override;
  void Clear(bool aNotify) override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  // SetDefaultIndex without the read-only check (reading a body).
  void StoreDefaultIndex(int32_t aValue);

  int32_t midDefaultIndex = -1;
};
