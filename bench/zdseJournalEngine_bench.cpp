// Durable single-row commits: each commit adds one small record (N Int32,
// S text of 40) with its key in a unique index on N, and returns only once
// it survives a power cut. Beside SQLite doing the same in the same folder:
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseJournalEngine_bench [--commits=N] [--rounds=N] [--dir=PATH]
//
// Sides:
// - engine: the folder's transaction manager journals every commit (one
//   synced write of the journal per commit, shared by concurrent commits;
//   the table files are synced by the journal's checkpoints, counted too);
// - sqlite: rollback journal, synchronous=FULL;
// - sqlite_wal: write-ahead log, synchronous=FULL.
// Cases: Commit/1 (one session) and Commit/8 (8 sessions at once, each
// with its own connection and its own table; SQLite retries when busy, the
// engine's sessions share one buffer manager and one journal). Each round
// times --commits commits per session (200 unless given) in wall-clock time;
// the sides take turns at going first; the table at the end shows the
// median commits per second, the ratios (above 1: the engine is faster) and
// the syncs per commit ("syncs"). --dir puts the files on another device
// (the default is a new folder in /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/tables/zdsrServerTransactionMgr.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
int gCommits = 200;
std::string gBase;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;

using TTransPtr = std::unique_ptr<TzdLevelZeroTransaction, TzdFreeDeleter>;

std::string NewFolder(const std::string& aSide) {
  static int made = 0;
  const std::string folder = gBase + "/" + aSide + std::to_string(made++);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string Text(int aN) { return "record number " + std::to_string(aN) + " of the bench"; }

// One table of the engine: its file, record engine and index.
class TEngineTable {
 public:
  TEngineTable(TzdBufferManager* aManager, const std::string& aPath) : Manager(aManager) {
    Table.AddField(u"N", zdtInt32);
    Table.AddField(u"S", zdtNullString, 40);
    auto* byN = static_cast<TzdCompKeyDescriptor*>(Table.Indices().AddIndex(u"ByN", 0, idNone, u"")->GetKeyDescriptor());
    byN->Add(0);
    TzdBaseRecordDescriptor* record = Table.Table->AddRecordDescriptor();
    File = TzdBaseFile::Alloc(true, zdUtf8ToUtf16(aPath), Manager);
    File->fiKavroVersion = 30000;
    File->fiBlockSize = zdbs4k;
    File->fiStreamEngineName = kzdDefaultEngineName;
    File->OpenFile(omReadWrite, smExclusive, true, false);
    TTransPtr t(zdCreate<TzdLevelZeroTransaction>(Manager));
    File->AddHeader(t.get(), {}, kzdHeaderSignature2x);
    t->Commit();
    Main = zdCreate<TzdBlockAccess>(File, 0, u"t", nullptr);
    IndexAccess = zdCreate<TzdBlockAccess>(File, Table.Indices().GetID(), u"t", Main);
    RecordAccess = zdCreate<TzdBlockAccess>(File, record->GetID(), u"t", Main);
    Record.resize(static_cast<size_t>(Table.Fields().GetRecordLength()));
    t.reset(zdCreate<TzdLevelZeroTransaction>(Manager));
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
  }

  // One durable commit of one record and its key.
  void Commit(int aN) {
    const TzdFieldsDescriptor& fields = Table.Fields();
    fields.InitRecord(Record.data());
    fields.fsdSetFieldByIndexAsVariant(Record.data(), 0, TzdVariant::Integer(aN));
    fields.fsdSetFieldByIndexAsVariant(Record.data(), 1, TzdVariant::UString(zdUtf8ToUtf16(Text(aN))));
    TTransPtr t(zdCreate<TzdLevelZeroTransaction>(Manager));
    TzdRecordRef ref = 0;
    Records->AddRecord(t.get(), ref, Record.data());
    if (Indices->InsertKeys(t.get(), ref, Record.data(), nullptr) != 0) std::abort();
    t->Commit();
  }

  TzdBufferManager* Manager;
  zd_test::TTable Table;
  TzdBaseFile* File = nullptr;
  TzdBlockAccess* Main = nullptr;
  TzdBlockAccess* IndexAccess = nullptr;
  TzdBlockAccess* RecordAccess = nullptr;
  TzdBaseRecordEngine* Records = nullptr;
  TzdBaseIndicesEngine* Indices = nullptr;
  std::vector<uint8_t> Record;
};

// aSessions threads, each running aBody(session) once; waits for all.
template <class F>
void InSessions(int aSessions, F aBody) {
  std::vector<std::thread> threads;
  for (int s = 0; s < aSessions; ++s) threads.emplace_back([&, s] { aBody(s); });
  for (std::thread& t : threads) t.join();
}

void CommitEngine(benchmark::State& aState, int aSessions) {
  double syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder("engine");
    auto* manager = zdCreate<TzdBufferManager>(zdUtf8ToUtf16(folder));
    auto* folderMgr = zdCreate<TzdServerTransactionMgr>(manager, nullptr, zdUtf8ToUtf16(folder));
    folderMgr->Check();
    std::vector<std::unique_ptr<TEngineTable>> tables;
    for (int s = 0; s < aSessions; ++s) {
      tables.push_back(std::make_unique<TEngineTable>(manager, folder + "/t" + std::to_string(s) + ".zd1"));
    }
    const int64_t before = gEngineFiles->Syncs();
    aState.ResumeTiming();
    InSessions(aSessions, [&](int aSession) {
      for (int i = 0; i < gCommits; ++i) tables[static_cast<size_t>(aSession)]->Commit(i);
    });
    aState.PauseTiming();
    syncs += static_cast<double>(gEngineFiles->Syncs() - before);
    tables.clear();
    zdFree(folderMgr);
    zdFree(manager);
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  const double commits = static_cast<double>(aState.iterations()) * aSessions * gCommits;
  aState.counters["syncs"] = syncs / commits;
  aState.SetItemsProcessed(static_cast<int64_t>(commits));
}

sqlite3* OpenConnection(const std::string& aPath, bool aWal) {
  zdbench::TzdSqliteConfig config;
  config.Journal = aWal ? "WAL" : "DELETE";
  config.Exclusive = false;  // the sessions share the database
  sqlite3* db = zdbench::OpenSqlite(aPath, config);
  sqlite3_busy_timeout(db, 60000);
  return db;
}

// Runs aSql until it is not refused as busy (the busy handler's wait can
// still end in a refusal when writers pile up).
void StepRetrying(sqlite3* aDb, sqlite3_stmt* aStatement) {
  for (;;) {
    const int rc = sqlite3_step(aStatement);
    sqlite3_reset(aStatement);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(aDb));
      std::abort();
    }
  }
}

