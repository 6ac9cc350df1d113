// INSERT, UPDATE and DELETE statements through the server's statement
// interface, beside the same statements in SQLite.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlDML_bench [--sizes=N,M] [--rounds=N] [--dir=PATH]
//
// Tables, filled once before the timed runs (not timed), keys inserted in
// shuffled order, each with a unique index on K:
// - T, N rows (1,000,000 unless given): K (0 .. N-1), V = K*7919 mod 1000,
//   S a text of about 12 characters; T0 the same rows, kept unchanged;
// - U, M rows (100,000 unless given), the same columns; U0 its copy;
// - W and U2, empty, the same columns, for the inserts.
// The cases, each statement prepared once per side and given new
// parameters on every run:
// - UpdateRange: UPDATE T SET V = V + 1 WHERE K BETWEEN :lo AND :hi, a
//   range of 1% of the keys found through the index (rows changed per
//   second);
// - DeleteRange: DELETE FROM T WHERE K BETWEEN :lo AND :hi, 1% of the keys;
//   after each run, outside the timing, the rows go back from T0 (INSERT
//   INTO T SELECT * FROM T0 WHERE K BETWEEN :lo AND :hi);
// - UpdateAll: UPDATE U SET V = V + 1, every row of U;
// - DeleteHalf: DELETE FROM U WHERE K < M/2, half of U, put back from U0
//   outside the timing.
// Every run must change exactly the rows it names on every side (the count
// the statement reports), or the program stops.
// The inserts, rows of the same shape as T's (V = K*7919 mod 1000, S =
// "ligne K"), new keys at every run; each case empties its table first,
// outside the timing:
// - InsertOne: INSERT INTO W VALUES (?, ?, ?), one row per statement and
//   per commit, the statement prepared once and given new parameters;
// - InsertInTransaction: the same statement 1,000 times between START
//   TRANSACTION (BEGIN on SQLite) and COMMIT, all prepared once;
// - InsertScript: a script of 10 INSERT INTO W VALUES statements of 1,000
//   rows each, sent as text and prepared at every run on both sides (the
//   engine prepares the script whole, SQLite runs it through sqlite3_exec).
//   The engine runs a script as one transaction (a statement that fails
//   takes the earlier ones back, one commit per script), so SQLite's
//   script is the same statements between BEGIN and COMMIT;
// - InsertSelect: INSERT INTO U2 SELECT * FROM U0 (M rows; U0, not U,
//   whose V the UPDATE cases change as many times as each side ran), U2
//   emptied after each run outside the timing.
// Before the timing each case inserts its first rows (100 single rows, or
// one run) and reads them back: the row count and an order-free checksum
// of K and V must be the same on every side, and W must hold every row
// inserted at the end.
//
// Durability: each statement outside START TRANSACTION is a transaction of
// its own that survives a power cut once it returns. engine: its commit through the folder's
// journal; sqlite: rollback journal, synchronous=FULL; sqlite_wal:
// write-ahead log, synchronous=FULL. The syncs per commit are printed
// ("syncs"). Same cache budget (128 MB: the engine's MaxRAM, SQLite's
// cache_size), exclusive hold on the files on SQLite's side (locking_mode
// EXCLUSIVE). Wall-clock time; the sides take turns at going first; the
// table at the end gives the medians of the rounds and the ratios (above 1:
// the engine is faster), with resident memory (peak_MB, growth_MB).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "platform/os/zdosFileTesting.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCacheMB = 128;
constexpr int32_t kTextSize = 24;

std::unique_ptr<TEngineDatabase> gEngine;
std::unique_ptr<TSqliteDatabase> gSqlite;
std::unique_ptr<TSqliteDatabase> gSqliteWal;
std::map<std::string, TResult> gResults;
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;
int64_t gRows = 0;   // N
int64_t gSmall = 0;  // M

int64_t Syncs(const std::string& aSide) { return aSide == "engine" ? gEngineFiles->Syncs() : zdbench::SqliteSyncs(); }

