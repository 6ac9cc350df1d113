// Field descriptors (one column of a table) and the fields descriptor (the
// ordered column list), and with them the record buffer every engine part
// relies on:
//
// - the fields are packed back to back from offset 0 in field order, with no
//   padding; LogRecLen is the sum of their lengths;
// - the NULL bitmap (bit set = NULL, 32-bit little-endian words, field i at
//   bit i mod 32 of word i div 32) starts at LogRecLen rounded up to 4, or
//   right after the last field in a dictionary of format version 1;
// - RecordLength = LogRecLen rounded up to 4 + 4 * ((field count + 31) div 32)
//   in both cases (a version-1 record ends with up to 3 unused bytes).
//
// Structural changes (add, insert, move, remove) keep numbers, offsets and
// both lengths consistent and tell the items registered for field-change
// notifications before and after (zdsdDataDictionary_Items.h). A fields
// descriptor sits below a data dictionary, whose version decides where the
// bitmap starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdTypes.h"

class TzdBaseDefaultValueDescriptor;
class TzdFieldDescriptor;
class TzdFieldsDescriptor;
class TzdFieldValidationsDescriptor;
class TzdFieldsValidationsDescriptor;

ZD_DECLARE_EXCEPTION(EzdFieldDescriptorException, EzdLocaleizedDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdFieldsDescriptorException, EzdDictionaryItemException);

// The longest record the layout accepts (its offsets stay far from overflow).
inline constexpr int32_t kzdMaxRecordLength = 0x3FFFFFFF;

// What filters, SQL and the other engines read of a field.
class IzdFieldDescriptor : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x95D1377D, 0x4402, 0x49BC, {0x98, 0xFF, 0xEB, 0xB3, 0x64, 0x91, 0x66, 0x7F}};
  virtual const std::u16string& GetName() const = 0;
  virtual TzdFieldType GetFieldType() const = 0;
  virtual int32_t GetUnits() const = 0;
  virtual int32_t GetDecPl() const = 0;
  virtual TzdLocaleDescriptor* GetUsedLocaleDescriptor() const = 0;
  virtual uint32_t GetUsedStorageCodePage() const = 0;

 protected:
  ~IzdFieldDescriptor() = default;
};

// The fields of a record as filter engines see them.
class IzdFieldsSource : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0xD49C414A, 0xDE1D, 0x4178, {0xAD, 0x42, 0xD3, 0x81, 0x39, 0xFA, 0x3E, 0xE0}};
  // False for a field outside the list; otherwise the field's type, its
  // units as size (for a ShortString the stored length, at most the units,
  // with aValue past the length byte), whether it is NULL (nil data counts
  // as NULL), a pointer to its bytes and its storage code page.
  virtual bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                                 int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const = 0;
  // The field's position (letter case of A-Z ignored), -1 when none.
  virtual int32_t GetFieldFromName(std::u16string_view aFieldName) const = 0;
  virtual int32_t GetFieldCount() const = 0;
  // nil for a field outside the list.
  virtual IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const = 0;
  // Where the fields start in the buffers handed to GetFieldForFilter.
  virtual int32_t GetFieldsOffset() const = 0;

 protected:
  ~IzdFieldsSource() = default;
};

// The virtual constructor of the field family.
class TzdFieldDescriptorClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdFieldDescriptor* CreateField(TzdPersistent* aParent, const std::u16string& aName,
                                          const std::u16string& aDesc, TzdFieldType aType, int32_t aUnits,
                                          int32_t aDecPl, bool aRequired) const = 0;
};

template <class T, class TInfo = TzdFieldDescriptorClassInfo>
class TzdFieldDescriptorClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdFieldDescriptor* CreateField(TzdPersistent* aParent, const std::u16string& aName, const std::u16string& aDesc,
                                  TzdFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aName, aDesc, aType, aUnits, aDecPl, aRequired);
    }
  }
};

// ---------------------------------------------------------------------------
// TzdFieldDescriptor

