// The application's settings and the opening of its database.
//
// The nine settings live in the globals below from LectureIni at start-up
// to EcritureIni at close; nothing writes the settings file in between.
// EcritureIni writes the nine keys into the file as it is on disk then, so
// that whatever else the file holds (other sections and keys, comments) is
// kept; a file that cannot be written is logged, never raised: closing the
// window must not fail for it.
//
// OuvertureBase opens the database in the data folder beside the program
// (zdcgDossierDonnees, whatever Chemin says), brings its 22 tables to their
// definitions (MiseAJourBase) and opens them in the order the master/detail
// links need. Remote mode (Connexion other than "L", compared exactly) is
// refused with a message that names the setting: this version has no
// driver for a remote engine.
//
// TzdcgBase stands for the engine, session, database and table components
// of the data modules until the data-access layer takes them over: it holds
// the open server objects, which the data-access components will wrap.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/Update_Base.h"
#include "engine/base/zdllMemoryManager.h"

class TzdServerEngine;
class TzdAbstractSession;
class TzdAbstractDatabase;
class TzdAbstractCursor;

// --- settings --------------------------------------------------------------

extern int32_t Haut;     // [Application] Haut, 10
extern int32_t Gauche;   // [Application] Gauche, 10
extern int32_t Hauteur;  // [Application] Hauteur, 715
extern int32_t Largeur;  // [Application] Largeur, 901
extern int32_t Etat;     // [Application] Etat, 0 (0 normal, 2 maximized)
extern std::u16string Connexion;  // [Base] Connexion, "L"
extern std::u16string Serveur;    // [Base] Serveur, "KavroDB@127.0.0.1"
extern std::u16string Alias;      // [Base] Alias, "Dorix_Rara"
extern std::u16string Chemin;     // [Base] Chemin, the data folder

// The defaults of the string settings (Chemin's is zdcgDossierDonnees()).
inline constexpr char16_t kzdcgConnexionLocale[] = u"L";
inline constexpr char16_t kzdcgServeurParDefaut[] = u"KavroDB@127.0.0.1";
inline constexpr char16_t kzdcgAliasParDefaut[] = u"Dorix_Rara";

// Reads the nine settings from zdcgFichierIni() into the globals; missing
// file or keys give the defaults, an integer that is not a number its
// default. A file that exists but cannot be read is logged and gives the
// defaults.
void LectureIni();
// Writes the nine globals into zdcgFichierIni(). False (and logged) when
// the file could not be written; the file on disk is then as it was.
bool EcritureIni();

// --- the database ------------------------------------------------------------

// One table component of the data module: its name and its table.
struct TzdcgTableOuverte {
  const char16_t* Composant;
  const char16_t* Table;
};
// The 22 tables in the order OuvertureBase opens them.
extern const std::array<TzdcgTableOuverte, kNombreTables> kzdcgOrdreOuverture;

class TzdcgBase {
 public:
  // Starts the engine's units and makes the embedded engine as the
  // application configures it: table files "zd1", inactive folders and
  // tables closed, everything closed when inactive.
  TzdcgBase();
  ~TzdcgBase();
  TzdcgBase(const TzdcgBase&) = delete;
  TzdcgBase& operator=(const TzdcgBase&) = delete;

  TzdServerEngine& GetEngine() const { return *bEngine; }
  // The tables and the database are closed (the session stays).
  void Ferme();
  bool GetActive() const { return bDatabase != nullptr; }
  // The open database, or nil.
  TzdAbstractDatabase* GetDatabase() const { return bDatabase; }
  // The open table of a component ("tblProjet"), or nil when it is not
  // open or not one of the 22.
  TzdAbstractCursor* GetTable(std::u16string_view aComposant) const;
  // The folder the database was opened on ("" when closed).
  const std::u16string& GetDossier() const { return bDossier; }

 private:
  friend void OuvertureBase(TzdcgBase& aBase);

  std::unique_ptr<TzdServerEngine, TzdFreeDeleter> bEngine;
  TzdAbstractSession* bSession = nullptr;
  TzdAbstractDatabase* bDatabase = nullptr;
  std::array<TzdAbstractCursor*, kNombreTables> bTables{};
  std::u16string bDossier;
};

// Closes what aBase has open, then opens the database in local mode: the
// data folder made when missing, case variants of table files refused,
// MiseAJourBase with no password and no callbacks, the 22 tables opened in
// kzdcgOrdreOuverture's order. Raises on the first failure (the engine's
// exception, or EzdcgException for the refusals); aBase is then closed.
void OuvertureBase(TzdcgBase& aBase);
