/*
 * Describes the fields of a record and reads and writes raw record buffers from that description.
 * A fields list owns its field objects in record order. SetupField derives each field's length
 * from its type, the list turns the lengths into offsets, and a bitmap of null flags follows the
 * field data. The record accessors index straight into a buffer, so number, offset and length must
 * agree before one is touched. Edits are announced to registered items, ActivateCache adds a name
 * hash and a fixed record length, and loading a stream ends with a check of the stored layout.
 */
#include "engine/dictionary/zdsdDataDictionary_Fields.h"

#include <cstring>
#include <set>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Validations.h"
#include "engine/dictionary/zdsdVariantConverter.h"

namespace {

// Body versions a field is written in: 3 carries locale and validations, 1 has neither. Version 2,
// with a locale but no validations, is still read but not written here.
constexpr int32_t kFieldBodyVersion = 3;
constexpr int32_t kFieldBodyVersionOld = 1;
constexpr int32_t kFieldsBodyVersion = 2;
// Peers below this version get field bodies in version 1, and TzdFieldsDescriptor::SaveToWriter
// refuses them altogether.
constexpr int32_t kPeerWithFields = 20000;

// Folds A to Z and nothing else, so names that differ in the case of a non-ASCII letter stay
// different names. The result does not depend on the system locale.
std::u16string LowerAscii(std::u16string_view aText) {
  std::u16string lower(aText);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return lower;
}

// Rounds up to a multiple of four: 7 becomes 10 & ~3 = 8, and 8 becomes 11 & ~3 = 8.
int32_t RoundUp4(int32_t aValue) { return (aValue + 3) & ~3; }

const uint8_t* Bytes(const void* aData) { return static_cast<const uint8_t*>(aData); }
uint8_t* Bytes(void* aData) { return static_cast<uint8_t*>(aData); }

const char16_t* BooleanText(bool aValue) { return aValue ? u"True" : u"False"; }

// The length a field's definition gives.
int32_t TypeLength(const TzdFieldDescriptor& aField) {
  TzdFieldType type = aField.GetFieldType();
  // SetupField takes these by reference and may change them, so it works on copies and the field
  // keeps its stored values.
  int32_t units = aField.GetUnits(), decPl = aField.GetDecPl(), length = 0;
  bool required = aField.GetRequired();
  aField.SetupField(type, units, decPl, required, length);
  return length;
}

// Both absent, or both present and equal.
bool SameItems(const TzdDictionaryItem* a, const TzdDictionaryItem* b) {
  // With at least one side nil, the pointers are equal just when both are nil.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// A validations list of aClass (nil: TDefault) below aParent; any other
// class is an invalid cast.
template <class TDefault>
TzdItemPtr<TDefault> NewValidations(const TzdDictionaryItemClassInfo* aClass, TzdPersistent* aParent) {
  const TzdDictionaryItemClassInfo& listClass = aClass != nullptr ? *aClass : TDefault::ClassInfo();
  // The static_cast below does not check the class at run time, so an unrelated class has to be
  // stopped here.
  if (!listClass.InheritsFrom(&TDefault::ClassInfo())) zdRaiseInvalidCast();
  return TzdItemPtr<TDefault>(static_cast<TDefault*>(listClass.CreateItem(aParent)));
}

// The class of a validations list named in a body: registered in the
// validations family (15499) and, for the table's rules, a table-rule list
// (15498).
template <class TList, class E>
const TzdDictionaryItemClassInfo& StoredValidationsClass(const std::u16string& aClassName) {
  // The dynamic_cast gives nil for an unknown name as well as for a class that is not a dictionary
  // item class, so both end in the same 15499.
  const auto* listClass = dynamic_cast<const TzdDictionaryItemClassInfo*>(
      TzdFieldValidationsDescriptor::ClassInfo().FindDescriptorClass(aClassName));
  if (listClass == nullptr) throw E(15499, u"%s class is not supported: %s", {u"ValidationsDescriptor", aClassName});
  if (!listClass->InheritsFrom(&TList::ClassInfo())) throw E(15498);
  return *listClass;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdFieldDescriptor

TzdStringList** TzdFieldDescriptor::GetList() {
  // One slot for this class. Its address is returned so that a caller can put a list in it; until
  // then it holds nil.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdFieldDescriptor::TzdFieldDescriptor(TzdPersistent* aParent, const std::u16string& aName,
                                       const std::u16string& aDesc, TzdFieldType aType, int32_t aUnits,
                                       int32_t aDecPl, bool aRequired)
    : TzdLocalizedDictionaryItem(aParent),
      fdDesc(aDesc),
      fdType(aType),
      fdUnits(aUnits),
      fdDecPl(aDecPl),
      fdRequired(aRequired) {
  // The name is checked before it is stored. The length is not worked out here but in
  // AfterConstruction, so a field must pass through both before its fdLength can be used.
  if (zdCheckValidName(aName, 10038, false, true) != 0) throw EzdFieldDescriptorException(10038);
  StoreName(aName);
}

void TzdFieldDescriptor::AfterConstruction() {
  TzdLocalizedDictionaryItem::AfterConstruction();
  // Units, decimals and the required flag go in by reference, so the type's rules may replace what
  // the constructor was given. A negative length signals units the type cannot take.
  SetupField(fdType, fdUnits, fdDecPl, fdRequired, fdLength);
  if (fdLength < 0) throw EzdFieldDescriptorException(10001, u"Units must be > 0");
}

TzdFieldDescriptor::~TzdFieldDescriptor() = default;

// The field owns the returned default. The pointer dies with the next AddDefaultValue,
// RemoveDefaultValue or load. A nil class means a constant default.
TzdBaseDefaultValueDescriptor* TzdFieldDescriptor::AddDefaultValue(const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  fdDefaultValue.reset();
  const TzdDictionaryItemClassInfo& defaultClass =
      aClass != nullptr ? *aClass : TzdConstDefaultValueDescriptor::ClassInfo();
  if (!defaultClass.InheritsFrom(&TzdBaseDefaultValueDescriptor::ClassInfo())) zdRaiseInvalidCast();
  fdDefaultValue.reset(static_cast<TzdBaseDefaultValueDescriptor*>(defaultClass.CreateItem(this)));
  return fdDefaultValue.get();
}

void TzdFieldDescriptor::RemoveDefaultValue() {
  CheckReadOnly();
  fdDefaultValue.reset();
}

// Converts the bytes of this one field, not of a whole record. It knows nothing of the null
// bitmap, so the caller tests the null bit first, as fsdGetFieldByIndexAsVariant does.
TzdVariant TzdFieldDescriptor::fdGetBufferAsVariant(const void* aFieldBuffer) const {
  if (aFieldBuffer == nullptr) return TzdVariant::Null();
  TzdVariant value;
  zdFieldBufferToVariant(fdType, GetUsedStorageCodePage(), fdUnits, value, fdLength, aFieldBuffer, fdDecPl);
  return value;
}

// Finding the locale is repeated work, so without an active cache the answer is kept in one 64-bit
// atomic: the dictionary change count in the upper 48 bits, the code page in the lower 16. Count 5
// with code page 1252 is stored as (5 << 16) | 1252 = 328932, and shifting that right by 16 gives
// 5 again.
uint32_t TzdFieldDescriptor::GetUsedStorageCodePage() const {
  if (GetCacheActive()) return TzdLocalizedDictionaryItem::GetUsedStorageCodePage();
  constexpr uint64_t kCountMask = (uint64_t(1) << 48) - 1;
  // The count is taken before the lookup. If the dictionary changes meanwhile, the result is filed
  // under the older count and the next call looks it up again. The mask keeps the count comparable
  // with the 48 bits that are stored.
  const uint64_t count = zdDictionaryChangeCount() & kCountMask;
  // Relaxed order is enough because count and code page travel in the same word and no other data
  // is published through it.
  const uint64_t memo = fdStorageCodePageMemo.load(std::memory_order_relaxed);
  if ((memo >> 16) == count) return static_cast<uint32_t>(memo & 0xFFFF);
  const TzdLocaleDescriptor* used = GetUsedLocaleDescriptor();
  const uint32_t codePage = used != nullptr ? used->GetStorageCodepage() : 0;
  // A default pseudo locale stands for the engine's default locale, which can
  // change without the dictionary changing: such a code page is not kept.
  const bool followsDefault = used != nullptr && used->GetOverrideStorageCodepage() == 0 &&
                              (used->GetLocale() == kzdLocaleUserDefault ||
                               used->GetLocale() == kzdLocaleSystemDefault);
  // A code page above 0xFFFF would spill into the count bits, so it is returned without being
  // kept.
  if (!followsDefault && codePage <= 0xFFFF) {
    fdStorageCodePageMemo.store((count << 16) | codePage, std::memory_order_relaxed);
  }
  return codePage;
}

void TzdFieldDescriptor::fdSetBufferAsVariant(void* aFieldBuffer, const TzdVariant& aValue) const {
  // The whole field is zeroed first, so an empty or null value leaves zero bytes and no remains of
  // an earlier value.
  std::memset(aFieldBuffer, 0, static_cast<size_t>(fdLength));
  if (zdVarIsEmptyOrNull(aValue)) return;
  try {
    zdVariantToFieldBuffer(fdType, GetUsedStorageCodePage(), fdUnits, fdLength, aFieldBuffer, aValue, fdDecPl);
  } catch (...) {
    // A failed conversion may have written part of the value. The field goes back to zeros before
    // the error is passed on.
    std::memset(aFieldBuffer, 0, static_cast<size_t>(fdLength));
    throw;
  }
}

TzdFieldValidationsDescriptor* TzdFieldDescriptor::AddValidations(const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  // The new list is made before the old one is released, so a refused class leaves the present
  // validations in place.
  auto validations = NewValidations<TzdFieldValidationsDescriptor>(aClass, this);
  fdValidations = std::move(validations);
  return fdValidations.get();
}

TzdFieldValidationsDescriptor* TzdFieldDescriptor::EnsureValidations() {
  // The read-only check is met only when a list has to be made, so an existing list can be fetched
  // from a read-only item.
  return fdValidations ? fdValidations.get() : AddValidations(nullptr);
}

void TzdFieldDescriptor::RemoveValidations() {
  CheckReadOnly();
  fdValidations.reset();
}

bool TzdFieldDescriptor::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                     TzdDictionaryItem* aFrom) {
  if (aType.InheritsFrom(&TzdBaseDefaultValueDescriptor::ClassInfo())) {
    // True means the question is settled here, even when the field has no default and aDescriptor
    // becomes nil. The base class is not asked in that case. Validations below work the same way.
    aDescriptor = fdDefaultValue.get();
    return true;
  }
  if (aType.InheritsFrom(&TzdFieldValidationsDescriptor::ClassInfo())) {
    aDescriptor = fdValidations.get();
    return true;
  }
  return TzdLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

int32_t TzdFieldDescriptor::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  // The interface pointer is handed out without touching a reference count here. For IzdInterface
  // the cast goes by way of IzdFieldDescriptor, which fixes the base subobject that is returned.
  if (aIID == IzdFieldDescriptor::IID) {
    *aObject = static_cast<IzdFieldDescriptor*>(this);
    return kzdS_OK;
  }
  if (aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdInterface*>(static_cast<IzdFieldDescriptor*>(this));
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

// Both spellings must change together: the name lookups compare fdNameLowerCase and nothing else,
// while streams and messages use fdName.
void TzdFieldDescriptor::StoreName(const std::u16string& aName) {
  fdName = aName;
  fdNameLowerCase = LowerAscii(aName);
}

void TzdFieldDescriptor::SetDesc(const std::u16string& aValue) {
  CheckReadOnly();
  fdDesc = aValue;
}

void TzdFieldDescriptor::SetRequired(bool aValue) {
  CheckReadOnly();
  // The type's rules are not applied again here. If SetupField gives another value for this type,
  // CheckValid reports the difference later.
  fdRequired = aValue;
}

void TzdFieldDescriptor::SetNoClientAccess(bool aValue) {
  CheckReadOnly();
  fdNoClientAccess = aValue;
}

void TzdFieldDescriptor::ChangeName(const std::u16string& aNewName) {
  CheckReadOnly();
  if (zdCheckValidName(aNewName, 10038, false, true) != 0) throw EzdFieldDescriptorException(10038);
  // A field that stands outside a fields list has no neighbours to clash with. Inside one, the
  // search ignores ASCII case and includes this field itself, so going from "id" to "ID" counts as
  // a duplicate and raises 10009.
  if (auto* fields = FindParentOfType<TzdFieldsDescriptor>()) {
    if (fields->GetFieldFromName(aNewName) >= 0) throw EzdFieldDescriptorException(10009);
  }
  StoreName(aNewName);
}

// Single way to the type rules for construction, validation and load checks, so these agree on a
// field's length. The arguments are both input and output.
void TzdFieldDescriptor::SetupField(TzdFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                                    int32_t& aLength) const {
  zdSetupFieldType(aType, aUnits, aDecPl, aRequired, aLength);
}

// Changes this field's length but not the offsets of the fields after it. Use
// UpdateSetupAndOffsets on the list when the layout has to follow.
void TzdFieldDescriptor::UpdateSetup() {
  CheckReadOnly();
  SetupField(fdType, fdUnits, fdDecPl, fdRequired, fdLength);
}

std::u16string TzdFieldDescriptor::ToString() const {
  std::u16string text = u"[" + zdIntToStr(fdNumber) + u"] " + fdName + u" - ";
  // The first three characters are dropped to take off a prefix such as zdt. A type beyond the
  // last known one has no name to look up and is shown as its number.
  if (fdType <= kzdLastFieldType) {
    text += std::u16string_view(zdFieldTypeNames(fdType).EnumName).substr(3);
  } else {
    text += zdIntToStr(fdType);
  }
  // Sizes are added just for types where they tell fields apart: units for strings and byte
  // arrays, units and decimals for FmtBCD, for instance (16,4).
  switch (fdType) {
    case zdtByteArray:
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
      text += u"(" + zdIntToStr(fdUnits) + u")";
      break;
    case zdtFmtBCD:
      text += u"(" + zdIntToStr(fdUnits) + u"," + zdIntToStr(fdDecPl) + u")";
      break;
    default:
      break;
  }
  return text;
}

void TzdFieldDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // A peer at 19999 gets version 1 and one at 20000 gets version 3. Version 1 has no place for a
  // locale or validations, and leaving them out silently would lose part of the definition, hence
  // the 12039.
  const int32_t version = aClientVersion < kPeerWithFields ? kFieldBodyVersionOld : kFieldBodyVersion;
  // Refused before anything is written.
  if (version == kFieldBodyVersionOld && (GetLocaleDescriptor() != nullptr || fdValidations)) {
    throw EzdFieldDescriptorException(12039);
  }
  // Calls TzdDictionaryItem directly, past TzdLocalizedDictionaryItem, because the locale has its
  // own place further down that depends on the version. The order of writes from here on must
  // match LoadFromReader.
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  aWriter.WriteInteger(fdOffset);
  aWriter.WriteInteger(fdLength);
  aWriter.WriteBoolean(fdDefaultValue != nullptr);
  if (fdDefaultValue) {
    // The class name goes ahead of the body because the reader has to create the object before it
    // can load it.
    aWriter.WriteString(fdDefaultValue->ClassName());
    fdDefaultValue->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteBoolean(fdNoClientAccess);
  if (version >= 2) WriteLocaleDescriptor(aWriter, aClientVersion);
  if (version == 3) {
    aWriter.WriteBoolean(fdValidations != nullptr);
    if (fdValidations) {
      aWriter.WriteString(fdValidations->ClassName());
      fdValidations->SaveToWriter(aWriter, aClientVersion);
    }
  }
}

// Name, description, type, units, decimals and required are not in this body. TzdFieldsDescriptor
// stores them ahead of it, since the constructor needs them.
void TzdFieldDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 3) throw EzdFieldDescriptorException(15498);
  fdOffset = aReader.ReadInteger();
  fdLength = aReader.ReadInteger();
  fdDefaultValue.reset();
  if (aReader.ReadBoolean()) {
    // A constant default takes the field's length: it must be the type's
    // before anything is made from it.
    if (TypeLength(*this) != fdLength) throw EzdFieldDescriptorException(15498);
    const std::u16string className = aReader.ReadString();
    const auto& defaultClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdFieldDescriptorException>(
        TzdBaseDefaultValueDescriptor::ClassInfo(), className, u"DefaultValueDescriptor");
    // The default is created below this field first and then reads its own body, so it already
    // sees the type and length loaded above.
    AddDefaultValue(&defaultClass)->LoadFromReader(aReader);
  }
  fdNoClientAccess = aReader.ReadBoolean();
  if (version >= 2) ReadLocaleDescriptor(aReader);
  // Cleared for every version, so that a body without validations does not leave an earlier list
  // on the field.
  fdValidations.reset();
  if (version == 3 && aReader.ReadBoolean()) {
    // Min/max bounds take the field's length as well.
    if (TypeLength(*this) != fdLength) throw EzdFieldDescriptorException(15498);
    // The class is resolved from its stored name and checked before anything is created from it.
    const auto& listClass = StoredValidationsClass<TzdFieldValidationsDescriptor, EzdFieldDescriptorException>(
        aReader.ReadString());
    fdValidations = NewValidations<TzdFieldValidationsDescriptor>(&listClass, this);
    fdValidations->LoadFromReader(aReader);
  }
}

void TzdFieldDescriptor::CheckValid(bool aForBuild) {
  TzdLocalizedDictionaryItem::CheckValid(aForBuild);
  if (zdCheckValidName(fdName, 10038, false, true) != 0) throw EzdFieldDescriptorException(10038);
  // The type rules run on copies, and each result is compared with what is stored. A difference is
  // reported with both values and not corrected; UpdateSetup is the call that applies the rules.
  TzdFieldType type = fdType;
  int32_t units = fdUnits, decPl = fdDecPl, length = fdLength;
  bool required = fdRequired;
  SetupField(type, units, decPl, required, length);
  if (units != fdUnits) {
    throw EzdFieldDescriptorException(10003, u"fdUnits is wrong for field %d (%s). Expected %d found %d.",
                                      {fdNumber, fdName, units, fdUnits});
  }
  if (decPl != fdDecPl) {
    throw EzdFieldDescriptorException(10003, u"fdDecPl is wrong for field %d (%s). Expected %d found %d.",
                                      {fdNumber, fdName, decPl, fdDecPl});
  }
  if (required != fdRequired) {
    throw EzdFieldDescriptorException(10003, u"fdRequired is wrong for field %d (%s). Expected %s found %s.",
                                      {fdNumber, fdName, BooleanText(required), BooleanText(fdRequired)});
  }
  if (length != fdLength) {
    throw EzdFieldDescriptorException(10003, u"fdLength is wrong for field %d (%s). Expected %d found %d.",
                                      {fdNumber, fdName, length, fdLength});
  }
  if (fdDefaultValue) fdDefaultValue->CheckValid(aForBuild);
  if (fdValidations) fdValidations->CheckValid(aForBuild);
  // The storage an auto-increment or BLOB field needs is added to its table.
  auto* table = FindParentOfType<TzdBaseTableDescriptor>();
  // This makes CheckValid more than a test: it can add to the owning table. The descriptor is
  // added only if the table has none, so repeated checks add nothing more, and a field without a
  // table skips the step.
  if (fdType == zdtAutoInc && table != nullptr && table->GetAutoIncDescriptor() == nullptr) {
    table->AddAutoIncDescriptor(nullptr);
  }
  if (fdType == zdtInterval) throw EzdFieldDescriptorException(10001, u"Interval is not supported as a field type");
  if (zdIsBlobType(fdType) && table != nullptr && table->GetBlobDescriptor() == nullptr) {
    table->AddBlobDescriptor(nullptr);
  }
  // Other types may have zero units. These take their size from the units, so zero or less is
  // refused.
  if ((fdType == zdtByteArray || zdIsStringType(fdType)) && fdUnits <= 0) {
    throw EzdFieldDescriptorException(10001, u"Units must be > 0");
  }
}

bool TzdFieldDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  // Types need only be compatible, not identical. fdNumber is left out, because the position is
  // compared by the list, which sets field i against field i.
  if (!TzdLocalizedDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFieldDescriptor*>(aItem);
  return other != nullptr && fdName == other->fdName && fdDesc == other->fdDesc &&
         zdFieldTypesCompatible(fdType, other->fdType) && fdUnits == other->fdUnits && fdDecPl == other->fdDecPl &&
         fdOffset == other->fdOffset && fdLength == other->fdLength && fdRequired == other->fdRequired &&
         (fdDefaultValue == nullptr) == (other->fdDefaultValue == nullptr) &&
         (fdDefaultValue == nullptr || fdDefaultValue->IsEqual(other->fdDefaultValue.get())) &&
         SameItems(fdValidations.get(), other->fdValidations.get()) && fdNoClientAccess == other->fdNoClientAccess;
}

// ---------------------------------------------------------------------------
// TzdFieldsDescriptor

TzdStringList** TzdFieldsDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdFieldsDescriptor::TzdFieldsDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdFieldsDescriptor::~TzdFieldsDescriptor() {
  // FreeAll is used rather than Clear, which would first run CheckReadOnly. Registered items are
  // not told, and their list is freed after the fields are gone.
  FreeAll(false);
  zdFreeAndNil(fsdFieldChangeNotifies);
}

int32_t TzdFieldsDescriptor::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdFieldsSource::IID) {
    *aObject = static_cast<IzdFieldsSource*>(this);
    return kzdS_OK;
  }
  if (aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdInterface*>(static_cast<IzdFieldsSource*>(this));
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

void TzdFieldsDescriptor::CheckIndex(int32_t aField) const {
  // Also catches the -1 that a failed name lookup returns, so the variant accessors by name raise
  // 9999 for an unknown field.
  if (aField < 0 || aField >= GetFieldCount()) {
    throw EzdFieldsDescriptorException(9999, u"Index out of bounds: %d", {aField});
  }
}

TzdFieldDescriptor* TzdFieldsDescriptor::GetFieldDescriptor(int32_t aIndex) const {
  CheckIndex(aIndex);
  return fsdFields[static_cast<size_t>(aIndex)].get();
}

// Needs a dictionary among the parents. The editing methods fetch the version before they alter
// the list, so an exception from this lookup leaves the fields as they were.
int32_t TzdFieldsDescriptor::DictionaryVersion() const { return GetParentOfType<TzdDataDictionary>()->GetVersion(); }

// Gives the offset of the null bitmap. With 7 bytes of field data it starts at byte 7 in a version
// 1 dictionary and at byte 8 in other versions.
int32_t TzdFieldsDescriptor::AlignFor(int32_t aLogRecLen, int32_t aVersion) {
  return aVersion == 1 ? aLogRecLen : RoundUp4(aLogRecLen);
}

// Renumbers and places the fields from aFrom on, trusting the offset and length of the field
// before it. Lengths 4, 2 and 8 give offsets 0, 4 and 6, a data length of 14 and, outside version
// 1, an alignment of 16.
void TzdFieldsDescriptor::Relayout(int32_t aFrom, int32_t aVersion) {
  int32_t offset = 0;
  if (aFrom > 0) {
    const TzdFieldDescriptor* previous = fsdFields[static_cast<size_t>(aFrom - 1)].get();
    offset = previous->fdOffset + previous->fdLength;
  }
  // When aFrom equals the field count the loop does nothing, yet the total is still right, because
  // it starts from the end of the last field. RemoveField relies on this when the last field goes.
  for (int32_t i = aFrom < 0 ? 0 : aFrom; i < GetFieldCount(); ++i) {
    TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(i)].get();
    field->fdNumber = i;
    field->fdOffset = offset;
    offset += field->fdLength;
  }
  fsdLogRecLen = offset;
  fsdLogRecLenAlign = AlignFor(offset, aVersion);
}

void TzdFieldsDescriptor::CheckNewField(const std::u16string& aName) const {
  if (zdCheckValidName(aName, 10038, false, true) != 0) throw EzdFieldsDescriptorException(10038);
  // The lookup ignores ASCII case, so "Name" and "NAME" cannot both be fields of one list.
  if (GetFieldFromName(aName) >= 0) {
    throw EzdFieldsDescriptorException(10009, u"Duplicated field name: %s", {aName});
  }
}

TzdFieldDescriptor* TzdFieldsDescriptor::AddField(const std::u16string& aName, const std::u16string& aDesc,
                                                  TzdFieldType aType, int32_t aUnits, int32_t aDecPl, bool aRequired,
                                                  const TzdFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  const int32_t version = DictionaryVersion();
  CheckNewField(aName);
  const TzdFieldDescriptorClassInfo& fieldClass = aClass != nullptr ? *aClass : TzdFieldDescriptor::ClassInfo();
  TzdItemPtr<TzdFieldDescriptor> field(fieldClass.CreateField(this, aName, aDesc, aType, aUnits, aDecPl, aRequired));
  // Subtracting from the limit avoids adding two lengths, whose sum could overflow. The field is
  // held by a local owner at this point, so a refusal frees it and leaves the list alone.
  if (field->fdLength > kzdMaxRecordLength - fsdLogRecLen) {
    throw EzdFieldsDescriptorException(10003, u"Record length exceeds %d bytes", {kzdMaxRecordLength});
  }
  // An appended field starts where the data ended, so no existing field moves, Relayout is not
  // needed and no notification is sent.
  field->fdNumber = GetFieldCount();
  field->fdOffset = fsdLogRecLen;
  fsdLogRecLen += field->fdLength;
  fsdLogRecLenAlign = AlignFor(fsdLogRecLen, version);
  fsdFields.push_back(std::move(field));
  return fsdFields.back().get();
}

TzdFieldDescriptor* TzdFieldsDescriptor::InsertFieldAt(int32_t aIndex, const std::u16string& aName,
                                                       const std::u16string& aDesc, TzdFieldType aType, int32_t aUnits,
                                                       int32_t aDecPl, bool aRequired,
                                                       const TzdFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  const int32_t version = DictionaryVersion();
  if (zdCheckValidName(aName, 10038, false, true) != 0) throw EzdFieldsDescriptorException(10038);
  const int32_t count = GetFieldCount();
  // An index equal to the count is allowed and means append. Name and index are checked before the
  // notification, so a refused one is never announced.
  if (aIndex < 0 || aIndex > count) throw EzdFieldsDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  CheckNewField(aName);
  fsdFieldChangeNotification(true, -1, aIndex);
  TzdFieldDescriptor* field = AddField(aName, aDesc, aType, aUnits, aDecPl, aRequired, aClass);
  // With aIndex equal to the count, AddField has already put the field in its place: nothing
  // shifts and no second notification follows.
  if (aIndex < count) {
    // Only the owning pointer travels through the vector; the object stays where it is, so the
    // pointer in field is still good to return.
    auto entry = std::move(fsdFields.back());
    fsdFields.pop_back();
    fsdFields.insert(fsdFields.begin() + aIndex, std::move(entry));
    Relayout(aIndex, version);
    fsdFieldChangeNotification(false, -1, aIndex);
  }
  return field;
}

// aTo is the position the field has afterwards, counted once it has been taken out. With A B C D,
// moving 0 to 2 leaves B C D after the erase and B C A D after the insert.
void TzdFieldsDescriptor::MoveField(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  const int32_t count = GetFieldCount();
  if (aFrom < 0 || aFrom >= count) throw EzdFieldsDescriptorException(9999, u"Index out of bounds: %d", {aFrom});
  if (aTo < 0 || aTo >= count) throw EzdFieldsDescriptorException(9999, u"Index out of bounds: %d", {aTo});
  if (aFrom == aTo) return;
  const int32_t version = DictionaryVersion();
  fsdFieldChangeNotification(true, aFrom, aTo);
  auto entry = std::move(fsdFields[static_cast<size_t>(aFrom)]);
  fsdFields.erase(fsdFields.begin() + aFrom);
  fsdFields.insert(fsdFields.begin() + aTo, std::move(entry));
  // Fields below the smaller of the two indexes keep their offsets, so the layout is redone from
  // there.
  Relayout(aFrom < aTo ? aFrom : aTo, version);
  fsdFieldChangeNotification(false, aFrom, aTo);
}

void TzdFieldsDescriptor::RemoveField(int32_t aIndex) {
  CheckReadOnly();
  // An index out of range is ignored here, whereas MoveField and InsertFieldAt raise an error for
  // it.
  if (aIndex < 0 || aIndex >= GetFieldCount()) return;
  const int32_t version = DictionaryVersion();
  fsdFieldChangeNotification(true, aIndex, -1);
  // The removed field is held until the method returns, so it still exists while the second
  // notification runs. That one is sent only if another field has moved into the gap.
  TzdItemPtr<TzdFieldDescriptor> field = std::move(fsdFields[static_cast<size_t>(aIndex)]);
  fsdFields.erase(fsdFields.begin() + aIndex);
  Relayout(aIndex, version);
  if (aIndex < GetFieldCount()) fsdFieldChangeNotification(false, aIndex, -1);
}

void TzdFieldsDescriptor::Clear(bool aNotify) {
  CheckReadOnly();
  FreeAll(aNotify);
}

TzdFieldsValidationsDescriptor* TzdFieldsDescriptor::AddValidations(const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  auto validations = NewValidations<TzdFieldsValidationsDescriptor>(aClass, this);
  fsdValidations = std::move(validations);
  return fsdValidations.get();
}

TzdFieldsValidationsDescriptor* TzdFieldsDescriptor::EnsureValidations() {
  return fsdValidations ? fsdValidations.get() : AddValidations(nullptr);
}

void TzdFieldsDescriptor::RemoveValidations() {
  CheckReadOnly();
  fsdValidations.reset();
}

// Does the work of Clear without the read-only check, for the destructor and for loading.
void TzdFieldsDescriptor::FreeAll(bool aNotify) {
  fsdValidations.reset();
  const int32_t count = GetFieldCount();
  if (aNotify) {
    // Runs from the last index down, and all first notifications go out while the list is still
    // whole. For three fields the order is 2, 1, 0, then the list is emptied, then 2, 1, 0 again.
    for (int32_t i = count - 1; i >= 0; --i) fsdFieldChangeNotification(true, i, -1);
  }
  fsdLogRecLen = 0;
  fsdLogRecLenAlign = 0;
  // The hash holds plain pointers to the fields and must be emptied before they are destroyed.
  // Popping from the back frees the fields last to first.
  fsdFieldHashList.clear();
  while (!fsdFields.empty()) fsdFields.pop_back();
  if (aNotify) {
    for (int32_t i = count - 1; i >= 0; --i) fsdFieldChangeNotification(false, i, -1);
  }
}

void TzdFieldsDescriptor::UpdateSetupAndOffsets() {
  CheckReadOnly();
  const int32_t version = DictionaryVersion();
  // Every length has to be final before offsets are computed, since each offset is the sum of the
  // lengths before it.
  for (auto& field : fsdFields) field->UpdateSetup();
  Relayout(0, version);
}

void TzdFieldsDescriptor::UpdateLogRecLenAlign() {
  CheckReadOnly();
  // Rounds whatever the dictionary's version is, unlike AlignFor. With 7 data bytes the null
  // bitmap moves from byte 7 to byte 8, so buffers laid out before the call no longer match.
  fsdLogRecLenAlign = RoundUp4(fsdLogRecLen);
}

void TzdFieldsDescriptor::AddFieldChangeNotify(TzdDictionaryItem* aItem) {
  // The list exists only while something is registered; RemoveFieldChangeNotify frees it with the
  // last entry, and a nil list makes notifications cost next to nothing.
  if (fsdFieldChangeNotifies == nullptr) fsdFieldChangeNotifies = zdCreate<TzdSortedList>();
  fsdFieldChangeNotifies->Add(aItem);
}

void TzdFieldsDescriptor::RemoveFieldChangeNotify(TzdDictionaryItem* aItem) {
  if (fsdFieldChangeNotifies == nullptr) return;
  fsdFieldChangeNotifies->Remove(aItem);
  if (fsdFieldChangeNotifies->GetCount() == 0) zdFreeAndNil(fsdFieldChangeNotifies);
}

// Index -1 stands for no field: (-1, n) is an insertion, (n, -1) a removal, and two real indexes a
// move. The live list is walked by index, so items should stay registered during the calls.
void TzdFieldsDescriptor::fsdFieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) {
  if (fsdFieldChangeNotifies == nullptr) return;
  for (int32_t i = 0; i < fsdFieldChangeNotifies->GetCount(); ++i) {
    static_cast<TzdDictionaryItem*>(fsdFieldChangeNotifies->blGet(i))
        ->FieldChangeNotification(aBefore, aOldField, aNewField);
  }
}

