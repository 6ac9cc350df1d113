// The SWOT part of the projet entry form against the real engine, in a data
// folder of its own: a host window with the four pages it builds into, a
// projet with a titre and a chapitre made through the tables, driven through
// its buttons and its two dialogs (found as the active modal window) and
// checked through a query of its own on the database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/SaisieProjetSwot.h"
#include "app/forms/SaisieSwotSynthese_frm.h"
#include "app/forms/SaisieSwot_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgPalette.h"
#include "platform/data/zddataQuery.h"
#include "tests/app/ui/zdcgTexteTest.h"

namespace {

// Gives an integer as the UTF-16 text that the SQL strings below are concatenated from, mostly
// keys and orders.
std::u16string N(int64_t aValeur) { return QString::number(aValeur).toStdU16String(); }

// The form and the Datas tables do the writing, while expectations are read back through Lecture,
// so they see what reached the database and not what a table still holds in an unposted row. Each
// test runs on a new fixture, hence on an empty database holding just the rows SetUp makes.
class SaisieProjetSwotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    // Set before the data modules are created and the database is opened, since the test's own
    // folder has to be known by then.
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    // From here on questions are answered from Messages.Reponses and every text shown is kept in
    // Messages.Textes, so no message box blocks a test. The previous handler is kept for TearDown.
    Ancien = zdcgInstalleMessages(&Messages);
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    Lecture.SetDatabase(&Main->dbMain);

    // Another projet first, with items of its own, then the projet edited.
    Autre = Projet("Autre projet");
    // Made last so that it is the current projet: the titre below takes its link from it, the
    // chapitre takes its own from the titre, and the form then works on this projet. Swapping the
    // two projets would attach everything to the other one.
    Courant = Projet("Projet courant");
    Titre = Ligne(Datas->tblProjetTitre, {{u"PT_NUMERO", u"1"}, {u"PT_DESIGNATION", u"Titre un"}}, u"PT_COMPTEUR");
    Chapitre =
        Ligne(Datas->tblProjetChapitre, {{u"PC_NUMERO", u"1.1"}, {u"PC_DESIGNATION", u"Chapitre"}}, u"PC_COMPTEUR");

