// The SELECT query and its select list (part of the query unit
// zdsqlTableExp): the node with its clauses, copies, text and stream forms
// (zdsqlTableExp_Select.cpp), its binding and column resolution
// (zdsqlTableExp_SelectBind.cpp), its execution into result tables
// (zdsqlTableExp_SelectExec.cpp) and its rewrites before the first bind
// (zdsqlTableExp_SelectSimplify.cpp).
//
// What it keeps true, and why:
// - The node base recognises a SELECT through IsSqlSelect: all nodes of one
//   SELECT share its lock container.
// - The select list owns each item once; a rewrite may list an item twice
//   or take one out, and the list still frees it once.
// - Every bind starts again from the select list as parsed
//   (fOrigSelectionList), so "*" expands afresh over the tables of that bind.
// - A result table belongs to the node only while its owner is the node; a
//   result handed on (the statement's cursor) has its owner cleared first.
// - Binds, executions and result builds are counted by the thread's nesting
//   guard (zdsqlNestingGuard.h), so a deep tree fails with a message
//   instead of running out of stack.
// - A close request of a table comes from another thread: the handler
//   unbinds only an idle node, under the lock container's padlock; a node
//   in use is marked, and its own thread unbinds at its next bind or
//   execution.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlBase_CloseRequest.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Like.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"
#include "engine/sql/query/zdsqlHashJoinArena.h"

class TzdBaseKeyEngine;
class TzdDataDictionary;
class TzdIndexDescriptor;
class TzdInternalTableRefList;
class TzdSqlCondExp;
class TzdSqlContext;
class TzdSqlFacParm;
class TzdSqlFieldDefList;
class TzdSqlGroupColumnList;
class TzdSqlOrderByScope;
class TzdSqlOrderList;
class TzdSqlRowBuilder;
class TzdSqlDistinctRows;
class TzdSqlTableProxy;
class TzdSqlTableRef;
class TzdSqlTableRefList;
class TzdStringList;
class TzdDataDictionary;
class TzdFieldsDescriptor;
class TzdLocaleDescriptor;
// Live results.
class TzdSqlBlock;
class TzdSqlCondFactor;
class TzdSqlCondTerm;
struct TzdSqlIndexSegmentInfo;
struct TzdSqlKeptGrouping;
class TzdSqlAggregate;
enum TzdSqlRelOp : uint8_t;

// One item of a select list: a value, with its AS name or not.
class TzdSqlSelection : public TzdSqlColumnDefiner {
 public:
  ZD_DECLARE_CLASS(TzdSqlSelection, TzdSqlColumnDefiner)
  using TzdSqlColumnDefiner::TzdSqlColumnDefiner;

  TzdSqlColumn* GetColumn() const { return FColumn.get(); }
  void SetColumn(TzdSqlColumn* aValue) { FColumn.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleExpression() const { return FSimpleExpression.get(); }
  void SetSimpleExpression(TzdSqlSimpleExpression* aValue) { FSimpleExpression.reset(aValue); }
  // The item stands for a merged USING column and stays unqualified.
  bool GetNotQualifiable() const { return fNotQualifiable; }
  void SetNotQualifiable(bool aValue) { fNotQualifiable = aValue; }
  // The position in the parent list, -1 outside one.
  int32_t GetIndex() const;

  // The output column: the AS name, else the expression's title made a
  // valid name; "_2", "_3" ... make it unique within 128 characters.
  void AddColumnDef(TzdSqlColumnListOwner* aTarget) override;
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  bool IsAggregateExpression(bool aStrict);
  bool IsColumnRefExpr();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  // One simplification step of the expression: true when it changed.
  bool Simplify();

 private:
  TzdSqlOwned<TzdSqlColumn> FColumn;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExpression;
  bool fNotQualifiable = false;
};

// The select list. The list does not own its items as a plain list does
// (a rewrite may take one out, or list one twice); it frees each item once
// when it goes.
class TzdSqlSelectionList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlSelectionList, TzdSqlNodeList)
  explicit TzdSqlSelectionList(TzdSqlNode* aOwner);
  ~TzdSqlSelectionList() override;

  TzdSqlSelection* GetSelection(int32_t aIndex) const;
  // Takes the item out without freeing it.
  TzdSqlSelection* Remove(int32_t aIndex);
  // True when an item's expression changed (later items are not tried).
  bool Simplify();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  // Every item's text begins with aAlias + "." (false for an empty alias).
  bool IsQualifiedColumnList(const std::u16string& aAlias);
  // Exactly one item, whose text is blank ("*").
  bool IsStarSelection();
  // Gives the unqualified column references of the items not yet
  // qualified by aTableName that table name.
  void QualifyColumns(const std::u16string& aTableName);
  // Appends one "*" item.
  void AddSelectAll();
  // A new list of clones of the items under aParent.
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
};

