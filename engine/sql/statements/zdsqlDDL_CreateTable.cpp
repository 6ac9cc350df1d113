// CREATE TABLE: the column-list form builds the field, key, CHECK and
// foreign-key definitions and hands them to the database proxy's
// CreateTable in one step; see zdsqlDDL.h.
//
// The definitions are built in four passes, so that a refusal of an
// earlier pass comes first: (a) the column definitions, each giving its key
// and then its CHECK; (b) the PRIMARY KEY and UNIQUE table constraints; (c)
// the column definitions with REFERENCES; (d) the table constraints' CHECKs
// and FOREIGN KEYs. A foreign key to the table itself names the key it
// refers to among the keys being built (the table does not exist yet), and
// goes to CreateTable with the others, which builds both of its sides into
// the new table.
#include <algorithm>
#include <iterator>
#include <memory>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;
using TKeyPtr = std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter>;

// Key names are built from these prefixes plus a number. The primary key takes 0, since Run lets
// only one through, and UNIQUE keys are numbered among themselves from 0. For UNIQUE, PRIMARY KEY,
// UNIQUE in that order the numbers are 0, 0 and 1.
constexpr char16_t kPrimaryKeyPrefix[] = u"$SQL$PRIMARYKEY$INDEX#";
constexpr char16_t kUniqueKeyPrefix[] = u"$SQL$UNIQUE$INDEX#";

// A name that would shift the "name@condition" split of a stored CHECK.
void CheckConstraintName(const std::u16string& aName) {
  // Key and foreign-key names pass through here as well as CHECK names, so the rule is the same
  // for every named constraint. An empty name, for a constraint written without one, is accepted.
  if (aName.find(u'@') != std::u16string::npos)
    throw EzdInternalSQLException(u"Invalid constraint name:\"%s\". A constraint name cannot contain \"@\"", {aName});
}

std::u16string Joined(const std::vector<std::u16string>& aNames) {
  std::u16string text;
  for (size_t i = 0; i < aNames.size(); ++i) text += (i > 0 ? u", " : u"") + aNames[i];
  return text;
}

// Tells whether a referring column of aColumnType may point at a key column of aKeyType. The
// answer comes from the type-union tables, which are reached through a pointer that may be unset;
// without them a foreign key to the table itself is refused rather than accepted unchecked.
bool TypesMeet(TzdFieldType aColumnType, TzdFieldType aKeyType) {
  const TzdSqlTypeUnionTables* tables = zdSqlGetTypeUnionTables();
  if (tables == nullptr || tables->Allowed == nullptr)
    throw EzdSqlProxyException(12289, u"Foreign keys need the type-union tables");
  return tables->Allowed(aColumnType, aKeyType);
}

// The default kind and value of a LIKE source's field.
TzdSqlDefaultType LikeDefault(const TzdFieldDescriptor& aField, TzdVariant& aValue) {
  // aValue is written only for a constant default. For the other kinds the returned kind alone
  // describes the default, and aValue stays as the caller passed it.
  TzdBaseDefaultValueDescriptor* value = aField.GetDefaultValue();
  if (value == nullptr) return dtNull;
  if (auto* constant = dynamic_cast<TzdConstDefaultValueDescriptor*>(value)) {
    aValue = constant->GetAsVariant();
    return dtLiteral;
  }
  if (dynamic_cast<TzdEmptyDefaultValueDescriptor*>(value) != nullptr) return dtEmpty;
  if (dynamic_cast<TzdAutoGuidDefaultValueDescriptor*>(value) != nullptr) return dtNewGuid;
  if (dynamic_cast<TzdCurrentUserDefaultValueDescriptor*>(value) != nullptr) return dtCurrentUser;
  // One descriptor class serves date, time and date-time columns, so the kind has to come from the
  // field's own type. On a field of another type the default is dropped and dtNull is returned.
  if (dynamic_cast<TzdCurrentDateTimeDefaultValueDescriptor*>(value) != nullptr) {
    switch (aField.GetFieldType()) {
      case zdtDate: return dtDate;
      case zdtTime: return dtTime;
      case zdtDateTime: return dtDateTime;
      default: return dtNull;
    }
  }
  // A default of a class not tested above is not carried over: the new column then has no default.
  return dtNull;
}

