// The element nodes of CREATE TABLE, ALTER TABLE and CREATE INDEX: column
// definitions, table constraints, LIKE clauses and index columns; see
// zdsqlDDL.h.
//
// Copies carry every field a statement acts on (decimals, the default's
// kind and the constraint names included), so that a copy creates the same
// table as its source; comparisons cover the same fields.
#include <iterator>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

// Sizes both text tables below and is the limit LoadFromStream hands to zdSqlReadEnum for stored
// actions. A new action needs a text in each table as well: raising the count alone leaves a null
// pointer in the last slot, which ToString would append.
constexpr int32_t kActionCount = 4;
// Limit handed to zdSqlReadEnum for the stored default kind; it has to grow together with
// TzdSqlDefaultType.
constexpr int32_t kDefaultTypeCount = 8;

// Indexed directly by the numeric value of the action, so the order of the texts has to match the
// enumerators of TzdSqlReferentialAction; the same holds for kDeleteTexts.
const char16_t* const kUpdateTexts[kActionCount] = {u" ON UPDATE CASCADE", u" ON UPDATE RESTRICT",
                                                    u" ON UPDATE SET NULL", u" ON UPDATE SET DEFAULT"};
const char16_t* const kDeleteTexts[kActionCount] = {u" ON DELETE CASCADE", u" ON DELETE RESTRICT",
                                                    u" ON DELETE SET NULL", u" ON DELETE SET DEFAULT"};

// Compares position by position, so (A, B) and (B, A) differ, while two empty lists are the same.
// aExact is handed on to each column comparison.
bool SameColumns(const std::vector<TzdSqlOwned<TzdSqlColumn>>& a, const std::vector<TzdSqlOwned<TzdSqlColumn>>& b,
                 bool aExact) {
  // Has to come first: the loop indexes b with the length of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!zdSqlSameColumn(a[i].get(), b[i].get(), aExact)) return false;
  }
  return true;
}

// Replaces the target with clones parented to aParent, in source order. The two vectors must be
// distinct, because the clear would otherwise empty the source before it is read.
void CopyColumns(std::vector<TzdSqlOwned<TzdSqlColumn>>& aTarget, const std::vector<TzdSqlOwned<TzdSqlColumn>>& aSource,
                 TzdSqlNode* aParent) {
  aTarget.clear();
  for (const auto& column : aSource) aTarget.push_back(zdSqlCloneColumn(column.get(), aParent));
}

// Writes the count and then the columns, so a list of two goes out as 2, first, second and an
// empty one as a single 0. ReadColumns relies on exactly this layout.
void WriteColumns(TzdSqlPSMWriter& aStream, const std::vector<TzdSqlOwned<TzdSqlColumn>>& aColumns) {
  aStream.WriteInt(int32_t(aColumns.size()));
  for (const auto& column : aColumns) zdSqlWriteColumn(aStream, column.get());
}

// Counterpart of WriteColumns. Columns already in the list are dropped, so loading into a used
// node does not append to them.
void ReadColumns(TzdSqlPSMReader& aStream, std::vector<TzdSqlOwned<TzdSqlColumn>>& aColumns, TzdSqlNode* aParent) {
  aColumns.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) aColumns.push_back(zdSqlReadColumn(aStream, aParent));
}

