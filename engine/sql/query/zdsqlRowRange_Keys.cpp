// Row ranges: the key range of a key relation, and how range values are
// fitted to their key columns without losing rows.
#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlRowRange_Internal.h"

TzdSqlTriStateBool zdSqlRowRangeNodeTruth(TzdSqlContext* aContext, TzdSqlNode* aNode) {
  if (auto* factor = dynamic_cast<TzdSqlCondFactor*>(aNode)) return factor->AsBoolean(aContext);
  if (auto* term = dynamic_cast<TzdSqlCondTerm*>(aNode)) return term->AsBoolean(aContext);
  if (auto* cond = dynamic_cast<TzdSqlCondExp*>(aNode)) return cond->AsBoolean(aContext);
  return tsbTrue;
}

TzdSqlRangeClearScope::~TzdSqlRangeClearScope() noexcept(false) {
  if (std::uncaught_exceptions() > FExceptions) {
    try {
      FTable->ClearRange();
    } catch (...) {  // the exception on its way out is the one reported
    }
    return;
  }
  FTable->ClearRange();
}

// --- fitting values to key columns --------------------------------------------------

namespace {

struct TIntRange {
  long double Min;
  long double Max;
};

bool IntegerRange(TzdFieldType aType, TIntRange& aRange) {
  switch (aType) {
    case zdtByte: aRange = {0, 255}; return true;
    case zdtWord16: aRange = {0, 65535}; return true;
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev: aRange = {0, 4294967295.0L}; return true;
    case zdtInt8: aRange = {-128, 127}; return true;
    case zdtInt16: aRange = {-32768, 32767}; return true;
    case zdtInt32: aRange = {-2147483648.0L, 2147483647.0L}; return true;
    case zdtInt64:
      aRange = {static_cast<long double>(std::numeric_limits<int64_t>::min()),
                static_cast<long double>(std::numeric_limits<int64_t>::max())};
      return true;
    default: return false;
  }
}

// The value as a number, false when it is none (a text that reads as no
// number, a BLOB ...).
bool NumberOf(const TzdVariant& aValue, long double& aNumber, bool& aIsInteger) {
  TzdVariant v = aValue;
  if (v.IsString()) v = zdSqlTextToNumber(zdSqlValueToText(v));
  if (v.IsNull() || v.IsEmpty()) return false;
  if (v.GetType() == TzdVarType::UInt64) {
    aNumber = static_cast<long double>(v.GetUInt64());
    aIsInteger = true;
    return true;
  }
  if (v.IsInteger() || v.GetType() == TzdVarType::Boolean) {
    aNumber = static_cast<long double>(v.GetInt());
    aIsInteger = true;
    return true;
  }
  if (v.GetType() == TzdVarType::Currency) {
    aNumber = static_cast<long double>(v.GetInt()) / 10000.0L;
    aIsInteger = v.GetInt() % 10000 == 0;
    return true;
  }
  if (v.GetType() == TzdVarType::Single || v.GetType() == TzdVarType::Double || zdSqlIsNumberValue(v)) {
    const double d = v.AsDouble();
    if (!std::isfinite(d)) return false;
    aNumber = d;
    aIsInteger = std::floor(d) == d;
    return true;
  }
  return false;
}

// An integer key column: whole numbers inside the type's range.
TzdSqlKeyFit FitInteger(const TIntRange& aRange, TzdVariant& aValue, TzdSqlKeyBound aBound) {
  long double number = 0;
  bool isInteger = false;
  if (!NumberOf(aValue, number, isInteger)) return kfKeep;
  TzdSqlKeyFit fit = kfExact;
  if (!isInteger) {
    if (aBound == kbEqual) return kfEmpty;
    number = aBound == kbLower ? std::ceil(number) : std::floor(number);
    fit = kfRounded;
  }
  if (number < aRange.Min) return aBound == kbLower ? kfOpen : kfEmpty;
  if (number > aRange.Max) return aBound == kbUpper ? kfOpen : kfEmpty;
  if (!aValue.IsInteger() || fit != kfExact) aValue = TzdVariant::Int64(static_cast<int64_t>(number));
  return fit;
}

// A DATE key column: whole days (the value's time of day, to the
// millisecond, must be zero for an equality).
TzdSqlKeyFit FitDate(TzdVariant& aValue, TzdSqlKeyBound aBound) {
  if (aValue.GetType() != TzdVarType::Date && aValue.GetType() != TzdVarType::Double) return kfKeep;
  const double d = aValue.GetFloat();
  if (!std::isfinite(d)) return kfKeep;
  const double day = std::floor(d);
  const double ms = std::round((d - day) * 86400000.0);
  if (ms == 0) {
    if (aValue.GetType() != TzdVarType::Date || day != d) aValue = TzdVariant::Date(day);
    return kfExact;
  }
  if (ms >= 86400000.0) {  // rounds up to the next midnight
    aValue = TzdVariant::Date(day + 1);
    return kfExact;
  }
  if (aBound == kbEqual) return kfEmpty;
  aValue = TzdVariant::Date(aBound == kbLower ? day + 1 : day);
  return kfRounded;
}

// A text key column of limited size: a longer text (trailing blanks aside)
// equals no stored value, and as a bound it cannot be stored, so that side
// is left open.
TzdSqlKeyFit FitText(TzdSqlFieldProxy* aField, TzdVariant& aValue, TzdSqlKeyBound aBound) {
  if (!aValue.IsString()) return kfKeep;
  const int32_t size = aField->GetSize();
  if (size <= 0) return kfExact;
  const std::u16string text = zdSqlValueToText(aValue);
  size_t length = text.size();
  while (length > 0 && text[length - 1] == u' ') --length;
  if (length <= static_cast<size_t>(size)) return kfExact;
  return aBound == kbEqual ? kfEmpty : kfOpen;
}

}  // namespace

