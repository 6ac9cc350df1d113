// The small list nodes of a query; see zdsqlTableExp_Lists.h.
#include "engine/sql/query/zdsqlTableExp_Lists.h"

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp_Aggregates.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

// Names of columns and qualifiers compare regardless of letter case, under
// the rules of the user's locale.
bool SameColumnText(std::u16string_view a, std::u16string_view b) {
  // Zero is the locale comparison's answer for equal text, so "Name" and "NAME" count as the same
  // here.
  return zdLocaleCompareString(kzdLocaleUserDefault, kzdNormIgnoreCase, a, b) == 0;
}

// The locale of a COLLATE name, stored once found.
int32_t ResolveCollation(int32_t& aLocaleInt, const std::u16string& aCollationName) {
  // Zero in aLocaleInt means not resolved yet. A stored locale wins without a new look-up, and an
  // empty name leaves the value at zero, meaning no COLLATE was given.
  if (aLocaleInt != 0 || aCollationName.empty()) return aLocaleInt;
  const int32_t locale = zdLocaleByName(aCollationName);
  // The check comes before the store, so an unknown name leaves aLocaleInt at zero and raises
  // again on the next request.
  if (locale <= 0) throw EzdInternalSQLException(u"Unknown collation:%s", {aCollationName});
  aLocaleInt = locale;
  return locale;
}

// The copy gets aParent as its parent and its ownership moves to the returned pointer, so the two
// nodes never share one flags object. No flags in the source means none in the copy.
TzdSqlOwned<TzdSqlCompareFlags> CloneFlags(TzdSqlCompareFlags* aFlags, TzdSqlNode* aParent) {
  if (aFlags == nullptr) return nullptr;
  TzdSqlNodePtr copy = aFlags->Clone(aParent);
  return TzdSqlOwned<TzdSqlCompareFlags>(static_cast<TzdSqlCompareFlags*>(copy.release()));
}

std::u16string ColumnText(const TzdSqlBaseColumn* aColumn) {
  const std::u16string table = aColumn->GetTableNameStr();
  // The leading space lets the text be appended straight after a keyword. Table T and field A give
  // " T.A", and without a table " A".
  return u" " + (table.empty() ? std::u16string() : table + u".") + aColumn->GetFieldNameStr();
}

bool SameColumn(const TzdSqlBaseColumn* a, const TzdSqlBaseColumn* b) {
  // The qualifier counts as well, so T.A and a bare A are different columns even if both would
  // resolve to the same field.
  return SameColumnText(a->GetTableNameStr(), b->GetTableNameStr()) &&
         SameColumnText(a->GetFieldNameStr(), b->GetFieldNameStr());
}

// Shared body of the Clone methods: makes an empty node of the same class under the new parent and
// fills it through Assign. A field that Assign leaves out is therefore missing from each clone
// too.
template <class T>
TzdSqlNodePtr CloneOf(T* aSource, TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(T::ClassInfo().Create(aParent));
  copy->Assign(aSource);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// USING

void TzdSqlUsingItem::Assign(TzdSqlNode* aSource) {
  // Raises the class mismatch before the cast below, which does not check anything itself.
  CheckSameClass(aSource);
  SetColumnNameStr(static_cast<TzdSqlUsingItem*>(aSource)->GetColumnNameStr());
}

TzdSqlNodePtr TzdSqlUsingItem::Clone(TzdSqlNode* aParent) { return CloneOf(this, aParent); }

bool TzdSqlUsingItem::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlUsingItem*>(aNode);
  return other != nullptr && zdSqlSameName(GetColumnNameStr(), other->GetColumnNameStr());
}

void TzdSqlUsingItem::LoadFromStream(TzdSqlPSMReader& aStream) { SetColumnNameStr(aStream.ReadLString()); }

void TzdSqlUsingItem::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(GetColumnNameStr()); }

std::u16string TzdSqlUsingItem::ToString() { return u" " + GetColumnNameStr(); }

// The item has no child nodes, so it reports only itself and the flag for nested queries has no
// use.
void TzdSqlUsingItem::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) { aCallback(this, aUserData); }

bool TzdSqlUsingList::ReferencesFieldName(const std::u16string& aName) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (zdSqlSameName(GetUsingItem(i)->GetColumnNameStr(), aName)) return true;
  }
  return false;
}

// The table name is ignored on purpose of the syntax: a USING column belongs to both sides, so the
// column name alone decides.
bool TzdSqlUsingList::ReferencesColumn(const std::u16string&, const std::u16string& aColumnName) const {
  return ReferencesFieldName(aColumnName);
}

// ---------------------------------------------------------------------------
// GROUP BY

int32_t TzdSqlGroupColumn::GetLocale() { return ResolveCollation(FLocaleInt, GetCollationNameStr()); }

