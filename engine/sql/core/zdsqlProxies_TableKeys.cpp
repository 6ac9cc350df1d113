// The table proxy's foreign keys: the detail side (a reference that
// requires its target, and an index over the referring columns), the
// master side (a reference back to the detail's index with the update and
// delete actions) and their removal. Both sides live in the tables'
// "RefIntegrity" descriptors and are applied by restructures
// (zdsqlProxies_TableAlter.h).
//
// The master is changed first and the detail second; when the detail's
// change fails, the master's new reference is taken out again, so that no
// master is left pointing at an index its detail never got.
#include <memory>
#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlProxies_TableKeys";
// The generated names are recognised by this prefix plus a number and a "$", so DetailIndexName
// can find the numbers already taken.
constexpr char16_t kDetailIndexPrefix[] = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// Without a colon, find gives npos and the whole name comes back; "Orders:Lines" gives "Orders".
std::u16string RootPart(const std::u16string& aName) { return aName.substr(0, aName.find(u':')); }

// A reference of aRefInt to the table aTarget as seen from aOwnName: the
// table itself, a table of the same definition (the names agree up to the
// first ":" of one of them), or a table by name.
TzdReferenceDescriptor* AddReferenceTo(TzdRefIntegrityDescriptor* aRefInt, const std::u16string& aOwnName,
                                       const std::u16string& aTarget) {
  // A self-reference stores no table name: the clone cursor stands for the table that holds the
  // descriptor, so nothing more is set on it.
  if (zdSqlSameName(aTarget, aOwnName))
    return aRefInt->AddReference(nullptr, &TzdCloneTargetCursorDescriptor::ClassInfo());
  const bool nested = aTarget.find(u':') != std::u16string::npos || aOwnName.find(u':') != std::u16string::npos;
  // With own name "Orders", the target "Orders:Lines" shares the root "Orders" and gets a relative
  // cursor, while "Items" falls through to the cursor by table name. The full target name is
  // stored, not just its root.
  if (nested && zdSqlSameName(RootPart(aTarget), RootPart(aOwnName))) {
    TzdReferenceDescriptor* reference =
        aRefInt->AddReference(nullptr, &TzdRelativeTargetCursorDescriptor::ClassInfo());
    static_cast<TzdRelativeTargetCursorDescriptor*>(reference->GetTargetCursor())->SetTableName(aTarget);
    return reference;
  }
  TzdReferenceDescriptor* reference = aRefInt->AddReference(nullptr, &TzdTableTargetCursorDescriptor::ClassInfo());
  static_cast<TzdTableTargetCursorDescriptor*>(reference->GetTargetCursor())->SetTableName(aTarget);
  return reference;
}

// The order of calls matters: the n-th source added belongs to the n-th column of the target
// index, and SourcesMatchKey later compares by that position. The cast relies on AddSource without
// arguments creating a field source.
void AddSource(TzdReferenceDescriptor* aReference, int32_t aField) {
  auto* source = static_cast<TzdFieldSourceDescriptor*>(aReference->AddSource());
  source->SetFieldNumber(aField);
  source->SetSkipOnNull(true);
}

void AddAction(TzdReferenceDescriptor* aReference, const TzdDictionaryItemClassInfo& aClass) {
  aReference->AddAction(&aClass)->SetSkipOnNull(true);
}

// Set default is the fall-through result: raSetDefault leaves the switch and reaches the last
// return, as would a value outside the enumeration.
const TzdDictionaryItemClassInfo& UpdateActionClass(TzdSqlReferenceAction aAction) {
  switch (aAction) {
    case raCascade:
      return TzdCascadeModifyActionDescriptor::ClassInfo();
    case raRestrict:
      return TzdBlockModifyActionDescriptor::ClassInfo();
    case raSetNull:
      return TzdClearModifyActionDescriptor::ClassInfo();
    case raSetDefault:
      break;
  }
  return TzdSetDefaultModifyActionDescriptor::ClassInfo();
}

