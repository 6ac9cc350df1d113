// The table proxy as a live result: SetMappingCursor wraps this proxy's
// cursor (the base table's) in a mapping cursor whose layout is the
// result's columns (zdsqlLiveCursor.h). Part of the unit zdsqlProxies.
#include <memory>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlFilter.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdsqlColumnCalculator.h"
#include "engine/sql/entry/zdsqlLiveCursor.h"

namespace {

constexpr uint32_t kNotSupported = 12289;

// A copy of the base field aField (name, description, type, units,
// decimals, required, its effective locale) as the next result field.
TzdFieldDescriptor* CopyBaseField(TzdFieldsDescriptor* aTarget, TzdFieldDescriptor* aField) {
  TzdFieldDescriptor* copy = aTarget->AddField(aField->GetName(), aField->GetDesc(), aField->GetFieldType(),
                                               aField->GetUnits(), aField->GetDecPl(), aField->GetRequired());
  if (const TzdLocaleDescriptor* locale = aField->GetUsedLocaleDescriptor()) {
    const auto& info = static_cast<const TzdDictionaryItemClassInfo&>(locale->GetClassInfo());
    copy->AddLocaleDescriptor(&info)->Assign(locale);
  }
  return copy;
}

// The result layout: the output columns, then the key fields of the base
// cursor's current index that are no output column, hidden from clients
// so that the live cursor can keep the index's order.
void DescribeResult(TzdFieldsDescriptor* aResult, TzdFieldsDescriptor* aBase, TzdSqlAbstractCursor* aCursor,
                    const std::u16string& aCurIndex, const std::vector<TzdSqlLiveColumn>& aFieldList) {
  for (const TzdSqlLiveColumn& column : aFieldList) {
    if (column.Expression != nullptr) {
      // A text column of unknown size gets the size of a result column.
      const bool text = zdIsStringType(column.Type);
      aResult->AddField(column.Name, u"", column.Type, text && column.Size <= 0 ? 255 : column.Size, column.Decimals,
                        false);
      continue;
    }
    const int32_t field = aBase->GetFieldFromName(column.Name);
    if (field < 0) throw EzdInternalSQLException(u"Column %s not found in table", {column.Name});
    CopyBaseField(aResult, aBase->GetFieldDescriptor(field));
  }
  if (aCurIndex == kzdSqlUnknownIndex) return;
  TzdMainIndicesDescriptor* indices = aCursor->GetDictionary()->GetIndicesDescriptor();
  int32_t current = -1;
  if (indices == nullptr || aCursor->sbcGetIndexID(current) != 0 || current < 0) return;
  for (int32_t n = 0; n < indices->GetIndexCount(); ++n) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(n);
    if (index->GetNumber() != current) continue;
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    for (int32_t k = 0; key != nullptr && k < key->GetKeyFieldCount(); ++k) {
      TzdFieldDescriptor* field = aBase->GetFieldDescriptor(key->ckdGetKeyField(k)->GetFieldNumber());
      if (aResult->GetFieldFromName(field->GetName()) >= 0) continue;
      CopyBaseField(aResult, field)->SetNoClientAccess(true);
    }
  }
}

// The layout key: aPrefix, then each name with its length before it (no
// two layouts give one key), each column's kind and a computed column's
// type, size and decimals.
std::u16string LayoutKey(const std::u16string& aPrefix, const std::u16string& aTable, const std::u16string& aIndex,
                         const std::vector<TzdSqlLiveColumn>& aFieldList) {
  std::u16string key = aPrefix;
  auto add = [&](const std::u16string& aText) { key += zdIntToStr(int32_t(aText.size())) + u':' + aText; };
  add(aTable);
  add(aIndex);
  for (const TzdSqlLiveColumn& column : aFieldList) {
    add(column.Name);
    if (column.Expression == nullptr) {
      key += u'f';
      continue;
    }
    key += u'e' + zdIntToStr(int32_t(column.Type)) + u',' + zdIntToStr(column.Size) + u',' +
           zdIntToStr(column.Decimals);
  }
  return key;
}

}  // namespace

void TzdSqlTableProxy::SetMappingCursor(TzdSqlContext* aContext, const std::u16string& aFilterText,
                                        const std::vector<TzdSqlLiveColumn>& aFieldList, TzdSqlLiveLayout* aLayout) {
  (void)aContext;
  auto* base = dynamic_cast<TzdServerBaseCursor*>(stpCursor);
  if (base == nullptr || FMappingCursor != nullptr)
    throw EzdSqlTableProxyException(kNotSupported, u"%s is not supported by %s",
                                    {u"SetMappingCursor", std::u16string(stpCursor != nullptr ? stpCursor->ClassName()
                                                                                              : u"nil")});
  // The result dictionary follows from the table's structure, the index
  // the cursor stands on and the columns: one described for the same key
  // serves again.
  const std::u16string key =
      aLayout != nullptr && !aLayout->Prefix.empty() ? LayoutKey(aLayout->Prefix, FName, CurIndex, aFieldList)
                                                     : std::u16string();
  const bool described = !key.empty() && key == aLayout->Key && aLayout->Dictionary != nullptr;
  std::unique_ptr<TzdSqlLiveCursorMappingHandler, TzdFreeDeleter> handler(
      zdCreate<TzdSqlLiveCursorMappingHandler>(described ? aLayout->Dictionary : nullptr));
  handler->InternalFieldsDescriptor = GetFieldsDescriptor();
  handler->SetProxySource(stpCursor, FName, FDataBase->GetLCID(), FDataBase->GetMode());
  if (!described) {
    DescribeResult(handler->GetDictionary()->GetFieldsDescriptor(), handler->InternalFieldsDescriptor, stpCursor,
                   CurIndex, aFieldList);
  }
  if (!aFilterText.empty()) {
    TzdSqlFilterDescriptor filter(aFilterText);
    TzdFilterID filterID = 0;
    uint32_t code = stpCursor->FilterAddCustom(&filter, filterID);
    if (code == 0) code = stpCursor->FilterActivate(filterID);
    if (code != 0) throw EzdSqlDatabaseProxyException(code);
  }
  // Each computed column is compiled over the base layout now: a text that
  // does not compile refuses the live result before any cursor changes.
  for (size_t i = 0; i < aFieldList.size(); ++i) {
    if (aFieldList[i].Expression == nullptr) continue;
    handler->AddComputedColumn(int32_t(i), zdCreate<TzdSqlColumnCalculator>(handler->InternalFieldsDescriptor,
                                                                          aFieldList[i].SqlText, stpCursor));
  }
  handler->BuildMaps();
  handler->SetLayoutKey(key);
  if (!key.empty() && !described) {
    aLayout->Key = key;
    aLayout->Dictionary = handler->ShareDictionary();
  }
  // The mapping cursor owns the base cursor and the handler from here on.
  FMappingCursor = zdCreate<TzdServerMappingCursor>(base, handler.release());
}
