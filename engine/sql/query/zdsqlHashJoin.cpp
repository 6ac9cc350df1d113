// The hash join's decisions: when it applies, how the factors of the join
// condition split into relations and filters, which filters of the outer
// WHERE may narrow a side, which table drives, and the index questions the
// merge join shares. The run itself (build, probe, completion) follows in
// the second half of the file.
#include "engine/sql/query/zdsqlHashJoin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/query/zdsqlHashJoin_Run.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "platform/os/zdosThread.h"

// ---------------------------------------------------------------------------
// Shared helpers

bool zdSqlJoinSwitchSet(TzdSqlContext* aContext, const char16_t* aName) {
  // A missing context, an unset value and a value that does not convert to a boolean all count as
  // switched off.
  if (aContext == nullptr) return false;
  const TzdVariant value = aContext->TryGetValue(aName);
  if (value.IsNull() || value.IsEmpty()) return false;
  try {
    return value.AsBoolean();
  } catch (const EzdBaseException&) {
    return false;
  }
}

// JoinColumns refuses these types: two values that compare as equal within a tolerance may have
// different bytes, and would then land under different hashes.
bool zdSqlJoinTypeHasTolerance(TzdFieldType aType) {
  switch (aType) {
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtDate:
    case zdtTime:
    case zdtDateTime:
      return true;
    default:
      return false;
  }
}

namespace {

// Collects the column references in the order Traverse meets them. zdSqlCloneFactor relies on that
// order to pair the references of a factor with those of its copy.
std::vector<TzdSqlFieldRef*> FieldRefs(TzdSqlNode* aNode) {
  std::vector<TzdSqlFieldRef*> refs;
  aNode->Traverse(
      [&](TzdSqlNode* aChild, void*) {
        if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aChild)) refs.push_back(ref);
      },
      nullptr, false);
  return refs;
}

}  // namespace

// The caller owns the returned factor and must free it or hand it to a list that is freed. The
// clone gets the original's parent but is not added to the parent's own factors here.
TzdSqlCondFactor* zdSqlCloneFactor(TzdSqlCondFactor* aFactor) {
  TzdSqlNodePtr copy = aFactor->Clone(aFactor->GetParent());
  auto* clone = static_cast<TzdSqlCondFactor*>(copy.release());
  // A copy forgets its columns' bindings: it takes the original's, so that
  // it reads the same table proxies without a name resolution.
  const std::vector<TzdSqlFieldRef*> from = FieldRefs(aFactor);
  const std::vector<TzdSqlFieldRef*> to = FieldRefs(clone);
  // References are paired by position, which means something only when both trees have the same
  // number of them. Otherwise the clone keeps no bindings from here.
  if (from.size() == to.size()) {
    for (size_t i = 0; i < from.size(); ++i)
      if (TzdSqlFieldProxy* field = from[i]->GetBoundField()) to[i]->SetField(field);
  }
  return clone;
}

// The digits and the minus sign are ASCII, so widening them one by one gives correct UTF-16.
std::u16string zdSqlJoinIntText(int64_t aValue) {
  std::string digits = std::to_string(aValue);
  return std::u16string(digits.begin(), digits.end());
}

// Null when the builder has no owner select or when the owner is another kind of node; callers
// test for that.
TzdSqlSELECT* zdSqlJoinOwnerSelect(TzdSqlRowBuilder* aBuilder) {
  return dynamic_cast<TzdSqlSELECT*>(aBuilder->GetOwnerSelect());
}

// The arena belongs to the join or the SELECT, not to the builder. A join is preferred, since a
// builder working for one can have an owner SELECT as well.
TzdSqlJoinArena* zdSqlJoinArenaOf(TzdSqlRowBuilder* aBuilder) {
  if (TzdSqlJoinTableExp* join = aBuilder->GetOwnerJoin()) return &join->GetJoinArena();
  if (TzdSqlSELECT* select = zdSqlJoinOwnerSelect(aBuilder)) return &select->GetJoinArena();
  return nullptr;
}

namespace {

// The side whose rows the outer join keeps all of.
bool Preserved(TzdSqlOuterJoinMode aMode, int aSide) {
  // For a left join this is side 0, for a right join side 1, for a full join both. Any other mode
  // gives false for both sides.
  if (aMode == jmFull) return true;
  return aSide == 0 ? aMode == jmLeft : aMode == jmRight;
}

// The side an outer join NULL-extends (both for a full join).
bool NullSupplying(TzdSqlOuterJoinMode aMode, int aSide) {
  // A side supplies NULLs when the other side's rows are all kept: in a left join side 0 is kept,
  // so side 1 is the one extended.
  return aMode == jmFull || Preserved(aMode, 1 - aSide);
}

// Points every column reference of aNode bound to aOld at aNew (a clone
// re-targeted to the other table's column).
void Rebind(TzdSqlNode* aNode, TzdSqlFieldProxy* aOld, TzdSqlFieldProxy* aNew) {
  // References bound to other columns are left alone. The old binding is dropped before the new
  // one is set.
  aNode->Traverse(
      [&](TzdSqlNode* aChild, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aChild);
        if (ref == nullptr || ref->GetBoundField() != aOld) return;
        ref->Unbind();
        ref->SetField(aNew);
      },
      nullptr, false);
}