// The delete counterpart of UpdateActionClass, with the same fall-through to set default. The two
// must be kept in step when an action is added.
const TzdDictionaryItemClassInfo& DeleteActionClass(TzdSqlReferenceAction aAction) {
  switch (aAction) {
    case raCascade:
      return TzdCascadeDeleteActionDescriptor::ClassInfo();
    case raRestrict:
      return TzdBlockDeleteActionDescriptor::ClassInfo();
    case raSetNull:
      return TzdClearDeleteActionDescriptor::ClassInfo();
    case raSetDefault:
      break;
  }
  return TzdSetDefaultDeleteActionDescriptor::ClassInfo();
}

// "$SQL$FOREIGNKEY$DETAIL$INDEX#" + the first number no index of the
// table carries + "$" + the master's name.
std::u16string DetailIndexName(const TzdMainIndicesDescriptor* aIndices, const std::u16string& aMaster) {
  for (int32_t n = 0;; ++n) {
    // The closing "$" belongs to the compared part, so that number 1 is not mistaken for 10: "#1$"
    // is no prefix of "#10$". With 0 and 1 taken, the result is number 2 followed by "$" and the
    // master's name.
    const std::u16string numbered = kDetailIndexPrefix + zdIntToStr(n) + u"$";
    bool used = false;
    // A table without an indices descriptor skips this loop and gets number 0 at once.
    for (int32_t i = 0; aIndices != nullptr && i < aIndices->GetIndexCount() && !used; ++i) {
      const std::u16string& name = aIndices->GetIndexDescriptor(i)->GetName();
      // The master's name is left out of the comparison, so a number is used once per table,
      // whichever master it was made for. The length test comes first because a shorter name
      // cannot carry the prefix.
      used = name.size() >= numbered.size() && zdSqlSameName(name.substr(0, numbered.size()), numbered);
    }
    if (!used) return numbered + aMaster;
  }
}

// The detail index over the constraint's columns; its constraint name must
// be free in the table.
void AddDetailIndex(TzdDataDictionary& aDictionary, const std::u16string& aIndexName,
                    const TzdSqlForeignKeyConstraint& aConstraint) {
  // An unnamed constraint takes the index name, which DetailIndexName has made distinct from the
  // other indexes; it still has to pass the check against the table's constraint names.
  const std::u16string constraintName = aConstraint.Name.empty() ? aIndexName : aConstraint.Name;
  if (aDictionary.GetConstraintByName(constraintName) != nullptr)
    throw EzdInternalSQLException(u"Duplicate constraint name:%s", {constraintName});
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  TzdIndexDescriptor* index =
      aDictionary.EnsureIndicesDescriptor()->AddIndex(aIndexName, 0, idAll, u"SQL generated key");
  // The columns are added one by one below, which needs a composite key; the assertion stops here
  // if the new index came with another kind of key.
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  zdAssert(key != nullptr, kUnit);
  for (int32_t i = 0; i < aConstraint.ColumnCount(); ++i) {
    const int32_t column = aConstraint.GetColumn(i);
    TzdFieldDescriptor* field = fields->GetFieldDescriptor(column);
    // The index is already in the dictionary when this throws, so the caller must drop the
    // dictionary instead of applying it. AddForeignKeyConstraint does so, as it works on a copy.
    if (zdIsBlobType(field->GetFieldType()))
      throw EzdSqlTableProxyException(
          u"Columns of large object type are not allowed in contexts where ordering is required: %s.",
          {field->GetName()});
    TzdKeyFieldDescriptor* keyField = key->Add(column);
    keyField->SetAscend(true);
    keyField->SetNullBehaviour(nbTop);
  }
  index->SetConstraintName(constraintName);
}

}  // namespace

