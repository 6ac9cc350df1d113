// The projet list against the real engine, in a data folder of its own
// (DORIX_HOME), driven through its widgets (clicks, keys, the scripted
// message boxes) and checked through a query of its own on the database.
#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/ListeProjet_frm.h"
#include "app/forms/Main_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgGrid.h"
#include "platform/data/zddataQuery.h"
#include "tests/app/ui/zdcgTexteTest.h"

namespace {


// Types a text key by key (press and release), accented letters included.
void Tape(QWidget* aBoite, const QString& aTexte) {
  // keyClick takes a plain character, which serves for ASCII. For a letter such as é (0xE9, above
  // 0x7F) the event carries the text itself, and Key_A is a mere filler because a line edit
  // inserts the event's text.
  for (const QChar c : aTexte) {
    if (c.unicode() < 0x80) QTest::keyClick(aBoite, c.toLatin1());
    else QTest::sendKeyEvent(QTest::Click, aBoite, Qt::Key_A, QString(c), Qt::NoModifier);
  }
}

// The tables below a projet (every projet table but Projet itself).
const char16_t* const kTablesEnfants[] = {
    u"Projet_Evaluation",    u"Projet_Titre",     u"Projet_Chapitre",     u"Projet_Detail",
    u"Projet_Sw_Force",      u"Projet_Sw_Faiblesse", u"Projet_Sw_Opportunite", u"Projet_Sw_Menace",
    u"Projet_Sw_FF",         u"Projet_Sw_OM",     u"Projet_Sw_FO",        u"Projet_Sw_FM",
    u"Titre_Proposition",    u"Chapitre_Proposition", u"Projet_Famille",  u"Famille_Proposition"};

// Fixture for the list over the data module's own tables. The list and the tests share the cursor
// of tblProjet, so a search or a click can be checked by reading its current record. What is
// really stored is read through Lecture, a separate query that leaves that cursor alone.
class ListeProjetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    Ancien = zdcgInstalleMessages(&Messages);
    // Starts each test without an entry form, whatever was installed before, and keeps the
    // previous opener for TearDown.
    AncienneSaisie = zdcgInstalleSaisieProjet({});
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    // The query works on the same open database but has its own cursor.
    Lecture.SetDatabase(&Main->dbMain);
  }
  void TearDown() override {
    // The list goes first because it works on the data module's tables. The query is closed while
    // its database still exists, and the data modules follow.
    Liste.reset();
    Lecture.Close();
    Datas.reset();
    Main.reset();
    zdcgInstalleSaisieProjet(std::move(AncienneSaisie));
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // Kept out of SetUp so that a test can first write projets or install an entry form. The wait
  // matters because the mouse and key events that follow need a window on the screen.
  void Ouvre() {
    Liste = std::make_unique<TfrmListeProjet>(*Datas);
    Liste->resize(700, 400);
    Liste->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Liste.get()));
  }

  // Finds a widget by both name and type, so a widget of the wrong class counts as missing. The
  // failure is not fatal and null is returned: a caller that goes on to use the pointer in detail
  // asserts it first.
  template <class T>
  T* Composant(const char* aNom) const {
    T* composant = Liste->findChild<T*>(QString::fromLatin1(aNom));
    EXPECT_NE(composant, nullptr) << aNom;
    return composant;
  }
  // Sends a real mouse event and does not call click(), so a disabled button ignores it as it
  // would for a user. The test of the locked list depends on this.
  void Clique(const char* aNom) { QTest::mouseClick(Composant<QPushButton>(aNom), Qt::LeftButton); }

  // Projets written directly, as another session would have left them.
  void Projet(const char* aNom, const char* aEtablissement) {
    // Goes through the same table that the list shows, and posts at once so that no edit is
    // pending when the list opens.
    TzdTable& t = Datas->tblProjet;
    t.Append();
    t.FieldByName(u"PR_DESIGNATION").SetAsString(U(aNom));
    t.FieldByName(u"PR_ETABLISSEMENT").SetAsString(U(aEtablissement));
    t.Post();
  }

  // The rows of a statement, each as its columns' texts joined by "|".
  QStringList Lignes(const std::u16string& aSql) {
    // The previous statement is closed before its text is replaced. The query is closed again
    // after reading, so that it holds no open result while the list modifies the tables.
    Lecture.Close();
    Lecture.GetSQL().SetText(aSql);
    Lecture.Open();
    QStringList lignes;
    // For example, a row with key 7 and name Autre comes back as "7|Autre". Tests that need single
    // values split the text on the bar again.
    for (Lecture.First(); !Lecture.GetEof(); Lecture.Next()) {
      QStringList colonnes;
      for (int32_t i = 0; i < Lecture.GetFieldCount(); ++i)
        colonnes << QString::fromStdU16String(Lecture.GetField(i).GetAsString());
      lignes << colonnes.join(QLatin1Char('|'));
    }
    Lecture.Close();
    return lignes;
  }
  // Compte(u"Projet", u"PR_COMPTEUR=5") runs "Select Count(*) From Projet Where PR_COMPTEUR=5"; an
  // empty filter drops the Where part. Anything but a single row gives -1, which cannot be
  // mistaken for a count.
  int Compte(const std::u16string& aTable, const std::u16string& aFiltre = u"") {
    QStringList l = Lignes(u"Select Count(*) From " + aTable + (aFiltre.empty() ? u"" : u" Where " + aFiltre));
    return l.size() == 1 ? l[0].toInt() : -1;
  }
  // The name in the record where the shared table stands, which is how the tests tell what row the
  // list has moved to.
  QString NomCourant() const {
    return QString::fromStdU16String(Datas->tblProjet.FieldByName(u"PR_DESIGNATION").GetAsString());
  }

  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  // Holds the opener that SetUp replaced, to be moved back by TearDown.
  TzdcgOuvertureSaisieProjet AncienneSaisie;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  TzdQuery Lecture;
  std::unique_ptr<TfrmListeProjet> Liste;
};

