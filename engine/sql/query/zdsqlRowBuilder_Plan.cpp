// Access-path planning: per OR-term, the nesting order of the sources and
// the key relation each inner source is looked up by; the choice of the
// driving table and the estimates behind it.
#include <algorithm>
#include <memory>
#include <string>

#include "engine/base/zdllRuntime.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlRowBuilder_JoinOrder.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

using TRangePtr = std::unique_ptr<TzdSqlRowRange, TzdFreeDeleter>;
using TListPtr = std::unique_ptr<TzdSqlRowRangeList, TzdFreeDeleter>;
using TRelationPtr = std::unique_ptr<TzdSqlKeyRelation, TzdFreeDeleter>;

std::u16string Name(TzdSqlTableProxy* aTable) { return zdSqlRowBuilderTableName(aTable); }
std::u16string IntText(int64_t aValue) { return zdSqlRowBuilderIntText(aValue); }
// A null node gives an empty text, so the log lines can pass a relation's argument straight in
// without testing it first.
std::u16string NodeText(TzdSqlNode* aNode) { return aNode != nullptr ? aNode->ToString() : std::u16string(); }

// The planning state of one OR-term.
struct TPlanTerm {
  // The three pointers stay the same while a term is planned; Ordered grows. It runs from the
  // innermost source at index 0 to the outermost at the end, so Add makes a source the outermost
  // so far. The struct is passed as const, but the list behind Ordered still changes through it.
  TzdSqlRowBuilder* Builder;
  TzdSqlContext* Context;
  TzdSqlCondTerm* Term;
  TzdSqlRowRangeList* Ordered;
  // Sources are placed in a given order, each outside the ones placed
  // before: a relation may only read sources not placed yet.
  bool OuterOnly = false;
};

// A relation of a factor to a table.
struct TRelation {
  // Filled by zdSqlFactorIsRelationTo, apart from Factor, which the caller sets itself. The
  // pointers are borrowed from the condition and the table, so copying a TRelation is cheap and
  // transfers no ownership.
  TzdSqlCondFactor* Factor = nullptr;
  TzdSqlFieldProxy* Field = nullptr;
  TzdSqlRelOp Operator = roNone;
  TzdSqlNode* Arg = nullptr;
  bool SameCase = false;
  bool IsNullTest = false;
};

// Strict and inclusive bounds count alike here: for pairing two bounds it matters which side of
// the interval they limit, not whether the end value belongs to it.
bool IsLowerBound(TzdSqlRelOp aOp) { return aOp == roG || aOp == roGE; }
bool IsUpperBound(TzdSqlRelOp aOp) { return aOp == roL || aOp == roLE; }

// aB closes the interval aA opens on the same column.
bool IsOppositeBound(TzdSqlRelOp aA, TzdSqlRelOp aB) {
  // For example, > pairs with < or <=, while > with >= gives false because both limit the lower
  // side. An equality is neither kind of bound, so it pairs with nothing.
  return (IsLowerBound(aA) && IsUpperBound(aB)) || (IsUpperBound(aA) && IsLowerBound(aB));
}

}  // namespace

// ---------------------------------------------------------------------------
// Relations of factors

bool zdSqlArgDependsOn(TzdSqlContext* aContext, TzdSqlNode* aArg, TzdSqlTableProxy* aTable) {
  // No argument means no dependency. The same answer is given at the end for a node of none of the
  // three kinds tested below, so such an argument is treated as constant for the whole join.
  if (aArg == nullptr) return false;
  if (auto* expression = dynamic_cast<TzdSqlSimpleExpression*>(aArg)) return expression->DependsOn(aContext, aTable);
  if (auto* list = dynamic_cast<TzdSqlSimpleExpressionList*>(aArg)) {
    // One dependent element is enough: in t.a IN (1, 2, u.b) the list depends on u, although two
    // of its values are constant.
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (list->GetExpression(i)->DependsOn(aContext, aTable)) return true;
    return false;
  }
  if (auto* sub = dynamic_cast<IzdSqlSubQuery*>(aArg)) return sub->DependsOn(aContext, aTable);
  return false;
}

// Asks the factor's condition whether it compares a column of aTable with something, and returns
// the column, operator and argument. The outputs may be read only after a true result, when aField
// is not null; a false one can leave them partly filled. A true result does not yet mean that an
// index can serve the relation: callers test the operator with zdSqlIsIndexableRelOp.
bool zdSqlFactorIsRelationTo(TzdSqlContext* aContext, TzdSqlCondFactor* aFactor, TzdSqlTableProxy* aTable,
                             TzdSqlFieldProxy*& aField, TzdSqlRelOp& aOperator, TzdSqlNode*& aArg, bool& aSameCase,
                             bool& aIsNullTest) {
  // The outputs are reset before the first return, so a factor without a primary condition leaves
  // no values from an earlier call behind.
  aArg = nullptr;
  aField = nullptr;
  aOperator = roNone;
  aSameCase = false;
  aIsNullTest = false;
  TzdSqlCP* primary = aFactor->GetCondPrimary();
  if (primary == nullptr) return false;
  if (!primary->IsRelationTo(aContext, aTable, aField, aOperator, aArg, aSameCase, aIsNullTest, false)) return false;
  // t.a = t.b + 1 cannot limit t, nor can t.a IN (SELECT ... WHERE u.b > t.c):
  // the values of such an argument change with the row of t they would pick.
  if ((dynamic_cast<TzdSqlSimpleExpression*>(aArg) != nullptr ||
       dynamic_cast<TzdSqlSimpleExpressionList*>(aArg) != nullptr || dynamic_cast<IzdSqlSubQuery*>(aArg) != nullptr) &&
      zdSqlArgDependsOn(aContext, aArg, aTable))
    return false;
  // A NOT before the condition is folded into the operator, so callers see the relation that
  // really holds. They must use this operator and not ask the condition for its own.
  if (aFactor->GetUnaryNot()) aOperator = zdSqlNegateRelOp(aOperator);
  return aField != nullptr;
}

