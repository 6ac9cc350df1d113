// The BETWEEN, IN and IS predicates; see zdsqlCondExp_Predicates.h.
#include <typeinfo>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

namespace {

// Evaluates x [NOT] BETWEEN lo AND hi and x [NOT] IN (...), where the IN side is a separate clause
// object, a value list or a subquery behind the base TzdSqlIn. TzdSqlCPIn evaluates x, answers
// NULL for a NULL and otherwise passes the value to the clause's AsBoolean, which applies the NOT.
// TypeCheck fills the locales and pad flags the comparisons need; GetValue runs it on demand, and
// Unbind discards its results. Both predicates fold to a constant when their parts are static.
// Clone goes through Assign, which deep-copies the children.
template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// Clone returns the base pointer type, so ownership is released and wrapped again as T. The cast
// holds because a clone has the class of its source. A null node gives an empty owner, which lets
// Assign copy an unfilled predicate.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return TzdSqlOwned<T>();
  TzdSqlNodePtr copy = aNode->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

// The text of a padded value without the characters up to U+0020 at both
// ends, as a wide string.
TzdVariant Trimmed(const TzdVariant& aValue) {
  std::u16string text = zdSqlValueToText(aValue);
  // For two blanks, "ab" and one blank the size is 5; begin moves to 2 and end to 4, so substr(2,
  // 2) gives "ab". If the text is all blanks, begin reaches end, the second loop does not run and
  // the result is empty.
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return zdSqlWideValue(text.substr(begin, end - begin));
}

// Passes null through, so that TzdSqlInSub::Unbind works on a clause whose subquery is not set.
TzdSqlRootNode* RootOf(TzdSqlNode* aNode) { return aNode != nullptr ? aNode->AsRootNode() : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// BETWEEN

TzdSqlCPBetween::TzdSqlCPBetween(TzdSqlNode* aParent) : TzdSqlCP(aParent) {}
TzdSqlCPBetween::~TzdSqlCPBetween() = default;

void TzdSqlCPBetween::TypeCheck(TzdSqlContext* aContext) {
  // NULL BETWEEN lo AND hi is NULL whatever the bounds: nothing to match.
  if (zdSqlOperandIsNullLiteral(FSimpleExp.get())) {
    // The locales and pad flags stay unset on this path. GetValue returns NULL for such an operand
    // before it would read them.
    TypeChecked = true;
    return;
  }
  // The tested expression sets the type, and both bounds are matched to it, not to each other.
  TzdFieldType type = FSimpleExp->GetType(aContext);
  // A NULL bound makes the answer NULL; it has no type to match.
  if (!zdSqlOperandIsNullLiteral(FSimpleLow.get())) zdSqlOperandMatchType(FSimpleLow.get(), aContext, type);
  if (!zdSqlOperandIsNullLiteral(FSimpleHigh.get())) zdSqlOperandMatchType(FSimpleHigh.get(), aContext, type);
  // In force until the function returns, so it covers the locale and pad flag queries below, where
  // a bound may be a NULL literal.
  TzdSqlAllowNullScope allowNull(aContext);
  // The locales and pad flags of the two comparisons the split form makes.
  FLocale = FSimpleExp->GetLocaleDesc(aContext);
  FLocaleLow = FSimpleLow->GetLocaleDesc(aContext);
  FLocaleHigh = FSimpleHigh->GetLocaleDesc(aContext);
  // Each bound is checked against the tested expression only, as the two bounds are never compared
  // with one another.
  if (!zdSqlLocalesCompatible(FLocale, FLocaleLow) || !zdSqlLocalesCompatible(FLocale, FLocaleHigh))
    throw EzdInternalSQLException(u"Incompatible locales");
  // The tested expression gets a separate pad flag for each comparison, because the flags are
  // worked out per pair of operands.
  zdSqlOperandPadFlags(FSimpleExp.get(), FSimpleLow.get(), aContext, FPadXLow, FPadLow);
  zdSqlOperandPadFlags(FSimpleExp.get(), FSimpleHigh.get(), aContext, FPadXHigh, FPadHigh);
  TypeChecked = true;
}

// x [NOT] BETWEEN lo AND hi is (x >= lo AND x <= hi) through the value
// comparison, so that it agrees with the split form; any NULL gives NULL.
void TzdSqlCPBetween::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  if (!TypeChecked) TypeCheck(aContext);
  TzdVariant x, low, high;
  FSimpleExp->GetValue(aContext, x);
  // Evaluation stops at the first NULL, so the later operands are not computed once the answer is
  // settled. The test below short-circuits in the same order and does not depend on the state of a
  // variant that was left unfilled.
  if (!x.IsNull()) FSimpleLow->GetValue(aContext, low);
  if (!x.IsNull() && !low.IsNull()) FSimpleHigh->GetValue(aContext, high);
  if (x.IsNull() || low.IsNull() || high.IsNull()) {
    aResult = TzdVariant::Null();
    return;
  }
  // Both bounds are inclusive. 5 BETWEEN 1 AND 3 passes 5 >= 1 and fails 5 <= 3, so inside is
  // false and the NOT form gives True. The bounds are not swapped: 2 BETWEEN 3 AND 1 fails at 2 >=
  // 3 and is False.
  bool inside = zdSqlEvalRelOp(roGE, x, low, FLocale, FLocaleLow, FPadXLow, FPadLow, true) &&
                zdSqlEvalRelOp(roLE, x, high, FLocale, FLocaleHigh, FPadXHigh, FPadHigh, true);
  aResult = TzdVariant::Boolean(inside != FNegated);
}

void TzdSqlCPBetween::CheckIfStatic(TzdSqlContext* aContext) {
  // Set before GetValue is called below, because GetValue asks HasStaticValue first and must find
  // no constant yet, so that it computes one.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FSimpleExp->HasStaticValue(aContext) || !FSimpleLow->HasStaticValue(aContext) ||
      !FSimpleHigh->HasStaticValue(aContext))
    return;
  // A NULL outcome stays NULL (Unknown), never False.
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  // Raised only after ConstantValue is filled, so an exception during evaluation leaves the
  // predicate without a constant.
  FHasStaticValue = true;
}

