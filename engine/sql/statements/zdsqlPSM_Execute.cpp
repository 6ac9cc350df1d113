// EXECUTE IMMEDIATE; see zdsqlPSM.h.
//
// What it keeps true, and why:
// - The text runs as a batch of its own in a context of its own: the
//   caller's locals are invisible to it, the locals it declares exist.
// - Each level counts in the routine nesting limit, so that a text that
//   calls a procedure that executes the text again ends with the nesting
//   message instead of overflowing the stack.
// - The text cannot do more than the routine around the statement
//   declared: its tree is scanned like a routine body against that
//   routine's SQL-data access, and while it runs that access is the
//   thread's ceiling, which routine calls and nested texts inside it
//   inherit (their trees have no routine above them).
// - The inner batch has no owner statement, so its text can set no option
//   (AUTOCOMMITONDDL included: a DDL statement in the text cannot commit the
//   caller's explicit transaction), and its time-out only ever brings the
//   deadline forward (see zdsqlBase_Batch.h).
// - A result set reaches the caller as a static cursor that the caller
//   owns: nothing of it points into the inner tree, which is freed, with
//   its context, tokens and text, on every way out.
#include <algorithm>
#include <memory>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlPSM.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlPSM";

thread_local TzdSqlRoutineSqlAccess tAccessCeiling = saModifiesData;

// Lowers the thread's ceiling for a scope and puts it back on every path.
class TAccessCeiling {
 public:
  explicit TAccessCeiling(TzdSqlRoutineSqlAccess aAccess) : acOld(tAccessCeiling) {
    tAccessCeiling = std::min(tAccessCeiling, aAccess);
  }
  ~TAccessCeiling() { tAccessCeiling = acOld; }
  TAccessCeiling(const TAccessCeiling&) = delete;
  TAccessCeiling& operator=(const TAccessCeiling&) = delete;

 private:
  TzdSqlRoutineSqlAccess acOld;
};

template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

}  // namespace

TzdSqlRoutineSqlAccess zdSqlDynamicAccessCeiling() { return tAccessCeiling; }

uint32_t TzdSqlExecuteStatement::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                         int64_t& aRecordsRead, int64_t& aRowsAffected) {
  zdAssert(aContext != nullptr && FSimplex != nullptr, kUnit);
  if (!zdIsTextType(FSimplex->GetType(aContext))) {
    throw EzdSqlPSMException(
        std::u16string_view(u"Expression passed to EXECUTE IMMEDIATE must be of one of the character types"));
  }
  TzdVariant value;
  FSimplex->GetValue(aContext, value);
  std::u16string text = value.IsNull() || value.IsEmpty() ? std::u16string() : value.AsText();
  if (zdTrim(text).empty()) {
    const PTokenRecord where = FSimplex->GetLocation();
    throw EzdInternalSQLException(u"EXECUTE IMMEDIATE: Query argument is empty " +
                                  (where != nullptr ? TokenPosStr(where) : std::u16string()));
  }
  TzdSqlRoutineDepthGuard depth;
  TzdSqlPreparedText prepared = zdSqlPrepareText(std::move(text), TzdSqlPrepareSite::ExecuteImmediate);
  TzdSqlBlock* root = prepared.Root.get();
  zdAssert(root != nullptr, kUnit);
  root->NestedInStatement = true;
  // The access of the routine around this statement, lowered by any text
  // this one runs inside of.
  TzdSqlRoutineCharacteristics characteristics;
  characteristics.SqlAccess = zdSqlCallingScopeAccess(this);
  characteristics.IsCLR = true;  // the NO SQL rule is the routine's, checked when it was stored
  zdSqlCheckDataAccess(root, characteristics);
  std::unique_ptr<TzdSqlRoutineLocals> locals = zdSqlBuildRoutineLocals({}, root, nullptr);
  TzdSqlDatabaseProxy* database = GetDatabase() != nullptr ? GetDatabase() : aContext->GetDatabaseProxy();
  TzdSqlOwned<TzdSqlContext> context(
      zdCreate<TzdSqlContext>(aContext->GetDatabaseProxy(), zdNow(), aContext->GetDefaultStringLiteralLocale()));
  context->DefineLocals(locals->List);
  TAccessCeiling ceiling(characteristics.SqlAccess);
  root->BindDatabase(database, context->GetDefaultStringLiteralLocale());
  bool live = false;
  const uint32_t result = root->Execute(context.get(), live, aCursor, aRecordsRead, aRowsAffected);
  aLiveResult = false;
  return result;
}

void TzdSqlExecuteStatement::Bind(bool, TzdSqlContext*) {}
bool TzdSqlExecuteStatement::Simplify() { return FSimplex && FSimplex->Simplify(); }
bool TzdSqlExecuteStatement::RefersTo(const std::u16string& aTableName) {
  return FSimplex && FSimplex->RefersTo(aTableName);
}
bool TzdSqlExecuteStatement::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}
void TzdSqlExecuteStatement::Unbind() {
  if (FSimplex) FSimplex->Unbind();
}

void TzdSqlExecuteStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimplex) FSimplex->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlExecuteStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  FSimplex = CloneOf(static_cast<TzdSqlExecuteStatement*>(aSource)->FSimplex.get(), this);
}

TzdSqlNodePtr TzdSqlExecuteStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlExecuteStatement>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlExecuteStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlExecuteStatement*>(aNode);
  return other != nullptr && NodesIdentical(FSimplex.get(), other->FSimplex.get());
}

std::u16string TzdSqlExecuteStatement::ToString() {
  return u"EXECUTE IMMEDIATE " + (FSimplex ? FSimplex->ToString() : std::u16string());
}

void TzdSqlExecuteStatement::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteNode(FSimplex.get()); }

void TzdSqlExecuteStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  FSimplex = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}
