// The SELECT query's rewrites before its first bind; see
// zdsqlTableExp_Select.h.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"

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
  return false;
}