TzdSqlKeyFit zdSqlFitKeyValue(TzdSqlFieldProxy* aField, TzdVariant& aValue, TzdSqlKeyBound aBound) {
  if (aField == nullptr || aValue.IsNull() || aValue.IsEmpty()) return kfExact;
  const TzdFieldType type = aField->GetRealType();
  TIntRange range;
  if (IntegerRange(type, range)) return FitInteger(range, aValue, aBound);
  if (type == zdtDate) return FitDate(aValue, aBound);
  if (zdIsInlineTextType(type)) return FitText(aField, aValue, aBound);
  if (zdIsTextType(type)) return aValue.IsString() ? kfExact : kfKeep;
  if (type == zdtSingle || type == zdtDouble || type == zdtExtended) {
    // A single column cannot hold every double exactly; its key compares
    // the stored value, so the cursor converts and the factor stays tested.
    long double number = 0;
    bool isInteger = false;
    if (!NumberOf(aValue, number, isInteger)) return kfKeep;
    return type == zdtSingle && !isInteger ? kfKeep : kfExact;
  }
  if (type == zdtCurrency || type == zdtBCD || type == zdtFmtBCD) {
    long double number = 0;
    bool isInteger = false;
    if (!NumberOf(aValue, number, isInteger)) return kfKeep;
    return isInteger || aValue.GetType() == TzdVarType::Currency ? kfExact : kfKeep;
  }
  if (type == zdtDateTime) return aValue.GetType() == TzdVarType::Date ? kfExact : kfKeep;
  if (type == zdtTime) return kfKeep;
  return kfExact;
}

// --- the key range ------------------------------------------------------------------

