// The référentiel editor, opened by the main window's "Référentiels" action
// as a tab of its own. It edits the évaluation grids: a référentiel's name,
// description and at most four criteria, and its tree of titres, chapitres
// and détails. It deletes a référentiel no projet uses, duplicates one with
// its whole tree, and hands printing to whoever installed Impression.
//
// What it keeps true:
// - Every edit is typed straight into the data module's five linked tables
//   (référentiel -> criteria, référentiel -> titre -> chapitre -> détail).
// - "Fermer" posts the pending edit of all five tables before the form
//   goes, so that nothing typed in any grid is lost.
// - A duplication runs in one transaction: it lands whole (référentiel,
//   criteria and tree under new keys) or not at all, and the source is
//   never touched.
// - A référentiel used by a projet cannot be deleted; a référentiel holds
//   at most four criteria.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;
class QTabWidget;
class TzdcgDBEdit;
class TzdcgDBMemo;
class TzdcgGrid;
class TzdcgNavigator;
class TzdDataSource;
class TdmdDatas;

// Duplicates the current référentiel of aDatas.tblReferentiel: a new
// référentiel named after it with " (copie)", with the same description,
// criteria and titre -> chapitre -> détail tree under new keys, in one
// transaction of the data-access layer. The copy becomes the current
// référentiel. On failure nothing of the copy stays, the source stays
// current, and the engine's exception passes on. No current référentiel:
// nothing happens.
void zdcgDupliqueReferentiel(TdmdDatas& aDatas);

class TfrmSaisieReferentiel : public QWidget {
  Q_OBJECT
 public:
  // The printing of the current référentiel (the form's parent widget, the
  // data modules). Empty by default: "Imprimer" then only posts.
  using TImpression = std::function<void(QWidget* aParent, TdmdDatas& aDatas)>;
  static TImpression Impression;
  // Runs after each row a duplication writes, inside its transaction;
  // empty by default. A failure it raises stops the duplication as an
  // engine failure would.
  static std::function<void()> ApresLigne;

  // aDatas: the data module whose référentiel tables the form edits (its
  // tables open).
  explicit TfrmSaisieReferentiel(TdmdDatas& aDatas, QWidget* aParent = nullptr);
  ~TfrmSaisieReferentiel() override;

  // The buttons' handlers.
  void AjouterReferentiel();
  void SupprimerReferentiel();
  void AjouterEval();
  void AjouterTitre();
  void SupprimerTitre();
  void AjouterChapitre();
  void SupprimerChapitre();
  void AjouterDetail();
  void SupprimerDetail();
  void Imprimer();
  void Dupliquer();
  void Fermer();
  // Posts the pending edit of every one of the form's tables.
  void ValideTout();

 private:
  void AjouterLigne(TzdDataSource& aSource, TzdDataSource* aMaitre);
  void SupprimerLigne(TzdDataSource& aSource);

  TdmdDatas& fmDatas;
  // The form's data sources, on the data module's tables.
  std::unique_ptr<TzdDataSource> dtsReferentiel, dtsEvaluation, dtsTitre, dtsChapitre, dtsDetail;

  TzdcgGrid* dbgReferentiel = nullptr;
  QTabWidget* pgcMain = nullptr;
  TzdcgDBEdit* edtRE_DESIGNATION = nullptr;
  TzdcgGrid* dbgEvaluation = nullptr;
  TzdcgDBMemo* edtRE_DESCRIPTION = nullptr;
  QPushButton* btnAjouterEval = nullptr;
  TzdcgNavigator* dbnvTitre = nullptr;
  TzdcgGrid* dbgTitre = nullptr;
  TzdcgGrid* dbgChapitre = nullptr;
  TzdcgGrid* dbgDetail = nullptr;
  QPushButton* btnFermer = nullptr;
  QPushButton* btnAjouterReferentiel = nullptr;
  QPushButton* btnSupprimerReferentiel = nullptr;
  QPushButton* btnImprimer = nullptr;
  QPushButton* btnDupliquer = nullptr;
};

// The form while it exists.
extern TfrmSaisieReferentiel* frmSaisieReferentiel;
