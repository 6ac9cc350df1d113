// The statement path as the application uses it, beside SQLite: a
// parameterised aggregate run cold (a statement of its own per call) and
// warm (prepared once), and a table cursor scanned through an SQL filter.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlStatement_bench [--sizes=N,M] [--rounds=N] [--dir=PATH]
//
// Projet_Detail, filled once per size before the timed runs (not timed), in
// two databases per side: one without index and one with an index on
// PD_CHAPITRE (100,000 and 1,000,000 rows unless given). Row i: PD_ID = i,
// PD_CHAPITRE = i / 20 (chapitres of 20 détails), PD_TAUX = (37 i + i / 20)
// mod 101.
// The cases, each on every database:
// - Cold: the application's cycle per call: allocate a statement, prepare
//   "SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = :PD_CHAPITRE",
//   set the Int32 parameter by name, execute, read the one row, free the
//   result and the statement; against sqlite3_prepare_v2, bind, step,
//   column, finalize (calls per second).
// - Warm: the same statement prepared once; each call sets the parameter,
//   executes and reads; against bind, step, column, reset (calls/s).
// - Filter (databases without index): a table cursor on Projet_Detail with
//   the SQL filter "PD_CHAPITRE = 7 AND PD_TAUX > 50" added and activated
//   once (its time-out lifted), each run reading every matching record from
//   the start; against
//   "SELECT count(*) FROM Projet_Detail WHERE PD_CHAPITRE = 7 AND PD_TAUX >
//   50" prepared once (rows of the table per second).
// The calls go through the chapitres in a fixed scattered order. Before the
// timed runs both sides must give the same averages for the first chapitres
// and the same count for the filter, or the program stops.
//
// Both sides read warm files with the same cache budget (the engine's
// MaxRAM, SQLite's cache_size), SQLite with locking_mode EXCLUSIVE; nothing
// is written during the timed runs. Wall-clock time; the sides take turns at
// going first; the table at the end gives the medians of the rounds and the
// ratios (above 1: the engine is faster), with resident memory (growth_MB:
// the peak above the start of the run; it stays flat when a call leaves
// nothing behind).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "engine/sql/core/zdsqlFilter.h"