namespace {

// The first factor of the term (in order) that is not excluded, not used
// by a placed source, and an index-usable relation to aTable on aFieldNo
// whose argument depends on no placed source.
bool FindOtherRelation(const TPlanTerm& aPlan, TzdSqlTableProxy* aTable, int32_t aFieldNo,
                       TzdSqlCondFactor* aExclude1, TzdSqlCondFactor* aExclude2, TRelation& aFound) {
  for (int32_t i = 0; i < aPlan.Term->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aPlan.Term->GetCondFactor(i);
    // A factor that already drives a placed source is spent; the excluded ones already serve the
    // relation being built.
    if (factor == aExclude1 || factor == aExclude2 || aPlan.Ordered->RelationUsed(factor)) continue;
    TRelation r;
    r.Factor = factor;
    if (!zdSqlFactorIsRelationTo(aPlan.Context, factor, aTable, r.Field, r.Operator, r.Arg, r.SameCase,
                                 r.IsNullTest))
      continue;
    // The column is matched by its number because index segments name their columns that way.
    // Operators that no index can serve are passed over here, and the search goes on with the next
    // factor.
    if (r.Field->GetIndex() != aFieldNo || !zdSqlIsIndexableRelOp(r.Operator)) continue;
    bool placedDependency = false;
    // Placed sources lie inside the one being planned, so their rows are not there yet when its
    // range is set. With u already placed, t.b = u.c cannot fill a segment of t's key, whereas t.b
    // = 5 can.
    for (int32_t j = 0; j < aPlan.Ordered->Count() && !placedDependency; ++j)
      placedDependency = zdSqlArgDependsOn(aPlan.Context, r.Arg, aPlan.Ordered->GetItem(j)->GetTable());
    if (placedDependency) continue;
    aFound = r;
    return true;
  }
  return false;
}

// Copies the relation into the A side of the segment; the B side is left for AddSecondOperator.
// Case handling and direction come from the index segment at the same position, so aPosition must
// be the segment's place in the index key.
void FillSegment(TzdSqlKeyRelationSegmentData* aSegment, const TRelation& aRelation,
                 const TzdSqlIndexSegmentInfoArray& aSegments, size_t aPosition) {
  aSegment->RelationOperator = aRelation.Operator;
  aSegment->ArgExpression = aRelation.Arg;
  aSegment->RelationField = aRelation.Field;
  aSegment->RelationFactor = aRelation.Factor;
  aSegment->SameCase = aRelation.SameCase;
  aSegment->IsNullTest = aRelation.IsNullTest;
  aSegment->RelationKeyFieldIsAlpha = zdIsTextType(aRelation.Field->GetType());
  // An index that reports fewer segments than asked for leaves the two key flags as the new
  // segment had them.
  if (aPosition < aSegments.size()) {
    aSegment->RelationKeyIsCaseInsensitive = aSegments[aPosition].IgnoreCase;
    aSegment->RelationKeyIndexAsc = aSegments[aPosition].Ascending;
  }
}

// A second factor on the segment's column that closes its interval
// becomes its B operator (an operator of the same direction would give
// two bounds on one side, which no index range expresses).
void AddSecondOperator(const TPlanTerm& aPlan, TzdSqlTableProxy* aTable, TzdSqlKeyRelationSegmentData* aSegment,
                       TzdSqlCondFactor* aOwnFactor, TzdSqlCondFactor* aFirstFactor) {
  // Only a one-sided range has an open end to close. An equality already fixes the value, so it
  // returns here and takes no B operator.
  if (!IsLowerBound(aSegment->RelationOperator) && !IsUpperBound(aSegment->RelationOperator)) return;
  for (int32_t i = 0; i < aPlan.Term->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aPlan.Term->GetCondFactor(i);
    // Both the factor that gave this segment its A operator and the one that gave the key its
    // first segment are passed over. For a first segment these are the same factor, and the caller
    // passes null for the second.
    if (factor == aOwnFactor || factor == aFirstFactor || aPlan.Ordered->RelationUsed(factor)) continue;
    TRelation r;
    if (!zdSqlFactorIsRelationTo(aPlan.Context, factor, aTable, r.Field, r.Operator, r.Arg, r.SameCase,
                                 r.IsNullTest))
      continue;
    if (r.Field != aSegment->RelationField || !IsOppositeBound(aSegment->RelationOperator, r.Operator)) continue;
    // A bound over a table already placed inside this one has no row yet
    // when this table's range is set (as for the other segments).
    bool placedDependency = false;
    for (int32_t j = 0; j < aPlan.Ordered->Count() && !placedDependency; ++j)
      placedDependency = zdSqlArgDependsOn(aPlan.Context, r.Arg, aPlan.Ordered->GetItem(j)->GetTable());
    if (placedDependency) continue;
    // With t.a > 5 AND t.a < 9 the segment now holds > 5 as A and < 9 as B. The first matching
    // bound wins: a further t.a < 7 is not merged in, since the function returns after one.
    aSegment->RelationB = factor;
    aSegment->RelationOperatorB = r.Operator;
    aSegment->ArgExpressionB = r.Arg;
    aSegment->SameCaseB = r.SameCase;
    aSegment->IsNullTest = r.IsNullTest;
    return;
  }
}

// Creates a relation without segments and fills aSegments with the index's key columns, which the
// callers need to add segments in key order. The caller owns the result. aDep is the position
// CheckDependencies found, kept so that FindKeyRelations can later tell whether to append or
// insert the source.
TzdSqlKeyRelation* NewRelation(TzdSqlTableProxy* aTable, const std::u16string& aIndexName, const TRelation& aFirst,
                               int32_t aDep, TzdSqlIndexSegmentInfoArray& aSegments) {
  TzdIndexDups dups = idAll;
  bool filtered = false;
  int32_t segmentCount = 0;
  std::u16string constraint;
  aTable->GetIndexProperties(aIndexName, dups, filtered, segmentCount, aSegments, constraint);
  TzdSqlKeyRelation* relation = zdCreate<TzdSqlKeyRelation>();
  relation->SetCondFactor(aFirst.Factor);
  // Any setting other than idAll counts as unique. This speaks of the index as a whole, not of
  // whether the relation fills enough of its segments to reach a single row.
  relation->SetRelationKeyIsUnique(dups != idAll);
  relation->SetRelationKeyFieldCount(segmentCount);
  relation->SetIndexName(aIndexName);
  relation->SetDepIndex(aDep);
  return relation;
}

// Extends an equality on the first key column over as many further columns as the term's other
// factors cover. For an index on (a, b, c) and a = 1 AND b = 2 AND c > 3 AND c < 9 it builds three
// segments, the last one with both bounds. The caller owns the result.
TzdSqlKeyRelation* BuildEqualKeyRelation(const TPlanTerm& aPlan, TzdSqlTableProxy* aTable,
                                         const std::u16string& aIndexName, const TRelation& aFirst, int32_t aDep) {
  TzdSqlIndexSegmentInfoArray segments;
  // Owned until handed back: the questions asked of the other factors may
  // raise (a subquery that fails to bind).
  TRelationPtr relation(NewRelation(aTable, aIndexName, aFirst, aDep, segments));
  TRelation first = aFirst;
  first.Operator = roEQ;
  FillSegment(relation->AddSegment(), first, segments, 0);
  for (size_t i = 1; i < segments.size(); ++i) {
    TRelation other;
    // A key can be used only as an unbroken prefix. With an index on (a, b, c) and no factor on b,
    // a relation on c is of no use, so the loop ends instead of trying the next segment.
    if (!FindOtherRelation(aPlan, aTable, segments[i].FieldNo, aFirst.Factor, nullptr, other)) break;
    if (other.Operator == roInList) break;
    // A comparison that ignores case can't be served by a segment that sorts by case, because the
    // matching values would not lie next to each other.
    if (!other.SameCase && !segments[i].IgnoreCase) break;
    TzdSqlKeyRelationSegmentData* segment = relation->AddSegment();
    FillSegment(segment, other, segments, i);
    // Only an equality lets the key go on. After a range on b the values of c are no longer in one
    // sorted run, so the segment with the range, closed if possible, is the last one.
    if (other.Operator == roEQ) continue;
    AddSecondOperator(aPlan, aTable, segment, other.Factor, aFirst.Factor);
    break;
  }
  return relation.release();
}

// The counterpart for a first relation that is not an equality. The key stops after one segment,
// since a range on the first column leaves nothing for later columns to narrow; a second factor
// may still close the interval.
TzdSqlKeyRelation* BuildRangeKeyRelation(const TPlanTerm& aPlan, TzdSqlTableProxy* aTable,
                                         const std::u16string& aIndexName, const TRelation& aFirst, int32_t aDep) {
  TzdSqlIndexSegmentInfoArray segments;
  TRelationPtr relation(NewRelation(aTable, aIndexName, aFirst, aDep, segments));
  TRelation first = aFirst;
  first.IsNullTest = false;
  TzdSqlKeyRelationSegmentData* segment = relation->AddSegment();
  FillSegment(segment, first, segments, 0);
  AddSecondOperator(aPlan, aTable, segment, aFirst.Factor, nullptr);
  return relation.release();
}

// Takes ownership of aNew. Whichever relation loses is freed: the candidate when the function
// returns, or the former best when it is replaced.
void MergeBest(TzdSqlRowBuilder* aBuilder, TRelationPtr& aBest, TzdSqlKeyRelation* aNew) {
  TRelationPtr candidate(aNew);
  if (!aBest) {
    aBuilder->LogVerbose(u"Initial key relation");
    aBest = std::move(candidate);
    return;
  }
  if (IsBetterKeyRelation(aBuilder, candidate.get(), aBest.get())) {
    aBuilder->LogVerbose(u"New best key relation");
    // The reason must be logged before the move, while both relations still exist.
    zdSqlLogBetterReason(aBuilder->Log, candidate.get(), aBest.get());
    aBest = std::move(candidate);
  }
}

void LogRelationFound(TzdSqlRowBuilder* aBuilder, const TRelation& aRelation) {
  // Tested first because the texts below turn whole nodes into strings, which would be wasted work
  // for each relation when the verbose log is off.
  if (!aBuilder->LogsVerbose()) return;
  aBuilder->LogVerbose(u"Relation found:" + NodeText(aRelation.Factor));
  aBuilder->LogVerbose(u"Column:" + aRelation.Field->Name());
  aBuilder->LogVerbose(u"Is same case?:" + IntText(aRelation.SameCase ? 1 : 0));
  aBuilder->LogVerbose(u"Operator:" + zdSqlLogRelOpText(aRelation.Operator));
  aBuilder->LogVerbose(u"Argument expression:" + NodeText(aRelation.Arg));
  aBuilder->LogVerbose(u"Looking for indexes on that column");
}

void LogIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, int32_t aPosition, const std::u16string& aName) {
  if (!aBuilder->LogsVerbose()) return;
  TzdIndexDups dups = idAll;
  bool filtered = false;
  int32_t count = 0;
  TzdSqlIndexSegmentInfoArray segments;
  std::u16string constraint;
  aTable->GetIndexProperties(aName, dups, filtered, count, segments, constraint);
  std::u16string columns;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) columns += u", ";
    // A field number outside the table's columns is printed as a number, so logging such an index
    // does not reach past the field list.
    TzdSqlFieldProxy* field = segments[i].FieldNo >= 0 && segments[i].FieldNo < aTable->FieldCount()
                                  ? aTable->FieldNC(segments[i].FieldNo)
                                  : nullptr;
    columns += field != nullptr ? field->Name() : IntText(segments[i].FieldNo);
  }
  aBuilder->LogVerbose(u"Index#" + IntText(aPosition) + u": " + u"Dups?:" + IntText(int32_t(dups)) +
                       u" Segments:" + IntText(count) + u"(" + columns + u")");
}

