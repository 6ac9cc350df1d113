// SELECT with aggregates, GROUP BY and ORDER BY run through the server's
// statement interface, beside SQLite running the same query text through
// its own prepared statements.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlSelectGroup_bench [--sizes=N] [--app-rows=N] [--calls=N]
//       [--rounds=N] [--only=TEXT] [--dir=PATH] [Google Benchmark options]
//
// Two databases on each side with the same rows: "plain" (no index but the
// primary key of Projet_Detail) and "indexed" (an index on every column a
// query groups, sorts or filters on). Each case runs in both; the case name
// ends in /plain or /indexed.
// - Projet_Detail (--app-rows rows, 5,000 unless given): PD_ID INTEGER
//   PRIMARY KEY, PD_CHAPITRE INTEGER (50 values), PD_TAUX SMALLINT (0 to
//   100, one row in twenty NULL); indexed: ParChapitre on PD_CHAPITRE.
// - T (--sizes rows, 1,000,000 unless given): ID, K (a shuffled permutation
//   of the row numbers), G10 (10 values), G100K (K modulo 100,000), V (0 to
//   999), all INTEGER; indexed: one index on each of K, G10 and G100K.
// The cases (per second: queries for App, rows of T otherwise):
// - App/cycle: the application's average per chapter run as the
//   application runs it, --calls times (2,000 unless given, to keep the
//   default run to a few minutes; --calls=10000 for the full measure):
//   allocate a statement, prepare "SELECT AVG(PD_TAUX) FROM Projet_Detail
//   WHERE PD_CHAPITRE = :PD_CHAPITRE", set the parameter, execute, read the
//   value, free; sqlite: prepare, bind, step, column, finalize each time.
// - App/prepared: the same query prepared once and run --calls times with
//   the parameter set each time; sqlite: bind, step, column, reset.
// - Group10, Group100K: COUNT(*), SUM(V), AVG(V) per group of G10 / G100K.
// - GroupDistinct10, GroupDistinct100K: COUNT(DISTINCT V) per group (left
//   out, with a line saying so, when the engine refuses the query).
// - OrderAll: every row of T ordered by K, read to the end; OrderTop10: the
//   first ten of them (TOP 10; sqlite: LIMIT 10).
// --only=TEXT keeps the cases whose name holds TEXT (to profile one).
// The engine's rows are read through the result cursor (each record in
// turn, each field as a variant); SQLite's through sqlite3_column_*.
// Every run digests the values it reads (in order where the query orders
// them); each side must give the first side's digest, or the program stops
// naming the case and the two sides. The integer AVG of the engine
// truncates; the SQLite side's real average is truncated before it is
// compared.
//
// Fairness: the same cache budget on both sides (128 MB: the engine's
// MaxRAM, SQLite's cache_size on each connection), each side holding its
// files exclusively (the engine's databases opened exclusively, SQLite's
// locking_mode EXCLUSIVE), its statistics gathered (ANALYZE) and its files on the same disk as
// the engine's folders. The queries only read, so no side syncs.
// Wall-clock time; before timing, every case runs
// once on each side, unmeasured, to warm both caches and check the answers;
// then the sides take turns at going first, round by round, and the table
// at the end gives the medians and the ratios (above 1: the engine is
// faster), with resident memory: peak_MB is the whole process's (both
// sides and their caches live in it), growth_MB what the run added.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrUnits.h"

