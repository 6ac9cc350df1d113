// Default-value descriptors: the value a field takes when a record is
// inserted or modified without one, and where that happens (server, client
// or both). A descriptor only describes the default; the server's
// default-value engine of the same name ("Descriptor" replaced by "Engine")
// applies it. Five kinds: a constant kept in the field's own format, the
// current date or time, the current user's name, a new GUID, and an empty
// (all zero, not NULL) value.
//
// A default sits below its field, which owns it (TzdFieldDescriptor::
// AddDefaultValue); it cannot be made for a BLOB field, and each kind refuses
// the field types it cannot fill when checked (UnsupportedFieldTypes). The
// dictionary unit registers the five kinds in their own family
// (TzdBaseDefaultValueDescriptor), where field bodies find them by name.
//
// The constant keeps the format of the field it was made for (type, storage
// code page, units, decimals, length). When the field's definition changed
// since, the next use converts the bytes to the new format (SyncWithField).
//
// Body in the dictionary stream, after the item prefix: for a peer of 20000
// and above Ident "BDVD", Integer 1, Booleans ApplyOnInsert, ApplyOnModify,
// OverwriteNonNull, aaServer in ApplyAt, aaClient in ApplyAt; for an older
// peer nothing (12039 when the settings differ from the creation values).
// The constant adds Integer 1 and the raw bytes of the value (the field's
// length).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdTypes.h"

ZD_DECLARE_EXCEPTION(EzdBaseDefaultValueDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdConstDefaultValueDescriptorException, EzdBaseDefaultValueDescriptorException);

// Where a default is applied; a set of them is a byte with bit aaServer and
// bit aaClient.
enum TzdApplyAt : uint8_t { aaServer, aaClient };
using TzdApplyAtSet = uint8_t;
constexpr TzdApplyAtSet zdApplyAtSet(TzdApplyAt aApplyAt) { return static_cast<TzdApplyAtSet>(1u << aApplyAt); }
inline constexpr TzdApplyAtSet kzdApplyAtBoth = zdApplyAtSet(aaServer) | zdApplyAtSet(aaClient);

// A set of field types: bit t for type t.
using TzdFieldTypeSet = uint32_t;
constexpr TzdFieldTypeSet zdFieldTypeBit(TzdFieldType aType) { return TzdFieldTypeSet(1) << aType; }
inline constexpr TzdFieldTypeSet kzdAllFieldTypes = (TzdFieldTypeSet(1) << kzdFieldTypeCount) - 1;
inline constexpr TzdFieldTypeSet kzdBlobFieldTypes = zdFieldTypeBit(zdtBlob) | zdFieldTypeBit(zdtBlobMemo) |
                                                     zdFieldTypeBit(zdtBlobGraphic) | zdFieldTypeBit(zdtBlobWideMemo);

// ---------------------------------------------------------------------------
// TzdBaseDefaultValueDescriptor

class TzdBaseDefaultValueDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseDefaultValueDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();
  using TExceptionClass = EzdBaseDefaultValueDescriptorException;

  // Applied on insert, on both sides, not on modify, not over a value.
  explicit TzdBaseDefaultValueDescriptor(TzdPersistent* aParent);
  // The related field must exist (8712) and must not be a BLOB field (10001
  // "\"%s\" is not supported for field type \"%s\"").
  void AfterConstruction() override;

  // The server's engine class for this descriptor, found once and kept;
  // cursors of one table may ask at the same time.
  const TzdClassInfo* GetCachedEngineClass() const { return bdvCachedEngineClass.load(std::memory_order_acquire); }
  void SetCachedEngineClass(const TzdClassInfo* aClass) const {
    bdvCachedEngineClass.store(aClass, std::memory_order_release);
  }

  // Each setter calls CheckReadOnly first.
  TzdApplyAtSet GetApplyAt() const { return bdvApplyAt; }
  void SetApplyAt(TzdApplyAtSet aValue);
  bool GetApplyOnInsert() const { return bdvApplyOnInsert; }
  void SetApplyOnInsert(bool aValue);
  bool GetApplyOnModify() const { return bdvApplyOnModify; }
  void SetApplyOnModify(bool aValue);
  bool GetOverwriteNonNull() const { return bdvOverwriteNonNull; }
  void SetOverwriteNonNull(bool aValue);

  // The field types this kind cannot fill.
  virtual TzdFieldTypeSet UnsupportedFieldTypes() const { return kzdBlobFieldTypes; }
  // The field the default belongs to; 8712 when there is none.
  TzdFieldDescriptor* GetField() const;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The item's check, then 10001 when the field's type is unsupported.
  void CheckValid(bool aForBuild) override;
  // Same class and settings.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  // Throws the descriptor's own exception class (an override must throw).
  virtual void ThrowError(int64_t aErrorCode, std::u16string_view aMessage, TzdFormatArgs aArgs) const;
  // ThrowError; the code's own text when aMessage is empty.
  [[noreturn]] void RaiseError(int64_t aErrorCode, std::u16string_view aMessage = {}, TzdFormatArgs aArgs = {}) const;
  // 10001 naming the class and the field type.
  [[noreturn]] void RaiseUnsupported(TzdFieldType aType) const;

 private:
  bool HasCreationSettings() const;

  mutable std::atomic<const TzdClassInfo*> bdvCachedEngineClass{nullptr};
  TzdApplyAtSet bdvApplyAt = kzdApplyAtBoth;
  bool bdvApplyOnInsert = true;
  bool bdvApplyOnModify = false;
  bool bdvOverwriteNonNull = false;
};

