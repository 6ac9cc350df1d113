// The comparison, BETWEEN, IN, IS, EXISTS and UNIQUE predicates (part of
// the expression unit zdsqlCondExp). Here: the fields the parser fills,
// construction and ownership; type checks, evaluation, the planner's
// questions, copies, text and stream forms are the work of the predicate
// units that complete them. Subqueries are SELECT or query-expression
// nodes of the query units, held as nodes.
#pragma once

#include <cstdint>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// The comparison operators; roNone: a value expression alone.
enum TzdSqlRelOp : uint8_t {
  roNone,
  roEQ,
  roLE,
  roL,
  roG,
  roGE,
  roNE,
  roBeginsWith,
  roDoesNotBeginWith,
  roInList,
  roNotInList
};
enum TzdSqlIsOp : uint8_t { ioNull, ioTrue, ioFalse, ioUnknown };

// ALL or ANY (SOME) with its subquery (a SELECT).
class TzdSqlAllOrAnyClause : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAllOrAnyClause, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  bool GetAll() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }
  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

 private:
  TzdSqlNodePtr FSubQuery;
  bool FAll = false;
};

// A comparison, a quantified comparison, or a value expression alone.
class TzdSqlCPSimple : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPSimple, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlSimpleExpression* GetSimpleExp1() const { return FSimpleExp1.get(); }
  void SetSimpleExp1(TzdSqlSimpleExpression* aValue) { FSimpleExp1.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleExp2() const { return FSimpleExp2.get(); }
  void SetSimpleExp2(TzdSqlSimpleExpression* aValue) { FSimpleExp2.reset(aValue); }
  TzdSqlRelOp GetRelOp() const { return FRelOp; }
  void SetRelOp(TzdSqlRelOp aValue) { FRelOp = aValue; }
  PTokenRecord GetRelOpTok() const { return FRelOpTok; }
  void SetRelOpTok(PTokenRecord aToken) { FRelOpTok = aToken; }
  TzdSqlAllOrAnyClause* GetAllOrAnyClause() const { return FAllOrAnyClause.get(); }
  void SetAllOrAnyClause(TzdSqlAllOrAnyClause* aValue) { FAllOrAnyClause.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp1;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp2;
  TzdSqlRelOp FRelOp = roNone;
  TzdSqlOwned<TzdSqlAllOrAnyClause> FAllOrAnyClause;
  PTokenRecord FRelOpTok = nullptr;
};

class TzdSqlCPBetween : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPBetween, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleLow() const { return FSimpleLow.get(); }
  void SetSimpleLow(TzdSqlSimpleExpression* aValue) { FSimpleLow.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleHigh() const { return FSimpleHigh.get(); }
  void SetSimpleHigh(TzdSqlSimpleExpression* aValue) { FSimpleHigh.reset(aValue); }

 private:
  bool FNegated = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleHigh;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleLow;
};

// The IN clause: a value list or a subquery.
class TzdSqlIn : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlIn, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }

 private:
  bool FNegated = false;
};

class TzdSqlInSimple : public TzdSqlIn {
 public:
  ZD_DECLARE_CLASS(TzdSqlInSimple, TzdSqlIn)
  using TzdSqlIn::TzdSqlIn;

  TzdSqlSimpleExpressionList* GetSimpleExpList() const { return FSimpleExp.get(); }
  void SetSimpleExpList(TzdSqlSimpleExpressionList* aValue) { FSimpleExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpressionList> FSimpleExp;
};

class TzdSqlInSub : public TzdSqlIn {
 public:
  ZD_DECLARE_CLASS(TzdSqlInSub, TzdSqlIn)
  using TzdSqlIn::TzdSqlIn;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

 private:
  TzdSqlNodePtr FSubQuery;
};

class TzdSqlCPIn : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPIn, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlIn* GetInClause() const { return FInClause.get(); }
  void SetInClause(TzdSqlIn* aValue) { FInClause.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlOwned<TzdSqlIn> FInClause;
};

class TzdSqlCPIs : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPIs, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlIsOp GetIsOp() const { return FIsOp; }
  void SetIsOp(TzdSqlIsOp aValue) { FIsOp = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  bool GetUnaryNot() const { return FUnaryNot; }
  void SetUnaryNot(bool aValue) { FUnaryNot = aValue; }

 private:
  TzdSqlIsOp FIsOp = ioNull;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  bool FUnaryNot = false;
};

// EXISTS over a SELECT.
class TzdSqlCPExists : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPExists, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

 private:
  TzdSqlNodePtr FSubQuery;
};

// UNIQUE over a query expression.
class TzdSqlCPUnique : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPUnique, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

 private:
  TzdSqlNodePtr FSubQuery;
};
