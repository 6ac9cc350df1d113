// The base of literal nodes (part of the expression unit zdsqlCondExp): one
// constant written in an SQL text. The twelve literal kinds, their
// conversion, text and stream forms are the work of the literal unit; the
// base is here because the execution context evaluates a local's default
// literal.
#pragma once

#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlLiteral : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlLiteral, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Abstract: every kind defines it (as doing nothing).
  virtual void Clear();
  // The statement error "Type mismatch" except for interval literals.
  virtual double AddIntervalTo(TzdSqlContext* aContext, double aTarget);
  // Abstract: the literal's value.
  virtual TzdVariant GetValue(TzdSqlContext* aContext);
  virtual TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* /*aContext*/) { return nullptr; }
  // Abstract: accepts or refuses an expected type.
  virtual void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  virtual double SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget);
};
