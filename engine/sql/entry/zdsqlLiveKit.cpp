// The live-result kit of a prepared SELECT (see core/zdsqlLiveKit.h).
#include "engine/sql/core/zdsqlLiveKit.h"

#include <utility>

#include "engine/server/cursors/zdsrMappingCursor.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdsqlLiveCursor.h"

// The column counts are compared before the loop, which indexes both lists. Of an expression only
// its presence counts, not its address, so keys from two separate parses can be equal; the SQL
// text tells different expressions apart.
bool TzdSqlLiveKitKey::operator==(const TzdSqlLiveKitKey& aOther) const {
  if (Database != aOther.Database || Generation != aOther.Generation || OpenMode != aOther.OpenMode ||
      Columns.size() != aOther.Columns.size() || Index != aOther.Index) {
    return false;
  }
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TzdSqlLiveColumn& a = Columns[i];
    const TzdSqlLiveColumn& b = aOther.Columns[i];
    if ((a.Expression == nullptr) != (b.Expression == nullptr) || a.Type != b.Type || a.Size != b.Size ||
        a.Decimals != b.Decimals || a.Name != b.Name || a.SqlText != b.SqlText) {
      return false;
    }
  }
  return true;
}

TzdSqlLiveKit::~TzdSqlLiveKit() { Discard(); }

// The caller must hold fMutex. A lent or empty kit gives empty parts and is left unchanged;
// otherwise the kit is emptied and the caller has to pass the parts to FreeParts, which is done
// after the lock is released.
TzdSqlLiveKit::TParts TzdSqlLiveKit::TakeIdle() {
  TParts parts;
  if (fLent || fProxy == nullptr) return parts;
  parts.Proxy = std::exchange(fProxy, nullptr);
  parts.Handler = std::exchange(fHandler, nullptr);
  fEngine = nullptr;
  fSource = nullptr;
  return parts;
}

void TzdSqlLiveKit::FreeParts(TParts& aParts) {
  // The handler's calculators and proxy stand on the base cursor: they go
  // first. The proxy's close frees the base cursor with its filters.
  if (aParts.Handler != nullptr) zdFree(std::exchange(aParts.Handler, nullptr));
  if (aParts.Proxy != nullptr) {
    aParts.Proxy->SetLeaveCursorOpen(false);
    zdFree(std::exchange(aParts.Proxy, nullptr));
  }
}

// An idle kit gives up its proxy and handler to be freed here. A lent one frees only the proxy, as
// the cursors and the handler are in the client's hands. At most one of parts and lent is filled,
// and the freeing happens outside the mutex.
void TzdSqlLiveKit::Discard() {
  TParts parts;
  TzdSqlTableProxy* lent = nullptr;
  TzdInterfaceRef<IzdRequestCloseHandler> handler;
  {
    std::lock_guard<std::mutex> guard(fMutex);
    parts = TakeIdle();
    if (fLent) {
      // The client's cursor owns the base cursor and the handler; the
      // serial moves so that it declines to give them back.
      lent = std::exchange(fProxy, nullptr);
      fHandler = nullptr;
      fEngine = nullptr;
      fSource = nullptr;
      fLent = false;
      ++fSerial;
    }
    handler = std::move(fCloseHandler);
  }
  // Disconnected only after the mutex is released, because the close handler calls
  // ReleaseOnRequest, which takes the same mutex.
  if (auto event = handler.Query<IzdRequestCloseHandlerEvent>()) event->Disconnect();
  if (lent != nullptr) {
    // The proxy must let go of the cursors before it is freed, since the client still uses them.
    lent->ForgetLiveCursors();
    zdFree(lent);
  }
  FreeParts(parts);
}

// A null answer means the caller has to build its own result. A kit that is already lent stays as
// it is, but an idle one with another key is freed, which makes room for the next Adopt.
TzdSqlTableProxy* TzdSqlLiveKit::Lend(const TzdSqlLiveKitKey& aKey) {
  TParts stale;
  TLoan loan;
  {
    std::lock_guard<std::mutex> guard(fMutex);
    if (fLent || fProxy == nullptr) return nullptr;
    if (!(fKey == aKey)) {
      stale = TakeIdle();
    } else {
      loan = ClaimLocked();
    }
  }
  if (loan.Proxy == nullptr) {
    FreeParts(stale);
    return nullptr;
  }
  return Arm(loan);
}

