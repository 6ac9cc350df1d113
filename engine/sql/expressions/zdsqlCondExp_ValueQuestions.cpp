// Value expressions: the questions answered from the parts, Simplify and
// the value lists; see zdsqlCondExp_Values.h. An expression asks its terms,
// a term its factors: a question about a single column holds only for a
// single part, the others hold when any part (or every part) says so.
#include "engine/base/zdllException.h"
#include "engine/base/zdllStrings.h"
#include "engine/sql/expressions/zdsqlCondExp.h"

namespace {

// Answers questions about a value expression by passing them down from expression to term to
// factor and combining the replies, and rewrites redundant parentheses. The helpers stop at the
// first part that settles the answer, and a macro stamps the shared questions out for both levels,
// so that expression and term can't drift apart. Simplify works on the same tree but changes it: a
// true result travels up, and expression and term each drop their cached type and static check on
// the way. The value lists at the end apply such questions to a list of whole expressions.
template <class List, class Fn>
bool AnyPart(const List& aParts, Fn aFn) {
  for (auto& part : aParts)
    if (aFn(part.get())) return true;
  return false;
}

// An empty list gives true here and false in AnyPart. As the loop ends at the first refusal, the
// parts after it are not asked, which matters for a question that also fills an out parameter,
// such as the list of qualified references.
template <class List, class Fn>
bool AllParts(const List& aParts, Fn aFn) {
  for (auto& part : aParts)
    if (!aFn(part.get())) return false;
  return true;
}

}  // namespace

// The questions both levels answer the same way over their parts (Parts:
// TermList or FactorList).
#define ZD_SQL_PART_QUESTIONS(Class, Parts)                                                                        \
  bool Class::IsColumn(std::u16string& aTableName, std::u16string& aColumnName) {                                  \
    return Parts.size() == 1 && Parts[0]->IsColumn(aTableName, aColumnName);                                       \
  }                                                                                                                \
  bool Class::IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName, std::u16string& aColumnName) {   \
    return Parts.size() == 1 && Parts[0]->IsColumn(aDatabaseName, aTableName, aColumnName);                        \
  }                                                                                                                \
  bool Class::IsField(TzdSqlContext* aContext, TzdSqlFieldProxy*& aFieldReferenced) {                              \
    return Parts.size() == 1 && Parts[0]->IsField(aContext, aFieldReferenced);                                     \
  }                                                                                                                \
  bool Class::IsFunction(TzdSqlContext* aContext, TzdSqlFac*& aFuncFac) {                                          \
    aFuncFac = nullptr;                                                                                            \
    return Parts.size() == 1 && Parts[0]->IsFunction(aContext, aFuncFac);                                          \
  }                                                                                                                \
  bool Class::IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,  \
                          bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions) {                      \
    return Parts.size() == 1 && Parts[0]->IsFieldFrom(aContext, aTable, aFieldReferenced, aSameCase,                \
                                                      aUpperLowerAccepted, aRaiseExceptions);                      \
  }                                                                                                                \
  bool Class::IsLiteral() { return Parts.size() == 1 && Parts[0]->IsLiteral(); }                                   \
  bool Class::IsNullLiteral() { return Parts.size() == 1 && Parts[0]->IsNullLiteral(); }                           \
  bool Class::IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr) {                            \
    return Parts.size() == 1 && Parts[0]->IsLocalVariable(aContext, aLocalNameStr);                                \
  }                                                                                                                \
  bool Class::AlterTableRef(const std::u16string& aNewTableName, const std::u16string& aNewColumnName) {           \
    return Parts.size() == 1 && Parts[0]->AlterTableRef(aNewTableName, aNewColumnName);                            \
  }                                                                                                                \
  bool Class::IsUpperExpr(TzdSqlSimpleExpression*& aArgument) {                                                    \
    return Parts.size() == 1 && Parts[0]->IsUpperExpr(aArgument);                                                  \
  }                                                                                                                \
  std::u16string Class::GetTitle(bool aQualified) {                                                                \
    return Parts.size() == 1 ? Parts[0]->GetTitle(aQualified) : u"EXPR";                                          \
  }                                                                                                                \
  bool Class::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {                                      \
    return AnyPart(Parts, [&](auto* p) { return p->DependsOn(aContext, aTable); });                                \
  }                                                                                                                \
  bool Class::HasFieldRef() {                                                                                      \
    return AnyPart(Parts, [&](auto* p) { return p->HasFieldRef(); });                                              \
  }                                                                                                                \
  bool Class::IsNull(TzdSqlContext* aContext) {                                                                    \
    return AnyPart(Parts, [&](auto* p) { return p->IsNull(aContext); });                                           \
  }                                                                                                                \
  bool Class::IsColumnRefExpr() {                                                                                  \
    return AnyPart(Parts, [&](auto* p) { return p->IsColumnRefExpr(); });                                          \
  }                                                                                                                \
  bool Class::RefersTo(const std::u16string& aTableName) {                                                        \
    return AnyPart(Parts, [&](auto* p) { return p->RefersTo(aTableName); });                                       \
  }                                                                                                                \
  bool Class::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {                    \
    return AnyPart(Parts, [&](auto* p) { return p->RefersTo2(aTableName, aColumnName); });                         \
  }                                                                                                                \
  bool Class::RefersToContextVars(TzdSqlContext* aContext) {                                                       \
    return AnyPart(Parts, [&](auto* p) { return p->RefersToContextVars(aContext); });                              \
  }                                                                                                                \
  bool Class::IsCorrelatedSubquery(TzdSqlContext* aContext) {                                                      \
    return AnyPart(Parts, [&](auto* p) { return p->IsCorrelatedSubquery(aContext); });                             \
  }                                                                                                                \
  bool Class::ContainsOuterReference(TzdSqlContext* aContext) {                                                    \
    return AnyPart(Parts, [&](auto* p) { return p->ContainsOuterReference(aContext); });                           \
  }                                                                                                                \
  bool Class::IsIndependent() {                                                                                    \
    return AllParts(Parts, [&](auto* p) { return p->IsIndependent(); });                                           \
  }                                                                                                                \
  bool Class::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {                                          \
    return AllParts(Parts, [&](auto* p) { return p->IsDeterministic(aContext, aWithinRow); });                     \
  }                                                                                                                \
  bool Class::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {        \
    return AllParts(Parts, [&](auto* p) { return p->AllColumnReferencesQualified(aAliasName, aQualRefList); });    \
  }                                                                                                                \
  void Class::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {                                     \
    for (auto& part : Parts) part->MatchType(aContext, aExpectedType);                                             \
  }

