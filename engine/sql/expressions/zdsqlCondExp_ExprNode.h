// The base of value and condition expression nodes (part of the expression
// unit zdsqlCondExp): the static-value protocol (a node whose value is the
// same for every row computes it once, on first demand), the operator
// errors, and the type rules the arithmetic, concatenation and special
// function nodes share.
#pragma once

#include <string>
#include <string_view>

#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlValue.h"

class TzdLocaleDescriptor;
class TzdSqlCPContains;

class TzdSqlExprNode : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlExprNode, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Decides once (CheckIfStatic) whether the value is the same for every row
  // and execution.
  bool HasStaticValue(TzdSqlContext* aContext) {
    if (!FCheckedIfStatic) CheckIfStatic(aContext);
    return FHasStaticValue;
  }
  // The next HasStaticValue decides again.
  void ResetStaticCheck() {
    FCheckedIfStatic = false;
    FHasStaticValue = false;
  }

  // Decides FHasStaticValue and sets FCheckedIfStatic; never static here.
  virtual void CheckIfStatic(TzdSqlContext* /*aContext*/) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }
  virtual bool IsAggregate(bool /*aStrict*/) { return false; }
  virtual TzdSqlCPContains* GetContainsPrimary() { return nullptr; }
  // The value of the expression (raises EzdAbstractError until a kind
  // defines it).
  virtual void GetValue(TzdSqlContext* aContext, TzdVariant& aResult);
  // The locale of a text value, nil for none.
  virtual TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* /*aContext*/) { return nullptr; }
  // Forgets types and bindings so that the tree can be bound again.
  virtual void Unbind() {}

  // "Error in statement: Operator/operand mismatch  at line l, pos p [text]"
  // (the position is left out without a token).
  [[noreturn]] static void RaiseOperatorMismatch(PTokenRecord aToken, std::u16string_view aText);
  // "Division by 0." / "Arithmetic overflow." + CR + "Operand source: " +
  // the text of the operand.
  [[noreturn]] static void RaiseArithmetic(TzdSqlArithResult aResult, std::u16string_view aSource);

 protected:
  // The value is the same for every row; valid once FCheckedIfStatic is set.
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

// ---------------------------------------------------------------------------
// Type rules

bool zdSqlIsNumericType(TzdFieldType aType);
bool zdSqlIsIntegerType(TzdFieldType aType);
// The text types (zdIsTextType), zdtBlob and zdtBlobGraphic.
bool zdSqlIsStringOrBlobType(TzdFieldType aType);
bool zdSqlIsDateTimeType(TzdFieldType aType);
// Left operand of +.
bool zdSqlIsPlusOperandType(TzdFieldType aType);
// Further operands of + and - (zdtInterval is accepted there as well).
bool zdSqlIsAddOperandType(TzdFieldType aType);
// The result type of two numeric types: two integers give zdtInt64; equal
// types stay; an integer gives way to the other; else zdtExtended.
TzdFieldType zdSqlNumericResultType(TzdFieldType aLeft, TzdFieldType aRight);
// The result type of two string types (not symmetric); aLeft when either
// is no string type.
TzdFieldType zdSqlStringResultType(TzdFieldType aLeft, TzdFieldType aRight);
// Numeric result for two numbers, string result for two strings, else aA.
TzdFieldType zdSqlCommonType(TzdFieldType aA, TzdFieldType aB);
// The functions with a syntax of their own keep rules of their own, side
// by side here because they really differ. Their result type: CASE joins
// its results by the set operations' union tables (zdSqlTypeUnionAllowed,
// zdSqlTypeUnionResult); COALESCE by zdSqlCommonType, a text or BLOB
// argument then taking over from a number. Where their result may stand:
enum class TzdSqlResultRule : uint8_t { Case, Coalesce, NullIf };
// Whether a result of type aOwn fits where aExpected is expected. For all
// three an expected text or BLOB (zdSqlIsStringOrBlobType) needs one, an
// expected date or time one of those, anything else the same type; but
// for CASE any integer, float or Currency fits another, and for COALESCE
// a number of its own (any integer but RecRev, float, Currency, decimal)
// fits only another such number, ahead of every other rule, and an
// integer fits an expected integer.
bool zdSqlResultTypeFits(TzdSqlResultRule aRule, TzdFieldType aOwn, TzdFieldType aExpected);
