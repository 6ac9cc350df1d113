/*
 * Keeps descriptor items in a tree of parent pointers and child lists and runs their shared work
 * along it: type searches and constraint names travel up to the owners, cache switches and pack
 * checks travel down to the children. Creation, destruction and the read-only check pass through
 * NoteChange, which draws a number from one global counter and stamps the path upwards, so
 * remembered values can be tested for age. Assign builds on the stream pair: it saves the source
 * into memory and loads the bytes into the target.
 */
#include "engine/dictionary/zdsdDataDictionary_Items.h"

#include <atomic>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"

namespace {

std::atomic<bool> gDisable30900LocaleFixes{false};

// Above zero while Assign copies an item: the ID read from the stream is
// dropped, so that the copy keeps its own.
thread_local int32_t tCopyDepth = 0;

// The depth drops again even when reading throws; left raised, it would make every later load on
// this thread discard its stored IDs. A counter, not a flag, lets one copy run inside another.
struct TCopyDepthGuard {
  TCopyDepthGuard() { ++tCopyDepth; }
  ~TCopyDepthGuard() { --tCopyDepth; }
  TCopyDepthGuard(const TCopyDepthGuard&) = delete;
  TCopyDepthGuard& operator=(const TCopyDepthGuard&) = delete;
};

// Form 1 holds the custom strings only, form 2 adds the ID and form 3 the constraint name. Form 2
// is accepted by LoadFromReader but not written here.
constexpr int32_t kPrefixVersionOld = 1;
constexpr int32_t kPrefixVersion = 3;
constexpr int32_t kPeerWithIDs = 20000;

// Starts at 1 so that a zeroed remembered count never matches.
std::atomic<uint64_t> gDictionaryChangeCount{1};

}  // namespace

uint64_t zdDictionaryChangeCount() { return gDictionaryChangeCount.load(std::memory_order_relaxed); }

void TzdDictionaryItem::NoteChange() {
  // fetch_add returns the count before the addition, so the 1 added gives this change its own
  // number, the same one the counter now shows.
  const uint64_t count = gDictionaryChangeCount.fetch_add(1, std::memory_order_relaxed) + 1;
  // Only up: two threads changing items of one tree at once must not leave
  // the older count behind.
  for (TzdDictionaryItem* item = this; item != nullptr; item = dynamic_cast<TzdDictionaryItem*>(item->diParent)) {
    uint64_t seen = item->diTreeChange.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends either with this count stored or with a
    // newer one found in place.
    while (seen < count && !item->diTreeChange.compare_exchange_weak(seen, count, std::memory_order_relaxed)) {
    }
  }
}

bool zdDisable30900LocaleFixes() { return gDisable30900LocaleFixes.load(std::memory_order_relaxed); }
void zdSetDisable30900LocaleFixes(bool aValue) { gDisable30900LocaleFixes.store(aValue, std::memory_order_relaxed); }

// The tests depend on their order. With aOwn 3: a move 1 to 5 gives 2, a move 5 to 3 gives 4, an
// insertion at 3 gives 4, a removal of 1 gives 2, and a move 1 to 2 leaves 3. Removing entry 3
// itself gives -1, which the holder must handle. aOwn has to be a real position: -1 would match
// the aOld of an insertion and take over aNew.
int32_t zdRenumberedPosition(int32_t aOwn, int32_t aOld, int32_t aNew) {
  if (aOld == aOwn) return aNew;
  if (aOld >= 0 && aOld < aOwn && (aNew < 0 || aNew >= aOwn)) return aOwn - 1;
  if ((aOld < 0 || aOld > aOwn) && aNew >= 0 && aNew <= aOwn) return aOwn + 1;
  return aOwn;
}

// ---------------------------------------------------------------------------
// Life cycle

TzdDictionaryItem::TzdDictionaryItem(TzdPersistent* aParent) : diParent(aParent) {
  NoteChange();
  // Without a dictionary above, the ID stays 0.
  if (auto* dictionary = FindParentOfType<TzdDataDictionary>()) diID = dictionary->NextItemID();
  if (auto* parent = dynamic_cast<TzdDictionaryItem*>(aParent)) parent->AddChild(this);
}

TzdDictionaryItem::~TzdDictionaryItem() {
  // Runs while the parent link still stands, so the items above are stamped with the loss of this
  // child.
  NoteChange();
  // Frees only the list object; the children belong to whoever holds them.
  delete diChilds;
  diChilds = nullptr;
  if (auto* parent = dynamic_cast<TzdDictionaryItem*>(diParent)) parent->RemoveChild(this);
}

