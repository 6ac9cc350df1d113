// Key and index descriptors. An index descriptor names one index of a table:
// its name, the file that holds it, the index engine that maintains it,
// whether equal keys are allowed, and the key descriptor that says what a
// key is made of: the record reference (the sequential-access index) or a
// composite key built from key fields. A key field names a field of the
// table (by its number) and how that field takes part in the key: order,
// collation (text key fields: a locale and an ignore-case flag), NULL
// placement and an optional shortened length. The key length fixed here
// sizes every index block.
//
// Key fields register for field-change notifications and indexes for
// file-change notifications, so that their numbers follow the lists and
// they refuse (15502) the removal of a field or file they use. A key field
// numbered kzdOwnerFieldNumber stands for the field it hangs below (the key
// fields of field validations) and follows no list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdDataDictionary_Positions.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"

class TzdBaseTableDescriptor;
class TzdIndexDescriptor;
class TzdKeyFieldDescriptor;

ZD_DECLARE_EXCEPTION(EzdBaseKeyDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdRefKeyDescriptorException, EzdBaseKeyDescriptorException);
ZD_DECLARE_EXCEPTION(EzdCompKeyDescriptorException, EzdBaseKeyDescriptorException);
ZD_DECLARE_EXCEPTION(EzdNoNullCompKeyDescriptorException, EzdCompKeyDescriptorException);
ZD_DECLARE_EXCEPTION(EzdKeyFieldDescriptorException, EzdLocaleizedDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdTextKeyFieldDescriptorException, EzdKeyFieldDescriptorException);
ZD_DECLARE_EXCEPTION(EzdExtTextKeyFieldDescriptorException, EzdTextKeyFieldDescriptorException);
ZD_DECLARE_EXCEPTION(EzdIndexDescriptorException, EzdDictionaryItemException);

// Duplicates in an index: unique keys; equal keys only when the key can hold
// NULL parts (unique for a key without NULLs); equal keys allowed. A
// reference key is unique whatever the setting.
enum TzdIndexDups : uint8_t { idNone, idNull, idAll };

// Where the NULL values of a key field sort, or whether the index leaves out
// the records whose field is NULL (nbFilterNull) or not NULL
// (nbFilterNonNull). Stored by enumerator name.
enum TzdNullBehaviour : uint8_t { nbTop, nbBottom, nbAsAscend, nbFilterNull, nbFilterNonNull };

// "nbTop" ... "nbFilterNonNull".
const char16_t* zdNullBehaviourName(TzdNullBehaviour aValue);
// Letter case ignored; false for no such name.
bool zdNullBehaviourFromName(std::u16string_view aName, TzdNullBehaviour& aValue);

// The field number of a key field that stands for the field descriptor it
// hangs below.
inline constexpr int32_t kzdOwnerFieldNumber = INT32_MIN;

// ---------------------------------------------------------------------------
// Keys

class TzdBaseKeyDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseKeyDescriptor, TzdDictionaryItem)
  // The key family (the full-text keys belong to it too).
  static TzdStringList** GetList();

  explicit TzdBaseKeyDescriptor(TzdPersistent* aParent);
  ~TzdBaseKeyDescriptor() override;

  // The key filter that restricts the records the index holds, or nil.
  TzdBaseFilterDescriptor* GetFilter() const { return bkdFilter.get(); }
  // CheckReadOnly; the key takes aFilter over (nil removes the filter).
  void SetFilter(TzdBaseFilterDescriptor* aFilter);

  // Whether the key can be built for the table aTableDescriptor.
  virtual bool IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor);
  // Bytes of one key.
  virtual int32_t GetKeyLen() const = 0;
  virtual bool CanContainNulls() const;

  // Peers of 20000 and above: Ident "BKD", the version and the filter's own
  // stream; older peers get nothing (a key with a filter: 12039).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 private:
  TzdItemPtr<TzdBaseFilterDescriptor> bkdFilter;
};

