// Internal-path extra: the engine's side drives the SQL table proxy
// directly, not SQL through the statement interface; its cases are named
// "Proxy..." so that no table of figures mistakes them for a comparison of
// the engine's SQL with SQLite's (zdsqlVersus_bench gives that one).
//
// Changes to a table made through the SQL table proxy, beside SQLite making
// the same change the way its users do.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlTableProxy_bench [--sizes=N,...] [--rounds=N] [--dir=PATH]
//
// The table (N rows, 1,000,000 unless given, inserted in shuffled key
// order): an integer key K with a unique index, an integer V (distinct
// values in an order unrelated to K), a text S (about 30 characters)
// collated under French rules, and a float F. The cases:
// - AddIndexInt32: an index on V (duplicates allowed). engine: the table
//   proxy's AddIndex by column names, which has the table cursor write the
//   dictionary and build the index in bulk in a transaction of its own;
//   sqlite: CREATE INDEX t_v ON t(v);
// - AddIndexText: an index on S, collated under French rules. engine: as
//   above (the key field takes the field's French locale); sqlite: CREATE
//   INDEX t_s ON t(s), S declared COLLATE FR, a collation registered in
//   UTF-8 that calls the engine's ICU collator;
// - AddField: an integer column N, NULL in every row. engine: the table
//   proxy's AddField, a restructure of the whole table (the new table built
//   under a temporary name, the rows copied with the fields mapped by name,
//   the unique index on K built again, the new table put in the old one's
//   place), run to its end in the caller's thread; sqlite: the full rebuild
//   in one transaction (CREATE TABLE t_new, INSERT INTO t_new SELECT ...,
//   DROP TABLE t, ALTER TABLE t_new RENAME TO t, CREATE UNIQUE INDEX again);
// - AddColumn (SQLite alone, no ratio): ALTER TABLE t ADD COLUMN n INTEGER,
//   which changes only the schema text; printed apart as what SQLite does
//   when the new column needs no rewrite.
// The filling is not timed; after each run the result is checked (the new
// index read in order gives the same sequence of keys on every side; the
// new column is NULL in every row).
//
// Durability: each change survives a power cut once it returns.
// - engine: the index build and the restructure commit through the
//   folder's journal (the restructure's swap made durable from its note on);
// - sqlite: rollback journal, synchronous=FULL; sqlite_wal: write-ahead
//   log, synchronous=FULL.
// The syncs of each side per change are printed ("syncs"). Both sides have
// the same cache (128 MB: the engine's MaxRAM, SQLite's cache_size) and an
// exclusive hold on their files (an exclusive cursor under the proxy;
// locking_mode EXCLUSIVE). Wall-clock time; the sides take turns at going
// first; the table at the end gives the median of the rounds and the
// ratios (above 1: the engine is faster), with resident memory (peak_MB,
// growth_MB).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unicode/ucol.h>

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
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
const std::vector<std::string> kSqliteSides = {"sqlite", "sqlite_wal"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextUnits = 40;
constexpr uint32_t kFrench = 1036;

enum class TCase { AddIndexInt32, AddIndexText, AddField, AddColumn };

std::string gBase;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;
// The order-sensitive digest of the keys the new index gives, per case
// and size: every side must give the first side's.
std::map<std::string, uint64_t> gDigests;

void Check(bool aOk, const char* aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat, static_cast<long long>(aCode));
  std::abort();
}

// The row of key aKey (the text in UTF-8).
std::string Text(int32_t aKey) { return "fiche n° " + std::to_string(aKey) + " évaluée par l'équipe"; }
int32_t ValueOf(int32_t aKey) { return static_cast<int32_t>((static_cast<int64_t>(aKey) * 7919) % 1000003); }
double FloatOf(int32_t aKey) { return aKey * 0.25; }

uint64_t Digest(uint64_t aDigest, int32_t aKey) { return aDigest * 1000003u + static_cast<uint32_t>(aKey); }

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

// K, V, S (French), F; the unique index ByK.
void Describe(TzdDataDictionary& aTable) {
  TzdFieldsDescriptor& fields = *aTable.GetFieldsDescriptor();
  fields.AddField(u"K", u"", zdtInt32, 0, 0, false);
  fields.AddField(u"V", u"", zdtInt32, 0, 0, false);
  fields.AddField(u"S", u"", zdtNullString, kTextUnits, 0, false)->AddLocaleDescriptor()->SetLocale(kFrench);
  fields.AddField(u"F", u"", zdtDouble, 0, 0, false);
  TzdMainIndicesDescriptor& indices = *aTable.EnsureIndicesDescriptor();
  static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByK", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
}