// One key being built: its flag and its field positions.
struct TKey {
  bool Primary = false;
  // Positions in Fields, in the order the constraint names the columns. Keys are compared as whole
  // vectors, so (a, b) and (b, a) count as different keys.
  std::vector<int32_t> Columns;
  std::u16string IndexName;  // the name CreateTable will give it
};

// The definitions of one CREATE TABLE (see the head of the file).
class TTableBuilder {
 public:
  // The statement and the proxy are held by reference and must outlive the builder; the table name
  // is copied. The lists below only grow during Run, so a builder serves one statement and one
  // call of Run.
  TTableBuilder(TzdSqlCREATETABLE& aStatement, TzdSqlDatabaseProxy& aDatabase)
      : S(aStatement), Db(aDatabase), Name(aStatement.TableNameStr()), Fields(zdCreate<TzdSqlFieldDefList>()) {}

  void Run(TzdSqlContext* aContext);

 private:
  void AddFields(TzdSqlContext* aContext);
  void AddLikeColumns();
  void AddLikeTable(const TzdSqlCREATETABLE::TCloneName& aClone, bool& aAutoIncKept, bool& aRecRevKept);
  int32_t Position(const std::u16string& aColumn) const;
  std::vector<int32_t> Positions(const std::vector<std::u16string>& aColumns) const;
  void AddKey(bool aPrimary, const std::u16string& aName, const std::vector<int32_t>& aColumns);
  void AddTableKey(TzdSqlTableConstraint& aConstraint);
  void AddCheck(const std::u16string& aName, TzdSqlCondExp& aCondition);
  void AddForeignKey(const std::u16string& aName, const std::u16string& aTable, const std::vector<std::u16string>& aColumns,
                     std::vector<std::u16string> aRefColumns, TzdSqlReferenceAction aUpdate,
                     TzdSqlReferenceAction aDelete);
  std::u16string OwnKeyName(const TzdSqlForeignKeyConstraint& aKey, std::vector<std::u16string>& aRefColumns,
                            const std::u16string& aSrcCols);
  void Create();

  TzdSqlCREATETABLE& S;
  TzdSqlDatabaseProxy& Db;
  const std::u16string Name;
  TzdSqlOwned<TzdSqlFieldDefList> Fields;
  std::vector<TTablePtr> LikeTables;  // open until the statement ends
  std::vector<TKey> Keys;
  std::vector<int32_t> KeyList;
  // Holds one entry per key, the empty name included, because KeyList refers to a name by its
  // position here. CHECK names travel inside Checks and foreign-key names inside their own
  // objects.
  std::vector<std::u16string> ConstraintNames;
  std::vector<std::u16string> Checks;
  // The builder owns these objects. Create hands out plain pointers to them, so they must live
  // until CreateTable has returned.
  std::vector<TKeyPtr> ForeignKeys;
};

