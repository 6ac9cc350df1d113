// The aggregate node: types, titles, the counter's life and the node
// operations. What it keeps true is stated at the head of
// zdsqlCondExp_Aggregates.h.
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"

namespace {

// Implements the aggregate node from its result type to its final value. A CreateCounter call
// picks the counter for the function and remembers where values come from, a field or an
// expression; Update then fetches one value per row, drops NULLs and repeats, and passes the rest
// to the counter. GetAggregateValue first hands over what a spilled DISTINCT set held back, then
// reads the counter. ResetCounters keeps the counter and its source for the next group, while
// DeleteCounter forgets both. The running state is separate from the parsed node, so copying,
// comparing and streaming leave it out.
bool IsIntegerStorageType(TzdFieldType aType) { return aType >= zdtByte && aType <= zdtAutoInc; }

// The range test depends on the order of the TzdFieldType enumeration; the two decimal types lie
// outside the range and are tested by name.
bool IsNumericArgumentType(TzdFieldType aType) {
  return (aType >= zdtByte && aType <= zdtCurrency) || aType == zdtBCD || aType == zdtFmtBCD;
}

// Types DISTINCT cannot compare.
bool IsDistinctRefused(TzdFieldType aType) {
  return zdIsBlobType(aType) || aType == zdtInterval || aType == zdtByteArray || aType == zdtRecRev;
}

// Control characters count as blanks too, since everything up to the space character is cut. A
// text of blanks only gives an empty string.
std::u16string Trimmed(const std::u16string& aText) {
  size_t first = 0, last = aText.size();
  while (first < last && aText[first] <= u' ') ++first;
  while (last > first && aText[last - 1] <= u' ') --last;
  return aText.substr(first, last - first);
}

// The SQL name of a type as DISTINCT's refusal names it (none for
// intervals).
std::u16string DistinctTypeName(TzdFieldType aType) { return zdFieldTypeNames(aType).SqlName; }

bool IsDateTimeType(TzdFieldType aType) { return aType == zdtDate || aType == zdtTime || aType == zdtDateTime; }

}  // namespace

const char16_t* zdSqlAggFunctionName(TzdSQLAggFunction aFunction) {
  // Indexed by the enumeration value, so the names must stay in the order of TzdSQLAggFunction.
  static constexpr const char16_t* kNames[] = {u"COUNT", u"MIN", u"MAX", u"SUM", u"AVG", u"MED", u"STD", u"LIST"};
  return aFunction <= agList ? kNames[aFunction] : u"";
}

TzdSqlAggregate::TzdSqlAggregate(TzdSqlNode* aParent) : TzdSqlNode(aParent) {}
TzdSqlAggregate::~TzdSqlAggregate() = default;

// ---------------------------------------------------------------------------
// Types

TzdFieldType TzdSqlAggregate::GetType(TzdSqlContext* aContext) {
  // COUNT is settled before the argument is looked at, because COUNT(*) has none and the
  // argument's type does not matter to it.
  if (FAgFunction == agCount) return zdtInt64;
  if (!FSimpleExpression) return zdtDouble;
  const TzdFieldType type = FSimpleExpression->GetType(aContext);
  if (FAgFunction == agList) {
    if (zdIsTextType(type)) return zdtNullString;
    throw EzdSqlException(u"The LIST aggregate function expects an argument of character type");
  }
  // SUM widens to Int64, but the other functions keep the argument's type. For AVG this matters
  // later: GetAggregateValue sees the integer type and truncates the average.
  if (IsIntegerStorageType(type)) return FAgFunction == agSum ? zdtInt64 : type;
  if (type == zdtSingle || type == zdtDouble) return FAgFunction == agSum ? zdtDouble : type;
  if (type == zdtExtended || type == zdtCurrency || type == zdtBCD || type == zdtFmtBCD) return type;
  return FAgFunction == agAvg || FAgFunction == agMed || FAgFunction == agSTD ? zdtDouble : type;
}

int32_t TzdSqlAggregate::GetSize(TzdSqlContext* aContext) {
  // A fixed size reported for the result column; the length of the joined text is not known when
  // the type is asked for.
  if (FAgFunction == agList) return 4096;
  if (!FSimpleExpression) return 0;
  // A decimal sum gets more room before the point than its argument: with 4 decimals the size is
  // 20 - 4 = 16.
  if (FAgFunction == agSum && GetType(aContext) == zdtBCD) return 20 - GetDecimals(aContext);
  return FSimpleExpression->GetSize(aContext);
}

