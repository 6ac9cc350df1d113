// Query expressions and set operations: construction, copies, comparison,
// text and stream forms, traversal and the questions asked of the tree.
// See zdsqlTableExp_QueryExp.h.
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

// The unit name that the zdAssert calls in FilterSelect pass along; the header counts this code as
// part of the unit zdsqlTableExp.
constexpr char16_t kUnit[] = u"zdsqlTableExp";

// A clone of aChild under aParent, of aChild's class (nil for nil).
template <class T>
TzdSqlOwned<T> CloneChild(T* aChild, TzdSqlNode* aParent) {
  if (aChild == nullptr) return nullptr;
  TzdSqlNodePtr copy = aChild->Clone(aParent);
  // Clone hands back a base node pointer. Ownership is released and wrapped again as T at once,
  // and the downcast holds because a node's Clone returns its own class.
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

// An optional child read from the stream; it must be of class T.
template <class T>
TzdSqlOwned<T> ReadOptAs(TzdSqlPSMReader& aStream, TzdSqlNode* aOwner) {
  // A presence flag precedes the node. When it is false nothing more is read, so the stream stands
  // at the next item.
  if (!aStream.ReadBool()) return nullptr;
  return aStream.ReadNodeAs<T>(aOwner);
}

}  // namespace

// ===========================================================================
// TzdSqlTableExp

TzdSqlTableExp::TzdSqlTableExp(TzdSqlNode* aParent) : TzdSqlRootNode(aParent) {}
// Defined here rather than in the header, which only forward-declares the child classes;
// destroying the owned children needs their full definitions. The setters below are out of line
// for the same reason.
TzdSqlTableExp::~TzdSqlTableExp() = default;

void TzdSqlTableExp::BeforeDestruction() {
  // The result table is a raw pointer, not one of the owned children, so no member destructor
  // would free it. The helper frees it only while this node is its owner.
  zdSqlFreeOwnedTable(FResultTable, this);
  TzdSqlRootNode::BeforeDestruction();
}

void TzdSqlTableExp::SetJoinTableExp(TzdSqlJoinTableExp* aValue) { FJoinTableExp.reset(aValue); }
void TzdSqlTableExp::SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue) { FNonJoinTableExp.reset(aValue); }
void TzdSqlTableExp::SetNestedTableExp(TzdSqlTableExp* aValue) { FNestedTableExp.reset(aValue); }

void TzdSqlTableExp::AddSetTerm(TzdSqlNonJoinTableTerm* aSetTerm, TzdSqlSetOp aSetOp, bool aAll) {
  // The vector takes ownership first. aSetTerm stays usable in the next two lines because the
  // vector holds the pointer, not a copy of the term. It must not be nil.
  FSetTerms.emplace_back(aSetTerm);
  aSetTerm->SetSetOp(aSetOp);
  aSetTerm->SetAll(aAll);
}

void TzdSqlTableExp::AddSetTerm(TzdSqlNonJoinTableTerm* aSetTerm) { FSetTerms.emplace_back(aSetTerm); }

// Drops the syntax tree only; FResultTable is left alone. Assign and LoadFromStream call this
// first so that old set terms do not stay in front of the new ones.
void TzdSqlTableExp::ClearChildren() {
  FJoinTableExp.reset();
  FNonJoinTableExp.reset();
  FNestedTableExp.reset();
  FSetTerms.clear();
}

// Deep copy: each child is cloned with this node as its parent. aSource must be a different node,
// since the children here are cleared before the source's are read. The result table is not
// copied, so the two nodes never share a result through this call.
void TzdSqlTableExp::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlTableExp*>(aSource);
  ClearChildren();
  FJoinTableExp = CloneChild(source->FJoinTableExp.get(), this);
  FNonJoinTableExp = CloneChild(source->FNonJoinTableExp.get(), this);
  FNestedTableExp = CloneChild(source->FNestedTableExp.get(), this);
  for (const auto& term : source->FSetTerms) FSetTerms.push_back(CloneChild(term.get(), this));
}

