// The condition tree; see zdsqlCondExp_Conditions.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Stream.h"

// Evaluates a search condition as three nested levels under SQL's three-valued logic: an
// expression joins terms with OR, a term joins factors with AND, and a factor holds one predicate
// with an optional NOT. A subtree whose parts are all constant can be computed once by
// CheckIfStatic and then served from its cached pair of truth and value. Known truth set on a
// factor is passed up to its term, which can then answer without looking at its factors. Join
// levels must be set through SetLevelDep before AsBooleanLevel is asked.
TzdSqlTriStateBool zdSqlValueToTriState(const TzdVariant& aValue, bool aNot) {
  // Unknown is answered before aNot is looked at, so NOT over a NULL stays Unknown instead of
  // turning True.
  if (aValue.IsNull() || aValue.IsEmpty()) return tsbUnknown;
  // Numbers of every kind count as True when not zero.
  bool value = zdSqlIsNumberValue(aValue) ? !zdSqlValueIsZero(aValue) : aValue.AsBoolean();
  // The inequality applies the NOT: for the number 5 value is true, so the answer is True without
  // aNot and False with it, as true != true fails.
  return value != aNot ? tsbTrue : tsbFalse;
}

// ---------------------------------------------------------------------------
// TzdSqlCP: the base of predicates

void TzdSqlCP::TypeCheck(TzdSqlContext*) { TypeChecked = true; }

bool TzdSqlCP::IsRelationTo(TzdSqlContext*, TzdSqlTableProxy*, TzdSqlFieldProxy*&, TzdSqlRelOp&, TzdSqlNode*&,
                            bool&, bool&, bool) {
  return false;
}

void TzdSqlCP::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (aExpectedType != zdtBoolean) RaiseTypeMismatch(u"");
}

// These have no meaning without a concrete predicate: a derived class has to override each one
// that is called on it. The bodies return no value, so they rely on RaiseAbstract not coming back.
bool TzdSqlCP::AllColumnReferencesQualified(const std::u16string&, TzdStringList&) { RaiseAbstract(); }
void TzdSqlCP::Clear() { RaiseAbstract(); }
bool TzdSqlCP::DependsOn(TzdSqlContext*, TzdSqlTableProxy*) { RaiseAbstract(); }
std::u16string TzdSqlCP::GetTitle(bool) { RaiseAbstract(); }
bool TzdSqlCP::IsCorrelatedSubquery(TzdSqlContext*) { RaiseAbstract(); }
bool TzdSqlCP::IsDeterministic(TzdSqlContext*, bool) { RaiseAbstract(); }
bool TzdSqlCP::IsValidFilterStatement() { RaiseAbstract(); }
bool TzdSqlCP::RefersTo(const std::u16string&) { RaiseAbstract(); }
bool TzdSqlCP::RefersTo2(const std::u16string&, const std::u16string&) { RaiseAbstract(); }
bool TzdSqlCP::RefersToContextVars(TzdSqlContext*) { RaiseAbstract(); }
bool TzdSqlCP::Simplify() { RaiseAbstract(); }
void TzdSqlCP::Validate(TzdSqlContext*) { RaiseAbstract(); }