// Edits the given dictionary and leaves the restructure to the caller. Constraint columns 3 and 5
// become reference sources 3, 5 and index key fields 3, 5, in that order. The reference points at
// the master's index, while aIndexName names the new index in this table. An exception can leave
// the dictionary half edited.
void zdSqlAddDetailSide(TzdDataDictionary& aDictionary, const std::u16string& aOwnName,
                        const TzdSqlForeignKeyConstraint& aConstraint, const std::u16string& aIndexName) {
  TzdReferenceDescriptor* reference =
      AddReferenceTo(zdEnsureRefIntegrityDescriptor(&aDictionary), aOwnName, aConstraint.TableName);
  reference->SetTargetIndex(aConstraint.IndexName);
  for (int32_t i = 0; i < aConstraint.ColumnCount(); ++i) AddSource(reference, aConstraint.GetColumn(i));
  AddAction(reference, TzdTargetRequiredActionDescriptor::ClassInfo());
  AddDetailIndex(aDictionary, aIndexName, aConstraint);
}

// Without a column list in the constraint, the detail's own column names stand in and aNamesMaster
// becomes false. That flag tells zdSqlAddMasterSide that the names are a guess: it may replace
// them with the columns of a master key, which it never does with names the constraint gave.
std::vector<std::u16string> zdSqlMasterColumnList(const TzdDataDictionary& aDetail,
                                                  const TzdSqlForeignKeyConstraint& aConstraint, bool& aNamesMaster) {
  std::vector<std::u16string> columns = aConstraint.GetForeignColumns();
  aNamesMaster = !columns.empty();
  if (!aNamesMaster) {
    for (int32_t i = 0; i < aConstraint.ColumnCount(); ++i)
      columns.push_back(aDetail.GetFieldsDescriptor()->GetFieldDescriptor(aConstraint.GetColumn(i))->GetName());
  }
  return columns;
}

// ---------------------------------------------------------------------------
// The detail side

void TzdSqlTableProxy::AddForeignKeyConstraint(const TzdSqlForeignKeyConstraint& aConstraint,
                                               TzdSqlTableProxy* aMasterTable) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  // The name is chosen before the index is added, and the same string then goes to both sides: the
  // detail's index carries it and the master's reference targets it.
  const std::u16string indexName = DetailIndexName(copy->GetIndicesDescriptor(), aConstraint.TableName);
  zdSqlAddDetailSide(*copy, FName, aConstraint, indexName);
  bool namesMaster = false;
  const TzdSqlStringArray masterColumns = zdSqlMasterColumnList(*copy, aConstraint, namesMaster);
  if (zdSqlSameName(aConstraint.TableName, FName)) {
    // A reference to this very table: both sides in one change.
    TzdSqlTableProxy* master = aMasterTable != nullptr ? aMasterTable : this;
    // AddMasterConstraint2 edits the copy that already holds the detail side and does not
    // restructure. The master object supplies its name and its indexes for the key search; the
    // single restructure below then applies both references and the index together.
    master->AddMasterConstraint2(FName, indexName, masterColumns, namesMaster, aConstraint.UpdateAction,
                                 aConstraint.DeleteAction, copy.get());
    const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
    if (code != 0) throw EzdSqlTableProxyException(code);
    return;
  }
  // Each call opens the master anew for exclusive writing, and a null result becomes an exception,
  // so callers can use the pointer directly.
  auto openMaster = [&] {
    TTablePtr master(FDataBase->TableByName(nullptr, u"", aConstraint.TableName, u"", somWriteExclusive, false, u""));
    if (!master) throw EzdInternalSQLException(u"Table \"%s\" could not be opened", {aConstraint.TableName});
    return master;
  };
  // The temporary pointer is released at the end of this statement, so this handle on the master
  // is gone before the detail is restructured. If the call throws, the detail has not been touched
  // and there is nothing to undo.
  openMaster()->AddMasterConstraint(FName, indexName, masterColumns, namesMaster, aConstraint.UpdateAction,
                                    aConstraint.DeleteAction);
  const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
  if (code == 0) return;
  // The detail never got its index: the master's reference to it goes
  // again (its own failure gives way to the detail's).
  try {
    // The detail's name and the index name are enough to find the reference just added, so no
    // local index is passed. The exception thrown below carries the code of the detail's
    // restructure, whether or not this removal succeeds.
    openMaster()->RemoveConstraint(FName, indexName, u"");
  } catch (const EzdBaseException&) {
  }
  throw EzdSqlTableProxyException(code);
}

