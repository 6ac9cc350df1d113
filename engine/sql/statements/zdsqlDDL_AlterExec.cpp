// ALTER TABLE Execute; see zdsqlDDL.h.
//
// The table is opened exclusively and every change goes to its table
// proxy, which restructures and closes it (the next step opens it again);
// the proxy is closed on every path. Every refusal comes before the first
// change, except the clean-up of a primary key whose columns cannot be
// made NOT NULL (its index goes again). A column added with a CHECK or
// with constraint names gets them; a foreign key whose referenced table
// cannot be opened is refused before either side changes.
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_SupportObjects.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;
using TKeyPtr = std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter>;

// Used whole as the index name, so a table's primary key index has the same name in each table.
// The unique prefix below is instead completed by UniqueKeyName, since a table can have several
// unique keys.
constexpr char16_t kPrimaryKeyPrefix[] = u"$SQL$PRIMARYKEY$INDEX#";
constexpr char16_t kUniqueKeyPrefix[] = u"$SQL$UNIQUE$INDEX#";
constexpr char16_t kDetailIndexPrefix[] = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";
// The number of characters in kDetailIndexPrefix, without the terminating zero. DropDetailIndex
// skips this many to reach the part after the prefix, so the two constants must be changed
// together.
constexpr size_t kDetailIndexPrefixLength = 29;
// The code from DeleteField that DropColumn turns into a readable message instead of passing it to
// RaiseCode.
constexpr uint32_t kLastColumn = 10003;

// Joins names for an error message: {A, B} gives "A, B", a single name has no separator and an
// empty list gives an empty text.
std::u16string Joined(const std::vector<std::u16string>& aNames) {
  std::u16string text;
  for (size_t i = 0; i < aNames.size(); ++i) text += (i > 0 ? u", " : u"") + aNames[i];
  return text;
}

// Turns the result code of a table proxy call into an exception, with 0 meaning success. Calls
// wrapped in it therefore stop the statement at the first failure, and the steps after them can
// rely on the change having been made.
void RaiseCode(uint32_t aCode) {
  if (aCode != 0) throw EzdSqlException(int32_t(aCode), std::u16string_view(kzdOrgMarker));
}

// A name that would shift the "name@condition" split of a stored CHECK.
void CheckConstraintName(const std::u16string& aName) {
  if (aName.find(u'@') != std::u16string::npos)
    throw EzdInternalSQLException(u"Invalid constraint name:\"%s\". A constraint name cannot contain \"@\"", {aName});
}

// One ALTER TABLE run: the statement, its database and its table.
class TAlterRun {
 public:
  TAlterRun(TzdSqlALTERTABLE& aStatement, TzdSqlDatabaseProxy& aDatabase, TzdSqlContext* aContext)
      : S(aStatement), Db(aDatabase), Context(aContext), Name(aStatement.TableNameStr()) {}

  uint32_t Run();

 private:
  void Open();
  // The old proxy is released before the new one is opened. Calling Open alone would request a
  // second exclusive open while the first is still held, because reset() frees the old object only
  // after its argument has been evaluated.
  void Reopen() {
    Table.reset();
    Open();
  }
  void CheckUse(const std::u16string& aColumn, const char16_t* aVerb);
  void CheckTableUse(const char16_t* aVerb);
  void AddColumn();
  void AddColumnKey(const TzdSqlTableElement& aElement);
  TKeyPtr ColumnReference(const TzdSqlTableElement& aElement);
  void AlterColumn();
  void CastColumn(const std::u16string& aColumn);
  void SetDefault(const std::u16string& aColumn);
  void DropColumn();
  void AddConstraint();
  void AddKeyConstraint(TzdSqlTableConstraint& aConstraint);
  void AddCheck(const std::u16string& aName, TzdSqlCondExp& aCondition);
  void AddForeignKey(const std::u16string& aName, const std::u16string& aRefTable,
                     const std::vector<std::u16string>& aColumns, std::vector<std::u16string> aRefColumns,
                     TzdSqlReferenceAction aUpdate, TzdSqlReferenceAction aDelete);
  void DropConstraint();
  void DropDetailIndex(const std::u16string& aIndex, bool aIndexExists);
  uint32_t RenameTable();
  TzdSqlFieldProxy* FieldOrFail(const std::u16string& aColumn);

