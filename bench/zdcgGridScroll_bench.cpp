// Scrolling a grid of 500 multi-line détails from top to bottom, offscreen:
// the rows come from the embedded engine through the data-access layer and
// the grid model, each step repaints the view into an image. Prints frames
// per second and the rows read per scroll (the grid reads only the rows it
// shows, so the count stays near the 500 rows once, not per frame).
//
// No SQLite peer: nothing here is database work the two could share; the
// engine side of reading rows is measured by the table benchmarks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/Update_Base.h"
#include "app/widgets/zdcgDataText.h"
#include "app/widgets/zdcgGrid.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/data/zddata.h"

namespace {

constexpr int kRows = 500;

struct TFixture {
  TzdServerEngine* Engine = nullptr;
  TzdSqlEngine* Sql = nullptr;
  TzdSession Session;
  TzdDatabase Database;
  std::unique_ptr<TzdTable> Details;
  std::unique_ptr<TzdDataSource> Source;
  std::filesystem::path Folder;

  explicit TFixture(const std::filesystem::path& folder) : Folder(folder) {
    std::filesystem::create_directories(Folder);
    Engine = zdCreate<TzdServerEngine>(nullptr);
    Sql = zdCreate<TzdSqlEngine>(nullptr);
    Engine->SetSqlEngine(Sql);
    Session.SetServerEngine(Engine);
    Database.SetSession(&Session);
    Database.SetAliasPath(zdUtf8ToUtf16(Folder.string()));
    Database.Open();
    for (const TzdcgTableInfo& table : ListeTables) {
      std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(table.Builder());
      Database.CreateTable(false, table.Name, tsPersistent, dictionary.get());
    }
    Details = std::make_unique<TzdTable>();
    Details->SetDatabase(&Database);
    Details->SetTableName(u"Projet_Detail");
    Details->Open();
    std::mt19937 random(7);
    TzdTransaction transaction(Database);
    for (int i = 0; i < kRows; ++i) {
      // One to five lines' worth of words.
      QString text = QString::asprintf("Détail %d :", i);
      const int words = 4 + static_cast<int>(random() % 40);
      for (int w = 0; w < words; ++w) text += u" critère"_qs;
      Details->Append();
      Details->FieldByName(u"PD_CHAPITRE").SetAsInteger(1);
      Details->FieldByName(u"PD_NUMERO").SetAsString(zdcgU(QString::asprintf("%03d", i)));
      Details->FieldByName(u"PD_DESIGNATION").SetAsString(zdcgU(text));
      Details->FieldByName(u"PD_TAUX").SetAsInteger(static_cast<int>(random() % 101));
      Details->FieldByName(u"PD_COULEUR").SetAsInteger(static_cast<int>(random() % 5));
      Details->Post();
    }
    transaction.Commit();
    Details->First();
    Source = std::make_unique<TzdDataSource>(Details.get());
  }

  ~TFixture() {
    Source.reset();
    Details.reset();
    Database.Close();
    Session.Close();
    Engine->SetActive(false);
    Engine->SetSqlEngine(nullptr);
    zdFree(Sql);
    zdFree(Engine);
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
};

TFixture* gFixture = nullptr;

void BM_ScrollTopToBottom(benchmark::State& state) {
  TzdcgGrid grid;
  grid.SetMultiLine(true);
  grid.SetDataSource(gFixture->Source.get());
  TzdcgColumn taux("PD_TAUX", "%", 30);
  taux.Colour = TzdcgColourRule{"PD_COULEUR", TzdcgScale::Direct};
  grid.SetColumns({TzdcgColumn("PD_NUMERO", "N°", 40), TzdcgColumn("PD_DESIGNATION", "Désignation", 300), taux});
  grid.resize(420, 600);
  grid.show();
  QCoreApplication::processEvents();
  QImage frame(grid.size(), QImage::Format_ARGB32_Premultiplied);
  int64_t frames = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    grid.GetModel()->ResetRowReads();
    QScrollBar* bar = grid.verticalScrollBar();
    bar->setValue(bar->minimum());
    // Wheel-sized steps down to the end, each one painted.
    for (;;) {
      QPainter painter(&frame);
      grid.render(&painter);
      painter.end();
      ++frames;
      if (bar->value() >= bar->maximum()) break;
      bar->setValue(bar->value() + 3 * bar->singleStep());
      QCoreApplication::processEvents();
    }
    reads += grid.GetModel()->GetRowReads();
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["rows_read_per_scroll"] =
      benchmark::Counter(static_cast<double>(reads) / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_ScrollTopToBottom)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char name[] = "zdcgGridScroll_bench";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  zdStartupEngineUnits();
  std::random_device random;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zdcg-gridscroll-" + std::to_string(random()));
  int result = 0;
  {
    TFixture fixture(folder);
    gFixture = &fixture;
    std::printf("Projet_Detail: %d multi-line détails, grid 420 x 600 offscreen\n", kRows);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      result = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    gFixture = nullptr;
  }
  zdShutdownEngineUnits();
  return result;
}
