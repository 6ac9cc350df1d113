// IF, WHILE, REPEAT, LEAVE, ITERATE, RETURN and LOGMESSAGE; see zdsqlPSM.h.
//
// Every branch and every loop pass runs inside a scope of the context that
// a guard pops on every path, so the scopes stay balanced whatever a
// condition or a statement raises. Only True selects a branch or runs a
// WHILE pass; False and Unknown are alike. A loop checks the statement's
// time-out and cancel state on every pass itself, so that a loop with an
// empty body can still be ended.
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlPSM";
// Passed to zdSqlReadNodeFrame for each ELSEIF part on loading. SaveToStream writes the same name
// as a separate narrow literal, so the two must be changed together.
constexpr char16_t kElseIfClass[] = u"TzdSqlElseIfBlock";

// Runs aBlock in a scope of its own (nothing without a block).
uint32_t RunBranch(TzdSqlStatementBlock* aBlock, TzdSqlContext* aContext, bool& aLiveResult,
                   TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  // An IF with no true condition and no ELSE ends here. The answer 0 matters inside a loop,
  // because RunPass takes any other value as a request to stop; the output arguments stay as the
  // caller set them.
  if (aBlock == nullptr) return 0;
  zdAssert(aContext != nullptr, kUnit);
  // The guard is destroyed only after the return expression has been evaluated, so the whole block
  // runs inside this scope.
  TzdSqlExecScopeGuard scope(aContext, estBlock);
  return aBlock->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// One pass of a loop: the body in a loop scope; aStop when the body
// answered non-zero or LEAVE (or a RETURN passing through) broke the scope.
uint32_t RunPass(TzdSqlStatementBlock* aBody, TzdSqlContext* aContext, bool& aStop, bool& aLiveResult,
                 TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  // Each pass opens its own scope, and the guard holds it until the function returns. BreakCalled
  // is therefore asked while the scope of this pass is still open; asking after the pop would
  // query the enclosing scope instead.
  TzdSqlExecScopeGuard scope(aContext, estLoop);
  const uint32_t result = aBody->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  // A non-zero result stops the loop without asking the context. With result 0 the context
  // decides: after LEAVE the answer is still 0, yet aStop becomes true; after a plain pass both
  // tests fail and the loop goes on.
  aStop = result != 0 || aContext->BreakCalled();
  return result;
}

// Deep copy of a child under a new parent. Clone hands back a base node pointer, so the cast
// relies on each Clone creating the same class as its source. Null gives null, which lets optional
// parts be copied without a test at the call.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

// Reads one child and checks that it is of the expected class. aOptional must match the way the
// node was written: true for WriteNodeOpt, false for WriteNode.
template <class T>
TzdSqlOwned<T> ReadAs(TzdSqlPSMReader& aStream, TzdSqlNode* aOwner, bool aOptional) {
  TzdSqlNodePtr node = aOptional ? aStream.ReadNodeOpt(aOwner) : aStream.ReadNode(aOwner);
  // The check comes before release, so a node of the wrong class is still owned here and is freed
  // when the error is raised. A missing optional node skips the check and comes back as an empty
  // pointer.
  if (node && dynamic_cast<T*>(node.get()) == nullptr) zdRaiseInvalidCast();
  return TzdSqlOwned<T>(static_cast<T*>(node.release()));
}

// Gives empty text for a missing node, so ToString also works on a statement that is only partly
// built.
std::u16string TextOf(TzdSqlNode* aNode) { return aNode != nullptr ? aNode->ToString() : std::u16string(); }

}  // namespace

// ---------------------------------------------------------------------------
// IF

void TzdSqlIfStatement::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  // Only the blocks are bound from here; the conditions get no Bind call, although Unbind does
  // reach them.
  if (FBlock1) FBlock1->Bind(aPrebinding, aContext);
  if (FBlock2) FBlock2->Bind(aPrebinding, aContext);
  for (TElseIf& part : FElseIfs) {
    if (part.Block) part.Block->Bind(aPrebinding, aContext);
  }
}

