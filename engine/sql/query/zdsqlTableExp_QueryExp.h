// Query expressions and set operations (part of the query unit
// zdsqlTableExp): a first operand (a joined table, a chain of query terms
// or a parenthesised query expression) followed by UNION and EXCEPT terms;
// a term is a first primary followed by INTERSECT primaries; a primary is a
// SELECT, a parenthesised chain or a routine's table. Here: the fields the
// parser fills, construction and ownership; execution, copies, text and
// stream forms are the work of the unit that completes them.
//
// The node base recognises a query expression through IsSqlTableExp:
// statements owned by one share its lock container.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlJoinTableExp;
class TzdSqlNonJoinTableExp;
class TzdSqlNonJoinTablePrimary;
class TzdSqlNonJoinTableTerm;
class TzdSqlSELECT;

enum TzdSqlSetOp : uint8_t { soUnion, soExcept };

class TzdSqlTableExp : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableExp, TzdSqlRootNode)
  explicit TzdSqlTableExp(TzdSqlNode* aParent);
  ~TzdSqlTableExp() override;

  bool IsSqlTableExp() const override { return true; }

  // Exactly one of the three first operands is set.
  TzdSqlJoinTableExp* GetJoinTableExp() const { return FJoinTableExp.get(); }
  void SetJoinTableExp(TzdSqlJoinTableExp* aValue);
  // Gives the joined table up without freeing it (the parser moves a join
  // chain's earlier joins under the next).
  TzdSqlJoinTableExp* TakeJoinTableExp() { return FJoinTableExp.release(); }
  TzdSqlNonJoinTableExp* GetNonJoinTableExp() const { return FNonJoinTableExp.get(); }
  void SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue);
  TzdSqlTableExp* GetNestedTableExp() const { return FNestedTableExp.get(); }
  void SetNestedTableExp(TzdSqlTableExp* aValue);

  // Stores aSetOp and aAll in the term, then appends it (taken over).
  void AddSetTerm(TzdSqlNonJoinTableTerm* aSetTerm, TzdSqlSetOp aSetOp, bool aAll);
  int32_t GetSetTermCount() const { return static_cast<int32_t>(FSetTerms.size()); }
  TzdSqlNonJoinTableTerm* GetSetTerm(int32_t aIndex) const { return FSetTerms.at(static_cast<size_t>(aIndex)).get(); }

 private:
  TzdSqlOwned<TzdSqlJoinTableExp> FJoinTableExp;
  TzdSqlOwned<TzdSqlNonJoinTableExp> FNonJoinTableExp;
  TzdSqlOwned<TzdSqlTableExp> FNestedTableExp;
  std::vector<TzdSqlOwned<TzdSqlNonJoinTableTerm>> FSetTerms;
};

class TzdSqlNonJoinTableExp : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNonJoinTableExp, TzdSqlLockNode)
  explicit TzdSqlNonJoinTableExp(TzdSqlNode* aParent);
  ~TzdSqlNonJoinTableExp() override;

  TzdSqlNonJoinTableTerm* GetNonJoinTableTerm() const { return FNonJoinTableTerm.get(); }
  void SetNonJoinTableTerm(TzdSqlNonJoinTableTerm* aValue);

 private:
  TzdSqlOwned<TzdSqlNonJoinTableTerm> FNonJoinTableTerm;
};

class TzdSqlNonJoinTableTerm : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNonJoinTableTerm, TzdSqlLockNode)
  explicit TzdSqlNonJoinTableTerm(TzdSqlNode* aParent);
  ~TzdSqlNonJoinTableTerm() override;

  TzdSqlNonJoinTablePrimary* GetNonJoinTablePrimary() const { return FNonJoinTablePrimary.get(); }
  void SetNonJoinTablePrimary(TzdSqlNonJoinTablePrimary* aValue);
  // The ALL flag and the set operation of the term's place in the UNION and
  // EXCEPT chain.
  bool GetAll() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }
  TzdSqlSetOp GetSetOp() const { return FSetOp; }
  void SetSetOp(TzdSqlSetOp aValue) { FSetOp = aValue; }
  // Sets the primary's ALL flag, then appends it (taken over).
  void AddSetPrimary(TzdSqlNonJoinTablePrimary* aSetPrimary, bool aAll);
  int32_t GetSetPrimariesCount() const { return static_cast<int32_t>(FSetPrimaries.size()); }
  TzdSqlNonJoinTablePrimary* GetSetPrimary(int32_t aIndex) const {
    return FSetPrimaries.at(static_cast<size_t>(aIndex)).get();
  }

 private:
  TzdSqlOwned<TzdSqlNonJoinTablePrimary> FNonJoinTablePrimary;
  bool FAll = false;
  TzdSqlSetOp FSetOp = soUnion;
  std::vector<TzdSqlOwned<TzdSqlNonJoinTablePrimary>> FSetPrimaries;
};

class TzdSqlNonJoinTablePrimary : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNonJoinTablePrimary, TzdSqlLockNode)
  explicit TzdSqlNonJoinTablePrimary(TzdSqlNode* aParent);
  ~TzdSqlNonJoinTablePrimary() override;

  // The routine invocation of TABLE ( ... ).
  TzdSqlRootNode* GetExecStatement() const { return FExecStatement.get(); }
  void SetExecStatement(TzdSqlRootNode* aValue) { FExecStatement.reset(aValue); }
  TzdSqlSELECT* GetSelectSt() const { return FSelectSt.get(); }
  void SetSelectSt(TzdSqlSELECT* aValue);
  TzdSqlNonJoinTableExp* GetNonJoinTableExp() const { return FNonJoinTableExp.get(); }
  void SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue);
  // The ALL flag when the primary follows INTERSECT.
  bool GetAll() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }

 private:
  TzdSqlOwned<TzdSqlRootNode> FExecStatement;
  TzdSqlOwned<TzdSqlSELECT> FSelectSt;
  TzdSqlOwned<TzdSqlNonJoinTableExp> FNonJoinTableExp;
  bool FAll = false;
};
