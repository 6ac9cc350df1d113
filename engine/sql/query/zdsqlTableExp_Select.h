// The SELECT query and its select list (part of the query
// unit zdsqlTableExp). Here: the fields the parser fills and those that
// need no classes of later work, construction, ownership and the stream
// version; binding, simplification, execution, copies, text and stream
// forms are the work of the query units that complete them.
//
// The node base recognises a SELECT through IsSqlSelect: all nodes of one
// SELECT share its lock container.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlCondExp;
class TzdSqlFacParm;
class TzdSqlGroupColumnList;
class TzdSqlOrderList;
class TzdSqlTableRefList;

// One item of a select list: a value, with its AS name or not.
class TzdSqlSelection : public TzdSqlColumnDefiner {
 public:
  ZD_DECLARE_CLASS(TzdSqlSelection, TzdSqlColumnDefiner)
  using TzdSqlColumnDefiner::TzdSqlColumnDefiner;

  TzdSqlColumn* GetColumn() const { return FColumn.get(); }
  void SetColumn(TzdSqlColumn* aValue) { FColumn.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleExpression() const { return FSimpleExpression.get(); }
  void SetSimpleExpression(TzdSqlSimpleExpression* aValue) { FSimpleExpression.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlColumn> FColumn;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExpression;
};

// The select list. The list does not own its items as a plain list does
// (a rewrite may take one out, or list one twice); it frees each item once
// when it goes.
class TzdSqlSelectionList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlSelectionList, TzdSqlNodeList)
  explicit TzdSqlSelectionList(TzdSqlNode* aOwner);
  ~TzdSqlSelectionList() override;
};

class TzdSqlSELECT : public TzdSqlColumnListOwner {
 public:
  ZD_DECLARE_CLASS(TzdSqlSELECT, TzdSqlColumnListOwner)
  explicit TzdSqlSELECT(TzdSqlNode* aParent);
  ~TzdSqlSELECT() override;

  bool IsSqlSelect() const override { return true; }
  int32_t GetStreamVersion() const override { return 2; }

  bool GetDistinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  bool GetSpecialDistinct() const { return FSpecialDistinct; }
  bool GetSelectStarFromSingleTable() const { return FSelectStarFromSingleTable; }
  int32_t GetLimitInt() const { return FLimitInt; }
  int32_t GetLimitStart() const { return FLimitStart; }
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
  bool GetIsDependent() const { return FIsDependent; }
  // Set while the parser builds the WHERE condition.
  bool GetInWhere() const { return FInWhere; }
  void SetInWhere(bool aValue) { FInWhere = aValue; }

  TzdSqlSelectionList* GetSelectionList() const { return FSelectionList.get(); }
  void SetSelectionList(TzdSqlSelectionList* aValue);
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
  PTokenRecord GetTargetTable() const { return FTargetTable.GetToken(); }
  void SetTargetTable(PTokenRecord aToken) { FTargetTable.SetToken(aToken); }
  std::u16string GetTargetDatabasestr() const { return FTargetDatabase.Get(); }
  PTokenRecord GetTargetDatabase() const { return FTargetDatabase.GetToken(); }
  void SetTargetDatabase(PTokenRecord aToken) { FTargetDatabase.SetToken(aToken); }

 private:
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
  bool FHaveAggregates = false;
  bool FIsDependent = false;
  bool FInWhere = false;
  TzdSqlNameHolder FTargetTable;
  TzdSqlNameHolder FTargetDatabase;
  int32_t FFixedLimitInt = -1;
  int32_t FFixedLimitStart = -1;
  TzdSqlOwned<TzdSqlFacParm> fLimitIntFactor;
  TzdSqlOwned<TzdSqlFacParm> fLimitStartFactor;
  TzdSqlOwned<TzdSqlSimpleExpression> fLimitIntExp;
  TzdSqlOwned<TzdSqlSimpleExpression> fLimitStartExp;
};
