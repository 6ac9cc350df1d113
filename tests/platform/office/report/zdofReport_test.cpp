// The report model laid out on A4, drawn, and written in each format; the
// files are read back the way a user's program reads them.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

#include "platform/office/report/zdofReport.h"
#include "platform/office/report/zdofReportApercu.h"
#include "platform/office/report/zdofReportExport.h"
#include "platform/office/report/zdofReportRendu.h"
#include "tests/platform/office/report/zdofReportTest_support.h"

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

TzdofBande Ligne(std::vector<TzdofCellule> aCellules, TzdofGenreBande aGenre = TzdofGenreBande::Ligne) {
  TzdofBande b;
  b.Genre = aGenre;
  b.Cellules = std::move(aCellules);
  return b;
}

// Two sections: a first page with a coloured table, then groups of
// numbered rows (aGroupes × aLignes), the second section's footer numbered.
TzdofRapport Exemple(int aGroupes, int aLignes) {
  TzdofRapport r;
  r.Titre = Tx("Essai");
  r.Date = QDate(2026, 3, 7);
  TzdofSection un;
  un.Bandes.push_back(zdofBandeTexte(Tx("Première page {\\}"), 16, true, Qt::AlignHCenter));
  un.Bandes.push_back(Ligne({{Tx("Qualité"), 3, Qt::AlignLeft, std::nullopt, true},
                             {Tx("25"), 1, Qt::AlignHCenter, std::nullopt, true},
                             {Tx("Rouge"), 1, Qt::AlignHCenter, QColor(202, 0, 0), true}}));
  un.Bandes.push_back(Ligne({{Tx("Délais"), 3, Qt::AlignLeft, std::nullopt, true},
                             {Tx("75"), 1, Qt::AlignHCenter, std::nullopt, true},
                             {QString(), 1, Qt::AlignHCenter, std::nullopt, true}}));
  un.PiedDePage = Tx("Édition du [Date]");
  TzdofSection deux;
  deux.EnTete.push_back(zdofBandeTexte(Tx("En-tête de page"), 9));
  for (int g = 1; g <= aGroupes; ++g) {
    TzdofBande entete = zdofBandeTexte(Tx("Groupe %1").arg(g), 12, true);
    entete.Genre = TzdofGenreBande::EnTeteGroupe;
    entete.Niveau = 1;
    entete.EspaceAvantMm = 3;
    deux.Bandes.push_back(entete);
    for (int l = 1; l <= aLignes; ++l)
      deux.Bandes.push_back(Ligne({{Tx("%1.%2").arg(g).arg(l), 1, Qt::AlignLeft, std::nullopt, false},
                                   {Tx("Ligne %1.%2").arg(g).arg(l), 6, Qt::AlignLeft, std::nullopt, false}},
                                  TzdofGenreBande::Detail));
  }
  deux.PiedDePage = Tx("Édition du [Date]  -  Page [Page#]/[TotalPages#]");
  r.Sections = {un, deux};
  return r;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Dossier.isValid()); }
  QString Chemin(const QString& aNom) const { return Dossier.filePath(aNom); }
  QTemporaryDir Dossier;
};

TEST_F(ReportTest, PiedsDePage) {
  TzdofRapport r;
  r.Date = QDate(2026, 12, 1);
  struct Cas {
    const char* Motif;
    int Page, Pages;
    const char* Attendu;
    const char* SansPages;
  };
  for (const Cas& c : {Cas{"Édition du [Date]", 1, 3, "Édition du 01/12/2026", "Édition du 01/12/2026"},
                       Cas{"Édition du [Date]  -  Page [Page#]/[TotalPages#]", 2, 12,
                           "Édition du 01/12/2026  -  Page 2/12", "Édition du 01/12/2026"},
                       Cas{"[Page#][TotalPages#][Date]", 4, 5, "4501/12/2026", ""},
                       // A replaced text is never read again as a field.
                       Cas{"[Page[Page#]#]", 7, 9, "[Page7#]", "[Page"},
                       Cas{"", 1, 1, "", ""}}) {
    TzdofSection s;
    s.PiedDePage = Tx(c.Motif);
    EXPECT_EQ(r.Pied(s, c.Page, c.Pages), Tx(c.Attendu)) << c.Motif;
    EXPECT_EQ(zdofPiedSansPages(r, s), Tx(c.SansPages)) << c.Motif;
  }
}

