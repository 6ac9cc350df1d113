// The engine against SQLite, one case per kind of work a user's SQL does,
// every engine case through the statement interface as a client runs it,
// the two sides configured alike; one table at the end.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release --target zdsqlVersus_bench
//   build/release/bench/zdsqlVersus_bench [--scale=F] [--rounds=N] [--cache-mb=N] [--dir=PATH]
//   scripts/bench-versus [--quick] ...   (the same on cores 0-1, the table alone at the end)
//
// Sizes: full by default; --scale=F (or the environment's ZD_VERSUS_SCALE)
// multiplies every table's rows by F (0.01 for a quick run):
// - T, N rows (1,000,000): K (0 .. N-1, shuffled, unique index), G100 = K
//   mod 100, G100K = K mod 100,000 (mod N/10 when smaller), V = K*7919 mod
//   1000, C = K*7919 mod N (a permutation of the keys, not indexed), S =
//   three lower-case letters, "-", K (index); the view VT shows K, V, S;
// - M, N rows, and M0 (its copy, for putting deleted rows back): K (unique
//   index), V, S; W, empty, the same columns: the writes;
// - LI and RI, L0 and R0, J rows each (100,000): L has K = 0 .. J-1, V = K*13
//   mod 1000; R has K = 0, 2, 4 ..., W = K/2 mod 977, so that half of L's
//   rows find a partner; LI and RI have an index on K, L0 and R0 none;
// - Projet_Detail, the application's table built from its own dictionary
//   (the application's database creation code), D détails (200,000): ten
//   chapitres of 20 détails per project, a rate of 0 to 100 on nine in ten;
//   SQLite's table has the same columns and its index on the chapitre;
// - TINY1 and TINY10, 1 and 10 rows; a database of its own with a table of
//   10 rows for the open case.
// The cases (rate: queries per second unless said):
//   01 the application's per-chapitre AVG, a new chapitre per run;
//   02 point query by K; 03 K BETWEEN a 100-key range; 04 COUNT(*) over a
//   10,000-key range; 05 the same AND V < 500 (a column not in the key);
//   06 INSERT J and 07 INSERT N rows in one transaction (rows per second),
//   08 UPDATE and 09 DELETE of a tenth of M's keys, one durable statement
//   each (rows per second; deleted rows put back outside the timing);
//   10-13 joins of L and R, inner and left, indexed and not (rows of both
//   tables per second); 14 GROUP BY into 100 and 15 into 100,000 groups,
//   16 ORDER BY C of every row, 17 the same with TOP 10 (SQLite: LIMIT 10),
//   18 DISTINCT V (rows of T per second); 19 prepare a three-table query
//   and 20 prepare the application's AVG (prepares per second, the
//   statement freed after each); 21 six tiny queries over TINY1 and TINY10
//   (queries per second over the set); 22 S LIKE 'abc%' on the indexed S;
//   23 the first row of SELECT over LI (manual time to the first row);
//   24 point query through the view VT; 25 open the small database and
//   read the first row of a query (the database closed after each).
//
// Fairness. Every case goes through SQL on both sides: on the engine's, a
// statement allocated from the database, prepared once, given its
// parameters with SetParams, run with Exec, its result cursor read with
// RecordGetNext and freed; on SQLite's, sqlite3_prepare_v2 once, bind,
// step, reset. The engine holds its database exclusively and SQLite its
// file (locking_mode=EXCLUSIVE); both have the same cache budget (--cache-mb,
// 128 MB unless given); SQLite has run ANALYZE after the load. Writes are
// durable on every side: the engine commits through its journal; "sqlite"
// uses a rollback journal and "sqlite_wal" the write-ahead log, both with
// synchronous=FULL (the reads run on "sqlite" alone).
// A join the engine cannot run twice from one preparation is prepared
// again before each run (the prepare timed with it) and its name says
// "re-prepared": a probe runs every join case's statement twice before the
// timing and reports the failure rather than hiding it.
//
// Answers. Before its timed runs each case runs on each side outside the
// timing: an order-free checksum of the rows' numbers (ordered for ORDER
// BY) and the row count must be the same on every side, over a list of
// parameters for a parameterised case; a write must change exactly the
// rows it names and leave the same contents. A difference stops the
// program: a wrong answer is not a figure.
//
// Timing: wall-clock; each case runs --rounds times (3 unless given) on
// every side, the sides taking turns at going first; the table gives the
// median of each side, and the ratio engine / SQLite (above 1: the engine
// is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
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
#include "bench/zdsqlAppDetailsBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "engine/base/zdllVariant.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kReadSides = {"engine", "sqlite"};
const std::vector<std::string> kWriteSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int32_t kTextSize = 24;
constexpr int32_t kPrefixes = 26 * 26 * 26;
// The parameters every side must agree on before a case is timed.
constexpr uint64_t kChecked = 16;

