/*
 * Builds, streams, validates and compares the tree that describes a table's referential integrity:
 * a custom descriptor owns references, and each reference owns one target cursor, a list of
 * sources and a list of actions. Every level writes its base class's part first and then a version
 * number of its own, and loading reads the same order back, so a save and its load must change
 * together. Class names stored ahead of the bodies are looked up in the family registries to
 * create the objects, which is why the start-up at the end must have run before a load. Setters
 * and list changes begin with CheckReadOnly, while loading fills the fields directly and leaves
 * their checking to CheckValid. Sources also listen to the table's fields descriptor, so that
 * their field numbers stay right as fields move.
 */
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"

#include <climits>
#include <iterator>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllUtils.h"

namespace {

// Clients below this version get the version 1 bodies: 19999 still gets version 1, 20000 gets
// version 2.
constexpr int32_t kPeerWithNewBodies = 20000;

bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// A new item of aClass (nil: TDefault) below aParent; a class of another
// family is an invalid cast.
template <class TFamily, class TDefault = TFamily>
TzdItemPtr<TFamily> NewItem(const TzdDictionaryItemClassInfo* aClass, TzdPersistent* aParent) {
  // Without a class the family's default is taken, so callers can pass nil straight through.
  const TzdDictionaryItemClassInfo& itemClass = aClass != nullptr ? *aClass : TDefault::ClassInfo();
  // This check is what makes the static_cast below valid; a class from another registry stops
  // here, before an object exists.
  if (!itemClass.InheritsFrom(&TFamily::ClassInfo())) zdRaiseInvalidCast();
  return TzdItemPtr<TFamily>(static_cast<TFamily*>(itemClass.CreateItem(aParent)));
}

template <class T>
void RemoveFrom(std::vector<TzdItemPtr<T>>& aList, int32_t aIndex) {
  // An index outside the list is ignored, and that includes the -1 that PositionOf returns, so
  // removing an item that is not in the list does nothing.
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(aList.size())) return;
  // The item is moved out first and destroyed when the function returns, after erase has closed
  // the gap, so its destructor runs while the list is already consistent.
  TzdItemPtr<T> item = std::move(aList[static_cast<size_t>(aIndex)]);
  aList.erase(aList.begin() + aIndex);
}

// Compares addresses, not contents: two sources with equal settings remain different items, and -1
// means that the item is not in this list.
template <class T>
int32_t PositionOf(const std::vector<TzdItemPtr<T>>& aList, const T* aItem) {
  for (size_t i = 0; i < aList.size(); ++i) {
    if (aList[i].get() == aItem) return static_cast<int32_t>(i);
  }
  return -1;
}

// Compares pair by pair, so order counts: a list A, B differs from B, A. The size test comes first
// because the loop indexes both lists by the size of the first.
template <class T>
bool SameLists(const std::vector<TzdItemPtr<T>>& a, const std::vector<TzdItemPtr<T>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i]->IsEqual(b[i].get())) return false;
  }
  return true;
}

// Overwrites the whole buffer of a text that held a secret and empties it.
void WipeText(std::u16string& aText) {
  // The length comes from the capacity because a text that was shortened in place can keep the
  // tail of the longer one behind its end. It has to happen before clear, which only sets the
  // length to zero.
  if (aText.capacity() > 0) zdSecureZero(aText.data(), aText.capacity() * sizeof(char16_t));
  aText.clear();
}

// Pops from the back, so the items are destroyed last to first, the reverse of the order in which
// they were added.
template <class T>
void FreeList(std::vector<TzdItemPtr<T>>& aList) {
  while (!aList.empty()) aList.pop_back();
}