// The dependency checks of one relation: the position of the outermost
// placed source its argument depends on (-1: none), or false when the
// relation is circular.
bool CheckDependencies(const TPlanTerm& aPlan, TzdSqlTableProxy* aTable, const TRelation& aRelation, int32_t& aDep) {
  TzdSqlRowBuilder* b = aPlan.Builder;
  b->LogVerbose(u"Checking dependencies on deeper tables for :" + NodeText(aRelation.Arg));
  aDep = -1;
  // The scan runs from the outermost placed source inwards and stops at the first hit. With A, B
  // and C placed in that order and an argument reading A and C, aDep becomes 2.
  for (int32_t i = aPlan.Ordered->Count() - 1; i >= 0 && aDep < 0; --i)
    if (zdSqlArgDependsOn(aPlan.Context, aRelation.Arg, aPlan.Ordered->GetItem(i)->GetTable())) aDep = i;
  if (aDep < 0) {
    b->LogVerbose(u"No deeper dependency found on " + NodeText(aRelation.Arg));
    return true;
  }
  // With a fixed order the table goes outside the sources already placed, so an argument that
  // reads one of them can't be evaluated in time, and there is no other position to move to.
  if (aPlan.OuterOnly) {
    b->LogVerbose(u"Can't use this - the order is fixed");
    return false;
  }
  // An argument that reads a placed source forces this table inside that source. That works only
  // while no placed source needs this table in turn; otherwise each would have to be outside the
  // other. With u placed through u.x = t.a, looking t up by t.b = u.y is refused.
  const int32_t blocker = aPlan.Ordered->DependencyExists(aPlan.Context, aTable);
  if (b->LogsVerbose())
    b->LogVerbose(u"Deeper dependency found:" + NodeText(aRelation.Arg) + u" : " +
                  Name(aPlan.Ordered->GetItem(aDep)->GetTable()) + u" Position:" + IntText(aDep) +
                  u" Location of dependency in ordered list:" + IntText(blocker));
  if (blocker < 0) return true;
  b->LogVerbose(u"Can't use this - something else depends on it");
  return false;
}