// The record reference: 8 bytes, never NULL.
class TzdRefKeyDescriptor : public TzdBaseKeyDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdRefKeyDescriptor, TzdBaseKeyDescriptor)

  explicit TzdRefKeyDescriptor(TzdPersistent* aParent);

  int32_t GetKeyLen() const override { return 8; }
  bool CanContainNulls() const override { return false; }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
};

// The virtual constructor of the key-field family: Create(aParent,
// aFieldNumber).
class TzdKeyFieldDescriptorClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdKeyFieldDescriptor* CreateKeyField(TzdPersistent* aParent, int32_t aFieldNumber) const = 0;
};

template <class T, class TInfo = TzdKeyFieldDescriptorClassInfo>
class TzdKeyFieldDescriptorClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdKeyFieldDescriptor* CreateKeyField(TzdPersistent* aParent, int32_t aFieldNumber) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aFieldNumber);
    }
  }
};

// A key built from key fields: a NULL bitmap of (count + 7) div 8 bytes,
// then each key field's part. Every change resets the cached key length.
class TzdCompKeyDescriptor : public TzdBaseKeyDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCompKeyDescriptor, TzdBaseKeyDescriptor)

  explicit TzdCompKeyDescriptor(TzdPersistent* aParent);
  ~TzdCompKeyDescriptor() override;

  int32_t GetKeyFieldCount() const { return static_cast<int32_t>(ckdKeyFields.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdKeyFieldDescriptor* ckdGetKeyField(int32_t aIndex) const;

  // Appends a key field of aClass (nil: DefaultKeyFieldClass) for the field
  // numbered aFieldNumber.
  virtual TzdKeyFieldDescriptor* Add(int32_t aFieldNumber, const TzdKeyFieldDescriptorClassInfo* aClass = nullptr);
  // The same for the field of that name in the related fields descriptor
  // (none: -1, which CheckValid refuses).
  TzdKeyFieldDescriptor* Add(std::u16string_view aFieldName, const TzdKeyFieldDescriptorClassInfo* aClass = nullptr);
  // The same inserted at 0 .. KeyFieldCount (else 9999).
  virtual TzdKeyFieldDescriptor* Insert(int32_t aIndex, int32_t aFieldNumber,
                                        const TzdKeyFieldDescriptorClassInfo* aClass = nullptr);
  TzdKeyFieldDescriptor* Insert(int32_t aIndex, std::u16string_view aFieldName,
                                const TzdKeyFieldDescriptorClassInfo* aClass = nullptr);
  // Both in the list, else 9999 naming the first bad one.
  void Move(int32_t aFrom, int32_t aTo);
  // Frees the key field; 9999 outside the list.
  void Delete(int32_t aIndex);
  void Clear();
  virtual const TzdKeyFieldDescriptorClassInfo& DefaultKeyFieldClass() const;

  // The key fields' lengths and the NULL flags; computed once and kept until
  // a key field or its lengths change.
  int32_t GetKeyLen() const override;
  // Whether any key field can be NULL (false without key fields).
  bool CanContainNulls() const override;
  // False without key fields; else every key field's answer.
  bool IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor) override;
  // Drops the cached key length.
  void ResetKeyLen() { ckdKeyLen.store(-1, std::memory_order_relaxed); }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the key fields by the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // At least one key field (10004), each valid.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  // The sum of the key fields' key lengths.
  int32_t KeyFieldsLength() const;
  // A read-only dictionary may be shared between threads: they may compute
  // the same length at the same time.
  mutable std::atomic<int32_t> ckdKeyLen{-1};

 private:
  int32_t FieldNumberOf(std::u16string_view aFieldName);
  void CheckPosition(int32_t aIndex, int32_t aLast) const;
  TzdItemPtr<TzdKeyFieldDescriptor> NewKeyField(int32_t aFieldNumber, const TzdKeyFieldDescriptorClassInfo* aClass);

  std::vector<TzdItemPtr<TzdKeyFieldDescriptor>> ckdKeyFields;
};

