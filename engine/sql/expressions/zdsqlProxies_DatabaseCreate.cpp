// CREATE TABLE through the database proxy: the dictionary is built from
// the statement's definitions in a fixed order of steps (name, scope,
// storage, locale, fields and defaults, indexes, foreign keys, CHECK
// constraints), then handed to the server or kept as a private temporary
// table. A CHECK text must prepare as one stand-alone condition
// (zdSqlPrepareCondition) before it is stored. What the proxy keeps true is stated at the head of
// zdsqlProxies.h.
//
// Generated names: "$SQL$PRIMARYKEY$INDEX#n", "$SQL$UNIQUE$INDEX#n" and
// "$SQL$INDEX#n", each kind counted from 0; an unnamed CHECK is
// "$SQL$DEFAULTCHECK" + its position in the list (from 0); the detail
// index of foreign key i is "$SQL$FOREIGNKEY$DETAIL$INDEX#i$<master>".
//
// Foreign keys: the new table is built first, with its own side of every
// key, and the masters get their side after, since a master's reference
// must find its detail table and index. A refused master side takes the
// references already added out again and drops the new table, so that a
// failed CREATE leaves no table and no master pointing at one. A key to
// the table being created puts both sides into the new dictionary, so
// that such a table is built whole in one step. A temporary table gets
// only its own side.
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"

