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

// --- TzdInternalReadWritePortal ----------------------------------------------------

TzdInternalReadWritePortal::~TzdInternalReadWritePortal() {
  BeginWrite();
  zdLockRankLeaving(this, rwpRank);
}

void TzdInternalReadWritePortal::BeginRead() {
  zdLockRankEnter(this, rwpRank);
  uint32_t self = zdosCurrentThreadId();
  std::unique_lock<std::mutex> guard(rwpLock);
  TzdThreadState& state = rwpThreadStates.Acquire(self);
  ++state.tsCount;
  // The writer reads without a share; a thread that already holds its share
  // nests without touching the portal.
  if (rwpWriterID == self || state.tsHoldsShare) return;
  rwpChanged.wait(guard, [this] { return rwpWriterID == 0 && rwpWaitingWriters == 0; });
  ++rwpReaders;
  // States live in a deque whose elements stay put, and only this thread
  // releases its own, so the reference is still valid after the wait.
  state.tsHoldsShare = true;
}

void TzdInternalReadWritePortal::EndRead() {
  uint32_t self = zdosCurrentThreadId();
  std::lock_guard<std::mutex> guard(rwpLock);
  TzdThreadState* state = rwpThreadStates.Find(self);
  zdAssert(state != nullptr && state->tsCount > 0, u"zdllSyncPortal");
  zdLockRankLeaving(this, rwpRank);
  if (--state->tsCount > 0) return;
  bool heldShare = state->tsHoldsShare;
  rwpThreadStates.Release(*state);
  if (heldShare && --rwpReaders == 0) rwpChanged.notify_all();
}

bool TzdInternalReadWritePortal::BeginWrite() {
  zdLockRankEnter(this, rwpRank);
  uint32_t self = zdosCurrentThreadId();
  std::unique_lock<std::mutex> guard(rwpLock);
  if (rwpWriterID == self) {
    ++rwpWriterCount;
    return true;
  }
  uint32_t generation = rwpGeneration;
  // An upgrade gives its reader share back while it waits; the share is taken
  // again when the write ends while the thread still reads.
  TzdThreadState* state = rwpThreadStates.Find(self);
  if (state != nullptr && state->tsHoldsShare) {
    state->tsHoldsShare = false;
    if (--rwpReaders == 0) rwpChanged.notify_all();
  }
  ++rwpWaitingWriters;
  rwpChanged.wait(guard, [this] { return rwpWriterID == 0 && rwpReaders == 0; });
  --rwpWaitingWriters;
  rwpWriterID = self;
  rwpWriterCount = 1;
  ++rwpGeneration;
  return rwpGeneration == generation + 1;
}

void TzdInternalReadWritePortal::EndWrite() {
  uint32_t self = zdosCurrentThreadId();
  std::lock_guard<std::mutex> guard(rwpLock);
  zdAssert(rwpWriterID == self && rwpWriterCount > 0, u"zdllSyncPortal");
  zdLockRankLeaving(this, rwpRank);
  if (--rwpWriterCount > 0) return;
  rwpWriterID = 0;
  // A thread that still reads keeps a reader share from here on; nobody else
  // can be inside, so it is taken without waiting.
  TzdThreadState* state = rwpThreadStates.Find(self);
  if (state != nullptr && state->tsCount > 0 && !state->tsHoldsShare) {
    state->tsHoldsShare = true;
    ++rwpReaders;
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
  std::lock_guard<std::mutex> guard(rwpLock);
  return rwpReaders;
}

uint32_t TzdInternalReadWritePortal::GetWriterID() const {
  std::lock_guard<std::mutex> guard(rwpLock);
  return rwpWriterID;
}

int32_t TzdInternalReadWritePortal::GetWaitingWriterCount() const {
  std::lock_guard<std::mutex> guard(rwpLock);
  return rwpWaitingWriters;
}

bool TzdInternalReadWritePortal::IsFree() const {
  std::lock_guard<std::mutex> guard(rwpLock);
  return rwpReaders == 0 && rwpWriterID == 0;
}

bool TzdInternalReadWritePortal::HeldByThisThread() const {
  const uint32_t self = zdosCurrentThreadId();
  std::lock_guard<std::mutex> guard(rwpLock);
  if (rwpWriterID == self) return true;
  const TzdThreadState* state = rwpThreadStates.Find(self);
  return state != nullptr && state->tsCount > 0;
}

bool TzdInternalReadWritePortal::HeldForWriteByThisThread() const {
  const uint32_t self = zdosCurrentThreadId();
  std::lock_guard<std::mutex> guard(rwpLock);
  return rwpWriterID == self;
}
