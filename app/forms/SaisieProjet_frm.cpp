// The projet entry form; see SaisieProjet_frm.h.
#include "app/forms/SaisieProjet_frm.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Datas_dmd.h"
#include "app/G_CodeNotation.h"
#include "app/G_CodeSaisie.h"
#include "app/Main_dmd.h"
#include "app/forms/ListeProjet_frm.h"
#include "app/forms/Main_frm.h"
#include "app/forms/RapportWord.h"
#include "app/forms/SaisieProjetSwot.h"
#include "app/forms/SelectReferentiel_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"
#include "app/widgets/amSplitter.h"
#include "app/widgets/zdcgDataEdits.h"
#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgMessages.h"
#include "app/widgets/zdcgRadarChart.h"

// Builds the projet entry form over the shared data module and keeps its edits, charts and
// criteria in step. Bound widgets write into the module's tables through the form's data sources,
// while the two tab handlers decide when pending edits are posted, when the synthesis query is run
// again and when the design page is told to reload. A rated détail goes through NoteDetail, which
// copies the criterion's rate and colour and has the chapitre rate recomputed. Closing posts the
// edits first, then releases the projet list. One form is registered at a time in frmSaisieProjet.
TfrmSaisieProjet* frmSaisieProjet = nullptr;
// These two hooks stay empty until zdcgEnregistreSaisieProjet fills them. SelectionnerReferentiel
// and EditerRapportWord test them first, so without registration the two buttons do nothing.
std::function<bool(QWidget*)> TfrmSaisieProjet::SelectionReferentiel;
std::function<void(QWidget*)> TfrmSaisieProjet::RapportWord;

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

// The refusals of the bound widgets go to the program's message boxes, like
// every other message of the form (and to the scripted ones in tests).
class TMessagesFormulaire final : public IzdcgMessageService {
 public:
  void ShowError(QWidget* aParent, const QString& aMessage) override { zdcgMessages().Erreur(aParent, aMessage); }
};

// The current record's value of a field as text; empty without a record.
QString Texte(TzdDataSet& aTable, const char16_t* aChamp) {
  // Activity is tested before emptiness, and both before the field is read, so chart titles can be
  // asked for at any time, even with the table closed.
  if (!aTable.GetActive() || aTable.IsEmpty()) return QString();
  return zdcgQ(aTable.FieldByName(aChamp).GetAsString());
}

// A NULL référentiel is no référentiel (a new projet has none).
int64_t Referentiel(TzdTable& aProjet) {
  // Callers take 0 as "no référentiel": ActivationEvaluation then leaves the criteria closed and
  // ActivationBtnReferentiel enables the selection button.
  if (!aProjet.GetActive() || aProjet.IsEmpty()) return 0;
  const TzdField& champ = aProjet.FieldByName(u"PR_REFERENTIEL");
  return champ.GetIsNull() ? 0 : champ.GetAsLargeInt();
}

QPushButton* Bouton(QWidget* aParent, const char* aNom, const char* aTexte, const char* aAide = nullptr) {
  auto* bouton = new QPushButton(Tx(aTexte), aParent);
  bouton->setObjectName(QString::fromLatin1(aNom));
  if (aAide) {
    bouton->setToolTip(Tx(aAide));
    bouton->setStatusTip(Tx(aAide));
  }
  return bouton;
}

// The page is created without a parent; the addTab call that receives it makes the tab widget its
// owner.
QWidget* Page(const char* aNom) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(aNom));
  return page;
}

}  // namespace