    Hote = std::make_unique<QWidget>();
    auto* colonne = new QVBoxLayout(Hote.get());
    Pages = new QTabWidget(Hote.get());
    colonne->addWidget(Pages);
    // The order counts: the pages are handed to the form by index just below, and the focus test
    // selects index 1 to show the familles.
    for (const char* nom : {"tsAnalysePreliminaire", "tsElaborationRecomandation", "tsTitre", "tsChapitre"}) {
      auto* page = new QWidget(Pages);
      page->setObjectName(QString::fromLatin1(nom));
      Pages->addTab(page, QString::fromLatin1(nom));
    }
    Swot = std::make_unique<TzdcgSaisieProjetSwot>(*Datas, Pages->widget(0), Pages->widget(1),
                                                   Pages->widget(2), Pages->widget(3));
    Hote->resize(1000, 700);
    // Clicks and focus changes need a window that is really on screen, so SetUp waits until it is
    // exposed.
    Hote->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Hote.get()));
  }
  // Takes things down in reverse: the form first, as it uses both the pages and the tables, then
  // its host. Lecture is closed while the database it points to still exists. The message handler
  // is put back before Messages itself is destroyed with the fixture.
  void TearDown() override {
    Swot.reset();
    Hote.reset();
    Lecture.Close();
    Datas.reset();
    Main.reset();
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // A projet made through the table; it stays the current one.
  int64_t Projet(const char* aNom) {
    TzdTable& t = Datas->tblProjet;
    t.Append();
    t.FieldByName(u"PR_DESIGNATION").SetAsString(U(aNom));
    t.Post();
    // The key is not set by the caller; it is read from the row that Post leaves current.
    return t.FieldByName(u"PR_COMPTEUR").GetAsLargeInt();
  }
  // A row appended to a table (its link from its master); gives aCle.
  int64_t Ligne(TzdTable& aTable, std::initializer_list<std::pair<const char16_t*, std::u16string>> aValeurs,
                const char16_t* aCle) {
    aTable.Append();
    for (const auto& [champ, valeur] : aValeurs) aTable.FieldByName(champ).SetAsString(valeur);
    aTable.Post();
    // Post leaves the new row current, so this reads the key it was given. Later calls on a detail
    // table hang their rows on that same current row.
    return aTable.FieldByName(aCle).GetAsLargeInt();
  }
  // Writes aNombre rows straight into the database, numbered from 1. With prefix ST and link
  // PROJET it fills ST_PROJET, ST_ORDRE and ST_NOM, giving "Direct 1", "Direct 2" and so on. An
  // open table has to be refreshed before the form can count these rows.
  void ElementsDirects(const std::u16string& aTable, const char16_t* aPrefixe, const char16_t* aLien, int64_t aParent,
                       int aNombre) {
    for (int i = 1; i <= aNombre; ++i)
      Execute(u"Insert into " + aTable + u" (" + aPrefixe + u"_" + aLien + u", " + aPrefixe + u"_ORDRE, " + aPrefixe +
              u"_NOM) values (" + N(aParent) + u", " + N(i) + u", 'Direct " + N(i) + u"')");
  }

  // Searches the whole host window by object name and by class, so a widget of another type under
  // the right name fails too. A miss is recorded as a failure and returns null, which lets the
  // test go on.
  template <class T>
  T* Composant(const char* aNom) const {
    T* composant = Hote->findChild<T*>(QString::fromLatin1(aNom));
    EXPECT_NE(composant, nullptr) << aNom;
    return composant;
  }
  // The click is handled before this returns; when it opens a modal dialog, that means once the
  // dialog has closed.
  void Clique(const char* aNom) {
    if (auto* bouton = Composant<QPushButton>(aNom)) QTest::mouseClick(bouton, Qt::LeftButton);
  }
  // Clicks aBouton, which opens a modal dialog, and runs aAction on it once
  // shown; false when no dialog came up.
  bool Dialogue(const char* aBouton, std::function<void(QDialog&)> aAction) {
    bool vu = false;
    // Queued before the click, because the click does not return while the dialog is open. The
    // timer then fires inside the dialog's own event loop, where the dialog is the active modal
    // window.
    QTimer::singleShot(0, [&] {
      auto* dialogue = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialogue == nullptr) return;
      vu = true;
      // The action has to end by closing the dialog, usually through Bouton; until it does, the
      // click below stays blocked.
      aAction(*dialogue);
    });
    Clique(aBouton);
    // When the click opened nothing, the timer is still waiting. It has to run here, while vu and
    // aAction, which it holds by reference, are still alive.
    QCoreApplication::processEvents();
    return vu;
  }
  static void Saisit(QDialog& aDialogue, const char* aNom, const QString& aTexte) {
    if (auto* edit = aDialogue.findChild<QLineEdit*>(QString::fromLatin1(aNom))) {
      // Typed as the user would; accented letters have no key code here.
      edit->selectAll();
      edit->insert(aTexte);
    } else if (auto* memo = aDialogue.findChild<QPlainTextEdit*>(QString::fromLatin1(aNom))) {
      memo->setPlainText(aTexte);
    } else {
      // A name that matches neither kind of field fails the test instead of leaving the value
      // silently unset.
      ADD_FAILURE() << aNom;
    }
  }
  // The assertion returns from this helper alone; the action that called it carries on.
  static void Bouton(QDialog& aDialogue, const char* aNom) {
    QPushButton* bouton = aDialogue.findChild<QPushButton*>(QString::fromLatin1(aNom));
    ASSERT_NE(bouton, nullptr) << aNom;
    QTest::mouseClick(bouton, Qt::LeftButton);
  }
  static QString Texte(QDialog& aDialogue, const char* aNom) {
    if (auto* edit = aDialogue.findChild<QLineEdit*>(QString::fromLatin1(aNom))) return edit->text();
    if (auto* memo = aDialogue.findChild<QPlainTextEdit*>(QString::fromLatin1(aNom))) return memo->toPlainText();
    if (auto* label = aDialogue.findChild<QLabel*>(QString::fromLatin1(aNom))) return label->text();
    // A missing field gives a text of its own, so it cannot pass for an empty one where a test
    // expects QString().
    return QStringLiteral("<absent>");
  }
  static QComboBox* Liste(QDialog& aDialogue, const char* aNom) {
    return aDialogue.findChild<QComboBox*>(QString::fromLatin1(aNom));
  }

  // Runs a statement that returns no rows. It shares Lecture with Lignes, so the query is closed
  // before its text is replaced.
  void Execute(const std::u16string& aSql) {
    Lecture.Close();
    Lecture.GetSQL().SetText(aSql);
    Lecture.ExecSQL();
  }
  // The rows of a statement, each as its columns' texts joined by "|".
  QStringList Lignes(const std::u16string& aSql) {
    Lecture.Close();
    Lecture.GetSQL().SetText(aSql);
    Lecture.Open();
    QStringList lignes;
    for (Lecture.First(); !Lecture.GetEof(); Lecture.Next()) {
      QStringList colonnes;
      // A NULL comes out as an empty text: a row with 3, 0 and NULL reads "3|0|". Telling NULL
      // from an empty value takes an "is null" condition in the statement.
      for (int32_t i = 0; i < Lecture.GetFieldCount(); ++i)
        colonnes << QString::fromStdU16String(Lecture.GetField(i).GetAsString());
      lignes << colonnes.join(QLatin1Char('|'));
    }
    Lecture.Close();
    return lignes;
  }
  // The propositions offered, by name.
  QStringList Offertes() {
    QStringList noms;
    TzdMemTable& t = Datas->tblmPropositions;
    // Before ChargePropositions has filled it the list may not be open, which counts as nothing
    // offered.
    if (!t.GetActive()) return noms;
    // Rows are numbered from 1, while the values of a row are indexed from 0; the name is the
    // second value.
    for (int32_t i = 1; i <= t.GetRecordCount(); ++i) {
      const std::vector<TzdVariant> ligne = t.GetRowValues(i);
      noms << QString::fromStdU16String(ligne[1].AsText());
    }
    return noms;
  }
  // Adds a crossing item through its button and the dialog.
  void AjouteCroisement(const char* aSuffixe, const QString& aNom) {
    // The suffix "FF" gives "btnFFAjouter". The array is a named variable so that the pointer
    // taken from it stays valid for the whole call.
    const QByteArray bouton = QByteArray("btn") + aSuffixe + "Ajouter";
    EXPECT_TRUE(Dialogue(bouton.constData(), [&](QDialog& d) {
      Saisit(d, "edtLibelle", aNom);
      Bouton(d, "btnValider");
    })) << aSuffixe;
  }

  // Declared first so that it is destroyed last: the folder is removed once nothing in the fixture
  // uses its files.
  QTemporaryDir Dossier;
  // The recorded texts start with their kind: "Q: " for a question, "I: " for an information, "E:
  // " for an error.
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  TzdQuery Lecture;
  std::unique_ptr<QWidget> Hote;
  QTabWidget* Pages = nullptr;
  std::unique_ptr<TzdcgSaisieProjetSwot> Swot;
  int64_t Autre = 0, Courant = 0, Titre = 0, Chapitre = 0;
};

