// The dialog of a SWOT item or a proposition; see SaisieSwot_frm.h.
#include "app/forms/SaisieSwot_frm.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Datas_dmd.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgImages.h"
#include "app/texts_fr.h"
#include "platform/data/zddata.h"

// Edits a SWOT item or a proposition through one set of controls, the field prefix PS_ or PP_
// being the main difference between the two. Prepare runs on show: it picks colours and images
// from vfTitre and vfSP, then loads the current row when modifying. Valider opens the edit or the
// append once, writes the controls and posts, and fmEnCours remembers a row that a refused post
// left pending until a retry succeeds or reject drops it. The order calculation is a free
// function, which the crossing dialog uses as well.
TfrmSaisieSwot* frmSaisieSwot = nullptr;

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

// Each entry carries its level, 0 to 3, as item data, which Niveau and EcritNiveau rely on. The
// list starts at index -1, meaning that no level is chosen.
QComboBox* Echelle(QWidget* aParent, const char* aNom, const char* const (&aEntrees)[4]) {
  auto* liste = new QComboBox(aParent);
  liste->setObjectName(QString::fromLatin1(aNom));
  for (int i = 0; i < 4; ++i) liste->addItem(Tx(aEntrees[i]), i);
  liste->setCurrentIndex(-1);
  return liste;
}

// Each entry shows the image of its own index in the list's image list.
void Images(QComboBox* aListe, const TzdcgListeImages& aImages) {
  aListe->setIconSize(aImages.Taille);
  for (int i = 0; i < aListe->count(); ++i) aListe->setItemIcon(i, aImages.Image(i));
}

// Selects by the stored level, not by position: 2 selects the entry whose data is 2. A null field,
// or a value that no entry carries, leaves the list without a selection, since findData answers
// -1.
void Niveau(QComboBox* aListe, const TzdField& aChamp) {
  if (aChamp.GetIsNull()) {
    aListe->setCurrentIndex(-1);
    return;
  }
  aListe->setCurrentIndex(aListe->findData(aChamp.GetAsInteger()));
}

// The reverse of Niveau: no selection is written as null, which keeps "none" distinct from level
// 0.
void EcritNiveau(const QComboBox* aListe, TzdField& aChamp) {
  if (aListe->currentIndex() < 0) aChamp.Clear();
  else aChamp.SetAsInteger(aListe->currentData().toInt());
}

void Couleur(QLabel* aPanneau, const QColor& aCouleur) {
  QPalette palette = aPanneau->palette();
  palette.setColor(QPalette::Window, aCouleur);
  aPanneau->setPalette(palette);
}

}  // namespace

// Table and column names cannot be bound as parameters, so they are joined into the text; the
// value is bound, under a parameter named after the link column. For a proposition the condition
// reads (PP_PARENT=:PP_PARENT).
std::optional<int> zdcgOrdreSuivant(TzdQuery& aQuery, const std::u16string& aTable, std::u16string_view aOrdre,
                                    std::u16string_view aLien, int64_t aValeur) {
  aQuery.Close();
  aQuery.GetSQL().Clear();
  aQuery.GetSQL().Add(u"Select Max(" + std::u16string(aOrdre) + u") from " + aTable);
  aQuery.GetSQL().Add(u"Where (" + std::u16string(aLien) + u"=:" + std::u16string(aLien) + u")");
  aQuery.ParamByName(aLien).SetAsLargeInt(aValeur);
  aQuery.Open();
  const TzdField& valeur = aQuery.GetField(0);
  // Max over no rows still returns one row, holding null; it counts as 0, so the first item takes
  // 1.
  const int dernier = valeur.GetIsNull() ? 0 : valeur.GetAsInteger();
  aQuery.Close();
  // A last order of 126 gives 127, while 127 gives no value. Gaps left by deleted rows are not
  // reused, since only the maximum counts.
  if (dernier >= kzdcgOrdreMaximum) return std::nullopt;
  return dernier + 1;
}

