// The parts of a query expression: the term chain, the term with its
// INTERSECT primaries and the primary. Copies, comparison, text and stream
// forms, traversal and the questions forwarded down to the SELECTs. See
// zdsqlTableExp_QueryExp.h.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

// Three nested node classes pass work down a ladder: the expression hands nearly everything to its
// single term, the term to its first primary and the further ones intersected with it, and a
// primary to a SELECT, a bracketed inner expression or another statement. A bracketed expression
// starts the same ladder again, so the calls recurse with the nesting of the query. Yes-or-no
// questions about references ask all branches of a term, while name lookups go to its first
// primary alone. The term of an expression and the first primary of a term must be set before most
// calls, which assert them; unbinding and traversal accept a tree that is still incomplete. A term
// also keeps a result table, which it lets go when it is unbound or destroyed.
constexpr char16_t kUnit[] = u"zdsqlTableExp";

// Clone returns the copy as a plain node, so ownership is released and taken up again under the
// child's own type. The static cast relies on Clone creating the class it was called on. A null
// child gives null, which lets the Assign methods pass optional children unchecked.
template <class T>
TzdSqlOwned<T> CloneChild(T* aChild, TzdSqlNode* aParent) {
  if (aChild == nullptr) return nullptr;
  TzdSqlNodePtr copy = aChild->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

// Reads the presence flag and, if it is set, the node behind it. This is the counterpart of
// WriteNodeOpt in SaveToStream of the primary; after a false flag nothing more is read for this
// child.
template <class T>
TzdSqlOwned<T> ReadOptAs(TzdSqlPSMReader& aStream, TzdSqlNode* aOwner) {
  if (!aStream.ReadBool()) return nullptr;
  return aStream.ReadNodeAs<T>(aOwner);
}

// The result field of aSelect's output column that is the plain field
// aField, nil when none.
TzdSqlFieldProxy* SelectResultFieldOf(TzdSqlSELECT* aSelect, TzdSqlContext* aContext, TzdSqlFieldProxy* aField) {
  TzdSqlSelectionList* list = aSelect->GetSelectionList();
  if (list == nullptr || aField == nullptr) return nullptr;
  // The position in the select list is also the field number in the result table. For SELECT b, a
  // and the field a the loop stops at i = 1 and returns result field 1. If the same field is
  // selected twice, the first column wins.
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TzdSqlSimpleExpression* exp = list->GetSelection(i)->GetSimpleExpression();
    TzdSqlFieldProxy* field = nullptr;
    // IsField hands the field back through its second argument. The fields are then compared by
    // pointer, so a field of the same name in another table does not match.
    if (exp != nullptr && exp->IsField(aContext, field) && field == aField) {
      // The false asks for the table without its data, as the fields are all that is needed here.
      // The count is checked before indexing, because the result may be absent or have fewer
      // fields than the select list has items.
      TzdSqlTableProxy* result = aSelect->GetResultTable(aContext, false);
      return result != nullptr && i < result->FieldCount() ? result->FieldNC(i) : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

// ===========================================================================
// TzdSqlNonJoinTableExp

TzdSqlNonJoinTableExp::TzdSqlNonJoinTableExp(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlNonJoinTableExp::~TzdSqlNonJoinTableExp() = default;
void TzdSqlNonJoinTableExp::SetNonJoinTableTerm(TzdSqlNonJoinTableTerm* aValue) { FNonJoinTableTerm.reset(aValue); }

// The forwarding methods reach the term through this accessor, so an expression used before its
// term is set fails at the assertion and not somewhere below.
TzdSqlNonJoinTableTerm* TzdSqlNonJoinTableExp::Term() const {
  zdAssert(FNonJoinTableTerm != nullptr, kUnit);
  return FNonJoinTableTerm.get();
}

// Reports the result table as it stands and accepts a missing term with null. The overload below
// takes a context, goes through Term() and therefore needs the term.
TzdSqlTableProxy* TzdSqlNonJoinTableExp::GetResultTable() const {
  return FNonJoinTableTerm ? FNonJoinTableTerm->GetResultTable() : nullptr;
}
TzdSqlTableProxy* TzdSqlNonJoinTableExp::GetResultTable(TzdSqlContext* aContext, bool aNeedData) {
  return Term()->GetResultTable(aContext, aNeedData);
}
void TzdSqlNonJoinTableExp::EnsureResultTable(TzdSqlContext* aContext, bool aNeedData) {
  Term()->EnsureResultTable(aContext, aNeedData);
}
uint32_t TzdSqlNonJoinTableExp::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                        int64_t& aRecordsRead, int64_t& aRowsAffected) {
  return Term()->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}
bool TzdSqlNonJoinTableExp::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return Term()->DependsOn(aContext, aTable);
}
TzdSqlFieldProxy* TzdSqlNonJoinTableExp::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                                     const std::u16string& aFieldName,
                                                     const std::u16string& aTableName) {
  return Term()->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
}
TzdSqlTableProxy* TzdSqlNonJoinTableExp::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                                     const std::u16string& aTableName,
                                                     const std::u16string& aDatabaseName) {
  return Term()->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
}
// Translates a field of the source tables into the matching field of the result. The search ends
// in SelectResultFieldOf for the SELECT that is reached, and null means that the field is not a
// plain output column there.
TzdSqlFieldProxy* TzdSqlNonJoinTableExp::MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField) {
  return Term()->MapToResultField(aContext, aField);
}
bool TzdSqlNonJoinTableExp::RefersTo(const std::u16string& aTableName) { return Term()->RefersTo(aTableName); }
bool TzdSqlNonJoinTableExp::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return Term()->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlNonJoinTableExp::RefersToContextVars(TzdSqlContext* aContext) {
  return Term()->RefersToContextVars(aContext);
}
bool TzdSqlNonJoinTableExp::RefersToTemp() { return Term()->RefersToTemp(); }
bool TzdSqlNonJoinTableExp::IsResultTable(TzdSqlTableProxy* aTable) { return Term()->IsResultTable(aTable); }
bool TzdSqlNonJoinTableExp::IsSelectInto() { return Term()->IsSelectInto(); }
TzdSqlTableRefresher TzdSqlNonJoinTableExp::GetRefresh() { return Term()->GetRefresh(); }
bool TzdSqlNonJoinTableExp::Simplify() { return Term()->Simplify(); }
// Tests the pointer instead of calling Term(), so an expression that never received a term can be
// unbound without tripping the assertion.
void TzdSqlNonJoinTableExp::Unbind() {
  if (FNonJoinTableTerm) FNonJoinTableTerm->Unbind();
}

