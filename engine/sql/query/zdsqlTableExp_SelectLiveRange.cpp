// The key range of a live result: the factors of the only AND-term of its
// WHERE that an index's leading segments can serve (see
// zdsqlTableExp_SelectLive.h for what it keeps true).
#include <algorithm>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

// A null aBlock turns logging off, but callers still build the text before the call.
void Verbose(TzdSqlBlock* aBlock, const std::u16string& aText) {
  if (aBlock != nullptr) aBlock->LogVerbose(aText);
}

// Factors are compared by pointer, so two factors with the same text count as two.
bool IsUsed(const std::vector<TzdSqlCondFactor*>& aUsed, TzdSqlCondFactor* aFactor) {
  return std::find(aUsed.begin(), aUsed.end(), aFactor) != aUsed.end();
}

// One factor's relation to a field of the table.
struct TRelation {
  TzdSqlFieldProxy* Field = nullptr;
  TzdSqlRelOp Operator = roNone;
  TzdSqlNode* Argument = nullptr;
  bool SameCase = false;
  bool IsNullTest = false;
  // The argument's value, when it is a simple value a bound can take.
  bool HasValue = false;
  // Holds a bound only when HasValue is set; otherwise it must not be read.
  TzdVariant Value;
};

// The argument of a relation as a bound: a value expression that gives
// the same value for every row (a literal, a parameter, a constant
// function), or the literal a LIKE keeps.
bool ArgumentValue(TzdSqlContext* aContext, TzdSqlNode* aArgument, TzdVariant& aValue) {
  if (auto* expression = dynamic_cast<TzdSqlSimpleExpression*>(aArgument)) {
    // A value that can change from row to row cannot be a bound, because the key range is fixed
    // before the rows are read.
    if (!expression->IsDeterministic(aContext, false)) return false;
    expression->GetValue(aContext, aValue);
    return true;
  }
  if (auto* literal = dynamic_cast<TzdSqlLiteral*>(aArgument)) {
    aValue = literal->GetValue(aContext);
    return true;
  }
  return false;
}

// Fills aRelation, which must be fresh for each factor. On false its contents have no use.
bool RelationOf(TzdSqlContext* aContext, TzdSqlCondFactor* aFactor, TzdSqlTableProxy* aTable, TRelation& aRelation) {
  if (!zdSqlFactorIsRelationTo(aContext, aFactor, aTable, aRelation.Field, aRelation.Operator, aRelation.Argument,
                               aRelation.SameCase, aRelation.IsNullTest)) {
    return false;
  }
  // A null test still returns true here, but its argument is not evaluated and HasValue stays
  // false, so it cannot become a bound.
  aRelation.HasValue = !aRelation.IsNullTest && ArgumentValue(aContext, aRelation.Argument, aRelation.Value);
  return true;
}

// A collated text key orders by its locale: only a case-insensitive one
// agrees with the comparison the filter makes.
bool LocaleAgrees(const TzdSqlIndexSegmentInfo& aSegment) {
  // Only a case-sensitive text key with a nonzero locale is refused; numeric keys and segments
  // without a locale pass.
  return aSegment.siLocale == nullptr || aSegment.siLocale->GetLocale() == 0 || !aSegment.IsTextKey ||
         aSegment.IgnoreCase;
}

std::u16string SegmentFieldName(TzdSqlTableProxy* aTable, const TzdSqlIndexSegmentInfo& aSegment) {
  return aTable->FieldC(aSegment.FieldNo)->Name();
}

bool OnSegment(TzdSqlTableProxy* aTable, const TRelation& aRelation, const TzdSqlIndexSegmentInfo& aSegment) {
  return aRelation.Field->GetOwnerTable() == aTable &&
         zdSqlSameName(aRelation.Field->Name(), SegmentFieldName(aTable, aSegment));
}

std::u16string FactorText(TzdSqlCondFactor* aFactor) {
  std::u16string text = aFactor->ToString();
  const size_t first = text.find_first_not_of(u' ');
  return first == std::u16string::npos ? std::u16string() : text.substr(first);
}

