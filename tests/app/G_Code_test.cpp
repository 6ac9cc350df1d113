// The start-up of the application on a data folder of the test's own: the
// settings file, the folders, and the opening of the database with its
// schema brought up to date (creation, restructure, refusals).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/G_Code.h"
#include "app/Update_Base.h"
#include "app/zdcgChemins.h"
#include "app/zdcgMessages.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"

namespace {

namespace fs = std::filesystem;

using TDictionary = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;
using TCursor = std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter>;

std::string Narrow(std::u16string_view aText) { return zdUtf16ToUtf8(aText); }

// aTable must name an entry of ListeTables exactly, since the search result is dereferenced
// directly.
const TzdcgTableInfo& InfoOf(std::u16string_view aTable) {
  return *std::find_if(ListeTables.begin(), ListeTables.end(),
                       [&](const TzdcgTableInfo& aInfo) { return aTable == aInfo.Name; });
}

// Projet as a later version defines it: one field more, or its telephone
// field shortened to 5 characters.
TzdDataDictionary* ProjetAvecChampAjoute() {
  TzdDataDictionary* dictionary = InfoOf(u"Projet").Builder();
  dictionary->GetFieldsDescriptor()->AddField(u"PR_NOUVEAU", u"", zdtInt32, 0, 0, false);
  return dictionary;
}
TzdDataDictionary* ProjetAvecChampRaccourci() {
  TzdDataDictionary* dictionary = InfoOf(u"Projet").Builder();
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  const int32_t field = dictionary->GetFieldFromName(u"PR_RESPONSABLE_TEL");
  // The field goes back in at the index it was taken from, so the fields around it keep their
  // positions.
  fields->RemoveField(field);
  fields->InsertFieldAt(field, u"PR_RESPONSABLE_TEL", u"", zdtShortString, 5, 0, false);
  return dictionary;
}

// Gives each test a private home folder, settings read from it, a recorded journal and a TzdcgBase
// not yet opened. Tests reach the tables by two routes: OuvertureBase on Base, as the application
// does, or Ouvre, which opens the same folder directly to prepare or inspect tables. Both use the
// engine of Base, so what Ouvre holds open has to go before Base does.
class zdcgDemarrage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // Home is copied from it afterwards.
    char pattern[] = "/tmp/zdcgDemarrageXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    Home = pattern;
    ::setenv("DORIX_HOME", Home.c_str(), 1);
    // The path is set but the folder is not made here: one test checks that it is still absent
    // after a refusal.
    Donnees = Home + "/Datas";
    // The callback holds this fixture's address, which is why TearDown replaces it with an empty
    // one.
    zdcgSetJournal([this](const std::u16string& aMessage) { Journal.push_back(Narrow(aMessage)); });
    // The settings are globals that outlive a test; reading them with no file present puts back
    // the defaults. The call has to follow setenv for the path to be right.
    LectureIni();
  }
  void TearDown() override {
    // Handles are closed from the inside out: the session and database of Brut were opened on
    // Base's engine, so they go first, and the folder is deleted once both are gone.
    Brut.reset();
    Base.reset();
    zdcgSetJournal({});
    ::unsetenv("DORIX_HOME");
    fs::remove_all(Home);
  }

  std::string Ini() const { return Narrow(zdcgFichierIni()); }
  void EcritIni(const std::string& aText) const {
    std::ofstream out(Ini(), std::ios::binary);
    out << aText;
  }
  std::string LitIni() const {
    std::ifstream in(Ini(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The files of the data folder.
  std::set<std::string> Fichiers() const {
    std::set<std::string> names;
    // A folder not made yet counts as having no tables, where directory_iterator would throw.
    if (!fs::exists(Donnees)) return names;
    for (const auto& entry : fs::directory_iterator(Donnees)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".zd1")) names.insert(name);
    }
    return names;
  }
  // The file's identity on disk: a restructure puts a new file in place.
  ino_t Inode(const std::string& aFile) const {
    struct stat info {};
    // 0 stands for a file that is not there, so a removed file also differs from a number taken
    // earlier.
    return ::stat((Donnees + "/" + aFile).c_str(), &info) == 0 ? info.st_ino : 0;
  }

  // A database on the data folder, beside what OuvertureBase opens, to set
  // up and look at tables the way an older version left them.
  struct TBrut {
    TzdAbstractSession* Session = nullptr;
    TzdAbstractDatabase* Database = nullptr;
    ~TBrut() {
      // The database was opened through the session, so it is freed first.
      zdFree(Database);
      zdFree(Session);
    }
  };
  TzdAbstractDatabase& Ouvre() {
    if (Brut != nullptr) return *Brut->Database;
    fs::create_directories(Donnees);
    TzdServerEngine& engine = Base->GetEngine();
    if (!engine.GetActive()) engine.SetActive(true);
    // Brut exists before the calls below so that its destructor frees whatever they manage to
    // open.
    Brut = std::make_unique<TBrut>();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(engine.SessionOpen(Brut->Session, u"", u"", u"", 0), 0u);
    EXPECT_EQ(Brut->Session->DatabaseOpen(Brut->Database, u"Path", zdUtf8ToUtf16(Donnees), nullptr, omReadWrite,
                                          smShared, 0),
              0u);
    return *Brut->Database;
  }

  void Construit(std::u16string_view aTable, TzdcgTableBuilder aBuilder) {
    TDictionary dictionary(aBuilder());
    ASSERT_EQ(Ouvre().TableBuild(false, aTable, u"", dictionary.get(), tsPersistent, false), 0u) << Narrow(aTable);
  }

  // Inserts one row per value of aField.
  void Insere(std::u16string_view aTable, std::u16string_view aField, const std::vector<std::u16string>& aValues) {
    TDictionary dictionary(zdCreate<TzdDataDictionary>());
    // The layout comes from the stored table and not from the current schema, so rows can be put
    // into a table of another version.
    ASSERT_EQ(Ouvre().TableGetDictionary(aTable, u"", dictionary.get()), 0u);
    const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
    TzdAbstractCursor* opened = nullptr;
    ASSERT_EQ(Ouvre().CursorOpen(opened, aTable, u"", omReadWrite, smShared, 0, false), 0u);
    TCursor cursor(opened);
    std::vector<uint8_t> record(fields.GetRecordLength());
    // The rows go in under one transaction. A failing insert leaves the helper before the commit.
    ASSERT_EQ(Ouvre().TransactionStart(false, false), 0u);
    for (const std::u16string& value : aValues) {
      fields.InitRecord(record.data());
      fields.fsdSetFieldByNameAsVariant(record.data(), aField, TzdVariant::UString(value));
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
    ASSERT_EQ(Ouvre().TransactionCommit(), 0u);
  }

  // The values of aField over the rows of a table, in storage order;
  // "NULL" for a NULL.
  std::vector<std::string> Valeurs(TzdAbstractDatabase& aDatabase, std::u16string_view aTable,
                                   std::u16string_view aField) {
    std::vector<std::string> values;
    TDictionary dictionary(zdCreate<TzdDataDictionary>());
    EXPECT_EQ(aDatabase.TableGetDictionary(aTable, u"", dictionary.get()), 0u);
    const TzdFieldsDescriptor& fields = *dictionary->GetFieldsDescriptor();
    TzdAbstractCursor* opened = nullptr;
    EXPECT_EQ(aDatabase.CursorOpen(opened, aTable, u"", omReadOnly, smShared, 0, false), 0u);
    TCursor cursor(opened);
    // The EXPECT above does not stop the function, so a failed open ends here with an empty list.
    if (cursor == nullptr) return values;
    std::vector<uint8_t> record(fields.GetRecordLength());
    // Any non-zero result ends the walk, an error as well as the end of the table; a walk cut
    // short shows as missing values in the comparison.
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      const TzdVariant value = fields.fsdGetFieldByNameAsVariant(record.data(), aField);
      values.push_back(value.IsNull() ? "NULL" : Narrow(value.AsText()));
    }
    return values;
  }

  bool Existe(std::u16string_view aTable) {
    bool exists = false;
    EXPECT_EQ(Ouvre().TableExists(aTable, u"", exists, false), 0u);
    return exists;
  }

  std::string Home, Donnees;
  std::vector<std::string> Journal;
  std::unique_ptr<TzdcgBase> Base = std::make_unique<TzdcgBase>();
  std::unique_ptr<TBrut> Brut;
};

