// The Word report against the real engine, in a data folder of its own
// (DORIX_HOME): a projet, its SWOT lists and crossings put in through the
// data module's tables, the report written from the template the build
// makes, and the produced package read back.
#include "app/forms/RapportWord.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/zdcgMessages.h"
#include "platform/data/zddataTable.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that the bytes compare unchanged. A file that cannot be opened gives an empty
// string.
std::string Lit(const fs::path& aFichier) {
  std::ifstream f(aFichier, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// No colour becomes an empty string, the same form that FondCellule gives for an unshaded cell, so
// both kinds of check read alike. Red 255, green 153, blue 0 gives "FF9900"; six digits and the
// NUL fit in the eight bytes.
std::string Hex(const std::optional<TzdofCouleur>& c) {
  if (!c) return "";
  char s[8];
  std::snprintf(s, sizeof s, "%02X%02X%02X", c->Rouge, c->Vert, c->Bleu);
  return s;
}

// Marks a level that is to stay null. It lies outside the levels 0 to 3 and is never written to
// the table.
constexpr int kNull = -1;

// Fixture holding one projet, which stays current so that the rows added by Swot and Element
// belong to it. Rapport writes the report from the template and opens the result again from the
// disk, so the tests see what was saved. Cells are addressed as table, column, row, all counted
// from 1.
class RapportWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    Ancien = zdcgInstalleMessages(&Messages);
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    // Posted here, before any child row is added, because the SWOT items and crossings need a
    // stored projet to hang from.
    TzdTable& p = Datas->tblProjet;
    p.Append();
    p.FieldByName(u"PR_DESIGNATION").SetAsString(u"Projet Été");
    p.FieldByName(u"PR_ETABLISSEMENT").SetAsString(u"Lycée du Parc");
    p.FieldByName(u"PR_DATE").SetAsDateTime(46000);  // 9 December 2025
    p.FieldByName(u"PR_RESPONSABLE").SetAsString(u"M. Durand");
    p.FieldByName(u"PR_RESPONSABLE_TEL").SetAsString(u"01 02 03 04 05");
    p.FieldByName(u"PR_RESPONSABLE_MAIL").SetAsString(u"durand@example.org");
    p.FieldByName(u"PR_REFERENTIEL_NOM").SetAsString(u"Référentiel qualité");
    p.Post();
  }
  void TearDown() override {
    // The tables go before the TdmdMain they were built on, and the previous message handler
    // returns before Messages is destroyed.
    Datas.reset();
    Main.reset();
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // A SWOT item of the current projet (kNull: no level).
  void Swot(TzdTable& aTable, std::u16string_view aNom, int aNi, int aNr, int aNp) {
    aTable.Append();
    aTable.FieldByName(u"PS_NOM").SetAsString(aNom);
    // The two arrays run in parallel: I, R and P levels beside their fields. A kNull leaves its
    // field untouched, so it stays null and does not become a zero, which is a level in its own
    // right.
    const int niveaux[3] = {aNi, aNr, aNp};
    const char16_t* champs[3] = {u"PS_NI", u"PS_NR", u"PS_NP"};
    for (int i = 0; i < 3; ++i)
      if (niveaux[i] != kNull) aTable.FieldByName(champs[i]).SetAsInteger(niveaux[i]);
    aTable.Post();
  }
  // Adds an item to one of the crossing tables. aOrdre decides its place in the report, so a test
  // may insert items out of order on purpose.
  void Element(TzdTable& aTable, int aOrdre, std::u16string_view aNom) {
    aTable.Append();
    aTable.FieldByName(u"ST_ORDRE").SetAsInteger(aOrdre);
    aTable.FieldByName(u"ST_NOM").SetAsString(aNom);
    aTable.Post();
  }
  // Changes one text of the current projet. The edit is posted at once so that the report finds
  // the table in its normal state.
  void Texte(std::u16string_view aChamp, std::u16string_view aTexte) {
    Datas->tblProjet.Edit();
    Datas->tblProjet.FieldByName(aChamp).SetAsString(aTexte);
    Datas->tblProjet.Post();
  }

  fs::path Sortie() const { return fs::path(QFile::encodeName(Dossier.path()).toStdString()) / "rapport.docx"; }
  // The report always goes to the same file, so a second call within a test replaces the first
  // one's output.
  TzdofDocx Rapport(const fs::path& aModele = ZD_MODELE_WORD) {
    zdcgEcritRapportWord(*Datas, aModele, Sortie());
    return TzdofDocx::Ouvre(Sortie());
  }

  // The body of our template (children of w:body), to make variants of it.
  static std::string CorpsModele() {
    // Reads the XML of the built template, whose body element is written without attributes; the
    // search relies on that exact tag.
    const std::string xml = TzdofDocx::Ouvre(ZD_MODELE_WORD).DocumentXml();
    // The 8 is the length of the opening tag, so the result starts just after it. The closing tag
    // is searched from the end.
    const size_t debut = xml.find("<w:body>") + 8;
    return xml.substr(debut, xml.rfind("</w:body>") - debut);
  }
  // Each call overwrites the same variante.docx, so a variant has to be used before the next one
  // is made.
  fs::path ModeleDe(const std::string& aCorps) {
    const fs::path f = fs::path(QFile::encodeName(Dossier.path()).toStdString()) / "variante.docx";
    TzdofDocx::Nouveau(aCorps).Enregistre(f);
    return f;
  }

  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
};

}  // namespace

