// Records through a table cursor, the way a client reads and posts them,
// beside SQLite doing the same with prepared statements. The same table on
// both sides: an integer key K, a text S (about 30 characters) and an
// integer V, with one unique index on K (SQLite: a rowid table with a
// unique index on k).
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsrTableCursor_bench [--sizes=N,...] [--rounds=N]
//       [--commits=N] [--lookups=N] [--dir=PATH]
//
// Cases, for each size N (rows in the table; 100,000 and 1,000,000 unless
// given):
// - Autocommit/N: --commits single-row inserts (300 unless given), each its
//   own durable commit, into a table already holding N rows. The engine's
//   cursor inserts outside a transaction (the cursor commits each record);
//   SQLite runs each INSERT in autocommit mode.
// - Bulk/N: N inserts in one transaction into an empty table, one durable
//   commit at the end.
// - Lookup/N: --lookups reads of one row by a random key (100,000 unless
//   given): RecordGetForKey on the key's index; SELECT ... WHERE k = ?.
// - Scan/N: ranges of 100 consecutive keys read in key order, --lookups
//   rows in all: RangeSet and RecordGetNext to the range's end; SELECT ...
//   WHERE k BETWEEN ? AND ? ORDER BY k.
// Keys go in shuffled; both sides read every column of every row.
//
// Durability: a commit returns once it survives a power cut.
// - engine: the folder's journal, one synced write per commit; the table
//   files are synced by the journal's checkpoints (counted too);
// - sqlite: rollback journal, synchronous=FULL;
// - sqlite_wal: write-ahead log, synchronous=FULL (inserts only; reads run
//   against the rollback-journal database).
// The syncs of each side per commit are printed ("syncs"). Both sides
// have the same cache (128 MB: the engine's MaxRAM, SQLite's cache_size),
// an exclusive hold on their files (an exclusive cursor; locking_mode
// EXCLUSIVE) and a warm cache for the reads (a full pass before timing).
// Wall-clock time; the sides take turns at going first; the table at the
// end gives the median of the rounds and the ratios (above 1: the engine
// is faster), with resident memory (peak_MB, growth_MB).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextUnits = 40;
constexpr int32_t kRangeRows = 100;

int gCommits = 300;
int gLookups = 100000;
std::string gBase;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;

void Check(bool aOk, const char* aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat, static_cast<long long>(aCode));
  std::abort();
}

// The row of key aKey: its text and its V.
std::string Text(int32_t aKey) { return "record number " + std::to_string(aKey) + " of the bench"; }
int32_t ValueOf(int32_t aKey) { return aKey * 7 + 1; }

// 0 .. aCount - 1 in an order that is the same for every side.
std::vector<int32_t> Shuffled(int32_t aFirst, int32_t aCount, uint32_t aSeed) {
  std::vector<int32_t> keys(static_cast<size_t>(aCount));
  std::iota(keys.begin(), keys.end(), aFirst);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(aSeed));
  return keys;
}