bool TzdSqlCPBetween::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlOperandDependsOn(FSimpleExp.get(), aContext, aTable) ||
         zdSqlOperandDependsOn(FSimpleLow.get(), aContext, aTable) ||
         zdSqlOperandDependsOn(FSimpleHigh.get(), aContext, aTable);
}

bool TzdSqlCPBetween::RefersTo(const std::u16string& aTableName) {
  // The predicate itself is passed, not one operand, so a single call stands for all three.
  // RefersTo2, RefersToContextVars and IsCorrelatedSubquery do the same.
  return zdSqlOperandRefersTo(this, aTableName, nullptr);
}

bool TzdSqlCPBetween::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return zdSqlOperandRefersTo(this, aTableName, &aColumnName);
}

bool TzdSqlCPBetween::RefersToContextVars(TzdSqlContext* aContext) {
  return zdSqlOperandRefersToContextVars(this, aContext);
}

bool TzdSqlCPBetween::IsCorrelatedSubquery(TzdSqlContext* aContext) { return zdSqlOperandIsCorrelated(this, aContext); }

bool TzdSqlCPBetween::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return zdSqlOperandIsDeterministic(FSimpleExp.get(), aContext, aWithinRow) &&
         zdSqlOperandIsDeterministic(FSimpleLow.get(), aContext, aWithinRow) &&
         zdSqlOperandIsDeterministic(FSimpleHigh.get(), aContext, aWithinRow);
}

// One change: the tested expression, else the lower bound, else the upper.
bool TzdSqlCPBetween::Simplify() {
  // The || stops at the first operand that reports a change, so one call may leave the others
  // untouched. A caller that wants all of them simplified has to repeat the call until it answers
  // False.
  return FSimpleExp->Simplify() || FSimpleLow->Simplify() || FSimpleHigh->Simplify();
}

