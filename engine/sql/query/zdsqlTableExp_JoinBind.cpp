// Joined tables: binding, the output columns and the generated condition of
// USING and NATURAL; see zdsqlTableExp_Join.h.
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// Clears a flag on every way out.
class TFlagScope {
 public:
  // Setting the flag in the constructor and clearing it in the destructor means a throw cannot
  // leave it set. BindJoin relies on this: a Binding flag left on after a failed bind would turn
  // each later BindJoin of the node into a silent return.
  explicit TFlagScope(bool& aFlag) : fsFlag(aFlag) { fsFlag = true; }
  ~TFlagScope() { fsFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& fsFlag;
};

// Unbinds the column references of a condition (they are bound afresh
// against the join's sources).
void UnbindFieldRefs(TzdSqlNode* aNode) {
  aNode->Traverse(
      [](TzdSqlNode* aItem, void*) {
        if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aItem)) ref->Unbind();
      },
      nullptr, false);
}

// Answers nil both when there is no owner and when the owner is no SELECT. The IsSqlSelect test
// has to precede the downcast.
TzdSqlSELECT* OwningSelect(TzdSqlNode* aNode) {
  TzdSqlColumnListOwner* owner = aNode->GetOwnerSelect();
  return owner != nullptr && owner->IsSqlSelect() ? static_cast<TzdSqlSELECT*>(owner) : nullptr;
}

// Of two columns: aB when the pair's common type differs from aA's type.
// Two columns of one type have that type in common (the arithmetic result
// type of two integers is wider, but nothing is computed here).
TzdSqlFieldProxy* PickWiderField(TzdSqlFieldProxy* aA, TzdSqlFieldProxy* aB) {
  if (aA->GetType() == aB->GetType()) return aA;
  // Answers one of the two columns and converts nothing: aA stays when the common type is its own
  // type, otherwise aB is taken.
  return zdSqlCommonType(aA->GetType(), aB->GetType()) != aA->GetType() ? aB : aA;
}

}  // namespace

// The alias hides the table name, so "orders AS o" is known to the join as "o" only.
std::u16string TzdSqlJoinTableExp::SideName(TzdSqlTableRef* aRef) {
  std::u16string name = aRef->GetAliasStr();
  return name.empty() ? aRef->GetTablenameStr() : name;
}

// Position i in Columns and position i in ColumnSources describe the same output column, so both
// lists must grow together; GetColumnSource depends on it.
void TzdSqlJoinTableExp::AddColumnField(const std::u16string& aName, TzdSqlFieldProxy* aField) {
  Columns.AddField(aName, aField);
  ColumnSources.push_back({aField, nullptr, nullptr, nullptr});
}

void TzdSqlJoinTableExp::AddColumnMerged(const std::u16string& aName, TzdSqlSimpleExpression* aExpression,
                                         TzdSqlFieldProxy* aLeft, TzdSqlFieldProxy* aRight) {
  ColumnSources.push_back({nullptr, aExpression, aLeft, aRight});
  Columns.AddExpression(aName, aExpression);
}

void TzdSqlJoinTableExp::ClearColumns() {
  // The merged expressions belong to the column list and must be freed while it still holds them.
  // ColumnSources has only plain pointers to them, so it is emptied in the same call.
  Columns.FreeExpressions();
  Columns.Clear();
  ColumnSources.clear();
}