// --- queries --------------------------------------------------------------------

int32_t TzdFieldsDescriptor::GetFieldFromName(std::u16string_view aFieldName) const {
  return GetFieldFromNameFast(LowerAscii(aFieldName));
}

// Expects a name already in lower case. The stored keys contain no capitals A to Z, so a name with
// one finds nothing and gives -1.
int32_t TzdFieldsDescriptor::GetFieldFromNameFast(std::u16string_view aFieldName) const {
  if (!fsdFieldHashList.empty()) {
    const uint32_t bucket = zdHashELFString(aFieldName) % static_cast<uint32_t>(fsdFieldHashList.size());
    for (const TzdFieldDescriptor* field = fsdFieldHashList[bucket]; field != nullptr; field = field->fdSameHashNext) {
      // Returns the stored number, not a loop index, so fdNumber has to equal the position in the
      // list. AddField, Relayout and LoadFromReader keep it so.
      if (field->fdNameLowerCase == aFieldName) return field->fdNumber;
    }
    // ActivateCache enters every field in the hash, so a miss is final and the scan below is not
    // needed. The scan serves when the hash is empty.
    return -1;
  }
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    if (fsdFields[static_cast<size_t>(i)]->fdNameLowerCase == aFieldName) return i;
  }
  return -1;
}

