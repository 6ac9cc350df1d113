// Opens a table whose static record engine finds damaged data blocks and a
// damaged header section in its file, and works on it.
//
// The table is made first: a "ZD!2" file of 4 KB blocks, the record
// engine's child header with its section, and data blocks holding records
// (some deleted again), committed. Input: one selector byte, then bytes laid
// over the engine's 20-byte header section and after it over the whole
// blocks from block 2 on (the data blocks) as the file holds them: XOR-ed
// into them (so an empty input is the sound table and a few bytes change a
// few fields), or written over them when the selector's high bit is set.
// The selector's low bits choose the record length and how many records
// the table holds.
//
// The file is opened again and its engine made in open mode; then the
// table is read (structure check, iterations both ways, stepping, record
// numbers with and without a filter, reads, recovery of the raw blocks)
// and changed in a transaction that is rolled back (inserts, updates,
// deletes, replacing every record).
//
// What must hold: every failure is an engine exception with one of the
// codes of a damaged table (never an assertion, a crash, a hang or a
// sanitizer report); the rollback leaves the committed file as it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/record/zdseRecordEngineStatic.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdRecordEngineFuzzSupport.h"

namespace {

using namespace zdfuzz;

// What a damaged table may answer.
bool Expected(uint32_t aCode) {
  switch (aCode) {
    case 8708:   // a reference to a free slot (the damage freed it)
    case 8961:   // a broken chain, count or free list
    case 8962:   // a block of another number or owner
    case 9217:   // a block beyond the end of the file
    case 15409:  // a link outside the file
    case 15412:  // a slot outside the block
    case 15413:  // a link to a block that is no data block
      return true;
    default:
      return false;
  }
}

constexpr TGuarded<&Expected> Guarded{};

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kLengths[] = {8, 12, 100, 300};

// Reads everything there is to read; answers some references met.
std::vector<TzdRecordRef> Read(TzdStaticRecordEngine& aEngine, TzdBaseFile& aFile, bool aWhole = true) {
  TFuzzFilter filter;
  return ReadRecordTable(
      aEngine, aFile, kBlock, Guarded, filter, [&] { aEngine.CheckStructure(nullptr); },
      [&](TzdRecordRef aRef) {
        for (bool flip : {false, true}) {
          Guarded([&] {
            uint32_t recNo = 0;
            TzdRecordRef back = 0;
            if (aEngine.RecNoGet(nullptr, aRef, &filter, recNo, flip) == 0) {
              aEngine.RecNoSet(nullptr, recNo, back, &filter, flip);
            }
            aEngine.RecNoSet(nullptr, recNo + 1, back, nullptr, flip);
          });
        }
      },
      aWhole);
}

void Change(TzdBufferManager& aBM, TzdStaticRecordEngine& aEngine, const std::vector<TzdRecordRef>& aRefs,
            uint8_t aSelector) {
  TTransPtr trans(zdCreate<TFuzzTransaction>(&aBM));
  std::vector<uint8_t> record(aEngine.GetRecordLength(), aSelector);
  Guarded([&] {
    for (size_t i = 0; i < aRefs.size(); i += 3) {
      Guarded([&] { aEngine.UpdateRecord(trans.get(), aRefs[i], record.data(), record.data()); });
      Guarded([&] { aEngine.DeleteRecord(trans.get(), aRefs[(i + 1) % aRefs.size()]); });
    }
    for (int i = 0; i < 1 + (aSelector & 0x3F); ++i) {
      TzdRecordRef ref = 0;
      aEngine.AddRecord(trans.get(), ref, record.data());
    }
    aEngine.ReplaceAllRecords(trans.get(), [](void* aRecord) {
      static_cast<uint8_t*>(aRecord)[0] ^= 1;
      return 0;
    });
    aEngine.CheckStructure(trans.get());
  });
  trans->Rollback();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  TzdDataDictionary dictionary;
  const uint32_t length = kLengths[selector & 3];
  dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, static_cast<int32_t>(length - 4), 0, false);
  std::vector<TzdRecordRef> refs;
  return RunRecordEngineFuzz<TzdStaticRecordEngine>(
      aData, aSize, dictionary, kzdSrhSize,
      [&](TzdStaticRecordEngine& aEngine, TzdBaseTransaction* aTrans) {
        const uint32_t records = 1 + ((selector >> 2) & 0x1F) * aEngine.GetRecsPerBlock() / 10u;
        std::vector<uint8_t> record(length);
        for (uint32_t k = 0; k < records; ++k) {
          std::memset(record.data(), static_cast<int>(k), length);
          TzdRecordRef ref = 0;
          aEngine.AddRecord(aTrans, ref, record.data());
          refs.push_back(ref);
        }
      },
      [&](TzdStaticRecordEngine& aEngine, TzdBaseTransaction* aTrans) {
        for (size_t i = 1; i < refs.size(); i += 3) aEngine.DeleteRecord(aTrans, refs[i]);
      },
      [&](TzdBufferManager& aBM, TzdStaticRecordEngine& aEngine, TzdBaseFile& aFile) {
        const std::vector<TzdRecordRef> met = Read(aEngine, aFile);
        Change(aBM, aEngine, met, selector);
        // Read again after the rollback, more briefly.
        Read(aEngine, aFile, false);
      });
}
