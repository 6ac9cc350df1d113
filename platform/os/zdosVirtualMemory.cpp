#include "platform/os/zdosVirtualMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int AccessFlags(TzdosPageAccess aAccess) {
  switch (aAccess) {
    case TzdosPageAccess::None:
      return PROT_NONE;
    case TzdosPageAccess::ReadOnly:
      return PROT_READ;
    case TzdosPageAccess::ReadWrite:
      return PROT_READ | PROT_WRITE;
  }
  return PROT_NONE;
}

}  // namespace

namespace {

constexpr int kPrivateFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// A large range (the allocator's arena, the block cache's memory) is read
// all over, block by block: with small pages nearly every block's first
// touch misses the address translation cache, which cost a per-chapitre
// query over a large cached table as much as the rest of its work. Where
// the system gives huge pages only on request, ask for them; the request is
// advice, so a refusal changes nothing.
constexpr size_t kHugePageSize = static_cast<size_t>(2) << 20;

void AskForHugePages(void* aAddress, size_t aSize) {
  if (aSize >= kHugePageSize) (void)madvise(aAddress, aSize, MADV_HUGEPAGE);
}

bool ValidAlignment(size_t aSize, size_t aAlignment) {
  return aSize != 0 && aAlignment >= zdosPageSize() && (aAlignment & (aAlignment - 1)) == 0;
}

// A mapping of aSize bytes on an aAlignment boundary: a larger one is made
// and what lies before and after the aligned range is unmapped again.
void* MapAligned(size_t aSize, size_t aAlignment, int aProt) {
  size_t total = aSize + aAlignment - zdosPageSize();
  if (total < aSize) return nullptr;
  void* raw = mmap(nullptr, total, aProt, kPrivateFlags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + aAlignment - 1) & ~(static_cast<uintptr_t>(aAlignment) - 1);
  if (aligned > start) munmap(raw, aligned - start);
  uintptr_t end = start + total;
  if (end > aligned + aSize) munmap(reinterpret_cast<void*>(aligned + aSize), end - (aligned + aSize));
  AskForHugePages(reinterpret_cast<void*>(aligned), aSize);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* TzdosVirtualMemory::Reserve(size_t aSize, size_t aAlignment) {
  if (!ValidAlignment(aSize, aAlignment)) return nullptr;
  return MapAligned(aSize, aAlignment, PROT_NONE);
}

void* TzdosVirtualMemory::ReserveCommitted(size_t aSize, size_t aAlignment) {
  if (!ValidAlignment(aSize, aAlignment)) return nullptr;
  constexpr int kProt = PROT_READ | PROT_WRITE;
  // The system places a new mapping right below the last one, so a range of
  // whole alignment units often comes aligned already: one call then.
  void* raw = mmap(nullptr, aSize, kProt, kPrivateFlags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  if ((reinterpret_cast<uintptr_t>(raw) & (aAlignment - 1)) == 0) {
    AskForHugePages(raw, aSize);
    return raw;
  }
  munmap(raw, aSize);
  return MapAligned(aSize, aAlignment, kProt);
}

void* TzdosVirtualMemory::ReserveAt(void* aAddress, size_t aSize) {
  if (aAddress == nullptr || aSize == 0) return nullptr;
  void* p = mmap(aAddress, aSize, PROT_NONE, kPrivateFlags | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != aAddress) {  // a kernel that takes the address as a hint only
    munmap(p, aSize);
    return nullptr;
  }
  AskForHugePages(p, aSize);
  return p;
}

bool TzdosVirtualMemory::Commit(void* aAddress, size_t aSize) {
  if (aSize == 0) return true;
  return mprotect(aAddress, aSize, PROT_READ | PROT_WRITE) == 0;
}

bool TzdosVirtualMemory::Decommit(void* aAddress, size_t aSize) {
  return madvise(aAddress, aSize, MADV_DONTNEED) == 0;
}

bool TzdosVirtualMemory::Reset(void* aAddress, size_t aSize) {
#ifdef MADV_FREE
  if (madvise(aAddress, aSize, MADV_FREE) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return madvise(aAddress, aSize, MADV_DONTNEED) == 0;
}

bool TzdosVirtualMemory::Release(void* aAddress, size_t aSize) { return munmap(aAddress, aSize) == 0; }

bool TzdosVirtualMemory::Protect(void* aAddress, size_t aSize, TzdosPageAccess aAccess) {
  return mprotect(aAddress, aSize, AccessFlags(aAccess)) == 0;
}

bool TzdosVirtualMemory::Remap(void* aFrom, size_t aFromSize, void* aTo, size_t aToSize) {
  void* moved = mremap(aFrom, aFromSize, aToSize, MREMAP_MAYMOVE | MREMAP_FIXED, aTo);
  if (moved == aTo) return true;
  // The pages could not be moved as one mapping (for instance when the range
  // spans mappings of different kinds): copy them instead.
  if (!Commit(aTo, aToSize)) return false;
  std::memcpy(aTo, aFrom, aFromSize < aToSize ? aFromSize : aToSize);
  munmap(aFrom, aFromSize);
  return true;
}

bool TzdosVirtualMemory::Lock(void* aAddress, size_t aSize) { return mlock(aAddress, aSize) == 0; }

TzdosVirtualMemory& zdosSystemVirtualMemory() {
  static TzdosVirtualMemory layer;
  return layer;
}

size_t zdosPageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

void zdosTrimHeap() { malloc_trim(0); }

uint64_t zdosResidentBytes() {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  unsigned long long total = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &total, &resident) != 2) return 0;
  return static_cast<uint64_t>(resident) * zdosPageSize();
}
