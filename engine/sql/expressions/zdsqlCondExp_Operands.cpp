// The operand questions of the predicates; see zdsqlCondExp_Operands.h.
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

#include "engine/base/zdllStrings.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"

bool zdSqlSameIdentifier(const std::u16string& a, const std::u16string& b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

TzdSqlFac* zdSqlOperandFactor(TzdSqlSimpleExpression* aExpr) {
  if (aExpr == nullptr || aExpr->GetTermCount() != 1 || aExpr->GetTerm(0)->GetFactorCount() != 1) return nullptr;
  return aExpr->GetTerm(0)->GetFactor(0);
}

TzdSqlFieldRef* zdSqlOperandColumnRef(TzdSqlSimpleExpression* aExpr) {
  auto* column = zdSqlExactCast<TzdSqlFacColumn>(zdSqlOperandFactor(aExpr));
  if (column == nullptr || column->GetFieldRef() == nullptr) return nullptr;
  TzdSqlFieldRef* ref = column->GetFieldRef();
  // A reference with an argument list is a function call.
  return ref->GetArgCount() == 0 ? ref : nullptr;
}

namespace {

// The column of an operand that is the column's own value: -t.a is not t.a
// for a key range, a key lookup or a constant filter.
TzdSqlFieldRef* PlainColumnRef(TzdSqlSimpleExpression* aExpr) {
  TzdSqlFieldRef* ref = zdSqlOperandColumnRef(aExpr);
  return ref != nullptr && !zdSqlOperandFactor(aExpr)->GetUnaryMinus() ? ref : nullptr;
}

}  // namespace

bool zdSqlOperandIsColumn(TzdSqlSimpleExpression* aExpr, std::u16string& aTableName, std::u16string& aColumnName) {
  TzdSqlFieldRef* ref = PlainColumnRef(aExpr);
  if (ref == nullptr) return false;
  aTableName = ref->GetTableNameStr();
  aColumnName = ref->GetFieldNameStr();
  return true;
}

TzdSqlFieldProxy* zdSqlOperandField(TzdSqlSimpleExpression* aExpr) {
  TzdSqlFieldRef* ref = zdSqlOperandColumnRef(aExpr);
  if (ref == nullptr || zdSqlOperandFactor(aExpr)->GetUnaryMinus()) return nullptr;
  return ref->GetBoundField();
}

bool zdSqlOperandIsFieldFrom(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext, TzdSqlTableProxy* aTable,
                             TzdSqlFieldProxy*& aFieldReferenced, bool& aSameCase) {
  TzdSqlFieldRef* ref = PlainColumnRef(aExpr);
  // A column is bound when first needed: the planner may ask before any
  // row was evaluated.
  aFieldReferenced = ref == nullptr ? nullptr : aContext != nullptr ? ref->GetField(aContext, false) : ref->GetBoundField();
  if (aFieldReferenced == nullptr || aFieldReferenced->GetOwnerTable() != aTable) return false;
  aSameCase = true;
  return true;
}

// The expression answers these from its single factor.
bool zdSqlOperandIsLiteral(TzdSqlSimpleExpression* aExpr) { return aExpr != nullptr && aExpr->IsLiteral(); }

bool zdSqlOperandIsNullLiteral(TzdSqlSimpleExpression* aExpr) { return aExpr != nullptr && aExpr->IsNullLiteral(); }

bool zdSqlOperandIsParameter(TzdSqlSimpleExpression* aExpr) { return aExpr != nullptr && aExpr->IsParameter(); }

void zdSqlOperandPadFlags(TzdSqlSimpleExpression* aLeft, TzdSqlSimpleExpression* aRight, TzdSqlContext* aContext,
                          bool& aPadLeft, bool& aPadRight) {
  aPadLeft = aLeft->GetDecimals(aContext) != 0;
  aPadRight = aRight != nullptr && aRight->GetDecimals(aContext) != 0;
  if (zdSqlOperandIsLiteral(aLeft))
    aPadLeft = aPadRight;
  else if (aRight != nullptr && zdSqlOperandIsLiteral(aRight))
    aPadRight = aPadLeft;
}

namespace {

// aTest holds for every factor of aExpr (asked in order, up to the first
// that fails).
template <class F>
bool EveryFactor(TzdSqlSimpleExpression* aExpr, F&& aTest) {
  for (int32_t t = 0; t < aExpr->GetTermCount(); ++t) {
    TzdSqlTerm* term = aExpr->GetTerm(t);
    for (int32_t f = 0; f < term->GetFactorCount(); ++f)
      if (!aTest(term->GetFactor(f))) return false;
  }
  return true;
}

}  // namespace

void zdSqlOperandMatchType(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  EveryFactor(aExpr, [&](TzdSqlFac* aFactor) {
    if (auto* literal = dynamic_cast<TzdSqlFacLit*>(aFactor))
      literal->GetLiteral()->MatchType(aContext, aExpectedType);
    else if (auto* condition = zdSqlExactCast<TzdSqlFacCond>(aFactor))
      condition->GetCondExp()->MatchType(aContext, aExpectedType);
    return true;
  });
}

namespace {

// Calls aTest for every node below aNode (subqueries' own nodes
// excluded) until it answers true.
template <class F>
bool AnyBelow(TzdSqlNode* aNode, F&& aTest) {
  bool found = false;
  if (aNode == nullptr) return false;
  aNode->Traverse(
      [&](TzdSqlNode* aVisited, void*) {
        if (!found && aVisited != aNode && aTest(aVisited)) found = true;
      },
      nullptr, false);
  return found;
}

IzdSqlSubQuery* AsSubQuery(TzdSqlNode* aNode) { return dynamic_cast<IzdSqlSubQuery*>(aNode); }

// A node that holds a subquery answers for it: a traversal that does not
// descend into nested statements never reaches the subquery itself, and
// its correlated columns tie the operand to the outer tables they name.
bool SubQueryHolderDependsOn(TzdSqlNode* aNode, TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  if (auto* sub = dynamic_cast<TzdSqlFacSub*>(aNode)) return sub->DependsOn(aContext, aTable);
  if (dynamic_cast<TzdSqlCPExists*>(aNode) != nullptr || dynamic_cast<TzdSqlCPUnique*>(aNode) != nullptr ||
      dynamic_cast<TzdSqlCPIn*>(aNode) != nullptr || dynamic_cast<TzdSqlCPMatch*>(aNode) != nullptr)
    return static_cast<TzdSqlCP*>(aNode)->DependsOn(aContext, aTable);
  auto* simple = zdSqlExactCast<TzdSqlCPSimple>(aNode);
  return simple != nullptr && simple->GetAllOrAnyClause() != nullptr &&
         simple->GetAllOrAnyClause()->DependsOn(aContext, aTable);
}

}  // namespace

bool zdSqlOperandDependsOn(TzdSqlNode* aNode, TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return AnyBelow(aNode, [&](TzdSqlNode* aVisited) {
    if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aVisited)) {
      // Resolved when needed: a column inside parentheses may not be bound
      // yet when the planner asks, and "t.a >= (t.a * 0)" must not pass
      // for a range on t.
      TzdSqlFieldProxy* field = aContext != nullptr ? ref->GetField(aContext, false) : ref->GetBoundField();
      return field != nullptr && field->GetOwnerTable() == aTable;
    }
    IzdSqlSubQuery* query = AsSubQuery(aVisited);
    if (query != nullptr) return query->DependsOn(aContext, aTable);
    return SubQueryHolderDependsOn(aVisited, aContext, aTable);
  });
}

