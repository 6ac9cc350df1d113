// CREATE INDEX and DROP INDEX; see zdsqlDDL.h. Both open the table
// exclusively and change it through the table proxy, which closes it again
// on every path.
#include <memory>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// DROP INDEX refuses any index whose name contains this text, since such an index belongs to a
// constraint.
constexpr char16_t kDetailIndexPrefix[] = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";
// Name that DROP INDEX sets as the default index after deleting the index that was the default.
constexpr char16_t kSequentialIndex[] = u"Sequential Access Index";

// Opens the table for exclusive writing and hands ownership to the caller; the deleter releases
// the proxy when the pointer goes out of scope, also during an exception. A failed open is
// reported with the position of aToken in the statement.
TTablePtr OpenExclusive(TzdSqlDatabaseProxy& aDatabase, const std::u16string& aTable, PTokenRecord aToken) {
  TTablePtr table(aDatabase.TableByName(nullptr, u"", aTable, u"", somWriteExclusive, false, u""));
  if (!table) TzdSqlNode::RaiseTableOpenFailed(aTable, TokenPosStr(aToken));
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// CREATE INDEX

uint32_t TzdSqlCREATEINDEX::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  // Everything that can be checked is checked before AddIndex: the table opens, it is not a filled
  // temporary one, all columns exist and all collations resolve. An error up to that point leaves
  // the table without a new index.
  Prologue(u"CREATE INDEX not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string tableName = TableNameStr();
  TTablePtr table = OpenExclusive(*database, tableName, FTableName);
  // A private temporary table is reached through duplicates of its cursor,
  // whose keys an index built now would not cover.
  if (table->GetIsTemp() && table->GetRecordCount() > 0)
    throw EzdInternalSQLException(
        std::u16string_view(u"You cannot add an index to a non-empty # table. Use a ## or ### table instead"));
  // Filled in the order of the statement, which becomes the column order of the index. The names
  // are kept alongside because EnsureRequired works with names, while the index definition takes
  // field numbers.
  std::vector<TzdIndexFieldDef> columns;
  TzdSqlStringArray names;
  for (const auto& element : FElements) {
    // An element without a column node is looked up under an empty name instead of being
    // dereferenced.
    const std::u16string column = element->FCol ? element->FCol->GetColumnNameStr() : std::u16string();
    TzdSqlFieldProxy* field = table->FieldByName(column);
    if (field == nullptr)
      throw EzdInternalSQLException(u"Column %s referenced in CREATE INDEX not found in table %s", {column, tableName});
    names.push_back(column);
    // Null if the column has no compare flags; each test below then yields false.
    const TzdSqlCompareFlags* flags = element->FCompareFlags.get();
    columns.emplace_back(field->GetIndex(), element->FDescending, element->FIgnoreCase,
                         flags != nullptr && flags->GetIgnoreKanaType(), flags != nullptr && flags->GetIgnoreNonSpace(),
                         flags != nullptr && flags->GetIgnoreSymbols(), flags != nullptr && flags->GetIgnoreWidth(),
                         uint32_t(element->GetLocale()), flags != nullptr && flags->GetUseStringSort(),
                         element->FNullBehaviour);
  }
  const std::u16string indexName = IndexNameStr();
  // A primary index gets the same duplicate handling as a unique one, idNull, even if FUnique is
  // not set; only a plain index uses idAll.
  table->AddIndex(indexName, FUnique || FPrimary ? idNull : idAll, FPrimary, columns, u"");
  if (FPrimary) {
    // The index already exists at this point, so a failure in EnsureRequired has to be undone by
    // hand. The catch takes every exception type because it rethrows after the cleanup.
    try {
      table->EnsureRequired(names);
    } catch (...) {
      // A primary index over columns that cannot be NOT NULL does not stay.
      table.reset();
      // The exclusive handle was released just above, so the table can be opened again for the
      // deletion. An engine error during this cleanup is swallowed so that it does not hide the
      // one that made the primary key fail.
      try {
        OpenExclusive(*database, tableName, FTableName)->DeleteIndex(indexName);
      } catch (const EzdBaseException&) {
      }
      // Passes on the error of EnsureRequired; the inner handler has already ended here.
      throw;
    }
  }
  return 0;
}

// Names are copied as strings. The database name is first worked out from the source's token and
// string fields by zdSqlDDLName, so the copy needs only the string. Elements are cloned with this
// statement as parent.
void TzdSqlCREATEINDEX::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCREATEINDEX*>(aSource);
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  SetTableNameStr(source->TableNameStr());
  SetIndexNameStr(source->IndexNameStr());
  FUnique = source->FUnique;
  FPrimary = source->FPrimary;
  FElements.clear();
  for (const auto& element : source->FElements) FElements.push_back(zdSqlCloneNode(element.get(), this));
}

TzdSqlNodePtr TzdSqlCREATEINDEX::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCREATEINDEX>(aParent));
  copy->Assign(this);
  return copy;
}

// Names are compared by the SQL rules of zdSqlSameName. The elements have to match pairwise, so
// the same columns in another order make a different index. The size test protects the indexing in
// the loop.
bool TzdSqlCREATEINDEX::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCREATEINDEX*>(aNode);
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  if (!zdSqlSameName(TableNameStr(), other->TableNameStr()) ||
      !zdSqlSameName(zdSqlDDLName(FDatabaseName, FDatabaseNameStr),
                     zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr)) ||
      !zdSqlSameName(IndexNameStr(), other->IndexNameStr()) || FUnique != other->FUnique ||
      FPrimary != other->FPrimary || FElements.size() != other->FElements.size())
    return false;
  for (size_t i = 0; i < FElements.size(); ++i) {
    if (!NodesIdentical(FElements[i].get(), other->FElements[i].get())) return false;
  }
  return true;
}