std::u16string TzdSqlGroupColumn::QualifiedName(TzdSqlContext*) const {
  const std::u16string table = GetTableNameStr();
  // The names are joined as stored, without quotes: T and A give "T.A", and without a table just
  // "A".
  return table.empty() ? GetFieldNameStr() : table + u"." + GetFieldNameStr();
}

void TzdSqlGroupColumn::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlGroupColumn*>(aSource);
  SetTableNameStr(source->GetTableNameStr());
  SetFieldNameStr(source->GetFieldNameStr());
  // A copy groups the same way: its COLLATE, locale and comparison options
  // go with it.
  FCompareFlags = CloneFlags(source->FCompareFlags.get(), this);
  FLocaleInt = source->FLocaleInt;
  SetCollationNameStr(source->GetCollationNameStr());
}

TzdSqlNodePtr TzdSqlGroupColumn::Clone(TzdSqlNode* aParent) { return CloneOf(this, aParent); }

bool TzdSqlGroupColumn::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlGroupColumn*>(aNode);
  return other != nullptr && SameColumn(this, other);
}

// Reads the fields in the exact order in which SaveToStream writes them. The stream carries no
// field names, so a change to one method needs the same change in the other.
void TzdSqlGroupColumn::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetTableNameStr(aStream.ReadLString());
  SetFieldNameStr(aStream.ReadLString());
  // Flags from an earlier use of the node are dropped first, because the stream may say that there
  // are none. The bool tells whether a flags node follows.
  FCompareFlags.reset();
  if (aStream.ReadBool()) FCompareFlags = aStream.ReadNodeAs<TzdSqlCompareFlags>(this);
  FLocaleInt = aStream.ReadInt();
  SetCollationNameStr(aStream.ReadLString());
}

void TzdSqlGroupColumn::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(GetTableNameStr());
  aStream.WriteLString(GetFieldNameStr());
  aStream.WriteNodeOpt(FCompareFlags.get());
  aStream.WriteInt(FLocaleInt);
  aStream.WriteLString(GetCollationNameStr());
}

std::u16string TzdSqlGroupColumn::ToString() { return ColumnText(this); }

void TzdSqlGroupColumn::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

bool TzdSqlGroupColumnList::Contains(TzdSqlContext*, const std::u16string& aColName) const {
  // A star is accepted before the list is looked at, so it counts as contained even in an empty
  // list.
  if (aColName == u"*") return true;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (zdSqlSameName(GetGroupColumn(i)->GetFieldNameStr(), aColName)) return true;
  }
  return false;
}

// A grouping column without a qualifier matches the name in whatever table is asked about. GROUP
// BY A therefore covers T.A, while GROUP BY S.A does not.
bool TzdSqlGroupColumnList::ReferencesColumn(const std::u16string& aTableName,
                                             const std::u16string& aColumnName) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TzdSqlGroupColumn* column = GetGroupColumn(i);
    const std::u16string qualifier = column->GetTableNameStr();
    if ((qualifier.empty() || zdSqlSameName(qualifier, aTableName)) &&
        zdSqlSameName(column->GetFieldNameStr(), aColumnName)) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// ORDER BY columns

std::u16string TzdSqlOrderColumn::QualifiedName() const {
  std::u16string field = GetFieldNameStr();
  // A name with a space or one that is a reserved word would not parse again as a bare name, so it
  // is quoted. Field "Order Date" of table T becomes T."Order Date"; the table name is left as it
  // is.
  if (zdSqlCharPos(u' ', field) > 0 || zdSqlNameIsReserved(field)) field = u"\"" + field + u"\"";
  const std::u16string table = GetTableNameStr();
  return table.empty() ? field : table + u"." + field;
}

// False means that the column has no qualifier. A qualified column gives true whichever table it
// names, but its field name is added to aQualRefList only if the qualifier is aAliasName. For
// alias T, T.A is true and added, S.A is true and not added.
bool TzdSqlOrderColumn::AllColumnReferencesQualified(const std::u16string& aAliasName,
                                                     TzdStringList& aQualRefList) const {
  const std::u16string qualifier = GetTableNameStr();
  if (qualifier.empty()) return false;
  if (zdSqlSameName(qualifier, aAliasName)) aQualRefList.Add(GetFieldNameStr());
  return true;
}

void TzdSqlOrderColumn::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlOrderColumn*>(aSource);
  SetTableNameStr(source->GetTableNameStr());
  SetFieldNameStr(source->GetFieldNameStr());
}

TzdSqlNodePtr TzdSqlOrderColumn::Clone(TzdSqlNode* aParent) { return CloneOf(this, aParent); }

bool TzdSqlOrderColumn::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlOrderColumn*>(aNode);
  return other != nullptr && SameColumn(this, other);
}