// An engine of its own on a folder with one database and a database proxy
// over it.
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
    if (esTable != nullptr) zdFree(esTable);
    zdFree(esProxy);
    zdFree(esDatabase);
    zdFree(esSession);
    zdFree(esEngine);
  }

  // The table "T" with aRows rows in one transaction.
  void Fill(int64_t aRows) {
    TzdDataDictionary dictionary;
    Describe(dictionary);
    uint32_t code = esDatabase->TableBuild(false, u"T", u"", &dictionary, tsPersistent, false);
    Check(code == 0, "table build", code);
    TzdAbstractCursor* cursor = Open();
    const TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    Check(esDatabase->TransactionStart(false, false) == 0, "transaction");
    for (int32_t key : Shuffled(static_cast<int32_t>(aRows))) {
      // The field holds code page 1252.
      const std::string text = zdWideStringToString(zdUtf8ToUtf16(Text(key)), 1252);
      char s[kTextUnits + 1] = {};
      std::memcpy(s, text.data(), std::min<size_t>(text.size(), kTextUnits));
      const int32_t v = ValueOf(key);
      const double f = FloatOf(key);
      fields.InitRecord(record.data());
      fields.SetRecordField(0, record.data(), &key);
      fields.SetRecordField(1, record.data(), &v);
      fields.SetRecordField(2, record.data(), s);
      fields.SetRecordField(3, record.data(), &f);
      code = cursor->RecordInsert(zdltNoLock, record.data());
      Check(code == 0, "insert", code);
    }
    Check(esDatabase->TransactionCommit() == 0, "commit");
    cursor->Free();
  }

  // A table proxy over an exclusive cursor on "T" (not timed).
  void Prepare() {
    auto* cursor = static_cast<TzdSqlAbstractCursor*>(Open());
    esTable = zdCreate<TzdSqlTableProxy>(nullptr, esProxy, cursor, u"T", u"", somWriteExclusive, false);
  }

  void Change(TCase aCase) {
    switch (aCase) {
      case TCase::AddIndexInt32:
        Check(esTable->AddIndex(u"ByV", TzdSqlStringArray{u"V"}, idAll, false, false) == 0, "add index on V");
        break;
      case TCase::AddIndexText:
        Check(esTable->AddIndex(u"ByS", TzdSqlStringArray{u"S"}, idAll, false, false) == 0, "add index on S");
        break;
      default: {
        TzdSqlAddFieldArgs field;
        field.Name = u"N";
        field.Type = zdtInt32;
        const uint32_t code = esTable->AddField(field);
        Check(code == 0, "add field", code);
      }
    }
  }

  // The keys the index aIndex gives, digested; the rows; whether field
  // aNullField (when >= 0) is NULL in every row.
  void Read(const char16_t* aIndex, int32_t aNullField, uint64_t& aDigest, int64_t& aRows) {
    if (esTable != nullptr) {
      zdFree(esTable);
      esTable = nullptr;
    }
    TzdAbstractCursor* cursor = Open();
    Check(cursor->SwitchToIndex(aIndex, 0, false) == 0 && cursor->SetToBegin() == 0, "index");
    const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    aDigest = 0;
    aRows = 0;
    uint32_t code = 0;
    while ((code = cursor->RecordGetNext(zdltNoLock, record.data())) == 0) {
      int32_t key = 0;
      bool isNull = false;
      fields.GetRecordField(0, record.data(), isNull, &key);
      if (aNullField >= 0) Check(fields.IsRecordFieldNull(aNullField, record.data()), "an added field left NULL");
      aDigest = Digest(aDigest, key);
      ++aRows;
    }
    Check(code == 8706, "next", code);
    cursor->Free();
  }

 private:
  TzdAbstractCursor* Open() {
    TzdAbstractCursor* cursor = nullptr;
    const uint32_t code = esDatabase->CursorOpen(cursor, u"T", u"", omReadWrite, smExclusive, 0, false);
    Check(code == 0, "cursor", code);
    return cursor;
  }

  TzdServerEngine* esEngine = nullptr;
  TzdAbstractSession* esSession = nullptr;
  TzdServerDatabase* esDatabase = nullptr;
  TzdSqlDatabaseProxy* esProxy = nullptr;
  TzdSqlTableProxy* esTable = nullptr;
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
                        "CREATE TABLE t(k INTEGER, v INTEGER, s TEXT COLLATE FR, f REAL);"
                        "CREATE UNIQUE INDEX t_k ON t(k)");
    zdbench::SqliteExec(ssDb, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(ssDb, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
    for (int32_t key : Shuffled(static_cast<int32_t>(aRows))) {
      const std::string text = Text(key);
      sqlite3_bind_int(insert, 1, key);
      sqlite3_bind_int(insert, 2, ValueOf(key));
      sqlite3_bind_text(insert, 3, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 4, FloatOf(key));
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zdbench::SqliteExec(ssDb, "COMMIT");
  }

  void Prepare() {}

  void Change(TCase aCase) {
    switch (aCase) {
      case TCase::AddIndexInt32:
        zdbench::SqliteExec(ssDb, "CREATE INDEX t_v ON t(v)");
        break;
      case TCase::AddIndexText:
        zdbench::SqliteExec(ssDb, "CREATE INDEX t_s ON t(s)");
        break;
      case TCase::AddField:
        zdbench::SqliteExec(ssDb,
                            "BEGIN;"
                            "CREATE TABLE t_new(k INTEGER, v INTEGER, s TEXT COLLATE FR, f REAL, n INTEGER);"
                            "INSERT INTO t_new(k, v, s, f) SELECT k, v, s, f FROM t;"
                            "DROP TABLE t;"
                            "ALTER TABLE t_new RENAME TO t;"
                            "CREATE UNIQUE INDEX t_k ON t(k);"
                            "COMMIT");
        break;
      case TCase::AddColumn:
        zdbench::SqliteExec(ssDb, "ALTER TABLE t ADD COLUMN n INTEGER");
        break;
    }
  }

  void Read(const char* aIndex, const char* aOrder, bool aNullN, uint64_t& aDigest, int64_t& aRows) {
    const std::string sql = std::string("SELECT k") + (aNullN ? ", n" : "") + " FROM t INDEXED BY " + aIndex +
                            " ORDER BY " + aOrder;
    sqlite3_stmt* all = nullptr;
    Check(sqlite3_prepare_v2(ssDb, sql.c_str(), -1, &all, nullptr) == SQLITE_OK, "prepare");
    aDigest = 0;
    aRows = 0;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW) {
      if (aNullN) Check(sqlite3_column_type(all, 1) == SQLITE_NULL, "an added column left NULL");
      aDigest = Digest(aDigest, sqlite3_column_int(all, 0));
      ++aRows;
    }
    sqlite3_finalize(all);
    Check(rc == SQLITE_DONE, "read", rc);
  }

 private:
  sqlite3* ssDb = nullptr;
  UCollator* ssCollator = nullptr;
};