// --- settings --------------------------------------------------------------------

TEST(zdcgChemins, TheFoldersFollowTheEnvironment) {
  // The environment's members are filled in order, the first being DORIX_HOME. It wins over
  // everything else; without it the last flag picks the application folder when true and the XDG
  // folders when false, and where those are empty the defaults under the home folder apply.
  // Trailing slashes are dropped: /d/home/ gives /d/home.
  const struct {
    TzdcgEnvironnement Environment;
    const char* Application;
    const char* Reglages;
  } kCases[] = {
      {{"/d/home/", "/x", "/y", "/h", "/opt/app", true}, "/d/home", "/d/home"},
      {{"", "/x", "/y", "/h", "/opt/app/", true}, "/opt/app", "/opt/app"},
      {{"", "/x/", "/y", "/h", "/opt/app", false}, "/x/DorixDeze", "/y/DorixDeze"},
      {{"", "", "", "/h", "/opt/app", false}, "/h/.local/share/DorixDeze", "/h/.config/DorixDeze"},
      // Relative XDG folders are ignored.
      {{"", "rel", "rel", "/h", "/opt/app", false}, "/h/.local/share/DorixDeze", "/h/.config/DorixDeze"},
  };
  for (const auto& c : kCases) {
    const TzdcgDossiers folders = zdcgChoisitDossiers(c.Environment);
    EXPECT_EQ(folders.Application, c.Application);
    EXPECT_EQ(folders.Reglages, c.Reglages);
  }
  // A relative DORIX_HOME is made absolute.
  EXPECT_TRUE(zdcgChoisitDossiers({"rel", "", "", "/h", "/opt", true}).Application.starts_with("/"));
}

