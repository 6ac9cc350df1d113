// Building an index over rows that are already stored: the B*-tree's bulk
// builder beside SQLite's CREATE INDEX on the same rows.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseIndexEngineStaticKeyBstarTree_Bulk_bench [--rows=N] [--rounds=N]
//
// The rows (1,000,000 unless --rows=N) have an Int32 column drawn from 1000
// values and 34 random bytes; the index is unique on both, a 40-byte key.
// - engine: one record buffer per row in memory is given to the bulk
//   builder (InsertKey per record, then Finalize) in a transaction on a
//   table file in a temporary folder; the transaction is rolled back after
//   the measurement.
// - sqlite: "CREATE INDEX" on a table of the same rows in a database file of
//   the same folder, inside BEGIN and rolled back after the measurement, its
//   page cache large enough to hold table and index.
// Neither side commits, so no file sync is measured. SQLite reads its rows
// from its table's pages while the engine's come from memory (the record
// engine's scan is measured by its own benchmark), so the ratio leans a
// little towards the engine.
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

#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/zdseHeaderAccess.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree_Bulk.h"
#include "engine/storage/zdseIndicesEngineSimple.h"
#include "engine/storage/zdsrBufferManager.h"
#include "engine/storage/zdsrFileImplPosix.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

constexpr int32_t kBytes = 34;
int64_t gRows = 1000000;
std::string gFolder;

// A transaction that is only ever rolled back.
class TBenchTransaction : public TzdBaseTransaction {
 public:
  explicit TBenchTransaction(TzdBufferManager* aBufferManager) : TzdBaseTransaction(aBufferManager, nullptr, false) {}
  void Commit() override {
    std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
    btBufferManager->CommitTransaction(this, list.get(), false);
    list->Flush(false);
    list.reset();
    btTransLevelsTail->Free();
  }
  void Rollback() override {
    btBufferManager->RollbackTransaction(this);
    btTransLevelsTail->Free();
  }
};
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

// The engine's table: one file, a unique index on (A, B), the records in
// memory.
struct TEngineSide {
  static constexpr const char* kName = "engine";
  zd_test::TTable Table;
  TzdBufferManager* Manager = nullptr;
  TzdBaseFile* File = nullptr;
  std::vector<std::unique_ptr<TzdBlockAccess, TzdFreeDeleter>> Accesses;
  TzdIndicesEnginePtr Engine;
  std::vector<uint8_t> Records;
  size_t RecordLength = 0;

  TEngineSide() {
    zdsrFileImplPosixStartup();
    zdStartupUnit(zdseHeaderAccessUnit);
    zdStartupUnit(zdseIndicesEngineSimpleUnit);
    zdStartupUnit(zdseIndexEngineStaticKeyBstarTreeUnit);
    Table.AddField(u"A", zdtInt32);
    Table.AddField(u"B", zdtByteArray, kBytes);
    TzdIndexDescriptor* index = Table.Indices().AddIndex(u"AB", 0, idNone, u"");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    key->Add(0);
    key->Add(1);
    TzdBaseIndicesEngine::CheckValidTable(Table.Table);

    Manager = zdCreate<TzdBufferManager>(zdUtf8ToUtf16(gFolder));
    Manager->SetMaxRAM(1024);
    File = TzdBaseFile::Alloc(true, zdUtf8ToUtf16(gFolder + "/t.zd1"), Manager);
    File->fiKavroVersion = 41100;
    File->fiBlockSize = Table.Files().GetFileDescriptor(0)->GetBlockSize();
    File->fiStreamEngineName = kzdDefaultEngineName;
    File->OpenFile(omReadWrite, smExclusive, true, false);
    {
      TTransPtr t(zdCreate<TBenchTransaction>(Manager));
      File->AddHeader(t.get(), {}, kzdHeaderSignature2x);
      t->Commit();
    }
    Accesses.emplace_back(zdCreate<TzdBlockAccess>(File, 0, u"t", nullptr));
    Accesses.emplace_back(zdCreate<TzdBlockAccess>(File, Table.Indices().GetID(), u"t", Accesses[0].get()));
    TzdBlockAccessList files{Accesses[1].get()};
    {
      TTransPtr t(zdCreate<TBenchTransaction>(Manager));
      Engine.reset(TzdBaseIndicesEngine::CreateEngine(&Table.Indices(), files, nullptr, t.get(), false));
      t->Commit();
    }
    RecordLength = static_cast<size_t>(Table.Fields().GetRecordLength());
    Records.resize(RecordLength * Rows().size());
    for (size_t n = 0; n < Rows().size(); ++n) {
      uint8_t* record = Records.data() + n * RecordLength;
      Table.Fields().InitRecord(record);
      Table.Fields().fsdSetFieldByIndexAsVariant(record, 0, TzdVariant::Integer(Rows()[n].A));
      Table.Fields().fsdSetFieldByIndexAsVariant(
          record, 1, TzdVariant::ByteArray(std::vector<uint8_t>(Rows()[n].B, Rows()[n].B + kBytes)));
    }
  }

