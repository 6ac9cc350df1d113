// The web update: its description, its checks and its installation.
//
// The description is a short UTF-8 text, one item a line ("\n"):
//   DORIXDEZE-MISE-A-JOUR 1
//   version 1.2.0.0
//   fichier <name> <SHA-256, 64 hexadecimal digits> <size in bytes>
//   ... (one line per file, 1 to 16 files)
//   signature <Base64 of the Ed25519 signature of every byte above>
// Names are plain file names (letters, digits, ".", "_", "-", not starting
// with "."): a description cannot name a path outside the program's
// folder. Every count and size is checked before it is used; anything else
// is refused as a whole.
//
// Installing: the signature is checked against the public key built into
// the program first; every file is then downloaded (from the description's
// folder) into a temporary folder inside the program's folder and checked
// for its size and its SHA-256; only when all of them are right is the
// running executable copied to ".bak" and each file renamed over its
// place. A failure before that point replaces nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "platform/office/transfer/zdofErreur.h"
#include "platform/office/transfer/zdofTransfert.h"

using TzdofCle = std::array<uint8_t, 32>;
using TzdofEmpreinte = std::array<uint8_t, 32>;

struct TzdofFichierMiseAJour {
  std::string Nom;
  TzdofEmpreinte Empreinte{};
  uint64_t Taille = 0;
};

struct TzdofDescription {
  std::string Version;
  std::vector<TzdofFichierMiseAJour> Fichiers;
  std::string Signe;               // the bytes the signature covers
  std::vector<uint8_t> Signature;  // 64 bytes
};

// Limits of what a description may announce.
inline constexpr size_t kzdofTailleMaxDescription = 64 * 1024;
inline constexpr size_t kzdofFichiersMax = 16;
inline constexpr uint64_t kzdofTailleMaxFichier = uint64_t(512) * 1024 * 1024;

// The key whose signature an update needs.
extern const TzdofCle kzdofClePubliqueMiseAJour;

// The argument the restarted program receives after an update.
inline constexpr char kzdofArgumentApresMiseAJour[] = "--apres-mise-a-jour";

// Reads a description; raises EzdofErreur (Format).
TzdofDescription zdofLitDescription(std::string_view aOctets);
// Raises EzdofErreur (Signature) unless aDescription is signed by aCle.
void zdofVerifieSignature(const TzdofDescription& aDescription, const TzdofCle& aCle);
// <0, 0, >0 as aA is older, the same, newer than aB ("1.2" = "1.2.0.0");
// a version that is not dotted numbers raises EzdofErreur (Format).
int zdofCompareVersions(std::string_view aA, std::string_view aB);
// SHA-256 of a file; raises EzdofErreur (Fichier).
TzdofEmpreinte zdofSha256Fichier(const std::string& aChemin);
// SHA-256 of bytes.
TzdofEmpreinte zdofSha256(std::string_view aOctets);

// The executable's copy: the same path with its extension (if any)
// replaced by ".bak".
std::string zdofCheminSauvegarde(const std::string& aExecutable);
// SauveExecutable: copies aExecutable to zdofCheminSauvegarde (replacing an
// older copy, through a file beside it renamed over it).
void zdofSauveExecutable(const std::string& aExecutable);

// True when aExecutable lives where the system's package manager installs
// programs (under /usr, or in a folder this user cannot write): such a
// program is updated by the package manager, never by itself.
bool zdofInstalleParPaquets(const std::string& aExecutable);

// Progress of an installation: index of the file, bytes of it, its size;
// false cancels (nothing is then replaced).
using TzdofProgressionMiseAJour = std::function<bool(size_t aFichier, uint64_t aFait, uint64_t aTotal)>;

// Installs aDescription (read from aUrlDescription) into the folder of
// aExecutable, as described at the top. Raises EzdofErreur.
void zdofInstalleMiseAJour(const TzdofDescription& aDescription, const TzdofCle& aCle,
                           const std::string& aUrlDescription, const TzdofTls& aTls, const std::string& aExecutable,
                           const TzdofProgressionMiseAJour& aProgression = {});

// Starts aExecutable with aArguments as a new process and does not wait
// for it; its process id. Raises EzdofErreur (Fichier).
pid_t zdofRelance(const std::string& aExecutable, const std::vector<std::string>& aArguments);
