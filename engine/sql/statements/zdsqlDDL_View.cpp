// CREATE VIEW, DROP VIEW and the opening of a stored view as a table; see
// zdsqlDDL.h.
//
// A view is stored as its CREATE VIEW node (the node-tree stream) with its
// source text in the database's routine dictionary. A table reference that
// names no table opens the view of that name: the node is read back under
// the dictionary's lock, and its query is run after the lock is released,
// so that the routine look-ups, CREATE and DROP statements of other
// sessions do not wait for a long query. What the reference receives is a
// copy of the query's result, its columns renamed to the view's list.
//
// A view whose query holds parameter markers is refused: nothing could
// ever give them values.
#include <memory>
#include <string>
#include <vector>

#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/statements/zdsqlDDL.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// An unnamed database falls back to the default of the statement's database proxy. With neither a
// name nor a proxy the result is empty, and the caller must cope with that.
std::u16string QualifierOrDefault(const TzdSqlRootNode& aStatement, PTokenRecord aToken, const std::u16string& aText) {
  std::u16string name = zdSqlDDLName(aToken, aText);
  if (name.empty() && aStatement.GetDatabase() != nullptr) name = aStatement.GetDatabase()->GetDefaultDatabaseStr();
  return name;
}

// Both Execute methods call this first, so a refused statement has looked up and changed nothing.
void RefuseNoProcessing(const char16_t* aText) {
  if (zdSqlNoProcessingCount() > 0) throw EzdInternalSQLException(std::u16string_view(aText));
}

// The dictionary lock for a scope.
class TPsmLock {
 public:
  // A null dictionary is accepted and makes the lock do nothing: DROP VIEW takes the lock before
  // it tests whether the database has a dictionary at all.
  explicit TPsmLock(TzdSqlPSMDictionary* aDictionary) : plDictionary(aDictionary) {
    if (plDictionary != nullptr) plDictionary->Lock();
  }
  // Runs on an exception too, so a check or a read that raises inside the scope still gives the
  // lock back.
  ~TPsmLock() {
    if (plDictionary != nullptr) plDictionary->Unlock();
  }
  // A copy would unlock the same dictionary a second time.
  TPsmLock(const TPsmLock&) = delete;
  TPsmLock& operator=(const TPsmLock&) = delete;

 private:
  TzdSqlPSMDictionary* plDictionary;
};

// The last argument of Traverse asks for nested nodes as well, so a marker deep in a subquery is
// found. The callback cannot stop the walk; it goes on after the first hit.
bool HasParameters(TzdSqlNode& aNode) {
  bool found = false;
  aNode.Traverse(
      [&found](TzdSqlNode* aVisited, void*) {
        if (zdSqlExactCast<TzdSqlFacParm>(aVisited) != nullptr) found = true;
      },
      nullptr, true);
  return found;
}

// Reads the stored view under the dictionary's lock; nil when there is no
// view of that name.
TzdSqlOwned<TzdSqlCREATEVIEW> LoadView(TzdSqlPSMDictionary& aDictionary, const std::u16string& aViewName,
                                       TzdSqlNode* aParent) {
  // Declared first and so destroyed last: the stream is handed back by LoadEnd before the lock
  // goes.
  TPsmLock lock(&aDictionary);
  if (!aDictionary.ViewExists(aViewName)) return nullptr;
  TzdSqlPSMStream stream = aDictionary.LoadBegin(pkView, aViewName);
  TzdSqlOwned<TzdSqlCREATEVIEW> view;
  // LoadEnd has to follow LoadBegin on both paths, so a failed read returns the stream before the
  // error goes on. The reader lives inside the try block and is gone before its stream is moved
  // away.
  try {
    TzdSqlPSMReader reader(*stream);
    view = reader.ReadNodeAs<TzdSqlCREATEVIEW>(aParent);
  } catch (...) {
    aDictionary.LoadEnd(pkView, std::move(stream));
    throw;
  }
  aDictionary.LoadEnd(pkView, std::move(stream));
  return view;
}

