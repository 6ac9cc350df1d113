/*
 * Reads, edits and writes Word .docx packages by working on the main document part as an XML tree.
 * An opened package is kept as bytes; edits change only the tree, and Enregistre copies those
 * bytes to a temporary file, replaces the main part and renames the file over the target. A new
 * document has no such bytes, and saving it writes a small fixed set of parts instead. Prepare
 * must run after parsing and before any edit, since it finds the namespace prefix, the body and
 * the tables. Tables, rows and columns are numbered from 1, and failures are raised as
 * EzdofDocxException.
 */
#include "platform/office/docx/zdofDocx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "engine/base/zdllUtils.h"

namespace {

// Codes of the package's failures.
constexpr int64_t kPasUnPaquet = 15100;
// Only for a missing main part; missing relationships are tolerated.
constexpr int64_t kPartieAbsente = 15101;
constexpr int64_t kXmlInvalide = 15102;
// Covers table, row and cell numbers outside the document, and also the attempt to delete a
// table's last row.
constexpr int64_t kHorsLimites = 15103;
constexpr int64_t kEcriture = 15104;
constexpr int64_t kTropGrand = 15105;

// A main part larger than this is refused rather than inflated in memory.
constexpr zip_uint64_t kTailleMaxPartie = 256u * 1024u * 1024u;

// Word files bind one of these two namespaces, depending on the conformance class. Prepare accepts
// either, while new documents use the first.
constexpr const char* kNsMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kNsMainStrict = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// The two overrides must name the same parts that Enregistre writes for a new package. A part
// added there needs an entry here unless the default for its extension fits.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(</Types>)";

// OuvreOctets finds the main part through this relationship type, so a saved new document opens
// again by the same path.
constexpr const char* kRelsPaquet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// The target is relative to the folder of the main part, so it means word/styles.xml.
constexpr const char* kRelsDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Font sizes are in half points and spacing in twentieths of a point: the default w:sz of 20 is 10
// pt, the Title's 40 is 20 pt, and a w:after of 80 is 4 pt. Body text given to Nouveau can refer
// to these style identifiers.
constexpr const char* kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="Arial" w:cs="Arial"/>)"
    R"(<w:sz w:val="20"/><w:szCs w:val="20"/><w:lang w:val="fr-FR"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="80" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:spacing w:after="240"/><w:jc w:val="center"/></w:pPr><w:rPr><w:b/><w:sz w:val="40"/><w:szCs w:val="40"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:spacing w:before="360" w:after="120"/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/><w:szCs w:val="32"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading2"><w:name w:val="heading 2"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:spacing w:before="240" w:after="120"/><w:outlineLvl w:val="1"/></w:pPr><w:rPr><w:b/><w:sz w:val="26"/><w:szCs w:val="26"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="heading 3"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:qFormat/>)"
    R"(<w:pPr><w:keepNext/><w:spacing w:before="200" w:after="80"/><w:outlineLvl w:val="2"/></w:pPr><w:rPr><w:b/><w:i/><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:style>)"
    R"(<w:style w:type="table" w:default="1" w:styleId="TableNormal"><w:name w:val="Normal Table"/><w:tblPr><w:tblInd w:w="0" w:type="dxa"/>)"
    R"(<w:tblCellMar><w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/><w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr></w:style>)"
    R"(<w:style w:type="table" w:styleId="TableGrid"><w:name w:val="Table Grid"/><w:basedOn w:val="TableNormal"/><w:tblPr><w:tblBorders>)"
    R"(<w:top w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:left w:val="single" w:sz="4" w:space="0" w:color="000000"/>)"
    R"(<w:bottom w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:right w:val="single" w:sz="4" w:space="0" w:color="000000"/>)"
    R"(<w:insideH w:val="single" w:sz="4" w:space="0" w:color="000000"/><w:insideV w:val="single" w:sz="4" w:space="0" w:color="000000"/>)"
    R"(</w:tblBorders></w:tblPr></w:style>)"
    R"(</w:styles>)";

// Nouveau puts the caller's body text between this and kFinDocument. The prefixes declared here
// are the ones that text can use.
constexpr const char* kDebutDocument =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)";
constexpr const char* kFinDocument = "</w:body></w:document>";
// Measures are in twentieths of a point: 11906 by 16838 is 210 by 297 mm, and the margins of 1134
// are 20 mm. The w prefix is not declared here; it gets its meaning from the root once the element
// is copied into the body.
constexpr const char* kSectionA4 =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="567" w:footer="567" w:gutter="0"/></w:sectPr>)";

// The order of w:tcPr's children in the schema.
constexpr const char* kOrdreTcPr[] = {"cnfStyle", "tcW",     "gridSpan",    "hMerge",  "vMerge",
                                      "tcBorders", "shd",     "noWrap",      "tcMar",   "textDirection",
                                      "tcFitText", "vAlign",  "hideMark",    "headers", "cellIns",
                                      "cellDel",   "cellMerge", "tcPrChange"};

// Fixed time stamp of the parts of a new package, so that the same content
// gives the same bytes.
constexpr time_t kDateFixe = 1577836800;  // 2020-01-01 00:00 UTC

// Messages are built in UTF-8 and converted here. Since it never returns, callers can rely on the
// checked condition afterwards.
[[noreturn]] void Echec(int64_t aCode, const std::string& aTexte) {
  throw EzdofDocxException(aCode, zdUtf8ToUtf16(aTexte));
}

// Whether XML 1.0 allows the character (surrogates handled by the caller).
bool PermisXml(char16_t c) {
  if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r';
  return c != 0xFFFE && c != 0xFFFF;
}

// User text made fit for XML: forbidden characters and lone surrogates go.
std::u16string Nettoie(std::u16string_view aTexte) {
  // A character is dropped, not replaced, so the result can be shorter than the input and even
  // empty. D83D DE00 is kept as a pair, while D83D followed by "A" gives just "A".
  std::u16string out;
  out.reserve(aTexte.size());
  for (size_t i = 0; i < aTexte.size(); ++i) {
    const char16_t c = aTexte[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < aTexte.size() && aTexte[i + 1] >= 0xDC00 && aTexte[i + 1] <= 0xDFFF) {
        out += c;
        out += aTexte[++i];
      }
      continue;
    }
    // A low surrogate that belongs to a pair was consumed with its high one above, so one met here
    // stands alone.
    if (c >= 0xDC00 && c <= 0xDFFF) continue;
    if (PermisXml(c)) out += c;
  }
  return out;
}