// RV runs from red at 0 to green at 3, and VR the other way round. The "xx" and "rv" cases show
// that any name other than an exact RV acts like VR: rv at level 3 gives red, not green. Levels
// outside 0 to 3 give no colour.
TEST(RapportWordCouleurs, Palettes) {
  struct Cas {
    const char16_t* Palette;
    int Niveau;
    const char* Attendu;
  };
  const Cas cas[] = {{u"RV", 0, "FF0000"}, {u"RV", 1, "FF9900"}, {u"RV", 2, "CCFFCC"}, {u"RV", 3, "008000"},
                     {u"VR", 0, "008000"}, {u"VR", 1, "CCFFCC"}, {u"VR", 2, "FF9900"}, {u"VR", 3, "FF0000"},
                     {u"xx", 0, "008000"}, {u"rv", 3, "FF0000"}, {u"RV", 4, ""},       {u"VR", -1, ""}};
  for (const Cas& c : cas) EXPECT_EQ(Hex(CouleurNiveau(c.Palette, c.Niveau)), c.Attendu) << c.Niveau;
}

TEST(RapportWordNom, ProposedNameLosesSlashAndNul) {
  EXPECT_EQ(zdcgNomRapportWord(QStringLiteral("Projet A")), QStringLiteral("Projet A.docx"));
  // The length 5 is passed because the text has a NUL inside; without it the string would end
  // after "a/b" and the NUL would go untested.
  EXPECT_EQ(zdcgNomRapportWord(QString::fromUtf16(u"a/b\0c", 5)), QStringLiteral("abc.docx"));
}

TEST_F(RapportWordTest, TheBuiltTemplateFits) {
  const TzdofDocx modele = TzdofDocx::Ouvre(ZD_MODELE_WORD);
  // The other tests address the tables by number, from 1 to 24, so this count is what their
  // indexes rest on.
  EXPECT_EQ(modele.NombreTables(), 24);
  EXPECT_NO_THROW(zdcgVerifieModeleWord(modele));
  // Each placeholder is found whole in one run of the template.
  const std::string xml = modele.DocumentXml();
  // The pattern begins with the end of the opening tag and ends with the closing one, so the
  // placeholder must fill its text element alone. One split over two runs by an editor would not
  // be found.
  for (const char* cle : {"PR_DESIGNATION", "PR_ETABLISSEMENT", "PR_DATE", "PR_RESPONSABLE", "PR_RESPONSABLE_TEL",
                          "PR_RESPONSABLE_MAIL", "PR_REFERENTIEL_NOM", "PR_DESCRIPTION", "PR_TXT_SF", "PR_TXT_SB",
                          "PR_TXT_SO", "PR_TXT_SM"})
    EXPECT_NE(xml.find(std::string(">&lt;") + cle + "&gt;</w:t>"), std::string::npos) << cle;
}

