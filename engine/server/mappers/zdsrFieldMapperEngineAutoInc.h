// The special engine of auto-increment target fields: it keeps the target
// table's counter at or above every number the mapping copies and, when
// asked (ApplyDefault), gives NULL numbers new ones in record order.
//
// The counter starts at the source table's counter (0 without a source
// field) before the first record, follows the highest number copied, and
// ends at the larger of that and the source's counter before the commit.
// The counter is set directly (sbcAutoIncSetDirect): the caller already
// holds the target's content lock for the run.
//
// What it keeps true: a new number past 4294967295 is refused (9731, the
// counter's own exhaustion code) instead of wrapping to 0, which would hand
// out numbers again; a counter the target refuses to set is an error, not
// a silent success.
#pragma once

#include <cstdint>

#include "engine/server/mappers/zdsrFieldMapperEngine.h"

class TzdFieldMapperEngineAutoInc : public TzdBaseFieldMapperEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldMapperEngineAutoInc, TzdBaseFieldMapperEngine)
  using TExceptionClass = EzdFieldMapperEngineException;

  // The source cursor only when the mapping has a source field; a target
  // name missing in the target table raises 10038.
  TzdFieldMapperEngineAutoInc(const TzdFieldMapperDescriptor& aDescriptor, TzdServerBaseCursor* aSourceCursor,
                              TzdServerBaseCursor* aTargetCursor);

  void BeforeFirstRecord() override;
  void BeforeCommit() override;
  // Runs after the field's converter wrote the target field.
  uint32_t MapField(const void* aSource, void* aTarget) override;

  uint32_t GetHighAutoInc() const { return fmeaHighAutoInc; }

 private:
  // The target's counter to aValue; raises what the cursor refuses.
  void SetTargetCounter(uint32_t aValue);

  TzdServerBaseCursor* fmeaSourceCursor = nullptr;
  TzdServerBaseCursor* fmeaTargetCursor = nullptr;
  TzdFieldsDescriptor* fmeaTargetFieldsDescriptor = nullptr;
  int32_t fmeaTargetFieldNumber = -1;
  int32_t fmeaTargetFieldOffset = 0;
  bool fmeaApplyToNull = false;
  uint32_t fmeaHighAutoInc = 0;
};

void zdsrFieldMapperEngineAutoIncStartup();
void zdsrFieldMapperEngineAutoIncShutdown();
extern const TzdUnit zdsrFieldMapperEngineAutoIncUnit;
