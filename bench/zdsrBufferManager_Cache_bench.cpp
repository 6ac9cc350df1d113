// Fetches of cached blocks through the buffer manager (GetBlock and the
// release method), beside a plain baseline: an unordered_map from block
// number to block under one mutex, with a pin count per block, which is the
// least any shared block cache must do for a fetch (lock, find, pin,
// unlock, unpin). Build it with the release preset, whose engine allocator
// is the native one:
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsrBufferManager_Cache_bench [--rounds=N]
//
// The baseline does no replacement bookkeeping: the buffer manager also
// moves the block to the most recent end of its list, counts the access and
// checks its memory budget and the allocator's memory tests on every fetch,
// so a ratio below 1 is expected; it measures what that bookkeeping costs.
//
// SQLite is not the reference here: its page cache cannot be reached through
// its public interface for a raw page fetch; the nearest public operation, a
// point query, measures its SQL and B-tree layers rather than the cache.
// Whole-engine work (point lookups, commits) is compared with SQLite by the
// benchmarks of the layers that do it.
//
// Every case runs in rounds (3 unless --rounds=N), the two sides taking
// turns at going first. The table at the end holds the median rate of each
// side and their ratio (above 1: the buffer manager is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "engine/storage/zdsrBufferManager.h"
#include "engine/storage/zdsrFileImplPosix.h"

namespace {

constexpr uint32_t kBlocks = 1024;  // 4 MB of 4 KB blocks: all cached
constexpr int kBatch = 256;

// The block numbers a thread fetches, in a random order.
std::vector<TzdBlockNumber> Order(unsigned aSeed) {
  std::mt19937 rng(aSeed);
  std::vector<TzdBlockNumber> order(kBatch);
  for (TzdBlockNumber& n : order) n = 1 + rng() % (kBlocks - 1);
  return order;
}

// The buffer manager with a temporary file whose blocks are all cached.
struct TEngineSide {
  static constexpr const char* kName = "cache";
  TzdBufferManager* Manager = nullptr;
  TzdBaseFile* File = nullptr;

  TEngineSide() {
    zdsrFileImplPosixStartup();
    Manager = zdCreate<TzdBufferManager>(u"/tmp");
    File = TzdBaseFile::Alloc(false, u"/tmp/bench-memory", Manager);
    File->fiAttributes = {zdfaTemporary};
    File->OpenFile(omReadWrite, smExclusive, true, false);
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
      TzdReleaseMethod release;
      auto* b = static_cast<uint8_t*>(Manager->AddBlock(File, nullptr, n, release));
      zdSetBlockThisBlock(b, n);
      b[16] = static_cast<uint8_t>(n);
      void* p = b;
      release(p);
    }
  }
  uint8_t Fetch(TzdBlockNumber aBlock) {
    TzdReleaseMethod release;
    void* b = Manager->GetBlock(File, nullptr, aBlock, false, release);
    uint8_t value = static_cast<uint8_t*>(b)[16];
    release(b);
    return value;
  }
};

// The baseline: a map of blocks under a mutex, pinned while read.
struct TMapSide {
  static constexpr const char* kName = "map";
  struct TBlock {
    std::atomic<int32_t> Pins{0};
    std::unique_ptr<uint8_t[]> Data;
  };
  std::mutex Lock;
  std::unordered_map<TzdBlockNumber, std::unique_ptr<TBlock>> Blocks;

  TMapSide() {
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
      auto block = std::make_unique<TBlock>();
      block->Data = std::make_unique<uint8_t[]>(4096);
      block->Data[16] = static_cast<uint8_t>(n);
      Blocks.emplace(n, std::move(block));
    }
  }
  uint8_t Fetch(TzdBlockNumber aBlock) {
    TBlock* block;
    {
      std::lock_guard<std::mutex> guard(Lock);
      block = Blocks.find(aBlock)->second.get();
      block->Pins.fetch_add(1, std::memory_order_acq_rel);
    }
    uint8_t value = block->Data[16];
    block->Pins.fetch_sub(1, std::memory_order_acq_rel);
    return value;
  }
};

TEngineSide* gEngine = nullptr;
TMapSide* gMap = nullptr;

template <class S>
void CachedFetch(benchmark::State& aState, S* aSide) {
  std::vector<TzdBlockNumber> order = Order(11 + aState.thread_index());
  unsigned sum = 0;
  for (auto _ : aState) {
    for (TzdBlockNumber n : order) sum += aSide->Fetch(n);
  }
  benchmark::DoNotOptimize(sum);
  aState.SetItemsProcessed(aState.iterations() * kBatch);
}

void RegisterRound(int aRound, bool aEngineFirst) {
  const std::string round = "/round" + std::to_string(aRound);
  for (int threads : {1, 4}) {
    const std::string name = "CachedFetch/threads" + std::to_string(threads);
    auto engine = [&] {
      benchmark::RegisterBenchmark((name + "/" + TEngineSide::kName + round).c_str(),
                                   [](benchmark::State& s) { CachedFetch(s, gEngine); })
          ->Threads(threads)
          ->UseRealTime();
    };
    auto map = [&] {
      benchmark::RegisterBenchmark((name + "/" + TMapSide::kName + round).c_str(),
                                   [](benchmark::State& s) { CachedFetch(s, gMap); })
          ->Threads(threads)
          ->UseRealTime();
    };
    if (aEngineFirst) {
      engine();
      map();
    } else {
      map();
      engine();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  if (std::strcmp(zdMMBackend().Name, "native") != 0) {
    std::fprintf(stderr, "note: the engine allocator of this build is \"%s\", not the native one\n",
                 zdMMBackend().Name);
  }
  gEngine = new TEngineSide();
  gMap = new TMapSide();
  for (int r = 0; r < rounds; ++r) RegisterRound(r, r % 2 == 0);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  zdbench::TzdRatioReporter reporter({TEngineSide::kName, TMapSide::kName}, "case (median of the rounds)", 32);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine->Manager->RemoveFile(gEngine->File);
  gEngine->File->CloseFile();
  gEngine->File->Free();
  gEngine->Manager->Free();
  delete gEngine;
  delete gMap;
  return 0;
}
