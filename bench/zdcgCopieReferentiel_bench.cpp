// Duplicating a référentiel and copying it into a projet, as the two forms
// do it, beside the same row-by-row work in SQLite.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release --target zdcgCopieReferentiel_bench
//   build/release/bench/zdcgCopieReferentiel_bench [--sizes=TITRES] [--rounds=N] [--dir=PATH]
//
// The référentiel: 4 criteria and TITRES titres (20 unless given) of 10
// chapitres of 10 détails each. Cases:
// - duplique: the référentiel with its criteria and tree copied under new
//   keys (zdcgDupliqueReferentiel on the data module's linked tables);
// - projet: the criteria and tree copied into an empty projet
//   (zdcgCopieReferentiel).
// Each copy is one transaction on both sides. The engine's side works
// through the data-access layer exactly as the forms do: queries over the
// source rows, posts on the data module's linked tables, each new parent
// key read back after its post. SQLite's side does the same row by row
// through prepared statements (a select per level, an insert per row,
// last_insert_rowid for the parent keys) between BEGIN and COMMIT, on the
// same tables and indexes (made from the engine's dictionaries; texts that
// ignore case as COLLATE NOCASE). What a run adds is removed outside the
// timing, so that every run starts from the same tables.
// Durability: one durable commit per copy on both sides; SQLite with its
// rollback journal ("sqlite") and with WAL ("sqlite_wal"), synchronous FULL
// both; the syncs per copy are counted and printed ("syncs"). Wall-clock
// time, the sides taking turns, the median of the rounds; the rate is rows
// written per second; ratio above 1: the engine is faster.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Datas_dmd.h"
#include "app/G_CodeSaisie.h"
#include "app/Main_dmd.h"
#include "app/Update_Base.h"
#include "app/forms/SaisieReferentiel_frm.h"
#include "app/forms/SelectReferentiel_frm.h"
#include "app/forms/zdcgProgramme.h"
#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "platform/data/zddata.h"

namespace {

// Each name is at once the side passed to RegisterSidesInTurn, the middle part of a benchmark's
// name and an entry in the reporter's list of sides, so a renamed side has to change here and in
// RegisterCases, which compares against the literals "engine" and "sqlite_wal".
const std::vector<std::string> kSides = {"engine", "sqlite", "sqlite_wal"};
constexpr int kCriteres = 4;
constexpr int kChapitres = 10;
constexpr int kDetails = 10;
// Main overwrites this from --sizes before either side is filled. The fills, RowsPerCopy and the
// check in EngineProjet all read it, so it must not change once the tables hold their rows.
int gTitres = 20;
std::string gBase;
// The engine is handed the bare pointer through zdosSetFileSystem, so this object has to live
// until main has closed the engine and set the file system back to null.
std::unique_ptr<zdbench::TzdSyncCountingFileSystem> gSyncs;

// Ends the process at the first failed step, in release builds too, since a benchmark that went on
// after a lost row would report a rate for work it had not done. Nothing is cleaned up on this
// path: the work directory stays on disk.
void Check(bool aOk, const std::string& aWhat) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed\n", aWhat.c_str());
  std::abort();
}

std::string Narrow(std::u16string_view aText) { return zdUtf16ToUtf8(aText); }

// Criteria, titres, chapitres and détails of one copy, without the head row. With 20 titres: 4 +
// 20 * (1 + 10 * (1 + 10)) = 4 + 20 * 111 = 2224. Every side multiplies its iterations by this
// same figure, so the ratio of the rates is the ratio of the times.
int64_t RowsPerCopy() { return kCriteres + gTitres * (1 + kChapitres * (1 + kDetails)); }

// --- the engine ----------------------------------------------------------------------

struct TEngine {
  // Declared before Datas, which is built on a reference to it: members are destroyed in reverse
  // order, so Datas goes first. Main resets the two in that order as well.
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  int64_t Source = 0;
};
TEngine gEngine;

