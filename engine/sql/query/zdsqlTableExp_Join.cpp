// Joined tables; see zdsqlTableExp_Join.h.
#include "engine/sql/query/zdsqlTableExp_Join.h"

#include "engine/sql/expressions/zdsqlCondExp.h"

TzdSqlJoinTableExp::TzdSqlJoinTableExp(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlJoinTableExp::~TzdSqlJoinTableExp() = default;
void TzdSqlJoinTableExp::SetCondExp(TzdSqlCondExp* aValue) { FCondExp.reset(aValue); }