  void Build(benchmark::State& aState) {
    TTransPtr t(zdCreate<TBenchTransaction>(Manager));
    {
      std::unique_ptr<TzdStaticKeyBstarTreeIndexBulkBuilder, TzdFreeDeleter> builder(
          zdCreate<TzdStaticKeyBstarTreeIndexBulkBuilder>(t.get(), Engine->biseGetIndex(0)));
      for (size_t n = 0; n < Rows().size(); ++n) {
        if (builder->InsertKey(static_cast<int64_t>(n + 1), Records.data() + n * RecordLength, t.get()) != 0) {
          aState.SkipWithError("InsertKey failed");
          break;
        }
      }
      if (builder->Finalize(t.get()) != 0) aState.SkipWithError("Finalize failed");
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
    // Warm the page cache with the table, as the engine's records are.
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

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  const size_t n = aValues.size();
  return n % 2 == 1 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// Console output plus, at the end, the median rate of each side and their
// ratio.
class TzdRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      for (const char* side : {TEngineSide::kName, TSqliteSide::kName}) {
        if (name.find(std::string("/") + side + "/round") != std::string::npos) {
          rrRates[side].push_back(it->second.value);
        }
      }
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double e = rrRates.count(TEngineSide::kName) ? Median(rrRates[TEngineSide::kName]) : 0.0;
    const double s = rrRates.count(TSqliteSide::kName) ? Median(rrRates[TSqliteSide::kName]) : 0.0;
    std::printf("\n%-36s %14s %14s %8s\n", "case (median of the rounds)", "engine rows/s", "sqlite rows/s", "ratio");
    std::printf("%-36s %14.0f %14.0f %8.2f\n", ("IndexBuild/" + std::to_string(gRows) + " rows").c_str(), e, s,
                s > 0 ? e / s : 0.0);
  }

 private:
  std::map<std::string, std::vector<double>> rrRates;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--rows=", 7) == 0) {
      gRows = std::max(1, std::atoi(argv[i] + 7));
    } else {
      args.push_back(argv[i]);
    }
  }
  char folder[] = "/tmp/zd-bulk-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  gFolder = folder;
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  {
    TEngineSide engine;
    TSqliteSide sqlite;
    gEngine = &engine;
    gSqlite = &sqlite;
    for (int r = 0; r < rounds; ++r) RegisterRound(r, r % 2 == 0);
    TzdRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gEngine = nullptr;
    gSqlite = nullptr;
    engine.Engine.reset();
    engine.Manager->RemoveFile(engine.File);
    engine.File->CloseFile();
    engine.File->Free();
    engine.Accesses.clear();
    engine.Manager->Free();
  }
  std::filesystem::remove_all(gFolder);
  benchmark::Shutdown();
  return 0;
}
