// The settings file reader and writer: matching, what survives a write,
// the text encodings, and the replacement of the file on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/zdcgFichierIni.h"
#include "engine/base/zdllUtils.h"

namespace {

std::string Narrow(std::u16string_view aText) { return zdUtf16ToUtf8(aText); }

TzdcgFichierIni Charge(std::string_view aBytes) {
  TzdcgFichierIni ini;
  ini.Charge(aBytes);
  return ini;
}

TEST(zdcgFichierIni, SectionsAndKeysMatchWithoutLetterCaseTheFirstOneCounting) {
  const TzdcgFichierIni ini = Charge(
      "[application]\n"
      "  HAUT = 42 \n"
      "haut=7\n"
      "; Gauche=99\n"
      "[Base]\n"
      "Connexion=\"l\"\n"
      "Alias='Base 2'\n"
      "Vide=\n"
      "[APPLICATION]\n"
      "Gauche=5\n");
  // Blanks around key and value are dropped, and the first of two equal keys wins: 42, not the 7
  // of the later "haut".
  EXPECT_EQ(ini.LitEntier(u"Application", u"Haut", 10), 42);
  // The commented key and the key of the second section of that name are
  // not seen.
  EXPECT_EQ(ini.LitEntier(u"Application", u"Gauche", 10), 10);
  // Both kinds of quotes are stripped. The default differs from the stored value only in case, so
  // "l" proves the value came from the file.
  EXPECT_EQ(Narrow(ini.LitTexte(u"base", u"CONNEXION", u"L")), "l");
  EXPECT_EQ(Narrow(ini.LitTexte(u"Base", u"Alias", u"")), "Base 2");
  // A key that is present but empty gives the empty text; the default is for a missing key or, as
  // with "Autre", a missing section.
  EXPECT_EQ(Narrow(ini.LitTexte(u"Base", u"Vide", u"défaut")), "");
  EXPECT_EQ(Narrow(ini.LitTexte(u"Base", u"Absente", u"défaut")), "défaut");
  EXPECT_EQ(Narrow(ini.LitTexte(u"Autre", u"Alias", u"d")), "d");
}

TEST(zdcgFichierIni, IntegersThatAreNotNumbersGiveTheDefault) {
  // The default passed is -1 and no text spells -1, so an expected -1 means the text was refused.
  // "$" and "0x" both introduce hexadecimal: "$10" is 16. 2147483648 is one past the 32-bit
  // maximum and gives the default instead of wrapping, and a number followed by other characters
  // is refused whole.
  const struct {
    const char* Text;
    int32_t Expected;
  } kCases[] = {
      {"12", 12},          {"-3", -3},     {" 8 ", 8},          {"$10", 16},          {"0x20", 32},
      {"2147483647", 2147483647},          {"2147483648", -1},  {"12abc", -1},        {"", -1},
      {"abc", -1},         {"1.5", -1},    {"--1", -1},
  };
  for (const auto& c : kCases) {
    const TzdcgFichierIni ini = Charge(std::string("[A]\nK=") + c.Text + "\n");
    EXPECT_EQ(ini.LitEntier(u"A", u"K", -1), c.Expected) << c.Text;
  }
}

TEST(zdcgFichierIni, AWriteKeepsEverythingElseAsItWas) {
  const std::string original =
      "\xEF\xBB\xBF; réglages écrits à la main\r\n"
      "[Application]\r\n"
      "Haut=1\r\n"
      "Inconnue=gardée\r\n"
      "\r\n"
      "[Autre]\r\n"
      "# commentaire\r\n"
      "X=y\r\n";
  TzdcgFichierIni ini = Charge(original);
  // Without a write the bytes come back identical, byte order mark and CRLF included.
  EXPECT_EQ(ini.Octets(), original);
  // The section is found whatever its case and its header stays as it was, but the key line is
  // rewritten with the caller's spelling: "Haut=1" becomes "haut=300".
  ini.EcritEntier(u"APPLICATION", u"haut", 300);
  // A new key goes after the last non-blank line of its section, so the empty line before [Autre]
  // still separates the two.
  ini.EcritEntier(u"Application", u"Gauche", 20);
  // A section not yet there is appended at the end after an empty line, using the file's own CRLF
  // endings.
  ini.EcritTexte(u"Base", u"Connexion", u"L");
  EXPECT_EQ(ini.Octets(),
            "\xEF\xBB\xBF; réglages écrits à la main\r\n"
            "[Application]\r\n"
            "haut=300\r\n"
            "Inconnue=gardée\r\n"
            "Gauche=20\r\n"
            "\r\n"
            "[Autre]\r\n"
            "# commentaire\r\n"
            "X=y\r\n"
            "\r\n"
            "[Base]\r\n"
            "Connexion=L\r\n");
}

TEST(zdcgFichierIni, AValueCannotAddLinesOfItsOwn) {
  TzdcgFichierIni ini;
  // Each CR or LF turns into one space, so the lone "\n" leaves one and "\r\n" leaves two. The
  // text after them stays part of the value and opens no section, both in memory and after a
  // reread.
  ini.EcritTexte(u"Base", u"Chemin", u"/a\n[Application]\r\nEtat=2");
  EXPECT_FALSE(ini.SectionExiste(u"Application"));
  const TzdcgFichierIni reread = Charge(ini.Octets());
  EXPECT_EQ(Narrow(reread.LitTexte(u"Base", u"Chemin", u"")), "/a [Application]  Etat=2");
  EXPECT_EQ(reread.LitEntier(u"Application", u"Etat", 0), 0);
}

TEST(zdcgFichierIni, BytesThatAreNotUtf8AreReadAsCodePage1252) {
  // "Données€" in 1252, then in UTF-8; a lone UTF-8 lead byte is 1252 too.
  EXPECT_EQ(Narrow(Charge("[B]\nC=Donn\xE9" "es\x80\n").LitTexte(u"B", u"C", u"")), "Données€");
  // The literal is split because "e" is a hexadecimal digit: joined, the escape would swallow it.
  EXPECT_EQ(Narrow(Charge("[B]\nC=Donn\xC3\xA9" "es\xE2\x82\xAC\n").LitTexte(u"B", u"C", u"")), "Données€");
  EXPECT_EQ(Narrow(Charge("[B]\nC=\xC3\n").LitTexte(u"B", u"C", u"")), "Ã");
  // Either way the file is written back in UTF-8.
  EXPECT_EQ(Charge("[B]\nC=\xE9\n").Octets(), "[B]\nC=\xC3\xA9\n");
}

class zdcgFichierIniDisque : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zdcgIniXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Dossier = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Dossier); }

  static std::string Contenu(const std::string& aPath) {
    // Binary mode keeps line endings untranslated, so the comparisons are on the exact bytes.
    std::ifstream in(aPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  std::string Dossier;
};

TEST_F(zdcgFichierIniDisque, AMissingFileReadsEmptyAndAWriteReplacesTheWholeFile) {
  // Neither "sous" nor "dossier" exists yet: reading must accept that, and the write has to create
  // both.
  const std::string path = Dossier + "/sous/dossier/app.ini";
  TzdcgFichierIni ini;
  // Starts as the opposite of the expected answer, so the check fails if the call leaves it alone.
  bool exists = true;
  std::u16string error;
  ASSERT_TRUE(zdcgLitFichierIni(zdUtf8ToUtf16(path), ini, exists, error));
  EXPECT_FALSE(exists);
  ini.EcritEntier(u"A", u"K", 1);
  ASSERT_TRUE(zdcgEcritFichierIni(zdUtf8ToUtf16(path), ini, error)) << Narrow(error);
  EXPECT_EQ(Contenu(path), "[A]\nK=1\n");
  ::chmod(path.c_str(), 0640);
  ini.EcritEntier(u"A", u"K", 2);
  ASSERT_TRUE(zdcgEcritFichierIni(zdUtf8ToUtf16(path), ini, error));
  EXPECT_EQ(Contenu(path), "[A]\nK=2\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The second write must carry over the mode given by chmod. The mask drops the file type bits
  // that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Only the file itself is left in the folder: no temporary beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Dossier + "/sous/dossier")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(zdcgFichierIniDisque, AFolderThatCannotBeWrittenFailsWithAReason) {
  // A file where the folder should be: the write fails whoever runs it.
  {
    // The inner block closes the stream before the write is tried. A path that goes through a
    // regular file fails even for root, which a folder without write permission would not ensure.
    std::ofstream out(Dossier + "/bloque");
    out << "x";
  }
  TzdcgFichierIni ini;
  ini.EcritEntier(u"A", u"K", 1);
  std::u16string error;
  EXPECT_FALSE(zdcgEcritFichierIni(zdUtf8ToUtf16(Dossier + "/bloque/app.ini"), ini, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(zdcgFichierIniDisque, AFileThatCannotBeReadIsReportedNotTakenForEmpty) {
  // A directory under the file's name exists but has no content to read, again whatever the user's
  // rights. It must be told apart from a missing file, which reads as empty and succeeds.
  std::filesystem::create_directory(Dossier + "/app.ini");
  TzdcgFichierIni ini;
  bool exists = false;
  std::u16string error;
  EXPECT_FALSE(zdcgLitFichierIni(zdUtf8ToUtf16(Dossier + "/app.ini"), ini, exists, error));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(error.empty());

  const std::string big = Dossier + "/big.ini";
  {
    std::ofstream out(big);
    out << "[A]\n";
  }
  // One byte over the limit is enough for refusal. resize_file extends the file without the test
  // writing that much, and the stream is closed first so its buffered text is already on disk.
  std::filesystem::resize_file(big, kzdcgTailleMaxIni + 1);
  EXPECT_FALSE(zdcgLitFichierIni(zdUtf8ToUtf16(big), ini, exists, error));
  EXPECT_TRUE(exists);
}

}  // namespace
