// The archive of the database; see zdofArchive.h.
#include "platform/office/transfer/zdofArchive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

bool EstTable(const std::string& aNom) {
  static constexpr char kExtension[] = ".zd1";
  const size_t n = sizeof(kExtension) - 1;
  // A name that is nothing but the extension is refused. Only ASCII letters are folded below,
  // whatever the locale: "CLIENT.ZD1" is a table.
  if (aNom.size() <= n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = aNom[aNom.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kExtension[i]) return false;
  }
  return true;
}

[[noreturn]] void Echec(const std::string& aTexte) { throw EzdofErreur(TzdofGenreErreur::Fichier, aTexte); }

std::string TexteZip(zip_t* aArchive) {
  const char* texte = aArchive ? zip_strerror(aArchive) : nullptr;
  return texte ? texte : "erreur inconnue";
}

void Progression(zip_t*, double aFraction, void* aEtat) {
  auto* rappel = static_cast<const TzdofProgressionArchive*>(aEtat);
  // The state is the caller's function object. It may be empty, and calling an empty std::function
  // would throw.
  if (*rappel) (*rappel)(aFraction);
}

}  // namespace

std::vector<std::string> zdofFichiersTables(const std::string& aDossier) {
  std::unique_ptr<DIR, int (*)(DIR*)> dossier(opendir(aDossier.c_str()), closedir);
  if (!dossier) Echec("Impossible de lire le dossier « " + aDossier + " » : " + std::strerror(errno));
  std::vector<std::string> noms;
  while (dirent* entree = readdir(dossier.get())) {
    std::string nom = entree->d_name;
    if (!EstTable(nom)) continue;
    struct stat etat {};
    // lstat describes a link itself instead of its target, so a link fails the regular file test.
    // A file that vanished since readdir is skipped without an error.
    if (lstat((aDossier + "/" + nom).c_str(), &etat) != 0 || !S_ISREG(etat.st_mode)) continue;
    noms.push_back(std::move(nom));
  }
  // readdir gives no particular order; sorting makes the order of the entries repeatable.
  std::sort(noms.begin(), noms.end());
  return noms;
}

std::vector<std::string> zdofCompresseBase(const std::string& aDossier, const std::string& aFichierZip,
                                           const TzdofProgressionArchive& aProgression) {
  std::vector<std::string> noms = zdofFichiersTables(aDossier);
  // libzip writes no file for an archive without entries; sending nothing
  // would only hide that the data folder is not where it should be.
  if (noms.empty()) Echec("Aucune table à envoyer dans le dossier « " + aDossier + " ».");
  const std::string provisoire = aFichierZip + ".tmp";
  unlink(provisoire.c_str());
  int code = 0;
  zip_t* archive = zip_open(provisoire.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    zip_error_t erreur;
    zip_error_init_with_code(&erreur, code);
    std::string texte = zip_error_strerror(&erreur);
    zip_error_fini(&erreur);
    Echec("Impossible de créer l'archive « " + provisoire + " » : " + texte);
  }
  // The message is built before zip_discard, which frees the archive that holds the error text.
  // Echec throws, so this never returns and its callers need no return of their own.
  auto abandonne = [&](const std::string& aTexte) {
    const std::string texte = aTexte + TexteZip(archive);
    zip_discard(archive);
    unlink(provisoire.c_str());
    Echec(texte);
  };
  for (const std::string& nom : noms) {
    const std::string chemin = aDossier + "/" + nom;
    zip_source_t* source = zip_source_file(archive, chemin.c_str(), 0, -1);
    if (!source) abandonne("Impossible de lire « " + chemin + " » : ");
    zip_int64_t index = zip_file_add(archive, nom.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive owns the source only once the add has succeeded; after a failure it is still
      // ours to free.
      zip_source_free(source);
      abandonne("Impossible d'ajouter « " + nom + " » à l'archive : ");
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9) != 0)
      abandonne("Compression refusée pour « " + nom + " » : ");
  }
  // Called back at steps of about one percent, during zip_close. The archive only borrows
  // aProgression, hence no function to free it; the reference must stay valid until the close.
  zip_register_progress_callback_with_state(archive, 0.01, Progression, nullptr,
                                            const_cast<TzdofProgressionArchive*>(&aProgression));
  // The files are read and deflated here.
  if (zip_close(archive) != 0) abandonne("Impossible d'écrire l'archive « " + provisoire + " » : ");
  if (std::rename(provisoire.c_str(), aFichierZip.c_str()) != 0) {
    // The text is taken before unlink, which may change errno.
    const std::string texte = std::strerror(errno);
    unlink(provisoire.c_str());
    Echec("Impossible de renommer l'archive en « " + aFichierZip + " » : " + texte);
  }
  return noms;
}
