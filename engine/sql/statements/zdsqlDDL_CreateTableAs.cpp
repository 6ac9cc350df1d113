// CREATE TABLE ... AS (SELECT ...) WITH [NO] DATA: the table takes the
// structure of the query's result, the names of the column list when one
// is written, and with DATA the result's rows; see zdsqlDDL.h.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "engine/sql/statements/zdsqlDDL.h"

void TzdSqlCREATETABLE::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  if (!FSubQuery || Bound) return;
  try {
    FSubQuery->Bind(aPrebinding, aContext);
    Bound = true;
  } catch (const EzdBaseException& e) {
    FSubQuery->Unbind();
    // An ambiguous name is the statement's own fault and is said at once;
    // anything else (a table made by an earlier statement of the same
    // script, say) is tried again when the statement runs.
    if (e.GetErrorString().find(u"Ambiguous") != std::u16string::npos) throw;
  }
}

void TzdSqlCREATETABLE::Unbind() {
  if (FSubQuery) FSubQuery->Unbind();
  Bound = false;
}

void TzdSqlCREATETABLE::CreateFromQuery(TzdSqlContext* aContext) {
  FSubQuery->SetDatabase(GetDatabase());
  TzdSqlUseGuard use(FSubQuery.get());
  try {
    if (!Bound) {
      FSubQuery->Bind(false, aContext);
      Bound = true;
    }
    TzdSqlTableProxy* result = FSubQuery->GetResultTable(aContext, !FEmptySubQuery);
    TzdSqlStringArray names;
    if (FSubQueryColumnList) {
      for (int32_t i = 0; i < FSubQueryColumnList->GetCount(); ++i)
        names.push_back(static_cast<TzdSqlInsertItem*>(FSubQueryColumnList->GetItem(i))->GetColumnNameStr());
      // A name without a column would be dropped without a word.
      if (int32_t(names.size()) > result->FieldCount()) {
        throw EzdInternalSQLException(
            u"Error %s: The column list names %d columns, the query gives %d",
            {TableNameLocation(), int32_t(names.size()), result->FieldCount()});
      }
    }
    result->CloneTable(DatabaseNameStr(), TableNameStr(), !FEmptySubQuery, names, true);
  } catch (...) {
    Unbind();
    throw;
  }
  // The next run reads the source again, and its tables are not kept open
  // in between.
  Unbind();
}