TEST_F(RapportWordTest, FieldsReplaceTheirPlaceholders) {
  // The value carries what could break the document: a line end, markup characters, and U+0001,
  // which XML 1.0 does not allow. The expected text further down has one newline, the same
  // characters as plain text, and no U+0001.
  const std::u16string description = std::u16string(300, u'd') + u"\r\nligne 2 <b> & \x01 fin";
  Texte(u"PR_DESCRIPTION", description);
  Texte(u"PR_TXT_SF", u"Texte des forces");
  // A second description, a placeholder typed in lower case and one split
  // over runs, in front of our template.
  const std::string avant =
      "<w:p><w:r><w:t>&lt;PR_DESCRIPTION&gt;</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>&lt;pr_etablissement&gt;</w:t></w:r></w:p>"
      "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>&lt;PR_RESP</w:t></w:r><w:proofErr w:type=\"spellStart\"/>"
      "<w:r><w:t>ONSABLE_MAIL&gt;</w:t></w:r></w:p>";
  // The extra paragraphs stand in front, so their description is the first in the document and the
  // template's own is the second.
  const TzdofDocx doc = Rapport(ModeleDe(avant + CorpsModele()));
  const std::u16string texte = doc.Texte();
  const std::u16string attendue = std::u16string(300, u'd') + u"\nligne 2 <b> &  fin";
  // The report must begin with the whole value followed by the end of its paragraph, so neither a
  // cut nor an addition would pass.
  EXPECT_EQ(texte.substr(0, attendue.size() + 1), attendue + u"\n");
  // Only the first description was replaced.
  EXPECT_NE(texte.find(u"<PR_DESCRIPTION>"), std::u16string::npos);
  // Searching from offset 1 skips the copy at the very start, so any hit would be a second
  // replacement.
  EXPECT_EQ(texte.find(attendue, 1), std::u16string::npos);
  // The first value spans two paragraphs: it can match only if both the lower-case placeholder and
  // the one split over two runs were replaced, one after the other.
  for (const std::u16string valeur :
       {u"Lycée du Parc\ndurand@example.org\n", u"Projet Été", u"M. Durand", u"01 02 03 04 05",
        u"Référentiel qualité", u"Texte des forces"})
    EXPECT_NE(texte.find(valeur), std::u16string::npos) << QString::fromStdU16String(valeur).toStdString();
  // Built with the default locale, so the expected date follows the machine that runs the test and
  // not a fixed format.
  const std::u16string date = QLocale().toString(QDate(2025, 12, 9), QLocale::ShortFormat).toStdU16String();
  EXPECT_NE(texte.find(date), std::u16string::npos);
  // Every other placeholder went, everywhere (the designation is in the
  // title and in table 1).
  EXPECT_EQ(texte.find(u"<PR_DESIGNATION>"), std::u16string::npos);
  EXPECT_EQ(texte.find(u"<PR_TXT_"), std::u16string::npos);
  EXPECT_EQ(doc.TexteCellule(1, 2, 1), u"Projet Été");
}

// The levels are given as I, R, P. For the first force, 0, 1, 3, that means red for I, pale green
// for R, which is reversed, and green for P.
TEST_F(RapportWordTest, SwotListsFillFromRowFour) {
  Swot(Datas->tblSwForce, u"Équipe motivée", 0, 1, 3);
  // The missing R in the middle shows that a null leaves its own cell blank without shifting the P
  // level into it.
  Swot(Datas->tblSwForce, u"Locaux", 3, kNull, 2);
  Swot(Datas->tblSwForce, u"Budget", 1, 2, 0);
  Swot(Datas->tblSwMenace, u"Concurrence", 0, 3, 1);
  const TzdofDocx doc = Rapport();
  // Table 9: three header rows, the three forces, and the template's row
  // that followed them is gone.
  ASSERT_EQ(doc.NombreLignes(9), 6);
  const std::u16string noms[3] = {u"Équipe motivée", u"Locaux", u"Budget"};
  // The names must come in the order of entry, starting just below the three header rows.
  for (int r = 4; r <= 6; ++r) EXPECT_EQ(doc.TexteCellule(9, 1, r), noms[r - 4]);
  EXPECT_EQ(doc.TexteCellule(9, 2, 4), u"0");
  EXPECT_EQ(doc.TexteCellule(9, 4, 4), u"3");
  // Forces: I and P direct, R reversed; a missing level is blank, uncoloured.
  EXPECT_EQ(doc.FondCellule(9, 2, 4), "FF0000");
  EXPECT_EQ(doc.FondCellule(9, 3, 4), "CCFFCC");
  EXPECT_EQ(doc.FondCellule(9, 4, 4), "008000");
  EXPECT_EQ(doc.TexteCellule(9, 3, 5), u"");
  EXPECT_EQ(doc.FondCellule(9, 3, 5), "");
  // The name column is never shaded; the colours belong to the level columns.
  EXPECT_EQ(doc.FondCellule(9, 1, 4), "");
  // An empty list keeps its headers only.
  EXPECT_EQ(doc.NombreLignes(10), 3);
  EXPECT_EQ(doc.TexteCellule(10, 1, 1), u"Faiblesses");
  // Menaces: all three reversed.
  ASSERT_EQ(doc.NombreLignes(12), 4);
  // The levels 0, 3, 1 read in the reversed palette: green, red, pale green.
  EXPECT_EQ(doc.FondCellule(12, 2, 4), "008000");
  EXPECT_EQ(doc.FondCellule(12, 3, 4), "FF0000");
  EXPECT_EQ(doc.FondCellule(12, 4, 4), "CCFFCC");
}