int gCacheMB = 128;
double gScale = 1.0;
int64_t gN = 0;        // T, M and the large insert
int64_t gJ = 0;        // each side of the joins, the small insert, the first-row table
int64_t gDetails = 0;  // Projet_Detail
int64_t gRange = 0;    // keys of the COUNT(*) range
int64_t gGroups = 0;   // the large GROUP BY's groups
std::string gOpenFolder;
std::string gOpenSqlite;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::unique_ptr<TSqliteDatabase> gSqliteWal;
std::map<std::string, TResult> gResults;
std::vector<std::string> gFaults;  // engine faults met by the probes, printed at the end
std::vector<std::string> gMissing;  // set-up statements the engine failed

bool Missing(const std::string& aWord) {
  for (const std::string& sql : gMissing) {
    if (sql.find(aWord) != std::string::npos) return true;
  }
  return false;
}

int64_t Scaled(int64_t aFull, int64_t aLeast) {
  return std::max<int64_t>(aLeast, std::llround(static_cast<double>(aFull) * gScale));
}

int32_t ValueOf(int32_t aKey) { return static_cast<int32_t>((int64_t{aKey} * 7919) % 1000); }
std::string TextOf(int32_t aKey) { return "ligne " + std::to_string(aKey); }

// A draw of run aRun, the same on every side.
uint64_t Draw(uint64_t aRun) { return (aRun + 1) * 0x9e3779b97f4a7c15ull >> 20; }

// --- filling -----------------------------------------------------------------------

void FillTables() {
  const std::vector<TColumn> big = {{"K"}, {"G100"}, {"G100K"}, {"V"}, {"C"}, {"S", true, kTextSize}};
  const std::vector<int32_t> keys = Shuffled(gN, 1);
  const TRowFiller bigRow = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = keys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, k % 100, static_cast<int32_t>(k % gGroups), ValueOf(k),
                    static_cast<int32_t>((int64_t{k} * 7919) % gN), 0};
    aValues.Text = Prefix(static_cast<int32_t>((int64_t{k} * 7919) % kPrefixes)) + "-" + std::to_string(k);
  };
  const std::vector<TColumn> change = {{"K"}, {"V"}, {"S", true, kTextSize}};
  const std::vector<int32_t> changeKeys = Shuffled(gN, 2);
  const TRowFiller changeRow = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = changeKeys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, ValueOf(k), 0};
    aValues.Text = TextOf(k);
  };
  const TRowFiller none = [](int64_t, TRowValues&) {};
  const std::vector<TColumn> left = {{"K"}, {"V"}};
  const std::vector<TColumn> right = {{"K"}, {"W"}};
  const std::vector<int32_t> joinKeys = Shuffled(gJ, 3);
  const TRowFiller leftRow = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = joinKeys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, k * 13 % 1000};
  };
  const TRowFiller rightRow = [&](int64_t aRow, TRowValues& aValues) {
    const int32_t k = 2 * joinKeys[static_cast<size_t>(aRow)];
    aValues.Ints = {k, k / 2 % 977};
  };
  const TRowFiller tinyRow = [](int64_t aRow, TRowValues& aValues) {
    aValues.Ints = {static_cast<int32_t>(aRow), static_cast<int32_t>((aRow * 7) % 10)};
  };

  std::printf("filling the engine's tables\n");
  std::fflush(stdout);
  gEngine->Fill(u"T", big, gN, bigRow);
  gEngine->Fill(u"M", change, gN, changeRow);
  gEngine->Fill(u"M0", change, gN, changeRow);
  gEngine->Fill(u"W", change, 0, none);
  gEngine->Fill(u"LI", left, gJ, leftRow);
  gEngine->Fill(u"RI", right, gJ, rightRow);
  gEngine->Fill(u"L0", left, gJ, leftRow);
  gEngine->Fill(u"R0", right, gJ, rightRow);
  gEngine->Fill(u"TINY1", left, 1, tinyRow);
  gEngine->Fill(u"TINY10", left, 10, tinyRow);
  BuildAppTable(*gEngine->Database(), u"Projet_Detail");
  FillEngineDetails(*gEngine->Database(), gDetails);
  std::printf("filling SQLite's tables (rollback journal, then WAL for the written tables)\n");
  std::fflush(stdout);
  gSqlite->Fill("T", big, gN, bigRow);
  gSqlite->Fill("LI", left, gJ, leftRow);
  gSqlite->Fill("RI", right, gJ, rightRow);
  gSqlite->Fill("L0", left, gJ, leftRow);
  gSqlite->Fill("R0", right, gJ, rightRow);
  gSqlite->Fill("TINY1", left, 1, tinyRow);
  gSqlite->Fill("TINY10", left, 10, tinyRow);
  FillSqliteDetails(gSqlite->Db(), gDetails);
  for (TSqliteDatabase* sqlite : {gSqlite.get(), gSqliteWal.get()}) {
    sqlite->Fill("M", change, gN, changeRow);
    sqlite->Fill("M0", change, gN, changeRow);
    sqlite->Fill("W", change, 0, none);
  }
  const std::vector<std::string> indexes = {
      "CREATE UNIQUE INDEX TK ON T (K)",  "CREATE INDEX TS ON T (S)",         "CREATE UNIQUE INDEX MK ON M (K)",
      "CREATE UNIQUE INDEX M0K ON M0 (K)", "CREATE UNIQUE INDEX WK ON W (K)", "CREATE UNIQUE INDEX LIK ON LI (K)",
      "CREATE UNIQUE INDEX RIK ON RI (K)", "CREATE VIEW VT AS SELECT K, V, S FROM T"};
  for (const std::string& sql : indexes) {
    // An index the engine fails to build is an engine fault to report; the
    // cases that need it are left out rather than measured unfairly.
    std::string error;
    if (!gEngine->TryExecute(sql, error)) {
      // Only the LIKE case can do without its index; the others need theirs.
      Check(sql.find("INDEX TS ") != std::string::npos, error);
      gFaults.push_back("setting up: " + error);
      gMissing.push_back(sql);
      continue;
    }
    zdbench::SqliteExec(gSqlite->Db(), sql);
    if (sql.find(" M") != std::string::npos || sql.find(" W") != std::string::npos) {
      zdbench::SqliteExec(gSqliteWal->Db(), sql);
    }
  }
  // SQLite's LIKE may use the index on S only when it compares case; the
  // texts are lower-case, so the answers are the same.
  zdbench::SqliteExec(gSqlite->Db(), "PRAGMA case_sensitive_like=ON");
  zdbench::SqliteExec(gSqlite->Db(), "ANALYZE");
  zdbench::SqliteExec(gSqliteWal->Db(), "ANALYZE");

  // The open case's database on each side: ten rows.
  {
    std::filesystem::create_directories(gOpenFolder);
    TzdAbstractDatabase* database = nullptr;
    const uint32_t code = gEngine->Session()->DatabaseOpen(database, u"Path", zdUtf8ToUtf16(gOpenFolder), nullptr,
                                                           omReadWrite, smExclusive, 0);
    Check(code == 0, "the open case's database", code);
    std::unique_ptr<TzdAbstractDatabase, TzdFreeDeleter> owned(database);
    TEngineDatabase::FillInto(*database, u"O", left, 10, tinyRow);
    TSqliteDatabase open(gOpenSqlite, gCacheMB);
    open.Fill("O", left, 10, tinyRow);
  }
}