// Letter case folded for matching: ASCII, Latin-1 and the Latin Extended-A
// pairs (the scripts of the application's texts).
char16_t Minuscule(char16_t c) {
  // Turns one code unit into exactly one, so folded text has the same length and positions as the
  // original. RemplaceDans depends on this when it uses positions found in the folded text to cut
  // the real one.
  if (c >= u'A' && c <= u'Z') return c + 32;
  if (c < 0xC0) return c;
  // The capitals from C0 to DE lie 32 below their small letters, as C9 to E9; D7 is the
  // multiplication sign and has no pair.
  if (c <= 0xDE && c != 0xD7) return c + 32;
  // The small letter of this one lies in Latin-1, outside the pairs handled below.
  if (c == 0x178) return 0xFF;
  // The excluded codes have no partner next to them in this block.
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // In these two stretches the capitals are odd, so 0x139 becomes 0x13A. Elsewhere in the block
    // they are even, so 0x152 becomes 0x153.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  return c;
}

// Closes the archive without writing on each way out, including the exceptions raised while
// reading entries.
struct TzdofLecteurZip {
  zip_t* Zip = nullptr;
  ~TzdofLecteurZip() {
    if (Zip) zip_discard(Zip);
  }
};

// One entry of an opened archive, read with a size limit.
bool LitEntree(zip_t* aZip, const std::string& aNom, std::string& aContenu) {
  zip_stat_t st;
  zip_stat_init(&st);
  // False means only that the entry is not there; an entry that exists but cannot be read, or is
  // too large, raises instead.
  if (zip_stat(aZip, aNom.c_str(), 0, &st) != 0) return false;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kTailleMaxPartie) Echec(kTropGrand, "Partie trop grande : " + aNom);
  zip_file_t* f = zip_fopen(aZip, aNom.c_str(), 0);
  if (!f) Echec(kPasUnPaquet, "Partie illisible : " + aNom);
  aContenu.clear();
  char tampon[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f, tampon, sizeof tampon);
    // The entry's handle has no guard object, so it is closed by hand before each raise.
    if (n < 0) {
      zip_fclose(f);
      Echec(kPasUnPaquet, "Partie illisible : " + aNom);
    }
    if (n == 0) break;
    // The size is checked again while reading, since the archive may not state one or may inflate
    // to more than it states.
    if (aContenu.size() + static_cast<size_t>(n) > kTailleMaxPartie) {
      zip_fclose(f);
      Echec(kTropGrand, "Partie trop grande : " + aNom);
    }
    aContenu.append(tampon, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return true;
}

// The local name of an element, or "" when it is not in the main namespace
// (its prefix differs from the main one).
struct TzdofNoms {
  std::string Prefixe;  // "w:" usually; "" for a default namespace

  // With prefix "w:", the name "w:tbl" gives "tbl" and "wp:inline" gives nothing. With an empty
  // prefix each name passes the first test, and the colon test sorts out the foreign ones. The
  // view points into the node's name, so it must not outlive the node.
  std::string_view Local(pugi::xml_node aNoeud) const {
    std::string_view nom = aNoeud.name();
    if (nom.size() <= Prefixe.size() || nom.compare(0, Prefixe.size(), Prefixe) != 0) return {};
    nom.remove_prefix(Prefixe.size());
    if (nom.find(':') != std::string_view::npos) return {};
    return nom;
  }
  // The node type is tested as well, because processing instructions also have names.
  bool Est(pugi::xml_node aNoeud, std::string_view aLocal) const {
    return aNoeud.type() == pugi::node_element && Local(aNoeud) == aLocal;
  }
  // New elements must be named through this, so that they fall in the main namespace whatever
  // prefix the document uses.
  std::string Nom(std::string_view aLocal) const { return Prefixe + std::string(aLocal); }
};

bool XmlSpacePreserve(pugi::xml_node aT) {
  return std::string_view(aT.attribute("xml:space").value()) == "preserve";
}

// Without this attribute Word drops blanks at the ends of a text. Another value is removed first
// so that the attribute does not appear twice.
void MetPreserve(pugi::xml_node aT) {
  if (!XmlSpacePreserve(aT)) {
    aT.remove_attribute("xml:space");
    aT.append_attribute("xml:space") = "preserve";
  }
}

// A piece of a paragraph's visible text: the text of one w:t node, or a
// barrier (tab, break, drawing, field mark...) that no match may cross.
struct TzdofAtome {
  pugi::xml_node T;  // null for a barrier
  std::u16string Texte;
  size_t Debut = 0;  // position in the paragraph's joined text
};

// Deletes the file on any early exit of Enregistre. Garde is set after the rename, when the path
// no longer belongs to the temporary file.
struct TzdofFichierTemporaire {
  std::string Chemin;
  bool Garde = false;
  ~TzdofFichierTemporaire() {
    if (!Garde && !Chemin.empty()) ::unlink(Chemin.c_str());
  }
};

}  // namespace

// The nodes held here are handles into Xml and are good only as long as it lives. The structure
// sits behind a pointer, so moving a TzdofDocx leaves them valid.
struct TzdofDocx::TzdofDonnees {
  // Never changed after opening: each save starts again from these bytes. Being empty is also what
  // tells Enregistre to write a new package.
  std::string Paquet;        // the opened package's bytes; empty for a new one
  std::string NomPartie;     // the main part's name inside the package
  pugi::xml_document Xml;
  pugi::xml_node Corps;      // w:body
  TzdofNoms N;
  std::vector<pugi::xml_node> Tables;
  // Rows of each table, filled on first use and kept up to date.
  std::vector<std::vector<pugi::xml_node>> Lignes;
  // A separate flag is needed because an empty row list could also mean a table without rows.
  std::vector<bool> LignesLues;

