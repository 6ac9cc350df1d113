// The main window and the data modules against the real engine, each test in
// a data folder of its own (DORIX_HOME): bounds from the settings file and
// back, the version in the status bar, one tab per form kind, closing tabs,
// the detail tables following their master, and the event loop's handler
// of escaped exceptions.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "app/Datas_dmd.h"
#include "app/G_Code.h"
#include "app/Main_dmd.h"
#include "app/forms/Main_frm.h"
#include "app/forms/zdcgApplication.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/zdcgChemins.h"
#include "tests/app/ui/zdcgTexteTest.h"

namespace {


// Runs the main window and the two data modules as the program does, with the message boxes
// replaced by a scripted recorder. Settings written by EcritIni must be in place before Demarre
// builds the modules, then the window, and calls FormCreate, which opens the database. Tests then
// act on the window through object names, or on the tables through Datas, and read the outcome
// from widgets, rows or the settings file. The failure tests build the same objects by hand,
// because Demarre goes on to show the window. Three tests at the end and in the middle need no
// window: the screen-bounds function, the wait cursor and the event loop's exception handler.
class FenetreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    // Set before a path is asked for or a module built, so that settings and tables land in the
    // temporary folder and not in the user's own.
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    Ancien = zdcgInstalleMessages(&Messages);
  }
  // Tears down in reverse order of construction: the window was built from both modules, and Datas
  // holds on to Main. The resets are explicit because members are destroyed only after TearDown,
  // when the recorder has been removed and DORIX_HOME unset.
  void TearDown() override {
    Fenetre.reset();
    Datas.reset();
    Main.reset();
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // Call before Demarre. WriteOnly truncates, so each call replaces the whole file, and the QFile
  // closes on return, which puts the text on disk before the window reads it.
  void EcritIni(const QByteArray& aTexte) {
    QFile ini(QString::fromStdU16String(zdcgFichierIni()));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(aTexte);
  }

  // The program's start-up on the test's folder.
  void Demarre() {
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    Fenetre = std::make_unique<TfrmMain>(zdcgDemarrageProgramme(*Main, *Datas));
    // FormCreate is a call of its own, not part of the constructor: the database opens here, so an
    // opening failure comes out of this line while the window is still hidden.
    Fenetre->FormCreate();
    Fenetre->show();
    // Position, size and maximized state are dependable only once the window system has exposed
    // the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Fenetre.get()));
  }

  // Gives null when no child action has that name, which is why the toolbar test checks the result
  // before using it.
  QAction* Action(const char* aNom) const { return Fenetre->findChild<QAction*>(QString::fromLatin1(aNom)); }
  QTabWidget* Pages() const { return Fenetre->pgcMain(); }

  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  // The handler that was installed before the test; TearDown puts it back so that no later test
  // reaches a recorder that is gone.
  TzdcgMessages* Ancien = nullptr;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  std::unique_ptr<TfrmMain> Fenetre;
};

TEST_F(FenetreTest, PremierDemarrageAuxBornesParDefautAvecLaVersionEtLesTablesOuvertes) {
  Demarre();
  EXPECT_EQ(Fenetre->windowTitle(), Tx(zdtx::TitreApplication));
  EXPECT_FALSE(Fenetre->isMaximized());
  // pos() is the corner of the window frame while size() leaves the frame out. With no settings
  // file, these are the built-in default bounds.
  EXPECT_EQ(Fenetre->pos(), QPoint(10, 10));
  EXPECT_EQ(Fenetre->size(), QSize(901, 715));
  auto* version = Fenetre->findChild<QLabel*>(QStringLiteral("statPanneau0"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), zdcgTexteVersion());
  EXPECT_TRUE(version->text().startsWith(QStringLiteral("Version ")));
  EXPECT_TRUE(version->text().contains(QStringLiteral(" - ")));
  // The activity row is hidden at start.
  EXPECT_EQ(Fenetre->findChild<QWidget*>(QStringLiteral("pnlHaut"))->height(), 41);
  // The 22 tables are open, and the database folder was made.
  for (TzdTable* table : Datas->OrdreOuverture()) EXPECT_TRUE(table->GetActive());
  EXPECT_TRUE(QFile::exists(QString::fromStdU16String(zdcgDossierDonnees()) + QStringLiteral("/Projet.zd1")));
  // Only "Sommaire", with the permanent page.
  ASSERT_EQ(Pages()->count(), 1);
  EXPECT_EQ(Pages()->tabText(0), Tx(zdtx::Sommaire));
  // Catches a start-up problem that was reported in a box instead of thrown; the recorded texts
  // are printed if there are some.
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FenetreTest, EtatMaximiseIgnoreLesBornesStockees) {
  // Haut is y, Gauche is x, Hauteur is the height and Largeur the width, so applying these bounds
  // would give a window of 500 by 400 at (200, 300).
  EcritIni("[Application]\r\nHaut=300\r\nGauche=200\r\nHauteur=400\r\nLargeur=500\r\nEtat=2\r\n");
  Demarre();
  EXPECT_TRUE(Fenetre->isMaximized());
  EXPECT_NE(Fenetre->size(), QSize(500, 400));
}

