// CASE, COALESCE and NULLIF; see zdsqlCondExp_Case.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <algorithm>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/expressions/zdsqlCondExp_TypeUnion.h"

namespace {

// Returns aNode as a T when its dynamic class is exactly that of aThis, otherwise null. A class
// derived from T does not match either, because typeid compares the exact classes. The Equals
// methods start with it, so they may be given null or a node of any kind and can compare fields
// right after the null test.
template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// Deep copy of an operand that may be absent: null gives an empty owner, so the Assign methods
// need no test of their own. The copy belongs to the caller and has aParent as its parent.
template <class T>
TzdSqlOwned<T> CloneOperand(T* aOperand, TzdSqlNode* aParent) {
  if (aOperand == nullptr) return TzdSqlOwned<T>();
  TzdSqlNodePtr copy = aOperand->Clone(aParent);
  // The cast is unchecked and relies on Clone returning a node of the operand's own class, as the
  // Clone methods here do.
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

// Reads an optional part and checks its kind. An absent node is accepted and gives an empty owner;
// a node of another kind raises.
template <class T>
TzdSqlOwned<T> ReadOpt(TzdSqlPSMReader& aStream, TzdSqlNode* aOwner) {
  TzdSqlNodePtr node = aStream.ReadNodeOpt(aOwner);
  // The check comes before the release, so a node of the wrong kind is still owned by node when
  // the error is raised. It is also what makes the static_cast below valid.
  if (node != nullptr && dynamic_cast<T*>(node.get()) == nullptr) zdRaiseInvalidCast();
  return TzdSqlOwned<T>(static_cast<T*>(node.release()));
}

void TraverseOpt(TzdSqlNode* aNode, const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  if (aNode != nullptr) aNode->Traverse(aCallback, aUserData, aIncludeNested);
}

// An absent part stands for NULL, which is constant, so it does not keep its owner from being
// static.
bool StaticOrAbsent(TzdSqlExprNode* aNode, TzdSqlContext* aContext) {
  return aNode == nullptr || aNode->HasStaticValue(aContext);
}

// A searched WHEN condition holds only when it is True; False and Unknown
// (NULL) both pass on.
bool ConditionHolds(TzdSqlCondExp* aCondition, TzdSqlContext* aContext) {
  // The type is tested before the value: AsBoolean is reached only for a real Boolean, and a NULL
  // stops at the first half.
  TzdVariant value;
  aCondition->GetValue(aContext, value);
  return value.GetType() == TzdVarType::Boolean && value.AsBoolean();
}

// Evaluates a branch result. A missing one, be it a THEN NULL held as no node or a CASE without
// ELSE, gives NULL.
void ValueOrNull(TzdSqlSimpleExpression* aExp, TzdSqlContext* aContext, TzdVariant& aResult) {
  if (aExp == nullptr)
    aResult = TzdVariant::Null();
  else
    aExp->GetValue(aContext, aResult);
}

// Combines aNext into aSoFar; incompatible locales raise with the node's text.
void CombineLocale(TzdLocaleDescriptor*& aSoFar, TzdLocaleDescriptor* aNext, TzdSqlNode* aNode) {
  // The combined locale comes back as const, while the GetLocaleDesc methods return a plain
  // pointer; the const_cast below only bridges that and nothing is written through it.
  const TzdLocaleDescriptor* combined = nullptr;
  if (!zdSqlCombineLocales(aSoFar, aNext, combined))
    throw EzdInternalSQLException(u"Incompatible locales in expression:%s", {aNode->ToString()});
  aSoFar = const_cast<TzdLocaleDescriptor*>(combined);
}

// aTest holds for a present part, asked in the order given up to the first
// that holds (the parts may be of different node kinds).
template <class F, class... P>
bool AnyPresent(F&& aTest, P*... aParts) {
  return ((aParts != nullptr && aTest(aParts)) || ...);
}

// One rewrite of a part (a condition or a value expression).
struct SimplifyPart {
  template <class T>
  bool operator()(T* aPart) const {
    return aPart->Simplify();
  }
};

// aTest holds for a clause of aList, asked in order up to the first.
template <class L, class F>
bool AnyClause(L* aList, F&& aTest) {
  for (int32_t i = 0; i < aList->GetCount(); ++i)
    if (aTest(aList->GetClause(i))) return true;
  return false;
}

}  // namespace

// Equality as simple CASE and NULLIF need it, without an Unknown outcome. NULL and NULL are
// identical, NULL and 5 are not, and two real values are left to zdSqlValueEquals.
bool zdSqlValuesIdentical(const TzdVariant& aLeft, const TzdVariant& aRight) {
  // An empty variant counts as NULL, so a value that was not set and an explicit NULL are
  // identical.
  const bool leftNull = aLeft.IsNull() || aLeft.IsEmpty();
  const bool rightNull = aRight.IsNull() || aRight.IsEmpty();
  // Once either side is NULL the answer is settled here, so zdSqlValueEquals sees only real
  // values.
  if (leftNull || rightNull) return leftNull && rightNull;
  return zdSqlValueEquals(aLeft, aRight);
}

// ---------------------------------------------------------------------------
// The WHEN clauses

// The operations both clause kinds share over their two parts.
#define ZD_SQL_WHEN_CLAUSE_COMMON(Class, WhenType)                                                  \
  void Class::Assign(TzdSqlNode* aSource) {                                                         \
    CheckSameClass(aSource);                                                                        \
    auto* source = static_cast<Class*>(aSource);                                                    \
    FWhenExp = CloneOperand<WhenType>(source->FWhenExp.get(), this);                                \
    FThenExp = CloneOperand<TzdSqlSimpleExpression>(source->FThenExp.get(), this);                  \
    ResetStaticCheck();                                                                             \
  }                                                                                                 \
  TzdSqlNodePtr Class::Clone(TzdSqlNode* aParent) {                                                 \
    TzdSqlOwned<Class> copy(zdCreate<Class>(aParent));                                              \
    copy->Assign(this);                                                                             \
    return copy;                                                                                    \
  }                                                                                                 \
  bool Class::Equals(TzdSqlNode* aNode) {                                                           \
    Class* other = SameClass<Class>(this, aNode);                                                   \
    return other != nullptr && FWhenExp->Equals(other->FWhenExp.get()) &&                          \
           NodesIdentical(FThenExp.get(), other->FThenExp.get());                                   \
  }                                                                                                 \
  void Class::LoadFromStream(TzdSqlPSMReader& aStream) {                                            \
    FWhenExp = aStream.ReadNodeAs<WhenType>(this);                                                  \
    FThenExp = ReadOpt<TzdSqlSimpleExpression>(aStream, this);                                      \
  }                                                                                                 \
  void Class::SaveToStream(TzdSqlPSMWriter& aStream) {                                              \
    aStream.WriteNode(FWhenExp.get());                                                              \
    aStream.WriteNodeOpt(FThenExp.get());                                                           \
  }                                                                                                 \
  std::u16string Class::ToString() {                                                                \
    return u" WHEN " + FWhenExp->ToString() + u" THEN " + (FThenExp ? FThenExp->ToString() : u" NULL"); \
  }                                                                                                 \
  void Class::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {     \
    aCallback(this, aUserData);                                                                     \
    FWhenExp->Traverse(aCallback, aUserData, aIncludeNested);                                       \
    TraverseOpt(FThenExp.get(), aCallback, aUserData, aIncludeNested);                              \
  }                                                                                                 \
  void Class::CheckIfStatic(TzdSqlContext* aContext) {                                              \
    FCheckedIfStatic = true;                                                                        \
    FHasStaticValue = FWhenExp->HasStaticValue(aContext) && StaticOrAbsent(FThenExp.get(), aContext); \
  }                                                                                                 \
  void Class::Unbind() {                                                                            \
    if (FThenExp) FThenExp->Unbind();                                                               \
    FWhenExp->Unbind();                                                                             \
  }

// The tree questions both clause kinds answer over their two parts.
#define ZD_SQL_WHEN_CLAUSE_QUESTIONS(Class)                                                         \
  bool Class::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {                        \
    return AnyPresent([&](auto* aPart) { return aPart->DependsOn(aContext, aTable); }, FWhenExp.get(), \
                      FThenExp.get());                                                              \
  }                                                                                                 \
  bool Class::RefersTo(const std::u16string& aTableName) {                                          \
    return AnyPresent([&](auto* aPart) { return aPart->RefersTo(aTableName); }, FWhenExp.get(),     \
                      FThenExp.get());                                                              \
  }                                                                                                 \
  bool Class::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {      \
    return AnyPresent([&](auto* aPart) { return aPart->RefersTo2(aTableName, aColumnName); },       \
                      FWhenExp.get(), FThenExp.get());                                              \
  }                                                                                                 \
  bool Class::RefersToContextVars(TzdSqlContext* aContext) {                                        \
    return AnyPresent([&](auto* aPart) { return aPart->RefersToContextVars(aContext); }, FWhenExp.get(), \
                      FThenExp.get());                                                              \
  }                                                                                                 \
  bool Class::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {                           \
    return !AnyPresent([&](auto* aPart) { return !aPart->IsDeterministic(aContext, aWithinRow); },  \
                       FWhenExp.get(), FThenExp.get());                                             \
  }                                                                                                 \
  bool Class::Simplify() { return AnyPresent(SimplifyPart(), FWhenExp.get(), FThenExp.get()); }

// The two clause kinds differ in the type of their WHEN part: a condition for the searched CASE, a
// value for the simple one. In both the WHEN part must be present, as it is dereferenced without a
// test, while the THEN part may be missing and then stands for NULL. A clause is static when both
// parts are, but it keeps only that flag and no constant of its own.
ZD_SQL_WHEN_CLAUSE_COMMON(TzdSqlWhenClause, TzdSqlCondExp)
ZD_SQL_WHEN_CLAUSE_COMMON(TzdSqlSimpleWhenClause, TzdSqlSimpleExpression)
ZD_SQL_WHEN_CLAUSE_QUESTIONS(TzdSqlWhenClause)
ZD_SQL_WHEN_CLAUSE_QUESTIONS(TzdSqlSimpleWhenClause)

TzdSqlWhenClause::TzdSqlWhenClause(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlWhenClause::~TzdSqlWhenClause() = default;
// Takes ownership of aValue and drops the condition held before, so the caller must not free
// aValue or keep using the old pointer.
void TzdSqlWhenClause::SetWhenExp(TzdSqlCondExp* aValue) { FWhenExp.reset(aValue); }

// The clause lists (the base list copies into the list's own class): the
// text puts a blank in front of the text so far and appends each clause.
#define ZD_SQL_WHEN_LIST_COMMON(Class)                              \
  std::u16string Class::ToString() {                                \
    std::u16string text;                                            \
    for (int32_t i = 0; i < GetCount(); ++i)                        \
      text = u" " + text + GetItem(i)->ToString();                  \
    return text;                                                    \
  }                                                                 \
  bool Class::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) { \
    return AnyClause(this, [&](auto* aClause) { return aClause->DependsOn(aContext, aTable); }); \
  }                                                                 \
  bool Class::RefersTo(const std::u16string& aTableName) {          \
    return AnyClause(this, [&](auto* aClause) { return aClause->RefersTo(aTableName); }); \
  }                                                                 \
  bool Class::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) { \
    return AnyClause(this, [&](auto* aClause) { return aClause->RefersTo2(aTableName, aColumnName); }); \
  }                                                                 \
  bool Class::RefersToContextVars(TzdSqlContext* aContext) {        \
    return AnyClause(this, [&](auto* aClause) { return aClause->RefersToContextVars(aContext); }); \
  }                                                                 \
  bool Class::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) { \
    return !AnyClause(this, [&](auto* aClause) { return !aClause->IsDeterministic(aContext, aWithinRow); }); \
  }                                                                 \
  bool Class::Simplify() {                                          \
    return AnyClause(this, [](auto* aClause) { return aClause->Simplify(); }); \
  }