void FillTables() {
  const std::vector<TColumn> columns = {{"K"}, {"V"}, {"S", true, kTextSize}};
  const auto filler = [](int64_t aCount, uint32_t aSeed) {
    auto keys = std::make_shared<std::vector<int32_t>>(static_cast<size_t>(aCount));
    std::iota(keys->begin(), keys->end(), 0);
    std::shuffle(keys->begin(), keys->end(), std::mt19937(aSeed));
    return [keys](int64_t aRow, TRowValues& aValues) {
      const int32_t k = (*keys)[static_cast<size_t>(aRow)];
      aValues.Ints = {k, static_cast<int32_t>((int64_t{k} * 7919) % 1000), 0};
      aValues.Text = "ligne " + std::to_string(k);
    };
  };
  for (const auto& [name, rows] : std::vector<std::pair<std::string, int64_t>>{
           {"T", gRows}, {"T0", gRows}, {"U", gSmall}, {"U0", gSmall}, {"U2", 0}, {"W", 0}}) {
    const TRowFiller rowOf = filler(rows, name[0] == 'T' ? 1 : 2);
    gEngine->Fill(zdUtf8ToUtf16(name), columns, rows, rowOf);
    gSqlite->Fill(name, columns, rows, rowOf);
    gSqliteWal->Fill(name, columns, rows, rowOf);
    const std::string index = "CREATE UNIQUE INDEX " + name + "K ON " + name + " (K)";
    gEngine->Execute(index);
    zdbench::SqliteExec(gSqlite->Db(), index);
    zdbench::SqliteExec(gSqliteWal->Db(), index);
  }
}

// --- the cases -----------------------------------------------------------------------

struct TCase {
  std::string Name;
  std::string Sql;
  std::string Restore;  // run after each timed run, not timed ("" for none)
  bool Ranged = false;  // :lo and :hi, 1% of T's keys
  int64_t Rows = 0;     // changed per run
};

std::vector<TCase> Cases() {
  const std::string half = std::to_string(gSmall / 2);
  return {
      {"UpdateRange", "UPDATE T SET V = V + 1 WHERE K BETWEEN ? AND ?", "", true, gRows / 100},
      {"DeleteRange", "DELETE FROM T WHERE K BETWEEN ? AND ?", "INSERT INTO T SELECT * FROM T0 WHERE K BETWEEN ? AND ?",
       true, gRows / 100},
      {"UpdateAll", "UPDATE U SET V = V + 1", "", false, gSmall},
      {"DeleteHalf", "DELETE FROM U WHERE K < " + half, "INSERT INTO U SELECT * FROM U0 WHERE K < " + half, false,
       gSmall / 2},
  };
}

std::vector<int32_t> RangeOf(const TCase& aCase, uint64_t aRun) {
  if (!aCase.Ranged) return {};
  const uint64_t draw = (aRun + 1) * 0x9e3779b97f4a7c15ull >> 20;
  const auto lo = static_cast<int32_t>(draw % static_cast<uint64_t>(gRows - aCase.Rows + 1));
  return {lo, lo + static_cast<int32_t>(aCase.Rows) - 1};
}

template <class C>
void RunSide(benchmark::State& aState, const TCase& aCase, const std::string& aSide, C& aChange, C* aRestore) {
  zdbench::TzdResidentProbe probe;
  double syncs = 0;
  uint64_t run = 0;
  for (auto _ : aState) {
    const std::vector<int32_t> range = RangeOf(aCase, run++);
    const int64_t before = Syncs(aSide);
    const int64_t changed = aChange.Run(range);
    syncs += static_cast<double>(Syncs(aSide) - before);
    aState.PauseTiming();
    Check(changed == aCase.Rows, aCase.Name + " on " + aSide + ": the rows named", changed);
    if (aRestore != nullptr) Check(aRestore->Run(range) == aCase.Rows, aCase.Name + ": rows put back");
    aState.ResumeTiming();
  }
  probe.Report(aState);
  aState.counters["syncs"] = syncs / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Rows);
}