// Checks that the widgets exist under the names and classes the other tests look them up by, then
// a sample of titles and hints.
TEST_F(SaisieProjetSwotTest, ComposantsEtAides) {
  for (const char* nom :
       {"dbgSwForce", "dbgSwFaiblesse", "dbgSwOpportunite", "dbgSwMenace", "dbgSyntheseFF", "dbgSyntheseOM",
        "dbgSyntheseFO", "dbgSyntheseFM", "dbgTitreProposition", "dbgChapitreProposition", "dbgPropositions",
        "dbgProjetFamille", "dbgFamilleProposition"})
    Composant<TzdcgGrid>(nom);
  for (const char* nom : {"tsAPSwot", "tsAPAnalyse", "pnlFamille"}) Composant<QWidget>(nom);
  EXPECT_EQ(Composant<QGroupBox>("pnlTitreFO")->title(), Tx(zdtx::FamilleInnovation));
  struct Aide {
    const char* Nom;
    const char* Texte;
  };
  // The hints are compared character for character, so spacing and spelling here have to match
  // those of the form.
  for (const Aide& a : {Aide{"btnForceAjouter", "Ajoute un élément"}, Aide{"btnFFRecule", "Recule l'élément sélectionné"},
                        Aide{"btnPropositionAffecter", "Ajoute la proposition à  la famille sélectionnée"},
                        Aide{"btnPropositionSupprimer", "Supprime définitivement la propsition sélectionnée"}})
    EXPECT_EQ(Composant<QPushButton>(a.Nom)->toolTip(), Tx(a.Texte)) << a.Nom;
}