// The blanks pile up at the front of the text. With two clauses the first pass gives one blank
// plus the clause's own leading one, and the second pass puts another in front: three blanks
// before the first WHEN, one before the second. The Simplify made here ends at the first clause
// that changed, so one call makes at most one clause's rewrite.
ZD_SQL_WHEN_LIST_COMMON(TzdSqlWhenClauseList)
ZD_SQL_WHEN_LIST_COMMON(TzdSqlSimpleWhenClauseList)

// ---------------------------------------------------------------------------
// CASE

std::vector<TzdSqlSimpleExpression*> TzdSqlsfCase::Results() const {
  std::vector<TzdSqlSimpleExpression*> results;
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i)
      if (TzdSqlSimpleExpression* then = FWhenClauseList->GetClause(i)->GetThenExp()) results.push_back(then);
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i)
      if (TzdSqlSimpleExpression* then = FSimpleWhenClauseList->GetClause(i)->GetThenExp()) results.push_back(then);
  if (FElseExp) results.push_back(FElseExp.get());
  return results;
}

// Collects the direct children that are present. Clauses go in whole, not as their WHEN and THEN
// halves, so a call on a part runs the clause's own method, which then handles a missing THEN.
std::vector<TzdSqlExprNode*> TzdSqlsfCase::Parts() const {
  std::vector<TzdSqlExprNode*> parts;
  if (FCaseOperand) parts.push_back(FCaseOperand.get());
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) parts.push_back(FWhenClauseList->GetClause(i));
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i)
      parts.push_back(FSimpleWhenClauseList->GetClause(i));
  if (FElseExp) parts.push_back(FElseExp.get());
  return parts;
}

