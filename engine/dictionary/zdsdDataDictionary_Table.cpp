/*
 * Builds and keeps the description of a database table as a tree: a table holds one descriptor for
 * each of its aspects, plus a list of nested tables that are tables in their own right. Name
 * checks, path lookup, equality, validation and streaming all descend this tree, passing from a
 * table to its lists and from the nested table list back into tables. Saving writes a fixed
 * sequence of named sections, and loading reads the same sequence back, so the two must change
 * together. A concrete table class has to call btdCreateDescriptors in its constructor, because
 * much of the code uses the fields, custom and tables lists without a null test. Constraint names
 * are kept in one registry per table, and a thread-local counter limits how deep nested bodies may
 * go while loading.
 */
#include "engine/dictionary/zdsdDataDictionary_Table.h"

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"

namespace {

// The lowest client version the writers here accept: 19999 is refused with 12039, 20000 passes.
constexpr int32_t kPeerWithTables = 20000;
// The body versions are compared for exact equality on load, so raising one makes every body
// written with the earlier number fail with 15498 unless the loader learns to read both.
constexpr int32_t kTableBodyVersion = 1;
constexpr int32_t kListBodyVersion = 1;

// The bookmark's fixed part: what a bookmark holds besides the key.
constexpr uint32_t kBookmarkBaseSize = 24;

// Table and custom descriptor lookups go through this, so "Lines" and "LINES" count as one name.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// Both absent, or both present and equal.
bool SameItems(const TzdDictionaryItem* a, const TzdDictionaryItem* b) {
  // If either pointer is null, a == b is true just when both are, so IsEqual below always has two
  // items to work on.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// Tables being read, counted per thread across nested table bodies.
thread_local int32_t tTableReadDepth = 0;

// Counts a table body for as long as the guard lives. The destructor also runs when a load throws,
// so a failed read leaves the thread's counter where it was. Copying is off because a copy would
// decrement without having incremented.
struct TTableReadDepthGuard {
  TTableReadDepthGuard() { ++tTableReadDepth; }
  ~TTableReadDepthGuard() { --tTableReadDepth; }
  TTableReadDepthGuard(const TTableReadDepthGuard&) = delete;
  TTableReadDepthGuard& operator=(const TTableReadDepthGuard&) = delete;
};

// A section of a table body: ident, presence and, when present, the class
// name and the body.
void WriteSection(TzdWriter& aWriter, const char16_t* aIdent, const TzdDictionaryItem* aItem,
                  int32_t aClientVersion) {
  aWriter.WriteIdent(aIdent);
  aWriter.WriteBoolean(aItem != nullptr);
  if (aItem != nullptr) {
    // The class name goes ahead of the body because the reader must choose or compare the class
    // before it can load what follows.
    aWriter.WriteString(aItem->ClassName());
    aItem->SaveToWriter(aWriter, aClientVersion);
  }
}

// The section ident must be the expected one.
template <class E>
void ExpectIdent(TzdReader& aReader, std::u16string_view aIdent) {
  // E lets the caller choose the exception class; the code is 15498 whichever it is.
  if (aReader.ReadIdent() != aIdent) throw E(15498);
}

}  // namespace

// ---------------------------------------------------------------------------
// Table names

int32_t zdCheckRootTableName(std::u16string_view aName, bool aMissingIfEmpty, bool aAllowReserved) {
  // Returns 0 for a usable name and an error code otherwise. This is for the first part of a table
  // path, so a colon is refused outright.
  if (aName.find(u':') != std::u16string_view::npos) {
    return static_cast<int32_t>(
        zdSetMessage(10039, std::u16string(kzdOrgMarker) + u" Child name separators \":\" are not allowed."));
  }
  std::u16string_view name = aName;
  // One enclosing pair of angle brackets is dropped before the check, so "<abc>" is tested as
  // "abc". The size test leaves "<>" as it is, so stripping never produces an empty name.
  if (name.size() > 2 && name.front() == u'<' && name.back() == u'>') name = name.substr(1, name.size() - 2);
  if (name.empty() && aMissingIfEmpty) return static_cast<int32_t>(zdSetMessage(10024, u""));
  return zdCheckValidName(name, 10039, false, aAllowReserved);
}

// Checks the part of a path after the root table, piece by piece, and returns the first error or
// 0. In "Lines:..:Notes" the pieces "Lines" and "Notes" must be valid names, while ".." passes as
// a navigation step.
int32_t zdCheckChildTablePath(std::u16string_view aPath) {
  size_t start = 0;
  while (true) {
    const size_t colon = aPath.find(u':', start);
    const std::u16string_view part =
        aPath.substr(start, colon == std::u16string_view::npos ? std::u16string_view::npos : colon - start);
    if (part != u"." && part != u"..") {
      const int32_t code = zdCheckValidName(part, 10039, false, true);
      if (code != 0) return code;
    }
    // The end test comes after the piece has been checked, so the last piece is covered too. An
    // empty path, or one ending in a colon, therefore submits an empty piece to zdCheckValidName.
    if (colon == std::u16string_view::npos) return 0;
    start = colon + 1;
  }
}

// Splits at the first colon: "Orders:Lines:Notes" checks "Orders" as the root and "Lines:Notes" as
// the child path. aAllowReserved affects the root alone, since child names are always checked with
// reserved names allowed.
int32_t zdCheckTableName(std::u16string_view aName, bool aMissingIfEmpty, bool aAllowReserved) {
  if (aName.empty() && aMissingIfEmpty) return static_cast<int32_t>(zdSetMessage(10024, u""));
  const size_t colon = aName.find(u':');
  if (colon == std::u16string_view::npos) return zdCheckRootTableName(aName, aMissingIfEmpty, aAllowReserved);
  const int32_t code = zdCheckRootTableName(aName.substr(0, colon), aMissingIfEmpty, aAllowReserved);
  if (code != 0) return code;
  return zdCheckChildTablePath(aName.substr(colon + 1));
}

// ---------------------------------------------------------------------------
// TzdBaseTableDescriptor

TzdBaseTableDescriptor::TzdBaseTableDescriptor(TzdPersistent* aParent) : TzdLocalizedDictionaryItem(aParent) {}

TzdBaseTableDescriptor::~TzdBaseTableDescriptor() {
  // The registry goes first, so an UnregisterConstraintName call made while the descriptors are
  // torn down finds nothing and returns at once.
  tdConstraints.reset();
  TzdBaseTableDescriptor::btdClear(true);
  btdFreeDescriptors();
}

// These three lists exist for the whole life of a table and are emptied rather than removed,
// unlike the record, blob, indices and auto-increment descriptors. The base constructor leaves
// them null; the derived constructor must make this call.
void TzdBaseTableDescriptor::btdCreateDescriptors() {
  tdFieldsDescriptor.reset(zdCreate<TzdFieldsDescriptor>(this));
  tdCustomDescsDescriptor.reset(zdCreate<TzdCustomDescsDescriptor>(this));
  tdTablesDescriptor.reset(zdCreate<TzdTablesDescriptor>(this));
}

void TzdBaseTableDescriptor::btdFreeDescriptors() {
  tdFieldsDescriptor.reset();
  tdCustomDescsDescriptor.reset();
  tdTablesDescriptor.reset();
}

void TzdBaseTableDescriptor::Raise(int32_t aCode) const { throw EzdBaseTableDescriptorException(aCode); }
void TzdBaseTableDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdBaseTableDescriptorException(aCode, aFormat, aArgs);
}

