// What the record engine fuzz targets share: a filter, the reading of a
// whole table in every way a record engine offers, and the harness that
// makes a table, damages it and works on it.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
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
// Answers the first 32 references met. A record-number look-up walks the
// table from its start, so only 16 of them, spread over those met, go to
// aRecNos: more repeat the same walk at a square cost.
// With aWhole false (the table read again after a rolled-back change) only
// the check, a forward iteration and the count are done: the same paths,
// at a fraction of the cost per input.
template <class TGuard>
std::vector<TzdRecordRef> ReadRecordTable(TzdBaseRecordEngine& aEngine, TzdBaseFile& aFile, uint32_t aBlock,
                                          const TGuard& aGuarded, IzdFilterEngine& aFilter,
                                          const std::function<void()>& aCheck,
                                          const std::function<void(TzdRecordRef)>& aRecNos, bool aWhole = true) {
  constexpr size_t kMet = 32;
  constexpr size_t kRecNos = 16;
  std::vector<TzdRecordRef> refs;
  std::vector<uint8_t> buffer(aEngine.GetRecordLength());
  auto collect = [&](void*, TzdRecordRef aRef, const void*) {
    if (refs.size() < kMet) refs.push_back(aRef);
    return rirContinue;
  };
  aGuarded(aCheck);
  uint32_t count = 0;
  if (!aWhole) {
    aGuarded([&] {
      TzdRecordRef at = 0;
      void* data = buffer.data();
      aEngine.Iterate(nullptr, at, &data, collect, nullptr, nullptr);
    });
    aGuarded([&] { aEngine.GetRecordCount(nullptr, count); });
    return refs;
  }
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
  for (size_t i = 0; i < refs.size(); ++i) {
    aGuarded([&] { aEngine.ReadRecord(nullptr, refs[i], buffer.data()); });
    // Every other one while there are more than kRecNos, so both ends of
    // the table are looked up.
    if (refs.size() <= kRecNos || i % 2 == 1) aRecNos(refs[i]);
  }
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

// The harness: the table of aDictionary (whose record descriptor names the
// engine TEngine) is made in a "ZD!2" file of 4 KB blocks; aFill adds its
// records in the transaction that made the engine, aThin changes them in a
// second one, each committed. That table is made once per process for each
// value of the selector's low seven bits (what aDictionary, aFill and aThin
// may depend on; aVariantBits when the table depends on fewer of them, so
// that no two variants make the same table) and copied for each input. The input after its selector byte is then
// laid over the engine's header section of aSectionSize bytes and after it
// over the whole blocks from block 2 on (the data blocks) as the file holds
// them: XOR-ed into them (so an empty input is the sound table), or written
// over them when the selector's high bit is set. The file is opened again,
// its engine made in open mode and handed to aWork; the work must leave the
// file's length as it was.
template <class TEngine>
int RunRecordEngineFuzz(const uint8_t* aData, size_t aSize, TzdDataDictionary& aDictionary, uint32_t aSectionSize,
                        const std::function<void(TEngine&, TzdBaseTransaction*)>& aFill,
                        const std::function<void(TEngine&, TzdBaseTransaction*)>& aThin,
                        const std::function<void(TzdBufferManager&, TEngine&, TzdBaseFile&)>& aWork,
                        uint8_t aVariantBits = 0x7F) {
  using TEnginePtr = std::unique_ptr<TzdBaseRecordEngine, TzdFreeDeleter>;
  constexpr char16_t kName[] = u"/db/t.zd1";
  constexpr uint32_t kBlock = 4096;
  if (aSize < 1 || aSize > 1 + aSectionSize + 4 * kBlock) return 0;
  const bool overwrite = (aData[0] & 0x80) != 0;

  const int32_t id = aDictionary.GetRecordDescriptor()->GetID();

  // The sound table, made once per variant (the selector's bits below the
  // high one choose it).
  struct TNotes {
    TzdBlockNumber Header = 0;
    uint16_t Section = 0;
  };
  const uint32_t variant = aData[0] & aVariantBits;
  const TSoundImage<TNotes>& image = SoundImage<TNotes>(variant, [&](TFuzzStore& aStore, TNotes& aNotes) {
    TzdBufferManager& bm = *aStore.BM;
    TFilePtr file = CreateTable(bm, kName);
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    TAccessPtr data(zdCreate<TzdBlockAccess>(file.get(), id, u"t", main.get()));
    TTransPtr t(zdCreate<TFuzzTransaction>(&bm));
    TEnginePtr engine(TzdBaseRecordEngine::CreateEngine(&aDictionary, {data.get()}, t.get()));
    auto& e = static_cast<TEngine&>(*engine);
    aFill(e, t.get());
    t->Commit();
    t.reset(zdCreate<TFuzzTransaction>(&bm));
    aThin(e, t.get());
    t->Commit();
    t.reset();
    aNotes.Header = TzdHeaderAccessPtr(data->HeaderAccess(nullptr, false))->GetHeaderBlockNumber();
    aNotes.Section = e.GetHeaderSection();
    engine.reset();
    data.reset();
    main.reset();
    CloseTable(bm, file);
  });
  const TzdBlockNumber header = image.Notes.Header;
  const uint16_t section = image.Notes.Section;
  TFuzzStore& store = Restore(image);
  TzdBufferManager& bm = *store.BM;

  // The damage: over the header section, then over the blocks from 2 on.
  {
    TFilePtr raw = OpenRaw(bm, kName);
    const uint8_t* input = aData + 1;
    const size_t size = aSize - 1;
    auto lay = [&](int64_t aAt, size_t aFrom, size_t aCount) {
      if (aFrom < size) LayOver(*raw, aAt, input + aFrom, std::min(aCount, size - aFrom), overwrite);
    };
    lay(static_cast<int64_t>(header) * kBlock + section, 0, aSectionSize);
    lay(2 * static_cast<int64_t>(kBlock), aSectionSize, 4 * kBlock);
    raw->CloseFile();
  }

  // The damaged table.
  TFilePtr file = OpenTable(bm, kName);
  const uint32_t used = file->fiUsedBlocks;
  {
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    TAccessPtr data(zdCreate<TzdBlockAccess>(file.get(), id, u"t", main.get()));
    TEnginePtr engine(TzdBaseRecordEngine::CreateEngine(&aDictionary, {data.get()}, nullptr));
    aWork(bm, static_cast<TEngine&>(*engine), *file);
    Check(file->fiUsedBlocks == used);
  }
  CloseTable(bm, file);
  return 0;
}

}  // namespace zdfuzz