namespace {

using namespace zdqbench;

const std::vector<std::string> kSides = {"engine", "sqlite"};
constexpr int kCacheMB = 128;
constexpr int32_t kChapitreSize = 20;
// The chapitres both sides must agree on before the timing.
constexpr int32_t kChecked = 16;
constexpr uint32_t kEndOfTable = 8706;
const char* const kQuery = "SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = :PD_CHAPITRE";
const char16_t* const kFilter = u"PD_CHAPITRE = 7 AND PD_TAUX > 50";
const char* const kFilterCount = "SELECT count(*) FROM Projet_Detail WHERE PD_CHAPITRE = 7 AND PD_TAUX > 50";

// One database on each side, holding Rows rows.
struct TBase {
  int64_t Rows = 0;
  bool Indexed = false;
  std::unique_ptr<TEngineDatabase> Engine;
  std::unique_ptr<TSqliteDatabase> Sqlite;
  std::string Name() const { return std::to_string(Rows) + (Indexed ? "/index" : "/noindex"); }
  int32_t Chapitres() const { return static_cast<int32_t>((Rows + kChapitreSize - 1) / kChapitreSize); }
  // The chapitre of call aCall: scattered, every one reached.
  int32_t ChapitreOf(int64_t aCall) const {
    return static_cast<int32_t>((static_cast<uint64_t>(aCall) * 7919u) % static_cast<uint64_t>(Chapitres()));
  }
};

std::vector<std::unique_ptr<TBase>> gBases;

enum class TKind { Cold, Warm, Filter };
const char* KindName(TKind aKind) {
  switch (aKind) {
    case TKind::Cold:
      return "Cold";
    case TKind::Warm:
      return "Warm";
    default:
      return "Filter";
  }
}

// --- the engine's side -----------------------------------------------------------

using TStatementPtr = std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter>;

// The streams a client keeps for its calls.
struct TEngineStreams {
  TzdMemoryStream Prepare;
  TzdMemoryStream Reply;
};

TStatementPtr EngineAlloc(TBase& aBase) {
  TzdAbstractStatement* statement = nullptr;
  const uint32_t code = aBase.Engine->Database()->StatementAlloc(statement, 0);
  Check(code == 0, "engine: statement allocation", code);
  return TStatementPtr(statement);
}

void EnginePrepare(TzdAbstractStatement& aStatement, TEngineStreams& aStreams) {
  aStreams.Prepare.Clear();
  const uint32_t code = aStatement.Prepare(stQuery, zdUtf8ToUtf16(kQuery), &aStreams.Prepare);
  Check(code == 0, "engine: prepare", code);
}

// By name, in the native layout of its type, as the data-access layer
// passes it.
void EngineSetChapitre(TzdAbstractStatement& aStatement, int32_t aChapitre) {
  std::vector<uint8_t> bytes(sizeof aChapitre);
  std::memcpy(bytes.data(), &aChapitre, sizeof aChapitre);
  TzdSqlParamList params = {{u"PD_CHAPITRE", zdptInput, zdtInt32, std::move(bytes)}};
  const uint32_t code = aStatement.SetParams(&params, nullptr);
  Check(code == 0, "engine: set parameters", code);
}

// Executes and reads the one row: its value (-1 for NULL).
int64_t EngineExecRead(TzdAbstractStatement& aStatement, TEngineStreams& aStreams) {
  TzdAbstractCursor* cursor = nullptr;
  aStreams.Reply.Clear();
  const uint32_t code = aStatement.Exec(cursor, omReadOnly, &aStreams.Reply);
  if (code != 0) {
    std::fprintf(stderr, "the engine fails to run the query: %s\n", ExecFailure(code, aStreams.Reply).c_str());
    std::abort();
  }
  Check(cursor != nullptr, "engine: a result cursor");
  void* record = cursor->RecordBufferAlloc();
  int64_t result = -1;
  uint32_t next = cursor->RecordGetNext(zdltNoLock, record);
  Check(next == 0, "engine: the result row", next);
  TzdVariant value;
  cursor->GetFieldAsVariant(record, 0, value);
  if (!value.IsNull()) result = value.AsInt64();
  next = cursor->RecordGetNext(zdltNoLock, record);
  Check(next == kEndOfTable, "engine: one row only", next);
  cursor->RecordBufferFree(record);
  cursor->Free();
  return result;
}

int64_t EngineCold(TBase& aBase, TEngineStreams& aStreams, int32_t aChapitre) {
  TStatementPtr statement = EngineAlloc(aBase);
  EnginePrepare(*statement, aStreams);
  EngineSetChapitre(*statement, aChapitre);
  return EngineExecRead(*statement, aStreams);
}

// A cursor on Projet_Detail with the filter active.
class TEngineFilterScan {
 public:
  explicit TEngineFilterScan(TBase& aBase) {
    TzdAbstractDatabase* database = aBase.Engine->Database();
    uint32_t code = database->CursorOpen(fsCursor, u"Projet_Detail", u"", omReadOnly, smShared, 0, false);
    Check(code == 0, "engine: cursor", code);
    // A filtered scan gives up after its time-out (500 ms unless set); the
    // scan is timed whole here, as SQLite's count is.
    code = fsCursor->FilterSetTimeout(0);
    Check(code == 0, "engine: filter time-out", code);
    TzdSqlFilterDescriptor descriptor(kFilter);
    TzdFilterID filter = 0;
    code = fsCursor->FilterAddCustom(&descriptor, filter);
    Check(code == 0, "engine: filter", code);
    code = fsCursor->FilterActivate(filter);
    Check(code == 0, "engine: filter activation", code);
    fsRecord = fsCursor->RecordBufferAlloc();
  }
  ~TEngineFilterScan() {
    fsCursor->RecordBufferFree(fsRecord);
    fsCursor->Free();
  }
  TEngineFilterScan(const TEngineFilterScan&) = delete;
  TEngineFilterScan& operator=(const TEngineFilterScan&) = delete;

  int64_t Count() {
    uint32_t code = fsCursor->SetToBegin();
    Check(code == 0, "engine: to the beginning", code);
    int64_t count = 0;
    while ((code = fsCursor->RecordGetNext(zdltNoLock, fsRecord)) == 0) ++count;
    Check(code == kEndOfTable, "engine: filtered scan", code);
    return count;
  }