void TTableBuilder::Run(TzdSqlContext* aContext) {
  // Primary keys are counted over column definitions and table constraints together, before any
  // LIKE source is opened. A constraint holding a CHECK is not counted whatever its key flags say,
  // the same precedence the passes below use.
  int32_t primaryKeys = 0;
  for (const auto& element : S.FElements) primaryKeys += element->FPrimaryKey ? 1 : 0;
  for (const auto& constraint : S.FConstraints) primaryKeys += !constraint->FCheck && constraint->FPrimaryKey ? 1 : 0;
  if (primaryKeys > 1)
    throw EzdInternalSQLException(std::u16string_view(u"Only one primary key definition may exist per table"));
  AddFields(aContext);
  // LIKE columns are inserted between the written ones and shift their positions. They must all be
  // in place before the first call of Position, since keys and foreign keys store positions and
  // nothing corrects them later.
  AddLikeColumns();
  for (const auto& element : S.FElements) {  // (a)
    // A column marked both PRIMARY KEY and UNIQUE gets one key, the primary one, under the primary
    // constraint's name. A column therefore adds at most one key here, which is why this pass
    // needs no test for a repeated key.
    if (element->FPrimaryKey || element->FUniqueKey) {
      const std::u16string name =
          element->FPrimaryKey ? element->ConstraintNamePrimaryStr() : element->ConstraintNameUniqueStr();
      AddKey(element->FPrimaryKey, name, {Position(element->ColumnNameStr())});
    }
    if (element->FCheck) AddCheck(element->ConstraintNameCheckStr(), *element->FCheck);
  }
  for (const auto& constraint : S.FConstraints) {  // (b)
    if (!constraint->FCheck && (constraint->FPrimaryKey || constraint->FUnique)) AddTableKey(*constraint);
  }
  // Foreign keys wait until both kinds of keys are known, because OwnKeyName searches Keys. A
  // column that references its own table may rely on a PRIMARY KEY written as a table constraint
  // further down.
  for (const auto& element : S.FElements) {  // (c)
    if (!element->FForeignKey) continue;
    std::vector<std::u16string> refColumns;
    // A REFERENCES without a column leaves refColumns empty, which AddForeignKey takes as a
    // reference to the other table's primary key.
    if (element->FForeignKeyColumn) refColumns.push_back(zdTrim(element->FForeignKeyColumn->GetColumnNameStr()));
    AddForeignKey(element->ForeignConstraintNameStr(), element->ForeignKeyTableStr(), {element->ColumnNameStr()},
                  refColumns, element->FUpdateAction, element->FDeleteAction);
  }
  for (const auto& constraint : S.FConstraints) {  // (d)
    if (constraint->FCheck) {
      AddCheck(constraint->NameStr(), *constraint->FCheck);
    } else if (!constraint->FPrimaryKey && !constraint->FUnique) {
      AddForeignKey(constraint->NameStr(), constraint->ForeignKeyTableStr(), constraint->ColumnNames(),
                    constraint->ForeignColumnNames(), constraint->FUpdateAction, constraint->FDeleteAction);
    }
  }
  Create();
}

void TTableBuilder::AddFields(TzdSqlContext* aContext) {
  for (const auto& element : S.FElements) {
    // A name given twice (in any case) is the user's mistake, told as such
    // with its place, not the field list's own failure.
    const std::u16string column = zdTrim(element->ColumnNameStr());
    // Fields holds only the column definitions before this one, as the LIKE columns come later.
    // The test stands outside the try block below, whose handler would otherwise add the place to
    // the message a second time.
    for (int32_t i = 0; i < Fields->Count(); ++i) {
      if (!zdSqlSameName(Fields->GetField(i)->fdName, column)) continue;
      const PTokenRecord token = element->FCol ? element->FCol->GetColumnName() : nullptr;
      throw EzdInternalSQLException(std::u16string_view(zdFormat(u"Duplicate column name:\"%s\"", {column}) +
                                                        TokenPosStr(token)));
    }
    // Computing the default value is inside the block too, so a failure there is also reported
    // with the column's place. Whatever the class of the caught error, it goes on as an
    // EzdInternalSQLException.
    try {
      TzdItemPtr<TzdLocaleDescriptor> locale;
      const int32_t localeId = element->GetLocale();
      const int32_t codepage = element->GetCodepage();
      // Without a locale, codepage or compare flags the pointer stays null and the column is added
      // with no descriptor of its own. Any one of the three is enough to create one, and the parts
      // not given then stand at 0 or at the descriptor's initial flags.
      if (localeId != 0 || codepage != 0 || element->FCompareFlags) {
        locale.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
        locale->SetLocale(uint32_t(localeId));
        locale->SetOverrideStorageCodepage(uint16_t(codepage));
        if (TzdSqlCompareFlags* flags = element->FCompareFlags.get()) {
          locale->SetIgnoreKanaType(flags->GetIgnoreKanaType());
          locale->SetIgnoreNonSpace(flags->GetIgnoreNonSpace());
          locale->SetIgnoreSymbols(flags->GetIgnoreSymbols());
          locale->SetIgnoreWidth(flags->GetIgnoreWidth());
          locale->SetUseStringSort(flags->GetUseStringSort());
        }
      }
      Fields->AddField(element->ColumnNameStr(), element->DescriptionStr(), element->FDataType, element->FSize,
                       element->FDecimalPlaces, element->FIncStart, element->FIncStep, element->FRequired,
                       element->FDefaultType, element->GetActualDefaultValue(aContext), false, locale.release(),
                       false, nullptr);
    } catch (const EzdBaseException& e) {
      // The column's place in the text joins the message.
      const PTokenRecord token = element->FCol ? element->FCol->GetColumnName() : nullptr;
      throw EzdInternalSQLException(std::u16string_view(e.GetErrorString() + TokenPosStr(token)));
    }
  }
}

