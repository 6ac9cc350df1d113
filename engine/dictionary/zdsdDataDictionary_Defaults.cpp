/*
 * Implements the default-value descriptors: which field types each kind accepts, when and where a
 * default applies, and how this travels through the dictionary stream. Construction turns away
 * BLOB fields, while CheckValid tests the narrower choice of each kind through the virtual
 * UnsupportedFieldTypes. The constant also holds raw bytes and a record of the format they are in;
 * reading, setting, saving and first activating the cache go through SyncWithField, which brings
 * both into line with the field. Saving and loading must keep the same order, base body first.
 * Errors raised here go through RaiseError, whose virtual ThrowError picks the exception class.
 */
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"

#include <algorithm>

#include "engine/dictionary/zdsdVariantConverter.h"

namespace {

// Peers from this version on receive the settings of a default.
constexpr int32_t kPeerWithDefaultSettings = 20000;
constexpr char16_t kBaseBodyIdent[] = u"BDVD";
constexpr int32_t kBaseBodyVersion = 1;
constexpr int32_t kConstBodyVersion = 1;

// Lets a kind name what it accepts: AllBut({zdtGuid}) has every type's bit set except that of
// zdtGuid. A field type added later is therefore refused until it is listed.
constexpr TzdFieldTypeSet AllBut(std::initializer_list<TzdFieldType> aTypes) {
  TzdFieldTypeSet set = kzdAllFieldTypes;
  for (TzdFieldType type : aTypes) set &= ~zdFieldTypeBit(type);
  return set;
}

template <class E>
[[noreturn]] void Raise(int64_t aErrorCode, std::u16string_view aMessage, TzdFormatArgs aArgs) {
  if (aMessage.empty()) throw E(aErrorCode);
  if (aArgs.size() == 0) throw E(aErrorCode, aMessage);
  throw E(aErrorCode, aMessage, aArgs);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseDefaultValueDescriptor

TzdStringList** TzdBaseDefaultValueDescriptor::GetList() {
  // Starts as a null pointer without any run-time initialisation, so other units may ask for its
  // address during their own static initialisation, in any order.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseDefaultValueDescriptor::TzdBaseDefaultValueDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

// Only the BLOB types are refused this early. A GUID default on a date field can be constructed
// and fails later, in CheckValid.
void TzdBaseDefaultValueDescriptor::AfterConstruction() {
  TzdDictionaryItem::AfterConstruction();
  const TzdFieldType type = GetField()->GetFieldType();
  if ((kzdBlobFieldTypes & zdFieldTypeBit(type)) != 0) RaiseUnsupported(type);
}

void TzdBaseDefaultValueDescriptor::SetApplyAt(TzdApplyAtSet aValue) {
  CheckReadOnly();
  // Bits other than aaServer (1) and aaClient (2) are dropped, so 7 is stored as 3. Zero is
  // accepted and means neither side.
  bdvApplyAt = aValue & kzdApplyAtBoth;
}

void TzdBaseDefaultValueDescriptor::SetApplyOnInsert(bool aValue) {
  CheckReadOnly();
  bdvApplyOnInsert = aValue;
}

void TzdBaseDefaultValueDescriptor::SetApplyOnModify(bool aValue) {
  CheckReadOnly();
  bdvApplyOnModify = aValue;
}

void TzdBaseDefaultValueDescriptor::SetOverwriteNonNull(bool aValue) {
  CheckReadOnly();
  bdvOverwriteNonNull = aValue;
}

TzdFieldDescriptor* TzdBaseDefaultValueDescriptor::GetField() const {
  auto* self = const_cast<TzdBaseDefaultValueDescriptor*>(this);
  return static_cast<TzdFieldDescriptor*>(self->GetRelatedDescriptorOfType(TzdFieldDescriptor::ClassInfo()));
}

// Must agree with the member initialisers in the class and with the values LoadFromReader sets
// when a body has no settings; otherwise a default saved for an old peer would come back changed.
bool TzdBaseDefaultValueDescriptor::HasCreationSettings() const {
  return bdvApplyAt == kzdApplyAtBoth && bdvApplyOnInsert && !bdvApplyOnModify && !bdvOverwriteNonNull;
}

void TzdBaseDefaultValueDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Refused before anything is written.
  if (aClientVersion < kPeerWithDefaultSettings && !HasCreationSettings()) RaiseError(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // An old peer gets no marker at all. LoadFromReader recognises such a body by the missing Ident.
  if (aClientVersion < kPeerWithDefaultSettings) return;
  aWriter.WriteIdent(kBaseBodyIdent);
  aWriter.WriteInteger(kBaseBodyVersion);
  aWriter.WriteBoolean(bdvApplyOnInsert);
  aWriter.WriteBoolean(bdvApplyOnModify);
  aWriter.WriteBoolean(bdvOverwriteNonNull);
  aWriter.WriteBoolean((bdvApplyAt & zdApplyAtSet(aaServer)) != 0);
  aWriter.WriteBoolean((bdvApplyAt & zdApplyAtSet(aaClient)) != 0);
}

void TzdBaseDefaultValueDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  // Peeks without consuming, because the next value may belong to the derived body, such as the
  // Integer that opens the constant's part. A derived body must therefore not begin with an Ident,
  // or it would be taken for the settings.
  if (aReader.NextValue() != vaIdent) {
    // A body written for an old peer: the settings it could not carry.
    bdvApplyAt = kzdApplyAtBoth;
    bdvApplyOnInsert = true;
    bdvApplyOnModify = false;
    bdvOverwriteNonNull = false;
    return;
  }
  // The left operand is evaluated first, so the Ident is read before the version, as they were
  // written.
  if (aReader.ReadIdent() != kBaseBodyIdent || aReader.ReadInteger() != kBaseBodyVersion) RaiseError(15498);
  bdvApplyOnInsert = aReader.ReadBoolean();
  bdvApplyOnModify = aReader.ReadBoolean();
  bdvOverwriteNonNull = aReader.ReadBoolean();
  TzdApplyAtSet applyAt = 0;
  if (aReader.ReadBoolean()) applyAt |= zdApplyAtSet(aaServer);
  if (aReader.ReadBoolean()) applyAt |= zdApplyAtSet(aaClient);
  bdvApplyAt = applyAt;
}

void TzdBaseDefaultValueDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  const TzdFieldType type = GetField()->GetFieldType();
  if ((UnsupportedFieldTypes() & zdFieldTypeBit(type)) != 0) RaiseUnsupported(type);
}

// The cached engine class is left out: it is a lookup result, not part of the definition.
bool TzdBaseDefaultValueDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseDefaultValueDescriptor*>(aItem);
  return other != nullptr && bdvApplyOnInsert == other->bdvApplyOnInsert &&
         bdvApplyOnModify == other->bdvApplyOnModify && bdvOverwriteNonNull == other->bdvOverwriteNonNull &&
         bdvApplyAt == other->bdvApplyAt;
}

