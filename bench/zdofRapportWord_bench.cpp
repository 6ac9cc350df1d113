// The Word report of a large projet: 1,000 SWOT items (250 in each list)
// and 1,000 crossing items (250 in each crossing), written from the
// template the build makes. Aim: under a second (row insertion stays
// linear in the table's rows).
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release --target zdofRapportWord_bench
//   build/release/bench/zdofRapportWord_bench
//
// The data folder is made once, outside the timed part; each run writes
// the whole report (template read, placeholders, 16 tables, package saved)
// over the same file. Wall-clock time.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/RapportWord.h"
#include "app/forms/zdcgProgramme.h"
#include "platform/data/zddataTable.h"

namespace {

constexpr int kParListe = 250;

void Remplit(TdmdDatas& aDatas) {
  TzdTable& p = aDatas.tblProjet;
  p.Append();
  p.FieldByName(u"PR_DESIGNATION").SetAsString(u"Projet de mesure");
  p.FieldByName(u"PR_DESCRIPTION").SetAsString(std::u16string(2000, u'd'));
  p.Post();
  for (TzdTable* t : {&aDatas.tblSwForce, &aDatas.tblSwFaiblesse, &aDatas.tblSwOpportunite, &aDatas.tblSwMenace})
    for (int i = 0; i < kParListe; ++i) {
      t->Append();
      t->FieldByName(u"PS_NOM").SetAsString(u"Elément " + std::u16string(1, u'A' + i % 26));
      t->FieldByName(u"PS_NI").SetAsInteger(i % 4);
      t->FieldByName(u"PS_NR").SetAsInteger((i + 1) % 4);
      t->FieldByName(u"PS_NP").SetAsInteger((i + 2) % 4);
      t->Post();
    }
  for (TzdTable* t : {&aDatas.tblSwFF, &aDatas.tblSwOM, &aDatas.tblSwFO, &aDatas.tblSwFM})
    for (int i = 0; i < kParListe; ++i) {
      t->Append();
      t->FieldByName(u"ST_ORDRE").SetAsInteger(i % 100);
      t->FieldByName(u"ST_NOM").SetAsString(u"Axe de travail");
      t->Post();
    }
}

void BM_RapportWord(benchmark::State& aState) {
  QTemporaryDir dossier;
  qputenv("DORIX_HOME", dossier.path().toUtf8());
  auto main = std::make_unique<TdmdMain>();
  auto datas = std::make_unique<TdmdDatas>(*main);
  zdcgOuvertureBase(*main, *datas);
  Remplit(*datas);
  const std::filesystem::path sortie = std::filesystem::path(dossier.path().toStdString()) / "rapport.docx";
  for (auto _ : aState) zdcgEcritRapportWord(*datas, ZD_MODELE_WORD, sortie);
  aState.counters["octets"] = static_cast<double>(std::filesystem::file_size(sortie));
  datas.reset();
  main.reset();
  qunsetenv("DORIX_HOME");
}
BENCHMARK(BM_RapportWord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