TEST_F(FenetreTest, UnEtatNiNormalNiMaximiseOuvreNormalSansLesBornes) {
  // The bounds apply to state 0 alone: state 1 falls back to the designed size, which is also
  // smaller than the 901 by 715 of a first start.
  EcritIni("[Application]\r\nHaut=300\r\nGauche=200\r\nHauteur=400\r\nLargeur=500\r\nEtat=1\r\n");
  Demarre();
  EXPECT_FALSE(Fenetre->isMaximized());
  EXPECT_FALSE(Fenetre->isMinimized());
  EXPECT_EQ(Fenetre->size(), QSize(885, 677));  // the designed client area
}

TEST_F(FenetreTest, BornesStockeesRestaureesPuisRecritesALaFermeture) {
  // The four numbers all differ, so swapping x with y or width with height would show: Haut=120
  // and Gauche=80 must become the point (80, 120).
  EcritIni("[Application]\r\nHaut=120\r\nGauche=80\r\nHauteur=500\r\nLargeur=640\r\nEtat=0\r\n");
  Demarre();
  EXPECT_EQ(Fenetre->pos(), QPoint(80, 120));
  EXPECT_EQ(Fenetre->size(), QSize(640, 500));
  Fenetre->move(33, 44);
  Fenetre->resize(700, 520);
  // Quitting has to close the window within this call, since the visibility check and the reading
  // of the file follow without running the event loop.
  Action("actQuitter")->trigger();
  EXPECT_FALSE(Fenetre->isVisible());
  // Reads the settings again, so the values checked below come from the file written at the close
  // and not from the ones loaded at the start.
  LectureIni();
  EXPECT_EQ(Haut, 44);
  EXPECT_EQ(Gauche, 33);
  EXPECT_EQ(Hauteur, 520);
  EXPECT_EQ(Largeur, 700);
  EXPECT_EQ(Etat, 0);
}

TEST_F(FenetreTest, FenetreMaximiseeFermeeGardeEtat2) {
  Demarre();
  Fenetre->showMaximized();
  // The change of state can arrive as an event from the window system; closing before it is
  // handled could store the old state.
  QTest::qWait(50);
  Fenetre->close();
  LectureIni();
  EXPECT_EQ(Etat, 2);
}

TEST_F(FenetreTest, BornesHorsDesEcransRameneesSurUnEcran) {
  // A window left on a second screen that is gone.
  EcritIni("[Application]\r\nHaut=50\r\nGauche=5000\r\nHauteur=9000\r\nLargeur=700\r\n");
  Demarre();
  // The whole window must fit in the usable area: x=5000 is brought back and the height of 9000 is
  // cut, while the width of 700 already fits and stays.
  const QRect ecran = Fenetre->screen()->availableGeometry();
  EXPECT_TRUE(ecran.contains(Fenetre->geometry())) << Fenetre->geometry().x() << "," << Fenetre->geometry().y();
  EXPECT_EQ(Fenetre->width(), 700);
}

