// The SWOT part of the projet entry form; see SaisieProjetSwot.h.
#include "app/forms/SaisieProjetSwot.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/Datas_dmd.h"
#include "app/G_CodeSaisie.h"
#include "app/Main_dmd.h"
#include "app/forms/SaisieSwotSynthese_frm.h"
#include "app/forms/SaisieSwot_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"
#include "app/widgets/amSplitter.h"
#include "app/widgets/zdcgDataEdits.h"
#include "app/widgets/zdcgGrid.h"
#include "platform/data/zddata.h"

namespace {

// The texts in zdtx are narrow UTF-8 strings, so every caption, hint and question made from them
// in this code goes through here to keep its accents.
QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

// Decides which dialog a list opens and what a new row hangs on. Swot and Croisement rows need a
// current projet, Proposition rows need the key of a titre or chapitre. It also picks the column
// prefix in Deplace: ST_ for a crossing, PP_ otherwise.
enum class TGenre { Swot, Croisement, Proposition };

// A level column ("I", "R", "P"): narrow, centred, coloured by its scale.
TzdcgColumn Niveau(const QString& aChamp, const char* aTitre, const char* aAide, TzdcgScale aEchelle) {
  TzdcgColumn c(aChamp, Tx(aTitre), 20);
  c.Alignment = Qt::AlignCenter;
  c.TitleAlignment = Qt::AlignCenter;
  c.TitleHint = Tx(aAide);
  c.Colour = TzdcgColourRule{QString(), aEchelle};
  return c;
}

// The columns of a SWOT list or a proposition list (prefix "PS_" or "PP_").
// Favourable lists (forces, opportunités, propositions) show impact and
// pérennité on the direct scale and ressources on the reversed one; the
// others show all three on the reversed scale.
std::vector<TzdcgColumn> ColonnesNiveaux(const QString& aPrefixe, bool aFavorable) {
  const TzdcgScale bonne = aFavorable ? TzdcgScale::Direct : TzdcgScale::Reversed;
  // The prefix is glued to fixed suffixes, so the field names must follow that pattern in each
  // table shown: "PS_" gives PS_NOM, PS_NI, PS_NR and PS_NP, and "PP_" gives PP_NOM, PP_NI, PP_NR
  // and PP_NP.
  return {TzdcgColumn(aPrefixe + QStringLiteral("NOM"), Tx(zdtx::ColonneDesignation)),
          Niveau(aPrefixe + QStringLiteral("NI"), zdtx::ColonneImpact, zdtx::Impact, bonne),
          Niveau(aPrefixe + QStringLiteral("NR"), zdtx::ColonneRessources, zdtx::Ressources, TzdcgScale::Reversed),
          Niveau(aPrefixe + QStringLiteral("NP"), zdtx::ColonnePerennite, zdtx::Perennite, bonne)};
}

// A closed table counts as empty, so callers need a single test before they read a field or move a
// row. The order matters: IsEmpty is asked of an open table only.
bool Vide(const TzdDataSet& aTable) { return !aTable.GetActive() || aTable.IsEmpty(); }

QHBoxLayout* Rangee(QBoxLayout* aColonne) {
  auto* rangee = new QHBoxLayout;
  aColonne->addLayout(rangee);
  return rangee;
}

// The host page's layout (a new one when it has none).
void Place(QWidget* aPage, QWidget* aContenu) {
  QLayout* disposition = aPage->layout();
  // A page that already has a layout keeps it, margins included, and the content is added after
  // what is there. Only a layout created here gets its margins set to zero.
  if (disposition == nullptr) {
    disposition = new QVBoxLayout(aPage);
    disposition->setContentsMargins(0, 0, 0, 0);
  }
  disposition->addWidget(aContenu);
}

}  // namespace

// The description of one list, shared by the builders and by the button handlers. The constructor
// fills it, the builders turn it into widgets, and the connected lambdas keep a pointer to it, so
// it must stay at the same address as long as the buttons can be clicked.
struct TzdcgSaisieProjetSwot::TListe {
  // Also the stem of the widgets' object names: "Force" gives pnlForce, btnForceAjouter and
  // dbgSwForce. Changing it renames those widgets.
  QString Nom;  // "Force", "FF", "TitreProposition", ...
  TGenre Genre = TGenre::Swot;
  TzdTable* Table = nullptr;
  // Not owned here: the data source belongs to fmSources, and several grids can share it, as the
  // SWOT lists do with their copies in the crossings' pages.
  TzdDataSource* Source = nullptr;
  QString Titre;             // the list's title (the crossing's for a crossing)
  bool Favorable = true;     // the scales of the level columns
  // The name of a field of the projet, not the text itself. The memo below the list reads it
  // through dtsProjet, and the same name ends the memo's object name, for example mmoPR_TXT_SF.
  const char16_t* Texte = nullptr;  // the projet's explanatory text of the list
  bool ModifierVide = false;        // "Modifier" on an empty list opens the dialog
  TzdTable* Parent = nullptr;       // propositions: the titre or chapitre table
  // The key field of the Parent table. Set it together with Parent, since the method Parent()
  // reads this field as soon as that table has a row.
  const char16_t* CleParent = nullptr;
  // Filled by PageCroisement and null for the other lists. Ajouter and Modifier take the dialog's
  // title from this panel and fall back on Titre when it is null.
  QGroupBox* pnlTitre = nullptr;    // crossings: the title panel
};