// Every band lands once, in order, inside the margins and above the
// footer; each section starts a page; a group header is never the last
// band of a page; a long text stretches its row.
TEST_F(ReportTest, Pagination) {
  TzdofRapport r = Exemple(12, 9);
  r.Sections[1].Bandes[2].Cellules[1].Texte = QString(Tx("mot ")).repeated(300);
  const TzdofMiseEnPage mp(r, 150);
  ASSERT_GE(mp.GetPageCount(), 4);
  EXPECT_EQ(mp.GetPage(0).Section, 0);
  EXPECT_EQ(mp.GetPage(1).Section, 1);
  const double basPied = mp.GetZone().bottom() - mp.Mm(5);
  std::vector<size_t> vues(r.Sections.size(), 0);
  for (int p = 0; p < mp.GetPageCount(); ++p) {
    const TzdofPage& page = mp.GetPage(p);
    const TzdofSection& section = r.Sections[static_cast<size_t>(page.Section)];
    double y = 0;
    int dernier = -1;
    for (const TzdofPlace& pl : page.Places) {
      EXPECT_GE(pl.Rect.top(), y - 0.01);
      EXPECT_GE(pl.Rect.top(), mp.GetZone().top() - 0.01);
      EXPECT_LE(pl.Rect.bottom(), basPied);
      y = pl.Rect.bottom();
      if (pl.EnTete) continue;
      EXPECT_EQ(static_cast<size_t>(pl.Bande), vues[static_cast<size_t>(page.Section)]++) << "page " << p;
      dernier = pl.Bande;
    }
    if (page.Section == 1) {
      EXPECT_TRUE(page.Places.front().EnTete) << "page " << p;
      ASSERT_GE(dernier, 0);
      const bool finSection = static_cast<size_t>(dernier) + 1 == section.Bandes.size();
      EXPECT_TRUE(finSection || section.Bandes[static_cast<size_t>(dernier)].Genre != TzdofGenreBande::EnTeteGroupe)
          << "page " << p;
    }
  }
  for (size_t s = 0; s < r.Sections.size(); ++s) EXPECT_EQ(vues[s], r.Sections[s].Bandes.size());
  // The long row is several lines high, the next one a single line.
  const TzdofPlace& longue = mp.GetPage(1).Places[3];
  const TzdofPlace& courte = mp.GetPage(1).Places[4];
  ASSERT_EQ(longue.Bande, 2);
  EXPECT_GT(longue.Rect.height(), 3 * courte.Rect.height());
}

// The PDF holds the texts in order, one section per page when it fits,
// the footers with their date and page numbers.
TEST_F(ReportTest, PdfRelu) {
  const TzdofRapport r = Exemple(2, 3);
  QString erreur;
  ASSERT_TRUE(zdofExportePdf(r, Chemin(Tx("rapport.pdf")), &erreur)) << erreur.toStdString();
  const QStringList pages = zdofTextePdf(Chemin(Tx("rapport.pdf")));
  ASSERT_EQ(pages.size(), 2) << pages.join(Tx("\n----\n")).toStdString();
  EXPECT_EQ(zdofManqueDansLOrdre(pages[0], {Tx("Première page {\\}"), Tx("Qualité"), Tx("Rouge"), Tx("Délais"),
                                            Tx("Édition du 07/03/2026")}),
            QString())
      << pages[0].toStdString();
  EXPECT_FALSE(pages[0].contains(Tx("Page 1/2")));
  EXPECT_EQ(zdofManqueDansLOrdre(pages[1], {Tx("En-tête de page"), Tx("Groupe 1"), Tx("Ligne 1.1"), Tx("Ligne 1.3"),
                                            Tx("Groupe 2"), Tx("Ligne 2.1"), Tx("Ligne 2.3"),
                                            Tx("Édition du 07/03/2026  -  Page 2/2")}),
            QString())
      << pages[1].toStdString();

  // Overflowing rows go on to more pages, each with the header and the
  // count of all pages.
  ASSERT_TRUE(zdofExportePdf(Exemple(10, 12), Chemin(Tx("long.pdf")), &erreur));
  const QStringList longues = zdofTextePdf(Chemin(Tx("long.pdf")));
  ASSERT_GT(longues.size(), 3);
  const int n = static_cast<int>(longues.size());
  for (int p = 2; p <= n; ++p) {
    EXPECT_TRUE(longues[p - 1].contains(Tx("En-tête de page")));
    EXPECT_TRUE(longues[p - 1].contains(Tx("Page %1/%2").arg(p).arg(n))) << p;
  }
  EXPECT_EQ(zdofManqueDansLOrdre(longues.join(QString()), {Tx("Ligne 1.1"), Tx("Ligne 5.12"), Tx("Ligne 10.12")}),
            QString());
}

