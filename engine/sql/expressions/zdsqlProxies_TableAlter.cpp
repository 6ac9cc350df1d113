// The table proxy's changes to its table's structure for ALTER TABLE and
// constraints: columns, defaults, required flags, descriptions, CHECK
// constraints and the default index, and the questions which constraints
// refer to a table, a column or an index. Foreign keys are in
// zdsqlProxies_TableKeys.cpp.
//
// Every change is made on a copy of the open table's dictionary; the old
// fields map to the new fields of the same name (checking, so a value that
// does not survive fails the change, except where a cast asks for best
// fit). The proxy's cursor is closed before the server restructures the
// table, because the restructure needs the table to itself; the server
// runs its task on a task thread and the change waits for its end.
// Anything refused before the cursor closes (a missing column, a wrong
// default, a bad CHECK text) leaves the table and the proxy as they were.
#include <memory>
#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/tasks/zdsrServerTasks.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "platform/os/zdosThread.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlProxies_TableAlter";
constexpr char16_t kDefaultCheckName[] = u"$SQL$DEFAULTCHECK";

bool IsNumberVariant(TzdVarType aType) {
  switch (aType) {
    case TzdVarType::SmallInt:
    case TzdVarType::Integer:
    case TzdVarType::Single:
    case TzdVarType::Double:
    case TzdVarType::Currency:
    case TzdVarType::ShortInt:
    case TzdVarType::Byte:
    case TzdVarType::Word:
    case TzdVarType::LongWord:
    case TzdVarType::Int64:
      return true;
    default:
      return false;
  }
}

// The task's answer once it has run: its status call's code, else the
// error it reported.
uint32_t TaskResult(TzdAbstractTaskInfo& aTask) {
  bool completed = false;
  TzdTaskStatus status;
  const uint32_t code = aTask.GetStatus(completed, status);
  zdAssert(completed && status.tsFinished, kUnit);
  return code != 0 ? code : status.tsErrorCode;
}

// The statement waits for the task within its own deadline (a time-out
// frees, and so cancels, the task).
uint32_t WaitForTask(TzdAbstractTaskInfo& aTask) {
  while (true) {
    bool completed = false;
    TzdTaskStatus status;
    const uint32_t code = aTask.GetStatus(completed, status);
    if (code != 0) return code;
    if (completed) return TaskResult(aTask);
    zdCheckTimeout();
    zdosSleep(1);
  }
}

TzdFieldDescriptor* FieldOf(TzdDataDictionary& aDictionary, const std::u16string& aName) {
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  const int32_t number = fields->GetFieldFromName(aName);
  if (number < 0) throw EzdInternalSQLException(u"Column %s not found in table", {aName});
  return fields->GetFieldDescriptor(number);
}

