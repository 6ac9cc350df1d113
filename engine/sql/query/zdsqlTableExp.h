// The query specification (SELECT) and the query expression nodes (unit
// zdsqlTableExp): their place in the node tree, the fields that need no
// classes of later work, their stream versions and registration. Binding,
// simplification, execution, copies, text and stream forms are the work of
// the query units that complete them.
//
// The node base recognises them through IsSqlSelect and IsSqlTableExp: all
// nodes of one SELECT share its lock container, and statements owned by a
// query expression share the expression's.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlSELECT : public TzdSqlColumnListOwner {
 public:
  ZD_DECLARE_CLASS(TzdSqlSELECT, TzdSqlColumnListOwner)
  using TzdSqlColumnListOwner::TzdSqlColumnListOwner;

  bool IsSqlSelect() const override { return true; }
  int32_t GetStreamVersion() const override { return 2; }

  bool GetDistinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  bool GetSpecialDistinct() const { return FSpecialDistinct; }
  bool GetSelectStarFromSingleTable() const { return FSelectStarFromSingleTable; }
  int32_t GetLimitInt() const { return FLimitInt; }
  int32_t GetLimitStart() const { return FLimitStart; }
  bool GetLimitPercent() const { return FLimitPercent; }
  int32_t GetFixedLimitInt() const { return FFixedLimitInt; }
  int32_t GetFixedLimitStart() const { return FFixedLimitStart; }
  bool GetHaveAggregates() const { return FHaveAggregates; }
  bool GetIsDependent() const { return FIsDependent; }
  bool GetInWhere() const { return FInWhere; }

 private:
  bool FSelectStarFromSingleTable = false;
  bool FDistinct = false;
  bool FSpecialDistinct = false;
  int32_t FLimitInt = -1;
  int32_t FLimitStart = -1;
  bool FLimitPercent = false;
  bool FHaveAggregates = false;
  bool FIsDependent = false;
  bool FInWhere = false;
  int32_t FFixedLimitInt = -1;
  int32_t FFixedLimitStart = -1;
};

class TzdSqlTableExp : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableExp, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  bool IsSqlTableExp() const override { return true; }
};

// Registers TzdSqlSELECT and TzdSqlTableExp.
extern const TzdUnit zdsqlTableExpUnit;
