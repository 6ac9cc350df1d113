// Table references and the FROM list (part of the query unit zdsqlTableExp):
// a named table or view, a derived table (a query expression) or a table
// function with its arguments, each with an optional correlation name and
// column names; the FROM list with its join flattening; the registry of the
// tables a SELECT refers to, in FROM order.
//
// What the classes keep true, and why:
// - A reference is named when it has a table name, else derived when it has
//   a query expression, else a table function.
// - A proxy held by a reference or a registry entry is watched through a
//   destroy notification: when it goes elsewhere the holder forgets it, so no
//   raw pointer outlives it. A holder frees a proxy only while it owns it.
// - The column names of "AS x (c1, c2, ...)" rename the first columns of the
//   source, for every kind of source. The renamed copy is made once per
//   context generation and kept, not copied again on every request.
// - A correlation name is registered once per SELECT: a second use is an
//   error that names the position of the second one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdFastStringListIC;
class TzdLocaleDescriptor;
class TzdSqlAbstractFunc;
class TzdSqlBlock;
class TzdSqlContext;
class TzdSqlJoinTableExp;
class TzdSqlFieldProxy;
class TzdSqlSELECT;
class TzdSqlTableExp;
class TzdSqlTableProxy;
class TzdSqlTableRef;
enum TzdSqlOpenmode : uint8_t;

// Rebuilds a derived table's rows for a context whose Generation or
// RecordsRead moved on.
using TzdSqlTableRefresher = std::function<void(TzdSqlContext* aContext)>;

// What a reference keeps of the view it opens, so that the view's stored
// definition is read and simplified once: the definition, and the database
// and structure generation it was read for (the view unit fills it in).
struct TzdSqlKeptView {
  TzdSqlNodePtr Definition;
  const void* Database = nullptr;
  int32_t Generation = -1;
};

// Opens the stored view aName of aDatabase as a table owned by aOwner, nil
// when there is no such view; aKept: the definition a previous opening kept
// (reused while the database's structure generation stays). The view unit
// installs it at start-up; until then no name is a view. Answers the
// previous one.
using TzdSqlViewOpener = std::function<TzdSqlTableProxy*(TzdSqlBlock* aBlock, TzdSqlContext* aContext,
                                                         TzdSqlNode* aOwner, const std::u16string& aName,
                                                         TzdSqlDatabaseProxy* aDatabase, TzdSqlKeptView& aKept)>;
TzdSqlViewOpener zdSqlSetViewOpener(TzdSqlViewOpener aOpener);
// The query of the stored view aName of aDatabase, a copy under aParent,
// and the view's column list (empty when it has none); nil when aName is a
// table or no view. The view unit installs it with the opener. Answers the
// previous one.
using TzdSqlViewDefinitionLoader =
    std::function<TzdSqlNodePtr(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName, TzdSqlNode* aParent,
                                std::vector<std::u16string>& aColumnNames)>;
TzdSqlViewDefinitionLoader zdSqlSetViewDefinitionLoader(TzdSqlViewDefinitionLoader aLoader);
// The table a table function returns for the argument values (with their
// locales), owned by aOwner. The routine unit installs it at start-up; until
// then a table function reference raises 12289. Answers the previous one.
using TzdSqlTableFunctionEvaluator = std::function<TzdSqlTableProxy*(
    TzdSqlContext* aContext, TzdSqlAbstractFunc* aFunction, const std::vector<TzdVariant>& aValues,
    const std::vector<TzdLocaleDescriptor*>& aLocales, TzdObject* aOwner)>;
TzdSqlTableFunctionEvaluator zdSqlSetTableFunctionEvaluator(TzdSqlTableFunctionEvaluator aEvaluator);

// One argument of a table function (not a node): its value expression,
// owned.
class TzdSqlExecParm : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlExecParm)
  explicit TzdSqlExecParm(TzdSqlSimpleExpression* aValueExp) : FValueExp(aValueExp) {}

  TzdSqlSimpleExpression* GetValueExp() const { return FValueExp.get(); }
  std::u16string ToString() const;
  bool RefersTo(const std::u16string& aTableName) const;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) const;
  void Unbind();

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FValueExp;
};

// Holds a table proxy it may own, watched through a destroy notification:
// cleared when the proxy goes elsewhere.
class TzdSqlWatchedTable {
 public:
  TzdSqlWatchedTable() = default;
  TzdSqlWatchedTable(const TzdSqlWatchedTable&) = delete;
  TzdSqlWatchedTable& operator=(const TzdSqlWatchedTable&) = delete;
  ~TzdSqlWatchedTable();