// A query that merged a view into itself keeps it while the database's
// structure generation stays: a view created or dropped moves it on, so
// that such a query takes the view's new definition (or its absence).
void NoteViewsChanged(TzdSqlDatabaseProxy* aDatabase) {
  // Only a TzdServerDatabase has a generation to move. For other databases zdSqlOpenViewAsTable
  // keeps no definition, so there is nothing to outdate.
  auto* server = aDatabase != nullptr ? dynamic_cast<TzdServerDatabase*>(aDatabase->GetServerDatabase()) : nullptr;
  if (server != nullptr) server->sdStructureChanged(true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Storing and opening views

void zdSqlStoreView(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aViewName,
                    const std::u16string& aDescription, TzdSqlCREATEVIEW* aView, const std::u16string& aSource) {
  // The database must not be null here, unlike in the opening functions, which test for it.
  TzdSqlPSMDictionary* dictionary = aDatabase->GetPsmDictionary();
  if (dictionary == nullptr)
    throw EzdInternalSQLException(std::u16string_view(u"No view table is available for this database"));
  {
    // The store comes before the generation moves. The other way round, a query could see the new
    // number, read the old definition and keep it as current.
    TPsmLock lock(dictionary);
    dictionary->Store(pkView, aViewName, u"", aDescription, aSource, aView);
  }
  NoteViewsChanged(aDatabase);
}

TzdSqlTableProxy* zdSqlOpenViewAsTable(TzdSqlNode* aOwner, TzdSqlBlock* aParentBlock, TzdSqlContext* aContext,
                                       const std::u16string& aViewName, TzdSqlDatabaseProxy* aDatabase,
                                       TzdSqlKeptView* aKept) {
  // No dictionary and no view of that name both give null rather than an error, so the caller
  // decides how to report an unknown name. Otherwise the caller receives ownership of the returned
  // proxy.
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr) return nullptr;
  auto* server = dynamic_cast<TzdServerDatabase*>(aDatabase->GetServerDatabase());
  // Read before the definition is loaded. If it is 7 here and another session replaces the view
  // during the load, the definition is kept under 7, the next use finds 8 and loads again. Read
  // afterwards, an old definition could be kept under 8.
  const int32_t generation = server != nullptr ? server->GetStructureGeneration() : -1;
  // Without a structure generation to check it against, nothing is kept.
  if (server == nullptr) aKept = nullptr;
  TzdSqlOwned<TzdSqlCREATEVIEW> loaded;
  TzdSqlCREATEVIEW* view = nullptr;
  // A kept definition serves only the same server database at the same generation. The view name
  // is not compared, so one TzdSqlKeptView must stay with one view name.
  if (aKept != nullptr && aKept->Definition != nullptr && aKept->Database == server &&
      aKept->Generation == generation) {
    view = static_cast<TzdSqlCREATEVIEW*>(aKept->Definition.get());
  } else {
    // Emptied before the load, so that a view dropped meanwhile, or a load that raises, leaves no
    // outdated definition behind.
    if (aKept != nullptr) aKept->Definition.reset();
    loaded = LoadView(*dictionary, aViewName, aParentBlock);
    if (!loaded) return nullptr;
    loaded->SetDatabase(aDatabase);
    // One pass can make room for another, so this repeats until nothing changes. It happens before
    // the definition is kept, so later uses of a kept one skip both the read and this loop.
    while (loaded->Simplify()) {
    }
    view = loaded.get();
    if (aKept != nullptr) {
      // Only the ownership moves; the plain pointer in view stays valid because the node itself
      // stays where it is.
      aKept->Definition.reset(loaded.release());
      aKept->Database = server;
      aKept->Generation = generation;
    }
  }
  if (aParentBlock != nullptr) aParentBlock->LogVerbose(u"View definition:" + view->ToString());
  TTablePtr copy;
  {
    // A kept definition gives its tables back after each use: its rows are
    // computed again at the next, and its tables stay free for others.
    struct TUnbindKept {
      // Null for a definition that is not kept: that one is freed with loaded at the end of the
      // function.
      TzdSqlCREATEVIEW* View;
      ~TUnbindKept() {
        if (View != nullptr) View->FTableExp->Unbind();
      }
    } unbind{aKept != nullptr ? view : nullptr};
    // Declared after unbind and so destroyed before it: the use has ended by the time Unbind
    // releases the tables.
    TzdSqlUseGuard use(view->FTableExp.get());
    TzdSqlTableProxy* result = view->FTableExp->GetResultTable(aContext, true);
    // The result table belongs to the view's query, so it is duplicated while the query is still
    // in use and bound. The duplicate is made for aOwner and outlives this block.
    copy.reset(result->Duplicate(aOwner));
  }
  const std::vector<std::u16string> names = view->ColumnNames();
  // Without a column list the copy keeps the names the query gave its columns.
  if (names.empty() || !view->FColumnList) return copy.release();
  // The counts are compared when the view is opened, as the query's fields are known here: two
  // names over a query of three columns raise the error, and the copy is freed on the way out.
  if (copy->FieldCount() != int32_t(names.size()))
    throw EzdInternalSQLException(std::u16string_view(
        u"Mismatch between the number of column in the view definition and in the source table expression"));
  // The renamed table is a new proxy; the copy goes.
  return copy->RenameColumns(names, true);
}

// ---------------------------------------------------------------------------
// CREATE VIEW

std::u16string TzdSqlCREATEVIEW::DatabaseNameStr() const {
  return QualifierOrDefault(*this, FDatabaseName, FDatabaseNameStr);
}

// An item of another class gives an empty name instead of being skipped, so that position i here
// stays column i of the query. No list gives an empty vector.
std::vector<std::u16string> TzdSqlCREATEVIEW::ColumnNames() const {
  std::vector<std::u16string> names;
  for (int32_t i = 0; FColumnList && i < FColumnList->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(FColumnList->GetItem(i));
    names.push_back(item != nullptr ? item->GetColumnNameStr() : std::u16string());
  }
  return names;
}

// Nothing is stored until every check has passed. The query itself is not run, and the cursor and
// the row counts are left as the caller set them.
uint32_t TzdSqlCREATEVIEW::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"CREATE VIEW not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string name = ViewNameStr();
  // A table is preferred when a name is opened, so a view sharing a table's name could not be
  // reached.
  if (database->TableExists(name, u""))
    throw EzdInternalSQLException(u"Error%s: A table named \"%s\" already exists in this database",
                                  {ViewNameLocation(), name});
  if (FTableExp->RefersToTemp())
    throw EzdInternalSQLException(std::u16string_view(u"Views on temporary tables are not supported"));
  if (HasParameters(*FTableExp))
    throw EzdInternalSQLException(std::u16string_view(u"View definition cannot have parameters."));
  // The source text is handed over separately because SaveToStream does not write it.
  zdSqlStoreView(database, name, DescriptionStr(), this, FSource);
  return 0;
}