// The expression level asks terms and the term level asks factors, so a single-part question needs
// one part on both levels. With a + b the expression has two terms: IsColumn is false and the
// title is EXPR, while RefersTo is true as soon as either term says so. With a * b there is one
// term, but it has two factors, so the same answers come from one level lower. A new question
// added to the macro must be one that both terms and factors can answer.
ZD_SQL_PART_QUESTIONS(TzdSqlSimpleExpression, TermList)
ZD_SQL_PART_QUESTIONS(TzdSqlTerm, FactorList)

bool TzdSqlSimpleExpression::IsAggregateExpression(bool aStrict) {
  // One aggregating term is enough here, whereas IsAggregate demands it of all terms. If only the
  // first term of SUM(x) + 1 counts as an aggregate, this returns true and IsAggregate returns
  // false.
  return AnyPart(TermList, [&](TzdSqlTerm* t) { return t->IsAggregateExpression(aStrict); });
}

// The question changes its name at this level: factors are asked IsAggregate, not
// IsAggregateExpression. Unlike TzdSqlTerm::IsAggregate it also accepts an aggregate that is
// multiplied or divided by something else.
bool TzdSqlTerm::IsAggregateExpression(bool aStrict) {
  return AnyPart(FactorList, [&](TzdSqlFac* f) { return f->IsAggregate(aStrict); });
}

// Works from the types of the terms, not from the type of the whole expression, so the rules that
// GetType applies between terms are not checked. Asking a term for its type can still raise a
// mismatch between its own factors.
bool TzdSqlSimpleExpression::IsBLOBExpression(TzdSqlContext* aContext) {
  return AnyPart(TermList, [&](TzdSqlTerm* t) { return zdIsBlobType(t->GetType(aContext)); });
}

// Makes at most one change per call, because AnyPart stops at the first term that reports one. To
// simplify fully, a caller repeats the call until it returns false.
bool TzdSqlSimpleExpression::Simplify() {
  if (!AnyPart(TermList, [](TzdSqlTerm* t) { return t->Simplify(); })) return false;
  // The changed term has reset its own caches, but this expression holds a type and a constant of
  // its own that were derived from the old tree.
  TypeKnown = false;
  ResetStaticCheck();
  return true;
}

bool TzdSqlTerm::Simplify() {
  for (size_t i = 0; i < FactorList.size(); ++i) {
    // Unwrapping is tried before the factor simplifies itself, so a removable pair of parentheses
    // disappears without its contents being visited first. If a factor moves up, the method
    // returns at once, and the new factor at this index gets its turn in the next call.
    if (UnwrapParenthesis(i) || FactorList[i]->Simplify()) {
      TypeKnown = false;
      ResetStaticCheck();
      return true;
    }
  }
  return false;
}

