// Value expressions; see zdsqlCondExp_Values.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

TzdSqlSimpleExpression::TzdSqlSimpleExpression(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlSimpleExpression::~TzdSqlSimpleExpression() = default;

TzdSqlTerm* TzdSqlSimpleExpression::AddTerm(TzdSqlTerm* aTerm) {
  TermList.emplace_back(aTerm);
  return aTerm;
}

TzdSqlTerm::TzdSqlTerm(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlTerm::~TzdSqlTerm() = default;

TzdSqlFac* TzdSqlTerm::AddFactor(TzdSqlFac* aFactor) {
  FactorList.emplace_back(aFactor);
  return aFactor;
}