// Builds the source référentiel through the data module's linked tables. No parent key is set
// here: a child row gets its parent from the row its master table stands on, so each level must be
// appended while its parent is still the current row. FillSqlite writes the same texts and numbers
// and has to be kept in step with this.
void FillEngine() {
  const std::string folder = gBase + "/engine";
  std::filesystem::create_directories(folder);
  ::setenv("DORIX_HOME", folder.c_str(), 1);
  gEngine.Main = std::make_unique<TdmdMain>();
  gEngine.Datas = std::make_unique<TdmdDatas>(*gEngine.Main);
  zdcgOuvertureBase(*gEngine.Main, *gEngine.Datas);
  TdmdDatas& d = *gEngine.Datas;
  // One transaction holds all the rows of the fill, up to the Commit at the end; it is opened only
  // after zdcgOuvertureBase has opened the base.
  TzdTransaction transaction(gEngine.Main->dbMain);
  d.tblReferentiel.Append();
  d.tblReferentiel.FieldByName(u"RE_DESIGNATION").SetAsString(u"Qualité");
  d.tblReferentiel.FieldByName(u"RE_DESCRIPTION").SetAsString(u"La grille de la qualité");
  d.tblReferentiel.Post();
  // The key is read after the Post, while the table still stands on the new row. Both engine cases
  // use it later to name their source.
  gEngine.Source = d.tblReferentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt();
  for (int c = 1; c <= kCriteres; ++c) {
    d.tblReferentielEvaluation.Append();
    d.tblReferentielEvaluation.FieldByName(u"RE_ORDRE").SetAsInteger(c);
    d.tblReferentielEvaluation.FieldByName(u"RE_DESIGNATION").SetAsString(u"Critère " + zdUtf8ToUtf16(std::to_string(c)));
    // The four criteria get 25, 50, 75 and 100 percent, and colours 0 to 3.
    d.tblReferentielEvaluation.FieldByName(u"RE_POURCENTAGE").SetAsInteger(c * 25);
    d.tblReferentielEvaluation.FieldByName(u"RE_COULEUR").SetAsInteger(c - 1);
    d.tblReferentielEvaluation.Post();
  }
  for (int t = 1; t <= gTitres; ++t) {
    const std::u16string nt = zdUtf8ToUtf16(std::to_string(t));
    d.tblReferentielTitre.Append();
    d.tblReferentielTitre.FieldByName(u"RT_NUMERO").SetAsString(nt);
    d.tblReferentielTitre.FieldByName(u"RT_DESIGNATION").SetAsString(u"Titre " + nt);
    d.tblReferentielTitre.Post();
    for (int c = 1; c <= kChapitres; ++c) {
      // The numbers nest as text: titre 2, chapitre 3, détail 4 give "2", "2.3" and "2.3.4".
      const std::u16string nc = nt + u"." + zdUtf8ToUtf16(std::to_string(c));
      d.tblReferentielChapitre.Append();
      d.tblReferentielChapitre.FieldByName(u"RC_NUMERO").SetAsString(nc);
      d.tblReferentielChapitre.FieldByName(u"RC_DESIGNATION").SetAsString(u"Chapitre " + nc);
      d.tblReferentielChapitre.Post();
      for (int e = 1; e <= kDetails; ++e) {
        const std::u16string nd = nc + u"." + zdUtf8ToUtf16(std::to_string(e));
        d.tblReferentielDetail.Append();
        d.tblReferentielDetail.FieldByName(u"RD_NUMERO").SetAsString(nd);
        d.tblReferentielDetail.FieldByName(u"RD_DESIGNATION")
            .SetAsString(u"Le détail " + nd + u", tel qu'un référentiel le décrit en une phrase.");
        d.tblReferentielDetail.Post();
      }
    }
  }
  transaction.Commit();
}

// Times zdcgDupliqueReferentiel alone. Finding the source row, checking the result and deleting
// the copy happen while the clock is paused, so each pass starts from the same tables.
void EngineDuplique(benchmark::State& aState) {
  TdmdDatas& d = *gEngine.Datas;
  zdbench::TzdResidentProbe probe;
  int64_t syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    // zdcgDupliqueReferentiel is given no key and works from the row tblReferentiel stands on. The
    // previous pass ended by deleting its current row, so the source must be found again each
    // time.
    Check(d.tblReferentiel.Locate(u"RE_COMPTEUR", TzdVariant::Int64(gEngine.Source), 0), "the source");
    // Read after the Locate, and compared before the Delete further down, so that only the syncs
    // of the copy itself are counted and not those of the cleanup.
    const int64_t before = gSyncs->Syncs();
    aState.ResumeTiming();
    zdcgDupliqueReferentiel(d);
    aState.PauseTiming();
    syncs += gSyncs->Syncs() - before;
    // The duplication is expected to leave the table on the new référentiel. This check also
    // protects the next line: if the table still stood on the source, Delete would remove the
    // source and its whole tree.
    Check(d.tblReferentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt() != gEngine.Source, "the copy");
    d.tblReferentiel.Delete();  // the copy, its criteria and tree by cascade
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * RowsPerCopy());
  aState.counters["syncs"] = static_cast<double>(syncs) / static_cast<double>(aState.iterations());
  probe.Report(aState);
}