// --- the cases ---------------------------------------------------------------------

const char* CaseName(TCase aCase) {
  switch (aCase) {
    case TCase::AddIndexInt32:
      return "ProxyAddIndexInt32";
    case TCase::AddIndexText:
      return "ProxyAddIndexText";
    case TCase::AddField:
      return "ProxyAddField";
    default:
      return "AddColumn";
  }
}

int64_t Syncs(const std::string& aSide) {
  return aSide == "engine" ? gEngineFiles->Syncs() : zdbench::SqliteSyncs();
}

// The new index (the unique one on K after a column is added) read in
// order: its digest, the rows, the new column NULL throughout.
void Verify(TEngineSide& aSide, TCase aCase, uint64_t& aDigest, int64_t& aRows) {
  switch (aCase) {
    case TCase::AddIndexInt32:
      return aSide.Read(u"ByV", -1, aDigest, aRows);
    case TCase::AddIndexText:
      return aSide.Read(u"ByS", -1, aDigest, aRows);
    default:
      return aSide.Read(u"ByK", 4, aDigest, aRows);
  }
}
void Verify(TSqliteSide& aSide, TCase aCase, uint64_t& aDigest, int64_t& aRows) {
  switch (aCase) {
    case TCase::AddIndexInt32:
      return aSide.Read("t_v", "v", false, aDigest, aRows);
    case TCase::AddIndexText:
      return aSide.Read("t_s", "s", false, aDigest, aRows);
    default:
      return aSide.Read("t_k", "k", true, aDigest, aRows);
  }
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

void RunChange(benchmark::State& aState, const std::string& aSide, TCase aCase, int64_t aRows) {
  double syncs = 0;
  const std::string digestKey = std::string(CaseName(aCase)) + "/" + std::to_string(aRows);
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder(aSide + "_change");
    WithSide(aSide, folder, [&](auto& aTable) {
      aTable.Fill(aRows);
      aTable.Prepare();
      const int64_t before = Syncs(aSide);
      zdbench::TzdResidentProbe probe;
      aState.ResumeTiming();
      aTable.Change(aCase);
      aState.PauseTiming();
      syncs += static_cast<double>(Syncs(aSide) - before);
      probe.Report(aState);
      uint64_t digest = 0;
      int64_t rows = 0;
      Verify(aTable, aCase, digest, rows);
      Check(rows == aRows, "every row through the index", rows);
      auto [known, fresh] = gDigests.emplace(digestKey, digest);
      Check(fresh || known->second == digest, "the same key order as the other sides");
    });
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  aState.counters["syncs"] = syncs / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aRows);
}

void RegisterCases(const zdbench::TzdBenchOptions& aOptions) {
  const TCase cases[] = {TCase::AddIndexInt32, TCase::AddIndexText, TCase::AddField, TCase::AddColumn};
  for (int64_t rows : aOptions.Sizes) {
    for (TCase c : cases) {
      const std::vector<std::string>& sides = c == TCase::AddColumn ? kSqliteSides : kSides;
      for (int r = 0; r < aOptions.Rounds; ++r) {
        zdbench::RegisterSidesInTurn(r, sides, [&](const std::string& aSide) {
          const std::string name = std::string(CaseName(c)) + "/" + std::to_string(rows) + "/" + aSide + "/round" +
                                   std::to_string(r);
          benchmark::RegisterBenchmark(name.c_str(),
                                       [aSide, c, rows](benchmark::State& s) { RunChange(s, aSide, c, rows); })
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
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000000});
  gBase = zdbench::WorkDirectory(gBase, "zdsqltableproxy-bench");
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  // The record mappers the restructure copies through.
  zdStartupUnits(zdsdMappingUnits());
  zdStartupUnits(zdServerUnits());
  zdStartupUnits(zdSqlUnits());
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
