// The projet list; see ListeProjet_frm.h.
#include "app/forms/ListeProjet_frm.h"

#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Datas_dmd.h"
#include "app/forms/Main_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgNavigator.h"

// Shows tblProjet in a navigator and a grid bound to one data source, so the search boxes, the
// buttons and the entry form work on that table's current row. A key released in a search box
// moves the row; Ajouter and Modifier both end in OuvreSaisieProjet, which calls the installed
// opening and locks the list while the widget it got is alive. That widget's destroyed signal, or
// a direct call of DeverrouilleListe, unlocks it. The opening is kept in one static shared by the
// whole program, so it must be installed before a projet is opened for a form to appear.
TfrmListeProjet* frmListeProjet = nullptr;

// Ajouter posts one famille per entry, in this order, reading the texts as UTF-8. The size is also
// written in the header's declaration, and both must change together.
const char* const kzdcgFamillesParDefaut[4] = {zdtx::FamilleInterne, zdtx::FamilleExterne, zdtx::FamilleInnovation,
                                               zdtx::FamilleRisque};

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

// A static inside the function is built on the first call, so a unit may install its opening even
// while other globals are still being initialised.
TzdcgOuvertureSaisieProjet& OuvertureSaisie() {
  static TzdcgOuvertureSaisieProjet ouverture;
  return ouverture;
}

QPushButton* Bouton(QWidget* aParent, const char* aNom, const char* aTexte, const char* aAide) {
  auto* bouton = new QPushButton(Tx(aTexte), aParent);
  bouton->setObjectName(QString::fromLatin1(aNom));
  bouton->setToolTip(Tx(aAide));
  bouton->setStatusTip(Tx(aAide));
  return bouton;
}

QLineEdit* BoiteRecherche(QWidget* aParent, QGridLayout* aGrille, int aLigne, const char* aNom, const char* aLibelle) {
  auto* boite = new QLineEdit(aParent);
  boite->setObjectName(QString::fromLatin1(aNom));
  auto* libelle = new QLabel(Tx(aLibelle), aParent);
  // The label's name is the box's name with its first three letters replaced: "edtProjet" gives
  // "labProjet". A box name therefore needs a three-letter prefix.
  libelle->setObjectName(QStringLiteral("lab") + QString::fromLatin1(aNom).mid(3));
  libelle->setBuddy(boite);
  aGrille->addWidget(libelle, aLigne, 0);
  aGrille->addWidget(boite, aLigne, 1);
  return boite;
}

// Days since 1899-12-30, the data-access layer's date.
double AujourdHui() { return static_cast<double>(QDate(1899, 12, 30).daysTo(QDate::currentDate())); }

}  // namespace

TzdcgOuvertureSaisieProjet zdcgInstalleSaisieProjet(TzdcgOuvertureSaisieProjet aOuverture) {
  // A std::function that was moved from has an unspecified content, so the static must be assigned
  // right after, even when aOuverture is empty.
  TzdcgOuvertureSaisieProjet ancienne = std::move(OuvertureSaisie());
  OuvertureSaisie() = std::move(aOuverture);
  return ancienne;
}

