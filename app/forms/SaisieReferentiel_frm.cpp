// The référentiel editor; see SaisieReferentiel_frm.h.
#include "app/forms/SaisieReferentiel_frm.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/Datas_dmd.h"
#include "app/G_CodeSaisie.h"
#include "app/forms/Main_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgDataEdits.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgNavigator.h"
#include "app/widgets/zdcgPickList.h"
#include "platform/data/zddata.h"

TfrmSaisieReferentiel* frmSaisieReferentiel = nullptr;
TfrmSaisieReferentiel::TImpression TfrmSaisieReferentiel::Impression;
std::function<void()> TfrmSaisieReferentiel::ApresLigne;

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

QPushButton* Bouton(QWidget* aParent, const char* aNom, const char* aTexte, const char* aAide) {
  auto* bouton = new QPushButton(Tx(aTexte), aParent);
  bouton->setObjectName(QString::fromLatin1(aNom));
  bouton->setToolTip(Tx(aAide));
  bouton->setStatusTip(Tx(aAide));
  return bouton;
}

QLabel* Libelle(QWidget* aParent, const char* aTexte, QWidget* aCompagnon = nullptr) {
  auto* libelle = new QLabel(Tx(aTexte), aParent);
  if (aCompagnon) libelle->setBuddy(aCompagnon);
  return libelle;
}

TzdcgGrid* Grille(QWidget* aParent, const char* aNom, TzdDataSource* aSource, std::vector<TzdcgColumn> aColonnes) {
  auto* grille = new TzdcgGrid(aParent);
  grille->setObjectName(QString::fromLatin1(aNom));
  grille->SetDataSource(aSource);
  grille->SetColumns(std::move(aColonnes));
  // The grid's own deletes ask through the program's message service too.
  grille->SetAskFunction(
      [](QWidget* aParentQuestion, const QString&) {
        return zdcgMessages().Question(aParentQuestion, Tx(zdtx::EffacerEnregistrement));
      });
  return grille;
}

// A row's key (0 without a current record).
int64_t Cle(TzdDataSet& aDataSet, std::u16string_view aChamp) {
  return aDataSet.GetActive() && !aDataSet.IsEmpty() ? aDataSet.FieldByName(aChamp).GetAsLargeInt() : 0;
}

// Puts the values of the current row of aSource into the row being
// inserted in aCible, column by column in their common order, except the
// key aCle. "Select *" gives the table's fields in their stored order, so
// a position names the same column on both sides.
void CopieColonnes(const TzdDataSet& aSource, TzdDataSet& aCible, std::u16string_view aCle) {
  const int32_t n = std::min(aSource.GetFieldCount(), aCible.GetFieldCount());
  for (int32_t i = 0; i < n; ++i) {
    TzdField& cible = aCible.GetField(i);
    if (cible.GetFieldName() == aCle) continue;
    cible.SetValue(aSource.GetField(i).GetValue());
  }
}

// Opens aQuery on "Select * From aTable Where aChamp=:aChamp" with aValeur.
void OuvreSelection(TzdQuery& aQuery, std::u16string_view aTable, std::u16string_view aChamp, int64_t aValeur) {
  aQuery.Close();
  aQuery.GetSQL().Clear();
  aQuery.GetSQL().Add(u"Select *");
  aQuery.GetSQL().Add(u"From " + std::u16string(aTable));
  aQuery.GetSQL().Add(u"Where " + std::u16string(aChamp) + u"=:" + std::u16string(aChamp));
  aQuery.ParamByName(aChamp).SetAsLargeInt(aValeur);
  aQuery.Open();
}

// Posts the row being written, then gives the test hook its turn.
void Ecrit(TzdDataSet& aTable) {
  aTable.Post();
  if (TfrmSaisieReferentiel::ApresLigne) TfrmSaisieReferentiel::ApresLigne();
}

// Inserts into aCible a copy of every row of the open aSource, with the
// parent link aLien := aParent, each posted; aApres(new key) runs after
// each post with the source row still current.
void CopieLignes(TzdQuery& aSource, TzdTable& aCible, std::u16string_view aCle, std::u16string_view aLien,
                 int64_t aParent, const std::function<void(int64_t)>& aApres) {
  for (aSource.First(); !aSource.GetEof(); aSource.Next()) {
    aCible.Append();
    CopieColonnes(aSource, aCible, aCle);
    aCible.FieldByName(aLien).SetAsLargeInt(aParent);
    Ecrit(aCible);
    if (aApres) aApres(aCible.FieldByName(aCle).GetAsLargeInt());
  }
}

