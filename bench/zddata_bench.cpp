// The data-access layer as the forms use it, on the application's own 22
// tables, beside SQLite doing the same work through prepared statements.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release --target zddata_bench
//   build/release/bench/zddata_bench [--sizes=POSTS] [--rounds=N] [--dir=PATH]
//
// The cases:
// - scroll: the 500 détails of one chapitre, shown by a detail table that
//   follows its chapitre (IDX_CHAPITRE), walked First to Eof reading the
//   record number and PD_NUMERO of each row; sqlite: the same rows by
//   "WHERE PD_CHAPITRE = ? ORDER BY PD_NUMERO COLLATE NOCASE", the row
//   number counted by the caller.
// - post_autocommit: POSTS (1,000 unless given) single-row posts of
//   familles (Append, two fields, Post), each its own durable commit;
//   sqlite: one prepared INSERT per row in autocommit.
// - post_transaction: the same rows in one held transaction (TzdTransaction);
//   sqlite: BEGIN, the INSERTs, COMMIT.
// - rating: the projet form's rating cycle, 1,000 times over a chapitre of
//   20 détails: make a détail current by its record number, Edit, PD_TAUX,
//   Post; re-run "SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE
//   PD_CHAPITRE = :PD_CHAPITRE" with its parameter (prepared once); Edit the
//   chapitre, PC_TAUX, Post; sqlite: UPDATE, SELECT AVG, UPDATE, each in
//   autocommit.
// Durability: every commit is durable on each side. The engine commits
// through its folder's journal; sqlite runs with its rollback journal
// (sqlite) and with its write-ahead log (sqlite_wal), synchronous=FULL,
// exclusive locking, the same cache budget (16 MB). The syncs per commit of
// each side are printed (syncs_per_commit). Both sides must agree on what
// they read (a checksum per case) before they are timed. Wall-clock time,
// the sides taking turns at going first; medians of the rounds and the
// ratio (above 1: the engine is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Update_Base.h"
#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "platform/data/zddata.h"

namespace {

// RunOnce and Syncs compare against these exact names, and a name that is neither "engine" nor
// "sqlite" falls through to the WAL database. A new side needs a branch in RunOnce as well as an
// entry here.
const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCacheMB = 16;
// Has to stay below 1000, because Numero pads to three digits and the walk follows the text order
// of PD_NUMERO.
constexpr int kScrollRows = 500;
// Small enough that one run rates each détail several times: 1000 cycles over 20 rows make 50
// passes.
constexpr int kRatedRows = 20;
constexpr int kRatings = 1000;
int gPosts = 1000;
// Points at a local of main, so it is valid just while main runs. Syncs reads it.
zdbench::TzdSyncCountingFileSystem* gEngineFiles = nullptr;

// Aborts at once, without unwinding, so no destructor runs and the work folder stays on disk. The
// message is built even when aOk is true; calls inside the timed loops therefore pass short
// literals.
void Check(bool aOk, const std::string& aWhat) {
  if (aOk) return;
  std::fprintf(stderr, "zddata_bench: %s\n", aWhat.c_str());
  std::abort();
}

// Zero padding makes text order equal to row order: 7 gives "007" and 10 gives "010", whereas
// unpadded "10" would sort before "7". Both sides take their numbers from here, so their rows come
// out in the same sequence.
std::u16string Numero(int aRow) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", aRow);
  return zdUtf8ToUtf16(text);
}

// --- the engine through the layer ------------------------------------------------