namespace {

template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  // The exact class is asked for, unlike with dynamic_cast: a node of a derived class is not the
  // same, even when its list matches. After that test the static_cast needs no check of its own.
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// The shared list operations of expressions (over terms) and terms (over
// factors).
template <class T>
void AssignItems(std::vector<TzdSqlOwned<T>>& aList, const std::vector<TzdSqlOwned<T>>& aSource, TzdSqlNode* aParent) {
  // The old items go first, so aSource has to be another node's list. Each copy is made with
  // aParent as its parent, which ties it to the new tree rather than the source's.
  aList.clear();
  for (auto& item : aSource) {
    TzdSqlNodePtr copy = item->Clone(aParent);
    aList.emplace_back(static_cast<T*>(copy.release()));
  }
}

template <class T>
bool EqualItems(const std::vector<TzdSqlOwned<T>>& a, const std::vector<TzdSqlOwned<T>>& b) {
  // Items are matched by position, so a OR b and b OR a count as different; the size test also
  // keeps b[i] within range.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i]->Equals(b[i].get())) return false;
  return true;
}

template <class T>
std::u16string JoinItems(const std::vector<TzdSqlOwned<T>>& aList, const char16_t* aSeparator) {
  std::u16string text;
  // The separators " OR" and " AND" end without a blank, because each item's text is expected to
  // open with one, as a factor's " NOT" does: " x" and " y" join to " x OR y".
  for (size_t i = 0; i < aList.size(); ++i) {
    if (i > 0) text += aSeparator;
    text += aList[i]->ToString();
  }
  return text;
}

template <class T>
void SaveItems(const std::vector<TzdSqlOwned<T>>& aList, TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(static_cast<int32_t>(aList.size()));
  for (auto& item : aList) aStream.WriteNode(item.get());
}

template <class T>
void LoadItems(std::vector<TzdSqlOwned<T>>& aList, TzdSqlPSMReader& aStream, TzdSqlNode* aParent) {
  aList.clear();
  int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) aList.emplace_back(aStream.ReadNodeAs<T>(aParent).release());
}

// Stops at the first item that says yes; an empty list gives False, so a condition without items
// depends on and refers to nothing.
template <class T, class F>
bool AnyItem(const std::vector<TzdSqlOwned<T>>& aList, F&& aTest) {
  for (auto& item : aList)
    if (aTest(item.get())) return true;
  return false;
}

// Stops at the first item that says no; an empty list gives True, so a condition without items
// counts as deterministic and as a valid filter.
template <class T, class F>
bool EveryItem(const std::vector<TzdSqlOwned<T>>& aList, F&& aTest) {
  for (auto& item : aList)
    if (!aTest(item.get())) return false;
  return true;
}

}  // namespace