// The class check must come before the static cast, which verifies nothing itself. The new term
// gets this node as its parent, and the previous term is destroyed when it is replaced.
void TzdSqlNonJoinTableExp::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  FNonJoinTableTerm = CloneChild(static_cast<TzdSqlNonJoinTableExp*>(aSource)->FNonJoinTableTerm.get(), this);
}
// The copy is held by an owning pointer while Assign runs, so it is freed if cloning a child
// raises.
TzdSqlNodePtr TzdSqlNonJoinTableExp::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlNonJoinTableExp> copy(zdCreate<TzdSqlNonJoinTableExp>(aParent));
  copy->Assign(this);
  return copy;
}
// Compares the exact dynamic type, so an instance of a derived class is not equal to one of this
// class even when their terms match.
bool TzdSqlNonJoinTableExp::Equals(TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  return NodesIdentical(FNonJoinTableTerm.get(), static_cast<TzdSqlNonJoinTableExp*>(aNode)->FNonJoinTableTerm.get());
}
// The term is read as a mandatory node without a presence flag, matching SaveToStream, which
// writes it through the asserting accessor.
void TzdSqlNonJoinTableExp::LoadFromStream(TzdSqlPSMReader& aStream) {
  FNonJoinTableTerm = aStream.ReadNodeAs<TzdSqlNonJoinTableTerm>(this);
}
void TzdSqlNonJoinTableExp::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteNode(Term()); }
std::u16string TzdSqlNonJoinTableExp::ToString() { return Term()->ToString(); }
// Reports the node itself before its content; the callback thus sees parents ahead of their
// children.
void TzdSqlNonJoinTableExp::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FNonJoinTableTerm) FNonJoinTableTerm->Traverse(aCallback, aUserData, aIncludeNested);
}

// ===========================================================================
// TzdSqlNonJoinTableTerm

