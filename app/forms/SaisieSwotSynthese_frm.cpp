// The dialog of a crossing item; see SaisieSwotSynthese_frm.h.
#include "app/forms/SaisieSwotSynthese_frm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Datas_dmd.h"
#include "app/forms/SaisieSwot_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"
#include "platform/data/zddata.h"

// Edits one label and one comment and writes them as a row of vfTable. On show, the controls are
// filled from the current row when there is one to modify; Valider then puts the table in edit or
// insert state, copies the controls into the fields and posts. fmEnCours links the methods: it
// stays true after a refused post, so a second Valider goes on with the same pending row, and
// reject or the destructor can drop it.
TfrmSaisieSwotSynthese* frmSaisieSwotSynthese = nullptr;

namespace {
QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }
}  // namespace

TfrmSaisieSwotSynthese::TfrmSaisieSwotSynthese(TdmdDatas& aDatas, QWidget* aParent)
    : QDialog(aParent), fmDatas(aDatas) {
  setObjectName(QStringLiteral("frmSaisieSwotSynthese"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setWindowTitle(Tx(zdtx::TitreSaisieSwotSynthese));

  auto* colonne = new QVBoxLayout(this);
  pnlTitre = new QLabel(Tx(zdtx::Synthese), this);
  pnlTitre->setObjectName(QStringLiteral("pnlTitre"));
  pnlTitre->setAlignment(Qt::AlignCenter);
  pnlTitre->setMinimumHeight(32);
  QFont gras = pnlTitre->font();
  gras.setBold(true);
  pnlTitre->setFont(gras);
  colonne->addWidget(pnlTitre);

  auto* grille = new QFormLayout;
  edtLibelle = new QLineEdit(this);
  edtLibelle->setObjectName(QStringLiteral("edtLibelle"));
  edtLibelle->setMaxLength(255);
  mmoCommentaire = new QPlainTextEdit(this);
  mmoCommentaire->setObjectName(QStringLiteral("mmoCommentaire"));
  grille->addRow(Tx(zdtx::LibelleLibelle), edtLibelle);
  grille->addRow(Tx(zdtx::LibelleCommentaires), mmoCommentaire);
  colonne->addLayout(grille, 1);

  auto* bas = new QHBoxLayout;
  btnValider = new QPushButton(Tx(zdtx::Valider), this);
  btnValider->setObjectName(QStringLiteral("btnValider"));
  btnValider->setDefault(true);
  btnAnnuler = new QPushButton(Tx(zdtx::Annuler), this);
  btnAnnuler->setObjectName(QStringLiteral("btnAnnuler"));
  bas->addStretch(1);
  bas->addWidget(btnValider);
  bas->addWidget(btnAnnuler);
  colonne->addLayout(bas);
  connect(btnValider, &QPushButton::clicked, this, &TfrmSaisieSwotSynthese::Valider);
  connect(btnAnnuler, &QPushButton::clicked, this, &TfrmSaisieSwotSynthese::Annuler);
  resize(460, 280);

  frmSaisieSwotSynthese = this;
}

TfrmSaisieSwotSynthese::~TfrmSaisieSwotSynthese() {
  // Covers a form destroyed without passing through reject, for example along with its parent. A
  // table already back in dsBrowse has nothing to cancel.
  if (fmEnCours && vfTable != nullptr && vfTable->GetActive() && vfTable->GetState() != dsBrowse) vfTable->Cancel();
  if (frmSaisieSwotSynthese == this) frmSaisieSwotSynthese = nullptr;
}

bool TfrmSaisieSwotSynthese::Modification() const {
  // showEvent and Valider share this test, so blank controls go with an append and loaded controls
  // with an edit. With vfAM at "M" and an empty table it answers false, and Valider appends.
  return vfAM != QStringLiteral("A") && vfTable != nullptr && vfTable->GetActive() && !vfTable->IsEmpty();
}

void TfrmSaisieSwotSynthese::showEvent(QShowEvent* aEvent) {
  if (Modification()) {
    try {
      edtLibelle->setText(QString::fromStdU16String(vfTable->FieldByName(u"ST_NOM").GetAsString()));
      mmoCommentaire->setPlainText(QString::fromStdU16String(vfTable->FieldByName(u"ST_COMMENTAIRE").GetAsString()));
    } catch (const std::exception& e) {
      zdcgMessages().Erreur(this, zdcgTexteException(e));
    }
  }
  // Set here rather than in the constructor, because the caller assigns vfTitre after
  // construction.
  pnlTitre->setText(vfTitre);
  QDialog::showEvent(aEvent);
}

void TfrmSaisieSwotSynthese::Valider() {
  if (vfTable == nullptr) return;
  TzdTable& table = *vfTable;
  try {
    // Skipped on a retry after a refused post: the row is still pending and keeps the order it was
    // given.
    if (!fmEnCours) {
      if (Modification()) {
        table.Edit();
      } else {
        TzdTable& projet = fmDatas.tblProjet;
        // Without a current projet there is no key to number the item under, so nothing is written
        // and the dialog stays open.
        if (!projet.GetActive() || projet.IsEmpty()) return;
        const std::optional<int> ordre = zdcgOrdreSuivant(fmDatas.qry1, table.GetTableName(), u"ST_ORDRE",
                                                          u"ST_PROJET",
                                                          projet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt());
        // If the projet's highest ST_ORDRE is 4, the new item takes 5; if it is 127 there is no
        // value, and the refusal comes before Append, so no row is left pending.
        if (!ordre) {
          zdcgMessages().Erreur(this, Tx(zdtx::ListePleine));
          return;
        }
        table.Append();
        table.FieldByName(u"ST_ORDRE").SetAsInteger(*ordre);
      }
      fmEnCours = true;
    }
    table.FieldByName(u"ST_NOM").SetAsString(edtLibelle->text().toStdU16String());
    table.FieldByName(u"ST_COMMENTAIRE").SetAsString(mmoCommentaire->toPlainText().toStdU16String());
    table.Post();
    // The row is posted, so the destructor must no longer cancel anything on this table.
    fmEnCours = false;
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  accept();
}

void TfrmSaisieSwotSynthese::Annuler() { reject(); }

void TfrmSaisieSwotSynthese::reject() {
  // Escape and the window's close button also arrive here through QDialog, so the pending row is
  // dropped on those paths too.
  if (fmEnCours && vfTable != nullptr && vfTable->GetActive() && vfTable->GetState() != dsBrowse) vfTable->Cancel();
  fmEnCours = false;
  QDialog::reject();
}

void TfrmSaisieSwotSynthese::done(int aResultat) {
  // accept and reject both end here. The pointer is cleared before the base call, so a slot run by
  // the finished signal no longer finds this dialog.
  if (frmSaisieSwotSynthese == this) frmSaisieSwotSynthese = nullptr;
  QDialog::done(aResultat);
}