// First describes the lists and creates their data sources, then builds the pages that were given.
// A null page is skipped, but its lists and sources exist all the same, so the fixed positions in
// fmListes hold whichever pages are shown. The tables must outlive this object, because only their
// addresses are kept.
TzdcgSaisieProjetSwot::TzdcgSaisieProjetSwot(TdmdDatas& aDatas, QWidget* aAnalyse,
                                             QWidget* aConception, QWidget* aTitre, QWidget* aChapitre,
                                             QObject* aParent)
    : QObject(aParent), fmDatas(aDatas), fmHote(aAnalyse) {
  setObjectName(QStringLiteral("SaisieProjetSwot"));
  // Each source is held by a unique_ptr, so the raw pointers handed to lists and grids stay valid
  // while fmSources grows.
  auto source = [this](TzdDataSet& aTable) {
    fmSources.push_back(std::make_unique<TzdDataSource>(&aTable));
    return fmSources.back().get();
  };
  // Returns a reference to the heap object and not to a slot of fmListes. This is why titre and
  // chapitre below are still valid after later lists have been added.
  auto liste = [&](const char* aNom, TGenre aGenre, TzdTable& aTable, const char* aTitre, bool aFavorable,
                   const char16_t* aTexte, bool aModifierVide) -> TListe& {
    auto l = std::make_unique<TListe>();
    l->Nom = QString::fromLatin1(aNom);
    l->Genre = aGenre;
    l->Table = &aTable;
    l->Source = source(aTable);
    l->Titre = Tx(aTitre);
    l->Favorable = aFavorable;
    l->Texte = aTexte;
    l->ModifierVide = aModifierVide;
    fmListes.push_back(std::move(l));
    return *fmListes.back();
  };
  const TGenre swot = TGenre::Swot, croisement = TGenre::Croisement, proposition = TGenre::Proposition;
  // The order of these calls is a contract with ConstruitAnalyse, which finds the lists by index:
  // 0 to 3 are the SWOT lists and 4 to 7 the crossings. A new list belongs at the end, otherwise
  // the panels show the wrong tables.
  liste("Force", swot, aDatas.tblSwForce, zdtx::Forces, true, u"PR_TXT_SF", false);
  liste("Faiblesse", swot, aDatas.tblSwFaiblesse, zdtx::Faiblesses, false, u"PR_TXT_SB", false);
  liste("Opportunite", swot, aDatas.tblSwOpportunite, zdtx::Opportunites, true, u"PR_TXT_SO", false);
  liste("Menace", swot, aDatas.tblSwMenace, zdtx::Menaces, false, u"PR_TXT_SM", false);
  liste("FF", croisement, aDatas.tblSwFF, zdtx::FamilleInterne, true, u"PR_TXT_FF", true);
  liste("OM", croisement, aDatas.tblSwOM, zdtx::FamilleExterne, true, u"PR_TXT_OM", true);
  liste("FO", croisement, aDatas.tblSwFO, zdtx::FamilleInnovation, true, u"PR_TXT_FO", false);
  liste("FM", croisement, aDatas.tblSwFM, zdtx::FamilleRisque, true, u"PR_TXT_FM", false);
  TListe& titre = liste("TitreProposition", proposition, aDatas.tblTitreProposition, zdtx::Propositions, true,
                        u"PR_TXT_PT", true);
  // Only the two proposition lists have a parent table. Without these two assignments Parent()
  // would return false and "Ajouter" would do nothing.
  titre.Parent = &aDatas.tblProjetTitre;
  titre.CleParent = u"PT_COMPTEUR";
  TListe& chapitre = liste("ChapitreProposition", proposition, aDatas.tblChapitreProposition, zdtx::Propositions,
                           true, u"PR_TXT_PC", true);
  chapitre.Parent = &aDatas.tblProjetChapitre;
  chapitre.CleParent = u"PC_COMPTEUR";
  dtsPropositions = source(aDatas.tblmPropositions);
  dtsFamilleProposition = source(aDatas.tblFamilleProposition);

  if (aAnalyse) ConstruitAnalyse(aAnalyse);
  if (aConception) ConstruitConception(aConception);
  if (aTitre) ConstruitPropositions(aTitre, titre);
  if (aChapitre) ConstruitPropositions(aChapitre, chapitre);
  // The host serves only to find the window that the dialogs and messages belong to. When there is
  // no analyse page, another page stands in for it.
  if (!fmHote) fmHote = aConception ? aConception : aTitre;

  // The signal is application-wide, so FocusChange hears of every focus move and filters them
  // itself. With this object as the receiver, Qt drops the connection when it is destroyed.
  connect(qApp, &QApplication::focusChanged, this, &TzdcgSaisieProjetSwot::FocusChange);
}

// The widgets are children of the host pages, not of this object, so either side can go first. The
// QPointers turn null for widgets already deleted, and those still alive are detached here, before
// the members that own the sources are destroyed.
TzdcgSaisieProjetSwot::~TzdcgSaisieProjetSwot() {
  // The data sources go with this object; widgets still there leave them
  // first.
  for (const QPointer<TzdcgGrid>& grille : fmGrilles)
    if (grille) grille->SetDataSource(nullptr);
  for (const QPointer<TzdcgDBMemo>& memo : fmMemos)
    if (memo) memo->SetDataSource(nullptr);
}

// ---------------------------------------------------------------------------
// Building

QPushButton* TzdcgSaisieProjetSwot::Bouton(QWidget* aParent, const QString& aNom, const char* aTexte,
                                           const char* aAide) {
  auto* bouton = new QPushButton(Tx(aTexte), aParent);
  bouton->setObjectName(aNom);
  bouton->setToolTip(Tx(aAide));
  bouton->setStatusTip(Tx(aAide));
  return bouton;
}

// Every grid of the form should be created here: besides setting the source, this registers the
// grid in fmGrilles, which the destructor needs to detach it. The ask function sends the grid's
// own questions through zdcgMessages, like the other messages of this form.
TzdcgGrid* TzdcgSaisieProjetSwot::Grille(QWidget* aParent, const QString& aNom, TzdDataSource* aSource) {
  auto* grille = new TzdcgGrid(aParent);
  grille->setObjectName(aNom);
  grille->SetDataSource(aSource);
  grille->SetAskFunction([](QWidget* aFenetre, const QString& aQuestion) {
    return zdcgMessages().Question(aFenetre, aQuestion);
  });
  fmGrilles.emplace_back(grille);
  return grille;
}

// Registers the memo in fmMemos for the destructor, as Grille does for the grids. The explanatory
// texts of the projet are created read-only; only the comment of a placed proposition is created
// editable.
TzdcgDBMemo* TzdcgSaisieProjetSwot::Memo(QWidget* aParent, const QString& aNom, TzdDataSource* aSource,
                                         const char16_t* aChamp, bool aLectureSeule) {
  auto* memo = new TzdcgDBMemo(aParent);
  memo->setObjectName(aNom);
  memo->setReadOnly(aLectureSeule);
  memo->SetDataSource(aSource);
  memo->SetFieldName(QString::fromStdU16String(aChamp));
  fmMemos.emplace_back(memo);
  return memo;
}

