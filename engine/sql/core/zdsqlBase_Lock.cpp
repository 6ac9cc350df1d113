// The lock container and the lock node. The container records which
// thread uses a tree and refuses any other at once (an assertion, never a
// wait), so one statement's tree is never run by two threads; the thread
// and the count change together in one atomic word (no padlock per use),
// so that a refused thread leaves it exactly as it found it.
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "platform/os/zdosThread.h"

namespace {
constexpr const char16_t* kUnit = u"zdsqlBase";
}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlLockContainer

TzdSqlLockContainer::~TzdSqlLockContainer() { zdFree(slcPadlock); }

IzdInterface* TzdSqlLockContainer::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdSqlLockContainer::IID) return zdOfferInterface<IzdSqlLockContainer>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

TzdPadlock* TzdSqlLockContainer::Padlock() {
  return zdInstallLazily(slcPadlock, [] { return zdCreate<TzdPadlock>(); });
}

void TzdSqlLockContainer::slcBeginUse() {
  const uint32_t self = zdosCurrentThreadId();
  uint64_t use = slcUse.load(std::memory_order_acquire);
  for (;;) {
    const int32_t count = CountOf(use);
    if (count > 0 && ThreadOf(use) != self) {
      zdAssertionFailure(u"slcBeginUse called by a different thread on an already in use lock container", kUnit,
                         __LINE__);
    }
    const uint64_t next = (static_cast<uint64_t>(self) << 32) | static_cast<uint32_t>(count + 1);
    if (count > 0) {
      // While this thread uses the container no other one writes the word
      // (it is refused before), so a nested use needs no exchange.
      slcUse.store(next, std::memory_order_release);
      return;
    }
    if (slcUse.compare_exchange_weak(use, next, std::memory_order_acq_rel, std::memory_order_acquire)) return;
  }
}

void TzdSqlLockContainer::slcEndUse() {
  const uint32_t self = zdosCurrentThreadId();
  const uint64_t use = slcUse.load(std::memory_order_acquire);
  const int32_t count = CountOf(use);
  zdAssert(count > 0, kUnit);
  if (ThreadOf(use) != self) zdAssertionFailure(u"slcEndUse called by a different thread", kUnit, __LINE__);
  // Only the using thread writes the word while its count is above zero
  // (see slcBeginUse): a plain store publishes the end.
  const uint64_t next = count == 1 ? 0 : (use & ~uint64_t{0xFFFFFFFFu}) | static_cast<uint32_t>(count - 1);
  slcUse.store(next, std::memory_order_release);
}

void TzdSqlLockContainer::Lock() { Padlock()->Lock(); }

void TzdSqlLockContainer::UnLock() { Padlock()->Unlock(); }

bool TzdSqlLockContainer::CanOwnerBeFreed() {
  const uint64_t use = slcUse.load(std::memory_order_acquire);
  return CountOf(use) == 0 || ThreadOf(use) == zdosCurrentThreadId();
}

uint32_t TzdSqlLockContainer::InUseBy() {
  const uint64_t use = slcUse.load(std::memory_order_acquire);
  return CountOf(use) > 0 ? ThreadOf(use) : 0;
}

// ---------------------------------------------------------------------------
// TzdSqlLockNode

void TzdSqlLockNode::AfterConstruction() {
  TzdSqlNode::AfterConstruction();
  TzdSqlLockNode* sharing = nullptr;
  TzdSqlColumnListOwner* ownSelect = GetOwnerSelect();
  TzdSqlRootNode* owner = GetOwner();
  if (ownSelect != nullptr && static_cast<TzdSqlNode*>(ownSelect) != this) {
    sharing = ownSelect;
  } else if (owner != nullptr && owner->GetOwnerSelect() != nullptr && owner->GetOwnerSelect() != ownSelect) {
    sharing = owner->GetOwnerSelect();
  } else if (owner != nullptr && owner->IsSqlTableExp()) {
    sharing = owner;
  }
  if (sharing != nullptr && sharing->GetLockContainer() != nullptr) {
    snLockContainer = sharing->GetLockContainer();
  } else {
    snLockContainer = zdCreateInterfaced<IzdSqlLockContainer, TzdSqlLockContainer>();
  }
}

void TzdSqlLockNode::Assign(TzdSqlNode* aSource) {
  if (auto* source = dynamic_cast<TzdSqlLockNode*>(aSource)) source->snLockContainer = snLockContainer;
}

void TzdSqlLockNode::snBeginUse() { snLockContainer->slcBeginUse(); }

void TzdSqlLockNode::snEndUse() { snLockContainer->slcEndUse(); }
