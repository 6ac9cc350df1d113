// The condition tree; see zdsqlCondExp_Conditions.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

TzdSqlCondExp::TzdSqlCondExp(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlCondExp::~TzdSqlCondExp() = default;

TzdSqlCondTerm* TzdSqlCondExp::AddCondTerm(TzdSqlCondTerm* aTerm) {
  CondTermList.emplace_back(aTerm);
  return aTerm;
}

TzdSqlCondTerm::TzdSqlCondTerm(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlCondTerm::~TzdSqlCondTerm() = default;

TzdSqlCondFactor* TzdSqlCondTerm::AddCondFactor(TzdSqlCondFactor* aFactor) {
  fCondFactorList.emplace_back(aFactor);
  return aFactor;
}
