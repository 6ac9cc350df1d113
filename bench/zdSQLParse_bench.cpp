// The SQL recogniser, and the whole prepare (tokens, recogniser and tree),
// beside SQLite's sqlite3_prepare_v2 on equivalent statements.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdSQLParse_bench [--rounds=N]
//
// Four sets of statements: the application's queries, joins and subqueries,
// data definition, and routines. The engine tokenizes each statement and
// recognises it (the first pass of its parser: the choice codes, no tree);
// SQLite prepares the same text (or, for routines, which it has not, a
// trigger of the same body) on an in-memory database holding the tables
// the statements name, and finalizes it. SQLite's prepare also resolves
// names against its schema and generates its program, which the engine does
// in later passes, so the ratio (statements per second, above 1 the engine
// is faster) flatters the engine: it measures the engine's recogniser
// against SQLite's whole compiler.
//
// The Compile cases prepare a statement as the engine does before binding:
// tokenize, recognise and build the statement tree (zdSqlPrepareText), then
// free the tree; SQLite prepares and finalizes the same text on the same
// schema. Three statements: the application's average of the rates of one
// chapter, a join of 20 lines, and an IN list of 5,000 literals; and a
// CREATE TABLE of 50 columns.
//
// The Script cases compile a script of 10,000 and of 100,000 single-row
// INSERT ... VALUES statements into one table: the engine prepares the whole
// script at once (the statements merge into one INSERT of all the rows),
// SQLite prepares and finalizes them one by one, each from the tail the
// previous one left. Items are INSERT statements, so the engine's time per
// INSERT shows whether the merging stays linear from 10,000 to 100,000.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zdBenchSupport.h"
#include "bench/zdSQLBenchSupport.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/language/zdSQLParse.h"
#include "tests/engine/sql/language/zdSQLTestTexts.h"