// Scans the term's factors for relations to aCandidate's table and gives
// it its best key relation.
void ScanCandidate(const TPlanTerm& aPlan, TzdSqlRowRange* aCandidate) {
  // Starts from nothing on each call, because the sources placed since the last scan may have used
  // up factors or made relations circular. The candidate ends with its best key relation, or null,
  // and with the number of factors that found an index.
  TzdSqlRowBuilder* b = aPlan.Builder;
  TzdSqlTableProxy* table = aCandidate->GetTable();
  b->LogVerbose(u"Looking for relations on " + Name(table));
  aCandidate->SetRelations(0);
  TRelationPtr best;
  if (table->IndexCount() == 0) {
    b->LogVerbose(u"table has no indices");
    aCandidate->SetKeyRelation(nullptr);
    return;
  }
  for (int32_t i = 0; i < aPlan.Term->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aPlan.Term->GetCondFactor(i);
    if (aPlan.Ordered->RelationUsed(factor)) continue;
    factor->CheckIfStatic2(aPlan.Context);
    TRelation r;
    r.Factor = factor;
    if (!zdSqlFactorIsRelationTo(aPlan.Context, factor, table, r.Field, r.Operator, r.Arg, r.SameCase, r.IsNullTest))
      continue;
    if (b->LogsVerbose()) {
      b->LogVerbose(NodeText(factor) + u" is a relation to " + Name(table));
      b->LogVerbose(u"Arg expression:" + NodeText(r.Arg));
    }
    if (!zdSqlIsIndexableRelOp(r.Operator)) continue;
    // The factor is skipped before any index is looked for, so an outer candidate ends with zero
    // relations and no key relation, and neither placement pass picks it.
    if (aCandidate->GetOuter()) {
      b->LogVerbose(u"but using would violate the outer join, so we can't use it. Skipped.");
      continue;
    }
    int32_t dep = -1;
    if (!CheckDependencies(aPlan, table, r, dep)) continue;
    LogRelationFound(b, r);
    auto* argExpression = dynamic_cast<TzdSqlSimpleExpression*>(r.Arg);
    // An IS NULL test and a comparison with a NULL literal are both passed on as a null argument,
    // since the choice of indexes depends on it.
    const bool nullArg = r.IsNullTest || (argExpression != nullptr && argExpression->IsNullLiteral());
    TzdSqlStringArray indexes;
    const int32_t found = table->IndexesOnField(r.Field, !r.SameCase, nullArg, r.Operator != roEQ, indexes);
    if (b->LogsVerbose()) b->LogVerbose(IntText(found) + u" found");
    if (indexes.empty()) {
      b->LogVerbose(u"none found");
      continue;
    }
    for (size_t k = 0; k < indexes.size(); ++k) {
      LogIndex(b, table, int32_t(k), indexes[k]);
      // An equality can go on to further key columns, other operators stop at the first. Each call
      // hands over a new relation, and MergeBest takes it whether it wins or not.
      TzdSqlKeyRelation* relation = r.Operator == roEQ ? BuildEqualKeyRelation(aPlan, table, indexes[k], r, dep)
                                                       : BuildRangeKeyRelation(aPlan, table, indexes[k], r, dep);
      MergeBest(b, best, relation);
    }
    // Counts factors, not indexes: one factor served by three indexes adds one. FindKeyRelations
    // compares this number with 1 to tell a forced choice from an open one.
    aCandidate->SetRelations(aCandidate->GetRelations() + 1);
  }
  aCandidate->SetKeyRelation(best.release());
}

