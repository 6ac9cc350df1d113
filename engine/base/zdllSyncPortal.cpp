#include "engine/base/zdllSyncPortal.h"

#include "platform/os/zdosThread.h"

// --- TzdThreadStates --------------------------------------------------------------

TzdThreadState* TzdThreadStates::Find(uint32_t aThreadId) {
  for (TzdThreadState& state : tlcStates) {
    if (state.tsID == aThreadId) return &state;
  }
  return nullptr;
}

const TzdThreadState* TzdThreadStates::Find(uint32_t aThreadId) const {
  return const_cast<TzdThreadStates*>(this)->Find(aThreadId);
}

TzdThreadState& TzdThreadStates::Acquire(uint32_t aThreadId) {
  TzdThreadState* free = nullptr;
  for (TzdThreadState& state : tlcStates) {
    if (state.tsID == aThreadId) return state;
    if (free == nullptr && state.tsID == 0) free = &state;
  }
  if (free == nullptr) free = &tlcStates.emplace_back();
  *free = TzdThreadState{aThreadId, 0, false};
  return *free;
}

void TzdThreadStates::Release(TzdThreadState& aState) { aState = TzdThreadState{}; }

// --- The thread's own table of reads ------------------------------------------------

namespace {

// One portal a thread reads (Portal nil: a free slot).
struct TLocalRead {
  const TzdInternalReadWritePortal* Portal;
  TzdThreadState State;
};

// Trivially destructible and constant-initialized: usable in any
// destructor that runs at the thread's end. A thread with no slot free
// keeps further states in the portals' lists and counts them in Overflow;
// while that count is not zero, a portal missing from the table is looked
// for in its list.
constexpr int kLocalReads = 16;
struct TLocalReads {
  TLocalRead Items[kLocalReads];
  int32_t Overflow;
};
constinit thread_local TLocalReads tReads{};

TzdThreadState* LocalFind(const TzdInternalReadWritePortal* aPortal) {
  for (TLocalRead& item : tReads.Items)
    if (item.Portal == aPortal) return &item.State;
  return nullptr;
}

TzdThreadState* LocalClaim(const TzdInternalReadWritePortal* aPortal, uint32_t aThreadId) {
  for (TLocalRead& item : tReads.Items) {
    if (item.Portal == nullptr) {
      item.Portal = aPortal;
      item.State = TzdThreadState{aThreadId, 0, false};
      return &item.State;
    }
  }
  return nullptr;
}

void LocalRelease(TzdThreadState* aState) {
  for (TLocalRead& item : tReads.Items) {
    if (&item.State == aState) {
      item.Portal = nullptr;
      item.State = TzdThreadState{};
      return;
    }
  }
}

}  // namespace

// --- TzdInternalReadWritePortal ----------------------------------------------------

TzdInternalReadWritePortal::~TzdInternalReadWritePortal() {
  BeginWrite();
  // Only the destroying thread may still have reads of the portal (anyone
  // else would hold a share, which BeginWrite waited for): they end with it,
  // so that no other portal at this address finds them.
  const uint32_t self = zdosCurrentThreadId();
  if (TzdThreadState* state = LocalFind(this)) {
    LocalRelease(state);
  } else if (tReads.Overflow > 0) {
    std::lock_guard<std::mutex> guard(rwpLock);
    if (TzdThreadState* listed = rwpThreadStates.Find(self)) {
      rwpThreadStates.Release(*listed);
      --tReads.Overflow;
    }
  }
  zdLockRankLeaving(this, rwpRank);
}

TzdThreadState* TzdInternalReadWritePortal::OwnState(uint32_t aThreadId, bool aLocked) {
  if (TzdThreadState* state = LocalFind(this)) return state;
  if (tReads.Overflow == 0) return nullptr;
  zdAssert(aLocked, u"zdllSyncPortal");
  return rwpThreadStates.Find(aThreadId);
}

