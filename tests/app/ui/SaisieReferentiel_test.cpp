// The référentiel editor against the real engine, in a data folder of its
// own (DORIX_HOME), driven through its widgets (clicks, keys, the scripted
// message boxes) and checked through a query of its own on the database.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/SaisieReferentiel_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgDataEdits.h"
#include "app/widgets/zdcgGrid.h"
#include "tests/app/ui/zdcgReferentielFixture.h"

namespace {

// Each test seeds rows through the fixture's helpers, calls Ouvre to show the form on the shared
// Datas, works the widgets, then compares what SQL reads back with what the form's tables and the
// recorded messages say. Seeding comes first, and a test that acts on a given référentiel makes it
// current with Locate after Ouvre. Critere and Arbre take no key: their rows go under the
// référentiel added just before. The form's two static hooks, Impression and ApresLigne, are
// shared by the tests, so they are emptied between them.
class SaisieReferentielTest : public TzdcgReferentielFixture {
 protected:
  // The form goes first because it works on Datas by reference and, when freed, still writes a row
  // being typed. The hooks are static and hold lambdas that capture a test's locals by reference;
  // left set, they would be called on dead variables in the next test.
  void AvantFermeture() override {
    Forme.reset();
    TfrmSaisieReferentiel::Impression = {};
    TfrmSaisieReferentiel::ApresLigne = {};
  }

  // A fatal failure here only leaves this helper, since ASSERT returns from the function it stands
  // in; the calling test goes on.
  void Ouvre() {
    Forme = std::make_unique<TfrmSaisieReferentiel>(*Datas);
    Forme->resize(900, 600);
    Forme->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Forme.get()));
  }

  template <class T>
  T* Composant(const char* aNom) const {
    // Looks the widget up by type and object name together. A missing one records a failure and
    // still comes back as null, because ASSERT cannot be used in a function that returns a value.
    T* composant = Forme->findChild<T*>(QString::fromLatin1(aNom));
    EXPECT_NE(composant, nullptr) << aNom;
    return composant;
  }
  void Clique(const char* aNom) { QTest::mouseClick(Composant<QPushButton>(aNom), Qt::LeftButton); }

  // Types aTexte into column aColonne of the current row of aGrille and
  // commits the cell with Return (the row stays pending).
  void TapeCellule(TzdcgGrid* aGrille, int aColonne, const QString& aTexte) {
    const QModelIndex courant = aGrille->currentIndex();
    // With no current row the first one is taken. Otherwise the row is kept, which lets two calls
    // in a row fill two columns of the same pending record.
    const QModelIndex cellule = aGrille->model()->index(courant.isValid() ? courant.row() : 0, aColonne);
    aGrille->setFocus();
    aGrille->setCurrentIndex(cellule);
    aGrille->edit(cellule);
    // The grid's cell editor has no name to look up, so it is found as the widget that took the
    // focus when editing began.
    auto* editeur = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editeur, nullptr);
    // With everything selected, the first key replaces the cell's old text instead of adding to
    // it.
    editeur->selectAll();
    // Key by key, accented letters included.
    for (const QChar c : aTexte) {
      // keyClick with a char only handles ASCII. For a letter such as é the event carries the text
      // itself, which is what the line edit inserts; Key_A is just a filler key code.
      if (c.unicode() < 0x80) QTest::keyClick(editeur, c.toLatin1());
      else QTest::sendKeyEvent(QTest::Click, editeur, Qt::Key_A, QString(c), Qt::NoModifier);
    }
    QTest::keyClick(editeur, Qt::Key_Return);
  }

  // Owned here so that a test can free the form midway and look at what its destruction wrote.
  std::unique_ptr<TfrmSaisieReferentiel> Forme;
};

