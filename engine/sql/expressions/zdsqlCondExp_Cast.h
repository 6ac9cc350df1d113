// CAST (part of the expression unit zdsqlCondExp): the operand and the
// target type as the data type clause gives it. Here: the fields the parser
// fills, construction and ownership; conversion, typing, copies, text and
// stream forms are the work of the unit that completes it.
#pragma once

#include <cstdint>

#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// CAST(Exp AS type); Exp is nil for CAST(NULL AS ...), Location the "(".
class TzdSqlsfCast : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCast, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aValue) { FLocation = aValue; }
  TzdSqlSimpleExpression* GetExp() const { return FExp.get(); }
  void SetExp(TzdSqlSimpleExpression* aValue) { FExp.reset(aValue); }
  TzdFieldType GetDataType() const { return FDataType; }
  void SetDataType(TzdFieldType aValue) { FDataType = aValue; }
  // The size written in the type (the node's GetSize(context) stays the
  // size of the result).
  using TzdSqlSimpleFunc::GetSize;
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t aValue) { FSize = aValue; }
  int32_t GetDecimalPlaces() const { return FDecimalPlaces; }
  void SetDecimalPlaces(int32_t aValue) { FDecimalPlaces = aValue; }
  PTokenRecord GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(PTokenRecord aValue) { FCharacterSet = aValue; }
  int32_t GetCodepage() const { return FCodepage; }
  void SetCodepage(int32_t aValue) { FCodepage = aValue; }
  PTokenRecord GetCollationName() const { return FCollationName; }
  void SetCollationName(PTokenRecord aValue) { FCollationName = aValue; }
  int32_t GetLocale() const { return FLocale; }
  void SetLocale(int32_t aValue) { FLocale = aValue; }
  TzdSqlCompareFlags* GetCompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TzdSqlCompareFlags* aValue) { FCompareFlags.reset(aValue); }

 private:
  PTokenRecord FLocation = nullptr;
  TzdSqlOwned<TzdSqlSimpleExpression> FExp;
  TzdFieldType FDataType = zdtInterval;
  int32_t FSize = 0;
  int32_t FDecimalPlaces = 0;
  PTokenRecord FCharacterSet = nullptr;
  int32_t FCodepage = 0;
  PTokenRecord FCollationName = nullptr;
  int32_t FLocale = 0;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
};