// Conditions are evaluated in written order and only up to the first True, so later ones neither
// run nor raise. With Unknown, False, True the block of the second ELSEIF runs and ELSE is
// skipped.
uint32_t TzdSqlIfStatement::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                    int64_t& aRecordsRead, int64_t& aRowsAffected) {
  zdAssert(aContext != nullptr && FCondition != nullptr, kUnit);
  if (FCondition->AsBoolean(aContext) == tsbTrue) {
    return RunBranch(FBlock1.get(), aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  for (TElseIf& part : FElseIfs) {
    // The condition is evaluated before RunBranch opens the scope of the branch. A part that is
    // chosen but has no block ends the statement with 0; it does not fall through to the next part
    // or to ELSE.
    if (part.Cond->AsBoolean(aContext) == tsbTrue) {
      return RunBranch(part.Block.get(), aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    }
  }
  return RunBranch(FBlock2.get(), aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// Stops at the first part that answers true, so the parts after it are left untouched by that
// call.
bool TzdSqlIfStatement::Simplify() {
  if (FCondition && FCondition->Simplify()) return true;
  if (FBlock1 && FBlock1->Simplify()) return true;
  return FBlock2 && FBlock2->Simplify();
}

// An ELSEIF condition is used without a null test here and in Execute, RefersTo2, Unbind and
// Traverse, so a part must not be added without one. Its block is tested, as are the IF condition
// and the two other blocks.
bool TzdSqlIfStatement::RefersTo(const std::u16string& aTableName) {
  if ((FCondition && FCondition->RefersTo(aTableName)) || (FBlock1 && FBlock1->RefersTo(aTableName))) return true;
  for (TElseIf& part : FElseIfs) {
    if (part.Cond->RefersTo(aTableName) || (part.Block && part.Block->RefersTo(aTableName))) return true;
  }
  return FBlock2 && FBlock2->RefersTo(aTableName);
}

// Makes the same walk as RefersTo with the column passed along. A child added to the statement has
// to be added to both, or one of them will miss references.
bool TzdSqlIfStatement::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if ((FCondition && FCondition->RefersTo2(aTableName, aColumnName)) ||
      (FBlock1 && FBlock1->RefersTo2(aTableName, aColumnName))) {
    return true;
  }
  for (TElseIf& part : FElseIfs) {
    if (part.Cond->RefersTo2(aTableName, aColumnName) || (part.Block && part.Block->RefersTo2(aTableName, aColumnName)))
      return true;
  }
  return FBlock2 && FBlock2->RefersTo2(aTableName, aColumnName);
}

void TzdSqlIfStatement::Unbind() {
  if (FCondition) FCondition->Unbind();
  if (FBlock1) FBlock1->Unbind();
  if (FBlock2) FBlock2->Unbind();
  for (TElseIf& part : FElseIfs) {
    part.Cond->Unbind();
    if (part.Block) part.Block->Unbind();
  }
}

// The callback sees the statement before its children. The ELSE block is visited ahead of the
// ELSEIF parts, so a callback must not rely on the order of the source text.
void TzdSqlIfStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCondition) FCondition->Traverse(aCallback, aUserData, aIncludeNested);
  if (FBlock1) FBlock1->Traverse(aCallback, aUserData, aIncludeNested);
  if (FBlock2) FBlock2->Traverse(aCallback, aUserData, aIncludeNested);
  for (TElseIf& part : FElseIfs) {
    part.Cond->Traverse(aCallback, aUserData, aIncludeNested);
    if (part.Block) part.Block->Traverse(aCallback, aUserData, aIncludeNested);
  }
}

// Replaces the whole content with deep copies that have this node as parent. The list is cleared
// before the source is read, so aSource must be a different node.
void TzdSqlIfStatement::Assign(TzdSqlNode* aSource) {
  // Has to come first, since the static_cast below checks nothing itself.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlIfStatement*>(aSource);
  FElseIfs.clear();
  FCondition = CloneOf(source->FCondition.get(), this);
  FBlock1 = CloneOf(source->FBlock1.get(), this);
  FBlock2 = CloneOf(source->FBlock2.get(), this);
  for (TElseIf& part : source->FElseIfs) {
    AddElseIfBlock(CloneOf(part.Cond.get(), this), CloneOf(part.Block.get(), this));
  }
}

// The copy is held by an owning pointer while Assign fills it, so it is freed if copying a child
// raises. The children get the copy as parent, and the copy gets aParent.
TzdSqlNodePtr TzdSqlIfStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlIfStatement>(aParent));
  copy->Assign(this);
  return copy;
}

// Compares structure, with ELSEIF parts matched by position, so the same parts in another order
// are not equal. The sizes are compared before the loop, which keeps the index valid in both
// lists: two parts against one answers false before index 1 is read.
bool TzdSqlIfStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlIfStatement*>(aNode);
  if (other == nullptr || !NodesIdentical(FCondition.get(), other->FCondition.get()) ||
      !NodesIdentical(FBlock1.get(), other->FBlock1.get()) || !NodesIdentical(FBlock2.get(), other->FBlock2.get()) ||
      FElseIfs.size() != other->FElseIfs.size()) {
    return false;
  }
  for (size_t i = 0; i < FElseIfs.size(); ++i) {
    if (!NodesIdentical(FElseIfs[i].Cond.get(), other->FElseIfs[i].Cond.get()) ||
        !NodesIdentical(FElseIfs[i].Block.get(), other->FElseIfs[i].Block.get())) {
      return false;
    }
  }
  return true;
}

