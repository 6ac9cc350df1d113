// The web update's description comes from the network: any bytes must be
// either read into a description that keeps the stated limits, or refused
// with EzdofErreur; the signature check must refuse what it cannot verify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/office/transfer/zdofMiseAJour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view octets(reinterpret_cast<const char*>(aData), aSize);
  try {
    TzdofDescription description = zdofLitDescription(octets);
    if (description.Fichiers.empty() || description.Fichiers.size() > kzdofFichiersMax) std::abort();
    if (description.Signature.size() != 64 || description.Signe.size() > octets.size()) std::abort();
    for (const auto& fichier : description.Fichiers) {
      if (fichier.Taille > kzdofTailleMaxFichier) std::abort();
      if (fichier.Nom.empty() || fichier.Nom[0] == '.' || fichier.Nom.find('/') != std::string::npos) std::abort();
    }
    try {
      zdofVerifieSignature(description, kzdofClePubliqueMiseAJour);
    } catch (const EzdofErreur&) {
    }
    zdofCompareVersions(description.Version, "1.0.0.0");
  } catch (const EzdofErreur&) {
  }
  return 0;
}
