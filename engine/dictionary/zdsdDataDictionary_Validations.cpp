/*
 * Implements the validation rules of a field or a table, namely a minimum/maximum range, a
 * no-change rule and an SQL check, and the lists that own them. A list makes each rule through its
 * class object, on request or from a stream, and becomes its parent; a rule finds its field by
 * climbing from there, so it must be attached before its bounds are set, read or loaded. Each
 * class level writes its base's body, then a layout number 1, then its own data, and loading
 * follows the same order. Loading does not look for duplicate names, which CheckValid does, and
 * CheckValid can also change a rule by adding a missing key field.
 */
#include "engine/dictionary/zdsdDataDictionary_Validations.h"

#include <algorithm>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdVariantConverter.h"

namespace {

// Lowest peer version that can be sent validations: 20000 passes, 19999 fails with 12039.
constexpr int32_t kPeerWithValidations = 20000;

// Used for both lookup and duplicate checks, so "Range" and "RANGE" count as one name everywhere
// in a list.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// Both absent, or both present and equal.
bool SameKeyField(const TzdKeyFieldDescriptor* a, const TzdKeyFieldDescriptor* b) {
  // With at least one pointer null, comparing the pointers is true just when both are null, so
  // IsEqual below runs on two existing key fields.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// A key field of aClass (nil: TzdKeyFieldDescriptor) standing for the field
// that owns the rule aParent.
TzdItemPtr<TzdKeyFieldDescriptor> NewKeyField(const TzdKeyFieldDescriptorClassInfo* aClass,
                                              TzdDictionaryItem* aParent) {
  const TzdKeyFieldDescriptorClassInfo& keyFieldClass =
      aClass != nullptr ? *aClass : TzdKeyFieldDescriptor::ClassInfo();
  // The rule, not the field, becomes the parent, and the caller owns the result from the start.
  return TzdItemPtr<TzdKeyFieldDescriptor>(keyFieldClass.CreateKeyField(aParent, kzdOwnerFieldNumber));
}

// Writes a presence flag, then the class name ahead of the body, because LoadKeyField must create
// an object of the right class before it can read the body.
void SaveKeyField(TzdWriter& aWriter, const TzdKeyFieldDescriptor* aKeyField, int32_t aClientVersion) {
  aWriter.WriteBoolean(aKeyField != nullptr);
  if (aKeyField != nullptr) {
    aWriter.WriteString(aKeyField->ClassName());
    aKeyField->SaveToWriter(aWriter, aClientVersion);
  }
}

// E is the exception class of the calling rule, so an unknown key field class is reported as that
// rule's error. The old key field goes first, so a stored flag of false leaves the rule without
// one.
template <class E>
void LoadKeyField(TzdReader& aReader, TzdItemPtr<TzdKeyFieldDescriptor>& aKeyField, TzdDictionaryItem* aParent) {
  aKeyField.reset();
  if (!aReader.ReadBoolean()) return;
  const std::u16string className = aReader.ReadString();
  // The cast gives null both for a null lookup result and for a class outside the key field
  // family, so the one test below turns either case into 15499.
  const auto* keyFieldClass =
      dynamic_cast<const TzdKeyFieldDescriptorClassInfo*>(TzdKeyFieldDescriptor::ClassInfo().FindDescriptorClass(className));
  if (keyFieldClass == nullptr) throw E(15499, u"%s class is not supported: %s", {u"KeyFieldDescriptor", className});
  aKeyField = NewKeyField(keyFieldClass, aParent);
  aKeyField->LoadFromReader(aReader);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseFieldValidationDescriptor

TzdStringList** TzdBaseFieldValidationDescriptor::GetList() {
  // A single pointer shared by the whole family. It starts as null without any run-time
  // initialization, and its address is returned so that the caller can install the list itself.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseFieldValidationDescriptor::TzdBaseFieldValidationDescriptor(TzdPersistent* aParent,
                                                                   const std::u16string& aName)
    : TzdDictionaryItem(aParent), bvdName(aName) {
  // Throwing from the constructor means that no rule object with a refused name comes into being,
  // whether it was asked for by AddValidation or by a stream.
  if (zdCheckValidName(aName, 10068, false, true) != 0) throw EzdBaseFieldValidationDescriptorException(10068);
}

void TzdBaseFieldValidationDescriptor::SetApplyAt(TzdApplyAtSet aValue) {
  CheckReadOnly();
  // Bits other than server and client are dropped, so the stored set holds nothing that
  // SaveToWriter would fail to write.
  bvdApplyAt = aValue & kzdApplyAtBoth;
}

// The direct parent is normally the validations list, so the search climbs past it to the field.
// The callers here dereference the result, which makes a field above the rule a precondition.
TzdFieldDescriptor* TzdBaseFieldValidationDescriptor::GetOwningField() const {
  return GetParentOfType<TzdFieldDescriptor>();
}

// Tests the bit of the field's type in the mask that the concrete rule answers from
// UnsupportedFieldTypes. E lets each rule raise its own exception class, and the message carries
// the concrete class name.
template <class E>
void TzdBaseFieldValidationDescriptor::CheckOwningFieldType() const {
  const TzdFieldType type = GetOwningField()->GetFieldType();
  if ((UnsupportedFieldTypes() & zdFieldTypeBit(type)) != 0) {
    throw E(10001, u"\"%s\" is not supported for field type \"%s\"",
            {ClassName(), std::u16string(zdFieldTypeNames(type).EnumName)});
  }
}

void TzdBaseFieldValidationDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Tested before the base body is written, so a refused peer gets no part of the rule. Derived
  // rules call this method first and depend on that.
  if (aClientVersion < kPeerWithValidations) throw EzdBaseFieldValidationDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // The set travels as two booleans, server before client, so the stream does not depend on the
  // bit values; LoadFromReader must read them in the same order.
  aWriter.WriteBoolean((bvdApplyAt & zdApplyAtSet(aaServer)) != 0);
  aWriter.WriteBoolean((bvdApplyAt & zdApplyAtSet(aaClient)) != 0);
}

void TzdBaseFieldValidationDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdBaseFieldValidationDescriptorException(15498);
  // Collected in a local and assigned after both reads, so a read that throws leaves the previous
  // set in place.
  TzdApplyAtSet applyAt = 0;
  if (aReader.ReadBoolean()) applyAt |= zdApplyAtSet(aaServer);
  if (aReader.ReadBoolean()) applyAt |= zdApplyAtSet(aaClient);
  bvdApplyAt = applyAt;
}

void TzdBaseFieldValidationDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (zdCheckValidName(bvdName, 10068, false, true) != 0) throw EzdBaseFieldValidationDescriptorException(10068);
}

bool TzdBaseFieldValidationDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseFieldValidationDescriptor*>(aItem);
  // The name is not compared here: two rules called "A" and "B" with the same sides pass this
  // level.
  return other != nullptr && GetApplyAt() == other->GetApplyAt();
}

// ---------------------------------------------------------------------------
// TzdMinMaxValidationDescriptor

TzdMinMaxValidationDescriptor::TzdMinMaxValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseFieldValidationDescriptor(aParent, aName) {}

TzdMinMaxValidationDescriptor::~TzdMinMaxValidationDescriptor() = default;

TzdVariant TzdMinMaxValidationDescriptor::BoundAsVariant(const std::vector<uint8_t>& aBound) const {
  // An empty vector is how a missing bound is stored, and it is shown as Null.
  if (aBound.empty()) return TzdVariant::Null();
  const TzdFieldDescriptor* field = GetOwningField();
  // The converter reads the field's whole length.
  std::vector<uint8_t> image(static_cast<size_t>(std::max(field->GetLength(), 0)), 0);
  // The field's length may have changed since the bound was set. A 10-byte bound on a field now 20
  // long is followed by 10 zero bytes; on a field now 4 long, just its first 4 bytes are used.
  std::copy_n(aBound.begin(), std::min(aBound.size(), image.size()), image.begin());
  return field->fdGetBufferAsVariant(image.data());
}

