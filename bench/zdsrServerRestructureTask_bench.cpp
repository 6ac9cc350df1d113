// A table restructured to a new layout, beside SQLite rebuilding the same
// table the way its users do (a new table filled from the old one, the old
// one dropped, the new one renamed, its indexes made again).
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsrServerRestructureTask_bench [--sizes=N,...] [--rounds=N] [--dir=PATH]
//
// The table (N rows, 100,000 unless given): an integer key K with a unique
// index, a text S (about 30 characters) with an index collated under French
// rules, a float F and a date D. The new layout retypes D to a date-time and
// adds an integer N (NULL in every row); the indexes stay.
// - engine: the database's TableRestructure: it builds the new table under
//   a temporary name, copies the rows on its task thread (fields mapped by
//   name, a value that does not fit fails the copy; the indexes built in
//   bulk at the end) and puts the new table in the old one's place through
//   a durable replacement note; the caller polls until it has finished;
// - sqlite, sqlite_wal: in one transaction, CREATE TABLE t_new, INSERT INTO
//   t_new SELECT ... FROM t (the date becoming milliseconds as the engine's
//   date-time holds it), DROP TABLE t, ALTER TABLE t_new RENAME TO t, CREATE
//   the two indexes again; the text column collates through the engine's ICU
//   collator (registered in UTF-8).
// The filling of the old table is not timed; the rows are checked after each
// run (count, and the sum of the converted dates read through the text
// index).
//
// Durability: each side's restructure survives a power cut once it returns.
// - engine: the copy commits through the folder's journal; the swap is
//   made durable step by step from its note on;
// - sqlite: rollback journal, synchronous=FULL; sqlite_wal: write-ahead
//   log, synchronous=FULL.
// The syncs of each side per restructure are printed ("syncs"). Both sides
// have the same cache (128 MB: the engine's MaxRAM, SQLite's cache_size) and
// an exclusive hold on their files (exclusive cursors; locking_mode
// EXCLUSIVE). Wall-clock time; the sides take turns at going first; the
// table at the end gives the median of the rounds and the ratios (above 1:
// the engine is faster), with resident memory (peak_MB, growth_MB).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextUnits = 40;
constexpr uint32_t kFrench = 1036;
constexpr double kMsPerDay = 86400000.0;

std::string gBase;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;

void Check(bool aOk, const char* aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat, static_cast<long long>(aCode));
  std::abort();
}

// The row of key aKey (the text in UTF-8).
std::string Text(int32_t aKey) { return "fiche n° " + std::to_string(aKey) + " évaluée par l'équipe"; }
double FloatOf(int32_t aKey) { return aKey * 0.25; }
// A day number of the engine's dates (1 = 1 January of year 1): 2021 on.
int32_t DayOf(int32_t aKey) { return 737791 + aKey % 3650; }

// The sum of the new layout's date-times over aRows rows, in days.
double ExpectedDays(int64_t aRows) {
  double days = 0;
  for (int32_t key = 0; key < aRows; ++key) days += DayOf(key);
  return days;
}

std::vector<int32_t> Shuffled(int32_t aCount) {
  std::vector<int32_t> keys(static_cast<size_t>(aCount));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(1));
  return keys;
}