// Source and action bodies share their first part.
void SaveSkipOnNull(TzdWriter& aWriter, int32_t aClientVersion, bool aSkipOnNull) {
  // Version 1 has no room for the flag, so a true value would be lost here; both callers refuse
  // that case before they write anything.
  if (aClientVersion < kPeerWithNewBodies) {
    aWriter.WriteInteger(1);
  } else {
    aWriter.WriteInteger(2);
    aWriter.WriteBoolean(aSkipOnNull);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseTargetCursorDescriptor

TzdStringList** TzdBaseTargetCursorDescriptor::GetList() {
  // One slot for the whole family: the derived cursor classes declare no GetList of their own and
  // so share this one, apart from the sources, actions and references.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseTargetCursorDescriptor::TzdBaseTargetCursorDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdBaseTableDescriptor* TzdBaseTargetCursorDescriptor::OwnerTable() const {
  return FindParentOfType<TzdBaseTableDescriptor>();
}

bool TzdBaseTargetCursorDescriptor::References(const TzdDictionaryItem* aItem) const {
  // Tables are matched by full name and not by address, so another descriptor object for the same
  // table matches too. Any other kind of item is no match.
  const auto* table = dynamic_cast<const TzdBaseTableDescriptor*>(aItem);
  if (table == nullptr) return false;
  // ReferencedTableName is virtual, and the relative cursor resolves its path in it and throws
  // when that fails. The question asked here is only yes or no, so the exception becomes a no.
  try {
    return SameName(table->btdFullName(), ReferencedTableName());
  } catch (const EzdBaseException&) {
    // A path that leads to no table refers to none.
    return false;
  }
}

void TzdBaseTargetCursorDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // This is the version of the base part alone; derived classes add theirs after it. A clone
  // cursor therefore stores the item's part, then 1, then 1 again.
  aWriter.WriteInteger(1);
}

void TzdBaseTargetCursorDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  // The version decides what follows in the stream, so an unknown one ends the load instead of
  // misreading the rest.
  if (aReader.ReadInteger() != 1) throw EzdBaseTargetCursorDescriptorException(15498);
}

// ---------------------------------------------------------------------------
// TzdCloneTargetCursorDescriptor

TzdCloneTargetCursorDescriptor::TzdCloneTargetCursorDescriptor(TzdPersistent* aParent)
    : TzdBaseTargetCursorDescriptor(aParent) {}

std::u16string TzdCloneTargetCursorDescriptor::ReferencedTableName() const {
  // The name is asked of the owner at each call and never stored, so the cursor stays right when
  // the table is renamed. Outside a table the result is an empty name.
  const TzdBaseTableDescriptor* table = OwnerTable();
  return table != nullptr ? table->btdFullName() : std::u16string();
}

void TzdCloneTargetCursorDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
}

void TzdCloneTargetCursorDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTargetCursorDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdCloneTargetCursorDescriptorException(15498);
}

// ---------------------------------------------------------------------------
// TzdTableTargetCursorDescriptor

TzdTableTargetCursorDescriptor::TzdTableTargetCursorDescriptor(TzdPersistent* aParent)
    : TzdBaseTargetCursorDescriptor(aParent) {}

// The string's own destructor would release the buffer with the characters still in it, so they
// are overwritten first.
TzdTableTargetCursorDescriptor::~TzdTableTargetCursorDescriptor() { WipeText(ttcPassword); }

void TzdTableTargetCursorDescriptor::SetTableName(const std::u16string& aValue) {
  CheckReadOnly();
  // The check's result doubles as the exception code. It runs before the assignment, so a refused
  // name leaves the old one in place.
  const int32_t code = zdCheckTableName(aValue, true, false);
  if (code != 0) throw EzdTableTargetCursorDescriptorException(code);
  ttcTableName = aValue;
}

void TzdTableTargetCursorDescriptor::SetPassword(const std::u16string& aValue) {
  CheckReadOnly();
  // Wiped before the assignment, because a longer new value can make the string take another
  // buffer and release the old one with the former password in it.
  WipeText(ttcPassword);
  ttcPassword = aValue;
}

void TzdTableTargetCursorDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
  // A new client gets version 2, the name and one more string; an old one gets version 1 and the
  // name only. The version number and the extra string must depend on the same test, since the
  // reader decides by the version whether to read that string.
  const bool oldPeer = aClientVersion < kPeerWithNewBodies;
  aWriter.WriteInteger(oldPeer ? 1 : 2);
  aWriter.WriteString(ttcTableName);
  // The password stays in memory: the stream goes into table files and to
  // clients.
  if (!oldPeer) aWriter.WriteWideString(u"");
}

void TzdTableTargetCursorDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTargetCursorDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdTableTargetCursorDescriptorException(15498);
  // Stored without the check that SetTableName makes; CheckValid makes it later.
  ttcTableName = aReader.ReadString();
  if (version == 2) {
    // The string must be read even though it is not kept, or the next read would start in the
    // wrong place. The local copy is wiped before it is released, and ttcPassword keeps whatever
    // it held before the load.
    std::u16string stored = aReader.ReadWideString();
    WipeText(stored);
  }
}

void TzdTableTargetCursorDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTargetCursorDescriptor::CheckValid(aForBuild);
  // The same check as in SetTableName, needed again because a loaded name, or one never set, has
  // not passed through the setter.
  const int32_t code = zdCheckTableName(ttcTableName, true, false);
  if (code != 0) throw EzdTableTargetCursorDescriptorException(code);
}

bool TzdTableTargetCursorDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTargetCursorDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdTableTargetCursorDescriptor*>(aItem);
  // Only the names are compared, without regard to letter case, so cursors to "Orders" and
  // "ORDERS" are equal.
  return other != nullptr && SameName(ttcTableName, other->ttcTableName);
}

// ---------------------------------------------------------------------------
// TzdRelativeTargetCursorDescriptor

TzdRelativeTargetCursorDescriptor::TzdRelativeTargetCursorDescriptor(TzdPersistent* aParent)
    : TzdBaseTargetCursorDescriptor(aParent) {}

void TzdRelativeTargetCursorDescriptor::SetTableName(const std::u16string& aValue) {
  CheckReadOnly();
  // The check sees only the text of the path. Whether the path leads to a table is settled in
  // Target, so a path can be set before the table it names has been added.
  if (zdCheckChildTablePath(aValue) != 0) throw EzdTableTargetCursorDescriptorException(10039);
  rtcTableName = aValue;
}

TzdBaseTableDescriptor* TzdRelativeTargetCursorDescriptor::Target() const {
  TzdBaseTableDescriptor* start = nullptr;
  // The first character chooses the starting point: ".Lines" is looked up from the owning table,
  // "Orders.Lines" from the dictionary. The emptiness test guards front, which must not be called
  // on an empty string. GetChild receives the path whole, with its leading dot.
  if (!rtcTableName.empty() && rtcTableName.front() == u'.') {
    start = OwnerTable();
  } else {
    start = FindParentOfType<TzdDataDictionary>();
  }
  // The cursor stands outside a table or a dictionary, so there is nothing to resolve the path
  // from.
  if (start == nullptr) throw EzdRelativeTargetCursorDescriptorException(10024);
  return start->GetChild(rtcTableName);
}

// The path is resolved anew at each call, so the answer follows changes in the definition; a
// caller must be ready for the exception of a path that leads nowhere.
std::u16string TzdRelativeTargetCursorDescriptor::ReferencedTableName() const { return Target()->btdFullName(); }

void TzdRelativeTargetCursorDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteString(rtcTableName);
}

void TzdRelativeTargetCursorDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTargetCursorDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdRelativeTargetCursorDescriptorException(15498);
  rtcTableName = aReader.ReadString();
}

void TzdRelativeTargetCursorDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTargetCursorDescriptor::CheckValid(aForBuild);
  if (zdCheckChildTablePath(rtcTableName) != 0) throw EzdTableTargetCursorDescriptorException(10039);
  // Called only for its exceptions; the table it finds is not needed here.
  Target();
}

bool TzdRelativeTargetCursorDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTargetCursorDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdRelativeTargetCursorDescriptor*>(aItem);
  return other != nullptr && SameName(rtcTableName, other->rtcTableName);
}

// ---------------------------------------------------------------------------
// Sources

TzdStringList** TzdBaseSourceDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseSourceDescriptor::TzdBaseSourceDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

// Virtual, so that a check in the shared streaming code raises the exception of the actual source
// class; for a field source that is EzdFieldSourceDescriptorException.
void TzdBaseSourceDescriptor::Raise(int32_t aCode) const { throw EzdBaseSourceDescriptorException(aCode); }

void TzdBaseSourceDescriptor::SetSkipOnNull(bool aValue) {
  CheckReadOnly();
  bsdSkipOnNull = aValue;
}

void TzdBaseSourceDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Refused before the first write, so nothing of this source goes out. Sending version 1 without
  // the flag would leave the peer with a different rule from the one defined here.
  if (aClientVersion < kPeerWithNewBodies && bsdSkipOnNull) Raise(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  SaveSkipOnNull(aWriter, aClientVersion, bsdSkipOnNull);
}

void TzdBaseSourceDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) Raise(15498);
  // The order of the test matters: version 1 stores no flag, and reading one would consume the
  // number that follows. Such a body leaves the flag false, even if it was true before the load.
  bsdSkipOnNull = version == 2 && aReader.ReadBoolean();
}

TzdFieldSourceDescriptor::TzdFieldSourceDescriptor(TzdPersistent* aParent) : TzdBaseSourceDescriptor(aParent) {
  // Registered from the start, so that a number chosen later follows the
  // fields too.
  fsdFields.Register(this);
}

// The fields descriptor must not go on notifying an object that is being destroyed.
TzdFieldSourceDescriptor::~TzdFieldSourceDescriptor() { fsdFields.Unregister(this); }

void TzdFieldSourceDescriptor::Raise(int32_t aCode) const { throw EzdFieldSourceDescriptorException(aCode); }

void TzdFieldSourceDescriptor::SetFieldNumber(int32_t aValue) {
  CheckReadOnly();
  fsdFieldNumber = aValue;
}

TzdFieldDescriptor* TzdFieldSourceDescriptor::GetField() const {
  auto* self = const_cast<TzdFieldSourceDescriptor*>(this);
  const TzdFieldsDescriptor* fields = self->FindRelatedDescriptor<TzdFieldsDescriptor>();
  // Gives nil instead of throwing, both without a fields descriptor and for a number outside it:
  // with 3 fields only 0 to 2 name one. FieldChangeNotification relies on this while it builds its
  // message.
  if (fields == nullptr || fsdFieldNumber < 0 || fsdFieldNumber >= fields->GetFieldCount()) return nullptr;
  return fields->GetFieldDescriptor(fsdFieldNumber);
}

void TzdFieldSourceDescriptor::FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) {
  // Called twice for a change: before it, when an exception can still stop it, and after it, when
  // the number is adjusted. The number must not move in the first call, since the change may yet
  // be refused by another listener.
  if (aBefore) {
    // A negative new position means removal. A source on field 2 refuses the change 2 to -1 but
    // lets 1 to -1 pass, and is renumbered afterwards.
    if (aOldField == fsdFieldNumber && aNewField < 0) {
      // The field still exists at this point, so the message can show its name; if it cannot be
      // found, the number stands in.
      const TzdFieldDescriptor* field = GetField();
      throw EzdFieldSourceDescriptorException(
          15502, u"Cannot remove field %s because it is still referenced by an index",
          {field != nullptr ? field->GetName() : zdIntToStr(fsdFieldNumber)});
    }
    return;
  }
  // A number that names no field follows nothing.
  if (fsdFieldNumber >= 0 && fsdFieldNumber < INT32_MAX) {
    fsdFieldNumber = zdRenumberedPosition(fsdFieldNumber, aOldField, aNewField);
  }
}

void TzdFieldSourceDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // The field is stored by position, not by name, so the number is only meaningful with the field
  // order it was saved with.
  aWriter.WriteInteger(fsdFieldNumber);
}

void TzdFieldSourceDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseSourceDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) Raise(15498);
  fsdFieldNumber = aReader.ReadInteger();
}

void TzdFieldSourceDescriptor::CheckValid(bool aForBuild) {
  TzdBaseSourceDescriptor::CheckValid(aForBuild);
  // Without a fields descriptor above there is nothing to measure the number against, and it
  // passes. Otherwise the initial -1 is refused, so a field must have been chosen by then.
  if (const auto* fields = FindRelatedDescriptor<TzdFieldsDescriptor>()) {
    if (fsdFieldNumber < 0 || fsdFieldNumber >= fields->GetFieldCount()) {
      throw EzdFieldSourceDescriptorException(10004, u"Invalid field number: %d", {fsdFieldNumber});
    }
  }
}

bool TzdFieldSourceDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseSourceDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFieldSourceDescriptor*>(aItem);
  return other != nullptr && fsdFieldNumber == other->fsdFieldNumber;
}

// ---------------------------------------------------------------------------
// Actions

TzdStringList** TzdBaseActionDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseActionDescriptor::TzdBaseActionDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

void TzdBaseActionDescriptor::Raise(int32_t aCode) const { throw EzdBaseActionDescriptorException(aCode); }

void TzdBaseActionDescriptor::SetSkipOnNull(bool aValue) {
  CheckReadOnly();
  badSkipOnNull = aValue;
}

void TzdBaseActionDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // As with the sources, the refusal comes before the first write, because a version 1 body cannot
  // carry the flag.
  if (aClientVersion < kPeerWithNewBodies && badSkipOnNull) Raise(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  SaveSkipOnNull(aWriter, aClientVersion, badSkipOnNull);
  // Every action class's own part: its version.
  aWriter.WriteInteger(1);
}

void TzdBaseActionDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) Raise(15498);
  badSkipOnNull = version == 2 && aReader.ReadBoolean();
  // The second version number belongs to the concrete action class, which has no streaming code of
  // its own. A new client's body is thus the item's part, 2, the flag, 1; an old one's is the
  // item's part, 1, 1.
  if (aReader.ReadInteger() != 1) Raise(15498);
}

// The action classes differ in code only by their class information and this override, which gives
// errors found in the shared load and save the exception type of the concrete action.
void TzdCascadeDeleteActionDescriptor::Raise(int32_t aCode) const {
  throw EzdCascadeDeleteActionDescriptorException(aCode);
}
void TzdClearDeleteActionDescriptor::Raise(int32_t aCode) const {
  throw EzdClearDeleteActionDescriptorException(aCode);
}
void TzdSetDefaultDeleteActionDescriptor::Raise(int32_t aCode) const {
  throw EzdSetDefaultDeleteActionDescriptorException(aCode);
}
void TzdBlockDeleteActionDescriptor::Raise(int32_t aCode) const {
  throw EzdBlockDeleteActionDescriptorException(aCode);
}
void TzdCascadeModifyActionDescriptor::Raise(int32_t aCode) const {
  throw EzdCascadeModifyActionDescriptorException(aCode);
}
void TzdClearModifyActionDescriptor::Raise(int32_t aCode) const {
  throw EzdClearModifyActionDescriptorException(aCode);
}
void TzdSetDefaultModifyActionDescriptor::Raise(int32_t aCode) const {
  throw EzdSetDefaultModifyActionDescriptorException(aCode);
}
void TzdBlockModifyActionDescriptor::Raise(int32_t aCode) const {
  throw EzdBlockModifyActionDescriptorException(aCode);
}
void TzdTargetRequiredActionDescriptor::Raise(int32_t aCode) const {
  throw EzdTargetRequiredActionDescriptorException(aCode);
}

// ---------------------------------------------------------------------------
// TzdReferenceDescriptor

TzdStringList** TzdReferenceDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdReferenceDescriptor::TzdReferenceDescriptor(TzdPersistent* aParent,
                                               const TzdDictionaryItemClassInfo* aTargetCursorClass)
    : TzdDictionaryItem(aParent) {
  // The cursor exists from construction on and is not replaced while the reference lives, so other
  // methods use it without a nil test. Its class has to be known when the reference is created.
  rdTargetCursor = NewItem<TzdBaseTargetCursorDescriptor, TzdTableTargetCursorDescriptor>(aTargetCursorClass, this);
}

TzdReferenceDescriptor::~TzdReferenceDescriptor() {
  // The parts have this object as their parent, so they are released here, in the reverse of the
  // order of their members, while the reference itself is still whole.
  FreeList(rdActions);
  FreeList(rdSources);
  rdTargetCursor.reset();
}

void TzdReferenceDescriptor::SetTargetIndex(const std::u16string& aValue) {
  CheckReadOnly();
  rdTargetIndex = aValue;
}