// The first branch starts the union (a THEN NULL there starts it at
// Boolean); every later branch with a result and the ELSE join it in order.
void TzdSqlsfCase::CheckType(TzdSqlContext* aContext) {
  std::vector<TzdSqlSimpleExpression*> joining;
  TzdSqlSimpleExpression* first = nullptr;
  bool firstTaken = false;
  // The first call is remembered even when its THEN is missing. That is why firstTaken is kept
  // apart from first: a null first alone could not tell "no clause seen yet" from "the first
  // clause gives NULL".
  auto visit = [&](TzdSqlSimpleExpression* aThen) {
    if (!firstTaken) {
      first = aThen;
      firstTaken = true;
    } else if (aThen != nullptr) {
      joining.push_back(aThen);
    }
  };
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) visit(FWhenClauseList->GetClause(i)->GetThenExp());
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i)
      visit(FSimpleWhenClauseList->GetClause(i)->GetThenExp());
  // ELSE always joins and never starts the union, even if no clause came before it.
  if (FElseExp) joining.push_back(FElseExp.get());
  // For CASE WHEN a THEN NULL WHEN b THEN x ELSE y END, first stays null and joining holds x and
  // y. The union starts at Boolean, is joined with the type of x, and that result is joined with
  // the type of y.
  TzdFieldType type = first != nullptr ? first->GetType(aContext) : zdtBoolean;
  for (TzdSqlSimpleExpression* branch : joining) {
    const TzdFieldType next = branch->GetType(aContext);
    // Both tables are indexed by the type so far and then by the next branch, and the permission
    // must be tested before the result is used. Since the type changes as branches join, a branch
    // is checked against the union of those before it, not against each of them.
    if (!zdSqlTypeUnionAllowed[type][next])
      throw EzdInternalSQLException(u"Error: Type mismatch between cases in CASE statement");
    type = zdSqlTypeUnionResult[type][next];
  }
  // The types returned here are dropped, as a condition has no say in the type of the CASE. The
  // calls are made so that the conditions are typed, and can raise, together with the results.
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) FWhenClauseList->GetClause(i)->GetWhenExp()->GetType(aContext);
  if (FSimpleWhenClauseList) {
    // CASE x WHEN NULL compares by value equality, where NULL meets NULL.
    TzdSqlAllowNullScope allowNull(aContext);
    for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i)
      FSimpleWhenClauseList->GetClause(i)->GetWhenExp()->GetType(aContext);
  }
  // Stored only after everything above has passed. If a branch raises, TypeKnown stays false and
  // the next GetType runs the check again.
  FType = type;
  TypeKnown = true;
}