// --- the engine's statements beside SQLite's ---------------------------------------

sqlite3* SqliteOf(const std::string& aSide) { return aSide == "sqlite_wal" ? gSqliteWal->Db() : gSqlite->Db(); }

// Runs aSql twice from one preparation on the engine: false (and the fault
// noted) when the second run fails or gives other rows than the first.
bool EngineRunsTwice(const std::string& aCase, const std::string& aSql) {
  TzdAbstractStatement* statement = nullptr;
  Check(gEngine->Database()->StatementAlloc(statement, 0) == 0, "statement allocation");
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> owned(statement);
  TzdMemoryStream prepare;
  Check(statement->Prepare(stQuery, zdUtf8ToUtf16(aSql), &prepare) == 0, "prepare " + aSql);
  int64_t rows[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    const uint32_t code = statement->Exec(cursor, omReadOnly, &reply);
    if (code != 0) {
      if (cursor != nullptr) cursor->Free();
      gFaults.push_back(aCase + ": run " + std::to_string(run + 1) + " of one preparation fails " +
                        ExecFailure(code, reply));
      return false;
    }
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetDictionary()->GetFieldsDescriptor()->GetRecordLength()));
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) ++rows[run];
    cursor->Free();
  }
  if (rows[0] != rows[1]) {
    gFaults.push_back(aCase + ": the second run of one preparation gives " + std::to_string(rows[1]) +
                      " rows against " + std::to_string(rows[0]));
    return false;
  }
  return true;
}

// --- the cases ---------------------------------------------------------------------

using TParams = std::function<std::vector<int32_t>(uint64_t aRun)>;

enum class TKind { Query, FirstRow, Prepare, Tiny, Open, Insert, Change };

