// Joined tables: column resolution inside the join and the look-ups an
// enclosing query makes into it; see zdsqlTableExp_Join.h.
#include "engine/base/zdllFormat.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"

namespace {

// A side's name in the ambiguity message: its table name, "[JoinResult]"
// for a joined or unnamed side.
std::u16string MessageName(TzdSqlTableRef* aRef) {
  // A plain table may have no table expression, so the pointer is tested before it is asked for a
  // join. The table name alone is not enough to decide: a side that has a name but whose
  // expression is a join is still shown as "[JoinResult]".
  const TzdSqlTableExp* exp = aRef->GetTableExp();
  if (aRef->GetTablenameStr().empty() || (exp != nullptr && exp->GetJoinTableExp() != nullptr))
    return u"[JoinResult]";
  return aRef->GetTablenameStr();
}

// The join of a derived side, or nil.
TzdSqlJoinTableExp* InnerJoin(TzdSqlTableRef* aRef) {
  // Only a derived side can hold a nested join, so a named table gives nil without its expression
  // being looked at.
  TzdSqlTableExp* exp = aRef->IsDerived() ? aRef->GetTableExp() : nullptr;
  return exp != nullptr ? exp->GetJoinTableExp() : nullptr;
}

// Without a USING list no column is shared, so a null list gives false and callers can pass the
// join's list unchecked.
bool UsingNames(TzdSqlUsingList* aList, const std::u16string& aColumn) {
  if (aList == nullptr) return false;
  for (int32_t i = 0; i < aList->GetCount(); ++i)
    if (zdSqlSameName(static_cast<TzdSqlUsingItem*>(aList->GetItem(i))->GetColumnNameStr(), aColumn)) return true;
  return false;
}

}  // namespace

// Entry point for references inside the join, such as those of its condition. The qualifier picks
// the path: an unqualified name is searched on both sides, a qualified one only on the side the
// qualifier leads to. What neither path finds goes on to the enclosing query through
// PassToContextParent.
TzdSqlFieldProxy* TzdSqlJoinTableExp::BindColumn(TzdSqlContext* aContext, bool aInAggregate,
                                                 const std::u16string& aDatabaseName, const std::u16string& aTableName,
                                                 const std::u16string& aColumnName, const std::u16string& aSourceLoc,
                                                 TzdSqlNode* aBindingNode, TzdSqlBindingStyle aBindingStyle,
                                                 bool& aIsOuterReference, bool aMustSucceed) {
  // Before the sources are open (a reference asked outside a bind) the join
  // binds first; while it binds, the sources are already open.
  if (!Bound && !Binding) BindJoin(aContext);
  // Both search paths dereference the two sources without a test, so this check must stay ahead of
  // them. With a source absent, only an enclosing query can answer.
  if (TL2 == nullptr || TR2 == nullptr)
    return PassToContextParent(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc,
                               aBindingNode, aBindingStyle, aIsOuterReference, aMustSucceed);
  if (aTableName.empty())
    return BindUnqualified(aContext, aInAggregate, aDatabaseName, aColumnName, aSourceLoc, aBindingNode,
                           aBindingStyle, aIsOuterReference, aMustSucceed);
  return BindQualified(aContext, aDatabaseName, aTableName, aColumnName, aSourceLoc, aBindingNode, aIsOuterReference,
                       aMustSucceed);
}

// Last resort of each binding path. The enclosing node answers for everything once there is one,
// including whether a failure raises. Only without such a node does aMustSucceed decide here
// between nullptr and an exception.
TzdSqlFieldProxy* TzdSqlJoinTableExp::PassToContextParent(
    TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName, const std::u16string& aTableName,
    const std::u16string& aColumnName, const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
    TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed) {
  if (TzdSqlNode* parent = GetContextParent()) {
    // FIsDependent is set only when a field really came back. GetRefresh later reads it to decide
    // whether the rows must be rebuilt for each evaluation, so a dependent join that left it unset
    // outside a routine or loop would keep stale rows.
    TzdSqlFieldProxy* field = parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName,
                                                 aSourceLoc, aBindingNode, aBindingStyle, aIsOuterReference,
                                                 aMustSucceed);
    // A column of an enclosing query makes the join's rows depend on it.
    if (field != nullptr) FIsDependent = true;
    return field;
  }
  if (!aMustSucceed) return nullptr;
  // RaiseUnknownColumn does not return. The unqualified case is split off so that the message
  // shows "X" and not ".X".
  if (aTableName.empty()) RaiseUnknownColumn(aColumnName + aSourceLoc);
  RaiseUnknownColumn(aTableName + u"." + aColumnName + aSourceLoc);
}

