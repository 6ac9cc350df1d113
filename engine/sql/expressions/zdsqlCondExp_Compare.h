// The comparison options of a collation clause (part of the expression unit
// zdsqlCondExp): a node of its own, made under the node that owns the
// clause. Its text, copy and stream forms are the work of the value
// comparison unit that completes it.
#pragma once

#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlCompareFlags : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCompareFlags, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  bool GetIgnoreSymbols() const { return FIgnoreSymbols; }
  void SetIgnoreSymbols(bool aValue) { FIgnoreSymbols = aValue; }
  bool GetIgnoreNonSpace() const { return FIgnoreNonSpace; }
  void SetIgnoreNonSpace(bool aValue) { FIgnoreNonSpace = aValue; }
  bool GetIgnoreWidth() const { return FIgnoreWidth; }
  void SetIgnoreWidth(bool aValue) { FIgnoreWidth = aValue; }
  bool GetIgnoreKanaType() const { return FIgnoreKanaType; }
  void SetIgnoreKanaType(bool aValue) { FIgnoreKanaType = aValue; }
  bool GetUseStringSort() const { return FUseStringSort; }
  void SetUseStringSort(bool aValue) { FUseStringSort = aValue; }

 private:
  bool FIgnoreSymbols = false;
  bool FIgnoreNonSpace = false;
  bool FIgnoreWidth = false;
  bool FIgnoreKanaType = false;
  bool FUseStringSort = false;
};