// The questions every level passes down: any item (DependsOn, RefersTo,
// ...) or every item (IsDeterministic, IsValidFilterStatement).
#define ZD_SQL_COND_QUESTIONS(Class, List)                                                               \
  bool Class::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {                            \
    return AnyItem(List, [&](auto* i) { return i->DependsOn(aContext, aTable); });                      \
  }                                                                                                      \
  bool Class::RefersTo(const std::u16string& aTableName) {                                              \
    return AnyItem(List, [&](auto* i) { return i->RefersTo(aTableName); });                             \
  }                                                                                                      \
  bool Class::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {          \
    return AnyItem(List, [&](auto* i) { return i->RefersTo2(aTableName, aColumnName); });               \
  }                                                                                                      \
  bool Class::RefersToContextVars(TzdSqlContext* aContext) {                                            \
    return AnyItem(List, [&](auto* i) { return i->RefersToContextVars(aContext); });                    \
  }                                                                                                      \
  bool Class::RequiresTableScan() {                                                                     \
    return AnyItem(List, [&](auto* i) { return i->RequiresTableScan(); });                              \
  }                                                                                                      \
  bool Class::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {                               \
    return EveryItem(List, [&](auto* i) { return i->IsDeterministic(aContext, aWithinRow); });          \
  }                                                                                                      \
  bool Class::IsCorrelatedSubquery(TzdSqlContext* aContext) {                                           \
    return List.size() == 1 && List[0]->IsCorrelatedSubquery(aContext);                                 \
  }                                                                                                      \
  bool Class::IsValidFilterStatement() {                                                                \
    return EveryItem(List, [&](auto* i) { return i->IsValidFilterStatement(); });                       \
  }                                                                                                      \
  bool Class::IsAggregate(bool aStrict) { return List.size() == 1 && List[0]->IsAggregate(aStrict); }   \
  void Class::Validate(TzdSqlContext* aContext) {                                                       \
    for (auto& item : List) item->Validate(aContext);                                                   \
  }                                                                                                      \
  void Class::Unbind() {                                                                                \
    for (auto& item : List) item->Unbind();                                                             \
  }                                                                                                      \
  void Class::Assign(TzdSqlNode* aSource) {                                                             \
    CheckSameClass(aSource);                                                                            \
    AssignItems(List, static_cast<Class*>(aSource)->List, this);                                        \
    ResetStaticCheck();                                                                                 \
  }                                                                                                      \
  TzdSqlNodePtr Class::Clone(TzdSqlNode* aParent) {                                                     \
    TzdSqlOwned<Class> copy(zdCreate<Class>(aParent));                                                  \
    copy->Assign(this);                                                                                 \
    return copy;                                                                                        \
  }                                                                                                      \
  bool Class::Equals(TzdSqlNode* aNode) {                                                               \
    Class* other = SameClass<Class>(this, aNode);                                                       \
    return other != nullptr && EqualItems(List, other->List);                                           \
  }                                                                                                      \
  void Class::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {         \
    aCallback(this, aUserData);                                                                         \
    for (auto& item : List) item->Traverse(aCallback, aUserData, aIncludeNested);                       \
  }                                                                                                      \
  void Class::LoadFromStream(TzdSqlPSMReader& aStream) { LoadItems(List, aStream, this); }              \
  void Class::SaveToStream(TzdSqlPSMWriter& aStream) { SaveItems(List, aStream); }                      \
  TzdLocaleDescriptor* Class::GetLocaleDesc(TzdSqlContext* aContext) {                                  \
    return List.empty() ? nullptr : List[0]->GetLocaleDesc(aContext);                                   \
  }                                                                                                      \
  int32_t Class::GetSize(TzdSqlContext* aContext) {                                                     \
    return List.size() == 1 ? List[0]->GetSize(aContext) : 1;                                           \
  }                                                                                                      \
  int32_t Class::GetDecimals(TzdSqlContext* aContext) {                                                 \
    return List.size() == 1 ? List[0]->GetDecimals(aContext) : 0;                                       \
  }                                                                                                      \
  std::u16string Class::GetTitle(bool aQualified) {                                                     \
    return List.size() == 1 ? List[0]->GetTitle(aQualified) : u"COND";                                  \
  }                                                                                                      \
  bool Class::IsBoolean(TzdSqlContext* aContext) {                                                      \
    return List.size() == 1 ? List[0]->IsBoolean(aContext) : true;                                      \
  }

// ---------------------------------------------------------------------------
// TzdSqlCondExp

TzdSqlCondExp::TzdSqlCondExp(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlCondExp::~TzdSqlCondExp() = default;

TzdSqlCondTerm* TzdSqlCondExp::AddCondTerm(TzdSqlCondTerm* aTerm) {
  CondTermList.emplace_back(aTerm);
  return aTerm;
}

void TzdSqlCondExp::SetCondTerm(int32_t aIndex, TzdSqlCondTerm* aValue) {
  // at raises std::out_of_range for a bad index; a negative one becomes a huge size_t and is
  // caught the same way. The term held before is destroyed.
  CondTermList.at(static_cast<size_t>(aIndex)).reset(aValue);
}

void TzdSqlCondExp::DeleteCondTerm(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetCondTermCount()) throw EzdListError(u"List index out of bounds");
  CondTermList.erase(CondTermList.begin() + aIndex);
}

// The full-text search reads one CONTAINS predicate's records for the whole
// condition, which holds only when every other term and factor merely
// narrows them: an OR beside it, a second one or a NOT over it is refused.
TzdSqlCPContains* TzdSqlCondExp::GetContainsPrimary() {
  // One term means no OR, so its answer stands. With two or more, a CONTAINS in any of them
  // raises; an empty list passes through to nil.
  if (CondTermList.size() == 1) return CondTermList[0]->GetContainsPrimary();
  for (auto& term : CondTermList)
    if (term->GetContainsPrimary() != nullptr)
      throw EzdInternalSQLException(u"Combining the result of a CONTAINS phrases using OR is currently not supported");
  return nullptr;
}