TzdSqlNonJoinTableTerm::TzdSqlNonJoinTableTerm(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlNonJoinTableTerm::~TzdSqlNonJoinTableTerm() = default;

// The result table is dealt with first, while this term is still a complete object that can be
// named as the owner, and only then does the base class do its part.
void TzdSqlNonJoinTableTerm::BeforeDestruction() {
  zdSqlFreeOwnedTable(FResultTable, this);
  TzdSqlLockNode::BeforeDestruction();
}

void TzdSqlNonJoinTableTerm::SetNonJoinTablePrimary(TzdSqlNonJoinTablePrimary* aValue) {
  FNonJoinTablePrimary.reset(aValue);
}

// Takes ownership of the primary, which must not be null. The ALL flag is stored on the added
// primary and not on the term, so each INTERSECT in the list can have its own.
void TzdSqlNonJoinTableTerm::AddSetPrimary(TzdSqlNonJoinTablePrimary* aSetPrimary, bool aAll) {
  FSetPrimaries.emplace_back(aSetPrimary);
  aSetPrimary->SetAll(aAll);
}

// Leaves the ALL flag of the primary as the caller has set it.
void TzdSqlNonJoinTableTerm::AddSetPrimary(TzdSqlNonJoinTablePrimary* aSetPrimary) {
  FSetPrimaries.emplace_back(aSetPrimary);
}

// Asserts like Term() one level up: a term without its first primary can answer none of the
// questions below.
TzdSqlNonJoinTablePrimary* TzdSqlNonJoinTableTerm::Primary() const {
  zdAssert(FNonJoinTablePrimary != nullptr, kUnit);
  return FNonJoinTablePrimary.get();
}

void TzdSqlNonJoinTableTerm::FreeOwnedResult() { zdSqlFreeOwnedTable(FResultTable, this); }

// One dependent branch is enough, as the intersection has to be computed anew when the data of
// either side changes. The first hit ends the search.
bool TzdSqlNonJoinTableTerm::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  if (Primary()->DependsOn(aContext, aTable)) return true;
  for (const auto& primary : FSetPrimaries) {
    if (primary->DependsOn(aContext, aTable)) return true;
  }
  return false;
}
// Names are resolved in the first primary alone. The intersected primaries are not searched, so a
// field found just in one of them gives null here.
TzdSqlFieldProxy* TzdSqlNonJoinTableTerm::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                                      const std::u16string& aFieldName,
                                                      const std::u16string& aTableName) {
  return Primary()->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
}
TzdSqlTableProxy* TzdSqlNonJoinTableTerm::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                                      const std::u16string& aTableName,
                                                      const std::u16string& aDatabaseName) {
  return Primary()->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
}
// Follows the same rule as the lookups: the first primary supplies the mapping.
TzdSqlFieldProxy* TzdSqlNonJoinTableTerm::MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField) {
  return Primary()->MapToResultField(aContext, aField);
}
bool TzdSqlNonJoinTableTerm::RefersTo(const std::u16string& aTableName) {
  if (Primary()->RefersTo(aTableName)) return true;
  for (const auto& primary : FSetPrimaries) {
    if (primary->RefersTo(aTableName)) return true;
  }
  return false;
}
bool TzdSqlNonJoinTableTerm::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (Primary()->RefersTo2(aTableName, aColumnName)) return true;
  for (const auto& primary : FSetPrimaries) {
    if (primary->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}
bool TzdSqlNonJoinTableTerm::RefersToContextVars(TzdSqlContext* aContext) {
  if (Primary()->RefersToContextVars(aContext)) return true;
  for (const auto& primary : FSetPrimaries) {
    if (primary->RefersToContextVars(aContext)) return true;
  }
  return false;
}
bool TzdSqlNonJoinTableTerm::RefersToTemp() {
  if (Primary()->RefersToTemp()) return true;
  for (const auto& primary : FSetPrimaries) {
    if (primary->RefersToTemp()) return true;
  }
  return false;
}
// The null test has to come first. FResultTable may itself be null, and a null argument would then
// compare equal to it.
bool TzdSqlNonJoinTableTerm::IsResultTable(TzdSqlTableProxy* aTable) {
  if (aTable == nullptr) return false;
  if (aTable == FResultTable || Primary()->IsResultTable(aTable)) return true;
  for (const auto& primary : FSetPrimaries) {
    if (primary->IsResultTable(aTable)) return true;
  }
  return false;
}
// A term with INTERSECT primaries never counts as SELECT INTO, even if its first SELECT names a
// target table.
bool TzdSqlNonJoinTableTerm::IsSelectInto() { return FSetPrimaries.empty() && Primary()->IsSelectInto(); }
// An intersection gets an empty refresher, since its rows do not come from one SELECT whose
// refresher could stand for the whole.
TzdSqlTableRefresher TzdSqlNonJoinTableTerm::GetRefresh() {
  if (!FSetPrimaries.empty()) return {};
  return Primary()->GetRefresh();
}
// True means that something changed and the caller should ask again. The intersected primaries get
// their turn once the first one reports no change. If the first needs two steps and one further
// primary three, calls one and two return true from the first, call three runs all three steps of
// the other, and call four returns false.
bool TzdSqlNonJoinTableTerm::Simplify() {
  if (Primary()->Simplify()) return true;
  // Each branch settles before the next is asked (see TzdSqlTableExp).
  bool changed = false;
  for (const auto& primary : FSetPrimaries) {
    while (primary->Simplify()) changed = true;
  }
  return changed;
}
// Unbinds the branches before the term lets go of its own result table. The first primary is
// tested directly, so an incomplete term can be unbound too.
void TzdSqlNonJoinTableTerm::Unbind() {
  if (FNonJoinTablePrimary) FNonJoinTablePrimary->Unbind();
  for (const auto& primary : FSetPrimaries) primary->Unbind();
  FreeOwnedResult();
}

// Copies the syntax and leaves FResultTable out, so the copy does not share the result of the
// source.
void TzdSqlNonJoinTableTerm::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlNonJoinTableTerm*>(aSource);
  FNonJoinTablePrimary = CloneChild(source->FNonJoinTablePrimary.get(), this);
  FAll = source->FAll;
  FSetOp = source->FSetOp;
  // The list is emptied first because the loop appends; a term that already had primaries would
  // otherwise keep them in front of the copies.
  FSetPrimaries.clear();
  for (const auto& primary : source->FSetPrimaries) FSetPrimaries.push_back(CloneChild(primary.get(), this));
}
TzdSqlNodePtr TzdSqlNonJoinTableTerm::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlNonJoinTableTerm> copy(zdCreate<TzdSqlNonJoinTableTerm>(aParent));
  copy->Assign(this);
  return copy;
}
// The list sizes are compared before the loop, which indexes both lists with one counter. Order
// matters: the same primaries in another sequence are not equal.
bool TzdSqlNonJoinTableTerm::Equals(TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlNonJoinTableTerm*>(aNode);
  if (FAll != other->FAll || FSetOp != other->FSetOp || FSetPrimaries.size() != other->FSetPrimaries.size() ||
      !NodesIdentical(FNonJoinTablePrimary.get(), other->FNonJoinTablePrimary.get())) {
    return false;
  }
  for (size_t i = 0; i < FSetPrimaries.size(); ++i) {
    if (!NodesIdentical(FSetPrimaries[i].get(), other->FSetPrimaries[i].get())) return false;
  }
  return true;
}
// Reads in the order SaveToStream writes: first primary, ALL flag, set operator, count, then the
// intersected primaries. A change to one method needs the same change in the other.
void TzdSqlNonJoinTableTerm::LoadFromStream(TzdSqlPSMReader& aStream) {
  FNonJoinTablePrimary = aStream.ReadNodeAs<TzdSqlNonJoinTablePrimary>(this);
  FAll = aStream.ReadBool();
  const int32_t op = aStream.ReadInt();
  // The number is checked before it is cast to the enumeration, so a damaged stream raises a read
  // error instead of leaving an operator that no branch handles.
  if (op != soUnion && op != soExcept) throw EzdReadError(kzdReadErrorText);
  FSetOp = static_cast<TzdSqlSetOp>(op);
  FSetPrimaries.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FSetPrimaries.push_back(aStream.ReadNodeAs<TzdSqlNonJoinTablePrimary>(this));
}
// The count goes ahead of the primaries, because the reader has no other mark for the end of the
// list.
void TzdSqlNonJoinTableTerm::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(Primary());
  aStream.WriteBool(FAll);
  aStream.WriteInt(FSetOp);
  aStream.WriteInt(GetSetPrimariesCount());
  for (const auto& primary : FSetPrimaries) aStream.WriteNode(primary.get());
}
std::u16string TzdSqlNonJoinTableTerm::ToString() {
  // The INTERSECT primaries are part of the text: a message or a copy made
  // from it must not lose them.
  std::u16string text = Primary()->ToString();
  for (const auto& primary : FSetPrimaries) {
    text += u" INTERSECT ";
    // ALL is taken from the primary on the right of the operator. With the flag set on the second
    // of two primaries the text is the first, then INTERSECT ALL, then the second.
    if (primary->GetAll()) text += u"ALL ";
    text += primary->ToString();
  }
  return text;
}
// Goes from left to right as in the query text: the term, its first primary, then the intersected
// ones in list order.
void TzdSqlNonJoinTableTerm::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FNonJoinTablePrimary) FNonJoinTablePrimary->Traverse(aCallback, aUserData, aIncludeNested);
  for (const auto& primary : FSetPrimaries) primary->Traverse(aCallback, aUserData, aIncludeNested);
}