namespace {

constexpr int kCacheMB = 128;
constexpr int kChapters = 50;
constexpr int32_t kEndOfTable = 8706;
const std::vector<std::string> kSides = {"engine", "sqlite"};
const char* const kDatabases[] = {"plain", "indexed"};
const char* const kAppQuery = "SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = :PD_CHAPITRE";

[[noreturn]] void Fail(const std::string& aWhat) {
  std::fprintf(stderr, "%s\n", aWhat.c_str());
  std::abort();
}

void Check(bool aOk, const std::string& aWhat) {
  if (!aOk) Fail(aWhat);
}

// --- the rows --------------------------------------------------------------------

struct TRows {
  int64_t AppRows = 5000;
  int64_t Rows = 1000000;
  int32_t Calls = 2000;
};
// --only=<text>: the cases whose name holds the text, alone (to profile
// one of them).
std::string gOnly;
TRows gSize;
std::string gBase;

// Projet_Detail's row i: chapter and rate (-1: NULL).
struct TAppRow {
  int32_t Chapitre;
  int32_t Taux;
};
std::vector<TAppRow> AppRows() {
  std::mt19937 random(7);
  std::vector<TAppRow> rows(static_cast<size_t>(gSize.AppRows));
  for (TAppRow& row : rows) {
    row.Chapitre = 1 + static_cast<int32_t>(random() % kChapters);
    row.Taux = random() % 20 == 0 ? -1 : static_cast<int32_t>(random() % 101);
  }
  return rows;
}

// T's row i: ID i, then K, G10, G100K, V.
struct TRow {
  int32_t K, G10, G100K, V;
};
std::vector<TRow> Rows() {
  const auto count = static_cast<int32_t>(gSize.Rows);
  std::vector<int32_t> keys(static_cast<size_t>(count));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  std::mt19937 random(2);
  std::vector<TRow> rows(keys.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i] = {keys[i], static_cast<int32_t>(random() % 10), keys[i] % 100000, static_cast<int32_t>(random() % 1000)};
  }
  return rows;
}

// The chapter the call aCall asks for.
int32_t ChapterOf(int32_t aCall) { return 1 + (aCall * 7) % kChapters; }

const char* const kCreateApp =
    "CREATE TABLE Projet_Detail (PD_ID INTEGER PRIMARY KEY, PD_CHAPITRE INTEGER, PD_TAUX SMALLINT)";
const char* const kCreateT = "CREATE TABLE T (ID INTEGER, K INTEGER, G10 INTEGER, G100K INTEGER, V INTEGER)";
const char* const kIndexes[] = {"CREATE INDEX ParChapitre ON Projet_Detail (PD_CHAPITRE)", "CREATE INDEX ParK ON T (K)",
                                "CREATE INDEX ParG10 ON T (G10)", "CREATE INDEX ParG100K ON T (G100K)"};

// --- digests ---------------------------------------------------------------------

constexpr int64_t kNull = INT64_MIN;

// The values of a result, row by row: in order (OrderAll) or as a set of
// rows (a grouping's rows come in an order neither side promises).
class TDigest {
 public:
  explicit TDigest(bool aOrdered) : dOrdered(aOrdered) {}
  void Value(int64_t aValue) { dRow = dRow * 1000003u + static_cast<uint64_t>(aValue); }
  void EndRow() {
    uint64_t mixed = dRow + 0x9E3779B97F4A7C15u;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    dValue = dOrdered ? dValue * 1000003u + mixed : dValue + mixed;
    dRow = 0;
    ++dRows;
  }
  uint64_t Get() const { return dValue ^ static_cast<uint64_t>(dRows); }
  int64_t RowCount() const { return dRows; }

 private:
  bool dOrdered;
  uint64_t dRow = 0;
  uint64_t dValue = 0;
  int64_t dRows = 0;
};

// --- the cases ---------------------------------------------------------------------

enum class TKind { AppCycle, AppPrepared, Query };

struct TCase {
  std::string Name;  // "<query>/<database>"
  int Database;      // 0 plain, 1 indexed
  TKind Kind;
  std::string EngineSql;
  std::string SqliteSql;
  bool Ordered;
  int64_t Items;  // per run
};

// The first digest of each case: every later run must give it.
std::map<std::string, std::pair<std::string, uint64_t>> gDigests;

void Agree(const TCase& aCase, const std::string& aSide, const TDigest& aDigest) {
  auto [known, fresh] = gDigests.emplace(aCase.Name, std::make_pair(aSide, aDigest.Get()));
  if (fresh || known->second.second == aDigest.Get()) return;
  Fail(aCase.Name + ": " + aSide + " and " + known->second.first + " give different answers (" + aSide + ": " +
       std::to_string(aDigest.RowCount()) + " rows)");
}

}  // namespace