// The data sources point straight at the tables of aDatas, so the module must outlive the form,
// whose destructor may still post into them. The order here matters: Construit creates the four
// containers that the SWOT part then fills, and the charts that the data change callbacks use.
TfrmSaisieProjet::TfrmSaisieProjet(TdmdDatas& aDatas, QWidget* aParent)
    : QWidget(aParent),
      fmDatas(aDatas),
      fmDtsProjet(&aDatas.tblProjet),
      fmDtsTitre(&aDatas.tblProjetTitre),
      fmDtsChapitre(&aDatas.tblProjetChapitre),
      fmDtsDetail(&aDatas.tblProjetDetail),
      fmDtsEvaluation(&aDatas.qryEvaluation),
      fmDtsSynthese(&fmSynthese),
      fmMessages(std::make_unique<TMessagesFormulaire>()) {
  setObjectName(QStringLiteral("frmSaisieProjet"));
  setWindowTitle(Tx(zdtx::TitreSaisieProjet));
  setAttribute(Qt::WA_DeleteOnClose);

  // The synthesis reads the same database as the projet table. A chapitre row refers to its titre
  // only, hence the join: PT_PROJET on the titre is what limits the result to one projet. The
  // parameter is set in AfficheSynthese, so nothing is opened here.
  fmSynthese.SetDatabase(aDatas.tblProjet.GetDatabase());
  for (const char16_t* ligne : {u"Select PC_DESIGNATION, PC_NUMERO, PC_TAUX", u"From Projet_Chapitre",
                                u"Join Projet_Titre on Projet_Titre.PT_COMPTEUR = Projet_Chapitre.PC_TITRE",
                                u"Where PT_PROJET=:PT_PROJET", u"Order by PC_NUMERO"})
    fmSynthese.GetSQL().Add(ligne);

  Construit();
  fmSwot = std::make_unique<TzdcgSaisieProjetSwot>(fmDatas, fmAnalysePreliminaire, fmElaboration,
                                                   fmPropositionsTitre, fmPropositionsChapitre);
  // PageChangee emits this signal each time the design page is shown. The failure is caught inside
  // the slot because the call comes from the event loop.
  connect(this, &TfrmSaisieProjet::ConceptionAffichee, this, [this] {
    try {
      fmSwot->ChargePropositions();
    } catch (const std::exception& e) {
      zdcgMessages().Erreur(this, zdcgTexteException(e));
    }
  });

  // A change of the current titre or chapitre: its chart and the title.
  fmDtsTitre.SetOnDataChange([this](TzdField*) {
    fmChartTitre->RefreshFromData();
    fmChartTitre->SetTitle(Texte(fmDatas.tblProjetTitre, u"PT_DESIGNATION"));
  });
  fmDtsChapitre.SetOnDataChange([this](TzdField*) {
    fmChartChapitre->RefreshFromData();
    fmChartChapitre->SetTitle(Texte(fmDatas.tblProjetChapitre, u"PC_DESIGNATION"));
  });
  // The first titles are set directly, without waiting for a change of record to run the callbacks
  // above.
  fmChartTitre->SetTitle(Texte(fmDatas.tblProjetTitre, u"PT_DESIGNATION"));
  fmChartChapitre->SetTitle(Texte(fmDatas.tblProjetChapitre, u"PC_DESIGNATION"));

  // Registered once the widgets and the SWOT part exist. From here on an exception must not leave
  // the constructor: the destructor would not run and this pointer would keep pointing at a dead
  // form, which is why the next step is caught.
  frmSaisieProjet = this;
  // FormCreate.
  try {
    ActivationEvaluation();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
  fmPages->setCurrentIndex(0);
}

// Covers two ways of ending: after a close, fmFerme is set and only the dismantling remains; when
// deleted directly, the edits are posted and the list released here first. The dismantling goes
// from users to used: handlers, callbacks, SWOT part, widgets, then the synthesis query.
TfrmSaisieProjet::~TfrmSaisieProjet() {
  // Pages going away must not run the tab handlers.
  disconnect(fmPages, nullptr, this, nullptr);
  disconnect(fmPagesAnalyse, nullptr, this, nullptr);
  if (!fmFerme) {
    // Freed without being closed (its tab or the window went): what is
    // pending is still posted.
    try {
      // Must run while the widgets and data sources still exist. An exception may not leave a
      // destructor, so a refusal is shown, without a parent window since this one is going away.
      ValideTout();
    } catch (const std::exception& e) {
      zdcgMessages().Erreur(nullptr, zdcgTexteException(e));
    }
    // Outside the try, so the projet list is unlocked even when the posting failed.
    FinFermeture();
  }
  // The comparison protects a newer form: after a close the pointer is already null, and Ouvre may
  // have registered another form before this one is deleted.
  if (frmSaisieProjet == this) frmSaisieProjet = nullptr;
  // Both callbacks capture this form and use its charts, which are deleted just below.
  fmDtsTitre.SetOnDataChange({});
  fmDtsChapitre.SetOnDataChange({});
  // The SWOT part's widgets leave its data sources, then the bound widgets
  // leave the form's (members, gone before the children would be).
  fmSwot.reset();
  // Direct children only, as each of them deletes its own descendants; a list holding those too
  // would delete them twice.
  for (QWidget* enfant : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete enfant;
  fmSynthese.Close();
}

// Keeps a single form: when one is registered it is returned as it is and aParent is not used.
// FinFermeture clears the pointer, so a call made after a close builds a new form.
TfrmSaisieProjet* TfrmSaisieProjet::Ouvre(TdmdDatas& aDatas, QWidget* aParent) {
  if (frmSaisieProjet != nullptr) return frmSaisieProjet;
  return new TfrmSaisieProjet(aDatas, aParent);
}

// --- layout ---------------------------------------------------------------------

void TfrmSaisieProjet::Construit() {
  auto* colonne = new QVBoxLayout(this);

  auto* entete = new QHBoxLayout;
  auto* designation = new TzdcgDBEdit(this);
  designation->setObjectName(QStringLiteral("edtPR_DESIGNATION1"));
  auto* etablissement = new TzdcgDBEdit(this);
  etablissement->setObjectName(QStringLiteral("edtPR_ETABLISSEMENT1"));
  // Read-only copies of two fields edited on the tsDonnees page. They share its data source, and
  // the final 1 in their object names keeps them distinct from the editable ones.
  for (TzdcgDBEdit* edit : {designation, etablissement}) {
    edit->setReadOnly(true);
    edit->SetDataSource(&fmDtsProjet);
  }
  designation->SetFieldName(QStringLiteral("PR_DESIGNATION"));
  etablissement->SetFieldName(QStringLiteral("PR_ETABLISSEMENT"));
  fmBtnRapport = Bouton(this, "btnEditerRapportWord", zdtx::EditerRapportWord);
  fmBtnFermer = Bouton(this, "btnFermer", zdtx::Fermer, zdtx::AideFermer);
  entete->addWidget(designation, 2);
  entete->addWidget(etablissement, 2);
  entete->addStretch(1);
  entete->addWidget(fmBtnRapport);
  entete->addWidget(fmBtnFermer);
  colonne->addLayout(entete);

  fmPages = new QTabWidget(this);
  fmPages->setObjectName(QStringLiteral("pgcMain"));

  auto* tsProjet = Page("tsProjet");
  auto* pagesProjet = new QTabWidget(tsProjet);
  pagesProjet->setObjectName(QStringLiteral("pgcProjet"));
  pagesProjet->addTab(ConstruitDonnees(), Tx(zdtx::OngletDonnees));
  pagesProjet->addTab(ConstruitTextes(), Tx(zdtx::OngletTextes));
  (new QVBoxLayout(tsProjet))->addWidget(pagesProjet);
  fmPages->addTab(tsProjet, Tx(zdtx::OngletProjet));

  fmAnalysePreliminaire = Page("tsAnalysePreliminaire");
  fmPages->addTab(fmAnalysePreliminaire, Tx(zdtx::OngletAnalysePreliminaire));

  fmAnalyseDetaillee = Page("tsAnalyseDetaillee");
  fmPagesAnalyse = new QTabWidget(fmAnalyseDetaillee);
  fmPagesAnalyse->setObjectName(QStringLiteral("pgcAnalyseDetaillee"));
  // Both pages are kept in members because the tab handlers recognise them by pointer, not by
  // index.
  fmDiagnostic = ConstruitDiagnostic();
  fmSyntheseResultat = ConstruitSynthese();
  fmPagesAnalyse->addTab(fmDiagnostic, Tx(zdtx::OngletDiagnostic));
  fmPagesAnalyse->addTab(fmSyntheseResultat, Tx(zdtx::OngletSynthese));
  (new QVBoxLayout(fmAnalyseDetaillee))->addWidget(fmPagesAnalyse);
  fmPages->addTab(fmAnalyseDetaillee, Tx(zdtx::OngletAnalyseDetaillee));

  fmElaboration = Page("tsElaborationRecomandation");
  fmPages->addTab(fmElaboration, Tx(zdtx::OngletConception));
  colonne->addWidget(fmPages, 1);

  // Connected after the tabs are added: the first addTab on an empty tab widget makes that page
  // current and emits currentChanged, which would run the handlers on a half-built form.
  connect(fmPages, &QTabWidget::currentChanged, this, &TfrmSaisieProjet::PageChangee);
  connect(fmPagesAnalyse, &QTabWidget::currentChanged, this, &TfrmSaisieProjet::PageDiagnosticChangee);
  connect(fmBtnFermer, &QPushButton::clicked, this, &TfrmSaisieProjet::Fermer);
  connect(fmBtnReferentiel, &QPushButton::clicked, this, &TfrmSaisieProjet::SelectionnerReferentiel);
  connect(fmBtnRapport, &QPushButton::clicked, this, &TfrmSaisieProjet::EditerRapportWord);
}

QWidget* TfrmSaisieProjet::ConstruitDonnees() {
  QWidget* page = Page("tsDonnees");
  auto* formulaire = new QFormLayout(page);
  // The field name also makes the object name: PR_EQUIPE gives edtPR_EQUIPE. Renaming a field here
  // therefore renames its widget.
  auto ligne = [&](const char* aChamp, const char* aLibelle) {
    auto* edit = new TzdcgDBEdit(page);
    edit->setObjectName(QStringLiteral("edt") + QString::fromLatin1(aChamp));
    edit->SetDataSource(&fmDtsProjet);
    edit->SetFieldName(QString::fromLatin1(aChamp));
    edit->SetMessageService(fmMessages.get());
    formulaire->addRow(Tx(aLibelle), edit);
  };
  ligne("PR_DESIGNATION", zdtx::LibelleDesignation);
  ligne("PR_ETABLISSEMENT", zdtx::LibelleEtablissement);
  auto* date = new TzdcgDBDateEdit(page);
  date->setObjectName(QStringLiteral("dtpPR_DATE"));
  date->SetDataSource(&fmDtsProjet);
  date->SetFieldName(QStringLiteral("PR_DATE"));
  date->SetMessageService(fmMessages.get());
  formulaire->addRow(Tx(zdtx::LibelleDateAutodiagnostic), date);
  ligne("PR_RESPONSABLE", zdtx::LibelleResponsable);
  ligne("PR_RESPONSABLE_TEL", zdtx::LibelleTelephone);
  ligne("PR_RESPONSABLE_MAIL", zdtx::LibelleMail);
  ligne("PR_EQUIPE", zdtx::LibelleEquipe);
  auto* description = new TzdcgDBMemo(page);
  description->setObjectName(QStringLiteral("mmoPR_DESCRIPTION"));
  description->SetDataSource(&fmDtsProjet);
  description->SetFieldName(QStringLiteral("PR_DESCRIPTION"));
  description->SetMessageService(fmMessages.get());
  formulaire->addRow(Tx(zdtx::LibelleDescription), description);
  auto* referentiel = new QHBoxLayout;
  auto* nom = new TzdcgDBText(page);
  nom->setObjectName(QStringLiteral("txtPR_REFERENTIEL_NOM"));
  nom->SetDataSource(&fmDtsProjet);
  nom->SetFieldName(QStringLiteral("PR_REFERENTIEL_NOM"));
  // Its enabled state is not set here but in ActivationBtnReferentiel, when the form is shown and
  // after a selection.
  fmBtnReferentiel = Bouton(page, "btnSelectionnerReferentiel", zdtx::SelectionnerReferentiel);
  referentiel->addWidget(nom, 1);
  referentiel->addWidget(fmBtnReferentiel);
  formulaire->addRow(Tx(zdtx::LibelleReferentiel), referentiel);
  return page;
}

QWidget* TfrmSaisieProjet::ConstruitTextes() {
  QWidget* page = Page("tsTextes");
  auto* pages = new QTabWidget(page);
  pages->setObjectName(QStringLiteral("pgcTextes"));
  struct TMemo {
    const char* Champ;
    const char* Libelle;
  };
  // A grid panel of memos, two per row, each under its label.
  auto groupe = [&](const char* aPage, const char* aGroupe, const char* aOnglet, std::initializer_list<TMemo> aMemos) {
    QWidget* onglet = Page(aPage);
    auto* grille = new QWidget(onglet);
    grille->setObjectName(QString::fromLatin1(aGroupe));
    auto* cellules = new QGridLayout(grille);
    int i = 0;
    for (const TMemo& m : aMemos) {
      auto* memo = new TzdcgDBMemo(grille);
      memo->setObjectName(QStringLiteral("mmo") + QString::fromLatin1(m.Champ));
      memo->SetDataSource(&fmDtsProjet);
      memo->SetFieldName(QString::fromLatin1(m.Champ));
      memo->SetMessageService(fmMessages.get());
      auto* libelle = new QLabel(Tx(m.Libelle), grille);
      libelle->setBuddy(memo);
      // Each pair of memos takes two grid rows, labels above. For i = 0 and 1 the labels are in
      // row 0 and the memos in row 1; for i = 2 and 3 they are in rows 2 and 3, with i % 2 giving
      // the column.
      cellules->addWidget(libelle, (i / 2) * 2, i % 2);
      cellules->addWidget(memo, (i / 2) * 2 + 1, i % 2);
      // Only the memo rows stretch, so extra height goes to the text and the labels keep theirs.
      cellules->setRowStretch((i / 2) * 2 + 1, 1);
      ++i;
    }
    (new QVBoxLayout(onglet))->addWidget(grille);
    pages->addTab(onglet, Tx(aOnglet));
  };
  groupe("tsTexteSwot", "grpTexteSwot", zdtx::OngletSwot,
         {{"PR_TXT_SF", zdtx::LibelleForces},
          {"PR_TXT_SB", zdtx::LibelleFaiblesses},
          {"PR_TXT_SO", zdtx::LibelleOpportunites},
          {"PR_TXT_SM", zdtx::LibelleMenaces}});
  groupe("tsTexteAnalyse", "grpTexteAnalyse", zdtx::OngletAnalyseSwot,
         {{"PR_TXT_FF", zdtx::LibelleAnalysesInternes},
          {"PR_TXT_OM", zdtx::LibelleAnalysesExternes},
          {"PR_TXT_FO", zdtx::LibelleAnalysesInnovations},
          {"PR_TXT_FM", zdtx::LibelleAnalysesRisques}});
  groupe("tsTexteProposition", "grpTexteProposition", zdtx::OngletPropositions,
         {{"PR_TXT_PT", zdtx::LibelleTitre}, {"PR_TXT_PC", zdtx::LibelleChapitre}});
  (new QVBoxLayout(page))->addWidget(pages);
  return page;
}

QWidget* TfrmSaisieProjet::ConstruitDiagnostic() {
  QWidget* page = Page("tsADDiagnostic");
  auto* principal = new TSplitter(Qt::Horizontal, page);

  // Questions asked by the grids go through the same message boxes as the refusals. The lambda
  // captures nothing, so the three grids can share it.
  auto demande = [](QWidget* aParent, const QString& aQuestion) { return zdcgMessages().Question(aParent, aQuestion); };
  auto* grilles = new TSplitter(Qt::Vertical, principal);
  fmTitre = new TzdcgGrid(grilles);
  fmTitre->setObjectName(QStringLiteral("dbgTitre"));
  fmChapitre = new TzdcgGrid(grilles);
  fmChapitre->setObjectName(QStringLiteral("dbgChapitre"));
  fmDetail = new TzdcgGrid(grilles);
  fmDetail->setObjectName(QStringLiteral("dbgDetail"));
  for (TzdcgGrid* grille : {fmTitre, fmChapitre, fmDetail}) {
    grille->SetMessageService(fmMessages.get());
    grille->SetAskFunction(demande);
  }

  fmTitre->SetDataSource(&fmDtsTitre);
  fmTitre->SetColumns({TzdcgColumn(QStringLiteral("PT_NUMERO"), Tx(zdtx::ColonneNumero), 60),
                       TzdcgColumn(QStringLiteral("PT_DESIGNATION"), Tx(zdtx::ColonneDesignation), 300)});

  fmChapitre->SetDataSource(&fmDtsChapitre);
  fmChapitre->SetColumns({TzdcgColumn(QStringLiteral("PC_NUMERO"), Tx(zdtx::ColonneNumero), 50),
                          TzdcgColumn(QStringLiteral("PC_DESIGNATION"), Tx(zdtx::ColonneDesignation), 280),
                          TzdcgColumn(QStringLiteral("PC_TAUX"), Tx(zdtx::ColonnePourcentage), 30)});

  // Détails are rated, never added or removed here: they come from the
  // référentiel.
  fmDetail->SetAllowInsert(false);
  fmDetail->SetAllowDelete(false);
  fmDetail->SetMultiLine(true);
  fmDetail->SetAlwaysShowEditButton(true);
  fmDetail->SetDataSource(&fmDtsDetail);
  TzdcgColumn numero(QStringLiteral("PD_NUMERO"), Tx(zdtx::ColonneNo), 40);
  TzdcgColumn libelle(QStringLiteral("PD_DESIGNATION"), Tx(zdtx::ColonneDesignation), 240);
  libelle.Ellipsis = true;
  TzdcgColumn evaluation(QStringLiteral("PD_EVALUATION"), Tx(zdtx::ColonneEvaluation), 110);
  // PD_EVALUATION stores the criterion's RE_COMPTEUR, while the list shows its RE_DESIGNATION. The
  // choice is handed to NoteDetail, because the rate and the colour have to be written along with
  // the key.
  evaluation.Lookup = TzdcgLookup{&fmDtsEvaluation, QStringLiteral("RE_COMPTEUR"), QStringLiteral("RE_DESIGNATION"),
                                  [this](const TzdVariant& aCle) { return NoteDetail(aCle); }};
  TzdcgColumn taux(QStringLiteral("PD_TAUX"), Tx(zdtx::ColonnePourcentage), 30);
  // The rate follows from the criterion chosen; typed by hand, it could disagree with
  // PD_EVALUATION.
  taux.ReadOnly = true;
  // The cell is coloured from the PD_COULEUR value that NoteDetail copies from the criterion, so
  // it shows the colour stored at the time of rating.
  taux.Colour = TzdcgColourRule{QStringLiteral("PD_COULEUR"), TzdcgScale::Direct};
  fmDetail->SetColumns({numero, libelle, evaluation, taux});

  // Beside the grids: the titre's chart, comment and propositions, then the
  // chapitre's.
  auto colonneGraphe = [&](const char* aNom, TzdcgRadarChart*& aGraphe, const char* aGrapheNom, TzdDataSource* aSource,
                           const char* aLibelle, const char* aValeur, TzdDataSource* aSourceMemo,
                           const char* aMemo, QWidget*& aPropositions, const char* aPropositionsNom) {
    auto* colonne = new TSplitter(Qt::Vertical, principal);
    colonne->setObjectName(QString::fromLatin1(aNom));
    aGraphe = new TzdcgRadarChart(colonne);
    aGraphe->setObjectName(QString::fromLatin1(aGrapheNom));
    aGraphe->SetDataSource(aSource, QString::fromLatin1(aLibelle), QString::fromLatin1(aValeur));
    auto* cadreMemo = new QWidget(colonne);
    auto* disposition = new QVBoxLayout(cadreMemo);
    disposition->setContentsMargins(0, 0, 0, 0);
    auto* memo = new TzdcgDBMemo(cadreMemo);
    memo->setObjectName(QStringLiteral("mmo") + QString::fromLatin1(aMemo));
    memo->SetDataSource(aSourceMemo);
    memo->SetFieldName(QString::fromLatin1(aMemo));
    memo->SetMessageService(fmMessages.get());
    disposition->addWidget(new QLabel(Tx(zdtx::Commentaires), cadreMemo));
    disposition->addWidget(memo);
    // Left empty here; the constructor passes it to the SWOT part, which builds the propositions
    // into it.
    aPropositions = new QWidget(colonne);
    aPropositions->setObjectName(QString::fromLatin1(aPropositionsNom));
  };
  // Each chart draws the level below the one it is named after: a titre with five chapitres gives
  // five points, one PC_TAUX each. The comment memo belongs to the level itself, hence two
  // different data sources.
  colonneGraphe("pnlTitre", fmChartTitre, "dbchtTitre", &fmDtsChapitre, "PC_NUMERO", "PC_TAUX", &fmDtsTitre,
                "PT_COMMENTAIRE", fmPropositionsTitre, "pnlPropositionsTitre");
  colonneGraphe("pnlChapitre", fmChartChapitre, "dbchtChapitre", &fmDtsDetail, "PD_NUMERO", "PD_TAUX",
                &fmDtsChapitre, "PC_COMMENTAIRE", fmPropositionsChapitre, "pnlPropositionsChapitre");

  // The grids keep room for every column of the détails (number, name,
  // criterion, rate): rating is the page's work. The charts share the rest.
  int largeur = 0;
  // Measured after SetColumns, since the header length is the sum of the columns. By the widths
  // declared above the détails grid is the widest, 40 + 240 + 110 + 30 = 420 against 360 for each
  // of the others, before row header, scroll bar and frame are added.
  for (TzdcgGrid* grille : {fmTitre, fmChapitre, fmDetail}) {
    largeur = std::max(largeur, grille->horizontalHeader()->length() + grille->verticalHeader()->sizeHint().width() +
                                    grille->verticalScrollBar()->sizeHint().width() + 2 * grille->frameWidth());
  }
  grilles->setMinimumWidth(largeur);
  // Index 0 is the column of grids, which keeps its width when the window grows; the two chart
  // columns share the extra space equally.
  principal->setStretchFactor(0, 0);
  principal->setStretchFactor(1, 1);
  principal->setStretchFactor(2, 1);

  (new QVBoxLayout(page))->addWidget(principal);
  return page;
}

QWidget* TfrmSaisieProjet::ConstruitSynthese() {
  QWidget* page = Page("tsADSyntheseResultat");
  auto* colonne = new TSplitter(Qt::Vertical, page);
  fmChartSynthese = new TzdcgRadarChart(colonne);
  fmChartSynthese->setObjectName(QStringLiteral("dbchtSynthese"));
  fmChartSynthese->SetColorEachPoint(true);
  // The query behind this source stays closed until AfficheSynthese opens it for the current
  // projet.
  fmChartSynthese->SetDataSource(&fmDtsSynthese, QStringLiteral("PC_NUMERO"), QStringLiteral("PC_TAUX"));
  auto* cadreMemo = new QWidget(colonne);
  auto* disposition = new QVBoxLayout(cadreMemo);
  disposition->setContentsMargins(0, 0, 0, 0);
  auto* memo = new TzdcgDBMemo(cadreMemo);
  memo->setObjectName(QStringLiteral("mmoPR_COMMENTAIRE"));
  memo->SetDataSource(&fmDtsProjet);
  memo->SetFieldName(QStringLiteral("PR_COMMENTAIRE"));
  memo->SetMessageService(fmMessages.get());
  disposition->addWidget(new QLabel(Tx(zdtx::Commentaires), cadreMemo));
  disposition->addWidget(memo);
  (new QVBoxLayout(page))->addWidget(colonne);
  return page;
}

// --- behaviour --------------------------------------------------------------------

void TfrmSaisieProjet::ActivationEvaluation() {
  TzdQuery& criteres = fmDatas.qryEvaluation;
  const int64_t referentiel = Referentiel(fmDatas.tblProjet);
  // Closed before the test, so a projet without référentiel does not keep the criteria of an
  // earlier one. NoteDetail then finds the query inactive and writes nothing.
  criteres.Close();
  if (referentiel <= 0) return;
  criteres.ParamByName(u"RE_REFERENTIEL").SetAsLargeInt(referentiel);
  criteres.Open();
}

void TfrmSaisieProjet::ActivationBtnReferentiel() {
  // The référentiel can be chosen as long as the projet has none; once it is set, the button stays
  // disabled.
  fmBtnReferentiel->setEnabled(Referentiel(fmDatas.tblProjet) == 0);
}

// Posts from the innermost level outwards: détail, chapitre, titre, then projet. Nothing is caught
// here: the first refusal stops the sequence, leaves the tables after it unposted and reaches the
// caller, which decides whether to go on (a tab change) or to give up (closing, selecting a
// référentiel).
void TfrmSaisieProjet::ValideTout() {
  ValideSaisie(fmDatas.tblProjetDetail);
  ValideSaisie(fmDatas.tblProjetChapitre);
  ValideSaisie(fmDatas.tblProjetTitre);
  ValideSaisie(fmDatas.tblProjet);
  // The famille grids of the design page are edited in place too: their
  // pending edit is posted with the rest (detail before master).
  ValideSaisie(fmDatas.tblFamilleProposition);
  ValideSaisie(fmDatas.tblProjetFamille);
}

// Called by the evaluation column with the key of the criterion chosen. When the criteria are
// closed or the key is not among them, the détail is left unchanged; the result is true in both
// cases.
bool TfrmSaisieProjet::NoteDetail(const TzdVariant& aCle) {
  TzdQuery& criteres = fmDatas.qryEvaluation;
  TzdTable& detail = fmDatas.tblProjetDetail;
  // The rate and colour are those of the criterion chosen, located here
  // whatever row the list was left on.
  if (!criteres.GetActive() || !criteres.Locate(u"RE_COMPTEUR", aCle, 0)) return true;
  // Key, rate and colour are written in one edit and posted together, so a stored détail does not
  // carry the rate of another criterion.
  detail.Edit();
  detail.FieldByName(u"PD_EVALUATION").SetValue(aCle);
  detail.FieldByName(u"PD_TAUX").SetValue(criteres.FieldByName(u"RE_POURCENTAGE").GetValue());
  detail.FieldByName(u"PD_COULEUR").SetValue(criteres.FieldByName(u"RE_COULEUR").GetValue());
  detail.Post();
  // Comes after the Post, so that the chapitre rate is worked out once the new détail rate is
  // stored.
  CalculTauxChapitre(fmDatas.qry1, fmDatas.tblProjetChapitre);
  return true;
}

// The signal gives only the new index, so fmPage remembers the previous one. Going from the
// detailed analysis (2) to the design page (3), avant is 2 and fmPage becomes 3: the edits are
// posted if Diagnostic was showing, then ConceptionAffichee is emitted. The posting comes first,
// so the page shown works on stored data.
void TfrmSaisieProjet::PageChangee(int aIndex) {
  const int avant = fmPage;
  fmPage = aIndex;
  QWidget* quittee = fmPages->widget(avant);
  QWidget* montree = fmPages->widget(aIndex);
  // Leaving the analysis page leaves its Diagnostic tab too.
  if (quittee == fmAnalyseDetaillee && fmPagesAnalyse->currentWidget() == fmDiagnostic) {
    try {
      ValideTout();
    } catch (const std::exception& e) {
      // The tab has already changed when the signal arrives, so a refusal is reported but does not
      // bring the user back.
      zdcgMessages().Erreur(this, zdcgTexteException(e));
    }
  }
  // Coming back to the analysis page does not change its inner tab, so PageDiagnosticChangee is
  // not called and the synthesis has to be reloaded from here.
  if (montree == fmAnalyseDetaillee && fmPagesAnalyse->currentWidget() == fmSyntheseResultat) AfficheSynthese();
  if (montree == fmElaboration) emit ConceptionAffichee();
}

// Same bookkeeping as PageChangee, for the inner tabs. Going from Diagnostic to the synthesis
// posts the ratings first; the synthesis query reads the database and would otherwise miss a
// pending edit.
void TfrmSaisieProjet::PageDiagnosticChangee(int aIndex) {
  const int avant = fmPageAnalyse;
  fmPageAnalyse = aIndex;
  if (fmPagesAnalyse->widget(avant) == fmDiagnostic && aIndex != avant) {
    try {
      ValideTout();
    } catch (const std::exception& e) {
      zdcgMessages().Erreur(this, zdcgTexteException(e));
    }
  }
  if (fmPagesAnalyse->widget(aIndex) == fmSyntheseResultat) AfficheSynthese();
}

void TfrmSaisieProjet::AfficheSynthese() {
  try {
    // Closed first so that the query runs again with the current key and picks up rates changed
    // since the last display. Without a current projet it stays closed.
    fmSynthese.Close();
    TzdTable& projet = fmDatas.tblProjet;
    if (!projet.GetActive() || projet.IsEmpty()) return;
    fmSynthese.ParamByName(u"PT_PROJET").SetAsLargeInt(projet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt());
    fmSynthese.Open();
    fmChartSynthese->RefreshFromData();
    fmChartSynthese->SetTitle(Texte(projet, u"PR_DESIGNATION"));
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

// Three stages: post the edits, let the user choose, read the tables again. A refused post ends it
// before the dialog opens, and a false result from the hook ends it without reloading.
void TfrmSaisieProjet::SelectionnerReferentiel() {
  if (!SelectionReferentiel) return;
  TzdTable& projet = fmDatas.tblProjet;
  try {
    // The copy starts from the projet as the user sees it.
    ValideTout();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  if (!SelectionReferentiel(this)) return;
  try {
    // The copy may have been written around the tables: read them again on
    // the same projet.
    const TzdVariant cle = projet.FieldByName(u"PR_COMPTEUR").GetValue();
    // The key was taken beforehand because a refresh may leave the table on another row; Locate
    // then returns to the projet being edited.
    projet.Refresh();
    projet.Locate(u"PR_COMPTEUR", cle, 0);
    // Read again from master to detail, once the projet is back on its row, so that each level is
    // reloaded under the right parent.
    fmDatas.tblProjetTitre.Refresh();
    fmDatas.tblProjetChapitre.Refresh();
    fmDatas.tblProjetDetail.Refresh();
    // The projet may have just received its référentiel, so the criteria for rating its détails
    // must be opened now.
    ActivationEvaluation();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
  // Outside the try: the button is set from the projet's present state even when the reading
  // failed.
  ActivationBtnReferentiel();
}

void TfrmSaisieProjet::EditerRapportWord() {
  if (RapportWord) RapportWord(this);
}

// Handed over instead of calling close() here, because the clicked button belongs to this form,
// which is deleted on close, and is still emitting its signal.
void TfrmSaisieProjet::Fermer() {
  zdcgFermeFormeApresClic(this);
}

// Posting comes before closing. When it is refused, the event is ignored and fmFerme stays false,
// so the form remains open with its message and the next attempt posts again. A form already
// finished is accepted at once.
void TfrmSaisieProjet::closeEvent(QCloseEvent* aEvenement) {
  if (!fmFerme) {
    try {
      ValideTout();
    } catch (const std::exception& e) {
      zdcgMessages().Erreur(this, zdcgTexteException(e));
      aEvenement->ignore();
      return;
    }
    FinFermeture();
  }
  aEvenement->accept();
}

// The projet may have gained a référentiel while the form was hidden, and the constructor does not
// set the button, so it is updated at each showing.
void TfrmSaisieProjet::showEvent(QShowEvent* aEvenement) {
  QWidget::showEvent(aEvenement);
  ActivationBtnReferentiel();
}

// Run once the edits are dealt with, by closeEvent or else by the destructor; fmFerme keeps the
// destructor from doing it a second time.
void TfrmSaisieProjet::FinFermeture() {
  fmFerme = true;
  if (frmListeProjet != nullptr) frmListeProjet->DeverrouilleListe();
  // Cleared now and not only in the destructor: deletion on close happens later, and until then
  // Ouvre must not return a closed form.
  if (frmSaisieProjet == this) frmSaisieProjet = nullptr;
}

// Connects the form to the rest of the program. The lambdas read the global modules when they are
// called, not now, so this can run before those exist; a missing module then gives a null form, a
// false selection or no report.
void zdcgEnregistreSaisieProjet(TfrmMain& aMain) {
  aMain.EnregistreForme(QStringLiteral("frmSaisieProjet"), 2, [](QWidget* aOnglet) -> QWidget* {
    return dmdDatas ? TfrmSaisieProjet::Ouvre(*dmdDatas, aOnglet) : nullptr;
  });
  // Opens the form through the main window, by the name registered just above; the two strings
  // must stay identical.
  zdcgInstalleSaisieProjet(
      []() -> QWidget* { return frmMain ? frmMain->OuvreForme(QStringLiteral("frmSaisieProjet")) : nullptr; });
  TfrmSaisieProjet::SelectionReferentiel = [](QWidget* aParent) {
    return dmdDatas != nullptr && zdcgSelectionneReferentiel(*dmdDatas, aParent);
  };
  TfrmSaisieProjet::RapportWord = [](QWidget* aParent) {
    if (dmdDatas != nullptr && dmdMain != nullptr) zdcgEditeRapportWord(*dmdDatas, *dmdMain, aParent);
  };
}