// Which of the two tables a constant filter is on (0, 1), -1 for none.
int FilterSide(TzdSqlContext* aContext, TzdSqlCondFactor* aFactor, TzdSqlTableProxy* aTable0,
               TzdSqlTableProxy* aTable1) {
  // A factor without a primary condition belongs to neither side. Table 0 is asked first, so it
  // wins if both tables would accept the factor.
  TzdSqlCP* cp = aFactor->GetCondPrimary();
  if (cp == nullptr) return -1;
  if (cp->IsConstantFilterOn(aContext, aTable0)) return 0;
  if (cp->IsConstantFilterOn(aContext, aTable1)) return 1;
  return -1;
}

// The column a constant filter tests, empty when it names none.
std::u16string FilterColumn(TzdSqlContext* aContext, TzdSqlCondFactor* aFactor, TzdSqlTableProxy* aTable) {
  // The primary condition is used without a null test: call this after FilterSide has returned a
  // side for the factor, which implies there is one.
  TzdSqlCP* cp = aFactor->GetCondPrimary();
  TzdSqlFieldProxy* field = nullptr;
  TzdSqlRelOp op = roNone;
  TzdSqlNode* argument = nullptr;
  bool sameCase = false;
  bool nullTest = false;
  // A relation to a column names its field directly. Other constant filters are asked for their
  // column by the second call, and column stays empty if that call sets nothing.
  if (cp->IsRelationTo(aContext, aTable, field, op, argument, sameCase, nullTest, false) && field != nullptr)
    return field->Name();
  std::u16string column;
  cp->IsConstantFilterOnColumn(aContext, aTable, column);
  return column;
}

}  // namespace

// ---------------------------------------------------------------------------
// Classification

bool ClassifyJoinFactors(TzdSqlContext* aContext, TzdSqlCondTerm* aTerm, TzdSqlTableProxy* aTable0,
                         TzdSqlTableProxy* aTable1, TzdSqlOuterJoinMode aOuterJoinMode,
                         TzdSqlJoinRelationList& aRelations, TzdSqlCondFactorList& aFilters0,
                         TzdSqlCondFactorList& aFilters1, TzdSqlCondFactor** aOffending) {
  // aOffending follows the factor being examined, so on a refusal it already points at the
  // culprit. It is null again when the loop ends, even if the result is false because no relation
  // was found.
  if (aOffending != nullptr) *aOffending = nullptr;
  for (int32_t i = 0; i < aTerm->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(i);
    if (aOffending != nullptr) *aOffending = factor;
    try {
      TzdSqlCP* cp = factor->GetCondPrimary();
      TzdSqlFieldProxy* c0 = nullptr;
      TzdSqlFieldProxy* c1 = nullptr;
      // A negated equality is not a join relation, so a factor under NOT goes on to the filter
      // test instead.
      if (cp != nullptr && !factor->GetUnaryNot() && cp->IsSimpleRelationBetween(aContext, aTable0, aTable1, c0, c1, false)) {
        // The relation refers to the original factor, which stays with the join condition; the
        // filters below are clones that the caller has to free, also after a false result.
        aRelations.push_back({factor, c0, c1});
        continue;
      }
      // Take a LEFT JOIN b ON a.id = b.id AND b.x = 5: the second factor is on side 1, which is
      // not preserved, and becomes a filter. With a.x = 5 it would be on side 0 and the whole
      // classification fails, because unmatched rows of a must still appear.
      const int side = FilterSide(aContext, factor, aTable0, aTable1);
      // A filter from ON may not narrow a side whose rows are all kept.
      if (side < 0 || Preserved(aOuterJoinMode, side)) return false;
      (side == 0 ? aFilters0 : aFilters1).push_back(zdSqlCloneFactor(factor));
    } catch (const EzdBaseException&) {
      return false;
    }
  }
  if (aOffending != nullptr) *aOffending = nullptr;
  return !aRelations.empty();
}

// ---------------------------------------------------------------------------
// Filters from the outer WHERE