void TzdFieldsDescriptor::GetFields(TzdStringList& aStrings) const {
  aStrings.Clear();
  for (const auto& field : fsdFields) aStrings.AddObject(field->fdName, field.get());
}

// Gives the first match and leaves aField untouched when there is none. CheckValid refuses a
// second field of this type; HasRecRevField follows the same pattern.
bool TzdFieldsDescriptor::HasAutoIncField(TzdFieldDescriptor*& aField) const {
  for (const auto& field : fsdFields) {
    if (field->fdType == zdtAutoInc) {
      aField = field.get();
      return true;
    }
  }
  return false;
}

bool TzdFieldsDescriptor::HasRecRevField(TzdFieldDescriptor*& aField) const {
  for (const auto& field : fsdFields) {
    if (field->fdType == zdtRecRev) {
      aField = field.get();
      return true;
    }
  }
  return false;
}

bool TzdFieldsDescriptor::HasBlobFields(std::vector<int32_t>* aBlobFields) const {
  // Without a vector the search can stop at the first BLOB field. With one, the vector is emptied
  // and every BLOB index is collected in ascending order.
  if (aBlobFields == nullptr) {
    for (const auto& field : fsdFields) {
      if (zdIsBlobType(field->fdType)) return true;
    }
    return false;
  }
  aBlobFields->clear();
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    if (zdIsBlobType(fsdFields[static_cast<size_t>(i)]->fdType)) aBlobFields->push_back(i);
  }
  return !aBlobFields->empty();
}