  TzdSqlTableProxy* Get() const { return wtTable; }
  // Moves the notification to aTable; the previous proxy is freed when
  // aFreeOld and aOwner owns it.
  void Set(TzdSqlTableProxy* aTable, bool aFreeOld, const TzdObject* aOwner);
  // Forgets the proxy; frees it when aOwner owns it.
  void Drop(const TzdObject* aOwner) { Set(nullptr, true, aOwner); }

 private:
  TzdSqlTableProxy* wtTable = nullptr;
  int64_t wtToken = 0;
};

// ---------------------------------------------------------------------------
// The registry of referenced tables

// One entry of a SELECT's TablesReferencedByOrder.
class TzdInternalTableRef : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdInternalTableRef)
  // aOwnTable: the entry owns aTable (it frees it when it goes).
  TzdInternalTableRef(const std::u16string& aDatabaseName, TzdSqlTableExp* aTableExp, TzdSqlTableRefresher aRefresh,
                      bool aOwnTable, bool aUnNamed, TzdSqlTableProxy* aTable, TzdSqlTableRef* aTableRef,
                      const std::u16string& aName);
  ~TzdInternalTableRef() override;

  TzdSqlTableProxy* GetTable() const { return fTableInternal.Get(); }
  // aTable replaces the held proxy; the old one is freed when aFreeOld and
  // the entry owns it.
  void SetTable(TzdSqlTableProxy* aTable, bool aFreeOld);
  bool GetIsJoinResult() const { return fIsJoinResult; }
  // Also sets the proxy's IsJoinResult.
  void SetIsJoinResult(bool aValue);
  // Rebuilds the table for aContext (see the class's source).
  void Refresh(TzdSqlContext* aContext);
  const TzdSqlTableRefresher& GetRefresh() const { return FRefresh; }

  std::u16string DatabaseName;
  // The table name, "$$UNNAMED" or "$$UNNAMED_<n>".
  std::u16string Name;
  TzdSqlTableRef* TableRef2 = nullptr;  // nil for a derived table
  TzdSqlTableExp* TableExp = nullptr;
  bool UnNamed = false;

 private:
  bool fIsJoinResult = false;
  TzdSqlWatchedTable fTableInternal;
  TzdSqlTableRefresher FRefresh;
};

class TzdInternalTableRefList : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdInternalTableRefList)
  TzdInternalTableRefList() = default;
  ~TzdInternalTableRefList() override;

  // Takes aEntry over; answers its index.
  int32_t Add(TzdInternalTableRef* aEntry);
  void Clear();
  int32_t Count() const { return FList ? static_cast<int32_t>(FList->size()) : 0; }
  // EzdInternalSQLException "Index out of range" outside the entries.
  TzdInternalTableRef* GetItem(int32_t aIndex) const;
  // The first entry named aTableName (letter case ignored) and, when
  // aDatabaseName is given, of that database; -1 when none.
  int32_t IndexOf(const std::u16string& aDatabaseName, const std::u16string& aTableName) const;
  // The first reference with that name or alias, through joins and derived
  // tables; a reference marked IsStandalone is the caller's to free.
  TzdSqlTableRef* FindTableRef(const std::u16string& aDatabaseName, const std::u16string& aTableName,
                               TzdSqlContext* aContext) const;

 private:
  std::unique_ptr<std::vector<std::unique_ptr<TzdInternalTableRef, TzdFreeDeleter>>> FList;
};

// The reference with aTableName as alias or name, in aTableRef or in the
// query expression aTableExp (aTableRef's derived table when aTableExp is
// nil); see TzdInternalTableRefList::FindTableRef.
TzdSqlTableRef* zdSqlFindTableRefIn(const std::u16string& aDatabaseName, const std::u16string& aTableName,
                                    TzdSqlTableRef* aTableRef, TzdSqlTableExp* aTableExp, TzdSqlContext* aContext);

// ---------------------------------------------------------------------------
// TzdSqlTableRef

