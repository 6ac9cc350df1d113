// The base of value and condition expression nodes (part of the expression
// unit zdsqlCondExp): the two flags of the static-value protocol. The
// protocol itself, the type rules and the operator errors are the work of
// the expression base that completes it.
#pragma once

#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlExprNode : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlExprNode, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

 protected:
  // The value is the same for every row; valid once FCheckedIfStatic is set.
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};
