// The full-text descriptor, its full-text indexes, the hubs and the token
// extractors; the token filter and token index kinds, the token keys and the
// storage handlers are in zdsdDataDictionaryFulltext_Tokens.cpp.
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"

#include "engine/base/zdllUtils.h"

namespace {

// The level version every class writes, and the one a full-text item with
// its own locale writes for its first level.
constexpr int32_t kLevelVersion = 1;
// Tells the reader that a locale block follows the number; no other mark in the stream announces
// the block.
constexpr int32_t kLevelVersionWithLocale = 2;

// Names of hub members and of full-text indexes are compared this way, so "Title" and "TITLE"
// count as the same name and cannot stand side by side.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// Both absent, or both present and equal.
bool SameItems(const TzdDictionaryItem* a, const TzdDictionaryItem* b) {
  // If one side is null, the pointers are equal only when the other is null too.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// Hubs being read, counted per thread across nested hub bodies.
thread_local int32_t tHubReadDepth = 0;

// Bounds the recursion of the hubs' LoadFromReader: a hub may hold further hubs, so the depth is
// set by the stream. Each hub being read holds one guard for the time of its call, and the count
// goes down again when an exception leaves the call.
class THubReadDepthGuard {
 public:
  // aRaise has to throw. If it returned, the object would count as constructed and its destructor
  // would lower the count a second time.
  template <class TRaise>
  explicit THubReadDepthGuard(TRaise aRaise) {
    ++tHubReadDepth;
    if (tHubReadDepth > kzdMaxFulltextHubNesting) {
      // Taken back by hand, because the destructor does not run for an object whose constructor
      // throws. Without this line the thread would keep a count that is too high.
      --tHubReadDepth;
      aRaise();
    }
  }
  ~THubReadDepthGuard() { --tHubReadDepth; }
  // A copy would lower the count twice for one increase.
  THubReadDepthGuard(const THubReadDepthGuard&) = delete;
  THubReadDepthGuard& operator=(const THubReadDepthGuard&) = delete;
};

// A hub's members as written: list begin, each member's name, class name and
// body, list end.
void SaveMembers(TzdWriter& aWriter, const TzdFulltextHubMembers& aMembers, int32_t aClientVersion) {
  aWriter.WriteListBegin();
  for (int32_t i = 0; i < aMembers.Count(); ++i) {
    aWriter.WriteString(aMembers.Name(i));
    // The class name stands before the body because the reader has to create the item before the
    // item can read itself.
    aWriter.WriteString(aMembers.Item(i)->ClassName());
    aMembers.Item(i)->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
}

// Members are compared by position, so the same members in another order are a difference. Their
// names are not compared at this level.
bool SameMembers(const TzdFulltextHubMembers& a, const TzdFulltextHubMembers& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    if (!a.Item(i)->IsEqual(b.Item(i))) return false;
  }
  return true;
}

// The main indices descriptor related to aItem: the table's.
TzdMainIndicesDescriptor* RelatedMainIndices(TzdDictionaryItem* aItem) {
  return aItem->FindRelatedDescriptor<TzdMainIndicesDescriptor>();
}

}  // namespace

// ---------------------------------------------------------------------------
// Index-change registration (shared with the token index kinds)

void zdRegisterFulltextIndexNotify(TzdDictionaryItem* aItem, TzdMainIndicesDescriptor*& aIndices) {
  aIndices = RelatedMainIndices(aItem);
  // The list found is kept in aIndices, so that removal later addresses the list that was
  // registered with. Without a main indices descriptor it stays null and nothing is registered.
  if (aIndices != nullptr) aIndices->AddIndexChangeNotify(aItem);
}

// The caller's pointer is cleared before anything else, so a second call finds null and does
// nothing.
void zdUnregisterFulltextIndexNotify(TzdDictionaryItem* aItem, TzdMainIndicesDescriptor*& aIndices) {
  TzdMainIndicesDescriptor* indices = aIndices;
  aIndices = nullptr;
  // While a definition is torn down the list may go first: then the tree no
  // longer answers it, and it is left alone.
  if (indices != nullptr && RelatedMainIndices(aItem) == indices) indices->RemoveIndexChangeNotify(aItem);
}

// ---------------------------------------------------------------------------
// Location indexes

bool zdIsValidLocationIndex(const TzdMainIndicesDescriptor* aIndices, int32_t aNumber) {
  // The null and range tests come first because the lines below fetch the index by this number;
  // -1, the answer for no index found, is refused here as well.
  if (aIndices == nullptr || aNumber < 0 || aNumber >= aIndices->GetIndexCount()) return false;
  const TzdIndexDescriptor* index = aIndices->GetIndexDescriptor(aNumber);
  // If duplicates are allowed, one key value can belong to several records and no longer
  // identifies one.
  if (index->GetDups() == idAll) return false;
  const auto* key = dynamic_cast<const TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  // A key of another kind gives null in the cast and is refused, as is a key made of two or more
  // fields.
  if (key == nullptr || key->GetKeyFieldCount() != 1) return false;
  // An index that leaves records out (a key filter, or a key field that
  // keeps only NULLs) says nothing of the values of those records: two of
  // them could share a location.
  if (key->GetFilter() != nullptr || key->ckdGetKeyField(0)->GetNullBehaviour() == nbFilterNonNull) return false;
  // The field can be missing although the key field is there, hence the null test. Of the field
  // types, zdtWord32 and zdtAutoInc are accepted.
  const TzdFieldDescriptor* field = key->ckdGetKeyField(0)->GetField();
  return field != nullptr && (field->GetFieldType() == zdtWord32 || field->GetFieldType() == zdtAutoInc);
}

// The default index goes first, then the lowest number that qualifies. With default 0 unsuitable
// and indexes 2 and 4 suitable the answer is 2; with none suitable it is -1, which
// zdIsValidLocationIndex refuses.
int32_t zdChooseLocationIndex(const TzdMainIndicesDescriptor* aIndices) {
  if (aIndices == nullptr) return -1;
  if (zdIsValidLocationIndex(aIndices, aIndices->GetDefaultIndex())) return aIndices->GetDefaultIndex();
  for (int32_t i = 0; i < aIndices->GetIndexCount(); ++i) {
    if (zdIsValidLocationIndex(aIndices, i)) return i;
  }
  return -1;
}

// Absence and a wrong class are told apart: null means that the table has no custom descriptor
// under the full-text name, while a descriptor found there with an unexpected class raises a cast
// error.
TzdFulltextDescriptor* zdFindFulltextDescriptor(const TzdBaseTableDescriptor* aTable, const TzdClassInfo* aClass) {
  if (aTable == nullptr) return nullptr;
  const TzdCustomDescsDescriptor* customs = aTable->GetCustomDescsDescriptor();
  // A table without a collection of custom descriptors is treated like one where the name is not
  // found.
  const int32_t position = customs != nullptr ? customs->GetCustomDescriptorFromName(kzdFulltextName) : -1;
  if (position < 0) return nullptr;
  TzdBaseCustomDescriptor* custom = customs->GetCustomDescriptor(position);
  const TzdClassInfo& wanted = aClass != nullptr ? *aClass : TzdFulltextDescriptor::ClassInfo();
  auto* fulltext = dynamic_cast<TzdFulltextDescriptor*>(custom);
  // The first test secures the returned pointer, the second the narrower class the caller may have
  // asked for. Without aClass the wanted class is TzdFulltextDescriptor itself.
  if (fulltext == nullptr || !custom->GetClassInfo().InheritsFrom(&wanted)) zdRaiseInvalidCast();
  return fulltext;
}

// ---------------------------------------------------------------------------
// TzdBaseFulltextDictionaryItem

TzdBaseFulltextDictionaryItem::TzdBaseFulltextDictionaryItem(TzdPersistent* aParent)
    : TzdLocalizedDictionaryItem(aParent) {}

// The derived classes in this file raise through these two functions, so their own checks share
// one exception type; class lookups in the hubs name exception types of their own.
void TzdBaseFulltextDictionaryItem::Raise(int32_t aCode) const { throw EzdBaseFulltextDictionaryItemException(aCode); }
void TzdBaseFulltextDictionaryItem::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdBaseFulltextDictionaryItemException(aCode, aFormat, aArgs);
}

// Each class of the hierarchy puts its own number into the stream ahead of its own data. A reader
// must therefore call the inherited LoadFromReader first and this once per level, or the numbers
// get out of step.
void TzdBaseFulltextDictionaryItem::ReadLevelVersion(TzdReader& aReader) const {
  if (aReader.ReadInteger() != kLevelVersion) Raise(15498);
}

void TzdBaseFulltextDictionaryItem::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // The locale block refuses old peers: refuse before anything is written.
  if (GetLocaleDescriptor() != nullptr && aClientVersion < 20000) Raise(12039);
  // The inherited part is written before this level's number, and LoadFromReader takes them in the
  // same order.
  TzdLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  if (GetLocaleDescriptor() == nullptr) {
    // An item without a locale writes the plain number, the same form as the levels that have no
    // optional part.
    aWriter.WriteInteger(kLevelVersion);
    return;
  }
  aWriter.WriteInteger(kLevelVersionWithLocale);
  WriteLocaleDescriptor(aWriter, aClientVersion);
}

