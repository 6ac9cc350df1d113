// The lock container and the lock node. The container records which
// thread uses a tree and refuses any other at once (an assertion, never a
// wait), so one statement's tree is never run by two threads; the count
// changes under the container's padlock, so that a refused thread leaves
// it exactly as it found it.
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
  bool refused = false;
  {
    TzdPadlockGuard guard(Padlock());
    if (slcInUse.load(std::memory_order_acquire) > 0 && slcInUseBy != self) {
      refused = true;
    } else if (slcInUse.fetch_add(1, std::memory_order_acq_rel) == 0) {
      slcInUseBy = self;
    }
  }
  if (refused) {
    zdAssertionFailure(u"slcBeginUse called by a different thread on an already in use lock container", kUnit,
                       __LINE__);
  }
}

void TzdSqlLockContainer::slcEndUse() {
  const uint32_t self = zdosCurrentThreadId();
  bool otherThread = false;
  bool belowZero = false;
  {
    TzdPadlockGuard guard(Padlock());
    if (slcInUse.load(std::memory_order_acquire) <= 0) {
      belowZero = true;
    } else if (slcInUseBy != self) {
      otherThread = true;
    } else if (slcInUse.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      slcInUseBy = 0;
    }
  }
  if (otherThread) zdAssertionFailure(u"slcEndUse called by a different thread", kUnit, __LINE__);
  zdAssert(!belowZero, kUnit);
}

void TzdSqlLockContainer::Lock() { Padlock()->Lock(); }

void TzdSqlLockContainer::UnLock() { Padlock()->Unlock(); }

bool TzdSqlLockContainer::CanOwnerBeFreed() {
  TzdPadlock* padlock = std::atomic_ref<TzdPadlock*>(slcPadlock).load(std::memory_order_acquire);
  if (padlock == nullptr || slcInUse.load(std::memory_order_acquire) == 0) return true;
  TzdPadlockGuard guard(padlock);
  return slcInUse.load(std::memory_order_acquire) == 0 || slcInUseBy == zdosCurrentThreadId();
}

uint32_t TzdSqlLockContainer::InUseBy() {
  TzdPadlockGuard guard(Padlock());
  return slcInUseBy;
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