// The number after "$SQL$DEFAULTCHECK" that no rule of the table has yet.
std::u16string FreeCheckName(const TzdFieldsValidationsDescriptor* aValidations) {
  for (int32_t n = 0;; ++n) {
    std::u16string name = kDefaultCheckName + zdIntToStr(n);
    if (aValidations == nullptr || aValidations->GetValidationDescriptorFromName(name) < 0) return name;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared steps

bool zdSqlDefaultSuits(TzdFieldType aType, const TzdVariant& aValue) {
  const TzdVarType kind = aValue.GetType();
  // A wide memo is not tested here: the field refuses any default of a BLOB.
  if (zdIsTextType(aType) && aType != zdtBlobWideMemo)
    return kind == TzdVarType::OleStr || kind == TzdVarType::UString;
  switch (aType) {
    case zdtBoolean:
      return kind == TzdVarType::Boolean;
    case zdtDate:
    case zdtTime:
    case zdtDateTime:
      return kind == TzdVarType::Date;
    case zdtBCD:
    case zdtFmtBCD:
      return IsNumberVariant(kind);
    default:
      if (aType >= zdtByte && aType <= zdtCurrency) return IsNumberVariant(kind);
      return true;
  }
}

void zdSqlSetConstDefault(TzdFieldDescriptor* aField, const TzdVariant& aValue) {
  if (!zdSqlDefaultSuits(aField->GetFieldType(), aValue))
    throw EzdSqlDatabaseProxyException(u"Type mismatch in DEFAULT expression for field \"%s\"", {aField->GetName()});
  auto* value = static_cast<TzdConstDefaultValueDescriptor*>(
      aField->AddDefaultValue(&TzdConstDefaultValueDescriptor::ClassInfo()));
  value->SetAsVariant(aValue);
}

TzdSqlDictionaryCopy zdSqlCopyDictionary(TzdSqlTableProxy& aTable) {
  TzdSqlAbstractCursor* cursor = aTable.GetCursor();
  if (cursor == nullptr) throw EzdSqlTableProxyException(12289, u"The table is not open");
  TzdSqlDictionaryCopy copy(zdCreate<TzdDataDictionary>());
  TzdDataDictionary* old = cursor->GetDictionary();
  copy->Assign(old);
  if (copy->GetReadOnly()) copy->ForceOffReadOnly();
  // References to the table itself resolve by its name.
  copy->SetBaseName(old->GetBaseName().empty() ? aTable.GetName() : old->GetBaseName());
  return copy;
}

uint32_t zdSqlRestructure(TzdSqlTableProxy& aTable, TzdDataDictionary& aNew, TzdDataLossAction aDataLossAction,
                          const std::u16string& aOldName, const std::u16string& aNewName) {
  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(*aTable.GetCursor()->GetDictionary(), aNew, aDataLossAction);
  if (!aOldName.empty()) {
    auto* record = dynamic_cast<TzdRecordMapperDescriptor*>(mapper.GetRecordMapper());
    zdAssert(record != nullptr, kUnit);
    // A rename in letter case only is already mapped by name.
    if (record->FieldMapperIndexOf(aNewName) < 0) record->AddMapping(aOldName, aNewName, dlaFail);
  }
  const std::u16string name = aTable.GetName();
  TzdSqlAbstractDatabase* database = aTable.GetDatabase()->GetServerDatabase();
  // The restructure opens the table exclusively.
  aTable.Close();
  TzdAbstractTaskInfo* started = nullptr;
  uint32_t code = database->sdTableRestructure(name, u"", &aNew, &mapper, started);
  if (started != nullptr) {
    std::unique_ptr<TzdAbstractTaskInfo, TzdFreeDeleter> task(started);
    code = WaitForTask(*task);
  }
  return code;
}

// ---------------------------------------------------------------------------
// Columns

uint32_t TzdSqlTableProxy::AddField(const TzdSqlAddFieldArgs& aArgs) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFieldDescriptor* field = copy->GetFieldsDescriptor()->AddField(aArgs.Name, aArgs.Description, aArgs.Type,
                                                                    aArgs.Units, aArgs.Decimals, aArgs.Required);
  if (aArgs.Locale != 0 || aArgs.Codepage != 0 || aArgs.IgnoreSymbols || aArgs.IgnoreNonSpace || aArgs.IgnoreWidth ||
      aArgs.IgnoreKanaType || aArgs.UseStringSort) {
    TzdLocaleDescriptor* locale = field->AddLocaleDescriptor();
    locale->SetLocale(uint32_t(aArgs.Locale));
    locale->SetOverrideStorageCodepage(uint16_t(aArgs.Codepage));
    locale->SetIgnoreKanaType(aArgs.IgnoreKanaType);
    locale->SetIgnoreNonSpace(aArgs.IgnoreNonSpace);
    locale->SetIgnoreSymbols(aArgs.IgnoreSymbols);
    locale->SetIgnoreWidth(aArgs.IgnoreWidth);
    locale->SetUseStringSort(aArgs.UseStringSort);
  }
  switch (aArgs.DefaultType) {
    case dtNull:
      break;
    case dtLiteral:
      // Tested as CREATE TABLE tests it: a default of the wrong kind would
      // be stored and fail every later insert.
      if (!aArgs.DefaultValue.IsEmpty() && !aArgs.DefaultValue.IsNull())
        zdSqlSetConstDefault(field, aArgs.DefaultValue);
      break;
    case dtEmpty:
      field->AddDefaultValue(&TzdEmptyDefaultValueDescriptor::ClassInfo());
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
      field->AddDefaultValue(&TzdCurrentDateTimeDefaultValueDescriptor::ClassInfo());
      break;
    case dtNewGuid:
      field->AddDefaultValue(&TzdAutoGuidDefaultValueDescriptor::ClassInfo());
      break;
    case dtCurrentUser:
      field->AddDefaultValue(&TzdCurrentUserDefaultValueDescriptor::ClassInfo());
      break;
  }
  if (aArgs.Type == zdtAutoInc && (aArgs.IncStart != 1 || aArgs.IncStep != 1)) {
    if (aArgs.IncStart == 0) throw EzdSqlTableProxyException(u"AutoInc start needs to be larger than 0");
    if (aArgs.IncStep == 0) throw EzdSqlTableProxyException(u"AutoInc step needs to be larger than 0");
    auto* autoInc =
        static_cast<TzdAdvAutoIncDescriptor*>(copy->AddAutoIncDescriptor(&TzdAdvAutoIncDescriptor::ClassInfo()));
    autoInc->SetInitialValue(TzdAutoIncStepRange(aArgs.IncStart));
    autoInc->SetStep(TzdAutoIncStepRange(aArgs.IncStep));
  }
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::DeleteField(const std::u16string& aName) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  // Gone before the mapping is made: its values are dropped.
  copy->GetFieldsDescriptor()->RemoveField(FieldOf(*copy, aName)->GetNumber());
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::RenameField(const std::u16string& aOldName, const std::u16string& aNewName) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFieldDescriptor* field = FieldOf(*copy, aOldName);
  const std::u16string oldName = field->GetName();
  field->ChangeName(aNewName);
  return zdSqlRestructure(*this, *copy, dlaFail, oldName, aNewName);
}

uint32_t TzdSqlTableProxy::CastField(const std::u16string& aColumnName, TzdFieldType aNewType,
                                     int32_t aNewDecimalPlaces, int32_t aNewSize,
                                     const TzdLocaleDescriptor* aNewLocaleDesc, bool aIgnore) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  zdSqlChangeFieldType(*copy, FieldOf(*copy, aColumnName)->GetNumber(), aNewType, aNewSize, aNewDecimalPlaces,
                       aNewLocaleDesc);
  return zdSqlRestructure(*this, *copy, aIgnore ? dlaBestFit : dlaFail);
}

