/*
 * Selects the record mapper engine class at run time by the class name of the descriptor, then
 * creates the engine on that descriptor and the two cursors.
 */
#include "engine/mapping/zdsdRecordMapperEngineBase.h"

namespace {
TzdStringList* gRecordMapperEngines = nullptr;
}  // namespace

TzdStringList** TzdBaseRecordMapperEngine::GetList() { return &gRecordMapperEngines; }

TzdRecordMapperEnginePtr TzdBaseRecordMapperEngine::CreateFor(const TzdBaseRecordMapperDescriptor& aDescriptor,
                                                              TzdServerBaseCursor* aSourceCursor,
                                                              TzdServerBaseCursor* aTargetCursor) {
  const auto& engineClass = zdFindEngineClassFor<TzdRecordMapperEngineClassInfo, EzdBaseRecordMapperEngineException>(
      ClassInfo(), aDescriptor.ClassName(), u"RecordMapper");
  // The created engine goes straight into an owning pointer, which passes to the caller.
  return TzdRecordMapperEnginePtr(engineClass.Create(aDescriptor, aSourceCursor, aTargetCursor));
}

namespace {
constexpr const TzdUnit* kRecordMapperEngineBaseUses[] = {&zdllClassesUnit};
}  // namespace

// Without start or stop routines, this unit only gives others something to name as used.
constinit const TzdUnit zdsdRecordMapperEngineBaseUnit{u"zdsdRecordMapperEngineBase", nullptr, nullptr,
                                                       kRecordMapperEngineBaseUses};