std::string NewFolder(const std::string& aName) {
  const std::string folder = gBase + "/" + aName;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// What a read hands back, summed so that no read can be left out.
struct TTotal {
  int64_t Rows = 0;
  int64_t Sum = 0;
  void Add(int32_t aKey, int32_t aValue, size_t aTextLength) {
    ++Rows;
    Sum += aKey + aValue + static_cast<int64_t>(aTextLength);
  }
};

// --- the engine side ---------------------------------------------------------------

// An engine of its own on a folder, one database and an exclusive cursor on
// the table "T" (built when missing) on its index on K.
class TEngineSide {
 public:
  explicit TEngineSide(const std::string& aFolder) {
    esEngine = zdCreate<TzdServerEngine>(nullptr);
    esEngine->SetMaxRAM(kCacheMB);
    esEngine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    Check(esEngine->SessionOpen(session, u"", u"", u"", 0) == 0, "session");
    esSession = session;
    uint32_t code = esSession->DatabaseOpen(esDatabase, u"Path", zdUtf8ToUtf16(aFolder), nullptr, omReadWrite,
                                            smShared, 0);
    Check(code == 0, "database", code);
    bool exists = false;
    Check(esDatabase->TableExists(u"T", u"", exists, false) == 0, "table exists");
    if (!exists) Build();
    code = esDatabase->CursorOpen(esCursor, u"T", u"", omReadWrite, smExclusive, 0, false);
    Check(code == 0, "cursor", code);
    code = esCursor->SwitchToIndex(u"ByK", 0, false);
    Check(code == 0, "index", code);
    esFields = esCursor->GetTableDescriptor()->GetFieldsDescriptor();
    // A client's record buffer: the record and 4 bytes the cursor may use.
    esRecord.assign(static_cast<size_t>(esFields->GetRecordLength()) + 4, 0);
    esFrom = esRecord;
    esTo = esRecord;
    esFields->InitRecord(esRecord.data());
  }
  ~TEngineSide() {
    esCursor->Free();
    zdFree(esDatabase);
    zdFree(esSession);
    zdFree(esEngine);
  }

  void Begin() { Check(esDatabase->TransactionStart(false, false) == 0, "transaction"); }
  void Commit() { Check(esDatabase->TransactionCommit() == 0, "commit"); }

  void Insert(int32_t aKey) {
    const std::string text = Text(aKey);
    char s[kTextUnits + 1] = {};
    std::memcpy(s, text.data(), std::min<size_t>(text.size(), kTextUnits));
    const int32_t value = ValueOf(aKey);
    esFields->SetRecordField(0, esRecord.data(), &aKey);
    esFields->SetRecordField(1, esRecord.data(), s);
    esFields->SetRecordField(2, esRecord.data(), &value);
    const uint32_t code = esCursor->RecordInsert(zdltNoLock, esRecord.data());
    Check(code == 0, "insert", code);
  }

  void Lookup(int32_t aKey, TTotal& aTotal) {
    esFields->SetRecordField(0, esFrom.data(), &aKey);
    const uint32_t code = esCursor->RecordGetForKey(1, 0, false, esFrom.data(), esRecord.data(), true, true);
    Check(code == 0, "lookup", code);
    Take(aTotal);
  }

  // The rows aFirst .. aLast in key order.
  void Scan(int32_t aFirst, int32_t aLast, TTotal& aTotal) {
    esFields->SetRecordField(0, esFrom.data(), &aFirst);
    esFields->SetRecordField(0, esTo.data(), &aLast);
    uint32_t code = esCursor->RangeSet(1, 0, false, esFrom.data(), true, 1, 0, false, esTo.data(), true);
    Check(code == 0, "range", code);
    while ((code = esCursor->RecordGetNext(zdltNoLock, esRecord.data())) == 0) Take(aTotal);
    Check(code == 8706, "next", code);
  }

  // Every row once, in key order: the cache warm for the reads.
  int64_t ReadAll() {
    TTotal total;
    Check(esCursor->RangeReset() == 0 && esCursor->SetToBegin() == 0, "to the beginning");
    while (esCursor->RecordGetNext(zdltNoLock, esRecord.data()) == 0) Take(total);
    return total.Rows;
  }

 private:
  void Build() {
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"K", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"S", u"", zdtNullString, kTextUnits, 0, false);
    fields.AddField(u"V", u"", zdtInt32, 0, 0, false);
    TzdIndexDescriptor* byK = dictionary.EnsureIndicesDescriptor()->AddIndex(u"ByK", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byK->GetKeyDescriptor())->Add(0);
    const uint32_t code = esDatabase->TableBuild(false, u"T", u"", &dictionary, tsPersistent, false);
    Check(code == 0, "table build", code);
  }

  void Take(TTotal& aTotal) const {
    int32_t key = 0, value = 0;
    char text[kTextUnits + 1];
    bool isNull = false;
    esFields->GetRecordField(0, esRecord.data(), isNull, &key);
    esFields->GetRecordField(1, esRecord.data(), isNull, text);
    esFields->GetRecordField(2, esRecord.data(), isNull, &value);
    aTotal.Add(key, value, strnlen(text, sizeof text));
  }

  TzdServerEngine* esEngine = nullptr;
  TzdAbstractSession* esSession = nullptr;
  TzdAbstractDatabase* esDatabase = nullptr;
  TzdAbstractCursor* esCursor = nullptr;
  const TzdFieldsDescriptor* esFields = nullptr;
  std::vector<uint8_t> esRecord, esFrom, esTo;  // the row; the keys of a search
};

// --- the SQLite side ---------------------------------------------------------------

