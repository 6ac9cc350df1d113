// Table references and the FROM list (part of the query unit zdsqlTableExp):
// a named table or view, a derived table (a query expression) or a table
// function with its arguments, each with an optional correlation name and
// column names. Here: the fields the parser fills, construction and
// ownership; resolution to table proxies, copies, text and stream forms are
// the work of the unit that completes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlTableExp;

// One argument of a table function (not a node): its value expression,
// owned.
class TzdSqlExecParm : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlExecParm)
  explicit TzdSqlExecParm(TzdSqlSimpleExpression* aValueExp) : FValueExp(aValueExp) {}

  TzdSqlSimpleExpression* GetValueExp() const { return FValueExp.get(); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FValueExp;
};

class TzdSqlTableRef : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableRef, TzdSqlLockNode)
  explicit TzdSqlTableRef(TzdSqlNode* aParent);
  ~TzdSqlTableRef() override;

  std::u16string GetFuncNameStr() const { return FFuncName.Get(); }
  PTokenRecord GetFuncName() const { return FFuncName.GetToken(); }
  void SetFuncName(PTokenRecord aToken) { FFuncName.SetToken(aToken); }
  // Appends a table function argument (taken over).
  void AddParm(TzdSqlSimpleExpression* aValueExp);
  int32_t GetParmCount() const { return static_cast<int32_t>(FParmList.size()); }
  TzdSqlExecParm* GetParm(int32_t aIndex) const { return FParmList.at(static_cast<size_t>(aIndex)).get(); }
  std::u16string GetAliasStr() const { return FAlias.Get(); }
  PTokenRecord GetAlias() const { return FAlias.GetToken(); }
  void SetAlias(PTokenRecord aToken) { FAlias.SetToken(aToken); }
  std::u16string GetTablenameStr() const { return FTablename.Get(); }
  PTokenRecord GetTablename() const { return FTablename.GetToken(); }
  void SetTablename(PTokenRecord aToken) { FTablename.SetToken(aToken); }
  // The derived table.
  TzdSqlTableExp* GetTableExp() const { return FTableExp.get(); }
  void SetTableExp(TzdSqlTableExp* aValue);
  // The column names (TzdSqlInsertItem) after the correlation name.
  TzdSqlNodeList* GetColumnList() const { return FColumnList.get(); }
  void SetColumnList(TzdSqlNodeList* aValue) { FColumnList.reset(aValue); }
  PTokenRecord GetDatabaseName() const { return FDatabaseName.GetToken(); }
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.SetToken(aToken); }

 private:
  TzdSqlNameHolder FFuncName;
  std::vector<std::unique_ptr<TzdSqlExecParm, TzdFreeDeleter>> FParmList;
  TzdSqlNameHolder FAlias;
  TzdSqlNameHolder FTablename;
  TzdSqlOwned<TzdSqlTableExp> FTableExp;
  TzdSqlOwned<TzdSqlNodeList> FColumnList;
  TzdSqlNameHolder FDatabaseName;
};

// The FROM list: table references in text order.
class TzdSqlTableRefList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableRefList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};