void TzdBaseFulltextDictionaryItem::LoadFromReader(TzdReader& aReader) {
  TzdLocalizedDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  // Two numbers are valid here, so ReadLevelVersion, which takes one, cannot be used for this
  // level.
  if (version != kLevelVersion && version != kLevelVersionWithLocale) Raise(15498);
  if (version == kLevelVersionWithLocale) {
    // Read right after the number, where SaveToWriter puts it; the derived levels find their own
    // data only once the block is used up.
    ReadLocaleDescriptor(aReader);
  } else if (GetLocaleDescriptor() != nullptr) {
    // A copy, not a merge: the stored item has no locale of its own.
    RemoveLocaleDescriptor();
  }
}

// ---------------------------------------------------------------------------
// TzdBaseFulltextIndexDictionaryItem

TzdBaseFulltextIndexDictionaryItem::TzdBaseFulltextIndexDictionaryItem(TzdPersistent* aParent)
    : TzdBaseFulltextDictionaryItem(aParent) {}

// This level has no data, yet its number must be written: LoadFromReader expects it between the
// base part and what derived classes add.
void TzdBaseFulltextIndexDictionaryItem::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
}

void TzdBaseFulltextIndexDictionaryItem::LoadFromReader(TzdReader& aReader) {
  TzdBaseFulltextDictionaryItem::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
}

// ---------------------------------------------------------------------------
// TzdFulltextHubMembers

int32_t TzdFulltextHubMembers::IndexOfName(std::u16string_view aName) const {
  // Gives the position or -1. Remove ignores -1, so the result can be handed to it without a test.
  for (int32_t i = 0; i < Count(); ++i) {
    if (SameName(hmEntries[Pos(i)].Name, aName)) return i;
  }
  return -1;
}

int32_t TzdFulltextHubMembers::IndexOf(const TzdDictionaryItem* aItem) const {
  // Compares addresses without looking into aItem, so null or an item from another hub simply
  // gives -1.
  for (int32_t i = 0; i < Count(); ++i) {
    if (hmEntries[Pos(i)].Item == aItem) return i;
  }
  return -1;
}

// Takes over aItem in either case: on success the list holds it, on failure it is freed here, so a
// caller must not free it again.
void TzdFulltextHubMembers::Append(const std::u16string& aName, TzdNumberedFulltextIndexDictionaryItem* aItem) {
  try {
    hmEntries.push_back(TEntry{aName, aItem});
  } catch (...) {
    aItem->Free();
    throw;
  }
  // Sets the rule the other methods build on: an item's number is its position in the list. The
  // third item appended gets 2.
  aItem->nfidiNumber = Count() - 1;
}

// A position outside the list is ignored, which makes removal of an unknown name or item a call
// without effect.
void TzdFulltextHubMembers::Remove(int32_t aIndex) {
  if (!InRange(aIndex)) return;
  // Freed at its place: its destruction may ask for its name.
  hmEntries[Pos(aIndex)].Item->Free();
  // Closes the gap after the item is gone; from here until the loop below ends, the items behind
  // it still carry their old numbers.
  hmEntries.erase(hmEntries.begin() + aIndex);
  // Restores number equals position. After removing item 1 of four, the former items 2 and 3
  // become 1 and 2; the items before the gap need no change.
  for (int32_t i = aIndex; i < Count(); ++i) hmEntries[Pos(i)].Item->nfidiNumber = i;
}

// Goes from the back, so no remaining item has to be renumbered and each one is still found under
// its number while it is freed.
void TzdFulltextHubMembers::Clear() {
  while (!hmEntries.empty()) Remove(Count() - 1);
}

// ---------------------------------------------------------------------------
// TzdNumberedFulltextIndexDictionaryItem

TzdNumberedFulltextIndexDictionaryItem::TzdNumberedFulltextIndexDictionaryItem(TzdPersistent* aParent)
    : TzdBaseFulltextIndexDictionaryItem(aParent) {}

// The name is kept by the hub, not by the item, so it is looked up through the number. This works
// only after Append has set the number.
std::u16string TzdNumberedFulltextIndexDictionaryItem::GetName() const {
  const auto* hub = dynamic_cast<const TzdFulltextHub*>(GetParent());
  // An item owned by something other than a hub has no entry to look up and gets an empty name.
  if (hub == nullptr) return {};
  const TzdFulltextHubMembers& members = hub->HubMembers();
  // Catches a number that has drifted from the list; without it the item could answer with a
  // neighbour's name.
  zdAssert(members.InRange(nfidiNumber) && members.Item(nfidiNumber) == this, u"zdsdDataDictionaryFulltext");
  return members.Name(nfidiNumber);
}

void TzdNumberedFulltextIndexDictionaryItem::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // The position is stored although the order of the list implies it, so that reading can verify
  // it.
  aWriter.WriteInteger(nfidiNumber);
}

void TzdNumberedFulltextIndexDictionaryItem::LoadFromReader(TzdReader& aReader) {
  TzdBaseFulltextIndexDictionaryItem::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // The hub appends an item before it reads the body, so the number is already the position. A
  // stored 2 in an item that was read as the second one, number 1, is refused.
  if (aReader.ReadInteger() != nfidiNumber) Raise(15498);
}

// ---------------------------------------------------------------------------
// TzdBaseTokenSourceDescriptor

TzdBaseTokenSourceDescriptor::TzdBaseTokenSourceDescriptor(TzdPersistent* aParent)
    : TzdNumberedFulltextIndexDictionaryItem(aParent) {}

// Adds just this level's number; the subclasses write their data after it.
void TzdBaseTokenSourceDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
}

void TzdBaseTokenSourceDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
}

// ---------------------------------------------------------------------------
// TzdBaseTokenFilterDescriptor

TzdStringList** TzdBaseTokenFilterDescriptor::GetList() {
  // Starts as null and is handed out by address, so that the pointer itself can be set from
  // outside. Being local to this function, the list is separate from those of the extractors,
  // token indexes and full-text indexes.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseTokenFilterDescriptor::TzdBaseTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenSourceDescriptor(aParent) {}

void TzdBaseTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
}

// Mirrors SaveToWriter: the inherited levels, then this level's number, before a subclass reads
// its own part.
void TzdBaseTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenSourceDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
}

// ---------------------------------------------------------------------------
// TzdTokenFilterHubDescriptor

TzdTokenFilterHubDescriptor::TzdTokenFilterHubDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenFilterDescriptor(aParent) {}

// Frees the members while the hub is still whole, since an item may ask its parent for its name
// while it goes. It works on the list directly, because the public Clear would run the read-only
// check.
TzdTokenFilterHubDescriptor::~TzdTokenFilterHubDescriptor() { tfhdTokenFilters.Clear(); }

TzdBaseTokenFilterDescriptor* TzdTokenFilterHubDescriptor::tfhdGetTokenFilter(int32_t aIndex) const {
  // Unlike the Remove functions, reading at a bad position raises an error.
  if (!tfhdTokenFilters.InRange(aIndex)) Raise(9999, u"Index out of bounds: %d", {aIndex});
  // The cast relies on AppendTokenFilter, which puts nothing but token filters into this list.
  return static_cast<TzdBaseTokenFilterDescriptor*>(tfhdTokenFilters.Item(aIndex));
}

// Returns a reference into the member list, so it should not be kept across a removal or an
// addition.
const std::u16string& TzdTokenFilterHubDescriptor::tfhdGetTokenFilterName(int32_t aIndex) const {
  if (!tfhdTokenFilters.InRange(aIndex)) Raise(9999, u"Index out of bounds: %d", {aIndex});
  return tfhdTokenFilters.Name(aIndex);
}

// The way in for callers, with the read-only check. LoadFromReader goes to AppendTokenFilter
// directly and so does not depend on that check.
TzdBaseTokenFilterDescriptor* TzdTokenFilterHubDescriptor::AddTokenFilter(const std::u16string& aName,
                                                                          const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return AppendTokenFilter(aName, aClass);
}

TzdBaseTokenFilterDescriptor* TzdTokenFilterHubDescriptor::AppendTokenFilter(
    const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  // An empty name becomes the default one. As names are unique, a second unnamed filter raises
  // 10009 while the first is still there.
  const std::u16string name = aName.empty() ? std::u16string(kzdFulltextDefaultName) : aName;
  if (zdCheckValidName(name, 10068, false, true) != 0) Raise(10068);
  // The lookup ignores letter case, as does removal by name, so a name leads to one filter at
  // most.
  if (tfhdTokenFilters.IndexOfName(name) >= 0) Raise(10009);
  const TzdDictionaryItemClassInfo& filterClass =
      aClass != nullptr ? *aClass : TzdWideCharSeparatorTokenFilterDescriptor::ClassInfo();
  // The class is tested before the item is created; up to here there is nothing to free, and the
  // cast below is covered.
  if (!filterClass.InheritsFrom(&TzdBaseTokenFilterDescriptor::ClassInfo())) zdRaiseInvalidCast();
  auto* filter = static_cast<TzdBaseTokenFilterDescriptor*>(filterClass.CreateItem(this));
  // Append owns the filter from this call on, even if it throws.
  tfhdTokenFilters.Append(name, filter);
  return filter;
}

// A filter that is not a direct member gives -1 and nothing happens; filters inside nested hubs
// are not searched.
void TzdTokenFilterHubDescriptor::RemoveTokenFilter(const TzdBaseTokenFilterDescriptor* aFilter) {
  CheckReadOnly();
  tfhdTokenFilters.Remove(tfhdTokenFilters.IndexOf(aFilter));
}