// Builds one quarter of the SWOT page: buttons, list and explanatory text. It offers no "Reculer"
// or "Avancer", which is why Deplace has to handle only the ST_ and PP_ columns.
QWidget* TzdcgSaisieProjetSwot::PanneauSwot(QWidget* aParent, TListe& aListe) {
  auto* panneau = new QGroupBox(aListe.Titre, aParent);
  panneau->setObjectName(QStringLiteral("pnl") + aListe.Nom);
  auto* colonne = new QVBoxLayout(panneau);
  QHBoxLayout* boutons = Rangee(colonne);
  QPushButton* ajouter = Bouton(panneau, QStringLiteral("btn%1Ajouter").arg(aListe.Nom), zdtx::Ajouter,
                                zdtx::AideAjouteElement);
  QPushButton* supprimer = Bouton(panneau, QStringLiteral("btn%1Supprimer").arg(aListe.Nom), zdtx::Supprimer,
                                  zdtx::AideSupprimeElement);
  QPushButton* modifier = Bouton(panneau, QStringLiteral("btn%1Modifier").arg(aListe.Nom), zdtx::Modifier,
                                 zdtx::AideModifieElement);
  boutons->addWidget(ajouter);
  boutons->addWidget(supprimer);
  boutons->addWidget(modifier);
  boutons->addStretch(1);
  auto* separation = new TSplitter(Qt::Vertical, panneau);
  TzdcgGrid* grille = Grille(separation, QStringLiteral("dbgSw") + aListe.Nom, aListe.Source);
  grille->SetReadOnly(true);
  grille->SetRowSelect(true);
  grille->SetColumns(ColonnesNiveaux(QStringLiteral("PS_"), aListe.Favorable));
  separation->addWidget(grille);
  // The text comes from the projet's row and not from the list's table, so it does not depend on
  // which element of the list is selected.
  separation->addWidget(Memo(separation, QStringLiteral("mmo") + QString::fromStdU16String(aListe.Texte),
                             &fmDatas.dtsProjet, aListe.Texte, true));
  separation->setStretchFactor(0, 3);
  separation->setStretchFactor(1, 1);
  colonne->addWidget(separation, 1);

  // The lambdas capture this pointer by value. Capturing the aListe parameter by reference would
  // tie them to the builder's scope, while they run long after it has returned.
  TListe* l = &aListe;
  connect(ajouter, &QPushButton::clicked, this, [this, l] { Ajouter(*l); });
  connect(supprimer, &QPushButton::clicked, this, [this, l] { Supprimer(*l); });
  connect(modifier, &QPushButton::clicked, this, [this, l] { Modifier(*l); });
  connect(grille, &QAbstractItemView::doubleClicked, this, [this, l](const QModelIndex& aIndex) {
    // The check on the index keeps a double click that hits no row from opening the dialog on
    // whatever row is current.
    if (aIndex.isValid()) Modifier(*l);
  });
  return panneau;
}

QWidget* TzdcgSaisieProjetSwot::PageCroisement(QWidget* aParent, TListe& aListe, TListe& aGauche, TListe& aDroite) {
  auto* page = new QWidget(aParent);
  page->setObjectName(QStringLiteral("tsAP") + aListe.Nom);
  auto* disposition = new QHBoxLayout(page);
  auto* separation = new TSplitter(Qt::Horizontal, page);
  disposition->addWidget(separation);

  // The two SWOT lists the crossing draws on, read-only, coloured as theirs.
  auto* sources = new TSplitter(Qt::Vertical, separation);
  // The copies use the data source of the original list, so no second table has to be opened or
  // refreshed. Each SWOT list appears in two crossings, hence both names in the object names:
  // Force gives pnlForceFF on one page and pnlForceFO on another.
  for (TListe* swot : {&aGauche, &aDroite}) {
    auto* cadre = new QGroupBox(swot->Titre, sources);
    cadre->setObjectName(QStringLiteral("pnl%1%2").arg(swot->Nom, aListe.Nom));
    auto* colonne = new QVBoxLayout(cadre);
    TzdcgGrid* copie = Grille(cadre, QStringLiteral("dbgSw%1%2").arg(swot->Nom, aListe.Nom), swot->Source);
    copie->SetReadOnly(true);
    copie->SetRowSelect(true);
    copie->SetColumns(ColonnesNiveaux(QStringLiteral("PS_"), swot->Favorable));
    colonne->addWidget(copie);
    sources->addWidget(cadre);
  }
  separation->addWidget(sources);

  // Kept in the list because its title is read again whenever the dialog opens, so a later change
  // of the panel's title also shows there.
  aListe.pnlTitre = new QGroupBox(aListe.Titre, separation);
  QGroupBox* panneau = aListe.pnlTitre;
  panneau->setObjectName(QStringLiteral("pnlTitre") + aListe.Nom);
  auto* colonne = new QVBoxLayout(panneau);
  QHBoxLayout* boutons = Rangee(colonne);
  const QString& n = aListe.Nom;
  QPushButton* ajouter = Bouton(panneau, QStringLiteral("btn%1Ajouter").arg(n), zdtx::Ajouter, zdtx::AideAjouteElement);
  QPushButton* modifier =
      Bouton(panneau, QStringLiteral("btn%1Modifier").arg(n), zdtx::Modifier, zdtx::AideModifieElement);
  QPushButton* supprimer =
      Bouton(panneau, QStringLiteral("btn%1Supprimer").arg(n), zdtx::Supprimer, zdtx::AideSupprimeElement);
  QPushButton* recule = Bouton(panneau, QStringLiteral("btn%1Recule").arg(n), zdtx::Reculer, zdtx::AideReculeElement);
  QPushButton* avance = Bouton(panneau, QStringLiteral("btn%1Avance").arg(n), zdtx::Avancer, zdtx::AideAvanceElement);
  for (QPushButton* b : {ajouter, modifier, supprimer, recule, avance}) boutons->addWidget(b);
  boutons->addStretch(1);
  auto* droite = new TSplitter(Qt::Vertical, panneau);
  TzdcgGrid* grille = Grille(droite, QStringLiteral("dbgSynthese") + n, aListe.Source);
  grille->SetReadOnly(true);
  grille->SetRowSelect(true);
  grille->SetColumns({TzdcgColumn(QStringLiteral("ST_NOM"), Tx(zdtx::ColonneDesignation))});
  droite->addWidget(grille);
  droite->addWidget(Memo(droite, QStringLiteral("mmo") + QString::fromStdU16String(aListe.Texte), &fmDatas.dtsProjet,
                         aListe.Texte, true));
  droite->setStretchFactor(0, 3);
  droite->setStretchFactor(1, 1);
  colonne->addWidget(droite, 1);
  separation->addWidget(panneau);
  separation->setStretchFactor(0, 1);
  separation->setStretchFactor(1, 1);

  TListe* l = &aListe;
  connect(ajouter, &QPushButton::clicked, this, [this, l] { Ajouter(*l); });
  connect(modifier, &QPushButton::clicked, this, [this, l] { Modifier(*l); });
  connect(supprimer, &QPushButton::clicked, this, [this, l] { Supprimer(*l); });
  connect(recule, &QPushButton::clicked, this, [this, l] { Deplace(*l, false); });
  connect(avance, &QPushButton::clicked, this, [this, l] { Deplace(*l, true); });
  connect(grille, &QAbstractItemView::doubleClicked, this, [this, l](const QModelIndex& aIndex) {
    if (aIndex.isValid()) Modifier(*l);
  });
  return page;
}