TEST_F(SaisieProjetSwotTest, OrdreDesCroisementsParProjetEtDeplacements) {
  // Three rows of the other projet in the same table: the first item added to the current projet
  // must still get order 1, where a maximum taken over the whole table would give 4.
  ElementsDirects(u"Projet_Sw_FF", u"ST", u"PROJET", Autre, 3);
  AjouteCroisement("FF", QStringLiteral("Premier"));
  AjouteCroisement("FF", QStringLiteral("Second"));
  const std::u16string ordre = u"Select ST_NOM, ST_ORDRE From Projet_Sw_FF Where ST_PROJET = " + N(Courant) +
                               u" Order by ST_ORDRE";
  EXPECT_EQ(Lignes(ordre), QStringList({"Premier|1", "Second|2"}));
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Sw_FF Where ST_PROJET = " + N(Autre)), QStringList{"3"});

  // The new item is the current one: forward puts it first, back again.
  ASSERT_EQ(Datas->tblSwFF.FieldByName(u"ST_NOM").GetAsString(), u"Second");
  Clique("btnFFAvance");
  EXPECT_EQ(Lignes(ordre), QStringList({"Second|1", "Premier|2"}));
  Clique("btnFFAvance");  // already first: nothing changes
  EXPECT_EQ(Lignes(ordre), QStringList({"Second|1", "Premier|2"}));
  // The cursor followed the item to first place, so moving it back swaps the two orders again and
  // restores the starting list.
  Clique("btnFFRecule");
  EXPECT_EQ(Lignes(ordre), QStringList({"Premier|1", "Second|2"}));
  EXPECT_EQ(Datas->tblSwFF.FieldByName(u"ST_NOM").GetAsString(), u"Second");

  // Modify loads the current row and writes it back.
  EXPECT_TRUE(Dialogue("btnFFModifier", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), Tx(zdtx::TitreSaisieSwotSynthese));
    EXPECT_EQ(Texte(d, "pnlTitre"), Tx(zdtx::FamilleInterne));
    EXPECT_EQ(Texte(d, "edtLibelle"), QStringLiteral("Second"));
    Saisit(d, "edtLibelle", QStringLiteral("Deuxième"));
    Saisit(d, "mmoCommentaire", QStringLiteral("note"));
    Bouton(d, "btnValider");
  }));
  // Modifying changes the name and the comment but keeps the order: the row is still number 2 of
  // its projet.
  EXPECT_EQ(Lignes(u"Select ST_NOM, ST_COMMENTAIRE, ST_ORDRE From Projet_Sw_FF Where ST_ORDRE = 2 and ST_PROJET = " +
                   N(Courant)),
            QStringList{Tx("Deuxième|note|2")});
  // The dialog's global pointer must be null again once the dialog has closed.
  EXPECT_EQ(frmSaisieSwotSynthese, nullptr);

  // Delete asks first; Non keeps the row.
  Messages.Reponses = {false, true};
  Clique("btnFFSupprimer");
  EXPECT_EQ(Lignes(ordre).size(), 2);
  Clique("btnFFSupprimer");
  EXPECT_EQ(Lignes(ordre).size(), 1);
  EXPECT_EQ(Messages.Textes.first(), QStringLiteral("Q: ") + Tx(zdtx::EffacerEnregistrement));
}

// The lists differ when empty: "Modifier" acts as an add for FF, OM and the chapitre's
// propositions, but opens nothing for FO or the Forces.
TEST_F(SaisieProjetSwotTest, ModifierSurUneListeVide) {
  // FF: the dialog opens with empty fields and adds an item with an order.
  EXPECT_TRUE(Dialogue("btnFFModifier", [&](QDialog& d) {
    EXPECT_EQ(Texte(d, "edtLibelle"), QString());
    EXPECT_EQ(Texte(d, "mmoCommentaire"), QString());
    Saisit(d, "edtLibelle", QStringLiteral("Ajouté"));
    Bouton(d, "btnValider");
  }));
  // FF and OM share one dialog, so this checks that the item went to the list whose button was
  // clicked.
  EXPECT_EQ(Lignes(u"Select ST_NOM, ST_ORDRE From Projet_Sw_OM"), QStringList());
  EXPECT_EQ(Lignes(u"Select ST_NOM, ST_ORDRE From Projet_Sw_FF"), QStringList{Tx("Ajouté|1")});
  // FO, a SWOT list and "Annuler": nothing opens or nothing is written.
  EXPECT_FALSE(Dialogue("btnFOModifier", [](QDialog& d) { Bouton(d, "btnAnnuler"); }));
  EXPECT_FALSE(Dialogue("btnForceModifier", [](QDialog& d) { Bouton(d, "btnAnnuler"); }));
  EXPECT_TRUE(Dialogue("btnOMModifier", [&](QDialog& d) {
    Saisit(d, "edtLibelle", QStringLiteral("Abandonné"));
    Bouton(d, "btnAnnuler");
  }));
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Sw_OM"), QStringList{"0"});
  // Cancelling must also leave the table out of insert state, or the abandoned row could be posted
  // later.
  EXPECT_EQ(Datas->tblSwOM.GetState(), dsBrowse);
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
}