void TzdTokenFilterHubDescriptor::RemoveTokenFilter(int32_t aIndex) {
  CheckReadOnly();
  tfhdTokenFilters.Remove(aIndex);
}

// An unknown name is passed over in silence. The removed filter is freed, so pointers to it become
// invalid.
void TzdTokenFilterHubDescriptor::RemoveTokenFilter(std::u16string_view aName) {
  CheckReadOnly();
  tfhdTokenFilters.Remove(tfhdTokenFilters.IndexOfName(aName));
}

// Removes the members but keeps the hub itself.
void TzdTokenFilterHubDescriptor::Clear() {
  CheckReadOnly();
  tfhdTokenFilters.Clear();
}

void TzdTokenFilterHubDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // The members come after this level's number, and nested hubs write their own members in turn
  // through their SaveToWriter.
  SaveMembers(aWriter, tfhdTokenFilters, aClientVersion);
}

void TzdTokenFilterHubDescriptor::LoadFromReader(TzdReader& aReader) {
  // Comes before the first read, so a hub nested too deeply is refused before any of its content
  // is taken up.
  THubReadDepthGuard depth([this] { Raise(15498); });
  TzdBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // Loading replaces the members. Old ones left in place would clash with the names being read and
  // shift the numbers the new ones must match.
  tfhdTokenFilters.Clear();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::u16string name = aReader.ReadString();
    // The name was read one line earlier because the stream holds name, class name and body in
    // that order. The search starts at the token filter base class, so a class of another kind
    // does not qualify.
    const auto& filterClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdTokenFilterHubDescriptorException>(
        TzdBaseTokenFilterDescriptor::ClassInfo(), aReader.ReadString(), u"TokenFilterDescriptor");
    // The filter joins the list before its body is read, since the body check compares the stored
    // number with the position given by Append.
    AppendTokenFilter(name, &filterClass)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

void TzdTokenFilterHubDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenFilterDescriptor::CheckValid(aForBuild);
  for (int32_t i = 0; i < tfhdTokenFilters.Count(); ++i) {
    // Names are tested again although AppendTokenFilter tested them, so this check does not rest
    // on how a member came into the list.
    if (zdCheckValidName(tfhdTokenFilters.Name(i), 10068, false, true) != 0) Raise(10068);
    tfhdTokenFilters.Item(i)->CheckValid(aForBuild);
  }
}

// The inherited comparison goes first, then the class, then the members pairwise; a nested hub
// repeats this for its own members.
bool TzdTokenFilterHubDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdTokenFilterHubDescriptor*>(aItem);
  return other != nullptr && SameMembers(tfhdTokenFilters, other->tfhdTokenFilters);
}

// ---------------------------------------------------------------------------
// TzdBaseTokenExtractorDescriptor

TzdStringList** TzdBaseTokenExtractorDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseTokenExtractorDescriptor::TzdBaseTokenExtractorDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenSourceDescriptor(aParent) {
  // Each extractor owns a filter hub from the start, so the other methods use the pointer without
  // a null test. The extractor is its parent, which places it in the tree for related-descriptor
  // searches.
  btedTokenFilterHub.reset(zdCreate<TzdTokenFilterHubDescriptor>(this));
}

// Defined here rather than in the class, where the owned hub is released with the smart pointer.
TzdBaseTokenExtractorDescriptor::~TzdBaseTokenExtractorDescriptor() = default;

// Position -1 stands for the hub itself, 0 and up for its members. Other negative values reach the
// hub's range check and raise an error.
TzdBaseTokenFilterDescriptor* TzdBaseTokenExtractorDescriptor::btedGetTokenFilter(int32_t aIndex) const {
  if (aIndex == -1) return btedTokenFilterHub.get();
  return btedTokenFilterHub->tfhdGetTokenFilter(aIndex);
}

// Takes -1 for the hub as btedGetTokenFilter does. The result is a copy, since the hub's own name
// is made on request.
std::u16string TzdBaseTokenExtractorDescriptor::btedGetTokenFilterName(int32_t aIndex) const {
  if (aIndex == -1) return btedTokenFilterHub->GetName();
  return btedTokenFilterHub->tfhdGetTokenFilterName(aIndex);
}

void TzdBaseTokenExtractorDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // No class name is written for this hub: it is created by the constructor with a fixed class,
  // and the reader fills the existing object.
  btedTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
}

void TzdBaseTokenExtractorDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenSourceDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // The existing hub takes in the body and drops the filters it had, so pointers to those are no
  // longer valid after a load.
  btedTokenFilterHub->LoadFromReader(aReader);
}

void TzdBaseTokenExtractorDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenSourceDescriptor::CheckValid(aForBuild);
  // The hub is checked through its owner because it stands in no member list and would be missed
  // by a walk over the members.
  btedTokenFilterHub->CheckValid(aForBuild);
}

bool TzdBaseTokenExtractorDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenSourceDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseTokenExtractorDescriptor*>(aItem);
  // Two extractors with the same settings but different filters are different; the order of the
  // filters counts.
  return other != nullptr && btedTokenFilterHub->IsEqual(other->btedTokenFilterHub.get());
}

// ---------------------------------------------------------------------------
// TzdTokenExtractorHubDescriptor

TzdTokenExtractorHubDescriptor::TzdTokenExtractorHubDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenExtractorDescriptor(aParent) {}

// The nested extractors are freed here, before the base class releases the filter hub that belongs
// to this hub.
TzdTokenExtractorHubDescriptor::~TzdTokenExtractorHubDescriptor() { tehdTokenExtractors.Clear(); }

TzdBaseTokenExtractorDescriptor* TzdTokenExtractorHubDescriptor::tehdGetTokenExtractor(int32_t aIndex) const {
  if (!tehdTokenExtractors.InRange(aIndex)) Raise(9999, u"Index out of bounds: %d", {aIndex});
  // The cast holds because AppendTokenExtractor refuses classes outside the extractor family.
  return static_cast<TzdBaseTokenExtractorDescriptor*>(tehdTokenExtractors.Item(aIndex));
}

const std::u16string& TzdTokenExtractorHubDescriptor::tehdGetTokenExtractorName(int32_t aIndex) const {
  if (!tehdTokenExtractors.InRange(aIndex)) Raise(9999, u"Index out of bounds: %d", {aIndex});
  return tehdTokenExtractors.Name(aIndex);
}

TzdBaseTokenExtractorDescriptor* TzdTokenExtractorHubDescriptor::AddTokenExtractor(
    const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  // Checks beyond the read-only state are left to AppendTokenExtractor, so adding and loading obey
  // the same rules.
  return AppendTokenExtractor(aName, aClass);
}

TzdBaseTokenExtractorDescriptor* TzdTokenExtractorHubDescriptor::AppendTokenExtractor(
    const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  // Here an empty name is not replaced by a default, unlike with filters; it goes to the name
  // check as it is.
  if (zdCheckValidName(aName, 10068, false, true) != 0) Raise(10068);
  if (tehdTokenExtractors.IndexOfName(aName) >= 0) Raise(10009);
  const TzdDictionaryItemClassInfo& extractorClass =
      aClass != nullptr ? *aClass : TzdFieldTokenExtractorDescriptor::ClassInfo();
  // Tested while nothing has been created yet. The class may be a hub, which is how extractors
  // come to be nested.
  if (!extractorClass.InheritsFrom(&TzdBaseTokenExtractorDescriptor::ClassInfo())) zdRaiseInvalidCast();
  auto* extractor = static_cast<TzdBaseTokenExtractorDescriptor*>(extractorClass.CreateItem(this));
  // Sets the number and takes ownership; if the list cannot grow, the extractor is freed there.
  tehdTokenExtractors.Append(aName, extractor);
  return extractor;
}

