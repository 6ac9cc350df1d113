// Table references: resolution to table proxies, table functions, refresh,
// look-ups from the enclosing query, the registry of referenced tables; see
// zdsqlTableExp_TableRef.h.
#include <mutex>
#include <utility>

#include "engine/base/zdllList.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/expressions/zdsqlFunctions.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

// The seams to the view and routine units (installed at start-up).
TzdSqlViewOpener& ViewOpener() {
  // A static inside the function is built on first use, so an installer may run during start-up
  // whatever the order in which units are initialised.
  static TzdSqlViewOpener opener;
  return opener;
}

TzdSqlTableFunctionEvaluator& FunctionEvaluator() {
  static TzdSqlTableFunctionEvaluator evaluator;
  return evaluator;
}

// The routine unit installs the seams when the SQL units start.
[[noreturn]] void RaiseRoutinesNotStarted(std::u16string_view aWhat) {
  throw EzdInternalSQLException(12289, std::u16string(aWhat) +
                                           u" needs the SQL routines: start the SQL engine's units, then run the "
                                           u"statement again");
}

}  // namespace

// Hands back the opener that was installed before, so a caller can put it back later.
TzdSqlViewOpener zdSqlSetViewOpener(TzdSqlViewOpener aOpener) { return std::exchange(ViewOpener(), std::move(aOpener)); }

// Swaps like zdSqlSetViewOpener and returns the previous evaluator.
TzdSqlTableFunctionEvaluator zdSqlSetTableFunctionEvaluator(TzdSqlTableFunctionEvaluator aEvaluator) {
  return std::exchange(FunctionEvaluator(), std::move(aEvaluator));
}

// ---------------------------------------------------------------------------
// Opening the table

TzdSqlDatabaseProxy* TzdSqlTableRef::ReferenceDatabase(TzdSqlNode* aOwner) {
  // The root node that this reference belongs to comes first; aOwner is asked only when that gives
  // no database.
  TzdSqlRootNode* owner = GetOwner();
  TzdSqlDatabaseProxy* database = owner != nullptr ? owner->GetDatabase() : nullptr;
  if (database == nullptr && aOwner != nullptr && aOwner->AsRootNode() != nullptr) {
    database = aOwner->AsRootNode()->GetDatabase();
  }
  const std::u16string qualifier = FDatabaseName.Get();
  // A qualifier is looked up through the database found so far, so without that one there is
  // nothing to resolve it against.
  if (database == nullptr || qualifier.empty()) return database;
  return database->GetDatabase(qualifier);
}

// A SELECT without a database of its own takes the one of the statement
// around it.
void TzdSqlTableRef::GiveOwnerDatabase(TzdSqlNode* aOwner) {
  if (!aOwner->IsSqlSelect() || aOwner->GetParent() == nullptr) return;
  TzdSqlNode* parent = aOwner->GetParent();
  TzdSqlDatabaseProxy* database = nullptr;
  // A sub-query in a condition takes the database of the root node that owns the condition.
  if (dynamic_cast<TzdSqlInSub*>(parent) != nullptr || dynamic_cast<TzdSqlFacSub*>(parent) != nullptr ||
      dynamic_cast<TzdSqlCPExists*>(parent) != nullptr) {
    if (parent->GetOwner() != nullptr) database = parent->GetOwner()->GetDatabase();
  } else if (dynamic_cast<TzdSqlNonJoinTablePrimary*>(parent) != nullptr) {
    // A derived table takes the database of the SELECT around it.
    TzdSqlColumnListOwner* select = parent->GetOwnerSelect();
    if (select != nullptr) database = select->GetDatabase();
  } else {
    // Any other parent is an error, so a new kind of node that can hold a SELECT needs a branch
    // here.
    throw EzdBaseException(u"Unexpected owner type in TzdSqlTableRef.GetTable: " +
                           std::u16string(parent->GetClassInfo().GetClassName()));
  }
  if (database != nullptr) aOwner->AsRootNode()->SetDatabase(database);
}