// A level is stored as the index of its choice in the list, from 0 to 3, and no choice (-1) is
// stored as NULL. The test takes each of these through an add, a reload and a change.
TEST_F(SaisieProjetSwotTest, DialogueSwotAjoutEtModification) {
  EXPECT_TRUE(Dialogue("btnForceAjouter", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), Tx(zdtx::TitreSaisieSwot));
    EXPECT_EQ(Texte(d, "pnlTitre"), Tx(zdtx::Forces));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("pnlTitre"))->palette().color(QPalette::Window),
              QColor(118, 201, 216));
    QComboBox* impact = Liste(d, "cbbImpact");
    ASSERT_NE(impact, nullptr);
    EXPECT_EQ(impact->count(), 4);
    EXPECT_EQ(impact->itemText(3), Tx("Très fort"));
    EXPECT_EQ(Liste(d, "cbbRessource")->itemText(1), QStringLiteral("Moyennes"));
    EXPECT_EQ(Liste(d, "cbbPerennite")->itemText(2), QStringLiteral("Forte"));
    EXPECT_EQ(impact->currentIndex(), -1);
    Saisit(d, "edtLibelle", QStringLiteral("Équipe soudée"));
    impact->setCurrentIndex(3);
    // Index 0 is a real choice and must be stored as 0, not be mistaken for an empty one.
    Liste(d, "cbbRessource")->setCurrentIndex(0);
    Saisit(d, "mmoCommentaire", QStringLiteral("depuis 2010"));
    Bouton(d, "btnValider");
  }));
  const std::u16string force =
      u"Select PS_NOM, PS_NI, PS_NR, PS_NP, PS_COMMENTAIRE From Projet_Sw_Force Where PS_PROJET = " + N(Courant);
  // Impact 3 and ressource 0 are stored as such; pérennité was left at -1, hence the empty text
  // between the last two bars.
  EXPECT_EQ(Lignes(force), QStringList{Tx("Équipe soudée|3|0||depuis 2010")});
  // Lignes shows NULL and an empty value alike, so the NULL is checked by the statement itself.
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Sw_Force Where PS_NP is null"), QStringList{"1"});

  EXPECT_TRUE(Dialogue("btnForceModifier", [&](QDialog& d) {
    EXPECT_EQ(Texte(d, "edtLibelle"), Tx("Équipe soudée"));
    EXPECT_EQ(Liste(d, "cbbImpact")->currentIndex(), 3);
    EXPECT_EQ(Liste(d, "cbbRessource")->currentIndex(), 0);
    EXPECT_EQ(Liste(d, "cbbPerennite")->currentIndex(), -1);
    EXPECT_EQ(Texte(d, "mmoCommentaire"), QStringLiteral("depuis 2010"));
    Liste(d, "cbbPerennite")->setCurrentIndex(2);
    // Going back to -1 has to erase the stored 3, not keep it: the row then reads "||0|2" after
    // its name.
    Liste(d, "cbbImpact")->setCurrentIndex(-1);
    Bouton(d, "btnValider");
  }));
  EXPECT_EQ(Lignes(force), QStringList{Tx("Équipe soudée||0|2|depuis 2010")});

  // A Menaces item: its own colour.
  EXPECT_TRUE(Dialogue("btnMenaceAjouter", [&](QDialog& d) {
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("pnlTitre"))->palette().color(QPalette::Window),
              QColor(237, 106, 98));
    Bouton(d, "btnAnnuler");
  }));
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Sw_Menace"), QStringList{"0"});
}

TEST_F(SaisieProjetSwotTest, DialoguePropositionOrdreSousSonParent) {
  // Orders 1 and 2 under this titre, 5 under another titre of another projet.
  ElementsDirects(u"Titre_Proposition", u"PP", u"PARENT", Titre, 2);
  // A parent key that no titre has here. Were the next order taken over the whole table, this row
  // would make it 6 and not the expected 3.
  Execute(u"Insert into Titre_Proposition (PP_PARENT, PP_ORDRE, PP_NOM) values (" + N(Titre + 1000) +
          u", 5, 'Ailleurs')");
  // The rows above bypassed the table, which has to be read again before the form works on it.
  Datas->tblTitreProposition.Refresh();
  EXPECT_TRUE(Dialogue("btnTitrePropositionAjouter", [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), Tx(zdtx::TitreSaisieProposition));
    EXPECT_EQ(Texte(d, "pnlTitre"), Tx(zdtx::Propositions));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("pnlTitre"))->palette().color(QPalette::Window),
              QColor(192, 192, 192));
    Saisit(d, "edtLibelle", QStringLiteral("Former"));
    Liste(d, "cbbImpact")->setCurrentIndex(1);
    Bouton(d, "btnValider");
  }));
  EXPECT_EQ(Lignes(u"Select PP_NOM, PP_ORDRE, PP_NI From Titre_Proposition Where PP_PARENT = " + N(Titre) +
                   u" Order by PP_ORDRE"),
            QStringList({"Direct 1|1|", "Direct 2|2|", "Former|3|1"}));

  // The item just added is the current row, so "Modifier" loads it without any selection.
  EXPECT_TRUE(Dialogue("btnTitrePropositionModifier", [&](QDialog& d) {
    EXPECT_EQ(Texte(d, "edtLibelle"), QStringLiteral("Former"));
    EXPECT_EQ(Liste(d, "cbbImpact")->currentIndex(), 1);
    Saisit(d, "edtLibelle", QStringLiteral("Former vite"));
    Bouton(d, "btnValider");
  }));
  EXPECT_EQ(Lignes(u"Select PP_NOM, PP_ORDRE From Titre_Proposition Where PP_ORDRE = 3"),
            QStringList{"Former vite|3"});

  // The chapitre's list: empty, "Modifier" adds the first one.
  EXPECT_TRUE(Dialogue("btnChapitrePropositionModifier", [&](QDialog& d) {
    Saisit(d, "edtLibelle", QStringLiteral("Mesurer"));
    Bouton(d, "btnValider");
  }));
  // The first proposition gets order 1, and its parent is the current chapitre although the dialog
  // never asked for one.
  EXPECT_EQ(Lignes(u"Select PP_NOM, PP_ORDRE, PP_PARENT From Chapitre_Proposition"),
            QStringList{"Mesurer|1|" + QString::number(Chapitre)});
}