// Creates the extractor and sets its field number as one step: either both succeed or the hub is
// left with the members it had. Without a name the field's own name is used, so a field called
// "Title" gives an extractor called "Title".
TzdFieldTokenExtractorDescriptor* TzdTokenExtractorHubDescriptor::AddFieldTokenExtractor(
    int32_t aFieldNumber, const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  const TzdDictionaryItemClassInfo& extractorClass =
      aClass != nullptr ? *aClass : TzdFieldTokenExtractorDescriptor::ClassInfo();
  // Narrower than the test in AppendTokenExtractor, because the result is cast to a field
  // extractor below; a hub class would pass there but not here.
  if (!extractorClass.InheritsFrom(&TzdFieldTokenExtractorDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // Blanks around the name are dropped, and a name made of blanks counts as none.
  std::u16string name = zdTrim(aName);
  if (name.empty()) {
    // Without a fields descriptor there is no field to name the extractor after, so the name stays
    // empty for the check in AppendTokenExtractor.
    if (const auto* fields = FindRelatedDescriptor<TzdFieldsDescriptor>()) {
      // Tested before the field is fetched. Here -1 is refused too, although SetFieldNumber would
      // take it as unset: an unset number supplies no name.
      if (aFieldNumber < 0 || aFieldNumber >= fields->GetFieldCount()) {
        Raise(9999, u"Invalid field number: %d", {aFieldNumber});
      }
      name = fields->GetFieldDescriptor(aFieldNumber)->GetName();
    }
  }
  auto* extractor = static_cast<TzdFieldTokenExtractorDescriptor*>(AppendTokenExtractor(name, &extractorClass));
  try {
    extractor->SetFieldNumber(aFieldNumber);
  } catch (...) {
    // Takes the new member out again and frees it, or an extractor without its field number would
    // remain under a name that looks properly added. The number is its position, set by Append.
    tehdTokenExtractors.Remove(extractor->GetNumber());
    throw;
  }
  return extractor;
}

TzdTokenExtractorHubDescriptor* TzdTokenExtractorHubDescriptor::AddTokenExtractorHub(
    const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  const TzdDictionaryItemClassInfo& hubClass =
      aClass != nullptr ? *aClass : TzdTokenExtractorHubDescriptor::ClassInfo();
  // Makes sure that the cast of the result to a hub is valid; AppendTokenExtractor alone would
  // admit a plain extractor class.
  if (!hubClass.InheritsFrom(&TzdTokenExtractorHubDescriptor::ClassInfo())) zdRaiseInvalidCast();
  return static_cast<TzdTokenExtractorHubDescriptor*>(AppendTokenExtractor(aName, &hubClass));
}

// Searches this hub's direct members by address. An extractor inside a nested hub is not found and
// stays.
void TzdTokenExtractorHubDescriptor::RemoveTokenExtractor(const TzdBaseTokenExtractorDescriptor* aExtractor) {
  CheckReadOnly();
  tehdTokenExtractors.Remove(tehdTokenExtractors.IndexOf(aExtractor));
}

// A position that does not exist is ignored here, whereas tehdGetTokenExtractor raises an error
// for it.
void TzdTokenExtractorHubDescriptor::RemoveTokenExtractor(int32_t aIndex) {
  CheckReadOnly();
  tehdTokenExtractors.Remove(aIndex);
}

// Letter case is ignored in the search. Extractors behind the removed one move up and get new
// numbers, so positions noted earlier have to be looked up again.
void TzdTokenExtractorHubDescriptor::RemoveTokenExtractor(std::u16string_view aName) {
  CheckReadOnly();
  tehdTokenExtractors.Remove(tehdTokenExtractors.IndexOfName(aName));
}

void TzdTokenExtractorHubDescriptor::Clear() {
  CheckReadOnly();
  // Does not touch the token filters this hub has as an extractor; those belong to the base class.
  tehdTokenExtractors.Clear();
}

// A hub writes two collections: the base class writes the filter hub every extractor has, then the
// nested extractors follow.
void TzdTokenExtractorHubDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenExtractorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  SaveMembers(aWriter, tehdTokenExtractors, aClientVersion);
}

void TzdTokenExtractorHubDescriptor::LoadFromReader(TzdReader& aReader) {
  // Counted together with the other hub kinds on this thread. An extractor hub reads its own
  // filter hub while its guard is alive, so that filter hub already stands one level deeper.
  THubReadDepthGuard depth([this] { Raise(15498); });
  TzdBaseTokenExtractorDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // Emptied once the base part is in, so what follows builds the list from position 0.
  tehdTokenExtractors.Clear();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::u16string name = aReader.ReadString();
    const auto& extractorClass =
        FindClassOrFail<TzdDictionaryItemClassInfo, EzdTokenExtractorHubDescriptorException>(
            TzdBaseTokenExtractorDescriptor::ClassInfo(), aReader.ReadString(), u"TokenExtractorDescriptor");
    // Appending first gives the extractor its parent and number; reading needs both, the number
    // for the position check and the parent for finding the table's fields.
    AppendTokenExtractor(name, &extractorClass)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

void TzdTokenExtractorHubDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenExtractorDescriptor::CheckValid(aForBuild);
  for (int32_t i = 0; i < tehdTokenExtractors.Count(); ++i) {
    if (zdCheckValidName(tehdTokenExtractors.Name(i), 10068, false, true) != 0) Raise(10068);
    // A nested hub checks its own members in turn, so this call reaches the whole tree below.
    tehdTokenExtractors.Item(i)->CheckValid(aForBuild);
  }
}

bool TzdTokenExtractorHubDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenExtractorDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdTokenExtractorHubDescriptor*>(aItem);
  // Also compares nested hubs in full, since IsEqual of a member hub comes back to this function.
  return other != nullptr && SameMembers(tehdTokenExtractors, other->tehdTokenExtractors);
}

// ---------------------------------------------------------------------------
// TzdFieldTokenExtractorDescriptor

TzdFieldTokenExtractorDescriptor::TzdFieldTokenExtractorDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenExtractorDescriptor(aParent) {
  // Paired with Unregister in the destructor; without that, the registration would outlive the
  // extractor.
  ftedFields.Register(this);
}

TzdFieldTokenExtractorDescriptor::~TzdFieldTokenExtractorDescriptor() { ftedFields.Unregister(this); }

// Accepts -1 as the unset value. Where no fields descriptor can be reached the number is accepted
// untested, and GetField and CheckValid look at it again later.
void TzdFieldTokenExtractorDescriptor::CheckFieldNumber(int32_t aValue) const {
  if (aValue == -1) return;
  // The search function is not const, although it is used here for reading only.
  auto* self = const_cast<TzdFieldTokenExtractorDescriptor*>(this);
  if (const auto* fields = self->FindRelatedDescriptor<TzdFieldsDescriptor>()) {
    if (aValue < 0 || aValue >= fields->GetFieldCount()) Raise(9999, u"Invalid field number: %d", {aValue});
  }
}

void TzdFieldTokenExtractorDescriptor::SetFieldNumber(int32_t aValue) {
  CheckReadOnly();
  // Comes before the assignment, so a refused number leaves the previous one in force.
  CheckFieldNumber(aValue);
  ftedFieldNumber = aValue;
}

// Looks the field up at each call instead of keeping a pointer, as fields can come and go. An
// unset number, one beyond the last field, or a missing fields descriptor gives null.
TzdFieldDescriptor* TzdFieldTokenExtractorDescriptor::GetField() const {
  auto* self = const_cast<TzdFieldTokenExtractorDescriptor*>(this);
  const auto* fields = self->FindRelatedDescriptor<TzdFieldsDescriptor>();
  if (fields == nullptr || ftedFieldNumber < 0 || ftedFieldNumber >= fields->GetFieldCount()) return nullptr;
  return fields->GetFieldDescriptor(ftedFieldNumber);
}

// Called twice for a change of the fields. The first call may refuse the change, the second adapts
// the number, so the stored number does not move for a change that was refused.
void TzdFieldTokenExtractorDescriptor::FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) {
  // An unset number follows nothing.
  if (ftedFieldNumber < 0 || ftedFieldNumber == INT32_MAX) return;
  if (aBefore) {
    // A negative new position means removal. Moving the field is no obstacle, because the second
    // call follows it.
    if (aOldField == ftedFieldNumber && aNewField < 0) {
      // Looked up while the field is still there, so that the message can name it.
      const TzdFieldDescriptor* field = GetField();
      Raise(15502, u"Cannot remove field %s because it is still referenced by an index",
            {field != nullptr ? field->GetName() : std::u16string()});
    }
    // Nothing is renumbered yet: the fields still stand at their old places.
    return;
  }
  ftedFieldNumber = zdRenumberedPosition(ftedFieldNumber, aOldField, aNewField);
}

void TzdFieldTokenExtractorDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenExtractorDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // Stored as a position, so it makes sense only together with the same order of fields.
  aWriter.WriteInteger(ftedFieldNumber);
}

void TzdFieldTokenExtractorDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenExtractorDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  const int32_t fieldNumber = aReader.ReadInteger();
  // Tests the number against the fields present at this moment, so where the table's fields are
  // reachable they have to be loaded before the extractor.
  CheckFieldNumber(fieldNumber);
  ftedFieldNumber = fieldNumber;
}

// Stricter than SetFieldNumber: with a fields descriptor present, -1 fails here. An extractor may
// be built without a field but does not pass the check that way.
void TzdFieldTokenExtractorDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenExtractorDescriptor::CheckValid(aForBuild);
  if (const auto* fields = FindRelatedDescriptor<TzdFieldsDescriptor>()) {
    if (ftedFieldNumber < 0 || ftedFieldNumber >= fields->GetFieldCount()) {
      Raise(9999, u"Invalid field number: %d", {ftedFieldNumber});
    }
  }
}

bool TzdFieldTokenExtractorDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenExtractorDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFieldTokenExtractorDescriptor*>(aItem);
  // Compares positions, not field names: field 2 on both sides is equal at this level even if the
  // two tables name it differently.
  return other != nullptr && ftedFieldNumber == other->ftedFieldNumber;
}

// ---------------------------------------------------------------------------
// TzdBaseTokenIndexDescriptor

TzdStringList** TzdBaseTokenIndexDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseTokenIndexDescriptor::TzdBaseTokenIndexDescriptor(TzdPersistent* aParent)
    : TzdNumberedFulltextIndexDictionaryItem(aParent) {
  // Created with the token index as parent and owned by it, so a filter hub is present whatever
  // kind of token index is made.
  btidTokenFilterHub.reset(zdCreate<TzdTokenFilterHubDescriptor>(this));
}

TzdBaseTokenIndexDescriptor::~TzdBaseTokenIndexDescriptor() = default;

// With three filters, 0 to 2 give the filters and -1 the hub that holds them; 3 or -2 raises the
// hub's range error.
TzdBaseTokenFilterDescriptor* TzdBaseTokenIndexDescriptor::btidGetTokenFilter(int32_t aIndex) const {
  if (aIndex == -1) return btidTokenFilterHub.get();
  return btidTokenFilterHub->tfhdGetTokenFilter(aIndex);
}