TzdSqlTableProxy* TzdSqlTableRef::OpenNamedTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                                 TzdSqlOpenmode aOpenMode) {
  TzdSqlDatabaseProxy* database = nullptr;
  TzdSqlTableProxy* table = nullptr;
  try {
    database = ReferenceDatabase(aOwner);
    // GiveOwnerDatabase stores a database in aOwner's root node, which the second call can then
    // find.
    if (database == nullptr) {
      GiveOwnerDatabase(aOwner);
      database = ReferenceDatabase(aOwner);
    }
    if (database == nullptr) throw EzdSqlDatabaseProxyException(std::u16string_view(u"Database is nil!!"));
    table = database->TableByName(aOwner, GetDatabaseNameStr(), GetTablenameStr(), GetAliasStr(), aOpenMode, false,
                                  u"");
  } catch (const EzdSqlDatabaseProxyException& e) {
    // Only this code gets the extended text; other database errors pass through unchanged.
    if (e.GetErrorCode() != 10018) throw;
    // The alias names a folder that does not exist: the standard text first,
    // then the name as written and where.
    throw EzdSqlDatabaseProxyException(10018, std::u16string(kzdOrgMarker) + u" (\"%s\"%s)",
                                       {GetDatabaseNameStr(), TokenPosStr(GetDatabaseName())});
  }
  if (table != nullptr) {
    // The second argument asks for the table held before to be freed.
    FTableInternal.Set(table, true, this);
    table->SetIndex(u"");
    IsView = false;
    return table;
  }
  TzdSqlTableProxy* view = nullptr;
  // A view is tried only after no table of that name was found, so a table hides a view of the
  // same name.
  if (ViewOpener()) {
    view = ViewOpener()(FindEnclosingBlock(), aContext, aOwner, GetTablenameStr(), database, fKeptView);
  }
  // Stores null as well when there is neither table nor view, and IsView then ends up false.
  FTableInternal.Set(view, true, this);
  IsView = view != nullptr;
  return view;
}

TzdSqlBlock* TzdSqlTableRef::FindEnclosingBlock() {
  return GetOwner() != nullptr ? GetOwner()->GetParentBlock() : nullptr;
}

void TzdSqlTableRef::SetTableInternal(TzdSqlTableProxy* aTable) { FTableInternal.Set(aTable, true, this); }

// A reference has one of three sources: a name, a table expression or a function call. A named
// table is opened once and then reused, while a function table is checked for freshness on each
// call. The result may be null, and its alias and column names are applied here whatever the
// source.
TzdSqlTableProxy* TzdSqlTableRef::GetTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, TzdSqlOpenmode aOpenMode) {
  zdAssert(aOwner != nullptr, u"zdsqlTableExp");
  TzdSqlTableProxy* result = nullptr;
  if (IsNamed()) {
    result = FTableInternal.Get() != nullptr ? FTableInternal.Get() : OpenNamedTable(aContext, aOwner, aOpenMode);
  } else if (FTableExp) {
    result = FTableExp->GetResultTable(aContext, true);
  } else if (FuncTable.Get() != nullptr) {
    // Refreshing works on the proxy already held, so callers that kept the pointer from an earlier
    // call stay valid.
    RefreshFunctionTable(aContext);
    result = FuncTable.Get();
  } else {
    TzdSqlTableProxy* table = EvaluateTableFunction(aContext);
    FuncTable.Set(table, true, this);
    // These values record when the table was computed; RefreshFunctionTable compares them to
    // decide whether it may be kept.
    FuncTableContext = aContext;
    FuncTableGeneration = aContext != nullptr ? static_cast<int64_t>(aContext->Generation) : -1;
    FuncTableRecordsRead = aContext != nullptr ? aContext->RecordsRead : -1;
    result = FuncTable.Get();
  }
  if (result == nullptr) return nullptr;
  const std::u16string alias = GetAliasStr();
  // Must come before the column names, because ApplyColumnNames copies the alias from this table.
  if (!alias.empty() && !zdSqlSameName(result->GetAlias(), alias)) result->SetAlias(alias);
  if (FColumnList && FColumnList->GetCount() > 0) result = ApplyColumnNames(aContext, result);
  return result;
}

// Opens with the reference itself as the owner, for callers that have no other node to name.
TzdSqlTableProxy* TzdSqlTableRef::GetResultTable(TzdSqlContext* aContext) {
  return GetTable(aContext, this, somReadOnly);
}

