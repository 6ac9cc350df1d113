// The table proxy's indexes: the questions query planning and data
// definition ask about them, and adding and dropping them on an open
// table. Own indexes are those of the table's indices descriptor, numbered
// from 0; external indexes (index tables over some columns) follow them.
//
// Adding an index goes through the table cursor, which writes the
// dictionary and builds the index over the records in one transaction of
// its own, and leaves the table as it was when either fails: so no second
// build and no drop after a failed build are needed here.
#include <algorithm>
#include <string>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Table.h"

namespace {

// The server's built-in index over record references, which no SQL
// ordering asks for.
constexpr char16_t kSequentialIndex[] = u"Sequential Access Index";
// IsSqlKey compares this prefix code unit for code unit, not through zdSqlSameName as index names
// are compared elsewhere here.
constexpr char16_t kSqlKeyPrefix[] = u"$SQL$";

// Null when the key is of another kind, such as a reference or full-text token key. Loops over a
// table's indexes must test for it before they read key fields.
TzdCompKeyDescriptor* CompKey(const TzdIndexDescriptor* aIndex) {
  return dynamic_cast<TzdCompKeyDescriptor*>(aIndex->GetKeyDescriptor());
}

bool IsFiltered(const TzdIndexDescriptor* aIndex) { return aIndex->GetKeyDescriptor()->GetFilter() != nullptr; }

const TzdTextKeyFieldDescriptor* TextKey(const TzdKeyFieldDescriptor* aKeyField) {
  return dynamic_cast<const TzdTextKeyFieldDescriptor*>(aKeyField);
}

// False for key fields that are not text, so a demand for case-insensitive keys also rules out an
// index on a numeric column.
bool IgnoresCase(const TzdKeyFieldDescriptor* aKeyField) {
  const TzdTextKeyFieldDescriptor* text = TextKey(aKeyField);
  return text != nullptr && text->GetIgnoreCase();
}

// The locale a text key field sorts by; 0 for other key fields.
uint32_t KeyLocale(const TzdKeyFieldDescriptor* aKeyField) {
  // A text key without a locale gives 0 too, so 0 alone does not tell text from other kinds;
  // BlocksRangeIntervals therefore tests TextKey as well.
  if (TextKey(aKeyField) == nullptr) return 0;
  const TzdLocaleDescriptor* locale = aKeyField->GetUsedLocaleDescriptor();
  return locale != nullptr ? locale->GetLocale() : 0;
}

// A case-sensitive text key with a locale sorts by collation, which ranges
// over code units cannot follow.
bool BlocksRangeIntervals(const TzdKeyFieldDescriptor* aKeyField) {
  return TextKey(aKeyField) != nullptr && !IgnoresCase(aKeyField) && KeyLocale(aKeyField) != 0;
}

// The null rule of IndexesOnField and IndexOnFields for one key field.
bool NullRuleHolds(const TzdKeyFieldDescriptor* aKeyField, bool aMustHaveNulls) {
  // The two filtering behaviours exclude each other: one that leaves NULLs out fails when NULLs
  // must be found, one that leaves non-NULLs out fails otherwise. Other behaviours pass in both
  // cases.
  const TzdNullBehaviour nulls = aKeyField->GetNullBehaviour();
  return aMustHaveNulls ? nulls != nbFilterNull : nulls != nbFilterNonNull;
}

// An index usable for ordered access by leading fields: composite, not
// filtered, with key fields.
TzdCompKeyDescriptor* OrderingKey(const TzdIndexDescriptor* aIndex) {
  // The count test lets callers read key field 0 of the result without a check of their own.
  TzdCompKeyDescriptor* key = CompKey(aIndex);
  if (key == nullptr || IsFiltered(aIndex) || key->GetKeyFieldCount() == 0) return nullptr;
  return key;
}

// Names rather than field numbers let keys of this table be compared with keys of its index
// tables, which number their columns differently. A key field without a field gives an empty name.
std::u16string ColumnName(const TzdKeyFieldDescriptor* aKeyField) {
  const TzdFieldDescriptor* field = aKeyField->GetField();
  return field != nullptr ? field->GetName() : std::u16string();
}

bool Contains(const TzdSqlStringArray& aNames, const std::u16string& aName) {
  return std::any_of(aNames.begin(), aNames.end(), [&](const std::u16string& n) { return zdSqlSameName(n, aName); });
}

// Adds the key field one segment definition needs.
void AddSegment(TzdCompKeyDescriptor* aKey, const TzdIndexFieldDef& aColumn) {
  // Each kind of segment sets this in the switch. The lines after the switch use it untested, so a
  // new descriptor kind needs its own case.
  TzdKeyFieldDescriptor* keyField = nullptr;
  switch (aColumn.DescriptorTypeNeeded()) {
    case kfdtPlain:
      keyField = aKey->Add(aColumn.ifdFieldIndex);
      break;
    case kfdtSimpleText:
      keyField = aKey->Add(aColumn.ifdFieldIndex, &TzdTextKeyFieldDescriptor::ClassInfo());
      break;
    case kfdtExtendedText: {
      keyField = aKey->Add(aColumn.ifdFieldIndex, &TzdExtTextKeyFieldDescriptor::ClassInfo());
      // Locale 0 or 2048 alone does not call for a locale descriptor, but a single comparison flag
      // does. With locale 0 and ifdIgnoreWidth set, the key field gets a descriptor holding locale
      // 0 and that flag.
      const bool ownLocale = (aColumn.ifdLocale != 0 && aColumn.ifdLocale != 2048) || aColumn.ifdIgnoreKanaType ||
                             aColumn.ifdIgnoreNonSpace || aColumn.ifdIgnoreSymbols || aColumn.ifdIgnoreWidth ||
                             aColumn.ifdUseStringSort;
      if (ownLocale) {
        TzdLocaleDescriptor* locale = keyField->AddLocaleDescriptor();
        locale->SetLocale(aColumn.ifdLocale);
        locale->SetIgnoreKanaType(aColumn.ifdIgnoreKanaType);
        locale->SetIgnoreNonSpace(aColumn.ifdIgnoreNonSpace);
        locale->SetIgnoreSymbols(aColumn.ifdIgnoreSymbols);
        locale->SetIgnoreWidth(aColumn.ifdIgnoreWidth);
        locale->SetUseStringSort(aColumn.ifdUseStringSort);
      }
      break;
    }
  }
  // Reaches both text kinds; for a plain key field the cast gives null and the case flag of the
  // definition is dropped.
  if (auto* text = dynamic_cast<TzdTextKeyFieldDescriptor*>(keyField)) text->SetIgnoreCase(aColumn.ifdIgnoreCase);
  // The definition records descending and the descriptor ascending, hence the negation.
  keyField->SetAscend(!aColumn.ifdDescending);
  keyField->SetNullBehaviour(aColumn.ifdNullBehaviour);
}

using TIndexPtr = std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter>;

}  // namespace

