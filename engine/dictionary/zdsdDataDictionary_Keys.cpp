/*
 * Holds the definitions of keys and indexes: edits and checks them, works out key lengths, and
 * moves them to and from versioned streams. An index owns one key, and a composite key owns its
 * ordered key fields; saving, loading, validity checks and comparison start at the index and pass
 * down this chain. A class writes its parent's part first and its own after it, so the loaders
 * must read in the same order. Key fields and indexes refer to table fields and files by number,
 * and change notifications keep those numbers in step. A composite key caches its length, and
 * edits that can alter the length drop the cached value.
 */
#include "engine/dictionary/zdsdDataDictionary_Keys.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Table.h"
#include "engine/dictionary/zdsdTypes.h"

namespace {

// Peers below this version receive the oldest bodies.
constexpr int32_t kPeerWithNewBodies = 20000;
// Peers below this version know no idNull indexes.
constexpr int32_t kPeerWithDupsNull = 20400;
// Opens the base key's part of the stream. The subclasses here write an integer next, so an
// identifier at that place tells the loader that the part is present.
constexpr char16_t kKeyBaseIdent[] = u"BKD";

// The position in this table is the enumerator's value, so both must stay in the same order:
// u"nbFilterNull" stands at 3, the value of nbFilterNull.
constexpr const char16_t* kNullBehaviourNames[] = {u"nbTop", u"nbBottom", u"nbAsAscend", u"nbFilterNull",
                                                   u"nbFilterNonNull"};

bool SameText(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

}  // namespace

// The enum is unsigned, so an upper bound is test enough: 4 gives u"nbFilterNonNull", and 5 gives
// an empty string instead of a read past the table.
const char16_t* zdNullBehaviourName(TzdNullBehaviour aValue) {
  return aValue < std::size(kNullBehaviourNames) ? kNullBehaviourNames[aValue] : u"";
}

// On false aValue keeps what it held. The key field loader relies on the result, since it passes
// its own member in directly.
bool zdNullBehaviourFromName(std::u16string_view aName, TzdNullBehaviour& aValue) {
  for (size_t i = 0; i < std::size(kNullBehaviourNames); ++i) {
    if (SameText(aName, kNullBehaviourNames[i])) {
      aValue = static_cast<TzdNullBehaviour>(i);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// TzdBaseKeyDescriptor

TzdStringList** TzdBaseKeyDescriptor::GetList() {
  // The slot is local and starts as a constant, so it is usable even when a static initialiser of
  // another source file asks for it. Callers get its address and can therefore replace the list
  // itself.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseKeyDescriptor::TzdBaseKeyDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdBaseKeyDescriptor::~TzdBaseKeyDescriptor() = default;

void TzdBaseKeyDescriptor::SetFilter(TzdBaseFilterDescriptor* aFilter) {
  // Ownership is taken before the read-only check. When that check throws, this local pointer
  // disposes of the filter, so the caller must not free aFilter after a failed call either.
  TzdItemPtr<TzdBaseFilterDescriptor> filter(aFilter);
  CheckReadOnly();
  bkdFilter = std::move(filter);
}

// Sets no condition, not even that there is a table. The reference key inherits this answer; the
// composite key replaces it.
bool TzdBaseKeyDescriptor::IsValidForTable(TzdBaseTableDescriptor*) { return true; }

// The cautious default: a key class that does not override this is treated as one whose keys can
// hold NULL.
bool TzdBaseKeyDescriptor::CanContainNulls() const { return true; }

void TzdBaseKeyDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // The old format has no place for a filter. Leaving it out silently would give the peer an index
  // definition that covers more records than this one, so the save is refused.
  if (aClientVersion < kPeerWithNewBodies && bkdFilter) throw EzdBaseKeyDescriptorException(12039);
  // The filter's own stream first, so that a filter that cannot be written
  // for the peer leaves nothing half written.
  TzdMemoryStream filterStream;
  if (bkdFilter) {
    const uint32_t code = bkdFilter->WriteToStream(filterStream, aClientVersion);
    if (code != 0) zdThrowEngineError<EzdBaseKeyDescriptorException>(code, nullptr);
  }
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  if (aClientVersion < kPeerWithNewBodies) return;
  aWriter.WriteIdent(kKeyBaseIdent);
  aWriter.WriteInteger(1);
  aWriter.WriteBoolean(bkdFilter != nullptr);
  if (bkdFilter) {
    const auto size = static_cast<int32_t>(filterStream.GetSize());
    // The size goes ahead of the bytes so that the loader can cut out exactly the filter's part
    // and go on behind it.
    aWriter.WriteInteger(size);
    if (size > 0) aWriter.Write(filterStream.GetMemory(), size);
  }
}

void TzdBaseKeyDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  // Dropped before anything else is read, so a stream without a key body or without a filter does
  // not leave an earlier filter in place.
  bkdFilter.reset();
  // Older peers wrote no key body at all.
  if (aReader.NextValue() != vaIdent) return;
  if (aReader.ReadIdent() != kKeyBaseIdent || aReader.ReadInteger() != 1) {
    throw EzdBaseKeyDescriptorException(15498);
  }
  if (!aReader.ReadBoolean()) return;
  const int32_t size = aReader.ReadInteger();
  // Checked before the buffer is allocated, so a damaged size cannot ask for a huge block: a
  // stored size of 1000 with 40 bytes left ends in 15498.
  if (size < 0 || size > aReader.BytesLeft()) throw EzdBaseKeyDescriptorException(15498);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) aReader.Read(bytes.data(), size);
  // The filter is parsed from a view of the copied bytes and cannot read into the data that
  // follows it. The vector has to outlive the CreateFromStream call.
  TzdStaticMemoryStream stream(static_cast<const void*>(bytes.data()), size);
  TzdBaseFilterDescriptor* filter = nullptr;
  const uint32_t code = TzdBaseFilterDescriptor::CreateFromStream(stream, filter);
  if (code != 0) zdThrowEngineError<EzdBaseKeyDescriptorException>(code, nullptr);
  // The key takes the filter over only after the result code has been tested; after a failure it
  // stays without one.
  bkdFilter.reset(filter);
}

// ---------------------------------------------------------------------------
// TzdRefKeyDescriptor

TzdRefKeyDescriptor::TzdRefKeyDescriptor(TzdPersistent* aParent) : TzdBaseKeyDescriptor(aParent) {}

// A reference key has no values of its own to store, so its part is just the version number that
// the loader insists on.
void TzdRefKeyDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
}

void TzdRefKeyDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseKeyDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdRefKeyDescriptorException(15498);
}