TEST_F(RapportWordTest, PairTablesHoldTheLongerListsRows) {
  Swot(Datas->tblSwForce, u"F1", 0, 0, 0);
  Swot(Datas->tblSwForce, u"F2", 3, 3, 3);
  for (int i = 1; i <= 5; ++i) Swot(Datas->tblSwFaiblesse, u"B" + std::u16string(1, u'0' + i), i % 4, 0, 3);
  Swot(Datas->tblSwOpportunite, u"O1", 0, 0, 0);
  const TzdofDocx doc = Rapport();
  // Table 13: forces in 1-4, faiblesses in 5-8, rows 2 to 6.
  ASSERT_EQ(doc.NombreLignes(13), 6);
  // Row 1 is the header, so the row count is one more than the longer list: 1 + max(2, 5) = 6.
  EXPECT_EQ(doc.TexteCellule(13, 1, 1), u"Forces");
  EXPECT_EQ(doc.TexteCellule(13, 1, 2), u"F1");
  EXPECT_EQ(doc.TexteCellule(13, 1, 3), u"F2");
  for (int r = 4; r <= 6; ++r)
    for (int c = 1; c <= 4; ++c) {
      // Past the end of the shorter list both the text and the shading must be empty, so nothing
      // is left over from the row that was copied.
      EXPECT_EQ(doc.TexteCellule(13, c, r), u"") << r << "," << c;
      EXPECT_EQ(doc.FondCellule(13, c, r), "") << r << "," << c;
    }
  // Row 2 holds B1, so the digit is the row number less one.
  for (int r = 2; r <= 6; ++r) EXPECT_EQ(doc.TexteCellule(13, 5, r), u"B" + std::u16string(1, u'0' + r - 1));
  EXPECT_EQ(doc.FondCellule(13, 2, 2), "FF0000");  // force I = 0, direct
  EXPECT_EQ(doc.FondCellule(13, 3, 2), "008000");  // force R = 0, reversed
  EXPECT_EQ(doc.FondCellule(13, 6, 2), "CCFFCC");  // faiblesse I = 1, reversed
  EXPECT_EQ(doc.FondCellule(13, 8, 6), "FF0000");  // faiblesse P = 3, reversed
  // Table 16 (opportunités and menaces): one opportunité.
  ASSERT_EQ(doc.NombreLignes(16), 2);
  // One opportunité against no menace: 1 + max(1, 0) = 2 rows, with the menace side blank.
  EXPECT_EQ(doc.TexteCellule(16, 1, 2), u"O1");
  EXPECT_EQ(doc.TexteCellule(16, 5, 2), u"");
  // Table 19: opportunités in 1-4 (direct I), forces in 5-8, all reversed.
  ASSERT_EQ(doc.NombreLignes(19), 3);
  EXPECT_EQ(doc.TexteCellule(19, 5, 2), u"F1");
  EXPECT_EQ(doc.FondCellule(19, 2, 2), "FF0000");
  EXPECT_EQ(doc.FondCellule(19, 6, 2), "008000");
  EXPECT_EQ(doc.FondCellule(19, 8, 3), "FF0000");
  // Table 22 (menaces and faiblesses): no menace, five faiblesses.
  EXPECT_EQ(doc.NombreLignes(22), 6);
}

