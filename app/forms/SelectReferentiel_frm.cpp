// The choice of a projet's référentiel; see SelectReferentiel_frm.h.
#include "app/forms/SelectReferentiel_frm.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "app/Datas_dmd.h"
#include "app/G_CodeSaisie.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgGrid.h"
#include "platform/data/zddata.h"

// Lists the référentiels and copies the chosen one, with its criteria and tree, into the current
// projet's tables. Valider calls zdcgCopieReferentiel, which posts pending edits, opens a
// transaction and lets CopieDansTransaction write the rows from parent to child. The reads go
// through the data module's shared qry1, qry2 and qry3, one per nesting level, so nothing else may
// be using them during a copy. On a failure the tables are put back in order and the exception
// travels up to Valider, which shows it and keeps the dialog open.
TfrmSelectReferentiel* frmSelectReferentiel = nullptr;
std::function<void()> TfrmSelectReferentiel::ApresLigne;

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

QPushButton* Bouton(QWidget* aParent, const char* aNom, const char* aTexte, const char* aAide) {
  auto* bouton = new QPushButton(Tx(aTexte), aParent);
  bouton->setObjectName(QString::fromLatin1(aNom));
  bouton->setToolTip(Tx(aAide));
  bouton->setStatusTip(Tx(aAide));
  return bouton;
}

// Closes the query first because the same object is reused with other SQL. aParametre must appear
// in the lines as ":name", and the result is left open for the caller to walk and close.
void Ouvre(TzdQuery& aQuery, std::initializer_list<std::u16string_view> aLignes, std::u16string_view aParametre,
           int64_t aValeur) {
  aQuery.Close();
  aQuery.GetSQL().Clear();
  for (std::u16string_view ligne : aLignes) aQuery.GetSQL().Add(ligne);
  aQuery.ParamByName(aParametre).SetAsLargeInt(aValeur);
  aQuery.Open();
}

// Posts the row being written, then gives the test hook its turn.
void Ecrit(TzdTable& aTable) {
  // The post comes first, so an exception from the hook strikes after a row is written, which
  // exercises the rollback of rows already posted.
  aTable.Post();
  if (TfrmSelectReferentiel::ApresLigne) TfrmSelectReferentiel::ApresLigne();
}

// Source column -> target column of one level of the copy.
using TCorrespondances = std::initializer_list<std::pair<std::u16string_view, std::u16string_view>>;

// The target must already be in insert or edit state; nothing is posted here. In each pair the
// source column comes first.
void Copie(const TzdQuery& aSource, TzdTable& aCible, TCorrespondances aColonnes) {
  for (const auto& [source, cible] : aColonnes) aCible.FieldByName(cible).SetValue(aSource.FieldByName(source).GetValue());
}

