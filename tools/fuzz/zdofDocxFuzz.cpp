// The .docx package on any bytes: opened as a package, and read as the
// body of a new document. Either is refused with the package's exception
// or gives a document on which every operation works or is refused the
// same way; a replaced placeholder is never found again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/office/docx/zdofDocx.h"

namespace {

void Exerce(TzdofDocx& aDoc) {
  aDoc.Remplace(u"<a>", u"x\r\ny\tz");
  if (aDoc.Remplace(u"<A>", u"-") != 0) std::abort();
  aDoc.RemplaceLong(u"b", u"<b>\x01");
  for (int t = 1; t <= aDoc.NombreTables() && t <= 3; ++t) {
    try {
      aDoc.AjouteLigne(t, 1);
      aDoc.EcritCellule(t, 1, 1, u"c");
      aDoc.CouleurCellule(t, 1, 1, {1, 2, 3});
      if (aDoc.FondCellule(t, 1, 1) != "010203") std::abort();
      aDoc.SupprimeLigne(t, 0);
    } catch (const EzdofDocxException&) {
    }
  }
  (void)aDoc.Texte();
  (void)aDoc.DocumentXml();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string octets(reinterpret_cast<const char*>(aData), aSize);
  try {
    TzdofDocx doc = TzdofDocx::OuvreOctets(octets);
    Exerce(doc);
  } catch (const EzdofDocxException&) {
  }
  try {
    TzdofDocx doc = TzdofDocx::Nouveau(octets);
    Exerce(doc);
  } catch (const EzdofDocxException&) {
  }
  return 0;
}
