/*
 * Fills one process-wide record from the kernel version and returns it by reference.
 */
#include "engine/base/zdmmUtils.h"

#include "platform/os/zdosSystemInfo.h"

namespace {

TzdmmSystemFacts QueryFacts() {
  TzdmmSystemFacts facts;
  const TzdosKernelVersion version = zdosKernelVersion();
  facts.sfMajorVersion = version.Major;
  facts.sfMinorVersion = version.Minor;
  facts.sfBuildNumber = version.Patch;
  facts.sfPlatformId = 2;  // the NT family: reset of pages is available
  return facts;
}

}  // namespace

const TzdmmSystemFacts& zdmmSystemFacts() {
  // C++ initialises this static once, even when several threads make the first call together.
  static const TzdmmSystemFacts facts = QueryFacts();
  return facts;
}
