// Statement blocks (BEGIN ... END, BEGIN ATOMIC) and the batch's own
// operations other than its execution (zdsqlBase_BatchRun.cpp); what they
// keep true is stated at the head of zdsqlBase_Batch.h.
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

constexpr const char16_t* kUnit = u"zdsqlBase";

// Clears the explicit-transaction flag of an ATOMIC block's proxy on every
// path out of the block.
class TExplicitFlagClearer {
 public:
  // With aActive false or a null proxy the member stays null and the destructor leaves the flag
  // alone. The proxy is not owned and must outlive the guard.
  TExplicitFlagClearer(TzdSqlDatabaseProxy* aProxy, bool aActive) : fcProxy(aActive ? aProxy : nullptr) {}
  ~TExplicitFlagClearer() {
    if (fcProxy != nullptr) fcProxy->SetExplicitTransInProgress(false);
  }
  TExplicitFlagClearer(const TExplicitFlagClearer&) = delete;
  TExplicitFlagClearer& operator=(const TExplicitFlagClearer&) = delete;

 private:
  TzdSqlDatabaseProxy* fcProxy;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlStatementBlock: the statement list

TzdSqlStatementBlock::~TzdSqlStatementBlock() { Clear(); }

// The list owns the statement from here on and frees it in Clear. Neither the parent nor the
// database is set here, so a statement added after SetDatabase does not receive that database from
// this call.
void TzdSqlStatementBlock::AddStatement(TzdSqlRootNode* aStatement) {
  if (aStatement != nullptr) FStatementList.push_back(aStatement);
}

void TzdSqlStatementBlock::Clear() {
  std::vector<TzdSqlRootNode*> statements;
  // The list is emptied before the first statement is freed, so code reached from a statement's
  // destructor finds an empty block instead of pointers to freed nodes.
  statements.swap(FStatementList);
  for (TzdSqlRootNode* statement : statements) zdFree(statement);
}

void TzdSqlStatementBlock::SetDatabase(TzdSqlDatabaseProxy* aValue) {
  TzdSqlRootNode::SetDatabase(aValue);
  for (TzdSqlRootNode* statement : FStatementList) statement->SetDatabase(aValue);
}

void TzdSqlStatementBlock::CopyStatements(TzdSqlStatementBlock* aSource) {
  // Clear runs before aSource is read, so aSource must be a different block: copying a block onto
  // itself would leave it empty.
  Clear();
  for (TzdSqlRootNode* statement : aSource->FStatementList) {
    TzdSqlNodePtr copy = statement->Clone(this);
    // The type is checked while copy still owns the node. Only release hands it to the list, which
    // makes the static_cast on the next line valid.
    zdAssert(dynamic_cast<TzdSqlRootNode*>(copy.get()) != nullptr, kUnit);
    AddStatement(static_cast<TzdSqlRootNode*>(copy.release()));
  }
}

bool TzdSqlStatementBlock::SameStatements(TzdSqlStatementBlock* aOther) {
  // Comparing the counts first keeps the index below valid for both lists. Order matters: the same
  // statements in another sequence are not equal.
  if (aOther->GetStatementCount() != GetStatementCount()) return false;
  for (size_t i = 0; i < FStatementList.size(); ++i) {
    if (!FStatementList[i]->Equals(aOther->FStatementList[i])) return false;
  }
  return true;
}

// A copy of a block runs like it: ATOMIC is copied with the statements.
void TzdSqlStatementBlock::Assign(TzdSqlNode* aSource) {
  auto* source = dynamic_cast<TzdSqlStatementBlock*>(aSource);
  // RaiseNotCompatible must not return, since source is dereferenced next. A null aSource ends
  // here too, because the cast yields null for it.
  if (source == nullptr) RaiseNotCompatible(aSource);
  CopyStatements(source);
  FAtomic = source->FAtomic;
}

TzdSqlNodePtr TzdSqlStatementBlock::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlStatementBlock> copy(zdCreate<TzdSqlStatementBlock>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlStatementBlock::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlStatementBlock*>(aNode);
  return other != nullptr && SameStatements(other);
}

// Reads in the order SaveToStream writes: count, statements, ATOMIC flag. A block of two
// statements is 2, node, node, flag, so a change to one method needs the same change in the other.
// Statements are appended without a Clear, so the block should be empty beforehand.
void TzdSqlStatementBlock::LoadFromStream(TzdSqlPSMReader& aStream) {
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) AddStatement(aStream.ReadNodeAs<TzdSqlRootNode>(this));
  FAtomic = aStream.ReadBool();
}

void TzdSqlStatementBlock::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(GetStatementCount());
  for (TzdSqlRootNode* statement : FStatementList) aStream.WriteNode(statement);
  aStream.WriteBool(FAtomic);
}

std::u16string TzdSqlStatementBlock::ToString() {
  std::u16string text;
  for (TzdSqlRootNode* statement : FStatementList) text += statement->ToString() + u"; ";
  return text;
}

void TzdSqlStatementBlock::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzdSqlRootNode* statement : FStatementList) statement->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlStatementBlock::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  for (TzdSqlRootNode* statement : FStatementList) statement->Bind(aPrebinding, aContext);
}