TEST_F(RapportWordTest, EmptyCrossingsLeaveTheirHeaders) {
  const TzdofDocx modele = TzdofDocx::Ouvre(ZD_MODELE_WORD);
  const TzdofDocx doc = Rapport();
  // The tables come in groups of three: pair table, text table, item table. (table - 13) % 3 is 1
  // for 14, 17, 20 and 23, the text tables, which have two rows.
  for (int table = 13; table <= 24; ++table) {
    // The text tables keep their (empty) text row.
    ASSERT_EQ(doc.NombreLignes(table), (table - 13) % 3 == 1 ? 2 : 1) << table;
    // The headers are compared with the template's own cells, so a change of wording there does
    // not break this test.
    for (int c = 1; c <= doc.NombreCellules(table, 1); ++c)
      EXPECT_EQ(doc.TexteCellule(table, c, 1), modele.TexteCellule(table, c, 1)) << table;
  }
}

TEST_F(RapportWordTest, CrossingTextsAndItemsInOrder) {
  Texte(u"PR_TXT_FF", u"Analyse FF\r\nsuite");
  // Entered as 2, 1, 3 and expected as 1, 2, 3: the report must sort by ST_ORDRE and not keep the
  // order of entry.
  Element(Datas->tblSwFF, 2, u"Deuxième");
  Element(Datas->tblSwFF, 1, u"Premier");
  Element(Datas->tblSwFF, 3, u"Troisième");
  Element(Datas->tblSwFM, 1, u"Seul FM");
  const TzdofDocx doc = Rapport();
  ASSERT_EQ(doc.NombreLignes(14), 2);
  EXPECT_EQ(doc.TexteCellule(14, 1, 1), u"Analyse");
  // The line end typed as CR LF comes back as a single newline inside the same cell.
  EXPECT_EQ(doc.TexteCellule(14, 1, 2), u"Analyse FF\nsuite");
  ASSERT_EQ(doc.NombreLignes(15), 4);
  EXPECT_EQ(doc.TexteCellule(15, 1, 2), u"Premier");
  EXPECT_EQ(doc.TexteCellule(15, 1, 3), u"Deuxième");
  EXPECT_EQ(doc.TexteCellule(15, 1, 4), u"Troisième");
  ASSERT_EQ(doc.NombreLignes(24), 2);
  EXPECT_EQ(doc.TexteCellule(24, 1, 2), u"Seul FM");
  // Table 18 is the item table of another crossing. Its lone header row shows that the FF items
  // did not spill over.
  EXPECT_EQ(doc.NombreLignes(18), 1);
}

TEST_F(RapportWordTest, ATemplateThatDoesNotFitIsRefusedFirst) {
  const fs::path sortie = Sortie();
  // An earlier report that must survive each refusal. The unnamed stream is closed at the end of
  // the statement, so the text is on the disk before the report is tried.
  std::ofstream(sortie) << "ancien";
  const std::string corps = CorpsModele();
  // The template less its last table.
  std::string court = corps;
  const size_t dernier = court.rfind("<w:tbl>");
  // The 8 is the length of the closing tag, so the erased part runs from the start of the last
  // table through its end.
  court.erase(dernier, court.find("</w:tbl>", dernier) + 8 - dernier);
  // The template whose first pair table (13) has a cell fewer in the row
  // the report copies.
  std::string etroit = corps;
  size_t t = 0;
  // Each round steps to the next table, so t ends on the 13th. The search begins at offset 1, so
  // the count holds as long as the body does not open with a table.
  for (int i = 0; i < 13; ++i) t = etroit.find("<w:tbl>", t + 1);
  // The inner search finds the table's first row, the next one its second, and the outer one the
  // first cell of that second row.
  const size_t cellule = etroit.find("<w:tc>", etroit.find("<w:tr>", etroit.find("<w:tr>", t) + 1));
  // Takes out one cell, tags included, 7 being the length of the closing tag. The row goes from 8
  // cells to the 7 that the expected message names.
  etroit.erase(cellule, etroit.find("</w:tc>", cellule) + 7 - cellule);
  struct Cas {
    std::string Corps;
    const char* Raison;
  };
  for (const Cas& c : {Cas{court, "23 tableaux"}, Cas{etroit, "la ligne 2 du tableau 13 a 7 cellules"}}) {
    const fs::path modele = ModeleDe(c.Corps);
    // Caught by hand because the message has to be read: the refusal must say what does not fit,
    // not merely happen.
    try {
      zdcgEcritRapportWord(*Datas, modele, sortie);
      ADD_FAILURE() << c.Raison;
    } catch (const EzdcgException& e) {
      EXPECT_NE(QString::fromStdU16String(e.Message()).indexOf(QString::fromUtf8(c.Raison)), -1)
          << QString::fromStdU16String(e.Message()).toStdString();
    }
    // Checked after each variant, since the template must be refused before the output file is
    // touched.
    EXPECT_EQ(Lit(sortie), "ancien");
  }
}

