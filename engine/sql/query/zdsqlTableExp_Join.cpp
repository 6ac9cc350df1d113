// Joined tables: construction, close requests, questions and the node
// operations; see zdsqlTableExp_Join.h.
#include "engine/sql/query/zdsqlTableExp_Join.h"

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"

// ---------------------------------------------------------------------------
// Construction and close requests

TzdSqlJoinTableExp::TzdSqlJoinTableExp(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}

TzdSqlJoinTableExp::~TzdSqlJoinTableExp() = default;

void TzdSqlJoinTableExp::BeforeDestruction() {
  // The handler made in AttachCloseHandler captures this, so it is detached first, before the
  // unbind takes the join apart.
  sjteRequestClose.Detach();
  // Nothing may raise here: a failing unbind leaves the tables to their
  // owners' destruction.
  try {
    DoUnbind(false);
  } catch (...) {
  }
  TzdSqlLockNode::BeforeDestruction();
}

// Takes ownership of aValue and destroys the condition held before; null removes it. UsingCondExp
// is untouched and still wins in GetJoinCondition.
void TzdSqlJoinTableExp::SetCondExp(TzdSqlCondExp* aValue) { FCondExp.reset(aValue); }

// The condition from UsingCondExp takes precedence over the one in FCondExp. The result is null
// when the join has neither, and it stays owned by the join.
TzdSqlCondExp* TzdSqlJoinTableExp::GetJoinCondition() const {
  return UsingCondExp != nullptr ? UsingCondExp.get() : FCondExp.get();
}

// An idle join lets go of its sources on the requesting thread (under the
// lock container's padlock, which its holder may re-enter, so the unbind
// may begin uses of its own); a busy one at the start of its next use
// (zdsqlBase_CloseRequest.h).
void TzdSqlJoinTableExp::AttachCloseHandler() {
  TzdInterfaceRef<IzdRequestCloseHandler> handler = sjteRequestClose.Handler(this, [this](TzdPersistent*) {
    DoUnbind(true);
    return true;
  });
  // Both sources get the same handler, so a close request through either one unbinds the whole
  // join. TL2 and TR2 must be set before this is called.
  TL2->SetCloseNotification(handler);
  TR2->SetCloseNotification(handler);
}

// Runs inside the caller's use: only a use that no enclosing query holds
// may drop the sources, since an enclosing one may be reading through them.
void TzdSqlJoinTableExp::DropPendingClose() {
  // The caller's own use accounts for a count of 1; at 2 or more somebody else is inside.
  // Returning before TakePending leaves the request pending for a later use.
  if (Binding || GetLockContainer()->UseCount() > 1) return;
  if (sjteRequestClose.TakePending()) DoUnbind(true);
}

// ---------------------------------------------------------------------------
// Questions

bool TzdSqlJoinTableExp::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  TzdSqlUseGuard use(this);
  // Binds on demand, inside the use taken above. Unlike GetJoinCondition, which picks one
  // condition, the question then goes to both; the table references are not asked.
  if (!Bound) BindJoin(aContext);
  if (UsingCondExp != nullptr && UsingCondExp->DependsOn(aContext, aTable)) return true;
  return FCondExp != nullptr && FCondExp->DependsOn(aContext, aTable);
}

bool TzdSqlJoinTableExp::IsAmbiguousColumn(const std::u16string& aColumnName) {
  // A natural join merges the columns its tables share, so a shared name means one column. In
  // another join, an ID found in both tables is ambiguous. Here and in the questions below both
  // table references must be set, as they are used without a null test.
  if (FNatural) return false;
  return FTableRef1->HasColumn(aColumnName) && FTableRef2->HasColumn(aColumnName);
}