TEST(BornesSurEcrans, CasDeRepli) {
  // Two screens side by side: the left one covers x from 0 to 1365 and the right one starts at
  // 1366. The screens are passed in as a list, so the cases do not depend on the machine's
  // display.
  const QRect gauche(0, 0, 1366, 768), droite(1366, 0, 1920, 1080);
  struct Cas {
    QRect Voulu;
    QList<QRect> Ecrans;
    QRect Attendu;
  };
  // A window that sticks out is moved before it is shrunk: with the second screen gone, x=1400
  // becomes 1366 - 800 = 566 and y stays 100. The screen with the larger share wins: from x=1300
  // and 200 wide, 66 pixels lie on the left and 134 on the right, so x becomes 1366. A size of
  // zero or less becomes 1.
  const Cas cas[] = {
      {{10, 10, 901, 715}, {gauche}, {10, 10, 901, 715}},           // fits: unchanged
      {{1400, 100, 800, 600}, {gauche, droite}, {1400, 100, 800, 600}},  // on the second screen
      {{1400, 100, 800, 600}, {gauche}, {566, 100, 800, 600}},      // second screen gone
      {{-300, -50, 800, 600}, {gauche}, {0, 0, 800, 600}},          // off the top left
      {{10, 10, 3000, 2000}, {gauche}, {0, 0, 1366, 768}},          // larger than the screen
      {{1300, 10, 200, 100}, {gauche, droite}, {1366, 10, 200, 100}},  // mostly on the right one
      {{10, 10, 0, -5}, {gauche}, {10, 10, 1, 1}},                  // degenerate size
  };
  for (const Cas& c : cas) EXPECT_EQ(zdcgBornesSurEcrans(c.Voulu, c.Ecrans), c.Attendu) << c.Voulu.x();
}

TEST_F(FenetreTest, ProjetsDeuxFoisUnSeulOnglet) {
  Demarre();
  auto* bouton = Fenetre->findChild<QToolButton*>(QStringLiteral("btnProjet"));
  ASSERT_NE(bouton, nullptr);
  QTest::mouseClick(bouton, Qt::LeftButton);
  ASSERT_EQ(Pages()->count(), 2);
  QWidget* forme = Fenetre->Forme(QStringLiteral("frmListeProjet"));
  ASSERT_NE(forme, nullptr);
  // The page's object name is the form's name with "ts" in front.
  EXPECT_EQ(Pages()->currentWidget()->objectName(), QStringLiteral("tsfrmListeProjet"));
  EXPECT_EQ(Pages()->tabText(1), Tx(zdtx::TitreListeProjets));
  // Back to "Sommaire", then "Projets" again: the same tab comes forward.
  Pages()->setCurrentIndex(0);
  QTest::mouseClick(bouton, Qt::LeftButton);
  EXPECT_EQ(Pages()->count(), 2);
  EXPECT_EQ(Pages()->currentIndex(), 1);
  // The same pointer shows that the form was kept, not built a second time behind the same tab.
  EXPECT_EQ(Fenetre->Forme(QStringLiteral("frmListeProjet")), forme);
}

TEST_F(FenetreTest, FermerLeSeulOngletLaisseSommaireActif) {
  Demarre();
  Action("actProjet")->trigger();
  // A QPointer turns null when its object is destroyed. No event loop runs between FermeOnglet and
  // the check, so the form must be deleted during that call and not by a deferred delete.
  QPointer<QWidget> forme = Fenetre->Forme(QStringLiteral("frmListeProjet"));
  ASSERT_FALSE(forme.isNull());
  Fenetre->FermeOnglet();
  EXPECT_EQ(Pages()->count(), 1);
  EXPECT_EQ(Pages()->currentIndex(), 0);
  EXPECT_EQ(Pages()->tabText(0), Tx(zdtx::Sommaire));
  // The form went with its tab, and its variable is cleared.
  EXPECT_TRUE(forme.isNull());
  EXPECT_EQ(Fenetre->Forme(QStringLiteral("frmListeProjet")), nullptr);
  // "Sommaire" itself is never closed.
  Fenetre->FermeOnglet();
  EXPECT_EQ(Pages()->count(), 1);
}

TEST_F(FenetreTest, FermerLOngletActifActiveLeDernierRestant) {
  Demarre();
  int fabriquees = 0;
  // A later form kind plugs in its own builder.
  Fenetre->EnregistreForme(QStringLiteral("frmSaisieReferentiel"), 1, [&fabriquees](QWidget* aOnglet) {
    ++fabriquees;
    auto* forme = new QWidget(aOnglet);
    forme->setObjectName(QStringLiteral("frmSaisieReferentiel"));
    forme->setWindowTitle(QStringLiteral("Saisie des référentiels"));
    return forme;
  });
  Action("actReferentiel")->trigger();
  Action("actProjet")->trigger();
  // Tabs are now Sommaire 0, référentiels 1, projets 2. This third trigger finds the form already
  // open, so it selects index 1 and the builder is not called again.
  Action("actReferentiel")->trigger();
  EXPECT_EQ(fabriquees, 1);
  ASSERT_EQ(Pages()->count(), 3);
  EXPECT_EQ(Pages()->currentIndex(), 1);
  Fenetre->FermeOnglet();  // the référentiels
  ASSERT_EQ(Pages()->count(), 2);
  // With index 1 closed, projets slides from 2 to 1 and becomes the active page; Sommaire is not
  // chosen while another tab remains.
  EXPECT_EQ(Pages()->currentIndex(), 1);
  EXPECT_EQ(Pages()->tabText(1), Tx(zdtx::TitreListeProjets));
  Action("actReferentiel")->trigger();
  // Closing forgot the form, so asking for it again goes through the builder a second time.
  EXPECT_EQ(fabriquees, 2);
}