  TzdSqlALTERTABLE& S;
  TzdSqlDatabaseProxy& Db;
  TzdSqlContext* Context;
  // A copy taken once at the start, so all steps, reopening included, use the same table name.
  const std::u16string Name;
  // Owns the open table and closes it when reset or when the run is destroyed, also during an
  // exception. Field proxies taken from it should not be used after a Reopen, so callers look
  // their fields up again.
  TTablePtr Table;
};

void TAlterRun::Open() {
  Table.reset(Db.TableByName(nullptr, u"", Name, u"", somWriteExclusive, false, u""));
  if (Table) return;
  // With the name's token still present the error can be tied to its place in the statement; a
  // name set as a string, as in a loaded or copied statement, is reported by its text alone.
  if (S.FTableName != nullptr) TzdSqlNode::RaiseTableOpenFailedToken(S.FTableName);
  TzdSqlNode::RaiseTableOpenFailed(Name, u"");
}

// Opens the table first, so a table that cannot be opened is refused for each kind of alteration,
// RENAME included. The steps report failure by raising and the result is then 0; only RenameTable
// hands back a code from the database.
uint32_t TAlterRun::Run() {
  Open();
  switch (S.FAlteration) {
    case saAdd: AddColumn(); break;
    case saAlter: AlterColumn(); break;
    case saDrop: DropColumn(); break;
    case saAddConstraint: AddConstraint(); break;
    case saDropConstraint: DropConstraint(); break;
    case saSetColumnDescription:
      RaiseCode(Table->SetColumnDescription(S.ColumnNameStr(), S.ColumnDescriptionStr()));
      break;
    case saSetTableDescription: RaiseCode(Table->SetDescription(S.TableDescriptionStr())); break;
    case saRenameTable: return RenameTable();
  }
  return 0;
}

TzdSqlFieldProxy* TAlterRun::FieldOrFail(const std::u16string& aColumn) {
  TzdSqlFieldProxy* field = Table->FieldByName(aColumn);
  if (field == nullptr)
    throw EzdInternalSQLException(u"Column %s referenced in table constraint not found in table %s",
                                  {aColumn, Name});
  return field;
}

// The stored objects, the indexes and the other tables that use a column
// (aVerb: "renamed", "recast", "dropped").
void TAlterRun::CheckUse(const std::u16string& aColumn, const char16_t* aVerb) {
  const std::u16string verb(aVerb);
  // The verb is built into the format text, while the table, the column and the user stay as
  // placeholders. The first two values in each list that goes with this head must therefore be
  // Name and aColumn, in that order.
  const std::u16string head = u"The column \"%s.%s\" cannot be " + verb + u". It is referred to from the ";
  std::u16string found;
  if (const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(&Db)) {
    // The lock lasts for this block only and is released before the index and table searches,
    // which do not use the dictionary. When no dictionary is available, those two searches are all
    // that is done.
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    if (dictionary->AnyTriggerRefersToColumn(Name, aColumn, found))
      throw EzdInternalSQLException(head + u"trigger \"%s\"", {Name, aColumn, found});
    if (dictionary->AnyFunctionRefersToColumn(Name, aColumn, found))
      throw EzdInternalSQLException(head + u"user-defined function \"%s\"", {Name, aColumn, found});
    if (dictionary->AnyProcedureRefersToColumn(Name, aColumn, found))
      throw EzdInternalSQLException(head + u"stored procedure \"%s\"", {Name, aColumn, found});
    if (dictionary->AnyViewRefersToColumn(Name, aColumn, found))
      throw EzdInternalSQLException(head + u"view \"%s\"", {Name, aColumn, found});
  }
  if (Table->AnyKeyRefersTo(aColumn, found))
    throw EzdInternalSQLException(
        u"The column \"%s\" cannot be " + verb + u". It is referred to from the index \"%s\"", {aColumn, found});
  if (Db.AnyTableRefersTo(Name, aColumn, found))
    throw EzdInternalSQLException(head + u"table \"%s\"", {Name, aColumn, found});
}

