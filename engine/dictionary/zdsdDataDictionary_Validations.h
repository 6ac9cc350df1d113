// Validation descriptors: rules a record must satisfy when it is inserted or
// modified. Field rules (a minimum and a maximum, or a value that may not
// change) hang in the field's validations list below the field descriptor
// that owns them; table rules (an SQL CHECK condition) hang in the fields
// descriptor's validations list. The descriptors only carry the rules: the
// server's validation engines enforce them (9730 "Minimum validity check
// failed.", 9731 "Maximum validity check failed.", 9751 "Expression validity
// check failed."). Each rule says where it applies: on the server, on the
// client, or both.
//
// Min/max bounds are kept in the owning field's record-buffer form (empty:
// no bound); the key field of a min/max or no-change rule says how values of
// the field compare and stands for the owning field (kzdOwnerFieldNumber).
// An SQL condition is kept here as the text it was given; the SQL engine
// compiles it as one search condition when the table is opened.
//
// A list accepts only the rules of its kind (the fields-level list only
// table rules), when rules are added and when a list is read, so that no
// stream can put a field rule where no field owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"

class TzdBaseFieldValidationDescriptor;

ZD_DECLARE_EXCEPTION(EzdBaseFieldValidationDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdMinMaxValidationDescriptorException, EzdBaseFieldValidationDescriptorException);
ZD_DECLARE_EXCEPTION(EzdNoChangeValidationDescriptorException, EzdBaseFieldValidationDescriptorException);
ZD_DECLARE_EXCEPTION(EzdSqlCheckValidationDescriptorException, EzdBaseFieldValidationDescriptorException);
ZD_DECLARE_EXCEPTION(EzdFieldValidationsDescriptorException, EzdDictionaryItemException);

// The virtual constructor of the rule family: Create(aParent, aName).
class TzdValidationClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdBaseFieldValidationDescriptor* CreateValidation(TzdPersistent* aParent,
                                                             const std::u16string& aName) const = 0;
};

template <class T, class TInfo = TzdValidationClassInfo>
class TzdValidationClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdBaseFieldValidationDescriptor* CreateValidation(TzdPersistent* aParent,
                                                     const std::u16string& aName) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aName);
    }
  }
};

// ---------------------------------------------------------------------------
// Rules

class TzdBaseFieldValidationDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdValidationClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseFieldValidationDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // A valid name ("$" names allowed), else 10068 "Invalid name."; applied
  // on the server.
  TzdBaseFieldValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName);

  const std::u16string& GetName() const { return bvdName; }
  virtual TzdApplyAtSet GetApplyAt() const { return bvdApplyAt; }
  // CheckReadOnly, then store.
  virtual void SetApplyAt(TzdApplyAtSet aValue);
  // The field types the rule refuses: the BLOB types.
  virtual TzdFieldTypeSet UnsupportedFieldTypes() const { return kzdBlobFieldTypes; }

  // Peers below 20000 are refused (12039).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The name passes the name check (10068).
  void CheckValid(bool aForBuild) override;
  // The same ApplyAt; the name does not count.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  // The field that owns the rule (8712 when none).
  TzdFieldDescriptor* GetOwningField() const;
  // 10001 when the owning field's type is one the rule refuses (E: the
  // rule's exception).
  template <class E>
  void CheckOwningFieldType() const;

  TzdApplyAtSet bvdApplyAt = zdApplyAtSet(aaServer);

 private:
  std::u16string bvdName;
};

// The base of table-level rules.
class TzdBaseFieldsValidationDescriptor : public TzdBaseFieldValidationDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseFieldsValidationDescriptor, TzdBaseFieldValidationDescriptor)
  using TzdBaseFieldValidationDescriptor::TzdBaseFieldValidationDescriptor;
};

