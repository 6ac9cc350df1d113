// The close requests of a node's tables; see zdsqlBase_CloseRequest.h.
#include "engine/sql/core/zdsqlBase_CloseRequest.h"

#include <atomic>

#include "engine/sql/core/zdsqlProxies.h"

namespace {

// The container's padlock for a scope.
class TCloseRequestContainerLock {
 public:
  explicit TCloseRequestContainerLock(IzdSqlLockContainer* aContainer) : fContainer(aContainer) { fContainer->Lock(); }
  ~TCloseRequestContainerLock() { fContainer->UnLock(); }
  TCloseRequestContainerLock(const TCloseRequestContainerLock&) = delete;
  TCloseRequestContainerLock& operator=(const TCloseRequestContainerLock&) = delete;

 private:
  IzdSqlLockContainer* fContainer;
};

}  // namespace

// What the handler and the node share. Release is read and cleared only
// under the container's padlock; Pending is set by any thread and taken by
// the node's own.
struct TzdSqlCloseRequest::TState {
  TzdSqlLockContainerRef Container;
  TRelease Release;
  std::atomic<bool> Pending{false};
};

TzdInterfaceRef<IzdRequestCloseHandler> TzdSqlCloseRequest::Handler(TzdSqlLockNode* aNode, TRelease aRelease) {
  IzdSqlLockContainer* container = aNode->GetLockContainer();
  if (fState && fState->Container.Get() != container) Detach();
  if (!fState) {
    auto state = std::make_shared<TState>();
    state->Container = container;
    state->Release = std::move(aRelease);
    fHandler = zdCreateRequestCloseHandler([state](TzdPersistent* aSender) {
      IzdSqlLockContainer* lock = state->Container.Get();
      if (lock == nullptr) return;
      TCloseRequestContainerLock guard(lock);
      if (!state->Release) return;
      if (lock->UseCount() > 0) {
        state->Pending.store(true, std::memory_order_release);
        return;
      }
      try {
        if (!state->Release(aSender)) state->Pending.store(true, std::memory_order_release);
      } catch (...) {
        // The requesting statement is not the one to fail: the node's own
        // thread lets go at its next chance.
        state->Pending.store(true, std::memory_order_release);
      }
    });
    fState = std::move(state);
  }
  return fHandler;
}

bool TzdSqlCloseRequest::TakePending() {
  return fState && fState->Pending.exchange(false, std::memory_order_acq_rel);
}

void TzdSqlCloseRequest::ClearPending() {
  if (fState) fState->Pending.store(false, std::memory_order_release);
}

void TzdSqlCloseRequest::RestorePending() {
  if (fState) fState->Pending.store(true, std::memory_order_release);
}

void TzdSqlCloseRequest::Detach() {
  if (!fState) return;
  if (IzdSqlLockContainer* lock = fState->Container.Get()) {
    TCloseRequestContainerLock guard(lock);
    fState->Release = nullptr;
  }
  if (auto event = fHandler.Query<IzdRequestCloseHandlerEvent>()) event->Disconnect();
  fHandler.Reset();
  fState.reset();
}

void zdSqlLetGoOfCursor(TzdSqlTableProxy* aTable) {
  if (aTable == nullptr || aTable->GetCursor() == nullptr) return;
  for (int32_t i = 0; i < aTable->FieldCount(); ++i) aTable->FieldNC(i)->Rebind(nullptr);
  // A temporary table's cursor is listed by its database, as when the
  // proxy goes; only its own session closes such a table.
  TzdSqlDatabaseProxy* database = aTable->GetDatabase();
  if (aTable->GetIsTemp() && database != nullptr && !database->GetDestroyPrepared())
    database->ForgetTempTableCursor(aTable->GetCursor());
  aTable->Close();
}
