// Rendering a référentiel of 2,000 détails (2 titres × 10 chapitres × 100
// détails) to PDF: the report's layout and drawing with QPdfWriter, to a
// file. Aim: under 2 s a report. Runs offscreen when no display is set.
#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "platform/office/report/zdofReport.h"
#include "platform/office/report/zdofReportExport.h"

namespace {

// Builds one band of two cells, the number and then the text. Only the text cell's Largeur is set
// here; the number cell keeps the type's default.
TzdofBande Rangee(TzdofGenreBande aGenre, const QString& aNumero, const QString& aTexte, double aPolice) {
  TzdofBande b;
  b.Genre = aGenre;
  b.TaillePolice = aPolice;
  TzdofCellule numero;
  numero.Texte = aNumero;
  TzdofCellule texte;
  texte.Texte = aTexte;
  texte.Largeur = 7;
  b.Cellules = {numero, texte};
  return b;
}

// Each heading band is pushed just before the bands it covers, so the order of the vector is the
// reading order. With 2, 10 and 100 the second section gets 2 + 20 + 2,000 = 2,022 bands, the last
// one numbered 2.10.100.
TzdofRapport Referentiel(int aTitres, int aChapitres, int aDetails) {
  TzdofRapport r;
  r.Titre = QStringLiteral("Référentiel");
  TzdofSection premiere;
  premiere.Bandes.push_back(zdofBandeTexte(QStringLiteral("Qualité"), 16, true, Qt::AlignHCenter));
  premiere.PiedDePage = QStringLiteral("Édition du [Date]");
  TzdofSection articles;
  for (int t = 1; t <= aTitres; ++t) {
    articles.Bandes.push_back(Rangee(TzdofGenreBande::EnTeteGroupe, QString::number(t), QStringLiteral("Titre %1").arg(t), 12));
    for (int c = 1; c <= aChapitres; ++c) {
      articles.Bandes.push_back(Rangee(TzdofGenreBande::EnTeteGroupe, QStringLiteral("%1.%2").arg(t).arg(c),
                                       QStringLiteral("Chapitre %1.%2").arg(t).arg(c), 10.5));
      for (int d = 1; d <= aDetails; ++d)
        articles.Bandes.push_back(Rangee(TzdofGenreBande::Detail, QStringLiteral("%1.%2.%3").arg(t).arg(c).arg(d),
                                         QStringLiteral("Détail %1.%2.%3 : une exigence de la grille, décrite en "
                                                        "une phrase ou deux comme le font les référentiels.")
                                             .arg(t)
                                             .arg(c)
                                             .arg(d),
                                         9.5));
    }
  }
  articles.PiedDePage = QStringLiteral("Édition du [Date]  -  Page [Page#]/[TotalPages#]");
  r.Sections = {premiere, articles};
  return r;
}

// The model is built once before the loop, so the timing covers the export alone; each iteration
// writes to the same path.
void BM_ReferentielVersPdf(benchmark::State& state) {
  // The argument is the total number of détails, shared among 2 × 10 = 20 chapitres: 2,000 / 20 =
  // 100 each. The division is an integer one, so keep the argument a multiple of 20 for the
  // "details" counter to match the rows built.
  const TzdofRapport rapport = Referentiel(2, 10, static_cast<int>(state.range(0)) / 20);
  QTemporaryDir dossier;
  const QString fichier = dossier.filePath(QStringLiteral("referentiel.pdf"));
  for (auto _ : state) {
    if (!zdofExportePdf(rapport, fichier)) state.SkipWithError("PDF not written");
  }
  state.counters["details"] = static_cast<double>(state.range(0));
  // Read while dossier is still in scope, since QTemporaryDir deletes the folder when it is
  // destroyed.
  state.counters["octets"] = static_cast<double>(QFileInfo(fichier).size());
}
BENCHMARK(BM_ReferentielVersPdf)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QGuiApplication is being constructed, so this must come
  // first. A value already in the environment is kept.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
