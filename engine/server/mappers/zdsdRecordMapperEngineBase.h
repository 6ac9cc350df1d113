// The record mapper engine family: an engine carries out a record mapper
// descriptor on real records, filling a target record buffer from a source
// record buffer. Engines are found by the descriptor's class name
// ("Descriptor" becomes "Engine") in the family's registry, so a descriptor
// of the unregistered base class cannot be run (15503).
//
// Calling order for a run: CreateFor, BeforeFirstRecord, MapRecord for each
// source record (the caller initialised the target buffer), BeforeCommit
// before the caller commits, then Free. Construction failures raise;
// per-record failures are result codes, so that the caller decides whether
// to roll back.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllUnits.h"
#include "engine/server/mappers/zdsdFieldMapperEngineBase.h"
#include "engine/mapping/zdsdRecordMapperDescriptorBase.h"

class TzdBaseRecordMapperEngine;
using TzdRecordMapperEnginePtr = std::unique_ptr<TzdBaseRecordMapperEngine, TzdFreeDeleter>;

ZD_DECLARE_EXCEPTION(EzdBaseRecordMapperEngineException, EzdBaseRegisterableEngineException);

class TzdBaseRecordMapperEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdMapperEngineClassInfoT<T, TzdBaseRecordMapperEngine, TzdBaseRecordMapperDescriptor>;
  ZD_DECLARE_CLASS(TzdBaseRecordMapperEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseRecordMapperEngineException;
  // The family's registry.
  static TzdStringList** GetList();

  TzdBaseRecordMapperEngine() = default;

  // The engine registered for the descriptor's class name, made with the
  // three arguments; none: 15503 "Unknown RecordMapper engine: "<name>"".
  // The descriptor and the cursors outlive the engine.
  static TzdRecordMapperEnginePtr CreateFor(const TzdBaseRecordMapperDescriptor& aDescriptor,
                                            TzdServerBaseCursor* aSourceCursor, TzdServerBaseCursor* aTargetCursor);

  virtual void BeforeFirstRecord() = 0;
  virtual void BeforeCommit() = 0;
  // Fills aTarget from aSource (whole record buffers); 0 or an engine error
  // code with its message left for the thread.
  virtual uint32_t MapRecord(const void* aSource, void* aTarget) = 0;
};

extern const TzdUnit zdsdRecordMapperEngineBaseUnit;