// A list holds at most 127 items. With 126 in place the next add succeeds with order 127; the one
// after is refused with an error before any dialog opens.
TEST_F(SaisieProjetSwotTest, CentVingtHuitiemeElementRefuse) {
  struct Cas {
    const char* Suffixe;
    std::u16string Table;
    const char16_t* Prefixe;
    const char16_t* Lien;
    int64_t Parent;
    TzdTable* Composant;
  };
  // One list hangs on the projet and the other on the titre, so the limit is checked for both
  // kinds of parent.
  for (const Cas& c : {Cas{"FF", u"Projet_Sw_FF", u"ST", u"PROJET", Courant, &Datas->tblSwFF},
                       Cas{"TitreProposition", u"Titre_Proposition", u"PP", u"PARENT", Titre,
                           &Datas->tblTitreProposition}}) {
    SCOPED_TRACE(c.Suffixe);
    // Both cases share the recorder, and the error expected in the first must not be counted in
    // the second.
    Messages.Textes.clear();
    ElementsDirects(c.Table, c.Prefixe, c.Lien, c.Parent, 126);
    c.Composant->Refresh();
    const QByteArray bouton = QByteArray("btn") + c.Suffixe + "Ajouter";
    EXPECT_TRUE(Dialogue(bouton.constData(), [&](QDialog& d) {
      Saisit(d, "edtLibelle", QStringLiteral("Dernier"));
      Bouton(d, "btnValider");
    }));
    // The statement has no parent condition: in this test the table holds rows of a single parent,
    // so the maximum and the count both give 127.
    const std::u16string ordre = u"Select Max(" + std::u16string(c.Prefixe) + u"_ORDRE), Count(*) From " + c.Table;
    EXPECT_EQ(Lignes(ordre), QStringList{"127|127"});
    EXPECT_TRUE(Messages.Textes.isEmpty());
    // The action runs only if a dialog does open; it would then close it, so the test fails
    // instead of hanging.
    EXPECT_FALSE(Dialogue(bouton.constData(), [](QDialog& d) { Bouton(d, "btnAnnuler"); }));
    EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("E: ") + Tx(zdtx::ListePleine)});
    EXPECT_EQ(Lignes(ordre), QStringList{"127|127"});
  }
}