TfrmListeProjet::TfrmListeProjet(TdmdDatas& aDatas, QWidget* aParent) : QWidget(aParent), fmDatas(aDatas) {
  setObjectName(QStringLiteral("frmListeProjet"));
  setWindowTitle(Tx(zdtx::TitreListeProjets));

  auto* colonne = new QVBoxLayout(this);

  auto* haut = new QHBoxLayout;
  dbnvTable = new TzdcgNavigator(this);
  dbnvTable->setObjectName(QStringLiteral("dbnvTable"));
  dbnvTable->SetDataSource(&fmDatas.dtsProjet);
  haut->addWidget(dbnvTable, 0, Qt::AlignTop);
  haut->addSpacing(16);
  auto* grille = new QGridLayout;
  edtProjet = BoiteRecherche(this, grille, 0, "edtProjet", zdtx::LibelleProjet);
  edtEtablissement = BoiteRecherche(this, grille, 1, "edtEtablissement", zdtx::LibelleEtablissement);
  haut->addLayout(grille, 1);
  colonne->addLayout(haut);

  dbgTable = new TzdcgGrid(this);
  dbgTable->setObjectName(QStringLiteral("dbgTable"));
  TzdcgColumn nom(QStringLiteral("PR_DESIGNATION"), Tx(zdtx::ColonneNom), 197);
  TzdcgColumn date(QStringLiteral("PR_DATE"), Tx(zdtx::ColonneDate), 68);
  date.TitleAlignment = Qt::AlignCenter;
  TzdcgColumn etablissement(QStringLiteral("PR_ETABLISSEMENT"), Tx(zdtx::ColonneEtablissement), 259);
  dbgTable->SetReadOnly(true);
  dbgTable->SetRowSelect(true);
  dbgTable->SetDataSource(&fmDatas.dtsProjet);
  // Given once the model exists, so that the widths are applied at once.
  dbgTable->SetColumns({nom, date, etablissement});
  colonne->addWidget(dbgTable, 1);

  auto* bas = new QHBoxLayout;
  btnAjouter = Bouton(this, "btnAjouter", zdtx::Ajouter, zdtx::AideAjouter);
  btnModifier = Bouton(this, "btnModifier", zdtx::Modifier, zdtx::AideModifier);
  btnSupprimer = Bouton(this, "btnSupprimer", zdtx::Supprimer, zdtx::AideSupprimer);
  btnFermer = Bouton(this, "btnFermer", zdtx::Fermer, zdtx::AideFermer);
  labFermeture = new QLabel(Tx(zdtx::FermerSaisie), this);
  labFermeture->setObjectName(QStringLiteral("labFermeture"));
  QFont gras = labFermeture->font();
  gras.setBold(true);
  labFermeture->setFont(gras);
  labFermeture->setVisible(false);
  bas->addWidget(btnAjouter);
  bas->addWidget(btnModifier);
  bas->addWidget(btnSupprimer);
  bas->addSpacing(16);
  bas->addWidget(labFermeture);
  bas->addStretch(1);
  bas->addWidget(btnFermer);
  colonne->addLayout(bas);

  connect(btnAjouter, &QPushButton::clicked, this, &TfrmListeProjet::Ajouter);
  connect(btnModifier, &QPushButton::clicked, this, &TfrmListeProjet::Modifier);
  connect(btnSupprimer, &QPushButton::clicked, this, &TfrmListeProjet::Supprimer);
  connect(btnFermer, &QPushButton::clicked, this, &TfrmListeProjet::Fermer);
  // A double click takes the same path as btnModifier, with the same checks for a closed or empty
  // table.
  connect(dbgTable, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& aIndex) {
    if (aIndex.isValid()) Modifier();
  });
  edtProjet->installEventFilter(this);
  edtEtablissement->installEventFilter(this);

  frmListeProjet = this;
}

TfrmListeProjet::~TfrmListeProjet() {
  // Another list may have taken the global since this one was built; its pointer must not be
  // cleared here.
  if (frmListeProjet == this) frmListeProjet = nullptr;
  // The data source outlives the form: the bound widgets leave it first.
  dbgTable->SetDataSource(nullptr);
  dbnvTable->SetDataSource(nullptr);
}

bool TfrmListeProjet::eventFilter(QObject* aObjet, QEvent* aEvenement) {
  // On release the box already holds the character just typed, while on press text() would still
  // give the old content. The event is then passed on, so the box handles it as usual.
  if (aEvenement->type() == QEvent::KeyRelease) {
    if (aObjet == edtProjet) Recherche(edtProjet, u"PR_DESIGNATION");
    else if (aObjet == edtEtablissement) Recherche(edtEtablissement, u"PR_ETABLISSEMENT");
  }
  return QWidget::eventFilter(aObjet, aEvenement);
}

