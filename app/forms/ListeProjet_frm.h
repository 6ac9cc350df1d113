// The list of projets, opened by the main window's "Projets" action as a tab
// of its own. It lists every projet in the table's default order, finds one
// by the start of its name or of its établissement as the user types (letter
// case and accents ignored), creates a projet dated today with its four
// default familles, deletes a projet after a question (the schema's cascades
// delete everything below it), and opens the projet entry form.
//
// While the entry form exists the whole list is disabled and labFermeture
// asks the user to close it: one projet is edited at a time. The entry form
// gives the list back with DeverrouilleListe when it closes; the list also
// takes itself back when the entry form is destroyed, so that it can never
// stay locked behind a form that is gone.
//
// The entry form is built in a unit of its own: it installs its opening
// with zdcgInstalleSaisieProjet. Until one is installed, opening the entry
// form opens nothing and the list stays (or becomes again) usable at once.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class TzdcgGrid;
class TzdcgNavigator;
class TdmdDatas;

// Opens the projet entry form on the current record of dmdDatas->tblProjet,
// or brings its tab forward when it exists; gives the form, or nullptr when
// no entry form could be opened.
using TzdcgOuvertureSaisieProjet = std::function<QWidget*()>;
// Installs the entry form's opening (empty: none) and returns the one it
// replaces.
TzdcgOuvertureSaisieProjet zdcgInstalleSaisieProjet(TzdcgOuvertureSaisieProjet aOuverture);

// The four familles every new projet starts with, in their order.
extern const char* const kzdcgFamillesParDefaut[4];

class TfrmListeProjet : public QWidget {
  Q_OBJECT
 public:
  // aDatas: the data module whose tblProjet and tblProjetFamille the list
  // works on (its tables open).
  explicit TfrmListeProjet(TdmdDatas& aDatas, QWidget* aParent = nullptr);
  ~TfrmListeProjet() override;

  // Opens the entry form on the current projet (or brings it forward),
  // then locks the list while the entry form exists.
  void OuvreSaisieProjet();
  // Shows labFermeture and disables the list.
  void VerrouilleListe();
  // What the entry form does when it closes: hides labFermeture and
  // enables the list again.
  void DeverrouilleListe();

  // The buttons' handlers.
  void Ajouter();
  void Modifier();
  void Supprimer();
  void Fermer();

 protected:
  bool eventFilter(QObject* aObjet, QEvent* aEvenement) override;

 private:
  void Recherche(QLineEdit* aBoite, const char16_t* aChamp);

  TdmdDatas& fmDatas;
  TzdcgGrid* dbgTable = nullptr;
  TzdcgNavigator* dbnvTable = nullptr;
  QLineEdit* edtProjet = nullptr;
  QLineEdit* edtEtablissement = nullptr;
  QPushButton* btnAjouter = nullptr;
  QPushButton* btnModifier = nullptr;
  QPushButton* btnSupprimer = nullptr;
  QPushButton* btnFermer = nullptr;
  QLabel* labFermeture = nullptr;
  QPointer<QWidget> fmSaisie;  // the entry form while it exists
};

// The list while it exists (the entry form gives it back through it).
extern TfrmListeProjet* frmListeProjet;
