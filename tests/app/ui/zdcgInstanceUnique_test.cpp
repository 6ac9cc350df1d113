// One program per user: the frame a second start sends (a peer's bytes, so
// every malformed length is refused), two guards in one process on one
// folder, a lock and a socket left by a program that died, and the real
// program started twice.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/wait.h>
#include <unistd.h>

#include "app/forms/zdcgInstanceUnique.h"
#include "app/forms/zdcgTrameCommande.h"

namespace {

// Exercises the single-instance guard at three levels: the bytes of a command frame, guards
// sharing one process, and the built program run as separate processes. Frame tests assemble
// payloads by hand from 32-bit numbers, least significant byte first, and text. Guard tests use
// the lock and socket in a temporary folder, and the event loop must run for the first guard to
// read what a peer sent. Program tests steer the executable through environment variables alone,
// then judge it by its exit code, its error output and the files it leaves.
std::string Octets32(uint32_t aValeur) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((aValeur >> (8 * i)) & 0xFF));
  return s;
}

// Takes the payload without its header; an empty optional means it was refused.
std::optional<std::vector<std::string>> Decode(const std::string& aCharge) {
  return zdcgDecodeCharge(reinterpret_cast<const unsigned char*>(aCharge.data()), aCharge.size());
}

TEST(TrameCommande, AllerRetour) {
  // Covers no arguments at all, an empty argument, accented text and an embedded zero byte. The
  // last one needs its explicit length of 3, since a plain literal would stop after "a".
  const std::vector<std::vector<std::string>> cas = {
      {}, {"dorixdeze"}, {"dorixdeze", "", "/tmp/projet été.zd1", std::string("a\0b", 3)}};
  for (const auto& arguments : cas) {
    std::optional<std::string> trame = zdcgCodeTrame(arguments);
    ASSERT_TRUE(trame);
    const auto* octets = reinterpret_cast<const unsigned char*>(trame->data());
    std::optional<std::size_t> longueur = zdcgLongueurTrame(octets);
    ASSERT_TRUE(longueur);
    // The announced length counts the payload alone, so the header is added to reach the full size
    // of the frame.
    EXPECT_EQ(*longueur + kTrameEntete, trame->size());
    EXPECT_EQ(zdcgDecodeCharge(octets + kTrameEntete, *longueur), arguments);
  }
}

