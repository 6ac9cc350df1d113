/*
 * Filters records through a function the client supplies. The engine's constructor takes the
 * function and its cookie out of a descriptor, MatchesBuffer calls them for a record, and
 * CreateDescriptor packs the same pair into a new descriptor. The startup and shutdown functions,
 * reached through the unit constant, register and unregister both classes.
 */
#include "engine/server/rules/zdsdFilterEngineCallback.h"

TzdCallbackFilterEngine::TzdCallbackFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource)
    : TzdBaseFilterEngine(aFieldsSource) {
  const auto& descriptor = DescriptorAs<TzdCallbackFilterDescriptor>(aDescriptor);
  cbfeCallback = descriptor.GetCallback();
  cbfeCookie = descriptor.GetCookie();
}

TzdBaseFilterDescriptor* TzdCallbackFilterEngine::CreateDescriptor() {
  return zdCreate<TzdCallbackFilterDescriptor>(cbfeCookie, cbfeCallback);
}

bool TzdCallbackFilterEngine::MatchesBuffer(const void* aBuffer) {
  // The order of the tests matters: an inactive engine never calls the client, and an empty
  // callback is caught before the call.
  return !GetActive() || !cbfeCallback || cbfeCallback(cbfeCookie, aBuffer);
}

void TzdCallbackFilterEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseFilterEngine::FillExceptionData(aContainer, aFlag);
  aContainer.AddPointer(u"Cookie", cbfeCookie);
}

namespace {

void zdsdFilterEngineCallbackStartup() {
  TzdCallbackFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  TzdCallbackFilterEngine::ClassInfo().RegisterEngineClass();
}

void zdsdFilterEngineCallbackShutdown() {
  // Undoes the startup in reverse order.
  TzdCallbackFilterEngine::ClassInfo().UnregisterEngineClass();
  TzdCallbackFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
}

constexpr const TzdUnit* kUsesFilterEngineCallback[] = {&zdsdFilterEngineBaseUnit};

}  // namespace

constinit const TzdUnit zdsdFilterEngineCallbackUnit{u"zdsdFilterEngineCallback", &zdsdFilterEngineCallbackStartup,
                                                     &zdsdFilterEngineCallbackShutdown, kUsesFilterEngineCallback};
