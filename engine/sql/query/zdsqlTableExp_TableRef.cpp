// Table references and the FROM list; see zdsqlTableExp_TableRef.h.
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

#include "engine/sql/query/zdsqlTableExp.h"

TzdSqlTableRef::TzdSqlTableRef(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlTableRef::~TzdSqlTableRef() = default;

void TzdSqlTableRef::AddParm(TzdSqlSimpleExpression* aValueExp) {
  TzdSqlOwned<TzdSqlSimpleExpression> value(aValueExp);
  std::unique_ptr<TzdSqlExecParm, TzdFreeDeleter> parm(zdCreate<TzdSqlExecParm>(value.get()));
  value.release();  // the argument holds it now
  FParmList.push_back(std::move(parm));
}

void TzdSqlTableRef::SetTableExp(TzdSqlTableExp* aValue) { FTableExp.reset(aValue); }
