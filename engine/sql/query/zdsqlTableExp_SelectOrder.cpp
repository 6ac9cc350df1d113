// ORDER BY of a SELECT result: the hidden columns ORDER BY needs, how an
// ORDER BY name or number finds its field, the index that describes the
// requested order (for the sort, and for the row builder to read a source
// in that order), the sort itself and the copy that hides the ORDER BY
// columns from the client; see zdsqlTableExp_Select.h.
//
// Names are compared by whole segments: "t.id" or "id" never stands for a
// column "pid", only for "id" or a name that ends in ".id".
#include <memory>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlRecordCopier.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"

bool zdSqlNameSegmentMatches(std::u16string_view aFullName, std::u16string_view aName) {
  if (aName.empty()) return false;
  if (zdSqlSameName(aFullName, aName)) return true;
  if (aFullName.size() <= aName.size() || aFullName[aFullName.size() - aName.size() - 1] != u'.') return false;
  return zdSqlSameName(aFullName.substr(aFullName.size() - aName.size()), aName);
}

namespace {

constexpr char16_t kOrderByIndex[] = u"OrderByIndex";

// "t.c" or "c" of an ORDER BY column, quotes removed.
std::u16string QualifiedName(TzdSqlOrderColumn* aColumn) {
  const std::u16string field = zdSqlUnquote(aColumn->GetFieldNameStr());
  const std::u16string table = zdSqlUnquote(aColumn->GetTableNameStr());
  return table.empty() ? field : table + u"." + field;
}

// The column reference an output column's expression is, nil when it is
// anything more (a sign, an operator, a function call): "-c" is ordered by
// its own values, never by c's.
TzdSqlFieldRef* PlainColumnRef(TzdSqlSimpleExpression* aExpression) {
  if (aExpression == nullptr || aExpression->GetTermCount() != 1) return nullptr;
  TzdSqlTerm* term = aExpression->GetTerm(0);
  if (term->GetFactorCount() != 1) return nullptr;
  auto* factor = zdSqlExactCast<TzdSqlFacColumn>(term->GetFactor(0));
  if (factor == nullptr || factor->GetUnaryMinus() || factor->GetFieldRef() == nullptr) return nullptr;
  TzdSqlFieldRef* ref = factor->GetFieldRef();
  return ref->GetArgCount() == 0 ? ref : nullptr;
}

// The text of the column reference an output column's expression is,
// empty when it is anything more.
std::u16string LeadingColumnText(TzdSqlSimpleExpression* aExpression) {
  TzdSqlFieldRef* ref = PlainColumnRef(aExpression);
  return ref != nullptr ? zdTrim(ref->ToString()) : std::u16string();
}

TzdSqlSimpleExpression* ExpressionOf(TzdColumnList* aColumns, int32_t aIndex) {
  return dynamic_cast<TzdSqlSimpleExpression*>(aColumns->GetColumn(aIndex)->GetInfo());
}

int32_t VisibleColumnCount(TzdColumnList* aColumns) {
  int32_t count = 0;
  for (int32_t i = 0; i < aColumns->Count(); ++i) {
    if (!aColumns->GetColumn(i)->GetHidden()) ++count;
  }
  return count;
}

}  // namespace

