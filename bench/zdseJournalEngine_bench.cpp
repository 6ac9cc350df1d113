// Durable single-row commits as an application makes them: each commit adds
// one small record (N Int32, S text of 40) with its key in a unique index on
// N, and returns only once it survives a power cut. The engine's side posts
// through table cursors in sessions of a server engine (RecordInsert outside
// a transaction: the cursor commits each record); SQLite's runs a prepared
// INSERT in autocommit mode on a connection per session.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseJournalEngine_bench [--commits=N] [--rounds=N] [--dir=PATH]
//
// Cases (--commits commits per session, 600 unless given):
// - Commit/1session: one session, one table;
// - Commit/8sessions_8tables: eight sessions at once, each on a table of
//   its own; the engine's eight table files in one folder, SQLite's eight
//   database files (one connection each);
// - Commit/8sessions_1table: eight sessions at once on one table; one table
//   file, one SQLite database with eight connections. The keys of the
//   sessions interleave.
// Sides, with the same durability (a commit survives a power cut):
// - engine: the folder's journal, one synced write per commit shared by
//   concurrent commits; the table files are written and synced by the
//   journal's checkpoints (at its own checkpoint size), counted too;
// - sqlite: rollback journal, synchronous=FULL;
// - sqlite_wal: write-ahead log, synchronous=FULL, checkpointed at its
//   default size (1000 pages) as its own automatic checkpoint does, only
//   timed here.
// Both sides have the same cache (kCacheMB: MaxRAM, cache_size) and hold
// their files exclusively where the engine does: an exclusive cursor and
// locking_mode=EXCLUSIVE where a table (a file) has one session, a shared
// cursor and normal locking where eight sessions share it. Waiters are
// woken promptly on both sides: the engine's sessions wait for a table's
// lock within their time-out (kWaitMs) and are woken when it is granted;
// SQLite's run a busy handler that yields, then sleeps for microseconds,
// and retries (its default busy timeout sleeps for milliseconds and would
// leave the device idle between commits).
// Printed per commit besides the rates: "syncs" (data and folder syncs),
// "writes" (write calls of the process, /proc/self/io) and "ckpt_us" (the
// time checkpoints took: the engine's journal's, SQLite's WAL checkpoints)
// and, for the engine, "hold_us" (the part of it commits waited for).
// Wall-clock time; the sides take turns at going first; the table at the
// end shows the median commits per second of the rounds and the ratios
// (above 1: the engine is faster). --dir puts the files on another device
// (the default is a new folder in /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/tables/zdsrServerTransactionMgr.h"
#include "engine/server/zdServerUnits.h"
#include "engine/storage/pager/zdseJournalEngine.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"

namespace {

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCacheMB = 32;
constexpr int32_t kTextUnits = 40;
constexpr int kWalCheckpointPages = 1000;  // SQLite's automatic checkpoint
// How long a session waits for a lock (the engine waits only within a
// time-out, and wakes the waiter when the lock is granted).
constexpr uint32_t kWaitMs = 60000;

int gCommits = 600;
std::string gBase;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;

void Check(bool aOk, const char* aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat, static_cast<long long>(aCode));
  std::abort();
}

// The shapes of the work: sessions, and the tables (files) they share.
struct TShape {
  const char* Name;
  int Sessions;
  int Tables;
  // A table with one session is held by it alone.
  bool Exclusive() const { return Sessions == Tables; }
};
const TShape kShapes[] = {{"Commit/1session", 1, 1}, {"Commit/8sessions_8tables", 8, 8}, {"Commit/8sessions_1table", 8, 1}};

std::string NewFolder(const std::string& aSide) {
  static int made = 0;
  const std::string folder = gBase + "/" + aSide + std::to_string(made++);
  std::filesystem::create_directories(folder);
  return folder;
}

std::string Text(int32_t aN) { return "record number " + std::to_string(aN) + " of the bench"; }

// Write calls of the process so far (every thread's).
int64_t WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return 0;
}

// aSessions threads, each running aBody(session) once; waits for all.
template <class F>
void InSessions(int aSessions, F aBody) {
  std::vector<std::thread> threads;
  for (int s = 0; s < aSessions; ++s) threads.emplace_back([&, s] { aBody(s); });
  for (std::thread& t : threads) t.join();
}

// What a run measured, and the counters per commit.
struct TMeasure {
  double Commits = 0, Syncs = 0, Writes = 0, CheckpointMicros = 0;
  double HoldMicros = -1;  // the engine's only
  void Report(benchmark::State& aState) const {
    aState.counters["syncs"] = Syncs / Commits;
    aState.counters["writes"] = Writes / Commits;
    aState.counters["ckpt_us"] = CheckpointMicros / Commits;
    if (HoldMicros >= 0) aState.counters["hold_us"] = HoldMicros / Commits;
    aState.SetItemsProcessed(static_cast<int64_t>(Commits));
  }
};