// Writes parents before children, because a child needs the key its parent received on posting. It
// neither commits nor cleans up: an exception leaves queries open and perhaps a row pending, which
// zdcgCopieReferentiel deals with.
void CopieDansTransaction(TdmdDatas& d, int64_t aReferentiel, const std::u16string& aNom) {
  TzdTable& projet = d.tblProjet;
  // This key links every criterion and titre written below to the projet.
  const int64_t cleProjet = projet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt();
  projet.Edit();
  projet.FieldByName(u"PR_REFERENTIEL").SetAsLargeInt(aReferentiel);
  projet.FieldByName(u"PR_REFERENTIEL_NOM").SetAsString(aNom);
  Ecrit(projet);

  Ouvre(d.qry1, {u"Select *", u"From Referentiel_Evaluation", u"Where RE_REFERENTIEL=:RE_REFERENTIEL"},
        u"RE_REFERENTIEL", aReferentiel);
  for (d.qry1.First(); !d.qry1.GetEof(); d.qry1.Next()) {
    d.tblProjetEvaluation.Append();
    d.tblProjetEvaluation.FieldByName(u"PE_PROJET").SetAsLargeInt(cleProjet);
    // RE_COMPTEUR goes into PE_REFERENTIEL, so the copied row remembers which source row it came
    // from; the new row's own key is not copied. The three tree levels do the same.
    Copie(d.qry1, d.tblProjetEvaluation,
          {{u"RE_ORDRE", u"PE_ORDRE"},
           {u"RE_DESIGNATION", u"PE_DESIGNATION"},
           {u"RE_POURCENTAGE", u"PE_POURCENTAGE"},
           {u"RE_COMPTEUR", u"PE_REFERENTIEL"}});
    Ecrit(d.tblProjetEvaluation);
  }
  // qry1 is used again just below for the titres.
  d.qry1.Close();

  Ouvre(d.qry1, {u"Select *", u"From Referentiel_Titre", u"Where RT_REFERENTIEL=:RT_REFERENTIEL"},
        u"RT_REFERENTIEL", aReferentiel);
  for (d.qry1.First(); !d.qry1.GetEof(); d.qry1.Next()) {
    d.tblProjetTitre.Append();
    d.tblProjetTitre.FieldByName(u"PT_PROJET").SetAsLargeInt(cleProjet);
    Copie(d.qry1, d.tblProjetTitre,
          {{u"RT_NUMERO", u"PT_NUMERO"}, {u"RT_DESIGNATION", u"PT_DESIGNATION"}, {u"RT_COMPTEUR", u"PT_REFERENTIEL"}});
    Ecrit(d.tblProjetTitre);
    // Read back after the post: the engine gave the key.
    const int64_t titre = d.tblProjetTitre.FieldByName(u"PT_COMPTEUR").GetAsLargeInt();
    // qry1 is still being walked, so the chapitres need a second query, and the détails a third.
    // With 2 titres of 3 chapitres each, qry2 is opened twice and qry3 six times.
    Ouvre(d.qry2, {u"Select *", u"From Referentiel_Chapitre", u"Where RC_TITRE=:RC_TITRE"}, u"RC_TITRE",
          d.qry1.FieldByName(u"RT_COMPTEUR").GetAsLargeInt());
    for (d.qry2.First(); !d.qry2.GetEof(); d.qry2.Next()) {
      d.tblProjetChapitre.Append();
      // The link is the new titre's key, whereas the query above is filtered on the source titre's
      // key; mixing them up would attach chapitres to the wrong parent.
      d.tblProjetChapitre.FieldByName(u"PC_TITRE").SetAsLargeInt(titre);
      Copie(d.qry2, d.tblProjetChapitre,
            {{u"RC_NUMERO", u"PC_NUMERO"}, {u"RC_DESIGNATION", u"PC_DESIGNATION"}, {u"RC_COMPTEUR", u"PC_REFERENTIEL"}});
      Ecrit(d.tblProjetChapitre);
      // Read after the post, as for the titre, and used to link the détails.
      const int64_t chapitre = d.tblProjetChapitre.FieldByName(u"PC_COMPTEUR").GetAsLargeInt();
      Ouvre(d.qry3, {u"Select *", u"From Referentiel_Detail", u"Where RD_CHAPITRE=:RD_CHAPITRE"}, u"RD_CHAPITRE",
            d.qry2.FieldByName(u"RC_COMPTEUR").GetAsLargeInt());
      for (d.qry3.First(); !d.qry3.GetEof(); d.qry3.Next()) {
        d.tblProjetDetail.Append();
        d.tblProjetDetail.FieldByName(u"PD_CHAPITRE").SetAsLargeInt(chapitre);
        Copie(d.qry3, d.tblProjetDetail,
              {{u"RD_NUMERO", u"PD_NUMERO"}, {u"RD_DESIGNATION", u"PD_DESIGNATION"}, {u"RD_COMPTEUR", u"PD_REFERENTIEL"}});
        Ecrit(d.tblProjetDetail);
      }
      d.qry3.Close();
    }
    d.qry2.Close();
  }
  d.qry1.Close();
}

}  // namespace

void zdcgCopieReferentiel(TdmdDatas& aDatas, int64_t aReferentiel, const std::u16string& aNom) {
  TzdTable& projet = aDatas.tblProjet;
  // The projet comes first, so that its pending edit is posted before those of its detail tables.
  std::initializer_list<TzdTable*> tables = {&projet, &aDatas.tblProjetEvaluation, &aDatas.tblProjetTitre,
                                             &aDatas.tblProjetChapitre, &aDatas.tblProjetDetail};
  // What the user typed on the projet is posted on its own: a failed copy
  // must not take it away.
  for (TzdTable* table : tables) ValideSaisie(*table);
  // Raised before the transaction begins, so there is nothing to roll back.
  if (!projet.GetActive() || projet.IsEmpty())
    throw std::runtime_error(zdtx::AucunProjetCourant);
  // Kept outside the try block so that the handler can find the projet again after the refresh.
  const int64_t cleProjet = projet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt();
  TzdTransaction transaction(*projet.GetDatabase());
  try {
    CopieDansTransaction(aDatas, aReferentiel, aNom);
    transaction.Commit();
  } catch (...) {
    // Rows still in edit or insert state are dropped and the shared queries closed before the
    // rollback, so that no half-written row survives to be posted later.
    for (TzdTable* table : tables)
      if (table->GetActive() && table->GetState() != dsBrowse) table->Cancel();
    for (TzdQuery* query : {&aDatas.qry1, &aDatas.qry2, &aDatas.qry3}) query->Close();
    transaction.Rollback();
    // The rows posted before the failure are gone with the rollback: the
    // projet and its details read again.
    projet.Refresh();
    // The refresh may move the cursor; the projet must be current again before its detail tables
    // are read again below.
    projet.Locate(u"PR_COMPTEUR", TzdVariant::Int64(cleProjet), 0);
    for (TzdTable* table : tables)
      if (table != &projet && table->GetActive()) table->Refresh();
    // Rethrows the same exception, so the caller receives the engine's own message.
    throw;
  }
}

