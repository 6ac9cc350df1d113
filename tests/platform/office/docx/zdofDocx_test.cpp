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
    Chemin = fs::temp_directory_path() / ("zdofDocx_test_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
  EXPECT_NE(z, nullptr) << aFichier;
  if (!z) return out;
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string contenu(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, contenu.data(), st.size);
    zip_fclose(f);
    out[st.name] = contenu;
  }
  zip_discard(z);
  return out;
}

std::string Lit(const fs::path& aFichier) {
  std::ifstream f(aFichier, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

std::string Para(std::string_view aTexte) { return "<w:p><w:r><w:t>" + std::string(aTexte) + "</w:t></w:r></w:p>"; }

// A table of aLignes rows of aColonnes cells, cell text "Lr.c".
std::string Table(int aLignes, int aColonnes) {
  std::string t = "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid>";
  for (int c = 0; c < aColonnes; ++c) t += "<w:gridCol w:w=\"1000\"/>";
  t += "</w:tblGrid>";
  for (int l = 1; l <= aLignes; ++l) {
    t += "<w:tr><w:trPr><w:cantSplit/></w:trPr>";
    for (int c = 1; c <= aColonnes; ++c)
      t += "<w:tc><w:tcPr><w:tcW w:w=\"1000\" w:type=\"dxa\"/><w:vAlign w:val=\"center\"/></w:tcPr>"
           "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>L" +
           std::to_string(l) + "." + std::to_string(c) + "</w:t></w:r></w:p></w:tc>";
    t += "</w:tr>";
  }
  return t + "</w:tbl>";
}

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
  EXPECT_STREQ(corps.last_child().name(), "w:sectPr");
  EXPECT_STREQ(corps.first_child().child("w:r").child_value("w:t"), "Bonjour");
  // Read back through the class itself.
  const TzdofDocx relu = TzdofDocx::Ouvre(f);
  EXPECT_EQ(relu.NombreTables(), 1);
  EXPECT_EQ(relu.NombreLignes(1), 2);
  EXPECT_EQ(relu.NombreCellules(1, 2), 3);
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
  EXPECT_LT(st.mtime, time(nullptr) - 86400);
  zip_discard(z);
  const std::string propre = "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/></w:sectPr>";
  const std::string xml = TzdofDocx::Nouveau(Para("x") + propre).DocumentXml();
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
  EXPECT_THROW(doc.AjouteLigne(2, 1), EzdofDocxException);
  EXPECT_THROW(doc.AjouteLigne(1, 3), EzdofDocxException);
  EXPECT_THROW(doc.EcritCellule(1, 3, 1, u"x"), EzdofDocxException);
  EXPECT_THROW(doc.CouleurCellule(1, 1, 0, {}), EzdofDocxException);
  doc.SupprimeLigne(1, 0);
  EXPECT_THROW(doc.SupprimeLigne(1, 1), EzdofDocxException);  // a table keeps one row
  // Nothing was written where a save failed.
  EXPECT_THROW(doc.Enregistre(d.Chemin / "absent" / "x.docx"), EzdofDocxException);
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
  ASSERT_EQ(avant.size(), apres.size());
  for (const auto& [nom, contenu] : avant)
    if (nom != "word/document.xml") EXPECT_EQ(apres.at(nom), contenu) << nom;
  EXPECT_NE(apres.at("word/document.xml"), avant.at("word/document.xml"));
  EXPECT_EQ(TzdofDocx::Ouvre(g).Texte(), u"Projet Été\nfin");
  // Saving over an existing file leaves no temporary file behind.
  doc.Enregistre(f);
  EXPECT_EQ(std::distance(fs::directory_iterator(d.Chemin), fs::directory_iterator()), 2);
}
