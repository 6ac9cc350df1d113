// The record mapper engine: one field mapper engine per mapping, in the
// descriptor's order (sorted by target name), then one per unmapped target
// field that has something to do - its default when the descriptor applies
// defaults to unmapped fields, or the special engine of its type (an
// auto-increment field always gets one). Other unmapped fields keep what
// the caller put into the target buffer.
//
// MapRecord runs the field engines in that order and stops at the first
// failure; fields mapped before it are already written. The failure's
// message gets the source table's name and, when the source table has an
// index whose key names one record (see zdRecordIdentifyingIndex), the
// record's key in it. Nothing of that is looked up unless a record fails.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/server/mappers/zdsdRecordMapperEngineBase.h"
#include "engine/server/mappers/zdsrFieldMapperEngine.h"

class TzdBaseTableDescriptor;
class TzdIndexDescriptor;

ZD_DECLARE_EXCEPTION(EzdRecordMapperEngineException, EzdBaseRecordMapperEngineException);

class TzdRecordMapperEngine : public TzdBaseRecordMapperEngine {
 public:
  ZD_DECLARE_CLASS(TzdRecordMapperEngine, TzdBaseRecordMapperEngine)
  using TExceptionClass = EzdRecordMapperEngineException;

  // aDescriptor is a TzdRecordMapperDescriptor (else an invalid cast).
  TzdRecordMapperEngine(const TzdBaseRecordMapperDescriptor& aDescriptor, TzdServerBaseCursor* aSourceCursor,
                        TzdServerBaseCursor* aTargetCursor);
  ~TzdRecordMapperEngine() override;

  void BeforeFirstRecord() override;
  void BeforeCommit() override;
  uint32_t MapRecord(const void* aSource, void* aTarget) override;
  // Adds the source table line and the source key line to the thread's
  // message for aErrorCode (or to the placeholder of the code's own text)
  // and answers aErrorCode.
  uint32_t AddErrorDetails(uint32_t aErrorCode, const void* aSource);

  // The field engines in the order MapRecord runs them.
  int32_t GetFieldMapperCount() const { return static_cast<int32_t>(rmeFieldMapper.size()); }
  TzdBaseFieldMapperEngine* GetFieldMapper(int32_t aIndex) const { return rmeFieldMapper.at(aIndex).get(); }

 private:
  // Engines for the target fields no mapping names, in name order.
  void AddUnmappedEngines(const TzdRecordMapperDescriptor& aDescriptor, const TzdStringList& aMappedNames,
                          TzdServerBaseCursor* aSourceCursor, TzdServerBaseCursor* aTargetCursor);
  // "\r\nSource Key (Index: <name>): <key>", or nothing.
  std::u16string SourceKeyLine(const void* aSource) const;

  TzdServerBaseCursor* rmeSourceCursor = nullptr;
  // Declared before the engines, which may keep them: freed after them.
  std::vector<TzdFieldMapperDescriptorPtr> rmeFieldMapperDescriptors;
  std::vector<TzdFieldMapperEnginePtr> rmeFieldMapper;
};

// The first index of aTable whose key identifies a record: not idAll, a
// composite key without filter, no key field that filters NULL or non-NULL
// keys out, and either idNone or idNull with every key field required. Nil
// when there is none.
TzdIndexDescriptor* zdRecordIdentifyingIndex(const TzdBaseTableDescriptor& aTable);

void zdsrRecordMapperEngineStartup();
void zdsrRecordMapperEngineShutdown();
extern const TzdUnit zdsrRecordMapperEngineUnit;
