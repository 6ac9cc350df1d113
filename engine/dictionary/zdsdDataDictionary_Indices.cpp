/*
 * Keeps an ordered, owning list of index descriptors in which an index's number is its position,
 * and in the main variant also the number of the default index. Edits check the read-only state
 * and their arguments, change the list, renumber the entries behind the change and tell the
 * registered items. Removing, moving and inserting also announce themselves beforehand, so an
 * exception from a listener at that point leaves the list as it was. Loading and the destructor
 * bypass the notifications. Streaming puts class names, index name and file number ahead of the
 * body of an index, because the loader must construct the object before it can read into it.
 */
#include "engine/dictionary/zdsdDataDictionary_Indices.h"

#include "engine/base/zdllUtils.h"

namespace {

// Lowest client version SaveToWriter accepts: 19999 is refused, 20000 passes.
constexpr int32_t kPeerWithIndices = 20000;

// Index and engine names are compared ordinally with case ignored, so "ByName" and "BYNAME" count
// as the same name.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseIndicesDescriptor

TzdStringList** TzdBaseIndicesDescriptor::GetList() {
  // Starts null and is handed out by address, so callers can set the pointer itself. The derived
  // class has its own separate list.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseIndicesDescriptor::TzdBaseIndicesDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdDictionaryItem(aParent), bidHeaderSection(aHeaderSection) {}

TzdBaseIndicesDescriptor::~TzdBaseIndicesDescriptor() {
  // Frees the indexes while the notify list still exists, and without telling the listeners.
  FreeAll(false);
  zdFreeAndNil(bidIndexChangeNotifies);
}

void TzdBaseIndicesDescriptor::SetIndicesEngine(const std::u16string& aValue) {
  CheckReadOnly();
  bidIndicesEngine = aValue;
}

// Returns a borrowed pointer; the list stays the owner, so it is valid until the index is removed,
// the list is cleared or a load replaces it.
TzdIndexDescriptor* TzdBaseIndicesDescriptor::GetIndexDescriptor(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetIndexCount()) {
    throw EzdBaseIndicesDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return bidIndexes[static_cast<size_t>(aIndex)].get();
}

// Stands in when AddIndex gets a null key class.
const TzdDictionaryItemClassInfo& TzdBaseIndicesDescriptor::DefaultKeyClass() const {
  return TzdCompKeyDescriptor::ClassInfo();
}

const TzdIndexDescriptorClassInfo& TzdBaseIndicesDescriptor::DefaultIndexClass() const {
  return TzdIndexDescriptor::ClassInfo();
}

// Checks a name and file number before anything is changed: a bad name gives 10022, a name already
// in the list 10027, a file number outside the file list 9999. With 2 files, 0 and 1 pass and 2
// fails.
void TzdBaseIndicesDescriptor::CheckNewIndex(const std::u16string& aName, int32_t aFileNumber) const {
  if (zdCheckValidName(aName, 10022, false, true) != 0) throw EzdBaseIndicesDescriptorException(10022);
  if (GetIndexFromName(aName) >= 0) {
    throw EzdBaseIndicesDescriptorException(10027, u"Duplicated index name: %s", {aName});
  }
  // The const_cast is for the lookup alone; this method changes nothing. When no files descriptor
  // is found, the file number goes unchecked.
  auto* self = const_cast<TzdBaseIndicesDescriptor*>(this);
  if (const auto* files = self->FindRelatedDescriptor<TzdFilesDescriptor>()) {
    if (aFileNumber < 0 || aFileNumber >= files->GetFileCount()) {
      throw EzdBaseIndicesDescriptorException(9999, u"Invalid file number: %d", {aFileNumber});
    }
  }
}

// Restores the rule that idNumber equals the position, from aFrom to the end; a negative aFrom
// means the whole list. Entries before aFrom must already be right.
void TzdBaseIndicesDescriptor::Renumber(int32_t aFrom) {
  for (int32_t i = aFrom < 0 ? 0 : aFrom; i < GetIndexCount(); ++i) bidIndexes[static_cast<size_t>(i)]->idNumber = i;
}

// Appends an index and returns it, still owned by the list. Null class arguments select the
// defaults. Listeners hear of it after the append, with old number -1 and the new last number;
// there is no notification before the change.
TzdIndexDescriptor* TzdBaseIndicesDescriptor::AddIndex(const std::u16string& aName, int32_t aFileNumber,
                                                       TzdIndexDups aDups, const std::u16string& aDesc,
                                                       const TzdDictionaryItemClassInfo* aKeyClass,
                                                       const TzdIndexDescriptorClassInfo* aIndexClass) {
  CheckReadOnly();
  CheckNewIndex(aName, aFileNumber);
  const TzdIndexDescriptorClassInfo& indexClass = aIndexClass != nullptr ? *aIndexClass : DefaultIndexClass();
  const TzdDictionaryItemClassInfo* keyClass = aKeyClass != nullptr ? aKeyClass : &DefaultKeyClass();
  TzdItemPtr<TzdIndexDescriptor> index(indexClass.CreateIndex(this, aName, aFileNumber, keyClass));
  index->idDups = aDups;
  index->idDesc = aDesc;
  // Read before the push, the count is the position the index is about to get: with 3 indexes
  // present the new one becomes number 3.
  index->idNumber = GetIndexCount();
  bidIndexes.push_back(std::move(index));
  // The vector holds owning pointers, so this address stays good when the vector grows or its
  // entries are shifted later.
  TzdIndexDescriptor* added = bidIndexes.back().get();
  bidIndexChangeNotification(false, -1, added->idNumber);
  return added;
}

TzdIndexDescriptor* TzdBaseIndicesDescriptor::AddIndex(const std::u16string& aName, int32_t aFileNumber, bool aDups,
                                                       const std::u16string& aDesc,
                                                       const TzdDictionaryItemClassInfo* aKeyClass,
                                                       const TzdIndexDescriptorClassInfo* aIndexClass) {
  // The boolean form knows two of the duplicate modes: true becomes idAll, false idNone.
  return AddIndex(aName, aFileNumber, aDups ? idAll : idNone, aDesc, aKeyClass, aIndexClass);
}

// Adds a copy of an index, possibly from another container. The copy gets the same index and key
// classes as the source, so that Assign works on an object of matching type. Name and file number
// pass the usual checks of AddIndex, so copying an index into its own list fails with 10027.
TzdIndexDescriptor* TzdBaseIndicesDescriptor::AddIndex(const TzdIndexDescriptor& aIndexDescriptor) {
  CheckReadOnly();
  const auto& keyClass =
      dynamic_cast<const TzdDictionaryItemClassInfo&>(aIndexDescriptor.GetKeyDescriptor()->GetClassInfo());
  // A reference cast throws std::bad_cast if the class info is of another kind, which happens
  // before the list is touched.
  const auto& indexClass = dynamic_cast<const TzdIndexDescriptorClassInfo&>(aIndexDescriptor.GetClassInfo());
  TzdIndexDescriptor* index = AddIndex(aIndexDescriptor.GetName(), aIndexDescriptor.GetFileNumber(),
                                       aIndexDescriptor.GetDups(), aIndexDescriptor.GetDesc(), &keyClass, &indexClass);
  try {
    // The stream copy keeps the new index's own ID.
    index->Assign(&aIndexDescriptor);
  } catch (...) {
    // Listeners have already heard of the new index, so a failed copy is taken out through
    // RemoveIndex, which notifies them of the removal, before the error goes on to the caller.
    RemoveIndex(index->GetNumber());
    throw;
  }
  return index;
}

// Inserts at 0 up to the current count, where the count itself means append. It works by appending
// through AddIndex and then moving the new entry into place.
TzdIndexDescriptor* TzdBaseIndicesDescriptor::InsertIndexAt(int32_t aPosition, const std::u16string& aName,
                                                            int32_t aFileNumber, TzdIndexDups aDups,
                                                            const std::u16string& aDesc,
                                                            const TzdDictionaryItemClassInfo* aKeyClass,
                                                            const TzdIndexDescriptorClassInfo* aIndexClass) {
  CheckReadOnly();
  // Checked ahead of the position, so a call with both a bad name and a bad position reports 10022
  // and not 9999.
  if (zdCheckValidName(aName, 10022, false, true) != 0) throw EzdBaseIndicesDescriptorException(10022);
  const int32_t count = GetIndexCount();
  if (aPosition < 0 || aPosition > count) {
    throw EzdBaseIndicesDescriptorException(9999, u"Index out of bounds: %d", {aPosition});
  }
  // AddIndex repeats this check, but it has to pass here first: otherwise listeners would be told
  // of an insertion that is then rejected for its name or file number.
  CheckNewIndex(aName, aFileNumber);
  bidIndexChangeNotification(true, -1, aPosition);
  TzdIndexDescriptor* index = AddIndex(aName, aFileNumber, aDups, aDesc, aKeyClass, aIndexClass);
  // Inserting at 1 into 3 indexes sends before (-1, 1), then after (-1, 3) from AddIndex, and
  // after (-1, 1) once the entry has moved. The old numbers 1 and 2 become 2 and 3. When
  // appending, the notification from AddIndex already names the final position, so this block is
  // skipped.
  if (aPosition < count) {
    auto entry = std::move(bidIndexes.back());
    bidIndexes.pop_back();
    bidIndexes.insert(bidIndexes.begin() + aPosition, std::move(entry));
    Renumber(aPosition);
    bidIndexChangeNotification(false, -1, aPosition);
  }
  return index;
}

TzdIndexDescriptor* TzdBaseIndicesDescriptor::InsertIndexAt(int32_t aPosition, const std::u16string& aName,
                                                            int32_t aFileNumber, bool aDups,
                                                            const std::u16string& aDesc,
                                                            const TzdDictionaryItemClassInfo* aKeyClass,
                                                            const TzdIndexDescriptorClassInfo* aIndexClass) {
  return InsertIndexAt(aPosition, aName, aFileNumber, aDups ? idAll : idNone, aDesc, aKeyClass, aIndexClass);
}

// Both positions must exist, and aFrom is checked first. Equal positions return without any
// notification.
void TzdBaseIndicesDescriptor::MoveIndex(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  const int32_t count = GetIndexCount();
  if (aFrom < 0 || aFrom >= count) throw EzdBaseIndicesDescriptorException(9999, u"Index out of bounds: %d", {aFrom});
  if (aTo < 0 || aTo >= count) throw EzdBaseIndicesDescriptorException(9999, u"Index out of bounds: %d", {aTo});
  if (aFrom == aTo) return;
  bidIndexChangeNotification(true, aFrom, aTo);
  auto entry = std::move(bidIndexes[static_cast<size_t>(aFrom)]);
  bidIndexes.erase(bidIndexes.begin() + aFrom);
  // aTo is the final position, counted after the erase. Moving 0 to 2 in A, B, C, D leaves B, C, D
  // and then gives B, C, A, D.
  bidIndexes.insert(bidIndexes.begin() + aTo, std::move(entry));
  // Positions below the smaller of the two are untouched by the move, so numbering can start
  // there.
  Renumber(aFrom < aTo ? aFrom : aTo);
  bidIndexChangeNotification(false, aFrom, aTo);
}

// Unlike MoveIndex, a position outside the list is ignored silently.
void TzdBaseIndicesDescriptor::RemoveIndex(int32_t aIndex) {
  CheckReadOnly();
  if (aIndex < 0 || aIndex >= GetIndexCount()) return;
  // Comes before any change, so a listener that throws here keeps the index in the list.
  bidIndexChangeNotification(true, aIndex, -1);
  // The entry is taken out of the list before the object is destroyed, so its destructor runs when
  // the container no longer holds it. Pointers to the index obtained earlier dangle after this.
  TzdItemPtr<TzdIndexDescriptor> index = std::move(bidIndexes[static_cast<size_t>(aIndex)]);
  bidIndexes.erase(bidIndexes.begin() + aIndex);
  index.reset();
  Renumber(aIndex);
  bidIndexChangeNotification(false, aIndex, -1);
}

// An unknown name is ignored; the read-only check still applies in that case.
void TzdBaseIndicesDescriptor::RemoveIndex(std::u16string_view aName) {
  CheckReadOnly();
  const int32_t index = GetIndexFromName(aName);
  if (index >= 0) RemoveIndex(index);
}

// Linear search that returns the first match, or -1.
int32_t TzdBaseIndicesDescriptor::GetIndexFromName(std::u16string_view aIndexName) const {
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    if (SameName(bidIndexes[static_cast<size_t>(i)]->idName, aIndexName)) return i;
  }
  return -1;
}

TzdIndexDescriptor* TzdBaseIndicesDescriptor::GetDescriptorFromName(std::u16string_view aIndexName) const {
  const int32_t index = GetIndexFromName(aIndexName);
  return index >= 0 ? bidIndexes[static_cast<size_t>(index)].get() : nullptr;
}

// Empties the list and also puts the engine name back to the default.
void TzdBaseIndicesDescriptor::Clear(bool aNotify) {
  CheckReadOnly();
  FreeAll(aNotify);
  bidIndicesEngine = kzdDefaultEngineName;
}

// Does the freeing for Clear, the destructor and loading. It makes no read-only check itself;
// Clear does that first.
void TzdBaseIndicesDescriptor::FreeAll(bool aNotify) {
  const int32_t count = GetIndexCount();
  if (aNotify) {
    // The full round of announcements precedes the first deletion, so a listener that throws
    // leaves the list complete. Going from the last index down, 2, 1, 0 for three indexes, names
    // each one by the number it had before the clearing.
    for (int32_t i = count - 1; i >= 0; --i) bidIndexChangeNotification(true, i, -1);
  }
  while (!bidIndexes.empty()) bidIndexes.pop_back();
  if (aNotify) {
    // The list is already empty during this whole round, so listeners cannot look up an index by
    // the old number they are given.
    for (int32_t i = count - 1; i >= 0; --i) bidIndexChangeNotification(false, i, -1);
  }
}

// The notify list is created with the first registration; a null pointer means nobody is
// registered.
void TzdBaseIndicesDescriptor::AddIndexChangeNotify(TzdDictionaryItem* aItem) {
  if (bidIndexChangeNotifies == nullptr) bidIndexChangeNotifies = zdCreate<TzdSortedList>();
  bidIndexChangeNotifies->Add(aItem);
}

void TzdBaseIndicesDescriptor::RemoveIndexChangeNotify(TzdDictionaryItem* aItem) {
  if (bidIndexChangeNotifies == nullptr) return;
  bidIndexChangeNotifies->Remove(aItem);
  // Dropping the empty list brings back the null state that the other methods test for.
  if (bidIndexChangeNotifies->GetCount() == 0) zdFreeAndNil(bidIndexChangeNotifies);
}

// The number pair tells the kind of change: old -1 is an insertion, new -1 a removal, and two real
// positions are a move. An exception from one item ends the walk, so the items after it are not
// called.
void TzdBaseIndicesDescriptor::bidIndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) {
  if (bidIndexChangeNotifies == nullptr) return;
  for (int32_t i = 0; i < bidIndexChangeNotifies->GetCount(); ++i) {
    static_cast<TzdDictionaryItem*>(bidIndexChangeNotifies->blGet(i))
        ->IndexChangeNotification(aBefore, aOldIndex, aNewIndex);
  }
}

void TzdBaseIndicesDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Tested before the first write, so a client that is too old gets 12039 and no partial output.
  if (aClientVersion < kPeerWithIndices) throw EzdBaseIndicesDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // Format marker of this section; LoadFromReader accepts no other value than 1.
  aWriter.WriteInteger(1);
  aWriter.WriteString(bidIndicesEngine);
  aWriter.WriteInteger(GetIndexCount());
  for (const auto& index : bidIndexes) {
    // These four values are what CreateIndex needs, so LoadFromReader must read them in exactly
    // this order before the body.
    aWriter.WriteString(index->ClassName());
    aWriter.WriteString(index->GetKeyDescriptor()->ClassName());
    aWriter.WriteString(index->idName);
    aWriter.WriteInteger(index->idFileNumber);
    index->SaveToWriter(aWriter, aClientVersion);
  }
}

// Replaces the content with the stored one, without notifications and without the name and file
// checks of AddIndex. Duplicate names are therefore left for CheckValid to find.
void TzdBaseIndicesDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdBaseIndicesDescriptorException(15498);
  bidIndicesEngine = aReader.ReadString();
  const int32_t count = aReader.ReadInteger();
  // The stored count is checked while the old indexes are still there, so a rejected count does
  // not cost them.
  zdCheckStoredCount<EzdBaseIndicesDescriptorException>(count, aReader);
  FreeAll(false);
  for (int32_t i = 0; i < count; ++i) {
    const auto& indexClass = FindClassOrFail<TzdIndexDescriptorClassInfo, EzdBaseIndicesDescriptorException>(
        TzdIndexDescriptor::ClassInfo(), aReader.ReadString(), u"IndexDescriptor");
    const auto& keyClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdBaseIndicesDescriptorException>(
        TzdBaseKeyDescriptor::ClassInfo(), aReader.ReadString(), u"KeyDescriptor");
    const std::u16string name = aReader.ReadString();
    const int32_t fileNumber = aReader.ReadInteger();
    TzdItemPtr<TzdIndexDescriptor> index(indexClass.CreateIndex(this, name, fileNumber, &keyClass));
    // Number and list entry are set before the body is read, so the index can already be found in
    // its container at its proper position while it loads.
    index->idNumber = i;
    bidIndexes.push_back(std::move(index));
    bidIndexes.back()->LoadFromReader(aReader);
  }
}

