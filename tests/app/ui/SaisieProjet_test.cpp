// The projet entry form against the real engine, in a data folder of its own
// (DORIX_HOME), driven through its widgets (the grids' editors, clicks, the
// tabs, the scripted message boxes) and checked through a query of its own
// on the database.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Datas_dmd.h"
#include "app/G_CodeNotation.h"
#include "app/Main_dmd.h"
#include "app/forms/ListeProjet_frm.h"
#include "app/forms/Main_frm.h"
#include "app/forms/SaisieProjet_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgPalette.h"
#include "app/widgets/zdcgRadarChart.h"
#include "platform/data/zddataQuery.h"
#include "tests/app/ui/zdcgTexteTest.h"

namespace {


// The criteria of the test référentiel, in their order: name, percentage,
// colour level. The combo of the "Evaluation" column lists them in this
// order.
struct TCritere {
  const char* Nom;
  int Pourcentage;
  int Couleur;
};
const TCritere kCriteres[] = {
    {"Non conforme", 0, 0}, {"Quart", 25, 1}, {"Vingt-sept", 27, 1}, {"Moitié", 50, 2}, {"Conforme", 100, 3}};
enum { kNonConforme, kQuart, kVingtSept, kMoitie, kConforme };

class SaisieProjetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    Ancien = zdcgInstalleMessages(&Messages);
    AncienneSaisie = zdcgInstalleSaisieProjet({});
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    Lecture.SetDatabase(&Main->dbMain);
  }
  void TearDown() override {
    delete Saisie.data();
    EXPECT_EQ(frmSaisieProjet, nullptr);
    Liste.reset();
    TfrmSaisieProjet::SelectionReferentiel = {};
    TfrmSaisieProjet::RapportWord = {};
    Lecture.Close();
    Datas.reset();
    Main.reset();
    zdcgInstalleSaisieProjet(std::move(AncienneSaisie));
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // A référentiel with the criteria above; its key.
  int64_t Referentiel() {
    TzdTable& r = Datas->tblReferentiel;
    r.Append();
    r.FieldByName(u"RE_DESIGNATION").SetAsString(u"Grille qualité");
    r.Post();
    int ordre = 1;
    for (const TCritere& c : kCriteres) {
      TzdTable& e = Datas->tblReferentielEvaluation;
      e.Append();
      e.FieldByName(u"RE_ORDRE").SetAsInteger(ordre++);
      e.FieldByName(u"RE_DESIGNATION").SetAsString(U(c.Nom));
      e.FieldByName(u"RE_POURCENTAGE").SetAsInteger(c.Pourcentage);
      e.FieldByName(u"RE_COULEUR").SetAsInteger(c.Couleur);
      e.Post();
    }
    return r.FieldByName(u"RE_COMPTEUR").GetAsLargeInt();
  }

  // A projet rated against aReferentiel (0: none) with its tree as the copy
  // from a référentiel leaves it: titre 1 holds chapitre 1.1 (détails
  // 1.1.1, 1.1.2, 1.1.3) and 1.2 (détail 1.2.1); titre 2 holds 2.1 (détail
  // 2.1.1). The projet, its first titre and first chapitre stay current.
  void Projet(int64_t aReferentiel) {
    TzdTable& p = Datas->tblProjet;
    p.Append();
    p.FieldByName(u"PR_DESIGNATION").SetAsString(u"Clinique des Tilleuls");
    p.FieldByName(u"PR_ETABLISSEMENT").SetAsString(U("Hôpital"));
    if (aReferentiel > 0) {
      p.FieldByName(u"PR_REFERENTIEL").SetAsLargeInt(aReferentiel);
      p.FieldByName(u"PR_REFERENTIEL_NOM").SetAsString(u"Grille qualité");
    }
    p.Post();
    struct TChapitre {
      const char* Numero;
      std::vector<const char*> Details;
    };
    struct TTitre {
      const char* Numero;
      std::vector<TChapitre> Chapitres;
    };
    const std::vector<TTitre> arbre = {{"1", {{"1.1", {"1.1.1", "1.1.2", "1.1.3"}}, {"1.2", {"1.2.1"}}}},
                                       {"2", {{"2.1", {"2.1.1"}}}}};
    for (const TTitre& t : arbre) {
      TzdTable& titre = Datas->tblProjetTitre;
      titre.Append();
      titre.FieldByName(u"PT_NUMERO").SetAsString(U(t.Numero));
      titre.FieldByName(u"PT_DESIGNATION").SetAsString(U((std::string("Titre ") + t.Numero).c_str()));
      titre.Post();
      for (const TChapitre& c : t.Chapitres) {
        TzdTable& chapitre = Datas->tblProjetChapitre;
        chapitre.Append();
        chapitre.FieldByName(u"PC_NUMERO").SetAsString(U(c.Numero));
        chapitre.FieldByName(u"PC_DESIGNATION").SetAsString(U((std::string("Chapitre ") + c.Numero).c_str()));
        chapitre.Post();
        for (const char* d : c.Details) {
          TzdTable& detail = Datas->tblProjetDetail;
          detail.Append();
          detail.FieldByName(u"PD_NUMERO").SetAsString(U(d));
          detail.FieldByName(u"PD_DESIGNATION").SetAsString(U((std::string("Détail ") + d).c_str()));
          detail.Post();
        }
      }
    }
    Datas->tblProjetTitre.First();
    Datas->tblProjetChapitre.First();
    Datas->tblProjetDetail.First();
  }

  void Ouvre() {
    Saisie = TfrmSaisieProjet::Ouvre(*Datas);
    Saisie->resize(1200, 700);
    Saisie->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Saisie.data()));
  }
  void Attend() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  void MontreDiagnostic() {
    Saisie->pgcMain()->setCurrentWidget(Saisie->findChild<QWidget*>(QStringLiteral("tsAnalyseDetaillee")));
    Attend();
  }
  // Makes a chapitre current through the grids (its titre first).
  void ChoisitChapitre(int aTitre, int aChapitre) {
    TzdcgGrid* titres = Saisie->dbgTitre();
    titres->setCurrentIndex(titres->model()->index(aTitre, 0));
    TzdcgGrid* chapitres = Saisie->dbgChapitre();
    chapitres->setCurrentIndex(chapitres->model()->index(aChapitre, 0));
    Attend();
  }
  // Opens the "Evaluation" editor of a détail row.
  QComboBox* EditeurEvaluation(int aLigne) {
    TzdcgGrid* grille = Saisie->dbgDetail();
    const QModelIndex index = grille->model()->index(aLigne, 2);
    grille->setCurrentIndex(index);
    grille->edit(index);
    return qobject_cast<QComboBox*>(grille->indexWidget(index));
  }
  // Rates a détail row as a user does: opens the list, picks, Return.
  void Note(int aLigne, int aCritere) {
    QComboBox* liste = EditeurEvaluation(aLigne);
    ASSERT_NE(liste, nullptr);
    liste->setCurrentIndex(aCritere);
    QTest::keyClick(liste, Qt::Key_Return);
    Attend();
  }

  // One value read back from the database (empty text for NULL).
  QString Valeur(const std::u16string& aSql) {
    Lecture.Close();
    Lecture.GetSQL().SetText(aSql);
    Lecture.Open();
    QString valeur = Lecture.IsEmpty() ? QStringLiteral("<aucune ligne>") : zdcgQ(Lecture.GetField(0).GetAsString());
    Lecture.Close();
    return valeur;
  }
  QString TauxChapitre(const char* aNumero) {
    return Valeur(u"Select PC_TAUX From Projet_Chapitre Where PC_NUMERO = '" + U(aNumero) + u"'");
  }
  QString Detail(const char* aChamp, const char* aNumero) {
    return Valeur(u"Select " + U(aChamp) + u" From Projet_Detail Where PD_NUMERO = '" + U(aNumero) + u"'");
  }

  static std::vector<std::pair<QString, double>> Points(const TzdcgRadarChart* aGraphe) {
    std::vector<std::pair<QString, double>> points;
    for (const TzdcgRadarPoint& p : aGraphe->GetPoints()) points.emplace_back(p.Label, p.Value.value_or(-1));
    return points;
  }

  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  TzdcgOuvertureSaisieProjet AncienneSaisie;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  TzdQuery Lecture;
  QPointer<TfrmSaisieProjet> Saisie;
  std::unique_ptr<TfrmListeProjet> Liste;
};