// Replaces the table's record descriptor and returns the new one, which the table owns. Pointers
// to the previous descriptor are invalid afterwards. A null class selects TzdBaseRecordDescriptor.
TzdBaseRecordDescriptor* TzdBaseTableDescriptor::AddRecordDescriptor(const TzdSectionedItemClassInfo* aRecordClass) {
  CheckReadOnly();
  const auto& recordClass = aRecordClass != nullptr ? *aRecordClass : TzdBaseRecordDescriptor::ClassInfo();
  // The class is tested before the old descriptor is released, so an unsuitable class leaves the
  // table unchanged.
  if (!recordClass.InheritsFrom(&TzdBaseRecordDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // The old descriptor is destroyed before the new one is built, so the two never exist side by
  // side. If creation throws, the table is left without one.
  tdRecordDescriptor.reset();
  tdRecordDescriptor.reset(zdCreateSectioned<TzdBaseRecordDescriptor>(recordClass, this, "Record"));
  return tdRecordDescriptor.get();
}

TzdBaseBlobDescriptor* TzdBaseTableDescriptor::AddBlobDescriptor(const TzdSectionedItemClassInfo* aBlobClass) {
  CheckReadOnly();
  // The default here is the heap blob class, though any descendant of TzdBaseBlobDescriptor is
  // accepted.
  const auto& blobClass = aBlobClass != nullptr ? *aBlobClass : TzdHeapBlobDescriptor::ClassInfo();
  if (!blobClass.InheritsFrom(&TzdBaseBlobDescriptor::ClassInfo())) zdRaiseInvalidCast();
  tdBlobDescriptor.reset();
  tdBlobDescriptor.reset(zdCreateSectioned<TzdBaseBlobDescriptor>(blobClass, this, "Blob"));
  return tdBlobDescriptor.get();
}

TzdMainIndicesDescriptor* TzdBaseTableDescriptor::AddIndicesDescriptor(const TzdSectionedItemClassInfo* aIndicesClass) {
  CheckReadOnly();
  const auto& indicesClass = aIndicesClass != nullptr ? *aIndicesClass : TzdMainIndicesDescriptor::ClassInfo();
  if (!indicesClass.InheritsFrom(&TzdMainIndicesDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // Goes through RemoveIndicesDescriptor and not a plain reset, so the old indices are cleared out
  // before their list is destroyed.
  RemoveIndicesDescriptor();
  tdIndicesDescriptor.reset(zdCreateSectioned<TzdMainIndicesDescriptor>(indicesClass, this, "Indices"));
  return tdIndicesDescriptor.get();
}

TzdBaseAutoIncDescriptor* TzdBaseTableDescriptor::AddAutoIncDescriptor(const TzdSectionedItemClassInfo* aAutoIncClass) {
  CheckReadOnly();
  const auto& autoIncClass = aAutoIncClass != nullptr ? *aAutoIncClass : TzdBaseAutoIncDescriptor::ClassInfo();
  if (!autoIncClass.InheritsFrom(&TzdBaseAutoIncDescriptor::ClassInfo())) zdRaiseInvalidCast();
  tdAutoIncDescriptor.reset();
  tdAutoIncDescriptor.reset(zdCreateSectioned<TzdBaseAutoIncDescriptor>(autoIncClass, this, "AutoInc"));
  return tdAutoIncDescriptor.get();
}

// CheckReadOnly is reached only when a descriptor has to be created; an existing one is returned
// from a read-only table as well.
TzdMainIndicesDescriptor* TzdBaseTableDescriptor::EnsureIndicesDescriptor() {
  return tdIndicesDescriptor ? tdIndicesDescriptor.get() : AddIndicesDescriptor(nullptr);
}

void TzdBaseTableDescriptor::RemoveRecordDescriptor() {
  CheckReadOnly();
  tdRecordDescriptor.reset();
}

void TzdBaseTableDescriptor::RemoveBlobDescriptor() {
  CheckReadOnly();
  tdBlobDescriptor.reset();
}

void TzdBaseTableDescriptor::RemoveIndicesDescriptor() {
  CheckReadOnly();
  if (!tdIndicesDescriptor) return;
  // The indices are cleared while tdIndicesDescriptor still points to their list, so code that
  // reaches the list through the table during the clearing still finds it.
  tdIndicesDescriptor->Clear(true);
  tdIndicesDescriptor.reset();
}

void TzdBaseTableDescriptor::RemoveAutoIncDescriptor() {
  CheckReadOnly();
  tdAutoIncDescriptor.reset();
}

void TzdBaseTableDescriptor::Clear() {
  CheckReadOnly();
  btdClear(false);
}

void TzdBaseTableDescriptor::btdClear(bool) { ClearTable(false); }

// Empties the custom, fields and tables lists but keeps the list objects, and removes the other
// descriptors entirely. The table then has no record descriptor, so CheckValid raises 10004 until
// one is added. The null tests matter because the destructor can come here before
// btdCreateDescriptors has run.
void TzdBaseTableDescriptor::ClearTable(bool) {
  // Users of fields and files go before the lists they point into.
  if (tdCustomDescsDescriptor) tdCustomDescsDescriptor->Clear();
  RemoveIndicesDescriptor();
  if (tdFieldsDescriptor) tdFieldsDescriptor->Clear(false);
  RemoveRecordDescriptor();
  RemoveBlobDescriptor();
  RemoveLocaleDescriptor();
  RemoveAutoIncDescriptor();
  if (tdTablesDescriptor) tdTablesDescriptor->Clear();
}

// Turns this table into a copy of the source's locale, fields and nested tables, without its
// indices, blob, auto-increment or custom descriptors. This table is emptied before the source is
// read, so aSource must be a different table. A null source leaves it empty, with no record
// descriptor.
void TzdBaseTableDescriptor::AssignOnlyFields(const TzdBaseTableDescriptor* aSource) {
  CheckReadOnly();
  btdClear(false);
  if (aSource == nullptr) return;
  auto copyLocale = [](TzdLocalizedDictionaryItem& aTarget, const TzdLocalizedDictionaryItem& aFrom) {
    const TzdLocaleDescriptor* locale = aFrom.GetLocaleDescriptor();
    if (locale == nullptr) return;
    // The copy is created with the source's own locale class, so Assign works between two objects
    // of one class. The reference form of dynamic_cast throws if the class information is of
    // another kind.
    const auto& localeClass = dynamic_cast<const TzdDictionaryItemClassInfo&>(locale->GetClassInfo());
    aTarget.AddLocaleDescriptor(&localeClass)->Assign(locale);
  };
  copyLocale(*this, *aSource);
  const TzdFieldsDescriptor* sourceFields = aSource->GetFieldsDescriptor();
  for (int32_t i = 0; sourceFields != nullptr && i < sourceFields->GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = sourceFields->GetFieldDescriptor(i);
    // Passing the source field's class on keeps the field's exact type. Fields are added in source
    // order, and each gets its own locale copied afterwards.
    const auto& fieldClass = dynamic_cast<const TzdFieldDescriptorClassInfo&>(field->GetClassInfo());
    TzdFieldDescriptor* copy = tdFieldsDescriptor->AddField(field->GetName(), field->GetDesc(), field->GetFieldType(),
                                                            field->GetUnits(), field->GetDecPl(), false, &fieldClass);
    copyLocale(*copy, *field);
  }
  const TzdTablesDescriptor* sourceTables = aSource->GetTablesDescriptor();
  for (int32_t i = 0; sourceTables != nullptr && i < sourceTables->GetTableCount(); ++i) {
    const TzdNestedTableDescriptor* nested = sourceTables->GetTableDescriptor(i);
    const auto& nestedClass = dynamic_cast<const TzdNamedItemClassInfo&>(nested->GetClassInfo());
    // Recurses, so every level of nested tables gets the same reduced copy and its own fresh
    // record descriptor.
    tdTablesDescriptor->AddTable(nested->GetName(), &nestedClass)->AssignOnlyFields(nested);
  }
  // The record descriptor is always a new heap one with these engine names, whatever the source
  // uses, which also gives the copy the record descriptor that CheckValid requires.
  auto* record = static_cast<TzdHeapRecordDescriptor*>(AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
  record->SetRecordEngine(u"Variable");
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
}

// Gives -1 when the list is absent; otherwise the answer is the list's own.
int32_t TzdBaseTableDescriptor::GetFieldFromName(std::u16string_view aFieldName) const {
  return tdFieldsDescriptor ? tdFieldsDescriptor->GetFieldFromName(aFieldName) : -1;
}

int32_t TzdBaseTableDescriptor::GetIndexFromName(std::u16string_view aIndexName) const {
  return tdIndicesDescriptor ? tdIndicesDescriptor->GetIndexFromName(aIndexName) : -1;
}

// Follows a colon-separated path from this table and returns the table it ends at. From a table
// holding "Lines" and "Notes", the path "Lines:..:Notes" steps into Lines, back up, then into
// Notes. An empty path returns this table, and a name that is not found raises 10024.
TzdBaseTableDescriptor* TzdBaseTableDescriptor::GetChild(std::u16string_view aChildName) {
  TzdBaseTableDescriptor* table = this;
  std::u16string_view rest = aChildName;
  while (!rest.empty()) {
    const size_t colon = rest.find(u':');
    // With no colon left, colon is npos and substr takes all of the rest, so the last part needs
    // no separate case.
    const std::u16string_view part = rest.substr(0, colon);
    rest = colon == std::u16string_view::npos ? std::u16string_view() : rest.substr(colon + 1);
    if (part == u".") continue;
    if (part == u"..") {
      // Looks for the nearest enclosing table, because the direct parent of a nested table is the
      // list that holds it. At the outermost table there is none, and ".." raises 10024.
      TzdBaseTableDescriptor* above = table->FindParentOfType<TzdBaseTableDescriptor>();
      if (above == nullptr) Raise(10024);
      table = above;
      continue;
    }
    table = table->tdTablesDescriptor->GetTableDescriptorFromName(part);
  }
  return table;
}

// Meant for an index whose constraint name is not yet registered: a name already in this table's
// registry gives false, even if it was registered for this same index. An empty constraint name
// skips that test.
bool TzdBaseTableDescriptor::IsIndexDescValid(TzdIndexDescriptor* aIndexDesc) {
  if (aIndexDesc == nullptr) return false;
  const std::u16string& constraint = aIndexDesc->GetConstraintName();
  if (!constraint.empty() && GetConstraintByName(constraint) != nullptr) return false;
  return aIndexDesc->IsValidForTable(this);
}

// Without an indices descriptor aIndex is ignored and the size is the fixed 24. Otherwise the key
// length is added, so a 10-byte key gives 34, and an index out of range raises 9999 through
// tdGetKeyLen.
uint32_t TzdBaseTableDescriptor::tdGetBookmarkSize(int32_t aIndex) const {
  if (!tdIndicesDescriptor) return kBookmarkBaseSize;
  return kBookmarkBaseSize + tdGetKeyLen(aIndex);
}

uint32_t TzdBaseTableDescriptor::tdGetKeyLen(int32_t aIndex) const {
  // The null test has to stand first, since GetIndexCount is called on the descriptor. The -1 that
  // GetIndexFromName can return is refused here too.
  if (!tdIndicesDescriptor || aIndex < 0 || aIndex >= tdIndicesDescriptor->GetIndexCount()) {
    Raise(9999, u"Index out of bounds: %d", {aIndex});
  }
  return static_cast<uint32_t>(tdIndicesDescriptor->GetIndexDescriptor(aIndex)->GetKeyDescriptor()->GetKeyLen());
}

// Claims a constraint name for an item within this table, ignoring case, so "PK_Main" and
// "pk_main" collide. The list hands the same item pointer back later, so a name must be
// unregistered before its item is destroyed, unless the registry has already gone.
void TzdBaseTableDescriptor::RegisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) {
  if (!tdConstraints) {
    auto constraints = std::make_unique<TzdStringList>();
    constraints->SetCaseSensitive(false);
    constraints->SetSorted(true);
    constraints->SetDuplicates(TzdDuplicates::dupError);
    // The list is stored only once it is fully set up, so an exception during setup cannot leave a
    // partly configured registry.
    tdConstraints = std::move(constraints);
  }
  int index = 0;
  // Looking first gives error 10009 with the name in its text, before the list's own duplicate
  // handling could come into play.
  if (tdConstraints->Find(aName, index)) Raise(10009, u"Constraint name already in use: \"%s\"", {aName});
  tdConstraints->AddObject(aName, aItem);
}

// The entry is found by name alone and the item is not compared. An unknown name is ignored. The
// registry is dropped with its last name, and the next registration creates a new one.
void TzdBaseTableDescriptor::UnregisterConstraintName(TzdDictionaryItem*, const std::u16string& aName) {
  if (!tdConstraints) return;
  int index = 0;
  if (tdConstraints->Find(aName, index)) tdConstraints->Delete(index);
  if (tdConstraints->Count() == 0) tdConstraints.reset();
}

TzdDictionaryItem* TzdBaseTableDescriptor::GetConstraintByName(std::u16string_view aName) const {
  int index = 0;
  if (!tdConstraints || !tdConstraints->Find(aName, index)) return nullptr;
  // The cast holds because RegisterConstraintName, which fills the list, stores nothing but
  // TzdDictionaryItem pointers.
  return static_cast<TzdDictionaryItem*>(tdConstraints->GetObject(index));
}

// Replaces the caller's list contents with the names and their items in the registry's sorted
// order. With no registry the result is an empty list.
void TzdBaseTableDescriptor::GetConstraints(TzdStringList& aStrings) const {
  aStrings.Clear();
  for (int i = 0; tdConstraints && i < tdConstraints->Count(); ++i) {
    aStrings.AddObject(tdConstraints->Get(i), tdConstraints->GetObject(i));
  }
}

// Returns true once the type belongs to a family handled here, even if the table holds no such
// descriptor, so the caller must test aDescriptor for null. The held descriptor may also be of
// another class than the one asked for: a request for TzdHeapBlobDescriptor yields whatever blob
// descriptor is there.
bool TzdBaseTableDescriptor::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                         TzdDictionaryItem* aFrom) {
  auto answer = [&aDescriptor](TzdDictionaryItem* aHeld) {
    aDescriptor = aHeld;
    return true;
  };
  if (aType.InheritsFrom(&TzdTablesDescriptor::ClassInfo())) return answer(tdTablesDescriptor.get());
  if (aType.InheritsFrom(&TzdCustomDescsDescriptor::ClassInfo())) return answer(tdCustomDescsDescriptor.get());
  if (aType.InheritsFrom(&TzdFieldsDescriptor::ClassInfo())) return answer(tdFieldsDescriptor.get());
  if (aType.InheritsFrom(&TzdMainIndicesDescriptor::ClassInfo())) return answer(tdIndicesDescriptor.get());
  if (aType.InheritsFrom(&TzdBaseBlobDescriptor::ClassInfo())) return answer(tdBlobDescriptor.get());
  if (aType.InheritsFrom(&TzdBaseRecordDescriptor::ClassInfo())) return answer(tdRecordDescriptor.get());
  if (aType.InheritsFrom(&TzdBaseAutoIncDescriptor::ClassInfo())) return answer(tdAutoIncDescriptor.get());
  return TzdLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TzdBaseTableDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Refuses an old client before anything is written, so no partial body is left in the stream by
  // this call.
  if (aClientVersion < kPeerWithTables) Raise(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kTableBodyVersion);
  aWriter.WriteIdent(u"LocaleDescriptor");
  WriteLocaleDescriptor(aWriter, aClientVersion);
  // This order is part of the stored format. LoadFromReader expects each ident in its place and
  // does not search for a section.
  WriteSection(aWriter, u"RecordDescriptor", tdRecordDescriptor.get(), aClientVersion);
  WriteSection(aWriter, u"BlobDescriptor", tdBlobDescriptor.get(), aClientVersion);
  WriteSection(aWriter, u"FieldsDescriptor", tdFieldsDescriptor.get(), aClientVersion);
  WriteSection(aWriter, u"IndicesDescriptor", tdIndicesDescriptor.get(), aClientVersion);
  WriteSection(aWriter, u"AutoIncDescriptor", tdAutoIncDescriptor.get(), aClientVersion);
  WriteSection(aWriter, u"CustomDescsDescriptor", tdCustomDescsDescriptor.get(), aClientVersion);
  WriteSection(aWriter, u"TablesDescriptor", tdTablesDescriptor.get(), aClientVersion);
}

void TzdBaseTableDescriptor::LoadFromReader(TzdReader& aReader) {
  // The guard must be a named local so that it lives until the whole body, nested tables included,
  // has been read.
  TTableReadDepthGuard depth;
  // The count already includes this table, so exactly kzdMaxTableNesting tables may be open at
  // once and the next level raises 15498. Without a limit, a deeply nested body could exhaust the
  // stack, since each level recurses through the tables list.
  if (tTableReadDepth > kzdMaxTableNesting) Raise(15498);
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kTableBodyVersion) Raise(15498);
  ExpectIdent<EzdBaseTableDescriptorException>(aReader, u"LocaleDescriptor");
  // The present locale is dropped before reading, so none of it is left beside what the body
  // brings.
  RemoveLocaleDescriptor();
  ReadLocaleDescriptor(aReader);

  // An optional section replaces or removes the table's descriptor.
  auto optional = [&](const char16_t* aIdent, const TzdRegisterableDescriptorClassInfo& aFamily,
                      const char16_t* aFamilyIdent, auto aAdd, auto aRemove) {
    ExpectIdent<EzdBaseTableDescriptorException>(aReader, aIdent);
    // An absent section is still an instruction: the descriptor the table holds now is removed, so
    // the result matches the stored table.
    if (!aReader.ReadBoolean()) {
      (this->*aRemove)();
      return;
    }
    const auto& itemClass = FindClassOrFail<TzdSectionedItemClassInfo, EzdBaseTableDescriptorException>(
        aFamily, aReader.ReadString(), aFamilyIdent);
    (this->*aAdd)(&itemClass)->LoadFromReader(aReader);
  };
  // A section that must be present and name the class of the descriptor the
  // table holds.
  auto required = [&](const char16_t* aIdent, const TzdRegisterableDescriptorClassInfo& aFamily,
                      const char16_t* aFamilyIdent, TzdDictionaryItem* aHeld) {
    ExpectIdent<EzdBaseTableDescriptorException>(aReader, aIdent);
    if (!aReader.ReadBoolean()) Raise(15498);
    const auto& itemClass = FindClassOrFail<TzdRegisterableDescriptorClassInfo, EzdBaseTableDescriptorException>(
        aFamily, aReader.ReadString(), aFamilyIdent);
    // Class information is compared by address, so a related class is refused as well. The held
    // descriptor is then loaded in place and keeps its address, where an optional section creates
    // a new object.
    if (&itemClass != &aHeld->GetClassInfo()) Raise(15498);
    aHeld->LoadFromReader(aReader);
  };

  // Sections take effect as they are read. If a later one throws, the earlier ones have already
  // replaced what the table held, so a table whose load failed should not be used as if unchanged.
  optional(u"RecordDescriptor", TzdBaseRecordDescriptor::ClassInfo(), u"RecordDescriptor",
           &TzdBaseTableDescriptor::AddRecordDescriptor, &TzdBaseTableDescriptor::RemoveRecordDescriptor);
  optional(u"BlobDescriptor", TzdBaseBlobDescriptor::ClassInfo(), u"BlobDescriptor",
           &TzdBaseTableDescriptor::AddBlobDescriptor, &TzdBaseTableDescriptor::RemoveBlobDescriptor);
  required(u"FieldsDescriptor", TzdFieldsDescriptor::ClassInfo(), u"FieldsDescriptor", tdFieldsDescriptor.get());
  optional(u"IndicesDescriptor", TzdMainIndicesDescriptor::ClassInfo(), u"IndicesDescriptor",
           &TzdBaseTableDescriptor::AddIndicesDescriptor, &TzdBaseTableDescriptor::RemoveIndicesDescriptor);
  optional(u"AutoIncDescriptor", TzdBaseAutoIncDescriptor::ClassInfo(), u"AutoIncDescriptor",
           &TzdBaseTableDescriptor::AddAutoIncDescriptor, &TzdBaseTableDescriptor::RemoveAutoIncDescriptor);
  required(u"CustomDescsDescriptor", TzdCustomDescsDescriptor::ClassInfo(), u"CustomDescsDescriptor",
           tdCustomDescsDescriptor.get());
  required(u"TablesDescriptor", TzdTablesDescriptor::ClassInfo(), u"TablesDescriptor", tdTablesDescriptor.get());
}

void TzdBaseTableDescriptor::CheckValid(bool aForBuild) {
  TzdLocalizedDictionaryItem::CheckValid(aForBuild);
  // Only a missing list is caught here; an empty one goes on to the list's own CheckValid.
  if (!tdFieldsDescriptor) Raise(10003, u"FieldsDescriptor requires a minimum of one field", {});
  if (!tdRecordDescriptor) Raise(10004, u"A record descriptor is required", {});
  tdFieldsDescriptor->CheckValid(aForBuild);
  tdRecordDescriptor->CheckValid(aForBuild);
  if (tdBlobDescriptor) tdBlobDescriptor->CheckValid(aForBuild);
  if (tdIndicesDescriptor) tdIndicesDescriptor->CheckValid(aForBuild);
  if (tdAutoIncDescriptor) tdAutoIncDescriptor->CheckValid(aForBuild);
  // The custom descriptors are checked before the nested tables because a custom descriptor may
  // add a nested table during its check. In the opposite order that new table would go unchecked.
  tdCustomDescsDescriptor->CheckValid(aForBuild);
  tdTablesDescriptor->CheckValid(aForBuild);
}

// Compares the descriptors section by section, where absent matches only absent. The constraint
// registry is not compared.
bool TzdBaseTableDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdLocalizedDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseTableDescriptor*>(aItem);
  return other != nullptr && SameItems(GetLocaleDescriptor(), other->GetLocaleDescriptor()) &&
         SameItems(tdFieldsDescriptor.get(), other->tdFieldsDescriptor.get()) &&
         SameItems(tdRecordDescriptor.get(), other->tdRecordDescriptor.get()) &&
         SameItems(tdBlobDescriptor.get(), other->tdBlobDescriptor.get()) &&
         SameItems(tdAutoIncDescriptor.get(), other->tdAutoIncDescriptor.get()) &&
         SameItems(tdIndicesDescriptor.get(), other->tdIndicesDescriptor.get()) &&
         SameItems(tdCustomDescsDescriptor.get(), other->tdCustomDescsDescriptor.get()) &&
         SameItems(tdTablesDescriptor.get(), other->tdTablesDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzdNestedTableDescriptor

TzdStringList** TzdNestedTableDescriptor::GetList() {
  // Each class has its own static pointer. It starts as null and is returned by address, so the
  // caller can both read and set it.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdNestedTableDescriptor::TzdNestedTableDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdBaseTableDescriptor(aParent) {
  // A throw here happens before the descriptors exist, yet the base destructor still runs. That is
  // why ClearTable has to cope with null lists.
  if (zdCheckValidName(aName, 10039, false, true) != 0) throw EzdNestedTableDescriptorException(10039);
  ntdName = aName;
  btdCreateDescriptors();
}

TzdNestedTableDescriptor::~TzdNestedTableDescriptor() = default;

void TzdNestedTableDescriptor::Raise(int32_t aCode) const { throw EzdNestedTableDescriptorException(aCode); }
void TzdNestedTableDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdNestedTableDescriptorException(aCode, aFormat, aArgs);
}

// Built on each call from the enclosing tables, so a table "Notes" gets the full name of its
// parent table followed by ":Notes". With no enclosing table it is just the name.
std::u16string TzdNestedTableDescriptor::btdFullName() const {
  if (const auto* above = FindParentOfType<TzdBaseTableDescriptor>()) return above->btdFullName() + u":" + ntdName;
  return ntdName;
}

bool TzdNestedTableDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTableDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdNestedTableDescriptor*>(aItem);
  return other != nullptr && SameName(ntdName, other->ntdName);
}

// ---------------------------------------------------------------------------
// TzdTablesDescriptor

TzdStringList** TzdTablesDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdTablesDescriptor::TzdTablesDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdTablesDescriptor::~TzdTablesDescriptor() { FreeAll(); }

// Destroys the tables one at a time, last to first, an order that vector::clear does not promise.
// There is no read-only check here, so the destructor and the loader can use it where Clear might
// refuse.
void TzdTablesDescriptor::FreeAll() {
  while (!tsdTables.empty()) tsdTables.pop_back();
}

TzdNestedTableDescriptor* TzdTablesDescriptor::GetTableDescriptor(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetTableCount()) {
    throw EzdTablesDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return tsdTables[static_cast<size_t>(aIndex)].get();
}

// Runs the name, duplicate and class checks before creating anything, so a refused call leaves the
// list as it was. The returned table belongs to the list.
TzdNestedTableDescriptor* TzdTablesDescriptor::AddTable(const std::u16string& aName,
                                                        const TzdNamedItemClassInfo* aClass) {
  CheckReadOnly();
  if (zdCheckValidName(aName, 10039, false, true) != 0) throw EzdTablesDescriptorException(10039);
  if (GetTableIndexFromName(aName) >= 0) {
    throw EzdTablesDescriptorException(10009, u"Duplicated table name: %s", {aName});
  }
  const TzdNamedItemClassInfo& tableClass = aClass != nullptr ? *aClass : TzdNestedTableDescriptor::ClassInfo();
  if (!tableClass.InheritsFrom(&TzdNestedTableDescriptor::ClassInfo())) zdRaiseInvalidCast();
  tsdTables.emplace_back(static_cast<TzdNestedTableDescriptor*>(tableClass.CreateNamed(this, aName)));
  return tsdTables.back().get();
}

void TzdTablesDescriptor::RemoveTable(int32_t aIndex) {
  CheckReadOnly();
  // An index out of range is ignored. The overload by name relies on this: an unknown name arrives
  // as -1 and nothing happens.
  if (aIndex < 0 || aIndex >= GetTableCount()) return;
  // The table is moved into a local so that its slot is erased first. It is destroyed when the
  // function returns, by which time the list no longer contains it.
  TzdItemPtr<TzdNestedTableDescriptor> table = std::move(tsdTables[static_cast<size_t>(aIndex)]);
  tsdTables.erase(tsdTables.begin() + aIndex);
}

void TzdTablesDescriptor::RemoveTable(std::u16string_view aName) {
  CheckReadOnly();
  RemoveTable(GetTableIndexFromName(aName));
}

// Equal names return early, even if no such table exists. The new name is checked before the old
// one is looked up, so a clash (10009) is reported ahead of a missing table (10024).
void TzdTablesDescriptor::RenameTable(std::u16string_view aOldName, const std::u16string& aNewName) {
  CheckReadOnly();
  if (aOldName == aNewName) return;
  if (zdCheckValidName(aNewName, 10039, false, true) != 0) throw EzdTablesDescriptorException(10039);
  if (GetTableIndexFromName(aNewName) >= 0) {
    throw EzdTablesDescriptorException(10009, u"Duplicated table name: %s", {aNewName});
  }
  // Changing this one name is enough, because btdFullName assembles full names on demand and the
  // tables below store no path.
  GetTableDescriptorFromName(aOldName)->ntdName = aNewName;
}

void TzdTablesDescriptor::Clear() {
  CheckReadOnly();
  FreeAll();
}

int32_t TzdTablesDescriptor::GetTableIndexFromName(std::u16string_view aName) const {
  for (int32_t i = 0; i < GetTableCount(); ++i) {
    if (SameName(tsdTables[static_cast<size_t>(i)]->ntdName, aName)) return i;
  }
  return -1;
}

// Throws 10024 and never returns null, which lets GetChild and RenameTable use the result
// directly.
TzdNestedTableDescriptor* TzdTablesDescriptor::GetTableDescriptorFromName(std::u16string_view aName) const {
  const int32_t index = GetTableIndexFromName(aName);
  if (index < 0) throw EzdTablesDescriptorException(10024);
  return tsdTables[static_cast<size_t>(index)].get();
}

// The strings carry pointers to tables this list still owns, so they hold only until those tables
// are removed.
void TzdTablesDescriptor::GetTables(TzdStringList& aStrings) const {
  aStrings.Clear();
  for (const auto& table : tsdTables) aStrings.AddObject(table->ntdName, table.get());
}

void TzdTablesDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  if (aClientVersion < kPeerWithTables) throw EzdTablesDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kListBodyVersion);
  aWriter.WriteInteger(GetTableCount());
  // Each table is written as class name, name, then body: the loader needs the first two to create
  // the object that reads the third.
  for (const auto& table : tsdTables) {
    aWriter.WriteString(table->ClassName());
    aWriter.WriteString(table->ntdName);
    table->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdTablesDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kListBodyVersion) throw EzdTablesDescriptorException(15498);
  const int32_t count = aReader.ReadInteger();
  // Version and count are checked before FreeAll, so a body refused at either point leaves the
  // present tables in place.
  zdCheckStoredCount<EzdTablesDescriptorException>(count, aReader);
  FreeAll();
  for (int32_t i = 0; i < count; ++i) {
    const auto& tableClass = FindClassOrFail<TzdNamedItemClassInfo, EzdTablesDescriptorException>(
        TzdNestedTableDescriptor::ClassInfo(), aReader.ReadString(), u"TableDescriptor");
    // Read in a statement of its own, after the class name, to keep the order in which
    // SaveToWriter wrote them.
    const std::u16string name = aReader.ReadString();
    // Unlike AddTable, this does not look for duplicate names; CheckValid finds them later. The
    // name itself is still checked by the table's constructor.
    tsdTables.emplace_back(static_cast<TzdNestedTableDescriptor*>(tableClass.CreateNamed(this, name)));
    tsdTables.back()->LoadFromReader(aReader);
  }
}

void TzdTablesDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  for (int32_t i = 0; i < GetTableCount(); ++i) {
    // With j below i each pair is compared once: three tables give (1,0), (2,0) and (2,1).
    for (int32_t j = 0; j < i; ++j) {
      if (SameName(tsdTables[static_cast<size_t>(j)]->ntdName, tsdTables[static_cast<size_t>(i)]->ntdName)) {
        throw EzdTablesDescriptorException(10009, u"Duplicated table descriptor name: %s",
                                           {tsdTables[static_cast<size_t>(i)]->ntdName});
      }
    }
  }
  for (const auto& table : tsdTables) table->CheckValid(aForBuild);
}

bool TzdTablesDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdTablesDescriptor*>(aItem);
  if (other == nullptr || other->GetTableCount() != GetTableCount()) return false;
  // Tables are compared by position, so the same tables in a different order make the lists
  // unequal.
  for (size_t i = 0; i < tsdTables.size(); ++i) {
    if (!tsdTables[i]->IsEqual(other->tsdTables[i].get())) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TzdBaseCustomDescriptor

TzdStringList** TzdBaseCustomDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseCustomDescriptor::TzdBaseCustomDescriptor(TzdPersistent* aParent, const std::u16string& aName)
    : TzdDictionaryItem(aParent) {
  if (zdCheckValidName(aName, 10068, false, true) != 0) throw EzdBaseCustomDescriptorException(10068);
  bcdName = aName;
}

void TzdBaseCustomDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (zdCheckValidName(bcdName, 10068, false, true) != 0) throw EzdBaseCustomDescriptorException(10068);
}

