// The choice of a projet's référentiel: a modal list of the référentiels by
// name; validating copies the chosen one's criteria and its whole tree of
// titres, chapitres and détails into the current projet, which from then on
// holds its own copy.
//
// What it keeps true:
// - The copy runs in one transaction of the data-access layer: it lands
//   whole or not at all, so a failure half way leaves the projet as it was
//   (no référentiel set, no partial tree), free to be given one again.
// - What the user typed on the projet before choosing is posted on its own
//   first, so that a failed copy takes none of it away.
// - Valider is disabled while the list is empty.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QPushButton;
class TzdcgGrid;
class TzdDataSource;
class TzdQuery;
class TdmdDatas;
class QWidget;

// Copies référentiel aReferentiel (named aNom) into the current projet of
// aDatas.tblProjet, in one transaction: PR_REFERENTIEL and
// PR_REFERENTIEL_NOM, one Projet_Evaluation row per criterion, and the
// titre -> chapitre -> détail tree, each row linked to its new parent. On
// failure nothing of the copy stays and the engine's exception passes on.
// Raises when there is no current projet.
void zdcgCopieReferentiel(TdmdDatas& aDatas, int64_t aReferentiel, const std::u16string& aNom);

// Shows the selection dialog modally over aParent; on Valider copies the
// chosen référentiel into the current projet of aDatas.tblProjet and
// answers true; Annuler (or closing) answers false. On true the caller
// (the projet entry form) disables its button and opens the criteria of
// the new référentiel.
bool zdcgSelectionneReferentiel(TdmdDatas& aDatas, QWidget* aParent);

class TfrmSelectReferentiel : public QDialog {
  Q_OBJECT
 public:
  // Runs after each row the copy writes (the projet, a criterion, a titre,
  // a chapitre, a détail), inside its transaction; empty by default. A
  // failure it raises stops the copy as an engine failure would.
  static std::function<void()> ApresLigne;

  explicit TfrmSelectReferentiel(TdmdDatas& aDatas, QWidget* aParent = nullptr);
  ~TfrmSelectReferentiel() override;

  // Copies the current référentiel of the list into the current projet and
  // closes the dialog with Accepted; on failure shows the message and stays
  // open. Nothing happens on an empty list.
  void Valider();
  void Annuler();

 private:
  void MiseAJourBoutons();

  TdmdDatas& fmDatas;
  std::unique_ptr<TzdQuery> qryReferentiel;
  std::unique_ptr<TzdDataSource> dtsReferentiel;
  TzdcgGrid* dbgReferentiel = nullptr;
  QPushButton* btnValider = nullptr;
  QPushButton* btnAnnuler = nullptr;
};

// The name the callers of the projet entry form know the dialog by.
using TFrmSelectReferentiel = TfrmSelectReferentiel;

// The dialog while it exists.
extern TfrmSelectReferentiel* frmSelectReferentiel;