// Types the expression on first use and then answers from FType, until Unbind or Assign clears
// TypeKnown.
TzdFieldType TzdSqlsfCase::GetType(TzdSqlContext* aContext) {
  if (!TypeKnown) CheckType(aContext);
  return FType;
}

// The widest result decides, so that any branch fits: sizes 3 and 10 give 10. Missing results do
// not count, and with no results at all the size is 0.
int32_t TzdSqlsfCase::GetSize(TzdSqlContext* aContext) {
  int32_t size = 0;
  for (TzdSqlSimpleExpression* result : Results()) size = std::max(size, result->GetSize(aContext));
  return size;
}

int32_t TzdSqlsfCase::GetDecimals(TzdSqlContext* aContext) {
  int32_t decimals = 0;
  for (TzdSqlSimpleExpression* result : Results()) {
    const TzdFieldType type = result->GetType(aContext);
    // Only the decimal types contribute. An integer branch beside two BCD branches with 2 and 4
    // decimals gives 4; a CASE without BCD results gives 0, whatever its branches report.
    if (type == zdtBCD || type == zdtFmtBCD) decimals = std::max(decimals, result->GetDecimals(aContext));
  }
  return decimals;
}

// Folds the locales of the results only. The operand and the WHEN parts are compared, not
// returned, so their locales cannot cause a conflict here.
TzdLocaleDescriptor* TzdSqlsfCase::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdLocaleDescriptor* locale = nullptr;
  for (TzdSqlSimpleExpression* result : Results()) CombineLocale(locale, result->GetLocaleDesc(aContext), this);
  return locale;
}

// Evaluates lazily: clauses are tried in order, and only the THEN of the first match is evaluated.
// A THEN that would fail for a row is therefore not touched when its condition does not hold.
void TzdSqlsfCase::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  if (FWhenClauseList) {
    for (int32_t i = 0; i < FWhenClauseList->GetCount(); ++i) {
      TzdSqlWhenClause* clause = FWhenClauseList->GetClause(i);
      if (ConditionHolds(clause->GetWhenExp(), aContext)) return ValueOrNull(clause->GetThenExp(), aContext, aResult);
    }
  } else if (FSimpleWhenClauseList) {
    TzdVariant operand, candidate;
    // The operand is evaluated once, before the loop, and that one value is compared with each
    // candidate. A list of simple clauses requires an operand, since it is used here without a
    // test.
    FCaseOperand->GetValue(aContext, operand);
    for (int32_t i = 0; i < FSimpleWhenClauseList->GetCount(); ++i) {
      TzdSqlSimpleWhenClause* clause = FSimpleWhenClauseList->GetClause(i);
      clause->GetWhenExp()->GetValue(aContext, candidate);
      // Identity, not SQL equality: CASE x WHEN NULL matches when x is NULL.
      if (zdSqlValuesIdentical(operand, candidate)) return ValueOrNull(clause->GetThenExp(), aContext, aResult);
    }
  }
  // Reached when no clause matched. Without an ELSE the result is NULL.
  ValueOrNull(FElseExp.get(), aContext, aResult);
}