// A composite key whose fields are all required: its keys carry no NULL
// flags.
class TzdNoNullCompKeyDescriptor : public TzdCompKeyDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdNoNullCompKeyDescriptor, TzdCompKeyDescriptor)

  explicit TzdNoNullCompKeyDescriptor(TzdPersistent* aParent);

  int32_t GetKeyLen() const override;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The composite check, then every key field's field must be required
  // (10004 "Field "%s" is not marked as required").
  void CheckValid(bool aForBuild) override;
};

// ---------------------------------------------------------------------------
// Key fields

class TzdKeyFieldDescriptor : public TzdLocalizedDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdKeyFieldDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdKeyFieldDescriptor, TzdLocalizedDictionaryItem)
  static TzdStringList** GetList();

  // Ascending, nbTop, no overrides. A field number other than
  // kzdOwnerFieldNumber registers for field-change notifications with the
  // related fields descriptor.
  TzdKeyFieldDescriptor(TzdPersistent* aParent, int32_t aFieldNumber);
  ~TzdKeyFieldDescriptor() override;

  int32_t GetFieldNumber() const { return kfdFieldNumber; }
  void SetFieldNumber(int32_t aValue);
  const std::u16string& GetDesc() const { return kfdDesc; }
  void SetDesc(const std::u16string& aValue);
  // The composite key field engine that builds and compares this key part.
  const std::u16string& GetKeyFieldEngine() const { return kfdKeyFieldEngine; }
  void SetKeyFieldEngine(const std::u16string& aValue);
  bool GetAscend() const { return kfdAscend; }
  void SetAscend(bool aValue);
  // 0: none.
  int32_t GetOverrideLengthBytes() const { return kfdOverrideLengthBytes; }
  void SetOverrideLengthBytes(int32_t aValue);
  int32_t GetOverrideLengthChars() const { return kfdOverrideLengthChars; }
  void SetOverrideLengthChars(int32_t aValue);
  TzdNullBehaviour GetNullBehaviour() const { return kfdNullBehaviour; }
  void SetNullBehaviour(TzdNullBehaviour aValue);

  // The field at the key field's number in the related fields descriptor
  // (nil without one or for a number outside it); for kzdOwnerFieldNumber
  // the related field descriptor (nil when none).
  TzdFieldDescriptor* GetField() const;
  // Bytes of this key part (0 without a field).
  int32_t GetKeyLength() const;
  // Characters of a string key part (0 for other types).
  int32_t GetKeyChars() const;

  // The number lies inside the fields of that table.
  virtual bool IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor);
  virtual bool CanContainNulls() const;

  // Follows the field's moves; refuses (15502) the removal of the field.
  void FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) override;
  // A text key part whose locale's sort version changed since the table was
  // built: the index must be rebuilt.
  bool NeedsPack() const override;
  // The field's used locale descriptor, when there is a field.
  TzdLocaleDescriptor* FindInheritedLocaleDescriptor() const override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  // The composite key above, whose cached length follows this key field.
  void ResetParentKeyLen() const;

 private:
  void FollowFields();

  int32_t kfdFieldNumber = 0;
  std::u16string kfdDesc;
  std::u16string kfdKeyFieldEngine;
  bool kfdAscend = true;
  int32_t kfdOverrideLengthBytes = 0;
  int32_t kfdOverrideLengthChars = 0;
  TzdNullBehaviour kfdNullBehaviour = nbTop;
  TzdPositionRegistration<TzdFieldsDescriptor, &TzdFieldsDescriptor::AddFieldChangeNotify,
                          &TzdFieldsDescriptor::RemoveFieldChangeNotify>
      kfdFields;
};

// A key part over text compared under a locale, with or without case.
class TzdTextKeyFieldDescriptor : public TzdKeyFieldDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdTextKeyFieldDescriptor, TzdKeyFieldDescriptor)

  TzdTextKeyFieldDescriptor(TzdPersistent* aParent, int32_t aFieldNumber);

  bool GetIgnoreCase() const { return tkfIgnoreCase; }
  void SetIgnoreCase(bool aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  bool tkfIgnoreCase = false;
};