// With exactly one term the expression is transparent: size, decimals, title, aggregate and
// subquery answers are that term's. With more it counts as a Boolean of size 1 without decimals,
// titled COND, and is neither aggregate nor correlated subquery. The locale is the first term's in
// both cases. Assign also resets the static check, since a constant found earlier belonged to the
// replaced terms.
ZD_SQL_COND_QUESTIONS(TzdSqlCondExp, CondTermList)

TzdSqlTriStateBool TzdSqlCondExp::AsBoolean(TzdSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValueBool;
  if (CondTermList.empty()) return tsbUnknown;
  // OR starts from False. A True ends the loop, while an Unknown is only remembered, because a
  // later True still outweighs it: False, Unknown, False gives Unknown, and False, Unknown, True
  // gives True.
  TzdSqlTriStateBool result = tsbFalse;
  for (auto& term : CondTermList) {
    TzdSqlTriStateBool value = term->AsBoolean(aContext);
    if (value == tsbTrue) return tsbTrue;
    if (value == tsbUnknown) result = tsbUnknown;
  }
  return result;
}

TzdSqlTriStateBool TzdSqlCondExp::AsBooleanLevel(int32_t aLevel, TzdSqlContext* aContext) {
  // The same OR as in AsBoolean, but each term leaves out its factors below aLevel. A term whose
  // factors are all left out answers True, which makes the whole expression True.
  if (HasStaticValue(aContext)) return ConstantValueBool;
  if (CondTermList.empty()) return tsbUnknown;
  TzdSqlTriStateBool result = tsbFalse;
  for (auto& term : CondTermList) {
    TzdSqlTriStateBool value = term->AsBooleanLevel(aLevel, aContext);
    if (value == tsbTrue) return tsbTrue;
    if (value == tsbUnknown) result = tsbUnknown;
  }
  return result;
}

void TzdSqlCondExp::SetLevelDep(TzdSqlContext* aContext, const std::vector<TzdSqlTableProxy*>& aLevels) {
  for (auto& term : CondTermList) term->SetLevelDep(aContext, aLevels);
}

void TzdSqlCondExp::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValueVar;
    return;
  }
  // A single term hands its value through unchanged, so a number, text or NULL survives here.
  // Several terms have only a joint truth, which becomes a Boolean below.
  if (CondTermList.size() == 1) {
    CondTermList[0]->GetValue(aContext, aResult);
    return;
  }
  aResult = TzdVariant::Boolean(zdSqlTriStateAsBool(AsBoolean(aContext)));
}

void TzdSqlCondExp::CheckIfStatic(TzdSqlContext* aContext) {
  // Marked as checked, and not yet constant, before the terms are asked: AsBoolean and GetValue
  // run below and ask HasStaticValue themselves, and they have to compute the value rather than
  // read the caches being filled.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (auto& term : CondTermList)
    if (!term->HasStaticValue(aContext)) return;
  // Both caches: the value keeps a single predicate's NULL, so that folding
  // never changes what the node reads as.
  ConstantValueBool = AsBoolean(aContext);
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValueVar = std::move(value);
  FHasStaticValue = true;
}

TzdFieldType TzdSqlCondExp::GetType(TzdSqlContext* aContext) {
  // A single term may have any type, as the value of a SET does; only a real OR demands Boolean
  // from each term.
  if (CondTermList.size() == 1) return CondTermList[0]->GetType(aContext);
  for (auto& term : CondTermList)
    if (term->GetType(aContext) != zdtBoolean) RaiseTypeMismatch(u"");
  return zdtBoolean;
}

