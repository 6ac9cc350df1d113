// Binding of the SELECT query: TOP values, the tables of the FROM list,
// "*" expansion, the output columns and column resolution; see
// zdsqlTableExp_Select.h.
#include <set>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlLiveKit.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"

namespace {

// Limit applied by UniqueColumnName to the names it makes up with a suffix; a name that is still
// free is returned as it came, without being cut.
constexpr size_t kMaxNameLength = 128;

// The integer value of a TOP count or start; -1 for NULL.
int32_t TopValue(TzdSqlExprNode* aExpression, TzdSqlContext* aContext) {
  TzdVariant value;
  aExpression->GetValue(aContext, value);
  // NULL and empty both give -1, the value that EvaluateTopValues also reads as "no TOP given", so
  // a NULL parameter lifts the limit instead of failing.
  if (value.IsNull() || value.IsEmpty()) return -1;
  const int64_t number = value.AsInt64();
  // Clamped rather than cast, because a plain cast would wrap: a count of 3000000000 becomes
  // 2147483647 and not a negative number, which would be refused as an invalid TOP.
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(number);
}

// A name not yet in aColumns: aName, else aName cut and followed by "_2",
// "_3" ... so that the whole stays within 128 characters.
std::u16string UniqueColumnName(TzdColumnList* aColumns, const std::u16string& aName) {
  // Compares with zdSqlSameName, the same test used for table names, so that two output columns
  // never differ in a way name lookup would not see.
  auto taken = [aColumns](const std::u16string& aCandidate) {
    for (int32_t i = 0; i < aColumns->Count(); ++i) {
      if (zdSqlSameName(aColumns->GetColumn(i)->GetName(), aCandidate)) return true;
    }
    return false;
  };
  if (!taken(aName)) return aName;
  // With "Name" and "Name_2" already in the list, a third "Name" finds "_2" taken and becomes
  // "Name_3". The loop ends because the list is finite and n keeps growing.
  for (int32_t n = 2;; ++n) {
    const std::u16string suffix = u"_" + zdIntToStr(n);
    // A name of 128 characters is cut to 126 before "_2" is added. The inner min keeps the
    // unsigned subtraction from wrapping below zero, should the suffix ever be longer than the
    // limit.
    std::u16string candidate = aName.substr(0, kMaxNameLength - std::min(kMaxNameLength, suffix.size())) + suffix;
    if (!taken(candidate)) return candidate;
  }
}

// The types DISTINCT cannot compare.
bool DistinctRefuses(TzdFieldType aType) {
  // The last test depends on the order of the enumeration: a type added after zdtFmtBCD is refused
  // by DISTINCT until this condition is changed.
  return zdIsBlobType(aType) || aType == zdtInterval || aType == zdtByteArray || aType == zdtRecRev ||
         aType > zdtFmtBCD;
}

// The column factor of a select item that is a lone column reference, or
// nil.
TzdSqlFacColumn* LoneColumn(TzdSqlSelection* aItem) {
  TzdSqlSimpleExpression* expression = aItem->GetSimpleExpression();
  // The tree is walked one level at a time, expression to term to factor. A second term or a
  // second factor means the item computes something, so it is not a lone column and the answer is
  // nil.
  if (expression == nullptr || expression->GetTermCount() != 1) return nullptr;
  TzdSqlTerm* term = expression->GetTerm(0);
  if (term->GetFactorCount() != 1) return nullptr;
  return zdSqlExactCast<TzdSqlFacColumn>(term->GetFactor(0));
}

// A new select item "aTable.aField" (or "aField" for an empty table name)
// under aOwner.
TzdSqlSelection* NewFieldItem(TzdSqlNode* aOwner, const std::u16string& aTable, const std::u16string& aField,
                              TzdSqlFieldRef* aReuse) {
  // The owning pointer frees the half-built tree if a step below throws; release() at the end
  // hands the finished item to the caller, which has to insert it into a list or free it.
  TzdSqlOwned<TzdSqlSelection> item(zdCreate<TzdSqlSelection>(aOwner));
  auto* expression = zdCreate<TzdSqlSimpleExpression>(item.get());
  item->SetSimpleExpression(expression);
  TzdSqlTerm* term = expression->AddTerm(zdCreate<TzdSqlTerm>(expression));
  auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
  TzdSqlFieldRef* ref = aReuse;
  if (ref != nullptr) {
    // A reused reference is moved under the new factor, keeping its node identity, and is marked
    // as having been a wildcard. With nil a fresh reference is made instead.
    ref->SetParent(factor);
    ref->SetWasWildcard(true);
  } else {
    ref = zdCreate<TzdSqlFieldRef>(factor);
  }
  ref->SetTableNameStr(aTable);
  // Field names taken from a table may hold characters or words the parser would not accept bare,
  // so these are stored in quotes, as if the query had been written that way.
  ref->SetFieldNameStr(zdSqlNeedsQuotes(aField) ? u"\"" + aField + u"\"" : aField);
  // This mark is what IsExpandedItem looks for at the next bind. Without it KeepWrittenItems would
  // count the generated column as a written one, and the two lists would no longer pair up.
  ref->SetAddedByWildcard(true);
  factor->SetFieldRef(ref);
  return item.release();
}

TzdSqlOwned<TzdSqlSelectionList> CloneSelectionList(TzdSqlSelectionList* aList, TzdSqlNode* aOwner) {
  // Clone returns a general node pointer; ownership passes through release() to the typed pointer,
  // and the static cast rests on a clone having the class of its source.
  TzdSqlNodePtr copy = aList->Clone(aOwner);
  return TzdSqlOwned<TzdSqlSelectionList>(static_cast<TzdSqlSelectionList*>(copy.release()));
}

bool IsWildcardItem(TzdSqlSelection* aItem) {
  TzdSqlFacColumn* factor = LoneColumn(aItem);
  // A "*" is stored as a column reference with an empty field name. The table name is not looked
  // at here, so "*" and "t.*" both count.
  return factor != nullptr && factor->GetFieldRef() != nullptr && factor->GetFieldRef()->GetFieldNameStr().empty();
}

bool IsExpandedItem(TzdSqlSelection* aItem) {
  TzdSqlFacColumn* factor = LoneColumn(aItem);
  return factor != nullptr && factor->GetFieldRef() != nullptr && factor->GetFieldRef()->GetAddedByWildcard();
}

bool HasWildcardItem(TzdSqlSelectionList* aList) {
  // A missing list counts as one without wildcards, so callers need no check of their own.
  for (int32_t i = 0; aList != nullptr && i < aList->GetCount(); ++i) {
    if (IsWildcardItem(aList->GetSelection(i))) return true;
  }
  return false;
}

// Moves the items of aCurrent that no "*" made into the places of their
// copies in aFresh (a new copy of the list as written), in order.
void KeepWrittenItems(TzdSqlSelectionList* aCurrent, TzdSqlSelectionList* aFresh) {
  // Example: "a, *, b" over a table with fields x and y. aCurrent holds a, x, y, b and aFresh
  // holds a, *, b, so written becomes {0, 3} and slots {0, 2}; the pairs are 0 with 0 and 3 with
  // 2.
  std::vector<int32_t> written;
  for (int32_t i = 0; i < aCurrent->GetCount(); ++i) {
    if (!IsExpandedItem(aCurrent->GetSelection(i))) written.push_back(i);
  }
  std::vector<int32_t> slots;
  for (int32_t i = 0; i < aFresh->GetCount(); ++i) {
    if (!IsWildcardItem(aFresh->GetSelection(i))) slots.push_back(i);
  }
  // The pairing is by position alone, so it means something only when both lists have the same
  // number of written items; otherwise the fresh copies are used as they are.
  if (written.size() != slots.size()) return;
  // Runs from the last pair to the first, since removing an item from aCurrent shifts those behind
  // it. In aFresh each removal is followed by an insert at the same place, so its positions do not
  // move.
  for (size_t k = written.size(); k-- > 0;) {
    TzdSqlSelection* kept = aCurrent->Remove(written[k]);
    TzdSqlSelection* copy = aFresh->Remove(slots[k]);
    // The parent is read from the copy, so this must come before the copy is freed. It makes the
    // kept item a child of the fresh list instead of the old one, which is about to go.
    kept->SetParent(copy->GetParent());
    zdFree(copy);
    aFresh->Insert(slots[k], kept);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Output columns

void TzdSqlSelection::AddColumnDef(TzdSqlColumnListOwner* aTarget) {
  std::u16string name;
  // A name given in the query wins; without one, the expression's title is turned into a valid
  // column name.
  if (GetColumn() != nullptr) {
    name = GetColumn()->GetColumnNameStr();
  } else {
    name = zdMakeValidName(GetSimpleExpression()->GetTitle(false));
  }
  TzdColumnList* columns = aTarget->GetColumns();
  // The expression travels along as the column's info; CheckDistinctTypes and UnbindExpressions
  // cast it back. Uniqueness is tested against the columns added so far, so the first of two equal
  // names keeps its name and the later one gets the suffix.
  columns->AddColumn(UniqueColumnName(columns, name), GetSimpleExpression());
}

// ---------------------------------------------------------------------------
// Where the node stands

bool TzdSqlSELECT::IsView() {
  // Starts at the parent and climbs to the root, so a view definition at any height counts, not
  // just one directly above.
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (node->IsViewDefinition()) return true;
  }
  return false;
}

bool TzdSqlSELECT::IsInsideRoutineOrLoop() {
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (node->IsRoutineDefinition() || node->IsLoop()) {
      return true;
    }
  }
  return false;
}

bool TzdSqlSELECT::IsNestedStatement() {
  // Climbs by context parents, the same chain BindQualified and BindUnqualified use to ask an
  // enclosing query for a column, and not by the plain parents used in IsView.
  for (TzdSqlNode* node = GetContextParent(); node != nullptr; node = node->GetContextParent()) {
    if (node->IsSqlSelect() || node->IsDataChange() || node->IsTriggerDefinition()) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Bind

void TzdSqlSELECT::EvaluateTopValues(TzdSqlContext* aContext) {
  // The sources are tried in a fixed order: factor, expression, then the fixed number. The fields
  // are written anew on each call, so a TOP that takes a parameter follows its current value.
  if (fLimitIntFactor != nullptr) {
    FLimitInt = TopValue(fLimitIntFactor.get(), aContext);
  } else if (fLimitIntExp != nullptr) {
    FLimitInt = TopValue(fLimitIntExp.get(), aContext);
  } else {
    FLimitInt = FFixedLimitInt;
  }
  if (fLimitStartFactor != nullptr) {
    FLimitStart = TopValue(fLimitStartFactor.get(), aContext);
  } else if (fLimitStartExp != nullptr) {
    FLimitStart = TopValue(fLimitStartExp.get(), aContext);
  } else {
    FLimitStart = FFixedLimitStart;
  }
  // Without a limit the start value is not checked at all. With one, a start of 0 is refused
  // because rows are counted from 1, while -1 stands for no start given.
  if (GetLimitInt() == -1) return;
  if (GetLimitInt() < 0) throw EzdInternalSQLException(u"TOP must specify a value >= 0");
  if (FLimitStart != -1 && FLimitStart < 1) {
    throw EzdInternalSQLException(u"The optional start value on TOP must be 1 or greater");
  }
}

void TzdSqlSELECT::Bind(bool /*aPrebinding*/, TzdSqlContext* aContext) {
  // The database is inherited only when this node has none of its own; one set earlier is left in
  // place.
  if (GetDatabase() == nullptr && GetOwner() != nullptr && GetOwner()->GetDatabase() != nullptr) {
    SetDatabase(GetOwner()->GetDatabase());
  }
  // Merging and simplifying change the tree, so both come before any table is collected or opened;
  // references gathered earlier could belong to nodes that the rewrite removes.
  MergeViews(aContext);
  // Rewrites of this node only: a subquery does not replace itself in its
  // enclosing query while a bind of it is under way.
  fSimplifyFromBind = true;
  try {
    while (fFirstSimplify) {
      while (Simplify()) {
      }
    }
  } catch (...) {
    // Reset on the way out by exception too; a flag left set would make later simplifications
    // outside a bind behave as if one were under way.
    fSimplifyFromBind = false;
    throw;
  }
  fSimplifyFromBind = false;
  // Stands before the Binding test, so the TOP values are refreshed even by a nested call that
  // returns early.
  EvaluateTopValues(aContext);
  // Keeps the node in use until Bind returns, so that a close request arriving from another thread
  // meanwhile is left for the next bind or execution and does not take cursors away halfway
  // through.
  TzdSqlUseGuard use(this);
  // A nested bind of the node itself (a column of its own subquery asking
  // back) finds the outer bind under way: it does nothing, and leaves the
  // outer bind's flag alone.
  if (Binding) return;
  TzdSqlNestingGuard nesting;
  // A request left pending from earlier is served here, before new tables are gathered, so that
  // the old cursors are let go first and the bind starts from an unbound node.
  UnbindIfCloseRequested();
  Binding = true;
  try {
    // Done by the outermost statement alone: the traversal goes down into nested queries, so their
    // condition columns are reset along with its own.
    if (!IsNestedStatement()) UnbindConditionColumns();
    // The order from here on matters. Old tables go, the FROM list registers its entries, names
    // are checked, tables are opened, "*" is expanded from their fields, conditions are typed, and
    // the output columns are built from the expanded list.
    ForgetReferencedTables();
    if (FTableRefList != nullptr) {
      for (int32_t i = 0; i < FTableRefList->GetCount(); ++i) {
        FTableRefList->GetTableRef(i)->AddTableReference(aContext, this);
      }
    }
    CheckAmbiguousTableNames();
    // Records which mode the tables below are opened in, since RequestLive may be changed after
    // this bind.
    fBoundLive = RequestLive;
    OpenReferencedTables(aContext);
    ExpandWildcards(aContext);
    if (FCondExpWhere != nullptr) FCondExpWhere->MatchType(aContext, zdtBoolean);
    if (FCondExpHaving != nullptr) FCondExpHaving->MatchType(aContext, zdtBoolean);
    BuildColumnList(aContext);
    CheckDistinctTypes(aContext);
  } catch (...) {
    // Bound was already cleared by ForgetReferencedTables, so a bind that fails after that point
    // leaves the node unbound and the next one starts over. Binding must be cleared as well, or
    // every later Bind would return at once.
    Binding = false;
    throw;
  }
  // The tree may have been rewritten (views merged, simplified): what was
  // learnt of its shape is asked again.
  fHasNestedQuery = -1;
  fNumbersRows = -1;
  fAggregatesKept = false;
  fKeptAggregates.clear();
  Bound = true;
  Binding = false;
}

void TzdSqlSELECT::UnbindConditionColumns() {
  auto unbind = [](TzdSqlNode* aNode, void*) {
    if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode)) ref->Unbind();
  };
  // These references may hold fields of the tables that ForgetReferencedTables is about to free,
  // so they have to let go while those tables still exist.
  if (FCondExpWhere != nullptr) FCondExpWhere->Traverse(unbind, nullptr, true);
  if (FCondExpHaving != nullptr) FCondExpHaving->Traverse(unbind, nullptr, true);
}

void TzdSqlSELECT::ForgetReferencedTables() {
  // A set, because two entries may hold the same table and it must be freed once. Tables whose
  // owner is another node, such as a subquery's result, are just dropped from the entries and not
  // freed.
  std::set<TzdSqlTableProxy*> owned;
  for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
    TzdSqlTableProxy* table = entry->GetTable();
    if (table != nullptr && table->GetOwner() == this) owned.insert(table);
    // Entries let go of their tables first and the tables are freed last, after both lists are
    // empty, so nothing reached by a destroy notification finds a table through this node.
    entry->SetTable(nullptr, false);
  }
  TablesReferencedByOrder->Clear();
  TableAliases.Clear();
  Bound = false;
  // The references that held these tables are told by the tables' destroy
  // notifications.
  for (TzdSqlTableProxy* table : owned) zdFree(table);
}