// Returns the trimmed names in list order, duplicates included. Each entry is dereferenced
// unchecked, so the list must not hold null columns.
std::vector<std::u16string> Names(const std::vector<TzdSqlOwned<TzdSqlColumn>>& aColumns) {
  std::vector<std::u16string> names;
  for (const auto& column : aColumns) names.push_back(zdTrim(column->GetColumnNameStr()));
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlTableElement

int32_t TzdSqlTableElement::GetLocale() {
  // Zero means "not resolved yet". The first call looks the collation name up and keeps the
  // result, so if the name maps to 1033, later calls return 1033 without a lookup. A locale that
  // is already nonzero wins over the name, and with neither set the answer stays 0.
  if (FLocale == 0) {
    const std::u16string name = CollationNameStr();
    if (!name.empty()) {
      const int32_t locale = zdLocaleByName(name);
      // Thrown before FLocale is assigned, so -1 is never cached and the next call fails the same
      // way.
      if (locale == -1) throw EzdInternalSQLException(u"Invalid collation name:%s", {name});
      FLocale = locale;
    }
  }
  return FLocale;
}

// Works like GetLocale: the character set name is looked up only while FCodepage is 0, the result
// is cached, and an unknown name throws and leaves the field at 0.
int32_t TzdSqlTableElement::GetCodepage() {
  if (FCodepage == 0) {
    const std::u16string name = CharacterSetStr();
    if (!name.empty()) {
      const int32_t codepage = zdCodePageByName(name);
      if (codepage == -1) throw EzdInternalSQLException(u"Invalid character set:%s", {name});
      FCodepage = codepage;
    }
  }
  return FCodepage;
}

// Evaluates the literal node if there is one and gives NULL otherwise. FDefaultType is not
// consulted, so a default of a kind that carries no literal also comes back as NULL.
TzdVariant TzdSqlTableElement::GetActualDefaultValue(TzdSqlContext* aContext) {
  return FDefaultValue ? FDefaultValue->GetValue(aContext) : TzdVariant::Null();
}

// Makes a deep copy: child nodes are cloned with this element as parent, so the copy does not
// depend on the lifetime of the source. A new field has to be added here and also in Equals,
// SaveToStream and LoadFromStream.
void TzdSqlTableElement::Assign(TzdSqlNode* aSource) {
  // Guards the static_cast below, which checks nothing itself.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlTableElement*>(aSource);
  FCheck = zdSqlCloneNode(source->FCheck.get(), this);
  FCol = zdSqlCloneColumn(source->FCol.get(), this);
  FCompareFlags = zdSqlCloneNode(source->FCompareFlags.get(), this);
  FDataType = source->FDataType;
  FSize = source->FSize;
  FDecimalPlaces = source->FDecimalPlaces;
  FRequired = source->FRequired;
  // Takes the cached value as it stands instead of calling GetLocale, so copying an element does
  // not trigger a name lookup that could throw.
  FLocale = source->FLocale;
  SetCollationNameStr(source->CollationNameStr());
  FCodepage = source->FCodepage;
  SetCharacterSetStr(source->CharacterSetStr());
  FForeignKey = source->FForeignKey;
  SetForeignKeyTableStr(source->ForeignKeyTableStr());
  FForeignKeyColumn = zdSqlCloneColumn(source->FForeignKeyColumn.get(), this);
  FPrimaryKey = source->FPrimaryKey;
  FUniqueKey = source->FUniqueKey;
  FDefaultType = source->FDefaultType;
  FDefaultValue = zdSqlCloneNode(source->FDefaultValue.get(), this);
  SetDescriptionStr(source->DescriptionStr());
  FUpdateAction = source->FUpdateAction;
  FDeleteAction = source->FDeleteAction;
  SetConstraintNamePrimaryStr(source->ConstraintNamePrimaryStr());
  SetConstraintNameUniqueStr(source->ConstraintNameUniqueStr());
  SetConstraintNameCheckStr(source->ConstraintNameCheckStr());
  SetForeignConstraintNameStr(source->ForeignConstraintNameStr());
  FIncStart = source->FIncStart;
  FIncStep = source->FIncStep;
}

// Creates exactly a TzdSqlTableElement; a derived class needs its own Clone, or its copies would
// be of the base class.
TzdSqlNodePtr TzdSqlTableElement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlTableElement>(aParent));
  copy->Assign(this);
  return copy;
}