void TzdSqlCREATEVIEW::Unbind() { FTableExp->Unbind(); }
// The result drives the loop in zdSqlOpenViewAsTable: true asks for another pass.
bool TzdSqlCREATEVIEW::Simplify() { return FTableExp->Simplify(); }
// Only the query is asked, not the view's own name. DROP VIEW relies on this to find the views
// built on another.
bool TzdSqlCREATEVIEW::RefersTo(const std::u16string& aTableName) { return FTableExp->RefersTo(aTableName); }
bool TzdSqlCREATEVIEW::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FTableExp->RefersTo2(aTableName, aColumnName);
}

// The class check has to come before the static cast. The column list and the query are cloned
// with this node as parent, so the two statements share no nodes.
void TzdSqlCREATEVIEW::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCREATEVIEW*>(aSource);
  SetViewNameStr(source->ViewNameStr());
  // Copied as written, not through DatabaseNameStr: a view that names no database stays
  // unqualified instead of being tied to the current default.
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  SetDescriptionStr(source->DescriptionStr());
  FColumnList = zdSqlCloneNode(source->FColumnList.get(), this);
  FTableExp = zdSqlCloneNode(source->FTableExp.get(), this);
  FSource = source->FSource;
}

TzdSqlNodePtr TzdSqlCREATEVIEW::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCREATEVIEW>(aParent));
  copy->Assign(this);
  return copy;
}

// The description and the source text are not compared: two views with the same names, columns and
// query are equal even if their descriptions differ. The class comparison keeps out descendants,
// which the cast lets through.
bool TzdSqlCREATEVIEW::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCREATEVIEW*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(ViewNameStr(), other->ViewNameStr()) &&
         zdSqlSameName(zdSqlDDLName(FDatabaseName, FDatabaseNameStr),
                       zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr)) &&
         NodesIdentical(FColumnList.get(), other->FColumnList.get()) &&
         NodesIdentical(FTableExp.get(), other->FTableExp.get());
}

