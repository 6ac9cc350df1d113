// The auto-increment engine registered as "gg8gNhmgvof". It keeps the last
// value handed out in a 4-byte header section (named by the descriptor,
// little-endian) and honours the initial value and the step of an advanced
// descriptor (initial 1 and step 1 otherwise). A new table stores
// initial - step (modulo 2^32), so that the first value handed out is the
// initial value; when the next value would pass 4294967295 the counter is
// exhausted (9731) and keeps its value, except in that untouched first
// state, which hands out the initial value.
//
// No value is handed out twice: when initial - step lies past the top
// (initial below the step), that value marks the untouched counter and is
// never handed out itself. With a step that divides 2^32 it would be the
// last value of the range; the range ends before it instead (9731).
#pragma once

#include <cstdint>

#include "engine/base/zdllUnits.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdseAutoIncEngineException, EzdBaseAutoIncEngineException);

inline constexpr uint32_t kzdAutoIncSectionSize = 4;

class TzdSimpleAutoIncEngine : public TzdBaseAutoIncEngine {
 public:
  ZD_DECLARE_CLASS(TzdSimpleAutoIncEngine, TzdBaseAutoIncEngine)

  // With aTrans (a new table) the section is created and holds initial -
  // step; without, the existing section is found (8712 when missing).
  TzdSimpleAutoIncEngine(TzdBaseAutoIncDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                         const TzdBlockAccessList& aFiles);

  // 9731 "Maximum AutoInc value has been reached" when the counter is
  // exhausted; nothing is stored then.
  uint32_t NextAutoIncValue(TzdBaseTransaction* aTrans) override;
  uint32_t ReadAutoIncValue(TzdBaseTransaction* aTrans) override;
  // The next value handed out is aValue + step.
  void SetAutoIncValue(TzdBaseTransaction* aTrans, uint32_t aValue) override;

  uint16_t GetHeaderSection() const { return aieHeaderSection; }
  uint32_t GetInitialValue() const { return aieInitialValue; }
  uint32_t GetStep() const { return aieStep; }

 private:
  [[noreturn]] static void RaiseExhausted();

  uint16_t aieHeaderSection = 0;
  uint32_t aieInitialValue = 1;
  TzdAutoIncStepRange aieStep = 1;
};

void zdseAutoIncEngineSimpleStartup();
void zdseAutoIncEngineSimpleShutdown();
extern const TzdUnit zdseAutoIncEngineSimpleUnit;
