// Feeds arbitrary text to the server's statement interface: a script of
// statements separated by lines that hold only ";", each allocated,
// prepared and executed in turn, as a client does, its result cursor read
// (every field of every row, BLOBs included). Whatever the text, the engine
// answers with a result or an error code: no crash, no leak, no hang. The
// seeds are the statements of the SQL test scripts (tests/sqllogic/scripts),
// so each input starts from tables, views and routines of its own.
//
// One engine serves every input of the process: making and starting an
// engine costs far more than most scripts. Each input gets a fresh session
// on an empty database folder; after it the session and the database are
// closed (which rolls back what the input left open), the engine lets go
// of the folder and its tables, and the folder is emptied.
//
// Run with the dictionary of the SQL tokens, and without the entropic
// schedule (it explores text several times faster here):
//   build/fuzz/tools/fuzz/zdSqlStatementFuzz -dict=tools/fuzz/zdSQL.dict -entropic=0 <scratch> tools/fuzz/corpus/zdSqlStatementFuzz
// ZD_FUZZ_VERBOSE=1 prints each statement's outcome.
// ZD_FUZZ_CHECK_SEEDS=1 (the smoke run) runs each input twice and stops when
// a non-empty input executed no statement, or when the second run's
// outcomes differ from the first's (state an input left behind).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFileTesting.h"

namespace {

// Inputs are kept short by libFuzzer's length limit; a script that large
// is hundreds of statements at most.
constexpr size_t kMaxStatements = 200;
constexpr std::string_view kSeparator = "\n;\n";
constexpr char kFolder[] = "/db";

bool Flag(const char* aName) {
  const char* flag = std::getenv(aName);
  return flag != nullptr && *flag != '\0' && *flag != '0';
}

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// Reads every field of every row of a result, as a client shows it; the
// wrapper owns and frees the cursor.
void ReadRows(TzdAbstractCursor* aCursor) {
  std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(aCursor, u"", true));
  const int32_t columns = table->GetFieldCount();
  std::vector<uint8_t> bytes;
  for (int rows = 0; !table->Eof() && rows < 10000; table->Next(), ++rows) {
    for (int32_t i = 0; i < columns; ++i) {
      const auto type = static_cast<TzdFieldType>(table->GetFieldType(i) - 100);
      const TzdVariant raw = table->GetFieldByIndex(i);
      if (raw.IsNull()) continue;
      if (type == zdtBlobMemo || type == zdtBlobWideMemo) {
        table->GetBlob(table->GetFieldName(i));
      } else if (type == zdtBlob || type == zdtBlobGraphic) {
        // The field holds the number of its BLOB (8 bytes, low first).
        const std::vector<uint8_t> reference = raw.GetBytes();
        if (reference.size() != 8) continue;
        const auto blob = static_cast<TzdBlobNumber>(zdLoadLE64(reference.data()));
        uint32_t length = 0;
        if (blob == 0 || table->GetCursor()->BlobGetLength(i, blob, length, false) != 0) continue;
        bytes.resize(std::min<uint32_t>(length, 1u << 20));
        if (bytes.empty()) continue;
        TzdStaticMemoryStream stream(static_cast<void*>(bytes.data()), bytes.size());
        table->GetCursor()->BlobRead(i, blob, 0, static_cast<uint32_t>(bytes.size()), stream, false);
      }
    }
  }
}

// The engine every input runs on, in an in-memory file system that has
// the system's temporary folder, as a user's machine has.
class TLiveEngine {
 public:
  TLiveEngine() {
    Disk.AddDirectory(kFolder);
    Disk.AddDirectory("/tmp");
    zdStartupEngineUnits();
    FEngine = zdCreate<TzdServerEngine>(nullptr);
    FSql = zdCreate<TzdSqlEngine>(nullptr);
    FEngine->SetMaxRAM(64);
    FEngine->SetSqlEngine(FSql);
    FEngine->SetActive(true);
  }