TEST_F(SaisieReferentielTest, ComposantsTextesEtOnglets) {
  Ouvre();
  EXPECT_EQ(Forme->objectName(), QStringLiteral("frmSaisieReferentiel"));
  EXPECT_EQ(Forme->windowTitle(), Tx("Saisie des référentiels"));
  // The global pointer must designate the open form.
  EXPECT_EQ(frmSaisieReferentiel, Forme.get());
  struct Attendu {
    const char* Nom;
    const char* Texte;
    const char* Aide;
  };
  // Several buttons share the same caption, so each failure prints the object name to tell them
  // apart.
  for (const Attendu& a :
       {Attendu{"btnFermer", "Fermer", "Sauvegarde les modifications et ferme la fenêtre"},
        Attendu{"btnAjouterReferentiel", "Ajouter", "Ajoute un nouveau référentiel"},
        Attendu{"btnSupprimerReferentiel", "Supprimer", "Supprime le référentiel sélectionné"},
        Attendu{"btnImprimer", "Imprimer", "Imprime le référentiel sélectionné"},
        Attendu{"btnDupliquer", "Dupliquer", "Duplique le référentiel sélectionné"},
        Attendu{"btnAjouterTitre", "Ajouter", "Ajoute un nouvel enregistrement"},
        Attendu{"btnSupprimerXX", "Supprimer", "Supprime l'enregistrement sélectionné"},
        Attendu{"btnAjouterDetail", "Ajouter", "Ajoute un nouvel enregistrement"},
        Attendu{"btnSupprimerChapitre", "Supprimer", "Supprime l'enregistrement sélectionné"}}) {
    auto* bouton = Composant<QPushButton>(a.Nom);
    ASSERT_NE(bouton, nullptr);
    EXPECT_EQ(bouton->text(), Tx(a.Texte)) << a.Nom;
    EXPECT_EQ(bouton->toolTip(), Tx(a.Aide)) << a.Nom;
  }
  auto* pages = Composant<QTabWidget>("pgcMain");
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->tabText(0), Tx("Descriptif"));
  EXPECT_EQ(pages->tabText(1), Tx("Articles"));
  EXPECT_EQ(pages->currentIndex(), 0);
  // The criteria grid offers the four colours with their images.
  auto* criteres = Composant<TzdcgGrid>("dbgEvaluation");
  QStringList titres;
  for (int c = 0; c < criteres->model()->columnCount(); ++c)
    titres << criteres->model()->headerData(c, Qt::Horizontal).toString();
  // Comparing the whole list checks the number of columns and their order as well as their titles.
  EXPECT_EQ(titres, (QStringList{Tx("Désignation"), Tx("%"), Tx("Couleur")}));

  // "Ajouter" from the Articles tab comes back to Descriptif, on a new row.
  pages->setCurrentIndex(1);
  Clique("btnAjouterReferentiel");
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(Datas->tblReferentiel.GetState(), dsInsert);
}

// The limit is four criteria, counted with the one still being typed: three are seeded, the fourth
// is added through the form, and the next click must post it before refusing another.
TEST_F(SaisieReferentielTest, LeCinquiemeCritereEstRefuseLeQuatriemeAccepte) {
  const int64_t cle = Referentiel("Qualité");
  Critere("A", 1, 10, 0);
  Critere("B", 2, 20, 1);
  Critere("C", 3, 30, 2);
  Ouvre();
  Clique("btnAjouterEval");  // the fourth
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(u'\n').toStdString();
  ASSERT_EQ(Datas->tblReferentielEvaluation.GetState(), dsInsert);
  TapeCellule(Composant<TzdcgGrid>("dbgEvaluation"), 0, QStringLiteral("D"));
  Clique("btnAjouterEval");  // posts the fourth, refuses a fifth
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("I: ") + Tx(zdtx::TropDeCriteres)});
  // The constant was checked just above; the literal pins the wording too, so that editing the
  // constant alone makes the test fail.
  EXPECT_EQ(Messages.Textes.value(0), QStringLiteral("I: ") +
                                          Tx("Vous ne pouvez saisir plus de quatres critères d'évaluation !"));
  // Back to browse means that D was posted and that no fifth row was opened.
  EXPECT_EQ(Datas->tblReferentielEvaluation.GetState(), dsBrowse);
  EXPECT_EQ(Lignes(u"Select RE_DESIGNATION From Referentiel_Evaluation Where RE_REFERENTIEL=" + S(cle) +
                   u" Order by RE_COMPTEUR"),
            (QStringList{"A", "B", "C", "D"}));
}

