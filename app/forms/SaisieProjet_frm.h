// The entry form of one projet, opened by the projet list as a tab of its
// own on the current record of dmdDatas->tblProjet. It shows the projet's
// data and explanatory texts and its evaluation: the titres, chapitres and
// détails copied from a référentiel, each détail rated by choosing one of
// the référentiel's criteria in the "Evaluation" column. Choosing a
// criterion writes its percentage and colour level into the détail, posts
// it and recomputes the chapitre's rate (CalculTauxChapitre); the radar
// charts follow the rates.
//
// One entry form exists at a time (frmSaisieProjet). While it exists the
// projet list is locked; closing the form posts every pending edit
// (ValideTout) and gives the list back. When a pending edit cannot be
// posted, the message is shown and the form stays open, so that nothing
// typed is lost.
//
// Pages filled by other units: the SWOT pages (tsAnalysePreliminaire), the
// projet design page (tsElaborationRecomandation, ConceptionAffichee each
// time it is shown) and the two proposition panels of the Diagnostic tab
// (pnlPropositionsTitre, pnlPropositionsChapitre) are empty containers here.
// The référentiel selection and the Word report come in as hooks.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/data/zddata.h"

class QLabel;
class QPushButton;
class QTabWidget;
class TdmdDatas;
class TzdcgGrid;
class TzdcgRadarChart;
class TfrmMain;
class IzdcgMessageService;
class TzdcgSaisieProjetSwot;

class TfrmSaisieProjet : public QWidget {
  Q_OBJECT
 public:
  // aDatas: the data module whose tables (open) the form edits.
  explicit TfrmSaisieProjet(TdmdDatas& aDatas, QWidget* aParent = nullptr);
  ~TfrmSaisieProjet() override;

  // The form while it exists, else a new one (as a top-level window when
  // aParent is nullptr).
  static TfrmSaisieProjet* Ouvre(TdmdDatas& aDatas, QWidget* aParent = nullptr);

  // "Sélectionner un référentiel": given the form, answers true when a
  // référentiel was copied into the current projet. Empty: the button does
  // nothing.
  static std::function<bool(QWidget* aParent)> SelectionReferentiel;
  // "Editer rapport Word": given the form. Empty: the button does nothing.
  static std::function<void(QWidget* aParent)> RapportWord;

  // Opens qryEvaluation on the projet's référentiel when it has one (else
  // closes it): the criteria the "Evaluation" column offers.
  void ActivationEvaluation();
  // "Sélectionner un référentiel" is enabled only while the projet has no
  // référentiel.
  void ActivationBtnReferentiel();
  // Posts every pending edit: détail, chapitre, titre, projet, famille
  // proposition, famille.
  void ValideTout();
  // "Fermer": closes the form, then its tab.
  void Fermer();

  // The handler of the "Evaluation" column: rates the current détail with
  // the criterion whose key is aCle. True: the détail was written.
  bool NoteDetail(const TzdVariant& aCle);

  QTabWidget* pgcMain() const { return fmPages; }
  QWidget* tsAnalysePreliminaire() const { return fmAnalysePreliminaire; }
  QWidget* tsElaborationRecomandation() const { return fmElaboration; }
  QWidget* pnlPropositionsTitre() const { return fmPropositionsTitre; }
  QWidget* pnlPropositionsChapitre() const { return fmPropositionsChapitre; }
  TzdcgGrid* dbgTitre() const { return fmTitre; }
  TzdcgGrid* dbgChapitre() const { return fmChapitre; }
  TzdcgGrid* dbgDetail() const { return fmDetail; }
  TzdcgRadarChart* dbchtTitre() const { return fmChartTitre; }
  TzdcgRadarChart* dbchtChapitre() const { return fmChartChapitre; }
  TzdcgRadarChart* dbchtSynthese() const { return fmChartSynthese; }
  TzdQuery& qrySynthese() { return fmSynthese; }
  // The form's own data sources (on the data module's tables).
  TzdDataSource& dtsProjet() { return fmDtsProjet; }
  TzdDataSource& dtsTitre() { return fmDtsTitre; }
  TzdDataSource& dtsChapitre() { return fmDtsChapitre; }
  TzdDataSource& dtsDetail() { return fmDtsDetail; }
  TzdDataSource& dtsEvaluation() { return fmDtsEvaluation; }
  IzdcgMessageService* MessageService() const { return fmMessages.get(); }
  // The SWOT lists, crossings, propositions and familles of the projet.
  TzdcgSaisieProjetSwot& Swot() const { return *fmSwot; }

 signals:
  // The "Conception des projets" tab was shown.
  void ConceptionAffichee();

 protected:
  void closeEvent(QCloseEvent* aEvenement) override;
  void showEvent(QShowEvent* aEvenement) override;

 private:
  void Construit();
  QWidget* ConstruitDonnees();
  QWidget* ConstruitTextes();
  QWidget* ConstruitDiagnostic();
  QWidget* ConstruitSynthese();
  void PageChangee(int aIndex);
  void PageDiagnosticChangee(int aIndex);
  void AfficheSynthese();
  void SelectionnerReferentiel();
  void EditerRapportWord();
  // What closing does once the edits are posted: the list given back.
  void FinFermeture();

  TdmdDatas& fmDatas;
  TzdQuery fmSynthese;
  TzdDataSource fmDtsProjet, fmDtsTitre, fmDtsChapitre, fmDtsDetail, fmDtsEvaluation, fmDtsSynthese;
  std::unique_ptr<IzdcgMessageService> fmMessages;
  std::unique_ptr<TzdcgSaisieProjetSwot> fmSwot;
  bool fmFerme = false;

  QTabWidget* fmPages = nullptr;
  QTabWidget* fmPagesAnalyse = nullptr;
  QWidget* fmAnalysePreliminaire = nullptr;
  QWidget* fmAnalyseDetaillee = nullptr;
  QWidget* fmElaboration = nullptr;
  QWidget* fmDiagnostic = nullptr;
  QWidget* fmSyntheseResultat = nullptr;
  QWidget* fmPropositionsTitre = nullptr;
  QWidget* fmPropositionsChapitre = nullptr;
  int fmPageAnalyse = 0;  // the inner page shown before a change
  int fmPage = 0;         // the outer page shown before a change
  TzdcgGrid* fmTitre = nullptr;
  TzdcgGrid* fmChapitre = nullptr;
  TzdcgGrid* fmDetail = nullptr;
  TzdcgRadarChart* fmChartTitre = nullptr;
  TzdcgRadarChart* fmChartChapitre = nullptr;
  TzdcgRadarChart* fmChartSynthese = nullptr;
  QPushButton* fmBtnReferentiel = nullptr;
  QPushButton* fmBtnRapport = nullptr;
  QPushButton* fmBtnFermer = nullptr;
};

// The entry form while it exists.
extern TfrmSaisieProjet* frmSaisieProjet;

// Registers the entry form with the main window (component name
// "frmSaisieProjet", image 2) and installs its opening into the projet
// list.
void zdcgEnregistreSaisieProjet(TfrmMain& aMain);