// Each pass appends a fresh projet, which stays the current row of tblProjet and so receives the
// copy. Only zdcgCopieReferentiel runs on the clock; the projet is made before and deleted after
// it.
void EngineProjet(benchmark::State& aState) {
  TdmdDatas& d = *gEngine.Datas;
  zdbench::TzdResidentProbe probe;
  int64_t syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    d.tblProjet.Append();
    d.tblProjet.FieldByName(u"PR_DESIGNATION").SetAsString(u"Audit");
    d.tblProjet.Post();
    const int64_t before = gSyncs->Syncs();
    aState.ResumeTiming();
    zdcgCopieReferentiel(d, gEngine.Source, u"Qualité");
    aState.PauseTiming();
    syncs += gSyncs->Syncs() - before;
    // Through the link, tblProjetTitre shows the titres of the current projet only, so its record
    // count must equal gTitres. Chapitres and détails are not counted here. The check has to come
    // before the Delete, which empties the projet.
    Check(d.tblProjetTitre.GetRecordCount() == gTitres, "the projet's titres");
    d.tblProjet.Delete();  // the projet and its copy by cascade
    aState.ResumeTiming();
  }
  // The one row more stands for the projet's own row; SqliteCase adds the same for this case, so
  // the two rates stay comparable.
  aState.SetItemsProcessed(aState.iterations() * (RowsPerCopy() + 1));
  aState.counters["syncs"] = static_cast<double>(syncs) / static_cast<double>(aState.iterations());
  probe.Report(aState);
}

// --- SQLite --------------------------------------------------------------------------

const char* SqliteType(TzdFieldType aType) {
  switch (aType) {
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
    case zdtBlobMemo:
      return "TEXT";
    case zdtDate:
    case zdtDateTime:
      return "REAL";
    default:
      return "INTEGER";
  }
}

// The tables the copies touch, with their indexes, from the engine's
// dictionaries.
void CreateSqliteSchema(sqlite3* aDb) {
  for (const TzdcgTableInfo& info : ListeTables) {
    const std::string name = Narrow(info.Name);
    // rfind with position 0 can match only at the start, so this keeps the tables whose name
    // begins with Referentiel or Projet and skips the others.
    if (name.rfind("Referentiel", 0) != 0 && name.rfind("Projet", 0) != 0) continue;
    // The builder's result is owned here for one table; the field and index descriptors used below
    // belong to it and are valid only until the end of this pass.
    std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(info.Builder());
    const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
    std::string create = "CREATE TABLE " + name + " (";
    // The columns keep the dictionary's order, and the statements of PrepareSqlite depend on it:
    // their inserts are positional and the copies read columns by number, with the key at 0, the
    // parent at 1 and the data from 2.
    for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
      const TzdFieldDescriptor& field = *fields.GetFieldDescriptor(i);
      if (i > 0) create += ", ";
      // INTEGER PRIMARY KEY makes the column an alias of SQLite's rowid: inserting NULL generates
      // the key, and sqlite3_last_insert_rowid then returns it.
      create += Narrow(field.GetName()) + " " +
                (field.GetFieldType() == zdtAutoInc ? std::string("INTEGER PRIMARY KEY")
                                                    : std::string(SqliteType(field.GetFieldType())));
    }
    zdbench::SqliteExec(aDb, create + ")");
    const TzdMainIndicesDescriptor& indices = *dictionary->GetIndicesDescriptor();
    for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
      const TzdIndexDescriptor& index = *indices.GetIndexDescriptor(i);
      // Only indexes whose key is a list of fields can be written as a CREATE INDEX; another kind
      // of key, or one with no fields, is passed over.
      const auto* key = dynamic_cast<const TzdCompKeyDescriptor*>(index.GetKeyDescriptor());
      if (key == nullptr || key->GetKeyFieldCount() == 0) continue;
      // Index names share one namespace across an SQLite database, so the table's name goes in
      // front to keep equally named indexes of two tables apart.
      std::string sql = std::string("CREATE ") + (index.GetDups() == idNone ? "UNIQUE " : "") + "INDEX " + name +
                        "_" + Narrow(index.GetName()) + " ON " + name + " (";
      for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
        const TzdKeyFieldDescriptor* part = key->ckdGetKeyField(k);
        if (k > 0) sql += ", ";
        sql += Narrow(part->GetField()->GetName());
        const auto* text = dynamic_cast<const TzdTextKeyFieldDescriptor*>(part);
        if (text != nullptr && text->GetIgnoreCase()) sql += " COLLATE NOCASE";
      }
      zdbench::SqliteExec(aDb, sql + ")");
    }
  }
}

