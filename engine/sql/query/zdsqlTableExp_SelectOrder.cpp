// ORDER BY of a plain SELECT result: the hidden columns ORDER BY needs and
// the sort of the result; see zdsqlTableExp_Select.h.
#include <memory>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

constexpr char16_t kOrderByIndex[] = u"OrderByIndex";

bool IsTextType(TzdFieldType aType) {
  return aType == zdtChar || aType == zdtWideChar || aType == zdtShortString || aType == zdtNullString ||
         aType == zdtWideString;
}

// "t.c" or "c" of an ORDER BY column, quotes removed.
std::u16string QualifiedName(TzdSqlOrderColumn* aColumn) {
  const std::u16string field = zdSqlUnquote(aColumn->GetFieldNameStr());
  const std::u16string table = zdSqlUnquote(aColumn->GetTableNameStr());
  return table.empty() ? field : table + u"." + field;
}

// The text of the column reference an output column's expression begins
// with, empty when it begins otherwise.
std::u16string LeadingColumnText(TzdSqlSimpleExpression* aExpression) {
  if (aExpression == nullptr || aExpression->GetTermCount() == 0) return std::u16string();
  TzdSqlTerm* term = aExpression->GetTerm(0);
  if (term->GetFactorCount() == 0) return std::u16string();
  auto* factor = dynamic_cast<TzdSqlFacColumn*>(term->GetFactor(0));
  if (factor == nullptr || factor->GetFieldRef() == nullptr) return std::u16string();
  return zdTrim(factor->GetFieldRef()->ToString());
}

}  // namespace

// The output column an ORDER BY name stands for, -1 when none.
static int32_t OutputColumnOf(TzdSqlSELECT* aSelect, const std::u16string& aName) {
  TzdColumnList* columns = aSelect->GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    if (zdSqlSameName(columns->GetColumn(i)->GetName(), aName)) return i;
  }
  const size_t dot = aName.rfind(u'.');
  for (int32_t i = 0; i < columns->Count(); ++i) {
    auto* expression = static_cast<TzdSqlSimpleExpression*>(columns->GetColumn(i)->GetInfo());
    const std::u16string text = LeadingColumnText(expression);
    if (text.empty()) continue;
    if (zdSqlSameName(text, aName)) return i;
    // An unqualified reference answers for a qualified name of its table,
    // and a qualified one for its column name alone.
    const size_t textDot = text.rfind(u'.');
    if (dot != std::u16string::npos && textDot == std::u16string::npos &&
        zdSqlSameName(text, aName.substr(dot + 1))) {
      return i;
    }
    if (dot == std::u16string::npos && textDot != std::u16string::npos &&
        zdSqlSameName(text.substr(textDot + 1), aName)) {
      return i;
    }
  }
  return -1;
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

void TzdSqlSELECT::SortResult(TzdSqlContext* aContext, TzdSqlTableProxy* aResult) {
  if (FOrderList == nullptr) return;
  if (FRowBuilder != nullptr && FRowBuilder->SortedState == ssOrdered) return;
  if (FRowBuilder != nullptr) {
    FRowBuilder->LogNormal(u"No existing index that matched the ORDER BY clause was found - sorting results");
  }
  auto builder = [this](TzdSqlContext*, TzdDataDictionary* aDictionary, const TzdSqlFieldResolver&, bool, bool,
                        bool) -> TzdIndexDescriptor* {
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> index(
        TzdIndexDescriptor::CreateStandalone(0, kOrderByIndex, 0, nullptr));
    index->SetDups(idAll);
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    TzdFieldsDescriptor* fields = aDictionary->GetFieldsDescriptor();
    for (int32_t i = 0; i < FOrderList->GetCount(); ++i) {
      auto* item = static_cast<TzdSqlOrderItem*>(FOrderList->GetItem(i));
      int32_t field = -1;
      std::u16string name;
      if (item->GetColumn() == nullptr) {
        field = item->GetIndex() - 1;
        if (field < 0 || field >= GetColumns()->Count()) {
          throw EzdInternalSQLException(u"Column index in ORDER BY out of range: " + zdIntToStr(item->GetIndex()));
        }
      } else {
        name = QualifiedName(item->GetColumn());
        field = OutputColumnOf(this, name);
        if (field < 0) field = fields->GetFieldFromName(name);
      }
      if (field < 0 || field >= fields->GetFieldCount()) {
        throw EzdInternalSQLException(u"Can't resolve order column '" + name + u"' at " +
                                      TokenPosStr(item->GetColumn()->GetFieldName()));
      }
      TzdKeyFieldDescriptor* keyField = nullptr;
      if (IsTextType(fields->GetFieldDescriptor(field)->GetFieldType())) {
        auto* text = static_cast<TzdTextKeyFieldDescriptor*>(key->Add(field, &TzdTextKeyFieldDescriptor::ClassInfo()));
        text->SetIgnoreCase(item->GetIgnoreCase());
        keyField = text;
      } else {
        keyField = key->Add(field);
      }
      keyField->SetAscend(!item->GetDescending());
      keyField->SetNullBehaviour(item->GetNullBehaviour());
    }
    return index.release();
  };
  const uint32_t code = aResult->Sort(aContext, builder, TzdSqlFieldResolver(), false, false);
  if (code != 0) throw EzdSqlException(code);
}