namespace {

// --- the engine side ---------------------------------------------------------------

using TStatementPtr = std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter>;

int64_t EngineValue(const TzdVariant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return kNull;
  if (aValue.IsInteger()) return aValue.AsInt64();
  return static_cast<int64_t>(std::trunc(aValue.AsDouble()));
}

// One server engine with the SQL engine, one session, and the two
// databases, each on a folder of its own.
class TEngineSide {
 public:
  explicit TEngineSide(const std::string& aFolder) {
    esEngine = zdCreate<TzdServerEngine>(nullptr);
    esSql = zdCreate<TzdSqlEngine>(nullptr);
    esEngine->SetMaxRAM(kCacheMB);
    esEngine->SetSqlEngine(esSql);
    esEngine->SetActive(true);
    Check(esEngine->SessionOpen(esSession, u"", u"", u"", 0) == 0, "engine: session");
    for (int d = 0; d < 2; ++d) {
      const std::string folder = aFolder + "/" + kDatabases[d];
      std::filesystem::create_directories(folder);
      const uint32_t code =
          esSession->DatabaseOpen(esDatabases[d], u"Path", zdUtf8ToUtf16(folder), nullptr, omReadWrite, smExclusive, 0);
      Check(code == 0, "engine: database " + folder + " (" + std::to_string(code) + ")");
    }
  }
  ~TEngineSide() {
    for (TzdAbstractDatabase* database : esDatabases) zdFree(database);
    zdFree(esSession);
    esEngine->SetActive(false);
    esEngine->SetSqlEngine(nullptr);
    zdFree(esSql);
    zdFree(esEngine);
  }

  TStatementPtr Alloc(int aDatabase) {
    TzdAbstractStatement* statement = nullptr;
    const uint32_t code = esDatabases[aDatabase]->StatementAlloc(statement, 0);
    Check(code == 0, "engine: statement allocation (" + std::to_string(code) + ")");
    return TStatementPtr(statement);
  }

  // 0, or the code with the message in aError.
  static uint32_t TryPrepare(TzdAbstractStatement& aStatement, const std::string& aSql, std::string& aError) {
    TzdMemoryStream prepare;
    const uint32_t code = aStatement.Prepare(stQuery, zdUtf8ToUtf16(aSql), &prepare);
    if (code != 0 && prepare.GetSize() > 0) aError = zdUtf16ToUtf8(zdSqlReadErrorStream(prepare));
    return code;
  }
  static void Prepare(TzdAbstractStatement& aStatement, const std::string& aSql) {
    std::string error;
    const uint32_t code = TryPrepare(aStatement, aSql, error);
    Check(code == 0, "engine: prepare " + aSql + " (" + std::to_string(code) + "): " + error);
  }

  // The chapter as the data-access layer passes a parameter: by name, in
  // the native layout of its type.
  static void SetChapter(TzdAbstractStatement& aStatement, int32_t aChapter) {
    std::vector<uint8_t> bytes(sizeof aChapter);
    std::memcpy(bytes.data(), &aChapter, sizeof aChapter);
    TzdSqlParamList params = {{u"PD_CHAPITRE", zdptInput, zdtInt32, std::move(bytes)}};
    const uint32_t code = aStatement.SetParams(&params, nullptr);
    Check(code == 0, "engine: set parameters (" + std::to_string(code) + ")");
  }

  // Runs the prepared statement; its result cursor (nil when it gives
  // none), or the code with the message in aError.
  static uint32_t TryExec(TzdAbstractStatement& aStatement, TzdAbstractCursor*& aCursor, std::string& aError) {
    aCursor = nullptr;
    TzdMemoryStream reply;
    const uint32_t code = aStatement.Exec(aCursor, omReadOnly, &reply);
    if (code != 0) {
      if (aCursor != nullptr) aCursor->Free();
      aCursor = nullptr;
      if (reply.GetSize() > 0) aError = zdUtf16ToUtf8(zdSqlReadErrorStream(reply));
    }
    return code;
  }
  static TzdAbstractCursor* Exec(TzdAbstractStatement& aStatement) {
    TzdAbstractCursor* cursor = nullptr;
    std::string error;
    const uint32_t code = TryExec(aStatement, cursor, error);
    Check(code == 0, "engine: execute (" + std::to_string(code) + "): " + error);
    return cursor;
  }