// Table name first, then field name, as SaveToStream writes them. Both are plain strings, so a
// swap would load without an error and exchange the two.
void TzdSqlOrderColumn::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetTableNameStr(aStream.ReadLString());
  SetFieldNameStr(aStream.ReadLString());
}

void TzdSqlOrderColumn::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(GetTableNameStr());
  aStream.WriteLString(GetFieldNameStr());
}

std::u16string TzdSqlOrderColumn::ToString() { return ColumnText(this); }

void TzdSqlOrderColumn::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

// ---------------------------------------------------------------------------
// ORDER BY items

int32_t TzdSqlOrderItem::GetLocale() { return ResolveCollation(FLocaleInt, GetCollationNameStr()); }

bool TzdSqlOrderItem::AllColumnReferencesQualified(const std::u16string& aAliasName,
                                                   TzdStringList& aQualRefList) const {
  // A position names an output column, which needs no qualifier.
  return FColumn == nullptr || FColumn->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

void TzdSqlOrderItem::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlOrderItem*>(aSource);
  // An item given by position has no column, so an old one must go even if there is nothing to
  // replace it.
  FColumn.reset();
  if (source->FColumn) {
    TzdSqlNodePtr copy = source->FColumn->Clone(this);
    // The clone was made with this item as its parent, and the release moves its ownership to
    // FColumn.
    FColumn.reset(static_cast<TzdSqlOrderColumn*>(copy.release()));
  }
  FIndex = source->FIndex;
  FDescending = source->FDescending;
  FIgnoreCase = source->FIgnoreCase;
  FCompareFlags = CloneFlags(source->FCompareFlags.get(), this);
  FLocaleInt = source->FLocaleInt;
  FNullBehaviour = source->FNullBehaviour;
  // A copy whose locale was not yet asked must still resolve the COLLATE.
  SetCollationNameStr(source->GetCollationNameStr());
}

TzdSqlNodePtr TzdSqlOrderItem::Clone(TzdSqlNode* aParent) { return CloneOf(this, aParent); }

// Items are equal only if they sort alike: direction, case, comparison flags, locale and the place
// of nulls count as well as the column or position. NodesIdentical takes the column and flags
// pointers as they are, either of which may be null.
bool TzdSqlOrderItem::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlOrderItem*>(aNode);
  return other != nullptr && FDescending == other->FDescending && FIndex == other->FIndex &&
         NodesIdentical(FColumn.get(), other->FColumn.get()) && FIgnoreCase == other->FIgnoreCase &&
         NodesIdentical(FCompareFlags.get(), other->FCompareFlags.get()) && FLocaleInt == other->FLocaleInt &&
         FNullBehaviour == other->FNullBehaviour;
}

void TzdSqlOrderItem::LoadFromStream(TzdSqlPSMReader& aStream) {
  FColumn.reset();
  // The bool tells whether a column follows. If not, the item is given by the position that is
  // read into FIndex below.
  if (aStream.ReadBool()) FColumn = aStream.ReadNodeAs<TzdSqlOrderColumn>(this);
  FDescending = aStream.ReadBool();
  FIndex = aStream.ReadInt();
  FIgnoreCase = aStream.ReadBool();
  FCompareFlags.reset();
  if (aStream.ReadBool()) FCompareFlags = aStream.ReadNodeAs<TzdSqlCompareFlags>(this);
  FLocaleInt = aStream.ReadInt();
  const int32_t behaviour = aStream.ReadInt();
  // The number is checked before the cast, so a damaged stream raises a read error and cannot put
  // a value outside the enumeration into the item.
  if (behaviour < nbTop || behaviour > nbFilterNonNull) throw EzdReadError(kzdReadErrorText);
  FNullBehaviour = static_cast<TzdNullBehaviour>(behaviour);
  SetCollationNameStr(aStream.ReadLString());
}

// Defines the order that LoadFromStream follows. The two optional nodes, column and flags, are the
// only parts whose presence varies; the rest is written each time, defaults included.
void TzdSqlOrderItem::SaveToStream(TzdSqlPSMWriter& aStream) {
  // An item given by position has no column.
  aStream.WriteNodeOpt(FColumn.get());
  aStream.WriteBool(FDescending);
  aStream.WriteInt(FIndex);
  aStream.WriteBool(FIgnoreCase);
  aStream.WriteNodeOpt(FCompareFlags.get());
  aStream.WriteInt(FLocaleInt);
  aStream.WriteInt(FNullBehaviour);
  aStream.WriteLString(GetCollationNameStr());
}

