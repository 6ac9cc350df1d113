// The SELECT query's rewrites before its first bind; see
// zdsqlTableExp_Select.h.
//
// What the rewrites keep true, and why:
// - A rewrite never changes an answer. Each one is made only where the
//   rewritten query gives the same rows: an IN becomes a join only over the
//   distinct values of a column read from one table with nothing that
//   narrows its rows, in a WHERE of one term; an EXISTS becomes an IN only
//   when its WHERE is one equality with the enclosing table and nothing
//   else limits or groups its rows.
// - A new FROM item brings a column name into the query: a query that uses
//   that name unqualified anywhere is left alone, so no reference changes
//   its meaning or becomes ambiguous.
// - An EXISTS that becomes an IN takes its factor, and this node with it,
//   out of the enclosing WHERE. The factor is handed to the enclosing node,
//   which frees it when its own Simplify returns: the callers between the
//   two (the condition's simplification) may still touch the factor, and
//   must report the change upwards as they do for any other.
#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"

namespace {

// The one-row meta-table a SELECT without FROM reads.
constexpr char16_t kDummyTable[] = u"#dummy";
// The alias of the derived table an IN subquery becomes, followed by the
// number of FROM items before it.
constexpr char16_t kFlattenedInAlias[] = u"flattened_in_table_";

// A new value expression of the column aTable.aColumn (aTable may be
// empty) under aParent.
TzdSqlSimpleExpression* NewColumnExpr(TzdSqlNode* aParent, const std::u16string& aDatabase,
                                      const std::u16string& aTable, const std::u16string& aColumn) {
  TzdSqlOwned<TzdSqlSimpleExpression> expr(zdCreate<TzdSqlSimpleExpression>(aParent));
  TzdSqlTerm* term = expr->AddTerm(zdCreate<TzdSqlTerm>(expr.get()));
  auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
  auto* ref = zdCreate<TzdSqlFieldRef>(factor);
  factor->SetFieldRef(ref);
  if (!aDatabase.empty()) ref->SetDatabaseNameStr(aDatabase);
  ref->SetTableNameStr(aTable);
  ref->SetFieldNameStr(aColumn);
  return expr.release();
}

// Gives aSelect the FROM item [aDatabase.]aTable [aAlias] and the select
// list aColumn ("*" when empty); DISTINCT with aDistinct.
void FillSingleSource(TzdSqlSELECT* aSelect, const std::u16string& aDatabase, const std::u16string& aTable,
                      const std::u16string& aAlias, const std::u16string& aColumn, bool aDistinct) {
  aSelect->SetDistinct(aDistinct);
  aSelect->SetSpecialDistinct(aDistinct);
  auto* list = zdCreate<TzdSqlSelectionList>(aSelect);
  aSelect->SetSelectionList(list);
  if (aColumn.empty()) {
    list->AddSelectAll();
  } else {
    TzdSqlOwned<TzdSqlSelection> item(zdCreate<TzdSqlSelection>(list));
    item->SetSimpleExpression(NewColumnExpr(item.get(), u"", u"", aColumn));
    list->Add(item.release());
  }
  auto* refs = zdCreate<TzdSqlTableRefList>(aSelect);
  aSelect->SetTableRefList(refs);
  auto* ref = static_cast<TzdSqlTableRef*>(refs->Add(zdCreate<TzdSqlTableRef>(aSelect)));
  ref->SetTablenameStr(aTable);
  if (!aDatabase.empty()) ref->SetDatabaseNameStr(aDatabase);
  if (!aAlias.empty()) ref->SetAliasStr(aAlias);
}

// A new SELECT inside the query-expression chain of the derived table
// aRef.
TzdSqlSELECT* NewDerivedSelect(TzdSqlTableRef* aRef) {
  auto* tableExp = zdCreate<TzdSqlTableExp>(aRef);
  aRef->SetTableExp(tableExp);
  auto* exp = zdCreate<TzdSqlNonJoinTableExp>(tableExp);
  tableExp->SetNonJoinTableExp(exp);
  auto* term = zdCreate<TzdSqlNonJoinTableTerm>(exp);
  exp->SetNonJoinTableTerm(term);
  auto* primary = zdCreate<TzdSqlNonJoinTablePrimary>(term);
  term->SetNonJoinTablePrimary(primary);
  auto* select = zdCreate<TzdSqlSELECT>(primary);
  primary->SetSelectSt(select);
  return select;
}

// The name the query knows a FROM item by.
std::u16string SqlNameOf(TzdSqlTableRef* aRef) {
  return !aRef->GetAliasStr().empty() ? aRef->GetAliasStr() : aRef->GetTablenameStr();
}

// A single FROM item that is a named table without database qualifier.
TzdSqlTableRef* PlainSingleTable(TzdSqlTableRefList* aList) {
  if (aList == nullptr || aList->GetCount() != 1) return nullptr;
  TzdSqlTableRef* ref = aList->GetTableRef(0);
  if (!ref->IsNamed() || !ref->GetDatabaseQualifierStr().empty() || ref->GetColumnList() != nullptr) return nullptr;
  return ref;
}

}  // namespace

