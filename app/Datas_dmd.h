// The second data module: the 22 table components of the application's
// database with their master/detail links, the data sources the links and
// the forms use, the three shared work queries, the criteria query, and the
// memory table of propositions. A detail table shows only the rows of its
// master's current record and follows it when it moves; a row inserted
// into it takes its link field from the master.
//
// The tables stay closed until the database opening opens them (in
// OrdreOuverture's order); dbRam and the memory table open on first use.
// The image lists are drawn by the window units (app/forms/zdcgImages.h),
// the version text comes from the build (zdcgTexteVersion), and the report
// exports belong to the report preview: this module stays free of Qt.
#pragma once

#include <array>
#include <string>

#include "platform/data/zddata.h"

class TdmdMain;

class TdmdDatas {
 public:
  // aMain: the module whose dbMain and dbRam the components stand on.
  explicit TdmdDatas(TdmdMain& aMain);
  ~TdmdDatas();
  TdmdDatas(const TdmdDatas&) = delete;
  TdmdDatas& operator=(const TdmdDatas&) = delete;

  TzdTable tblReferentiel, tblReferentielEvaluation, tblReferentielTitre, tblReferentielChapitre,
      tblReferentielDetail;
  TzdTable tblProjet, tblProjetEvaluation, tblProjetTitre, tblProjetChapitre, tblProjetDetail;
  TzdTable tblSwForce, tblSwFaiblesse, tblSwOpportunite, tblSwMenace;
  TzdTable tblSwFF, tblSwOM, tblSwFO, tblSwFM;
  TzdTable tblTitreProposition, tblChapitreProposition, tblProjetFamille, tblFamilleProposition;

  TzdDataSource dtsReferentiel, dtsReferentielTitre, dtsReferentielChapitre;
  TzdDataSource dtsProjet, dtsProjetTitre, dtsProjetChapitre, dtsProjetFamille;

  // Work queries: a handler closes one, sets its text and parameters, opens
  // it; nothing may rely on their content between two handlers.
  TzdQuery qry1, qry2, qry3;
  // The criteria of a référentiel, by order (parameter RE_REFERENTIEL).
  TzdQuery qryEvaluation;

  // Propositions picked while entering a projet (in memory, by PR_NOM).
  TzdMemTable tblmPropositions;

  // Components of the design that no handler uses.
  TzdTable tbl1;
  TzdMemTable tblm1;
  TzdQuery qrym1;

  // The 22 tables in the order the database opening opens them (a master
  // before its details).
  std::array<TzdTable*, 22> OrdreOuverture();
  // Closes the 22 tables (details first).
  void FermeTables();
};

// The module while it exists.
extern TdmdDatas* dmdDatas;

// The computer's and the user's names (for the upload's notification).
std::u16string zdcgNomOrdinateur();
std::u16string zdcgNomUtilisateur();
