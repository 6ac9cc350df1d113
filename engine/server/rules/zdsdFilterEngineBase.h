// Filter engines: the objects that answer, for one record buffer, whether the
// record passes a filter. A filter engine is made from a filter descriptor
// (the transportable definition, engine/dictionary/zdsdFilterDescriptorBase.h)
// through the filter engine registry: the class registered under the
// descriptor's class name with "Descriptor" replaced by "Engine". The
// concrete engines are the callback filter (zdsdFilterEngineCallback), the
// simple-expression filter (zdsdFilterEngineSimpleExpression) and the hub
// that combines several filters of one cursor (zdsdFilterEngineHub); the SQL
// engine adds its own class to the same registry.
//
// What every engine keeps true:
// - An engine is made inactive; an inactive engine passes every record
//   (the storage layer asks GetActive before MatchesBuffer, and each engine
//   answers true while inactive).
// - An engine copies what it needs out of its descriptor: the descriptor is
//   not kept and may go right after the engine is made.
// - MatchesBuffer keeps no state between calls and changes nothing: the
//   storage layer may call it on one engine from several threads at once
//   (a key filter of an index shared by the cursors of a table).
// - A filter is named to clients by its filter ID, a number of its own given
//   when the engine is made (never 0, never its address); 0 stands for "all
//   filters". IDs are only compared with the engines an owner holds, so a
//   stale ID finds nothing (10050 "Filter handle is invalid").
// - The engines keep no clock: the owner imposes the filter time-out.
//
// The unit's start-up installs the engines as the storage layer's filter
// factory (zdSetFilterEngineFactory), so that key filters of indexes and
// record filters of record walks run through them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseFilterEngineException, EzdBaseRegisterableEngineException);

class TzdBaseFilterEngine;

// The filter ID that stands for every filter of an owner.
inline constexpr uint32_t kzdAllFilters = 0;

// The class-level operations of the filter engine family: the virtual
// constructor.
class TzdFilterEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TzdBaseFilterEngine* Create(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource) const = 0;
};

template <class T>
class TzdFilterEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdFilterEngineClassInfo> {
 public:
  TzdBaseFilterEngine* Create(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aDescriptor, aFieldsSource);
    }
  }
};

class TzdBaseFilterEngine : public TzdBaseRegisterableEngine, public IzdFilterEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdFilterEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseFilterEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseFilterEngineException;

  // The filter engine registry.
  static TzdStringList** GetList();

  // Keeps the fields source (nil allowed: fields then cannot be read) and
  // takes a new filter ID; inactive.
  explicit TzdBaseFilterEngine(IzdFieldsSource* aFieldsSource);

  // The engine of the class registered under the descriptor's class name
  // with "Descriptor" replaced by "Engine" (every occurrence, letter case
  // ignored), made over aFieldsSource. Unknown: 15503 "Unknown Filter
  // engine: "<name>""; a nil descriptor 9986.
  static TzdBaseFilterEngine* CreateFor(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource);

  uint32_t GetFilterID() const { return bfFilterID; }
  IzdFieldsSource* GetFieldsSource() const { return bfFieldsSource.Get(); }

  // --- what every engine answers ------------------------------------------------
  bool GetActive() const override { return bfActive; }
  // A new engine over aFieldsSource that filters as this one does, with the
  // same active flag: made from this engine's descriptor.
  virtual TzdBaseFilterEngine* Duplicate(IzdFieldsSource* aFieldsSource);
  // A new descriptor that makes this engine again; the caller frees it.
  virtual TzdBaseFilterDescriptor* CreateDescriptor() = 0;
  // True when the record passes (an inactive engine passes everything).
  bool MatchesBuffer(const void* aBuffer) override = 0;
  // aFilterVar is the owner's reference to its top filter. This engine's
  // ID: aFilterVar (which must be this engine) becomes nil, the engine
  // frees itself and 0 is answered; any other ID: 10050.
  virtual uint32_t RemoveFilter(uint32_t aFilterID, TzdBaseFilterEngine*& aFilterVar);
  // kzdAllFilters or this engine's ID switch it on (off) and answer 0; any
  // other ID answers 10050.
  uint32_t ActivateFilter(uint32_t aFilterID) override { return SwitchFilter(aFilterID, true); }
  uint32_t DeactivateFilter(uint32_t aFilterID) { return SwitchFilter(aFilterID, false); }
  // Lets go of what ties the engine to its owner; nothing here.
  virtual void Disconnect();
  // Whether the server evaluates the filter: it is active. IsEvalRemote is
  // the negation.
  virtual bool IsEvalLocal() const;
  virtual bool IsEvalRemote() const;
  // The storage layer's way to free a filter.
  void FreeFilter() override { Free(); }

  // "Active" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

 protected:
  virtual void SetActive(bool aValue) { bfActive = aValue; }
  // ActivateFilter and DeactivateFilter.
  virtual uint32_t SwitchFilter(uint32_t aFilterID, bool aActive);
  // Whether aFilterID names this engine or every filter.
  bool Names(uint32_t aFilterID) const { return aFilterID == kzdAllFilters || aFilterID == bfFilterID; }
  // The descriptor as T, else the runtime's invalid cast.
  template <class T>
  static T& DescriptorAs(TzdBaseFilterDescriptor* aDescriptor) {
    auto* descriptor = dynamic_cast<T*>(aDescriptor);
    if (descriptor == nullptr) zdRaiseInvalidCast();
    return *descriptor;
  }

 private:
  TzdInterfaceRef<IzdFieldsSource> bfFieldsSource;
  uint32_t bfFilterID = 0;
  bool bfActive = false;
};

// The factory the unit installs in the storage layer (zdSetFilterEngineFactory).
IzdFilterEngine* zdCreateFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource);

// Start-up installs zdCreateFilterEngine as the storage layer's factory;
// shut-down takes it out again (when it is still the one installed) and
// frees the registry.
extern const TzdUnit zdsdFilterEngineBaseUnit;