TEST_F(zdcgDemarrage, TheSettingsFileIsTheExecutablesNameInTheHomeFolder) {
  EXPECT_EQ(Ini(), Home + "/" + Narrow(zdcgNomExecutable()) + ".ini");
  EXPECT_EQ(Narrow(zdcgDossierDonnees()), Donnees);
}

TEST_F(zdcgDemarrage, NoSettingsFileGivesTheDefaults) {
  EXPECT_EQ(Haut, 10);
  EXPECT_EQ(Gauche, 10);
  EXPECT_EQ(Hauteur, 715);
  EXPECT_EQ(Largeur, 901);
  EXPECT_EQ(Etat, 0);
  EXPECT_EQ(Narrow(Connexion), "L");
  EXPECT_EQ(Narrow(Serveur), "KavroDB@127.0.0.1");
  EXPECT_EQ(Narrow(Alias), "Dorix_Rara");
  EXPECT_EQ(Narrow(Chemin), Donnees);
  EXPECT_TRUE(Journal.empty());
}

TEST_F(zdcgDemarrage, SettingsAreReadAndWrittenBackKeepingWhatElseTheFileHolds) {
  // The input mixes an unreadable number, a hexadecimal one, a key in another letter case, and a
  // key and a section the program does not know.
  EcritIni(
      "; écrit par une version précédente\n"
      "[application]\n"
      "haut=abc\n"
      "Etat=2\n"
      "Largeur=$400\n"
      "Theme=sombre\n"
      "[Base]\n"
      "Chemin=/ailleurs/Datas\n"
      "[Divers]\n"
      "Cle=valeur\n");
  LectureIni();
  // abc is no number, so the default stands; $400 is read as hexadecimal, 4 * 256 = 1024.
  EXPECT_EQ(Haut, 10);
  EXPECT_EQ(Etat, 2);
  EXPECT_EQ(Largeur, 1024);
  EXPECT_EQ(Narrow(Chemin), "/ailleurs/Datas");
  Haut = 33;
  Etat = 0;
  ASSERT_TRUE(EcritureIni());
  // Known keys keep their place but take the program's spelling and decimal form (haut=abc becomes
  // Haut=33, $400 becomes 1024). Missing keys are added at the end of their section, after Theme
  // and after Chemin, and the comment, Theme and the Divers section come back unchanged.
  EXPECT_EQ(LitIni(),
            "; écrit par une version précédente\n"
            "[application]\n"
            "Haut=33\n"
            "Etat=0\n"
            "Largeur=1024\n"
            "Theme=sombre\n"
            "Gauche=10\n"
            "Hauteur=715\n"
            "[Base]\n"
            "Chemin=/ailleurs/Datas\n"
            "Connexion=L\n"
            "Serveur=KavroDB@127.0.0.1\n"
            "Alias=Dorix_Rara\n"
            "[Divers]\n"
            "Cle=valeur\n");
}

