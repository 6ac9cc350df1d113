// Writes the Word report's template "Modele_Word.docx" (the path given as
// the only argument). The build runs it and puts the file beside the
// program; the same program always writes the same bytes.
//
// What the report expects of it: the placeholders, each in a single run;
// 24 top-level tables in this order, the report filling 9 to 24:
//   1-8    identification, responsable, scales, colour keys, contents,
//          SWOT and crossings overviews (left as they are);
//   9-12   the SWOT lists: three header rows, then the row the report
//          copies (4 cells: name, I, R, P);
//   13, 16, 19, 22  the crossings' pairs: one header row, then the row
//          the report copies (8 cells: two lists side by side);
//   14, 17, 20, 23  the crossings' texts: a header row and a 1-cell row;
//   15, 18, 21, 24  the crossings' items: a header row and a 1-cell row.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/office/docx/zdofDocx.h"

namespace {

// The widths below are cut from this total. A4 is 11906 twentieths of a point wide, so 2268 are
// left for the two side margins.
constexpr int kLargeurPage = 9638;  // A4 less the margins, in twentieths of a point

// Copies byte by byte and replaces just the three ASCII characters that XML text cannot hold as
// they are, so the UTF-8 bytes of accented letters pass unchanged. A placeholder such as <PR_DATE>
// becomes &lt;PR_DATE&gt; in the XML and shows in Word with its angle brackets. Quotes are left
// alone, so the result fits element text, not attribute values.
std::string Echappe(const std::string& aTexte) {
  std::string out;
  for (const char c : aTexte) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

// Puts the whole text in one run, which is what keeps a placeholder in a single piece; bold
// therefore applies to all of the text or to none.
std::string Run(const std::string& aTexte, bool aGras = false) {
  // An empty text gives no run at all, so Para("") and the empty cells hold a bare paragraph.
  if (aTexte.empty()) return {};
  return std::string("<w:r>") + (aGras ? "<w:rPr><w:b/></w:rPr>" : "") + "<w:t xml:space=\"preserve\">" +
         Echappe(aTexte) + "</w:t></w:r>";
}

// The style goes into an attribute without escaping, so it must be a plain style identifier. The
// properties have to come before the run, as WordprocessingML wants them first in a paragraph.
std::string Para(const std::string& aTexte, const std::string& aStyle = "", bool aGras = false) {
  std::string p = "<w:p>";
  if (!aStyle.empty()) p += "<w:pPr><w:pStyle w:val=\"" + aStyle + "\"/></w:pPr>";
  return p + Run(aTexte, aGras) + "</w:p>";
}

struct Cellule {
  std::string Texte;
  // In twentieths of a point; for a cell that spans columns, the sum of their widths.
  int Largeur = 0;
  int Fusion = 1;             // columns spanned
  // Any value other than empty and "restart" is written as a continuation.
  std::string Fusionverticale;  // "", "restart" or "continue"
  std::string Fond;           // "RRGGBB" or ""
  bool Gras = false;
  bool Centre = false;
};

// The properties are appended in the order the WordprocessingML schema sets: width, column span,
// vertical merge, shading, vertical alignment. A new property must be put in at its schema place,
// not at the end. The paragraph is written even for an empty text, because a table cell must end
// with one.
std::string Cell(const Cellule& c) {
  std::string s = "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(c.Largeur) + "\" w:type=\"dxa\"/>";
  if (c.Fusion > 1) s += "<w:gridSpan w:val=\"" + std::to_string(c.Fusion) + "\"/>";
  if (!c.Fusionverticale.empty())
    s += c.Fusionverticale == "restart" ? "<w:vMerge w:val=\"restart\"/>" : "<w:vMerge/>";
  if (!c.Fond.empty()) s += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + c.Fond + "\"/>";
  s += "<w:vAlign w:val=\"center\"/></w:tcPr><w:p>";
  if (c.Centre) s += "<w:pPr><w:jc w:val=\"center\"/></w:pPr>";
  return s + Run(c.Texte, c.Gras) + "</w:p></w:tc>";
}

// cantSplit keeps a row whole on one page. aEntete makes Word repeat the row at the top of each
// page the table runs on to, which works only for an unbroken group of rows starting with the
// first.
std::string Ligne(const std::vector<Cellule>& aCellules, bool aEntete = false) {
  std::string s = "<w:tr><w:trPr><w:cantSplit/>";
  if (aEntete) s += "<w:tblHeader/>";
  s += "</w:trPr>";
  for (const Cellule& c : aCellules) s += Cell(c);
  return s + "</w:tr>";
}

// The fixed layout makes Word keep the given column widths instead of fitting them to the
// contents. In each row the spans should add up to the number of entries in aColonnes.
std::string Table(const std::vector<int>& aColonnes, const std::vector<std::string>& aLignes) {
  std::string s =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
      "<w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
  for (const int l : aColonnes) s += "<w:gridCol w:w=\"" + std::to_string(l) + "\"/>";
  s += "</w:tblGrid>";
  for (const std::string& l : aLignes) s += l;
  // The empty paragraph keeps two tables in succession apart; Word would otherwise show them as
  // one, as with the two identification tables that Corps adds back to back.
  return s + "</w:tbl>" + Para("");
}

const char* const kGris = "D9D9D9";

// aLargeur is the full width of the spanned columns, not that of one: "Niveaux" in TableListe
// passes 3 * 1300 = 3900 with a span of 3.
Cellule Entete(const std::string& aTexte, int aLargeur, int aFusion = 1) {
  Cellule c;
  c.Texte = aTexte;
  c.Largeur = aLargeur;
  c.Fusion = aFusion;
  c.Fond = kGris;
  c.Gras = true;
  c.Centre = true;
  return c;
}

Cellule Vide(int aLargeur, bool aCentre = false) {
  Cellule c;
  c.Largeur = aLargeur;
  c.Centre = aCentre;
  return c;
}

Cellule Texte(const std::string& aTexte, int aLargeur) {
  Cellule c;
  c.Texte = aTexte;
  c.Largeur = aLargeur;
  return c;
}

// Two columns: a label and a value.
std::string TableFiche(const std::vector<std::pair<std::string, std::string>>& aLignes) {
  // The value column takes the rest: 9638 - 2800 = 6838.
  const int l1 = 2800, l2 = kLargeurPage - l1;
  std::vector<std::string> lignes;
  for (const auto& [libelle, valeur] : aLignes) {
    Cellule a = Texte(libelle, l1);
    a.Gras = true;
    a.Fond = kGris;
    lignes.push_back(Ligne({a, Texte(valeur, l2)}));
  }
  return Table({l1, l2}, lignes);
}

// A SWOT list: title, names and levels headers, the row to copy.
std::string TableListe(const std::string& aTitre) {
  // The three level columns take 3900, which leaves 5738 for the name.
  const int n = 1300, nom = kLargeurPage - 3 * n;
  Cellule designation = Entete("Désignation", nom);
  designation.Fusionverticale = "restart";
  // The lower half of the merged "Désignation" cell. A vertical merge still needs a cell in each
  // row it covers, at the same grid column and with the same span, so this one stands empty below
  // the "restart" cell.
  Cellule suite = Entete("", nom);
  suite.Fusionverticale = "continue";
  return Table({nom, n, n, n},
               {Ligne({Entete(aTitre, kLargeurPage, 4)}, true),
                Ligne({designation, Entete("Niveaux", 3 * n, 3)}, true),
                Ligne({suite, Entete("I", n), Entete("R", n), Entete("P", n)}, true),
                Ligne({Vide(nom), Vide(n, true), Vide(n, true), Vide(n, true)})});
}

// Two SWOT lists side by side.
std::string TablePaire(const std::string& aGauche, const std::string& aDroite) {
  // Each half is 4819 wide: 3139 for the name and 3 * 560 = 1680 for the levels, so both halves
  // together fill the page exactly.
  const int n = 560, nom = kLargeurPage / 2 - 3 * n;
  return Table({nom, n, n, n, nom, n, n, n},
               {Ligne({Entete(aGauche, nom), Entete("I", n), Entete("R", n), Entete("P", n), Entete(aDroite, nom),
                       Entete("I", n), Entete("R", n), Entete("P", n)},
                      true),
                Ligne({Vide(nom), Vide(n, true), Vide(n, true), Vide(n, true), Vide(nom), Vide(n, true),
                       Vide(n, true), Vide(n, true)})});
}

// One column: a header and the row to copy.
std::string TableColonne(const std::string& aEntete) {
  return Table({kLargeurPage}, {Ligne({Entete(aEntete, kLargeurPage)}, true), Ligne({Vide(kLargeurPage)})});
}

// Builds the body from top to bottom. Tables are known by their position, so one that is added,
// removed or moved here shifts the numbers of all that follow; the trailing numbers in the
// comments keep the count.
std::string Corps() {
  std::string c;
  c += Para("Rapport de diagnostic", "Title");
  c += Para("<PR_DESIGNATION>", "Title");

  c += Para("Identification du projet", "Heading1");
  c += TableFiche({{"Projet", "<PR_DESIGNATION>"},
                   {"Etablissement", "<PR_ETABLISSEMENT>"},
                   {"Date", "<PR_DATE>"},
                   {"Référentiel", "<PR_REFERENTIEL_NOM>"}});  // 1
  c += TableFiche({{"Responsable", "<PR_RESPONSABLE>"},
                   {"Téléphone", "<PR_RESPONSABLE_TEL>"},
                   {"Courriel", "<PR_RESPONSABLE_MAIL>"}});  // 2
  c += Para("Description", "Heading2");
  c += Para("<PR_DESCRIPTION>");

  c += Para("Lecture des niveaux", "Heading1");
  {
    // The division drops a remainder: 9638 / 4 = 2409, so the four columns make 9636.
    const int l = kLargeurPage / 4;
    std::vector<std::string> lignes{
        Ligne({Entete("Niveau", l), Entete("Impact (I)", l), Entete("Ressources (R)", l), Entete("Pérennité (P)", l)},
              true)};
    const char* const echelles[4][3] = {{"Faible", "Faibles", "Faible"},
                                        {"Moyen", "Moyennes", "Moyenne"},
                                        {"Fort", "Fortes", "Forte"},
                                        {"Très fort", "Très fortes", "Très forte"}};
    // The row number is the level itself and indexes the words: level 2 reads "2, Fort, Fortes,
    // Forte".
    for (int n = 0; n < 4; ++n)
      lignes.push_back(Ligne({Texte(std::to_string(n), l), Texte(echelles[n][0], l), Texte(echelles[n][1], l),
                              Texte(echelles[n][2], l)}));
    c += Table({l, l, l, l}, lignes);  // 3
  }
  {
    // The two colour scales of the level cells.
    const char* const rv[4] = {"FF0000", "FF9900", "CCFFCC", "008000"};
    // The label column is fixed and the four levels share the rest: 5638 / 4 = 1409 each.
    const int l1 = 4000, l = (kLargeurPage - l1) / 4;
    for (int palette = 0; palette < 2; ++palette) {  // 4, 5
      std::vector<Cellule> niveaux{Entete(palette == 0 ? "Echelle directe (forces, opportunités : I et P)"
                                                       : "Echelle inversée (R ; faiblesses, menaces : I, R et P)",
                                          l1)};
      std::vector<Cellule> couleurs{Texte("Couleur", l1)};
      for (int n = 0; n < 4; ++n) {
        niveaux.push_back(Entete(std::to_string(n), l));
        Cellule k = Vide(l);
        // The second table runs through the same colours backwards: level 0 is FF0000 on the
        // direct scale and 008000 on the inverted one, level 3 the other way round.
        k.Fond = rv[palette == 0 ? n : 3 - n];
        couleurs.push_back(k);
      }
      c += Table({l1, l, l, l, l}, {Ligne(niveaux, true), Ligne(couleurs)});
    }
  }

  c += Para("Sommaire", "Heading1");
  c += Table({kLargeurPage}, {Ligne({Entete("Parties du rapport", kLargeurPage)}, true),
                              Ligne({Texte("1. Analyse SWOT préliminaire", kLargeurPage)}),
                              Ligne({Texte("2. Analyses croisées", kLargeurPage)})});  // 6
  {
    const int l1 = 2000, l = (kLargeurPage - l1) / 2;
    c += Table({l1, l, l}, {Ligne({Entete("", l1), Entete("Positif", l), Entete("Négatif", l)}, true),
                            Ligne({Entete("Interne", l1), Texte("Forces", l), Texte("Faiblesses", l)}),
                            Ligne({Entete("Externe", l1), Texte("Opportunités", l), Texte("Menaces", l)})});  // 7
    c += Table({l1, l, l},
               {Ligne({Entete("Croisement", l1), Entete("Listes", l), Entete("Analyse", l)}, true),
                Ligne({Texte("FF", l1), Texte("Forces et faiblesses", l), Texte("Analyses internes et développement", l)}),
                Ligne({Texte("OM", l1), Texte("Opportunités et menaces", l), Texte("Analyses externes et contrôle", l)}),
                Ligne({Texte("FO", l1), Texte("Opportunités et forces", l), Texte("Analyses croisées et innovations", l)}),
                Ligne({Texte("FM", l1), Texte("Menaces et faiblesses", l),
                       Texte("Analyses croisées et maîtrise des risques", l)})});  // 8
  }

  c += Para("1. Analyse SWOT préliminaire", "Heading1");
  const char* const listes[4][2] = {
      {"Forces", "<PR_TXT_SF>"}, {"Faiblesses", "<PR_TXT_SB>"}, {"Opportunités", "<PR_TXT_SO>"}, {"Menaces", "<PR_TXT_SM>"}};
  // Each turn adds exactly one table; the placeholder for the list's text stands in a paragraph of
  // its own above it.
  for (const auto& l : listes) {  // 9 to 12
    c += Para(l[0], "Heading2");
    c += Para(l[1]);
    c += TableListe(l[0]);
  }

  c += Para("2. Analyses croisées", "Heading1");
  const char* const croisements[4][3] = {{"Analyses internes et développement", "Forces", "Faiblesses"},
                                         {"Analyses externes et contrôle", "Opportunités", "Menaces"},
                                         {"Analyses croisées et innovations", "Opportunités", "Forces"},
                                         {"Analyses croisées et maîtrise des risques", "Menaces", "Faiblesses"}};
  // Each turn must add the pair, the texts and the items in this order: the first gives tables 13,
  // 14 and 15, the second 16, 17 and 18. The last two have the same shape, so only their position
  // and header tell them apart.
  for (const auto& x : croisements) {  // 13 to 24, three at a time
    c += Para(x[0], "Heading2");
    c += TablePaire(x[1], x[2]);
    c += TableColonne("Analyse");
    c += TableColonne("Axes retenus");
  }
  return c;
}

}  // namespace

int main(int aArgc, char** aArgv) {
  if (aArgc != 2) {
    std::fprintf(stderr, "usage: %s Modele_Word.docx\n", aArgv[0]);
    return 2;
  }
  try {
    TzdofDocx modele = TzdofDocx::Nouveau(Corps());
    // Checked before saving, so a body with the wrong number of tables leaves no new file and ends
    // the program with 1. Only the number is compared; a change of order or of row layout passes
    // unnoticed.
    if (modele.NombreTables() != 24) {
      std::fprintf(stderr, "%d tables instead of 24\n", modele.NombreTables());
      return 1;
    }
    modele.Enregistre(aArgv[1]);
  } catch (const std::exception& e) {
    // Exceptions from building the document as well as from saving it end here, with the output
    // path in the message and exit code 1; code 2 is kept for wrong usage.
    std::fprintf(stderr, "%s: %s\n", aArgv[1], e.what());
    return 1;
  }
  return 0;
}