TzdBaseSourceDescriptor* TzdReferenceDescriptor::GetSource(int32_t aIndex) const {
  // Asking for a position outside the list is an error, whereas RemoveSource ignores one.
  if (aIndex < 0 || aIndex >= GetSourceCount()) {
    throw EzdReferenceDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return rdSources[static_cast<size_t>(aIndex)].get();
}

TzdBaseActionDescriptor* TzdReferenceDescriptor::GetAction(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetActionCount()) {
    throw EzdReferenceDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return rdActions[static_cast<size_t>(aIndex)].get();
}

TzdBaseSourceDescriptor* TzdReferenceDescriptor::AddSource(const TzdDictionaryItemClassInfo* aSourceDescriptorClass) {
  CheckReadOnly();
  // The class is checked before the list changes, so a wrong one adds nothing. The list owns the
  // source; the returned pointer stays good while the list grows, because only the owning pointers
  // move, and ends with the source's removal.
  rdSources.push_back(NewItem<TzdBaseSourceDescriptor, TzdFieldSourceDescriptor>(aSourceDescriptorClass, this));
  return rdSources.back().get();
}

TzdBaseActionDescriptor* TzdReferenceDescriptor::AddAction(const TzdDictionaryItemClassInfo* aActionDescriptorClass) {
  CheckReadOnly();
  rdActions.push_back(NewItem<TzdBaseActionDescriptor, TzdBlockDeleteActionDescriptor>(aActionDescriptorClass, this));
  return rdActions.back().get();
}

void TzdReferenceDescriptor::RemoveSource(TzdBaseSourceDescriptor* aDescriptor) {
  CheckReadOnly();
  // On a match the source is destroyed, and the caller's pointer must not be used again.
  RemoveFrom(rdSources, PositionOf<TzdBaseSourceDescriptor>(rdSources, aDescriptor));
}

void TzdReferenceDescriptor::RemoveSource(int32_t aIndex) {
  CheckReadOnly();
  RemoveFrom(rdSources, aIndex);
}

void TzdReferenceDescriptor::RemoveAction(TzdBaseActionDescriptor* aDescriptor) {
  CheckReadOnly();
  RemoveFrom(rdActions, PositionOf<TzdBaseActionDescriptor>(rdActions, aDescriptor));
}

void TzdReferenceDescriptor::RemoveAction(int32_t aIndex) {
  CheckReadOnly();
  RemoveFrom(rdActions, aIndex);
}

bool TzdReferenceDescriptor::References(const TzdDictionaryItem* aItem) const {
  const auto* index = dynamic_cast<const TzdIndexDescriptor*>(aItem);
  // The index name is compared first, so the target table is looked up only for an index that
  // could match.
  if (index == nullptr || !SameName(index->GetName(), rdTargetIndex)) return false;
  const auto* table = index->FindParentOfType<TzdBaseTableDescriptor>();
  // Indexes of different tables can share a name, so the index's own table must also be the one
  // the cursor reaches.
  return table != nullptr && rdTargetCursor->References(table);
}

void TzdReferenceDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // Only the cursor's body goes here. Its class name is written by TzdRefIntegrityDescriptor ahead
  // of the whole reference, because the reader needs it to construct the reference.
  rdTargetCursor->SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteString(rdTargetIndex);
  aWriter.WriteListBegin();
  for (const auto& source : rdSources) {
    // The class name precedes each body so that the reader can create the right object before it
    // reads into it.
    aWriter.WriteString(source->ClassName());
    source->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
  aWriter.WriteListBegin();
  for (const auto& action : rdActions) {
    aWriter.WriteString(action->ClassName());
    action->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
}

void TzdReferenceDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdReferenceDescriptorException(15498);
  // Read into the cursor the constructor made, so its class must already be the one that was
  // saved.
  rdTargetCursor->LoadFromReader(aReader);
  rdTargetIndex = aReader.ReadString();
  // Loading replaces the lists rather than adding to them. The old items go only once the version
  // has been accepted; a failure further on leaves the items read up to then.
  FreeList(rdActions);
  FreeList(rdSources);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    // A name missing from the source family's registry ends the load, since the length of an
    // unknown body is not stored and it could not be skipped.
    const auto& sourceClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdReferenceDescriptorException>(
        TzdBaseSourceDescriptor::ClassInfo(), aReader.ReadString(), u"SourceDescriptor");
    rdSources.push_back(NewItem<TzdBaseSourceDescriptor>(&sourceClass, this));
    // The source is in the list before its body is read, so it has an owner if the reading throws.
    rdSources.back()->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const auto& actionClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdReferenceDescriptorException>(
        TzdBaseActionDescriptor::ClassInfo(), aReader.ReadString(), u"ActionDescriptor");
    rdActions.push_back(NewItem<TzdBaseActionDescriptor>(&actionClass, this));
    rdActions.back()->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

void TzdReferenceDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  // The first part that fails ends the check with its own exception, so the cursor's problems are
  // reported ahead of those of the sources and actions.
  rdTargetCursor->CheckValid(aForBuild);
  for (const auto& source : rdSources) source->CheckValid(aForBuild);
  for (const auto& action : rdActions) action->CheckValid(aForBuild);
}

bool TzdReferenceDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdReferenceDescriptor*>(aItem);
  return other != nullptr && rdTargetCursor->IsEqual(other->rdTargetCursor.get()) &&
         SameName(rdTargetIndex, other->rdTargetIndex) && SameLists(rdSources, other->rdSources) &&
         SameLists(rdActions, other->rdActions);
}