 private:
  TzdAbstractCursor* fsCursor = nullptr;
  void* fsRecord = nullptr;
};

// --- SQLite's side ---------------------------------------------------------------

sqlite3_stmt* SqlitePrepare(TBase& aBase, const char* aSql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v2(aBase.Sqlite->Db(), aSql, -1, &statement, nullptr);
  Check(rc == SQLITE_OK, std::string("sqlite: prepare ") + aSql, rc);
  return statement;
}

// Steps the one row: its value truncated to an integer (-1 for NULL).
int64_t SqliteStepRead(sqlite3_stmt* aStatement) {
  int rc = sqlite3_step(aStatement);
  Check(rc == SQLITE_ROW, "sqlite: the result row", rc);
  const int64_t result =
      sqlite3_column_type(aStatement, 0) == SQLITE_NULL ? -1 : sqlite3_column_int64(aStatement, 0);
  rc = sqlite3_step(aStatement);
  Check(rc == SQLITE_DONE, "sqlite: one row only", rc);
  return result;
}

int64_t SqliteCold(TBase& aBase, int32_t aChapitre) {
  sqlite3_stmt* statement = SqlitePrepare(aBase, kQuery);
  sqlite3_bind_int(statement, 1, aChapitre);
  const int64_t result = SqliteStepRead(statement);
  sqlite3_finalize(statement);
  return result;
}

int64_t SqliteWarm(sqlite3_stmt* aStatement, int32_t aChapitre) {
  sqlite3_bind_int(aStatement, 1, aChapitre);
  const int64_t result = SqliteStepRead(aStatement);
  sqlite3_reset(aStatement);
  return result;
}

// --- the cases ---------------------------------------------------------------------

// Both sides give the same averages and the same filtered count.
void Compare(TBase& aBase) {
  TEngineStreams streams;
  TStatementPtr warm = EngineAlloc(aBase);
  EnginePrepare(*warm, streams);
  sqlite3_stmt* statement = SqlitePrepare(aBase, kQuery);
  for (int32_t call = 0; call < kChecked; ++call) {
    const int32_t chapitre = aBase.ChapitreOf(call);
    const int64_t expected = SqliteWarm(statement, chapitre);
    EngineSetChapitre(*warm, chapitre);
    const int64_t warmValue = EngineExecRead(*warm, streams);
    const int64_t coldValue = EngineCold(aBase, streams, chapitre);
    if (warmValue != expected || coldValue != expected) {
      std::fprintf(stderr, "%s: chapitre %d: the engine gives %lld (cold %lld), SQLite %lld\n", aBase.Name().c_str(),
                   chapitre, static_cast<long long>(warmValue), static_cast<long long>(coldValue),
                   static_cast<long long>(expected));
      std::abort();
    }
  }
  sqlite3_finalize(statement);
  if (aBase.Indexed) return;
  TEngineFilterScan scan(aBase);
  sqlite3_stmt* count = SqlitePrepare(aBase, kFilterCount);
  const int64_t expected = SqliteStepRead(count);
  sqlite3_finalize(count);
  const int64_t found = scan.Count();
  if (found != expected || found == 0) {
    std::fprintf(stderr, "%s: the filter gives %lld rows, SQLite %lld\n", aBase.Name().c_str(),
                 static_cast<long long>(found), static_cast<long long>(expected));
    std::abort();
  }
}

void RunEngine(benchmark::State& aState, TBase& aBase, TKind aKind) {
  TEngineStreams streams;
  int64_t call = 0;
  int64_t sum = 0;
  if (aKind == TKind::Cold) {
    for (auto _ : aState) sum += EngineCold(aBase, streams, aBase.ChapitreOf(call++));
  } else if (aKind == TKind::Warm) {
    TStatementPtr statement = EngineAlloc(aBase);
    EnginePrepare(*statement, streams);
    for (auto _ : aState) {
      EngineSetChapitre(*statement, aBase.ChapitreOf(call++));
      sum += EngineExecRead(*statement, streams);
    }
  } else {
    TEngineFilterScan scan(aBase);
    for (auto _ : aState) sum += scan.Count();
  }
  benchmark::DoNotOptimize(sum);
}

void RunSqlite(benchmark::State& aState, TBase& aBase, TKind aKind) {
  int64_t call = 0;
  int64_t sum = 0;
  if (aKind == TKind::Cold) {
    for (auto _ : aState) sum += SqliteCold(aBase, aBase.ChapitreOf(call++));
  } else {
    sqlite3_stmt* statement = SqlitePrepare(aBase, aKind == TKind::Warm ? kQuery : kFilterCount);
    if (aKind == TKind::Warm) {
      for (auto _ : aState) sum += SqliteWarm(statement, aBase.ChapitreOf(call++));
    } else {
      for (auto _ : aState) {
        sum += SqliteStepRead(statement);
        sqlite3_reset(statement);
      }
    }
    sqlite3_finalize(statement);
  }
  benchmark::DoNotOptimize(sum);
}

void RunCase(benchmark::State& aState, TBase* aBase, TKind aKind, const std::string& aSide) {
  zdbench::TzdResidentProbe probe;
  if (aSide == "engine") {
    RunEngine(aState, *aBase, aKind);
  } else {
    RunSqlite(aState, *aBase, aKind);
  }
  probe.Report(aState);
  const int64_t items = aKind == TKind::Filter ? aBase->Rows : 1;
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * items);
}