TEST_F(SaisieReferentielTest, UnReferentielUtiliseNeSeSupprimePas) {
  const int64_t utilise = Referentiel("Utilisé");
  Critere("A", 1, 10, 0);
  Projet("P1", utilise);
  Projet("P2", utilise);
  Ouvre();
  ASSERT_TRUE(Datas->tblReferentiel.Locate(u"RE_COMPTEUR", Nombre(utilise), 0));
  // A yes is ready in case a question is asked: a form that asked instead of refusing would then
  // delete, and the counts below would show it.
  Messages.Reponses = {true};
  Clique("btnSupprimerReferentiel");
  EXPECT_EQ(Messages.Textes,
            QStringList{Tx("I: Vous ne pouvez pas supprimer ce référentiel, il est utilisé dans 2 projet(s) !")});
  EXPECT_EQ(Compte(u"Referentiel"), 1);
  EXPECT_EQ(Compte(u"Referentiel_Evaluation"), 1);
}

// "Garde" and its tree are the witness: a delete that is not limited to the chosen référentiel
// would take them too. The projet with référentiel 0 shows that a projet using none does not block
// the deletion.
TEST_F(SaisieReferentielTest, SupprimerUnReferentielLibreDemandeEtEmporteSonArbre) {
  Referentiel("Garde");
  Critere("G", 1, 10, 0);
  Arbre(1, 1, 1);
  const int64_t libre = Referentiel("Libre");
  Critere("A", 1, 10, 0);
  Arbre(2, 2, 2);
  Projet("Autre", 0);
  Ouvre();
  ASSERT_TRUE(Datas->tblReferentiel.Locate(u"RE_COMPTEUR", Nombre(libre), 0));
  // First answer no: the question is asked and both référentiels stay.
  Messages.Reponses = {false};
  Clique("btnSupprimerReferentiel");
  EXPECT_EQ(Messages.Textes, QStringList{Tx("Q: Voulez-vous réellement supprimer le référentiel selectionné ?")});
  EXPECT_EQ(Compte(u"Referentiel"), 2);
  Messages.Reponses = {true};
  Clique("btnSupprimerReferentiel");
  EXPECT_EQ(Lignes(u"Select RE_DESIGNATION From Referentiel"), QStringList{"Garde"});
  // One row is left at each level, those of "Garde". Before the delete there were 2 criteria, 3
  // titres, 5 chapitres and 9 détails.
  EXPECT_EQ(Compte(u"Referentiel_Evaluation"), 1);
  EXPECT_EQ(Compte(u"Referentiel_Titre"), 1);
  EXPECT_EQ(Compte(u"Referentiel_Chapitre"), 1);
  EXPECT_EQ(Compte(u"Referentiel_Detail"), 1);
}

TEST_F(SaisieReferentielTest, DupliquerCopieToutSousDeNouvellesClesEtLaisseLaSource) {
  const int64_t source = Referentiel("Qualité", "Grille de la qualité");
  Critere("Non conforme", 1, 0, 0);
  Critere("Partiel", 2, 50, 1);
  Critere("Conforme", 3, 100, 3);
  Arbre(2, 2, 3);
  Referentiel("Autre");  // moves the table off the source
  Arbre(1, 1, 1);
  // Contenu must not include keys, since the copy's content is compared with this snapshot. The
  // titre keys are read apart, to prove that the source's rows were not replaced by equal ones.
  const QStringList avant = Contenu(source);
  const QStringList cles = Lignes(u"Select RT_COMPTEUR From Referentiel_Titre Where RT_REFERENTIEL=" + S(source));
  Ouvre();
  ASSERT_TRUE(Datas->tblReferentiel.Locate(u"RE_COMPTEUR", Nombre(source), 0));
  Clique("btnDupliquer");
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(u'\n').toStdString();

  const QStringList copies = Lignes(u"Select RE_COMPTEUR From Referentiel Where RE_DESIGNATION='Qualité (copie)'");
  ASSERT_EQ(copies.size(), 1);
  const int64_t copie = copies[0].toLongLong();
  EXPECT_NE(copie, source);
  // The copy becomes the current référentiel, ready to be edited.
  EXPECT_EQ(Datas->tblReferentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt(), copie);
  QStringList attendu = avant;
  // Only the name may differ. The column separator in the pattern keeps the replacement to the end
  // of the name field.
  attendu[0].replace(Tx("Qualité|"), Tx("Qualité (copie)|"));
  EXPECT_EQ(Contenu(copie), attendu);
  EXPECT_EQ(Contenu(copie).size(), 1 + 3 + 12);
  // The source is as it was, with its own keys.
  EXPECT_EQ(Contenu(source), avant);
  EXPECT_EQ(Lignes(u"Select RT_COMPTEUR From Referentiel_Titre Where RT_REFERENTIEL=" + S(source)), cles);
  // Every copied row hangs under a copied parent, none under the source's.
  EXPECT_EQ(Compte(u"Referentiel_Evaluation"), 6);
  // Source, copy and "Autre" add up: 2+2+1 titres, 4+4+1 chapitres, 12+12+1 détails.
  EXPECT_EQ(Compte(u"Referentiel_Titre"), 5);
  EXPECT_EQ(Compte(u"Referentiel_Chapitre"), 9);
  EXPECT_EQ(Compte(u"Referentiel_Detail"), 25);
  // The table's counter knows the key given by hand: the next référentiel
  // gets a key of its own.
  const int64_t suivant = Referentiel("Suivant");
  EXPECT_GT(suivant, copie);
}

