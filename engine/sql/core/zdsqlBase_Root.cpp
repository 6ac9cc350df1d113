// Statements (root nodes), node lists and the column-list owner. A root
// node lists the roots it owns, so that settings that concern a whole
// statement (its database proxy, index use, BLOB copies) reach every
// nested statement, and so that freeing a tree can ask each statement's
// lock container first. The list holds no ownership: children are owned
// by their parents; a root that goes leaves its owner's list, and an owner
// that goes first makes the roots it lists forget it.
#include <algorithm>

#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {
constexpr const char16_t* kUnit = u"zdsqlBase";
}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlRootNode

TzdSqlRootNode::TzdSqlRootNode(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {
  if (GetOwner() != nullptr) {
    FRootIndex = GetOwner()->Roots.size();
    GetOwner()->Roots.push_back(this);
    FRegisteredWith = GetOwner();
  }
}

void TzdSqlRootNode::BeforeDestruction() {
  Detach();
  TzdSqlLockNode::BeforeDestruction();
}

// A node deleted without Free (a constructor or AfterConstruction that
// raised) still leaves the lists.
TzdSqlRootNode::~TzdSqlRootNode() { Detach(); }

void TzdSqlRootNode::Detach() {
  if (FRegisteredWith != nullptr) {
    // The last root takes this one's place: a statement of many nested
    // roots leaves its owner's list in constant time per root.
    auto& roots = FRegisteredWith->Roots;
    zdAssert(FRootIndex < roots.size() && roots[FRootIndex] == this, kUnit);
    roots[FRootIndex] = roots.back();
    roots[FRootIndex]->FRootIndex = FRootIndex;
    roots.pop_back();
    FRegisteredWith = nullptr;
  }
  for (TzdSqlRootNode* root : Roots) root->FRegisteredWith = nullptr;
  Roots.clear();
}

void TzdSqlRootNode::SetUseIndexes(bool aValue) {
  FUseIndexes = aValue;
  for (TzdSqlRootNode* root : Roots) root->SetUseIndexes(aValue);
}

void TzdSqlRootNode::SetCopyBlobs(bool aValue) {
  FCopyBlobs = aValue;
  for (TzdSqlRootNode* root : Roots) root->SetCopyBlobs(aValue);
}

void TzdSqlRootNode::SetDatabase(TzdSqlDatabaseProxy* aValue) {
  FDatabase = aValue;
  for (TzdSqlRootNode* root : Roots) root->SetDatabase(aValue);
}

TzdSqlBlock* TzdSqlRootNode::GetParentBlock() {
  if (FParentBlock != nullptr) return FParentBlock;
  for (TzdSqlNode* node = GetParent(); node != nullptr; node = node->GetParent()) {
    if (auto* block = zdSqlExactCast<TzdSqlBlock>(node)) {
      FParentBlock = block;
      return block;
    }
  }
  return nullptr;
}

TzdSqlDatabaseProxy* TzdSqlRootNode::BindingDatabase() {
  for (TzdSqlNode* node = this; node != nullptr; node = node->GetParent()) {
    auto* block = zdSqlExactCast<TzdSqlBlock>(node);
    if (block == nullptr || block->GetOwnerStatement() == nullptr) continue;
    auto* statement = dynamic_cast<IzdSqlOwnerStatement*>(block->GetOwnerStatement());
    TzdSqlDatabaseProxy* proxy = statement != nullptr ? statement->GetStatementDatabaseProxy() : nullptr;
    if (proxy != nullptr) return proxy;
  }
  return nullptr;
}

void TzdSqlRootNode::QualifyColumns(const std::u16string& aTableName) {
  if (aTableName.empty()) return;
  Traverse(
      [&aTableName](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
        if (ref != nullptr && ref->GetTableNameStr().empty()) ref->SetTableNameStr(aTableName);
      },
      nullptr, true);
}

TzdVariant* TzdSqlRootNode::GetParmPtr(int32_t aIndex) {
  TzdSqlBlock* block = GetParentBlock();
  if (block == nullptr || !block->GetParmList()) return nullptr;
  return block->GetParmList()->GetValuePtr(aIndex);
}

TzdLocaleDescriptor* TzdSqlRootNode::GetParameterLocale(int32_t aIndex) {
  TzdSqlBlock* block = GetParentBlock();
  if (block == nullptr || !block->GetParmList()) return nullptr;
  return block->GetParmList()->GetLocale(aIndex);
}

TzdFieldType TzdSqlRootNode::GetParameterFieldType(int32_t aIndex) {
  TzdSqlBlock* block = GetParentBlock();
  zdAssert(block != nullptr && block->GetParmList(), kUnit);
  return block->GetParmList()->GetType(aIndex);
}

void TzdSqlRootNode::IncParmCount() {
  if (TzdSqlBlock* block = GetParentBlock()) block->SetParmCount(block->GetParmCount() + 1);
}

int32_t TzdSqlRootNode::GetParameters() {
  TzdSqlBlock* block = GetParentBlock();
  return block != nullptr ? block->GetParmCount() : 0;
}

void TzdSqlRootNode::Bind(bool, TzdSqlContext*) { RaiseAbstract(); }

uint32_t TzdSqlRootNode::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) { RaiseAbstract(); }