void RunCase(benchmark::State& aState, const TCase& aCase, const std::string& aSide) {
  if (aSide == "engine") {
    TEngineChange change(*gEngine, aCase.Sql);
    std::unique_ptr<TEngineChange> restore;
    if (!aCase.Restore.empty()) restore = std::make_unique<TEngineChange>(*gEngine, aCase.Restore);
    RunSide(aState, aCase, aSide, change, restore.get());
    return;
  }
  TSqliteDatabase& db = aSide == "sqlite" ? *gSqlite : *gSqliteWal;
  TSqliteChange change(db, aCase.Sql);
  std::unique_ptr<TSqliteChange> restore;
  if (!aCase.Restore.empty()) restore = std::make_unique<TSqliteChange>(db, aCase.Restore);
  RunSide(aState, aCase, aSide, change, restore.get());
}

// --- the inserts -------------------------------------------------------------------

constexpr int32_t kBatch = 1000;           // rows per transaction and per VALUES statement
constexpr int32_t kScriptStatements = 10;  // 1000-row statements per script
constexpr int32_t kCheckedRows = 100;      // single-row inserts checked before the timing
const char* const kInsertRow = "INSERT INTO W VALUES (?, ?, ?)";
const char* const kCopy = "INSERT INTO U2 SELECT * FROM U0";

int32_t ValueOf(int32_t aKey) { return static_cast<int32_t>((int64_t{aKey} * 7919) % 1000); }
std::string TextOf(int32_t aKey) { return "ligne " + std::to_string(aKey); }