// Compares no columns: the same source pointer stands for them, so a null fSource never matches.
// Unlike Lend, a mismatch leaves the idle kit in place.
TzdSqlTableProxy* TzdSqlLiveKit::LendFor(const void* aDatabase, int32_t aGeneration, int32_t aOpenMode,
                                         const void* aSource) {
  TLoan loan;
  {
    std::lock_guard<std::mutex> guard(fMutex);
    if (fLent || fProxy == nullptr || fSource == nullptr || fSource != aSource || fKey.Database != aDatabase ||
        fKey.Generation != aGeneration || fKey.OpenMode != aOpenMode) {
      return nullptr;
    }
    loan = ClaimLocked();
  }
  return Arm(loan);
}

// The caller must hold fMutex and have checked that the kit is idle and filled. Each loan gets a
// new serial: if the last was 4, this one is 5, and a hand-back that still carries 4 is refused by
// TakeBack.
TzdSqlLiveKit::TLoan TzdSqlLiveKit::ClaimLocked() {
  fLent = true;
  TLoan loan;
  loan.Serial = ++fSerial;
  loan.Proxy = fProxy;
  loan.Handler = fHandler;
  loan.Engine = fEngine;
  return loan;
}

TzdSqlTableProxy* TzdSqlLiveKit::Arm(const TLoan& aLoan) {
  auto* base = static_cast<TzdServerBaseCursor*>(aLoan.Proxy->GetCursor());
  TzdServerMappingCursor* mapping = nullptr;
  try {
    // Built outside the mutex. The kit is already marked lent, so other Lend calls and close
    // requests keep off its parts meanwhile.
    mapping = zdCreate<TzdServerMappingCursor>(base, aLoan.Handler, aLoan.Engine);
  } catch (...) {
    // A failed construction has freed the handler and left the base
    // cursor: the kit goes, and the query makes its result as before.
    TParts parts;
    {
      std::lock_guard<std::mutex> guard(fMutex);
      // Discard may have run since the claim and moved the serial; the proxy is then already dealt
      // with, and parts stays empty.
      if (fSerial == aLoan.Serial) {
        parts.Proxy = std::exchange(fProxy, nullptr);
        fHandler = nullptr;
        fEngine = nullptr;
        fSource = nullptr;
        fLent = false;
      }
    }
    FreeParts(parts);
    return nullptr;
  }
  mapping->smcHandBack = HandBack(aLoan.Serial);
  aLoan.Proxy->LendMappingCursor(mapping);
  return aLoan.Proxy;
}

// On true the kit owns aResult and counts as lent at once, since the client is about to use the
// mapping cursor. On false aResult keeps its owner and cursors. The checks demand a live-cursor
// handler, a filter engine, and a base cursor that is the proxy's own.
bool TzdSqlLiveKit::Adopt(TzdSqlTableProxy* aResult, const TzdSqlLiveKitKey& aKey, const void* aSource) {
  auto* mapping = dynamic_cast<TzdServerMappingCursor*>(aResult->GetMappingCursor());
  auto* handler = mapping != nullptr ? dynamic_cast<TzdSqlLiveCursorMappingHandler*>(mapping->GetMappingHandler())
                                     : nullptr;
  if (handler == nullptr || mapping->GetFilterEngine() == nullptr || mapping->GetBaseCursor() == nullptr ||
      static_cast<TzdSqlAbstractCursor*>(mapping->GetBaseCursor()) != aResult->GetCursor()) {
    return false;
  }
  TParts stale;
  {
    std::lock_guard<std::mutex> guard(fMutex);
    if (fLent) return false;
    stale = TakeIdle();
  }
  FreeParts(stale);
  std::weak_ptr<TzdSqlLiveKit> weak = weak_from_this();
  // The weak reference keeps the close handler, which the base cursor holds, from prolonging the
  // kit's life; a request that comes after the kit is gone does nothing.
  TzdInterfaceRef<IzdRequestCloseHandler> close = zdCreateRequestCloseHandler([weak](TzdPersistent* aSender) {
    if (std::shared_ptr<TzdSqlLiveKit> kit = weak.lock()) kit->ReleaseOnRequest(aSender);
  });
  mapping->GetBaseCursor()->sbcSetOnRequestClose(close);
  uint64_t serial = 0;
  TzdInterfaceRef<IzdRequestCloseHandler> former;
  {
    std::lock_guard<std::mutex> guard(fMutex);
    fProxy = aResult;
    fHandler = handler;
    fEngine = mapping->GetFilterEngine();
    fKey = aKey;
    fSource = aSource;
    fLent = true;
    serial = ++fSerial;
    // The former handler is only swapped out under the lock and is disconnected after it.
    former = std::exchange(fCloseHandler, close);
  }
  if (auto event = former.Query<IzdRequestCloseHandlerEvent>()) event->Disconnect();
  // Without an owner the proxy is freed by the kit alone, not along with the statement that made
  // it.
  aResult->SetOwner(nullptr);
  mapping->smcHandBack = HandBack(serial);
  return true;
}