void TzdSqlJoinTableExp::BindJoin(TzdSqlContext* aContext) {
  TzdSqlUseGuard use(this);
  DropPendingClose();
  // A call that comes back in while a bind is running returns at once. Otherwise it would clear
  // the column lists the outer call is still filling.
  if (Binding) return;
  TzdSqlNestingGuard nesting;
  TFlagScope binding(Binding);
  FIsDependent = false;
  CheckClauses();
  if (FCondExp != nullptr) UnbindFieldRefs(FCondExp.get());
  zdAssert(FTableRef1 != nullptr && FTableRef2 != nullptr, u"zdsqlTableExp");
  const std::u16string rightName = SideName(FTableRef2.get());
  // "t JOIN t" is refused because a qualifier "t" could mean either side; "t JOIN t AS b" passes,
  // since the names compared are "t" and "b".
  if (zdSqlSameName(SideName(FTableRef1.get()), rightName)) {
    const std::u16string where =
        FTableRef2->GetAliasStr().empty() ? FTableRef2->LocationStr() : FTableRef2->AliasLocationStr();
    RaiseStatementError(zdFormat(u"Ambiguous table reference:%s%s", {rightName, where}));
  }
  // Everything below reads its columns from TL2 and TR2, so both sources must be open before any
  // column or condition is built.
  OpenSources(aContext);
  AttachCloseHandler();
  ClearColumns();
  // AddEqualityFactor appends to an existing condition. Without this reset a second bind would add
  // its factors to the old ones, which point at the columns of the earlier sources.
  UsingCondExp.reset();
  // At most one of NATURAL and USING is present here, because CheckClauses has refused the pair.
  if (FNatural) {
    BuildNaturalColumns(aContext);
  } else if (FUsingList != nullptr) {
    BuildUsingColumns(aContext);
  } else {
    BuildOnColumns();
  }
  CheckOnCondition(aContext);
  LogColumnCounts();
  // Set last, so a step that throws never gets as far as marking the join bound.
  Bound = true;
}

void TzdSqlJoinTableExp::CheckClauses() {
  if (FNatural && FCondExp != nullptr) RaiseStatementError(u"ON clause on natural joins not allowed");
  if (FNatural && FUsingList != nullptr) RaiseStatementError(u"USING clause on natural joins not allowed");
  // Only a cross join or a NATURAL join may come without ON and USING: "a CROSS JOIN b" passes, a
  // bare "a LEFT JOIN b" is an error.
  if (!FNatural && FJoinType != jtCross && FCondExp == nullptr && FUsingList == nullptr)
    RaiseStatementError(u"ON or USING clause expected");
}

// A table that cannot be opened is raised as an error, never answered as nil; the later steps use
// TL2 and TR2 without testing them.
TzdSqlTableProxy* TzdSqlJoinTableExp::OpenSource(TzdSqlContext* aContext, TzdSqlTableRef* aRef,
                                                 TzdInterfaceRef<IzdLifetimeMonitorRef>& aMonitor) {
  TzdSqlTableProxy* table = aRef->LookupTable(aContext, this, aRef->GetTablenameStr(), u"");
  if (table == nullptr) {
    if (aRef->GetTablename() != nullptr) RaiseTableOpenFailedToken(aRef->GetTablename());
    RaiseTableOpenFailed(aRef->GetSQLName(), aRef->LocationStr());
  }
  aMonitor = table->GetLifetimeMontior();
  return table;
}

void TzdSqlJoinTableExp::OpenSources(TzdSqlContext* aContext) {
  TL2 = OpenSource(aContext, FTableRef1.get(), TL2Monitor);
  TR2 = OpenSource(aContext, FTableRef2.get(), TR2Monitor);
  // Only a derived source has a refresher to call. The empty one assigned otherwise also wipes
  // what an earlier bind left here.
  RL = FTableRef1->IsDerived() ? FTableRef1->GetRefresh() : TzdSqlTableRefresher();
  RR = FTableRef2->IsDerived() ? FTableRef2->GetRefresh() : TzdSqlTableRefresher();
}

TzdSqlSimpleExpression* TzdSqlJoinTableExp::MakeColumnExpression(TzdSqlNode* aParent, TzdSqlTableRef* aRef,
                                                                 TzdSqlFieldProxy* aField) {
  // The tree is held by an owner until it is complete, so a throw halfway frees the part already
  // built; release then passes ownership to the caller.
  TzdSqlOwned<TzdSqlSimpleExpression> expr(zdCreate<TzdSqlSimpleExpression>(aParent));
  TzdSqlTerm* term = expr->AddTerm(zdCreate<TzdSqlTerm>(expr.get()));
  auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
  auto* ref = zdCreate<TzdSqlFieldRef>(factor);
  factor->SetFieldRef(ref);
  ref->SetTableNameStr(aRef->GetSQLName());
  ref->SetFieldNameStr(aField->Name());
  // The reference is bound straight to the given column, so it cannot land on the other side's
  // column of the same name.
  ref->SetField(aField);
  return expr.release();
}

