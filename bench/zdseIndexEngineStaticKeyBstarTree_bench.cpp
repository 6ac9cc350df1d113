// A table of 100,000 records kept by the static record engine with two
// B*-tree indexes (a unique integer N and a text S collated under French
// rules), beside SQLite doing the same work on a table with the same two
// indexes:
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseIndexEngineStaticKeyBstarTree_bench
//
// Cases (each side in files of a fresh temporary folder):
// - Insert/<side>: the 100,000 records (N in a scattered order) added with
//   both keys in one transaction and committed to the device (the engine's
//   commit with data syncs; SQLite with its rollback journal and
//   synchronous=FULL). One iteration is the whole load.
// - Lookup/<side>: a point lookup of N and the read of its record.
// - RangeInt/<side>: the records of 1,000 consecutive N in key order.
// - RangeText/<side>: the first 1,000 records from a text bound on, in
//   collated order.
// The table at the end shows items per second of each side and their ratio
// (above 1: the engine is faster). SQLite's collation calls an ICU collator
// of the same locale; the engine builds ICU sort keys into its index keys.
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
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/zdseHeaderAccess.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/zdsrBufferManager.h"
#include "engine/storage/zdsrUnits.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kRange = 1000;

// Words with capitals and French accents, all in code page 1252.
std::u16string Word(std::mt19937& aRandom) {
  static const char16_t* const kSyllables[] = {u"ba", u"\u00E9t", u"ri", u"Co", u"l\u00E0", u"mu", u"\u00C9s",
                                               u"te", u"ou", u"ch\u00E8", u"Za", u"ni",  u"pr\u00EA", u"s"};
  std::u16string w;
  const int n = 3 + static_cast<int>(aRandom() % 5);
  for (int s = 0; s < n; ++s) w += kSyllables[aRandom() % 14];
  return w;
}

// The rows both sides store: N a permutation of 0 .. kRecords - 1.
struct TRows {
  TRows() {
    std::mt19937 random(17);
    for (int i = 0; i < kRecords; ++i) {
      N.push_back(static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kRecords));
      S.push_back(Word(random));
    }
  }
  std::vector<int32_t> N;
  std::vector<std::u16string> S;
};
const TRows& Rows() {
  static const TRows* rows = new TRows();
  return *rows;
}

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

