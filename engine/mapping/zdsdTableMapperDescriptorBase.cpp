/*
 * Holds one table level of a mapping: its names, an optional record mapper and the nested levels,
 * which form a tree. A level owns its nested levels, while each of these points back to its parent
 * without owning it. Depth follows those back pointers, and reading uses it to limit the nesting.
 * Writing and reading recurse through the tree in the same fixed order, so a change to one needs
 * the matching change to the other.
 */
#include "engine/mapping/zdsdTableMapperDescriptorBase.h"

#include "engine/dictionary/zdsdDataDictionary_Table.h"

namespace {
TzdStringList* gTableMapperDescriptors = nullptr;
}  // namespace

TzdStringList** TzdBaseTableMapperDescriptor::GetList() { return &gTableMapperDescriptors; }

TzdBaseTableMapperDescriptor::TzdBaseTableMapperDescriptor() = default;

TzdBaseTableMapperDescriptor::~TzdBaseTableMapperDescriptor() { Clear(); }

TzdBaseTableMapperDescriptor* TzdBaseTableMapperDescriptor::GetTableDescriptor(int32_t aIndex) const {
  // A position outside the list is an error here, whereas RemoveTable ignores it.
  if (aIndex < 0 || aIndex >= GetTableCount()) {
    throw EzdListError(zdFormat(u"Index de liste hors limites (%d)", {aIndex}));
  }
  return btmdTables[static_cast<size_t>(aIndex)].get();
}

TzdBaseTableMapperDescriptor* TzdBaseTableMapperDescriptor::AddTable(const std::u16string& aName,
                                                                     const TzdTableMapperDescriptorClassInfo* aClass) {
  // The name is tested before anything is created, so a refused call leaves the level as it was.
  if (GetTableIndexFromName(aName) >= 0) {
    throw EzdBaseTableMapperDescriptorException(10009, u"Duplicated table name: %s", {aName});
  }
  const TzdTableMapperDescriptorClassInfo& levelClass =
      aClass != nullptr ? *aClass : TzdBaseTableMapperDescriptor::ClassInfo();
  TzdBaseTableMapperDescriptorPtr level(levelClass.CreateDescriptor());
  level->btmdParent = this;
  level->btmdName = aName;
  // The vector stores owning pointers, so its growth moves only these; level addresses handed out
  // earlier stay valid until the level is removed.
  btmdTables.push_back(std::move(level));
  return btmdTables.back().get();
}

void TzdBaseTableMapperDescriptor::RemoveTable(int32_t aIndex) {
  // The overload by name passes -1 for an unknown name, which ends here with nothing removed.
  // Erasing a level destroys everything below it too, and later levels move down by one index.
  if (aIndex < 0 || aIndex >= GetTableCount()) return;
  btmdTables.erase(btmdTables.begin() + aIndex);
}

void TzdBaseTableMapperDescriptor::RemoveTable(std::u16string_view aName) { RemoveTable(GetTableIndexFromName(aName)); }

void TzdBaseTableMapperDescriptor::Clear() {
  btmdRecordMapper.reset();
  while (!btmdTables.empty()) btmdTables.pop_back();
}

