// Internal-path extras: every case but LiveFirst and LiveScan drives the
// SQL table proxy directly, not SQL through the statement interface; they
// are named "Proxy..." so that no table of figures mistakes them for a
// comparison of the engine's SQL with SQLite's (zdsqlVersus_bench gives that
// one). LiveFirst and LiveScan run a prepared statement as a client does.
//
// Query results built through the SQL table proxy's bulk operations,
// beside SQLite building the same results in TEMP tables.
//
//   cmake --preset release -B build/release -DZD_BUILD_BENCH=ON && cmake --build build/release
//   build/release/bench/zdsqlTableProxyBulk_bench [--sizes=N,...] [--rounds=N] [--dir=PATH]
//
// N rows (100,000 unless given) of an integer K, an integer V and a text S
// (about 20 characters, ASCII, compared by code units on both sides). The
// cases:
// - BatchPost: N rows, K in shuffled order, written into an empty result
//   table. engine: an anonymous temporary table of the database proxy
//   filled through the table proxy in batch mode (field proxies set the
//   values, 512 rows a batch), in one transaction; sqlite: a prepared
//   INSERT into a TEMP table, reused, in one transaction;
// - Distinct: N rows of which N / 10 are distinct (K = i mod N / 10, V and
//   S follow K). engine: CopyUnique (the all-fields sort index, then one
//   pass comparing neighbours into a new result table in batch mode);
//   sqlite: INSERT INTO a TEMP table SELECT DISTINCT k, v, s FROM the TEMP
//   source;
// - SortRead: N rows, K shuffled, sorted on all fields and read in order.
//   engine: Sort with the all-fields index builder, then First / Next
//   reading every field through the field proxies; sqlite: SELECT k, v, s
//   FROM the TEMP table ORDER BY k, v, s, every column read.
// - CopySame: N rows, K shuffled, copied into an empty table of the same
//   layout. engine: the record copier of every field between two
//   temporary tables (the whole record moved at once), batch mode, one
//   transaction; sqlite: INSERT INTO a TEMP table SELECT * FROM the TEMP
//   source, in one transaction;
// - CopyConvert: the same into a table of another layout (K a 64-bit
//   integer, V a double, S a UTF-16 text), so that every field goes
//   through its converter; sqlite: the target declared (k INTEGER, v REAL,
//   s TEXT);
// - LiveFirst / LiveScan: SELECT K, V, S FROM a table of N rows (not a
//   TEMP one: a live result reads a base table). engine: the statement
//   prepared once and run as a client asks for a live result (the cursor
//   opened for writing: a mapping cursor over the table, no copy), its
//   first row read (LiveFirst, 100 runs, one item a run) or every row
//   (LiveScan) with RecordGetNext, the cursor freed; sqlite: the same
//   SELECT prepared once, stepped once or to its end, and reset.
// Filling the source tables is not timed; every run's result is checked
// (row count, and the keys in order for SortRead; the distinct rows'
// digest, order aside, for Distinct and the copies; the integer columns'
// checksum for the live cases, the engine's result said to be live).
//
// Both sides keep their work in memory-backed temporary storage with the
// same cache budget (128 MB: the engine's MaxRAM; SQLite's cache_size and
// temp_store=MEMORY), the database held exclusively (locking_mode
// EXCLUSIVE); nothing here is durable, so no sync is asked of either side.
// Wall-clock time; the sides take turns at going first; the table at the
// end gives the median of the rounds and the ratio (above 1: the engine is
// faster), with resident memory (peak_MB, growth_MB).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"
#include "engine/storage/zdsrUnits.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextUnits = 24;

enum class TCase { BatchPost, Distinct, SortRead, CopySame, CopyConvert, LiveFirst, LiveScan };
constexpr int kFirstRuns = 100;

std::string gBase;
// What every side must give per case and size.
std::map<std::string, uint64_t> gDigests;

void Check(bool aOk, const char* aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat, static_cast<long long>(aCode));
  std::abort();
}

std::string Text(int64_t aKey) { return "ligne " + std::to_string(aKey * 37 % 100003) + " du lot"; }
int64_t ValueOf(int64_t aKey) { return aKey * 7919 % 1000003; }