// ---------------------------------------------------------------------------
// TzdRefIntegrityDescriptor

TzdRefIntegrityDescriptor::TzdRefIntegrityDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseCustomDescriptor(aParent, aName) {}

TzdRefIntegrityDescriptor::~TzdRefIntegrityDescriptor() { FreeAll(); }

void TzdRefIntegrityDescriptor::FreeAll() { FreeList(ridReferences); }

TzdReferenceDescriptor* TzdRefIntegrityDescriptor::GetReference(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetReferenceCount()) {
    throw EzdRefIntegrityDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return ridReferences[static_cast<size_t>(aIndex)].get();
}

TzdReferenceDescriptor* TzdRefIntegrityDescriptor::AddReference(const TzdReferenceDescriptorClassInfo* aReferenceClass,
                                                                const TzdDictionaryItemClassInfo* aTargetCursorClass) {
  CheckReadOnly();
  const TzdReferenceDescriptorClassInfo& referenceClass =
      aReferenceClass != nullptr ? *aReferenceClass : TzdReferenceDescriptor::ClassInfo();
  // A reference needs two constructor arguments, which is why it is made by CreateReference and
  // not by NewItem. A nil cursor class is passed on, and the reference's constructor then chooses
  // the table cursor.
  if (!referenceClass.InheritsFrom(&TzdReferenceDescriptor::ClassInfo())) zdRaiseInvalidCast();
  ridReferences.emplace_back(referenceClass.CreateReference(this, aTargetCursorClass));
  return ridReferences.back().get();
}

void TzdRefIntegrityDescriptor::RemoveReference(TzdReferenceDescriptor* aDescriptor) {
  CheckReadOnly();
  RemoveFrom(ridReferences, PositionOf<TzdReferenceDescriptor>(ridReferences, aDescriptor));
}

void TzdRefIntegrityDescriptor::RemoveReference(int32_t aIndex) {
  CheckReadOnly();
  RemoveFrom(ridReferences, aIndex);
}

void TzdRefIntegrityDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteListBegin();
  for (const auto& reference : ridReferences) {
    aWriter.WriteString(reference->ClassName());
    // A reference that targets its own table is stored as "TzdReferenceDescriptor",
    // "TzdCloneTargetCursorDescriptor", then the body. LoadFromReader must read both names before
    // it can create the object.
    aWriter.WriteString(reference->GetTargetCursor()->ClassName());
    reference->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
}

void TzdRefIntegrityDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseCustomDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdRefIntegrityDescriptorException(15498);
  // Done after the version test, so a body of an unknown version leaves the present references
  // untouched.
  FreeAll();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    // The two names are looked up in different families, the reference first, in the order
    // SaveToWriter wrote them.
    const auto& referenceClass = FindClassOrFail<TzdReferenceDescriptorClassInfo, EzdRefIntegrityDescriptorException>(
        TzdReferenceDescriptor::ClassInfo(), aReader.ReadString(), u"ReferenceDescriptor");
    const auto& cursorClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdRefIntegrityDescriptorException>(
        TzdBaseTargetCursorDescriptor::ClassInfo(), aReader.ReadString(), u"TargetCursorDescriptor");
    ridReferences.emplace_back(referenceClass.CreateReference(this, &cursorClass));
    ridReferences.back()->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

void TzdRefIntegrityDescriptor::CheckValid(bool aForBuild) {
  TzdBaseCustomDescriptor::CheckValid(aForBuild);
  for (const auto& reference : ridReferences) reference->CheckValid(aForBuild);
}

bool TzdRefIntegrityDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseCustomDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdRefIntegrityDescriptor*>(aItem);
  return other != nullptr && SameLists(ridReferences, other->ridReferences);
}

// ---------------------------------------------------------------------------
// Lookups

