// The dialog of one SWOT item (forces, faiblesses, opportunités, menaces) or
// of one titre or chapitre proposition: a label, its three levels (impact,
// ressources, pérennité, each 0 to 3 or none) and a comment.
//
// The caller sets vfAM ("A" adds, anything else modifies the current row of
// vfTable), vfSP ("S" a SWOT item with PS_ fields, anything else a
// proposition with PP_ fields), vfTitre (the list's name, which also picks
// the colours) and, for a new proposition, vfParent (the titre or chapitre
// it belongs to), then shows it modally. The form frees itself when it
// closes and clears frmSaisieSwot.
//
// What it keeps true:
// - A new proposition takes the order after the last one of its parent; the
//   order column holds 127 at most, so a 128th is refused with a message
//   and nothing is written.
// - Modifying a table that has no row adds instead: "Modifier" on an empty
//   list must never write a row without an order.
// - A refused post shows the engine's message and keeps the dialog open;
//   "Annuler" then drops the pending row, so nothing half written stays.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TdmdDatas;
class TzdQuery;
class TzdTable;

// The highest order an item of a crossing or a proposition can take (the
// order column is a signed 8-bit integer).
inline constexpr int kzdcgOrdreMaximum = 127;

// The order a new item of aTable takes: Max(aOrdre) + 1 over the rows whose
// aLien equals aValeur, 1 when there is none; std::nullopt when that would
// pass kzdcgOrdreMaximum. Runs on aQuery (closed afterwards).
std::optional<int> zdcgOrdreSuivant(TzdQuery& aQuery, const std::u16string& aTable, std::u16string_view aOrdre,
                                    std::u16string_view aLien, int64_t aValeur);

class TfrmSaisieSwot : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSaisieSwot(TdmdDatas& aDatas, QWidget* aParent = nullptr);
  ~TfrmSaisieSwot() override;

  QString vfAM;
  QString vfSP;
  QString vfTitre;
  TzdTable* vfTable = nullptr;
  int64_t vfParent = 0;

  // "Valider": writes the controls into vfTable and closes; on a refusal the
  // message is shown and the dialog stays open.
  void Valider();
  // "Annuler": closes without writing.
  void Annuler();
  void reject() override;
  void done(int aResultat) override;

 protected:
  void showEvent(QShowEvent* aEvent) override;

 private:
  // The controls from the fields (on show).
  void Prepare();
  bool Proposition() const { return vfSP != QStringLiteral("S"); }
  // Modifies the current row (else adds one).
  bool Modification() const;

  TdmdDatas& fmDatas;
  QLabel* pnlTitre = nullptr;
  QLineEdit* edtLibelle = nullptr;
  QComboBox* cbbImpact = nullptr;
  QComboBox* cbbRessource = nullptr;
  QComboBox* cbbPerennite = nullptr;
  QPlainTextEdit* mmoCommentaire = nullptr;
  QPushButton* btnValider = nullptr;
  QPushButton* btnAnnuler = nullptr;
  bool fmEnCours = false;  // vfTable was put in edit or insert state here
};

// The dialog while it exists.
extern TfrmSaisieSwot* frmSaisieSwot;