// ---------------------------------------------------------------------------
// Questions

TzdMainIndicesDescriptor* TzdSqlTableProxy::OwnIndices() const {
  // Null for a closed table as well as for one without a descriptor. A result that is not null
  // therefore also proves that stpCursor is set, which CurrentIndexIsFulltext relies on.
  if (stpCursor == nullptr) return nullptr;
  TzdBaseTableDescriptor* table = stpCursor->GetTableDescriptor();
  return table != nullptr ? table->GetIndicesDescriptor() : nullptr;
}

// Gives 0 when there is no indices descriptor, so loops bounded by it never reach their
// OwnIndices() dereference.
int32_t TzdSqlTableProxy::OwnIndexCount() const {
  TzdMainIndicesDescriptor* indices = OwnIndices();
  return indices != nullptr ? indices->GetIndexCount() : 0;
}

// The result points into the open table's own descriptor and dies when that index is dropped; take
// what is needed from it before a drop.
TzdIndexDescriptor* TzdSqlTableProxy::OwnIndexByName(std::u16string_view aIndexName) const {
  TzdMainIndicesDescriptor* indices = OwnIndices();
  if (indices == nullptr) return nullptr;
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    if (zdSqlSameName(index->GetName(), aIndexName)) return index;
  }
  return nullptr;
}

int32_t TzdSqlTableProxy::IndexCount() { return OwnIndexCount() + ExternalIndices.Count(); }

