// CASE, COALESCE and NULLIF (part of the expression unit zdsqlCondExp).
// Here: the fields the parser fills, construction and ownership; typing,
// evaluation, copies, text and stream forms are the work of the unit that
// completes them. A result written NULL is a nil expression.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlCondExp;

// WHEN condition THEN result (searched CASE).
class TzdSqlWhenClause : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlWhenClause, TzdSqlExprNode)
  explicit TzdSqlWhenClause(TzdSqlNode* aParent);
  ~TzdSqlWhenClause() override;

  TzdSqlCondExp* GetWhenExp() const { return FWhenExp.get(); }
  void SetWhenExp(TzdSqlCondExp* aValue);
  TzdSqlSimpleExpression* GetThenExp() const { return FThenExp.get(); }
  void SetThenExp(TzdSqlSimpleExpression* aValue) { FThenExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlCondExp> FWhenExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FThenExp;
};

// WHEN value THEN result (simple CASE).
class TzdSqlSimpleWhenClause : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleWhenClause, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  TzdSqlSimpleExpression* GetWhenExp() const { return FWhenExp.get(); }
  void SetWhenExp(TzdSqlSimpleExpression* aValue) { FWhenExp.reset(aValue); }
  TzdSqlSimpleExpression* GetThenExp() const { return FThenExp.get(); }
  void SetThenExp(TzdSqlSimpleExpression* aValue) { FThenExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FWhenExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FThenExp;
};

class TzdSqlWhenClauseList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlWhenClauseList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};

class TzdSqlSimpleWhenClauseList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleWhenClauseList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};

class TzdSqlsfCase : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCase, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  // Set for a simple CASE.
  TzdSqlSimpleExpression* GetCaseOperand() const { return FCaseOperand.get(); }
  void SetCaseOperand(TzdSqlSimpleExpression* aValue) { FCaseOperand.reset(aValue); }
  TzdSqlSimpleWhenClauseList* GetSimpleWhenClauseList() const { return FSimpleWhenClauseList.get(); }
  void SetSimpleWhenClauseList(TzdSqlSimpleWhenClauseList* aValue) { FSimpleWhenClauseList.reset(aValue); }
  // Set for a searched CASE.
  TzdSqlWhenClauseList* GetWhenClauseList() const { return FWhenClauseList.get(); }
  void SetWhenClauseList(TzdSqlWhenClauseList* aValue) { FWhenClauseList.reset(aValue); }
  // Nil for ELSE NULL and without ELSE.
  TzdSqlSimpleExpression* GetElseExp() const { return FElseExp.get(); }
  void SetElseExp(TzdSqlSimpleExpression* aValue) { FElseExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FCaseOperand;
  TzdSqlOwned<TzdSqlSimpleWhenClauseList> FSimpleWhenClauseList;
  TzdSqlOwned<TzdSqlWhenClauseList> FWhenClauseList;
  TzdSqlOwned<TzdSqlSimpleExpression> FElseExp;
};

class TzdSqlsfCoalesce : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCoalesce, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  // Appends (taken over) and answers aValue.
  TzdSqlSimpleExpression* AddArg(TzdSqlSimpleExpression* aValue) {
    ArgList.emplace_back(aValue);
    return aValue;
  }
  int32_t GetArgCount() const { return static_cast<int32_t>(ArgList.size()); }
  TzdSqlSimpleExpression* GetArg(int32_t aIndex) const { return ArgList.at(static_cast<size_t>(aIndex)).get(); }

 private:
  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> ArgList;
};

class TzdSqlsfNullIf : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfNullIf, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg2.get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg2.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg2;
};
