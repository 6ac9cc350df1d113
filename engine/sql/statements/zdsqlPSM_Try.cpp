// TRY ... CATCH and SIGNAL; see zdsqlPSM.h.
//
// What TRY keeps true, and why:
// - A block that answers a non-zero code fails like one that raises: the
//   code becomes an EzdSqlTestException with the code's standard text.
// - Only the engine's own failures are handed to the CATCH phrases: the
//   EzdBaseException family and the runtime's conversion and list errors.
//   A time-out or cancel (15461) passes on untouched, without trying the
//   phrases, so that `CATCH TRUE` cannot keep a cancelled script running;
//   allocation failures, the silent abort, failed consistency checks and
//   other C++ exceptions pass on as well.
// - The context keeps the caught message and code (ERROR_MESSAGE,
//   ERROR_CODE); for a SIGNAL the message is the SIGNAL's own text.
// - Only a phrase that is True handles the error (Unknown does not); the
//   error passes on unchanged when none is.
// - The scopes the blocks run in are popped on every path.
#include <exception>

#include "engine/base/zdllRuntime.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlPSM";
constexpr uint32_t kCancelled = 15461;

// Null gives null, so optional parts can be copied without a test. Clone returns a general node
// pointer; release and the cast move its ownership to the typed one.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

std::u16string TextOf(TzdSqlNode* aNode) { return aNode != nullptr ? aNode->ToString() : std::u16string(); }