// Compares the physical layout alone: length and compatible type, position by position. Names,
// units and required flags may differ. After a false result aBlobFields may hold the indexes found
// up to the mismatch.
bool TzdFieldsDescriptor::HasSameFields(const TzdFieldsDescriptor* aSource, std::vector<int32_t>* aBlobFields) const {
  if (aBlobFields != nullptr) aBlobFields->clear();
  if (aSource == nullptr || aSource->GetFieldCount() != GetFieldCount()) return false;
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    const TzdFieldDescriptor* mine = fsdFields[static_cast<size_t>(i)].get();
    const TzdFieldDescriptor* theirs = aSource->fsdFields[static_cast<size_t>(i)].get();
    if (mine->fdLength != theirs->fdLength || !zdFieldTypesCompatible(mine->fdType, theirs->fdType)) return false;
    if (aBlobFields != nullptr && zdIsBlobType(mine->fdType)) aBlobFields->push_back(i);
  }
  return true;
}

int32_t TzdFieldsDescriptor::GetRecordLength() const {
  if (GetCacheActive()) return fsdCachedGetRecordLength;
  // Data rounded up to four, plus one 32-bit word of null bits for each 32 fields begun. With 7
  // data bytes, 3 fields give 8 + 4 = 12 and 33 fields give 8 + 8 = 16. The bitmap of an unrounded
  // version 1 layout fits in this size too, as it starts no later.
  return RoundUp4(fsdLogRecLen) + 4 * ((GetFieldCount() + 31) / 32);
}

