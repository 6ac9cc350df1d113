// The SELECT as a subquery: the answers it gives to the scalar subquery,
// EXISTS, IN, ALL, ANY and MATCH, and the type questions about its first
// column; see zdsqlTableExp_Select.h. The result is held between calls
// (EnsureResult, zdsqlTableExp_SelectExec.cpp) until the node is volatile,
// unbound or its parameters change.
//
// What the services keep true, and why:
// - IN answers alike whether the result is scanned (a volatile, e.g.
//   correlated, subquery) or searched (a held result): both compare with
//   the result field's locale and flags, and both ignore the trailing
//   blanks of padded values. The search runs over the held result's values
//   sorted once by that same comparison.
// - A NULL among the rows of IN never makes a non-NULL value Unknown, as
//   for a list of values: 2 NOT IN (1, NULL) is True either way.
// - ANY is Unknown when no row matched and some row was NULL; ALL follows
//   the rows in their order and is Unknown at the first NULL row.
#include <algorithm>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

TzdVariant ValueOf(TzdSqlFieldProxy* aField) { return aField->GetValue(nullptr, false, aField->GetType(), false); }

// A string value without its trailing blanks.
TzdVariant Trimmed(const TzdVariant& aValue) {
  if (!aValue.IsString()) return aValue;
  return TzdVariant::UString(std::u16string(zdSqlTrimTrailingBlanks(aValue.AsText())));
}

bool IsPaddedField(TzdSqlFieldProxy* aField) {
  return zdIsTextType(aField->GetType()) && aField->GetDecimals() != 0;
}

// aValue aRelOp aRow in the one order of values (strings under the field's
// locale); roNone accepts every row. Values without an order fail.
bool Satisfies(TzdSqlRelOp aRelOp, const TzdVariant& aValue, const TzdVariant& aRow, uint32_t aLocale,
               uint32_t aFlags) {
  if (aRelOp == roNone) return true;
  const int order = zdSqlValueOrder(aValue, aRow, aLocale, aFlags);
  if (order == kzdSqlUnordered) return false;
  switch (aRelOp) {
    case roEQ:
      return order == 0;
    case roLE:
      return order <= 0;
    case roL:
      return order < 0;
    case roG:
      return order > 0;
    case roGE:
      return order >= 0;
    case roNE:
      return order != 0;
    default:
      return false;
  }
}

std::u16string RowText(const TzdVariant& aValue) {
  return aValue.IsNull() ? std::u16string(u"<null>") : aValue.AsText();
}

}  // namespace

// ---------------------------------------------------------------------------
// The result's first column

TzdSqlFieldProxy* TzdSqlSELECT::FirstResultField(TzdSqlContext* aContext, bool aNeedData, bool aProbe) {
  EnsureResult(aContext, aNeedData, aProbe);
  return FResultTable->FirstVisibleField();
}

void TzdSqlSELECT::CacheTypeOfFirstField(TzdSqlContext* aContext) {
  if (TypeKnown) return;
  TzdSqlFieldProxy* field = FirstResultField(aContext, false, false);
  FType = field->GetType();
  FSize = field->GetSize();
  FDecimals = field->GetDecimals();
  TypeKnown = true;
}

TzdFieldType TzdSqlSELECT::GetType(TzdSqlContext* aContext) {
  CacheTypeOfFirstField(aContext);
  return FType;
}

int32_t TzdSqlSELECT::GetSize(TzdSqlContext* aContext) {
  CacheTypeOfFirstField(aContext);
  return FSize;
}

int32_t TzdSqlSELECT::GetDecimals(TzdSqlContext* aContext) {
  CacheTypeOfFirstField(aContext);
  return FDecimals;
}

uint32_t TzdSqlSELECT::GetLocale(TzdSqlContext* aContext) {
  return FirstResultField(aContext, false, true)->GetLocale();
}

TzdLocaleDescriptor* TzdSqlSELECT::GetLocaleDesc(TzdSqlContext* aContext) {
  return FirstResultField(aContext, false, true)->GetLocaleDesc();
}

int32_t TzdSqlSELECT::GetResultColumnCount(TzdSqlContext* aContext) {
  if (!Bound) Bind(true, aContext);
  int32_t count = 0;
  TzdColumnList* columns = GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    if (!columns->GetColumn(i)->GetHidden()) ++count;
  }
  return count;
}

TzdSqlFieldProxy* TzdSqlSELECT::ResultFieldOf(TzdSqlContext* aContext, TzdSqlNode* aExpression) {
  TzdSqlTableProxy* result = GetResultTable(aContext, false);
  TzdColumnList* columns = GetColumns();
  for (int32_t i = 0; i < columns->Count() && i < result->FieldCount(); ++i) {
    if (columns->GetColumn(i)->GetInfo() == aExpression) return result->FieldNC(i);
  }
  return nullptr;
}

void TzdSqlSELECT::MatchType(TzdSqlContext* aContext, TzdFieldType /*aExpectedType*/, bool aAllowMultiple) {
  EnsureResult(aContext, false, false);
  if (!aAllowMultiple && GetResultColumnCount(aContext) != 1) RaiseStatementError(u"Single-column sub-query expected");
}

// ---------------------------------------------------------------------------
// Scalar value and EXISTS

