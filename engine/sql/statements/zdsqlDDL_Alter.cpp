// ALTER TABLE as a node: its names, copy, comparison, text and stored form;
// see zdsqlDDL.h. Execute is in zdsqlDDL_AlterExec.cpp.
//
// The stored form is of class version 2: version 1 ends before the access
// qualifier, so a statement read from such data has no qualifier, no CAST
// and no column RENAME.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

// The limit for a stored alteration code and the size of kStoredAlterations. The two have to stay
// equal, because LoadFromStream uses the code it reads directly as an index into that table.
constexpr int32_t kAlterationCount = 8;
constexpr int32_t kQualifierCount = 3;
// Matches the eight default kinds that the ALTER COLUMN run tells apart: null, literal, empty,
// date, time, date and time, new GUID and current user. LoadFromStream passes it as the limit for
// the stored number, so a new kind needs a higher count here.
constexpr int32_t kDefaultTypeCount = 8;

// The stored alteration codes: the order of the ALTER TABLE forms (ADD,
// ALTER, DROP, ADD CONSTRAINT, DROP CONSTRAINT, column and table
// descriptions, RENAME), which differs from the enumeration's.
constexpr TzdSqlAlteration kStoredAlterations[kAlterationCount] = {
    saAdd, saAlter, saDrop, saAddConstraint, saDropConstraint, saSetColumnDescription, saSetTableDescription,
    saRenameTable};

// Finds the stored code by searching the table, so the code is the position and not the
// enumeration's own value: saAlter gives 1 and saRenameTable gives 7, whatever numbers the
// enumeration has. LoadFromStream does the reverse by indexing the same table, so reordering its
// entries would change the meaning of statements already stored.
int32_t StoredAlteration(TzdSqlAlteration aAlteration) {
  for (int32_t i = 0; i < kAlterationCount; ++i) {
    if (kStoredAlterations[i] == aAlteration) return i;
  }
  return 0;
}

// The string when it is set, else the token's text.
std::u16string StringFirst(PTokenRecord aToken, const std::u16string& aText) {
  // An empty string counts as not set, so a token wins only while the string is empty. With
  // neither a string nor a token the result is empty.
  return !aText.empty() || aToken == nullptr ? aText : TokenUnquotedStr(aToken);
}

// Replaces the token by a string. The token has to be cleared as well: if aValue is empty,
// StringFirst would otherwise go back to the token's text and the name could not be blanked.
void SetStringFirst(PTokenRecord& aToken, std::u16string& aText, const std::u16string& aValue) {
  // Setting the value that is already in effect changes nothing and keeps the token, which error
  // messages can still use to point at the place in the statement.
  if (aValue == StringFirst(aToken, aText)) return;
  aText = aValue;
  aToken = nullptr;
}

}  // namespace

std::u16string TzdSqlALTERTABLE::TableDescriptionStr() const {
  return StringFirst(FTableDescription, FTableDescriptionStr);
}
void TzdSqlALTERTABLE::SetTableDescriptionStr(const std::u16string& aValue) {
  SetStringFirst(FTableDescription, FTableDescriptionStr, aValue);
}
std::u16string TzdSqlALTERTABLE::ColumnDescriptionStr() const {
  return StringFirst(FColumnDescription, FColumnDescriptionStr);
}
void TzdSqlALTERTABLE::SetColumnDescriptionStr(const std::u16string& aValue) {
  SetStringFirst(FColumnDescription, FColumnDescriptionStr, aValue);
}

// Resolves the character set name of a CAST on first use and keeps the number. 0 means both "not
// resolved yet" and "none given": without a name the method returns 0 and the column gets no code
// page of its own. An unknown name, for which the lookup gives -1, raises and leaves FCodepage at
// 0.
int32_t TzdSqlALTERTABLE::NewCodePage() {
  if (FCodepage == 0) {
    const std::u16string name = NewCharacterSetStr();
    if (!name.empty()) {
      const int32_t codepage = zdCodePageByName(name);
      if (codepage == -1) throw EzdInternalSQLException(u"Invalid character set:%s", {name});
      FCodepage = codepage;
    }
  }
  return FCodepage;
}