// One placement pass: true when it placed at least one source.
bool FindKeyRelations(const TPlanTerm& aPlan, TzdSqlRowRangeList* aCandidates, bool aAtLeastOne) {
  // Places one source per round until no candidate qualifies, rescanning the rest each time
  // because a placement changes which relations are still possible. Each further round needs a
  // candidate removed from the list, so the loop ends. During a contains search nothing is placed
  // here, and PlanTerm adds the sources without relations.
  TzdSqlRowBuilder* b = aPlan.Builder;
  if (b->ContainsSearch != nullptr) return false;
  bool placed = false;
  for (;;) {
    for (int32_t i = 0; i < aCandidates->Count(); ++i) ScanCandidate(aPlan, aCandidates->GetItem(i));
    b->LogVerbose(u"--------------------------------");
    b->LogVerbose(u"Comparing key relations (if any)");
    int32_t choice = -1;
    for (int32_t i = 0; i < aCandidates->Count(); ++i) {
      TzdSqlRowRange* candidate = aCandidates->GetItem(i);
      if (b->LogsVerbose())
        b->LogVerbose(Name(candidate->GetTable()) + u" number of relations:" + IntText(candidate->GetRelations()));
      // The first pass takes only sources with a single usable factor, which have no alternative
      // to lose. The second also takes those with several. A source with two relations may drop to
      // one, and so qualify for the first pass, once another source has used one of the factors.
      const bool competes = aAtLeastOne ? candidate->GetRelations() >= 1 : candidate->GetRelations() == 1;
      if (!competes) continue;
      if (choice < 0) {
        b->LogVerbose(u"no previous relation");
        choice = i;
      } else if (IsBetterDriverTable(b, candidate, aCandidates->GetItem(choice), nullptr, nullptr)) {
        choice = i;
      }
    }
    // Returns whether earlier rounds placed something, not whether this one did.
    if (choice < 0 || aCandidates->GetItem(choice)->GetKeyRelation() == nullptr) return placed;
    TzdSqlRowRange* chosen = aCandidates->Delete(choice);
    // Without a dependency the source can go outside the ones placed so far. With one, appending
    // would put it outside the very source its argument reads, so Insert has to find the place.
    if (chosen->GetKeyRelation()->GetDepIndex() == -1)
      aPlan.Ordered->Add(chosen);
    else
      aPlan.Ordered->Insert(chosen);
    for (int32_t i = 0; i < aCandidates->Count(); ++i)
      if (TzdSqlKeyRelation* relation = aCandidates->GetItem(i)->GetKeyRelation()) relation->SetCondFactor(nullptr);
    placed = true;
    zdSqlLogOrderedList(b->Log, u"Ordered list so far(inner to outer):", aPlan.Ordered, zdSqlRowBuilderTableName);
  }
}

// The preserved side of an outer join is never looked up; it must be the
// outermost source, or the NULL extension of the innermost level would
// extend the wrong side.
void PreservedOutermost(TzdSqlRowRangeList* aOrdered) {
  // The last position is left out of the loop: a preserved source there is already outermost. The
  // function returns after one move, because Delete and Add have shifted the positions the loop
  // was counting on.
  for (int32_t i = 0; i < aOrdered->Count() - 1; ++i) {
    if (!aOrdered->GetItem(i)->GetOuter()) continue;
    TzdSqlRowRange* preserved = aOrdered->Delete(i);
    aOrdered->Add(preserved);
    return;
  }
}

void LogAccessPath(TzdSqlRowBuilder* aBuilder, TzdSqlRowRangeList* aOrdered) {
  if (!aBuilder->LogsNormal()) return;
  aBuilder->LogNormal(u"Using access path:");
  // Runs backwards through the list so that the log reads from the driving table inwards.
  for (int32_t i = aOrdered->Count() - 1; i >= 0; --i) {
    TzdSqlRowRange* range = aOrdered->GetItem(i);
    aBuilder->LogNormal(u"Table:" + Name(range->GetTable()) + u" (Estimated records: " +
                        IntText(range->GetEstimatedRangeCount()) + u")");
    if (range->GetKeyRelation() != nullptr)
      zdSqlLogKeyRelation(aBuilder->Log, range->GetKeyRelation());
    else
      aBuilder->LogNormal(u"no relation");
  }
}

// ---------------------------------------------------------------------------
// Order by cost

// A plan by cost replaces the greedy one only when it is cheaper by more
// than this share: where both are about as good, the greedy plan stays.
constexpr double kMarkedlyCheaper = 0.9;