void TzdSqlStatementBlock::Unbind() {
  for (TzdSqlRootNode* statement : FStatementList) statement->Unbind();
}

bool TzdSqlStatementBlock::Simplify() {
  for (TzdSqlRootNode* statement : FStatementList) {
    // Stops at the first statement that changed, leaving those after it untouched in this call. A
    // caller that wants the whole block simplified repeats the call until it answers false.
    if (statement->Simplify()) return true;
  }
  return false;
}

bool TzdSqlStatementBlock::RefersTo(const std::u16string& aTableName) {
  for (TzdSqlRootNode* statement : FStatementList) {
    if (statement->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlStatementBlock::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (TzdSqlRootNode* statement : FStatementList) {
    if (statement->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TzdSqlStatementBlock: execution of BEGIN ... END

uint32_t TzdSqlStatementBlock::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                       int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlUseGuard use(this);
  zdAssert(aContext != nullptr, kUnit);
  // Read before either scope guard is made, so it tells whether a caller had already opened a
  // scope on this context. It selects the main or block scope and, in RunStatements, how the
  // counts are kept.
  const bool outermost = aContext->GetScopeCount() == 0;
  std::unique_ptr<TzdSqlExecScopeGuard> mainScope;
  if (outermost) mainScope = std::make_unique<TzdSqlExecScopeGuard>(aContext, estMainBlock);
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  // Remembered before StartAtomic or a statement can change the flag, for comparison after the
  // run.
  const bool inTransaction = proxy != nullptr && proxy->GetExplicitTransInProgress();
  bool started = false;
  // A block whose transaction cannot start answers the code before any of
  // its statements runs.
  if (FAtomic) {
    const uint32_t code = StartAtomic(started);
    if (code != 0) return code;
  }
  uint32_t result = 0;
  try {
    // Declared inside the try, so on an exception this scope is closed before the handler aborts
    // the transaction. mainScope lies outside and lasts until the method is left.
    std::unique_ptr<TzdSqlExecScopeGuard> blockScope;
    if (!outermost) blockScope = std::make_unique<TzdSqlExecScopeGuard>(aContext, estBlock);
    result = RunStatements(aContext, outermost, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    if (FAtomic) {
      // Made before Commit so that the flag is also cleared when Commit raises; the handler below
      // then runs AbortTransaction. StartAtomic has already asserted that proxy is not null.
      TExplicitFlagClearer clearer(proxy, true);
      if (started) proxy->Commit();
    }
  } catch (...) {
    if (FAtomic) {
      TExplicitFlagClearer clearer(proxy, true);
      if (started) proxy->AbortTransaction();
    }
    throw;
  }
  // A nested block may not leave behind a transaction it opened: flag false on entry and true here
  // raises. A transaction already open on entry passes, and so does an ATOMIC block, whose flag is
  // cleared by now. The outermost block is exempt.
  if (!outermost && proxy != nullptr && proxy->GetExplicitTransInProgress() && !inTransaction) {
    throw EzdInternalSQLException(
        u"A transaction started with BEGIN TRANSACTION must be explicitly committed or rolled back");
  }
  return result;
}

uint32_t TzdSqlStatementBlock::StartAtomic(bool& aStarted) {
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  zdAssert(proxy != nullptr, kUnit);
  if (proxy->GetExplicitTransInProgress()) {
    throw EzdInternalSQLException(
        u"Error on ATOMIC request. Explicit transaction already in progress - nested transactions are not "
        u"supported");
  }
  // The flag is set only after a 0 answer. On any other code both it and aStarted stay as they
  // were, so the caller must pass aStarted as false.
  const uint32_t code = proxy->StartTransaction(false, true, false);
  if (code == 0) {
    proxy->SetExplicitTransInProgress(true);
    aStarted = true;
  }
  return code;
}

uint32_t TzdSqlStatementBlock::RunStatements(TzdSqlContext* aContext, bool aOutermost, bool& aLiveResult,
                                             TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                                             int64_t& aRowsAffected) {
  aContext->SetEndPC(GetStatementCount());
  aContext->SetRowsAffected(0);
  aContext->SetRowsRead(0);
  uint32_t result = 0;
  // The context's program counter, not a local index, picks the statement, hence the range
  // assertion before the list is indexed.
  while (aContext->Next()) {
    zdCheckTimeout();
    // Reset on every pass so that the caller gets the last executed statement's counts, not a sum
    // or a leftover: after one that changed 5 rows and one that changed none, aRowsAffected is 0.
    aRecordsRead = 0;
    aRowsAffected = 0;
    if (!aOutermost) aContext->UpdateTime();
    const int32_t pc = aContext->PC();
    zdAssert(pc >= 0 && pc < GetStatementCount(), kUnit);
    result =
        FStatementList[static_cast<size_t>(pc)]->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    // In a nested block a failing statement leaves the context's counts at those of the last
    // success: if the first changed 3 rows and the second answers a code, the context still holds
    // 3. The outermost block stores the failing statement's counts as well.
    if (aOutermost || result == 0) {
      aContext->SetRowsAffected(aRowsAffected);
      aContext->SetRowsRead(aRecordsRead);
    }
    if (result != 0) break;
  }
  return result;
}