// The counterpart of CheckUse for a whole table. It works from the name and the database alone, so
// RenameTable can call it after closing the table.
void TAlterRun::CheckTableUse(const char16_t* aVerb) {
  const std::u16string head = u"The table \"%s\" cannot be " + std::u16string(aVerb) + u". It is referred to from the ";
  std::u16string found;
  if (const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(&Db)) {
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    if (dictionary->AnyTriggerRefersTo(Name, found))
      throw EzdInternalSQLException(head + u"trigger \"%s\"", {Name, found});
    if (dictionary->AnyFunctionRefersTo(Name, found))
      throw EzdInternalSQLException(head + u"user-defined function \"%s\"", {Name, found});
    if (dictionary->AnyProcedureRefersTo(Name, found))
      throw EzdInternalSQLException(head + u"stored procedure \"%s\"", {Name, found});
    if (dictionary->AnyViewRefersTo(Name, found)) throw EzdInternalSQLException(head + u"view \"%s\"", {Name, found});
  }
  if (Db.AnyTableRefersTo(Name, found)) throw EzdInternalSQLException(head + u"table \"%s\"", {Name, found});
}

// ---------------------------------------------------------------------------
// ADD column

void TAlterRun::AddColumn() {
  TzdSqlTableElement& element = *S.FElementToAdd;
  // What the column brings is checked before the column is added.
  if (element.FCheck) {
    CheckConstraintName(element.ConstraintNameCheckStr());
    if (!element.FCheck->IsValidFilterStatement())
      throw EzdInternalSQLException(u"The check condition \"%s\" is invalid", {element.FCheck->ToString()});
  }
  for (const std::u16string& name : {element.ConstraintNamePrimaryStr(), element.ConstraintNameUniqueStr(),
                                     element.ForeignConstraintNameStr()})
    CheckConstraintName(name);
  TzdSqlAddFieldArgs args;
  args.Name = element.ColumnNameStr();
  args.Type = element.FDataType;
  args.Units = element.FSize;
  args.Decimals = element.FDecimalPlaces;
  args.IncStart = element.FIncStart;
  args.IncStep = element.FIncStep;
  args.Description = element.DescriptionStr();
  args.Locale = element.GetLocale();
  args.Codepage = element.GetCodepage();
  args.DefaultType = element.FDefaultType;
  // A default given as an expression is evaluated with the statement's context here, so the table
  // proxy receives a finished value.
  args.DefaultValue = element.GetActualDefaultValue(Context);
  args.Required = element.FRequired;
  if (const TzdSqlCompareFlags* flags = element.FCompareFlags.get()) {
    args.IgnoreSymbols = flags->GetIgnoreSymbols();
    args.IgnoreNonSpace = flags->GetIgnoreNonSpace();
    args.IgnoreWidth = flags->GetIgnoreWidth();
    args.IgnoreKanaType = flags->GetIgnoreKanaType();
    args.UseStringSort = flags->GetUseStringSort();
  }
  // The key a REFERENCES names is looked for before the column is added,
  // so that a reference to no key leaves the table as it was.
  TKeyPtr reference;
  if (element.FForeignKey) reference = ColumnReference(element);
  // From here on the table is changed. AddField leaves the proxy closed, which is why the key, the
  // reference and the check below each open the table again before they act.
  RaiseCode(Table->AddField(args));
  // The key comes before the foreign key and the check. An element marked as both primary and
  // unique gets one index, the primary one.
  if (element.FPrimaryKey || element.FUniqueKey) AddColumnKey(element);
  if (reference) {
    Reopen();
    Table->AddForeignKeyConstraint(*reference, Table.get());
  }
  if (element.FCheck) {
    Reopen();
    Table->AddCheckConstraint(element.ConstraintNameCheckStr(), element.FCheck->ToString());
  }
}

// Creates the one-column index of a new PRIMARY KEY or UNIQUE column. It must run after AddField
// and a Reopen, since only the newly opened table knows the column and its index number.
void TAlterRun::AddColumnKey(const TzdSqlTableElement& aElement) {
  Reopen();
  const std::u16string index =
      aElement.FPrimaryKey ? std::u16string(kPrimaryKeyPrefix) : Table->UniqueKeyName(kUniqueKeyPrefix);
  const std::u16string constraint =
      aElement.FPrimaryKey ? aElement.ConstraintNamePrimaryStr() : aElement.ConstraintNameUniqueStr();
  TzdSqlFieldProxy* field = FieldOrFail(aElement.ColumnNameStr());
  TzdLocaleDescriptor* locale = field->GetLocaleDesc();
  // The index takes its collation from the column's locale descriptor, so keys are ordered as the
  // column's values are compared. A column without one gets 0 for both flags and locale.
  const std::vector<TzdIndexFieldDef> columns{TzdIndexFieldDef(field->GetIndex(), false, false,
                                                               locale != nullptr ? locale->GetFlags() : 0,
                                                               locale != nullptr ? locale->GetLocale() : 0, nbTop)};
  Table->AddIndex(index, idNull, aElement.FPrimaryKey, columns, constraint);
}