// Works as NewCodePage does, for the collation name: a locale already set is returned without a
// lookup, no name gives 0, and a name that resolves to -1 raises before FLocale is touched.
int32_t TzdSqlALTERTABLE::NewLocale() {
  if (FLocale == 0) {
    const std::u16string name = NewCollationNameStr();
    if (!name.empty()) {
      const int32_t locale = zdLocaleByName(name);
      if (locale == -1) throw EzdInternalSQLException(u"Invalid collation name:%s", {name});
      FLocale = locale;
    }
  }
  return FLocale;
}

void TzdSqlALTERTABLE::Assign(TzdSqlNode* aSource) {
  // Has to come first, since the static_cast below does no check of its own.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlALTERTABLE*>(aSource);
  FAlteration = source->FAlteration;
  FCheckExists = source->FCheckExists;
  FDefaultType = source->FDefaultType;
  // Child nodes are cloned with this node as their parent rather than shared, so the copy and its
  // source can be changed or freed independently.
  FCol = zdSqlCloneColumn(source->FCol.get(), this);
  FDefaultValue = zdSqlCloneNode(source->FDefaultValue.get(), this);
  FDropDefault = source->FDropDefault;
  FElementToAdd = zdSqlCloneNode(source->FElementToAdd.get(), this);
  // The names are copied as text through the setters, so the copy holds strings of its own where
  // the source may still hold tokens.
  SetTableNameStr(source->TableNameStr());
  // Takes the qualifier as written and not DatabaseNameStr(), which would turn the current default
  // database into a fixed part of the copy.
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  SetTableDescriptionStr(source->TableDescriptionStr());
  FAddRequired = source->FAddRequired;
  FDropRequired = source->FDropRequired;
  FConstraintToAdd = zdSqlCloneNode(source->FConstraintToAdd.get(), this);
  SetConstraintToDropStr(source->ConstraintToDropStr());
  SetColumnDescriptionStr(source->ColumnDescriptionStr());
  SetConstraintNameStr(source->ConstraintNameStr());
  // The qualifier, CAST and RENAME act as much as the rest: a copy that
  // lacked them would do another change.
  AccessQualifier = source->AccessQualifier;
  BestFit = source->BestFit;
  FChangeType = source->FChangeType;
  FChangeName = source->FChangeName;
  SetNewNameStr(source->NewNameStr());
  FDataType = source->FDataType;
  FDecimalPlaces = source->FDecimalPlaces;
  FSize = source->FSize;
  FCodepage = source->FCodepage;
  SetNewCharacterSetStr(source->NewCharacterSetStr());
  FLocale = source->FLocale;
  SetNewCollationNameStr(source->NewCollationNameStr());
  FCompareFlags = zdSqlCloneNode(source->FCompareFlags.get(), this);
}

// The copy is created as exactly this class and filled by Assign, so a new field needs to be added
// only there to be cloned too. The caller receives ownership.
TzdSqlNodePtr TzdSqlALTERTABLE::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlALTERTABLE>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlALTERTABLE::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlALTERTABLE*>(aNode);
  // The cast gives null for a null node and for one of an unrelated class. The class info test
  // then also rejects a node of a derived class, which the cast alone would let through.
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  // Names are compared with zdSqlSameName and the descriptions character by character. FCodepage
  // and FLocale are left out: they can be filled in from the names later, so a statement whose
  // NewCodePage has already run still equals one where it has not.
  return FAlteration == other->FAlteration && FCheckExists == other->FCheckExists &&
         FDefaultType == other->FDefaultType && zdSqlSameColumn(FCol.get(), other->FCol.get(), false) &&
         NodesIdentical(FDefaultValue.get(), other->FDefaultValue.get()) && FDropDefault == other->FDropDefault &&
         FAddRequired == other->FAddRequired && FDropRequired == other->FDropRequired &&
         NodesIdentical(FElementToAdd.get(), other->FElementToAdd.get()) &&
         zdSqlSameName(TableNameStr(), other->TableNameStr()) &&
         TableDescriptionStr() == other->TableDescriptionStr() &&
         ColumnDescriptionStr() == other->ColumnDescriptionStr() &&
         NodesIdentical(FConstraintToAdd.get(), other->FConstraintToAdd.get()) &&
         zdSqlSameName(ConstraintToDropStr(), other->ConstraintToDropStr()) &&
         zdSqlSameName(ConstraintNameStr(), other->ConstraintNameStr()) &&
         AccessQualifier == other->AccessQualifier && BestFit == other->BestFit &&
         FChangeType == other->FChangeType && FChangeName == other->FChangeName &&
         zdSqlSameName(NewNameStr(), other->NewNameStr()) && FDataType == other->FDataType &&
         FDecimalPlaces == other->FDecimalPlaces && FSize == other->FSize &&
         zdSqlSameName(NewCollationNameStr(), other->NewCollationNameStr()) &&
         zdSqlSameName(NewCharacterSetStr(), other->NewCharacterSetStr()) &&
         NodesIdentical(FCompareFlags.get(), other->FCompareFlags.get());
}