// Owns one prepared statement for as long as the connection is in use, so that the copies pay for
// stepping and not for preparing. Copying is deleted because two owners would finalize the same
// handle twice. Each object must be destroyed before its connection is closed.
class TStatement {
 public:
  TStatement(sqlite3* aDb, const char* aSql) {
    Check(sqlite3_prepare_v2(aDb, aSql, -1, &sStatement, nullptr) == SQLITE_OK, aSql);
  }
  ~TStatement() { sqlite3_finalize(sStatement); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  // The statements are held by unique_ptr, hence the double star in the callers: the first reaches
  // the TStatement, the second the SQLite handle.
  sqlite3_stmt* operator*() const { return sStatement; }
  // Binds one key and leaves the statement ready to step.
  sqlite3_stmt* With(int64_t aKey) {
    // SQLite refuses to bind to a statement that has been stepped and not reset. The reset also
    // drops whatever scan the last use left open, which lets one SELECT serve every parent in
    // turn.
    sqlite3_reset(sStatement);
    sqlite3_bind_int64(sStatement, 1, aKey);
    return sStatement;
  }
  // For statements that return no rows, so anything but SQLITE_DONE is a failure. The reset keeps
  // the bound values, so a caller must bind every parameter again for the next row or it will
  // repeat the old one.
  void Run() {
    Check(sqlite3_step(sStatement) == SQLITE_DONE, "insert");
    sqlite3_reset(sStatement);
  }

 private:
  sqlite3_stmt* sStatement = nullptr;
};

// Binds column aFrom.. of a row to parameters aTo.. of an insert.
void BindColumns(sqlite3_stmt* aInsert, int aTo, sqlite3_stmt* aRow, int aFrom, int aCount) {
  // Parameters count from 1 and columns from 0. With aTo 2, aFrom 2 and aCount 2, columns 2 and 3
  // go to parameters 2 and 3. Passing the value itself keeps its type, NULL included. The row must
  // still be current: a step or reset of aRow invalidates its values.
  for (int i = 0; i < aCount; ++i) sqlite3_bind_value(aInsert, aTo + i, sqlite3_column_value(aRow, aFrom + i));
}

struct TSqlite {
  sqlite3* Db = nullptr;
  int64_t Source = 0;
  // Duplication.
  std::unique_ptr<TStatement> SelectReferentiel, InsertReferentiel, SelectCriteres, InsertCritere, SelectTitres,
      InsertTitre, SelectChapitres, InsertChapitre, SelectDetails, InsertDetail;
  // Copy into a projet.
  std::unique_ptr<TStatement> UpdateProjet, InsertPE, InsertPT, InsertPC, InsertPD;
};
// Index 0 is the database with the rollback journal, index 1 the one with WAL; main fills them and
// RegisterCases picks them by this same rule.
TSqlite gSqlite[2];

// Needs the tables to exist, since SQLite resolves names when it prepares. In the Referentiel
// inserts the leading NULL asks for a new key and the first parameter is the parent's key, except
// for Referentiel itself, where it is the name.
void PrepareSqlite(TSqlite& s) {
  auto p = [&](const char* aSql) { return std::make_unique<TStatement>(s.Db, aSql); };
  s.SelectReferentiel = p("SELECT * FROM Referentiel WHERE RE_COMPTEUR=?");
  s.InsertReferentiel = p("INSERT INTO Referentiel VALUES (NULL, ?, ?, ?)");
  s.SelectCriteres = p("SELECT * FROM Referentiel_Evaluation WHERE RE_REFERENTIEL=?");
  s.InsertCritere = p("INSERT INTO Referentiel_Evaluation VALUES (NULL, ?, ?, ?, ?, ?)");
  s.SelectTitres = p("SELECT * FROM Referentiel_Titre WHERE RT_REFERENTIEL=?");
  s.InsertTitre = p("INSERT INTO Referentiel_Titre VALUES (NULL, ?, ?, ?)");
  s.SelectChapitres = p("SELECT * FROM Referentiel_Chapitre WHERE RC_TITRE=?");
  s.InsertChapitre = p("INSERT INTO Referentiel_Chapitre VALUES (NULL, ?, ?, ?)");
  s.SelectDetails = p("SELECT * FROM Referentiel_Detail WHERE RD_CHAPITRE=?");
  s.InsertDetail = p("INSERT INTO Referentiel_Detail VALUES (NULL, ?, ?, ?)");
  s.UpdateProjet = p("UPDATE Projet SET PR_REFERENTIEL=?, PR_REFERENTIEL_NOM=? WHERE PR_COMPTEUR=?");
  // The Projet inserts name their columns, so columns not listed, such as the key, are left to
  // SQLite. The last parameter of each is the key of the source row it was copied from.
  s.InsertPE = p("INSERT INTO Projet_Evaluation (PE_PROJET, PE_ORDRE, PE_DESIGNATION, PE_POURCENTAGE, "
                 "PE_REFERENTIEL) VALUES (?, ?, ?, ?, ?)");
  s.InsertPT = p("INSERT INTO Projet_Titre (PT_PROJET, PT_NUMERO, PT_DESIGNATION, PT_REFERENTIEL) VALUES (?, ?, ?, ?)");
  s.InsertPC = p("INSERT INTO Projet_Chapitre (PC_TITRE, PC_NUMERO, PC_DESIGNATION, PC_REFERENTIEL) "
                 "VALUES (?, ?, ?, ?)");
  s.InsertPD = p("INSERT INTO Projet_Detail (PD_CHAPITRE, PD_NUMERO, PD_DESIGNATION, PD_REFERENTIEL) "
                 "VALUES (?, ?, ?, ?)");
}

void FillSqlite(TSqlite& s, const std::string& aPath, bool aWal) {
  zdbench::TzdSqliteConfig config;
  config.Journal = aWal ? "WAL" : "DELETE";
  s.Db = zdbench::OpenSqlite(aPath, config);
  // Schema and rows go in as one transaction; on its own, each of the 2,225 rows of a 20-titre
  // référentiel would be a separate durable commit.
  zdbench::SqliteExec(s.Db, "BEGIN");
  CreateSqliteSchema(s.Db);
  zdbench::SqliteExec(s.Db, "INSERT INTO Referentiel VALUES (NULL, 'Qualité', 'La grille de la qualité', 0)");
  s.Source = sqlite3_last_insert_rowid(s.Db);
  const std::string source = std::to_string(s.Source);
  for (int c = 1; c <= kCriteres; ++c) {
    const std::string n = std::to_string(c);
    zdbench::SqliteExec(s.Db, "INSERT INTO Referentiel_Evaluation VALUES (NULL, " + source + ", " + n + ", 'Critère " +
                                  n + "', " + std::to_string(c * 25) + ", " + std::to_string(c - 1) + ")");
  }
  for (int t = 1; t <= gTitres; ++t) {
    const std::string nt = std::to_string(t);
    zdbench::SqliteExec(s.Db, "INSERT INTO Referentiel_Titre VALUES (NULL, " + source + ", '" + nt + "', 'Titre " +
                                  nt + "')");
    // Must be read before the chapitres go in, because every insert on the connection replaces the
    // last rowid.
    const std::string titre = std::to_string(sqlite3_last_insert_rowid(s.Db));
    for (int c = 1; c <= kChapitres; ++c) {
      const std::string nc = nt + "." + std::to_string(c);
      zdbench::SqliteExec(s.Db, "INSERT INTO Referentiel_Chapitre VALUES (NULL, " + titre + ", '" + nc +
                                    "', 'Chapitre " + nc + "')");
      const std::string chapitre = std::to_string(sqlite3_last_insert_rowid(s.Db));
      for (int e = 1; e <= kDetails; ++e) {
        const std::string nd = nc + "." + std::to_string(e);
        // The doubled quote is SQL's escape for one apostrophe, so the stored text equals the one
        // FillEngine posts.
        zdbench::SqliteExec(s.Db, "INSERT INTO Referentiel_Detail VALUES (NULL, " + chapitre + ", '" + nd +
                                      "', 'Le détail " + nd + ", tel qu''un référentiel le décrit en une phrase.')");
      }
    }
  }
  zdbench::SqliteExec(s.Db, "COMMIT");
  PrepareSqlite(s);
}

// The duplication, row by row; answers the new référentiel's key.
int64_t SqliteDuplique(TSqlite& s) {
  zdbench::SqliteExec(s.Db, "BEGIN");
  sqlite3_stmt* source = s.SelectReferentiel->With(s.Source);
  Check(sqlite3_step(source) == SQLITE_ROW, "the source");
  sqlite3_stmt* insert = **s.InsertReferentiel;
  const std::string nom = reinterpret_cast<const char*>(sqlite3_column_text(source, 1)) + std::string(" (copie)");
  // SQLITE_TRANSIENT makes SQLite take its own copy, which matters because the binding survives
  // the reset in Run and so outlasts the local string.
  sqlite3_bind_text(insert, 1, nom.c_str(), -1, SQLITE_TRANSIENT);
  BindColumns(insert, 2, source, 2, 2);
  s.InsertReferentiel->Run();
  const int64_t nouveau = sqlite3_last_insert_rowid(s.Db);
  // This SELECT was stepped once and still stands on its row, so it is reset by hand to close it
  // before the COMMIT. It cannot be done earlier: the insert above takes its values from that row.
  sqlite3_reset(source);

  sqlite3_stmt* criteres = s.SelectCriteres->With(s.Source);
  // The loop reads the table it is inserting into. That is harmless to the result because the scan
  // asks for the old parent's key and the new rows carry the new one, so they never match. The
  // same holds for the three levels below.
  while (sqlite3_step(criteres) == SQLITE_ROW) {
    sqlite3_bind_int64(**s.InsertCritere, 1, nouveau);
    BindColumns(**s.InsertCritere, 2, criteres, 2, 4);
    s.InsertCritere->Run();
  }
  sqlite3_stmt* titres = s.SelectTitres->With(s.Source);
  while (sqlite3_step(titres) == SQLITE_ROW) {
    sqlite3_bind_int64(**s.InsertTitre, 1, nouveau);
    BindColumns(**s.InsertTitre, 2, titres, 2, 2);
    s.InsertTitre->Run();
    const int64_t titre = sqlite3_last_insert_rowid(s.Db);
    // Two keys are in play at each level: column 0 of the source row, the old key, finds the
    // children to read, while the rowid just generated becomes the parent of their copies. Each
    // level has its own SELECT, so the outer scans stay open while the inner one is restarted: for
    // 20 titres, 20 times for the chapitres and 200 times for the détails.
    sqlite3_stmt* chapitres = s.SelectChapitres->With(sqlite3_column_int64(titres, 0));
    while (sqlite3_step(chapitres) == SQLITE_ROW) {
      sqlite3_bind_int64(**s.InsertChapitre, 1, titre);
      BindColumns(**s.InsertChapitre, 2, chapitres, 2, 2);
      s.InsertChapitre->Run();
      const int64_t chapitre = sqlite3_last_insert_rowid(s.Db);
      sqlite3_stmt* details = s.SelectDetails->With(sqlite3_column_int64(chapitres, 0));
      while (sqlite3_step(details) == SQLITE_ROW) {
        sqlite3_bind_int64(**s.InsertDetail, 1, chapitre);
        BindColumns(**s.InsertDetail, 2, details, 2, 2);
        s.InsertDetail->Run();
      }
    }
  }
  zdbench::SqliteExec(s.Db, "COMMIT");
  return nouveau;
}

// The copy into projet aProjet, row by row.
void SqliteProjet(TSqlite& s, int64_t aProjet) {
  zdbench::SqliteExec(s.Db, "BEGIN");
  sqlite3_stmt* update = **s.UpdateProjet;
  sqlite3_bind_int64(update, 1, s.Source);
  // A string literal lives as long as the program, so SQLite may keep the pointer without copying.
  sqlite3_bind_text(update, 2, "Qualité", -1, SQLITE_STATIC);
  sqlite3_bind_int64(update, 3, aProjet);
  s.UpdateProjet->Run();
  sqlite3_stmt* criteres = s.SelectCriteres->With(s.Source);
  while (sqlite3_step(criteres) == SQLITE_ROW) {
    sqlite3_stmt* pe = **s.InsertPE;
    sqlite3_bind_int64(pe, 1, aProjet);
    BindColumns(pe, 2, criteres, 2, 3);  // ordre, désignation, pourcentage
    // Parameter 5 takes the criterion's own key, not that of the référentiel. The source's last
    // column, the colour, has no place in InsertPE, which is why three columns are copied here and
    // four in SqliteDuplique.
    sqlite3_bind_int64(pe, 5, sqlite3_column_int64(criteres, 0));
    s.InsertPE->Run();
  }
  sqlite3_stmt* titres = s.SelectTitres->With(s.Source);
  while (sqlite3_step(titres) == SQLITE_ROW) {
    sqlite3_stmt* pt = **s.InsertPT;
    sqlite3_bind_int64(pt, 1, aProjet);
    BindColumns(pt, 2, titres, 2, 2);
    sqlite3_bind_int64(pt, 4, sqlite3_column_int64(titres, 0));
    s.InsertPT->Run();
    // The new titre's key, to be the parent of its chapitres; it is saved now because the inserts
    // below replace the last rowid.
    const int64_t titre = sqlite3_last_insert_rowid(s.Db);
    sqlite3_stmt* chapitres = s.SelectChapitres->With(sqlite3_column_int64(titres, 0));
    while (sqlite3_step(chapitres) == SQLITE_ROW) {
      sqlite3_stmt* pc = **s.InsertPC;
      sqlite3_bind_int64(pc, 1, titre);
      BindColumns(pc, 2, chapitres, 2, 2);
      sqlite3_bind_int64(pc, 4, sqlite3_column_int64(chapitres, 0));
      s.InsertPC->Run();
      const int64_t chapitre = sqlite3_last_insert_rowid(s.Db);
      sqlite3_stmt* details = s.SelectDetails->With(sqlite3_column_int64(chapitres, 0));
      while (sqlite3_step(details) == SQLITE_ROW) {
        sqlite3_stmt* pd = **s.InsertPD;
        sqlite3_bind_int64(pd, 1, chapitre);
        BindColumns(pd, 2, details, 2, 2);
        sqlite3_bind_int64(pd, 4, sqlite3_column_int64(details, 0));
        s.InsertPD->Run();
      }
    }
  }
  zdbench::SqliteExec(s.Db, "COMMIT");
}

// Removes a duplicated référentiel (what the engine's cascades do).
void SqliteEfface(TSqlite& s, int64_t aReferentiel) {
  const std::string k = std::to_string(aReferentiel);
  zdbench::SqliteExec(s.Db, "BEGIN");
  // The deepest level goes first: each subquery finds its rows through the levels above, so with
  // the titres already gone it would match nothing and leave the détails behind.
  zdbench::SqliteExec(s.Db, "DELETE FROM Referentiel_Detail WHERE RD_CHAPITRE IN (SELECT RC_COMPTEUR FROM "
                            "Referentiel_Chapitre JOIN Referentiel_Titre ON RC_TITRE=RT_COMPTEUR WHERE RT_REFERENTIEL=" +
                                k + ")");
  zdbench::SqliteExec(s.Db, "DELETE FROM Referentiel_Chapitre WHERE RC_TITRE IN (SELECT RT_COMPTEUR FROM "
                            "Referentiel_Titre WHERE RT_REFERENTIEL=" + k + ")");
  zdbench::SqliteExec(s.Db, "DELETE FROM Referentiel_Titre WHERE RT_REFERENTIEL=" + k);
  zdbench::SqliteExec(s.Db, "DELETE FROM Referentiel_Evaluation WHERE RE_REFERENTIEL=" + k);
  zdbench::SqliteExec(s.Db, "DELETE FROM Referentiel WHERE RE_COMPTEUR=" + k);
  zdbench::SqliteExec(s.Db, "COMMIT");
}

// Works from the détails upwards for the same reason as SqliteEfface, and ends with the projet row
// that SqliteCase inserted for the pass.
void SqliteEffaceProjet(TSqlite& s, int64_t aProjet) {
  const std::string k = std::to_string(aProjet);
  zdbench::SqliteExec(s.Db, "BEGIN");
  zdbench::SqliteExec(s.Db, "DELETE FROM Projet_Detail WHERE PD_CHAPITRE IN (SELECT PC_COMPTEUR FROM Projet_Chapitre "
                            "JOIN Projet_Titre ON PC_TITRE=PT_COMPTEUR WHERE PT_PROJET=" + k + ")");
  zdbench::SqliteExec(s.Db, "DELETE FROM Projet_Chapitre WHERE PC_TITRE IN (SELECT PT_COMPTEUR FROM Projet_Titre "
                            "WHERE PT_PROJET=" + k + ")");
  zdbench::SqliteExec(s.Db, "DELETE FROM Projet_Titre WHERE PT_PROJET=" + k);
  zdbench::SqliteExec(s.Db, "DELETE FROM Projet_Evaluation WHERE PE_PROJET=" + k);
  zdbench::SqliteExec(s.Db, "DELETE FROM Projet WHERE PR_COMPTEUR=" + k);
  zdbench::SqliteExec(s.Db, "COMMIT");
}

// Runs either case on either SQLite database, in the same frame as the engine's functions:
// preparation and removal with the clock paused, the copy alone timed.
void SqliteCase(benchmark::State& aState, TSqlite& s, bool aProjet) {
  zdbench::TzdResidentProbe probe;
  int64_t syncs = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    int64_t projet = 0;
    if (aProjet) {
      zdbench::SqliteExec(s.Db, "INSERT INTO Projet (PR_DESIGNATION) VALUES ('Audit')");
      projet = sqlite3_last_insert_rowid(s.Db);
    }
    // The empty projet above is committed on its own, so the count is taken after it; the
    // difference is formed before the removal, leaving only the syncs of the timed transaction.
    const int64_t before = zdbench::SqliteSyncs();
    aState.ResumeTiming();
    int64_t copie = 0;
    if (aProjet) {
      SqliteProjet(s, projet);
    } else {
      copie = SqliteDuplique(s);
    }
    aState.PauseTiming();
    syncs += zdbench::SqliteSyncs() - before;
    if (aProjet) {
      SqliteEffaceProjet(s, projet);
    } else {
      SqliteEfface(s, copie);
    }
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * (RowsPerCopy() + (aProjet ? 1 : 0)));
  aState.counters["syncs"] = static_cast<double>(syncs) / static_cast<double>(aState.iterations());
  probe.Report(aState);
}

