// The engine's allocator beside the C library's malloc on the same work,
// measured through the engine's own entry points (zdGetMem, zdReallocMem,
// zdFreeMem, zdMMBlockAlloc): small-item allocate/free at 1, 4 and 8
// threads, block-class allocation and realloc growth. Build it with the
// release preset, whose engine allocator is the native one:
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdllMemoryManagerImpl_bench
//
// Every case runs in rounds (3 unless --rounds=N), the two sides taking
// turns at going first, so that neither always meets a warmer machine. The
// table at the end holds the median rate of each side and their ratio
// (above 1: the engine's allocator is faster).
//
// The 64 KB and 4 MB block classes are compared against a C-library side
// that keeps its freed blocks for reuse, as the engine's block managers do,
// so that the ratio measures allocation and not caching.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "engine/base/zdllMemoryManager.h"

namespace {

struct EngineAllocator {
  static constexpr const char* kName = "engine";
  static void* Get(size_t aSize) { return zdGetMem(aSize); }
  static void Free(void* aPointer) { zdFreeMem(aPointer); }
  static void* Realloc(void* aPointer, size_t aSize) {
    zdReallocMemPtr(aPointer, aSize);
    return aPointer;
  }
  static void* Block(TzdBlockSizeAll aClass) { return zdMMBlockAlloc(zdMMBlockClasses[aClass]); }
  static void FreeBlock(TzdBlockSizeAll aClass, void* aBlock) { zdMMBlockFree(zdMMBlockClasses[aClass], aBlock); }
};

// The C library, with freed blocks of the large classes kept for reuse, under
// a lock as any allocator that threads share must be.
struct GlibcAllocator {
  static constexpr const char* kName = "glibc";
  static void* Get(size_t aSize) { return std::malloc(aSize); }
  static void Free(void* aPointer) { std::free(aPointer); }
  static void* Realloc(void* aPointer, size_t aSize) { return std::realloc(aPointer, aSize); }
  static std::vector<void*>& Kept(TzdBlockSizeAll aClass) {
    static std::vector<void*> kept[kzdBlockClassCount];
    return kept[aClass];
  }
  static std::mutex& KeptLock() {
    static std::mutex lock;
    return lock;
  }
  // The 64 KB and 4 MB classes come from mmap one by one otherwise.
  static bool Reused(TzdBlockSizeAll aClass) { return aClass >= zdbs64k; }
  static void* Block(TzdBlockSizeAll aClass) {
    if (Reused(aClass)) {
      std::lock_guard<std::mutex> guard(KeptLock());
      std::vector<void*>& kept = Kept(aClass);
      if (!kept.empty()) {
        void* block = kept.back();
        kept.pop_back();
        return block;
      }
    }
    const size_t size = zdBlockClassSize(aClass);
    return std::aligned_alloc(size, size);
  }
  static void FreeBlock(TzdBlockSizeAll aClass, void* aBlock) {
    if (Reused(aClass)) {
      std::lock_guard<std::mutex> guard(KeptLock());
      Kept(aClass).push_back(aBlock);
    } else {
      std::free(aBlock);
    }
  }
};

constexpr int kBatch = 128;

// Sizes as engine buffers come: mostly records and keys of a few dozen
// bytes, some list arrays and pages of a few KB.
std::vector<size_t> SmallSizes(unsigned aSeed) {
  std::mt19937 rng(aSeed);
  std::vector<size_t> sizes(kBatch);
  for (size_t& s : sizes) {
    uint32_t r = rng() % 100;
    s = r < 60 ? 8 + rng() % 57 : r < 95 ? 65 + rng() % 448 : 513 + rng() % 3584;
  }
  return sizes;
}

template <class A>
void SmallItems(benchmark::State& aState) {
  std::vector<size_t> sizes = SmallSizes(17 + aState.thread_index());
  std::vector<int> order(kBatch);
  for (int i = 0; i < kBatch; ++i) order[i] = (i * 37) % kBatch;  // freed out of order
  std::vector<void*> held(kBatch);
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) {
      held[i] = A::Get(sizes[i]);
      static_cast<char*>(held[i])[0] = 1;
    }
    for (int i : order) A::Free(held[i]);
  }
  aState.SetItemsProcessed(aState.iterations() * kBatch);
}