class TSqliteSide {
 public:
  TSqliteSide(const std::string& aPath, bool aWal) {
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    config.Journal = aWal ? "WAL" : "DELETE";
    ssDb = zdbench::OpenSqlite(aPath, config);
    zdbench::SqliteExec(ssDb,
                        "CREATE TABLE IF NOT EXISTS t(k INTEGER, s TEXT, v INTEGER);"
                        "CREATE UNIQUE INDEX IF NOT EXISTS t_k ON t(k)");
    ssInsert = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    ssLookup = Prepare("SELECT k, s, v FROM t WHERE k = ?");
    ssScan = Prepare("SELECT k, s, v FROM t WHERE k BETWEEN ? AND ? ORDER BY k");
    ssAll = Prepare("SELECT k, s, v FROM t ORDER BY k");
    ssBegin = Prepare("BEGIN");
    ssCommit = Prepare("COMMIT");
  }
  ~TSqliteSide() {
    for (sqlite3_stmt* s : {ssInsert, ssLookup, ssScan, ssAll, ssBegin, ssCommit}) sqlite3_finalize(s);
    sqlite3_close(ssDb);
  }

  void Begin() { Done(ssBegin); }
  void Commit() { Done(ssCommit); }

  void Insert(int32_t aKey) {
    const std::string text = Text(aKey);
    sqlite3_bind_int(ssInsert, 1, aKey);
    sqlite3_bind_text(ssInsert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int(ssInsert, 3, ValueOf(aKey));
    Done(ssInsert);
  }

  void Lookup(int32_t aKey, TTotal& aTotal) {
    sqlite3_bind_int(ssLookup, 1, aKey);
    Check(sqlite3_step(ssLookup) == SQLITE_ROW, "lookup");
    Take(ssLookup, aTotal);
    sqlite3_reset(ssLookup);
  }

  void Scan(int32_t aFirst, int32_t aLast, TTotal& aTotal) {
    sqlite3_bind_int(ssScan, 1, aFirst);
    sqlite3_bind_int(ssScan, 2, aLast);
    ReadRows(ssScan, aTotal);
  }

  int64_t ReadAll() {
    TTotal total;
    ReadRows(ssAll, total);
    return total.Rows;
  }

 private:
  sqlite3_stmt* Prepare(const char* aSql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(ssDb, aSql, -1, &statement, nullptr) == SQLITE_OK, aSql);
    return statement;
  }
  void Done(sqlite3_stmt* aStatement) {
    const int rc = sqlite3_step(aStatement);
    sqlite3_reset(aStatement);
    Check(rc == SQLITE_DONE, sqlite3_errmsg(ssDb), rc);
  }
  static void Take(sqlite3_stmt* aStatement, TTotal& aTotal) {
    const unsigned char* text = sqlite3_column_text(aStatement, 1);
    const int length = sqlite3_column_bytes(aStatement, 1);
    aTotal.Add(sqlite3_column_int(aStatement, 0), sqlite3_column_int(aStatement, 2),
               text != nullptr ? static_cast<size_t>(length) : 0);
  }
  static void ReadRows(sqlite3_stmt* aStatement, TTotal& aTotal) {
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(aStatement)) == SQLITE_ROW) Take(aStatement, aTotal);
    sqlite3_reset(aStatement);
    Check(rc == SQLITE_DONE, "scan", rc);
  }

  sqlite3* ssDb = nullptr;
  sqlite3_stmt *ssInsert = nullptr, *ssLookup = nullptr, *ssScan = nullptr, *ssAll = nullptr;
  sqlite3_stmt *ssBegin = nullptr, *ssCommit = nullptr;
};

// --- the cases ---------------------------------------------------------------------

enum class TCase { Autocommit, Bulk, Lookup, Scan };
const char* CaseName(TCase aCase) {
  switch (aCase) {
    case TCase::Autocommit: return "Autocommit";
    case TCase::Bulk: return "Bulk";
    case TCase::Lookup: return "Lookup";
    default: return "Scan";
  }
}
bool Reads(TCase aCase) { return aCase == TCase::Lookup || aCase == TCase::Scan; }

int64_t Syncs(const std::string& aSide) {
  return aSide == "engine" ? gEngineFiles->Syncs() : zdbench::SqliteSyncs();
}

// The table of a side on its folder: the engine's folder, or SQLite's file
// in its folder.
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