void TzdSqlSELECT::CheckAmbiguousTableNames() {
  const int32_t count = TablesReferencedByOrder->Count();
  for (int32_t i = 0; i < count; ++i) {
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
    // Entries with an alias are skipped, as the alias tells them apart: "FROM t, t" is refused,
    // while "FROM t, t x" passes because the second entry is known as x.
    if (entry->UnNamed || entry->TableRef2 == nullptr || !entry->TableRef2->GetAliasStr().empty()) continue;
    for (int32_t j = i + 1; j < count; ++j) {
      TzdInternalTableRef* later = TablesReferencedByOrder->GetItem(j);
      if (later->UnNamed || later->TableRef2 == nullptr || !later->TableRef2->GetAliasStr().empty()) continue;
      if (zdSqlSameName(later->Name, entry->Name)) {
        throw EzdInternalSQLException(u"Ambiguous table reference: %s", {later->Name});
      }
    }
  }
}

void TzdSqlSELECT::OpenReferencedTables(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
    if (entry->UnNamed) {
      TzdSqlTableProxy* table = entry->GetTable();
      // An unnamed entry comes from something other than a named table. When its table is the
      // result of a nested SELECT, a correlation name is required, except where that SELECT stands
      // inside a routine or loop.
      auto* select = table != nullptr ? dynamic_cast<TzdSqlSELECT*>(table->GetOwner()) : nullptr;
      if (select != nullptr && select->IsNestedStatement() && !select->IsInsideRoutineOrLoop() &&
          table->GetAlias().empty()) {
        throw EzdSqlException(u"Correlation name for subquery expected:\r" + select->ToString());
      }
      continue;
    }
    TzdSqlTableRef* ref = entry->TableRef2;
    if (ref == nullptr) continue;
    TzdSqlTableProxy* table = entry->GetTable();
    // A table already present in the entry is kept. Otherwise the mode follows RequestLive: a live
    // result has to write through to the table, any other needs reading only.
    if (table == nullptr) table = ref->GetTable(aContext, this, RequestLive ? somWriteShared : somReadOnly);
    if (table == nullptr) {
      // The token, when there is one, is preferred for the error, as the plain name has to be
      // given a location separately.
      if (ref->GetTablename() != nullptr) RaiseTableOpenFailedToken(ref->GetTablename());
      RaiseTableOpenFailed(ref->GetTablenameStr(), ref->AssignedLocation);
    }
    entry->SetTable(table, false);
    // From here on another thread can ask for this table's cursor; the request reaches
    // ReleaseOnCloseRequest.
    RegisterCloseHandler(table);
  }
}