int32_t TzdSqlAggregate::GetDecimals(TzdSqlContext* aContext) {
  if (FAgFunction == agCount) return 0;
  if (!FSimpleExpression) return 2;
  return FSimpleExpression->GetDecimals(aContext);
}

// The argument's title is its text without the blanks around it.
std::u16string TzdSqlAggregate::GetTitle(bool) {
  std::u16string title = std::u16string(zdSqlAggFunctionName(FAgFunction)) + u"(";
  if (FDistinct) title += u"DISTINCT ";
  if (FSimpleExpression) title += Trimmed(FSimpleExpression->ToString());
  return title + u")";
}

void TzdSqlAggregate::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (IsNumericArgumentType(aExpectedType)) return;
  const TzdFieldType type = GetType(aContext);
  // Date, time and timestamp types are accepted for one another, so MIN over a timestamp matches
  // where a date is expected.
  if (aExpectedType == type || (IsDateTimeType(aExpectedType) && IsDateTimeType(type))) return;
  RaiseTypeMismatch(u"");
}

bool TzdSqlAggregate::ValidType(TzdFieldType aType) const {
  switch (FAgFunction) {
    case agCount:
    case agMin:
    case agMax:
    case agList: return true;
    default: return IsNumericArgumentType(aType);
  }
}

TzdLocaleDescriptor* TzdSqlAggregate::GetLocaleDesc(TzdSqlContext* aContext) {
  return FSimpleExpression ? FSimpleExpression->GetLocaleDesc(aContext) : nullptr;
}

// ---------------------------------------------------------------------------
// Evaluation

void TzdSqlAggregate::AddAggregate(TzdSqlNodeList* aTarget) { aTarget->Add(this); }

bool TzdSqlAggregate::IsOuterAggregate(TzdSqlContext* aContext) {
  if (!FSimpleExpression) return false;
  bool outer = false;
  // The walk cannot be stopped early, so the flag spares the remaining references the lookup once
  // one outer reference is found. Nested queries are not entered.
  FSimpleExpression->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
        if (ref != nullptr && !outer && ref->IsOuterReference(aContext)) outer = true;
      },
      nullptr, false);
  return outer;
}

void TzdSqlAggregate::MakeCounter() {
  // This also clears the source pointers, which is why both CreateCounter methods set them after
  // calling MakeCounter; set earlier, they would be lost.
  DeleteCounter();
  TAggCounter* counter = nullptr;
  switch (FAgFunction) {
    case agCount: counter = zdCreate<TAggCounterCount>(); break;
    case agMin: counter = zdCreate<TAggCounterMin>(); break;
    case agMax: counter = zdCreate<TAggCounterMax>(); break;
    case agSum: counter = zdCreate<TAggCounterSum>(); break;
    case agAvg: counter = zdCreate<TAggCounterAvg>(); break;
    case agMed: counter = zdCreate<TAggCounterMed>(); break;
    case agSTD: counter = zdCreate<TAggCounterStd>(); break;
    case agList: counter = zdCreate<TAggCounterList>(); break;
  }
  FCounter.reset(counter);
  FCounter->SetDistinct(FDistinct);
  // The counter keeps a plain pointer back to this node, which owns it and so outlives it.
  FCounter->SetSource(this);
}

// MIN and MAX need no set: a repeated value cannot change them.
void TzdSqlAggregate::MakeValueList(TzdFieldType aType, int32_t aSize, int32_t aDecimals, TzdLocaleDescriptor* aLocale,
                                    const std::u16string& aColumnName, const std::u16string& aExpressionText) {
  if (!FDistinct) return;
  // The type is checked before MIN, MAX and LIST leave below, so DISTINCT over such a type is
  // refused for them as well.
  if (IsDistinctRefused(aType)) {
    // An empty expression text marks a call for a column, and selects the message that names the
    // column.
    if (aExpressionText.empty()) {
      RaiseStatementError(zdFormat(u"The column %s has a data type (%s), which is not supported in DISTINCT operations",
                                   {aColumnName, DistinctTypeName(aType)}));
    }
    RaiseStatementError(
        zdFormat(u"The expression \"%s\" has a data type (%s), which is not supported in DISTINCT operations",
                 {aExpressionText, DistinctTypeName(aType)}));
  }
  // MIN and MAX ignore DISTINCT. LIST drops repeats itself, ignoring case,
  // which also drops every exact repeat: a value list in front of it would
  // only cost memory and, once spilled, hand the values over in hash order,
  // so that a later variant of a text (its other case) won over the first.
  if (FAgFunction == agMin || FAgFunction == agMax || FAgFunction == agList) return;
  ValueList = std::make_unique<TzdSqlValueSet>(aType, aSize, aDecimals, aLocale);
}