void TfrmListeProjet::Recherche(QLineEdit* aBoite, const char16_t* aChamp) {
  const QString texte = aBoite->text();
  TzdTable& table = fmDatas.tblProjet;
  // Arrows and Shift come here too, not just letters. An emptied box leaves the current row where
  // it is, and a closed table is not searched.
  if (texte.isEmpty() || !table.GetActive()) return;
  try {
    // Not found: the current row stays where it was.
    table.Locate(aChamp, TzdVariant::UString(texte.toStdU16String()), kzdLocateCaseInsensitive | kzdLocatePartialKey);
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmListeProjet::Ajouter() {
  TzdTable& projet = fmDatas.tblProjet;
  TzdTable& familles = fmDatas.tblProjetFamille;
  try {
    // The projet and its familles come together or not at all: a projet
    // without its four familles would be half made.
    TzdTransaction transaction(*projet.GetDatabase());
    try {
      projet.Append();
      projet.FieldByName(u"PR_DATE").SetAsDateTime(AujourdHui());
      // The projet is posted before its familles, so that its row exists and is the current one
      // while they are added; they are given nothing but PF_NOM here.
      projet.Post();
      for (const char* famille : kzdcgFamillesParDefaut) {
        familles.Append();
        familles.FieldByName(u"PF_NOM").SetAsString(QString::fromUtf8(famille).toStdU16String());
        familles.Post();
      }
      transaction.Commit();
    } catch (...) {
      // A record still being inserted is dropped before the rollback, familles first. If the third
      // famille fails to post, this cancels the third, and the rollback removes the projet and the
      // first two.
      if (familles.GetState() != dsBrowse && familles.GetActive()) familles.Cancel();
      if (projet.GetState() != dsBrowse && projet.GetActive()) projet.Cancel();
      transaction.Rollback();
      // The rows posted before the failure are gone with the rollback.
      projet.Refresh();
      // Passed to the outer catch, so that the message appears once everything has been undone and
      // the transaction object is gone.
      throw;
    }
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  // The new projet, already committed, goes to the entry form in edit state. If no form opens,
  // OuvreSaisieProjet cancels this edit and the projet stays in the list.
  projet.Edit();
  OuvreSaisieProjet();
}

void TfrmListeProjet::Modifier() {
  // An empty list has no projet to open (editing would append one).
  if (!fmDatas.tblProjet.GetActive() || fmDatas.tblProjet.IsEmpty()) return;
  OuvreSaisieProjet();
}

void TfrmListeProjet::Supprimer() {
  TzdTable& projet = fmDatas.tblProjet;
  // Tested before the question, so that the user is not asked about a projet that does not exist.
  if (!projet.GetActive() || projet.IsEmpty()) return;
  if (!zdcgMessages().Question(this, Tx(zdtx::SupprimerProjet))) return;
  try {
    projet.Delete();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmListeProjet::Fermer() {
  // The close is queued because this runs inside the click of btnFermer, a child of the form that
  // is about to go.
  zdcgFermeFormeApresClic(this);
}

void TfrmListeProjet::OuvreSaisieProjet() {
  // Calling an empty std::function throws, hence the test; no opening counts as no form.
  QWidget* saisie = OuvertureSaisie() ? OuvertureSaisie()() : nullptr;
  // The same form returned again keeps its connection, which would otherwise be made twice. When
  // another form replaces it, the old connection is cut first, so that the end of the old form
  // does not unlock a list held by the new one.
  if (saisie != fmSaisie) {
    if (fmSaisie) disconnect(fmSaisie, &QObject::destroyed, this, nullptr);
    fmSaisie = saisie;
    // Whatever way the entry form goes, the list comes back with it.
    if (saisie) connect(saisie, &QObject::destroyed, this, &TfrmListeProjet::DeverrouilleListe);
  }
  if (!fmSaisie) {
    // No entry form to edit in: no edit left pending on the list either.
    if (fmDatas.tblProjet.GetState() == dsEdit) fmDatas.tblProjet.Cancel();
    DeverrouilleListe();
    return;
  }
  VerrouilleListe();
}

void TfrmListeProjet::VerrouilleListe() {
  labFermeture->setVisible(true);
  // Disabling the form disables its children as well, btnFermer included.
  setEnabled(false);
}

// May run twice for one entry form, when it closes and again when it is destroyed; the second call
// changes nothing.
void TfrmListeProjet::DeverrouilleListe() {
  labFermeture->setVisible(false);
  setEnabled(true);
}