struct TCase {
  std::string Name;
  TKind Kind = TKind::Query;
  std::string EngineSql;
  std::string SqliteSql;  // empty: the engine's text
  int64_t Items = 1;      // per run
  TParams Params;         // null: no parameter
  bool Ordered = false;
  bool PrepareEachRun = false;  // the engine cannot run one preparation twice
  int64_t Rows = 0;             // Insert, Change: rows per run
  std::string Restore;          // Change: puts the rows back, outside the timing
  const std::vector<std::string>* Sides = &kReadSides;
  std::string Sqlite() const { return SqliteSql.empty() ? EngineSql : SqliteSql; }
};

template <class Q>
void RunQuerySide(benchmark::State& aState, const TCase& aCase, Q& aQuery) {
  TResult check;
  check.Ordered = aCase.Ordered;
  if (aCase.Params) {
    for (uint64_t run = 0; run < kChecked; ++run) {
      aQuery.SetInts(aCase.Params(run));
      aQuery.Run(check);
    }
  } else {
    aQuery.Run(check);
  }
  Agree(gResults, aCase.Name, check);
  zdbench::TzdResidentProbe probe;
  uint64_t run = kChecked;
  for (auto _ : aState) {
    TResult result;
    result.Ordered = aCase.Ordered;
    if (aCase.Params) aQuery.SetInts(aCase.Params(run++));
    if (aCase.Kind == TKind::FirstRow) {
      double seconds = 0;
      aQuery.Run(result, true, &seconds);
      aState.SetIterationTime(seconds);
    } else {
      aQuery.Run(result);
    }
    benchmark::DoNotOptimize(result.Sum);
  }
  probe.Report(aState);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Items);
}

void RunQuery(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  if (aSide == "engine") {
    TEngineQuery query(*gEngine, aCase.EngineSql, aCase.PrepareEachRun);
    query.SetLive(aCase.Kind == TKind::FirstRow);
    RunQuerySide(aState, aCase, query);
  } else {
    TSqliteQuery query(*gSqlite, aCase.Sqlite());
    RunQuerySide(aState, aCase, query);
  }
}

// A prepare timed alone: the statement allocated, prepared and freed. Its
// answer is checked once before.
void RunPrepare(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  TResult check;
  if (aSide == "engine") {
    TEngineQuery query(*gEngine, aCase.EngineSql);
    if (aCase.Params) query.SetInts(aCase.Params(0));
    query.Run(check);
  } else {
    TSqliteQuery query(*gSqlite, aCase.Sqlite());
    if (aCase.Params) query.SetInts(aCase.Params(0));
    query.Run(check);
  }
  Agree(gResults, aCase.Name, check);
  const std::u16string text = zdUtf8ToUtf16(aCase.EngineSql);
  const std::string sqliteText = aCase.Sqlite();
  for (auto _ : aState) {
    if (aSide == "engine") {
      TzdAbstractStatement* statement = nullptr;
      Check(gEngine->Database()->StatementAlloc(statement, 0) == 0, "statement allocation");
      TzdMemoryStream prepare;
      const uint32_t code = statement->Prepare(stQuery, text, &prepare);
      statement->Free();
      Check(code == 0, "prepare " + aCase.EngineSql, code);
    } else {
      sqlite3_stmt* statement = nullptr;
      Check(sqlite3_prepare_v2(gSqlite->Db(), sqliteText.c_str(), -1, &statement, nullptr) == SQLITE_OK,
            "sqlite prepare");
      sqlite3_finalize(statement);
    }
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Items);
}

const std::vector<std::string> kTinyQueries = {
    "SELECT K, V FROM TINY1",
    "SELECT K, V FROM TINY10 WHERE K = 3",
    "SELECT COUNT(*) FROM TINY10",
    "SELECT K, V FROM TINY10 ORDER BY V, K",
    "SELECT A.K, B.V FROM TINY10 A JOIN TINY1 B ON A.K = B.K",
    "SELECT V, COUNT(*) FROM TINY10 GROUP BY V",
};

// Every tiny query once per run, each prepared once (or per run where the
// engine cannot run one preparation twice).
void RunTiny(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  auto run = [&](auto& aQueries) {
    for (size_t i = 0; i < aQueries.size(); ++i) {
      TResult check;
      check.Ordered = kTinyQueries[i].find("ORDER BY") != std::string::npos;
      aQueries[i]->Run(check);
      Agree(gResults, aCase.Name + " " + kTinyQueries[i], check);
    }
    for (auto _ : aState) {
      for (auto& query : aQueries) {
        TResult result;
        query->Run(result);
        benchmark::DoNotOptimize(result.Sum);
      }
    }
  };
  if (aSide == "engine") {
    std::vector<std::unique_ptr<TEngineQuery>> queries;
    for (const std::string& sql : kTinyQueries) {
      const bool twice = EngineRunsTwice(aCase.Name + " " + sql, sql);
      queries.push_back(std::make_unique<TEngineQuery>(*gEngine, sql, !twice));
    }
    run(queries);
  } else {
    std::vector<std::unique_ptr<TSqliteQuery>> queries;
    for (const std::string& sql : kTinyQueries) queries.push_back(std::make_unique<TSqliteQuery>(*gSqlite, sql));
    run(queries);
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * kTinyQueries.size()));
}