TzdSqlNodePtr TzdSqlTableExp::Clone(TzdSqlNode* aParent) {
  // The new node is held by an owner before Assign runs, so it is freed if copying a child raises.
  TzdSqlOwned<TzdSqlTableExp> copy(zdCreate<TzdSqlTableExp>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlTableExp::Equals(TzdSqlNode* aNode) {
  // The exact class is compared, which makes the cast below valid; nil is unequal rather than an
  // error.
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlTableExp*>(aNode);
  if (!NodesIdentical(FJoinTableExp.get(), other->FJoinTableExp.get()) ||
      !NodesIdentical(FNonJoinTableExp.get(), other->FNonJoinTableExp.get()) ||
      !NodesIdentical(FNestedTableExp.get(), other->FNestedTableExp.get()) ||
      FSetTerms.size() != other->FSetTerms.size()) {
    return false;
  }
  for (size_t i = 0; i < FSetTerms.size(); ++i) {
    if (!NodesIdentical(FSetTerms[i].get(), other->FSetTerms[i].get())) return false;
  }
  return true;
}

// Reads in exactly the order SaveToStream writes: joined table, non-join chain, nested expression,
// term count, terms. A change to one method needs the same change in the other. For a plain SELECT
// that is absent, present with its node, absent, then 0.
void TzdSqlTableExp::LoadFromStream(TzdSqlPSMReader& aStream) {
  ClearChildren();
  FJoinTableExp = ReadOptAs<TzdSqlJoinTableExp>(aStream, this);
  FNonJoinTableExp = ReadOptAs<TzdSqlNonJoinTableExp>(aStream, this);
  FNestedTableExp = ReadOptAs<TzdSqlTableExp>(aStream, this);
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FSetTerms.push_back(aStream.ReadNodeAs<TzdSqlNonJoinTableTerm>(this));
}

void TzdSqlTableExp::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNodeOpt(FJoinTableExp.get());
  aStream.WriteNodeOpt(FNonJoinTableExp.get());
  aStream.WriteNodeOpt(FNestedTableExp.get());
  aStream.WriteInt(GetSetTermCount());
  // Terms are written without a presence flag, unlike the three operands, because the count
  // already tells the reader how many follow.
  for (const auto& term : FSetTerms) aStream.WriteNode(term.get());
}

std::u16string TzdSqlTableExp::ToString() {
  std::u16string text;
  if (FJoinTableExp) {
    text = FJoinTableExp->ToString();
  } else if (FNonJoinTableExp) {
    text = FNonJoinTableExp->ToString();
  } else if (FNestedTableExp) {
    text = FNestedTableExp->ToString();
  }
  // The operation and ALL flag are read from each term and describe how it joins what stands
  // before it. A first operand with text A and a UNION ALL term with text B give "A UNION ", then
  // " ALL ", then "B", with two blanks before ALL.
  for (const auto& term : FSetTerms) {
    text += term->GetSetOp() == soUnion ? u" UNION " : u" EXCEPT ";
    if (term->GetAll()) text += u" ALL ";
    text += term->ToString();
  }
  return text;
}

void TzdSqlTableExp::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The callback sees this node before its children, and the children follow in evaluation order:
  // first operand, then the terms left to right.
  aCallback(this, aUserData);
  if (FJoinTableExp) FJoinTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FNonJoinTableExp) FNonJoinTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FNestedTableExp) FNestedTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  for (const auto& term : FSetTerms) term->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlTableExp::Bind(bool /*aPrebinding*/, TzdSqlContext* /*aContext*/) {
  // Bound through its SELECTs.
}

// Walks expression, chain, term and primary down to the SELECT, raising an error at the first
// level that is not a plain single SELECT. A joined or nested first operand fails the second
// check, INTERSECT primaries the third, and a parenthesised chain the last. BindWhere,
// EvaluateWhere and EvaluateFirst all come through here, so each repeats these checks.
TzdSqlSELECT* TzdSqlTableExp::FilterSelect() {
  if (!FSetTerms.empty()) throw EzdInternalSQLException(u"Set operations are not supported in this context");
  if (FNonJoinTableExp == nullptr) throw EzdInternalSQLException(u"Only simple SELECTs are supported in SQL filters");
  TzdSqlNonJoinTableTerm* term = FNonJoinTableExp->GetNonJoinTableTerm();
  zdAssert(term != nullptr, kUnit);
  if (term->GetSetPrimariesCount() > 0) {
    throw EzdInternalSQLException(u"Set operations are not supported in this context");
  }
  TzdSqlNonJoinTablePrimary* primary = term->GetNonJoinTablePrimary();
  zdAssert(primary != nullptr, kUnit);
  if (primary->GetSelectSt() == nullptr) {
    throw EzdInternalSQLException(u"Only SELECT is allowed in SQL filter expressions");
  }
  return primary->GetSelectSt();
}