// Gives each block a scope of its own. The protected block's scope is gone before a handler's
// begins, so the two follow one another and are not nested. The block gets the statement's
// database before it runs.
uint32_t RunBlock(TzdSqlStatementBlock* aBlock, TzdSqlDatabaseProxy* aDatabase, TzdSqlContext* aContext,
                  bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlExecScopeGuard scope(aContext, estMainBlock);
  aBlock->SetDatabase(aDatabase);
  return aBlock->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// Runtime errors TRY must not take: they say the process, not the
// statement, is in trouble.
bool IsFatal(const EzdRuntimeError& aError) {
  return dynamic_cast<const EzdAbort*>(&aError) != nullptr || dynamic_cast<const EzdOutOfMemory*>(&aError) != nullptr ||
         dynamic_cast<const EzdAssertionFailed*>(&aError) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TRY

void TzdSqlTRY::CheckCatchPhrases(TzdSqlContext* aContext) {
  // Tests each phrase, even those behind one that would handle the error, so that a wrong type
  // does not stay hidden until an error happens to reach it.
  for (auto& block : FCatchBlocks) {
    if (block->FCatchPhrase->GetType(aContext) != zdtBoolean) {
      throw EzdSqlTestException(std::u16string_view(u"CATCH phrases must be Boolean expressions"));
    }
  }
}

// The phrases may name the locals of the batch, which the prepare-time
// context does not hold: they are checked when the statement runs.
void TzdSqlTRY::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  if (!aPrebinding && aContext != nullptr) CheckCatchPhrases(aContext);
}

// Without a context the statement makes its own, which lasts until Run returns.
uint32_t TzdSqlTRY::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                            int64_t& aRecordsRead, int64_t& aRowsAffected) {
  if (aContext != nullptr) return Run(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  TzdSqlOwned<TzdSqlContext> own(zdCreate<TzdSqlContext>(GetDatabase(), zdNow(), nullptr));
  return Run(own.get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// Runs the protected block, records its failure in the context, and then looks for the first
// phrase that accepts it. The phrases and handlers run after the catch clauses have ended, so an
// error raised in one of them leaves this TRY and is not offered to its other phrases.
uint32_t TzdSqlTRY::Run(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                        int64_t& aRecordsRead, int64_t& aRowsAffected) {
  zdAssert(FProtectedBlock != nullptr, kUnit);
  // Outside the try, so that a wrong phrase type is reported to the caller and not handed to the
  // phrases themselves. It is also reported when the protected block would have succeeded.
  CheckCatchPhrases(aContext);
  // Keeps the exception alive after its catch clause, so that the very same one can be raised
  // again at the end.
  std::exception_ptr caught;
  try {
    const uint32_t code =
        RunBlock(FProtectedBlock.get(), GetDatabase(), aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    if (code == 0) return 0;
    // Thrown inside the try on purpose: the clause below then treats a returned code, say 7, as it
    // treats an exception, and the phrases can see it through ERROR_CODE.
    throw EzdSqlTestException(int64_t(code));
  } catch (const EzdBaseException& e) {
    // Tested before the context is changed, so that a cancel leaves the message and code of an
    // earlier error as they were.
    if (e.GetErrorCode() == kCancelled) throw;
    const bool signal = e.GetErrorCode() == kzdSqlSignalCode;
    // For a SIGNAL the processed string holds the text alone; other errors keep their full
    // message.
    aContext->SetExceptionMessage(signal ? e.GetProcessedErrorString() : e.Message());
    aContext->SetExceptionErrorCode(e.GetErrorCode());
    caught = std::current_exception();
  } catch (const EzdRuntimeError& e) {
    if (IsFatal(e)) throw;
    aContext->SetExceptionMessage(e.Message());
    // These errors bring no engine code, so ERROR_CODE is 0 and a phrase can tell them apart only
    // by the message.
    aContext->SetExceptionErrorCode(0);
    caught = std::current_exception();
  }
  // The phrases are tried in written order, and those after the first True one are not evaluated.
  // The context is already filled, so a phrase can test the error: with code 7, a phrase
  // ERROR_CODE = 8 is passed over and a following CATCH TRUE takes it.
  for (auto& block : FCatchBlocks) {
    if (block->FCatchPhrase->AsBoolean(aContext) != tsbTrue) continue;
    // A CATCH without a handler swallows the error, and the TRY counts as successful.
    if (!block->FHandler) return 0;
    // The handler's code becomes the result of the TRY. A non-zero one is returned as it is, not
    // turned into an exception here.
    return RunBlock(block->FHandler.get(), GetDatabase(), aContext, aLiveResult, aCursor, aRecordsRead,
                    aRowsAffected);
  }
  std::rethrow_exception(caught);
}

// Stops at the first part that reports a change. The remaining parts get their turn only when the
// caller calls again.
bool TzdSqlTRY::Simplify() {
  if (FProtectedBlock && FProtectedBlock->Simplify()) return true;
  for (auto& block : FCatchBlocks) {
    if (block->Simplify()) return true;
  }
  return false;
}

// Each CATCH block answers for its phrase as well as its handler, so a table used only in a phrase
// is found too.
bool TzdSqlTRY::RefersTo(const std::u16string& aTableName) {
  if (FProtectedBlock && FProtectedBlock->RefersTo(aTableName)) return true;
  for (auto& block : FCatchBlocks) {
    if (block->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlTRY::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FProtectedBlock && FProtectedBlock->RefersTo2(aTableName, aColumnName)) return true;
  for (auto& block : FCatchBlocks) {
    if (block->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

void TzdSqlTRY::Unbind() {
  if (FProtectedBlock) FProtectedBlock->Unbind();
  for (auto& block : FCatchBlocks) block->Unbind();
}

void TzdSqlTRY::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FProtectedBlock) FProtectedBlock->Traverse(aCallback, aUserData, aIncludeNested);
  for (auto& block : FCatchBlocks) block->Traverse(aCallback, aUserData, aIncludeNested);
}

// The old content is dropped before the source is read, so the source must be another node. The
// copies are deep and get this node as their parent.
void TzdSqlTRY::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlTRY*>(aSource);
  FCatchBlocks.clear();
  FProtectedBlock.reset();
  for (auto& block : source->FCatchBlocks) AddCatchBlock(CloneOf(block.get(), this));
  FProtectedBlock = CloneOf(source->FProtectedBlock.get(), this);
}

TzdSqlNodePtr TzdSqlTRY::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlTRY>(aParent));
  copy->Assign(this);
  return copy;
}

// The cast gives null for a null node or another class, which makes the two unequal. The sizes are
// compared before the loop, which uses one index for both lists. The order of the CATCH blocks
// counts, as it decides which phrase is tried first.
bool TzdSqlTRY::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlTRY*>(aNode);
  if (other == nullptr || !NodesIdentical(FProtectedBlock.get(), other->FProtectedBlock.get()) ||
      FCatchBlocks.size() != other->FCatchBlocks.size()) {
    return false;
  }
  for (size_t i = 0; i < FCatchBlocks.size(); ++i) {
    if (!FCatchBlocks[i]->Equals(other->FCatchBlocks[i].get())) return false;
  }
  return true;
}

std::u16string TzdSqlTRY::ToString() {
  std::u16string text = u"TRY " + TextOf(FProtectedBlock.get());
  for (auto& block : FCatchBlocks) text += block->ToString();
  return text + u"END";
}

void TzdSqlTRY::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FProtectedBlock.get());
  // The count goes ahead of the blocks, because the reader has no other sign of where they end.
  aStream.WriteInt(static_cast<int32_t>(FCatchBlocks.size()));
  for (auto& block : FCatchBlocks) aStream.WriteNode(block.get());
}

void TzdSqlTRY::LoadFromStream(TzdSqlPSMReader& aStream) {
  // AddCatchBlock adds to the list, so blocks from before the load must be removed first.
  FCatchBlocks.clear();
  FProtectedBlock = aStream.ReadNodeAs<TzdSqlStatementBlock>(this);
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) AddCatchBlock(aStream.ReadNodeAs<TzdSqlCatchBlock>(this));
}

// ---------------------------------------------------------------------------
// CATCH phrase [ handler ]

