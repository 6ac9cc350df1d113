/*
 * Makes record mapper engines for descriptors and holds the one registry pointer their family
 * shares. CreateFor leaves the lookup and construction to the common factory, to which it passes
 * this class's ClassInfo, the word for the error text and both cursors.
 */
#include "engine/server/mappers/zdsdRecordMapperEngineBase.h"

namespace {
TzdStringList* gRecordMapperEngines = nullptr;
}  // namespace

// Answers the pointer's address rather than the list, so that a caller can set the pointer while
// it is null.
TzdStringList** TzdBaseRecordMapperEngine::GetList() { return &gRecordMapperEngines; }

TzdRecordMapperEnginePtr TzdBaseRecordMapperEngine::CreateFor(const TzdBaseRecordMapperDescriptor& aDescriptor,
                                                              TzdServerBaseCursor* aSourceCursor,
                                                              TzdServerBaseCursor* aTargetCursor) {
  return zdCreateMapperEngine<TzdBaseRecordMapperEngine, TzdBaseRecordMapperDescriptor,
                              EzdBaseRecordMapperEngineException>(ClassInfo(), u"RecordMapper", aDescriptor,
                                                                  aSourceCursor, aTargetCursor);
}

namespace {
constexpr const TzdUnit* kRecordMapperEngineBaseUses[] = {&zdsdFieldMapperEngineBaseUnit};
}  // namespace

constinit const TzdUnit zdsdRecordMapperEngineBaseUnit{u"zdsdRecordMapperEngineBase", nullptr, nullptr,
                                                       kRecordMapperEngineBaseUses};