void TzdSqlSELECT::BuildColumnList(TzdSqlContext* aContext) {
  // Columns of an earlier bind are dropped first; otherwise UniqueColumnName would find the old
  // names taken and every column would gain a suffix on rebinding.
  GetColumns()->Clear();
  if (FSelectionList != nullptr) {
    for (int32_t i = 0; i < FSelectionList->GetCount(); ++i) FSelectionList->GetSelection(i)->AddColumnDef(this);
  }
  FHaveAggregates = false;
  if (FSelectionList == nullptr) return;
  // Nested queries are left out of this first pass, because an aggregate there normally belongs to
  // the nested query.
  FSelectionList->Traverse(
      [this](TzdSqlNode* aNode, void*) {
        if (dynamic_cast<TzdSqlAggregate*>(aNode) != nullptr) FHaveAggregates = true;
      },
      nullptr, false);
  const bool grouped = FGroupColumnList != nullptr && FGroupColumnList->GetCount() > 0;
  // The costlier search below can add nothing once the query is known to aggregate or group, and
  // it cannot bind nested queries without a context.
  if (FHaveAggregates || grouped || FCondExpHaving != nullptr || aContext == nullptr) return;
  // An aggregate in a nested query whose argument reads only this query's
  // columns is this query's: "SELECT (SELECT MAX(t.b) FROM u) FROM t"
  // gives one row over the whole of t. Nested queries are bound only when
  // one of them holds an aggregate with an argument.
  bool candidate = false;
  FSelectionList->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* aggregate = dynamic_cast<TzdSqlAggregate*>(aNode);
        if (aggregate != nullptr && aggregate->GetSimpleExpression() != nullptr) candidate = true;
      },
      nullptr, true);
  if (!candidate) return;
  // The grouping object is temporary and serves just to answer whether any aggregate, including
  // one borrowed from a nested query, belongs to this SELECT.
  TzdSqlSelectGrouping grouping(this, aContext);
  grouping.CollectAggregates();
  FHaveAggregates = grouping.HasAggregates();
}

