// "#CHECK_CONSTRAINTS", "#REFERENCES", "#FOREIGNKEY_CONSTRAINTS" with its
// two column variants, and "#SCHEMAS". See zdsqlCatalog.h.
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/sql/entry/zdsqlCatalog.h"

namespace {

// Turns the constraints held in the tables' data dictionaries, and the session's aliases, into
// catalog rows. The cursors over dictionaries share one scheme: FirstRow sets dtTableIndex to -1,
// NextTable moves to the next table with something to show and gathers its descriptors, NextRow
// uses up that list before it asks for another table, and ColumnValue reads the current entry. The
// column variants add a second level, a list of field names under the current reference. The
// schema catalog walks a list taken at construction. Names are cut to 128 characters here, the
// width their columns declare.
TzdVariant Text(std::u16string_view aText) { return TzdVariant::UString(std::u16string(aText.substr(0, 128))); }

// Cuts every character up to and including the blank from both ends, so tabs and line breaks go
// too. "  a > 0\r\n" has begin 2 and end 7 and gives "a > 0". In a text of blanks begin meets end,
// and the result is empty; the begin < end test also keeps end - 1 from wrapping at 0.
std::u16string Trimmed(const std::u16string& aText) {
  size_t begin = 0;
  size_t end = aText.size();
  while (begin < end && aText[begin] <= u' ') ++begin;
  while (end > begin && aText[end - 1] <= u' ') --end;
  return aText.substr(begin, end - begin);
}

// The rule of the first action of the kind (delete or modify), or NULL.
TzdVariant RuleText(TzdReferenceDescriptor* aReference, bool aDelete) {
  // Actions of the other kind are passed over: with a block-modify action first and a
  // cascade-delete action second, aDelete true returns CASCADE from the second and aDelete false
  // returns RESTRICT from the first.
  for (int32_t i = 0; i < aReference->GetActionCount(); ++i) {
    TzdBaseActionDescriptor* action = aReference->GetAction(i);
    if (aDelete) {
      if (dynamic_cast<TzdCascadeDeleteActionDescriptor*>(action)) return Text(u"CASCADE");
      if (dynamic_cast<TzdClearDeleteActionDescriptor*>(action)) return Text(u"SET NULL");
      if (dynamic_cast<TzdSetDefaultDeleteActionDescriptor*>(action)) return Text(u"SET DEFAULT");
      if (dynamic_cast<TzdBlockDeleteActionDescriptor*>(action)) return Text(u"RESTRICT");
    } else {
      if (dynamic_cast<TzdCascadeModifyActionDescriptor*>(action)) return Text(u"CASCADE");
      if (dynamic_cast<TzdClearModifyActionDescriptor*>(action)) return Text(u"SET NULL");
      if (dynamic_cast<TzdSetDefaultModifyActionDescriptor*>(action)) return Text(u"SET DEFAULT");
      if (dynamic_cast<TzdBlockModifyActionDescriptor*>(action)) return Text(u"RESTRICT");
    }
  }
  // No action of the wanted kind. HasRule reads this NULL as "no rule", so a default text here
  // would make every reference count as a foreign key.
  return TzdVariant::Null();
}

// One rule is enough: a reference with a delete action and no modify action is listed, and its
// update rule column is NULL.
bool HasRule(TzdReferenceDescriptor* aReference) {
  return !RuleText(aReference, true).IsNull() || !RuleText(aReference, false).IsNull();
}

// The constraint name of an index, else its name.
TzdVariant KeyName(TzdIndexDescriptor* aIndex) {
  // Lets ColumnValue pass on the result of TargetIndex or MatchingIndex unchecked; a missing index
  // becomes a NULL name.
  if (aIndex == nullptr) return TzdVariant::Null();
  return Text(aIndex->GetConstraintName().empty() ? aIndex->GetName() : aIndex->GetConstraintName());
}

// The first unique composite index of aDictionary whose key fields are the
// reference's field sources, position by position.
TzdIndexDescriptor* MatchingIndex(TzdDataDictionary* aDictionary, TzdReferenceDescriptor* aReference) {
  if (aDictionary == nullptr || aDictionary->GetIndicesDescriptor() == nullptr) return nullptr;
  TzdMainIndicesDescriptor* indices = aDictionary->GetIndicesDescriptor();
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    // The count is compared before the fields, so the loop below can use one position k for both
    // the key and the reference without running past either.
    if (index->GetDups() == idAll || key == nullptr || key->GetKeyFieldCount() != aReference->GetSourceCount())
      continue;
    bool match = true;
    // Order matters: for sources on fields 2 and 5, a key on (2, 5) matches and a key on (5, 2)
    // does not. The loop stops at the first difference.
    for (int32_t k = 0; match && k < key->GetKeyFieldCount(); ++k) {
      auto* source = dynamic_cast<TzdFieldSourceDescriptor*>(aReference->GetSource(k));
      // A source that is not a plain field cannot equal a key field, so it rules the index out.
      match = source != nullptr && source->GetFieldNumber() == key->ckdGetKeyField(k)->GetFieldNumber();
    }
    if (match) return index;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// "#CHECK_CONSTRAINTS"

void TzdSqlDicTableChecks::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableChecks>;
  AddColumn<C>(0, zdtWideString, 128, u"CHECK_CONSTRAINT_NAME");
  AddColumn<C>(1, zdtWideString, 128, u"CHECK_CONSTRAINT_TABLE_NAME");
  AddColumn<C>(2, zdtBlobWideMemo, 0, u"CHECK_CONSTRAINT_CHECK_CLAUSE");
  AddColumn<C>(3, zdtWideString, 128, u"CHECK_CONSTRAINT_DATABASEALIAS");
}

// Moves to the next table that has a check and collects its checks, passing over tables without a
// dictionary or validations. Returns false when the tables run out; the list is then empty and
// ColumnValue answers NULL.
bool TzdSqlDicTableChecks::NextTable() {
  // Dropped before the dictionary changes: the entries point to descriptors of the table being
  // left.
  CheckList.clear();
  CheckIndex = 0;
  while (CheckList.empty() && dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex));
    TzdFieldsValidationsDescriptor* validations =
        dtDictionary != nullptr ? dtDictionary->GetFieldsDescriptor()->GetValidations() : nullptr;
    // The list is still empty here, so the loop condition sends the search on to the next table.
    if (validations == nullptr) continue;
    for (int32_t i = 0; i < validations->GetValidationCount(); ++i)
      if (auto* check = dynamic_cast<TzdSqlCheckValidationDescriptor*>(validations->GetValidationDescriptor(i)))
        CheckList.push_back(check);
  }
  return !CheckList.empty();
}

