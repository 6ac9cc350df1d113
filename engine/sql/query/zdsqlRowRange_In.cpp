// Row ranges: reading through an IN list and through an IN subquery, one
// single-value range per distinct value.
#include "engine/base/zdllException.h"
#include "engine/base/zdllWideString.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlRowRange_Internal.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// Values that the index keeps apart only by letter case read the same keys
// on a case-insensitive segment: one range serves them all.
TzdVariant DistinctKeyOf(const TzdSqlKeyRelationSegmentData& aSegment, const TzdVariant& aValue) {
  if (!aSegment.RelationKeyIsCaseInsensitive || !aValue.IsString()) return aValue;
  return TzdVariant::UString(zdWideLCMapString(zdSqlValueToText(aValue), 0, kzdLcmapUpperCase));
}

TzdVariant WithoutTrailingBlanks(const TzdVariant& aValue) {
  if (aValue.GetType() != TzdVarType::UString && aValue.GetType() != TzdVarType::OleStr) return aValue;
  return TzdVariant::UString(std::u16string(zdSqlTrimTrailingBlanks(aValue.GetText())));
}

// The collation of the key segment and of the comparison are one.
bool SameCollation(TzdSqlTableProxy* aTable, const std::u16string& aIndexName,
                   const TzdSqlKeyRelationSegmentData& aSegment) {
  if (!aSegment.RelationKeyFieldIsAlpha) return true;
  if (aSegment.RelationKeyIsCaseInsensitive == aSegment.SameCase) return false;
  TzdIndexDups dups = idAll;
  bool filtered = false;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray info;
  std::u16string constraint;
  aTable->GetIndexProperties(aIndexName, dups, filtered, count, info, constraint);
  if (info.empty() || aSegment.RelationField == nullptr) return false;
  const TzdLocaleDescriptor* keyLocale = info[0].siLocale;
  const TzdLocaleDescriptor* fieldLocale = aSegment.RelationField->GetLocaleDesc();
  const uint32_t keyId = keyLocale != nullptr ? keyLocale->GetLocale() : 0;
  const uint32_t fieldId = fieldLocale != nullptr ? fieldLocale->GetLocale() : 0;
  const uint32_t keyFlags = keyLocale != nullptr ? keyLocale->GetFlags() : 0;
  const uint32_t fieldFlags = fieldLocale != nullptr ? fieldLocale->GetFlags() : 0;
  return keyId == fieldId && keyFlags == fieldFlags;
}

}  // namespace

void TzdSqlRowRange::IterateSingleValue(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed,
                                        const TzdVariant& aValue) {
  TzdSqlKeyRelationSegmentData& segment = *FKeyRelation->Segment(0);
  TzdVariant value = aValue;
  if (zdSqlFitKeyValue(segment.RelationField, value, kbEqual) == kfEmpty) return;
  PrimaryValues[0] = SecondaryValues[0] = value;
  FTable->SetRange({value}, {value}, 1, 1, true, true, 0);
  Iterate(aList, aReadReversed, [aList, aContext](void*) { return aList->HandleRow(aContext); }, aList);
}

void TzdSqlRowRange::ApplyInList(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed) {
  zdAssert(FKeyRelation->RelationFieldCount() == 1, u"zdsqlRowRange");
  const TzdSqlKeyRelationSegmentData& segment = *FKeyRelation->Segment(0);
  auto* list = dynamic_cast<TzdSqlSimpleExpressionList*>(segment.ArgExpression);
  zdAssert(list != nullptr, u"zdsqlRowRange");
  std::vector<TzdVariant> values;
  TzdLocaleDescriptor* locale = nullptr;
  {
    TzdSqlRangeValueScope scope(aContext);
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* item = dynamic_cast<TzdSqlExprNode*>(list->GetItem(i));
      if (item == nullptr) continue;
      if (i == 0) locale = item->GetLocaleDesc(aContext);
      TzdVariant value;
      (void)item->GetType(aContext);
      item->GetValue(aContext, value);
      values.push_back(WithoutTrailingBlanks(value));
    }
  }
  TzdSqlUniqueVariantList seen(locale);
  TzdSqlRangeClearScope clear(FTable);
  for (const TzdVariant& value : values) {
    if (value.IsNull() || value.IsEmpty()) continue;
    if (!seen.AddValue(DistinctKeyOf(segment, value))) continue;
    IterateSingleValue(aContext, aList, aReadReversed, value);
  }
}

void TzdSqlRowRange::ApplyInSubquery(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed) {
  zdAssert(FKeyRelation->RelationFieldCount() == 1, u"zdsqlRowRange");
  const TzdSqlKeyRelationSegmentData& segment = *FKeyRelation->Segment(0);
  auto* select = dynamic_cast<TzdSqlSELECT*>(segment.ArgExpression);
  zdAssert(select != nullptr, u"zdsqlRowRange");
  select->SetSpecialInSubquery(true);
  TzdSqlTableProxy* result = select->GetResultTable(aContext, true);
  if (result == nullptr || result->FieldCount() == 0) return;
  // Sorted and distinct: a value met twice anywhere in the result would
  // otherwise read its keys, and produce its rows, twice.
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> sorted(result->CopySortedOnAllFields(nullptr));
  TzdSqlTableProxy* source = sorted ? sorted.get() : result;
  TzdSqlFieldProxy* column = source->FieldC(0);
  TzdLocaleDescriptor* locale = column->GetLocaleDesc();
  const uint32_t localeId = locale != nullptr ? locale->GetLocale() : 0;
  const uint32_t flags = locale != nullptr ? locale->GetFlags() : 0;
  auto* inSub = dynamic_cast<TzdSqlInSub*>(FKeyRelation->GetCondFactor()->GetCondPrimary());
  struct TAlwaysTrue {
    TzdSqlInSub* Predicate = nullptr;
    ~TAlwaysTrue() {
      if (Predicate != nullptr) Predicate->SetAlwaysTrue(false);
    }
  } alwaysTrue;
  if (inSub != nullptr && SameCollation(FTable, FKeyRelation->GetIndexName(), segment)) {
    alwaysTrue.Predicate = inSub;
    inSub->SetAlwaysTrue(true);
  }
  // Text values equal under the comparison need not sort next to each
  // other in the copy's order: those are also kept in a set.
  std::unique_ptr<TzdSqlUniqueVariantList> textSeen;
  if (segment.RelationKeyFieldIsAlpha) textSeen = std::make_unique<TzdSqlUniqueVariantList>(locale);
  TzdSqlRangeClearScope clear(FTable);
  TzdVariant previous;
  bool havePrevious = false;
  for (bool row = source->First(); row; row = source->Next()) {
    TzdVariant value = column->GetValue(aContext, false, column->GetType(), false);
    if (value.IsNull() || value.IsEmpty()) continue;
    value = WithoutTrailingBlanks(value);
    const TzdVariant key = DistinctKeyOf(segment, value);
    if (havePrevious) {
      const int order = zdSqlCompareVariants(previous, key, localeId, flags);
      if (order == 1 || order == 3) continue;
    }
    previous = key;
    havePrevious = true;
    if (textSeen && !textSeen->AddValue(key)) continue;
    // Reading the target moves only the target's cursor, never the
    // result's, so the loop over the result goes on where it was.
    IterateSingleValue(aContext, aList, aReadReversed, value);
  }
}
