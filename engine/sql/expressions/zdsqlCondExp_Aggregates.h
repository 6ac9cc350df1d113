// Aggregates (part of the expression unit zdsqlCondExp): COUNT, MIN, MAX,
// SUM, AVG, MED, STD and LIST over one value expression (none for
// COUNT(*)). Here: the fields the parser fills, construction and ownership;
// counters, evaluation, copies, text and stream forms are the work of the
// aggregate unit that completes them.
#pragma once

#include <cstdint>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

enum TzdSQLAggFunction : uint8_t { agCount, agMin, agMax, agSum, agAvg, agMed, agSTD, agList };

class TzdSqlAggregate : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAggregate, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  TzdSQLAggFunction GetAgFunction() const { return FAgFunction; }
  void SetAgFunction(TzdSQLAggFunction aValue) { FAgFunction = aValue; }
  // Nil for COUNT(*).
  TzdSqlSimpleExpression* GetSimpleExpression() const { return FSimpleExpression.get(); }
  void SetSimpleExpression(TzdSqlSimpleExpression* aValue) { FSimpleExpression.reset(aValue); }
  bool GetDistinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }

 private:
  TzdSQLAggFunction FAgFunction = agCount;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExpression;
  bool FDistinct = false;
};
