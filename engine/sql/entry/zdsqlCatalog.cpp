// The catalog framework: the registry, the columns, the rows, the cache
// and the TABLE_NAME limit. What it keeps true is stated at the head of
// zdsqlCatalog.h.
#include "engine/sql/entry/zdsqlCatalog.h"

#include <cmath>
#include <cstdio>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlRecordCopier.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlCatalog";

using TMaker = TzdSqlTableProxy* (*)(TzdObject*, TzdSqlDatabaseProxy*, const std::u16string&);

// Gives each catalog class a plain function of one signature, because kMakers can store function
// addresses but not constructors.
template <class T>
TzdSqlTableProxy* Make(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName) {
  return zdCreate<T>(aOwner, aDataBase, aName);
}

// The classes of the registry, in its order ("#INDICES" and "#INDEXES" one
// class).
const TMaker kMakers[kzdSqlMetaTableCount] = {
    Make<TzdSqlDicTableMeta>,
    Make<TzdSqlDicTableTables>,
    Make<TzdSqlDicTableFields>,
    Make<TzdSqlDicTableIndices>,
    Make<TzdSqlDicTableIndices>,
    Make<TzdSqlDicTableIndexFields>,
    Make<TzdSqlDicTableFiles>,
    Make<TzdSqlDicTableNull>,
    Make<TzdSqlDicTableFunctions>,
    Make<TzdSqlDicTableProcedures>,
    Make<TzdSqlDicTableProcedureArgs>,
    Make<TzdSqlDicTableTriggers>,
    Make<TzdSqlDicTableViews>,
    Make<TzdSqlDicTableCollations>,
    Make<TzdSqlDicTableCodePages>,
    Make<TzdSqlDicTableChecks>,
    Make<TzdSqlDicTableReferences>,
    Make<TzdSqlDicTableFunctionArgs>,
    Make<TzdSqlDicTableSchemas>,
    Make<TzdSqlDicTableForeignKeys>,
    Make<TzdSqlDicTableForeignKeysReferencingColumns>,
    Make<TzdSqlDicTableForeignKeysReferencedColumns>,
    Make<TzdSqlDicTableAssemblies>,
    Make<TzdSqlDicTableAssemblyFunctions>,
    Make<TzdSqlDicServerSettings>,
};

// The column named by the first factor of the first term of aExp, when it
// is a plain column reference.
TzdSqlFieldRef* LeadingColumn(TzdSqlSimpleExpression* aExp) {
  if (aExp == nullptr || aExp->GetTermCount() == 0) return nullptr;
  TzdSqlTerm* term = aExp->GetTerm(0);
  if (term->GetFactorCount() == 0) return nullptr;
  auto* column = zdSqlExactCast<TzdSqlFacColumn>(term->GetFactor(0));
  return column != nullptr ? column->GetFieldRef() : nullptr;
}

// Changes the ASCII letters a to z only; other characters stay as they are. The text is taken by
// value, so the caller's string is untouched.
std::u16string Upper(std::u16string aText) {
  for (char16_t& c : aText)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return aText;
}

}  // namespace

// Parallel to kMakers and kzdSqlMetaTableNames: one position means the same catalog in all three.
// An entry inserted or moved here must be inserted or moved there too, or a catalog appears under
// another's description.
const char16_t* const kzdSqlMetaTableDescriptions[kzdSqlMetaTableCount] = {
    u"This table",
    u"Base tables",
    u"Fields",
    u"Indices",
    u"Indexes",
    u"Index segments",
    u"Physical files",
    u"Virtual test table with NULL as only row/column",
    u"User-defined functions",
    u"Stored procedures",
    u"Stored procedure arguments",
    u"Triggers",
    u"Views",
    u"Supported collations",
    u"Supported code pages",
    u"Check constraints",
    u"Referential constraints",
    u"Stored function arguments",
    u"Known database aliases",
    u"Foreign Key Constraints",
    u"Foreign Key Constraints Referencing Columns",
    u"Foreign Key Constraints Referenced Columns",
    u"Known assemblies",
    u"Functions of an Assembly",
    u"ServerSettings",
};