// ===========================================================================
// TzdSqlNonJoinTablePrimary

TzdSqlNonJoinTablePrimary::TzdSqlNonJoinTablePrimary(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}
TzdSqlNonJoinTablePrimary::~TzdSqlNonJoinTablePrimary() = default;
// Takes ownership and destroys a previous SELECT. Setting one kind of child does not clear the
// others, so the order in which the methods below test them decides which one answers.
void TzdSqlNonJoinTablePrimary::SetSelectSt(TzdSqlSELECT* aValue) { FSelectSt.reset(aValue); }
void TzdSqlNonJoinTablePrimary::SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue) { FNonJoinTableExp.reset(aValue); }

// The SELECT is asked ahead of the bracketed expression. Note that it takes its two arguments in
// the opposite order. A primary with neither of them depends on nothing.
bool TzdSqlNonJoinTablePrimary::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  if (FSelectSt) return FSelectSt->DependsOn(aTable, aContext);
  if (FNonJoinTableExp) return FNonJoinTableExp->DependsOn(aContext, aTable);
  return false;
}
// For a SELECT the name is searched in its FROM list, so this finds source fields and not output
// columns. A SELECT without a FROM list finds nothing and returns null.
TzdSqlFieldProxy* TzdSqlNonJoinTablePrimary::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                                         const std::u16string& aFieldName,
                                                         const std::u16string& aTableName) {
  if (FSelectSt) {
    TzdSqlTableRefList* from = FSelectSt->GetTableRefList();
    return from != nullptr ? from->LookupField(aContext, aDatabaseName, aFieldName, aTableName) : nullptr;
  }
  if (FNonJoinTableExp) return FNonJoinTableExp->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
  return nullptr;
}
// Takes the same path as LookupField, but aOwner is passed along to the FROM list as well.
TzdSqlTableProxy* TzdSqlNonJoinTablePrimary::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                                         const std::u16string& aTableName,
                                                         const std::u16string& aDatabaseName) {
  if (FSelectSt) {
    TzdSqlTableRefList* from = FSelectSt->GetTableRefList();
    return from != nullptr ? from->LookupTable(aContext, aOwner, aTableName, aDatabaseName) : nullptr;
  }
  if (FNonJoinTableExp) return FNonJoinTableExp->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
  return nullptr;
}
// This is where the mapping stops descending: a SELECT is searched by its select list, while a
// bracketed expression passes the question to its own term.
TzdSqlFieldProxy* TzdSqlNonJoinTablePrimary::MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField) {
  if (FSelectSt) return SelectResultFieldOf(FSelectSt.get(), aContext, aField);
  if (FNonJoinTableExp) return FNonJoinTableExp->MapToResultField(aContext, aField);
  return nullptr;
}
// Asks all the children that are present instead of stopping at the first kind, so a reference in
// any one of them is found.
bool TzdSqlNonJoinTablePrimary::RefersTo(const std::u16string& aTableName) {
  if (FExecStatement && FExecStatement->RefersTo(aTableName)) return true;
  if (FSelectSt && FSelectSt->RefersTo(aTableName)) return true;
  return FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName);
}
bool TzdSqlNonJoinTablePrimary::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FExecStatement && FExecStatement->RefersTo2(aTableName, aColumnName)) return true;
  if (FSelectSt && FSelectSt->RefersTo2(aTableName, aColumnName)) return true;
  return FNonJoinTableExp && FNonJoinTableExp->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlNonJoinTablePrimary::RefersToContextVars(TzdSqlContext* aContext) {
  if (FExecStatement && FExecStatement->RefersToContextVars(aContext)) return true;
  if (FSelectSt && FSelectSt->RefersToContextVars(aContext)) return true;
  return FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(aContext);
}
// A primary with FExecStatement counts as referring to temporary data at once; the statement
// itself is not asked.
bool TzdSqlNonJoinTablePrimary::RefersToTemp() {
  if (FExecStatement) return true;
  if (FSelectSt && FSelectSt->RefersToTemp()) return true;
  return FNonJoinTableExp && FNonJoinTableExp->RefersToTemp();
}
bool TzdSqlNonJoinTablePrimary::IsResultTable(TzdSqlTableProxy* aTable) {
  if (FSelectSt && FSelectSt->IsResultTable(aTable)) return true;
  return FNonJoinTableExp && FNonJoinTableExp->IsResultTable(aTable);
}
// Holds just for a SELECT that sits directly in this primary and names a target table. A SELECT
// INTO inside brackets is reached through FNonJoinTableExp and does not count.
bool TzdSqlNonJoinTablePrimary::IsSelectInto() {
  return FExecStatement == nullptr && FSelectSt != nullptr && !FSelectSt->GetTargetTablestr().empty();
}
// The refresher comes from the SELECT or from the bracketed expression; without either an empty
// one is returned.
TzdSqlTableRefresher TzdSqlNonJoinTablePrimary::GetRefresh() {
  if (FSelectSt) return FSelectSt->GetRefresh();
  if (FNonJoinTableExp) return FNonJoinTableExp->GetRefresh();
  return {};
}
// Returns after the first change, so the bracketed expression is reached when the SELECT has
// nothing left to simplify. The caller repeats the call until it returns false.
bool TzdSqlNonJoinTablePrimary::Simplify() {
  if (FSelectSt && FSelectSt->Simplify()) return true;
  return FNonJoinTableExp && FNonJoinTableExp->Simplify();
}
// Unlike the lookups this visits all children present, because each may hold tables of its own.
void TzdSqlNonJoinTablePrimary::Unbind() {
  if (FExecStatement) FExecStatement->Unbind();
  if (FSelectSt) FSelectSt->Unbind();
  if (FNonJoinTableExp) FNonJoinTableExp->Unbind();
}