// (a) becomes a, -(a) becomes -a, -(-a) becomes a.
bool TzdSqlTerm::UnwrapParenthesis(size_t aIndex) {
  // Only a factor that wraps a condition can be a parenthesis; for other factors cond stays null
  // and the method ends at the next test.
  auto* cond = zdSqlExactCast<TzdSqlFacCond>(FactorList[aIndex].get());
  TzdSqlCondExp* exp = cond != nullptr ? cond->GetCondExp() : nullptr;
  // A condition with several terms or factors is a real logical expression and has to keep its
  // parentheses.
  if (exp == nullptr || exp->GetCondTermCount() != 1 || exp->GetCondTerm(0)->GetCondFactorCount() != 1) return false;
  TzdSqlCondFactor* factor = exp->GetCondTerm(0)->GetCondFactor(0);
  auto* simple = zdSqlExactCast<TzdSqlCPSimple>(factor->GetCondPrimary());
  // NOT and a comparison both turn the value into a truth value, so the content is a bare value
  // only when neither is present.
  if (factor->GetUnaryNot() || simple == nullptr || simple->GetRelOp() != roNone) return false;
  TzdSqlSimpleExpression* value = simple->GetSimpleExp1();
  // More than one term or factor inside means that the parentheses may decide the result. 12 / (2
  // * 3) is 2, but without them it would be worked out from left to right as 12 / 2 * 3, which is
  // 18.
  if (value == nullptr || value->GetTermCount() != 1 || value->GetTerm(0)->GetFactorCount() != 1) return false;
  // The inner factor moves up rather than being copied: no node between
  // it and this term is a root or a SELECT, so its owner and its SELECT
  // stay the same; the wrapping nodes, emptied, are freed.
  TzdSqlTerm* innerTerm = value->GetTerm(0);
  // The factor must be released before the wrapper is destroyed below, since the wrapper owns the
  // whole chain down to it. The release leaves a null entry in the inner list, which the clear
  // then removes.
  auto* replacement = innerTerm->FactorList.front().release();
  innerTerm->FactorList.clear();
  const bool innerMinus = replacement->GetUnaryMinus();
  replacement->SetParent(this);
  // The operator in front of the parenthesis belongs to the wrapper, so it has to be carried over.
  // In x / (a) the wrapper holds the division, and a must take it to remain a divisor.
  replacement->SetMulOp(cond->GetMulOp());
  replacement->SetMulOpTok(cond->GetMulOpTok());
  // Two minus signs cancel and a single one survives from either side. For -(-a) both flags are
  // true and the result is false; for (-a) only the inner one is true and the minus is kept.
  replacement->SetUnaryMinus(cond->GetUnaryMinus() != innerMinus);
  // This frees the wrapper and everything left below it, so cond, value and innerTerm must not be
  // used from here on. What is still needed from cond has been copied by now.
  FactorList[aIndex].reset(replacement);
  return true;
}

// ---------------------------------------------------------------------------
// TzdSqlSimpleExpressionList

TzdSqlSimpleExpression* TzdSqlSimpleExpressionList::GetExpression(int32_t aIndex) const {
  auto* expr = dynamic_cast<TzdSqlSimpleExpression*>(GetItem(aIndex));
  // The list stores general nodes, and the methods below call the result without checking it. An
  // item of another class is therefore stopped here.
  zdAssert(expr != nullptr, u"zdsqlCondExp_Values");
  return expr;
}

// Looks for the value by evaluating the items in order, and stops at the first match, so later
// items are not evaluated. An empty list gives false.
bool TzdSqlSimpleExpressionList::ContainsValue(TzdSqlContext* aContext, const TzdVariant& aValue, bool aPadSpace) {
  TzdVariant item;
  for (int32_t i = 0; i < GetCount(); ++i) {
    GetExpression(i)->GetValue(aContext, item);
    // A null item never matches. It doesn't show in the result either: a list with nulls and no
    // match returns plain false, and a caller that needs SQL's unknown has to find the nulls
    // itself.
    if (item.IsNull()) continue;
    if (aPadSpace) {
      // Everything up to U+0020 counts as padding on either side.
      std::u16string text = zdSqlValueToText(item);
      // The range from first to last is half open. " ab " gives first 1 and last 3, so two
      // characters are kept. In a text of blanks only, first runs up to last, the second loop
      // doesn't start, and the result is an empty text.
      size_t first = 0, last = text.size();
      while (first < last && text[first] <= u' ') ++first;
      while (last > first && text[last - 1] <= u' ') --last;
      // With aPadSpace the item is compared as text whatever its type was. Only the item is
      // trimmed; aValue takes part as it was passed.
      item = zdSqlWideValue(text.substr(first, last - first));
    }
    if (zdSqlValueEquals(item, aValue)) return true;
  }
  return false;
}

void TzdSqlSimpleExpressionList::Unbind() {
  for (int32_t i = 0; i < GetCount(); ++i) GetExpression(i)->Unbind();
}

bool TzdSqlSimpleExpressionList::Simplify() {
  bool changed = false;
  // The call stands before the || so that it is made for each item. The other way round, the first
  // change would keep the remaining items from being simplified.
  for (int32_t i = 0; i < GetCount(); ++i) changed = GetExpression(i)->Simplify() || changed;
  return changed;
}

// An item passes if it is a lone parameter or has a static value. A parameter inside a larger
// item, as in a parameter plus 1, doesn't satisfy IsParameter, so such an item depends on
// HasStaticValue. An empty list passes.
bool TzdSqlSimpleExpressionList::HasJustStaticsAndParms(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdSqlSimpleExpression* expr = GetExpression(i);
    if (!expr->IsParameter() && !expr->HasStaticValue(aContext)) return false;
  }
  return true;
}

// Stricter than HasJustStaticsAndParms: there is no exception for parameters. An empty list counts
// as static.
bool TzdSqlSimpleExpressionList::HasStaticValue(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetExpression(i)->HasStaticValue(aContext)) return false;
  return true;
}