template <class A>
void Blocks(benchmark::State& aState, TzdBlockSizeAll aClass) {
  constexpr int kBlocks = 16;
  void* held[kBlocks];
  for (auto _ : aState) {
    for (void*& b : held) {
      b = A::Block(aClass);
      static_cast<char*>(b)[0] = 1;
    }
    for (void* b : held) A::FreeBlock(aClass, b);
  }
  aState.SetItemsProcessed(aState.iterations() * kBlocks);
}

// A buffer grown from 16 bytes to the limit by an eighth (and 16 bytes) at
// a time, its last byte written at every step, then freed.
template <class A>
void ReallocGrowth(benchmark::State& aState, size_t aLimit) {
  int64_t steps = 0;
  for (auto _ : aState) {
    size_t size = 16;
    auto* p = static_cast<char*>(A::Get(size));
    while (size < aLimit) {
      size += size / 8 + 16;
      p = static_cast<char*>(A::Realloc(p, size));
      p[size - 1] = 1;
      ++steps;
    }
    A::Free(p);
  }
  aState.SetItemsProcessed(steps);
}

// Registers one round of every case, both sides, aEngineFirst choosing
// which side of each pair runs first. Names: "<case>/<side>/round<r>".
void RegisterRound(int aRound, bool aEngineFirst) {
  const std::string round = "/round" + std::to_string(aRound);
  auto pair = [&](const std::string& aCase, auto aEngine, auto aGlibc, int aThreads) {
    auto one = [&](const char* aSide, auto aFn) {
      auto* b = benchmark::RegisterBenchmark((aCase + "/" + aSide + round).c_str(), aFn);
      if (aThreads > 0) b->Threads(aThreads)->UseRealTime();
    };
    if (aEngineFirst) {
      one(EngineAllocator::kName, aEngine);
      one(GlibcAllocator::kName, aGlibc);
    } else {
      one(GlibcAllocator::kName, aGlibc);
      one(EngineAllocator::kName, aEngine);
    }
  };
  for (int threads : {1, 4, 8})
    pair("SmallItems/threads" + std::to_string(threads), SmallItems<EngineAllocator>, SmallItems<GlibcAllocator>,
         threads);
  for (TzdBlockSizeAll cls : {zdbs4k, zdbs64k, zdbs4M}) {
    pair("BlockClass/" + std::to_string(zdBlockClassSize(cls) >> 10) + "KB",
         [cls](benchmark::State& s) { Blocks<EngineAllocator>(s, cls); },
         [cls](benchmark::State& s) { Blocks<GlibcAllocator>(s, cls); }, 0);
  }
  for (size_t limit : {size_t(16) << 10, size_t(64) << 10, size_t(8) << 20}) {
    pair("ReallocGrowth/to" + std::to_string(limit >> 10) + "KB",
         [limit](benchmark::State& s) { ReallocGrowth<EngineAllocator>(s, limit); },
         [limit](benchmark::State& s) { ReallocGrowth<GlibcAllocator>(s, limit); }, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::max(1, std::atoi(argv[i] + 9));
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  if (std::strcmp(zdMMBackend().Name, "native") != 0)
    std::fprintf(stderr, "note: the engine allocator of this build is \"%s\", not the native one\n",
                 zdMMBackend().Name);
  for (int r = 0; r < rounds; ++r) RegisterRound(r, r % 2 == 0);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  zdbench::TzdRatioReporter reporter({EngineAllocator::kName, GlibcAllocator::kName}, "case (median of the rounds)", 32);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
