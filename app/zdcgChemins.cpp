/*
 * Works out where the program keeps its data and its settings, from environment variables and the
 * place of the running executable. zdcgEnvironnement gathers the inputs and zdcgChoisitDossiers
 * decides from them alone, so the choice can be tried with made-up values. The path functions keep
 * nothing between calls, so a changed variable takes effect at the next one. Only the preparation
 * of the data folder writes to disk.
 */
#include "app/zdcgChemins.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/zdcgMessages.h"
#include "engine/base/zdllUtils.h"

namespace {

constexpr char kSousDossier[] = "DorixDeze";
constexpr char kNomParDefaut[] = "DorixDeze";

// An unset variable and an empty one give the same result, so callers need only test for empty.
std::string Variable(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr ? std::string(value) : std::string();
}

// "/a//" becomes "/a", while the root "/" is kept because the loop stops at one character.
std::string SansSeparateurFinal(std::string aPath) {
  while (aPath.size() > 1 && aPath.back() == '/') aPath.pop_back();
  return aPath;
}

// A relative path is taken from the current directory: "x/../data/" under "/home" gives
// "/home/data". If that directory cannot be read, the path is used as given.
std::string Absolu(const std::string& aPath) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(aPath, error);
  return SansSeparateurFinal(error ? aPath : absolute.lexically_normal().string());
}

// An XDG variable counts only when it holds an absolute path; otherwise
// HOME followed by the default.
std::string DossierXdg(const std::string& aVariable, const std::string& aHome, const char* aDefault) {
  if (!aVariable.empty() && aVariable[0] == '/') return SansSeparateurFinal(aVariable);
  // "/home/u/" gives "/home/u/.local/share" for data; without HOME the base is "/tmp".
  return SansSeparateurFinal(aHome.empty() ? std::string("/tmp") : aHome) + "/" + aDefault;
}

std::filesystem::path Executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The fallback is still a folder plus a name, so parent_path() and filename() both keep working
  // on it.
  if (error || path.empty()) return std::filesystem::current_path(error) / kNomParDefaut;
  return path;
}

std::u16string Large(const std::string& aText) { return zdUtf8ToUtf16(aText); }

}  // namespace

// The order decides: DORIX_HOME first, then a writable executable folder, then the XDG folders.
// The first two put data and settings together; only the last separates them.
TzdcgDossiers zdcgChoisitDossiers(const TzdcgEnvironnement& aEnvironnement) {
  if (!aEnvironnement.DorixHome.empty()) {
    const std::string home = Absolu(aEnvironnement.DorixHome);
    return {home, home};
  }
  if (aEnvironnement.ExecutableInscriptible) {
    const std::string folder = SansSeparateurFinal(aEnvironnement.DossierExecutable);
    return {folder, folder};
  }
  return {DossierXdg(aEnvironnement.XdgDataHome, aEnvironnement.Home, ".local/share") + "/" + kSousDossier,
          DossierXdg(aEnvironnement.XdgConfigHome, aEnvironnement.Home, ".config") + "/" + kSousDossier};
}

TzdcgEnvironnement zdcgEnvironnement() {
  TzdcgEnvironnement environment;
  environment.DorixHome = Variable("DORIX_HOME");
  environment.XdgDataHome = Variable("XDG_DATA_HOME");
  environment.XdgConfigHome = Variable("XDG_CONFIG_HOME");
  environment.Home = Variable("HOME");
  environment.DossierExecutable = Executable().parent_path().string();
  environment.ExecutableInscriptible = ::access(environment.DossierExecutable.c_str(), W_OK) == 0;
  return environment;
}

std::u16string zdcgNomExecutable() { return Large(Executable().filename().string()); }

std::u16string zdcgDossierExecutable() { return Large(Executable().parent_path().string()); }

std::u16string zdcgDossierApplication() { return Large(zdcgChoisitDossiers(zdcgEnvironnement()).Application); }

std::u16string zdcgDossierReglages() { return Large(zdcgChoisitDossiers(zdcgEnvironnement()).Reglages); }

// The ending is added to the whole file name, so an executable "prog" uses "prog.ini".
std::u16string zdcgFichierIni() { return zdcgDossierReglages() + u"/" + zdcgNomExecutable() + u".ini"; }

std::u16string zdcgDossierDonnees() { return zdcgDossierApplication() + u"/Datas"; }

void zdcgPrepareDossierDonnees() {
  const std::u16string folder = zdcgDossierDonnees();
  const std::filesystem::path path(zdUtf16ToUtf8(folder));
  std::error_code error;
  // Missing parents are created too, and a folder that already exists is no error, so this can be
  // called repeatedly.
  std::filesystem::create_directories(path, error);
  // Catches a path that exists but is not a folder, so that it reaches the same exception with a
  // message of its own.
  if (!error && !std::filesystem::is_directory(path, error)) error = std::make_error_code(std::errc::not_a_directory);
  if (error) {
    throw EzdcgException(9219, kzdcgMsgDossierDonnees, {folder, Large(error.message())});
  }
}