// A unique index of aTable whose key is aField alone among aIndexes.
bool UniqueOnField(TzdSqlTableProxy* aTable, const TzdSqlStringArray& aIndexes) {
  for (const std::u16string& name : aIndexes) {
    TzdIndexDups dups = idAll;
    bool filtered = false;
    int32_t count = 0;
    TzdSqlIndexSegmentInfoArray segments;
    std::u16string constraint;
    aTable->GetIndexProperties(name, dups, filtered, count, segments, constraint);
    // Three conditions must hold together: the index forbids duplicates, covers the whole table
    // rather than a filtered part, and has no second key column. A unique index on (a, b) does not
    // count, as many rows may share one a.
    if (dups != idAll && !filtered && count <= 1) return true;
  }
  return false;
}

// The relations of the term's factors to aSources's tables, and each
// table's estimate under its constant filters (as the choice of the
// driving table makes it).
std::vector<TzdSqlJoinSource> DescribeSources(const TPlanTerm& aPlan, TzdSqlRowRangeList* aSources) {
  // Builds the input of the cost model, one entry per source in the order of aSources; the
  // positions and the bits in Needs refer to that order. The ordered list in aPlan is not
  // consulted, so factors used by the greedy plan are described as well.
  TzdSqlRowBuilder* b = aPlan.Builder;
  const int32_t n = aSources->Count();
  std::vector<TzdSqlJoinSource> described(static_cast<size_t>(n));
  for (int32_t s = 0; s < n; ++s) {
    TzdSqlRowRange* range = aSources->GetItem(s);
    TzdSqlTableProxy* table = range->GetTable();
    TzdSqlCondFactorList filters, none;
    TzdSqlFreeFactorLists freeLists{filters, none};
    CollectGlobalJoinFilters(b, table, nullptr, filters, none);
    EstimateRange(b, range, &filters);
    TzdSqlJoinSource& source = described[size_t(s)];
    source.Rows = double(range->GetEstimatedRangeCount());
    // Read after EstimateRange and before ClearRange, since the start key fields tell whether the
    // estimate set a range on the table.
    source.Filtered = zdSqlRangeStartKeyFields(table) > 0;
    // The estimate's range must not narrow the run.
    table->ClearRange();
    for (int32_t i = 0; i < aPlan.Term->GetCondFactorCount(); ++i) {
      TzdSqlCondFactor* factor = aPlan.Term->GetCondFactor(i);
      factor->CheckIfStatic2(aPlan.Context);
      TRelation r;
      if (!zdSqlFactorIsRelationTo(aPlan.Context, factor, table, r.Field, r.Operator, r.Arg, r.SameCase,
                                   r.IsNullTest) ||
          !zdSqlIsIndexableRelOp(r.Operator))
        continue;
      TzdSqlJoinLink link;
      for (int32_t u = 0; u < n; ++u)
        if (u != s && zdSqlArgDependsOn(aPlan.Context, r.Arg, aSources->GetItem(u)->GetTable()))
          link.Needs |= uint64_t(1) << u;
      link.Equality = r.Operator == roEQ;
      // A relation that no index serves is still recorded, with Lookup left unset.
      if (table->IndexCount() > 0 && !range->GetOuter()) {
        auto* argExpression = dynamic_cast<TzdSqlSimpleExpression*>(r.Arg);
        const bool nullArg = r.IsNullTest || (argExpression != nullptr && argExpression->IsNullLiteral());
        TzdSqlStringArray indexes;
        table->IndexesOnField(r.Field, !r.SameCase, nullArg, r.Operator != roEQ, indexes);
        link.Lookup = !indexes.empty();
        link.Unique = link.Lookup && link.Equality && UniqueOnField(table, indexes);
      }
      source.Links.push_back(link);
    }
  }
  return described;
}

// The position in aSources of aTable's range.
int32_t SourceOf(TzdSqlRowRangeList* aSources, TzdSqlTableProxy* aTable) {
  // Compares table proxies by identity, not by name. The result is -1 when the table is not in the
  // list, so callers that use it as an index must know that it is.
  for (int32_t i = 0; i < aSources->Count(); ++i)
    if (aSources->GetItem(i)->GetTable() == aTable) return i;
  return -1;
}

// Places the sources in aOuterToInner's order, innermost first, each looked
// up through the best relation its outer sources allow; the term's new
// ordered list.
void PlaceInOrder(TzdSqlRowBuilder* aBuilder, TzdSqlContext* aContext, int32_t aTerm,
                  const std::vector<int32_t>& aOuterToInner) {
  TzdSqlCondTerm* term = aBuilder->GetJoinCondition()->GetCondTerm(aTerm);
  auto* ordered = zdCreate<TzdSqlRowRangeList>(aBuilder);
  // Replaces the term's greedy list at the builder. A pointer fetched earlier must not be used
  // afterwards, which is why PlanTerm asks for the list again before logging it.
  aBuilder->SetOrderedSources(aTerm, ordered);
  TListPtr candidates(zdCreate<TzdSqlRowRangeList>(aBuilder));
  candidates->Assign(aBuilder->GetSources());
  TPlanTerm plan{aBuilder, aContext, term, ordered};
  plan.OuterOnly = true;
  // Counts down without the unsigned index wrapping: the test reads i before it is decreased, so
  // the body sees size - 1 down to 0.
  for (size_t i = aOuterToInner.size(); i-- > 0;) {
    TzdSqlTableProxy* table = aBuilder->GetSources()->GetItem(aOuterToInner[i])->GetTable();
    // The numbers in aOuterToInner refer to the builder's sources, but candidates shrinks with
    // each Delete, so the position is found again by table. With sources A, B, C and order 0, 2,
    // 1, B leaves first and C is then at 1, not 2.
    TzdSqlRowRange* range = candidates->Delete(SourceOf(candidates.get(), table));
    // The range must be scanned before it is added, as the scan looks at the sources already
    // inside it. A source without a usable relation is still added and keeps its place in the
    // order.
    ScanCandidate(plan, range);
    ordered->Add(range);
    if (range->GetKeyRelation() != nullptr) aBuilder->WasOptimized = true;
  }
}