void TzdSqlSELECT::CheckDistinctTypes(TzdSqlContext* aContext) {
  if (!FDistinct) return;
  TzdColumnList* columns = GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    // The cast relies on AddColumnDef having stored the select item's expression as the info, so
    // this check must follow BuildColumnList.
    auto* expression = static_cast<TzdSqlSimpleExpression*>(columns->GetColumn(i)->GetInfo());
    const TzdFieldType type = expression->GetType(aContext);
    if (!DistinctRefuses(type)) continue;
    RaiseStatementError(zdFormat(u"The column %s%s has a data type (%s), which is not supported in DISTINCT operations",
                                 {columns->GetColumn(i)->GetName(), TokenPosStr(expression->GetLocation()),
                                  std::u16string(zdFieldTypeNames(type).DisplayName)}));
  }
}

// ---------------------------------------------------------------------------
// Wildcard expansion

void TzdSqlSELECT::ExpandWildcards(TzdSqlContext* aContext) {
  // Starts as true and is cleared by anything that breaks it. It survives for a lone "*" or "t.*"
  // over exactly one referenced table; a second item, a written column or a second table ends it.
  FSelectStarFromSingleTable = true;
  if (FSelectionList == nullptr) return;
  // The first bind saves the list as written, before any "*" is replaced. Later binds expand again
  // from that copy, so they pick up the fields the tables have then instead of those of the first
  // bind.
  if (fOrigSelectionList == nullptr) {
    fOrigSelectionList = CloneSelectionList(FSelectionList.get(), this);
  } else if (HasWildcardItem(fOrigSelectionList.get())) {
    // Only a list with "*" changes as it binds, and only at its "*" items:
    // the others keep their nodes, as an enclosing query may hold an
    // aggregate of them whose counter it fills.
    TzdSqlOwned<TzdSqlSelectionList> fresh = CloneSelectionList(fOrigSelectionList.get(), this);
    // After this the old list holds just the columns that a "*" had produced, and the assignment
    // below frees them with it.
    KeepWrittenItems(FSelectionList.get(), fresh.get());
    FSelectionList = std::move(fresh);
  }
  if (FSelectionList->GetCount() > 1) FSelectStarFromSingleTable = false;
  // Goes from last to first, as an expansion changes the positions behind it but not those still
  // to be visited. The columns it inserts are therefore not looked at again.
  for (int32_t i = FSelectionList->GetCount() - 1; i >= 0; --i) {
    TzdSqlSelection* item = FSelectionList->GetSelection(i);
    TzdSqlFacColumn* factor = LoneColumn(item);
    TzdSqlFieldRef* ref = factor != nullptr ? factor->GetFieldRef() : nullptr;
    if (ref == nullptr || !ref->GetFieldNameStr().empty()) {
      FSelectStarFromSingleTable = false;
      continue;
    }
    if (ref->GetTableNameStr().empty()) {
      ExpandStar(aContext, i, item);
    } else {
      ExpandQualifiedStar(aContext, i, item, ref->GetDatabaseName() != nullptr ? ref->GetDatabaseNameStr() : u"",
                          ref->GetTableNameStr());
    }
  }
}

