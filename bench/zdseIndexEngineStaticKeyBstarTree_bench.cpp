// A table of records kept by the static record engine with two B*-tree
// indexes (a unique integer N and a text S collated under French rules),
// beside SQLite doing the same work on a table with the same two indexes,
// configured as docs/conventions.md's checklist says:
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseIndexEngineStaticKeyBstarTree_bench [--sizes=N,...] [--rounds=N]
//
// Sizes: 100,000, 1,000,000 and 10,000,000 records unless --sizes says
// otherwise. Both sides get a 10 MB cache (the buffer manager's MaxRAM and
// SQLite's cache_size), hold their files exclusively (SQLite's
// locking_mode=EXCLUSIVE), compare S with the same ICU collator (SQLite's
// collation is registered in UTF-8, the database's encoding, and the text is
// bound as UTF-8) and reuse prepared statements.
//
// Cases, each in rounds (3 unless --rounds=N) with the sides taking turns at
// going first, measured in wall-clock time:
// - Insert/<size>/<side>: the records (N in a scattered order) added with
//   both keys in one transaction into a new file and committed to the
//   device. Durability: the engine writes the file and syncs it once
//   (without a journal: the server's journal is not part of this
//   benchmark); "sqlite" uses its rollback journal and "sqlite_wal" its
//   write-ahead log, both with synchronous=FULL. The syncs each side made
//   are counted ("syncs"), and the resident memory the load reached is
//   printed ("peak_MB", and "growth_MB" above what the process held
//   before, which includes the benchmark's own rows).
// - Lookup/<size>/<side>: a point lookup of N and the read of its record.
// - RangeInt/<size>/<side>: the records of 1,000 consecutive N in key order.
// - RangeText/<size>/<side>: the first 1,000 records from a text bound on, in
//   collated order.
// The table at the end shows the median items per second of each side and
// the ratios (above 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"