// The output column an ORDER BY name stands for, -1 when none; several
// candidates for an unqualified name raise the ambiguity message.
static int32_t OutputColumnOf(TzdSqlSELECT* aSelect, const std::u16string& aName) {
  TzdColumnList* columns = aSelect->GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    if (zdSqlSameName(columns->GetColumn(i)->GetName(), aName)) return i;
  }
  const size_t dot = aName.rfind(u'.');
  const std::u16string field = dot == std::u16string::npos ? aName : aName.substr(dot + 1);
  if (dot != std::u16string::npos) {
    // t.c: a column that reads t.c, or the table's own name in place of
    // its correlation name, or an unqualified c of the only table.
    const std::u16string table = aName.substr(0, dot);
    std::u16string realName;
    const int32_t entry = aSelect->TableAliasIndex(table);
    if (entry >= 0 && aSelect->GetTablesReferencedByOrder()->GetItem(entry)->GetTable() != nullptr) {
      realName = aSelect->GetTablesReferencedByOrder()->GetItem(entry)->GetTable()->GetName() + u"." + field;
    }
    const bool singleTable = aSelect->GetTablesReferencedByOrder()->Count() == 1;
    for (int32_t i = 0; i < columns->Count(); ++i) {
      const std::u16string text = LeadingColumnText(ExpressionOf(columns, i));
      if (text.empty()) continue;
      if (zdSqlSameName(text, aName) || (!realName.empty() && zdSqlSameName(text, realName))) return i;
      if (singleTable && text.find(u'.') == std::u16string::npos && zdSqlSameName(text, field)) return i;
    }
    return -1;
  }
  // c: a column named "x.c", or one that reads "x.c"; two of them are
  // ambiguous.
  int32_t found = -1;
  for (int32_t i = 0; i < columns->Count(); ++i) {
    const std::u16string text = LeadingColumnText(ExpressionOf(columns, i));
    if (!zdSqlNameSegmentMatches(columns->GetColumn(i)->GetName(), aName) &&
        (text.empty() || !zdSqlNameSegmentMatches(text, aName))) {
      continue;
    }
    if (found >= 0 && !columns->GetColumn(i)->GetHidden()) {
      throw EzdInternalSQLException(u"Ambiguous unqualified column reference: \"%s\"", {aName});
    }
    if (found < 0) found = i;
  }
  return found;
}

std::vector<std::u16string> TzdSqlSELECT::HiddenOrderColumns() {
  std::vector<std::u16string> hidden;
  if (FOrderList == nullptr) return hidden;
  for (int32_t i = 0; i < FOrderList->GetCount(); ++i) {
    auto* item = static_cast<TzdSqlOrderItem*>(FOrderList->GetItem(i));
    if (item->GetColumn() == nullptr) continue;
    const std::u16string name = QualifiedName(item->GetColumn());
    if (OutputColumnOf(this, name) < 0) hidden.push_back(name);
  }
  return hidden;
}

int32_t TzdSqlSELECT::OrderColumnFieldIndex(TzdFieldsDescriptor* aFields, const std::u16string& aName) {
  const int32_t column = OutputColumnOf(this, aName);
  if (column >= 0) {
    const int32_t field = aFields->GetFieldFromName(GetColumns()->GetColumn(column)->GetName());
    if (field >= 0) return field;
  }
  int32_t field = aFields->GetFieldFromName(aName);
  if (field >= 0) return field;
  const size_t dot = aName.rfind(u'.');
  const std::u16string last = dot == std::u16string::npos ? aName : aName.substr(dot + 1);
  field = -1;
  for (int32_t i = 0; i < aFields->GetFieldCount(); ++i) {
    if (!zdSqlNameSegmentMatches(aFields->GetFieldDescriptor(i)->GetName(), last)) continue;
    if (field >= 0) throw EzdInternalSQLException(u"Ambiguous unqualified column reference: \"%s\"", {aName});
    field = i;
  }
  if (field < 0) RaiseUnknownColumn(aName);
  return field;
}

namespace {

// The locale a text key of the order takes: the item's (locale or
// collation), else the field's own with its flags, else the table's, else
// the database's; the item's comparison options apply on top. Nothing is
// attached when neither the item nor the field names a locale (the key
// keeps the field's plain order).
void AttachOrderLocale(TzdKeyFieldDescriptor* aKeyField, TzdSqlOrderItem* aItem, TzdFieldDescriptor* aField,
                       TzdDataDictionary* aDictionary, int32_t aDatabaseLocale) {
  const int32_t itemLocale = aItem->GetLocale();
  TzdLocaleDescriptor* own = aField->GetLocaleDescriptor();
  if (itemLocale == 0 && own == nullptr && aItem->GetCollationNameStr().empty()) return;
  TzdLocaleDescriptor* locale = aKeyField->AddLocaleDescriptor();
  if (itemLocale != 0) {
    locale->SetLocale(static_cast<uint32_t>(itemLocale));
  } else if (own != nullptr) {
    locale->Assign(own);
  } else if (TzdLocaleDescriptor* table = aDictionary->GetLocaleDescriptor()) {
    locale->SetLocale(table->GetLocale());
  } else {
    locale->SetLocale(static_cast<uint32_t>(aDatabaseLocale));
  }
  if (TzdSqlCompareFlags* flags = aItem->GetCompareFlags()) {
    locale->SetIgnoreKanaType(flags->GetIgnoreKanaType());
    locale->SetIgnoreNonSpace(flags->GetIgnoreNonSpace());
    locale->SetIgnoreSymbols(flags->GetIgnoreSymbols());
    locale->SetIgnoreWidth(flags->GetIgnoreWidth());
    locale->SetUseStringSort(flags->GetUseStringSort());
  }
}

}  // namespace