// Folds the CASE to a constant when all its parts are static, including branches that would not be
// chosen. One part that is not static is enough to leave the expression to be evaluated for each
// call.
void TzdSqlsfCase::CheckIfStatic(TzdSqlContext* aContext) {
  // Both flags must be set before GetValue is called below. GetValue starts by asking
  // HasStaticValue, and with the check marked as done and the answer still false it computes the
  // value instead of returning a ConstantValue that is not filled yet.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (TzdSqlExprNode* part : Parts())
    if (!part->HasStaticValue(aContext)) return;
  TzdVariant value;
  GetValue(aContext, value);
  // The constant is stored before the flag is raised. If the evaluation raises, the flag stays
  // false and no half-made constant is used.
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

// The cached type goes with the binding, since it was derived from the parts as they were bound;
// the next GetType works it out again.
void TzdSqlsfCase::Unbind() {
  for (TzdSqlExprNode* part : Parts()) part->Unbind();
  TypeKnown = false;
}

// Only results are asked, not the operand or the conditions. Missing results are not in the list
// and so do not speak against it, and an empty list gives true.
bool TzdSqlsfCase::IsAggregate(bool aStrict) {
  const std::vector<TzdSqlSimpleExpression*> results = Results();
  return std::all_of(results.begin(), results.end(), [&](auto* r) { return r->IsAggregate(aStrict); });
}

// Goes through GetType, so a CASE not yet typed is typed first and may raise its own branch
// mismatch before the expected type is looked at.
void TzdSqlsfCase::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (!zdSqlResultTypeFits(TzdSqlResultRule::Case, GetType(aContext), aExpectedType)) RaiseTypeMismatch(u"");
}

std::u16string TzdSqlsfCase::GetTitle(bool) { return u"CASE"; }

// The reference questions ask the operand, the clause lists, then ELSE.
bool TzdSqlsfCase::RefersTo(const std::u16string& aTableName) {
  return AnyPresent([&](auto* aPart) { return aPart->RefersTo(aTableName); }, FCaseOperand.get(),
                    FWhenClauseList.get(), FSimpleWhenClauseList.get(), FElseExp.get());
}

bool TzdSqlsfCase::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return AnyPresent([&](auto* aPart) { return aPart->RefersTo2(aTableName, aColumnName); }, FCaseOperand.get(),
                    FWhenClauseList.get(), FSimpleWhenClauseList.get(), FElseExp.get());
}

bool TzdSqlsfCase::RefersToContextVars(TzdSqlContext* aContext) {
  return AnyPresent([&](auto* aPart) { return aPart->RefersToContextVars(aContext); }, FCaseOperand.get(),
                    FWhenClauseList.get(), FSimpleWhenClauseList.get(), FElseExp.get());
}

bool TzdSqlsfCase::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return AnyPresent([&](auto* aPart) { return aPart->DependsOn(aContext, aTable); }, FCaseOperand.get(),
                    FWhenClauseList.get(), FSimpleWhenClauseList.get(), FElseExp.get());
}

// Every part counts, the conditions as well as the results (see the header).
bool TzdSqlsfCase::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return !AnyPresent([&](auto* aPart) { return !aPart->IsDeterministic(aContext, aWithinRow); },
                     FCaseOperand.get(), FWhenClauseList.get(), FSimpleWhenClauseList.get(), FElseExp.get());
}

// The searched clauses, the simple clauses, then the operand and ELSE.
bool TzdSqlsfCase::Simplify() {
  return AnyPresent([](auto* aPart) { return aPart->Simplify(); }, FWhenClauseList.get(),
                    FSimpleWhenClauseList.get(), FCaseOperand.get(), FElseExp.get());
}

// Replaces the contents with deep copies parented to this node. The cached type and the static
// check are dropped because they described the former parts.
void TzdSqlsfCase::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlsfCase*>(aSource);
  FCaseOperand = CloneOperand(source->FCaseOperand.get(), this);
  FWhenClauseList = CloneOperand(source->FWhenClauseList.get(), this);
  FSimpleWhenClauseList = CloneOperand(source->FSimpleWhenClauseList.get(), this);
  FElseExp = CloneOperand(source->FElseExp.get(), this);
  TypeKnown = false;
  ResetStaticCheck();
}

// The new node is held by an owner while Assign runs, so it is freed if copying a part raises.
TzdSqlNodePtr TzdSqlsfCase::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfCase> copy(zdCreate<TzdSqlsfCase>(aParent));
  copy->Assign(this);
  return copy;
}

// Compares structure only; cached types and constants play no role. The parts go through
// NodesIdentical because each of them may be absent on either side.
bool TzdSqlsfCase::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlsfCase>(this, aNode);
  return other != nullptr && NodesIdentical(FWhenClauseList.get(), other->FWhenClauseList.get()) &&
         NodesIdentical(FCaseOperand.get(), other->FCaseOperand.get()) &&
         NodesIdentical(FSimpleWhenClauseList.get(), other->FSimpleWhenClauseList.get()) &&
         NodesIdentical(FElseExp.get(), other->FElseExp.get());
}

// The four optional slots must be read in the order in which SaveToStream writes them. Each slot
// is present in the stream even when its part is not, which keeps the later ones aligned.
void TzdSqlsfCase::LoadFromStream(TzdSqlPSMReader& aStream) {
  FCaseOperand = ReadOpt<TzdSqlSimpleExpression>(aStream, this);
  FWhenClauseList = ReadOpt<TzdSqlWhenClauseList>(aStream, this);
  FSimpleWhenClauseList = ReadOpt<TzdSqlSimpleWhenClauseList>(aStream, this);
  FElseExp = ReadOpt<TzdSqlSimpleExpression>(aStream, this);
}