// The copy whose first columns carry the names of "AS x (c1, ...)". It is
// kept while the source and the context's generation and rows read stay
// the same; a new copy moves into the same proxy, so holders keep seeing it.
TzdSqlTableProxy* TzdSqlTableRef::ApplyColumnNames(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  TzdSqlTableProxy* kept = FRenamed.Get();
  const bool sameSource = kept != nullptr && FRenamedSource.Get() == aTable;
  // Without a context freshness cannot be judged, so the copy is built again. A copy made at
  // Generation 4 with 10 records read is reused at 4 and 10, but rebuilt at 4 and 11.
  if (sameSource && aContext != nullptr && aContext == FRenamedContext &&
      static_cast<int64_t>(aContext->Generation) == FRenamedGeneration &&
      aContext->RecordsRead == FRenamedRecordsRead) {
    return kept;
  }
  TzdSqlTableProxy* copy = aTable->RenameColumns(ColumnNames(), IsView);
  copy->SetOwner(this);
  copy->SetAlias(aTable->GetAlias());
  if (sameSource) {
    kept->TransplantCursorFrom(copy);  // frees copy
  } else {
    // Another source means another proxy: the old copy is freed, while the source is only
    // remembered for comparison and not owned.
    FRenamed.Set(copy, true, this);
    FRenamedSource.Set(aTable, false, nullptr);
  }
  FRenamedContext = aContext;
  FRenamedGeneration = aContext != nullptr ? static_cast<int64_t>(aContext->Generation) : -1;
  FRenamedRecordsRead = aContext != nullptr ? aContext->RecordsRead : -1;
  return FRenamed.Get();
}

// Also clears the remembered context, so no later call can take old values for a match.
void TzdSqlTableRef::ClearRenamed() {
  FRenamedSource.Set(nullptr, false, nullptr);
  FRenamed.Drop(this);
  FRenamedContext = nullptr;
  FRenamedGeneration = -1;
  FRenamedRecordsRead = -1;
}

// ---------------------------------------------------------------------------
// Table functions

void TzdSqlTableRef::ReleaseTargetFunc() {
  // The field is emptied before the release, so it never points to a function already given up.
  TzdSqlAbstractFunc* function = std::exchange(FTargetFunc, nullptr);
  TzdSqlAbstractFunc::Release(function);
}

TzdSqlAbstractFunc* TzdSqlTableRef::GetTargetFunc() {
  // The function is looked up once and kept until ReleaseTargetFunc.
  if (FTargetFunc != nullptr) return FTargetFunc;
  TzdSqlDatabaseProxy* database = ReferenceDatabase(this);
  TzdSqlAbstractFunc* function = zdSqlLookupFunction(database, GetFuncNameStr(), this);
  if (function == nullptr) {
    throw EzdInternalSQLException(u"Function \"%s\" not found", {GetFuncNameStr()});
  }
  if (dynamic_cast<TzdSqlBuiltinFunc*>(function) == nullptr) {
    // A stored function runs against the database it was found in, under
    // this reference.
    if (database != nullptr) function->SetDatabase(database);
    function->SetParent(this);
  }
  // Stored only after the set-up above, so a failed look-up leaves the field null and the next
  // call tries again.
  FTargetFunc = function;
  return function;
}

TzdSqlTableProxy* TzdSqlTableRef::EvaluateTableFunction(TzdSqlContext* aContext) {
  // Both flags start as true and are only ever cleared by an argument below, so they describe the
  // latest evaluation.
  FTargetFuncIsDeterministic = true;
  FTargetFuncIsDeterministicWithinRow = true;
  TzdSqlAbstractFunc* function = GetTargetFunc();
  const int32_t count = function->GetParmCount();
  std::vector<TzdVariant> values(static_cast<size_t>(count));
  std::vector<TzdLocaleDescriptor*> locales(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    // The loop runs over the declared parameters, so a call with too few arguments fails here:
    // with three parameters and two arguments, i = 2 throws.
    if (i >= GetParmCount()) throw EzdListError(u"List index out of bounds");
    TzdSqlSimpleExpression* argument = GetParm(i)->GetValueExp();
    std::u16string local;
    if (argument->IsLocalVariable(aContext, local)) {
      // The value a variable holds on entry means nothing to an OUT parameter, so null is passed
      // and its locale stays unset.
      if (function->GetParm(i)->GetMode() == pmOut) {
        values[static_cast<size_t>(i)] = TzdVariant::Null();
      } else {
        values[static_cast<size_t>(i)] = aContext->GetValue(local);
        locales[static_cast<size_t>(i)] = aContext->LookUpLocalLocaleDesc(local);
      }
      continue;
    }
    // The two answers are kept apart because RefreshFunctionTable uses them differently: the first
    // matters once more records are read, the second on every call.
    if (!argument->IsDeterministic(nullptr, false)) FTargetFuncIsDeterministic = false;
    if (!argument->IsDeterministic(nullptr, true)) FTargetFuncIsDeterministicWithinRow = false;
    argument->GetValue(aContext, values[static_cast<size_t>(i)]);
    locales[static_cast<size_t>(i)] = argument->GetLocaleDesc(aContext);
  }
  // Tested after the arguments are evaluated, so an error in an argument is reported before a
  // missing evaluator.
  if (!FunctionEvaluator()) RaiseRoutinesNotStarted(u"The table of a table function");
  return FunctionEvaluator()(aContext, function, values, locales, this);
}