uint32_t TzdSqlTableProxy::ClearDefaultValue(const std::u16string& aFieldName) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFieldDescriptor* field = FieldOf(*copy, aFieldName);
  if (field->GetDefaultValue() == nullptr) return 0;
  field->RemoveDefaultValue();
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::SetDefaultValue(const std::u16string& aFieldName, const TzdVariant& aValue) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  zdSqlSetConstDefault(FieldOf(*copy, aFieldName), aValue);
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::SetDefaultSpecial(const std::u16string& aFieldName, bool aEmpty, bool aDate, bool aTime,
                                             bool aDatetime, bool aNewGuid, bool aCurrentUser) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFieldDescriptor* field = FieldOf(*copy, aFieldName);
  if (aEmpty) {
    field->AddDefaultValue(&TzdEmptyDefaultValueDescriptor::ClassInfo());
  } else if (aNewGuid) {
    field->AddDefaultValue(&TzdAutoGuidDefaultValueDescriptor::ClassInfo());
  } else if (aCurrentUser) {
    field->AddDefaultValue(&TzdCurrentUserDefaultValueDescriptor::ClassInfo());
  } else {
    zdAssert(aDate || aTime || aDatetime, kUnit);
    field->AddDefaultValue(&TzdCurrentDateTimeDefaultValueDescriptor::ClassInfo());
  }
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::AlterRequiredConstraint(const std::u16string& aFieldName, bool aNewRequired) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFieldDescriptor* field = FieldOf(*copy, aFieldName);
  if (field->GetRequired() == aNewRequired) return 0;
  field->SetRequired(aNewRequired);
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::SetColumnDescription(const std::u16string& aFieldName,
                                                const std::u16string& aNewDescription) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  FieldOf(*copy, aFieldName)->SetDesc(aNewDescription);
  return zdSqlRestructure(*this, *copy, dlaFail);
}

uint32_t TzdSqlTableProxy::SetDescription(const std::u16string& aNewDescription) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFilesDescriptor* files = copy->GetFilesDescriptor();
  zdAssert(files != nullptr && files->GetFileCount() > 0, kUnit);
  files->GetFileDescriptor(0)->SetDesc(aNewDescription);
  return zdSqlRestructure(*this, *copy, dlaFail);
}

