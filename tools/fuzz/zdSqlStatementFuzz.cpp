// Feeds arbitrary text to the server's statement interface: prepared and
// executed against a small database of two tables in an in-memory folder,
// its result read when it gives one. Whatever the text, the engine answers
// with a result or an error code: no crash, no leak, no hang. Each input
// starts from the same database.
// Run with the dictionary of the SQL tokens:
//   build/fuzz/tools/fuzz/zdSqlStatementFuzz -dict=tools/fuzz/zdSQL.dict <scratch> tools/fuzz/corpus/zdSqlStatementFuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/zdosFileTesting.h"
#include "tests/sqllogic/zdSqlLogicRunner.h"

namespace {

const char* const kSetUp[] = {
    "CREATE TABLE Projet (Id INTEGER PRIMARY KEY, Nom VARCHAR(40) NOT NULL, Taux DOUBLE PRECISION, Note CLOB)",
    "CREATE TABLE Detail (Id INTEGER PRIMARY KEY, Projet INTEGER REFERENCES Projet (Id), Chapitre INTEGER, "
    "Taux DOUBLE PRECISION)",
    "CREATE INDEX ParChapitre ON Detail (Chapitre)",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static const bool started = [] {
    zdslt::StartUnits();
    return true;
  }();
  (void)started;
  TzdosPowerCutFileSystem disk;
  TzdosFileSystemScope scope(disk);
  disk.AddDirectory("/db");
  zdslt::TRunner runner("/db");
  std::string error;
  for (const char* statement : kSetUp) {
    if (!runner.Execute(statement, error)) __builtin_trap();
  }
  runner.Execute(std::string(reinterpret_cast<const char*>(aData), aSize), error);
  return 0;
}
