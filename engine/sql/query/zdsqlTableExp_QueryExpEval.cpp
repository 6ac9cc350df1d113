// Evaluation of query expressions: results of the operands, UNION and
// EXCEPT over the terms, INTERSECT over a term's primaries, and the
// statement entry. See zdsqlTableExp_QueryExp.h.
#include <memory>
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

// Evaluates query expressions as a tree: an expression applies UNION and EXCEPT over its terms, a
// term intersects its primaries, and a primary asks a routine call, a SELECT or a nested
// expression for its rows. A level without set operations passes the request down and returns what
// it gets. Otherwise the operands are evaluated first, their column definitions are merged, and
// their rows are combined in a new temporary table inside one transaction level. GetResultTable
// keeps that table in the node for later readers, while Execute gives its cursor away and keeps
// nothing.
constexpr char16_t kUnit[] = u"zdsqlTableExp";

using TFieldDefsPtr = std::unique_ptr<TzdSqlFieldDefList, TzdFreeDeleter>;

// Hands aTable's cursor to the caller of Execute: the proxy goes, the
// cursor stays open.
void HandOverCursor(TzdSqlTableProxy* aTable, bool& aLiveResult, TzdAbstractCursor*& aCursor) {
  // A mapping cursor, when there is one, takes precedence over the plain cursor. The cursor has to
  // be read, and the leave-open flag set, before the proxy is freed.
  aCursor = aTable->GetMappingCursor() != nullptr ? aTable->GetMappingCursor() : aTable->GetCursor();
  aLiveResult = false;
  aTable->SetLeaveCursorOpen(true);
  aTable->SetOwner(nullptr);
  zdFree(aTable);
}

// The first operand's column definitions widened against each of aOthers.
TFieldDefsPtr WidenedDefs(TzdSqlTableProxy* aFirst, const std::vector<TzdSqlTableProxy*>& aOthers) {
  TFieldDefsPtr defs = aFirst->ExtractFieldDef();
  // The definitions accumulate: a third operand is coerced against the outcome of the first two,
  // not against the first operand alone. Both callers compare the column counts before they come
  // here.
  for (TzdSqlTableProxy* other : aOthers) defs->CoerceTypes(*other->ExtractFieldDef());
  return defs;
}

// "Column number mismatch" with the statement text.
[[noreturn]] void RaiseColumnMismatch(TzdSqlNode* aNode) {
  throw EzdInternalSQLException(u"Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"%s\"",
                                {aNode->ToString()});
}

// The database in which a combined result is made: the node's, else the
// first operand's.
TzdSqlDatabaseProxy* ResultDatabase(TzdSqlNode* aNode, TzdSqlTableProxy* aFirst) {
  // A node that is itself a root is asked directly, any other node through its owner. A root
  // without a database also falls through to the first operand's.
  TzdSqlRootNode* root = aNode->AsRootNode() != nullptr ? aNode->AsRootNode() : aNode->GetOwner();
  if (root != nullptr && root->GetDatabase() != nullptr) return root->GetDatabase();
  return aFirst->GetDatabase();
}

bool InView(TzdSqlNode* aNode) {
  // The walk starts at the node itself and stops at the nearest table expression, whose answer is
  // final; expressions further out are not asked. Without one the answer is false.
  for (TzdSqlNode* node = aNode; node != nullptr; node = node->GetParent()) {
    if (node->IsSqlTableExp()) return static_cast<TzdSqlTableExp*>(node)->IsView();
  }
  return false;
}

}  // namespace

// ===========================================================================
// TzdSqlTableExp

TzdSqlTableProxy* TzdSqlTableExp::FirstOperandResult(TzdSqlContext* aContext, bool aNeedData) {
  if (FNestedTableExp) return FNestedTableExp->GetResultTable(aContext, aNeedData);
  if (FJoinTableExp) return FJoinTableExp->GetResultTable(aContext);
  if (FNonJoinTableExp) return FNonJoinTableExp->GetResultTable(aContext, aNeedData);
  zdAssertionFailure(u"Assertion failure", kUnit, __LINE__);
}

// Without set terms the table belongs to the operand's side and FResultTable is not touched. With
// set terms every call combines anew, with data whatever aNeedData says. The first call stores the
// new proxy; later calls move the new cursor under the stored one, so pointers given out earlier
// stay usable.
TzdSqlTableProxy* TzdSqlTableExp::GetResultTable(TzdSqlContext* aContext, bool aNeedData) {
  TzdSqlUseGuard use(this);
  if (FSetTerms.empty()) return FirstOperandResult(aContext, aNeedData);
  TzdSqlTableProxy* result = CombineSetTerms(aContext);
  if (FResultTable != nullptr) {
    // Holders of the proxy see the new rows.
    FResultTable->TransplantCursorFrom(result);
  } else {
    FResultTable = result;
  }
  return FResultTable;
}

