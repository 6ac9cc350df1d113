// Opens table files whose block 0 and following blocks come from the input
// and works on their headers: the "ZD!2" and "ZD!1" header formats, the free
// array and free-block maps, the section directory and the child headers of
// sub-engines.
//
// Input: one selector byte, then the file's bytes (cut to 40 blocks of 4 KB,
// the last one padded with zeros). The file is opened through the buffer
// manager; its header is read (sections, child headers, the structure
// check), then changed in a transaction that is rolled back: blocks are
// allocated and given back, a section and child headers are made, as the
// selector's bits choose.
//
// What must hold: every failure is an engine exception with one of the codes
// of a damaged file (never an assertion, a crash or a sanitizer report);
// whatever a transaction did is gone after its rollback.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace {

using namespace zdfuzz;

// What a damaged or unusable file may answer.
bool Expected(uint32_t aCode) {
  switch (aCode) {
    case 8712:   // a section that is not there
    case 8961:   // a damaged header structure
    case 8962:   // a block of another number, owner or signature
    case 9217:   // a block beyond the end of the file
    case 9473:   // no room for a section
    case 9479:   // the file is full
    case 9986:   // a sub-engine ID out of range
    case 9992:   // not a table file
    case 10015:  // the cipher's key does not unwrap
    case 12289:  // a custom section in a "ZD!1" header
    case 15415:  // a file of a newer engine
    case 15503:  // an unknown encryption engine
      return true;
    default:
      return false;
  }
}

constexpr TGuarded<&Expected> Guarded{};



void Read(TzdBlockAccess& aMain) {
  Guarded([&] {
    TzdHeaderAccessPtr header(aMain.HeaderAccess(nullptr, false));
    Check(aMain.ValidBlock(0, header.get()) == false);
    header->GetUsedBlocks();
    header->GetAvailableBlocks();
    for (const char* name : {"Stream", "Record", "Nothing"}) {
      Guarded([&] { header->RegisterHeaderSection(name, 8, false, false); });
    }
    if (auto* v2 = dynamic_cast<Tzd2xFileHeaderAccess*>(header.get())) {
      Guarded([&] { v2->CheckStructure(nullptr); });
      for (int32_t id : {1, 2, 40}) Guarded([&] { v2->GetHeaderBlockForID(nullptr, id); });
    }
  });
}

void Change(TzdBufferManager& aBM, TzdBlockAccess& aMain, uint8_t aSelector) {
  TRollbackTransPtr trans(zdCreate<TFuzzRollbackTransaction>(&aBM));
  Guarded([&] {
    TzdHeaderAccessPtr header(aMain.HeaderAccess(trans.get(), true));
    std::vector<TzdBlockNumber> taken;
    const int rounds = 1 + (aSelector & 0x1F);
    for (int i = 0; i < rounds; ++i) {
      TzdReleaseMethod release;
      void* block = header->GetNewBlock(trans.get(), 1 + i % 3, release);
      taken.push_back(zdBlockThisBlock(block));
      release(block);
    }
    // Give back every other one (in the order that spills and refills).
    for (size_t i = 0; i < taken.size(); i += 2) header->DeleteBlock(trans.get(), taken[i]);
    if ((aSelector & 0x20) != 0) header->RegisterHeaderSection("Fuzz", 1 + aSelector % 200, true, true);
    if (auto* v2 = dynamic_cast<Tzd2xFileHeaderAccess*>(header.get())) {
      if ((aSelector & 0x40) != 0) {
        for (int32_t id = 1; id <= 40; ++id) v2->GetHeaderBlockForID(trans.get(), 1 + (id * 37) % 61);
      }
      v2->CheckStructure(trans.get());
    }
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
  constexpr size_t kBlock = 4096;
  constexpr size_t kMaxBlocks = 40;
  if (aSize < 2) return 0;
  const uint8_t selector = aData[0];
  const size_t length = std::min(aSize - 1, kBlock * kMaxBlocks);

  // The store of every input (a buffer manager costs more to make than
  // most inputs cost to run).
  TFuzzStore& store = FreshStore({"f.zd1"});
  TzdBufferManager& bm = *store.BM;
  WriteImage(bm, u"/db/f.zd1", aData + 1, length, kBlock);
  TFilePtr file(TzdBaseFile::Alloc(true, u"/db/f.zd1", &bm));
  file->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  int32_t code = 0;
  Guarded([&] { code = bm.AddFile(file.get(), nullptr, readOnly, header, release, false, {}); });
  if (header != nullptr) release(header);
  if (code != 0) Check(Expected(static_cast<uint32_t>(code)));
  if (code == 0 && file->fiHeaderAccessFactory != nullptr) {
    const uint32_t used = file->fiUsedBlocks;
    {
      TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"f", nullptr));
      Read(*main);
      Change(bm, *main, selector);
      // The rollback left the committed header as it was.
      Check(file->fiUsedBlocks == used);
      Read(*main);
    }
  }
  bm.RemoveFile(file.get());
  file->CloseFile();
  return 0;
}
