// A word-processing document (.docx package) changed in place: no word
// processor is driven, the package's main part is read with pugixml and
// written back with libzip.
//
// What it keeps true:
// - Tables are the body's top-level tables in document order, those inside
//   content controls included; nested tables, headers, footers and text
//   boxes are not counted. Numbers of tables, rows and cells are 1-based.
// - Remplace matches without letter case across the runs of a paragraph
//   (proofing marks, bookmarks and other text-less marks skipped), keeps the
//   formatting of the run where the match begins, replaces every occurrence
//   in the body; RemplaceLong only the first. Line breaks of the new text
//   (CR LF, LF or CR) are written as breaks, tabs as tabs; characters XML
//   1.0 forbids are dropped.
// - AjouteLigne inserts, before row k, a copy of row k emptied down to its
//   row and cell properties and one paragraph per cell (the first
//   paragraph's properties kept).
// - SupprimeLigne deletes row k, the last row for k = 0; a table keeps at
//   least one row.
// - CouleurCellule writes the cell's w:shd where the schema orders it in
//   w:tcPr.
// - Enregistre writes a temporary file beside the target and renames it over
//   the target only when complete; a package that was opened gets only its
//   main document part replaced, every other part is copied untouched.
// - Bad input (not a zip, no main part, malformed XML, a number out of
//   range) raises EzdofDocxException; nothing is written then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/base/zdllException.h"

ZD_DECLARE_EXCEPTION(EzdofDocxException, EzdBaseException);

// A colour as red, green and blue.
struct TzdofCouleur {
  uint8_t Rouge = 0;
  uint8_t Vert = 0;
  uint8_t Bleu = 0;
  friend bool operator==(const TzdofCouleur&, const TzdofCouleur&) = default;
};

class TzdofDocx {
 public:
  // Opens a package from a file or from its bytes.
  static TzdofDocx Ouvre(const std::filesystem::path& aFichier);
  static TzdofDocx OuvreOctets(std::string aOctets);
  // A new package whose w:body holds aCorps (UTF-8 WordprocessingML: the
  // children of w:body; prefixes w, r, wp, a and pic are declared). A final
  // w:sectPr (A4 portrait) is added unless aCorps ends with its own. The
  // styles part defines the paragraph styles "Normal", "Title", "Heading1"
  // to "Heading3" and the table style "TableGrid" (all borders single).
  static TzdofDocx Nouveau(std::string_view aCorps);

  TzdofDocx(TzdofDocx&&) noexcept;
  TzdofDocx& operator=(TzdofDocx&&) noexcept;
  ~TzdofDocx();

  // Writes the package to aFichier (temporary file beside, then rename).
  void Enregistre(const std::filesystem::path& aFichier) const;

  // Replaces every occurrence of aCle; gives back how many were replaced.
  int Remplace(std::u16string_view aCle, std::u16string_view aTexte);
  // Replaces the first occurrence of aCle only; false when there is none.
  bool RemplaceLong(std::u16string_view aCle, std::u16string_view aTexte);

  int NombreTables() const;
  int NombreLignes(int aTable) const;
  int NombreCellules(int aTable, int aLigne) const;

  void AjouteLigne(int aTable, int aLigne);
  void SupprimeLigne(int aTable, int aLigne);
  // Appends aTexte at the end of the cell's text.
  void EcritCellule(int aTable, int aColonne, int aLigne, std::u16string_view aTexte);
  void CouleurCellule(int aTable, int aColonne, int aLigne, TzdofCouleur aCouleur);

  // Reading back: a cell's text (paragraphs joined by "\n", breaks as "\n",
  // tabs as "\t"), its fill ("" without one, else "RRGGBB"), and the
  // text of the whole body the same way.
  std::u16string TexteCellule(int aTable, int aColonne, int aLigne) const;
  std::string FondCellule(int aTable, int aColonne, int aLigne) const;
  std::u16string Texte() const;
  // The main document part as it would be saved (UTF-8 XML).
  std::string DocumentXml() const;

 private:
  struct TzdofDonnees;
  explicit TzdofDocx(std::unique_ptr<TzdofDonnees> aDonnees);
  std::unique_ptr<TzdofDonnees> fD;
};