TzdVariant TzdMinMaxValidationDescriptor::GetMinAsVariant() const { return BoundAsVariant(mmvdMin); }
TzdVariant TzdMinMaxValidationDescriptor::GetMaxAsVariant() const { return BoundAsVariant(mmvdMax); }

void TzdMinMaxValidationDescriptor::SetBound(std::vector<uint8_t>& aBound, const TzdVariant& aValue) {
  CheckReadOnly();
  // The old bound goes before the conversion, so an empty or Null value removes the limit, and a
  // conversion that throws leaves no limit rather than the old one.
  aBound.clear();
  if (zdVarIsEmptyOrNull(aValue)) return;
  const TzdFieldDescriptor* field = GetOwningField();
  // The image takes the field's current length. A length of 0 or less gives an empty image, which
  // then counts as no bound.
  std::vector<uint8_t> image(static_cast<size_t>(std::max(field->GetLength(), 0)), 0);
  field->fdSetBufferAsVariant(image.data(), aValue);
  aBound = std::move(image);
}

void TzdMinMaxValidationDescriptor::SetMinAsVariant(const TzdVariant& aValue) { SetBound(mmvdMin, aValue); }
void TzdMinMaxValidationDescriptor::SetMaxAsVariant(const TzdVariant& aValue) { SetBound(mmvdMax, aValue); }

TzdKeyFieldDescriptor* TzdMinMaxValidationDescriptor::AddKeyField(const TzdKeyFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  // The new key field is made before the old one is released, so a failure in its creation keeps
  // the old one. The returned pointer stays owned by the rule and ends with the next add, remove
  // or load.
  auto keyField = NewKeyField(aClass, this);
  mmvdKeyField = std::move(keyField);
  return mmvdKeyField.get();
}

// The removal lasts until the next CheckValid, which puts a key field of the default class back.
void TzdMinMaxValidationDescriptor::RemoveKeyField() {
  CheckReadOnly();
  mmvdKeyField.reset();
}

void TzdMinMaxValidationDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFieldValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // Minimum first, then maximum, each as a flag and raw bytes without a length. The reader takes
  // the size from the owning field, so a bound must be as long as the field will be when it is
  // loaded: 4 bytes for a field of length 4.
  for (const std::vector<uint8_t>* bound : {&mmvdMin, &mmvdMax}) {
    aWriter.WriteBoolean(!bound->empty());
    if (!bound->empty()) aWriter.Write(bound->data(), static_cast<int32_t>(bound->size()));
  }
  SaveKeyField(aWriter, mmvdKeyField.get(), aClientVersion);
}

void TzdMinMaxValidationDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseFieldValidationDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdMinMaxValidationDescriptorException(15498);
  for (std::vector<uint8_t>* bound : {&mmvdMin, &mmvdMax}) {
    bound->clear();
    if (!aReader.ReadBoolean()) continue;
    // The size comes from the field, so the field's own length must be loaded before its
    // validations.
    const int32_t length = GetOwningField()->GetLength();
    // Checked before the resize, so a damaged stream cannot cause a large allocation: length 8
    // with 5 bytes left fails with 15498. A length of 0 fails too, because the writer sets the
    // flag just for a bound that has bytes.
    if (length <= 0 || length > aReader.BytesLeft()) throw EzdMinMaxValidationDescriptorException(15498);
    bound->resize(static_cast<size_t>(length));
    aReader.Read(bound->data(), length);
  }
  LoadKeyField<EzdMinMaxValidationDescriptorException>(aReader, mmvdKeyField, this);
}

void TzdMinMaxValidationDescriptor::CheckValid(bool aForBuild) {
  TzdBaseFieldValidationDescriptor::CheckValid(aForBuild);
  CheckOwningFieldType<EzdMinMaxValidationDescriptorException>();
  // The type check above runs first, so a rule on an unsupported field fails without gaining a key
  // field. AddKeyField includes CheckReadOnly, which therefore applies to this validity check when
  // the key field is missing.
  if (!mmvdKeyField) AddKeyField(nullptr);
  mmvdKeyField->CheckValid(aForBuild);
}