std::u16string TzdBaseTokenIndexDescriptor::btidGetTokenFilterName(int32_t aIndex) const {
  if (aIndex == -1) return btidTokenFilterHub->GetName();
  return btidTokenFilterHub->tfhdGetTokenFilterName(aIndex);
}

void TzdBaseTokenIndexDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdNumberedFulltextIndexDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // Written as part of the token index itself, ahead of the data its subclasses add.
  btidTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
}

void TzdBaseTokenIndexDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdNumberedFulltextIndexDictionaryItem::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // Must stay at this place, after this level's number; a subclass starts to read its own data
  // where the hub's list ends.
  btidTokenFilterHub->LoadFromReader(aReader);
}

void TzdBaseTokenIndexDescriptor::CheckValid(bool aForBuild) {
  TzdNumberedFulltextIndexDictionaryItem::CheckValid(aForBuild);
  // The filters are checked along with the token index, also when the token index is itself a hub.
  btidTokenFilterHub->CheckValid(aForBuild);
}

// Covers what the token index kinds have in common; a difference in the filters alone makes two
// token indexes unequal.
bool TzdBaseTokenIndexDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdNumberedFulltextIndexDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseTokenIndexDescriptor*>(aItem);
  return other != nullptr && btidTokenFilterHub->IsEqual(other->btidTokenFilterHub.get());
}

// ---------------------------------------------------------------------------
// TzdTokenIndexHubDescriptor

TzdTokenIndexHubDescriptor::TzdTokenIndexHubDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenIndexDescriptor(aParent) {}

// The members are freed before the base class part goes, while their parent can still answer for
// their names.
TzdTokenIndexHubDescriptor::~TzdTokenIndexHubDescriptor() { tihdTokenIndexes.Clear(); }

TzdBaseTokenIndexDescriptor* TzdTokenIndexHubDescriptor::tihdGetTokenIndex(int32_t aIndex) const {
  // The same limits as in the other hubs: valid positions run from 0 to one below the count, and
  // an empty hub has none.
  if (!tihdTokenIndexes.InRange(aIndex)) Raise(9999, u"Index out of bounds: %d", {aIndex});
  return static_cast<TzdBaseTokenIndexDescriptor*>(tihdTokenIndexes.Item(aIndex));
}

const std::u16string& TzdTokenIndexHubDescriptor::tihdGetTokenIndexName(int32_t aIndex) const {
  if (!tihdTokenIndexes.InRange(aIndex)) Raise(9999, u"Index out of bounds: %d", {aIndex});
  return tihdTokenIndexes.Name(aIndex);
}

// To be used by callers that change a definition; reading a stored one uses AppendTokenIndex,
// which leaves out the read-only check.
TzdBaseTokenIndexDescriptor* TzdTokenIndexHubDescriptor::AddTokenIndex(const std::u16string& aName,
                                                                       const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return AppendTokenIndex(aName, aClass);
}

TzdBaseTokenIndexDescriptor* TzdTokenIndexHubDescriptor::AppendTokenIndex(const std::u16string& aName,
                                                                          const TzdDictionaryItemClassInfo* aClass) {
  // The default name is filled in before the two name checks, so it is held to the same rules as a
  // given one.
  const std::u16string name = aName.empty() ? std::u16string(kzdFulltextDefaultName) : aName;
  if (zdCheckValidName(name, 10068, false, true) != 0) Raise(10068);
  // Tested before the token index is created, so a duplicate name fails without leaving an object
  // behind.
  if (tihdTokenIndexes.IndexOfName(name) >= 0) Raise(10009);
  const TzdDictionaryItemClassInfo& indexClass =
      aClass != nullptr ? *aClass : TzdBitArrayTokenIndexDescriptor::ClassInfo();
  if (!indexClass.InheritsFrom(&TzdBaseTokenIndexDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // Created with the hub as parent but not yet in its list. Until Append has run the item has no
  // valid number, and so cannot be asked for its name.
  auto* tokenIndex = static_cast<TzdBaseTokenIndexDescriptor*>(indexClass.CreateItem(this));
  tihdTokenIndexes.Append(name, tokenIndex);
  return tokenIndex;
}

// Pointer and name versions both turn their argument into a position, so the renumbering of the
// rest happens in one place, the member list.
void TzdTokenIndexHubDescriptor::RemoveTokenIndex(const TzdBaseTokenIndexDescriptor* aTokenIndex) {
  CheckReadOnly();
  tihdTokenIndexes.Remove(tihdTokenIndexes.IndexOf(aTokenIndex));
}

// Frees the token index. Walking a hub and removing by position should go from the last to the
// first, since later members move up.
void TzdTokenIndexHubDescriptor::RemoveTokenIndex(int32_t aIndex) {
  CheckReadOnly();
  tihdTokenIndexes.Remove(aIndex);
}

void TzdTokenIndexHubDescriptor::RemoveTokenIndex(std::u16string_view aName) {
  CheckReadOnly();
  tihdTokenIndexes.Remove(tihdTokenIndexes.IndexOfName(aName));
}

void TzdTokenIndexHubDescriptor::Clear() {
  CheckReadOnly();
  // Frees from the last member to the first, which leaves the positions of the others as they are
  // until their turn.
  tihdTokenIndexes.Clear();
}

void TzdTokenIndexHubDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // A token index hub can hold further hubs, and each writes its members between its own list
  // marks, which keeps the levels apart when read.
  SaveMembers(aWriter, tihdTokenIndexes, aClientVersion);
}

void TzdTokenIndexHubDescriptor::LoadFromReader(TzdReader& aReader) {
  // Raises before the base part is read, so a refused hub keeps the token indexes it had.
  THubReadDepthGuard depth([this] { Raise(15498); });
  TzdBaseTokenIndexDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // The old token indexes go before the new list is read; with them in place a stored name could
  // already be taken and raise 10009.
  tihdTokenIndexes.Clear();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::u16string name = aReader.ReadString();
    const auto& indexClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdTokenIndexHubDescriptorException>(
        TzdBaseTokenIndexDescriptor::ClassInfo(), aReader.ReadString(), u"TokenIndexDescriptor");
    // The name goes through the same checks as one given by a caller, so a stored list with an
    // invalid or doubled name is refused.
    AppendTokenIndex(name, &indexClass)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
}

void TzdTokenIndexHubDescriptor::CheckValid(bool aForBuild) {
  // Checks the filters of the hub itself first, then each member with its name.
  TzdBaseTokenIndexDescriptor::CheckValid(aForBuild);
  for (int32_t i = 0; i < tihdTokenIndexes.Count(); ++i) {
    if (zdCheckValidName(tihdTokenIndexes.Name(i), 10068, false, true) != 0) Raise(10068);
    tihdTokenIndexes.Item(i)->CheckValid(aForBuild);
  }
}

bool TzdTokenIndexHubDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenIndexDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdTokenIndexHubDescriptor*>(aItem);
  // Different counts make the hubs unequal before any member is looked at.
  return other != nullptr && SameMembers(tihdTokenIndexes, other->tihdTokenIndexes);
}

// ---------------------------------------------------------------------------
// TzdFulltextIndexDescriptor

TzdStringList** TzdFulltextIndexDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdFulltextIndexDescriptor::TzdFulltextIndexDescriptor(TzdPersistent* aParent, int32_t aLocationIndexNumber,
                                                       const std::u16string& aName)
    : TzdBaseFulltextDictionaryItem(aParent) {
  // Tested before the hubs are created and before the registration, so a refused name has nothing
  // to undo.
  if (zdCheckValidName(aName, 10068, false, true) != 0) Raise(10068);
  fidName = aName;
  const TzdMainIndicesDescriptor* indices = MainIndices();
  // A negative number asks for an automatic choice. If nothing suits, the choice gives -1 and the
  // test below raises the error with that number, so an index cannot be created without a location
  // index.
  const int32_t number = aLocationIndexNumber < 0 ? zdChooseLocationIndex(indices) : aLocationIndexNumber;
  if (!zdIsValidLocationIndex(indices, number)) Raise(10004, u"Invalid location index (%d)", {number});
  fidLocationIndexNumber = number;
  // The three hubs are made here and kept for the life of the index, so the methods below use them
  // without null tests.
  fidTokenExtractorHub.reset(zdCreate<TzdTokenExtractorHubDescriptor>(this));
  fidTokenFilterHub.reset(zdCreate<TzdTokenFilterHubDescriptor>(this));
  fidTokenIndexHub.reset(zdCreate<TzdTokenIndexHubDescriptor>(this));
  // Last: nothing may fail after the registration.
  zdRegisterFulltextIndexNotify(this, fidIndices);
}

TzdFulltextIndexDescriptor::~TzdFulltextIndexDescriptor() {
  // The members go while the index still has its name and its place: token
  // indexes remove their index descriptors by name.
  fidTokenIndexHub.reset();
  fidTokenFilterHub.reset();
  fidTokenExtractorHub.reset();
  // After the hubs are gone the index itself no longer needs the list, so its notification is
  // removed at the end.
  zdUnregisterFulltextIndexNotify(this, fidIndices);
}

// Searched afresh at each call rather than taken from fidIndices, which is kept for ending the
// registration.
TzdMainIndicesDescriptor* TzdFulltextIndexDescriptor::MainIndices() const {
  return RelatedMainIndices(const_cast<TzdFulltextIndexDescriptor*>(this));
}