TEST_F(zdcgDemarrage, AFolderThatCannotBeWrittenIsLoggedAtCloseNotRaised) {
  {
    // A plain file in the middle of the path makes creating the folder fail whatever rights the
    // test runs with, root included.
    std::ofstream out(Home + "/fichier");
    out << "x";
  }
  ::setenv("DORIX_HOME", (Home + "/fichier/sous").c_str(), 1);
  EXPECT_FALSE(EcritureIni());
  ASSERT_EQ(Journal.size(), 1u);
  EXPECT_NE(Journal[0].find(Narrow(zdcgFichierIni())), std::string::npos) << Journal[0];
}

TEST_F(zdcgDemarrage, ASettingsFileThatCannotBeReadIsNotReplaced) {
  // A directory under the file's name exists but cannot be read as text. Replacing it would lose
  // what the read could not take in, so the write must refuse.
  fs::create_directory(Ini());
  LectureIni();
  EXPECT_EQ(Haut, 10);
  EXPECT_FALSE(EcritureIni());
  EXPECT_TRUE(fs::is_directory(Ini()));
  EXPECT_EQ(Journal.size(), 2u);
}

// --- opening the database -----------------------------------------------------------

// "L" is compared exactly: "l" is remote mode, which this version refuses
// with a message that names the setting and its value.
TEST_F(zdcgDemarrage, AnyConnexionButLIsRemoteModeAndRefused) {
  for (const char* value : {"l", "R", "Local"}) {
    EcritIni(std::string("[Base]\nConnexion=") + value + "\n");
    LectureIni();
    try {
      OuvertureBase(*Base);
      // Non-fatal, so the remaining values are still tried.
      ADD_FAILURE() << value << " opened";
    } catch (const EzdcgException& e) {
      EXPECT_EQ(e.GetErrorCode(), 12289u);
      const std::string message = Narrow(e.GetErrorString());
      EXPECT_NE(message.find("« Connexion »"), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("« ") + value + " »"), std::string::npos) << message;
      EXPECT_NE(message.find(Ini()), std::string::npos) << message;
    }
    EXPECT_FALSE(Base->GetActive());
    // The refusal has to come before even the data folder is made.
    EXPECT_FALSE(fs::exists(Donnees));
  }
}

TEST_F(zdcgDemarrage, AnEmptyFolderGets22EmptyTablesOpenedInOrder) {
  OuvertureBase(*Base);
  ASSERT_TRUE(Base->GetActive());
  EXPECT_EQ(Fichiers().size(), size_t(kNombreTables));
  std::set<std::u16string> opened;
  for (const TzdcgTableOuverte& table : kzdcgOrdreOuverture) {
    TzdAbstractCursor* cursor = Base->GetTable(table.Composant);
    ASSERT_NE(cursor, nullptr) << Narrow(table.Composant);
    // Starts at 99 so that a call that left it alone could not pass for an empty table.
    uint32_t count = 99;
    ASSERT_EQ(cursor->GetRecordCount(count, false), 0u);
    EXPECT_EQ(count, 0u) << Narrow(table.Table);
    opened.insert(table.Table);
  }
  // The opening order names every table of the schema once.
  EXPECT_EQ(opened.size(), size_t(kNombreTables));
  for (const TzdcgTableInfo& info : ListeTables) EXPECT_EQ(opened.count(info.Name), 1u) << Narrow(info.Name);
  EXPECT_EQ(Base->GetTable(u"tblInconnue"), nullptr);
  // A second opening (after the upload) closes and opens again.
  OuvertureBase(*Base);
  EXPECT_NE(Base->GetTable(u"tblFamilleProposition"), nullptr);
}

TEST_F(zdcgDemarrage, ACheminPointingElsewhereChangesNothingAndIsWrittenBack) {
  const std::string elsewhere = Home + "/ailleurs";
  EcritIni("[Base]\nChemin=" + elsewhere + "\n");
  LectureIni();
  OuvertureBase(*Base);
  EXPECT_EQ(Fichiers().size(), size_t(kNombreTables));
  // Chemin is read and kept but does not decide where the tables go: they are in Donnees and the
  // named folder was not made.
  EXPECT_FALSE(fs::exists(elsewhere));
  Base->Ferme();
  ASSERT_TRUE(EcritureIni());
  LectureIni();
  EXPECT_EQ(Narrow(Chemin), elsewhere);
}

