/*
 * Keeps the registry of stream engine classes, checks stream descriptors against it and creates
 * the engine for a table file. The check looks up the name in the descriptor, whereas creation
 * looks up the name recorded in the file, so the two can reach different classes. An engine may be
 * made before any dictionary is known and receive its ID later through Initialize.
 */
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"

#include "engine/storage/pager/zdsrBufferManager.h"

namespace {

constexpr char16_t kKind[] = u"stream";

// The registry of stream engine classes.
TzdStringList* gStreamEngines = nullptr;

int32_t TableVersionOf(const TzdBlockAccess* aDataFile) {
  return aDataFile != nullptr ? aDataFile->GetFile()->fiKavroVersion : 0;
}

constexpr const TzdUnit* kUsesStreamEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsrBufferManagerUnit};

}  // namespace

// Neither pointer has to be set here: a null descriptor gives ID 0 and a null data file gives
// table version 0.
TzdBaseStreamEngine::TzdBaseStreamEngine(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction*,
                                         TzdBlockAccess* aDataFile)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, TableVersionOf(aDataFile)),
      bseDataFile(aDataFile) {}

TzdStringList** TzdBaseStreamEngine::GetList() { return &gStreamEngines; }

void TzdBaseStreamEngine::CheckValidTable(TzdBaseTableDescriptor* aTable) {
  // CheckValidAll also hands over nested tables, and the stream descriptor is read from a
  // TzdDataDictionary; a table of another type passes unchecked.
  if (auto* dictionary = dynamic_cast<TzdDataDictionary*>(aTable)) {
    CheckValidFromDescriptor(dictionary->GetStreamDescriptor());
  }
}

void TzdBaseStreamEngine::CheckValidDescriptor(TzdBaseStreamDescriptor*) {}

void TzdBaseStreamEngine::CheckValidFromDescriptor(TzdBaseStreamDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  zdFindSubEngineClass<TzdStreamEngineClassInfo, EzdStreamEngineException>(ClassInfo(), kKind,
                                                                           aDescriptor->GetStreamEngine())
      .CheckValidDescriptor(aDescriptor);
}

TzdBaseStreamEngine* TzdBaseStreamEngine::CreateEngine(TzdDataDictionary* aDictionary, TzdBlockAccess* aDataFile,
                                                       TzdBaseTransaction* aTrans) {
  // A null dictionary still yields an engine, which is needed because the dictionary itself is
  // read through one.
  return CreateEngine(aDictionary != nullptr ? aDictionary->GetStreamDescriptor() : nullptr, aDataFile, aTrans);
}

TzdBaseStreamEngine* TzdBaseStreamEngine::CreateEngine(TzdBaseStreamDescriptor* aDescriptor,
                                                       TzdBlockAccess* aDataFile, TzdBaseTransaction* aTrans) {
  // The engine name is read through this pointer, so it must be set even though the constructor
  // would accept null.
  zdAssert(aDataFile != nullptr, u"zdsrStreamEngineBase");
  // The file decides: its block 0 names the engine that wrote its streams.
  return zdFindSubEngineClass<TzdStreamEngineClassInfo, EzdStreamEngineException>(
             ClassInfo(), kKind, aDataFile->GetFile()->fiStreamEngineName)
      .Create(aDescriptor, aTrans, aDataFile);
}

void TzdBaseStreamEngine::Initialize(TzdBaseStreamDescriptor* aDescriptor) {
  // An engine made without a descriptor has ID 0; a descriptor with ID 7 makes it 7, and a later
  // null leaves it at 7.
  if (aDescriptor != nullptr) bseID = aDescriptor->GetID();
}

void TzdBaseStreamEngine::Initialize(TzdDataDictionary* aDictionary) {
  // Goes through the virtual overload, so an engine that overrides it is reached from here too.
  Initialize(aDictionary != nullptr ? aDictionary->GetStreamDescriptor() : nullptr);
}

void zdsrStreamEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseStreamEngine::ClassInfo()); }

void zdsrStreamEngineBaseShutdown() {
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseStreamEngine::ClassInfo());
  // Concrete engines unregistered in their own shut-down; what is left goes
  // with the kind.
  delete gStreamEngines;
  // GetList hands out the address of this pointer, so a stale value would lead later callers to
  // freed memory.
  gStreamEngines = nullptr;
}

constinit const TzdUnit zdsrStreamEngineBaseUnit{u"zdsrStreamEngineBase", &zdsrStreamEngineBaseStartup,
                                                 &zdsrStreamEngineBaseShutdown, kUsesStreamEngineBase};