std::string NewFolder(const std::string& aName) {
  const std::string folder = gBase + "/" + aName;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// --- the engine side ---------------------------------------------------------------

// The old layout, or the new one (D a date-time, N added).
void Describe(TzdDataDictionary& aTable, bool aNew) {
  TzdFieldsDescriptor& fields = *aTable.GetFieldsDescriptor();
  fields.AddField(u"K", u"", zdtInt32, 0, 0, false);
  fields.AddField(u"S", u"", zdtNullString, kTextUnits, 0, false);
  fields.AddField(u"F", u"", zdtDouble, 0, 0, false);
  fields.AddField(u"D", u"", aNew ? zdtDateTime : zdtDate, 0, 0, false);
  if (aNew) fields.AddField(u"N", u"", zdtInt32, 0, 0, false);
  TzdMainIndicesDescriptor& indices = *aTable.EnsureIndicesDescriptor();
  static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByK", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
  static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByS", 0, idAll, u"")->GetKeyDescriptor())
      ->Add(1, &TzdTextKeyFieldDescriptor::ClassInfo())
      ->AddLocaleDescriptor()
      ->SetLocale(kFrench);
}

// An engine of its own on a folder with one database.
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
        esSession->DatabaseOpen(database, u"Path", zdUtf8ToUtf16(aFolder), nullptr, omReadWrite, smShared, 0);
    Check(code == 0, "database", code);
    esDatabase = static_cast<TzdServerDatabase*>(database);
    Describe(esOld, false);
    Describe(esNew, true);
  }
  ~TEngineSide() {
    zdFree(esDatabase);
    zdFree(esSession);
    zdFree(esEngine);
  }

  // The old table "T" with aRows rows in one transaction.
  void Fill(int64_t aRows) {
    uint32_t code = esDatabase->TableBuild(false, u"T", u"", &esOld, tsPersistent, false);
    Check(code == 0, "table build", code);
    TzdAbstractCursor* cursor = nullptr;
    code = esDatabase->CursorOpen(cursor, u"T", u"", omReadWrite, smExclusive, 0, false);
    Check(code == 0, "cursor", code);
    const TzdFieldsDescriptor& fields = *esOld.GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    Check(esDatabase->TransactionStart(false, false) == 0, "transaction");
    for (int32_t key : Shuffled(static_cast<int32_t>(aRows))) {
      // The field holds code page 1252.
      const std::string text = zdWideStringToString(zdUtf8ToUtf16(Text(key)), 1252);
      char s[kTextUnits + 1] = {};
      std::memcpy(s, text.data(), std::min<size_t>(text.size(), kTextUnits));
      const double f = FloatOf(key);
      const int32_t d = DayOf(key);
      fields.InitRecord(record.data());
      fields.SetRecordField(0, record.data(), &key);
      fields.SetRecordField(1, record.data(), s);
      fields.SetRecordField(2, record.data(), &f);
      fields.SetRecordField(3, record.data(), &d);
      code = cursor->RecordInsert(zdltNoLock, record.data());
      Check(code == 0, "insert", code);
    }
    Check(esDatabase->TransactionCommit() == 0, "commit");
    cursor->Free();
  }

  // The database's own restructure: the new table is built under a
  // temporary name, filled on a task thread and put in the old one's place
  // through the durable replacement note.
  void Restructure() {
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(esOld, esNew, dlaFail);
    TzdAbstractTaskInfo* task = nullptr;
    const uint32_t code = esDatabase->TableRestructure(u"T", u"", &esNew, &mapper, false, task);
    Check(code == 0 && task != nullptr, "restructure start", code);
    bool completed = false;
    TzdTaskStatus status;
    for (;;) {
      Check(task->GetStatus(completed, status) == 0, "status");
      if (completed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zdFree(task);
    Check(status.tsErrorCode == 0, "restructure", status.tsErrorCode);
  }

  // The rows of "T" and the sum of their dates in days, through the text
  // index.
  void Read(int64_t& aRows, double& aDays) {
    TzdAbstractCursor* cursor = nullptr;
    uint32_t code = esDatabase->CursorOpen(cursor, u"T", u"", omReadOnly, smExclusive, 0, false);
    Check(code == 0, "cursor", code);
    Check(cursor->SwitchToIndex(u"ByS", 0, false) == 0 && cursor->SetToBegin() == 0, "text index");
    const TzdFieldsDescriptor& fields = *esNew.GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    aRows = 0;
    aDays = 0;
    while ((code = cursor->RecordGetNext(zdltNoLock, record.data())) == 0) {
      double ms = 0;
      bool isNull = false;
      fields.GetRecordField(3, record.data(), isNull, &ms);
      Check(fields.IsRecordFieldNull(4, record.data()), "an added field left NULL");
      ++aRows;
      aDays += ms / kMsPerDay;
    }
    Check(code == 8706, "next", code);
    cursor->Free();
  }

 private:
  TzdServerTableCursor* Open(const char16_t* aTable, TzdOpenMode aOpenMode) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    const uint32_t code = esDatabase->sdGetTable(table, aTable, false, readOnly, false, u"");
    Check(code == 0, "table", code);
    return zdCreate<TzdServerTableCursor>(esDatabase, table, 0, aOpenMode, smExclusive, false);
  }

  TzdServerEngine* esEngine = nullptr;
  TzdAbstractSession* esSession = nullptr;
  TzdServerDatabase* esDatabase = nullptr;
  TzdDataDictionary esOld, esNew;
};

// --- the SQLite side ---------------------------------------------------------------

class TSqliteSide {
 public:
  TSqliteSide(const std::string& aPath, bool aWal) {
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    config.Journal = aWal ? "WAL" : "DELETE";
    ssDb = zdbench::OpenSqlite(aPath, config);
    ssCollator = zdOpenLocaleCollator(kFrench, 0);
    zdbench::RegisterCollation(ssDb, "FR", ssCollator);
  }
  ~TSqliteSide() {
    sqlite3_close(ssDb);
    ucol_close(ssCollator);
  }