// Writes the fields in the exact order in which LoadFromStream reads them. Nothing in the data
// names a field, so a write added, removed or moved here needs the same change there, and a change
// of the class version if older data must stay readable.
void TzdSqlALTERTABLE::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(StoredAlteration(FAlteration));
  aStream.WriteBool(FCheckExists);
  // Optional parts are preceded by a flag. Here the flag is written by hand; for the other nodes
  // the reader likewise takes one boolean before it reads a node.
  aStream.WriteBool(FCol != nullptr);
  if (FCol) zdSqlWriteColumn(aStream, FCol.get());
  aStream.WriteInt(int32_t(FDefaultType));
  aStream.WriteNodeOpt(FDefaultValue.get());
  aStream.WriteBool(FDropDefault);
  aStream.WriteBool(FAddRequired);
  aStream.WriteBool(FDropRequired);
  aStream.WriteNodeOpt(FElementToAdd.get());
  aStream.WriteLString(TableNameStr());
  // Stores the written qualifier only, so an unqualified statement runs against the default
  // database in effect when it is executed, not the one in effect when it was saved.
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteWString(TableDescriptionStr());
  aStream.WriteWString(ColumnDescriptionStr());
  aStream.WriteNodeOpt(FConstraintToAdd.get());
  aStream.WriteLString(ConstraintToDropStr());
  aStream.WriteLString(ConstraintNameStr());
  // Version 2 data begins here; a version 1 reader position ends just before this value.
  aStream.WriteInt(int32_t(AccessQualifier));
  aStream.WriteBool(FChangeType);
  aStream.WriteBool(FChangeName);
  aStream.WriteLString(NewNameStr());
  // The type details are stored only for a CAST. The reader stops at the same flag, so both tests
  // have to stay alike.
  if (!FChangeType) return;
  aStream.WriteInt(int32_t(FDataType));
  aStream.WriteInt(FDecimalPlaces);
  aStream.WriteInt(FSize);
  aStream.WriteLString(NewCharacterSetStr());
  aStream.WriteInt(FCodepage);
  aStream.WriteLString(NewCollationNameStr());
  aStream.WriteInt(FLocale);
  // The compare flags go as an optional node (a CAST without collation
  // options has none), then the best-fit flag, which acts on the data.
  aStream.WriteNodeOpt(FCompareFlags.get());
  aStream.WriteBool(BestFit);
}

