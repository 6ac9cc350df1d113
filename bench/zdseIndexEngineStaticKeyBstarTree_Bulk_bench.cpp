// Building an index over rows that are already stored: the B*-tree's bulk
// builder beside SQLite's CREATE INDEX on the same rows.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseIndexEngineStaticKeyBstarTree_Bulk_bench [--rows=N] [--rounds=N]
//
// The rows (1,000,000 unless --rows=N) have an Int32 column drawn from 1000
// values and 35 random bytes; the index is unique on both, a 40-byte key.
// - engine: the rows are records of the static record engine in a table
//   file of a temporary folder (committed, the cache warm); one build walks
//   the records with the record engine's Iterate, gives each to the bulk
//   builder (InsertKey) and finishes with Finalize, in a transaction that is
//   rolled back after the measurement.
// - sqlite: "CREATE UNIQUE INDEX" on a table of the same rows in a database
//   file of the same folder (its page cache large enough to hold table and
//   index, warmed by a scan), inside BEGIN and rolled back after the
//   measurement.
// Neither side commits, so no file sync is measured.
//
// Every case runs in rounds (3 unless --rounds=N), the sides taking turns at
// going first. The table at the end holds the median rows per second of
// each side and their ratio (above 1: the engine is faster).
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
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/zdseHeaderAccess.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree_Bulk.h"
#include "engine/storage/zdsrBufferManager.h"
#include "engine/storage/zdsrUnits.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

constexpr int32_t kBytes = 35;
int64_t gRows = 1000000;
std::string gFolder;

using TBenchTransaction = TzdLevelZeroTransaction;
using TTransPtr = std::unique_ptr<TBenchTransaction, TzdFreeDeleter>;

struct TRow {
  int32_t A;
  uint8_t B[kBytes];
};

std::vector<TRow> MakeRows() {
  std::mt19937_64 random(11);
  std::vector<TRow> rows(static_cast<size_t>(gRows));
  for (TRow& row : rows) {
    row.A = static_cast<int32_t>(random() % 1000);
    for (uint8_t& b : row.B) b = static_cast<uint8_t>(random());
  }
  return rows;
}

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = MakeRows();
  return rows;
}

// The engine's table: one file, the records kept by the static record
// engine, a unique index on (A, B) that the builds fill and roll back.
struct TEngineSide {
  static constexpr const char* kName = "engine";
  zd_test::TTable Table;
  TzdBufferManager* Manager = nullptr;
  TzdBaseFile* File = nullptr;
  TzdBlockAccess* Main = nullptr;
  TzdBlockAccess* IndexAccess = nullptr;
  TzdBlockAccess* RecordAccess = nullptr;
  TzdBaseRecordEngine* Records = nullptr;
  TzdBaseIndicesEngine* Indices = nullptr;

  TEngineSide() {
    Table.AddField(u"A", zdtInt32);
    Table.AddField(u"B", zdtByteArray, kBytes);
    auto* key = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"AB", 0, idNone, u"")->GetKeyDescriptor());
    key->Add(0);
    key->Add(1);
    TzdBaseRecordDescriptor* record = Table.Table->AddRecordDescriptor();
    TzdBaseIndicesEngine::CheckValidTable(Table.Table);

    Manager = zdCreate<TzdBufferManager>(zdUtf8ToUtf16(gFolder));
    Manager->SetMaxRAM(1024);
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
    for (const TRow& row : Rows()) {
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
  static constexpr const char* kName = "sqlite";
  sqlite3* Db = nullptr;

  TSqliteSide() {
    sqlite3_open((gFolder + "/t.sqlite").c_str(), &Db);
    sqlite3_exec(Db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=-1048576;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t(a INTEGER, b BLOB); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    for (const TRow& row : Rows()) {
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

TEngineSide* gEngine = nullptr;
TSqliteSide* gSqlite = nullptr;

template <class S>
void IndexBuild(benchmark::State& aState, S* aSide) {
  for (auto _ : aState) aSide->Build(aState);
  aState.SetItemsProcessed(aState.iterations() * gRows);
}

void RegisterRound(int aRound, bool aEngineFirst) {
  const std::string round = "/round" + std::to_string(aRound);
  auto engine = [&] {
    benchmark::RegisterBenchmark(("IndexBuild/engine" + round).c_str(),
                                 [](benchmark::State& s) { IndexBuild(s, gEngine); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  auto sqlite = [&] {
    benchmark::RegisterBenchmark(("IndexBuild/sqlite" + round).c_str(),
                                 [](benchmark::State& s) { IndexBuild(s, gSqlite); })
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  if (aEngineFirst) {
    engine();
    sqlite();
  } else {
    sqlite();
    engine();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int64_t rounds = 3;
  zdbench::TzdBenchArguments args(argc, argv, {{"--rounds=", &rounds}, {"--rows=", &gRows}});
  char folder[] = "/tmp/zd-bulk-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  gFolder = folder;
  benchmark::Initialize(&args.Count, args.Values.data());
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  {
    TEngineSide engine;
    TSqliteSide sqlite;
    gEngine = &engine;
    gSqlite = &sqlite;
    for (int r = 0; r < rounds; ++r) RegisterRound(r, r % 2 == 0);
    zdbench::TzdRatioReporter reporter({TEngineSide::kName, TSqliteSide::kName},
                                       {"case (median of the rounds)", "engine rows/s", "sqlite rows/s"}, 28);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gEngine = nullptr;
    gSqlite = nullptr;
  }
  std::filesystem::remove_all(gFolder);
  benchmark::Shutdown();
  return 0;
}
