// The dialog of one item of a SWOT crossing (FF, OM, FO, FM): a label and a
// comment. The caller sets vfAM ("A" adds, anything else modifies the
// current row of vfTable), vfTitre (the crossing's title) and vfTable, then
// shows it modally; the form frees itself when it closes and clears
// frmSaisieSwotSynthese.
//
// What it keeps true, as the SWOT dialog does: a new item takes the order
// after the last one of the current projet, and a 128th is refused with a
// message (the order column holds 127 at most); modifying a list that has no
// row adds one; a refused post shows the message, keeps the dialog open, and
// "Annuler" then drops the pending row.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TdmdDatas;
class TzdTable;

class TfrmSaisieSwotSynthese : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSaisieSwotSynthese(TdmdDatas& aDatas, QWidget* aParent = nullptr);
  ~TfrmSaisieSwotSynthese() override;

  QString vfAM;
  QString vfTitre;
  TzdTable* vfTable = nullptr;

  void Valider();
  void Annuler();
  void reject() override;
  void done(int aResultat) override;

 protected:
  void showEvent(QShowEvent* aEvent) override;

 private:
  bool Modification() const;

  TdmdDatas& fmDatas;
  QLabel* pnlTitre = nullptr;
  QLineEdit* edtLibelle = nullptr;
  QPlainTextEdit* mmoCommentaire = nullptr;
  QPushButton* btnValider = nullptr;
  QPushButton* btnAnnuler = nullptr;
  bool fmEnCours = false;
};

// The dialog while it exists.
extern TfrmSaisieSwotSynthese* frmSaisieSwotSynthese;