  // A session and a database on the empty folder; false when either
  // cannot be opened (the input is then not run).
  bool Open() {
    if (FEngine->SessionOpen(FSession, u"", u"", u"", 0) != 0) return false;
    return FSession->DatabaseOpen(FDatabase, u"Path", zdUtf8ToUtf16(kFolder), nullptr, omReadWrite, smShared, 0) == 0;
  }

  // Closes what Open opened (a transaction left open is rolled back), lets
  // the engine close the folder and its tables, and empties the folder.
  void Close() {
    if (FDatabase != nullptr) zdFree(FDatabase);
    FDatabase = nullptr;
    if (FSession != nullptr) {
      FSession->CloseInactiveTables();
      FSession->CloseInactiveFolders();
      zdFree(FSession);
    }
    FSession = nullptr;
    std::vector<std::string> names;
    Check(Disk.ListDirectory(kFolder, names) == 0);
    for (const std::string& name : names) Disk.Unlink(std::string(kFolder) + "/" + name);
    Disk.SyncDirectory(kFolder);
  }

  // Runs one statement and reads its result; false when it failed.
  bool Execute(const std::string& aSql, uint32_t& aCode) {
    TzdAbstractStatement* statement = nullptr;
    aCode = FDatabase->StatementAlloc(statement, 0);
    if (aCode != 0) return false;
    std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> owned(statement);
    TzdMemoryStream messages;
    aCode = statement->Prepare(stQuery, zdUtf8ToUtf16(aSql), &messages);
    if (aCode != 0) return false;
    TzdAbstractCursor* cursor = nullptr;
    aCode = statement->Exec(cursor, omReadOnly, &messages);
    if (aCode != 0) {
      if (cursor != nullptr) cursor->Free();
      return false;
    }
    if (cursor != nullptr) ReadRows(cursor);
    return true;
  }

  TzdosPowerCutFileSystem Disk;

 private:
  TzdosFileSystemScope FScope{Disk};
  TzdServerEngine* FEngine = nullptr;
  TzdSqlEngine* FSql = nullptr;
  TzdAbstractSession* FSession = nullptr;
  TzdAbstractDatabase* FDatabase = nullptr;
};

// Runs the script of aText on a fresh database; the code of each statement
// (0 when it ran) in aOutcomes.
void RunScript(TLiveEngine& aEngine, std::string_view aText, bool aVerbose, std::vector<uint32_t>& aOutcomes) {
  aOutcomes.clear();
  if (aEngine.Open()) {
    size_t from = 0;
    for (size_t count = 0; from <= aText.size() && count < kMaxStatements; ++count) {
      size_t end = aText.find(kSeparator, from);
      if (end == std::string_view::npos) end = aText.size();
      const std::string sql(aText.substr(from, end - from));
      uint32_t code = 0;
      aEngine.Execute(sql, code);
      aOutcomes.push_back(code);
      if (aVerbose) std::fprintf(stderr, "%u: %.80s\n", code, sql.c_str());
      from = end + kSeparator.size();
    }
  }
  aEngine.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // Made once, and never freed: the process ends with it.
  static TLiveEngine* engine = new TLiveEngine();
  static const bool verbose = Flag("ZD_FUZZ_VERBOSE");
  static const bool checkSeeds = Flag("ZD_FUZZ_CHECK_SEEDS");
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  std::vector<uint32_t> outcomes;
  RunScript(*engine, text, verbose, outcomes);
  if (checkSeeds && !text.empty()) {
    bool executed = false;
    for (uint32_t code : outcomes) executed = executed || code == 0;
    if (!executed) std::fprintf(stderr, "no statement of the input executed\n");
    Check(executed);
    std::vector<uint32_t> again;
    RunScript(*engine, text, false, again);
    if (again != outcomes) std::fprintf(stderr, "a second run of the input ended otherwise\n");
    Check(again == outcomes);
  }
  return 0;
}