// kScriptStatements INSERT ... VALUES statements of kBatch rows each, the
// keys from aFirst on.
std::string ScriptOf(int32_t aFirst) {
  std::string script;
  for (int32_t s = 0; s < kScriptStatements; ++s) {
    script += s > 0 ? ";\nINSERT INTO W VALUES " : "INSERT INTO W VALUES ";
    for (int32_t i = 0; i < kBatch; ++i) {
      const int32_t k = aFirst + s * kBatch + i;
      script +=
          (i > 0 ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(ValueOf(k)) + ", '" + TextOf(k) + "')";
    }
  }
  return script;
}

// One side's statements for the insert cases, prepared once, and the
// untimed helpers around them.
class TInsertSide {
 public:
  virtual ~TInsertSide() = default;
  virtual void Execute(const std::string& aSql) = 0;  // prepared and run each time, as a script is
  virtual int64_t InsertRow(int32_t aKey) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual int64_t Copy() = 0;
  virtual TResult Contents(const std::string& aTable) = 0;
  // The script of a run from key aFirst, as the side runs it.
  virtual std::string Script(int32_t aFirst) = 0;
};

class TEngineInserts final : public TInsertSide {
 public:
  TEngineInserts()
      : eiInsert(*gEngine, kInsertRow), eiTransaction(*gEngine, "START TRANSACTION"), eiCopy(*gEngine, kCopy) {}
  void Execute(const std::string& aSql) override { gEngine->Execute(aSql); }
  int64_t InsertRow(int32_t aKey) override {
    const std::string text = TextOf(aKey);
    return eiInsert.Run({aKey, ValueOf(aKey)}, &text);
  }
  // The engine keeps an explicit transaction's state with the statement that
  // began it: only that statement can commit it.
  void Begin() override {
    eiTransaction.Prepare("START TRANSACTION");
    eiTransaction.Run({});
  }
  void Commit() override {
    eiTransaction.Prepare("COMMIT");
    eiTransaction.Run({});
  }
  int64_t Copy() override { return eiCopy.Run({}); }
  // The engine runs a script as one transaction: a statement that fails
  // takes the earlier ones back.
  std::string Script(int32_t aFirst) override { return ScriptOf(aFirst); }
  TResult Contents(const std::string& aTable) override {
    TEngineQuery query(*gEngine, "SELECT K, V FROM " + aTable);
    TResult result;
    query.Run(result);
    return result;
  }

 private:
  TEngineChange eiInsert, eiTransaction, eiCopy;
};

class TSqliteInserts final : public TInsertSide {
 public:
  explicit TSqliteInserts(TSqliteDatabase& aDatabase)
      : siDatabase(aDatabase),
        siInsert(aDatabase, kInsertRow),
        siBegin(aDatabase, "BEGIN"),
        siCommit(aDatabase, "COMMIT"),
        siCopy(aDatabase, kCopy) {}
  void Execute(const std::string& aSql) override { zdbench::SqliteExec(siDatabase.Db(), aSql); }
  int64_t InsertRow(int32_t aKey) override {
    const std::string text = TextOf(aKey);
    return siInsert.Run({aKey, ValueOf(aKey)}, &text);
  }
  void Begin() override { siBegin.Run({}); }
  void Commit() override { siCommit.Run({}); }
  int64_t Copy() override { return siCopy.Run({}); }
  // One transaction, as the engine runs a script.
  std::string Script(int32_t aFirst) override { return "BEGIN;\n" + ScriptOf(aFirst) + ";\nCOMMIT"; }
  TResult Contents(const std::string& aTable) override {
    TSqliteQuery query(siDatabase, "SELECT K, V FROM " + aTable);
    TResult result;
    query.Run(result);
    return result;
  }

 private:
  TSqliteDatabase& siDatabase;
  TSqliteChange siInsert, siBegin, siCommit, siCopy;
};

enum class TInsertKind { Autocommit, Transaction, Script, Select };

struct TInsertCase {
  std::string Name;
  TInsertKind Kind = TInsertKind::Autocommit;
  int64_t Rows = 0;     // inserted per run
  int64_t Commits = 0;  // per run
};

std::vector<TInsertCase> InsertCases() {
  return {
      {"InsertOne", TInsertKind::Autocommit, 1, 1},
      {"InsertInTransaction", TInsertKind::Transaction, kBatch, 1},
      {"InsertScript", TInsertKind::Script, int64_t{kBatch} * kScriptStatements, 1},
      {"InsertSelect", TInsertKind::Select, gSmall, 1},
  };
}

// One run of aCase, the keys from aFirst on (aScript: the script of a
// Script case): the rows inserted.
int64_t InsertRun(TInsertSide& aSide, const TInsertCase& aCase, int32_t aFirst, const std::string& aScript) {
  switch (aCase.Kind) {
    case TInsertKind::Autocommit:
      return aSide.InsertRow(aFirst);
    case TInsertKind::Transaction: {
      int64_t inserted = 0;
      aSide.Begin();
      for (int32_t i = 0; i < kBatch; ++i) inserted += aSide.InsertRow(aFirst + i);
      aSide.Commit();
      return inserted;
    }
    case TInsertKind::Script:
      aSide.Execute(aScript);
      return aCase.Rows;  // the table's contents are counted after the runs
    case TInsertKind::Select:
      return aSide.Copy();
  }
  return 0;
}

// Empties the target, inserts the first rows (kCheckedRows single rows, or
// one run) and checks their count and checksum against the other sides.
// The next free key.
int32_t CheckInserts(TInsertSide& aSide, const TInsertCase& aCase, const std::string& aTable) {
  aSide.Execute("DELETE FROM " + aTable);
  int32_t key = 0;
  const int32_t runs = aCase.Kind == TInsertKind::Autocommit ? kCheckedRows : 1;
  for (int32_t r = 0; r < runs; ++r) {
    const std::string script = aCase.Kind == TInsertKind::Script ? aSide.Script(key) : std::string();
    Check(InsertRun(aSide, aCase, key, script) == aCase.Rows, aCase.Name + ": the rows inserted");
    key += static_cast<int32_t>(aCase.Rows);
  }
  const TResult contents = aSide.Contents(aTable);
  Check(contents.Rows == key, aCase.Name + ": the rows in " + aTable, contents.Rows);
  Agree(gResults, aCase.Name, contents);
  if (aCase.Kind == TInsertKind::Select) aSide.Execute("DELETE FROM U2");
  return key;
}

void RunInserts(benchmark::State& aState, const TInsertCase& aCase, const std::string& aSide, TInsertSide& aInserts) {
  const bool copy = aCase.Kind == TInsertKind::Select;
  const std::string table = copy ? "U2" : "W";
  int32_t key = CheckInserts(aInserts, aCase, table);
  zdbench::TzdResidentProbe probe;
  double syncs = 0;
  std::string script;
  for (auto _ : aState) {
    if (aCase.Kind == TInsertKind::Script) {
      aState.PauseTiming();
      script = aInserts.Script(key);
      aState.ResumeTiming();
    }
    const int64_t before = Syncs(aSide);
    const int64_t inserted = InsertRun(aInserts, aCase, key, script);
    syncs += static_cast<double>(Syncs(aSide) - before);
    if (copy || inserted != aCase.Rows) {
      aState.PauseTiming();
      Check(inserted == aCase.Rows, aCase.Name + " on " + aSide + ": the rows inserted", inserted);
      aInserts.Execute("DELETE FROM U2");
      aState.ResumeTiming();
    }
    key += static_cast<int32_t>(copy ? 0 : aCase.Rows);
  }
  probe.Report(aState);
  if (!copy) Check(aInserts.Contents(table).Rows == key, aCase.Name + " on " + aSide + ": the rows in W at the end");
  aState.counters["syncs"] = syncs / static_cast<double>(aState.iterations() * aCase.Commits);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aCase.Rows);
}

