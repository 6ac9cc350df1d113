// Feeds arbitrary bytes to the reader of a second start's command line, as
// the running program receives them from its local socket: the 4-byte
// header, then the payload. A payload that decodes must encode back to the
// same bytes; anything else must be refused, never read past its end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/forms/zdcgTrameCommande.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < kTrameEntete) return 0;
  std::optional<std::size_t> longueur = zdcgLongueurTrame(aData);
  if (!longueur || *longueur > aSize - kTrameEntete) return 0;
  auto arguments = zdcgDecodeCharge(aData + kTrameEntete, *longueur);
  if (!arguments) return 0;
  std::optional<std::string> trame = zdcgCodeTrame(*arguments);
  if (!trame || trame->size() != kTrameEntete + *longueur ||
      trame->compare(0, std::string::npos, reinterpret_cast<const char*>(aData), trame->size()) != 0)
    __builtin_trap();
  return 0;
}