// A null argument or a node of another class gives false. The dynamic_cast alone would also accept
// derived classes, hence the additional comparison of the class info.
bool TzdSqlTableElement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlTableElement*>(aNode);
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  // The chain stops at the first difference. If it gets as far as GetLocale and GetCodepage, these
  // resolve and cache the names of both elements and can throw for an unknown one. The names are
  // compared too, so two collations with the same locale number still make the elements differ.
  return NodesIdentical(FCheck.get(), other->FCheck.get()) &&
         NodesIdentical(FCompareFlags.get(), other->FCompareFlags.get()) &&
         zdSqlSameColumn(FCol.get(), other->FCol.get(), true) &&
         NodesIdentical(FDefaultValue.get(), other->FDefaultValue.get()) && FDataType == other->FDataType &&
         FSize == other->FSize && FDecimalPlaces == other->FDecimalPlaces && FDefaultType == other->FDefaultType &&
         FRequired == other->FRequired && FPrimaryKey == other->FPrimaryKey && FUniqueKey == other->FUniqueKey &&
         DescriptionStr() == other->DescriptionStr() && FForeignKey == other->FForeignKey &&
         ForeignKeyTableStr() == other->ForeignKeyTableStr() &&
         zdSqlSameColumn(FForeignKeyColumn.get(), other->FForeignKeyColumn.get(), true) &&
         ConstraintNamePrimaryStr() == other->ConstraintNamePrimaryStr() &&
         ConstraintNameUniqueStr() == other->ConstraintNameUniqueStr() &&
         ConstraintNameCheckStr() == other->ConstraintNameCheckStr() &&
         ForeignConstraintNameStr() == other->ForeignConstraintNameStr() && GetLocale() == other->GetLocale() &&
         CollationNameStr() == other->CollationNameStr() && GetCodepage() == other->GetCodepage() &&
         CharacterSetStr() == other->CharacterSetStr() && FUpdateAction == other->FUpdateAction &&
         FDeleteAction == other->FDeleteAction && FIncStart == other->FIncStart && FIncStep == other->FIncStep;
}

// The order of the writes is the storage format, and LoadFromStream reads it back field by field.
// A change on one side only shifts everything that follows.
void TzdSqlTableElement::SaveToStream(TzdSqlPSMWriter& aStream) {
  zdSqlWriteColumn(aStream, FCol.get());
  aStream.WriteNodeOpt(FCheck.get());
  aStream.WriteNodeOpt(FCompareFlags.get());
  aStream.WriteInt(int32_t(FDataType));
  aStream.WriteInt(FSize);
  aStream.WriteInt(FDecimalPlaces);
  aStream.WriteInt(int32_t(FDefaultType));
  // No presence flag is written here: the kind stored just before tells the reader whether a
  // literal follows. An element marked dtLiteral is therefore expected to have its value node.
  if (FDefaultType == dtLiteral) aStream.WriteNode(FDefaultValue.get());
  aStream.WriteWString(DescriptionStr());
  aStream.WriteBool(FRequired);
  // Stores the resolved number next to the name, so an unknown collation already fails while
  // saving. The code page below is handled the same way.
  aStream.WriteInt(GetLocale());
  aStream.WriteLString(CollationNameStr());
  aStream.WriteInt(GetCodepage());
  aStream.WriteLString(CharacterSetStr());
  aStream.WriteBool(FPrimaryKey);
  aStream.WriteBool(FUniqueKey);
  aStream.WriteBool(FForeignKey);
  aStream.WriteLString(ForeignKeyTableStr());
  // The flag tells the reader whether a column follows, since a reference may name just the table.
  aStream.WriteBool(FForeignKeyColumn != nullptr);
  if (FForeignKeyColumn) zdSqlWriteColumn(aStream, FForeignKeyColumn.get());
  aStream.WriteInt(int32_t(FUpdateAction));
  aStream.WriteInt(int32_t(FDeleteAction));
  aStream.WriteLString(ConstraintNamePrimaryStr());
  aStream.WriteLString(ConstraintNameUniqueStr());
  aStream.WriteLString(ConstraintNameCheckStr());
  aStream.WriteLString(ForeignConstraintNameStr());
  // Start and step take space in the stream only for this type; the reader tests the type it has
  // just loaded in the same way.
  if (FDataType == zdtAutoInc) {
    aStream.WriteInt(FIncStart);
    aStream.WriteInt(FIncStep);
  }
}