// ORDER BY and GROUP BY names: aName names aFullName when both are equal
// or aFullName ends in "." + aName (letter case ignored); "id" never names
// "pid".
bool zdSqlNameSegmentMatches(std::u16string_view aFullName, std::u16string_view aName);

// How the key iteration of a DISTINCT or grouped query writes its rows.
struct TzdSqlKeyIterateInfo {
  TzdSqlContext* Context = nullptr;
  TzdBaseKeyEngine* KeyEngine = nullptr;
  TzdSqlTableProxy* BaseTable = nullptr;
  TzdSqlTableProxy* DestinationTable = nullptr;
  int32_t IndexIndex = -1;
  TzdIndexDescriptor* IndexDescriptor = nullptr;
  // The COUNT aggregates counted per key (not owned).
  std::vector<TzdSqlNode*> AggArray;
  // The leading result fields that come from the key.
  int32_t LastField = 0;
  TzdSqlFieldDefList* FieldDefList = nullptr;
  // Per leading field: the computed expression, or nil.
  std::vector<TzdSqlSimpleExpression*> Expressions;
};

class TzdSqlSELECT : public TzdSqlColumnListOwner, public IzdSqlSubQuery, public IzdSqlMatchSource {
 public:
  ZD_DECLARE_CLASS(TzdSqlSELECT, TzdSqlColumnListOwner)
  explicit TzdSqlSELECT(TzdSqlNode* aParent);
  ~TzdSqlSELECT() override;
  // Disconnects the close-request handler first, so that no table calls
  // into a node that is going.
  void BeforeDestruction() override;

  bool IsSqlSelect() const override { return true; }
  // One of the FROM list's references was added as an automatic filter
  // under this alias (compared without regard to case).
  bool IsAutoFilterAlias(const std::u16string& aAlias) override;
  int32_t GetStreamVersion() const override { return 2; }

  bool GetDistinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  bool GetSpecialDistinct() const { return FSpecialDistinct; }
  void SetSpecialDistinct(bool aValue) { FSpecialDistinct = aValue; }
  bool GetSpecialInSubquery() const { return FSpecialInSubquery; }
  void SetSpecialInSubquery(bool aValue) { FSpecialInSubquery = aValue; }
  bool GetSelectStarFromSingleTable() const { return FSelectStarFromSingleTable; }
  // The TOP count in force: FLimitInt, else the literal one.
  int32_t GetLimitInt() const { return FLimitInt < 0 ? FFixedLimitInt : FLimitInt; }
  void SetLimitInt(int32_t aValue) { FLimitInt = aValue; }
  int32_t GetLimitStart() const { return FLimitStart; }
  void SetLimitStart(int32_t aValue) { FLimitStart = aValue; }
  bool GetLimitPercent() const { return FLimitPercent; }
  void SetLimitPercent(bool aValue) { FLimitPercent = aValue; }
  // TOP count and start written as a lone unsigned integer; -1 = none.
  int32_t GetFixedLimitInt() const { return FFixedLimitInt; }
  void SetFixedLimitInt(int32_t aValue) { FFixedLimitInt = aValue; }
  int32_t GetFixedLimitStart() const { return FFixedLimitStart; }
  void SetFixedLimitStart(int32_t aValue) { FFixedLimitStart = aValue; }
  // TOP count and start given as a parameter or as another expression.
  TzdSqlFacParm* GetLimitIntFactor() const { return fLimitIntFactor.get(); }
  void SetLimitIntFactor(TzdSqlFacParm* aValue);
  TzdSqlFacParm* GetLimitStartFactor() const { return fLimitStartFactor.get(); }
  void SetLimitStartFactor(TzdSqlFacParm* aValue);
  TzdSqlSimpleExpression* GetLimitIntExp() const { return fLimitIntExp.get(); }
  void SetLimitIntExp(TzdSqlSimpleExpression* aValue) { fLimitIntExp.reset(aValue); }
  TzdSqlSimpleExpression* GetLimitStartExp() const { return fLimitStartExp.get(); }
  void SetLimitStartExp(TzdSqlSimpleExpression* aValue) { fLimitStartExp.reset(aValue); }
  bool GetHaveAggregates() const { return FHaveAggregates; }
  // Aggregates flag themselves on their SELECT while it binds.
  void SetHaveAggregates(bool aValue) { FHaveAggregates = aValue; }
  bool GetIsDependent() const { return FIsDependent; }
  void SetIsDependent(bool aValue) { FIsDependent = aValue; }
  // Set while the parser builds the WHERE condition.
  bool GetInWhere() const { return FInWhere; }
  void SetInWhere(bool aValue) { FInWhere = aValue; }
  bool GetBound() const { return Bound; }
  bool GetHaveData() const { return HaveData; }
  void SetHaveData(bool aValue) { HaveData = aValue; }
  bool GetRequestLive() const { return RequestLive; }
  void SetRequestLive(bool aValue) { RequestLive = aValue; }
  bool GetInGlobalAggregatedQuery() const { return InGlobalAggregatedQuery; }
  void SetInGlobalAggregatedQuery(bool aValue) { InGlobalAggregatedQuery = aValue; }
  TzdSqlContext* GetBindingContext() const { return BindingContext; }
  void SetBindingContext(TzdSqlContext* aValue) { BindingContext = aValue; }