// With 3 own and 2 external indexes, 0 to 2 are own, 3 and 4 are external entries 0 and 1, and 5
// or a negative number gives kzdSqlUnknownIndex.
std::u16string TzdSqlTableProxy::IndexName(int32_t aIndex) {
  const int32_t own = OwnIndexCount();
  if (aIndex >= 0 && aIndex < own) return OwnIndices()->GetIndexDescriptor(aIndex)->GetName();
  if (aIndex >= own && aIndex - own < ExternalIndices.Count()) return ExternalIndices.Get(aIndex - own);
  return kzdSqlUnknownIndex;
}

// Looks at own indexes only: the name of an external index gives -1, just as an unknown name does.
// The table must be open.
int32_t TzdSqlTableProxy::GetIndexIndex(std::u16string_view aIndexName) {
  zdAssert(stpCursor != nullptr && stpCursor->GetTableDescriptor() != nullptr, u"zdsqlProxies");
  TzdIndexDescriptor* index = OwnIndexByName(aIndexName);
  return index != nullptr ? index->GetNumber() : -1;
}

// Covers both kinds, so a new external index cannot take an own index's name, and UniqueKeyName
// avoids the names of both.
bool TzdSqlTableProxy::IndexExists(std::u16string_view aIndexName) {
  int at = -1;
  return ExternalIndices.Find(aIndexName, at) || OwnIndexByName(aIndexName) != nullptr;
}

void TzdSqlTableProxy::GetIndexProperties(std::u16string_view aIndexName, TzdIndexDups& aDups, bool& aFiltered,
                                          int32_t& aIndexFieldCount, TzdSqlIndexSegmentInfoArray& aSegmentInfo,
                                          std::u16string& aConstraintName) {
  int at = -1;
  if (ExternalIndices.Find(aIndexName, at)) {
    // The index table holds this index as one of its own, under the same name, so the nested call
    // ends in the branch for own indexes.
    auto* table = static_cast<TzdSqlTableProxy*>(ExternalIndices.GetObject(at));
    table->GetIndexProperties(aIndexName, aDups, aFiltered, aIndexFieldCount, aSegmentInfo, aConstraintName);
    // The segments come back with the index table's column numbers. They are translated by name:
    // an index table over this table's column 4 reports column 0, which becomes 4 here. A name
    // this table lacks gives -1.
    for (TzdSqlIndexSegmentInfo& segment : aSegmentInfo) {
      TzdSqlFieldProxy* own = FieldByName(table->FieldNC(segment.FieldNo)->Name());
      segment.FieldNo = own != nullptr ? own->GetIndex() : -1;
    }
    return;
  }
  TzdIndexDescriptor* index = OwnIndexByName(aIndexName);
  if (index == nullptr) throw EzdSqlTableProxyException(9997);
  aConstraintName = index->GetConstraintName();
  aDups = index->GetDups();
  aFiltered = IsFiltered(index);
  TzdCompKeyDescriptor* key = CompKey(index);
  // For a key that is not composite, constraint name, duplicates and filter are filled in but
  // aSegmentInfo is left untouched; the field count of 0 tells the caller there are no segments to
  // read.
  if (key == nullptr) {
    aIndexFieldCount = 0;
    return;
  }
  aIndexFieldCount = key->GetKeyFieldCount();
  aSegmentInfo.assign(size_t(aIndexFieldCount), TzdSqlIndexSegmentInfo{});
  for (int32_t i = 0; i < aIndexFieldCount; ++i) {
    const TzdKeyFieldDescriptor* keyField = key->ckdGetKeyField(i);
    TzdSqlIndexSegmentInfo& segment = aSegmentInfo[size_t(i)];
    segment.FieldNo = keyField->GetFieldNumber();
    segment.Ascending = keyField->GetAscend();
    segment.NullBehaviour = keyField->GetNullBehaviour();
    segment.siLocale = keyField->GetUsedLocaleDescriptor();
    segment.IsTextKey = TextKey(keyField) != nullptr;
    segment.IgnoreCase = IgnoresCase(keyField);
  }
}

