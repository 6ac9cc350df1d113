// Opens table files whose blocks come from the input and works on their
// streams: the stream engine's header section, chains of "ZDSH" blocks and
// the stream map.
//
// Input: one selector byte, then the file's bytes (cut to 40 blocks of 4 KB,
// the last one padded with zeros). With bit 0 of the selector set the
// blocks' owner is checked for the ID a new dictionary gives its stream
// descriptor (none otherwise). The file is opened through the
// buffer manager and its streams are read (the list, the dictionary, every
// named stream, the structure check); then, in a transaction that is rolled
// back, the dictionary and a named stream are written and a named stream
// deleted, as bits 2 to 4 choose. With bit 5 set the bytes after the
// selector are also read as a stream map image, which must read back equal
// once written again.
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
#include "engine/storage/tablefile/zdseStreamEngineSimple.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace {

using namespace zdfuzz;

// What a damaged or unusable file may answer.
bool Expected(uint32_t aCode) {
  switch (aCode) {
    case 8712:   // a section or a stream that is not there
    case 8961:   // a damaged header structure
    case 8962:   // a damaged stream, or a block of another number, owner or signature
    case 9217:   // a block beyond the end of the file
    case 9473:   // no room for a section
    case 9479:   // the file is full
    case 9986:   // a sub-engine ID out of range
    case 9992:   // not a table file
    case 10015:  // the cipher's key does not unwrap
    case 12289:  // a custom section in a "ZD!1" header
    case 15409:  // a stream block number outside the file
    case 15415:  // a file of a newer engine
    case 15421:  // a block that is not a block of the stream
    case 15503:  // an unknown encryption engine
      return true;
    default:
      return false;
  }
}

constexpr TGuarded<&Expected> Guarded{};


using TEnginePtr = std::unique_ptr<TzdSimpleStreamEngine, TzdFreeDeleter>;

void Read(TzdSimpleStreamEngine& aEngine, TzdBaseTransaction* aTrans) {
  TzdStringList names;
  Guarded([&] { Check(aEngine.GetNamedStreamList(aTrans, names) == 0); });
  Guarded([&] {
    uint32_t count = 0;
    Check(aEngine.GetNamedStreamCount(aTrans, count) == 0);
    Check(count + 1 >= static_cast<uint32_t>(names.Count()));
  });
  for (int i = 0; i < names.Count(); ++i) {
    Guarded([&] {
      TzdAnsiStringStream content;
      Check(aEngine.ReadNamedStream(aTrans, names.Get(i), content) == 0);
    });
  }
  Guarded([&] {
    TzdAnsiStringStream content;
    aEngine.ReadNamedStream(aTrans, u"Missing", content);
  });
  Guarded([&] { aEngine.CheckStructure(aTrans); });
}

void Change(TzdBufferManager& aBM, TzdSimpleStreamEngine& aEngine, uint8_t aSelector) {
  TRollbackTransPtr trans(zdCreate<TFuzzRollbackTransaction>(&aBM));
  Guarded([&] {
    if ((aSelector & 0x04) != 0) {
      TzdAnsiStringStream dict(std::string(5000, 'd'));
      Check(aEngine.WriteNamedStream(trans.get(), u"DICT", dict) == 0);
    }
    if ((aSelector & 0x08) != 0) {
      TzdAnsiStringStream data(std::string(100, 'u'));
      Check(aEngine.WriteNamedStream(trans.get(), u"Fuzz", data) == 0);
    }
    if ((aSelector & 0x10) != 0) {
      TzdStringList names;
      aEngine.GetNamedStreamList(trans.get(), names);
      if (names.Count() > 0) aEngine.DeleteNamedStream(trans.get(), names.Get(0));
    }
    aEngine.CheckStructure(trans.get());
  });
  trans->Rollback();
}

void ReadMap(const uint8_t* aData, size_t aSize) {
  TzdStringList names;
  bool read = false;
  Guarded([&] {
    zdReadStreamMap(aData, aSize, names, u"fuzz", 1);
    read = true;
  });
  if (!read) return;
  const std::string image = zdWriteStreamMap(names);
  TzdStringList again;
  zdReadStreamMap(reinterpret_cast<const uint8_t*>(image.data()), image.size(), again, u"fuzz", 1);
  Check(again.Count() == names.Count());
  for (int i = 0; i < names.Count(); ++i) {
    Check(again.Get(i) == names.Get(i) && again.GetObject(i) == names.GetObject(i));
  }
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
  if ((selector & 0x20) != 0) ReadMap(aData + 1, aSize - 1);
  const size_t length = std::min(aSize - 1, kBlock * kMaxBlocks);

  // A store per input spent half of each run making the buffer manager.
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
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"f", nullptr));
    TEnginePtr engine;
    Guarded([&] { engine.reset(zdCreate<TzdSimpleStreamEngine>(nullptr, nullptr, main.get())); });
    if (engine) {
      // The owner the blocks are checked for: none, or the ID a new
      // dictionary gives its stream descriptor.
      TzdDataDictionary dictionary;
      if ((selector & 1) != 0) engine->Initialize(&dictionary);
      Read(*engine, nullptr);
      Change(bm, *engine, selector);
      // The rollback left the committed file as it was.
      Check(file->fiUsedBlocks == used);
      Read(*engine, nullptr);
    }
  }
  bm.RemoveFile(file.get());
  file->CloseFile();
  return 0;
}