// LoadFromStream must read these in the same order, and views already stored depend on it.
void TzdSqlCREATEVIEW::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(ViewNameStr());
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteNodeOpt(FColumnList.get());
  aStream.WriteNode(FTableExp.get());
  aStream.WriteWString(DescriptionStr());
}

void TzdSqlCREATEVIEW::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetViewNameStr(aStream.ReadLString());
  SetDatabaseNameStr(aStream.ReadLString());
  // Cleared first, so that a node loaded again from a stream without a column list does not keep
  // its earlier one.
  FColumnList = TzdSqlOwned<TzdSqlNodeList>();
  // The flag read here is the one WriteNodeOpt puts before an optional node.
  if (aStream.ReadBool()) FColumnList = aStream.ReadNodeAs<TzdSqlNodeList>(this);
  FTableExp = aStream.ReadNodeAs<TzdSqlTableExp>(this);
  SetDescriptionStr(aStream.ReadWString());
}

// Gives, for example, "VIEW V(a, b) AS " and the query's text. The word CREATE is not part of it,
// so this is no substitute for the stored source.
std::u16string TzdSqlCREATEVIEW::ToString() {
  std::u16string text = u"VIEW " + ViewNameStr();
  const std::vector<std::u16string> names = ColumnNames();
  if (FColumnList) {
    text += u"(";
    for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? u", " : u"") + names[i];
    text += u")";
  }
  return text + u" AS " + FTableExp->ToString();
}

// Visits this node alone and ignores the flag for nested nodes. That is why Execute looks for
// parameters in FTableExp and not in the statement.
void TzdSqlCREATEVIEW::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

// ---------------------------------------------------------------------------
// DROP VIEW

std::u16string TzdSqlDROPVIEW::DatabaseNameStr() const {
  return QualifierOrDefault(*this, FDatabaseName, FDatabaseNameStr);
}

namespace {

// Another view (not aViewName itself) whose query names aViewName.
bool OtherViewRefersTo(TzdSqlPSMDictionary& aDictionary, const std::u16string& aViewName, std::u16string& aName) {
  // The caller must hold the dictionary's lock, since the list and the loads have to agree. Each
  // view is read from its stored form and freed before the next; aName is set only when the answer
  // is true.
  const TzdSqlNameList views = aDictionary.ViewList();
  for (int32_t i = 0; views && i < views->Count(); ++i) {
    const std::u16string name = views->Get(i);
    // A view does not block its own removal.
    if (zdSqlSameName(name, aViewName)) continue;
    TzdSqlNodePtr node = aDictionary.Load(pkView, name, nullptr);
    auto* view = dynamic_cast<TzdSqlCREATEVIEW*>(node.get());
    if (view != nullptr && view->RefersTo(aViewName)) {
      aName = name;
      return true;
    }
  }
  return false;
}

// Raises at the first user found, in the order triggers, functions, procedures, other views,
// tables, and returns quietly when there is none. One error therefore names one user, though more
// may remain.
void CheckViewUse(TzdSqlDatabaseProxy& aDatabase, TzdSqlPSMDictionary& aDictionary, const std::u16string& aView) {
  std::u16string found;
  {
    // DROP VIEW already holds this lock when it calls here, so Lock has to allow a second entry
    // from the same thread.
    TPsmLock lock(&aDictionary);
    if (aDictionary.AnyTriggerRefersTo(aView, found))
      throw EzdInternalSQLException(u"The view \"%s\" cannot be dropped. It is referred to from the trigger \"%s\"",
                                    {aView, found});
    if (aDictionary.AnyFunctionRefersTo(aView, found))
      throw EzdInternalSQLException(
          u"The view \"%s\" cannot be dropped. It is referred to from the user-defined function \"%s\"",
          {aView, found});
    if (aDictionary.AnyProcedureRefersTo(aView, found))
      throw EzdInternalSQLException(
          u"The view \"%s\" cannot be dropped. It is referred to from the stored procedure \"%s\"", {aView, found});
    if (OtherViewRefersTo(aDictionary, aView, found))
      throw EzdInternalSQLException(u"The view \"%s\" cannot be dropped. It is referred to from the view \"%s\"",
                                    {aView, found});
  }
  if (aDatabase.AnyTableRefersTo(aView, found))
    throw EzdInternalSQLException(u"The view \"%s\" cannot be dropped. It is referred to from The table \"%s\"",
                                  {aView, found});
}

}  // namespace