  void Prepare();
  void CollecteTables(pugi::xml_node aParent);
  void CollecteLignes(pugi::xml_node aParent, std::vector<pugi::xml_node>& aLignes) const;
  std::vector<pugi::xml_node>& LignesDe(int aTable);
  pugi::xml_node Ligne(int aTable, int aLigne);
  pugi::xml_node Cellule(int aTable, int aColonne, int aLigne);
  std::vector<pugi::xml_node> CellulesDe(pugi::xml_node aLigne) const;
  void CollecteCellules(pugi::xml_node aParent, std::vector<pugi::xml_node>& aCellules) const;

  void Paragraphes(pugi::xml_node aParent, std::vector<pugi::xml_node>& aParas) const;
  void Atomes(pugi::xml_node aParent, std::vector<TzdofAtome>& aAtomes, std::u16string& aJoint) const;
  int RemplaceDans(pugi::xml_node aPara, std::u16string_view aCle, std::u16string_view aTexte, bool aPremier);
  void EcritTexte(pugi::xml_node aRun, pugi::xml_node aApres, std::u16string_view aTexte, pugi::xml_node& aDernier);
  std::u16string TexteDe(pugi::xml_node aNoeud) const;
  void TexteRec(pugi::xml_node aNoeud, std::u16string& aOut) const;
};

// The prefix has to be found first, since every later test of an element name uses it. Calling it
// again would rebuild the table list and forget the row caches.
void TzdofDocx::TzdofDonnees::Prepare() {
  pugi::xml_node racine = Xml.document_element();
  if (!racine) Echec(kXmlInvalide, "Document vide");
  // The prefix bound to the main namespace.
  bool trouve = false;
  for (pugi::xml_attribute a : racine.attributes()) {
    std::string_view nom = a.name();
    std::string_view val = a.value();
    if (val != kNsMain && val != kNsMainStrict) continue;
    if (nom == "xmlns") {
      N.Prefixe.clear();
      trouve = true;
      break;
    }
    // The six characters are "xmlns:", so "xmlns:w" gives the prefix "w:". The first matching
    // declaration wins.
    if (nom.substr(0, 6) == "xmlns:") {
      N.Prefixe = std::string(nom.substr(6)) + ":";
      trouve = true;
      break;
    }
  }
  if (!trouve || !N.Est(racine, "document")) Echec(kXmlInvalide, "La partie principale n'est pas un document");
  for (pugi::xml_node c : racine.children())
    if (N.Est(c, "body")) {
      Corps = c;
      break;
    }
  if (!Corps) Echec(kXmlInvalide, "Le document n'a pas de corps");
  Tables.clear();
  CollecteTables(Corps);
  // Rows are not read here; LignesDe fills each entry the first time its table is asked for.
  Lignes.assign(Tables.size(), {});
  LignesLues.assign(Tables.size(), false);
}

// Top-level tables: children of the body, and of the block-level content
// controls and custom XML elements that wrap them.
void TzdofDocx::TzdofDonnees::CollecteTables(pugi::xml_node aParent) {
  // A table found is not entered, so tables nested in cells get no number.
  for (pugi::xml_node c : aParent.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view l = N.Local(c);
    if (l == "tbl")
      Tables.push_back(c);
    else if (l == "sdt") {
      for (pugi::xml_node s : c.children())
        if (N.Est(s, "sdtContent")) CollecteTables(s);
    } else if (l == "customXml" || l == "sdtContent")
      CollecteTables(c);
  }
}

// Looks through content controls and custom XML but not into a row, so the rows of a table nested
// in a cell are not counted as rows of the outer one.
void TzdofDocx::TzdofDonnees::CollecteLignes(pugi::xml_node aParent, std::vector<pugi::xml_node>& aLignes) const {
  for (pugi::xml_node c : aParent.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view l = N.Local(c);
    if (l == "tr")
      aLignes.push_back(c);
    else if (l == "sdt") {
      for (pugi::xml_node s : c.children())
        if (N.Est(s, "sdtContent")) CollecteLignes(s, aLignes);
    } else if (l == "customXml")
      CollecteLignes(c, aLignes);
  }
}

// Table 1 is entry 0; zero, negative and too large numbers raise. The result is a reference to the
// cache itself, which AjouteLigne and SupprimeLigne change to keep it in step with the tree.
std::vector<pugi::xml_node>& TzdofDocx::TzdofDonnees::LignesDe(int aTable) {
  if (aTable < 1 || static_cast<size_t>(aTable) > Tables.size())
    Echec(kHorsLimites, "Le tableau " + std::to_string(aTable) + " n'existe pas");
  const size_t i = static_cast<size_t>(aTable - 1);
  if (!LignesLues[i]) {
    CollecteLignes(Tables[i], Lignes[i]);
    LignesLues[i] = true;
  }
  return Lignes[i];
}

pugi::xml_node TzdofDocx::TzdofDonnees::Ligne(int aTable, int aLigne) {
  std::vector<pugi::xml_node>& lignes = LignesDe(aTable);
  if (aLigne < 1 || static_cast<size_t>(aLigne) > lignes.size())
    Echec(kHorsLimites, "La ligne " + std::to_string(aLigne) + " du tableau " + std::to_string(aTable) + " n'existe pas");
  return lignes[static_cast<size_t>(aLigne - 1)];
}

// Counts cell elements, not grid columns: in a row whose first cell spans two columns, the next
// cell is number 2. Cells of nested tables are not reached.
void TzdofDocx::TzdofDonnees::CollecteCellules(pugi::xml_node aParent, std::vector<pugi::xml_node>& aCellules) const {
  for (pugi::xml_node c : aParent.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view l = N.Local(c);
    if (l == "tc")
      aCellules.push_back(c);
    else if (l == "sdt") {
      for (pugi::xml_node s : c.children())
        if (N.Est(s, "sdtContent")) CollecteCellules(s, aCellules);
    } else if (l == "customXml")
      CollecteCellules(c, aCellules);
  }
}

// Gathered anew on each call, unlike the rows, so changes to cells need no cache update.
std::vector<pugi::xml_node> TzdofDocx::TzdofDonnees::CellulesDe(pugi::xml_node aLigne) const {
  std::vector<pugi::xml_node> cellules;
  CollecteCellules(aLigne, cellules);
  return cellules;
}