class TEngineSide {
 public:
  // Builds the chain from the bottom up: engine with its SQL engine, session, database, tables,
  // then the rows. The SQL engine is attached before the database opens, and esAverage depends on
  // it later.
  explicit TEngineSide(const std::string& aFolder) {
    esEngine = zdCreate<TzdServerEngine>(nullptr);
    esSql = zdCreate<TzdSqlEngine>(nullptr);
    esEngine->SetMaxRAM(kCacheMB);
    esEngine->SetSqlEngine(esSql);
    esSession.SetServerEngine(esEngine);
    esDb.SetSession(&esSession);
    esDb.SetAliasPath(zdUtf8ToUtf16(aFolder));
    esDb.Open();
    // Creates the whole schema in the folder, although just four of the tables are opened below.
    // Each built dictionary is released at the end of its own pass.
    for (const TzdcgTableInfo& table : ListeTables) {
      std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(table.Builder());
      esDb.CreateTable(false, table.Name, tsPersistent, dictionary.get());
    }
    Setup(esProjet, u"Projet", u"", nullptr, u"");
    Setup(esChapitre, u"Projet_Chapitre", u"", nullptr, u"");
    // The détails follow the current chapitre: PD_CHAPITRE is matched to the PC_COMPTEUR of the
    // row esChapitre stands on. Scroll and Rating choose their rows by moving esChapitre alone.
    Setup(esDetail, u"Projet_Detail", u"PD_CHAPITRE", &esDtsChapitre, u"PC_COMPTEUR");
    Setup(esFamille, u"Projet_Famille", u"PF_PROJET", &esDtsProjet, u"PR_COMPTEUR");
    // Both masters come before the tables that follow them, so a detail table finds its master
    // already open.
    for (TzdTable* t : {&esProjet, &esChapitre, &esDetail, &esFamille}) t->Open();
    // One transaction covers the projet, both chapitres and the 520 détails, which avoids a
    // durable commit for each Post during the setup.
    TzdTransaction fill(esDb);
    esProjet.Append();
    esProjet.FieldByName(u"PR_DESIGNATION").SetAsString(u"Banc d'essai");
    esProjet.Post();
    // Chapitre 1 ("C1") receives the 500 rows to scroll and chapitre 2 ("C2") the 20 rows to rate.
    // PD_CHAPITRE is not set on the détails: it has to come from the master link, so the chapitre
    // must be posted and current before its rows are appended.
    for (int chapitre = 1; chapitre <= 2; ++chapitre) {
      esChapitre.Append();
      esChapitre.FieldByName(u"PC_TITRE").SetAsInteger(1);
      esChapitre.FieldByName(u"PC_NUMERO").SetAsString(chapitre == 1 ? u"C1" : u"C2");
      esChapitre.Post();
      const int rows = chapitre == 1 ? kScrollRows : kRatedRows;
      for (int row = 1; row <= rows; ++row) {
        esDetail.Append();
        esDetail.FieldByName(u"PD_NUMERO").SetAsString(Numero(row));
        esDetail.FieldByName(u"PD_DESIGNATION").SetAsString(u"Le détail " + Numero(row) + u" est évalué");
        esDetail.Post();
      }
    }
    fill.Commit();
    esAverage.SetDatabase(&esDb);
    // The parameter exists once the text is complete. The query is not opened here; Rating gives
    // it a value and opens it in each cycle.
    esAverage.GetSQL().Add(u"Select AVG(PD_TAUX)");
    esAverage.GetSQL().Add(u"From Projet_Detail");
    esAverage.GetSQL().Add(u"Where PD_CHAPITRE=:PD_CHAPITRE");
  }
  // The member tables, query and database are destroyed after this body, when the engine is
  // already freed, so the session has to be closed here first. The SQL engine is detached before
  // it is freed, otherwise the engine would hold a dangling pointer.
  ~TEngineSide() {
    esAverage.Close();
    esSession.Close();
    esEngine->SetActive(false);
    esEngine->SetSqlEngine(nullptr);
    zdFree(esSql);
    zdFree(esEngine);
  }

  // Moves the master, and the linked détails with it. A failed Locate aborts, since the case would
  // otherwise run on the wrong rows.
  void GoToChapitre(int aChapitre) {
    Check(esChapitre.Locate(u"PC_NUMERO", TzdVariant::UString(aChapitre == 1 ? u"C1" : u"C2"), 0), "chapitre");
  }

  // The checksum is the row count plus, for each row, 31 times its number and the length of
  // PD_NUMERO. For 500 rows of three characters that is 500 + 31 * 125250 + 1500 = 3884750. The
  // weight makes a wrong row number show up as well as a missing row.
  uint64_t Scroll() {
    GoToChapitre(1);
    // Counts the rows of the current chapitre, 500 and not the table's 520. TSqliteSide reaches
    // the same figure with its WHERE clause.
    uint64_t sum = static_cast<uint64_t>(esDetail.GetRecordCount());
    for (esDetail.First(); !esDetail.GetEof(); esDetail.Next())
      sum += static_cast<uint64_t>(esDetail.GetRecNo()) * 31 + esDetail.FieldByName(u"PD_NUMERO").GetAsString().size();
    return sum;
  }

