// Sending the database and the update wizard, through the main window's
// widgets, against the real engine in a folder of the test's own and an
// HTTPS server on 127.0.0.1 started by each test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <filesystem>
#include <map>
#include <memory>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/EnvoiBase.h"
#include "app/forms/Main_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/zdcgChemins.h"
#include "platform/office/transfer/zdofArchive.h"
#include "tests/platform/office/transfer/zdofServeurTest.h"
#include "tests/app/ui/zdcgTexteTest.h"

namespace fs = std::filesystem;

namespace {

// Turns the UTF-16 paths and texts the program hands out into UTF-8, the form that std::filesystem
// and the server helpers take here.
std::string Utf8(const std::u16string& aTexte) { return QString::fromStdU16String(aTexte).toStdString(); }

// The values of a request target's query, decoded.
std::multimap<std::string, std::string> Requete(const std::string& aCible) {
  // A multimap keeps a key that occurs twice, so a test can count occurrences and notice a
  // recipient sent more than once. A plain map would drop the duplicate silently.
  std::multimap<std::string, std::string> valeurs;
  const QUrlQuery requete(QUrl(QString::fromStdString(aCible)));
  // FullyDecoded undoes percent sequences, but QUrlQuery leaves a plus sign as it is. A value sent
  // with pluses for spaces would therefore not compare equal to the expected text.
  for (const auto& [cle, valeur] : requete.queryItems(QUrl::FullyDecoded))
    valeurs.emplace(cle.toStdString(), valeur.toStdString());
  return valeurs;
}

// Fixture that puts a real main window over a real database and a local server. The menu action
// runs the EnvoiBase callback given at start-up, which hands zdcgEnvoiBase the two closures that
// close and reopen this fixture's database. The tests then read the outcome from the scripted
// messages, the widgets, the server's folder and the state of the tables.
class EnvoiBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    // Set before the data modules are made and the database is opened, so that they work in the
    // test's folder and not in the user's.
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    // The previous handler is kept because Messages dies with the fixture. TearDown must put the
    // old one back before that.
    Ancien = zdcgInstalleMessages(&Messages);
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    TzdcgDemarrage demarrage;
    // Runs when the action is triggered, not here, so it may use Fenetre although the window is
    // created a few lines further down.
    demarrage.EnvoiBase = [this] {
      TzdcgServicesEnvoi services;
      // Closes from the inside out: the tables, then the database they belong to, then the
      // session. BaseOuverte and Envoie look at these same objects.
      services.FermetureBase = [this] {
        Datas->FermeTables();
        Main->dbMain.Close();
        Main->zduSession.Close();
      };
      services.OuvertureBase = [this] { zdcgOuvertureBase(*Main, *Datas); };
      // The closures capture the fixture and are moved into the sending, so Main and Datas must
      // outlive the window that runs it. TearDown destroys the window first for that reason.
      zdcgEnvoiBase(*Fenetre, std::move(services));
    };
    Fenetre = std::make_unique<TfrmMain>(std::move(demarrage));
    // A child widget reports isVisible() as false while its window is hidden, so the checks on
    // pnlActivite mean something only once the window is shown.
    Fenetre->show();
    fs::create_directories(Dossier.path().toStdString() + "/serveur");
    Serveur = std::make_unique<TzdofServeurTest>(Dossier.path().toStdString() + "/serveur");
  }
  // The order matters: the window goes first because its callbacks reach into Main and Datas, and
  // Datas goes before the TdmdMain it was built on. Resetting a pointer that SetUp never filled
  // does nothing.
  void TearDown() override {
    Fenetre.reset();
    Serveur.reset();
    Datas.reset();
    Main.reset();
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // Writes the settings that the sending reads. It needs a running server, since the address and
  // the certificate come from it, and the same address serves for the upload and for the web
  // notification. A test varies the password or the file mode to provoke a refusal.
  void EcritReglages(const std::string& aMotDePasse, mode_t aMode = 0600) {
    const std::string fichier = Utf8(zdcgFichierReglagesEnvoi());
    TzdofServeurTest::Ecrit(fichier, "[Envoi]\nServeur=" + Serveur->Url() + "\nCompte=envoi\nMotDePasse=" + aMotDePasse +
                                         "\nExpediteur=programme@exemple.test\nDestinataire=dev@exemple.test\nWeb=" +
                                         Serveur->Url() + "\nCertificats=" + Serveur->Certificat() + "\n");
    // The mode is set explicitly after writing, because a newly created file gets its mode from
    // the umask. Unlike file creation, chmod is not filtered by the umask, so 0644 really arrives
    // as 0644.
    chmod(fichier.c_str(), aMode);
  }

  QAction* Envoi() const { return Fenetre->findChild<QAction*>(QStringLiteral("mnEnvoyerBase")); }
  // One inactive table is enough to answer false, so a partial reopening does not pass for an open
  // database.
  bool BaseOuverte() const {
    for (TzdTable* table : Datas->OrdreOuverture())
      if (!table->GetActive()) return false;
    return Main->dbMain.GetActive();
  }
  // Sends and waits for the end; its result.
  bool Envoie() {
    Envoi()->trigger();
    auto* envoi = Fenetre->findChild<TzdcgEnvoiBase*>(QStringLiteral("envoiBase"));
    EXPECT_NE(envoi, nullptr);
    if (!envoi) return false;
    // A sending refused before it starts leaves nothing to wait for, and the wait below would run
    // to its limit. False therefore means either refused or failed, and the callers tell them
    // apart by the messages.
    if (!envoi->EnCours()) return false;
    QSignalSpy fin(envoi, &TzdcgEnvoiBase::Termine);
    // Under way: the database is closed, the actions are disabled.
    EXPECT_FALSE(Main->dbMain.GetActive());
    EXPECT_FALSE(Envoi()->isEnabled());
    // Qt keeps override cursors on a stack and returns null when it is empty. The matching null
    // check in VerifieRemisEnEtat thus also catches a cursor set twice and restored once.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Fenetre->findChild<QWidget*>(QStringLiteral("pnlActivite"))->isVisible());
    // The wait runs the event loop and returns as soon as the signal arrives; the 60 seconds are
    // just a ceiling. On a timeout the spy stays empty and the next line gives false.
    EXPECT_TRUE(fin.wait(60000));
    // The size is tested first so that at(0) is not reached on an empty spy. A Termine signal
    // emitted twice also counts as a failure.
    return fin.size() == 1 && fin.at(0).at(0).toBool();
  }
  // What the window shows once a send is over, whatever its end.
  void VerifieRemisEnEtat() {
    EXPECT_TRUE(BaseOuverte());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(Fenetre->findChild<QWidget*>(QStringLiteral("pnlActivite"))->isVisible());
    EXPECT_TRUE(Envoi()->isEnabled());
    EXPECT_TRUE(Fenetre->findChild<QAction*>(QStringLiteral("actProjet"))->isEnabled());
  }
  // Where an upload lands in the server's folder. The tests use it both ways: its content proves a
  // sending, its absence proves that nothing was stored.
  std::string Depot() const { return Serveur->Dossier() + "/depot/web/DorixRara/Datas.zip"; }

  // Declared first, hence destroyed last: the folder is removed from the disk once the members
  // that keep files in it are gone.
  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  std::unique_ptr<TfrmMain> Fenetre;
  std::unique_ptr<TzdofServeurTest> Serveur;
};