namespace {

void EvalArg(TzdSqlContext* aContext, TzdSqlNode* aArg, TzdVariant& aValue) {
  auto* expr = dynamic_cast<TzdSqlExprNode*>(aArg);
  if (expr == nullptr) {
    aValue = TzdVariant::Null();
    return;
  }
  (void)expr->GetType(aContext);
  expr->GetValue(aContext, aValue);
}

bool IsUpperOp(TzdSqlRelOp aOp) { return aOp == roLE || aOp == roL; }
bool IsLowerOp(TzdSqlRelOp aOp) { return aOp == roG || aOp == roGE; }

// One bound of the last segment.
struct TBound {
  bool Present = false;
  bool Strict = false;
  TzdVariant Value;
};

// Fits a bound; false when the range is empty.
bool FitBound(TzdSqlFieldProxy* aField, TBound& aBound, TzdSqlKeyBound aKind, bool& aExact) {
  if (!aBound.Present) return true;
  switch (zdSqlFitKeyValue(aField, aBound.Value, aKind)) {
    case kfExact: return true;
    case kfEmpty: return false;
    case kfOpen: aBound.Present = false; break;
    case kfRounded:
    case kfKeep: aBound.Strict = false; break;
  }
  aExact = false;
  return true;
}

}  // namespace

namespace {

// What the last segment makes of the range.
struct TzdSqlRangeBounds {
  TzdSqlVariantArray Low;
  TzdSqlVariantArray High;
  int32_t LowDepth = 0;
  int32_t HighDepth = 0;
  bool LowInclusive = true;
  bool HighInclusive = true;
  int32_t PartialLength = 0;
  bool Exact = true;
  // Both bounds of the last segment stand in the range as written: every
  // key read satisfies both of its factors.
  bool BoundsDecide = false;
};

// A key column whose index order is the SQL order of its values: whole
// numbers and days compare the same in the key and in the expression, and
// a value of the column's own kind needs no conversion that could move it.
bool DecidableKey(TzdSqlFieldProxy* aField, const TzdVariant& aValue) {
  if (aField == nullptr || aValue.IsNull() || aValue.IsEmpty()) return false;
  const TzdFieldType type = aField->GetRealType();
  if (zdIsWholeNumberType(type)) return aValue.IsInteger();
  return type == zdtDate && aValue.GetType() == TzdVarType::Date;
}

// The bounds of the last segment; false when the range is empty.
bool LastSegmentBounds(const TzdSqlKeyRelationSegmentData& aSegment, const TzdVariant& aPrimary,
                       const TzdVariant& aSecondary, TzdSqlRangeBounds& aBounds) {
  const size_t last = aBounds.Low.size() - 1;
  TzdSqlFieldProxy* field = aSegment.RelationField;
  const TzdSqlRelOp a = aSegment.RelationOperator;
  if (a == roEQ) {
    if (!aSegment.IsNullTest || !aPrimary.IsNull()) {
      const TzdSqlKeyFit fit = zdSqlFitKeyValue(field, aBounds.Low[last], kbEqual);
      if (fit == kfEmpty) return false;
      if (fit != kfExact) aBounds.Exact = false;
    }
    aBounds.High[last] = aSecondary;
    if (aSegment.RelationOperatorB != roNone) aBounds.Exact = false;
    if (!aSegment.IsNullTest || !aSecondary.IsNull()) {
      const TzdSqlKeyFit fit = zdSqlFitKeyValue(field, aBounds.High[last], kbEqual);
      if (fit == kfEmpty) return false;
    }
    return true;
  }
  if (a == roBeginsWith) {
    const std::u16string prefix = zdSqlValueToText(aPrimary);
    TzdVariant probe = aPrimary;
    if (zdSqlFitKeyValue(field, probe, kbEqual) == kfEmpty) return false;
    aBounds.Low[last] = aBounds.High[last] = TzdVariant::UString(prefix);
    --aBounds.LowDepth;
    --aBounds.HighDepth;
    // The index compares a partial key in characters: a surrogate pair is one.
    int32_t chars = 0;
    for (size_t i = 0; i < prefix.size(); ++i, ++chars) {
      if (prefix[i] >= 0xD800 && prefix[i] <= 0xDBFF && i + 1 < prefix.size() && prefix[i + 1] >= 0xDC00 &&
          prefix[i + 1] <= 0xDFFF)
        ++i;
    }
    aBounds.PartialLength = chars;
    aBounds.Exact = false;
    return true;
  }
  zdAssert(IsUpperOp(a) || IsLowerOp(a), u"zdsqlRowRange");
  TBound lower, upper;
  (IsLowerOp(a) ? lower : upper) = TBound{true, a == roG || a == roL, aPrimary};
  const TzdSqlRelOp b = aSegment.RelationOperatorB;
  if ((IsLowerOp(a) && IsUpperOp(b)) || (IsUpperOp(a) && IsLowerOp(b)))
    (IsLowerOp(b) ? lower : upper) = TBound{true, b == roG || b == roL, aSecondary};
  else if (b != roNone)
    aBounds.Exact = false;  // B is left to the per-row test
  // Before fitting: a value that the fit had to convert is not the
  // column's own.
  const bool decidable = lower.Present && upper.Present && DecidableKey(field, lower.Value) &&
                         DecidableKey(field, upper.Value) && !aSegment.IsNullTest;
  bool fitted = true;
  if (!FitBound(field, lower, kbLower, fitted) || !FitBound(field, upper, kbUpper, fitted)) return false;
  if (!fitted) aBounds.Exact = false;
  // Closed on both sides, the range holds no NULL key, wherever the index
  // puts them.
  aBounds.BoundsDecide = decidable && fitted;
  // In a descending index the low end of the key order holds the highest
  // values.
  const TBound& lowSide = aSegment.RelationKeyIndexAsc ? lower : upper;
  const TBound& highSide = aSegment.RelationKeyIndexAsc ? upper : lower;
  if (lowSide.Present) {
    aBounds.Low[last] = lowSide.Value;
    aBounds.LowInclusive = !lowSide.Strict;
  } else {
    --aBounds.LowDepth;
  }
  if (highSide.Present) {
    aBounds.High[last] = highSide.Value;
    aBounds.HighInclusive = !highSide.Strict;
  } else {
    --aBounds.HighDepth;
  }
  aBounds.Exact = false;  // a bound never decides the factor
  return true;
}

// Known values of the factors the range decides while it is read, reset on
// every way out.
struct TFactorDecision {
  TzdSqlCondFactor* Factor = nullptr;
  std::vector<TzdSqlCondFactor*> Others;
  ~TFactorDecision() {
    if (Factor != nullptr) Factor->SetUnknown();
    for (TzdSqlCondFactor* other : Others) other->SetUnknown();
  }
  // aFactor is true for every key of the range.
  void Decide(TzdSqlCondFactor* aFactor) {
    if (aFactor == nullptr || aFactor == Factor || aFactor->GetKnownValue() != kvUnknown) return;
    if (dynamic_cast<TzdSqlCPIs*>(aFactor->GetCondPrimary()) != nullptr) return;
    for (TzdSqlCondFactor* other : Others)
      if (other == aFactor) return;
    Others.push_back(aFactor);
    aFactor->SetAlwaysTrue();
  }
};

}  // namespace