TEST_F(zdcgDemarrage, APartialFolderGetsOnlyTheMissingTables) {
  Construit(u"Projet", InfoOf(u"Projet").Builder);
  Construit(u"Referentiel", InfoOf(u"Referentiel").Builder);
  Insere(u"Projet", u"PR_DESIGNATION", {u"Audit qualité"});
  // Closes the test's own handles before the application opens the same files.
  Brut.reset();
  const ino_t projet = Inode("Projet.zd1"), referentiel = Inode("Referentiel.zd1");
  OuvertureBase(*Base);
  EXPECT_EQ(Fichiers().size(), size_t(kNombreTables));
  // An unchanged inode means that the existing file was neither rebuilt nor restructured.
  EXPECT_EQ(Inode("Projet.zd1"), projet);
  EXPECT_EQ(Inode("Referentiel.zd1"), referentiel);
  EXPECT_EQ(Valeurs(*Base->GetDatabase(), u"Projet", u"PR_DESIGNATION"), std::vector<std::string>{"Audit qualité"});
}

TEST_F(zdcgDemarrage, AnAddedFieldRestructuresOnceKeepingTheValues) {
  Construit(u"Projet", InfoOf(u"Projet").Builder);
  Insere(u"Projet", u"PR_DESIGNATION", {u"Premier", u"Deuxième", u"Troisième"});
  // A list of one table takes the place of the schema, so the update looks at Projet alone.
  const TzdcgTableInfo later[] = {{u"Projet", &ProjetAvecChampAjoute}};
  const ino_t before = Inode("Projet.zd1");
  MiseAJourBase(Ouvre(), u"", {}, {}, later);
  const ino_t restructured = Inode("Projet.zd1");
  EXPECT_NE(restructured, before);
  EXPECT_EQ(Valeurs(Ouvre(), u"Projet", u"PR_DESIGNATION"),
            (std::vector<std::string>{"Premier", "Deuxième", "Troisième"}));
  // Rows from before have no value for the added field, so it reads as NULL and not as 0.
  EXPECT_EQ(Valeurs(Ouvre(), u"Projet", u"PR_NOUVEAU"), (std::vector<std::string>{"NULL", "NULL", "NULL"}));
  TDictionary stored(zdCreate<TzdDataDictionary>()), built(ProjetAvecChampAjoute());
  ASSERT_EQ(Ouvre().TableGetDictionary(u"Projet", u"", stored.get()), 0u);
  EXPECT_TRUE(stored->IsEqual(built.get()));
  // The next start finds the dictionaries equal.
  MiseAJourBase(Ouvre(), u"", {}, {}, later);
  EXPECT_EQ(Inode("Projet.zd1"), restructured);
  // One table file: no working copy of the restructure is left beside it.
  EXPECT_EQ(Fichiers(), std::set<std::string>{"Projet.zd1"});
}

TEST_F(zdcgDemarrage, AShortenedFieldThatAValueNoLongerFitsStopsTheStartUp) {
  Construit(u"Projet", InfoOf(u"Projet").Builder);
  // 0123 fits in 5 characters; the second value has 14 and does not.
  Insere(u"Projet", u"PR_RESPONSABLE_TEL", {u"0123", u"01 23 45 67 89"});
  // Referentiel comes after Projet in the list, so its absence later shows that the loop stopped
  // at the failure.
  const TzdcgTableInfo later[] = {{u"Projet", &ProjetAvecChampRaccourci}, InfoOf(u"Referentiel")};
  const ino_t before = Inode("Projet.zd1");
  try {
    MiseAJourBase(Ouvre(), u"", {}, {}, later);
    FAIL() << "the restructure went through";
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
    EXPECT_NE(Narrow(e.GetErrorString()).find("PR_RESPONSABLE_TEL"), std::string::npos) << e.what();
    EXPECT_NE(Narrow(e.GetErrorString()).find("01 23 45 67 89"), std::string::npos) << e.what();
  }
  // The table is as it was, rows and layout; nothing was left beside it
  // and the table after it in the list was not made.
  EXPECT_EQ(Inode("Projet.zd1"), before);
  EXPECT_EQ(Valeurs(Ouvre(), u"Projet", u"PR_RESPONSABLE_TEL"),
            (std::vector<std::string>{"0123", "01 23 45 67 89"}));
  TDictionary stored(zdCreate<TzdDataDictionary>()), built(InfoOf(u"Projet").Builder());
  ASSERT_EQ(Ouvre().TableGetDictionary(u"Projet", u"", stored.get()), 0u);
  EXPECT_TRUE(stored->IsEqual(built.get()));
  EXPECT_FALSE(Existe(u"Referentiel"));
  EXPECT_EQ(Fichiers(), std::set<std::string>{"Projet.zd1"});
}