// The settings are valid here, so the open tab is what causes the refusal. Comparing the whole
// message list also proves that no second message followed.
TEST_F(EnvoiBaseTest, WithProjetsOpenOnlyTheRefusalAppears) {
  EcritReglages("motdepasse");
  ASSERT_NE(Fenetre->OuvreForme(QStringLiteral("frmListeProjet")), nullptr);
  Envoi()->trigger();
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("I: ") + Tx(zdtx::FermerOnglets)});
  EXPECT_TRUE(BaseOuverte());
  // The local archive is missing too, so the refusal came before anything was packed.
  EXPECT_FALSE(fs::exists(Utf8(zdcgDossierApplication()) + "/Datas.zip"));
  EXPECT_FALSE(fs::exists(Depot()));
  EXPECT_FALSE(Fenetre->findChild<QWidget*>(QStringLiteral("pnlActivite"))->isVisible());
}

TEST_F(EnvoiBaseTest, SendsTheTableFilesWholeNotifiesAndReopensTheDatabase) {
  EcritReglages("motdepasse");
  ASSERT_TRUE(Envoie()) << Messages.Textes.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(QStringLiteral(" | ")).toStdString();
  VerifieRemisEnEtat();

  const std::string archive = Utf8(zdcgDossierApplication()) + "/Datas.zip";
  const std::string envoye = TzdofServeurTest::Lit(Depot());
  // Checked before the comparison, since two empty contents would be equal as well.
  EXPECT_FALSE(envoye.empty());
  EXPECT_TRUE(envoye == TzdofServeurTest::Lit(archive));
  // The archive holds the 22 table files, nothing else.
  int code = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive, so a damaged one gives
  // a null pointer here and not odd entries later.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  ASSERT_NE(zip, nullptr);
  std::vector<std::string> noms;
  // The name returned by zip_get_name belongs to the archive. push_back copies it into a string
  // before zip_close frees it.
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) noms.push_back(zip_get_name(zip, zip_uint64_t(i), 0));
  zip_close(zip);
  // Vectors compare element by element, so the entries must also stand in the order
  // zdofFichiersTables gives.
  EXPECT_EQ(noms, zdofFichiersTables(Utf8(zdcgDossierDonnees())));
  EXPECT_EQ(noms.size(), 22u);

  auto* barre = Fenetre->findChild<QProgressBar*>(QStringLiteral("pgrProgression"));
  // The bar counts bytes: its maximum is the size of the archive and a finished sending leaves it
  // full.
  EXPECT_EQ(barre->maximum(), int(envoye.size()));
  EXPECT_EQ(barre->value(), barre->maximum());
  EXPECT_EQ(Fenetre->findChild<QLabel*>(QStringLiteral("labTitre"))->text(), Tx(zdtx::TitreEnvoiBase));

  auto mails = Serveur->Mails();
  ASSERT_EQ(mails.size(), 1u);
  auto valeurs = Requete(mails[0]);
  EXPECT_EQ(valeurs.count("vadresse"), 1u);
  EXPECT_EQ(valeurs.find("vadresse")->second, "dev@exemple.test");
  EXPECT_EQ(valeurs.find("vsujet")->second, zdtx::SujetEnvoiDatas);
  EXPECT_EQ(valeurs.find("vmessage")->second, zdcgMessageNotification());
  // Looks at the raw target, not the decoded values. A space ends the target in an HTTP request
  // line, so those in the subject and the message must have been escaped.
  EXPECT_EQ(mails[0].find(' '), std::string::npos);
}