void TzdSqlSELECT::InsertTableFields(int32_t aPosition, TzdSqlTableProxy* aTable, const std::u16string& aTableName) {
  // Fields are inserted backwards at one fixed position, which leaves them in table order: for x,
  // y, z the list reads z, then y z, then x y z.
  for (int32_t f = aTable->FieldCount() - 1; f >= 0; --f) {
    TzdSqlFieldProxy* field = aTable->FieldNC(f);
    if (field->IsHidden()) continue;
    FSelectionList->Insert(aPosition, NewFieldItem(this, aTableName, field->Name(), nullptr));
  }
}

void TzdSqlSELECT::ExpandStar(TzdSqlContext* aContext, int32_t aPosition, TzdSqlSelection* aItem) {
  zdFree(FSelectionList->Remove(aPosition));
  (void)aItem;
  // The next insert position. With "*" at 1, a table of three visible fields fills 1 to 3 and the
  // next table starts at 4. The advance is measured from the list's count because hidden fields
  // are not inserted.
  int32_t at = aPosition;
  for (int32_t e = 0; e < TablesReferencedByOrder->Count(); ++e) {
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(e);
    TzdSqlTableProxy* table = entry->GetTable();
    if (table == nullptr && entry->TableRef2 != nullptr) {
      table = entry->TableRef2->GetTable(aContext, this, somReadOnly);
    }
    if (table == nullptr) continue;
    const int32_t before = FSelectionList->GetCount();
    std::u16string name;
    // The alias comes before the table name, since BindQualified does not accept the plain name of
    // a table that has an alias.
    if (!entry->UnNamed) name = !table->GetAlias().empty() ? table->GetAlias() : table->GetName();
    if (entry->UnNamed && !table->GetAlias().empty()) name = table->GetAlias();
    // Columns of a join result get no qualifier, so they are later resolved by BindUnqualified,
    // which asks the FROM list for them.
    if (entry->GetIsJoinResult()) name.clear();
    InsertTableFields(at, table, name);
    at += FSelectionList->GetCount() - before;
  }
  // Tests for exactly one entry, so a "*" without any table clears the flag as well.
  if (TablesReferencedByOrder->Count() != 1) FSelectStarFromSingleTable = false;
}

void TzdSqlSELECT::ExpandQualifiedStar(TzdSqlContext* aContext, int32_t aPosition, TzdSqlSelection* aItem,
                                       const std::u16string& aDatabaseName, const std::u16string& aTableName) {
  (void)aItem;
  zdFree(FSelectionList->Remove(aPosition));
  TzdSqlTableProxy* table = nullptr;
  // Three lookups, each used if the one before gave no table: by database and table name, by
  // alias, and last through the FROM list, which can reach tables inside its items. The field list
  // filled by the last one is not read here.
  const int32_t i = TablesReferencedByOrder->IndexOf(aDatabaseName, aTableName);
  if (i >= 0) table = TablesReferencedByOrder->GetItem(i)->GetTable();
  if (table == nullptr) {
    const int32_t index = TableAliasIndex(aTableName);
    if (index >= 0) table = TablesReferencedByOrder->GetItem(index)->GetTable();
  }
  if (table == nullptr && FTableRefList != nullptr) {
    std::vector<TzdSqlFieldProxy*> fields;
    table = FTableRefList->FieldListFromTable(aContext, aTableName, fields);
  }
  if (table == nullptr) throw EzdInternalSQLException(u"Unable to resolve table or alias " + aTableName + u".");
  // The name as written in the query becomes the qualifier of the new columns, so "x.*" gives
  // "x.a" even when x is an alias.
  InsertTableFields(aPosition, table, aTableName);
  if (TablesReferencedByOrder->Count() != 1) FSelectStarFromSingleTable = false;
}