  // Every row of the result into aDigest, the cursor freed.
  static void Read(TzdAbstractCursor* aCursor, TDigest& aDigest) {
    Check(aCursor != nullptr, "engine: the query gave no result");
    const int32_t fields = aCursor->GetFieldCount();
    void* record = aCursor->RecordBufferAlloc();
    uint32_t code = aCursor->SetToBegin();
    Check(code == 0, "engine: to the first row (" + std::to_string(code) + ")");
    TzdVariant value;
    while ((code = aCursor->RecordGetNext(zdltNoLock, record)) == 0) {
      for (int32_t i = 0; i < fields; ++i) {
        aCursor->GetFieldAsVariant(record, i, value);
        aDigest.Value(EngineValue(value));
      }
      aDigest.EndRow();
    }
    aCursor->RecordBufferFree(record);
    aCursor->Free();
    Check(code == kEndOfTable, "engine: next row (" + std::to_string(code) + ")");
  }

  // A statement that gives no rows (DDL), run once.
  void Run(int aDatabase, const std::string& aSql) {
    TStatementPtr statement = Alloc(aDatabase);
    Prepare(*statement, aSql);
    TzdAbstractCursor* cursor = Exec(*statement);
    if (cursor != nullptr) cursor->Free();
  }

  // aRows rows of aWidth integers (kNull: NULL) into aTable, in one
  // transaction, through a table cursor.
  void Fill(int aDatabase, const char16_t* aTable, int64_t aRows, int aWidth,
            const std::function<int64_t(int64_t, int)>& aValue) {
    TzdAbstractDatabase& database = *esDatabases[aDatabase];
    TzdAbstractCursor* cursor = nullptr;
    uint32_t code = database.CursorOpen(cursor, aTable, u"", omReadWrite, smExclusive, 0, false);
    Check(code == 0, "engine: cursor (" + std::to_string(code) + ")");
    void* record = cursor->RecordBufferAlloc();
    Check(database.TransactionStart(false, false) == 0, "engine: transaction");
    for (int64_t row = 0; row < aRows; ++row) {
      cursor->RecordBufferClear(record);
      for (int field = 0; field < aWidth; ++field) {
        const int64_t value = aValue(row, field);
        cursor->SetFieldFromVariant(record, field,
                                    value == kNull ? TzdVariant::Null() : TzdVariant::Int64(value));
      }
      code = cursor->RecordInsert(zdltNoLock, record);
      Check(code == 0, "engine: insert (" + std::to_string(code) + ")");
    }
    Check(database.TransactionCommit() == 0, "engine: commit");
    cursor->RecordBufferFree(record);
    cursor->Free();
  }

 private:
  TzdServerEngine* esEngine = nullptr;
  TzdSqlEngine* esSql = nullptr;
  TzdAbstractSession* esSession = nullptr;
  TzdAbstractDatabase* esDatabases[2] = {nullptr, nullptr};
};

// --- the SQLite side ---------------------------------------------------------------

int64_t SqliteValue(sqlite3_stmt* aStatement, int aColumn) {
  switch (sqlite3_column_type(aStatement, aColumn)) {
    case SQLITE_NULL:
      return kNull;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(aStatement, aColumn);
    default:
      return static_cast<int64_t>(std::trunc(sqlite3_column_double(aStatement, aColumn)));
  }
}

class TSqliteSide {
 public:
  explicit TSqliteSide(const std::string& aFolder) {
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    std::filesystem::create_directories(aFolder);
    for (int d = 0; d < 2; ++d) ssDbs[d] = zdbench::OpenSqlite(aFolder + "/" + kDatabases[d] + ".db", config);
  }
  ~TSqliteSide() {
    for (sqlite3* db : ssDbs) sqlite3_close(db);
  }

  sqlite3* Db(int aDatabase) const { return ssDbs[aDatabase]; }