void TzdSqlCPBetween::Validate(TzdSqlContext* aContext) {
  FSimpleExp->Validate(aContext);
  FSimpleLow->Validate(aContext);
  FSimpleHigh->Validate(aContext);
}

void TzdSqlCPBetween::Unbind() {
  // Operands may be missing: Clone runs Assign on a new node, and Assign calls Unbind before it
  // copies anything.
  for (TzdSqlSimpleExpression* e : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()})
    if (e != nullptr) e->Unbind();
  TypeChecked = false;
  // These were worked out for the old binding. With TypeChecked off, GetValue fills them again
  // before it compares.
  FLocale = FLocaleLow = FLocaleHigh = nullptr;
  FPadXLow = FPadLow = FPadXHigh = FPadHigh = false;
}

// Drops the operands only; the type check results are left to Unbind.
void TzdSqlCPBetween::Clear() {
  FSimpleExp.reset();
  FSimpleLow.reset();
  FSimpleHigh.reset();
}

// The type check results are not copied, so the node checks its new operands itself.
// ResetStaticCheck discards a constant folded from the old ones.
void TzdSqlCPBetween::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPBetween*>(aSource);
  Unbind();
  FNegated = source->FNegated;
  FSimpleExp = CloneOf(source->FSimpleExp.get(), this);
  FSimpleLow = CloneOf(source->FSimpleLow.get(), this);
  FSimpleHigh = CloneOf(source->FSimpleHigh.get(), this);
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlCPBetween::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPBetween> copy(zdCreate<TzdSqlCPBetween>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPBetween::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCPBetween>(this, aNode);
  return other != nullptr && other->FNegated == FNegated && NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) &&
         NodesIdentical(FSimpleLow.get(), other->FSimpleLow.get()) &&
         NodesIdentical(FSimpleHigh.get(), other->FSimpleHigh.get());
}

std::u16string TzdSqlCPBetween::ToString() {
  return FSimpleExp->ToString() + (FNegated ? u" NOT" : u"") + u" BETWEEN " + FSimpleLow->ToString() + u" AND " +
         FSimpleHigh->ToString();
}

// The predicate is reported before its operands, and these follow in written order: tested
// expression, lower bound, upper bound.
void TzdSqlCPBetween::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  FSimpleLow->Traverse(aCallback, aUserData, aIncludeNested);
  FSimpleHigh->Traverse(aCallback, aUserData, aIncludeNested);
}

// The order is fixed by SaveToStream: the NOT flag, the tested expression, the lower bound, the
// upper bound. All three nodes have the same type, so swapped reads would load without a type
// error and change the meaning.
void TzdSqlCPBetween::LoadFromStream(TzdSqlPSMReader& aStream) {
  Unbind();
  FNegated = aStream.ReadBool();
  FSimpleExp = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FSimpleLow = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FSimpleHigh = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}

void TzdSqlCPBetween::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FNegated);
  aStream.WriteNode(FSimpleExp.get());
  aStream.WriteNode(FSimpleLow.get());
  aStream.WriteNode(FSimpleHigh.get());
}

// ---------------------------------------------------------------------------
// The IN clause base: every kind answers for itself.