bool TzdSqlCatchBlock::RefersTo(const std::u16string& aTableName) {
  return (FCatchPhrase && FCatchPhrase->RefersTo(aTableName)) || (FHandler && FHandler->RefersTo(aTableName));
}

bool TzdSqlCatchBlock::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return (FCatchPhrase && FCatchPhrase->RefersTo2(aTableName, aColumnName)) ||
         (FHandler && FHandler->RefersTo2(aTableName, aColumnName));
}

// The handler goes first, and the phrase waits for a later call if the handler reported a change.
bool TzdSqlCatchBlock::Simplify() {
  if (FHandler && FHandler->Simplify()) return true;
  return FCatchPhrase && FCatchPhrase->Simplify();
}

void TzdSqlCatchBlock::Unbind() {
  if (FHandler) FHandler->Unbind();
  if (FCatchPhrase) FCatchPhrase->Unbind();
}

void TzdSqlCatchBlock::Traverse(const TzdSqlCallback&, void*, bool) {}

void TzdSqlCatchBlock::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCatchBlock*>(aSource);
  FHandler.reset();
  FCatchPhrase = CloneOf(source->FCatchPhrase.get(), this);
  FHandler = CloneOf(source->FHandler.get(), this);
}

TzdSqlNodePtr TzdSqlCatchBlock::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCatchBlock>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCatchBlock::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCatchBlock*>(aNode);
  return other != nullptr && NodesIdentical(FCatchPhrase.get(), other->FCatchPhrase.get()) &&
         NodesIdentical(FHandler.get(), other->FHandler.get());
}

std::u16string TzdSqlCatchBlock::ToString() { return u""; }

void TzdSqlCatchBlock::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FCatchPhrase.get());
  // The phrase is required, the handler is not: a CATCH without a handler is valid and has to
  // survive storing.
  aStream.WriteNodeOpt(FHandler.get());
}

void TzdSqlCatchBlock::LoadFromStream(TzdSqlPSMReader& aStream) {
  FHandler.reset();
  FCatchPhrase = aStream.ReadNodeAs<TzdSqlCondExp>(this);
  TzdSqlNodePtr handler = aStream.ReadNodeOpt(this);
  // A node of another class is refused while handler still owns it, so that it is freed by the
  // throw; the static cast after it can then rely on the type. No node at all leaves the handler
  // empty.
  if (handler && dynamic_cast<TzdSqlStatementBlock*>(handler.get()) == nullptr) zdRaiseInvalidCast();
  FHandler.reset(static_cast<TzdSqlStatementBlock*>(handler.release()));
}

// ---------------------------------------------------------------------------
// SIGNAL

void TzdSqlTHROW::Bind(bool, TzdSqlContext*) {}

// Evaluates the text and raises it, so it does not return to its caller normally. The code it
// raises with is the one by which TzdSqlTRY::Run recognises a SIGNAL.
uint32_t TzdSqlTHROW::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  zdAssert(FExceptionTextExp != nullptr, kUnit);
  TzdVariant value;
  FExceptionTextExp->GetValue(aContext, value);
  // A null or empty value still raises the signal, with an empty text.
  const std::u16string text = value.IsNull() || value.IsEmpty() ? std::u16string() : value.AsText();
  // Through the format, so that markers in the text stay plain text.
  throw EzdSqlSignalException(kzdSqlSignalCode, u"%s", {text});
}

bool TzdSqlTHROW::Simplify() { return FExceptionTextExp && FExceptionTextExp->Simplify(); }

bool TzdSqlTHROW::RefersTo(const std::u16string&) { return false; }

bool TzdSqlTHROW::RefersTo2(const std::u16string&, const std::u16string&) { return false; }

void TzdSqlTHROW::Unbind() {
  if (FExceptionTextExp) FExceptionTextExp->Unbind();
}

// The node itself is visited before its text expression.
void TzdSqlTHROW::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FExceptionTextExp) FExceptionTextExp->Traverse(aCallback, aUserData, aIncludeNested);
}

// CheckSameClass comes first because the cast below does not check the type.
void TzdSqlTHROW::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  FExceptionTextExp = CloneOf(static_cast<TzdSqlTHROW*>(aSource)->FExceptionTextExp.get(), this);
}

TzdSqlNodePtr TzdSqlTHROW::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlTHROW>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlTHROW::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlTHROW*>(aNode);
  return other != nullptr && NodesIdentical(FExceptionTextExp.get(), other->FExceptionTextExp.get());
}

std::u16string TzdSqlTHROW::ToString() { return u"SIGNAL " + TextOf(FExceptionTextExp.get()); }

void TzdSqlTHROW::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteNode(FExceptionTextExp.get()); }

void TzdSqlTHROW::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Read as a required node, in line with Execute, which asserts that the expression is there.
  FExceptionTextExp = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}
