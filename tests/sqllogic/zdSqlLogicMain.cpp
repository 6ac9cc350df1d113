// zd_sqllogic: runs test scripts through the server's statement interface.
// Usage: zd_sqllogic <script or folder>...
#include <iostream>
#include <string>
#include <vector>

#include "tests/sqllogic/zdSqlLogicRunner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " <script or folder of .test scripts>...\n";
    return 2;
  }
  zdslt::StartUnits();
  const int result = zdslt::RunPaths(std::vector<std::string>(argv + 1, argv + argc), std::cout);
  zdslt::StopUnits();
  return result;
}
