// The LIKE and MATCH predicates (part of the expression unit zdsqlCondExp).
// Here: the fields the parser fills, construction and ownership; pattern
// compilation, matching, index prefixes, copies, text and stream forms are
// the work of the unit that completes them.
#pragma once

#include <cstdint>

#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

enum TzdSqlMatchOption : uint8_t { moUnspec, moPartial, moFull };

class TzdSqlCPLike : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPLike, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlSimpleExpression* GetEscapeExp() const { return FEscapeExp.get(); }
  void SetEscapeExp(TzdSqlSimpleExpression* aValue) { FEscapeExp.reset(aValue); }
  bool GetIgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool aValue) { FIgnoreCase = aValue; }
  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlSimpleExpression* GetPatternExp() const { return FPatternExp.get(); }
  void SetPatternExp(TzdSqlSimpleExpression* aValue) { FPatternExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FEscapeExp;
  bool FIgnoreCase = false;
  bool FNegated = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FPatternExp;
};

// MATCH over a SELECT.
class TzdSqlCPMatch : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPMatch, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  TzdSqlMatchOption GetOption() const { return FOption; }
  void SetOption(TzdSqlMatchOption aValue) { FOption = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }
  bool GetUnique() const { return FUnique; }
  void SetUnique(bool aValue) { FUnique = aValue; }

 private:
  TzdSqlMatchOption FOption = moUnspec;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlNodePtr FSubQuery;
  bool FUnique = false;
};