// Opens the small database, reads the first row of a query and closes it.
int64_t OpenAndReadEngine() {
  TzdAbstractDatabase* database = nullptr;
  uint32_t code = gEngine->Session()->DatabaseOpen(database, u"Path", zdUtf8ToUtf16(gOpenFolder), nullptr,
                                                   omReadWrite, smExclusive, 0);
  Check(code == 0, "opening the small database", code);
  std::unique_ptr<TzdAbstractDatabase, TzdFreeDeleter> ownedDatabase(database);
  TzdAbstractStatement* statement = nullptr;
  Check(database->StatementAlloc(statement, 0) == 0, "statement allocation");
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> ownedStatement(statement);
  TzdMemoryStream prepare;
  Check(statement->Prepare(stQuery, u"SELECT K, V FROM O WHERE K = 4", &prepare) == 0, "prepare");
  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream reply;
  code = statement->Exec(cursor, omReadOnly, &reply);
  Check(code == 0 && cursor != nullptr, "exec", code);
  std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter> ownedCursor(cursor);
  const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
  Check(cursor->RecordGetNext(zdltNoLock, record.data()) == 0, "the first row");
  int32_t value = 0;
  bool isNull = false;
  fields.GetRecordField(1, record.data(), isNull, &value);
  return isNull ? -1 : value;
}

int64_t OpenAndReadSqlite() {
  zdbench::TzdSqliteConfig config;
  config.CacheMB = gCacheMB;
  sqlite3* db = zdbench::OpenSqlite(gOpenSqlite, config);
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT K, V FROM O WHERE K = 4", -1, &statement, nullptr) == SQLITE_OK, "prepare");
  Check(sqlite3_step(statement) == SQLITE_ROW, "the first row");
  const int64_t value = sqlite3_column_type(statement, 1) == SQLITE_NULL ? -1 : sqlite3_column_int(statement, 1);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

void RunOpen(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  const auto once = [&] { return aSide == "engine" ? OpenAndReadEngine() : OpenAndReadSqlite(); };
  TResult check;
  check.Add(static_cast<uint64_t>(once()));
  Agree(gResults, aCase.Name, check);
  for (auto _ : aState) benchmark::DoNotOptimize(once());
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}

// The contents of a written table: its row count and an order-free
// checksum of K and V.
TResult Contents(const std::string& aSide, const std::string& aTable) {
  TResult result;
  const std::string sql = "SELECT K, V FROM " + aTable;
  if (aSide == "engine") {
    TEngineQuery query(*gEngine, sql);
    query.Run(result);
  } else {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(SqliteOf(aSide), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK, "prepare");
    while (sqlite3_step(statement) == SQLITE_ROW) {
      result.Add(Mix(Mix(0, static_cast<uint64_t>(sqlite3_column_int64(statement, 0))),
                     static_cast<uint64_t>(sqlite3_column_int64(statement, 1))));
    }
    sqlite3_finalize(statement);
  }
  return result;
}

// Rows keys aFirst .. aFirst + aRows - 1 into W in one transaction, every
// statement prepared once.
void RunInsert(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  const std::string insert = "INSERT INTO W (K, V, S) VALUES (:k, :v, :s)";
  std::function<void()> begin, commit, empty;
  std::function<int64_t(int32_t)> row;
  std::unique_ptr<TEngineChange> engineInsert, engineTransaction, engineEmpty;
  std::unique_ptr<TSqliteChange> sqliteInsert, sqliteEmpty;
  if (aSide == "engine") {
    engineInsert = std::make_unique<TEngineChange>(*gEngine, insert);
    engineTransaction = std::make_unique<TEngineChange>(*gEngine, "START TRANSACTION");
    engineEmpty = std::make_unique<TEngineChange>(*gEngine, "DELETE FROM W");
    begin = [&] {
      engineTransaction->Prepare("START TRANSACTION");
      engineTransaction->Run({});
    };
    commit = [&] {
      engineTransaction->Prepare("COMMIT");
      engineTransaction->Run({});
    };
    empty = [&] { engineEmpty->Run({}); };
    row = [&](int32_t aKey) {
      const std::string text = TextOf(aKey);
      return engineInsert->Run({aKey, ValueOf(aKey)}, &text);
    };
  } else {
    sqlite3* db = SqliteOf(aSide);
    sqliteInsert = std::make_unique<TSqliteChange>(db, insert);
    sqliteEmpty = std::make_unique<TSqliteChange>(db, "DELETE FROM W");
    begin = [db] { zdbench::SqliteExec(db, "BEGIN"); };
    commit = [db] { zdbench::SqliteExec(db, "COMMIT"); };
    empty = [&] { sqliteEmpty->Run({}); };
    row = [&](int32_t aKey) {
      const std::string text = TextOf(aKey);
      return sqliteInsert->Run({aKey, ValueOf(aKey)}, &text);
    };
  }
  const int32_t rows = static_cast<int32_t>(aCase.Rows);
  for (auto _ : aState) {
    aState.PauseTiming();
    empty();
    aState.ResumeTiming();
    begin();
    for (int32_t k = 0; k < rows; ++k) Check(row(k) == 1, aCase.Name + ": one row per INSERT");
    commit();
  }
  // The last run's rows, outside the timing.
  Agree(gResults, aCase.Name + " contents", Contents(aSide, "W"));
  empty();
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Rows);
}