// Names are appended to aIndexRefs, which is not cleared, so that the nested calls for index
// tables can add to the same list. The result counts only what this call added.
int32_t TzdSqlTableProxy::IndexesOnField(TzdSqlFieldProxy* aField, bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                         bool aMustSupportRangeIntervals, TzdSqlStringArray& aIndexRefs) {
  int32_t count = 0;
  const std::u16string name = aField->Name();
  for (int i = 0; i < ExternalIndices.Count(); ++i) {
    auto* table = static_cast<TzdSqlTableProxy*>(ExternalIndices.GetObject(i));
    // The index table's own field is passed on, not aField, because the nested call compares field
    // numbers and those belong to one table.
    if (TzdSqlFieldProxy* column = table->FieldByName(name)) {
      count += table->IndexesOnField(column, aMustBeCaseInsensitive, aMustHaveNulls, aMustSupportRangeIntervals,
                                     aIndexRefs);
    }
  }
  const uint32_t fieldLocale = aField->GetLocale();
  for (int32_t i = 0; i < OwnIndexCount(); ++i) {
    TzdIndexDescriptor* index = OwnIndices()->GetIndexDescriptor(i);
    TzdCompKeyDescriptor* key = OrderingKey(index);
    if (key == nullptr) continue;
    const TzdKeyFieldDescriptor* first = key->ckdGetKeyField(0);
    // Only the leading key field counts: for column b, an index on (b, a) qualifies and one on (a,
    // b) does not.
    if (first->GetFieldNumber() != aField->GetIndex()) continue;
    if (aMustBeCaseInsensitive && !IgnoresCase(first)) continue;
    if (!NullRuleHolds(first, aMustHaveNulls)) continue;
    // The locale is compared only when case is to be ignored; a case-sensitive request accepts a
    // key whose locale differs from the column's.
    if (aMustBeCaseInsensitive && KeyLocale(first) != fieldLocale) continue;
    if (aMustSupportRangeIntervals && BlocksRangeIntervals(first)) continue;
    if (!aMustHaveNulls) {
      for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
        if (key->ckdGetKeyField(k)->GetNullBehaviour() == nbFilterNull) return count;
      }
    }
    aIndexRefs.push_back(index->GetName());
    ++count;
  }
  return count;
}

// Returns the first own index whose leading key fields are aFields in the same order, or an empty
// name. For (a, b), an index on (a, b, c) fits while (b, a) and (a) do not. External indexes are
// not looked at.
std::u16string TzdSqlTableProxy::IndexOnFields(const std::vector<TzdSqlFieldProxy*>& aFields,
                                               bool aMustBeCaseInsensitive, bool aMustHaveNulls,
                                               bool aMustSupportRangeIntervals, TzdSqlStringArray& aIndexRefs,
                                               bool aMustBeCaseSensitive) {
  aIndexRefs.clear();
  for (int32_t i = 0; i < OwnIndexCount(); ++i) {
    TzdIndexDescriptor* index = OwnIndices()->GetIndexDescriptor(i);
    TzdCompKeyDescriptor* key = OrderingKey(index);
    if (key == nullptr || size_t(key->GetKeyFieldCount()) < aFields.size()) continue;
    // Only the first key field is tested for range support, whereas the case and NULL rules below
    // apply to each requested column.
    if (aMustSupportRangeIntervals && BlocksRangeIntervals(key->ckdGetKeyField(0))) continue;
    bool fits = true;
    for (size_t k = 0; k < aFields.size() && fits; ++k) {
      const TzdKeyFieldDescriptor* keyField = key->ckdGetKeyField(int32_t(k));
      // Asking for case-insensitive and case-sensitive keys at once can match nothing, since each
      // key field would have to be both.
      fits = keyField->GetFieldNumber() == aFields[k]->GetIndex() &&
             (!aMustBeCaseInsensitive || IgnoresCase(keyField)) && NullRuleHolds(keyField, aMustHaveNulls) &&
             !(aMustBeCaseSensitive && IgnoresCase(keyField));
    }
    if (fits) return index->GetName();
  }
  return std::u16string();
}