// The index picks both the class and the name, so positions 3 and 4 make the same class under two
// different names. An index outside the registry fails the assertion before kMakers is read.
TzdSqlTableProxy* zdSqlCreateCatalogTable(int32_t aIndex, TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase) {
  zdAssert(aIndex >= 0 && aIndex < kzdSqlMetaTableCount, kUnit);
  TzdSqlTableProxy* table = kMakers[aIndex](aOwner, aDataBase, kzdSqlMetaTableNames[aIndex]);
  table->SetIsMetaTable(true);
  return table;
}

// Prints 15 significant digits, then shortens the text in place. 100 goes "1.00000000000000E+02",
// "1.E+02", "1.E02", "1.E2", "1E2"; -0.25 ends as "-2.5E-1" and zero as "0E0".
std::u16string zdSqlCompactFloatText(double aValue) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14E", aValue);
  std::u16string text(buffer, buffer + std::char_traits<char>::length(buffer));
  // Trailing zeros of the mantissa, then "+" and the exponent's leading
  // zeros (the C form writes at least two digits), then a bare ".".
  size_t e = text.find(u'E');
  if (e == std::u16string::npos) return text;  // not a finite number
  // Each pass removes the zero directly before the "E". It stops at a nonzero digit or at the
  // point, so zeros inside the mantissa survive.
  for (size_t at = text.find(u"0E"); at != std::u16string::npos; at = text.find(u"0E")) text.erase(at, 1);
  e = text.find(u'E');
  if (e + 1 < text.size() && text[e + 1] == u'+') text.erase(e + 1, 1);
  // First exponent digit, after a minus sign if there is one. The loop below keeps at least one
  // digit, so an exponent of "00" becomes "0" and not an empty text.
  size_t digits = e + 1 < text.size() && text[e + 1] == u'-' ? e + 2 : e + 1;
  while (digits + 1 < text.size() && text[digits] == u'0') text.erase(digits, 1);
  const size_t dot = text.find(u".E");
  if (dot != std::u16string::npos) text.erase(dot, 1);
  return text;
}

// Only a string type with zero decimals takes the varying name; a string type with any other
// decimals value, and every type that is not a string, takes the plain SQL name.
std::u16string zdSqlCatalogTypeName(TzdFieldType aType, int32_t aDecimals) {
  const TzdFieldTypeNames& names = zdFieldTypeNames(aType);
  const bool varying = zdIsStringType(aType) && aDecimals == 0;
  return varying ? names.SqlVaryingName : names.SqlName;
}

// ---------------------------------------------------------------------------
// Columns

TzdSqlDicField::TzdSqlDicField(TzdSqlDicTable* aOwnerTable, int32_t aIndex, TzdFieldType aType, int32_t aSize,
                               const std::u16string& aName)
    : TzdSqlFieldProxy(aOwnerTable, aIndex), FName(aName), fDicType(aType), fDicSize(aSize) {
  SetCalculatedField(true);
}

// The cast holds because the constructor accepts only a TzdSqlDicTable as the owner.
TzdSqlDicTable* TzdSqlDicField::GetDicOwner() const { return static_cast<TzdSqlDicTable*>(GetOwnerTable()); }

// The requested cast, type and padding are ignored: the value comes back in the column's own type,
// from the cache once it is filled and from the class's computation before that.
TzdVariant TzdSqlDicField::GetValue(TzdSqlContext* aContext, bool aCast, TzdFieldType aAsType, bool aPad) {
  (void)aContext;
  (void)aCast;
  (void)aAsType;
  (void)aPad;
  TzdSqlDicTable* owner = GetDicOwner();
  // This test comes before the null-row test because a filled cache keeps its own null row, which
  // NullRecord sets there. While FillCache is still copying, the flag is false, so the copier
  // reads computed values and not the table it is writing.
  if (owner->GetCached()) {
    // The cache's column of this position (its name is a stand-in).
    TzdSqlFieldProxy* column = owner->GetCache()->FieldC(fPosition);
    return column->GetValue(nullptr, false, column->GetType(), true);
  }
  if (owner->GetNulled()) return TzdVariant::Null();
  return InnerGetValue();
}