void TzdDictionaryItem::BeforeDestruction() {
  // Done here and not in the destructor, while virtual calls still reach the overrides of the full
  // class. ChangeConstraintName skips the read-only check, so items of a read-only dictionary can
  // be freed.
  ChangeConstraintName(std::u16string());
  TzdBaseRegisterableDescriptor::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// Tree

int32_t TzdDictionaryItem::GetChildCount() const { return diChilds == nullptr ? 0 : diChilds->GetCount(); }

TzdDictionaryItem* TzdDictionaryItem::GetChild(int32_t aIndex) const {
  if (diChilds == nullptr) throw EzdDictionaryItemException(9999, u"Index out of bounds: %d", {aIndex});
  return static_cast<TzdDictionaryItem*>(diChilds->blGet(aIndex));
}

void TzdDictionaryItem::AddChild(TzdDictionaryItem* aItem) {
  if (diChilds == nullptr) diChilds = zdCreate<TzdSortedList>();
  diChilds->Add(aItem);
}

void TzdDictionaryItem::RemoveChild(TzdDictionaryItem* aItem) {
  if (diChilds == nullptr) return;
  diChilds->Remove(aItem);
  // An item without children has no list at all, which is why the other methods test for null
  // first.
  if (diChilds->GetCount() == 0) zdFreeAndNil(diChilds);
}

bool TzdDictionaryItem::FindParentOfType(const TzdClassInfo& aType, TzdPersistent*& aParent) const {
  TzdPersistent* owner = diParent;
  while (owner != nullptr) {
    // The type test comes before the cast, so an owner that is no dictionary item can still be the
    // answer. It also ends the walk, since only items expose a parent here.
    if (owner->GetClassInfo().InheritsFrom(&aType)) {
      aParent = owner;
      return true;
    }
    auto* item = dynamic_cast<TzdDictionaryItem*>(owner);
    owner = item != nullptr ? item->diParent : nullptr;
  }
  aParent = nullptr;
  return false;
}

TzdPersistent* TzdDictionaryItem::GetParentOfType(const TzdClassInfo& aType) const {
  TzdPersistent* parent = nullptr;
  if (!FindParentOfType(aType, parent)) {
    throw EzdDictionaryItemException(8712, u"No Parent of type %s could be found", {aType.GetClassName()});
  }
  return parent;
}

bool TzdDictionaryItem::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                    TzdDictionaryItem* aFrom) {
  if (GetClassInfo().InheritsFrom(&aType)) {
    aDescriptor = this;
    return true;
  }
  if (auto* above = FindParentOfType<TzdDictionaryItem>()) {
    // The call is virtual, so each item above can offer the descriptors it holds. aFrom is filled
    // in once, at the first step, and keeps naming the original asker.
    return above->FindRelatedDescriptorOfType(aType, aDescriptor, aFrom != nullptr ? aFrom : this);
  }
  aDescriptor = nullptr;
  return false;
}

TzdDictionaryItem* TzdDictionaryItem::GetRelatedDescriptorOfType(const TzdClassInfo& aType) {
  TzdDictionaryItem* descriptor = nullptr;
  // Only a false answer raises; a true answer with a nil descriptor is returned as nil.
  if (!FindRelatedDescriptorOfType(aType, descriptor, nullptr)) {
    throw EzdDictionaryItemException(8712, u"No related Descriptor of type %s could be found",
                                     {aType.GetClassName()});
  }
  return descriptor;
}

TzdIteratorResult TzdDictionaryItem::IterateReferencing(const TzdDictionaryItemIterator& aIterator, void* aCookie,
                                                        const TzdDictionaryItem* aItem, bool aRecursive) {
  TzdIteratorResult result = irContinue;
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    TzdDictionaryItem* child = GetChild(i);
    if (child->References(aItem)) {
      // A child is reported before anything below it. The iterator must not free the child when
      // aRecursive is set, because the child is used again after the call.
      result = aIterator(child, aCookie);
      if (result == irStop) return result;
    }
    if (aRecursive) {
      result = child->IterateReferencing(aIterator, aCookie, aItem, true);
      if (result == irStop) return result;
    }
  }
  return result;
}