// Takes the column before the row, while the error text gives the row first.
pugi::xml_node TzdofDocx::TzdofDonnees::Cellule(int aTable, int aColonne, int aLigne) {
  const pugi::xml_node ligne = Ligne(aTable, aLigne);
  const std::vector<pugi::xml_node> cellules = CellulesDe(ligne);
  if (aColonne < 1 || static_cast<size_t>(aColonne) > cellules.size())
    Echec(kHorsLimites, "La cellule (" + std::to_string(aLigne) + ", " + std::to_string(aColonne) + ") du tableau " +
                            std::to_string(aTable) + " n'existe pas");
  return cellules[static_cast<size_t>(aColonne - 1)];
}

// Every paragraph of the body's own story (text boxes are stories of their
// own and are left out), in document order.
void TzdofDocx::TzdofDonnees::Paragraphes(pugi::xml_node aParent, std::vector<pugi::xml_node>& aParas) const {
  for (pugi::xml_node c : aParent.children()) {
    if (c.type() != pugi::node_element) continue;
    // An element outside the main namespace has an empty name here, so it is neither collected nor
    // entered.
    const std::string_view l = N.Local(c);
    if (l == "txbxContent") continue;
    if (l == "p") aParas.push_back(c);
    // Paragraph children may hold further paragraphs only through drawings
    // and text boxes, which are skipped; table cells, content controls and
    // the like are walked.
    if (l != "p" && l != "r" && !l.empty()) Paragraphes(c, aParas);
  }
}

// A paragraph's text atoms. Runs are read inside the inline containers
// (hyperlinks, insertions, smart tags, content controls, simple fields);
// deleted text is not visible and is skipped; marks without text (proofing,
// bookmarks, comments ranges, permissions) are skipped; anything else
// stands as a barrier.
void TzdofDocx::TzdofDonnees::Atomes(pugi::xml_node aParent, std::vector<TzdofAtome>& aAtomes,
                                     std::u16string& aJoint) const {
  // Neighbouring barriers are merged into one. "ab", two tabs and "cd" give the joined text "ab",
  // U+FFFF, "cd", with atoms at 0, 2 and 3. XML text may not contain U+FFFF, so a key of ordinary
  // text cannot match across it.
  auto barriere = [&] {
    if (!aAtomes.empty() && !aAtomes.back().T) return;
    TzdofAtome b;
    b.Debut = aJoint.size();
    aJoint += u'\uFFFF';
    b.Texte = u"\uFFFF";
    aAtomes.push_back(std::move(b));
  };
  for (pugi::xml_node c : aParent.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view l = N.Local(c);
    if (l == "r") {
      for (pugi::xml_node e : c.children()) {
        if (e.type() != pugi::node_element) continue;
        const std::string_view le = N.Local(e);
        if (le == "t") {
          // A w:t without text still makes an atom, which then shares its start with the next one.
          TzdofAtome a;
          a.T = e;
          a.Texte = zdUtf8ToUtf16(e.text().get());
          a.Debut = aJoint.size();
          aJoint += a.Texte;
          aAtomes.push_back(std::move(a));
        } else if (le == "rPr" || le == "lastRenderedPageBreak" || le == "delText" || le == "softHyphen") {
          continue;
        } else {
          barriere();
        }
      }
    } else if (l == "pPr" || l == "proofErr" || l == "bookmarkStart" || l == "bookmarkEnd" ||
               l == "commentRangeStart" || l == "commentRangeEnd" || l == "permStart" || l == "permEnd" ||
               l == "del" || l == "moveFrom" || l == "moveFromRangeStart" || l == "moveFromRangeEnd" ||
               l == "moveToRangeStart" || l == "moveToRangeEnd" || l == "sdtPr" || l == "sdtEndPr") {
      // Skipped without a barrier, so a key is still found when, say, a bookmark starts in the
      // middle of it.
      continue;
    } else if (l == "hyperlink" || l == "ins" || l == "smartTag" || l == "customXml" || l == "sdt" ||
               l == "sdtContent" || l == "fldSimple" || l == "moveTo" || l == "dir" || l == "bdo") {
      // The container's atoms go into the same list and joined text, so a match may begin before a
      // hyperlink and end inside it.
      Atomes(c, aAtomes, aJoint);
    } else {
      barriere();
    }
  }
}

// Writes aTexte as w:t, w:br and w:tab children of aRun after aApres (or
// first in the run when aApres is null, after its w:rPr); aDernier is the
// last node written.
void TzdofDocx::TzdofDonnees::EcritTexte(pugi::xml_node aRun, pugi::xml_node aApres, std::u16string_view aTexte,
                                         pugi::xml_node& aDernier) {
  pugi::xml_node apres = aApres;
  // Each new node goes after the last one written, which keeps them in text order. Only the first
  // may lack a predecessor; it is then appended to the run.
  auto ajoute = [&](std::string_view aLocal) {
    pugi::xml_node n = apres ? aRun.insert_child_after(N.Nom(aLocal).c_str(), apres)
                             : aRun.append_child(N.Nom(aLocal).c_str());
    apres = n;
    return n;
  };
  std::u16string morceau;
  // Closes the current piece of text before a break or tab is written. An empty piece makes no
  // w:t, so "a", tab, tab gives one text and two tabs.
  auto vide = [&] {
    if (morceau.empty()) return;
    pugi::xml_node t = ajoute("t");
    MetPreserve(t);
    t.text().set(zdUtf16ToUtf8(morceau).c_str());
    morceau.clear();
  };
  for (size_t i = 0; i < aTexte.size(); ++i) {
    const char16_t c = aTexte[i];
    if (c == u'\r' || c == u'\n') {
      vide();
      ajoute("br");
      // CR LF is a single line break: "a\r\nb" becomes a text, one break and a text.
      if (c == u'\r' && i + 1 < aTexte.size() && aTexte[i + 1] == u'\n') ++i;
    } else if (c == u'\t') {
      vide();
      ajoute("tab");
    } else {
      morceau += c;
    }
  }
  vide();
  // For an empty text this is aApres itself, so the caller can still insert after it.
  aDernier = apres;
}