void DupliqueDansTransaction(TdmdDatas& d, int64_t aAncien) {
  TzdTable& referentiel = d.tblReferentiel;
  // Every field of the source row, then the same row appended with a new
  // key and name.
  std::vector<TzdVariant> valeurs;
  valeurs.reserve(static_cast<size_t>(referentiel.GetFieldCount()));
  for (int32_t i = 0; i < referentiel.GetFieldCount(); ++i) valeurs.push_back(referentiel.GetField(i).GetValue());
  const std::u16string nom = referentiel.FieldByName(u"RE_DESIGNATION").GetAsString();
  const uint32_t suivant = referentiel.GetAutoIncValue() + 1;
  referentiel.Append();
  for (int32_t i = 0; i < referentiel.GetFieldCount(); ++i) referentiel.GetField(i).SetValue(valeurs[size_t(i)]);
  referentiel.FieldByName(u"RE_COMPTEUR").SetAsLargeInt(suivant);
  referentiel.FieldByName(u"RE_DESIGNATION").SetAsString(nom + QString::fromUtf8(zdtx::SuffixeCopie).toStdU16String());
  referentiel.SetAutoIncValue(suivant);
  Ecrit(referentiel);
  const int64_t nouveau = referentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt();

  OuvreSelection(d.qry1, u"Referentiel_Evaluation", u"RE_REFERENTIEL", aAncien);
  CopieLignes(d.qry1, d.tblReferentielEvaluation, u"RE_COMPTEUR", u"RE_REFERENTIEL", nouveau, {});
  d.qry1.Close();

  OuvreSelection(d.qry1, u"Referentiel_Titre", u"RT_REFERENTIEL", aAncien);
  CopieLignes(d.qry1, d.tblReferentielTitre, u"RT_COMPTEUR", u"RT_REFERENTIEL", nouveau, [&](int64_t aTitre) {
    OuvreSelection(d.qry2, u"Referentiel_Chapitre", u"RC_TITRE", d.qry1.FieldByName(u"RT_COMPTEUR").GetAsLargeInt());
    CopieLignes(d.qry2, d.tblReferentielChapitre, u"RC_COMPTEUR", u"RC_TITRE", aTitre, [&](int64_t aChapitre) {
      OuvreSelection(d.qry3, u"Referentiel_Detail", u"RD_CHAPITRE",
                     d.qry2.FieldByName(u"RC_COMPTEUR").GetAsLargeInt());
      CopieLignes(d.qry3, d.tblReferentielDetail, u"RD_COMPTEUR", u"RD_CHAPITRE", aChapitre, {});
      d.qry3.Close();
    });
    d.qry2.Close();
  });
  d.qry1.Close();
}

}  // namespace

void zdcgDupliqueReferentiel(TdmdDatas& aDatas) {
  TzdTable& referentiel = aDatas.tblReferentiel;
  std::vector<TzdTable*> tables = {&referentiel, &aDatas.tblReferentielEvaluation, &aDatas.tblReferentielTitre,
                                   &aDatas.tblReferentielChapitre, &aDatas.tblReferentielDetail};
  // What is typed is the user's: it is posted on its own before the copy,
  // so that a failed copy takes nothing typed with it.
  for (TzdTable* table : tables) ValideSaisie(*table);
  const int64_t ancien = Cle(referentiel, u"RE_COMPTEUR");
  if (ancien == 0) return;
  TzdTransaction transaction(*referentiel.GetDatabase());
  try {
    DupliqueDansTransaction(aDatas, ancien);
    transaction.Commit();
  } catch (...) {
    for (TzdTable* table : tables)
      if (table->GetActive() && table->GetState() != dsBrowse) table->Cancel();
    for (TzdQuery* query : {&aDatas.qry1, &aDatas.qry2, &aDatas.qry3}) query->Close();
    transaction.Rollback();
    // The rows posted before the failure are gone with the rollback: the
    // tables read again, on the source référentiel.
    referentiel.Refresh();
    referentiel.Locate(u"RE_COMPTEUR", TzdVariant::Int64(ancien), 0);
    throw;
  }
}