  // The rows stay in the table, so it grows with each run, on this side as on SQLite's. PF_PROJET
  // is left to the link with the single projet. The result is the number requested, not a count
  // read back.
  uint64_t Posts(bool aTransaction) {
    // Stays null in the autocommit case, so both cases share the same loop and differ just in who
    // commits.
    std::unique_ptr<TzdTransaction> trans;
    if (aTransaction) trans = std::make_unique<TzdTransaction>(esDb);
    for (int i = 0; i < gPosts; ++i) {
      esFamille.Append();
      esFamille.FieldByName(u"PF_NOM").SetAsString(u"Analyses internes et développement");
      esFamille.Post();
    }
    if (trans) trans->Commit();
    return static_cast<uint64_t>(gPosts);
  }

  uint64_t Rating() {
    GoToChapitre(2);
    uint64_t sum = 0;
    for (int k = 0; k < kRatings; ++k) {
      // Record numbers start at 1 within the chapitre. For k = 21 this is the second détail, and
      // its new rate is 21 * 37 % 101 = 70; rates stay between 0 and 100.
      esDetail.SetRecNo(k % kRatedRows + 1);
      esDetail.Edit();
      esDetail.FieldByName(u"PD_TAUX").SetAsInteger(k * 37 % 101);
      esDetail.Post();
      // The result set is closed before the parameter changes, so that Open runs the query again
      // and sees the rate just posted.
      esAverage.Close();
      esAverage.ParamByName(u"PD_CHAPITRE").SetAsInteger(esChapitre.FieldByName(u"PC_COMPTEUR").GetAsInteger());
      esAverage.Open();
      const double average = esAverage.GetField(0).GetAsFloat();
      esAverage.Close();
      esChapitre.Edit();
      esChapitre.FieldByName(u"PC_TAUX").SetAsInteger(static_cast<int32_t>(std::nearbyint(average)));
      esChapitre.Post();
      // Just the whole part enters the checksum, as in TSqliteSide::Rating, so an average of 18.5
      // adds 18 on either side.
      sum += static_cast<uint64_t>(std::trunc(average));
    }
    return sum;
  }

  // main prints this at the end, to show whether reopening esAverage prepared it again.
  int32_t PrepareCount() const { return esAverage.GetPrepareCount(); }

 private:
  // Has to run before the table is opened. An empty aIndex leaves the index unset, and a null
  // aMaster leaves the table independent. aIndex itself must not be null, because its first
  // character is read.
  void Setup(TzdTable& aTable, const char16_t* aName, const char16_t* aIndex, TzdDataSource* aMaster,
             const char16_t* aMasterFields) {
    aTable.SetDatabase(&esDb);
    aTable.SetTableName(aName);
    if (aIndex[0] != 0) aTable.SetIndexFieldNames(aIndex);
    aTable.SetMasterSource(aMaster);
    aTable.SetMasterFields(aMasterFields);
  }

  // Both engines are owned here as raw pointers and released by the destructor in a fixed order.
  TzdServerEngine* esEngine = nullptr;
  TzdSqlEngine* esSql = nullptr;
  TzdSession esSession;
  TzdDatabase esDb;
  TzdTable esProjet, esChapitre, esDetail, esFamille;
  // Declared after the tables, whose addresses they take.
  TzdDataSource esDtsProjet{&esProjet}, esDtsChapitre{&esChapitre};
  TzdQuery esAverage;
};

// --- SQLite ---------------------------------------------------------------------------