// ---------------------------------------------------------------------------
// Column resolution

TzdSqlFieldProxy* TzdSqlSELECT::FindField(TzdSqlContext* aContext, const std::u16string& aFieldName,
                                          const std::u16string& aSourceLoc) {
  std::u16string database;
  std::u16string table;
  std::u16string field = aFieldName;
  // Split at the last dot for the field, then at the first dot of the rest for the database:
  // "db.t.c" gives db, t and c, "t.c" leaves the database empty, and "c" goes to the unqualified
  // search.
  const size_t last = field.rfind(u'.');
  if (last != std::u16string::npos) {
    table = field.substr(0, last);
    field = field.substr(last + 1);
    const size_t first = table.find(u'.');
    if (first != std::u16string::npos) {
      database = table.substr(0, first);
      table = table.substr(first + 1);
    }
  }
  bool outer = false;
  // Whether the field came from an enclosing query is not passed on; the caller gets the field
  // alone, and an unknown name raises an error.
  return BindColumn(aContext, false, database, table, field, aSourceLoc, nullptr, bsNormal, outer, true);
}

TzdSqlFieldProxy* TzdSqlSELECT::BindColumn(TzdSqlContext* aContext, bool /*aInAggregate*/,
                                           const std::u16string& aDatabaseName, const std::u16string& aTableName,
                                           const std::u16string& aColumnName, const std::u16string& aSourceLoc,
                                           TzdSqlNode* aBindingNode, TzdSqlBindingStyle aBindingStyle,
                                           bool& aIsOuterReference, bool aMustSucceed) {
  // Cleared up front, so that the lookups below need to set it only when the column turns out to
  // come from outside.
  aIsOuterReference = false;
  TzdSqlFieldProxy* field =
      !aTableName.empty() ? BindQualified(aContext, aDatabaseName, aTableName, aColumnName, aSourceLoc, aBindingNode,
                                          aBindingStyle, aIsOuterReference, aMustSucceed)
                          : BindUnqualified(aContext, aColumnName, aSourceLoc, aIsOuterReference, aMustSucceed);
  // A nested SELECT bound while this query writes its groups reads a group
  // column's value of the group being written.
  if (field != nullptr && aBindingStyle == bsCorrelation) field = zdSqlGroupValueField(this, field);
  return field;
}

bool TzdSqlSELECT::AddTableAlias(const std::u16string& aAlias, int32_t aEntryIndex) {
  if (TableAliasIndex(aAlias) >= 0) return false;
  // The entry's index is itself stored in the pointer slot; nothing is allocated and the pointer
  // must not be followed. Indexes stay valid because ForgetReferencedTables clears the aliases
  // together with the entries.
  TableAliases.AddObject(aAlias, reinterpret_cast<void*>(static_cast<intptr_t>(aEntryIndex)));
  return true;
}

int32_t TzdSqlSELECT::TableAliasIndex(const std::u16string& aAlias) const {
  int index = -1;
  // Find decides whether the alias exists, not the stored object: entry 0 is stored as a null
  // pointer.
  if (!TableAliases.Find(aAlias, index)) return -1;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(TableAliases.GetObject(index)));
}

namespace {

// Whether aNode stands inside an aggregate's argument on its way up to
// aSelect: a nested SELECT there is evaluated per source row while the
// groups are filled, so it may read any column of the row, grouped or not.
bool WithinAggregateOf(TzdSqlSELECT* aSelect, TzdSqlNode* aNode) {
  for (TzdSqlNode* node = aNode; node != nullptr && node != aSelect; node = node->GetParent()) {
    if (dynamic_cast<TzdSqlAggregate*>(node) != nullptr) return true;
  }
  return false;
}

}  // namespace

