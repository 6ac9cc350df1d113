#include "engine/base/zdmmUtils.h"

#include <sys/utsname.h>

#include <cstdio>

namespace {

TzdmmSystemFacts QueryFacts() {
  TzdmmSystemFacts facts;
  utsname name{};
  if (uname(&name) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
    facts.sfMajorVersion = major;
    facts.sfMinorVersion = minor;
    facts.sfBuildNumber = build;
  }
  facts.sfPlatformId = 2;  // the NT family: reset of pages is available
  return facts;
}

}  // namespace

const TzdmmSystemFacts& zdmmSystemFacts() {
  static const TzdmmSystemFacts facts = QueryFacts();
  return facts;
}