TEST_F(ListeProjetTest, ComposantsEtTextes) {
  Ouvre();
  EXPECT_EQ(Liste->objectName(), QStringLiteral("frmListeProjet"));
  EXPECT_EQ(Liste->windowTitle(), Tx(zdtx::TitreListeProjets));
  // The form variable points to the list while it lives. The end of this test destroys the list
  // and expects the variable to be null again, so no stale pointer is left for other code.
  EXPECT_EQ(frmListeProjet, Liste.get());
  struct Attendu {
    const char* Nom;
    const char* Texte;
    const char* Aide;
  };
  for (const Attendu& a : {Attendu{"btnAjouter", "Ajouter", "Ajoute un nouvel enregistrement"},
                           Attendu{"btnModifier", "Modifier", "Affiche la fenêtre de saisie"},
                           Attendu{"btnSupprimer", "Supprimer", "Supprime l'enregistrement sélectionné"},
                           Attendu{"btnFermer", "Fermer", "Sauvegarde les modifications et ferme la fenêtre"}}) {
    auto* bouton = Composant<QPushButton>(a.Nom);
    // Composant reports a missing button without stopping the test, so this assertion is what
    // keeps the next lines from using a null pointer.
    ASSERT_NE(bouton, nullptr);
    EXPECT_EQ(bouton->text(), Tx(a.Texte));
    EXPECT_EQ(bouton->toolTip(), Tx(a.Aide));
  }
  auto* grille = Composant<TzdcgGrid>("dbgTable");
  ASSERT_NE(grille, nullptr);
  QAbstractItemModel* modele = grille->model();
  // Fatal, because the header checks below rely on there being exactly these three columns.
  ASSERT_EQ(modele->columnCount(), 3);
  EXPECT_EQ(modele->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Nom"));
  EXPECT_EQ(modele->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Date"));
  EXPECT_EQ(modele->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Etablissement"));
  EXPECT_EQ(grille->columnWidth(0), 197);
  EXPECT_EQ(grille->columnWidth(1), 68);
  EXPECT_EQ(grille->columnWidth(2), 259);
  EXPECT_EQ(grille->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_NE(Composant<QWidget>("dbnvTable"), nullptr);
  EXPECT_NE(Composant<QLineEdit>("edtProjet"), nullptr);
  EXPECT_NE(Composant<QLineEdit>("edtEtablissement"), nullptr);
  auto* fermeture = Composant<QLabel>("labFermeture");
  ASSERT_NE(fermeture, nullptr);
  EXPECT_EQ(fermeture->text(), QStringLiteral("Veuillez fermer le formulaire de saisie"));
  // The list itself is on the screen, so a false here means that the label is hidden in its own
  // right and not merely through its parent.
  EXPECT_FALSE(fermeture->isVisible());
  Liste.reset();
  EXPECT_EQ(frmListeProjet, nullptr);
}

// Existant has a name and the created projet has none yet, which is how the queries below find the
// new row.
TEST_F(ListeProjetTest, AjouterCreeUnProjetDuJourAvecSesQuatreFamilles) {
  Projet("Existant", "Lycée");
  Ouvre();
  Clique("btnAjouter");
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
  // No entry form yet: nothing is left pending and the list stays usable.
  EXPECT_EQ(Datas->tblProjet.GetState(), dsBrowse);
  EXPECT_TRUE(Liste->isEnabled());

  const QStringList projets = Lignes(u"Select PR_COMPTEUR, PR_DATE, PR_REFERENTIEL, PR_DESIGNATION From Projet "
                                     u"Where PR_DESIGNATION Is Null");
  ASSERT_EQ(projets.size(), 1);
  const QStringList champs = projets[0].split(QLatin1Char('|'));
  // The day is taken again after the click, so a run that crosses midnight between the two would
  // differ.
  EXPECT_EQ(champs[1], QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
  EXPECT_TRUE(champs[2].isEmpty() || champs[2] == QStringLiteral("0")) << champs[2].toStdString();
  // As text, a null may read like an empty string or a zero, both accepted above. Counting the
  // non-null values in SQL settles that the field was left unset.
  EXPECT_EQ(Compte(u"Projet", u"PR_REFERENTIEL Is Not Null"), 0);
  // The list stands on the new projet.
  EXPECT_EQ(Datas->tblProjet.FieldByName(u"PR_COMPTEUR").GetAsString(), champs[0].toStdU16String());

  // Sorting by the counter gives the order of creation, so the comparison below also fixes the
  // order in which the familles are written.
  const QStringList familles =
      Lignes(u"Select PF_NOM From Projet_Famille Where PF_PROJET=" + champs[0].toStdU16String() +
             u" Order by PF_COMPTEUR");
  EXPECT_EQ(familles, (QStringList{Tx("Analyses internes et développement"), Tx("Analyses externes et contrôle"),
                                   Tx("Analyses croisées et innovations"),
                                   Tx("Analyses croisées et maîtrise des risques")}));
  // Counted over the whole table: the four belong to the new projet, and Existant, written
  // directly, received none.
  EXPECT_EQ(Compte(u"Projet_Famille"), 4);
}

// A famille that cannot be written takes the new projet back with it: no
// projet is left without its familles, and the user is told why.
TEST_F(ListeProjetTest, AjouterQuiEchoueNeLaisseAucunProjet) {
  Projet("Existant", "");
  Ouvre();
  // With the familles' table closed, the first famille cannot be written. The failure thus strikes
  // after the button has begun creating the projet.
  Datas->tblProjetFamille.Close();
  Clique("btnAjouter");
  ASSERT_EQ(Messages.Textes.size(), 1);
  EXPECT_TRUE(Messages.Textes[0].startsWith(QStringLiteral("E: "))) << Messages.Textes[0].toStdString();
  // Read from the database, not from the list's table, so a projet that was stored and merely
  // hidden from the grid would be found.
  EXPECT_EQ(Lignes(u"Select PR_DESIGNATION From Projet"), QStringList{QStringLiteral("Existant")});
  EXPECT_EQ(Datas->tblProjet.GetState(), dsBrowse);
  EXPECT_EQ(NomCourant(), QStringLiteral("Existant"));
  EXPECT_TRUE(Liste->isEnabled());
}

// The search follows the typing, so each key can move the cursor. Typing ÉTO stays on Étang for É
// and ÉT and reaches étoile with the O.
TEST_F(ListeProjetTest, RechercheParDebutSansCasseNiAccents) {
  for (const char* nom : {"Zèbre", "abeille", "ABRI", "Étang", "étoile"}) Projet(nom, "");
  // Starts on étoile, the last row. The first case must therefore go back to abeille, which a
  // search running only downwards from the current row would miss.
  Datas->tblProjet.Last();
  Ouvre();
  auto* projet = Composant<QLineEdit>("edtProjet");
  auto* grille = Composant<TzdcgGrid>("dbgTable");
  struct Cas {
    const char* Tape;
    const char* Trouve;
  };
  // The table's default order is the order of creation.
  for (const Cas& c : {Cas{"ab", "abeille"}, Cas{"ABR", "ABRI"}, Cas{"é", "Étang"}, Cas{"ÉTO", "étoile"},
                       Cas{"z", "Zèbre"}}) {
    projet->clear();
    Tape(projet, Tx(c.Tape));
    EXPECT_EQ(NomCourant(), Tx(c.Trouve)) << c.Tape;
    // GetRecNo counts from 1 and grid rows from 0. For ABRI, created third, the record number is 3
    // and the row is 2.
    EXPECT_EQ(grille->currentIndex().row(), Datas->tblProjet.GetRecNo() - 1) << c.Tape;
  }
  // No match and an empty box leave the current row where it was.
  QTest::keyClicks(projet, QStringLiteral("x"));
  EXPECT_EQ(NomCourant(), QStringLiteral("Zèbre"));
  projet->clear();
  // clear() empties the box from code. The key press adds a real keystroke on an empty box, which
  // must not match the first row.
  QTest::keyClick(projet, Qt::Key_Backspace);
  EXPECT_EQ(NomCourant(), QStringLiteral("Zèbre"));
}

TEST_F(ListeProjetTest, RechercheParEtablissement) {
  Projet("Un", "Collège Nord");
  Projet("Deux", "École Sud");
  Projet("Trois", "collège sud");
  Ouvre();
  auto* etablissement = Composant<QLineEdit>("edtEtablissement");
  Tape(etablissement, QStringLiteral("école"));
  EXPECT_EQ(NomCourant(), QStringLiteral("Deux"));
  etablissement->clear();
  // The first letters also fit Collège Nord; only the final S separates the two, so the search
  // ends on the third projet and not on the first.
  Tape(etablissement, QStringLiteral("COLLÈGE S"));
  EXPECT_EQ(NomCourant(), QStringLiteral("Trois"));
}

TEST_F(ListeProjetTest, SupprimerOuiEffaceLeProjetEtToutCeQuiEnDepend) {
  Projet("Autre", "");
  Ouvre();
  Clique("btnAjouter");  // the projet to delete, with its four familles
  // Kept now, because after the deletion the table stands on another projet and the key could no
  // longer be read.
  const std::u16string compteur = Datas->tblProjet.FieldByName(u"PR_COMPTEUR").GetAsString();
  // One row in every table below it.
  auto ajoute = [](TzdTable& aTable, const char16_t* aChamp = nullptr) {
    // No parent key is set here: the rows depend on the data module tying them to the current
    // records. The cascade check at the end would find leftovers if one were tied elsewhere.
    aTable.Append();
    if (aChamp) aTable.FieldByName(aChamp).SetAsString(u"x");
    aTable.Post();
  };
  ajoute(Datas->tblProjetEvaluation);
  ajoute(Datas->tblProjetTitre, u"PT_DESIGNATION");
  ajoute(Datas->tblProjetChapitre, u"PC_DESIGNATION");
  ajoute(Datas->tblProjetDetail, u"PD_DESIGNATION");
  for (TzdTable* t : {&Datas->tblSwForce, &Datas->tblSwFaiblesse, &Datas->tblSwOpportunite, &Datas->tblSwMenace,
                      &Datas->tblSwFF, &Datas->tblSwOM, &Datas->tblSwFO, &Datas->tblSwFM,
                      &Datas->tblTitreProposition, &Datas->tblChapitreProposition, &Datas->tblFamilleProposition})
    ajoute(*t);
  // Without this check a table that never received a row would pass the "all gone" test below for
  // the wrong reason.
  for (const char16_t* table : kTablesEnfants) ASSERT_GT(Compte(table), 0) << QString::fromStdU16String(table).toStdString();

  // Non keeps everything.
  Messages.Reponses = {false};
  // The scripted answer is false, so the question must appear and nothing may change. The counts
  // after it are the two projets and the four familles.
  Clique("btnSupprimer");
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("Q: ") + Tx(zdtx::SupprimerProjet)});
  EXPECT_EQ(Compte(u"Projet"), 2);
  EXPECT_EQ(Compte(u"Projet_Famille"), 4);

  // Oui deletes the projet and, by the cascades, every row below it.
  Messages.Textes.clear();
  // The messages were cleared just before, so the comparison below covers this second question
  // alone.
  Messages.Reponses = {true};
  Clique("btnSupprimer");
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("Q: ") + Tx(zdtx::SupprimerProjet)});
  EXPECT_EQ(Lignes(u"Select PR_DESIGNATION From Projet"), QStringList{QStringLiteral("Autre")});
  // Checked by key as well as by name, since the new projet never had a name.
  EXPECT_EQ(Compte(u"Projet", u"PR_COMPTEUR=" + compteur), 0);
  for (const char16_t* table : kTablesEnfants)
    EXPECT_EQ(Compte(table), 0) << QString::fromStdU16String(table).toStdString();
  // The cursor has to land on the remaining projet, or the next button would act on a record that
  // no longer exists.
  EXPECT_EQ(NomCourant(), QStringLiteral("Autre"));
}

TEST_F(ListeProjetTest, SupprimerSurUneListeVideNeFaitRien) {
  Ouvre();
  // A yes is ready, so a question asked by mistake would not stop the deletion. The empty message
  // list shows that none was asked.
  Messages.Reponses = {true};
  Clique("btnSupprimer");
  Clique("btnModifier");
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(Compte(u"Projet"), 0);
  EXPECT_EQ(Datas->tblProjet.GetState(), dsBrowse);
  EXPECT_TRUE(Liste->isEnabled());
}

TEST_F(ListeProjetTest, ListeVerrouilleeTantQueLaSaisieExiste) {
  Projet("Premier", "");
  Projet("Second", "");
  // Becomes null by itself when the form is deleted, so the opener below knows that it must make a
  // new one.
  QPointer<QWidget> saisie;
  int ouvertures = 0;
  QString projetOuvert;
  // Stands in for the entry form. It counts the openings and notes the current projet at the
  // moment of the call. The lambda refers to local variables, so it must not be called once the
  // test body has ended.
  zdcgInstalleSaisieProjet([&]() -> QWidget* {
    ++ouvertures;
    projetOuvert = NomCourant();
    if (!saisie) saisie = new QWidget;
    return saisie;
  });
  Ouvre();
  auto* fermeture = Composant<QLabel>("labFermeture");
  auto* grille = Composant<TzdcgGrid>("dbgTable");

  // Modifier opens the entry form on the current row and locks the list.
  Datas->tblProjet.Last();
  // The current row is the second projet, and the opener must already see it there: the form works
  // on the table's current record.
  Clique("btnModifier");
  EXPECT_EQ(ouvertures, 1);
  EXPECT_EQ(projetOuvert, QStringLiteral("Second"));
  EXPECT_FALSE(Liste->isEnabled());
  EXPECT_TRUE(fermeture->isVisible());
  // A locked list does not answer its buttons.
  Clique("btnAjouter");
  // Still two projets: the click on the locked list created nothing.
  EXPECT_EQ(Compte(u"Projet"), 2);

  // The entry form gives the list back when it closes.
  Liste->DeverrouilleListe();
  // The list was unlocked by hand just before, so this deletion must be harmless to a list that is
  // already free. Further down, the deletion alone has to unlock it.
  delete saisie.data();
  EXPECT_TRUE(Liste->isEnabled());
  EXPECT_FALSE(fermeture->isVisible());

  // A double-click on a row opens it too; the entry form going unlocks.
  const QRect rangee = grille->visualRect(grille->model()->index(0, 0));
  // visualRect gives coordinates within the viewport, so the events go there and not to the grid.
  // The single click comes first, as it does in a real double-click, and puts the cursor on
  // Premier.
  QTest::mouseClick(grille->viewport(), Qt::LeftButton, Qt::NoModifier, rangee.center());
  QTest::mouseDClick(grille->viewport(), Qt::LeftButton, Qt::NoModifier, rangee.center());
  EXPECT_EQ(ouvertures, 2);
  EXPECT_EQ(projetOuvert, QStringLiteral("Premier"));
  EXPECT_FALSE(Liste->isEnabled());
  delete saisie.data();
  EXPECT_TRUE(Liste->isEnabled());
  EXPECT_FALSE(fermeture->isVisible());

  // Ajouter opens the new projet in edit state.
  Clique("btnAjouter");
  EXPECT_EQ(ouvertures, 3);
  // With an entry form installed, the new projet stays open for input. Without one, the earlier
  // test expects dsBrowse.
  EXPECT_EQ(Datas->tblProjet.GetState(), dsEdit);
  EXPECT_FALSE(Liste->isEnabled());
  // Posts the pending edit before the form goes, so that the third projet is stored when it is
  // counted.
  Datas->tblProjet.Post();
  delete saisie.data();
  EXPECT_EQ(Compte(u"Projet"), 3);
}

// Through the main window: "Projets" opens the real list, "Fermer" closes
// its tab and clears the form variable.
TEST_F(ListeProjetTest, OuvertParProjetsEtFermeParFermer) {
  TzdcgDemarrage demarrage;  // the database is already open
  // A local window, so it is destroyed before TearDown closes the database beneath it.
  TfrmMain fenetre(demarrage);
  fenetre.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fenetre));
  fenetre.findChild<QAction*>(QStringLiteral("actProjet"))->trigger();
  QWidget* forme = fenetre.Forme(QStringLiteral("frmListeProjet"));
  ASSERT_NE(forme, nullptr);
  // Checks the real class name, because the window finds its forms by object name and another
  // widget could bear the same one.
  ASSERT_STREQ(forme->metaObject()->className(), "TfrmListeProjet") << forme->objectName().toStdString();
  auto* liste = qobject_cast<TfrmListeProjet*>(forme);
  ASSERT_NE(liste, nullptr);
  EXPECT_EQ(frmListeProjet, liste);
  EXPECT_EQ(fenetre.pgcMain()->tabText(1), Tx(zdtx::TitreListeProjets));
  fenetre.pgcMain()->setCurrentIndex(0);  // Fermer closes the list's own tab
  QTest::mouseClick(liste->findChild<QPushButton*>(QStringLiteral("btnFermer")), Qt::LeftButton);
  // Lets the events posted by the click run, so that a closing put off to the event loop is over
  // before the checks.
  QTest::qWait(0);
  QCoreApplication::sendPostedEvents();
  // One tab remains, the one at index 0 that was there before the list opened.
  EXPECT_EQ(fenetre.pgcMain()->count(), 1);
  EXPECT_EQ(fenetre.Forme(QStringLiteral("frmListeProjet")), nullptr);
  EXPECT_EQ(frmListeProjet, nullptr);
}

}  // namespace