// Asks about the same shape as FilterSelect but answers false where that raises, so it can be used
// as a test beforehand. It also refuses a primary with a routine invocation and lets the SELECT
// judge its own WHERE.
bool TzdSqlTableExp::WhereIsValidFilterStatement() {
  if (!FSetTerms.empty() || FNonJoinTableExp == nullptr) return false;
  TzdSqlNonJoinTableTerm* term = FNonJoinTableExp->GetNonJoinTableTerm();
  if (term == nullptr || term->GetSetPrimariesCount() > 0) return false;
  TzdSqlNonJoinTablePrimary* primary = term->GetNonJoinTablePrimary();
  return primary != nullptr && primary->GetExecStatement() == nullptr && primary->GetSelectSt() != nullptr &&
         primary->GetSelectSt()->WhereIsValidFilterStatement();
}

void TzdSqlTableExp::BindWhere(TzdSqlContext* aContext) { FilterSelect()->BindWhere(aContext); }

TzdSqlTriStateBool TzdSqlTableExp::EvaluateWhere(TzdSqlContext* aContext) {
  return FilterSelect()->EvaluateWhere(aContext);
}

TzdVariant TzdSqlTableExp::EvaluateFirst(TzdSqlContext* aContext) { return FilterSelect()->EvaluateFirst(aContext); }

bool TzdSqlTableExp::RefersTo(const std::u16string& aTableName) {
  if (FJoinTableExp && FJoinTableExp->RefersTo(aTableName)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName)) return true;
  if (FNestedTableExp && FNestedTableExp->RefersTo(aTableName)) return true;
  for (const auto& term : FSetTerms) {
    if (term->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlTableExp::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FJoinTableExp && FJoinTableExp->RefersTo(aTableName, aColumnName)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersTo2(aTableName, aColumnName)) return true;
  if (FNestedTableExp && FNestedTableExp->RefersTo2(aTableName, aColumnName)) return true;
  for (const auto& term : FSetTerms) {
    if (term->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

bool TzdSqlTableExp::RefersToContextVars(TzdSqlContext* aContext) {
  if (FJoinTableExp && FJoinTableExp->RefersToContextVars(aContext)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(aContext)) return true;
  if (FNestedTableExp && FNestedTableExp->RefersToContextVars(aContext)) return true;
  for (const auto& term : FSetTerms) {
    if (term->RefersToContextVars(aContext)) return true;
  }
  return false;
}

bool TzdSqlTableExp::RefersToTemp() {
  if (FJoinTableExp && FJoinTableExp->RefersToTemp()) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersToTemp()) return true;
  if (FNestedTableExp && FNestedTableExp->RefersToTemp()) return true;
  for (const auto& term : FSetTerms) {
    if (term->RefersToTemp()) return true;
  }
  return false;
}

bool TzdSqlTableExp::IsResultTable(TzdSqlTableProxy* aTable) {
  // Needed because FResultTable is nil until set terms have been combined; without this check a
  // nil aTable would match it.
  if (aTable == nullptr) return false;
  if (aTable == FResultTable) return true;
  if (FJoinTableExp && FJoinTableExp->IsResultTable(aTable)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->IsResultTable(aTable)) return true;
  if (FNestedTableExp && FNestedTableExp->IsResultTable(aTable)) return true;
  for (const auto& term : FSetTerms) {
    if (term->IsResultTable(aTable)) return true;
  }
  return false;
}

bool TzdSqlTableExp::IsView() {
  // The walk starts at the parent and climbs to the root, so a query nested at any depth inside a
  // view definition answers true.
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (node->IsViewDefinition()) return true;
  }
  return false;
}

// Set terms are not consulted: an INTO in the first operand counts even when a UNION follows.
bool TzdSqlTableExp::IsSelectInto() { return FNonJoinTableExp != nullptr && FNonJoinTableExp->IsSelectInto(); }

bool TzdSqlTableExp::IsFullJoin(TzdSqlJoinTableExp*& aJoinTableExp) {
  aJoinTableExp = nullptr;
  // With set terms the rows are no longer those of the join alone, so the answer is false. The out
  // parameter was set to nil above and is filled only when the answer is true.
  if (FJoinTableExp == nullptr || !FSetTerms.empty() || !FJoinTableExp->IsFullJoin()) return false;
  aJoinTableExp = FJoinTableExp.get();
  return true;
}

bool TzdSqlTableExp::IsLeftOrRightJoin(TzdSqlJoinTableExp*& aJoinTableExp) {
  aJoinTableExp = nullptr;
  if (FJoinTableExp == nullptr || !FSetTerms.empty() || !FJoinTableExp->IsLeftOrRightJoin()) return false;
  aJoinTableExp = FJoinTableExp.get();
  return true;
}

bool TzdSqlTableExp::IsAmbiguousColumn(const std::u16string& aColumnName) {
  // Only a joined first operand can answer true; a single SELECT or a nested expression gives
  // false without being asked.
  return FJoinTableExp != nullptr && FJoinTableExp->IsAmbiguousColumn(aColumnName);
}

TzdSqlTableRefresher TzdSqlTableExp::GetRefresh() {
  // Checked first because the first operand's refresher would know only that operand's rows, not
  // the combined result.
  if (!FSetTerms.empty()) return {};
  if (FJoinTableExp) return FJoinTableExp->GetRefresh();
  if (FNonJoinTableExp) return FNonJoinTableExp->GetRefresh();
  if (FNestedTableExp) return FNestedTableExp->GetRefresh();
  return {};
}

// True means something changed and the caller may ask again. The first operand returns at its
// first change, while the terms are run until each answers false. With three terms of which only
// the second has two changes to make, the loop asks 1, 3 and 1 times and returns true.
bool TzdSqlTableExp::Simplify() {
  TzdSqlUseGuard use(this);
  if (FJoinTableExp && FJoinTableExp->Simplify()) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->Simplify()) return true;
  if (FNestedTableExp && FNestedTableExp->Simplify()) return true;
  // Each branch settles before the next is asked: asked one change at a
  // time from the top, n branches would be walked n times over.
  bool changed = false;
  for (const auto& term : FSetTerms) {
    while (term->Simplify()) changed = true;
  }
  return changed;
}

