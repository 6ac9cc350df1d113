// Query expressions and set operations; see zdsqlTableExp_QueryExp.h.
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"

#include "engine/sql/query/zdsqlTableExp.h"

TzdSqlTableExp::TzdSqlTableExp(TzdSqlNode* aParent) : TzdSqlRootNode(aParent) {}
TzdSqlTableExp::~TzdSqlTableExp() = default;

void TzdSqlTableExp::SetJoinTableExp(TzdSqlJoinTableExp* aValue) { FJoinTableExp.reset(aValue); }
void TzdSqlTableExp::SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue) { FNonJoinTableExp.reset(aValue); }
void TzdSqlTableExp::SetNestedTableExp(TzdSqlTableExp* aValue) { FNestedTableExp.reset(aValue); }

void TzdSqlTableExp::AddSetTerm(TzdSqlNonJoinTableTerm* aSetTerm, TzdSqlSetOp aSetOp, bool aAll) {
  FSetTerms.emplace_back(aSetTerm);
  aSetTerm->SetSetOp(aSetOp);
  aSetTerm->SetAll(aAll);
}

TzdSqlNonJoinTableExp::TzdSqlNonJoinTableExp(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlNonJoinTableExp::~TzdSqlNonJoinTableExp() = default;
void TzdSqlNonJoinTableExp::SetNonJoinTableTerm(TzdSqlNonJoinTableTerm* aValue) { FNonJoinTableTerm.reset(aValue); }

TzdSqlNonJoinTableTerm::TzdSqlNonJoinTableTerm(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlNonJoinTableTerm::~TzdSqlNonJoinTableTerm() = default;

void TzdSqlNonJoinTableTerm::SetNonJoinTablePrimary(TzdSqlNonJoinTablePrimary* aValue) {
  FNonJoinTablePrimary.reset(aValue);
}

void TzdSqlNonJoinTableTerm::AddSetPrimary(TzdSqlNonJoinTablePrimary* aSetPrimary, bool aAll) {
  FSetPrimaries.emplace_back(aSetPrimary);
  aSetPrimary->SetAll(aAll);
}

TzdSqlNonJoinTablePrimary::TzdSqlNonJoinTablePrimary(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlNonJoinTablePrimary::~TzdSqlNonJoinTablePrimary() = default;
void TzdSqlNonJoinTablePrimary::SetSelectSt(TzdSqlSELECT* aValue) { FSelectSt.reset(aValue); }
void TzdSqlNonJoinTablePrimary::SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue) { FNonJoinTableExp.reset(aValue); }
