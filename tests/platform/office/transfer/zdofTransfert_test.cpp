// The archive, the transfers and the web update, against an HTTPS server
// on 127.0.0.1 started by each test (see zdofServeurTest.h).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "platform/office/transfer/zdofArchive.h"
#include "platform/office/transfer/zdofMiseAJour.h"
#include "platform/office/transfer/zdofTransfert.h"
#include "tests/platform/office/transfer/zdofServeurTest.h"

namespace fs = std::filesystem;

namespace {

// Exercises archiving, uploading, mail notification and self-update with real files and a local
// server. TransfertTest gives a test its temporary folder and, after DemarreServeur, a server
// whose certificate is set in Tls; MiseAJourTest adds a copied program to replace. Entete,
// LigneFichier and TzdofCleTest::Signe build update descriptions piece by piece, which
// zdofLitDescription parses before the signature check or the installation. Requete and Decode
// undo the URL encoding on their own, so the encoder is not checked against itself.
std::string Aleatoire(size_t aTaille, unsigned aGraine) {
  std::mt19937 generateur(aGraine);
  std::string octets(aTaille, '\0');
  for (char& c : octets) c = char(generateur());
  return octets;
}

// Decodes %XX sequences (what the mail script sees as a value).
std::string Decode(const std::string& aTexte) {
  std::string resultat;
  for (size_t i = 0; i < aTexte.size(); ++i) {
    // A "%" counts as an escape only with two characters after it; a "%4" at the very end is
    // copied unchanged.
    if (aTexte[i] == '%' && i + 2 < aTexte.size()) {
      resultat += char(std::stoi(aTexte.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      resultat += aTexte[i];
    }
  }
  return resultat;
}

// The query of a request target split at "&" and "=", values decoded.
std::multimap<std::string, std::string> Requete(const std::string& aCible) {
  // A multimap keeps repeated names, so a test can notice a second "vadresse" that slipped in
  // through another value.
  std::multimap<std::string, std::string> valeurs;
  // Without a "?", find returns npos and adding 1 wraps to 0, so the whole target is taken as the
  // query.
  std::string requete = aCible.substr(aCible.find('?') + 1);
  size_t debut = 0;
  while (debut <= requete.size()) {
    size_t fin = requete.find('&', debut);
    if (fin == std::string::npos) fin = requete.size();
    std::string paire = requete.substr(debut, fin - debut);
    size_t egal = paire.find('=');
    valeurs.emplace(paire.substr(0, egal), Decode(paire.substr(egal + 1)));
    // Steps over the "&". For "a=1&b=2", debut goes 0, 4, 8, and 8 exceeds the length 7, which
    // ends the loop.
    debut = fin + 1;
  }
  return valeurs;
}

class TransfertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char modele[] = "/tmp/zdof-XXXXXX";
    ASSERT_NE(mkdtemp(modele), nullptr);
    Dossier = modele;
  }
  void TearDown() override {
    // The server is stopped before the folder is removed, because it stores what it receives
    // inside it.
    Serveur.reset();
    fs::remove_all(Dossier);
  }
  void DemarreServeur() {
    // The server gets a subfolder, so its files stay apart from those the test itself creates.
    fs::create_directories(Dossier + "/serveur");
    Serveur = std::make_unique<TzdofServeurTest>(Dossier + "/serveur");
    Tls.AutoriteCertification = Serveur->Certificat();
  }
  // The user and default password match the server's default account "envoi:motdepasse". Another
  // password gives an account the server refuses. DemarreServeur must have run first, since
  // Serveur is dereferenced.
  TzdofCompte Compte(const std::string& aMotDePasse = "motdepasse") const {
    return TzdofCompte{Serveur->Url(), "envoi", aMotDePasse, "/web/DorixRara", Tls};
  }

  std::string Dossier;
  std::unique_ptr<TzdofServeurTest> Serveur;
  TzdofTls Tls;
};

TEST_F(TransfertTest, ArchiveHoldsExactlyTheTableFilesAndUnzipsByteForByte) {
  const std::string datas = Dossier + "/Datas";
  fs::create_directories(datas + "/Sous");
  // The names vary the case of the extension, which must not matter. The contents cover random
  // bytes, which hardly compress, a long repetition, which compresses well, and an empty file.
  const std::map<std::string, std::string> tables{
      {"Projet.zd1", Aleatoire(300000, 1)}, {"REFERENTIEL.ZD1", std::string(200000, 'x')}, {"Swot.Zd1", ""}};
  for (const auto& [nom, octets] : tables) TzdofServeurTest::Ecrit(datas + "/" + nom, octets);
  // None of the next files may enter the archive: another extension, ".zd1" in the middle of a
  // name, a table in a subfolder, and a link leading out of the folder.
  TzdofServeurTest::Ecrit(datas + "/DorixDeze.ini", "[Base]\n");
  TzdofServeurTest::Ecrit(datas + "/notes.zd1.txt", "x");
  TzdofServeurTest::Ecrit(datas + "/Sous/Cache.zd1", "y");
  TzdofServeurTest::Ecrit(Dossier + "/Dehors.zd1", "secret");
  fs::create_symlink(Dossier + "/Dehors.zd1", datas + "/Lien.zd1");
  // An older archive is replaced.
  TzdofServeurTest::Ecrit(Dossier + "/Datas.zip", "ancienne");

  std::vector<double> progression;
  auto noms = zdofCompresseBase(datas, Dossier + "/Datas.zip", [&](double f) { progression.push_back(f); });
  EXPECT_EQ(noms, (std::vector<std::string>{"Projet.zd1", "REFERENTIEL.ZD1", "Swot.Zd1"}));
  ASSERT_FALSE(progression.empty());
  EXPECT_DOUBLE_EQ(progression.back(), 1.0);
  // The temporary name must be gone once the archive is complete.
  EXPECT_FALSE(fs::exists(Dossier + "/Datas.zip.tmp"));

  int code = 0;
  // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive while opening it.
  zip_t* archive = zip_open((Dossier + "/Datas.zip").c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  ASSERT_NE(archive, nullptr) << code;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 3);
  for (zip_int64_t i = 0; i < 3; ++i) {
    zip_stat_t etat;
    ASSERT_EQ(zip_stat_index(archive, zip_uint64_t(i), 0, &etat), 0);
    ASSERT_TRUE(tables.count(etat.name)) << etat.name;
    const std::string& attendu = tables.at(etat.name);
    // Deflate is required only where there are bytes to compress; the method used for the empty
    // table is left open.
    if (!attendu.empty()) {
      EXPECT_EQ(etat.comp_method, ZIP_CM_DEFLATE) << etat.name;
    }
    std::string lu(etat.size, '\0');
    zip_file_t* fichier = zip_fopen_index(archive, zip_uint64_t(i), 0);
    ASSERT_NE(fichier, nullptr);
    // zip_fread returns the number of bytes read, or -1 on error, so comparing it with the full
    // size catches a short read too.
    EXPECT_EQ(zip_fread(fichier, lu.data(), lu.size()), zip_int64_t(lu.size()));
    zip_fclose(fichier);
    EXPECT_TRUE(lu == attendu) << etat.name;
  }
  zip_close(archive);
}

// A failed run must leave the earlier archive untouched, both for a folder without tables and for
// a folder that does not exist.
TEST_F(TransfertTest, ArchiveOfAFolderWithoutTablesFailsAndKeepsTheOldOne) {
  fs::create_directories(Dossier + "/Vide");
  TzdofServeurTest::Ecrit(Dossier + "/Datas.zip", "ancienne");
  try {
    zdofCompresseBase(Dossier + "/Vide", Dossier + "/Datas.zip");
    FAIL() << "no error";
  } catch (const EzdofErreur& e) {
    EXPECT_EQ(e.Genre(), TzdofGenreErreur::Fichier);
  }
  EXPECT_THROW(zdofCompresseBase(Dossier + "/Absent", Dossier + "/Datas.zip"), EzdofErreur);
  EXPECT_EQ(TzdofServeurTest::Lit(Dossier + "/Datas.zip"), "ancienne");
}

TEST(TransfertEncodage, EveryValueIsPercentEncoded) {
  // Letters, digits and "-_.~" pass unchanged, and other bytes become %XX one at a time: "é" is
  // two bytes in UTF-8, hence %C3%A9. The last value needs its explicit length 3, because it
  // starts with a zero byte that would otherwise end the string.
  const std::pair<std::string, std::string> cas[] = {
      {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
      {"a b", "a%20b"},
      {"x&vadresse=pirate@exemple.test", "x%26vadresse%3Dpirate%40exemple.test"},
      {"é/?#+%", "%C3%A9%2F%3F%23%2B%25"},
      {std::string("\0\n\r", 3), "%00%0A%0D"},
  };
  for (const auto& [valeur, attendu] : cas) EXPECT_EQ(zdofEncodeValeur(valeur), attendu) << valeur;
  // The message holds "&vadresse=", which must come out as part of vmessage and not as a further
  // parameter.
  const std::string url =
      zdofUrlMail("https://h/Php/Mail_Simple.php", "a@b", "dev@c", "DORIX DEZE - Envoi datas", "m&vadresse=x@y");
  EXPECT_EQ(url,
            "https://h/Php/Mail_Simple.php?vexpediteur=a%40b&vadresse=dev%40c&vsujet=DORIX%20DEZE%20-%20Envoi%20datas"
            "&vmessage=m%26vadresse%3Dx%40y");
}

TEST_F(TransfertTest, UploadReachesTheServerWholeWithProgressToItsSize) {
  DemarreServeur();
  // The 17 extra bytes make 3145745, so the size is not a multiple of any usual buffer and the
  // transfer ends on a partial block.
  const std::string octets = Aleatoire(3 * 1024 * 1024 + 17, 7);
  TzdofServeurTest::Ecrit(Dossier + "/Datas.zip", octets);
  std::vector<std::pair<uint64_t, uint64_t>> etapes;
  zdofTeleverse(Compte(), Dossier + "/Datas.zip", "Datas.zip", [&](uint64_t f, uint64_t t) {
    etapes.emplace_back(f, t);
    // Returning true lets the transfer go on; the next test returns false to cancel it.
    return true;
  });
  EXPECT_TRUE(TzdofServeurTest::Lit(Serveur->Dossier() + "/depot/web/DorixRara/Datas.zip") == octets);
  ASSERT_FALSE(etapes.empty());
  EXPECT_EQ(etapes.back(), std::make_pair(uint64_t(octets.size()), uint64_t(octets.size())));
  // Progress may repeat a value but must not go back, and the total must stay the same from the
  // first call to the last.
  for (size_t i = 1; i < etapes.size(); ++i) EXPECT_LE(etapes[i - 1].first, etapes[i].first);
  for (const auto& etape : etapes) EXPECT_EQ(etape.second, octets.size());
}

TEST_F(TransfertTest, RefusedAccountUnsafeAddressUntrustedPeerAndCancelEachFailWithTheirKind) {
  DemarreServeur();
  TzdofServeurTest::Ecrit(Dossier + "/Datas.zip", Aleatoire(200000, 3));
  // Returns the kind of error an upload ends with. On the way it checks that the password does not
  // appear in the error text, whatever the cause of the failure.
  auto genre = [&](TzdofCompte aCompte, TzdofProgression aProgression = {}) {
    try {
      zdofTeleverse(aCompte, Dossier + "/Datas.zip", "Datas.zip", aProgression);
    } catch (const EzdofErreur& e) {
      EXPECT_EQ(std::string(e.what()).find(aCompte.MotDePasse), std::string::npos) << e.what();
      return e.Genre();
    }
    // FAIL() would return without a value, which this lambda cannot do. The value returned
    // afterwards is a kind that none of the comparisons below expect.
    ADD_FAILURE() << "no error";
    return TzdofGenreErreur::Fichier;
  };
  EXPECT_EQ(genre(Compte("mauvais-mdp")), TzdofGenreErreur::Refus);
  TzdofCompte clair = Compte();
  // The plain http scheme is itself the error, so the expected kind is a wrong setting and not a
  // network failure.
  clair.Serveur = "http://127.0.0.1:1";
  EXPECT_EQ(genre(clair), TzdofGenreErreur::Reglage);
  TzdofCompte inconnu = Compte();
  inconnu.Tls.AutoriteCertification = "";  // the system store does not know the test certificate
  EXPECT_EQ(genre(inconnu), TzdofGenreErreur::Reseau);
  // The callback refuses at its first call, which must end the upload as cancelled.
  EXPECT_EQ(genre(Compte(), [](uint64_t, uint64_t) { return false; }), TzdofGenreErreur::Annule);
  TzdofCompte absent = Compte();
  EXPECT_THROW(zdofTeleverse(absent, Dossier + "/absent.zip", "Datas.zip"), EzdofErreur);
  // After all the failures above, the cancelled upload included, no file may stand under the final
  // name on the server.
  EXPECT_FALSE(fs::exists(Serveur->Dossier() + "/depot/web/DorixRara/Datas.zip"));
}

TEST_F(TransfertTest, NotificationReachesTheScriptWithEveryValueEncoded) {
  DemarreServeur();
  // Sent unencoded, this message would add a second "vadresse" and give five parameters; the
  // checks below demand four, and a single recipient.
  const std::string message = "poste 1/jean dupont : id&vadresse=pirate@exemple.test#?=é";
  std::string reponse = zdofEnvoiMail(Serveur->Url() + "/Php/Mail_Simple.php", Tls, "app@exemple.test",
                                      "dev@exemple.test", "DORIX DEZE - Envoi datas", message);
  EXPECT_EQ(reponse, "OK");
  auto mails = Serveur->Mails();
  ASSERT_EQ(mails.size(), 1u);
  // A space in the target would cut the HTTP request line short.
  EXPECT_EQ(mails[0].find(' '), std::string::npos);
  auto valeurs = Requete(mails[0]);
  EXPECT_EQ(valeurs.size(), 4u);
  EXPECT_EQ(valeurs.count("vadresse"), 1u);
  EXPECT_EQ(valeurs.find("vadresse")->second, "dev@exemple.test");
  EXPECT_EQ(valeurs.find("vexpediteur")->second, "app@exemple.test");
  EXPECT_EQ(valeurs.find("vsujet")->second, "DORIX DEZE - Envoi datas");
  EXPECT_EQ(valeurs.find("vmessage")->second, message);
}

// --- the web update --------------------------------------------------------

struct TzdofCleTest {
  EVP_PKEY* Cle = nullptr;
  TzdofCle Publique{};
  TzdofCleTest() {
    Cle = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // The size goes in as the capacity of the buffer and comes back as the length written.
    size_t taille = Publique.size();
    EVP_PKEY_get_raw_public_key(Cle, Publique.data(), &taille);
  }
  ~TzdofCleTest() { EVP_PKEY_free(Cle); }
  // aTexte followed by its signature line.
  std::string Signe(const std::string& aTexte) const {
    EVP_MD_CTX* contexte = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t taille = sizeof signature;
    // Ed25519 takes no separate digest, hence the null digest, and it signs the message in one
    // call instead of in successive updates.
    EVP_DigestSignInit(contexte, nullptr, nullptr, nullptr, Cle);
    EVP_DigestSign(contexte, signature, &taille, reinterpret_cast<const unsigned char*>(aTexte.data()), aTexte.size());
    EVP_MD_CTX_free(contexte);
    // 64 signature bytes make 22 groups of three, the last one padded, so 88 characters and a
    // terminating zero fit in the 100 bytes.
    unsigned char base64[100];
    int n = EVP_EncodeBlock(base64, signature, int(taille));
    // The signature covers aTexte alone. That text must end with a newline, or the signature would
    // not start a line of its own.
    return aTexte + "signature " + std::string(reinterpret_cast<char*>(base64), size_t(n)) + "\n";
  }
};

std::string Hex(const TzdofEmpreinte& aEmpreinte) {
  static const char kHex[] = "0123456789abcdef";
  std::string texte;
  // The high half of the byte comes first: 0xA5 gives "a5".
  for (uint8_t o : aEmpreinte) texte += {kHex[o >> 4], kHex[o & 15]};
  return texte;
}

std::string Entete(const std::string& aVersion) { return "DORIXDEZE-MISE-A-JOUR 1\nversion " + aVersion + "\n"; }

// The hash and size are computed from aOctets, so passing bytes other than those served produces a
// signed but false announcement.
std::string LigneFichier(const std::string& aNom, const std::string& aOctets) {
  return "fichier " + aNom + " " + Hex(zdofSha256(aOctets)) + " " + std::to_string(aOctets.size()) + "\n";
}

TEST(MiseAJourDescription, ReadsAGoodOneAndRefusesEveryMalformedOne) {
  TzdofCleTest cle;
  const std::string bon = cle.Signe(Entete("1.2.3") + LigneFichier("dorixdeze", "abc") + LigneFichier("Lisez-moi.txt", ""));
  TzdofDescription description = zdofLitDescription(bon);
  EXPECT_EQ(description.Version, "1.2.3");
  ASSERT_EQ(description.Fichiers.size(), 2u);
  EXPECT_EQ(description.Fichiers[0].Nom, "dorixdeze");
  EXPECT_EQ(description.Fichiers[0].Taille, 3u);
  EXPECT_EQ(description.Fichiers[0].Empreinte, zdofSha256("abc"));
  EXPECT_NO_THROW(zdofVerifieSignature(description, cle.Publique));

  // 64 hex digits, the length of a SHA-256 hash, so this passes as well-formed; h.substr(1) has 63
  // and must not.
  const std::string h(64, 'a');
  // Each text is signed unless it says otherwise, so that only its own
  // fault can make it fail.
  const std::pair<std::string, bool> mauvais[] = {
      {"", false},
      {"DORIXDEZE-MISE-A-JOUR 2\nversion 1\nfichier a " + h + " 1\n", true},
      {Entete("1") + "fichier ../dorixdeze " + h + " 1\n", true},
      {Entete("1") + "fichier /etc/passwd " + h + " 1\n", true},
      {Entete("1") + "fichier .cache " + h + " 1\n", true},
      {Entete("1") + "fichier a " + h.substr(1) + " 1\n", true},
      {Entete("1") + "fichier a " + h + " 99999999999999999999\n", true},
      {Entete("1") + "fichier a " + h + " -1\n", true},
      {Entete("1.x") + "fichier a " + h + " 1\n", true},
      {Entete("1") + "version 2\nfichier a " + h + " 1\n", true},
      {Entete("1") + "fichier a " + h + " 1\nfichier a " + h + " 1\n", true},
      {Entete("1") + "fichier a " + h + " 1\n", false},
      {Entete("1") + "fichier a " + h + " 1\nsignature abc\n", false},
      {Entete("1") + "fichier a " + h + " 1\nsignature " + std::string(88, 'A') + "\n", false},
      {Entete("1") + "fichier a " + h + " 1\r\n", true},
      {Entete("1") + "fichier  a " + h + " 1\n", true},
      {Entete("1") + "commande rm\n", true},
      {Entete("1"), true},
      {std::string(kzdofTailleMaxDescription + 1, 'a'), false},
  };
  // Some cases sit just past a limit. The 20-digit size exceeds the 64-bit maximum
  // 18446744073709551615. 88 letters "A" without padding decode to 66 bytes instead of 64. The
  // last text is one byte longer than the permitted size.
  for (const auto& [texte, signer] : mauvais) {
    try {
      zdofLitDescription(signer ? cle.Signe(texte) : texte);
      ADD_FAILURE() << "accepted: " << texte.substr(0, 200);
    } catch (const EzdofErreur& e) {
      EXPECT_EQ(e.Genre(), TzdofGenreErreur::Format) << texte.substr(0, 200);
    }
  }
  // A line after the signature would not be covered by it, so even a correctly signed description
  // is refused when something follows.
  EXPECT_THROW(zdofLitDescription(bon + "fichier b " + h + " 1\n"), EzdofErreur);
}

TEST(MiseAJourDescription, SignatureOfAnotherKeyOrOfChangedBytesIsRefused) {
  TzdofCleTest cle, autre;
  const std::string bon = cle.Signe(Entete("2.0") + LigneFichier("dorixdeze", "abc"));
  EXPECT_THROW(zdofVerifieSignature(zdofLitDescription(bon), autre.Publique), EzdofErreur);
  // The key built into the program must refuse what a freshly generated test key has signed.
  EXPECT_THROW(zdofVerifieSignature(zdofLitDescription(bon), kzdofClePubliqueMiseAJour), EzdofErreur);
  std::string change = bon;
  // Turns version 2.0 into 9.0, which is still well-formed. Parsing therefore succeeds and the
  // failure has to come from the signature check.
  change[change.find("2.0")] = '9';
  try {
    zdofVerifieSignature(zdofLitDescription(change), cle.Publique);
    FAIL() << "accepted";
  } catch (const EzdofErreur& e) {
    EXPECT_EQ(e.Genre(), TzdofGenreErreur::Signature);
  }
}

TEST(MiseAJourDescription, VersionsCompareByNumbers) {
  struct {
    const char* a;
    const char* b;
    int signe;
  } cas[] = {{"1.0.0.0", "1.0.0.0", 0}, {"1.2", "1.2.0.0", 0}, {"1.10", "1.9", 1},
             {"1.0.0.1", "1.0.1", -1},  {"2", "1.99.99.99", 1}};
  for (const auto& c : cas) {
    int r = zdofCompareVersions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since only its sign matters here.
    EXPECT_EQ((r > 0) - (r < 0), c.signe) << c.a << " " << c.b;
  }
  // An empty part and a fifth part are both errors, not zeros or ignored text.
  EXPECT_THROW(zdofCompareVersions("1..2", "1"), EzdofErreur);
  EXPECT_THROW(zdofCompareVersions("1.2.3.4.5", "1"), EzdofErreur);
}

// Puts a real executable in a folder of its own, so a test can list exactly what an update leaves
// beside it. The server is already running when a test body starts.
class MiseAJourTest : public TransfertTest {
 protected:
  void SetUp() override {
    TransfertTest::SetUp();
    DemarreServeur();
    Programme = Dossier + "/programme/dorixdeze";
    fs::create_directories(Dossier + "/programme");
    // A program that really runs is needed, because the restart test executes the file the update
    // has put in place.
    fs::copy_file(ZD_PROGRAMME_TEST, Programme);
    Ancien = TzdofServeurTest::Lit(Programme);
    // The new version: the same program with bytes after its end.
    Nouveau = Ancien + "version 2";
  }
  // Publishes aNouveau as the program in a description signed by aCle.
  std::string Publie(const TzdofCleTest& aCle, const std::string& aAnnonce) {
    fs::create_directories(Serveur->Dossier() + "/www/DorixRara");
    // The server always offers Nouveau, whatever aAnnonce holds. When the two differ, the signed
    // description announces a hash or size that the download cannot meet.
    TzdofServeurTest::Ecrit(Serveur->Dossier() + "/www/DorixRara/dorixdeze", Nouveau);
    return aCle.Signe(Entete("2.0.0.0") + LigneFichier("dorixdeze", aAnnonce));
  }
  std::vector<std::string> Reste() const {
    std::vector<std::string> noms;
    for (const auto& entree : fs::directory_iterator(Dossier + "/programme"))
      noms.push_back(entree.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(noms.begin(), noms.end());
    return noms;
  }
  std::string UrlDescription() const { return Serveur->Url() + "/DorixRara/DorixRara.INF"; }

  std::string Programme, Ancien, Nouveau;
};

TEST_F(MiseAJourTest, GoodUpdateReplacesTheProgramKeepsBakAndTheRestartNotifiesOnce) {
  TzdofCleTest cle;
  // Publie only returns the description, so it is written here for the server to offer; the test
  // then fetches it over HTTPS as a program would.
  TzdofServeurTest::Ecrit(Serveur->Dossier() + "/www/DorixRara/DorixRara.INF", Publie(cle, Nouveau));
  TzdofDescription description =
      zdofLitDescription(zdofLitUrl(UrlDescription(), Tls, kzdofTailleMaxDescription, 5));
  ASSERT_GT(zdofCompareVersions(description.Version, "1.0.0.0"), 0);
  uint64_t dernier = 0;
  zdofInstalleMiseAJour(description, cle.Publique, UrlDescription(), Tls, Programme,
                        [&](size_t, uint64_t f, uint64_t) {
                          dernier = f;
                          return true;
                        });
  // The last progress value must be the full size of the new program.
  EXPECT_EQ(dernier, Nouveau.size());
  EXPECT_TRUE(TzdofServeurTest::Lit(Programme) == Nouveau);
  EXPECT_TRUE(TzdofServeurTest::Lit(Programme + ".bak") == Ancien);
  EXPECT_EQ(Reste(), (std::vector<std::string>{"dorixdeze", "dorixdeze.bak"}));
  struct stat etat {};
  ASSERT_EQ(stat(Programme.c_str(), &etat), 0);
  // The replacement must be executable by its owner, or the restart below could not run it.
  EXPECT_TRUE(etat.st_mode & S_IXUSR);

  // These three arguments and the program name make the argc of 4 that the test program requires
  // before it sends its mail.
  pid_t pid = zdofRelance(Programme, {kzdofArgumentApresMiseAJour, Serveur->Url() + "/Php/Mail_Simple.php",
                                      Serveur->Certificat()});
  int statut = -1;
  ASSERT_EQ(waitpid(pid, &statut, 0), pid);
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
  // The test program also exits with 0 when its arguments do not match, so the single mail
  // received is the real proof that the notification was sent.
  auto mails = Serveur->Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(Requete(mails[0]).find("vsujet")->second, "DORIX DEZE - Mise à jour");
}

TEST_F(MiseAJourTest, WrongSignatureOrHashOrSizeIsRefusedAndNothingIsReplaced) {
  TzdofCleTest cle, autre;
  // "hash" replaces one character and keeps the length, so only the hash can differ. "shorter"
  // announces one byte less than is served and must fail as a format error; "longer" announces one
  // byte more and must fail on the hash.
  struct {
    const char* cas;
    std::string description;
    const TzdofCle* verifiee;
    TzdofGenreErreur genre;
  } cas[] = {
      {"other key", Publie(autre, Nouveau), &cle.Publique, TzdofGenreErreur::Signature},
      {"built-in key", Publie(cle, Nouveau), &kzdofClePubliqueMiseAJour, TzdofGenreErreur::Signature},
      {"hash", Publie(cle, Ancien + "version X"), &cle.Publique, TzdofGenreErreur::Empreinte},
      {"shorter", Publie(cle, Nouveau.substr(0, Nouveau.size() - 1)), &cle.Publique, TzdofGenreErreur::Format},
      {"longer", Publie(cle, Nouveau + "!"), &cle.Publique, TzdofGenreErreur::Empreinte},
  };
  for (const auto& c : cas) {
    try {
      zdofInstalleMiseAJour(zdofLitDescription(c.description), *c.verifiee, UrlDescription(), Tls, Programme);
      ADD_FAILURE() << c.cas << ": installed";
    } catch (const EzdofErreur& e) {
      EXPECT_EQ(e.Genre(), c.genre) << c.cas << ": " << e.what();
    }
    // Checked after each case, because the next one relies on the old program still being in
    // place.
    EXPECT_TRUE(TzdofServeurTest::Lit(Programme) == Ancien) << c.cas;
    // Neither a backup nor a partial download may remain after a refusal.
    EXPECT_EQ(Reste(), std::vector<std::string>{"dorixdeze"}) << c.cas;
  }
  EXPECT_TRUE(Serveur->Mails().empty());
}

TEST(MiseAJourInstallation, BackupPathAndPackageManagerInstalls) {
  EXPECT_EQ(zdofCheminSauvegarde("/opt/a/dorixdeze"), "/opt/a/dorixdeze.bak");
  EXPECT_EQ(zdofCheminSauvegarde("/opt/a/DorixDeze.exe"), "/opt/a/DorixDeze.bak");
  // Only a dot in the file name itself starts an extension; the one in the folder "a.b" must be
  // left alone.
  EXPECT_EQ(zdofCheminSauvegarde("/opt/a.b/dorixdeze"), "/opt/a.b/dorixdeze.bak");
  // A program under /usr/bin counts as installed by the package manager, one under /tmp does not.
  EXPECT_TRUE(zdofInstalleParPaquets("/usr/bin/dorixdeze"));
  EXPECT_FALSE(zdofInstalleParPaquets("/tmp/dorixdeze"));
}

}  // namespace