class TzdSqlTableRef : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableRef, TzdSqlLockNode)
  explicit TzdSqlTableRef(TzdSqlNode* aParent);
  ~TzdSqlTableRef() override;

  // --- names (token or string; see zdsqlBase_Columns.h) ----------------------
  std::u16string GetFuncNameStr() const { return FFuncName.Get(); }
  void SetFuncNameStr(const std::u16string& aValue) { FFuncName.Set(aValue); }
  PTokenRecord GetFuncName() const { return FFuncName.GetToken(); }
  void SetFuncName(PTokenRecord aToken) { FFuncName.SetToken(aToken); }
  std::u16string GetAliasStr() const { return FAlias.Get(); }
  void SetAliasStr(const std::u16string& aValue) { FAlias.Set(aValue); }
  PTokenRecord GetAlias() const { return FAlias.GetToken(); }
  void SetAlias(PTokenRecord aToken) { FAlias.SetToken(aToken); }
  std::u16string GetTablenameStr() const { return FTablename.Get(); }
  void SetTablenameStr(const std::u16string& aValue) { FTablename.Set(aValue); }
  PTokenRecord GetTablename() const { return FTablename.GetToken(); }
  void SetTablename(PTokenRecord aToken) { FTablename.SetToken(aToken); }
  // The qualifier when given, else the default database of the owner
  // statement's proxy (empty without one).
  std::u16string GetDatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { FDatabaseName.Set(aValue); }
  // The qualifier as written, empty without one.
  std::u16string GetDatabaseQualifierStr() const { return FDatabaseName.Get(); }
  PTokenRecord GetDatabaseName() const { return FDatabaseName.GetToken(); }
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.SetToken(aToken); }
  // The alias, else the table name, else "UNNAMED".
  std::u16string GetSQLName() const;
  // " at line %d, pos %d" of the table-name token / the alias token, empty
  // without a token.
  std::u16string LocationStr() const;
  std::u16string AliasLocationStr() const;

  // --- kinds and parts ---------------------------------------------------------
  bool IsNamed() const { return !GetTablenameStr().empty(); }
  bool IsDerived() const { return !IsNamed() && FTableExp != nullptr; }
  bool IsTableFunction() const { return !IsNamed() && FTableExp == nullptr; }
  // Appends a table function argument (taken over).
  void AddParm(TzdSqlSimpleExpression* aValueExp);
  int32_t GetParmCount() const { return static_cast<int32_t>(FParmList.size()); }
  TzdSqlExecParm* GetParm(int32_t aIndex) const { return FParmList.at(static_cast<size_t>(aIndex)).get(); }
  // The derived table.
  TzdSqlTableExp* GetTableExp() const { return FTableExp.get(); }
  void SetTableExp(TzdSqlTableExp* aValue);
  // The column names (TzdSqlInsertItem) after the correlation name.
  TzdSqlNodeList* GetColumnList() const { return FColumnList.get(); }
  void SetColumnList(TzdSqlNodeList* aValue) { FColumnList.reset(aValue); }
  // The resolved table function (resolved and cached on first use):
  // EzdInternalSQLException "Function "%s" not found" when none.
  TzdSqlAbstractFunc* GetTargetFunc();

  // --- the table -------------------------------------------------------------------
  // The opened named table or view (property Table).
  TzdSqlTableProxy* GetTableInternal() const { return FTableInternal.Get(); }
  // aTable replaces the held one, whose owner frees it.
  void SetTableInternal(TzdSqlTableProxy* aTable);
  // The source's table opened for aOwner (which must be given), or nil for
  // a name that matches no table or view.
  TzdSqlTableProxy* GetTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, TzdSqlOpenmode aOpenMode);
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext);
  // How the registry rebuilds this source, empty when nothing rebuilds it.
  TzdSqlTableRefresher GetRefresh();
  // Opens the view again; FTableInternal takes over the new cursor.
  void RefreshViewTable(TzdSqlContext* aContext);
  // Re-evaluates the table function when its context moved on.
  void RefreshFunctionTable(TzdSqlContext* aContext);
  TzdSqlTableProxy* EvaluateTableFunction(TzdSqlContext* aContext);
  // Whether MoveTo can take the reference elsewhere: a named table alone,
  // with no nodes below it. Nodes below a reference may be owned by a
  // statement other than their parent's (the compile pass re-parents
  // without re-owning), which only a copy sets right.
  bool CanMove() const {
    return IsNamed() && FTableExp == nullptr && FColumnList == nullptr && FParmList.empty();
  }
  // Puts the unbound reference under aParent, of another statement, as a
  // copy (Clone) would stand there: the names as text, the position of the
  // table name kept for messages, the flags a copy starts without.
  void MoveTo(TzdSqlNode* aParent);
  // Registers the reference in aSelect's referenced tables and aliases.
  void AddTableReference(TzdSqlContext* aContext, TzdSqlSELECT* aSelect);
  // The same into the given registry and alias list (correlation name ->
  // index in aTables); answers the new entry's index.
  int32_t AddTableReference(TzdSqlContext* aContext, TzdInternalTableRefList& aTables, TzdFastStringListIC& aAliases);

  // --- look-ups from the enclosing query ------------------------------------------
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aFieldName, const std::u16string& aTableName);
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  TzdSqlFieldProxy* MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField);
  // The fields of this source when aTableName is its alias or name (or the
  // fields a derived table gives for it): appended to aList; the table, or
  // nil.
  TzdSqlTableProxy* FieldListFromTable(TzdSqlContext* aContext, const std::u16string& aTableName,
                                       std::vector<TzdSqlFieldProxy*>& aList);
  bool HasColumn(const std::u16string& aColumnName) const;
  bool IsAmbiguousColumn(const std::u16string& aColumnName);

  // --- questions ----------------------------------------------------------------
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  // The derived table is a join of that kind (aJoin: the join).
  bool IsFullJoin(TzdSqlJoinTableExp*& aJoin);
  bool IsLeftOrRightJoin(TzdSqlJoinTableExp*& aJoin);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  // Forgets FTableInternal when it is aTable.
  void ClearStaleTableInstance(TzdSqlTableProxy* aTable);
  bool Simplify();
  void Unbind();

  // --- node operations ------------------------------------------------------------
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

  // --- plain fields ----------------------------------------------------------------
  bool IsView = false;
  bool FIsAutoFilter = false;
  // Position text of the reference this one was copied from.
  std::u16string AssignedLocation;
  // Made on the fly over a derived table's result (the caller frees it).
  bool IsStandalone = false;

 private:
  TzdSqlTableProxy* OpenNamedTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, TzdSqlOpenmode aOpenMode);
  TzdSqlDatabaseProxy* ReferenceDatabase(TzdSqlNode* aOwner);
  TzdSqlBlock* FindEnclosingBlock();
  TzdSqlTableProxy* ApplyColumnNames(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  void ClearRenamed();
  void ReleaseTargetFunc();
  void GiveOwnerDatabase(TzdSqlNode* aOwner);
  std::vector<std::u16string> ColumnNames() const;

  TzdSqlNameHolder FFuncName;
  std::vector<std::unique_ptr<TzdSqlExecParm, TzdFreeDeleter>> FParmList;
  TzdSqlAbstractFunc* FTargetFunc = nullptr;  // released with Release
  bool FTargetFuncIsDeterministic = true;
  bool FTargetFuncIsDeterministicWithinRow = true;
  TzdSqlWatchedTable FuncTable;
  TzdSqlContext* FuncTableContext = nullptr;
  int32_t FuncTableGeneration = -1;
  int64_t FuncTableRecordsRead = -1;
  TzdSqlNameHolder FAlias;
  TzdSqlNameHolder FTablename;
  TzdSqlOwned<TzdSqlTableExp> FTableExp;
  TzdSqlOwned<TzdSqlNodeList> FColumnList;
  TzdSqlNameHolder FDatabaseName;
  TzdSqlWatchedTable FTableInternal;
  TzdSqlKeptView fKeptView;
  // The renamed copy of "AS x (c1, ...)", with the source and the context
  // generation it was made for.
  TzdSqlWatchedTable FRenamed;
  TzdSqlWatchedTable FRenamedSource;  // not owned
  TzdSqlContext* FRenamedContext = nullptr;
  int64_t FRenamedGeneration = -1;
  int64_t FRenamedRecordsRead = -1;
};

// The FROM list: table references in text order.
class TzdSqlTableRefList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableRefList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  // The item must be a TzdSqlTableRef (assertion).
  TzdSqlNode* Add(TzdSqlNode* aItem) override;
  using TzdSqlNodeList::Add;
  TzdSqlTableRef* GetTableRef(int32_t aIndex) const { return static_cast<TzdSqlTableRef*>(GetItem(aIndex)); }
  bool HasSuchAlias(const std::u16string& aAlias) const;
  TzdSqlTableProxy* FieldListFromTable(TzdSqlContext* aContext, const std::u16string& aTableName,
                                       std::vector<TzdSqlFieldProxy*>& aList);
  // The first item that answers, in list order.
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aFieldName, const std::u16string& aTableName);
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  // One join flattened or one item simplified; true when something changed.
  bool FlattenJoins();
  void Unbind();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
};
