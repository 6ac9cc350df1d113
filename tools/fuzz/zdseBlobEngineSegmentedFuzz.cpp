// Opens a table whose segmented BLOB engine ("gg8gNhmgvof", over the cached
// heap) finds damaged root and index segments and heap blocks in its file,
// and works on its BLOBs (zdBlobEngineFuzzSupport.h says how).
#include "engine/storage/blob/zdseBlobEngineSegmented.h"
#include "tools/fuzz/zdBlobEngineFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  return zdfuzz::RunBlobEngineFuzz(
      aData, aSize, kzdDefaultEngineName,
      [](TzdBaseBlobDescriptor* aDescriptor) {
        static_cast<TzdHeapBlobDescriptor*>(aDescriptor)->AddHeapDescriptor()->AddBlockHeapDescriptor();
      },
      [](TzdBaseBlobEngine& aEngine, TzdBlobNumber aBlob) {
        static_cast<TzdSegmentedBlobEngine&>(aEngine).CheckBlob(nullptr, aBlob);
      },
      // Every call on a BLOB starts with the checked fetch of its root.
      true);
}