// Builds COALESCE(left, right): left 7 with right NULL gives 7, left NULL with right 9 gives 9.
// The caller takes ownership, normally by passing the result to AddColumnMerged.
TzdSqlSimpleExpression* TzdSqlJoinTableExp::MakeCoalesce(TzdSqlFieldProxy* aLeft, TzdSqlFieldProxy* aRight,
                                                         bool aStrictTypes) {
  TzdSqlOwned<TzdSqlSimpleExpression> expr(zdCreate<TzdSqlSimpleExpression>(this));
  TzdSqlTerm* term = expr->AddTerm(zdCreate<TzdSqlTerm>(expr.get()));
  auto* factor = static_cast<TzdSqlFacFunc*>(term->AddFactor(zdCreate<TzdSqlFacFunc>(term)));
  auto* coalesce = zdCreate<TzdSqlsfCoalesce>(factor);
  factor->SetScalarFunc(coalesce);
  coalesce->AddArg(MakeColumnExpression(coalesce, FTableRef1.get(), aLeft));
  coalesce->AddArg(MakeColumnExpression(coalesce, FTableRef2.get(), aRight));
  // Both callers pass false for a full outer join; USING passes true for the other kinds.
  coalesce->SetStrictTypes(aStrictTypes);
  return expr.release();
}

void TzdSqlJoinTableExp::AddEqualityFactor(TzdSqlFieldProxy* aLeft, TzdSqlFieldProxy* aRight) {
  // The first pair creates the condition with its single term, and later pairs add factors to that
  // term, so they are joined by AND. USING (a, b) becomes "l.a = r.a AND l.b = r.b".
  if (UsingCondExp == nullptr) {
    UsingCondExp.reset(zdCreate<TzdSqlCondExp>(this));
    UsingCondExp->AddCondTerm(zdCreate<TzdSqlCondTerm>(UsingCondExp.get()));
  }
  TzdSqlCondTerm* term = UsingCondExp->GetCondTerm(0);
  TzdSqlCondFactor* factor = term->AddCondFactor(zdCreate<TzdSqlCondFactor>(term));
  auto* equal = zdCreate<TzdSqlCPSimple>(factor);
  factor->SetCondPrimary(equal);
  equal->SetSimpleExp1(MakeColumnExpression(equal, FTableRef1.get(), aLeft));
  equal->SetSimpleExp2(MakeColumnExpression(equal, FTableRef2.get(), aRight));
  equal->SetRelOp(roEQ);
}

// Output order is the common columns in left order, then the other left columns, then the other
// right ones. Left (id, a, k) and right (k, b, id) give id, k, a, b.
void TzdSqlJoinTableExp::BuildNaturalColumns(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < TL2->FieldCount(); ++i) {
    TzdSqlFieldProxy* left = TL2->FieldNC(i);
    TzdSqlFieldProxy* right = TR2->FieldByName(left->Name());
    if (right == nullptr) continue;
    left->SetExactReference(true);
    right->SetExactReference(true);
    AddEqualityFactor(left, right);
    // An outer join takes a merged column from its preserved side: the
    // other side is NULL in the rows that have no partner.
    if (FJoinType == jtRightOuter) {
      AddColumnField(left->Name(), right);
    } else if (FJoinType == jtLeftOuter) {
      AddColumnField(left->Name(), left);
    } else if (FJoinType == jtFullOuter) {
      // In a full outer join either side can be the missing one, so neither column alone would do.
      AddColumnMerged(left->Name(), MakeCoalesce(left, right, false), left, right);
    } else {
      // In an inner or cross join the rows kept have equal values on both sides, so either column
      // serves and the type decides.
      AddColumnField(left->Name(), PickWiderField(left, right));
    }
  }
  // Without a common name the join has no condition: every pair of rows.
  if (UsingCondExp != nullptr) UsingCondExp->MatchType(aContext, zdtBoolean);
  // Names found in Columns were merged above; skipping them is what makes a common column appear
  // once.
  for (int32_t i = 0; i < TL2->FieldCount(); ++i)
    if (Columns.IndexOf(TL2->FieldNC(i)->Name()) < 0) AddColumnField(TL2->FieldNC(i)->Name(), TL2->FieldNC(i));
  for (int32_t i = 0; i < TR2->FieldCount(); ++i)
    if (Columns.IndexOf(TR2->FieldNC(i)->Name()) < 0) AddColumnField(TR2->FieldNC(i)->Name(), TR2->FieldNC(i));
}