bool TzdSqlSELECT::Simplify() {
  const bool outer = !fSimplifying;
  fSimplifying = true;
  bool changed = false;
  try {
    changed = SimplifyStep();
  } catch (...) {
    if (outer) {
      fSimplifying = false;
      fRetiredNodes.clear();
    }
    throw;
  }
  if (outer) {
    fSimplifying = false;
    fRetiredNodes.clear();
  }
  return changed;
}

bool TzdSqlSELECT::SimplifyStep() {
  fFirstSimplify = false;
  // A SELECT without FROM reads the one-row table whatever the budget says.
  if (FTableRefList == nullptr) {
    FTableRefList.reset(zdCreate<TzdSqlTableRefList>(this));
    auto* ref = static_cast<TzdSqlTableRef*>(FTableRefList->Add(zdCreate<TzdSqlTableRef>(this)));
    ref->SetTablenameStr(kDummyTable);
  }
  // Counted against the prepared tree's budget, as condition rewrites are;
  // past it the query stays as it is (every rewrite is optional).
  if (!CountSimplifyCall()) return false;
  if (FSelectionList != nullptr && FSelectionList->Simplify()) return true;
  if (FTableRefList->FlattenJoins()) return true;
  if (FCondExpWhere != nullptr && FCondExpWhere->Simplify()) return true;
  if (FCondExpHaving != nullptr && FCondExpHaving->Simplify()) return true;
  // After ExistsIntoIn answers true this node is no longer part of the
  // tree: nothing below may touch it.
  return OuterJoinsToInner() || InIntoJoin() || ExistsIntoIn() || CorrelatedBaseToDerived();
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

bool TzdSqlSELECT::HasPlainRows() {
  if (FGroupColumnList != nullptr && FGroupColumnList->GetCount() > 0) return false;
  if (FCondExpHaving != nullptr || !GetTargetTablestr().empty()) return false;
  if (FFixedLimitInt != -1 || FFixedLimitStart != -1 || fLimitIntFactor != nullptr || fLimitStartFactor != nullptr ||
      fLimitIntExp != nullptr || fLimitStartExp != nullptr)
    return false;
  if (FSelectionList == nullptr) return true;
  for (int32_t i = 0; i < FSelectionList->GetCount(); ++i) {
    TzdSqlSelection* item = FSelectionList->GetSelection(i);
    if (item->IsAggregateExpression(false) || item->IsAggregateExpression(true)) return false;
  }
  return true;
}

bool TzdSqlSELECT::NamesUnqualified(const std::u16string& aColumn, TzdSqlNode* aExcept) {
  bool found = false;
  Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (found || aNode == aExcept || (aExcept != nullptr && aExcept->IsParentTo(aNode))) return;
        if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode)) {
          found = ref->GetArgCount() == 0 && ref->GetTableNameStr().empty() &&
                  zdSqlSameIdentifier(ref->GetFieldNameStr(), aColumn);
        } else if (auto* column = dynamic_cast<TzdSqlBaseColumn*>(aNode)) {
          found = column->GetTableNameStr().empty() && zdSqlSameIdentifier(column->GetFieldNameStr(), aColumn);
        }
      },
      nullptr, true);
  return found;
}