void zdSqlAddOrderScopeColumn(TzdSqlOrderByScope* aScope, int32_t aPosition, TzdSqlSimpleExpression* aExpression) {
  std::u16string name;
  if (TzdSqlFieldRef* ref = PlainColumnRef(aExpression)) {
    const std::u16string field = zdSqlUnquote(ref->GetFieldNameStr());
    const std::u16string table = zdSqlUnquote(ref->GetTableNameStr());
    name = table.empty() ? field : table + u"." + field;
  }
  // The scope keeps one entry per name and numbers entries by count: a
  // column that repeats a name, or has none, takes a name of its own so
  // that the positions after it stay right.
  if (name.empty() || aScope->FindColumn(name, false) >= 0) name = u"\x01#" + zdIntToStr(aPosition);
  aScope->AddColumn(name);
}

TzdIndexDescriptor* TzdSqlSELECT::BuildOrderByIndex(TzdDataDictionary* aDictionary) {
  std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
      TzdIndexDescriptor::CreateStandalone(0, kOrderByIndex, 0, nullptr));
  index->SetDups(idAll);
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
  const int32_t databaseLocale = GetDatabase() != nullptr ? GetDatabase()->GetLCID() : 0;
  for (int32_t i = 0; i < FOrderList->GetCount(); ++i) {
    auto* item = static_cast<TzdSqlOrderItem*>(FOrderList->GetItem(i));
    int32_t field = -1;
    if (item->GetColumn() == nullptr) {
      // A position counts the columns the client sees.
      field = item->GetIndex() - 1;
      if (field < 0 || field >= VisibleColumnCount(GetColumns()) || field >= fields->GetFieldCount()) {
        throw EzdInternalSQLException(u"Column index in ORDER BY out of range: " + zdIntToStr(item->GetIndex()));
      }
    } else {
      const std::u16string name = QualifiedName(item->GetColumn());
      field = OrderColumnFieldIndex(fields, name);
      if (field < 0 || field >= fields->GetFieldCount()) {
        throw EzdInternalSQLException(u"Can't resolve order column '" + name + u"' at " +
                                      TokenPosStr(item->GetColumn()->GetFieldName()));
      }
    }
    TzdFieldDescriptor* descriptor = fields->GetFieldDescriptor(field);
    TzdKeyFieldDescriptor* keyField = nullptr;
    if (zdIsInlineTextType(descriptor->GetFieldType())) {
      auto* text =
          static_cast<TzdTextKeyFieldDescriptor*>(key->Add(field, &TzdExtTextKeyFieldDescriptor::ClassInfo()));
      AttachOrderLocale(text, item, descriptor, aDictionary, databaseLocale);
      text->SetIgnoreCase(item->GetIgnoreCase());
      keyField = text;
    } else {
      keyField = key->Add(field);
    }
    keyField->SetAscend(!item->GetDescending());
    keyField->SetNullBehaviour(item->GetNullBehaviour());
  }
  return index.release();
}

void TzdSqlSELECT::ApplyOrderBy(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, bool aSort,
                                const TzdIndexDescriptor* aBuilt) {
  if (FOrderList == nullptr || !aSort) return;
  if (aResult->GetIsTemp()) {
    // A result filled again keeps the order index an earlier execution
    // made: its keys were written with the rows, so it only becomes
    // current (the sort would first copy the whole dictionary to learn
    // that the index fits).
    const int32_t number = aResult->GetIndexIndex(kOrderByIndex);
    TzdMainIndicesDescriptor* indices =
        number >= 0 ? aResult->GetCursor()->GetTableDescriptor()->GetIndicesDescriptor() : nullptr;
    if (indices != nullptr && number < indices->GetIndexCount()) {
      std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> made(
          aBuilt == nullptr ? BuildOrderByIndex(aResult->GetCursor()->GetDictionary()) : nullptr);
      const TzdIndexDescriptor* wanted = aBuilt != nullptr ? aBuilt : made.get();
      if (indices->GetIndexDescriptor(number)->GetKeyDescriptor()->IsEqual(wanted->GetKeyDescriptor())) {
        aResult->SetIndex(kOrderByIndex);
        return;
      }
    }
  }
  auto builder = [this](TzdSqlContext*, TzdDataDictionary* aDictionary, const TzdSqlFieldResolver&, bool, bool,
                        bool) -> TzdIndexDescriptor* { return BuildOrderByIndex(aDictionary); };
  auto resolver = [this](TzdSqlContext*, TzdDataDictionary* aDictionary, const std::u16string& aName) {
    return OrderColumnFieldIndex(aDictionary->GetFieldsDescriptor(), aName);
  };
  const uint32_t code = aResult->Sort(aContext, builder, resolver, false, false);
  if (code != 0) throw EzdSqlException(code);
}