void TzdcgSaisieProjetSwot::ConstruitAnalyse(QWidget* aPage) {
  auto* onglets = new QTabWidget(aPage);
  onglets->setObjectName(QStringLiteral("pgcAnalysePreliminaire"));

  auto* swot = new QWidget(onglets);
  swot->setObjectName(QStringLiteral("tsAPSwot"));
  auto* colonne = new QVBoxLayout(swot);
  auto* lignes = new TSplitter(Qt::Vertical, swot);
  lignes->setObjectName(QStringLiteral("grpSwot"));
  colonne->addWidget(lignes);
  for (int ligne = 0; ligne < 2; ++ligne) {
    // Two lists to a row, taken by index: row 0 shows 0 and 1 (forces, faiblesses), row 1 shows 2
    // and 3 (opportunités, menaces).
    auto* colonnes = new TSplitter(Qt::Horizontal, lignes);
    colonnes->addWidget(PanneauSwot(colonnes, *fmListes[static_cast<size_t>(2 * ligne)]));
    colonnes->addWidget(PanneauSwot(colonnes, *fmListes[static_cast<size_t>(2 * ligne + 1)]));
    lignes->addWidget(colonnes);
  }
  onglets->addTab(swot, Tx(zdtx::SwotInitial));

  auto* analyse = new QWidget(onglets);
  analyse->setObjectName(QStringLiteral("tsAPAnalyse"));
  auto* disposition = new QVBoxLayout(analyse);
  auto* croisements = new QTabWidget(analyse);
  croisements->setObjectName(QStringLiteral("pgcAPAnalyse"));
  disposition->addWidget(croisements);
  TListe& force = *fmListes[0];
  TListe& faiblesse = *fmListes[1];
  TListe& opportunite = *fmListes[2];
  TListe& menace = *fmListes[3];
  // The pairs stand in the order of the crossings in fmListes, since pair i goes with list 4 + i.
  // For i = 2 that is list 6, "FO", shown beside forces and opportunités. Reordering one side
  // without the other would put the wrong sources next to a crossing.
  const std::pair<TListe*, TListe*> sources[] = {
      {&force, &faiblesse}, {&opportunite, &menace}, {&force, &opportunite}, {&faiblesse, &menace}};
  for (size_t i = 0; i < 4; ++i) {
    TListe& croisement = *fmListes[4 + i];
    croisements->addTab(PageCroisement(croisements, croisement, *sources[i].first, *sources[i].second),
                        croisement.Titre);
  }
  onglets->addTab(analyse, Tx(zdtx::AnalysePreliminaire));
  Place(aPage, onglets);
}

// Used for both the titre and the chapitre page. The differences, such as the table, the parent
// and the explanatory text, come from aListe, so a change here affects both pages. The level
// columns take the favourable scales, as the constructor gives for these lists.
void TzdcgSaisieProjetSwot::ConstruitPropositions(QWidget* aPage, TListe& aListe) {
  auto* contenu = new QWidget(aPage);
  contenu->setObjectName(QStringLiteral("pnl") + aListe.Nom);
  auto* colonne = new QVBoxLayout(contenu);
  colonne->setContentsMargins(0, 0, 0, 0);
  QHBoxLayout* boutons = Rangee(colonne);
  const QString& n = aListe.Nom;
  QPushButton* ajouter = Bouton(contenu, QStringLiteral("btn%1Ajouter").arg(n), zdtx::Ajouter, zdtx::AideAjouteElement);
  QPushButton* modifier =
      Bouton(contenu, QStringLiteral("btn%1Modifier").arg(n), zdtx::Modifier, zdtx::AideModifieElement);
  QPushButton* supprimer =
      Bouton(contenu, QStringLiteral("btn%1Supprimer").arg(n), zdtx::Supprimer, zdtx::AideSupprimeElement);
  QPushButton* recule = Bouton(contenu, QStringLiteral("btn%1Recule").arg(n), zdtx::Reculer, zdtx::AideReculeElement);
  QPushButton* avance = Bouton(contenu, QStringLiteral("btn%1Avance").arg(n), zdtx::Avancer, zdtx::AideAvanceElement);
  for (QPushButton* b : {ajouter, modifier, supprimer, recule, avance}) boutons->addWidget(b);
  boutons->addStretch(1);
  auto* separation = new TSplitter(Qt::Vertical, contenu);
  TzdcgGrid* grille = Grille(separation, QStringLiteral("dbg") + n, aListe.Source);
  grille->SetReadOnly(true);
  grille->SetRowSelect(true);
  grille->SetColumns(ColonnesNiveaux(QStringLiteral("PP_"), true));
  separation->addWidget(grille);
  separation->addWidget(Memo(separation, QStringLiteral("mmo") + QString::fromStdU16String(aListe.Texte),
                             &fmDatas.dtsProjet, aListe.Texte, true));
  separation->setStretchFactor(0, 3);
  separation->setStretchFactor(1, 1);
  colonne->addWidget(separation, 1);
  Place(aPage, contenu);

  TListe* l = &aListe;
  connect(ajouter, &QPushButton::clicked, this, [this, l] { Ajouter(*l); });
  connect(modifier, &QPushButton::clicked, this, [this, l] { Modifier(*l); });
  connect(supprimer, &QPushButton::clicked, this, [this, l] { Supprimer(*l); });
  connect(recule, &QPushButton::clicked, this, [this, l] { Deplace(*l, false); });
  connect(avance, &QPushButton::clicked, this, [this, l] { Deplace(*l, true); });
  connect(grille, &QAbstractItemView::doubleClicked, this, [this, l](const QModelIndex& aIndex) {
    if (aIndex.isValid()) Modifier(*l);
  });
}