TzdMappingHandBack TzdSqlLiveKit::HandBack(uint64_t aSerial) {
  TzdMappingHandBack handBack;
  handBack.Receiver = std::weak_ptr<TzdSqlLiveKit>(weak_from_this());
  handBack.Serial = aSerial;
  return handBack;
}

// True means that the kit has taken the cursor and the handler back; false means that it has not.
// A null aCursor reports that they will not come back. The serial ties the call to one loan, so a
// late hand-back from an earlier loan changes nothing.
bool TzdSqlLiveKit::TakeBack(uint64_t aSerial, TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aHandler) {
  if (aCursor == nullptr) {
    // The client's cursor frees its base cursor and handler: the kit is
    // empty, and the next run makes a result that becomes the kit.
    TzdSqlTableProxy* proxy = nullptr;
    {
      std::lock_guard<std::mutex> guard(fMutex);
      if (!fLent || fSerial != aSerial) return false;
      proxy = std::exchange(fProxy, nullptr);
      fHandler = nullptr;
      fEngine = nullptr;
      fSource = nullptr;
      fLent = false;
    }
    if (proxy != nullptr) {
      proxy->ForgetLiveCursors();
      zdFree(proxy);
    }
    return false;
  }
  auto* handler = static_cast<TzdSqlLiveCursorMappingHandler*>(aHandler);
  {
    std::lock_guard<std::mutex> guard(fMutex);
    if (!fLent || fSerial != aSerial || fProxy == nullptr || fHandler != aHandler ||
        fProxy->GetCursor() != static_cast<TzdSqlAbstractCursor*>(aCursor)) {
      return false;
    }
    // Usually the handler made no proxy over the cursor that goes: nothing
    // is freed, and the kit is idle again in the same hold.
    if (!handler->UnlendFrees()) {
      handler->Unlend();
      Settle();
      return true;
    }
  }
  // Still lent meanwhile: no close request touches the parts. The proxy
  // over the cursor that goes goes with it.
  handler->Unlend();
  std::lock_guard<std::mutex> guard(fMutex);
  // Checked again because the mutex was free during Unlend, and Discard may have ended the loan in
  // that time.
  if (!fLent || fSerial != aSerial) return false;
  Settle();
  return true;
}

// The caller must hold fMutex, and fProxy must be set. The proxy drops the mapping cursor and is
// again the one whose close frees the base cursor, so an idle kit can be freed through FreeParts.
void TzdSqlLiveKit::Settle() {
  fProxy->LendMappingCursor(nullptr);
  fProxy->SetLeaveCursorOpen(false);
  fLent = false;
}

// Acts only when the kit is idle and the request comes from the very cursor it holds. A lent
// cursor is in the client's use, and a request from a cursor that the kit no longer holds is
// ignored.
void TzdSqlLiveKit::ReleaseOnRequest(TzdPersistent* aSender) {
  TParts parts;
  {
    std::lock_guard<std::mutex> guard(fMutex);
    if (fLent || fProxy == nullptr || static_cast<TzdPersistent*>(fProxy->GetCursor()) != aSender) return;
    parts = TakeIdle();
  }
  FreeParts(parts);
}

void zdSqlDiscardLiveKit(std::shared_ptr<TzdSqlLiveKit>& aKit) {
  if (aKit == nullptr) return;
  // Discard frees the parts now, even if another shared reference keeps the kit object alive; the
  // reset alone would leave that to the last holder.
  aKit->Discard();
  aKit.reset();
}