bool TzdSqlIn::IsRelationTo(TzdSqlContext*, TzdSqlRelOp&, TzdSqlNode*&, bool&) { RaiseAbstract(); }
// These bodies return no value, so RaiseAbstract must not return to them. A clause kind that lacks
// an override fails when the question is asked, not when it is built.
void TzdSqlIn::MatchType(TzdSqlContext*, TzdFieldType) { RaiseAbstract(); }
bool TzdSqlIn::AllColumnReferencesQualified(const std::u16string&, TzdStringList&) { RaiseAbstract(); }
TzdFieldType TzdSqlIn::GetElementType(TzdSqlContext*) { RaiseAbstract(); }
bool TzdSqlIn::AsBoolean(TzdSqlContext*, const TzdVariant&, bool, TzdLocaleDescriptor*) { RaiseAbstract(); }
bool TzdSqlIn::DependsOn(TzdSqlContext*, TzdSqlTableProxy*) { RaiseAbstract(); }
bool TzdSqlIn::IsCorrelatedSubquery(TzdSqlContext*) { RaiseAbstract(); }
bool TzdSqlIn::IsValidFilterStatement() { RaiseAbstract(); }
bool TzdSqlIn::RefersTo(const std::u16string&) { RaiseAbstract(); }
bool TzdSqlIn::RefersTo2(const std::u16string&, const std::u16string&) { RaiseAbstract(); }
bool TzdSqlIn::RefersToContextVars(TzdSqlContext*) { RaiseAbstract(); }
bool TzdSqlIn::RequiresTableScan() { RaiseAbstract(); }
bool TzdSqlIn::Simplify() { RaiseAbstract(); }

// ---------------------------------------------------------------------------
// IN with a value list

TzdSqlInSimple::TzdSqlInSimple(TzdSqlNode* aParent) : TzdSqlIn(aParent) {}
TzdSqlInSimple::~TzdSqlInSimple() = default;

namespace {

// The list hands out base nodes; the cast relies on each item being a simple expression.
TzdSqlSimpleExpression* Item(TzdSqlSimpleExpressionList* aList, int32_t aIndex) {
  return static_cast<TzdSqlSimpleExpression*>(aList->GetItem(aIndex));
}

}  // namespace

bool TzdSqlInSimple::IsRelationTo(TzdSqlContext*, TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression,
                                  bool& aIsNullTest) {
  // The outputs get definite values before the negation test, so a caller that receives False sees
  // a null argument and not an old pointer.
  aArgExpression = nullptr;
  aOperator = roInList;
  aIsNullTest = false;
  // NOT IN names the values to leave out, which a lookup by the listed values cannot serve.
  if (FNegated) return false;
  // A borrowed pointer: the clause still owns the list, and Assign or LoadFromStream replaces it.
  aArgExpression = FSimpleExp.get();
  return true;
}

void TzdSqlInSimple::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i) zdSqlOperandMatchType(Item(FSimpleExp.get(), i), aContext, aExpectedType);
}

bool TzdSqlInSimple::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return zdSqlOperandAllQualified(FSimpleExp.get(), aAliasName, aQualRefList);
}

// The first item stands for the whole list, so the list must hold at least one item.
TzdFieldType TzdSqlInSimple::GetElementType(TzdSqlContext* aContext) {
  return Item(FSimpleExp.get(), 0)->GetType(aContext);
}

// The list is walked in order for every row; NULL items are skipped, so a
// non-NULL value is never Unknown: 2 NOT IN (1, NULL) is True.
bool TzdSqlInSimple::AsBoolean(TzdSqlContext* aContext, const TzdVariant& aTestValue, bool aPadSpace,
                               TzdLocaleDescriptor* aLocale) {
  TzdVariant value;
  bool found = false;
  // The loop ends at the first match, so later items are not evaluated. For 2 IN (1, NULL, 2) the
  // first item differs, the second is skipped and the third sets found, giving True; under NOT the
  // same walk gives true != true, hence False.
  for (int32_t i = 0; i < FSimpleExp->GetCount() && !found; ++i) {
    TzdSqlSimpleExpression* item = Item(FSimpleExp.get(), i);
    item->GetValue(aContext, value);
    if (value.IsNull()) continue;
    // aTestValue arrives already trimmed from TzdSqlCPIn::GetValue under the same flag. Both sides
    // have to be trimmed, as the comparison below runs with its own pad flags off.
    if (aPadSpace) value = Trimmed(value);
    found = zdSqlEvalRelOp(roEQ, aTestValue, value, aLocale, item->GetLocaleDesc(aContext), false, false, true);
  }
  return found != FNegated;
}

