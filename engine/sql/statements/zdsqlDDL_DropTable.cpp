// DROP TABLE; see zdsqlDDL.h.
//
// Order of the work: the refusals (stored objects under the routine
// dictionary's lock, then other tables' foreign keys outside it, none for
// "#" names), the exclusive opening, the foreign-key links taken out of the
// tables they tie the table to, the deletion, and only then the table's
// triggers. Each table whose links change has its dictionary kept first; a
// failure up to the deletion restructures those tables back, so a DROP
// TABLE that fails leaves the links and the triggers as they were.
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

constexpr char16_t kDetailIndexPrefix[] = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";
constexpr size_t kDetailIndexPrefixLength = std::size(kDetailIndexPrefix) - 1;

TTablePtr OpenExclusive(TzdSqlDatabaseProxy& aDatabase, const std::u16string& aTable) {
  return TTablePtr(aDatabase.TableByName(nullptr, u"", aTable, u"", somWriteExclusive, false, u""));
}

TTablePtr OpenOrRaise(TzdSqlDatabaseProxy& aDatabase, const std::u16string& aTable) {
  TTablePtr table = OpenExclusive(aDatabase, aTable);
  if (!table) TzdSqlNode::RaiseTableOpenFailed(aTable, u"");
  return table;
}

// The referenced table a detail index names: after the first "$" that
// follows the prefix (the key's number stands between).
std::u16string ReferencedTable(const std::u16string& aIndexName) {
  const size_t at = aIndexName.find(kDetailIndexPrefix);
  if (at == std::u16string::npos) return std::u16string();
  const size_t dollar = aIndexName.find(u'$', at + kDetailIndexPrefixLength);
  return dollar == std::u16string::npos ? std::u16string() : aIndexName.substr(dollar + 1);
}

// The dictionaries of the tables whose links were changed, as they were.
class TLinkUndo {
 public:
  explicit TLinkUndo(TzdSqlDatabaseProxy& aDatabase) : luDatabase(aDatabase) {}
  // Keeps aTable's dictionary unless it is kept already.
  void Keep(const std::u16string& aName, TzdSqlTableProxy& aTable) {
    for (const auto& kept : luKept) {
      if (zdSqlSameName(kept.first, aName)) return;
    }
    luKept.emplace_back(aName, zdSqlCopyDictionary(aTable));
  }
  // Every kept table back as it was, the last changed first; what cannot be
  // put back is left (the failure that led here is the one reported).
  void Restore() {
    for (auto kept = luKept.rbegin(); kept != luKept.rend(); ++kept) {
      try {
        TTablePtr table = OpenExclusive(luDatabase, kept->first);
        if (table) (void)zdSqlRestructure(*table, *kept->second, dlaFail);
      } catch (const EzdBaseException&) {
      }
    }
  }

 private:
  TzdSqlDatabaseProxy& luDatabase;
  std::vector<std::pair<std::u16string, TzdSqlDictionaryCopy>> luKept;
};

}  // namespace

void TzdSqlDROPTABLE::CheckDependencies(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aTable) {
  std::u16string found;
  if (const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(aDatabase)) {
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    if (dictionary->AnyTriggerRefersTo(aTable, found))
      throw EzdInternalSQLException(u"The table \"%s\" cannot be dropped. It is referred to from the trigger \"%s\"",
                                    {aTable, found});
    if (dictionary->AnyFunctionRefersTo(aTable, found))
      throw EzdInternalSQLException(
          u"The table \"%s\" cannot be dropped. It is referred to from the user-defined function \"%s\"",
          {aTable, found});
    if (dictionary->AnyProcedureRefersTo(aTable, found))
      throw EzdInternalSQLException(
          u"The table \"%s\" cannot be dropped. It is referred to from the stored procedure \"%s\"", {aTable, found});
    if (dictionary->AnyViewRefersTo(aTable, found))
      throw EzdInternalSQLException(u"The table \"%s\" cannot be dropped. It is referred to from the view \"%s\"",
                                    {aTable, found});
  }
  if (aDatabase->AnyTableRefersTo(aTable, found))
    throw EzdInternalSQLException(u"The table \"%s\" cannot be dropped. It is referred to from the table \"%s\"",
                                  {aTable, found});
}