std::u16string OrderText(TzdSqlRowRangeList* aSources, const std::vector<int32_t>& aOuterToInner) {
  std::u16string text;
  for (int32_t source : aOuterToInner)
    text += (text.empty() ? u"" : u", ") + Name(aSources->GetItem(source)->GetTable());
  return text;
}

// Joins of a few sources: the cheapest order of all the connected ones
// replaces the greedy order when it is markedly cheaper. Outer joins keep
// their order (the preserved side must be outermost).
void OrderByCost(TzdSqlRowBuilder* aBuilder, TzdSqlContext* aContext, int32_t aTerm) {
  TzdSqlRowRangeList* sources = aBuilder->GetSources();
  const int32_t n = sources->Count();
  // The lower of the two limits applies, so setting JoinOrderSources below 2 turns ordering by
  // cost off.
  if (n < 2 || n > std::min(aBuilder->JoinOrderSources, kzdSqlJoinOrderSources) ||
      aBuilder->ContainsSearch != nullptr || sources->GetOuterJoin())
    return;
  for (int32_t i = 0; i < n; ++i)
    if (sources->GetItem(i)->GetOuter()) return;
  TzdSqlRowRangeList* greedy = aBuilder->GetOrderedSources(aTerm);
  // Both orders must cover the same sources for their costs to be comparable.
  if (greedy == nullptr || greedy->Count() != n) return;
  TzdSqlCondTerm* term = aBuilder->GetJoinCondition()->GetCondTerm(aTerm);
  const TPlanTerm plan{aBuilder, aContext, term, greedy};
  const std::vector<TzdSqlJoinSource> described = DescribeSources(plan, sources);
  std::vector<int32_t> greedyOrder;
  // The greedy list runs from inner to outer, the cost functions take outer to inner, hence the
  // backward loop. Positions are translated into those of sources, which described uses.
  for (int32_t i = n - 1; i >= 0; --i) greedyOrder.push_back(SourceOf(sources, greedy->GetItem(i)->GetTable()));
  const double greedyCost = zdSqlJoinOrderCost(described, greedyOrder);
  double cost = 0;
  const std::vector<int32_t> cheapest = zdSqlCheapestJoinOrder(described, cost);
  if (aBuilder->LogsVerbose()) {
    aBuilder->LogVerbose(u"Greedy order (outer to inner): " + OrderText(sources, greedyOrder) +
                         zdSqlLogFormatNumber(u" cost %.0n", greedyCost));
    aBuilder->LogVerbose(u"Cheapest order (outer to inner): " + OrderText(sources, cheapest) +
                         zdSqlLogFormatNumber(u" cost %.0n", cost));
  }
  // With a greedy cost of 1000 the new order must cost less than 900; at exactly 900 the greedy
  // one stays. Written as a negated comparison, it also keeps the greedy order if one of the costs
  // is not a number.
  if (!(cost < greedyCost * kMarkedlyCheaper)) return;
  aBuilder->LogNormal(u"Join order by cost: " + OrderText(sources, cheapest));
  PlaceInOrder(aBuilder, aContext, aTerm, cheapest);
}