// An UPDATE or DELETE of a range of M's keys, a durable statement per run;
// the rows a DELETE took are put back from M0 outside the timing.
void RunChange(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  std::function<int64_t(const std::vector<int32_t>&)> change, restore;
  std::unique_ptr<TEngineChange> engineChange, engineRestore;
  std::unique_ptr<TSqliteChange> sqliteChange, sqliteRestore;
  if (aSide == "engine") {
    engineChange = std::make_unique<TEngineChange>(*gEngine, aCase.EngineSql);
    change = [&](const std::vector<int32_t>& aInts) { return engineChange->Run(aInts); };
    if (!aCase.Restore.empty()) {
      engineRestore = std::make_unique<TEngineChange>(*gEngine, aCase.Restore);
      restore = [&](const std::vector<int32_t>& aInts) { return engineRestore->Run(aInts); };
    }
  } else {
    sqliteChange = std::make_unique<TSqliteChange>(SqliteOf(aSide), aCase.Sqlite());
    change = [&](const std::vector<int32_t>& aInts) { return sqliteChange->Run(aInts); };
    if (!aCase.Restore.empty()) {
      sqliteRestore = std::make_unique<TSqliteChange>(SqliteOf(aSide), aCase.Restore);
      restore = [&](const std::vector<int32_t>& aInts) { return sqliteRestore->Run(aInts); };
    }
  }
  uint64_t run = 0;
  for (auto _ : aState) {
    const std::vector<int32_t> range = aCase.Params(run++);
    const int64_t changed = change(range);
    aState.PauseTiming();
    Check(changed == aCase.Rows, aCase.Name + " on " + aSide + ": the rows named", changed);
    if (restore) Check(restore(range) == aCase.Rows, aCase.Name + ": rows put back");
    aState.ResumeTiming();
  }
  // A DELETE put every row back: M is M0 again on every side.
  if (restore) Agree(gResults, aCase.Name + " contents", Contents(aSide, "M"));
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Rows);
}

void RunCase(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  switch (aCase.Kind) {
    case TKind::Query:
    case TKind::FirstRow:
      RunQuery(aState, aCase, aSide);
      break;
    case TKind::Prepare:
      RunPrepare(aState, aCase, aSide);
      break;
    case TKind::Tiny:
      RunTiny(aState, aCase, aSide);
      break;
    case TKind::Open:
      RunOpen(aState, aCase, aSide);
      break;
    case TKind::Insert:
      RunInsert(aState, aCase, aSide);
      break;
    case TKind::Change:
      RunChange(aState, aCase, aSide);
      break;
  }
}

std::string Thousands(int64_t aCount) {
  if (aCount >= 1000000 && aCount % 1000000 == 0) return std::to_string(aCount / 1000000) + "M";
  if (aCount >= 1000 && aCount % 1000 == 0) return std::to_string(aCount / 1000) + "k";
  return std::to_string(aCount);
}