// NextTable raises the index before it reads, so -1 makes it start with table 0. With no tables
// the test is -1 < -1, and the catalog has no rows.
bool TzdSqlDicTableChecks::FirstRow() {
  dtTableIndex = -1;
  return NextTable();
}

bool TzdSqlDicTableChecks::NextRow() {
  // The size is made signed before 1 is taken off; an empty list gives -1 here instead of a huge
  // unsigned number.
  if (CheckIndex < int32_t(CheckList.size()) - 1) {
    ++CheckIndex;
    return true;
  }
  return NextTable();
}

TzdVariant TzdSqlDicTableChecks::ColumnValue(int32_t aColumn) {
  if (CheckIndex >= int32_t(CheckList.size())) return TzdVariant::Null();
  TzdSqlCheckValidationDescriptor* check = CheckList[size_t(CheckIndex)];
  switch (aColumn) {
    case 0:
      return Text(check->GetName());
    case 1:
      return Text(CurrentTableName());
    case 2:
      // Not cut to 128 like the names: the clause goes to a memo column.
      return TzdVariant::UString(Trimmed(check->GetConstraint()));
    default:
      return Text(DatabaseAlias());
  }
}

// ---------------------------------------------------------------------------
// "#REFERENCES"

void TzdSqlDicTableReferences::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableReferences>;
  AddColumn<C>(0, zdtWideString, 128, u"REFERENCING_TABLE");
  AddColumn<C>(1, zdtInt32, 4, u"REFERENCE_COUNT");
  AddColumn<C>(2, zdtWideString, 128, u"TABLE_SCHEMA");
}