// Joins the paragraph's text, finds the key without regard to case, then edits the w:t nodes
// behind each match. This finds keys that Word has split over several runs. The key must not be
// empty, because the search would then stay at one position for ever; the public methods check
// this. Returns the number of replacements.
int TzdofDocx::TzdofDonnees::RemplaceDans(pugi::xml_node aPara, std::u16string_view aCle, std::u16string_view aTexte,
                                          bool aPremier) {
  std::vector<TzdofAtome> atomes;
  std::u16string joint;
  Atomes(aPara, atomes, joint);
  if (joint.size() < aCle.size()) return 0;
  std::u16string cle(aCle);
  for (char16_t& c : cle) c = Minuscule(c);
  std::u16string plie(joint);
  for (char16_t& c : plie) c = Minuscule(c);
  std::vector<size_t> positions;
  // The search goes on after the end of each match, so matches do not overlap: "aa" is found once
  // in "aaa" and twice in "aaaa".
  for (size_t p = plie.find(cle); p != std::u16string::npos; p = plie.find(cle, p + cle.size())) {
    positions.push_back(p);
    if (aPremier) break;
  }
  if (positions.empty()) return 0;
  // Right to left: an edit only changes text at or after its own start, so
  // the positions of the earlier matches stay valid.
  auto atomeDe = [&](size_t aPos) {
    // Finds the last atom that starts at or before the position. With starts 0, 3 and 3, position
    // 3 gives the third atom, which passes over an empty w:t sharing that start.
    auto it = std::upper_bound(atomes.begin(), atomes.end(), aPos,
                               [](size_t p, const TzdofAtome& a) { return p < a.Debut; });
    return static_cast<size_t>(it - atomes.begin()) - 1;
  };
  for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
    const size_t debut = *it;
    const size_t fin = debut + cle.size();  // exclusive
    const size_t i1 = atomeDe(debut);
    // The last matched character is looked up, not the end: fin may already belong to the next
    // atom.
    const size_t i2 = atomeDe(fin - 1);
    // Later atoms of the match lose their part of it.
    for (size_t k = i2; k > i1; --k) {
      TzdofAtome& a = atomes[k];
      const size_t coupe = std::min(a.Texte.size(), fin - a.Debut);
      std::u16string reste = a.Texte.substr(coupe);
      a.T.text().set(zdUtf16ToUtf8(reste).c_str());
      MetPreserve(a.T);
      a.Texte = reste;
      a.Debut += coupe;
    }
    TzdofAtome& a = atomes[i1];
    const size_t local = debut - a.Debut;
    std::u16string avant = a.Texte.substr(0, local);
    std::u16string apres;
    // When the match ends in a later atom, the text after it is already what that atom kept.
    if (i1 == i2) apres = a.Texte.substr(local + cle.size());
    // The first run keeps the match's text and formatting: the w:t keeps
    // what stood before the match, the new text follows as siblings, then
    // what stood after it.
    a.T.text().set(zdUtf16ToUtf8(avant).c_str());
    MetPreserve(a.T);
    pugi::xml_node run = a.T.parent();
    pugi::xml_node dernier = a.T;
    EcritTexte(run, a.T, aTexte, dernier);
    if (!apres.empty()) {
      pugi::xml_node t = run.insert_child_after(N.Nom("t").c_str(), dernier);
      MetPreserve(t);
      t.text().set(zdUtf16ToUtf8(apres).c_str());
    }
    // An emptied w:t is removed once something follows it in the run. No later pass needs it: the
    // remaining matches end before this atom's start.
    if (avant.empty() && a.T.next_sibling() != pugi::xml_node()) run.remove_child(a.T);
    // An earlier match in the same atom must see only what stands before this one. In "x KEY KEY"
    // the second match leaves "x KEY ", and the first then finds just the blank after it.
    a.Texte = avant;
  }
  return static_cast<int>(positions.size());
}

// Differs from Atomes in giving breaks and tabs as characters and in entering elements of other
// namespaces. Deleted text, text boxes and property elements are left out.
void TzdofDocx::TzdofDonnees::TexteRec(pugi::xml_node aNoeud, std::u16string& aOut) const {
  for (pugi::xml_node c : aNoeud.children()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view l = N.Local(c);
    if (l == "t") {
      aOut += zdUtf8ToUtf16(c.text().get());
    } else if (l == "br" || l == "cr") {
      // Line breaks and paragraph ends give the same character, so the result does not tell them
      // apart.
      aOut += u'\n';
    } else if (l == "tab" && N.Est(c.parent(), "r")) {
      aOut += u'\t';
    } else if (l == "p") {
      TexteRec(c, aOut);
      aOut += u'\n';
    } else if (l == "del" || l == "moveFrom" || l == "txbxContent" || l == "pPr" || l == "rPr" || l == "tcPr" ||
               l == "trPr" || l == "tblPr") {
      continue;
    } else {
      TexteRec(c, aOut);
    }
  }
}

std::u16string TzdofDocx::TzdofDonnees::TexteDe(pugi::xml_node aNoeud) const {
  std::u16string out;
  TexteRec(aNoeud, out);
  // Takes off only the newline of the last paragraph. Paragraphs "A" and "B" give "A\nB", and an
  // empty last paragraph still shows as one trailing newline.
  if (!out.empty() && out.back() == u'\n') out.pop_back();
  return out;
}

// ---------------------------------------------------------------------------

TzdofDocx::TzdofDocx(std::unique_ptr<TzdofDonnees> aDonnees) : fD(std::move(aDonnees)) {}
// The moves and the destructor are defined here, where TzdofDonnees is complete, as its unique_ptr
// needs. A moved-from object has no data and may only be assigned to or destroyed.
TzdofDocx::TzdofDocx(TzdofDocx&&) noexcept = default;
TzdofDocx& TzdofDocx::operator=(TzdofDocx&&) noexcept = default;
TzdofDocx::~TzdofDocx() = default;