TzdSqlFieldProxy* TzdSqlSELECT::BindQualified(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                              const std::u16string& aTableName, const std::u16string& aColumnName,
                                              const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                              TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                                              bool aMustSucceed) {
  auto invalid = [&]() { RaiseInvalidColumnReference(u":" + aTableName + u"." + aColumnName + aSourceLoc); };
  TzdSqlTableProxy* table = nullptr;
  const int32_t i = TablesReferencedByOrder->IndexOf(aDatabaseName, aTableName);
  TzdSqlTableProxy* named = i >= 0 ? TablesReferencedByOrder->GetItem(i)->GetTable() : nullptr;
  // A table with an alias cannot be addressed by its own name. In "FROM t x WHERE t.a = 1" the
  // entry t is found but has alias x, so "t" is tried as an alias, fails, and the search goes on
  // to the FROM list and the enclosing queries.
  if (i < 0 || (named != nullptr && !named->GetAlias().empty())) {
    const int32_t a = TableAliasIndex(aTableName);
    if (a < 0) {
      TzdSqlFieldProxy* field = nullptr;
      // BindingDown stops endless recursion: a lookup in the FROM list that comes back to this
      // node does not go down a second time. It is reset on the exception path too, or later
      // lookups would skip the FROM list.
      if (!BindingDown && aBindingStyle != bsEmbedded && FTableRefList != nullptr) {
        BindingDown = true;
        try {
          field = FTableRefList->LookupField(aContext, aDatabaseName, aColumnName, aTableName);
        } catch (...) {
          BindingDown = false;
          throw;
        }
        BindingDown = false;
      }
      if (field == nullptr && IsNestedStatement()) {
        TzdSqlNode* parent = GetContextParent();
        bool outer = false;
        try {
          if (parent != nullptr) {
            // The enclosing query is asked without insisting, and an exception from it counts as
            // not found, so the error raised names the reference as this query sees it. Through
            // bsCorrelation the outer query applies its grouping rule.
            field = parent->BindColumn(aContext, false, aDatabaseName, aTableName, aColumnName, aSourceLoc,
                                       aBindingNode, bsCorrelation, outer, false);
          }
        } catch (...) {
          field = nullptr;
        }
        // Only a column found outside makes this query correlated; an
        // unknown one is an error below, not a silent nil.
        if (field != nullptr) {
          aIsOuterReference = true;
          FIsDependent = true;
          return field;
        }
      }
      if (field == nullptr && aMustSucceed) invalid();
      return field;
    }
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(a);
    table = entry->GetTable();
    if (table == nullptr && entry->TableRef2 != nullptr) table = entry->TableRef2->GetResultTable(aContext);
    if (table == nullptr) {
      if (aMustSucceed) invalid();
      return nullptr;
    }
  } else {
    // Index of the FROM item that holds aBindingNode, for example a join condition; -1 for a node
    // elsewhere, such as in WHERE. When there is such an item, its index has to match that of the
    // named table's entry.
    int32_t item = -1;
    if (aBindingNode != nullptr && FTableRefList != nullptr) {
      for (int32_t k = 0; k < FTableRefList->GetCount() && item < 0; ++k) {
        if (FTableRefList->GetItem(k)->IsParentTo(aBindingNode)) item = k;
      }
    }
    if (item != -1 && item != i) {
      if (aMustSucceed) RaiseUnknownQualifiedColumn(aTableName, aColumnName + aSourceLoc);
      return nullptr;
    }
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
    table = entry->GetTable();
    if (table == nullptr) {
      // A trial lookup does not open a table that is still missing; it reports nil. A lookup that
      // must succeed resolves the table and stores it in the entry, so the next column finds it
      // there.
      if (!aMustSucceed || FTableRefList == nullptr) return nullptr;
      table = FTableRefList->LookupTable(aContext, this, aTableName, aDatabaseName);
      if (table == nullptr) {
        throw EzdInternalSQLException(u"Table not resolved:" + aTableName + aSourceLoc);
      }
      entry->SetTable(table, false);
    }
  }
  TzdSqlFieldProxy* field = table->FieldByName(aColumnName);
  if (field == nullptr) {
    if (aMustSucceed) RaiseUnknownQualifiedColumn(aTableName, aColumnName + aSourceLoc);
    return nullptr;
  }
  // A nested SELECT reading this grouped query needs a value that is the same for the whole group.
  // With "GROUP BY a", reading t.a from the subquery passes and reading t.b throws, unless the
  // subquery stands inside an aggregate's argument.
  if (FGroupColumnList != nullptr && aBindingStyle == bsCorrelation && !WithinAggregateOf(this, aBindingNode)) {
    bool grouped = false;
    FGroupColumnList->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          auto* column = dynamic_cast<TzdSqlBaseColumn*>(aNode);
          if (column != nullptr && zdSqlSameName(column->GetFieldNameStr(), aColumnName)) grouped = true;
        },
        nullptr, false);
    if (!grouped) {
      throw EzdInternalSQLException(u"Correlated column referenced must appear in the grouping list:%s.%s %s",
                                    {aTableName, aColumnName, aSourceLoc});
    }
  }
  return field;
}