void TzdSqlCondExp::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (CondTermList.size() == 1) {
    CondTermList[0]->MatchType(aContext, aExpectedType);
    return;
  }
  if (aExpectedType != GetType(aContext)) RaiseTypeMismatch(u"");
}

std::u16string TzdSqlCondExp::ToString() { return JoinItems(CondTermList, u" OR"); }

// ---------------------------------------------------------------------------
// TzdSqlCondTerm

TzdSqlCondTerm::TzdSqlCondTerm(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlCondTerm::~TzdSqlCondTerm() = default;

TzdSqlCondFactor* TzdSqlCondTerm::AddCondFactor(TzdSqlCondFactor* aFactor) {
  fCondFactorList.emplace_back(aFactor);
  return aFactor;
}

TzdSqlCondFactor* TzdSqlCondTerm::InsertCondFactor(int32_t aIndex, TzdSqlCondFactor* aFactor) {
  // Ownership is taken before the index test, so a factor refused with an error is freed. An
  // aIndex equal to the count is allowed and appends.
  TzdSqlOwned<TzdSqlCondFactor> owned(aFactor);
  if (aIndex < 0 || aIndex > GetCondFactorCount()) throw EzdListError(u"List index out of bounds");
  fCondFactorList.insert(fCondFactorList.begin() + aIndex, std::move(owned));
  return aFactor;
}

void TzdSqlCondTerm::DeleteCondFactor(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetCondFactorCount()) throw EzdListError(u"List index out of bounds");
  fCondFactorList.erase(fCondFactorList.begin() + aIndex);
}

void TzdSqlCondTerm::RemoveFactor(TzdSqlCondFactor* aItem) {
  // The factor is detached, not deleted: release empties the owner before erase destroys it, and
  // the caller has to own aItem from then on. The iterator is not used after erase, as the method
  // returns at once. A factor that is not in the list raises.
  for (auto it = fCondFactorList.begin(); it != fCondFactorList.end(); ++it) {
    if (it->get() == aItem) {
      (void)it->release();
      fCondFactorList.erase(it);
      return;
    }
  }
  throw EzdInternalSQLException(u"Factor not found");
}

TzdSqlCPContains* TzdSqlCondTerm::GetContainsPrimary() {
  // All factors are visited even after a hit, so a second CONTAINS, or one under NOT, raises
  // instead of being passed over.
  TzdSqlCPContains* found = nullptr;
  for (auto& factor : fCondFactorList) {
    TzdSqlCPContains* contains = factor->GetContainsPrimary();
    if (contains == nullptr) continue;
    if (found != nullptr)
      throw EzdInternalSQLException(
          u"Multiple CONTAINS phrases in a single table expression are currently not supported");
    found = contains;
  }
  return found;
}

void TzdSqlCondTerm::UpdateKnownValue() {
  // The term knows its truth only when its factors all agree: True, True gives True, but True next
  // to an undetermined factor gives unknown, and the term is evaluated normally. A single known
  // False among others is not used here; AsBooleanLevel meets it in its loop.
  ctKnownValue = kvUnknown;
  if (fCondFactorList.empty()) return;
  TzdSqlKnownValue first = fCondFactorList[0]->GetKnownValue();
  for (auto& factor : fCondFactorList)
    if (factor->GetKnownValue() != first) return;
  ctKnownValue = first;
}

ZD_SQL_COND_QUESTIONS(TzdSqlCondTerm, fCondFactorList)

TzdSqlTriStateBool TzdSqlCondTerm::AsBoolean(TzdSqlContext* aContext) {
  // No level is below INT32_MIN, so no factor is skipped.
  return AsBooleanLevel(INT32_MIN, aContext);
}