class TzdFieldDescriptor : public TzdLocalizedDictionaryItem, public IzdFieldDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdFieldDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdFieldDescriptor, TzdLocalizedDictionaryItem)
  static TzdStringList** GetList();

  // A valid field name ("$" names allowed), else 10038 "Invalid field
  // name."; units, decimals and required are normalised for the type once
  // the object is made (SetupField).
  TzdFieldDescriptor(TzdPersistent* aParent, const std::u16string& aName, const std::u16string& aDesc,
                     TzdFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired);
  // Normalises the definition; a negative length (units below 0 on a byte
  // array or string type) fails with 10001 "Units must be > 0".
  void AfterConstruction() override;
  ~TzdFieldDescriptor() override;

  // Not reference counted: the field lives as long as its fields descriptor.
  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

  const std::u16string& GetName() const override { return fdName; }
  TzdFieldType GetFieldType() const override { return fdType; }
  int32_t GetUnits() const override { return fdUnits; }
  int32_t GetDecPl() const override { return fdDecPl; }
  TzdLocaleDescriptor* GetUsedLocaleDescriptor() const override {
    return TzdLocalizedDictionaryItem::GetUsedLocaleDescriptor();
  }
  // Remembered between changes to the dictionaries (see
  // zdDictionaryChangeCount): looking it up walks the items above on every
  // call, and every read and write of the field's value needs it.
  uint32_t GetUsedStorageCodePage() const override;

  int32_t GetNumber() const { return fdNumber; }
  // The name with A-Z lowered: the lookup key.
  const std::u16string& GetNameLowerCase() const { return fdNameLowerCase; }
  const std::u16string& GetDesc() const { return fdDesc; }
  void SetDesc(const std::u16string& aValue);
  int32_t GetOffset() const { return fdOffset; }
  int32_t GetLength() const { return fdLength; }
  bool GetRequired() const { return fdRequired; }
  void SetRequired(bool aValue);
  bool GetNoClientAccess() const { return fdNoClientAccess; }
  void SetNoClientAccess(bool aValue);

  // Renames the field: 10038 for an invalid name, 10009 "Name not unique in
  // this context." when a field of the fields descriptor above has it,
  // letter case ignored (this field included).
  void ChangeName(const std::u16string& aNewName);
  // Normalises a definition for a type (zdSetupFieldType); a descendant may
  // normalise otherwise.
  virtual void SetupField(TzdFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                          int32_t& aLength) const;
  // SetupField on the field's own values again.
  void UpdateSetup();
  // "[3] Price - FmtBCD(12,2)".
  std::u16string ToString() const;

  // The default value (zdsdDataDictionary_Defaults.h), or nil.
  TzdBaseDefaultValueDescriptor* GetDefaultValue() const { return fdDefaultValue.get(); }
  // CheckReadOnly; drops the present default and makes one of aClass (nil:
  // TzdConstDefaultValueDescriptor) below the field; a refused creation
  // leaves the field without a default.
  TzdBaseDefaultValueDescriptor* AddDefaultValue(const TzdDictionaryItemClassInfo* aClass = nullptr);
  void RemoveDefaultValue();

  // The field's image (GetLength bytes) as a variant, Null for nil, read by
  // the converter (zdsdVariantConverter.h) with the field's type, storage
  // code page, units and decimals.
  TzdVariant fdGetBufferAsVariant(const void* aFieldBuffer) const;
  // Empty and Null clear the image; any other value is written by the
  // converter; a failed conversion clears the image and is passed on.
  void fdSetBufferAsVariant(void* aFieldBuffer, const TzdVariant& aValue) const;

  // The field's rules (zdsdDataDictionary_Validations.h), or nil.
  TzdFieldValidationsDescriptor* GetValidations() const { return fdValidations.get(); }
  // CheckReadOnly; replaces the rules by an empty list of aClass (nil:
  // TzdFieldValidationsDescriptor).
  TzdFieldValidationsDescriptor* AddValidations(const TzdDictionaryItemClassInfo* aClass = nullptr);
  // The present list, else a new one.
  TzdFieldValidationsDescriptor* EnsureValidations();
  void RemoveValidations();

  // A request for a default-value type is answered with the field's own
  // default, one for a validations type with the field's own rules
  // (possibly nil).
  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  friend class TzdFieldsDescriptor;

  void StoreName(const std::u16string& aName);

  std::u16string fdName;
  int32_t fdNumber = 0;
  std::u16string fdNameLowerCase;
  TzdFieldDescriptor* fdSameHashNext = nullptr;
  std::u16string fdDesc;
  TzdFieldType fdType = zdtBoolean;
  int32_t fdUnits = 0;
  int32_t fdDecPl = 0;
  int32_t fdOffset = 0;
  int32_t fdLength = 0;
  TzdItemPtr<TzdBaseDefaultValueDescriptor> fdDefaultValue;
  TzdItemPtr<TzdFieldValidationsDescriptor> fdValidations;
  bool fdRequired = false;
  bool fdNoClientAccess = false;
  // The change count (upper 48 bits) under which the used storage code page
  // (lower 16 bits) was looked up; 0: nothing remembered.
  mutable std::atomic<uint64_t> fdStorageCodePageMemo{0};
};