// Puts the ELSEIF parts ahead of ELSE, as the syntax needs: IF c1 THEN b1 ELSEIF c2 THEN b2 ELSE
// b3 END IF. Without FBlock2 the ELSE word is left out too.
std::u16string TzdSqlIfStatement::ToString() {
  std::u16string text = u"IF " + TextOf(FCondition.get()) + u" THEN " + TextOf(FBlock1.get());
  for (TElseIf& part : FElseIfs) text += u" ELSEIF " + TextOf(part.Cond.get()) + u" THEN " + TextOf(part.Block.get());
  if (FBlock2) text += u" ELSE " + FBlock2->ToString();
  return text + u" END IF";
}

// The order here is the stored format: condition, first block, ELSE block, count, then the parts.
// LoadFromStream reads in exactly this order, and the two blocks written as optional must be read
// as optional.
void TzdSqlIfStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FCondition.get());
  aStream.WriteNodeOpt(FBlock1.get());
  aStream.WriteNodeOpt(FBlock2.get());
  // Written even when it is 0, because the reader takes an integer here before it looks for any
  // part.
  aStream.WriteInt(static_cast<int32_t>(FElseIfs.size()));
  for (TElseIf& part : FElseIfs) {
    // Each ELSEIF part is stored as a node of its own holding its two.
    aStream.WriteByte(kzdSqlNodeMarker);
    // The marker, this number and the name form the frame that zdSqlReadNodeFrame takes off the
    // stream before the condition and block are read.
    aStream.WriteInt(1);
    aStream.WritePString("TzdSqlElseIfBlock");
    aStream.WriteNode(part.Cond.get());
    aStream.WriteNode(part.Block.get());
  }
}

void TzdSqlIfStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Drops parts from an earlier load or build, so that the node ends up with the stored ones only.
  FElseIfs.clear();
  FCondition = ReadAs<TzdSqlCondExp>(aStream, this, false);
  FBlock1 = ReadAs<TzdSqlStatementBlock>(aStream, this, true);
  FBlock2 = ReadAs<TzdSqlStatementBlock>(aStream, this, true);
  const int32_t count = aStream.ReadInt();
  for (int32_t i = 0; i < count; ++i) {
    zdSqlReadNodeFrame(aStream, kElseIfClass);
    // Read into a local first because C++ does not fix the order in which arguments are evaluated.
    // With both reads inside the call, the block could be read before the condition and the stream
    // would be taken apart wrongly.
    TzdSqlOwned<TzdSqlCondExp> cond = ReadAs<TzdSqlCondExp>(aStream, this, false);
    AddElseIfBlock(std::move(cond), ReadAs<TzdSqlStatementBlock>(aStream, this, false));
  }
}

// ---------------------------------------------------------------------------
// WHILE and REPEAT

