/*
 * Checks the memory figures by loose bounds and against each other, since the real values depend
 * on the machine, and the command line against the arguments that gtest kept.
 */
#include "platform/os/zdosSystemInfo.h"

#include <gtest/gtest.h>

TEST(zdosGetMemoryStatus, ReadsThePhysicalAndVirtualFigures) {
  TzdosMemoryStatus m;
  ASSERT_TRUE(zdosGetMemoryStatus(m));
  EXPECT_GT(m.TotalPhys, uint64_t(16) << 20);
  EXPECT_GT(m.AvailPhys, 0u);
  EXPECT_LE(m.AvailPhys, m.TotalPhys);
  EXPECT_LE(m.MemoryLoad, 100u);
  EXPECT_GE(m.AvailPageFile, m.AvailPhys);
  EXPECT_GT(m.TotalVirtual, 0u);
  EXPECT_LT(m.AvailVirtual, m.TotalVirtual);  // this process maps something
}

TEST(zdosCommandLineArguments, MatchesArgv) {
  std::vector<std::string> argv = ::testing::internal::GetArgvs();
  std::vector<std::string> args = zdosCommandLineArguments();
  ASSERT_FALSE(argv.empty());
  // The program name in argv[0] is not part of the result, hence begin() + 1.
  EXPECT_EQ(args, std::vector<std::string>(argv.begin() + 1, argv.end()));
}