TfrmSaisieReferentiel::TfrmSaisieReferentiel(TdmdDatas& aDatas, QWidget* aParent)
    : QWidget(aParent),
      fmDatas(aDatas),
      dtsReferentiel(std::make_unique<TzdDataSource>(&aDatas.tblReferentiel)),
      dtsEvaluation(std::make_unique<TzdDataSource>(&aDatas.tblReferentielEvaluation)),
      dtsTitre(std::make_unique<TzdDataSource>(&aDatas.tblReferentielTitre)),
      dtsChapitre(std::make_unique<TzdDataSource>(&aDatas.tblReferentielChapitre)),
      dtsDetail(std::make_unique<TzdDataSource>(&aDatas.tblReferentielDetail)) {
  setObjectName(QStringLiteral("frmSaisieReferentiel"));
  setWindowTitle(Tx(zdtx::TitreSaisieReferentiels));

  auto* colonne = new QVBoxLayout(this);
  auto* separation = new QSplitter(Qt::Horizontal, this);
  colonne->addWidget(separation, 1);

  // Left: the list.
  auto* gauche = new QWidget(separation);
  auto* colonneGauche = new QVBoxLayout(gauche);
  colonneGauche->setContentsMargins(0, 0, 0, 0);
  dbgReferentiel = Grille(gauche, "dbgReferentiel", dtsReferentiel.get(),
                          {TzdcgColumn(QStringLiteral("RE_DESIGNATION"), Tx(zdtx::ColonneDesignation), 200)});
  dbgReferentiel->SetReadOnly(true);
  dbgReferentiel->SetRowSelect(true);
  colonneGauche->addWidget(Libelle(gauche, zdtx::ListeReferentiels, dbgReferentiel));
  colonneGauche->addWidget(dbgReferentiel, 1);

  pgcMain = new QTabWidget(separation);
  pgcMain->setObjectName(QStringLiteral("pgcMain"));
  separation->addWidget(gauche);
  separation->addWidget(pgcMain);
  separation->setStretchFactor(1, 1);

  // "Descriptif": the name, the criteria, the description.
  auto* tsDescriptif = new QWidget;
  tsDescriptif->setObjectName(QStringLiteral("tsDescriptif"));
  auto* descriptif = new QVBoxLayout(tsDescriptif);
  edtRE_DESIGNATION = new TzdcgDBEdit(tsDescriptif);
  edtRE_DESIGNATION->setObjectName(QStringLiteral("edtRE_DESIGNATION"));
  edtRE_DESIGNATION->SetDataSource(dtsReferentiel.get());
  edtRE_DESIGNATION->SetFieldName(QStringLiteral("RE_DESIGNATION"));
  descriptif->addWidget(Libelle(tsDescriptif, zdtx::LibelleDesignation, edtRE_DESIGNATION));
  descriptif->addWidget(edtRE_DESIGNATION);
  TzdcgColumn couleur(QStringLiteral("RE_COULEUR"), Tx(zdtx::ColonneCouleur), 100);
  couleur.PickList = zdcgColourItems();
  dbgEvaluation = Grille(tsDescriptif, "dbgEvaluation", dtsEvaluation.get(),
                         {TzdcgColumn(QStringLiteral("RE_DESIGNATION"), Tx(zdtx::ColonneDesignation), 250),
                          TzdcgColumn(QStringLiteral("RE_POURCENTAGE"), Tx(zdtx::ColonnePourcentage), 40), couleur});
  // Criteria are added through btnAjouterEval only (it keeps the limit of
  // four) and never deleted in the grid.
  dbgEvaluation->SetAllowInsert(false);
  dbgEvaluation->SetAllowDelete(false);
  dbgEvaluation->SetAlwaysShowEditButton(true);
  btnAjouterEval = Bouton(tsDescriptif, "btnAjouterEval", zdtx::AjouterCritere, zdtx::AideAjouterCritere);
  auto* ligneCriteres = new QHBoxLayout;
  ligneCriteres->addWidget(Libelle(tsDescriptif, zdtx::LibelleCriteres, dbgEvaluation));
  ligneCriteres->addStretch(1);
  ligneCriteres->addWidget(btnAjouterEval);
  descriptif->addLayout(ligneCriteres);
  descriptif->addWidget(dbgEvaluation, 1);
  edtRE_DESCRIPTION = new TzdcgDBMemo(tsDescriptif);
  edtRE_DESCRIPTION->setObjectName(QStringLiteral("edtRE_DESCRIPTION"));
  edtRE_DESCRIPTION->SetDataSource(dtsReferentiel.get());
  edtRE_DESCRIPTION->SetFieldName(QStringLiteral("RE_DESCRIPTION"));
  descriptif->addWidget(Libelle(tsDescriptif, zdtx::LibelleDescription, edtRE_DESCRIPTION));
  descriptif->addWidget(edtRE_DESCRIPTION, 1);
  pgcMain->addTab(tsDescriptif, Tx(zdtx::OngletDescriptif));

  // "Articles": titres, their chapitres, their détails.
  auto* tsArticle = new QWidget;
  tsArticle->setObjectName(QStringLiteral("tsArticle"));
  auto* articles = new QVBoxLayout(tsArticle);
  dbnvTitre = new TzdcgNavigator(tsArticle);
  dbnvTitre->setObjectName(QStringLiteral("dbnvTitre"));
  dbnvTitre->SetDataSource(dtsTitre.get());
  articles->addWidget(dbnvTitre);
  struct TNiveau {
    const char* Grille;
    const char* Ajouter;
    const char* Supprimer;
    const char* Libelle;
    TzdDataSource* Source;
    const char* Prefixe;
    int LargeurNumero;
    TzdcgGrid** Cible;
    void (TfrmSaisieReferentiel::*SurAjouter)();
    void (TfrmSaisieReferentiel::*SurSupprimer)();
  };
  const TNiveau niveaux[] = {
      {"dbgTitre", "btnAjouterTitre", "btnSupprimerXX", zdtx::LibelleTitres, dtsTitre.get(), "RT", 60, &dbgTitre,
       &TfrmSaisieReferentiel::AjouterTitre, &TfrmSaisieReferentiel::SupprimerTitre},
      {"dbgChapitre", "btnAjouterChapitre", "btnSupprimerChapitre", zdtx::LibelleChapitres, dtsChapitre.get(), "RC",
       50, &dbgChapitre, &TfrmSaisieReferentiel::AjouterChapitre, &TfrmSaisieReferentiel::SupprimerChapitre},
      {"dbgDetail", "btnAjouterDetail", "btnSupprimerDetail", zdtx::LibelleDetails, dtsDetail.get(), "RD", 50,
       &dbgDetail, &TfrmSaisieReferentiel::AjouterDetail, &TfrmSaisieReferentiel::SupprimerDetail},
  };
  auto* empilement = new QSplitter(Qt::Vertical, tsArticle);
  for (const TNiveau& n : niveaux) {
    auto* cadre = new QWidget(empilement);
    auto* lignes = new QVBoxLayout(cadre);
    lignes->setContentsMargins(0, 0, 0, 0);
    const QString prefixe = QString::fromLatin1(n.Prefixe);
    *n.Cible = Grille(cadre, n.Grille, n.Source,
                      {TzdcgColumn(prefixe + QStringLiteral("_NUMERO"), Tx(zdtx::ColonneNumero), n.LargeurNumero),
                       TzdcgColumn(prefixe + QStringLiteral("_DESIGNATION"), Tx(zdtx::ColonneDesignation), 400)});
    auto* haut = new QHBoxLayout;
    haut->addWidget(Libelle(cadre, n.Libelle, *n.Cible));
    haut->addStretch(1);
    auto* ajouter = Bouton(cadre, n.Ajouter, zdtx::Ajouter, zdtx::AideAjouter);
    auto* supprimer = Bouton(cadre, n.Supprimer, zdtx::Supprimer, zdtx::AideSupprimer);
    haut->addWidget(ajouter);
    haut->addWidget(supprimer);
    lignes->addLayout(haut);
    lignes->addWidget(*n.Cible, 1);
    empilement->addWidget(cadre);
    connect(ajouter, &QPushButton::clicked, this, n.SurAjouter);
    connect(supprimer, &QPushButton::clicked, this, n.SurSupprimer);
  }
  articles->addWidget(empilement, 1);
  pgcMain->addTab(tsArticle, Tx(zdtx::OngletArticles));

  // Bottom: the buttons.
  auto* bas = new QHBoxLayout;
  btnAjouterReferentiel = Bouton(this, "btnAjouterReferentiel", zdtx::Ajouter, zdtx::AideAjouterReferentiel);
  btnSupprimerReferentiel =
      Bouton(this, "btnSupprimerReferentiel", zdtx::Supprimer, zdtx::AideSupprimerReferentiel);
  btnImprimer = Bouton(this, "btnImprimer", zdtx::Imprimer, zdtx::AideImprimer);
  btnDupliquer = Bouton(this, "btnDupliquer", zdtx::Dupliquer, zdtx::AideDupliquer);
  btnFermer = Bouton(this, "btnFermer", zdtx::Fermer, zdtx::AideFermer);
  bas->addWidget(btnAjouterReferentiel);
  bas->addWidget(btnSupprimerReferentiel);
  bas->addWidget(btnImprimer);
  bas->addWidget(btnDupliquer);
  bas->addStretch(1);
  bas->addWidget(btnFermer);
  colonne->addLayout(bas);

  connect(btnAjouterReferentiel, &QPushButton::clicked, this, &TfrmSaisieReferentiel::AjouterReferentiel);
  connect(btnSupprimerReferentiel, &QPushButton::clicked, this, &TfrmSaisieReferentiel::SupprimerReferentiel);
  connect(btnAjouterEval, &QPushButton::clicked, this, &TfrmSaisieReferentiel::AjouterEval);
  connect(btnImprimer, &QPushButton::clicked, this, &TfrmSaisieReferentiel::Imprimer);
  connect(btnDupliquer, &QPushButton::clicked, this, &TfrmSaisieReferentiel::Dupliquer);
  connect(btnFermer, &QPushButton::clicked, this, &TfrmSaisieReferentiel::Fermer);
  // Leaving a tab posts what was typed on it.
  connect(pgcMain, &QTabWidget::currentChanged, this, [this](int) {
    try {
      ValideTout();
    } catch (const std::exception& e) {
      zdcgMessages().Erreur(this, zdcgTexteException(e));
    }
  });

  pgcMain->setCurrentIndex(0);
  frmSaisieReferentiel = this;
}