void TzdSqlJoinTableExp::BuildUsingColumns(TzdSqlContext* aContext) {
  // A missing column or a forbidden qualified reference can stop the work after some items were
  // added. The half-built condition and columns are dropped before the error goes on.
  try {
    BuildUsingCondition(aContext);
  } catch (...) {
    UsingCondExp.reset();
    ClearColumns();
    throw;
  }
  // The merged columns already stand first, in USING order. AppendUsingRightColumns depends on
  // that order, so the rest of the left side must not be added earlier.
  for (int32_t i = 0; i < TL2->FieldCount(); ++i)
    if (Columns.IndexOf(TL2->FieldNC(i)->Name()) < 0) AddColumnField(TL2->FieldNC(i)->Name(), TL2->FieldNC(i));
  AppendUsingRightColumns();
}

void TzdSqlJoinTableExp::BuildUsingCondition(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < FUsingList->GetCount(); ++i) {
    const std::u16string column = static_cast<TzdSqlUsingItem*>(FUsingList->GetItem(i))->GetColumnNameStr();
    TzdSqlFieldProxy* left = TL2->FieldByName(column);
    if (left == nullptr) RaiseUnknownQualifiedColumn(FTableRef1->GetSQLName(), column);
    TzdSqlFieldProxy* right = TR2->FieldByName(column);
    if (right == nullptr) RaiseUnknownQualifiedColumn(FTableRef2->GetSQLName(), column);
    left->SetExactReference(true);
    right->SetExactReference(true);
    CheckQualifiedUsingReferences(column);
    left->SetSlaveField(right);
    right->SetSlaveField(left);
    AddEqualityFactor(left, right);
    // One expression serves every join kind here, unlike NATURAL: in a row without a partner the
    // missing side is NULL and COALESCE yields the other. Exactly one column is added per USING
    // item.
    AddColumnMerged(left->Name(), MakeCoalesce(left, right, FJoinType != jtFullOuter), left, right);
  }
  if (UsingCondExp != nullptr) UsingCondExp->MatchType(aContext, zdtBoolean);
}

// A column that USING merges has no side any more: the select list and the
// grouping list may not name it through a table.
void TzdSqlJoinTableExp::CheckQualifiedUsingReferences(const std::u16string& aColumn) {
  TzdSqlSELECT* select = OwningSelect(this);
  if (select == nullptr) return;
  TzdSqlTableRef* sides[] = {FTableRef1.get(), FTableRef2.get()};
  if (TzdSqlSelectionList* items = select->GetSelectionList()) {
    for (int32_t i = 0; i < items->GetCount(); ++i) {
      auto* item = static_cast<TzdSqlSelection*>(items->GetItem(i));
      for (TzdSqlTableRef* side : sides) {
        const std::u16string name = SideName(side);
        if (item->RefersTo(name) && item->RefersTo(name, aColumn))
          throw EzdInternalSQLException(u"Qualified selection reference of field used in using clause is not allowed (" +
                                        name + u"." + aColumn + u")!");
      }
    }
  }
  TzdSqlGroupColumnList* groups = select->GetGroupColumnList();
  if (groups == nullptr) return;
  for (int32_t i = 0; i < groups->GetCount(); ++i) {
    // The whole trimmed text of the grouping item is compared, so for USING (id) on table orders
    // the item "orders.id" is refused.
    const std::u16string text = zdTrim(groups->GetItem(i)->ToString());
    for (TzdSqlTableRef* side : sides) {
      const std::u16string table = side->GetTablenameStr();
      if (zdSqlSameName(text, table + u"." + aColumn))
        throw EzdInternalSQLException(u"Qualified grouping reference of field used in using clause is not allowed (" +
                                      table + u"." + aColumn + u")!");
    }
  }
}

