// The settings file: a small ini reader and writer of our own.
//
// What it keeps true:
// - Sections and keys are matched without regard to letter case; the first
//   section of a name and its first key of a name count, as with the
//   profile functions the file format comes from.
// - Everything it does not change is written back as it was read: unknown
//   sections and keys, comment lines (";" or "#"), blank lines, the order,
//   the byte order mark and the line ends of the file.
// - A value is the text after the first "=", trimmed of blanks, with one
//   pair of matching quotes around it removed. A value written never spans
//   lines: line breaks and other control characters become spaces, so a
//   value cannot add keys or sections of its own.
// - Integers are read with the engine's integer parser (decimal, "$" or
//   "0x" hexadecimal, within 32 bits); anything else gives the default.
// - The bytes are UTF-8 when they are valid UTF-8, otherwise code page
//   1252 (a file written by a Windows program); they are always written
//   back as UTF-8.
// - A file is replaced whole: the text goes to a new file beside it, which
//   is synced and then renamed over it, so a failure at any point leaves
//   either the old file or the new one, never half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A settings file larger than this is not a settings file: it is not read.
inline constexpr uint64_t kzdcgTailleMaxIni = 1024 * 1024;

class TzdcgFichierIni {
 public:
  // Replaces the content with the text of aBytes.
  void Charge(std::string_view aBytes);
  // The content as UTF-8 bytes.
  std::string Octets() const;

  bool SectionExiste(std::u16string_view aSection) const;
  bool CleExiste(std::u16string_view aSection, std::u16string_view aCle) const;
  std::u16string LitTexte(std::u16string_view aSection, std::u16string_view aCle,
                          std::u16string_view aDefaut) const;
  int32_t LitEntier(std::u16string_view aSection, std::u16string_view aCle, int32_t aDefaut) const;
  // Changes the key's line, or adds the key at the end of its section, or
  // the section at the end of the file.
  void EcritTexte(std::u16string_view aSection, std::u16string_view aCle, std::u16string_view aValeur);
  void EcritEntier(std::u16string_view aSection, std::u16string_view aCle, int32_t aValeur);

 private:
  // The line of the key's first appearance in the section's first
  // appearance, or -1; aFinSection: where a new key of the section goes
  // (after its last line that is not blank), -1 when there is no section.
  int32_t Cherche(std::u16string_view aSection, std::u16string_view aCle, int32_t* aFinSection) const;

  std::vector<std::u16string> fiLignes;
  bool fiBom = false;
  std::string fiFinDeLigne = "\n";
};

// Reads aPath into aFichier. False with the reason in aErreur when the file
// exists but cannot be read (or is too large); a missing file is read as an
// empty one (true, aExiste false).
bool zdcgLitFichierIni(const std::u16string& aPath, TzdcgFichierIni& aFichier, bool& aExiste,
                       std::u16string& aErreur);
// Replaces aPath by aFichier's text (new file beside it, sync, rename, sync
// of the folder, which is made when missing). False with the reason in
// aErreur; the old file is then as it was.
bool zdcgEcritFichierIni(const std::u16string& aPath, const TzdcgFichierIni& aFichier, std::u16string& aErreur);
