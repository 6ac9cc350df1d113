// Opens a table whose "zd1xSimple" BLOB engine finds damaged "ZDBH" chains
// in its file, and works on its BLOBs (zdBlobEngineFuzzSupport.h says how).
#include "engine/storage/blob/zdseBlobEngineSimple.h"
#include "tools/fuzz/zdBlobEngineFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  return zdfuzz::RunBlobEngineFuzz(
      aData, aSize, u"zd1xSimple", [](TzdBaseBlobDescriptor*) {},
      [](TzdBaseBlobEngine& aEngine, TzdBlobNumber aBlob) {
        static_cast<TzdSimpleBlobEngine&>(aEngine).CheckBlob(nullptr, aBlob);
      });
}