// The copy is all or nothing. The hook runs after each copied row, so throwing from it breaks the
// work at a chosen depth, with rows already written at every level.
TEST_F(SaisieReferentielTest, UneDuplicationQuiEchoueNeLaisseRien) {
  const int64_t source = Referentiel("Qualité", "Grille");
  Critere("A", 1, 10, 0);
  Arbre(2, 2, 2);
  const QStringList avant = Lignes(u"Select Count(*) From Referentiel_Detail");
  Ouvre();
  ASSERT_TRUE(Datas->tblReferentiel.Locate(u"RE_COMPTEUR", Nombre(source), 0));
  // The référentiel, its criterion, a titre, a chapitre and one détail.
  int lignes = 0;
  TfrmSaisieReferentiel::ApresLigne = [&] {
    if (++lignes == 5) throw std::runtime_error("panne");
  };
  Clique("btnDupliquer");
  // Exactly five calls: the copy stopped at the exception and did not go on with the remaining
  // rows.
  EXPECT_EQ(lignes, 5);
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("E: panne")});
  EXPECT_EQ(Lignes(u"Select RE_DESIGNATION From Referentiel"), QStringList{Tx("Qualité")});
  EXPECT_EQ(Compte(u"Referentiel_Evaluation"), 1);
  EXPECT_EQ(Compte(u"Referentiel_Titre"), 2);
  EXPECT_EQ(Compte(u"Referentiel_Chapitre"), 4);
  EXPECT_EQ(Lignes(u"Select Count(*) From Referentiel_Detail"), avant);
  // The source is current again, and a new try lands whole.
  EXPECT_EQ(Datas->tblReferentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt(), source);
  TfrmSaisieReferentiel::ApresLigne = {};
  Messages.Textes.clear();
  Clique("btnDupliquer");
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(u'\n').toStdString();
  EXPECT_EQ(Compte(u"Referentiel", u"RE_DESIGNATION='Qualité (copie)'"), 1);
  // 8 détails in the source and 8 in the copy; anything left by the failed try would make more.
  EXPECT_EQ(Compte(u"Referentiel_Detail"), 16);
}

TEST_F(SaisieReferentielTest, SupprimerUnTitreEmporteSesChapitresEtDetails) {
  Referentiel("R");
  Arbre(2, 3, 4);
  Ouvre();
  Composant<QTabWidget>("pgcMain")->setCurrentIndex(1);
  Datas->tblReferentielTitre.First();
  // The key is read before the click, as the row can no longer be asked for it afterwards.
  const int64_t titre = Datas->tblReferentielTitre.FieldByName(u"RT_COMPTEUR").GetAsLargeInt();
  Messages.Reponses = {true};
  Clique("btnSupprimerXX");
  EXPECT_EQ(Messages.Textes, QStringList{Tx("Q: Voulez-vous réellement effacer l'enregistrement ?")});
  EXPECT_EQ(Compte(u"Referentiel_Titre"), 1);
  EXPECT_EQ(Compte(u"Referentiel_Titre", u"RT_COMPTEUR=" + S(titre)), 0);
  // Half of the 2 x 3 chapitres and of the 2 x 3 x 4 détails remain, those of the other titre.
  EXPECT_EQ(Compte(u"Referentiel_Chapitre"), 3);
  EXPECT_EQ(Compte(u"Referentiel_Detail"), 12);
  EXPECT_EQ(Compte(u"Referentiel_Chapitre", u"RC_TITRE=" + S(titre)), 0);
}