// LoadFromStream depends on this order and on the count before the elements. The database name is
// stored in its resolved form, as in Assign.
void TzdSqlCREATEINDEX::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FUnique);
  aStream.WriteBool(FPrimary);
  aStream.WriteLString(IndexNameStr());
  aStream.WriteLString(TableNameStr());
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteInt(int32_t(FElements.size()));
  for (const auto& element : FElements) aStream.WriteNode(element.get());
}

// Discards existing elements before reading, and makes each loaded element a child of this
// statement.
void TzdSqlCREATEINDEX::LoadFromStream(TzdSqlPSMReader& aStream) {
  FUnique = aStream.ReadBool();
  FPrimary = aStream.ReadBool();
  SetIndexNameStr(aStream.ReadLString());
  SetTableNameStr(aStream.ReadLString());
  SetDatabaseNameStr(aStream.ReadLString());
  FElements.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FElements.push_back(aStream.ReadNodeAs<TzdSqlIndexElement>(this));
}

// Puts the separator in front of every element but the first, so columns A and B, the second
// descending, start as "(A" and continue with ", B DESC".
std::u16string TzdSqlCREATEINDEX::ToString() {
  std::u16string text = FUnique ? u"CREATE UNIQUE INDEX " : u"CREATE INDEX ";
  text += IndexNameStr() + u" ON " + TableNameStr() + u" (";
  for (size_t i = 0; i < FElements.size(); ++i) text += (i > 0 ? u", " : u"") + FElements[i]->ToString();
  return text + u")";
}

// Reports the statement alone; the index elements are not passed to the callback.
void TzdSqlCREATEINDEX::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

// ---------------------------------------------------------------------------
// DROP INDEX

uint32_t TzdSqlDROPINDEX::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  // The checks run from cheap to costly: the name first, without opening the table, then existence
  // and references on the open table. Nothing is changed until all of them have passed.
  Prologue(u"DROP INDEX not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string indexName = IndexNameStr();
  const std::u16string tableName = TableNameStr();
  // Matches the text at any position in the name, not just at its start.
  if (indexName.find(kDetailIndexPrefix) != std::u16string::npos)
    throw EzdInternalSQLException(std::u16string_view(
        u"Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE ... DROP CONSTRAINT instead"));
  TTablePtr table = OpenExclusive(*database, tableName, FTableName);
  // With IF EXISTS a missing index counts as success, and the table is closed on return. Without
  // it, a missing index is left to the calls below.
  if (FCheckExists && !table->IndexExists(indexName)) return 0;
  std::u16string referring;
  // Stops the drop while another table's constraint relies on the index; the call fills in the
  // name of that table for the message.
  if (table->IndexHasReferences(indexName, referring))
    throw EzdInternalSQLException(u"Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                                  {tableName, indexName, referring});
  // Has to be determined before the deletion, while the table can still name the index as its
  // default.
  const bool wasDefault = zdSqlSameName(indexName, table->DefaultIndex());
  table->DeleteIndex(indexName);
  // Keeps the table from having a default that names a deleted index. Another default is left
  // alone.
  if (wasDefault) table->SetDefaultIndex(kSequentialIndex);
  return 0;
}

// Like CREATE INDEX, copies the database name in resolved form and the others as strings.
void TzdSqlDROPINDEX::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDROPINDEX*>(aSource);
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  SetTableNameStr(source->TableNameStr());
  SetIndexNameStr(source->IndexNameStr());
  FCheckExists = source->FCheckExists;
}

TzdSqlNodePtr TzdSqlDROPINDEX::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDROPINDEX>(aParent));
  copy->Assign(this);
  return copy;
}

// The IF EXISTS flag counts too: two drops of the same index differ if only one of them tolerates
// its absence.
bool TzdSqlDROPINDEX::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDROPINDEX*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(zdSqlDDLName(FDatabaseName, FDatabaseNameStr),
                       zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr)) &&
         zdSqlSameName(TableNameStr(), other->TableNameStr()) &&
         zdSqlSameName(IndexNameStr(), other->IndexNameStr()) && FCheckExists == other->FCheckExists;
}

// The index name comes before the table name here. All three names are strings, so a different
// order in LoadFromStream would mix them up without an error.
void TzdSqlDROPINDEX::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteLString(IndexNameStr());
  aStream.WriteLString(TableNameStr());
  aStream.WriteBool(FCheckExists);
}

void TzdSqlDROPINDEX::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetDatabaseNameStr(aStream.ReadLString());
  SetIndexNameStr(aStream.ReadLString());
  SetTableNameStr(aStream.ReadLString());
  FCheckExists = aStream.ReadBool();
}

// Writes the index qualified by its table, and by the database if one is given: "DROP INDEX IF
// EXISTS D.T.I", or "DROP INDEX T.I" without database and flag.
std::u16string TzdSqlDROPINDEX::ToString() {
  const std::u16string database = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  return u"DROP INDEX " + std::u16string(FCheckExists ? u"IF EXISTS " : u"") +
         (database.empty() ? std::u16string() : database + u".") + TableNameStr() + u"." + IndexNameStr();
}

void TzdSqlDROPINDEX::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
