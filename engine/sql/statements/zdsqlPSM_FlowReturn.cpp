// RETURN and LOGMESSAGE; see zdsqlPSM.h.
//
// RETURN is refused inside TRY ... CATCH before anything is evaluated: the
// handler would otherwise run with the routine's scopes already broken. A
// procedure's RETURN evaluates nothing, whatever it names.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

// Runs the RETURN and LOG statements of a routine body. RETURN walks up its parents to learn what
// kind of routine holds it, stores a value in the result local or lets its query fill the caller's
// cursor, and then tells the context to leave the routine. LOG joins the text of its parameters
// and passes the line to the enclosing block. Both nodes own their child expressions, clone them
// with themselves as parent, and read them back from a stream in the order they were written.
constexpr char16_t kResultLocal[] = u"$$RESULT$$";
// These numbers are written into stored routines by SaveToStream, so an existing value must keep
// its meaning.
enum TReturnKind : int32_t { rkValue = 0, rkTable = 1, rkNothing = 2 };

// A TRY between aNode and its routine refuses RETURN; answers whether the
// nearest routine is a procedure.
bool CheckReturnSite(TzdSqlNode* aNode) {
  // The walk goes outward and stops at the nearest routine. A TRY inside that routine is met first
  // and refuses, while one lying beyond it is not reached.
  for (TzdSqlNode* node = aNode->GetParent(); node != nullptr; node = node->GetParent()) {
    if (dynamic_cast<TzdSqlTRY*>(node) != nullptr) {
      throw EzdSqlPSMException(
          std::u16string_view(u"Calling RETURN from within a TRY..CATCH..END block is not supported"));
    }
    if (dynamic_cast<TzdSqlCREATEPROC*>(node) != nullptr) return true;
    if (dynamic_cast<TzdSqlCREATEFUNC*>(node) != nullptr || dynamic_cast<TzdSqlCREATETRIGGER*>(node) != nullptr)
      return false;
  }
  // With no routine up to the root the answer is the same as for a function, so Execute goes on to
  // evaluate the expression or query.
  return false;
}

// Clone hands back a plain node pointer, so ownership is released and taken up again as T. The
// static cast relies on a clone having the class of its source. An absent child stays absent.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

}  // namespace

// ---------------------------------------------------------------------------
// RETURN

void TzdSqlRETURN::Bind(bool, TzdSqlContext*) { RaiseNotImplemented(u"TzdSqlRETURN.Bind"); }

uint32_t TzdSqlRETURN::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                               int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlUseGuard use(this);
  if (aContext == nullptr) {
    throw EzdSqlPSMException(std::u16string_view(u"RETURN may not appear in a non-function block"));
  }
  if (!CheckReturnSite(this)) {
    // Holds to the end of this block, so it covers both the expression and the query below.
    TzdSqlAllowNullScope allowNull(aContext);
    if (FCondExp) {
      TzdVariant value;
      FCondExp->GetValue(aContext, value);
      // The value is not returned from Execute but left in a local of the context, together with
      // the locale of the expression.
      aContext->SetValue(kResultLocal, value, FCondExp->GetLocaleDesc(aContext));
    } else if (FSelect) {
      (void)FSelect->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    }
  }
  // Reached for a procedure as well: leaving the routine does not depend on there being a value.
  aContext->Return();
  return 0;
}

bool TzdSqlRETURN::Simplify() {
  // A true answer here ends the call early, so FSelect gets its turn only in a call where FCondExp
  // answers false.
  if (FCondExp && FCondExp->Simplify()) return true;
  return FSelect && FSelect->Simplify();
}

bool TzdSqlRETURN::RefersTo(const std::u16string& aTableName) {
  return (FCondExp && FCondExp->RefersTo(aTableName)) || (FSelect && FSelect->RefersTo(aTableName));
}

bool TzdSqlRETURN::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return (FCondExp && FCondExp->RefersTo2(aTableName, aColumnName)) ||
         (FSelect && FSelect->RefersTo2(aTableName, aColumnName));
}

void TzdSqlRETURN::Unbind() {
  if (FCondExp) FCondExp->Unbind();
  if (FSelect) FSelect->Unbind();
}