// Overwrites the whole element, so a node that was in use before keeps nothing of its old state.
void TzdSqlTableElement::LoadFromStream(TzdSqlPSMReader& aStream) {
  FCol = zdSqlReadColumn(aStream, this);
  // Emptied first because the stream may hold no check; without this, a check from an earlier load
  // would survive. The same goes for the compare flags and the default value.
  FCheck = TzdSqlOwned<TzdSqlCondExp>();
  if (aStream.ReadBool()) FCheck = aStream.ReadNodeAs<TzdSqlCondExp>(this);
  FCompareFlags = TzdSqlOwned<TzdSqlCompareFlags>();
  if (aStream.ReadBool()) FCompareFlags = aStream.ReadNodeAs<TzdSqlCompareFlags>(this);
  FDataType = TzdFieldType(zdSqlReadEnum(aStream, kzdFieldTypeCount));
  FSize = aStream.ReadInt();
  FDecimalPlaces = aStream.ReadInt();
  FDefaultType = TzdSqlDefaultType(zdSqlReadEnum(aStream, kDefaultTypeCount));
  FDefaultValue = TzdSqlOwned<TzdSqlLiteral>();
  // Relies on FDefaultType having been read just before; for other kinds the stream holds no node
  // at this place.
  if (FDefaultType == dtLiteral) FDefaultValue = aStream.ReadNodeAs<TzdSqlLiteral>(this);
  SetDescriptionStr(aStream.ReadWString());
  FRequired = aStream.ReadBool();
  FLocale = aStream.ReadInt();
  SetCollationNameStr(aStream.ReadLString());
  FCodepage = aStream.ReadInt();
  SetCharacterSetStr(aStream.ReadLString());
  FPrimaryKey = aStream.ReadBool();
  FUniqueKey = aStream.ReadBool();
  FForeignKey = aStream.ReadBool();
  SetForeignKeyTableStr(aStream.ReadLString());
  FForeignKeyColumn = aStream.ReadBool() ? zdSqlReadColumn(aStream, this) : TzdSqlOwned<TzdSqlColumn>();
  FUpdateAction = TzdSqlReferentialAction(zdSqlReadEnum(aStream, kActionCount));
  FDeleteAction = TzdSqlReferentialAction(zdSqlReadEnum(aStream, kActionCount));
  SetConstraintNamePrimaryStr(aStream.ReadLString());
  SetConstraintNameUniqueStr(aStream.ReadLString());
  SetConstraintNameCheckStr(aStream.ReadLString());
  SetForeignConstraintNameStr(aStream.ReadLString());
  // Defaults for the types whose increments are not stored; the two values are replaced below for
  // an auto-increment column only.
  FIncStart = 1;
  FIncStep = 1;
  if (FDataType == zdtAutoInc) {
    FIncStart = aStream.ReadInt();
    FIncStep = aStream.ReadInt();
  }
}

// Builds the column definition as text from the fields as they are. It reads FLocale and FCodepage
// directly instead of through the getters, so an unresolvable name is still printed and does not
// throw.
std::u16string TzdSqlTableElement::ToString() {
  std::u16string text = zdSqlColumnText(FCol.get()) + u" " + SqlTypeName(FDataType, FDecimalPlaces, FSize);
  // Follows the type name directly, so start 10 and step 5 add "(10, 5)".
  if (FDataType == zdtAutoInc) text += zdFormat(u"(%d, %d)", {FIncStart, FIncStep});
  if (FCompareFlags) text += FCompareFlags->ToString();
  if (FDefaultType == dtLiteral && FDefaultValue) text += u" DEFAULT " + FDefaultValue->ToString();
  if (FRequired) text += u" NOT NULL";
  if (FPrimaryKey) text += u" PRIMARY KEY";
  if (FUniqueKey) text += u" UNIQUE";
  if (FCheck) text += u"CHECK(" + FCheck->ToString() + u") ";
  if (FForeignKey) {
    text += u" FOREIGN KEY REFERENCES " + ForeignKeyTableStr();
    if (FForeignKeyColumn) text += u" (" + zdSqlColumnText(FForeignKeyColumn.get()) + u")";
    // Unchecked array access: the action must lie between 0 and kActionCount - 1.
    text += kUpdateTexts[FUpdateAction];
    text += kDeleteTexts[FDeleteAction];
  }
  // The name takes precedence over the number. With a name set, only COLLATION is printed even if
  // the locale is already resolved; without one, a locale of 1033 gives " LOCALE 1033". Character
  // set and code page follow the same rule.
  if (!CollationNameStr().empty()) {
    text += u" COLLATION '" + CollationNameStr() + u"'";
  } else if (FLocale != 0) {
    text += zdFormat(u" LOCALE %d", {FLocale});
  }
  if (!CharacterSetStr().empty()) {
    text += u" CHARACTER SET '" + CharacterSetStr() + u"'";
  } else if (FCodepage != 0) {
    text += zdFormat(u" CODEPAGE %d", {FCodepage});
  }
  return text;
}