// ---------------------------------------------------------------------------
// TzdCompKeyDescriptor

TzdCompKeyDescriptor::TzdCompKeyDescriptor(TzdPersistent* aParent) : TzdBaseKeyDescriptor(aParent) {}

// Frees the key fields from last to first. Left to itself, std::vector does not promise an order
// of destruction for its elements.
TzdCompKeyDescriptor::~TzdCompKeyDescriptor() {
  while (!ckdKeyFields.empty()) ckdKeyFields.pop_back();
}

// aLast is inclusive and depends on the caller. With three key fields, access passes 2 and
// insertion passes 3, so index 3 is refused for reading but accepted as the place to append. For
// an empty list access passes -1, which refuses every index.
void TzdCompKeyDescriptor::CheckPosition(int32_t aIndex, int32_t aLast) const {
  if (aIndex < 0 || aIndex > aLast) throw EzdCompKeyDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
}

// The key keeps ownership. The pointer holds until the key field is deleted, the list is cleared
// or the key is loaded again.
TzdKeyFieldDescriptor* TzdCompKeyDescriptor::ckdGetKeyField(int32_t aIndex) const {
  CheckPosition(aIndex, GetKeyFieldCount() - 1);
  return ckdKeyFields[static_cast<size_t>(aIndex)].get();
}

const TzdKeyFieldDescriptorClassInfo& TzdCompKeyDescriptor::DefaultKeyFieldClass() const {
  return TzdKeyFieldDescriptor::ClassInfo();
}

// The new key field has this key as its parent but is not in the list yet. The owning pointer
// frees it if the caller fails before storing it.
TzdItemPtr<TzdKeyFieldDescriptor> TzdCompKeyDescriptor::NewKeyField(int32_t aFieldNumber,
                                                                    const TzdKeyFieldDescriptorClassInfo* aClass) {
  const TzdKeyFieldDescriptorClassInfo& keyFieldClass = aClass != nullptr ? *aClass : DefaultKeyFieldClass();
  return TzdItemPtr<TzdKeyFieldDescriptor>(keyFieldClass.CreateKeyField(this, aFieldNumber));
}

// Gives -1 when no fields descriptor is related. A key field made with that number finds no field
// and counts as 0 bytes in the key length.
int32_t TzdCompKeyDescriptor::FieldNumberOf(std::u16string_view aFieldName) {
  auto* fields = FindRelatedDescriptor<TzdFieldsDescriptor>();
  return fields != nullptr ? fields->GetFieldFromName(aFieldName) : -1;
}

// Appending is an insertion at the end. Because Insert is virtual, a subclass that overrides it
// handles appended key fields too.
TzdKeyFieldDescriptor* TzdCompKeyDescriptor::Add(int32_t aFieldNumber, const TzdKeyFieldDescriptorClassInfo* aClass) {
  return Insert(GetKeyFieldCount(), aFieldNumber, aClass);
}

TzdKeyFieldDescriptor* TzdCompKeyDescriptor::Add(std::u16string_view aFieldName,
                                                 const TzdKeyFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  return Add(FieldNumberOf(aFieldName), aClass);
}

TzdKeyFieldDescriptor* TzdCompKeyDescriptor::Insert(int32_t aIndex, int32_t aFieldNumber,
                                                    const TzdKeyFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  // The count itself is allowed here and means append. The test comes before the key field is
  // created, so a bad index creates nothing.
  CheckPosition(aIndex, GetKeyFieldCount());
  // Created before the list is touched: if the constructor throws, the key is left as it was.
  auto keyField = NewKeyField(aFieldNumber, aClass);
  ckdKeyFields.insert(ckdKeyFields.begin() + aIndex, std::move(keyField));
  ResetKeyLen();
  return ckdKeyFields[static_cast<size_t>(aIndex)].get();
}

TzdKeyFieldDescriptor* TzdCompKeyDescriptor::Insert(int32_t aIndex, std::u16string_view aFieldName,
                                                    const TzdKeyFieldDescriptorClassInfo* aClass) {
  CheckReadOnly();
  return Insert(aIndex, FieldNumberOf(aFieldName), aClass);
}

