// Feeds arbitrary text to the server's statement interface: a script of
// statements separated by lines that hold only ";", each prepared and
// executed in turn against a fresh database in an in-memory folder, its
// result read when it gives one. Whatever the text, the engine answers
// with a result or an error code: no crash, no leak, no hang. The seeds are
// the statements of the SQL test scripts (tests/sqllogic/scripts), so each
// input starts from tables, views and routines of its own.
// Run with the dictionary of the SQL tokens, and without the entropic
// schedule (it explores text several times faster here):
//   build/fuzz/tools/fuzz/zdSqlStatementFuzz -dict=tools/fuzz/zdSQL.dict -entropic=0 <scratch> tools/fuzz/corpus/zdSqlStatementFuzz
// ZD_FUZZ_VERBOSE=1 prints each statement's outcome.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/zdosFileTesting.h"
#include "tests/sqllogic/zdSqlLogicRunner.h"

namespace {

// Inputs are kept short by libFuzzer's length limit; a script that large
// is hundreds of statements at most.
constexpr size_t kMaxStatements = 200;
constexpr std::string_view kSeparator = "\n;\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const bool verbose = [] {
    zdslt::StartUnits();
    const char* flag = std::getenv("ZD_FUZZ_VERBOSE");
    return flag != nullptr && *flag != '\0' && *flag != '0';
  }();
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  // The folder the engine spills into is the system's: present here, as on
  // a user's machine.
  TzdosPowerCutFileSystem disk;
  TzdosFileSystemScope scope(disk);
  disk.AddDirectory("/db");
  disk.AddDirectory("/tmp");
  zdslt::TRunner runner("/db");
  std::string error;
  size_t from = 0;
  for (size_t count = 0; from <= text.size() && count < kMaxStatements; ++count) {
    size_t end = text.find(kSeparator, from);
    if (end == std::string_view::npos) end = text.size();
    const std::string sql(text.substr(from, end - from));
    error.clear();
    const bool done = runner.Execute(sql, error);
    if (verbose) std::fprintf(stderr, "%s: %.80s\n", done ? "ok" : error.c_str(), sql.c_str());
    from = end + kSeparator.size();
  }
  return 0;
}