void TzdSqlsfCase::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNodeOpt(FCaseOperand.get());
  aStream.WriteNodeOpt(FWhenClauseList.get());
  aStream.WriteNodeOpt(FSimpleWhenClauseList.get());
  aStream.WriteNodeOpt(FElseExp.get());
}

std::u16string TzdSqlsfCase::ToString() {
  std::u16string text = u" CASE ";
  if (FSimpleWhenClauseList)
    text += (FCaseOperand ? FCaseOperand->ToString() : u"") + FSimpleWhenClauseList->ToString();
  else if (FWhenClauseList)
    text += FWhenClauseList->ToString();
  // A missing ELSE is written out as ELSE NULL, which evaluates to the same value.
  return text + u" ELSE " + (FElseExp ? FElseExp->ToString() : u"NULL") + u" END";
}

// The node itself is reported before its children, and the children come in a fixed order:
// operand, clauses, ELSE.
void TzdSqlsfCase::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  TraverseOpt(FCaseOperand.get(), aCallback, aUserData, aIncludeNested);
  TraverseOpt(FWhenClauseList.get(), aCallback, aUserData, aIncludeNested);
  TraverseOpt(FSimpleWhenClauseList.get(), aCallback, aUserData, aIncludeNested);
  TraverseOpt(FElseExp.get(), aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// COALESCE

// A type change takes the argument's own type (not the common one); only
// USING columns (StrictTypes) take its size and decimals as they are.
// Texts of different fixed lengths give a varying text (decimals 0).
// A bare NULL argument takes no part in the typing (it has no type of its
// own: counted as Boolean it would turn COALESCE(NULL, 3) into a truth
// value); with only NULL arguments the type is Boolean.
void TzdSqlsfCoalesce::CheckType(TzdSqlContext* aContext) {
  zdAssert(!ArgList.empty(), u"zdsqlCondExp_Case");
  size_t start = 0;
  while (start < ArgList.size() && ArgList[start]->IsNullLiteral()) ++start;
  // Only bare NULLs were found. The type is settled here, without asking any argument for one.
  if (start == ArgList.size()) {
    FType = zdtBoolean;
    FDecimals = 0;
    FSize = 0;
    TypeKnown = true;
    return;
  }
  // The first argument that is not a bare NULL sets the starting type, size and decimals. For
  // COALESCE(NULL, 3) that is the 3, at index 1.
  TzdSqlSimpleExpression* first = ArgList[start].get();
  TzdFieldType type = first->GetType(aContext);
  int32_t decimals = first->GetDecimals(aContext);
  int32_t size = first->GetSize(aContext);
  for (size_t i = start + 1; i < ArgList.size(); ++i) {
    TzdSqlSimpleExpression* arg = ArgList[i].get();
    if (arg->IsNullLiteral()) continue;
    const TzdFieldType argType = arg->GetType(aContext);
    const int32_t argDecimals = arg->GetDecimals(aContext);
    const int32_t argSize = arg->GetSize(aContext);
    // A common type equal to the current one means the argument fits as it is. Any other answer
    // only signals that a change is needed; the common type itself is not stored.
    if (zdSqlCommonType(type, argType) != type) {
      type = argType;
      if (FStrictTypes) {
        decimals = argDecimals;
        size = argSize;
      }
    }
    if (!FStrictTypes) {
      // Text keeps a fixed length only while every text argument has the
      // same one: a fixed result longer than one argument would hand that
      // argument's value back padded with blanks it never had.
      if ((zdIsTextType(argType) && argDecimals == 0) || (zdIsTextType(type) && decimals == 0) ||
          (zdIsTextType(type) && zdIsTextType(argType) && argSize != size))
        decimals = 0;
      else
        decimals = std::max(decimals, argDecimals);
      // Must follow the length test above, which compares the argument with the size before this
      // argument widened it.
      size = std::max(size, argSize);
    }
    // A string or blob argument wins over a number when the common type had left the result
    // numeric, so that its text does not have to be turned into a number.
    if (zdSqlIsNumericType(type) && zdSqlIsStringOrBlobType(argType)) type = argType;
  }
  FType = type;
  FDecimals = decimals;
  FSize = size;
  TypeKnown = true;
}

TzdFieldType TzdSqlsfCoalesce::GetType(TzdSqlContext* aContext) {
  if (!TypeKnown) CheckType(aContext);
  return FType;
}

int32_t TzdSqlsfCoalesce::GetSize(TzdSqlContext* aContext) {
  // Called for its effect: it runs CheckType if needed, which fills FSize. FSize must not be read
  // before that; GetDecimals works the same way.
  GetType(aContext);
  return FSize;
}

int32_t TzdSqlsfCoalesce::GetDecimals(TzdSqlContext* aContext) {
  GetType(aContext);
  return FDecimals;
}

TzdLocaleDescriptor* TzdSqlsfCoalesce::GetLocaleDesc(TzdSqlContext* aContext) {
  // Bare NULL arguments are asked for their locale too, unlike in CheckType, which skips them, so
  // NULLs have to be allowed while the loop runs.
  TzdSqlAllowNullScope allowNull(aContext);
  TzdLocaleDescriptor* locale = ArgList.empty() ? nullptr : ArgList[0]->GetLocaleDesc(aContext);
  for (size_t i = 1; i < ArgList.size(); ++i) CombineLocale(locale, ArgList[i]->GetLocaleDesc(aContext), this);
  return locale;
}

// Arguments are evaluated from left to right up to the first that is not NULL; the rest are not
// evaluated. COALESCE(NULL, 3, x) gives 3 without touching x.
void TzdSqlsfCoalesce::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  // Covers an empty argument list. With arguments, each call overwrites the result, and if the
  // last one is NULL too, that NULL is what is returned.
  aResult = TzdVariant::Null();
  for (auto& arg : ArgList) {
    arg->GetValue(aContext, aResult);
    if (!aResult.IsNull()) return;
  }
}