bool TzdInternalReadWritePortal::TryJoin() {
  uint64_t state = rwpState.load(std::memory_order_relaxed);
  // No writer and none waiting: the upper half of the word is zero.
  while ((state >> 32) == 0) {
    if (rwpState.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  }
  return false;
}

void TzdInternalReadWritePortal::Leave(bool aLocked) {
  const uint64_t before = rwpState.fetch_sub(1, std::memory_order_acq_rel);
  // A writer counts itself as waiting under rwpLock before it looks at the
  // readers: the last reader that sees it waiting wakes it under rwpLock,
  // so the wake-up cannot fall between its look and its wait.
  if ((before & kReaderMask) != 1 || (before >> 32) == 0) return;
  if (aLocked) {
    rwpChanged.notify_all();
    return;
  }
  std::lock_guard<std::mutex> guard(rwpLock);
  rwpChanged.notify_all();
}

void TzdInternalReadWritePortal::BeginRead() {
  zdLockRankEnter(this, rwpRank);
  const uint32_t self = zdosCurrentThreadId();
  TzdThreadState* state = LocalFind(this);
  if (state == nullptr && tReads.Overflow == 0) state = LocalClaim(this, self);
  if (state != nullptr) {
    ++state->tsCount;
    // The writer reads without a share; a thread that already holds its
    // share nests without touching the portal.
    if (state->tsHoldsShare || rwpWriterID.load(std::memory_order_relaxed) == self) return;
    if (!TryJoin()) {
      std::unique_lock<std::mutex> guard(rwpLock);
      rwpChanged.wait(guard, [this] { return TryJoin(); });
    }
    state->tsHoldsShare = true;
    return;
  }
  std::unique_lock<std::mutex> guard(rwpLock);
  state = rwpThreadStates.Find(self);
  if (state == nullptr) {
    state = &rwpThreadStates.Acquire(self);
    ++tReads.Overflow;
  }
  ++state->tsCount;
  if (rwpWriterID.load(std::memory_order_relaxed) == self || state->tsHoldsShare) return;
  rwpChanged.wait(guard, [this] { return TryJoin(); });
  // States live in a deque whose elements stay put, and only this thread
  // releases its own, so the reference is still valid after the wait.
  state->tsHoldsShare = true;
}

void TzdInternalReadWritePortal::EndRead() {
  if (TzdThreadState* state = LocalFind(this)) {
    zdAssert(state->tsCount > 0, u"zdllSyncPortal");
    zdLockRankLeaving(this, rwpRank);
    if (--state->tsCount > 0) return;
    const bool heldShare = state->tsHoldsShare;
    LocalRelease(state);
    if (heldShare) Leave(false);
    return;
  }
  const uint32_t self = zdosCurrentThreadId();
  std::lock_guard<std::mutex> guard(rwpLock);
  TzdThreadState* state = tReads.Overflow > 0 ? rwpThreadStates.Find(self) : nullptr;
  zdAssert(state != nullptr && state->tsCount > 0, u"zdllSyncPortal");
  zdLockRankLeaving(this, rwpRank);
  if (--state->tsCount > 0) return;
  const bool heldShare = state->tsHoldsShare;
  rwpThreadStates.Release(*state);
  --tReads.Overflow;
  if (heldShare) Leave(true);
}

bool TzdInternalReadWritePortal::BeginWrite() {
  zdLockRankEnter(this, rwpRank);
  const uint32_t self = zdosCurrentThreadId();
  std::unique_lock<std::mutex> guard(rwpLock);
  if (rwpWriterID.load(std::memory_order_relaxed) == self) {
    ++rwpWriterCount;
    return true;
  }
  const uint32_t generation = rwpGeneration;
  // An upgrade gives its reader share back while it waits; the share is taken
  // again when the write ends while the thread still reads.
  TzdThreadState* state = OwnState(self, true);
  if (state != nullptr && state->tsHoldsShare) {
    state->tsHoldsShare = false;
    Leave(true);
  }
  rwpState.fetch_add(kWaiter, std::memory_order_acq_rel);
  rwpChanged.wait(guard, [this] { return (rwpState.load(std::memory_order_acquire) & (kWriterBit | kReaderMask)) == 0; });
  // No reader can join meanwhile: this writer is counted as waiting.
  rwpState.fetch_add(kWriterBit - kWaiter, std::memory_order_acq_rel);
  rwpWriterID.store(self, std::memory_order_relaxed);
  rwpWriterCount = 1;
  ++rwpGeneration;
  return rwpGeneration == generation + 1;
}

void TzdInternalReadWritePortal::EndWrite() {
  const uint32_t self = zdosCurrentThreadId();
  std::lock_guard<std::mutex> guard(rwpLock);
  zdAssert(rwpWriterID.load(std::memory_order_relaxed) == self && rwpWriterCount > 0, u"zdllSyncPortal");
  zdLockRankLeaving(this, rwpRank);
  if (--rwpWriterCount > 0) return;
  rwpWriterID.store(0, std::memory_order_relaxed);
  // A thread that still reads keeps a reader share from here on; nobody else
  // can be inside, so it is taken without waiting, with the writer's bit
  // cleared in the same step.
  TzdThreadState* state = OwnState(self, true);
  if (state != nullptr && state->tsCount > 0 && !state->tsHoldsShare) {
    state->tsHoldsShare = true;
    rwpState.fetch_sub(kWriterBit - 1, std::memory_order_acq_rel);
  } else {
    rwpState.fetch_sub(kWriterBit, std::memory_order_acq_rel);
  }
  rwpChanged.notify_all();
}

TzdInternalReadWritePortal* TzdInternalReadWritePortal::Install(TzdInternalReadWritePortal*& aPortal,
                                                                TzdLockRank aRank) {
  return zdInstallLazily(aPortal, [aRank] { return zdCreate<TzdInternalReadWritePortal>(aRank); });
}

TzdInternalReadWritePortal* TzdInternalReadWritePortal::CreateAndRead(TzdInternalReadWritePortal*& aPortal,
                                                                      TzdLockRank aRank) {
  TzdInternalReadWritePortal* portal = Install(aPortal, aRank);
  portal->BeginRead();
  return portal;
}

bool TzdInternalReadWritePortal::CreateAndWrite(TzdInternalReadWritePortal*& aPortal, TzdLockRank aRank) {
  return Install(aPortal, aRank)->BeginWrite();
}

int32_t TzdInternalReadWritePortal::GetReaderCount() const {
  return static_cast<int32_t>(rwpState.load(std::memory_order_acquire) & kReaderMask);
}

uint32_t TzdInternalReadWritePortal::GetWriterID() const { return rwpWriterID.load(std::memory_order_acquire); }

int32_t TzdInternalReadWritePortal::GetWaitingWriterCount() const {
  return static_cast<int32_t>((rwpState.load(std::memory_order_acquire) & ~kWriterBit) >> 32);
}

bool TzdInternalReadWritePortal::IsFree() const {
  return (rwpState.load(std::memory_order_acquire) & (kWriterBit | kReaderMask)) == 0;
}

bool TzdInternalReadWritePortal::HeldByThisThread() const {
  const uint32_t self = zdosCurrentThreadId();
  if (rwpWriterID.load(std::memory_order_relaxed) == self) return true;
  if (const TzdThreadState* state = LocalFind(this)) return state->tsCount > 0;
  if (tReads.Overflow == 0) return false;
  std::lock_guard<std::mutex> guard(rwpLock);
  const TzdThreadState* state = rwpThreadStates.Find(self);
  return state != nullptr && state->tsCount > 0;
}

bool TzdInternalReadWritePortal::HeldForWriteByThisThread() const {
  return rwpWriterID.load(std::memory_order_relaxed) == zdosCurrentThreadId();
}
