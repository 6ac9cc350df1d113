// The literal base; see zdsqlCondExp_Literals.h.
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"

void TzdSqlLiteral::Clear() { RaiseAbstract(); }

double TzdSqlLiteral::AddIntervalTo(TzdSqlContext*, double) { RaiseTypeMismatch(u""); }

TzdVariant TzdSqlLiteral::GetValue(TzdSqlContext*) { RaiseAbstract(); }

void TzdSqlLiteral::MatchType(TzdSqlContext*, TzdFieldType) { RaiseAbstract(); }

double TzdSqlLiteral::SubtractIntervalFrom(TzdSqlContext*, double) { RaiseTypeMismatch(u""); }