// The same level can mean good or bad. An impact of 0 is red for a force but green for a
// faiblesse, and a ressource of 0 is green, since needing little is good. A NULL level gets no
// colour.
TEST_F(SaisieProjetSwotTest, CouleursDesNiveaux) {
  Ligne(Datas->tblSwForce, {{u"PS_NOM", u"F"}, {u"PS_NI", u"0"}, {u"PS_NR", u"0"}, {u"PS_NP", u"3"}}, u"PS_COMPTEUR");
  Ligne(Datas->tblSwFaiblesse, {{u"PS_NOM", u"B"}, {u"PS_NI", u"0"}, {u"PS_NR", u"1"}}, u"PS_COMPTEUR");
  Ligne(Datas->tblChapitreProposition, {{u"PP_NOM", u"C"}, {u"PP_ORDRE", u"1"}, {u"PP_NI", u"1"}, {u"PP_NR", u"1"}},
        u"PP_COMPTEUR");
  // Asks the grid's model for the background of its first row, which is the one row each list
  // holds here. No value means the cell keeps its default background.
  auto fond = [&](const char* aGrille, int aColonne) -> std::optional<QColor> {
    TzdcgGrid* grille = Composant<TzdcgGrid>(aGrille);
    if (grille == nullptr) return std::nullopt;
    const QVariant v = grille->model()->data(grille->model()->index(0, aColonne), Qt::BackgroundRole);
    if (!v.isValid()) return std::nullopt;
    return v.value<QBrush>().color();
  };
  const QColor rouge(202, 0, 0), orange(255, 127, 42), vertClair(0, 214, 0), vert(0, 128, 0);
  struct Cas {
    const char* Grille;
    int Colonne;
    std::optional<QColor> Attendu;
  };
  // Columns 1, 2 and 3 show PS_NI, PS_NR and PS_NP, and column 0 the name, which is never coloured
  // in this check. The force is also looked up in a second grid, which must colour it alike.
  for (const Cas& c : {Cas{"dbgSwForce", 1, rouge}, Cas{"dbgSwForce", 2, vert}, Cas{"dbgSwForce", 3, vert},
                       Cas{"dbgSwForceFF", 1, rouge}, Cas{"dbgSwForce", 0, std::nullopt},
                       Cas{"dbgSwFaiblesse", 1, vert}, Cas{"dbgSwFaiblesse", 2, vertClair},
                       Cas{"dbgSwFaiblesse", 3, std::nullopt}, Cas{"dbgChapitreProposition", 1, orange},
                       Cas{"dbgChapitreProposition", 2, vertClair}})
    EXPECT_EQ(fond(c.Grille, c.Colonne), c.Attendu) << c.Grille << " " << c.Colonne;
}

TEST_F(SaisieProjetSwotTest, PlacerEtReprendreLesPropositions) {
  const int64_t famille = Ligne(Datas->tblProjetFamille, {{u"PF_NOM", u"Famille A"}}, u"PF_COMPTEUR");
  AjouteCroisement("FF", QStringLiteral("Interne"));
  AjouteCroisement("OM", QStringLiteral("Externe"));
  // Read while "Interne" is still the current row of its table; its code is built from this key
  // further down.
  const int64_t ff = Datas->tblSwFF.FieldByName(u"ST_COMPTEUR").GetAsLargeInt();
  const int64_t pt =
      Ligne(Datas->tblTitreProposition, {{u"PP_NOM", u"Du titre"}, {u"PP_ORDRE", u"1"}}, u"PP_COMPTEUR");
  Ligne(Datas->tblChapitreProposition, {{u"PP_NOM", u"Du chapitre"}, {u"PP_ORDRE", u"1"}}, u"PP_COMPTEUR");
  // Another projet's item is not offered.
  Execute(u"Insert into Projet_Sw_FO (ST_PROJET, ST_ORDRE, ST_NOM) values (" + N(Autre) + u", 1, 'Autre')");

  // "Affecter" on an empty list does nothing.
  Clique("btnPropositionAffecter");
  EXPECT_EQ(Lignes(u"Select Count(*) From Famille_Proposition"), QStringList{"0"});

  Swot->ChargePropositions();
  // Sorted by name, not by source. The chapitre's proposition is absent although its row exists,
  // and so is the other projet's item.
  EXPECT_EQ(Offertes(), QStringList({"Du titre", "Externe", "Interne"}));
  // "Affecter" works on the current row of the list, so the test moves there first.
  ASSERT_TRUE(Datas->tblmPropositions.Locate(u"PR_NOM", TzdVariant::UString(u"Interne"), 0));
  Clique("btnPropositionAffecter");
  // The code is the source's prefix followed by the item's key: famille 1 and item 1 would read
  // "1|FF1|Interne".
  EXPECT_EQ(Lignes(u"Select FP_FAMILLE, FP_CODE, FP_NOM From Famille_Proposition"),
            QStringList{QStringLiteral("%1|FF%2|Interne").arg(famille).arg(ff)});
  EXPECT_EQ(Offertes(), QStringList({"Du titre", "Externe"}));
  // Reloading starts again from the source tables, where "Interne" still exists; it must stay out
  // because it is already placed.
  Swot->ChargePropositions();
  EXPECT_EQ(Offertes(), QStringList({"Du titre", "Externe"}));

  ASSERT_TRUE(Datas->tblmPropositions.Locate(u"PR_NOM", TzdVariant::UString(u"Du titre"), 0));
  Clique("btnPropositionAffecter");
  EXPECT_EQ(Lignes(u"Select FP_CODE From Famille_Proposition Where FP_NOM = 'Du titre'"),
            QStringList{QStringLiteral("PT%1").arg(pt)});

  // Taking the current one back (the last placed) returns it to the list.
  ASSERT_EQ(Datas->tblFamilleProposition.FieldByName(u"FP_NOM").GetAsString(), u"Du titre");
  Clique("btnPropositionEnlever");
  EXPECT_EQ(Offertes(), QStringList({"Du titre", "Externe"}));
  EXPECT_EQ(Lignes(u"Select FP_NOM From Famille_Proposition"), QStringList{"Interne"});
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
}

