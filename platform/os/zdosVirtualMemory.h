// Virtual memory of the process: address space reserved without access,
// pages made usable, dropped, reset, protected, moved and released.
//
// The engine's allocator reaches the operating system only through a
// TzdosVirtualMemory object, so that tests can hand it one that fails on
// purpose (exhausted address space or memory).
//
// Access rule: Decommit and Reset keep the range accessible (it reads as
// zeros, or as its old contents, afterwards). The allocator's lock-free lists
// may read a link word of memory that another thread has just handed back, so
// memory that was once committed is never made inaccessible except by an
// explicit Protect or Release of a range that no such reader can reach.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TzdosPageAccess { None, ReadOnly, ReadWrite };

class TzdosVirtualMemory {
 public:
  virtual ~TzdosVirtualMemory() = default;

  // Reserves aSize bytes of address space (a multiple of the page size) at an
  // address aligned to aAlignment (a power of two, at least the page size),
  // with no access. nullptr when no such range can be had.
  virtual void* Reserve(size_t aSize, size_t aAlignment);
  // Reserve and Commit in one step: a range that is readable and writable at
  // once. Its pages take memory only once touched, so a large reservation
  // made this way costs address space alone and can be grown into without
  // further system calls. nullptr when no such range can be had.
  virtual void* ReserveCommitted(size_t aSize, size_t aAlignment);
  // Reserves aSize bytes (a multiple of the page size) exactly at aAddress
  // (page aligned), with no access; nullptr when anything is mapped there.
  // Used to extend a reservation in place.
  virtual void* ReserveAt(void* aAddress, size_t aSize);
  // Makes pages of a reserved range readable and writable. Pages never used
  // before read as zeros. An empty range succeeds.
  virtual bool Commit(void* aAddress, size_t aSize);
  // Gives the pages' memory back to the system. The range stays accessible
  // and reads as zeros afterwards.
  virtual bool Decommit(void* aAddress, size_t aSize);
  // Tells the system that the pages' contents are no longer needed; it may
  // drop them lazily. The range stays accessible; its contents are undefined.
  virtual bool Reset(void* aAddress, size_t aSize);
  // Returns a range (or a part of one) to the system.
  virtual bool Release(void* aAddress, size_t aSize);
  virtual bool Protect(void* aAddress, size_t aSize, TzdosPageAccess aAccess);
  // Moves the pages of [aFrom, aFrom + aFromSize) to aTo, which lies in a
  // range this object reserved: afterwards [aTo, aTo + aToSize) is readable
  // and writable and begins with the first min(aFromSize, aToSize) bytes that
  // were at aFrom (the rest reads as zeros), and [aFrom, aFrom + aFromSize) is
  // released. The pages are moved without copying where the system can.
  // False when it cannot be done; nothing has changed then.
  virtual bool Remap(void* aFrom, size_t aFromSize, void* aTo, size_t aToSize);
  // Keeps the pages resident (best effort).
  virtual bool Lock(void* aAddress, size_t aSize);
};

// The layer that calls the operating system.
TzdosVirtualMemory& zdosSystemVirtualMemory();

// The size of a page (4096 on the machines we run on).
size_t zdosPageSize();

// Hands the free memory that the C library's heap keeps back to the system.
void zdosTrimHeap();

// The process's resident memory in bytes, or 0 when it cannot be read.
uint64_t zdosResidentBytes();