// Only a query without WHERE qualifies: with one, even a WHERE that
// correlates the query with the IN's table, a join on the selected column
// would drop that condition (and a join on the correlation would drop the
// comparison of the tested column), so the IN keeps its subquery.
bool TzdSqlSELECT::IsSingleColumnSource(std::u16string& aDatabase, std::u16string& aTable, std::u16string& aColumn) {
  if (FCondExpWhere != nullptr || !HasPlainRows() || FSelectionList == nullptr || FSelectionList->GetCount() != 1)
    return false;
  if (FTableRefList == nullptr || FTableRefList->GetCount() != 1) return false;
  TzdSqlTableRef* ref = FTableRefList->GetTableRef(0);
  if (!ref->IsNamed() || ref->GetColumnList() != nullptr || zdSqlSameIdentifier(ref->GetTablenameStr(), kDummyTable))
    return false;
  TzdSqlSimpleExpression* expr = FSelectionList->GetSelection(0)->GetSimpleExpression();
  TzdSqlFac* factor = zdSqlOperandFactor(expr);
  TzdSqlFieldRef* column = zdSqlOperandColumnRef(expr);
  if (factor == nullptr || factor->GetUnaryMinus() || column == nullptr || column->GetFieldNameStr().empty())
    return false;
  if (!column->GetTableNameStr().empty() && !zdSqlSameIdentifier(column->GetTableNameStr(), SqlNameOf(ref)))
    return false;
  aDatabase = ref->GetDatabaseQualifierStr();
  aTable = ref->GetTablenameStr();
  aColumn = column->GetFieldNameStr();
  return true;
}

// m.a IN (SELECT c FROM T) in a query over FROM M AS m that outputs only
// columns of m becomes a join with SELECT DISTINCT c FROM T: each row of
// m meets at most one row of the derived table, and does so exactly when
// the IN is True.
bool TzdSqlSELECT::InIntoJoin() {
  if (FCondExpWhere == nullptr || FSelectionList == nullptr || FTableRefList->GetCount() != 1) return false;
  TzdSqlTableRef* item = FTableRefList->GetTableRef(0);
  const std::u16string alias = item->GetAliasStr();
  if (alias.empty() || !FSelectionList->IsQualifiedColumnList(alias)) return false;
  TzdSqlCondFactor* inFactor = nullptr;
  std::u16string masterColumn, database, table, column;
  if (!FCondExpWhere->ContainsCorrelatedInClause(item->GetDatabaseNameStr(), alias, inFactor, masterColumn, database,
                                                 table, column))
    return false;
  auto* in = static_cast<TzdSqlCPIn*>(inFactor->GetCondPrimary());
  if (in->GetInClause()->GetNegated()) return false;
  // An unqualified tested column of a nested query may belong to an
  // enclosing one.
  std::u16string testedTable, testedColumn;
  zdSqlOperandIsColumn(in->GetSimpleExp(), testedTable, testedColumn);
  if (testedTable.empty() && IsNestedStatement()) return false;
  const std::u16string newAlias = kFlattenedInAlias + zdIntToStr(FTableRefList->GetCount());
  if (zdSqlSameIdentifier(newAlias, alias) || NamesUnqualified(column, inFactor)) return false;

  auto* ref = static_cast<TzdSqlTableRef*>(FTableRefList->Add(zdCreate<TzdSqlTableRef>(this)));
  ref->SetAliasStr(newAlias);
  FillSingleSource(NewDerivedSelect(ref), database, table, u"", column, true);
  TzdSqlOwned<TzdSqlCondFactor> replacement(zdCreate<TzdSqlCondFactor>(inFactor->GetParent()));
  auto* comparison = zdCreate<TzdSqlCPSimple>(replacement.get());
  replacement->SetCondPrimary(comparison);
  comparison->SetSimpleExp1(NewColumnExpr(comparison, u"", newAlias, column));
  comparison->SetRelOp(roEQ);
  comparison->SetSimpleExp2(NewColumnExpr(comparison, item->GetDatabaseQualifierStr(), alias, masterColumn));
  inFactor->Assign(replacement.get());
  inFactor->ResetStaticCheck();
  return true;
}

TzdSqlCondFactor* TzdSqlSELECT::EnclosingExistsFactor(TzdSqlSELECT*& aEnclosing) {
  aEnclosing = nullptr;
  auto* exists = dynamic_cast<TzdSqlCPExists*>(GetParent());
  auto* factor = exists != nullptr ? dynamic_cast<TzdSqlCondFactor*>(exists->GetParent()) : nullptr;
  auto* term = factor != nullptr ? dynamic_cast<TzdSqlCondTerm*>(factor->GetParent()) : nullptr;
  auto* where = term != nullptr ? dynamic_cast<TzdSqlCondExp*>(term->GetParent()) : nullptr;
  auto* enclosing = where != nullptr ? dynamic_cast<TzdSqlSELECT*>(where->GetParent()) : nullptr;
  if (enclosing == nullptr || enclosing->FCondExpWhere.get() != where || where->GetCondTermCount() != 1 ||
      where->GetCondTerm(0) != term)
    return nullptr;
  aEnclosing = enclosing;
  return factor;
}