// Only the flag is set and no value is stored, because the answer still depends on the tested
// value. TzdSqlCPIn::CheckIfStatic folds the whole predicate when that value is static as well.
void TzdSqlInSimple::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i)
    if (!Item(FSimpleExp.get(), i)->HasStaticValue(aContext)) return;
  FHasStaticValue = true;
}

bool TzdSqlInSimple::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlOperandDependsOn(FSimpleExp.get(), aContext, aTable);
}
bool TzdSqlInSimple::RefersTo(const std::u16string& aTableName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, nullptr);
}
bool TzdSqlInSimple::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, &aColumnName);
}
bool TzdSqlInSimple::RefersToContextVars(TzdSqlContext* aContext) {
  return zdSqlOperandRefersToContextVars(FSimpleExp.get(), aContext);
}
bool TzdSqlInSimple::Simplify() { return FSimpleExp->Simplify(); }

// Needs the list in place. Assign, which Clone runs on a clause that is still empty, does not call
// this.
void TzdSqlInSimple::Unbind() {
  for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i) Item(FSimpleExp.get(), i)->Unbind();
}

// One item that is not deterministic settles the answer. TzdSqlCPIn::IsConstantFilterOn relies on
// this before it treats the list as constant.
bool TzdSqlInSimple::IsDeterministic(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < FSimpleExp->GetCount(); ++i)
    if (!zdSqlOperandIsDeterministic(Item(FSimpleExp.get(), i), aContext, true)) return false;
  return true;
}

void TzdSqlInSimple::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlInSimple*>(aSource);
  FNegated = source->FNegated;
  FSimpleExp = CloneOf(source->FSimpleExp.get(), this);
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlInSimple::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlInSimple> copy(zdCreate<TzdSqlInSimple>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlInSimple::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlInSimple>(this, aNode);
  return other != nullptr && other->FNegated == FNegated && NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get());
}

std::u16string TzdSqlInSimple::ToString() {
  return std::u16string(FNegated ? u" NOT" : u"") + u" IN (" + FSimpleExp->ToString() + u")";
}

void TzdSqlInSimple::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlInSimple::LoadFromStream(TzdSqlPSMReader& aStream) {
  FNegated = aStream.ReadBool();
  FSimpleExp = aStream.ReadNodeAs<TzdSqlSimpleExpressionList>(this);
}

void TzdSqlInSimple::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FNegated);
  aStream.WriteNode(FSimpleExp.get());
}

// ---------------------------------------------------------------------------
// IN with a subquery

TzdSqlInSub::TzdSqlInSub(TzdSqlNode* aParent) : TzdSqlIn(aParent) {}
TzdSqlInSub::~TzdSqlInSub() = default;

bool TzdSqlInSub::IsRelationTo(TzdSqlContext* aContext, TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression,
                               bool& aIsNullTest) {
  aArgExpression = nullptr;
  aOperator = roInList;
  aIsNullTest = false;
  IzdSqlSubQuery* query = zdSqlSubQueryOf(FSubQuery.get());
  TzdSqlRootNode* root = RootOf(FSubQuery.get());
  // The binding made here serves the column count and the dependence test; both are read while the
  // guard is alive.
  TzdSqlUnbindGuard unbind(root);
  root->Bind(true, aContext);
  // Checked before the negation is looked at, so NOT IN with a subquery of several columns raises
  // as well and does not simply answer False.
  if (query->GetResultColumnCount(aContext) != 1)
    throw EzdInternalSQLException(u"Error in IN clause: Single-column query expected");
  // A dependent subquery has no single set of values that holds for all outer rows, so it cannot
  // be offered as a list to look up.
  if (FNegated || query->IsDependent()) return false;
  aArgExpression = FSubQuery.get();
  return true;
}