namespace {

constexpr int kRange = 1000;
constexpr int kCacheMB = 10;
const std::vector<std::string> kSides = {"engine", "sqlite"};
const std::vector<std::string> kInsertSides = {"engine", "sqlite", "sqlite_wal"};

// Words with capitals and French accents, all in code page 1252.
std::u16string Word(std::mt19937& aRandom) {
  static const char16_t* const kSyllables[] = {u"ba", u"\u00E9t", u"ri", u"Co", u"l\u00E0", u"mu", u"\u00C9s",
                                               u"te", u"ou", u"ch\u00E8", u"Za", u"ni",  u"pr\u00EA", u"s"};
  std::u16string w;
  const int n = 3 + static_cast<int>(aRandom() % 5);
  for (int s = 0; s < n; ++s) w += kSyllables[aRandom() % 14];
  return w;
}

// The rows both sides store: N a permutation of 0 .. size - 1, S in UTF-16
// for the engine's variants and in UTF-8 for SQLite.
struct TRows {
  explicit TRows(int64_t aSize) {
    std::mt19937 random(17);
    N.reserve(static_cast<size_t>(aSize));
    S16.reserve(static_cast<size_t>(aSize));
    S8.reserve(static_cast<size_t>(aSize));
    for (int64_t i = 0; i < aSize; ++i) {
      N.push_back(static_cast<int32_t>((i * 7919) % aSize));
      S16.push_back(Word(random));
      S8.push_back(zdUtf16ToUtf8(S16.back()));
    }
  }
  int64_t Size() const { return static_cast<int64_t>(N.size()); }
  std::vector<int32_t> N;
  std::vector<std::u16string> S16;
  std::vector<std::string> S8;
};

std::string Folder(const char* aSide) {
  static const std::string base = [] {
    char pattern[] = "/tmp/zdbtree-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  const std::string folder = base + "/" + aSide;
  std::filesystem::create_directories(folder);
  return folder;
}

// A level-0 commit as the server makes it, brought to the device.
class TBenchTransaction : public TzdLevelZeroTransaction {
 public:
  explicit TBenchTransaction(TzdBufferManager* aManager) : TzdLevelZeroTransaction(aManager, true) {}
};
using TTransPtr = std::unique_ptr<TBenchTransaction, TzdFreeDeleter>;

// The table "T" (N Int32, S text of 40), its file and engines, in a buffer
// manager of its own with the default settings (MaxRAM 10 MB).
class TEngineTable {
 public:
  TEngineTable(const std::string& aPath, const TRows& aRows) : Rows(aRows) {
    Table.AddField(u"N", zdtInt32);
    Table.AddField(u"S", zdtNullString, 40);
    auto* byN = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"ByN", 0, idNone, u"")->GetKeyDescriptor());
    byN->Add(0);
    auto* byS = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"ByS", 0, idAll, u"")->GetKeyDescriptor());
    byS->Add(1, &TzdTextKeyFieldDescriptor::ClassInfo())->AddLocaleDescriptor()->SetLocale(1036);
    TzdBaseRecordDescriptor* record = Table.Table->AddRecordDescriptor();
    Manager = zdCreate<TzdBufferManager>(zdUtf8ToUtf16(Folder("engine")));
    File = TzdBaseFile::Alloc(true, zdUtf8ToUtf16(aPath), Manager);
    File->fiKavroVersion = 30000;
    File->fiBlockSize = zdbs4k;
    File->fiStreamEngineName = kzdDefaultEngineName;
    File->OpenFile(omReadWrite, smExclusive, true, false);
    TTransPtr t(zdCreate<TBenchTransaction>(Manager));
    File->AddHeader(t.get(), {}, kzdHeaderSignature2x);
    t->Commit();
    Main = zdCreate<TzdBlockAccess>(File, 0, u"t", nullptr);
    IndexAccess = zdCreate<TzdBlockAccess>(File, Table.Indices().GetID(), u"t", Main);
    RecordAccess = zdCreate<TzdBlockAccess>(File, record->GetID(), u"t", Main);
    Record.resize(static_cast<size_t>(Table.Fields().GetRecordLength()));
    Buffer.resize(Record.size());
    t.reset(zdCreate<TBenchTransaction>(Manager));
    Records = TzdBaseRecordEngine::CreateEngine(record, {RecordAccess}, t.get());
    Indices = TzdBaseIndicesEngine::CreateEngine(&Table.Indices(), {IndexAccess}, Records, t.get(), false);
    t->Commit();
  }
  ~TEngineTable() {
    zdFree(Indices);
    zdFree(Records);
    zdFree(RecordAccess);
    zdFree(IndexAccess);
    zdFree(Main);
    Manager->RemoveFile(File);
    File->CloseFile();
    zdFree(File);
    zdFree(Manager);
  }

  void Load() {
    const TzdFieldsDescriptor& fields = Table.Fields();
    TTransPtr t(zdCreate<TBenchTransaction>(Manager));
    for (int64_t i = 0; i < Rows.Size(); ++i) {
      fields.InitRecord(Record.data());
      fields.fsdSetFieldByIndexAsVariant(Record.data(), 0, TzdVariant::Integer(Rows.N[i]));
      fields.fsdSetFieldByIndexAsVariant(Record.data(), 1, TzdVariant::UString(Rows.S16[i]));
      TzdRecordRef ref = 0;
      Records->AddRecord(t.get(), ref, Record.data());
      if (Indices->InsertKeys(t.get(), ref, Record.data(), nullptr) != 0) std::abort();
    }
    t->Commit();
  }

  // The key of index aIndex for a record with N = aN and S = aS.
  std::vector<uint8_t> Key(int32_t aIndex, int32_t aN, const std::u16string& aS) {
    const TzdFieldsDescriptor& fields = Table.Fields();
    fields.InitRecord(Record.data());
    fields.fsdSetFieldByIndexAsVariant(Record.data(), 0, TzdVariant::Integer(aN));
    fields.fsdSetFieldByIndexAsVariant(Record.data(), 1, TzdVariant::UString(aS));
    const TzdBaseKeyEngine* keys = Indices->biseGetIndex(aIndex)->GetKeyEngine();
    std::vector<uint8_t> key(keys->GetKeyLength());
    keys->BuildKey(Record.data(), key.data(), 0, true);
    return key;
  }

  const TRows& Rows;
  zd_test::TTable Table;
  TzdBufferManager* Manager = nullptr;
  TzdBaseFile* File = nullptr;
  TzdBlockAccess* Main = nullptr;
  TzdBlockAccess* IndexAccess = nullptr;
  TzdBlockAccess* RecordAccess = nullptr;
  TzdBaseRecordEngine* Records = nullptr;
  TzdBaseIndicesEngine* Indices = nullptr;
  std::vector<uint8_t> Record;
  std::vector<uint8_t> Buffer;
};