void TzdCompKeyDescriptor::Move(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  CheckPosition(aFrom, GetKeyFieldCount() - 1);
  CheckPosition(aTo, GetKeyFieldCount() - 1);
  if (aFrom == aTo) return;
  auto keyField = std::move(ckdKeyFields[static_cast<size_t>(aFrom)]);
  ckdKeyFields.erase(ckdKeyFields.begin() + aFrom);
  // aTo is the position after the move, counted with the field already taken out. From A B C D,
  // moving 1 to 3 leaves A C D and then gives A C D B; moving 3 to 1 gives A D B C.
  ckdKeyFields.insert(ckdKeyFields.begin() + aTo, std::move(keyField));
  ResetKeyLen();
}

void TzdCompKeyDescriptor::Delete(int32_t aIndex) {
  CheckReadOnly();
  CheckPosition(aIndex, GetKeyFieldCount() - 1);
  // The key field is held here until the method ends, so it is destroyed after the list has closed
  // up and the cached length is gone.
  auto keyField = std::move(ckdKeyFields[static_cast<size_t>(aIndex)]);
  ckdKeyFields.erase(ckdKeyFields.begin() + aIndex);
  ResetKeyLen();
}

void TzdCompKeyDescriptor::Clear() {
  CheckReadOnly();
  while (!ckdKeyFields.empty()) ckdKeyFields.pop_back();
  ResetKeyLen();
}

int32_t TzdCompKeyDescriptor::KeyFieldsLength() const {
  // Summed in 64 bits so that several very long fields cannot wrap round to a small or negative
  // length, which the cache would take for "not computed".
  int64_t length = 0;
  for (const auto& keyField : ckdKeyFields) length += keyField->GetKeyLength();
  // No key that long can be built; the index engines refuse it by its size.
  return static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX - 64));
}

int32_t TzdCompKeyDescriptor::GetKeyLen() const {
  // Relaxed order is enough, because the number stands alone and no other data is read on the
  // strength of it.
  int32_t length = ckdKeyLen.load(std::memory_order_relaxed);
  // Negative means not computed yet; ResetKeyLen stores -1.
  if (length < 0) {
    // One bit for each key field, rounded up to whole bytes. Key fields of 4, 8 and 21 bytes give
    // 33 + (3 + 7) / 8 = 34; a ninth key field would bring the bitmap to 2 bytes.
    length = KeyFieldsLength() + (GetKeyFieldCount() + 7) / 8;
    ckdKeyLen.store(length, std::memory_order_relaxed);
  }
  return length;
}

bool TzdCompKeyDescriptor::CanContainNulls() const {
  return std::any_of(ckdKeyFields.begin(), ckdKeyFields.end(),
                     [](const auto& keyField) { return keyField->CanContainNulls(); });
}

bool TzdCompKeyDescriptor::IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor) {
  if (ckdKeyFields.empty()) return false;
  for (const auto& keyField : ckdKeyFields) {
    if (!keyField->IsValidForTable(aTableDescriptor)) return false;
  }
  return true;
}

void TzdCompKeyDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteInteger(GetKeyFieldCount());
  for (const auto& keyField : ckdKeyFields) {
    // The class name and field number stand ahead of the key field's body because the loader needs
    // both to create the object that then reads the body.
    aWriter.WriteString(keyField->ClassName());
    aWriter.WriteInteger(keyField->GetFieldNumber());
    keyField->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdCompKeyDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseKeyDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdCompKeyDescriptorException(15498);
  const int32_t count = aReader.ReadInteger();
  // The earlier key fields are dropped only after the version and the count have been accepted.
  zdCheckStoredCount<EzdCompKeyDescriptorException>(count, aReader);
  while (!ckdKeyFields.empty()) ckdKeyFields.pop_back();
  ResetKeyLen();
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string className = aReader.ReadString();
    const auto& keyFieldClass = FindClassOrFail<TzdKeyFieldDescriptorClassInfo, EzdCompKeyDescriptorException>(
        TzdKeyFieldDescriptor::ClassInfo(), className, u"KeyFieldDescriptor");
    const int32_t fieldNumber = aReader.ReadInteger();
    // Stored in the list before its body is read, so the key already owns it if the body turns out
    // to be bad. After such a failure the key holds the key fields read so far.
    ckdKeyFields.push_back(NewKeyField(fieldNumber, &keyFieldClass));
    ckdKeyFields.back()->LoadFromReader(aReader);
  }
  // Dropped a second time, since a length worked out while the loop was running would lack the key
  // fields read later.
  ResetKeyLen();
}

void TzdCompKeyDescriptor::CheckValid(bool aForBuild) {
  TzdBaseKeyDescriptor::CheckValid(aForBuild);
  if (ckdKeyFields.empty()) {
    throw EzdCompKeyDescriptorException(10004, u"Composite key requires a minimum of one field");
  }
  for (const auto& keyField : ckdKeyFields) keyField->CheckValid(aForBuild);
}