// Visits the element before its children. The column gets a direct callback, whereas the default,
// the check and the compare flags run their own Traverse and so reach their subnodes too. The
// referenced foreign column is not visited.
void TzdSqlTableElement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCol) aCallback(FCol.get(), aUserData);
  if (FDefaultValue) FDefaultValue->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCheck) FCheck->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCompareFlags) FCompareFlags->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// TzdSqlTableConstraint

std::vector<std::u16string> TzdSqlTableConstraint::ColumnNames() const { return Names(FColumns); }

// Names of the referenced columns, in the order of the REFERENCES list. The result is empty if
// none are stored, as after loading a version 1 stream.
std::vector<std::u16string> TzdSqlTableConstraint::ForeignColumnNames() const { return Names(FForeignColumns); }

// Resets only the check, both column lists and the referenced table. The key flags, the actions
// and the constraint name keep their values, so Assign and LoadFromStream have to set those
// themselves afterwards.
void TzdSqlTableConstraint::Clear() {
  FCheck = TzdSqlOwned<TzdSqlCondExp>();
  FColumns.clear();
  FForeignColumns.clear();
  SetForeignKeyTableStr(u"");
}

void TzdSqlTableConstraint::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlTableConstraint*>(aSource);
  // Runs before anything is read from the source, which therefore has to be a different node:
  // assigning a constraint to itself would lose its columns and its check.
  Clear();
  FCheck = zdSqlCloneNode(source->FCheck.get(), this);
  CopyColumns(FColumns, source->FColumns, this);
  FPrimaryKey = source->FPrimaryKey;
  FUnique = source->FUnique;
  SetForeignKeyTableStr(source->ForeignKeyTableStr());
  CopyColumns(FForeignColumns, source->FForeignColumns, this);
  FUpdateAction = source->FUpdateAction;
  FDeleteAction = source->FDeleteAction;
  SetNameStr(source->NameStr());
}

TzdSqlNodePtr TzdSqlTableConstraint::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlTableConstraint>(aParent));
  copy->Assign(this);
  return copy;
}

// Column order counts in both lists, and columns are compared in exact mode. The constraint name
// is part of the comparison, so two otherwise identical constraints with different names are not
// equal.
bool TzdSqlTableConstraint::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlTableConstraint*>(aNode);
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  return NodesIdentical(FCheck.get(), other->FCheck.get()) && SameColumns(FColumns, other->FColumns, true) &&
         SameColumns(FForeignColumns, other->FForeignColumns, true) && FPrimaryKey == other->FPrimaryKey &&
         FUnique == other->FUnique && ForeignKeyTableStr() == other->ForeignKeyTableStr() &&
         FDeleteAction == other->FDeleteAction && FUpdateAction == other->FUpdateAction &&
         NameStr() == other->NameStr();
}

// Always writes the layout with foreign columns and actions, the one LoadFromStream expects from
// version 2 on.
void TzdSqlTableConstraint::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNodeOpt(FCheck.get());
  aStream.WriteLString(NameStr());
  WriteColumns(aStream, FColumns);
  aStream.WriteBool(FPrimaryKey);
  aStream.WriteBool(FUnique);
  aStream.WriteLString(ForeignKeyTableStr());
  WriteColumns(aStream, FForeignColumns);
  // The delete action goes before the update action, the reverse of TzdSqlTableElement;
  // LoadFromStream keeps to this order.
  aStream.WriteInt(int32_t(FDeleteAction));
  aStream.WriteInt(int32_t(FUpdateAction));
}