  sqlite3_stmt* Prepare(int aDatabase, const std::string& aSql) const {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(ssDbs[aDatabase], aSql.c_str(), -1, &statement, nullptr);
    Check(rc == SQLITE_OK, "sqlite: prepare " + aSql + ": " + sqlite3_errmsg(ssDbs[aDatabase]));
    return statement;
  }

  // Every row of the statement into aDigest (the statement left to reset).
  static void Read(sqlite3_stmt* aStatement, TDigest& aDigest) {
    const int columns = sqlite3_column_count(aStatement);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(aStatement)) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) aDigest.Value(SqliteValue(aStatement, i));
      aDigest.EndRow();
    }
    Check(rc == SQLITE_DONE, "sqlite: step (" + std::to_string(rc) + ")");
  }

  void Fill(int aDatabase, const char* aInsert, int64_t aRows, int aWidth,
            const std::function<int64_t(int64_t, int)>& aValue) {
    zdbench::SqliteExec(ssDbs[aDatabase], "BEGIN");
    sqlite3_stmt* insert = Prepare(aDatabase, aInsert);
    for (int64_t row = 0; row < aRows; ++row) {
      for (int field = 0; field < aWidth; ++field) {
        const int64_t value = aValue(row, field);
        if (value == kNull) {
          sqlite3_bind_null(insert, field + 1);
        } else {
          sqlite3_bind_int64(insert, field + 1, value);
        }
      }
      Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite: insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zdbench::SqliteExec(ssDbs[aDatabase], "COMMIT");
  }

 private:
  sqlite3* ssDbs[2] = {nullptr, nullptr};
};

TEngineSide* gEngine = nullptr;
TSqliteSide* gSqlite = nullptr;

}  // namespace