bool TzdSqlRootNode::RefersTo(const std::u16string&) { RaiseAbstract(); }

bool TzdSqlRootNode::RefersTo2(const std::u16string&, const std::u16string&) { RaiseAbstract(); }

bool TzdSqlRootNode::Simplify() { RaiseAbstract(); }

bool TzdSqlRootNode::CountSimplifyCall() {
  TzdSqlRootNode* root = this;
  while (root->GetOwner() != nullptr) root = root->GetOwner();
  if (root->FSimplifyBudget < 0) {
    int64_t nodes = 0;
    root->Traverse([&nodes](TzdSqlNode*, void*) { ++nodes; }, nullptr, true);
    root->FSimplifyBudget = zdSqlSimplifyBudget(nodes);
  }
  if (root->FSimplifyCalls >= root->FSimplifyBudget) return false;
  // The deadline is read once in a while: a check costs a clock read.
  if ((++root->FSimplifyCalls & 1023) == 0) zdCheckTimeout();
  return true;
}

void TzdSqlRootNode::Unbind() { RaiseAbstract(); }

// ---------------------------------------------------------------------------
// TzdSqlNodeList

TzdSqlNodeList::~TzdSqlNodeList() { Clear(); }

TzdSqlNode* TzdSqlNodeList::Add(TzdSqlNode* aItem) {
  FList.push_back(aItem);
  return aItem;
}

void TzdSqlNodeList::Insert(int32_t aIndex, TzdSqlNode* aItem) {
  if (aIndex < 0 || aIndex > GetCount()) throw EzdListError(u"List index out of bounds");
  FList.insert(FList.begin() + aIndex, aItem);
}

int32_t TzdSqlNodeList::IndexOf(const TzdSqlNode* aItem) const {
  auto it = std::find(FList.begin(), FList.end(), aItem);
  return it == FList.end() ? -1 : static_cast<int32_t>(it - FList.begin());
}

TzdSqlNode* TzdSqlNodeList::GetItem(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCount()) throw EzdListError(u"List index out of bounds");
  return FList[static_cast<size_t>(aIndex)];
}

void TzdSqlNodeList::Clear() {
  std::vector<TzdSqlNode*> items;
  items.swap(FList);
  if (!FOwnsItems) return;
  for (TzdSqlNode* item : items) zdFree(item);
}

bool TzdSqlNodeList::Identical(TzdSqlNodeList* aList1, TzdSqlNodeList* aList2) {
  return NodesIdentical(aList1, aList2);
}

void TzdSqlNodeList::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlNodeList*>(aSource);
  Clear();
  for (TzdSqlNode* item : source->FList) Add(item->Clone(FListOwner));
}

TzdSqlNodePtr TzdSqlNodeList::Clone(TzdSqlNode* aParent) {
  // A list of the copied list's own class: the typed lists of expressions,
  // tables, selections and orderings accept only their own kind in Assign.
  TzdSqlNodePtr copy(static_cast<const TzdSqlNodeClassInfo&>(GetClassInfo()).Create(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlNodeList::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlNodeList*>(aNode);
  if (other == nullptr || other->GetCount() != GetCount()) return false;
  for (size_t i = 0; i < FList.size(); ++i) {
    if (!FList[i]->Equals(other->FList[i])) return false;
  }
  return true;
}

void TzdSqlNodeList::LoadFromStream(TzdSqlPSMReader& aStream) {
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) Add(aStream.ReadNode(this));
}

void TzdSqlNodeList::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(GetCount());
  for (TzdSqlNode* item : FList) aStream.WriteNode(item);
}

std::u16string TzdSqlNodeList::ToString() {
  std::u16string text;
  for (size_t i = 0; i < FList.size(); ++i) {
    if (i > 0) text += u", ";
    text += FList[i]->ToString();
  }
  return text;
}

void TzdSqlNodeList::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  for (TzdSqlNode* item : FList) item->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// TzdSqlColumnListOwner

TzdSqlColumnListOwner::TzdSqlColumnListOwner(TzdSqlNode* aParent)
    : TzdSqlRootNode(aParent), FColumnList(std::make_unique<TzdColumnList>()) {}

TzdSqlColumnListOwner::~TzdSqlColumnListOwner() = default;
