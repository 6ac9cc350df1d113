// The web update; see zdofMiseAJour.h.
#include "platform/office/transfer/zdofMiseAJour.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Passed on by zdofRelance, so that the new process inherits this one's environment.
extern char** environ;

// The public half of the release key (Ed25519).
const TzdofCle kzdofClePubliqueMiseAJour = {0x37, 0xde, 0x97, 0x51, 0x66, 0x25, 0x00, 0x7a, 0x58, 0x9c, 0x5f,
                                            0x42, 0x78, 0x2f, 0x1f, 0xb3, 0x6a, 0x8a, 0x68, 0x3a, 0x40, 0xde,
                                            0xa9, 0x41, 0x3b, 0x9a, 0xaa, 0x06, 0xab, 0x16, 0xfa, 0xa7};

namespace {

[[noreturn]] void Format(const std::string& aTexte) {
  throw EzdofErreur(TzdofGenreErreur::Format, "Description de mise à jour illisible : " + aTexte + ".");
}

// Reads errno, so it must be called straight after the failing call, or with errno put back if
// another call came between.
[[noreturn]] void Fichier(const std::string& aTexte) {
  throw EzdofErreur(TzdofGenreErreur::Fichier, aTexte + " : " + std::strerror(errno));
}

// The name is appended to folder paths for writing, renaming and deleting. Without a slash or a
// leading dot it can name neither another folder nor "..".
bool NomPermis(std::string_view aNom) {
  if (aNom.empty() || aNom.size() > 64 || aNom[0] == '.') return false;
  for (char c : aNom) {
    const bool permis = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
    if (!permis) return false;
  }
  return true;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make a byte, the high one first: "3f" gives 3 * 16 + 15 = 63. On false, aEmpreinte
// may be partly filled.
bool LitEmpreinte(std::string_view aTexte, TzdofEmpreinte& aEmpreinte) {
  if (aTexte.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int h = Hex(aTexte[2 * i]), l = Hex(aTexte[2 * i + 1]);
    if (h < 0 || l < 0) return false;
    aEmpreinte[i] = uint8_t(h * 16 + l);
  }
  return true;
}

bool LitEntier(std::string_view aTexte, uint64_t aMax, uint64_t& aValeur) {
  if (aTexte.empty() || aTexte.size() > 20) return false;
  aValeur = 0;
  for (char c : aTexte) {
    if (c < '0' || c > '9') return false;
    uint64_t chiffre = uint64_t(c - '0');
    // Tested before multiplying, so that the value never passes aMax or wraps. With aMax 999999,
    // 99999 followed by 9 is accepted, since (999999 - 9) / 10 is 99999; one more digit is
    // refused. aMax must be at least 9, or the subtraction would wrap.
    if (aValeur > (aMax - chiffre) / 10) return false;
    aValeur = aValeur * 10 + chiffre;
  }
  return true;
}

// A strict decoder: no line breaks, no missing padding. Four characters give three bytes less the
// padding, so a signature of 64 bytes takes 88 characters, the last two of them "=".
bool LitBase64(std::string_view aTexte, std::vector<uint8_t>& aOctets) {
  if (aTexte.empty() || aTexte.size() % 4 != 0 || aTexte.size() > 1024) return false;
  auto valeur = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  aOctets.clear();
  for (size_t i = 0; i < aTexte.size(); i += 4) {
    int v[4];
    int remplissage = 0;
    for (int j = 0; j < 4; ++j) {
      char c = aTexte[i + j];
      // Padding counts only in the last two places of the last group; elsewhere "=" has no value
      // and is refused. The test below refuses a character that follows padding.
      if (c == '=' && i + 4 == aTexte.size() && j >= 2) {
        v[j] = 0;
        ++remplissage;
        continue;
      }
      if (remplissage > 0) return false;
      v[j] = valeur(c);
      if (v[j] < 0) return false;
    }
    // Four values of 6 bits make 24 bits. "QQ==" gives 16, 16, 0, 0, thus 0x410000, of which only
    // the byte 0x41 is kept.
    uint32_t bloc = uint32_t(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    aOctets.push_back(uint8_t(bloc >> 16));
    if (remplissage < 2) aOctets.push_back(uint8_t(bloc >> 8));
    if (remplissage < 1) aOctets.push_back(uint8_t(bloc));
  }
  return true;
}

// The words of a line separated by single spaces.
std::vector<std::string_view> Mots(std::string_view aLigne) {
  std::vector<std::string_view> mots;
  size_t debut = 0;
  // The <= keeps a last empty word after a trailing space, and gives one empty word for an empty
  // line, so callers may read the first word untested. A doubled space also yields an empty word,
  // which upsets the word counts the parser expects. The views point into aLigne's bytes.
  while (debut <= aLigne.size()) {
    size_t fin = aLigne.find(' ', debut);
    if (fin == std::string_view::npos) fin = aLigne.size();
    mots.push_back(aLigne.substr(debut, fin - debut));
    debut = fin + 1;
  }
  return mots;
}

// The numbers of a dotted version; false when it is not one.
bool Numeros(std::string_view aVersion, std::vector<uint64_t>& aNumeros) {
  aNumeros.clear();
  // The lambda splits at the dots and the loop keeps its vector alive. An empty part, as in
  // "1..2", fails in LitEntier.
  for (std::string_view mot : [&] {
         std::vector<std::string_view> parties;
         size_t debut = 0;
         while (debut <= aVersion.size()) {
           size_t fin = aVersion.find('.', debut);
           if (fin == std::string_view::npos) fin = aVersion.size();
           parties.push_back(aVersion.substr(debut, fin - debut));
           debut = fin + 1;
         }
         return parties;
       }()) {
    uint64_t n = 0;
    if (!LitEntier(mot, 999999, n)) return false;
    aNumeros.push_back(n);
  }
  // Four numbers at most, which zdofCompareVersions relies on when it pads to four.
  return !aNumeros.empty() && aNumeros.size() <= 4;
}

// Closes its descriptor when the scope ends, also when Fichier throws. A failed open leaves -1,
// which is not closed. It is the sole owner, so it must not be copied.
struct TzdofFd {
  int fd = -1;
  explicit TzdofFd(int aFd) : fd(aFd) {}
  ~TzdofFd() {
    if (fd >= 0) close(fd);
  }
};

void CopieFichier(const std::string& aSource, const std::string& aCible) {
  TzdofFd source(open(aSource.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) Fichier("Impossible de lire « " + aSource + " »");
  struct stat etat {};
  if (fstat(source.fd, &etat) != 0) Fichier("Impossible de lire « " + aSource + " »");
  const std::string provisoire = aCible + ".tmp";
  // O_EXCL refuses an existing file, so a copy left by an interrupted run has to go first.
  unlink(provisoire.c_str());
  TzdofFd cible(open(provisoire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, etat.st_mode & 07777));
  if (cible.fd < 0) Fichier("Impossible de créer « " + provisoire + " »");
  char tampon[64 * 1024];
  for (;;) {
    ssize_t lu = read(source.fd, tampon, sizeof tampon);
    if (lu < 0 && errno == EINTR) continue;
    if (lu < 0) Fichier("Impossible de lire « " + aSource + " »");
    if (lu == 0) break;
    // write may take less than it was given: if 40000 of 65536 bytes go, the next turn writes the
    // other 25536.
    for (ssize_t fait = 0; fait < lu;) {
      ssize_t ecrit = write(cible.fd, tampon + fait, size_t(lu - fait));
      if (ecrit < 0 && errno == EINTR) continue;
      if (ecrit < 0) {
        // unlink may change errno, and Fichier reports the error of the write.
        const int erreur = errno;
        unlink(provisoire.c_str());
        errno = erreur;
        Fichier("Impossible d'écrire « " + provisoire + " »");
      }
      fait += ecrit;
    }
  }
  // The bytes are forced to disk before the rename, so that a crash cannot leave the final name on
  // a file whose content was never written.
  if (fsync(cible.fd) != 0 || std::rename(provisoire.c_str(), aCible.c_str()) != 0) {
    const int erreur = errno;
    unlink(provisoire.c_str());
    errno = erreur;
    Fichier("Impossible d'écrire « " + aCible + " »");
  }
}

std::string Dossier(const std::string& aChemin) {
  size_t barre = aChemin.rfind('/');
  // "/opt/app/prog" gives "/opt/app", "/prog" gives "/" and a bare "prog" gives ".".
  return barre == std::string::npos ? std::string(".") : aChemin.substr(0, barre == 0 ? 1 : barre);
}

// Removes the temporary folder and what it holds (only plain names).
void EffaceDossier(const std::string& aDossier, const std::vector<TzdofFichierMiseAJour>& aFichiers) {
  // Errors are ignored: files already moved into place are missing here, and rmdir removes the
  // folder only if it is empty.
  for (const auto& fichier : aFichiers) unlink((aDossier + "/" + fichier.Nom).c_str());
  rmdir(aDossier.c_str());
}

}  // namespace

// Reads the lines in one pass: the heading first, then the version and the files, and the
// signature last. Anything unexpected raises Format. This checks only the form; whether the
// signature matches is for zdofVerifieSignature to say.
TzdofDescription zdofLitDescription(std::string_view aOctets) {
  if (aOctets.size() > kzdofTailleMaxDescription) Format("trop longue");
  TzdofDescription description;
  size_t position = 0;
  int numero = 0;
  bool signee = false;
  while (position < aOctets.size()) {
    size_t fin = aOctets.find('\n', position);
    if (fin == std::string_view::npos) fin = aOctets.size();
    const std::string_view ligne = aOctets.substr(position, fin - position);
    // Kept because position moves on to the next line before the signature branch needs the start
    // of this one.
    const size_t debutLigne = position;
    position = fin + 1;
    ++numero;
    // A newline ending the signature line is allowed, as it starts no further line; even an empty
    // line after it is refused.
    if (signee) Format("texte après la signature");
    const std::vector<std::string_view> mots = Mots(ligne);
    const std::string ici = " (ligne " + std::to_string(numero) + ")";
    if (numero == 1) {
      if (ligne != "DORIXDEZE-MISE-A-JOUR 1") Format("en-tête inconnu" + ici);
    } else if (mots[0] == "version" && mots.size() == 2) {
      std::vector<uint64_t> numeros;
      // A version already read makes a second version line an error.
      if (!description.Version.empty() || !Numeros(mots[1], numeros)) Format("version incorrecte" + ici);
      description.Version = std::string(mots[1]);
    } else if (mots[0] == "fichier" && mots.size() == 4) {
      TzdofFichierMiseAJour fichier;
      if (!NomPermis(mots[1])) Format("nom de fichier refusé" + ici);
      fichier.Nom = std::string(mots[1]);
      if (!LitEmpreinte(mots[2], fichier.Empreinte)) Format("empreinte incorrecte" + ici);
      if (!LitEntier(mots[3], kzdofTailleMaxFichier, fichier.Taille)) Format("taille incorrecte" + ici);
      for (const auto& autre : description.Fichiers)
        if (autre.Nom == fichier.Nom) Format("fichier en double" + ici);
      if (description.Fichiers.size() == kzdofFichiersMax) Format("trop de fichiers");
      description.Fichiers.push_back(std::move(fichier));
    } else if (mots[0] == "signature" && mots.size() == 2) {
      if (!LitBase64(mots[1], description.Signature) || description.Signature.size() != 64)
        Format("signature incorrecte" + ici);
      // The signed bytes are all those before the signature line, its preceding newline included,
      // taken raw and not rebuilt from the parsed fields.
      description.Signe = std::string(aOctets.substr(0, debutLigne));
      signee = true;
    } else {
      Format("ligne inconnue" + ici);
    }
  }
  if (numero == 0) Format("vide");
  if (description.Version.empty()) Format("version absente");
  if (description.Fichiers.empty()) Format("aucun fichier");
  if (!signee) Format("signature absente");
  return description;
}

// Ed25519 does its own hashing, hence no digest is named and the message goes through in one call.
// OpenSSL may also answer with a negative number, so only 1 counts as success. A key that cannot
// be loaded or a failed allocation is refused like a wrong signature.
void zdofVerifieSignature(const TzdofDescription& aDescription, const TzdofCle& aCle) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> cle(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, aCle.data(), aCle.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> contexte(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool bonne = cle && contexte && aDescription.Signature.size() == 64 &&
                     EVP_DigestVerifyInit(contexte.get(), nullptr, nullptr, nullptr, cle.get()) == 1 &&
                     EVP_DigestVerify(contexte.get(), aDescription.Signature.data(), aDescription.Signature.size(),
                                      reinterpret_cast<const unsigned char*>(aDescription.Signe.data()),
                                      aDescription.Signe.size()) == 1;
  if (!bonne)
    throw EzdofErreur(TzdofGenreErreur::Signature,
                      "La mise à jour n'est pas signée par le développeur : elle est refusée.");
}

int zdofCompareVersions(std::string_view aA, std::string_view aB) {
  std::vector<uint64_t> a, b;
  if (!Numeros(aA, a) || !Numeros(aB, b)) Format("version incorrecte");
  a.resize(4, 0);
  b.resize(4, 0);
  for (size_t i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

TzdofEmpreinte zdofSha256(std::string_view aOctets) {
  TzdofEmpreinte empreinte{};
  unsigned int taille = 0;
  EVP_Digest(aOctets.data(), aOctets.size(), empreinte.data(), &taille, EVP_sha256(), nullptr);
  return empreinte;
}

// Hashes in pieces of 64 KiB, so memory use does not grow with the file.
TzdofEmpreinte zdofSha256Fichier(const std::string& aChemin) {
  TzdofFd fichier(open(aChemin.c_str(), O_RDONLY | O_CLOEXEC));
  if (fichier.fd < 0) Fichier("Impossible de lire « " + aChemin + " »");
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> contexte(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!contexte || EVP_DigestInit_ex(contexte.get(), EVP_sha256(), nullptr) != 1)
    throw EzdofErreur(TzdofGenreErreur::Fichier, "SHA-256 indisponible.");
  char tampon[64 * 1024];
  for (;;) {
    ssize_t lu = read(fichier.fd, tampon, sizeof tampon);
    if (lu < 0 && errno == EINTR) continue;
    if (lu < 0) Fichier("Impossible de lire « " + aChemin + " »");
    if (lu == 0) break;
    EVP_DigestUpdate(contexte.get(), tampon, size_t(lu));
  }
  TzdofEmpreinte empreinte{};
  unsigned int taille = 0;
  EVP_DigestFinal_ex(contexte.get(), empreinte.data(), &taille);
  return empreinte;
}

std::string zdofCheminSauvegarde(const std::string& aExecutable) {
  size_t barre = aExecutable.rfind('/');
  size_t point = aExecutable.rfind('.');
  // The dot must lie in the file's name and not begin it: "/opt/app/prog.bin" gives
  // "/opt/app/prog.bak", while "/opt/app.d/prog" and "/opt/.prog" only have ".bak" added.
  if (point != std::string::npos && (barre == std::string::npos || point > barre + 1))
    return aExecutable.substr(0, point) + ".bak";
  return aExecutable + ".bak";
}

void zdofSauveExecutable(const std::string& aExecutable) {
  // A copy and not a rename, so the program stays under its own path throughout.
  CopieFichier(aExecutable, zdofCheminSauvegarde(aExecutable));
}

bool zdofInstalleParPaquets(const std::string& aExecutable) {
  if (aExecutable.rfind("/usr/", 0) == 0) return true;
  // The folder is what counts: creating the temporary folder and renaming files need write access
  // to it, not to the program's file.
  return access(Dossier(aExecutable).c_str(), W_OK) != 0;
}

void zdofInstalleMiseAJour(const TzdofDescription& aDescription, const TzdofCle& aCle,
                           const std::string& aUrlDescription, const TzdofTls& aTls, const std::string& aExecutable,
                           const TzdofProgressionMiseAJour& aProgression) {
  // Comes before any name, size or digest of the description is used.
  zdofVerifieSignature(aDescription, aCle);
  const std::string dossier = Dossier(aExecutable);
  const size_t barre = aUrlDescription.rfind('/');
  if (barre == std::string::npos) throw EzdofErreur(TzdofGenreErreur::Reglage, "Adresse de mise à jour incorrecte.");
  // The slash is kept so that file names can be appended: the files are expected beside the
  // description.
  const std::string base = aUrlDescription.substr(0, barre + 1);

  // Inside the program's folder, so that the renames stay on one file
  // system and each replacement is atomic.
  std::string modele = dossier + "/.mise-a-jour-XXXXXX";
  // mkdtemp writes the name it chose over the X's in modele, which is then the real path.
  if (!mkdtemp(modele.data())) Fichier("Impossible de créer un dossier temporaire dans « " + dossier + " »");
  const std::string temporaire = modele;
  try {
    // Every file is downloaded and checked before the second loop replaces the first one, so a bad
    // download changes nothing in the program's folder beyond the temporary one.
    for (size_t i = 0; i < aDescription.Fichiers.size(); ++i) {
      const TzdofFichierMiseAJour& fichier = aDescription.Fichiers[i];
      const std::string chemin = temporaire + "/" + fichier.Nom;
      TzdofProgression progression;
      // Adds the file's index and its described size to the download's report. The references it
      // captures stay valid for the download call.
      if (aProgression)
        progression = [&](uint64_t aFait, uint64_t) { return aProgression(i, aFait, fichier.Taille); };
      zdofTelecharge(base + zdofEncodeValeur(fichier.Nom), aTls, chemin, fichier.Taille, progression);
      struct stat etat {};
      // The size is compared first, which spares hashing a file of the wrong length.
      if (stat(chemin.c_str(), &etat) != 0 || uint64_t(etat.st_size) != fichier.Taille ||
          zdofSha256Fichier(chemin) != fichier.Empreinte)
        throw EzdofErreur(TzdofGenreErreur::Empreinte,
                          "Le fichier « " + fichier.Nom + " » téléchargé n'est pas celui de la mise à jour : "
                          "rien n'a été remplacé.");
    }
    // Made only once all files have passed, so a failed download does not overwrite the earlier
    // backup.
    zdofSauveExecutable(aExecutable);
    for (const TzdofFichierMiseAJour& fichier : aDescription.Fichiers) {
      const std::string source = temporaire + "/" + fichier.Nom;
      const std::string cible = dossier + "/" + fichier.Nom;
      struct stat ancien {};
      // A replaced file keeps its permission bits, without setuid or setgid; a new one gets 0644.
      // The executable gains the owner's rights, so 0644 becomes 0744.
      mode_t mode = stat(cible.c_str(), &ancien) == 0 ? (ancien.st_mode & 0777) : 0644;
      if (cible == aExecutable) mode |= 0700;
      // The mode is set before the rename, so the file appears under its final name with the right
      // permissions. Renaming also works on a running program, which keeps its old file open.
      if (chmod(source.c_str(), mode) != 0 || std::rename(source.c_str(), cible.c_str()) != 0)
        Fichier("Impossible de remplacer « " + cible + " »");
    }
  } catch (...) {
    // Also reached after some renames; the caller then gets the original exception.
    EffaceDossier(temporaire, aDescription.Fichiers);
    throw;
  }
  EffaceDossier(temporaire, aDescription.Fichiers);
}

pid_t zdofRelance(const std::string& aExecutable, const std::vector<std::string>& aArguments) {
  std::vector<std::string> mots{aExecutable};
  mots.insert(mots.end(), aArguments.begin(), aArguments.end());
  std::vector<char*> argv;
  // argv points into the strings of mots, so mots must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string& mot : mots) argv.push_back(mot.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int code = posix_spawn(&pid, aExecutable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (code != 0) {
    // posix_spawn returns its error instead of setting errno, where Fichier looks for it.
    errno = code;
    Fichier("Impossible de relancer « " + aExecutable + " »");
  }
  // The new process runs alongside this one; nothing here waits for it.
  return pid;
}