int32_t TzdBaseTableMapperDescriptor::GetTableIndexFromName(std::u16string_view aName) const {
  for (size_t i = 0; i < btmdTables.size(); ++i) {
    // Levels stay in the order they were added, so the search is linear and the first match wins.
    // Only ASCII letters fold: "items" finds "ITEMS", but "é" does not find "É".
    if (TzdStringList::CompareOrdinalIgnoreCase(btmdTables[i]->btmdName, aName) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

TzdBaseTableMapperDescriptor* TzdBaseTableMapperDescriptor::GetTableDescriptorFromName(
    std::u16string_view aName) const {
  const int32_t index = GetTableIndexFromName(aName);
  // Unlike the index search, which answers -1, this lookup treats an unknown name as an error.
  if (index < 0) throw EzdBaseTableMapperDescriptorException(10024);
  return btmdTables[static_cast<size_t>(index)].get();
}

TzdBaseRecordMapperDescriptor* TzdBaseTableMapperDescriptor::AddRecordMapper(
    const TzdRecordMapperDescriptorClassInfo* aClass) {
  // The old record mapper goes first, so pointers to it are dead from here on. If creating the new
  // one fails, the level has none.
  btmdRecordMapper.reset();
  const TzdRecordMapperDescriptorClassInfo& mapperClass =
      aClass != nullptr ? *aClass : TzdBaseRecordMapperDescriptor::ClassInfo();
  btmdRecordMapper.reset(mapperClass.CreateDescriptor());
  return btmdRecordMapper.get();
}

void TzdBaseTableMapperDescriptor::RemoveRecordMapper() { btmdRecordMapper.reset(); }

int32_t TzdBaseTableMapperDescriptor::Depth() const {
  int32_t depth = 0;
  // Counts the parents above this level: 0 for the root, 1 for its nested tables, 2 for theirs.
  for (const TzdBaseTableMapperDescriptor* level = btmdParent; level != nullptr; level = level->btmdParent) ++depth;
  return depth;
}

void TzdBaseTableMapperDescriptor::WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  aWriter.WriteIdent(ClassName());
  WriteData(aWriter, aClientVersion);
}

TzdBaseTableMapperDescriptorPtr TzdBaseTableMapperDescriptor::CreateFromReader(TzdReader& aReader) {
  return CreateFromReader(aReader, nullptr);
}

TzdBaseTableMapperDescriptorPtr TzdBaseTableMapperDescriptor::CreateFromReader(
    TzdReader& aReader, TzdBaseTableMapperDescriptor* aParent) {
  // ReadData measures its depth through btmdParent, so the parent has to be set before the body is
  // read.
  return zdReadMapperDescriptor<TzdBaseTableMapperDescriptor, EzdBaseTableMapperDescriptorException>(
      aReader, u"TableMapperDescriptor", [aParent](TzdBaseTableMapperDescriptor& aLevel) { aLevel.btmdParent = aParent; });
}

TzdBaseTableMapperDescriptorPtr TzdBaseTableMapperDescriptor::Duplicate() const {
  // The parent is not part of the body, so the copy holds this level and all below it but not its
  // place in a tree.
  return zdDuplicateMapperDescriptor<TzdBaseTableMapperDescriptor>(*this);
}

void TzdBaseTableMapperDescriptor::WriteData(TzdWriter& aWriter, int32_t aClientVersion) const {
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteString(btmdName);
  aWriter.WriteString(btmdMapTo);
  // The flag tells the reader whether a record mapper follows, since a level may have none.
  aWriter.WriteBoolean(btmdRecordMapper != nullptr);
  if (btmdRecordMapper != nullptr) btmdRecordMapper->WriteToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(GetTableCount());
  for (const TzdBaseTableMapperDescriptorPtr& level : btmdTables) level->WriteToWriter(aWriter, aClientVersion);
}

void TzdBaseTableMapperDescriptor::ReadData(TzdReader& aReader) {
  zdReadMapperBodyVersion<EzdBaseTableMapperDescriptorException>(aReader);
  // Tested before any nested level is read, so the recursion stops at a fixed depth: a level whose
  // Depth() equals kzdMaxTableNesting raises 15498, and the deepest one accepted lies one above
  // it.
  if (Depth() >= kzdMaxTableNesting) throw EzdBaseTableMapperDescriptorException(15498);
  btmdName = aReader.ReadString();
  btmdMapTo = aReader.ReadString();
  if (aReader.ReadBoolean()) btmdRecordMapper = TzdBaseRecordMapperDescriptor::CreateFromReader(aReader);
  const int32_t count = aReader.ReadInteger();
  // The count comes from the stream, so it is checked before it drives the loop.
  zdCheckStoredCount<EzdBaseTableMapperDescriptorException>(count, aReader);
  // Each call consumes a complete nested level with its own subtree, leaving the reader at the
  // start of the next. This level is passed as parent so that depth keeps counting.
  for (int32_t i = 0; i < count; ++i) btmdTables.push_back(CreateFromReader(aReader, this));
}

// Unlike the record level's base, this base class is registered, so a stream that names it can be
// read back.
void zdsdTableMapperDescriptorBaseStartup() { TzdBaseTableMapperDescriptor::ClassInfo().RegisterDescriptorClass(); }

void zdsdTableMapperDescriptorBaseShutdown() {
  TzdBaseTableMapperDescriptor::ClassInfo().UnregisterDescriptorClass();
}

namespace {
constexpr const TzdUnit* kTableMapperDescriptorBaseUses[] = {&zdllClassesUnit, &zdllStreamsUnit};
}  // namespace

constinit const TzdUnit zdsdTableMapperDescriptorBaseUnit{
    u"zdsdTableMapperDescriptorBase", &zdsdTableMapperDescriptorBaseStartup, &zdsdTableMapperDescriptorBaseShutdown,
    kTableMapperDescriptorBaseUses};