void TzdSqlRETURN::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCondExp) FCondExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FSelect) FSelect->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlRETURN::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlRETURN*>(aSource);
  // The copies get this node as parent, because the parent walk in CheckReturnSite and name
  // lookups must run through the copy's own tree.
  FCondExp = CloneOf(source->FCondExp.get(), this);
  FSelect = CloneOf(source->FSelect.get(), this);
}

TzdSqlNodePtr TzdSqlRETURN::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlRETURN>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlRETURN::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlRETURN*>(aNode);
  return other != nullptr && NodesIdentical(FCondExp.get(), other->FCondExp.get()) &&
         NodesIdentical(FSelect.get(), other->FSelect.get());
}

std::u16string TzdSqlRETURN::ToString() {
  std::u16string text = u" RETURN ";
  if (FCondExp) text += FCondExp->ToString();
  if (FSelect) text += FSelect->ToString();
  return text;
}

void TzdSqlRETURN::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The kind goes first so that the reader knows whether a node follows and of which class. If
  // both children were set, only the expression would be stored.
  if (FCondExp) {
    aStream.WriteInt(rkValue);
    aStream.WriteNode(FCondExp.get());
  } else if (FSelect) {
    aStream.WriteInt(rkTable);
    aStream.WriteNode(FSelect.get());
  } else {
    aStream.WriteInt(rkNothing);
  }
}

void TzdSqlRETURN::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Both children are dropped before reading, so a node that is loaded again cannot keep an old
  // expression beside a new query.
  FCondExp.reset();
  FSelect.reset();
  const int32_t kind = aStream.ReadInt();
  if (kind == rkValue) {
    FCondExp = aStream.ReadNodeAs<TzdSqlCondExp>(this);
  } else if (kind == rkTable) {
    FSelect = aStream.ReadNodeAs<TzdSqlSELECT>(this);
  }
}

// ---------------------------------------------------------------------------
// LOGMESSAGE

void TzdSqlLogStatement::Bind(bool, TzdSqlContext*) {}

uint32_t TzdSqlLogStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  TzdSqlBlock* batch = GetParentBlock();
  // Tested before the loop, so with logging off no parameter is evaluated, and none can fail or
  // cost time.
  if (batch == nullptr || !batch->GetLogging()) return 0;
  std::u16string text;
  for (size_t i = 0; i < FParms.size(); ++i) {
    TzdVariant value;
    FParms[i]->GetValue(aContext, value);
    if (i > 0) text += u", ";
    text += value.IsNull() ? std::u16string(u"<null>") : value.AsText();
  }
  batch->LogNormal(text);
  return 0;
}

bool TzdSqlLogStatement::Simplify() { return false; }

bool TzdSqlLogStatement::RefersTo(const std::u16string& aTableName) {
  for (auto& parm : FParms) {
    if (parm->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlLogStatement::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (auto& parm : FParms) {
    if (parm->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

void TzdSqlLogStatement::Unbind() {
  for (auto& parm : FParms) parm->Unbind();
}

void TzdSqlLogStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

void TzdSqlLogStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlLogStatement*>(aSource);
  FParms.clear();
  for (auto& parm : source->FParms) AddParm(CloneOf(parm.get(), this));
}

TzdSqlNodePtr TzdSqlLogStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlLogStatement>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlLogStatement::Equals(TzdSqlNode*) { RaiseNotImplemented(u"TzdSqlLogStatement.Equals"); }

std::u16string TzdSqlLogStatement::ToString() {
  std::u16string text = u"LOG(";
  for (size_t i = 0; i < FParms.size(); ++i) text += (i > 0 ? u", " : u"") + FParms[i]->ToString();
  return text + u")";
}

void TzdSqlLogStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The count precedes the nodes because LoadFromStream needs it to know where the list ends.
  aStream.WriteInt(static_cast<int32_t>(FParms.size()));
  for (auto& parm : FParms) aStream.WriteNode(parm.get());
}

void TzdSqlLogStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  FParms.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) AddParm(aStream.ReadNodeAs<TzdSqlSimpleExpression>(this));
}
