// Factors; see zdsqlCondExp_Factors.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

TzdSqlFacLit::TzdSqlFacLit(TzdSqlNode* aParent) : TzdSqlFac(aParent) {}
TzdSqlFacLit::~TzdSqlFacLit() = default;
void TzdSqlFacLit::SetLiteral(TzdSqlLiteral* aLiteral) { FLiteral.reset(aLiteral); }

TzdSqlFacAgg::TzdSqlFacAgg(TzdSqlNode* aParent) : TzdSqlFac(aParent) {}
TzdSqlFacAgg::~TzdSqlFacAgg() = default;
void TzdSqlFacAgg::SetAggregate(TzdSqlAggregate* aValue) { FAggregate.reset(aValue); }

TzdSqlFacCond::TzdSqlFacCond(TzdSqlNode* aParent) : TzdSqlFac(aParent) {}
TzdSqlFacCond::~TzdSqlFacCond() = default;
void TzdSqlFacCond::SetCondExp(TzdSqlCondExp* aValue) { FCondExp.reset(aValue); }

TzdSqlFacParm::TzdSqlFacParm(TzdSqlNode* aParent) : TzdSqlFac(aParent) {
  if (TzdSqlRootNode* owner = GetOwner()) {
    FParmIndex = owner->GetParameters();
    owner->IncParmCount();
  }
}
