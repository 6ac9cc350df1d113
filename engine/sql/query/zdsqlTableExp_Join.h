// Joined tables (part of the query unit zdsqlTableExp): one node per join
// clause; a chain nests to the left (the earlier joins are the first table
// of the next).
//
// A join decides its output columns (merging the columns of USING and
// NATURAL once), builds the condition of USING and NATURAL, resolves the
// column references made inside it and those an enclosing query makes into
// it, and fills a temporary result table through the row builder in the
// outer-join mode of its kind.
//
// Threads: the join runs on the statement's thread between snBeginUse and
// snEndUse. A source cursor may ask it to close from another thread: the
// request (zdsqlBase_CloseRequest.h) unbinds only an idle node; a busy join
// is only marked, and drops its sources at the start of its next use on its
// own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlBase_CloseRequest.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/query/zdsqlHashJoinArena.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

class TzdAbstractCursor;
class TzdSqlCondExp;
class TzdSqlContext;
class TzdSqlFieldProxy;
class TzdSqlRowBuilder;
class TzdSqlSimpleExpression;
class TzdSqlTableProxy;

enum TzdSqlJoinType : uint8_t { jtCross, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };


// How output column i of a join is computed: a field of one source, or a
// merged expression (owned by the join's column list) with the two columns
// it stands for.
struct TzdSqlJoinColumnSource {
  TzdSqlFieldProxy* Field = nullptr;
  TzdSqlSimpleExpression* Expression = nullptr;
  TzdSqlFieldProxy* LeftFullSlaveField = nullptr;
  TzdSqlFieldProxy* RightFullSlaveField = nullptr;
};