uint32_t TzdSqlDROPTABLE::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  Prologue(u"DROP TABLE not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string name = TableNameStr();
  // The catalogs and the stored-routine tables belong to the engine: a
  // clear refusal, before anything tries to open them for a drop.
  bool system = zdSqlIsMetaTableName(name);
  for (const char16_t* routineTable : kzdSqlPSMTableNames) system = system || zdSqlSameName(name, routineTable);
  if (system)
    throw EzdInternalSQLException(u"Can't DROP table. \"%s\" is a system table %s", {name, LocationStr()});
  if (FCheckExists && !database->TableExists(name, u"")) return 0;
  if (!name.starts_with(u"#")) CheckDependencies(database, name);
  TTablePtr table = OpenExclusive(*database, name);
  if (!table) {
    const bool own = database == GetDatabase();
    const std::u16string location = LocationStr();
    if (database->TableExists(name, u"")) {
      if (own)
        throw EzdInternalSQLException(u"Can't DROP table. Unable to open table for exclusive use:\"%s\" %s",
                                      {name, location});
      throw EzdInternalSQLException(u"Can't DROP table. Unable to open table for exclusive use:\"%s\".\"%s\" %s",
                                    {DatabaseNameStr(), name, location});
    }
    if (own) throw EzdInternalSQLException(u"Can't DROP table. No such table:\"%s\" %s", {name, location});
    throw EzdInternalSQLException(u"Can't DROP table. No such table:\"%s\".\"%s\" %s",
                                  {DatabaseNameStr(), name, location});
  }
  std::vector<std::u16string> detailIndexes;
  for (int32_t i = 0; i < table->IndexCount(); ++i) {
    const std::u16string index = table->IndexName(i);
    if (index.find(kDetailIndexPrefix) != std::u16string::npos) detailIndexes.push_back(index);
  }
  TLinkUndo undo(*database);
  try {
    for (const std::u16string& index : detailIndexes) {
      const std::u16string referenced = ReferencedTable(index);
      if (zdSqlSameName(referenced, name)) {
        undo.Keep(name, *table);
        table->RemoveConstraint(name, u"", index);
        table.reset();
        table = OpenOrRaise(*database, name);
      } else {
        TTablePtr master = OpenOrRaise(*database, referenced);
        undo.Keep(referenced, *master);
        master->RemoveConstraint(name, index, u"");
        master.reset();
        OpenOrRaise(*database, referenced).reset();
      }
    }
    table.reset();
    database->DeleteTable(name);
  } catch (...) {
    table.reset();
    undo.Restore();
    throw;
  }
  if (const TzdSqlDDLRoutineDictionaryPtr dictionary = zdSqlDDLRoutineDictionary(database)) {
    TzdSqlDDLDictionaryLock lock(dictionary.get());
    for (const std::u16string& trigger : dictionary->TriggerListByTarget(name)) dictionary->TriggerDrop(trigger);
  }
  return 0;
}

void TzdSqlDROPTABLE::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDROPTABLE*>(aSource);
  FCheckExists = source->FCheckExists;
  SetTableNameStr(source->TableNameStr());
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
}

TzdSqlNodePtr TzdSqlDROPTABLE::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDROPTABLE>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlDROPTABLE::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDROPTABLE*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(TableNameStr(), other->TableNameStr()) &&
         zdSqlSameName(zdSqlDDLName(FDatabaseName, FDatabaseNameStr),
                       zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr)) &&
         FCheckExists == other->FCheckExists;
}

void TzdSqlDROPTABLE::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(TableNameStr());
  aStream.WriteBool(FCheckExists);
  // Version 2: the qualifier as written (never the default it falls back
  // to), so that a stored statement drops the table it names.
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
}

void TzdSqlDROPTABLE::LoadFromStream(TzdSqlPSMReader& aStream) {
  const int32_t version = aStream.GetVersion();
  SetTableNameStr(aStream.ReadLString());
  FCheckExists = aStream.ReadBool();
  SetDatabaseNameStr(version >= 2 ? aStream.ReadLString() : std::u16string());
}

std::u16string TzdSqlDROPTABLE::ToString() {
  return u"DROP TABLE " + std::u16string(FCheckExists ? u"IF EXISTS " : u"") + TableNameStr();
}

void TzdSqlDROPTABLE::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