// A right column clashing with a left one gets "_2", "_3" ...; one clashing
// with a merged column is that column already.
void TzdSqlJoinTableExp::AppendUsingRightColumns() {
  // Positions below this count are the merged columns. With USING (id), left (id, name) and right
  // (id, name, city), merged is 1: the right id is found at 0 and skipped, name is found at 1 and
  // becomes name_2, city is new. The output is id, name, name_2, city.
  const int32_t merged = FUsingList->GetCount();
  for (int32_t i = 0; i < TR2->FieldCount(); ++i) {
    TzdSqlFieldProxy* right = TR2->FieldNC(i);
    const std::u16string name = right->Name();
    const int32_t at = Columns.IndexOf(name);
    if (at < 0) {
      AddColumnField(name, right);
    } else if (at >= merged) {
      int32_t n = 2;
      while (Columns.IndexOf(name + u"_" + zdIntToStr(n)) >= 0) ++n;
      AddColumnField(name + u"_" + zdIntToStr(n), right);
    }
  }
}

// Nothing is merged: each source column gives one output column. Left (id, name) and right b (id,
// city) give id, name, b.id, city.
void TzdSqlJoinTableExp::BuildOnColumns() {
  for (int32_t i = 0; i < TL2->FieldCount(); ++i) AddColumnField(TL2->FieldNC(i)->Name(), TL2->FieldNC(i));
  const std::u16string table = SideName(FTableRef2.get());
  for (int32_t i = 0; i < TR2->FieldCount(); ++i) {
    TzdSqlFieldProxy* right = TR2->FieldNC(i);
    std::u16string name = right->Name();
    if (Columns.IndexOf(name) >= 0) {
      const std::u16string qualified = table.empty() ? name : table + u"." + name;
      name = qualified;
      // Each try starts from the qualified name, giving "b.id_2" and then "b.id_3". With no table
      // name the first try is the clashing name itself, so the loop moves on to "id_2".
      for (int32_t n = 2; Columns.IndexOf(name) >= 0; ++n) name = qualified + u"_" + zdIntToStr(n);
    }
    AddColumnField(name, right);
  }
}

// Runs after the sources are open because the type of the condition depends on the columns it
// names, whose references BindJoin unbound at its start.
void TzdSqlJoinTableExp::CheckOnCondition(TzdSqlContext* aContext) {
  if (FCondExp == nullptr) return;
  if (FCondExp->GetType(aContext) != zdtBoolean)
    throw EzdInternalSQLException(u"An ON condition of a JOIN must be an expression of Boolean type: \"%s\"",
                                  {zdTrim(FCondExp->ToString())});
}

void TzdSqlJoinTableExp::LogColumnCounts() {
  TzdSqlRootNode* statement = GetOwnerSelect();
  if (statement == nullptr) statement = GetOwner();
  TzdSqlBlock* block = statement != nullptr ? statement->GetParentBlock() : nullptr;
  if (block == nullptr || !block->GetVerboseLogging()) return;
  // The first figure counts the columns of both sources, the second the output columns. They
  // differ when columns were merged: two tables of 3 columns sharing 2 names under NATURAL log 6
  // and 4.
  block->LogVerbose(u"Total columncount: " + zdIntToStr(TL2->FieldCount() + TR2->FieldCount()));
  block->LogVerbose(u"Referenced columncount: " + zdIntToStr(Columns.Count()));
}