TEST(TrameCommande, TropLongueOuMalFormee) {
  // The text alone fills the limit, and the argument count and its own length come on top, so the
  // frame cannot be made.
  EXPECT_FALSE(zdcgCodeTrame({std::string(kTrameMax, 'x')}));
  const std::string grand = Octets32(kTrameMax + 1);
  EXPECT_FALSE(zdcgLongueurTrame(reinterpret_cast<const unsigned char*>(grand.data())));
  // A payload is a count, then for each argument its length and its bytes, with nothing after. In
  // the third case 5 bytes are announced and 3 remain. In the fifth, each argument would need at
  // least the 4 bytes of its length, so the count must be checked against the payload's size.
  const std::string refusees[] = {
      "",                                            // no count
      Octets32(1),                                   // one argument announced, none there
      Octets32(1) + Octets32(5) + "abc",             // argument past the end
      Octets32(0) + "x",                             // bytes left over
      Octets32(0xFFFFFFFF) + Octets32(0),            // a count no payload can hold
      Octets32(1) + Octets32(0xFFFFFFF0) + "abcd",   // a length that wraps
  };
  for (const std::string& charge : refusees) EXPECT_FALSE(Decode(charge)) << charge.size();
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    // Owner-only access; the execute bit is what lets the owner enter the folder.
    QFile::setPermissions(Dossier.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QTemporaryDir Dossier;
};

TEST_F(InstanceTest, LaSecondeRemetSaLigneDeCommandeALaPremiere) {
  TzdcgInstanceUnique premiere(Dossier.path());
  ASSERT_EQ(premiere.Demarre({QStringLiteral("dorixdeze")}), TzdcgInstanceUnique::TzdcgRole::Premiere);
  // Only the user may read the lock and reach the socket.
  EXPECT_EQ(QFile::permissions(premiere.CheminVerrou()) & (QFile::ReadGroup | QFile::ReadOther), 0);
  EXPECT_EQ(QFile::permissions(premiere.CheminSocket()) & (QFile::WriteGroup | QFile::WriteOther), 0);
  // Listens before the second guard starts, so that the signal cannot be missed.
  QSignalSpy recues(&premiere, &TzdcgInstanceUnique::CommandeRecue);
  TzdcgInstanceUnique seconde(Dossier.path());
  const QStringList arguments = {QStringLiteral("dorixdeze"), QStringLiteral("--projet"), QStringLiteral("Été")};
  EXPECT_EQ(seconde.Demarre(arguments), TzdcgInstanceUnique::TzdcgRole::Seconde);
  // wait() runs the event loop and counts only a signal emitted meanwhile, so the command is
  // received after the second guard's Demarre has returned.
  ASSERT_TRUE(recues.wait(3000));
  EXPECT_EQ(recues.at(0).at(0).toStringList(), arguments);
}

TEST_F(InstanceTest, UnPairQuiAnnonceTropEstCoupeSansRienRecevoir) {
  TzdcgInstanceUnique premiere(Dossier.path());
  ASSERT_EQ(premiere.Demarre({}), TzdcgInstanceUnique::TzdcgRole::Premiere);
  QSignalSpy recues(&premiere, &TzdcgInstanceUnique::CommandeRecue);
  QLocalSocket pair;
  pair.connectToServer(premiere.CheminSocket());
  ASSERT_TRUE(pair.waitForConnected(1000));
  // Announces 0x7FFFFFFF bytes, about 2 GB, and sends nothing else: the guard must refuse on the
  // length alone, without waiting for the rest.
  const std::string annonce = Octets32(0x7FFFFFFF);
  pair.write(annonce.data(), 4);
  pair.flush();
  // The loop serves both ends of the connection, for at most 50 times 20 ms, and stops as soon as
  // the peer is cut off.
  for (int i = 0; i < 50 && pair.state() == QLocalSocket::ConnectedState; ++i) QTest::qWait(20);
  EXPECT_NE(pair.state(), QLocalSocket::ConnectedState);
  EXPECT_EQ(recues.count(), 0);
  // The running program still serves a well-formed start afterwards.
  TzdcgInstanceUnique seconde(Dossier.path());
  EXPECT_EQ(seconde.Demarre({QStringLiteral("x")}), TzdcgInstanceUnique::TzdcgRole::Seconde);
  EXPECT_TRUE(recues.wait(3000));
}

TEST_F(InstanceTest, VerrouEtSocketLaissesParUnProgrammeMortSontRepris) {
  const QString verrou = Dossier.path() + QStringLiteral("/dorixdeze.lock");
  const QString socket = Dossier.path() + QStringLiteral("/dorixdeze.sock");
  // A lock taken by a process that ended without giving it back.
  const pid_t enfant = fork();
  if (enfant == 0) {
    QLockFile verrouEnfant(verrou);
    verrouEnfant.setStaleLockTime(0);
    // _exit skips destructors, so the lock file is not given back, and it also keeps the child
    // from running the test program's own exit handlers. The exit code tells the parent whether
    // the lock was taken.
    _exit(verrouEnfant.tryLock(0) ? 0 : 1);
  }
  int statut = -1;
  // Reaping the child matters: until then its process number still exists, and the lock would seem
  // to have a living owner.
  ASSERT_EQ(waitpid(enfant, &statut, 0), enfant);
  ASSERT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
  ASSERT_TRUE(QFile::exists(verrou));
  // A socket file nobody listens on.
  {
    // Leaving this block closes the server, which removes its socket file; the line after the
    // block then puts a plain file at the same path.
    QLocalServer ancien;
    ancien.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(ancien.listen(socket));
  }
  QFile(socket).open(QIODevice::WriteOnly);  // left behind as a plain file at worst
  TzdcgInstanceUnique reprise(Dossier.path());
  EXPECT_EQ(reprise.Demarre({}), TzdcgInstanceUnique::TzdcgRole::Premiere);
  TzdcgInstanceUnique seconde(Dossier.path());
  // The reclaimed lock and socket must really work: a further guard finds the new owner and takes
  // the second role.
  EXPECT_EQ(seconde.Demarre({}), TzdcgInstanceUnique::TzdcgRole::Seconde);
}

// The real program, twice, on an offscreen platform.
class ProgrammeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Maison.isValid());
    ASSERT_TRUE(Execution.isValid());
    QFile::setPermissions(Execution.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // Starts from the test's own environment, then gives the program a private data folder and a
  // private runtime folder for its lock and socket. DORIX_BOITES=sortie makes it write message
  // boxes to its error output, where they can be read and do not wait for a click.
  QProcessEnvironment Environnement() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DORIX_HOME"), Maison.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Execution.path());
    env.insert(QStringLiteral("DORIX_BOITES"), QStringLiteral("sortie"));
    return env;
  }
  // Both launches in a test share the same folders, which is what makes them compete for one lock.
  void Lance(QProcess& aProcessus, const QStringList& aArguments = {}) const {
    aProcessus.setProcessEnvironment(Environnement());
    aProcessus.start(QStringLiteral(ZD_DORIXDEZE_EXE), aArguments);
    ASSERT_TRUE(aProcessus.waitForStarted(5000));
  }
  QTemporaryDir Maison;
  QTemporaryDir Execution;
};

