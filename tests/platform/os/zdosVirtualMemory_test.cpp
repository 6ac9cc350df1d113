#include "platform/os/zdosVirtualMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping that holds aAddress, from /proc/self/smaps.
std::string VmFlagsOf(const void* aAddress) {
  const auto at = reinterpret_cast<uintptr_t>(aAddress);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t from = 0;
    uintptr_t to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return {};
}

bool AskedForHugePages(const void* aAddress) {
  const std::string flags = VmFlagsOf(aAddress);
  return flags.find(" hg") != std::string::npos;
}

}  // namespace

// Large ranges are read block by block all over: they ask the system for
// huge pages, whichever way they were made; small ones keep small pages.
TEST(zdosVirtualMemory, LargeRangesAskForHugePages) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "this system has no transparent huge pages";
  }
  TzdosVirtualMemory& vm = zdosSystemVirtualMemory();
  const size_t large = size_t(8) << 20;
  const size_t small = size_t(64) << 10;

  void* reserved = vm.Reserve(large, size_t(2) << 20);
  ASSERT_NE(reserved, nullptr);
  ASSERT_TRUE(vm.Commit(reserved, large));
  std::memset(reserved, 0x5a, 4096);
  EXPECT_TRUE(AskedForHugePages(reserved)) << VmFlagsOf(reserved);

  void* extension = vm.ReserveAt(static_cast<char*>(reserved) + large, large);
  if (extension != nullptr) {  // something else may already sit there
    EXPECT_TRUE(AskedForHugePages(extension)) << VmFlagsOf(extension);
    EXPECT_TRUE(vm.Release(extension, large));
  }

  void* committed = vm.ReserveCommitted(large, 4096);
  ASSERT_NE(committed, nullptr);
  EXPECT_TRUE(AskedForHugePages(committed)) << VmFlagsOf(committed);

  void* little = vm.Reserve(small, 4096);
  ASSERT_NE(little, nullptr);
  EXPECT_FALSE(AskedForHugePages(little)) << VmFlagsOf(little);

  // The advice changes nothing the range promises: what was written reads
  // back, and a dropped range reads as zeros.
  EXPECT_EQ(static_cast<unsigned char*>(reserved)[4095], 0x5a);
  ASSERT_TRUE(vm.Decommit(reserved, large));
  EXPECT_EQ(static_cast<unsigned char*>(reserved)[0], 0);

  EXPECT_TRUE(vm.Release(reserved, large));
  EXPECT_TRUE(vm.Release(committed, large));
  EXPECT_TRUE(vm.Release(little, small));
}