TEST(zdcgArrondiPair, HalvesGoToTheEvenNeighbour) {
  const struct {
    double Valeur;
    int64_t Attendu;
  } cas[] = {{62.5, 62}, {63.5, 64}, {0.5, 0}, {1.5, 2}, {2.5, 2},   {75.0, 75},  {62.4, 62},
             {62.6, 63}, {99.5, 100}, {0.0, 0}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2}, {-2.6, -3}};
  for (const auto& c : cas) EXPECT_EQ(zdcgArrondiPair(c.Valeur), c.Attendu) << c.Valeur;
}

TEST_F(SaisieProjetTest, PagesComposantsEtUneSeuleForme) {
  Projet(Referentiel());
  Ouvre();
  EXPECT_EQ(Saisie->objectName(), QStringLiteral("frmSaisieProjet"));
  EXPECT_EQ(Saisie->windowTitle(), QStringLiteral("Saisie Projet"));
  EXPECT_EQ(frmSaisieProjet, Saisie.data());
  // A second opening gives the same form.
  EXPECT_EQ(TfrmSaisieProjet::Ouvre(*Datas), Saisie.data());

  QTabWidget* pages = Saisie->pgcMain();
  ASSERT_EQ(pages->count(), 4);
  EXPECT_EQ(pages->currentIndex(), 0);
  const char* noms[] = {"tsProjet", "tsAnalysePreliminaire", "tsAnalyseDetaillee", "tsElaborationRecomandation"};
  const char* titres[] = {"Projet", "Analyse SWOT préliminaire", "Analyse détaillée : Diagnostic",
                          "Conception des projets"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), QString::fromLatin1(noms[i]));
    EXPECT_EQ(pages->tabText(i), QString::fromUtf8(titres[i]));
  }
  EXPECT_EQ(Saisie->tsAnalysePreliminaire(), pages->widget(1));
  EXPECT_EQ(Saisie->tsElaborationRecomandation(), pages->widget(3));
  ASSERT_NE(Saisie->pnlPropositionsTitre(), nullptr);
  EXPECT_EQ(Saisie->pnlPropositionsTitre()->objectName(), QStringLiteral("pnlPropositionsTitre"));
  EXPECT_EQ(Saisie->pnlPropositionsChapitre()->objectName(), QStringLiteral("pnlPropositionsChapitre"));

  // The header shows the projet, read-only; the data page edits it.
  auto* entete = Saisie->findChild<QLineEdit*>(QStringLiteral("edtPR_DESIGNATION1"));
  ASSERT_NE(entete, nullptr);
  EXPECT_EQ(entete->text(), QStringLiteral("Clinique des Tilleuls"));
  EXPECT_TRUE(entete->isReadOnly());
  EXPECT_EQ(Saisie->findChild<QLabel*>(QStringLiteral("txtPR_REFERENTIEL_NOM"))->text(),
            QString::fromUtf8("Grille qualité"));
  // A projet with a référentiel takes no other.
  EXPECT_FALSE(Saisie->findChild<QPushButton*>(QStringLiteral("btnSelectionnerReferentiel"))->isEnabled());
  // The criteria of its référentiel are open for the "Evaluation" column.
  EXPECT_TRUE(Datas->qryEvaluation.GetActive());
  EXPECT_EQ(Datas->qryEvaluation.GetRecordCount(), 5);

  // The design page announces itself each time it is shown.
  int affichages = 0;
  QObject::connect(Saisie.data(), &TfrmSaisieProjet::ConceptionAffichee, [&] { ++affichages; });
  pages->setCurrentIndex(3);
  pages->setCurrentIndex(0);
  pages->setCurrentIndex(3);
  EXPECT_EQ(affichages, 2);
}