// The cells are filled with their colour on the drawn page; a cell
// without one stays white.
TEST_F(ReportTest, CouleursDesCellules) {
  const TzdofRapport r = Exemple(1, 1);
  const TzdofMiseEnPage mp(r, 100);
  QImage image(mp.GetTaillePage().toSize(), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    mp.Peint(p, 0);
  }
  const TzdofPage& page = mp.GetPage(0);
  ASSERT_EQ(page.Places.size(), 3u);
  auto coin = [&](int aPlace, int aCellule) {
    const TzdofPlace& pl = page.Places[static_cast<size_t>(aPlace)];
    const QRectF c = mp.Cellules(r.Sections[0].Bandes[static_cast<size_t>(pl.Bande)], pl.Rect)[static_cast<size_t>(aCellule)];
    return image.pixelColor(static_cast<int>(c.left()) + 3, static_cast<int>(c.top()) + 3);
  };
  EXPECT_EQ(coin(1, 2), QColor(202, 0, 0));
  EXPECT_EQ(coin(2, 2), QColor(Qt::white));
  EXPECT_EQ(coin(1, 0), QColor(Qt::white));
}

// A failed export leaves nothing behind; a second export replaces the
// first whole, with no file of its own left beside.
TEST_F(ReportTest, EcritureSure) {
  const TzdofRapport r = Exemple(1, 2);
  ASSERT_TRUE(QDir(Dossier.path()).mkdir(Tx("occupe.pdf")));
  for (const auto& ecrit : {zdofExportePdf, zdofExporteOdt, zdofExporteRtf, zdofExporteDocx}) {
    QString erreur;
    EXPECT_FALSE(ecrit(r, Chemin(Tx("occupe.pdf")), &erreur));
    EXPECT_FALSE(erreur.isEmpty());
    EXPECT_FALSE(ecrit(r, Chemin(Tx("absent/rapport.pdf")), &erreur));
  }
  EXPECT_EQ(QDir(Dossier.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{Tx("occupe.pdf")});

  QFile ancien(Chemin(Tx("rapport.rtf")));
  ASSERT_TRUE(ancien.open(QIODevice::WriteOnly));
  ancien.write(QByteArray(100000, 'x'));
  ancien.close();
  ASSERT_TRUE(zdofExporteRtf(r, Chemin(Tx("rapport.rtf"))));
  QFile relu(Chemin(Tx("rapport.rtf")));
  ASSERT_TRUE(relu.open(QIODevice::ReadOnly));
  EXPECT_EQ(relu.readAll(), zdofTexteRtf(r));
  EXPECT_EQ(QDir(Dossier.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            (QStringList{Tx("occupe.pdf"), Tx("rapport.rtf")}));
}

TEST_F(ReportTest, TexteRtf) {
  const QByteArray rtf = zdofTexteRtf(Exemple(1, 1));
  // Braces and backslashes escaped, accents as Unicode, the colour in the
  // table and on its cell, the page fields in the second footer.
  EXPECT_TRUE(rtf.contains("Premi\\u232?re page \\{\\\\\\}"));
  EXPECT_TRUE(rtf.contains("{\\colortbl;\\red202\\green0\\blue0;}"));
  EXPECT_TRUE(rtf.contains("\\clcbpat1\\cellx"));
  EXPECT_TRUE(rtf.contains("Page {\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}/{\\field{\\*\\fldinst NUMPAGES}"));
  EXPECT_EQ(rtf.count('{'), rtf.count('}') - rtf.count("\\}") + rtf.count("\\{"));
}

// ODT, RTF and DOCX open in LibreOffice with the texts in order and a
// page per section.
TEST_F(ReportTest, OuvertsParLibreOffice) {
  const TzdofRapport r = Exemple(2, 3);
  QString erreur;
  ASSERT_TRUE(zdofExporteOdt(r, Chemin(Tx("flux.odt")), &erreur)) << erreur.toStdString();
  ASSERT_TRUE(zdofExporteRtf(r, Chemin(Tx("flux.rtf")), &erreur)) << erreur.toStdString();
  // One LibreOffice run for both: the PDFs take the documents' base
  // names, which must differ.
  ASSERT_TRUE(QFile::copy(Chemin(Tx("flux.rtf")), Chemin(Tx("fluxrtf.rtf"))));
  QStringList documents{Chemin(Tx("flux.odt")), Chemin(Tx("fluxrtf.rtf"))};
  if (zdofDocxDisponible()) {
    ASSERT_TRUE(zdofExporteDocx(r, Chemin(Tx("fluxdocx.docx")), &erreur)) << erreur.toStdString();
    documents << Chemin(Tx("fluxdocx.docx"));
  }
  const QStringList pdfs = zdofConvertitEnPdf(documents, Dossier.path());
  ASSERT_EQ(pdfs.size(), documents.size());
  for (const QString& pdf : pdfs) {
    const QStringList pages = zdofTextePdf(pdf);
    ASSERT_GE(pages.size(), 2) << pdf.toStdString();
    EXPECT_EQ(zdofManqueDansLOrdre(pages[0], {Tx("Première page {\\}"), Tx("Qualité"), Tx("Rouge"), Tx("Délais")}),
              QString())
        << pdf.toStdString() << pages[0].toStdString();
    EXPECT_EQ(zdofManqueDansLOrdre(pages.mid(1).join(QString()),
                                   {Tx("Groupe 1"), Tx("Ligne 1.1"), Tx("Ligne 1.3"), Tx("Groupe 2"), Tx("Ligne 2.3"),
                                    Tx("Édition du 07/03/2026")}),
              QString())
        << pdf.toStdString() << pages.join(Tx("\n---\n")).toStdString();
  }
  // RTF keeps the page fields in its footers.
  EXPECT_TRUE(zdofTextePdf(pdfs[1]).join(QString()).contains(Tx("Page 2/2")));
}

// The preview offers the exports; an export writes the chosen file, adds
// the suffix, and a cancelled choice writes nothing.
TEST_F(ReportTest, ApercuEtExports) {
  const TzdofRapport r = Exemple(2, 2);
  QString choisi;
  const TzdofChoixFichier ancien =
      zdofInstalleChoixFichier([&](QWidget*, const QString&, const QString&) { return choisi; });
  QStringList avis;
  const TzdofAvisErreur ancienAvis = zdofInstalleAvisErreur([&](QWidget*, const QString& t) { avis << t; });
  std::vector<TzdofExport> exports{{Tx("actPdf"), Tx("PDF"), Tx("PDF (*.pdf)"), Tx("pdf"), zdofExportePdf},
                                   {Tx("actRtf"), Tx("RTF"), Tx("RTF (*.rtf)"), Tx("rtf"), zdofExporteRtf}};
  std::unique_ptr<QPrintPreviewDialog> apercu = zdofCreeApercu(r, nullptr, exports);
  QAction* pdf = apercu->findChild<QAction*>(Tx("actPdf"));
  ASSERT_NE(pdf, nullptr);
  ASSERT_NE(apercu->findChild<QAction*>(Tx("actRtf")), nullptr);

  choisi = Chemin(Tx("sortie"));
  pdf->trigger();
  EXPECT_EQ(zdofTextePdf(Chemin(Tx("sortie.pdf"))).size(), 2);
  choisi.clear();
  pdf->trigger();
  choisi = Chemin(Tx("absent/x.pdf"));
  pdf->trigger();
  EXPECT_EQ(avis.size(), 1);
  EXPECT_EQ(QDir(Dossier.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{Tx("sortie.pdf")});

  // The preview draws the report's pages.
  apercu->show();
  QTest::qWait(50);
  QPrinter imprimante(QPrinter::HighResolution);
  imprimante.setOutputFormat(QPrinter::PdfFormat);
  imprimante.setOutputFileName(Chemin(Tx("imprime.pdf")));
  ASSERT_TRUE(zdofImprime(r, imprimante));
  EXPECT_TRUE(zdofTextePdf(Chemin(Tx("imprime.pdf"))).join(QString()).contains(Tx("Ligne 2.2")));
  apercu->close();
  zdofInstalleChoixFichier(ancien);
  zdofInstalleAvisErreur(ancienAvis);
}

}  // namespace