// A COALESCE is never folded to a constant, even if its arguments are all static. This is why
// GetValue has no shortcut through HasStaticValue.
void TzdSqlsfCoalesce::CheckIfStatic(TzdSqlContext*) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
}

void TzdSqlsfCoalesce::Unbind() {
  for (auto& arg : ArgList) arg->Unbind();
  TypeKnown = false;
}

// Each argument must agree, so one plain column among aggregates makes the answer false.
bool TzdSqlsfCoalesce::IsAggregate(bool aStrict) {
  return std::all_of(ArgList.begin(), ArgList.end(), [&](auto& a) { return a->IsAggregate(aStrict); });
}

void TzdSqlsfCoalesce::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (!zdSqlResultTypeFits(TzdSqlResultRule::Coalesce, GetType(aContext), aExpectedType)) RaiseTypeMismatch(u"");
}

std::u16string TzdSqlsfCoalesce::GetTitle(bool) { return u"COALESCE"; }

bool TzdSqlsfCoalesce::RefersTo(const std::u16string& aTableName) {
  return std::any_of(ArgList.begin(), ArgList.end(), [&](auto& a) { return a->RefersTo(aTableName); });
}

bool TzdSqlsfCoalesce::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return std::any_of(ArgList.begin(), ArgList.end(), [&](auto& a) { return a->RefersTo2(aTableName, aColumnName); });
}

bool TzdSqlsfCoalesce::RefersToContextVars(TzdSqlContext* aContext) {
  return std::any_of(ArgList.begin(), ArgList.end(), [&](auto& a) { return a->RefersToContextVars(aContext); });
}

bool TzdSqlsfCoalesce::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return std::any_of(ArgList.begin(), ArgList.end(), [&](auto& a) { return a->DependsOn(aContext, aTable); });
}

bool TzdSqlsfCoalesce::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return std::all_of(ArgList.begin(), ArgList.end(),
                     [&](auto& a) { return a->IsDeterministic(aContext, aWithinRow); });
}

// any_of stops at the first argument that changed, so one call rewrites within one argument at
// most.
bool TzdSqlsfCoalesce::Simplify() {
  return std::any_of(ArgList.begin(), ArgList.end(), [](auto& a) { return a->Simplify(); });
}

void TzdSqlsfCoalesce::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlsfCoalesce*>(aSource);
  // The own list is emptied before the source is read, so aSource has to be another node.
  ArgList.clear();
  for (auto& arg : source->ArgList) ArgList.push_back(CloneOperand(arg.get(), this));
  TypeKnown = false;
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlsfCoalesce::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfCoalesce> copy(zdCreate<TzdSqlsfCoalesce>(aParent));
  copy->Assign(this);
  return copy;
}

// Arguments are compared by position: COALESCE(a, b) and COALESCE(b, a) differ, as they must,
// since the order decides the value. The sizes are compared first so that the loop can index both
// lists.
bool TzdSqlsfCoalesce::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlsfCoalesce>(this, aNode);
  if (other == nullptr || other->ArgList.size() != ArgList.size()) return false;
  for (size_t i = 0; i < ArgList.size(); ++i)
    if (!ArgList[i]->Equals(other->ArgList[i].get())) return false;
  return true;
}

// Reads the count and then that many arguments, the layout SaveToStream writes. Arguments are not
// optional here, so there is no empty slot; a NULL argument is a node of its own.
void TzdSqlsfCoalesce::LoadFromStream(TzdSqlPSMReader& aStream) {
  ArgList.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) ArgList.push_back(aStream.ReadNodeAs<TzdSqlSimpleExpression>(this));
}

void TzdSqlsfCoalesce::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(GetArgCount());
  for (auto& arg : ArgList) aStream.WriteNode(arg.get());
}

std::u16string TzdSqlsfCoalesce::ToString() {
  std::u16string text = u" COALESCE(";
  for (size_t i = 0; i < ArgList.size(); ++i) {
    if (i > 0) text += u", ";
    text += ArgList[i]->ToString();
  }
  return text + u")";
}