std::vector<TCase> Cases() {
  const int32_t chapitres = static_cast<int32_t>(gDetails / kDetailsPerChapitre);
  const TParams chapitre = [chapitres](uint64_t aRun) {
    return std::vector<int32_t>{static_cast<int32_t>(Draw(aRun) % static_cast<uint64_t>(chapitres)) + 1};
  };
  const TParams point = [](uint64_t aRun) {
    return std::vector<int32_t>{static_cast<int32_t>(Draw(aRun) % static_cast<uint64_t>(gN))};
  };
  const auto range = [](int64_t aKeys) {
    return TParams([aKeys](uint64_t aRun) {
      const auto lo = static_cast<int32_t>(Draw(aRun) % static_cast<uint64_t>(gN - aKeys + 1));
      return std::vector<int32_t>{lo, lo + static_cast<int32_t>(aKeys) - 1};
    });
  };
  const int64_t tenth = gN / 10;
  const std::string n = Thousands(gN), j = Thousands(gJ);
  const std::string joinRows = "SELECT L.K, R.W FROM ";
  std::vector<TCase> cases;
  TCase c;

  c = {};
  c.Name = "01 app AVG per chapitre, " + Thousands(gDetails) + " details";
  c.EngineSql = "Select AVG(PD_TAUX)\r\nFrom Projet_Detail\r\nWhere PD_CHAPITRE=:PD_CHAPITRE";
  c.SqliteSql = "SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = :PD_CHAPITRE";
  c.Params = chapitre;
  cases.push_back(c);

  c = {};
  c.Name = "02 point query by key, " + n + " rows";
  c.EngineSql = "SELECT K, V, S FROM T WHERE K = :k";
  c.Params = point;
  cases.push_back(c);

  c = {};
  c.Name = "03 100-row key range";
  c.EngineSql = "SELECT K, V FROM T WHERE K BETWEEN :lo AND :hi";
  c.Params = range(100);
  cases.push_back(c);

  c = {};
  c.Name = "04 COUNT(*) over " + Thousands(gRange) + " keys";
  c.EngineSql = "SELECT COUNT(*) FROM T WHERE K BETWEEN :lo AND :hi";
  c.Params = range(gRange);
  cases.push_back(c);

  c.Name = "05 the same AND a non-key filter";
  c.EngineSql = "SELECT COUNT(*) FROM T WHERE K BETWEEN :lo AND :hi AND V < 500";
  cases.push_back(c);

  c = {};
  c.Kind = TKind::Insert;
  c.Sides = &kWriteSides;
  c.Name = "06 INSERT " + j + " rows, one transaction";
  c.Rows = gJ;
  cases.push_back(c);
  c.Name = "07 INSERT " + n + " rows, one transaction";
  c.Rows = gN;
  cases.push_back(c);

  c = {};
  c.Kind = TKind::Change;
  c.Sides = &kWriteSides;
  c.Name = "08 UPDATE 10% of " + n + " rows";
  c.EngineSql = "UPDATE M SET V = V + 1 WHERE K BETWEEN :lo AND :hi";
  c.Params = range(tenth);
  c.Rows = tenth;
  cases.push_back(c);
  c.Name = "09 DELETE 10% of " + n + " rows";
  c.EngineSql = "DELETE FROM M WHERE K BETWEEN :lo AND :hi";
  c.Restore = "INSERT INTO M SELECT * FROM M0 WHERE K BETWEEN :lo AND :hi";
  cases.push_back(c);

  const std::vector<std::pair<std::string, std::string>> joins = {
      {"10 inner join " + j + " x " + j + ", indexed", "LI L JOIN RI R ON L.K = R.K"},
      {"11 inner join " + j + " x " + j + ", unindexed", "L0 L JOIN R0 R ON L.K = R.K"},
      {"12 LEFT JOIN " + j + " x " + j + ", indexed", "LI L LEFT JOIN RI R ON L.K = R.K"},
      {"13 LEFT JOIN " + j + " x " + j + ", unindexed", "L0 L LEFT JOIN R0 R ON L.K = R.K"},
  };
  for (const auto& [name, from] : joins) {
    c = {};
    c.Name = name;
    c.EngineSql = joinRows + from;
    c.Items = 2 * gJ;
    c.PrepareEachRun = !EngineRunsTwice(name, c.EngineSql);
    if (c.PrepareEachRun) c.Name += " (re-prepared)";
    cases.push_back(c);
  }

  c = {};
  c.Items = gN;
  c.Name = "14 GROUP BY " + n + " rows into 100";
  c.EngineSql = "SELECT G100, COUNT(*), SUM(V) FROM T GROUP BY G100";
  cases.push_back(c);
  c.Name = "15 GROUP BY " + n + " rows into " + Thousands(gGroups);
  c.EngineSql = "SELECT G100K, COUNT(*), SUM(V) FROM T GROUP BY G100K";
  cases.push_back(c);
  c.Ordered = true;
  c.Name = "16 ORDER BY, all " + n + " rows";
  c.EngineSql = "SELECT K, C FROM T ORDER BY C";
  cases.push_back(c);
  c.Name = "17 ORDER BY with TOP 10";
  c.EngineSql = "SELECT TOP 10 K, C FROM T ORDER BY C";
  c.SqliteSql = "SELECT K, C FROM T ORDER BY C LIMIT 10";
  cases.push_back(c);
  c.Ordered = false;
  c.SqliteSql.clear();
  c.Name = "18 DISTINCT over " + n + " rows";
  c.EngineSql = "SELECT DISTINCT V FROM T";
  cases.push_back(c);

  c = {};
  c.Kind = TKind::Prepare;
  c.Name = "19 prepare a 3-table query";
  c.EngineSql = "SELECT L.K, R.W, T.V FROM LI L JOIN RI R ON L.K = R.K JOIN T ON T.K = L.K WHERE L.K < 100";
  cases.push_back(c);
  c.Name = "20 prepare the app AVG";
  c.EngineSql = cases[0].EngineSql;
  c.SqliteSql = cases[0].SqliteSql;
  c.Params = chapitre;
  cases.push_back(c);

  c = {};
  c.Kind = TKind::Tiny;
  c.Name = "21 tiny queries, 1-10-row tables";
  cases.push_back(c);

  c = {};
  c.Name = "22 LIKE 'abc%' on an indexed column";
  c.EngineSql = "SELECT K, V FROM T WHERE S LIKE 'abc%'";
  if (!Missing("INDEX TS ")) cases.push_back(c);

  c = {};
  c.Kind = TKind::FirstRow;
  c.Name = "23 first row of a " + j + "-row SELECT";
  c.EngineSql = "SELECT K, V FROM LI";
  cases.push_back(c);

  c = {};
  c.Name = "24 point query through a view";
  c.EngineSql = "SELECT K, V, S FROM VT WHERE K = :k";
  c.Params = point;
  cases.push_back(c);

  c = {};
  c.Kind = TKind::Open;
  c.Name = "25 open a database, read the first row";
  cases.push_back(c);
  return cases;
}