// Each row rates the détails of chapitre 1.1 (three détails) as a user does;
// -1 leaves a détail unrated. The engine's average over the integer PD_TAUX
// is truncated: 100 and 27 give 63 (63.5 cut), 100 and 25 give 62.
// On a window of the program's size the détails show all their columns
// (the criterion and the rate included) without scrolling sideways.
TEST_F(SaisieProjetTest, LesDetailsMontrentToutesLeursColonnes) {
  Projet(Referentiel());
  Ouvre();
  MontreDiagnostic();
  TzdcgGrid* details = Saisie->dbgDetail();
  const int derniere = details->model()->columnCount() - 1;
  ASSERT_EQ(derniere, 3);
  EXPECT_LE(details->columnViewportPosition(derniere) + details->columnWidth(derniere), details->viewport()->width());
  EXPECT_FALSE(details->horizontalScrollBar()->isVisible());
}

TEST_F(SaisieProjetTest, LeTauxDuChapitreSuitLesNotes) {
  const struct {
    int Notes[3];
    const char* Taux;
  } cas[] = {
      {{kConforme, kMoitie, -1}, "75"},       {{kConforme, kQuart, -1}, "62"},  {{kConforme, kVingtSept, -1}, "63"},
      {{kConforme, -1, -1}, "100"},           {{kNonConforme, -1, -1}, "0"},    {{kConforme, kConforme, kMoitie}, "83"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(testing::Message() << c.Taux);
    Projet(Referentiel());
    Ouvre();
    MontreDiagnostic();
    ChoisitChapitre(0, 0);
    for (int ligne = 0; ligne < 3; ++ligne)
      if (c.Notes[ligne] >= 0) Note(ligne, c.Notes[ligne]);
    EXPECT_EQ(TauxChapitre("1.1"), QString::fromLatin1(c.Taux));
    EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
    // The other chapitres are untouched.
    EXPECT_EQ(TauxChapitre("1.2"), QString());
    delete Saisie.data();
    Datas->tblProjet.Delete();
  }
}

TEST_F(SaisieProjetTest, NoterEcritLeCritereEtRecalculeAChaqueFois) {
  Projet(Referentiel());
  Ouvre();
  MontreDiagnostic();
  ChoisitChapitre(0, 0);

  // Nothing rated yet: the chapitre's rate stays unwritten.
  EXPECT_EQ(TauxChapitre("1.1"), QString());
  Note(0, kConforme);
  Note(1, kMoitie);
  EXPECT_EQ(TauxChapitre("1.1"), QStringLiteral("75"));
  EXPECT_EQ(Detail("PD_TAUX", "1.1.2"), QStringLiteral("50"));
  EXPECT_EQ(Detail("PD_COULEUR", "1.1.2"), QStringLiteral("2"));
  EXPECT_EQ(Detail("PD_EVALUATION", "1.1.2"),
            Valeur(u"Select RE_COMPTEUR From Referentiel_Evaluation Where RE_DESIGNATION = 'Moitié'"));
  EXPECT_EQ(Datas->tblProjetDetail.GetState(), dsBrowse);
  EXPECT_EQ(Datas->tblProjetChapitre.GetState(), dsBrowse);
  // The grid shows the chosen criterion and the rate.
  QAbstractItemModel* modele = Saisie->dbgDetail()->model();
  EXPECT_EQ(modele->index(1, 2).data().toString(), QString::fromUtf8("Moitié"));
  EXPECT_EQ(modele->index(1, 3).data().toString(), QStringLiteral("50"));

  // Rated again: recomputed from the values now stored.
  Note(1, kConforme);
  EXPECT_EQ(TauxChapitre("1.1"), QStringLiteral("100"));
  Note(0, kNonConforme);
  EXPECT_EQ(TauxChapitre("1.1"), QStringLiteral("50"));
  EXPECT_EQ(Detail("PD_COULEUR", "1.1.1"), QStringLiteral("0"));

  // The charts follow: the chapitre's by détail, the titre's by chapitre.
  using P = std::vector<std::pair<QString, double>>;
  EXPECT_EQ(Points(Saisie->dbchtChapitre()), (P{{"1.1.1", 0}, {"1.1.2", 100}, {"1.1.3", -1}}));
  EXPECT_EQ(Points(Saisie->dbchtTitre()), (P{{"1.1", 50}, {"1.2", -1}}));
  EXPECT_EQ(Saisie->dbchtChapitre()->GetTitle(), QStringLiteral("Chapitre 1.1"));
  EXPECT_EQ(Saisie->dbchtTitre()->GetTitle(), QStringLiteral("Titre 1"));

  // Another chapitre: its chart and title follow.
  ChoisitChapitre(0, 1);
  Note(0, kQuart);
  EXPECT_EQ(TauxChapitre("1.2"), QStringLiteral("25"));
  EXPECT_EQ(TauxChapitre("1.1"), QStringLiteral("50"));
  EXPECT_EQ(Points(Saisie->dbchtChapitre()), (P{{"1.2.1", 25}}));
  EXPECT_EQ(Saisie->dbchtChapitre()->GetTitle(), QStringLiteral("Chapitre 1.2"));
  EXPECT_EQ(Points(Saisie->dbchtTitre()), (P{{"1.1", 50}, {"1.2", 25}}));
  ChoisitChapitre(1, 0);
  EXPECT_EQ(Saisie->dbchtTitre()->GetTitle(), QStringLiteral("Titre 2"));
  EXPECT_EQ(Points(Saisie->dbchtTitre()), (P{{"2.1", -1}}));
}

TEST_F(SaisieProjetTest, LeCritereChoisiDonneSonTauxQuelleQueSoitLaLigneCouranteDeLaListe) {
  Projet(Referentiel());
  Ouvre();
  MontreDiagnostic();
  ChoisitChapitre(0, 0);
  // The list left on another criterion than the one chosen.
  TzdQuery& criteres = Datas->qryEvaluation;
  criteres.First();
  const TzdVariant conforme = criteres.GetValueAt(5, criteres.FieldByName(u"RE_COMPTEUR").GetIndex());
  const std::optional<TzdcgLookup>& colonne = Saisie->dbgDetail()->GetModel()->GetColumn(2).Lookup;
  ASSERT_TRUE(colonne.has_value());
  Datas->tblProjetDetail.Edit();
  EXPECT_TRUE(colonne->OnUpdate(conforme));
  EXPECT_EQ(Detail("PD_TAUX", "1.1.1"), QStringLiteral("100"));
  EXPECT_EQ(Detail("PD_COULEUR", "1.1.1"), QStringLiteral("3"));
  EXPECT_EQ(TauxChapitre("1.1"), QStringLiteral("100"));
}

TEST_F(SaisieProjetTest, SansReferentielLaListeDesCriteresEstVide) {
  Projet(Referentiel());  // the criteria exist, but not for this projet
  Datas->tblProjet.Edit();
  Datas->tblProjet.FieldByName(u"PR_REFERENTIEL").SetAsLargeInt(0);
  Datas->tblProjet.Post();
  Ouvre();
  EXPECT_FALSE(Datas->qryEvaluation.GetActive());
  EXPECT_TRUE(Saisie->findChild<QPushButton*>(QStringLiteral("btnSelectionnerReferentiel"))->isEnabled());
  MontreDiagnostic();
  ChoisitChapitre(0, 0);
  QComboBox* liste = EditeurEvaluation(0);
  ASSERT_NE(liste, nullptr);
  EXPECT_EQ(liste->count(), 0);
  QTest::keyClick(liste, Qt::Key_Return);
  Attend();
  EXPECT_EQ(Detail("PD_EVALUATION", "1.1.1"), QString());
  EXPECT_EQ(TauxChapitre("1.1"), QString());
}

TEST_F(SaisieProjetTest, SelectionDUnReferentielRafraichitLaForme) {
  const int64_t referentiel = Referentiel();
  TzdTable& p = Datas->tblProjet;
  p.Append();
  p.FieldByName(u"PR_DESIGNATION").SetAsString(u"Nouveau");
  p.Post();
  Ouvre();
  auto* bouton = Saisie->findChild<QPushButton*>(QStringLiteral("btnSelectionnerReferentiel"));
  ASSERT_TRUE(bouton->isEnabled());
  // No selection installed: nothing happens.
  QTest::mouseClick(bouton, Qt::LeftButton);
  EXPECT_FALSE(Datas->qryEvaluation.GetActive());

  // The selection copies behind the tables' back, as a statement would.
  int appels = 0;
  TfrmSaisieProjet::SelectionReferentiel = [&](QWidget* aParent) {
    ++appels;
    EXPECT_EQ(aParent, Saisie.data());
    TzdQuery copie;
    copie.SetDatabase(&Main->dbMain);
    const std::u16string projet = U(std::to_string(p.FieldByName(u"PR_COMPTEUR").GetAsLargeInt()).c_str());
    copie.GetSQL().SetText(u"Update Projet Set PR_REFERENTIEL = " + U(std::to_string(referentiel).c_str()) +
                           u", PR_REFERENTIEL_NOM = 'Grille qualité' Where PR_COMPTEUR = " + projet);
    copie.ExecSQL();
    copie.GetSQL().SetText(u"Insert Into Projet_Titre (PT_PROJET, PT_NUMERO, PT_DESIGNATION) Values (" + projet +
                           u", '1', 'Titre copié')");
    copie.ExecSQL();
    return true;
  };
  QTest::mouseClick(bouton, Qt::LeftButton);
  EXPECT_EQ(appels, 1);
  EXPECT_FALSE(bouton->isEnabled());
  EXPECT_TRUE(Datas->qryEvaluation.GetActive());
  EXPECT_EQ(Datas->qryEvaluation.GetRecordCount(), 5);
  EXPECT_EQ(Saisie->findChild<QLabel*>(QStringLiteral("txtPR_REFERENTIEL_NOM"))->text(),
            QString::fromUtf8("Grille qualité"));
  EXPECT_EQ(Saisie->dbgTitre()->model()->rowCount(), 1);
  EXPECT_EQ(Saisie->dbgTitre()->model()->index(0, 1).data().toString(), QString::fromUtf8("Titre copié"));
  EXPECT_EQ(zdcgQ(p.FieldByName(u"PR_DESIGNATION").GetAsString()), QStringLiteral("Nouveau"));
}

TEST_F(SaisieProjetTest, UneCelluleNoteePrendLaCouleurDeSonNiveau) {
  Projet(Referentiel());
  Ouvre();
  MontreDiagnostic();
  ChoisitChapitre(0, 0);
  Note(0, kQuart);    // orange
  Note(1, kConforme);  // dark green
  // The current row moved away, so that no selection covers the cells.
  Saisie->dbgDetail()->setCurrentIndex(Saisie->dbgDetail()->model()->index(2, 0));
  Attend();
  TzdcgGrid* grille = Saisie->dbgDetail();
  grille->setColumnWidth(1, 60);  // the % column in view
  Attend();
  const QImage image = grille->viewport()->grab().toImage();
  auto couleur = [&](int aLigne, int aColonne) {
    const QRect cellule = grille->visualRect(grille->model()->index(aLigne, aColonne));
    return image.pixelColor(cellule.left() + 2, cellule.top() + 2);
  };
  EXPECT_EQ(couleur(0, 3), *zdcgLevelColour(TzdcgScale::Direct, 1));
  EXPECT_EQ(couleur(1, 3), *zdcgLevelColour(TzdcgScale::Direct, 3));
  // Unrated, and the other cells of a rated row: the normal colour.
  EXPECT_EQ(couleur(2, 3), grille->palette().color(QPalette::Base));
  EXPECT_EQ(couleur(0, 0), grille->palette().color(QPalette::Base));
}

TEST_F(SaisieProjetTest, LaSyntheseMontreLesTauxDesChapitresDuProjet) {
  Projet(Referentiel());
  Ouvre();
  MontreDiagnostic();
  ChoisitChapitre(0, 1);
  Note(0, kMoitie);
  ChoisitChapitre(1, 0);
  Note(0, kConforme);
  auto* analyse = Saisie->findChild<QTabWidget*>(QStringLiteral("pgcAnalyseDetaillee"));
  ASSERT_NE(analyse, nullptr);
  analyse->setCurrentWidget(Saisie->findChild<QWidget*>(QStringLiteral("tsADSyntheseResultat")));
  Attend();
  using P = std::vector<std::pair<QString, double>>;
  EXPECT_EQ(Points(Saisie->dbchtSynthese()), (P{{"1.1", -1}, {"1.2", 50}, {"2.1", 100}}));
  EXPECT_EQ(Saisie->dbchtSynthese()->GetTitle(), QStringLiteral("Clinique des Tilleuls"));
  EXPECT_TRUE(Saisie->dbchtSynthese()->GetColorEachPoint());
}

// A détail left in edit state and a famille being renamed: leaving the
// Diagnostic tab posts the first, closing the form the second; the list
// stays locked until the form is gone.
TEST_F(SaisieProjetTest, FermerValideToutEtRendLaListe) {
  Projet(Referentiel());
  Liste = std::make_unique<TfrmListeProjet>(*Datas);
  Liste->show();
  zdcgInstalleSaisieProjet([this]() -> QWidget* {
    Ouvre();
    return Saisie.data();
  });
  QTest::mouseClick(Liste->findChild<QPushButton*>(QStringLiteral("btnModifier")), Qt::LeftButton);
  ASSERT_FALSE(Saisie.isNull());
  auto* fermeture = Liste->findChild<QLabel*>(QStringLiteral("labFermeture"));
  EXPECT_FALSE(Liste->isEnabled());
  EXPECT_TRUE(fermeture->isVisible());

  MontreDiagnostic();
  ChoisitChapitre(0, 0);
  // A designation typed in the détail grid: the détail is in edit state.
  TzdcgGrid* grille = Saisie->dbgDetail();
  const QModelIndex cellule = grille->model()->index(0, 1);
  grille->setCurrentIndex(cellule);
  grille->edit(cellule);
  auto* editeur = qobject_cast<QLineEdit*>(grille->indexWidget(cellule));
  ASSERT_NE(editeur, nullptr);
  editeur->selectAll();
  QTest::keyClicks(editeur, "Revu");
  QTest::keyClick(editeur, Qt::Key_Return);
  Attend();
  ASSERT_EQ(Datas->tblProjetDetail.GetState(), dsEdit);
  Saisie->pgcMain()->setCurrentIndex(0);
  EXPECT_EQ(Datas->tblProjetDetail.GetState(), dsBrowse);
  EXPECT_EQ(Detail("PD_DESIGNATION", "1.1.1"), QStringLiteral("Revu"));

  // Pending edits of the famille tables and of the détail at close.
  TzdTable& familles = Datas->tblProjetFamille;
  familles.Append();
  familles.FieldByName(u"PF_NOM").SetAsString(u"Famille ajoutée");
  TzdTable& detail = Datas->tblProjetDetail;
  detail.Edit();
  detail.FieldByName(u"PD_DESIGNATION").SetAsString(u"Revu deux fois");
  QTest::mouseClick(Saisie->findChild<QPushButton*>(QStringLiteral("btnFermer")), Qt::LeftButton);
  Attend();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Saisie.isNull());
  EXPECT_EQ(frmSaisieProjet, nullptr);
  EXPECT_EQ(Detail("PD_DESIGNATION", "1.1.1"), QStringLiteral("Revu deux fois"));
  EXPECT_EQ(Valeur(u"Select Count(*) From Projet_Famille Where PF_NOM = 'Famille ajoutée'"), QStringLiteral("1"));
  EXPECT_EQ(familles.GetState(), dsBrowse);
  EXPECT_TRUE(Liste->isEnabled());
  EXPECT_FALSE(fermeture->isVisible());
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QLatin1Char('\n')).toStdString();
}