// Plans one OR-term in steps that build on each other: sources with a single usable factor, then
// those with several, then the rest without a lookup. Only then is the list complete, as the move
// of the preserved side and the comparison by cost require.
void PlanTerm(TzdSqlRowBuilder* aBuilder, TzdSqlContext* aContext, int32_t aTerm) {
  TzdSqlCondExp* condition = aBuilder->GetJoinCondition();
  TzdSqlCondTerm* term = condition->GetCondTerm(aTerm);
  if (aBuilder->LogsVerbose())
    aBuilder->LogVerbose(u"Relation term " + IntText(aTerm + 1) + u" of " + IntText(condition->GetCondTermCount()) +
                         u" : " + term->ToString());
  auto* ordered = zdCreate<TzdSqlRowRangeList>(aBuilder);
  aBuilder->SetOrderedSources(aTerm, ordered);
  TListPtr candidates(zdCreate<TzdSqlRowRangeList>(aBuilder));
  candidates->Assign(aBuilder->GetSources());
  const TPlanTerm plan{aBuilder, aContext, term, ordered};
  aBuilder->LogVerbose(u"Looking for relations with exactly one possible index solution");
  if (FindKeyRelations(plan, candidates.get(), false)) aBuilder->WasOptimized = true;
  zdSqlLogOrderedList(aBuilder->Log, u"Ordered list so far(inner to outer):", ordered, zdSqlRowBuilderTableName);
  aBuilder->LogVerbose(u"Looking for relations with more than one possible index solution");
  if (FindKeyRelations(plan, candidates.get(), true)) aBuilder->WasOptimized = true;
  // Deleting from the end keeps the remaining positions valid. It also sets the nesting: if A, B
  // and C are left over, they are added as C, B, A, and A becomes the outermost.
  for (int32_t i = candidates->Count() - 1; i >= 0; --i) {
    TzdSqlRowRange* rest = candidates->Delete(i);
    // Drops what the last scan may have left, so that a source placed without a lookup is not run
    // or reported as having one.
    rest->SetKeyRelation(nullptr);
    ordered->Add(rest);
  }
  zdAssert(candidates->Count() == 0, u"zdsqlRowBuilder");
  PreservedOutermost(ordered);
  OrderByCost(aBuilder, aContext, aTerm);
  LogAccessPath(aBuilder, aBuilder->GetOrderedSources(aTerm));
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry points

void OptimizeTerms(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlContext* aContext) {
  // Planning is done once until OptimizeCalled is reset. The flag is set at the very end, so if
  // planning raises, the next call starts again from cleared lists.
  if (aBuilder->OptimizeCalled) return;
  aBuilder->WasOptimized = false;
  aBuilder->ClearOrderedSources();
  TzdSqlCondExp* condition = aBuilder->GetJoinCondition();
  // Without a join condition, or with indexes switched off, no ordered lists are made, yet the
  // planning still counts as done.
  if (condition != nullptr && aUseIndexes) {
    if (aBuilder->LogsNormal()) aBuilder->LogNormal(u"Analyzing relation " + condition->ToString() + u";");
    aBuilder->LogVerbose(u"Scanning for indexed relations");
    if (aBuilder->LogsNormal())
      zdSqlLogIndexList(aBuilder->Log, aBuilder->GetSources(), zdSqlRowBuilderTableName);
    for (int32_t t = 0; t < condition->GetCondTermCount(); ++t) PlanTerm(aBuilder, aContext, t);
  }
  aBuilder->OptimizeCalled = true;
}

// Requires a key relation on each source of each term, the outermost included, so one source that
// is scanned in full makes it false. With no ordered lists at all the result is true; callers that
// need to know whether something was planned should look at WasOptimized.
bool IsFullyOptimized(TzdSqlRowBuilder* aBuilder) {
  for (int32_t t = 0; t < aBuilder->OrderedSourcesCount(); ++t) {
    TzdSqlRowRangeList* ordered = aBuilder->GetOrderedSources(t);
    if (ordered == nullptr) continue;
    for (int32_t i = 0; i < ordered->Count(); ++i) {
      if (ordered->GetItem(i)->GetKeyRelation() != nullptr) continue;
      aBuilder->LogVerbose(u"Not fully optimized");
      return false;
    }
  }
  return true;
}

// A chain of tests in falling importance, where the first difference decides; moving one changes
// plans. True means that aNew replaces aOld. Both must be non-null, and neither is changed in
// ownership here.
bool IsBetterKeyRelation(TzdSqlRowBuilder* aBuilder, TzdSqlKeyRelation* aNew, TzdSqlKeyRelation* aOld) {
  auto decide = [aBuilder](bool aResult, const char16_t* aReason) {
    aBuilder->LogVerbose(aReason);
    return aResult;
  };
  if (aBuilder->LogsVerbose()) {
    aBuilder->LogVerbose(u"Comparing key relations");
    zdSqlLogKeyRelationVerbose(aBuilder->Log, aNew);
    zdSqlLogKeyRelationVerbose(aBuilder->Log, aOld);
  }
  const int32_t newCount = aNew->RelationFieldCount(), oldCount = aOld->RelationFieldCount();
  bool same = true;
  // Only the segments both have are compared. For a = 1 against a = 1 AND b = 2 that is the first
  // one, so they count as same and the depth decides in favour of the second.
  for (int32_t i = 0; i < std::min(newCount, oldCount) && same; ++i)
    same = TzdSqlKeyRelation::IsEqual(*aNew->Segment(i), *aOld->Segment(i));
  if (same) {
    if (newCount > oldCount) return decide(true, u"new is deeper");
    if (oldCount > newCount) return decide(false, u"old is deeper");
    // Both indexes are used equally far here, so the tighter index wins. With a relation on a, an
    // old index on (a) is kept against a new one on (a, b). If neither test favours the old one
    // the new is taken, so among full equals the later index wins.
    if (aOld->GetRelationKeyFieldCount() < aNew->GetRelationKeyFieldCount() ||
        (aOld->GetRelationKeyIsUnique() && !aNew->GetRelationKeyIsUnique()))
      return decide(false, u"old is more specific, keep old.");
    return decide(true, u"old and new are same, chose new.");
  }
  const bool newClosed = aNew->ClosedSegment(), oldClosed = aOld->ClosedSegment();
  if (newClosed && !oldClosed) return decide(true, u"new is closed");
  if (oldClosed && !newClosed) return decide(false, u"old is closed");
  // When both are closed, equalities count before the mere number of segments: two equal segments
  // beat one equal segment followed by a range. If depth and count also agree, the tests below
  // decide.
  if (newClosed && oldClosed) {
    if (aNew->EqualKeyDepth() > aOld->EqualKeyDepth()) return decide(true, u"new has deeper equal depth");
    if (aOld->EqualKeyDepth() > aNew->EqualKeyDepth()) return decide(false, u"old has deeper equal depth");
    if (newCount > oldCount) return decide(true, u"new is deeper");
    if (oldCount > newCount) return decide(false, u"old is deeper");
  }
  const bool newUnique = aNew->UniqueValue(), oldUnique = aOld->UniqueValue();
  if (newUnique && !oldUnique) return decide(true, u"new is unique value");
  if (oldUnique && !newUnique) return decide(false, u"new is not unique value but best is");
  TzdSqlContext* context = aBuilder->GetContext();
  // A relation that starts with literals loses to one that doesn't: the latter ties the table to
  // another source, while the former picks the same rows for each outer row.
  const bool newStatic = aNew->StartsWithLiterals(context), oldStatic = aOld->StartsWithLiterals(context);
  if (newStatic && !oldStatic) return decide(false, u"new is literal");
  if (oldStatic && !newStatic) return decide(true, u"old is literal");
  if (aNew->GetRelationKeyIsUnique() && !aOld->GetRelationKeyIsUnique())
    return decide(true, u"new is unique relation key");
  if (aOld->GetRelationKeyIsUnique() && !aNew->GetRelationKeyIsUnique())
    return decide(false, u"old is unique relation key");
  // Here a tie keeps the old relation, unlike the case of equal segments above, so among different
  // but similar relations the first one found stays.
  return decide(false, u"relations have similar properties");
}
