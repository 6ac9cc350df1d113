#include "engine/storage/record/zdsrBlockHeapEngineBase.h"

namespace {

constexpr char16_t kKind[] = u"BlockHeap";

// The registry of block heap engine classes.
TzdStringList* gBlockHeapEngines = nullptr;

const TzdBlockHeapEngineClassInfo& FindClass(const TzdBaseBlockHeapDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdBlockHeapEngineClassInfo, EzdBaseBlockHeapEngineException>(
      TzdBaseBlockHeapEngine::ClassInfo(), kKind, aDescriptor->GetBlockHeapEngine());
}

constexpr const TzdUnit* kUsesBlockHeapEngineBase[] = {&zdsrSubEngineBaseUnit};

}  // namespace

TzdBaseBlockHeapEngine::TzdBaseBlockHeapEngine(const TzdBaseBlockHeapDescriptor* aDescriptor, int32_t aTableVersion,
                                               uint16_t aHeaderSize, uint32_t aBlockSize)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, aTableVersion),
      bbheBlockSize(aBlockSize),
      bbheHeaderSize(aHeaderSize) {}

TzdStringList** TzdBaseBlockHeapEngine::GetList() { return &gBlockHeapEngines; }

void TzdBaseBlockHeapEngine::CheckValidTable(TzdBaseTableDescriptor*) {}

void TzdBaseBlockHeapEngine::CheckValidDescriptor(const TzdBaseBlockHeapDescriptor*) {}

void TzdBaseBlockHeapEngine::CheckValidBaseFromDescriptor(const TzdBaseBlockHeapDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  FindClass(aDescriptor).CheckValidDescriptor(aDescriptor);
}

TzdBaseBlockHeapEngine* TzdBaseBlockHeapEngine::CreateEngine(const TzdBaseBlockHeapDescriptor* aDescriptor,
                                                             uint32_t aBlockSize, uint16_t aHeaderSize,
                                                             int32_t aTableVersion) {
  if (aDescriptor == nullptr) return nullptr;
  return FindClass(aDescriptor).Create(aDescriptor, aTableVersion, aHeaderSize, aBlockSize);
}

void TzdBaseBlockHeapEngine::DoChanged(void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable,
                                       uint16_t aChunkCapacity) {
  if (bbheOnChanged) bbheOnChanged(aBlock, aSegmentCount, aReclaimable, aChunkCapacity);
}

void zdsrBlockHeapEngineBaseStartup() {
  TzdBaseSubEngine::RegisterBaseClass(TzdBaseBlockHeapEngine::ClassInfo());
}

void zdsrBlockHeapEngineBaseShutdown() {
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseBlockHeapEngine::ClassInfo());
  delete gBlockHeapEngines;
  gBlockHeapEngines = nullptr;
}

constinit const TzdUnit zdsrBlockHeapEngineBaseUnit{u"zdsrBlockHeapEngineBase", &zdsrBlockHeapEngineBaseStartup,
                                                    &zdsrBlockHeapEngineBaseShutdown, kUsesBlockHeapEngineBase};
