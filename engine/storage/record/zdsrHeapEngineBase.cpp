/*
 * Resolves a heap descriptor to a registered engine class and builds the base of each heap engine,
 * which ties together a data file, a header handler and a block heap. Control runs both ways: the
 * engine asks the handler for the owner's header size and block links, while the block heap
 * reports its changes back through BlockChanged. The engine owns the handler and the block heap
 * but only points to the data file, which must therefore outlive its use by the engine.
 * Construction and destruction follow a fixed order because these parts refer to one another.
 */
#include "engine/storage/record/zdsrHeapEngineBase.h"

#include "engine/storage/pager/zdsrBufferManager.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrHeapEngineBase";
constexpr char16_t kKind[] = u"Heap";

// The registry of heap engine classes.
TzdStringList* gHeapEngines = nullptr;

const TzdHeapEngineClassInfo& FindClass(const TzdBaseHeapDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdHeapEngineClassInfo, EzdBaseHeapEngineException>(TzdBaseHeapEngine::ClassInfo(),
                                                                                  kKind, aDescriptor->GetHeapEngine());
}

// Shared by the constructor and CheckValidDescriptor, so both refuse a missing block heap
// descriptor with the same code and text.
[[noreturn]] void RaiseNoBlockHeap() { throw EzdBaseHeapEngineException(10004, u"A block heap descriptor is required"); }

constexpr const TzdUnit* kUsesHeapEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsrBlockHeapEngineBaseUnit,
                                                  &zdsrBufferManagerUnit};

}  // namespace

// ---------------------------------------------------------------------------
// TzdHeapHeaderHandler

uint16_t TzdHeapHeaderHandler::GetHeaderSize() { return kzdBlockCommonHeaderSize; }

// ---------------------------------------------------------------------------
// TzdBaseHeapEngine

TzdBaseHeapEngine::TzdBaseHeapEngine(const TzdBaseHeapDescriptor* aDescriptor, TzdHeapHeaderHandler* aHeaderHandler,
                                     TzdBlockAccess* aDataFile)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0,
                       aDataFile != nullptr ? aDataFile->GetFile()->fiKavroVersion : 0),
      bheDataFile(aDataFile),
      bheHeaderHandler(aHeaderHandler) {
  // The initialisers ran before these asserts, so they test the descriptor and data file for null
  // themselves. bheHeaderHandler already owns the handler, so an exception from here on still
  // frees it, although the destructor does not run.
  zdAssert(aHeaderHandler != nullptr, kUnit);
  zdAssert(aDataFile != nullptr, kUnit);
  zdAssert(aDescriptor != nullptr, kUnit);
  bheHeaderHandler->hhhEngine = this;
  // Without a block heap descriptor there would be no block heap to place
  // segments with.
  if (aDescriptor->GetBlockHeapDescriptor() == nullptr) RaiseNoBlockHeap();
  // GetHeaderSize asks the handler, so it works only once bheHeaderHandler is set. A handler that
  // keeps the default size gives 16, and the block heap then leaves the first 16 bytes of each
  // block to the owner.
  bheBlockHeapEngine.reset(TzdBaseBlockHeapEngine::CreateEngine(
      aDescriptor->GetBlockHeapDescriptor(), aDataFile->GetBlockSizeBytes(), GetHeaderSize(), bseTableVersion));
  // Capturing this is sound because the engine owns the block heap. BlockChanged is pure virtual
  // here, so no block may be changed until the derived constructor has taken over.
  bheBlockHeapEngine->SetOnChanged(
      [this](void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity) {
        BlockChanged(aBlock, aSegmentCount, aReclaimable, aChunkCapacity);
      });
}

TzdBaseHeapEngine::~TzdBaseHeapEngine() {
  // The block heap goes first because its callback points into this engine. The handler loses its
  // engine pointer before it is freed, so its destructor cannot reach an engine that is half torn
  // down.
  bheBlockHeapEngine.reset();
  if (bheHeaderHandler) bheHeaderHandler->hhhEngine = nullptr;
  bheHeaderHandler.reset();
}

TzdStringList** TzdBaseHeapEngine::GetList() { return &gHeapEngines; }

void TzdBaseHeapEngine::CheckValidTable(TzdBaseTableDescriptor*) {}

void TzdBaseHeapEngine::CheckValidDescriptor(const TzdBaseHeapDescriptor* aDescriptor) {
  // Null has to be refused here, since the block heap check called next accepts it silently.
  if (aDescriptor->GetBlockHeapDescriptor() == nullptr) RaiseNoBlockHeap();
  TzdBaseBlockHeapEngine::CheckValidBaseFromDescriptor(aDescriptor->GetBlockHeapDescriptor());
}

void TzdBaseHeapEngine::CheckValidBaseFromDescriptor(const TzdBaseHeapDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  FindClass(aDescriptor).CheckValidDescriptor(aDescriptor);
}

TzdBaseHeapEngine* TzdBaseHeapEngine::CreateEngine(const TzdBaseHeapDescriptor* aDescriptor,
                                                   TzdBlockAccess* aDataFile, TzdHeapHeaderHandler* aHeaderHandler) {
  // Owns the handler before anything can return or throw, so a null descriptor or an unknown
  // engine name frees it. FindClass therefore has to run before release.
  std::unique_ptr<TzdHeapHeaderHandler, TzdFreeDeleter> handler(aHeaderHandler);
  if (aDescriptor == nullptr) return nullptr;
  const TzdHeapEngineClassInfo& found = FindClass(aDescriptor);
  // From here on the engine's constructor owns the handler.
  return found.Create(aDescriptor, handler.release(), aDataFile);
}

uint16_t TzdBaseHeapEngine::GetHeaderSize() const { return bheHeaderHandler->GetHeaderSize(); }

void TzdBaseHeapEngine::DoDataBlockAdded(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess,
                                         void* aBlock) {
  bheHeaderHandler->DataBlockAdded(aTrans, aHeaderAccess, aBlock);
}

void TzdBaseHeapEngine::DoDataBlockRemoved(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeaderAccess,
                                           void* aBlock) {
  bheHeaderHandler->DataBlockRemoved(aTrans, aHeaderAccess, aBlock);
}

TzdBlockNumber TzdBaseHeapEngine::GetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess) {
  return bheHeaderHandler->GetFirstManagementBlock(aHeaderAccess);
}

void TzdBaseHeapEngine::SetFirstManagementBlock(TzdBaseFileHeaderAccess* aHeaderAccess, TzdBlockNumber aBlockNumber) {
  bheHeaderHandler->SetFirstManagementBlock(aHeaderAccess, aBlockNumber);
}

void zdsrHeapEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseHeapEngine::ClassInfo()); }

void zdsrHeapEngineBaseShutdown() {
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseHeapEngine::ClassInfo());
  delete gHeapEngines;
  gHeapEngines = nullptr;
}

constinit const TzdUnit zdsrHeapEngineBaseUnit{u"zdsrHeapEngineBase", &zdsrHeapEngineBaseStartup,
                                               &zdsrHeapEngineBaseShutdown, kUsesHeapEngineBase};