bool TzdSqlDicField::SetValue(const TzdVariant& aValue, bool aTruncate, bool aTrimBlanks) {
  (void)aValue;
  (void)aTruncate;
  (void)aTrimBlanks;
  throw EzdSqlFieldProxyException(10763, u"Catalog table \"%s\" is read only", {GetOwnerTable()->GetName()});
}

TzdVariant TzdSqlDicField::InnerGetValue() { return TzdVariant::Null(); }

// ---------------------------------------------------------------------------
// Construction

TzdSqlDicTable::TzdSqlDicTable(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase, const std::u16string& aName)
    : TzdSqlTableProxy(aOwner, aDataBase, nullptr, aName, u"", somReadOnly, false) {
  zdAssert(aOwner != nullptr && aDataBase != nullptr, kUnit);
}

// The dictionary cache reference is taken before the table list is loaded, and the flag is set
// only once it is held, so BeforeDestruction gives back exactly what was taken.
void TzdSqlDicTable::AfterConstruction() {
  GetDatabase()->AddRefDictCache();
  fDictCacheHeld = true;
  LoadTableList();
  TzdSqlTableProxy::AfterConstruction();
  SetIsMetaTable(true);
  SetIsReadOnly(true);
}

void TzdSqlDicTable::BeforeDestruction() {
  TzdSqlTableProxy::BeforeDestruction();
  // fCache is only a second pointer to fShape, so it is cleared and never freed; freeing both
  // would destroy one table twice.
  fCache = nullptr;
  if (fShape != nullptr) {
    // The result table was created with this catalog as its owner, so it is detached before being
    // freed here.
    fShape->SetOwner(nullptr);
    zdFree(fShape);
    fShape = nullptr;
  }
  if (fDictCacheHeld) {
    fDictCacheHeld = false;
    GetDatabase()->ReleaseDictCache();
  }
}

void TzdSqlDicTable::LoadTableList() {
  TzdStringList names;
  GetDatabase()->GetServerDatabase()->TableGetList(names);
  // The routine dictionary's tables are the engine's, not the user's.
  for (int i = 0; i < names.Count(); ++i)
    if (names.Get(i).find(u"$SQL$") == std::u16string::npos) dtFullTableList.Add(names.Get(i));
  // Both lists start equal. SetTableList may later narrow dtTableList, while dtFullTableList stays
  // complete as the reference for table positions.
  dtTableList.Assign(dtFullTableList);
}

// The order matters: BindColumns builds the result table from the fields that DefineColumns has
// added.
void TzdSqlDicTable::CreateFieldProxies() {
  DefineColumns();
  BindColumns();
}

// The position in the field list, not the column number, identifies a column towards the result
// table, since numbers may repeat within one catalog.
void TzdSqlDicTable::AddDicField(TzdSqlDicField* aField) { aField->SetPosition(FieldList.AddField(aField)); }

void TzdSqlDicTable::BindColumns() {
  TzdSqlFieldDefList definitions;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    auto* field = static_cast<TzdSqlDicField*>(FieldNC(i));
    // A name the dictionary would refuse as a field name gets a stand-in:
    // the cache is read by position.
    definitions.AddField(u"C" + zdIntToStr(i), u"", field->GetDicType(), field->GetSize(), 0, 0, 0, false, dtNull,
                         TzdVariant(), false, static_cast<const TzdLocaleDescriptor*>(nullptr), nullptr);
  }
  // Definitions were added in field order, so field i of the result table matches column i here.
  // Binding, and later the copy in FillCache, rely on that match.
  fShape = GetDatabase()->CreateTemporaryTableWithoutIndex(this, definitions);
  for (int32_t i = 0; i < FieldCount(); ++i) static_cast<TzdSqlDicField*>(FieldNC(i))->BindToShape(fShape->GetCursor());
  // A record buffer of the bound layout, so that no reader of a column's
  // bytes reaches past the buffer.
  fRowBuffer.assign(size_t(fShape->GetRecordLen()) + 4, 0);
  // The record buffer now points into the vector's storage. Resizing or reassigning fRowBuffer
  // after this would leave that pointer dangling.
  SwapRecordBuffer(fRowBuffer.data());
}

