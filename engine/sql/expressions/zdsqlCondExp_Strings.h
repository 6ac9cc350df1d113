// The string and position functions with their own syntax (part of the
// expression unit zdsqlCondExp): CHARACTER_LENGTH, OCTET_LENGTH, POSITION,
// SUBSTRING and TRIM. Here: the fields the parser fills, construction and
// ownership; typing, evaluation, copies, text and stream forms are the work
// of the unit that completes them.
#pragma once

#include <cstdint>

#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// USING CHARACTERS (or nothing) / USING OCTETS.
enum TzdSqlCharLenResultUnit : uint8_t { clruCharCount, clruBytes };
enum TzdSqlLTB : uint8_t { ltbBoth, ltbLeading, ltbTrailing };

class TzdSqlsfCharLen : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCharLen, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlCharLenResultUnit GetResultUnit() const { return FResultUnit; }
  void SetResultUnit(TzdSqlCharLenResultUnit aValue) { FResultUnit = aValue; }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlCharLenResultUnit FResultUnit = clruCharCount;
};

class TzdSqlsfOctetLen : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfOctetLen, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
};

// POSITION(Arg1 IN Arg2).
class TzdSqlsfPosition : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfPosition, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg2.get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg2.reset(aValue); }
  TzdSqlCharLenResultUnit GetResultUnit() const { return FResultUnit; }
  void SetResultUnit(TzdSqlCharLenResultUnit aValue) { FResultUnit = aValue; }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg2;
  TzdSqlCharLenResultUnit FResultUnit = clruCharCount;
};

// SUBSTRING(Arg1 FROM Arg2 [FOR Arg3]).
class TzdSqlsfSubString : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfSubString, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg2.get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg2.reset(aValue); }
  TzdSqlSimpleExpression* GetArg3() const { return FArg3.get(); }
  void SetArg3(TzdSqlSimpleExpression* aValue) { FArg3.reset(aValue); }
  TzdSqlCharLenResultUnit GetPositionUnits() const { return FPositionUnits; }
  void SetPositionUnits(TzdSqlCharLenResultUnit aValue) { FPositionUnits = aValue; }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg2;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg3;
  TzdSqlCharLenResultUnit FPositionUnits = clruCharCount;
};

// TRIM([LEADING|TRAILING|BOTH] [Arg1] [FROM Arg2]).
class TzdSqlsfTrim : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfTrim, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg2.get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg2.reset(aValue); }
  TzdSqlLTB GetLTB() const { return FLTB; }
  void SetLTB(TzdSqlLTB aValue) { FLTB = aValue; }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg2;
  TzdSqlLTB FLTB = ltbBoth;
};