// --- record buffers -----------------------------------------------------------------

void TzdFieldsDescriptor::InitRecord(void* aData) const {
  if (aData == nullptr || fsdFields.empty()) return;
  std::memset(aData, 0, static_cast<size_t>(GetRecordLength()));
  // A new record has every field null. Whole bytes are set, so with 10 fields two bytes become
  // 0xFF and the 6 spare bits are set as well. The buffer must hold GetRecordLength bytes.
  std::memset(Bytes(aData) + fsdLogRecLenAlign, 0xFF, static_cast<size_t>((GetFieldCount() + 7) / 8));
}

bool TzdFieldsDescriptor::IsRecordFieldNullFast(int32_t aField, const void* aData) const {
  // Byte aField / 8 and bit aField % 8, a set bit meaning null: field 10 is byte 1, mask 4.
  // Neither index nor pointer is checked, so callers do that first.
  return (Bytes(aData)[fsdLogRecLenAlign + aField / 8] & (1u << (aField % 8))) != 0;
}

bool TzdFieldsDescriptor::IsRecordFieldNull(int32_t aField, const void* aData) const {
  CheckIndex(aField);
  // A missing record counts as one with all its fields null, though the index must still be valid.
  return aData == nullptr || IsRecordFieldNullFast(aField, aData);
}