namespace {

// --- loading -----------------------------------------------------------------------

// Both tables in both databases of both sides; the indexes in "indexed"
// built after the rows, as a user adding them to a filled table would.
void Load() {
  const std::vector<TAppRow> app = AppRows();
  const auto appValue = [&app](int64_t aRow, int aField) -> int64_t {
    const TAppRow& row = app[static_cast<size_t>(aRow)];
    if (aField == 0) return aRow + 1;
    if (aField == 1) return row.Chapitre;
    return row.Taux < 0 ? kNull : row.Taux;
  };
  const std::vector<TRow> rows = Rows();
  const auto tValue = [&rows](int64_t aRow, int aField) -> int64_t {
    const TRow& row = rows[static_cast<size_t>(aRow)];
    const int32_t values[] = {static_cast<int32_t>(aRow), row.K, row.G10, row.G100K, row.V};
    return values[aField];
  };
  for (int d = 0; d < 2; ++d) {
    gEngine->Run(d, kCreateApp);
    gEngine->Run(d, kCreateT);
    gEngine->Fill(d, u"Projet_Detail", gSize.AppRows, 3, appValue);
    gEngine->Fill(d, u"T", gSize.Rows, 5, tValue);
    zdbench::SqliteExec(gSqlite->Db(d), kCreateApp);
    zdbench::SqliteExec(gSqlite->Db(d), kCreateT);
    gSqlite->Fill(d, "INSERT INTO Projet_Detail VALUES (?, ?, ?)", gSize.AppRows, 3, appValue);
    gSqlite->Fill(d, "INSERT INTO T VALUES (?, ?, ?, ?, ?)", gSize.Rows, 5, tValue);
  }
  for (const char* index : kIndexes) {
    gEngine->Run(1, index);
    zdbench::SqliteExec(gSqlite->Db(1), index);
  }
  // The statistics a user tuning SQLite gathers; its planner picks between
  // an index and a scan with them.
  for (int d = 0; d < 2; ++d) zdbench::SqliteExec(gSqlite->Db(d), "ANALYZE");
}

// --- the cases -----------------------------------------------------------------------

// Whether the engine runs aSql; when not, why.
bool EngineAccepts(const std::string& aSql, std::string& aWhy) {
  TStatementPtr statement = gEngine->Alloc(0);
  std::string error;
  uint32_t code = TEngineSide::TryPrepare(*statement, aSql, error);
  TzdAbstractCursor* cursor = nullptr;
  if (code == 0) code = TEngineSide::TryExec(*statement, cursor, error);
  if (cursor != nullptr) cursor->Free();
  if (code != 0) aWhy = std::to_string(code) + ": " + error;
  return code == 0;
}

// The cases of both databases; the COUNT(DISTINCT) ones only when the
// engine runs them.
std::vector<TCase> Cases() {
  struct TQuery {
    std::string Name;
    std::string Engine;
    std::string Sqlite;
    bool Ordered;
  };
  std::vector<TQuery> queries;
  std::string why;
  const bool distinct = EngineAccepts("SELECT G10, COUNT(DISTINCT V) FROM T GROUP BY G10", why);
  if (!distinct) std::printf("COUNT(DISTINCT) left out: the engine refuses it (%s)\n", why.c_str());
  for (const std::string groups : {"10", "100K"}) {
    const std::string g = "G" + groups;
    const std::string sql = "SELECT " + g + ", COUNT(*), SUM(V), AVG(V) FROM T GROUP BY " + g;
    queries.push_back({"Group" + groups, sql, sql, false});
    const std::string count = "SELECT " + g + ", COUNT(DISTINCT V) FROM T GROUP BY " + g;
    if (distinct) queries.push_back({"GroupDistinct" + groups, count, count, false});
  }
  const std::string order = "SELECT ID, K, V FROM T ORDER BY K";
  queries.push_back({"OrderAll", order, order, true});
  queries.push_back({"OrderTop10", "SELECT TOP 10 ID, K, V FROM T ORDER BY K", order + " LIMIT 10", true});

  std::vector<TCase> cases;
  for (int d = 0; d < 2; ++d) {
    const std::string database = std::string("/") + kDatabases[d];
    cases.push_back({"App/cycle" + database, d, TKind::AppCycle, kAppQuery, kAppQuery, true, gSize.Calls});
    cases.push_back({"App/prepared" + database, d, TKind::AppPrepared, kAppQuery, kAppQuery, true, gSize.Calls});
    for (const TQuery& query : queries) {
      cases.push_back({query.Name + database, d, TKind::Query, query.Engine, query.Sqlite, query.Ordered, gSize.Rows});
    }
  }
  std::erase_if(cases, [](const TCase& c) { return c.Name.find(gOnly) == std::string::npos; });
  return cases;
}

// --- the runs ------------------------------------------------------------------------

void RunEngine(const TCase& aCase, TDigest& aDigest) {
  if (aCase.Kind == TKind::AppCycle) {
    for (int32_t call = 0; call < gSize.Calls; ++call) {
      TStatementPtr statement = gEngine->Alloc(aCase.Database);
      TEngineSide::Prepare(*statement, aCase.EngineSql);
      TEngineSide::SetChapter(*statement, ChapterOf(call));
      TEngineSide::Read(TEngineSide::Exec(*statement), aDigest);
    }
    return;
  }
  TStatementPtr statement = gEngine->Alloc(aCase.Database);
  TEngineSide::Prepare(*statement, aCase.EngineSql);
  if (aCase.Kind == TKind::Query) return TEngineSide::Read(TEngineSide::Exec(*statement), aDigest);
  for (int32_t call = 0; call < gSize.Calls; ++call) {
    TEngineSide::SetChapter(*statement, ChapterOf(call));
    TEngineSide::Read(TEngineSide::Exec(*statement), aDigest);
  }
}

void RunSqlite(const TCase& aCase, TDigest& aDigest) {
  if (aCase.Kind == TKind::AppCycle) {
    for (int32_t call = 0; call < gSize.Calls; ++call) {
      sqlite3_stmt* statement = gSqlite->Prepare(aCase.Database, aCase.SqliteSql);
      sqlite3_bind_int(statement, 1, ChapterOf(call));
      TSqliteSide::Read(statement, aDigest);
      sqlite3_finalize(statement);
    }
    return;
  }
  sqlite3_stmt* statement = gSqlite->Prepare(aCase.Database, aCase.SqliteSql);
  if (aCase.Kind == TKind::Query) {
    TSqliteSide::Read(statement, aDigest);
  } else {
    for (int32_t call = 0; call < gSize.Calls; ++call) {
      sqlite3_bind_int(statement, 1, ChapterOf(call));
      TSqliteSide::Read(statement, aDigest);
      sqlite3_reset(statement);
    }
  }
  sqlite3_finalize(statement);
}

void RunSide(const TCase& aCase, const std::string& aSide, TDigest& aDigest) {
  if (aSide == "engine") {
    RunEngine(aCase, aDigest);
  } else {
    RunSqlite(aCase, aDigest);
  }
}

void Measure(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  zdbench::TzdResidentProbe probe;
  for (auto _ : aState) {
    TDigest digest(aCase.Ordered);
    RunSide(aCase, aSide, digest);
    aState.PauseTiming();
    Agree(aCase, aSide, digest);
    aState.ResumeTiming();
  }
  probe.Report(aState);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Items);
}