void TzdSqlTableProxy::EnsureRequired(const TzdSqlStringArray& aFieldList) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  bool changed = false;
  for (const std::u16string& name : aFieldList) {
    TzdFieldDescriptor* field = FieldOf(*copy, name);
    if (field->GetRequired()) continue;
    field->SetRequired(true);
    changed = true;
  }
  if (!changed) return;
  const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

void TzdSqlTableProxy::SetDefaultIndex(const std::u16string& aIndexName) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdMainIndicesDescriptor* indices = copy->GetIndicesDescriptor();
  // A table without indexes reads in record order already; an empty
  // indices descriptor is no valid definition.
  if (indices == nullptr) return;
  int32_t number = -1;
  for (int32_t i = 0; i < indices->GetIndexCount() && number < 0; ++i) {
    if (zdSqlSameName(indices->GetIndexDescriptor(i)->GetName(), aIndexName)) number = i;
  }
  indices->SetDefaultIndex(number);
  const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

// ---------------------------------------------------------------------------
// CHECK constraints

void TzdSqlTableProxy::AddCheckConstraint(const std::u16string& aName, const std::u16string& aExpression) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  // The text is spliced into SQL whenever the rule runs: it must be one
  // condition, never a second statement.
  (void)zdSqlPrepareCondition(aExpression, TzdSqlPrepareSite::CheckConstraint);
  TzdFieldsValidationsDescriptor* validations = copy->GetFieldsDescriptor()->EnsureValidations();
  // Numbered, so that a second unnamed rule does not take the first's name.
  const std::u16string name = aName.empty() ? FreeCheckName(validations) : aName;
  auto* check = static_cast<TzdSqlCheckValidationDescriptor*>(
      validations->AddValidation(name, &TzdSqlCheckValidationDescriptor::ClassInfo()));
  check->SetConstraint(aExpression);
  check->SetErrorMessage(u"CHECK CONSTRAINT \"" + aExpression + u"\" failed");
  const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
  if (code != 0) throw EzdSqlTableProxyException(code);
}

