/*
 * Loads and saves the settings, and opens the embedded engine's database with its 22 tables.
 * LectureIni has to run before OuvertureBase, which reads Connexion to decide whether the opening
 * is allowed at all. TzdcgBase owns the engine, session, database and cursors, each standing on
 * the one before, and releases them in the opposite order. OuvertureBase fills a TzdcgBase step by
 * step and, when a step fails, empties it again through Ferme. The engine and the session survive
 * a Ferme, so a later opening reuses them.
 */
#include "app/G_Code.h"

#include "app/zdcgChemins.h"
#include "app/zdcgFichierIni.h"
#include "app/zdcgMessages.h"
#include "engine/base/zdllUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/storage/zdsrUnits.h"

// These starting values repeat the defaults given in LectureIni; a default that changes must
// change in both places.
int32_t Haut = 10;
int32_t Gauche = 10;
int32_t Hauteur = 715;
int32_t Largeur = 901;
int32_t Etat = 0;
std::u16string Connexion = kzdcgConnexionLocale;
std::u16string Serveur = kzdcgServeurParDefaut;
std::u16string Alias = kzdcgAliasParDefaut;
// Empty until LectureIni runs, since its default is a folder found at run time.
std::u16string Chemin;

namespace {

// Shared by LectureIni and EcritureIni, so that a value is written to the section it is read from.
constexpr char16_t kApplication[] = u"Application";
constexpr char16_t kBase[] = u"Base";

}  // namespace

// --- settings ------------------------------------------------------------------

void LectureIni() {
  const std::u16string path = zdcgFichierIni();
  TzdcgFichierIni ini;
  // Filled by the call but not consulted: a missing file ends up with the same defaults as missing
  // keys.
  bool exists = false;
  std::u16string error;
  if (!zdcgLitFichierIni(path, ini, exists, error)) {
    zdcgJournalise(zdFormatMessage(kzdcgMsgIniIllisible, {path, error}));
    // Drops whatever was loaded before the failure, so that start-up goes on with defaults rather
    // than a mix.
    ini.Charge("");
  }
  Haut = ini.LitEntier(kApplication, u"Haut", 10);
  Gauche = ini.LitEntier(kApplication, u"Gauche", 10);
  Hauteur = ini.LitEntier(kApplication, u"Hauteur", 715);
  Largeur = ini.LitEntier(kApplication, u"Largeur", 901);
  Etat = ini.LitEntier(kApplication, u"Etat", 0);
  Connexion = ini.LitTexte(kBase, u"Connexion", kzdcgConnexionLocale);
  Serveur = ini.LitTexte(kBase, u"Serveur", kzdcgServeurParDefaut);
  Alias = ini.LitTexte(kBase, u"Alias", kzdcgAliasParDefaut);
  Chemin = ini.LitTexte(kBase, u"Chemin", zdcgDossierDonnees());
}

bool EcritureIni() {
  try {
    const std::u16string path = zdcgFichierIni();
    TzdcgFichierIni ini;
    bool exists = false;
    std::u16string error;
    // The file as it is now, so that what else it holds is kept; one that
    // exists but cannot be read is left alone rather than replaced by the
    // nine keys alone.
    if (!zdcgLitFichierIni(path, ini, exists, error)) {
      zdcgJournalise(zdFormatMessage(kzdcgMsgIniNonRemplace, {path, error}));
      return false;
    }
    // These calls change only the copy in memory; the file on disk is touched by
    // zdcgEcritFichierIni below.
    ini.EcritEntier(kApplication, u"Haut", Haut);
    ini.EcritEntier(kApplication, u"Gauche", Gauche);
    ini.EcritEntier(kApplication, u"Hauteur", Hauteur);
    ini.EcritEntier(kApplication, u"Largeur", Largeur);
    ini.EcritEntier(kApplication, u"Etat", Etat);
    ini.EcritTexte(kBase, u"Connexion", Connexion);
    ini.EcritTexte(kBase, u"Serveur", Serveur);
    ini.EcritTexte(kBase, u"Alias", Alias);
    ini.EcritTexte(kBase, u"Chemin", Chemin);
    if (!zdcgEcritFichierIni(path, ini, error)) {
      zdcgJournalise(zdFormatMessage(kzdcgMsgIniNonEcrit, {path, error}));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    zdcgJournalise(zdUtf8ToUtf16(e.what()));
    return false;
  }
}

// --- the database ----------------------------------------------------------------

const std::array<TzdcgTableOuverte, kNombreTables> kzdcgOrdreOuverture = {{
    {u"tblReferentiel", u"Referentiel"},
    {u"tblReferentielEvaluation", u"Referentiel_Evaluation"},
    {u"tblReferentielTitre", u"Referentiel_Titre"},
    {u"tblReferentielChapitre", u"Referentiel_Chapitre"},
    {u"tblReferentielDetail", u"Referentiel_Detail"},
    {u"tblProjet", u"Projet"},
    {u"tblProjetEvaluation", u"Projet_Evaluation"},
    {u"tblProjetTitre", u"Projet_Titre"},
    {u"tblProjetChapitre", u"Projet_Chapitre"},
    {u"tblProjetDetail", u"Projet_Detail"},
    {u"tblSwFaiblesse", u"Projet_Sw_Faiblesse"},
    {u"tblSwForce", u"Projet_Sw_Force"},
    {u"tblSwOpportunite", u"Projet_Sw_Opportunite"},
    {u"tblSwMenace", u"Projet_Sw_Menace"},
    {u"tblSwFF", u"Projet_Sw_FF"},
    {u"tblSwOM", u"Projet_Sw_OM"},
    {u"tblSwFO", u"Projet_Sw_FO"},
    {u"tblSwFM", u"Projet_Sw_FM"},
    {u"tblTitreProposition", u"Titre_Proposition"},
    {u"tblChapitreProposition", u"Chapitre_Proposition"},
    {u"tblProjetFamille", u"Projet_Famille"},
    {u"tblFamilleProposition", u"Famille_Proposition"},
}};

// The units start from storage up to the server and stop in the opposite order. The destructor
// does not run for an object whose constructor throws, so the catch block has to undo the start
// itself.
TzdcgBase::TzdcgBase() {
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdsdMappingUnits());
  zdStartupUnits(zdServerUnits());
  try {
    bEngine.reset(zdCreate<TzdServerEngine>(nullptr));
    // OuvertureBase reads this extension back for its check of the file names, so the check and
    // the engine look at the same files.
    bEngine->SetTableExtension(u"zd1");
    bEngine->SetOptions(zdServerEngineOptionSet(seoCloseInactiveFolders) |
                        zdServerEngineOptionSet(seoCloseInactiveTables) |
                        zdServerEngineOptionSet(seoCloseAllWhenInactive));
  } catch (...) {
    // The engine goes before the units it relies on are stopped.
    bEngine.reset();
    zdShutdownUnits(zdServerUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdsrStorageUnits());
    throw;
  }
}

