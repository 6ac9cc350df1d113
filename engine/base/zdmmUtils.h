// Operating-system facts the allocator keeps: the system's version and
// whether physical (large-page) memory is supported and active. Physical
// memory is never used: both flags stay false.
#pragma once

#include <cstdint>

struct TzdmmSystemFacts {
  uint32_t sfMajorVersion = 0;
  uint32_t sfMinorVersion = 0;
  uint32_t sfBuildNumber = 0;
  uint32_t sfPlatformId = 0;
  bool sfPhysicalMemorySupported = false;
  bool sfPhysicalMemoryActive = false;
};

// Queried once, on first use.
const TzdmmSystemFacts& zdmmSystemFacts();