// A pending edit the engine refuses keeps the form open, the edit kept.
TEST_F(SaisieProjetTest, UneSaisieRefuseeGardeLaFormeOuverte) {
  Projet(Referentiel());
  Ouvre();
  TzdTable& detail = Datas->tblProjetDetail;
  const TzdVariant autre = detail.GetValueAt(2, detail.FieldByName(u"PD_COMPTEUR").GetIndex());
  detail.Edit();
  // The key of another détail: the unique index refuses the post.
  detail.FieldByName(u"PD_COMPTEUR").SetValue(autre);
  QTest::mouseClick(Saisie->findChild<QPushButton*>(QStringLiteral("btnFermer")), Qt::LeftButton);
  Attend();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(Saisie.isNull());
  EXPECT_EQ(frmSaisieProjet, Saisie.data());
  EXPECT_EQ(detail.GetState(), dsEdit);
  ASSERT_EQ(Messages.Textes.size(), 1);
  EXPECT_TRUE(Messages.Textes.first().startsWith(QStringLiteral("E: ")));
  // Once the edit is given up, the form closes.
  detail.Cancel();
  QTest::mouseClick(Saisie->findChild<QPushButton*>(QStringLiteral("btnFermer")), Qt::LeftButton);
  Attend();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Saisie.isNull());
}