// Logs why an equality candidate does not serve the segment; true when it
// does.
bool EqualityQualifies(TzdSqlBlock* aBlock, TzdSqlTableProxy* aTable, TzdSqlCondFactor* aFactor,
                       const TRelation& aRelation, const TzdSqlIndexSegmentInfo& aSegment) {
  Verbose(aBlock, u"  Found relation:\"" + FactorText(aFactor) + u"\"");
  // Equality may use an ignore-case segment for either kind of comparison: the key then finds too
  // many rows at worst, and the filter drops the extra ones.
  const bool caseFits = aRelation.SameCase || aSegment.IgnoreCase;
  const bool onSegment = OnSegment(aTable, aRelation, aSegment);
  if (caseFits && aRelation.HasValue && onSegment && LocaleAgrees(aSegment)) return true;
  Verbose(aBlock, u"  key does not match conditions:");
  if (!caseFits || !LocaleAgrees(aSegment)) Verbose(aBlock, u"    case mismatch");
  if (!aRelation.HasValue) Verbose(aBlock, u"    argument is not a simple expression");
  if (!onSegment) {
    Verbose(aBlock, u"    not the right column name (\"" + aRelation.Field->Name() + u"\" vs \"" +
                        SegmentFieldName(aTable, aSegment) + u"\")");
  }
  return false;
}

}  // namespace

// Works on one index segment per call and returns the position of the last segment that got a
// bound, or -1 for none. With segments a, b, c, the term a = 1 AND b > 5 AND b < 9 sets low and
// high of a to 1, then recurses and sets b to 5 and 9, returning 1. aPartialLength is written only
// for a prefix match, so the caller must initialise it.
int32_t TzdSqlSELECT::BuildKeyRange(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, int32_t aDepth,
                                    int32_t& aPartialLength, TzdSqlBlock* aBlock, std::vector<TzdVariant>& aHigh,
                                    std::vector<TzdVariant>& aLow, std::vector<TzdSqlCondFactor*>& aUsedFactors,
                                    TzdSqlCondTerm* aTerm, const std::vector<TzdSqlIndexSegmentInfo>& aSegments,
                                    int32_t aSegmentCount) {
  // Also the normal end of the recursion when each segment has an equality; the result then names
  // the last segment.
  if (aDepth >= aSegmentCount || size_t(aDepth) >= aSegments.size()) {
    Verbose(aBlock, u"Not enough columns in index key");
    return aDepth - 1;
  }
  // The slots are made before a bound is known, so the vectors can be longer than the returned
  // depth implies. Use the return value, not their size, to tell how many segments count.
  if (aLow.size() <= size_t(aDepth)) aLow.resize(size_t(aDepth) + 1);
  if (aHigh.size() <= size_t(aDepth)) aHigh.resize(size_t(aDepth) + 1);
  const TzdSqlIndexSegmentInfo& segment = aSegments[size_t(aDepth)];
  for (int32_t i = 0; i < aTerm->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(i);
    Verbose(aBlock, u"Considering equality expressions (if any)");
    TRelation relation;
    if (IsUsed(aUsedFactors, factor) || !RelationOf(aContext, factor, aTable, relation)) continue;
    if (relation.Operator != roEQ && relation.Operator != roBeginsWith) continue;
    // A rejected factor is not marked as used, so a deeper segment can still take it: in b = 2 AND
    // a = 1, b is passed over for segment a and found again for segment b.
    if (!EqualityQualifies(aBlock, aTable, factor, relation, segment)) continue;
    aUsedFactors.push_back(factor);
    // The -1 passes unchanged through the outer calls, so it also cancels the equalities found on
    // earlier segments.
    if (relation.Value.IsNull() || relation.Value.IsEmpty()) {
      Verbose(aBlock, u"  NULL value argument");
      return -1;
    }
    aLow[size_t(aDepth)] = relation.Value;
    aHigh[size_t(aDepth)] = relation.Value;
    if (relation.Operator == roBeginsWith) {
      // The index compares a partial key in characters: a surrogate pair is one.
      const std::u16string prefix = relation.Value.AsText();
      aPartialLength = 0;
      // The inner step skips the second half of a pair: "a", one surrogate pair and "b" are four
      // code units but give a length of 3. An unpaired surrogate counts as one.
      for (size_t i = 0; i < prefix.size(); ++i, ++aPartialLength) {
        if (prefix[i] >= 0xD800 && prefix[i] <= 0xDBFF && i + 1 < prefix.size() && prefix[i + 1] >= 0xDC00 &&
            prefix[i + 1] <= 0xDFFF)
          ++i;
      }
      Verbose(aBlock, u"  partial key equal range found");
      // A prefix ends the key, since rows sharing it can differ in this segment and so are not
      // ordered by the next one.
      return aDepth;
    }
    Verbose(aBlock, u"  equal range found");
    // The first fitting equality wins. In a = 1 AND a = 2 the second stays unused and is left to
    // the filter.
    return BuildKeyRange(aContext, aTable, aDepth + 1, aPartialLength, aBlock, aHigh, aLow, aUsedFactors, aTerm,
                         aSegments, aSegmentCount);
  }
  Verbose(aBlock, u"Considering non-equality expressions (if any)");
  for (int32_t i = 0; i < aTerm->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(i);
    TRelation relation;
    if (IsUsed(aUsedFactors, factor) || !RelationOf(aContext, factor, aTable, relation)) continue;
    // Stricter than for equality: an ignore-case segment does not make up for a missing SameCase,
    // and a descending segment would swap the roles of low and high.
    if (!OnSegment(aTable, relation, segment) || !relation.SameCase || !segment.Ascending ||
        !LocaleAgrees(segment) || !relation.HasValue || relation.Value.IsNull() || relation.Value.IsEmpty()) {
      continue;
    }
    // The closure is the opposite direction with the same strictness: b > 5 looks for b < 9 and
    // passes over b <= 9, which the filter still tests.
    TzdSqlRelOp closure = roNone;
    std::u16string found;
    switch (relation.Operator) {
      case roLE: closure = roGE; found = u"  <= sub-range found"; break;
      case roL: closure = roG; found = u"  < sub-range found"; break;
      case roG: closure = roL; found = u"  > sub-range found"; break;
      case roGE: closure = roLE; found = u"  >= sub-range found"; break;
      case roEQ: continue;
      default: Verbose(aBlock, u"  unsupported operator"); continue;
    }
    aUsedFactors.push_back(factor);
    const bool upper = relation.Operator == roLE || relation.Operator == roL;
    (upper ? aHigh : aLow)[size_t(aDepth)] = relation.Value;
    // The result is ignored because a range open at one end is still usable; the other slot then
    // keeps what it had.
    FindRangeClosure(aContext, aTable, aDepth, aBlock, upper ? aLow : aHigh, aUsedFactors, closure, aTerm, aSegments);
    Verbose(aBlock, found);
    return aDepth;
  }
  // Without a bound here deeper segments are not tried, as a key range needs an unbroken run of
  // leading segments.
  return aDepth - 1;
}