void TzdSqlTableExp::EnsureResultTable(TzdSqlContext* aContext, bool aNeedData) {
  TzdSqlUseGuard use(this);
  if (FNestedTableExp) FNestedTableExp->EnsureResultTable(aContext, aNeedData);
  if (FJoinTableExp) FJoinTableExp->GetResultTable(aContext);
  if (FNonJoinTableExp) FNonJoinTableExp->EnsureResultTable(aContext, aNeedData);
  for (const auto& term : FSetTerms) term->EnsureResultTable(aContext, aNeedData);
  // The operands are brought up to date first, then the combined table is built from them. Without
  // set terms there is nothing more to build at this level.
  if (!FSetTerms.empty()) GetResultTable(aContext, aNeedData);
}

bool TzdSqlTableExp::CheckNoDups(TzdSqlContext* aContext) {
  TzdSqlTableProxy* table = GetResultTable(aContext, true);
  // No table at all counts as free of duplicates.
  return table == nullptr || !table->HasDuplicates(aContext, true);
}

uint32_t TzdSqlTableExp::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                 int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlUseGuard use(this);
  if (FSetTerms.empty()) {
    if (FNestedTableExp) return FNestedTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    if (FJoinTableExp) return FJoinTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    if (FNonJoinTableExp) {
      return FNonJoinTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    }
    zdAssertionFailure(u"Assertion failure", kUnit, __LINE__);
  }
  // Combines directly instead of through GetResultTable, because HandOverCursor frees the proxy: a
  // table kept in FResultTable would be left dangling. The two counters are not written on this
  // path.
  TzdSqlTableProxy* result = CombineSetTerms(aContext);
  HandOverCursor(result, aLiveResult, aCursor);
  return 0;
}

TzdSqlTableProxy* TzdSqlTableExp::CombineSetTerms(TzdSqlContext* aContext) {
  TzdSqlTableProxy* first = FirstOperandResult(aContext, true);
  zdAssert(first != nullptr, kUnit);
  std::vector<TzdSqlTableProxy*> terms;
  for (const auto& term : FSetTerms) {
    TzdSqlTableProxy* table = term->GetResultTable(aContext, true);
    // Checked before the result table is created, so a mismatch leaves no half-built table behind.
    if (table->FieldCount() != first->FieldCount()) RaiseColumnMismatch(this);
    terms.push_back(table);
  }
  const TFieldDefsPtr defs = WidenedDefs(first, terms);
  TzdSqlDatabaseProxy* database = ResultDatabase(this, first);
  TzdSqlTableProxy* result = database->CreateTemporaryTableWithoutIndex(this, *defs);
  const bool isView = IsView();
  try {
    zdSqlInCombineLevel(database, [&] {
      zdSqlCopyAllRows(first, result, isView);
      // The rows are copied by now, so a first operand owned by this node can go early. The call
      // also sets first to nil, so nothing after this point may use it.
      zdSqlFreeOwnedTable(first, this);
      // Terms apply strictly left to right, each to the result so far. INTERSECT binds tighter
      // because a term has already done it in its own GetResultTable.
      for (size_t i = 0; i < FSetTerms.size(); ++i) {
        TzdSqlNonJoinTableTerm* term = FSetTerms[i].get();
        if (term->GetSetOp() == soUnion) {
          zdSqlCopyAllRows(terms[i], result, isView);
          // Uniqueness covers everything gathered so far, not just the new term: rows 1, 1 UNION
          // ALL 2 UNION 2 gather as 1, 1, 2, 2 and end as 1, 2.
          if (!term->GetAll()) zdSqlMakeUnique(aContext, result, this, isView);
        } else {
          // With result rows 1, 1, 2 and a term holding a single 1, EXCEPT deletes both 1s and
          // leaves 2, while EXCEPT ALL uses the term's row up on the first 1 and leaves 1, 2.
          zdSqlExceptRows(aContext, result, terms[i], term->GetAll());
        }
      }
    });
  } catch (...) {
    // The level inside the try block has already been unwound, and so rolled back, when this
    // handler runs; only then is the half-filled table detached from this node and freed.
    result->SetOwner(nullptr);
    zdFree(result);
    throw;
  }
  // The terms' results are theirs (a term frees what it owns when it
  // builds again or goes); a result owned by this node goes now.
  for (TzdSqlTableProxy* table : terms) zdSqlFreeOwnedTable(table, this);
  return result;
}

// ===========================================================================
// TzdSqlNonJoinTableTerm

TzdSqlTableProxy* TzdSqlNonJoinTableTerm::GetResultTable(TzdSqlContext* aContext, bool aNeedData) {
  TzdSqlUseGuard use(this);
  if (FSetPrimaries.empty()) return Primary()->GetResultTable(aContext, aNeedData);
  TzdSqlTableProxy* result = IntersectSetPrimaries(aContext);
  // The stored proxy is reused only while this term still owns it; otherwise the pointer is simply
  // replaced by the new table. Since the term is the owner, the enclosing expression's cleanup,
  // which frees only tables that it owns itself, leaves this one alone.
  if (FResultTable != nullptr && FResultTable->GetOwner() == this) {
    FResultTable->TransplantCursorFrom(result);
    return FResultTable;
  }
  FResultTable = result;
  return FResultTable;
}