class TSqliteSide {
 public:
  // Creates just the tables and columns the cases touch, then the same rows as the engine's side.
  // Statements are prepared last, once the schema they name exists.
  TSqliteSide(const std::string& aPath, bool aWal) {
    zdbench::TzdSqliteConfig config;
    config.CacheMB = kCacheMB;
    config.Journal = aWal ? "WAL" : "DELETE";
    ssDb = zdbench::OpenSqlite(aPath, config);
    // Each index repeats the NOCASE collation of the matching ORDER BY, so rows can be read in
    // index order; with another collation SQLite would have to sort them.
    zdbench::SqliteExec(ssDb,
                        "CREATE TABLE Projet_Chapitre (PC_COMPTEUR INTEGER PRIMARY KEY, PC_TITRE INTEGER, "
                        "PC_NUMERO TEXT, PC_TAUX INTEGER);"
                        "CREATE INDEX IDX_TITRE ON Projet_Chapitre (PC_TITRE, PC_NUMERO COLLATE NOCASE);"
                        "CREATE TABLE Projet_Detail (PD_COMPTEUR INTEGER PRIMARY KEY, PD_CHAPITRE INTEGER, "
                        "PD_NUMERO TEXT, PD_DESIGNATION TEXT, PD_EVALUATION INTEGER, PD_REFERENTIEL INTEGER, "
                        "PD_TAUX INTEGER, PD_COULEUR INTEGER);"
                        "CREATE INDEX IDX_CHAPITRE ON Projet_Detail (PD_CHAPITRE, PD_NUMERO COLLATE NOCASE);"
                        "CREATE TABLE Projet_Famille (PF_COMPTEUR INTEGER PRIMARY KEY, PF_PROJET INTEGER, "
                        "PF_NOM TEXT);"
                        "CREATE INDEX IDX_PROJET ON Projet_Famille (PF_PROJET, PF_COMPTEUR)");
    zdbench::SqliteExec(ssDb, "BEGIN");
    for (int chapitre = 1; chapitre <= 2; ++chapitre) {
      // The keys 1 and 2 are given explicitly because the methods below bind those values as
      // constants.
      zdbench::SqliteExec(ssDb, "INSERT INTO Projet_Chapitre VALUES (" + std::to_string(chapitre) + ", 1, 'C" +
                                    std::to_string(chapitre) + "', NULL)");
      for (int row = 1; row <= (chapitre == 1 ? kScrollRows : kRatedRows); ++row) {
        const std::string numero = zdUtf16ToUtf8(Numero(row));
        zdbench::SqliteExec(ssDb, "INSERT INTO Projet_Detail (PD_CHAPITRE, PD_NUMERO, PD_DESIGNATION) VALUES (" +
                                      std::to_string(chapitre) + ", '" + numero + "', 'Le détail " + numero +
                                      " est évalué')");
      }
    }
    zdbench::SqliteExec(ssDb, "COMMIT");
    // Run after the fill, so the planner's statistics describe the real rows: 500 for one chapitre
    // and 20 for the other.
    zdbench::SqliteExec(ssDb, "ANALYZE");
    ssScroll = Prepare("SELECT PD_NUMERO FROM Projet_Detail WHERE PD_CHAPITRE = ?1 ORDER BY PD_NUMERO COLLATE NOCASE");
    ssCount = Prepare("SELECT count(*) FROM Projet_Detail WHERE PD_CHAPITRE = ?1");
    ssInsert = Prepare("INSERT INTO Projet_Famille (PF_PROJET, PF_NOM) VALUES (?1, ?2)");
    ssRate = Prepare("UPDATE Projet_Detail SET PD_TAUX = ?1 WHERE PD_COMPTEUR = ?2");
    ssAverage = Prepare("SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = ?1");
    ssChapitre = Prepare("UPDATE Projet_Chapitre SET PC_TAUX = ?1 WHERE PC_COMPTEUR = ?2");
    ssBegin = Prepare("BEGIN");
    ssCommit = Prepare("COMMIT");
    // Lists the keys of chapitre 2 in PD_NUMERO order, so that ssRated[0] is détail "001", the row
    // the engine reaches with record number 1. The keys follow the 500 scrolled rows and run from
    // 501 to 520.
    sqlite3_stmt* ids = Prepare("SELECT PD_COMPTEUR FROM Projet_Detail WHERE PD_CHAPITRE = 2 ORDER BY PD_NUMERO COLLATE NOCASE");
    while (sqlite3_step(ids) == SQLITE_ROW) ssRated.push_back(sqlite3_column_int64(ids, 0));
    sqlite3_finalize(ids);
  }
  ~TSqliteSide() {
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so they
    // go first.
    for (sqlite3_stmt* s : {ssScroll, ssCount, ssInsert, ssRate, ssAverage, ssChapitre, ssBegin, ssCommit})
      sqlite3_finalize(s);
    sqlite3_close(ssDb);
  }

  // Must produce the same checksum as TEngineSide::Scroll. strlen counts bytes where the engine
  // counts UTF-16 units; they agree because PD_NUMERO holds digits only.
  uint64_t Scroll() {
    sqlite3_bind_int(ssCount, 1, 1);
    Check(sqlite3_step(ssCount) == SQLITE_ROW, "count");
    uint64_t sum = static_cast<uint64_t>(sqlite3_column_int64(ssCount, 0));
    sqlite3_reset(ssCount);
    sqlite3_bind_int(ssScroll, 1, 1);
    uint64_t row = 0;
    while (sqlite3_step(ssScroll) == SQLITE_ROW) {
      ++row;
      const char* numero = reinterpret_cast<const char*>(sqlite3_column_text(ssScroll, 0));
      sum += row * 31 + std::strlen(numero);
    }
    // A statement that has been stepped must be reset before its parameter can be bound again in
    // the next run.
    sqlite3_reset(ssScroll);
    return sum;
  }