// The foreign key of a column being added: it will be the table's last
// field.
TKeyPtr TAlterRun::ColumnReference(const TzdSqlTableElement& aElement) {
  std::vector<std::u16string> refColumns;
  if (aElement.FForeignKeyColumn) refColumns.push_back(zdTrim(aElement.FForeignKeyColumn->GetColumnNameStr()));
  TKeyPtr key(zdCreate<TzdSqlForeignKeyConstraint>());
  key->Name = aElement.ForeignConstraintNameStr();
  key->TableName = aElement.ForeignKeyTableStr();
  key->UpdateAction = aElement.FUpdateAction;
  key->DeleteAction = aElement.FDeleteAction;
  // The column does not exist yet, so its number is predicted: with three fields numbered 0 to 2,
  // FieldCount() is 3, the number the new last field will get. This holds only as long as the
  // method runs before AddField.
  key->AddColumn(Table->FieldCount(), aElement.FDataType);
  // Without a named column the referenced key is looked up by its number of columns, here 1; with
  // a name the count is 0 and the name decides.
  const int32_t columnCount = refColumns.empty() ? 1 : 0;
  key->IndexName = Db.IndexNameFromColumnList(key->TableName, Name, refColumns, columnCount, Table.get(), *key,
                                              aElement.ColumnNameStr(), S.TableNameLocation());
  for (const std::u16string& column : refColumns) key->AddForeignColumnName(column);
  return key;
}

// ---------------------------------------------------------------------------
// ALTER column

void TAlterRun::AlterColumn() {
  const std::u16string column = S.ColumnNameStr();
  // Having no qualifier counts as restrict: only an explicit IGNORE skips the search for users of
  // the column. This concerns RENAME and CAST; the NOT NULL and default changes below make no such
  // search.
  const bool restrict = S.AccessQualifier != aqIgnore;
  // The first flag set decides, so one statement makes one change. SET DEFAULT has no flag of its
  // own and is what remains when no other is set, as in ToString.
  if (S.FChangeName) {
    if (restrict) CheckUse(column, u"renamed");
    RaiseCode(Table->RenameField(column, S.NewNameStr()));
  } else if (S.FChangeType) {
    if (restrict) CheckUse(column, u"recast");
    CastColumn(column);
  } else if (S.FAddRequired) {
    RaiseCode(Table->AlterRequiredConstraint(column, true));
  } else if (S.FDropRequired) {
    RaiseCode(Table->AlterRequiredConstraint(column, false));
  } else if (S.FDropDefault) {
    RaiseCode(Table->ClearDefaultValue(column));
  } else {
    SetDefault(column);
  }
}

void TAlterRun::CastColumn(const std::u16string& aColumn) {
  // The names resolve (or are refused) before anything changes.
  const int32_t locale = S.NewLocale();
  const int32_t codepage = S.NewCodePage();
  TzdItemPtr<TzdLocaleDescriptor> descriptor;
  // A descriptor is made only if the CAST names a collation, a character set or compare options.
  // Otherwise CastField receives a null pointer, which is not the same as a descriptor holding
  // zeros.
  if (locale != 0 || codepage != 0 || S.FCompareFlags) {
    descriptor.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
    descriptor->SetLocale(uint32_t(locale));
    descriptor->SetOverrideStorageCodepage(uint16_t(codepage));
    if (const TzdSqlCompareFlags* flags = S.FCompareFlags.get()) {
      descriptor->SetIgnoreKanaType(flags->GetIgnoreKanaType());
      descriptor->SetIgnoreNonSpace(flags->GetIgnoreNonSpace());
      descriptor->SetIgnoreSymbols(flags->GetIgnoreSymbols());
      descriptor->SetIgnoreWidth(flags->GetIgnoreWidth());
      descriptor->SetUseStringSort(flags->GetUseStringSort());
    }
  }
  RaiseCode(Table->CastField(aColumn, S.FDataType, S.FDecimalPlaces, S.FSize, descriptor.get(), S.BestFit));
}

