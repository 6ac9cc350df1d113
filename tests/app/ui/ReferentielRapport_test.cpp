// The printed référentiel against the real engine in a data folder of its
// own: the report filled from the database, read back from its PDF
// (pdftotext), its colour cells read from a drawn page, and the exports
// run from the preview's actions and opened in LibreOffice.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/ReferentielRapport.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "platform/office/report/zdofReportExport.h"
#include "platform/office/report/zdofReportRendu.h"
#include "tests/app/ui/zdcgTexteTest.h"

namespace {

std::u16string U(const QString& aTexte) { return aTexte.toStdU16String(); }

QString Programme(const char* aNom) {
  const QString chemin = QStandardPaths::findExecutable(QString::fromLatin1(aNom));
  EXPECT_FALSE(chemin.isEmpty()) << aNom << " is not installed (scripts/setup installs it)";
  return chemin;
}

// The pages of a PDF as laid out (a row on a line), blanks simplified.
QStringList PagesPdf(const QString& aPdf) {
  QProcess p;
  p.start(Programme("pdftotext"), {Tx("-layout"), Tx("-enc"), Tx("UTF-8"), aPdf, Tx("-")});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
  for (QString& page : pages) page = page.simplified();
  return pages;
}

// The first text not found after the one before it; empty when all are.
QString Manque(const QString& aTexte, const QStringList& aAttendus) {
  qsizetype depuis = 0;
  for (const QString& a : aAttendus) {
    const qsizetype i = aTexte.indexOf(a.simplified(), depuis);
    if (i < 0) return a;
    depuis = i + a.simplified().size();
  }
  return QString();
}

class ReferentielRapportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.filePath(Tx("donnees"))));
    QDir(Dossier.path()).mkdir(Tx("donnees"));
    Ancien = zdcgInstalleMessages(&Messages);
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
  }
  void TearDown() override {
    Datas.reset();
    Main.reset();
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  void Ajoute(TzdTable& aTable, std::initializer_list<std::pair<const char16_t*, QString>> aValeurs) {
    aTable.Append();
    for (const auto& [champ, valeur] : aValeurs) aTable.FieldByName(champ).SetAsString(U(valeur));
    aTable.Post();
  }
  void Critere(const char* aNom, int aPourcentage, std::optional<int> aCouleur) {
    TzdTable& t = Datas->tblReferentielEvaluation;
    t.Append();
    t.FieldByName(u"RE_DESIGNATION").SetAsString(U(Tx(aNom)));
    t.FieldByName(u"RE_POURCENTAGE").SetAsInteger(aPourcentage);
    if (aCouleur) t.FieldByName(u"RE_COULEUR").SetAsInteger(*aCouleur);
    t.Post();
  }
  // aTitres × aChapitres × aDetails, each level entered last number first
  // so that the rows' keys run against their numbers.
  void Arbre(int aTitres, int aChapitres, int aDetails, const QString& aSuffixe = QString()) {
    for (int t = aTitres; t >= 1; --t) {
      Ajoute(Datas->tblReferentielTitre, {{u"RT_NUMERO", Tx("%1").arg(t)}, {u"RT_DESIGNATION", Tx("Titre %1").arg(t)}});
      for (int c = aChapitres; c >= 1; --c) {
        Ajoute(Datas->tblReferentielChapitre,
               {{u"RC_NUMERO", Tx("%1.%2").arg(t).arg(c)}, {u"RC_DESIGNATION", Tx("Chapitre %1.%2").arg(t).arg(c)}});
        for (int d = aDetails; d >= 1; --d)
          Ajoute(Datas->tblReferentielDetail, {{u"RD_NUMERO", Tx("%1.%2.%3").arg(t).arg(c).arg(d, 2, 10, QLatin1Char('0'))},
                                               {u"RD_DESIGNATION", Tx("Détail %1.%2.%3").arg(t).arg(c).arg(d) + aSuffixe}});
      }
    }
  }
  void Referentiel(const char* aNom, const char* aDescription) {
    Ajoute(Datas->tblReferentiel, {{u"RE_DESIGNATION", Tx(aNom)}, {u"RE_DESCRIPTION", Tx(aDescription)}});
  }
  // Every détail under its chapitre under its titre, in number order.
  static QStringList OrdreAttendu(int aTitres, int aChapitres, int aDetails) {
    QStringList attendu;
    for (int t = 1; t <= aTitres; ++t) {
      attendu << Tx("Titre %1").arg(t);
      for (int c = 1; c <= aChapitres; ++c) {
        attendu << Tx("Chapitre %1.%2").arg(t).arg(c);
        for (int d = 1; d <= aDetails; ++d) attendu << Tx("Détail %1.%2.%3").arg(t).arg(c).arg(d);
      }
    }
    return attendu;
  }

  QString Pdf(const TzdofRapport& aRapport, const char* aNom) {
    const QString chemin = Dossier.filePath(Tx(aNom));
    QString erreur;
    EXPECT_TRUE(zdofExportePdf(aRapport, chemin, &erreur)) << erreur.toStdString();
    return chemin;
  }

  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
};