void TzdSqlNonJoinTableTerm::EnsureResultTable(TzdSqlContext* aContext, bool aNeedData) {
  TzdSqlUseGuard use(this);
  Primary()->EnsureResultTable(aContext, aNeedData);
  for (const auto& primary : FSetPrimaries) primary->EnsureResultTable(aContext, aNeedData);
  if (!FSetPrimaries.empty()) GetResultTable(aContext, aNeedData);
}

uint32_t TzdSqlNonJoinTableTerm::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                         int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlUseGuard use(this);
  if (FSetPrimaries.empty()) return Primary()->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  // As in the expression's Execute, a fresh table is built for the caller and FResultTable stays
  // as it was.
  TzdSqlTableProxy* result = IntersectSetPrimaries(aContext);
  HandOverCursor(result, aLiveResult, aCursor);
  return 0;
}

TzdSqlTableProxy* TzdSqlNonJoinTableTerm::IntersectSetPrimaries(TzdSqlContext* aContext) {
  TzdSqlTableProxy* first = Primary()->GetResultTable(aContext, true);
  zdAssert(first != nullptr, kUnit);
  std::vector<TzdSqlTableProxy*> others;
  for (const auto& primary : FSetPrimaries) {
    TzdSqlTableProxy* table = primary->GetResultTable(aContext, true);
    // The same check as UNION's: a narrower operand would fail on a
    // missing column, a wider one would be compared on a prefix only.
    if (table->FieldCount() != first->FieldCount()) RaiseColumnMismatch(this);
    others.push_back(table);
  }
  const TFieldDefsPtr defs = WidenedDefs(first, others);
  TzdSqlDatabaseProxy* database = ResultDatabase(this, first);
  TzdSqlTableProxy* result = database->CreateTemporaryTableWithoutIndex(this, *defs);
  // The view flag comes from the nearest enclosing table expression and is passed on to the row
  // copier and the duplicate removal.
  const bool isView = InView(this);
  try {
    zdSqlInCombineLevel(database, [&] {
      zdSqlCopyAllRows(first, result, isView);
      zdSqlFreeOwnedTable(first, this);
      for (size_t i = 0; i < FSetPrimaries.size(); ++i) {
        // Without ALL the left side keeps one row of each group; the right
        // side's duplicates then change nothing (each left row is matched
        // once at most), so its table, which may be a SELECT's kept
        // result, is left as it is.
        if (!FSetPrimaries[i]->GetAll()) zdSqlMakeUnique(aContext, result, this, isView);
        // Each right row pairs with one left row at most, so with ALL the smaller count survives:
        // left 1, 1, 1 against right 1, 1 leaves two rows. Without ALL the left side is already a
        // single 1, which pairs once and stays. The outcome is the left side for the next primary.
        zdSqlIntersectRows(aContext, result, others[i]);
      }
    });
  } catch (...) {
    result->SetOwner(nullptr);
    zdFree(result);
    throw;
  }
  for (TzdSqlTableProxy* table : others) zdSqlFreeOwnedTable(table, this);
  return result;
}

// ===========================================================================
// TzdSqlNonJoinTablePrimary

TzdSqlTableProxy* TzdSqlNonJoinTablePrimary::GetResultTable(TzdSqlContext* aContext, bool aNeedData) {
  TzdSqlUseGuard use(this);
  if (FExecStatement) {
    // The call keeps the table it made; the query reads it.
    zdAssert(FExecStatement->IsRoutineCall(), kUnit);
    // The request for data is not passed on here: a routine call takes only the context.
    return FExecStatement->CallResultTable(aContext);
  }
  if (FSelectSt) return FSelectSt->GetResultTable(aContext, aNeedData);
  if (FNonJoinTableExp) return FNonJoinTableExp->GetResultTable(aContext, aNeedData);
  zdAssertionFailure(u"Assertion failure", kUnit, __LINE__);
}

// A nested expression prepares its own operands in turn; a SELECT or routine call is prepared by
// asking for its result table, which is then ignored here.
void TzdSqlNonJoinTablePrimary::EnsureResultTable(TzdSqlContext* aContext, bool aNeedData) {
  if (FNonJoinTableExp) {
    FNonJoinTableExp->EnsureResultTable(aContext, aNeedData);
  } else {
    GetResultTable(aContext, aNeedData);
  }
}

uint32_t TzdSqlNonJoinTablePrimary::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                            int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlUseGuard use(this);
  // Unlike GetResultTable, this path does not require the statement to be a routine call; its own
  // Execute supplies the cursor, the counters and the return code.
  if (FExecStatement) return FExecStatement->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  if (FSelectSt) return FSelectSt->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  if (FNonJoinTableExp) return FNonJoinTableExp->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  zdAssertionFailure(u"Assertion failure", kUnit, __LINE__);
}