void RegisterCases(const std::vector<TCase>& aCases, int aRounds) {
  for (const TCase& c : aCases) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, *c.Sides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); });
        b->Unit(benchmark::kMicrosecond);
        if (c.Kind == TKind::FirstRow) {
          b->UseManualTime();
        } else {
          b->UseRealTime();
        }
        // A large write is long enough to be timed once per round.
        if (c.Kind == TKind::Insert || c.Kind == TKind::Change) b->Iterations(c.Rows >= 500000 ? 1 : 3);
      });
    }
  }
}

std::vector<char*> TakeOwnOptions(const std::vector<char*>& aArgs) {
  if (const char* scale = std::getenv("ZD_VERSUS_SCALE")) gScale = std::atof(scale);
  std::vector<char*> rest;
  for (char* arg : aArgs) {
    if (std::strncmp(arg, "--scale=", 8) == 0) {
      gScale = std::atof(arg + 8);
    } else if (std::strncmp(arg, "--cache-mb=", 11) == 0) {
      gCacheMB = std::max(1, std::atoi(arg + 11));
    } else {
      rest.push_back(arg);
    }
  }
  if (!(gScale > 0 && gScale <= 100)) {
    std::fprintf(stderr, "--scale must be above 0 (1 for the full sizes)\n");
    std::exit(2);
  }
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = TakeOwnOptions(zdbench::TakeDirArgument(argc, argv, dir));
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data());
  gN = Scaled(1000000, 2000);
  // C = K*7919 mod N must be a permutation of the keys.
  if (gN % 7919 == 0) ++gN;
  gJ = Scaled(100000, 200);
  gDetails = Scaled(200000, 2000) / kDetailsPerProject * kDetailsPerProject;
  gRange = std::min<int64_t>(10000, gN / 10);
  gGroups = std::min<int64_t>(100000, gN / 10);
  const std::string base = zdbench::WorkDirectory(dir, "zdsqlversus-bench");
  gOpenFolder = base + "/open-engine";
  gOpenSqlite = base + "/open.db";
  StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", gCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", gCacheMB);
  {
    zdbench::TzdSqliteConfig wal;
    wal.CacheMB = gCacheMB;
    wal.Journal = "WAL";
    gSqliteWal = std::make_unique<TSqliteDatabase>(base + "/sqlite-wal.db", wal);
  }
  std::printf("scale %g: T and M %lld rows, joins %lld x %lld, Projet_Detail %lld details; cache %d MB on each side\n",
              gScale, static_cast<long long>(gN), static_cast<long long>(gJ), static_cast<long long>(gJ),
              static_cast<long long>(gDetails), gCacheMB);
  FillTables();
  const std::vector<TCase> cases = Cases();
  for (const std::string& fault : gFaults) std::printf("engine fault: %s\n", fault.c_str());
  RegisterCases(cases, options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  // The databases go before the process ends on every path: left to the
  // static destructors, the engine would outlive its units.
  const bool refused = benchmark::ReportUnrecognizedArguments(count, options.Rest.data());
  if (!refused) {
    zdbench::TzdRatioReporter reporter(kWriteSides, "work (median of the rounds, items/s)", 52,
                                       {"peak_MB", "growth_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const std::string& fault : gFaults) std::printf("engine fault: %s\n", fault.c_str());
  }
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  gSqliteWal.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return refused ? 1 : 0;
}