// From the last LIKE to the first, each source's fields from the last to
// the first, inserted where the clause stands: they keep their order. Of
// all the sources' AutoInc fields only the first met (the last in column
// order) stays one, likewise for RecRev; the others become Word32.
void TTableBuilder::AddLikeColumns() {
  bool autoIncKept = false;
  bool recRevKept = false;
  // Working backwards keeps the insertion points valid: inserting at a later clause does not move
  // the place of an earlier one.
  for (auto clone = S.FCloneNames.rbegin(); clone != S.FCloneNames.rend(); ++clone)
    AddLikeTable(*clone, autoIncKept, recRevKept);
}

void TTableBuilder::AddLikeTable(const TzdSqlCREATETABLE::TCloneName& aClone, bool& aAutoIncKept,
                                 bool& aRecRevKept) {
  const std::u16string table = aClone.TableName();
  // The source is opened read-only. If a later check throws, the smart pointer frees it; otherwise
  // it moves into LikeTables at the end of this method.
  TTablePtr source(Db.TableByName(nullptr, aClone.SchemaName(), table, u"", somReadOnly, false, u""));
  if (!source) TzdSqlNode::RaiseTableOpenFailed(table, aClone.Table != nullptr ? TokenPosStr(aClone.Table) : u"");
  for (int32_t i = source->FieldCount() - 1; i >= 0; --i) {
    const TzdFieldDescriptor* field = source->FieldC(i)->GetDescriptor();
    zdAssert(field != nullptr, u"zdsqlDDL");
    TzdFieldType type = field->GetFieldType();
    if (type == zdtAutoInc) {
      if (aAutoIncKept) type = zdtWord32;
      aAutoIncKept = true;
    } else if (type == zdtRecRev) {
      if (aRecRevKept) type = zdtWord32;
      aRecRevKept = true;
    }
    // The test covers written columns and those already taken from other sources. Since the last
    // LIKE is handled first, a name shared by LIKE a and LIKE b is reported as coming from a.
    for (int32_t f = 0; f < Fields->Count(); ++f) {
      if (zdSqlSameName(Fields->GetField(f)->fdName, field->GetName()))
        throw EzdInternalSQLException(u"Duplicate column name:\"%s\" (from LIKE %s)", {field->GetName(), table});
    }
    TzdVariant value;
    const TzdSqlDefaultType kind = LikeDefault(*field, value);
    // Each field goes in at the same index, so going from last to first restores the order. With
    // columns a, b and a clause at index 1 over a source with x, y, the list becomes a, y, b and
    // then a, x, y, b. The source's description is not copied, nor are its keys and CHECKs. The
    // locale descriptor is copied, as the source's own belongs to another table.
    Fields->InsertField(std::min(aClone.Index, Fields->Count()), field->GetName(), u"", type, field->GetUnits(),
                        field->GetDecPl(), 1, 1, field->GetRequired(), kind, value, false,
                        zdSqlCopyLocaleDesc(field->GetLocaleDescriptor()), false, nullptr);
  }
  LikeTables.push_back(std::move(source));
}

// The finished field definitions hold the column definitions and the LIKE
// columns under names unique regardless of case.
int32_t TTableBuilder::Position(const std::u16string& aColumn) const {
  // Turns a column name into its index in Fields, ignoring case and surrounding blanks. The index
  // is valid only while no field is inserted, so call it after AddLikeColumns.
  const std::u16string name = zdTrim(aColumn);
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    if (zdSqlSameName(Fields->GetField(i)->fdName, name)) return i;
  }
  // A key or foreign key that names a column the new table lacks ends here; callers can use the
  // result without testing it.
  throw EzdInternalSQLException(u"Unknown constraint column:\"%s\"", {name});
}