TEST_F(FenetreTest, ActionsEtAidesDeLaBarre) {
  Demarre();
  struct Cas {
    const char* Nom;
    const char* Texte;
    const char* Aide;
  };
  const Cas cas[] = {{"actQuitter", zdtx::Quitter, zdtx::AideQuitter},
                     {"actReferentiel", zdtx::Referentiels, zdtx::AideReferentiels},
                     {"actProjet", zdtx::Projets, zdtx::AideProjets},
                     {"mnEnvoyerBase", zdtx::EnvoyerBase, zdtx::AideEnvoyerBase}};
  auto* aide = Fenetre->findChild<QLabel*>(QStringLiteral("statPanneau1"));
  ASSERT_NE(aide, nullptr);
  for (const Cas& c : cas) {
    QAction* action = Action(c.Nom);
    ASSERT_NE(action, nullptr) << c.Nom;
    EXPECT_EQ(action->text(), Tx(c.Texte));
    EXPECT_EQ(action->statusTip(), Tx(c.Aide));
    // Hovering shows the hint in the second panel of the status bar.
    action->hover();
    EXPECT_EQ(aide->text(), Tx(c.Aide)) << c.Nom;
  }
  // The category is a dynamic property, as QAction has none of its own.
  EXPECT_EQ(Action("actQuitter")->property("category").toString(), Tx(zdtx::CategorieApplication));
  for (const char* nom : {"btnReferentiel", "btnProjet", "btnOutils", "btnQuitter"})
    EXPECT_NE(Fenetre->findChild<QToolButton*>(QString::fromLatin1(nom)), nullptr) << nom;
  EXPECT_EQ(Fenetre->findChild<QToolButton*>(QStringLiteral("btnOutils"))->text(), Tx(zdtx::Outils));
  // Showing the activity row raises the top panel from the 41 pixels of a plain start to 89, so
  // the row takes 48.
  Fenetre->AfficheActivite(true);
  EXPECT_EQ(Fenetre->findChild<QWidget*>(QStringLiteral("pnlHaut"))->height(), 89);
}

