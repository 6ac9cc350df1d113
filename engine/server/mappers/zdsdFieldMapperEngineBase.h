// The field mapper engine family: an engine fills one target field of a
// record buffer from a source record buffer, as a field mapper descriptor
// says. Engines are found by the descriptor's class name ("Descriptor"
// becomes "Engine") in the family's registry; a record mapper engine
// (zdsrRecordMapperEngine.h) holds one per target field that gets a value.
//
// Besides the registry, the family keeps one special engine class per field
// type (the auto-increment engine for zdtAutoInc): a field engine whose
// target is of that type runs the special engine after its own work, and a
// record mapper gives unmapped target fields of that type an engine too.
// Registering a second, different class for a type is refused; the table is
// written only while the units start and stop.
//
// Calling order for a run: CreateFor, BeforeFirstRecord, MapField for each
// record (the caller initialised the target buffer), BeforeCommit before
// the caller commits, then Free.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/mapping/zdsdFieldMapperDescriptor.h"

class TzdServerBaseCursor;
class TzdBaseFieldMapperEngine;
using TzdFieldMapperEnginePtr = std::unique_ptr<TzdBaseFieldMapperEngine, TzdFreeDeleter>;

ZD_DECLARE_EXCEPTION(EzdBaseFieldMapperEngineException, EzdBaseRegisterableEngineException);

// The virtual constructor of both mapper engine families (field and
// record): the descriptor and the cursors of the two tables.
template <class TEngine, class TDescriptor>
class TzdMapperEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TEngine* Create(const TDescriptor& aDescriptor, TzdServerBaseCursor* aSourceCursor,
                          TzdServerBaseCursor* aTargetCursor) const = 0;
};

template <class T, class TEngine, class TDescriptor>
class TzdMapperEngineClassInfoT
    : public TzdRegisterableEngineClassInfoT<T, TzdMapperEngineClassInfo<TEngine, TDescriptor>> {
 public:
  TEngine* Create(const TDescriptor& aDescriptor, TzdServerBaseCursor* aSourceCursor,
                  TzdServerBaseCursor* aTargetCursor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aDescriptor, aSourceCursor, aTargetCursor);
    }
  }
};

// The engine of aFamily registered for the descriptor's class name
// ("Descriptor" becomes "Engine"), made with the three arguments; none
// raises E 15503 "Unknown <aFamilyWord> engine: "<name>"".
template <class TEngine, class TDescriptor, class E>
std::unique_ptr<TEngine, TzdFreeDeleter> zdCreateMapperEngine(const TzdRegisterableEngineClassInfo& aFamily,
                                                              const char16_t* aFamilyWord,
                                                              const TDescriptor& aDescriptor,
                                                              TzdServerBaseCursor* aSourceCursor,
                                                              TzdServerBaseCursor* aTargetCursor) {
  const auto& engineClass = zdFindEngineClassFor<TzdMapperEngineClassInfo<TEngine, TDescriptor>, E>(
      aFamily, aDescriptor.ClassName(), aFamilyWord);
  return std::unique_ptr<TEngine, TzdFreeDeleter>(engineClass.Create(aDescriptor, aSourceCursor, aTargetCursor));
}

using TzdFieldMapperEngineClassInfo = TzdMapperEngineClassInfo<TzdBaseFieldMapperEngine, TzdFieldMapperDescriptor>;

class TzdBaseFieldMapperEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdMapperEngineClassInfoT<T, TzdBaseFieldMapperEngine, TzdFieldMapperDescriptor>;
  ZD_DECLARE_CLASS(TzdBaseFieldMapperEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseFieldMapperEngineException;
  // The family's registry.
  static TzdStringList** GetList();

  TzdBaseFieldMapperEngine() = default;

  // The engine registered for the descriptor's class name, made with the
  // three arguments; none: 15503 "Unknown FieldMapper engine: "<name>"".
  // The descriptor and the cursors outlive the engine.
  static TzdFieldMapperEnginePtr CreateFor(const TzdFieldMapperDescriptor& aDescriptor,
                                           TzdServerBaseCursor* aSourceCursor, TzdServerBaseCursor* aTargetCursor);
  // Whether a special engine class is registered for the field type.
  static bool HasSpecialMapper(TzdFieldType aFieldType);
  // The special engine class of the field type, or nil.
  static const TzdFieldMapperEngineClassInfo* SpecialMapper(TzdFieldType aFieldType);

  virtual void BeforeFirstRecord() = 0;
  virtual void BeforeCommit() = 0;
  // Fills the engine's target field of aTarget from aSource (whole record
  // buffers); 0 or an engine error code.
  virtual uint32_t MapField(const void* aSource, void* aTarget) = 0;
  // A failing code with what the engine can tell about it added to the
  // thread's message; here the code unchanged.
  virtual uint32_t AddErrorDetails(uint32_t aErrorCode, const void* aSource);
};

// Registers aEngineClass as the special engine of aFieldType; another class
// already registered for the type raises EzdBaseFieldMapperEngineException
// "A special Field Mapper has already been registered for this FieldType".
void zdRegisterSpecialFieldMapperEngine(const TzdFieldMapperEngineClassInfo& aEngineClass, TzdFieldType aFieldType);
// Clears the entry when it holds aEngineClass.
void zdUnregisterSpecialFieldMapperEngine(const TzdFieldMapperEngineClassInfo& aEngineClass, TzdFieldType aFieldType);

extern const TzdUnit zdsdFieldMapperEngineBaseUnit;