  void Fill(int64_t aRows) {
    zdbench::SqliteExec(ssDb,
                        "CREATE TABLE t(k INTEGER, s TEXT COLLATE FR, f REAL, d INTEGER);"
                        "CREATE UNIQUE INDEX t_k ON t(k); CREATE INDEX t_s ON t(s)");
    zdbench::SqliteExec(ssDb, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(ssDb, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
    for (int32_t key : Shuffled(static_cast<int32_t>(aRows))) {
      const std::string text = Text(key);
      sqlite3_bind_int(insert, 1, key);
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, FloatOf(key));
      sqlite3_bind_int(insert, 4, DayOf(key));
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zdbench::SqliteExec(ssDb, "COMMIT");
  }

  void Restructure() {
    zdbench::SqliteExec(ssDb,
                        "BEGIN;"
                        "CREATE TABLE t_new(k INTEGER, s TEXT COLLATE FR, f REAL, d REAL, n INTEGER);"
                        "INSERT INTO t_new(k, s, f, d) SELECT k, s, f, d * 86400000.0 FROM t;"
                        "DROP TABLE t;"
                        "ALTER TABLE t_new RENAME TO t;"
                        "CREATE UNIQUE INDEX t_k ON t(k);"
                        "CREATE INDEX t_s ON t(s);"
                        "COMMIT");
  }

  void Read(int64_t& aRows, double& aDays) {
    sqlite3_stmt* all = nullptr;
    Check(sqlite3_prepare_v2(ssDb, "SELECT d, n FROM t INDEXED BY t_s ORDER BY s", -1, &all, nullptr) == SQLITE_OK,
          "prepare");
    aRows = 0;
    aDays = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
      Check(sqlite3_column_type(all, 1) == SQLITE_NULL, "an added column left NULL");
      ++aRows;
      aDays += sqlite3_column_double(all, 0) / kMsPerDay;
    }
    sqlite3_finalize(all);
    Check(rc == SQLITE_DONE, "read", rc);
  }

 private:
  sqlite3* ssDb = nullptr;
  UCollator* ssCollator = nullptr;
};

// --- the case ----------------------------------------------------------------------

int64_t Syncs(const std::string& aSide) {
  return aSide == "engine" ? gEngineFiles->Syncs() : zdbench::SqliteSyncs();
}

template <class F>
void WithSide(const std::string& aSide, const std::string& aFolder, F aBody) {
  if (aSide == "engine") {
    TEngineSide side(aFolder);
    aBody(side);
  } else {
    TSqliteSide side(aFolder + "/bench.db", aSide == "sqlite_wal");
    aBody(side);
  }
}

void RunRestructure(benchmark::State& aState, const std::string& aSide, int64_t aRows) {
  double syncs = 0;
  const double expectedDays = ExpectedDays(aRows);
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder(aSide + "_restructure");
    WithSide(aSide, folder, [&](auto& aTable) {
      aTable.Fill(aRows);
      const int64_t before = Syncs(aSide);
      zdbench::TzdResidentProbe probe;
      aState.ResumeTiming();
      aTable.Restructure();
      aState.PauseTiming();
      syncs += static_cast<double>(Syncs(aSide) - before);
      probe.Report(aState);
      int64_t rows = 0;
      double days = 0;
      aTable.Read(rows, days);
      Check(rows == aRows, "every row in the new layout", rows);
      Check(std::fabs(days - expectedDays) < 1e-6 * expectedDays, "the dates converted");
    });
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  aState.counters["syncs"] = syncs / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aRows);
}

void RegisterCases(const zdbench::TzdBenchOptions& aOptions) {
  for (int64_t rows : aOptions.Sizes) {
    for (int r = 0; r < aOptions.Rounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = "Restructure/" + std::to_string(rows) + "/" + aSide + "/round" + std::to_string(r);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [aSide, rows](benchmark::State& s) { RunRestructure(s, aSide, rows); })
            ->UseRealTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, gBase);
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {100000});
  gBase = zdbench::WorkDirectory(gBase, "zdrestructure-bench");
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  // The record mappers the restructure copies through.
  zdStartupUnits(zdsdMappingUnits());
  zdStartupUnits(zdServerUnits());
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  RegisterCases(options);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows/s)", 26,
                                     {"syncs", "peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return 0;
}
