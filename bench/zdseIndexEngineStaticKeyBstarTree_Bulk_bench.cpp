// Building an index over rows that are already stored: the B*-tree's bulk
// builder beside SQLite's CREATE INDEX on the same rows.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseIndexEngineStaticKeyBstarTree_Bulk_bench [--sizes=N,...] [--rounds=N]
//
// The rows (100,000, 1,000,000 and 10,000,000 unless --sizes says
// otherwise) have an Int32 column drawn from 1000 values and 35 random
// bytes; the index is unique on both, a 40-byte key. Both sides get the same
// 1 GB cache (the buffer manager's MaxRAM, SQLite's cache_size) and hold
// their files exclusively (SQLite's locking_mode=EXCLUSIVE).
// - engine: the rows are records of the static record engine in a table
//   file of a temporary folder (committed, the cache warm); one build walks
//   the records with the record engine's Iterate, gives each to the bulk
//   builder (InsertKey) and finishes with Finalize, in a transaction that is
//   rolled back after the measurement.
// - sqlite: "CREATE UNIQUE INDEX" on a table of the same rows in a database
//   file of the same folder (warmed by a scan), inside BEGIN and rolled back
//   after the measurement.
// Neither side commits, so no file sync is measured. The resident memory a
// build reached is printed ("peak_MB", and "growth_MB" above what the
// process held before it).
//
// Every case runs in rounds (3 unless --rounds=N), the sides taking turns at
// going first, in wall-clock time. The table at the end holds the median
// rows per second of each side and their ratio (above 1: the engine is
// faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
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
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree_Bulk.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/zdsrUnits.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

constexpr int32_t kBytes = 35;
constexpr int32_t kCacheMB = 1024;
const std::vector<std::string> kSides = {"engine", "sqlite"};
std::string gFolder;

using TBenchTransaction = TzdLevelZeroTransaction;
using TTransPtr = std::unique_ptr<TBenchTransaction, TzdFreeDeleter>;

struct TRow {
  int32_t A;
  uint8_t B[kBytes];
};

std::vector<TRow> MakeRows(int64_t aRows) {
  std::mt19937_64 random(11);
  std::vector<TRow> rows(static_cast<size_t>(aRows));
  for (TRow& row : rows) {
    row.A = static_cast<int32_t>(random() % 1000);
    for (uint8_t& b : row.B) b = static_cast<uint8_t>(random());
  }
  return rows;
}


// The engine's table: one file, the records kept by the static record
// engine, a unique index on (A, B) that the builds fill and roll back.
struct TEngineSide {
  zd_test::TTable Table;
  TzdBufferManager* Manager = nullptr;
  TzdBaseFile* File = nullptr;
  TzdBlockAccess* Main = nullptr;
  TzdBlockAccess* IndexAccess = nullptr;
  TzdBlockAccess* RecordAccess = nullptr;
  TzdBaseRecordEngine* Records = nullptr;
  TzdBaseIndicesEngine* Indices = nullptr;