// Works like the check catalog's NextTable, but collects the referential integrity descriptors
// among the table's custom descriptors. The rows are thus per descriptor, not per reference.
bool TzdSqlDicTableReferences::NextTable() {
  RefList.clear();
  RefIndex = 0;
  while (RefList.empty() && dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex));
    TzdCustomDescsDescriptor* customs = dtDictionary != nullptr ? dtDictionary->GetCustomDescsDescriptor() : nullptr;
    if (customs == nullptr) continue;
    for (int32_t i = 0; i < customs->GetCustomCount(); ++i)
      if (dynamic_cast<TzdRefIntegrityDescriptor*>(customs->GetCustomDescriptor(i)) != nullptr)
        RefList.push_back(customs->GetCustomDescriptor(i));
  }
  return !RefList.empty();
}

bool TzdSqlDicTableReferences::FirstRow() {
  dtTableIndex = -1;
  return NextTable();
}

bool TzdSqlDicTableReferences::NextRow() {
  if (RefIndex < int32_t(RefList.size()) - 1) {
    ++RefIndex;
    return true;
  }
  return NextTable();
}

TzdVariant TzdSqlDicTableReferences::ColumnValue(int32_t aColumn) {
  // True before a first table is found and after NextTable has run out, when RefList is empty.
  if (RefIndex >= int32_t(RefList.size())) return TzdVariant::Null();
  switch (aColumn) {
    case 0:
      return Text(CurrentTableName());
    case 1:
      // The static cast holds because NextTable lets in only entries that passed the dynamic cast
      // to this type. A descriptor without references still has its row, with the count 0.
      return TzdVariant::Integer(static_cast<TzdRefIntegrityDescriptor*>(RefList[size_t(RefIndex)])->GetReferenceCount());
    default:
      return Text(DatabaseAlias());
  }
}

// ---------------------------------------------------------------------------
// "#FOREIGNKEY_CONSTRAINTS"

void TzdSqlDicTableForeignKeys::DefineKeyColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableForeignKeys>;
  // Column 1 is added before column 0. The numbers are the cases of ColumnValue, not positions, so
  // a change of order here must leave them as they are.
  AddColumn<C>(1, zdtWideString, 128, u"FK_CONSTRAINT_TABLE_NAME");
  AddColumn<C>(0, zdtWideString, 128, u"FK_CONSTRAINT_NAME");
}

void TzdSqlDicTableForeignKeys::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableForeignKeys>;
  DefineKeyColumns();
  AddColumn<C>(2, zdtWideString, 128, u"FK_CONSTRAINT_REFERENCES_TABLE_NAME");
  AddColumn<C>(3, zdtWideString, 128, u"FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME");
  AddColumn<C>(4, zdtWideString, 128, u"FK_CONSTRAINT_UPDATE_RULE");
  AddColumn<C>(5, zdtWideString, 128, u"FK_CONSTRAINT_DELETE_RULE");
}

// Collects the references of the next table that has some with a rule. A table whose references
// all lack delete and modify actions is passed over like one with no referential integrity at all.
bool TzdSqlDicTableForeignKeys::NextTable() {
  FKList.clear();
  FKIndex = 0;
  while (FKList.empty() && dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex));
    TzdRefIntegrityDescriptor* refInt = dtDictionary != nullptr ? zdFindRefIntegrityDescriptor(dtDictionary) : nullptr;
    if (refInt == nullptr) continue;
    for (int32_t i = 0; i < refInt->GetReferenceCount(); ++i)
      if (HasRule(refInt->GetReference(i))) FKList.push_back(refInt->GetReference(i));
  }
  return !FKList.empty();
}