// Lays out three panels from left to right: the propositions still free, the projet's familles,
// and the propositions of a famille. "Affecter" moves a row from the first to the third and
// "Enlever" moves it back. The first panel is read-only, because its rows are copies held in a
// memory table.
void TzdcgSaisieProjetSwot::ConstruitConception(QWidget* aPage) {
  auto* onglets = new QTabWidget(aPage);
  onglets->setObjectName(QStringLiteral("pgcElaborationRecomandation"));
  auto* page = new QWidget(onglets);
  page->setObjectName(QStringLiteral("tsIntegrationDiagnostic"));
  auto* disposition = new QHBoxLayout(page);
  auto* separation = new TSplitter(Qt::Horizontal, page);
  disposition->addWidget(separation);

  // The propositions not placed yet.
  auto* liste = new QGroupBox(Tx(zdtx::ListePropositions), separation);
  liste->setObjectName(QStringLiteral("pnlPropositions"));
  auto* colonne = new QVBoxLayout(liste);
  auto* detail = new TSplitter(Qt::Vertical, liste);
  TzdcgGrid* propositions = Grille(detail, QStringLiteral("dbgPropositions"), dtsPropositions);
  propositions->SetReadOnly(true);
  propositions->SetRowSelect(true);
  propositions->SetColumns({TzdcgColumn(QStringLiteral("PR_NOM"), Tx(zdtx::ColonneDesignation))});
  detail->addWidget(propositions);
  detail->addWidget(Memo(detail, QStringLiteral("mmoPR_COMMENTAIRE"), dtsPropositions, u"PR_COMMENTAIRE", true));
  detail->setStretchFactor(0, 3);
  detail->setStretchFactor(1, 1);
  colonne->addWidget(detail, 1);
  QPushButton* affecter =
      Bouton(liste, QStringLiteral("btnPropositionAffecter"), zdtx::Affecter, zdtx::AidePropositionAffecter);
  Rangee(colonne)->addWidget(affecter, 0, Qt::AlignRight);
  separation->addWidget(liste);

  // The projet's familles.
  auto* familles = new QGroupBox(Tx(zdtx::Projets), separation);
  familles->setObjectName(QStringLiteral("pnlFamille"));
  // FocusChange uses this panel to tell whether the focus leaves the familles. It is set only when
  // the conception page is built; until then the handler returns at once.
  pnlFamille = familles;
  colonne = new QVBoxLayout(familles);
  QHBoxLayout* boutons = Rangee(colonne);
  QPushButton* familleAjouter =
      Bouton(familles, QStringLiteral("btnFamilleAjouter"), zdtx::Ajouter, zdtx::AideAjouteElement);
  QPushButton* familleSupprimer =
      Bouton(familles, QStringLiteral("btnFamilleSupprimer"), zdtx::Supprimer, zdtx::AideSupprimeElement);
  boutons->addWidget(familleAjouter);
  boutons->addWidget(familleSupprimer);
  boutons->addStretch(1);
  TzdcgGrid* grilleFamilles = Grille(familles, QStringLiteral("dbgProjetFamille"), &fmDatas.dtsProjetFamille);
  // Unlike the other lists, this grid is not set read-only, because a famille has no dialog:
  // FamilleAjouter appends a row and its name is typed here.
  grilleFamilles->SetColumns({TzdcgColumn(QStringLiteral("PF_NOM"), Tx(zdtx::ColonneDesignation))});
  colonne->addWidget(grilleFamilles, 1);
  dbgProjetFamille = grilleFamilles;
  separation->addWidget(familles);

  // The propositions of the current famille.
  auto* placees = new QGroupBox(Tx(zdtx::PropositionsParProjet), separation);
  placees->setObjectName(QStringLiteral("pnlFamilleProposition"));
  colonne = new QVBoxLayout(placees);
  boutons = Rangee(colonne);
  QPushButton* enlever =
      Bouton(placees, QStringLiteral("btnPropositionEnlever"), zdtx::Enlever, zdtx::AidePropositionEnlever);
  QPushButton* ajouter =
      Bouton(placees, QStringLiteral("btnPropositionAjouter"), zdtx::Ajouter, zdtx::AidePropositionAjouter);
  QPushButton* supprimer =
      Bouton(placees, QStringLiteral("btnPropositionSupprimer"), zdtx::Supprimer, zdtx::AidePropositionSupprimer);
  for (QPushButton* b : {enlever, ajouter, supprimer}) boutons->addWidget(b);
  boutons->addStretch(1);
  auto* detailPlacees = new TSplitter(Qt::Vertical, placees);
  TzdcgGrid* grillePlacees = Grille(detailPlacees, QStringLiteral("dbgFamilleProposition"), dtsFamilleProposition);
  // Not set read-only either, so that a proposition added by hand can be typed in place.
  grillePlacees->SetColumns({TzdcgColumn(QStringLiteral("FP_NOM"), Tx(zdtx::ColonneProposition))});
  detailPlacees->addWidget(grillePlacees);
  dbgFamilleProposition = grillePlacees;
  detailPlacees->addWidget(
      Memo(detailPlacees, QStringLiteral("mmoFP_COMMENTAIRE"), dtsFamilleProposition, u"FP_COMMENTAIRE", false));
  detailPlacees->setStretchFactor(0, 3);
  detailPlacees->setStretchFactor(1, 1);
  colonne->addWidget(detailPlacees, 1);
  separation->addWidget(placees);

  onglets->addTab(page, Tx(zdtx::IntegrationDiagnostic));
  Place(aPage, onglets);

  connect(affecter, &QPushButton::clicked, this, &TzdcgSaisieProjetSwot::PropositionAffecter);
  connect(familleAjouter, &QPushButton::clicked, this, &TzdcgSaisieProjetSwot::FamilleAjouter);
  connect(familleSupprimer, &QPushButton::clicked, this, &TzdcgSaisieProjetSwot::FamilleSupprimer);
  connect(enlever, &QPushButton::clicked, this, &TzdcgSaisieProjetSwot::PropositionEnlever);
  connect(ajouter, &QPushButton::clicked, this, &TzdcgSaisieProjetSwot::PropositionAjouter);
  connect(supprimer, &QPushButton::clicked, this, &TzdcgSaisieProjetSwot::PropositionSupprimer);
}

// ---------------------------------------------------------------------------
// Dialogs

QWidget* TzdcgSaisieProjetSwot::Fenetre() const { return fmHote ? fmHote->window() : nullptr; }