TfrmSaisieSwot::TfrmSaisieSwot(TdmdDatas& aDatas, QWidget* aParent) : QDialog(aParent), fmDatas(aDatas) {
  setObjectName(QStringLiteral("frmSaisieSwot"));
  // The form deletes itself on closing, so it must be created with new and not touched by its
  // caller afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(true);
  setWindowTitle(Tx(zdtx::TitreSaisieSwot));

  auto* colonne = new QVBoxLayout(this);
  pnlTitre = new QLabel(this);
  pnlTitre->setObjectName(QStringLiteral("pnlTitre"));
  // Couleur changes only the palette's Window colour, which a label does not paint unless it fills
  // its own background.
  pnlTitre->setAutoFillBackground(true);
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
  cbbImpact = Echelle(this, "cbbImpact", zdtx::EchelleImpact);
  cbbRessource = Echelle(this, "cbbRessource", zdtx::EchelleRessources);
  cbbPerennite = Echelle(this, "cbbPerennite", zdtx::EchellePerennite);
  mmoCommentaire = new QPlainTextEdit(this);
  mmoCommentaire->setObjectName(QStringLiteral("mmoCommentaire"));
  grille->addRow(Tx(zdtx::LibelleLibelle), edtLibelle);
  grille->addRow(Tx(zdtx::LibelleImpact), cbbImpact);
  grille->addRow(Tx(zdtx::LibelleRessources), cbbRessource);
  grille->addRow(Tx(zdtx::LibellePerennite), cbbPerennite);
  grille->addRow(Tx(zdtx::LibelleCommentaires), mmoCommentaire);
  colonne->addLayout(grille, 1);

  auto* bas = new QHBoxLayout;
  btnValider = new QPushButton(Tx(zdtx::Valider), this);
  btnValider->setObjectName(QStringLiteral("btnValider"));
  // Enter in the label field triggers Valider.
  btnValider->setDefault(true);
  btnAnnuler = new QPushButton(Tx(zdtx::Annuler), this);
  btnAnnuler->setObjectName(QStringLiteral("btnAnnuler"));
  bas->addStretch(1);
  bas->addWidget(btnValider);
  bas->addWidget(btnAnnuler);
  colonne->addLayout(bas);
  connect(btnValider, &QPushButton::clicked, this, &TfrmSaisieSwot::Valider);
  connect(btnAnnuler, &QPushButton::clicked, this, &TfrmSaisieSwot::Annuler);
  resize(460, 340);

  frmSaisieSwot = this;
}

TfrmSaisieSwot::~TfrmSaisieSwot() {
  // Drops the pending row when the form is destroyed without going through reject, which would
  // already have cleared fmEnCours.
  if (fmEnCours && vfTable != nullptr && vfTable->GetActive() && vfTable->GetState() != dsBrowse) vfTable->Cancel();
  if (frmSaisieSwot == this) frmSaisieSwot = nullptr;
}

bool TfrmSaisieSwot::Modification() const {
  // Prepare and Valider must agree on this answer: it decides both whether fields are loaded and
  // whether the row is edited or appended.
  return vfAM != QStringLiteral("A") && vfTable != nullptr && vfTable->GetActive() && !vfTable->IsEmpty();
}

void TfrmSaisieSwot::showEvent(QShowEvent* aEvent) {
  // Done before the base call, because the caller's vf members are set after construction and the
  // controls must be ready when the dialog appears.
  Prepare();
  QDialog::showEvent(aEvent);
}

