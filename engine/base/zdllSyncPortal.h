// The read/write portal: a re-entrant many-readers/one-writer lock with
// writer preference and upgrade from read to write. It guards table contents.
//
// A thread may nest reads, nest writes, read while it writes and write while
// it reads (an upgrade). A waiting writer keeps out threads that do not read
// yet; threads already reading may nest further reads. The calls may be ended
// in any order: each thread's reader share is tracked, given back once, and
// taken again when a thread ends its write while it still reads.
//
// A read taken or ended while no writer holds or waits for the portal takes
// no mutex: the readers, the waiting writers and the writer share one
// atomic word, and a thread's reads of a portal are noted in a small table
// of the thread's own (only that thread ever reads or changes its state).
// A thread that reads more portals at once than its table holds keeps the
// rest in the portal's list of states, under the portal's mutex, as
// before. Writers and waiting readers still meet under the mutex; the last
// reader to leave takes it only when a writer waits, so a writer never
// misses its wake-up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"

// One thread's reads of a portal.
struct TzdThreadState {
  uint32_t tsID = 0;            // owning thread, 0 when the state is free
  int32_t tsCount = 0;          // read nesting
  bool tsHoldsShare = false;    // the thread counts among the portal's readers
};

// The per-thread states of one portal (used under the portal's lock). States
// are never removed while the portal lives, only released for reuse.
class TzdThreadStates : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdThreadStates)
  // The thread's state, or nil.
  TzdThreadState* Find(uint32_t aThreadId);
  const TzdThreadState* Find(uint32_t aThreadId) const;
  // The thread's state, claiming a free one (or a new one) when it has none.
  TzdThreadState& Acquire(uint32_t aThreadId);
  void Release(TzdThreadState& aState);

 private:
  std::deque<TzdThreadState> tlcStates;
};

class TzdInternalReadWritePortal : public TzdObject {
 public:
  // aRank: its place in the lock order (zdllSync.h); reads and writes of
  // one portal are one lock for the order checks.
  explicit TzdInternalReadWritePortal(TzdLockRank aRank = kzdLockRankNone) : rwpRank(aRank) {}
  // Takes the write lock first, so that it waits for every reader and writer.
  ~TzdInternalReadWritePortal() override;
  ZD_CLASS_NAME(TzdInternalReadWritePortal)

  void BeginRead();
  void EndRead();
  // True when no other writer acquired the portal between this call's start
  // and its success.
  bool BeginWrite();
  // Only the writer may end a write (assertion).
  void EndWrite();

  // Lazy creation in a nil variable (once, whatever the number of threads
  // asking at the same time), then BeginRead / BeginWrite on the installed
  // portal.
  static TzdInternalReadWritePortal* CreateAndRead(TzdInternalReadWritePortal*& aPortal,
                                                   TzdLockRank aRank = kzdLockRankNone);
  static bool CreateAndWrite(TzdInternalReadWritePortal*& aPortal, TzdLockRank aRank = kzdLockRankNone);
  TzdLockRank GetRank() const { return rwpRank; }

  // The state, for checks: threads counted as readers, the writer (0 when
  // none), threads waiting to write.
  int32_t GetReaderCount() const;
  uint32_t GetWriterID() const;
  int32_t GetWaitingWriterCount() const;
  // No reader and no writer.
  bool IsFree() const;
  // Whether the calling thread holds the portal: for reading or writing
  // (HeldByThisThread), for writing (HeldForWriteByThisThread; an upgraded
  // reader holds it for writing too). Exact in every build: the portal
  // keeps the writer and each thread's reads.
  bool HeldByThisThread() const;
  bool HeldForWriteByThisThread() const;

 private:
  static TzdInternalReadWritePortal* Install(TzdInternalReadWritePortal*& aPortal, TzdLockRank aRank);
  // The calling thread's state of this portal: in its own table, else
  // (only when the thread keeps states in portals' lists) in the list,
  // which needs rwpLock held. Nil when it has none.
  TzdThreadState* OwnState(uint32_t aThreadId, bool aLocked);
  // A reader share taken when no writer holds or waits: true on success.
  bool TryJoin();
  // A reader share given back; the waiting writers are woken when it was
  // the last (aLocked: rwpLock is held).
  void Leave(bool aLocked);

  // The word rwpState: reader shares in the low 32 bits, waiting writers
  // above them, the writer's bit on top.
  static constexpr uint64_t kReaderMask = 0xFFFFFFFFull;
  static constexpr uint64_t kWaiter = uint64_t(1) << 32;
  static constexpr uint64_t kWriterBit = uint64_t(1) << 63;

  // What the portal is made of: held for moments by its own operations,
  // which call nothing out and do the rank checks for the portal.
  mutable std::mutex rwpLock;
  std::condition_variable rwpChanged;
  std::atomic<uint64_t> rwpState{0};
  // Set and cleared by the writer alone (under rwpLock): a thread that
  // reads its own identifier here is the writer.
  std::atomic<uint32_t> rwpWriterID{0};
  int32_t rwpWriterCount = 0;
  uint32_t rwpGeneration = 0;
  // States of threads whose own table was full (under rwpLock).
  TzdThreadStates rwpThreadStates;
  TzdLockRank rwpRank = kzdLockRankNone;
};