bool TzdSqlJoinTableExp::HasMetaTableBase() {
  if (fHaveCheckedMetaTables) return fHasMetatable;
  bool found = false;
  // The walk starts at the root of the owner chain, so the answer covers the whole tree the join
  // stands in, not just its own two tables.
  TzdSqlNode* top = GetOwner() != nullptr ? static_cast<TzdSqlNode*>(GetOwner()) : this;
  while (top->GetOwner() != nullptr) top = top->GetOwner();
  top->Traverse(
      [&found](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlTableRef*>(aNode);
        // The walk goes on after a hit, so this test keeps a later ordinary table from overwriting
        // a true answer. A reference without a table is passed over.
        if (ref == nullptr || found) return;
        if (TzdSqlTableProxy* table = ref->GetTableInternal())
          found = table->GetIsMetaTable();
      },
      nullptr, true);
  fHasMetatable = found;
  fHaveCheckedMetaTables = true;
  return found;
}

bool TzdSqlJoinTableExp::RefersTo(const std::u16string& aTableName) {
  return FTableRef1->RefersTo(aTableName) || FTableRef2->RefersTo(aTableName) ||
         (FCondExp != nullptr && FCondExp->RefersTo(aTableName));
}

bool TzdSqlJoinTableExp::RefersTo(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FTableRef1->RefersTo2(aTableName, aColumnName) || FTableRef2->RefersTo2(aTableName, aColumnName)) return true;
  if (FCondExp != nullptr && FCondExp->RefersTo2(aTableName, aColumnName)) return true;
  // A USING column is written without a table, so aTableName plays no part here: with USING
  // (CustNo), asking for CustNo answers true whichever table is named.
  return FUsingList != nullptr && FUsingList->ReferencesFieldName(aColumnName);
}

bool TzdSqlJoinTableExp::RefersToContextVars(TzdSqlContext* aContext) {
  return FTableRef1->RefersToContextVars(aContext) || FTableRef2->RefersToContextVars(aContext) ||
         (FCondExp != nullptr && FCondExp->RefersToContextVars(aContext));
}

bool TzdSqlJoinTableExp::RefersToTemp() { return FTableRef1->RefersToTemp() || FTableRef2->RefersToTemp(); }

bool TzdSqlJoinTableExp::IsResultTable(TzdSqlTableProxy* aTable) {
  return FTableRef1->IsResultTable(aTable) || FTableRef2->IsResultTable(aTable);
}

bool TzdSqlJoinTableExp::Simplify() {
  // Stops at the first part that reports a change, so after true the later parts may not have been
  // asked. Only false means that the condition and both references had nothing to simplify.
  if (FCondExp != nullptr && FCondExp->Simplify()) return true;
  return FTableRef1->Simplify() || FTableRef2->Simplify();
}

// ---------------------------------------------------------------------------
// Node operations

void TzdSqlJoinTableExp::Assign(TzdSqlNode* aSource) {
  // Must come first: the static_cast below relies on the source being of this class.
  CheckSameClass(aSource);
  TzdSqlLockNode::Assign(aSource);
  auto* source = static_cast<TzdSqlJoinTableExp*>(aSource);
  FJoinType = source->FJoinType;
  FNatural = source->FNatural;
  // Each child is cloned with this join as its parent, and its ownership passes to the member
  // reset with it. A missing child stays missing.
  auto cloneAs = [this]<class T>(T* aNode) -> T* {
    return aNode != nullptr ? static_cast<T*>(aNode->Clone(this).release()) : nullptr;
  };
  // Only the parts that define the join are copied here. UsingCondExp, Bound and the remembered
  // meta table answer are not carried over from the source.
  FTableRef1.reset(cloneAs(source->FTableRef1.get()));
  FTableRef2.reset(cloneAs(source->FTableRef2.get()));
  FCondExp.reset(cloneAs(source->FCondExp.get()));
  FUsingList.reset(cloneAs(source->FUsingList.get()));
}