// The dialog is a single shared instance, created at the first use and then reached through
// frmSaisieSwot; the code relies on the constructor setting that variable. Every vf field must be
// set before exec, or the dialog would work with the values of its previous use.
void TzdcgSaisieProjetSwot::OuvreSaisieSwot(const QString& vlAM, const QString& vlSP, TzdTable& vlTable,
                                            const QString& vlTitre) {
  if (frmSaisieSwot == nullptr) new TfrmSaisieSwot(fmDatas, Fenetre());
  QPointer<TfrmSaisieSwot> saisie = frmSaisieSwot;
  saisie->vfAM = vlAM;
  saisie->vfSP = vlSP;
  saisie->vfTitre = vlTitre;
  saisie->vfTable = &vlTable;
  // Reset on purpose: the same dialog serves the propositions and may still hold the parent key
  // that OuvreSaisieProposition gave it.
  saisie->vfParent = 0;
  saisie->exec();
}

// Differs from OuvreSaisieSwot only in the parent key. Ajouter passes the key of the titre or
// chapitre, while Modifier passes 0 because the row already exists.
void TzdcgSaisieProjetSwot::OuvreSaisieProposition(const QString& vlAM, const QString& vlSP, int64_t vlParent,
                                                   TzdTable& vlTable, const QString& vlTitre) {
  if (frmSaisieSwot == nullptr) new TfrmSaisieSwot(fmDatas, Fenetre());
  QPointer<TfrmSaisieSwot> saisie = frmSaisieSwot;
  saisie->vfAM = vlAM;
  saisie->vfSP = vlSP;
  saisie->vfTitre = vlTitre;
  saisie->vfTable = &vlTable;
  saisie->vfParent = vlParent;
  saisie->exec();
}

// The crossings have a dialog of their own, with no list kind and no parent to set. Like the other
// one it is created once and then reused, so its fields are set again at each opening.
void TzdcgSaisieProjetSwot::OuvreSaisieSwotSynthese(const QString& vlAM, const QString& vlTitre, TzdTable& vlTable) {
  if (frmSaisieSwotSynthese == nullptr) new TfrmSaisieSwotSynthese(fmDatas, Fenetre());
  QPointer<TfrmSaisieSwotSynthese> saisie = frmSaisieSwotSynthese;
  saisie->vfAM = vlAM;
  saisie->vfTitre = vlTitre;
  saisie->vfTable = &vlTable;
  saisie->exec();
}

// ---------------------------------------------------------------------------
// The lists' buttons

void TzdcgSaisieProjetSwot::Erreur(const std::exception& aErreur) {
  zdcgMessages().Erreur(Fenetre(), zdcgTexteException(aErreur));
}

// Gives the key under which a new proposition is stored. It returns false and leaves aParent alone
// when the list has no parent table or that table is closed or empty. Posting can throw, so
// callers must be ready to catch, as Ajouter is.
bool TzdcgSaisieProjetSwot::Parent(const TListe& aListe, int64_t& aParent) const {
  if (aListe.Parent == nullptr || Vide(*aListe.Parent)) return false;
  // A titre or chapitre being typed has no key yet: it is posted first.
  ValideSaisie(*aListe.Parent);
  // Read only after the post above. Before it, the key of a new row would not be there yet and the
  // proposition would be attached to nothing.
  aParent = aListe.Parent->FieldByName(aListe.CleParent).GetAsLargeInt();
  return true;
}

// Checks that the new row has something to hang on, and for ordered lists that a next order number
// can be had, before it opens the dialog in mode "A". With no current projet, titre or chapitre
// the click is ignored without a message.
void TzdcgSaisieProjetSwot::Ajouter(TListe& aListe) {
  try {
    switch (aListe.Genre) {
      case TGenre::Swot:
        if (Vide(fmDatas.tblProjet)) return;
        OuvreSaisieSwot(QStringLiteral("A"), QStringLiteral("S"), *aListe.Table, aListe.Titre);
        return;
      case TGenre::Croisement: {
        if (Vide(fmDatas.tblProjet)) return;
        const int64_t projet = fmDatas.tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt();
        // Asked before the dialog opens, so that nobody fills in an element that could not be
        // numbered. The numbering is per projet here and per parent for the propositions. The SWOT
        // lists have no such test, as they are not ordered from this form.
        if (!zdcgOrdreSuivant(fmDatas.qry1, aListe.Table->GetTableName(), u"ST_ORDRE", u"ST_PROJET", projet)) {
          zdcgMessages().Erreur(Fenetre(), Tx(zdtx::ListePleine));
          return;
        }
        OuvreSaisieSwotSynthese(QStringLiteral("A"), aListe.pnlTitre ? aListe.pnlTitre->title() : aListe.Titre,
                                *aListe.Table);
        return;
      }
      case TGenre::Proposition: {
        int64_t parent = 0;
        if (!Parent(aListe, parent)) return;
        if (!zdcgOrdreSuivant(fmDatas.qry1, aListe.Table->GetTableName(), u"PP_ORDRE", u"PP_PARENT", parent)) {
          zdcgMessages().Erreur(Fenetre(), Tx(zdtx::ListePleine));
          return;
        }
        OuvreSaisieProposition(QStringLiteral("A"), QStringLiteral("P"), parent, *aListe.Table, aListe.Titre);
        return;
      }
    }
  } catch (const std::exception& e) {
    Erreur(e);
  }
}

// Opens the dialog on the current row in mode "M". An empty list either goes to Ajouter, which
// makes its own checks and catches its own errors, or does nothing, depending on ModifierVide.
void TzdcgSaisieProjetSwot::Modifier(TListe& aListe) {
  if (Vide(*aListe.Table)) {
    // Lists whose "Modifier" opens the dialog even when empty add there.
    if (aListe.ModifierVide) Ajouter(aListe);
    return;
  }
  try {
    switch (aListe.Genre) {
      case TGenre::Swot:
        OuvreSaisieSwot(QStringLiteral("M"), QStringLiteral("S"), *aListe.Table, aListe.Titre);
        return;
      case TGenre::Croisement:
        OuvreSaisieSwotSynthese(QStringLiteral("M"), aListe.pnlTitre ? aListe.pnlTitre->title() : aListe.Titre,
                                *aListe.Table);
        return;
      case TGenre::Proposition:
        OuvreSaisieProposition(QStringLiteral("M"), QStringLiteral("P"), 0, *aListe.Table, aListe.Titre);
        return;
    }
  } catch (const std::exception& e) {
    Erreur(e);
  }
}