void TzdSqlTableRef::RefreshFunctionTable(TzdSqlContext* aContext) {
  // The table is kept only for the same context and generation. If it was computed at 5 records
  // read and the count is now 6, it stays when the arguments are deterministic and is computed
  // again when they are not. Arguments that are not deterministic within a row force a new
  // evaluation each time.
  if (FuncTable.Get() != nullptr && aContext != nullptr && aContext == FuncTableContext &&
      static_cast<int64_t>(aContext->Generation) == FuncTableGeneration &&
      (FTargetFuncIsDeterministic || aContext->RecordsRead == FuncTableRecordsRead) &&
      FTargetFuncIsDeterministicWithinRow) {
    return;
  }
  TzdSqlTableProxy* fresh = EvaluateTableFunction(aContext);
  if (FuncTable.Get() != nullptr && fresh != nullptr && fresh != FuncTable.Get()) {
    // The new rows go into the proxy already held, so pointers to it taken by other nodes remain
    // usable.
    FuncTable.Get()->TransplantCursorFrom(fresh);
  } else if (FuncTable.Get() == nullptr) {
    FuncTable.Set(fresh, true, this);
  }
  FuncTableContext = aContext;
  FuncTableGeneration = aContext != nullptr ? static_cast<int64_t>(aContext->Generation) : -1;
  FuncTableRecordsRead = aContext != nullptr ? aContext->RecordsRead : -1;
}

// ---------------------------------------------------------------------------
// Refresh

void TzdSqlTableRef::RefreshViewTable(TzdSqlContext* aContext) {
  // Plain tables and derived tables leave here; only a reference that was opened as a view goes
  // on.
  if (!IsView || !ViewOpener()) return;
  TzdSqlTableProxy* held = FTableInternal.Get();
  // The view is opened again for the node that owned the old result, with this reference as the
  // fallback.
  TzdSqlNode* owner = held != nullptr ? dynamic_cast<TzdSqlNode*>(held->GetOwner()) : nullptr;
  if (owner == nullptr) owner = this;
  TzdSqlDatabaseProxy* database = ReferenceDatabase(owner);
  TzdSqlTableProxy* fresh = ViewOpener()(FindEnclosingBlock(), aContext, owner, GetTablenameStr(), database, fKeptView);
  // When the view yields nothing, the held table stays as it is.
  if (fresh == nullptr) return;
  if (held != nullptr && fresh != held) {
    // As with function tables, the held proxy survives and only takes over the new cursor.
    held->TransplantCursorFrom(fresh);
  } else if (held == nullptr) {
    FTableInternal.Set(fresh, true, this);
  }
}

// The callbacks made here capture this reference, so it has to outlive whoever stores them.
TzdSqlTableRefresher TzdSqlTableRef::GetRefresh() {
  if (IsNamed()) {
    // An empty refresher is a valid answer: TzdInternalTableRef::Refresh then decides for itself
    // what a named table needs.
    if (!IsView) return {};
    return [this](TzdSqlContext* aContext) { RefreshViewTable(aContext); };
  }
  if (FTableExp) {
    TzdSqlTableRefresher refresh = FTableExp->GetRefresh();
    if (!FColumnList || FColumnList->GetCount() == 0) return refresh;
    // The renamed copy follows its source.
    return [this, refresh](TzdSqlContext* aContext) {
      // The source goes first, because the renamed copy is built from its rows; GetResultTable
      // then brings the copy up to date.
      if (refresh) refresh(aContext);
      GetResultTable(aContext);
    };
  }
  return [this](TzdSqlContext* aContext) { RefreshFunctionTable(aContext); };
}

// ---------------------------------------------------------------------------
// Registration