// ---------------------------------------------------------------------------
// Rows

bool TzdSqlDicTable::First() {
  if (fCached) return fCache->First();
  // RecID numbers the rows from 0: First resets it and Next raises it only when a row was found,
  // so the third row has 2. It is a position in the walk, not a stored identifier.
  RecID = 0;
  Nulled = false;
  const bool found = FirstRow();
  NoRecord = !found;
  return found;
}

bool TzdSqlDicTable::Next() {
  if (fCached) return fCache->Next();
  const bool found = NextRow();
  if (found) {
    ++RecID;
    Nulled = false;
  }
  NoRecord = !found;
  return found;
}

// Both calls do nothing when their work is already done, so repeated use costs no second fill. The
// assertion fails if the catalog may not be cached, because ForceCache then makes no cache and
// FillCache returns at once.
TzdSqlTableProxy* TzdSqlDicTable::FilledCache() {
  ForceCache();
  FillCache();
  zdAssert(fCached, kUnit);
  return fCache;
}

bool TzdSqlDicTable::Last() { return FilledCache()->Last(); }

bool TzdSqlDicTable::Prior() { return FilledCache()->Prior(); }

// Before the cache is filled, the Nulled flag alone makes every column read NULL; First, or a Next
// that finds a row, clears it again.
void TzdSqlDicTable::NullRecord() {
  if (fCached) fCache->NullRecord();
  Nulled = true;
  NoRecord = true;
}

// Without a filled cache the rows are counted by walking them all, which leaves the catalog past
// its last row; a caller that still needs a row must position again.
uint32_t TzdSqlDicTable::GetRecordCount() {
  if (fCached) return fCache->GetRecordCount();
  uint32_t count = 0;
  for (bool row = First(); row; row = Next()) ++count;
  return count;
}

int64_t TzdSqlDicTable::GetCurrentRecordID() { return fCached ? fCache->GetCurrentRecordID() : RecID; }

uint32_t TzdSqlDicTable::GetRecordByID(int64_t aID, TzdLockType aLockType) {
  (void)aID;
  (void)aLockType;
  throw EzdInternalSQLException(u"GetRecordByID is not supported on virtual meta-tables");
}

void TzdSqlDicTable::Iterate(const TzdSqlRowIterator& aIterator, void* aCookie, bool aBackward, bool aCopyData) {
  if (aBackward)
    throw EzdSqlTableProxyException(12289, u"TzdSqlDicTable.Iterate does not support reverse iteration");
  // Without a recorded TABLE_NAME constant all rows are wanted, so they are computed once and
  // later scans reuse them. With one, walking a single table is cheaper than filling the cache for
  // all of them.
  if (dtTableFilter.empty()) {
    ForceCache();
    if (!fCached) FillCache();
  }
  if (!fCached || !dtTableFilter.empty()) {
    SetTableList();
    if (First()) {
      // Stops at the first false from the callback, or when the rows run out. The callback runs
      // first because First has already positioned on a row.
      while (aIterator(aCookie) && Next()) {
      }
    }
    return;
  }
  fCache->Iterate(aIterator, aCookie, aBackward, aCopyData);
}

// ---------------------------------------------------------------------------
// Through the cache

void TzdSqlDicTable::SetIndex(const std::u16string& aIndexName) {
  // Before ForceCache there is no table to hold an index, so the request is ignored, unlike
  // SetRange and GetSegments, which assert that the cache exists.
  if (fCache != nullptr) fCache->SetIndex(aIndexName);
}

void TzdSqlDicTable::ClearRange() {
  if (fCache != nullptr) fCache->ClearRange();
}

void TzdSqlDicTable::SetRange(const TzdSqlVariantArray& aStartValues, const TzdSqlVariantArray& aEndValues,
                              int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                              int32_t aPartialLength) {
  // The evaluator makes the cache before it asks for ranges.
  zdAssert(fCache != nullptr, kUnit);
  fCache->SetRange(aStartValues, aEndValues, aLowCount, aHighCount, aIncludeLowLimit, aIncludeHighLimit,
                   aPartialLength);
}