// Rebuilds the statement in the order of SaveToStream. Optional nodes are first emptied and then
// read if their flag is set, so nothing is left from an earlier content of this object.
void TzdSqlALTERTABLE::LoadFromStream(TzdSqlPSMReader& aStream) {
  const int32_t version = aStream.GetVersion();
  FAlteration = kStoredAlterations[zdSqlReadEnum(aStream, kAlterationCount)];
  FCheckExists = aStream.ReadBool();
  FCol = aStream.ReadBool() ? zdSqlReadColumn(aStream, this) : TzdSqlOwned<TzdSqlColumn>();
  FDefaultType = TzdSqlDefaultType(zdSqlReadEnum(aStream, kDefaultTypeCount));
  FDefaultValue = TzdSqlOwned<TzdSqlLiteral>();
  if (aStream.ReadBool()) FDefaultValue = aStream.ReadNodeAs<TzdSqlLiteral>(this);
  FDropDefault = aStream.ReadBool();
  FAddRequired = aStream.ReadBool();
  FDropRequired = aStream.ReadBool();
  FElementToAdd = TzdSqlOwned<TzdSqlTableElement>();
  if (aStream.ReadBool()) FElementToAdd = aStream.ReadNodeAs<TzdSqlTableElement>(this);
  SetTableNameStr(aStream.ReadLString());
  SetDatabaseNameStr(aStream.ReadLString());
  SetTableDescriptionStr(aStream.ReadWString());
  SetColumnDescriptionStr(aStream.ReadWString());
  FConstraintToAdd = TzdSqlOwned<TzdSqlTableConstraint>();
  if (aStream.ReadBool()) FConstraintToAdd = aStream.ReadNodeAs<TzdSqlTableConstraint>(this);
  SetConstraintToDropStr(aStream.ReadLString());
  SetConstraintNameStr(aStream.ReadLString());
  // These defaults are set before the version test, so data of version 1 ends up with no
  // qualifier, no CAST and no RENAME even if the object held them before. The compare flags and
  // best fit are also cleared for version 2 data that has no CAST part.
  AccessQualifier = aqNopref;
  FChangeType = false;
  FChangeName = false;
  BestFit = false;
  FCompareFlags = TzdSqlOwned<TzdSqlCompareFlags>();
  if (version < 2) return;
  AccessQualifier = TzdSqlAccessQualifier(zdSqlReadEnum(aStream, kQualifierCount));
  FChangeType = aStream.ReadBool();
  FChangeName = aStream.ReadBool();
  SetNewNameStr(aStream.ReadLString());
  if (!FChangeType) return;
  FDataType = TzdFieldType(zdSqlReadEnum(aStream, kzdFieldTypeCount));
  FDecimalPlaces = aStream.ReadInt();
  FSize = aStream.ReadInt();
  SetNewCharacterSetStr(aStream.ReadLString());
  FCodepage = aStream.ReadInt();
  SetNewCollationNameStr(aStream.ReadLString());
  FLocale = aStream.ReadInt();
  if (aStream.ReadBool()) FCompareFlags = aStream.ReadNodeAs<TzdSqlCompareFlags>(this);
  BestFit = aStream.ReadBool();
}

std::u16string TzdSqlALTERTABLE::ToString() {
  std::u16string text = u"ALTER TABLE ";
  // Uses the written qualifier only, so the text of an unqualified statement does not change with
  // the default database.
  const std::u16string database = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  if (!database.empty()) text += database + u".";
  text += TableNameStr();
  switch (FAlteration) {
    case saAdd: return text + u" ADD" + (FElementToAdd ? FElementToAdd->ToString() : std::u16string());
    case saAlter:
      text += u" ALTER" + zdSqlColumnText(FCol.get());
      // The order of the tests decides the text: DROP DEFAULT first, then the forms that end after
      // the column, and SET DEFAULT for what remains. A SET DEFAULT without a value node is
      // written as NULL.
      if (FDropDefault) return text + u" DROP DEFAULT";
      if (FChangeType || FChangeName || FAddRequired || FDropRequired) return text;
      return text + u" SET DEFAULT " + (FDefaultValue ? FDefaultValue->ToString() : std::u16string(u"NULL"));
    case saDrop: return text + u" DROP" + zdSqlColumnText(FCol.get());
    case saAddConstraint: return text + u"ADD CONSTRAINT";
    case saDropConstraint: return text + u"DROP CONSTRAINT";
    default: return text;
  }
}

// Reports this node before its children, and passes aIncludeNested on unchanged so that each child
// decides about its own nested statements.
void TzdSqlALTERTABLE::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  // A column here is a name holder with no children of its own.
  if (FCol) aCallback(FCol.get(), aUserData);
  if (FDefaultValue) FDefaultValue->Traverse(aCallback, aUserData, aIncludeNested);
  if (FElementToAdd) FElementToAdd->Traverse(aCallback, aUserData, aIncludeNested);
  if (FConstraintToAdd) FConstraintToAdd->Traverse(aCallback, aUserData, aIncludeNested);
}

// The written qualifier, else the default database USE set.
std::u16string TzdSqlALTERTABLE::DatabaseNameStr() const {
  std::u16string name = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  // The result can still be empty, when there is no qualifier and either no database is attached
  // or no default is set. Execute passes it on as it is.
  if (name.empty() && GetDatabase() != nullptr) name = GetDatabase()->GetDefaultDatabaseStr();
  return name;
}