// The value of the owning field must lie between Min and Max.
class TzdMinMaxValidationDescriptor : public TzdBaseFieldValidationDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdMinMaxValidationDescriptor, TzdBaseFieldValidationDescriptor)

  TzdMinMaxValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName);
  ~TzdMinMaxValidationDescriptor() override;

  // The bounds in the owning field's record-buffer form; empty: no bound.
  const std::vector<uint8_t>& GetMin() const { return mmvdMin; }
  const std::vector<uint8_t>& GetMax() const { return mmvdMax; }
  // The bound as the owning field reads it; Null for no bound.
  TzdVariant GetMinAsVariant() const;
  TzdVariant GetMaxAsVariant() const;
  // CheckReadOnly; the bound is emptied, then Empty and Null leave it empty
  // and any other value is written as into the owning field (a failed
  // conversion leaves it empty and is passed on).
  void SetMinAsVariant(const TzdVariant& aValue);
  void SetMaxAsVariant(const TzdVariant& aValue);

  TzdKeyFieldDescriptor* GetKeyField() const { return mmvdKeyField.get(); }
  // CheckReadOnly; replaces the key field by one of aClass (nil:
  // TzdKeyFieldDescriptor) standing for the owning field.
  TzdKeyFieldDescriptor* AddKeyField(const TzdKeyFieldDescriptorClassInfo* aClass = nullptr);
  void RemoveKeyField();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // A bound is the owning field's length in raw bytes (never more than the
  // stream holds: 15498).
  void LoadFromReader(TzdReader& aReader) override;
  // 10001 on a field type the rule refuses; a missing key field is added
  // (15500 on a read-only dictionary), then checked.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdVariant BoundAsVariant(const std::vector<uint8_t>& aBound) const;
  void SetBound(std::vector<uint8_t>& aBound, const TzdVariant& aValue);

  std::vector<uint8_t> mmvdMin;
  std::vector<uint8_t> mmvdMax;
  TzdItemPtr<TzdKeyFieldDescriptor> mmvdKeyField;
};

// The value of the owning field may not change once the record exists.
class TzdNoChangeValidationDescriptor : public TzdBaseFieldValidationDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdNoChangeValidationDescriptor, TzdBaseFieldValidationDescriptor)

  TzdNoChangeValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName);
  ~TzdNoChangeValidationDescriptor() override;

  TzdKeyFieldDescriptor* GetKeyField() const { return ncvdKeyField.get(); }
  TzdKeyFieldDescriptor* AddKeyField(const TzdKeyFieldDescriptorClassInfo* aClass = nullptr);
  void RemoveKeyField();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdItemPtr<TzdKeyFieldDescriptor> ncvdKeyField;
};

// A table rule: an SQL search condition every record must satisfy, checked
// on the server only.
class TzdSqlCheckValidationDescriptor : public TzdBaseFieldsValidationDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdSqlCheckValidationDescriptor, TzdBaseFieldsValidationDescriptor)

  TzdSqlCheckValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName);

  // Only aaServer is kept.
  TzdApplyAtSet GetApplyAt() const override;
  void SetApplyAt(TzdApplyAtSet aValue) override;
  const std::u16string& GetConstraint() const { return scvdConstraint; }
  void SetConstraint(const std::u16string& aValue);
  // The text reported when the condition fails.
  const std::u16string& GetErrorMessage() const { return scvdErrorMessage; }
  void SetErrorMessage(const std::u16string& aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // Also the same condition, character for character; the message does not
  // count.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string scvdConstraint;
  std::u16string scvdErrorMessage;
};

// ---------------------------------------------------------------------------
// Lists

class TzdFieldValidationsDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdFieldValidationsDescriptor, TzdDictionaryItem)
  // Its family also holds it under the name "TzdValidationsDescriptor".
  static TzdStringList** GetList();

  explicit TzdFieldValidationsDescriptor(TzdPersistent* aParent);
  ~TzdFieldValidationsDescriptor() override;

  int32_t GetValidationCount() const { return static_cast<int32_t>(fvdValidations.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseFieldValidationDescriptor* GetValidationDescriptor(int32_t aIndex) const;
  // The rules this list takes: every rule here, table rules in the
  // fields-level list.
  virtual const TzdValidationClassInfo& AcceptedValidationClass() const;

  // CheckReadOnly; 10068 for an invalid name, 10009 "Duplicated validation
  // descriptor name: %s" for a name in use (letter case ignored), 9986 for
  // a class the list does not take; nil: AcceptedValidationClass.
  TzdBaseFieldValidationDescriptor* AddValidation(const std::u16string& aName,
                                                  const TzdValidationClassInfo* aClass = nullptr);
  // Nothing outside the list / for an unknown name.
  void RemoveValidation(int32_t aIndex);
  void RemoveValidation(std::u16string_view aName);
  // Letter case ignored; -1 when none.
  int32_t GetValidationDescriptorFromName(std::u16string_view aValidationDescriptorName) const;
  void Clear();

  // Peers below 20000 are refused (12039).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the rules by the stored ones: a class outside the rule family
  // is 15499, a rule the list does not take 15498.
  void LoadFromReader(TzdReader& aReader) override;
  // Names unique (10009), then each rule's check.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::vector<TzdItemPtr<TzdBaseFieldValidationDescriptor>> fvdValidations;
};

// The table's rules, below the fields descriptor.
class TzdFieldsValidationsDescriptor : public TzdFieldValidationsDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdFieldsValidationsDescriptor, TzdFieldValidationsDescriptor)
  using TzdFieldValidationsDescriptor::TzdFieldValidationsDescriptor;

  const TzdValidationClassInfo& AcceptedValidationClass() const override;
};