TzdSqlTriStateBool TzdSqlCondTerm::AsBooleanLevel(int32_t aLevel, TzdSqlContext* aContext) {
  // The known value comes even before the constant, and whatever aLevel is: it covers all factors
  // of the term.
  if (ctKnownValue == kvTrue) return tsbTrue;
  if (ctKnownValue == kvFalse) return tsbFalse;
  if (HasStaticValue(aContext)) return ConstantValueBool;
  // AND starts from True. False ends the loop, and Unknown is only remembered since a later False
  // outweighs it: True, Unknown, True gives Unknown, and True, Unknown, False gives False. With no
  // factor evaluated the answer is True.
  TzdSqlTriStateBool result = tsbTrue;
  for (auto& factor : fCondFactorList) {
    // Factors of lower levels are not tested here, so the answer says nothing about them: for
    // aLevel 1, a factor of level 0 is passed over and those of 1, 2 and 3 are evaluated.
    if (factor->GetEvalLevel() < aLevel) continue;
    TzdSqlTriStateBool value = factor->AsBoolean(aContext);
    if (value == tsbFalse) return tsbFalse;
    if (value == tsbUnknown) result = tsbUnknown;
  }
  return result;
}

// A factor's level is the first join level whose table it depends on; one
// that depends on none is evaluated after the last level.
void TzdSqlCondTerm::SetLevelDep(TzdSqlContext* aContext, const std::vector<TzdSqlTableProxy*>& aLevels) {
  for (auto& factor : fCondFactorList) {
    int32_t level = static_cast<int32_t>(aLevels.size());
    // Running downwards leaves the lowest matching index. With three tables and a factor on tables
    // 0 and 2, level goes from 3 to 2 and then to 0; a factor on no table keeps 3.
    for (int32_t i = level - 1; i >= 0; --i)
      if (factor->DependsOn(aContext, aLevels[static_cast<size_t>(i)])) level = i;
    factor->SetEvalLevel(level);
  }
}

void TzdSqlCondTerm::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValueVar;
    return;
  }
  if (fCondFactorList.size() == 1) {
    fCondFactorList[0]->GetValue(aContext, aResult);
    return;
  }
  aResult = TzdVariant::Boolean(zdSqlTriStateAsBool(AsBoolean(aContext)));
}

void TzdSqlCondTerm::CheckIfStatic(TzdSqlContext* aContext) {
  // The flags are set first for the same reason as in the expression. One factor that is not
  // constant ends the check, even when another is a constant False, so the term is then evaluated
  // each time.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (auto& factor : fCondFactorList)
    if (!factor->HasStaticValue(aContext)) return;
  // Both caches: the value keeps a single predicate's NULL, so that folding
  // never changes what the node reads as.
  ConstantValueBool = AsBoolean(aContext);
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValueVar = std::move(value);
  FHasStaticValue = true;
}

TzdFieldType TzdSqlCondTerm::GetType(TzdSqlContext* aContext) {
  if (fCondFactorList.size() == 1) return fCondFactorList[0]->GetType(aContext);
  // The results are dropped; the calls are made so that a factor can raise its own type error.
  // Unlike the expression, the term does not demand Boolean here.
  for (auto& factor : fCondFactorList) factor->GetType(aContext);
  return zdtBoolean;
}

void TzdSqlCondTerm::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (fCondFactorList.size() < 2) {
    if (!fCondFactorList.empty()) fCondFactorList[0]->MatchType(aContext, aExpectedType);
    return;
  }
  if (aExpectedType != zdtBoolean) RaiseTypeMismatch(u"");
  // The first factor's type becomes the measure for the others, so with several factors they are
  // checked against each other and not against aExpectedType.
  TzdFieldType first = fCondFactorList[0]->GetType(aContext);
  for (size_t i = 1; i < fCondFactorList.size(); ++i) fCondFactorList[i]->MatchType(aContext, first);
}

std::u16string TzdSqlCondTerm::ToString() { return JoinItems(fCondFactorList, u" AND"); }

// ---------------------------------------------------------------------------
// TzdSqlCondFactor

