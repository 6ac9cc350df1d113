// EXTRACT and SYSTEM_ROW#; see zdsqlCondExp_Extract.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Stream.h"

namespace {

// Splits a date-time number into calendar and clock fields and lets the EXTRACT node return one of
// them. GetValue evaluates the operand, AsDateTime brings it to a day number, zdSqlDecodeDateTime
// separates whole days from the milliseconds of the day, and CivilFromDays turns the day count
// into year, month and day. CheckIfStatic runs the same path once for a static operand and keeps
// the answer in ConstantValue, which later GetValue calls return.
constexpr int64_t kMsPerDay = 86400000;

// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kOleEpochFromUnix = -25569;

// The proleptic Gregorian date of a day count from 1970-01-01.
void CivilFromDays(int64_t aDays, int32_t& aYear, int32_t& aMonth, int32_t& aDay) {
  // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counting year. The
  // value 0 arrives as -25569, becomes 693899 here and comes out as 1899-12-30.
  const int64_t z = aDays + 719468;
  // Division truncates toward zero, so negative counts are shifted to round down: z = -1 gives era
  // -1 and doe 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day 306 gives 1532 / 153 = 10, which the lines below turn into
  // month 1, day 1.
  const int64_t mp = (5 * doy + 2) / 153;
  aDay = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  aMonth = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the counting year that began the March before, so they belong to
  // the next calendar year.
  aYear = static_cast<int32_t>(yoe + era * 400 + (aMonth <= 2 ? 1 : 0));
}

// The value of an operand as a date-time number.
double AsDateTime(const TzdVariant& aValue) {
  if (aValue.GetType() == TzdVarType::Date) return aValue.GetFloat();
  // Text is parsed as a date, not read as a number.
  if (zdSqlIsStringValue(aValue)) return zdSqlTextToDate(zdSqlValueToText(aValue));
  return aValue.AsDouble();
}

}  // namespace

TzdSqlDateTimeParts zdSqlDecodeDateTime(double aValue) {
  const int64_t ms = zdSqlDateTimeToMs(aValue);
  int64_t days = ms / kMsPerDay;
  int64_t msOfDay = ms % kMsPerDay;
  // The remainder takes the sign of ms. For ms = -1 the time becomes 86399999 and the day -1,
  // which is 1899-12-29 23:59:59.999.
  if (msOfDay < 0) {
    msOfDay += kMsPerDay;
    --days;
  }
  TzdSqlDateTimeParts parts;
  CivilFromDays(days + kOleEpochFromUnix, parts.Year, parts.Month, parts.Day);
  parts.Hour = static_cast<int32_t>(msOfDay / 3600000);
  parts.Minute = static_cast<int32_t>(msOfDay / 60000 % 60);
  parts.Second = static_cast<int32_t>(msOfDay / 1000 % 60);
  parts.Millisecond = static_cast<int32_t>(msOfDay % 1000);
  return parts;
}

// ---------------------------------------------------------------------------
// EXTRACT

TzdFieldType TzdSqlsfExtract::GetType(TzdSqlContext* aContext) {
  if (!TypeKnown) {
    // A bare NULL operand passes: EXTRACT(DAY FROM NULL) is NULL.
    if (!FArg1->IsNullLiteral() && !zdSqlIsDateTimeType(FArg1->GetType(aContext))) FArg1->RaiseTypeMismatch(u"");
    FType = FXDef == iSecond || FXDef == iUnspec ? zdtDouble : zdtInt32;
    TypeKnown = true;
  }
  return FType;
}

void TzdSqlsfExtract::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  TzdVariant value;
  FArg1->GetValue(aContext, value);
  if (value.IsNull()) {
    aResult = TzdVariant::Null();
    return;
  }
  const TzdSqlDateTimeParts parts = zdSqlDecodeDateTime(AsDateTime(value));
  switch (FXDef) {
    case iYear: aResult = TzdVariant::Word(static_cast<uint16_t>(parts.Year)); break;
    case iMonth: aResult = TzdVariant::Word(static_cast<uint16_t>(parts.Month)); break;
    case iDay: aResult = TzdVariant::Word(static_cast<uint16_t>(parts.Day)); break;
    case iHour: aResult = TzdVariant::Word(static_cast<uint16_t>(parts.Hour)); break;
    case iMinute: aResult = TzdVariant::Word(static_cast<uint16_t>(parts.Minute)); break;
    case iSecond:
    // 5 seconds and 250 milliseconds give 5.25.
    case iUnspec: aResult = TzdVariant::Double(parts.Second + parts.Millisecond / 1000.0); break;
  }
}

void TzdSqlsfExtract::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  // Both flags are set before GetValue runs, because it asks HasStaticValue: an unset check would
  // call back into this method without end.
  FHasStaticValue = false;
  if (!FArg1->HasStaticValue(aContext)) return;
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  // Set last, so an evaluation that raises leaves the node non-static.
  FHasStaticValue = true;
}

void TzdSqlsfExtract::Unbind() {
  FArg1->Unbind();
  TypeKnown = false;
}

void TzdSqlsfExtract::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (!zdSqlIsNumericType(aExpectedType)) RaiseTypeMismatch(u"");
}

void TzdSqlsfExtract::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlsfExtract*>(aSource);
  TzdSqlNodePtr copy = source->FArg1 ? source->FArg1->Clone(this) : nullptr;
  FArg1.reset(static_cast<TzdSqlSimpleExpression*>(copy.release()));
  FXDef = source->FXDef;
  // The copy may be bound elsewhere, so it works out its type and constant again.
  TypeKnown = false;
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlsfExtract::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfExtract> copy(zdCreate<TzdSqlsfExtract>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlsfExtract::Equals(TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlsfExtract*>(aNode);
  return other->FXDef == FXDef && NodesIdentical(FArg1.get(), other->FArg1.get());
}

void TzdSqlsfExtract::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The order must match SaveToStream: operand first, then the field.
  FArg1 = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  const int32_t def = aStream.ReadInt();
  // Checked before the cast, since ToString indexes kWords with the result.
  if (def < iUnspec || def > iSecond) throw EzdReadError(kzdReadErrorText);
  FXDef = static_cast<TzdSqlIntervalDef>(def);
}

void TzdSqlsfExtract::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FArg1.get());
  aStream.WriteInt(FXDef);
}

std::u16string TzdSqlsfExtract::ToString() {
  // The words stand in the order of the TzdSqlIntervalDef values.
  static const char16_t* const kWords[] = {u"Unspec", u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND"};
  return u" EXTRACT(" + std::u16string(kWords[FXDef]) + u" FROM " + FArg1->ToString() + u")";
}

void TzdSqlsfExtract::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FArg1->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// SYSTEM_ROW#

void TzdSqlsfSystemRow::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (aExpectedType != zdtWord32) RaiseTypeMismatch(u"");
}

TzdSqlNodePtr TzdSqlsfSystemRow::Clone(TzdSqlNode* aParent) { return TzdSqlNodePtr(zdCreate<TzdSqlsfSystemRow>(aParent)); }

bool TzdSqlsfSystemRow::Equals(TzdSqlNode* aNode) {
  // The node has no state of its own, so the same class is enough for equality.
  return aNode != nullptr && typeid(*aNode) == typeid(*this);
}