void TzdSqlTableConstraint::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The version decides whether the foreign columns and the two actions are present at the end of
  // the record.
  const int32_t version = aStream.GetVersion();
  Clear();
  if (aStream.ReadBool()) FCheck = aStream.ReadNodeAs<TzdSqlCondExp>(this);
  SetNameStr(aStream.ReadLString());
  ReadColumns(aStream, FColumns, this);
  FPrimaryKey = aStream.ReadBool();
  FUnique = aStream.ReadBool();
  SetForeignKeyTableStr(aStream.ReadLString());
  // Version 1 stored no actions: RESTRICT, the answer of a REFERENCES
  // clause that names none, never a cascade nobody asked for.
  FUpdateAction = raRestrict;
  FDeleteAction = raRestrict;
  // For older streams nothing more may be read, because the next bytes belong to whatever follows.
  // FForeignColumns then stays empty from the Clear above.
  if (version >= 2) {
    ReadColumns(aStream, FForeignColumns, this);
    FDeleteAction = TzdSqlReferentialAction(zdSqlReadEnum(aStream, kActionCount));
    FUpdateAction = TzdSqlReferentialAction(zdSqlReadEnum(aStream, kActionCount));
  }
}

// A check takes precedence over every other kind. Otherwise the primary key flag is tested before
// the unique flag, and a constraint with neither counts as a foreign key. A primary key over A and
// B begins "PRIMARY KEY (A, B)".
std::u16string TzdSqlTableConstraint::ToString() {
  if (FCheck) return u"CHECK(" + FCheck->ToString() + u")";
  std::u16string text = FPrimaryKey ? u"PRIMARY KEY (" : FUnique ? u"UNIQUE (" : u"FOREIGN KEY (";
  for (size_t i = 0; i < FColumns.size(); ++i) {
    if (i > 0) text += u", ";
    text += zdSqlColumnText(FColumns[i].get());
  }
  text += u") ";
  if (!FPrimaryKey && !FUnique) text += u" REFERENCES " + ForeignKeyTableStr();
  return text;
}

// Only the constraint itself and the nodes of its check are visited; the column lists are not
// handed to the callback.
void TzdSqlTableConstraint::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCheck) FCheck->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// TzdSqlCloneName

void TzdSqlCloneName::Assign(TzdSqlNode* aSource) {
  // All fields are plain values, so no child has to be cloned or given a parent.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCloneName*>(aSource);
  FTableNameStr = source->FTableNameStr;
  FSchemaNameStr = source->FSchemaNameStr;
  FIndex = source->FIndex;
}

TzdSqlNodePtr TzdSqlCloneName::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCloneName>(aParent));
  copy->Assign(this);
  return copy;
}

// Table and schema go through zdSqlSameName, the name comparison of the SQL layer, rather than
// through a plain string comparison. FIndex has to match as well.
bool TzdSqlCloneName::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCloneName*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(FTableNameStr, other->FTableNameStr) && zdSqlSameName(FSchemaNameStr, other->FSchemaNameStr) &&
         FIndex == other->FIndex;
}

// The schema is written before the table. Both are strings, so swapping them on one side would go
// unnoticed by the reader and exchange the two names.
void TzdSqlCloneName::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(FSchemaNameStr);
  aStream.WriteLString(FTableNameStr);
  aStream.WriteInt(FIndex);
}

void TzdSqlCloneName::LoadFromStream(TzdSqlPSMReader& aStream) {
  FSchemaNameStr = aStream.ReadLString();
  FTableNameStr = aStream.ReadLString();
  FIndex = aStream.ReadInt();
}

// The schema and its dot appear only if a schema is set: "LIKE S.T" or "LIKE T". FIndex does not
// show in the text.
std::u16string TzdSqlCloneName::ToString() {
  return u"LIKE " + (FSchemaNameStr.empty() ? std::u16string() : FSchemaNameStr + u".") + FTableNameStr;
}

// A leaf node: there are no children, so the nesting flag is ignored.
void TzdSqlCloneName::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) { aCallback(this, aUserData); }

// ---------------------------------------------------------------------------
// TzdSqlIndexElement