bool TzdMinMaxValidationDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseFieldValidationDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdMinMaxValidationDescriptor*>(aItem);
  // Bounds are compared as byte images, not as values, so images of different lengths are unequal.
  return other != nullptr && mmvdMin == other->mmvdMin && mmvdMax == other->mmvdMax &&
         SameKeyField(mmvdKeyField.get(), other->mmvdKeyField.get());
}

// ---------------------------------------------------------------------------
// TzdNoChangeValidationDescriptor

TzdNoChangeValidationDescriptor::TzdNoChangeValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseFieldValidationDescriptor(aParent, aName) {}

TzdNoChangeValidationDescriptor::~TzdNoChangeValidationDescriptor() = default;

TzdKeyFieldDescriptor* TzdNoChangeValidationDescriptor::AddKeyField(const TzdKeyFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  // As in the range rule, creation comes before replacement, so a failing class leaves the current
  // key field untouched.
  auto keyField = NewKeyField(aClass, this);
  ncvdKeyField = std::move(keyField);
  return ncvdKeyField.get();
}

void TzdNoChangeValidationDescriptor::RemoveKeyField() {
  CheckReadOnly();
  ncvdKeyField.reset();
}

void TzdNoChangeValidationDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFieldValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // The key field is the only data this level adds; without one, the body ends with a single false
  // flag.
  SaveKeyField(aWriter, ncvdKeyField.get(), aClientVersion);
}

void TzdNoChangeValidationDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseFieldValidationDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdNoChangeValidationDescriptorException(15498);
  LoadKeyField<EzdNoChangeValidationDescriptorException>(aReader, ncvdKeyField, this);
}

void TzdNoChangeValidationDescriptor::CheckValid(bool aForBuild) {
  TzdBaseFieldValidationDescriptor::CheckValid(aForBuild);
  CheckOwningFieldType<EzdNoChangeValidationDescriptorException>();
  // Makes the rule complete before the key field is checked, so the call below has an object to
  // work on.
  if (!ncvdKeyField) AddKeyField(nullptr);
  ncvdKeyField->CheckValid(aForBuild);
}

bool TzdNoChangeValidationDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseFieldValidationDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdNoChangeValidationDescriptor*>(aItem);
  // A rule that has been through CheckValid owns a key field, so it differs from an otherwise
  // equal rule that has none yet.
  return other != nullptr && SameKeyField(ncvdKeyField.get(), other->ncvdKeyField.get());
}

// ---------------------------------------------------------------------------
// TzdSqlCheckValidationDescriptor

TzdSqlCheckValidationDescriptor::TzdSqlCheckValidationDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseFieldsValidationDescriptor(aParent, aName) {}

// Masked on reading as well as on setting, so the client bit does not show even if the stored set
// contains it.
TzdApplyAtSet TzdSqlCheckValidationDescriptor::GetApplyAt() const {
  return TzdBaseFieldsValidationDescriptor::GetApplyAt() & zdApplyAtSet(aaServer);
}

void TzdSqlCheckValidationDescriptor::SetApplyAt(TzdApplyAtSet aValue) {
  // Setting both sides keeps the server alone; setting just the client leaves an empty set.
  TzdBaseFieldsValidationDescriptor::SetApplyAt(aValue & zdApplyAtSet(aaServer));
}

void TzdSqlCheckValidationDescriptor::SetConstraint(const std::u16string& aValue) {
  CheckReadOnly();
  // The text is stored as given; this call does not parse it, so a faulty expression is not
  // reported here.
  scvdConstraint = aValue;
}

void TzdSqlCheckValidationDescriptor::SetErrorMessage(const std::u16string& aValue) {
  CheckReadOnly();
  scvdErrorMessage = aValue;
}

void TzdSqlCheckValidationDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFieldsValidationDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // The two texts use different string formats, wide for the constraint and plain for the message,
  // and LoadFromReader must pair each with the matching read.
  aWriter.WriteWideString(scvdConstraint);
  aWriter.WriteString(scvdErrorMessage);
}

void TzdSqlCheckValidationDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseFieldsValidationDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdSqlCheckValidationDescriptorException(15498);
  // The base loader assigns the set directly instead of calling SetApplyAt, so a stored client
  // flag has to be removed here.
  bvdApplyAt &= zdApplyAtSet(aaServer);
  scvdConstraint = aReader.ReadWideString();
  scvdErrorMessage = aReader.ReadString();
}

bool TzdSqlCheckValidationDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseFieldsValidationDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdSqlCheckValidationDescriptor*>(aItem);
  // The error message is left out, so two rules that differ just in their message are equal.
  return other != nullptr && scvdConstraint == other->scvdConstraint;
}

// ---------------------------------------------------------------------------
// TzdFieldValidationsDescriptor and TzdFieldsValidationsDescriptor

TzdStringList** TzdFieldValidationsDescriptor::GetList() {
  // Separate from the list of the rule family, so classes of lists and classes of rules do not
  // mix.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdFieldValidationsDescriptor::TzdFieldValidationsDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

// Frees the rules from last to first; the order in which a vector destroys its elements is not
// fixed by the standard.
TzdFieldValidationsDescriptor::~TzdFieldValidationsDescriptor() {
  while (!fvdValidations.empty()) fvdValidations.pop_back();
}

TzdBaseFieldValidationDescriptor* TzdFieldValidationsDescriptor::GetValidationDescriptor(int32_t aIndex) const {
  // Valid positions run from 0 to the count less one; with 3 rules, 3 and -1 both fail. The
  // pointer returned stays owned by the list.
  if (aIndex < 0 || aIndex >= GetValidationCount()) {
    throw EzdFieldValidationsDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return fvdValidations[static_cast<size_t>(aIndex)].get();
}

// Decides which family a list takes. AddValidation uses it as the limit and as the default class,
// and LoadFromReader applies it to stored classes.
const TzdValidationClassInfo& TzdFieldValidationsDescriptor::AcceptedValidationClass() const {
  return TzdBaseFieldValidationDescriptor::ClassInfo();
}

// The narrower family keeps rules that need an owning field, such as the minimum/maximum rule, out
// of this list.
const TzdValidationClassInfo& TzdFieldsValidationsDescriptor::AcceptedValidationClass() const {
  return TzdBaseFieldsValidationDescriptor::ClassInfo();
}

// The name, duplicate and class checks all come before the rule is created, so a refused call
// leaves the list as it was.
TzdBaseFieldValidationDescriptor* TzdFieldValidationsDescriptor::AddValidation(const std::u16string& aName,
                                                                               const TzdValidationClassInfo* aClass) {
  CheckReadOnly();
  if (zdCheckValidName(aName, 10068, false, true) != 0) throw EzdFieldValidationsDescriptorException(10068);
  if (GetValidationDescriptorFromName(aName) >= 0) {
    throw EzdFieldValidationsDescriptorException(10009, u"Duplicated validation descriptor name: %s", {aName});
  }
  const TzdValidationClassInfo& accepted = AcceptedValidationClass();
  if (aClass != nullptr && !aClass->InheritsFrom(&accepted)) {
    throw EzdFieldValidationsDescriptorException(
        9986, u"%s.AddValidation: aClass must be of type %s but is of type %s",
        {ClassName(), accepted.GetClassName(), aClass->GetClassName()});
  }
  const TzdValidationClassInfo& validationClass = aClass != nullptr ? *aClass : accepted;
  // The list is passed as the parent, which is the link that GetOwningField later climbs.
  fvdValidations.emplace_back(validationClass.CreateValidation(this, aName));
  return fvdValidations.back().get();
}

void TzdFieldValidationsDescriptor::RemoveValidation(int32_t aIndex) {
  CheckReadOnly();
  if (aIndex < 0 || aIndex >= GetValidationCount()) return;
  // Moved out before the erase, so the rule is destroyed at the end of the method, when the list
  // no longer contains it.
  auto validation = std::move(fvdValidations[static_cast<size_t>(aIndex)]);
  fvdValidations.erase(fvdValidations.begin() + aIndex);
}

void TzdFieldValidationsDescriptor::RemoveValidation(std::u16string_view aName) {
  // An absent name becomes -1, which the other overload ignores, though its CheckReadOnly still
  // runs first.
  RemoveValidation(GetValidationDescriptorFromName(aName));
}

int32_t TzdFieldValidationsDescriptor::GetValidationDescriptorFromName(
    std::u16string_view aValidationDescriptorName) const {
  // The first match wins, which matters after a load, when duplicates can be present until
  // CheckValid rejects them.
  for (int32_t i = 0; i < GetValidationCount(); ++i) {
    if (SameName(fvdValidations[static_cast<size_t>(i)]->GetName(), aValidationDescriptorName)) return i;
  }
  return -1;
}

void TzdFieldValidationsDescriptor::Clear() {
  CheckReadOnly();
  while (!fvdValidations.empty()) fvdValidations.pop_back();
}

void TzdFieldValidationsDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Applies to an empty list as well, because the test does not look at the count.
  if (aClientVersion < kPeerWithValidations) throw EzdFieldValidationsDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteInteger(GetValidationCount());
  for (const auto& validation : fvdValidations) {
    // Class and name come before the body because the reader needs both to construct the rule that
    // then reads it.
    aWriter.WriteString(validation->ClassName());
    aWriter.WriteString(validation->GetName());
    validation->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdFieldValidationsDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdFieldValidationsDescriptorException(15498);
  const int32_t count = aReader.ReadInteger();
  // Runs before the old rules are dropped, so a refused count leaves them in place. A failure
  // further on leaves the new rules read up to that point.
  zdCheckStoredCount<EzdFieldValidationsDescriptorException>(count, aReader);
  while (!fvdValidations.empty()) fvdValidations.pop_back();
  for (int32_t i = 0; i < count; ++i) {
    const auto& validationClass = FindClassOrFail<TzdValidationClassInfo, EzdFieldValidationsDescriptorException>(
        TzdBaseFieldValidationDescriptor::ClassInfo(), aReader.ReadString(), u"ValidationDescriptor");
    // A field rule in the table's list would have no field to check.
    if (!validationClass.InheritsFrom(&AcceptedValidationClass())) throw EzdFieldValidationsDescriptorException(15498);
    const std::u16string name = aReader.ReadString();
    // The rule joins the list before it reads its body, since a range rule asks for its field's
    // length while loading. The constructor checks the name again, but duplicates pass here.
    fvdValidations.emplace_back(validationClass.CreateValidation(this, name));
    fvdValidations.back()->LoadFromReader(aReader);
  }
}

void TzdFieldValidationsDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  for (int32_t i = 0; i < GetValidationCount(); ++i) {
    const std::u16string& name = fvdValidations[static_cast<size_t>(i)]->GetName();
    // Each name is compared with the earlier ones, so every pair is tested once: 3 rules take 3
    // comparisons. The message shows the later rule's spelling.
    for (int32_t j = 0; j < i; ++j) {
      if (SameName(fvdValidations[static_cast<size_t>(j)]->GetName(), name)) {
        throw EzdFieldValidationsDescriptorException(10009, u"Duplicated validation descriptor name: %s", {name});
      }
    }
  }
  // Starts after all names have passed, because checking a rule may add a key field to it.
  for (const auto& validation : fvdValidations) validation->CheckValid(aForBuild);
}

bool TzdFieldValidationsDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFieldValidationsDescriptor*>(aItem);
  // Equal counts make the indexing below valid. Order matters: the same two rules in swapped
  // positions are compared crosswise.
  if (other == nullptr || other->GetValidationCount() != GetValidationCount()) return false;
  for (size_t i = 0; i < fvdValidations.size(); ++i) {
    if (!fvdValidations[i]->IsEqual(other->fvdValidations[i].get())) return false;
  }
  return true;
}