void TzdSqlInSub::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  zdSqlSubQueryOf(FSubQuery.get())->MatchType(aContext, aExpectedType, true);
}

bool TzdSqlInSub::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return zdSqlSubQueryOf(FSubQuery.get())->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

TzdFieldType TzdSqlInSub::GetElementType(TzdSqlContext* aContext) {
  return zdSqlSubQueryOf(FSubQuery.get())->GetResultFieldType(aContext);
}

bool TzdSqlInSub::AsBoolean(TzdSqlContext* aContext, const TzdVariant& aTestValue, bool aPadSpace,
                            TzdLocaleDescriptor*) {
  // Answers True without running the subquery and without regard to FNegated.
  if (FAlwaysTrue) return true;
  // The != applies the NOT: a value that is found gives true != true, so False, under NOT IN.
  return zdSqlSubQueryOf(FSubQuery.get())->CheckForValue(aContext, aTestValue, aPadSpace) != FNegated;
}

bool TzdSqlInSub::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlSubQueryOf(FSubQuery.get())->DependsOn(aContext, aTable);
}

bool TzdSqlInSub::IsCorrelatedSubquery(TzdSqlContext*) { return zdSqlSubQueryOf(FSubQuery.get())->IsDependent(); }

// The subquery may serve a record filter when it binds on its own, is not
// correlated and its WHERE may serve one too. Only engine exceptions mean
// "cannot"; anything else passes through.
bool TzdSqlInSub::IsValidFilterStatement() {
  IzdSqlSubQuery* query = zdSqlSubQueryOf(FSubQuery.get());
  TzdSqlRootNode* root = RootOf(FSubQuery.get());
  TzdSqlUnbindGuard unbind(root);
  try {
    // Created on the first call and kept in the clause, so later calls reuse the same context.
    if (!fContext) fContext.reset(zdCreate<TzdSqlContext>(root->GetDatabase(), zdNow(), nullptr));
    root->Bind(true, fContext.get());
    // Asking for the type makes a mistyped WHERE fail inside the try, where it becomes a False
    // answer instead of an exception for the caller.
    if (TzdSqlCondExp* where = query->GetWhere()) where->GetType(fContext.get());
  } catch (const EzdBaseException&) {
    return false;
  }
  TzdSqlCondExp* where = query->GetWhere();
  // Runs outside the try, so an exception raised by the nested check reaches the caller. A
  // subquery without a WHERE has nothing further to satisfy.
  return !query->IsDependent() && (where == nullptr || where->IsValidFilterStatement());
}

bool TzdSqlInSub::RefersTo(const std::u16string& aTableName) { return RootOf(FSubQuery.get())->RefersTo(aTableName); }
bool TzdSqlInSub::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return RootOf(FSubQuery.get())->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlInSub::RefersToContextVars(TzdSqlContext* aContext) {
  return RootOf(FSubQuery.get())->RefersToContextVars(aContext);
}
bool TzdSqlInSub::Simplify() { return RootOf(FSubQuery.get())->Simplify(); }

void TzdSqlInSub::Unbind() {
  if (TzdSqlRootNode* root = RootOf(FSubQuery.get())) root->Unbind();
}

void TzdSqlInSub::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlInSub*>(aSource);
  FNegated = source->FNegated;
  FAlwaysTrue = source->FAlwaysTrue;
  FSubQuery = CloneOf(source->FSubQuery.get(), this);
}

TzdSqlNodePtr TzdSqlInSub::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlInSub> copy(zdCreate<TzdSqlInSub>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlInSub::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlInSub>(this, aNode);
  return other != nullptr && other->FNegated == FNegated && NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

std::u16string TzdSqlInSub::ToString() {
  return std::u16string(FNegated ? u" NOT" : u"") + u" IN (" + FSubQuery->ToString() + u")";
}

void TzdSqlInSub::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlInSub::LoadFromStream(TzdSqlPSMReader& aStream) {
  FNegated = aStream.ReadBool();
  FSubQuery = aStream.ReadNode(this);
}

void TzdSqlInSub::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FNegated);
  aStream.WriteNode(FSubQuery.get());
}