void TzdSqlAggregate::CreateCounter(TzdSqlFieldProxy* aSourceField) {
  MakeCounter();
  FSourceField = aSourceField;
  FSourceExpression = nullptr;
  FSourceColumn = nullptr;
  FColumnDecided = true;
  MakeValueList(aSourceField->GetType(), aSourceField->GetSize(), aSourceField->GetDecimals(),
                aSourceField->GetLocaleDesc(), aSourceField->Name(), u"");
}

void TzdSqlAggregate::CreateCounter(TzdSqlSimpleExpression* aSourceExpression, TzdSqlContext* aContext,
                                    TzdSqlTableProxy* aRowSource) {
  MakeCounter();
  FSourceExpression = aSourceExpression;
  FSourceField = nullptr;
  FRowSource = aRowSource;
  FSourceColumn = nullptr;
  // Only an expression with a known row source leaves the question open; the first Update then
  // settles it.
  FColumnDecided = aSourceExpression == nullptr || aRowSource == nullptr;
  if (!FDistinct) return;
  const TzdFieldType type = aSourceExpression->GetType(aContext);
  const std::u16string text = Trimmed(aSourceExpression->ToString());
  // For a refused type, size, decimals and locale are not asked for, as MakeValueList raises
  // before using them. A blank text is passed as one space, because an empty one would select the
  // column message.
  MakeValueList(type, IsDistinctRefused(type) ? 0 : aSourceExpression->GetSize(aContext),
                IsDistinctRefused(type) ? 0 : aSourceExpression->GetDecimals(aContext),
                IsDistinctRefused(type) ? nullptr : aSourceExpression->GetLocaleDesc(aContext), u"",
                text.empty() ? u" " : text);
}

void TzdSqlAggregate::Update(TzdSqlContext* aContext) {
  zdAssert(FCounter != nullptr, u"zdsqlCondExp_Aggregates");
  // Set before the value reaches the counter, which may need the context to spill its values.
  FCounter->SetContext(aContext);
  // Without a source this is COUNT(*): the row counts whatever its columns hold.
  if (FSourceExpression == nullptr && FSourceField == nullptr) {
    FCounter->Increment();
    return;
  }
  TzdVariant value;
  if (FSourceColumn != nullptr) {
    // What the column's reference reads (TzdSqlFieldRef::GetValue), the
    // levels above it adding nothing to a plain column.
    value = FSourceColumn->GetValue(aContext, false, FSourceColumn->GetType(), false);
  } else if (FSourceExpression != nullptr) {
    FSourceExpression->GetValue(aContext, value);
    // The first row has just been evaluated through the expression. If that proves to be a plain
    // column of the row source, later rows read the field directly; a column of another table
    // keeps going through the expression.
    if (!FColumnDecided) {
      FColumnDecided = true;
      TzdSqlFieldProxy* column = nullptr;
      if (FSourceExpression->IsField(aContext, column) && column != nullptr && column->GetOwnerTable() == FRowSource)
        FSourceColumn = column;
    }
  } else {
    value = FSourceField->GetValue(nullptr, false, FSourceField->GetType(), true);
  }
  // NULLs reach neither the DISTINCT set nor the counter. Over 5, NULL, 5 COUNT gives 2 and
  // COUNT(DISTINCT) gives 1.
  if (value.IsNull() || value.IsEmpty()) return;
  // Only a value known to be new goes on. One that a spilled set cannot decide yet is dropped here
  // too and comes back through FlushValueList.
  if (ValueList && ValueList->AddValue(aContext, value) != TzdSqlValueSet::arNew) return;
  if (FAgFunction == agCount) {
    FCounter->Increment();
  } else {
    FCounter->Add(value);
  }
}

void TzdSqlAggregate::FlushValueList() {
  // A set that stayed in memory has already passed on each new value through Update.
  if (!ValueList || !ValueList->GetSpilled()) return;
  ValueList->TakeDeferred([&](const TzdVariant& aValue) {
    if (FAgFunction == agCount) {
      FCounter->Increment();
    } else {
      FCounter->Add(aValue);
    }
  });
}