bool TzdDictionaryItem::RequiresPack() const {
  if (NeedsPack()) return true;
  for (int32_t i = 0; i < GetChildCount(); ++i) {
    if (GetChild(i)->RequiresPack()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Custom strings and constraint name

TzdStringList& TzdDictionaryItem::GetCustomStrings() {
  if (!diCustomStrings) diCustomStrings = std::make_unique<TzdStringList>();
  return *diCustomStrings;
}

void TzdDictionaryItem::SetCustomStrings(const TzdStringList* aStrings) {
  CheckReadOnly();
  if (aStrings == nullptr) {
    diCustomStrings.reset();
    return;
  }
  // The copy is complete before the old list goes, so aStrings may be this item's own list and a
  // failure while copying changes nothing.
  auto copy = std::make_unique<TzdStringList>();
  for (int i = 0; i < aStrings->Count(); ++i) copy->Add(aStrings->Get(i));
  diCustomStrings = std::move(copy);
}

bool TzdDictionaryItem::HasCustomStrings() const { return diCustomStrings && diCustomStrings->Count() > 0; }

void TzdDictionaryItem::SetConstraintName(const std::u16string& aValue) {
  // The name is part of the definition, and the table's list of names is
  // shared with every reader of a read-only dictionary.
  CheckReadOnly();
  ChangeConstraintName(aValue);
}

void TzdDictionaryItem::ChangeConstraintName(const std::u16string& aValue) {
  if (zdCheckValidName(aValue, 10068, true, true) != 0) throw EzdDictionaryItemException(10068);
  if (aValue == diConstraintName) return;
  // The new name is registered before the old one is given up, so a refusal leaves the item with
  // its old name still registered.
  if (!aValue.empty()) RegisterConstraintName(this, aValue);
  if (!diConstraintName.empty()) {
    try {
      UnregisterConstraintName(this, diConstraintName);
    } catch (...) {
      // Takes back the new registration, so that the table does not keep a name the item never
      // received.
      if (!aValue.empty()) UnregisterConstraintName(this, aValue);
      throw;
    }
  }
  diConstraintName = aValue;
}

void TzdDictionaryItem::RegisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) {
  // aItem stays the item that owns the name while the call climbs. With no item above, the name is
  // registered nowhere and no duplicate is detected.
  if (auto* parent = dynamic_cast<TzdDictionaryItem*>(diParent)) parent->RegisterConstraintName(aItem, aName);
}

void TzdDictionaryItem::UnregisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) {
  if (auto* parent = dynamic_cast<TzdDictionaryItem*>(diParent)) parent->UnregisterConstraintName(aItem, aName);
}

// ---------------------------------------------------------------------------
// Protocols

void TzdDictionaryItem::CheckReadOnly() {
  // The count moves even if the dictionary then refuses the change; that costs holders of
  // remembered values a needless recomputation, not a wrong result.
  NoteChange();
  if (auto* dictionary = FindParentOfType<TzdDataDictionary>()) dictionary->CheckReadOnly();
}

void TzdDictionaryItem::ActivateCache() {
  // A repeated call stops here without visiting the children, whereas DeactivateCache always goes
  // through all of them.
  if (diCacheActive) return;
  diCacheActive = true;
  for (int32_t i = 0; i < GetChildCount(); ++i) GetChild(i)->ActivateCache();
}

void TzdDictionaryItem::DeactivateCache() {
  NoteChange();
  diCacheActive = false;
  for (int32_t i = 0; i < GetChildCount(); ++i) GetChild(i)->DeactivateCache();
}

void TzdDictionaryItem::FieldChangeNotification(bool, int32_t, int32_t) {}
void TzdDictionaryItem::FileChangeNotification(bool, int32_t, int32_t) {}
void TzdDictionaryItem::IndexChangeNotification(bool, int32_t, int32_t) {}

bool TzdDictionaryItem::IsSameClass(const TzdDictionaryItem* aItem) const {
  return aItem != nullptr && &aItem->GetClassInfo() == &GetClassInfo();
}

bool TzdDictionaryItem::NeedsPack() const { return false; }

bool TzdDictionaryItem::References(const TzdDictionaryItem*) const { return false; }

void TzdDictionaryItem::CheckValid(bool) {}

bool TzdDictionaryItem::IsEqual(const TzdDictionaryItem* aItem) const {
  zdAssert(aItem != nullptr, u"zdsdDataDictionary");
  // Asked from both sides, so an override of IsSameClass in either class can accept the pair.
  return IsSameClass(aItem) || aItem->IsSameClass(this);
}

void TzdDictionaryItem::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // A peer at 19999 gets form 1, without ID and constraint name; one at 20000 gets form 3.
  const int32_t version = aClientVersion >= kPeerWithIDs ? kPrefixVersion : kPrefixVersionOld;
  aWriter.WriteInteger(version);
  aWriter.WriteListBegin();
  if (diCustomStrings) {
    for (int i = 0; i < diCustomStrings->Count(); ++i) aWriter.WriteString(diCustomStrings->Get(i));
  }
  aWriter.WriteListEnd();
  if (version == kPrefixVersion) {
    aWriter.WriteInteger(diID);
    aWriter.WriteString(diConstraintName);
  }
}

void TzdDictionaryItem::LoadFromReader(TzdReader& aReader) {
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 3) throw EzdDictionaryItemException(15498);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) GetCustomStrings().Add(aReader.ReadString());
  aReader.ReadListEnd();
  if (version >= 2) {
    // The ID is read even when it is dropped, since the constraint name follows it in the stream.
    const int32_t id = aReader.ReadInteger();
    if (tCopyDepth == 0) diID = id;
  }
  // Goes through registration with the table above, so a name refused there makes the load fail.
  if (version == 3) ChangeConstraintName(aReader.ReadString());
}

void TzdDictionaryItem::Assign(const TzdPersistent* aSource) {
  const auto* source = dynamic_cast<const TzdDictionaryItem*>(aSource);
  if (source == nullptr || !IsSameClass(source)) {
    TzdBaseRegisterableDescriptor::Assign(aSource);
    return;
  }
  if (source == this) return;
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    source->SaveToWriter(writer, kzdEngineVersion);
    // The bytes must have left the writer's buffer before the reader starts on the stream.
    writer.FlushBuffer();
  }
  stream.SetPosition(0);
  // A copy, not a merge: the reader appends custom strings to those present.
  SetCustomStrings(nullptr);
  // Covers the whole body, so child items re-created during the read also keep the IDs their
  // constructors gave them.
  TCopyDepthGuard depth;
  TzdReader reader(stream);
  LoadFromReader(reader);
}