// Key fields are compared place by place: the same fields in another order make a different key,
// as they would sort records differently.
bool TzdCompKeyDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseKeyDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdCompKeyDescriptor*>(aItem);
  if (other == nullptr || other->GetKeyFieldCount() != GetKeyFieldCount()) return false;
  for (size_t i = 0; i < ckdKeyFields.size(); ++i) {
    if (!ckdKeyFields[i]->IsEqual(other->ckdKeyFields[i].get())) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TzdNoNullCompKeyDescriptor

TzdNoNullCompKeyDescriptor::TzdNoNullCompKeyDescriptor(TzdPersistent* aParent) : TzdCompKeyDescriptor(aParent) {}

// The same sum without the bitmap: key fields of 4, 8 and 21 bytes give 33 here, against 34 in the
// parent class. Both versions use the one cache, which works because the call is virtual and an
// object therefore fills it by one formula.
int32_t TzdNoNullCompKeyDescriptor::GetKeyLen() const {
  int32_t length = ckdKeyLen.load(std::memory_order_relaxed);
  if (length < 0) {
    length = KeyFieldsLength();
    ckdKeyLen.store(length, std::memory_order_relaxed);
  }
  return length;
}

void TzdNoNullCompKeyDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdCompKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
}

void TzdNoNullCompKeyDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdCompKeyDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdNoNullCompKeyDescriptorException(15498);
}

// The absence of NULL flags rests on this check, as such a key has no place to record that a field
// was NULL. The parent's check runs first and guarantees at least one key field.
void TzdNoNullCompKeyDescriptor::CheckValid(bool aForBuild) {
  TzdCompKeyDescriptor::CheckValid(aForBuild);
  for (int32_t i = 0; i < GetKeyFieldCount(); ++i) {
    const TzdFieldDescriptor* field = ckdGetKeyField(i)->GetField();
    // A key field for which no field can be found is passed over, since there is nothing to ask.
    if (field != nullptr && !field->GetRequired()) {
      throw EzdNoNullCompKeyDescriptorException(10004, u"Field \"%s\" is not marked as required",
                                                {field->GetName()});
    }
  }
}

// ---------------------------------------------------------------------------
// TzdKeyFieldDescriptor

TzdStringList** TzdKeyFieldDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdKeyFieldDescriptor::TzdKeyFieldDescriptor(TzdPersistent* aParent, int32_t aFieldNumber)
    : TzdLocalizedDictionaryItem(aParent), kfdFieldNumber(aFieldNumber) {
  // Needs kfdFieldNumber to be set already, because the number decides whether to register.
  FollowFields();
}

// Ends the notifications before the object is gone, so that a later field change does not reach a
// destroyed key field.
TzdKeyFieldDescriptor::~TzdKeyFieldDescriptor() { kfdFields.Unregister(this); }

// Compares what the number calls for with the present state and acts on a difference only. Going
// from field 4 to field 7 changes nothing, from 4 to kzdOwnerFieldNumber unregisters, and the way
// back registers again.
void TzdKeyFieldDescriptor::FollowFields() {
  const bool wanted = kfdFieldNumber != kzdOwnerFieldNumber;
  if (wanted && !kfdFields.IsRegistered()) kfdFields.Register(this);
  if (!wanted && kfdFields.IsRegistered()) kfdFields.Unregister(this);
}

// The parent need not be a composite key; for another kind, or for none, the cast gives null and
// there is no cached length to drop.
void TzdKeyFieldDescriptor::ResetParentKeyLen() const {
  if (auto* key = dynamic_cast<TzdCompKeyDescriptor*>(GetParent())) key->ResetKeyLen();
}

void TzdKeyFieldDescriptor::SetFieldNumber(int32_t aValue) {
  CheckReadOnly();
  kfdFieldNumber = aValue;
  // Must follow the assignment, as it reads the new number. The cached key length goes too,
  // because the new field can have another size.
  FollowFields();
  ResetParentKeyLen();
}

void TzdKeyFieldDescriptor::SetDesc(const std::u16string& aValue) {
  CheckReadOnly();
  kfdDesc = aValue;
}

void TzdKeyFieldDescriptor::SetKeyFieldEngine(const std::u16string& aValue) {
  CheckReadOnly();
  kfdKeyFieldEngine = aValue;
}

// The sort direction does not affect how many bytes the key part takes, so the parent's cached
// length remains valid.
void TzdKeyFieldDescriptor::SetAscend(bool aValue) {
  CheckReadOnly();
  kfdAscend = aValue;
}

void TzdKeyFieldDescriptor::SetOverrideLengthBytes(int32_t aValue) {
  // An unchanged value returns ahead of the read-only check, so setting the current value is
  // accepted on a read-only item and keeps the cached key length.
  if (aValue == kfdOverrideLengthBytes) return;
  CheckReadOnly();
  ResetParentKeyLen();
  kfdOverrideLengthBytes = aValue;
}

void TzdKeyFieldDescriptor::SetOverrideLengthChars(int32_t aValue) {
  if (aValue == kfdOverrideLengthChars) return;
  CheckReadOnly();
  ResetParentKeyLen();
  kfdOverrideLengthChars = aValue;
}

// Does not touch the cached length: the composite key counts a flag bit for each key field,
// whatever its NULL placement.
void TzdKeyFieldDescriptor::SetNullBehaviour(TzdNullBehaviour aValue) {
  CheckReadOnly();
  kfdNullBehaviour = aValue;
}

// Looked up anew on each call instead of being stored, so the result follows the present field
// list and the present number. Null is a normal answer that callers have to handle.
TzdFieldDescriptor* TzdKeyFieldDescriptor::GetField() const {
  auto* self = const_cast<TzdKeyFieldDescriptor*>(this);
  // Tested first because kzdOwnerFieldNumber is INT32_MIN, which the range check below would
  // reject as negative.
  if (kfdFieldNumber == kzdOwnerFieldNumber) return self->FindRelatedDescriptor<TzdFieldDescriptor>();
  const auto* fields = self->FindRelatedDescriptor<TzdFieldsDescriptor>();
  if (fields == nullptr || kfdFieldNumber < 0 || kfdFieldNumber >= fields->GetFieldCount()) return nullptr;
  return fields->GetFieldDescriptor(kfdFieldNumber);
}