// The settings are readable and complete, so the server's answer to the wrong password is what
// ends the sending. The message must give the reason without repeating the password.
TEST_F(EnvoiBaseTest, RefusedLoginLeavesTheDatabaseOpenAndTheCursorRestored) {
  EcritReglages("mot-de-passe-faux");
  EXPECT_FALSE(Envoie());
  VerifieRemisEnEtat();
  ASSERT_EQ(Messages.Textes.size(), 1);
  EXPECT_TRUE(Messages.Textes[0].startsWith(QStringLiteral("E: ") + Tx(zdtx::EnvoiEchoue)));
  EXPECT_TRUE(Messages.Textes[0].contains(QStringLiteral("refusé")));
  EXPECT_FALSE(Messages.Textes[0].contains(QStringLiteral("mot-de-passe-faux")));
  EXPECT_FALSE(fs::exists(Depot()));
  EXPECT_TRUE(Serveur->Mails().empty());
}

// Neither case waits for a signal, because the refusal comes while trigger() is still running. The
// messages add up over the two attempts, hence the sizes 1 and 2.
TEST_F(EnvoiBaseTest, SettingsOthersCanReadOrAMissingFileAreRefusedBeforeTheDatabaseCloses) {
  EcritReglages("motdepasse", 0644);
  Envoi()->trigger();
  ASSERT_EQ(Messages.Textes.size(), 1);
  EXPECT_TRUE(Messages.Textes[0].contains(QStringLiteral("chmod 600")));
  EXPECT_TRUE(BaseOuverte());
  fs::remove(Utf8(zdcgFichierReglagesEnvoi()));
  Envoi()->trigger();
  ASSERT_EQ(Messages.Textes.size(), 2);
  EXPECT_TRUE(Messages.Textes[1].contains(QStringLiteral("absent")));
  VerifieRemisEnEtat();
  EXPECT_FALSE(fs::exists(Depot()));
}

// --- the update wizard ---------------------------------------------------------