  uint64_t Posts(bool aTransaction) {
    if (aTransaction) Step(ssBegin);
    const std::string nom = "Analyses internes et développement";
    for (int i = 0; i < gPosts; ++i) {
      sqlite3_bind_int(ssInsert, 1, 1);
      // SQLITE_STATIC stores the pointer without copying the text. nom outlives each Step of this
      // call, and the next call binds its own string before stepping.
      sqlite3_bind_text(ssInsert, 2, nom.c_str(), -1, SQLITE_STATIC);
      Step(ssInsert);
    }
    if (aTransaction) Step(ssCommit);
    return static_cast<uint64_t>(gPosts);
  }

  uint64_t Rating() {
    uint64_t sum = 0;
    for (int k = 0; k < kRatings; ++k) {
      sqlite3_bind_int(ssRate, 1, k * 37 % 101);
      // ssRated counts from 0 where the engine's record numbers count from 1, hence no + 1 here.
      sqlite3_bind_int64(ssRate, 2, ssRated[static_cast<size_t>(k % kRatedRows)]);
      Step(ssRate);
      sqlite3_bind_int(ssAverage, 1, 2);
      Check(sqlite3_step(ssAverage) == SQLITE_ROW, "average");
      // AVG skips NULL rates and gives NULL when there are none, which counts as 0. While just the
      // first two rows are rated, 0 and 37, the average is 18.5 and is cut to 18.
      const double average =
          sqlite3_column_type(ssAverage, 0) == SQLITE_NULL ? 0 : std::trunc(sqlite3_column_double(ssAverage, 0));
      // Ends the read before the UPDATE that follows, and frees the parameter for the next cycle.
      sqlite3_reset(ssAverage);
      sqlite3_bind_int(ssChapitre, 1, static_cast<int>(std::nearbyint(average)));
      sqlite3_bind_int(ssChapitre, 2, 2);
      Step(ssChapitre);
      sum += static_cast<uint64_t>(average);
    }
    return sum;
  }

 private:
  sqlite3_stmt* Prepare(const std::string& aSql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(ssDb, aSql.c_str(), -1, &statement, nullptr) == SQLITE_OK, "sqlite prepare " + aSql);
    return statement;
  }
  // For statements that return no row: anything but SQLITE_DONE aborts. The reset leaves the
  // statement ready for its next bindings.
  static void Step(sqlite3_stmt* aStatement) {
    Check(sqlite3_step(aStatement) == SQLITE_DONE, "sqlite step");
    sqlite3_reset(aStatement);
  }

  sqlite3* ssDb = nullptr;
  sqlite3_stmt *ssScroll = nullptr, *ssCount = nullptr, *ssInsert = nullptr, *ssRate = nullptr,
               *ssAverage = nullptr, *ssChapitre = nullptr, *ssBegin = nullptr, *ssCommit = nullptr;
  std::vector<int64_t> ssRated;
};

// Built once in main and shared by all the cases, so rows and rates written by one run are still
// there for the next. main resets them before it deletes their files.
std::unique_ptr<TEngineSide> gEngine;
std::unique_ptr<TSqliteSide> gSqlite, gSqliteWal;
std::map<std::string, uint64_t> gAnswers;  // the first side's checksum of each case

// SqliteSyncs is one count for both SQLite databases. A difference taken around a run still
// belongs to one side, because the sides run one after another.
int64_t Syncs(const std::string& aSide) {
  return aSide == "engine" ? gEngineFiles->Syncs() : zdbench::SqliteSyncs();
}

// The last return of each branch handles "rating", and with it any case name not tested above.
uint64_t RunOnce(const std::string& aCase, const std::string& aSide) {
  if (aSide == "engine") {
    if (aCase == "scroll") return gEngine->Scroll();
    if (aCase == "post_autocommit") return gEngine->Posts(false);
    if (aCase == "post_transaction") return gEngine->Posts(true);
    return gEngine->Rating();
  }
  TSqliteSide& side = aSide == "sqlite" ? *gSqlite : *gSqliteWal;
  if (aCase == "scroll") return side.Scroll();
  if (aCase == "post_autocommit") return side.Posts(false);
  if (aCase == "post_transaction") return side.Posts(true);
  return side.Rating();
}