// Page 1: the référentiel and its criteria; page 2: the articles in
// order, titre > chapitre > détail, with the numbered footer.
TEST_F(ReferentielRapportTest, DeuxPagesRelues) {
  Referentiel("Qualité", "Grille des services");
  Critere("Conforme", 10, 3);
  Critere("Partiel", 20, 2);
  Critere("Faible", 30, 1);
  Critere("Absent", 40, 0);
  Arbre(2, 3, 4);
  // A pending edit is part of what is printed.
  Datas->tblReferentiel.Edit();
  Datas->tblReferentiel.FieldByName(u"RE_DESCRIPTION").SetAsString(u"Grille des services publics");

  const TzdofRapport rapport = zdcgRapportReferentiel(*Datas, *Main);
  EXPECT_NE(Datas->tblReferentiel.GetState(), dsEdit);
  const QStringList pages = PagesPdf(Pdf(rapport, "referentiel.pdf"));
  ASSERT_EQ(pages.size(), 2) << pages.join(Tx("\n----\n")).toStdString();
  const QString date = QDate::currentDate().toString(Tx("dd/MM/yyyy"));
  EXPECT_EQ(Manque(pages[0], {Tx("Référentiel Dorix Deze"), Tx("Qualité"), Tx("Grille des services publics"),
                              Tx("Critères d'évaluation"), Tx("Désignation % Couleur"), Tx("Conforme 10 Vert"),
                              Tx("Partiel 20 Vert clair"), Tx("Faible 30 Orange"), Tx("Absent 40 Rouge"),
                              Tx("Édition du ") + date}),
            QString())
      << pages[0].toStdString();
  EXPECT_FALSE(pages[0].contains(Tx("Page")));
  EXPECT_FALSE(pages[0].contains(Tx("Titre 1")));
  QStringList attendu = OrdreAttendu(2, 3, 4);
  attendu << Tx("Édition du %1 - Page 2/2").arg(date);
  EXPECT_EQ(Manque(pages[1], attendu), QString()) << pages[1].toStdString();
  // Numbers and texts on the same row.
  EXPECT_TRUE(pages[1].contains(Tx("1.2 Chapitre 1.2 1.2.01 Détail 1.2.1 1.2.02 Détail 1.2.2")));
}

// The colour cell of each criterion on the drawn page 1: the level's
// colour, and the page's white for NULL or an unknown level.
TEST_F(ReferentielRapportTest, CouleursDesCriteres) {
  struct Cas {
    std::optional<int> Niveau;
    QColor Couleur;
  };
  const std::vector<std::vector<Cas>> grilles{
      {{0, QColor(202, 0, 0)}, {1, QColor(255, 127, 42)}, {2, QColor(0, 214, 0)}, {3, QColor(0, 128, 0)}},
      {{std::nullopt, QColor(Qt::white)}, {5, QColor(Qt::white)}, {-1, QColor(Qt::white)}}};
  for (const std::vector<Cas>& grille : grilles) {
    Referentiel("Couleurs", "");
    for (const Cas& c : grille) Critere("Critère", 25, c.Niveau);
    const TzdofRapport rapport = zdcgRapportReferentiel(*Datas, *Main);
    ASSERT_EQ(rapport.Sections.size(), 2u);
    const TzdofMiseEnPage mp(rapport, 96);
    QImage image(mp.GetTaillePage().toSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      mp.Peint(p, 0);
    }
    // The criteria are the last rows of page 1, in their order.
    const std::vector<TzdofPlace>& places = mp.GetPage(0).Places;
    ASSERT_GE(places.size(), grille.size());
    for (size_t i = 0; i < grille.size(); ++i) {
      const TzdofPlace& pl = places[places.size() - grille.size() + i];
      const TzdofBande& bande = rapport.Sections[0].Bandes[static_cast<size_t>(pl.Bande)];
      ASSERT_EQ(bande.Cellules.size(), 3u);
      const QRectF cellule = mp.Cellules(bande, pl.Rect)[2];
      const QColor lue = image.pixelColor(static_cast<int>(cellule.left()) + 3, static_cast<int>(cellule.top()) + 3);
      EXPECT_EQ(lue, grille[i].Couleur) << i << " " << lue.name().toStdString();
      // The level's name is written only for a known level.
      EXPECT_EQ(bande.Cellules[2].Texte.isEmpty(), grille[i].Couleur == QColor(Qt::white));
    }
  }
}

