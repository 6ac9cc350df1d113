// Factors (part of the expression unit zdsqlCondExp): one operand of a term,
// with its unary minus and the operator that joins it to the factors before
// it. Each kind owns one operand node (the parameter kind holds a number
// instead). Here: the fields the parser fills, construction, ownership and
// the numbering of parameters; evaluation, typing, copies, text and stream
// forms are the work of the factor unit that completes them.
#pragma once

#include <cstdint>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlAggregate;
class TzdSqlCondExp;
class TzdSqlLiteral;

class TzdSqlFac : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFac, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  TzdSqlMulOp GetMulOp() const { return FMulOp; }
  void SetMulOp(TzdSqlMulOp aValue) { FMulOp = aValue; }
  PTokenRecord GetMulOpTok() const { return FMulOpTok; }
  void SetMulOpTok(PTokenRecord aToken) { FMulOpTok = aToken; }
  bool GetUnaryMinus() const { return FUnaryMinus; }
  void SetUnaryMinus(bool aValue) { FUnaryMinus = aValue; }

 private:
  TzdSqlMulOp FMulOp = moMul;
  bool FUnaryMinus = false;
  PTokenRecord FMulOpTok = nullptr;
};

// A literal.
class TzdSqlFacLit : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacLit, TzdSqlFac)
  explicit TzdSqlFacLit(TzdSqlNode* aParent);
  ~TzdSqlFacLit() override;

  TzdSqlLiteral* GetLiteral() const { return FLiteral.get(); }
  void SetLiteral(TzdSqlLiteral* aLiteral);

 private:
  TzdSqlOwned<TzdSqlLiteral> FLiteral;
};

// A column or function reference.
class TzdSqlFacColumn : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacColumn, TzdSqlFac)
  using TzdSqlFac::TzdSqlFac;

  TzdSqlFieldRef* GetFieldRef() const { return FFieldRef.get(); }
  void SetFieldRef(TzdSqlFieldRef* aValue) { FFieldRef.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlFieldRef> FFieldRef;
};

// A built-in function with its own syntax.
class TzdSqlFacFunc : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacFunc, TzdSqlFac)
  using TzdSqlFac::TzdSqlFac;

  TzdSqlSimpleFunc* GetScalarFunc() const { return FScalarFunc.get(); }
  void SetScalarFunc(TzdSqlSimpleFunc* aValue) { FScalarFunc.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleFunc> FScalarFunc;
};

// An aggregate.
class TzdSqlFacAgg : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacAgg, TzdSqlFac)
  explicit TzdSqlFacAgg(TzdSqlNode* aParent);
  ~TzdSqlFacAgg() override;

  TzdSqlAggregate* GetAggregate() const { return FAggregate.get(); }
  void SetAggregate(TzdSqlAggregate* aValue);

 private:
  TzdSqlOwned<TzdSqlAggregate> FAggregate;
};

// A parenthesised condition.
class TzdSqlFacCond : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacCond, TzdSqlFac)
  explicit TzdSqlFacCond(TzdSqlNode* aParent);
  ~TzdSqlFacCond() override;

  TzdSqlCondExp* GetCondExp() const { return FCondExp.get(); }
  void SetCondExp(TzdSqlCondExp* aValue);

 private:
  TzdSqlOwned<TzdSqlCondExp> FCondExp;
};

// A scalar subquery (a SELECT of the query units).
class TzdSqlFacSub : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacSub, TzdSqlFac)
  using TzdSqlFac::TzdSqlFac;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

 private:
  TzdSqlNodePtr FSubQuery;
};

// A parameter ("?" or ":name"). Its number is taken when it is made: the
// count of parameters made so far in the batch of its statement, which it
// raises by one, so that parameters are numbered 0, 1, 2 ... in the order
// they are made (a name is not kept: ":p" twice is two parameters). A
// factor made outside a batch takes 0.
class TzdSqlFacParm : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacParm, TzdSqlFac)
  explicit TzdSqlFacParm(TzdSqlNode* aParent);

  int32_t GetParmIndex() const { return FParmIndex; }

 private:
  int32_t FParmIndex = 0;
};