int32_t TzdKeyFieldDescriptor::GetKeyLength() const {
  const TzdFieldDescriptor* field = GetField();
  if (field == nullptr) return 0;
  const TzdFieldType type = field->GetFieldType();
  int32_t length = field->GetLength();
  if (type == zdtByteArray) {
    // For byte arrays the override can only shorten. With a field of 100 bytes, an override of 20
    // gives 20, while 200 or 0 gives 100.
    return kfdOverrideLengthBytes > 0 && kfdOverrideLengthBytes < length ? kfdOverrideLengthBytes : length;
  }
  if (!zdIsStringType(type)) return length;
  const int32_t chars = kfdOverrideLengthChars;
  // A character override counts only when it is below the field's own units, and one extra unit is
  // added to it. For a field of 50 units an override of 10 gives 11 bytes, or (10 + 1) * 2 = 22
  // for zdtWideString; an override of 50 keeps the field's length.
  if (chars > 0 && chars < field->GetUnits()) length = type == zdtWideString ? (chars + 1) * 2 : chars + 1;
  // The byte override plays no part for wide strings. For the other string types it can only
  // lengthen: 11 bytes with a byte override of 30 become 30, and with one of 5 they stay 11.
  if (type == zdtWideString) return length;
  // Room for a collation key longer than the text.
  return std::max(length, kfdOverrideLengthBytes);
}

// Counts characters without the extra unit that GetKeyLength adds, and ignores the byte override.
// For 50 units an override of 10 gives 10, and one of 80 gives 50.
int32_t TzdKeyFieldDescriptor::GetKeyChars() const {
  const TzdFieldDescriptor* field = GetField();
  if (field == nullptr || !zdIsStringType(field->GetFieldType())) return 0;
  const int32_t units = field->GetUnits();
  return kfdOverrideLengthChars > 0 && kfdOverrideLengthChars < units ? kfdOverrideLengthChars : units;
}

// Judges the number against the table passed in, not against the descriptors above this key field.
// No table gives false, and so does kzdOwnerFieldNumber, being negative.
bool TzdKeyFieldDescriptor::IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor) {
  const auto* fields = aTableDescriptor != nullptr ? aTableDescriptor->GetFieldsDescriptor() : nullptr;
  return fields != nullptr && kfdFieldNumber >= 0 && kfdFieldNumber < fields->GetFieldCount();
}

bool TzdKeyFieldDescriptor::CanContainNulls() const {
  // Records whose field is NULL are left out of such an index, so its keys hold none even when the
  // field is not required.
  if (kfdNullBehaviour == nbFilterNull) return false;
  const TzdFieldDescriptor* field = GetField();
  // With no field to ask, the answer is the cautious one: NULL is possible.
  return field == nullptr || !field->GetRequired();
}

// Called before a change, when throwing can still stop it, and again afterwards, when the number
// is adjusted. A negative aNewField means removal: a key field on field 3 throws for (true, 3, -1)
// and lets (true, 3, 5) pass.
void TzdKeyFieldDescriptor::FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) {
  if (kfdFieldNumber == kzdOwnerFieldNumber) return;
  if (aBefore) {
    if (aOldField == kfdFieldNumber && aNewField < 0) {
      // The change has not happened yet, so the old number still finds the field for the message.
      const TzdFieldDescriptor* field = GetField();
      throw EzdKeyFieldDescriptorException(15502, u"Cannot remove field %s because it is still referenced by an index",
                                           {field != nullptr ? field->GetName() : std::u16string()});
    }
    return;
  }
  // A number that names no field follows nothing.
  if (kfdFieldNumber >= 0 && kfdFieldNumber < INT32_MAX) kfdFieldNumber = zdRenumberedPosition(kfdFieldNumber, aOldField, aNewField);
}

bool TzdKeyFieldDescriptor::NeedsPack() const {
  const TzdLocaleDescriptor* locale = GetUsedLocaleDescriptor();
  const TzdFieldDescriptor* field = GetField();
  return locale != nullptr && field != nullptr && zdIsTextType(field->GetFieldType()) &&
         !locale->CurrentLocaleVersionEqualToBuildVersion();
}

TzdLocaleDescriptor* TzdKeyFieldDescriptor::FindInheritedLocaleDescriptor() const {
  // Once there is a field its answer is final, even when it is null; the parent class is asked
  // only when no field can be found.
  if (const TzdFieldDescriptor* field = GetField()) return field->GetUsedLocaleDescriptor();
  return TzdLocalizedDictionaryItem::FindInheritedLocaleDescriptor();
}

void TzdKeyFieldDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Version 1 ends after the sort direction. Version 2 adds the locale, both length overrides and
  // the NULL placement.
  const int32_t version = aClientVersion < kPeerWithNewBodies ? 1 : 2;
  if (version == 1) {
    // The extended text key field carries its locale in a form of its own.
    const bool ownLocale =
        GetLocaleDescriptor() != nullptr && dynamic_cast<const TzdExtTextKeyFieldDescriptor*>(this) == nullptr;
    // A locale or a length override would change the key's bytes, and version 1 cannot carry them,
    // so the save is refused. This happens before the first write of this key field.
    if (ownLocale || kfdOverrideLengthBytes > 0 || kfdOverrideLengthChars > 0) {
      throw EzdKeyFieldDescriptorException(12039);
    }
  }
  // Goes straight to TzdDictionaryItem, past the direct parent, because the locale is written
  // further down as part of the version 2 body. The loader takes the same step.
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(version);
  aWriter.WriteString(kfdDesc);
  aWriter.WriteString(kfdKeyFieldEngine);
  aWriter.WriteBoolean(kfdAscend);
  if (version == 2) {
    WriteLocaleDescriptor(aWriter, aClientVersion);
    aWriter.WriteInteger(kfdOverrideLengthBytes);
    aWriter.WriteInteger(kfdOverrideLengthChars);
    aWriter.WriteString(zdNullBehaviourName(kfdNullBehaviour));
  }
}

void TzdKeyFieldDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdKeyFieldDescriptorException(15498);
  kfdDesc = aReader.ReadString();
  kfdKeyFieldEngine = aReader.ReadString();
  kfdAscend = aReader.ReadBoolean();
  // A version 1 body leaves the locale, the overrides and the NULL placement as they are. The
  // composite key loads into newly created key fields, where these still have their defaults.
  if (version == 2) {
    ReadLocaleDescriptor(aReader);
    kfdOverrideLengthBytes = aReader.ReadInteger();
    kfdOverrideLengthChars = aReader.ReadInteger();
    if (!zdNullBehaviourFromName(aReader.ReadString(), kfdNullBehaviour)) {
      throw EzdKeyFieldDescriptorException(15498);
    }
  }
  ResetParentKeyLen();
}

void TzdKeyFieldDescriptor::CheckValid(bool aForBuild) {
  TzdLocalizedDictionaryItem::CheckValid(aForBuild);
  // Stays true when no fields descriptor is in reach: a key field that stands outside a table has
  // no list to check its number against.
  bool valid = true;
  if (kfdFieldNumber == kzdOwnerFieldNumber) {
    valid = FindRelatedDescriptor<TzdFieldDescriptor>() != nullptr;
  } else if (const auto* fields = FindRelatedDescriptor<TzdFieldsDescriptor>()) {
    valid = kfdFieldNumber >= 0 && kfdFieldNumber < fields->GetFieldCount();
  }
  if (!valid) throw EzdKeyFieldDescriptorException(9999, u"Invalid field number: %d", {kfdFieldNumber});
}

// Engine names are compared without regard to letter case, while the description has to match
// exactly.
bool TzdKeyFieldDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdLocalizedDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdKeyFieldDescriptor*>(aItem);
  return other != nullptr && kfdFieldNumber == other->kfdFieldNumber && kfdDesc == other->kfdDesc &&
         SameText(kfdKeyFieldEngine, other->kfdKeyFieldEngine) && kfdAscend == other->kfdAscend &&
         kfdOverrideLengthBytes == other->kfdOverrideLengthBytes &&
         kfdOverrideLengthChars == other->kfdOverrideLengthChars && kfdNullBehaviour == other->kfdNullBehaviour;
}

// ---------------------------------------------------------------------------
// TzdTextKeyFieldDescriptor and TzdExtTextKeyFieldDescriptor

TzdTextKeyFieldDescriptor::TzdTextKeyFieldDescriptor(TzdPersistent* aParent, int32_t aFieldNumber)
    : TzdKeyFieldDescriptor(aParent, aFieldNumber) {}

void TzdTextKeyFieldDescriptor::SetIgnoreCase(bool aValue) {
  CheckReadOnly();
  tkfIgnoreCase = aValue;
}

void TzdTextKeyFieldDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdKeyFieldDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteBoolean(tkfIgnoreCase);
}

void TzdTextKeyFieldDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdKeyFieldDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdTextKeyFieldDescriptorException(15498);
  tkfIgnoreCase = aReader.ReadBoolean();
}

bool TzdTextKeyFieldDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdKeyFieldDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdTextKeyFieldDescriptor*>(aItem);
  return other != nullptr && tkfIgnoreCase == other->tkfIgnoreCase;
}

TzdExtTextKeyFieldDescriptor::TzdExtTextKeyFieldDescriptor(TzdPersistent* aParent, int32_t aFieldNumber)
    : TzdTextKeyFieldDescriptor(aParent, aFieldNumber) {}

void TzdExtTextKeyFieldDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  const TzdLocaleDescriptor* locale = GetLocaleDescriptor();
  const bool oldPeer = aClientVersion < kPeerWithNewBodies;
  // The older form has room for the locale id and five options, not for a storage code page. The
  // test stands before the parent's write, so a refusal leaves nothing of this key field in the
  // stream.
  if (oldPeer && locale != nullptr && locale->GetOverrideStorageCodepage() != 0) {
    throw EzdExtTextKeyFieldDescriptorException(12039);
  }
  TzdTextKeyFieldDescriptor::SaveToWriter(aWriter, aClientVersion);
  if (!oldPeer) {
    aWriter.WriteInteger(2);
    WriteLocaleDescriptor(aWriter, aClientVersion);
    return;
  }
  aWriter.WriteInteger(1);
  // An id of 0 stands for no locale. The five options are still written, all false, so the layout
  // stays the same in both cases.
  aWriter.WriteInteger(locale != nullptr ? static_cast<int32_t>(locale->GetLocale()) : 0);
  aWriter.WriteBoolean(locale != nullptr && locale->GetIgnoreKanaType());
  aWriter.WriteBoolean(locale != nullptr && locale->GetIgnoreNonSpace());
  aWriter.WriteBoolean(locale != nullptr && locale->GetIgnoreSymbols());
  aWriter.WriteBoolean(locale != nullptr && locale->GetIgnoreWidth());
  aWriter.WriteBoolean(locale != nullptr && locale->GetUseStringSort());
}

void TzdExtTextKeyFieldDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdTextKeyFieldDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdExtTextKeyFieldDescriptorException(15498);
  if (version == 2) {
    ReadLocaleDescriptor(aReader);
    return;
  }
  // Clears a locale set earlier, so that a stored id of 0 really leaves the key field without one
  // of its own.
  RemoveLocaleDescriptor();
  const auto localeId = static_cast<uint32_t>(aReader.ReadInteger());
  bool options[5] = {};
  // Read even when the id is 0, because the writer put them there and the next item starts behind
  // them. Their order is the writer's: kana type, non-space, symbols, width, string sort.
  for (bool& option : options) option = aReader.ReadBoolean();
  if (localeId == 0) return;
  TzdLocaleDescriptor* locale = AddLocaleDescriptor(nullptr);
  locale->SetLocale(localeId);
  locale->SetIgnoreKanaType(options[0]);
  locale->SetIgnoreNonSpace(options[1]);
  locale->SetIgnoreSymbols(options[2]);
  locale->SetIgnoreWidth(options[3]);
  locale->SetUseStringSort(options[4]);
}

// ---------------------------------------------------------------------------
// TzdIndexDescriptor

TzdStringList** TzdIndexDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdIndexDescriptor::TzdIndexDescriptor(TzdPersistent* aParent, const std::u16string& aName, int32_t aFileNumber,
                                       const TzdDictionaryItemClassInfo* aKeyClass)
    : TzdDictionaryItem(aParent), idName(aName), idIndexEngine(u"gg8gNhmgvof"), idFileNumber(aFileNumber) {
  // Comes first, so a bad name is refused before a key is created or a registration made.
  if (zdCheckValidName(aName, 10022, false, true) != 0) throw EzdIndexDescriptorException(10022);
  const TzdDictionaryItemClassInfo& keyClass = aKeyClass != nullptr ? *aKeyClass : TzdCompKeyDescriptor::ClassInfo();
  // The static_cast that follows is not checked at run time, so a class from outside the key
  // family has to be stopped here.
  if (!keyClass.InheritsFrom(&TzdBaseKeyDescriptor::ClassInfo())) zdRaiseInvalidCast();
  idKeyDescriptor.reset(static_cast<TzdBaseKeyDescriptor*>(keyClass.CreateItem(this)));
  // Registered as the last step. C++ does not run the destructor of an object whose constructor
  // threw, so an earlier registration could be left pointing at a dead index.
  idFiles.Register(this);
}

TzdIndexDescriptor::~TzdIndexDescriptor() {
  // Notifications end first, so a file change cannot reach an index that is being taken apart. The
  // key is then freed while the members of its parent index still exist.
  idFiles.Unregister(this);
  idKeyDescriptor.reset();
}

TzdIndexDescriptor* TzdIndexDescriptor::CreateStandalone(int32_t aNumber, const std::u16string& aName,
                                                         int32_t aFileNumber,
                                                         const TzdDictionaryItemClassInfo* aKeyClass,
                                                         const TzdIndexDescriptorClassInfo* aClass) {
  const TzdIndexDescriptorClassInfo& indexClass = aClass != nullptr ? *aClass : TzdIndexDescriptor::ClassInfo();
  // Created without a parent, so nothing above owns the index and the caller has to free it.
  TzdIndexDescriptor* index = indexClass.CreateIndex(nullptr, aName, aFileNumber, aKeyClass);
  index->idNumber = aNumber;
  return index;
}

// What the constructor needs goes first, since the reader must create the index and its key before
// it can load the body. The body itself contains neither the name nor the file number nor the
// index number.
void TzdIndexDescriptor::SaveStandalone(TzdWriter& aWriter, int32_t aVersion) const {
  aWriter.WriteString(ClassName());
  aWriter.WriteString(idKeyDescriptor->ClassName());
  aWriter.WriteInteger(idNumber);
  aWriter.WriteString(idName);
  aWriter.WriteInteger(idFileNumber);
  SaveToWriter(aWriter, aVersion);
}

TzdIndexDescriptor* TzdIndexDescriptor::CreateStandaloneFromReader(TzdReader& aReader) {
  const auto& indexClass = FindClassOrFail<TzdIndexDescriptorClassInfo, EzdIndexDescriptorException>(
      TzdIndexDescriptor::ClassInfo(), aReader.ReadString(), u"IndexDescriptor");
  const auto& keyClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdIndexDescriptorException>(
      TzdBaseKeyDescriptor::ClassInfo(), aReader.ReadString(), u"KeyDescriptor");
  // Each value is read in a statement of its own. As arguments of one call they could be read in a
  // different order, because C++ leaves the order of argument evaluation open.
  const int32_t number = aReader.ReadInteger();
  const std::u16string name = aReader.ReadString();
  const int32_t fileNumber = aReader.ReadInteger();
  // Owns the index while the body is read, so a bad stream frees it again; release() then passes
  // it to the caller.
  TzdItemPtr<TzdIndexDescriptor> index(CreateStandalone(number, name, fileNumber, &keyClass, &indexClass));
  index->LoadFromReader(aReader);
  return index.release();
}