  TzdSqlSelectionList* GetSelectionList() const { return FSelectionList.get(); }
  void SetSelectionList(TzdSqlSelectionList* aValue);
  // The select list as parsed (nil before the first bind).
  TzdSqlSelectionList* GetOrigSelectionList() const { return fOrigSelectionList.get(); }
  TzdSqlTableRefList* GetTableRefList() const { return FTableRefList.get(); }
  void SetTableRefList(TzdSqlTableRefList* aValue);
  TzdSqlGroupColumnList* GetGroupColumnList() const { return FGroupColumnList.get(); }
  void SetGroupColumnList(TzdSqlGroupColumnList* aValue);
  TzdSqlCondExp* GetCondExpWhere() const { return FCondExpWhere.get(); }
  void SetCondExpWhere(TzdSqlCondExp* aValue);
  TzdSqlCondExp* GetCondExpHaving() const { return FCondExpHaving.get(); }
  void SetCondExpHaving(TzdSqlCondExp* aValue);
  TzdSqlOrderList* GetOrderList() const { return FOrderList.get(); }
  void SetOrderList(TzdSqlOrderList* aValue);
  // SELECT ... INTO [database.]table.
  std::u16string GetTargetTablestr() const { return FTargetTable.Get(); }
  void SetTargetTablestr(const std::u16string& aValue) { FTargetTable.Set(aValue); }
  PTokenRecord GetTargetTable() const { return FTargetTable.GetToken(); }
  void SetTargetTable(PTokenRecord aToken) { FTargetTable.SetToken(aToken); }
  std::u16string GetTargetDatabasestr() const { return FTargetDatabase.Get(); }
  void SetTargetDatabasestr(const std::u16string& aValue) { FTargetDatabase.Set(aValue); }
  PTokenRecord GetTargetDatabase() const { return FTargetDatabase.GetToken(); }
  void SetTargetDatabase(PTokenRecord aToken) { FTargetDatabase.SetToken(aToken); }

  // The referenced tables in FROM order and the correlation names (name ->
  // index in that list); table references register themselves here.
  TzdInternalTableRefList* GetTablesReferencedByOrder() const { return TablesReferencedByOrder.get(); }
  // The object of a name is the entry's index (as intptr_t); use the two
  // helpers below.
  TzdFastStringListIC& GetTableAliases() { return TableAliases; }
  // False (nothing added) when the alias is taken, letter case ignored.
  bool AddTableAlias(const std::u16string& aAlias, int32_t aEntryIndex);
  // The entry index of aAlias, -1 when it is none.
  int32_t TableAliasIndex(const std::u16string& aAlias) const;
  TzdSqlOrderByScope* GetOrderByScope() const { return FOrderByScope.get(); }
  TzdSqlRowBuilder* GetRowBuilder() const { return FRowBuilder.get(); }
  // The hash join's memory, kept across executions.
  TzdSqlJoinArena& GetJoinArena() { return FJoinArena.Get(); }
  // The current result (nil when none).
  TzdSqlTableProxy* GetResultTableProxy() const { return FResultTable; }

