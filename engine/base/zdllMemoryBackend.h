// The seam between the engine's memory interface (zdllMemoryManager.h) and the
// allocator that serves it: a table of entry points that a backend fills.
//
// Two backends exist; the build picks one (CMake cache variable ZD_ALLOCATOR):
//   - "malloc" (zdllMemoryBackend.cpp): a pass-through to the C library, so that
//     the sanitizers see every buffer. Always compiled.
//   - "native" (zdllMemoryManagerImpl*.cpp): the engine's own arena on mmap.
//     Compiled only with ZD_ALLOCATOR=native, which also defines
//     ZD_NATIVE_ALLOCATOR for zd_base and everything that links it.
// Engine code never calls a backend directly: it calls the zd* operations of
// zdllMemoryManager.h, which turn nil and false results into EzdOutOfMemory
// and EzdInvalidPointer and keep the variables they are given consistent.
//
// Common rules for every entry:
//   - Every entry may be called from any thread at any time; the backend does
//     its own synchronisation.
//   - Entries report failure through their results as stated below. The only
//     exception an entry may raise is EzdInvalidPointer (zdllRuntime.h), and
//     only where it finds corruption it cannot report otherwise (an item freed
//     twice, an address inside a block that is not a block start, a block
//     whose bookkeeping is inconsistent). Nothing else leaves an entry.
//   - No entry is null, except where a line below says it may be.
//   - Blocks, items and handles handed out stay valid until released through
//     the matching entry, or until the last Release of the backend.
#pragma once

#include <cstddef>
#include <cstdint>

// The block classes, smallest first. A block of a class is exactly its size
// and starts at an address that is a multiple of its size.
enum TzdBlockSizeAll : uint8_t { zdbs4k, zdbs8k, zdbs16k, zdbs32k, zdbs64k, zdbs4M };

inline constexpr int kzdBlockClassCount = 6;
// log2 of the block size of each class: 4 KB, 8 KB, 16 KB, 32 KB, 64 KB, 4 MB.
inline constexpr uint32_t kzdBlockClassShift[kzdBlockClassCount] = {12, 13, 14, 15, 16, 22};

constexpr size_t zdBlockClassSize(TzdBlockSizeAll aClass) {
  return static_cast<size_t>(1) << kzdBlockClassShift[aClass];
}

// Size of the shared read-only block of zeros.
inline constexpr size_t kzdZeroBlockSize = 65536;

// An item pool: opaque to callers, only passed back to PoolAlloc/PoolDispose.
using TzdMMPoolHandle = uintptr_t;
// A block handle: opaque, 0 = none. Mapping a handle gives the block address.
using TzdMMBlockHandle = uintptr_t;

// What the allocator holds, in bytes.
struct TzdMMStatistics {
  uint64_t ArenaReserved = 0;         // the arena's address space, as the system granted it (native)
  uint64_t AddressReserved = 0;       // address space reserved
  uint64_t ReservedNotCommitted = 0;  // reserved minus committed, 0 when negative
  uint64_t Committed = 0;             // backed by memory
  uint64_t InUse = 0;                 // handed out to callers (item or request sizes)
  uint64_t Overhead = 0;              // bookkeeping inside the committed memory
};

struct TzdMemoryBackend {
  // The backend's name, "malloc" or "native" (for logs and tests).
  const char* Name = nullptr;

  // Reference-counted set-up and tear-down: the first AddRef sets the backend
  // up (and starts any background thread it runs), the last Release tears it
  // down. Every other entry is valid only between the two. The memory
  // interface takes one reference on first use and keeps it for the life of
  // the process. A set-up that fails (no memory, no address space, no
  // thread) raises EzdOutOfMemory and takes no reference: a later AddRef
  // tries again.
  void (*AddRef)() = nullptr;
  void (*Release)() = nullptr;

  // A block of at least aSize bytes (aSize may be 0: a minimal block that is
  // still unique and must be freed), or nil when memory is exhausted. Aligned
  // to 8 bytes when aSize > 4, to 4 bytes otherwise. Contents undefined.
  void* (*GetMem)(size_t aSize) = nullptr;
  // Releases a block of GetMem/ReallocMem/PoolAlloc. Result 0 when released;
  // non-zero, with nothing changed, when aBlock is not a live block of this
  // backend (never handed out, already freed, or not its start). aBlock is
  // never nil.
  int (*FreeMem)(void* aBlock) = nullptr;
  // Resizes a live block (aBlock not nil, aSize > 0): the block, possibly
  // moved, with the contents kept up to the smaller of the two sizes. Nil when
  // the memory for a move cannot be had; aBlock is then untouched and still
  // live. An aBlock that is not a live block of this backend raises
  // EzdInvalidPointer.
  void* (*ReallocMem)(void* aBlock, size_t aSize) = nullptr;

  // A pool for items of aItemSize bytes (the size rounded up to a multiple of
  // 8). Never fails; the same size may give the same handle.
  TzdMMPoolHandle (*GetPool)(size_t aItemSize) = nullptr;
  // An item of the pool's size, or nil when memory is exhausted; it may also
  // be resized with ReallocMem and released with FreeMem.
  void* (*PoolAlloc)(TzdMMPoolHandle aPool) = nullptr;
  // Releases an item (never nil); results as FreeMem.
  int (*PoolDispose)(TzdMMPoolHandle aPool, void* aItem) = nullptr;

  // A block of the class (zdBlockClassSize bytes, aligned to its size), or nil
  // when memory is exhausted. Contents undefined.
  void* (*BlockAlloc)(TzdBlockSizeAll aClass) = nullptr;
  // Releases a block of BlockAlloc or AllocBlockHandle. False, with nothing
  // changed, when aBlock is nil, is not aligned to the class's size, is not a
  // live block of that class, or was already freed.
  bool (*BlockFree)(TzdBlockSizeAll aClass, void* aBlock) = nullptr;

  // A handle of a new block of the class, or 0 when memory is exhausted.
  TzdMMBlockHandle (*AllocBlockHandle)(TzdBlockSizeAll aClass) = nullptr;
  // Releases the block of a handle, whatever its class. False, with nothing
  // changed, when the handle is not a live block handle.
  bool (*FreeBlockHandle)(TzdMMBlockHandle aHandle) = nullptr;
  // The address of a handle's block, or nil when it cannot be mapped.
  void* (*MapBlockHandle)(TzdMMBlockHandle aHandle) = nullptr;
  // Ends a mapping: true when aAddress is the mapping of aHandle.
  bool (*UnmapBlockHandle)(TzdMMBlockHandle aHandle, void* aAddress) = nullptr;

  // The shared block of kzdZeroBlockSize zero bytes, aligned to 64 KB, that
  // nobody can write: a write faults. Never nil while the backend is set up.
  const void* (*ZeroBlock)() = nullptr;

  // Fills the counters of what the backend holds.
  void (*GetStatistics)(TzdMMStatistics& aStatistics) = nullptr;
  // Runs one full pass that returns free memory to the system and waits for
  // it, at most 10 s. Returns at once when the backend runs no such pass.
  void (*TriggerCleanup)() = nullptr;
  // True once an emergency reserve of address space has been drawn on. May be
  // null: false.
  bool (*ChunkEmergency)() = nullptr;
  // True when the large-page memory is in an emergency. May be null: false.
  bool (*PhysicalEmergency)() = nullptr;
};

// The malloc pass-through (always compiled).
const TzdMemoryBackend& zdMallocMemoryBackend();
// The native arena (compiled only with ZD_ALLOCATOR=native).
const TzdMemoryBackend& zdNativeMemoryBackend();