void TzdSqlSELECT::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  TzdSqlFieldProxy* field = FirstResultField(aContext, true, true);
  aResult = TzdVariant::Null();
  if (!FResultTable->First()) return;
  aResult = ValueOf(field);
  if (FResultTable->Next()) {
    const TzdVariant second = ValueOf(field);
    throw EzdInternalSQLException(
        u"Scalar sub-query expected:\"%s\". First two row values in sub-query result were: (%s),(%s)",
        {ToString(), RowText(aResult), RowText(second)});
  }
  if (FResultTable->VisibleFieldCount() > 1) {
    throw EzdSqlException(u"Single-value query expected:\"" + ToString() + u"\"");
  }
}

bool TzdSqlSELECT::CheckNonEmpty(TzdSqlContext* aContext) {
  EnsureResult(aContext, true, true);
  return FResultTable->First();
}

bool TzdSqlSELECT::CheckNoDups(TzdSqlContext* aContext) {
  EnsureResult(aContext, true, false);
  return !FResultTable->HasDuplicates(aContext, true);
}

// ---------------------------------------------------------------------------
// IN

bool TzdSqlSELECT::CheckForValue(TzdSqlContext* aContext, const TzdVariant& aValue, bool aPadSpace) {
  if (aValue.IsNull()) return false;
  EnsureResult(aContext, true, false);
  if (FResultTable->VisibleFieldCount() != 1) {
    throw EzdInternalSQLException(u"Error in IN clause: Single-column query expected");
  }
  TzdSqlFieldProxy* field = FResultTable->FirstVisibleField();
  const uint32_t locale = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  const bool padded = aPadSpace || IsPaddedField(field);
  const TzdVariant value = padded ? Trimmed(aValue) : aValue;
  auto equal = [&](const TzdVariant& aRow) { return zdSqlCompareVariants(value, aRow, locale, flags) == 1; };
  if (Volatile(aContext)) {
    for (bool row = FResultTable->First(); row; row = FResultTable->Next()) {
      const TzdVariant v = ValueOf(field);
      if (!v.IsNull() && equal(padded ? Trimmed(v) : v)) return true;
    }
    return false;
  }
  // A held result: its values sorted once by the same comparison.
  if (fInValuesGeneration != fResultGeneration || fInValuesPadded != padded) {
    fInValues.clear();
    for (bool row = FResultTable->First(); row; row = FResultTable->Next()) {
      const TzdVariant v = ValueOf(field);
      if (!v.IsNull()) fInValues.push_back(padded ? Trimmed(v) : v);
    }
    std::stable_sort(fInValues.begin(), fInValues.end(), [&](const TzdVariant& a, const TzdVariant& b) {
      return zdSqlCompareVariants(a, b, locale, flags) == 0;
    });
    fInValuesGeneration = fResultGeneration;
    fInValuesPadded = padded;
  }
  auto at = std::lower_bound(fInValues.begin(), fInValues.end(), value, [&](const TzdVariant& a, const TzdVariant& b) {
    return zdSqlCompareVariants(a, b, locale, flags) == 0;
  });
  return at != fInValues.end() && equal(*at);
}

// ---------------------------------------------------------------------------
// ALL and ANY

void TzdSqlSELECT::CheckAllValues(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                                  TzdVariant& aResult) {
  aResult = TzdVariant();
  if (aValue.IsNull()) return;
  TzdSqlFieldProxy* field = FirstResultField(aContext, true, false);
  const uint32_t locale = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  aResult = TzdVariant::Boolean(true);
  for (bool row = FResultTable->First(); row; row = FResultTable->Next()) {
    const TzdVariant v = ValueOf(field);
    if (v.IsNull()) {
      aResult = TzdVariant::Null();
      return;
    }
    if (!Satisfies(aRelOp, aValue, v, locale, flags)) {
      aResult = TzdVariant::Boolean(false);
      return;
    }
  }
}

void TzdSqlSELECT::CheckAnyValue(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                                 TzdVariant& aResult) {
  aResult = TzdVariant::Boolean(true);
  TzdSqlFieldProxy* field = FirstResultField(aContext, true, false);
  const uint32_t locale = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  bool sawNull = false;
  for (bool row = FResultTable->First(); row; row = FResultTable->Next()) {
    const TzdVariant v = ValueOf(field);
    if (v.IsNull()) {
      sawNull = true;
    } else if (!aValue.IsNull() && Satisfies(aRelOp, aValue, v, locale, flags)) {
      return;
    }
  }
  // No row matched: Unknown when a NULL row (or the value) might have.
  const bool anyRow = FResultTable->First();
  aResult = anyRow && (sawNull || aValue.IsNull()) ? TzdVariant::Null() : TzdVariant::Boolean(false);
}

// ---------------------------------------------------------------------------
// MATCH

bool TzdSqlSELECT::Match(TzdSqlContext* aContext, const TzdVariant& aValue, TzdSqlMatchOption /*aOption*/,
                         bool aUnique) {
  if (aValue.IsNull()) return true;
  EnsureResult(aContext, true, false);
  TzdSqlTableProxy* result = FResultTable;
  result->SetRange1(aValue);
  int32_t rows = 0;
  try {
    for (bool row = result->First(); row && rows < 2; row = result->Next()) ++rows;
  } catch (...) {
    result->ClearRange();
    throw;
  }
  result->ClearRange();
  return aUnique ? rows == 1 : rows > 0;
}
