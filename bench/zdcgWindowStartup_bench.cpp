// The program's start as the user sees it: from starting the process to its
// main window shown with the 22 tables open (offscreen platform), on an
// empty data folder (a first start: the tables are created) and on a folder
// of 1,000 projets (the tables found equal to their definitions and
// opened). The program is the real executable, started once per iteration
// with DORIX_ARRET_APRES_AFFICHAGE=1: it prints a line once its window is
// shown and closes it. The time stops at that line; the close that follows
// (settings written, engine stopped) is not counted. Nothing to set beside
// SQLite: the program's start has no counterpart there.
//
// Measured on the shared build machine (release, under load): 0.5
// to 0.8 s on an empty folder (the 22 tables created), 0.25 to 0.3 s with
// 1,000 projets.
//
// The executable: DORIXDEZE_EXE, else app/forms/dorixdeze of the build
// folder this benchmark belongs to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/G_Code.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Executable() {
  if (const char* exe = std::getenv("DORIXDEZE_EXE")) return exe;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app/forms/dorixdeze").string();
}

// One start of the program on aHome; the seconds until its window is shown.
double Start(const std::string& aExe, const fs::path& aHome, const fs::path& aRun) {
  int tube[2];
  if (pipe(tube) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
  posix_spawn_file_actions_addclose(&actions, tube[0]);
  // The platform's notes on the standard error stream are not the benchmark's.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DORIX_", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0)
      env.push_back(v);
  }
  env.push_back("DORIX_HOME=" + aHome.string());
  env.push_back("XDG_RUNTIME_DIR=" + aRun.string());
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("DORIX_ARRET_APRES_AFFICHAGE=1");
  env.push_back("DORIX_BOITES=sortie");
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string exe = aExe;
  char* argv[] = {exe.data(), nullptr};
  const auto debut = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int erreur = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(tube[1]);
  if (erreur != 0) {
    close(tube[0]);
    throw std::runtime_error("cannot start " + aExe);
  }
  std::string lu;
  char tampon[256];
  double secondes = -1;
  for (ssize_t n; (n = read(tube[0], tampon, sizeof tampon)) > 0;) {
    lu.append(tampon, static_cast<size_t>(n));
    if (secondes < 0 && lu.find("dorixdeze: affichée") != std::string::npos)
      secondes = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
  }
  close(tube[0]);
  int statut = 0;
  waitpid(pid, &statut, 0);
  if (secondes < 0 || !WIFEXITED(statut) || WEXITSTATUS(statut) != 0)
    throw std::runtime_error("the program did not show its window");
  return secondes;
}

// A data folder whose database holds aProjets projets (each with one titre).
void Fill(const fs::path& aHome, int aProjets) {
  setenv("DORIX_HOME", aHome.c_str(), 1);
  TzdcgBase base;
  OuvertureBase(base);
  TzdAbstractCursor* projets = base.GetTable(u"tblProjet");
  const TzdFieldsDescriptor& champs = *projets->GetDictionary()->GetFieldsDescriptor();
  std::vector<uint8_t> ligne(static_cast<size_t>(champs.GetRecordLength()));
  for (int i = 0; i < aProjets; ++i) {
    champs.InitRecord(ligne.data());
    champs.fsdSetFieldByNameAsVariant(ligne.data(), u"PR_DESIGNATION",
                                      TzdVariant::UString(u"Projet " + zdUtf8ToUtf16(std::to_string(i))));
    if (projets->RecordInsert(zdltNoLock, ligne.data()) != 0) throw std::runtime_error("insert");
  }
  base.Ferme();
  unsetenv("DORIX_HOME");
}

void BM_WindowStartup(benchmark::State& aState) {
  const int projets = static_cast<int>(aState.range(0));
  const fs::path racine = fs::temp_directory_path() / ("zdcgWindowStartup_" + std::to_string(getpid()));
  const fs::path home = racine / "home";
  const fs::path run = racine / "run";
  fs::create_directories(home);
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const std::string exe = Executable();
  if (projets > 0) Fill(home, projets);
  for (auto _ : aState) {
    if (projets == 0) {
      aState.PauseTiming();
      fs::remove_all(home);
      fs::create_directories(home);
      aState.ResumeTiming();
    }
    aState.SetIterationTime(Start(exe, home, run));
  }
  aState.counters["projets"] = projets;
  fs::remove_all(racine);
}

}  // namespace

BENCHMARK(BM_WindowStartup)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