// A proposition typed by hand has no code and so no source to return to: it can be deleted but not
// taken back.
TEST_F(SaisieProjetSwotTest, PropositionManuelleNonReprise) {
  Ligne(Datas->tblProjetFamille, {{u"PF_NOM", u"Famille A"}}, u"PF_COMPTEUR");
  Swot->ChargePropositions();
  Clique("btnPropositionAjouter");
  TzdTable& placees = Datas->tblFamilleProposition;
  ASSERT_EQ(placees.GetState(), dsInsert);
  placees.FieldByName(u"FP_NOM").SetAsString(u"A la main");
  // The row is still being inserted at this click. It ends up posted and kept, with an information
  // message instead of a removal.
  Clique("btnPropositionEnlever");
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("I: ") + Tx(zdtx::PropositionManuelle)});
  EXPECT_EQ(Lignes(u"Select FP_NOM, FP_CODE From Famille_Proposition"), QStringList{"A la main|"});
  EXPECT_TRUE(Offertes().isEmpty());

  Messages.Reponses = {true};
  Clique("btnPropositionSupprimer");
  EXPECT_EQ(Lignes(u"Select Count(*) From Famille_Proposition"), QStringList{"0"});
}

TEST_F(SaisieProjetSwotTest, SupprimerUneFamilleRendSesPropositions) {
  // No famille yet: deleting does nothing and asks nothing.
  Clique("btnFamilleSupprimer");
  EXPECT_TRUE(Messages.Textes.isEmpty());

  Ligne(Datas->tblProjetFamille, {{u"PF_NOM", u"Famille A"}}, u"PF_COMPTEUR");
  AjouteCroisement("FO", QStringLiteral("Innover"));
  Swot->ChargePropositions();
  // "Innover" is the one proposition offered, so it is already current and needs no Locate.
  Clique("btnPropositionAffecter");
  Clique("btnPropositionAjouter");
  Datas->tblFamilleProposition.FieldByName(u"FP_NOM").SetAsString(u"Manuelle");
  Datas->tblFamilleProposition.Post();
  Swot->ChargePropositions();
  EXPECT_TRUE(Offertes().isEmpty());
  EXPECT_EQ(Lignes(u"Select Count(*) From Famille_Proposition"), QStringList{"2"});

  // The first click is answered Non and must leave the famille; the second is answered Oui.
  Messages.Reponses = {false, true};
  Clique("btnFamilleSupprimer");
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Famille"), QStringList{"1"});
  Clique("btnFamilleSupprimer");
  EXPECT_EQ(Messages.Textes.last(), QStringLiteral("Q: ") + Tx(zdtx::SupprimerFamille));
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Famille"), QStringList{"0"});
  EXPECT_EQ(Lignes(u"Select Count(*) From Famille_Proposition"), QStringList{"0"});
  Swot->ChargePropositions();
  // Its source row was never touched, so "Innover" is offered again once its placement is gone.
  // "Manuelle" existed only as a placed row and disappears with the famille.
  EXPECT_EQ(Offertes(), QStringList{"Innover"});
}

TEST_F(SaisieProjetSwotTest, QuitterLesFamillesValideLaSaisie) {
  // The page with the familles has to be the visible one, and the window active, for its grids to
  // take the focus.
  Pages->setCurrentIndex(1);
  QApplication::setActiveWindow(Hote.get());
  TzdcgGrid* familles = Composant<TzdcgGrid>("dbgProjetFamille");
  familles->setFocus();
  Clique("btnFamilleAjouter");
  ASSERT_EQ(Datas->tblProjetFamille.GetState(), dsInsert);
  Datas->tblProjetFamille.FieldByName(u"PF_NOM").SetAsString(u"Nouvelle");
  familles->setFocus();
  QCoreApplication::processEvents();
  // The focus is still in the familles grid, so the new row must remain pending and not yet be in
  // the database.
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Famille"), QStringList{"0"});
  // Moving to another grid is what posts the row; events are then processed so that the form has
  // reacted before the state is read.
  Composant<TzdcgGrid>("dbgPropositions")->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(Datas->tblProjetFamille.GetState(), dsBrowse);
  // The projet was never typed: the row took it from the current projet.
  EXPECT_EQ(Lignes(u"Select PF_NOM, PF_PROJET From Projet_Famille"),
            QStringList{QStringLiteral("Nouvelle|%1").arg(Courant)});
}

}  // namespace