// A text key part that carries its locale descriptor a second time in its
// body (for peers below 20000 in their older form: the locale id and the
// five options).
class TzdExtTextKeyFieldDescriptor : public TzdTextKeyFieldDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdExtTextKeyFieldDescriptor, TzdTextKeyFieldDescriptor)

  TzdExtTextKeyFieldDescriptor(TzdPersistent* aParent, int32_t aFieldNumber);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
};

// ---------------------------------------------------------------------------
// Index descriptors

// The virtual constructor of the index family: Create(aParent, aName,
// aFileNumber, aKeyClass), aKeyClass nil meaning TzdCompKeyDescriptor.
class TzdIndexDescriptorClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdIndexDescriptor* CreateIndex(TzdPersistent* aParent, const std::u16string& aName, int32_t aFileNumber,
                                          const TzdDictionaryItemClassInfo* aKeyClass) const = 0;
};

template <class T, class TInfo = TzdIndexDescriptorClassInfo>
class TzdIndexDescriptorClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdIndexDescriptor* CreateIndex(TzdPersistent* aParent, const std::u16string& aName, int32_t aFileNumber,
                                  const TzdDictionaryItemClassInfo* aKeyClass) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aName, aFileNumber, aKeyClass);
    }
  }
};

class TzdIndexDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdIndexDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdIndexDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // A valid name ("$" names allowed), else 10022 "Invalid index name."; the
  // key is made of aKeyClass (nil: TzdCompKeyDescriptor); engine
  // "gg8gNhmgvof". Registers for file-change notifications with the files
  // descriptor above.
  TzdIndexDescriptor(TzdPersistent* aParent, const std::u16string& aName, int32_t aFileNumber,
                     const TzdDictionaryItemClassInfo* aKeyClass);
  ~TzdIndexDescriptor() override;

  // An index definition that travels alone (SQL, clients): no parent, no
  // ID, numbered aNumber. aClass nil: TzdIndexDescriptor.
  static TzdIndexDescriptor* CreateStandalone(int32_t aNumber, const std::u16string& aName, int32_t aFileNumber,
                                              const TzdDictionaryItemClassInfo* aKeyClass,
                                              const TzdIndexDescriptorClassInfo* aClass = nullptr);
  // The index's class, its key's class, number, name and file number, then
  // its body.
  void SaveStandalone(TzdWriter& aWriter, int32_t aVersion) const;
  // Reads what SaveStandalone wrote (15499 for classes the families do not
  // know).
  static TzdIndexDescriptor* CreateStandaloneFromReader(TzdReader& aReader);

  const std::u16string& GetName() const { return idName; }
  const std::u16string& GetIndexEngine() const { return idIndexEngine; }
  void SetIndexEngine(const std::u16string& aValue);
  const std::u16string& GetDesc() const { return idDesc; }
  void SetDesc(const std::u16string& aValue);
  int32_t GetFileNumber() const { return idFileNumber; }
  void SetFileNumber(int32_t aValue);
  TzdIndexDups GetDups() const { return idDups; }
  void SetDups(TzdIndexDups aValue);
  TzdBaseKeyDescriptor* GetKeyDescriptor() const { return idKeyDescriptor.get(); }
  // The position in the indices descriptor.
  int32_t GetNumber() const { return idNumber; }
  // The file descriptor numbered FileNumber above, nil without one.
  TzdFileDescriptor* GetIndexFile() const;

  // The file number lies inside that table's files (8712 when it has no
  // files descriptor) and the key is valid for it.
  virtual bool IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor);

  // Follows the file's moves; refuses (15502) the removal of the file.
  void FileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) override;
  // The index body, then the key body.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  friend class TzdBaseIndicesDescriptor;

  std::u16string idName;
  std::u16string idIndexEngine;
  std::u16string idDesc;
  int32_t idFileNumber = 0;
  TzdItemPtr<TzdBaseKeyDescriptor> idKeyDescriptor;
  TzdIndexDups idDups = idNone;
  int32_t idNumber = 0;
  TzdPositionRegistration<TzdFilesDescriptor, &TzdFilesDescriptor::AddFileChangeNotify,
                          &TzdFilesDescriptor::RemoveFileChangeNotify>
      idFiles;
};