void TzdSqlTableExp::Unbind() {
  TzdSqlUseGuard use(this);
  if (FJoinTableExp) FJoinTableExp->Unbind();
  if (FNonJoinTableExp) FNonJoinTableExp->Unbind();
  if (FNestedTableExp) FNestedTableExp->Unbind();
  for (const auto& term : FSetTerms) term->Unbind();
  // Comes after the children are unbound. The pointer is nil afterwards even when another owner
  // keeps the table, so no stale result survives into the next binding.
  zdSqlFreeOwnedTable(FResultTable, this);
}

bool TzdSqlTableExp::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  if (FJoinTableExp && FJoinTableExp->DependsOn(aContext, aTable)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->DependsOn(aContext, aTable)) return true;
  if (FNestedTableExp && FNestedTableExp->DependsOn(aContext, aTable)) return true;
  for (const auto& term : FSetTerms) {
    if (term->DependsOn(aContext, aTable)) return true;
  }
  return false;
}

TzdSqlFieldProxy* TzdSqlTableExp::LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                              const std::u16string& aFieldName, const std::u16string& aTableName) {
  if (FJoinTableExp) return FJoinTableExp->LookupField(aContext, aDatabaseName, aTableName, aFieldName);
  if (FNonJoinTableExp) return FNonJoinTableExp->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
  if (FNestedTableExp) return FNestedTableExp->LookupField(aContext, aDatabaseName, aFieldName, aTableName);
  return nullptr;
}

TzdSqlTableProxy* TzdSqlTableExp::LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner,
                                              const std::u16string& aTableName, const std::u16string& aDatabaseName) {
  // A term's answer is used only when it is not nil. After the terms, the first operand that is
  // set gives the final answer, nil included.
  for (const auto& term : FSetTerms) {
    if (TzdSqlTableProxy* table = term->LookupTable(aContext, aOwner, aTableName, aDatabaseName)) return table;
  }
  if (FJoinTableExp) return FJoinTableExp->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
  if (FNonJoinTableExp) return FNonJoinTableExp->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
  if (FNestedTableExp) return FNestedTableExp->LookupTable(aContext, aOwner, aTableName, aDatabaseName);
  return nullptr;
}

// Only the first operand maps fields, even with set terms, because the set operations match
// columns by position.
TzdSqlFieldProxy* TzdSqlTableExp::MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField) {
  if (FJoinTableExp) return FJoinTableExp->MapToResultField(aField, aContext);
  if (FNonJoinTableExp) return FNonJoinTableExp->MapToResultField(aContext, aField);
  if (FNestedTableExp) return FNestedTableExp->MapToResultField(aContext, aField);
  return nullptr;
}

// A non-join first operand is not asked: the result is nil and aList stays as it was. A nested
// expression passes the question down until a joined table is reached.
TzdSqlTableProxy* TzdSqlTableExp::GetFieldsFromTable(TzdSqlContext* aContext, const std::u16string& aTableName,
                                                     TzdSqlFieldProxyList& aList) {
  if (FJoinTableExp) return FJoinTableExp->GetFieldsFromTable(aTableName, aList, aContext);
  if (FNestedTableExp) return FNestedTableExp->GetFieldsFromTable(aContext, aTableName, aList);
  return nullptr;
}