namespace {

// "$$UNNAMED", else "$$UNNAMED_" with the smallest free number from 2 up.
std::u16string UnnamedName(const TzdInternalTableRefList& aTables) {
  std::u16string name = u"$$UNNAMED";
  // The empty database name matches entries of any database. With $$UNNAMED and $$UNNAMED_2 taken,
  // the result is $$UNNAMED_3.
  for (int32_t n = 2; aTables.IndexOf(u"", name) >= 0; ++n) name = u"$$UNNAMED_" + zdIntToStr(n);
  return name;
}

}  // namespace

// Appends one entry for this reference and returns its index. A named table is registered without
// being opened, while a table expression must have its result table first, since the entry takes
// that proxy.
int32_t TzdSqlTableRef::AddTableReference(TzdSqlContext* aContext, TzdInternalTableRefList& aTables,
                                          TzdFastStringListIC& aAliases) {
  const std::u16string alias = GetAliasStr();
  // Checked before anything is built, so a duplicate alias leaves both lists untouched. Only
  // aliases are compared, not table names.
  if (!alias.empty() && aAliases.IndexOf(alias) >= 0) {
    RaiseStatementError(u"Ambiguous table reference:" + alias + AliasLocationStr());
  }
  // Holds the entry until the list takes it, so an exception on the way does not leak it.
  std::unique_ptr<TzdInternalTableRef, TzdFreeDeleter> entry;
  if (IsNamed()) {
    entry.reset(zdCreate<TzdInternalTableRef>(GetDatabaseNameStr(), nullptr, GetRefresh(), false, false, nullptr, this,
                                              GetTablenameStr()));
  } else if (FTableExp) {
    FTableExp->EnsureResultTable(aContext, true);
    // Fetched through the reference and not from the expression, so that the entry sees the alias
    // and the renamed columns.
    TzdSqlTableProxy* table = GetResultTable(aContext);
    entry.reset(zdCreate<TzdInternalTableRef>(u"", FTableExp.get(), GetRefresh(), false, true, table, nullptr,
                                              UnnamedName(aTables)));
    // Called once the entry has its table, because the flag is copied into the table proxy too.
    entry->SetIsJoinResult(FTableExp->GetJoinTableExp() != nullptr);
  } else {
    entry.reset(zdCreate<TzdInternalTableRef>(GetDatabaseNameStr(), nullptr, GetRefresh(), false, false, nullptr,
                                              this, UnnamedName(aTables)));
  }
  const int32_t index = aTables.Add(entry.release());
  // The index itself is stored in the object slot as a pointer-sized integer; it is not an address
  // and must not be followed or freed.
  if (!alias.empty()) aAliases.AddObject(alias, reinterpret_cast<void*>(static_cast<intptr_t>(index)));
  return index;
}

// Registers in the SELECT's own lists, so aliases have to be unique among what that SELECT has
// registered.
void TzdSqlTableRef::AddTableReference(TzdSqlContext* aContext, TzdSqlSELECT* aSelect) {
  AddTableReference(aContext, *aSelect->GetTablesReferencedByOrder(), aSelect->GetTableAliases());
}

// ---------------------------------------------------------------------------
// Look-ups from the enclosing query

TzdSqlFieldProxy* TzdSqlTableRef::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                              const std::u16string& aFieldName, const std::u16string& aTableName) {
  // An alias hides the table name: after FROM orders o, o.id matches here and orders.id does not.
  const std::u16string alias = GetAliasStr();
  const bool nameMatches = alias.empty() ? (aTableName.empty() || zdSqlSameName(aTableName, GetTablenameStr()))
                                         : zdSqlSameName(aTableName, alias);
  if (nameMatches && (aDatabaseName.empty() || zdSqlSameName(aDatabaseName, GetDatabaseNameStr()))) {
    // A match settles the search: if the table lacks the field, the expression inside is not
    // tried.
    TzdSqlTableProxy* table = GetResultTable(aContext);
    return table != nullptr ? table->FieldByName(aFieldName) : nullptr;
  }
  // Without an alias the names inside a derived table stay visible, so the search goes on in
  // there.
  if (IsDerived() && alias.empty()) {
    return FTableExp->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
  }
  return nullptr;
}

TzdSqlTableProxy* TzdSqlTableRef::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                              const std::u16string& aTableName, const std::u16string& aDatabaseName) {
  // Unlike in LookupField, the table name matches here even when the reference has an alias.
  const bool nameMatches =
      zdSqlSameName(aTableName, GetAliasStr()) || zdSqlSameName(aTableName, GetTablenameStr());
  if (nameMatches && (aDatabaseName.empty() || zdSqlSameName(aDatabaseName, GetDatabaseNameStr()))) {
    // May open the table, with aOwner as the node it is opened for.
    return GetTable(aContext, aOwner, somReadOnly);
  }
  // An alias closes off the inside of a derived table, as it does in LookupField.
  if (IsDerived() && GetAliasStr().empty()) {
    return FTableExp->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
  }
  return nullptr;
}