// EXISTS (SELECT ... FROM T WHERE T.k = m.a) in the only term of the
// enclosing WHERE becomes m.a IN (SELECT DISTINCT k FROM T). Only while
// the enclosing query simplifies (its Simplify frees the EXISTS factor
// when it returns), never from a bind of this node.
bool TzdSqlSELECT::ExistsIntoIn() {
  if (fSimplifyFromBind || FCondExpWhere == nullptr || FCondExpWhere->GetCondTermCount() != 1) return false;
  TzdSqlTableRef* source = PlainSingleTable(FTableRefList.get());
  TzdSqlSELECT* enclosing = nullptr;
  TzdSqlCondFactor* exists = EnclosingExistsFactor(enclosing);
  if (source == nullptr || exists == nullptr || exists->GetUnaryNot() || !enclosing->fSimplifying) return false;
  if (!HasPlainRows() || !IsNestedStatement()) return false;
  TzdSqlTableRefList* outerList = enclosing->FTableRefList.get();
  if (outerList == nullptr || outerList->GetCount() == 0) return false;
  const std::u16string masterName = SqlNameOf(outerList->GetTableRef(0));
  const std::u16string sourceName = SqlNameOf(source);
  if (masterName.empty() || zdSqlSameIdentifier(masterName, sourceName)) return false;
  TzdSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
  std::u16string masterColumn, correlatedColumn, correlatedTable;
  if (term->GetCondFactorCount() != 1 ||
      !term->GetCondFactor(0)->IsCorrelationTo(masterName, masterColumn, correlatedColumn, correlatedTable))
    return false;
  if (!correlatedTable.empty() && !zdSqlSameIdentifier(correlatedTable, sourceName)) return false;

  // Qualified, the select list lets the IN become a join later; only where
  // every unqualified name can only be a column of that one table.
  if (enclosing->FSelectionList != nullptr && outerList->GetCount() == 1 && !enclosing->IsNestedStatement() &&
      !enclosing->IsInsideRoutineOrLoop())
    enclosing->FSelectionList->QualifyColumns(masterName);
  TzdSqlCondTerm* outerTerm = enclosing->FCondExpWhere->GetCondTerm(0);
  TzdSqlOwned<TzdSqlCondFactor> factor(zdCreate<TzdSqlCondFactor>(outerTerm));
  auto* in = zdCreate<TzdSqlCPIn>(factor.get());
  factor->SetCondPrimary(in);
  in->SetSimpleExp(NewColumnExpr(in, u"", masterName, masterColumn));
  auto* sub = zdCreate<TzdSqlInSub>(in);
  in->SetInClause(sub);
  auto* select = zdCreate<TzdSqlSELECT>(sub);
  sub->SetSubQuery(select);
  FillSingleSource(select, source->GetDatabaseQualifierStr(), source->GetTablenameStr(), u"", correlatedColumn, true);
  outerTerm->RemoveFactor(exists);
  enclosing->fRetiredNodes.emplace_back(exists);
  outerTerm->AddCondFactor(factor.release());
  outerTerm->ResetStaticCheck();
  return true;
}

// A correlated subquery over one base table reads it as the derived table
// SELECT * FROM T: the rows are read once, and the correlated query runs
// over them. Not below a statement that changes data, which may change the
// table's rows while the subquery is still asked.
bool TzdSqlSELECT::CorrelatedBaseToDerived() {
  if (FCondExpWhere == nullptr || FCondExpWhere->GetCondTermCount() != 1) return false;
  TzdSqlTableRef* item = PlainSingleTable(FTableRefList.get());
  if (item == nullptr || dynamic_cast<TzdSqlCPExists*>(GetParent()) != nullptr || !IsNestedStatement()) return false;
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (node->IsDataChange())
      return false;
  }
  const std::u16string table = item->GetTablenameStr();
  if (zdSqlSameIdentifier(table, kDummyTable)) return false;
  TzdSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
  bool correlated = false;
  for (int32_t f = 0; f < term->GetCondFactorCount() && !correlated; ++f)
    correlated = term->GetCondFactor(f)->IsCorrelationTo(table);
  if (!correlated) return false;
  const std::u16string alias = item->GetAliasStr();
  FillSingleSource(NewDerivedSelect(item), u"", table, alias, u"", false);
  if (alias.empty()) item->SetAliasStr(table);
  item->SetTablenameStr(u"");
  return true;
}