void TzdFulltextIndexDescriptor::SetLocationIndexNumber(int32_t aValue) {
  CheckReadOnly();
  const TzdMainIndicesDescriptor* indices = MainIndices();
  const int32_t number = aValue < 0 ? zdChooseLocationIndex(indices) : aValue;
  // A number that stays the same is accepted without a test; its validity is then left to
  // GetLocationIndex and CheckValid.
  if (number == fidLocationIndexNumber) return;
  // Tests before storing, so on failure the old location index remains.
  if (!zdIsValidLocationIndex(indices, number)) Raise(10004, u"Invalid location index (%d)", {number});
  fidLocationIndexNumber = number;
}

TzdIndexDescriptor* TzdFulltextIndexDescriptor::GetLocationIndex() {
  const TzdMainIndicesDescriptor* indices = MainIndices();
  // Tested again although the setter did so, because the index can have changed since, for example
  // by a filter on its key.
  if (!zdIsValidLocationIndex(indices, fidLocationIndexNumber)) {
    Raise(10004, u"Invalid location index (%d)", {fidLocationIndexNumber});
  }
  return indices->GetIndexDescriptor(fidLocationIndexNumber);
}

// Counts the direct members; extractors inside a nested hub count as one with that hub.
int32_t TzdFulltextIndexDescriptor::GetTokenExtractorCount() const {
  return fidTokenExtractorHub->GetTokenExtractorCount();
}
int32_t TzdFulltextIndexDescriptor::GetTokenFilterCount() const { return fidTokenFilterHub->GetTokenFilterCount(); }
int32_t TzdFulltextIndexDescriptor::GetTokenIndexCount() const { return fidTokenIndexHub->GetTokenIndexCount(); }

// Follows the rule of the filter accessors: -1 is the hub that holds all extractors of the index,
// other numbers are its members.
TzdBaseTokenExtractorDescriptor* TzdFulltextIndexDescriptor::fidGetTokenExtractor(int32_t aIndex) const {
  if (aIndex == -1) return fidTokenExtractorHub.get();
  return fidTokenExtractorHub->tehdGetTokenExtractor(aIndex);
}

std::u16string TzdFulltextIndexDescriptor::fidGetTokenExtractorName(int32_t aIndex) const {
  // This hub has the index and not another hub as its parent, so its name is empty.
  if (aIndex == -1) return fidTokenExtractorHub->GetName();
  return fidTokenExtractorHub->tehdGetTokenExtractorName(aIndex);
}

// These filters belong to the index as a whole. Filters of a single extractor or token index are
// reached through that item.
TzdBaseTokenFilterDescriptor* TzdFulltextIndexDescriptor::fidGetTokenFilter(int32_t aIndex) const {
  if (aIndex == -1) return fidTokenFilterHub.get();
  return fidTokenFilterHub->tfhdGetTokenFilter(aIndex);
}

std::u16string TzdFulltextIndexDescriptor::fidGetTokenFilterName(int32_t aIndex) const {
  if (aIndex == -1) return fidTokenFilterHub->GetName();
  return fidTokenFilterHub->tfhdGetTokenFilterName(aIndex);
}

// Position -1 gives the outermost hub, where a caller can start a walk through nested token
// indexes.
TzdBaseTokenIndexDescriptor* TzdFulltextIndexDescriptor::fidGetTokenIndex(int32_t aIndex) const {
  if (aIndex == -1) return fidTokenIndexHub.get();
  return fidTokenIndexHub->tihdGetTokenIndex(aIndex);
}

std::u16string TzdFulltextIndexDescriptor::fidGetTokenIndexName(int32_t aIndex) const {
  if (aIndex == -1) return fidTokenIndexHub->GetName();
  return fidTokenIndexHub->tihdGetTokenIndexName(aIndex);
}

// Passes the name on untouched; the rules for names, classes and duplicates are applied in the
// hub, at its top level. To add to a nested hub, call that hub.
TzdBaseTokenExtractorDescriptor* TzdFulltextIndexDescriptor::AddTokenExtractor(
    const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return fidTokenExtractorHub->AddTokenExtractor(aName, aClass);
}

// The hub undoes the addition if the field number is refused, so no clean-up is needed here.
TzdFieldTokenExtractorDescriptor* TzdFulltextIndexDescriptor::AddFieldTokenExtractor(
    int32_t aFieldNumber, const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return fidTokenExtractorHub->AddFieldTokenExtractor(aFieldNumber, aName, aClass);
}

// The hub returned takes extractors of its own through its Add functions.
TzdTokenExtractorHubDescriptor* TzdFulltextIndexDescriptor::AddTokenExtractorHub(
    const std::u16string& aName, const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return fidTokenExtractorHub->AddTokenExtractorHub(aName, aClass);
}

// An empty name and a null class are allowed: the hub puts in the default name and the default
// filter class.
TzdBaseTokenFilterDescriptor* TzdFulltextIndexDescriptor::AddTokenFilter(const std::u16string& aName,
                                                                         const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return fidTokenFilterHub->AddTokenFilter(aName, aClass);
}

// Names are unique within one hub, so a token index of the same name may exist inside a nested
// hub.
TzdBaseTokenIndexDescriptor* TzdFulltextIndexDescriptor::AddTokenIndex(const std::u16string& aName,
                                                                       const TzdDictionaryItemClassInfo* aClass) {
  CheckReadOnly();
  return fidTokenIndexHub->AddTokenIndex(aName, aClass);
}

// Reaches the top level only; to remove an extractor from a nested hub, call that hub.
void TzdFulltextIndexDescriptor::RemoveTokenExtractor(const TzdBaseTokenExtractorDescriptor* aExtractor) {
  CheckReadOnly();
  fidTokenExtractorHub->RemoveTokenExtractor(aExtractor);
}

void TzdFulltextIndexDescriptor::RemoveTokenExtractor(int32_t aIndex) {
  CheckReadOnly();
  fidTokenExtractorHub->RemoveTokenExtractor(aIndex);
}

void TzdFulltextIndexDescriptor::RemoveTokenExtractor(std::u16string_view aName) {
  CheckReadOnly();
  fidTokenExtractorHub->RemoveTokenExtractor(aName);
}

// A filter that belongs to an extractor or a token index is not in this hub, so the call leaves it
// alone.
void TzdFulltextIndexDescriptor::RemoveTokenFilter(const TzdBaseTokenFilterDescriptor* aFilter) {
  CheckReadOnly();
  fidTokenFilterHub->RemoveTokenFilter(aFilter);
}

void TzdFulltextIndexDescriptor::RemoveTokenFilter(int32_t aIndex) {
  CheckReadOnly();
  fidTokenFilterHub->RemoveTokenFilter(aIndex);
}

void TzdFulltextIndexDescriptor::RemoveTokenFilter(std::u16string_view aName) {
  CheckReadOnly();
  fidTokenFilterHub->RemoveTokenFilter(aName);
}

void TzdFulltextIndexDescriptor::RemoveTokenIndex(const TzdBaseTokenIndexDescriptor* aTokenIndex) {
  CheckReadOnly();
  fidTokenIndexHub->RemoveTokenIndex(aTokenIndex);
}

// Later token indexes move up by one, and their stored numbers with them.
void TzdFulltextIndexDescriptor::RemoveTokenIndex(int32_t aIndex) {
  CheckReadOnly();
  fidTokenIndexHub->RemoveTokenIndex(aIndex);
}

void TzdFulltextIndexDescriptor::RemoveTokenIndex(std::u16string_view aName) {
  CheckReadOnly();
  fidTokenIndexHub->RemoveTokenIndex(aName);
}

// Empties the hub but does not replace it, so a pointer got with position -1 stays valid.
void TzdFulltextIndexDescriptor::ClearTokenExtractor() {
  CheckReadOnly();
  fidTokenExtractorHub->Clear();
}

void TzdFulltextIndexDescriptor::ClearTokenFilter() {
  CheckReadOnly();
  fidTokenFilterHub->Clear();
}

// The token indexes are freed one after another while this index and its name still exist, which
// they need for removing their index descriptors.
void TzdFulltextIndexDescriptor::ClearTokenIndex() {
  CheckReadOnly();
  fidTokenIndexHub->Clear();
}

void TzdFulltextIndexDescriptor::IndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) {
  // The two values stand for no usable position, and renumbering them would turn them into one.
  if (fidLocationIndexNumber < 0 || fidLocationIndexNumber == INT32_MAX) return;
  if (aBefore) {
    // Refused during the first call, while the index still exists. Without a location index this
    // full-text index would no longer pass its own check.
    if (aOldIndex == fidLocationIndexNumber && aNewIndex < 0) {
      const TzdMainIndicesDescriptor* indices = MainIndices();
      // The list and the range are tested first, because the name only serves the message and its
      // lookup must not cause another failure.
      const std::u16string name =
          indices != nullptr && aOldIndex < indices->GetIndexCount() ? indices->GetIndexDescriptor(aOldIndex)->GetName()
                                                                      : std::u16string();
      Raise(15502, u"Cannot remove index %s because it is still referenced by a fulltext index", {name});
    }
    // If the change is allowed the number waits for the second call, made once the indexes stand
    // in their new order.
    return;
  }
  fidLocationIndexNumber = zdRenumberedPosition(fidLocationIndexNumber, aOldIndex, aNewIndex);
}