void TzdFieldsDescriptor::GetRecordField(int32_t aField, const void* aData, bool& aIsNull, void* aValue) const {
  CheckIndex(aField);
  aIsNull = aData == nullptr || IsRecordFieldNullFast(aField, aData);
  // aValue may be nil to ask just for the null state. For a null field the caller's buffer is left
  // as it was.
  if (!aIsNull && aValue != nullptr) {
    const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aField)].get();
    std::memcpy(aValue, Bytes(aData) + field->fdOffset, static_cast<size_t>(field->fdLength));
  }
}

void TzdFieldsDescriptor::SetRecordField(int32_t aField, void* aData, const void* aValue) const {
  // SetRecordFieldNull does its own index check, so this path needs none. Otherwise aValue must
  // offer fdLength bytes, which are copied without conversion.
  if (aValue == nullptr) {
    SetRecordFieldNull(aField, aData, true);
    return;
  }
  CheckIndex(aField);
  const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aField)].get();
  Bytes(aData)[fsdLogRecLenAlign + aField / 8] &= static_cast<uint8_t>(~(1u << (aField % 8)));
  std::memcpy(Bytes(aData) + field->fdOffset, aValue, static_cast<size_t>(field->fdLength));
}

void TzdFieldsDescriptor::SetRecordFieldNull(int32_t aField, void* aData, bool aIsNull) const {
  CheckIndex(aField);
  uint8_t& bits = Bytes(aData)[fsdLogRecLenAlign + aField / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (aField % 8));
  if (aIsNull) {
    const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aField)].get();
    bits |= mask;
    // Turning a field null also wipes its bytes, so nothing of the old value stays in the record.
    // Clearing the null state leaves the bytes alone.
    std::memset(Bytes(aData) + field->fdOffset, 0, static_cast<size_t>(field->fdLength));
  } else {
    bits &= static_cast<uint8_t>(~mask);
  }
}

TzdVariant TzdFieldsDescriptor::fsdGetFieldByIndexAsVariant(const void* aRecordBuffer, int32_t aIndex) const {
  // This call also checks the index and handles a nil record, which the direct access below
  // depends on.
  if (IsRecordFieldNull(aIndex, aRecordBuffer)) return TzdVariant::Null();
  const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aIndex)].get();
  return field->fdGetBufferAsVariant(static_cast<const uint8_t*>(aRecordBuffer) + field->fdOffset);
}