void TzdcgSaisieProjetSwot::Supprimer(TListe& aListe) {
  SupprimeLigne(*aListe.Table, zdtx::EffacerEnregistrement);
}

// Only the crossings and the proposition lists have buttons leading here, so anything that is not
// a crossing uses the PP_ columns. Connecting it to a SWOT list would need a third pair of names,
// since those tables use the PS_ prefix.
void TzdcgSaisieProjetSwot::Deplace(TListe& aListe, bool aAvance) {
  if (Vide(*aListe.Table)) return;
  const bool croisement = aListe.Genre == TGenre::Croisement;
  const char16_t* cle = croisement ? u"ST_COMPTEUR" : u"PP_COMPTEUR";
  const char16_t* ordre = croisement ? u"ST_ORDRE" : u"PP_ORDRE";
  try {
    if (aAvance) AvanceElement(*aListe.Table, cle, ordre);
    else ReculeElement(*aListe.Table, cle, ordre);
  } catch (const std::exception& e) {
    Erreur(e);
  }
}

// ---------------------------------------------------------------------------
// Propositions and familles

void TzdcgSaisieProjetSwot::ChargePropositions() {
  TzdcgSablier sablier;
  TzdMemTable& liste = fmDatas.tblmPropositions;
  try {
    liste.Close();
    liste.Open();
    // A snapshot taken at each load. PropositionAffecter and PropositionEnlever change the two
    // tables but not this list, so it says what was placed when the load ran.
    fmPlaces.clear();
    // With no projet the list stays open and nothing is added to it, so its grid has an open table
    // to show.
    if (Vide(fmDatas.tblProjet)) return;
    const int64_t projet = fmDatas.tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt();
    // The codes already placed in a famille of this projet.
    TzdQuery& places = fmDatas.qry2;
    places.Close();
    places.GetSQL().Clear();
    places.GetSQL().Add(u"Select FP_CODE");
    places.GetSQL().Add(u"From Famille_Proposition, Projet_Famille");
    places.GetSQL().Add(u"Where FP_FAMILLE = PF_COMPTEUR and PF_PROJET = :PF_PROJET");
    places.ParamByName(u"PF_PROJET").SetAsLargeInt(projet);
    places.Open();
    for (places.First(); !places.GetEof(); places.Next()) {
      const TzdField& code = places.GetField(0);
      // A null code is skipped: it belongs to no source row, as with a proposition typed by hand,
      // and so hides nothing from the list.
      if (!code.GetIsNull()) fmPlaces.push_back(code.GetAsString());
    }
    places.Close();

    // These calls run their queries on qry1, which is used again just below for the titres. They
    // have to be finished before that query is prepared.
    for (const char* suffixe : {"FF", "OM", "FO", "FM"}) AjoutePropositionsSwot(QString::fromLatin1(suffixe));

    TzdQuery& titres = fmDatas.qry1;
    titres.Close();
    titres.GetSQL().Clear();
    titres.GetSQL().Add(u"Select PP_COMPTEUR, PP_NOM, PP_COMMENTAIRE");
    titres.GetSQL().Add(u"From Titre_Proposition, Projet_Titre");
    titres.GetSQL().Add(u"Where PP_PARENT = PT_COMPTEUR and PT_PROJET = :PT_PROJET");
    titres.ParamByName(u"PT_PROJET").SetAsLargeInt(projet);
    titres.Open();
    for (titres.First(); !titres.GetEof(); titres.Next()) {
      // The prefix keeps keys from different tables apart: key 12 gives "PT12" for a titre's
      // proposition and "FF12" for a row of that crossing. The same code is stored in FP_CODE, so
      // changing its form would make the propositions already placed appear as free again.
      const std::u16string code = u"PT" + titres.GetField(0).GetAsString();
      if (std::find(fmPlaces.begin(), fmPlaces.end(), code) != fmPlaces.end()) continue;
      liste.Append();
      liste.FieldByName(u"PR_CODE").SetAsString(code);
      liste.FieldByName(u"PR_NOM").SetAsString(titres.GetField(1).GetAsString());
      liste.FieldByName(u"PR_COMMENTAIRE").SetAsString(titres.GetField(2).GetAsString());
      liste.Post();
    }
    titres.Close();
    liste.First();
  } catch (const std::exception& e) {
    // A failure between Append and Post leaves a half-filled row, which is dropped here. The rows
    // posted before it stay in the list, and both queries are closed so that the next load starts
    // afresh.
    if (liste.GetActive() && liste.GetState() != dsBrowse) liste.Cancel();
    fmDatas.qry1.Close();
    fmDatas.qry2.Close();
    Erreur(e);
  }
}

// Adds the rows of one crossing that are not placed yet. It relies on fmPlaces being filled
// beforehand, and it overwrites qry1, so no caller may be reading that query at the time. Errors
// are left to the caller, as there is no catch here.
void TzdcgSaisieProjetSwot::AjoutePropositionsSwot(const QString& aSuffixe) {
  if (Vide(fmDatas.tblProjet)) return;
  TzdMemTable& liste = fmDatas.tblmPropositions;
  if (!liste.GetActive()) liste.Open();
  const std::u16string suffixe = aSuffixe.toStdU16String();
  TzdQuery& q = fmDatas.qry1;
  q.Close();
  q.GetSQL().Clear();
  q.GetSQL().Add(u"Select ST_COMPTEUR, ST_NOM, ST_COMMENTAIRE");
  // A table name cannot be a query parameter, so the suffix is joined to the text: "FF" reads
  // Projet_Sw_FF. It must therefore be one of the fixed suffixes passed by ChargePropositions,
  // never something typed. The projet's key does go in as a parameter.
  q.GetSQL().Add(u"From Projet_Sw_" + suffixe);
  q.GetSQL().Add(u"Where ST_PROJET = :ST_PROJET");
  q.ParamByName(u"ST_PROJET").SetAsLargeInt(fmDatas.tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt());
  q.Open();
  for (q.First(); !q.GetEof(); q.Next()) {
    const std::u16string code = suffixe + q.GetField(0).GetAsString();
    if (std::find(fmPlaces.begin(), fmPlaces.end(), code) != fmPlaces.end()) continue;
    liste.Append();
    liste.FieldByName(u"PR_CODE").SetAsString(code);
    liste.FieldByName(u"PR_NOM").SetAsString(q.GetField(1).GetAsString());
    liste.FieldByName(u"PR_COMMENTAIRE").SetAsString(q.GetField(2).GetAsString());
    liste.Post();
  }
  q.Close();
}