// ---------------------------------------------------------------------------
// TzdConstDefaultValueDescriptor: a constant in the field's format.

class TzdConstDefaultValueDescriptor : public TzdBaseDefaultValueDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdConstDefaultValueDescriptor, TzdBaseDefaultValueDescriptor)
  using TExceptionClass = EzdConstDefaultValueDescriptorException;

  explicit TzdConstDefaultValueDescriptor(TzdPersistent* aParent);
  // The base's checks, then the field's format is recorded and the value is
  // that many zero bytes.
  void AfterConstruction() override;

  // The value in the field's current format, read as the field reads it.
  TzdVariant GetAsVariant();
  // CheckReadOnly; Empty and Null clear the bytes; any other value is
  // written as into the field (a failure clears the bytes and is passed on).
  void SetAsVariant(const TzdVariant& aValue);
  // The stored bytes, in the recorded format.
  const std::vector<uint8_t>& GetDefaultValue() const { return cdvDefaultValue; }

  // The recorded format.
  TzdFieldType GetFieldType() const { return cdvFieldType; }
  uint16_t GetFieldCodePage() const { return cdvFieldCodePage; }
  int32_t GetFieldUnits() const { return cdvFieldUnits; }
  int32_t GetFieldDecPl() const { return cdvFieldDecPl; }
  int32_t GetFieldLength() const { return cdvFieldLength; }

  // Keeps the bytes valid after the field's definition changed: nothing
  // when the format is the recorded one; otherwise the value becomes zero
  // bytes of the field's length and, with aConvert, the old value converted
  // into the new format (any failure: 10002 "Invalid field
  // transformation."); the recorded format becomes the field's in any case.
  void SyncWithField(bool aConvert);

  // Brings the bytes into the field's present format (SyncWithField with
  // conversion) before the dictionary is shared read-only: the server's
  // engine copies them as they are.
  void ActivateCache() override;
  // The base body, the value synchronised with the field, Integer 1 and the
  // raw bytes.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // The base's checks, then 10004 when bytes said to be in the field's
  // format are not the field's length (the server's engine copies them
  // into records as they are).
  void CheckValid(bool aForBuild) override;
  // Integer 1 (else 15498), then as many raw bytes as the value holds (the
  // field's length, fixed by the field body before its default). The bytes
  // were written in the format of the field as it was saved, which is the
  // format the field has once its whole body (its locale comes after the
  // default) is read: that format is taken on first use, without
  // conversion.
  void LoadFromReader(TzdReader& aReader) override;
  // Also equal bytes; the recorded formats are not compared.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  void ThrowError(int64_t aErrorCode, std::u16string_view aMessage, TzdFormatArgs aArgs) const override;

 private:
  void RecordFieldFormat(const TzdFieldDescriptor& aField);
  bool SameFormat(const TzdFieldDescriptor& aField) const;

  TzdFieldType cdvFieldType = zdtBoolean;
  uint16_t cdvFieldCodePage = 0;
  int32_t cdvFieldUnits = 0;
  int32_t cdvFieldDecPl = 0;
  int32_t cdvFieldLength = 0;
  std::vector<uint8_t> cdvDefaultValue;
  bool cdvFormatFromStream = false;
};

// ---------------------------------------------------------------------------
// The other kinds: what each refuses.

// Today's date, the current time, or both (zdtDate, zdtTime, zdtDateTime).
class TzdCurrentDateTimeDefaultValueDescriptor : public TzdBaseDefaultValueDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCurrentDateTimeDefaultValueDescriptor, TzdBaseDefaultValueDescriptor)
  using TzdBaseDefaultValueDescriptor::TzdBaseDefaultValueDescriptor;
  TzdFieldTypeSet UnsupportedFieldTypes() const override;
};

// The session's user name (zdtShortString, zdtNullString, zdtWideString).
class TzdCurrentUserDefaultValueDescriptor : public TzdBaseDefaultValueDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCurrentUserDefaultValueDescriptor, TzdBaseDefaultValueDescriptor)
  using TzdBaseDefaultValueDescriptor::TzdBaseDefaultValueDescriptor;
  TzdFieldTypeSet UnsupportedFieldTypes() const override;
};

// A new GUID (zdtGuid).
class TzdAutoGuidDefaultValueDescriptor : public TzdBaseDefaultValueDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdAutoGuidDefaultValueDescriptor, TzdBaseDefaultValueDescriptor)
  using TzdBaseDefaultValueDescriptor::TzdBaseDefaultValueDescriptor;
  TzdFieldTypeSet UnsupportedFieldTypes() const override;
};

// All bytes zero, a value and not NULL: refused for the date and time types
// (zero is no valid date-time there) and the BLOB types.
class TzdEmptyDefaultValueDescriptor : public TzdBaseDefaultValueDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdEmptyDefaultValueDescriptor, TzdBaseDefaultValueDescriptor)
  using TzdBaseDefaultValueDescriptor::TzdBaseDefaultValueDescriptor;
  TzdFieldTypeSet UnsupportedFieldTypes() const override;
};