namespace {

const char* const kSqliteSchema =
    "CREATE TABLE Referentiel(RE_COMPTEUR INTEGER, RE_DESIGNATION TEXT);"
    "CREATE TABLE Referentiel_Evaluation(RE_COMPTEUR INTEGER, RE_REFERENTIEL INTEGER, RE_ORDRE INTEGER);"
    "CREATE TABLE Referentiel_Titre(RT_COMPTEUR INTEGER, RT_REFERENTIEL INTEGER, RT_NUMERO INTEGER);"
    "CREATE TABLE Referentiel_Chapitre(RC_COMPTEUR INTEGER, RC_TITRE INTEGER);"
    "CREATE TABLE Referentiel_Detail(RD_COMPTEUR INTEGER, RD_CHAPITRE INTEGER);"
    "CREATE TABLE Projet(PR_COMPTEUR INTEGER, PR_REFERENTIEL INTEGER);"
    "CREATE TABLE Projet_Titre(PT_COMPTEUR INTEGER, PT_PROJET INTEGER);"
    "CREATE TABLE Projet_Chapitre(PC_COMPTEUR INTEGER, PC_TITRE INTEGER, PC_DESIGNATION TEXT, PC_NUMERO INTEGER,"
    " PC_TAUX INTEGER);"
    "CREATE TABLE Projet_Detail(PD_COMPTEUR INTEGER, PD_CHAPITRE INTEGER, PD_TAUX INTEGER);"
    "CREATE TABLE Titre_Proposition(PP_COMPTEUR INTEGER, PP_PARENT INTEGER, PP_ORDRE INTEGER, PP_NOM TEXT,"
    " PP_COMMENTAIRE TEXT);"
    "CREATE TABLE Chapitre_Proposition(PP_COMPTEUR INTEGER, PP_PARENT INTEGER, PP_ORDRE INTEGER);"
    "CREATE TABLE Famille_Proposition(FP_COMPTEUR INTEGER, FP_FAMILLE INTEGER, FP_CODE TEXT);"
    "CREATE TABLE Projet_Famille(PF_COMPTEUR INTEGER, PF_PROJET INTEGER);"
    "CREATE TABLE Projet_Sw_Force(PS_COMPTEUR INTEGER, PS_PROJET INTEGER);"
    "CREATE TABLE Projet_Sw_Menace(PS_COMPTEUR INTEGER, PS_PROJET INTEGER);"
    "CREATE TABLE Projet_Sw_FF(ST_COMPTEUR INTEGER, ST_PROJET INTEGER, ST_ORDRE INTEGER);"
    "CREATE TABLE Projet_Sw_FO(ST_COMPTEUR INTEGER, ST_PROJET INTEGER, ST_ORDRE INTEGER);"
    "CREATE TABLE Projet_Sw_OM(ST_COMPTEUR INTEGER, ST_PROJET INTEGER, ST_ORDRE INTEGER, ST_NOM TEXT,"
    " ST_COMMENTAIRE TEXT);"
    "CREATE TABLE a(x INTEGER, y INTEGER, z TEXT);"
    "CREATE TABLE b(x INTEGER, y INTEGER, z TEXT);"
    "CREATE TABLE c(x INTEGER, y INTEGER, z TEXT);"
    "CREATE TABLE log(v INTEGER, at TEXT);";

// Statements written the same way for both sides, but where SQLite has no
// equivalent (routines: a trigger of the same body).
struct TStatement {
  const char16_t* Engine;
  const char* Sqlite;  // nil: the engine's text
};

const TStatement kJoins[] = {
    {u"SELECT a.x, b.y, c.z FROM a LEFT OUTER JOIN b ON a.x = b.x JOIN c ON c.y = b.y WHERE a.z LIKE 'r%' "
     u"ORDER BY a.x DESC", nullptr},
    {u"SELECT a.x, COUNT(*) FROM a JOIN b ON a.x = b.x AND a.y <> b.y GROUP BY a.x HAVING COUNT(*) > 1", nullptr},
    {u"SELECT x FROM a WHERE x IN (SELECT x FROM b WHERE y BETWEEN 1 AND 10) AND NOT EXISTS "
     u"(SELECT x FROM c WHERE c.x = a.x)", nullptr},
    {u"SELECT s.x FROM (SELECT x, y FROM a UNION ALL SELECT x, y FROM b) AS s WHERE s.y IS NOT NULL", nullptr},
    {u"SELECT CASE WHEN a.x > 0 THEN 'plus' ELSE 'moins' END, COALESCE(b.z, 'aucun') FROM a CROSS JOIN b", nullptr},
};

const TStatement kDefinitions[] = {
    {u"CREATE TABLE t9 (id INTEGER NOT NULL, nom VARCHAR(40) DEFAULT 'x', taux INTEGER, PRIMARY KEY (id), "
     u"UNIQUE (nom), CHECK (taux >= 0))", nullptr},
    {u"CREATE INDEX IDX_NOM ON a (z DESC, y)", nullptr},
    {u"CREATE VIEW v9 AS SELECT a.x, b.z FROM a JOIN b ON a.x = b.x", nullptr},
    {u"ALTER TABLE a ADD COLUMN w INTEGER", nullptr},
    {u"DROP TABLE IF EXISTS t9", nullptr},
};

const TStatement kRoutines[] = {
    {u"CREATE PROCEDURE p9 (IN v INTEGER) BEGIN UPDATE a SET y = v + 1 WHERE x = v; "
     u"INSERT INTO log VALUES (v, 'p9'); END",
     "CREATE TRIGGER p9 AFTER INSERT ON a BEGIN UPDATE a SET y = NEW.x + 1 WHERE x = NEW.x; "
     "INSERT INTO log VALUES (NEW.x, 'p9'); END"},
    {u"CREATE TRIGGER t9 AFTER DELETE ON a FOR EACH ROW BEGIN DELETE FROM b WHERE b.x = 1; END",
     "CREATE TRIGGER t9 AFTER DELETE ON a FOR EACH ROW BEGIN DELETE FROM b WHERE b.x = OLD.x; END"},
    {u"CREATE FUNCTION f9 (v INTEGER) RETURNS INTEGER RETURN (SELECT MAX(y) FROM a WHERE x = v)",
     "CREATE TRIGGER f9 AFTER UPDATE ON a BEGIN SELECT MAX(y) FROM a WHERE x = NEW.x; END"},
};

// The 20-line join of the Compile cases.
const char16_t* const kJoin20 =
    u"SELECT p.PR_COMPTEUR, t.PT_COMPTEUR, c.PC_DESIGNATION, c.PC_NUMERO,\n"
    u"       d.PD_TAUX, r.RE_DESIGNATION, f.FP_CODE\n"
    u"FROM Projet p\n"
    u"  JOIN Referentiel r ON r.RE_COMPTEUR = p.PR_REFERENTIEL\n"
    u"  JOIN Projet_Titre t ON t.PT_PROJET = p.PR_COMPTEUR\n"
    u"  JOIN Projet_Chapitre c ON c.PC_TITRE = t.PT_COMPTEUR\n"
    u"  JOIN Projet_Detail d ON d.PD_CHAPITRE = c.PC_COMPTEUR\n"
    u"  LEFT OUTER JOIN Projet_Famille pf ON pf.PF_PROJET = p.PR_COMPTEUR\n"
    u"  LEFT OUTER JOIN Famille_Proposition f ON f.FP_FAMILLE = pf.PF_COMPTEUR\n"
    u"  LEFT OUTER JOIN Titre_Proposition tp ON tp.PP_PARENT = t.PT_COMPTEUR\n"
    u"  LEFT OUTER JOIN Chapitre_Proposition cp ON cp.PP_PARENT = c.PC_COMPTEUR\n"
    u"WHERE p.PR_COMPTEUR = :PR_COMPTEUR\n"
    u"  AND d.PD_TAUX >= 0\n"
    u"  AND (c.PC_NUMERO BETWEEN 1 AND 999 OR c.PC_DESIGNATION LIKE 'R%')\n"
    u"  AND r.RE_DESIGNATION IS NOT NULL\n"
    u"  AND f.FP_CODE <> 'X'\n"
    u"  AND tp.PP_ORDRE > 0\n"
    u"  AND cp.PP_ORDRE > 0\n"
    u"ORDER BY t.PT_COMPTEUR, c.PC_NUMERO DESC,\n"
    u"  d.PD_TAUX";

std::u16string InList5000() {
  std::u16string text = u"SELECT PD_TAUX FROM Projet_Detail WHERE PD_COMPTEUR IN (";
  for (int i = 1; i <= 5000; ++i) {
    if (i > 1) text += u", ";
    text += zdUtf8ToUtf16(std::to_string(i));
  }
  return text + u")";
}

std::u16string CreateTable50() {
  std::u16string text = u"CREATE TABLE wide (id INTEGER NOT NULL PRIMARY KEY";
  for (int i = 1; i < 50; ++i) {
    const std::u16string n = zdUtf8ToUtf16(std::to_string(i));
    switch (i % 4) {
      case 0: text += u", c" + n + u" INTEGER DEFAULT 0"; break;
      case 1: text += u", c" + n + u" VARCHAR(40) NOT NULL"; break;
      case 2: text += u", c" + n + u" DECIMAL(10, 2) CHECK (c" + n + u" >= 0)"; break;
      default: text += u", c" + n + u" TIMESTAMP"; break;
    }
  }
  return text + u")";
}

// aCount single-row INSERTs into log, separated by ";" and line feeds.
std::u16string InsertScript(int aCount) {
  std::u16string text;
  for (int i = 0; i < aCount; ++i) {
    text += u"INSERT INTO log VALUES (" + zdUtf8ToUtf16(std::to_string(i)) + u", 'row " +
            zdUtf8ToUtf16(std::to_string(i % 97)) + u"');\n";
  }
  return text;
}

struct TSet {
  std::vector<std::u16string> Engine;
  std::vector<std::string> Sqlite;
};

TSet ApplicationSet() {
  TSet set;
  for (const std::u16string& s : zd_test::ApplicationStatements()) {
    set.Engine.push_back(s);
    set.Sqlite.push_back(zdUtf16ToUtf8(s));
  }
  return set;
}

template <size_t N>
TSet SetOf(const TStatement (&aStatements)[N]) {
  TSet set;
  for (const TStatement& s : aStatements) {
    set.Engine.push_back(s.Engine);
    set.Sqlite.push_back(s.Sqlite != nullptr ? s.Sqlite : zdUtf16ToUtf8(s.Engine));
  }
  return set;
}

sqlite3* SqliteDatabase() {
  static sqlite3* db = [] {
    // Configured as every SQLite side of the benchmarks (the same cache
    // budget, exclusive locking), though preparing reads only the schema.
    sqlite3* d = zdbench::OpenSqlite(":memory:", zdbench::TzdSqliteConfig{});
    zdbench::SqliteExec(d, kSqliteSchema);
    return d;
  }();
  return db;
}

void Engine(benchmark::State& aState, const TSet& aSet) {
  TzdSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  for (auto _ : aState) {
    for (const std::u16string& text : aSet.Engine) {
      if (!tokenizer.Tokenize(text, tokens) || !TzdSQLRecogniser(tokens.get()).Parse()) {
        aState.SkipWithError(("not recognised: " + zdUtf16ToUtf8(text)).c_str());
        return;
      }
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(aSet.Engine.size()));
}

// Tokenize, recognise and build the tree; the tree is freed.
void EngineCompile(benchmark::State& aState, const TSet& aSet) {
  for (auto _ : aState) {
    for (const std::u16string& text : aSet.Engine) {
      try {
        TzdSqlPreparedText prepared = zdSqlPrepareText(text, TzdSqlPrepareSite::Statement);
        benchmark::DoNotOptimize(prepared.Root.get());
      } catch (const EzdBaseException& e) {
        aState.SkipWithError(zdUtf16ToUtf8(e.GetErrorString()).c_str());
        return;
      }
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(aSet.Engine.size()));
}

void Sqlite(benchmark::State& aState, const TSet& aSet) {
  sqlite3* db = SqliteDatabase();
  for (auto _ : aState) {
    for (const std::string& text : aSet.Sqlite) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) != SQLITE_OK) {
        aState.SkipWithError((std::string(sqlite3_errmsg(db)) + ": " + text).c_str());
        return;
      }
      sqlite3_finalize(statement);
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(aSet.Sqlite.size()));
}

// The whole script at once: its INSERTs must merge into one statement.
void EngineScript(benchmark::State& aState, const std::u16string& aScript, int aInserts) {
  // One untimed run first: the first tree of this size grows the heap (page
  // faults for every new page), which a program compiling such scripts pays
  // once; a single timed run would measure that instead of the compile.
  try {
    zdSqlPrepareText(aScript, TzdSqlPrepareSite::Statement);
  } catch (const EzdBaseException& e) {
    aState.SkipWithError(zdUtf16ToUtf8(e.GetErrorString()).c_str());
    return;
  }
  for (auto _ : aState) {
    try {
      TzdSqlPreparedText prepared = zdSqlPrepareText(aScript, TzdSqlPrepareSite::Statement);
      if (prepared.Root->GetStatementCount() != 1) {
        aState.SkipWithError("the INSERTs were not merged");
        return;
      }
      benchmark::DoNotOptimize(prepared.Root.get());
    } catch (const EzdBaseException& e) {
      aState.SkipWithError(zdUtf16ToUtf8(e.GetErrorString()).c_str());
      return;
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(aInserts));
}

// Statement by statement, each prepared from the tail of the previous one.
void SqliteScript(benchmark::State& aState, const std::string& aScript, int aInserts) {
  sqlite3* db = SqliteDatabase();
  for (auto _ : aState) {
    const char* tail = aScript.c_str();
    const char* const end = tail + aScript.size();
    int statements = 0;
    while (tail < end) {
      sqlite3_stmt* statement = nullptr;
      // -1: the text is zero-terminated (a length would make SQLite copy the
      // rest of the script for every statement).
      if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK) {
        aState.SkipWithError(sqlite3_errmsg(db));
        return;
      }
      if (statement == nullptr) break;  // only white space was left
      ++statements;
      sqlite3_finalize(statement);
    }
    if (statements != aInserts) {
      aState.SkipWithError("not every INSERT was prepared");
      return;
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(aInserts));
}

}  // namespace

int main(int argc, char** argv) {
  static const TSet application = ApplicationSet(), joins = SetOf(kJoins), definitions = SetOf(kDefinitions),
                    routines = SetOf(kRoutines);
  static const TSet average = [] {
    TSet set;
    set.Engine.push_back(u"SELECT AVG(PD_TAUX) FROM Projet_Detail WHERE PD_CHAPITRE = :PD_CHAPITRE");
    set.Sqlite.push_back(zdUtf16ToUtf8(set.Engine.back()));
    return set;
  }();
  static const TSet join20 = [] {
    TSet set;
    set.Engine.push_back(kJoin20);
    set.Sqlite.push_back(zdUtf16ToUtf8(set.Engine.back()));
    return set;
  }();
  static const TSet in5000 = [] {
    TSet set;
    set.Engine.push_back(InList5000());
    set.Sqlite.push_back(zdUtf16ToUtf8(set.Engine.back()));
    return set;
  }();
  static const TSet create50 = [] {
    TSet set;
    set.Engine.push_back(CreateTable50());
    set.Sqlite.push_back(zdUtf16ToUtf8(set.Engine.back()));
    return set;
  }();
  std::vector<zdbench::TzdBenchCase> cases;
  for (const auto& [name, set] : {std::pair{"Recognise/application", &application}, {"Recognise/joins", &joins},
                                  {"Recognise/definitions", &definitions}, {"Recognise/routines", &routines}}) {
    cases.push_back({name, [set](benchmark::State& s) { Engine(s, *set); },
                     [set](benchmark::State& s) { Sqlite(s, *set); }});
  }
  for (const auto& [name, set] :
       {std::pair{"Compile/average", &average}, {"Compile/join20", &join20}, {"Compile/in5000", &in5000}}) {
    cases.push_back({name, [set](benchmark::State& s) { EngineCompile(s, *set); },
                     [set](benchmark::State& s) { Sqlite(s, *set); }});
  }
  cases.push_back({"Compile/create50", [](benchmark::State& s) { EngineCompile(s, create50); },
                   [](benchmark::State& s) { Sqlite(s, create50); }});
  for (const int count : {10000, 100000}) {
    const auto script = std::make_shared<const std::u16string>(InsertScript(count));
    const auto text = std::make_shared<const std::string>(zdUtf16ToUtf8(*script));
    cases.push_back({count == 10000 ? "Script/inserts10000" : "Script/inserts100000",
                     [script, count](benchmark::State& s) { EngineScript(s, *script, count); },
                     [text, count](benchmark::State& s) { SqliteScript(s, *text, count); }});
  }
  return zdbench::RunEngineAndSqlite(argc, argv, cases, "statements");
}