  explicit TEngineSide(const std::vector<TRow>& aRows) {
    Table.AddField(u"A", zdtInt32);
    Table.AddField(u"B", zdtByteArray, kBytes);
    auto* key = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"AB", 0, idNone, u"")->GetKeyDescriptor());
    key->Add(0);
    key->Add(1);
    TzdBaseRecordDescriptor* record = Table.Table->AddRecordDescriptor();
    TzdBaseIndicesEngine::CheckValidTable(Table.Table);

    Manager = zdCreate<TzdBufferManager>(zdUtf8ToUtf16(gFolder));
    Manager->SetMaxRAM(kCacheMB);
    File = TzdBaseFile::Alloc(true, zdUtf8ToUtf16(gFolder + "/t.zd1"), Manager);
    File->fiKavroVersion = 30000;
    File->fiBlockSize = Table.Files().GetFileDescriptor(0)->GetBlockSize();
    File->fiStreamEngineName = kzdDefaultEngineName;
    File->OpenFile(omReadWrite, smExclusive, true, false);
    TTransPtr t(zdCreate<TBenchTransaction>(Manager));
    File->AddHeader(t.get(), {}, kzdHeaderSignature2x);
    t->Commit();
    Main = zdCreate<TzdBlockAccess>(File, 0, u"t", nullptr);
    IndexAccess = zdCreate<TzdBlockAccess>(File, Table.Indices().GetID(), u"t", Main);
    RecordAccess = zdCreate<TzdBlockAccess>(File, record->GetID(), u"t", Main);
    t.reset(zdCreate<TBenchTransaction>(Manager));
    Records = TzdBaseRecordEngine::CreateEngine(record, {RecordAccess}, t.get());
    Indices = TzdBaseIndicesEngine::CreateEngine(&Table.Indices(), {IndexAccess}, Records, t.get(), false);
    t->Commit();

    TzdFieldsDescriptor& fields = Table.Fields();
    std::vector<uint8_t> buffer(static_cast<size_t>(fields.GetRecordLength()));
    t.reset(zdCreate<TBenchTransaction>(Manager));
    for (const TRow& row : aRows) {
      fields.InitRecord(buffer.data());
      fields.fsdSetFieldByIndexAsVariant(buffer.data(), 0, TzdVariant::Integer(row.A));
      fields.fsdSetFieldByIndexAsVariant(buffer.data(), 1,
                                         TzdVariant::ByteArray(std::vector<uint8_t>(row.B, row.B + kBytes)));
      TzdRecordRef ref = 0;
      Records->AddRecord(t.get(), ref, buffer.data());
    }
    t->Commit();
  }
  ~TEngineSide() {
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

  void Build(benchmark::State& aState) {
    TTransPtr t(zdCreate<TBenchTransaction>(Manager));
    {
      std::unique_ptr<TzdStaticKeyBstarTreeIndexBulkBuilder, TzdFreeDeleter> builder(
          zdCreate<TzdStaticKeyBstarTreeIndexBulkBuilder>(t.get(), Indices->biseGetIndex(0)));
      TzdRecordRef ref = 0;
      void* record = nullptr;
      uint32_t result = 0;
      Records->Iterate(
          t.get(), ref, &record,
          [&](void*, TzdRecordRef aRefNr, const void* aRecord) {
            result = builder->InsertKey(aRefNr, aRecord, t.get());
            return result == 0 ? rirContinue : rirStop;
          },
          nullptr, nullptr);
      if (result == 0) result = builder->Finalize(t.get());
      if (result != 0) aState.SkipWithError("the bulk build failed");
    }
    aState.PauseTiming();
    t->Rollback();
    aState.ResumeTiming();
  }
};

// SQLite: the same rows in a table of a database file.
struct TSqliteSide {
  sqlite3* Db = nullptr;

  explicit TSqliteSide(const std::vector<TRow>& aRows) {
    const std::string path = gFolder + "/t.sqlite";
    std::remove(path.c_str());
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    Db = zdbench::OpenSqlite(path, config);
    sqlite3_exec(Db, "CREATE TABLE t(a INTEGER, b BLOB); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (const TRow& row : aRows) {
      sqlite3_bind_int(insert, 1, row.A);
      sqlite3_bind_blob(insert, 2, row.B, kBytes, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    // Warm the page cache with the table, as the engine's cache is.
    sqlite3_exec(Db, "SELECT count(b) FROM t", nullptr, nullptr, nullptr);
  }
  ~TSqliteSide() { sqlite3_close(Db); }

  void Build(benchmark::State& aState) {
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_exec(Db, "CREATE UNIQUE INDEX i ON t(a, b)", nullptr, nullptr, nullptr) != SQLITE_OK) {
      aState.SkipWithError(sqlite3_errmsg(Db));
    }
    aState.PauseTiming();
    sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
    aState.ResumeTiming();
  }
};

// The sides of the size being measured (a new size frees the previous
// one's first, files included).
struct TSizeData {
  explicit TSizeData(int64_t aRows) : Rows(MakeRows(aRows)), Engine(Rows), Sqlite(Rows) {}
  std::vector<TRow> Rows;
  TEngineSide Engine;
  TSqliteSide Sqlite;
};
std::unique_ptr<TSizeData> gData;

TSizeData& Data(int64_t aRows) {
  if (gData == nullptr || static_cast<int64_t>(gData->Rows.size()) != aRows) {
    gData.reset();
    gData = std::make_unique<TSizeData>(aRows);
  }
  return *gData;
}

void IndexBuild(benchmark::State& aState, bool aEngine, int64_t aRows) {
  TSizeData& data = Data(aRows);
  for (auto _ : aState) {
    zdbench::TzdResidentProbe memory;
    if (aEngine) {
      data.Engine.Build(aState);
    } else {
      data.Sqlite.Build(aState);
    }
    memory.Report(aState);
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
}

}  // namespace

int main(int argc, char** argv) {
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv, {100000, 1000000, 10000000});
  char folder[] = "/tmp/zd-bulk-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  gFolder = folder;
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  for (int64_t rows : options.Sizes) {
    for (int r = 0; r < options.Rounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const bool engine = aSide == "engine";
        benchmark::RegisterBenchmark(
            ("IndexBuild/" + std::to_string(rows) + "/" + aSide + "/round" + std::to_string(r)).c_str(),
            [engine, rows](benchmark::State& s) { IndexBuild(s, engine, rows); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      });
    }
  }
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds)", 28, {"peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gData.reset();
  std::filesystem::remove_all(gFolder);
  benchmark::Shutdown();
  return 0;
}