TzdSqlFieldProxy* TzdSqlTableRef::MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField) {
  // A named table has no inner fields to translate, so null tells the caller that there is no
  // mapping.
  if (IsNamed() || aField == nullptr) return nullptr;
  if (FTableExp) return FTableExp->MapToResultField(aContext, aField);
  // A function table is mapped by field name, and only once it has been computed.
  return FuncTable.Get() != nullptr ? FuncTable.Get()->FieldByName(aField->Name()) : nullptr;
}

TzdSqlTableProxy* TzdSqlTableRef::FieldListFromTable(TzdSqlContext* aContext, const std::u16string& aTableName,
                                                     std::vector<TzdSqlFieldProxy*>& aList) {
  // An empty name never matches here; it goes on to the table expression, if there is one.
  if (!aTableName.empty() &&
      (zdSqlSameName(aTableName, GetAliasStr()) || zdSqlSameName(aTableName, GetTablenameStr()))) {
    TzdSqlTableProxy* table = GetResultTable(aContext);
    if (table == nullptr) return nullptr;
    // Fields are appended, so entries already in aList remain, and the pointers belong to the
    // table.
    for (int32_t i = 0; i < table->FieldCount(); ++i) aList.push_back(table->FieldNC(i));
    return table;
  }
  if (FTableExp) return FTableExp->GetFieldsFromTable(aContext, aTableName, aList);
  return nullptr;
}

bool TzdSqlTableRef::HasColumn(const std::u16string& aColumnName) const {
  // Looks only at what is already held and opens nothing, so the answer is false before the table
  // is resolved. The renamed copy comes first because its column names are the ones the query
  // sees.
  TzdSqlTableProxy* table = FRenamed.Get() != nullptr ? FRenamed.Get() : FTableInternal.Get();
  return table != nullptr && table->FieldByName(aColumnName) != nullptr;
}

// Only a table expression can make a column ambiguous within one reference.
bool TzdSqlTableRef::IsAmbiguousColumn(const std::u16string& aColumnName) {
  return FTableExp && FTableExp->IsAmbiguousColumn(aColumnName);
}

// ---------------------------------------------------------------------------
// Questions

bool TzdSqlTableRef::RefersTo(const std::u16string& aTableName) {
  // Compares the table name alone, without the database or the alias.
  if (IsNamed()) return zdSqlSameName(aTableName, GetTablenameStr());
  return FTableExp && FTableExp->RefersTo(aTableName);
}

bool TzdSqlTableRef::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}

bool TzdSqlTableRef::IsFullJoin(TzdSqlJoinTableExp*& aJoin) {
  // Cleared first, so the caller never reads a join left from an earlier call when the answer is
  // false.
  aJoin = nullptr;
  return FTableExp && FTableExp->IsFullJoin(aJoin);
}

bool TzdSqlTableRef::IsLeftOrRightJoin(TzdSqlJoinTableExp*& aJoin) {
  // Reset for the same reason as in IsFullJoin.
  aJoin = nullptr;
  return FTableExp && FTableExp->IsLeftOrRightJoin(aJoin);
}

bool TzdSqlTableRef::RefersToContextVars(TzdSqlContext* aContext) {
  // The function is known only after GetTargetFunc has resolved it.
  if (FTargetFunc != nullptr) return FTargetFunc->RefersToContextVars(aContext);
  return FTableExp && FTableExp->RefersToContextVars(aContext);
}

bool TzdSqlTableRef::RefersToTemp() {
  if (IsNamed()) {
    const std::u16string name = GetTablenameStr();
    // A name like #t counts as temporary unless it is one of the meta table names, which may begin
    // with the same sign.
    return name.starts_with(u'#') && !zdSqlIsMetaTableName(name);
  }
  return FTableExp && FTableExp->RefersToTemp();
}

bool TzdSqlTableRef::IsResultTable(TzdSqlTableProxy* aTable) {
  // Without this test a null argument would equal an unset FTableInternal and give true.
  if (aTable == nullptr) return false;
  if (aTable == FTableInternal.Get() || aTable == FRenamed.Get()) return true;
  return FTableExp && FTableExp->IsResultTable(aTable);
}