int32_t TzdSqlDicTable::GetSegments() {
  zdAssert(fCache != nullptr, kUnit);
  return fCache->GetSegments();
}

void TzdSqlDicTable::SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler> aRequestCloseHandler) {
  if (fCache != nullptr) fCache->SetCloseNotification(aRequestCloseHandler);
}

int32_t TzdSqlDicTable::DicIndexCount() { return fCache != nullptr ? fCache->IndexCount() : 0; }

// ---------------------------------------------------------------------------
// The cache

void TzdSqlDicTable::ForceCache() {
  // Making the cache only adopts the empty result table; no row is computed yet. fCached stays
  // false, so reads continue through the walk until FillCache has run.
  if (fCache != nullptr || !fCanCache) return;
  // The columns' own result table: same names by position, types and
  // sizes, no index, still empty.
  fCache = fShape;
  SetIsTemp(true);
}

void TzdSqlDicTable::FillCache() {
  if (fCache == nullptr || fCached) return;
  TzdSqlRecordCopier copier(true, false);
  // Pairs source and target columns by position, as the result table's own field names are only
  // "C0", "C1" and so on.
  for (int32_t i = 0; i < FieldCount(); ++i) copier.Add(FieldNC(i), fCache->FieldNC(i));
  TzdSqlDatabaseProxy* database = GetDatabase();
  database->StartTransaction(std::vector<TzdSqlTableProxy*>{nullptr}, false, true, false, false);
  try {
    // First and Next still take the class's walk here because fCached is false; each row is
    // computed by the source columns and written as one cache record.
    for (bool row = First(); row; row = Next()) {
      fCache->Insert();
      copier.Execute();
      fCache->Post(false);
    }
    database->Commit();
  } catch (...) {
    database->AbortTransaction();
    throw;
  }
  // Set only after the commit. If a row fails, the transaction is aborted, the exception passes on
  // and the flag stays false, so later reads go on computing rows instead of using a partial
  // cache.
  fCached = true;
}

// ---------------------------------------------------------------------------
// The walked tables

int32_t TzdSqlDicTable::GetTableIndex() const {
  if (dtTableIndex >= 0 && dtTableIndex < dtTableList.Count()) {
    const void* position = dtTableList.GetObject(dtTableIndex);
    if (position != nullptr) return int32_t(reinterpret_cast<intptr_t>(position));
  }
  return dtTableIndex;
}

std::u16string TzdSqlDicTable::CurrentTableName() const {
  if (dtTableIndex < 0 || dtTableIndex >= dtTableList.Count()) return std::u16string();
  return dtTableList.Get(dtTableIndex);
}

TzdDataDictionary* TzdSqlDicTable::GetCurrentDictionary() {
  // The dictionary is kept while the walk stays on one table, so reading many columns of a row
  // costs one lookup. A lookup that gave none is repeated on the next call, and a position outside
  // the list gives null.
  if (dtTableIndex != dtLastTableIndex || dtDictionary == nullptr) {
    dtDictionary = dtTableIndex >= 0 && dtTableIndex < dtTableList.Count()
                       ? GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex))
                       : nullptr;
    dtLastTableIndex = dtTableIndex;
  }
  return dtDictionary;
}

std::u16string TzdSqlDicTable::DatabaseAlias() const { return GetDatabase()->GetServerDatabase()->GetAlias(); }

void TzdSqlDicTable::SetTableList() {
  // Only exactly one recorded constant without "%" narrows the list. With none, or with
  // conflicting ones such as TABLE_NAME = 'A' AND TABLE_NAME = 'B', which count 2, the full list
  // is walked.
  if (dtTableFilterCount != 1 || dtTableFilter.find(u'%') != std::u16string::npos) {
    dtTableList.Assign(dtFullTableList);
    return;
  }
  dtTableList.Clear();
  const int position = dtFullTableList.IndexOf(dtTableFilter);
  // A name that is not in the full list leaves the walked list empty, so the walk has no table to
  // visit.
  if (position >= 0) dtTableList.AddObject(dtTableFilter, reinterpret_cast<void*>(intptr_t(position)));
}