// The table "T" (N Int32, S text of 40), its file and engines.
class TEngineTable {
 public:
  explicit TEngineTable(const std::string& aPath) {
    Table.AddField(u"N", zdtInt32);
    Table.AddField(u"S", zdtNullString, 40);
    auto* byN = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"ByN", 0, idNone, u"")->GetKeyDescriptor());
    byN->Add(0);
    auto* byS = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"ByS", 0, idAll, u"")->GetKeyDescriptor());
    byS->Add(1, &TzdTextKeyFieldDescriptor::ClassInfo())->AddLocaleDescriptor()->SetLocale(1036);
    TzdBaseRecordDescriptor* record = Table.Table->AddRecordDescriptor();
    Manager = zdCreate<TzdBufferManager>(u"/tmp");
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
    const TRows& rows = Rows();
    const TzdFieldsDescriptor& fields = Table.Fields();
    TTransPtr t(zdCreate<TBenchTransaction>(Manager));
    for (int i = 0; i < kRecords; ++i) {
      fields.InitRecord(Record.data());
      fields.fsdSetFieldByIndexAsVariant(Record.data(), 0, TzdVariant::Integer(rows.N[i]));
      fields.fsdSetFieldByIndexAsVariant(Record.data(), 1, TzdVariant::UString(rows.S[i]));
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

int CollateUtf16(void* aCollator, int aLength1, const void* a, int aLength2, const void* b) {
  const UCollationResult r = ucol_strcoll(static_cast<const UCollator*>(aCollator), static_cast<const UChar*>(a),
                                          aLength1 / 2, static_cast<const UChar*>(b), aLength2 / 2);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

class TSqliteTable {
 public:
  explicit TSqliteTable(const std::string& aPath) {
    std::remove(aPath.c_str());
    sqlite3_open(aPath.c_str(), &Db);
    Collator = zdOpenLocaleCollator(1036, 0);
    sqlite3_create_collation_v2(Db, "FR", SQLITE_UTF16, Collator, &CollateUtf16, nullptr);
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA page_size=4096;");
    Exec("CREATE TABLE t(n INTEGER, s TEXT COLLATE FR); CREATE UNIQUE INDEX tn ON t(n); CREATE INDEX ts ON t(s);");
  }
  ~TSqliteTable() {
    for (sqlite3_stmt* s : {Lookup, RangeInt, RangeText}) sqlite3_finalize(s);
    sqlite3_close(Db);
    ucol_close(Collator);
  }
  void Exec(const char* aSql) { sqlite3_exec(Db, aSql, nullptr, nullptr, nullptr); }
  void Load() {
    const TRows& rows = Rows();
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      sqlite3_bind_int(insert, 1, rows.N[i]);
      sqlite3_bind_text16(insert, 2, rows.S[i].data(), static_cast<int>(rows.S[i].size() * 2), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  void Prepare() {
    sqlite3_prepare_v2(Db, "SELECT n, s FROM t WHERE n = ?", -1, &Lookup, nullptr);
    sqlite3_prepare_v2(Db, "SELECT n, s FROM t WHERE n >= ? AND n < ? ORDER BY n", -1, &RangeInt, nullptr);
    sqlite3_prepare_v2(Db, "SELECT n, s FROM t WHERE s >= ? ORDER BY s LIMIT 1000", -1, &RangeText, nullptr);
  }
  sqlite3* Db = nullptr;
  UCollator* Collator = nullptr;
  sqlite3_stmt* Lookup = nullptr;
  sqlite3_stmt* RangeInt = nullptr;
  sqlite3_stmt* RangeText = nullptr;
};

// The loaded tables of the read cases.
TEngineTable& LoadedEngine() {
  static TEngineTable* table = [] {
    auto* t = new TEngineTable(Folder("engine") + "/read.zd1");
    t->Load();
    return t;
  }();
  return *table;
}
TSqliteTable& LoadedSqlite() {
  static TSqliteTable* table = [] {
    auto* t = new TSqliteTable(Folder("sqlite") + "/read.db");
    t->Load();
    t->Prepare();
    return t;
  }();
  return *table;
}

// Each round loads a new table into a new file of aSide's folder; only the
// load is timed.
template <class TTable>
void Insert(benchmark::State& aState, const char* aSide, const char* aExtension) {
  int round = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string path = Folder(aSide) + "/load" + std::to_string(round++) + aExtension;
    auto table = std::make_unique<TTable>(path);
    aState.ResumeTiming();
    table->Load();
    aState.PauseTiming();
    table.reset();
    std::remove(path.c_str());
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kRecords);
}

void InsertEngine(benchmark::State& aState) { Insert<TEngineTable>(aState, "engine", ".zd1"); }
void InsertSqlite(benchmark::State& aState) { Insert<TSqliteTable>(aState, "sqlite", ".db"); }

void LookupEngine(benchmark::State& aState) {
  TEngineTable& table = LoadedEngine();
  TzdBaseIndexEngine* byN = table.Indices->biseGetIndex(0);
  TzdIndexPathPtr path(byN->CreateIndexPath());
  std::mt19937 random(5);
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back(table.Key(0, static_cast<int32_t>(random() % kRecords), u""));
  size_t i = 0;
  for (auto _ : aState) {
    if (!byN->FindKey(nullptr, keys[i].data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr)) std::abort();
    table.Records->ReadRecord(nullptr, path->RefNr, table.Buffer.data());
    benchmark::DoNotOptimize(table.Buffer.data());
    i = (i + 1) % keys.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}

void LookupSqlite(benchmark::State& aState) {
  TSqliteTable& table = LoadedSqlite();
  std::mt19937 random(5);
  std::vector<int32_t> keys;
  for (int i = 0; i < 1024; ++i) keys.push_back(static_cast<int32_t>(random() % kRecords));
  size_t i = 0;
  for (auto _ : aState) {
    sqlite3_bind_int(table.Lookup, 1, keys[i]);
    if (sqlite3_step(table.Lookup) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_text16(table.Lookup, 1));
    sqlite3_reset(table.Lookup);
    i = (i + 1) % keys.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}

// Walks kRange records of index aIndex from the key aFrom on.
void RangeEngine(benchmark::State& aState, int32_t aIndex) {
  TEngineTable& table = LoadedEngine();
  TzdBaseIndexEngine* index = table.Indices->biseGetIndex(aIndex);
  TzdIndexPathPtr path(index->CreateIndexPath());
  const std::vector<uint8_t> from = table.Key(aIndex, kRecords / 3, u"Co");
  const std::vector<uint8_t> to = table.Key(aIndex, kRecords / 3 + kRange, u"");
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

void RangeSqlite(benchmark::State& aState, bool aText) {
  TSqliteTable& table = LoadedSqlite();
  sqlite3_stmt* select = aText ? table.RangeText : table.RangeInt;
  const std::u16string from = u"Co";
  for (auto _ : aState) {
    if (aText) {
      sqlite3_bind_text16(select, 1, from.data(), static_cast<int>(from.size() * 2), SQLITE_STATIC);
    } else {
      sqlite3_bind_int(select, 1, kRecords / 3);
      sqlite3_bind_int(select, 2, kRecords / 3 + kRange);
    }
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text16(select, 1));
      ++rows;
    }
    sqlite3_reset(select);
    if (rows != kRange) aState.SkipWithError("wrong row count");
  }
  aState.SetItemsProcessed(aState.iterations() * kRange);
}

}  // namespace

int main(int argc, char** argv) {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  benchmark::RegisterBenchmark("Insert/engine", InsertEngine)->Iterations(2)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Insert/sqlite", InsertSqlite)->Iterations(2)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Lookup/engine", LookupEngine);
  benchmark::RegisterBenchmark("Lookup/sqlite", LookupSqlite);
  benchmark::RegisterBenchmark("RangeInt/engine", [](benchmark::State& s) { RangeEngine(s, 0); });
  benchmark::RegisterBenchmark("RangeInt/sqlite", [](benchmark::State& s) { RangeSqlite(s, false); });
  benchmark::RegisterBenchmark("RangeText/engine", [](benchmark::State& s) { RangeEngine(s, 1); });
  benchmark::RegisterBenchmark("RangeText/sqlite", [](benchmark::State& s) { RangeSqlite(s, true); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zdbench::TzdRatioReporter reporter({"engine", "sqlite"}, {"case", "engine items/s", "sqlite items/s"}, 12);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Folder("engine")).parent_path(), ignored);
  return 0;
}
