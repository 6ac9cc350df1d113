// The malloc backend of the engine allocator: every buffer and block comes from
// the C library, so that the sanitizers see each one. A table of live
// allocations lets the backend keep the allocator's contracts that the C
// library alone does not: a release of an address that was never handed out
// (or was released already) is refused instead of corrupting the heap, a
// block is released only through its own class, and the counters know what is
// in use.
#include "engine/base/zdllMemoryBackend.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "engine/base/zdllMemoryManager.h"
#include "platform/os/zdosVirtualMemory.h"

namespace {

// Requests above this are refused as exhausted memory without asking the C
// library (whose answer for absurd sizes depends on the sanitizer in use).
constexpr size_t kMaxRequest = static_cast<size_t>(1) << 40;

// What a live address is: a buffer (GetMem, ReallocMem, PoolAlloc) or a block
// of one class.
constexpr uint8_t kKindBuffer = 0xFF;

struct TEntry {
  size_t Size = 0;
  uint8_t Kind = kKindBuffer;
};

// The shards' and the set-up's locks are bare mutexes: the allocator runs
// before the lock order exists and under every lock of it, and the ranked
// locks are built on top of it.
struct alignas(64) TShard {
  std::mutex Lock;
  std::unordered_map<uintptr_t, TEntry> Live;
};

constexpr size_t kShardCount = 64;

// Never destroyed: engine buffers may still be released by destructors that
// run at process exit.
TShard* Shards() {
  static TShard* shards = new TShard[kShardCount];
  return shards;
}

TShard& ShardOf(uintptr_t aAddress) {
  uint64_t h = static_cast<uint64_t>(aAddress) * 0x9E3779B97F4A7C15ull;
  return Shards()[h >> 58];
}

std::atomic<uint64_t> gBufferBytes{0};
std::atomic<uint64_t> gBlockBytes{0};

// Records a new live address; false when the table cannot grow.
bool Track(void* aAddress, size_t aSize, uint8_t aKind) {
  uintptr_t key = reinterpret_cast<uintptr_t>(aAddress);
  TShard& shard = ShardOf(key);
  try {
    std::lock_guard<std::mutex> guard(shard.Lock);
    shard.Live.emplace(key, TEntry{aSize, aKind});
  } catch (const std::bad_alloc&) {
    return false;
  }
  (aKind == kKindBuffer ? gBufferBytes : gBlockBytes).fetch_add(aSize, std::memory_order_relaxed);
  return true;
}

// Removes a live address of the wanted kind (aAnyBlock: any block class) and
// tells its size; false, with nothing changed, when it is not one.
bool Untrack(void* aAddress, uint8_t aKind, bool aAnyBlock, size_t& aSize) {
  uintptr_t key = reinterpret_cast<uintptr_t>(aAddress);
  TShard& shard = ShardOf(key);
  uint8_t kind;
  {
    std::lock_guard<std::mutex> guard(shard.Lock);
    auto it = shard.Live.find(key);
    if (it == shard.Live.end()) return false;
    kind = it->second.Kind;
    bool match = aAnyBlock ? kind != kKindBuffer : kind == aKind;
    if (!match) return false;
    aSize = it->second.Size;
    shard.Live.erase(it);
  }
  (kind == kKindBuffer ? gBufferBytes : gBlockBytes).fetch_sub(aSize, std::memory_order_relaxed);
  return true;
}

bool Lookup(void* aAddress, TEntry& aEntry) {
  uintptr_t key = reinterpret_cast<uintptr_t>(aAddress);
  TShard& shard = ShardOf(key);
  std::lock_guard<std::mutex> guard(shard.Lock);
  auto it = shard.Live.find(key);
  if (it == shard.Live.end()) return false;
  aEntry = it->second;
  return true;
}

// --- set-up and the zero block ----------------------------------------------

std::mutex gSetupLock;
int gRefCount = 0;
std::atomic<void*> gZeroBlock{nullptr};

// A read-only mapping of zeros on a 64 KB boundary.
void* MapZeroBlock() {
  TzdosVirtualMemory& vm = zdosSystemVirtualMemory();
  void* block = vm.Reserve(kzdZeroBlockSize, kzdZeroBlockSize);
  if (block == nullptr) return nullptr;
  if (!vm.Commit(block, kzdZeroBlockSize) || !vm.Protect(block, kzdZeroBlockSize, TzdosPageAccess::ReadOnly)) {
    vm.Release(block, kzdZeroBlockSize);
    return nullptr;
  }
  return block;
}

void MallocAddRef() {
  std::lock_guard<std::mutex> guard(gSetupLock);
  if (gRefCount++ == 0) {
    void* zero = MapZeroBlock();
    if (zero == nullptr) {
      --gRefCount;
      zdRaiseOutOfMemory();
    }
    gZeroBlock.store(zero, std::memory_order_release);
  }
}

void MallocRelease() {
  std::lock_guard<std::mutex> guard(gSetupLock);
  zdAssert(gRefCount > 0, u"zdllMemoryBackend");
  if (--gRefCount == 0) {
    void* zero = gZeroBlock.exchange(nullptr);
    if (zero != nullptr) zdosSystemVirtualMemory().Release(zero, kzdZeroBlockSize);
  }
}

// --- buffers ------------------------------------------------------------------

void* MallocGetMem(size_t aSize) {
  if (aSize > kMaxRequest) return nullptr;
  void* p = std::malloc(aSize == 0 ? 1 : aSize);
  if (p == nullptr) return nullptr;
  if (!Track(p, aSize, kKindBuffer)) {
    std::free(p);
    return nullptr;
  }
  return p;
}

int MallocFreeMem(void* aBlock) {
  size_t size = 0;
  if (!Untrack(aBlock, kKindBuffer, false, size)) return 1;
  std::free(aBlock);
  return 0;
}

// Always a new buffer and a copy: the old one stays untouched until the new
// one is recorded, so a failure leaves the caller's buffer as it was.
void* MallocReallocMem(void* aBlock, size_t aSize) {
  TEntry old;
  if (!Lookup(aBlock, old) || old.Kind != kKindBuffer) zdRaiseInvalidPointer();
  if (aSize == old.Size) return aBlock;
  void* p = MallocGetMem(aSize);
  if (p == nullptr) return nullptr;
  std::memcpy(p, aBlock, old.Size < aSize ? old.Size : aSize);
  if (MallocFreeMem(aBlock) != 0) {
    MallocFreeMem(p);
    zdRaiseInvalidPointer();
  }
  return p;
}

TzdMMPoolHandle MallocGetPool(size_t aItemSize) { return (aItemSize + 7) & ~static_cast<size_t>(7); }

void* MallocPoolAlloc(TzdMMPoolHandle aPool) { return MallocGetMem(aPool); }

int MallocPoolDispose(TzdMMPoolHandle, void* aItem) { return MallocFreeMem(aItem); }

// --- blocks -------------------------------------------------------------------

void* MallocBlockAlloc(TzdBlockSizeAll aClass) {
  if (aClass >= kzdBlockClassCount) return nullptr;
  size_t size = zdBlockClassSize(aClass);
  void* p = nullptr;
  if (posix_memalign(&p, size, size) != 0) return nullptr;
  if (!Track(p, size, static_cast<uint8_t>(aClass))) {
    std::free(p);
    return nullptr;
  }
  return p;
}

bool MallocBlockFree(TzdBlockSizeAll aClass, void* aBlock) {
  if (aBlock == nullptr || aClass >= kzdBlockClassCount) return false;
  if ((reinterpret_cast<uintptr_t>(aBlock) & (zdBlockClassSize(aClass) - 1)) != 0) return false;
  size_t size = 0;
  if (!Untrack(aBlock, static_cast<uint8_t>(aClass), false, size)) return false;
  std::free(aBlock);
  return true;
}

TzdMMBlockHandle MallocAllocBlockHandle(TzdBlockSizeAll aClass) {
  return reinterpret_cast<TzdMMBlockHandle>(MallocBlockAlloc(aClass));
}

bool MallocFreeBlockHandle(TzdMMBlockHandle aHandle) {
  void* block = reinterpret_cast<void*>(aHandle);
  if (block == nullptr || (aHandle & (zdBlockClassSize(zdbs4k) - 1)) != 0) return false;
  size_t size = 0;
  if (!Untrack(block, 0, true, size)) return false;
  std::free(block);
  return true;
}

// A handle is its block's address; only live block handles map.
void* MallocMapBlockHandle(TzdMMBlockHandle aHandle) {
  void* block = reinterpret_cast<void*>(aHandle);
  TEntry entry;
  if (block == nullptr || !Lookup(block, entry) || entry.Kind == kKindBuffer) return nullptr;
  return block;
}

bool MallocUnmapBlockHandle(TzdMMBlockHandle aHandle, void* aAddress) {
  return aHandle != 0 && reinterpret_cast<void*>(aHandle) == aAddress;
}

// --- the rest -----------------------------------------------------------------

const void* MallocZeroBlock() { return gZeroBlock.load(std::memory_order_acquire); }

void MallocGetStatistics(TzdMMStatistics& aStatistics) {
  uint64_t buffers = gBufferBytes.load(std::memory_order_relaxed);
  uint64_t blocks = gBlockBytes.load(std::memory_order_relaxed);
  aStatistics = TzdMMStatistics{};
  aStatistics.AddressReserved = buffers + blocks;
  aStatistics.Committed = buffers + blocks;
  aStatistics.InUse = buffers;
}

// The C library keeps freed memory for reuse; this hands what it can back.
void MallocTriggerCleanup() { zdosTrimHeap(); }

bool MallocNoEmergency() { return false; }

const TzdMemoryBackend kMallocBackend = {
    .Name = "malloc",
    .AddRef = MallocAddRef,
    .Release = MallocRelease,
    .GetMem = MallocGetMem,
    .FreeMem = MallocFreeMem,
    .ReallocMem = MallocReallocMem,
    .GetPool = MallocGetPool,
    .PoolAlloc = MallocPoolAlloc,
    .PoolDispose = MallocPoolDispose,
    .BlockAlloc = MallocBlockAlloc,
    .BlockFree = MallocBlockFree,
    .AllocBlockHandle = MallocAllocBlockHandle,
    .FreeBlockHandle = MallocFreeBlockHandle,
    .MapBlockHandle = MallocMapBlockHandle,
    .UnmapBlockHandle = MallocUnmapBlockHandle,
    .ZeroBlock = MallocZeroBlock,
    .GetStatistics = MallocGetStatistics,
    .TriggerCleanup = MallocTriggerCleanup,
    .ChunkEmergency = MallocNoEmergency,
    .PhysicalEmergency = MallocNoEmergency,
};

}  // namespace

const TzdMemoryBackend& zdMallocMemoryBackend() { return kMallocBackend; }