void TzdSqlsfCoalesce::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  for (auto& arg : ArgList) arg->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// NULLIF

// NULLIF(NULL, x) is NULL: a bare NULL first argument is typed (as Boolean).
TzdFieldType TzdSqlsfNullIf::GetType(TzdSqlContext* aContext) {
  if (!TypeKnown) {
    TzdSqlAllowNullScope allowNull(aContext);
    FType = FArg1->GetType(aContext);
    TypeKnown = true;
  }
  return FType;
}

// As with the type, only the first argument counts. The scope is needed again because the one in
// GetType has ended by the time this is called.
int32_t TzdSqlsfNullIf::GetSize(TzdSqlContext* aContext) {
  TzdSqlAllowNullScope allowNull(aContext);
  return FArg1->GetSize(aContext);
}

TzdLocaleDescriptor* TzdSqlsfNullIf::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdSqlAllowNullScope allowNull(aContext);
  return FArg1->GetLocaleDesc(aContext);
}

// The first argument is evaluated straight into aResult and replaced only on a match. NULLIF(5, 5)
// gives NULL, NULLIF(5, NULL) keeps 5, since a NULL on one side only is not identical, and
// NULLIF(NULL, NULL) is NULL either way.
void TzdSqlsfNullIf::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  FArg1->GetValue(aContext, aResult);
  TzdVariant other;
  FArg2->GetValue(aContext, other);
  if (zdSqlValuesIdentical(aResult, other)) aResult = TzdVariant::Null();
}

void TzdSqlsfNullIf::CheckIfStatic(TzdSqlContext* aContext) {
  // The same order as in the CASE: the flags first, so that GetValue computes rather than
  // returning the constant, then the constant, and the positive flag last.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FArg2->HasStaticValue(aContext) || !FArg1->HasStaticValue(aContext)) return;
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

// Both arguments are released from their binding, though the cached type depends on the first
// alone.
void TzdSqlsfNullIf::Unbind() {
  FArg1->Unbind();
  FArg2->Unbind();
  TypeKnown = false;
}

void TzdSqlsfNullIf::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (!zdSqlResultTypeFits(TzdSqlResultRule::NullIf, GetType(aContext), aExpectedType)) RaiseTypeMismatch(u"");
}

std::u16string TzdSqlsfNullIf::GetTitle(bool) { return u"NULLIF"; }

bool TzdSqlsfNullIf::RefersTo(const std::u16string& aTableName) {
  return FArg1->RefersTo(aTableName) || FArg2->RefersTo(aTableName);
}

bool TzdSqlsfNullIf::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FArg1->RefersTo2(aTableName, aColumnName) || FArg2->RefersTo2(aTableName, aColumnName);
}

bool TzdSqlsfNullIf::RefersToContextVars(TzdSqlContext* aContext) {
  return FArg1->RefersToContextVars(aContext) || FArg2->RefersToContextVars(aContext);
}

bool TzdSqlsfNullIf::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return FArg1->DependsOn(aContext, aTable) || FArg2->DependsOn(aContext, aTable);
}

// Both arguments count, because the second decides whether the result is the first argument or
// NULL.
bool TzdSqlsfNullIf::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return FArg1->IsDeterministic(aContext, aWithinRow) && FArg2->IsDeterministic(aContext, aWithinRow);
}

// The second argument is simplified only when the first had nothing to change.
bool TzdSqlsfNullIf::Simplify() { return FArg1->Simplify() || FArg2->Simplify(); }

// Both arguments are copied with this node as parent, and what was cached from the old ones is
// dropped.
void TzdSqlsfNullIf::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlsfNullIf*>(aSource);
  FArg1 = CloneOperand(source->FArg1.get(), this);
  FArg2 = CloneOperand(source->FArg2.get(), this);
  TypeKnown = false;
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlsfNullIf::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfNullIf> copy(zdCreate<TzdSqlsfNullIf>(aParent));
  copy->Assign(this);
  return copy;
}

// The order matters: NULLIF(a, b) and NULLIF(b, a) are different expressions.
bool TzdSqlsfNullIf::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlsfNullIf>(this, aNode);
  return other != nullptr && FArg1->Equals(other->FArg1.get()) && FArg2->Equals(other->FArg2.get());
}

// Both arguments are required and are read in the order they were written. Exchanging them would
// change the meaning, not just the layout.
void TzdSqlsfNullIf::LoadFromStream(TzdSqlPSMReader& aStream) {
  FArg1 = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FArg2 = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}

void TzdSqlsfNullIf::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FArg1.get());
  aStream.WriteNode(FArg2.get());
}

std::u16string TzdSqlsfNullIf::ToString() {
  return u" NULLIF(" + FArg1->ToString() + u" , " + FArg2->ToString() + u")";
}

void TzdSqlsfNullIf::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FArg1->Traverse(aCallback, aUserData, aIncludeNested);
  FArg2->Traverse(aCallback, aUserData, aIncludeNested);
}