void TzdSqlTableRef::ClearStaleTableInstance(TzdSqlTableProxy* aTable) {
  // Forgets the table without freeing it, because the caller goes on using it; any other table
  // held here is left alone.
  if (aTable != nullptr && FTableInternal.Get() == aTable) FTableInternal.Set(nullptr, false, this);
}

bool TzdSqlTableRef::Simplify() { return FTableExp && FTableExp->Simplify(); }

void TzdSqlTableRef::Unbind() {
  // The renamed copy goes before the table it was made from, since it keeps a pointer to that
  // source.
  ClearRenamed();
  FTableInternal.Drop(this);
  // OpenNamedTable sets this again when the name is next resolved.
  IsView = false;
  if (FTableExp) FTableExp->Unbind();
}

// ---------------------------------------------------------------------------
// The registry of referenced tables

TzdInternalTableRef::TzdInternalTableRef(const std::u16string& aDatabaseName, TzdSqlTableExp* aTableExp,
                                         TzdSqlTableRefresher aRefresh, bool aOwnTable, bool aUnNamed,
                                         TzdSqlTableProxy* aTable, TzdSqlTableRef* aTableRef,
                                         const std::u16string& aName)
    : DatabaseName(aDatabaseName),
      Name(aName),
      TableRef2(aTableRef),
      TableExp(aTableExp),
      UnNamed(aUnNamed),
      FRefresh(std::move(aRefresh)) {
  fTableInternal.Set(aTable, false, this);
  // Only with aOwnTable does the entry become the owner; AddTableReference passes false, so the
  // table keeps the owner it has.
  if (aOwnTable && aTable != nullptr) aTable->SetOwner(this);
}

TzdInternalTableRef::~TzdInternalTableRef() { fTableInternal.Drop(this); }

// aFreeOld tells whether the table held so far is freed or merely forgotten.
void TzdInternalTableRef::SetTable(TzdSqlTableProxy* aTable, bool aFreeOld) { fTableInternal.Set(aTable, aFreeOld, this); }

void TzdInternalTableRef::SetIsJoinResult(bool aValue) {
  fIsJoinResult = aValue;
  // Copied to the table held at this moment; SetTable does not pass the flag on to a later one.
  if (fTableInternal.Get() != nullptr) fTableInternal.Get()->IsJoinResult = aValue;
}

// Brings the entry's rows up to date in place. The stored refresher has the first say, then a
// view, then a temporary table; for any other table there is nothing to do.
void TzdInternalTableRef::Refresh(TzdSqlContext* aContext) {
  if (FRefresh) {
    FRefresh(aContext);
    return;
  }
  if (TableRef2 == nullptr) return;
  // A reference registered before it was opened got no refresher, since IsView is set only on
  // opening; such a view is caught here.
  if (TableRef2->IsView) {
    TableRef2->RefreshViewTable(aContext);
    return;
  }
  TzdSqlTableProxy* held = fTableInternal.Get();
  if (held == nullptr || !TableRef2->IsNamed() || !held->GetIsTemp() || held->GetIsMetaTable() ||
      zdSqlIsMetaTableName(TableRef2->GetTablenameStr())) {
    return;
  }
  // A temporary table is read through a duplicate of its cursor: open it
  // again to see the rows written since.
  auto* owner = dynamic_cast<TzdSqlNode*>(held->GetOwner());
  if (owner == nullptr) owner = TableRef2;
  // GetTable would return the held table again if the reference still had it, so it is detached
  // first, without being freed.
  TableRef2->ClearStaleTableInstance(held);
  TzdSqlTableProxy* fresh = TableRef2->GetTable(aContext, owner, held->GetOpenMode());
  if (fresh != nullptr && fresh != held) {
    // The new table is detached as well, because the transplant frees it. In the end the reference
    // holds the old proxy again, now with the new cursor.
    TableRef2->ClearStaleTableInstance(fresh);
    held->TransplantCursorFrom(fresh);
    TableRef2->SetTableInternal(held);
  }
}

TzdInternalTableRefList::~TzdInternalTableRefList() { Clear(); }

int32_t TzdInternalTableRefList::Add(TzdInternalTableRef* aEntry) {
  // Takes ownership at once, so the entry is freed if growing the list throws.
  std::unique_ptr<TzdInternalTableRef, TzdFreeDeleter> entry(aEntry);
  if (!FList) FList = std::make_unique<std::vector<std::unique_ptr<TzdInternalTableRef, TzdFreeDeleter>>>();
  FList->push_back(std::move(entry));
  // Indexes start at 0 and stay valid until Clear, since entries are only appended.
  return static_cast<int32_t>(FList->size()) - 1;
}

