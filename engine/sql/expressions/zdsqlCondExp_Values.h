// Value expressions (part of the expression unit zdsqlCondExp): the
// additive level (TzdSqlSimpleExpression), the multiplicative level
// (TzdSqlTerm), lists of value expressions and the base of the built-in
// functions with their own syntax. Here: their fields as the parser fills
// them, construction and ownership; typing, evaluation, folding, copies,
// text and stream forms are the work of the arithmetic units that complete
// them.
//
// Every value the parser reads is one expression of at least one term of at
// least one factor: the operator in front of a term or factor is kept in it
// (the first one's is ignored).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"

class TzdSqlFac;
class TzdSqlTerm;

enum TzdSqlAddOp : uint8_t { aoPlus, aoMinus, aoConcat };
enum TzdSqlMulOp : uint8_t { moMul, moDiv };

class TzdSqlSimpleExpression : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleExpression, TzdSqlExprNode)
  explicit TzdSqlSimpleExpression(TzdSqlNode* aParent);
  ~TzdSqlSimpleExpression() override;

  // Appends (taken over) and answers aTerm.
  TzdSqlTerm* AddTerm(TzdSqlTerm* aTerm);
  int32_t GetTermCount() const { return static_cast<int32_t>(TermList.size()); }
  TzdSqlTerm* GetTerm(int32_t aIndex) const { return TermList.at(static_cast<size_t>(aIndex)).get(); }
  // The position of the expression in the text (messages).
  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }

 private:
  PTokenRecord FLocation = nullptr;
  std::vector<TzdSqlOwned<TzdSqlTerm>> TermList;
};

class TzdSqlTerm : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTerm, TzdSqlExprNode)
  explicit TzdSqlTerm(TzdSqlNode* aParent);
  ~TzdSqlTerm() override;

  // Appends (taken over) and answers aFactor.
  TzdSqlFac* AddFactor(TzdSqlFac* aFactor);
  int32_t GetFactorCount() const { return static_cast<int32_t>(FactorList.size()); }
  TzdSqlFac* GetFactor(int32_t aIndex) const { return FactorList.at(static_cast<size_t>(aIndex)).get(); }
  // The operator that joins the term to the terms before it, and its token.
  TzdSqlAddOp GetAddOp() const { return FAddOp; }
  void SetAddOp(TzdSqlAddOp aValue) { FAddOp = aValue; }
  PTokenRecord GetAddOpTok() const { return FAddOpTok; }
  void SetAddOpTok(PTokenRecord aToken) { FAddOpTok = aToken; }

 private:
  TzdSqlAddOp FAddOp = aoPlus;
  PTokenRecord FAddOpTok = nullptr;
  std::vector<TzdSqlOwned<TzdSqlFac>> FactorList;
};

// A list of value expressions (IN lists), owned by the list.
class TzdSqlSimpleExpressionList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleExpressionList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};

// The base of the built-in functions with a syntax of their own (CASE,
// CAST, SUBSTRING ...), held by a function factor.
class TzdSqlSimpleFunc : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleFunc, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;
};