  // --- node operations (zdsqlTableExp_Select.cpp) ---------------------------
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void ParametersChanged() override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  // The parent is a scalar subquery, ALL/ANY, EXISTS, MATCH or IN subquery.
  bool IsSelection();
  // A CREATE VIEW is among the ancestors.
  bool IsView();
  // An ancestor is CREATE PROCEDURE, FUNCTION or TRIGGER, WHILE or REPEAT.
  bool IsInsideRoutineOrLoop();
  // Walking the context parents up meets a SELECT, UPDATE, DELETE, INSERT
  // or CREATE TRIGGER.
  bool IsNestedStatement();
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TzdSqlContext* aContext) override;
  TzdSqlTriStateBool EvaluateWhere(TzdSqlContext* aContext) override;
  TzdVariant EvaluateFirst(TzdSqlContext* aContext) override;
  int32_t GetCodepage() { return 0; }

  // --- binding (zdsqlTableExp_SelectBind.cpp) ----------------------------------
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  TzdSqlFieldProxy* BindColumn(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                               const std::u16string& aTableName, const std::u16string& aColumnName,
                               const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                               TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed) override;
  // "db.table.field", "table.field" or "field", bound with MustSucceed.
  TzdSqlFieldProxy* FindField(TzdSqlContext* aContext, const std::u16string& aFieldName,
                              const std::u16string& aSourceLoc);
  void Unbind() override;
  // Unbinds the conditions and the select list (what they cached of the
  // tables: comparers, field bindings), keeping tables and result.
  void UnbindExpressions();
  // The table-reference entries keep their tables' ownership; every entry
  // forgets its table and both lists are emptied.
  void ForgetReferencedTables();

  // --- execution (zdsqlTableExp_SelectExec.cpp) -------------------------------
  // Runs the statement: aCursor receives the result's cursor, left open and
  // owned by the caller; 0.
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  // The result table (owned by the node): all rows with aFullRun, at most
  // two with aProbe; aReuseTable is a previous result that may be emptied
  // and filled again (taken over).
  TzdSqlTableProxy* ExecuteCore(TzdSqlContext* aContext, bool aFullRun, bool aProbe, TzdSqlTableProxy* aReuseTable,
                                int64_t& aRecordsRead);
  // The result must be computed again on every use.
  bool Volatile(TzdSqlContext* aContext);
  bool KeepTablesBound();
  // A top-level query run again through its prepared statement keeps its
  // tables, bindings and plan between executions: only over base tables of
  // its own database, without subqueries, INTO or a live result, so that
  // the structure generation (aGeneration, read before the bind) and the
  // tables' close requests tell every change that makes them stale.
  bool CanKeepBinding(TzdSqlContext* aContext);
  // The structure generation of the statement's server database, -1 when
  // the database keeps none.
  int32_t StructureGeneration();
  // The result table kept from the last execution when it may be emptied
  // and filled again (the caller freed the cursor it was given and the
  // binding still holds), else nullptr (the kept table let go).
  TzdSqlTableProxy* TakeKeptResult(TzdSqlContext* aContext);
  // Keeps aResult for the next execution and gives the caller's cursor:
  // the proxy goes on with a cursor of its own on the same table, which
  // keeps the table alive once the caller frees its cursor. nullptr when
  // no second cursor can be had (aResult is then left as it was).
  TzdAbstractCursor* KeepResult(TzdSqlTableProxy* aResult);
  void FreeKeptResult();
  // One field per output column (the caller frees the list).
  TzdSqlFieldDefList* BuildResultFieldDefs(TzdSqlContext* aContext);
  void ApplyTop(TzdSqlContext* aContext, TzdSqlTableProxy*& aResult);
  bool FindIterationIndex(TzdSqlContext* aContext, TzdSqlFieldDefList* aFieldDefs, TzdIndexDescriptor*& aIndex,
                          TzdSqlTableProxy*& aBaseTable, TzdBaseKeyEngine*& aKeyEngine, std::u16string& aIndexName,
                          int32_t& aIndexIndex);

  // How a derived table over this query is rebuilt for a new context: the
  // result's refresher when the query is correlated or inside a routine or
  // loop, else empty.
  std::function<void(TzdSqlContext*)> GetRefresh();

  // --- subquery services (the result held between calls) -------------------
  // The result table: computed when there is none, or with aNeedData when
  // the held one has no rows or the node is volatile.
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext, bool aNeedData);
  void EnsureResult(TzdSqlContext* aContext, bool aNeedData, bool aProbe);
  bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  bool DependsOn(TzdSqlTableProxy* aTable, TzdSqlContext* aContext);

  // --- ORDER BY (zdsqlTableExp_SelectOrder.cpp) ------------------------------
  // The field of aFields that the ORDER BY name aName (quotes removed,
  // "t.c" or "c") stands for; "Unknown column: " or the ambiguity message
  // when none or several.
  int32_t OrderColumnFieldIndex(TzdFieldsDescriptor* aFields, const std::u16string& aName);
  // The standalone index "OrderByIndex" over aDictionary that describes
  // the requested order (the caller frees it).
  TzdIndexDescriptor* BuildOrderByIndex(TzdDataDictionary* aDictionary);
  // Grouped and aggregated results: sorted by ORDER BY when aSort.
  // aBuilt, when given, is the order index this run already described for
  // aResult's dictionary (the row builder's), so it need not be built again.
  void ApplyOrderBy(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aSort,
                    const TzdIndexDescriptor* aBuilt = nullptr);
  // The AS name under which a field of aTable is output, else aFieldName.
  std::u16string SelectionAliasForField(const std::u16string& aFieldName, TzdSqlTableProxy* aTable);
  // A copy of aResult's rows, in its order, without the columns that only
  // ORDER BY needed (nil when it has none); owned by the node.
  TzdSqlTableProxy* CopyWithoutHiddenColumns(TzdSqlTableProxy* aResult);

  // --- subquery services (zdsqlTableExp_SelectSubquery.cpp) -----------------
  bool CheckNonEmpty(TzdSqlContext* aContext) override;
  bool CheckNoDups(TzdSqlContext* aContext) override;
  bool CheckForValue(TzdSqlContext* aContext, const TzdVariant& aValue, bool aPadSpace) override;
  void CheckAllValues(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                      TzdVariant& aResult) override;
  void CheckAnyValue(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                     TzdVariant& aResult) override;
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType, bool aAllowMultiple) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override { return DependsOn(aTable, aContext); }
  bool IsDependent() override { return FIsDependent; }
  TzdSqlCondExp* GetWhere() override { return FCondExpWhere.get(); }
  int32_t GetResultColumnCount(TzdSqlContext* aContext) override;
  TzdFieldType GetResultFieldType(TzdSqlContext* aContext) override { return GetType(aContext); }
  void GetScalarValue(TzdSqlContext* aContext, TzdVariant& aResult) override { GetValue(aContext, aResult); }
  TzdLocaleDescriptor* GetResultLocaleDesc(TzdSqlContext* aContext) override { return GetLocaleDesc(aContext); }
  bool IsSingleColumnSource(std::u16string& aDatabase, std::u16string& aTable, std::u16string& aColumn) override;
  void MatchSourceType(TzdSqlContext* aContext, TzdFieldType aType) override { MatchType(aContext, aType, false); }
  bool MatchSourceValue(TzdSqlContext* aContext, const TzdVariant& aValue, TzdSqlMatchOption aOption,
                        bool aUnique) override {
    return Match(aContext, aValue, aOption, aUnique);
  }
  // The single value: NULL without a row; two rows or several visible
  // columns raise.
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult);
  bool Match(TzdSqlContext* aContext, const TzdVariant& aValue, TzdSqlMatchOption aOption, bool aUnique);
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  uint32_t GetLocale(TzdSqlContext* aContext);
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext);
  // The result field at the position of the output column whose
  // expression is aExpression, nil when none.
  TzdSqlFieldProxy* ResultFieldOf(TzdSqlContext* aContext, TzdSqlNode* aExpression);

  // --- simplification (zdsqlTableExp_SelectSimplify.cpp) ---------------------
  // One rewrite per call; true when one was made.
  bool Simplify() override;
  // Merges a view of the FROM list that only picks rows and columns of its
  // tables into this query; undone and done again when the database's
  // structure generation moves on (zdsqlTableExp_TableRefViews.cpp).
  void MergeViews(TzdSqlContext* aContext);

  // --- grouping and aggregates (zdsqlTableExp_SelectGroup*.cpp) ----------------
  // GROUP BY: one row per group of the source rows, HAVING per group.
  TzdSqlTableProxy* ExecuteGrouped(TzdSqlContext* aContext, bool aFullRun, int64_t& aRecordsRead,
                                   TzdSqlTableProxy* aReuseTable);
  // Aggregates without GROUP BY: one row (none when HAVING is not True).
  TzdSqlTableProxy* ExecuteAggregated(TzdSqlContext* aContext, bool aFullRun, TzdSqlTableProxy* aReuseTable,
                                      int64_t& aRecordsRead);
  // The field of aDictionary that a GROUP BY or ORDER BY name stands for,
  // -1 when none.
  int32_t GroupColumnFieldIndex(TzdSqlContext* aContext, TzdDataDictionary* aDictionary, const std::u16string& aName);
  // Raise when a select item is neither grouped nor aggregated.
  void CheckGroupedSelection(TzdSqlContext* aContext);
  void CheckAggregatedSelection(TzdSqlContext* aContext, bool aFlag);
  // The grouping steps reach the node's clauses and row builder.
  friend class TzdSqlSelectGrouping;
  // --- live results (zdsqlTableExp_SelectLive*.cpp) ------------------------
  // A live result in place of a temporary one: true with aResult a second
  // proxy over the single base table (owned by the node), with or without
  // a mapping cursor; false, with the reason logged and nothing left
  // behind, when the query cannot have one.
  bool TryLiveResult(TzdSqlContext* aContext, TzdSqlTableProxy*& aResult);
  // The key range that the factors of aTerm give on the segments of one
  // index from segment aDepth on, into aLow and aHigh (an Empty entry is an
  // open bound): the depth reached, -1 for none; aPartialLength > 0 when
  // the last value is a prefix. Factors taken are added to aUsedFactors.
  int32_t BuildKeyRange(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, int32_t aDepth, int32_t& aPartialLength,
                        TzdSqlBlock* aBlock, std::vector<TzdVariant>& aHigh, std::vector<TzdVariant>& aLow,
                        std::vector<TzdSqlCondFactor*>& aUsedFactors, TzdSqlCondTerm* aTerm,
                        const std::vector<TzdSqlIndexSegmentInfo>& aSegments, int32_t aSegmentCount);
  // The other bound of segment aDepth: the first unused factor of aTerm
  // relating its field with exactly aOperator stores its value into aBound.
  bool FindRangeClosure(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, int32_t aDepth, TzdSqlBlock* aBlock,
                        std::vector<TzdVariant>& aBound, std::vector<TzdSqlCondFactor*>& aUsedFactors,
                        TzdSqlRelOp aOperator, TzdSqlCondTerm* aTerm,
                        const std::vector<TzdSqlIndexSegmentInfo>& aSegments);

 private:
  // Bind's steps.
  void EvaluateTopValues(TzdSqlContext* aContext);
  void OpenReferencedTables(TzdSqlContext* aContext);
  void CheckAmbiguousTableNames();
  void ExpandWildcards(TzdSqlContext* aContext);
  void ExpandStar(TzdSqlContext* aContext, int32_t aPosition, TzdSqlSelection* aItem);
  void ExpandQualifiedStar(TzdSqlContext* aContext, int32_t aPosition, TzdSqlSelection* aItem,
                           const std::u16string& aDatabaseName, const std::u16string& aTableName);
  void InsertTableFields(int32_t aPosition, TzdSqlTableProxy* aTable, const std::u16string& aTableName);
  void BuildColumnList(TzdSqlContext* aContext);
  void CheckDistinctTypes(TzdSqlContext* aContext);
  void UnbindConditionColumns();
  TzdSqlFieldProxy* BindQualified(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                  const std::u16string& aTableName, const std::u16string& aColumnName,
                                  const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                  TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed);
  TzdSqlFieldProxy* BindUnqualified(TzdSqlContext* aContext, const std::u16string& aColumnName,
                                    const std::u16string& aSourceLoc, bool& aIsOuterReference, bool aMustSucceed);
  // Close requests from the tables this node opened: an idle node lets go
  // of its cursor on the closing table (aSender) and unbinds the rest on
  // its own thread; it keeps its types.
  bool ReleaseOnCloseRequest(TzdPersistent* aSender);
  void RegisterCloseHandler(TzdSqlTableProxy* aTable);
  void UnbindIfCloseRequested();

  // Execution's steps.
  TzdSqlTableProxy* BuildResult(TzdSqlContext* aContext, bool aFullRun, bool aProbe, TzdSqlTableProxy* aReuseTable,
                                int64_t& aRecordsRead);
  void AddHiddenOrderColumns();
  // aReuseTable when its columns still fit (aMustEmpty: it still holds the
  // last rows, which the caller empties before it writes), else a new
  // table.
  TzdSqlTableProxy* PrepareResultTable(TzdSqlContext* aContext, TzdSqlTableProxy* aReuseTable, bool& aMustEmpty);
  void MakeRowBuilder(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aRebuildColumns);
  bool DistinctNeedsCopy(TzdSqlContext* aContext, bool& aIndexWasSet);
  // aEmptyFirst: aResult is emptied inside the fill's own transaction
  // level (one commit for both). aDistinct, when set, keeps the distinct
  // rows as they are made and writes them at the end.
  void FillResult(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aProbe, bool aDeferLimit,
                  int64_t& aRecordsRead, bool aEmptyFirst = false, TzdSqlDistinctRows* aDistinct = nullptr);
  bool IterateIndexKeys(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aProbe);
  // The qualified names of the ORDER BY columns that are not output
  // columns.
  std::vector<std::u16string> HiddenOrderColumns();
  // Sorts the result by ORDER BY unless the rows already came in that
  // order.
  void SortResult(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, const TzdIndexDescriptor* aBuilt = nullptr);
  void NumberSystemRows(TzdSqlTableProxy* aResult);
  void FreeOwnedResult();
  void CopyIntoTarget(TzdSqlTableProxy* aResult);

  // Simplification's rewrites.
  bool SimplifyStep();
  bool OuterJoinsToInner();
  bool InIntoJoin();
  bool ExistsIntoIn();
  bool CorrelatedBaseToDerived();
  // The EXISTS factor of the enclosing query's WHERE whose subquery this
  // node is, when that factor stands in the only term (nil otherwise).
  TzdSqlCondFactor* EnclosingExistsFactor(TzdSqlSELECT*& aEnclosing);
  // Nothing but the WHERE narrows, groups or limits the rows: no TOP, GROUP
  // BY, HAVING, aggregate or INTO.
  bool HasPlainRows();
  // A column reference outside aExcept, in the node or its subqueries,
  // names aColumn without a qualifier.
  bool NamesUnqualified(const std::u16string& aColumn, TzdSqlNode* aExcept);

  TzdSqlCloseRequest ssRequestClose;
  bool FSelectStarFromSingleTable = false;
  bool FDistinct = false;
  bool FSpecialDistinct = false;
  TzdSqlOwned<TzdSqlSelectionList> FSelectionList;
  TzdSqlOwned<TzdSqlTableRefList> FTableRefList;
  TzdSqlOwned<TzdSqlGroupColumnList> FGroupColumnList;
  TzdSqlOwned<TzdSqlCondExp> FCondExpWhere;
  TzdSqlOwned<TzdSqlCondExp> FCondExpHaving;
  TzdSqlOwned<TzdSqlOrderList> FOrderList;
  int32_t FLimitInt = -1;
  int32_t FLimitStart = -1;
  bool FLimitPercent = false;
  TzdSqlTableProxy* FResultTable = nullptr;
  std::unique_ptr<TzdInternalTableRefList, TzdFreeDeleter> TablesReferencedByOrder;
  TzdFastStringListIC TableAliases;
  bool FHaveAggregates = false;
  bool FIsDependent = false;
  std::unique_ptr<TzdSqlRowBuilder, TzdFreeDeleter> FRowBuilder;
  TzdSqlJoinArenaHolder FJoinArena;
  bool FInWhere = false;
  bool HaveData = false;
  bool RequestLive = false;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  int32_t FSize = 0;
  int32_t FDecimals = 0;
  TzdSqlNameHolder FTargetTable;
  TzdSqlNameHolder FTargetDatabase;
  bool BindingDown = false;
  bool FSpecialInSubquery = false;
  std::unique_ptr<TzdSqlOrderByScope, TzdFreeDeleter> FOrderByScope;
  bool FRefersToContextVars = false;
  bool FContextVarsChecked = false;
  bool InGlobalAggregatedQuery = false;
  std::vector<uint8_t> OldIteratorValue;
  TzdSqlContext* BindingContext = nullptr;
  TzdSqlOwned<TzdSqlSelectionList> fOrigSelectionList;
  int32_t FFixedLimitInt = -1;
  int32_t FFixedLimitStart = -1;
  TzdSqlOwned<TzdSqlFacParm> fLimitIntFactor;
  TzdSqlOwned<TzdSqlFacParm> fLimitStartFactor;
  TzdSqlOwned<TzdSqlSimpleExpression> fLimitIntExp;
  TzdSqlOwned<TzdSqlSimpleExpression> fLimitStartExp;
  TzdSqlContext* FLastContext = nullptr;
  uint32_t FLastGeneration = 0;
  int64_t FLastRecordsRead = -1;
  bool Bound = false;
  bool Binding = false;
  bool fIsUniqueKeyIteration = false;
  // The binding was kept after the last top-level execution, made under
  // fKeptGeneration (see CanKeepBinding).
  bool fKeptBinding = false;
  int32_t fKeptGeneration = -1;
  // The tables of the binding were opened for a live result (writable):
  // a run that asks otherwise binds again.
  bool fBoundLive = false;
  // The result dictionary of the last live result and its layout key.
  TzdSqlLiveLayout fLiveLayout;
  // The execution under way is a top-level one (ExecuteCore): its row
  // builder may keep what it derives from the bound tree.
  bool fTopLevelRun = false;
  // The result dictionary the last FillResult described the row builder's
  // order index for (null when it described none).
  TzdDataDictionary* fFilledOrderDictionary = nullptr;
  // The order index FillResult last built, the builder it went to and the
  // result dictionary it was built for (compared only, never followed).
  const TzdIndexDescriptor* fOrderBuilt = nullptr;
  const TzdSqlRowBuilder* fOrderBuiltBuilder = nullptr;
  const TzdDataDictionary* fOrderBuiltDictionary = nullptr;
  // Whether the bound tree holds a subquery (CanKeepBinding): -1 not yet
  // asked since the last bind.
  int8_t fHasNestedQuery = -1;
  // Whether the first output column numbers the rows (NumberSystemRows):
  // -1 not yet asked since the last bind, which alone changes the columns.
  int8_t fNumbersRows = -1;
  // The result table of the last top-level execution, owned by the node
  // through a cursor of its own (see KeepResult); emptied and filled again
  // by the next execution once the caller has freed its cursor.
  TzdSqlTableProxy* fKeptResult = nullptr;
  // The rows fKeptRowsTable (the kept result, while taken for a refill)
  // held when it was kept, so that the refill need not count them again.
  // Nothing adds rows to it in between: the caller's cursor on it is read
  // only, and a refill runs only outside a transaction, so that a rollback
  // can only take rows away (the count is then too high, which only costs
  // an emptying of an empty table).
  const TzdSqlTableProxy* fKeptRowsTable = nullptr;
  int64_t fKeptRows = 0;
  // The grouping table of the last GROUP BY run, emptied and filled again
  // by the next one (zdsqlTableExp_SelectGroup.cpp).
  std::unique_ptr<TzdSqlKeptGrouping> fKeptGrouping;
  // The aggregates the grouping collected under the binding kept between
  // runs (fHasNestedQuery is 0 only then: a bind sets it to -1); valid only
  // with fAggregatesKept, cleared when they are collected again.
  std::vector<TzdSqlAggregate*> fKeptAggregates;
  bool fAggregatesKept = false;
  bool fFirstSimplify = true;
  // Simplify is under way on this node (an EXISTS below may rewrite itself
  // into this node's WHERE only then), and whether Bind called it.
  bool fSimplifying = false;
  bool fSimplifyFromBind = false;
  // Nodes a rewrite took out of this node's tree while callers further
  // down the simplification chain may still hold them; freed when this
  // node's Simplify returns.
  std::vector<TzdSqlNodePtr> fRetiredNodes;
  // The clauses as written before a view was merged into them (held by a
  // SELECT that only keeps them), and the database and structure
  // generation the merge was made for.
  TzdSqlOwned<TzdSqlSELECT> fBeforeViewMerge;
  const void* fViewMergeDatabase = nullptr;
  int32_t fViewMergeGeneration = -1;
  bool MergeOneView(TzdSqlDatabaseProxy* aDatabase);
  // Subquery services: the held result's first visible field, and the
  // sorted values an IN lookup searches (built once per held result).
  TzdSqlFieldProxy* FirstResultField(TzdSqlContext* aContext, bool aNeedData, bool aProbe);
  void CacheTypeOfFirstField(TzdSqlContext* aContext);
  uint32_t fResultGeneration = 0;
  uint32_t fInValuesGeneration = UINT32_MAX;
  bool fInValuesPadded = false;
  std::vector<TzdVariant> fInValues;
};
