// CREATE TABLE through the database proxy: the dictionary is built from
// the statement's definitions in a fixed order of steps (name, scope,
// storage, locale, fields and defaults, indexes, foreign keys, CHECK
// constraints), then handed to the server or kept as a private temporary
// table. What the proxy keeps true is stated at the head of
// zdsqlProxies.h.
//
// Generated names: "$SQL$PRIMARYKEY$INDEX#n", "$SQL$UNIQUE$INDEX#n" and
// "$SQL$INDEX#n", each kind counted from 0; an unnamed CHECK is
// "$SQL$DEFAULTCHECK" + its position in the list (from 0).
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"

namespace {

constexpr uint32_t kInvalidTableName = 10039;
// Either of these two values means that the statement named no particular locale; ApplyLocale does
// not test them for availability.
constexpr int32_t kNeutralLocale = 0;
constexpr int32_t kSystemDefaultLocale = 2048;

using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// Booleans, dates and strings are not numbers here, so DefaultSuits refuses DEFAULT TRUE or
// DEFAULT '5' for a numeric field instead of converting it.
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

// Whether a literal DEFAULT value suits the field type (types not named
// are not tested).
bool DefaultSuits(TzdFieldType aType, const TzdVariant& aValue) {
  const TzdVarType kind = aValue.GetType();
  switch (aType) {
    case zdtBoolean:
      return kind == TzdVarType::Boolean;
    case zdtChar:
    case zdtWideChar:
    case zdtBlobMemo:
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
      return kind == TzdVarType::OleStr || kind == TzdVarType::UString;
    case zdtDate:
    case zdtTime:
    case zdtDateTime:
      return kind == TzdVarType::Date;
    case zdtBCD:
    case zdtFmtBCD:
      return IsNumberVariant(kind);
    default:
      // The range test depends on the order in which TzdFieldType declares its members: whatever
      // stands from zdtByte to zdtCurrency and has no case above is taken as numeric. A type
      // inserted in that span would silently get the number rule.
      if (aType >= zdtByte && aType <= zdtCurrency) return IsNumberVariant(kind);
      return true;
  }
}

// Turns the parsed DEFAULT into a descriptor on the field. Only a literal carries a value and is
// tested against the field type; the other kinds are expressed by the descriptor's class alone.
void AddDefault(TzdFieldDescriptor* aField, const TzdSqlFieldDefProxyRec& aDef) {
  switch (aDef.fdDefaultType) {
    case dtNull:
      return;
    case dtLiteral: {
      // An empty or NULL literal adds no descriptor, the same result as dtNull, and has to leave
      // before the type test, which would refuse it for most of the types it names.
      if (aDef.fdDefaultValue.IsEmpty() || aDef.fdDefaultValue.IsNull()) return;
      if (!DefaultSuits(aDef.fdType, aDef.fdDefaultValue))
        throw EzdSqlDatabaseProxyException(u"Type mismatch in DEFAULT expression for field \"%s\"", {aDef.fdName});
      auto* value = static_cast<TzdConstDefaultValueDescriptor*>(
          aField->AddDefaultValue(&TzdConstDefaultValueDescriptor::ClassInfo()));
      value->SetAsVariant(aDef.fdDefaultValue);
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
  // Tested before the key is changed. The message names the column, and since the exception leaves
  // CreateTable, no table is built.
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
    // A negative size means not given and leaves the dictionary's own value: -1 is skipped,
    // whereas 0 is passed on. Only the first file is set up.
    if (aArgs.BlockSize >= 0) file->SetBlockSize(TzdBlockSize(aArgs.BlockSize));
    if (aArgs.InitialSize >= 0) file->SetInitialSize(aArgs.InitialSize);
    if (aArgs.GrowSize >= 0) file->SetGrowSize(aArgs.GrowSize);
    file->SetDesc(aArgs.Description);
  }
  // Only the name "Variable", in any letter case, adds a record descriptor with compression; for
  // another name the dictionary's record layout is left alone.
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
  // A locale descriptor is added only if something differs from the defaults. One flag is enough:
  // IgnoreSymbols with locale 0 and code page 0 adds a descriptor with locale 0, and neither
  // availability test runs.
  if (namedLocale || aArgs.DefaultCodepage != 0 || aArgs.IgnoreKanaType || aArgs.IgnoreNonSpace ||
      aArgs.IgnoreSymbols || aArgs.IgnoreWidth || aArgs.UseStringSort) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (namedLocale && (aArgs.DefaultLocale < 0 || !zdIsLocaleAvailable(uint32_t(aArgs.DefaultLocale))))
      throw EzdSqlDatabaseProxyException(u"Invalid locale id:%d", {aArgs.DefaultLocale});
    // The upper limit matters because the value is stored as 16 bits: without it 65537 would be
    // stored as code page 1. Zero means that no code page was given.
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
  // Fields are added in the order of the definitions. This has to come before AddIndexes, whose
  // key entries refer to fields by number.
  for (int32_t i = 0; i < aArgs.FieldDef->Count(); ++i) {
    const TzdSqlFieldDefProxyRec& def = *aArgs.FieldDef->GetField(i);
    TzdFieldDescriptor* field =
        fields->AddField(def.fdName, def.fdDescription, def.fdType, def.fdUnits, def.fdDecimals, def.fdRequired);
    // The new descriptor is made with the class of the definition's own one before Assign, so a
    // derived locale class is kept.
    if (const TzdLocaleDescriptor* locale = def.fdLocaleDesc.get()) {
      const auto& info = static_cast<const TzdDictionaryItemClassInfo&>(locale->GetClassInfo());
      field->AddLocaleDescriptor(&info)->Assign(locale);
    }
    field->SetNoClientAccess(def.fdInternalField);
    AddDefault(field, def);
    // Start 1 with step 1 needs no descriptor; start 100 with step 1 or start 1 with step 2 adds
    // one. It belongs to the dictionary, not to the field.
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
  // Begins with an empty list, so the index count at the end tells whether the statement defined
  // an index at all.
  indices->Clear(false);
  int32_t counters[3] = {0, 0, 0};  // primary, unique, other
  const std::vector<int32_t>& list = aArgs.Indexes;
  size_t at = 0;
  // Each index is a run of numbers: kind, primary flag, constraint position, then pairs of field
  // number and descending flag, closed by -1. For example 0, 1, -1, 0, 0, -1 is a primary key on
  // field 0 ascending, named "$SQL$PRIMARYKEY$INDEX#0"; a following 1, 0, -1, 2, 1, -1 is
  // "$SQL$INDEX#0" on field 2 descending.
  while (at < list.size()) {
    zdAssert(at + 3 <= list.size(), u"zdsqlProxies");
    const int32_t kind = list[at];
    const bool primary = list[at + 1] != 0;
    const int32_t constraintPosition = list[at + 2];
    at += 3;
    // Kind 0 becomes idNone, 1 becomes idAll and any other value idNull. Since only idAll counts
    // as not unique in the naming below, a kind 2 index that is not primary is named
    // "$SQL$UNIQUE$INDEX#n".
    const TzdIndexDups dups = kind == 0 ? idNone : kind == 1 ? idAll : idNull;
    std::u16string indexName;
    if (primary) {
      indexName = u"$SQL$PRIMARYKEY$INDEX#" + zdIntToStr(counters[0]++);
    } else if (dups != idAll) {
      indexName = u"$SQL$UNIQUE$INDEX#" + zdIntToStr(counters[1]++);
    } else {
      indexName = u"$SQL$INDEX#" + zdIntToStr(counters[2]++);
    }
    (void)EntryOr(aArgs.ConstraintNames, constraintPosition);  // no slot for it in the index yet
    TzdIndexDescriptor* index = indices->AddIndex(indexName, 0, dups, u"SQL generated key");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    zdAssert(key != nullptr, u"zdsqlProxies");
    while (true) {
      zdAssert(at < list.size(), u"zdsqlProxies");  // the list must not end inside an index
      // The end mark is looked for only where a field number is due, so a constraint position of
      // -1 in the head of an index does not end it.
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
  // A table without indexes must not keep the empty descriptor that EnsureIndicesDescriptor
  // provided.
  if (indices->GetIndexCount() == 0) aDictionary->RemoveIndicesDescriptor();
}

// 8. CHECK constraints: "name@expression".
void AddChecks(TzdDataDictionary* aDictionary, const TzdSqlCreateTableArgs& aArgs) {
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  for (size_t i = 0; i < aArgs.CheckConstraints.size(); ++i) {
    const std::u16string& entry = aArgs.CheckConstraints[i];
    // Only the first @ separates: "ck1@a > 0" gives the name ck1 and the expression a > 0. An
    // unnamed check whose expression contains an @ therefore needs a leading one, which yields an
    // empty name and leaves the rest whole.
    const size_t split = entry.find(u'@');
    std::u16string checkName = split == std::u16string::npos ? std::u16string() : entry.substr(0, split);
    const std::u16string expression = split == std::u16string::npos ? entry : entry.substr(split + 1);
    // The number is the position among all checks, named ones included: if the first is named and
    // the second is not, the second becomes "$SQL$DEFAULTCHECK1".
    if (checkName.empty()) checkName = u"$SQL$DEFAULTCHECK" + zdIntToStr(int32_t(i));
    TzdFieldsValidationsDescriptor* validations = fields->GetValidations();
    // The validations descriptor is created with the first check and reused for the rest; a table
    // without checks gets none from here.
    if (validations == nullptr) validations = fields->AddValidations();
    auto* check = static_cast<TzdSqlCheckValidationDescriptor*>(
        validations->AddValidation(checkName, &TzdSqlCheckValidationDescriptor::ClassInfo()));
    check->SetConstraint(expression);
    check->SetErrorMessage(u"CHECK CONSTRAINT \"" + expression + u"\" failed");
  }
}

}  // namespace

void TzdSqlDatabaseProxy::CreateTable(TzdObject* aOwner, const TzdSqlCreateTableArgs& aArgs) {
  (void)aOwner;
  const std::u16string& name = aArgs.TableName;
  // 1-2. The name and the scope.
  if (name.empty()) throw EzdInternalSQLException(kInvalidTableName);
  // Either the form of the name or the scope makes a table temporary. Such a table goes into the
  // proxy's own list and does not reach TableBuild.
  const bool temporary = zdSqlIsProxyLocalName(name) || aArgs.TableScope == tsTempUnnamed;
  if (temporary) {
    // Refused before anything is built: the name decides.
    int index = 0;
    // The test is needed because MakeTempFromCursor would not complain: it frees the table of the
    // same name and puts the new one in its place.
    if (sdpTempTables.Find(name, index))
      throw EzdSqlProxyException(u"Temporary table \"%s\" already exists", {name});
    if (zdSqlIsMetaTableName(name)) throw EzdSqlProxyException(u"\"%s\" is a reserved table name", {name});
  }

  // The smart pointer frees the dictionary on every way out, including the exceptions that the
  // steps below throw for bad definitions. Nothing has been created in the database until step 9.
  TDictionaryPtr dictionary(zdCreate<TzdDataDictionary>());
  ApplyStorage(dictionary.get(), aArgs);
  ApplyLocale(dictionary.get(), aArgs);
  AddFields(dictionary.get(), aArgs);
  AddIndexes(dictionary.get(), aArgs);
  // 7. Foreign keys: the referential-integrity side is built with the
  // table changes; until then they are refused.
  if (!aArgs.ForeignKeyConstraints.empty())
    throw EzdSqlDatabaseProxyException(12289, u"FOREIGN KEY constraints are not supported yet");

  AddChecks(dictionary.get(), aArgs);

  // 9. The table.
  if (temporary) {
    // The result set's cursor is the temporary table: it is kept under the name in sdpTempTables
    // and lives until it is replaced or the list is cleared.
    TzdSqlAbstractCursor* cursor = sdpDatabase->sadCreateResultSet(dictionary.get(), uint32_t(zdRemainingTimeout()));
    MakeTempFromCursor(name, cursor);
    return;
  }
  // The server reports failure by code; it is rethrown with the table name added, as the code
  // alone would not tell which table was meant.
  const uint32_t code = sdpDatabase->TableBuild(false, name, aArgs.TableKey, dictionary.get(), aArgs.TableScope, true);
  if (code != 0)
    throw EzdSqlDatabaseProxyException(code, std::u16string(kzdOrgMarker) + u" (Tablename: " + name + u")");
}
