// The callback filter: a function the client supplies, called with its
// cookie and the record buffer; true lets the record pass. The descriptor
// carries the function and the cookie; it lives in this process only and
// has no stream form.
#pragma once

#include "engine/server/rules/zdsdFilterEngineBase.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"

ZD_DECLARE_EXCEPTION(EzdCallbackFilterDescriptorException, EzdBaseFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdCallbackFilterEngineException, EzdBaseFilterEngineException);

class TzdCallbackFilterDescriptor : public TzdBaseFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCallbackFilterDescriptor, TzdBaseFilterDescriptor)
  using TExceptionClass = EzdCallbackFilterDescriptorException;

  TzdCallbackFilterDescriptor(void* aCookie, TzdFilterCallback aCallback)
      : cbfdCallback(std::move(aCallback)), cbfdCookie(aCookie) {}

  const TzdFilterCallback& GetCallback() const { return cbfdCallback; }
  void* GetCookie() const { return cbfdCookie; }

 private:
  TzdFilterCallback cbfdCallback;
  void* cbfdCookie = nullptr;
};

class TzdCallbackFilterEngine : public TzdBaseFilterEngine {
 public:
  ZD_DECLARE_CLASS(TzdCallbackFilterEngine, TzdBaseFilterEngine)
  using TExceptionClass = EzdCallbackFilterEngineException;

  // A TzdCallbackFilterDescriptor (else the invalid cast): its callback
  // and cookie are copied.
  TzdCallbackFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource);

  TzdBaseFilterDescriptor* CreateDescriptor() override;
  // True unless the engine is active, has a callback and the callback
  // answers false.
  bool MatchesBuffer(const void* aBuffer) override;
  // "Cookie" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

 private:
  TzdFilterCallback cbfeCallback;
  void* cbfeCookie = nullptr;
};

// Registers both classes.
extern const TzdUnit zdsdFilterEngineCallbackUnit;