// ---------------------------------------------------------------------------
// The master side

void TzdSqlTableProxy::AddMasterConstraint(const std::u16string& aDetailTableName,
                                           const std::u16string& aDetailIndexName, const TzdSqlStringArray& aFieldList,
                                           bool aListHasMasterFields, TzdSqlReferenceAction aUpdateAction,
                                           TzdSqlReferenceAction aDeleteAction) {
  // Unlike AddMasterConstraint2, this method applies its change itself: it edits a copy and
  // restructures the table with it, so an exception while editing leaves the table as it was.
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  AddMasterConstraint2(aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields, aUpdateAction,
                       aDeleteAction, copy.get());
  const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
  if (code != 0) throw EzdSqlTableProxyException(code);
}

// For callers that gather several changes in one dictionary. The fields are looked up in
// aDictionary, but the candidate keys come from this table's own indexes.
void TzdSqlTableProxy::AddMasterConstraint2(const std::u16string& aDetailTableName,
                                            const std::u16string& aDetailIndexName,
                                            const TzdSqlStringArray& aFieldList, bool aListHasMasterFields,
                                            TzdSqlReferenceAction aUpdateAction, TzdSqlReferenceAction aDeleteAction,
                                            TzdDataDictionary* aDictionary) {
  zdAssert(aDictionary != nullptr, kUnit);
  zdSqlAddMasterSide(*aDictionary, FName, AllIndexes(), aDetailTableName, aDetailIndexName, aFieldList,
                     aListHasMasterFields, aUpdateAction, aDeleteAction);
}

void zdSqlAddMasterSide(TzdDataDictionary& aDictionary, const std::u16string& aMasterName,
                        const std::vector<TzdIndexDescriptor*>& aKeys, const std::u16string& aDetailTableName,
                        const std::u16string& aDetailIndexName, const std::vector<std::u16string>& aFieldList,
                        bool aListHasMasterFields, TzdSqlReferenceAction aUpdateAction,
                        TzdSqlReferenceAction aDeleteAction) {
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  // The master columns: the list itself when it names them, else the key
  // columns of the first unique (NULLs apart) unfiltered key of that width.
  TzdSqlStringArray columns = aFieldList;
  // One name unknown to the master is enough to discard the whole list of guessed names; there is
  // no mixing of names and key columns.
  bool allColumns = true;
  for (const std::u16string& name : aFieldList) allColumns = allColumns && fields->GetFieldFromName(name) >= 0;
  if (!aListHasMasterFields && !allColumns) {
    columns.clear();
    for (TzdIndexDescriptor* index : aKeys) {
      auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
      // For a guessed list of two columns, a unique one-column key is passed over and the first
      // unique two-column key without a filter is taken. The detail's columns then pair with that
      // key's columns by position.
      if (key == nullptr || index->GetDups() != idNull || key->GetFilter() != nullptr ||
          size_t(key->GetKeyFieldCount()) != aFieldList.size())
        continue;
      for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
        const TzdFieldDescriptor* field = key->ckdGetKeyField(k)->GetField();
        // A key column without a field adds an empty name, so that the list keeps the key's width
        // and positions; the lookup below treats it like the other names.
        columns.push_back(field != nullptr ? field->GetName() : std::u16string());
      }
      break;
    }
    if (columns.empty())
      throw EzdInternalSQLException(
          u"The master table in a references clause must have a unique or primary key that matches the referenced "
          u"columns");
  }
  // The mirror image of the detail side: here the master is the own table and the detail the
  // target, so a self-reference again gets the clone cursor.
  TzdReferenceDescriptor* reference =
      AddReferenceTo(zdEnsureRefIntegrityDescriptor(&aDictionary), aMasterName, aDetailTableName);
  reference->SetTargetIndex(aDetailIndexName);
  for (const std::u16string& name : columns) {
    const int32_t field = fields->GetFieldFromName(name);
    // This catches a misspelt column the constraint named itself, since such a list skips the key
    // search above. The reference has already been added at this point, so the dictionary must not
    // be applied after the exception.
    if (field < 0) throw EzdInternalSQLException(u"Invalid master column (%s) in REFERENCES clause", {name});
    AddSource(reference, field);
  }
  // Both actions are added in each case, one for changes and one for deletions. Cascade on update
  // with restrict on delete gives a cascade-modify and a block-delete descriptor.
  AddAction(reference, UpdateActionClass(aUpdateAction));
  AddAction(reference, DeleteActionClass(aDeleteAction));
}