TfrmSaisieReferentiel::~TfrmSaisieReferentiel() {
  if (frmSaisieReferentiel == this) frmSaisieReferentiel = nullptr;
  // Freed without "Fermer" (the program quits with the tab open): what is
  // being typed is still written, as "Fermer" would, the cell being typed
  // first (its editor hands its text over when it loses the focus).
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && isAncestorOf(focus)) focus->clearFocus();
  try {
    ValideTout();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(nullptr, zdcgTexteException(e));
  }
  // The bound widgets leave the form's data sources before these go.
  for (TzdcgGrid* grille : {dbgReferentiel, dbgEvaluation, dbgTitre, dbgChapitre, dbgDetail})
    grille->SetDataSource(nullptr);
  edtRE_DESIGNATION->SetDataSource(nullptr);
  edtRE_DESCRIPTION->SetDataSource(nullptr);
  dbnvTitre->SetDataSource(nullptr);
}

void TfrmSaisieReferentiel::ValideTout() {
  // Parents first: a row added below a parent being typed needs the
  // parent's key written.
  ValideSaisie(fmDatas.tblReferentiel);
  ValideSaisie(fmDatas.tblReferentielEvaluation);
  ValideSaisie(fmDatas.tblReferentielTitre);
  ValideSaisie(fmDatas.tblReferentielChapitre);
  ValideSaisie(fmDatas.tblReferentielDetail);
}