// ---------------------------------------------------------------------------
// TzdFieldsDescriptor

class TzdFieldsDescriptor : public TzdDictionaryItem, public IzdFieldsSource {
 public:
  ZD_DECLARE_CLASS(TzdFieldsDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdFieldsDescriptor(TzdPersistent* aParent);
  ~TzdFieldsDescriptor() override;

  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

  int32_t GetFieldCount() const override { return static_cast<int32_t>(fsdFields.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdFieldDescriptor* GetFieldDescriptor(int32_t aIndex) const;

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a field (aClass nil: TzdFieldDescriptor): 10038 for an invalid
  // name, 10009 "Duplicated field name: %s" for a name in use (letter case
  // ignored). No notification is sent.
  TzdFieldDescriptor* AddField(const std::u16string& aName, const std::u16string& aDesc, TzdFieldType aType,
                               int32_t aUnits, int32_t aDecPl, bool aRequired,
                               const TzdFieldDescriptorClassInfo* aClass = nullptr);
  // Inserts at 0 .. FieldCount (else 9999 "Index out of bounds: %d").
  TzdFieldDescriptor* InsertFieldAt(int32_t aIndex, const std::u16string& aName, const std::u16string& aDesc,
                                    TzdFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired,
                                    const TzdFieldDescriptorClassInfo* aClass = nullptr);
  // Both in 0 .. FieldCount - 1, else 9999 naming the first bad one.
  void MoveField(int32_t aFrom, int32_t aTo);
  // Nothing for an index outside the list; a user of the field refuses with
  // 15502 before the change.
  void RemoveField(int32_t aIndex);
  virtual void Clear(bool aNotify);
  // Offsets as running sums and every field normalised again.
  void UpdateSetupAndOffsets();
  // Puts the NULL bitmap at LogRecLen rounded up to 4, whatever the
  // dictionary version (the step of upgrading a version-1 dictionary, whose
  // records are rewritten by a pack).
  void UpdateLogRecLenAlign();

  void AddFieldChangeNotify(TzdDictionaryItem* aItem);
  void RemoveFieldChangeNotify(TzdDictionaryItem* aItem);
  void fsdFieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField);

  // --- queries ---------------------------------------------------------------
  int32_t GetFieldFromName(std::u16string_view aFieldName) const override;
  // aFieldName already lowered (A-Z); through the name hash while caching.
  int32_t GetFieldFromNameFast(std::u16string_view aFieldName) const;
  // Clears aStrings, then every field's name with the field as object.
  void GetFields(TzdStringList& aStrings) const;
  bool HasAutoIncField(TzdFieldDescriptor*& aField) const;
  bool HasRecRevField(TzdFieldDescriptor*& aField) const;
  // With a list: it receives the number of every BLOB field.
  bool HasBlobFields(std::vector<int32_t>* aBlobFields) const;
  // Same count and, position by position, the same length and compatible
  // types; the list receives the BLOB positions.
  bool HasSameFields(const TzdFieldsDescriptor* aSource, std::vector<int32_t>* aBlobFields) const;
  int32_t GetRecordLength() const;
  int32_t GetLogicalRecordLength() const { return fsdLogRecLenAlign; }
  int32_t GetLogRecLen() const { return fsdLogRecLen; }
  int32_t GetFieldsOffset() const override { return 0; }
  // The engine class of the table-level validations, found once by the
  // server engine and kept here; cursors of one table may ask at the same
  // time.
  const TzdClassInfo* GetCachedEngineClass() const { return fsdCachedEngineClass.load(std::memory_order_acquire); }
  void SetCachedEngineClass(const TzdClassInfo* aClass) const {
    fsdCachedEngineClass.store(aClass, std::memory_order_release);
  }

  // The table's rules (zdsdDataDictionary_Validations.h), or nil.
  TzdFieldsValidationsDescriptor* GetValidations() const { return fsdValidations.get(); }
  // CheckReadOnly; replaces the rules by an empty list of aClass (nil:
  // TzdFieldsValidationsDescriptor; any class but a table-rule list is an
  // invalid cast).
  TzdFieldsValidationsDescriptor* AddValidations(const TzdDictionaryItemClassInfo* aClass = nullptr);
  TzdFieldsValidationsDescriptor* EnsureValidations();
  void RemoveValidations();

  // --- record buffers (RecordLength bytes) ----------------------------------
  // All bytes zero, every field NULL; nothing for nil data or no fields.
  void InitRecord(void* aData) const;
  // 9999 outside the list; nil data is NULL.
  bool IsRecordFieldNull(int32_t aField, const void* aData) const;
  // The bit alone, without checks.
  bool IsRecordFieldNullFast(int32_t aField, const void* aData) const;
  // aIsNull for nil data or a set bit; otherwise the field's bytes are
  // copied into aValue when given.
  void GetRecordField(int32_t aField, const void* aData, bool& aIsNull, void* aValue) const;
  // With aValue: not NULL, bytes copied from it; without: NULL, bytes zeroed.
  void SetRecordField(int32_t aField, void* aData, const void* aValue) const;
  // True: NULL with the bytes zeroed; false: not NULL, bytes left as they are.
  void SetRecordFieldNull(int32_t aField, void* aData, bool aIsNull) const;
  // The field's bytes, or nil for nil data, a NULL field or a field outside
  // the list.
  const void* GetRecordFieldForFilter(int32_t aField, const void* aData) const;
  // The field's value in a record: index check (9999), Null for a NULL field;
  // by name, an unknown name fails with 9999.
  TzdVariant fsdGetFieldByIndexAsVariant(const void* aRecordBuffer, int32_t aIndex) const;
  TzdVariant fsdGetFieldByNameAsVariant(const void* aRecordBuffer, std::u16string_view aName) const;
  // Empty or Null makes the field NULL; any other value clears the NULL bit
  // and is written by fdSetBufferAsVariant.
  void fsdSetFieldByIndexAsVariant(void* aRecordBuffer, int32_t aIndex, const TzdVariant& aValue) const;
  void fsdSetFieldByNameAsVariant(void* aRecordBuffer, std::u16string_view aName, const TzdVariant& aValue) const;
  // One line per field, "NAME: value" or "NAME: <?>" for NULL, each ended by
  // a line break.
  std::u16string RecordBufferToString(const void* aRecordBuffer) const;
  // False for a field outside the list; else true exactly when not NULL.
  bool GetRecordFieldForFilter(int32_t aField, const void* aData, TzdFieldType& aType, int32_t& aSize,
                               const void*& aValue) const;
  bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                         int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const override;
  IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const override;

  // Freezes the record length and builds the name hash.
  void ActivateCache() override;
  void DeactivateCache() override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Into an empty descriptor; a layout that disagrees with its field types
  // (offsets, lengths, record lengths) fails with 15498.
  void LoadFromReader(TzdReader& aReader) override;
  // The record lengths that the legacy dictionary stream gives after its
  // fields (read one by one); a layout that disagrees with the field types
  // fails with 15498 as for LoadFromReader.
  void LoadLegacyLayout(int32_t aLogRecLen, int32_t aLogRecLenAlign);
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  void CheckIndex(int32_t aField) const;
  // The data dictionary's version; 8712 without a dictionary above.
  int32_t DictionaryVersion() const;
  // Where the bitmap starts for that version.
  static int32_t AlignFor(int32_t aLogRecLen, int32_t aVersion);
  // Numbers and offsets from aFrom on, then both lengths.
  void Relayout(int32_t aFrom, int32_t aVersion);
  void CheckNewField(const std::u16string& aName) const;
  void FreeAll(bool aNotify);
  // Checks a loaded layout against the field types.
  void CheckLoadedLayout() const;

  int32_t fsdLogRecLen = 0;
  int32_t fsdLogRecLenAlign = 0;
  int32_t fsdCachedGetRecordLength = 0;
  TzdSortedList* fsdFieldChangeNotifies = nullptr;
  mutable std::atomic<const TzdClassInfo*> fsdCachedEngineClass{nullptr};
  TzdItemPtr<TzdFieldsValidationsDescriptor> fsdValidations;
  std::vector<TzdFieldDescriptor*> fsdFieldHashList;
  std::vector<TzdItemPtr<TzdFieldDescriptor>> fsdFields;
};