bool TzdBaseCustomDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseCustomDescriptor*>(aItem);
  // This comparison is exact, while lookup in the list ignores case: "Audit" and "audit" clash in
  // AddCustom but are not equal here.
  return other != nullptr && bcdName == other->bcdName;
}

// ---------------------------------------------------------------------------
// TzdCustomDescsDescriptor

TzdStringList** TzdCustomDescsDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdCustomDescsDescriptor::TzdCustomDescsDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdCustomDescsDescriptor::~TzdCustomDescsDescriptor() { FreeAll(); }

// Same last-to-first release as for nested tables, again without a read-only check.
void TzdCustomDescsDescriptor::FreeAll() {
  while (!cdsdCustoms.empty()) cdsdCustoms.pop_back();
}

TzdBaseCustomDescriptor* TzdCustomDescsDescriptor::GetCustomDescriptor(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCustomCount()) {
    throw EzdCustomDescsDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return cdsdCustoms[static_cast<size_t>(aIndex)].get();
}

TzdBaseCustomDescriptor* TzdCustomDescsDescriptor::AddCustom(const std::u16string& aName,
                                                             const TzdNamedItemClassInfo* aClass) {
  CheckReadOnly();
  if (zdCheckValidName(aName, 10068, false, true) != 0) throw EzdCustomDescsDescriptorException(10068);
  if (GetCustomDescriptorFromName(aName) >= 0) {
    throw EzdCustomDescsDescriptorException(10009, u"Duplicated custom descriptor name: %s", {aName});
  }
  return AppendStored(aClass != nullptr ? *aClass : TzdBaseCustomDescriptor::ClassInfo(), aName);
}