// --- the engine side ---------------------------------------------------------------

std::u16string TableName(int aTable) { return u"T" + zdUtf8ToUtf16(std::to_string(aTable)); }

// A session of the engine with its database on the folder and a cursor on
// one table.
struct TEngineSession {
  TzdAbstractSession* Session = nullptr;
  TzdAbstractDatabase* Database = nullptr;
  TzdAbstractCursor* Cursor = nullptr;
  const TzdFieldsDescriptor* Fields = nullptr;
  std::vector<uint8_t> Record;

  TEngineSession(TzdServerEngine* aEngine, const std::string& aFolder) {
    uint32_t code = aEngine->SessionOpen(Session, u"", u"", u"", kWaitMs);
    Check(code == 0, "session", code);
    code = Session->DatabaseOpen(Database, u"Path", zdUtf8ToUtf16(aFolder), nullptr, omReadWrite, smShared, kWaitMs);
    Check(code == 0, "database", code);
  }
  ~TEngineSession() {
    if (Cursor != nullptr) Cursor->Free();
    zdFree(Database);
    zdFree(Session);
  }

  void Build(int aTable) {
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"N", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"S", u"", zdtNullString, kTextUnits, 0, false);
    TzdIndexDescriptor* byN = dictionary.EnsureIndicesDescriptor()->AddIndex(u"ByN", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byN->GetKeyDescriptor())->Add(0);
    const uint32_t code = Database->TableBuild(false, TableName(aTable), u"", &dictionary, tsPersistent, false);
    Check(code == 0, "table build", code);
  }

  void Open(int aTable, bool aExclusive) {
    const uint32_t code =
        Database->CursorOpen(Cursor, TableName(aTable), u"", omReadWrite, aExclusive ? smExclusive : smShared, kWaitMs, false);
    Check(code == 0, "cursor", code);
    Fields = Cursor->GetTableDescriptor()->GetFieldsDescriptor();
    // A client's record buffer: the record and 4 bytes the cursor may use.
    Record.assign(static_cast<size_t>(Fields->GetRecordLength()) + 4, 0);
  }

  // One durable commit of one record.
  void Insert(int32_t aN) {
    const std::string text = Text(aN);
    char s[kTextUnits + 1] = {};
    std::memcpy(s, text.data(), std::min<size_t>(text.size(), kTextUnits));
    Fields->InitRecord(Record.data());
    Fields->SetRecordField(0, Record.data(), &aN);
    Fields->SetRecordField(1, Record.data(), s);
    const uint32_t code = Cursor->RecordInsert(zdltNoLock, Record.data());
    Check(code == 0, "insert", code);
  }

  // The folder's journal: nil until the folder's first commit makes it.
  TzdJournalLog* Journal() const {
    auto* database = dynamic_cast<TzdServerDatabase*>(Database);
    Check(database != nullptr && database->GetFolder() != nullptr, "the folder");
    return database->GetFolder()->GetTransManager()->GetJournalLog();
  }
};

void CommitEngine(benchmark::State& aState, const TShape& aShape) {
  TMeasure measure;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder("engine");
    auto* engine = zdCreate<TzdServerEngine>(nullptr);
    engine->SetMaxRAM(kCacheMB);
    engine->SetActive(true);
    std::vector<std::unique_ptr<TEngineSession>> sessions;
    for (int s = 0; s < aShape.Sessions; ++s) sessions.push_back(std::make_unique<TEngineSession>(engine, folder));
    for (int t = 0; t < aShape.Tables; ++t) sessions[0]->Build(t);
    for (int s = 0; s < aShape.Sessions; ++s) sessions[static_cast<size_t>(s)]->Open(s % aShape.Tables, aShape.Exclusive());
    // The builds commit nothing through the journal: it may not exist yet,
    // and then starts from nothing.
    TzdJournalLog* journal = sessions[0]->Journal();
    const int64_t syncs = gEngineFiles->Syncs();
    const int64_t writes = WriteCalls();
    const uint64_t checkpoint = journal != nullptr ? journal->GetCheckpointMicroseconds() : 0;
    const uint64_t hold = journal != nullptr ? journal->GetCheckpointHoldMicroseconds() : 0;
    aState.ResumeTiming();
    InSessions(aShape.Sessions, [&](int aSession) {
      TEngineSession& session = *sessions[static_cast<size_t>(aSession)];
      for (int i = 0; i < gCommits; ++i) session.Insert(i * aShape.Sessions + aSession);
    });
    aState.PauseTiming();
    journal = sessions[0]->Journal();
    Check(journal != nullptr, "the folder's journal");
    measure.Commits += static_cast<double>(aShape.Sessions) * gCommits;
    measure.Syncs += static_cast<double>(gEngineFiles->Syncs() - syncs);
    measure.Writes += static_cast<double>(WriteCalls() - writes);
    measure.CheckpointMicros += static_cast<double>(journal->GetCheckpointMicroseconds() - checkpoint);
    measure.HoldMicros = std::max(0.0, measure.HoldMicros) +
                         static_cast<double>(journal->GetCheckpointHoldMicroseconds() - hold);
    sessions.clear();
    zdFree(engine);
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  measure.Report(aState);
}