bool TzdSqlDicTableForeignKeys::FirstRow() {
  dtTableIndex = -1;
  return NextTable();
}

bool TzdSqlDicTableForeignKeys::NextRow() {
  if (FKIndex < int32_t(FKList.size()) - 1) {
    ++FKIndex;
    return true;
  }
  return NextTable();
}

// Finds the index on the other table that the reference names. The reference is stored with the
// referenced table, and its target cursor names the referencing one, so the index must be looked
// up in that second table's dictionary, not in dtDictionary. NULL when there is no target cursor,
// dictionary or index section.
TzdIndexDescriptor* TzdSqlDicTableForeignKeys::TargetIndex() {
  TzdReferenceDescriptor* reference = CurrentReference();
  TzdBaseTargetCursorDescriptor* target = reference->GetTargetCursor();
  if (target == nullptr) return nullptr;
  TzdDataDictionary* dictionary = GetDatabase()->GetDictionary(target->ReferencedTableName());
  if (dictionary == nullptr || dictionary->GetIndicesDescriptor() == nullptr) return nullptr;
  return dictionary->GetIndicesDescriptor()->GetDescriptorFromName(reference->GetTargetIndex());
}

TzdVariant TzdSqlDicTableForeignKeys::ColumnValue(int32_t aColumn) {
  // Must come before CurrentReference, which needs an entry at FKIndex.
  if (FKIndex >= int32_t(FKList.size())) return TzdVariant::Null();
  TzdReferenceDescriptor* reference = CurrentReference();
  switch (aColumn) {
    case 0:
      // The constraint is named after the index on the referencing table, found through the target
      // cursor.
      return KeyName(TargetIndex());
    case 1:
      return reference->GetTargetCursor() != nullptr ? Text(reference->GetTargetCursor()->ReferencedTableName())
                                                      : TzdVariant::Null();
    case 2:
      // The table being walked is the referenced side, since its dictionary holds the reference.
      // Columns 1 and 2 would swap their meaning if this were taken for the referencing table.
      return Text(CurrentTableName());
    case 3:
      // The referenced constraint is not named by the reference; it is found as the unique index
      // of this table that covers the same fields in the same order. NULL if there is none.
      return KeyName(MatchingIndex(dtDictionary, reference));
    case 4:
      return RuleText(reference, false);
    default:
      return RuleText(reference, true);
  }
}

// ---------------------------------------------------------------------------
// The column variants

void TzdSqlDicTableForeignKeysColumns::DefineColumns() {
  // Shares the two key columns with the plain catalog, then adds two of another column class. That
  // class has its own numbers 0 and 1, which belong to ColumnsValue and do not clash with those of
  // ColumnValue.
  DefineKeyColumns();
  const std::u16string prefix = ColumnPrefix();
  AddColumn<TzdSqlDicFieldForeignKeyColumns>(0, zdtInt32, 0, prefix + u"_INDEX");
  AddColumn<TzdSqlDicFieldForeignKeyColumns>(1, zdtWideString, 128, prefix + u"_NAME");
}

// Fills the column list for the current reference and moves on while that list is empty, so no row
// is shown for a reference without columns. Needs the base cursor to stand on a reference. Returns
// false once the references run out.
bool TzdSqlDicTableForeignKeysColumns::SettleOnColumns() {
  for (;;) {
    // Clearing first makes the call repeatable: run twice on one reference, it gives the same list
    // and not a doubled one.
    Columns.Clear();
    ColumnIndex = 0;
    FillColumns();
    if (Columns.Count() > 0) return true;
    if (!TzdSqlDicTableForeignKeys::NextRow()) return false;
  }
}