// The shared last step of AddCustom and LoadFromReader. It checks the class but neither read-only
// state nor duplicate names, so a caller that needs those checks must make them first.
TzdBaseCustomDescriptor* TzdCustomDescsDescriptor::AppendStored(const TzdNamedItemClassInfo& aClass,
                                                                const std::u16string& aName) {
  if (!aClass.InheritsFrom(&TzdBaseCustomDescriptor::ClassInfo())) zdRaiseInvalidCast();
  cdsdCustoms.emplace_back(static_cast<TzdBaseCustomDescriptor*>(aClass.CreateNamed(this, aName)));
  return cdsdCustoms.back().get();
}

void TzdCustomDescsDescriptor::RemoveCustom(int32_t aIndex) {
  CheckReadOnly();
  if (aIndex < 0 || aIndex >= GetCustomCount()) return;
  // Held in a local so that the descriptor leaves the list before it is destroyed.
  TzdItemPtr<TzdBaseCustomDescriptor> custom = std::move(cdsdCustoms[static_cast<size_t>(aIndex)]);
  cdsdCustoms.erase(cdsdCustoms.begin() + aIndex);
}

void TzdCustomDescsDescriptor::RemoveCustom(std::u16string_view aName) {
  CheckReadOnly();
  // An unknown name gives -1, which the overload by index ignores.
  RemoveCustom(GetCustomDescriptorFromName(aName));
}

