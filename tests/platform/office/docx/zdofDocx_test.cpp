/*
 * Checks that TzdofDocx creates, opens, edits and saves Word packages, reading its results back
 * with libzip for the entries and pugixml for the main part's XML. Most tests build a body from
 * the Para and Table fragments, pass it to Nouveau, edit the object, then compare its text or its
 * parsed DocumentXml with what is expected. Tests that need files keep them in a Dossier, whose
 * folder goes when the local object does. Tables, rows and columns are numbered from 1.
 */
#include "platform/office/docx/zdofDocx.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A scratch folder removed with the test.
struct Dossier {
  fs::path Chemin;
  Dossier() {
    // The process id and the test's name keep concurrent runs apart. current_test_info() is null
    // outside a running test, so a Dossier can only be made while one runs. Two alive in the same
    // test would share one folder.
    Chemin = fs::temp_directory_path() / ("zdofDocx_test_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, since some tests
    // count the files or expect an empty folder. An absent folder is no error here.
    fs::remove_all(Chemin);
    fs::create_directories(Chemin);
  }
  ~Dossier() { fs::remove_all(Chemin); }
};

// Every entry of a package: name -> bytes (read back with libzip directly).
std::map<std::string, std::string> Entrees(const fs::path& aFichier) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(aFichier.c_str(), ZIP_RDONLY, &err);
  // The ASSERT macros return void and cannot be used in a function with a result, so the failure
  // is recorded and an empty map is returned.
  EXPECT_NE(z, nullptr) << aFichier;
  if (!z) return out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the uncompressed size, which is also what zip_fread delivers, so one read fills
    // the buffer.
    std::string contenu(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, contenu.data(), st.size);
    zip_fclose(f);
    out[st.name] = contenu;
  }
  // Closes the archive without writing anything back.
  zip_discard(z);
  return out;
}

