// Row ranges: the filter range that the global join filters allow, and the
// collection of those filters from the owner SELECT.
#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlRowRange_Internal.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// The batch whose log a node writes to, nil when none.
TzdSqlBlock* BlockOf(TzdSqlNode* aNode) {
  // The walk starts at the node itself and climbs the parent chain. A root node has its own link
  // to the block that contains it, so that link is tried before the climb goes on.
  for (TzdSqlNode* node = aNode; node != nullptr; node = node->GetParent()) {
    if (auto* block = dynamic_cast<TzdSqlBlock*>(node)) return block;
    if (TzdSqlRootNode* root = node->AsRootNode())
      if (TzdSqlBlock* block = root->GetParentBlock()) return block;
  }
  return nullptr;
}

// One filter factor read as a relation on a column of the table.
struct TFilterRelation {
  // Points into the caller's filter list, which owns the factor, so a relation is usable only
  // while that list keeps it.
  TzdSqlCondFactor* Factor = nullptr;
  TzdSqlFieldProxy* Field = nullptr;
  // The operator after any NOT on the factor has been worked in, so later steps need not look at
  // the factor again.
  TzdSqlRelOp Op = roNone;
  TzdSqlNode* Arg = nullptr;
  bool SameCase = false;
};

// The relations of the filters, last to first as they are searched; a
// factor whose relation test raises leaves the list.
std::vector<TFilterRelation> FilterRelations(TzdSqlContext* aContext, TzdSqlTableProxy* aTable,
                                            TzdSqlFilterList& aFilters) {
  // Only relations of the form column, operator, single expression are kept. A filter that gives
  // none is skipped here but stays in aFilters, so it can still be tested per row. Walking
  // backward also makes erasing safe: with three filters, dropping index 1 moves only the one at
  // index 2, which has already been handled.
  std::vector<TFilterRelation> relations;
  for (size_t i = aFilters.size(); i-- > 0;) {
    TzdSqlCondFactor* factor = aFilters[i];
    TzdSqlCP* predicate = factor->GetCondPrimary();
    if (predicate == nullptr) continue;
    TFilterRelation r;
    r.Factor = factor;
    bool isNullTest = false;
    bool related = false;
    try {
      related = predicate->IsRelationTo(aContext, aTable, r.Field, r.Op, r.Arg, r.SameCase, isNullTest, true);
    } catch (const EzdBaseException&) {
      // The list owns its factors, so the factor is freed here and its slot erased at once,
      // leaving no dangling pointer behind.
      zdFree(factor);
      aFilters.erase(aFilters.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A null test makes no key range here, and NOT turns the operator.
    if (!related || isNullTest || r.Field == nullptr) continue;
    // For example, NOT (A < 5) is searched as A >= 5 and can serve as a lower bound.
    if (factor->GetUnaryNot()) r.Op = zdSqlNegateRelOp(r.Op);
    if (r.Op != roEQ && r.Op != roLE && r.Op != roL && r.Op != roG && r.Op != roGE) continue;
    // This keeps out arguments that are not one expression, such as an IN list, and it is what
    // makes the static cast in ValueOf valid.
    if (dynamic_cast<TzdSqlExprNode*>(r.Arg) == nullptr) continue;
    relations.push_back(r);
  }
  return relations;
}

// A missing descriptor counts as locale 0 with flags 0, so two missing ones match, and a missing
// one matches a descriptor that holds just these values.
bool SameLocale(const TzdLocaleDescriptor* a, const TzdLocaleDescriptor* b) {
  const uint32_t idA = a != nullptr ? a->GetLocale() : 0, idB = b != nullptr ? b->GetLocale() : 0;
  const uint32_t flagsA = a != nullptr ? a->GetFlags() : 0, flagsB = b != nullptr ? b->GetFlags() : 0;
  return idA == idB && flagsA == flagsB;
}

// The key segment orders the column as the comparison does, or keeps
// together what the comparison finds equal: a comparison that ignores
// case needs a segment that ignores case, and text needs one collation.
bool Qualifies(const TFilterRelation& aRelation, const TzdSqlIndexSegmentInfo& aSegment) {
  if (!zdIsTextType(aRelation.Field->GetType())) return true;
  // A comparison that ignores case finds both 'abc' and 'ABC', but a case-sensitive segment can
  // store them apart, so one range could miss one of them.
  if (!aRelation.SameCase && !aSegment.IgnoreCase) return false;
  return SameLocale(aSegment.siLocale, aRelation.Field->GetLocaleDesc());
}

// The first relation with the operator test on the segment's column.
const TFilterRelation* FindRelation(const std::vector<TFilterRelation>& aRelations, TzdSqlTableProxy* aTable,
                                    const TzdSqlIndexSegmentInfo& aSegment, bool (*aTest)(TzdSqlRelOp)) {
  // A segment whose field number is outside the table's columns matches nothing, which ends the
  // equal prefix in RateIndex.
  if (aSegment.FieldNo < 0 || aSegment.FieldNo >= aTable->FieldCount()) return nullptr;
  TzdSqlFieldProxy* field = aTable->FieldNC(aSegment.FieldNo);
  // Fields are matched by proxy identity, not by name. With several matches the first relation
  // wins, and since the relations run last to first, that is the filter nearest the end of the
  // list: for A = 1 and A = 2 in that order, the range uses 2.
  for (const TFilterRelation& r : aRelations)
    if (r.Field == field && aTest(r.Op) && Qualifies(r, aSegment)) return &r;
  return nullptr;
}

// These tests are passed to FindRelation. Equality and the bounds never overlap, so a relation
// serves either the equal prefix or one side of the segment after it.
bool IsEq(TzdSqlRelOp aOp) { return aOp == roEQ; }
bool IsUpper(TzdSqlRelOp aOp) { return aOp == roLE || aOp == roL; }
bool IsLower(TzdSqlRelOp aOp) { return aOp == roG || aOp == roGE; }
bool IsBound(TzdSqlRelOp aOp) { return IsUpper(aOp) || IsLower(aOp); }

// How far one index can be used: a run of leading segments pinned by equality, then at most one
// segment limited by a bound. With index (A, B, C) and filters A = 1 and B > 5, EqualCount is 1,
// WithBound is true and Count() is 2.
struct TCandidate {
  std::u16string Index;
  TzdSqlIndexSegmentInfoArray Segments;
  int32_t EqualCount = 0;
  bool WithBound = false;
  int32_t Count() const { return EqualCount + (WithBound ? 1 : 0); }
};

// Measures the usable prefix of one index. An index that cannot be used comes back with Count() 0,
// which ApplyFilterRange never picks.
TCandidate RateIndex(TzdSqlTableProxy* aTable, const std::u16string& aIndex,
                     const std::vector<TFilterRelation>& aRelations, const TzdSqlOptimizerLog& aLog) {
  TCandidate c;
  c.Index = aIndex;
  TzdIndexDups dups = idAll;
  bool filtered = false;
  int32_t segments = 0;
  std::u16string constraint;
  aTable->GetIndexProperties(aIndex, dups, filtered, segments, c.Segments, constraint);
  // A filtered index holds keys only for the rows that meet its own condition, so a range on it
  // could leave out qualifying rows.
  if (segments <= 0 || filtered || c.Segments.empty()) return c;
  aLog.LogVerboseF([&] {
    std::u16string line = u"  possible candidate key:" + aIndex;
    for (const TzdSqlIndexSegmentInfo& s : c.Segments)
      if (s.FieldNo >= 0 && s.FieldNo < aTable->FieldCount())
        line += u" " + aTable->FieldNC(s.FieldNo)->Name() + u" (" + zdSqlLogNullBehaviourText(s.NullBehaviour) + u")";
    return line;
  });
  const int32_t n = static_cast<int32_t>(c.Segments.size());
  // The run stops at the first segment without an equality, because keys are sorted by a later
  // segment only within equal values of the earlier ones. With filters on A and C alone, index (A,
  // B, C) gives a prefix of 1.
  while (c.EqualCount < n && FindRelation(aRelations, aTable, c.Segments[size_t(c.EqualCount)], IsEq) != nullptr) {
    aLog.LogVerboseF([&] {
      return u"  Found equal expression for field " + aTable->FieldNC(c.Segments[size_t(c.EqualCount)].FieldNo)->Name();
    });
    ++c.EqualCount;
  }
  // A bound is taken only on an ascending segment, since on a descending one the smaller value
  // comes later and low and high would change places. An equality has the same value at both ends,
  // so the loop above needs no such check.
  if (c.EqualCount < n && c.Segments[size_t(c.EqualCount)].Ascending &&
      FindRelation(aRelations, aTable, c.Segments[size_t(c.EqualCount)], IsBound) != nullptr) {
    aLog.LogVerboseF([&] {
      return u"  Found non-equal expression for field " +
             aTable->FieldNC(c.Segments[size_t(c.EqualCount)].FieldNo)->Name();
    });
    c.WithBound = true;
  }
  return c;
}

// The argument must be an expression node, which FilterRelations has made sure of.
TzdVariant ValueOf(TzdSqlContext* aContext, TzdSqlNode* aArg) {
  TzdVariant value;
  auto* expr = static_cast<TzdSqlExprNode*>(aArg);
  (void)expr->GetType(aContext);
  expr->GetValue(aContext, value);
  return value;
}

// Low and high values of the chosen index; false when no range can be
// set (a value that fits no key: the filters tested per row decide).
bool BuildFilterRange(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, const TCandidate& aBest,
                      const std::vector<TFilterRelation>& aRelations, TzdSqlVariantArray& aLow,
                      TzdSqlVariantArray& aHigh, int32_t& aLowDepth, int32_t& aHighDepth, bool& aLowIncl,
                      bool& aHighIncl) {
  TzdSqlRangeValueScope scope(aContext);
  const int32_t depth = aBest.Count();
  // Both lists get one slot per used segment, filled with NULL. The depths tell how many leading
  // slots count, so a side without a bound lowers its depth and its last slot stays unused.
  aLow.assign(size_t(depth), TzdVariant());
  aHigh.assign(size_t(depth), TzdVariant());
  aLowDepth = aHighDepth = depth;
  aLowIncl = aHighIncl = true;
  for (int32_t i = 0; i < aBest.EqualCount; ++i) {
    // The search repeats the one in RateIndex with the same relations and segments, so it finds
    // the same relation and the result is not null.
    const TFilterRelation* r = FindRelation(aRelations, aTable, aBest.Segments[size_t(i)], IsEq);
    TzdVariant value = ValueOf(aContext, r->Arg);
    // One equality that is NULL or does not fit its column gives up the whole range, not just this
    // segment.
    if (value.IsNull() || zdSqlFitKeyValue(r->Field, value, kbEqual) == kfEmpty) return false;
    aLow[size_t(i)] = aHigh[size_t(i)] = value;
  }
  if (!aBest.WithBound) return true;
  const TzdSqlIndexSegmentInfo& segment = aBest.Segments[size_t(aBest.EqualCount)];
  const TFilterRelation* upper = FindRelation(aRelations, aTable, segment, IsUpper);
  const TFilterRelation* lower = FindRelation(aRelations, aTable, segment, IsLower);
  const size_t last = size_t(depth - 1);
  // Fills the last slot of one side and answers false only when the whole range must be given up.
  // For A = 1 and B > 5 on index (A, B), low becomes (1, 5) with depth 2, exclusive, while high
  // keeps (1) with depth 1, inclusive.
  auto setSide = [&](const TFilterRelation* aRel, TzdSqlKeyBound aKind, TzdSqlVariantArray& aValues, int32_t& aDepth,
                     bool& aIncl) {
    if (aRel == nullptr) {
      --aDepth;
      return true;
    }
    TzdVariant value = ValueOf(aContext, aRel->Arg);
    if (value.IsNull()) return false;
    const TzdSqlKeyFit fit = zdSqlFitKeyValue(aRel->Field, value, aKind);
    if (fit == kfEmpty) return false;
    // No usable limit remains on this side, so it falls back to the equal prefix, as if the filter
    // had no bound there.
    if (fit == kfOpen) {
      --aDepth;
      return true;
    }
    aValues[last] = value;
    // Only an exact value may keep a strict < or >. A converted bound may itself be a qualifying
    // key, so it is included.
    aIncl = fit == kfExact ? (aRel->Op == roLE || aRel->Op == roGE) : true;
    return true;
  };
  return setSide(lower, kbLower, aLow, aLowDepth, aLowIncl) && setSide(upper, kbUpper, aHigh, aHighDepth, aHighIncl);
}

}  // namespace

// On true the index and range stay set on the table, and clearing them after the iteration is left
// to the caller. The filters used stay in aJoinFilters.
bool TzdSqlRowRange::ApplyFilterRange(TzdSqlContext* aContext, TzdSqlNode* aSource, TzdSqlFilterList& aJoinFilters) {
  TzdSqlOptimizerLog log(BlockOf(aSource));
  const std::vector<TFilterRelation> relations = FilterRelations(aContext, FTable, aJoinFilters);
  TCandidate best;
  if (!relations.empty()) {
    const int32_t count = FTable->IndexCount();
    for (int32_t i = 0; i < count; ++i) {
      TCandidate c = RateIndex(FTable, FTable->IndexName(i), relations, log);
      // The strict comparison keeps the earlier index on a tie and never takes a candidate with
      // Count() 0.
      if (c.Count() > best.Count()) best = std::move(c);
    }
  }
  if (best.Count() == 0) {
    log.LogVerbose(u"No suitable index found");
    return false;
  }
  log.LogVerboseF([&] { return zdFormat(u"Best key:%s depth:%d", {best.Index, best.Count()}); });
  TzdSqlVariantArray low, high;
  int32_t lowDepth = 0, highDepth = 0;
  bool lowIncl = true, highIncl = true;
  if (!BuildFilterRange(aContext, FTable, best, relations, low, high, lowDepth, highDepth, lowIncl, highIncl)) {
    log.LogVerbose(u"No suitable index found");
    return false;
  }
  // The index is selected before the range, because the range values are laid out by that index's
  // segments.
  FTable->SetIndex(best.Index);
  log.LogVerboseF([&] {
    return zdFormat(u"Applying filter index range using index %s range - low depth: %d high depth: %d ilo: %s ihi: %s",
                    {best.Index, lowDepth, highDepth, zdSqlLogYesNoText(lowIncl), zdSqlLogYesNoText(highIncl)});
  });
  FTable->SetRange(low, high, lowDepth, highDepth, lowIncl, highIncl, 0);
  return true;
}

// --- the global filters ---------------------------------------------------------------

namespace {

// aTable, reached through aChild (nil when aJoin opened it itself), is on
// the null-supplying side of aJoin.
bool NullSupplyingSide(TzdSqlJoinTableExp* aJoin, TzdSqlNode* aChild, TzdSqlTableProxy* aTable) {
  // With a child, the side is told by the table reference the walk came up through; without one,
  // by comparing the table itself with the join's own two.
  const bool left = aChild != nullptr ? aChild == aJoin->GetTableRef1() : aTable == aJoin->GetLeftTable();
  const bool right = aChild != nullptr ? aChild == aJoin->GetTableRef2() : aTable == aJoin->GetRightTable();
  switch (aJoin->GetJoinType()) {
    case jtLeftOuter: return right;
    case jtRightOuter: return left;
    case jtFullOuter: return left || right;
    default: return false;
  }
}

}  // namespace

void TzdSqlRowRange::GetGlobalFilter(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFilterList& aFilterList) {
  if (aTable == nullptr) return;
  // Climbs from the node that owns the table to the nearest SELECT, checking each join passed on
  // the way. One join that could NULL-extend the table is enough to return without filters.
  auto* start = dynamic_cast<TzdSqlNode*>(aTable->GetOwner());
  TzdSqlNode* child = start;
  TzdSqlNode* node = start;
  bool inJoin = false;
  TzdSqlSELECT* select = nullptr;
  for (; node != nullptr; child = node, node = node->GetParent()) {
    if (auto* join = dynamic_cast<TzdSqlJoinTableExp*>(node)) {
      inJoin = true;
      // A WHERE filter on the null-supplying side would remove the very
      // rows whose absence makes the NULL-extended ones.
      if (NullSupplyingSide(join, child != node ? child : nullptr, aTable)) return;
    }
    if ((select = dynamic_cast<TzdSqlSELECT*>(node)) != nullptr) break;
  }
  if (!inJoin || select == nullptr) return;
  TzdSqlCondExp* where = select->GetCondExpWhere();
  // With several OR-terms a factor of one of them need not hold: in A = 1 OR B = 2, a row with B =
  // 2 qualifies whatever A is, so filtering on A would lose it.
  if (where == nullptr || where->GetCondTermCount() != 1) return;
  TzdSqlCondTerm* term = where->GetCondTerm(0);
  for (int32_t i = 0; i < term->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = term->GetCondFactor(i);
    TzdSqlCP* predicate = factor->GetCondPrimary();
    if (predicate == nullptr || !predicate->IsConstantFilterOn(aContext, aTable)) continue;
    if (factor->RefersToContextVars(aContext)) continue;
    // The clone belongs to whoever owns aFilterList; the WHERE clause keeps its own factor
    // untouched.
    aFilterList.push_back(zdSqlCloneFilterFactor(factor));
  }
}

namespace {

std::vector<TzdSqlFieldRef*> ColumnRefs(TzdSqlNode* aNode) {
  std::vector<TzdSqlFieldRef*> refs;
  aNode->Traverse(
      [&refs](TzdSqlNode* aItem, void*) {
        if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aItem)) refs.push_back(ref);
      },
      nullptr, false);
  return refs;
}

}  // namespace

TzdSqlCondFactor* zdSqlCloneFilterFactor(TzdSqlCondFactor* aFactor) {
  // The smart pointer holds the clone until the references are rebound, so an exception before
  // release() does not leak it.
  TzdSqlNodePtr clone = aFactor->Clone(aFactor->GetParent());
  auto* copy = dynamic_cast<TzdSqlCondFactor*>(clone.get());
  zdAssert(copy != nullptr, u"zdsqlRowRange");
  // A clone has the original's shape: its references come in the same
  // order.
  const std::vector<TzdSqlFieldRef*> from = ColumnRefs(aFactor), to = ColumnRefs(copy);
  if (from.size() == to.size()) {
    // References are paired by position, and one whose original is not bound to a field is left as
    // cloned.
    for (size_t i = 0; i < from.size(); ++i)
      if (TzdSqlFieldProxy* field = from[i]->GetBoundField()) to[i]->SetField(field);
  }
  clone.release();
  return copy;
}
