// The FROM list: look-ups over its items and join flattening; see
// zdsqlTableExp_TableRef.h.
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/query/zdsqlTableExp.h"

// Answers questions about a FROM list by asking its items, and rewrites joins in it into plain
// items. The look-ups go through the items in list order and stop at the first that answers, so
// the order of the list decides which table or field wins. FlattenJoins returns after its first
// rewrite, and a caller that wants the list fully flattened repeats it until it returns false. A
// rewrite moves or clones the two sides of a join into the list and copies an ON condition into
// the WHERE of the owning SELECT, which must be the parent.
TzdSqlNode* TzdSqlTableRefList::Add(TzdSqlNode* aItem) {
  zdAssert(dynamic_cast<TzdSqlTableRef*>(aItem) != nullptr, u"zdsqlTableExp");
  return TzdSqlNodeList::Add(aItem);
}

bool TzdSqlTableRefList::HasSuchAlias(const std::u16string& aAlias) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (zdSqlSameName(GetTableRef(i)->GetAliasStr(), aAlias)) return true;
  }
  return false;
}

// The first item that matches by name ends the search, even when it returns null. The second pass
// asks only items with a table expression, since the name may belong to a table inside one.
TzdSqlTableProxy* TzdSqlTableRefList::FieldListFromTable(TzdSqlContext* aContext, const std::u16string& aTableName,
                                                         std::vector<TzdSqlFieldProxy*>& aList) {
  // A name or alias of an item first, then what derived tables give for it.
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdSqlTableRef* reference = GetTableRef(i);
    if (zdSqlSameName(aTableName, reference->GetAliasStr()) || zdSqlSameName(aTableName, reference->GetTablenameStr())) {
      return reference->FieldListFromTable(aContext, aTableName, aList);
    }
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->GetTableExp() == nullptr) continue;
    if (TzdSqlTableProxy* table = GetTableRef(i)->FieldListFromTable(aContext, aTableName, aList)) return table;
  }
  return nullptr;
}

// An unqualified field name that two items could supply yields the field of the earlier item; no
// ambiguity is reported here.
TzdSqlFieldProxy* TzdSqlTableRefList::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                                  const std::u16string& aFieldName, const std::u16string& aTableName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (TzdSqlFieldProxy* field = GetTableRef(i)->LookupField(aContext, aDatabaseName, aFieldName, aTableName)) {
      return field;
    }
  }
  return nullptr;
}

// aOwner is handed down because a matching item may have to open its table on behalf of that node.
TzdSqlTableProxy* TzdSqlTableRefList::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                                  const std::u16string& aTableName,
                                                  const std::u16string& aDatabaseName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (TzdSqlTableProxy* table = GetTableRef(i)->LookupTable(aContext, aOwner, aTableName, aDatabaseName)) {
      return table;
    }
  }
  return nullptr;
}

// Each item drops its opened table, so the next request resolves the name again.
void TzdSqlTableRefList::Unbind() {
  for (int32_t i = 0; i < GetCount(); ++i) GetTableRef(i)->Unbind();
}

bool TzdSqlTableRefList::RefersTo(const std::u16string& aTableName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlTableRefList::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

bool TzdSqlTableRefList::RefersToContextVars(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->RefersToContextVars(aContext)) return true;
  }
  return false;
}

bool TzdSqlTableRefList::RefersToTemp() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->RefersToTemp()) return true;
  }
  return false;
}

bool TzdSqlTableRefList::IsResultTable(TzdSqlTableProxy* aTable) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->IsResultTable(aTable)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Join flattening