// Every case once on each side, unmeasured: the caches warm, the answers
// compared before anything is timed.
void WarmAndCompare(const std::vector<TCase>& aCases) {
  for (const TCase& c : aCases) {
    for (const std::string& side : kSides) {
      TDigest digest(c.Ordered);
      RunSide(c, side, digest);
      Agree(c, side, digest);
    }
  }
  std::printf("%zu cases give the same answers on both sides\n", aCases.size());
}

void Register(const std::vector<TCase>& aCases, int aRounds) {
  for (int r = 0; r < aRounds; ++r) {
    for (const TCase& c : aCases) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        benchmark::RegisterBenchmark(name.c_str(), [c, aSide](benchmark::State& s) { Measure(s, c, aSide); })
            ->UseRealTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      });
    }
  }
}

// Takes "<aFlag><text>" out of the arguments into aText.
std::vector<char*> TakeText(const std::vector<char*>& aArgs, const char* aFlag, std::string& aText) {
  std::vector<char*> rest;
  const size_t length = std::strlen(aFlag);
  for (char* arg : aArgs) {
    if (std::strncmp(arg, aFlag, length) == 0) {
      aText = arg + length;
    } else {
      rest.push_back(arg);
    }
  }
  return rest;
}

// Takes "<aFlag><n>" (n at least 1) out of the arguments into aValue.
std::vector<char*> TakeNumber(const std::vector<char*>& aArgs, const char* aFlag, int64_t& aValue) {
  std::string text;
  std::vector<char*> rest = TakeText(aArgs, aFlag, text);
  if (!text.empty()) aValue = std::max<int64_t>(1, std::atoll(text.c_str()));
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, gBase);
  int64_t calls = gSize.Calls;
  args = TakeNumber(args, "--calls=", calls);
  args = TakeNumber(args, "--app-rows=", gSize.AppRows);
  args = TakeText(args, "--only=", gOnly);
  gSize.Calls = static_cast<int32_t>(calls);
  zdbench::TzdBenchOptions options =
      zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {gSize.Rows});
  if (!options.Sizes.empty()) gSize.Rows = options.Sizes.front();
  gBase = zdbench::WorkDirectory(gBase, "zdsqlselectgroup-bench");
  zdStartupEngineUnits();
  int result = 0;
  {
    TEngineSide engine(gBase + "/engine");
    TSqliteSide sqlite(gBase + "/sqlite");
    gEngine = &engine;
    gSqlite = &sqlite;
    std::printf("T: %lld rows; Projet_Detail: %lld rows; %d calls per App run; cache %d MB per side\n",
                static_cast<long long>(gSize.Rows), static_cast<long long>(gSize.AppRows), gSize.Calls, kCacheMB);
    Load();
    const std::vector<TCase> cases = Cases();
    WarmAndCompare(cases);
    Register(cases, options.Rounds);
    int count = options.RestCount();
    benchmark::Initialize(&count, options.Rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) {
      result = 1;
    } else {
      zdbench::TzdRatioReporter reporter(kSides, "case (median; per s: App queries, else rows of T)", 40,
                                         {"peak_MB", "growth_MB"});
      benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    gEngine = nullptr;
    gSqlite = nullptr;
  }
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return result;
}