// ---------------------------------------------------------------------------
// Removal

namespace {

// Whether the reference's sources are field sources on aKey's fields,
// position by position.
bool SourcesMatchKey(const TzdReferenceDescriptor* aReference, const TzdCompKeyDescriptor* aKey) {
  // The loop runs over the sources, so the key may be wider: sources 3, 5 match key 3, 5, 8 but
  // not key 5, 3. The caller must make sure the key has at least as many fields as there are
  // sources. A reference without sources matches.
  for (int32_t s = 0; s < aReference->GetSourceCount(); ++s) {
    auto* source = dynamic_cast<TzdFieldSourceDescriptor*>(aReference->GetSource(s));
    if (source == nullptr || source->GetFieldNumber() != aKey->ckdGetKeyField(s)->GetFieldNumber()) return false;
  }
  return true;
}

}  // namespace

// Takes out at most one reference, the first that passes the tests below, and works for either
// side since both are stored alike. An empty aRefIndex or aLocalIndex leaves out its test. Indexes
// stay in the dictionary, including one made for the constraint.
void TzdSqlTableProxy::RemoveConstraint(const std::u16string& aRefTableName, const std::u16string& aRefIndex,
                                        const std::u16string& aLocalIndex) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdCustomDescsDescriptor* customs = copy->GetCustomDescsDescriptor();
  if (customs == nullptr || customs->GetCustomCount() == 0) throw EzdInternalSQLException(u"No RI descriptor found");
  // Stays null when no local index is given, its name is not found or its key is not composite;
  // the column comparison below is then skipped.
  const TzdCompKeyDescriptor* localKey = nullptr;
  if (!aLocalIndex.empty()) {
    const int32_t number = copy->GetIndexFromName(aLocalIndex);
    if (number >= 0) {
      const TzdIndexDescriptor* index = copy->GetIndicesDescriptor()->GetIndexDescriptor(number);
      localKey = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    }
  }
  bool removed = false;
  for (int32_t c = 0; c < customs->GetCustomCount() && !removed; ++c) {
    TzdBaseCustomDescriptor* custom = customs->GetCustomDescriptor(c);
    auto* refInt = dynamic_cast<TzdRefIntegrityDescriptor*>(custom);
    // Both the type and the name must fit, so other custom descriptors in the table are passed
    // over.
    if (refInt == nullptr || !zdSqlSameName(custom->GetName(), kzdRefIntegrityName)) continue;
    for (int32_t r = 0; r < refInt->GetReferenceCount() && !removed; ++r) {
      TzdReferenceDescriptor* reference = refInt->GetReference(r);
      std::u16string target;
      try {
        target = reference->GetTargetCursor()->ReferencedTableName();
      } catch (const EzdBaseException&) {
        continue;  // a path that leads nowhere names no table
      }
      if (!zdSqlSameName(target, aRefTableName)) continue;
      if (!aRefIndex.empty() && !zdSqlSameName(reference->GetTargetIndex(), aRefIndex)) continue;
      // The width test comes first because SourcesMatchKey reads one key field per source and
      // would otherwise run past the end of a narrower key.
      if (localKey != nullptr && localKey->GetKeyFieldCount() >= reference->GetSourceCount() &&
          !SourcesMatchKey(reference, localKey))
        continue;
      // Removal shifts the later references and may end the life of this one, so the flag stops
      // both loops before an index or the pointer is used again.
      refInt->RemoveReference(r);
      removed = true;
    }
  }
  // The edits so far are in the copy alone; this call applies them to the table, and a nonzero
  // code is turned into an exception.
  const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
  if (code != 0) throw EzdSqlTableProxyException(code);
}
