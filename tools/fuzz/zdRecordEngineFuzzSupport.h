// What the record engine fuzz targets share: a filter, and the reading of
// a whole table in every way a record engine offers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/zdsdKeyEngineBase.h"
#include "engine/storage/zdsrRecordEngineBase.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace zdfuzz {

// Passes records whose first byte is even.
class TFuzzFilter final : public IzdFilterEngine {
 public:
  bool MatchesBuffer(const void* aBuffer) override { return (*static_cast<const uint8_t*>(aBuffer) & 1) == 0; }
  bool GetActive() const override { return true; }
  uint32_t ActivateFilter(uint32_t) override { return 0; }
  void FreeFilter() override {}
};

// Reads everything there is to read of a table, each read under aGuarded
// (the target's codes of a damaged table): aCheck (the engine's structure
// check); iterations both ways, without and with aFilter; steps both ways;
// every reference met read, then handed to aRecNos; the record count; and
// recovery from the raw image of every block of aFile (aBlock bytes each).
// Answers the first 64 references met.
template <class TGuard>
std::vector<TzdRecordRef> ReadRecordTable(TzdBaseRecordEngine& aEngine, TzdBaseFile& aFile, uint32_t aBlock,
                                          const TGuard& aGuarded, IzdFilterEngine& aFilter,
                                          const std::function<void()>& aCheck,
                                          const std::function<void(TzdRecordRef)>& aRecNos) {
  std::vector<TzdRecordRef> refs;
  std::vector<uint8_t> buffer(aEngine.GetRecordLength());
  auto collect = [&](void*, TzdRecordRef aRef, const void*) {
    if (refs.size() < 64) refs.push_back(aRef);
    return rirContinue;
  };
  aGuarded(aCheck);
  for (IzdFilterEngine* f : {static_cast<IzdFilterEngine*>(nullptr), &aFilter}) {
    aGuarded([&] {
      TzdRecordRef at = 0;
      void* data = buffer.data();
      aEngine.Iterate(nullptr, at, &data, collect, nullptr, f);
    });
    aGuarded([&] {
      TzdRecordRef at = 0;
      void* data = nullptr;
      aEngine.IterateBackward(nullptr, at, &data, collect, nullptr, f);
      Check(data == nullptr);
    });
  }
  for (bool backward : {false, true}) {
    aGuarded([&] {
      // A damaged chain may lead a stepper round in circles: it stops.
      TzdRecordRef at = 0;
      for (int steps = 0; steps < 2000; ++steps) {
        TzdRecordRef next = 0;
        if (backward) {
          aEngine.ReadPrevRecord(nullptr, at, next, buffer.data());
        } else {
          aEngine.ReadNextRecord(nullptr, at, next, buffer.data());
        }
        if (next == 0) break;
        at = next;
      }
    });
  }
  for (TzdRecordRef ref : refs) {
    aGuarded([&] { aEngine.ReadRecord(nullptr, ref, buffer.data()); });
    aRecNos(ref);
  }
  uint32_t count = 0;
  aGuarded([&] { aEngine.GetRecordCount(nullptr, count); });
  // Recovery reads the raw images of every block.
  std::vector<uint8_t> image(aBlock);
  for (TzdBlockNumber n = 0; n < aFile.fiUsedBlocks; ++n) {
    aFile.ReadFileExactAt(aBlock, image.data(), static_cast<int64_t>(n) * aBlock);
    void* data = nullptr;
    aEngine.RecoverIterate(image.data(), n, &data, collect, nullptr);
  }
  return refs;
}

}  // namespace zdfuzz