uint32_t TzdSqlDROPVIEW::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"DROP VIEW not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string name = ViewNameStr();
  TzdSqlPSMDictionary* dictionary = database->GetPsmDictionary();
  // Held from the existence test to the end, so that no other session can store or drop a view
  // through the dictionary between the checks and ViewDrop.
  TPsmLock lock(dictionary);
  if (dictionary != nullptr && dictionary->ViewExists(name)) {
    CheckViewUse(*database, *dictionary, name);
    dictionary->ViewDrop(name);
    // Moved after the drop, so a query that sees the new generation and loads again no longer
    // finds the view.
    NoteViewsChanged(database);
    return 0;
  }
  // IF EXISTS also succeeds when the database has no dictionary, as a null one reaches this line
  // too.
  if (FCheckExists) return 0;
  throw EzdInternalSQLException(u"Unknown view:\"%s\"", {name});
}

void TzdSqlDROPVIEW::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDROPVIEW*>(aSource);
  SetViewNameStr(source->ViewNameStr());
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  FCheckExists = source->FCheckExists;
}

TzdSqlNodePtr TzdSqlDROPVIEW::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDROPVIEW>(aParent));
  copy->Assign(this);
  return copy;
}

// IF EXISTS counts as a difference, because it decides whether a missing view is an error.
bool TzdSqlDROPVIEW::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDROPVIEW*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(ViewNameStr(), other->ViewNameStr()) &&
         zdSqlSameName(zdSqlDDLName(FDatabaseName, FDatabaseNameStr),
                       zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr)) &&
         FCheckExists == other->FCheckExists;
}

// The order of the fields is shared with LoadFromStream; change both together.
void TzdSqlDROPVIEW::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(ViewNameStr());
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteBool(FCheckExists);
}

void TzdSqlDROPVIEW::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetViewNameStr(aStream.ReadLString());
  SetDatabaseNameStr(aStream.ReadLString());
  FCheckExists = aStream.ReadBool();
}

// IF EXISTS follows the name: "DROP VIEW V IF EXISTS".
std::u16string TzdSqlDROPVIEW::ToString() {
  return u"DROP VIEW " + ViewNameStr() + (FCheckExists ? u" IF EXISTS" : u"");
}

void TzdSqlDROPVIEW::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) { aCallback(this, aUserData); }

// ---------------------------------------------------------------------------
// The table references' way to views

void zdSqlInstallViewOpener(bool aInstall) {
  // Both hooks are removed together, so table references never find one without the other.
  if (!aInstall) {
    zdSqlSetViewOpener(nullptr);
    zdSqlSetViewDefinitionLoader(nullptr);
    return;
  }
  // Serves queries that merge a view into themselves: it returns the view's query unexecuted, with
  // the renamed columns beside it. On a null result aColumnNames is left untouched.
  zdSqlSetViewDefinitionLoader([](TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName, TzdSqlNode* aParent,
                                  std::vector<std::u16string>& aColumnNames) -> TzdSqlNodePtr {
    TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
    if (dictionary == nullptr) return nullptr;
    // A table of that name comes first, as when the name is opened.
    if (aDatabase->TableExists(aName, u"")) return nullptr;
    // Loaded without a parent because the view node lasts only for this call; the clone made for
    // aParent is what survives.
    TzdSqlOwned<TzdSqlCREATEVIEW> view = LoadView(*dictionary, aName, nullptr);
    if (!view) return nullptr;
    // An empty vector tells the caller that the view renames nothing.
    aColumnNames = view->FColumnList ? view->ColumnNames() : std::vector<std::u16string>();
    return view->FTableExp->Clone(aParent);
  });
  // The hook takes the block first and the owner third, while zdSqlOpenViewAsTable takes the owner
  // first.
  zdSqlSetViewOpener([](TzdSqlBlock* aBlock, TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aName,
                        TzdSqlDatabaseProxy* aDatabase, TzdSqlKeptView& aKept) {
    return zdSqlOpenViewAsTable(aOwner, aBlock, aContext, aName, aDatabase, &aKept);
  });
}