struct TzdcgCleTest {
  // Each instance makes its own key pair, so two instances stand for a right and a wrong signer.
  // The destructor frees the key, and for that reason instances are passed by reference: a copy
  // would free the same pointer twice.
  EVP_PKEY* Cle = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  TzdofCle Publique{};
  TzdcgCleTest() {
    // In and out parameter: the room in the buffer on entry, the bytes written on return. A raw
    // Ed25519 public key takes 32 bytes.
    size_t taille = Publique.size();
    EVP_PKEY_get_raw_public_key(Cle, Publique.data(), &taille);
  }
  ~TzdcgCleTest() { EVP_PKEY_free(Cle); }
  // Returns the text with a signature line added. The signature covers aTexte exactly as given,
  // its final newline included, but not the added line.
  std::string Signe(const std::string& aTexte) const {
    EVP_MD_CTX* contexte = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t taille = sizeof signature;
    // No digest is named because Ed25519 does its own hashing. It also works in one shot, so
    // EVP_DigestSign gets the whole text at once.
    EVP_DigestSignInit(contexte, nullptr, nullptr, nullptr, Cle);
    EVP_DigestSign(contexte, signature, &taille, reinterpret_cast<const unsigned char*>(aTexte.data()), aTexte.size());
    EVP_MD_CTX_free(contexte);
    // A 64-byte signature becomes 4 * 22 = 88 base64 characters plus a terminating NUL, 89 in all,
    // which fits in 100.
    unsigned char base64[100];
    int n = EVP_EncodeBlock(base64, signature, int(taille));
    return aTexte + "signature " + std::string(reinterpret_cast<char*>(base64), size_t(n)) + "\n";
  }
};

class AssistantMiseAJourTest : public EnvoiBaseTest {
 protected:
  void SetUp() override {
    EnvoiBaseTest::SetUp();
    Programme = Dossier.path().toStdString() + "/programme/dorixdeze";
    fs::create_directories(Dossier.path().toStdString() + "/programme");
    // The wizard replaces the program it is pointed at, so it gets a copy in the test's folder.
    fs::copy_file(ZD_PROGRAMME_TEST, Programme);
    Ancien = TzdofServeurTest::Lit(Programme);
    // The old bytes with a suffix differ from the old program in both size and hash, so the two
    // files cannot be confused in the checks.
    Nouveau = Ancien + "version 2";
    fs::create_directories(Serveur->Dossier() + "/www/DorixRara");
    TzdofServeurTest::Ecrit(Serveur->Dossier() + "/www/DorixRara/dorixdeze", Nouveau);
  }
  void TearDown() override {
    // The wizard has the main window as its parent. Were the window destroyed first, it would
    // delete the wizard as its child and this pointer would delete it a second time.
    Assistant.reset();
    EnvoiBaseTest::TearDown();
  }
  // Runs the wizard on a description signed by aSigne, checked against
  // aVerifiee; the end it reports.
  bool Installe(const TzdcgCleTest& aSigne, const TzdofCle& aVerifiee) {
    // The hash is a temporary, but QByteArray copies its 32 bytes within the same expression.
    // toHex then gives 64 lower-case digits.
    const QByteArray empreinte =
        QByteArray(reinterpret_cast<const char*>(zdofSha256(Nouveau).data()), 32).toHex();
    const std::string texte = aSigne.Signe("DORIXDEZE-MISE-A-JOUR 1\nversion 9.0.0.0\nfichier dorixdeze " +
                                           empreinte.toStdString() + " " + std::to_string(Nouveau.size()) + "\n");
    TzdofTls tls;
    tls.AutoriteCertification = Serveur->Certificat();
    // Parsing the description takes no key; the key goes to the wizard. A wrong signature thus
    // shows up after the click on btnTelecharger, as a failed installation.
    Assistant = std::make_unique<TzdcgAssistantMiseAJour>(
        zdofLitDescription(texte), Serveur->Url() + "/DorixRara/DorixRara.INF", tls, Programme, aVerifiee,
        Fenetre.get());
    Assistant->show();
    EXPECT_EQ(Assistant->windowTitle(), Tx(zdtx::TitreAssistantMiseAJour));
    // The spy is connected before the click, so an end reported at once is not missed.
    QSignalSpy fin(Assistant.get(), &TzdcgAssistantMiseAJour::InstallationTerminee);
    QTest::mouseClick(Assistant->findChild<QPushButton*>(QStringLiteral("btnTelecharger")), Qt::LeftButton);
    EXPECT_TRUE(fin.wait(30000));
    return fin.size() == 1 && fin.at(0).at(0).toBool();
  }
  QString Etat() const { return Assistant->findChild<QLabel*>(QStringLiteral("labEtat"))->text(); }

  // This Ancien holds the old program's bytes and hides the base class's Ancien, the message
  // handler. The base TearDown still sees its own member and restores the right one.
  std::string Programme, Ancien, Nouveau;
  std::unique_ptr<TzdcgAssistantMiseAJour> Assistant;
};