// A progress callback that aborts cancels the running restructure, which
// leaves the table as it was, and the loop stops after that table.
TEST_F(zdcgDemarrage, AnAbortFromTheProgressCallbackCancelsAndStopsTheLoop) {
  Construit(u"Projet", InfoOf(u"Projet").Builder);
  std::vector<std::u16string> values;
  for (int i = 0; i < 1000; ++i) values.push_back(u"Projet " + zdUtf8ToUtf16(std::to_string(i)));
  Insere(u"Projet", u"PR_DESIGNATION", values);
  const TzdcgTableInfo later[] = {{u"Projet", &ProjetAvecChampAjoute}, InfoOf(u"Referentiel")};
  const ino_t before = Inode("Projet.zd1");
  int calls = 0;
  MiseAJourBase(Ouvre(), u"", {},
                [&](const std::u16string& aTable, const TzdTaskStatus& aStatus, bool& aAbort) {
                  ++calls;
                  EXPECT_EQ(Narrow(aTable), "Projet");
                  EXPECT_FALSE(aStatus.tsFinished);
                  // The abort flag is set at the first poll; no further call may follow, hence the
                  // count of exactly one below.
                  aAbort = true;
                },
                later);
  EXPECT_FALSE(Existe(u"Referentiel"));
  if (calls == 0) GTEST_SKIP() << "the restructure ended before the first poll";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Inode("Projet.zd1"), before);
  TDictionary stored(zdCreate<TzdDataDictionary>()), built(InfoOf(u"Projet").Builder());
  ASSERT_EQ(Ouvre().TableGetDictionary(u"Projet", u"", stored.get()), 0u);
  EXPECT_TRUE(stored->IsEqual(built.get()));
  EXPECT_EQ(Valeurs(Ouvre(), u"Projet", u"PR_DESIGNATION").size(), values.size());
  EXPECT_EQ(Fichiers(), std::set<std::string>{"Projet.zd1"});
}

TEST_F(zdcgDemarrage, ATableFileInAnotherLetterCaseIsFoundAndKept) {
  Construit(u"Projet", InfoOf(u"Projet").Builder);
  Insere(u"Projet", u"PR_DESIGNATION", {u"Copié d'ailleurs"});
  Brut.reset();
  // The two names differ in letter case only and are different files on a case-sensitive file
  // system, as Linux ones usually are.
  fs::rename(Donnees + "/Projet.zd1", Donnees + "/projet.zd1");
  OuvertureBase(*Base);
  const std::set<std::string> files = Fichiers();
  // projet.zd1 serves as the table Projet: a second file made for it would raise the count by one.
  EXPECT_EQ(files.size(), size_t(kNombreTables));
  EXPECT_EQ(files.count("projet.zd1"), 1u);
  EXPECT_EQ(files.count("Projet.zd1"), 0u);
  EXPECT_EQ(Valeurs(*Base->GetDatabase(), u"Projet", u"PR_DESIGNATION"),
            std::vector<std::string>{"Copié d'ailleurs"});
}

TEST_F(zdcgDemarrage, TwoLetterCaseVariantsOfATableStopTheStartUp) {
  Construit(u"Projet", InfoOf(u"Projet").Builder);
  Brut.reset();
  fs::copy_file(Donnees + "/Projet.zd1", Donnees + "/PROJET.zd1");
  try {
    OuvertureBase(*Base);
    FAIL() << "opened with two files for one table";
  } catch (const EzdcgException& e) {
    EXPECT_EQ(e.GetErrorCode(), 10009u);
    const std::string message = Narrow(e.GetErrorString());
    // The names come in byte order: R (0x52) sorts before r (0x72), so PROJET precedes Projet.
    EXPECT_NE(message.find("« PROJET.zd1 » et « Projet.zd1 »"), std::string::npos) << message;
  }
  EXPECT_FALSE(Base->GetActive());
  // Nothing was created beside them.
  EXPECT_EQ(Fichiers(), (std::set<std::string>{"PROJET.zd1", "Projet.zd1"}));
}

}  // namespace
