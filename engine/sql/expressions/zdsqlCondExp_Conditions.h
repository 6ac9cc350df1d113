// The condition tree (part of the expression unit zdsqlCondExp): an OR of
// terms (TzdSqlCondExp), each an AND of factors (TzdSqlCondTerm), each an
// optional NOT over one predicate (TzdSqlCondFactor over a TzdSqlCP). The
// parser makes every level a node of its own, even with one member. Here:
// the fields the parser fills, construction and ownership; three-valued
// evaluation, simplification, the planner's questions, copies, text and
// stream forms are the work of the condition units that complete them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"

class TzdSqlCondFactor;
class TzdSqlCondTerm;

// The base of predicates.
class TzdSqlCP : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCP, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;
};

class TzdSqlCondExp : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCondExp, TzdSqlExprNode)
  explicit TzdSqlCondExp(TzdSqlNode* aParent);
  ~TzdSqlCondExp() override;

  // Appends (taken over) and answers aTerm.
  TzdSqlCondTerm* AddCondTerm(TzdSqlCondTerm* aTerm);
  int32_t GetCondTermCount() const { return static_cast<int32_t>(CondTermList.size()); }
  TzdSqlCondTerm* GetCondTerm(int32_t aIndex) const { return CondTermList.at(static_cast<size_t>(aIndex)).get(); }

 private:
  std::vector<TzdSqlOwned<TzdSqlCondTerm>> CondTermList;
};

class TzdSqlCondTerm : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCondTerm, TzdSqlExprNode)
  explicit TzdSqlCondTerm(TzdSqlNode* aParent);
  ~TzdSqlCondTerm() override;

  // Appends (taken over) and answers aFactor.
  TzdSqlCondFactor* AddCondFactor(TzdSqlCondFactor* aFactor);
  int32_t GetCondFactorCount() const { return static_cast<int32_t>(fCondFactorList.size()); }
  TzdSqlCondFactor* GetCondFactor(int32_t aIndex) const {
    return fCondFactorList.at(static_cast<size_t>(aIndex)).get();
  }
  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }

 private:
  std::vector<TzdSqlOwned<TzdSqlCondFactor>> fCondFactorList;
  PTokenRecord FLocation = nullptr;
};

class TzdSqlCondFactor : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCondFactor, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  bool GetUnaryNot() const { return FUnaryNot; }
  void SetUnaryNot(bool aValue) { FUnaryNot = aValue; }
  // The predicate (owned); IS and UNIQUE predicates are told apart by class.
  TzdSqlCP* GetCondPrimary() const { return FCondPrimary.get(); }
  void SetCondPrimary(TzdSqlCP* aValue) { FCondPrimary.reset(aValue); }
  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }

 private:
  bool FUnaryNot = false;
  TzdSqlOwned<TzdSqlCP> FCondPrimary;
  PTokenRecord FLocation = nullptr;
};