// aRows rows with shuffled keys 0 .. aRows - 1 in one transaction.
template <class TSide>
void Fill(TSide& aSide, int64_t aRows) {
  aSide.Begin();
  for (int32_t key : Shuffled(0, static_cast<int32_t>(aRows), 1)) aSide.Insert(key);
  aSide.Commit();
}

// The writes: a new folder every run.
void RunWrites(benchmark::State& aState, TCase aCase, const std::string& aSide, int64_t aRows) {
  double syncs = 0, commits = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder(aSide + "_write");
    WithSide(aSide, folder, [&](auto& aTable) {
      if (aCase == TCase::Autocommit) Fill(aTable, aRows);
      const std::vector<int32_t> keys = Shuffled(static_cast<int32_t>(aRows), gCommits, 2);
      const int64_t before = Syncs(aSide);
      zdbench::TzdResidentProbe probe;
      aState.ResumeTiming();
      if (aCase == TCase::Autocommit) {
        for (int32_t key : keys) aTable.Insert(key);
        commits += gCommits;
      } else {
        Fill(aTable, aRows);
        commits += 1;
      }
      aState.PauseTiming();
      syncs += static_cast<double>(Syncs(aSide) - before);
      probe.Report(aState);
    });
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  aState.counters["syncs"] = syncs / commits;
  const int64_t items = aCase == TCase::Autocommit ? gCommits : aRows;
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * items);
}

// The reads: one folder per side and size, filled on first use and kept.
void RunReads(benchmark::State& aState, TCase aCase, const std::string& aSide, int64_t aRows) {
  const std::string folder = gBase + "/" + aSide + "_read" + std::to_string(aRows);
  const bool filled = std::filesystem::exists(folder);
  if (!filled) NewFolder(aSide + "_read" + std::to_string(aRows));
  WithSide(aSide, folder, [&](auto& aTable) {
    if (!filled) Fill(aTable, aRows);
    Check(aTable.ReadAll() == aRows, "a full pass");
    const std::vector<int32_t> keys = Shuffled(0, static_cast<int32_t>(aRows), 3);
    const int32_t scans = std::max(1, gLookups / kRangeRows);
    TTotal total;
    zdbench::TzdResidentProbe probe;
    for (auto _ : aState) {
      if (aCase == TCase::Lookup) {
        for (int i = 0; i < gLookups; ++i) aTable.Lookup(keys[static_cast<size_t>(i) % keys.size()], total);
      } else {
        for (int i = 0; i < scans; ++i) {
          const int32_t first = keys[static_cast<size_t>(i) % keys.size()] % std::max<int32_t>(1, aRows - kRangeRows);
          aTable.Scan(first, first + kRangeRows - 1, total);
        }
      }
    }
    probe.Report(aState);
    benchmark::DoNotOptimize(total.Sum);
    aState.SetItemsProcessed(total.Rows);
  });
}

void RegisterCases(const zdbench::TzdBenchOptions& aOptions) {
  for (int64_t rows : aOptions.Sizes) {
    for (TCase c : {TCase::Autocommit, TCase::Bulk, TCase::Lookup, TCase::Scan}) {
      const std::vector<std::string> sides = Reads(c) ? std::vector<std::string>{"engine", "sqlite"} : kSides;
      for (int r = 0; r < aOptions.Rounds; ++r) {
        zdbench::RegisterSidesInTurn(r, sides, [&](const std::string& aSide) {
          const std::string name = std::string(CaseName(c)) + "/" + std::to_string(rows) + "/" + aSide + "/round" +
                                   std::to_string(r);
          benchmark::RegisterBenchmark(name.c_str(),
                                       [c, aSide, rows](benchmark::State& s) {
                                         if (Reads(c)) {
                                           RunReads(s, c, aSide, rows);
                                         } else {
                                           RunWrites(s, c, aSide, rows);
                                         }
                                       })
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
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--commits=", 10) == 0) {
      gCommits = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--lookups=", 10) == 0) {
      gLookups = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      gBase = argv[i] + 6;
    } else {
      args.push_back(argv[i]);
    }
  }
  zdbench::TzdBenchOptions options =
      zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {100000, 1000000});
  gBase = zdbench::WorkDirectory(gBase, "zdcursor-bench");
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdServerUnits());
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  RegisterCases(options);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows/s)", 24,
                                     {"syncs", "peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return 0;
}