// --- the SQLite side ---------------------------------------------------------------

// Retries at once, yielding, then sleeping for microseconds: a waiter goes
// on as soon as the writer before it is done.
int RetryPromptly(void*, int aTries) {
  if (aTries < 64) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return 1;
}

// SQLite's automatic checkpoint (PASSIVE, once the log holds 1000 pages),
// timed: the hook replaces the automatic one and does what it does.
std::atomic<int64_t> gSqliteCheckpointMicros{0};
int CheckpointTimed(void*, sqlite3* aDb, const char* aName, int aPages) {
  if (aPages < kWalCheckpointPages) return SQLITE_OK;
  const auto start = std::chrono::steady_clock::now();
  sqlite3_wal_checkpoint_v2(aDb, aName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  gSqliteCheckpointMicros += std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start).count();
  return SQLITE_OK;
}

sqlite3* OpenConnection(const std::string& aPath, bool aWal, bool aExclusive) {
  zdbench::TzdSqliteConfig config;
  config.CacheMB = kCacheMB;
  config.Journal = aWal ? "WAL" : "DELETE";
  config.Exclusive = aExclusive;
  sqlite3* db = zdbench::OpenSqlite(aPath, config);
  sqlite3_busy_handler(db, &RetryPromptly, nullptr);
  if (aWal) sqlite3_wal_hook(db, &CheckpointTimed, nullptr);
  return db;
}

// Runs a statement to its end; a refusal as busy that the busy handler
// could not settle is retried.
void StepRetrying(sqlite3* aDb, sqlite3_stmt* aStatement) {
  for (;;) {
    const int rc = sqlite3_step(aStatement);
    sqlite3_reset(aStatement);
    if (rc == SQLITE_DONE) return;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(aDb));
      std::abort();
    }
  }
}

void CommitSqlite(benchmark::State& aState, const TShape& aShape, bool aWal) {
  TMeasure measure;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string folder = NewFolder(aWal ? "sqlite_wal" : "sqlite");
    std::vector<sqlite3*> connections;
    std::vector<sqlite3_stmt*> inserts;
    for (int s = 0; s < aShape.Sessions; ++s) {
      const std::string path = folder + "/bench" + std::to_string(s % aShape.Tables) + ".db";
      sqlite3* db = OpenConnection(path, aWal, aShape.Exclusive());
      if (s < aShape.Tables) {
        zdbench::SqliteExec(db, "CREATE TABLE t(n INTEGER, s TEXT); CREATE UNIQUE INDEX t_n ON t(n)");
      }
      sqlite3_stmt* insert = nullptr;
      Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
      connections.push_back(db);
      inserts.push_back(insert);
    }
    const int64_t syncs = zdbench::SqliteSyncs();
    const int64_t writes = WriteCalls();
    const int64_t checkpoint = gSqliteCheckpointMicros.load();
    aState.ResumeTiming();
    InSessions(aShape.Sessions, [&](int aSession) {
      sqlite3* db = connections[static_cast<size_t>(aSession)];
      sqlite3_stmt* insert = inserts[static_cast<size_t>(aSession)];
      for (int i = 0; i < gCommits; ++i) {
        const int32_t n = i * aShape.Sessions + aSession;
        const std::string text = Text(n);
        sqlite3_bind_int(insert, 1, n);
        sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        StepRetrying(db, insert);
      }
    });
    aState.PauseTiming();
    measure.Commits += static_cast<double>(aShape.Sessions) * gCommits;
    measure.Syncs += static_cast<double>(zdbench::SqliteSyncs() - syncs);
    measure.Writes += static_cast<double>(WriteCalls() - writes);
    measure.CheckpointMicros += static_cast<double>(gSqliteCheckpointMicros.load() - checkpoint);
    for (sqlite3_stmt* s : inserts) sqlite3_finalize(s);
    for (sqlite3* db : connections) sqlite3_close(db);
    std::filesystem::remove_all(folder);
    aState.ResumeTiming();
  }
  measure.Report(aState);
}

void RegisterCases(int aRounds) {
  for (const TShape& shape : kShapes) {
    for (int r = 0; r < aRounds; ++r) {
      const std::string round = "/round" + std::to_string(r);
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = std::string(shape.Name) + "/" + aSide + round;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [aSide, &shape](benchmark::State& s) {
                                       if (aSide == "engine") {
                                         CommitEngine(s, shape);
                                       } else {
                                         CommitSqlite(s, shape, aSide == "sqlite_wal");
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
  zdStartupUnits(zdServerUnits());
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, commits/s)", 28,
                                     {"syncs", "writes", "ckpt_us", "hold_us"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(gBase, ignored);
  return 0;
}