void RegisterCases(int aRounds) {
  for (TKind kind : {TKind::Cold, TKind::Warm, TKind::Filter}) {
    for (const auto& base : gBases) {
      if (kind == TKind::Filter && base->Indexed) continue;
      for (int r = 0; r < aRounds; ++r) {
        zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
          const std::string name =
              std::string(KindName(kind)) + "/" + base->Name() + "/" + aSide + "/round" + std::to_string(r);
          TBase* b = base.get();
          auto* run = benchmark::RegisterBenchmark(
              name.c_str(), [b, kind, aSide](benchmark::State& s) { RunCase(s, b, kind, aSide); });
          run->Unit(benchmark::kMicrosecond)->UseRealTime();
          // The application's 10,000 calls where a call is a seek; a full
          // scan per call leaves the count to the library.
          if (kind != TKind::Filter && b->Indexed) run->Iterations(10000);
        });
      }
    }
  }
}

void Fill(TBase& aBase) {
  const std::vector<TColumn> columns = {{"PD_ID"}, {"PD_CHAPITRE"}, {"PD_TAUX"}};
  const TRowFiller row = [](int64_t aRow, TRowValues& aValues) {
    const int64_t chapitre = aRow / kChapitreSize;
    aValues.Ints = {static_cast<int32_t>(aRow), static_cast<int32_t>(chapitre),
                    static_cast<int32_t>((aRow * 37 + chapitre) % 101)};
  };
  aBase.Engine->Fill(u"Projet_Detail", columns, aBase.Rows, row);
  aBase.Sqlite->Fill("Projet_Detail", columns, aBase.Rows, row);
  if (!aBase.Indexed) return;
  const char* const index = "CREATE INDEX ParChapitre ON Projet_Detail (PD_CHAPITRE)";
  aBase.Engine->Execute(index);
  zdbench::SqliteExec(aBase.Sqlite->Db(), index);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options =
      zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {100000, 1000000});
  for (int64_t size : options.Sizes) Check(size >= kChapitreSize * kChecked, "sizes of at least 320 rows");
  const std::string work = zdbench::WorkDirectory(dir, "zdsqlstatement-bench");
  StartEngineUnits();
  for (int64_t size : options.Sizes) {
    for (bool indexed : {false, true}) {
      auto base = std::make_unique<TBase>();
      base->Rows = size;
      base->Indexed = indexed;
      const std::string folder = work + "/" + std::to_string(size) + (indexed ? "i" : "n");
      std::filesystem::create_directories(folder + "/engine");
      base->Engine = std::make_unique<TEngineDatabase>(folder + "/engine", kCacheMB);
      base->Sqlite = std::make_unique<TSqliteDatabase>(folder + "/sqlite.db", kCacheMB);
      std::printf("filling Projet_Detail (%s) on both sides\n", base->Name().c_str());
      Fill(*base);
      Compare(*base);
      gBases.push_back(std::move(base));
    }
  }
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, calls or rows/s)", 28,
                                     {"peak_MB", "growth_MB"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gBases.clear();
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