// The keys of a case's rows, in insertion order.
std::vector<int64_t> Keys(TCase aCase, int64_t aRows) {
  std::vector<int64_t> keys(static_cast<size_t>(aRows));
  std::iota(keys.begin(), keys.end(), 0);
  if (aCase == TCase::Distinct) {
    const int64_t distinct = std::max<int64_t>(1, aRows / 10);
    for (int64_t& k : keys) k %= distinct;
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}

// Order-sensitive for SortRead, a sum of the rows' hashes otherwise.
uint64_t Mix(uint64_t aKey) { return (aKey + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull; }
uint64_t Digest(TCase aCase, uint64_t aDigest, int64_t aKey) {
  return aCase == TCase::SortRead ? aDigest * 1000003u + uint64_t(aKey) : aDigest + Mix(uint64_t(aKey));
}

std::string NewFolder(const std::string& aName) {
  const std::string folder = gBase + "/" + aName;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// --- the engine side ---------------------------------------------------------------

class TEngineSide {
 public:
  explicit TEngineSide(const std::string& aFolder) {
    esEngine = zdCreate<TzdServerEngine>(nullptr);
    esEngine->SetMaxRAM(kCacheMB);
    esEngine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    Check(esEngine->SessionOpen(session, u"", u"", u"", 0) == 0, "session");
    esSession = session;
    TzdAbstractDatabase* database = nullptr;
    const uint32_t code =
        esSession->DatabaseOpen(database, u"Path", zdUtf8ToUtf16(aFolder), nullptr, omReadWrite, smExclusive, 0);
    Check(code == 0, "database", code);
    esDatabase = static_cast<TzdServerDatabase*>(database);
    esProxy = zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, esDatabase, 0, dmPersistant);
  }
  ~TEngineSide() {
    if (esResult != nullptr) zdFree(esResult);
    if (esSource != nullptr) zdFree(esSource);
    zdFree(esProxy);
    zdFree(esDatabase);
    zdFree(esSession);
    zdFree(esEngine);
  }

  // The source table of the case (empty for BatchPost).
  void Fill(TCase aCase, int64_t aRows) {
    esKeys = Keys(aCase, aRows);
    esSource = NewTable();
    if (aCase != TCase::BatchPost) Post(esSource);
    if (aCase == TCase::CopySame) esResult = NewTable();
    if (aCase == TCase::CopyConvert) esResult = NewTable(zdtInt64, zdtDouble, zdtWideString);
  }

  void Run(TCase aCase) {
    switch (aCase) {
      case TCase::BatchPost:
        Post(esSource);
        break;
      case TCase::Distinct:
        esResult = esSource->CopyUnique(nullptr, nullptr, true, true, false, false, false);
        break;
      case TCase::SortRead: {
        const uint32_t code = esSource->Sort(nullptr, &TzdSqlTableProxy::BuildIndexOnAllFields, {}, true, false);
        Check(code == 0, "sort", code);
        esRead = Read(TCase::SortRead, esSource, esRows);
        break;
      }
      case TCase::CopySame:
      case TCase::CopyConvert:
        Check(esProxy->StartTransaction(false, false, false) == 0, "transaction");
        zdSqlCopyAllRows(esSource, esResult, false);
        esProxy->Commit();
        break;
      default:
        break;
    }
  }

  // The result's digest and rows.
  void Verify(TCase aCase, uint64_t& aDigest, int64_t& aRows) {
    if (aCase == TCase::SortRead) {
      aDigest = esRead;
      aRows = esRows;
      return;
    }
    aDigest = Read(aCase, aCase == TCase::BatchPost ? esSource : esResult, aRows);
  }

 private:
  TzdSqlTableProxy* NewTable(TzdFieldType aK = zdtInt32, TzdFieldType aV = zdtInt32,
                             TzdFieldType aS = zdtNullString) {
    TzdSqlFieldDefList defs;
    defs.AddField(u"K", u"", aK, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    defs.AddField(u"V", u"", aV, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    defs.AddField(u"S", u"", aS, kTextUnits, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    return esProxy->CreateTemporaryTableWithoutIndex(nullptr, defs);
  }

  // The rows of esKeys in batch mode, in one transaction.
  void Post(TzdSqlTableProxy* aTable) {
    Check(esProxy->StartTransaction(false, false, false) == 0, "transaction");
    aTable->BeginBatchPostMode();
    TzdSqlFieldProxy* k = aTable->FieldC(0);
    TzdSqlFieldProxy* v = aTable->FieldC(1);
    TzdSqlFieldProxy* s = aTable->FieldC(2);
    for (int64_t key : esKeys) {
      aTable->Insert();
      k->SetValue(TzdVariant::Integer(int32_t(key)), true, false);
      v->SetValue(TzdVariant::Integer(int32_t(ValueOf(key))), true, false);
      s->SetValue(TzdVariant::UString(zdUtf8ToUtf16(Text(key))), true, false);
      aTable->Post(false);
    }
    aTable->EndBatchPostMode(false);
    esProxy->Commit();
  }

  // Every row from First on, each field read as SQL reads it.
  static uint64_t Read(TCase aCase, TzdSqlTableProxy* aTable, int64_t& aRows) {
    uint64_t digest = 0;
    aRows = 0;
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      TzdSqlFieldProxy* k = aTable->FieldNC(0);
      TzdSqlFieldProxy* v = aTable->FieldNC(1);
      TzdSqlFieldProxy* s = aTable->FieldNC(2);
      const int64_t key = k->GetValue(nullptr, false, k->GetType(), false).AsInt64();
      const int64_t value = v->GetValue(nullptr, false, v->GetType(), false).AsInt64();
      const TzdVariant text = s->GetValue(nullptr, false, s->GetType(), false);
      Check(value == ValueOf(key) && text.GetText() == zdUtf8ToUtf16(Text(key)), "the row's values");
      digest = Digest(aCase, digest, key);
      ++aRows;
    }
    return digest;
  }

  TzdServerEngine* esEngine = nullptr;
  TzdAbstractSession* esSession = nullptr;
  TzdServerDatabase* esDatabase = nullptr;
  TzdSqlDatabaseProxy* esProxy = nullptr;
  TzdSqlTableProxy* esSource = nullptr;
  TzdSqlTableProxy* esResult = nullptr;
  std::vector<int64_t> esKeys;
  uint64_t esRead = 0;
  int64_t esRows = 0;
};

// --- the SQLite side ---------------------------------------------------------------

class TSqliteSide {
 public:
  explicit TSqliteSide(const std::string& aPath) {
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    ssDb = zdbench::OpenSqlite(aPath, config);
    zdbench::SqliteExec(ssDb, "PRAGMA temp_store=MEMORY");
    zdbench::SqliteExec(ssDb, "PRAGMA temp.cache_size=-" + std::to_string(kCacheMB * 1024));
    zdbench::SqliteExec(ssDb,
                        "CREATE TEMP TABLE t(k INTEGER, v INTEGER, s TEXT);"
                        "CREATE TEMP TABLE d(k INTEGER, v INTEGER, s TEXT);"
                        "CREATE TEMP TABLE c(k INTEGER, v REAL, s TEXT)");
  }
  ~TSqliteSide() { sqlite3_close(ssDb); }

  void Fill(TCase aCase, int64_t aRows) {
    ssKeys = Keys(aCase, aRows);
    if (aCase != TCase::BatchPost) Post();
  }

  void Run(TCase aCase) {
    switch (aCase) {
      case TCase::BatchPost:
        Post();
        break;
      case TCase::Distinct:
        zdbench::SqliteExec(ssDb, "INSERT INTO d SELECT DISTINCT k, v, s FROM t");
        break;
      case TCase::SortRead:
        ssRead = Read(TCase::SortRead, "SELECT k, v, s FROM t ORDER BY k, v, s", ssRows);
        break;
      case TCase::CopySame:
        zdbench::SqliteExec(ssDb, "BEGIN; INSERT INTO d SELECT * FROM t; COMMIT");
        break;
      case TCase::CopyConvert:
        zdbench::SqliteExec(ssDb, "BEGIN; INSERT INTO c SELECT * FROM t; COMMIT");
        break;
      default:
        break;
    }
  }

  void Verify(TCase aCase, uint64_t& aDigest, int64_t& aRows) {
    if (aCase == TCase::SortRead) {
      aDigest = ssRead;
      aRows = ssRows;
      return;
    }
    const char* result = aCase == TCase::BatchPost     ? "SELECT k, v, s FROM t"
                         : aCase == TCase::CopyConvert ? "SELECT k, v, s FROM c"
                                                       : "SELECT k, v, s FROM d";
    aDigest = Read(aCase, result, aRows);
  }

 private:
  void Post() {
    zdbench::SqliteExec(ssDb, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(ssDb, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
    for (int64_t key : ssKeys) {
      const std::string text = Text(key);
      sqlite3_bind_int64(insert, 1, key);
      sqlite3_bind_int64(insert, 2, ValueOf(key));
      sqlite3_bind_text(insert, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zdbench::SqliteExec(ssDb, "COMMIT");
  }

  uint64_t Read(TCase aCase, const char* aSql, int64_t& aRows) {
    sqlite3_stmt* all = nullptr;
    Check(sqlite3_prepare_v2(ssDb, aSql, -1, &all, nullptr) == SQLITE_OK, "prepare");
    uint64_t digest = 0;
    aRows = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
      const int64_t key = sqlite3_column_int64(all, 0);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(all, 2));
      Check(sqlite3_column_int64(all, 1) == ValueOf(key) && text != nullptr && Text(key) == text, "the row's values");
      digest = Digest(aCase, digest, key);
      ++aRows;
    }
    sqlite3_finalize(all);
    Check(rc == SQLITE_DONE, "read", rc);
    return digest;
  }

  sqlite3* ssDb = nullptr;
  std::vector<int64_t> ssKeys;
  uint64_t ssRead = 0;
  int64_t ssRows = 0;
};

// --- the cases ---------------------------------------------------------------------

const char* CaseName(TCase aCase) {
  switch (aCase) {
    case TCase::BatchPost:
      return "ProxyBatchPost";
    case TCase::Distinct:
      return "ProxyDistinct";
    case TCase::SortRead:
      return "ProxySortRead";
    case TCase::CopySame:
      return "ProxyCopySame";
    case TCase::CopyConvert:
      return "ProxyCopyConvert";
    case TCase::LiveFirst:
      return "LiveFirst";
    default:
      return "LiveScan";
  }
}

// --- the live cases ----------------------------------------------------------------

const std::vector<zdqbench::TColumn> kLiveColumns = {{"K", false, 0}, {"V", false, 0}, {"S", true, kTextUnits}};
constexpr char kLiveSelect[] = "SELECT K, V, S FROM T";

void FillLiveRow(int64_t aRow, zdqbench::TRowValues& aValues) {
  aValues.Ints[0] = int32_t(aRow);
  aValues.Ints[1] = int32_t(ValueOf(aRow));
  aValues.Text = Text(aRow);
}

// The SELECT prepared once, each run a live result read as a client
// reads it.
class TLiveQuery {
 public:
  TLiveQuery(TzdAbstractDatabase* aDatabase, int32_t aClientVersion) : lqClientVersion(aClientVersion) {
    TzdAbstractStatement* statement = nullptr;
    Check(aDatabase->StatementAlloc(statement, 0) == 0, "statement allocation");
    lqStatement.reset(statement);
    TzdMemoryStream prepare;
    Check(statement->Prepare(stQuery, zdUtf8ToUtf16(kLiveSelect), &prepare) == 0, "prepare");
  }

  void Run(zdqbench::TResult& aResult, bool aFirstRowOnly) {
    TzdAbstractCursor* cursor = nullptr;
    lqReply.Clear();
    const uint32_t code = lqStatement->Exec(cursor, omReadWrite, &lqReply);
    Check(code == 0 && cursor != nullptr, "live exec", code);
    const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
    lqRecord.resize(size_t(fields.GetRecordLength()));
    uint32_t next = 0;
    while ((next = cursor->RecordGetNext(zdltNoLock, lqRecord.data())) == 0) {
      uint64_t hash = 0;
      for (int32_t field = 0; field < 2; ++field) {
        int32_t value = 0;
        bool isNull = false;
        fields.GetRecordField(field, lqRecord.data(), isNull, &value);
        hash = zdqbench::Mix(hash, isNull ? 0x5a5a5a5aull : uint64_t(int64_t(value)));
      }
      aResult.Add(hash);
      if (aFirstRowOnly) break;
    }
    Check(aFirstRowOnly || next == 8706, "reading the live result", next);
    cursor->Free();
  }
  bool WasLive() { return zdSqlReadExecReply(lqReply, lqClientVersion).Live; }

 private:
  int32_t lqClientVersion = 0;
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> lqStatement;
  TzdMemoryStream lqReply;
  std::vector<uint8_t> lqRecord;
};

std::map<std::string, zdqbench::TResult> gLiveResults;

void RunLive(benchmark::State& aState, const std::string& aSide, TCase aCase, int64_t aRows) {
  const bool first = aCase == TCase::LiveFirst;
  const int runs = first ? kFirstRuns : 1;
  const std::string name = std::string(CaseName(aCase)) + "/" + std::to_string(aRows);
  const std::string folder = NewFolder(aSide + "_live");
  auto measure = [&](auto&& aRun) {
    zdqbench::TResult check;
    aRun(check);
    zdqbench::Agree(gLiveResults, name, check);
    zdbench::TzdResidentProbe probe;
    for (auto _ : aState) {
      for (int r = 0; r < runs; ++r) {
        zdqbench::TResult result;
        aRun(result);
        benchmark::DoNotOptimize(result.Sum);
      }
    }
    probe.Report(aState);
  };
  if (aSide == "engine") {
    zdqbench::TEngineDatabase database(folder, kCacheMB);
    database.Fill(u"T", kLiveColumns, aRows, FillLiveRow);
    TLiveQuery query(database.Database(), database.ClientVersion());
    measure([&](zdqbench::TResult& aResult) {
      query.Run(aResult, first);
      Check(query.WasLive(), "a live result");
    });
  } else {
    zdqbench::TSqliteDatabase database(folder + "/bench.db", kCacheMB);
    database.Fill("T", kLiveColumns, aRows, FillLiveRow);
    zdqbench::TSqliteQuery query(database, kLiveSelect);
    measure([&](zdqbench::TResult& aResult) { query.Run(aResult, first); });
  }
  std::filesystem::remove_all(folder);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * (first ? runs : aRows));
}

template <class F>
void WithSide(const std::string& aSide, const std::string& aFolder, F aBody) {
  if (aSide == "engine") {
    TEngineSide side(aFolder);
    aBody(side);
  } else {
    TSqliteSide side(aFolder + "/bench.db");
    aBody(side);
  }
}

void RunCase(benchmark::State& aState, const std::string& aSide, TCase aCase, int64_t aRows) {
  if (aCase == TCase::LiveFirst || aCase == TCase::LiveScan) {
    RunLive(aState, aSide, aCase, aRows);
    return;
  }
  const std::string digestKey = std::string(CaseName(aCase)) + "/" + std::to_string(aRows);
  const int64_t expected = aCase == TCase::Distinct ? std::max<int64_t>(1, aRows / 10) : aRows;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder(aSide + "_bulk");
    WithSide(aSide, folder, [&](auto& aTable) {
      aTable.Fill(aCase, aRows);
      zdbench::TzdResidentProbe probe;
      aState.ResumeTiming();
      aTable.Run(aCase);
      aState.PauseTiming();
      probe.Report(aState);
      uint64_t digest = 0;
      int64_t rows = 0;
      aTable.Verify(aCase, digest, rows);
      Check(rows == expected, "the rows of the result", rows);
      auto [known, fresh] = gDigests.emplace(digestKey, digest);
      Check(fresh || known->second == digest, "the same rows as the other side");
    });
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aRows);
}

void RegisterCases(const zdbench::TzdBenchOptions& aOptions) {
  const TCase cases[] = {TCase::BatchPost, TCase::Distinct,  TCase::SortRead, TCase::CopySame,
                         TCase::CopyConvert, TCase::LiveFirst, TCase::LiveScan};
  for (int64_t rows : aOptions.Sizes) {
    for (TCase c : cases) {
      for (int r = 0; r < aOptions.Rounds; ++r) {
        zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
          const std::string name = std::string(CaseName(c)) + "/" + std::to_string(rows) + "/" + aSide + "/round" +
                                   std::to_string(r);
          benchmark::RegisterBenchmark(name.c_str(),
                                       [aSide, c, rows](benchmark::State& s) { RunCase(s, aSide, c, rows); })
              ->UseRealTime()
              ->Iterations(1)
              ->Unit(benchmark::kMillisecond);
        });
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, gBase);
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {100000});
  gBase = zdbench::WorkDirectory(gBase, "zdsqltableproxybulk-bench");
  zdqbench::StartEngineUnits();
  RegisterCases(options);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows/s)", 26, {"peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return 0;
}