TEST_F(FenetreTest, LesTablesDeDetailSuiventLeProjetCourant) {
  Demarre();
  TdmdDatas& d = *Datas;
  // Adds a project and one row in each of five detail tables. Post leaves the new project as the
  // current row, and the detail rows take their link from it, so the project must be posted before
  // the first detail Append.
  auto ajouteProjet = [&d](const char16_t* aNom) {
    d.tblProjet.Append();
    d.tblProjet.FieldByName(u"PR_DESIGNATION").SetAsString(aNom);
    d.tblProjet.Post();
    const int64_t compteur = d.tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt();
    // Rows put into the details take their link from the master, without code.
    d.tblProjetTitre.Append();
    d.tblProjetTitre.FieldByName(u"PT_NUMERO").SetAsString(aNom);
    d.tblProjetTitre.Post();
    d.tblProjetChapitre.Append();
    d.tblProjetChapitre.FieldByName(u"PC_NUMERO").SetAsString(aNom);
    d.tblProjetChapitre.Post();
    d.tblProjetDetail.Append();
    d.tblProjetDetail.FieldByName(u"PD_NUMERO").SetAsString(aNom);
    d.tblProjetDetail.Post();
    d.tblSwForce.Append();
    d.tblSwForce.FieldByName(u"PS_NOM").SetAsString(aNom);
    d.tblSwForce.Post();
    d.tblProjetFamille.Append();
    // Posted with no field set by hand: the link taken from the master is enough for the row to be
    // accepted.
    d.tblProjetFamille.Post();
    return compteur;
  };
  const int64_t a = ajouteProjet(u"A");
  const int64_t b = ajouteProjet(u"B");
  ASSERT_NE(a, b);
  // Going back to the first project shows that the details follow each move of the master, not
  // just the first one.
  for (int64_t projet : {a, b, a}) {
    ASSERT_TRUE(d.tblProjet.Locate(u"PR_COMPTEUR", TzdVariant::Int64(projet), 0));
    const std::u16string nom = projet == a ? u"A" : u"B";
    // The table holds two rows, one for each project; a count of 1 means the link to the current
    // project filters it.
    EXPECT_EQ(d.tblProjetTitre.GetRecordCount(), 1);
    EXPECT_EQ(d.tblProjetTitre.FieldByName(u"PT_PROJET").GetAsLargeInt(), projet);
    EXPECT_EQ(d.tblProjetTitre.FieldByName(u"PT_NUMERO").GetAsString(), nom);
    EXPECT_EQ(d.tblProjetChapitre.GetRecordCount(), 1);
    EXPECT_EQ(d.tblProjetChapitre.FieldByName(u"PC_NUMERO").GetAsString(), nom);
    EXPECT_EQ(d.tblProjetDetail.GetRecordCount(), 1);
    EXPECT_EQ(d.tblProjetDetail.FieldByName(u"PD_NUMERO").GetAsString(), nom);
    EXPECT_EQ(d.tblSwForce.GetRecordCount(), 1);
    EXPECT_EQ(d.tblSwForce.FieldByName(u"PS_PROJET").GetAsLargeInt(), projet);
    EXPECT_EQ(d.tblProjetFamille.GetRecordCount(), 1);
    EXPECT_EQ(d.tblProjetFamille.FieldByName(u"PF_PROJET").GetAsLargeInt(), projet);
    // Nothing was added to these four, so a row here would have leaked in from another table, such
    // as one of tblSwForce showing up in tblSwFaiblesse.
    for (TzdTable* vide : {&d.tblSwFaiblesse, &d.tblSwFF, &d.tblTitreProposition, &d.tblFamilleProposition})
      EXPECT_EQ(vide->GetRecordCount(), 0);
  }
}

TEST_F(FenetreTest, UnCritereInsereSousUnReferentielPrendSonCompteur) {
  Demarre();
  TdmdDatas& d = *Datas;
  d.tblReferentiel.Append();
  d.tblReferentiel.Post();
  // The key is read after Post, and the new référentiel stays current, which is what gives the
  // criterion below its link.
  const int64_t referentiel = d.tblReferentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt();
  d.tblReferentielEvaluation.Append();
  d.tblReferentielEvaluation.Post();
  EXPECT_EQ(d.tblReferentielEvaluation.FieldByName(u"RE_REFERENTIEL").GetAsLargeInt(), referentiel);
  // The criteria query of the same référentiel finds it.
  d.qryEvaluation.ParamByName(u"RE_REFERENTIEL").SetAsLargeInt(referentiel);
  d.qryEvaluation.Open();
  EXPECT_EQ(d.qryEvaluation.GetRecordCount(), 1);
  d.qryEvaluation.Close();
}

TEST_F(FenetreTest, LaTableMemoireDesPropositionsSOuvreVide) {
  Demarre();
  TzdMemTable& m = Datas->tblmPropositions;
  m.Open();
  EXPECT_EQ(m.GetRecordCount(), 0);
  // Added in reverse alphabetical order, so that finding "Abeille" first proves the table sorts by
  // name; insertion order would give "zèbre".
  for (const char16_t* nom : {u"zèbre", u"Abeille"}) {
    m.Append();
    m.FieldByName(u"PR_NOM").SetAsString(nom);
    m.Post();
  }
  m.First();
  EXPECT_EQ(m.FieldByName(u"PR_NOM").GetAsString(), u"Abeille");
  // Closing a memory table drops its rows, so the next opening starts from zero again.
  m.Close();
  m.Open();
  EXPECT_EQ(m.GetRecordCount(), 0);
  m.Close();
}