void TfrmSaisieReferentiel::AjouterReferentiel() {
  // The tab first: leaving the other tab posts what was typed there, and
  // must not post the new row before anything is typed in it.
  pgcMain->setCurrentIndex(0);
  try {
    fmDatas.tblReferentiel.Append();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  edtRE_DESIGNATION->setFocus();
}

void TfrmSaisieReferentiel::SupprimerReferentiel() {
  TzdTable& referentiel = fmDatas.tblReferentiel;
  try {
    if (referentiel.GetState() == dsInsert) {
      // Not written yet: nothing to count or ask.
      referentiel.Cancel();
      return;
    }
    const int64_t cle = Cle(referentiel, u"RE_COMPTEUR");
    if (cle == 0) return;
    TzdQuery& q = fmDatas.qry1;
    q.Close();
    q.GetSQL().Clear();
    q.GetSQL().Add(u"Select count(PR_COMPTEUR) from Projet");
    q.GetSQL().Add(u"Where (PR_REFERENTIEL=:PR_REFERENTIEL)");
    q.ParamByName(u"PR_REFERENTIEL").SetAsLargeInt(cle);
    q.Open();
    const int64_t nombre = q.GetField(0).GetAsLargeInt();
    q.Close();
    if (nombre > 0) {
      zdcgMessages().Information(
          this, Tx(zdtx::ReferentielUtilise) + QString::number(nombre) + Tx(zdtx::ReferentielUtiliseFin));
      return;
    }
    if (!zdcgMessages().Question(this, Tx(zdtx::SupprimerReferentiel))) return;
    // Its criteria and tree go with it by the schema's cascades.
    referentiel.Delete();
  } catch (const std::exception& e) {
    fmDatas.qry1.Close();
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmSaisieReferentiel::AjouterEval() {
  TzdTable& criteres = fmDatas.tblReferentielEvaluation;
  try {
    ValideSaisie(criteres);
    // A référentiel being typed is written first, so that its criteria
    // have a key to hang on.
    ValideSaisie(fmDatas.tblReferentiel);
    const int64_t cle = Cle(fmDatas.tblReferentiel, u"RE_COMPTEUR");
    if (cle == 0) return;
    TzdQuery& q = fmDatas.qry1;
    q.Close();
    q.GetSQL().Clear();
    q.GetSQL().Add(u"Select count(RE_COMPTEUR) from Referentiel_Evaluation");
    q.GetSQL().Add(u"Where (RE_REFERENTIEL=:RE_REFERENTIEL)");
    q.ParamByName(u"RE_REFERENTIEL").SetAsLargeInt(cle);
    q.Open();
    const int64_t nombre = q.GetField(0).GetAsLargeInt();
    q.Close();
    if (nombre > 3) {
      zdcgMessages().Information(this, Tx(zdtx::TropDeCriteres));
      return;
    }
    criteres.Append();
  } catch (const std::exception& e) {
    fmDatas.qry1.Close();
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmSaisieReferentiel::AjouterLigne(TzdDataSource& aSource, TzdDataSource* aMaitre) {
  try {
    TzdDataSet& maitre = *aMaitre->GetDataSet();
    // The parent being typed is written first; without a parent there is
    // nothing to add a row under.
    ValideSaisie(maitre);
    if (!maitre.GetActive() || maitre.IsEmpty()) return;
    aSource.GetDataSet()->Append();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmSaisieReferentiel::SupprimerLigne(TzdDataSource& aSource) {
  TzdDataSet& table = *aSource.GetDataSet();
  try {
    if (table.GetState() == dsInsert) {
      table.Cancel();
      return;
    }
    if (!table.GetActive() || table.IsEmpty()) return;
    if (!zdcgMessages().Question(this, Tx(zdtx::EffacerEnregistrement))) return;
    // What hangs below it goes by the schema's cascades.
    table.Delete();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmSaisieReferentiel::AjouterTitre() { AjouterLigne(*dtsTitre, dtsReferentiel.get()); }
void TfrmSaisieReferentiel::SupprimerTitre() { SupprimerLigne(*dtsTitre); }
void TfrmSaisieReferentiel::AjouterChapitre() { AjouterLigne(*dtsChapitre, dtsTitre.get()); }
void TfrmSaisieReferentiel::SupprimerChapitre() { SupprimerLigne(*dtsChapitre); }
void TfrmSaisieReferentiel::AjouterDetail() { AjouterLigne(*dtsDetail, dtsChapitre.get()); }
void TfrmSaisieReferentiel::SupprimerDetail() { SupprimerLigne(*dtsDetail); }

void TfrmSaisieReferentiel::Imprimer() {
  try {
    ValideTout();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  if (Impression) Impression(parentWidget(), fmDatas);
}

void TfrmSaisieReferentiel::Dupliquer() {
  try {
    TzdcgSablier sablier;
    zdcgDupliqueReferentiel(fmDatas);
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmSaisieReferentiel::Fermer() {
  try {
    ValideTout();
  } catch (const std::exception& e) {
    // A post refused: the form stays, with what was typed, so that the
    // user can correct it.
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  zdcgFermeFormeApresClic(this);
}