// Détails that overflow go on to further pages, numbered over the whole
// report; no référentiel, no report.
TEST_F(ReferentielRapportTest, DebordementEtAucunReferentiel) {
  EXPECT_TRUE(zdcgRapportReferentiel(*Datas, *Main).Sections.empty());
  Referentiel("Long", "");
  Arbre(2, 3, 12, Tx(" : un texte assez long pour tenir sur plusieurs lignes du rapport, ") + Tx("mot ").repeated(40));
  const QStringList pages = PagesPdf(Pdf(zdcgRapportReferentiel(*Datas, *Main), "long.pdf"));
  const int n = static_cast<int>(pages.size());
  ASSERT_GT(n, 3);
  for (int p = 2; p <= n; ++p) EXPECT_TRUE(pages[p - 1].contains(Tx("Page %1/%2").arg(p).arg(n))) << p;
  EXPECT_EQ(Manque(pages.mid(1).join(Tx(" ")), OrdreAttendu(2, 3, 12)), QString());
}

// "Imprimer" opens the preview with the exports; the ODT (and DOCX when
// built) written from its actions open in LibreOffice with the same text.
TEST_F(ReferentielRapportTest, ApercuEtExportsOuverts) {
  Referentiel("Qualité", "Grille");
  Critere("Conforme", 60, 3);
  Arbre(2, 3, 4);
  QString choisi;
  const TzdofChoixFichier ancien = zdofInstalleChoixFichier([&](QWidget*, const QString&, const QString&) { return choisi; });
  QStringList ecrits, actions;
  QTimer::singleShot(0, [&] {
    auto* apercu = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
    if (!apercu) {
      ADD_FAILURE() << "no preview";
      return;
    }
    for (const TzdofExport& e : zdcgExportsRapport()) {
      QAction* action = apercu->findChild<QAction*>(e.NomObjet);
      if (!action) continue;
      actions << e.NomObjet;
      if (e.NomObjet == Tx("farPdf") || e.NomObjet == Tx("farRTF")) continue;
      choisi = Dossier.filePath(Tx("export_") + e.Suffixe);
      action->trigger();
      ecrits << choisi + QLatin1Char('.') + e.Suffixe;
    }
    apercu->reject();
  });
  zdcgImprimeReferentiel(*Datas, *Main, nullptr);
  zdofInstalleChoixFichier(ancien);
  EXPECT_EQ(actions.mid(0, 3), (QStringList{Tx("farPdf"), Tx("farOdt"), Tx("farRTF")}));
  EXPECT_EQ(actions.contains(Tx("farDocx")), zdofDocxDisponible());
  ASSERT_FALSE(ecrits.isEmpty());

  QProcess p;
  p.start(Programme("soffice"),
          QStringList{Tx("-env:UserInstallation=") + QUrl::fromLocalFile(Dossier.filePath(Tx("profil"))).toString(),
                      Tx("--headless"), Tx("--convert-to"), Tx("pdf"), Tx("--outdir"), Dossier.filePath(Tx("lu"))} +
              ecrits);
  ASSERT_TRUE(p.waitForFinished(180000));
  QStringList attendu{Tx("Qualité"), Tx("Grille"), Tx("Critères d'évaluation"), Tx("Conforme"), Tx("60"), Tx("Vert")};
  attendu += OrdreAttendu(2, 3, 4);
  for (const QString& e : ecrits) {
    const QString pdf = Dossier.filePath(Tx("lu/") + QFileInfo(e).completeBaseName() + Tx(".pdf"));
    const QStringList pages = PagesPdf(pdf);
    ASSERT_GE(pages.size(), 2) << e.toStdString();
    EXPECT_EQ(Manque(pages.join(Tx(" ")), attendu), QString()) << e.toStdString() << pages.join(Tx("\n---\n")).toStdString();
    EXPECT_FALSE(pages[0].contains(Tx("Titre 1"))) << e.toStdString();
  }
}

}  // namespace