// ---------------------------------------------------------------------------
// The IN predicate

TzdSqlCPIn::TzdSqlCPIn(TzdSqlNode* aParent) : TzdSqlCP(aParent) {}
TzdSqlCPIn::~TzdSqlCPIn() = default;

// A predicate without a clause counts as independent. Otherwise the clause decides; the tested
// expression plays no part.
bool TzdSqlCPIn::IsIndependent(TzdSqlContext* aContext) {
  return !FInClause || FInClause->HasStaticValue(aContext);
}

// The clause's element type is the left-hand type of the operand rule.
void TzdSqlCPIn::TypeCheck(TzdSqlContext* aContext) {
  // NULL IN (...) is NULL whatever the list holds.
  if (zdSqlOperandIsNullLiteral(FSimpleExp.get())) {
    // FLocale and FPad stay as they were, which is harmless because GetValue returns on the NULL
    // before it uses them.
    TypeChecked = true;
    return;
  }
  // The position serves the message text only; an expression without one passes an empty string.
  PTokenRecord location = FSimpleExp->GetLocation();
  zdSqlCheckComparable(this, aContext, FInClause->GetElementType(aContext), FSimpleExp->GetType(aContext),
                       location != nullptr ? TokenPosStr(location) : std::u16string());
  FLocale = FSimpleExp->GetLocaleDesc(aContext);
  // Any non-zero answer switches on trimming, both of the tested value in GetValue and of the
  // candidates, through the flag handed to AsBoolean.
  FPad = FSimpleExp->GetDecimals(aContext) != 0;
  TypeChecked = true;
}

void TzdSqlCPIn::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  if (!TypeChecked) TypeCheck(aContext);
  // aResult holds the tested value first and the answer later. A NULL is thus already the right
  // result when the function returns early, and the clause is not consulted.
  FSimpleExp->GetValue(aContext, aResult);
  if (aResult.IsNull()) return;
  if (FPad) aResult = Trimmed(aResult);
  // AsBoolean reads aResult by reference; the assignment happens only after it has returned, so
  // the tested value is intact during the search.
  aResult = TzdVariant::Boolean(FInClause->AsBoolean(aContext, aResult, FPad, FLocale));
}

// Needs the tested expression and the clause to be static. The flags come first because GetValue
// asks HasStaticValue before it computes anything.
void TzdSqlCPIn::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FSimpleExp->HasStaticValue(aContext) || !FInClause->HasStaticValue(aContext)) return;
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

bool TzdSqlCPIn::IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                              TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase,
                              bool& aIsNullTest, bool) {
  if (!zdSqlOperandIsFieldFrom(FSimpleExp.get(), aContext, aTable, aFieldReferenced, aSameCase)) return false;
  bool related = FInClause->IsRelationTo(aContext, aOperator, aArgExpression, aIsNullTest);
  // Reached even when the clause declined the relation, so the operands are type checked for any
  // field of this table, NOT IN included.
  if (!TypeChecked) TypeCheck(aContext);
  return related;
}

// Accepts a value list without NOT whose tested expression is a column written with this table's
// name. It compares names only, so no context or binding is passed in.
bool TzdSqlCPIn::IsRelationOnlyTo(const std::u16string& aTableName) {
  std::u16string table, column;
  return dynamic_cast<TzdSqlInSimple*>(FInClause.get()) != nullptr && !FInClause->GetNegated() &&
         zdSqlOperandIsColumn(FSimpleExp.get(), table, column) && zdSqlSameIdentifier(table, aTableName);
}

