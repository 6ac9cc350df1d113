// The field mapper engine: one target field of a record buffer filled from
// its source field through the field converter, or from the target's
// default, followed by the special engine of the target's type.
//
// Every choice is made when the engine is made: the two fields, the
// converter routine and its object, the default-value engine (only with
// ApplyDefault and a default on the target) and the special engine. Per
// record MapField tests the source's NULL flag, calls the routine and sets
// the target's NULL flag; nothing is looked up or allocated.
//
// What it keeps true:
// - a NULL source and a mapping without source give the target its
//   default (field NULL exactly when the default engine answers false),
//   and leave the target as the caller initialised it without a default;
// - a value the converter finds has no value (1), and under dlaNull a value
//   that does not fit (10002), gives the default or NULL; any other code
//   (a BLOB read that timed out, an I/O error) stays an error, whatever the
//   action, so that a failure never passes as a NULL;
// - a 10002 carries, as the thread's message, the source and target fields
//   and the source value; the value text is data, so markers in it are
//   broken up.
#pragma once

#include <cstdint>
#include <string>

#include "engine/mapping/zdsdFieldMapperBase.h"
#include "engine/server/mappers/zdsdFieldMapperEngineBase.h"
#include "engine/server/rules/zdsdDefaultValueEngine.h"

ZD_DECLARE_EXCEPTION(EzdFieldMapperEngineException, EzdBaseFieldMapperEngineException);

class TzdFieldMapperEngine : public TzdBaseFieldMapperEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldMapperEngine, TzdBaseFieldMapperEngine)
  using TExceptionClass = EzdFieldMapperEngineException;

  // A field name missing in its table raises 10038 "... Field "<name>" not
  // in target (source) dictionary"; a pair without converter raises 10002
  // "... No valid Field Mapper available." with both fields.
  TzdFieldMapperEngine(const TzdFieldMapperDescriptor& aDescriptor, TzdServerBaseCursor* aSourceCursor,
                       TzdServerBaseCursor* aTargetCursor);
  ~TzdFieldMapperEngine() override;

  // Those of the special engine, if any.
  void BeforeFirstRecord() override;
  void BeforeCommit() override;
  uint32_t MapField(const void* aSource, void* aTarget) override;
  // 10002 with the field lines and the source value added to the thread's
  // message (or to the placeholder of the code's own text); other codes
  // unchanged.
  uint32_t AddErrorDetails(uint32_t aErrorCode, const void* aSource) override;

  const TzdFieldDescriptor* GetSourceField() const { return fmeSourceFieldDesc; }
  const TzdFieldDescriptor* GetTargetField() const { return fmeTargetFieldDesc; }

 private:
  // The target's default into aTarget (NULL when the engine answers false);
  // false without a default engine.
  bool StoreDefault(void* aTarget) const;
  // The source field of aSource as text for a message.
  std::u16string SourceValueText(const void* aSource) const;

  TzdFieldsDescriptor* fmeSourceFieldsDescriptor = nullptr;
  TzdFieldDescriptor* fmeSourceFieldDesc = nullptr;
  int32_t fmeSourceFieldNumber = -1;
  int32_t fmeSourceFieldOffset = 0;
  TzdFieldsDescriptor* fmeTargetFieldsDescriptor = nullptr;
  TzdFieldDescriptor* fmeTargetFieldDesc = nullptr;
  int32_t fmeTargetFieldNumber = -1;
  int32_t fmeTargetFieldOffset = 0;
  TzdDataLossAction fmeDataLossAction = dlaFail;
  TzdMappingMethod fmeFieldMapperMethod;
  TzdFieldMapperPtr fmeFieldMapper;
  std::unique_ptr<TzdBaseDefaultValueEngine, TzdFreeDeleter> fmeDefaultValueEngine;
  TzdFieldMapperEnginePtr fmeSpecialMapperEngine;
};

// The source value of a mapping error: NULL, EMPTY, a text in single quotes
// (inner quotes doubled), any other value as its text, or "[Error: ...]"
// when it cannot be read.
std::u16string zdMappingValueText(const TzdFieldsDescriptor& aFields, const void* aRecord, int32_t aField);

void zdsrFieldMapperEngineStartup();
void zdsrFieldMapperEngineShutdown();
extern const TzdUnit zdsrFieldMapperEngineUnit;