namespace {

// Whitespace-only text is kept because a w:t holding a single blank would otherwise lose it. The
// declaration, comments and processing instructions are kept so that they are written back on
// saving.
constexpr unsigned kOptionsLecture =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments;

void LitXml(pugi::xml_document& aXml, const std::string& aContenu, const std::string& aNom) {
  const pugi::xml_parse_result r = aXml.load_buffer(aContenu.data(), aContenu.size(), kOptionsLecture);
  if (!r) Echec(kXmlInvalide, "XML invalide dans " + aNom + " : " + r.description());
}

}  // namespace

// Opens the archive in memory, finds the main part through the package relationships, parses it
// and runs Prepare. Any failure raises, and nothing is left open.
TzdofDocx TzdofDocx::OuvreOctets(std::string aOctets) {
  auto d = std::make_unique<TzdofDonnees>();
  d->Paquet = std::move(aOctets);
  zip_error_t erreur;
  zip_error_init(&erreur);
  // The archive reads straight from Paquet without copying it, so the bytes must be in their final
  // place first. The reader is declared after d and is therefore closed before the bytes go.
  zip_source_t* source = zip_source_buffer_create(d->Paquet.data(), d->Paquet.size(), 0, &erreur);
  if (!source) {
    zip_error_fini(&erreur);
    Echec(kPasUnPaquet, "Paquet illisible");
  }
  TzdofLecteurZip lecteur;
  lecteur.Zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &erreur);
  if (!lecteur.Zip) {
    // An archive that opened owns the source; after a failure it is still ours to free.
    zip_source_free(source);
    zip_error_fini(&erreur);
    Echec(kPasUnPaquet, "Le fichier n'est pas un document Word (.docx)");
  }
  zip_error_fini(&erreur);
  // The main part is the target of the package's office-document
  // relationship; "word/document.xml" when the relationships say nothing.
  d->NomPartie = "word/document.xml";
  std::string rels;
  // Relationships that are absent or do not parse are not an error: the usual name set above then
  // stands.
  if (LitEntree(lecteur.Zip, "_rels/.rels", rels)) {
    pugi::xml_document x;
    if (x.load_buffer(rels.data(), rels.size())) {
      for (pugi::xml_node r : x.document_element().children()) {
        std::string_view type = r.attribute("Type").value();
        constexpr std::string_view kFin = "/officeDocument";
        // Only the end of the type is compared, since the part before it differs between the two
        // conformance classes.
        if (type.size() >= kFin.size() && type.substr(type.size() - kFin.size()) == kFin) {
          // A target may be written from the package root, but archive entries have no leading
          // slash: "/word/document.xml" becomes "word/document.xml".
          std::string cible = r.attribute("Target").value();
          while (!cible.empty() && cible.front() == '/') cible.erase(0, 1);
          if (!cible.empty()) d->NomPartie = cible;
          break;
        }
      }
    }
  }
  std::string contenu;
  if (!LitEntree(lecteur.Zip, d->NomPartie, contenu))
    Echec(kPartieAbsente, "Le paquet n'a pas de partie " + d->NomPartie);
  LitXml(d->Xml, contenu, d->NomPartie);
  d->Prepare();
  return TzdofDocx(std::move(d));
}

// Reads the whole file into memory and closes it on return, so the document can later be saved
// over the same path.
TzdofDocx TzdofDocx::Ouvre(const std::filesystem::path& aFichier) {
  std::ifstream f(aFichier, std::ios::binary);
  if (!f) Echec(kPasUnPaquet, "Impossible de lire " + aFichier.string());
  std::ostringstream o;
  o << f.rdbuf();
  if (!f && !f.eof()) Echec(kPasUnPaquet, "Impossible de lire " + aFichier.string());
  return OuvreOctets(std::move(o).str());
}

// The body text must be well-formed XML with block-level content. Paquet stays empty, which makes
// Enregistre write the fixed parts around this document.
TzdofDocx TzdofDocx::Nouveau(std::string_view aCorps) {
  auto d = std::make_unique<TzdofDonnees>();
  d->NomPartie = "word/document.xml";
  std::string texte = kDebutDocument;
  texte += aCorps;
  texte += kFinDocument;
  LitXml(d->Xml, texte, d->NomPartie);
  d->Prepare();
  // The section properties have to be the body's last element, so text after the last element is
  // stepped over. A caller's own w:sectPr is kept, and otherwise the A4 one is added.
  pugi::xml_node dernier = d->Corps.last_child();
  while (dernier && dernier.type() != pugi::node_element) dernier = dernier.previous_sibling();
  if (!dernier || !d->N.Est(dernier, "sectPr")) {
    pugi::xml_document section;
    section.load_string(kSectionA4);
    d->Corps.append_copy(section.document_element());
  }
  return TzdofDocx(std::move(d));
}