// The descriptors come from several tables: own ones first, then one from each index table. Their
// field numbers are not comparable, so HasUniqueKeyOn and HasKeyOn go by column name. The pointers
// stay owned by those tables.
std::vector<TzdIndexDescriptor*> TzdSqlTableProxy::AllIndexes() const {
  std::vector<TzdIndexDescriptor*> all;
  for (int32_t i = 0; i < OwnIndexCount(); ++i) all.push_back(OwnIndices()->GetIndexDescriptor(i));
  for (int i = 0; i < ExternalIndices.Count(); ++i) {
    auto* table = static_cast<TzdSqlTableProxy*>(ExternalIndices.GetObject(i));
    if (TzdIndexDescriptor* index = table->OwnIndexByName(ExternalIndices.Get(i))) all.push_back(index);
  }
  return all;
}

// True when some unique key uses no column outside aFieldNames, in any order. A unique key on (a)
// answers for {a, b}, since values unique in a are unique in the pair; a key on (a, b, c) does
// not.
bool TzdSqlTableProxy::HasUniqueKeyOn(const TzdSqlStringArray& aFieldNames, bool aAcceptNulls) {
  for (TzdIndexDescriptor* index : AllIndexes()) {
    TzdCompKeyDescriptor* key = OrderingKey(index);
    if (key == nullptr) continue;
    // idNull keys let rows with NULLs repeat, so they count as unique only when the caller accepts
    // that.
    if (index->GetDups() != idNone && !(aAcceptNulls && index->GetDups() == idNull)) continue;
    bool covered = true;
    for (int32_t k = 0; k < key->GetKeyFieldCount() && covered; ++k)
      covered = Contains(aFieldNames, ColumnName(key->ckdGetKeyField(k)));
    if (covered) return true;
  }
  return false;
}

// Here the column order matters, and the key must be at least as wide as the list. For names (a,
// b, c) with aStopAt 2, a key on (a, b, d) matches, as only two columns are compared, but a key on
// (a, b) is passed over for its width.
bool TzdSqlTableProxy::HasKeyOn(const TzdSqlStringArray& aFieldNames, int32_t aStopAt) {
  for (TzdIndexDescriptor* index : AllIndexes()) {
    TzdCompKeyDescriptor* key = CompKey(index);
    if (key == nullptr || IsFiltered(index) || size_t(key->GetKeyFieldCount()) < aFieldNames.size()) continue;
    const int32_t limit = std::min({aStopAt, key->GetKeyFieldCount(), int32_t(aFieldNames.size())});
    bool same = true;
    for (int32_t k = 0; k < limit && same; ++k)
      same = zdSqlSameName(ColumnName(key->ckdGetKeyField(k)), aFieldNames[size_t(k)]);
    if (same) return true;
  }
  return false;
}

// Reports the first own index whose leading key field is the column; a column further back in a
// key is not reported. aRefKey is written only when the answer is true.
bool TzdSqlTableProxy::AnyKeyRefersTo(std::u16string_view aColumnName, std::u16string& aRefKey) {
  TzdSqlFieldProxy* column = FieldByName(aColumnName);
  if (column == nullptr) throw EzdInternalSQLException(u"Column %s not found in table", {std::u16string(aColumnName)});
  for (int32_t i = 0; i < OwnIndexCount(); ++i) {
    TzdIndexDescriptor* index = OwnIndices()->GetIndexDescriptor(i);
    TzdCompKeyDescriptor* key = CompKey(index);
    if (key == nullptr || key->GetKeyFieldCount() == 0) continue;
    if (key->ckdGetKeyField(0)->GetFieldNumber() != column->GetIndex()) continue;
    aRefKey = u"Index: " + index->GetName() + u" - Constraint: " + index->GetConstraintName();
    return true;
  }
  return false;
}

// Takes the lowest free number: with P0 and P2 in use, P yields P1. The name is not reserved, so a
// second call before the index is added gives the same one.
std::u16string TzdSqlTableProxy::UniqueKeyName(std::u16string_view aPrefix) {
  for (int64_t n = 0;; ++n) {
    std::u16string name(aPrefix);
    for (char c : std::to_string(n)) name += char16_t(c);
    if (!IndexExists(name)) return name;
  }
}

// Turns a constraint's name into the name of the own index that carries it. With aAcceptFailure
// the caller must test for an empty result, otherwise a missing constraint raises.
std::u16string TzdSqlTableProxy::IndexNameByProperty(std::u16string_view aConstraintName, bool aAcceptFailure) {
  for (int32_t i = 0; i < OwnIndexCount(); ++i) {
    TzdIndexDescriptor* index = OwnIndices()->GetIndexDescriptor(i);
    if (zdSqlSameName(index->GetConstraintName(), aConstraintName)) return index->GetName();
  }
  if (aAcceptFailure) return std::u16string();
  throw EzdSqlProxyException(u"No such constraint found:\"%s\"", {std::u16string(aConstraintName)});
}