TEST_F(ProgrammeTest, UnSecondLancementSeTermineEtLePremierContinue) {
  QProcess premier;
  Lance(premier);
  // The first is up once its socket exists and its tables are made.
  const QString socket = Execution.path() + QStringLiteral("/dorixdeze.sock");
  // Allows up to 600 times 50 ms, 30 seconds, for the first start, which has its tables to create.
  for (int i = 0; i < 600 && !QFile::exists(socket); ++i) QTest::qWait(50);
  ASSERT_TRUE(QFile::exists(socket)) << premier.readAllStandardError().toStdString();
  QProcess second;
  Lance(second, {QStringLiteral("--bonjour")});
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  // Leaves the first program time to handle the command it was sent, so that a crash in doing so
  // would show in the check below.
  QTest::qWait(300);
  EXPECT_EQ(premier.state(), QProcess::Running) << premier.readAllStandardError().toStdString();
  premier.terminate();
  premier.waitForFinished(20000);
}

TEST_F(ProgrammeTest, UneBaseIllisibleArreteLeProgrammeAvecSonMessage) {
  QFile bloque(Maison.path() + QStringLiteral("/Datas"));
  ASSERT_TRUE(bloque.open(QIODevice::WriteOnly));
  bloque.close();
  QProcess programme;
  Lance(programme);
  ASSERT_TRUE(programme.waitForFinished(60000));
  // A normal exit with a non-zero code: the program reports the failure and ends by itself, it
  // does not crash.
  EXPECT_EQ(programme.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(programme.exitCode(), 0);
  const QString erreurs = QString::fromUtf8(programme.readAllStandardError());
  EXPECT_TRUE(erreurs.contains(QStringLiteral("boîte erreur: Impossible d'ouvrir la base de données"))) << erreurs.toStdString();
  EXPECT_TRUE(erreurs.contains(Maison.path())) << erreurs.toStdString();
}

TEST_F(ProgrammeTest, AffichagePuisFermetureEcritLesReglages) {
  QProcessEnvironment env = Environnement();
  // Makes the program close by itself once its window is shown, so the test can wait for its end.
  // The variable is needed here alone, hence the start without Lance.
  env.insert(QStringLiteral("DORIX_ARRET_APRES_AFFICHAGE"), QStringLiteral("1"));
  QProcess programme;
  programme.setProcessEnvironment(env);
  programme.start(QStringLiteral(ZD_DORIXDEZE_EXE), {});
  ASSERT_TRUE(programme.waitForFinished(60000));
  EXPECT_EQ(programme.exitCode(), 0) << programme.readAllStandardError().toStdString();
  // The close wrote the bounds of a first start.
  QDir maison(Maison.path());
  // Finds the settings file by its extension, so the test does not depend on its name, and checks
  // that there is exactly one.
  const QStringList ini = maison.entryList({QStringLiteral("*.ini")}, QDir::Files);
  ASSERT_EQ(ini.size(), 1);
  QFile fichier(maison.filePath(ini[0]));
  ASSERT_TRUE(fichier.open(QIODevice::ReadOnly));
  const QString texte = QString::fromUtf8(fichier.readAll());
  for (const char* attendu : {"Haut=10", "Gauche=10", "Hauteur=715", "Largeur=901", "Etat=0"})
    EXPECT_TRUE(texte.contains(QString::fromLatin1(attendu))) << attendu << "\n" << texte.toStdString();
  // One file for each of the 22 tables.
  EXPECT_EQ(QDir(Maison.path() + QStringLiteral("/Datas")).entryList({QStringLiteral("*.zd1")}).size(), 22);
}

}  // namespace