std::vector<int32_t> TTableBuilder::Positions(const std::vector<std::u16string>& aColumns) const {
  std::vector<int32_t> positions;
  for (const std::u16string& column : aColumns) positions.push_back(Position(column));
  return positions;
}

// The flat list: kind 2 (unique but for NULL keys), the primary flag, the
// name's position in the name list, (field, ascending) pairs, -1.
void TTableBuilder::AddKey(bool aPrimary, const std::u16string& aName, const std::vector<int32_t>& aColumns) {
  CheckConstraintName(aName);
  // The count is taken before the new key joins Keys, so the first UNIQUE key gets 0. A primary
  // key among them does not advance it.
  int32_t uniques = 0;
  for (const TKey& key : Keys) uniques += key.Primary ? 0 : 1;
  Keys.push_back({aPrimary, aColumns,
                  aPrimary ? std::u16string(kPrimaryKeyPrefix) + u"0"
                           : std::u16string(kUniqueKeyPrefix) + zdIntToStr(uniques)});
  ConstraintNames.push_back(aName);
  // Suppose a primary key on field 0 came first and UNIQUE over fields 1 and 2 follows. The second
  // call appends 2, 0, 1, then 1, 0 and 2, 0, then -1. The third number is 1 because the name just
  // pushed is the second in ConstraintNames.
  KeyList.insert(KeyList.end(), {2, aPrimary ? 1 : 0, int32_t(ConstraintNames.size()) - 1});
  for (const int32_t column : aColumns) KeyList.insert(KeyList.end(), {column, 0});
  KeyList.push_back(-1);
  // Columns of a primary key become required even when the definition, or the LIKE source, allowed
  // NULL. This must happen before Create passes Fields on.
  if (aPrimary) {
    for (const int32_t column : aColumns) Fields->GetField(column)->fdRequired = true;
  }
}

void TTableBuilder::AddTableKey(TzdSqlTableConstraint& aConstraint) {
  const std::vector<std::u16string> names = aConstraint.ColumnNames();
  const std::vector<int32_t> columns = Positions(names);
  // Positions are compared instead of names, so the same column written in two letter cases is
  // still caught.
  for (size_t i = 0; i < columns.size(); ++i) {
    for (size_t j = i + 1; j < columns.size(); ++j) {
      if (columns[i] == columns[j])
        throw EzdInternalSQLException(
            std::u16string_view(u"Compound constraints may refer to the same column only once"));
    }
  }
  // Keys already holds the column definitions' keys, so UNIQUE (a) as a table constraint is
  // refused when column a is itself marked UNIQUE. The match is on the same columns in the same
  // order; the reverse order is let through.
  for (const TKey& key : Keys) {
    if (key.Columns == columns)
      throw EzdInternalSQLException(u"Multiple unique constraints defined for columns %s", {Joined(names)});
  }
  AddKey(aConstraint.FPrimaryKey, aConstraint.NameStr(), columns);
}

void TTableBuilder::AddCheck(const std::u16string& aName, TzdSqlCondExp& aCondition) {
  CheckConstraintName(aName);
  const std::u16string text = aCondition.ToString();
  if (!aCondition.IsValidFilterStatement())
    throw EzdInternalSQLException(u"The check condition \"%s\" is invalid", {text});
  // A CHECK named ck over a > 0 is stored as "ck@a > 0", and an unnamed one starts with "@". As a
  // name cannot contain the sign, the first one in the text ends the name, even if the condition
  // contains others.
  Checks.push_back(aName + u"@" + text);
}