// Name and location index number are missing here on purpose of the format: TzdFulltextDescriptor
// writes them ahead of this body, because the constructor needs them before the body can be read.
void TzdFulltextIndexDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFulltextDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  fidTokenExtractorHub->SaveToWriter(aWriter, aClientVersion);
  fidTokenFilterHub->SaveToWriter(aWriter, aClientVersion);
  fidTokenIndexHub->SaveToWriter(aWriter, aClientVersion);
}

void TzdFulltextIndexDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseFulltextDictionaryItem::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // The hubs are read in the order they are written: extractors, filters, token indexes. They
  // carry no marks telling them apart, so both functions have to change together.
  fidTokenExtractorHub->LoadFromReader(aReader);
  fidTokenFilterHub->LoadFromReader(aReader);
  fidTokenIndexHub->LoadFromReader(aReader);
}

void TzdFulltextIndexDescriptor::CheckValid(bool aForBuild) {
  TzdBaseFulltextDictionaryItem::CheckValid(aForBuild);
  if (zdCheckValidName(fidName, 10068, false, true) != 0) Raise(10068);
  // Catches a location index that was valid when set but has been altered since, or a missing main
  // indices descriptor.
  if (!zdIsValidLocationIndex(MainIndices(), fidLocationIndexNumber)) {
    Raise(10004, u"Invalid location index (%d)", {fidLocationIndexNumber});
  }
  // The hubs follow the index's own data, so an error in the location index is reported before one
  // in a member.
  fidTokenExtractorHub->CheckValid(aForBuild);
  fidTokenFilterHub->CheckValid(aForBuild);
  fidTokenIndexHub->CheckValid(aForBuild);
}

bool TzdFulltextIndexDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseFulltextDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFulltextIndexDescriptor*>(aItem);
  // The name is not compared at this level; the cheap comparison of numbers comes before the walk
  // through the three hubs.
  return other != nullptr && fidLocationIndexNumber == other->fidLocationIndexNumber &&
         fidTokenExtractorHub->IsEqual(other->fidTokenExtractorHub.get()) &&
         fidTokenFilterHub->IsEqual(other->fidTokenFilterHub.get()) &&
         fidTokenIndexHub->IsEqual(other->fidTokenIndexHub.get());
}

// ---------------------------------------------------------------------------
// TzdTokenIndicesDescriptor

TzdTokenIndicesDescriptor::TzdTokenIndicesDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdBaseIndicesDescriptor(aParent, aHeaderSection) {}

// ---------------------------------------------------------------------------
// TzdFulltextDescriptor

TzdFulltextDescriptor::TzdFulltextDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseCustomDescriptor(aParent, aName) {}

// The full-text indexes go first: their token indexes may still remove index descriptors from the
// token indices, so those must outlive them.
TzdFulltextDescriptor::~TzdFulltextDescriptor() {
  FreeFulltextIndices();
  ftdBlobDescriptor.reset();
  ftdIndicesDescriptor.reset();
}

// Takes one index at a time from the back, so those not yet freed keep their positions.
void TzdFulltextDescriptor::FreeFulltextIndices() {
  while (!ftdFulltextIndices.empty()) ftdFulltextIndices.pop_back();
}

TzdFulltextIndexDescriptor* TzdFulltextDescriptor::GetFulltextIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetFulltextIndexCount()) {
    // This class raises its own exception type, as it derives from the custom descriptor and not
    // from the full-text items above.
    throw EzdFulltextDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return ftdFulltextIndices[static_cast<size_t>(aIndex)].get();
}

// Ignores letter case like the hubs do; -1 means not found and is ignored by RemoveFulltextIndex.
int32_t TzdFulltextDescriptor::IndexOfFulltextIndex(std::u16string_view aName) const {
  for (int32_t i = 0; i < GetFulltextIndexCount(); ++i) {
    if (SameName(ftdFulltextIndices[static_cast<size_t>(i)]->GetName(), aName)) return i;
  }
  return -1;
}

// Returns the present descriptor without a read-only check. The check takes place only when one
// has to be made, inside AddIndicesDescriptor.
TzdTokenIndicesDescriptor* TzdFulltextDescriptor::ForceIndicesDescriptor() {
  return ftdIndicesDescriptor ? ftdIndicesDescriptor.get() : AddIndicesDescriptor(nullptr);
}

TzdFulltextIndexDescriptor* TzdFulltextDescriptor::AddFulltextIndex(
    const std::u16string& aName, const TzdFulltextIndexDescriptorClassInfo* aClass, int32_t aLocationIndexNumber) {
  CheckReadOnly();
  return AppendFulltextIndex(aName, aClass, aLocationIndexNumber);
}