void TfrmSaisieSwot::Prepare() {
  // The panel's colour and the three lists' images by the list: the scale
  // of each level, favourable (red to green) or not (green to red).
  const TzdcgListeImages& rv = zdcgLmg13RV();
  const TzdcgListeImages& vr = zdcgLmg13VR();
  struct Apparence {
    const char* Titre;
    QColor Couleur;
    bool Favorable;
  };
  // Found by comparing the displayed title, so the caller must pass the same zdtx text. Forces
  // takes rv for impact and pérennité and vr for ressources; Menaces takes vr for all three. A
  // title outside these four changes nothing here.
  static const Apparence kApparences[] = {{zdtx::Forces, QColor(118, 201, 216), true},
                                          {zdtx::Faiblesses, QColor(253, 203, 106), false},
                                          {zdtx::Opportunites, QColor(151, 194, 30), true},
                                          {zdtx::Menaces, QColor(237, 106, 98), false}};
  for (const Apparence& a : kApparences) {
    if (vfTitre != Tx(a.Titre)) continue;
    Couleur(pnlTitre, a.Couleur);
    Images(cbbImpact, a.Favorable ? rv : vr);
    Images(cbbRessource, vr);
    Images(cbbPerennite, a.Favorable ? rv : vr);
  }
  // Tested after the loop so that a proposition's grey and images win even if its title equals one
  // of the four list names.
  if (!Proposition()) {
    setWindowTitle(Tx(zdtx::TitreSaisieSwot));
  } else {
    setWindowTitle(Tx(zdtx::TitreSaisieProposition));
    Couleur(pnlTitre, QColor(192, 192, 192));
    Images(cbbImpact, rv);
    Images(cbbRessource, vr);
    Images(cbbPerennite, rv);
  }
  pnlTitre->setText(vfTitre);
  // When adding, the controls keep their initial state: empty texts and no level.
  if (!Modification()) return;
  // Both kinds of table use the same suffixes, so "NI" becomes PP_NI or PS_NI.
  const std::u16string p = Proposition() ? u"PP_" : u"PS_";
  try {
    edtLibelle->setText(QString::fromStdU16String(vfTable->FieldByName(p + u"NOM").GetAsString()));
    Niveau(cbbImpact, vfTable->FieldByName(p + u"NI"));
    Niveau(cbbRessource, vfTable->FieldByName(p + u"NR"));
    Niveau(cbbPerennite, vfTable->FieldByName(p + u"NP"));
    mmoCommentaire->setPlainText(QString::fromStdU16String(vfTable->FieldByName(p + u"COMMENTAIRE").GetAsString()));
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(this, zdcgTexteException(e));
  }
}

void TfrmSaisieSwot::Valider() {
  if (vfTable == nullptr) return;
  TzdTable& table = *vfTable;
  try {
    // Only the first attempt opens the row. After a refused post the table is still in edit or
    // insert state, and the retry just writes the fields again.
    if (!fmEnCours) {
      if (Modification()) {
        table.Edit();
      } else if (!Proposition()) {
        // A SWOT item is given no order here, unlike a proposition.
        table.Append();
      } else {
        const std::optional<int> ordre =
            zdcgOrdreSuivant(fmDatas.qry1, table.GetTableName(), u"PP_ORDRE", u"PP_PARENT", vfParent);
        // Checked before Append, so a full list leaves no row to cancel.
        if (!ordre) {
          zdcgMessages().Erreur(this, Tx(zdtx::ListePleine));
          return;
        }
        table.Append();
        table.FieldByName(u"PP_ORDRE").SetAsInteger(*ordre);
      }
      // From here on the pending row belongs to this dialog, which is what allows reject and the
      // destructor to cancel it.
      fmEnCours = true;
    }
    const std::u16string p = Proposition() ? u"PP_" : u"PS_";
    table.FieldByName(p + u"NOM").SetAsString(edtLibelle->text().toStdU16String());
    EcritNiveau(cbbImpact, table.FieldByName(p + u"NI"));
    EcritNiveau(cbbRessource, table.FieldByName(p + u"NR"));
    EcritNiveau(cbbPerennite, table.FieldByName(p + u"NP"));
    table.FieldByName(p + u"COMMENTAIRE").SetAsString(mmoCommentaire->toPlainText().toStdU16String());
    table.Post();
    fmEnCours = false;
  } catch (const std::exception& e) {
    // fmEnCours is left as it is: if the post was refused, the row stays pending and the user can
    // correct the text and validate again.
    zdcgMessages().Erreur(this, zdcgTexteException(e));
    return;
  }
  accept();
}

void TfrmSaisieSwot::Annuler() { reject(); }

void TfrmSaisieSwot::reject() {
  // A row a refused post left pending is dropped: nothing half written.
  if (fmEnCours && vfTable != nullptr && vfTable->GetActive() && vfTable->GetState() != dsBrowse) vfTable->Cancel();
  // Cleared so that the destructor does not cancel an edit begun on the same table by someone else
  // after this dialog closed.
  fmEnCours = false;
  QDialog::reject();
}

void TfrmSaisieSwot::done(int aResultat) {
  // The form goes once closed: the next opening makes a new one.
  if (frmSaisieSwot == this) frmSaisieSwot = nullptr;
  QDialog::done(aResultat);
}