// Commits one run of a case makes.
int64_t CommitsOf(const std::string& aCase) {
  if (aCase == "post_autocommit") return gPosts;
  if (aCase == "post_transaction") return 1;
  // Each cycle posts one détail and one chapitre, which makes 2000 commits per run.
  if (aCase == "rating") return 2 * kRatings;
  return 0;
}

void RunCase(benchmark::State& aState, const std::string& aCase, const std::string& aSide) {
  // This untimed run gives the checksum and warms the caches. It comes before the sync count is
  // read, so its commits do not enter the counter.
  const uint64_t answer = RunOnce(aCase, aSide);
  // emplace keeps an entry that already exists: the first call for a case stores its answer, and
  // later calls are compared with that one.
  auto [known, fresh] = gAnswers.emplace(aCase, answer);
  Check(fresh || known->second == answer, "the sides disagree on " + aCase);
  zdbench::TzdResidentProbe probe;
  const int64_t syncs = Syncs(aSide);
  for (auto _ : aState) benchmark::DoNotOptimize(RunOnce(aCase, aSide));
  probe.Report(aState);
  const int64_t commits = CommitsOf(aCase) * static_cast<int64_t>(aState.iterations());
  // A scroll makes no commit, so the counter is set to 0 instead of dividing by zero.
  aState.counters["syncs_per_commit"] =
      commits > 0 ? static_cast<double>(Syncs(aSide) - syncs) / static_cast<double>(commits) : 0;
  // The unit of the rate depends on the case: rows for scroll, cycles for rating, posts for the
  // other two.
  const int64_t items = aCase == "scroll" ? kScrollRows : aCase == "rating" ? kRatings : gPosts;
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * items);
}

void RegisterCases(int aRounds) {
  for (const std::string name : {"scroll", "post_autocommit", "post_transaction", "rating"}) {
    for (int r = 0; r < aRounds; ++r) {
      zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
        const std::string full = name + "/" + aSide + "/round" + std::to_string(r);
        // The lambda copies name and aSide, because the benchmarks run after this function has
        // returned and its locals are gone.
        auto* b = benchmark::RegisterBenchmark(full.c_str(),
                                               [name, aSide](benchmark::State& s) { RunCase(s, name, aSide); });
        b->Unit(benchmark::kMillisecond);
        b->UseRealTime();
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {1000});
  // At least one post per run, even with --sizes=0.
  gPosts = static_cast<int>(std::max<int64_t>(1, options.Sizes.at(0)));
  const std::string base = zdbench::WorkDirectory(dir, "zddata-bench");
  // The counting file system is in place before the engine is created, so that the engine's files
  // go through it, and the SQLite counter is installed before the two databases are opened. Both
  // objects are locals that must outlive gEngine.
  zdbench::TzdSyncCountingFileSystem engineFiles(zdosFileSystem());
  TzdosFileSystemScope scope(engineFiles);
  gEngineFiles = &engineFiles;
  zdbench::InstallSqliteSyncCounter();
  zdqbench::StartEngineUnits();
  std::filesystem::create_directories(base + "/engine");
  gEngine = std::make_unique<TEngineSide>(base + "/engine");
  gSqlite = std::make_unique<TSqliteSide>(base + "/sqlite.db", false);
  gSqliteWal = std::make_unique<TSqliteSide>(base + "/sqlite_wal.db", true);
  std::printf("the 22 tables; scroll: %d détails; posts: %d familles per run; rating: %d cycles over %d détails; "
              "cache %d MB; durable commits on every side\n",
              kScrollRows, gPosts, kRatings, kRatedRows, kCacheMB);
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  // An unknown argument skips the measurements, but the clean-up below still runs and the exit
  // code is 1.
  const bool refused = benchmark::ReportUnrecognizedArguments(count, options.Rest.data());
  if (!refused) {
    zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows/s)", 20,
                                       {"syncs_per_commit", "peak_MB", "growth_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  std::printf("the engine's average query was prepared %d time(s)\n", gEngine->PrepareCount());
  // Explicit resets, because these globals would otherwise be destroyed after main, when
  // engineFiles no longer exists. They also close the files before the folder is removed.
  gEngine.reset();
  gSqlite.reset();
  gSqliteWal.reset();
  // A failed removal is ignored: it must not change the exit code once the results are printed.
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return refused ? 1 : 0;
}