TzdSqlFieldProxy* TzdSqlSELECT::BindUnqualified(TzdSqlContext* aContext, const std::u16string& aColumnName,
                                                const std::u16string& aSourceLoc, bool& aIsOuterReference,
                                                bool aMustSucceed) {
  TzdSqlFieldProxy* found = nullptr;
  std::u16string foundName;
  // The search does not stop at the first match; every entry is visited so that a second table
  // with the same column is noticed.
  for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
    TzdInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
    TzdSqlTableProxy* table = entry->GetTable();
    // Entries without a table are passed over, so a column asked for before the tables are open is
    // not found in them.
    if (table == nullptr) continue;
    TzdSqlFieldProxy* field = nullptr;
    if (entry->GetIsJoinResult() && FTableRefList != nullptr) {
      field = FTableRefList->LookupField(aContext, u"", aColumnName, u"");
    } else {
      field = table->FieldByName(aColumnName);
    }
    if (field == nullptr) continue;
    const std::u16string name = entry->GetIsJoinResult() ? std::u16string(u"join result")
                                : !table->GetAlias().empty() ? table->GetAlias()
                                                             : table->GetName();
    // Two different fields match. If neither is marked as an exact reference the name is
    // ambiguous; otherwise an exact one wins, and a later exact one replaces an earlier match.
    if (found != nullptr && found != field) {
      if (!found->GetExactReference() && !field->GetExactReference()) {
        throw EzdInternalSQLException(u"Ambiguous column reference:\"%s\" - member of %s and %s %s",
                                      {aColumnName, name, foundName, aSourceLoc});
      }
      if (field->GetExactReference()) {
        found = field;
        foundName = name;
      }
    } else {
      found = field;
      foundName = name;
    }
    // Catches a clash inside a single FROM entry, which the comparison between entries above
    // cannot see.
    if (entry->TableRef2 != nullptr && entry->TableRef2->IsAmbiguousColumn(aColumnName)) {
      throw EzdInternalSQLException(u"Ambiguous column reference:\"%s\" %s", {aColumnName, aSourceLoc});
    }
  }
  if (found != nullptr) return found;
  TzdSqlNode* parent = GetContextParent();
  bool outer = false;
  if (parent != nullptr) {
    try {
      // This SELECT is passed as the binding node, so the enclosing query can tell with
      // WithinAggregateOf whether the subquery stands inside one of its aggregates.
      found = parent->BindColumn(aContext, false, u"", u"", aColumnName, aSourceLoc, this, bsCorrelation, outer,
                                 aMustSucceed);
    } catch (...) {
      found = nullptr;
    }
  }
  if (found == nullptr) {
    if (aMustSucceed) RaiseUnknownColumn(aColumnName + aSourceLoc);
    return nullptr;
  }
  // The enclosing query answers true when it had to go further out itself, and false when the
  // column is its own; the second case is settled below.
  aIsOuterReference = outer;
  FIsDependent = outer;
  if (!FIsDependent && IsNestedStatement()) {
    // A column of a table this query reads itself does not correlate it.
    FIsDependent = true;
    // Example: in "SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE b = 1)" with b in t alone,
    // the outer query answers false. The owner t is not in the inner FROM list, so the subquery
    // stays dependent.
    const std::u16string owner = found->GetOwnerTable() != nullptr ? found->GetOwnerTable()->GetName() : u"";
    for (int32_t i = 0; FTableRefList != nullptr && i < FTableRefList->GetCount(); ++i) {
      if (FTableRefList->GetTableRef(i)->GetTablenameStr() == owner) FIsDependent = false;
    }
  }
  // The enclosing query found it among its own columns (and said so with
  // False): for this query it is an outer reference all the same.
  if (FIsDependent) aIsOuterReference = true;
  return found;
}

// ---------------------------------------------------------------------------
// Unbind and close requests

void TzdSqlSELECT::UnbindExpressions() {
  if (FCondExpWhere != nullptr) FCondExpWhere->Unbind();
  if (FCondExpHaving != nullptr) FCondExpHaving->Unbind();
  TzdColumnList* columns = GetColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    if (auto* expression = dynamic_cast<TzdSqlSimpleExpression*>(columns->GetColumn(i)->GetInfo())) {
      expression->Unbind();
    }
  }
}

void TzdSqlSELECT::Unbind() {
  // Holds the node in use while it is taken apart, so no close request from another thread is
  // handled in the middle of it.
  TzdSqlUseGuard use(this);
  // Cleared before the work and not after: this unbind satisfies the requests made so far, while
  // one that arrives during it stays pending instead of being lost.
  ssRequestClose.ClearPending();
  if (FTableRefList != nullptr) FTableRefList->Unbind();
  // The row builder and the expressions point at field proxies of the tables, so they go before
  // ForgetReferencedTables frees those tables.
  FRowBuilder.reset();
  UnbindExpressions();
  ForgetReferencedTables();
  FreeOwnedResult();
  FreeKeptResult();
  zdSqlDiscardLiveKit(fLiveLayout.Kit);
  fAggregatesKept = false;
  fKeptAggregates.clear();
  // Types and context checks were derived from the tables just released, so they have to be worked
  // out again at the next bind.
  TypeKnown = false;
  FContextVarsChecked = false;
  Bound = false;
}

void TzdSqlSELECT::RegisterCloseHandler(TzdSqlTableProxy* aTable) {
  // The same handler serves each table; the sender tells ReleaseOnCloseRequest which cursor is
  // wanted.
  aTable->SetCloseNotification(
      ssRequestClose.Handler(this, [this](TzdPersistent* aSender) { return ReleaseOnCloseRequest(aSender); }));
}

// Runs on the thread that wants a table closed, under that table's cursors
// padlock, while the node is idle (zdsqlBase_CloseRequest.h); a node in use
// unbinds at its next bind or execution instead. Only the cursor asked goes
// here: freeing a proxy of another table, a subquery's or the result's
// would take those tables' padlocks under this one, and a statement
// closing one of them at the same moment holds it and waits for this one.
// The proxy stays, without its cursor, for what still points at it (the
// conditions' and columns' field proxies, the row builder, the table
// references); the node's own thread unbinds the rest at its next bind or
// execution, or when it goes.
bool TzdSqlSELECT::ReleaseOnCloseRequest(TzdPersistent* aSender) {
  for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
    TzdSqlTableProxy* table = TablesReferencedByOrder->GetItem(i)->GetTable();
    // Tables owned by another node are passed over, in keeping with the locking rule above. The
    // loop does not stop at a match, as more than one entry may use the cursor asked for.
    if (table == nullptr || table->GetOwner() != this) continue;
    TzdSqlAbstractCursor* cursor = table->GetCursor();
    if (cursor == nullptr || static_cast<TzdPersistent*>(cursor) != aSender) continue;
    zdSqlLetGoOfCursor(table);
  }
  // The proxies are left without a cursor, so the node must not count as bound; the next Bind
  // gathers and opens the tables anew.
  Bound = false;
  return false;
}

void TzdSqlSELECT::UnbindIfCloseRequested() {
  // Taking the request also clears it, so one request leads to one unbind. This is where the
  // node's own thread finishes what ReleaseOnCloseRequest had to leave undone.
  if (ssRequestClose.TakePending()) Unbind();
}