// Chooses the proxy call by the kind of default. NULL is not stored as a value but removes the
// default, exactly as DROP DEFAULT does.
void TAlterRun::SetDefault(const std::u16string& aColumn) {
  switch (S.FDefaultType) {
    case dtNull: RaiseCode(Table->ClearDefaultValue(aColumn)); return;
    case dtLiteral:
      // The literal is evaluated now and its value stored. A literal kind without a node stores
      // the null variant.
      RaiseCode(Table->SetDefaultValue(aColumn, S.FDefaultValue ? S.FDefaultValue->GetValue(Context)
                                                                 : TzdVariant::Null()));
      return;
    default: {
      const TzdSqlDefaultType kind = S.FDefaultType;
      // At most one of the six flags is true: dtTime, for example, passes false, false, true,
      // false, false, false. The argument order is empty, date, time, date and time, GUID, user,
      // and a swap would compile without complaint.
      RaiseCode(Table->SetDefaultSpecial(aColumn, kind == dtEmpty, kind == dtDate, kind == dtTime,
                                         kind == dtDateTime, kind == dtNewGuid, kind == dtCurrentUser));
    }
  }
}

// ---------------------------------------------------------------------------
// DROP column

void TAlterRun::DropColumn() {
  const std::u16string column = S.ColumnNameStr();
  if (Table->FieldByName(column) == nullptr) {
    // With IF EXISTS a missing column is no error: the statement ends with result 0 and the table
    // unchanged.
    if (S.FCheckExists) return;
    throw EzdInternalSQLException(u"Column \"%s\".\"%s\" not found", {Name, column});
  }
  // Unlike RENAME and CAST, DROP makes this check whatever the qualifier says, so IGNORE does not
  // let a column go that something still refers to.
  CheckUse(column, u"dropped");
  const uint32_t code = Table->DeleteField(column);
  if (code == kLastColumn)
    throw EzdSqlException(int32_t(kLastColumn),
                          std::u16string_view(u"The table descriptor requires a minimum of one column definition"));
  RaiseCode(code);
}

// ---------------------------------------------------------------------------
// RENAME

uint32_t TAlterRun::RenameTable() {
  // Gives up the exclusive open taken by Run, since the rename below works on the table by name
  // through the server database.
  Table.reset();
  // Only an explicit IGNORE allows a rename while triggers, routines, views or other tables still
  // use the old name.
  if (S.AccessQualifier != aqIgnore) CheckTableUse(u"renamed");
  // A table may not take a view's name, as CREATE TABLE may not: the table
  // would hide the view from every query.
  const std::u16string newName = S.NewNameStr();
  if (const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(&Db)) {
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    if (dictionary->ViewExists(newName))
      throw EzdInternalSQLException(u"Error %s: A table (view) named \"%s\" already exists in the target database",
                                    {TokenPosStr(S.FNewName), newName});
  }
  TzdSqlAbstractDatabase* database = Db.GetServerDatabase();
  zdAssert(database != nullptr, u"zdsqlDDL");
  // The code goes back to the caller of Execute as the statement's result and is not raised
  // through RaiseCode as in the other alterations.
  return database->TableRename(Name, newName, u"");
}

// ---------------------------------------------------------------------------
// ADD CONSTRAINT

void TAlterRun::AddConstraint() {
  TzdSqlTableConstraint& constraint = *S.FConstraintToAdd;
  // A check is tried first, then a key, and anything else is taken as a foreign key, so a new kind
  // of constraint needs its own test before the last branch.
  if (constraint.FCheck) {
    AddCheck(constraint.NameStr(), *constraint.FCheck);
  } else if (constraint.FPrimaryKey || constraint.FUnique) {
    AddKeyConstraint(constraint);
  } else {
    AddForeignKey(constraint.NameStr(), constraint.ForeignKeyTableStr(), constraint.ColumnNames(),
                  constraint.ForeignColumnNames(), constraint.FUpdateAction, constraint.FDeleteAction);
  }
}

