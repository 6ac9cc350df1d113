/*
 * Makes full-text engines by class name and hands out tokens through their interface. For a table,
 * the descriptor's class name is turned into an engine class name, looked up in the table engine
 * registry, and the class info found there constructs the engine; a cursor engine is made the same
 * way, starting from its table engine's class name. The two registries are shared file-level
 * pointers, so a concrete class must be registered before the first CreateFor that needs it, and
 * the shut-down belongs after the last.
 */
#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"

namespace {

// The registries of the two top families.
TzdStringList* gFulltextTableEngines = nullptr;
TzdStringList* gFulltextCursorEngines = nullptr;

constexpr const TzdUnit* kUsesFulltextEngineBase[] = {&zdsdDataDictionaryFulltextUnit};

}  // namespace

// ---------------------------------------------------------------------------
// Tokens

IzdInterface* TzdToken::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  // The token's own identifier is answered here; any other is left to the base class.
  if (aIID == IzdToken::IID) return zdOfferInterface<IzdToken>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

// The text comes by value and is moved on, so a caller passing a temporary pays for no copy.
TzdTokenRef zdNewToken(TzdWideString aToken, int32_t aDistance, int16_t aField) {
  return zdCreateInterfaced<IzdToken, TzdToken>(std::move(aToken), aDistance, aField);
}

// ---------------------------------------------------------------------------
// TzdBaseFulltextTableEngine

TzdBaseFulltextTableEngine::TzdBaseFulltextTableEngine(TzdFulltextDescriptor*, const TzdBlockAccessList&,
                                                       TzdBaseTransaction*, TzdBaseIndicesEngine*) {}

// Gives the address of the pointer, not the list, because the registry starts as null and may be
// put there later.
TzdStringList** TzdBaseFulltextTableEngine::GetList() { return &gFulltextTableEngines; }

TzdBaseFulltextTableEngine* TzdBaseFulltextTableEngine::CreateFor(TzdBaseTableDescriptor* aTable,
                                                                  const TzdBlockAccessList& aFiles,
                                                                  TzdBaseTransaction* aTrans,
                                                                  TzdBaseIndicesEngine* aMainIndicesEngine) {
  TzdFulltextDescriptor* descriptor = zdFindFulltextDescriptor(aTable);
  if (descriptor == nullptr) return nullptr;
  return CreateFor(descriptor, aFiles, aTrans, aMainIndicesEngine);
}

TzdBaseFulltextTableEngine* TzdBaseFulltextTableEngine::CreateFor(TzdFulltextDescriptor* aDescriptor,
                                                                  const TzdBlockAccessList& aFiles,
                                                                  TzdBaseTransaction* aTrans,
                                                                  TzdBaseIndicesEngine* aMainIndicesEngine) {
  // A descriptor of class TzdFulltextDescriptor asks for TzdFulltextTableEngine. aDescriptor is
  // dereferenced unchecked, so unlike the table form this one needs a non-null argument.
  return zdFindFulltextEngineClass<TInfo, EzdBaseFulltextTableEngineException>(
             ClassInfo(), u"Fulltext", aDescriptor->ClassName(), u"Descriptor", u"TableEngine")
      .Create(aDescriptor, aFiles, aTrans, aMainIndicesEngine);
}

// ---------------------------------------------------------------------------
// TzdBaseFulltextCursorEngine

TzdBaseFulltextCursorEngine::TzdBaseFulltextCursorEngine(TzdBaseFulltextTableEngine*, IzdFulltextCursor*) {}

TzdStringList** TzdBaseFulltextCursorEngine::GetList() { return &gFulltextCursorEngines; }

TzdBaseFulltextCursorEngine* TzdBaseFulltextCursorEngine::CreateFor(TzdBaseFulltextTableEngine* aTableEngine,
                                                                    IzdFulltextCursor* aCursor) {
  if (aTableEngine == nullptr) return nullptr;
  // TzdFulltextTableEngine leads to TzdFulltextCursorEngine, so a new table engine class needs a
  // registered partner of the matching name.
  return zdFindFulltextEngineClass<TInfo, EzdBaseFulltextCursorEngineException>(
             ClassInfo(), u"Fulltext", aTableEngine->ClassName(), u"TableEngine", u"CursorEngine")
      .Create(aTableEngine, aCursor);
}

// Not pure virtual: a derived class lacking its own version still compiles, and raises at its
// first record change instead of leaving the token indexes silently stale.
uint32_t TzdBaseFulltextCursorEngine::UpdateIndex(TzdBaseTransaction*, const void*, int64_t, const void*, int64_t) {
  throw EzdAbstractError(u"Abstract Error");
}

// ---------------------------------------------------------------------------

void zdsrFulltextEngineBaseShutdown() {
  // The concrete classes leave in their own units' shut-down; what is left
  // goes with the families.
  delete gFulltextCursorEngines;
  // GetList still gives out this pointer's address, so it must not be left dangling.
  gFulltextCursorEngines = nullptr;
  delete gFulltextTableEngines;
  gFulltextTableEngines = nullptr;
}

// With constinit the unit is filled in before any dynamic initializer runs, whatever the link
// order.
constinit const TzdUnit zdsrFulltextEngineBaseUnit{u"zdsrFulltextEngineBase", nullptr, &zdsrFulltextEngineBaseShutdown,
                                                   kUsesFulltextEngineBase};