TzdRefIntegrityDescriptor* zdFindRefIntegrityDescriptor(TzdBaseTableDescriptor* aTable) {
  // Never adds anything: a nil table, a missing descriptor and one of that name but another class
  // all give nil.
  if (aTable == nullptr) return nullptr;
  TzdCustomDescsDescriptor* customs = aTable->GetCustomDescsDescriptor();
  const int32_t index = customs->GetCustomDescriptorFromName(kzdRefIntegrityName);
  if (index < 0) return nullptr;
  return dynamic_cast<TzdRefIntegrityDescriptor*>(customs->GetCustomDescriptor(index));
}

TzdRefIntegrityDescriptor* zdEnsureRefIntegrityDescriptor(TzdBaseTableDescriptor* aTable) {
  // Unlike the lookup above, this one needs a table, as it is used without a test.
  TzdCustomDescsDescriptor* customs = aTable->GetCustomDescsDescriptor();
  const int32_t index = customs->GetCustomDescriptorFromName(kzdRefIntegrityName);
  if (index < 0) {
    // The static_cast holds because the class information passed to AddCustom determines the class
    // of the new descriptor.
    return static_cast<TzdRefIntegrityDescriptor*>(
        customs->AddCustom(kzdRefIntegrityName, &TzdRefIntegrityDescriptor::ClassInfo()));
  }
  auto* found = dynamic_cast<TzdRefIntegrityDescriptor*>(customs->GetCustomDescriptor(index));
  // The name is taken by another class. Raising here keeps that descriptor from being replaced or
  // used as something it is not.
  if (found == nullptr) zdRaiseInvalidCast();
  return found;
}

// ---------------------------------------------------------------------------
// Unit

namespace {

// Registered in this order, unregistered in the reverse one.
const TzdRegisterableDescriptorClassInfo* const kRegisteredClasses[] = {
    &TzdReferenceDescriptor::ClassInfo(),
    &TzdCloneTargetCursorDescriptor::ClassInfo(),
    &TzdTableTargetCursorDescriptor::ClassInfo(),
    &TzdRelativeTargetCursorDescriptor::ClassInfo(),
    &TzdFieldSourceDescriptor::ClassInfo(),
    &TzdCascadeDeleteActionDescriptor::ClassInfo(),
    &TzdClearDeleteActionDescriptor::ClassInfo(),
    &TzdSetDefaultDeleteActionDescriptor::ClassInfo(),
    &TzdBlockDeleteActionDescriptor::ClassInfo(),
    &TzdCascadeModifyActionDescriptor::ClassInfo(),
    &TzdClearModifyActionDescriptor::ClassInfo(),
    &TzdSetDefaultModifyActionDescriptor::ClassInfo(),
    &TzdBlockModifyActionDescriptor::ClassInfo(),
    &TzdTargetRequiredActionDescriptor::ClassInfo(),
    &TzdRefIntegrityDescriptor::ClassInfo(),
};

// The classes registered here derive from types of the dictionary unit, so that unit is named as
// one this unit depends on.
constexpr const TzdUnit* kRefIntUses[] = {&zdsdDataDictionaryUnit};

}  // namespace

void zdsdDataDictionaryRefIntStartup() {
  // Counts only the registrations that succeeded. If the sixth class throws, the count is 5 and
  // the handler takes back entries 4 down to 0, leaving the failed one alone.
  size_t registered = 0;
  try {
    for (const auto* descriptorClass : kRegisteredClasses) {
      descriptorClass->RegisterDescriptorClass();
      ++registered;
    }
  } catch (...) {
    while (registered > 0) kRegisteredClasses[--registered]->UnregisterDescriptorClass();
    // Passes the original exception on, after the registries are back to where they were, so the
    // caller sees that the start-up failed.
    throw;
  }
}

void zdsdDataDictionaryRefIntShutdown() {
  // The index is unsigned, so the loop counts from the size down to 1 and uses i - 1; a test for i
  // >= 0 would never end. With 15 classes it visits entries 14 to 0.
  for (size_t i = std::size(kRegisteredClasses); i > 0; --i) kRegisteredClasses[i - 1]->UnregisterDescriptorClass();
}

// constinit demands initialization at compile time, so the unit record is ready before any code
// runs, whatever the order in which other static objects are set up.
constinit const TzdUnit zdsdDataDictionaryRefIntUnit{u"zdsdDataDictionaryRefInt", &zdsdDataDictionaryRefIntStartup,
                                                     &zdsdDataDictionaryRefIntShutdown, kRefIntUses};