void RegisterCases(int aRounds) {
  for (int round = 0; round < aRounds; ++round) {
    for (const char* kase : {"duplique", "projet"}) {
      const bool projet = std::string(kase) == "projet";
      // Names come out as "duplique/sqlite_wal/round2": case, side, round. The outer lambda may
      // capture by reference because it builds the name and registers at once, but the benchmark
      // body runs after this function has returned and so captures its pointer and flag by value.
      zdbench::RegisterSidesInTurn(round, kSides, [&](const std::string& aSide) {
        const std::string name = std::string(kase) + "/" + aSide + "/round" + std::to_string(round);
        benchmark::internal::Benchmark* b = nullptr;
        if (aSide == "engine") {
          b = benchmark::RegisterBenchmark(name.c_str(), projet ? EngineProjet : EngineDuplique);
        } else {
          TSqlite* s = &gSqlite[aSide == "sqlite_wal" ? 1 : 0];
          b = benchmark::RegisterBenchmark(name.c_str(),
                                           [s, projet](benchmark::State& aState) { SqliteCase(aState, *s, projet); });
        }
        // Real time, because a commit spends much of its time waiting for the disk, which CPU time
        // would leave out. The count is fixed at 5 copies so that every side does the same amount
        // of work in a round.
        b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
      });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> args = zdbench::TakeDirArgument(argc, argv, dir);
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(args.size()), args.data(), {20});
  // Only the first size is used, 20 when none is given; further ones in the list have no effect.
  gTitres = static_cast<int>(options.Sizes.at(0));
  gBase = zdbench::WorkDirectory(dir, "zdcgcopiereferentiel-bench");
  // Both sync counters are put in place before the engine's base or an SQLite database is opened,
  // so that the fills and the copies run with counting already on.
  gSyncs = std::make_unique<zdbench::TzdSyncCountingFileSystem>(zdosPosixFileSystem());
  zdosSetFileSystem(gSyncs.get());
  zdbench::InstallSqliteSyncCounter();
  std::printf("référentiel: %d criteria, %d titres x %d chapitres x %d détails = %lld rows per copy\n", kCriteres,
              gTitres, kChapitres, kDetails, static_cast<long long>(RowsPerCopy()));
  FillEngine();
  for (const bool wal : {false, true}) {
    const std::string folder = gBase + "/" + (wal ? "sqlite_wal" : "sqlite");
    std::filesystem::create_directories(folder);
    FillSqlite(gSqlite[wal ? 1 : 0], folder + "/base.db", wal);
  }
  RegisterCases(options.Rounds);
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  // An unknown argument only skips the run. The tables are already filled by now, so the function
  // goes on to close and remove them and then returns 1.
  const bool refused = benchmark::ReportUnrecognizedArguments(count, options.Rest.data());
  if (!refused) {
    // The listed names are counters attached to the benchmarks and must match them to the letter;
    // "syncs" is the average per copy set by the three benchmark functions.
    zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds, rows per s)", 12,
                                       {"syncs", "peak_MB", "growth_MB"});
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  for (TSqlite& s : gSqlite) {
    // The handle is saved first because the assignment below clears Db along with the statements.
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3* db = s.Db;
    s = TSqlite{};  // the statements are finalized before the close
    sqlite3_close(db);
  }
  // The engine is shut down while the counting file system is still installed, Datas before the
  // Main it refers to; only then is the file system taken away.
  gEngine.Datas.reset();
  gEngine.Main.reset();
  ::unsetenv("DORIX_HOME");
  zdosSetFileSystem(nullptr);
  std::error_code ignored;
  // Comes last, when no database in the folder is open any more. The error_code overload does not
  // throw, so a folder that cannot be removed does not change the exit code.
  std::filesystem::remove_all(gBase, ignored);
  return refused ? 1 : 0;
}
