// The node base: construction, the registry of node classes, the questions
// every node answers and the error raisers. What it keeps true is stated
// at the head of zdsqlBase_Nodes.h.
#include "engine/sql/core/zdsqlBase_Nodes.h"

#include <atomic>

#include "engine/sql/core/zdsqlBase.h"

namespace {

constexpr const char16_t* kUnit = u"zdsqlBase";

TzdStringList* gNodeClasses = nullptr;

// See zdSqlNodeTreeGeneration. Every node made, freed or moved counts, and
// a locked add to one shared counter was a tenth of preparing a statement:
// so each thread counts its changes in a slot only it writes (a plain
// store), and the generation is the sum of all slots. A slot only grows, so
// the sum moves whenever any slot does. Slots are never freed: a thread
// takes a free one at its first change and frees it when it ends, and the
// next thread that takes it counts on from its value. A change after the
// thread let its slot go (a node freed by a later thread-exit handler) goes
// to the first slot, which all such changes share.
struct TTreeChangeSlot {
  std::atomic<uint64_t> Count{0};
  std::atomic<bool> InUse{false};
  TTreeChangeSlot* Next = nullptr;  // set before the slot is published
};

// The first slot, shared and always in use; later slots are pushed after it.
TTreeChangeSlot gSharedTreeChanges;
std::atomic<TTreeChangeSlot*> gTreeChangeSlots{&gSharedTreeChanges};

thread_local TTreeChangeSlot* tTreeChanges = nullptr;
thread_local bool tTreeChangesReleased = false;

// Frees this thread's slot when the thread ends.
struct TTreeChangeRelease {
  bool Armed = false;
  ~TTreeChangeRelease() {
    if (!Armed) return;
    tTreeChanges->InUse.store(false, std::memory_order_release);
    tTreeChanges = nullptr;
    tTreeChangesReleased = true;
  }
};
thread_local TTreeChangeRelease tTreeChangeRelease;

[[gnu::noinline]] void FirstTreeChangeOfThread() {
  if (tTreeChangesReleased) {
    gSharedTreeChanges.Count.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  TTreeChangeSlot* slot = gTreeChangeSlots.load(std::memory_order_acquire);
  for (; slot != &gSharedTreeChanges; slot = slot->Next) {
    bool free = false;
    if (slot->InUse.compare_exchange_strong(free, true, std::memory_order_acquire)) break;
  }
  if (slot == &gSharedTreeChanges) {
    slot = new TTreeChangeSlot;  // never freed: the sum reads every slot
    slot->InUse.store(true, std::memory_order_relaxed);
    slot->Next = gTreeChangeSlots.load(std::memory_order_relaxed);
    while (!gTreeChangeSlots.compare_exchange_weak(slot->Next, slot, std::memory_order_release,
                                                   std::memory_order_relaxed)) {
    }
  }
  tTreeChanges = slot;
  tTreeChangeRelease.Armed = true;  // its first use registers its destruction at thread exit
  slot->Count.store(slot->Count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void NodeTreeChanged() {
  TTreeChangeSlot* slot = tTreeChanges;
  if (slot == nullptr) return FirstTreeChangeOfThread();
  slot->Count.store(slot->Count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The depth of Free calls on this thread: nodes freed inside another
// node's destruction are part of a tree already checked.
thread_local int32_t tFreeDepth = 0;
// Nodes nested deeper than kMaxFreeRecursion below the node being freed
// wait here and are freed one by one after it, so that freeing a tree
// costs a bounded stack however deep the tree (a stored tree may nest
// kzdSqlMaxNodeNesting levels).
constexpr int32_t kMaxFreeRecursion = 64;
thread_local std::vector<TzdSqlNode*> tDeferredFrees;

class TFreeDepth {
 public:
  TFreeDepth() { ++tFreeDepth; }
  ~TFreeDepth() { --tFreeDepth; }
  TFreeDepth(const TFreeDepth&) = delete;
  TFreeDepth& operator=(const TFreeDepth&) = delete;
};

// The lock container of aNode and of every statement it owns may go.
void CheckCanBeFreed(TzdSqlNode* aNode) {
  auto* lockNode = aNode->AsLockNode();
  if (lockNode != nullptr && lockNode->GetLockContainer() != nullptr) {
    zdAssert(lockNode->GetLockContainer()->CanOwnerBeFreed(), kUnit);
  }
  auto* root = aNode->AsRootNode();
  if (root == nullptr) return;
  for (TzdSqlRootNode* nested : root->GetRoots()) CheckCanBeFreed(nested);
}

}  // namespace

// ---------------------------------------------------------------------------
// The registry

void TzdSqlNodeClassInfo::RegisterNodeClass() const {
  if (FindIn(GetClassName()) != nullptr) throw EzdInternalSQLException(u"Class already registered");
  try {
    RegisterIn({});
  } catch (const EzdListError&) {
    throw EzdInternalSQLException(u"Class already registered");
  }
}

void TzdSqlNodeClassInfo::UnregisterNodeClass() const { UnregisterFrom(); }

const TzdSqlNodeClassInfo* TzdSqlNodeClassInfo::FindNodeClass(std::u16string_view aName) const {
  return static_cast<const TzdSqlNodeClassInfo*>(FindIn(aName));
}

void RegisterSqlNodeClass(const TzdSqlNodeClassInfo& aClass) { aClass.RegisterNodeClass(); }

void UnregisterSqlNodeClass(const TzdSqlNodeClassInfo& aClass) { aClass.UnregisterNodeClass(); }

TzdSqlNodePtr CreateSqlNodeByClassName(std::u16string_view aName, TzdSqlNode* aParent) {
  if (aName.empty()) return nullptr;
  const TzdSqlNodeClassInfo* found = TzdSqlNode::ClassInfo().FindNodeClass(aName);
  if (found == nullptr) {
    throw EzdInternalSQLException(u"Type %s is not registered with the PSM streaming system", {aName});
  }
  return TzdSqlNodePtr(found->Create(aParent));
}

TzdStringList** TzdSqlNode::GetList() { return &gNodeClasses; }

// ---------------------------------------------------------------------------
// TzdSqlNode

uint64_t zdSqlNodeTreeGeneration() {
  uint64_t sum = 0;
  for (TTreeChangeSlot* slot = gTreeChangeSlots.load(std::memory_order_acquire); slot != nullptr; slot = slot->Next)
    sum += slot->Count.load(std::memory_order_relaxed);
  return sum;
}

TzdSqlNode::TzdSqlNode(TzdSqlNode* aParent) : FParent(aParent) {
  NodeTreeChanged();
  if (aParent == nullptr) return;
  auto* rootParent = aParent->AsRootNode();
  FOwner = rootParent != nullptr ? rootParent : aParent->GetOwner();
  zdAssert(FOwner != nullptr, kUnit);
}

TzdSqlNode::~TzdSqlNode() { NodeTreeChanged(); }

void TzdSqlNode::SetParent(TzdSqlNode* aParent) {
  if (aParent != FParent) NodeTreeChanged();
  FParent = aParent;
}

void TzdSqlNode::Free() {
  if (GetDestroying()) return;
  if (tFreeDepth >= kMaxFreeRecursion) {
    tDeferredFrees.push_back(this);
    return;
  }
  const bool top = tFreeDepth == 0;
  if (top) CheckCanBeFreed(this);
  {
    TFreeDepth depth;
    TzdObject::Free();
  }
  if (!top) return;
  while (!tDeferredFrees.empty()) {
    TzdSqlNode* node = tDeferredFrees.back();
    tDeferredFrees.pop_back();
    TFreeDepth depth;
    node->TzdObject::Free();
  }
}

TzdSqlColumnListOwner* TzdSqlNode::GetOwnerSelect() {
  if (FOwnerSelect != nullptr) return FOwnerSelect;
  for (TzdSqlNode* node = this; node != nullptr; node = node->GetParent()) {
    if (node->IsSqlSelect()) {
      FOwnerSelect = static_cast<TzdSqlColumnListOwner*>(node);
      return FOwnerSelect;
    }
  }
  return nullptr;
}

TzdSqlNode* TzdSqlNode::GetContextParent() { return IsContextBoundary() ? nullptr : FParent; }

void TzdSqlNode::Assign(TzdSqlNode*) { RaiseAbstract(); }

TzdSqlFieldProxy* TzdSqlNode::BindColumn(TzdSqlContext* aContext, bool aInAggregate,
                                         const std::u16string& aDatabaseName, const std::u16string& aTableName,
                                         const std::u16string& aColumnName, const std::u16string& aSourceLoc,
                                         TzdSqlNode* aBindingNode, TzdSqlBindingStyle aBindingStyle,
                                         bool& aIsOuterReference, bool aMustSucceed) {
  if (TzdSqlNode* parent = GetContextParent()) {
    return parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc, aBindingNode,
                              aBindingStyle, aIsOuterReference, aMustSucceed);
  }
  if (!aMustSucceed) return nullptr;
  if (!aTableName.empty()) {
    throw EzdInternalSQLException(u"No node could resolve the column %s.%s %s", {aTableName, aColumnName, aSourceLoc});
  }
  throw EzdInternalSQLException(u"Unknown column %s", {aColumnName + aSourceLoc});
}

TzdSqlNodePtr TzdSqlNode::Clone(TzdSqlNode*) { RaiseAbstract(); }

bool TzdSqlNode::Equals(TzdSqlNode*) { RaiseAbstract(); }

int32_t TzdSqlNode::GetDecimals(TzdSqlContext*) { return 0; }

int32_t TzdSqlNode::GetSize(TzdSqlContext*) { return 0; }

TzdFieldType TzdSqlNode::GetType(TzdSqlContext*) { zdAssertionFailure(u"Assertion failure", kUnit, __LINE__); }

void TzdSqlNode::LoadFromStream(TzdSqlPSMReader&) { RaiseAbstract(); }

void TzdSqlNode::SaveToStream(TzdSqlPSMWriter&) { RaiseAbstract(); }

std::u16string TzdSqlNode::ToString() { RaiseAbstract(); }

void TzdSqlNode::Traverse(const TzdSqlCallback&, void*, bool) { RaiseAbstract(); }

bool TzdSqlNode::NodesIdentical(TzdSqlNode* N1, TzdSqlNode* N2) {
  if (N1 == nullptr || N2 == nullptr) return N1 == N2;
  return N1->Equals(N2);
}

bool TzdSqlNode::IsParentTo(const TzdSqlNode* aChildNode) const {
  if (aChildNode == nullptr) return false;
  for (const TzdSqlNode* node = aChildNode->GetParent(); node != nullptr; node = node->GetParent()) {
    if (node == this) return true;
  }
  return false;
}

void TzdSqlNode::RaiseAbstract() { throw EzdAbstractError(u"Abstract Error"); }

void TzdSqlNode::CheckSameClass(const TzdSqlNode* aSource) const {
  if (aSource == nullptr || &aSource->GetClassInfo() != &GetClassInfo()) RaiseNotCompatible(aSource);
}

// ---------------------------------------------------------------------------
// Error raisers

void TzdSqlNode::RaiseStatementError(std::u16string_view aText) {
  throw EzdInternalSQLException(u"Error in statement: %s", {aText});
}

void TzdSqlNode::RaiseUnknownColumn(std::u16string_view aText) {
  RaiseStatementError(u"Unknown column: " + std::u16string(aText));
}

void TzdSqlNode::RaiseUnknownQualifiedColumn(std::u16string_view aTable, std::u16string_view aColumn) {
  RaiseUnknownColumn(std::u16string(aTable) + u"." + std::u16string(aColumn));
}

void TzdSqlNode::RaiseUnresolvedIdentifier(std::u16string_view aPrefix, std::u16string_view aName,
                                           std::u16string_view aSuffix) {
  std::u16string text = u"Unable to resolve the identifier ";
  if (!aPrefix.empty()) text += u"\"" + zdSqlUnquote(aPrefix) + u"\".";
  text += u"\"" + zdSqlUnquote(aName) + u"\"" + std::u16string(aSuffix);
  RaiseStatementError(text);
}

void TzdSqlNode::RaiseUnknownColumnToken(PTokenRecord aToken) {
  RaiseStatementError(u"Unknown column: " + TokenStr(aToken) + TokenPosStr(aToken));
}

void TzdSqlNode::RaiseTableOpenFailed(std::u16string_view aTable, std::u16string_view aDetail) {
  RaiseStatementError(u"Unable to open table: \"" + std::u16string(aTable) + u"\" " + std::u16string(aDetail));
}

void TzdSqlNode::RaiseTableOpenFailedToken(PTokenRecord aToken) {
  RaiseTableOpenFailed(TokenUnquotedStr(aToken), TokenPosStr(aToken));
}

void TzdSqlNode::RaiseNotCompatible(const TzdSqlNode* aNode) const {
  const char16_t* other = aNode != nullptr ? aNode->ClassName() : u"nil";
  throw EzdInternalSQLException(u"%s not compatible with %s", {other, ClassName()});
}

void TzdSqlNode::RaiseInvalidColumnReference(std::u16string_view aText) {
  std::u16string text = u"Invalid column reference";
  if (!aText.empty()) text += u":" + std::u16string(aText);
  RaiseStatementError(text);
}

void TzdSqlNode::RaiseTypeMismatch(std::u16string_view aText) {
  RaiseStatementError(u"Type mismatch" + std::u16string(aText) + u" [" + ToString() + u"]");
}

void TzdSqlNode::RaiseNotImplemented(std::u16string_view aMethodName) {
  RaiseStatementError(u"Method not implemented:" + std::u16string(aMethodName));
}