bool TzdSqlTableProxy::DropCheckConstraintByName(const std::u16string& aName) {
  TzdSqlDictionaryCopy copy = zdSqlCopyDictionary(*this);
  TzdFieldsValidationsDescriptor* validations = copy->GetFieldsDescriptor()->GetValidations();
  if (validations == nullptr) return false;
  for (int32_t i = validations->GetValidationCount() - 1; i >= 0; --i) {
    if (!zdSqlSameName(validations->GetValidationDescriptor(i)->GetName(), aName)) continue;
    validations->RemoveValidation(i);
    const uint32_t code = zdSqlRestructure(*this, *copy, dlaFail);
    if (code != 0) throw EzdSqlTableProxyException(code);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Questions

bool TzdSqlTableProxy::RefersTo(const std::u16string& aTableName) {
  if (stpCursor == nullptr) throw EzdSqlTableProxyException(12289, u"The table is not open");
  TzdDataDictionary other;
  if (FDataBase->GetServerDatabase()->TableGetDictionary(aTableName, u"", &other) == 0) {
    if (other.GetBaseName().empty()) other.SetBaseName(aTableName);
    TzdCustomDescsDescriptor* customs = stpCursor->GetDictionary()->GetCustomDescsDescriptor();
    for (int32_t c = 0; customs != nullptr && c < customs->GetCustomCount(); ++c) {
      auto* refInt = dynamic_cast<TzdRefIntegrityDescriptor*>(customs->GetCustomDescriptor(c));
      for (int32_t r = 0; refInt != nullptr && r < refInt->GetReferenceCount(); ++r) {
        TzdReferenceDescriptor* reference = refInt->GetReference(r);
        bool required = false;
        for (int32_t a = 0; a < reference->GetActionCount() && !required; ++a)
          required = dynamic_cast<TzdTargetRequiredActionDescriptor*>(reference->GetAction(a)) != nullptr;
        if (required && reference->GetTargetCursor()->References(&other)) return true;
      }
    }
  }
  return RefersTo(aTableName, std::u16string());
}

bool TzdSqlTableProxy::RefersTo(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (stpCursor == nullptr) throw EzdSqlTableProxyException(12289, u"The table is not open");
  TzdFieldsValidationsDescriptor* validations = GetFieldsDescriptor()->GetValidations();
  for (int32_t i = 0; validations != nullptr && i < validations->GetValidationCount(); ++i) {
    auto* check = dynamic_cast<TzdSqlCheckValidationDescriptor*>(validations->GetValidationDescriptor(i));
    if (check == nullptr) continue;
    // Only the condition is asked: the query around it reads a stand-in
    // table that no constraint refers to.
    TzdSqlPreparedText prepared = zdSqlPrepareCondition(check->GetConstraint(), TzdSqlPrepareSite::CheckConstraint);
    TzdSqlCondExp* where = zdSqlConditionWhere(prepared);
    const bool refers = aColumnName.empty() ? where->RefersTo(aTableName) : where->RefersTo2(aTableName, aColumnName);
    if (refers) return true;
  }
  return false;
}

bool TzdSqlTableProxy::IndexHasReferences(const std::u16string& aIndexName, std::u16string& aRefTableName) {
  TzdIndexDescriptor* index = OwnIndexByName(aIndexName);
  if (index == nullptr)
    throw EzdInternalSQLException(u"Index descriptor for index \"%s\" not found", {aIndexName});
  bool found = false;
  FDataBase->GetServerDatabase()->sdIterateDictionaries(
      [&](TzdDataDictionary* aDictionary, void*) {
        aDictionary->IterateReferencing(
            [&](TzdDictionaryItem* aItem, void*) {
              found = true;
              const auto* table = aItem->FindParentOfType<TzdBaseTableDescriptor>();
              aRefTableName = table != nullptr ? table->btdFullName() : aDictionary->GetBaseName();
              return irContinue;
            },
            nullptr, index, true);
        return irContinue;
      },
      false, true, nullptr);
  return found;
}

// ---------------------------------------------------------------------------
// A field's new type

namespace {

const TzdDictionaryItemClassInfo& ItemClass(const TzdDictionaryItem* aItem) {
  return static_cast<const TzdDictionaryItemClassInfo&>(aItem->GetClassInfo());
}

}  // namespace

void zdSqlChangeFieldType(TzdDataDictionary& aDictionary, int32_t aField, TzdFieldType aType, int32_t aSize,
                          int32_t aDecimals, const TzdLocaleDescriptor* aLocale) {
  // The dictionary keeps a field's type for its life: a new field of the
  // new type takes the old one's place, and what referred to the old one
  // (keys, reference sources, rules) is turned to it before the old one
  // goes.
  TzdFieldsDescriptor* fields = aDictionary.GetFieldsDescriptor();
  TzdFieldDescriptor* old = fields->GetFieldDescriptor(aField);
  const std::u16string name = old->GetName();
  std::u16string temporary = u"$CAST$";
  for (int32_t n = 1; fields->GetFieldFromName(temporary) >= 0; ++n) temporary = u"$CAST$" + zdIntToStr(n);
  TzdFieldDescriptor* field =
      fields->InsertFieldAt(aField, temporary, old->GetDesc(), aType, aSize, aDecimals, old->GetRequired());
  old = fields->GetFieldDescriptor(aField + 1);
  fields->fsdFieldChangeNotification(false, aField + 1, aField);
  field->SetNoClientAccess(old->GetNoClientAccess());
  if (aLocale != nullptr) field->AddLocaleDescriptor(&ItemClass(aLocale))->Assign(aLocale);
  if (TzdBaseDefaultValueDescriptor* value = old->GetDefaultValue()) {
    if (auto* constant = dynamic_cast<TzdConstDefaultValueDescriptor*>(value)) {
      // The stored bytes are the old type's: the value is written anew.
      const TzdVariant kept = constant->GetAsVariant();
      static_cast<TzdConstDefaultValueDescriptor*>(
          field->AddDefaultValue(&TzdConstDefaultValueDescriptor::ClassInfo()))
          ->SetAsVariant(kept);
    } else {
      field->AddDefaultValue(&ItemClass(value))->Assign(value);
    }
  }
  if (TzdFieldValidationsDescriptor* rules = old->GetValidations())
    field->AddValidations(&ItemClass(rules))->Assign(rules);
  fields->RemoveField(aField + 1);
  field->ChangeName(name);
  fields->UpdateSetupAndOffsets();
}