// Requires at least one index and at most kzdMaxIndexCount, then checks the indexes in list order,
// so the first faulty one decides the error.
void TzdBaseIndicesDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (bidIndexes.empty()) {
    throw EzdBaseIndicesDescriptorException(10005, u"IndicesDescriptor requires a minimum of one index");
  }
  if (GetIndexCount() > kzdMaxIndexCount) throw EzdBaseIndicesDescriptorException(9487);
  for (int32_t i = 0; i < GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = bidIndexes[static_cast<size_t>(i)].get();
    // Comparing with the earlier entries covers each pair once: index 2 is compared with 0 and 1.
    // The error is 10009 here, while adding a duplicate gives 10027.
    for (int32_t j = 0; j < i; ++j) {
      if (SameName(bidIndexes[static_cast<size_t>(j)]->idName, index->idName)) {
        throw EzdBaseIndicesDescriptorException(10009, u"Duplicated index name: %s", {index->idName});
      }
    }
    // Numbers are set again before the index checks itself, so that check sees the right position.
    index->idNumber = i;
    index->CheckValid(aForBuild);
  }
}

// Order counts: the same indexes in a different sequence are not equal. The engine name is
// compared with case ignored.
bool TzdBaseIndicesDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseIndicesDescriptor*>(aItem);
  if (other == nullptr || other->GetIndexCount() != GetIndexCount() ||
      !SameName(bidIndicesEngine, other->bidIndicesEngine)) {
    return false;
  }
  for (size_t i = 0; i < bidIndexes.size(); ++i) {
    if (!bidIndexes[i]->IsEqual(other->bidIndexes[i].get())) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TzdMainIndicesDescriptor

TzdStringList** TzdMainIndicesDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdMainIndicesDescriptor::TzdMainIndicesDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdBaseIndicesDescriptor(aParent, aHeaderSection) {}

// The public way in, with the read-only check; LoadFromReader calls StoreDefaultIndex directly and
// so skips that check.
void TzdMainIndicesDescriptor::SetDefaultIndex(int32_t aValue) {
  CheckReadOnly();
  StoreDefaultIndex(aValue);
}

// Keeps the default inside the list. Without indexes it becomes -1 whatever is asked; otherwise
// negative values mean the first index. With 3 indexes, -5 gives 0, 2 stays 2 and 3 fails with
// 9999.
void TzdMainIndicesDescriptor::StoreDefaultIndex(int32_t aValue) {
  if (GetIndexCount() == 0) {
    midDefaultIndex = -1;
    return;
  }
  if (aValue < 0) aValue = 0;
  if (aValue >= GetIndexCount()) {
    throw EzdMainIndicesDescriptorException(9999, u"Invalid default index number: %d", {aValue});
  }
  midDefaultIndex = aValue;
}

void TzdMainIndicesDescriptor::bidIndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) {
  TzdBaseIndicesDescriptor::bidIndexChangeNotification(aBefore, aOldIndex, aNewIndex);
  // The default moves only once the change is done, since a listener may still stop it in the
  // first phase. Registered items are called before this update, so they still see the old default
  // number.
  if (aBefore) return;
  midDefaultIndex = zdRenumberedPosition(midDefaultIndex, aOldIndex, aNewIndex);
  // If the renumbering leaves no default while indexes remain, the first one takes over.
  if (GetIndexCount() > 0 && midDefaultIndex < 0) midDefaultIndex = 0;
}

void TzdMainIndicesDescriptor::Clear(bool aNotify) {
  TzdBaseIndicesDescriptor::Clear(aNotify);
  // Needed because clearing without notifications does not pass through the renumbering above.
  midDefaultIndex = -1;
}

void TzdMainIndicesDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseIndicesDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteInteger(midDefaultIndex);
}

void TzdMainIndicesDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseIndicesDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdMainIndicesDescriptorException(15498);
  // The base part has to be loaded first: the default is checked against the number of indexes
  // just read.
  StoreDefaultIndex(aReader.ReadInteger());
}

void TzdMainIndicesDescriptor::CheckValid(bool aForBuild) {
  TzdBaseIndicesDescriptor::CheckValid(aForBuild);
  // The base check has already refused an empty list, so 0 is a valid position here.
  if (midDefaultIndex < 0) SetDefaultIndex(0);
  if (midDefaultIndex >= GetIndexCount()) {
    throw EzdMainIndicesDescriptorException(9999, u"Invalid default index number: %d", {midDefaultIndex});
  }
}

bool TzdMainIndicesDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseIndicesDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdMainIndicesDescriptor*>(aItem);
  return other != nullptr && midDefaultIndex == other->midDefaultIndex;
}