void TzdSqlSELECT::SortResult(TzdSqlContext* aContext, TzdSqlTableProxy* aResult, const TzdIndexDescriptor* aBuilt) {
  if (FOrderList == nullptr) return;
  if (FRowBuilder != nullptr && FRowBuilder->SortedState == ssOrdered) return;
  if (FRowBuilder != nullptr) {
    FRowBuilder->LogNormal(u"No existing index that matched the ORDER BY clause was found - sorting results");
  }
  ApplyOrderBy(aContext, aResult, true, aBuilt);
}

std::u16string TzdSqlSELECT::SelectionAliasForField(const std::u16string& aFieldName, TzdSqlTableProxy* aTable) {
  if (FSelectionList == nullptr) return aFieldName;
  for (int32_t i = 0; i < FSelectionList->GetCount(); ++i) {
    TzdSqlSelection* item = FSelectionList->GetSelection(i);
    if (item->GetColumn() == nullptr) continue;
    TzdSqlSimpleExpression* expression = item->GetSimpleExpression();
    if (expression == nullptr || expression->GetTermCount() == 0 || expression->GetTerm(0)->GetFactorCount() == 0) {
      continue;
    }
    auto* factor = zdSqlExactCast<TzdSqlFacColumn>(expression->GetTerm(0)->GetFactor(0));
    TzdSqlFieldRef* ref = factor != nullptr ? factor->GetFieldRef() : nullptr;
    if (ref == nullptr || ref->GetFieldNameStr() != aFieldName) continue;
    const std::u16string table = ref->GetTableNameStr();
    if (table.empty() || (aTable != nullptr && (table == aTable->GetName() || table == aTable->GetAlias()))) {
      return item->GetColumn()->GetColumnNameStr();
    }
  }
  return aFieldName;
}

TzdSqlTableProxy* TzdSqlSELECT::CopyWithoutHiddenColumns(TzdSqlTableProxy* aResult) {
  if (aResult->VisibleFieldCount() == aResult->FieldCount()) return nullptr;
  std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter> visible(zdCreate<TzdSqlFieldDefList>());
  std::unique_ptr<TzdSqlRecordCopier, TzdFreeDeleter> copier;
  std::vector<int32_t> kept;
  for (int32_t i = 0; i < aResult->FieldCount(); ++i) {
    TzdSqlFieldProxy* field = aResult->FieldNC(i);
    if (field->IsHidden()) continue;
    kept.push_back(i);
    visible->AddField(field->Name(), field->Description(), field->GetType(), field->GetSize(), field->GetDecimals(),
                      1, 1, false, dtNull, TzdVariant::Null(), false, field->GetLocaleDesc(), nullptr);
  }
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> target(
      GetDatabase()->CreateTemporaryTableWithoutIndex(this, *visible));
  target->SetIsTemp(true);
  copier.reset(zdCreate<TzdSqlRecordCopier>(GetCopyBlobs(), IsView()));
  for (size_t i = 0; i < kept.size(); ++i) {
    copier->Add(aResult->FieldNC(kept[i]), target->FieldNC(static_cast<int32_t>(i)));
  }
  TzdSqlFillTransaction transaction(GetDatabase());
  TzdSqlBatchPost batch(target.get());
  for (bool row = aResult->First(); row; row = aResult->Next()) {
    target->Insert();
    copier->Execute();
    target->Post(false);
  }
  batch.Finish();
  transaction.Commit();
  return target.release();
}
