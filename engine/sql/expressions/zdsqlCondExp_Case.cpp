// CASE, COALESCE and NULLIF; see zdsqlCondExp_Case.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

TzdSqlWhenClause::TzdSqlWhenClause(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlWhenClause::~TzdSqlWhenClause() = default;
void TzdSqlWhenClause::SetWhenExp(TzdSqlCondExp* aValue) { FWhenExp.reset(aValue); }