void TzdBaseDefaultValueDescriptor::ThrowError(int64_t aErrorCode, std::u16string_view aMessage,
                                               TzdFormatArgs aArgs) const {
  Raise<EzdBaseDefaultValueDescriptorException>(aErrorCode, aMessage, aArgs);
}

void TzdBaseDefaultValueDescriptor::RaiseError(int64_t aErrorCode, std::u16string_view aMessage,
                                               TzdFormatArgs aArgs) const {
  ThrowError(aErrorCode, aMessage, aArgs);
  // Reached only if an override of ThrowError returns; it keeps the [[noreturn]] promise in that
  // case.
  Raise<EzdBaseDefaultValueDescriptorException>(aErrorCode, aMessage, aArgs);
}

void TzdBaseDefaultValueDescriptor::RaiseUnsupported(TzdFieldType aType) const {
  RaiseError(10001, u"\"%s\" is not supported for field type \"%s\"",
             {ClassName(), zdFieldTypeNames(aType).EnumName});
}

// ---------------------------------------------------------------------------
// TzdConstDefaultValueDescriptor

TzdConstDefaultValueDescriptor::TzdConstDefaultValueDescriptor(TzdPersistent* aParent)
    : TzdBaseDefaultValueDescriptor(aParent) {}

void TzdConstDefaultValueDescriptor::AfterConstruction() {
  TzdBaseDefaultValueDescriptor::AfterConstruction();
  const TzdFieldDescriptor* field = GetField();
  RecordFieldFormat(*field);
  cdvDefaultValue.assign(static_cast<size_t>(field->GetLength()), 0);
}