void TzdSqlRowRange::ApplyKeyRange(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed) {
  TzdSqlKeyRelation* relation = FKeyRelation.get();
  const int32_t count = relation->RelationFieldCount();
  {
    TzdSqlRangeValueScope values(aContext);
    for (int32_t i = 0; i < count; ++i) {
      const TzdSqlKeyRelationSegmentData& s = *relation->Segment(i);
      EvalArg(aContext, s.ArgExpression, PrimaryValues[size_t(i)]);
      SecondaryValues[size_t(i)] = PrimaryValues[size_t(i)];
      if (s.RelationOperatorB != roNone && s.ArgExpressionB != nullptr)
        EvalArg(aContext, s.ArgExpressionB, SecondaryValues[size_t(i)]);
      if (!s.IsNullTest && (PrimaryValues[size_t(i)].IsNull() || SecondaryValues[size_t(i)].IsNull())) return;
    }
  }
  TzdSqlRangeBounds bounds;
  // The last range's lists (their capacity) for this one's, handed back
  // on every way out.
  struct TLent {
    TzdSqlRangeBounds& Bounds;
    TzdSqlRowRange& Range;
    ~TLent() {
      Bounds.Low.swap(Range.FLowBuffer);
      Bounds.High.swap(Range.FHighBuffer);
    }
  } lent{bounds, *this};
  bounds.Low.swap(FLowBuffer);
  bounds.High.swap(FHighBuffer);
  bounds.Low.assign(PrimaryValues.begin(), PrimaryValues.end());
  bounds.High.assign(PrimaryValues.begin(), PrimaryValues.end());
  bounds.LowDepth = bounds.HighDepth = count;
  bool allEqual = true, anyAlpha = false;
  // Per segment: its equality stands in the range as written.
  std::vector<bool>& equalDecides = FEqualDecides;
  equalDecides.assign(size_t(count), false);
  for (int32_t i = 0; i < count; ++i) {
    const TzdSqlKeyRelationSegmentData& s = *relation->Segment(i);
    allEqual = allEqual && s.RelationOperator == roEQ;
    anyAlpha = anyAlpha || s.RelationKeyFieldIsAlpha;
    const bool last = i == count - 1;
    if ((last && s.RelationOperator != roEQ) || s.RelationOperatorB != roNone) continue;
    if (s.IsNullTest && PrimaryValues[size_t(i)].IsNull()) continue;
    const bool decidable = !s.IsNullTest && DecidableKey(s.RelationField, PrimaryValues[size_t(i)]);
    if (last) {
      TzdVariant probe = PrimaryValues[size_t(i)];
      equalDecides[size_t(i)] = decidable && zdSqlFitKeyValue(s.RelationField, probe, kbEqual) == kfExact;
      continue;
    }
    const TzdSqlKeyFit fit = zdSqlFitKeyValue(s.RelationField, bounds.Low[size_t(i)], kbEqual);
    if (fit == kfEmpty) return;
    if (fit != kfExact) bounds.Exact = false;
    equalDecides[size_t(i)] = decidable && fit == kfExact;
    bounds.High[size_t(i)] = bounds.Low[size_t(i)];
  }
  const TzdSqlKeyRelationSegmentData& lastSegment = *relation->Segment(count - 1);
  if (!LastSegmentBounds(lastSegment, PrimaryValues[size_t(count - 1)], SecondaryValues[size_t(count - 1)], bounds))
    return;
  TFactorDecision decision;
  TzdSqlCondFactor* factor = relation->GetCondFactor();
  const bool isPredicate = factor->GetCondPrimary() != nullptr && dynamic_cast<TzdSqlCPIs*>(factor->GetCondPrimary()) != nullptr;
  if (allEqual && !anyAlpha && bounds.Exact && !isPredicate) {
    decision.Factor = factor;
    if (PrimaryValues[0].IsNull())
      factor->SetAlwaysFalse();
    else
      factor->SetAlwaysTrue();
  }
  // Each factor the range applies exactly is not tested again per row; an
  // inexact one (a rounded bound, a text key, a prefix) stays.
  for (int32_t i = 0; i < count; ++i)
    if (equalDecides[size_t(i)])
      decision.Decide(i == 0 ? factor : relation->Segment(i)->RelationFactor);
  if (bounds.BoundsDecide) {
    decision.Decide(count == 1 ? factor : lastSegment.RelationFactor);
    decision.Decide(lastSegment.RelationB);
  }
  TzdSqlRangeClearScope clear(FTable);
  FTable->SetRange(bounds.Low, bounds.High, bounds.LowDepth, bounds.HighDepth, bounds.LowInclusive,
                   bounds.HighInclusive, bounds.PartialLength);
  if (aList->KeysAnswer(aContext)) {
    // Every factor of the term is decided and the consumer reads no
    // field: the keys alone are counted, no record is read.
    FTable->IterateIndex([aList, aContext](void*, int64_t, const void*) { return aList->HandleKey(aContext); },
                         aList);
    return;
  }
  Iterate(aList, aReadReversed, [aList, aContext](void*) { return aList->HandleRow(aContext); }, aList);
}