// ---------------------------------------------------------------------------
// The limit

bool TzdSqlDicTable::IsOwnColumn(TzdSqlFieldRef* aRef) {
  // A bound reference is decided by its field's owner alone. An unbound one must carry this
  // catalog's name or alias; without a qualifier it could belong to another table of the query, so
  // it is not accepted.
  if (TzdSqlFieldProxy* bound = aRef->GetBoundField()) return bound->GetOwnerTable() == this;
  const std::u16string qualifier = aRef->GetTableNameStr();
  if (qualifier.empty()) return false;
  return TzdStringList::CompareOrdinalIgnoreCase(qualifier, GetName()) == 0 ||
         (!GetAlias().empty() && TzdStringList::CompareOrdinalIgnoreCase(qualifier, GetAlias()) == 0);
}

// Records a limit only for an equality, not negated, between a constant and this catalog's
// TABLE_NAME. Any other factor returns without effect, which merely leaves more tables to walk.
void TzdSqlDicTable::LimitByFactor(TzdSqlCondFactor* aFactor) {
  auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(aFactor->GetCondPrimary());
  if (aFactor->GetUnaryNot() || comparison == nullptr || comparison->GetRelOp() != roEQ) return;
  TzdSqlSimpleExpression* constant = nullptr;
  TzdSqlSimpleExpression* column = nullptr;
  TzdSqlSimpleExpression* first = comparison->GetSimpleExp1();
  TzdSqlSimpleExpression* second = comparison->GetSimpleExp2();
  // The constant may stand on either side. If both sides are constant, the second test wins and
  // the first expression is examined as the column.
  if (first != nullptr && first->HasStaticValue(nullptr)) {
    constant = first;
    column = second;
  }
  if (second != nullptr && second->HasStaticValue(nullptr)) {
    constant = second;
    column = first;
  }
  if (constant == nullptr) return;
  TzdSqlFieldRef* ref = LeadingColumn(column);
  if (ref == nullptr) return;
  // A function (bound or not yet): only UPPER and LOWER of a column count.
  if (ref->GetFunctionRef() != nullptr || ref->GetArgCount() > 0) {
    const std::u16string function = Upper(ref->GetFieldNameStr());
    // UPPER and LOWER change only the case, which the comparison of filters below ignores as well;
    // another function could turn a different table's name into the constant, so no limit could be
    // derived from it.
    if ((function != u"UPPER" && function != u"LOWER") || ref->GetArgCount() < 1) return;
    ref = LeadingColumn(dynamic_cast<TzdSqlSimpleExpression*>(ref->GetArg(0)));
    if (ref == nullptr || ref->GetFunctionRef() != nullptr || ref->GetArgCount() > 0) return;
  }
  if (Upper(ref->GetFieldNameStr()) != u"TABLE_NAME" || !IsOwnColumn(ref)) return;
  TzdVariant value;
  constant->GetValue(nullptr, value);
  const std::u16string text = zdSqlValueToText(value);
  // Repeating the same constant in another case, such as 'orders' and 'ORDERS', counts once. An
  // empty constant equals the initial empty filter and records nothing.
  if (Upper(text) != Upper(dtTableFilter)) {
    dtTableFilter = text;
    ++dtTableFilterCount;
  }
}

// Only records the constant; SetTableList applies it when Iterate runs. A node that is not a
// SELECT, or a SELECT without a WHERE, leaves the catalog unlimited.
void TzdSqlDicTable::TryToLimit(TzdSqlNode* aSQLSelect) {
  auto* select = dynamic_cast<TzdSqlSELECT*>(aSQLSelect);
  if (select == nullptr) return;
  TzdSqlCondExp* where = select->GetCondExpWhere();
  // With several terms joined by OR, a row of another table could satisfy a different term, so a
  // limit taken from one of them would lose rows. Within a single term all factors must hold, so
  // each may limit.
  if (where == nullptr || where->GetCondTermCount() != 1) return;
  TzdSqlCondTerm* term = where->GetCondTerm(0);
  for (int32_t i = 0; i < term->GetCondFactorCount(); ++i) LimitByFactor(term->GetCondFactor(i));
}