void TTableBuilder::AddForeignKey(const std::u16string& aName, const std::u16string& aTable,
                                  const std::vector<std::u16string>& aColumns,
                                  std::vector<std::u16string> aRefColumns, TzdSqlReferenceAction aUpdate,
                                  TzdSqlReferenceAction aDelete) {
  CheckConstraintName(aName);
  TKeyPtr key(zdCreate<TzdSqlForeignKeyConstraint>());
  key->Name = aName;
  key->TableName = aTable;
  key->UpdateAction = aUpdate;
  key->DeleteAction = aDelete;
  std::vector<std::u16string> columns;
  // The referring columns are recorded with their types first, because the key lookup below reads
  // the count and the types back from the key object.
  for (const int32_t position : Positions(aColumns)) {
    key->AddColumn(position, Fields->GetField(position)->fdType);
    columns.push_back(Fields->GetField(position)->fdName);
  }
  // A count is passed only when no referenced columns were written; otherwise it is 0 and the list
  // speaks for itself. FOREIGN KEY (a, b) REFERENCES p gives 2.
  const int32_t columnCount = aRefColumns.empty() ? key->ColumnCount() : 0;
  if (zdSqlSameName(aTable, Name)) {
    key->IndexName = OwnKeyName(*key, aRefColumns, Joined(columns));
  } else {
    key->IndexName = Db.IndexNameFromColumnList(aTable, Name, aRefColumns, columnCount, nullptr, *key,
                                                 Joined(columns), S.TableNameLocation());
  }
  // This has to follow the lookup: for an implicit reference to the table itself, OwnKeyName fills
  // the empty list with the primary key's columns.
  for (const std::u16string& column : aRefColumns) key->AddForeignColumnName(column);
  ForeignKeys.push_back(std::move(key));
}

// The key of the new table itself a foreign key refers to: with columns
// written, the first key over exactly those columns; without, the primary
// key (as for a reference to another table). The messages are the proxy's.
std::u16string TTableBuilder::OwnKeyName(const TzdSqlForeignKeyConstraint& aKey,
                                         std::vector<std::u16string>& aRefColumns, const std::u16string& aSrcCols) {
  // Compares column by column and assumes that the foreign key has as many columns as the
  // candidate. The caller tests the counts first in the same condition, and that order must stay.
  auto typesMeet = [&](const TKey& aCandidate) {
    for (size_t i = 0; i < aCandidate.Columns.size(); ++i) {
      if (!TypesMeet(aKey.GetColumnType(int32_t(i)), Fields->GetField(aCandidate.Columns[i])->fdType)) return false;
    }
    return true;
  };
  if (!aRefColumns.empty()) {
    std::vector<int32_t> wanted;
    for (const std::u16string& column : aRefColumns) {
      // Tested ahead of Position so that a missing referenced column gives the message naming the
      // table, not the one about an unknown constraint column.
      if (!Fields->FieldExists(column))
        throw EzdInternalSQLException(u"Error: Table \"%s\" does not contain a column named \"%s\"", {Name, column});
      wanted.push_back(Position(column));
    }
    for (const TKey& candidate : Keys) {
      // The written order counts: REFERENCES t (b, a) does not find a key over (a, b). A key whose
      // types do not meet is passed over, so that case ends in the same error as having no such
      // key.
      if (candidate.Columns == wanted && int32_t(wanted.size()) == aKey.ColumnCount() && typesMeet(candidate))
        return candidate.IndexName;
    }
    throw EzdInternalSQLException(
        u"Table \"%s\" does not have a unique key, which matches the constraint column list. Referring table:%s. "
        u"Column(s):%s. Constraint name:%s",
        {Name, Name, aSrcCols, aKey.Name});
  }
  for (const TKey& candidate : Keys) {
    // Run has ensured there is at most one primary key, so a differing column count leads to the
    // error at the end of the method.
    if (!candidate.Primary || int32_t(candidate.Columns.size()) != aKey.ColumnCount()) continue;
    for (size_t i = 0; i < candidate.Columns.size(); ++i) {
      const TzdSqlFieldDefProxyRec& field = *Fields->GetField(candidate.Columns[i]);
      // Unlike the search by written columns, a type mismatch is an error at once and names the
      // column, since no other key could serve an implicit reference.
      if (!TypesMeet(aKey.GetColumnType(int32_t(i)), field.fdType))
        throw EzdInternalSQLException(
            u"Type mismatch on foreign reference key. Column:\"%s\" (Column type: %s - referring type: %s)",
            {field.fdName, std::u16string(zdFieldTypeNames(field.fdType).DisplayName),
             std::u16string(zdFieldTypeNames(aKey.GetColumnType(int32_t(i))).DisplayName)});
      // The caller's list receives the names as the table defines them, in key order, to become
      // the foreign key's referenced columns.
      aRefColumns.push_back(field.fdName);
    }
    return candidate.IndexName;
  }
  throw EzdInternalSQLException(
      u"Error: Table %s does not have a primary key, which matches the requested implicit foreign key reference. "
      u"Referring table:%s. Constraint name:%s",
      {Name, Name, aKey.Name});
}