void TAlterRun::AddKeyConstraint(TzdSqlTableConstraint& aConstraint) {
  CheckConstraintName(aConstraint.NameStr());
  std::vector<TzdIndexFieldDef> columns;
  TzdSqlStringArray names;
  // All columns are resolved before the index is added, so an unknown one raises with the table
  // untouched. The names are kept beside the index definitions because EnsureRequired needs them
  // after the table has been opened again.
  for (const std::u16string& column : aConstraint.ColumnNames()) {
    TzdSqlFieldProxy* field = FieldOrFail(column);
    TzdLocaleDescriptor* locale = field->GetLocaleDesc();
    columns.emplace_back(field->GetIndex(), false, false, locale != nullptr ? locale->GetFlags() : 0,
                         locale != nullptr ? locale->GetLocale() : 0, nbTop);
    names.push_back(column);
  }
  const bool primary = aConstraint.FPrimaryKey;
  const std::u16string index = primary ? std::u16string(kPrimaryKeyPrefix) : Table->UniqueKeyName(kUniqueKeyPrefix);
  // Refuses a second unique key over the same columns; it has to come before AddIndex, which makes
  // the change.
  Table->CheckThatUniqueKeyDoesNotExist(columns);
  // An unnamed constraint takes the name of its index, so it can still be dropped by a name.
  const std::u16string name = aConstraint.NameStr().empty() ? index : aConstraint.NameStr();
  Table->AddIndex(index, idNull, primary, columns, name);
  Table.reset();
  // A UNIQUE key is finished here. Only the columns of a primary key must also be made NOT NULL,
  // which needs the table opened again.
  if (!primary) return;
  try {
    Open();
    Table->EnsureRequired(names);
  } catch (...) {
    // A primary key over columns that cannot be NOT NULL does not stay.
    try {
      // Reopen starts from a fresh proxy whatever state the failed step left the old one in. An
      // engine error during this clean-up is swallowed, so that the rethrow below reports the
      // original cause and not the failure to undo it.
      Reopen();
      Table->DeleteIndex(index);
    } catch (const EzdBaseException&) {
    }
    throw;
  }
}

void TAlterRun::AddCheck(const std::u16string& aName, TzdSqlCondExp& aCondition) {
  CheckConstraintName(aName);
  // The condition is stored as text and not as a node, so this same text serves both the refusal
  // message and the stored check.
  const std::u16string text = aCondition.ToString();
  if (!aCondition.IsValidFilterStatement())
    throw EzdInternalSQLException(u"The check condition \"%s\" is invalid", {text});
  Table->AddCheckConstraint(aName, text);
}

void TAlterRun::AddForeignKey(const std::u16string& aName, const std::u16string& aRefTable,
                              const std::vector<std::u16string>& aColumns, std::vector<std::u16string> aRefColumns,
                              TzdSqlReferenceAction aUpdate, TzdSqlReferenceAction aDelete) {
  CheckConstraintName(aName);
  TKeyPtr key(zdCreate<TzdSqlForeignKeyConstraint>());
  key->Name = aName;
  key->TableName = aRefTable;
  key->UpdateAction = aUpdate;
  key->DeleteAction = aDelete;
  std::vector<std::u16string> columns;
  for (const std::u16string& column : aColumns) {
    // Columns are looked up with surrounding blanks removed, while the message list takes the
    // field's own name, so an error shows the column as the table spells it.
    TzdSqlFieldProxy* field = FieldOrFail(zdTrim(column));
    key->AddColumn(field->GetIndex(), field->GetType());
    columns.push_back(field->Name());
  }
  // A foreign key that names no referenced columns is matched by count: two columns here ask for a
  // key of two columns there. With names given the count is 0. The lookup comes before the
  // constraint is added, so a failure there changes nothing.
  const int32_t columnCount = aRefColumns.empty() ? key->ColumnCount() : 0;
  key->IndexName = Db.IndexNameFromColumnList(aRefTable, Name, aRefColumns, columnCount, Table.get(), *key,
                                              Joined(columns), S.TableNameLocation());
  for (const std::u16string& column : aRefColumns) key->AddForeignColumnName(column);
  Table->AddForeignKeyConstraint(*key, Table.get());
}

// ---------------------------------------------------------------------------
// DROP CONSTRAINT