uint32_t TzdSqlWHILE::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                              int64_t& aRecordsRead, int64_t& aRowsAffected) {
  zdAssert(aContext != nullptr && FBlock != nullptr && FCond != nullptr, kUnit);
  // Stays 0 when the condition is not True at the start; otherwise it holds the answer of the last
  // pass.
  uint32_t result = 0;
  for (;;) {
    zdCheckTimeout();
    // Evaluated between passes, when the scope of the previous pass has been popped. A counter
    // going from 0 with the condition i < 2 gives two passes and three evaluations.
    if (FCond->AsBoolean(aContext) != tsbTrue) break;
    bool stop = false;
    result = RunPass(FBlock.get(), aContext, stop, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    // A non-zero answer from the body is handed on to the caller, while a loop ended by LEAVE
    // returns the 0 of its last pass.
    if (stop) break;
  }
  return result;
}

uint32_t TzdSqlREPEAT::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                               int64_t& aRecordsRead, int64_t& aRowsAffected) {
  zdAssert(aContext != nullptr && FBlock != nullptr && FCond != nullptr, kUnit);
  uint32_t result = 0;
  for (;;) {
    zdCheckTimeout();
    bool stop = false;
    result = RunPass(FBlock.get(), aContext, stop, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    // The body has run once before the condition is first looked at. A stopped pass skips the
    // condition, so it cannot raise after LEAVE. Only True ends the loop here, so an Unknown UNTIL
    // condition leads to another pass.
    if (stop || FCond->AsBoolean(aContext) == tsbTrue) break;
  }
  return result;
}

// The operations the two loops share, over their condition and body.
#define ZD_SQL_LOOP_OPERATIONS(Class, Text)                                                                   \
  void Class::Bind(bool aPrebinding, TzdSqlContext* aContext) {                                               \
    if (FBlock) FBlock->Bind(aPrebinding, aContext);                                                          \
  }                                                                                                           \
  bool Class::Simplify() { return (FCond && FCond->Simplify()) || (FBlock && FBlock->Simplify()); }           \
  bool Class::RefersTo(const std::u16string& aTableName) {                                                    \
    return (FCond && FCond->RefersTo(aTableName)) || (FBlock && FBlock->RefersTo(aTableName));                \
  }                                                                                                           \
  bool Class::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {                \
    return (FCond && FCond->RefersTo2(aTableName, aColumnName)) ||                                            \
           (FBlock && FBlock->RefersTo2(aTableName, aColumnName));                                            \
  }                                                                                                           \
  void Class::Unbind() {                                                                                      \
    if (FCond) FCond->Unbind();                                                                               \
    if (FBlock) FBlock->Unbind();                                                                             \
  }                                                                                                           \
  void Class::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {               \
    aCallback(this, aUserData);                                                                               \
    if (FCond) FCond->Traverse(aCallback, aUserData, aIncludeNested);                                         \
    if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);                                       \
  }                                                                                                           \
  void Class::Assign(TzdSqlNode* aSource) {                                                                   \
    CheckSameClass(aSource);                                                                                  \
    auto* source = static_cast<Class*>(aSource);                                                              \
    FCond = CloneOf(source->FCond.get(), this);                                                               \
    FBlock = CloneOf(source->FBlock.get(), this);                                                             \
  }                                                                                                           \
  TzdSqlNodePtr Class::Clone(TzdSqlNode* aParent) {                                                           \
    TzdSqlNodePtr copy(zdCreate<Class>(aParent));                                                             \
    copy->Assign(this);                                                                                       \
    return copy;                                                                                              \
  }                                                                                                           \
  bool Class::Equals(TzdSqlNode* aNode) {                                                                     \
    auto* other = dynamic_cast<Class*>(aNode);                                                                \
    return other != nullptr && NodesIdentical(FCond.get(), other->FCond.get()) &&                             \
           NodesIdentical(FBlock.get(), other->FBlock.get());                                                 \
  }                                                                                                           \
  std::u16string Class::ToString() { return Text; }                                                          \
  void Class::SaveToStream(TzdSqlPSMWriter& aStream) {                                                        \
    aStream.WriteNode(FCond.get());                                                                           \
    aStream.WriteNode(FBlock.get());                                                                          \
  }                                                                                                           \
  void Class::LoadFromStream(TzdSqlPSMReader& aStream) {                                                      \
    FCond = ReadAs<TzdSqlCondExp>(aStream, this, false);                                                      \
    FBlock = ReadAs<TzdSqlStatementBlock>(aStream, this, false);                                              \
  }

// The second argument is pasted into ToString, so it is an expression over the members of the
// class, evaluated at each call; a comma outside parentheses would split it. Both loops store the
// condition before the body, whatever their text order, and both children are required on loading.
ZD_SQL_LOOP_OPERATIONS(TzdSqlWHILE, u"WHILE " + TextOf(FCond.get()) + u" DO " + TextOf(FBlock.get()) + u" END WHILE")
ZD_SQL_LOOP_OPERATIONS(TzdSqlREPEAT,
                       u" REPEAT" + TextOf(FBlock.get()) + u" UNTIL " + TextOf(FCond.get()) + u" END REPEAT")

// ---------------------------------------------------------------------------
// LEAVE and ITERATE

uint32_t TzdSqlBreakStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  zdAssert(aContext != nullptr, kUnit);
  // Leaving is signalled through the context alone. The 0 returned below looks like normal
  // completion, and RunPass learns of the break by asking BreakCalled.
  aContext->Break();
  return 0;
}

// Copies nothing beyond the class and the parent. A field added to this statement would have to be
// copied here and compared in Equals.
TzdSqlNodePtr TzdSqlBreakStatement::Clone(TzdSqlNode* aParent) {
  return TzdSqlNodePtr(zdCreate<TzdSqlBreakStatement>(aParent));
}

bool TzdSqlBreakStatement::Equals(TzdSqlNode* aNode) { return dynamic_cast<TzdSqlBreakStatement*>(aNode) != nullptr; }

std::u16string TzdSqlBreakStatement::ToString() { return u"BREAK"; }

// Works through the context like LEAVE. It must answer 0, since RunPass would take a non-zero
// result as the end of the loop instead of going on to the next pass.
uint32_t TzdSqlContinueStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  zdAssert(aContext != nullptr, kUnit);
  aContext->Continue();
  return 0;
}

TzdSqlNodePtr TzdSqlContinueStatement::Clone(TzdSqlNode* aParent) {
  return TzdSqlNodePtr(zdCreate<TzdSqlContinueStatement>(aParent));
}

// The class alone decides, as for LEAVE; a null node fails the cast and is not equal.
bool TzdSqlContinueStatement::Equals(TzdSqlNode* aNode) {
  return dynamic_cast<TzdSqlContinueStatement*>(aNode) != nullptr;
}

std::u16string TzdSqlContinueStatement::ToString() { return u"CONTINUE"; }