// Fills the open end of a range BuildKeyRange has started, writing only the slot at aDepth. That
// caller has already checked the segment's direction and locale, so they are not tested again.
bool TzdSqlSELECT::FindRangeClosure(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, int32_t aDepth,
                                    TzdSqlBlock* aBlock, std::vector<TzdVariant>& aBound,
                                    std::vector<TzdSqlCondFactor*>& aUsedFactors, TzdSqlRelOp aOperator,
                                    TzdSqlCondTerm* aTerm, const std::vector<TzdSqlIndexSegmentInfo>& aSegments) {
  Verbose(aBlock, u"  Looking for closure expression");
  const TzdSqlIndexSegmentInfo& segment = aSegments[size_t(aDepth)];
  for (int32_t i = 0; i < aTerm->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(i);
    TRelation relation;
    if (IsUsed(aUsedFactors, factor) || !RelationOf(aContext, factor, aTable, relation)) continue;
    const bool usable = OnSegment(aTable, relation, segment) && relation.SameCase && relation.HasValue &&
                        !relation.Value.IsNull() && !relation.Value.IsEmpty();
    if (!usable) {
      Verbose(aBlock, u"  key does not match conditions");
      continue;
    }
    if (relation.Operator != aOperator) {
      Verbose(aBlock, u"  not the right operator");
      continue;
    }
    if (aBound.size() <= size_t(aDepth)) aBound.resize(size_t(aDepth) + 1);
    aBound[size_t(aDepth)] = relation.Value;
    aUsedFactors.push_back(factor);
    Verbose(aBlock, u"  Range closed!");
    // The first match closes the range even if a later one is tighter: b > 5 AND b < 9 AND b < 7
    // gives the high bound 9, and the filter removes the rest.
    return true;
  }
  Verbose(aBlock, u"  none found");
  return false;
}
