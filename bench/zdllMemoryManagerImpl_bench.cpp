// The native allocator beside the C library's malloc on the same work:
// small-item allocate/free at 1, 4 and 8 threads, block-class allocation and
// realloc growth. Prints the throughput ratio native / malloc per case
// (above 1: the native allocator is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManagerImpl.h"

namespace {

std::unique_ptr<TzdmmMemoryManager> gNative;

struct NativeAllocator {
  static void* Get(size_t aSize) { return gNative->GetMem(aSize); }
  static void Free(void* aPointer) { gNative->FreeMem(aPointer); }
  static void* Realloc(void* aPointer, size_t aSize) { return gNative->ReallocMem(aPointer, aSize); }
  static void* Block(TzdBlockSizeAll aClass) { return gNative->BlockAlloc(aClass); }
  static void FreeBlock(TzdBlockSizeAll aClass, void* aBlock) { gNative->BlockFree(aClass, aBlock); }
};

struct MallocAllocator {
  static void* Get(size_t aSize) { return std::malloc(aSize); }
  static void Free(void* aPointer) { std::free(aPointer); }
  static void* Realloc(void* aPointer, size_t aSize) { return std::realloc(aPointer, aSize); }
  static void* Block(TzdBlockSizeAll aClass) {
    size_t size = zdBlockClassSize(aClass);
    return std::aligned_alloc(size, size);
  }
  static void FreeBlock(TzdBlockSizeAll, void* aBlock) { std::free(aBlock); }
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
void Blocks(benchmark::State& aState) {
  auto cls = static_cast<TzdBlockSizeAll>(aState.range(0));
  constexpr int kBlocks = 16;
  void* held[kBlocks];
  for (auto _ : aState) {
    for (void*& b : held) {
      b = A::Block(cls);
      static_cast<char*>(b)[0] = 1;
    }
    for (void* b : held) A::FreeBlock(cls, b);
  }
  aState.SetItemsProcessed(aState.iterations() * kBlocks);
}

template <class A>
void ReallocGrowth(benchmark::State& aState) {
  const size_t limit = static_cast<size_t>(aState.range(0));
  int64_t steps = 0;
  for (auto _ : aState) {
    size_t size = 16;
    auto* p = static_cast<char*>(A::Get(size));
    while (size < limit) {
      size += size / 8 + 16;
      p = static_cast<char*>(A::Realloc(p, size));
      p[size - 1] = 1;
      ++steps;
    }
    A::Free(p);
  }
  aState.SetItemsProcessed(steps);
}

// Console output plus, at the end, the ratio of each native case to its
// malloc twin.
class TzdRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rrRates[run.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-48s %14s %14s %8s\n", "case", "native/s", "malloc/s", "ratio");
    for (const auto& [name, rate] : rrRates) {
      size_t at = name.find("/native");
      if (at == std::string::npos) continue;
      std::string twin = name;
      twin.replace(at, 7, "/malloc");
      auto other = rrRates.find(twin);
      if (other == rrRates.end() || other->second <= 0) continue;
      std::string label = name;
      label.erase(at, 7);
      std::printf("%-48s %14.0f %14.0f %8.2f\n", label.c_str(), rate, other->second, rate / other->second);
    }
  }

 private:
  std::map<std::string, double> rrRates;
};

void Register() {
  for (int threads : {1, 4, 8}) {
    benchmark::RegisterBenchmark("SmallItems/native", SmallItems<NativeAllocator>)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("SmallItems/malloc", SmallItems<MallocAllocator>)->Threads(threads)->UseRealTime();
  }
  for (int cls : {int(zdbs4k), int(zdbs64k), int(zdbs4M)}) {
    benchmark::RegisterBenchmark("BlockClass/native", Blocks<NativeAllocator>)->Arg(cls);
    benchmark::RegisterBenchmark("BlockClass/malloc", Blocks<MallocAllocator>)->Arg(cls);
  }
  for (int64_t limit : {int64_t(16) << 10, int64_t(64) << 10, int64_t(8) << 20}) {
    benchmark::RegisterBenchmark("ReallocGrowth/native", ReallocGrowth<NativeAllocator>)->Arg(limit);
    benchmark::RegisterBenchmark("ReallocGrowth/malloc", ReallocGrowth<MallocAllocator>)->Arg(limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gNative = std::make_unique<TzdmmMemoryManager>();
  if (!gNative->IsReady()) {
    std::fprintf(stderr, "the native allocator could not be set up\n");
    return 1;
  }
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TzdRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gNative.reset();
  return 0;
}