void TzdCustomDescsDescriptor::Clear() {
  CheckReadOnly();
  FreeAll();
}

// Returns a position and not a descriptor, or -1 if there is no match. Position 0 is a valid hit,
// so callers compare with >= 0.
int32_t TzdCustomDescsDescriptor::GetCustomDescriptorFromName(std::u16string_view aName) const {
  for (int32_t i = 0; i < GetCustomCount(); ++i) {
    if (SameName(cdsdCustoms[static_cast<size_t>(i)]->GetName(), aName)) return i;
  }
  return -1;
}

void TzdCustomDescsDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  if (aClientVersion < kPeerWithTables) throw EzdCustomDescsDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kListBodyVersion);
  aWriter.WriteInteger(GetCustomCount());
  for (const auto& custom : cdsdCustoms) {
    aWriter.WriteString(custom->ClassName());
    aWriter.WriteString(custom->GetName());
    custom->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdCustomDescsDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kListBodyVersion) throw EzdCustomDescsDescriptorException(15498);
  const int32_t count = aReader.ReadInteger();
  zdCheckStoredCount<EzdCustomDescsDescriptorException>(count, aReader);
  // Placed after the version and count checks, so a body rejected there does not cost the list its
  // present descriptors.
  FreeAll();
  for (int32_t i = 0; i < count; ++i) {
    const auto& customClass = FindClassOrFail<TzdNamedItemClassInfo, EzdCustomDescsDescriptorException>(
        TzdBaseCustomDescriptor::ClassInfo(), aReader.ReadString(), u"CustomDescriptor");
    // The stored name is read as an argument, before AppendStored runs, and the body only after
    // the new descriptor is returned, which matches the written order.
    AppendStored(customClass, aReader.ReadString())->LoadFromReader(aReader);
  }
}

void TzdCustomDescsDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  // Needed because a loaded list was appended without a duplicate test. Names differing only in
  // case count as duplicates.
  for (int32_t i = 0; i < GetCustomCount(); ++i) {
    for (int32_t j = 0; j < i; ++j) {
      if (SameName(cdsdCustoms[static_cast<size_t>(j)]->GetName(), cdsdCustoms[static_cast<size_t>(i)]->GetName())) {
        throw EzdCustomDescsDescriptorException(10009, u"Duplicated custom descriptor name: %s",
                                                {cdsdCustoms[static_cast<size_t>(i)]->GetName()});
      }
    }
  }
  // By position: a descriptor may add items while it checks itself (the
  // audit descriptor adds a nested table, never a custom descriptor).
  for (int32_t i = 0; i < GetCustomCount(); ++i) cdsdCustoms[static_cast<size_t>(i)]->CheckValid(aForBuild);
}

bool TzdCustomDescsDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdCustomDescsDescriptor*>(aItem);
  if (other == nullptr || other->GetCustomCount() != GetCustomCount()) return false;
  // Position matters here as well: equal descriptors in another order do not make equal lists.
  for (size_t i = 0; i < cdsdCustoms.size(); ++i) {
    if (!cdsdCustoms[i]->IsEqual(other->cdsdCustoms[i].get())) return false;
  }
  return true;
}