class TSqliteTable {
 public:
  TSqliteTable(const std::string& aPath, const TRows& aRows, const char* aJournal) : Rows(aRows) {
    std::remove(aPath.c_str());
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    config.Journal = aJournal;
    Db = zdbench::OpenSqlite(aPath, config);
    Collator = zdOpenLocaleCollator(1036, 0);
    zdbench::RegisterCollation(Db, "FR", Collator);
    zdbench::SqliteExec(Db, "CREATE TABLE t(n INTEGER, s TEXT COLLATE FR)");
    zdbench::SqliteExec(Db, "CREATE UNIQUE INDEX tn ON t(n)");
    zdbench::SqliteExec(Db, "CREATE INDEX ts ON t(s)");
  }
  ~TSqliteTable() {
    for (sqlite3_stmt* s : {Lookup, RangeInt, RangeText}) sqlite3_finalize(s);
    sqlite3_close(Db);
    ucol_close(Collator);
  }
  void Load() {
    zdbench::SqliteExec(Db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (int64_t i = 0; i < Rows.Size(); ++i) {
      sqlite3_bind_int(insert, 1, Rows.N[i]);
      sqlite3_bind_text(insert, 2, Rows.S8[i].data(), static_cast<int>(Rows.S8[i].size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zdbench::SqliteExec(Db, "COMMIT");
  }
  void Prepare() {
    sqlite3_prepare_v2(Db, "SELECT n, s FROM t WHERE n = ?", -1, &Lookup, nullptr);
    sqlite3_prepare_v2(Db, "SELECT n, s FROM t WHERE n >= ? AND n < ? ORDER BY n", -1, &RangeInt, nullptr);
    sqlite3_prepare_v2(Db, "SELECT n, s FROM t WHERE s >= ? ORDER BY s LIMIT 1000", -1, &RangeText, nullptr);
  }
  const TRows& Rows;
  sqlite3* Db = nullptr;
  UCollator* Collator = nullptr;
  sqlite3_stmt* Lookup = nullptr;
  sqlite3_stmt* RangeInt = nullptr;
  sqlite3_stmt* RangeText = nullptr;
};

// The rows of the size being measured, and its loaded tables for the read
// cases (made on first use; a new size frees the previous one's).
struct TSizeData {
  explicit TSizeData(int64_t aSize) : Rows(aSize) {}
  TRows Rows;
  std::unique_ptr<TEngineTable> Engine;
  std::unique_ptr<TSqliteTable> Sqlite;
};
std::unique_ptr<TSizeData> gData;

TSizeData& Data(int64_t aSize) {
  if (gData == nullptr || gData->Rows.Size() != aSize) {
    gData.reset();
    gData = std::make_unique<TSizeData>(aSize);
  }
  return *gData;
}
TEngineTable& LoadedEngine(int64_t aSize) {
  TSizeData& data = Data(aSize);
  if (data.Engine == nullptr) {
    data.Engine = std::make_unique<TEngineTable>(Folder("engine") + "/read.zd1", data.Rows);
    data.Engine->Load();
  }
  return *data.Engine;
}
TSqliteTable& LoadedSqlite(int64_t aSize) {
  TSizeData& data = Data(aSize);
  if (data.Sqlite == nullptr) {
    data.Sqlite = std::make_unique<TSqliteTable>(Folder("sqlite") + "/read.db", data.Rows, "DELETE");
    data.Sqlite->Load();
    data.Sqlite->Prepare();
  }
  return *data.Sqlite;
}

zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;

// One load of a new table into a new file of the side's folder; only the
// load is timed. Reports the syncs and the resident memory it took.
void Insert(benchmark::State& aState, const std::string& aSide, int64_t aSize) {
  const TRows& rows = Data(aSize).Rows;
  int round = 0;
  double syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const bool engine = aSide == "engine";
    const std::string path = Folder(aSide.c_str()) + "/load" + std::to_string(round++) + (engine ? ".zd1" : ".db");
    std::unique_ptr<TEngineTable> engineTable;
    std::unique_ptr<TSqliteTable> sqliteTable;
    if (engine) {
      engineTable = std::make_unique<TEngineTable>(path, rows);
    } else {
      sqliteTable = std::make_unique<TSqliteTable>(path, rows, aSide == "sqlite" ? "DELETE" : "WAL");
    }
    const int64_t syncsBefore = engine ? gEngineFiles->Syncs() : zdbench::SqliteSyncs();
    zdbench::TzdResidentProbe memory;
    aState.ResumeTiming();
    if (engine) {
      engineTable->Load();
    } else {
      sqliteTable->Load();
    }
    aState.PauseTiming();
    memory.Report(aState);
    syncs += static_cast<double>((engine ? gEngineFiles->Syncs() : zdbench::SqliteSyncs()) - syncsBefore);
    engineTable.reset();
    sqliteTable.reset();
    std::remove(path.c_str());
    std::remove((path + "-wal").c_str());
    aState.ResumeTiming();
  }
  aState.counters["syncs"] = syncs / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(aState.iterations() * aSize);
}

// Keys spread over the whole table, so that the cache holds few of them.
std::vector<int32_t> LookupKeys(int64_t aSize) {
  std::mt19937 random(5);
  std::vector<int32_t> keys(1 << 16);
  for (int32_t& k : keys) k = static_cast<int32_t>(random() % aSize);
  return keys;
}

void LookupEngine(benchmark::State& aState, int64_t aSize) {
  TEngineTable& table = LoadedEngine(aSize);
  TzdBaseIndexEngine* byN = table.Indices->biseGetIndex(0);
  TzdIndexPathPtr path(byN->CreateIndexPath());
  std::vector<std::vector<uint8_t>> keys;
  for (int32_t k : LookupKeys(aSize)) keys.push_back(table.Key(0, k, u""));
  size_t i = 0;
  for (auto _ : aState) {
    if (!byN->FindKey(nullptr, keys[i].data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr)) std::abort();
    table.Records->ReadRecord(nullptr, path->RefNr, table.Buffer.data());
    benchmark::DoNotOptimize(table.Buffer.data());
    i = (i + 1) % keys.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}

void LookupSqlite(benchmark::State& aState, int64_t aSize) {
  TSqliteTable& table = LoadedSqlite(aSize);
  const std::vector<int32_t> keys = LookupKeys(aSize);
  size_t i = 0;
  for (auto _ : aState) {
    sqlite3_bind_int(table.Lookup, 1, keys[i]);
    if (sqlite3_step(table.Lookup) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_text(table.Lookup, 1));
    sqlite3_reset(table.Lookup);
    i = (i + 1) % keys.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}

// Walks kRange records of index aIndex from the key aFrom on.
void RangeEngine(benchmark::State& aState, int64_t aSize, int32_t aIndex) {
  TEngineTable& table = LoadedEngine(aSize);
  TzdBaseIndexEngine* index = table.Indices->biseGetIndex(aIndex);
  TzdIndexPathPtr path(index->CreateIndexPath());
  const int32_t first = static_cast<int32_t>(aSize / 3);
  const std::vector<uint8_t> from = table.Key(aIndex, first, u"Co");
  const std::vector<uint8_t> to = table.Key(aIndex, first + kRange, u"");
  TzdRangeInfo start;
  start.riKey = from.data();
  start.riValid = true;
  TzdRangeInfo end;
  end.riKey = to.data();
  end.riExclusive = true;
  end.riValid = aIndex == 0;
  void* data = table.Buffer.data();
  for (auto _ : aState) {
    int rows = 0;
    index->Iterate(nullptr, path.get(), &data, nullptr,
                   [&](void*, TzdRecordRef, const void* aRecord) {
                     benchmark::DoNotOptimize(aRecord);
                     return ++rows == kRange ? rirStop : rirContinue;
                   },
                   nullptr, start, end, nullptr, nullptr);
    if (rows != kRange) aState.SkipWithError("wrong row count");
  }
  aState.SetItemsProcessed(aState.iterations() * kRange);
}

void RangeSqlite(benchmark::State& aState, int64_t aSize, bool aText) {
  TSqliteTable& table = LoadedSqlite(aSize);
  sqlite3_stmt* select = aText ? table.RangeText : table.RangeInt;
  const int32_t first = static_cast<int32_t>(aSize / 3);
  for (auto _ : aState) {
    if (aText) {
      sqlite3_bind_text(select, 1, "Co", 2, SQLITE_STATIC);
    } else {
      sqlite3_bind_int(select, 1, first);
      sqlite3_bind_int(select, 2, first + kRange);
    }
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      ++rows;
    }
    sqlite3_reset(select);
    if (rows != kRange) aState.SkipWithError("wrong row count");
  }
  aState.SetItemsProcessed(aState.iterations() * kRange);
}

void Register(const std::string& aName, std::function<void(benchmark::State&)> aRun, bool aOnce) {
  auto* b = benchmark::RegisterBenchmark(aName.c_str(), std::move(aRun))->UseRealTime();
  if (aOnce) b->Iterations(1)->Unit(benchmark::kMillisecond);
}

// Every case of one size: the inserts of every round first, then the reads.
void RegisterSize(int64_t aSize, int aRounds) {
  const std::string size = "/" + std::to_string(aSize);
  for (int r = 0; r < aRounds; ++r) {
    const std::string round = "/round" + std::to_string(r);
    zdbench::RegisterSidesInTurn(r, kInsertSides, [&](const std::string& aSide) {
      Register("Insert" + size + "/" + aSide + round, [aSide, aSize](benchmark::State& s) { Insert(s, aSide, aSize); },
               true);
    });
  }
  for (int r = 0; r < aRounds; ++r) {
    const std::string round = "/round" + std::to_string(r);
    zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
      const bool engine = aSide == "engine";
      Register("Lookup" + size + "/" + aSide + round, [engine, aSize](benchmark::State& s) {
        engine ? LookupEngine(s, aSize) : LookupSqlite(s, aSize);
      }, false);
      Register("RangeInt" + size + "/" + aSide + round, [engine, aSize](benchmark::State& s) {
        engine ? RangeEngine(s, aSize, 0) : RangeSqlite(s, aSize, false);
      }, false);
      Register("RangeText" + size + "/" + aSide + round, [engine, aSize](benchmark::State& s) {
        engine ? RangeEngine(s, aSize, 1) : RangeSqlite(s, aSize, true);
      }, false);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv, {100000, 1000000, 10000000});
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  for (int64_t size : options.Sizes) RegisterSize(size, options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kInsertSides, "case (median of the rounds)", 24,
                                     {"syncs", "peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gData.reset();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Folder("engine")).parent_path(), ignored);
  return 0;
}