// Inside the main window: the list opens the entry form in a tab of its
// own, once; the form's "Fermer" closes that tab and gives the list back.
TEST_F(SaisieProjetTest, DansLaFenetrePrincipaleUnSeulOngletDeSaisie) {
  Projet(Referentiel());
  auto fenetre = std::make_unique<TfrmMain>(TzdcgDemarrage{});
  fenetre->resize(1200, 800);
  fenetre->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fenetre.get()));
  QTabWidget* onglets = fenetre->pgcMain();
  auto* liste = qobject_cast<TfrmListeProjet*>(fenetre->OuvreForme(QStringLiteral("frmListeProjet")));
  ASSERT_NE(liste, nullptr);
  const int avant = onglets->count();
  liste->OuvreSaisieProjet();
  ASSERT_NE(frmSaisieProjet, nullptr);
  Saisie = frmSaisieProjet;
  EXPECT_EQ(onglets->count(), avant + 1);
  EXPECT_EQ(onglets->currentWidget()->objectName(), QStringLiteral("tsfrmSaisieProjet"));
  EXPECT_EQ(onglets->tabText(onglets->currentIndex()), QStringLiteral("Saisie Projet"));
  EXPECT_FALSE(liste->isEnabled());
  // Opened again: the same form, its tab brought forward.
  onglets->setCurrentIndex(0);
  liste->OuvreSaisieProjet();
  EXPECT_EQ(frmSaisieProjet, Saisie.data());
  EXPECT_EQ(onglets->count(), avant + 1);
  EXPECT_EQ(onglets->currentWidget()->objectName(), QStringLiteral("tsfrmSaisieProjet"));

  QTest::mouseClick(Saisie->findChild<QPushButton*>(QStringLiteral("btnFermer")), Qt::LeftButton);
  Attend();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(Saisie.isNull());
  EXPECT_EQ(frmSaisieProjet, nullptr);
  EXPECT_EQ(onglets->count(), avant);
  EXPECT_TRUE(liste->isEnabled());
  fenetre.reset();
}

}  // namespace