TEST_F(AssistantMiseAJourTest, GoodUpdateReplacesTheProgramKeepsBakAndOffersRestart) {
  TzdcgCleTest cle;
  ASSERT_TRUE(Installe(cle, cle.Publique)) << Etat().toStdString();
  EXPECT_TRUE(TzdofServeurTest::Lit(Programme) == Nouveau);
  EXPECT_TRUE(TzdofServeurTest::Lit(Programme + ".bak") == Ancien);
  EXPECT_TRUE(Etat().startsWith(Tx(zdtx::MajComplete)));
  EXPECT_TRUE(Assistant->findChild<QPushButton*>(QStringLiteral("btnRelancer"))->isVisible());
  EXPECT_EQ(Assistant->findChild<QProgressBar*>(QStringLiteral("pgrTotal"))->value(), 100);
}

// The hash, the size and the file are all right, so the signature by the other key is the one
// thing that can be refused. The missing .bak shows that the replacement was not even begun.
TEST_F(AssistantMiseAJourTest, WrongSignatureIsRefusedAndNothingIsReplaced) {
  TzdcgCleTest cle, autre;
  EXPECT_FALSE(Installe(autre, cle.Publique));
  EXPECT_TRUE(Etat().startsWith(Tx(zdtx::MajEchecTelechargement)));
  EXPECT_TRUE(TzdofServeurTest::Lit(Programme) == Ancien);
  EXPECT_FALSE(fs::exists(Programme + ".bak"));
  EXPECT_FALSE(Assistant->findChild<QPushButton*>(QStringLiteral("btnRelancer"))->isVisible());
}

// The start-up step: a restarted program notifies once and asks nothing;
// a newer signed version is offered with the start-up's question; a
// description signed by another key or an unreachable host raise (the
// window logs and skips them) without a question.
TEST_F(AssistantMiseAJourTest, StartUpStepNotifiesAfterARestartAndOffersOnlySignedNewerVersions) {
  EcritReglages("motdepasse");
  TzdcgCleTest cle, autre;
  const QStringList relance{QStringLiteral("dorixdeze"), QString::fromLatin1(kzdofArgumentApresMiseAJour)};
  // No description has been published yet, so this call has nothing to offer; it should just send
  // the notification.
  zdcgVerificationMiseAJourWeb(Fenetre.get(), relance, cle.Publique);
  auto mails = Serveur->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Requete(mails[0]).find("vsujet")->second, zdtx::SujetMiseAJour);
  EXPECT_TRUE(Messages.Textes.isEmpty());

  auto publie = [&](const TzdcgCleTest& aCle, const std::string& aVersion) {
    const QByteArray empreinte = QByteArray(reinterpret_cast<const char*>(zdofSha256(Nouveau).data()), 32).toHex();
    TzdofServeurTest::Ecrit(Serveur->Dossier() + "/www/DorixRara/DorixRara.INF",
                            aCle.Signe("DORIXDEZE-MISE-A-JOUR 1\nversion " + aVersion + "\nfichier dorixdeze " +
                                       empreinte.toStdString() + " " + std::to_string(Nouveau.size()) + "\n"));
  };
  const QStringList normal{QStringLiteral("dorixdeze")};
  // Lower than the program's own version and properly signed: nothing is asked.
  publie(cle, "0.0.0.1");
  zdcgVerificationMiseAJourWeb(Fenetre.get(), normal, cle.Publique);
  EXPECT_TRUE(Messages.Textes.isEmpty());
  // The version is high enough to be offered, so the exception can be put down to the key.
  publie(autre, "99.0");
  EXPECT_THROW(zdcgVerificationMiseAJourWeb(Fenetre.get(), normal, cle.Publique), EzdofErreur);
  EXPECT_TRUE(Messages.Textes.isEmpty());
  publie(cle, "99.0");
  // The answer must be ready before the call, as the question is answered inside it. Refusing
  // keeps the wizard from opening.
  Messages.Reponses = {false};
  zdcgVerificationMiseAJourWeb(Fenetre.get(), normal, cle.Publique);
  EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("Q: ") + Tx(zdtx::NouvelleVersion)});
  Serveur.reset();
  EXPECT_THROW(zdcgVerificationMiseAJourWeb(Fenetre.get(), normal, cle.Publique), EzdofErreur);
  // Still the single question from the call before: the unreachable server added none.
  EXPECT_EQ(Messages.Textes.size(), 1);
}

}  // namespace
