// A virtual-memory layer for the allocator's tests: the system's, with
// counters and failures switched on at will.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/os/zdosVirtualMemory.h"

class TzdTestMemory : public TzdosVirtualMemory {
 public:
  // While set, Commit fails for every range that was never committed before
  // (the address space is full, but what the process holds stays its own).
  std::atomic<bool> FailNewCommits{false};
  // While set, Reserve and ReserveCommitted fail.
  std::atomic<bool> FailReserve{false};
  // Reservations larger than this fail (a limit on the address space).
  std::atomic<size_t> ReserveLimit{SIZE_MAX};
  // While set, the call of that name fails.
  std::atomic<bool> FailDecommit{false};
  std::atomic<bool> FailReset{false};
  std::atomic<bool> FailRemap{false};
  std::atomic<bool> FailProtect{false};
  std::atomic<int> CommitCalls{0};
  std::atomic<int> FailedCommits{0};
  std::atomic<int> DecommitCalls{0};
  std::atomic<int> ResetCalls{0};
  std::atomic<int> RemapCalls{0};
  std::atomic<int> ReserveCalls{0};
  std::atomic<int> ReleaseCalls{0};

  void* Reserve(size_t aSize, size_t aAlignment) override {
    ++ReserveCalls;
    if (FailReserve.load() || aSize > ReserveLimit.load()) return nullptr;
    return TzdosVirtualMemory::Reserve(aSize, aAlignment);
  }
  void* ReserveCommitted(size_t aSize, size_t aAlignment) override {
    ++ReserveCalls;
    if (FailReserve.load() || aSize > ReserveLimit.load()) return nullptr;
    return TzdosVirtualMemory::ReserveCommitted(aSize, aAlignment);
  }
  bool Protect(void* aAddress, size_t aSize, TzdosPageAccess aAccess) override {
    if (FailProtect.load()) return false;
    return TzdosVirtualMemory::Protect(aAddress, aSize, aAccess);
  }
  bool Release(void* aAddress, size_t aSize) override {
    ++ReleaseCalls;
    return TzdosVirtualMemory::Release(aAddress, aSize);
  }
  bool Commit(void* aAddress, size_t aSize) override {
    ++CommitCalls;
    {
      std::lock_guard<std::mutex> guard(tmLock);
      if (FailNewCommits.load() && tmCommitted.count(aAddress) == 0) {
        ++FailedCommits;
        return false;
      }
      tmCommitted.insert(aAddress);
    }
    return TzdosVirtualMemory::Commit(aAddress, aSize);
  }
  bool Decommit(void* aAddress, size_t aSize) override {
    ++DecommitCalls;
    if (FailDecommit.load()) return false;
    return TzdosVirtualMemory::Decommit(aAddress, aSize);
  }
  bool Reset(void* aAddress, size_t aSize) override {
    ++ResetCalls;
    if (FailReset.load()) return false;
    return TzdosVirtualMemory::Reset(aAddress, aSize);
  }
  bool Remap(void* aFrom, size_t aFromSize, void* aTo, size_t aToSize) override {
    ++RemapCalls;
    if (FailRemap.load()) return false;
    return TzdosVirtualMemory::Remap(aFrom, aFromSize, aTo, aToSize);
  }

 private:
  std::mutex tmLock;
  std::set<void*> tmCommitted;
};