std::u16string TzdSqlOrderItem::ToString() {
  // A column is written by name, otherwise the position stands in. Column T.A, descending,
  // ignoring case and with nulls at the bottom gives "T.A DESC IGNORE CASE NULLS LAST".
  std::u16string text = FColumn ? zdTrim(FColumn->ToString()) : u" " + zdIntToStr(FIndex);
  if (FDescending) text += u" DESC";
  if (FLocaleInt != 0) text += u" LOCALE " + zdIntToStr(FLocaleInt);
  if (FIgnoreCase) text += u" IGNORE CASE";
  if (FCompareFlags) text += FCompareFlags->ToString();
  switch (FNullBehaviour) {
    case nbBottom: text += u" NULLS LAST"; break;
    case nbAsAscend: text += u" NULLS AS ASCEND"; break;
    case nbFilterNull: text += u" NO NULLS"; break;
    case nbFilterNonNull: text += u" NULLS ONLY"; break;
    // The remaining setting adds no text, so an item with default null placement prints without a
    // NULLS clause.
    default: break;
  }
  return text;
}

void TzdSqlOrderItem::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  // The item reports itself before its column, so a callback sees the parent first. The comparison
  // flags are not visited.
  if (FColumn) FColumn->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzdSqlOrderList::AllColumnReferencesQualified(const std::u16string& aAliasName,
                                                   TzdStringList& aQualRefList) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    // Stops at the first unqualified column. Names from earlier items are then already in
    // aQualRefList, so a caller should use the list only if the result is true. An empty list of
    // items gives true.
    if (!GetOrderItem(i)->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  }
  return true;
}

bool TzdSqlOrderList::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TzdSqlOrderColumn* column = GetOrderItem(i)->GetColumn();
    // An item given by position names no column, so it cannot match and is passed over.
    if (column == nullptr) continue;
    const std::u16string qualifier = column->GetTableNameStr();
    // As with GROUP BY, an unqualified item matches the column in whatever table is asked about.
    if ((qualifier.empty() || zdSqlSameName(qualifier, aTableName)) &&
        zdSqlSameName(column->GetFieldNameStr(), aColumnName)) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Aggregates

bool TzdSqlAggregateList::NeedToReadRecords(TzdSqlContext*) {
  // Tells whether the aggregates need values from the rows or can be answered by counting alone.
  // False is returned only if each aggregate is a COUNT without an argument or a COUNT of the
  // first grouping column. Grouped by A, COUNT(*) and COUNT(A) give false, while SUM(A) or
  // COUNT(B) gives true.
  std::u16string groupField;
  auto* select = dynamic_cast<TzdSqlSELECT*>(GetOwnerSelect());
  if (select != nullptr && select->GetGroupColumnList() != nullptr && select->GetGroupColumnList()->GetCount() > 0) {
    // Only the first grouping column is compared. Without GROUP BY the name stays empty, and then
    // a COUNT with an argument needs the records.
    groupField = select->GetGroupColumnList()->GetGroupColumn(0)->GetFieldNameStr();
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    auto* aggregate = dynamic_cast<TzdSqlAggregate*>(GetItem(i));
    // An item that is not an aggregate node is treated like one that needs the records, which is
    // the cautious answer.
    if (aggregate == nullptr || aggregate->GetAgFunction() != agCount) return true;
    TzdSqlSimpleExpression* argument = aggregate->GetSimpleExpression();
    // COUNT without an argument counts rows and reads no column.
    if (argument == nullptr) continue;
    std::u16string table, column;
    // An argument that is more than a bare column has to be evaluated for each row, so it needs
    // the records too.
    if (!argument->IsColumn(table, column) || groupField.empty() || !zdSqlSameName(column, groupField)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// ORDER BY scope

TzdSqlOrderByScope::TzdSqlOrderByScope() {
  // Sorting makes the name search by Find possible, and ignoring duplicates keeps a repeated name
  // from raising.
  FUnqualColumnList.SetSorted(true);
  FUnqualColumnList.SetDuplicates(TzdDuplicates::dupIgnore);
}

void TzdSqlOrderByScope::AddColumn(const std::u16string& aColumnName) {
  // The count is taken before the name goes in, so it is the zero-based position in the order of
  // adding. Sorting moves names about, so that position is kept as the entry's object. After
  // adding B and then A, A stands first in the list but still carries 1.
  const int32_t position = FUnqualColumnList.Count();
  FUnqualColumnList.AddObject(aColumnName, reinterpret_cast<void*>(static_cast<intptr_t>(position)));
}

// Returns the position stored by AddColumn, not the index in the sorted list. In the case of B
// added before A, looking up A finds index 0 and returns 1. An unknown name raises if it must
// exist, otherwise gives -1, which no stored position can be.
int32_t TzdSqlOrderByScope::FindColumn(const std::u16string& aColumnName, bool aMustExist) const {
  int index = 0;
  if (FUnqualColumnList.Find(aColumnName, index)) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(FUnqualColumnList.GetObject(index)));
  }
  if (aMustExist) throw EzdInternalSQLException(u"Unknown column in ORDER BY clause:%s", {aColumnName});
  return -1;
}