namespace {

// The join an item stands for when it may be flattened: the item is only a
// join (no set operation after it) and has no correlation name or column
// names of its own, which references like "j.col" would need.
TzdSqlJoinTableExp* FlattenableJoin(TzdSqlTableRef* aReference) {
  TzdSqlTableExp* expression = aReference->GetTableExp();
  if (aReference->IsNamed() || expression == nullptr || expression->GetSetTermCount() > 0) return nullptr;
  if (!aReference->GetAliasStr().empty() || aReference->GetColumnList() != nullptr) return nullptr;
  return expression->GetJoinTableExp();
}

// Puts aLeft and aRight where aIndex stands and frees the item there.
void ReplaceItem(TzdSqlTableRefList* aList, int32_t aIndex, TzdSqlNodePtr aLeft, TzdSqlNodePtr aRight) {
  // The pointers are saved first because the list is emptied and rebuilt in the same order.
  std::vector<TzdSqlNode*> items;
  for (int32_t i = 0; i < aList->GetCount(); ++i) items.push_back(aList->GetItem(i));
  TzdSqlNode* replaced = items[static_cast<size_t>(aIndex)];
  // Ownership is off during Clear so that the items survive it, and on again before they are put
  // back.
  aList->SetOwnsItems(false);
  aList->Clear();
  aList->SetOwnsItems(true);
  for (size_t i = 0; i < items.size(); ++i) {
    // With items a, j, c, aIndex 1 and sides x and y, the list becomes a, x, y, c.
    if (static_cast<int32_t>(i) != aIndex) {
      aList->TzdSqlNodeList::Add(items[i]);
      continue;
    }
    aList->TzdSqlNodeList::Add(aLeft.release());
    aList->TzdSqlNodeList::Add(aRight.release());
  }
  // Freed last, and the join inside goes with it, so both sides must be out of the join or copied
  // by now.
  zdFree(replaced);
}

// A side of aJoin for aParent: moved out of the join when it can be (the
// join is then freed without it), else copied.
TzdSqlNodePtr TakeSide(TzdSqlJoinTableExp* aJoin, bool aFirst, TzdSqlNode* aParent) {
  TzdSqlTableRef* side = aFirst ? aJoin->GetTableRef1() : aJoin->GetTableRef2();
  // A copy leaves the join whole; the original side then goes when the replaced item is freed.
  if (aJoin->GetBound() || !side->CanMove()) return side->Clone(aParent);
  TzdSqlOwned<TzdSqlTableRef> moved = aFirst ? aJoin->ReleaseTableRef1() : aJoin->ReleaseTableRef2();
  moved->MoveTo(aParent);
  return TzdSqlNodePtr(moved.release());
}

// Every factor of aOn's single term, cloned into every OR-term of the
// SELECT's WHERE (made with one empty term when there is none).
void MoveOnIntoWhere(TzdSqlSELECT* aSelect, TzdSqlCondExp* aOn) {
  if (aSelect->GetCondExpWhere() == nullptr) {
    // The loops below add factors only to terms that exist, so a WHERE without a term would lose
    // the ON condition.
    TzdSqlOwned<TzdSqlCondExp> where(zdCreate<TzdSqlCondExp>(aSelect));
    where->AddCondTerm(zdCreate<TzdSqlCondTerm>(where.get()));
    aSelect->SetCondExpWhere(where.release());
  }
  TzdSqlCondExp* where = aSelect->GetCondExpWhere();
  TzdSqlCondTerm* on = aOn->GetCondTerm(0);
  // A condition joined by AND has to hold in every alternative: WHERE a=1 OR b=2 with ON x=y
  // becomes a=1 AND x=y OR b=2 AND x=y.
  for (int32_t t = 0; t < where->GetCondTermCount(); ++t) {
    TzdSqlCondTerm* term = where->GetCondTerm(t);
    for (int32_t f = 0; f < on->GetCondFactorCount(); ++f) {
      // Each term needs a factor of its own, and the ON itself goes away with the join.
      TzdSqlNodePtr copy = on->GetCondFactor(f)->Clone(term);
      term->AddCondFactor(static_cast<TzdSqlCondFactor*>(copy.release()));
    }
  }
}

}  // namespace

bool TzdSqlTableRefList::FlattenJoins() {
  auto* select = dynamic_cast<TzdSqlSELECT*>(GetParent());
  zdAssert(select != nullptr, u"zdsqlTableExp");
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdSqlJoinTableExp* join = FlattenableJoin(GetTableRef(i));
    if (join == nullptr || join->GetTableRef1() == nullptr || join->GetTableRef2() == nullptr) continue;
    TzdSqlNode* parent = GetListOwner();
    // A cross join has no condition to keep, so its two sides simply take its place.
    if (join->GetJoinType() == jtCross) {
      ReplaceItem(this, i, TakeSide(join, true, parent), TakeSide(join, false, parent));
      // Stop here: the positions have shifted, and a side just put in may itself be a join for the
      // next call.
      return true;
    }
    TzdSqlCondExp* on = join->GetCondExp();
    // Outer, USING and natural joins mean more than a filter, and an ON with several OR-terms does
    // not fit the factor-by-factor copy, so these stay joins.
    if (join->GetJoinType() != jtInner || join->GetUsingList() != nullptr || join->GetNatural() || on == nullptr ||
        on->GetCondTermCount() != 1) {
      continue;
    }
    TzdSqlNodePtr left = TakeSide(join, true, parent);
    TzdSqlNodePtr right = TakeSide(join, false, parent);
    // The ON belongs to the join, so it is copied before ReplaceItem frees that.
    MoveOnIntoWhere(select, on);
    ReplaceItem(this, i, std::move(left), std::move(right));
    return true;
  }
  // Reached only when no item of this list could be flattened; now the items may simplify what
  // lies inside them.
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetTableRef(i)->Simplify()) return true;
  }
  return false;
}