bool TzdSqlTableProxy::CurrentIndexIsFulltext() {
  int32_t id = -1;
  TzdMainIndicesDescriptor* indices = OwnIndices();
  // The test for null must come first, as it also covers a missing cursor. An error from the
  // cursor or a number outside the own indexes counts as not full-text.
  if (indices == nullptr || stpCursor->sbcGetIndexID(id) != 0 || id < 0 || id >= indices->GetIndexCount())
    return false;
  return dynamic_cast<TzdMainIndexTokenKeyDescriptor*>(indices->GetIndexDescriptor(id)->GetKeyDescriptor()) !=
         nullptr;
}

bool TzdSqlTableProxy::IsSqlKey(int32_t aIndex) { return IndexName(aIndex).starts_with(kSqlKeyPrefix); }

// A default that is the sequential index counts as none here, so a primary key can still be added.
// DefaultIndex below does return that index's name.
bool TzdSqlTableProxy::HasDefaultIndex() {
  TzdMainIndicesDescriptor* indices = OwnIndices();
  if (indices == nullptr) return false;
  const int32_t def = indices->GetDefaultIndex();
  if (def < 0 || def >= indices->GetIndexCount()) return false;
  return indices->GetIndexDescriptor(def)->GetName() != kSequentialIndex;
}

std::u16string TzdSqlTableProxy::DefaultIndex() {
  TzdMainIndicesDescriptor* indices = OwnIndices();
  if (indices == nullptr) return std::u16string();
  const int32_t def = indices->GetDefaultIndex();
  if (def < 0 || def >= indices->GetIndexCount()) return std::u16string();
  return indices->GetIndexDescriptor(def)->GetName();
}

bool TzdSqlTableProxy::IndexFitsBlockSize(TzdIndexDescriptor* aIndexDescriptor) {
  // A definition that travels alone measures its key in a copy of the
  // table's dictionary, where its fields are known; in place of the index
  // of its name when it is to replace one.
  TzdDataDictionary copy;
  // The copy is declared outside the block because index may come to point into it and is read
  // until the end of the method.
  const TzdIndexDescriptor* index = aIndexDescriptor;
  if (aIndexDescriptor->GetParent() == nullptr) {
    copy.Assign(stpCursor->GetDictionary());
    // The copy can take over the read-only state of the open dictionary, and the index could then
    // not be put into it.
    if (copy.GetReadOnly()) copy.ForceOffReadOnly();
    TzdMainIndicesDescriptor* indices = copy.EnsureIndicesDescriptor();
    indices->RemoveIndex(aIndexDescriptor->GetName());
    index = indices->AddIndex(*aIndexDescriptor);
  }
  const TzdBaseKeyDescriptor* key = index->GetKeyDescriptor();
  int64_t keyLen = key->GetKeyLen();
  // Keys above 32 bytes are rounded up to a multiple of 4: 33 becomes 36, while 30 and 32 stay as
  // they are.
  if (keyLen > 32) keyLen = (keyLen + 3) / 4 * 4;
  const bool refKey = dynamic_cast<const TzdRefKeyDescriptor*>(key) != nullptr;
  // A key that admits duplicates only for NULLs counts as unique when none of its values can be
  // NULL.
  const bool dups = index->GetDups() == idAll || (index->GetDups() == idNull && key->CanContainNulls());
  const int64_t d = dups && !refKey ? 1 : 0;
  const int64_t r = refKey ? 0 : 1;
  // The larger of two space demands. For a 100-byte key with duplicates that is no reference key,
  // d and r are 1: 32 + 400 + 60 = 492 against 3 * 108 + 40 = 364, so 492 bytes are needed.
  const int64_t needed = std::max(32 * d + 4 * keyLen + 60, 3 * (keyLen + 8 * r) + 40);
  const TzdFileDescriptor* file = index->GetIndexFile();
  // The comparison is strict: a need equal to the usable block size is refused, and so is an index
  // without a file.
  return file != nullptr && needed < int64_t(file->GetUsableBlockSize());
}