void TzdInternalTableRefList::Clear() {
  if (FList) FList->clear();
}

TzdInternalTableRef* TzdInternalTableRefList::GetItem(int32_t aIndex) const {
  // Negative and too large indexes throw, as does any index before the first Add has created the
  // list.
  if (!FList || aIndex < 0 || aIndex >= Count()) throw EzdInternalSQLException(std::u16string_view(u"Index out of range"));
  return (*FList)[static_cast<size_t>(aIndex)].get();
}

int32_t TzdInternalTableRefList::IndexOf(const std::u16string& aDatabaseName, const std::u16string& aTableName) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TzdInternalTableRef* entry = (*FList)[static_cast<size_t>(i)].get();
    // An empty aDatabaseName accepts an entry of any database, so the earliest entry with the
    // table name wins; -1 means there is none.
    if (zdSqlSameName(entry->Name, aTableName) &&
        (aDatabaseName.empty() || zdSqlSameName(entry->DatabaseName, aDatabaseName))) {
      return i;
    }
  }
  return -1;
}

// Asks the entries in order and returns the first answer. The result may be a reference that
// belongs to the query or one made just for this call; IsStandalone tells which, and only the
// second kind is for the caller to free.
TzdSqlTableRef* TzdInternalTableRefList::FindTableRef(const std::u16string& aDatabaseName,
                                                      const std::u16string& aTableName, TzdSqlContext* aContext) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TzdInternalTableRef* entry = (*FList)[static_cast<size_t>(i)].get();
    if (TzdSqlTableRef* found = zdSqlFindTableRefIn(aDatabaseName, aTableName, entry->TableRef2, entry->TableExp,
                                                    aContext)) {
      return found;
    }
  }
  return nullptr;
}

namespace {

// A reference made for a look-up over an operand's result (built without
// data); the caller frees it.
TzdSqlTableRef* StandaloneRef(TzdSqlNode* aParent, TzdSqlTableProxy* aTable) {
  auto* reference = zdCreate<TzdSqlTableRef>(aParent);
  // Marks the reference as made for the look-up, so that a caller can tell it from one that
  // belongs to the query.
  reference->IsStandalone = true;
  reference->SetTableInternal(aTable);
  return reference;
}

}  // namespace

TzdSqlTableRef* zdSqlFindTableRefIn(const std::u16string& aDatabaseName, const std::u16string& aTableName,
                                    TzdSqlTableRef* aTableRef, TzdSqlTableExp* aTableExp, TzdSqlContext* aContext) {
  if (aTableRef != nullptr && (zdSqlSameName(aTableName, aTableRef->GetAliasStr()) ||
                               zdSqlSameName(aTableName, aTableRef->GetTablenameStr()))) {
    // A name that matches under a different database does not end the search; the expression below
    // is still examined.
    if (aDatabaseName.empty() || zdSqlSameName(aDatabaseName, aTableRef->GetDatabaseNameStr())) return aTableRef;
  }
  // An expression passed in has precedence over the one inside aTableRef.
  TzdSqlTableExp* expression = aTableExp != nullptr ? aTableExp
                               : aTableRef != nullptr ? aTableRef->GetTableExp()
                                                      : nullptr;
  if (expression == nullptr) return nullptr;
  if (TzdSqlJoinTableExp* join = expression->GetJoinTableExp()) {
    // The left side is searched through all its nested joins before the right, so for (a JOIN b)
    // JOIN c the order is a, b, c.
    TzdSqlTableRef* found = zdSqlFindTableRefIn(aDatabaseName, aTableName, join->GetTableRef1(), nullptr, aContext);
    return found != nullptr ? found
                            : zdSqlFindTableRefIn(aDatabaseName, aTableName, join->GetTableRef2(), nullptr, aContext);
  }
  if (TzdSqlTableExp* nested = expression->GetNestedTableExp()) {
    // The new reference gets the nested expression as its parent and wraps that expression's
    // result table.
    return StandaloneRef(nested, nested->GetResultTable(aContext, false));
  }
  if (TzdSqlNonJoinTableExp* operand = expression->GetNonJoinTableExp()) {
    return StandaloneRef(operand, operand->GetResultTable(aContext, false));
  }
  return nullptr;
}