// A qualifier naming a side's alias binds to that side; one naming a table
// inside a derived side binds to that side's result column.
TzdSqlFieldProxy* TzdSqlJoinTableExp::BindQualified(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                                    const std::u16string& aTableName,
                                                    const std::u16string& aColumnName,
                                                    const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                                    bool& aIsOuterReference, bool aMustSucceed) {
  // A column listed in USING is shared by both sides, so a qualifier cannot select one of them.
  // The test comes before the search and raises whatever aMustSucceed says; under NATURAL it
  // applies to each qualified name.
  if (FNatural || UsingNames(FUsingList.get(), aColumnName))
    RaiseUnknownColumn(aTableName + u"." + aColumnName + aSourceLoc);
  TzdSqlTableRef* sides[] = {FTableRef1.get(), FTableRef2.get()};
  TzdSqlTableProxy* table = nullptr;
  // The first side that knows the qualifier ends the search, even if it lacks the column. In (A
  // JOIN B ON ...) JOIN C ON A.X = C.Y, looking up A gives a table that is neither TL2 nor TR2, so
  // X is found in A and then mapped to the left side's result column. C is TR2 itself, so Y is
  // read from it directly below.
  for (TzdSqlTableRef* side : sides) {
    table = side->LookupTable(aContext, this, aTableName, aDatabaseName);
    if (table == nullptr) continue;
    if (table == TL2 || table == TR2) break;
    TzdSqlFieldProxy* inner = table->FieldByName(aColumnName);
    TzdSqlFieldProxy* mapped = inner != nullptr ? side->MapToResultField(aContext, inner) : nullptr;
    if (mapped != nullptr) return mapped;
    break;
  }
  if (table != nullptr && (table == TL2 || table == TR2)) {
    // If the side has no such column the reference is not an error yet, since an enclosing query
    // may use the same qualifier.
    if (TzdSqlFieldProxy* field = table->FieldByName(aColumnName)) return field;
  }
  return PassToContextParent(aContext, false, aDatabaseName, aTableName, aColumnName, aSourceLoc, aBindingNode,
                             bsCorrelation, aIsOuterReference, aMustSucceed);
}

TzdSqlFieldProxy* TzdSqlJoinTableExp::BindUnqualified(TzdSqlContext* aContext, bool aInAggregate,
                                                      const std::u16string& aDatabaseName,
                                                      const std::u16string& aColumnName,
                                                      const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                                      TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                                                      bool aMustSucceed) {
  TzdSqlFieldProxy* field = TL2->FieldByName(aColumnName);
  if (TzdSqlFieldProxy* right = TR2->FieldByName(aColumnName)) {
    // Two hits are ambiguous only for a join with a plain condition. With Orders O and Customers C
    // both holding ID, the message lists "Orders(O) / Customers(C)". Under NATURAL or USING a
    // second hit is accepted and the right side's field is taken.
    if (!FNatural && FUsingList == nullptr && field != nullptr) {
      const std::u16string members = MessageName(FTableRef1.get()) + u"(" + FTableRef1->GetAliasStr() + u") / " +
                                     MessageName(FTableRef2.get()) + u"(" + FTableRef2->GetAliasStr() + u")";
      throw EzdInternalSQLException(u"Ambiguous column reference: Field \"%s\" - member of (%s)",
                                    {aColumnName, members});
    }
    field = right;
  }
  if (field != nullptr) return field;
  return PassToContextParent(aContext, aInAggregate, aDatabaseName, u"", aColumnName, aSourceLoc, aBindingNode,
                             aBindingStyle, aIsOuterReference, aMustSucceed);
}

// The index into ColumnSources is also the column number in the result table, because
// CreateResultStructure and MapColumns walk both in step. A source may stand for the wanted field
// through its slave field, so both are compared. Returns -1 if the join does not carry the field.
int32_t TzdSqlJoinTableExp::ResultPositionOf(TzdSqlFieldProxy* aField) const {
  for (size_t i = 0; i < ColumnSources.size(); ++i) {
    const TzdSqlFieldProxy* source = ColumnSources[i].Field;
    if (source != nullptr && (source == aField || source->GetSlaveField() == aField)) return static_cast<int32_t>(i);
  }
  // A full outer join can carry a shared column as an expression over both sides and not as one
  // field. Either side's field then leads to the same position, so for a shared ID the left and
  // the right ID give one result column.
  if (FJoinType != jtFullOuter) return -1;
  for (size_t i = 0; i < ColumnSources.size(); ++i) {
    const TzdSqlJoinColumnSource& source = ColumnSources[i];
    if (source.Expression != nullptr && (source.LeftFullSlaveField == aField || source.RightFullSlaveField == aField))
      return static_cast<int32_t>(i);
  }
  return -1;
}