void TAlterRun::DropConstraint() {
  const std::u16string name = S.ConstraintToDropStr();
  if (name.empty()) throw EzdInternalSQLException(std::u16string_view(u"Name of constraint to drop cannot be blank"));
  // A name is tried as a check constraint first, then as an index, then as a constraint whose
  // index has another name. A check that matches ends the statement.
  if (Table->DropCheckConstraintByName(name)) return;
  const bool exists = Table->IndexExists(name);
  // For a constraint PK_A on the primary key, no index PK_A exists, so the property lookup
  // supplies "$SQL$PRIMARYKEY$INDEX#" and the prefix tests below recognise the kind. FCheckExists
  // goes along so that the lookup knows whether IF EXISTS was given.
  const std::u16string index = exists ? name : Table->IndexNameByProperty(name, S.FCheckExists);
  if (index.empty()) return;
  const bool indexExists = exists || Table->IndexExists(index);
  std::u16string referrer;
  // The kind of constraint is told from the index name alone. A key that a foreign key of some
  // table refers to is refused, since dropping it would leave that reference without its index.
  if (index.find(kUniqueKeyPrefix) != std::u16string::npos || index.find(kPrimaryKeyPrefix) != std::u16string::npos) {
    if (Table->IndexHasReferences(index, referrer))
      throw EzdInternalSQLException(u"Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                                    {Name, index, referrer});
    // With IF EXISTS a missing index is passed over; without it the deletion is attempted anyway.
    if (indexExists || !S.FCheckExists) Table->DeleteIndex(index);
  } else if (index.find(kDetailIndexPrefix) != std::u16string::npos) {
    DropDetailIndex(index, indexExists);
  } else if (indexExists) {
    if (Table->IndexHasReferences(index, referrer))
      throw EzdInternalSQLException(u"Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                                    {Name, index, referrer});
    Table->DeleteIndex(index);
  } else if (!S.FCheckExists) {
    throw EzdInternalSQLException(std::u16string_view(u"Invalid DROP CONSTRAINT statement"));
  }
}

// A foreign key: this table's side, its detail index, then the referenced
// table's side. The referenced table is opened first, so that a table
// that cannot be opened stops the statement before anything changes.
void TAlterRun::DropDetailIndex(const std::u16string& aIndex, bool aIndexExists) {
  const size_t at = aIndex.find(kDetailIndexPrefix);
  // The search starts behind the prefix because the prefix itself contains "$". For
  // "$SQL$FOREIGNKEY$DETAIL$INDEX#0$ORDERS" the prefix ends at 29, the next "$" is at 30, and the
  // text from 31 on, ORDERS, is the referenced table.
  const size_t dollar = aIndex.find(u'$', at + kDetailIndexPrefixLength);
  const std::u16string referenced = dollar == std::u16string::npos ? std::u16string() : aIndex.substr(dollar + 1);
  // A name without a table part is treated as a reference to this table itself. In that case no
  // second proxy is opened, as this run already holds the table exclusively.
  const bool self = referenced.empty() || zdSqlSameName(referenced, Name);
  TTablePtr master;
  if (!self) {
    master.reset(Db.TableByName(nullptr, u"", referenced, u"", somWriteExclusive, false, u""));
    if (!master) TzdSqlNode::RaiseTableOpenFailed(referenced, u"");
  }
  // The constraint goes before its index, and the table is opened again in between because the
  // removal is a change of its own.
  Table->RemoveConstraint(referenced, u"", aIndex);
  Table.reset();
  Open();
  if (aIndexExists || !S.FCheckExists) Table->DeleteIndex(aIndex);
  // For a table that refers to itself both sides are in the same table, so the second removal
  // needs a newly opened proxy after the index has been deleted.
  if (self) {
    Reopen();
    Table->RemoveConstraint(Name, aIndex, u"");
    Table.reset();
    return;
  }
  master->RemoveConstraint(Name, aIndex, u"");
  master.reset();
  // The referenced table is closed and opened once more, so that a table left unusable by the
  // removal is reported by this statement. The proxy is released again at the end of the method.
  TTablePtr check(Db.TableByName(nullptr, u"", referenced, u"", somWriteExclusive, false, u""));
  if (!check) TzdSqlNode::RaiseTableOpenFailed(referenced, u"");
}

}  // namespace

uint32_t TzdSqlALTERTABLE::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  Prologue(u"ALTER TABLE not supported in no processing mode");
  // An unqualified statement resolves to the default database here, at run time. The run is a
  // temporary object, so its table is closed before Execute returns or when an exception leaves
  // it.
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  return TAlterRun(*this, *database, aContext).Run();
}