void RunInsertCase(benchmark::State& aState, const TInsertCase& aCase, const std::string& aSide) {
  if (aSide == "engine") {
    TEngineInserts inserts;
    RunInserts(aState, aCase, aSide, inserts);
    return;
  }
  TSqliteInserts inserts(aSide == "sqlite" ? *gSqlite : *gSqliteWal);
  RunInserts(aState, aCase, aSide, inserts);
}

void RegisterCases(int aRounds) {
  for (const TCase& c : Cases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [c, aSide](benchmark::State& s) { RunCase(s, c, aSide); });
        b->Unit(benchmark::kMillisecond)->UseRealTime();
      });
    }
  }
  for (const TInsertCase& c : InsertCases()) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string name = c.Name + "/" + aSide + "/round" + std::to_string(r);
        auto* b =
            benchmark::RegisterBenchmark(name.c_str(), [c, aSide](benchmark::State& s) { RunInsertCase(s, c, aSide); });
        b->Unit(benchmark::kMillisecond)->UseRealTime();
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options =
      zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000000, 100000});
  gRows = options.Sizes.at(0);
  gSmall = options.Sizes.size() > 1 ? options.Sizes[1] : std::min<int64_t>(gRows, 100000);
  Check(gRows >= 1000 && gSmall >= 2, "sizes of at least 1000 and 2 rows");
  const std::string base = zdbench::WorkDirectory(dir, "zdsqldml-bench");
  StartEngineUnits();
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineDatabase>(base + "/engine", kCacheMB);
  gSqlite = std::make_unique<TSqliteDatabase>(base + "/sqlite.db", kCacheMB);
  gSqliteWal = std::make_unique<TSqliteDatabase>(base + "/sqlite_wal.db", kCacheMB);
  zdbench::SqliteExec(gSqliteWal->Db(), "PRAGMA journal_mode=WAL");
  std::printf("filling T and T0 (%lld rows), U and U0 (%lld rows), W and U2 (empty) on every side\n",
              static_cast<long long>(gRows), static_cast<long long>(gSmall));
  FillTables();
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows changed/s)", 20,
                                     {"syncs", "peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gEngine.reset();
  gSqlite.reset();
  gSqliteWal.reset();
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return 0;
}