int32_t TzdSqlIndexElement::GetLocale() {
  // Same caching as in TzdSqlTableElement: 0 means unresolved, and a nonzero locale is returned
  // without looking at the name. CREATE INDEX calls this for every column, so an unknown collation
  // stops the statement there.
  if (FLocaleInt == 0) {
    const std::u16string name = CollationNameStr();
    if (!name.empty()) {
      const int32_t locale = zdLocaleByName(name);
      if (locale == -1) throw EzdInternalSQLException(u"Unknown collation:%s", {name});
      FLocaleInt = locale;
    }
  }
  return FLocaleInt;
}

// The locale is copied in whatever state it is, resolved or still 0, together with the name from
// which it can be resolved later.
void TzdSqlIndexElement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlIndexElement*>(aSource);
  FCol = zdSqlCloneColumn(source->FCol.get(), this);
  FDescending = source->FDescending;
  FIgnoreCase = source->FIgnoreCase;
  FCompareFlags = zdSqlCloneNode(source->FCompareFlags.get(), this);
  FLocaleInt = source->FLocaleInt;
  SetCollationNameStr(source->CollationNameStr());
  FNullBehaviour = source->FNullBehaviour;
}

TzdSqlNodePtr TzdSqlIndexElement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlIndexElement>(aParent));
  copy->Assign(this);
  return copy;
}

// Compares the resolved locales and not the collation names, so two names for the same locale
// count as equal. Resolving can throw for an unknown name. Unlike in table elements, the columns
// are compared in the non-exact mode.
bool TzdSqlIndexElement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlIndexElement*>(aNode);
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  return zdSqlSameColumn(FCol.get(), other->FCol.get(), false) && FDescending == other->FDescending &&
         FIgnoreCase == other->FIgnoreCase && NodesIdentical(FCompareFlags.get(), other->FCompareFlags.get()) &&
         GetLocale() == other->GetLocale() && FNullBehaviour == other->FNullBehaviour;
}

void TzdSqlIndexElement::SaveToStream(TzdSqlPSMWriter& aStream) {
  zdSqlWriteColumn(aStream, FCol.get());
  aStream.WriteBool(FDescending);
  aStream.WriteBool(FIgnoreCase);
  aStream.WriteNodeOpt(FCompareFlags.get());
  // The resolved locale: a collation name that names none fails here.
  aStream.WriteInt(GetLocale());
  aStream.WriteInt(int32_t(FNullBehaviour));
}

// Reads in the order of SaveToStream. The stream has only the locale number and no collation name,
// so a loaded element shows its locale as a number in ToString.
void TzdSqlIndexElement::LoadFromStream(TzdSqlPSMReader& aStream) {
  FCol = zdSqlReadColumn(aStream, this);
  FDescending = aStream.ReadBool();
  FIgnoreCase = aStream.ReadBool();
  FCompareFlags = TzdSqlOwned<TzdSqlCompareFlags>();
  if (aStream.ReadBool()) FCompareFlags = aStream.ReadNodeAs<TzdSqlCompareFlags>(this);
  FLocaleInt = aStream.ReadInt();
  // The limit is derived from the last enumerator, so nbFilterNonNull has to stay last in
  // TzdNullBehaviour; a value added after it would lie beyond the limit.
  FNullBehaviour = TzdNullBehaviour(zdSqlReadEnum(aStream, int32_t(nbFilterNonNull) + 1));
}

std::u16string TzdSqlIndexElement::ToString() {
  // Indexed by the value of FNullBehaviour, so the texts have to follow the order of the
  // enumerators.
  static const char16_t* const kNulls[] = {u" NULLS AT TOP", u" NULLS AT BOTTOM", u" NULLS AS ASCEND", u" NO NULLS",
                                           u" NULLS ONLY"};
  std::u16string text = zdSqlColumnText(FCol.get());
  if (FDescending) text += u" DESC";
  if (FLocaleInt != 0) text += zdFormat(u" LOCALE:%d", {FLocaleInt});
  if (FCompareFlags) text += FCompareFlags->ToString();
  // The bound is taken from the array itself, and the cast turns a negative value into a huge one,
  // so anything outside the five texts adds nothing.
  if (size_t(FNullBehaviour) < std::size(kNulls)) text += kNulls[FNullBehaviour];
  return text;
}

// Only the element is reported; its column and compare flags are not visited.
void TzdSqlIndexElement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
