/*
 * Keeps the registry pointer of this engine family and turns a table or a descriptor into an
 * engine. The table overload of CreateFor looks up the descriptor and hands it to the descriptor
 * overload, which finds the engine class by the descriptor's class name and lets it create the
 * engine for the cursor. The registry is one process-wide list, reached through GetList and freed
 * by the unit's shut-down routine.
 */
#include "engine/server/rules/zdsrRefIntegrityEngineBase.h"

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"

namespace {

TzdStringList* gRefIntegrityEngines = nullptr;

}  // namespace

TzdStringList** TzdBaseRefIntegrityEngine::GetList() { return &gRefIntegrityEngines; }

// Both arguments are dropped here: a descendant that needs the descriptor or the cursor has to
// keep it itself.
TzdBaseRefIntegrityEngine::TzdBaseRefIntegrityEngine(TzdRefIntegrityDescriptor*, TzdServerBaseCursor*) {}

TzdBaseRefIntegrityEngine* TzdBaseRefIntegrityEngine::CreateFor(TzdBaseTableDescriptor* aTable,
                                                                TzdServerBaseCursor* aCursor) {
  // A nil table counts as a table without references, whereas a nil descriptor in the other
  // overload raises 9986.
  TzdRefIntegrityDescriptor* descriptor = aTable != nullptr ? zdFindRefIntegrityDescriptor(aTable) : nullptr;
  if (descriptor == nullptr) return nullptr;
  return CreateFor(descriptor, aCursor);
}

TzdBaseRefIntegrityEngine* TzdBaseRefIntegrityEngine::CreateFor(TzdRefIntegrityDescriptor* aDescriptor,
                                                                TzdServerBaseCursor* aCursor) {
  if (aDescriptor == nullptr) throw EzdBaseRefIntegrityEngineException(9986);
  return zdFindEngineClassFor<TzdRefIntegrityEngineClassInfo, EzdBaseRefIntegrityEngineException>(
             ClassInfo(), aDescriptor->ClassName(), u"RefIntegrity")
      .Create(aDescriptor, aCursor);
}

namespace {

void zdsrRefIntegrityEngineBaseShutdown() {
  delete gRefIntegrityEngines;
  // Reset so that GetList does not lead to the freed list after shut-down.
  gRefIntegrityEngines = nullptr;
}

constexpr const TzdUnit* kUsesRefIntegrityEngineBase[] = {&zdllClassesUnit, &zdsdDataDictionaryUnit};

}  // namespace

constinit const TzdUnit zdsrRefIntegrityEngineBaseUnit{u"zdsrRefIntegrityEngineBase", nullptr,
                                                       &zdsrRefIntegrityEngineBaseShutdown,
                                                       kUsesRefIntegrityEngineBase};