void TTableBuilder::Create() {
  // Gathers the results of the passes into one argument record. The record points into Fields and
  // ForeignKeys, which stay owned by the builder.
  TzdSqlCreateTableArgs args;
  args.TableName = Name;
  args.FieldDef = Fields.get();
  args.Indexes = KeyList;
  static constexpr struct {
    int32_t Kilobytes;
    TzdBlockSize Code;
  } kBlockSizes[] = {{4, zdbs4k}, {8, zdbs8k}, {16, zdbs16k}, {32, zdbs32k}, {64, zdbs64k}};
  // Translates the size in kilobytes to the engine's code, so 8 gives zdbs8k. The table lists the
  // same five sizes as the check in Execute; a size added to only one of them is either refused
  // there or stopped by the assertion below.
  for (const auto& size : kBlockSizes) {
    if (size.Kilobytes == S.FBlockSize) args.BlockSize = int32_t(size.Code);
  }
  zdAssert(args.BlockSize >= 0, u"zdsqlDDL");  // checked before anything was built
  args.InitialSize = S.FInitialSize;
  args.GrowSize = S.FGrowSize;
  args.Description = S.TableDescriptionStr();
  args.StorageEngine = S.StorageEngineStr();
  args.EncryptionEngine = S.EncryptionEngineStr();
  args.EncryptionKey = S.EncryptionKeyStr();
  for (const TKeyPtr& key : ForeignKeys) args.ForeignKeyConstraints.push_back(key.get());
  args.DefaultLocale = S.GetDefaultLocale();
  args.DefaultCodepage = S.GetDefaultCodepage();
  args.TableKey = S.EncryptionKeyStr();
  args.CheckConstraints = Checks;
  args.ConstraintNames = ConstraintNames;
  args.TableScope = tsPersistent;
  // Without default compare flags in the statement the five settings keep the initial values of
  // the record.
  if (TzdSqlCompareFlags* flags = S.FDefaultCompareFlags.get()) {
    args.IgnoreSymbols = flags->GetIgnoreSymbols();
    args.IgnoreNonSpace = flags->GetIgnoreNonSpace();
    args.IgnoreWidth = flags->GetIgnoreWidth();
    args.IgnoreKanaType = flags->GetIgnoreKanaType();
    args.UseStringSort = flags->GetUseStringSort();
  }
  Db.CreateTable(&Db, args);
}

}  // namespace

// ---------------------------------------------------------------------------
// Execute

uint32_t TzdSqlCREATETABLE::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  Prologue(u"CREATE TABLE not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string name = TableNameStr();
  {
    // The lock covers only the look at the views and is released at the end of this block, before
    // any table is opened or built. A database without a routine dictionary skips the view test.
    const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(database);
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    if (dictionary != nullptr && dictionary->ViewExists(name))
      throw EzdInternalSQLException(u"Error %s: A table (view) named \"%s\" already exists in the target database",
                                    {TableNameLocation(), name});
  }
  // The query form takes its own way and never reaches TTableBuilder. It tests for an existing
  // table first, so a name already in use is refused before the query is dealt with.
  if (FSubQuery) {
    if (database->TableExists(name, u""))
      throw EzdInternalSQLException(u"Error %s: A table named \"%s\" already exists in the target database",
                                    {TableNameLocation(), name});
    CreateFromQuery(aContext);
    return 0;
  }
  // Refusing a wrong size here means that no LIKE source is opened and no definition built for a
  // statement that cannot succeed. A size of 12, for example, ends in this error.
  static constexpr int32_t kBlockSizes[] = {4, 8, 16, 32, 64};
  if (std::find(std::begin(kBlockSizes), std::end(kBlockSizes), FBlockSize) == std::end(kBlockSizes))
    throw EzdInternalSQLException(std::u16string_view(u"Invalid block size specified for CREATE TABLE"));
  // The builder is a temporary that lives to the end of this statement, so the definitions and the
  // opened LIKE sources last through CreateTable and are freed on success and on an exception
  // alike.
  TTableBuilder(*this, *database).Run(aContext);
  return 0;
}