// Only unfiltered idNull indexes that carry a constraint name are considered, so a plain index
// over the same columns does not stop a new constraint. Columns are compared position by position.
void TzdSqlTableProxy::CheckThatUniqueKeyDoesNotExist(const std::vector<TzdIndexFieldDef>& aColumns) {
  for (int32_t i = 0; i < OwnIndexCount(); ++i) {
    TzdIndexDescriptor* index = OwnIndices()->GetIndexDescriptor(i);
    TzdCompKeyDescriptor* key = CompKey(index);
    if (key == nullptr || index->GetDups() != idNull || IsFiltered(index) || index->GetConstraintName().empty())
      continue;
    if (size_t(key->GetKeyFieldCount()) != aColumns.size()) continue;
    bool same = true;
    for (size_t k = 0; k < aColumns.size() && same; ++k)
      same = key->ckdGetKeyField(int32_t(k))->GetFieldNumber() == aColumns[k].ifdFieldIndex;
    if (same) throw EzdInternalSQLException(u"Table %s already has a unique constraint with this set of columns", {FName});
  }
}

// ---------------------------------------------------------------------------
// Changes

TzdServerTableCursor* TzdSqlTableProxy::IndexableCursor() {
  // The cast also gives null for a closed table, so both a missing cursor and one of another kind
  // raise 12289.
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(stpCursor);
  if (cursor == nullptr) throw EzdSqlTableProxyException(12289);
  return cursor;
}

void TzdSqlTableProxy::AddIndex(const std::u16string& aName, TzdIndexDups aDups, bool aDefault,
                                const std::vector<TzdIndexFieldDef>& aColumns, const std::u16string& aIndexProperty) {
  if (FIsReadOnly) throw EzdSqlTableProxyException(10763);
  if (!aIndexProperty.empty()) {
    auto* table = dynamic_cast<TzdBaseTableDescriptor*>(stpCursor->GetTableDescriptor());
    if (table != nullptr && table->GetConstraintByName(aIndexProperty) != nullptr)
      throw EzdInternalSQLException(u"Constraint name already in use: \"%s\"", {aIndexProperty});
  }
  if (aDefault && HasDefaultIndex())
    throw EzdInternalSQLException(u"Table %s already has a primary key", {FName});
  // The descriptor has no parent, which makes IndexFitsBlockSize measure it in a dictionary copy.
  // It stays owned here and is freed on leaving, also when one of the later checks raises.
  TIndexPtr index(TzdIndexDescriptor::CreateStandalone(IndexCount(), aName, 0, nullptr));
  index->SetDups(aDups);
  for (const TzdIndexFieldDef& column : aColumns) AddSegment(CompKey(index.get()), column);
  if (!aIndexProperty.empty()) index->SetConstraintName(aIndexProperty);
  // Checked ahead of the cursor call so that the user gets a message with the index and table
  // names instead of an engine code.
  if (!IndexFitsBlockSize(index.get())) {
    throw EzdSqlProxyException(
        u"Failed to add index \"%s\" to table \"%s\". The key definition is too wide to fit in the current table "
        u"page size",
        {aName, FName});
  }
  const uint32_t code = IndexableCursor()->stcAddIndex(index.get(), aDefault);
  if (code != 0) throw EzdSqlTableProxyException(code);
}