// A subquery fails the cast and is refused. For a list, the items must be static and
// deterministic, and the tested expression must be a field of the table. The null test on the cast
// comes first because the last condition dereferences it.
bool TzdSqlCPIn::IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) {
  TzdSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  auto* list = dynamic_cast<TzdSqlInSimple*>(FInClause.get());
  return list != nullptr && zdSqlOperandIsFieldFrom(FSimpleExp.get(), aContext, aTable1, field, sameCase) &&
         IsIndependent(aContext) && list->IsDeterministic(aContext);
}

bool TzdSqlCPIn::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlOperandDependsOn(FSimpleExp.get(), aContext, aTable) || FInClause->DependsOn(aContext, aTable);
}
bool TzdSqlCPIn::RefersTo(const std::u16string& aTableName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, nullptr) || FInClause->RefersTo(aTableName);
}
bool TzdSqlCPIn::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, &aColumnName) ||
         FInClause->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlCPIn::RefersToContextVars(TzdSqlContext* aContext) {
  return zdSqlOperandRefersToContextVars(FSimpleExp.get(), aContext) || FInClause->RefersToContextVars(aContext);
}
bool TzdSqlCPIn::RequiresTableScan() { return FInClause->RequiresTableScan(); }
bool TzdSqlCPIn::IsCorrelatedSubquery(TzdSqlContext* aContext) { return FInClause->IsCorrelatedSubquery(aContext); }
bool TzdSqlCPIn::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return FSimpleExp && zdSqlOperandIsDeterministic(FSimpleExp.get(), aContext, aWithinRow);
}
bool TzdSqlCPIn::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return FInClause->AllColumnReferencesQualified(aAliasName, aQualRefList);
}
bool TzdSqlCPIn::IsValidFilterStatement() { return FInClause->IsValidFilterStatement(); }
bool TzdSqlCPIn::Simplify() { return FInClause->Simplify(); }
void TzdSqlCPIn::Validate(TzdSqlContext* aContext) { FSimpleExp->Validate(aContext); }

void TzdSqlCPIn::Unbind() {
  // Both parts may be missing, since Assign calls this on the empty node that Clone has just
  // created.
  if (FSimpleExp) FSimpleExp->Unbind();
  if (FInClause) FInClause->Unbind();
  TypeChecked = false;
  FLocale = nullptr;
  FPad = false;
}

void TzdSqlCPIn::Clear() {
  FSimpleExp.reset();
  FInClause.reset();
}

// Cloning the clause through its virtual Clone keeps its kind, list or subquery, together with its
// NOT flag. ResetStaticCheck drops a constant folded from the former parts.
void TzdSqlCPIn::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPIn*>(aSource);
  Unbind();
  FSimpleExp = CloneOf(source->FSimpleExp.get(), this);
  FInClause = CloneOf(source->FInClause.get(), this);
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlCPIn::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPIn> copy(zdCreate<TzdSqlCPIn>(aParent));
  copy->Assign(this);
  return copy;
}

// The NOT is compared inside the clause's own Equals, as this predicate holds no such flag.
bool TzdSqlCPIn::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCPIn>(this, aNode);
  return other != nullptr && NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) &&
         NodesIdentical(FInClause.get(), other->FInClause.get());
}

// The clause text starts with a blank, so plain concatenation gives for example "A NOT IN (1)".
std::u16string TzdSqlCPIn::ToString() { return FSimpleExp->ToString() + FInClause->ToString(); }

// The predicate comes first, then the tested expression and then the clause, which is the written
// order and not the stored one.
void TzdSqlCPIn::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  FInClause->Traverse(aCallback, aUserData, aIncludeNested);
}

// The clause is stored before the tested expression.
void TzdSqlCPIn::LoadFromStream(TzdSqlPSMReader& aStream) {
  Unbind();
  FInClause = aStream.ReadNodeAs<TzdSqlIn>(this);
  FSimpleExp = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}

// Must mirror the reading order of LoadFromStream: the two nodes are read back as different types,
// so changing one side alone breaks loading.
void TzdSqlCPIn::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FInClause.get());
  aStream.WriteNode(FSimpleExp.get());
}