void TzdIndexDescriptor::SetIndexEngine(const std::u16string& aValue) {
  CheckReadOnly();
  idIndexEngine = aValue;
}

void TzdIndexDescriptor::SetDesc(const std::u16string& aValue) {
  CheckReadOnly();
  idDesc = aValue;
}

void TzdIndexDescriptor::SetFileNumber(int32_t aValue) {
  CheckReadOnly();
  idFileNumber = aValue;
}

void TzdIndexDescriptor::SetDups(TzdIndexDups aValue) {
  CheckReadOnly();
  idDups = aValue;
}

// A standalone index may have no files descriptor above it, so null is an ordinary result and not
// an error.
TzdFileDescriptor* TzdIndexDescriptor::GetIndexFile() const {
  const auto* files = const_cast<TzdIndexDescriptor*>(this)->FindRelatedDescriptor<TzdFilesDescriptor>();
  if (files == nullptr || idFileNumber < 0 || idFileNumber >= files->GetFileCount()) return nullptr;
  return files->GetFileDescriptor(idFileNumber);
}

// aTableDescriptor must not be null, as it is used at once. The file number is checked against
// that table's files, not against those above this index.
bool TzdIndexDescriptor::IsValidForTable(TzdBaseTableDescriptor* aTableDescriptor) {
  const auto* files =
      static_cast<TzdFilesDescriptor*>(aTableDescriptor->GetRelatedDescriptorOfType(TzdFilesDescriptor::ClassInfo()));
  if (files == nullptr) {
    throw EzdIndexDescriptorException(8712, u"No related Descriptor of type %s could be found",
                                      {TzdFilesDescriptor::StaticClassName()});
  }
  return idFileNumber >= 0 && idFileNumber < files->GetFileCount() &&
         idKeyDescriptor->IsValidForTable(aTableDescriptor);
}

void TzdIndexDescriptor::FileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) {
  if (aBefore) {
    // Before a change only a removal is refused: an index in file 2 throws for (true, 2, -1),
    // while (true, 2, 0) passes and the number is adjusted in the second call.
    if (aOld == idFileNumber && aNew < 0) {
      throw EzdIndexDescriptorException(15502, u"Cannot remove file %d because it is still referenced by an index",
                                        {aOld});
    }
    return;
  }
  if (idFileNumber >= 0 && idFileNumber < INT32_MAX) idFileNumber = zdRenumberedPosition(idFileNumber, aOld, aNew);
}

void TzdIndexDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // The older form stores the setting as one Boolean, which cannot tell idNull from the other two.
  // The refusal comes before the first write.
  if (idDups == idNull && aClientVersion < kPeerWithDupsNull) throw EzdIndexDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // Version 2 is used for idNull alone, so idNone and idAll keep the Boolean form that older peers
  // can read, whatever the peer's version.
  const int32_t version = idDups == idNull ? 2 : 1;
  aWriter.WriteInteger(version);
  aWriter.WriteString(idIndexEngine);
  aWriter.WriteString(idDesc);
  if (version == 1) {
    aWriter.WriteBoolean(idDups == idAll);
  } else {
    aWriter.WriteInteger(static_cast<int32_t>(idDups));
  }
  idKeyDescriptor->SaveToWriter(aWriter, aClientVersion);
}

void TzdIndexDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdIndexDescriptorException(15498);
  idIndexEngine = aReader.ReadString();
  idDesc = aReader.ReadString();
  if (version == 1) {
    idDups = aReader.ReadBoolean() ? idAll : idNone;
  } else {
    const int32_t dups = aReader.ReadInteger();
    // The range is tested on the integer before it becomes an enum: 0 to 2 are accepted, and 3
    // ends in 15498.
    if (dups < idNone || dups > idAll) throw EzdIndexDescriptorException(15498);
    idDups = static_cast<TzdIndexDups>(dups);
  }
  // The body does not name the key's class. The key created by the constructor must therefore be
  // of the class that wrote the stream, which is why the standalone form stores that class name in
  // front.
  idKeyDescriptor->LoadFromReader(aReader);
}

void TzdIndexDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (zdCheckValidName(idName, 10022, false, true) != 0) throw EzdIndexDescriptorException(10022);
  // Without a files descriptor above, as for a standalone index, the file number is not tested;
  // the key is checked in either case.
  if (const auto* files = FindRelatedDescriptor<TzdFilesDescriptor>()) {
    if (idFileNumber < 0 || idFileNumber >= files->GetFileCount()) {
      throw EzdIndexDescriptorException(9999, u"Invalid file number: %d", {idFileNumber});
    }
  }
  idKeyDescriptor->CheckValid(aForBuild);
}

// The index's own number is left out, so two definitions that differ only in their position count
// as equal. The name is compared exactly, the engine name without regard to letter case.
bool TzdIndexDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdIndexDescriptor*>(aItem);
  return other != nullptr && idName == other->idName && SameText(idIndexEngine, other->idIndexEngine) &&
         idDesc == other->idDesc && idFileNumber == other->idFileNumber && idDups == other->idDups &&
         idKeyDescriptor->IsEqual(other->idKeyDescriptor.get());
}