TEST_F(SaisieReferentielTest, FermerEcritLesSaisiesEnCoursDeChaqueTable) {
  Referentiel("R");
  Arbre(1, 1, 1);
  Ouvre();
  Composant<QTabWidget>("pgcMain")->setCurrentIndex(1);
  // A détail added and typed, a titre retyped: neither row is left.
  Clique("btnAjouterDetail");
  ASSERT_EQ(Datas->tblReferentielDetail.GetState(), dsInsert);
  TapeCellule(Composant<TzdcgGrid>("dbgDetail"), 0, QStringLiteral("1.1.2"));
  TapeCellule(Composant<TzdcgGrid>("dbgDetail"), 1, Tx("Détail tapé"));
  // Both cells are committed, yet the row is still pending: whatever reaches the database below
  // was written by "Fermer".
  EXPECT_EQ(Datas->tblReferentielDetail.GetState(), dsInsert);
  Clique("btnFermer");
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(u'\n').toStdString();
  EXPECT_EQ(Lignes(u"Select RD_NUMERO, RD_DESIGNATION From Referentiel_Detail Order by RD_NUMERO"),
            (QStringList{Tx("1.1.1|Détail 1.1.1"), Tx("1.1.2|Détail tapé")}));
}

// Quitting the program frees the form with its tab, without "Fermer": the
// row being typed is written all the same.
TEST_F(SaisieReferentielTest, LaFormeLibereeSansFermerEcritLaSaisieEnCours) {
  Referentiel("R");
  Arbre(1, 1, 1);
  Ouvre();
  Composant<QTabWidget>("pgcMain")->setCurrentIndex(1);
  Clique("btnAjouterDetail");
  TapeCellule(Composant<TzdcgGrid>("dbgDetail"), 0, QStringLiteral("1.1.2"));
  TapeCellule(Composant<TzdcgGrid>("dbgDetail"), 1, Tx("Détail tapé"));
  ASSERT_EQ(Datas->tblReferentielDetail.GetState(), dsInsert);
  // Destroying the form is the only thing that can post the row here. Datas outlives it, so the
  // write still has its tables.
  Forme.reset();
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(u'\n').toStdString();
  EXPECT_EQ(Lignes(u"Select RD_NUMERO, RD_DESIGNATION From Referentiel_Detail Order by RD_NUMERO"),
            (QStringList{Tx("1.1.1|Détail 1.1.1"), Tx("1.1.2|Détail tapé")}));
}

TEST_F(SaisieReferentielTest, ImprimerEcritPuisAppelleLImpressionInstallee) {
  Referentiel("R");
  Ouvre();
  // Without a printing installed the button only posts.
  Composant<TzdcgDBEdit>("edtRE_DESIGNATION")->setFocus();
  // End puts the cursor after the existing text, so "R" becomes "R2" and the edit is pending when
  // the button is clicked.
  QTest::keyClick(Composant<TzdcgDBEdit>("edtRE_DESIGNATION"), Qt::Key_End);
  QTest::keyClicks(Composant<TzdcgDBEdit>("edtRE_DESIGNATION"), QStringLiteral("2"));
  Clique("btnImprimer");
  EXPECT_EQ(Lignes(u"Select RE_DESIGNATION From Referentiel"), QStringList{"R2"});
  int appels = 0;
  QString nomVu;
  // The name is read inside the call, to see what a printing would find: the right référentiel
  // current, with its new name.
  TfrmSaisieReferentiel::Impression = [&](QWidget*, TdmdDatas& aDatas) {
    ++appels;
    nomVu = QString::fromStdU16String(aDatas.tblReferentiel.FieldByName(u"RE_DESIGNATION").GetAsString());
  };
  Clique("btnImprimer");
  EXPECT_EQ(appels, 1);
  EXPECT_EQ(nomVu, QStringLiteral("R2"));
}

}  // namespace
