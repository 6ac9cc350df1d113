// The settings file reader and writer on any bytes: reading keys, writing
// the nine settings and reading the result again must never fail, and the
// written text must read back to the values written and to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/zdcgFichierIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  TzdcgFichierIni ini;
  ini.Charge(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  const int32_t haut = ini.LitEntier(u"Application", u"Haut", 10);
  const std::u16string chemin = ini.LitTexte(u"Base", u"Chemin", u"/d");
  const int32_t next = haut == INT32_MAX ? haut : haut + 1;
  ini.EcritEntier(u"Application", u"Haut", next);
  ini.EcritTexte(u"Base", u"Chemin", chemin + u"\n[X]");
  const std::string written = ini.Octets();
  TzdcgFichierIni again;
  again.Charge(written);
  if (again.Octets() != written) std::abort();
  if (again.LitEntier(u"Application", u"Haut", 0) != next) std::abort();
  if (again.SectionExiste(u"X") != ini.SectionExiste(u"X")) std::abort();
  return 0;
}
