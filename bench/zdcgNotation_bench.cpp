// The rating cycle of the projet entry form, offscreen, against the real
// engine: a détail is rated through the "Evaluation" column as the grid's
// editor does it (the chosen criterion made current, the form's handler
// writes and posts the détail, recomputes the chapitre's rate with its SQL
// average and posts the chapitre), then the chapitre chart and the titre
// chart, which follow the data, are painted. Measured from the choice to the
// charts painted. The folder holds 1,000 projets; the rated one has 200
// détails (10 titres x 4 chapitres x 5 détails).
//
// Measured once on the shared machine under the asan preset (debug build,
// sanitizers, load average about 20): 68 ms per cycle; the release figure
// against the 20 ms aim is still to be taken.
//
// No SQLite peer: the cycle is the form's work through the data-access
// layer; the engine's side (the average, the posts) is measured by the SQL
// and table benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/SaisieProjet_frm.h"
#include "app/forms/zdcgProgramme.h"
#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgRadarChart.h"
#include "platform/data/zddata.h"

namespace {

constexpr int kProjets = 1000;
constexpr int kTitres = 10, kChapitres = 4, kDetails = 5;
const int kCriteres[] = {0, 25, 50, 75, 100};

struct TFixture {
  std::filesystem::path Folder;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;

  explicit TFixture(const std::filesystem::path& folder) : Folder(folder) {
    std::filesystem::create_directories(Folder);
    qputenv("DORIX_HOME", QByteArray::fromStdString(Folder.string()));
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    TdmdDatas& d = *Datas;
    TzdTransaction transaction(Main->dbMain);
    d.tblReferentiel.Append();
    d.tblReferentiel.FieldByName(u"RE_DESIGNATION").SetAsString(u"Grille");
    d.tblReferentiel.Post();
    const int64_t referentiel = d.tblReferentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt();
    int ordre = 0;
    for (int pourcentage : kCriteres) {
      d.tblReferentielEvaluation.Append();
      d.tblReferentielEvaluation.FieldByName(u"RE_ORDRE").SetAsInteger(++ordre);
      d.tblReferentielEvaluation.FieldByName(u"RE_DESIGNATION").SetAsString(zdcgU(QString::number(pourcentage)));
      d.tblReferentielEvaluation.FieldByName(u"RE_POURCENTAGE").SetAsInteger(pourcentage);
      d.tblReferentielEvaluation.FieldByName(u"RE_COULEUR").SetAsInteger(ordre % 4);
      d.tblReferentielEvaluation.Post();
    }
    for (int p = 0; p < kProjets; ++p) {
      d.tblProjet.Append();
      d.tblProjet.FieldByName(u"PR_DESIGNATION").SetAsString(zdcgU(QString::asprintf("Projet %04d", p)));
      d.tblProjet.FieldByName(u"PR_REFERENTIEL").SetAsLargeInt(referentiel);
      d.tblProjet.Post();
    }
    d.tblProjet.Locate(u"PR_DESIGNATION", TzdVariant::UString(u"Projet 0500"), 0);
    for (int t = 1; t <= kTitres; ++t) {
      d.tblProjetTitre.Append();
      d.tblProjetTitre.FieldByName(u"PT_NUMERO").SetAsString(zdcgU(QString::asprintf("%02d", t)));
      d.tblProjetTitre.Post();
      for (int c = 1; c <= kChapitres; ++c) {
        d.tblProjetChapitre.Append();
        d.tblProjetChapitre.FieldByName(u"PC_NUMERO").SetAsString(zdcgU(QString::asprintf("%02d.%d", t, c)));
        d.tblProjetChapitre.Post();
        for (int n = 1; n <= kDetails; ++n) {
          d.tblProjetDetail.Append();
          d.tblProjetDetail.FieldByName(u"PD_NUMERO").SetAsString(zdcgU(QString::asprintf("%02d.%d.%d", t, c, n)));
          d.tblProjetDetail.FieldByName(u"PD_DESIGNATION").SetAsString(u"Le critère est observé et documenté");
          d.tblProjetDetail.Post();
        }
      }
    }
    transaction.Commit();
    d.tblProjetTitre.First();
    d.tblProjetChapitre.First();
    d.tblProjetDetail.First();
  }

  ~TFixture() {
    Datas.reset();
    Main.reset();
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

TFixture* gFixture = nullptr;

void BM_RatingCycle(benchmark::State& state) {
  TdmdDatas& d = *gFixture->Datas;
  auto* form = new TfrmSaisieProjet(d);
  form->resize(1200, 700);
  form->show();
  form->pgcMain()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  TzdcgTableModel* model = form->dbgDetail()->GetModel();
  const int32_t keyField = d.qryEvaluation.FieldByName(u"RE_COMPTEUR").GetIndex();
  std::vector<TzdVariant> keys;
  for (int32_t r = 1; r <= d.qryEvaluation.GetRecordCount(); ++r) keys.push_back(d.qryEvaluation.GetValueAt(r, keyField));
  QImage chapitre(form->dbchtChapitre()->size(), QImage::Format_ARGB32_Premultiplied);
  QImage titre(form->dbchtTitre()->size(), QImage::Format_ARGB32_Premultiplied);
  int64_t n = 0;
  for (auto _ : state) {
    const int row = static_cast<int>(n % kDetails);
    if (!model->ApplyLookupChoice(row, 2, keys[static_cast<size_t>(n % keys.size())]))
      state.SkipWithError("the choice was refused");
    QPainter p1(&chapitre);
    form->dbchtChapitre()->Draw(p1, chapitre.size());
    p1.end();
    QPainter p2(&titre);
    form->dbchtTitre()->Draw(p2, titre.size());
    p2.end();
    ++n;
  }
  state.counters["ratings_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  form->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

BENCHMARK(BM_RatingCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "zdcgNotation_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  std::random_device random;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zdcg-notation-" + std::to_string(random()));
  int result = 0;
  {
    TFixture fixture(folder);
    gFixture = &fixture;
    std::printf("%d projets; the rated one: %d détails; aim: under 20 ms from the choice to the charts painted\n",
                kProjets, kTitres * kChapitres * kDetails);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      result = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    gFixture = nullptr;
  }
  return result;
}
