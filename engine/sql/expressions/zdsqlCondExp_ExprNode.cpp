// The expression node base and the type rules; see zdsqlCondExp_ExprNode.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include "engine/base/zdllException.h"
#include "engine/sql/language/CocoaBaseW.h"

// Supplies the failure reports and the type rules that expression nodes share. The two Raise
// functions build a message and throw, so control does not come back to their callers. The type
// predicates sort field types into overlapping classes; zdSqlCommonType uses them to pick the
// numeric or the string rule, and zdSqlResultTypeFits to decide whether a finished type may stand
// where another is expected. The type rules keep no state, so they can be called in any order.
void TzdSqlExprNode::GetValue(TzdSqlContext*, TzdVariant&) { RaiseAbstract(); }

void TzdSqlExprNode::RaiseOperatorMismatch(PTokenRecord aToken, std::u16string_view aText) {
  std::u16string text = u"Operator/operand mismatch ";
  if (aToken != nullptr) text += TokenPosStr(aToken);
  text += u" [";
  text += aText;
  text += u"]";
  RaiseStatementError(text);
}

void TzdSqlExprNode::RaiseArithmetic(TzdSqlArithResult aResult, std::u16string_view aSource) {
  // Every outcome other than division by zero is reported as overflow, so the caller must have
  // ruled out kzdSqlArithOk first.
  std::u16string text = aResult == kzdSqlArithDivByZero ? u"Division by 0." : u"Arithmetic overflow.";
  text += u"\rOperand source: ";
  text += aSource;
  throw EzdInternalSQLException(std::u16string_view(text));
}

// ---------------------------------------------------------------------------

bool zdSqlIsIntegerType(TzdFieldType aType) {
  switch (aType) {
    case zdtByte: case zdtWord16: case zdtWord32: case zdtInt8: case zdtInt16: case zdtInt32: case zdtInt64:
    case zdtAutoInc: case zdtRecRev:
      return true;
    default:
      return false;
  }
}

bool zdSqlIsNumericType(TzdFieldType aType) {
  switch (aType) {
    case zdtSingle: case zdtDouble: case zdtExtended: case zdtCurrency: case zdtBCD: case zdtFmtBCD:
      return true;
    default:
      return zdSqlIsIntegerType(aType);
  }
}

bool zdSqlIsStringOrBlobType(TzdFieldType aType) {
  return zdIsTextType(aType) || aType == zdtBlob || aType == zdtBlobGraphic;
}

bool zdSqlIsDateTimeType(TzdFieldType aType) { return aType == zdtDate || aType == zdtTime || aType == zdtDateTime; }

bool zdSqlIsPlusOperandType(TzdFieldType aType) {
  switch (aType) {
    case zdtBoolean: case zdtInterval: case zdtBlob: case zdtBlobGraphic: case zdtByteArray: case zdtGuid:
      return false;
    default:
      return true;
  }
}

// Stricter than the left-operand rule: going by these two predicates a date may start a sum but
// may not be added to one.
bool zdSqlIsAddOperandType(TzdFieldType aType) { return zdSqlIsPlusOperandType(aType) && !zdSqlIsDateTimeType(aType); }

TzdFieldType zdSqlNumericResultType(TzdFieldType aLeft, TzdFieldType aRight) {
  // Integers are tested before equality, so two zdtInt16 operands widen to zdtInt64 instead of
  // staying zdtInt16. Further down, zdtCurrency with zdtInt32 stays zdtCurrency, and zdtSingle
  // with zdtDouble gives zdtExtended.
  if (zdSqlIsIntegerType(aLeft) && zdSqlIsIntegerType(aRight)) return zdtInt64;
  if (aLeft == aRight) return aLeft;
  if (zdSqlIsIntegerType(aRight)) return aLeft;
  if (zdSqlIsIntegerType(aLeft)) return aRight;
  return zdtExtended;
}

namespace {

// The numbers index both the rows and the columns of kTable, so the two orders must change
// together.
int StringIndex(TzdFieldType aType) {
  switch (aType) {
    case zdtChar: return 0;
    case zdtWideChar: return 1;
    case zdtBlobMemo: return 2;
    case zdtShortString: return 3;
    case zdtNullString: return 4;
    case zdtWideString: return 5;
    case zdtBlobWideMemo: return 6;
    default: return -1;
  }
}

}  // namespace

TzdFieldType zdSqlStringResultType(TzdFieldType aLeft, TzdFieldType aRight) {
  constexpr TzdFieldType W = zdtWideString, M = zdtBlobMemo, N = zdtNullString, S = zdtShortString,
                         WM = zdtBlobWideMemo;
  // Rows are the left type, columns the right. Char with ShortString reads row 0, column 3 and
  // gives zdtNullString; ShortString with Char reads row 3, column 0 and gives zdtShortString.
  static const TzdFieldType kTable[7][7] = {
      /* Char         */ {N, W, M, N, N, W, WM},
      /* WideChar     */ {W, W, WM, W, W, W, WM},
      /* BlobMemo     */ {M, WM, M, M, M, WM, WM},
      /* ShortString  */ {S, W, M, S, N, W, WM},
      /* NullString   */ {N, W, M, N, N, W, WM},
      /* WideString   */ {W, W, WM, W, W, W, WM},
      /* BlobWideMemo */ {WM, WM, WM, WM, WM, WM, WM},
  };
  int l = StringIndex(aLeft), r = StringIndex(aRight);
  // Must precede the lookup, since an index of -1 would read outside the table.
  if (l < 0 || r < 0) return aLeft;
  return kTable[l][r];
}

TzdFieldType zdSqlCommonType(TzdFieldType aA, TzdFieldType aB) {
  if (zdSqlIsNumericType(aA) && zdSqlIsNumericType(aB)) return zdSqlNumericResultType(aA, aB);
  if (zdIsTextType(aA) && zdIsTextType(aB)) return zdSqlStringResultType(aA, aB);
  return aA;
}

bool zdSqlResultTypeFits(TzdSqlResultRule aRule, TzdFieldType aOwn, TzdFieldType aExpected) {
  // The range comparison depends on the order in which TzdFieldType declares its values.
  auto coalesceNumber = [](TzdFieldType t) {
    return (t >= zdtByte && t <= zdtCurrency) || t == zdtBCD || t == zdtFmtBCD;
  };
  auto caseNumber = [](TzdFieldType t) { return zdSqlIsIntegerType(t) || (t >= zdtSingle && t <= zdtCurrency); };
  if (aRule == TzdSqlResultRule::Coalesce && coalesceNumber(aOwn)) return coalesceNumber(aExpected);
  if (zdSqlIsStringOrBlobType(aExpected)) return zdSqlIsStringOrBlobType(aOwn);
  if (zdSqlIsDateTimeType(aExpected)) return zdSqlIsDateTimeType(aOwn);
  if (aRule == TzdSqlResultRule::Case && caseNumber(aExpected)) return caseNumber(aOwn);
  if (aRule == TzdSqlResultRule::Coalesce && zdSqlIsIntegerType(aExpected)) return zdSqlIsIntegerType(aOwn);
  // NullIf has no numeric rule, so zdtInt32 against an expected zdtInt64 ends here as false.
  return aOwn == aExpected;
}
