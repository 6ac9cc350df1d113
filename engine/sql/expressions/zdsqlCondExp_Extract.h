// EXTRACT and SYSTEM_ROW# (part of the expression unit zdsqlCondExp). Here:
// the fields the parser fills, construction and ownership; typing,
// evaluation, copies, text and stream forms are the work of the unit that
// completes them.
#pragma once

#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// EXTRACT(field FROM Arg1).
class TzdSqlsfExtract : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfExtract, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlIntervalDef GetXDef() const { return FXDef; }
  void SetXDef(TzdSqlIntervalDef aValue) { FXDef = aValue; }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlIntervalDef FXDef = iUnspec;
};

class TzdSqlsfSystemRow : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfSystemRow, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
};