void CommitSqlite(benchmark::State& aState, int aSessions, bool aWal) {
  double syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string path = NewFolder(aWal ? "sqlite_wal" : "sqlite") + "/bench.db";
    std::vector<sqlite3*> connections;
    for (int s = 0; s < aSessions; ++s) {
      connections.push_back(OpenConnection(path, aWal));
      zdbench::SqliteExec(connections.back(), "CREATE TABLE t" + std::to_string(s) +
                                                  "(n INTEGER, s TEXT); CREATE UNIQUE INDEX n" + std::to_string(s) +
                                                  " ON t" + std::to_string(s) + "(n)");
    }
    const int64_t before = zdbench::SqliteSyncs();
    aState.ResumeTiming();
    InSessions(aSessions, [&](int aSession) {
      sqlite3* db = connections[static_cast<size_t>(aSession)];
      sqlite3_stmt *begin = nullptr, *insert = nullptr, *commit = nullptr;
      sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
      sqlite3_prepare_v2(db, ("INSERT INTO t" + std::to_string(aSession) + " VALUES (?, ?)").c_str(), -1, &insert,
                         nullptr);
      sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
      for (int i = 0; i < gCommits; ++i) {
        const std::string text = Text(i);
        StepRetrying(db, begin);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        StepRetrying(db, insert);
        StepRetrying(db, commit);
      }
      for (sqlite3_stmt* s : {begin, insert, commit}) sqlite3_finalize(s);
    });
    aState.PauseTiming();
    syncs += static_cast<double>(zdbench::SqliteSyncs() - before);
    for (sqlite3* db : connections) sqlite3_close(db);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    aState.ResumeTiming();
  }
  const double commits = static_cast<double>(aState.iterations()) * aSessions * gCommits;
  aState.counters["syncs"] = syncs / commits;
  aState.SetItemsProcessed(static_cast<int64_t>(commits));
}

void RegisterCases(int aRounds) {
  for (int sessions : {1, 8}) {
    for (int r = 0; r < aRounds; ++r) {
      const std::string round = "/round" + std::to_string(r);
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = "Commit/" + std::to_string(sessions) + "/" + aSide + round;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [aSide, sessions](benchmark::State& s) {
                                       if (aSide == "engine") {
                                         CommitEngine(s, sessions);
                                       } else {
                                         CommitSqlite(s, sessions, aSide == "sqlite_wal");
                                       }
                                     })
            ->UseRealTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--commits=", 10) == 0) {
      gCommits = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      gBase = argv[i] + 6;
    } else {
      args.push_back(argv[i]);
    }
  }
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data());
  gBase = zdbench::WorkDirectory(gBase, "zdjournal-bench");
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, commits/s)", 24, {"syncs"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return 0;
}
