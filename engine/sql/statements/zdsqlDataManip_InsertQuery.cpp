// INSERT INTO ... from a query: the source's visible columns pair with the
// target columns by position; see zdsqlDML.h.
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlDML.h"

uint32_t TzdSqlINSERT::InsertFromQuery(TzdSqlContext* aContext, int64_t& aRowsAffected) {
  TzdSqlTableProxy* table = GetT();
  TzdColumnList* columns = GetColumns();
  // The whole source is built before the first insert, so a query over
  // the target reads none of the rows this statement writes.
  TzdSqlTableProxy* source = FTableExp->GetResultTable(aContext, true);
  source->First();
  std::vector<TzdSqlFieldProxy*> visible;
  for (int32_t i = 0; i < source->FieldCount(); ++i) {
    TzdSqlFieldProxy* field = source->FieldC(i);
    if (!field->IsHidden()) visible.push_back(field);
  }
  if (static_cast<int32_t>(visible.size()) != columns->Count()) {
    throw EzdInternalSQLException(
        9985, std::u16string_view(
                  u"Error in INSERT statement:Source table expression's column count does not match target table"));
  }
  if (!source->Eof()) {
    for (size_t k = 0; k < visible.size(); ++k) {
      TzdSqlFieldProxy* target = static_cast<TzdSqlFieldProxy*>(columns->GetColumn(int32_t(k))->GetInfo());
      if (visible[k]->IsNull() || zdSqlSameAssignmentFamily(visible[k]->GetType(), target->GetType())) continue;
      RaiseStatementError(zdFormat(u"The type for source column %d (column name \"%s\") is incompatible with the "
                                   u"type for  target column %d (column name \"%s\")",
                                   {int32_t(k), visible[k]->Name(), int32_t(k), target->Name()}));
    }
  }
  for (; !source->Eof(); source->Next()) {
    table->Insert();
    table->SetDefaults();
    for (size_t k = 0; k < visible.size(); ++k) {
      const TzdVariant value = visible[k]->GetValue(aContext, false, visible[k]->GetType(), false);
      // An unassigned value leaves the default; NULL overwrites it.
      if (value.IsEmpty()) continue;
      static_cast<TzdSqlFieldProxy*>(columns->GetColumn(int32_t(k))->GetInfo())->SetValue(value, false, false);
    }
    if (const uint32_t code = table->PostNoDefaults(); code != 0) return code;
    ++aRowsAffected;
  }
  return 0;
}