TzdSqlCondFactor::TzdSqlCondFactor(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlCondFactor::~TzdSqlCondFactor() = default;

void TzdSqlCondFactor::SetKnownValue(TzdSqlKnownValue aValue) {
  // The factor keeps the value even without a parent, and a parent that is no term is left alone.
  // With a term, its combined value is worked out again at once, so that the shortcut in
  // AsBooleanLevel reflects the change.
  cfKnownValue = aValue;
  // Set for each key bound at every run: a factor's parent is nearly
  // always a term of its own class, which spares the class tree's search.
  TzdSqlNode* parent = GetParent();
  if (parent == nullptr) return;
  auto* term = typeid(*parent) == typeid(TzdSqlCondTerm) ? static_cast<TzdSqlCondTerm*>(parent)
                                                          : dynamic_cast<TzdSqlCondTerm*>(parent);
  if (term != nullptr) term->UpdateKnownValue();
}

TzdSqlTriStateBool TzdSqlCondFactor::AsBoolean(TzdSqlContext* aContext) {
  // The known value is returned without applying FUnaryNot, so whoever sets it must state the
  // truth of the whole factor, NOT included.
  if (cfKnownValue == kvTrue) return tsbTrue;
  if (cfKnownValue == kvFalse) return tsbFalse;
  if (HasStaticValue(aContext)) return ConstantValueBool;
  TzdVariant value;
  FCondPrimary->GetValue(aContext, value);
  return zdSqlValueToTriState(value, FUnaryNot);
}

void TzdSqlCondFactor::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValueVar;
    return;
  }
  // A NOT has no value but its truth, so it is reduced to a Boolean; without it the predicate's
  // value goes out as it is, NULL or text included.
  if (FUnaryNot) {
    aResult = TzdVariant::Boolean(zdSqlTriStateAsBool(AsBoolean(aContext)));
    return;
  }
  FCondPrimary->GetValue(aContext, aResult);
}

void TzdSqlCondFactor::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FCondPrimary->HasStaticValue(aContext)) {
    // An IS [NOT] NULL test on a plain field reads the field's null flag.
    auto* test = dynamic_cast<TzdSqlCPIs*>(FCondPrimary.get());
    // The factor itself still gets no constant: the field's flag can change from row to row, and
    // only the way the test reads it is switched.
    if (test != nullptr && test->IsNullFilterOnField(aContext)) test->SwitchToFieldBound();
    return;
  }
  // Both caches: the value keeps a single predicate's NULL, so that folding
  // never changes what the node reads as. A factor whose constant has no
  // truth value (a text read as the value of SET) stays unfolded: its
  // value is read as it is, and a condition that needs its truth raises
  // where it asks.
  try {
    ConstantValueBool = AsBoolean(aContext);
  } catch (const EzdVariantError&) {
    return;
  }
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValueVar = std::move(value);
  FHasStaticValue = true;
}

TzdFieldType TzdSqlCondFactor::GetType(TzdSqlContext* aContext) {
  return FUnaryNot ? zdtBoolean : FCondPrimary->GetType(aContext);
}

int32_t TzdSqlCondFactor::GetSize(TzdSqlContext* aContext) {
  return FUnaryNot ? 1 : FCondPrimary->GetSize(aContext);
}

int32_t TzdSqlCondFactor::GetDecimals(TzdSqlContext* aContext) { return FCondPrimary->GetDecimals(aContext); }

TzdLocaleDescriptor* TzdSqlCondFactor::GetLocaleDesc(TzdSqlContext* aContext) {
  return FCondPrimary->GetLocaleDesc(aContext);
}

std::u16string TzdSqlCondFactor::GetTitle(bool aQualified) { return FCondPrimary->GetTitle(aQualified); }

bool TzdSqlCondFactor::IsBoolean(TzdSqlContext* aContext) { return FCondPrimary->IsBoolean(aContext); }