// An exception must not leave a destructor, so failures are logged. Two separate blocks are used
// so that a failed close does not skip the stopping of the units.
TzdcgBase::~TzdcgBase() {
  try {
    Ferme();
    zdFreeAndNil(bSession);
    bEngine.reset();
  } catch (const std::exception& e) {
    zdcgJournalise(zdUtf8ToUtf16(e.what()));
  }
  try {
    zdShutdownUnits(zdServerUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdsrStorageUnits());
  } catch (const std::exception& e) {
    zdcgJournalise(zdUtf8ToUtf16(e.what()));
  }
}

// Also has to cope with a base that is closed or half open, because OuvertureBase calls it before
// opening and after a failure.
void TzdcgBase::Ferme() {
  // Details before their masters: the reverse of the opening.
  for (auto table = bTables.rbegin(); table != bTables.rend(); ++table) zdFreeAndNil(*table);
  zdFreeAndNil(bDatabase);
  bDossier.clear();
}

// Looks for the component's name, not the table's: "tblProjet" is entry 5 and gives bTables[5],
// while "Projet" gives nil. Both arrays must therefore keep the same order.
TzdAbstractCursor* TzdcgBase::GetTable(std::u16string_view aComposant) const {
  for (size_t i = 0; i < kzdcgOrdreOuverture.size(); ++i) {
    if (aComposant == kzdcgOrdreOuverture[i].Composant) return bTables[i];
  }
  return nullptr;
}

void OuvertureBase(TzdcgBase& aBase) {
  // Comes before the test of the mode, so that a refusal too leaves aBase closed.
  aBase.Ferme();
  if (Connexion != kzdcgConnexionLocale) {
    throw EzdcgException(12289, kzdcgMsgConnexionDistante, {zdcgFichierIni(), Connexion});
  }
  try {
    const std::u16string folder = zdcgDossierDonnees();
    zdcgPrepareDossierDonnees();
    // Needs the folder to exist, and comes before the engine opens any table in it.
    zdcgVerifieCasseFichiers(folder, aBase.GetEngine().GetTableExtension());
    TzdServerEngine& engine = aBase.GetEngine();
    // Already active, with its session open, when this is not the first opening.
    if (!engine.GetActive()) engine.SetActive(true);
    if (aBase.bSession == nullptr) zdRaiseOnError(engine.SessionOpen(aBase.bSession, u"", u"", u"", 0));
    zdRaiseOnError(
        aBase.bSession->DatabaseOpen(aBase.bDatabase, u"Path", folder, nullptr, omReadWrite, smShared, 0));
    aBase.bDossier = folder;
    // Runs before any cursor is open, so that the tables have their current definitions when the
    // loop below opens them.
    MiseAJourBase(*aBase.bDatabase, u"");
    for (size_t i = 0; i < kzdcgOrdreOuverture.size(); ++i) {
      zdRaiseOnError(aBase.bDatabase->CursorOpen(aBase.bTables[i], kzdcgOrdreOuverture[i].Table, u"", omReadWrite,
                                                 smShared, 0, false));
    }
  } catch (...) {
    // Closes the cursors opened so far and the database, then passes the original exception on.
    aBase.Ferme();
    throw;
  }
}