TzdVariant TzdFieldsDescriptor::fsdGetFieldByNameAsVariant(const void* aRecordBuffer, std::u16string_view aName) const {
  return fsdGetFieldByIndexAsVariant(aRecordBuffer, GetFieldFromName(aName));
}

void TzdFieldsDescriptor::fsdSetFieldByIndexAsVariant(void* aRecordBuffer, int32_t aIndex,
                                                      const TzdVariant& aValue) const {
  if (zdVarIsEmptyOrNull(aValue)) {
    SetRecordFieldNull(aIndex, aRecordBuffer, true);
    return;
  }
  // Checks the index before fsdFields is accessed directly and marks the field as holding a value.
  // Conversion does not touch the bitmap.
  SetRecordFieldNull(aIndex, aRecordBuffer, false);
  const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aIndex)].get();
  field->fdSetBufferAsVariant(Bytes(aRecordBuffer) + field->fdOffset, aValue);
}

void TzdFieldsDescriptor::fsdSetFieldByNameAsVariant(void* aRecordBuffer, std::u16string_view aName,
                                                     const TzdVariant& aValue) const {
  fsdSetFieldByIndexAsVariant(aRecordBuffer, GetFieldFromName(aName), aValue);
}

std::u16string TzdFieldsDescriptor::RecordBufferToString(const void* aRecordBuffer) const {
  std::u16string text;
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    const TzdVariant value = fsdGetFieldByIndexAsVariant(aRecordBuffer, i);
    text += fsdFields[static_cast<size_t>(i)]->fdName + u": ";
    // Null fields print as <?>, and a nil record therefore gives that mark for each field.
    text += value.IsNull() ? u"<?>" : zdVarBytesToString(value);
    text += u"\r\n";
  }
  return text;
}

// Returns a pointer into the record, valid as long as the buffer is. A bad index gives nil instead
// of an error, the same answer as for a null field.
const void* TzdFieldsDescriptor::GetRecordFieldForFilter(int32_t aField, const void* aData) const {
  if (aData == nullptr || aField < 0 || aField >= GetFieldCount() || IsRecordFieldNullFast(aField, aData)) {
    return nullptr;
  }
  return Bytes(aData) + fsdFields[static_cast<size_t>(aField)]->fdOffset;
}

bool TzdFieldsDescriptor::GetRecordFieldForFilter(int32_t aField, const void* aData, TzdFieldType& aType,
                                                  int32_t& aSize, const void*& aValue) const {
  if (aField < 0 || aField >= GetFieldCount()) return false;
  const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aField)].get();
  // Type and size are filled in even when the value is null and the result is false. The outputs
  // stay unset only for a bad index.
  aType = field->fdType;
  aSize = field->fdLength;
  aValue = GetRecordFieldForFilter(aField, aData);
  return aValue != nullptr;
}

// Reports null in aIsNull and returns true for it, unlike the shorter form above. The name
// argument is ignored, aSize starts as units rather than bytes of length, and aValue points at the
// field even when it is null.
bool TzdFieldsDescriptor::GetFieldForFilter(int32_t aField, std::u16string_view, const void* aData,
                                            TzdFieldType& aType, int32_t& aSize, bool& aIsNull, const void*& aValue,
                                            uint32_t& aCodePage) const {
  if (aField < 0 || aField >= GetFieldCount()) return false;
  const TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(aField)].get();
  aIsNull = aData == nullptr || IsRecordFieldNullFast(aField, aData);
  aType = field->fdType;
  aSize = field->fdUnits;
  aValue = aData != nullptr ? Bytes(aData) + field->fdOffset : nullptr;
  aCodePage = field->GetUsedStorageCodePage();
  if (field->fdType == zdtShortString && aValue != nullptr) {
    // The stored length byte, never beyond the field whatever the record holds.
    const int32_t stored = *Bytes(aValue);
    // With 10 units, a stored length of 5 gives 5 and one of 200 gives 10. The value pointer then
    // steps over the length byte to the first character.
    aSize = stored < field->fdUnits ? stored : field->fdUnits;
    aValue = Bytes(aValue) + 1;
  }
  return true;
}

IzdFieldDescriptor* TzdFieldsDescriptor::GetFieldDescriptorIntf(int32_t aField) const {
  if (aField < 0 || aField >= GetFieldCount()) return nullptr;
  return fsdFields[static_cast<size_t>(aField)].get();
}

// --- caching -----------------------------------------------------------------------

void TzdFieldsDescriptor::ActivateCache() {
  if (GetCacheActive()) return;
  // Must come before the base class turns the cache on, because GetRecordLength then returns this
  // very member instead of computing it.
  fsdCachedGetRecordLength = GetRecordLength();
  TzdDictionaryItem::ActivateCache();
  fsdFieldHashList.assign(fsdFields.size(), nullptr);
  // Without fields there are no buckets, and the modulo below would divide by zero.
  if (fsdFieldHashList.empty()) return;
  for (const auto& field : fsdFields) {
    const uint32_t bucket =
        zdHashELFString(field->fdNameLowerCase) % static_cast<uint32_t>(fsdFieldHashList.size());
    // Fields with the same bucket are chained through their own fdSameHashNext, the newest at the
    // head. The hash and modulo must be the same as in GetFieldFromNameFast.
    field->fdSameHashNext = fsdFieldHashList[bucket];
    fsdFieldHashList[bucket] = field.get();
  }
}

void TzdFieldsDescriptor::DeactivateCache() {
  // With the hash empty, name lookups fall back to the scan. The chain links are cleared too, so
  // no field keeps a pointer to a neighbour that may later be removed.
  fsdFieldHashList.clear();
  for (const auto& field : fsdFields) field->fdSameHashNext = nullptr;
  TzdDictionaryItem::DeactivateCache();
}

// --- stream, validity, equality -------------------------------------------------------

void TzdFieldsDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Refused as a whole and before the first write, so an older peer never gets half a list.
  if (aClientVersion < kPeerWithFields) throw EzdFieldsDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kFieldsBodyVersion);
  aWriter.WriteInteger(GetFieldCount());
  for (const auto& field : fsdFields) {
    // The constructor's arguments come before the field's body, in the order LoadFromReader takes
    // them. The type is written by name, so the stream does not depend on the numbering of the
    // enum.
    aWriter.WriteString(field->ClassName());
    aWriter.WriteString(field->fdName);
    aWriter.WriteString(field->fdDesc);
    aWriter.WriteString(zdFieldTypeNames(field->fdType).EnumName);
    aWriter.WriteInteger(field->fdUnits);
    aWriter.WriteInteger(field->fdDecPl);
    aWriter.WriteBoolean(field->fdRequired);
    field->SaveToWriter(aWriter, aClientVersion);
  }
  // Both lengths could be worked out again from the fields; storing them lets the reader compare
  // its own layout with the writer's.
  aWriter.WriteInteger(fsdLogRecLen);
  aWriter.WriteInteger(fsdLogRecLenAlign);
  aWriter.WriteBoolean(fsdValidations != nullptr);
  if (fsdValidations) {
    aWriter.WriteString(fsdValidations->ClassName());
    fsdValidations->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdFieldsDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdFieldsDescriptorException(15498);
  const int32_t count = aReader.ReadInteger();
  // The count is examined before the present fields are dropped and before any loop runs on it.
  zdCheckStoredCount<EzdFieldsDescriptorException>(count, aReader);
  FreeAll(false);
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string className = aReader.ReadString();
    const auto& fieldClass = FindClassOrFail<TzdFieldDescriptorClassInfo, EzdFieldsDescriptorException>(
        TzdFieldDescriptor::ClassInfo(), className, u"FieldDescriptor");
    const std::u16string name = aReader.ReadString();
    const std::u16string desc = aReader.ReadString();
    TzdFieldType type = zdtBoolean;
    if (!zdFieldTypeFromEnumName(aReader.ReadString(), type)) throw EzdFieldsDescriptorException(15498);
    const int32_t units = aReader.ReadInteger();
    const int32_t decPl = aReader.ReadInteger();
    const bool required = aReader.ReadBoolean();
    TzdItemPtr<TzdFieldDescriptor> field(fieldClass.CreateField(this, name, desc, type, units, decPl, required));
    field->fdNumber = i;
    // The field joins the list, number included, before its body is read, so it can already be
    // reached by index while its default and validations load.
    fsdFields.push_back(std::move(field));
    fsdFields.back()->LoadFromReader(aReader);
  }
  fsdLogRecLen = aReader.ReadInteger();
  fsdLogRecLenAlign = aReader.ReadInteger();
  if (version == 2 && aReader.ReadBoolean()) {
    // Only table rules: a field rule here would have no field to check.
    const auto& listClass = StoredValidationsClass<TzdFieldsValidationsDescriptor, EzdFieldsDescriptorException>(
        aReader.ReadString());
    fsdValidations = NewValidations<TzdFieldsValidationsDescriptor>(&listClass, this);
    fsdValidations->LoadFromReader(aReader);
  }
  // Offsets and lengths were taken from the stream as they stood. Nothing may use them on a record
  // until this has passed.
  CheckLoadedLayout();
}

void TzdFieldsDescriptor::LoadLegacyLayout(int32_t aLogRecLen, int32_t aLogRecLenAlign) {
  // The fields must already be in the list with their offsets and lengths; this adds the totals
  // and applies the same check as a normal load.
  fsdLogRecLen = aLogRecLen;
  fsdLogRecLenAlign = aLogRecLenAlign;
  CheckLoadedLayout();
}

void TzdFieldsDescriptor::CheckLoadedLayout() const {
  // Record readers trust offsets and lengths: a stored layout must be the
  // one the field types give. Names are unique, so that a lookup answers
  // the same field with or without the name hash.
  int64_t offset = 0;
  std::set<std::u16string> names;
  for (const auto& field : fsdFields) {
    if (!names.insert(field->fdNameLowerCase).second) throw EzdFieldsDescriptorException(15498);
    // The type rules work on copies and start from a length of 0, so the stored length has no part
    // in the comparison.
    TzdFieldType type = field->fdType;
    int32_t units = field->fdUnits, decPl = field->fdDecPl, length = 0;
    bool required = field->fdRequired;
    field->SetupField(type, units, decPl, required, length);
    if (field->fdOffset != offset || field->fdLength != length || length < 0) {
      throw EzdFieldsDescriptorException(15498);
    }
    // The sum is 64-bit and is tested after each field, so large lengths cannot wrap around to a
    // value that looks right.
    offset += length;
    if (offset > kzdMaxRecordLength) throw EzdFieldsDescriptorException(15498);
  }
  // Both alignments are accepted whatever the dictionary's version: 7 data bytes may go with 7 or
  // with 8.
  if (fsdLogRecLen != offset ||
      (fsdLogRecLenAlign != fsdLogRecLen && fsdLogRecLenAlign != RoundUp4(fsdLogRecLen))) {
    throw EzdFieldsDescriptorException(15498);
  }
}

void TzdFieldsDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (fsdFields.empty()) throw EzdFieldsDescriptorException(10003, u"FieldsDescriptor requires a minimum of one field");
  int32_t offset = 0;
  bool autoInc = false, recRev = false;
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    TzdFieldDescriptor* field = fsdFields[static_cast<size_t>(i)].get();
    if (field->fdOffset != offset) {
      throw EzdFieldsDescriptorException(10003, u"fdOffset is wrong for field %d (%s). Expected %d found %d.",
                                         {i, field->fdName, offset, field->fdOffset});
    }
    // Each field is compared with those before it, so every pair is seen once. Lower-case names
    // are used, as in the lookups.
    for (int32_t j = 0; j < i; ++j) {
      if (fsdFields[static_cast<size_t>(j)]->fdNameLowerCase == field->fdNameLowerCase) {
        throw EzdFieldsDescriptorException(10009, u"Duplicated field name: %s", {field->fdName});
      }
    }
    // Set before the field's own check, so that its messages name the right position.
    field->fdNumber = i;
    field->CheckValid(aForBuild);
    if (field->fdType == zdtAutoInc) {
      if (autoInc) throw EzdFieldsDescriptorException(15501, u"Duplicated autoinc field");
      autoInc = true;
    }
    if (field->fdType == zdtRecRev) {
      if (recRev) throw EzdFieldsDescriptorException(15506, u"Duplicated RecRev field");
      recRev = true;
    }
    // Added after the field's CheckValid, which has shown that the length fits the type. The next
    // offset is therefore tested against a confirmed value.
    offset += field->fdLength;
  }
  // The table's rules come last, when every field they could refer to has passed.
  if (fsdValidations) fsdValidations->CheckValid(aForBuild);
}

bool TzdFieldsDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFieldsDescriptor*>(aItem);
  // The counts are compared first, so the loop below can index both lists alike. Order matters:
  // the same fields in another order are not equal.
  if (other == nullptr || GetFieldCount() != other->GetFieldCount() || fsdLogRecLen != other->fsdLogRecLen ||
      fsdLogRecLenAlign != other->fsdLogRecLenAlign ||
      !SameItems(fsdValidations.get(), other->fsdValidations.get())) {
    return false;
  }
  for (int32_t i = 0; i < GetFieldCount(); ++i) {
    if (!fsdFields[static_cast<size_t>(i)]->IsEqual(other->fsdFields[static_cast<size_t>(i)].get())) return false;
  }
  return true;
}
