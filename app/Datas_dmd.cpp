// The second data module; see Datas_dmd.h.
#include "app/Datas_dmd.h"

#include <pwd.h>
#include <unistd.h>

#include "app/Main_dmd.h"
#include "engine/base/zdllUtils.h"

// Null until a constructor has finished its wiring, and null again from the start of that module's
// destructor.
TdmdDatas* dmdDatas = nullptr;

namespace {

// aIndex names the detail's own link field and aChampsMaitre the master's field it must equal: for
// Referentiel_Titre, RT_REFERENTIEL is matched with the RE_COMPTEUR of tblReferentiel's current
// record. Without aMaitre the table stands alone and aChampsMaitre is not read.
void Table(TzdTable& aTable, TzdDatabase& aBase, const char16_t* aNom, const char16_t* aIndex = nullptr,
           TzdDataSource* aMaitre = nullptr, const char16_t* aChampsMaitre = nullptr) {
  aTable.SetDatabase(&aBase);
  aTable.SetTableName(aNom);
  if (aIndex) aTable.SetIndexFieldNames(aIndex);
  if (aMaitre) {
    aTable.SetMasterSource(aMaitre);
    aTable.SetMasterFields(aChampsMaitre);
  }
}

}  // namespace

// The data sources can take the tables' addresses here because the header declares the tables
// before them. The components stay attached to aMain's databases, so aMain must outlive this
// module.
TdmdDatas::TdmdDatas(TdmdMain& aMain)
    : dtsReferentiel(&tblReferentiel),
      dtsReferentielTitre(&tblReferentielTitre),
      dtsReferentielChapitre(&tblReferentielChapitre),
      dtsProjet(&tblProjet),
      dtsProjetTitre(&tblProjetTitre),
      dtsProjetChapitre(&tblProjetChapitre),
      dtsProjetFamille(&tblProjetFamille) {
  TzdDatabase& db = aMain.dbMain;
  Table(tblReferentiel, db, u"Referentiel");
  Table(tblReferentielEvaluation, db, u"Referentiel_Evaluation", u"RE_REFERENTIEL", &dtsReferentiel, u"RE_COMPTEUR");
  Table(tblReferentielTitre, db, u"Referentiel_Titre", u"RT_REFERENTIEL", &dtsReferentiel, u"RE_COMPTEUR");
  Table(tblReferentielChapitre, db, u"Referentiel_Chapitre", u"RC_TITRE", &dtsReferentielTitre, u"RT_COMPTEUR");
  Table(tblReferentielDetail, db, u"Referentiel_Detail", u"RD_CHAPITRE", &dtsReferentielChapitre, u"RC_COMPTEUR");
  Table(tblProjet, db, u"Projet");
  Table(tblProjetEvaluation, db, u"Projet_Evaluation", u"PE_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblProjetTitre, db, u"Projet_Titre", u"PT_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblProjetChapitre, db, u"Projet_Chapitre", u"PC_TITRE", &dtsProjetTitre, u"PT_COMPTEUR");
  // End of a chain of links: the current projet decides the titres shown, the current titre its
  // chapitres, and the current chapitre these détails.
  Table(tblProjetDetail, db, u"Projet_Detail", u"PD_CHAPITRE", &dtsProjetChapitre, u"PC_COMPTEUR");
  Table(tblSwForce, db, u"Projet_Sw_Force", u"PS_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwFaiblesse, db, u"Projet_Sw_Faiblesse", u"PS_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwOpportunite, db, u"Projet_Sw_Opportunite", u"PS_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwMenace, db, u"Projet_Sw_Menace", u"PS_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwFF, db, u"Projet_Sw_FF", u"ST_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwOM, db, u"Projet_Sw_OM", u"ST_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwFO, db, u"Projet_Sw_FO", u"ST_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblSwFM, db, u"Projet_Sw_FM", u"ST_PROJET", &dtsProjet, u"PR_COMPTEUR");
  // PP_PARENT holds a titre's key in this table and a chapitre's key in the next one, hence the
  // two different masters.
  Table(tblTitreProposition, db, u"Titre_Proposition", u"PP_PARENT", &dtsProjetTitre, u"PT_COMPTEUR");
  Table(tblChapitreProposition, db, u"Chapitre_Proposition", u"PP_PARENT", &dtsProjetChapitre, u"PC_COMPTEUR");
  Table(tblProjetFamille, db, u"Projet_Famille", u"PF_PROJET", &dtsProjet, u"PR_COMPTEUR");
  Table(tblFamilleProposition, db, u"Famille_Proposition", u"FP_FAMILLE", &dtsProjetFamille, u"PF_COMPTEUR");

  for (TzdQuery* query : {&qry1, &qry2, &qry3, &qryEvaluation, &qrym1}) query->SetDatabase(&db);
  qryEvaluation.GetSQL().Add(u"Select *");
  qryEvaluation.GetSQL().Add(u"From Referentiel_Evaluation");
  // The parameter is not tied to tblReferentiel here: whoever opens the query must give
  // RE_REFERENTIEL its value first.
  qryEvaluation.GetSQL().Add(u"Where RE_REFERENTIEL=:RE_REFERENTIEL");
  qryEvaluation.GetSQL().Add(u"Order by RE_ORDRE");

  tblmPropositions.SetDatabase(&aMain.dbRam);
  tblmPropositions.SetTableName(u"mPropositions");
  // ListeTables has no entry for this table, so its fields are defined here. The widths equal
  // those of FP_CODE (10) and FP_NOM (255) in Famille_Proposition.
  tblmPropositions.AddFieldDef(u"PR_CODE", zdtShortString, 10);
  tblmPropositions.AddFieldDef(u"PR_NOM", zdtShortString, 255);
  tblmPropositions.AddFieldDef(u"PR_COMMENTAIRE", zdtBlobMemo);
  tblmPropositions.AddIndexDef(u"Sequential Access Index", u"",
                               kzdMemIndexPrimary | kzdMemIndexUnique | kzdMemIndexDescending |
                                   kzdMemIndexCaseInsensitive);
  // Not flagged unique, so two propositions may carry the same name.
  tblmPropositions.AddIndexDef(u"IDX_NOM", u"PR_NOM", kzdMemIndexCaseInsensitive);
  tblmPropositions.SetIndexFieldNames(u"PR_NOM");

  tbl1.SetDatabase(&db);
  tblm1.SetDatabase(&aMain.dbRam);
  // Set last, so that code going through the global finds every component already attached.
  dmdDatas = this;
}

TdmdDatas::~TdmdDatas() {
  if (dmdDatas == this) dmdDatas = nullptr;
  // Closes the tables while their data sources and aMain's databases still exist; the members are
  // destroyed only after this body.
  FermeTables();
}

// Must list the tables in the same order as kzdcgOrdreOuverture in G_Code.cpp. FermeTables depends
// on it too, walking it backwards.
std::array<TzdTable*, 22> TdmdDatas::OrdreOuverture() {
  return {&tblReferentiel,      &tblReferentielEvaluation, &tblReferentielTitre, &tblReferentielChapitre,
          &tblReferentielDetail, &tblProjet,               &tblProjetEvaluation, &tblProjetTitre,
          &tblProjetChapitre,   &tblProjetDetail,          &tblSwFaiblesse,      &tblSwForce,
          &tblSwOpportunite,    &tblSwMenace,              &tblSwFF,             &tblSwOM,
          &tblSwFO,             &tblSwFM,                  &tblTitreProposition, &tblChapitreProposition,
          &tblProjetFamille,    &tblFamilleProposition};
}

void TdmdDatas::FermeTables() {
  qry1.Close();
  qry2.Close();
  qry3.Close();
  qryEvaluation.Close();
  tblmPropositions.Close();
  auto tables = OrdreOuverture();
  // From tblFamilleProposition back to tblReferentiel, so that no detail stays open on a closed
  // master.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) (*it)->Close();
}

std::u16string zdcgNomOrdinateur() {
  char nom[256] = {};
  // One byte is held back because a name that is cut may come without its terminator; the zeroed
  // last byte then ends it. A failure gives an empty name.
  if (gethostname(nom, sizeof nom - 1) != 0) return {};
  return zdUtf8ToUtf16(nom);
}

std::u16string zdcgNomUtilisateur() {
  // The entry lies in storage the C library reuses at the next lookup, so the name is converted to
  // a string of its own at once. An account without an entry gives an empty name.
  if (const passwd* compte = getpwuid(getuid()); compte && compte->pw_name) return zdUtf8ToUtf16(compte->pw_name);
  return {};
}