TEST_F(RapportWordTest, AFailureHalfWayLeavesTheEarlierFile) {
  Swot(Datas->tblSwForce, u"F1", 0, 0, 0);
  const fs::path sortie = Sortie();
  std::ofstream(sortie) << "ancien rapport";
  // The callback receives a table number, and throwing at 16 stops the report among the crossings,
  // well before the last table. The exception must reach the caller with its type unchanged.
  EXPECT_THROW(zdcgEcritRapportWord(*Datas, ZD_MODELE_WORD, sortie,
                                    [](int aTable) {
                                      if (aTable == 16) throw std::runtime_error("panne");
                                    }),
               std::runtime_error);
  EXPECT_EQ(Lit(sortie), "ancien rapport");
  // No temporary file stays behind.
  int fichiers = 0;
  // Counts names that begin with a dot and have an extension, such as ".x.docx". For a name like
  // ".x" the extension is empty, so a plain hidden file is not counted.
  for (const auto& e : fs::directory_iterator(sortie.parent_path()))
    if (e.path().extension() != "" && e.path().filename().string()[0] == '.') ++fichiers;
  EXPECT_EQ(fichiers, 0);
  // The same report without the failure replaces it.
  zdcgEcritRapportWord(*Datas, ZD_MODELE_WORD, sortie);
  // Row 4 is the first below the three headers, so the new report has taken the old file's place.
  EXPECT_EQ(TzdofDocx::Ouvre(sortie).TexteCellule(9, 1, 4), u"F1");
}

TEST_F(RapportWordTest, AMissingTemplateIsReported) {
  // Neither the data folder nor the test program's folder holds one.
  zdcgEditeRapportWord(*Datas, *Main, nullptr);
  ASSERT_EQ(Messages.Textes.size(), 1);
  // The message must name the full path where the template was expected, so that the user knows
  // where to put it.
  EXPECT_EQ(Messages.Textes[0],
            QStringLiteral("I: ") + QString::fromUtf8(zdtx::ModeleWordAbsent).arg(zdcgModeleWord()));
}

TEST_F(RapportWordTest, TheReportOpensInAWordProcessor) {
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  // Skipped and not failed on a machine without these tools, as the other tests do not need them.
  if (soffice.isEmpty() || pdftotext.isEmpty()) GTEST_SKIP() << "soffice or pdftotext missing";
  Swot(Datas->tblSwForce, u"Équipe motivée", 0, 1, 3);
  Element(Datas->tblSwOM, 1, u"Veille concurrentielle");
  // Called just to write the file; the document it returns is not needed.
  Rapport();
  const QString dossier = Dossier.path();
  QProcess conversion;
  conversion.setWorkingDirectory(dossier);
  // A profile of its own, so that a running office or another test does
  // not hold the conversion.
  conversion.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + dossier + QStringLiteral("/profil"),
                             QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                             QStringLiteral("--outdir"), dossier, QString::fromStdString(Sortie().string())});
  ASSERT_TRUE(conversion.waitForFinished(180000));
  // Fatal, because without a converted file the text extraction below would fail for an unrelated
  // reason. The converter's error output explains the failure.
  ASSERT_EQ(conversion.exitCode(), 0) << conversion.readAllStandardError().toStdString();
  QProcess texte;
  // The dash sends the text to standard output, so there is no further file to read.
  texte.start(pdftotext, {dossier + QStringLiteral("/rapport.pdf"), QStringLiteral("-")});
  ASSERT_TRUE(texte.waitForFinished(60000));
  const QString contenu = QString::fromUtf8(texte.readAllStandardOutput());
  // The three texts come from three different places: a placeholder, a SWOT list and a crossing's
  // items.
  EXPECT_TRUE(contenu.contains(QStringLiteral("Projet Été"))) << contenu.toStdString();
  EXPECT_TRUE(contenu.contains(QStringLiteral("Équipe motivée")));
  EXPECT_TRUE(contenu.contains(QStringLiteral("Veille concurrentielle")));
}