TEST_F(FenetreTest, UneBaseIllisibleEstSignaleeEtLaFenetreResteCachee) {
  // "Datas" is a file: no folder can be made or read there.
  QFile bloque(Dossier.path() + QStringLiteral("/Datas"));
  ASSERT_TRUE(bloque.open(QIODevice::WriteOnly));
  bloque.close();
  // Built step by step so that FormCreate can be called inside the try block, with nothing after
  // it that would show the window.
  Main = std::make_unique<TdmdMain>();
  Datas = std::make_unique<TdmdDatas>(*Main);
  Fenetre = std::make_unique<TfrmMain>(zdcgDemarrageProgramme(*Main, *Datas));
  try {
    Fenetre->FormCreate();
    // FAIL records the failure and returns from the test; it does not throw, so the catch below
    // cannot swallow it.
    FAIL() << "the opening should have failed";
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
    // The message must name the folder, so that the user can tell which place could not be opened.
    EXPECT_TRUE(QString::fromStdU16String(e.Message()).contains(Dossier.path())) << e.what();
  }
  EXPECT_FALSE(Fenetre->isVisible());
  EXPECT_FALSE(Main->dbMain.GetActive());
}

TEST_F(FenetreTest, LeModeDistantEstRefuseAvantDeToucherLaBase) {
  // Letter case counts: "l" is not local mode.
  EcritIni("[Base]\r\nConnexion=l\r\n");
  Main = std::make_unique<TdmdMain>();
  Datas = std::make_unique<TdmdDatas>(*Main);
  Fenetre = std::make_unique<TfrmMain>(zdcgDemarrageProgramme(*Main, *Datas));
  // The refusal has to come before the opening: the database is still inactive afterwards.
  EXPECT_THROW(Fenetre->FormCreate(), EzdBaseException);
  EXPECT_FALSE(Main->dbMain.GetActive());
}

TEST_F(FenetreTest, LaVerificationDeMiseAJourQuiEchoueNArretePasLeDemarrage) {
  Main = std::make_unique<TdmdMain>();
  Datas = std::make_unique<TdmdDatas>(*Main);
  // The start-up structure is taken out first so that its update check can be replaced before the
  // window receives it.
  TzdcgDemarrage demarrage = zdcgDemarrageProgramme(*Main, *Datas);
  bool baseOuverteAvant = false;
  demarrage.VerificationMiseAJour = [this, &baseOuverteAvant] {
    // Noted before the throw: the flag proves that the check ran at all, and that the database was
    // already open when it did.
    baseOuverteAvant = Main->dbMain.GetActive();
    throw std::runtime_error("server unreachable");
  };
  Fenetre = std::make_unique<TfrmMain>(std::move(demarrage));
  EXPECT_NO_THROW(Fenetre->FormCreate());
  EXPECT_TRUE(baseOuverteAvant);
  EXPECT_TRUE(Datas->tblProjet.GetActive());
}

TEST(Sablier, LeCurseurRevientMemeQuandUneExceptionPasse) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  try {
    // The wait cursor lasts as long as this object. The throw below unwinds the block, and its
    // destructor restores the cursor before the catch is entered.
    TzdcgSablier sablier;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    throw std::runtime_error("échec");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// An object whose handler fails the way an engine call does.
class Fautif : public QObject {
 protected:
  // Throws from inside event delivery, where no caller in the test can catch it; the other event
  // types keep their normal handling.
  bool event(QEvent* aEvent) override {
    if (aEvent->type() == QEvent::User) throw std::runtime_error("panne simulée");
    return QObject::event(aEvent);
  }
};

TEST(Application, UneExceptionDansUnGestionnaireEstMontreeEtLaBouclePoursuit) {
  TzdcgMessagesScriptes messages;
  TzdcgMessages* ancien = zdcgInstalleMessages(&messages);
  Fautif fautif;
  // A posted event belongs to the queue, which deletes it, so it must be allocated with new.
  QCoreApplication::postEvent(&fautif, new QEvent(QEvent::User));
  bool suite = false;
  QTimer::singleShot(0, [&suite] { suite = true; });
  // Waits at most 100 times 20 ms, about two seconds. The timer can fire only if the loop outlived
  // the exception, so the flag is the proof that it goes on.
  for (int i = 0; i < 100 && !suite; ++i) QTest::qWait(20);
  ASSERT_TRUE(suite);
  QCoreApplication::processEvents();
  // The recorder is a local of this test, so the earlier handler must be back before it goes out
  // of scope.
  zdcgInstalleMessages(ancien);
  ASSERT_EQ(messages.Textes.size(), 1);
  EXPECT_TRUE(messages.Textes[0].startsWith(QStringLiteral("E: ")));
  EXPECT_TRUE(messages.Textes[0].contains(QStringLiteral("panne simulée")));
}

}  // namespace
