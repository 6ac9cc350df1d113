// The SELECT query and its select list; see zdsqlTableExp_Select.h.
#include "engine/sql/query/zdsqlTableExp_Select.h"

#include <algorithm>
#include <vector>

#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"

TzdSqlSelectionList::TzdSqlSelectionList(TzdSqlNode* aOwner) : TzdSqlNodeList(aOwner) { SetOwnsItems(false); }

TzdSqlSelectionList::~TzdSqlSelectionList() {
  std::vector<TzdSqlNode*> items;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdSqlNode* item = GetItem(i);
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
  }
  Clear();
  for (TzdSqlNode* item : items) zdFree(item);
}

TzdSqlSELECT::TzdSqlSELECT(TzdSqlNode* aParent) : TzdSqlColumnListOwner(aParent) {}
TzdSqlSELECT::~TzdSqlSELECT() = default;

void TzdSqlSELECT::SetLimitIntFactor(TzdSqlFacParm* aValue) { fLimitIntFactor.reset(aValue); }
void TzdSqlSELECT::SetLimitStartFactor(TzdSqlFacParm* aValue) { fLimitStartFactor.reset(aValue); }
void TzdSqlSELECT::SetSelectionList(TzdSqlSelectionList* aValue) { FSelectionList.reset(aValue); }
void TzdSqlSELECT::SetTableRefList(TzdSqlTableRefList* aValue) { FTableRefList.reset(aValue); }
void TzdSqlSELECT::SetGroupColumnList(TzdSqlGroupColumnList* aValue) { FGroupColumnList.reset(aValue); }
void TzdSqlSELECT::SetCondExpWhere(TzdSqlCondExp* aValue) { FCondExpWhere.reset(aValue); }
void TzdSqlSELECT::SetCondExpHaving(TzdSqlCondExp* aValue) { FCondExpHaving.reset(aValue); }
void TzdSqlSELECT::SetOrderList(TzdSqlOrderList* aValue) { FOrderList.reset(aValue); }