void TzdSqlCondFactor::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  // Under NOT the predicate is not asked at all, since the factor's result is Boolean whatever the
  // operand's type.
  if (!FUnaryNot)
    FCondPrimary->MatchType(aContext, aExpectedType);
  else if (aExpectedType != zdtBoolean)
    RaiseTypeMismatch(u"");
}

bool TzdSqlCondFactor::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return FCondPrimary->DependsOn(aContext, aTable);
}
bool TzdSqlCondFactor::RefersTo(const std::u16string& aTableName) { return FCondPrimary->RefersTo(aTableName); }
bool TzdSqlCondFactor::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FCondPrimary->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlCondFactor::RefersToContextVars(TzdSqlContext* aContext) {
  return FCondPrimary->RefersToContextVars(aContext);
}
TzdSqlCPContains* TzdSqlCondFactor::GetContainsPrimary() {
  // A factor that has no predicate answers nil. The predicate is asked before the NOT is looked
  // at, so NOT raises only over a CONTAINS.
  TzdSqlCPContains* contains = FCondPrimary ? FCondPrimary->GetContainsPrimary() : nullptr;
  if (contains != nullptr && FUnaryNot)
    throw EzdInternalSQLException(u"Negating the result of a CONTAINS phrases is currently not supported");
  return contains;
}
bool TzdSqlCondFactor::RequiresTableScan() { return FCondPrimary->RequiresTableScan(); }
bool TzdSqlCondFactor::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return FCondPrimary->IsDeterministic(aContext, aWithinRow);
}
bool TzdSqlCondFactor::IsCorrelatedSubquery(TzdSqlContext* aContext) {
  return FCondPrimary->IsCorrelatedSubquery(aContext);
}
bool TzdSqlCondFactor::IsValidFilterStatement() { return FCondPrimary->IsValidFilterStatement(); }
// Under NOT the factor's result is computed from the aggregate and is not the aggregate itself, so
// the answer is False.
bool TzdSqlCondFactor::IsAggregate(bool aStrict) { return !FUnaryNot && FCondPrimary->IsAggregate(aStrict); }
void TzdSqlCondFactor::Validate(TzdSqlContext* aContext) { FCondPrimary->Validate(aContext); }

void TzdSqlCondFactor::Unbind() {
  if (FCondPrimary) FCondPrimary->Unbind();
}

void TzdSqlCondFactor::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCondFactor*>(aSource);
  // The old predicate goes first, and stays nil when the source has none. Known value and
  // evaluation level are not copied: the copy needs its own SetKnownValue and SetLevelDep.
  FCondPrimary.reset();
  if (source->FCondPrimary) {
    TzdSqlNodePtr copy = source->FCondPrimary->Clone(this);
    FCondPrimary.reset(static_cast<TzdSqlCP*>(copy.release()));
  }
  FUnaryNot = source->FUnaryNot;
  // A constant found earlier was computed from the old predicate and NOT, so it must not be served
  // any longer.
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlCondFactor::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCondFactor> copy(zdCreate<TzdSqlCondFactor>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCondFactor::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCondFactor>(this, aNode);
  // NOT is part of the identity, so x and NOT x differ. The known value and the evaluation level
  // are left out, as they are not part of the statement's text.
  return other != nullptr && other->FUnaryNot == FUnaryNot && NodesIdentical(FCondPrimary.get(), other->FCondPrimary.get());
}

std::u16string TzdSqlCondFactor::ToString() { return (FUnaryNot ? u" NOT" : u"") + FCondPrimary->ToString(); }

void TzdSqlCondFactor::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCondPrimary) FCondPrimary->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlCondFactor::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Only 1 stands for NOT; any other number reads as no NOT. The number comes before the
  // predicate, in the order SaveToStream writes them.
  FUnaryNot = aStream.ReadInt() == 1;
  FCondPrimary = aStream.ReadNodeAs<TzdSqlCP>(this);
}

void TzdSqlCondFactor::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(FUnaryNot ? 1 : 0);
  aStream.WriteNode(FCondPrimary.get());
}