TzdFulltextIndexDescriptor* TzdFulltextDescriptor::AppendFulltextIndex(
    const std::u16string& aName, const TzdFulltextIndexDescriptorClassInfo* aClass, int32_t aLocationIndexNumber) {
  // The default name applies to one index at a time; adding a second without a name raises 10009.
  const std::u16string name = aName.empty() ? std::u16string(kzdFulltextDefaultName) : aName;
  // Only uniqueness is tested here. Whether the name is well formed and the location index
  // suitable is decided by the constructor of the index.
  if (IndexOfFulltextIndex(name) >= 0) throw EzdFulltextDescriptorException(10009);
  const TzdFulltextIndexDescriptorClassInfo& indexClass =
      aClass != nullptr ? *aClass : TzdFulltextIndexDescriptor::ClassInfo();
  if (!indexClass.InheritsFrom(&TzdFulltextIndexDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // Held by a smart pointer before the list grows, so the index is freed if push_back throws.
  TzdItemPtr<TzdFulltextIndexDescriptor> index(indexClass.CreateFulltextIndex(this, aLocationIndexNumber, name));
  ftdFulltextIndices.push_back(std::move(index));
  // Points to the index itself and not to its place in the vector, so it stays valid when the
  // vector grows.
  return ftdFulltextIndices.back().get();
}

void TzdFulltextDescriptor::RemoveFulltextIndex(const TzdFulltextIndexDescriptor* aIndex) {
  CheckReadOnly();
  for (int32_t i = 0; i < GetFulltextIndexCount(); ++i) {
    if (ftdFulltextIndices[static_cast<size_t>(i)].get() == aIndex) {
      RemoveFulltextIndex(i);
      // Returns at once: the removal has changed the vector this loop runs over. An index that is
      // not found is ignored.
      return;
    }
  }
}

void TzdFulltextDescriptor::RemoveFulltextIndex(int32_t aIndex) {
  CheckReadOnly();
  if (aIndex < 0 || aIndex >= GetFulltextIndexCount()) return;
  // Freed in its place, then the gap closes.
  ftdFulltextIndices[static_cast<size_t>(aIndex)].reset();
  // Indexes behind the gap move up by one; unlike hub members they store no number that would have
  // to follow.
  ftdFulltextIndices.erase(ftdFulltextIndices.begin() + aIndex);
}

void TzdFulltextDescriptor::RemoveFulltextIndex(std::u16string_view aName) {
  CheckReadOnly();
  // An unknown name gives -1, which the version by position passes over.
  RemoveFulltextIndex(IndexOfFulltextIndex(aName));
}

// Replaces a blob descriptor that is already there, so pointers to the old one become invalid.
TzdBaseBlobDescriptor* TzdFulltextDescriptor::AddBlobDescriptor(const TzdSectionedItemClassInfo* aBlobClass) {
  CheckReadOnly();
  const auto& blobClass = aBlobClass != nullptr ? *aBlobClass : TzdHeapBlobDescriptor::ClassInfo();
  // Comes before the old descriptor is dropped, so an unsuitable class leaves the present one in
  // place.
  if (!blobClass.InheritsFrom(&TzdBaseBlobDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // The old one is freed before the new one is created, so the two never exist together under the
  // same section. If the creation fails, there is none afterwards.
  ftdBlobDescriptor.reset();
  ftdBlobDescriptor.reset(zdCreateSectioned<TzdBaseBlobDescriptor>(blobClass, this, kzdFulltextBlobSection));
  return ftdBlobDescriptor.get();
}

// Makes an empty descriptor. One that exists is dropped with the indexes in it, so use
// ForceIndicesDescriptor where those must be kept.
TzdTokenIndicesDescriptor* TzdFulltextDescriptor::AddIndicesDescriptor(
    const TzdSectionedItemClassInfo* aIndicesClass) {
  CheckReadOnly();
  const auto& indicesClass = aIndicesClass != nullptr ? *aIndicesClass : TzdTokenIndicesDescriptor::ClassInfo();
  if (!indicesClass.InheritsFrom(&TzdTokenIndicesDescriptor::ClassInfo())) zdRaiseInvalidCast();
  ftdIndicesDescriptor.reset();
  ftdIndicesDescriptor.reset(
      zdCreateSectioned<TzdTokenIndicesDescriptor>(indicesClass, this, kzdFulltextIndicesSection));
  return ftdIndicesDescriptor.get();
}

void TzdFulltextDescriptor::RemoveBlobDescriptor() {
  CheckReadOnly();
  ftdBlobDescriptor.reset();
}

void TzdFulltextDescriptor::RemoveIndicesDescriptor() {
  CheckReadOnly();
  // Drops the descriptor whether or not it still holds indexes; no check is made here for token
  // indexes that use them.
  ftdIndicesDescriptor.reset();
}

// Lets items below this descriptor find its own token indices and blob descriptor before those of
// the table. The test asks whether the wanted type is one of these kinds, so a search for
// TzdMainIndicesDescriptor passes both and goes on in the base class.
bool TzdFulltextDescriptor::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                        TzdDictionaryItem* aFrom) {
  if (aType.InheritsFrom(&TzdTokenIndicesDescriptor::ClassInfo())) {
    // Null when there is none, and still true is returned: the question counts as answered here.
    aDescriptor = ftdIndicesDescriptor.get();
    return true;
  }
  if (aType.InheritsFrom(&TzdBaseBlobDescriptor::ClassInfo())) {
    aDescriptor = ftdBlobDescriptor.get();
    return true;
  }
  return TzdBaseCustomDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TzdFulltextDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  aWriter.WriteListBegin();
  for (const auto& index : ftdFulltextIndices) {
    // Class name, name and location index number come before the body, as the reader needs the
    // three to construct the index.
    aWriter.WriteString(index->ClassName());
    aWriter.WriteString(index->GetName());
    aWriter.WriteInteger(index->GetLocationIndexNumber());
    index->SaveToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
  // A flag goes first because the descriptor is optional; after false neither class name nor body
  // follows.
  aWriter.WriteBoolean(ftdBlobDescriptor != nullptr);
  if (ftdBlobDescriptor) {
    aWriter.WriteString(ftdBlobDescriptor->ClassName());
    ftdBlobDescriptor->SaveToWriter(aWriter, aClientVersion);
  }
  // Stands after the full-text indexes, so on reading these are complete before the descriptor of
  // the token indices is created.
  aWriter.WriteBoolean(ftdIndicesDescriptor != nullptr);
  if (ftdIndicesDescriptor) {
    aWriter.WriteString(ftdIndicesDescriptor->ClassName());
    ftdIndicesDescriptor->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdFulltextDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseCustomDescriptor::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kLevelVersion) throw EzdFulltextDescriptorException(15498);
  // The old indexes are freed while the old token indices still exist, and before names are read
  // that could equal theirs.
  FreeFulltextIndices();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const auto& indexClass = FindClassOrFail<TzdFulltextIndexDescriptorClassInfo, EzdFulltextDescriptorException>(
        TzdFulltextIndexDescriptor::ClassInfo(), aReader.ReadString(), u"FulltextIndexDescriptor");
    const std::u16string name = aReader.ReadString();
    const int32_t locationIndexNumber = aReader.ReadInteger();
    // The constructor checks the location index against the table's main indices, so these have to
    // be loaded before this descriptor.
    AppendFulltextIndex(name, &indexClass, locationIndexNumber)->LoadFromReader(aReader);
  }
  aReader.ReadListEnd();
  ftdBlobDescriptor.reset();
  if (aReader.ReadBoolean()) {
    const auto& blobClass = FindClassOrFail<TzdSectionedItemClassInfo, EzdFulltextDescriptorException>(
        TzdBaseBlobDescriptor::ClassInfo(), aReader.ReadString(), u"BlobDescriptor");
    // Created directly instead of through AddBlobDescriptor, which would run the read-only check
    // during a load.
    ftdBlobDescriptor.reset(zdCreateSectioned<TzdBaseBlobDescriptor>(blobClass, this, kzdFulltextBlobSection));
    ftdBlobDescriptor->LoadFromReader(aReader);
  }
  ftdIndicesDescriptor.reset();
  if (aReader.ReadBoolean()) {
    // Kept in a variable because the error below names the class.
    const std::u16string className = aReader.ReadString();
    const auto& indicesClass = FindClassOrFail<TzdSectionedItemClassInfo, EzdFulltextDescriptorException>(
        TzdBaseIndicesDescriptor::ClassInfo(), className, u"IndicesDescriptor");
    // The indices family holds the plain indices descriptor too: only token
    // indices serve here.
    if (!indicesClass.InheritsFrom(&TzdTokenIndicesDescriptor::ClassInfo())) {
      throw EzdFulltextDescriptorException(15499, u"%s class is not supported: %s", {u"IndicesDescriptor", className});
    }
    ftdIndicesDescriptor.reset(
        zdCreateSectioned<TzdTokenIndicesDescriptor>(indicesClass, this, kzdFulltextIndicesSection));
    ftdIndicesDescriptor->LoadFromReader(aReader);
  }
}

void TzdFulltextDescriptor::CheckValid(bool aForBuild) {
  TzdBaseCustomDescriptor::CheckValid(aForBuild);
  // Runs before the token indices are looked at, as the checks of the indexes may still work with
  // them.
  for (const auto& index : ftdFulltextIndices) index->CheckValid(aForBuild);
  if (ftdBlobDescriptor) ftdBlobDescriptor->CheckValid(aForBuild);
  if (ftdIndicesDescriptor && ftdIndicesDescriptor->GetIndexCount() == 0) {
    // The token indices outlive their last index when a token index goes; an
    // indices descriptor without indexes fails its own check (10005), so the
    // empty one is dropped (it is made again on demand) or, in a read-only
    // dictionary, passed over as absent.
    const auto* dictionary = FindParentOfType<TzdDataDictionary>();
    // Without a dictionary above it the empty descriptor is dropped as well, since nothing marks
    // the definition as read-only.
    if (dictionary == nullptr || !dictionary->GetReadOnly()) ftdIndicesDescriptor.reset();
    // Skips the check at the end; in a read-only dictionary the empty descriptor is still there
    // and would fail it.
    return;
  }
  if (ftdIndicesDescriptor) ftdIndicesDescriptor->CheckValid(aForBuild);
}

bool TzdFulltextDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseCustomDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFulltextDescriptor*>(aItem);
  // Equal counts are settled first, so the loop can use the same position on both sides.
  if (other == nullptr || other->GetFulltextIndexCount() != GetFulltextIndexCount()) return false;
  for (size_t i = 0; i < ftdFulltextIndices.size(); ++i) {
    // Indexes are paired by position, so the same indexes in another order make the descriptors
    // different.
    if (!ftdFulltextIndices[i]->IsEqual(other->ftdFulltextIndices[i].get())) return false;
  }
  return SameItems(ftdBlobDescriptor.get(), other->ftdBlobDescriptor.get()) &&
         SameItems(ftdIndicesDescriptor.get(), other->ftdIndicesDescriptor.get());
}

// ---------------------------------------------------------------------------
// Unit

namespace {

// Registered in this order, unregistered in the reverse one.
const TzdRegisterableDescriptorClassInfo* const kRegisteredClasses[] = {
    &TzdFulltextDescriptor::ClassInfo(),
    &TzdTokenIndicesDescriptor::ClassInfo(),
    &TzdFulltextIndexDescriptor::ClassInfo(),
    &TzdTokenExtractorHubDescriptor::ClassInfo(),
    &TzdFieldTokenExtractorDescriptor::ClassInfo(),
    &TzdTokenFilterHubDescriptor::ClassInfo(),
    &TzdWideCharSeparatorTokenFilterDescriptor::ClassInfo(),
    &TzdCategorySeparatorTokenFilterDescriptor::ClassInfo(),
    &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo(),
    &TzdUppercaseLocaleMappingTokenFilterDescriptor::ClassInfo(),
    &TzdCustomLocaleMappingTokenFilterDescriptor::ClassInfo(),
    &TzdPreComposeFoldStringTokenFilterDescriptor::ClassInfo(),
    &TzdDecomposeFoldStringTokenFilterDescriptor::ClassInfo(),
    &TzdCustomFoldStringTokenFilterDescriptor::ClassInfo(),
    &TzdStringReplaceTokenFilterDescriptor::ClassInfo(),
    &TzdTokenIndexHubDescriptor::ClassInfo(),
    &TzdBitArrayTokenKeyDescriptor::ClassInfo(),
    &TzdMainIndexTokenKeyDescriptor::ClassInfo(),
    &TzdSimpleBitArrayStorageHandlerDescriptor::ClassInfo(),
    &TzdBitArrayTokenIndexDescriptor::ClassInfo(),
    &TzdMainIndexTokenIndexDescriptor::ClassInfo(),
};

// The dictionary unit registers the base classes this one builds on, such as
// TzdBaseCustomDescriptor and TzdBaseIndicesDescriptor.
constexpr const TzdUnit* kFulltextUses[] = {&zdsdDataDictionaryUnit};

}  // namespace

void zdsdDataDictionaryFulltextStartup() {
  // Goes up after a registration has succeeded, so a class whose registration throws is not
  // unregistered. With a failure at the third class, entries 1 and 0 are undone.
  size_t registered = 0;
  try {
    for (const auto* descriptorClass : kRegisteredClasses) {
      descriptorClass->RegisterDescriptorClass();
      ++registered;
    }
  } catch (...) {
    while (registered > 0) kRegisteredClasses[--registered]->UnregisterDescriptorClass();
    // Passed on after the clean-up, so a failed start-up is not taken for a finished one.
    throw;
  }
}

void zdsdDataDictionaryFulltextShutdown() {
  // Starts at the size and uses i - 1, as an unsigned counter cannot signal the end by becoming
  // negative.
  for (size_t i = std::size(kRegisteredClasses); i > 0; --i) kRegisteredClasses[i - 1]->UnregisterDescriptorClass();
}

// Filled in at compile time, so it does not depend on the order in which source files are
// initialised.
constinit const TzdUnit zdsdDataDictionaryFulltextUnit{u"zdsdDataDictionaryFulltext",
                                                       &zdsdDataDictionaryFulltextStartup,
                                                       &zdsdDataDictionaryFulltextShutdown, kFulltextUses};
