// Joined tables (part of the query unit zdsqlTableExp): one node per join
// clause; a chain nests to the left (the earlier joins are the first table
// of the next). Here: the fields the parser fills, construction and
// ownership; binding, execution, copies, text and stream forms are the work
// of the unit that completes them.
#pragma once

#include <cstdint>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

class TzdSqlCondExp;

enum TzdSqlJoinType : uint8_t { jtCross, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

class TzdSqlJoinTableExp : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlJoinTableExp, TzdSqlLockNode)
  explicit TzdSqlJoinTableExp(TzdSqlNode* aParent);
  ~TzdSqlJoinTableExp() override;

  // Setting a reference frees the previous one.
  TzdSqlTableRef* GetTableRef1() const { return FTableRef1.get(); }
  void SetTableRef1(TzdSqlTableRef* aValue) { FTableRef1.reset(aValue); }
  TzdSqlTableRef* GetTableRef2() const { return FTableRef2.get(); }
  void SetTableRef2(TzdSqlTableRef* aValue) { FTableRef2.reset(aValue); }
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

 private:
  TzdSqlOwned<TzdSqlTableRef> FTableRef1;
  TzdSqlOwned<TzdSqlTableRef> FTableRef2;
  TzdSqlOwned<TzdSqlCondExp> FCondExp;
  TzdSqlJoinType FJoinType = jtCross;
  bool FNatural = false;
  TzdSqlOwned<TzdSqlUsingList> FUsingList;
};