TzdVariant TzdSqlAggregate::GetAggregateValue() {
  if (!FCounter) return TzdVariant::Integer(0);
  // Must come before any read of the counter, or the values deferred by a spilled set would be
  // missing from the result.
  FlushValueList();
  switch (FAgFunction) {
    case agCount: return TzdVariant::Int64(FCounter->GetCount());
    case agMin: return FCounter->GetMin();
    case agMax: return FCounter->GetMax();
    case agSum: return FCounter->GetSum();
    case agMed: return FCounter->GetMed();
    case agSTD: return FCounter->GetSTD();
    case agList: return TzdVariant::OleStr(FCounter->GetList());
    case agAvg: break;
  }
  const TzdVariant average = FCounter->GetAvg();
  if (!IsIntegerStorageType(GetType(nullptr))) return average;
  // The cast relies on MakeCounter having built the counter for AVG, so the function must not
  // change between CreateCounter and here. An integer sum of -7 over 2 values gives -3, not -4.
  if (const TzdVariant exact = static_cast<TAggCounterAvg*>(FCounter.get())->GetTruncatedIntegerAvg(); !exact.IsNull())
    return exact;
  // The application's rates rely on this: the average truncated toward
  // zero, 0 over no value.
  if (average.IsNull()) return TzdVariant::Int64(0);
  if (zdSqlIsIntegerValue(average)) return average;
  int64_t truncated = 0;
  // Reached when the average is not already an integer value; a double outside the Int64 range
  // raises the overflow error with this aggregate's text.
  if (!zdSqlTryFloatToInt64(average.AsDouble(), truncated)) TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, ToString());
  return TzdVariant::Int64(truncated);
}

void TzdSqlAggregate::ResetCounters() {
  // The source pointers and the column decision survive, so the next group goes on reading the
  // same way.
  if (FCounter) FCounter->Reset();
  if (ValueList) ValueList->Clear();
}

void TzdSqlAggregate::DeleteCounter() {
  FCounter.reset();
  ValueList.reset();
  FSourceField = nullptr;
  FSourceExpression = nullptr;
  FSourceColumn = nullptr;
  FRowSource = nullptr;
  FColumnDecided = true;
}

void TzdSqlAggregate::Unbind() {
  if (FSimpleExpression) FSimpleExpression->Unbind();
}

// ---------------------------------------------------------------------------
// Node operations

void TzdSqlAggregate::Assign(TzdSqlNode* aSource) {
  // Guards the static_cast that follows.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlAggregate*>(aSource);
  FAgFunction = source->FAgFunction;
  FDistinct = source->FDistinct;
  FSimpleExpression.reset();
  if (source->FSimpleExpression) {
    // The argument is cloned with this node as its parent, and release hands the ownership over.
    // No counter is copied: the copy needs its own CreateCounter call.
    TzdSqlNodePtr copy = source->FSimpleExpression->Clone(this);
    FSimpleExpression.reset(static_cast<TzdSqlSimpleExpression*>(copy.release()));
  }
}

TzdSqlNodePtr TzdSqlAggregate::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(ClassInfo().Create(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlAggregate::Equals(TzdSqlNode* aNode) {
  // The exact dynamic type is compared, which makes the cast below valid.
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlAggregate*>(aNode);
  return other->FAgFunction == FAgFunction && other->FDistinct == FDistinct &&
         NodesIdentical(FSimpleExpression.get(), other->FSimpleExpression.get());
}

std::u16string TzdSqlAggregate::ToString() {
  std::u16string text = u" " + std::u16string(zdSqlAggFunctionName(FAgFunction)) + u"(";
  if (FSimpleExpression) {
    // ALL is written out when DISTINCT is absent, so the text always states which applies; without
    // an argument the result is " COUNT(*)".
    text += (FDistinct ? u" DISTINCT" : u" ALL") + FSimpleExpression->ToString();
  } else {
    text += u"*";
  }
  return text + u")";
}

void TzdSqlAggregate::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The node itself is visited before its argument.
  aCallback(this, aUserData);
  if (FSimpleExpression) FSimpleExpression->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlAggregate::LoadFromStream(TzdSqlPSMReader& aStream) {
  const int32_t function = aStream.ReadInt();
  // The number is checked before the cast, so a damaged stream raises a read error instead of
  // producing a function outside the enumeration.
  if (function < agCount || function > agList) throw EzdReadError(kzdReadErrorText);
  FAgFunction = static_cast<TzdSQLAggFunction>(function);
  FDistinct = aStream.ReadBool();
  FSimpleExpression.reset();
  if (aStream.ReadBool()) FSimpleExpression = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}

void TzdSqlAggregate::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The order is function, DISTINCT, presence flag, then the argument if there is one;
  // LoadFromStream reads exactly this sequence, so both must change together.
  aStream.WriteInt(FAgFunction);
  aStream.WriteBool(FDistinct);
  aStream.WriteBool(FSimpleExpression != nullptr);
  if (FSimpleExpression) aStream.WriteNode(FSimpleExpression.get());
}