// Moves the current free proposition into the current famille by copying its code, name and
// comment. It does nothing when there is no proposition or no famille.
void TzdcgSaisieProjetSwot::PropositionAffecter() {
  TzdMemTable& liste = fmDatas.tblmPropositions;
  TzdTable& familles = fmDatas.tblProjetFamille;
  TzdTable& placees = fmDatas.tblFamilleProposition;
  try {
    if (Vide(liste)) return;
    // A famille being typed is posted first so that it has its key.
    ValideSaisie(familles);
    if (Vide(familles)) return;
    // Posts a placed proposition still being typed, so that the Append below starts from a settled
    // row.
    ValideSaisie(placees);
    placees.Append();
    placees.FieldByName(u"FP_CODE").SetAsString(liste.FieldByName(u"PR_CODE").GetAsString());
    placees.FieldByName(u"FP_NOM").SetAsString(liste.FieldByName(u"PR_NOM").GetAsString());
    placees.FieldByName(u"FP_COMMENTAIRE").SetAsString(liste.FieldByName(u"PR_COMMENTAIRE").GetAsString());
    placees.Post();
    // Comes last on purpose: if the post fails, the proposition is still in the free list and the
    // catch cancels the unfinished row.
    liste.Delete();
  } catch (const std::exception& e) {
    if (placees.GetActive() && placees.GetState() == dsInsert) placees.Cancel();
    Erreur(e);
  }
}

// The reverse of PropositionAffecter. Name and comment are taken from the placed row, so changes
// made to them in the famille show in the free list until the next load reads the source tables
// again.
void TzdcgSaisieProjetSwot::PropositionEnlever() {
  TzdMemTable& liste = fmDatas.tblmPropositions;
  TzdTable& placees = fmDatas.tblFamilleProposition;
  try {
    ValideSaisie(placees);
    if (Vide(placees)) return;
    const std::u16string code = placees.FieldByName(u"FP_CODE").GetAsString();
    // Without a code the row has no source to return to. That is the case of rows typed by hand,
    // since PropositionAjouter sets no FP_CODE; the user is told and the row stays.
    if (code.empty()) {
      zdcgMessages().Information(Fenetre(), Tx(zdtx::PropositionManuelle));
      return;
    }
    if (!liste.GetActive()) liste.Open();
    liste.Append();
    liste.FieldByName(u"PR_CODE").SetAsString(code);
    liste.FieldByName(u"PR_NOM").SetAsString(placees.FieldByName(u"FP_NOM").GetAsString());
    liste.FieldByName(u"PR_COMMENTAIRE").SetAsString(placees.FieldByName(u"FP_COMMENTAIRE").GetAsString());
    liste.Post();
    // Deleted only once the copy is posted, so a failure while copying leaves the proposition in
    // its famille.
    placees.Delete();
  } catch (const std::exception& e) {
    if (liste.GetActive() && liste.GetState() == dsInsert) liste.Cancel();
    Erreur(e);
  }
}

// Leaves the new row in insert state, without a code, for the user to complete. The famille is
// posted first, because the placed propositions hang on its key.
void TzdcgSaisieProjetSwot::PropositionAjouter() {
  TzdTable& familles = fmDatas.tblProjetFamille;
  TzdTable& placees = fmDatas.tblFamilleProposition;
  try {
    ValideSaisie(familles);
    if (Vide(familles)) return;
    ValideSaisie(placees);
    // An empty row, typed in the grid.
    placees.Append();
    if (dbgFamilleProposition) dbgFamilleProposition->setFocus();
  } catch (const std::exception& e) {
    Erreur(e);
  }
}

// The common path of every "Supprimer" button here. It distinguishes three cases: a row being
// typed is dropped without a question, a closed or empty table is ignored, and a stored row is
// deleted after confirmation.
void TzdcgSaisieProjetSwot::SupprimeLigne(TzdTable& aTable, const char* aQuestion) {
  if (!aTable.GetActive()) return;
  // Must come before the IsEmpty test and the question: the user has nothing stored to confirm,
  // and Delete is meant for rows that exist.
  if (aTable.GetState() == dsInsert) {
    // A row being typed is not stored yet: dropping it is enough.
    aTable.Cancel();
    return;
  }
  if (aTable.IsEmpty()) return;
  if (!zdcgMessages().Question(Fenetre(), Tx(aQuestion))) return;
  try {
    aTable.Delete();
  } catch (const std::exception& e) {
    Erreur(e);
  }
}

void TzdcgSaisieProjetSwot::PropositionSupprimer() {
  SupprimeLigne(fmDatas.tblFamilleProposition, zdtx::EffacerEnregistrement);
}

void TzdcgSaisieProjetSwot::FamilleAjouter() {
  TzdTable& familles = fmDatas.tblProjetFamille;
  try {
    if (Vide(fmDatas.tblProjet) || !familles.GetActive()) return;
    // Posts a famille still being typed before another is appended, so clicking "Ajouter" twice
    // keeps the first name. If that post is refused, the exception goes to Erreur and no second
    // row is started.
    ValideSaisie(familles);
    familles.Append();
    // The name is typed in the grid.
    if (dbgProjetFamille) dbgProjetFamille->setFocus();
  } catch (const std::exception& e) {
    Erreur(e);
  }
}

void TzdcgSaisieProjetSwot::FamilleSupprimer() {
  // The famille's propositions go with it (cascade of the schema).
  SupprimeLigne(fmDatas.tblProjetFamille, zdtx::SupprimerFamille);
}

// Posts the famille being typed when the focus leaves its panel, so that its key exists before the
// user works on its propositions. Moves inside the panel are ignored: clicking "Supprimer" there
// does not post through this handler, and SupprimeLigne can still cancel the new row.
void TzdcgSaisieProjetSwot::FocusChange(QWidget* aAncien, QWidget* aNouveau) {
  if (!pnlFamille || aAncien == nullptr || !pnlFamille->isAncestorOf(aAncien)) return;
  // A null new widget means the focus went to no widget of the application, for example when
  // another window is activated. That counts as leaving, and the row is posted.
  if (aNouveau != nullptr && pnlFamille->isAncestorOf(aNouveau)) return;
  try {
    ValideSaisie(fmDatas.tblProjetFamille);
  } catch (const std::exception& e) {
    Erreur(e);
  }
}