bool zdcgSelectionneReferentiel(TdmdDatas& aDatas, QWidget* aParent) {
  // The dialog lives on the stack, so it must not be given WA_DeleteOnClose as the SWOT dialogs
  // are. By the time exec answers Accepted, the copy is already committed.
  TfrmSelectReferentiel dialogue(aDatas, aParent);
  return dialogue.exec() == QDialog::Accepted;
}

// The data source is built on the query's pointer, so qryReferentiel must stay declared before
// dtsReferentiel in the class.
TfrmSelectReferentiel::TfrmSelectReferentiel(TdmdDatas& aDatas, QWidget* aParent)
    : QDialog(aParent),
      fmDatas(aDatas),
      qryReferentiel(std::make_unique<TzdQuery>()),
      dtsReferentiel(std::make_unique<TzdDataSource>(qryReferentiel.get())) {
  setObjectName(QStringLiteral("frmSelectReferentiel"));
  setWindowTitle(Tx(zdtx::TitreSelectionReferentiel));
  setModal(true);

  qryReferentiel->SetDatabase(aDatas.tblReferentiel.GetDatabase());
  // RE_COMPTEUR is not shown in the grid, but Valider needs it as the key to copy from.
  for (const char16_t* ligne : {u"Select ", u"RE_COMPTEUR,", u"RE_DESIGNATION", u"From Referentiel",
                                u"Order by RE_DESIGNATION"})
    qryReferentiel->GetSQL().Add(ligne);

  auto* colonne = new QVBoxLayout(this);
  dbgReferentiel = new TzdcgGrid(this);
  dbgReferentiel->setObjectName(QStringLiteral("dbgReferentiel"));
  dbgReferentiel->SetReadOnly(true);
  dbgReferentiel->SetRowSelect(true);
  dbgReferentiel->SetDataSource(dtsReferentiel.get());
  dbgReferentiel->SetColumns(
      {TzdcgColumn(QStringLiteral("RE_DESIGNATION"), Tx(zdtx::ColonneDesignation), 300)});
  colonne->addWidget(dbgReferentiel, 1);

  auto* bas = new QHBoxLayout;
  btnValider = Bouton(this, "btnValider", zdtx::Valider, zdtx::AideValider);
  btnAnnuler = Bouton(this, "btnAnnuler", zdtx::Annuler, zdtx::AideAnnuler);
  btnValider->setDefault(true);
  bas->addStretch(1);
  bas->addWidget(btnValider);
  bas->addWidget(btnAnnuler);
  colonne->addLayout(bas);

  connect(btnValider, &QPushButton::clicked, this, &TfrmSelectReferentiel::Valider);
  connect(btnAnnuler, &QPushButton::clicked, this, &TfrmSelectReferentiel::Annuler);
  // A double click on a row acts as Valider.
  connect(dbgReferentiel, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& aIndex) {
    if (aIndex.isValid()) Valider();
  });

  // If the list cannot be read, the dialog still opens, and MiseAJourBoutons finds the query
  // inactive and disables Valider.
  try {
    qryReferentiel->Close();
    qryReferentiel->Open();
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
  MiseAJourBoutons();
  resize(360, 320);
  frmSelectReferentiel = this;
}

TfrmSelectReferentiel::~TfrmSelectReferentiel() {
  if (frmSelectReferentiel == this) frmSelectReferentiel = nullptr;
  // The grid is a child widget, destroyed by the QWidget base after this class's members. It must
  // let go of the data source here, or it would outlive what it points to.
  dbgReferentiel->SetDataSource(nullptr);
  qryReferentiel->Close();
}

void TfrmSelectReferentiel::MiseAJourBoutons() {
  btnValider->setEnabled(qryReferentiel->GetActive() && !qryReferentiel->IsEmpty());
}

void TfrmSelectReferentiel::Valider() {
  // Needed besides the disabled button, since this method is public and the double click calls it
  // directly.
  if (!qryReferentiel->GetActive() || qryReferentiel->IsEmpty()) return;
  try {
    // Limited to the try block, so it is destroyed before the handler shows its message.
    TzdcgSablier sablier;
    zdcgCopieReferentiel(fmDatas, qryReferentiel->FieldByName(u"RE_COMPTEUR").GetAsLargeInt(),
                         qryReferentiel->FieldByName(u"RE_DESIGNATION").GetAsString());
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  // Reached only once the copy has returned without an exception, so Accepted means the projet
  // holds its référentiel.
  accept();
}

void TfrmSelectReferentiel::Annuler() { reject(); }