bool zdSqlOperandRefersTo(TzdSqlNode* aNode, const std::u16string& aTableName, const std::u16string* aColumnName) {
  return AnyBelow(aNode, [&](TzdSqlNode* aVisited) {
    if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aVisited))
      return zdSqlSameIdentifier(ref->GetTableNameStr(), aTableName) &&
             (aColumnName == nullptr || zdSqlSameIdentifier(ref->GetFieldNameStr(), *aColumnName));
    TzdSqlRootNode* root = aVisited->AsRootNode();
    if (root == nullptr) return false;
    return aColumnName == nullptr ? root->RefersTo(aTableName) : root->RefersTo2(aTableName, *aColumnName);
  });
}

bool zdSqlOperandRefersToContextVars(TzdSqlNode* aNode, TzdSqlContext* aContext) {
  if (aContext == nullptr) return false;
  return AnyBelow(aNode, [&](TzdSqlNode* aVisited) {
    if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aVisited))
      return ref->GetTableNameStr().empty() && aContext->LookUpLocalIndex(ref->GetFieldNameStr()) >= 0;
    TzdSqlRootNode* root = aVisited->AsRootNode();
    return root != nullptr && root->RefersToContextVars(aContext);
  });
}

bool zdSqlOperandIsCorrelated(TzdSqlNode* aNode, TzdSqlContext*) {
  return AnyBelow(aNode, [&](TzdSqlNode* aVisited) {
    IzdSqlSubQuery* query = AsSubQuery(aVisited);
    return query != nullptr && query->IsDependent();
  });
}

bool zdSqlOperandIsDeterministic(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext, bool aWithinRow) {
  if (aExpr == nullptr) return false;
  return EveryFactor(aExpr, [&](TzdSqlFac* aFactor) {
    // A column or function reference is answered from its form, so that
    // the question binds nothing; every other factor answers itself.
    if (auto* column = zdSqlExactCast<TzdSqlFacColumn>(aFactor))
      return aWithinRow && column->GetFieldRef() != nullptr && column->GetFieldRef()->GetArgCount() == 0;
    return aFactor->IsDeterministic(aContext, aWithinRow);
  });
}

bool zdSqlOperandAllQualified(TzdSqlNode* aNode, const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  bool unqualified = AnyBelow(aNode, [&](TzdSqlNode* aVisited) {
    if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aVisited)) {
      if (ref->GetTableNameStr().empty()) return true;
      if (zdSqlSameIdentifier(ref->GetTableNameStr(), aAliasName)) aQualRefList.Add(ref->GetFieldNameStr());
      return false;
    }
    IzdSqlSubQuery* query = AsSubQuery(aVisited);
    return query != nullptr && !query->AllColumnReferencesQualified(aAliasName, aQualRefList);
  });
  return !unqualified;
}