// Clearing cdvFormatFromStream ends the state in which the record is not yet known to describe
// loaded bytes. The code page is narrowed to 16 bits here and in SameFormat alike, so that the two
// compare equal.
void TzdConstDefaultValueDescriptor::RecordFieldFormat(const TzdFieldDescriptor& aField) {
  cdvFieldType = aField.GetFieldType();
  cdvFieldCodePage = static_cast<uint16_t>(aField.GetUsedStorageCodePage());
  cdvFieldUnits = aField.GetUnits();
  cdvFieldDecPl = aField.GetDecPl();
  cdvFieldLength = aField.GetLength();
  cdvFormatFromStream = false;
}

bool TzdConstDefaultValueDescriptor::SameFormat(const TzdFieldDescriptor& aField) const {
  return cdvFieldType == aField.GetFieldType() &&
         cdvFieldCodePage == static_cast<uint16_t>(aField.GetUsedStorageCodePage()) &&
         cdvFieldUnits == aField.GetUnits() && cdvFieldDecPl == aField.GetDecPl() &&
         cdvFieldLength == aField.GetLength();
}

void TzdConstDefaultValueDescriptor::SyncWithField(bool aConvert) {
  const TzdFieldDescriptor& field = *GetField();
  // Loaded bytes are taken to be in the field's present format, so normally only the record is
  // renewed. If 10 bytes were loaded and the field is now 20 long, the length of -1 makes
  // SameFormat fail, and the 10 bytes are converted using the field's own type and code page.
  if (cdvFormatFromStream) {
    RecordFieldFormat(field);
    if (cdvDefaultValue.size() == static_cast<size_t>(field.GetLength())) return;
    cdvFieldLength = -1;  // bytes of another length: convert below
  }
  if (SameFormat(field)) return;
  // The old bytes and format are set aside before both are overwritten. The conversion uses
  // old.size() for the length, since cdvFieldLength may be -1.
  const std::vector<uint8_t> old = std::move(cdvDefaultValue);
  const TzdFieldType oldType = cdvFieldType;
  const uint16_t oldCodePage = cdvFieldCodePage;
  const int32_t oldUnits = cdvFieldUnits, oldDecPl = cdvFieldDecPl;
  cdvDefaultValue.assign(static_cast<size_t>(field.GetLength()), 0);
  RecordFieldFormat(field);
  if (!aConvert) return;
  try {
    TzdVariant value;
    zdFieldBufferToVariant(oldType, oldCodePage, oldUnits, value, static_cast<int32_t>(old.size()), old.data(),
                           oldDecPl);
    // An empty or null result leaves the zero bytes assigned above.
    if (!zdVarIsEmptyOrNull(value)) {
      zdVariantToFieldBuffer(field.GetFieldType(), field.GetUsedStorageCodePage(), field.GetUnits(),
                             field.GetLength(), cdvDefaultValue.data(), value, field.GetDecPl());
    }
  } catch (...) {
    // The conversion may have written part of the value. The new format is already recorded, so
    // after this error the value stays zero bytes and a later call finds nothing to convert.
    cdvDefaultValue.assign(static_cast<size_t>(field.GetLength()), 0);
    RaiseError(10002, u"Invalid field transformation.");
  }
}

// Not const, because the first read after a field change rewrites the stored bytes; a failed
// conversion raises 10002 from here.
TzdVariant TzdConstDefaultValueDescriptor::GetAsVariant() {
  SyncWithField(true);
  const TzdFieldDescriptor& field = *GetField();
  TzdVariant value;
  zdFieldBufferToVariant(field.GetFieldType(), field.GetUsedStorageCodePage(), field.GetUnits(), value,
                         static_cast<int32_t>(cdvDefaultValue.size()), cdvDefaultValue.data(), field.GetDecPl());
  return value;
}

void TzdConstDefaultValueDescriptor::SetAsVariant(const TzdVariant& aValue) {
  CheckReadOnly();
  // The old value is about to be replaced, so only the buffer's length and the recorded format are
  // brought up to date. Converting it could fail for no gain.
  SyncWithField(false);
  std::fill(cdvDefaultValue.begin(), cdvDefaultValue.end(), 0);
  if (zdVarIsEmptyOrNull(aValue)) return;
  const TzdFieldDescriptor& field = *GetField();
  try {
    zdVariantToFieldBuffer(field.GetFieldType(), field.GetUsedStorageCodePage(), field.GetUnits(),
                           static_cast<int32_t>(cdvDefaultValue.size()), cdvDefaultValue.data(), aValue,
                           field.GetDecPl());
  } catch (...) {
    std::fill(cdvDefaultValue.begin(), cdvDefaultValue.end(), 0);
    throw;
  }
}

