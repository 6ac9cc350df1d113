// The SELECT query's rewrites before its first bind; see
// zdsqlTableExp_Select.h.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"

namespace {

// The one-row meta-table a SELECT without FROM reads.
constexpr char16_t kDummyTable[] = u"#dummy";

}  // namespace

bool TzdSqlSELECT::Simplify() {
  fFirstSimplify = false;
  // Counted against the prepared tree's budget, as condition rewrites are.
  CountSimplifyCall();
  if (FTableRefList == nullptr) {
    FTableRefList.reset(zdCreate<TzdSqlTableRefList>(this));
    auto* ref = static_cast<TzdSqlTableRef*>(FTableRefList->Add(zdCreate<TzdSqlTableRef>(this)));
    ref->SetTablenameStr(kDummyTable);
  }
  if (FSelectionList != nullptr && FSelectionList->Simplify()) return true;
  if (FTableRefList->FlattenJoins()) return true;
  if (FCondExpWhere != nullptr && FCondExpWhere->Simplify()) return true;
  if (FCondExpHaving != nullptr && FCondExpHaving->Simplify()) return true;
  return OuterJoinsToInner();
}

// A LEFT or RIGHT join whose NULL-extended rows WHERE rejects in every
// OR-term gives the rows of the inner join, which the planner handles
// better.
bool TzdSqlSELECT::OuterJoinsToInner() {
  if (FCondExpWhere == nullptr || FCondExpWhere->GetCondTermCount() == 0) return false;
  for (int32_t i = 0; i < FTableRefList->GetCount(); ++i) {
    TzdSqlJoinTableExp* join = nullptr;
    if (!FTableRefList->GetTableRef(i)->IsLeftOrRightJoin(join) || join == nullptr) continue;
    TzdSqlTableRef* side = join->GetJoinType() == jtLeftOuter ? join->GetTableRef2() : join->GetTableRef1();
    if (side == nullptr) continue;
    const std::u16string name = !side->GetAliasStr().empty() ? side->GetAliasStr() : side->GetTablenameStr();
    if (name.empty()) continue;
    bool everyTerm = true;
    for (int32_t t = 0; t < FCondExpWhere->GetCondTermCount() && everyTerm; ++t) {
      TzdSqlCondTerm* term = FCondExpWhere->GetCondTerm(t);
      bool rejects = false;
      for (int32_t f = 0; f < term->GetCondFactorCount() && !rejects; ++f) {
        TzdSqlCP* primary = term->GetCondFactor(f)->GetCondPrimary();
        rejects = primary != nullptr && primary->IsNonNullFilterOn(name);
      }
      everyTerm = rejects;
    }
    if (!everyTerm) continue;
    join->SetJoinType(jtInner);
    return true;
  }
  return false;
}