// Binary mode keeps the bytes exact for comparing two packages.
std::string Lit(const fs::path& aFichier) {
  std::ifstream f(aFichier, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// The text goes in as raw XML, so callers escape it themselves: "&lt;NOM&gt;" becomes the document
// text <NOM>.
std::string Para(std::string_view aTexte) { return "<w:p><w:r><w:t>" + std::string(aTexte) + "</w:t></w:r></w:p>"; }

// A table of aLignes rows of aColonnes cells, cell text "Lr.c".
std::string Table(int aLignes, int aColonnes) {
  std::string t = "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid>";
  for (int c = 0; c < aColonnes; ++c) t += "<w:gridCol w:w=\"1000\"/>";
  t += "</w:tblGrid>";
  for (int l = 1; l <= aLignes; ++l) {
    t += "<w:tr><w:trPr><w:cantSplit/></w:trPr>";
    // The paragraph mark is bold while the run is italic. That difference lets a test tell which
    // of the two formats a newly written run took.
    for (int c = 1; c <= aColonnes; ++c)
      t += "<w:tc><w:tcPr><w:tcW w:w=\"1000\" w:type=\"dxa\"/><w:vAlign w:val=\"center\"/></w:tcPr>"
           "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>L" +
           std::to_string(l) + "." + std::to_string(c) + "</w:t></w:r></w:p></w:tc>";
    t += "</w:tr>";
  }
  return t + "</w:tbl>";
}

// parse_ws_pcdata keeps text nodes made only of blanks, which the default parsing would drop.
// Nodes point into the returned document, so callers must hold it in a variable while they use
// them.
pugi::xml_document Xml(const std::string& aTexte) {
  pugi::xml_document d;
  EXPECT_TRUE(d.load_string(aTexte.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  return d;
}

}  // namespace

TEST(zdofDocx, NouveauEnregistreGivesACompletePackage) {
  Dossier d;
  const fs::path f = d.Chemin / "a.docx";
  TzdofDocx::Nouveau(Para("Bonjour") + Table(2, 3)).Enregistre(f);
  const auto e = Entrees(f);
  for (const char* partie :
       {"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml"})
    ASSERT_TRUE(e.count(partie)) << partie;
  const pugi::xml_document doc = Xml(e.at("word/document.xml"));
  const pugi::xml_node corps = doc.child("w:document").child("w:body");
  ASSERT_TRUE(corps);
  // The body passed in had no section, so Nouveau supplied one; it has to come after the
  // paragraphs and tables.
  EXPECT_STREQ(corps.last_child().name(), "w:sectPr");
  EXPECT_STREQ(corps.first_child().child("w:r").child_value("w:t"), "Bonjour");
  // Read back through the class itself.
  const TzdofDocx relu = TzdofDocx::Ouvre(f);
  EXPECT_EQ(relu.NombreTables(), 1);
  EXPECT_EQ(relu.NombreLignes(1), 2);
  EXPECT_EQ(relu.NombreCellules(1, 2), 3);
  // The column comes before the row in the cell calls: column 3, row 2 holds "L2.3".
  EXPECT_EQ(relu.TexteCellule(1, 3, 2), u"L2.3");
}

TEST(zdofDocx, NouveauIsReproducibleAndKeepsAnOwnSection) {
  Dossier d;
  TzdofDocx::Nouveau(Para("x")).Enregistre(d.Chemin / "1.docx");
  TzdofDocx::Nouveau(Para("x")).Enregistre(d.Chemin / "2.docx");
  EXPECT_EQ(Lit(d.Chemin / "1.docx"), Lit(d.Chemin / "2.docx"));
  // Same bytes on another day too: the parts carry a fixed time stamp.
  int err = 0;
  zip_t* z = zip_open((d.Chemin / "1.docx").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "word/document.xml", 0, &st), 0);
  // Equal bytes alone would not prove a fixed stamp, because two saves within the same moment
  // could carry the same clock time. A stamp more than a day old does.
  EXPECT_LT(st.mtime, time(nullptr) - 86400);
  zip_discard(z);
  const std::string propre = "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/></w:sectPr>";
  const std::string xml = TzdofDocx::Nouveau(Para("x") + propre).DocumentXml();
  // The first mention of the name must also be the last opening tag, so there is exactly one
  // section. With the tag at 200, find gives 201 and rfind gives 200, plus 1 for the "<".
  EXPECT_EQ(xml.find("w:sectPr"), xml.rfind("<w:sectPr") + 1);
  EXPECT_NE(xml.find("landscape"), std::string::npos);
}

TEST(zdofDocx, BadInputIsRefused) {
  EXPECT_THROW(TzdofDocx::Nouveau("<w:p>"), EzdofDocxException);
  EXPECT_THROW(TzdofDocx::OuvreOctets("pas un zip"), EzdofDocxException);
  EXPECT_THROW(TzdofDocx::OuvreOctets(""), EzdofDocxException);
  Dossier d;
  EXPECT_THROW(TzdofDocx::Ouvre(d.Chemin / "absent.docx"), EzdofDocxException);
  TzdofDocx doc = TzdofDocx::Nouveau(Table(2, 2));
  // The document has one table of two rows and two columns, so these calls fail in turn on table
  // 2, row 3, column 3 and row 0.
  EXPECT_THROW(doc.AjouteLigne(2, 1), EzdofDocxException);
  EXPECT_THROW(doc.AjouteLigne(1, 3), EzdofDocxException);
  EXPECT_THROW(doc.EcritCellule(1, 3, 1, u"x"), EzdofDocxException);
  EXPECT_THROW(doc.CouleurCellule(1, 1, 0, {}), EzdofDocxException);
  // Row 0 means the last row here, unlike in CouleurCellule. One row is left, which sets up the
  // next refusal.
  doc.SupprimeLigne(1, 0);
  EXPECT_THROW(doc.SupprimeLigne(1, 1), EzdofDocxException);  // a table keeps one row
  // Nothing was written where a save failed.
  EXPECT_THROW(doc.Enregistre(d.Chemin / "absent" / "x.docx"), EzdofDocxException);
  // Neither the missing subfolder nor a temporary file may have appeared.
  EXPECT_TRUE(fs::is_empty(d.Chemin));
}

TEST(zdofDocx, EnregistreReplacesOnlyTheMainPart) {
  Dossier d;
  const fs::path f = d.Chemin / "a.docx";
  TzdofDocx::Nouveau(Para("&lt;NOM&gt;") + Para("fin")).Enregistre(f);
  // An extra part the class knows nothing of.
  {
    int err = 0;
    zip_t* z = zip_open(f.c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    // libzip does not copy the buffer and reads it only in zip_close, so it must live until then.
    // sizeof also stores the closing zero byte, which makes the part binary.
    static const char kImage[] = "\x89PNG octets";
    zip_file_add(z, "word/media/image1.png", zip_source_buffer(z, kImage, sizeof kImage, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  const auto avant = Entrees(f);
  TzdofDocx doc = TzdofDocx::Ouvre(f);
  EXPECT_EQ(doc.Remplace(u"<nom>", u"Projet Été"), 1);
  const fs::path g = d.Chemin / "b.docx";
  doc.Enregistre(g);
  const auto apres = Entrees(g);
  // With equal counts, looking up each old name in the new package also rules out added entries.
  ASSERT_EQ(avant.size(), apres.size());
  for (const auto& [nom, contenu] : avant) {
    if (nom != "word/document.xml") {
      EXPECT_EQ(apres.at(nom), contenu) << nom;
    }
  }
  EXPECT_NE(apres.at("word/document.xml"), avant.at("word/document.xml"));
  EXPECT_EQ(TzdofDocx::Ouvre(g).Texte(), u"Projet Été\nfin");
  // Saving over an existing file leaves no temporary file behind.
  doc.Enregistre(f);
  // Only a.docx and b.docx remain, although a.docx was both the source of the open document and
  // the target of the save.
  EXPECT_EQ(std::distance(fs::directory_iterator(d.Chemin), fs::directory_iterator()), 2);
}

namespace {

// The body of a document as XML text, for checks on its structure.
pugi::xml_document Corps(const TzdofDocx& aDoc) { return Xml(aDoc.DocumentXml()); }

// The node belongs to aDoc, so a temporary document must not be passed and its result kept.
pugi::xml_node Body(const pugi::xml_document& aDoc) { return aDoc.child("w:document").child("w:body"); }

}  // namespace

TEST(zdofDocx, RemplaceMatchesAcrossRunsWithoutCase) {
  // A placeholder typed in three runs, with proofing and bookmark marks
  // between them, the first run in bold; then the same placeholder in
  // lower case, twice in one run.
  const std::string corps =
      "<w:p><w:r><w:t xml:space=\"preserve\">Nom : </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>&lt;PR_</w:t></w:r>"
      "<w:proofErr w:type=\"spellStart\"/><w:bookmarkStart w:id=\"0\" w:name=\"m\"/>"
      "<w:r><w:rPr><w:i/></w:rPr><w:t>DESIGN</w:t></w:r><w:bookmarkEnd w:id=\"0\"/><w:proofErr w:type=\"spellEnd\"/>"
      "<w:r><w:t>ATION&gt; fin</w:t></w:r></w:p>" +
      Para("&lt;pr_designation&gt;/&lt;Pr_Designation&gt;") +
      // A tab between the halves is no match.
      "<w:p><w:r><w:t>&lt;PR_DESIG</w:t><w:tab/><w:t>NATION&gt;</w:t></w:r></w:p>";
  TzdofDocx doc = TzdofDocx::Nouveau(corps);
  // One match spans three runs and two lie in a single run of the second paragraph; the one split
  // by a tab stays.
  EXPECT_EQ(doc.Remplace(u"<PR_DESIGNATION>", u"Projet A"), 3);
  EXPECT_EQ(doc.Texte(), u"Nom : Projet A fin\nProjet A/Projet A\n<PR_DESIG\tNATION>");
  // The new text sits in the run where the match began (bold).
  const pugi::xml_document x = Corps(doc);
  const pugi::xml_node p = Body(x).child("w:p");
  bool trouve = false;
  for (pugi::xml_node r : p.children("w:r"))
    for (pugi::xml_node t : r.children("w:t"))
      if (std::string_view(t.child_value()) == "Projet A") {
        EXPECT_TRUE(r.child("w:rPr").child("w:b"));
        trouve = true;
      }
  // Without this flag the loop would pass silently if no text node held exactly the new text.
  EXPECT_TRUE(trouve);
  // Nothing left to find.
  EXPECT_EQ(doc.Remplace(u"<PR_DESIGNATION>", u"x"), 0);
}

TEST(zdofDocx, RemplaceWritesTextLiterally) {
  TzdofDocx doc = TzdofDocx::Nouveau(Para("[&lt;A&gt;]") + Para("&lt;A&gt;"));
  // Breaks in any convention, tabs, markup characters, characters XML
  // forbids (dropped), a lone surrogate (dropped), one outside the BMP.
  const std::u16string texte = u"l1\r\nl2\nl3\rl4\t<b>&amp;\x01\x0B\xFFFF\xD800z\U0001F600";
  EXPECT_EQ(doc.Remplace(u"<a>", texte), 2);
  // "\r\n" counts as one break, so l1 to l4 are parted by three. "&amp;" stays five literal
  // characters instead of turning into "&".
  EXPECT_EQ(doc.Texte(), u"[l1\nl2\nl3\nl4\t<b>&amp;z\U0001F600]\nl1\nl2\nl3\nl4\t<b>&amp;z\U0001F600");
  const pugi::xml_document x = Corps(doc);
  // The three breaks are w:br elements inside the one run that held the placeholder.
  EXPECT_EQ(std::distance(Body(x).child("w:p").child("w:r").children("w:br").begin(),
                          Body(x).child("w:p").child("w:r").children("w:br").end()),
            3);
  // Still a package a reader accepts.
  EXPECT_NO_THROW(TzdofDocx::OuvreOctets([&] {
    // The returned bytes are read before the folder is removed, so the package is reopened from
    // memory alone.
    Dossier d;
    doc.Enregistre(d.Chemin / "a.docx");
    return Lit(d.Chemin / "a.docx");
  }()));
}

TEST(zdofDocx, RemplaceLongReplacesTheFirstOccurrenceOnly) {
  TzdofDocx doc = TzdofDocx::Nouveau(Para("&lt;D&gt; et &lt;D&gt;") + Para("&lt;D&gt;"));
  const std::u16string longue(1000, u'x');
  EXPECT_TRUE(doc.RemplaceLong(u"<d>", longue));
  // The second placeholder in the same paragraph stays too, so the limit is one per call and not
  // one per paragraph.
  EXPECT_EQ(doc.Texte(), longue + u" et <D>\n<D>");
  EXPECT_FALSE(doc.RemplaceLong(u"<absent>", u"x"));
}

TEST(zdofDocx, TablesAreTheBodysTopLevelTables) {
  // Table 1 holds a nested table; table 2 sits in a content control; a
  // table in a text box is not counted.
  std::string imbriquee = Table(1, 1);
  std::string t1 = Table(2, 2);
  // The first "</w:tc>" closes cell L1.1, so the nested table lands at the end of that cell.
  t1.insert(t1.find("</w:tc>"), imbriquee);
  const std::string zoneTexte =
      "<w:p><w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" + Table(4, 4) +
      "<w:p/></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
  const std::string corps = t1 + Para("entre") + "<w:sdt><w:sdtPr/><w:sdtContent>" + Table(3, 3) +
                            "</w:sdtContent></w:sdt>" + zoneTexte + Table(1, 5);
  TzdofDocx doc = TzdofDocx::Nouveau(corps);
  // Of the five tables in the body, the nested one and the 4 by 4 one in the text box are left
  // out.
  ASSERT_EQ(doc.NombreTables(), 3);
  EXPECT_EQ(doc.NombreLignes(1), 2);
  EXPECT_EQ(doc.NombreLignes(2), 3);
  EXPECT_EQ(doc.NombreCellules(3, 1), 5);
  // Editing uses the same numbering as counting: table 2 is the one inside the content control.
  doc.AjouteLigne(2, 1);
  EXPECT_EQ(doc.NombreLignes(2), 4);
}

TEST(zdofDocx, AjouteLigneCopiesTheRowEmptied) {
  TzdofDocx doc = TzdofDocx::Nouveau(Table(2, 3));
  // The new row takes number 2 and the former row 2 becomes row 3.
  doc.AjouteLigne(1, 2);
  ASSERT_EQ(doc.NombreLignes(1), 3);
  EXPECT_EQ(doc.TexteCellule(1, 1, 1), u"L1.1");
  EXPECT_EQ(doc.TexteCellule(1, 1, 2), u"");
  EXPECT_EQ(doc.TexteCellule(1, 1, 3), u"L2.1");
  const pugi::xml_document x = Corps(doc);
  // The second w:tr is the new row.
  const pugi::xml_node ligne = *std::next(Body(x).child("w:tbl").children("w:tr").begin());
  EXPECT_TRUE(ligne.child("w:trPr").child("w:cantSplit"));
  int cellules = 0;
  for (pugi::xml_node tc : ligne.children("w:tc")) {
    ++cellules;
    EXPECT_TRUE(tc.child("w:tcPr").child("w:vAlign"));
    // A cell must hold at least one paragraph, so emptying keeps one with its properties and drops
    // only the runs.
    EXPECT_EQ(std::distance(tc.children("w:p").begin(), tc.children("w:p").end()), 1);
    EXPECT_TRUE(tc.child("w:p").child("w:pPr").child("w:jc"));
    EXPECT_FALSE(tc.child("w:p").child("w:r"));
  }
  EXPECT_EQ(cellules, 3);
}

TEST(zdofDocx, SupprimeLigneByNumberAndLast) {
  TzdofDocx doc = TzdofDocx::Nouveau(Table(4, 1));
  // Rows L1 to L4 become L1, L3, L4; deleting row 0 then takes L4 and leaves L1 and L3.
  doc.SupprimeLigne(1, 2);
  EXPECT_EQ(doc.TexteCellule(1, 1, 2), u"L3.1");
  doc.SupprimeLigne(1, 0);
  ASSERT_EQ(doc.NombreLignes(1), 2);
  EXPECT_EQ(doc.TexteCellule(1, 1, 2), u"L3.1");
  EXPECT_THROW(doc.SupprimeLigne(1, 3), EzdofDocxException);
}

TEST(zdofDocx, EcritCelluleAppendsInTheParagraphMarksFormat) {
  TzdofDocx doc = TzdofDocx::Nouveau(Table(1, 2));
  // The new row is row 1 and empty, and the original moves to row 2. The writes below thus cover a
  // cell without a run and one that already has text.
  doc.AjouteLigne(1, 1);
  doc.EcritCellule(1, 1, 1, u"a");
  doc.EcritCellule(1, 1, 1, u"b\r\nc");
  doc.EcritCellule(1, 2, 2, u" suite");
  EXPECT_EQ(doc.TexteCellule(1, 1, 1), u"ab\nc");
  EXPECT_EQ(doc.TexteCellule(1, 2, 2), u"L1.2 suite");
  const pugi::xml_document x = Corps(doc);
  // The new row's run is bold, as its paragraph mark is.
  const pugi::xml_node p = Body(x).child("w:tbl").child("w:tr").child("w:tc").child("w:p");
  // The table's own runs are italic, so bold can only come from the paragraph mark.
  EXPECT_TRUE(p.child("w:r").child("w:rPr").child("w:b"));
}

TEST(zdofDocx, CouleurCelluleKeepsTheSchemaOrder) {
  // Cells with properties on either side of w:shd, an old fill, none at all.
  const std::string corps =
      "<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid><w:tr>"
      "<w:tc><w:tcPr><w:tcW w:w=\"10\" w:type=\"dxa\"/><w:tcBorders/><w:noWrap/><w:vAlign w:val=\"top\"/></w:tcPr><w:p/></w:tc>"
      "<w:tc><w:tcPr><w:shd w:val=\"clear\" w:fill=\"123456\"/><w:vAlign w:val=\"top\"/></w:tcPr><w:p/></w:tc>"
      "<w:tc><w:p/></w:tc></w:tr></w:tbl>";
  TzdofDocx doc = TzdofDocx::Nouveau(corps);
  doc.CouleurCellule(1, 1, 1, {255, 153, 0});
  doc.CouleurCellule(1, 2, 1, {0, 128, 0});
  doc.CouleurCellule(1, 3, 1, {204, 255, 204});
  // Each component becomes two upper-case hex digits, padded with zero: 0, 128, 0 gives "008000".
  EXPECT_EQ(doc.FondCellule(1, 1, 1), "FF9900");
  EXPECT_EQ(doc.FondCellule(1, 2, 1), "008000");
  EXPECT_EQ(doc.FondCellule(1, 3, 1), "CCFFCC");
  const pugi::xml_document x = Corps(doc);
  // The schema fixes the order of cell properties, with w:shd after the borders and before
  // w:noWrap. The second cell must keep a single w:shd, and the third gets a w:tcPr it did not
  // have.
  const std::vector<std::vector<std::string>> attendu = {
      {"w:tcW", "w:tcBorders", "w:shd", "w:noWrap", "w:vAlign"}, {"w:shd", "w:vAlign"}, {"w:shd"}};
  size_t i = 0;
  for (pugi::xml_node tc : Body(x).child("w:tbl").child("w:tr").children("w:tc")) {
    std::vector<std::string> noms;
    for (pugi::xml_node c : tc.child("w:tcPr").children()) noms.push_back(c.name());
    EXPECT_EQ(noms, attendu.at(i++));
    // w:tcPr has to precede the cell's paragraphs, which matters where it was newly created.
    EXPECT_STREQ(tc.first_child().name(), "w:tcPr");
  }
}

TEST(zdofDocx, OtherPrefixAndAnUnusualMainPart) {
  // A package whose main part is elsewhere and whose prefix is not "w".
  Dossier d;
  const fs::path f = d.Chemin / "a.docx";
  {
    int err = 0;
    zip_t* z = zip_open(f.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // The main part is reached through the officeDocument relationship. Its target starts with a
    // slash, so it counts from the package root and names the entry doc/principal.xml.
    static const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"r\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"/doc/principal.xml\"/></Relationships>";
    static const std::string doc =
        "<x:document xmlns:x=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><x:body>"
        "<x:p><x:r><x:t>&lt;A&gt;</x:t></x:r></x:p></x:body></x:document>";
    zip_file_add(z, "_rels/.rels", zip_source_buffer(z, rels.data(), rels.size(), 0), 0);
    zip_file_add(z, "doc/principal.xml", zip_source_buffer(z, doc.data(), doc.size(), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  TzdofDocx doc = TzdofDocx::Ouvre(f);
  EXPECT_EQ(doc.Remplace(u"<a>", u"b\nc"), 1);
  doc.Enregistre(f);
  const auto e = Entrees(f);
  // Saving adds none of the parts that Nouveau would supply, such as the styles.
  EXPECT_EQ(e.size(), 2u);
  // New elements take the document's own prefix, and the line feed splits the text into two x:t
  // around an x:br.
  EXPECT_NE(e.at("doc/principal.xml").find(">b</x:t><x:br/><x:t xml:space=\"preserve\">c</x:t>"),
            std::string::npos)
      << e.at("doc/principal.xml");
}