// Once the cache is active the bytes may be in shared use, so a repeated call leaves them alone. A
// failed conversion raises before the base call, and the cache is then not activated by this call.
void TzdConstDefaultValueDescriptor::ActivateCache() {
  // The server's engine copies the bytes as they are: they must be in the
  // field's present format before the dictionary is shared.
  if (!GetCacheActive()) SyncWithField(true);
  TzdBaseDefaultValueDescriptor::ActivateCache();
}

void TzdConstDefaultValueDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseDefaultValueDescriptor::SaveToWriter(aWriter, aClientVersion);
  // The bytes always go out in the field's present format.
  const_cast<TzdConstDefaultValueDescriptor*>(this)->SyncWithField(true);
  aWriter.WriteInteger(kConstBodyVersion);
  // No length is written: the reader takes as many bytes as its own value holds, so it must know
  // the field's length beforehand.
  aWriter.Write(cdvDefaultValue.data(), static_cast<int32_t>(cdvDefaultValue.size()));
}

void TzdConstDefaultValueDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseDefaultValueDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kConstBodyVersion) RaiseError(15498);
  // A body too short for the value is refused before any byte is copied.
  if (static_cast<int64_t>(cdvDefaultValue.size()) > aReader.BytesLeft()) RaiseError(15498);
  aReader.Read(cdvDefaultValue.data(), static_cast<int32_t>(cdvDefaultValue.size()));
  // Set only after a complete read. Until the next SyncWithField, the recorded format is still the
  // one from before loading.
  cdvFormatFromStream = true;
}

void TzdConstDefaultValueDescriptor::CheckValid(bool aForBuild) {
  TzdBaseDefaultValueDescriptor::CheckValid(aForBuild);
  const TzdFieldDescriptor& field = *GetField();
  // A length mismatch counts only when no conversion is due. If a field grew from 10 to 20 after
  // its default was set, the formats differ and the 10 bytes pass, as SyncWithField will convert
  // them; 10 bytes loaded from a stream for a field of 20 raise 10004.
  const bool inFieldFormat = cdvFormatFromStream || SameFormat(field);
  if (inFieldFormat && cdvDefaultValue.size() != static_cast<size_t>(field.GetLength())) {
    RaiseError(10004, u"The default value of field \"%s\" holds %d bytes for a field of %d",
               {field.GetName(), static_cast<int64_t>(cdvDefaultValue.size()), field.GetLength()});
  }
}

// Compares the bytes as they stand, without SyncWithField, so a value still awaiting conversion is
// compared in its old format.
bool TzdConstDefaultValueDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseDefaultValueDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdConstDefaultValueDescriptor*>(aItem);
  return other != nullptr && cdvDefaultValue == other->cdvDefaultValue;
}

// Errors detected in the base class's methods, such as 12039 while saving, also surface as the
// constant's exception class.
void TzdConstDefaultValueDescriptor::ThrowError(int64_t aErrorCode, std::u16string_view aMessage,
                                                TzdFormatArgs aArgs) const {
  Raise<EzdConstDefaultValueDescriptorException>(aErrorCode, aMessage, aArgs);
}

// ---------------------------------------------------------------------------
// The other kinds

TzdFieldTypeSet TzdCurrentDateTimeDefaultValueDescriptor::UnsupportedFieldTypes() const {
  // zdtInterval is not listed and so stays refused.
  return AllBut({zdtDate, zdtTime, zdtDateTime});
}

TzdFieldTypeSet TzdCurrentUserDefaultValueDescriptor::UnsupportedFieldTypes() const {
  return AllBut({zdtShortString, zdtNullString, zdtWideString});
}

TzdFieldTypeSet TzdAutoGuidDefaultValueDescriptor::UnsupportedFieldTypes() const { return AllBut({zdtGuid}); }

// Lists the refused types instead of using AllBut, so a field type added later is accepted here
// unless it is named or belongs to kzdBlobFieldTypes.
TzdFieldTypeSet TzdEmptyDefaultValueDescriptor::UnsupportedFieldTypes() const {
  // Every BLOB type, the wide memo included: zero bytes are no BLOB value.
  return zdFieldTypeBit(zdtDate) | zdFieldTypeBit(zdtTime) | zdFieldTypeBit(zdtDateTime) |
         zdFieldTypeBit(zdtInterval) | kzdBlobFieldTypes;
}
