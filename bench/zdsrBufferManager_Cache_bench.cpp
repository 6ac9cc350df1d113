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
// The engine's blocks are 1023 committed blocks of a table file (4 MB, all
// cached within the default 10 MB budget), fetched for reading outside any
// transaction, as a point lookup fetches the nodes and records it reads.
//
// SQLite is not the reference here: its page cache cannot be reached through
// its public interface for a raw page fetch; the nearest public operation, a
// point query, measures its SQL and B-tree layers rather than the cache.
// Whole-engine work (point lookups, commits) is compared with SQLite by the
// benchmarks of the layers that do it.
//
// Every case runs in rounds (3 unless --rounds=N), the two sides taking
// turns at going first, in wall-clock time. The table at the end holds the
// median rate of each side and their ratio (above 1: the buffer manager is
// faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/zdsrUnits.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"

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

// The buffer manager with a table file whose blocks are committed and
// cached.
struct TEngineSide {
  static constexpr const char* kName = "cache";
  std::string Folder;
  TzdBufferManager* Manager = nullptr;
  TzdBaseFile* File = nullptr;

  TEngineSide() {
    char pattern[] = "/tmp/zd-cache-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Folder = pattern;
    Manager = zdCreate<TzdBufferManager>(zdUtf8ToUtf16(Folder));
    File = TzdBaseFile::Alloc(true, zdUtf8ToUtf16(Folder + "/t.zd1"), Manager);
    File->fiKavroVersion = 30000;
    File->fiBlockSize = zdbs4k;
    File->fiStreamEngineName = kzdDefaultEngineName;
    File->OpenFile(omReadWrite, smExclusive, true, false);
    std::unique_ptr<TzdLevelZeroTransaction, TzdFreeDeleter> t(zdCreate<TzdLevelZeroTransaction>(Manager));
    File->AddHeader(t.get(), {}, kzdHeaderSignature2x);
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) {
      TzdReleaseMethod release;
      auto* b = static_cast<uint8_t*>(Manager->AddBlock(File, t.get(), n, release));
      zdSetBlockThisBlock(b, n);
      b[16] = static_cast<uint8_t>(n);
      void* p = b;
      release(p);
    }
    t->Commit();
    // Every block read once: all of them cached.
    for (TzdBlockNumber n = 1; n < kBlocks; ++n) Fetch(n);
  }
  ~TEngineSide() {
    Manager->RemoveFile(File);
    File->CloseFile();
    zdFree(File);
    zdFree(Manager);
    std::filesystem::remove_all(Folder);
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

void RegisterRound(int aRound) {
  const std::string round = "/round" + std::to_string(aRound);
  for (int threads : {1, 4}) {
    const std::string name = "CachedFetch/threads" + std::to_string(threads);
    zdbench::RegisterSidesInTurn(aRound, {TEngineSide::kName, TMapSide::kName}, [&](const std::string& aSide) {
      auto* b = aSide == TEngineSide::kName
                    ? benchmark::RegisterBenchmark((name + "/" + aSide + round).c_str(),
                                                   [](benchmark::State& s) { CachedFetch(s, gEngine); })
                    : benchmark::RegisterBenchmark((name + "/" + aSide + round).c_str(),
                                                   [](benchmark::State& s) { CachedFetch(s, gMap); });
      b->Threads(threads)->UseRealTime();
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv);
  if (std::strcmp(zdMMBackend().Name, "native") != 0) {
    std::fprintf(stderr, "note: the engine allocator of this build is \"%s\", not the native one\n",
                 zdMMBackend().Name);
  }
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  gEngine = new TEngineSide();
  gMap = new TMapSide();
  for (int r = 0; r < options.Rounds; ++r) RegisterRound(r);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter({TEngineSide::kName, TMapSide::kName}, "case (median of the rounds)", 32);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  delete gEngine;
  delete gMap;
  return 0;
}