TzdSqlNodePtr TzdSqlJoinTableExp::Clone(TzdSqlNode* aParent) {
  // The owning pointer frees the half-made copy if Assign throws.
  TzdSqlNodePtr copy(ClassInfo().Create(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlJoinTableExp::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlJoinTableExp*>(aNode);
  // The cast would also let a derived class through; comparing the class infos demands exactly the
  // same class.
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  // The comparison goes by position, so A JOIN B does not equal B JOIN A even when the rest
  // matches.
  return FJoinType == other->FJoinType && FNatural == other->FNatural &&
         NodesIdentical(FTableRef1.get(), other->FTableRef1.get()) &&
         NodesIdentical(FTableRef2.get(), other->FTableRef2.get()) &&
         NodesIdentical(FCondExp.get(), other->FCondExp.get()) &&
         NodesIdentical(FUsingList.get(), other->FUsingList.get());
}

// LoadFromStream reads the fields back in exactly this order, so the two must change together. The
// join type is stored as its number, which makes the enumerator values part of the stream format.
void TzdSqlJoinTableExp::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(static_cast<int32_t>(FJoinType));
  aStream.WriteBool(FNatural);
  aStream.WriteNode(FTableRef1.get());
  aStream.WriteNode(FTableRef2.get());
  aStream.WriteNodeOpt(FCondExp.get());
  aStream.WriteNodeOpt(FUsingList.get());
}

void TzdSqlJoinTableExp::LoadFromStream(TzdSqlPSMReader& aStream) {
  const int32_t type = aStream.ReadInt();
  // Checked while still a plain integer, because ToString uses the join type as an index into its
  // table of names.
  if (type < jtCross || type > jtFullOuter) throw EzdReadError(u"Invalid join type in node stream");
  FJoinType = static_cast<TzdSqlJoinType>(type);
  FNatural = aStream.ReadBool();
  FTableRef1 = aStream.ReadNodeAs<TzdSqlTableRef>(this);
  FTableRef2 = aStream.ReadNodeAs<TzdSqlTableRef>(this);
  // The two tables are not optional: RefersTo, Simplify and others use them without a null test.
  if (FTableRef1 == nullptr || FTableRef2 == nullptr) throw EzdReadError(u"Join without both tables in node stream");
  TzdSqlNodePtr condition = aStream.ReadNodeOpt(this);
  // Null is valid and means no condition. A node of the wrong class is still owned by the local
  // pointer, so the throw frees it; release hands it over only after the check.
  if (condition != nullptr && dynamic_cast<TzdSqlCondExp*>(condition.get()) == nullptr)
    throw EzdReadError(u"Unexpected node in join condition");
  FCondExp.reset(static_cast<TzdSqlCondExp*>(condition.release()));
  TzdSqlNodePtr usingList = aStream.ReadNodeOpt(this);
  if (usingList != nullptr && dynamic_cast<TzdSqlUsingList*>(usingList.get()) == nullptr)
    throw EzdReadError(u"Unexpected node in join column list");
  FUsingList.reset(static_cast<TzdSqlUsingList*>(usingList.release()));
}

std::u16string TzdSqlJoinTableExp::ToString() {
  // Indexed by FJoinType, so the entries must keep the enumeration's order. Cross joins take the
  // other branch and do not read it.
  static constexpr const char16_t* kKinds[] = {u"", u" INNER", u" LEFT OUTER", u" RIGHT OUTER", u" FULL OUTER"};
  // A join is printed for the log before its references may be set.
  const auto refText = [](TzdSqlTableRef* aRef) { return aRef != nullptr ? aRef->ToString() : std::u16string(); };
  std::u16string text = u" " + refText(FTableRef1.get());
  if (FJoinType == jtCross) {
    text += u" CROSS JOIN ";
  } else {
    // A natural left join gives " NATURAL LEFT OUTER JOIN".
    text += std::u16string(FNatural ? u" NATURAL" : u"") + kKinds[FJoinType] + u" JOIN";
  }
  text += refText(FTableRef2.get());
  if (FCondExp != nullptr) text += u" ON" + FCondExp->ToString();
  if (FUsingList != nullptr) text += u" USING (" + FUsingList->ToString() + u")";
  return text;
}

// The join itself is reported before its children, in the order they are written. The null tests
// let an unfinished join be walked, and UsingCondExp is not visited. HasMetaTableBase depends on
// this walk to reach the table references.
void TzdSqlJoinTableExp::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FTableRef1 != nullptr) FTableRef1->Traverse(aCallback, aUserData, aIncludeNested);
  if (FTableRef2 != nullptr) FTableRef2->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCondExp != nullptr) FCondExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FUsingList != nullptr) FUsingList->Traverse(aCallback, aUserData, aIncludeNested);
}