// The base call leaves the cursor on the table's first reference, which is what SettleOnColumns
// needs to start from.
bool TzdSqlDicTableForeignKeysColumns::NextTable() {
  if (!TzdSqlDicTableForeignKeys::NextTable()) return false;
  return SettleOnColumns();
}

// The inner level goes first. A reference with two columns gives rows 0 and 1; the call after row
// 1 asks the base for the next reference and starts its columns at 0.
bool TzdSqlDicTableForeignKeysColumns::NextRow() {
  if (ColumnIndex < Columns.Count() - 1) {
    ++ColumnIndex;
    return true;
  }
  if (!TzdSqlDicTableForeignKeys::NextRow()) return false;
  return SettleOnColumns();
}

TzdVariant TzdSqlDicTableForeignKeysColumns::ColumnsValue(int32_t aColumn) {
  if (ColumnIndex >= Columns.Count()) return TzdVariant::Null();
  // Counts from 0 within one reference, so the numbers start again with the next one.
  if (aColumn == 0) return TzdVariant::Integer(ColumnIndex);
  return Text(Columns.Get(ColumnIndex));
}

// The referencing columns are the key fields of the index on the other table.
void TzdSqlDicTableForeignKeysReferencingColumns::FillColumns() {
  TzdIndexDescriptor* index = TargetIndex();
  auto* key = index != nullptr ? dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor()) : nullptr;
  // No index, or a key that is not composite: the list stays empty and SettleOnColumns passes over
  // the reference.
  if (key == nullptr) return;
  for (int32_t i = 0; i < key->GetKeyFieldCount(); ++i) {
    TzdFieldDescriptor* field = key->ckdGetKeyField(i)->GetField();
    // A key part without a field still adds an empty name, so the later parts keep their index.
    Columns.Add(field != nullptr ? field->GetName() : std::u16string());
  }
}

// The referenced columns are the reference's own sources, in their order. They line up by position
// with the key parts that MatchingIndex compares.
void TzdSqlDicTableForeignKeysReferencedColumns::FillColumns() {
  TzdReferenceDescriptor* reference = CurrentReference();
  for (int32_t i = 0; i < reference->GetSourceCount(); ++i) {
    auto* source = dynamic_cast<TzdFieldSourceDescriptor*>(reference->GetSource(i));
    TzdFieldDescriptor* field = source != nullptr ? source->GetField() : nullptr;
    // A source that is not a field, or has none, holds its place with an empty name.
    Columns.Add(field != nullptr ? field->GetName() : std::u16string());
  }
}

// ---------------------------------------------------------------------------
// "#SCHEMAS"

void TzdSqlDicTableSchemas::AfterConstruction() {
  TzdSqlDicTable::AfterConstruction();
  // A snapshot: aliases added during the statement are not seen; a failure
  // leaves the list empty.
  if (TzdAbstractSession* session = GetDatabase()->GetServerDatabase()->GetSession()) {
    if (session->AliasGetList(Aliases) != 0) Aliases.clear();
  }
}

void TzdSqlDicTableSchemas::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableSchemas>;
  AddColumn<C>(0, zdtWideString, 128, u"SCHEMA_NAME");
  AddColumn<C>(1, zdtWideString, 260, u"SCHEMA_PATH");
}

bool TzdSqlDicTableSchemas::FirstRow() {
  RecIX = 0;
  return !Aliases.empty();
}

bool TzdSqlDicTableSchemas::NextRow() {
  if (RecIX >= int32_t(Aliases.size()) - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableSchemas::ColumnValue(int32_t aColumn) {
  if (RecIX >= int32_t(Aliases.size())) return TzdVariant::Null();
  const TzdAliasDescriptor& alias = Aliases[size_t(RecIX)];
  if (aColumn == 0) return Text(alias.adAlias);
  // The cut is the width that DefineColumns gives the path column; a shorter path is kept whole.
  return TzdVariant::UString(alias.adPath.substr(0, 260));
}