void zdSqlTransferOuterFilters(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode,
                               const TzdSqlJoinRelationList& aRelations, TzdSqlCondFactorList& aFilters0,
                               TzdSqlCondFactorList& aFilters1, bool aLog) {
  TzdSqlSELECT* select = zdSqlJoinOwnerSelect(aBuilder);
  // Applies to a join inside a SELECT. Without an owner join the builder's condition is not
  // separate from an outer WHERE in the way this function needs.
  if (aBuilder->GetOwnerJoin() == nullptr || select == nullptr) return;
  TzdSqlCondExp* where = select->GetCondExpWhere();
  // With several terms joined by OR, a row failing one term may still pass through another, so no
  // single factor could prune a table.
  if (where == nullptr || where->GetCondTermCount() != 1) return;
  if (aLog) aBuilder->LogVerbose(u"Attempting to clone conditions from outer WHERE");
  TzdSqlContext* context = aBuilder->GetContext();
  TzdSqlTableProxy* tables[2] = {aBuilder->SourceTable(0), aBuilder->SourceTable(1)};
  TzdSqlCondFactorList* lists[2] = {&aFilters0, &aFilters1};
  TzdSqlCondTerm* term = where->GetCondTerm(0);
  for (int32_t i = 0; i < term->GetCondFactorCount(); ++i) {
    // Work goes on with a clone and the WHERE keeps its own factor. The unique_ptr frees the clone
    // when the factor turns out not to apply.
    std::unique_ptr<TzdSqlCondFactor, TzdFreeDeleter> clone(zdSqlCloneFactor(term->GetCondFactor(i)));
    if (aLog && aBuilder->LogsVerbose())
      aBuilder->LogVerbose(u"Looking at conditional factor \"" + clone->ToString() + u"\"");
    int side = -1;
    try {
      // A factor that refers to context variables is not taken as a constant filter. An exception
      // during the test has the same result: the factor is skipped and the join goes on.
      side = clone->RefersToContextVars(context) ? -1 : FilterSide(context, clone.get(), tables[0], tables[1]);
    } catch (const EzdBaseException&) {
      side = -1;
    }
    // The WHERE is tested on the joined rows: a filter may prune the side
    // whose rows are all kept, never the side that supplies NULLs (a
    // partner it removed would turn a match into a NULL-extended row).
    if (side < 0 || NullSupplying(aOuterJoinMode, side)) {
      if (aLog) aBuilder->LogVerbose(u"- not applicable in this context.");
      continue;
    }
    if (aLog)
      aBuilder->LogVerbose(u"- is a constant filter on " + tables[side]->GetName() + u" " + tables[side]->GetAlias());
    const std::u16string column = FilterColumn(context, clone.get(), tables[side]);
    // Ownership passes to the side's list here; filter remains a plain pointer, used below as the
    // pattern for the other side's copy.
    TzdSqlCondFactor* filter = clone.release();
    lists[side]->push_back(filter);
    const int other = 1 - side;
    // The rest derives a second filter through the join equality. For an inner join on a.id = b.id
    // with WHERE a.id = 5, table b also gets b.id = 5. In a left join that copy is not made,
    // because b supplies NULLs.
    if (NullSupplying(aOuterJoinMode, other)) continue;
    for (const TzdSqlJoinRelation& relation : aRelations) {
      TzdSqlFieldProxy* mine = side == 0 ? relation.Column0 : relation.Column1;
      TzdSqlFieldProxy* theirs = side == 0 ? relation.Column1 : relation.Column0;
      // An empty column name matches no relation, so such a filter stays on its own side. Names
      // are compared without regard to case.
      if (TzdStringList::CompareOrdinalIgnoreCase(mine->Name(), column) != 0) continue;
      std::unique_ptr<TzdSqlCondFactor, TzdFreeDeleter> moved(zdSqlCloneFactor(filter));
      const std::u16string name =
          tables[other]->GetAlias().empty() ? tables[other]->GetName() : tables[other]->GetAlias();
      // The reference is rewritten by name first, using the alias where there is one. If that
      // fails, the copy is freed and the next relation is tried.
      if (!moved->GetCondPrimary()->AlterTableRef(name, theirs->Name())) continue;
      // The rewritten name is not enough: the clone took the original's bindings, so its
      // references still read the old table's column until they are bound again.
      Rebind(moved.get(), mine, theirs);
      if (aLog && aBuilder->LogsVerbose()) {
        aBuilder->LogVerbose(u"- equal transition to " + name);
        aBuilder->LogVerbose(u"- cloned as " + moved->ToString());
      }
      lists[other]->push_back(moved.release());
      // One derived filter per factor is enough; further relations on the same column are not
      // followed.
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// Index searches

namespace {

// Any null behaviour other than these three rules the index out for both search functions below.
bool NullBehaviourFits(TzdNullBehaviour aBehaviour) {
  return aBehaviour == nbTop || aBehaviour == nbBottom || aBehaviour == nbAsAscend;
}

bool SameLocale(TzdLocaleDescriptor* aA, TzdLocaleDescriptor* aB) {
  // Two missing locales count as the same, one missing locale as different; IsEqual is called when
  // both exist.
  if (aA == nullptr || aB == nullptr) return aA == aB;
  return aA->IsEqual(aB);
}

// The segment can serve column aColumn.
bool SegmentFits(const TzdSqlIndexSegmentInfo& aSegment, TzdSqlFieldProxy* aColumn, bool aRequireAscending) {
  // The segment must be on the very column asked for. A GUID column is accepted when the segment
  // is a text key.
  if (aSegment.FieldNo != aColumn->GetIndex() || !NullBehaviourFits(aSegment.NullBehaviour)) return false;
  if (aColumn->GetType() == zdtGuid && !aSegment.IsTextKey) return false;
  // Callers that only look up equal keys pass false and do not depend on the direction. With true,
  // the order of the keys counts, so the segment must ascend and a text key must use the column's
  // own locale.
  if (!aRequireAscending) return true;
  if (!aSegment.Ascending) return false;
  return !aSegment.IsTextKey || SameLocale(aSegment.siLocale, aColumn->GetLocaleDesc());
}

std::u16string SegmentText(TzdSqlTableProxy* aTable, const TzdSqlIndexSegmentInfo& aSegment) {
  // A field number outside the table is shown as a number instead of being used as an index into
  // the fields.
  std::u16string text = aSegment.FieldNo >= 0 && aSegment.FieldNo < aTable->FieldCount()
                            ? aTable->FieldNC(aSegment.FieldNo)->Name()
                            : zdSqlJoinIntText(aSegment.FieldNo);
  text += u" " + zdSqlLogNullBehaviourText(aSegment.NullBehaviour);
  if (!aSegment.Ascending) text += u", descending ";
  text += aSegment.siLocale != nullptr ? u" locale:" + zdSqlJoinIntText(aSegment.siLocale->GetLocale())
                                       : std::u16string(u" no expl. locale");
  return text;
}

}  // namespace

// The join columns must match the index's leading segments in the same order: for columns (a, b)
// an index on (a, b, c) fits, one on (b, a) does not. The search goes on after a match that is not
// unique, so with aMakeCurrent the last match found, or the first unique one, ends up current.
bool ExistingJoinIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable,
                       const std::vector<TzdSqlFieldProxy*>& aJoinColumns, bool& aUnique, bool aRequireAscending,
                       bool aMakeCurrent) {
  aUnique = false;
  aBuilder->LogVerbose(u"Looking for existing join index");
  bool found = false;
  const int32_t count = aTable->IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string name = aTable->IndexName(i);
    TzdIndexDups dups = idAll;
    bool filtered = false;
    int32_t segments = 0;
    TzdSqlIndexSegmentInfoArray info;
    std::u16string constraint;
    aTable->GetIndexProperties(name, dups, filtered, segments, info, constraint);
    // A filtered index may lack rows, so it cannot serve a join. The size test guards the access
    // to info[s] in the loop below.
    if (filtered || segments < int32_t(aJoinColumns.size()) || int32_t(info.size()) < segments) continue;
    bool fits = true;
    for (size_t s = 0; s < aJoinColumns.size() && fits; ++s)
      fits = SegmentFits(info[s], aJoinColumns[s], aRequireAscending);
    if (!fits) continue;
    if (aBuilder->LogsVerbose()) {
      std::u16string text;
      for (size_t s = 0; s < aJoinColumns.size(); ++s) text += (s > 0 ? u", " : u"") + SegmentText(aTable, info[s]);
      aBuilder->LogVerbose(u"  possible candidate key:" + text);
      aBuilder->LogVerbose(u"Found suitable join index: " + name);
    }
    found = true;
    if (aMakeCurrent) aTable->SetIndex(name);
    // Uniqueness must hold for the join columns alone. A unique index on (a, b) still allows many
    // rows for one value of a, so for a join on a it is not reported as unique.
    aUnique = dups != idAll && segments == int32_t(aJoinColumns.size());
    if (aUnique) {
      aBuilder->LogVerbose(u"Join index is unique");
      break;
    }
  }
  if (!found) aBuilder->LogVerbose(u"No suitable index found");
  return found;
}

// Unlike ExistingJoinIndex, this looks at the first segment alone and accepts any of the join
// columns there. aJoinColumnPosition is the place of that column in aJoinColumns, or -1 when
// nothing fits.
bool JoinRangeIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable,
                    const std::vector<TzdSqlFieldProxy*>& aJoinColumns, std::u16string& aIndexName,
                    int32_t& aJoinColumnPosition) {
  aIndexName.clear();
  aJoinColumnPosition = -1;
  if (aBuilder->LogsVerbose()) aBuilder->LogVerbose(u"Looking for join range index on " + aTable->GetName());
  const int32_t count = aTable->IndexCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string name = aTable->IndexName(i);
    TzdIndexDups dups = idAll;
    bool filtered = false;
    int32_t segments = 0;
    TzdSqlIndexSegmentInfoArray info;
    std::u16string constraint;
    aTable->GetIndexProperties(name, dups, filtered, segments, info, constraint);
    if (filtered || segments < 1 || info.empty()) continue;
    for (size_t c = 0; c < aJoinColumns.size(); ++c) {
      if (!SegmentFits(info[0], aJoinColumns[c], true)) continue;
      // A later match replaces an earlier one, until a unique index with a single segment ends the
      // search.
      aIndexName = name;
      aJoinColumnPosition = int32_t(c);
      if (aBuilder->LogsVerbose()) {
        aBuilder->LogVerbose(u"  possible candidate key:" + SegmentText(aTable, info[0]));
        aBuilder->LogVerbose(u"Found suitable join range index: " + name);
        aBuilder->LogVerbose(u"Join field:" + aJoinColumns[c]->Name());
      }
      if (dups != idAll && segments == 1) {
        aBuilder->LogVerbose(u"Join index is unique");
        return true;
      }
    }
  }
  if (aIndexName.empty()) aBuilder->LogVerbose(u"No suitable join range index found");
  return !aIndexName.empty();
}

