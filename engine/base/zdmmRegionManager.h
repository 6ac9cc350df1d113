// The allocator's arena and its chunk table.
//
// The arena is one range of address space, reserved without access at
// set-up, cut into chunks of 4 MB (at most 1024, so that an arena offset fits
// 32 bits). Chunk n covers arena offsets n * 4 MB to n * 4 MB + 4 MB - 1.
// Chunk 0 is never handed out: offset 0 means "none" in the allocator's lists.
// It holds the allocator's own pages instead: the emergency-reserve page and,
// after it, the chunk table with one entry per chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/base/zdmmBitmapUtils.h"
#include "platform/os/zdosVirtualMemory.h"

struct TzdmmBlockClass;

inline constexpr uint32_t kzdChunkShift = 22;
inline constexpr size_t kzdChunkSize = size_t(1) << kzdChunkShift;
inline constexpr uint32_t kzdMaxChunks = 1024;
// The smallest arena taken when the system refuses a larger one (64 MB).
inline constexpr uint32_t kzdMinArenaChunks = 16;
inline constexpr size_t kzdReservePageSize = 4096;

struct TzdmmChunkEntry {
  // The block class the chunk is assigned to; nil when unassigned.
  std::atomic<TzdmmBlockClass*> ceOwner{nullptr};
  uint32_t ceChunkIndex = 0;
  // Bit set = block free; only the class's data words are used.
  TzdMMBitmap ceFreeBlocks;
};

class TzdmmRegion {
 public:
  // Reserves the arena (aChunkCount chunks, 2 to 1024) and commits the
  // reserve page and the chunk table. Where the system refuses that much
  // address space (a limit on it, a container), the arena is halved until
  // it is granted, down to kzdMinArenaChunks (or aChunkCount when smaller).
  // False when even that fails. ChunkCount tells what was reserved.
  bool Create(TzdosVirtualMemory& aMemory, uint32_t aChunkCount);
  // Releases the whole arena.
  void Destroy();

  bool IsCreated() const { return rgBase != nullptr; }
  uint8_t* Base() const { return rgBase; }
  uint32_t ChunkCount() const { return rgChunkCount; }
  size_t ArenaSize() const { return size_t(rgChunkCount) << kzdChunkShift; }
  void* ReservePage() const { return rgBase; }

  TzdmmChunkEntry& Entry(uint32_t aChunk) const { return rgEntries[aChunk]; }
  uint8_t* ChunkAddress(uint32_t aChunk) const { return rgBase + (size_t(aChunk) << kzdChunkShift); }
  // True when aAddress lies in a chunk that can be handed out (1 and above).
  bool Contains(const void* aAddress) const {
    uintptr_t p = reinterpret_cast<uintptr_t>(aAddress), b = reinterpret_cast<uintptr_t>(rgBase);
    return p >= b + kzdChunkSize && p - b < ArenaSize();
  }
  // The arena offset of an address inside the arena.
  uint32_t OffsetOf(const void* aAddress) const {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(aAddress) - rgBase);
  }
  uint8_t* AddressOf(uint32_t aOffset) const { return rgBase + aOffset; }

 private:
  TzdosVirtualMemory* rgMemory = nullptr;
  uint8_t* rgBase = nullptr;
  uint32_t rgChunkCount = 0;
  TzdmmChunkEntry* rgEntries = nullptr;
};