// A child that is absent in the source becomes null here as well, so nothing of the former content
// survives.
void TzdSqlNonJoinTablePrimary::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlNonJoinTablePrimary*>(aSource);
  FExecStatement = CloneChild(source->FExecStatement.get(), this);
  FSelectSt = CloneChild(source->FSelectSt.get(), this);
  FNonJoinTableExp = CloneChild(source->FNonJoinTableExp.get(), this);
  FAll = source->FAll;
}
TzdSqlNodePtr TzdSqlNonJoinTablePrimary::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlNonJoinTablePrimary> copy(zdCreate<TzdSqlNonJoinTablePrimary>(aParent));
  copy->Assign(this);
  return copy;
}
// The ALL flag is part of the comparison: the same SELECT added with and without ALL gives two
// different primaries.
bool TzdSqlNonJoinTablePrimary::Equals(TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlNonJoinTablePrimary*>(aNode);
  return FAll == other->FAll && NodesIdentical(FExecStatement.get(), other->FExecStatement.get()) &&
         NodesIdentical(FSelectSt.get(), other->FSelectSt.get()) &&
         NodesIdentical(FNonJoinTableExp.get(), other->FNonJoinTableExp.get());
}
// The bracketed expression comes first, then the SELECT, the statement and the ALL flag. This is
// the stream order of SaveToStream and differs from the order used in Assign.
void TzdSqlNonJoinTablePrimary::LoadFromStream(TzdSqlPSMReader& aStream) {
  FNonJoinTableExp = ReadOptAs<TzdSqlNonJoinTableExp>(aStream, this);
  FSelectSt = ReadOptAs<TzdSqlSELECT>(aStream, this);
  FExecStatement = ReadOptAs<TzdSqlRootNode>(aStream, this);
  FAll = aStream.ReadBool();
}
// Absent children are written too, as an empty mark, so that the reader can tell the three
// positions apart.
void TzdSqlNonJoinTablePrimary::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNodeOpt(FNonJoinTableExp.get());
  aStream.WriteNodeOpt(FSelectSt.get());
  aStream.WriteNodeOpt(FExecStatement.get());
  aStream.WriteBool(FAll);
}
// The brackets keep the grouping of an inner expression visible in the text. They bring a leading
// blank of their own, so after INTERSECT two blanks stand before the bracket.
std::u16string TzdSqlNonJoinTablePrimary::ToString() {
  if (FExecStatement) return FExecStatement->ToString();
  if (FSelectSt) return FSelectSt->ToString();
  if (FNonJoinTableExp) return u" (" + FNonJoinTableExp->ToString() + u")";
  return {};
}
// With aIncludeNested false a SELECT below returns at once and is not even reported itself; the
// other children still receive the flag and decide for themselves.
void TzdSqlNonJoinTablePrimary::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSelectSt) FSelectSt->Traverse(aCallback, aUserData, aIncludeNested);
  if (FNonJoinTableExp) FNonJoinTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FExecStatement) FExecStatement->Traverse(aCallback, aUserData, aIncludeNested);
}