// ---------------------------------------------------------------------------
// The index nested loop

bool zdSqlIndexLoopServes(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode,
                          const TzdSqlJoinRelationList& aRelations, TzdSqlCondFactorList& aFilters0,
                          TzdSqlCondFactorList& aFilters1, std::u16string& aWhy) {
  aWhy.clear();
  // True means the nested loop should have the join, and the caller then leaves the hash join.
  // aWhy is filled in that case alone.
  if (aBuilder->SourceCount() != 2 || aRelations.empty()) return false;
  TzdSqlCondFactorList* filters[2] = {&aFilters0, &aFilters1};
  // Both roles are tried, source 0 as the outer side first. In a left join only that arrangement
  // passes the test below; in a full join neither does.
  for (int outer = 0; outer < 2; ++outer) {
    const int inner = 1 - outer;
    // The nested loop NULL-extends its outer side only: a side whose rows
    // are all kept cannot be the one looked up.
    if (Preserved(aOuterJoinMode, inner)) continue;
    TzdSqlTableProxy* innerTable = aBuilder->SourceTable(inner);
    const uint64_t innerRows = innerTable->GetRecordCount();
    if (innerRows < kzdSqlIndexLoopMinInnerRows) continue;
    // The outer side's rows as its constant filters narrow them (the range
    // is only for the estimate; the run sets its own).
    TzdSqlRowRange* range = aBuilder->GetSources()->GetItem(outer);
    EstimateRange(aBuilder, range, filters[outer]);
    // An estimate of zero is raised to 1, so that the ratio test below still demands a minimum
    // size of the inner table.
    const uint64_t outerRows = std::max<uint64_t>(range->GetEstimatedRangeCount(), 1);
    // The range set for the estimate must not stay on the table, or a later scan would miss rows.
    range->GetTable()->ClearRange();
    // A lookup costs a few index pages and one record; reading the inner
    // side whole costs every record once: the loop wins while the outer
    // rows stay well below the inner ones.
    if (innerRows <= kzdSqlIndexLoopRatio * outerRows) continue;
    std::vector<TzdSqlFieldProxy*> columns;
    // The columns follow the order of the relations, and ExistingJoinIndex compares them with the
    // index segments in that order.
    for (const TzdSqlJoinRelation& r : aRelations) columns.push_back(inner == 0 ? r.Column0 : r.Column1);
    bool unique = false;
    if (!ExistingJoinIndex(aBuilder, innerTable, columns, unique, false, false)) continue;
    aWhy = u"Index nested-loop join: about " + zdSqlJoinIntText(int64_t(outerRows)) + u" rows of \"" +
           zdSqlRowBuilderTableName(aBuilder->SourceTable(outer)) + u"\" look up \"" +
           zdSqlRowBuilderTableName(innerTable) + u"\" (" + zdSqlJoinIntText(int64_t(innerRows)) +
           u" rows) through its index on the join key";
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TryHashJoin

namespace {

// The first rule that refuses, as its log text; empty when none does.
std::u16string HashJoinRefusal(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, bool& aNormal) {
  // The switch is tested first and is the one refusal logged at the normal level; the others go to
  // the verbose log. The test for a null join condition has to stay ahead of the term count, which
  // uses it.
  aNormal = false;
  if (zdSqlJoinSwitchSet(aBuilder->GetContext(), kzdSqlNoHashJoinLocal)) {
    aNormal = true;
    return u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true";
  }
  if (!aUseIndexes) return u"optimization disabled";
  if (aBuilder->GetJoinCondition() == nullptr) return u"No join condition";
  if (aBuilder->GetOwnerJoin() != nullptr && aBuilder->GetOwnerJoin()->GetNatural())
    return u"Natural join selected, can't use hash join";
  if (aBuilder->SourceCount() != 2) return u"Not a binary join";
  if (aBuilder->SourceTable(0)->GetIsMetaTable() || aBuilder->SourceTable(1)->GetIsMetaTable())
    return u"One more table is a meta-table, cannot hash-join those";
  // TryHashJoin reads term 0 without a further check and depends on this test.
  if (aBuilder->GetJoinCondition()->GetCondTermCount() != 1) return u"More than one logical term in join condition";
  return std::u16string();
}

// Frees the filter clones on every way out.
struct TFilterLists {
  // The lists hold owned pointers, so copying the struct would free each clone twice; this is why
  // copies are deleted. Filters that HashJoin adds later are freed here as well, because it works
  // on these same lists.
  TzdSqlCondFactorList F0;
  TzdSqlCondFactorList F1;
  TFilterLists() = default;
  TFilterLists(const TFilterLists&) = delete;
  TFilterLists& operator=(const TFilterLists&) = delete;
  ~TFilterLists() {
    zdSqlFreeFactorList(F0);
    zdSqlFreeFactorList(F1);
  }
};

}  // namespace

// False means that no hash join was made and the caller has to join the tables in another way. The
// checks run from cheap to costly: the general rules, the split of the condition, then HashJoin
// with its row counts and index searches.
bool TryHashJoin(TzdSqlRowBuilder* aBuilder, bool aUseIndexes, TzdSqlOuterJoinMode aOuterJoinMode,
                 int32_t& aRecordsRead, void* aUserData, const TzdSqlRowBuilderCallback& /*aLoopProc*/) {
  aBuilder->LogVerbose(u"Considering hash join");
  bool normal = false;
  const std::u16string refusal = HashJoinRefusal(aBuilder, aUseIndexes, normal);
  if (!refusal.empty()) {
    normal ? aBuilder->LogNormal(refusal) : aBuilder->LogVerbose(refusal);
    return false;
  }
  TzdSqlTableProxy* table0 = aBuilder->SourceTable(0);
  TzdSqlTableProxy* table1 = aBuilder->SourceTable(1);
  TzdSqlJoinRelationList relations;
  // Declared before the classification, so that clones made before a refusal are freed too.
  TFilterLists filters;
  TzdSqlCondFactor* offending = nullptr;
  if (!ClassifyJoinFactors(aBuilder->GetContext(), aBuilder->GetJoinCondition()->GetCondTerm(0), table0, table1,
                           aOuterJoinMode, relations, filters.F0, filters.F1, &offending)) {
    if (aBuilder->LogsVerbose())
      aBuilder->LogVerbose((offending != nullptr ? offending->ToString() : std::u16string()) +
                           u" is not a simple relation between " + zdSqlRowBuilderTableName(table0) + u" and " +
                           zdSqlRowBuilderTableName(table1));
    return false;
  }
  // HashJoin takes the filters of side 1 before those of side 0. Both have the same type, so the
  // compiler would not notice an exchange.
  if (!HashJoin(aBuilder, aOuterJoinMode, relations, aUserData, aRecordsRead, filters.F1, filters.F0)) {
    aBuilder->LogVerbose(u"Binary hash join execution failed or was deemed sub-optimal");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// HashJoin: the checks before the run

namespace {

void LogTables(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable0, TzdSqlTableProxy* aTable1,
               uint32_t aCount0, uint32_t aCount1) {
  // Leaves early because turning the WHERE and the counts into text is wasted work when the log
  // does not take it.
  if (!aBuilder->LogsVerbose()) return;
  TzdSqlSELECT* select = zdSqlJoinOwnerSelect(aBuilder);
  TzdSqlCondExp* where = select != nullptr ? select->GetCondExpWhere() : nullptr;
  aBuilder->LogVerbose(u"Outer filter expression: " + (where != nullptr ? where->ToString() : std::u16string()));
  const std::u16string n0 = zdSqlRowBuilderTableName(aTable0);
  const std::u16string n1 = zdSqlRowBuilderTableName(aTable1);
  aBuilder->LogVerbose(u"Simple join between tables \"" + n0 + u"\" and \"" + n1 + u"\"");
  aBuilder->LogVerbose(u"Table \"" + n0 + u"\"" + zdSqlLogFormatNumber(u" - Rows in table:%.0n", aCount0));
  aBuilder->LogVerbose(u"Table \"" + n1 + u"\"" + zdSqlLogFormatNumber(u" - Rows in table:%.0n", aCount1));
}

// The join columns of every relation, checked; empty text when usable.
std::u16string JoinColumns(TzdSqlRowBuilder* aBuilder, const TzdSqlJoinRelationList& aRelations,
                           std::vector<TzdSqlHashJoinColumn>& aColumns) {
  // Every relation must pass, as the key is made from all of them. After a refusal aColumns may
  // hold some entries, and the caller then gives up the join.
  for (const TzdSqlJoinRelation& relation : aRelations) {
    TzdSqlFieldProxy* c0 = relation.Column0;
    TzdSqlFieldProxy* c1 = relation.Column1;
    if (c0->GetType() != c1->GetType()) return u"Join attribute types don't match - can't use hash join";
    // = on these types has a tolerance that exact hashing cannot honour.
    if (zdSqlJoinTypeHasTolerance(c0->GetType())) return u"Join attribute type has a tolerance - can't use hash join";
    // Different collations: the nested loop raises the mismatch itself.
    if (!zdSqlLocalesCompatible(c0->GetLocaleDesc(), c1->GetLocaleDesc()))
      return u"Join attribute collations don't match - can't use hash join";
    TzdSqlHashJoinColumn column;
    column.Field[0] = c0;
    column.Field[1] = c1;
    zdSqlPickCompareLocale(c0->GetLocaleDesc(), c1->GetLocaleDesc(), column.Locale, column.Flags);
    auto* cp = zdSqlExactCast<TzdSqlCPSimple>(relation.Factor->GetCondPrimary());
    if (cp != nullptr && cp->GetSimpleExp2() != nullptr) {
      bool padLeft = false, padRight = false;
      zdSqlOperandPadFlags(cp->GetSimpleExp1(), cp->GetSimpleExp2(), aBuilder->GetContext(), padLeft, padRight);
      // Pad flags come by operand position, but are stored by table. For ON b.x = a.x with a as
      // table 0, the left operand is not c0, so Pad[0] takes padRight and Pad[1] takes padLeft.
      const bool leftIs0 = zdSqlOperandField(cp->GetSimpleExp1()) == c0;
      column.Pad[0] = leftIs0 ? padLeft : padRight;
      column.Pad[1] = leftIs0 ? padRight : padLeft;
    }
    aColumns.push_back(column);
  }
  aBuilder->LogVerbose(u"Join attributes:");
  if (aBuilder->LogsVerbose())
    for (const TzdSqlHashJoinColumn& c : aColumns) aBuilder->LogVerbose(c.Field[0]->QualName() + u" = " + c.Field[1]->QualName());
  return std::u16string();
}

// Keeps the order of the relations, which the index search compares with the segments.
std::vector<TzdSqlFieldProxy*> SideColumns(const std::vector<TzdSqlHashJoinColumn>& aColumns, int aSide) {
  std::vector<TzdSqlFieldProxy*> fields;
  for (const TzdSqlHashJoinColumn& c : aColumns) fields.push_back(c.Field[aSide]);
  return fields;
}

// The refusals of step 6, as their log text (normal lines marked).
std::u16string SizeRefusal(TzdSqlRowBuilder* aBuilder, const TzdSqlHashJoinSetup& aSetup, bool& aNormal) {
  aNormal = false;
  const int d = aSetup.Driver;
  const int s = 1 - d;
  bool unique = false;
  const std::u16string uniqueText = u"Inner table has a unique join index and is more than twice the size of outer table";
  // The factor is widened to 64 bits so that doubling a large count cannot wrap. With 1000
  // secondary rows the driver needs more than 2000. The index search comes last because it is the
  // costly part, and unique may be read only after it has run.
  if (!aSetup.Preserved[d] && aSetup.Filters[s]->empty() && aSetup.Counts[d] > 2 * uint64_t(aSetup.Counts[s]) &&
      ExistingJoinIndex(aBuilder, aSetup.Tables[d], SideColumns(aSetup.Columns, d), unique, false, false) && unique)
    return uniqueText;
  const uint32_t driver = zdSqlEstimatedRecordCount(aSetup.Tables[d]);
  const uint32_t secondary = zdSqlEstimatedRecordCount(aSetup.Tables[s]);
  // The three refusals below go to the normal log; the flag is taken back once they have all
  // passed.
  aNormal = true;
  if (driver > 1000001) return u"Driver table too small or too large for hash join";
  if (secondary > 2000001) return u"Secondary table too small or too large for hash join";
  // The zero test must come first, as it protects the division. The division drops the remainder:
  // with 10 driver rows, 10009 secondary rows give 1000 and pass, 10010 give 1001 and are refused.
  if (driver == 0 || secondary / driver > 1000) return u"Driver/secondary table ratio too high for hash join";
  aNormal = false;
  return std::u16string();
}

}  // namespace

// Runs the remaining checks in a fixed order and then the join itself. Filters taken from the
// outer WHERE are added to the caller's lists and stay there on a refusal, so the caller frees
// them either way.
bool HashJoin(TzdSqlRowBuilder* aBuilder, TzdSqlOuterJoinMode aOuterJoinMode, TzdSqlJoinRelationList& aRelations,
              void* aUserData, int32_t& aRecordsRead, TzdSqlCondFactorList& aFilters1,
              TzdSqlCondFactorList& aFilters0) {
  TzdSqlJoinTableExp* join = aBuilder->GetOwnerJoin();
  if (join != nullptr && join->GetUsingList() != nullptr && join->GetUsingList()->GetCount() > 0) {
    aBuilder->LogVerbose(u"UsingList is not empty -> hash join not possible!");
    return false;
  }
  if (join != nullptr && zdSqlJoinOwnerSelect(aBuilder) == nullptr)
    throw EzdInternalSQLException(u"Illegal join syntax. (Bracketed SELECT?)");
  TzdSqlHashJoinSetup setup;
  setup.Tables[0] = aBuilder->SourceTable(0);
  setup.Tables[1] = aBuilder->SourceTable(1);
  // Ranges left from earlier work are removed before counting, so the counts are those of the
  // whole tables.
  setup.Tables[0]->ClearRange();
  setup.Tables[1]->ClearRange();
  setup.Counts[0] = setup.Tables[0]->GetRecordCount();
  setup.Counts[1] = setup.Tables[1]->GetRecordCount();
  LogTables(aBuilder, setup.Tables[0], setup.Tables[1], setup.Counts[0], setup.Counts[1]);
  const std::u16string columnRefusal = JoinColumns(aBuilder, aRelations, setup.Columns);
  if (!columnRefusal.empty()) {
    aBuilder->LogVerbose(columnRefusal);
    return false;
  }
  // Comes after the column check, so a join refused there clones nothing, and before the choice of
  // the driver, which takes the filters into account.
  zdSqlTransferOuterFilters(aBuilder, aOuterJoinMode, aRelations, aFilters0, aFilters1, true);
  // The setup points at the caller's lists and does not copy them; they must live until
  // zdSqlRunHashJoin has returned.
  setup.Filters[0] = &aFilters0;
  setup.Filters[1] = &aFilters1;
  setup.Preserved[0] = Preserved(aOuterJoinMode, 0);
  setup.Preserved[1] = Preserved(aOuterJoinMode, 1);
  // True from IsBetterDriverTable makes source 1 the driver; otherwise source 0 drives.
  setup.Driver = IsBetterDriverTable(aBuilder, aBuilder->GetSources()->GetItem(0),
                                     aBuilder->GetSources()->GetItem(1), &aFilters1, &aFilters0)
                     ? 1
                     : 0;
  std::u16string indexLoop;
  // Asked before the size limits, so that a join an index can serve is logged with that reason and
  // not as a matter of size.
  if (zdSqlIndexLoopServes(aBuilder, aOuterJoinMode, aRelations, aFilters0, aFilters1, indexLoop)) {
    aBuilder->LogNormal(indexLoop);
    return false;
  }
  bool normal = false;
  const std::u16string sizeRefusal = SizeRefusal(aBuilder, setup, normal);
  if (!sizeRefusal.empty()) {
    normal ? aBuilder->LogNormal(sizeRefusal) : aBuilder->LogVerbose(sizeRefusal);
    return false;
  }
  setup.UserData = aUserData;
  setup.Arena = zdSqlJoinArenaOf(aBuilder);
  aBuilder->LogNormal(u"Hash join. Driving (outer) table: \"" + zdSqlRowBuilderTableName(setup.Tables[setup.Driver]) +
                      u"\"");
  const uint64_t start = zdosTickCount64();
  int64_t written = 0;
  // A failed run is reported as false like a refusal, and TryHashJoin passes that on to its
  // caller.
  if (!zdSqlRunHashJoin(aBuilder, setup, written)) {
    aBuilder->LogNormal(u"!!! Hash join failed - most likely due to a low-memory condition");
    return false;
  }
  aBuilder->LogNormal(u"Elapsed:" + zdSqlJoinIntText(int64_t(zdosTickCount64() - start)));
  aBuilder->LogNormal(u"Records written:" + zdSqlJoinIntText(written));
  (void)aRecordsRead;
  return true;
}