// Unlike the overload above, this one returns the engine's refusals as codes. Unknown columns, a
// second primary key and an unsuitable cursor still raise.
uint32_t TzdSqlTableProxy::AddIndex(const std::u16string& aName, const TzdSqlStringArray& aColumns, TzdIndexDups aDups,
                                    bool aDefault, bool aCaseInsensitive) {
  if (aDefault && HasDefaultIndex())
    throw EzdInternalSQLException(u"Table %s already has a primary key", {FName});
  TIndexPtr index(TzdIndexDescriptor::CreateStandalone(IndexCount(), aName, 0, nullptr));
  index->SetDups(aDups);
  TzdCompKeyDescriptor* key = CompKey(index.get());
  for (const std::u16string& name : aColumns) {
    TzdSqlFieldProxy* column = FieldByName(name);
    if (column == nullptr) throw EzdInternalSQLException(u"Error in AddIndex list. Unknown column:%s", {name});
    const TzdFieldType type = column->GetType();
    // Large-object and byte array columns are left out without an error, so the key can have fewer
    // fields than aColumns has names.
    if (zdIsBlobType(type) || type == zdtByteArray) continue;
    const bool text = zdIsInlineTextType(type);
    if (text && aCaseInsensitive) {
      // The static cast relies on Add creating the very class it was given. Without that class,
      // the key field would have no case setting to change.
      static_cast<TzdTextKeyFieldDescriptor*>(key->Add(column->GetIndex(), &TzdTextKeyFieldDescriptor::ClassInfo()))
          ->SetIgnoreCase(true);
    } else {
      key->Add(column->GetIndex());
    }
  }
  // Tested before the old index is dropped, so a key that is too wide costs the table nothing.
  if (!IndexFitsBlockSize(index.get())) return 10023;
  TzdServerTableCursor* cursor = IndexableCursor();
  TzdIndexDescriptor* old = OwnIndexByName(aName);
  if (old == nullptr) return cursor->stcAddIndex(index.get(), false);
  // The index of that name goes first (the names would collide); when the
  // new one is refused, the old one is made again from its definition.
  TzdMemoryStream saved;
  {
    // The definition must be written out before the drop, which frees the descriptor old points
    // to.
    TzdWriter writer(saved);
    old->SaveStandalone(writer, kzdEngineVersion);
  }
  // Read while old still exists; it is needed to give a restored index its default role back.
  const bool wasDefault = OwnIndices()->GetDefaultIndex() == old->GetNumber();
  const uint32_t dropped = cursor->stcDropIndex(old->GetName(), old->GetNumber());
  if (dropped != 0) return dropped;
  const uint32_t added = cursor->stcAddIndex(index.get(), false);
  if (added != 0) {
    // Writing left the stream at its end, so it is rewound before the definition is read back.
    saved.SetPosition(0);
    TzdReader reader(saved);
    TIndexPtr again(TzdIndexDescriptor::CreateStandaloneFromReader(reader));
    const uint32_t restored = cursor->stcAddIndex(again.get(), wasDefault);
    // When even the old index cannot be rebuilt, that code is returned, since the table has then
    // lost an index. Otherwise the caller gets the code with which the new one was refused.
    if (restored != 0) return restored;
  }
  return added;
}

// Selects the index as well as adding it. False means only that the key is too wide for the block
// size; other refusals raise.
bool TzdSqlTableProxy::AddAndSetIndex(const TzdIndexDescriptor* aIndexDescriptor) {
  // A table kept between runs already holds the index: measuring the key
  // would copy the whole dictionary for an answer already given.
  if (TzdIndexDescriptor* existing = OwnIndexByName(aIndexDescriptor->GetName());
      existing != nullptr && existing->GetDups() == aIndexDescriptor->GetDups() &&
      existing->GetKeyDescriptor()->IsEqual(aIndexDescriptor->GetKeyDescriptor())) {
    SetIndex(existing->GetName());
    return true;
  }
  // The cast only satisfies the parameter type: the method reads the descriptor and makes its
  // changes in a dictionary copy.
  if (!IndexFitsBlockSize(const_cast<TzdIndexDescriptor*>(aIndexDescriptor))) return false;
  if (OwnIndexByName(aIndexDescriptor->GetName()) == nullptr) {
    const uint32_t code = IndexableCursor()->stcAddIndex(aIndexDescriptor, true);
    if (code != 0) throw EzdSqlTableProxyException(code);
  }
  SetIndex(OwnIndexByName(aIndexDescriptor->GetName())->GetName());
  return true;
}

void TzdSqlTableProxy::DeleteIndex(const std::u16string& aIndexName) {
  // The name may be the dropped descriptor's own, which the drop frees.
  const std::u16string name = aIndexName;
  const uint32_t code = IndexableCursor()->stcDropIndex(name, -1);
  if (code != 0) throw EzdSqlTableProxyException(code);
  // Reached only after a successful drop. CurIndex would otherwise go on naming an index that is
  // gone; after a failed drop it keeps its value.
  if (zdSqlSameName(CurIndex, name)) CurIndex = kzdSqlUnknownIndex;
}