class TzdSqlJoinTableExp : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlJoinTableExp, TzdSqlLockNode)
  explicit TzdSqlJoinTableExp(TzdSqlNode* aParent);
  ~TzdSqlJoinTableExp() override;
  void BeforeDestruction() override;

  // Setting a reference frees the previous one.
  TzdSqlTableRef* GetTableRef1() const { return FTableRef1.get(); }
  void SetTableRef1(TzdSqlTableRef* aValue) { FTableRef1.reset(aValue); }
  TzdSqlTableRef* GetTableRef2() const { return FTableRef2.get(); }
  void SetTableRef2(TzdSqlTableRef* aValue) { FTableRef2.reset(aValue); }
  // Hands a reference over to the caller; the join is left without it.
  TzdSqlOwned<TzdSqlTableRef> ReleaseTableRef1() { return std::move(FTableRef1); }
  TzdSqlOwned<TzdSqlTableRef> ReleaseTableRef2() { return std::move(FTableRef2); }
  // ON, or nil.
  TzdSqlCondExp* GetCondExp() const { return FCondExp.get(); }
  void SetCondExp(TzdSqlCondExp* aValue);
  TzdSqlJoinType GetJoinType() const { return FJoinType; }
  void SetJoinType(TzdSqlJoinType aValue) { FJoinType = aValue; }
  bool GetNatural() const { return FNatural; }
  void SetNatural(bool aValue) { FNatural = aValue; }
  // USING, or nil.
  TzdSqlUsingList* GetUsingList() const { return FUsingList.get(); }
  void SetUsingList(TzdSqlUsingList* aValue) { FUsingList.reset(aValue); }
  TzdSqlRowBuilder* GetRowBuilder() const { return FRowBuilder; }
  // The hash join's memory, kept across executions.
  TzdSqlJoinArena& GetJoinArena() { return FJoinArena.Get(); }
  // The output columns (valid while bound): names in order, and how each
  // is computed.
  const TzdSQLJoinColumns& GetColumns() const { return Columns; }
  const TzdSqlJoinColumnSource& GetColumnSource(int32_t aIndex) const {
    return ColumnSources.at(static_cast<size_t>(aIndex));
  }
  // The generated condition of USING and NATURAL, or nil.
  TzdSqlCondExp* GetUsingCondExp() const { return UsingCondExp.get(); }
  // The condition the row builder tests: the generated one, else ON.
  TzdSqlCondExp* GetJoinCondition() const;
  bool GetBound() const { return Bound; }
  // A column reference inside the join was resolved by an enclosing query.
  bool GetIsDependent() const { return FIsDependent; }
  // The opened left and right sources while bound.
  TzdSqlTableProxy* GetLeftTable() const { return TL2; }
  TzdSqlTableProxy* GetRightTable() const { return TR2; }
  // The current result (nil before the first build).
  TzdSqlTableProxy* GetCurrentResult() const { return FResultTable; }
  bool GetHaveData() const { return HaveData; }

  // --- binding and results ---------------------------------------------------
  // Opens both sources, decides the output columns and the condition.
  void BindJoin(TzdSqlContext* aContext);
  // EnsureResultTable with data, then the result.
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext);
  void EnsureResultTable(bool aNeedData, TzdSqlContext* aContext);
  // Builds again unless the result has data for this context's generation
  // and rows read.
  void RefreshResult(TzdSqlContext* aContext);
  // The refresher an enclosing query calls: RefreshResult when the join is
  // dependent or inside a routine or loop, else empty.
  TzdSqlTableRefresher GetRefresh();
  // A fresh result with data; its cursor goes to the caller.
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected);
  void Unbind();

  // --- look-ups of an enclosing query ------------------------------------------
  TzdSqlFieldProxy* BindColumn(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                               const std::u16string& aTableName, const std::u16string& aColumnName,
                               const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                               TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed) override;
  // aTableName is the qualifier (empty for none).
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aTableName, const std::u16string& aFieldName);
  // The left reference's answer, else the right one's.
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  TzdSqlFieldProxy* MapToResultField(TzdSqlFieldProxy* aField, TzdSqlContext* aContext);
  // The columns of one side for "t.*"; answers the result, or nil.
  TzdSqlTableProxy* GetFieldsFromTable(const std::u16string& aTableName, std::vector<TzdSqlFieldProxy*>& aList,
                                       TzdSqlContext* aContext);

  // --- questions --------------------------------------------------------------
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool IsAmbiguousColumn(const std::u16string& aColumnName);
  bool HasMetaTableBase();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
    return RefersTo(aTableName, aColumnName);
  }
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  bool IsFullJoin() const { return FJoinType == jtFullOuter; }
  bool IsLeftOrRightJoin() const { return FJoinType == jtLeftOuter || FJoinType == jtRightOuter; }
  // Simplifies ON; only when nothing changed there, the references.
  bool Simplify();

  // --- node operations ----------------------------------------------------------
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

  // The name of a side: its alias, else its table name.
  static std::u16string SideName(TzdSqlTableRef* aRef);

 private:
  // Both lists at once.
  void AddColumnField(const std::u16string& aName, TzdSqlFieldProxy* aField);
  void AddColumnMerged(const std::u16string& aName, TzdSqlSimpleExpression* aExpression, TzdSqlFieldProxy* aLeft,
                       TzdSqlFieldProxy* aRight);
  void ClearColumns();
  // Binding, step by step (zdsqlTableExp_JoinBind.cpp).
  void CheckClauses();
  void OpenSources(TzdSqlContext* aContext);
  TzdSqlTableProxy* OpenSource(TzdSqlContext* aContext, TzdSqlTableRef* aRef,
                               TzdInterfaceRef<IzdLifetimeMonitorRef>& aMonitor);
  void AttachCloseHandler();
  void BuildNaturalColumns(TzdSqlContext* aContext);
  void BuildUsingColumns(TzdSqlContext* aContext);
  void BuildUsingCondition(TzdSqlContext* aContext);
  void CheckQualifiedUsingReferences(const std::u16string& aColumn);
  void AppendUsingRightColumns();
  void BuildOnColumns();
  void CheckOnCondition(TzdSqlContext* aContext);
  void LogColumnCounts();
  // "left = right" on the two columns.
  void AddEqualityFactor(TzdSqlFieldProxy* aLeft, TzdSqlFieldProxy* aRight);
  TzdSqlSimpleExpression* MakeColumnExpression(TzdSqlNode* aParent, TzdSqlTableRef* aRef, TzdSqlFieldProxy* aField);
  TzdSqlSimpleExpression* MakeCoalesce(TzdSqlFieldProxy* aLeft, TzdSqlFieldProxy* aRight, bool aStrictTypes);
  // Column resolution inside the join (zdsqlTableExp_JoinLookup.cpp).
  TzdSqlFieldProxy* BindQualified(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                  const std::u16string& aTableName, const std::u16string& aColumnName,
                                  const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode, bool& aIsOuterReference,
                                  bool aMustSucceed);
  TzdSqlFieldProxy* BindUnqualified(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                                    const std::u16string& aColumnName, const std::u16string& aSourceLoc,
                                    TzdSqlNode* aBindingNode, TzdSqlBindingStyle aBindingStyle,
                                    bool& aIsOuterReference, bool aMustSucceed);
  TzdSqlFieldProxy* PassToContextParent(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                                        const std::u16string& aTableName, const std::u16string& aColumnName,
                                        const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                        TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed);
  int32_t ResultPositionOf(TzdSqlFieldProxy* aField) const;
  // Results (zdsqlTableExp_JoinResult.cpp).
  void BuildResultTable(bool aNeedData, TzdSqlContext* aContext, TzdSqlTableProxy* aReuse, int64_t& aRecordsRead);
  TzdSqlTableProxy* CreateResultStructure(TzdSqlContext* aContext);
  void CreateRowBuilder(TzdSqlContext* aContext);
  void CheckAmbiguousSelection(TzdSqlContext* aContext);
  void MapColumns();
  void FillResult(TzdSqlContext* aContext, int64_t& aRecordsRead);
  void SortResultForPredicate();
  void CreateResultTable(bool aNeedData, TzdSqlContext* aContext, TzdSqlTableProxy* aReuse);
  void FreeResult();
  void ReleaseSource(TzdSqlTableRef* aRef, TzdSqlTableProxy*& aTable, TzdInterfaceRef<IzdLifetimeMonitorRef>& aMonitor);
  // aKeepResult: a close request releases the sources but leaves the
  // materialised result to the query that reads it.
  void DoUnbind(bool aKeepResult);
  // A close request's mark, taken at the start of a use
  // (zdsqlTableExp_Join.cpp).
  void DropPendingClose();
  bool IsInsideRoutineOrLoop();

  TzdSqlCloseRequest sjteRequestClose;
  TzdSqlOwned<TzdSqlTableRef> FTableRef1;
  TzdSqlOwned<TzdSqlTableRef> FTableRef2;
  TzdSqlOwned<TzdSqlCondExp> FCondExp;
  TzdSqlJoinType FJoinType = jtCross;
  bool FNatural = false;
  bool Bound = false;
  bool Binding = false;
  TzdSqlTableProxy* TL2 = nullptr;
  TzdSqlTableProxy* TR2 = nullptr;
  TzdInterfaceRef<IzdLifetimeMonitorRef> TL2Monitor;
  TzdInterfaceRef<IzdLifetimeMonitorRef> TR2Monitor;
  TzdSqlTableRefresher RL;
  TzdSqlTableRefresher RR;
  TzdSQLJoinColumns Columns;
  std::vector<TzdSqlJoinColumnSource> ColumnSources;  // parallel to Columns
  TzdSqlRowBuilder* FRowBuilder = nullptr;  // owned
  TzdSqlOwned<TzdSqlUsingList> FUsingList;
  TzdSqlOwned<TzdSqlCondExp> UsingCondExp;
  TzdSqlTableProxy* FResultTable = nullptr;
  bool HaveData = false;
  bool FIsDependent = false;
  bool fHasMetatable = false;
  bool fHaveCheckedMetaTables = false;
  TzdSqlContext* FLastContext = nullptr;
  int64_t FLastGeneration = -1;
  int64_t FLastRecordsRead = -1;
  TzdSqlJoinArenaHolder FJoinArena;
};