// Look-up made from outside the join. An unqualified name is answered with a field of an opened
// source, left side first, and raises if neither has it. A qualified name is answered with a
// column of the result table, or nullptr if this join cannot supply it.
TzdSqlFieldProxy* TzdSqlJoinTableExp::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                                  const std::u16string& aTableName, const std::u16string& aFieldName) {
  if (!Bound) BindJoin(aContext);
  if (aTableName.empty()) {
    if (TzdSqlFieldProxy* field = TL2->FieldByName(aFieldName)) return field;
    if (TzdSqlFieldProxy* field = TR2->FieldByName(aFieldName)) return field;
    RaiseUnknownColumn(aFieldName);
  }
  // A shared USING column belongs to no single side, so a qualified look-up of it finds nothing.
  if (UsingNames(FUsingList.get(), aFieldName)) return nullptr;
  TzdSqlFieldProxy* field = FTableRef1->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
  TzdSqlTableProxy* other = TR2;
  if (field == nullptr) {
    field = FTableRef2->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
    // The side that did not supply the field is remembered, because the NATURAL test below has to
    // ask that one whether it has the name too.
    other = TL2;
  }
  if (field == nullptr) return nullptr;
  // A common column of NATURAL belongs to neither side. The other side is
  // asked through its opened source, which a derived or function side has
  // as well as a named one.
  if (FNatural && other->FieldByName(aFieldName) != nullptr) return nullptr;
  // The structure is enough to return a column, so the rows are not filled here. A later call that
  // needs data fills this same table.
  EnsureResultTable(false, aContext);
  const int32_t at = ResultPositionOf(field);
  return at >= 0 && FResultTable != nullptr ? FResultTable->FieldNC(at) : nullptr;
}

TzdSqlTableProxy* TzdSqlJoinTableExp::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                                  const std::u16string& aTableName,
                                                  const std::u16string& aDatabaseName) {
  // The left side is asked first, so it wins if both sides know the name.
  if (TzdSqlTableProxy* table = FTableRef1->LookupTable(aContext, aOwner, aTableName, aDatabaseName)) return table;
  return FTableRef2->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
}

// Translates a field from somewhere below this join into the join's own result column. A field of
// a direct side matches at once; a deeper one is first mapped by its side to that side's result
// column, which is then looked up here.
TzdSqlFieldProxy* TzdSqlJoinTableExp::MapToResultField(TzdSqlFieldProxy* aField, TzdSqlContext* aContext) {
  EnsureResultTable(true, aContext);
  if (FResultTable == nullptr) return nullptr;
  for (size_t i = 0; i < ColumnSources.size(); ++i)
    if (ColumnSources[i].Field == aField) return FResultTable->FieldNC(static_cast<int32_t>(i));
  for (TzdSqlTableRef* side : {FTableRef1.get(), FTableRef2.get()}) {
    TzdSqlFieldProxy* mapped = side->MapToResultField(aContext, aField);
    if (mapped == nullptr) continue;
    for (size_t i = 0; i < ColumnSources.size(); ++i)
      if (ColumnSources[i].Field == mapped) return FResultTable->FieldNC(static_cast<int32_t>(i));
    // The side recognised the field but this join does not carry it, so the other side is not
    // asked.
    return nullptr;
  }
  return nullptr;
}

TzdSqlTableProxy* TzdSqlJoinTableExp::GetFieldsFromTable(const std::u16string& aTableName,
                                                         std::vector<TzdSqlFieldProxy*>& aList,
                                                         TzdSqlContext* aContext) {
  TzdSqlTableRef* sides[] = {FTableRef1.get(), FTableRef2.get()};
  auto names = [&aTableName](const std::u16string& aName) {
    // An unnamed side has an empty alias or table name. Without the first test an empty aTableName
    // could match it.
    return !aName.empty() && zdSqlSameName(aTableName, aName);
  };
  for (int side = 0; side < 2; ++side) {
    TzdSqlTableRef* ref = sides[side];
    if (!names(ref->GetAliasStr()) && !names(ref->GetTablenameStr())) continue;
    EnsureResultTable(true, aContext);
    // The sources are read only after EnsureResultTable, which binds the join if needed and so may
    // be what opens them.
    TzdSqlTableProxy* source = side == 0 ? TL2 : TR2;
    for (const TzdSqlJoinColumnSource& column : ColumnSources) {
      TzdSqlFieldProxy* field = column.Field;
      if (field == nullptr) continue;
      const TzdSqlFieldProxy* slave = field->GetSlaveField();
      // A field can belong to the side directly or through its slave field; testing the owner
      // alone would drop the second kind.
      if (field->GetOwnerTable() == source || (slave != nullptr && slave->GetOwnerTable() == source))
        aList.push_back(field);
    }
    // A non-null return means that the name was found, even if no column was added to aList. The
    // search in nested joins relies on this to know when to stop.
    return FResultTable;
  }
  // Nested joins are searched only after both direct sides failed to match, so an outer name hides
  // the same name further in.
  for (TzdSqlTableRef* ref : sides)
    if (TzdSqlJoinTableExp* inner = InnerJoin(ref))
      if (TzdSqlTableProxy* result = inner->GetFieldsFromTable(aTableName, aList, aContext)) return result;
  return nullptr;
}