namespace {

constexpr uint32_t kInvalidTableName = 10039;
constexpr int32_t kNeutralLocale = 0;
constexpr int32_t kSystemDefaultLocale = 2048;

using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

void AddDefault(TzdFieldDescriptor* aField, const TzdSqlFieldDefProxyRec& aDef) {
  switch (aDef.fdDefaultType) {
    case dtNull:
      return;
    case dtLiteral: {
      if (aDef.fdDefaultValue.IsEmpty() || aDef.fdDefaultValue.IsNull()) return;
      zdSqlSetConstDefault(aField, aDef.fdDefaultValue);
      return;
    }
    case dtEmpty:
      aField->AddDefaultValue(&TzdEmptyDefaultValueDescriptor::ClassInfo());
      return;
    case dtDate:
    case dtTime:
    case dtDateTime:
      aField->AddDefaultValue(&TzdCurrentDateTimeDefaultValueDescriptor::ClassInfo());
      return;
    case dtNewGuid:
      aField->AddDefaultValue(&TzdAutoGuidDefaultValueDescriptor::ClassInfo());
      return;
    case dtCurrentUser:
      aField->AddDefaultValue(&TzdCurrentUserDefaultValueDescriptor::ClassInfo());
      return;
  }
}

// Adds the key field aField (descending when aDescending, NULLs first);
// a large-object column cannot be ordered.
void AddKeyField(TzdCompKeyDescriptor* aKey, TzdFieldsDescriptor* aFields, int32_t aField, bool aDescending) {
  TzdFieldDescriptor* field = aFields->GetFieldDescriptor(aField);
  if (zdIsBlobType(field->GetFieldType()))
    throw EzdSqlTableProxyException(
        u"Columns of large object type are not allowed in contexts where ordering is required: %s.",
        {field->GetName()});
  TzdKeyFieldDescriptor* keyField = aKey->Add(aField);
  keyField->SetAscend(!aDescending);
  keyField->SetNullBehaviour(nbTop);
}

std::u16string EntryOr(const std::vector<std::u16string>& aList, int32_t aIndex) {
  if (aIndex < 0 || size_t(aIndex) >= aList.size()) return std::u16string();
  return aList[size_t(aIndex)];
}

// 3. Storage: the file's sizes and description, the record engine and
// the encryption engine.
void ApplyStorage(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  if (TzdFilesDescriptor* files = aDictionary->GetFilesDescriptor(); files != nullptr && files->GetFileCount() > 0) {
    TzdFileDescriptor* file = files->GetFileDescriptor(0);
    if (aArgs.BlockSize >= 0) file->SetBlockSize(TzdBlockSize(aArgs.BlockSize));
    if (aArgs.InitialSize >= 0) file->SetInitialSize(aArgs.InitialSize);
    if (aArgs.GrowSize >= 0) file->SetGrowSize(aArgs.GrowSize);
    file->SetDesc(aArgs.Description);
  }
  if (TzdStringList::CompareOrdinalIgnoreCase(aArgs.StorageEngine, u"Variable") == 0) {
    auto* record = static_cast<TzdHeapRecordDescriptor*>(
        aDictionary->AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
    record->SetRecordEngine(u"Variable");
    record->AddRecordCompressionDescriptor();
  }
  aDictionary->SetEncryptionEngine(aArgs.EncryptionEngine);
}

// 4. The table's locale ("Invalid locale id:%d", "Invalid code page id:%d").
void ApplyLocale(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  const bool namedLocale = aArgs.DefaultLocale != kNeutralLocale && aArgs.DefaultLocale != kSystemDefaultLocale;
  if (namedLocale || aArgs.DefaultCodepage != 0 || aArgs.IgnoreKanaType || aArgs.IgnoreNonSpace ||
      aArgs.IgnoreSymbols || aArgs.IgnoreWidth || aArgs.UseStringSort) {
    if (namedLocale && (aArgs.DefaultLocale < 0 || !zdIsLocaleAvailable(uint32_t(aArgs.DefaultLocale))))
      throw EzdSqlDatabaseProxyException(u"Invalid locale id:%d", {aArgs.DefaultLocale});
    if (aArgs.DefaultCodepage != 0 &&
        (aArgs.DefaultCodepage < 0 || aArgs.DefaultCodepage > 0xFFFF ||
         !zdIsCodePageAvailable(uint32_t(aArgs.DefaultCodepage))))
      throw EzdSqlDatabaseProxyException(u"Invalid code page id:%d", {aArgs.DefaultCodepage});
    TzdLocaleDescriptor* locale = aDictionary->AddLocaleDescriptor();
    locale->SetLocale(uint32_t(aArgs.DefaultLocale));
    locale->SetOverrideStorageCodepage(uint16_t(aArgs.DefaultCodepage));
    locale->SetIgnoreKanaType(aArgs.IgnoreKanaType);
    locale->SetIgnoreNonSpace(aArgs.IgnoreNonSpace);
    locale->SetIgnoreSymbols(aArgs.IgnoreSymbols);
    locale->SetIgnoreWidth(aArgs.IgnoreWidth);
    locale->SetUseStringSort(aArgs.UseStringSort);
  }
}

// 5. Fields and defaults.
void AddFields(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  zdAssert(aArgs.FieldDef != nullptr, u"zdsqlProxies");
  for (int32_t i = 0; i < aArgs.FieldDef->Count(); ++i) {
    const TzdSqlFieldDefProxyRec& def = *aArgs.FieldDef->GetField(i);
    TzdFieldDescriptor* field =
        fields->AddField(def.fdName, def.fdDescription, def.fdType, def.fdUnits, def.fdDecimals, def.fdRequired);
    if (const TzdLocaleDescriptor* locale = def.fdLocaleDesc.get()) {
      const auto& info = static_cast<const TzdDictionaryItemClassInfo&>(locale->GetClassInfo());
      field->AddLocaleDescriptor(&info)->Assign(locale);
    }
    field->SetNoClientAccess(def.fdInternalField);
    AddDefault(field, def);
    if (def.fdType == zdtAutoInc && (def.fdIncStart != 1 || def.fdIncStep != 1)) {
      auto* autoInc = static_cast<TzdAdvAutoIncDescriptor*>(
          aDictionary->AddAutoIncDescriptor(&TzdAdvAutoIncDescriptor::ClassInfo()));
      autoInc->SetInitialValue(TzdAutoIncStepRange(def.fdIncStart));
      autoInc->SetStep(TzdAutoIncStepRange(def.fdIncStep));
    }
  }
}

// 6. Indexes: no default index but the primary key.
void AddIndexes(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  TzdMainIndicesDescriptor* indices = aDictionary->EnsureIndicesDescriptor();
  indices->Clear(false);
  int32_t counters[3] = {0, 0, 0};  // primary, unique, other
  const std::vector<int32_t>& list = aArgs.Indexes;
  size_t at = 0;
  while (at < list.size()) {
    zdAssert(at + 3 <= list.size(), u"zdsqlProxies");
    const int32_t kind = list[at];
    const bool primary = list[at + 1] != 0;
    const int32_t constraintPosition = list[at + 2];
    at += 3;
    const TzdIndexDups dups = kind == 0 ? idNone : kind == 1 ? idAll : idNull;
    std::u16string indexName;
    if (primary) {
      indexName = u"$SQL$PRIMARYKEY$INDEX#" + zdIntToStr(counters[0]++);
    } else if (dups != idAll) {
      indexName = u"$SQL$UNIQUE$INDEX#" + zdIntToStr(counters[1]++);
    } else {
      indexName = u"$SQL$INDEX#" + zdIntToStr(counters[2]++);
    }
    TzdIndexDescriptor* index = indices->AddIndex(indexName, 0, dups, u"SQL generated key");
    // A primary or unique key keeps a name its constraint can be dropped
    // by: its own index name when the statement gave none.
    std::u16string constraint = EntryOr(aArgs.ConstraintNames, constraintPosition);
    if (constraint.empty() && dups != idAll) constraint = indexName;
    index->SetConstraintName(constraint);
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    zdAssert(key != nullptr, u"zdsqlProxies");
    while (true) {
      zdAssert(at < list.size(), u"zdsqlProxies");  // the list must not end inside an index
      if (list[at] == -1) {
        ++at;
        break;
      }
      zdAssert(at + 2 <= list.size(), u"zdsqlProxies");
      AddKeyField(key, fields, list[at], list[at + 1] != 0);
      at += 2;
    }
    if (primary) indices->SetDefaultIndex(index->GetNumber());
  }
  if (indices->GetIndexCount() == 0) aDictionary->RemoveIndicesDescriptor();
}

// 8. CHECK constraints: "name@expression".
void AddChecks(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  for (size_t i = 0; i < aArgs.CheckConstraints.size(); ++i) {
    const std::u16string& entry = aArgs.CheckConstraints[i];
    const size_t split = entry.find(u'@');
    std::u16string checkName = split == std::u16string::npos ? std::u16string() : entry.substr(0, split);
    const std::u16string expression = split == std::u16string::npos ? entry : entry.substr(split + 1);
    if (checkName.empty()) checkName = u"$SQL$DEFAULTCHECK" + zdIntToStr(int32_t(i));
    // The text is spliced into SQL whenever the constraint is evaluated:
    // it must be one condition, never a second statement or set term.
    (void)zdSqlPrepareCondition(expression, TzdSqlPrepareSite::CheckConstraint);
    TzdFieldsValidationsDescriptor* validations = fields->GetValidations();
    if (validations == nullptr) validations = fields->AddValidations();
    auto* check = static_cast<TzdSqlCheckValidationDescriptor*>(
        validations->AddValidation(checkName, &TzdSqlCheckValidationDescriptor::ClassInfo()));
    check->SetConstraint(expression);
    check->SetErrorMessage(u"CHECK CONSTRAINT \"" + expression + u"\" failed");
  }
}

// 7. Foreign keys, the new table's side. What the master side of key i
// gets: the detail index and the column list.
struct TMasterSide {
  std::u16string IndexName;
  std::vector<std::u16string> Columns;
  bool NamesMaster = false;
};

std::vector<TMasterSide> AddForeignKeys(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  std::vector<TMasterSide> sides;
  for (size_t i = 0; i < aArgs.ForeignKeyConstraints.size(); ++i) {
    const TzdSqlForeignKeyConstraint* key = aArgs.ForeignKeyConstraints[i];
    zdAssert(key != nullptr, u"zdsqlProxies");
    TMasterSide side;
    side.IndexName = u"$SQL$FOREIGNKEY$DETAIL$INDEX#" + zdIntToStr(int32_t(i)) + u"$" + key->TableName;
    zdSqlAddDetailSide(*aDictionary, aArgs.TableName, *key, side.IndexName);
    side.Columns = zdSqlMasterColumnList(*aDictionary, *key, side.NamesMaster);
    sides.push_back(std::move(side));
  }
  // A reference to the new table itself: its master side goes into the
  // same dictionary, over the keys it is built with.
  for (size_t i = 0; i < sides.size(); ++i) {
    const TzdSqlForeignKeyConstraint& key = *aArgs.ForeignKeyConstraints[i];
    if (!zdSqlSameName(key.TableName, aArgs.TableName)) continue;
    std::vector<TzdIndexDescriptor*> keys;
    const TzdMainIndicesDescriptor* indices = aDictionary->GetIndicesDescriptor();
    for (int32_t n = 0; indices != nullptr && n < indices->GetIndexCount(); ++n)
      keys.push_back(indices->GetIndexDescriptor(n));
    zdSqlAddMasterSide(*aDictionary, aArgs.TableName, keys, aArgs.TableName, sides[i].IndexName, sides[i].Columns,
                       sides[i].NamesMaster, key.UpdateAction, key.DeleteAction);
  }
  return sides;
}

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

TTablePtr OpenMaster(TzdSqlDatabaseProxy& aProxy, const std::u16string& aName) {
  TTablePtr master(aProxy.TableByName(nullptr, u"", aName, u"", somWriteExclusive, false, u""));
  if (!master) throw EzdInternalSQLException(u"Table \"%s\" could not be opened", {aName});
  return master;
}

// The master sides of the keys to other tables, once the new table exists.
// On a failure the references already added go again and aDrop removes
// the new table; the first failure is the one raised.
void AddMasterSides(TzdSqlDatabaseProxy& aProxy, const TzdSqlCreateTableArgs& aArgs,
                    const std::vector<TMasterSide>& aSides, const std::function<void()>& aDrop) {
  std::vector<size_t> added;
  try {
    for (size_t i = 0; i < aSides.size(); ++i) {
      const TzdSqlForeignKeyConstraint& key = *aArgs.ForeignKeyConstraints[i];
      if (zdSqlSameName(key.TableName, aArgs.TableName)) continue;
      OpenMaster(aProxy, key.TableName)
          ->AddMasterConstraint(aArgs.TableName, aSides[i].IndexName, aSides[i].Columns, aSides[i].NamesMaster,
                                key.UpdateAction, key.DeleteAction);
      added.push_back(i);
    }
  } catch (...) {
    for (auto at = added.rbegin(); at != added.rend(); ++at) {
      try {
        OpenMaster(aProxy, aArgs.ForeignKeyConstraints[*at]->TableName)
            ->RemoveConstraint(aArgs.TableName, aSides[*at].IndexName, u"");
      } catch (const EzdBaseException&) {
      }
    }
    aDrop();
    throw;
  }
}

}  // namespace

void TzdSqlDatabaseProxy::CreateTable(TzdObject* aOwner, const TzdSqlCreateTableArgs& aArgs) {
  (void)aOwner;
  const std::u16string& name = aArgs.TableName;
  // 1-2. The name and the scope.
  if (name.empty()) throw EzdInternalSQLException(kInvalidTableName);
  const bool temporary = zdSqlIsProxyLocalName(name) || aArgs.TableScope == tsTempUnnamed;
  if (temporary) {
    // Refused before anything is built: the name decides.
    int index = 0;
    if (sdpTempTables.Find(name, index))
      throw EzdSqlProxyException(u"Temporary table \"%s\" already exists", {name});
    if (zdSqlIsMetaTableName(name)) throw EzdSqlProxyException(u"\"%s\" is a reserved table name", {name});
  }

  TDictionaryPtr dictionary(zdCreate<TzdDataDictionary>());
  ApplyStorage(dictionary.get(), aArgs);
  ApplyLocale(dictionary.get(), aArgs);
  AddFields(dictionary.get(), aArgs);
  AddIndexes(dictionary.get(), aArgs);
  const std::vector<TMasterSide> masterSides = AddForeignKeys(dictionary.get(), aArgs);
  AddChecks(dictionary.get(), aArgs);

  // 9. The table, then the masters' sides of its foreign keys.
  if (temporary) {
    TzdSqlAbstractCursor* cursor = sdpDatabase->sadCreateResultSet(dictionary.get(), uint32_t(zdRemainingTimeout()));
    // No other table gets a master side for it: the server cannot open a
    // table of this proxy by name, so such a reference would refuse every
    // change of the master's rows, and outlive the table.
    MakeTempFromCursor(name, cursor);
    return;
  }
  const uint32_t code = sdpDatabase->TableBuild(false, name, aArgs.TableKey, dictionary.get(), aArgs.TableScope, true);
  if (code != 0)
    throw EzdSqlDatabaseProxyException(code, std::u16string(kzdOrgMarker) + u" (Tablename: " + name + u")");
  AddMasterSides(*this, aArgs, masterSides, [&] { (void)sdpDatabase->TableDelete(name, aArgs.TableKey); });
}
