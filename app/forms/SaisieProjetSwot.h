// The SWOT part of the projet entry form: the four SWOT lists of the current
// projet with their three levels, the four crossings (ordered lists of
// analysis items), the propositions of the current titre and chapitre, and
// the "Conception des projets" page, where the crossing items and titre
// propositions not yet placed are offered in a list and placed into the
// projet's familles.
//
// The entry form gives four pages to build into (the "Analyse SWOT
// préliminaire" tab, the "Conception des projets" tab, and the
// "Propositions" pages under the titre chart and the chapitre chart) and
// calls ChargePropositions each time "Conception des projets" is shown.
// Every widget is named after its component; the lists are changed only
// through the buttons and the two dialogs, the familles and their
// propositions are also edited in their grids.
//
// What it keeps true beyond the plain handlers:
// - "Modifier" on an empty list that would open the dialog adds instead;
//   nothing writes an item without an order.
// - A crossing or a proposition list holds 127 items at most (the order
//   column is 8-bit): the 128th is refused with a message before the dialog
//   opens, and again by the dialog itself.
// - "Affecter", "Ajouter" (a manual proposition) and deleting a famille do
//   nothing when there is no proposition or no famille to act on, and a
//   titre or chapitre proposition needs a current titre or chapitre.
// - Engine refusals are shown through the message service; nothing is
//   thrown into the event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/data/zddataDataSet.h"

class QGroupBox;
class QPushButton;
class QTabWidget;
class QWidget;
class TdmdDatas;
class TdmdMain;
class TzdTable;
class TzdcgGrid;
class TzdcgDBMemo;

class TzdcgSaisieProjetSwot : public QObject {
  Q_OBJECT
 public:
  // aAnalyse: the page of tsAnalysePreliminaire; aConception: the page of
  // tsElaborationRecomandation; aTitre, aChapitre: the containers under the
  // titre and the chapitre charts. The widgets are built into them (and
  // owned by them); the data modules' tables must stay while this lives.
  TzdcgSaisieProjetSwot(TdmdDatas& aDatas, QWidget* aAnalyse, QWidget* aConception,
                        QWidget* aTitre, QWidget* aChapitre, QObject* aParent = nullptr);
  ~TzdcgSaisieProjetSwot() override;

  // Open the dialogs modally (vlAM "A" or "M", vlSP "S" or "P").
  void OuvreSaisieSwot(const QString& vlAM, const QString& vlSP, TzdTable& vlTable, const QString& vlTitre);
  void OuvreSaisieProposition(const QString& vlAM, const QString& vlSP, int64_t vlParent, TzdTable& vlTable,
                              const QString& vlTitre);
  void OuvreSaisieSwotSynthese(const QString& vlAM, const QString& vlTitre, TzdTable& vlTable);

  // Rebuilds the list of propositions not yet placed in a famille of the
  // current projet.
  void ChargePropositions();
  // Adds the items of one crossing ("FF", "OM", "FO", "FM") not placed yet
  // (their codes absent from those the last ChargePropositions read) to the
  // list.
  void AjoutePropositionsSwot(const QString& aSuffixe);

  // The handlers of the "Conception des projets" buttons.
  void PropositionAffecter();
  void PropositionEnlever();
  void PropositionAjouter();
  void PropositionSupprimer();
  void FamilleAjouter();
  void FamilleSupprimer();

 private:
  struct TListe;
  void ConstruitAnalyse(QWidget* aPage);
  void ConstruitConception(QWidget* aPage);
  void ConstruitPropositions(QWidget* aPage, TListe& aListe);
  QWidget* PanneauSwot(QWidget* aParent, TListe& aListe);
  QWidget* PageCroisement(QWidget* aParent, TListe& aListe, TListe& aGauche, TListe& aDroite);
  TzdcgGrid* Grille(QWidget* aParent, const QString& aNom, TzdDataSource* aSource);
  TzdcgDBMemo* Memo(QWidget* aParent, const QString& aNom, TzdDataSource* aSource, const char16_t* aChamp,
                    bool aLectureSeule);
  QPushButton* Bouton(QWidget* aParent, const QString& aNom, const char* aTexte, const char* aAide);

  void Ajouter(TListe& aListe);
  void Modifier(TListe& aListe);
  void Supprimer(TListe& aListe);
  void Deplace(TListe& aListe, bool aAvance);
  // The parent key of a new proposition of aListe (the current titre or
  // chapitre); false when there is none.
  bool Parent(const TListe& aListe, int64_t& aParent) const;
  // Shows a caught failure.
  void Erreur(const std::exception& aErreur);
  // Drops a row being typed, or deletes the current row after aQuestion
  // (nothing on an empty table).
  void SupprimeLigne(TzdTable& aTable, const char* aQuestion);
  QWidget* Fenetre() const;
  void FocusChange(QWidget* aAncien, QWidget* aNouveau);

  TdmdDatas& fmDatas;
  std::vector<std::unique_ptr<TListe>> fmListes;  // the 10 lists
  std::vector<std::unique_ptr<TzdDataSource>> fmSources;
  TzdDataSource* dtsPropositions = nullptr;
  TzdDataSource* dtsFamilleProposition = nullptr;
  // Every bound widget, unbound on destruction when still there.
  std::vector<QPointer<TzdcgGrid>> fmGrilles;
  std::vector<QPointer<TzdcgDBMemo>> fmMemos;
  QPointer<QWidget> pnlFamille;
  QPointer<TzdcgGrid> dbgProjetFamille;
  QPointer<TzdcgGrid> dbgFamilleProposition;
  QPointer<QWidget> fmHote;  // a widget the dialogs are centred on
  // The codes placed in a famille while ChargePropositions runs.
  std::vector<std::u16string> fmPlaces;
};
