// The test program's entry: the program's own application object (so that
// the exception handler of the event loop is the one under test) on the
// offscreen platform unless the environment chose another.
#include <gtest/gtest.h>

#include "app/forms/zdcgApplication.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  TzdcgApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