std::string TzdofDocx::DocumentXml() const {
  std::ostringstream o;
  // Raw output adds no indentation, so no whitespace appears that the tree does not hold.
  fD->Xml.save(o, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(o).str();
}

// Everything is written to a temporary file that takes the target's name at the end, so a failure
// before that leaves an existing target as it was. The object is not changed and can be edited and
// saved again.
void TzdofDocx::Enregistre(const std::filesystem::path& aFichier) const {
  const std::string document = DocumentXml();
  std::filesystem::path dossier = aFichier.parent_path();
  if (dossier.empty()) dossier = ".";
  TzdofFichierTemporaire temp;
  {
    // The file lies in the target's own folder because a rename works only within one file system.
    // For "a.docx" the pattern is ".a.docx.XXXXXX"; mkstemp overwrites the X's in place, hence the
    // writable, zero-terminated copy.
    std::string modele = (dossier / ("." + aFichier.filename().string() + ".XXXXXX")).string();
    std::vector<char> nom(modele.begin(), modele.end());
    nom.push_back('\0');
    const int fd = ::mkstemp(nom.data());
    if (fd < 0) Echec(kEcriture, "Impossible d'écrire dans " + dossier.string() + " : " + std::strerror(errno));
    temp.Chemin = nom.data();
    // The file gets the mode a new file would have.
    const mode_t masque = ::umask(0);
    ::umask(masque);
    ::fchmod(fd, 0666 & ~masque);
    // A write may take only part of the data or be interrupted by a signal, so the loop goes on
    // from what was written. For a new document there is nothing to copy.
    size_t ecrit = 0;
    while (ecrit < fD->Paquet.size()) {
      const ssize_t n = ::write(fd, fD->Paquet.data() + ecrit, fD->Paquet.size() - ecrit);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved before the close, which may change errno.
        const int e = errno;
        ::close(fd);
        Echec(kEcriture, "Impossible d'écrire " + temp.Chemin + " : " + std::strerror(e));
      }
      ecrit += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  int erreurZip = 0;
  // An empty file is not an archive, so a new document asks for truncation. Otherwise the copied
  // package is opened and its other parts stay.
  zip_t* zip = zip_open(temp.Chemin.c_str(), fD->Paquet.empty() ? ZIP_TRUNCATE : 0, &erreurZip);
  if (!zip) Echec(kEcriture, "Impossible d'écrire " + temp.Chemin);
  // Returns false instead of raising, so the caller can read the archive's error before discarding
  // it. The data is not copied: the buffers must live until zip_close, as the local document
  // string and the constants do.
  auto ajoute = [&](const std::string& aNom, const char* aDonnees, size_t aTaille) {
    zip_source_t* s = zip_source_buffer(zip, aDonnees, aTaille, 0);
    if (!s) return false;
    const zip_int64_t existant = zip_name_locate(zip, aNom.c_str(), 0);
    zip_int64_t index = existant;
    if (existant >= 0) {
      if (zip_file_replace(zip, static_cast<zip_uint64_t>(existant), s, 0) != 0) {
        // The archive takes over the source only when the call succeeds; after a failure it must
        // be freed here.
        zip_source_free(s);
        return false;
      }
    } else {
      index = zip_file_add(zip, aNom.c_str(), s, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(s);
        return false;
      }
    }
    if (fD->Paquet.empty()) zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), kDateFixe, 0);
    return true;
  };
  bool ok = true;
  if (fD->Paquet.empty()) {
    // The chain stops at the first part that fails, and the main part below is then skipped as
    // well.
    ok = ajoute("[Content_Types].xml", kContentTypes, std::strlen(kContentTypes)) &&
         ajoute("_rels/.rels", kRelsPaquet, std::strlen(kRelsPaquet)) &&
         ajoute("word/_rels/document.xml.rels", kRelsDocument, std::strlen(kRelsDocument)) &&
         ajoute("word/styles.xml", kStyles, std::strlen(kStyles));
  }
  ok = ok && ajoute(fD->NomPartie, document.data(), document.size());
  // A failed zip_close leaves the archive open, so the message is fetched first and the archive
  // discarded after it.
  if (!ok || zip_close(zip) != 0) {
    const std::string message = zip_strerror(zip);
    zip_discard(zip);
    Echec(kEcriture, "Impossible d'écrire " + aFichier.string() + " : " + message);
  }
  // On disk before it takes the target's name.
  const int fd = ::open(temp.Chemin.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (std::rename(temp.Chemin.c_str(), aFichier.c_str()) != 0)
    Echec(kEcriture, "Impossible d'écrire " + aFichier.string() + " : " + std::strerror(errno));
  temp.Garde = true;
}

// Replaces each occurrence, ignoring case, and returns how many there were. Matches are found
// before a paragraph is edited, so a replacement containing the key is not replaced again. A key
// does not match across paragraphs, and an empty one does nothing.
int TzdofDocx::Remplace(std::u16string_view aCle, std::u16string_view aTexte) {
  if (aCle.empty()) return 0;
  const std::u16string texte = Nettoie(aTexte);
  std::vector<pugi::xml_node> paras;
  fD->Paragraphes(fD->Corps, paras);
  int n = 0;
  for (pugi::xml_node p : paras) n += fD->RemplaceDans(p, aCle, texte, false);
  return n;
}

// Replaces only the first occurrence in document order and stops there. Each call starts again
// from the beginning, so a text that contains the key is found again by the next call.
bool TzdofDocx::RemplaceLong(std::u16string_view aCle, std::u16string_view aTexte) {
  if (aCle.empty()) return false;
  const std::u16string texte = Nettoie(aTexte);
  std::vector<pugi::xml_node> paras;
  fD->Paragraphes(fD->Corps, paras);
  for (pugi::xml_node p : paras)
    if (fD->RemplaceDans(p, aCle, texte, true) > 0) return true;
  return false;
}

int TzdofDocx::NombreTables() const { return static_cast<int>(fD->Tables.size()); }

// May fill the row cache on first use, although the method is const.
int TzdofDocx::NombreLignes(int aTable) const { return static_cast<int>(fD->LignesDe(aTable).size()); }

int TzdofDocx::NombreCellules(int aTable, int aLigne) const {
  return static_cast<int>(fD->CellulesDe(fD->Ligne(aTable, aLigne)).size());
}

// Puts an empty copy of row aLigne before it. The new row takes the number aLigne and the copied
// one becomes aLigne + 1. The row must exist, so this cannot add a row after the last one.
void TzdofDocx::AjouteLigne(int aTable, int aLigne) {
  pugi::xml_node modele = fD->Ligne(aTable, aLigne);
  const TzdofNoms& N = fD->N;
  // Inserted through the row's own parent, which may be a content control and not the table
  // itself.
  pugi::xml_node nouvelle = modele.parent().insert_child_before(modele.name(), modele);
  for (pugi::xml_attribute a : modele.attributes()) nouvelle.append_copy(a);
  // Row properties and exceptions stay; each cell keeps its properties and
  // one paragraph with the properties of its first one.
  for (pugi::xml_node c : modele.children()) {
    if (N.Est(c, "tblPrEx") || N.Est(c, "trPr")) nouvelle.append_copy(c);
  }
  // Cells wrapped in content controls are copied as plain cells, directly under the new row.
  for (pugi::xml_node tc : fD->CellulesDe(modele)) {
    pugi::xml_node cellule = nouvelle.append_child(tc.name());
    pugi::xml_node premierP;
    for (pugi::xml_node c : tc.children()) {
      if (N.Est(c, "tcPr")) cellule.append_copy(c);
      if (!premierP && N.Est(c, "p")) premierP = c;
    }
    // A cell must contain a paragraph to be valid, so one is made even if the copied cell had
    // none.
    pugi::xml_node p = cellule.append_child(N.Nom("p").c_str());
    if (premierP)
      for (pugi::xml_node c : premierP.children())
        if (N.Est(c, "pPr")) {
          p.append_copy(c);
          break;
        }
  }
  // The cache must follow the tree: adding before row 3 inserts at index 2. Otherwise later row
  // numbers would point at the wrong rows.
  std::vector<pugi::xml_node>& lignes = fD->LignesDe(aTable);
  lignes.insert(lignes.begin() + (aLigne - 1), nouvelle);
}

void TzdofDocx::SupprimeLigne(int aTable, int aLigne) {
  std::vector<pugi::xml_node>& lignes = fD->LignesDe(aTable);
  // Row 0 stands for the last row. In a table without rows it stays 0 and is refused by Ligne.
  const int ligne = aLigne == 0 ? static_cast<int>(lignes.size()) : aLigne;
  pugi::xml_node l = fD->Ligne(aTable, ligne);
  // A table keeps at least one row. This test comes after Ligne, so a wrong row number gets its
  // own message.
  if (lignes.size() <= 1)
    Echec(kHorsLimites, "La dernière ligne du tableau " + std::to_string(aTable) + " ne peut pas être supprimée");
  l.parent().remove_child(l);
  lignes.erase(lignes.begin() + (ligne - 1));
}

// Adds to the cell and does not replace: the text goes in a new run at the end of the last
// paragraph. The position is checked even when the text is empty after cleaning.
void TzdofDocx::EcritCellule(int aTable, int aColonne, int aLigne, std::u16string_view aTexte) {
  const std::u16string texte = Nettoie(aTexte);
  pugi::xml_node tc = fD->Cellule(aTable, aColonne, aLigne);
  const TzdofNoms& N = fD->N;
  if (texte.empty()) return;
  pugi::xml_node p;
  for (pugi::xml_node c : tc.children())
    if (N.Est(c, "p")) p = c;
  if (!p) p = tc.append_child(N.Nom("p").c_str());
  // The new run takes the formatting of the paragraph mark, as text typed
  // at the end of the cell would.
  pugi::xml_node run = p.append_child(N.Nom("r").c_str());
  for (pugi::xml_node c : p.children())
    if (N.Est(c, "pPr")) {
      for (pugi::xml_node r : c.children())
        if (N.Est(r, "rPr")) {
          pugi::xml_node rPr = run.append_copy(r);
          // These children record tracked changes of the paragraph mark and would make the new
          // text look inserted or deleted, so the copy loses them.
          for (const char* marque : {"ins", "del", "moveFrom", "moveTo", "rPrChange"})
            while (pugi::xml_node m = rPr.child(N.Nom(marque).c_str())) rPr.remove_child(m);
        }
      break;
    }
  pugi::xml_node dernier;
  // The run's last child is the copied w:rPr, or null if there was none, so the properties stay
  // first.
  fD->EcritTexte(run, run.last_child(), texte, dernier);
}

void TzdofDocx::CouleurCellule(int aTable, int aColonne, int aLigne, TzdofCouleur aCouleur) {
  pugi::xml_node tc = fD->Cellule(aTable, aColonne, aLigne);
  const TzdofNoms& N = fD->N;
  pugi::xml_node tcPr = tc.child(N.Nom("tcPr").c_str());
  // The cell's properties have to stand before its content, hence at the front.
  if (!tcPr) tcPr = tc.prepend_child(N.Nom("tcPr").c_str());
  while (pugi::xml_node ancien = tcPr.child(N.Nom("shd").c_str())) tcPr.remove_child(ancien);
  // An element not in the list gets -1, so it never counts as standing after w:shd.
  auto rang = [&](std::string_view aLocal) {
    for (size_t i = 0; i < std::size(kOrdreTcPr); ++i)
      if (aLocal == kOrdreTcPr[i]) return static_cast<int>(i);
    return -1;
  };
  const int rangShd = rang("shd");
  // Before the first child the schema puts after w:shd.
  pugi::xml_node avant;
  for (pugi::xml_node c : tcPr.children()) {
    if (c.type() != pugi::node_element) continue;
    // The rank of w:shd is 6. With w:tcW (1) and w:vAlign (11) present, the new element goes
    // before w:vAlign; if nothing ranks higher it goes last.
    if (rang(N.Local(c)) > rangShd) {
      avant = c;
      break;
    }
  }
  pugi::xml_node shd = avant ? tcPr.insert_child_before(N.Nom("shd").c_str(), avant)
                             : tcPr.append_child(N.Nom("shd").c_str());
  // Six hexadecimal digits and the final zero fit in the eight bytes. Red 255, green 128 and blue
  // 0 give "FF8000".
  char fond[8];
  std::snprintf(fond, sizeof fond, "%02X%02X%02X", aCouleur.Rouge, aCouleur.Vert, aCouleur.Bleu);
  // The "clear" pattern draws nothing over the fill, so the cell shows the plain colour.
  shd.append_attribute(N.Nom("val").c_str()) = "clear";
  shd.append_attribute(N.Nom("color").c_str()) = "auto";
  shd.append_attribute(N.Nom("fill").c_str()) = fond;
}

std::u16string TzdofDocx::TexteCellule(int aTable, int aColonne, int aLigne) const {
  return fD->TexteDe(fD->Cellule(aTable, aColonne, aLigne));
}

// Returns the attribute as it stands in the file, which need not be a colour written by
// CouleurCellule. A cell without properties or shading gives an empty string, because pugixml lets
// lookups continue on null nodes.
std::string TzdofDocx::FondCellule(int aTable, int aColonne, int aLigne) const {
  const pugi::xml_node tc = fD->Cellule(aTable, aColonne, aLigne);
  const pugi::xml_node shd = tc.child(fD->N.Nom("tcPr").c_str()).child(fD->N.Nom("shd").c_str());
  return shd.attribute(fD->N.Nom("fill").c_str()).value();
}

// Gives the whole body in document order. Table cells have no separator of their own: each
// paragraph in them simply ends its line.
std::u16string TzdofDocx::Texte() const { return fD->TexteDe(fD->Corps); }
